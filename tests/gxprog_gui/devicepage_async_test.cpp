// The device page's background operations against real terminals: the door state read after a
// connection, the emergency-access check and the stop after the key editor closes each run on a
// session of their own while the window goes on; a late answer for a device the page no longer
// shows, or for a page that is gone, does nothing. Also what the page does when its device goes
// away (the key editor and the time-window windows close) and while it connects (the driver's
// reports reach the overlay).
#include "devicepage_fixture.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include "uBusyOverlay.h"
#include "uKeyEditor.h"
#include "uBusyRunner.h"
#include "uTimeWindowList.h"
#include "uTaskDialogEx.h"
#include "uTimeWins.h"
#include "zkwire.h"

using namespace pagetest;
using gxgui::Settle;

namespace {

class DevicePageAsync : public DevicePage {
protected:
  QString Door() { return C<QLabel>("lbDoor")->text(); }
  QString FreeAccess() { return C<QLabel>("lbDoorState")->text(); }
  // Every background operation has answered and the copies' sessions are closed (the page's own
  // stays open while its device is connected).
  bool Quiet(int aSessions = 1) {
    return WaitFor([&] { return Page->AsyncPending() == 0 && (!Emu || Emu->OpenConnections() == aSessions); });
  }
};

// A terminal model that reports a message while it is connected, as the driver's long steps do,
// and goes on only once the window has shown it.
class TReportingF22 : public TZKDeviceF22 {
public:
  std::atomic<bool> Shown{false};
  bool ReadDeviceParameters() override {
    DoProgress(1, 1, 314, true, {QStringLiteral("Чтение параметров прибора")});
    serverrun::WaitUntil([this] { return Shown.load(); }, 60000, 5);
    return TZKDeviceF22::ReadDeviceParameters();
  }
};

} // namespace

TEST_F(DevicePageAsync, TheDoorStateIsReadInTheBackground) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
  ASSERT_TRUE(BindAndConnect());
  ASSERT_TRUE(Quiet());
  const int accepted = Emu->AcceptedConnections();
  Emu->Terminal().SetDoorState(1);
  Page->ReadDoorStateAsync();
  ASSERT_TRUE(WaitFor([&] { return Door() == QString::fromUtf8("Открыта"); }));
  // Through a session of its own, closed again; the page's device kept its own.
  ASSERT_TRUE(Quiet());
  EXPECT_EQ(Emu->AcceptedConnections(), accepted + 1);
  EXPECT_TRUE(Device->Connected());
  Emu->Terminal().SetDoorState(0);
  Page->ReadDoorStateAsync();
  EXPECT_TRUE(WaitFor([&] { return Door() == QString::fromUtf8("Закрыта"); }));
  // A terminal that takes no second session: the state is unknown, not "closed".
  ASSERT_TRUE(Quiet());
  Emu->SetFault(zkemu::CMD_CONNECT, {zkemu::TFault::Error, 0, false});
  Page->ReadDoorStateAsync();
  EXPECT_TRUE(WaitFor([&] { return Door() == QStringLiteral("?"); }));
  EXPECT_TRUE(Quiet());
}

// The answer comes after the page let the device go, or after the page itself is gone: nothing
// is shown, nothing is freed under the worker.
TEST_F(DevicePageAsync, ALateDoorAnswerDoesNothing) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
  ASSERT_TRUE(BindAndConnect());
  ASSERT_TRUE(Quiet());
  Emu->Terminal().SetDoorState(1);
  Emu->SetFault(zkemu::CMD_DOORSTATE_RRQ, {zkemu::TFault::Hold, gxgui::cHoldMs, false});
  Page->ReadDoorStateAsync();
  ASSERT_TRUE(WaitFor([&] { return Emu->Holds() == 1; }));
  Page->SetCurrentDevice(nullptr);
  const QString shown = Door();
  Emu->ReleaseHolds();
  ASSERT_TRUE(Quiet(0));
  Settle(50);
  EXPECT_EQ(Door(), shown);
  EXPECT_NE(Door(), QString::fromUtf8("Открыта"));

  // The page is closed while the read waits for the terminal.
  ASSERT_TRUE(BindAndConnect());
  ASSERT_TRUE(Quiet());
  Page->ReadDoorStateAsync();
  ASSERT_TRUE(WaitFor([&] { return Emu->Holds() == 2; }));
  Page.reset();
  Device->Disconnect();
  Emu->ReleaseHolds();
  EXPECT_TRUE(Emu->WaitUntil([&] { return Emu->OpenConnections() == 0; }, 60000));
  Settle(50);
}

// "Текущий режим доступа" through the device server: the terminal's emergency access is read in
// the background, off and on; "Свободный доступ" sends the terminal its command, and "Штатный
// режим" that the terminal does not take is a warning.
TEST_F(DevicePageAsync, TheAccessModeIsCheckedInTheBackground) {
  ASSERT_NO_FATAL_FAILURE(StartPush("GXFIRE000001", 12, "VeskGX SF10T"));
  FTerminals.back()->SetOption("FireAlarmFlag", "0");
  ASSERT_TRUE(BindAndConnect());
  // The check runs by itself after the connection.
  EXPECT_TRUE(WaitFor([&] { return FreeAccess() == QString::fromUtf8("ДОСТУП ПО ИДЕНТИФИКАТОРАМ"); }, 30000));
  ASSERT_TRUE(WaitFor([&] { return Page->AsyncPending() == 0; }, 30000));
  FTerminals.back()->SetOption("FireAlarmFlag", "1");
  Click("btCheckDoorMode");
  EXPECT_TRUE(FreeAccess().isEmpty());
  EXPECT_TRUE(WaitFor([&] { return FreeAccess() == QString::fromUtf8("ОТКРЫТ СВОБОДНЫЙ ДОСТУП"); }, 30000));
  ASSERT_TRUE(WaitFor([&] { return Page->AsyncPending() == 0; }, 30000));
  Click("btFireOpenDoor");
  EXPECT_TRUE(WaitFor([&] { return FreeAccess() == QString::fromUtf8("ОТКРЫТ СВОБОДНЫЙ ДОСТУП"); }, 30000));
  bool sent = false;
  for (const auto &c : FTerminals.back()->Commands()) sent = sent || c.Text.rfind("AC_FIRE", 0) == 0;
  EXPECT_TRUE(sent);
  ASSERT_TRUE(WaitFor([&] { return Page->AsyncPending() == 0; }, 30000));
  Expect(true);
  Click("btFireCloseDoor");
  ASSERT_TRUE(WaitFor([&] { return !FAsked.isEmpty(); }, 30000));
  EXPECT_EQ(FAsked.last().Caption, QString::fromUtf8("Предупреждение"));
  EXPECT_EQ(FAsked.last().Text, QString::fromUtf8("Аварийный доступ\r\nНе удалось закрыть дверь!"));
  EXPECT_TRUE(FreeAccess().isEmpty());
  EXPECT_TRUE(WaitFor([&] { return Page->AsyncPending() == 0; }, 30000));
}

// A change the terminal did not take is told in the self-closing warning, with its caption and
// title; the label stays empty.
TEST_F(DevicePageAsync, AnEmergencyAccessThatDidNotTakeIsAWarning) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
  ASSERT_TRUE(BindAndConnect());
  EXPECT_TRUE(WaitFor([&] { return FreeAccess() == QString::fromUtf8("ДОСТУП ПО ИДЕНТИФИКАТОРАМ"); }));
  ASSERT_TRUE(Quiet());
  Expect(true);
  Click("btFireOpenDoor");
  ASSERT_TRUE(WaitFor([&] { return !FAsked.isEmpty(); }));
  EXPECT_EQ(FAsked.last().Caption, QString::fromUtf8("Предупреждение"));
  EXPECT_EQ(FAsked.last().Text, QString::fromUtf8("Аварийный доступ\r\nНе удалось открыть дверь!"));
  EXPECT_EQ(FAsked.last().Type, TqvkDialogRequest::mtWarning);
  EXPECT_TRUE(FreeAccess().isEmpty());
  // The dialog the user sees.
  std::unique_ptr<TTaskDialogEx> d = NewTaskMessageDlg(QString::fromUtf8("Предупреждение"), QString::fromUtf8("Аварийный доступ"),
                                                       QString::fromUtf8("Не удалось открыть дверь!"), mtWarning, mbOK, 10, TqvkClock::System());
  EXPECT_EQ(d->windowTitle(), QString::fromUtf8("Предупреждение"));
  EXPECT_EQ(d->CloseAfter(), 10u);
  d->SetExpanded(true);
  d->show();
  Settle(30);
  Screenshot(d.get(), QStringLiteral("gxprog_fire_access_warning.png"));
  d->close();
  // "Штатный режим" on a terminal that cannot be reached for the check: not reported as done.
  ASSERT_TRUE(Quiet());
  FAsked.clear();
  Emu->SetFault(zkemu::CMD_CONNECT, {zkemu::TFault::Error, 0, false});
  Expect(true);
  Click("btFireCloseDoor");
  ASSERT_TRUE(WaitFor([&] { return !FAsked.isEmpty(); }));
  EXPECT_EQ(FAsked.last().Text, QString::fromUtf8("Аварийный доступ\r\nНе удалось закрыть дверь!"));
  EXPECT_TRUE(FreeAccess().isEmpty());
  EXPECT_TRUE(Quiet());
}

// The check's answer after the page let the device go shows no warning.
TEST_F(DevicePageAsync, ALateAccessCheckShowsNothing) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
  ASSERT_TRUE(BindAndConnect());
  ASSERT_TRUE(Quiet());
  Emu->SetFault(zkemu::CMD_CONNECT, {zkemu::TFault::Hold, gxgui::cHoldMs, false});
  Click("btFireOpenDoor");
  ASSERT_TRUE(WaitFor([&] { return Emu->Holds() == 1; }));
  Page->SetCurrentDevice(nullptr);
  Emu->ReleaseHolds();
  EXPECT_TRUE(Quiet(0));
  Settle(50);
  EXPECT_TRUE(FAsked.isEmpty());
}

// Closing the key editor stops what it left on the terminal, in the background: the terminal is
// enabled again. A terminal that cannot be reached for it is left as it is, without a word.
TEST_F(DevicePageAsync, ClosingTheKeyEditorStopsTheTerminalsWork) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
  ASSERT_TRUE(BindAndConnect());
  ShowTab("tsUsersMain");
  ASSERT_TRUE(Quiet());
  struct TCase {
    bool Reachable;
  };
  for (const TCase c : {TCase{true}, TCase{false}}) {
    ASSERT_TRUE(Device->DisableDevice());
    ASSERT_FALSE(Emu->Terminal().Enabled());
    if (!c.Reachable) Emu->SetFault(zkemu::CMD_CONNECT, {zkemu::TFault::Error, 0, false});
    ExpectWindow<TfmUser>([](TfmUser *w) { w->reject(); });
    Click("btAddKey");
    EXPECT_TRUE(Quiet()) << c.Reachable;
    EXPECT_EQ(Emu->Terminal().Enabled(), c.Reachable);
    EXPECT_TRUE(Device->Connected());
  }
  Emu->ClearFaults();
  ASSERT_TRUE(Device->EnableDevice());
}

// The device went away: the key editor and the time-window windows close; other windows stay.
TEST_F(DevicePageAsync, DisabledClosesTheKeyEditorAndTheTimeWindows) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
  ASSERT_TRUE(BindAndConnect());
  ShowTab("tsUsersMain");
  ASSERT_TRUE(Quiet());
  QDialog other;
  other.setObjectName(QStringLiteral("Other"));
  other.show();
  bool closed = false;
  ExpectWindow<TfmUser>([&](TfmUser *w) {
    Page->Disabled();
    closed = !w->isVisible();
  });
  Click("btAddKey");
  EXPECT_TRUE(closed);
  closed = false;
  ExpectWindow<TfrmGroups>([&](TfrmGroups *w) {
    Page->Disabled();
    closed = !w->isVisible();
  });
  ASSERT_TRUE(BindAndConnect());
  ShowTab("tsUsersMain");
  Click("btAccess");
  EXPECT_TRUE(closed);
  closed = false;
  TfrmTimeWins times(nullptr, TqvkClock::System());
  ExpectWindow<TfrmTimeWins>([&](TfrmTimeWins *w) {
    Page->Disabled();
    closed = !w->isVisible();
  });
  TWindowSeam::Exec(times);
  EXPECT_TRUE(closed);
  EXPECT_TRUE(other.isVisible());
  other.close();
  EXPECT_TRUE(Quiet());
}

// What the driver reports while the page connects is shown on the overlay; afterwards the report
// is the page's no longer.
TEST_F(DevicePageAsync, TheConnectionsReportsReachTheOverlay) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
  auto reporting = std::make_shared<TReportingF22>();
  reporting->SetProtocol(tpStandalone);
  reporting->SetDeviceID(3);
  reporting->AssignIPAddr(QStringLiteral("127.0.0.1"));
  reporting->SetPort(Emu->Port());
  PrepareDevice(*reporting);
  Device = reporting;
  Page->Runner().OverlayDelayMs = 0;
  // The overlay blurs the whole page: a small one is quicker.
  Page->resize(400, 300);
  QString seen;
  QTimer probe;
  probe.setInterval(5);
  QObject::connect(&probe, &QTimer::timeout, [&] {
    if (TBlurProgress *o = Page->Runner().Overlay(); o && o->Text() == QString::fromUtf8("Чтение параметров прибора")) {
      seen = o->Text();
      reporting->Shown = true;
    }
  });
  probe.start();
  Page->SetCurrentDevice(Device);
  EXPECT_TRUE(Page->ConnectAndInitDevice(true));
  probe.stop();
  EXPECT_EQ(seen, QString::fromUtf8("Чтение параметров прибора"));
  EXPECT_FALSE(Device->OnProgress);
  // A connection that fails lets the report go too.
  ASSERT_TRUE(Quiet());
  Page->SetCurrentDevice(nullptr);
  Emu->SetFault(zkemu::CMD_CONNECT, {zkemu::TFault::Error, 0, false});
  Page->SetCurrentDevice(Device);
  Expect(true);
  EXPECT_FALSE(Page->ConnectAndInitDevice(false));
  EXPECT_EQ(FAsked.last().Caption, QString::fromUtf8("Подключение к прибору"));
  EXPECT_FALSE(Device->OnProgress);
}

namespace {

// A device that only is one: the runner's jobs below do their own work on it.
class TIdleDevice : public TBIODevice {};

} // namespace

// One job a device at a time: a job asked for while a worker works on its device - by the same
// window from an event its wait let through, or by another window - waits for that worker and
// runs after it; Cancel ends that wait and the job does not run; a job on another device runs at
// once beside it.
TEST(BusyRunner, OneJobADeviceAtATime) {
  QWidget first, second;
  first.show();
  second.show();
  TBusyRunner runnerA(&first), runnerB(&second);
  runnerA.SetClock(TqvkClock::System());
  runnerB.SetClock(TqvkClock::System());
  const auto device = std::make_shared<TIdleDevice>(), other = std::make_shared<TIdleDevice>();
  struct TCase {
    const char *Name;
    bool SameRunner, SameDevice, Cancel;
    QStringList Order;
    bool SecondDone;
    // Whether the first job had ended when the second one's Run returned.
    bool FirstEndedBefore;
  } cases[] = {
      {"another window, the same device", false, true, false, {"first", "second"}, true, true},
      {"the same window, the same device", true, true, false, {"first", "second"}, true, true},
      {"another window, another device", false, false, false, {"second", "first"}, true, false},
      {"the wait cancelled", false, true, true, {"first"}, false, false},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    std::mutex lock;
    QStringList order;
    std::atomic<int> atWork[2] = {0, 0};
    std::atomic<int> most{0};
    std::atomic<bool> holdFirst{true};
    std::atomic<bool> heldOut{false};
    const auto job = [&](const QString &aName, std::atomic<bool> *aHold) {
      return [&, aName, aHold](TBIODevice &aDevice) {
        std::atomic<int> &n = atWork[&aDevice == device.get() ? 0 : 1];
        const int now = ++n;
        for (int m = most.load(); now > m && !most.compare_exchange_weak(m, now);) {
        }
        // The test lets the first job go; its bound only ends a wait that never would (a cancelled
        // wait that went on waiting for it).
        if (aHold && !serverrun::WaitUntil([aHold] { return !aHold->load(); }, 15000, 1)) heldOut = true;
        --n;
        std::lock_guard<std::mutex> g(lock);
        order << aName;
      };
    };
    TBusyRunner &runner2 = c.SameRunner ? runnerA : runnerB;
    bool asked = false, answered = false, secondDone = false, cancelled = false, firstEnded = false;
    // From the first job's wait, as an event of the window: the second job is asked for.
    QTimer::singleShot(0, [&] {
      asked = true;
      secondDone = runner2.Run(c.SameDevice ? device.get() : other.get(), QStringLiteral("second"),
                               job(QStringLiteral("second"), nullptr));
      {
        std::lock_guard<std::mutex> g(lock);
        firstEnded = order.contains(QStringLiteral("first"));
      }
      answered = true;
    });
    // Ticks on the window's thread meanwhile: the second job's Cancel is pressed while it waits;
    // the first job is let go once the second waits for it, or has ended.
    QTimer tick;
    tick.setInterval(5);
    QObject::connect(&tick, &QTimer::timeout, [&] {
      if (!asked) return;
      if (c.Cancel && !cancelled) {
        cancelled = true;
        runner2.Cancel();
      } else if (answered || (c.SameDevice && !c.Cancel)) {
        holdFirst = false;
      }
    });
    tick.start();
    const bool firstDone =
        runnerA.Run(device.get(), QStringLiteral("first"), job(QStringLiteral("first"), &holdFirst));
    tick.stop();
    ASSERT_TRUE(WaitFor([&] { return answered; }));
    EXPECT_TRUE(firstDone);
    EXPECT_EQ(secondDone, c.SecondDone);
    EXPECT_EQ(order, c.Order);
    EXPECT_EQ(firstEnded, c.FirstEndedBefore);
    EXPECT_FALSE(heldOut);
    // Never two workers on one device.
    EXPECT_EQ(most.load(), 1);
    EXPECT_FALSE(runnerA.Busy());
    EXPECT_FALSE(runnerB.Busy());
  }
}

// A terminal's event that needs the terminal runs on the runner after the operation in progress;
// with the runner gone it runs at once, where the event came.
TEST(BusyRunner, ATerminalsEventWorkWaitsForTheOperationOrRunsAtOnceWithoutARunner) {
  QWidget window;
  window.show();
  auto runner = std::make_unique<TBusyRunner>(&window);
  runner->SetClock(TqvkClock::System());
  const auto device = std::make_shared<TIdleDevice>();
  const TBIOEventWork work = RunnerEventWork(*runner, device.get(), QString::fromUtf8("Чтение карты"));
  QStringList ran;
  {
    TBusyRunner::TScope scope(*runner, QString::fromUtf8("Операция"), 1);
    work([&ran] { ran << QStringLiteral("during"); });
    EXPECT_TRUE(ran.isEmpty());
  }
  EXPECT_EQ(ran, QStringList{QStringLiteral("during")});
  runner.reset();
  work([&ran] { ran << QStringLiteral("without"); });
  EXPECT_EQ(ran, (QStringList{QStringLiteral("during"), QStringLiteral("without")}));
}

// A job's bar starts empty (nothing is shown done before the first step), moves with the steps,
// ignores a step beyond its end, and a smaller maximum brings the position down with it.
TEST(BusyRunner, TheBarStartsEmptyAndStaysWithinItsEnds) {
  QWidget window;
  window.resize(400, 300);
  window.show();
  TBusyRunner runner(&window);
  runner.SetClock(TqvkClock::System());
  runner.OverlayDelayMs = 0;
  TBusyRunner::TScope scope(runner, QString::fromUtf8("Запись ключей в прибор"), 4);
  TBlurProgress *o = runner.Overlay();
  ASSERT_NE(o, nullptr);
  const QProgressBar *bar = o->ProgressBar();
  EXPECT_EQ(bar->maximum(), 4);
  EXPECT_EQ(bar->value(), 0);
  Screenshot(&window, QStringLiteral("gxprog_busy_bar_empty.png"));
  scope.Step(3);
  EXPECT_EQ(bar->value(), 3);
  scope.Step(9);
  EXPECT_EQ(bar->value(), 3);
  scope.SetMax(2);
  EXPECT_EQ(bar->maximum(), 2);
  EXPECT_EQ(bar->value(), 2);
}
