#include "uPushZKTecoDevice.h"

#include "qvklogger.h"
#include "uGXZKTecoPushSDKSQLite.h"
#include "uPushZKTecoAcc.h"
#include "uPushZKTecoAtt.h"
#include "uPushZKTecoExchanger.h"
#include "uPushZKTecoUtils.h"
#include "ZKTecoPushSDKAliases.h"

// =============================================================================================
// Log hook

namespace {
std::atomic<TqvkCustomLogger *> gLogger{nullptr};
const QString cTab = QStringLiteral("\t");
} // namespace

void SetLogger(TqvkCustomLogger *aLogger) { gLogger = aLogger; }
bool IsLogging() { return gLogger.load() != nullptr; }
void AddLog(const QStringList &aValues) {
  if (TqvkCustomLogger *logger = gLogger.load()) logger->Add(aValues);
}

// =============================================================================================
// Terminal

TZKTecoPushDevice::TZKTecoPushDevice(QObject *aParent) : TqvkObject(aParent) {}

TZKTecoPushDevice::~TZKTecoPushDevice() {
  // The exchanger stops its database worker and drops its queue before the rest goes.
  FExchanger.reset();
}

TDateTime TZKTecoPushDevice::GetLastRequest() {
  const TDateTime start = FStartEnroll.load();
  if (start == 0) return FLastRequest.load();
  const TDateTime now = Now();
  // Whole seconds, as the enrolment limit counts them.
  const qint64 seconds = qRound64((now - start) * double(MSecsPerDay)) / 1000;
  if (seconds <= FEnrollTimeout) return now;
  EnrollFinish();
  return qMax(start, FLastRequest.load());
}

void TZKTecoPushDevice::SetConnected(bool Value) {
  if (FConnected.exchange(Value) == Value) return;
  if (const TZKTecoPushDeviceStatusCallback cb = OnStatus()) cb(this, Value);
}

void TZKTecoPushDevice::SetEnabled(bool Value) {
  if (FEnabled.exchange(Value) == Value) return;
  SetRowValue(QStringLiteral("gxsrvEnabled"), Value ? QStringLiteral("1") : QStringLiteral("0"));
  UpdateMasterDB();
}

void TZKTecoPushDevice::EnrollStart() { FStartEnroll = Now(); }
void TZKTecoPushDevice::EnrollFinish() { FStartEnroll = 0; }

QString TZKTecoPushDevice::GetSerialNumber() const { return GetRowValue(QStringLiteral("SN")); }
int TZKTecoPushDevice::GetToken() const { return StrToIntDef(GetRowValue(QStringLiteral("Token")), 0); }
QString TZKTecoPushDevice::GetModel() const { return GetRowValue(QStringLiteral("DeviceName")); }
void TZKTecoPushDevice::SetModel(const QString &Value) { SetRowValue(QStringLiteral("DeviceName"), Value); }
int TZKTecoPushDevice::GetDeviceID() const { return StrToIntDef(GetRowValue(QStringLiteral("DeviceID")), 0); }
void TZKTecoPushDevice::SetDeviceID(int Value) { SetRowValue(QStringLiteral("DeviceID"), QString::number(Value)); }
QString TZKTecoPushDevice::GetPushVersion() const { return GetRowValue(QStringLiteral("pushver")); }
QString TZKTecoPushDevice::GetIPAddress() const { return GetRowValue(QStringLiteral("IPAddr")); }
void TZKTecoPushDevice::SetIPAddress(const QString &Value) { SetRowValue(QStringLiteral("IPAddr"), Value); }
QString TZKTecoPushDevice::GetDateAddons() const { return GetRowValue(QStringLiteral("DateAddons")); }
void TZKTecoPushDevice::SetDateAddons(const QString &Value) { SetRowValue(QStringLiteral("DateAddons"), Value); }
int TZKTecoPushDevice::GetDeviceType() const { return FExchanger ? FExchanger->DeviceType() : 0; }

int TZKTecoPushDevice::GetSelfIndex() const {
  if (!FParent) return -1;
  std::lock_guard<std::recursive_mutex> g(FParent->Lock());
  return FParent->IndexOfObject(this);
}

QString TZKTecoPushDevice::GetRowValue(const QString &aName) const {
  if (!FParent) return {};
  std::lock_guard<std::recursive_mutex> g(FParent->Lock());
  const int i = FParent->IndexOfObject(this);
  return i < 0 ? QString() : FParent->GetCellNameValue(i, aName);
}

void TZKTecoPushDevice::SetRowValue(const QString &aName, const QString &aValue) {
  if (!FParent) return;
  std::lock_guard<std::recursive_mutex> g(FParent->Lock());
  const int i = FParent->IndexOfObject(this);
  if (i >= 0) FParent->SetCellNameValue(i, aName, aValue);
}

void TZKTecoPushDevice::SetParent(TZKTecoPushDeviceList *aList) {
  if (FParent || !aList) return;
  FParent = aList;
  const QString enabled = GetRowValue(QStringLiteral("gxsrvEnabled"));
  FEnabled = StrToIntDef(enabled, 1) != 0;
  CreateExchanger(StrToIntDef(GetRowValue(QStringLiteral("DeviceType")), 0));
}

void TZKTecoPushDevice::UpdateMasterDB() {
  if (!FParent) return;
  const int i = SelfIndex();
  if (i >= 0) FParent->UpdateDB(i);
}

void TZKTecoPushDevice::CreateExchanger(int aType) {
  if (FExchanger && FExchanger->DeviceType() != 0) return;
  if (aType != zkDEV_TYPE_ATT && aType != zkDEV_TYPE_ACC) return;
  const QString sn = SerialNumber();
  // The serial number becomes a file name: anything but a plain name gets no database.
  if (!IsValidSerialNumber(sn)) {
    AddLog({QStringLiteral("CreateExchanger"), QStringLiteral("ERROR!!!"),
            QStringLiteral("SN=") + NormalizeJSONString(sn)});
    return;
  }
  const QString path = GetDevicesFolder() + sn + QStringLiteral(".db");
  try {
    if (aType == zkDEV_TYPE_ATT)
      FExchanger = std::make_unique<TZKTecoPushDeviceAtt>(this, path);
    else
      FExchanger = std::make_unique<TZKTecoPushDeviceAcc>(this, path);
  } catch (const std::exception &e) {
    FExchanger.reset();
    AddLog({QStringLiteral("CreateExchanger"), QStringLiteral("ERROR!!!"), QString::fromLocal8Bit(e.what())});
    return;
  }
  TZKTecoPushDeviceDataCallback pending;
  {
    std::lock_guard<std::mutex> g(FEventLock);
    pending = FPendingOnData;
  }
  if (pending) FExchanger->SetOnData(pending);
}

TZKTecoPushSDKDeviceBase *TZKTecoPushDevice::DB() const { return FExchanger ? FExchanger->DB() : nullptr; }
TZKTecoPushDeviceCommandList *TZKTecoPushDevice::CommandList() const {
  return FExchanger ? FExchanger->CommandList() : nullptr;
}

TZKTecoPushDeviceDataCallback TZKTecoPushDevice::OnData() const {
  if (FExchanger) return FExchanger->OnData();
  std::lock_guard<std::mutex> g(FEventLock);
  return FPendingOnData;
}

void TZKTecoPushDevice::SetOnData(TZKTecoPushDeviceDataCallback aCallback) {
  {
    std::lock_guard<std::mutex> g(FEventLock);
    FPendingOnData = aCallback;
  }
  if (FExchanger) FExchanger->SetOnData(std::move(aCallback));
}

TZKTecoPushDeviceStatusCallback TZKTecoPushDevice::OnStatus() const {
  std::lock_guard<std::mutex> g(FEventLock);
  return FOnStatus;
}

void TZKTecoPushDevice::SetOnStatus(TZKTecoPushDeviceStatusCallback aCallback) {
  std::lock_guard<std::mutex> g(FEventLock);
  FOnStatus = std::move(aCallback);
}

bool TZKTecoPushDevice::FireUnlock() const { return FExchanger && FExchanger->FireUnlock(); }
bool TZKTecoPushDevice::SensorState() const { return FExchanger && FExchanger->SensorState(); }
int TZKTecoPushDevice::DoorOpenTime() const { return FExchanger ? FExchanger->DoorOpenTime() : 0; }
int TZKTecoPushDevice::DoorOpenTimeout() const { return FExchanger ? FExchanger->DoorOpenTimeout() : 0; }
TDateTime TZKTecoPushDevice::DoorBlock() const { return FExchanger ? FExchanger->DoorBlock() : 0; }
void TZKTecoPushDevice::SetDoorBlock(TDateTime Value) {
  if (FExchanger && FExchanger->DoorBlock() != Value) FExchanger->SetDoorBlock(Value);
}
int TZKTecoPushDevice::BruteKeyCount() const { return FExchanger ? FExchanger->BruteKeyCount() : 0; }
QString TZKTecoPushDevice::FaceMajorVer() const { return FExchanger ? FExchanger->FaceVersion().value(0) : QString(); }
QString TZKTecoPushDevice::FaceMinorVer() const { return FExchanger ? FExchanger->FaceVersion().value(1) : QString(); }
QString TZKTecoPushDevice::PalmMajorVer() const { return FExchanger ? FExchanger->PalmVersion().value(0) : QString(); }
QString TZKTecoPushDevice::PalmMinorVer() const { return FExchanger ? FExchanger->PalmVersion().value(1) : QString(); }

TZKTecoAttFilter TZKTecoPushDevice::AttTag() const {
  std::lock_guard<std::mutex> g(FTagLock);
  return FAttTag;
}

void TZKTecoPushDevice::SetAttTag(const TZKTecoAttFilter &Value) {
  std::lock_guard<std::mutex> g(FTagLock);
  FAttTag = Value;
}

void TZKTecoPushDevice::SetAttTag(int aPin, int aStatus, TDateTime aTime) {
  SetAttTag(TZKTecoAttFilter{aPin, aTime, aStatus});
}

namespace {
// A step for a terminal without exchanger: nothing to do, no answer.
template <class F> void WithExchanger(TZKTecoPushDeviceExchanger *aExchanger, F &&aStep) {
  if (aExchanger) aStep(aExchanger);
}
} // namespace

void TZKTecoPushDevice::InitInfoExchange(TqvkTCPBlockSocket *Sender, TqvkHTTPData *Data) {
  WithExchanger(FExchanger.get(), [&](auto *e) { e->InitInfoExchange(Sender, Data); });
}
void TZKTecoPushDevice::UploadingData(TqvkTCPBlockSocket *Sender, TqvkHTTPData *Data) {
  WithExchanger(FExchanger.get(), [&](auto *e) { e->UploadingData(Sender, Data); });
}
void TZKTecoPushDevice::CommandReply(TqvkTCPBlockSocket *Sender, TqvkHTTPData *Data) {
  WithExchanger(FExchanger.get(), [&](auto *e) { e->CommandReply(Sender, Data); });
}
void TZKTecoPushDevice::UploadUpdateInfo(TqvkTCPBlockSocket *Sender, TqvkHTTPData *Data) {
  WithExchanger(FExchanger.get(), [&](auto *e) { e->UploadUpdateInfo(Sender, Data); });
}
void TZKTecoPushDevice::Registration(TqvkTCPBlockSocket *Sender, TqvkHTTPData *Data) {
  WithExchanger(FExchanger.get(), [&](auto *e) { e->Registration(Sender, Data); });
}
void TZKTecoPushDevice::DownloadConfParam(TqvkTCPBlockSocket *Sender, TqvkHTTPData *Data) {
  WithExchanger(FExchanger.get(), [&](auto *e) { e->DownloadConfParam(Sender, Data); });
}
void TZKTecoPushDevice::QueryDataUrl(TqvkTCPBlockSocket *Sender, TqvkHTTPData *Data) {
  WithExchanger(FExchanger.get(), [&](auto *e) { e->QueryDataUrl(Sender, Data); });
}

TZKTecoPushDeviceCommandItemPtr TZKTecoPushDevice::AddCommand(const QString &aID, const QString &aCmd,
                                                              TZKTecoPushDeviceCommandCallback aCallback) {
  WriteLog({QStringLiteral("Команда добавлена в очередь"), aID, NormalizeJSONString(aCmd)});
  return FExchanger ? FExchanger->CommandList()->AddCommand(aID, aCmd, std::move(aCallback)) : nullptr;
}

TZKTecoPushDeviceCommandItemPtr TZKTecoPushDevice::AddCommand(const QString &aID, const TStringList *aCmd,
                                                              TZKTecoPushDeviceCommandCallback aCallback) {
  WriteLog({QStringLiteral("Команды добавлены в очередь"), aID, NormalizeJSONString(aCmd ? aCmd->Text() : QString())});
  return FExchanger ? FExchanger->CommandList()->AddCommand(aID, aCmd, std::move(aCallback)) : nullptr;
}

TZKTecoPushDeviceCommandItemPtr TZKTecoPushDevice::CommandControl(int aCmdType, const QString &aID,
                                                                  const QString &aCmd,
                                                                  TZKTecoPushDeviceCommandCallback aCallback) {
  return FExchanger ? FExchanger->CommandControl(aCmdType, aID, aCmd, std::move(aCallback)) : nullptr;
}

TZKTecoPushDeviceCommandItemPtr TZKTecoPushDevice::CommandControl(int aCmdType, const QString &aID,
                                                                  const TStringList *aCmd,
                                                                  TZKTecoPushDeviceCommandCallback aCallback) {
  return FExchanger ? FExchanger->CommandControl(aCmdType, aID, aCmd, std::move(aCallback)) : nullptr;
}

TZKTecoPushDeviceCommandItemPtr TZKTecoPushDevice::CommandEnrollCancel(TZKTecoPushDeviceCommandCallback aCallback) {
  return FExchanger ? FExchanger->CommandEnrollCancel(std::move(aCallback)) : nullptr;
}

void TZKTecoPushDevice::WriteLog(const QStringList &aValues) const {
  if (!IsLogging()) return;
  QStringList values = aValues;
  const QString prefix = SerialNumber() + cTab + Model() + cTab;
  if (values.isEmpty())
    values << prefix;
  else
    values[0] = prefix + values[0];
  AddLog(values);
}

// =============================================================================================
// Terminal list

TZKTecoPushDeviceList::TZKTecoPushDeviceList(QObject *aParent) : TqvkCustomColumnList(aParent) {
  SetColumnSeparator(QLatin1Char('\t'));
  SetNameValueSeparator(QLatin1Char('\t'));
  SetCellNameValueSeparator(QLatin1Char('='));
  SetCaseSensitive(false);
  SetOwnsObjects(true);
  TZKTecoPushMasterDBAliases aliases;
  FDB = TZKTecoPushSDKSQLite::Open<TZKTecoPushSDKMasterBase>(GetMasterDBFileName());
  // The rows are read into a list of our own and added here on this thread: adding a row opens
  // the terminal's database, which must not happen on the master's worker.
  TqvkCustomColumnList stored;
  stored.SetColumnSeparator(QLatin1Char('\t'));
  stored.SetNameValueSeparator(QLatin1Char('\t'));
  stored.SetCellNameValueSeparator(QLatin1Char('='));
  FDB->QueryTable(QStringLiteral("Devices"), &stored, &aliases, QString(), QString());
  for (int i = 0; i < stored.Count(); ++i) AddObject(stored.Get(i), nullptr);
}

TZKTecoPushDeviceList::~TZKTecoPushDeviceList() {
  // Terminals (and their databases) go before the master database.
  std::lock_guard<std::recursive_mutex> g(FLock);
  Clear();
}

TZKTecoPushDeviceStatusCallback TZKTecoPushDeviceList::GetOnStatus() const {
  std::lock_guard<std::mutex> g(FEventLock);
  return FOnStatus;
}

TZKTecoPushDeviceDataCallback TZKTecoPushDeviceList::GetOnData() const {
  std::lock_guard<std::mutex> g(FEventLock);
  return FOnData;
}

void TZKTecoPushDeviceList::SetOnStatus(TZKTecoPushDeviceStatusCallback aCallback) {
  {
    std::lock_guard<std::mutex> g(FEventLock);
    FOnStatus = aCallback;
  }
  for (TZKTecoPushDevice *d : Devices()) d->SetOnStatus(aCallback);
}

void TZKTecoPushDeviceList::SetOnData(TZKTecoPushDeviceDataCallback aCallback) {
  {
    std::lock_guard<std::mutex> g(FEventLock);
    FOnData = aCallback;
  }
  for (TZKTecoPushDevice *d : Devices()) d->SetOnData(aCallback);
}

void TZKTecoPushDeviceList::InsertItem(int Index, const QString &S, TObject *AObject) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  if (AObject && FOwnsObjects) FreeObject(AObject);
  TqvkCustomColumnList::InsertItem(Index, S, NewDevice().release());
}

int TZKTecoPushDeviceList::AddObject(const QString &S, TObject *AObject) { return AddDevice(-1, S, AObject); }

void TZKTecoPushDeviceList::InsertObject(int Index, const QString &S, TObject *AObject) {
  AddDevice(Index, S, AObject);
}

int TZKTecoPushDeviceList::AddDevice(int, const QString &S, TObject *AObject) {
  {
    std::lock_guard<std::recursive_mutex> g(FLock);
    if (AObject) {
      const int i = IndexOfObject(AObject);
      if (i >= 0) return i;
      // The list makes its own terminal objects.
      if (FOwnsObjects) FreeObject(AObject);
    }
  }
  TqvkCustomStrings lines;
  lines.SetLineBreak(QStringLiteral("\t"));
  lines.SetText(TqvkCustomStrings::Trim(S));
  return UpdateFromStrings(&lines);
}

int TZKTecoPushDeviceList::UpdateFromStrings(const TStringList *aSL) {
  if (!aSL || aSL->Count() == 0) return -1;
  TZKTecoPushMasterDBAliases aliases;
  TqvkCustomStrings lines;
  int snLine = -1;
  for (int i = 0; i < aSL->Count(); ++i) {
    const QString line = aSL->Get(i);
    const qsizetype p = line.indexOf(aSL->NameValueSeparator());
    QString name = p >= 0 ? line.left(p) : line, value = p >= 0 ? line.mid(p + 1) : QString();
    TZKTecoPushMasterDBAliases::ReplaceAlias(&aliases, name, value, name, value);
    if (snLine < 0 && name == QLatin1String("SN")) snLine = lines.Count();
    lines.Add(name + QLatin1Char('=') + value);
  }
  // A row needs its serial number: without one no request could ever find it.
  if (snLine < 0 || lines.ValueFromIndex(snLine).isEmpty()) return -1;
  if (snLine > 0) lines.Move(snLine, 0);

  TZKTecoPushDevice *device = nullptr;
  int index = -1;
  {
    std::lock_guard<std::recursive_mutex> g(FLock);
    const QString first = lines.Get(0);
    for (int i = 0; i < Count() && index < 0; ++i) {
      const QStringList cells = SplitCells(Get(i));
      if (!cells.isEmpty() && cells[0] == first) index = i;
    }
    if (index < 0) index = Count();
    if (!UpdateRow(&lines, index)) return -1;
    device = GetDevice(index);
  }
  if (!device) return -1;
  device->SetParent(this);
  device->SetOnData(GetOnData());
  device->SetOnStatus(GetOnStatus());
  return index;
}

bool TZKTecoPushDeviceList::UpdateRow(const TStringList *aSL, int &vIndex, const TStringList *aAliases) {
  if (!aSL) return false;
  try {
    std::lock_guard<std::recursive_mutex> g(FLock);
    if (vIndex < 0 || vIndex > Count()) vIndex = Count();
    if (vIndex == Count()) InsertItem(vIndex, QStringLiteral("SN=") + aSL->Values(QStringLiteral("SN")), nullptr);
    for (int i = 0; i < aSL->Count(); ++i) {
      QString name = aSL->Names(i), value = aSL->ValueFromIndex(i);
      if (name == QLatin1String("SN")) continue;
      if (aAliases) TqvkCustomStructAliases::ReplaceAlias(aAliases, name, value, name, value);
      SetCellNameValue(vIndex, name, value);
    }
    return true;
  } catch (const std::exception &) {
    return false;
  }
}

bool TZKTecoPushDeviceList::CheckInList(const QString &aSerialNumber, int &vIndex, TZKTecoPushDevice *&vDevice) {
  const QString head = QStringLiteral("SN=") + aSerialNumber.toUpper();
  TZKTecoPushDevice *device = nullptr;
  {
    std::lock_guard<std::recursive_mutex> g(FLock);
    for (int i = 0; i < Count(); ++i) {
      const QString line = Get(i);
      if (line == head || line.startsWith(head + cTab)) {
        vIndex = i;
        device = GetDevice(i);
        break;
      }
    }
  }
  if (!device) return false;
  vDevice = device;
  device->SetLastRequest(Now());
  return true;
}

bool TZKTecoPushDeviceList::CheckInList(const QString &aSerialNumber, int &vIndex) {
  TZKTecoPushDevice *d = nullptr;
  return CheckInList(aSerialNumber, vIndex, d);
}

bool TZKTecoPushDeviceList::CheckInList(const QString &aSerialNumber) {
  int i = -1;
  return CheckInList(aSerialNumber, i);
}

TZKTecoPushDevice *TZKTecoPushDeviceList::GetDevice(int aIndex) const {
  std::lock_guard<std::recursive_mutex> g(FLock);
  if (aIndex < 0 || aIndex >= Count()) return nullptr;
  return qobject_cast<TZKTecoPushDevice *>(GetObject(aIndex));
}

QList<TZKTecoPushDevice *> TZKTecoPushDeviceList::Devices() const {
  QList<TZKTecoPushDevice *> r;
  std::lock_guard<std::recursive_mutex> g(FLock);
  for (int i = 0; i < Count(); ++i)
    if (auto *d = qobject_cast<TZKTecoPushDevice *>(GetObject(i))) r << d;
  return r;
}

void TZKTecoPushDeviceList::UpdateDBRow(int aIndex) {
  TqvkCustomStrings lines;
  QString sn;
  {
    std::lock_guard<std::recursive_mutex> g(FLock);
    if (aIndex < 0 || aIndex >= Count()) return;
    RowAsStrings(aIndex, lines);
    sn = GetCellValue(aIndex, 0);
  }
  // Written without holding the list: the database works on its own thread.
  lines.SetLineBreak(QStringLiteral("\r\n"));
  FDB->UpdateTable(QStringLiteral("Devices"), &lines);
  TqvkCustomStrings token;
  FDB->QueryTable(QStringLiteral("Devices"), &token, nullptr, QStringLiteral("Token"), QStringLiteral("SN=?"), QVariantList{sn});
  const QString value = QString::number(StrToInt64Def(token.Values(QStringLiteral("Token")), 0));
  std::lock_guard<std::recursive_mutex> g(FLock);
  for (int i = 0; i < Count(); ++i)
    if (GetCellValue(i, 0) == sn) {
      SetCellNameValue(i, QStringLiteral("Token"), value);
      break;
    }
}

void TZKTecoPushDeviceList::UpdateDB(int aIndex) {
  if (aIndex >= 0) {
    UpdateDBRow(aIndex);
    return;
  }
  int n = 0;
  {
    std::lock_guard<std::recursive_mutex> g(FLock);
    n = Count();
  }
  for (int i = 0; i < n; ++i) UpdateDBRow(i);
}

// =============================================================================================

TZKTecoPushOptionList::TZKTecoPushOptionList(QObject *aParent) : TqvkCustomColumnList(aParent) {
  SetColumnSeparator(QLatin1Char('\t'));
  SetNameValueSeparator(QLatin1Char('\t'));
  SetCellNameValueSeparator(QLatin1Char('='));
}

int TZKTecoPushOptionList::Add(const QString &OptionName, const QString &OptionValue) {
  return TqvkCustomColumnList::Add(QStringLiteral("OptionName=") + OptionName + QStringLiteral("\tOptionValue=") +
                                   OptionValue);
}
