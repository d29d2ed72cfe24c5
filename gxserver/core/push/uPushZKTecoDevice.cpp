/*
 * Keeps the terminals the server knows and the list that owns them. A terminal object holds no
 * cells of its own: it reads and writes its row of the list under the list's lock, and passes
 * requests and commands on to an exchanger, which for a terminal loaded at start is made at the
 * first need. The list creates the terminal object of each row, finds it by serial number through
 * an index, and queues changed rows for the master database. A row must stand in the list before
 * SetParent runs, because the terminal's kind and enabled state are read from it. Stored rows are
 * read once; when the database is not ready, KeepDBWritten tries again later.
 */
#include "uPushZKTecoDevice.h"

#include "qvklogger.h"
#include "uGXZKTecoPushSDKSQLite.h"
#include "uPushZKTecoAcc.h"
#include "uPushZKTecoAtt.h"
#include "uPushZKTecoExchanger.h"
#include "uTextRules.h"
#include "ZKTecoPushSDKAliases.h"
#include "uLineSeparators.h"

using lineseparators::cTab;

// =============================================================================================
// Terminal

TZKTecoPushDevice::TZKTecoPushDevice(QObject *aParent) : TqvkObject(aParent) {}

// aClock serves only while the terminal has no parent; from SetParent on, Context() gives the
// list's context.
TZKTecoPushDevice::TZKTecoPushDevice(TqvkClock &aClock, QObject *aParent) : TqvkObject(aParent), FOwnContext(aClock) {}

TGXServerContext *TZKTecoPushDevice::Context() const {
  return FParent ? FParent->Context() : FOwnContext.Get();
}

TZKTecoPushDevice::~TZKTecoPushDevice() {
  // exchange(0) hands the deferred kind to just one of this destructor and CreateExchanger, so the
  // list's FDeferred is counted down once per terminal.
  if (FDeferredKind.exchange(0) != 0 && FParent) --FParent->FDeferred;
  // The exchanger stops its database's work and drops its queue before the rest goes.
  FExchangerPtr = nullptr;
  // The published pointer is null and the deferred kind 0 by now, so Exchanger() called from work
  // that is still being stopped gives null: neither the object being destroyed nor a new one.
  FExchanger.reset();
}

// The division drops the fraction: with a limit of 60, an enrolment 60999 ms old gives 60 and
// still holds, and at 61000 ms it is over.
bool TZKTecoPushDevice::EnrollHolds(std::int64_t aStartMs, std::int64_t aNowMs) const {
  // Whole seconds, as the enrolment limit counts them.
  return (aNowMs - aStartMs) / 1000 <= FEnrollTimeout;
}

// During an enrolment the terminal counts as heard of right now, since it may be busy with the
// person in front of it and not poll. This is not a pure getter: once the limit has passed it ends
// the enrolment itself. EnrollFinish takes FEnrollLock, a plain mutex, so neither this method nor
// SilentMs may be called with that lock held.
TDateTime TZKTecoPushDevice::GetLastRequest() {
  const TDateTime start = FStartEnroll.load();
  if (start == 0) return FLastRequest.load();
  const TqvkClock &clock = Context()->Clock();
  if (EnrollHolds(FStartEnrollMs.load(), clock.MonotonicMs())) return clock.WallNow();
  EnrollFinish();
  return qMax(start, FLastRequest.load());
}

// Two readings of one moment: SilentMs measures with the monotonic one, which a corrected wall
// clock cannot disturb, and GetLastRequest gives out the wall time.
void TZKTecoPushDevice::Touch() {
  const TqvkClock &clock = Context()->Clock();
  FLastRequestMs = clock.MonotonicMs();
  FLastRequest = clock.WallNow();
}

// The monotonic counterpart of GetLastRequest, with the same side effect. After an enrolment that
// ran out, silence counts from its start if that is later than the last request: last request at
// 8000, start at 10000, limit 60, asked at 71000 gives 61000 and not 63000.
std::int64_t TZKTecoPushDevice::SilentMs() {
  const std::int64_t now = Context()->Clock().MonotonicMs();
  if (FStartEnroll.load() == 0) return now - FLastRequestMs.load();
  const std::int64_t start = FStartEnrollMs.load();
  if (EnrollHolds(start, now)) return 0;
  EnrollFinish();
  return now - std::max(start, FLastRequestMs.load());
}

// The exchange lets only the call that really changes the state report it, even when several
// threads set the same value. OnStatus() returns a copy, so no lock of the terminal is held while
// the callback runs, and the callback may replace itself.
void TZKTecoPushDevice::SetConnected(bool Value) {
  if (FConnected.exchange(Value) == Value) return;
  if (const TZKTecoPushDeviceStatusCallback cb = OnStatus()) cb(this, Value);
}

// The cell is what survives a restart: SetParent reads it back and takes a missing value as
// enabled. Outside a list both calls below do nothing and only the flag in memory changes.
void TZKTecoPushDevice::SetEnabled(bool Value) {
  if (FEnabled.exchange(Value) == Value) return;
  SetRowValue(QStringLiteral("gxsrvEnabled"), Value ? QStringLiteral("1") : QStringLiteral("0"));
  UpdateMasterDB();
}

// The caller holds FEnrollLock. Numbers stay above 0 because 0 means "no enrolment" to everyone
// who asks.
int TZKTecoPushDevice::StartEnrollLocked() {
  if (++FEnrollCount <= 0) FEnrollCount = 1;
  FEnrollment = FEnrollCount;
  FStartEnrollMs = Context()->Clock().MonotonicMs();
  // Set after FStartEnrollMs: GetLastRequest and SilentMs read without the lock, test FStartEnroll
  // first and then rely on the start in ms belonging to it.
  FStartEnroll = Context()->Clock().WallNow();
  return FEnrollment;
}

// Starts a new enrolment even while one is running. The earlier number is then no longer the
// current one, and EnrollFinishOf with it gives false. ClaimEnrollment is the form that respects a
// running enrolment.
void TZKTecoPushDevice::EnrollStart() {
  std::lock_guard<std::mutex> g(FEnrollLock);
  StartEnrollLocked();
}

// 0 means whichever enrolment is current.
void TZKTecoPushDevice::EnrollFinish() { EnrollFinishOf(0); }

int TZKTecoPushDevice::Enrollment() const {
  std::lock_guard<std::mutex> g(FEnrollLock);
  return FStartEnroll.load() != 0 ? FEnrollment : 0;
}

// Test and start happen under one lock, so of two clients asking at once one gets a number and the
// other 0. An enrolment past its limit still blocks the claim until GetLastRequest, SilentMs or a
// finish has ended it.
int TZKTecoPushDevice::ClaimEnrollment() {
  std::lock_guard<std::mutex> g(FEnrollLock);
  return FStartEnroll.load() != 0 ? 0 : StartEnrollLocked();
}

// The number keeps a late answer from ending somebody else's enrolment: when 4 is over and 5 is
// running, EnrollFinishOf(4) gives false and 5 goes on. With 0 there is no such test, and the
// result is true even when nothing was running.
bool TZKTecoPushDevice::EnrollFinishOf(int aEnrollment) {
  std::lock_guard<std::mutex> g(FEnrollLock);
  if (aEnrollment != 0 && (aEnrollment != FEnrollment || FStartEnroll.load() == 0)) return false;
  FEnrollment = 0;
  FStartEnroll = 0;
  return true;
}

// Closes the enrolment to further commands without ending it: AddEnrollCommand compares with
// FEnrollCancelled under the same lock. The mark needs no clearing, as the next enrolment has
// another number. 0 when none is running.
int TZKTecoPushDevice::BeginEnrollCancel() {
  std::lock_guard<std::mutex> g(FEnrollLock);
  if (FStartEnroll.load() == 0) return 0;
  FEnrollCancelled = FEnrollment;
  return FEnrollment;
}

// These accessors keep no copy: each call looks the row up anew under the list's lock, so two
// calls in a row may see different states of it. The setters change the row in memory only;
// UpdateMasterDB must follow for the change to reach the master database.
QString TZKTecoPushDevice::GetSerialNumber() const { return GetRowValue(QStringLiteral("SN")); }
int TZKTecoPushDevice::GetToken() const { return DecimalToIntDef(GetRowValue(QStringLiteral("Token")), 0); }
QString TZKTecoPushDevice::GetModel() const { return GetRowValue(QStringLiteral("DeviceName")); }
void TZKTecoPushDevice::SetModel(const QString &Value) { SetRowValue(QStringLiteral("DeviceName"), Value); }
int TZKTecoPushDevice::GetDeviceID() const { return DecimalToIntDef(GetRowValue(QStringLiteral("DeviceID")), 0); }
void TZKTecoPushDevice::SetDeviceID(int Value) { SetRowValue(QStringLiteral("DeviceID"), QString::number(Value)); }
QString TZKTecoPushDevice::GetPushVersion() const { return GetRowValue(QStringLiteral("pushver")); }
QString TZKTecoPushDevice::GetIPAddress() const { return GetRowValue(QStringLiteral("IPAddr")); }
void TZKTecoPushDevice::SetIPAddress(const QString &Value) { SetRowValue(QStringLiteral("IPAddr"), Value); }
QString TZKTecoPushDevice::GetDateAddons() const { return GetRowValue(QStringLiteral("DateAddons")); }
void TZKTecoPushDevice::SetDateAddons(const QString &Value) { SetRowValue(QStringLiteral("DateAddons"), Value); }
// Answers for a deferred terminal too, without making its exchanger and so without opening its
// database.
int TZKTecoPushDevice::GetDeviceType() const {
  if (TZKTecoPushDeviceExchanger *e = ExistingExchanger()) return e->DeviceType();
  return DeferredKind();
}

// Applies the same tests as CreateExchanger. A serial number unfit for a file name therefore gives
// 0 here, and Exchanger() does not try again and log the same error at each call.
int TZKTecoPushDevice::DeferredKind() const {
  const int kind = FDeferredKind.load();
  return (kind == zkDEV_TYPE_ATT || kind == zkDEV_TYPE_ACC) && IsValidSerialNumber(SerialNumber()) ? kind : 0;
}

// The lock is released on return, so the index holds only until rows are inserted or removed. -1
// outside a list.
int TZKTecoPushDevice::GetSelfIndex() const {
  if (!FParent) return -1;
  std::lock_guard<std::recursive_mutex> g(FParent->Lock());
  return FParent->IndexOfDevice(this);
}

// Index and cell are read under one lock, because a row removed in between would shift the index
// to another terminal. The lock is recursive: list methods that already hold it, such as Deferred,
// come through here.
QString TZKTecoPushDevice::GetRowValue(const QString &aName) const {
  if (!FParent) return {};
  std::lock_guard<std::recursive_mutex> g(FParent->Lock());
  const int i = FParent->IndexOfDevice(this);
  return i < 0 ? QString() : FParent->GetCellNameValue(i, aName);
}

void TZKTecoPushDevice::SetRowValue(const QString &aName, const QString &aValue) {
  if (!FParent) return;
  std::lock_guard<std::recursive_mutex> g(FParent->Lock());
  const int i = FParent->IndexOfDevice(this);
  if (i >= 0) FParent->SetCellNameValue(i, aName, aValue);
}

// The first spelling a terminal sends becomes its own, and later ones must equal it exactly.
// SerialKey ignores case, so "abc1" and "ABC1" lead to the same terminal: if "abc1" came first,
// "ABC1" gives false and vHeld receives "abc1".
bool TZKTecoPushDevice::ClaimSerialSpelling(const QString &aSent, QString *vHeld) {
  QString held;
  bool known = false;
  {
    std::lock_guard<std::mutex> g(FSpellingLock);
    known = FSpellingKnown;
    held = FSpelling;
  }
  if (!known) {
    // Read outside the spelling's lock: the row is read under the list's.
    const QString row = GetRowValue(SerialSpellingColumn());
    bool claimed = false;
    {
      std::lock_guard<std::mutex> g(FSpellingLock);
      // Asked again because another thread may have settled the spelling while the row was read.
      // Its result then stands, and the row read here is dropped.
      if (!FSpellingKnown) {
        claimed = row.isEmpty();
        FSpelling = claimed ? aSent : row;
        FSpellingKnown = true;
      }
      held = FSpelling;
    }
    // Only the thread that made the claim writes it, and after releasing FSpellingLock, since
    // writing the row takes the list's lock.
    if (claimed) {
      SetRowValue(SerialSpellingColumn(), held);
      UpdateMasterDB();
    }
  }
  if (vHeld) *vHeld = held;
  return held == aSent;
}

// True when aSent differs from the spelling refused last, so that a terminal repeating itself is
// reported once. Only one spelling is remembered: A, A, B, A gives true, false, true, true.
bool TZKTecoPushDevice::FirstRefusalOf(const QString &aSent) {
  std::lock_guard<std::mutex> g(FSpellingLock);
  if (FRefusedSpelling == aSent) return false;
  FRefusedSpelling = aSent;
  return true;
}

// Takes effect once. UpdateFromStrings calls it for known terminals as well, and for them it
// changes nothing, even when the row now names another DeviceType.
void TZKTecoPushDevice::SetParent(TZKTecoPushDeviceList *aList) {
  if (FParent || !aList) return;
  FParent = aList;
  const QString enabled = GetRowValue(QStringLiteral("gxsrvEnabled"));
  FEnabled = DecimalToIntDef(enabled, 1) != 0;
  const int kind = DecimalToIntDef(GetRowValue(QStringLiteral("DeviceType")), 0);
  // A terminal loaded at start costs nothing until it is needed.
  if (aList->Loading()) {
    // Any kind but 0 is counted in FDeferred; the exchange(0) in CreateExchanger or in the
    // destructor takes it off again.
    FDeferredKind = kind;
    if (kind != 0) ++aList->FDeferred;
  } else
    CreateExchanger(kind);
}

// False outside a list. Each true must be paired with one EndStartUp, or the place stays taken.
bool TZKTecoPushDevice::TryBeginStartUp() { return FParent && FParent->TryBeginStartUp(); }

void TZKTecoPushDevice::EndStartUp() {
  if (FParent) FParent->EndStartUp();
}

// The usual case is one atomic read without a lock. Otherwise the exchanger is made on the calling
// thread, which opens the terminal's database. When that fails the result is null and the kind
// stays deferred, so the next call tries again.
TZKTecoPushDeviceExchanger *TZKTecoPushDevice::Exchanger() const {
  if (TZKTecoPushDeviceExchanger *e = FExchangerPtr.load()) return e;
  const int kind = DeferredKind();
  if (kind == 0) return nullptr;
  const_cast<TZKTecoPushDevice *>(this)->CreateExchanger(kind);
  return FExchangerPtr.load();
}

// Limits the start-ups running at once to the number of connections the workers may hold open,
// with at least one allowed. A failed compare_exchange_weak loads the current count into n and the
// loop tests it again: with a limit of 4 and a count of 3, one of two threads makes it 4, the
// other then sees 4 and gets false.
bool TZKTecoPushDeviceList::TryBeginStartUp() {
  const int most = std::max(1, FWorkers.MaxOpenConnections());
  for (int n = FStartUps.load(); n < most;)
    if (FStartUps.compare_exchange_weak(n, n + 1)) return true;
  return false;
}

void TZKTecoPushDeviceList::EndStartUp() { --FStartUps; }

// The index compares exactly, so a terminal is found through this key when its row holds the
// serial number in upper case.
QString TZKTecoPushDeviceList::SerialKey(const QString &aSerialNumber) { return aSerialNumber.toUpper(); }

// Tells whether the next use of the terminal would have to make its exchanger, without making it.
bool TZKTecoPushDeviceList::Deferred(const QString &aSerialNumber) const {
  std::lock_guard<std::recursive_mutex> g(FLock);
  const TZKTecoPushDevice *d = FindBySerialNumber(SerialKey(aSerialNumber));
  return d && !d->ExistingExchanger() && d->DeferredKind() != 0;
}

void TZKTecoPushDevice::UpdateMasterDB() {
  if (!FParent) return;
  const int i = SelfIndex();
  if (i >= 0) FParent->UpdateDB(i);
}

// Takes FExchangerLock first and the list's lock inside it (SerialNumber reads the row). Code that
// holds the list's lock must therefore not call this, or two threads could wait for each other.
void TZKTecoPushDevice::CreateExchanger(int aType) {
  // Made once: a second request for it waits for the first to be done.
  std::lock_guard<std::recursive_mutex> lock(FExchangerLock);
  // A terminal keeps the kind it first got: once an ATT exchanger exists, a request for ACC
  // changes nothing.
  if (FExchanger && FExchanger->DeviceType() != 0) return;
  if (aType != zkDEV_TYPE_ATT && aType != zkDEV_TYPE_ACC) return;
  const QString sn = SerialNumber();
  // The serial number becomes a file name: anything but a plain name gets no database.
  if (!IsValidSerialNumber(sn)) {
    AddLog({QStringLiteral("CreateExchanger"), QStringLiteral("ERROR!!!"),
            QStringLiteral("SN=") + NormalizeJSONString(sn)});
    return;
  }
  // Its database runs on the workers of the list it belongs to; outside a list it has none.
  if (!FParent) {
    AddLog({QStringLiteral("CreateExchanger"), QStringLiteral("ERROR!!!"), QStringLiteral("not in a terminal list")});
    return;
  }
  // The serial number alone names the file, so "ABC1" gets "ABC1.db" in the devices folder.
  const QString path = GetDevicesFolder() + sn + QStringLiteral(".db");
  std::unique_ptr<TZKTecoPushDeviceExchanger> made;
  try {
    if (aType == zkDEV_TYPE_ATT)
      made = std::make_unique<TZKTecoPushDeviceAtt>(this, FParent->Workers(), path);
    else
      made = std::make_unique<TZKTecoPushDeviceAcc>(this, FParent->Workers(), path);
  } catch (const std::exception &e) {
    // Nothing has been changed up to here: FExchanger and the deferred kind are as before, and a
    // later call can try again.
    AddLog({QStringLiteral("CreateExchanger"), QStringLiteral("ERROR!!!"), QString::fromLocal8Bit(e.what())});
    return;
  }
  TZKTecoPushDeviceDataCallback pending;
  {
    std::lock_guard<std::mutex> g(FEventLock);
    // SetOnData takes FExchangerLock as well, so a callback set during this method either is
    // already in FPendingOnData or is handed to the finished exchanger afterwards. The order is
    // FExchangerLock, then FEventLock.
    pending = FPendingOnData;
  }
  if (pending) made->SetOnData(pending);
  FExchanger = std::move(made);
  // Published last: other threads use this pointer without FExchangerLock and must find the
  // exchanger with its callback in place.
  FExchangerPtr = FExchanger.get();
  if (FDeferredKind.exchange(0) != 0) --FParent->FDeferred;
}

// This and CommandList() make a deferred exchanger. To look without that effect, use
// ExistingExchanger().
TZKTecoPushSDKDeviceBase *TZKTecoPushDevice::DB() const {
  TZKTecoPushDeviceExchanger *e = Exchanger();
  return e ? e->DB() : nullptr;
}
TZKTecoPushDeviceCommandList *TZKTecoPushDevice::CommandList() const {
  TZKTecoPushDeviceExchanger *e = Exchanger();
  return e ? e->CommandList() : nullptr;
}

TZKTecoPushDeviceDataCallback TZKTecoPushDevice::OnData() const {
  if (TZKTecoPushDeviceExchanger *e = ExistingExchanger()) return e->OnData();
  std::lock_guard<std::mutex> g(FEventLock);
  return FPendingOnData;
}

// The callback is kept even when an exchanger exists, because CreateExchanger reads it from
// FPendingOnData. Waits while an exchanger is being made.
void TZKTecoPushDevice::SetOnData(TZKTecoPushDeviceDataCallback aCallback) {
  std::lock_guard<std::recursive_mutex> lock(FExchangerLock);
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

// The door state and the values the terminal reported live in its exchanger. A terminal whose
// exchanger has not been made yet has reported nothing since the start: the exchanger's initial
// values stand, and reading them makes nothing.
bool TZKTecoPushDevice::FireUnlock() const {
  const TZKTecoPushDeviceExchanger *e = ExistingExchanger();
  return e && e->FireUnlock();
}
bool TZKTecoPushDevice::SensorState() const {
  const TZKTecoPushDeviceExchanger *e = ExistingExchanger();
  return e && e->SensorState();
}
int TZKTecoPushDevice::DoorOpenTime() const {
  if (const TZKTecoPushDeviceExchanger *e = ExistingExchanger()) return e->DoorOpenTime();
  // The initial value is shown only for a terminal that could get an exchanger; one without a
  // usable kind shows 0.
  return DeferredKind() ? TZKTecoPushDeviceExchanger::cInitialDoorOpenTime : 0;
}
int TZKTecoPushDevice::DoorOpenTimeout() const {
  const TZKTecoPushDeviceExchanger *e = ExistingExchanger();
  return e ? e->DoorOpenTimeout() : 0;
}
TDateTime TZKTecoPushDevice::DoorBlock() const {
  const TZKTecoPushDeviceExchanger *e = ExistingExchanger();
  return e ? e->DoorBlock() : 0;
}
// Comparing first spares a deferred terminal its exchanger: its DoorBlock reads 0, so setting 0
// returns here.
void TZKTecoPushDevice::SetDoorBlock(TDateTime Value) {
  if (DoorBlock() == Value) return;
  if (TZKTecoPushDeviceExchanger *e = Exchanger()) e->SetDoorBlock(Value);
}
int TZKTecoPushDevice::BruteKeyCount() const {
  if (const TZKTecoPushDeviceExchanger *e = ExistingExchanger()) return e->BruteKeyCount();
  return DeferredKind() ? TZKTecoPushDeviceExchanger::cInitialBruteKeyCount : 0;
}
namespace {
// Element 0 is the major and element 1 the minor version. The callers read them with value(),
// which gives an empty string for a missing element.
QStringList VersionOf(const TZKTecoPushDevice *aDevice, bool aFace) {
  if (const TZKTecoPushDeviceExchanger *e = aDevice->ExistingExchanger()) return aFace ? e->FaceVersion() : e->PalmVersion();
  if (aDevice->DeviceType() == 0) return {};
  return aFace ? TZKTecoPushDeviceExchanger::InitialFaceVersion() : TZKTecoPushDeviceExchanger::InitialPalmVersion();
}
} // namespace
QString TZKTecoPushDevice::FaceMajorVer() const { return VersionOf(this, true).value(0); }
QString TZKTecoPushDevice::FaceMinorVer() const { return VersionOf(this, true).value(1); }
QString TZKTecoPushDevice::PalmMajorVer() const { return VersionOf(this, false).value(0); }
QString TZKTecoPushDevice::PalmMinorVer() const { return VersionOf(this, false).value(1); }

// Copied whole under the lock, so that pin, time and status come from the same call of SetAttTag.
TZKTecoAttFilter TZKTecoPushDevice::AttTag() const {
  std::lock_guard<std::mutex> g(FTagLock);
  return FAttTag;
}

void TZKTecoPushDevice::SetAttTag(const TZKTecoAttFilter &Value) {
  std::lock_guard<std::mutex> g(FTagLock);
  FAttTag = Value;
}

// The filter takes the time before the status, unlike the parameters here.
void TZKTecoPushDevice::SetAttTag(int aPin, int aStatus, TDateTime aTime) {
  SetAttTag(TZKTecoAttFilter{aPin, aTime, aStatus});
}

namespace {
// A step for a terminal without exchanger: nothing to do, no answer.
template <class F> void WithExchanger(TZKTecoPushDeviceExchanger *aExchanger, F &&aStep) {
  if (aExchanger) aStep(aExchanger);
}
} // namespace

// This and the handlers below go through Exchanger(), so the first request of a terminal loaded at
// start makes its exchanger on the request's thread. Where none can be made, Sender and Data stay
// untouched.
void TZKTecoPushDevice::InitInfoExchange(TqvkTCPBlockSocket *Sender, TqvkHTTPData *Data) {
  WithExchanger(Exchanger(), [&](auto *e) { e->InitInfoExchange(Sender, Data); });
}
void TZKTecoPushDevice::UploadingData(TqvkTCPBlockSocket *Sender, TqvkHTTPData *Data) {
  WithExchanger(Exchanger(), [&](auto *e) { e->UploadingData(Sender, Data); });
}
void TZKTecoPushDevice::CommandReply(TqvkTCPBlockSocket *Sender, TqvkHTTPData *Data) {
  WithExchanger(Exchanger(), [&](auto *e) { e->CommandReply(Sender, Data); });
}
void TZKTecoPushDevice::UploadUpdateInfo(TqvkTCPBlockSocket *Sender, TqvkHTTPData *Data) {
  WithExchanger(Exchanger(), [&](auto *e) { e->UploadUpdateInfo(Sender, Data); });
}
void TZKTecoPushDevice::Registration(TqvkTCPBlockSocket *Sender, TqvkHTTPData *Data) {
  WithExchanger(Exchanger(), [&](auto *e) { e->Registration(Sender, Data); });
}
void TZKTecoPushDevice::DownloadConfParam(TqvkTCPBlockSocket *Sender, TqvkHTTPData *Data) {
  WithExchanger(Exchanger(), [&](auto *e) { e->DownloadConfParam(Sender, Data); });
}
void TZKTecoPushDevice::QueryDataUrl(TqvkTCPBlockSocket *Sender, TqvkHTTPData *Data) {
  WithExchanger(Exchanger(), [&](auto *e) { e->QueryDataUrl(Sender, Data); });
}

// The returned item is the only sign that the command is queued. Null means there is no exchanger
// or the queue took nothing: an empty ID, no lines, or more characters than MaxSize leaves room
// for.
TZKTecoPushDeviceCommandItemPtr TZKTecoPushDevice::AddCommand(const QString &aID, const QString &aCmd,
                                                              TZKTecoPushDeviceCommandCallback aCallback) {
  WriteLog({QStringLiteral("Команда добавлена в очередь"), aID, NormalizeJSONString(TqvkCustomLogger::Excerpt(aCmd))});
  TZKTecoPushDeviceExchanger *e = Exchanger();
  return e ? e->CommandList()->AddCommand(aID, aCmd, std::move(aCallback)) : nullptr;
}

TZKTecoPushDeviceCommandItemPtr TZKTecoPushDevice::AddCommand(const QString &aID, const TStringList *aCmd,
                                                              TZKTecoPushDeviceCommandCallback aCallback) {
  WriteLog({QStringLiteral("Команды добавлены в очередь"), aID,
            NormalizeJSONString(aCmd ? TqvkCustomLogger::Excerpt(*aCmd) : QString())});
  TZKTecoPushDeviceExchanger *e = Exchanger();
  return e ? e->CommandList()->AddCommand(aID, aCmd, std::move(aCallback)) : nullptr;
}

// Queues a command only while its enrolment is open to it. Null for enrolment 0, an empty ID, no
// lines, an enrolment whose cancel has begun, a full queue, or a terminal without exchanger.
TZKTecoPushDeviceCommandItemPtr TZKTecoPushDevice::AddEnrollCommand(int aEnrollment, const QString &aID, const QString &aCmd,
                                                                    TZKTecoPushDeviceCommandCallback aCallback) {
  TZKTecoPushDeviceExchanger *e = Exchanger();
  if (!e || aEnrollment == 0) return nullptr;
  TStringList lines;
  lines.AddStrings(SplitTextLines(TqvkCustomStrings::Trim(aCmd)));
  TZKTecoPushDeviceCommandItemPtr item = TZKTecoPushDeviceCommandList::NewItem(aID, &lines, std::move(aCallback));
  if (!item) return nullptr;
  // Set before the item is queued: from then on a poll may send it and CancelEnrollment picks
  // items by this number.
  item->SetEnrollment(aEnrollment);
  {
    // Checked and queued in one step: a cancel that has begun sees every command of the
    // enrolment in the queue, and no later one comes.
    std::lock_guard<std::mutex> g(FEnrollLock);
    // Position 0 is the back, so the commands of an enrolment go out in the order they were added.
    // The queue's own lock is taken inside FEnrollLock; code holding the queue's lock must not ask
    // for FEnrollLock.
    if (aEnrollment == FEnrollCancelled || !e->CommandList()->InsertCommand(0, aID, item)) return nullptr;
  }
  WriteLog({QStringLiteral("Команда добавлена в очередь"), aID, NormalizeJSONString(TqvkCustomLogger::Excerpt(aCmd))});
  return item;
}

TZKTecoPushDeviceCommandItemPtr TZKTecoPushDevice::CommandControl(int aCmdType, const QString &aID,
                                                                  const QString &aCmd,
                                                                  TZKTecoPushDeviceCommandCallback aCallback) {
  TZKTecoPushDeviceExchanger *e = Exchanger();
  return e ? e->CommandControl(aCmdType, aID, aCmd, std::move(aCallback)) : nullptr;
}

TZKTecoPushDeviceCommandItemPtr TZKTecoPushDevice::CommandControl(int aCmdType, const QString &aID,
                                                                  const TStringList *aCmd,
                                                                  TZKTecoPushDeviceCommandCallback aCallback) {
  TZKTecoPushDeviceExchanger *e = Exchanger();
  return e ? e->CommandControl(aCmdType, aID, aCmd, std::move(aCallback)) : nullptr;
}

TZKTecoPushDeviceCommandItemPtr TZKTecoPushDevice::CommandEnrollCancel(TZKTecoPushDeviceCommandCallback aCallback) {
  // Only an item in flight can be cancelled: a terminal without exchanger has none.
  TZKTecoPushDeviceExchanger *e = ExistingExchanger();
  return e ? e->CommandEnrollCancel(std::move(aCallback)) : nullptr;
}

// Serial number and model are joined to the first value instead of becoming values of their own:
// {"X", "1"} turns into {serial TAB model TAB "X", "1"}. The early return spares the two row
// lookups when logging is off.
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

TZKTecoPushDeviceList::TZKTecoPushDeviceList(TqvkSQLiteWorkers &aWorkers, TGXServerContextPtr aContext, QObject *aParent)
    : TqvkCustomColumnList(aParent), FContext(std::move(aContext)),
      FWorkers(aWorkers) {
  SetZKTecoRowSeparators(*this, QLatin1Char('\t'));
  SetCaseSensitive(false);
  // The list deletes its terminal objects. Pointers from GetDevice, FindDevice or Devices are
  // borrowed and end with the row.
  SetOwnsObjects(true);
  FDB = TZKTecoPushSDKSQLite::Open<TZKTecoPushSDKMasterBase>(aWorkers, GetMasterDBFileName());
  if (FDB) FDB->SetOnFileLost([this] { KeeperWork(); });
  // The result may be false when the database is not ready yet; KeepDBWritten then repeats the
  // loading.
  LoadStored();
}

// Succeeds once and from then on returns true at once. FLoadStoredLock is held throughout, so two
// threads cannot load together. After a false nothing is marked and the next call starts over.
bool TZKTecoPushDeviceList::LoadStored() {
  std::lock_guard<std::mutex> once(FLoadStoredLock);
  if (FStoredLoaded) return true;
  // The rows are read into a list of our own and added here on this thread. Their terminals get
  // their exchangers (and open their databases) only when they are needed.
  TZKTecoPushMasterDBAliases aliases;
  TqvkCustomColumnList stored;
  SetZKTecoRowSeparators(stored, QLatin1Char('\t'));
  if (!FDB->SchemaReady() || !FDB->QueryTable(QStringLiteral("Devices"), &stored, &aliases, QString(), QString()))
    return false;
  // While this is set, SetParent only notes the kind. A terminal another thread adds meanwhile is
  // deferred too and gets its exchanger at its first need.
  FLoading = true;
  QStringList added;
  for (int i = 0; i < stored.Count(); ++i) {
    // A terminal that registered meanwhile keeps its row as it is now.
    const QString row = stored.Get(i);
    {
      std::lock_guard<std::recursive_mutex> g(FLock);
      if (FindBySerialNumber(SerialKey(SerialOfRow(row)))) continue;
    }
    AddObject(row, nullptr);
    added << SerialOfRow(row);
  }
  FLoading = false;
  {
    // What is stored needs no writing until it changes.
    std::lock_guard<std::recursive_mutex> g(FLock);
    // The text is taken from the list, not from what was read, because UpdateDBRow later compares
    // with the list's text. The terminal is looked up again, as rows may have moved since it was
    // added.
    for (const QString &sn : added)
      if (TZKTecoPushDevice *d = FindBySerialNumber(SerialKey(sn))) {
        const int i = IndexOfDevice(d);
        if (i >= 0) FWritten.insert(SerialOfRow(Get(i)), Get(i));
      }
  }
  FStoredLoaded = true;
  return true;
}

// FilesLost counts lost files, FWrittenForFile the count the rows were last queued for. With 1
// against 0 every row is queued again; the next call finds 1 and 1 and returns. While the schema
// is not ready nothing is marked, so a later call does the work.
void TZKTecoPushDeviceList::RewriteIfFileLost() {
  const int lost = FDB->FilesLost();
  if (lost == FWrittenForFile.load() || !FDB->SchemaReady()) return;
  // Noted before the rows are queued: a file lost during the rewriting raises the count again, and
  // the next call starts another round.
  FWrittenForFile = lost;
  {
    std::lock_guard<std::recursive_mutex> g(FLock);
    // Without this UpdateDBRow would take each unchanged row for written and skip it.
    FWritten.clear();
  }
  UpdateDB(-1);
}

// One round of upkeep for the master database, meant to be repeated: rows of a lost file first,
// then the stored terminals if they were never read, the latter at most once per ReopenEveryMs.
void TZKTecoPushDeviceList::KeepDBWritten() {
  if (!FDB || !FDB->KeepRowsWritten()) return;
  RewriteIfFileLost();
  if (FStoredLoaded) return;
  const qint64 now = FWorkers.Clock().MonotonicMs();
  if (now - FLastLoadTryMs.load() < TZKTecoPushSDKMasterBase::ReopenEveryMs) return;
  FLastLoadTryMs = now;
  LoadStored();
}

// The monotonic time at which KeepDBWritten next has something to do, the earlier of reopening and
// another try at loading. Without a database that is never, given as the largest number.
std::int64_t TZKTecoPushDeviceList::KeepDueMs() const {
  if (!FDB) return std::numeric_limits<std::int64_t>::max();
  std::int64_t due = FDB->NextReopenMs();
  // The stored terminals are read only from a database that is ready: until then its opening is
  // what is waited for.
  if (!FStoredLoaded && FDB->SchemaReady())
    due = std::min<std::int64_t>(due, FLastLoadTryMs.load() + TZKTecoPushSDKMasterBase::ReopenEveryMs);
  return due;
}

void TZKTecoPushDeviceList::SetOnKeeperWork(std::function<void()> aWake) {
  std::lock_guard<std::mutex> g(FEventLock);
  FOnKeeperWork = std::move(aWake);
}

void TZKTecoPushDeviceList::KeeperWork() {
  // Called under the lock, so that clearing it waits for a call under way.
  std::lock_guard<std::mutex> g(FEventLock);
  // FEventLock is a plain mutex and is held here, so the function must not call back into
  // SetOnKeeperWork, KeeperWork or the getters and setters of the list's callbacks.
  if (FOnKeeperWork) FOnKeeperWork();
}

TZKTecoPushDeviceList::~TZKTecoPushDeviceList() {
  // The master database's file lost from now on reaches no list.
  if (FDB) FDB->SetOnFileLost({});
  // Rows still queued are written; terminals (and their databases) go before the master database.
  FlushDB();
  std::lock_guard<std::recursive_mutex> g(FLock);
  // The terminals must go here, while the list's own members still exist: their destructors count
  // down FDeferred, and their exchangers work on the list's workers.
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

// Stored first, then handed to the terminals present. One added in between takes the stored
// callback in UpdateFromStrings, so none is left with the old one.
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

QString TZKTecoPushDeviceList::SerialOfRow(const QString &aRow) { return SerialViewOfRow(aRow).toString(); }

// Works on the bare row text and so needs "SN=" as the first cell: in "SN=ABC1", TAB, "Token=5"
// the tab is at 7 and mid(3, 4) gives "ABC1". The result points into aRow, which must outlive it.
QStringView TZKTecoPushDeviceList::SerialViewOfRow(QStringView aRow) {
  if (!aRow.startsWith(QLatin1String("SN="))) return {};
  const qsizetype tab = aRow.indexOf(cTab, 3);
  return tab < 0 ? aRow.mid(3) : aRow.mid(3, tab - 3);
}

// The caller holds FLock. Besides the map, this refreshes the row number each terminal remembers.
void TZKTecoPushDeviceList::RebuildIndex() const {
  FIndex.clear();
  FIndex.reserve(Count());
  for (int i = 0; i < Count(); ++i) {
    auto *d = qobject_cast<TZKTecoPushDevice *>(GetObject(i));
    if (!d) continue;
    d->FRowIndex = i;
    // The first row of a serial number is the one found.
    const QString sn = SerialOfRow(Get(i));
    if (!FIndex.contains(sn)) FIndex.insert(sn, d);
  }
  FIndexValid = true;
}

// The caller holds FLock. A key missing from a valid index is not searched for in the rows. If the
// terminal found no longer carries the key, the index is rebuilt and asked once more; a second
// mismatch gives null.
TZKTecoPushDevice *TZKTecoPushDeviceList::FindBySerialNumber(const QString &aKey) const {
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!FIndexValid) RebuildIndex();
    TZKTecoPushDevice *d = FIndex.value(aKey);
    if (!d) return nullptr;
    // A row changed behind the index (a serial number rewritten by hand) is found again.
    const int i = IndexOfDevice(d);
    // Compared in place: every request looks its terminal up under the list's lock.
    if (i >= 0) {
      const QString row = Get(i);
      if (SerialViewOfRow(row) == aKey) return d;
    }
    FIndexValid = false;
  }
  return nullptr;
}

// The caller holds FLock. FRowIndex is only a hint, checked against the object at that place: when
// row 2 is removed, the terminal of row 5 moves to 4, the hint 5 fails, and the search stores 4.
// -1 when the terminal is not in the list.
int TZKTecoPushDeviceList::IndexOfDevice(const TZKTecoPushDevice *aDevice) const {
  if (!aDevice) return -1;
  const int i = aDevice->FRowIndex.load();
  if (i >= 0 && i < Count() && GetObject(i) == aDevice) return i;
  const int found = IndexOfObject(aDevice);
  aDevice->FRowIndex = found;
  return found;
}

// The list puts a terminal of its own into every new row; an object passed in is freed when the
// list owns its objects, and is not stored.
void TZKTecoPushDeviceList::InsertItem(int Index, const QString &S, TObject *AObject) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  if (AObject && FOwnsObjects) FreeObject(AObject);
  // Determined before the insertion, which changes Count().
  const bool atEnd = Index >= Count();
  auto device = NewDevice();
  auto *d = static_cast<TZKTecoPushDevice *>(device.get());
  TqvkCustomColumnList::InsertItem(Index, S, device.release());
  // Only a row added at the end leaves the other positions as they are. Extending the index in
  // that case saves a full rebuild for each terminal while many are loaded.
  if (!atEnd || !FIndexValid) {
    FIndexValid = false;
    return;
  }
  d->FRowIndex = Count() - 1;
  const QString sn = SerialOfRow(S);
  if (!FIndex.contains(sn)) FIndex.insert(sn, d);
}

// Every change of the row text is checked here: if the serial number differs afterwards, the index
// is marked stale and the next lookup rebuilds it.
void TZKTecoPushDeviceList::Put(int Index, const QString &S) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  // Cells change all the time; the index only when the serial number does.
  const QString before = Index >= 0 && Index < Count() ? Get(Index) : QString();
  TqvkCustomColumnList::Put(Index, S);
  if (Index < 0 || Index >= Count()) {
    FIndexValid = false;
    return;
  }
  const QString after = Get(Index);
  if (SerialViewOfRow(after) != SerialViewOfRow(before)) FIndexValid = false;
}

void TZKTecoPushDeviceList::PutObject(int Index, TObject *AObject) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  TqvkCustomColumnList::PutObject(Index, AObject);
  // The row may now hold another object than the one the index names.
  FIndexValid = false;
}

void TZKTecoPushDeviceList::Delete(int Index) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  TqvkCustomColumnList::Delete(Index);
  // The rows behind the deleted one have moved up, and the index may still hold the deleted
  // terminal's pointer.
  FIndexValid = false;
}

void TZKTecoPushDeviceList::Clear() {
  std::lock_guard<std::recursive_mutex> g(FLock);
  TqvkCustomColumnList::Clear();
  FIndex.clear();
  FIndexValid = false;
}

int TZKTecoPushDeviceList::AddObject(const QString &S, TObject *AObject) { return AddDevice(-1, S, AObject); }

void TZKTecoPushDeviceList::InsertObject(int Index, const QString &S, TObject *AObject) {
  AddDevice(Index, S, AObject);
}

// The position is ignored: a known serial number updates its row and a new one goes to the end. An
// object already in the list just gives its index, and S is not read then. -1 when S has no serial
// number.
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

// Adds a terminal or updates the one with the same serial number, and returns its row. Call it
// without FLock held: the last part may make an exchanger, whose lock comes before the list's.
int TZKTecoPushDeviceList::UpdateFromStrings(const TStringList *aSL) {
  if (!aSL || aSL->Count() == 0) return -1;
  TZKTecoPushMasterDBAliases aliases;
  TqvkCustomStrings lines;
  int snLine = -1;
  for (int i = 0; i < aSL->Count(); ++i) {
    const QString line = aSL->Get(i);
    const qsizetype p = line.indexOf(aSL->NameValueSeparator());
    // A line without separator is a name with an empty value.
    QString name = p >= 0 ? line.left(p) : line, value = p >= 0 ? line.mid(p + 1) : QString();
    TZKTecoPushMasterDBAliases::ReplaceAlias(&aliases, name, value, name, value);
    // Count() before the Add below is the index this line will get: for "DeviceName=X", "SN=ABC1"
    // it is 1.
    if (snLine < 0 && name == QLatin1String("SN")) snLine = lines.Count();
    lines.Add(name + QLatin1Char('=') + value);
  }
  // A row needs its serial number: without one no request could ever find it.
  if (snLine < 0 || lines.ValueFromIndex(snLine).isEmpty()) return -1;
  // The serial number has to be the first cell, where SerialViewOfRow and UpdateDBRow look for it.
  if (snLine > 0) lines.Move(snLine, 0);

  TZKTecoPushDevice *device = nullptr;
  int index = -1;
  bool added = false;
  {
    // Lookup and insertion share one lock, so two requests of the same new terminal end up with
    // one row.
    std::lock_guard<std::recursive_mutex> g(FLock);
    // The row whose first cell is this "SN=" line exactly.
    if (TZKTecoPushDevice *known = FindBySerialNumber(lines.ValueFromIndex(0))) index = IndexOfDevice(known);
    if (index < 0) index = Count();
    added = index == Count();
    if (!UpdateRow(&lines, index)) return -1;
    device = GetDevice(index);
  }
  if (!device) return -1;
  // Parent first: it reads the row and settles whether the exchanger is made now or deferred. The
  // callbacks follow and reach either case through SetOnData.
  device->SetParent(this);
  device->SetOnData(GetOnData());
  device->SetOnStatus(GetOnStatus());
  // Only a terminal made whole is handed to the disconnect pass.
  if (added) KeeperWork();
  return index;
}

// An index outside the list becomes Count() and means a new row, which vIndex then names. Cells
// not mentioned in aSL keep their values. After an exception the result is false, and cells
// already set stay set.
bool TZKTecoPushDeviceList::UpdateRow(const TStringList *aSL, int &vIndex, const TStringList *aAliases) {
  if (!aSL) return false;
  try {
    std::lock_guard<std::recursive_mutex> g(FLock);
    if (vIndex < 0 || vIndex > Count()) vIndex = Count();
    if (vIndex == Count()) InsertItem(vIndex, QStringLiteral("SN=") + aSL->Values(QStringLiteral("SN")), nullptr);
    for (int i = 0; i < aSL->Count(); ++i) {
      QString name = aSL->Names(i), value = aSL->ValueFromIndex(i);
      // An update never changes a row's serial number; a new row got it from InsertItem above.
      if (name == QLatin1String("SN")) continue;
      if (aAliases) TqvkCustomStructAliases::ReplaceAlias(aAliases, name, value, name, value);
      SetCellNameValue(vIndex, name, value);
    }
    return true;
  } catch (const std::exception &) {
    return false;
  }
}

// vIndex is left as it was when the terminal is not found. Does not count as a sign of life,
// unlike CheckInList.
TZKTecoPushDevice *TZKTecoPushDeviceList::FindDevice(const QString &aSerialNumber, int &vIndex) const {
  const QString key = SerialKey(aSerialNumber);
  std::lock_guard<std::recursive_mutex> g(FLock);
  TZKTecoPushDevice *device = FindBySerialNumber(key);
  if (device) vIndex = IndexOfDevice(device);
  return device;
}

// More than a question: a terminal that is found is touched, which restarts its silence. Use
// FindDevice to look without that effect.
bool TZKTecoPushDeviceList::CheckInList(const QString &aSerialNumber, int &vIndex, TZKTecoPushDevice *&vDevice) {
  TZKTecoPushDevice *device = FindDevice(aSerialNumber, vIndex);
  if (!device) return false;
  vDevice = device;
  device->Touch();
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

// A copy of the pointers, so that callers can go through the terminals without the list's lock, as
// setting OnData needs, since it takes a terminal's FExchangerLock.
QList<TZKTecoPushDevice *> TZKTecoPushDeviceList::Devices() const {
  QList<TZKTecoPushDevice *> r;
  std::lock_guard<std::recursive_mutex> g(FLock);
  r.reserve(Count());
  for (int i = 0; i < Count(); ++i)
    if (auto *d = qobject_cast<TZKTecoPushDevice *>(GetObject(i))) r << d;
  return r;
}

int TZKTecoPushDeviceList::TokenOf(const QString &aSerialNumber, const QString &aName) {
  return TZKTecoPushSDKMasterBase::TokenOf(aSerialNumber, aName);
}

void TZKTecoPushDeviceList::UpdateDBRow(int aIndex) {
  TqvkCustomStrings lines;
  QString sn;
  {
    std::lock_guard<std::recursive_mutex> g(FLock);
    if (aIndex < 0 || aIndex >= Count()) return;
    sn = GetCellValue(aIndex, 0);
    // The token as the master database computes it, at once: the clients know the terminal by it.
    const QString token = QString::number(TokenOf(sn, GetCellNameValue(aIndex, QStringLiteral("DeviceName"))));
    // Done before the row text is taken, so that the comparison and the queued row both include
    // the current token. It depends on serial number and model, so a changed DeviceName changes
    // it.
    if (GetCellNameValue(aIndex, QStringLiteral("Token")) != token) SetCellNameValue(aIndex, QStringLiteral("Token"), token);
    const QString row = Get(aIndex);
    // Unchanged since it was last written: nothing to write.
    const auto written = FWritten.constFind(sn);
    if (written != FWritten.constEnd() && *written == row) return;
    // Noted when the row is queued, not when it is on disk; if the file is lost, RewriteIfFileLost
    // clears these notes.
    FWritten.insert(sn, row);
    RowAsStrings(aIndex, lines);
  }
  FDB->QueueDeviceRow(sn, lines.ToStringList());
}

// A negative index stands for all rows. The lock is not held across the loop; UpdateDBRow checks
// each index itself, in case the list has become shorter.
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

void TZKTecoPushDeviceList::FlushDB() {
  if (!FDB) return;
  FDB->FlushDeviceRows();
  // Its file went since the rows were written: a new one gets every row.
  if (FDB->FilesLost() != FWrittenForFile.load() && FDB->EnsureReady(true)) {
    // EnsureReady has to come first, because RewriteIfFileLost does nothing until the schema is
    // ready. It only queues the rows, hence the second flush.
    RewriteIfFileLost();
    FDB->FlushDeviceRows();
  }
}
