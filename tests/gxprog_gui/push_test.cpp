// The main window on the push route, against the real gxserver program with emulated push
// terminals: the push list as the server lists it, connecting a listed terminal through the
// server, and the one-device start on the web route (found and connected; an ID the server does
// not list ends the run with its message).
//
// The device-server connection is reached through its interface; here a small link stands in for
// the settings window: it connects by fetching the server's device list into the push list.
#include "gxprog_fixture.h"

#include <QLabel>
#include <QTableView>
#include <QTimer>

#include "BlurProgressUnt.h"
#include "ZKTecoDeviceUnt.h"
#include "gxserver_child.h"
#include "pushemulator.h"
#include "uBIOPushGXServerConnection.h"
#include "uPushServerLink.h"

using namespace gxgui;

namespace {

class TListLink : public TPushServerLink {
public:
  explicit TListLink(TMainForm *aForm) : FForm(aForm) {}
  int Run(const QString &aAddress) override {
    FAddress = aAddress;
    FClient = std::make_unique<TBIOAPIPushClient>(QStringLiteral("GXprog"), aAddress, QString());
    SetPushSessionID(FClient->SessionID());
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
};

class Push : public GXProgTest {
protected:
  void SetUp() override {
    GXProgTest::SetUp();
    TZKDevice::SetPauseFunction([](int) {});
    ASSERT_TRUE(FServerDir.isValid());
    ASSERT_NO_FATAL_FAILURE(gxtest::StartGXServer(FServer, FPort, GXSERVER_BIN, FServerDir.path()));
    if (!WithTerminal()) return;
    pushemu::TPushTerminalSettings s = pushemu::TPushTerminalSettings::For(pushemu::TTerminalKind::Att, "GXF220000007");
    s.Port = FPort;
    s.DeviceID = "7";
    s.DeviceName = "F22/ID";
    FTerminal = std::make_unique<pushemu::TPushTerminalEmulator>(s);
    FTerminal->Start(50);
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
    SetPushSessionID(QString());
    TZKDevice::SetPauseFunction(nullptr);
  }
  virtual bool WithTerminal() const { return true; }
  QString Address() const { return QStringLiteral("127.0.0.1:%1").arg(FPort); }
  QStringList CoreParams(int aID) const {
    return {QStringLiteral("typedevconnection=1"), QStringLiteral("devid=%1").arg(aID),
            QStringLiteral("devip=127.0.0.1"), QStringLiteral("bsip=127.0.0.1"),
            QStringLiteral("bsport=") + QString::number(FPort)};
  }
  TMainForm *StartLinked(const QStringList &aParams = {}, int aListWaitMs = 30000) {
    FForm = std::make_unique<TMainForm>(aParams);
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
  f->lbDeviceListDblClick(f->sgDeviceListPush());
  ASSERT_EQ(f->CurrentDevice(), d);
  EXPECT_TRUE(d->Connected()) << d->LastError().Msg.toStdString();
  EXPECT_EQ(d->ServerAddress(), Address());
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

} // namespace
