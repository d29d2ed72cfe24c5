#include "uPushZKTecoExchanger.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>

#include "codepage.h"
#include "qvkHTTPMessages.h"
#include "qvkTCPServer.h"
#include "qvklogger.h"
#include "uGXZKTecoPushSDKSQLite.h"
#include "uTextRules.h"
#include "ZKTecoPushSDKAliases.h"
#include "uLineSeparators.h"

using lineseparators::cTab;

namespace {
const QString cOK = QStringLiteral("OK");
const QString cDateAddonsFormat = QStringLiteral("yyyy-mm-dd hh:nn:ss");

// The command name of a command line "C:<id>:<command> ...": its first word.
QString CommandName(const QString &aLine, const QString &aID) {
  QString rest = aLine;
  const QString head = QStringLiteral("C:") + aID + QLatin1Char(':');
  if (rest.startsWith(head))
    rest = rest.mid(head.size());
  else {
    const qsizetype p = rest.indexOf(QLatin1Char(':'), 2);
    rest = p >= 0 ? rest.mid(p + 1) : rest;
  }
  rest = TqvkCustomStrings::Trim(rest);
  qsizetype e = 0;
  while (e < rest.size() && rest[e] != QLatin1Char(' ') && rest[e] != QLatin1Char('\t')) ++e;
  return rest.left(e);
}
} // namespace

// =============================================================================================
// Row helpers

namespace ZKTecoRows {

QStringList Cells(const TqvkCustomColumnList *aRows, int aRow) {
  QStringList cells;
  aRows->GetCells(aRow, cells);
  return cells;
}

QString RowName(const TqvkCustomColumnList *aRows, int aRow) {
  if (aRow < 0 || aRow >= aRows->Count() || !aRows->HasRowNames()) return {};
  const QString line = aRows->Get(aRow);
  const qsizetype p = line.indexOf(aRows->NameValueSeparator());
  const qsizetype c = line.indexOf(aRows->ColumnSeparator());
  // Trimmed as the database layer trims the name of the table it writes the row to.
  return p >= 0 && (c < 0 || p < c) ? TqvkCustomStrings::Trim(line.left(p)) : QString();
}

QString CellName(const QString &aCell) {
  const qsizetype p = aCell.indexOf(QLatin1Char('='));
  return p >= 0 ? aCell.left(p) : QString();
}

QString CellValueOf(const QString &aCell) {
  const qsizetype p = aCell.indexOf(QLatin1Char('='));
  return p >= 0 ? aCell.mid(p + 1) : aCell;
}

QString CellValue(const QStringList &aCells, const QString &aName, bool *aFound) {
  for (const QString &cell : aCells)
    if (CellName(cell).compare(aName, Qt::CaseInsensitive) == 0) {
      if (aFound) *aFound = true;
      return CellValueOf(cell);
    }
  if (aFound) *aFound = false;
  return {};
}

namespace {
template <typename TName>
QString RenamedAs(const QString &aCell, TName aName) {
  const qsizetype p = aCell.indexOf(QLatin1Char('='));
  const QStringView value = p >= 0 ? QStringView(aCell).mid(p + 1) : QStringView(aCell);
  QString r;
  r.reserve(aName.size() + 1 + value.size());
  r.append(aName).append(QLatin1Char('=')).append(value);
  return r;
}
} // namespace

QString Renamed(const QString &aCell, const QString &aName) { return RenamedAs<const QString &>(aCell, aName); }
QString Renamed(const QString &aCell, QLatin1String aName) { return RenamedAs(aCell, aName); }

QStringList OpLogCells(const QStringList &aCells) {
  QStringList c = aCells;
  if (c.size() > 3) c.removeAt(3);
  while (c.size() > 7) c.removeLast();
  c.prepend(QStringLiteral("OpLog ID=0"));
  while (c.size() < 8) c << QString();
  c[1] = Renamed(c[1], QStringLiteral("OpTime"));
  c[3] = Renamed(c[3], QStringLiteral("OpWho"));
  c[5] = QStringLiteral("Value1=0");
  c[7] = Renamed(c[7], QStringLiteral("Value3"));
  return c;
}

} // namespace ZKTecoRows

// =============================================================================================

TZKTecoPushOptionList::TZKTecoPushOptionList(QObject *aParent) : TqvkCustomColumnList(aParent) {
  SetZKTecoRowSeparators(*this, QLatin1Char('\t'));
}

int TZKTecoPushOptionList::Add(const QString &OptionName, const QString &OptionValue) {
  return TqvkCustomColumnList::Add(QStringLiteral("OptionName=") + OptionName + QStringLiteral("\tOptionValue=") +
                                   OptionValue);
}

// =============================================================================================

TZKTecoPushDeviceExchanger::TZKTecoPushDeviceExchanger(TZKTecoPushDeviceHost *aParent)
    : FCommandList(std::make_unique<TZKTecoPushDeviceCommandList>(aParent->Context()->Config().CommandTimeout,
                                                                  aParent->Context()->Config().MaxCommandQueueSize)),
      FParent(aParent),
      FCommonAliases(SharedAliases<TZKTecoPushDeviceDBAliases>()) {
  FPackageSizeList.SetCaseSensitive(false);
  for (const auto &[name, size] : {std::pair{"User", 192}, {"FP", 64}, {"AccTimeZone", 50}, {"FVein", 32},
                                   {"OptionInfo", 16}, {"BioData", 6}, {"FACE", 6}, {"BioPhoto", 1}})
    FPackageSizeList.Add(QString::fromLatin1(name) + QLatin1Char('=') + QString::number(size));
  FAttFilter.DateTime = WallNow();
  FOperFilter.Hashes = {0};
  FOperFilter.DateTime = WallNow();
}

TDateTime TZKTecoPushDeviceExchanger::WallNow() const { return FParent->Context()->Clock().WallNow(); }

TZKTecoPushDeviceExchanger::~TZKTecoPushDeviceExchanger() {
  LeaveStartUpPlace();
  // Queued items go first (their callbacks refer to this exchanger), then the database.
  FCommandList.reset();
  FDB.reset();
}

void TZKTecoPushDeviceExchanger::LeaveStartUpPlace() {
  if (FStartUpPlace.exchange(false))
    if (FParent) FParent->EndStartUp();
}

TZKTecoPushDeviceDataCallback TZKTecoPushDeviceExchanger::OnData() const {
  std::lock_guard<std::mutex> g(FEventLock);
  return FOnData;
}

void TZKTecoPushDeviceExchanger::SetOnData(TZKTecoPushDeviceDataCallback aCallback) {
  std::lock_guard<std::mutex> g(FEventLock);
  FOnData = std::move(aCallback);
}

void TZKTecoPushDeviceExchanger::RaiseOnData(TqvkCustomStrings *aRows) {
  if (const TZKTecoPushDeviceDataCallback cb = OnData()) cb(FParent->HostDevice(), aRows);
}

QStringList TZKTecoPushDeviceExchanger::FaceVersion() const {
  std::lock_guard<std::mutex> g(FVersionLock);
  return FFaceVersion;
}

QStringList TZKTecoPushDeviceExchanger::PalmVersion() const {
  std::lock_guard<std::mutex> g(FVersionLock);
  return FPalmVersion;
}

QString TZKTecoPushDeviceExchanger::SerialNumber() const {
  {
    std::lock_guard<std::mutex> g(FEventLock);
    if (FUploadTerminal) return FUploadTerminal->SerialNumber;
  }
  return FParent ? FParent->SerialNumber() : QString();
}

bool TZKTecoPushDeviceExchanger::IsLogging() const { return FParent->IsLogging(); }
void TZKTecoPushDeviceExchanger::AddLog(const QStringList &aValues) const { FParent->AddLog(aValues); }

void TZKTecoPushDeviceExchanger::WriteLog(const QStringList &aValues) const {
  if (IsLogging()) {
    std::optional<QString> prefix;
    {
      std::lock_guard<std::mutex> g(FEventLock);
      if (FUploadTerminal) prefix = FUploadTerminal->LogPrefix;
    }
    if (prefix) {
      QStringList values = aValues;
      if (values.isEmpty())
        values << *prefix;
      else
        values[0] = *prefix + values[0];
      AddLog(values);
      return;
    }
  }
  FParent->WriteLog(aValues);
}

void TZKTecoPushDeviceExchanger::LogStepError(const QString &aStep, const QString &aReason) const {
  WriteLog({SerialNumber(), aStep, QStringLiteral("ERROR!!!"), QStringLiteral("EXCEPTION!!!"),
            TqvkObject::NormalizeJSONString(aReason)});
}

QString TZKTecoPushDeviceExchanger::CaughtText() {
  try {
    throw;
  } catch (const std::exception &e) {
    const QString what = QString::fromLocal8Bit(e.what());
    return what.isEmpty() ? QStringLiteral("exception without a message") : what;
  } catch (...) {
    return QStringLiteral("unknown exception");
  }
}

// =============================================================================================
// Door state and option values

void TZKTecoPushDeviceExchanger::SetUnalarmed(QObject *) { FUnalarmed = true; }

void TZKTecoPushDeviceExchanger::ApplyDoorStatus(int aStatus) {
  FSensorState = aStatus == 1 || aStatus == 2;
  FFireUnlock = aStatus == 2 || aStatus == 3;
}

void TZKTecoPushDeviceExchanger::UpdateDoorState(QObject *) {
  int status = 0;
  TOptionRead fire{{QStringLiteral("FireAlarmFlag")}, nullptr, {}};
  ReadStored({&fire}, &status);
  const auto flag = fire.Values.constFind(QStringLiteral("FireAlarmFlag"));
  if (flag != fire.Values.constEnd() && flag.value() == QLatin1String("1") && (status == 0 || status == 1)) {
    status = status == 0 ? 3 : 2;
    TqvkCustomStrings write;
    write.Add(QStringLiteral("ID=0"));
    write.Add(QStringLiteral("DoorStatus=") + QString::number(status));
    if (FDB) FDB->ReplaceTable(QStringLiteral("AC_STATUS"), &write, nullptr, true);
  }
  ApplyDoorStatus(status);
}

bool TZKTecoPushDeviceExchanger::ReadACStatus(TqvkCustomColumnList *aData) {
  if (!aData) return false;
  const QString first = aData->Count() > 0 ? ZKTecoRows::Cells(aData, 0).value(0) : QString();
  const int value = DecimalToIntDef(ZKTecoRows::CellValueOf(first), -1);
  aData->Clear();
  SetZKTecoRowSeparators(*aData, QLatin1Char(' '));
  aData->Add(QStringLiteral("AC_STATUS ID=0\tDoorStatus=") + QString::number(value));
  ApplyDoorStatus(value);
  return value >= 0;
}

int TZKTecoPushDeviceExchanger::GetPackageSize(const QString &aTable) const {
  return DecimalToIntDef(FPackageSizeList.Values(aTable), 0);
}

void TZKTecoPushDeviceExchanger::ApplyOptionValue(const QString &aName, const QString &aValue) {
  if (aName.compare(QLatin1String("LockOn"), Qt::CaseInsensitive) == 0)
    FDoorOpenTime = DecimalToIntDef(aValue, FDoorOpenTime / 1000) * 1000;
  else if (aName.compare(QLatin1String("ODD"), Qt::CaseInsensitive) == 0)
    FDoorOpenTimeout = DecimalToIntDef(aValue, FDoorOpenTimeout / 1000) * 1000;
  else if (aName.compare(QLatin1String("ERRTimes"), Qt::CaseInsensitive) == 0)
    FBruteKeyCount = DecimalToIntDef(aValue, FBruteKeyCount);
}

QMap<QString, QString> TZKTecoPushDeviceExchanger::ReadOptions(const QStringList &aNames, TStringList *aAliases) const {
  TOptionRead read{aNames, aAliases, {}};
  ReadStored({&read});
  return read.Values;
}

void TZKTecoPushDeviceExchanger::ReadStored(const QList<TOptionRead *> &aOptions, int *vDoorStatus) const {
  std::vector<std::unique_ptr<TqvkCustomColumnList>> rows;
  QList<TqvkCustomSQLite::TRead> reads;
  for (TOptionRead *option : aOptions) {
    option->Values.clear();
    rows.push_back(ZKTecoRowList(QLatin1Char('\t')));
    if (option->Names.isEmpty()) continue;
    TqvkCustomSQLite::TRead read;
    read.Table = QStringLiteral("OptionInfo");
    read.S = rows.back().get();
    read.Aliases = option->Aliases;
    read.Cols = QStringLiteral("OptionName,OptionValue");
    read.Where = QStringLiteral("OptionName IN (") + QStringLiteral("?,").repeated(option->Names.size()).chopped(1) +
                 QLatin1Char(')');
    for (const QString &n : option->Names) read.Params << n;
    reads << read;
  }
  TqvkCustomStrings status;
  if (vDoorStatus) {
    TqvkCustomSQLite::TRead read;
    read.Table = QStringLiteral("AC_STATUS");
    read.S = &status;
    read.Cols = QStringLiteral("DoorStatus");
    read.Where = QStringLiteral("ID=?");
    read.Params = QVariantList{0};
    reads << read;
  }
  if (FDB && !reads.isEmpty()) FDB->QueryTables(reads);
  for (qsizetype o = 0; o < aOptions.size(); ++o) {
    const TqvkCustomColumnList &found = *rows[size_t(o)];
    for (int i = 0; i < found.Count(); ++i) {
      const QStringList cells = ZKTecoRows::Cells(&found, i);
      bool named = false;
      const QString name = ZKTecoRows::CellValue(cells, QStringLiteral("OptionName"), &named);
      if (named) aOptions[o]->Values.insert(name, ZKTecoRows::CellValue(cells, QStringLiteral("OptionValue")));
    }
  }
  if (vDoorStatus) *vDoorStatus = DecimalToIntDef(status.Values(QStringLiteral("DoorStatus")), 0);
}

// =============================================================================================
// Initial sequence

QString TZKTecoPushDeviceExchanger::InitialCommandID(int aNumber) {
  return QStringLiteral("auth_") + QStringLiteral("%1").arg(aNumber, 3, 16, QLatin1Char('0')).toUpper();
}

bool TZKTecoPushDeviceExchanger::IsInitialCommandID(const QString &aID) {
  return aID.startsWith(QLatin1String("auth_"));
}

bool TZKTecoPushDeviceExchanger::HasInitialCommands() const {
  return FCommandList->Any(
      [](const TZKTecoPushDeviceCommandListItem &aItem) { return IsInitialCommandID(aItem.CommandID()); });
}

int TZKTecoPushDeviceExchanger::QueueOptionQueries(const QStringList &aNames) {
  int seq = 1;
  if (aNames.isEmpty()) return seq;
  const int n = GetPackageSize(QStringLiteral("OptionInfo"));
  if (n <= 0) return seq;
  QStringList pending;
  auto flush = [&]() {
    FCommandList->AddCommand(InitialCommandID(seq), QStringLiteral("GET OPTIONS ") + pending.join(QLatin1Char(',')));
    pending.clear();
    ++seq;
  };
  for (const QString &name : aNames) {
    pending << name;
    if (pending.size() >= n) flush();
  }
  if (!pending.isEmpty()) flush();
  return seq;
}

void TZKTecoPushDeviceExchanger::InfoCallback(TZKTecoPushDeviceCommandListItem *, TZKTecoPushDevice *,
                                              TqvkCustomStrings *) {
  TOptionRead modelRead{{QStringLiteral("~DeviceName")}, FCommonAliases, {}};
  TOptionRead ipRead{{QStringLiteral("IPAddress")}, nullptr, {}};
  ReadStored({&modelRead, &ipRead});
  const QMap<QString, QString> &name = modelRead.Values, &ip = ipRead.Values;
  if (name.contains(QStringLiteral("~DeviceName"))) FParent->SetModel(name.value(QStringLiteral("~DeviceName")));
  if (ip.contains(QStringLiteral("IPAddress"))) FParent->SetIPAddress(ip.value(QStringLiteral("IPAddress")));
  FParent->SetDateAddons(FormatDateTime(cDateAddonsFormat, WallNow()));
  FParent->UpdateMasterDB();
}

void TZKTecoPushDeviceExchanger::AuthFinishCallback(TZKTecoPushDeviceCommandListItem *Sender, TZKTecoPushDevice *,
                                                    TqvkCustomStrings *) {
  // The terminal never answered the last start-up command: it is not ready; the next poll that
  // finds the queue empty starts the sequence again.
  if (Sender && Sender->TimedOut()) return;
  TOptionRead modelRead{{QStringLiteral("~DeviceName")}, FCommonAliases, {}};
  TOptionRead optsRead{{QStringLiteral("IPAddress"), QStringLiteral("DeviceID"), QStringLiteral("LockOn"),
                        QStringLiteral("ODD"), QStringLiteral("MultiBioVersion")},
                       nullptr,
                       {}};
  int doorStatus = 0;
  ReadStored({&modelRead, &optsRead}, &doorStatus);
  const QMap<QString, QString> &name = modelRead.Values, &opts = optsRead.Values;
  // An option the terminal did not report keeps the value we have (logged); it does not keep
  // the terminal from being connected.
  QStringList missing;
  auto take = [&](const QMap<QString, QString> &aMap, const QString &aName, auto &&aApply) {
    const auto it = aMap.find(aName);
    if (it == aMap.end())
      missing << aName;
    else
      aApply(it.value());
  };
  take(name, QStringLiteral("~DeviceName"), [&](const QString &v) { FParent->SetModel(v); });
  take(opts, QStringLiteral("IPAddress"), [&](const QString &v) { FParent->SetIPAddress(v); });
  FParent->SetDateAddons(FormatDateTime(cDateAddonsFormat, WallNow()));
  take(opts, QStringLiteral("DeviceID"), [&](const QString &v) { FParent->SetDeviceID(DecimalToIntDef(v, 0)); });
  take(opts, QStringLiteral("LockOn"), [&](const QString &v) { ApplyOptionValue(QStringLiteral("LockOn"), v); });
  take(opts, QStringLiteral("ODD"), [&](const QString &v) { ApplyOptionValue(QStringLiteral("ODD"), v); });
  if (!missing.isEmpty())
    WriteLog({SerialNumber(), QStringLiteral("AuthFinishCallback"), QStringLiteral("Missing options"),
              TqvkObject::NormalizeJSONString(missing.join(QLatin1Char(',')))});

  ApplyDoorStatus(doorStatus);

  // Photos of users without templates are not kept (only the attendance kind keeps photos).
  if (DeviceType() == zkDEV_TYPE_ATT)
    FDB->DeleteFromTable(QStringLiteral("BioPhoto"), QStringLiteral("Pin NOT IN (SELECT Pin FROM BioData)"));

  const QStringList parts = TqvkCustomStrings::Trim(opts.value(QStringLiteral("MultiBioVersion"))).split(QLatin1Char(':'));
  {
    std::lock_guard<std::mutex> g(FVersionLock);
    if (parts.size() > 8) FPalmVersion = parts[8].split(QLatin1Char('.'));
    if (parts.size() > 9) FFaceVersion = parts[9].split(QLatin1Char('.'));
  }
  FParent->UpdateMasterDB();
  FParent->SetConnected(true);
}

// =============================================================================================
// Replies

std::unique_ptr<TqvkHTTPServerHeader> TZKTecoPushDeviceExchanger::BaseHeader(TDateTime aNow) {
  auto h = std::make_unique<TqvkHTTPServerHeader>();
  h->SetStatus(200, "OK");
  h->SetValuesEx(QStringLiteral("Server"), QStringLiteral("GXServer/0.1.1"));
  h->SetValuesEx(QStringLiteral("Connection"), QStringLiteral("close"));
  h->SetValuesEx(QStringLiteral("Content-Type"), QStringLiteral("text/plain"));
  h->SetValuesEx(QStringLiteral("Pragma"), QStringLiteral("no-cache"));
  h->SetValuesEx(QStringLiteral("Cache-Control"), QStringLiteral("no-store"));
  h->SetDate(aNow);
  return h;
}

std::unique_ptr<TqvkHTTPServerHeader> TZKTecoPushDeviceExchanger::DefaultHeader() const { return BaseHeader(WallNow()); }

QString TZKTecoPushDeviceExchanger::OKText(int aCount) {
  return aCount != 0 ? QStringLiteral("OK:") + QString::number(aCount) : cOK;
}

QByteArray TZKTecoPushDeviceExchanger::ReplyBytes(TqvkHTTPServerHeader &aHeader, const QString &aText) {
  const QByteArray body = CodePage::StringToAnsi(aText);
  aHeader.SetContentLength(int(body.size()));
  return CodePage::StringToAnsi(aHeader.GetHeaderText()) + body;
}

QByteArray TZKTecoPushDeviceExchanger::CachedReplyBytes(
    TCachedHead &vCache, TDateTime aNow, const std::function<std::unique_ptr<TqvkHTTPServerHeader>()> &aMake,
    const QString &aText) {
  const qint64 second = std::llround(aNow * double(MSecsPerDay)) / 1000;
  QByteArray before, after;
  {
    std::lock_guard<std::mutex> g(vCache.Lock);
    if (second != vCache.Second) {
      // A length the header text holds nowhere else marks where the length goes.
      static const QByteArray cMarker = "4294967295";
      std::unique_ptr<TqvkHTTPServerHeader> h = aMake();
      vCache.Empty = CodePage::StringToAnsi(h->GetHeaderText());
      h->SetValuesEx(QStringLiteral("Content-Length"), QString::fromLatin1(cMarker));
      const QByteArray text = CodePage::StringToAnsi(h->GetHeaderText());
      const qsizetype at = text.indexOf(cMarker);
      vCache.Before = text.left(at);
      vCache.After = text.mid(at + cMarker.size());
      vCache.Second = second;
    }
    if (aText.isEmpty()) return vCache.Empty;
    before = vCache.Before;
    after = vCache.After;
  }
  const QByteArray body = CodePage::StringToAnsi(aText);
  char length[24];
  const int lengthSize = int(std::to_chars(length, length + sizeof length, body.size()).ptr - length);
  // One buffer of the reply's size, its pieces copied in (appending to an empty array would share
  // the first piece, and the next append copy it again).
  QByteArray r(before.size() + lengthSize + after.size() + body.size(), Qt::Uninitialized);
  char *at = r.data();
  for (const QByteArrayView piece : {QByteArrayView(before), QByteArrayView(length, lengthSize), QByteArrayView(after), QByteArrayView(body)}) {
    std::memcpy(at, piece.data(), size_t(piece.size()));
    at += piece.size();
  }
  return r;
}

QByteArray TZKTecoPushDeviceExchanger::BaseReplyBytes(const QString &aText, TDateTime aNow) {
  static TCachedHead cache;
  return CachedReplyBytes(cache, aNow, [aNow] { return BaseHeader(aNow); }, aText);
}

QByteArray TZKTecoPushDeviceExchanger::KindReplyBytes(const QString &aText) const { return BaseReplyBytes(aText, WallNow()); }

void TZKTecoPushDeviceExchanger::SendToDevice(TqvkTCPBlockSocket *Sender, TqvkHTTPData *, const QString &aText) {
  if (!Sender) return;
  Sender->SendString(KindReplyBytes(aText));
}

void TZKTecoPushDeviceExchanger::SendOK(TqvkTCPBlockSocket *Sender, TqvkHTTPData *Data, int aCount) {
  SendToDevice(Sender, Data, OKText(aCount));
}

QByteArray TZKTecoPushDeviceExchanger::RetryBytes(TDateTime aNow) {
  std::unique_ptr<TqvkHTTPServerHeader> header = BaseHeader(aNow);
  header->SetStatus(503, "Service Unavailable");
  return ReplyBytes(*header, QStringLiteral("ERROR"));
}

void TZKTecoPushDeviceExchanger::SendRetry(TqvkTCPBlockSocket *Sender, TDateTime aNow) {
  if (Sender) Sender->SendString(RetryBytes(aNow));
}

QString TZKTecoPushDeviceExchanger::QueryParam(TqvkHTTPData *Data, const QString &aName) {
  TqvkHTTPClientHeader *request = Data ? Data->Request() : nullptr;
  return request ? request->Params()->Values(aName) : QString();
}

QString TZKTecoPushDeviceExchanger::CookieValue(TqvkHTTPData *Data, const QString &aName) {
  TqvkHTTPClientHeader *request = Data ? Data->Request() : nullptr;
  return request ? request->Cookies()->Values(aName) : QString();
}

QString TZKTecoPushDeviceExchanger::BodyText(TqvkHTTPData *Data) {
  return Data ? CodePage::DecodeText(Data->Bytes()) : QString();
}

// =============================================================================================
// The poll

bool TZKTecoPushDeviceExchanger::CheckCommandTimeout() {
  const TZKTecoPushDeviceCommandItemPtr item = FCommandList->GetTimedOut(FParent->Context()->Clock().MonotonicMs());
  if (!item) return false;
  GiveUp(item, QStringLiteral("CommandTimeout"));
  FCommandList->DeleteByObject(item.get());
  return true;
}

void TZKTecoPushDeviceExchanger::GiveUp(const TZKTecoPushDeviceCommandItemPtr &aItem, const QString &aWhy) {
  {
    std::lock_guard<std::recursive_mutex> g(aItem->ItemLock());
    aItem->SetTimedOut(true);
    for (int j = 0; j < aItem->Count(); ++j)
      if (!aItem->GetCommandReply(j))
        aItem->SetCommandReply(j, std::make_unique<TZKTecoPushDeviceCommandReply>(
                                      aItem->CommandID(), CommandName(aItem->Get(j), aItem->CommandID()), -1));
  }
  WriteLog({SerialNumber(), aWhy, TqvkObject::NormalizeJSONString(aItem->CommandID())});
  aItem->DoCallback(FParent, nullptr);
}

TZKTecoPushAnswer TZKTecoPushDeviceExchanger::PollAnswer() {
  CheckCommandTimeout();
  TZKTecoPushAnswer answer;
  answer.Text = cOK;
  // A sequence that has no start-up item left gives its place to the next terminal.
  if (FStartUpPlace.load() && !HasInitialCommands()) LeaveStartUpPlace();
  const TZKTecoPushDeviceCommandItemPtr item = FCommandList->GetNearCommand();
  const bool startUp = item && IsInitialCommandID(item->CommandID());
  const qint64 backlog = startUp ? FParent->Context()->HeavyBacklog() : 0;
  bool startUpWaits = backlog > cStartUpBacklog;
  if (startUp && !startUpWaits && !FStartUpPlace.load()) {
    const bool places = FParent->HasStartUpPlaces();
    if (!places || FParent->TryBeginStartUp()) {
      if (places && FStartUpPlace.exchange(true)) FParent->EndStartUp(); // another poll took it meanwhile
    } else
      startUpWaits = true;
  }
  if (item && !startUpWaits) {
    // The near item, and the writes of one key queued right after it with it.
    QStringList lines;
    for (const TZKTecoPushDeviceCommandItemPtr &sent : FCommandList->BeginBatch(FParent->Context()->Clock().MonotonicMs())) {
      std::lock_guard<std::recursive_mutex> g(sent->ItemLock());
      lines << sent->ToStringList();
    }
    if (!lines.isEmpty()) answer.Text = TqvkCustomStrings::Trim(lines.join(QLatin1Char('\n')));
  }
  if (FParent->Connected() || answer.Text != cOK) {
    answer.Send = true;
    return answer;
  }
  // Not connected and nothing to send: start again, unless a start-up sequence is still under way.
  std::lock_guard<std::mutex> g(FInitLock);
  if (!HasInitialCommands()) {
    InitOptionList();
    ServerInitCommands();
  } else {
    // A start-up item is still in flight: an idle answer, or the terminal would back off for its
    // error delay (minutes) before the next poll.
    answer.Send = true;
  }
  return answer;
}

void TZKTecoPushDeviceExchanger::SendCommand(TqvkTCPBlockSocket *Sender, TqvkHTTPData *Data,
                                             const TZKTecoPushAnswer &aAnswer) {
  if (aAnswer.Send) SendToDevice(Sender, Data, aAnswer.Text);
}

void TZKTecoPushDeviceExchanger::UploadUpdateInfo(TqvkTCPBlockSocket *Sender, TqvkHTTPData *Data) {
  // A poll the terminal gave up waiting for (the server was held up) takes nothing: commands
  // sent to it now would be lost, and stay in flight, holding everything behind them, until their
  // time runs out. They go with the terminal's next poll.
  if (Sender && Sender->PeerGone()) {
    WriteLog({SerialNumber(), QStringLiteral("UploadUpdateInfo"), QStringLiteral("poll given up by the terminal")});
    return;
  }
  SendCommand(Sender, Data, PollAnswer());
}

// =============================================================================================
// Command replies

QList<TZKTecoPushDeviceCommandItemPtr> TZKTecoPushDeviceExchanger::ParseDevicecmd(
    const QString &aBody, std::unique_ptr<TqvkCustomColumnList> &vOtherData) {
  vOtherData = ZKTecoRowList(QLatin1Char(' '));
  // The items the reply may answer: the joined items of a poll answer in flight, else the near one.
  QList<TZKTecoPushDeviceCommandItemPtr> items = FCommandList->InFlight();
  const bool joined = items.size() > 1;
  if (!joined) {
    items.clear();
    if (TZKTecoPushDeviceCommandItemPtr near = FCommandList->GetNearCommand()) items << near;
  }
  QList<TZKTecoPushDeviceCommandItemPtr> answered;
  // The terminal is done with the item's enrolment: ended once the item is let go (the end takes
  // the terminal's enrolment lock, never under an item's lock).
  bool enrollmentDone = false;
  if (!items.isEmpty() && !aBody.isEmpty()) {
    vOtherData->AddStrings(SplitTextLines(aBody));
    for (const TZKTecoPushDeviceCommandItemPtr &item : items) {
      std::lock_guard<std::recursive_mutex> g(item->ItemLock());
      const int n = item->Count();
      const QString id = item->CommandID();
      bool any = false;
      int i = 0;
      for (int j = 0; j < n; ++j) {
        std::unique_ptr<TZKTecoPushDeviceCommandReply> reply;
        while (i < vOtherData->Count() && !(reply = TZKTecoPushDeviceCommandReply::CreateFromString(vOtherData->Get(i))))
          ++i;
        if (!reply) break;
        if (reply->ID() != id) {
          // Of joined items, a reply to another of them stays for that one. Otherwise a reply to
          // another command (one that came late) is dropped; it answers no line of this item, so
          // the item's line is matched against the next reply.
          if (joined)
            ++i;
          else
            vOtherData->Delete(i);
          --j;
          continue;
        }
        int ret = reply->Return();
        const bool cancel = reply->Cmd() == QLatin1String("ENROLL_CANCEL");
        if (cancel) {
          if (ret == -5000) ret = 0;
          reply = std::make_unique<TZKTecoPushDeviceCommandReply>(reply->ID(), reply->Cmd(), ret);
        }
        // The enrolment ends on whichever answer comes: to its ENROLL_ line or to the cancel.
        if (reply->EndsEnrollment()) enrollmentDone = true;
        if (ret == -5000) {
          // An interim answer: the terminal is still at it.
          vOtherData->Delete(i);
          item->SetSentAt(FParent->Context()->Clock().MonotonicMs());
          break;
        }
        if (!cancel && reply->EndsEnrollment() && CommandName(item->Get(j), id) == QLatin1String("ENROLL_CANCEL")) {
          // The late answer to the line the cancel took the place of (it may share the cancel's
          // post): it ends the enrolment, and the cancel's own answer is still to come.
          vOtherData->Delete(i);
          --j;
          continue;
        }
        item->SetCommandReply(j, std::move(reply));
        vOtherData->Delete(i);
        any = true;
      }
      if (any) answered << item;
    }
    // Reply lines left answer nothing here and are no option rows either; an enrolment answer
    // among them still ends the enrolment.
    const QString id = items.first()->CommandID();
    for (int k = vOtherData->Count() - 1; k >= 0; --k)
      if (auto late = TZKTecoPushDeviceCommandReply::CreateFromString(vOtherData->Get(k))) {
        if (!joined && late->ID() == id && late->EndsEnrollment()) enrollmentDone = true;
        vOtherData->Delete(k);
      }
  }
  if (enrollmentDone) FParent->EnrollFinishOf(items.first()->Enrollment());
  if (IsLogging()) {
    QStringList result;
    for (const TZKTecoPushDeviceCommandItemPtr &item : items) {
      std::lock_guard<std::recursive_mutex> g(item->ItemLock());
      result << TqvkObject::NormalizeJSONString(TqvkCustomLogger::Excerpt(*item));
    }
    WriteLog({SerialNumber(), QStringLiteral("ParseDevicecmd"), QStringLiteral("Обработка ответа прибора на команду."),
              QStringLiteral("OtherData=") + TqvkObject::NormalizeJSONString(TqvkCustomLogger::Excerpt(*vOtherData)),
              result.isEmpty() ? QStringLiteral("Result=null") : result.join(QLatin1Char('\n'))});
  }
  return answered;
}

void TZKTecoPushDeviceExchanger::PrepareOptions(std::unique_ptr<TqvkCustomColumnList> &aData) {
  if (!aData) return;
  if (aData->Count() == 0) {
    aData.reset();
    return;
  }
  const QStringList pairs = aData->ToStringList().join(QLatin1Char(',')).split(QLatin1Char(','));
  aData->Clear();
  SetZKTecoRowSeparators(*aData, QLatin1Char(' '));
  bool updateMaster = false;
  for (const QString &pair : pairs) {
    const qsizetype p = pair.indexOf(QLatin1Char('='));
    if (p < 0) continue;
    const QString name = pair.left(p), value = pair.mid(p + 1);
    aData->Add(QStringLiteral("OptionInfo OptionName=") + name + QStringLiteral("\tOptionValue=") + value);
    ApplyOptionValue(name, value);
    if (name == QLatin1String("IPAddress") || name == QLatin1String("DeviceID")) updateMaster = true;
  }
  if (updateMaster && FParent) FParent->UpdateMasterDB();
  if (aData->Count() == 0) aData.reset();
}

void TZKTecoPushDeviceExchanger::ProcessCommandReply(const QString &aBody) {
  std::unique_ptr<TqvkCustomColumnList> rows;
  std::lock_guard<std::mutex> g(FStepLock);
  const QList<TZKTecoPushDeviceCommandItemPtr> items = ParseDevicecmd(aBody, rows);
  PrepareOptions(rows);
  if (rows && rows->Count() > 0) {
    StoreOptionRows(rows.get());
    RaiseOnData(rows.get());
  }
  if (items.isEmpty()) LogCommandReply(nullptr, rows.get());
  // In the order they were sent.
  for (const TZKTecoPushDeviceCommandItemPtr &item : items) {
    LogCommandReply(item.get(), rows.get());
    item->DoCallback(FParent, rows.get());
    FCommandList->DeleteByObject(item.get());
  }
}

void TZKTecoPushDeviceExchanger::CommandReply(TqvkTCPBlockSocket *Sender, TqvkHTTPData *Data) {
  try {
    ProcessCommandReply(BodyText(Data));
    SendOK(Sender, Data, 0);
  } catch (...) {
    LogStepError(QStringLiteral("CommandReply"), CaughtText());
  }
}

// =============================================================================================
// Uploads

std::unique_ptr<TqvkCustomColumnList> TZKTecoPushDeviceExchanger::LoadUploadRows(const QString &aBody,
                                                                                  QChar aRowNameSeparator) {
  auto rows = ZKTecoRowList(aRowNameSeparator);
  // Blank lines carry no record.
  for (const QString &line : SplitTextLines(aBody))
    if (!IsBlankLine(line)) rows->Add(line);
  return rows;
}

int TZKTecoPushDeviceExchanger::UploadPartLines() const {
  const int lines = FParent->Context()->Config().UploadPartLines;
  return lines > 0 ? lines : cUploadPartLines;
}

bool TZKTecoPushDeviceExchanger::IsWholeUploadTable(const QString &aTable) {
  // The door state is the first row alone; option rows update the terminal's settings.
  return aTable == QLatin1String("AC_STATUS") || aTable == QLatin1String("OPTIONS");
}

void TZKTecoPushDeviceExchanger::NoteFirstRow(TZKTecoUpload &aUpload, const TqvkCustomColumnList &aRows) {
  if (aUpload.HasFirstRow || aRows.Count() == 0) return;
  aUpload.HasFirstRow = true;
  aUpload.FirstRowName = ZKTecoRows::RowName(&aRows, 0);
}

namespace {

// The next part of an upload's lines (blank lines carry no record), converted by the kind.
std::unique_ptr<TqvkCustomColumnList> ReadUploadPart(TZKTecoPushDeviceExchanger &aKind, TZKTecoUpload &aUpload,
                                                     TTextLineReader &aLines, TZKTecoRejectedLines &vRejected) {
  auto rows = ZKTecoRowList(aKind.UploadRowNameSeparator(aUpload.Table));
  const bool whole = TZKTecoPushDeviceExchanger::IsWholeUploadTable(aUpload.Table);
  const int maxLines = aKind.UploadPartLines();
  qsizetype chars = 0;
  QString line;
  while ((whole || (rows->Count() < maxLines && chars < TZKTecoPushDeviceExchanger::cUploadPartChars)) &&
         aLines.Next(line)) {
    if (IsBlankLine(line)) continue;
    chars += line.size();
    rows->Add(line);
  }
  line = QString();
  // What was read is held by the rows now.
  aLines.Compact();
  aKind.ConvertUploadPart(aUpload, rows, vRejected);
  if (!rows) rows = ZKTecoRowList(QLatin1Char(' '));
  return rows;
}

// The rows of a written part added to the rows kept for the data event.
void KeepRows(TqvkCustomColumnList *vKept, const TqvkCustomColumnList *aPart) {
  if (!vKept || !aPart || aPart->Count() == 0) return;
  if (vKept->Count() == 0) SetZKTecoRowSeparators(*vKept, aPart->NameValueSeparator());
  for (int r = 0; r < aPart->Count(); ++r) vKept->Add(aPart->Get(r));
}

} // namespace

void TZKTecoPushDeviceExchanger::CompleteSchema() {
  if (FDB) FDB->CreateTables(nullptr, {});
}

bool TZKTecoPushDeviceExchanger::EnsureSchema() {
  if (!FDB) return false;
  if (FDB->SchemaReady()) return true;
  {
    std::lock_guard<std::mutex> g(FSchemaLock);
    if (FDB->SchemaReady()) return true;
    // A file found damaged at this opening is set aside: the next opening makes a new one.
    for (int attempt = 0; attempt < 2 && !FDB->GetConnected(); ++attempt) FDB->SetConnected(true);
    if (FDB->GetConnected()) CompleteSchema();
    if (!FDB->SchemaReady()) return false;
    FDB->KeepFromSetAside();
  }
  WriteLog({SerialNumber(), QStringLiteral("EnsureSchema"), QStringLiteral("OK!"),
            QStringLiteral("the database's schema completed; the start-up runs again")});
  std::lock_guard<std::mutex> g(FInitLock);
  if (!HasInitialCommands()) {
    InitOptionList();
    ServerInitCommands();
  }
  return true;
}

TZKTecoPushDeviceExchanger::TKeptRecordsMemory TZKTecoPushDeviceExchanger::KeptRecordsMemory() const {
  return {FAttFilter, FOperFilter, FSensorState.load(), FUnalarmed.load()};
}

void TZKTecoPushDeviceExchanger::RestoreKeptRecordsMemory(const TKeptRecordsMemory &aBefore) {
  FAttFilter = aBefore.AttFilter;
  FOperFilter = aBefore.OperFilter;
  FSensorState = aBefore.SensorState;
  // An alarm end the upload took as used is still to come.
  if (aBefore.Unalarmed) FUnalarmed = true;
}

void TZKTecoPushDeviceExchanger::ForgetKeptRecords() {
  // No record is the last one kept: the next one is compared with nothing.
  FAttFilter = TZKTecoAttFilter{-1, 0, std::numeric_limits<int>::min()};
  FOperFilter = TZKTecoOperFilter{};
}

int TZKTecoPushDeviceExchanger::StoreUpload(const QString &aTable, TTextLineReader &aLines, int aContentLength,
                                            TqvkCustomColumnList *vKept) {
  std::lock_guard<std::mutex> g(FStepLock);
  // Records are kept only where the database has every table: confirmed into a database without
  // one, they would end up nowhere (or among the rejected lines) while the terminal forgets them.
  if (!EnsureSchema()) return cNotStored;
  if (const int lost = FDB->FilesLost(); lost != FFilesLostSeen) {
    FFilesLostSeen = lost;
    ForgetKeptRecords();
  }
  // Taken back unless the upload is stored (also when it fails by an exception).
  struct TMemoryScope {
    TZKTecoPushDeviceExchanger &Of;
    const TKeptRecordsMemory Before;
    bool Stored = false;
    ~TMemoryScope() {
      if (!Stored) Of.RestoreKeptRecordsMemory(Before);
    }
  } memory{*this, KeptRecordsMemory()};
  TZKTecoUpload upload;
  upload.Table = aTable;
  upload.ContentLength = aContentLength;
  // Photos are not read from here.
  if (aTable == QLatin1String("ATTPHOTO")) aLines = TTextLineReader();
  TZKTecoRejectedLines rejected;
  QString rejectedError;
  // The first part is read on this thread: an upload of one part (most are) is converted here
  // and, when small, written here too. The other parts are read while the first are written, in
  // the same call and transaction, so that the whole upload is never held as rows.
  std::unique_ptr<TqvkCustomColumnList> part = ReadUploadPart(*this, upload, aLines, rejected);
  const bool single = aLines.AtEnd();
  bool ok = true;
  if (!single || part->Count() > 0 || !rejected.isEmpty()) {
    // What the parts read on a database worker need of the terminal list is read here: the
    // worker must take none of its locks.
    const QString sn = SerialNumber();
    struct TUploadTerminalScope {
      TZKTecoPushDeviceExchanger &Of;
      TUploadTerminalScope(TZKTecoPushDeviceExchanger &aOf, const QString &aSN, bool aSet) : Of(aOf) {
        if (!aSet) return;
        const QString model = Of.FParent ? Of.FParent->Model() : QString();
        std::lock_guard<std::mutex> g(Of.FEventLock);
        Of.FUploadTerminal = TUploadTerminal{aSN, aSN + QLatin1Char('\t') + model + QLatin1Char('\t')};
      }
      ~TUploadTerminalScope() {
        std::lock_guard<std::mutex> g(Of.FEventLock);
        Of.FUploadTerminal.reset();
      }
    } terminal(*this, sn, !single);
    bool first = true;
    auto next = [&](TSQLiteDatabase &aConnection, bool &vOk) -> TqvkCustomColumnList * {
      // The part given before is written now, without the rows the database can never take.
      if (!first) {
        upload.Rows += part->Count();
        KeepRows(vKept, part.get());
      }
      if (!rejected.isEmpty()) {
        // Kept before anything is confirmed, in the transaction of the rows; the answer counts
        // only the records stored as such.
        upload.RejectedCount += int(rejected.size());
        for (qsizetype i = 0; i < rejected.size() && upload.FirstRejected.size() < 5; ++i)
          upload.FirstRejected << rejected[i].Reason + QStringLiteral(": ") +
                                      TqvkObject::NormalizeJSONString(rejected[i].Line.left(200));
        if (!ZKTecoRejected::Store(aConnection, sn, aTable, rejected, WallNow(), &rejectedError)) vOk = false;
        rejected.clear();
      }
      if (!first) {
        part.reset();
        if (aLines.AtEnd()) return nullptr;
        part = ReadUploadPart(*this, upload, aLines, rejected);
      }
      first = false;
      return part.get();
    };
    // A row the database can never take (a table this server does not keep, a key that is
    // missing or no number) would fail the upload, and the terminal would send it again for
    // ever: it is kept as a rejected line instead.
    auto refused = [&rejected](const QString &aLine, const QString &aWhy) {
      rejected << TZKTecoRejectedLine{aLine, aWhy};
    };
    ok = StoreUploadParts(next, refused, single && part->Count() <= 8);
  }
  if (upload.RejectedCount > 0)
    WriteLog({SerialNumber(), QStringLiteral("Rejected lines"), QStringLiteral("table=") + TqvkObject::NormalizeJSONString(aTable),
              QStringLiteral("Count=") + QString::number(upload.RejectedCount), upload.FirstRejected.join(QStringLiteral(" | "))});
  if (!rejectedError.isEmpty())
    WriteLog({SerialNumber(), QStringLiteral("Rejected lines"), QStringLiteral("ERROR!!!"),
              TqvkObject::NormalizeJSONString(rejectedError)});
  FinishUpload(upload, ok);
  memory.Stored = ok;
  return ok ? upload.Rows : cNotStored;
}

int TZKTecoPushDeviceExchanger::ProcessUpload(const QString &aTable, QString aBody, int aContentLength,
                                              std::unique_ptr<TqvkCustomColumnList> &vRows) {
  TTextLineReader lines(aBody);
  aBody = QString();
  vRows = std::make_unique<TqvkCustomColumnList>();
  const int n = StoreUpload(aTable, lines, aContentLength, vRows.get());
  if (vRows->Count() == 0) vRows.reset();
  return n;
}

void TZKTecoPushDeviceExchanger::UploadingData(TqvkTCPBlockSocket *Sender, TqvkHTTPData *Data) {
  try {
    QString table = QueryParam(Data, QStringLiteral("table")).toUpper();
    if (table.isEmpty() && DeviceType() == zkDEV_TYPE_ACC) table = QueryParam(Data, QStringLiteral("tablename")).toUpper();
    TqvkHTTPClientHeader *request = Data ? Data->Request() : nullptr;
    const int length = request ? request->GetContentLength() : 0;
    // The lines are read from the received bytes as they are stored; the request holds them no
    // longer, so that what was read can be let go.
    TTextLineReader lines(Data ? Data->Bytes() : QByteArray());
    if (Data) Data->Clear();
    // The rows are kept only for a data event that takes them.
    std::unique_ptr<TqvkCustomColumnList> rows;
    if (OnData()) rows = std::make_unique<TqvkCustomColumnList>();
    // The terminal forgets what it is answered "OK" for: the answer goes out once the records are
    // on disk, not only committed (the flush is shared with other terminals' commits).
    TqvkSQLiteDurableScope durable;
    const int n = StoreUpload(table, lines, length, rows.get());
    if (n == cNotStored) {
      // Confirmed, the records would be gone from the terminal without being kept here.
      WriteLog({SerialNumber(), QStringLiteral("UploadingData"), QStringLiteral("ERROR!!!"),
                QStringLiteral("Rows not stored; the terminal sends them again"),
                QStringLiteral("table=") + TqvkObject::NormalizeJSONString(table),
                TqvkObject::NormalizeJSONString(!FDB                   ? QStringLiteral("no database")
                                                : !FDB->GetConnected() ? QStringLiteral("database not open: ") + FDB->LastError()
                                                : !FDB->SchemaReady()  ? QStringLiteral("database without its whole schema: ") + FDB->LastError()
                                                                       : FDB->LastError())});
      SendRetry(Sender);
      return;
    }
    if (const TqvkOutcomePtr flushed = durable.Outcome(); flushed && Sender)
      Sender->SendWhenSet(flushed, FParent->Context()->Clock(), KindReplyBytes(OKText(n)), RetryBytes(WallNow()));
    else
      SendOK(Sender, Data, n);
    if (n > 0 && rows) RaiseOnData(rows.get());
  } catch (...) {
    LogStepError(QStringLiteral("UploadingData"), CaughtText());
  }
}

void TZKTecoPushDeviceExchanger::QueryDataUrl(TqvkTCPBlockSocket *Sender, TqvkHTTPData *Data) {
  UploadingData(Sender, Data);
}

void TZKTecoPushDeviceExchanger::Registration(TqvkTCPBlockSocket *, TqvkHTTPData *) {
  // Not a step of this kind: the request gets no reply.
  WriteLog({SerialNumber(), QStringLiteral("Registration"), QStringLiteral("ERROR!!!"),
            QStringLiteral("Not a step of this terminal's kind")});
}

void TZKTecoPushDeviceExchanger::DownloadConfParam(TqvkTCPBlockSocket *, TqvkHTTPData *) {
  WriteLog({SerialNumber(), QStringLiteral("DownloadConfParam"), QStringLiteral("ERROR!!!"),
            QStringLiteral("Not a step of this terminal's kind")});
}

// =============================================================================================
// Commands

TZKTecoPushDeviceCommandItemPtr TZKTecoPushDeviceExchanger::CommandOption(int aCmdType, const QString &aID,
                                                                          const QString &aCmd,
                                                                          TZKTecoPushDeviceCommandCallback aCallback) {
  if (aCmd.isEmpty()) return nullptr;
  QStringList names, items;
  for (const QString &item : aCmd.split(QLatin1Char(','))) {
    const qsizetype p = item.indexOf(QLatin1Char('='));
    if (p < 0) continue;
    names << item.left(p);
    items << item;
  }
  switch (aCmdType) {
  case zkocSet:
    if (names.isEmpty()) return nullptr;
    FCommandList->AddCommand(aID, QStringLiteral("SET OPTIONS ") + items.join(QLatin1Char(',')));
    return FCommandList->AddCommand(aID, QStringLiteral("GET OPTIONS ") + names.join(QLatin1Char(',')),
                                    std::move(aCallback));
  case zkocReload:
    return FCommandList->AddCommand(aID, QStringLiteral("RELOAD OPTIONS ") + names.join(QLatin1Char(',')),
                                    std::move(aCallback));
  case zkocGet: {
    TZKTecoPushOptionList rows;
    QStringList marks;
    QVariantList params;
    for (const QString &n : names) {
      marks << QStringLiteral("?");
      params << n;
    }
    if (!names.isEmpty())
      FDB->QueryTable(QStringLiteral("OptionInfo"), &rows, nullptr, QStringLiteral("OptionName,OptionValue"),
                      QStringLiteral("OptionName IN (") + marks.join(QLatin1Char(',')) + QLatin1Char(')'), params);
    QStringList left = names;
    for (int i = 0; i < rows.Count(); ++i) left.removeAll(rows.GetCellNameValue(i, QStringLiteral("OptionName")));
    if (rows.Count() > 0 && left.isEmpty()) {
      if (aCallback) aCallback(nullptr, FParent->HostDevice(), &rows);
      return nullptr;
    }
    return FCommandList->AddCommand(aID, QStringLiteral("GET OPTIONS ") + left.join(QLatin1Char(',')),
                                    std::move(aCallback));
  }
  default:
    return nullptr;
  }
}

TZKTecoPushDeviceCommandItemPtr TZKTecoPushDeviceExchanger::CommandOption(int aCmdType, const QString &aID,
                                                                          const TStringList *aCmd,
                                                                          TZKTecoPushDeviceCommandCallback aCallback) {
  if (!aCmd || aCmd->Count() == 0) return nullptr;
  return CommandOption(aCmdType, aID, aCmd->ToStringList().join(QLatin1Char(',')), std::move(aCallback));
}

TZKTecoPushDeviceCommandItemPtr TZKTecoPushDeviceExchanger::CommandControl(int, const QString &, const QString &,
                                                                           TZKTecoPushDeviceCommandCallback) {
  return nullptr;
}

TZKTecoPushDeviceCommandItemPtr TZKTecoPushDeviceExchanger::CommandControl(int aCmdType, const QString &aID,
                                                                           const TStringList *aCmd,
                                                                           TZKTecoPushDeviceCommandCallback aCallback) {
  const QString text = aCmd ? TqvkCustomStrings::Trim(aCmd->ToStringList().join(aCmd->LineBreak())) : QString();
  return CommandControl(aCmdType, aID, text, std::move(aCallback));
}

TZKTecoPushDeviceCommandItemPtr TZKTecoPushDeviceExchanger::CommandEnrollCancel(TZKTecoPushDeviceCommandCallback aCallback) {
  // From here on the enrolment queues nothing more.
  const int enrollment = FParent ? FParent->BeginEnrollCancel() : 0;
  if (enrollment == 0) return nullptr;
  QList<TZKTecoPushDeviceCommandItemPtr> withdrawn;
  const TZKTecoPushDeviceCommandItemPtr item = FCommandList->CancelEnrollment(enrollment, std::move(aCallback), &withdrawn);
  // Its commands taken out fail as unanswered: their handlers end as for a silent terminal (the
  // card enrolment's user is deleted again, the utility hears its enrolment failed).
  for (const TZKTecoPushDeviceCommandItemPtr &gone : withdrawn) GiveUp(gone, QStringLiteral("EnrollCancel"));
  // None of its commands is with the terminal: nothing to wait for.
  if (!item) FParent->EnrollFinishOf(enrollment);
  return item;
}

// =============================================================================================
// Terminal times

bool TZKTecoPushDeviceExchanger::ReadDeviceTime(const QString &S, TDateTime &vTime, bool *vBadDate) {
  return ::ReadDeviceTime(S, vTime, vBadDate);
}

TDateTime TZKTecoPushDeviceExchanger::DeviceTimeToDateTimeDef(const QString &S, bool *vBadDate) {
  TDateTime t = 0;
  ReadDeviceTime(S, t, vBadDate);
  return t;
}

TDateTime TZKTecoPushDeviceExchanger::DeviceTimeToDateTime(const QString &S) {
  bool bad = false;
  const TDateTime r = DeviceTimeToDateTimeDef(S, &bad);
  if (bad) throw EConvertError("Invalid argument to date encode");
  return r;
}
