/*
 * Turns each terminal operation into a numbered command with named text parameters, sends it
 * through the push server's client and reads the values out of the JSON answer. The operations
 * that talk to the terminal meet in SendCommand, which judges the answer and hands it over only
 * when it is accepted. Logs are read in two steps: a read call fetches the records into a held
 * answer, and a get call then steps through it. The per-user reads share one held user row, FKey,
 * which a command that may write drops. A card number set beforehand waits for the next user
 * write.
 */
#include "uZKPushSDK.h"

#include <QByteArray>
#include <QStringDecoder>

#include <set>

#include "QVKbase64.h"
#include "codepage.h"
#include "formatsettings.h"
#include "qvklkjson.h"
#include "uDriverText.h"

using drivertext::Num;

namespace {

using TParams = QList<std::pair<QString, QString>>;

// The terminal's "Command execution timeout", as a result of the device server.
constexpr int cTerminalTimeout = -1003;

// Command numbers of the client protocol's transmit commands.
enum : int {
  // These values travel in the "CommandID=" line and are compared with the number echoed in the
  // answer, so they have to agree with the device server. Renumbering one here makes its command
  // fail or run as another.
  cmdClearData = 4100,
  cmdClearKeeperData = 4102,
  cmdSSR_DelUserTmp = 4103,
  cmdDeleteEnrollData = 4105,
  cmdDeleteUserInfoEx = 4106,
  cmdCancelOperation = 4107,
  cmdSSR_StopAlarm = 4108,
  cmdClearSLog = 4109,
  cmdSSR_SetUserInfo = 4110,
  cmdSetUserInfoEx = 4112,
  cmdSetUserTZStr = 4114,
  cmdClearGLog = 4116,
  cmdGetSysOption = 4121,
  cmdGetDeviceTime = 4123,
  cmdSetSysOption = 4127,
  cmdGetProductCode = 4128,
  cmdGetDoorState = 4129,
  cmdGetFirmwareVersion = 4130,
  cmdGetFireAlarmDoorState = 4131,
  cmdFireAlarmOpenDoor = 4132,
  cmdFireAlarmCloseDoor = 4133,
  cmdReadGeneralLogData = 4136,
  cmdSSR_GetGeneralLogData = 4138,
  cmdGetDeviceStatus = 4139,
  cmdReadSuperLogData = 4140,
  cmdSSR_GetSuperLogData = 4142,
  cmdSSR_GetAlarmState = 4144,
  cmdEnableDevice = 4145,
  cmdSetTZInfo = 4147,
  cmdStartEnrollEx = 4149,
  cmdSSR_DeleteEnrollData = 4151,
  cmdSSR_GetDeviceDataCount = 4154,
  cmdSSR_GetDeviceData = 4155,
  cmdRestartDevice = 4157,
  cmdSetDeviceTime2 = 4158,
  cmdSetDeviceTime = 4159,
  cmdSSR_SetDeviceData = 4166,
  cmdGetLastError = 4170,
  cmdSetUserValidDate = 4171,
  cmdSetUserValidDateNew = 4172,
  cmdSetUserTmpExStr = 4176,
  cmdGetUserPalmStr = 4177,
  cmdDelUserPalm = 4178,
  cmdSetUserPalmStr = 4179,
  cmdGetUserFaceStr = 4182,
  cmdDelUserFace = 4183,
  cmdSetUserFaceStr = 4184,
  cmdSSR_SetAlarmState = 4188,
  cmdGetSerialNumber = 4192,
  cmdGetDeviceMAC = 4193,
  cmdGetUserValidDateNew = 4194,
  cmdSSR_DeleteDeviceData = 4196,
  cmdWaitFor = 4197,
  cmdGetVendor = 4198,
  cmdGetUserFotoStr = 4199,
  cmdSetUserFotoStr = 4200,
  cmdStartEnrollCard = 4201,
  cmdACUnlock = 4202,
  cmdExclusiveAccess = 4203,
  cmdStartEnrollQR = 4204,
  cmdStartEnrollSpecQR = 4205,
  cmdSetUserSpecQRInfo = 4206,
  cmdGetSysOptions = 4207,
  cmdSetSysOptions = 4208,
  cmdSetUserAlcoholCheck = 4209,
  cmdSetUserWiegandCode = 4210,
};

// Commands that only read; every other command may change the terminal's users, so the user row
// held for the per-user reads is dropped before it goes out.
bool ReadsOnly(int aCommand) {
  // Built once, on the first call. A reading command missing from this set still works but costs a
  // fresh user row afterwards; a writing command wrongly put in it would let the per-user reads
  // answer from a row that is out of date.
  static const std::set<int> reads{cmdGetSysOption,       cmdGetDeviceTime,     cmdGetProductCode,
                                   cmdGetDoorState,       cmdGetFirmwareVersion, cmdGetFireAlarmDoorState,
                                   cmdReadGeneralLogData, cmdSSR_GetGeneralLogData, cmdGetDeviceStatus,
                                   cmdReadSuperLogData,   cmdSSR_GetSuperLogData, cmdSSR_GetAlarmState,
                                   cmdSSR_GetDeviceDataCount, cmdSSR_GetDeviceData, cmdGetLastError,
                                   cmdGetUserPalmStr,     cmdGetUserFaceStr,    cmdGetSerialNumber,
                                   cmdGetDeviceMAC,       cmdGetUserValidDateNew, cmdWaitFor,
                                   cmdGetVendor,          cmdGetUserFotoStr,    cmdGetSysOptions};
  return reads.count(aCommand) > 0;
}

// The server's boolean parameters are sent as lower-case words. ExclusiveAccess is different and
// sends "1" or "0" itself.
QString Flag(bool aValue) { return aValue ? QStringLiteral("true") : QStringLiteral("false"); }

// A request is made of "name=value" lines, so a break inside a value would begin a new line that
// the server reads as another parameter. SendCommand uses this to refuse such a value.
bool HasBreak(const QString &s) { return s.contains(QLatin1Char('\r')) || s.contains(QLatin1Char('\n')); }

// A "Datas" text as the lines that follow "Datas=" + TAB.
QStringList RowLines(const QString &aDatas) {
  // CR LF pairs are reduced before lone CRs; the other way round each pair would become two breaks
  // and put an empty row between the real ones. One closing empty row is dropped, so "A\r\nB\r\n"
  // gives A and B, and an empty text gives no rows. Empty lines in the middle stay.
  QString t = aDatas;
  t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  QStringList rows = t.split(QLatin1Char('\n'));
  if (!rows.isEmpty() && rows.last().isEmpty()) rows.removeLast();
  return rows;
}

// "yyyy-mm-ddThh:nn:ss" to the date alone; 0 when it does not read.
TDateTime DatePart(const QString &aText) {
  // Only the first ten characters count: "2024-05-31T23:59:59" gives 31 May 2024 and the time is
  // ignored. The 0 returned for unreadable text serves as "no date" in the held user row, which
  // GetUserValidDate checks for.
  const QString t = aText.trimmed();
  if (t.size() < 10 || t[4] != QLatin1Char('-') || t[7] != QLatin1Char('-')) return 0;
  int y, m, d;
  if (!SysUtils::TryStrToInt(t.mid(0, 4), y) || !SysUtils::TryStrToInt(t.mid(5, 2), m) ||
      !SysUtils::TryStrToInt(t.mid(8, 2), d))
    return 0;
  TDateTime r = 0;
  return TryEncodeDate(y, m, d, r) ? r : 0;
}

// A user's name from the server's table text: the UTF-8 bytes of the name, or, from a server that
// converts names to the ANSI code page first, those bytes (which are never valid UTF-8 when they
// hold letters outside ASCII).
QString UserName(const QByteArray &aBytes) {
  // The stateless flag makes a sequence cut off at the end count as an error instead of being kept
  // for a next call. The decoded text has to be stored as a QString before hasError is asked,
  // because the decoding runs on that conversion.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString text = utf8.decode(aBytes);
  return utf8.hasError() ? CodePage::AnsiToString(aBytes) : text;
}

// Gives the default for empty or unreadable text, so a caller can pick a value that cannot be
// mistaken for a real one, such as -1 for a time zone.
int IntOr(const QString &aText, int aDefault) {
  int v;
  return SysUtils::TryStrToInt(aText.trimmed(), v) ? v : aDefault;
}

} // namespace

// =================================================================================================
// TZKPushRespoce

TZKPushRespoce::TZKPushRespoce() = default;
TZKPushRespoce::~TZKPushRespoce() = default;

// Reduces the "Data" member to one level and returns it as JSON text. Numbers, strings and
// booleans are kept; nested objects, arrays and nulls are left out, so {"a":1,"b":{"c":2}} keeps
// only a. In an array the elements that are not objects are dropped, which moves later ones to
// lower indexes. Missing data or a bare value gives an empty string.
QString TZKPushRespoce::FlattenData(const TqvkLkJSONNode *aData) {
  if (!aData) return QString();
  auto flatObject = [](const TqvkLkJSONObject *o) {
    auto out = TqvkLkJSONObject::Generate();
    for (int i = 0; i < o->Count(); ++i) {
      const TqvkLkJSONNode *v = o->FieldByIndex(i);
      if (!v) continue;
      switch (v->JSONType()) {
      case jtNumber:
        out->Add(o->NameOf(i), std::make_unique<TqvkLkJSONNumber>(static_cast<const TqvkLkJSONNumber *>(v)->Number()));
        break;
      case jtString:
        out->Add(o->NameOf(i), v->AsString());
        break;
      case jtBoolean:
        out->Add(o->NameOf(i), v->AsBoolean());
        break;
      default:
        break;
      }
    }
    return TqvkLkJSON::GenerateText(out.get());
  };
  if (aData->JSONType() == jtObject) return flatObject(static_cast<const TqvkLkJSONObject *>(aData));
  if (aData->JSONType() == jtArray) {
    QStringList items;
    for (int i = 0; i < aData->Count(); ++i)
      if (const TqvkLkJSONNode *e = aData->Child(i); e && e->JSONType() == jtObject)
        items << flatObject(static_cast<const TqvkLkJSONObject *>(e));
    // An array without any object comes out as "[]", the text that Current and getCount treat as
    // no data.
    return QLatin1Char('[') + items.join(QLatin1Char(',')) + QLatin1Char(']');
  }
  return QString();
}

// Reads the first element of the answer's array into the fields after resetting them, so nothing
// of an earlier answer remains. Text that cannot be read leaves CommandID at 0, which matches none
// of the commands, and SendCommand then refuses it. An element without "Result" keeps 0, which
// counts as success. The item index is not touched; the log readers set it themselves.
void TZKPushRespoce::ParseResponce(const QString &sResponce) {
  FCommandID = 0;
  FDeviceID = 0;
  FResult = 0;
  FParam = QStringLiteral("-1");
  FData.clear();
  FJSONData.reset();
  FParsed = false;
  try {
    const std::unique_ptr<TqvkLkJSONNode> root = ParseJSON(sResponce);
    if (!root || root->JSONType() != jtArray || root->Count() == 0) return;
    const auto *o = dynamic_cast<const TqvkLkJSONObject *>(root->Child(0));
    if (!o) return;
    if (const TqvkLkJSONNode *n = o->Field(QStringLiteral("CommandID"))) FCommandID = n->AsInteger();
    if (const TqvkLkJSONNode *n = o->Field(QStringLiteral("DeviceID"))) FDeviceID = n->AsInteger();
    if (const TqvkLkJSONNode *n = o->Field(QStringLiteral("Result"))) FResult = n->AsInteger();
    if (const TqvkLkJSONNode *n = o->Field(QStringLiteral("Param"))) {
      // A number is taken as 64 bits and turned into text, so FParam has one type whichever way
      // the server writes it. Any other JSON type leaves the "-1" set above.
      if (n->JSONType() == jtNumber)
        FParam = QString::number(n->AsInt64());
      else if (n->JSONType() == jtString)
        FParam = n->AsString();
    }
    // Only the text is kept here. Current parses it when a value is first asked for, so commands
    // whose data nobody reads skip that work.
    FData = FlattenData(o->Field(QStringLiteral("Data")));
  } catch (...) {
    // What was read so far stays.
  }
}

// Finds the object that the getters read from: the data itself when it is a single object,
// whatever the item index, or the array element at FItemIndex. Null means no data, an unreadable
// text or an index outside the array. The pointer belongs to FJSONData and ends with the next
// ParseResponce.
const TqvkLkJSONNode *TZKPushRespoce::Current() {
  if (FData.isEmpty() || FData == QLatin1String("[]")) return nullptr;
  if (!FParsed) {
    // Set before parsing, so a text that fails once is not parsed again on each getter call.
    FParsed = true;
    try {
      FJSONData = ParseJSON(FData);
    } catch (...) {
      FJSONData.reset();
    }
  }
  if (!FJSONData) return nullptr;
  if (FJSONData->JSONType() == jtObject) return FJSONData.get();
  if (FJSONData->JSONType() == jtArray) {
    if (FItemIndex < 0 || FItemIndex >= FJSONData->Count()) return nullptr;
    const TqvkLkJSONNode *e = FJSONData->Child(FItemIndex);
    return e && e->JSONType() == jtObject ? e : nullptr;
  }
  return nullptr;
}

// The three getters are strict about the JSON type and convert nothing. On false the caller's
// variable keeps its old value, so a default set beforehand survives.
bool TZKPushRespoce::getString(const QString &sName, QString &vValue) {
  const auto *o = dynamic_cast<const TqvkLkJSONObject *>(Current());
  const TqvkLkJSONNode *n = o ? o->Field(sName) : nullptr;
  if (!n || n->JSONType() != jtString) return false;
  vValue = n->AsString();
  return true;
}

bool TZKPushRespoce::getBoolean(const QString &sName, bool &vValue) {
  const auto *o = dynamic_cast<const TqvkLkJSONObject *>(Current());
  const TqvkLkJSONNode *n = o ? o->Field(sName) : nullptr;
  if (!n || n->JSONType() != jtBoolean) return false;
  vValue = n->AsBoolean();
  return true;
}

// A number written as a string, such as "5" in quotes, is refused here; such a field has to be
// read with getString and converted by the caller.
bool TZKPushRespoce::getInteger(const QString &sName, int &vValue) {
  const auto *o = dynamic_cast<const TqvkLkJSONObject *>(Current());
  const TqvkLkJSONNode *n = o ? o->Field(sName) : nullptr;
  if (!n || n->JSONType() != jtNumber) return false;
  vValue = n->AsInteger();
  return true;
}

int TZKPushRespoce::getCount() {
  if (FData.isEmpty() || FData == QLatin1String("[]")) return 0;
  // Called for its parsing alone. Its result is ignored because the item index may still stand at
  // -1, before the first record, when the count is wanted.
  Current();
  return FJSONData ? FJSONData->Count() : 0;
}

// Takes over the position only; each object keeps its own answer data.
void TZKPushRespoce::CopyValue(const TZKPushRespoce &Source) { FItemIndex = Source.FItemIndex; }

// =================================================================================================
// TTZKPushRespoceList

void TTZKPushRespoceList::Clear() {
  FItems.clear();
  // -1 stands before the first item, as it does for the log readers.
  FItemIndex = -1;
}

// An index outside the list gives null. The list keeps ownership, so the pointer is good until the
// next Clear or ParseResponce.
TZKPushRespoce *TTZKPushRespoceList::GetItem(int Index) const {
  return Index >= 0 && Index < Count() ? FItems[size_t(Index)].get() : nullptr;
}

// Makes one item for each object in the array, where TZKPushRespoce's own ParseResponce reads only
// the first. "Result" is not read here, and the data is not flattened. Elements that are not
// objects are skipped, so the list can be shorter than the array.
void TTZKPushRespoceList::ParseResponce(const QString &sResponce) {
  Clear();
  const QString t = sResponce.trimmed();
  if (t.isEmpty() || t == QLatin1String("[]")) return;
  try {
    const std::unique_ptr<TqvkLkJSONNode> root = ParseJSON(t);
    if (!root || root->JSONType() != jtArray) return;
    for (int i = 0; i < root->Count(); ++i) {
      const auto *o = dynamic_cast<const TqvkLkJSONObject *>(root->Child(i));
      if (!o) continue;
      auto item = std::make_unique<TZKPushRespoce>();
      if (const TqvkLkJSONNode *n = o->Field(QStringLiteral("CommandID"))) item->FCommandID = n->AsInteger();
      if (const TqvkLkJSONNode *n = o->Field(QStringLiteral("DeviceID"))) item->FDeviceID = n->AsInteger();
      if (const TqvkLkJSONNode *n = o->Field(QStringLiteral("Param"))) {
        if (n->JSONType() == jtNumber)
          item->FParam = QString::number(n->AsInt64());
        else if (n->JSONType() == jtString)
          item->FParam = n->AsString();
      }
      // Data whole: an object as its JSON text (nested members kept), anything else as its text.
      if (const TqvkLkJSONNode *d = o->Field(QStringLiteral("Data")))
        item->FData = d->JSONType() == jtObject ? TqvkLkJSON::GenerateText(d) : d->AsString();
      // Added only once it is fully read: when reading a field throws, that half-filled item is
      // lost and does not enter the list.
      FItems.push_back(std::move(item));
    }
  } catch (...) {
    // The items made so far stay.
  }
}

// =================================================================================================
// TZKPushSDK: identity and the command core

TZKPushSDK::TZKPushSDK(int ID) : TZKTransport(ID) {
  FID = ID;
  // The address used until SetServerAddress gives another. It has to be set before NewClient,
  // which hands it to the client.
  FAdressPushServer = QStringLiteral("http://127.0.0.1:8099");
  NewClient();
}

TZKPushSDK::~TZKPushSDK() = default;

// The client gets the address and the session when it is built, so a change of either needs a new
// client. The abort flag has to be passed again each time, or a cancel would not reach the new
// client. The session goes over as a bare pointer; FSession is what keeps it alive.
void TZKPushSDK::NewClient() {
  FBioApi = std::make_unique<TBIOAPIPushClient>(QStringLiteral("GXprog"), FAdressPushServer, FSession.get());
  FBioApi->SetAbortFlag(FAbort);
}

void TZKPushSDK::SetAbortFlag(std::shared_ptr<const std::atomic<bool>> aFlag) {
  FAbort = std::move(aFlag);
  // The flag can be given to the existing client directly, and FAbort keeps it for the clients
  // NewClient builds later.
  if (FBioApi) FBioApi->SetAbortFlag(FAbort);
}

void TZKPushSDK::SetID(int Value) { FID = Value; }
// The token is what goes out as "DeviceID" and what the answer's echo is compared with. FID does
// not address the terminal in SendCommand; there it only has to be above 0.
void TZKPushSDK::SetToken(int Value) { FToken = Value; }

void TZKPushSDK::SetPushSession(std::shared_ptr<TPushSessionState> aSession) {
  // The existing client still points at the former session, so it must be replaced straight after
  // this and not used in between.
  FSession = std::move(aSession);
  NewClient();
}

void TZKPushSDK::SetServerAddress(const QString &Value) {
  FServerAddress = Value;
  FAdressPushServer = Value;
  NewClient();
}

// Sends one command and returns true only if the HTTP status is 200, the answer echoes both the
// command and the token, and its result is 0. vReply is filled only in that case and may be null
// when the caller wants no data. On failure FLastError holds the reason. FUnanswered tells an
// unknown outcome, where the command may still be carried out, from a plain refusal.
bool TZKPushSDK::SendCommand(int aCommand, const TParams &aParams, std::unique_ptr<TZKPushRespoce> *vReply) {
  // Cleared at the start, so both describe this command alone. A read that is accepted but lacks
  // the expected field therefore fails in its caller with FLastError empty.
  FLastError.clear();
  FUnanswered = false;
  if (!FBioApi || FID <= 0) {
    FLastError = QStringLiteral("no terminal number");
    return false;
  }
  QStringList lines{QStringLiteral("CommandID=") + Num(aCommand), QStringLiteral("DeviceID=") + Num(FToken)};
  for (const auto &p : aParams) {
    // "Datas" is the one parameter allowed to hold line breaks, so it has to be handled before the
    // check below. A value of "A\r\nB" goes out as the three lines "Datas=" with a TAB, "A" and
    // "B". Callers put it last, since the lines after it are read as rows.
    if (p.first == QLatin1String("Datas")) {
      // The table-write form: the rows follow as lines of their own.
      lines << QStringLiteral("Datas=\t");
      for (const QString &row : RowLines(p.second)) lines << row;
      continue;
    }
    // Checked before anything is sent, so a refused value has changed nothing on the server. The
    // message names the parameter and leaves out its value.
    if (HasBreak(p.second) || HasBreak(p.first)) {
      FLastError = QStringLiteral("Error: the value of %1 holds a line break").arg(p.first);
      return false;
    }
    lines << p.first + QLatin1Char('=') + p.second;
  }
  // Dropped before the send and not after success: a command that gets no answer may still have
  // changed the user, and the row must not outlive it. A request refused above keeps the row,
  // since nothing went out.
  if (!ReadsOnly(aCommand)) FKey = TKey();
  QString reply;
  int status = 0;
  if (!FBioApi->Send(smTransmit, lines, reply, status)) {
    // No answer (a time-out, a cut connection, a cancel): the server may have queued the command.
    FUnanswered = true;
    FLastError = FBioApi->LastError();
    return false;
  }
  // The server did answer here, so FUnanswered stays false, unlike the case above.
  if (status != 200) {
    FLastError = QStringLiteral("HTTP status %1").arg(status);
    return false;
  }
  // Neither form holds an element whose echo could be checked, so both fail here with a message of
  // their own.
  if (reply.trimmed().isEmpty() || reply.trimmed() == QLatin1String("[]")) {
    FLastError = QStringLiteral("the device server did not take command %1").arg(aCommand);
    return false;
  }
  auto parsed = std::make_unique<TZKPushRespoce>();
  parsed->ParseResponce(reply);
  // The echo of both numbers shows the answer is this command's for this terminal.
  if (parsed->DeviceID() != FToken || parsed->CommandID() != aCommand) {
    FLastError = QStringLiteral("the answer is not for command %1 of this terminal").arg(aCommand);
    return false;
  }
  if (parsed->Result() != 0) {
    FLastError = QStringLiteral("command %1 failed with %2").arg(aCommand).arg(parsed->Result());
    // The terminal's "Command execution timeout": the device server could not tell what the
    // terminal holds (it had not answered what was sent to it before), as if nobody answered.
    if (parsed->Result() == cTerminalTimeout) FUnanswered = true;
    return false;
  }
  // Handed over only after the checks above, which lets callers use the pointer without testing it
  // once SendCommand has returned true.
  if (vReply) *vReply = std::move(parsed);
  return true;
}

// =================================================================================================
// Commands

namespace {

// Reads the named members (numbers) of an accepted reply; false when one is missing.
bool Ints(TZKPushRespoce &r, std::initializer_list<std::pair<const char *, int *>> aFields) {
  // Stops at the first field that is missing or not a number, with the fields before it already
  // written. Callers may rely on the values only when the result is true.
  for (const auto &f : aFields)
    if (!r.getInteger(QLatin1String(f.first), *f.second)) return false;
  return true;
}

} // namespace

// The unnamed parameters are unused: SendCommand addresses the terminal by FToken, so the machine
// number has no effect. The same holds for the unnamed ones in the methods below.
bool TZKPushSDK::ClearData(int, int DataFlag) { return SendCommand(cmdClearData, {{"DataFlag", Num(DataFlag)}}); }
bool TZKPushSDK::IsTFTMachine(int) { return true; }
bool TZKPushSDK::ClearKeeperData(int) { return SendCommand(cmdClearKeeperData, {}); }

bool TZKPushSDK::SSR_DelUserTmp(int, const QString &dwEnrollNumber, int dwFingerIndex) {
  return SendCommand(cmdSSR_DelUserTmp, {{"dwEnrollNumber", dwEnrollNumber}, {"dwFingerIndex", Num(dwFingerIndex)}});
}

// The number form of SSR_DelUserTmp: user 12 goes out as "dwEnrollNumber=12" under the same
// command, so the server sees no difference between the two.
bool TZKPushSDK::DelUserTmp(int, int dwEnrollNumber, int dwFingerIndex) {
  return SendCommand(cmdSSR_DelUserTmp, {{"dwEnrollNumber", Num(dwEnrollNumber)}, {"dwFingerIndex", Num(dwFingerIndex)}});
}

bool TZKPushSDK::DeleteEnrollData(int, int dwEnrollNumber, int, int dwBackupNumber) {
  return SendCommand(cmdDeleteEnrollData, {{"dwEnrollNumber", Num(dwEnrollNumber)}, {"dwBackupNumber", Num(dwBackupNumber)}});
}

bool TZKPushSDK::DeleteUserInfoEx(int, int dwEnrollNumber) {
  return SendCommand(cmdDeleteUserInfoEx, {{"dwEnrollNumber", Num(dwEnrollNumber)}});
}

bool TZKPushSDK::CancelOperation() { return SendCommand(cmdCancelOperation, {}); }
bool TZKPushSDK::SSR_StopAlarm(int) { return SendCommand(cmdSSR_StopAlarm, {}); }

// The device server's two clearing commands are named the other way round from the SDK's: its
// 4109 clears the access log (and the terminal's records), its 4116 the operation log. Each SDK
// operation here clears the log its name says: ClearGLog the general (access) log, ClearSLog the
// super (operation) log.
bool TZKPushSDK::ClearSLog(int) { return SendCommand(cmdClearGLog, {}); }
bool TZKPushSDK::ClearGLog(int) { return SendCommand(cmdClearSLog, {}); }

bool TZKPushSDK::SSR_SetUserInfo(int, const QString &dwEnrollNumber, const QString &Name, const QString &Password,
                                 int Privilege, bool Enabled) {
  // Privilege 3 is sent as "14"; other levels are sent as they are, so 0 stays "0".
  TParams p{{"dwEnrollNumber", dwEnrollNumber},
            {"Name", Name},
            {"Password", Password},
            {"Privilege", Privilege == 3 ? QStringLiteral("14") : Num(Privilege)},
            {"Enabled", Flag(Enabled)}};
  // Sent only after a call of SetStrCardNumber. FNewCard decides, not the text, so an empty number
  // that was set on purpose still goes out as "CardNumber=".
  if (FNewCard) p.append({QStringLiteral("CardNumber"), FCardNumber});
  // The waiting card goes out once, with this write.
  FNewCard = false;
  // Cleared before the result is known, so that a failed write cannot leave this card waiting for
  // the next user. To repeat the write, the caller has to set the card again. The parameter list
  // already holds its own copy.
  FCardNumber.clear();
  return SendCommand(cmdSSR_SetUserInfo, p);
}

bool TZKPushSDK::SetUserInfo(int, int, const QString &, const QString &, int, bool) { return true; }

// Turns the driver's code into the terminal's: 0 goes out as -1, 128 as 0 and 129 as 1.
// ReadUserRow does the reverse, so a change to the offset has to be made in both.
bool TZKPushSDK::SetUserInfoEx(int, int dwEnrollNumber, int VerifyStyle, quint8 &) {
  // The group's type (0) is the terminals' -1, as the user table gives it; the others are the code
  // less 128.
  return SendCommand(cmdSetUserInfoEx,
                     {{"dwEnrollNumber", Num(dwEnrollNumber)}, {"VerifyStyle", Num(VerifyStyle == 0 ? -1 : VerifyStyle - 128)}});
}

// Joins the user's time zones with colons and leaves out those that are 0 or unset: zones 1, 0 and
// 5 give "1:5", so a place in the text does not tell which of the three it was. A user without
// zones gives an empty text and still true.
bool TZKPushSDK::GetUserTZStr(int, int dwEnrollNumber, QString &TZs) {
  // A held row whose first zone could not be read is fetched again; any other held row of this
  // user is used without asking the server.
  if (dwEnrollNumber != FKey.ID || FKey.TZ1 == -1)
    if (!ReadUserRow(dwEnrollNumber)) return false;
  QStringList parts;
  for (int tz : {FKey.TZ1, FKey.TZ2, FKey.TZ3})
    if (tz > 0) parts << Num(tz);
  TZs = parts.join(QLatin1Char(':'));
  return true;
}

bool TZKPushSDK::SetUserTZStr(int, int dwEnrollNumber, const QString &TZs) {
  return SendCommand(cmdSetUserTZStr, {{"dwEnrollNumber", Num(dwEnrollNumber)}, {"TZs", TZs}});
}

// Sends nothing. The number waits for the next SSR_SetUserInfo, whichever user that writes, so the
// two calls belong directly together. GetStrCardNumber does not return it; that one reads the held
// user row.
bool TZKPushSDK::SetStrCardNumber(const QString &ACardNumber) {
  FCardNumber = ACardNumber;
  FNewCard = true;
  return true;
}

bool TZKPushSDK::ReadRTLog(int) { return true; }
bool TZKPushSDK::GetRTLog(int) { return true; }

// Sends no command, so true does not show that the terminal can be reached; the first command
// does. The address arguments are unused.
bool TZKPushSDK::Connect_Net(const QString &, int) {
  // Picks up the session the receive poll has published since this transport was made.
  NewClient();
  // Both facts belong to the former connection. A leftover restart mark would make Disconnect skip
  // the release, and a leftover kind could number duress fingers wrongly for a terminal whose
  // options have changed.
  FRestarted = false;
  FAccessKind.reset();
  return true;
}

// Asks for the "DeviceType" option once and keeps the answer until the next Connect_Net. A failed
// read is not kept: it returns false and the next call asks again. Although const, this may send a
// command, and so replace FLastError and FUnanswered.
bool TZKPushSDK::AccessKind() const {
  if (!FAccessKind) {
    QString kind;
    // Asked of the device server's copy of the terminal's options; a terminal that does not tell
    // is of the attendance kind, as the server takes it.
    if (!const_cast<TZKPushSDK *>(this)->GetSysOption(FID, QStringLiteral("DeviceType"), kind)) return false;
    // Case and surrounding blanks do not matter, so " ACC" counts as the access-control kind. Any
    // other text is the attendance kind.
    FAccessKind = kind.trimmed().compare(QLatin1String("acc"), Qt::CaseInsensitive) == 0;
  }
  return *FAccessKind;
}

// The four listed items are carried for the attendance kind only. Since AccessKind gives false
// when the option cannot be read, a terminal that does not tell is treated as carrying them.
bool TZKPushSDK::Carries(TCarried aWhat) const {
  switch (aWhat) {
  case crValidity:
  case crWiegandCode:
  case crVerifyStyle:
  case crGroups: return !AccessKind();
  default: return true;
  }
}

// Answers with the terminal's own number whichever item is asked for, without sending a command.
bool TZKPushSDK::GetDeviceInfo(int, int, int &dwValue) {
  dwValue = FID;
  return true;
}

// The order around && matters in this and the other reads: r stays null unless SendCommand
// succeeds, so it has to be used to the right of the call.
bool TZKPushSDK::GetSysOption(int, const QString &Option, QString &Value) {
  std::unique_ptr<TZKPushRespoce> r;
  return SendCommand(cmdGetSysOption, {{"Option", Option}}, &r) && r->getString(QStringLiteral("Value"), Value);
}

// Blank option names are refused without a request. Values is replaced only on success, with one
// entry for each line of the returned text; on failure the caller keeps the list it had.
bool TZKPushSDK::GetSysOptions(int, const QString &Options, std::unique_ptr<TStringList> &Values) {
  if (Options.trimmed().isEmpty()) return false;
  std::unique_ptr<TZKPushRespoce> r;
  QString text;
  if (!SendCommand(cmdGetSysOptions, {{"Options", Options}}, &r) || !r->getString(QStringLiteral("Values"), text))
    return false;
  Values = std::make_unique<TStringList>();
  Values->SetText(text);
  return true;
}

// The options have to fit on one line, because SendCommand refuses a text with a line break.
bool TZKPushSDK::SetSysOptions(int, const QString &Options) {
  return SendCommand(cmdSetSysOptions, {{"Options", Options}});
}

// Gives back the exclusive hold as a last command, so the session and token must still be in
// place. The outcome is not returned; it shows only in FLastError, which this replaces.
void TZKPushSDK::Disconnect() {
  // A terminal that was just restarted has no hold to release.
  if (!FRestarted) ExclusiveAccess(false);
}

bool TZKPushSDK::GetDeviceTime(int, int &dwYear, int &dwMonth, int &dwDay, int &dwHour, int &dwMinute, int &dwSecond) {
  std::unique_ptr<TZKPushRespoce> r;
  return SendCommand(cmdGetDeviceTime, {}, &r) &&
         Ints(*r, {{"dwYear", &dwYear}, {"dwMonth", &dwMonth}, {"dwDay", &dwDay}, {"dwHour", &dwHour},
                   {"dwMinute", &dwMinute}, {"dwSecond", &dwSecond}});
}

bool TZKPushSDK::SSR_GetNewWorking(int, int &) { return true; }
bool TZKPushSDK::SSR_SetNewWorking(int, int) { return true; }

bool TZKPushSDK::SSR_GetTesmarControId(int, int, QString &dwEnrollNumber) {
  dwEnrollNumber.clear();
  return true;
}

bool TZKPushSDK::SetSysOption(int, const QString &Option, const QString &Value) {
  return SendCommand(cmdSetSysOption, {{"Option", Option}, {"Value", Value}});
}

bool TZKPushSDK::GetProductCode(int, QString &lpszProductCode) {
  std::unique_ptr<TZKPushRespoce> r;
  return SendCommand(cmdGetProductCode, {}, &r) && r->getString(QStringLiteral("lpszProductCode"), lpszProductCode);
}

bool TZKPushSDK::GetDoorState(int, int &State) {
  std::unique_ptr<TZKPushRespoce> r;
  return SendCommand(cmdGetDoorState, {}, &r) && r->getInteger(QStringLiteral("State"), State);
}

bool TZKPushSDK::GetFirmwareVersion(int, QString &strVersion) {
  std::unique_ptr<TZKPushRespoce> r;
  return SendCommand(cmdGetFirmwareVersion, {}, &r) && r->getString(QStringLiteral("strVersion"), strVersion);
}

// There is no command of its own for this. The version is read as an ordinary option, named by
// GetBuildVersionParamName, so it arrives in "Value".
bool TZKPushSDK::GetBuildVersion(int, QString &strVersion) {
  std::unique_ptr<TZKPushRespoce> r;
  return SendCommand(cmdGetSysOption, {{"Option", GetBuildVersionParamName()}}, &r) &&
         r->getString(QStringLiteral("Value"), strVersion);
}

bool TZKPushSDK::GetFireAlarmDoorState(int &State) {
  std::unique_ptr<TZKPushRespoce> r;
  return SendCommand(cmdGetFireAlarmDoorState, {}, &r) && r->getInteger(QStringLiteral("State"), State);
}

bool TZKPushSDK::FireAlarmOpenDoor() { return SendCommand(cmdFireAlarmOpenDoor, {}); }
bool TZKPushSDK::FireAlarmCloseDoor() { return SendCommand(cmdFireAlarmCloseDoor, {}); }
// The device server carries no files to its terminals: a firmware update cannot be made on this
// route, and saying it was would leave the old firmware in place unnoticed.
bool TZKPushSDK::UpdateFirmware(const QString &) { return false; }
bool TZKPushSDK::SendFile(int, const QString &) { return false; }

// --- logs

bool TZKPushSDK::NextRecord(TZKPushRespoce *aBuffer, const std::initializer_list<std::pair<const char *, int *>> &aFields) {
  // Moves to the next record and then reads it, so a new log has to start at -1. With two records
  // the index goes 0, 1 and then 2, where it fails and stays. A log that was never read is null
  // and fails too. False also comes from a record that lacks a field; the position is then on that
  // record and the next call goes on with the following one.
  if (!aBuffer) return false;
  aBuffer->SetItemIndex(aBuffer->ItemIndex() + 1);
  if (aBuffer->ItemIndex() >= aBuffer->getCount()) {
    // Stays past the end: every later call fails too.
    aBuffer->SetItemIndex(aBuffer->getCount());
    return false;
  }
  return Ints(*aBuffer, aFields);
}

// Fetches the records that SSR_GetGeneralLogData then steps through without further requests.
bool TZKPushSDK::ReadGeneralLogData(int) {
  // An empty answer takes the place of the former one before the request, so after a failed read
  // the stepping call finds no records instead of the old ones.
  FPRAttLog = std::make_unique<TZKPushRespoce>();
  std::unique_ptr<TZKPushRespoce> r;
  if (!SendCommand(cmdReadGeneralLogData, {}, &r)) return false;
  FPRAttLog = std::move(r);
  // Before the first record, since NextRecord moves forward before it reads.
  FPRAttLog->SetItemIndex(-1);
  return true;
}

// Asks the server for one record on each call and does not touch the position in FPRAttLog, so it
// needs no ReadGeneralLogData first. The user number is assigned last, when the whole record has
// been read; the other values may already be changed when the result is false.
bool TZKPushSDK::GetGeneralExtLogData(int, int &dwEnrollNumber, int &dwVerifyMode, int &dwInOutMode, int &dwYear,
                                      int &dwMonth, int &dwDay, int &dwHour, int &dwMinute, int &dwSecond,
                                      int &dwWorkCode, int &) {
  std::unique_ptr<TZKPushRespoce> r;
  QString number;
  if (!SendCommand(cmdSSR_GetGeneralLogData, {}, &r) || !r->getString(QStringLiteral("dwEnrollNumber"), number))
    return false;
  int n;
  // A user number that is not a number is a broken record, not a record of user 0.
  if (!SysUtils::TryStrToInt(number, n)) return false;
  if (!Ints(*r, {{"dwVerifyMode", &dwVerifyMode}, {"dwInOutMode", &dwInOutMode}, {"dwYear", &dwYear},
                 {"dwMonth", &dwMonth}, {"dwDay", &dwDay}, {"dwHour", &dwHour}, {"dwMinute", &dwMinute},
                 {"dwSecond", &dwSecond}, {"dwWorkCode", &dwWorkCode}}))
    return false;
  dwEnrollNumber = n;
  return true;
}

// Steps through the answer held by ReadGeneralLogData and sends nothing, so that call has to come
// first. The last value, dwWorkCode, is filled from the record's "dwAlcoValue" field, unlike in
// GetGeneralExtLogData.
bool TZKPushSDK::SSR_GetGeneralLogData(int, QString &dwEnrollNumber, int &dwVerifyMode, int &dwInOutMode, int &dwYear,
                                       int &dwMonth, int &dwDay, int &dwHour, int &dwMinute, int &dwSecond,
                                       int &dwWorkCode) {
  if (!FPRAttLog) return false;
  if (!NextRecord(FPRAttLog.get(), {{"dwVerifyMode", &dwVerifyMode}, {"dwInOutMode", &dwInOutMode}, {"dwYear", &dwYear},
                                    {"dwMonth", &dwMonth}, {"dwDay", &dwDay}, {"dwHour", &dwHour},
                                    {"dwMinute", &dwMinute}, {"dwSecond", &dwSecond}, {"dwAlcoValue", &dwWorkCode}}))
    return false;
  return FPRAttLog->getString(QStringLiteral("dwEnrollNumber"), dwEnrollNumber);
}

bool TZKPushSDK::GetDeviceStatus(int, int dwStatus, int &dwValue) {
  std::unique_ptr<TZKPushRespoce> r;
  return SendCommand(cmdGetDeviceStatus, {{"dwStatus", Num(dwStatus)}}, &r) && r->getInteger(QStringLiteral("dwValue"), dwValue);
}

// Works as ReadGeneralLogData does, with a holder and position of its own, so both logs can be
// stepped through side by side.
bool TZKPushSDK::ReadSuperLogData(int) {
  FPROpLog = std::make_unique<TZKPushRespoce>();
  std::unique_ptr<TZKPushRespoce> r;
  if (!SendCommand(cmdReadSuperLogData, {}, &r)) return false;
  FPROpLog = std::move(r);
  FPROpLog->SetItemIndex(-1);
  return true;
}

bool TZKPushSDK::ReadSuperLogData(int dwMachineNumber, int) { return ReadSuperLogData(dwMachineNumber); }

// Steps through the answer held by ReadSuperLogData, which has to be called first. Each call uses
// up one record.
bool TZKPushSDK::GetSuperLogData2(int, int &dwTMachineNumber, int &dwSEnrollNumber, int &Params4, int &Params1,
                                  int &Params2, int &dwManipulation, int &Params3, int &dwYear, int &dwMonth,
                                  int &dwDay, int &dwHour, int &dwMinute, int &dwSecs) {
  return NextRecord(FPROpLog.get(), {{"dwTMachineNumber", &dwTMachineNumber},
                                     {"dwSEnrollNumber", &dwSEnrollNumber},
                                     {"Params4", &Params4},
                                     {"Params1", &Params1},
                                     {"Params2", &Params2},
                                     {"dwManipulation", &dwManipulation},
                                     {"Params3", &Params3},
                                     {"dwYear", &dwYear},
                                     {"dwMonth", &dwMonth},
                                     {"dwDay", &dwDay},
                                     {"dwHour", &dwHour},
                                     {"dwMinute", &dwMinute},
                                     {"dwSecs", &dwSecs}});
}

// The longer forms pass through the first one and share its position in FPROpLog, so mixing them
// still gives each record once. The extra text argument is not written.
bool TZKPushSDK::GetSuperLogData2(int dwMachineNumber, int &dwTMachineNumber, int &dwSEnrollNumber, int &Params4,
                                  int &Params1, int &Params2, int &dwManipulation, int &Params3, int &dwYear,
                                  int &dwMonth, int &dwDay, int &dwHour, int &dwMinute, int &dwSecs, QString &) {
  return GetSuperLogData2(dwMachineNumber, dwTMachineNumber, dwSEnrollNumber, Params4, Params1, Params2,
                          dwManipulation, Params3, dwYear, dwMonth, dwDay, dwHour, dwMinute, dwSecs);
}

bool TZKPushSDK::GetSuperLogData2(int dwMachineNumber, int &dwTMachineNumber, int &dwSEnrollNumber, int &Params4,
                                  int &Params1, int &Params2, int &dwManipulation, int &Params3, int &dwYear,
                                  int &dwMonth, int &dwDay, int &dwHour, int &dwMinute, int &dwSecs, QString &,
                                  int) {
  return GetSuperLogData2(dwMachineNumber, dwTMachineNumber, dwSEnrollNumber, Params4, Params1, Params2,
                          dwManipulation, Params3, dwYear, dwMonth, dwDay, dwHour, dwMinute, dwSecs);
}

// Fetches its record by a command of its own and is independent of ReadSuperLogData and its
// position. The fields are read in turn, so a missing one leaves the earlier outputs changed and
// the result false.
bool TZKPushSDK::SSR_GetSuperLogData(int, int &Number, QString &Admin, QString &User, int &Manipulation, QString &Time,
                                     int &Params1, int &Params2, int &Params3) {
  std::unique_ptr<TZKPushRespoce> r;
  return SendCommand(cmdSSR_GetSuperLogData, {}, &r) && r->getInteger(QStringLiteral("Number"), Number) &&
         r->getString(QStringLiteral("Admin"), Admin) && r->getString(QStringLiteral("User"), User) &&
         r->getInteger(QStringLiteral("Manipulation"), Manipulation) && r->getString(QStringLiteral("Time"), Time) &&
         Ints(*r, {{"Params1", &Params1}, {"Params2", &Params2}, {"Params3", &Params3}});
}

bool TZKPushSDK::GetSDKVersion(QString &strVersion) {
  strVersion = QStringLiteral("1");
  return true;
}

bool TZKPushSDK::SSR_GetAlarmState(int, int Alarm_type, int &Alarm_Status, int &Alarm_time) {
  std::unique_ptr<TZKPushRespoce> r;
  return SendCommand(cmdSSR_GetAlarmState, {{"Alarm_type", Num(Alarm_type)}}, &r) &&
         Ints(*r, {{"Alarm_Status", &Alarm_Status}, {"Alarm_time", &Alarm_time}});
}

bool TZKPushSDK::EnableDevice(int, bool bFlag) { return SendCommand(cmdEnableDevice, {{"bFlag", Flag(bFlag)}}); }
bool TZKPushSDK::RefreshData(int) { return true; }

bool TZKPushSDK::SetTZInfo(int, int TZIndex, const QString &TZ) {
  return SendCommand(cmdSetTZInfo, {{"TZIndex", Num(TZIndex)}, {"TZ", TZ}});
}

bool TZKPushSDK::SSR_DelUserTmpExt(int, const QString &, int) { return true; }

bool TZKPushSDK::StartEnrollEx(const QString &UserID, int FingerID, int) {
  return SendCommand(cmdStartEnrollEx, {{"UserID", UserID}, {"FingerID", Num(FingerID)}});
}

// The server starts these enrolments and answers "[]"; the value read arrives as an event.
bool TZKPushSDK::StartEnrollCard() { return SendCommand(cmdStartEnrollCard, {}); }
bool TZKPushSDK::StartEnrollQR() { return SendCommand(cmdStartEnrollQR, {}); }
bool TZKPushSDK::StartEnrollSpecQR() { return SendCommand(cmdStartEnrollSpecQR, {}); }
bool TZKPushSDK::StartEnroll(int, int) { return false; }

bool TZKPushSDK::SSR_DeleteEnrollData(int, const QString &dwEnrollNumber, int dwBackupNumber) {
  return SendCommand(cmdSSR_DeleteEnrollData, {{"dwEnrollNumber", dwEnrollNumber}, {"dwBackupNumber", Num(dwBackupNumber)}});
}

// --- the user row

bool TZKPushSDK::ReadUserRow(int aPin) {
  // Fetches one user's row from the "user" table into FKey. The answer's text holds a first line
  // that is skipped and then the row, with its cells separated by commas. FKey is replaced only by
  // a row that is long enough and carries the number asked for.
  std::unique_ptr<TZKPushRespoce> r;
  QString buffer;
  if (!SendCommand(cmdSSR_GetDeviceData,
                   {{"TableName", "user"}, {"FiledNames", "*"}, {"Filter", QStringLiteral("Pin=") + Num(aPin)}}, &r) ||
      !r->getString(QStringLiteral("Buffer"), buffer))
    return false;
  QStringList lines;
  // Empty lines are dropped first, so a closing break is not counted as a row and fewer than two
  // lines means that no user was found.
  for (const QString &l : buffer.split(QStringLiteral("\r\n")))
    if (!l.isEmpty()) lines << l;
  if (lines.size() < 2) return false;
  // A plain split is enough for the name, because it arrives as Base64, whose alphabet has no
  // comma.
  const QStringList f = lines[1].split(QLatin1Char(','));
  // Ten cells or fewer leave the held row as it was. From eleven on it is dropped, and from
  // eighteen on, which covers the last cell needed at index 17, the new one is read.
  if (f.size() <= 10) return false;
  FKey = TKey();
  // A row too short to hold the windows is held as no row at all.
  if (f.size() < 18) return false;
  // Filled apart from FKey, so that a row of another user, refused at the end, is not held by
  // mistake.
  TKey k;
  k.ID = IntOr(f[1], -1);
  // Decoded from Base64 to bytes, then to text, and only then cut to eight characters. Cutting the
  // bytes instead could split a letter that takes several of them.
  k.Name = UserName(Base64Decode(f[2].trimmed().toLatin1())).left(8);
  k.KeyLevel = 0;
  // The cell counts the other way round: "0" is an enabled user, anything else a disabled one.
  k.Enabled = f[7].trimmed() == QLatin1String("0") ? 1 : 0;
  k.CodePassw = f[3].trimmed().left(16);
  const QString verified = f[11].trimmed();
  // 4294967295 is -1 written as an unsigned 32-bit number and stands for the group's type, 0 here.
  // It is compared as text because it does not fit an int. Other codes gain 128, so "1" becomes
  // 129; SetUserInfoEx takes the 128 off again.
  k.AccessCombination = verified == QLatin1String("4294967295") ? 0 : IntOr(verified, 0) + 128;
  k.StartTime = DatePart(f[14]);
  k.EndTime = DatePart(f[15]);
  k.TZ1 = IntOr(f[16], -1);
  k.TZ2 = IntOr(f[17], -1);
  // The third zone is optional: a row of exactly eighteen cells ends with the second one.
  k.TZ3 = f.size() > 18 ? IntOr(f[18], -1) : -1;
  // Read as 64 bits, since a card number can be larger than an int holds. Text that is not a
  // number gives -1, which GetStrCardNumber reports as no card.
  if (!f[4].trimmed().isEmpty()) {
    qint64 card;
    k.CardNo = SysUtils::TryStrToInt64(f[4].trimmed(), card) ? card : -1;
  }
  // The row answers only for the user asked for.
  if (k.ID != aPin) return false;
  FKey = k;
  return true;
}

// Serves the held row when it is this user's and reads it otherwise, so several questions about
// one user cost one request. The row is not refreshed by time: it stays until another user is read
// or a command that may write goes out. A user number that is not a number fails without a
// request.
bool TZKPushSDK::SSR_GetUserInfo(int, const QString &dwEnrollNumber, QString &Name, QString &Password, int &Privilege,
                                 bool &Enabled) {
  int n;
  if (!SysUtils::TryStrToInt(dwEnrollNumber, n)) return false;
  if (n != FKey.ID && !ReadUserRow(n)) return false;
  Name = FKey.Name;
  Password = FKey.CodePassw.trimmed();
  Privilege = FKey.KeyLevel;
  Enabled = FKey.Enabled != 0;
  return true;
}

bool TZKPushSDK::GetUserInfo(int, int, QString &, QString &, int &, bool &) { return true; }

// A failed request also gives 0 here. Callers that must tell an empty table from a failure need
// GetDeviceDataCount.
int TZKPushSDK::SSR_GetDeviceDataCount(const QString &TableName, const QString &Filter, const QString &Options) {
  int count = 0;
  return GetDeviceDataCount(TableName, Filter, Options, count) ? count : 0;
}

// vCount is written only on success; a negative count from the server is taken as a failure.
bool TZKPushSDK::GetDeviceDataCount(const QString &TableName, const QString &Filter, const QString &Options, int &vCount) {
  std::unique_ptr<TZKPushRespoce> r;
  int count = 0;
  if (!SendCommand(cmdSSR_GetDeviceDataCount, {{"TableName", TableName}, {"Filter", Filter}, {"Options", Options}}, &r) ||
      !r->getInteger(QStringLiteral("Count"), count) || count < 0)
    return false;
  vCount = count;
  return true;
}

// Returns the table text as the server sent it, without splitting it. The spelling "FiledNames" is
// part of the request and has to stay the same as in the other table reads. The last argument is
// not sent.
bool TZKPushSDK::SSR_GetDeviceData(int, QString &Buffer, int, const QString &TableName, const QString &FiledNames,
                                   const QString &Filter, const QString &) {
  std::unique_ptr<TZKPushRespoce> r;
  return SendCommand(cmdSSR_GetDeviceData, {{"TableName", TableName}, {"FiledNames", FiledNames}, {"Filter", Filter}}, &r) &&
         r->getString(QStringLiteral("Buffer"), Buffer);
}

bool TZKPushSDK::GetTZInfo(int, int, QString &) { return true; }

bool TZKPushSDK::RestartDevice(int) {
  // Marked only when the restart was accepted. After a refused or unanswered one Disconnect still
  // tries to release the terminal.
  FRestarted = SendCommand(cmdRestartDevice, {});
  return FRestarted;
}

bool TZKPushSDK::SetDeviceTime2(int, int dwYear, int dwMonth, int dwDay, int dwHour, int dwMinute, int dwSecond) {
  return SendCommand(cmdSetDeviceTime2, {{"dwYear", Num(dwYear)},
                                         {"dwMonth", Num(dwMonth)},
                                         {"dwDay", Num(dwDay)},
                                         {"dwHour", Num(dwHour)},
                                         {"dwMinute", Num(dwMinute)},
                                         {"dwSecond", Num(dwSecond)}});
}

// The command carries no time; SetDeviceTime2 is the form that sends a given one.
bool TZKPushSDK::SetDeviceTime(int) { return SendCommand(cmdSetDeviceTime, {}); }
bool TZKPushSDK::ReadAllUserID(int) { return true; }

bool TZKPushSDK::SSR_GetAllUserInfo(int, QString &, QString &Name, QString &Password, int &, bool &) {
  Name.clear();
  Password.clear();
  return true;
}

bool TZKPushSDK::GetAllUserInfo(int, int &, QString &, QString &, int &, bool &) { return true; }
bool TZKPushSDK::ClearSMS(int) { return true; }
bool TZKPushSDK::BeginBatchUpdate(int, int) { return true; }
bool TZKPushSDK::BatchUpdate(int) { return true; }

// Each line of Datas becomes a request line of its own in SendCommand, so one call can name
// several rows.
bool TZKPushSDK::SSR_DeleteDeviceData(int, const QString &TableName, const QString &Datas, const QString &) {
  return SendCommand(cmdSSR_DeleteDeviceData, {{"TableName", TableName}, {"Datas", Datas}});
}

namespace {

// A template-table row as the device server takes it: the finger in "Index" (the terminal numbers
// it there), a duress finger as its number + 16 on the access-control kind and with "Valid=3" on
// the attendance kind. The driver's rows name the finger in "No" and a duress finger "Duress=1".
QString ServerFingerRow(const QString &aRow, bool aAccessKind) {
  // Works on the row's TAB-separated "name=value" cells and changes at most "Index" and "Valid";
  // the other cells, "No" and "Duress" among them, go on as they were.
  QStringList cells = aRow.split(QLatin1Char('\t'));
  // The pointer leads into the list itself and is no longer good after an insert, so each use
  // looks its cell up again.
  auto cell = [&cells](const char *aName) -> QString * {
    for (QString &c : cells)
      if (c.section(QLatin1Char('='), 0, 0).compare(QLatin1String(aName), Qt::CaseInsensitive) == 0) return &c;
    return nullptr;
  };
  auto value = [&cell](const char *aName) {
    const QString *c = cell(aName);
    return c ? c->section(QLatin1Char('='), 1) : QString();
  };
  // Replaces the cell, or adds it when the row has none. A row that ends with a TAB splits with an
  // empty last cell; the new cell goes before it, so the closing TAB stays at the end.
  auto set = [&](const char *aName, const QString &aValue) {
    if (QString *c = cell(aName))
      *c = QLatin1String(aName) + QLatin1Char('=') + aValue;
    else
      cells.insert(cells.isEmpty() || !cells.last().isEmpty() ? cells.size() : cells.size() - 1,
                   QLatin1String(aName) + QLatin1Char('=') + aValue);
  };
  const int no = SysUtils::StrToIntDef(value("No"), 0), index = SysUtils::StrToIntDef(value("Index"), 0);
  // "No" decides when it is above 0. Finger 0 cannot be told from a missing "No", so "Index" is
  // used then.
  int finger = no > 0 ? no : index;
  bool duress = value("Duress") == QLatin1String("1") || value("Valid") == QLatin1String("3");
  // A number from 16 on already carries the duress mark: 22 is finger 6 under duress. Taking the
  // 16 off first keeps it from being added twice below.
  if (finger >= 16) {
    finger -= 16;
    duress = true;
  }
  // An ordinary finger whose "Index" is already right needs no change, and the row goes back
  // exactly as given.
  if (!duress && finger == index) return aRow;
  set("Index", Num(aAccessKind && duress ? finger + 16 : finger));
  // With "No=6" and "Duress=1", the access-control kind gets "Index=22" and "Valid=1", the
  // attendance kind "Index=6" and "Valid=3". An ordinary finger keeps whatever "Valid" it had.
  if (duress) set("Valid", aAccessKind ? QStringLiteral("1") : QStringLiteral("3"));
  return cells.join(QLatin1Char('\t'));
}

} // namespace

// Only finger rows bound for "Pers_Biotemplate" are rewritten, the table name compared without
// regard to case; other tables pass through as given.
bool TZKPushSDK::SSR_SetDeviceData(int, const QString &TableName, const QString &Datas, const QString &) {
  if (TableName.compare(QLatin1String("Pers_Biotemplate"), Qt::CaseInsensitive) != 0)
    return SendCommand(cmdSSR_SetDeviceData, {{"TableName", TableName}, {"Datas", Datas}});
  // Asked once before the loop, since the kind holds for all rows and an unknown kind would
  // otherwise be asked for again with each one.
  const bool acc = AccessKind();
  QStringList rows;
  for (const QString &row : RowLines(Datas)) rows << ServerFingerRow(row, acc);
  return SendCommand(cmdSSR_SetDeviceData, {{"TableName", TableName}, {"Datas", rows.join(QStringLiteral("\r\n"))}});
}

// Answers from the held row unless it is another user's or holds no code yet (-1). The value is in
// the driver's numbering, as ReadUserRow converts it. The byte argument is not written.
bool TZKPushSDK::GetUserInfoEx(int, int dwEnrollNumber, int &VerifyStyle, quint8 &) {
  if ((dwEnrollNumber != FKey.ID || FKey.AccessCombination == -1) && !ReadUserRow(dwEnrollNumber)) return false;
  VerifyStyle = FKey.AccessCombination;
  return true;
}

// Takes no user number: it speaks for the row held at the moment, so SSR_GetUserInfo or another
// read of the same user has to come first. No card gives an empty text, and the result is true
// either way.
bool TZKPushSDK::GetStrCardNumber(QString &ACardNumber) {
  ACardNumber = FKey.CardNo == -1 ? QString() : Num(FKey.CardNo);
  return true;
}

bool TZKPushSDK::GetUserValidDate(int, int UserID, int &StartYear, int &StartMonth, int &StartDay, int &EndYear,
                                  int &EndMonth, int &EndDay) {
  // A held row without both dates is fetched once more before giving up, as the dates may have
  // been unreadable the last time.
  if ((UserID != FKey.ID || FKey.StartTime == 0 || FKey.EndTime == 0) && !ReadUserRow(UserID)) return false;
  // A row without readable dates has no validity to report.
  if (FKey.StartTime == 0 || FKey.EndTime == 0) return false;
  DecodeDate(FKey.StartTime, StartYear, StartMonth, StartDay);
  DecodeDate(FKey.EndTime, EndYear, EndMonth, EndDay);
  return true;
}

// Asks the terminal for its code, which is separate from FLastError; this command replaces
// FLastError as any other does. If it fails, dwErrorCode keeps the caller's value.
void TZKPushSDK::GetLastError(int &dwErrorCode) {
  std::unique_ptr<TZKPushRespoce> r;
  int code;
  if (SendCommand(cmdGetLastError, {}, &r) && r->getInteger(QStringLiteral("dwErrorCode"), code)) dwErrorCode = code;
}

bool TZKPushSDK::SetUserValidDate(int, int UserID, int StartYear, int StartMonth, int StartDay, int EndYear,
                                  int EndMonth, int EndDay) {
  return SendCommand(cmdSetUserValidDate, {{"UserID", Num(UserID)},
                                           {"StartYear", Num(StartYear)},
                                           {"StartMonth", Num(StartMonth)},
                                           {"StartDay", Num(StartDay)},
                                           {"EndYear", Num(EndYear)},
                                           {"EndMonth", Num(EndMonth)},
                                           {"EndDay", Num(EndDay)}});
}

bool TZKPushSDK::SetUserValidDateNew(int, const QString &UserID, int Expires, int ValidCount, const QString &StartDate,
                                     const QString &EndDate) {
  return SendCommand(cmdSetUserValidDateNew, {{"UserID", UserID},
                                              {"Expires", Num(Expires)},
                                              {"ValidCount", Num(ValidCount)},
                                              {"StartDate", StartDate},
                                              {"EndDate", EndDate}});
}

// --- templates

bool TZKPushSDK::SSR_GetUserTmpStr(int, const QString &dwEnrollNumber, int, QString &TmpData, int &TmpLength) {
  // Reads the user's "Type=1" rows, with the two filter conditions separated by a TAB, and takes
  // the first row after the heading line. The length returned counts the characters of the
  // template's text, not its bytes.
  std::unique_ptr<TZKPushRespoce> r;
  QString buffer;
  if (!SendCommand(cmdSSR_GetDeviceData,
                   {{"TableName", "Pers_Biotemplate"},
                    {"FiledNames", "*"},
                    {"Filter", QStringLiteral("Type=1\tPin=") + dwEnrollNumber}},
                   &r) ||
      !r->getString(QStringLiteral("Buffer"), buffer))
    return false;
  const QStringList lines = buffer.split(QStringLiteral("\r\n"));
  if (lines.size() < 2) return false;
  const QStringList f = lines[1].split(QLatin1Char(','));
  // Index 9 holds the template, so ten cells are needed. This also catches an answer of one line
  // with a closing break: its second part is empty and splits into a single cell.
  if (f.size() < 10) return false;
  TmpData = f[9];
  TmpLength = int(TmpData.size());
  return true;
}

bool TZKPushSDK::GetUserTmpExStr(int dwMachineNumber, const QString &dwEnrollNumber, int dwFingerIndex, int &,
                                 QString &TmpData, int &TmpLength) {
  // Cleared first, so a failed read leaves no template of an earlier finger behind. The flag
  // argument is not written.
  TmpData.clear();
  return SSR_GetUserTmpStr(dwMachineNumber, dwEnrollNumber, dwFingerIndex, TmpData, TmpLength);
}

// The server takes finger templates by user number as text: the older form goes the same way.
bool TZKPushSDK::SetUserTmpStr(int dwMachineNumber, int dwEnrollNumber, int dwFingerIndex, const QString &TmpData) {
  return SetUserTmpExStr(dwMachineNumber, Num(dwEnrollNumber), dwFingerIndex, 1, TmpData);
}

// Finger 6 with flag 3 goes out as 22 on the access-control kind and as 6 on the other. An index
// from 16 on is taken as already shifted. AccessKind stands last in the condition, so the option
// is asked for only when a duress finger makes it matter.
bool TZKPushSDK::SetUserTmpExStr(int, const QString &dwEnrollNumber, int dwFingerIndex, int Flag,
                                 const QString &TmpData) {
  // The access-control kind numbers a duress finger (flag 3) from 16.
  const int index = Flag == 3 && dwFingerIndex >= 0 && dwFingerIndex < 16 && AccessKind() ? dwFingerIndex + 16 : dwFingerIndex;
  return SendCommand(cmdSetUserTmpExStr, {{"dwEnrollNumber", dwEnrollNumber},
                                          {"dwFingerIndex", Num(index)},
                                          {"Flag", Num(Flag)},
                                          {"TmpData", TmpData}});
}

namespace {
// Both fields are required. TmpLength is the figure the server gives, not one measured here, and
// TmpData may already be written when the length is missing.
bool TemplateReply(TZKPushRespoce &r, QString &TmpData, int &TmpLength) {
  return r.getString(QStringLiteral("TmpData"), TmpData) && r.getInteger(QStringLiteral("TmpLength"), TmpLength);
}
} // namespace

bool TZKPushSDK::GetUserPalmStr(int, const QString &dwEnrollNumber, QString &TmpData, int &TmpLength) {
  std::unique_ptr<TZKPushRespoce> r;
  return SendCommand(cmdGetUserPalmStr, {{"dwEnrollNumber", dwEnrollNumber}}, &r) && TemplateReply(*r, TmpData, TmpLength);
}

bool TZKPushSDK::DelUserPalm(int, const QString &dwEnrollNumber) {
  return SendCommand(cmdDelUserPalm, {{"dwEnrollNumber", dwEnrollNumber}});
}

bool TZKPushSDK::SetUserPalmStr(int, const QString &dwEnrollNumber, const QString &TmpData, int TmpLength) {
  return SendCommand(cmdSetUserPalmStr,
                     {{"dwEnrollNumber", dwEnrollNumber}, {"TmpData", TmpData}, {"TmpLength", Num(TmpLength)}});
}

namespace {

// The raw template of a text one: the server carries templates as Base64 of their bytes. The
// caller's buffer keeps its size; the capacity is TmpLength as passed in (the buffer's size when
// that is 0 or more than the buffer); TmpLength then says how much of it is the template. An
// empty buffer is made to fit.
bool TemplateBytes(const QString &aText, QByteArray &vBuffer, int &vLength) {
  // With the abort option a character outside Base64 makes the decoding fail. Without it such
  // characters would be skipped, and a damaged template would pass as a shorter one.
  QByteArray::FromBase64Result bytes =
      QByteArray::fromBase64Encoding(aText.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  if (!bytes || bytes.decoded.isEmpty()) return false;
  // For a buffer of 2048 bytes, a length of 0 or 5000 gives a capacity of 2048 and a length of
  // 1000 gives 1000. A template of 1200 bytes then fits in the first two cases and fails in the
  // third.
  const int capacity = vLength > 0 ? std::min(vLength, int(vBuffer.size())) : int(vBuffer.size());
  // Checked before the copy, so on failure both the buffer and the length are as the caller left
  // them.
  if (!vBuffer.isEmpty() && bytes.decoded.size() > capacity) return false;
  if (!vBuffer.isEmpty()) {
    // The bytes after the template keep their old content, so the caller has to go by the returned
    // length and not by the buffer's size.
    std::copy(bytes.decoded.cbegin(), bytes.decoded.cend(), vBuffer.begin());
  } else {
    vBuffer = bytes.decoded;
  }
  vLength = int(bytes.decoded.size());
  return true;
}

// Encodes the first aLength bytes; a negative length counts as 0, and one beyond the buffer takes
// the whole of it.
QString TemplateText(const QByteArray &aBuffer, int aLength) {
  return QString::fromLatin1(aBuffer.left(std::max(0, aLength)).toBase64());
}

} // namespace

// TmpLength has two roles: the room available on the way in and the template's byte count on the
// way out. The length from the server belongs to the Base64 text and is dropped here.
bool TZKPushSDK::GetUserPalm(int dwMachineNumber, const QString &dwEnrollNumber, QByteArray &TmpData, int &TmpLength) {
  QString text;
  int length = 0;
  return GetUserPalmStr(dwMachineNumber, dwEnrollNumber, text, length) && TemplateBytes(text, TmpData, TmpLength);
}

bool TZKPushSDK::SetUserPalm(int dwMachineNumber, const QString &dwEnrollNumber, const QByteArray &TmpData,
                             int TmpLength) {
  // Refused before anything is sent, so FLastError still speaks of the command before.
  if (TmpLength <= 0 || TmpLength > TmpData.size()) return false;
  const QString text = TemplateText(TmpData, TmpLength);
  // The length sent is that of the text, not of the raw template: 300 bytes become 400 characters,
  // as Base64 writes four for every three.
  return SetUserPalmStr(dwMachineNumber, dwEnrollNumber, text, int(text.size()));
}

// The face index is not part of the request; the server is asked by user number alone.
bool TZKPushSDK::GetUserFaceStr(int, const QString &dwEnrollNumber, int, QString &TmpData, int &TmpLength) {
  std::unique_ptr<TZKPushRespoce> r;
  return SendCommand(cmdGetUserFaceStr, {{"dwEnrollNumber", dwEnrollNumber}}, &r) && TemplateReply(*r, TmpData, TmpLength);
}

bool TZKPushSDK::GetUserFotoStr(int, const QString &dwEnrollNumber, QString &TmpData, int &TmpLength) {
  std::unique_ptr<TZKPushRespoce> r;
  return SendCommand(cmdGetUserFotoStr, {{"dwEnrollNumber", dwEnrollNumber}}, &r) && TemplateReply(*r, TmpData, TmpLength);
}

bool TZKPushSDK::SetUserFotoStr(int, const QString &dwEnrollNumber, const QString &TmpData, int TmpLength) {
  return SendCommand(cmdSetUserFotoStr,
                     {{"dwEnrollNumber", dwEnrollNumber}, {"TmpData", TmpData}, {"TmpLength", Num(TmpLength)}});
}

bool TZKPushSDK::DelUserFace(int, const QString &dwEnrollNumber, int dwFaceIndex) {
  return SendCommand(cmdDelUserFace, {{"dwEnrollNumber", dwEnrollNumber}, {"dwFaceIndex", Num(dwFaceIndex)}});
}

bool TZKPushSDK::SetUserFaceStr(int, const QString &dwEnrollNumber, int dwFaceIndex, const QString &TmpData,
                                int TmpLength) {
  return SendCommand(cmdSetUserFaceStr, {{"dwEnrollNumber", dwEnrollNumber},
                                         {"dwFaceIndex", Num(dwFaceIndex)},
                                         {"TmpData", TmpData},
                                         {"TmpLength", Num(TmpLength)}});
}

// Treats the buffer and its length as GetUserPalm does, so set TmpLength to the room available, or
// to 0 for the whole buffer, before each call.
bool TZKPushSDK::GetUserFace(int dwMachineNumber, const QString &dwEnrollNumber, int dwFaceIndex, QByteArray &TmpData,
                             int &TmpLength) {
  QString text;
  int length = 0;
  return GetUserFaceStr(dwMachineNumber, dwEnrollNumber, dwFaceIndex, text, length) &&
         TemplateBytes(text, TmpData, TmpLength);
}

bool TZKPushSDK::SetUserFace(int dwMachineNumber, const QString &dwEnrollNumber, int dwFaceIndex,
                             const QByteArray &TmpData, int TmpLength) {
  if (TmpLength <= 0 || TmpLength > TmpData.size()) return false;
  const QString text = TemplateText(TmpData, TmpLength);
  // As with the palm, the raw length is checked against the buffer above and the text's own length
  // is what goes out.
  return SetUserFaceStr(dwMachineNumber, dwEnrollNumber, dwFaceIndex, text, int(text.size()));
}
bool TZKPushSDK::ReadAllTemplate(int) { return true; }

bool TZKPushSDK::SSR_SetAlarmState(int, int Alarm_type, int Alarm_Status, int Alarm_time) {
  return SendCommand(cmdSSR_SetAlarmState,
                     {{"Alarm_type", Num(Alarm_type)}, {"Alarm_Status", Num(Alarm_Status)}, {"Alarm_time", Num(Alarm_time)}});
}

bool TZKPushSDK::StartIdentify() { return true; }
bool TZKPushSDK::RegEvent(int, int) { return true; }
bool TZKPushSDK::SSR_SetTesmarControId(int, int, const QString &) { return true; }

bool TZKPushSDK::GetSerialNumber(int, QString &dwSerialNumber) {
  std::unique_ptr<TZKPushRespoce> r;
  return SendCommand(cmdGetSerialNumber, {}, &r) && r->getString(QStringLiteral("dwSerialNumber"), dwSerialNumber);
}

bool TZKPushSDK::GetDeviceMAC(int, QString &sMAC) {
  std::unique_ptr<TZKPushRespoce> r;
  return SendCommand(cmdGetDeviceMAC, {}, &r) && r->getString(QStringLiteral("sMAC"), sMAC);
}

// The two numbers are read before the dates, which come back as the server's text and are not
// checked. A missing field gives false with the earlier ones already written.
bool TZKPushSDK::GetUserValidDateNew(int, const QString &UserID, int &Expires, int &ValidCount, QString &StartDate,
                                     QString &EndDate) {
  std::unique_ptr<TZKPushRespoce> r;
  return SendCommand(cmdGetUserValidDateNew, {{"UserID", UserID}}, &r) &&
         Ints(*r, {{"Expires", &Expires}, {"ValidCount", &ValidCount}}) &&
         r->getString(QStringLiteral("StartDate"), StartDate) && r->getString(QStringLiteral("EndDate"), EndDate);
}

// Counts as a reading command, so a held user row survives the wait.
bool TZKPushSDK::WaitFor(int TimeOut) { return SendCommand(cmdWaitFor, {{"Timeout", Num(TimeOut)}}); }
bool TZKPushSDK::Die() { return true; }

bool TZKPushSDK::GetVendor(QString &strVendor) {
  std::unique_ptr<TZKPushRespoce> r;
  if (!SendCommand(cmdGetVendor, {}, &r)) return false;
  // The result is ignored on purpose of the flow here: an accepted answer without a vendor still
  // counts as success and leaves strVendor as the caller set it.
  r->getString(QStringLiteral("strVendor"), strVendor);
  return true;
}

bool TZKPushSDK::ACUnlock(int, int Delay) { return SendCommand(cmdACUnlock, {{"Delay", Num(Delay)}}); }

// True takes the hold and false releases it; Disconnect sends the release. It is not in the set of
// reading commands, so the held user row is dropped either way.
bool TZKPushSDK::ExclusiveAccess(bool Value) {
  return SendCommand(cmdExclusiveAccess, {{"Value", Value ? QStringLiteral("1") : QStringLiteral("0")}});
}

// The request names differ from the arguments: SPQR goes out as "QRCode" and ExpDateTime as
// "ExpDateTimeQRCode". The date is passed on as text without a check.
bool TZKPushSDK::SetUserSpecQRInfo(const QString &UserID, const QString &SPQR, const QString &ExpDateTime) {
  return SendCommand(cmdSetUserSpecQRInfo, {{"UserID", UserID}, {"QRCode", SPQR}, {"ExpDateTimeQRCode", ExpDateTime}});
}

bool TZKPushSDK::SetUserAlcoholCheck(const QString &UserID, int AlcoholCheck) {
  return SendCommand(cmdSetUserAlcoholCheck, {{"UserID", UserID}, {"AlcoholCheck", Num(AlcoholCheck)}});
}

// Formatted as an unsigned number, so codes above 2147483647 stay positive; passed through an int,
// 4294967295 would go out as -1.
bool TZKPushSDK::SetUserWiegandCode(const QString &UserID, quint32 WiegandCode) {
  return SendCommand(cmdSetUserWiegandCode, {{"UserID", UserID}, {"WiegandCode", QString::number(WiegandCode)}});
}
