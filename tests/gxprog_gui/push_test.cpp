// The main window on the push route, against the real gxserver program with emulated push
// terminals: the push list as the server lists it, connecting a listed terminal through the
// server, and the one-device start on the web route (found and connected; an ID the server does
// not list ends the run with its message). With the window's own settings window: the push list
// reloaded (the server gone and back, refreshed during an operation, or rebound under an open key
// editor) keeps the device that is open until nothing uses it, and the "RunStartup" watchdog
// leaves a server on another machine alone; a stalled server holds neither the window nor, past
// the overlay's Cancel, the connection.
//
// The device-server connection is reached through its interface; here a small link stands in for
// the settings window: it connects by fetching the server's device list into the push list.
#include "gxprog_fixture.h"

#include <QColor>
#include <QTabWidget>
#include <QToolButton>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QTimer>
#include <QTreeWidget>

#include "BlurProgressUnt.h"
#include "DeviceFrameUnt.h"
#include "ZKTecoDeviceUnt.h"
#include "UserOptionsUnt.h"
#include "ZKTecoDeviceUnt_Models.h"
#include "busy_probe.h"
#include "gxserver_child.h"
#include "inifile.h"
#include "pushemulator.h"
#include "uBIOPushGXServerConnection.h"
#include "uBusyRunner.h"
#include "uPushServerLink.h"
#include "uPushServerSettingFrm.h"
#include "uZKPushSDK.h"

using namespace gxgui;

namespace {

class TListLink : public TPushServerLink {
public:
  explicit TListLink(TMainForm *aForm) : FForm(aForm) {}
  int Run(const QString &aAddress) override {
    FAddress = aAddress;
    FClient = std::make_unique<TBIOAPIPushClient>(QStringLiteral("GXprog"), aAddress, QString());
    FSession->SetSessionID(FClient->SessionID());
    FTag = 1;
    // The list arrives later, as the server's events do.
    QTimer::singleShot(50, [this] { RefreshDeviceList(); });
    return 1;
  }
  bool RefreshDeviceList() override {
    const QString list = FClient->Receive(QStringLiteral("CommandID=4096"));
    if (FForm->DevicePushConf()->LoadConfigFromString(list, true, tpPush) > 0 && OnDeviceListReaded)
      OnDeviceListReaded();
    return true;
  }
  QString ServerAddress() const override { return FAddress; }
  void SetServerAddress(const QString &aAddress) override { FAddress = aAddress; }
  std::shared_ptr<TPushSessionState> PushSession() const override { return FSession; }
  int PushServerState() const override { return FTag ? 251 : 0; }
  void SetPause(bool) override {}
  QString StartCaption() const override { return QStringLiteral("Подключиться к серверу"); }
  bool StartEnabled() const override { return true; }
  int StartTag() const override { return FTag; }
  void PressStart() override {}
  QStringList ServerList() const override { return {FAddress}; }
  void CancelReceive() override {}

private:
  TMainForm *FForm;
  QString FAddress;
  int FTag = 0;
  std::unique_ptr<TBIOAPIPushClient> FClient;
  std::shared_ptr<TPushSessionState> FSession = std::make_shared<TPushSessionState>();
};

// Lines of the device server's log that hold aPart.
int Count(const QStringList &aLines, const QString &aPart) {
  int n = 0;
  for (const QString &l : aLines)
    if (l.contains(aPart)) ++n;
  return n;
}

TDeviceFrame *PageOf(TMainForm *aForm) { return qobject_cast<TDeviceFrame *>(aForm->DevicePage()); }

class Push : public GXProgTest {
protected:
  void SetUp() override {
    GXProgTest::SetUp();
    ASSERT_TRUE(FServerDir.isValid());
    ASSERT_NO_FATAL_FAILURE(gxtest::StartGXServer(FServer, FPort, GXSERVER_BIN, FServerDir.path()));
    if (!WithTerminal()) return;
    FTerminal = StartAttTerminal(FPort, "GXF220000007", 7, "F22/ID");
    // Listed by the server once it has polled.
    TBIOAPIPushClient probe(QStringLiteral("GXprog"), Address(), QString());
    QString list;
    ASSERT_TRUE(WaitFor([&] { return (list = probe.Receive(QStringLiteral("CommandID=4096"))).contains(QStringLiteral("\"ID\":7")); },
                        20000)) << list.toStdString();
  }
  void TearDown() override {
    GXProgTest::TearDown();
    FLink.reset();
    FTerminal.reset();
    gxtest::StopGXServer(FServer);
  }
  virtual bool WithTerminal() const { return true; }
  QString Address() const { return QStringLiteral("127.0.0.1:%1").arg(FPort); }
  QStringList CoreParams(int aID) const {
    return {QStringLiteral("typedevconnection=1"), QStringLiteral("devid=%1").arg(aID),
            QStringLiteral("devip=127.0.0.1"), QStringLiteral("bsip=127.0.0.1"),
            QStringLiteral("bsport=") + QString::number(FPort)};
  }
  TMainForm *StartLinked(const QStringList &aParams = {}, int aListWaitMs = 30000) {
    FForm = std::make_unique<TMainForm>(HomeFolder(), aParams);
    FForm->CoreListWaitMs = aListWaitMs;
    FForm->OnQuit = [this] { ++FQuits; };
    FLink = std::make_unique<TListLink>(FForm.get());
    FForm->SetPushServer(FLink.get());
    FForm->show();
    return FForm.get();
  }

  QTemporaryDir FServerDir;
  std::unique_ptr<QProcess> FServer;
  int FPort = 0;
  std::unique_ptr<pushemu::TPushTerminalEmulator> FTerminal;
  std::unique_ptr<TListLink> FLink;
};

TEST_F(Push, ListedTerminalConnectsThroughTheServer) {
  TMainForm *f = StartLinked();
  ASSERT_EQ(FLink->Run(Address()), 1);
  ASSERT_TRUE(WaitFor([f] { return f->DevicePushGrid()->RowCount() == 2; }));
  TBIODevice *d = f->DevicePushGrid()->Object(1);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->ID(), 7);
  EXPECT_EQ(d->Protocol(), tpPush);
  f->SetActivePanel(1);
  f->sgDeviceListPush()->selectRow(0);
  Key(f->sgDeviceListPush(), Qt::Key_Return);
  ASSERT_EQ(f->CurrentDevice(), d);
  EXPECT_TRUE(d->Connected()) << d->LastError().Msg.toStdString();
  EXPECT_EQ(d->ServerAddress(), Address());
  // It signs with the session of the server link, which the main window handed it.
  auto *transport = qobject_cast<TZKPushSDK *>(qobject_cast<TZKDevice *>(d)->Transport());
  ASSERT_TRUE(transport && transport->BioApi());
  EXPECT_FALSE(FLink->PushSession()->SessionID().isEmpty());
  EXPECT_EQ(transport->BioApi()->SessionID(), FLink->PushSession()->SessionID());
  EXPECT_EQ(f->VisibleModelPicture(), QStringLiteral("imF22"));
  EXPECT_TRUE(f->StatusPanel(2)->text().startsWith(QStringLiteral(" Текущий прибор: F22 [ID: 7; IP: ")));
  // The server went away: every push device is lost, the connected one disconnected.
  f->DeviceAction(0, 250);
  EXPECT_FALSE(d->Connected());
  EXPECT_TRUE(d->IsLost());
}

TEST_F(Push, OneDeviceStartOnTheWebRoute) {
  const QStringList params{QStringLiteral("typedevconnection=1"), QStringLiteral("devid=7"),
                           QStringLiteral("devip=127.0.0.1"), QStringLiteral("bsip=127.0.0.1"),
                           QStringLiteral("bsport=") + QString::number(FPort)};
  TMainForm *f = StartLinked(params);
  ASSERT_TRUE(WaitFor([f] { return f->Overlay() && f->Overlay()->isVisible(); }));
  EXPECT_EQ(f->windowTitle(), QStringLiteral("Запуск GXProg из ядра. Конфигурирование прибора ID: 7 (сервер: 127.0.0.1:%1)")
                                  .arg(FPort));
  EXPECT_EQ(f->Overlay()->Text(), QStringLiteral("Подключение к серверу 127.0.0.1:%1").arg(FPort));
  // The row is found, and connected three seconds later.
  ASSERT_TRUE(WaitFor([f] { return f->tmrConnectDeviceByPUSH()->isActive(); }, 10000));
  ASSERT_TRUE(WaitFor([f] { return f->CurrentDevice() && f->CurrentDevice()->Connected() && !f->Overlay(); }, 20000));
  EXPECT_EQ(f->CurrentDevice()->ID(), 7);
  EXPECT_EQ(FQuits, 0);
  EXPECT_FALSE(Find<QWidget>(f, "pnlDevicesMain")->isVisible());
  Settle(50);
  Screenshot(f, QStringLiteral("gxprog_main_connected_push.png"));
}

TEST_F(Push, OneDeviceStartOfAnUnlistedID) {
  Expect(true);
  StartLinked(CoreParams(99));
  ASSERT_TRUE(WaitFor([this] { return FQuits > 0; }, 15000));
  ASSERT_EQ(FAsked.size(), 1);
  EXPECT_EQ(FAsked[0].Text, QStringLiteral("Прибор с ID: 99 не найден!"));
}

// A server without terminals sends no list at all: the wait ends as for an unlisted ID (it used to
// stay under the overlay for ever).
class PushEmpty : public Push {
protected:
  bool WithTerminal() const override { return false; }
};

TEST_F(PushEmpty, OneDeviceStartWithoutAnyListEnds) {
  Expect(true);
  StartLinked(CoreParams(7), 1500);
  ASSERT_TRUE(WaitFor([this] { return FQuits > 0; }, 15000));
  ASSERT_EQ(FAsked.size(), 1);
  EXPECT_EQ(FAsked[0].Text, QStringLiteral("Прибор с ID: 7 не найден!"));
  Settle(1600); // no second message
  EXPECT_EQ(FQuits, 1);
}


// The main window's own device-server settings window connected to the server (not this machine's
// to start), as the user has it.
class PushSettings : public Push {
protected:
  // The main window connected to the server (not this machine's to start), its push list holding
  // terminal 7.
  TMainForm *StartConnected() {
    TMainForm *f = Start();
    FSettings = f->PushServerSettings();
    // As on another machine: none of this machine's addresses, no server process here.
    FSettings->OS().LocalIPList = [] { return QStringList(); };
    FSettings->OS().ProcessCount = [](const QString &) { return 0; };
    FSettings->OS().Ping = [](const QString &, int) { return true; };
    FSettings->OS().StartProcess = [this](const QString &, const QStringList &, const QString &, qint64 &) {
      ++FStarts;
      return false;
    };
    Find<QSpinBox>(FSettings, "sePollInterval")->setValue(1000);
    FSettings->SetServerAddress(QStringLiteral("http://127.0.0.1:%1").arg(FPort));
    FSettings->PressStart();
    EXPECT_EQ(FSettings->StartTag(), 1);
    f->SetActivePanel(1);
    EXPECT_TRUE(WaitFor([&] { return Row7(f) > 0; }, 30000));
    return f;
  }

  int Row7(TMainForm *f) const {
    int row = 0;
    return f->DevicePushConf()->FindDeviceByID(7, row) ? row : 0;
  }

  // Terminal 7's row alone selected and current; its index.
  QModelIndex SelectRow7(TMainForm *f) {
    f->sgDeviceListPush()->clearSelection();
    f->sgDeviceListPush()->selectRow(Row7(f) - 1);
    const QModelIndex index = f->sgDeviceListPush()->model()->index(Row7(f) - 1, 0);
    f->sgDeviceListPush()->setCurrentIndex(index);
    return index;
  }

  void ConnectRow7(TMainForm *f) {
    SelectRow7(f);
    Key(f->sgDeviceListPush(), Qt::Key_Return);
  }

  // As the user's double click on the row does it: the server's events wait while the device
  // connects.
  void DoubleClickRow7(TMainForm *f) { emit f->sgDeviceListPush()->doubleClicked(SelectRow7(f)); }

  QStringList Log(TMainForm *f) const { return f->TextInfo()->toPlainText().split(QLatin1Char('\n')); }

  // The server greets the new session with an event that loads the list once more: it is let
  // through first, so that the only reload still to come is the one a test asks for.
  void LetTheGreetingReloadPass(TMainForm *f) {
    const QPointer<TBIODevice> first = f->DevicePushGrid()->Object(Row7(f));
    ASSERT_TRUE(WaitFor([&] { return first.isNull() && Row7(f) > 0; }, 30000)) << Log(f).join(QLatin1Char('|')).toStdString();
  }

  int FStarts = 0;
  TPushServerSettingFrm *FSettings = nullptr;
};

// Connect to the server, connect the push device, "Отключиться", "Подключиться": the list is
// loaded anew, and the device that is open stays alive for the window and the page until they let
// it go.
TEST_F(PushSettings, ServerDisconnectedAndBackKeepsTheOpenDevice) {
  TMainForm *f = StartConnected();
  ASSERT_GT(Row7(f), 0);
  ConnectRow7(f);
  ASSERT_TRUE(f->CurrentDevice() && f->CurrentDevice()->Connected());
  const QPointer<TBIODevice> open = f->CurrentDevice();
  ASSERT_EQ(f->DevicePage()->CurrentDevice(), open.data());

  FSettings->PressStart(); // "Отключиться от сервера"
  ASSERT_EQ(FSettings->StartTag(), 0);
  EXPECT_FALSE(open->Connected());
  FSettings->PressStart(); // "Подключиться к серверу"
  ASSERT_EQ(FSettings->StartTag(), 1);
  // The server is reachable again: the list is loaded anew, row by row new objects.
  ASSERT_TRUE(WaitFor([&] { return Row7(f) > 0 && f->DevicePushGrid()->Object(Row7(f)) != open.data(); }, 30000));
  ASSERT_FALSE(open.isNull()) << "the open device was freed with the list";
  EXPECT_EQ(f->CurrentDevice(), open.data());
  EXPECT_EQ(f->DevicePage()->CurrentDevice(), open.data());
  EXPECT_EQ(open->ID(), 7);

  // The reloaded row becomes the current device; the old object, held by nobody now, goes.
  f->SetCurrentDevice(f->DevicePushGrid()->Device(Row7(f)));
  EXPECT_EQ(f->DevicePage()->CurrentDevice(), f->DevicePushGrid()->Object(Row7(f)));
  EXPECT_TRUE(open.isNull());
  EXPECT_EQ(FStarts, 0);
}

// A list refresh while the page asks the terminal for its door waits for the answer: the device in
// use stays the row's object until the operation has ended, which runs under the overlay over the
// whole window; then the list is loaded anew, and the open device lives on with the window.
TEST_F(PushSettings, ListRefreshedDuringAnOperationWaitsForIt) {
  TMainForm *f = StartConnected();
  ASSERT_NO_FATAL_FAILURE(LetTheGreetingReloadPass(f));
  DoubleClickRow7(f);
  ASSERT_TRUE(f->CurrentDevice() && f->CurrentDevice()->Connected());
  const QPointer<TBIODevice> open = f->CurrentDevice();
  TDeviceFrame *page = PageOf(f);
  ASSERT_TRUE(page);
  // Every answer of the terminal comes late: the operation lasts.
  FTerminal->SetCommandPolicy("", pushemu::TCommandPolicy::AfterMs(1000));
  bool refreshed = false, overlay = false, waited = true;
  QPointer<TBIODevice> listed;
  TFreezeProbe probe;
  probe.FOnTick = [&] {
    if (!page->Busy()) return;
    if (!refreshed) {
      refreshed = FSettings->RefreshDeviceList();
      listed = f->DevicePushGrid()->Object(Row7(f));
    }
    // While the operation runs the list keeps its objects, and the window shows the overlay.
    if (f->DevicePushGrid()->Object(Row7(f)) != listed.data()) waited = false;
    if (auto *o = f->findChild<TBlurProgress *>(QStringLiteral("BusyOverlay")); o && o->isVisible() && !overlay) {
      overlay = true;
      Screenshot(f, QStringLiteral("gxprog_push_operation_overlay.png"));
    }
  };
  page->findChild<QPushButton *>("btDoorState")->click();
  FTerminal->ClearCommandPolicies();
  EXPECT_TRUE(refreshed);
  EXPECT_TRUE(waited);
  EXPECT_TRUE(overlay);
  ASSERT_FALSE(open.isNull());
  // The row's object during the operation was the device in use (nothing reloaded the list since
  // it was connected), so the window holds it alive: the reload shows as a new object in the row.
  ASSERT_EQ(listed.data(), open.data());
  ASSERT_TRUE(WaitFor([&] { return Row7(f) > 0 && f->DevicePushGrid()->Object(Row7(f)) != open.data(); }, 30000))
      << Log(f).join(QLatin1Char('|')).toStdString();
  EXPECT_FALSE(open.isNull());
  EXPECT_EQ(f->CurrentDevice(), open.data());
  EXPECT_EQ(f->DevicePage()->CurrentDevice(), open.data());
}

// The list is loaded anew and the window takes the reloaded row while the key editor is open on
// the device: the editor closes, the device it works on lives until the editor has gone (the
// editor holds it), and then nobody keeps the old object. Nothing the editor does reaches the new
// device.
TEST_F(PushSettings, ListReloadedUnderAnOpenKeyEditor) {
  TMainForm *f = StartConnected();
  ASSERT_NO_FATAL_FAILURE(LetTheGreetingReloadPass(f));
  ConnectRow7(f);
  ASSERT_TRUE(f->CurrentDevice() && f->CurrentDevice()->Connected());
  const QPointer<TBIODevice> open = f->CurrentDevice();
  TDeviceFrame *page = PageOf(f);
  ASSERT_TRUE(page);
  bool seen = false, alive = false, closed = false;
  ExpectWindow<TfmUser>([&](TfmUser *e) {
    seen = e->CurrentDevice == open.data();
    ASSERT_TRUE(FSettings->RefreshDeviceList());
    ASSERT_TRUE(WaitFor([&] { return Row7(f) > 0 && f->DevicePushGrid()->Object(Row7(f)) != open.data(); }, 20000));
    // As when the reloaded row is connected: the window binds it.
    f->SetCurrentDevice(f->DevicePushGrid()->Device(Row7(f)));
    alive = !open.isNull();
    closed = !e->isVisible();
    // (Today's editor would otherwise stay open on the freed device.)
    if (e->isVisible()) e->reject();
  });
  auto *add = page->findChild<QAbstractButton *>(QStringLiteral("btAddKey"));
  ASSERT_TRUE(add && add->isEnabled());
  add->click();
  EXPECT_TRUE(seen);
  EXPECT_TRUE(alive) << "the device under the open key editor was freed";
  EXPECT_TRUE(closed);
  EXPECT_TRUE(WaitFor([&] { return open.isNull(); }, 5000));
  EXPECT_EQ(f->DevicePage()->CurrentDevice(), f->DevicePushGrid()->Object(Row7(f)));
}

// "Запускать при старте" with a server on another machine: the watchdog neither starts a server
// here nor checks the address again, and the state is announced once.
TEST_F(PushSettings, RunStartupLeavesARemoteServerAlone) {
  TIniFile(Path(QStringLiteral("GXProg.ini"))).WriteBool(QStringLiteral("PUSH"), QStringLiteral("RunStartup"), true);
  TMainForm *f = StartConnected();
  ASSERT_TRUE(FSettings->Session().Watchdog()->isActive());
  ASSERT_TRUE(FSettings->GXServerDie());
  ASSERT_TRUE(WaitFor([&] { return Count(Log(f), QStringLiteral("GXServer подключен")) == 1; }, 20000));
  // A second announcement or check would come within a few watchdog ticks and polls.
  EXPECT_FALSE(WaitFor([&] {
    return Count(Log(f), QStringLiteral("GXServer подключен")) > 1 || Count(Log(f), QStringLiteral("Проверка адреса GXServer")) > 1;
  }, 3500)) << Log(f).join(QLatin1Char('|')).toStdString();
  EXPECT_EQ(Count(Log(f), QStringLiteral("Проверка адреса GXServer")), 1);
  EXPECT_EQ(Count(Log(f), QStringLiteral("Запуск локального GXServer")), 0);
  EXPECT_EQ(FStarts, 0);
  EXPECT_EQ(FSettings->PushServerState(), 251);
}

// Connect (with the reads after it), read the keys and the logs, disconnect, over and over; every
// fifth time the list is loaded anew while the device is connected. Run with GX_CYCLES=100 under
// AddressSanitizer.
TEST_F(PushSettings, ConnectReadDisconnectCycles) {
  for (int k = 1; k <= 3; ++k) FTerminal->AddUser({std::to_string(k), "Key" + std::to_string(k)}, true);
  TMainForm *f = StartConnected();
  TDeviceFrame *page = PageOf(f);
  for (int i = 0; i < SoakCycles(); ++i) {
    SCOPED_TRACE(i);
    ConnectRow7(f);
    ASSERT_TRUE(f->CurrentDevice() && f->CurrentDevice()->Connected());
    const QPointer<TBIODevice> open = f->CurrentDevice();
    page->findChild<QPushButton *>("btReadKeyFull")->click();
    EXPECT_EQ(page->findChild<QTreeWidget *>("lstViewKey")->topLevelItemCount(), 3);
    page->findChild<QPushButton *>("btnReadAllLogs")->click();
    if (i % 5 == 4) {
      // The row's object is the open device: it stays while the list takes a new one.
      ASSERT_EQ(f->DevicePushGrid()->Object(Row7(f)), open.data());
      ASSERT_TRUE(FSettings->RefreshDeviceList());
      ASSERT_TRUE(WaitFor([&] { return Row7(f) > 0 && f->DevicePushGrid()->Object(Row7(f)) != open.data(); }, 20000));
      ASSERT_FALSE(open.isNull());
      EXPECT_EQ(f->CurrentDevice(), open.data());
    }
    Find<QToolButton>(f, "btDisconnectLan")->click();
    EXPECT_FALSE(open->Connected());
  }
}

// The push transport against a server that takes the request and never answers.
class StalledServer : public GXProgTest {
protected:
  // Push terminal 7, "Вход", of the device server on aPort.
  static std::shared_ptr<TZKDeviceF22> Terminal7(int aPort) {
    auto d = std::make_shared<TZKDeviceF22>(tpPush);
    d->SetDeviceID(7);
    d->SetToken(1);
    d->AssignIPAddr(QStringLiteral("127.0.0.1"));
    d->SetServerAddress(QStringLiteral("127.0.0.1:%1").arg(aPort));
    d->SetAlias(QStringLiteral("Вход"));
    return d;
  }
};

TEST_F(StalledServer, ConnectionCancelledWithinAMoment) {
  TStalledServer server;
  TMainForm *f = Start();
  const auto d = Terminal7(server.Port());
  f->SetCurrentDevice(d);
  TDeviceFrame *page = PageOf(f);
  bool cancelled = false;
  QString caption;
  TFreezeProbe probe;
  probe.FOnTick = [&] {
    if (TBlurProgress *o = page->Runner().Overlay(); o && !cancelled && o->CancelButton()->isVisible()) {
      cancelled = true;
      caption = o->Text();
      Screenshot(f, QStringLiteral("gxprog_connect_cancel_overlay.png"));
      o->CancelButton()->click();
    }
  };
  QElapsedTimer t;
  t.start();
  EXPECT_FALSE(page->ConnectAndInitDevice(true));
  // Pressed from a tick while the server kept the request: the window turned its events, and the
  // connection ended well before the transport's own time-out (90 s) would have ended it.
  EXPECT_TRUE(cancelled);
  EXPECT_LT(t.elapsed(), 60000);
  EXPECT_EQ(caption, QStringLiteral("Подключение к прибору Вход"));
  EXPECT_FALSE(page->Busy());
}

// Closing the window while a push terminal is connected ends the utility's hold on it through the
// device server, on the worker: against a server that never answers, the window keeps turning its
// events under the overlay, and the overlay's Cancel - or, with nobody there, the bound of the
// wait - lets it close within a moment instead of the transport's time-out (90 s); so does the
// disconnect when the window is freed.
TEST_F(StalledServer, CloseEndsTheHoldOnTheWorker) {
  TStalledServer server;
  for (const bool press : {true, false}) {
    SCOPED_TRACE(press);
    TMainForm *f = Start();
    // The bound leaves the overlay (shown after its delay) time to appear on a busy machine.
    f->CloseReleaseWaitMs = press ? 60000 : 3000;
    // The hold taken while the server was reachable (here nothing listens: refused at once), then
    // the server stalls.
    const auto d = Terminal7(1);
    f->SetCurrentDevice(d);
    d->SetExclusiveAccess(true);
    d->SetServerAddress(QStringLiteral("127.0.0.1:%1").arg(server.Port()));
    d->AssignConnected(true);
    TDeviceFrame *page = PageOf(f);
    bool overlay = false;
    QString caption;
    TFreezeProbe probe;
    probe.FOnTick = [&] {
      TBlurProgress *o = page->Runner().Overlay();
      if (!o || overlay) return;
      overlay = true;
      caption = o->Text();
      if (!press) return;
      Screenshot(f, QStringLiteral("gxprog_close_release_overlay.png"));
      o->CancelButton()->click();
    };
    QElapsedTimer t;
    t.start();
    f->close();
    EXPECT_FALSE(f->isVisible());
    EXPECT_TRUE(overlay);
    EXPECT_EQ(caption, QStringLiteral("Отключение от прибора"));
    EXPECT_LT(t.elapsed(), 30000);
    EXPECT_FALSE(page->Busy());
    EXPECT_FALSE(d->GetExclusiveAccess());
    // Freeing the window disconnects the connected device: another request to the stalled server,
    // under the same bound.
    f->CloseReleaseWaitMs = 3000;
    t.restart();
    FForm.reset();
    EXPECT_LT(t.elapsed(), 30000);
  }
}

// Two terminals the server lists with the same number 1 (a terminal and its replacement, new serial
// number, both at the same address): the rows are told apart, the green mark goes on the row of the
// terminal connected, and each terminal's keys come from a cache of its own.
class PushSameNumber : public Push {
protected:
  bool WithTerminal() const override { return false; }

  std::unique_ptr<pushemu::TPushTerminalEmulator> Terminal(const std::string &aSN, std::initializer_list<int> aUsers,
                                                           const std::string &aPrefix) {
    auto t = StartAttTerminal(FPort, aSN, 1, "F22/ID");
    for (int i : aUsers) {
      pushemu::TPushUser u;
      u.Pin = std::to_string(i);
      u.Name = aPrefix + std::to_string(i);
      t->AddUser(u, true);
    }
    return t;
  }

  // The view row of the push list whose name holds aPart; -1 when none.
  int ViewRow(TMainForm *f, const QString &aPart) const {
    QAbstractItemModel *m = f->sgDeviceListPush()->model();
    const int col = f->DevicePushGrid()->ColumnByHeader(QStringLiteral("Прибор"));
    for (int r = 0; r < m->rowCount(); ++r)
      if (m->index(r, col).data().toString().contains(aPart)) return r;
    return -1;
  }
  bool Green(TMainForm *f, int aViewRow) const {
    return f->sgDeviceListPush()->model()->index(aViewRow, 0).data(Qt::BackgroundRole).value<QColor>() ==
           QColor(0, 0xB9, 0);
  }
  void ConnectViewRow(TMainForm *f, int aViewRow) {
    f->sgDeviceListPush()->clearSelection();
    f->sgDeviceListPush()->selectRow(aViewRow);
    f->sgDeviceListPush()->setCurrentIndex(f->sgDeviceListPush()->model()->index(aViewRow, 0));
    Key(f->sgDeviceListPush(), Qt::Key_Return);
  }
  QStringList Keys(TMainForm *f) const {
    auto *list = PageOf(f)->Control<QTreeWidget>(QStringLiteral("lstViewKey"));
    QStringList rows;
    for (int i = 0; i < list->topLevelItemCount(); ++i) rows << list->topLevelItem(i)->text(0);
    rows.sort();
    return rows;
  }
  void OpenAccessTab(TMainForm *f) {
    auto *pager = PageOf(f)->Control<QTabWidget>(QStringLiteral("PagerMain"));
    pager->setCurrentWidget(PageOf(f)->Control<QWidget>(QStringLiteral("tsHelp")));
    pager->setCurrentWidget(PageOf(f)->Control<QWidget>(QStringLiteral("tsUsersMain")));
  }
};

TEST_F(PushSameNumber, TheRowsAreToldApartAndEachHasItsOwnKeys) {
  auto a = Terminal("GXOLD0000001", {1, 2, 3}, "A-");
  auto b = Terminal("GXNEW0000002", {2, 5}, "B-");
  ASSERT_TRUE(WaitFor([&] { return a->PendingUploads() == 0 && b->PendingUploads() == 0; }, 30000));
  TBIOAPIPushClient probe(QStringLiteral("GXprog"), Address(), QString());
  QString list;
  ASSERT_TRUE(WaitFor([&] { return (list = probe.Receive(QStringLiteral("CommandID=4096"))).contains(QStringLiteral("\"Count\":2")); },
                      30000)) << list.toStdString();
  TMainForm *f = StartLinked();
  ASSERT_EQ(FLink->Run(Address()), 1);
  ASSERT_TRUE(WaitFor([f] { return f->DevicePushGrid()->RowCount() == 3; }));
  f->SetActivePanel(1);
  const int rowA = ViewRow(f, QStringLiteral("GXOLD0000001")), rowB = ViewRow(f, QStringLiteral("GXNEW0000002"));
  ASSERT_GE(rowA, 0);
  ASSERT_GE(rowB, 0);
  const int col = f->DevicePushGrid()->ColumnByHeader(QStringLiteral("Прибор"));
  EXPECT_NE(f->sgDeviceListPush()->model()->index(rowA, col).data(), f->sgDeviceListPush()->model()->index(rowB, col).data());

  ConnectViewRow(f, rowA);
  ASSERT_TRUE(f->CurrentDevice() && f->CurrentDevice()->Connected()) << f->CurrentDevice()->LastError().Msg.toStdString();
  EXPECT_TRUE(Green(f, rowA));
  EXPECT_FALSE(Green(f, rowB));
  Expect(true); // "Синхронизировать?"
  OpenAccessTab(f);
  EXPECT_EQ(Keys(f), QStringList({"0001 A-1", "0002 A-2", "0003 A-3"}));

  ConnectViewRow(f, rowB);
  ASSERT_TRUE(f->CurrentDevice() && f->CurrentDevice()->Connected());
  EXPECT_FALSE(Green(f, rowA));
  EXPECT_TRUE(Green(f, rowB));
  Expect(false); // "Синхронизировать?"
  Expect(false); // "Считать ключи синхронизированными?"
  OpenAccessTab(f);
  EXPECT_EQ(Keys(f), QStringList());
  Settle(50);
  Screenshot(f, QStringLiteral("gxprog_push_same_number.png"));
  Expect(true); // "Синхронизировать?"
  OpenAccessTab(f);
  EXPECT_EQ(Keys(f), QStringList({"0002 B-2", "0005 B-5"}));

  const QStringList caches = QDir(Path("DevConf/GX/DeviceCash")).entryList({QStringLiteral("*.db")}, QDir::Files, QDir::Name);
  EXPECT_EQ(caches, QStringList({"1_GXNEW0000002.db", "1_GXOLD0000001.db"}));
}

} // namespace
