/*
 * Drives one biometric terminal through a replaceable transport object, FZKComp, which
 * NewTransport makes for the chosen route and which is null on the pull route. The constructors
 * set the route and then run Construct, which fills the field lists, identification types and
 * event codes and makes the first transport. Setters store a value in the base class and hand it
 * to the live transport, and NewTransport gives the stored values to the next one. Connect checks
 * the SDK version and the model before it opens the network, then compares IDs and reads the
 * terminal's options. GetDeviceInfoZK finds the model, and CreateCorrectBIOClass uses it to make
 * an object of the matching class. Transports can be replaced on a worker thread, so old ones
 * living on the application's thread are handed back there to be destroyed.
 */
#include "ZKTecoDeviceUnt.h"

#include <QCoreApplication>
#include <QThread>

#include <mutex>

#include <map>

#include "ZKTecoDeviceUnt_Keys.h"
#include "ZKTecoDeviceUnt_ModelCode.h"
#include "formatsettings.h"
#include "uZKPushSDK.h"
#include "uZKStandaloneSDK.h"
#include "uDriverText.h"

using drivertext::BoolText;

namespace {

// The driver's own transport of a route; none for the pull route.
std::unique_ptr<TZKTransport> BuiltInTransport(TTransportProtocol aProtocol, int aID) {
  switch (aProtocol) {
  case tpStandalone: return std::make_unique<TZKStandaloneSDK>(aID);
  case tpPush: return std::make_unique<TZKPushSDK>(aID);
  default: return nullptr;
  }
}

// The version parts as numbers; a part that does not start with digits is 0.
std::vector<qint64> VersionParts(const QString &aVersion) {
  std::vector<qint64> r;
  for (const QString &part : aVersion.split(QLatin1Char('.'))) {
    QString digits;
    for (QChar c : part.trimmed()) {
      if (!c.isDigit()) break;
      digits += c;
    }
    // Eighteen digits always fit a qint64, so a longer run is cut instead of overflowing, which
    // would make toLongLong return 0.
    r.push_back(digits.isEmpty() ? 0 : digits.left(18).toLongLong());
  }
  return r;
}

} // namespace

// =================================================================================================
// Unit functions

void ModelCodeToName(quint8 aCode, QString &vName) {
  // vName keeps what the caller put there when the code has no name, so a default can be set
  // beforehand.
  if (const char *name = ZKModelTraits(aCode).Name) vName = QLatin1String(name);
}

QString ModelDefaultProtocol(quint8 aCode) {
  const TZKModelTraits &m = ZKModelTraits(aCode);
  if (!m.Name) return QString();
  return m.Push ? QStringLiteral("PUSH") : QStringLiteral("Standalone");
}

void TZKDevice::PassTransportClasses(TBIODevice *aMade) const {
  // qobject_cast gives null both for a null pointer and for a device of another family, so callers
  // may pass the result of a factory unchecked.
  auto *made = qobject_cast<TZKDevice *>(aMade);
  if (!made) return;
  // SetTransportClass rebuilds the transport when the route is the one aMade uses, so aMade may
  // have a new transport after this loop.
  for (const auto &[route, make] : FTransportClasses) made->SetTransportClass(TTransportProtocol(route), make);
}

// An empty aClass removes the replacement and brings the driver's own transport back. For a route
// not in use only the table changes; for the current one the transport is made anew at once.
void TZKDevice::SetTransportClass(TTransportProtocol aProtocol, TZKTransportClass aClass) {
  if (aClass)
    FTransportClasses[int(aProtocol)] = std::move(aClass);
  else
    FTransportClasses.erase(int(aProtocol));
  if (aProtocol != FTranspProt) return;
  // As made: the transport, and the SDK version it reports.
  NewTransport(FTranspProt, FToken);
  // ReadSDKVersion leaves the field alone when there is no transport or it reports nothing, so
  // without this the former transport's version would remain and be judged by CheckSDKVersion.
  FSDKVersion.clear();
  ReadSDKVersion();
}

void TZKDevice::ReadSDKVersion() {
  QString sdk;
  if (FZKComp && FZKComp->GetSDKVersion(sdk)) {
    const int dash = int(sdk.indexOf(QLatin1Char('-')));
    FSDKVersion = dash >= 0 ? sdk.left(dash) : sdk;
  }
}

// =================================================================================================
// Construction

TZKDevice::TZKDevice() : TZKDevice(0, 4370, QStringLiteral("192.168.1.70"), tpStandalone) {}

TZKDevice::TZKDevice(TTransportProtocol TranspProt) : TZKDevice(0, 4370, QStringLiteral("192.168.1.70"), TranspProt) {}

TZKDevice::TZKDevice(int aID, int aPort, const QString &aIPAddr, TTransportProtocol TranspProt)
    : TBIODevice(aID, aPort, aIPAddr, TranspProt) {
  SetrwSystemOption(true);
  FVersion = 0;
  FDeviceReaded = false;
  FNetDeviceReaded = false;
  FTranspProt = TranspProt;
  AssignConnected(false);
  FRealtimeMode = true;
  FTempKeyID = -1;
  FModeReadFing = FModeReadFace = FModeReadPalm = FModeReadCard = FModeReadQR = false;
  FTouchCount = 0;
  FAlgo = -1;
  FIsSupportedPUSH = false;
  // Has to come after the route is stored, since Construct makes the transport from FTranspProt.
  Construct();
}

void TZKDevice::Construct() {
  // One tab-separated text, not a list; AddExtraColumn splits and extends it by the same
  // separator, so a field name must not contain a tab.
  FFiledNames = QStringList{QStringLiteral("Pin"), QStringLiteral("Name"), QStringLiteral("Password"),
                            QStringLiteral("CardNo"), QStringLiteral("Pri"), QStringLiteral("verified"),
                            QStringLiteral("StartDatetime"), QStringLiteral("EndDatetime"),
                            QStringLiteral("Timezone1"), QStringLiteral("Timezone2"), QStringLiteral("Timezone3")}
                    .join(QLatin1Char('\t'));
  FKeyFiledNames = {QStringLiteral("GType"), QStringLiteral("Finger"), QStringLiteral("Passw"),
                    QStringLiteral("Card"),  QStringLiteral("Enabled"), QStringLiteral("AC"),
                    QStringLiteral("Level"), QStringLiteral("Owner"), QStringLiteral("Start"),
                    QStringLiteral("Finish"), QStringLiteral("Palm"), QStringLiteral("Face"),
                    QStringLiteral("AlcoholCheck")};
  FpropArr = {QStringLiteral("Finger"), QStringLiteral("Card"),   QStringLiteral("Passw"),
              QStringLiteral("AC"),     QStringLiteral("Enabled"), QStringLiteral("Level"),
              QStringLiteral("Palm"),   QStringLiteral("Face"),   QStringLiteral("Start"),
              QStringLiteral("Finish"), QStringLiteral("Owner"),  QStringLiteral("sh1"),
              QStringLiteral("sh2"),    QStringLiteral("sh3"),    QStringLiteral("AlcoholCheck")};
  // One flag per entry of FpropArr, by position. The two must keep the same length, which
  // AddExtraColumn restores after it adds names.
  FNewPropArr.assign(size_t(FpropArr.size()), false);

  // Identification types: code, mask over the credentials (1 password, 2 card, 4 finger, 8 face,
  // 16 palm, 32 QR), whether the key editor offers it.
  struct TIdent {
    // The mask is the sum of the credentials: 147 is face, finger and card, 8 + 4 + 2 = 14. It
    // does not tell "and" from "or": 139 and 135 both have 3, so only the code separates them.
    int Code, Mask;
    bool Offered;
    const char *Name;
  };
  static const TIdent idents[] = {
      {131, 1, true, "ПАРОЛЬ"},          {132, 2, true, "КАРТА"},
      {129, 4, true, "ПАЛЕЦ"},           {139, 3, true, "КАРТА + ПАРОЛЬ"},
      {137, 5, true, "ПАЛЕЦ + ПАРОЛЬ"},  {138, 6, true, "ПАЛЕЦ + КАРТА"},
      {128, 63, false, "ЛЮБОЙ"},         {140, 7, false, "КАРТА + ПАРОЛЬ + ПАЛЕЦ"},
      {135, 3, false, "КАРТА ИЛИ ПАРОЛЬ"}, {133, 5, false, "ПАЛЕЦ ИЛИ ПАРОЛЬ"},
      {134, 6, false, "ПАЛЕЦ ИЛИ КАРТА"}, {0, 0, false, "ГРУППА"},
      {143, 8, true, "ЛИЦО"},            {144, 12, true, "ЛИЦО + ПАЛЕЦ"},
      {145, 9, true, "ЛИЦО + ПАРОЛЬ"},   {146, 10, true, "ЛИЦО + КАРТА"},
      {147, 14, false, "ЛИЦО + ПАЛЕЦ + КАРТА"}, {148, 13, false, "ЛИЦО + ПАЛЕЦ + ПАРОЛЬ"},
      {153, 16, true, "ЛАДОНЬ"},         {154, 18, true, "ЛАДОНЬ + КАРТА"},
      {155, 24, true, "ЛАДОНЬ + ЛИЦО"},  {165, 17, true, "ЛАДОНЬ + ПАРОЛЬ"},
      {156, 20, true, "ЛАДОНЬ + ПАЛЕЦ"}, {158, 32, true, "QR"},
      {159, 40, true, "QR + ЛИЦО"},      {160, 33, true, "QR + ПАРОЛЬ"},
      {161, 36, true, "QR + ПАЛЕЦ"},     {162, 48, true, "QR + ЛАДОНЬ"},
  };
  // Codes and masks are narrowed to quint8, so a new row must stay within 0 to 255 in both
  // numbers.
  for (const TIdent &i : idents)
    IdentType()->AddItem(quint8(i.Code), quint8(i.Code), QString::fromUtf8(i.Name), quint8(i.Mask), i.Offered);

  // Device events: group, the terminal's codes, the general code; a later row wins for a code.
  struct TEventRow {
    int Group;
    std::vector<int> Codes;
    // Many codes of group 1 share the low word 0x001D, which is 29, and differ by a single bit in
    // the high word. The value 0x8000001D does not fit a positive int, hence its cast.
    int General;
  };
  const std::vector<TEventRow> events = {
      {1, {0, 1}, 28},
      {1, {-1}, 29},
      {1, {4, 164, 36, 32, 96, 64}, 0x0001001D},
      {1, {12, 14, 254, 126}, 0x0010001D},
      {1, {13, 255, 252, 124}, 0x0008001D},
      {1, {69}, 0x0200001D},
      {1, {68}, 0x0100001D},
      {1, {226, 223}, int(0x8000001Du)},
      {1, {221}, 0x4000001D},
      {1, {224, 227}, 0x2000001D},
      {1, {225}, 0x0002001D},
      {1, {70}, 0x0400001D},
      {1, {71, 73}, 0x0800001D},
      {1, {72}, 72},
      {1, {75}, 75},
      {1, {58, 14}, 14},
      {1, {125, 253, 1039}, 26},
      {2, {1, 54}, 27},
      {2, {4, 103}, 33},
      {2, {5, 100}, 31},
      {2, {101}, 15},
      {2, {29}, 16},
      {2, {53, 102, 270, 271}, 270},
      {255, {0}, 1112},
      {255, {1}, 1111},
      {3, {55}, 149},
      {3, {56}, 152},
      {2, {99}, 32},
      {128, {2147483647}, 2147483647},
      {3, {65535}, 8301},
      {128, {1064, 1065, 1024, 1025, 1026, 1032, 1033, 1034, 1035, 1036, 1037, 1038, 1039}, 0},
      {128, {0}, 203},
      {128, {1}, 1},
      {128, {4}, 84},
      {128, {5, 7, 8, 9, 10, 11, 12, 13, 21, 22, 23, 24, 25, 27, 28, 30, 31, 34}, 0},
  };
  for (const TEventRow &r : events) {
    // A general code of 0 in group 128 is a marker, not a value: 1064 is entered as 1064. The row
    // for code 0 in that group has general code 203 and so takes the other branch.
    if (r.General == 0 && r.Group == 128) {
      // Passed through: each code is its own general code.
      for (int c : r.Codes) Events()->AddItem(c, c, r.Group, true);
    } else {
      Events()->AddItem(r.Codes, r.General, r.Group, true);
    }
  }

  SetVolumeMin(0);
  SetVolumeMax(100);
  SetLockPeriodVolumeMax(15);
  SetMaxKeyCount(2000);
  SetFingerReadTouchCount(3);
  SetFirmwareExp(QStringLiteral("*.tar.gz;*main.tgz;mtdblock.tgz;emfw.cfg"));
  SetAdminReg(true);
  // A starting value only; GetDeviceInfoZK replaces it when it recognises the terminal.
  FModel = zkmF8;
  NewTransport(FTranspProt, FToken);
  FExclusiveAccess = false;
  // Needs the transport made just above, as the version is asked from it.
  ReadSDKVersion();
  SetAdminChangePass(false);
  isDoorOpen = false;
}

// Transports waiting to be destroyed on the application's thread. The device owns the list through
// a shared pointer and the queued call holds a weak one, so a call arriving after the device is
// gone finds nothing to do.
struct TZKDevice::TRetiredTransports {
  std::mutex Lock;
  std::vector<std::unique_ptr<TZKTransport>> List;

  void Clear() {
    // Declared outside the locked block, so the transports are destroyed after the lock is
    // released. A destructor that takes long then does not hold up a thread adding to the list.
    std::vector<std::unique_ptr<TZKTransport>> gone;
    {
      std::lock_guard<std::mutex> lock(Lock);
      gone.swap(List);
    }
  }
};

// Empties FZKComp. The old transport is destroyed right here on return, unless it lives on the
// application's thread and this is another thread; then it is stored and a queued call destroys it
// over there, because a QObject should not be deleted while its own thread may be delivering
// events to it.
void TZKDevice::RetireTransport() {
  std::unique_ptr<TZKTransport> old = std::move(FZKComp);
  if (!old) return;
  QCoreApplication *app = QCoreApplication::instance();
  if (!app || old->thread() != app->thread() || QThread::currentThread() == app->thread()) return;
  if (!FRetired) FRetired = std::make_shared<TRetiredTransports>();
  {
    std::lock_guard<std::mutex> lock(FRetired->Lock);
    FRetired->List.push_back(std::move(old));
  }
  QMetaObject::invokeMethod(
      app,
      [bin = std::weak_ptr<TRetiredTransports>(FRetired)] {
        if (const auto b = bin.lock()) b->Clear();
      },
      Qt::QueuedConnection);
}

void TZKDevice::SetClock(TqvkClock &aClock) {
  // The base class comes first: NewTransport takes the clock from there, so a transport made later
  // gets the same one.
  TBIODevice::SetClock(aClock);
  if (FZKComp) FZKComp->SetClock(aClock);
}

void TZKDevice::NewTransport(TTransportProtocol aProtocol, int aID) {
  // The old transport goes before the new one is made, and on the pull route nothing follows it.
  // FZKComp then stays null, which is why its users test it first.
  RetireTransport();
  if (aProtocol == tpPull) return;
  // A class given through SetTransportClass goes before the driver's own. It may also serve a
  // route for which BuiltInTransport has none, except pull, which has already returned.
  const auto given = FTransportClasses.find(int(aProtocol));
  FZKComp = given != FTransportClasses.end() ? given->second(aID) : BuiltInTransport(aProtocol, aID);
  if (!FZKComp) return;
  // A device made without its clock yet hands it on when it is given (SetClock).
  if (HasClock()) FZKComp->SetClock(Clock());
  // A transport made on a worker without an event loop (a reconnect run in the background) would
  // post its events to a thread that never takes them: they belong on the window's thread.
  QCoreApplication *app = QCoreApplication::instance();
  // The loop level is 0 on a thread that runs no event loop. The move must happen here, on the
  // thread that made the object, since Qt lets a QObject be pushed only from its own thread.
  QThread *here = QThread::currentThread();
  if (app && here != app->thread() && here->loopLevel() == 0) FZKComp->moveToThread(app->thread());
  // The identity the transport needs to address its terminal.
  FZKComp->SetID(FID);
  FZKComp->SetToken(FToken);
  FZKComp->SetAbortFlag(FExchangeAbort);
  // The session and the server address concern the push route alone. When they are given later,
  // SetPushSession and SetServerAddress pass them to the live transport.
  if (aProtocol == tpPush && FPushSession) FZKComp->SetPushSession(FPushSession);
  if (aProtocol == tpPush && !FServerAddress.isEmpty()) FZKComp->SetServerAddress(FServerAddress);
}

TZKDevice::~TZKDevice() {
  // The timer is stopped and the events detached before the transport is destroyed, so neither can
  // reach a device that is half taken down.
  if (tmrWaitingTouch) {
    tmrWaitingTouch->stop();
    tmrWaitingTouch.reset();
  }
  DetachEvents();
  FZKComp.reset();
  // Destroys what still waits for the queued call; that call then finds the list empty or gone.
  if (FRetired) FRetired->Clear();
}

std::unique_ptr<TBIOKey> TZKDevice::CreateNewKey() { return std::make_unique<TZKKey2>(Clock()); }

void TZKDevice::KeyListAdded(TBIOKey *) {}
void TZKDevice::KeyListChange(TBIOKey *) {}
void TZKDevice::KeyListDelete(int) {}
void TZKDevice::KeyListClear() {}
void TZKDevice::KeyListEndUpdate() {}

void TZKDevice::AddExtraColumn(const QString &aColumn, const QStringList &aKeyProps) {
  // Whole names are compared after splitting, so a column whose name is only part of another is
  // still added. Calling this twice with the same names changes nothing.
  const QStringList fields = FFiledNames.split(QLatin1Char('\t'));
  if (!fields.contains(aColumn)) FFiledNames += QLatin1Char('\t') + aColumn;
  for (const QString &p : aKeyProps) {
    if (!FKeyFiledNames.contains(p)) FKeyFiledNames << p;
    if (!FpropArr.contains(p)) FpropArr << p;
  }
  // Flags already set keep their places, as new names are only appended; the added entries start
  // as false.
  FNewPropArr.resize(size_t(FpropArr.size()), false);
}

void TZKDevice::SetInList(const std::vector<int> &aCodes, bool aInList) {
  // Codes without an identification type are passed over, so one list of codes can serve devices
  // that know different types.
  for (int c : aCodes)
    if (TIdentObject *o = IdentType()->GetItem(quint8(c))) o->inList = aInList;
}

bool TZKDevice::IsTFT() { return FZKComp && FZKComp->IsTFTMachine(FID); }

// =================================================================================================
// Identity, names, route

void TZKDevice::SetDeviceID(int Value) {
  TBIODevice::SetDeviceID(Value);
  if (FZKComp) FZKComp->SetID(Value);
}

void TZKDevice::SetServerAddress(const QString &Value) {
  TBIODevice::SetServerAddress(Value);
  if (FZKComp) FZKComp->SetServerAddress(Value);
}

void TZKDevice::SetPushSession(std::shared_ptr<TPushSessionState> aSession) {
  TBIODevice::SetPushSession(aSession);
  // The session is moved away here, so this must stay after the base class has received its own
  // copy.
  if (FZKComp) FZKComp->SetPushSession(std::move(aSession));
}

void TZKDevice::SetToken(int Value) {
  TBIODevice::SetToken(Value);
  if (FZKComp) FZKComp->SetToken(Value);
}

void TZKDevice::SetProtocol(TTransportProtocol Value) {
  // Choosing the route already in use keeps the present transport, and with it an open connection.
  if (Value == FTranspProt) return;
  NewTransport(Value, 0);
  FTranspProt = Value;
}

QString TZKDevice::GetTypeName() const {
  const char *name = Traits().Name;
  return name ? QStringLiteral("VeskGX ") + QLatin1String(name) : QString();
}

QString TZKDevice::GetShortTypeName() const {
  const QString t = GetTypeName();
  // "VeskGX F18" gives "F18": everything from the first blank on, trimmed. The empty name of a
  // nameless model stays empty.
  const int blank = int(t.indexOf(QLatin1Char(' ')));
  return blank >= 0 ? t.mid(blank).trimmed() : t;
}

bool TZKDevice::ZKOldGeneration() const {
  // Walks up from the object's real class, so a class derived from one of the three counts as
  // well. The comparison is by class name text, so renaming one of these classes changes the
  // answer without any complaint from the compiler.
  const QMetaObject *m = metaObject();
  for (; m; m = m->superClass()) {
    const QLatin1String name(m->className());
    if (name == QLatin1String("TZKDeviceMA300") || name == QLatin1String("TZKDeviceF18") ||
        name == QLatin1String("TZKDeviceF8"))
      return true;
  }
  return false;
}

TTransportProtocolSetOfGroup TZKDevice::getTransportProtocolsOf(const QString &ADeviceType) {
  // The names are looked for anywhere in the upper-case text, so "VeskGX F18" and "f18" both
  // match. Standalone models are tested first, and an unknown type gives an empty set.
  const QString u = ADeviceType.toUpper();
  for (const char *s : {"F18", "MA300", "101TC", "F22", "PA10"})
    if (u.contains(QLatin1String(s))) return {tpStandalone};
  for (const char *s : {"SF10T", "SF10", "SF6P"})
    if (u.contains(QLatin1String(s))) return {tpPush};
  return {};
}

TTransportProtocolSetOfGroup TZKDevice::getTransportProtocols(const QString &ADeviceType) const {
  return getTransportProtocolsOf(ADeviceType);
}

QString TZKDevice::GetSDKVersion() {
  QString v;
  return FZKComp && FZKComp->GetSDKVersion(v) ? v : QString();
}

// May open a connection: if the device has not been read yet, DeviceReaded reads it, and a failed
// reading gives an empty text.
QString TZKDevice::GetSerialNumber() { return DeviceReaded() ? FSerialNumber : QString(); }

// Only a complete reading is remembered; after a failure the next call goes to the terminal again.
bool TZKDevice::DeviceReaded() { return FDeviceReaded ? true : GetDeviceInfoZK(); }

// =================================================================================================
// Connection

bool TZKDevice::CheckSDKVersion() {
  if (FTranspProt == tpPull) return true;
  // Compared number by number, as versions are: 6.10 is above 6.3.
  const std::vector<qint64> minimum = FTranspProt == tpStandalone ? std::vector<qint64>{6, 3, 1, 34}
                                                                  : std::vector<qint64>{1};
  const std::vector<qint64> version = VersionParts(FSDKVersion.trimmed());
  if (FSDKVersion.trimmed().isEmpty()) return false;
  // Only the parts both versions have are compared. On the standalone route "6.10" passes at its
  // second part (10 over 3), "6.2.9" fails there, and "6.3" passes because its two parts are
  // equal.
  const size_t n = std::min({version.size(), minimum.size(), size_t(4)});
  for (size_t i = 0; i < n; ++i) {
    if (version[i] < minimum[i]) return false;
    if (version[i] > minimum[i]) return true;
  }
  return true;
}

bool TZKDevice::Connect(bool ChangeID, bool bSetRealTimeMode) {
  DebugLog(QStringLiteral("Connect@"));
  SetLastError(0, QString());
  // A device already connected skips the network part below but goes through the ID check and the
  // option setup again.
  bool result = Connected();
  try {
    FRealtimeMode = bSetRealTimeMode;
    if (!Connected()) {
      if (!CheckSDKVersion()) {
        SetLastError(-1, QStringLiteral("Версия SDK %1 не поддерживается!").arg(GetSDKVersion()));
        return false;
      }
      if (Traits().Unsupported) {
        SetLastError(-2, QStringLiteral("Версия SDK %1 не поддерживается!").arg(GetShortTypeName()));
        return false;
      }
      DebugLog(QStringLiteral("Connect@Connect_Net(IP: %1, Port: %2)").arg(IPAddr()).arg(Port()));
      if (!FZKComp || !FZKComp->Connect_Net(IPAddr(), Port())) return false;
      SetConnected(true);
      // Set as soon as the network connection stands, so an exception in the later setup still
      // returns true.
      result = true;
    }
    int n = 0;
    // The terminal's own ID is read into n. If it cannot be read, the comparison is skipped and
    // the connection goes on.
    if (FZKComp && FZKComp->GetDeviceInfo(0, 2, n) && n != ID()) {
      if (ChangeID) {
        // With ChangeID the terminal is given the ID of this object, not the other way round.
        if (SetID(ID())) Refresh();
      } else {
        // The error is set after Disconnect, so nothing done while disconnecting can replace it.
        Disconnect();
        SetLastError(-3, QStringLiteral("ID %1 прибора %2 не соответсвует настройкам!").arg(n).arg(GetShortTypeName()));
        return false;
      }
    }
    SetRealtimeMode(FRealtimeMode);

    QString bio;
    if (FZKComp) FZKComp->GetSysOption(FID, QStringLiteral("BiometricType"), bio);
    // A position beyond the end counts as "not supported", so an empty or short answer turns the
    // remaining kinds off.
    auto at = [&bio](int aPos) { return aPos < bio.size() && bio[aPos] == QLatin1Char('1'); };
    TSupportBiometricType s;
    s.isFingerAvailable = at(1);
    // An answer of ten characters or more tells of faces at position 9, a shorter one at position
    // 2: "0110" means finger and face.
    s.isFaceAvailable = bio.size() >= 10 ? at(9) : at(2);
    s.isVoiceprintAvailable = at(3);
    s.isIrisAvailable = at(4);
    s.isRetinaAvailable = at(5);
    s.isPalmPrintsAvailable = at(6);
    s.isFingerVeinAvailable = at(7);
    s.isPalmVeinAvailable = at(8);
    SetSupportBiometricType(s);

    NormalizeOptions();
    CheckFireAlarmOptions();
    DeleteTempUser();
    if (IsTFT()) SetMaxNameLength(16);
    ReadDHCP();
    // Asked only until the answer is yes; later connects keep the remembered value.
    if (!FIsSupportedPUSH) FIsSupportedPUSH = GetSystemOption(QStringLiteral("IclockSvrFun")) == QLatin1String("1");
    if (Traits().F22Options && FIsSupportedPUSH)
      SetSystemOption(QStringLiteral("push_or_standalone"),
                      FTranspProt == tpStandalone ? QStringLiteral("0") : QStringLiteral("1"));
    DebugLog(QStringLiteral("Connect@") + BoolText(result));
    if (OnConnected) OnConnected(this);
  } catch (...) {
    // What was reached stands; the connection itself is kept.
  }
  return result;
}

bool TZKDevice::Disconnect() {
  DebugLog(QStringLiteral("Disconnect@"));
  bool result = false;
  try {
    if (Connected()) {
      if (FZKComp) FZKComp->Disconnect();
      // The standalone route gets a fresh terminal control after every disconnect.
      if (FTranspProt == tpStandalone) NewTransport(tpStandalone, FID);
      SetConnected(false);
      SetIsLost(false);
      // True is returned only when there was a connection to close, while OnDisconnected is called
      // either way.
      result = true;
    }
  } catch (...) {
    result = false;
  }
  if (OnDisconnected) OnDisconnected(this);
  return result;
}

bool TZKDevice::RefreshConnect() {
  // The push route keeps what it has: no transport is remade and true is returned at once.
  if (FTranspProt == tpPush) return true;
  try {
    if (Connected()) {
      if (FZKComp) FZKComp->Disconnect();
      NewTransport(FTranspProt, FID);
    }
  } catch (...) {
  }
  // Read before SetConnected overwrites it, so that only a connection really lost, not one that
  // was never there, is reported below.
  const bool was = Connected();
  const bool ok = FZKComp && FZKComp->Connect_Net(IPAddr(), Port());
  SetConnected(ok);
  if (ok) SetRealtimeMode(FRealtimeMode);
  // A connection that could not be made again is gone: whoever shows the device learns it, as
  // from a disconnect, instead of working on with a device that quietly stopped being connected.
  if (was && !ok) {
    DebugLog(QStringLiteral("RefreshConnect@False"));
    if (OnDisconnected) OnDisconnected(this);
  }
  return ok;
}

// =================================================================================================
// Model detection

bool TZKDevice::GetDeviceInfoZK() {
  DebugLog(QStringLiteral("GetDeviceInfo@"));
  bool result = Connected();
  if (!Connected()) result = Connect(false, FRealtimeMode);
  if (Connected() && FZKComp) {
    int n = 0;
    // The transport takes over the ID the terminal reports; FID of this object stays as it was.
    if (FZKComp->GetDeviceInfo(FZKComp->GetID(), 2, n))
      FZKComp->SetID(n);
    else
      result = false;
    // A failed step marks the reading incomplete but does not stop it, so the model may still be
    // found from the remaining answers.
    QString serial;
    if (FZKComp->GetSerialNumber(FID, serial))
      FSerialNumber = serial;
    else
      result = false;
    if (GetFirmwareVersion().isEmpty()) result = false;
    GetAlgoVersion();
    GetDeviceVersion();
    QString machine;
    // A terminal that does not answer this option is taken for an F18 only when both options below
    // have values and it is a TFT machine; otherwise FModel keeps its value.
    if (!FZKComp->GetSysOption(FID, QStringLiteral("MachineType"), machine)) {
      QString use, id;
      if (FZKComp->GetSysOption(FID, QStringLiteral("Usetesmarcontrol"), use) && !use.isEmpty() &&
          FZKComp->GetSysOption(FID, QStringLiteral("TesmarControId"), id) && !id.isEmpty() && IsTFT())
        FModel = zkmF18;
    } else if (machine == QLatin1String("MA300")) {
      FModel = zkmMA300;
    } else {
      QString product;
      FZKComp->GetProductCode(FID, product);
      DebugLog(QStringLiteral("GetDeviceInfo@") + product);
      // Palm vein support is the weaker hint: a known product code on the next lines overrides it,
      // and an unknown one, giving a negative number, leaves it standing.
      if (SupportBiometricType().isPalmVeinAvailable) FModel = zkmPA10;
      const int model = ModelCodeOfProductCode(product);
      if (model >= 0) FModel = quint8(model);
    }
  } else {
    result = false;
  }
  FDeviceReaded = result;
  DebugLog(QStringLiteral("GetDeviceInfo@") + BoolText(result));
  return result;
}

// The model object of a model code (ZKTecoDeviceUnt_Models).
std::unique_ptr<TBIODevice> CreateModelObject(quint8 aModel, TTransportProtocol aProtocol);

std::unique_ptr<TBIODevice> TZKDevice::CreateCorrectBIOClass() {
  // A connected device is already of its class: the caller gets a copy it owns.
  if (Connected()) {
    std::unique_ptr<TBIODevice> copy = Clone(this);
    PassTransportClasses(copy.get());
    return copy;
  }
  // Connects through the transport directly, so the ID check, the option setup and the OnConnected
  // call of Connect do not take place.
  if (!FZKComp || !FZKComp->Connect_Net(IPAddr(), Port())) return nullptr;
  // Without this mark GetDeviceInfoZK would see no connection and run Connect itself.
  AssignConnected(true);
  GetDeviceInfoZK();
  std::unique_ptr<TBIODevice> made = CreateModelObject(FModel, FTranspProt);
  PassTransportClasses(made.get());
  if (made) made->SetClock(Clock());
  int n = 0;
  FZKComp->GetDeviceInfo(0, 2, n);
  // The connection is closed before the test for null, so the terminal is released even when no
  // object could be made.
  FZKComp->Disconnect();
  if (!made) return nullptr;
  made->SetDeviceID(n);
  made->AssignIPAddr(IPAddr());
  made->SetPort(Port());
  // A terminal found through the device server stays reachable there.
  if (made->Protocol() == tpPush && FTranspProt == tpPush) {
    made->SetToken(FToken);
    made->SetPushSession(FPushSession);
    made->SetServerAddress(FServerAddress);
  }
  made->SetAlias(made->GetDefaultName());
  made->SetDateAddons(Clock().WallNow());
  return made;
}
