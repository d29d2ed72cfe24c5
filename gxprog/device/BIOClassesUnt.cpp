/*
 * Holds what the program knows of one terminal (address, window table, key cache, log) and gives
 * most device operations a body that does nothing and reports no success, for terminal classes to
 * replace. The working parts are the copying of a device, the lookup of a key in shared memory,
 * the binding of the key cache to a terminal's serial, and the saving and loading of a whole
 * configuration. Loading checks the text, fills the cache inside a batch and then hands over to
 * ReplaceKeysOnDevice, which ends that batch. Failures are mostly returned as false, with details
 * left through SetLastError or the cache failure fields.
 */
#include "BIOClassesUnt.h"

#include <QCryptographicHash>
#include <QDir>
#include <QRegularExpression>

#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "uPing.h"
#include "uClockWait.h"
#include "uDriverText.h"

using drivertext::BoolText;

// ------------------------------------------------------------------------------------------------
// Construction

TBIODevice::TBIODevice() : TBIODevice(0, 4370, QStringLiteral("192.168.1.70"), tpStandalone) {}

TBIODevice::TBIODevice(TTransportProtocol TranspProt) : TBIODevice(0, 4370, QStringLiteral("192.168.1.70"), TranspProt) {}

TBIODevice::TBIODevice(int aID, int aPort, const QString &aIPAddr, TTransportProtocol TranspProt) {
  FID = aID;
  FPort = aPort;
  FIPAddr = aIPAddr;
  FConnected = false;
  FIsOpros = true;
  FIsLost = false;
  FShedules = std::make_unique<TBIOShedules>();
  FIdentTypes = std::make_unique<TIdentTypes>();
  FFKeyList = std::make_unique<TBIOKeyList>(this);
  // Bound at call time, so a descendant's overrides receive the cache's notifications.
  FFKeyList->OnAdded = [this](TBIOKey *K) { KeyListAdded(K); };
  FFKeyList->OnChange = [this](TBIOKey *K) { KeyListChange(K); };
  FFKeyList->OnDelete = [this](int id) { KeyListDelete(id); };
  FFKeyList->OnClear = [this]() { KeyListClear(); };
  FFKeyList->OnEndUpdate = [this]() { KeyListEndUpdate(); };
  FLogList = std::make_unique<TBIOLog>(*this);
  FEvents = std::make_unique<TBIOEvents>();
  // The cache starts without a file; BindKeysCash or Clone gives it a path later.
  FFKeyList->SetFilePath(QString());
  FFingerReadTouchCount = 3;
  FTranspProt = TranspProt;
  FrwSystemOption = false;
  FrNetworkOnOption = false;
  FFirmwareExp = QStringLiteral("*.*");
  FAdminReg = false;
  FAdminChangePass = false;
  FDataSetIsSynchronized = false;
  FCancelOperation = false;
}

// The key list's callbacks capture this object, so the list is released here while the other
// members still exist. Should it call back during its own destruction, the virtual calls reach
// this class's empty bodies, because the descendant's part is already gone.
TBIODevice::~TBIODevice() {
  FShedules.reset();
  FFKeyList.reset();
  FIdentTypes.reset();
  if (FLogList) FLogList->Clear();
  FLogList.reset();
  FEvents.reset();
  // Undoes the mapping that GetKeyFromMemory keeps open between calls; munmap needs the length
  // that was mapped, hence the stored size.
  if (pKeyDeviceInfo) ::munmap(const_cast<TBIOAdds *>(pKeyDeviceInfo), FKeyDeviceInfoSize);
}

// Creates a device of the run-time class of t, or of this object when t is null, and copies the
// settings of t into it. The copy takes over the file paths of the window table and the key cache.
// The caller owns the result.
std::unique_ptr<TBIODevice> TBIODevice::Clone(const TBIODevice *t, bool aConnect) const {
  const QMetaObject *cls = t ? t->metaObject() : metaObject();
  QObject *o = cls->newInstance();
  auto *d = qobject_cast<TBIODevice *>(o);
  // newInstance() gives null for a class without an invokable constructor that takes no arguments;
  // deleting null does nothing, so one branch serves that case and an object of a foreign type.
  if (!d) {
    delete o;
    return nullptr;
  }
  std::unique_ptr<TBIODevice> r(d);
  // Without a source there is nothing to copy, and aConnect has no effect: the caller gets a fresh
  // device with its constructor's defaults.
  if (!t) return r;
  r->SetProtocol(t->Protocol());
  r->SetDeviceID(t->ID());
  r->SetToken(t->Token());
  r->FIPAddr = t->FIPAddr;
  r->FIsOpros = t->FIsOpros;
  r->FAlias = t->FAlias;
  r->FPort = t->FPort;
  r->SetPushSession(t->PushSession());
  r->SetServerAddress(t->ServerAddress());
  r->FDateAddons = t->FDateAddons;
  // Through SetClock, so that the copy's transport reads the same clock.
  if (t->FClock) r->SetClock(*t->FClock);
  r->FShedules->SetFilePath(t->FShedules->FilePath());
  r->FFKeyList->SetFilePath(t->FFKeyList->FilePath());
  if (!aConnect) return r;
  r->RefreshConnect();
  // The flag follows the source, whatever RefreshConnect() returned. It is set directly, so
  // SetConnected's log line and its resetting of other flags do not take place.
  r->FConnected = t->FConnected;
  return r;
}

bool TBIODevice::Pause(int aMs) const {
  // The abort test is handed to the wait, so that a pause can end before aMs has passed when the
  // exchanges are aborted.
  return ClockWait(Clock(), aMs, [this] { return ExchangesAborted(); });
}

void TBIODevice::DebugLog(const QString &aText, bool aSave) {
  // The log list is tested as well as the mode, since the destructor releases it.
  if (!FDebugMode || !FLogList) return;
  try {
    FLogList->AddLog(aText, aSave);
  } catch (...) {
    // Logging never stops a device operation.
  }
}

void TBIODevice::SetLastError(int Code, const QString &Msg) {
  // Only positive codes are logged; the -1 that ConfigFromText sets is stored without a line in
  // the log. The log receives the whole message, the stored one is cut to 255 characters.
  if (Code > 0) DebugLog(QStringLiteral("SetLastError@Code: %1, Msg: %2").arg(Code).arg(Msg));
  FLastError.Code = Code;
  FLastError.Msg = Msg.left(255);
}

// ------------------------------------------------------------------------------------------------
// Shared memory of the Polvar core

bool TBIODevice::GetKeyFromMemory(int KeyID, TBIOKeyRec &KR) {
  // Works in two steps: the key's own block fills the whole record, then the terminal's block of
  // additions supplies the three short strings. KR may therefore already be changed when the
  // result is false, for instance when the additions hold no entry for KeyID.
  try {
    {
      const QByteArray name = "/polvarkeys" + QByteArray::number(KeyID);
      const int fd = ::shm_open(name.constData(), O_RDONLY, 0);
      if (fd < 0) return false;
      struct stat st{};
      // The size is checked before mapping because touching pages past the end of the shared
      // object raises a signal, which the catch below cannot handle.
      if (::fstat(fd, &st) == 0 && st.st_size >= qint64(sizeof(TBIOKeyRec))) {
        void *view = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
        if (view != MAP_FAILED) {
          // Copied out because the view is unmapped right afterwards.
          std::memcpy(&KR, view, sizeof(TBIOKeyRec));
          ::munmap(view, size_t(st.st_size));
        }
      }
      ::close(fd);
    }
    // The additions are mapped at the first call and kept for the later ones. The mapping is
    // shared, so changes made by the writing process show up without mapping again.
    if (!pKeyDeviceInfo) {
      const QByteArray name = "/polvarkeysadd" + QByteArray::number(FID);
      const int fd = ::shm_open(name.constData(), O_RDONLY, 0);
      if (fd < 0) return false;
      struct stat st{};
      if (::fstat(fd, &st) == 0 && st.st_size >= qint64(sizeof(TBIOKeyAdd))) {
        // A block shorter than the full 3001 entries is read only as far as it goes.
        const size_t size = std::min<size_t>(size_t(st.st_size), sizeof(TBIOAdds));
        void *view = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
        if (view != MAP_FAILED) {
          // The pages stay mapped after the descriptor is closed. The size is kept for counting
          // the entries below and for unmapping in the destructor.
          pKeyDeviceInfo = static_cast<const TBIOAdds *>(view);
          FKeyDeviceInfoSize = size;
        }
      }
      ::close(fd);
      if (!pKeyDeviceInfo) return false;
    }
    // Entry 0 carries the count and no key, hence the minus one: a block with room for 10 entries
    // leaves indexes 1 to 9.
    const int available = int(FKeyDeviceInfoSize / sizeof(TBIOKeyAdd)) - 1;
    // The count is written by another process, so it is held to the table's highest index and to
    // what is really mapped. A count of zero or less skips the loop.
    const int count = std::min({int(pKeyDeviceInfo->Items[0].IntParam), cBIOAddsMaxIndex, available});
    for (int i = 1; i <= count; ++i) {
      const TBIOKeyAdd &e = pKeyDeviceInfo->Items[i];
      // The first entry with this ID wins; later duplicates are not looked at.
      if (e.IntParam != KeyID) continue;
      auto copy = [](TShortString<56> &vTo, const TShortString<56> &aFrom) {
        std::memcpy(&vTo, &aFrom, sizeof vTo);
        // The length comes from shared memory as well; capping it at 56 keeps later readers of the
        // string inside its characters.
        if (vTo.Len > 56) vTo.Len = 56;
      };
      copy(KR.sh1, e.sh1);
      copy(KR.sh2, e.sh2);
      copy(KR.sh3, e.sh3);
      return true;
    }
    return false;
  } catch (...) {
    return false;
  }
}

// ------------------------------------------------------------------------------------------------
// Base bodies

void TBIODevice::DoProgress(int Step, int StepCount, int ActionID, bool Success, const QStringList &ParamArr) {
  DebugLog(QStringLiteral("Progress@Step: %1 , StepCount: %2, ActionID: %3, Success: %4")
               .arg(Step)
               .arg(StepCount)
               .arg(ActionID)
               .arg(BoolText(Success)));
  // The step is logged first, so it is recorded in debug mode even when nobody listens to
  // OnProgress.
  if (OnProgress) OnProgress(Step, StepCount, ActionID, Success, ParamArr);
}

void TBIODevice::SetFirmwareExp(const QString &Value) { FFirmwareExp = Value; }
void TBIODevice::SetAdminReg(bool Value) { FAdminReg = Value; }
void TBIODevice::SetAdminChangePass(bool Value) { FAdminChangePass = Value; }

QString TBIODevice::GetFirmwareVersion() { return QString(); }
QString TBIODevice::GetFirmwareBuild() { return QString(); }
QString TBIODevice::GetSerialNumber() { return QString(); }
QString TBIODevice::GetSDKVersion() { return QString(); }
int TBIODevice::GetDeviceVersion() { return 0; }

// Besides the flag itself, connecting clears the lost mark, and disconnecting marks the
// configuration as not read, so that what was read in one connection does not count as current in
// the next.
void TBIODevice::SetConnected(bool Value) {
  DebugLog(QStringLiteral("Connected@") + BoolText(Value));
  FConnected = Value;
  if (Value)
    FIsLost = false;
  else
    FConfigurationReaded = false;
}

QString TBIODevice::GetTypeName() const { return QString(); }
QString TBIODevice::GetShortTypeName() const { return QString(); }
void TBIODevice::SetIPAddr(const QString &Value) { FIPAddr = Value; }
void TBIODevice::SetDHCP(bool Value) { FDHCP = Value; }
void TBIODevice::SetSubMask(const QString &Value) { FSubMask = Value; }
QString TBIODevice::GetBuildVersion() { return QString(); }

// The setters of this group drop their value where the getter gives a fixed answer: after
// SetLockPeriod(5), GetLockPeriod() still gives 0. A terminal class has to supply both halves of
// such a pair.
int TBIODevice::GetLockPeriod() { return 0; }
void TBIODevice::SetLockPeriod(int) {}
int TBIODevice::GetSpeakerVolume() { return 0; }
void TBIODevice::SetSpeakerVolume(int) {}
void TBIODevice::SetFireFreeAccess(bool) {}
bool TBIODevice::GetFireFreeAccess() { return false; }
void TBIODevice::SetDoorRelayMode(bool) {}
bool TBIODevice::GetDoorRelayMode() { return false; }
int TBIODevice::GetAlarmErrorTimes() { return 0; }
void TBIODevice::SetAlarmErrorTimes(int) {}
int TBIODevice::GetAlarmDuration() { return 0; }
void TBIODevice::SetAlarmDuration(int) {}
int TBIODevice::GetDoorSensorDelay() { return 0; }
void TBIODevice::SetDoorSensorDelay(int) {}
bool TBIODevice::GetStopAlarm() { return false; }
ArrayOfAlarmRec TBIODevice::GetAlarmsParams() { return {}; }
void TBIODevice::SetAlarmsParams(const ArrayOfAlarmRec &) {}
int TBIODevice::GetDoorSensorTimeout() { return 0; }
void TBIODevice::SetDoorSensorTimeout(int) {}
void TBIODevice::SetDoorState(bool) {}
bool TBIODevice::GetDoorState() { return false; }
QString TBIODevice::GetDeviceTime() { return QString(); }
int TBIODevice::GetReadAccessProtocol() { return 0; }
bool TBIODevice::GetReadEvents() { return false; }
int TBIODevice::GetReadOperationProtocol() { return 0; }
void TBIODevice::SetRealtimeMode(bool Value) { FRealtimeMode = Value; }
void TBIODevice::SetProtocol(TTransportProtocol Value) { FTranspProt = Value; }
int TBIODevice::GetAlgoVersion() { return 0; }
void TBIODevice::SetAlgoVersion(int) {}
QStringList TBIODevice::GetAlgoList() { return {}; }
void TBIODevice::SetEnabledDevice(bool Value) { FEnabledDevice = Value; }
void TBIODevice::SetExclusiveAccess(bool Value) { FExclusiveAccess = Value; }
bool TBIODevice::GetExclusiveAccess() { return FExclusiveAccess; }
void TBIODevice::SetDeviceID(int Value) { FID = Value; }
void TBIODevice::SetServerAddress(const QString &Value) { FServerAddress = Value; }
void TBIODevice::SetPushSession(std::shared_ptr<TPushSessionState> aSession) { FPushSession = std::move(aSession); }
void TBIODevice::SetToken(int Value) { FToken = Value; }

// These are the targets of the cache callbacks set in the constructor. They are empty so that a
// terminal class overrides just the notifications it needs.
void TBIODevice::KeyListAdded(TBIOKey *) {}
void TBIODevice::KeyListChange(TBIOKey *) {}
void TBIODevice::KeyListDelete(int) {}
void TBIODevice::KeyListClear() {}
void TBIODevice::KeyListEndUpdate() {}

bool TBIODevice::RefreshConnect() { return false; }
bool TBIODevice::Connect(bool, bool) { return false; }
std::unique_ptr<TBIODevice> TBIODevice::CreateCorrectBIOClass() { return nullptr; }
bool TBIODevice::Disconnect() { return false; }

bool TBIODevice::Ping() {
  QString output;
  // The result is kept in FPinged as well as returned, while the text of the ping is dropped.
  // FConnected is neither consulted nor changed.
  FPinged = PingByExe(FIPAddr, QStringLiteral("-n 1 -w 200"), output);
  return FPinged;
}

bool TBIODevice::Restart() { return false; }
bool TBIODevice::ClearDevice() { return false; }
bool TBIODevice::GetDeviceNetInfo() { return false; }
bool TBIODevice::ReadDeviceParameters() { return false; }
bool TBIODevice::Synchronize() { return false; }
bool TBIODevice::SetID(int) { return false; }
bool TBIODevice::WriteTerminalNumber(int) { return false; }
int TBIODevice::ReadTerminalNumber() { return -1; }
bool TBIODevice::SetNetwork(const QString &, const QString &, int) { return false; }
int TBIODevice::DeviceStatus(int) { return 0; }
bool TBIODevice::Abort() { return true; }
bool TBIODevice::Refresh() { return false; }
bool TBIODevice::FreeAccess() { return false; }
bool TBIODevice::RestoreAccess() { return false; }
bool TBIODevice::CheckSDKVersion() { return false; }
bool TBIODevice::ReadAlarmParam(int &, int &, int &) { return false; }
bool TBIODevice::WriteAlarmParam(int, int, int) { return false; }
bool TBIODevice::OpenDoor() { return false; }
bool TBIODevice::OpenDoor(int) { return false; }
bool TBIODevice::CloseDoor() { return false; }

bool TBIODevice::DeleteKey(int) { return false; }
// Refuses null and leaves the work to the overload that takes an ID, so a terminal class that
// supplies that one serves both.
bool TBIODevice::DeleteKey(TBIOKey *K) { return K ? DeleteKey(K->ID()) : false; }
void TBIODevice::DeleteKeys() {}
void TBIODevice::ClearKeys() {}
QList<int> TBIODevice::ReadKeysBack(const QList<int> &aIDs) { return aIDs; }
QStringList TBIODevice::KeyDifferences(const TBIOKey &, const TBIOKey &) const { return {}; }
bool TBIODevice::ReadWindows() {
  // ReadShedules returns nothing, so its outcome cannot be told here and the answer stays false
  // even if an override did read the windows.
  ReadShedules();
  return false;
}
void TBIODevice::ClearKeeperData() {}
std::unique_ptr<TBIOKey> TBIODevice::ReadKey(int) { return nullptr; }
TBIOKeyList *TBIODevice::ReadKeys() { return nullptr; }
TBIOKeyList *TBIODevice::ReadKeys(bool) { return nullptr; }
bool TBIODevice::WriteKey(TBIOKey *) { return false; }
void TBIODevice::WriteKeys(TBIOKeyList *) {}
bool TBIODevice::WriteAllKeys() { return false; }
// Expects the cache to hold the new keys in an open batch and ends that batch on both normal ways
// out: cancelled on failure, completed on success. An empty aWindows means that just the keys are
// replaced and the window table stays as it is.
bool TBIODevice::ReplaceKeysOnDevice(const QString &aWindows) {
  // Taken before the new windows are loaded, so that the table can be put back if the terminal
  // refuses the keys.
  const QString before = FShedules->AsText();
  if (!aWindows.isEmpty()) FShedules->LoadAllShedulesFromString(aWindows);
  // The order matters: clearing after writing would remove the new keys. When clearing fails,
  // writing is not tried.
  if (!ClearDevice() || !WriteAllKeys()) {
    FFKeyList->CancelUpdate();
    FShedules->LoadAllShedulesFromString(before);
    return false;
  }
  // The keys are on the terminal: the cache holds them, whether or not the windows follow.
  FFKeyList->EndUpdate();
  // A false from here means that the keys were written but the windows were not; neither the cache
  // nor the window table is rolled back then.
  return aWindows.isEmpty() || WriteShedules();
}
int TBIODevice::GetAdminKeysCount() { return 0; }
bool TBIODevice::GetAdminKeys(QString &) { return false; }
bool TBIODevice::SetAdminKeys(const QString &) { return false; }
bool TBIODevice::BlockKey(TBIOKey *, bool) { return false; }
bool TBIODevice::CheckCompatibilityKeyAndDevice(TBIOKey *) { return false; }
// LoadKeysCashFromString and ConfigFromText pass such a key to the parsing of key texts, so a
// terminal class with a key type of its own changes both by overriding this one method.
std::unique_ptr<TBIOKey> TBIODevice::CreateNewKey() { return std::make_unique<TBIOKey>(); }
void TBIODevice::SyncKeysWithCash(TBIODataSet *) {}

bool TBIODevice::SyncKeysWithDataSet(TBIODataSet *, bool) {
  // A terminal class supplies this; the bare model has nothing to synchronise with.
  throw std::logic_error("TBIODevice::SyncKeysWithDataSet is abstract");
}

bool TBIODevice::LoadKeysCash() { return false; }
bool TBIODevice::KeysMatchCash(const TLoadDeviceCache &) { return false; }
void TBIODevice::NoteKeysWhole(const TLoadDeviceCache &) {}

bool TBIODevice::LoadKeysCashFromString(const QString &DataSet) {
  // An empty text is refused before the cache is touched, so it cannot stand for an empty set of
  // keys.
  if (DataSet.isEmpty()) return false;
  std::unique_ptr<TBIOKey> K = CreateNewKey();
  return FFKeyList->LoadBIOKeysCashFromString(DataSet, K.get(), true);
}

bool TBIODevice::ReadNewPalm(int) { return false; }
bool TBIODevice::ReadNewFace(int) { return false; }
bool TBIODevice::ReadNewFinger(int) { return false; }
bool TBIODevice::ReadNewCard(int) { return false; }
bool TBIODevice::ReadNewQR(int) { return false; }
bool TBIODevice::ReadNewSpecQR(int) { return false; }
int TBIODevice::GetUserFinger(int, QString &) { return 0; }
int TBIODevice::GetUserPalm(int, QString &) { return 0; }
int TBIODevice::GetUserFace(int, QString &) { return 0; }
bool TBIODevice::SetUserFoto(int, const QString &) { return false; }
int TBIODevice::GetUserFoto(int, QString &) { return 0; }

quint8 TBIODevice::WriteKeyShedule(TBIOKey *, const std::vector<quint8> &, bool) { return 0; }
bool TBIODevice::SetTimeWindow(int, const QString &) { return false; }
void TBIODevice::ReadShedules() {}
bool TBIODevice::WriteShedules() { return false; }
bool TBIODevice::WriteShedule(quint16) { return false; }
void TBIODevice::RemoveUnusedShedule(const QString &) {}

QString TBIODevice::DisplayName() { return QString(); }

// The folder is joined as it stands and must end in a separator. ID 5 with the serial "AB12" gives
// "5_AB12.km"; a serial such as "A/B" gives "5_h" followed by 32 hex digits of its hash, so the
// same serial leads to the same file each time.
QString TBIODevice::KeysCashPath(const QString &aFolder, int aID, const QString &aSerial) {
  // The serial comes from the terminal: only a plain name goes into the file name as it is, so no
  // answer can point the cache outside its folder.
  static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
  const QString serial = plain.match(aSerial).hasMatch()
                             ? aSerial
                             : QStringLiteral("h") + QString::fromLatin1(QCryptographicHash::hash(aSerial.toUtf8(),
                                                                                                 QCryptographicHash::Sha256)
                                                                             .toHex()
                                                                             .left(32));
  return aFolder + QString::number(aID) + QLatin1Char('_') + serial + QStringLiteral(".km");
}

// Ties the key cache to the file of one terminal; true means that the file carries this serial as
// its owner. Without a cache folder nothing changes. On the other failures the cache is left with
// an empty path, and unless the serial was blank, either the foreign owner fields or the failure
// fields say why.
bool TBIODevice::BindKeysCash(const QString &aSerial) {
  if (FCashFolder.isEmpty()) return false;
  const QString serial = aSerial.trimmed();
  // The synchronised mark was about the keys of the terminal bound before.
  if (!serial.isEmpty() && !FCashSerial.isEmpty() && serial != FCashSerial) {
    FDataSetIsSynchronized = false;
    FCountsBeyondKeys = TLoadDeviceCache::Empty();
  }
  // A blank serial leaves the remembered one in place, so binding the same terminal again
  // afterwards keeps its synchronised mark.
  if (!serial.isEmpty()) FCashSerial = serial;
  // Cleared at each attempt, so that the fields describe this binding and not an earlier one.
  FForeignCashOwner.clear();
  FForeignCashFile.clear();
  FCashFailureFile.clear();
  FCashFailure.clear();
  // The path has to be set before the owner is read, because the checks below ask the key list for
  // the database file name.
  FFKeyList->SetFilePath(serial.isEmpty() ? QString() : KeysCashPath(FCashFolder, FID, serial));
  if (serial.isEmpty()) return false;
  // Whose the file is, is read before the cache opens it: opening makes missing tables and brings
  // an older layout up to date, which must not happen to another terminal's file.
  QString recorded;
  if (TBIOKeyList::ReadOwnerSerial(FFKeyList->DataBaseFileName(), recorded) && !recorded.isEmpty() &&
      recorded != serial) {
    // The owner and file name are noted while the path is still set; it is emptied a few lines
    // below.
    FForeignCashOwner = recorded;
    FForeignCashFile = FFKeyList->DataBaseFileName();
    DebugLog(QStringLiteral("KeysCash@%1@%2").arg(FFKeyList->DataBaseFileName(), recorded));
    FFKeyList->SetFilePath(QString());
    return false;
  }
  // Asks again, now through the cache itself. A file without an owner is claimed for this serial,
  // and the binding fails if the claim cannot be written.
  const QString owner = FFKeyList->OwnerSerial();
  if (owner == serial || (owner.isEmpty() && FFKeyList->SetOwnerSerial(serial))) return true;
  if (!owner.isEmpty()) {
    FForeignCashOwner = owner;
    FForeignCashFile = FFKeyList->DataBaseFileName();
  } else {
    FCashFailureFile = FFKeyList->DataBaseFileName();
    FCashFailure = FFKeyList->FailureReason();
    // Guarantees a reason: whenever FCashFailureFile is set, FCashFailure is not empty.
    if (FCashFailure.isEmpty()) FCashFailure = QStringLiteral("файл не удалось открыть");
  }
  DebugLog(QStringLiteral("KeysCash@%1@%2").arg(FFKeyList->DataBaseFileName(), owner));
  // Detached, so that later key changes do not go into a file that belongs to another terminal or
  // could not be claimed.
  FFKeyList->SetFilePath(QString());
  return false;
}

QString TBIODevice::GetDefaultName() {
  const QString type = GetTypeName();
  const int blank = int(type.indexOf(QLatin1Char(' ')));
  // The part after the first blank names the model: "Maker X7" with ID 3 gives "X7_3", a type
  // without a blank gives just "3". The address follows when there is one.
  QString name = blank >= 0 ? type.mid(blank).trimmed() : QString();
  name = name.isEmpty() ? QString::number(FID) : name + QLatin1Char('_') + QString::number(FID);
  if (!FIPAddr.isEmpty()) name += QLatin1Char('_') + FIPAddr;
  return name;
}

bool TBIODevice::ClearOperationProtocol() { return false; }
bool TBIODevice::ClearAccessProtocol() { return false; }
bool TBIODevice::ClearEvents() { return false; }

QString TBIODevice::ConfigToText() {
  QString r = FShedules->AsText();
  // Character 1 separates the windows from the keys, and ConfigFromText splits at the same
  // character, so neither part may contain it.
  r += QChar(1);
  r += FFKeyList->SaveKeysToString();
  return r;
}

bool TBIODevice::ReadConfigText(QString &vText) {
  // The text comes from the window table and key cache in the program, not from the terminal, so
  // nothing is asked of the device here and the result is true.
  vText = ConfigToText();
  return true;
}

bool TBIODevice::IsValidShedulesText(const QString &aText) const {
  TStringList lines;
  lines.SetText(aText);
  // One line per index from 0 to MaxIndex(), so a line's position is its window number; a missing
  // or additional line would shift or lose windows.
  if (lines.Count() != FShedules->MaxIndex() + 1) return false;
  static const QRegularExpression mask(QStringLiteral("^\\d{56}="));
  // Lines before StartIndex() count towards the total but are not checked. The pattern asks for 56
  // digits and "=", not for sensible times, so "9999" would pass as an hour and minute.
  for (int i = FShedules->StartIndex(); i < lines.Count(); ++i)
    if (!mask.match(lines.Get(i)).hasMatch()) return false;
  return true;
}

bool TBIODevice::ConfigFromText(const QString &aText) {
  // Tells the catch below whether the cache batch is still open and has to be cancelled there.
  bool batchOpen = false;
  try {
    const QStringList pieces = aText.split(QChar(1));
    // At least the windows and the keys must be present; pieces after the second are ignored.
    if (pieces.size() < 2) return false;
    const QString &windows = pieces[0];
    const QString &keyText = pieces[1];
    // The whole file is read and checked before the cache, the window table or the terminal
    // changes: a damaged file must not leave a cleared terminal behind.
    if (windows.isEmpty() || !IsValidShedulesText(windows)) return false;
    // The keys are parsed into a separate list first, so a faulty key text ends the load with the
    // cache still unchanged.
    std::unique_ptr<TBIOKey> proto = CreateNewKey();
    std::vector<std::unique_ptr<TBIOKey>> keys;
    if (!FFKeyList->ParseKeysText(keyText, proto.get(), true, keys)) return false;

    FFKeyList->BeginUpdate();
    batchOpen = true;
    if (!FFKeyList->StoreParsedKeys(keys, true)) {
      // Cleared before EndUpdate(), so that an exception from that call does not lead to a second
      // ending of the batch.
      batchOpen = false;
      FFKeyList->EndUpdate();
      // The file was sound: what failed is the program's own copy of the terminal's keys.
      SetLastError(-1, FFKeyList->FilePath().isEmpty()
                           ? QStringLiteral("Ключи прибора не хранятся в программе (кэш ключей прибора не открыт). "
                                            "Ключи в прибор не записаны, прибор не изменен.")
                           : QStringLiteral("Не удалось записать ключи в кэш ключей прибора (файл «%1»). Ключи в "
                                            "прибор не записаны, прибор не изменен.")
                                 .arg(QDir::toNativeSeparators(FFKeyList->DataBaseFileName())));
      return false;
    }
    // The result says whether the terminal now holds the whole configuration; when the keys
    // cannot be written, the terminal stays as it was, and so do the cache and the window table
    // that mirror it (the replacement ends the cache's batch either way).
    batchOpen = false;
    // Called with the batch open, as ReplaceKeysOnDevice requires; the flag was cleared just
    // before because that method ends the batch itself.
    const bool ok = ReplaceKeysOnDevice(windows);
    FFKeyList->SaveKeyCashToFile();
    // A window table without a file path has nothing to save and counts as saved. The saving runs
    // even when the replacement failed, at which point the table may hold the restored windows.
    const bool saved = FShedules->FilePath().isEmpty() || FShedules->SaveToFile();
    if (ok && !saved)
      SetLastError(-1, QStringLiteral("Ключи записаны в прибор, но окна времени не удалось сохранить в файл «%1».")
                           .arg(QDir::toNativeSeparators(FShedules->FilePath())));
    // False can also mean that the terminal took everything and just the window file could not be
    // written; the message set above tells that case apart.
    return ok && saved;
  } catch (...) {
    // The cancelling has its own try, so that a second exception cannot leave this method in place
    // of the false result.
    if (batchOpen) {
      try {
        FFKeyList->CancelUpdate();
      } catch (...) {
      }
    }
    return false;
  }
}

QString TBIODevice::GetSystemOption(const QString &) { return QString(); }
std::unique_ptr<TStringList> TBIODevice::GetSystemOptions(const QString &) { return nullptr; }
bool TBIODevice::SetSystemOption(const QString &, const QString &) { return false; }
bool TBIODevice::SetSystemOptions(const QString &) { return false; }
QString TBIODevice::GetSystemOptionLocal(const QString &) { return QString(); }
bool TBIODevice::SetSystemOptionLocal(const QString &, const QString &) { return false; }

bool TBIODevice::GetNewWorking(int &) { return false; }
bool TBIODevice::SetNewWorking(int) { return false; }
bool TBIODevice::GetTesmarControId(int, QString &) { return false; }
bool TBIODevice::SetTesmarControId(int, const QString &) { return false; }

bool TBIODevice::FirmwareUpdate(const QString &) { return false; }
bool TBIODevice::WriteDefaultShedules() { return false; }
bool TBIODevice::AdminChahgePass(const QString &) { return false; }
bool TBIODevice::AdminsRegistration() { return false; }
bool TBIODevice::StartIdentify() { return false; }

TTransportProtocolSetOfGroup TBIODevice::getTransportProtocols(const QString &) const { return {}; }

TTransportProtocolSetOfGroup TBIODevice::TransportProtocols() const {
  // metaObject() is virtual, so the name passed on is that of the object's real class, even when
  // called through a pointer to this base.
  return getTransportProtocols(QLatin1String(metaObject()->className()));
}

// ------------------------------------------------------------------------------------------------
// What the windows ask of a driver: a device without it

quint8 TBIODevice::Model() const { return 0; }
QString TBIODevice::AdminPassword() const { return QString(); }
void TBIODevice::LoadAdminSettings(const TGXProgSettings &) {}
bool TBIODevice::AdminRegisteredByPassword() const { return false; }
bool TBIODevice::NewGeneration() const { return false; }
bool TBIODevice::StampsSearchEventEarly() const { return false; }
bool TBIODevice::ReadsLogsBuffered() const { return false; }
// Not every default here is a refusal: true, as here and in CanBeBlocked(), leaves a capability in
// place unless a terminal class withdraws it.
bool TBIODevice::RouteKeepsKeyDates() const { return true; }
// Zero could be taken for a window number, so -1 stands for no reserved window.
int TBIODevice::ReservedDenyWindow() const { return -1; }
bool TBIODevice::FirstWindowFixed() const { return false; }
bool TBIODevice::CanBeBlocked() const { return true; }
QString TBIODevice::ModelName() const { return QLatin1String(metaObject()->className()); }
QString TBIODevice::DefaultWindowsText() const { return QString(); }
bool TBIODevice::ClearKeysOnDevice(bool) { return false; }
bool TBIODevice::RestoreAdminKeys() { return true; }
bool TBIODevice::ReadAllKeysBack() { return false; }
const QMap<int, QStringList> &TBIODevice::KeysLeftOut() const {
  // The method returns a reference, so the empty map has to outlive the call; a local one would be
  // gone by the time the caller reads it.
  static const QMap<int, QStringList> none;
  return none;
}
bool TBIODevice::NamesImportRemovals() const { return false; }
// The -1 is no count, in keeping with NamesImportRemovals() being false, and the set is left as
// the caller passed it.
int TBIODevice::UsersAnImportRemoves(const QString &, std::set<int> &) { return -1; }
bool TBIODevice::ImportInterrupted() const { return false; }
bool TBIODevice::ImportInterruptedBySilence() const { return false; }
bool TBIODevice::PutBackInterruptedImport() { return false; }
QString TBIODevice::ImportMessage() const { return QString(); }
