/*
 * Serves access-control terminals: it hands out the registry code and session parameters, queues
 * the first queries, builds door command lines and turns uploaded events and time zones into rows
 * for the database. The handshake starts with RegistryText, which creates FRegCode and FPushParams
 * under FParamLock; Registration and DownloadConfParam read them afterwards, so the order of these
 * requests matters. An upload part passes through ConvertUploadPart, which splits off bad lines
 * and rewrites the rest by table, and StoreUploadParts then writes it to FDB. The reply to a free
 * access command updates FFreeAccess.
 */
#include "uPushZKTecoAcc.h"

#include <cmath>
#include <cstring>

#include "qvkHTTPMessages.h"
#include "qvkHash.h"
#include "uGXZKTecoPushSDKSQLite.h"
#include "uTextRules.h"
#include "ZKTecoPushSDKAliases.h"
#include "uLineSeparators.h"

using lineseparators::cTab;
using lineseparators::cCRLF;

using namespace ZKTecoRows;

TZKTecoPushDeviceAcc::TZKTecoPushDeviceAcc(TZKTecoPushDeviceHost *aParent, TqvkSQLiteWorkers &aWorkers,
                                           const QString &aDBPath)
    : TZKTecoPushDeviceExchanger(aParent), FAliases(SharedAliases<TZKTecoPushDeviceAccDBAliases>()) {
  FPushParams.SetLineBreak(cCRLF);
  FDB = TZKTecoPushSDKSQLite::Open<TZKTecoPushSDKDeviceBaseAcc>(aWorkers, aDBPath);
  // Comes after the opening of FDB because it empties UserAuthorize through FDB and skips that
  // step when the pointer is null.
  ServerInitCommands();
}

TZKTecoPushDeviceAcc::~TZKTecoPushDeviceAcc() = default;

// Builds a new header at each call and hands it over to the caller, so Registration can add
// cookies and DownloadConfParam can set another content type without touching other replies.
std::unique_ptr<TqvkHTTPServerHeader> TZKTecoPushDeviceAcc::DefaultHeader() const {
  auto h = std::make_unique<TqvkHTTPServerHeader>();
  h->SetStatus(200, "OK");
  h->SetValuesEx(QStringLiteral("Server"), QStringLiteral("GXServer"));
  h->SetValuesEx(QStringLiteral("Content-Type"), QStringLiteral("application/push;charset=UTF-8"));
  h->SetDate(WallNow());
  return h;
}

// The cache is static and so shared by all exchangers of this class. That works as long as
// DefaultHeader depends on nothing but constants and the clock; a header value that differs by
// terminal would need a cache per exchanger.
QByteArray TZKTecoPushDeviceAcc::KindReplyBytes(const QString &aText) const {
  static TCachedHead cache;
  return CachedReplyBytes(cache, WallNow(), [this] { return DefaultHeader(); }, aText);
}

// =============================================================================================
// Registry code and session

QByteArray TZKTecoPushDeviceAcc::GenerateRegistryCode(const QString &aSN, TDateTime aNow) {
  // An empty result also leaves FRegCode empty, which RegistryText reads as "not registered yet".
  if (aSN.isEmpty()) return {};
  // The significand of the time as an 80-bit extended value, the upper half mixed with the
  // serial number's CRC-32: fixed for this exchanger, different for every terminal and start.
  int exp = 0;
  // frexp gives a fraction from 0.5 up to but not including 1, so scaling it by 2^64 lands in 2^63
  // to just under 2^64 and fits the unsigned type. A zero or negative time counts as 0, which
  // leaves the serial number's CRC alone to make the code.
  const double m = std::frexp(aNow, &exp);
  quint64 significand = m > 0 ? quint64(std::ldexp(m, 64)) : 0;
  significand ^= quint64(TqvkHash::CRC32(aSN)) << 32;
  unsigned char bytes[8];
  // The bytes are taken lowest first by shifting, so the digest does not depend on the byte order
  // of the machine.
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(significand >> (8 * i));
  return TqvkObject::StrToHex(TqvkHash::MD5(bytes, 8)).toLatin1();
}

// The parts are joined in this order with no separator. InitPushParams passes the current time as
// the seed, PushParamsText the token cookie or the previous session ID.
QByteArray TZKTecoPushDeviceAcc::GenerateSessionToken(const QByteArray &RegCode, const QString &SN,
                                                      const QString &SessID) {
  return TqvkObject::StrToHex(TqvkHash::MD5(QString::fromLatin1(RegCode) + SN + SessID)).toLatin1();
}

// Takes no lock itself: RegistryText calls it with FParamLock held, and a std::mutex locked twice
// by one thread would hang or worse. Other callers have to see to the locking.
void TZKTecoPushDeviceAcc::InitPushParams() {
  const QString sn = FParent ? SerialNumber() : QString();
  QString pushver = FParent ? FParent->PushVersion() : QString();
  if (pushver.isEmpty()) pushver = QStringLiteral("3.1.1");
  // Must be set before the lines below are built, because the SessionID among them is hashed from
  // FRegCode.
  FRegCode = GenerateRegistryCode(sn, WallNow());
  FPushParams.Clear();
  const QStringList lines{
      QStringLiteral("ServerVersion=0.1.1"),
      QStringLiteral("ServerName=GXServer"),
      QStringLiteral("PushVersion=") + pushver,
      QStringLiteral("ErrorDelay=30"),
      QStringLiteral("RequestDelay=2"),
      QStringLiteral("TransTimes=12:30;14:30"),
      QStringLiteral("TransInterval=2"),
      QStringLiteral("TransTables=User Transaction"),
      QStringLiteral("Realtime=1"),
      QStringLiteral("SessionID=") +
          QString::fromLatin1(GenerateSessionToken(FRegCode, sn, FormatDateTime(QStringLiteral("yyyymmddhhnnsszzz"), WallNow()))),
      QStringLiteral("TimeoutSec=10")};
  FPushParams.AddStrings(lines);
}

namespace {
// Each line gets its own CRLF, the last one too, so the result can close a reply body as it is.
QString ParamLines(const TStringList &aParams) {
  QString r;
  for (int i = 0; i < aParams.Count(); ++i) r += aParams.Get(i) + cCRLF;
  return r;
}
} // namespace

// The first call creates the code and the parameters and returns them in full; later calls answer
// a plain "OK" while FRegCode is set. With an empty serial number the code stays empty, so each
// call builds the parameters anew.
QString TZKTecoPushDeviceAcc::RegistryText() {
  std::lock_guard<std::mutex> g(FParamLock);
  if (!FRegCode.isEmpty()) return QStringLiteral("OK");
  InitPushParams();
  QString text = QStringLiteral("registry=ok") + cCRLF + QStringLiteral("RegistryCode=") +
                 QString::fromLatin1(FRegCode) + cCRLF + ParamLines(FPushParams);
  // The leading line break ties the match to the start of a line, so the same words inside a value
  // are left alone. Just the text sent here is renamed: FPushParams keeps PushVersion, and
  // PushParamsText sends it under that name.
  const QString from = cCRLF + QStringLiteral("PushVersion=");
  const qsizetype p = text.indexOf(from, 0, Qt::CaseInsensitive);
  if (p >= 0) text.replace(p, from.size(), cCRLF + QStringLiteral("PushProtVer="));
  return text;
}

// A cookie the terminal already holds wins, so a repeated registration keeps its session; the lock
// is needed just for the fallback from FPushParams.
QString TZKTecoPushDeviceAcc::RegistrationSessionID(const QString &aCookie) const {
  if (!aCookie.isEmpty()) return aCookie;
  std::lock_guard<std::mutex> g(FParamLock);
  return FPushParams.Values(QStringLiteral("SessionID"));
}

// Changes state as well as returning text: the SessionID in FPushParams is replaced at each call.
// Without a token cookie the seed is the previous SessionID, so two such calls give two different
// tokens, while the same cookie and serial number give the same token again. Reading the seed and
// writing the result stay under one lock so that parallel requests cannot mix.
QString TZKTecoPushDeviceAcc::PushParamsText(const QString &aSN, const QString &aTokenCookie) {
  std::lock_guard<std::mutex> g(FParamLock);
  const QString seed = aTokenCookie.isEmpty() ? FPushParams.Values(QStringLiteral("SessionID")) : aTokenCookie;
  FPushParams.SetValues(QStringLiteral("SessionID"), QString::fromLatin1(GenerateSessionToken(FRegCode, aSN, seed)));
  return ParamLines(FPushParams);
}

void TZKTecoPushDeviceAcc::InitInfoExchange(TqvkTCPBlockSocket *Sender, TqvkHTTPData *Data) {
  SendToDevice(Sender, Data, RegistryText());
}

// Expects RegistryText to have run for this exchanger; before that FRegCode is empty and the reply
// carries "RegistryCode=" with no value.
void TZKTecoPushDeviceAcc::Registration(TqvkTCPBlockSocket *Sender, TqvkHTTPData *Data) {
  const QString id = RegistrationSessionID(CookieValue(Data, QStringLiteral("JSESSIONID")));
  std::unique_ptr<TqvkHTTPServerHeader> header = DefaultHeader();
  header->Cookies()->Add(QStringLiteral("JSESSIONID=") + id);
  header->Cookies()->Add(QStringLiteral("Path=/"));
  // A flag without value: past the name=value rule of the cookie list.
  header->Cookies()->TqvkCustomStrings::AddObject(QStringLiteral("HttpOnly"), nullptr);
  QByteArray code;
  {
    // The code is copied in a block of its own so that FParamLock is free again before the socket
    // write, which may take long.
    std::lock_guard<std::mutex> g(FParamLock);
    code = FRegCode;
  }
  if (Sender) Sender->SendString(ReplyBytes(*header, QStringLiteral("RegistryCode=") + QString::fromLatin1(code)));
}

// Hashes the serial number from the request's query, not the exchanger's own SerialNumber. The
// session token is renewed even when there is no socket to answer on.
void TZKTecoPushDeviceAcc::DownloadConfParam(TqvkTCPBlockSocket *Sender, TqvkHTTPData *Data) {
  const QString text = PushParamsText(QueryParam(Data, QStringLiteral("SN")), CookieValue(Data, QStringLiteral("token")));
  std::unique_ptr<TqvkHTTPServerHeader> header = DefaultHeader();
  header->SetValuesEx(QStringLiteral("Content-Type"), QStringLiteral("text/plain;charset=UTF-8"));
  if (Sender) Sender->SendString(ReplyBytes(*header, text));
}

// =============================================================================================

void TZKTecoPushDeviceAcc::ServerInitCommands() {
  static const char *const cCommands[][2] = {
      {"auth_000", "DATA QUERY tablename=user,fielddesc=*,filter=*"},
      {"auth_001", "GET OPTIONS WiegandID,DoorSensorTimeout,ERRTimes,BuildVersion,LockOn,~UserExtFmt,OnlyPINCard,"
                   "SaveFailedLog,OverValidTime,StateMode,FaceBreak,UserValidTimeFun,ODD,MngCardFunOn,BiometricType,"
                   "~DeviceName,DateFmtFunOn,~ExtendFmt"},
      {"auth_002", "GET OPTIONS MachineType,UDPPort,~RFCardOn,DSM,NetworkOn,~Platform,LimitFpCount,WiegandFmt,"
                   "ExtWGInBitsCount,ExtWiegandInFmt,WiegandOutType,WGOutputType,WGSiteCode,VoiceOn,KeyPadBeep,VOLUME,"
                   "DtFmt,Is3678FunOn,Is3677FunOn"},
      {"auth_003", "DATA QUERY tablename=biodata,fielddesc=*,filter=*"},
      {"auth_004", "DATA QUERY tablename=templatev10,fielddesc=*,filter=*"},
      {"auth_005", "GET OPTIONS DHCP,IPAddress,NetMask,GATEIPAddress,DNS,ICLOCKSVRURL,IclockSvrPort,ProxyServerIP,"
                   "EnableProxyServer,ProxyServerPort,ProxyClientID,ProxyClientPwd,IsSyncCloudServerTime,"
                   "IsSyncCloudServerTimeZone"},
      // The time zones and who may pass in which: what the clients read of them is the terminal's.
      {"auth_006", "DATA QUERY tablename=timezone,fielddesc=*,filter=*"},
      {"auth_007", "DATA QUERY tablename=userauthorize,fielddesc=*,filter=*"},
  };
  // The zones of the users come whole from the terminal's answer.
  if (FDB) FDB->DeleteFromTable(QStringLiteral("UserAuthorize"), QString());
  // Queued in table order, with auth_fin added after the loop, so the one command that carries
  // AuthFinishCallback stands behind the other queries.
  for (const auto &c : cCommands) FCommandList->AddCommand(QLatin1String(c[0]), QLatin1String(c[1]));
  FCommandList->AddCommand(QStringLiteral("auth_fin"),
                           QStringLiteral("GET OPTIONS DeviceID,timeFormat,PvFunOn,FvFunOn,FaceFunOn,FingerFunOn,"
                                          "~ZKFPVersion,~ZKFVVersion,Is3212FunOn,MultiBioVersion"),
                           [this](auto *s, auto *d, auto *data) { AuthFinishCallback(s, d, data); });
}

// =============================================================================================
// Door commands

QString TZKTecoPushDeviceAcc::ControlLine(int aCmdType, const QString &aCmd) const {
  // CONTROL DEVICE AABBCCDD: AA 01 an output, BB 01 door 1, CC 01 its lock, DD the seconds open
  // (FF held open, 00 closed); AA 02 ends door 1's alarm.
  const int unlock = DecimalToIntDef(TqvkCustomStrings::Trim(aCmd).section(QLatin1Char('='), 1), -1);
  // Writes the seconds as two hexadecimal digits: 5 gives "CONTROL DEVICE 01010105", 254 gives
  // "CONTROL DEVICE 010101FE".
  auto lock = [](int aDD) { return QStringLiteral("CONTROL DEVICE 010101%1").arg(aDD, 2, 16, QLatin1Char('0')).toUpper(); };
  // By now unlock holds what follows the first "=" of the command: "UNLOCKTIME=5" gives 5, an
  // empty command gives -1.
  switch (aCmdType) {
  // Without a positive time the terminal's own lock time is used, divided by 1000 to get seconds.
  case zkccDoor: {
    const int seconds = unlock > 0 ? unlock : DoorOpenTime() / 1000;
    // The bounds keep a timed opening away from 00 and FF, which mean closed and held open: 0
    // becomes 01 and 300 becomes FE.
    return lock(qBound(1, seconds, 0xFE));
  }
  // Just the value 1 holds the door open; 0, a missing number and other values close it.
  case zkccFire: return lock(unlock == 1 ? 0xFF : 0);
  case zkccAlarm: return QStringLiteral("CONTROL DEVICE 02010000");
  default: return QString();
  }
}

// Returns null and queues nothing when ControlLine has no line for the kind of command, so callers
// must check the result.
TZKTecoPushDeviceCommandItemPtr TZKTecoPushDeviceAcc::CommandControl(int aCmdType, const QString &aID,
                                                                     const QString &aCmd,
                                                                     TZKTecoPushDeviceCommandCallback aCallback) {
  const QString line = ControlLine(aCmdType, aCmd);
  if (line.isEmpty()) return nullptr;
  if (aCmdType == zkccFire) {
    // Held open or closed once the terminal says so.
    const bool open = line.endsWith(QLatin1String("FF"));
    // Wraps the caller's callback, which is moved into the capture before aCallback is assigned
    // the wrapper. FFreeAccess is set first, so the caller's callback already sees the new state.
    // A missing reply or a negative return code leaves the flag as it was, because the door has
    // not confirmed the change. The lambda holds this, so the exchanger has to outlive the queued
    // command.
    aCallback = [this, open, next = std::move(aCallback)](TZKTecoPushDeviceCommandListItem *aItem, TZKTecoPushDevice *aDevice,
                                                          TqvkCustomStrings *aData) {
      const TZKTecoPushDeviceCommandReply *reply = aItem ? aItem->GetCommandReply(0) : nullptr;
      if (reply && reply->Return() >= 0) FFreeAccess = open;
      if (next) next(aItem, aDevice, aData);
    };
  }
  return FCommandList->AddCommand(aID, line, std::move(aCallback));
}

// =============================================================================================
// Uploads

QChar TZKTecoPushDeviceAcc::UploadRowNameSeparator(const QString &aTable) const {
  // RTLOG rows arrive as tab-separated cells; ConvertRTLog switches the list to a blank once its
  // rows begin with a table name.
  return aTable == QLatin1String("RTLOG") ? QLatin1Char('\t') : QLatin1Char(' ');
}

void TZKTecoPushDeviceAcc::ConvertUploadPart(TZKTecoUpload &aUpload, std::unique_ptr<TqvkCustomColumnList> &vRows,
                                             TZKTecoRejectedLines &vRejected) {
  const QString &table = aUpload.Table;
  const bool rt = table == QLatin1String("RTLOG");
  if (rt)
    ZKTecoRejected::SplitEventUpload(vRows.get(), vRejected);
  else
    ZKTecoRejected::SplitAccUpload(vRows.get(), vRejected);
  // vRows can come back empty, when all lines were rejected, or null, when AC_STATUS leaves
  // nothing to store; the caller has to cope with both.
  if (vRows->Count() == 0) return;
  // Noted before the converters below, which overwrite the rows as they were sent.
  NoteFirstRow(aUpload, *vRows);
  if (rt)
    ConvertRTLog(vRows.get());
  else if (table == QLatin1String("TIMEZONE"))
    ConvertTimeZones(vRows.get(), vRejected);
  else if (table == QLatin1String("AC_STATUS")) {
    if (!ReadACStatus(vRows.get())) vRows.reset();
  } else if (table == QLatin1String("OPTIONS"))
    PrepareOptions(vRows);
}

bool TZKTecoPushDeviceAcc::StoreUploadParts(
    const std::function<TqvkCustomColumnList *(TSQLiteDatabase &, bool &)> &aNext,
    const std::function<void(const QString &, const QString &)> &aRefused, bool aHere) {
  return FDB && FDB->WriteRowParts(QString(), FAliases, true, aNext, aHere, aRefused);
}

// Updates the option table, where the attendance exchanger replaces it.
void TZKTecoPushDeviceAcc::StoreOptionRows(TqvkCustomColumnList *aRows) {
  FDB->UpdateTable(QString(), aRows, FAliases);
}

namespace {

// HHMM as a number (or -1 when it is no time of day).
int TimeOfDay(int aValue) { return aValue < 0 || aValue > 2400 || aValue % 100 > 59 ? -1 : aValue; }

} // namespace

// Good rows are rewritten in place and bad ones move to vRejected, so the list may get shorter. As
// an example, MonTime1=52430600 is 800 * 65536 + 1800 and becomes MonStart=800 and MonEnd=1800.
void TZKTecoPushDeviceAcc::ConvertTimeZones(TqvkCustomColumnList *aRows, TZKTecoRejectedLines &vRejected) {
  // The terminal's time zone (each day's first period packed as start << 16 | end) as the window
  // row the clients read; a day the row does not name is closed.
  static const char *const cTerminalDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  // Runs parallel to cTerminalDays by index. The spellings differ for Tuesday and Thursday, so
  // neither list can stand in for the other.
  static const char *const cRowDays[] = {"Sun", "Mon", "Tues", "Wed", "Thurs", "Fri", "Sat"};
  for (int r = 0; r < aRows->Count();) {
    const QStringList cells = Cells(aRows, r);
    bool found = false;
    // A missing or unreadable ID becomes -1 and fails the test for 1 or more below.
    const int id = DecimalToIntDef(CellValue(cells, QStringLiteral("TimezoneId"), &found), -1);
    QString row = QStringLiteral("AccTimeZone UID=") + QString::number(id);
    bool good = found && id >= 1;
    for (int d = 0; d < 7 && good; ++d) {
      bool named = false;
      const QString text = CellValue(cells, QLatin1String(cTerminalDays[d]) + QStringLiteral("Time1"), &named);
      bool number = false;
      // A day that is not named gives 0, which unpacks to start 0 and end 0.
      const qint64 packed = named ? text.trimmed().toLongLong(&number) : 0;
      const int start = TimeOfDay(int(packed >> 16)), end = TimeOfDay(int(packed & 0xFFFF));
      // The 32-bit limit on the packed value matters because the casts to int above could cut a
      // larger number down to something that looks like a time. TimeOfDay accepts 2400 but turns
      // 860 into -1, since 60 is no minute.
      good = (!named || number) && packed >= 0 && packed <= 0xFFFFFFFFLL && start >= 0 && end >= 0;
      row += QStringLiteral("\t%1Start=%2\t%1End=%3").arg(QLatin1String(cRowDays[d])).arg(start).arg(end);
    }
    // A zone that is no window of the table is kept aside, not stored as one it is not.
    if (!good) {
      vRejected << TZKTecoRejectedLine{aRows->Get(r), QStringLiteral("not a time zone with times of day")};
      // The next row moves up to this index, so r is not advanced.
      aRows->Delete(r);
      continue;
    }
    aRows->Put(r, row);
    ++r;
  }
}

// Events from 100 up become operation-log rows, lower ones attendance rows. A missing or
// unreadable Event counts as INT32_MIN and so takes the attendance branch.
void TZKTecoPushDeviceAcc::ConvertRTLog(TqvkCustomColumnList *aRows) {
  static const char *const cAtt[] = {"AccTime", "Pin", "WorkCode", "SensorNo"};
  for (int r = 0; r < aRows->Count(); ++r) {
    QStringList cells = Cells(aRows, r);
    const int event = DecimalToIntDef(CellValue(cells, QStringLiteral("Event")), INT32_MIN);
    QString row;
    if (event >= 100) {
      QStringList c = OpLogCells(cells);
      c[2] = Renamed(c[2], QStringLiteral("Operator"));
      c[6] = Renamed(c[6], QStringLiteral("Value2"));
      // Events 100, 102 and 202 get the operation types that ConvertAccEvents also gives them in
      // the attendance exchanger; others keep their number, so 206 becomes OpType=206.
      switch (event) {
      case 100:
        c[4] = QStringLiteral("OpType=3");
        c[5] = QStringLiteral("Value1=55");
        break;
      case 102: c[4] = QStringLiteral("OpType=54"); break;
      case 202: c[4] = QStringLiteral("OpType=102"); break;
      default: c[4] = QStringLiteral("OpType=") + QString::number(event); break;
      }
      row = c.join(cTab);
    } else {
      while (cells.size() < 7) cells << QString();
      // Cells are named by their position, not by the names they were sent with, so the order of
      // cAtt must match the order of the upload. The padding above makes indexes up to 6 valid.
      for (int i = 0; i < 4; ++i) cells[i] = Renamed(cells[i], QLatin1String(cAtt[i]));
      cells[5] = Renamed(cells[5], QStringLiteral("AttFlag"));
      cells[6] = Renamed(cells[6], QStringLiteral("Verify"));
      // Three event numbers get another status, for example 22 becomes 252; the rest pass
      // unchanged.
      int status = event;
      if (event == 22) status = 252;
      else if (event == 29) status = 254;
      else if (event == 39) status = 164;
      cells[4] = QStringLiteral("Status=") + QString::number(status);
      row = QStringLiteral("AttLog ID=0") + cTab + TqvkCustomStrings::Trim(cells.join(cTab));
    }
    aRows->Put(r, row);
  }
  // Set after the loop, because Cells still has to read the unconverted rows with the old
  // separator. With a tab left in place, "AttLog ID=0" as a whole would count as the row name.
  aRows->SetNameValueSeparator(QLatin1Char(' '));
}
