#pragma once
// The device page against real terminals: the standalone terminal emulator on 127.0.0.1 (the
// route over TCP 4370), or the gxserver program with emulated push terminals polling it. The
// program folder is a temporary directory, every dialog is answered from a checked queue (a
// dialog nobody expected fails the test), and screenshots go to build/screenshots/.
#include "gxprog_fixture.h"

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QTabWidget>
#include <QTest>
#include <QThread>
#include <QTreeWidget>

#include "uBusyOverlay.h"
#include "DeviceFrameUnt.h"
#include "uKeyEditor.h"
#include "uAccessTab.h"
#include "uBioTab.h"
#include "uLogsTab.h"
#include "uSystemTab.h"
#include "ZKTecoDeviceUnt_Models.h"
#include "bwTypes.h"
#include "gxserver_child.h"
#include "pushlist.h"
#include "pushemulator.h"
#include "qvklkjson.h"
#include "busy_probe.h"
#include "serverrun.h"
#include "uBIOPushGXServerConnection.h"
#include "uBusyRunner.h"
#include "uZKStandaloneSDK.h"
#include "uZKEM.h"
#include "zkemulator.h"
#include "qvkClock.h"

namespace pagetest {

using gxgui::Find;
using gxgui::Screenshot;

using gxgui::WaitFor;

// The windows of a working week: 08:00-17:00 Monday to Friday, none at the weekend.
inline const QString cWorkdays = QStringLiteral("08001700").repeated(5) + QStringLiteral("00000000").repeated(2);

// A manual clock a test may look in on: OnSleep runs on the sleeping thread, each step of a fixed
// wait, before the time moves on. Set it before the work that waits, and clear it after.
class THookedClock : public TqvkManualClock {
public:
  using TqvkManualClock::TqvkManualClock;
  void SleepMs(std::int64_t aMs) override {
    if (OnSleep) OnSleep(aMs);
    TqvkManualClock::SleepMs(aMs);
  }
  // Whether the calling thread is the windows' one (a hook that looks at widgets asks first).
  static bool OnWindowThread() { return QThread::currentThread() == QCoreApplication::instance()->thread(); }
  std::function<void(std::int64_t aMs)> OnSleep;
};

class DevicePage : public gxgui::GXProgTest {
protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(GXProgTest::SetUp());
    Settings = std::make_unique<TGXProgSettings>(SettingsFile());
    Page = std::make_unique<TDeviceFrame>(*Settings, Clock);
    Page->Ping = [](const QString &, int) { return true; };
    Page->resize(1100, 760);
    Page->show();
  }

  void TearDown() override {
    if (Page) Page->SetCurrentDevice(nullptr);
    Page.reset();
    Settings.reset();
    if (Device) Device->Disconnect();
    Device.reset();
    Emu.reset();
    FTerminals.clear();
    gxtest::StopGXServer(FServer);
    FPoll.reset();
    GXProgTest::TearDown();
  }

  // --- the standalone route
  // An emulated terminal that tells it is aProduct (aMachineType when given), detected as the
  // add-device dialog does it. aTune: the emulator's settings as a test wants them.
  void StartStandalone(const char *aProduct, const char *aMachineType = "1",
                       const std::function<void(zkemu::TEmulatorSettings &)> &aTune = {}) {
    zkemu::TEmulatorSettings s;
    s.PacingMs = 0;
    s.RestartRefuseMs = 300;
    s.Terminal.EventPauseMs = 2;
    if (aTune) aTune(s);
    Emu = std::make_unique<zkemu::TZKEmulator>(s);
    std::string error;
    ASSERT_TRUE(Emu->Start(&error)) << error;
    Emu->Terminal().SetOption("DeviceID", "3");
    // The terminal tells the port it listens on, as a real one does.
    Emu->Terminal().SetOption("UDPPort", std::to_string(Emu->Port()));
    Emu->Terminal().SetOption("~DeviceName", aProduct);
    if (aMachineType) Emu->Terminal().SetOption("MachineType", aMachineType);
    ASSERT_NO_FATAL_FAILURE(Detect());
  }

  // The terminal started detected anew into Device, as the add-device dialog detects it.
  void Detect() {
    TZKDevice probe(0, Emu->Port(), QStringLiteral("127.0.0.1"), tpStandalone);
    probe.SetClock(Clock);
    std::unique_ptr<TBIODevice> made = probe.CreateCorrectBIOClass();
    ASSERT_TRUE(made);
    Device.reset(qobject_cast<TZKDevice *>(made.release()));
    ASSERT_TRUE(Device);
    PrepareDevice(*Device);
  }

  // An F18: a terminal that tells no machine type and keeps the protected mode's options.
  void StartF18() {
    ASSERT_NO_FATAL_FAILURE(StartStandalone("F22", nullptr));
    Emu->Terminal().SetOption("Usetesmarcontrol", "0");
    Emu->Terminal().SetOption("TesmarControId", "7");
    ASSERT_NO_FATAL_FAILURE(Detect());
    ASSERT_STREQ(Device->metaObject()->className(), "TZKDeviceF18");
  }

  void PrepareDevice(TZKDevice &aDevice) {
    // The driver's fixed pauses (a second after an enrolment) cost nothing here.
    aDevice.SetClock(Clock);
    aDevice.SetAlias(QStringLiteral("Прибор ") + QString::number(aDevice.ID()));
    QDir().mkpath(FDir.path() + QStringLiteral("/DevConf/GX/DeviceCash"));
    aDevice.KeysCash()->SetFilePath(FDir.path() + QStringLiteral("/DevConf/GX/DeviceCash/") +
                                    QString::number(aDevice.ID()) + QStringLiteral("_keys.db"));
    aDevice.SetDataSetIsSynchronized(true);
  }

  // --- the push route
  // aTune: the terminal's settings as a test wants them; aSeed: what the terminal holds before it
  // first meets the server. The server is started when none runs; another terminal started later
  // reports to the same one.
  using TPushSeed = std::function<void(pushemu::TPushTerminalEmulator &)>;
  void StartPush(const std::string &aSN, int aID, const std::string &aDeviceName,
                 const std::function<void(pushemu::TPushTerminalSettings &)> &aTune = {}, const TPushSeed &aSeed = {}) {
    if (!FServer) {
      ASSERT_NO_FATAL_FAILURE(
          gxtest::StartGXServer(FServer, FPort, GXSERVER_BIN, FDir.path(), QStringList(), 20000));
      FPoll.reset();
    }
    ASSERT_NO_FATAL_FAILURE(AddPush(aSN, aID, aDeviceName, aTune, aSeed, Device));
  }

  // One more terminal polling the server StartPush started, and a device object of its model for
  // it in vDevice.
  void AddPush(const std::string &aSN, int aID, const std::string &aDeviceName,
               const std::function<void(pushemu::TPushTerminalSettings &)> &aTune, const TPushSeed &aSeed,
               std::shared_ptr<TZKDevice> &vDevice) {
    pushemu::TPushTerminalSettings s = pushemu::TPushTerminalSettings::For(pushemu::TTerminalKind::Att, aSN);
    s.Port = FPort;
    s.DeviceID = std::to_string(aID);
    s.DeviceName = aDeviceName;
    if (aTune) aTune(s);
    FTerminals.push_back(std::make_unique<pushemu::TPushTerminalEmulator>(s));
    if (aSeed) aSeed(*FTerminals.back());
    FTerminals.back()->Start(50);
    const QString address = QStringLiteral("127.0.0.1:%1").arg(FPort);
    if (!FPoll) {
      FPoll = std::make_unique<TBIOAPIPushClient>("GXprog", address, QString());
      FPushSession->SetSessionID(FPoll->SessionID());
    }
    TZKDevice scratch(tpPush);
    scratch.SetClock(Clock);
    scratch.SetDeviceID(aID);
    scratch.SetPushSession(FPushSession);
    scratch.SetServerAddress(address);
    scratch.AssignIPAddr(QStringLiteral("127.0.0.1"));
    int token = 0;
    ASSERT_TRUE(WaitFor([&] { return (token = TokenOf(aID)) != 0; })) << "terminal not listed";
    scratch.SetToken(token);
    std::unique_ptr<TBIODevice> made = scratch.CreateCorrectBIOClass();
    ASSERT_TRUE(made);
    vDevice.reset(qobject_cast<TZKDevice *>(made.release()));
    ASSERT_TRUE(vDevice);
    PrepareDevice(*vDevice);
  }

  // The standalone driver waits a minute for each answer from now on: while a test holds the
  // terminal's answers until a tick lets them go or the overlay's Cancel ends the wait, the
  // driver's own time-out (5 s) does not run out first, however late a loaded machine ticks.
  void PatientDriver() {
    if (auto *sdk = Device ? dynamic_cast<TZKStandaloneSDK *>(Device->Transport()) : nullptr)
      sdk->Control()->SetTimeout(60000);
  }

  // While the standalone terminal holds an answer, the page's clock goes on as real time does (from
  // a tick of the window's thread; nothing else moves it meanwhile): the driver's time-out then runs
  // against the hold's bound, which is real time, as against a terminal that falls silent. It goes
  // on no more than the hold has lasted, so the driver never gives up sooner than it would.
  void ClockFollowsHolds() {
    if (!Emu || Emu->Holding() == 0) {
      FHeldFor.invalidate();
      return;
    }
    if (FHeldFor.isValid())
      Clock.AdvanceMs(FHeldFor.restart());
    else
      FHeldFor.start();
  }

  // The token of terminal aID in the server's list, 0 until it is listed.
  int TokenOf(int aID) { return gxtest::ListedToken(*FPoll, aID); }

  // --- the page
  bool BindAndConnect() {
    Page->SetCurrentDevice(Device);
    return Page->ConnectAndInitDevice(false);
  }

  // The standalone terminal reports card (or QR) number aNumber while it keeps its answer to the
  // stop that follows: once the overlay of aRunner shows, a tick saves aWindow as aShot and presses
  // the overlay's Cancel (only a window that turns its events meanwhile gets a tick). Once aLog has
  // the stop cancelled, the answer is let go. The answers that ran out by themselves meanwhile (so 0
  // when the cancel ended the stop); -1 when no overlay came, -2 when the stop was not cancelled.
  int ReportNumberAndCancel(uint32_t aNumber, const std::function<TBusyRunner *()> &aRunner, QWidget *aWindow,
                            const QString &aShot, const gxgui::TLogCapture &aLog) {
    const int held = Emu->Holds(), ranOut = Emu->UnreleasedHolds();
    // The driver waits a minute meanwhile: on a loaded machine neither its own time-out nor the
    // hold's bound runs out before the window's tick presses Cancel.
    auto *sdk = Device ? dynamic_cast<TZKStandaloneSDK *>(Device->Transport()) : nullptr;
    const int driverTimeout = sdk ? sdk->Control()->Timeout() : 0;
    if (sdk) sdk->Control()->SetTimeout(60000);
    Emu->SetFault(zkemu::CMD_DISABLEDEVICE, {zkemu::TFault::Hold, 2 * 60000, true});
    gxgui::TFreezeProbe probe;
    bool pressed = false;
    int result = -1;
    // (From ticks too: what follows the stop may run in a loop of its own before the test's wait
    // looks again.)
    probe.FOnTick = [&] {
      TBusyRunner *runner = aRunner();
      TBlurProgress *o = runner ? runner->Overlay() : nullptr;
      if (pressed) {
        if (result == -2 && aLog.Any(QStringLiteral("EnableDevice@command 1003: cancelled"))) {
          result = Emu->UnreleasedHolds() - ranOut;
          Emu->ClearFaults();
          Emu->ReleaseHolds();
        }
        return;
      }
      if (Emu->Holds() == held || !o || !o->CancelButton()->isVisible() || !runner->Busy()) return;
      pressed = true;
      result = -2;
      if (!aShot.isEmpty()) Screenshot(aWindow, aShot);
      QTest::mouseClick(o->CancelButton(), Qt::LeftButton);
    };
    std::string number(4, '\0');
    for (int i = 0; i < 4; ++i) number[i] = char((aNumber >> (8 * i)) & 0xFF);
    Emu->PushEvent({zkemu::EF_HIDNUM, number, ""});
    WaitFor([&] { return result >= 0; }, 60000);
    Emu->ClearFaults();
    Emu->ReleaseHolds();
    if (sdk) sdk->Control()->SetTimeout(driverTimeout);
    return result;
  }

  template <class T> T *C(const char *aName) const {
    T *w = Page->findChild<T *>(QString::fromLatin1(aName));
    EXPECT_TRUE(w) << aName;
    return w;
  }

  // A button clicked as the user clicks it (nothing when it is disabled).
  void Click(const char *aName) {
    if (auto *b = C<QAbstractButton>(aName)) b->click();
  }

  TAccessTab *Access() const { return C<TAccessTab>("tsUsersMain"); }
  TLogsTab *Logs() const { return C<TLogsTab>("tsLogsMain"); }
  TSystemTab *System() const { return C<TSystemTab>("tsSystem"); }
  TBioTab *Bio() const { return C<TBioTab>("grpBioProtection"); }

  // The key list, and its row of key aID (none: nullptr).
  QTreeWidget *List() const { return C<QTreeWidget>("lstViewKey"); }
  QTreeWidgetItem *Row(int aID) const {
    const QString prefix = ZeroPad(aID, 4) + QLatin1Char(' ');
    for (int i = 0; i < List()->topLevelItemCount(); ++i)
      if (List()->topLevelItem(i)->text(0).startsWith(prefix)) return List()->topLevelItem(i);
    return nullptr;
  }
  // aKey saved as the key editor saves a new key, the editor not shown.
  bool SaveNewKey(TBIOKey *aKey) {
    TfmUser editor(nullptr, false, Clock);
    editor.SetFormMode(fmAdd);
    editor.CurrentDevice = Device.get();
    editor.Key = aKey;
    return Access()->SaveUserKey(&editor);
  }

  void ShowTab(const char *aName) {
    QWidget *tab = C<QWidget>(aName);
    auto *pager = C<QTabWidget>("PagerMain");
    pager->setCurrentWidget(tab);
    QCoreApplication::processEvents();
  }

  QString LastText() const { return FAsked.isEmpty() ? QString() : FAsked.last().Text; }

  // Users 1..aCount on the standalone terminal, named "Key1".."KeyN".
  void AddKeyUsers(int aCount) {
    for (int i = 1; i <= aCount; ++i) {
      zkemu::TUser u;
      u.Uid = uint16_t(i);
      u.UserId = std::to_string(i);
      u.Name = "Key" + std::to_string(i);
      Emu->Terminal().AddUser(u);
    }
  }
  // Access records of user 5 on the standalone terminal at 10:00:00 on 28.07.2024 plus each
  // offset in seconds.
  void Records(std::initializer_list<int> aOffsets) {
    for (int s : aOffsets) {
      zkemu::TAttRecord r;
      r.Uid = 5;
      r.UserId = "5";
      r.Verify = 1;
      r.Time = {2024, 7, 28, 10, 0, s};
      Emu->Terminal().AddAttRecord(r);
    }
  }

  // The page's and its devices' clock: their fixed waits take no time, their today is fixed.
  THookedClock Clock{EncodeDateTime(2026, 3, 16, 10, 0, 0, 0)};
  QDate Today() const { return DateTimeToQDateTime(Clock.WallNow()).date(); }
  std::unique_ptr<zkemu::TZKEmulator> Emu;
  std::shared_ptr<TZKDevice> Device;
  // How long the page's clock has followed the terminal's hold (ClockFollowsHolds).
  QElapsedTimer FHeldFor;
  // The page's settings; they go after it.
  std::unique_ptr<TGXProgSettings> Settings;
  std::unique_ptr<TDeviceFrame> Page;
  std::unique_ptr<QProcess> FServer;
  int FPort = 0;
  std::vector<std::unique_ptr<pushemu::TPushTerminalEmulator>> FTerminals;
  std::unique_ptr<TBIOAPIPushClient> FPoll;
  // The poll's session, which the push device signs with.
  TPushSessionStateRef FPushSession = std::make_shared<TPushSessionState>();
};

} // namespace pagetest
