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
#include <QRegularExpression>
#include <QSpinBox>
#include <QTableView>
#include <QTimer>
#include <QTreeWidget>

#include "uBusyOverlay.h"
#include "DeviceFrameUnt.h"
#include "ZKTecoDeviceUnt.h"
#include "uKeyEditor.h"
#include "ZKTecoDeviceUnt_Models.h"
#include "busy_probe.h"
#include "gxserver_child.h"
#include "inifile.h"
#include "pushemulator.h"
#include "uBIOPushGXServerConnection.h"
#include "uAccessTab.h"
#include "uBusyRunner.h"
#include "uKeyReadBack.h"
#include "uPushServerLink.h"
#include "uPushServerSettingFrm.h"
#include "uTrackMenu.h"
#include "uZKPushSDK.h"
#include "nettest.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <QScopeGuard>

#include <chrono>
#include <csignal>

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
  TPushServerState PushServerState() const override { return FTag ? TPushServerState::Reachable : TPushServerState::Unknown; }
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

class Push : public GXProgTest {
protected:
  void SetUp() override {
    GXProgTest::SetUp();
    ASSERT_TRUE(FServerDir.isValid());
    if (!ServerConfig().empty()) ASSERT_NO_FATAL_FAILURE(gxtest::WriteServerSettings(FServerDir.path(), ServerConfig()));
    ASSERT_NO_FATAL_FAILURE(gxtest::StartGXServer(FServer, FPort, GXSERVER_BIN, FServerDir.path(), ServerArgs()));
    if (!WithTerminal()) return;
    FTerminal = StartAttTerminal(FPort, "GXF220000007", 7, "F22/ID");
    // Listed by the server once it has polled.
    TBIOAPIPushClient probe(QStringLiteral("GXprog"), Address(), QString(), ProbeSettings());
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
  // The server's settings file (JSON; none when empty) and its listeners beside the plain one.
  virtual std::string ServerConfig() const { return {}; }
  virtual QStringList ServerArgs() const { return {}; }
  // What a client of the server must sign with (the defaults unless the server's settings differ).
  virtual TBIOAPIClientSettings ProbeSettings() const { return {}; }
  QString Address() const { return QStringLiteral("127.0.0.1:%1").arg(FPort); }
  QStringList CoreParams(int aID) const {
    return {QStringLiteral("typedevconnection=1"), QStringLiteral("devid=%1").arg(aID),
            QStringLiteral("devip=127.0.0.1"), QStringLiteral("bsip=127.0.0.1"),
            QStringLiteral("bsport=") + QString::number(FPort)};
  }
  TMainForm *StartLinked(const QStringList &aParams = {}, int aListWaitMs = 30000) {
    FForm = std::make_unique<TMainForm>(HomeFolder(), aParams, TqvkClock::System());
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
  f->DeviceAction(0, TPushTerminalStatus::Lost);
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
  ASSERT_TRUE(WaitFor([f] { return f->tmrConnectDeviceByPUSH()->isActive(); }, 60000));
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
  TMainForm *StartConnected(const QString &aURL = QString(), bool aExpectListed = true) {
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
    if (FRequestTimeoutMs > 0) FSettings->SetRequestTimeoutMs(FRequestTimeoutMs);
    FSettings->SetServerAddress(aURL.isEmpty() ? QStringLiteral("http://127.0.0.1:%1").arg(FPort) : aURL);
    FSettings->PressStart();
    EXPECT_EQ(FSettings->StartTag(), 1);
    f->SetActivePanel(1);
    if (aExpectListed) EXPECT_TRUE(WaitFor([&] { return Row7(f) > 0; }, 30000));
    return f;
  }

  // The row of terminal aID in the push list, 0 when it has none.
  int RowOf(TMainForm *f, int aID) const {
    int row = 0;
    return f->DevicePushConf()->FindDeviceByID(aID, row) ? row : 0;
  }

  int Row7(TMainForm *f) const { return RowOf(f, 7); }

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
  // How long the window's requests to the server wait (0: the window's own default).
  int FRequestTimeoutMs = 0;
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
  // Every answer of the terminal comes late: the operation lasts. The overlay comes at once, so the
  // first tick of the operation finds it, however late a busy machine lets the window tick.
  FTerminal->SetCommandPolicy("", pushemu::TCommandPolicy::AfterMs(1000));
  page->Runner().OverlayDelayMs = 0;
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
  EXPECT_TRUE(WaitFor([&] { return open.isNull(); }));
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
  EXPECT_EQ(FSettings->PushServerState(), TPushServerState::Reachable);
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
    d->SetClock(TqvkClock::System());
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
    // Pressed: the close waits for the press, however long a busy machine takes to show the overlay.
    // Nobody there: the bound ends the wait. The request goes out at once and the overlay follows
    // from the window's own timer while the request waits; that timer runs out before the bound's,
    // however late a busy machine lets the window run them.
    f->CloseReleaseWaitMs = press ? 60000 : 3000;
    // The hold taken while the server was reachable (here nothing listens: refused at once), then
    // the server stalls.
    const auto d = Terminal7(1);
    f->SetCurrentDevice(d);
    d->SetExclusiveAccess(true);
    d->SetServerAddress(QStringLiteral("127.0.0.1:%1").arg(server.Port()));
    d->AssignConnected(true);
    TDeviceFrame *page = PageOf(f);
    TOverlayWatch shown(f);
    bool pressed = false;
    TFreezeProbe probe;
    probe.FOnTick = [&] {
      TBlurProgress *o = page->Runner().Overlay();
      if (!press || !o || pressed) return;
      pressed = true;
      Screenshot(f, QStringLiteral("gxprog_close_release_overlay.png"));
      o->CancelButton()->click();
    };
    QElapsedTimer t;
    t.start();
    f->close();
    EXPECT_FALSE(f->isVisible());
    EXPECT_EQ(pressed, press);
    EXPECT_EQ(shown.Captions(), QStringList{QStringLiteral("Отключение от прибора")});
    // Well inside the transport's own time-out, on however busy a machine.
    EXPECT_LT(t.elapsed(), 60000);
    EXPECT_FALSE(page->Busy());
    EXPECT_FALSE(d->GetExclusiveAccess());
    // Freeing the window disconnects the connected device: another request to the stalled server,
    // under the same bound.
    f->CloseReleaseWaitMs = 3000;
    t.restart();
    FForm.reset();
    EXPECT_LT(t.elapsed(), 60000);
  }
}

// With the overlay shown at once and a fade-in slower than the close's bound (a slow or loaded
// machine), the close still sends the terminal's release - the bound counts from the request, the
// fade-in takes none of it - and, the server not answering it, says that the release was not
// confirmed.
TEST_F(StalledServer, ACloseWhoseOverlayFadesInSlowlyStillSendsTheReleaseAndSaysSo) {
  TStalledServer server;
  THoldingProxy relay(server.Port());
  TMainForm *f = Start();
  f->CloseReleaseWaitMs = 500;
  const auto d = Terminal7(1);
  f->SetCurrentDevice(d);
  d->SetExclusiveAccess(true);
  d->SetServerAddress(QStringLiteral("127.0.0.1:%1").arg(relay.Port()));
  d->AssignConnected(true);
  TDeviceFrame *page = PageOf(f);
  page->Runner().OverlayDelayMs = 0;
  // About thirty paints of the fade-in: far longer than the bound.
  const TSlowOverlayPaint slow(80);
  const auto releases = [&] {
    int n = 0;
    for (const THoldingProxy::TRequest &r : relay.Requests())
      if (r.Text.find("CommandID=4203") != std::string::npos && r.Text.find("Value=0") != std::string::npos) ++n;
    return n;
  };
  f->close();
  EXPECT_FALSE(f->isVisible());
  EXPECT_FALSE(page->Busy());
  EXPECT_TRUE(WaitFor([&] { return releases() > 0; }, 10000)) << "the close never asked the server to let the terminal go";
  const QString log = f->TextInfo()->toPlainText();
  EXPECT_TRUE(log.contains(QStringLiteral("Прибор «Вход» (ID 7): GXServer не подтвердил освобождение прибора при закрытии "
                                          "программы.")))
      << log.toStdString();
  FForm.reset();
}

// A key save cut off by a device server that stopped, and the installer's one Cancel: the save
// ends, the read after it ends within its bound and says the outcome is not known, and the
// disconnect the lost server brings ends by itself within the close's bound - no second Cancel.
// Each overlay comes only once the one before it has gone: no caption is drawn over another's fade.
TEST_F(PushSettings, AKeySaveCutOffByAStoppedServerTakesOneCancelAndOneCaptionAtATime) {
  // The poll finds the server gone while the save's read waits (and the server's events wait for
  // the page).
  FRequestTimeoutMs = 2000;
  TMainForm *f = StartConnected();
  ASSERT_NO_FATAL_FAILURE(LetTheGreetingReloadPass(f));
  ConnectRow7(f);
  ASSERT_TRUE(f->CurrentDevice() && f->CurrentDevice()->Connected());
  const QPointer<TBIODevice> device = f->CurrentDevice();
  TDeviceFrame *page = PageOf(f);
  auto *access = page->findChild<TAccessTab *>(QStringLiteral("tsUsersMain"));
  ASSERT_TRUE(access);
  // The terminal still works on the key's first write when the server stops.
  FTerminal->SetCommandPolicy("DATA UPDATE USERINFO", pushemu::TCommandPolicy::AfterMs(cHoldMs));
  const pid_t server = pid_t(FServer->processId());
  bool stopped = false;
  const auto resume = qScopeGuard([&] {
    if (stopped) ::kill(server, SIGCONT);
  });
  std::unique_ptr<TBIOKey> key = device->CreateNewKey();
  key->SetID(5);
  key->SetName("Card5");
  key->SetAC(132);
  key->SetCodeCard("5500055");
  key->SetEnabled(1);
  key->SetShedule(0, QStringLiteral("00002359").repeated(7));
  TfmUser editor(nullptr, false, TqvkClock::System());
  editor.SetFormMode(fmAdd);
  editor.CurrentDevice = device.data();
  editor.Key = key.get();
  QStringList said;
  TqvkDialogs::SetHandler([&](const TqvkDialogRequest &r, QString &) {
    said << r.Text;
    return TqvkDialogRequest::anYes;
  });
  TOverlayWatch watch(f);
  // A fade lasts longer than a tick of the server's events.
  const TSlowOverlayPaint slow(25);
  using TSteady = std::chrono::steady_clock;
  const auto bound = std::chrono::milliseconds(f->CloseReleaseWaitMs);
  int presses = 0;
  TSteady::time_point pressed{};
  TFreezeProbe probe;
  probe.FOnTick = [&] {
    TBlurProgress *o = page->Runner().Overlay();
    if (!o || !o->CancelButton()->isVisible() || !o->CancelButton()->isEnabled()) return;
    if (!stopped) {
      stopped = ::kill(server, SIGSTOP) == 0;
      return;
    }
    if (presses == 0) {
      ++presses;
      pressed = TSteady::now();
      o->CancelButton()->click();
      return;
    }
    // A second Cancel, as the installer would need it: only once the disconnect has stood far
    // longer than its bound (the transport's own time-out is 90 s).
    if (o->Text() == QStringLiteral("Отключение от прибора") && TSteady::now() - watch.LastShown() > bound + std::chrono::seconds(30)) {
      ++presses;
      o->CancelButton()->click();
    }
  };
  access->SaveUserKey(&editor);
  ASSERT_TRUE(stopped);
  EXPECT_EQ(presses, 1);
  // The lost server lets the device go.
  ASSERT_TRUE(WaitFor([&] { return device.isNull() || (!device->Connected() && !page->Busy()); }, 120000))
      << watch.Captions().join(QStringLiteral(" | ")).toStdString();
  const auto ended = TSteady::now();
  probe.FOnTick = nullptr;
  InstallAnswers();
  EXPECT_EQ(presses, 1) << "the disconnect needed a second Cancel";
  EXPECT_TRUE(watch.Captions().contains(QStringLiteral("Отключение от прибора")))
      << watch.Captions().join(QStringLiteral(" | ")).toStdString();
  EXPECT_TRUE(watch.Overlaps().isEmpty()) << watch.Overlaps().join(QStringLiteral(" | ")).toStdString();
  // The read's bound, the poll finding the server gone, the close's bound; the rest is room for a
  // loaded machine, far below the transport's time-out.
  EXPECT_LT(ended - pressed, std::chrono::milliseconds(KeyReadBack::cReadBackBoundMs) + bound + std::chrono::seconds(20));
  ASSERT_FALSE(said.isEmpty());
  EXPECT_TRUE(said.last().contains(QStringLiteral("неизвестно"))) << said.last().toStdString();
  FTerminal->ClearCommandPolicies();
}

// Terminals the server announces after the list was loaded are listed as they come, without
// "Обновить список приборов", though they report from the address of one already listed (here all
// three from 127.0.0.1). The server goes and comes back (its terminals reach it again one by one):
// the list it gives first lacks those still on their way, and they are listed as they are announced.
TEST_F(PushSettings, TerminalsTheServerAnnouncesLaterAreListedAsTheyCome) {
  TMainForm *f = StartConnected();
  ASSERT_NO_FATAL_FAILURE(LetTheGreetingReloadPass(f));
  std::unique_ptr<pushemu::TPushTerminalEmulator> t8 = StartAttTerminal(FPort, "GXF220000008", 8, "F22/ID");
  std::unique_ptr<pushemu::TPushTerminalEmulator> t9 = StartAttTerminal(FPort, "GXF220000009", 9, "F22/ID");
  const auto listedFree = [&](std::initializer_list<int> aIDs) {
    for (int id : aIDs) {
      const int row = RowOf(f, id);
      if (row == 0 || f->DevicePushGrid()->Object(row)->IsLost()) return false;
    }
    return true;
  };
  EXPECT_TRUE(WaitFor([&] { return listedFree({7, 8, 9}); }, 30000)) << Log(f).join(QLatin1Char('|')).toStdString();
  EXPECT_EQ(f->DevicePushGrid()->RowCount(), 4);
  Screenshot(f, QStringLiteral("gxprog_push_list_announced.png"));

  // The server restarts; terminals 8 and 9 come back only after it has given its list.
  t8->Stop();
  t9->Stop();
  gxtest::StopGXServer(FServer);
  ASSERT_TRUE(WaitFor([&] { return Count(Log(f), QStringLiteral("GXServer отключен")) == 1; }, 30000));
  ASSERT_NO_FATAL_FAILURE(gxtest::StartGXServerOnPort(FServer, GXSERVER_BIN, FServerDir.path(), FPort));
  ASSERT_TRUE(WaitFor([&] { return Count(Log(f), QStringLiteral("GXServer подключен")) == 2 && listedFree({7}); }, 30000))
      << Log(f).join(QLatin1Char('|')).toStdString();
  t8->Start(50);
  t9->Start(50);
  EXPECT_TRUE(WaitFor([&] { return listedFree({7, 8, 9}); }, 30000)) << Log(f).join(QLatin1Char('|')).toStdString();
  EXPECT_EQ(f->DevicePushGrid()->RowCount(), 4);
  t8.reset();
  t9.reset();
}

// A utility that was killed while it had a terminal open leaves the terminal held by its session
// until the server retires that session (300 s after its last request). A new start lists the
// terminal as held and, asked to connect it, says that another session holds it and until when,
// not that it is off line.
TEST_F(PushSettings, ATerminalHeldByAKilledUtilityIsToldAsHeldAndUntilWhen) {
  QTemporaryDir home, runtime;
  ASSERT_TRUE(home.isValid() && runtime.isValid());
  QProcess first;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("GXPROG_HOME", home.path());
  env.insert("XDG_RUNTIME_DIR", runtime.path());
  env.insert("QT_QPA_PLATFORM", "offscreen");
  first.setProcessEnvironment(env);
  first.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  first.start(QStringLiteral(GXPROG_BIN), CoreParams(7));
  ASSERT_TRUE(first.waitForStarted(10000));
  TBIOAPIPushClient probe(QStringLiteral("GXprog"), Address(), QString());
  ASSERT_TRUE(WaitFor([&] {
    return first.state() != QProcess::Running ||
           probe.Receive(QStringLiteral("CommandID=4096")).contains(QStringLiteral("\"Status\":250"));
  }, 60000));
  ASSERT_EQ(first.state(), QProcess::Running);
  const QDateTime killed = QDateTime::currentDateTime();
  ::kill(pid_t(first.processId()), SIGKILL);
  ASSERT_TRUE(first.waitForFinished(10000));

  TMainForm *f = StartConnected();
  ASSERT_TRUE(WaitFor([&] { return Row7(f) > 0 && f->DevicePushGrid()->Object(Row7(f))->IsLost(); }, 30000));
  Screenshot(f, QStringLiteral("gxprog_push_list_held.png"));
  Expect(true);
  ConnectRow7(f);
  ASSERT_EQ(FAsked.size(), 1);
  EXPECT_EQ(FAsked[0].Caption, QStringLiteral("Подключение к прибору"));
  const QString text = FAsked[0].Text;
  const QString head = QStringLiteral("Прибор ") + f->DevicePushGrid()->Object(Row7(f))->Alias() +
                       QStringLiteral(" занят другим сеансом работы с GXServer (GXprog).\r\nЕсли этот сеанс не продолжит "
                                      "работу, прибор освободится в ");
  ASSERT_TRUE(text.startsWith(head) && text.endsWith(QLatin1Char('.'))) << text.toStdString();
  const QTime until = QTime::fromString(text.mid(head.size(), 8), QStringLiteral("HH:mm:ss"));
  ASSERT_TRUE(until.isValid()) << text.toStdString();
  // 300 s after the killed utility's last request, and at most one check of the server's later.
  const qint64 after = killed.time().secsTo(until);
  EXPECT_GE(after, 280) << text.toStdString();
  EXPECT_LE(after, 330) << text.toStdString();
  EXPECT_FALSE(f->CurrentDevice()->Connected());
}

// After the server went away and came back, a key editor open on the push terminal it disconnected
// is closed, and the list's buttons and menu offer no disconnect for the device that is no longer
// connected.
TEST_F(PushSettings, AServerRestartClosesTheKeyEditorAndTheDisconnectCommands) {
  TMainForm *f = StartConnected();
  ASSERT_NO_FATAL_FAILURE(LetTheGreetingReloadPass(f));
  ConnectRow7(f);
  ASSERT_TRUE(f->CurrentDevice() && f->CurrentDevice()->Connected());
  TDeviceFrame *page = PageOf(f);
  ASSERT_TRUE(page);
  auto *disconnect = Find<QToolButton>(f, "btDisconnectLan");
  ASSERT_TRUE(disconnect->isEnabled());
  bool closed = false, usable = false;
  ExpectWindow<TfmUser>([&](TfmUser *e) {
    gxtest::StopGXServer(FServer);
    ASSERT_TRUE(WaitFor([&] { return !f->CurrentDevice()->Connected(); }, 30000));
    ASSERT_NO_FATAL_FAILURE(gxtest::StartGXServerOnPort(FServer, GXSERVER_BIN, FServerDir.path(), FPort));
    WaitFor([&] { return !e->isVisible(); }, 60000);
    closed = !e->isVisible();
    if (!closed) {
      Screenshot(e, QStringLiteral("gxprog_key_editor_after_server_restart.png"));
      auto *cancel = e->findChild<QAbstractButton *>(QStringLiteral("btnCancel"));
      usable = e->isEnabled() && cancel && cancel->isEnabled();
      e->reject();
    }
  });
  auto *add = page->findChild<QAbstractButton *>(QStringLiteral("btAddKey"));
  ASSERT_TRUE(add && add->isEnabled());
  add->click();
  EXPECT_TRUE(closed) << (usable ? "the editor was left open" : "the editor was left open and greyed");
  EXPECT_FALSE(f->CurrentDevice()->Connected());
  EXPECT_FALSE(disconnect->isEnabled());
  // The list's menu: no disconnect, no reconnect.
  RightClick(f->sgDeviceListPush(), QPoint(20, 10));
  EXPECT_FALSE(Find<QAction>(f, "miDisconnectLan")->isEnabled());
  EXPECT_FALSE(Find<QAction>(f, "miReconnect")->isEnabled());
  Screenshot(f, QStringLiteral("gxprog_push_after_server_restart.png"));
  f->pmDevices()->hide();
}

// A site that gives its device server an agent text and salt of its own gives the utility the
// same ([PUSH] "ClientAgent", "ClientSaltConstant" of GXProg.ini): the server takes the utility's
// requests, lists its terminals and relays its commands; a client with the defaults is refused.
class PushClientSettings : public PushSettings {
protected:
  std::string ServerConfig() const override {
    return "{\"ClientAgent\":\"Site agent/2.0\",\"ClientSaltConstant\":\"Qw3$Er4%Ty\"}";
  }
  TBIOAPIClientSettings ProbeSettings() const override {
    TBIOAPIClientSettings s;
    s.Agent = QStringLiteral("Site agent/2.0");
    s.SaltConstant = QStringLiteral("Qw3$Er4%Ty");
    return s;
  }
};

TEST_F(PushClientSettings, TheServersAgentAndSaltInTheSettingsAreAccepted) {
  TIniFile ini(SettingsFile());
  ASSERT_TRUE(ini.WriteString(QStringLiteral("PUSH"), QStringLiteral("ClientAgent"), QStringLiteral("Site agent/2.0")));
  ASSERT_TRUE(ini.WriteString(QStringLiteral("PUSH"), QStringLiteral("ClientSaltConstant"), QStringLiteral("Qw3$Er4%Ty")));
  TMainForm *f = StartConnected();
  ASSERT_GT(Row7(f), 0) << Log(f).join(QLatin1Char('|')).toStdString();
  ConnectRow7(f);
  ASSERT_TRUE(f->CurrentDevice() && f->CurrentDevice()->Connected()) << f->CurrentDevice()->LastError().Msg.toStdString();
  // The terminal was reached through the server: the utility's hold is the server's.
  TBIOAPIPushClient other(QStringLiteral("GXprog"), Address(), QString(), ProbeSettings());
  EXPECT_TRUE(WaitFor([&] { return other.Receive(QStringLiteral("CommandID=4096")).contains(QStringLiteral("\"Status\":250")); }));
  // The defaults are refused by this server.
  TBIOAPIPushClient defaults(QStringLiteral("GXprog"), Address(), QString());
  defaults.SetTimeout(5000);
  QString reply;
  int status = 0;
  EXPECT_FALSE(defaults.Send(smReceive, QStringLiteral("CommandID=4096"), reply, status) && status == 200 &&
               reply.contains(QStringLiteral("\"Count\"")));
}

// A device server on HTTPS with a certificate of its own (self-signed): the utility reaches it
// when [PUSH] "ServerCertFingerprint" pins that certificate, and refuses it when another one is
// pinned.
class PushPinnedServer : public PushSettings {
protected:
  void SetUp() override {
    ASSERT_TRUE(FCert.Valid());
    FTlsPort = serverrun::FreePort();
    PushSettings::SetUp();
    ASSERT_TRUE(WaitFor([this] { return gxtest::CanConnect(FTlsPort); }, 15000));
  }
  QStringList ServerArgs() const override {
    return {QStringLiteral("[pl=https,ip=127.0.0.1,pt=%1,ss=r,root=%2,cert=%2,key=%3]")
                .arg(FTlsPort)
                .arg(FCert.CertFile(), FCert.KeyFile())};
  }
  static QString Fingerprint(const QString &aCertFile) {
    QString hex;
    if (FILE *fp = fopen(QFile::encodeName(aCertFile).constData(), "r")) {
      if (X509 *cert = PEM_read_X509(fp, nullptr, nullptr, nullptr)) {
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        X509_digest(cert, EVP_sha256(), md, &len);
        hex = QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(md), int(len)).toHex(':').toUpper());
        X509_free(cert);
      }
      fclose(fp);
    }
    return hex;
  }
  nettest::TTestCert FCert{"IP:127.0.0.1"};
  nettest::TTestCert FOther{"IP:127.0.0.1"};
  int FTlsPort = 0;
};

TEST_F(PushPinnedServer, OnlyThePinnedCertificateIsAccepted) {
  const QString url = QStringLiteral("https://127.0.0.1:%1").arg(FTlsPort);
  ASSERT_TRUE(FOther.Valid());
  for (const bool right : {true, false}) {
    SCOPED_TRACE(right);
    FForm.reset();
    const QString pin = Fingerprint(right ? FCert.CertFile() : FOther.CertFile());
    ASSERT_EQ(pin.size(), 95);
    ASSERT_TRUE(TIniFile(SettingsFile()).WriteString(QStringLiteral("PUSH"), QStringLiteral("ServerCertFingerprint"), pin));
    TMainForm *f = StartConnected(url, right);
    // The session's clients check the server as the settings say.
    TBIOAPIPushClient client(QStringLiteral("GXprog"), url, f->PushServerSettings()->PushSession().get());
    client.SetTimeout(10000);
    QString reply;
    int status = 0;
    const bool sent = client.Send(smReceive, QStringLiteral("CommandID=4096"), reply, status);
    if (right) {
      EXPECT_GT(Row7(f), 0) << Log(f).join(QLatin1Char('|')).toStdString();
      EXPECT_TRUE(sent && status == 200) << client.LastError().toStdString();
      ConnectRow7(f);
      EXPECT_TRUE(f->CurrentDevice() && f->CurrentDevice()->Connected());
      f->DeviceAction(0, TPushTerminalStatus::Lost);
    } else {
      EXPECT_FALSE(sent);
      EXPECT_FALSE(client.LastError().isEmpty());
      // Polled a few times meanwhile: never reachable, nothing listed.
      Settle(3000);
      EXPECT_NE(f->PushServerSettings()->PushServerState(), TPushServerState::Reachable);
      EXPECT_EQ(Row7(f), 0);
      EXPECT_EQ(f->DevicePushGrid()->RowCount(), 1);
    }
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
    auto *list = PageOf(f)->findChild<QTreeWidget *>(QStringLiteral("lstViewKey"));
    QStringList rows;
    for (int i = 0; i < list->topLevelItemCount(); ++i) rows << list->topLevelItem(i)->text(0);
    rows.sort();
    return rows;
  }
  void OpenAccessTab(TMainForm *f) {
    auto *pager = PageOf(f)->findChild<QTabWidget *>(QStringLiteral("PagerMain"));
    pager->setCurrentWidget(PageOf(f)->findChild<QWidget *>(QStringLiteral("tsHelp")));
    pager->setCurrentWidget(PageOf(f)->findChild<QWidget *>(QStringLiteral("tsUsersMain")));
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

// The one-device start by number among terminals that share it: the address given picks the one
// meant; where the number and the address together still name more than one, none is taken and the
// installer is told which serial numbers share them. Read back from the server: the terminal
// connected is the one it lists as held, the others stay free.
TEST_F(PushSameNumber, TheOneDeviceStartTakesTheTerminalAtItsAddressOrRefuses) {
  const auto start = [this](const std::string &aSN, const std::string &aIP) {
    pushemu::TPushTerminalSettings s = pushemu::TPushTerminalSettings::For(pushemu::TTerminalKind::Att, aSN);
    s.Port = FPort;
    s.DeviceID = "1";
    s.DeviceName = "F22/ID";
    s.IPAddress = aIP;
    auto t = std::make_unique<pushemu::TPushTerminalEmulator>(s);
    t->Start(50);
    return t;
  };
  auto a = start("GXOLD0000001", "10.0.0.5");
  auto b = start("GXNEW0000002", "10.0.0.6");
  TBIOAPIPushClient probe(QStringLiteral("GXprog"), Address(), QString());
  QString list;
  // The status the server lists the terminal of serial aSN with (250: held by a session).
  const auto status = [&](const char *aSN) {
    list = probe.Receive(QStringLiteral("CommandID=4096"));
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("\\{[^{}]*\"SN\":\"%1\"[^{}]*\\}").arg(QLatin1String(aSN))).match(list);
    const QRegularExpressionMatch st = QRegularExpression(QStringLiteral("\"Status\":(\\d+)")).match(m.captured(0));
    return st.hasMatch() ? st.captured(1).toInt() : 0;
  };
  ASSERT_TRUE(WaitFor([&] {
    return probe.Receive(QStringLiteral("CommandID=4096")).contains(QStringLiteral("10.0.0.6")) &&
           probe.Receive(QStringLiteral("CommandID=4096")).contains(QStringLiteral("10.0.0.5"));
  }, 30000));
  const auto params = [this](const QString &aIP) {
    return QStringList{QStringLiteral("typedevconnection=1"), QStringLiteral("devid=1"), QStringLiteral("devip=") + aIP,
                       QStringLiteral("bsip=127.0.0.1"), QStringLiteral("bsport=") + QString::number(FPort)};
  };
  // Each terminal reached by its address.
  for (const auto &[ip, sn, otherSN] : {std::tuple{"10.0.0.6", "GXNEW0000002", "GXOLD0000001"},
                                        std::tuple{"10.0.0.5", "GXOLD0000001", "GXNEW0000002"}}) {
    SCOPED_TRACE(ip);
    FQuits = 0;
    TMainForm *f = StartLinked(params(QString::fromLatin1(ip)));
    ASSERT_TRUE(WaitFor([f, this] { return FQuits > 0 || (f->CurrentDevice() && f->CurrentDevice()->Connected() && !f->Overlay()); },
                        30000));
    ASSERT_EQ(FQuits, 0) << (FAsked.isEmpty() ? std::string() : FAsked.last().Text.toStdString());
    EXPECT_EQ(f->CurrentDevice()->ListSerialNumber(), QString::fromLatin1(sn));
    EXPECT_EQ(status(sn), 250) << list.toStdString();
    EXPECT_EQ(status(otherSN), 251) << list.toStdString();
    FForm.reset();
    FLink.reset();
    ASSERT_TRUE(WaitFor([&] { return status(sn) == 251; }, 30000)) << list.toStdString();
  }
  // A third terminal of number 1 at B's address: neither of the two is taken by that address, nor
  // any by the number alone.
  auto c = start("GXTHR0000003", "10.0.0.6");
  ASSERT_TRUE(WaitFor([&] { return status("GXTHR0000003") == 251; }, 30000)) << list.toStdString();
  const struct {
    const char *IP;
    const char *Told;
  } refused[] = {
      {"10.0.0.6", "На сервере несколько приборов с ID: 1 и IP: 10.0.0.6 (серийные номера: GXNEW0000002, GXTHR0000003).\r\n"
                   "Прибор нельзя выбрать однозначно: задайте приборам разные ID."},
      {"", "На сервере несколько приборов с ID: 1 (серийные номера: GXNEW0000002, GXOLD0000001, GXTHR0000003).\r\n"
           "Прибор нельзя выбрать однозначно: задайте приборам разные ID."},
  };
  for (const auto &r : refused) {
    SCOPED_TRACE(r.IP);
    FQuits = 0;
    FAsked.clear();
    Expect(true);
    TMainForm *f = StartLinked(params(QString::fromLatin1(r.IP)));
    ASSERT_TRUE(WaitFor([this] { return FQuits > 0; }, 30000));
    ASSERT_EQ(FAsked.size(), 1);
    EXPECT_EQ(FAsked[0].Text, QString::fromUtf8(r.Told));
    EXPECT_FALSE(f->CurrentDevice() && f->CurrentDevice()->Connected());
    for (const char *sn : {"GXOLD0000001", "GXNEW0000002", "GXTHR0000003"}) EXPECT_EQ(status(sn), 251) << sn;
    FForm.reset();
    FLink.reset();
  }
}

} // namespace

// The web server menu, disconnected, offers each saved server as an item of its own, the address
// in use checked and the default; the one chosen becomes the address and is connected to, after
// which the item disconnects again directly.
TEST_F(PushSettings, TheWebServerMenuOffersEachSavedServerAndConnectsToTheOneChosen) {
  TMainForm *f = StartConnected();
  const QString real = QStringLiteral("http://127.0.0.1:%1").arg(FPort);
  const QString other = QStringLiteral("http://10.255.0.2:8099");
  FSettings->PressStart(); // "Отключиться от сервера"
  ASSERT_EQ(FSettings->StartTag(), 0);
  for (const QString &s : {QStringLiteral("http://10.255.0.1:8099"), real, other}) FSettings->SaveServerIntoList(s);
  const QStringList servers = FSettings->ServerList();
  ASSERT_GE(servers.size(), 3);
  ASSERT_TRUE(servers.contains(real) && servers.contains(other));
  QMenu *web = f->pmWebServer();
  auto *item = Find<QAction>(f, "miRunGXServer2");
  const auto offered = [&](const QString &aCurrent) {
    SCOPED_TRACE(aCurrent.toStdString());
    emit web->aboutToShow();
    ASSERT_TRUE(item->menu());
    const QList<QAction *> subs = item->menu()->actions();
    ASSERT_EQ(subs.size(), servers.size());
    for (int i = 0; i < servers.size(); ++i) {
      EXPECT_EQ(subs[i]->text(), servers[i]);
      EXPECT_EQ(subs[i]->isChecked(), servers[i] == aCurrent) << servers[i].toStdString();
    }
    EXPECT_EQ(item->menu()->defaultAction(), subs[servers.indexOf(aCurrent)]);
  };
  FSettings->SetServerAddress(other);
  ASSERT_NO_FATAL_FAILURE(offered(other));
  FSettings->SetServerAddress(real);
  ASSERT_NO_FATAL_FAILURE(offered(real));
  web->popup(f->mapToGlobal(QPoint(20, 20)));
  item->menu()->popup(web->mapToGlobal(QPoint(web->width(), 0)));
  Screenshot(web, QStringLiteral("gxprog_web_server_menu.png"));
  Screenshot(item->menu(), QStringLiteral("gxprog_web_server_menu_servers.png"));
  item->menu()->hide();
  web->hide();
  // Chosen while another is the address: the chosen one is connected to.
  FSettings->SetServerAddress(other);
  emit web->aboutToShow();
  ASSERT_TRUE(item->menu());
  item->menu()->actions()[servers.indexOf(real)]->trigger();
  EXPECT_EQ(FSettings->StartTag(), 1);
  EXPECT_EQ(FSettings->ServerAddress(), real);
  EXPECT_TRUE(WaitFor([&] { return Row7(f) > 0; }, 30000));
  // Connected, the item disconnects itself.
  emit web->aboutToShow();
  EXPECT_FALSE(item->menu());
  EXPECT_EQ(item->text(), FSettings->StartCaption());
  item->trigger();
  EXPECT_EQ(FSettings->StartTag(), 0);
}

namespace {

// A device-server link that cannot connect: its Run reports the failure.
class TRefusingLink : public TListLink {
public:
  using TListLink::TListLink;
  int Run(const QString &aAddress) override {
    ++Runs;
    Address = aAddress;
    return 255;
  }
  int Runs = 0;
  QString Address;
};

class OneDeviceStartWeb : public GXProgTest {
protected:
  void TearDown() override {
    // The window goes first: it holds the link.
    GXProgTest::TearDown();
    FLink.reset();
  }
  std::unique_ptr<TRefusingLink> FLink;
};

} // namespace

// The one-device start on the web route with a server that cannot be reached: the overlay and a
// message name the server, the run ends, and the link is left without the start's hook.
TEST_F(OneDeviceStartWeb, AServerThatCannotBeReachedEndsTheRunWithAMessage) {
  const QStringList params{QStringLiteral("typedevconnection=1"), QStringLiteral("devid=7"),
                           QStringLiteral("devip=127.0.0.1"), QStringLiteral("bsip=127.0.0.1"),
                           QStringLiteral("bsport=8123")};
  FForm = std::make_unique<TMainForm>(HomeFolder(), params, TqvkClock::System());
  FForm->OnQuit = [this] { ++FQuits; };
  FLink = std::make_unique<TRefusingLink>(FForm.get());
  TRefusingLink &link = *FLink;
  FForm->SetPushServer(FLink.get());
  Expect(true);
  FForm->show();
  ASSERT_TRUE(WaitFor([this] { return FQuits > 0; }, 30000));
  EXPECT_EQ(link.Runs, 1);
  EXPECT_EQ(link.Address, QStringLiteral("127.0.0.1:8123"));
  ASSERT_EQ(FAsked.size(), 1);
  EXPECT_EQ(FAsked[0].Text, QStringLiteral("Не удалось подключиться к серверу 127.0.0.1:8123"));
  EXPECT_EQ(FAsked[0].Caption, QStringLiteral("Подключение к прибору"));
  EXPECT_FALSE(link.OnDeviceListReaded);
  EXPECT_FALSE(FForm->CurrentDevice());
}
