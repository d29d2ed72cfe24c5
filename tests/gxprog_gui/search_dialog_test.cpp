// The search dialog against emulated terminals answering the search on loopback addresses (the
// search's addresses are a setting): each terminal listed once, the ones already known marked,
// standalone terminals added to the standard list through the silent add, a push terminal pointed
// at a device server, and the summary counting only what was added.
#include "gxprog_fixture.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QRandomGenerator>
#include <QTableView>
#include <QTimer>
#include <QToolButton>

#include "AddNewDeviceFrm.h"
#include "uBusyOverlay.h"
#include "busy_probe.h"
#include "uBusyRunner.h"
#include "ZKTecoDeviceUnt.h"
#include "ZKTecoDeviceUnt_Models.h"
#include "qvkDialogs.h"
#include "uAddNewPUSHDevice.h"
#include "uMaskEdits.h"
#include "uPushServerSettingFrm.h"
#include "uSearchDevices.h"
#include "zkemulator.h"
#include "zkwire.h"

#include <map>

using namespace gxgui;

namespace {

// The loopback address aHost of net aNet (0..7) the terminals of this process answer the search
// on, at the standard port 4370: 127.<a>.<b + aNet>.<aHost>, a and b drawn once per process, so a
// second copy of the suite running beside this one (another build's, or the same one's) neither
// finds this one's terminals nor is refused their port.
QString NetAddress(int aNet, int aHost) {
  static const int a = QRandomGenerator::global()->bounded(1, 255);
  static const int b = QRandomGenerator::global()->bounded(0, 240);
  return QStringLiteral("127.%1.%2.%3").arg(a).arg(b + aNet).arg(aHost);
}

class SearchDialog : public GXProgTest {
protected:
  void SetUp() override {
    GXProgTest::SetUp();
  }
  void TearDown() override {
    GXProgTest::TearDown();
    FEmus.clear();
  }

  // A terminal on aHost, answering the search on the standard port there.
  zkemu::TZKEmulator &Terminal(const std::string &aHost, const char *aID, const char *aName, const char *aMachineType = "1") {
    zkemu::TEmulatorSettings s;
    s.Host = aHost;
    s.Port = 4370;
    s.Udp = true;
    s.PacingMs = 0;
    s.RestartRefuseMs = 200;
    FEmus.push_back(std::make_unique<zkemu::TZKEmulator>(s));
    std::string error;
    EXPECT_TRUE(FEmus.back()->Start(&error)) << aHost << ": " << error;
    FEmus.back()->Terminal().SetOption("DeviceID", aID);
    FEmus.back()->Terminal().SetOption("MachineType", aMachineType);
    FEmus.back()->Terminal().SetOption("~DeviceName", aName);
    return *FEmus.back();
  }

  void ListDevice(TMainForm *f, int aID, const QString &aIP) {
    auto d = std::make_unique<TZKDeviceF22>(tpStandalone);
    d->SetClock(TqvkClock::System());
    d->SetDeviceID(aID);
    d->AssignIPAddr(aIP);
    d->SetAlias(d->GetDefaultName());
    ASSERT_TRUE(f->AddNewDevice(std::move(d)));
  }

  // Starts the search from the main window's button and waits for its end.
  TSearchDevices *Search(TMainForm *f, const QStringList &aAddresses) {
    TSearchDevices *sd = f->SearchDevices();
    sd->Settings.Addresses = aAddresses;
    // The search listens its whole time: long enough for a terminal on a loaded machine to answer.
    sd->Settings.Search.SearchTimeoutMs = 3000;
    sd->Settings.Search.ConnectTimeoutMs = 3000;
    Expect(true); // "Выполнить поиск новых биометрических контроллеров?"
    Find<QToolButton>(f, QStringLiteral("btSearchDevices"))->click();
    EXPECT_EQ(FAsked.last().Caption, QStringLiteral("Поиск новых приборов"));
    EXPECT_EQ(FAsked.last().Text, QStringLiteral("Выполнить поиск новых биометрических контроллеров?\rПоиск осуществляется "
                                                 "по UDP протоколу и может занять длительное время."));
    // The overlay covers the main window meanwhile.
    EXPECT_TRUE(f->Overlay() && f->Overlay()->isVisible());
    EXPECT_EQ(f->Overlay() ? f->Overlay()->Text() : QString(), QStringLiteral("Поиск биометрических контроллеров."));
    EXPECT_FALSE(sd->CanSearch());
    EXPECT_TRUE(WaitFor([sd] { return sd->isVisible() && !sd->Searching(); }, 30000));
    EXPECT_FALSE(f->Overlay());
    EXPECT_TRUE(sd->CanSearch());
    return sd;
  }

  int RowOf(TSearchDevices *sd, const QString &aIP) {
    for (int r = 0; r < sd->FoundCount(); ++r)
      if (sd->Cell(r, QStringLiteral("IP")) == aIP) return r;
    return -1;
  }

  std::vector<std::unique_ptr<zkemu::TZKEmulator>> FEmus;
};

} // namespace

// "Нет" to the search's question starts nothing: no overlay, no search, no window.
TEST_F(SearchDialog, NoToTheQuestionSearchesNothing) {
  TMainForm *f = Start();
  TSearchDevices *sd = f->SearchDevices();
  Expect(false);
  Find<QToolButton>(f, QStringLiteral("btSearchDevices"))->click();
  ASSERT_EQ(FAsked.size(), 1);
  EXPECT_EQ(FAsked[0].Caption, QStringLiteral("Поиск новых приборов"));
  EXPECT_FALSE(f->Overlay());
  EXPECT_FALSE(sd->Searching());
  EXPECT_TRUE(sd->CanSearch());
  EXPECT_FALSE(sd->isVisible());
}

TEST_F(SearchDialog, FindsTerminalsAndAddsTheSelected) {
  Terminal(NetAddress(0, 1).toStdString(), "11", "VeskGX-F22");
  Terminal(NetAddress(0, 2).toStdString(), "12", "VeskGX-F22");
  TMainForm *f = Start();
  ListDevice(f, 12, NetAddress(0, 2));
  // The first terminal is searched on two addresses: it is listed once.
  TSearchDevices *sd = Search(f, {NetAddress(0, 1) + QStringLiteral(":4370"), NetAddress(0, 2) + QStringLiteral(":4370"),
                                  NetAddress(0, 1) + QStringLiteral(":4370")});
  ASSERT_EQ(sd->FoundCount(), 2);
  const int first = RowOf(sd, NetAddress(0, 1));
  const int known = RowOf(sd, NetAddress(0, 2));
  ASSERT_GE(first, 0);
  ASSERT_GE(known, 0);
  EXPECT_EQ(sd->Cell(first, QStringLiteral("Прибор")), QStringLiteral("F22_11_") + NetAddress(0, 1));
  EXPECT_EQ(sd->Cell(first, QStringLiteral("Тип")), QStringLiteral("F22"));
  EXPECT_EQ(sd->Cell(first, QStringLiteral("ID")), QStringLiteral("11"));
  EXPECT_EQ(sd->Cell(first, QStringLiteral("Подключение")), QStringLiteral("Стандартное"));
  EXPECT_EQ(sd->Cell(first, QStringLiteral("Статус")), QString());
  EXPECT_EQ(sd->Cell(known, QStringLiteral("Статус")), QStringLiteral("подключен"));
  EXPECT_EQ(sd->Cell(0, QStringLiteral("№")), QStringLiteral("1"));
  EXPECT_EQ(sd->Cell(1, QStringLiteral("№")), QStringLiteral("2"));
  // A row already connected cannot be chosen.
  sd->SelectRows({known});
  EXPECT_FALSE(sd->CanConnect());
  sd->SelectRows({first});
  // A new choice replaces the old one, as a click does: only the chosen row is shown selected.
  const QModelIndexList chosen = sd->findChild<QTableView *>(QStringLiteral("sgFoundDevices"))->selectionModel()->selectedRows();
  ASSERT_EQ(chosen.size(), 1);
  EXPECT_EQ(chosen[0].row(), first);
  EXPECT_TRUE(sd->CanConnect());
  Screenshot(sd, QStringLiteral("gxprog_search_dialog.png"));
  sd->SelectRows({first, known});
  EXPECT_TRUE(sd->CanConnect());

  Expect(true);  // "Подключить выделенные приборы?"
  Expect(false); // the summary: the window stays
  EXPECT_EQ(sd->btnConnectSelDevicesClick(), 1);
  ASSERT_EQ(FAsked.size(), 3);
  EXPECT_EQ(FAsked[1].Text, QStringLiteral("Подключить выделенные приборы?"));
  EXPECT_EQ(FAsked[1].Caption, QStringLiteral("Поиск приборов"));
  EXPECT_EQ(FAsked[2].Text, QStringLiteral("Подключен один прибор. Закрыть окно поиска?"));
  ASSERT_EQ(f->DeviceGrid()->RowCount(), 3);
  int row = 0;
  ASSERT_TRUE(f->DeviceConf()->FindDeviceByIP(NetAddress(0, 1), row));
  EXPECT_EQ(f->DeviceGrid()->Object(row)->ID(), 11);
  EXPECT_EQ(f->DeviceGrid()->Object(row)->Port(), 4370);
  EXPECT_TRUE(QFile::exists(Path(QStringLiteral("DevConf/GX/devices.bio"))));
  EXPECT_TRUE(sd->isVisible());

  // Typing into the search box goes to the first cell that holds the text, in any letter case; a
  // text no cell holds, or none, leaves the current cell.
  auto *grid = sd->findChild<QTableView *>(QStringLiteral("sgFoundDevices"));
  auto *search = sd->findChild<QLineEdit *>(QStringLiteral("edSearch"));
  ASSERT_TRUE(grid && search);
  search->setText(QStringLiteral("f22_12_"));
  EXPECT_EQ(grid->currentIndex().row(), known);
  EXPECT_EQ(grid->model()->headerData(grid->currentIndex().column(), Qt::Horizontal).toString(), QStringLiteral("Прибор"));
  search->setText(QStringLiteral("f22_11_"));
  EXPECT_EQ(grid->currentIndex().row(), first);
  search->setText(QStringLiteral("нет такого"));
  EXPECT_EQ(grid->currentIndex().row(), first);
  search->clear();
  EXPECT_EQ(grid->currentIndex().row(), first);

  // Closing with a row left unconnected asks first; No keeps the window.
  Expect(false);
  sd->close();
  EXPECT_TRUE(sd->isVisible());
  EXPECT_EQ(FAsked.last().Text, QStringLiteral("Найдены неподключенные приборы, закрыть окно поиска?"));
  Expect(true);
  sd->close();
  EXPECT_FALSE(sd->isVisible());
}

TEST_F(SearchDialog, SummaryCountsOnlyWhatTheListTook) {
  Terminal(NetAddress(1, 1).toStdString(), "21", "VeskGX-F22");
  TMainForm *f = Start();
  TSearchDevices *sd = Search(f, {NetAddress(1, 1) + QStringLiteral(":4370")});
  ASSERT_EQ(sd->FoundCount(), 1);
  // Meanwhile a terminal with that address came into the list: the list refuses the found one.
  ListDevice(f, 30, NetAddress(1, 1));
  sd->SelectRows({0});
  Expect(true);  // "Подключить выделенный прибор?"
  Expect(true);  // the address is taken
  Expect(true);  // "Не удалось добавить прибор!"
  Expect(true);  // the summary: close
  EXPECT_EQ(sd->btnConnectSelDevicesClick(), 0);
  ASSERT_EQ(FAsked.size(), 5);
  EXPECT_EQ(FAsked[1].Text, QStringLiteral("Подключить выделенный прибор?"));
  EXPECT_EQ(FAsked[3].Text, QStringLiteral("Не удалось добавить прибор!"));
  EXPECT_EQ(FAsked[4].Text, QStringLiteral("Не подключено ни одного прибора. Закрыть окно поиска?"));
  EXPECT_EQ(f->DeviceGrid()->RowCount(), 2);
  EXPECT_FALSE(sd->isVisible());
}

TEST_F(SearchDialog, PointsAPushTerminalAtTheDeviceServer) {
  zkemu::TZKEmulator &push = Terminal(NetAddress(2, 3).toStdString(), "13", "VeskGX-SF10", "7");
  push.Terminal().SetOption("ICLOCKSVRURL", NetAddress(2, 9).toStdString());
  push.Terminal().SetOption("IclockSvrPort", "8099");
  TMainForm *f = Start();
  TSearchDevices *sd = Search(f, {NetAddress(2, 3) + QStringLiteral(":4370")});
  ASSERT_EQ(sd->FoundCount(), 1);
  EXPECT_EQ(sd->Cell(0, QStringLiteral("Подключение")), QStringLiteral("Через Web"));
  EXPECT_EQ(sd->Cell(0, QStringLiteral("Статус")), QString());
  sd->SelectRows({0});

  // The push-device dialog comes up modally: the server's address in the terminal's subnet, saved.
  TAddNewPUSHDevice *pd = f->AddNewPUSHDevice();
  bool seen = false;
  ExpectWindow<TAddNewPUSHDevice>(
      [&](TAddNewPUSHDevice *shown) {
        EXPECT_EQ(shown, pd);
        // As the installer meets it: active, its focus and layout settled.
        EXPECT_TRUE(WaitFor([pd] { return pd->isActiveWindow(); }));
        QCoreApplication::processEvents();
        EXPECT_EQ(pd->ModelName(), QStringLiteral("SF10"));
        EXPECT_EQ(Find<TIPMaskEdit>(pd, QStringLiteral("meIP"))->IPText(), NetAddress(2, 3));
        EXPECT_EQ(Find<TIPMaskEdit>(pd, QStringLiteral("meCloudIPAddress"))->IPText(), NetAddress(2, 9));
        EXPECT_TRUE(pd->CanSave());
        pd->TypeServerAddress(NetAddress(3, 20));
        EXPECT_FALSE(pd->CanSave()); // another subnet
        pd->TypeServerAddress(NetAddress(2, 20));
        pd->UseHTTPS(true);
        Screenshot(pd, QStringLiteral("gxprog_push_device.png"));
        pd->PressSave();
      },
      &seen);
  // The restart's answer is let go from the window's thread: it comes only while the window turns
  // its events, so the exchanges run on a worker.
  push.SetFault(zkemu::CMD_RESTART, {zkemu::TFault::Hold, cHoldMs, false});
  TFreezeProbe probe;
  probe.FOnTick = [&] {
    if (push.Holds() > 0) push.ReleaseHolds();
  };
  Expect(true);  // "Подключить выделенный прибор?"
  Expect(true);  // "Сохранить изменения?"
  Expect(false); // the summary
  EXPECT_EQ(sd->btnConnectSelDevicesClick(), 1);
  probe.FOnTick = nullptr;
  EXPECT_TRUE(seen);
  EXPECT_EQ(push.Holds(), 1);
  EXPECT_EQ(push.UnreleasedHolds(), 0);
  EXPECT_EQ(FAsked[2].Caption, QStringLiteral("Настройка прибора"));
  EXPECT_EQ(FAsked[3].Text, QStringLiteral("Подключен один прибор. Закрыть окно поиска?"));
  EXPECT_EQ(sd->Cell(0, QStringLiteral("Статус")), QStringLiteral("подключен"));
  EXPECT_EQ(push.Terminal().Option("IPAddress").value_or(""), NetAddress(2, 3).toStdString());
  EXPECT_EQ(push.Terminal().Option("ICLOCKSVRURL").value_or(""), NetAddress(2, 20).toStdString());
  EXPECT_EQ(push.Terminal().Option("IsSupportSSL").value_or(""), "1");
  EXPECT_EQ(push.Terminal().Option("DHCP").value_or(""), "0");
  EXPECT_TRUE(push.WaitUntil([&] { return push.Restarts() == 1; }, 30000));
  // The server is one of the saved servers now.
  EXPECT_EQ(f->PushServerSettings()->CheckServerList(QStringLiteral("https://%1:8099").arg(NetAddress(2, 20))), 1);
}

// A push terminal already pointed at one of the program's servers is shown connected; one pointed at
// the same host and port by the other scheme is not, and can be chosen.
TEST_F(SearchDialog, PushTerminalOnAListedServerIsShownConnected) {
  struct TCase {
    int Host;
    const char *SSL;
  };
  const TCase cases[] = {{4, "1"}, {5, "0"}};
  for (const TCase &c : cases) {
    zkemu::TZKEmulator &push = Terminal(NetAddress(1, c.Host).toStdString(), "14", "VeskGX-SF10", "7");
    push.Terminal().SetOption("ICLOCKSVRURL", NetAddress(1, 9).toStdString());
    push.Terminal().SetOption("IclockSvrPort", "8099");
    push.Terminal().SetOption("IsSupportSSL", c.SSL);
  }
  TMainForm *f = Start();
  f->PushServerSettings()->SaveServerIntoList(QStringLiteral("https://%1:8099").arg(NetAddress(1, 9)));
  TSearchDevices *sd = Search(f, {NetAddress(1, 4) + QStringLiteral(":4370"), NetAddress(1, 5) + QStringLiteral(":4370")});
  ASSERT_EQ(sd->FoundCount(), 2);
  const int listed = RowOf(sd, NetAddress(1, 4));
  const int other = RowOf(sd, NetAddress(1, 5));
  ASSERT_GE(listed, 0);
  ASSERT_GE(other, 0);
  for (int r : {listed, other}) EXPECT_EQ(sd->Cell(r, QStringLiteral("Подключение")), QStringLiteral("Через Web"));
  EXPECT_EQ(sd->Cell(listed, QStringLiteral("Статус")), QStringLiteral("подключен"));
  EXPECT_EQ(sd->Cell(other, QStringLiteral("Статус")), QString());
  Screenshot(sd, QStringLiteral("gxprog_search_dialog_push_listed.png"));
  sd->SelectRows({listed});
  EXPECT_FALSE(sd->CanConnect());
  sd->SelectRows({other});
  EXPECT_TRUE(sd->CanConnect());
}

// A push terminal whose settings run stops half-way: the window keeps turning its events under the
// overlay, the row stays unconnected, and the message names what the terminal took. Cut off: the
// first write is confirmed, the second is held and the overlay's Cancel ends it (the terminal
// stored it, unconfirmed). Refused: every write confirmed, the restart answered with an error.
TEST_F(SearchDialog, PushSettingsCutOffNameWhatTheTerminalTook) {
  struct TCase {
    QString Host;
    uint16_t Command;
    zkemu::TFault Fault;
    bool Cancel;
    QString Text;
    std::map<std::string, std::string> Options;
    int Restarts;
  };
  const std::vector<TCase> cases = {
      {NetAddress(6, 3), zkemu::CMD_OPTIONS_WRQ, {zkemu::TFault::Hold, cHoldMs, false}, true,
       QStringLiteral("Настройка прибора %1 отменена, прибор не подключен.\rЗаписаны параметры: IPAddress.\r"
                      "Запись параметра ICLOCKSVRURL не подтверждена, прибор мог его принять.\r"
                      "Команда перезагрузки не отправлена.\rПрервать процедуру подключения?")
           .arg(NetAddress(6, 3)),
       {{"IPAddress", NetAddress(6, 3).toStdString()}, {"ICLOCKSVRURL", NetAddress(6, 20).toStdString()}, {"IsSupportSSL", "0"}, {"DHCP", "1"}},
       0},
      {NetAddress(7, 3), zkemu::CMD_RESTART, {zkemu::TFault::Error, 0, false}, false,
       QStringLiteral("Настройка прибора %1 не выполнена, прибор не подключен.\r"
                      "Записаны параметры: IPAddress, ICLOCKSVRURL, IsSupportSSL, DHCP.\r"
                      "Перезагрузка прибора не подтверждена.\rПрервать процедуру подключения?")
           .arg(NetAddress(7, 3)),
       {{"IPAddress", NetAddress(7, 3).toStdString()}, {"ICLOCKSVRURL", NetAddress(7, 20).toStdString()}, {"IsSupportSSL", "1"}, {"DHCP", "0"}},
       -1},
  };
  TMainForm *f = Start();
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Host.toStdString());
    const QString &host = c.Host;
    const QString server = host.left(host.lastIndexOf(QLatin1Char('.'))) + QStringLiteral(".20");
    zkemu::TZKEmulator &push = Terminal(host.toStdString(), "13", "VeskGX-SF10", "7");
    push.Terminal().SetOption("ICLOCKSVRURL", "10.1.1.1");
    push.Terminal().SetOption("IsSupportSSL", "0");
    push.Terminal().SetOption("DHCP", "1");
    TSearchDevices *sd = Search(f, {host + QStringLiteral(":4370")});
    ASSERT_EQ(sd->FoundCount(), 1);
    sd->SelectRows({0});
    TAddNewPUSHDevice *pd = f->AddNewPUSHDevice();
    ExpectWindow<TAddNewPUSHDevice>([&](TAddNewPUSHDevice *) {
      pd->TypeServerAddress(server);
      pd->UseHTTPS(true);
      pd->PressSave();
    });
    push.SetFault(c.Command, c.Fault);
    bool overlaySeen = false;
    QElapsedTimer sinceCancel;
    TLogCapture log;
    TFreezeProbe probe;
    probe.FOnTick = [&] {
      TBlurProgress *o = sd->Runner().Overlay();
      if (o && o->isVisible() && !overlaySeen) {
        overlaySeen = true;
        // The overlay covers the search window.
        EXPECT_EQ(o->parentWidget() ? o->parentWidget()->window() : nullptr, sd->window());
      }
      if (!c.Cancel) return;
      // The first write's answer is let go from the window's thread; the second one stays held.
      if (push.Terminal().Option("ICLOCKSVRURL").value_or("") != server.toStdString()) {
        if (push.Holds() > 0) push.ReleaseHolds();
      } else if (o && o->CancelButton()->isEnabled()) {
        Screenshot(sd, QStringLiteral("gxprog_search_push_busy.png"));
        sinceCancel.start();
        o->CancelButton()->click();
      }
    };
    Expect(true); // "Подключить выделенный прибор?"
    Expect(true); // "Сохранить изменения?"
    Expect(true); // what the terminal took; stop the procedure
    FAsked.clear();
    const int ticksBefore = probe.Ticks();
    EXPECT_EQ(sd->btnConnectSelDevicesClick(), 0);
    probe.FOnTick = nullptr;
    EXPECT_GT(probe.Ticks(), ticksBefore);
    if (c.Cancel) {
      EXPECT_TRUE(overlaySeen);
      // The held exchange was aborted, not waited out: the driver's time-out did not end it, and it
      // ended well before the hold would have.
      ASSERT_TRUE(sinceCancel.isValid());
      EXPECT_FALSE(log.Any(QStringLiteral("no answer within"))) << log.Lines().join('|').toStdString();
      EXPECT_LT(sinceCancel.elapsed(), cHoldMs / 2);
    }
    ASSERT_EQ(FAsked.size(), 3);
    EXPECT_EQ(FAsked[2].Caption, QStringLiteral("Подключение приборов"));
    EXPECT_EQ(FAsked[2].Text, c.Text);
    EXPECT_EQ(sd->Cell(0, QStringLiteral("Статус")), QString());
    EXPECT_FALSE(sd->Runner().Busy());
    for (const auto &[name, value] : c.Options) EXPECT_EQ(push.Terminal().Option(name).value_or(""), value) << name;
    if (c.Restarts >= 0) EXPECT_EQ(push.Restarts(), c.Restarts);
    push.ClearFaults();
    push.ReleaseHolds();
    auto box = TqvkDialogs::NewMessageBox(sd, FAsked[2]);
    box->show();
    Screenshot(box.get(), QStringLiteral("gxprog_search_push_failed_%1.png").arg(c.Cancel ? 1 : 2));
    sd->hide();
  }
}

// A standalone terminal that holds its answers: its detection runs under the overlay of the search
// window, which keeps turning its events; the overlay's Cancel adds nothing and says so, and Yes
// ends the whole procedure without a summary.
TEST_F(SearchDialog, CancelledDetectionAddsNothingAndSaysSo) {
  zkemu::TZKEmulator &held = Terminal(NetAddress(5, 1).toStdString(), "31", "VeskGX-F22");
  TMainForm *f = Start();
  TSearchDevices *sd = Search(f, {NetAddress(5, 1) + QStringLiteral(":4370")});
  ASSERT_EQ(sd->FoundCount(), 1);
  sd->SelectRows({0});
  for (uint16_t c = 1; c < 2000; ++c) held.SetFault(c, {zkemu::TFault::Hold, cHoldMs, false});
  TBusyRunner &runner = f->AddNewDeviceDialog()->Runner();
  bool cancelled = false;
  TFreezeProbe probe;
  probe.FOnTick = [&] {
    TBlurProgress *o = runner.Overlay();
    if (cancelled || held.Holds() == 0 || !o || !o->CancelButton()->isVisible()) return;
    cancelled = true;
    // The overlay covers the window the rows were chosen in.
    EXPECT_EQ(o->parentWidget() ? o->parentWidget()->window() : nullptr, sd->window());
    Screenshot(sd, QStringLiteral("gxprog_search_connect_busy.png"));
    o->CancelButton()->click();
  };
  Expect(true); // "Подключить выделенный прибор?"
  Expect(true); // stop the procedure
  EXPECT_EQ(sd->btnConnectSelDevicesClick(), 0);
  probe.FOnTick = nullptr;
  EXPECT_TRUE(cancelled);
  ASSERT_EQ(FAsked.size(), 3);
  EXPECT_EQ(FAsked[2].Caption, QStringLiteral("Подключение приборов"));
  EXPECT_EQ(FAsked[2].Text,
            QStringLiteral("Поиск прибора %1 отменен, прибор не добавлен.\rПрервать процедуру подключения?").arg(NetAddress(5, 1)));
  EXPECT_EQ(f->DeviceGrid()->RowCount(), 1);
  EXPECT_EQ(sd->Cell(0, QStringLiteral("Статус")), QString());
  held.ClearFaults();
  held.ReleaseHolds();
  sd->hide();
}

TEST_F(SearchDialog, CancelEndsTheSearchAtOnce) {
  TMainForm *f = Start();
  TSearchDevices *sd = f->SearchDevices();
  // Addresses nobody answers on: the sweep would take its full search time.
  sd->Settings.Addresses = {NetAddress(4, 1) + QStringLiteral(":4370"), NetAddress(4, 2) + QStringLiteral(":4370")};
  sd->Settings.Search.SearchTimeoutMs = 3000;
  Expect(true);
  Find<QToolButton>(f, QStringLiteral("btSearchDevices"))->click();
  ASSERT_TRUE(f->Overlay());
  ASSERT_TRUE(sd->Searching());
  ASSERT_TRUE(f->Overlay()->CancelButton()->isVisible());
  f->Overlay()->CancelButton()->click();
  EXPECT_FALSE(f->Overlay());
  EXPECT_FALSE(sd->Searching());
  EXPECT_TRUE(sd->CanSearch());
  // A new search right away: the cancelled one ends in the background and ends nothing here.
  sd->Settings.Addresses = {NetAddress(4, 3) + QStringLiteral(":4370")};
  sd->Settings.Search.SearchTimeoutMs = 300;
  sd->btnSearchClick();
  EXPECT_TRUE(WaitFor([sd] { return !sd->Searching() && sd->isVisible(); }, 60000));
  EXPECT_EQ(sd->FoundCount(), 0);
  sd->hide();
}

// With no saved servers the push-device dialog offers the machine's own interfaces, loopback left
// out as the search leaves it out; a choice sets the server's address. A machine with loopback
// alone offers nothing and selects nothing.
TEST_F(SearchDialog, PushDeviceOffersTheLocalInterfacesWithoutLoopback) {
  TMainForm *f = Start();
  ASSERT_TRUE(f->PushServerSettings()->ServerList().isEmpty());
  TPushServerOS &os = f->PushServerSettings()->OS();
  os.LocalIPList = [] {
    return QStringList{QStringLiteral("127.0.0.1"), QStringLiteral("192.168.77.5"), QStringLiteral("127.0.1.1"),
                       QStringLiteral("10.9.8.7")};
  };
  TAddNewPUSHDevice *pd = f->AddNewPUSHDevice();
  const QStringList record{QStringLiteral("IP=192.168.77.40"), QStringLiteral("Type=SF10"),
                           QStringLiteral("SerialNumber=AB12"), QStringLiteral("CloudSrvIP="),
                           QStringLiteral("SupportSSL=0")};
  pd->SetCurrentDevice(&record);
  auto *servers = Find<QComboBox>(pd, QStringLiteral("cmbGXServerList"));
  ASSERT_TRUE(servers);
  const auto items = [servers] {
    QStringList r;
    for (int i = 0; i < servers->count(); ++i) r << servers->itemText(i);
    return r;
  };
  pd->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(pd));
  EXPECT_EQ(Find<QLabel>(pd, QStringLiteral("lbServerList"))->text(), QStringLiteral("Локальные web интерфейсы:"));
  EXPECT_EQ(items(), (QStringList{QStringLiteral("http://192.168.77.5:8099"), QStringLiteral("http://10.9.8.7:8099")}));
  EXPECT_EQ(servers->currentIndex(), 0);
  // Selecting the first item at showing leaves the addresses as the record has them.
  EXPECT_TRUE(Find<TIPMaskEdit>(pd, QStringLiteral("meCloudIPAddress"))->IsEmptyMask());
  EXPECT_FALSE(pd->CanSave());
  servers->setFocus();
  Key(servers, Qt::Key_Down);
  EXPECT_EQ(Find<TIPMaskEdit>(pd, QStringLiteral("meCloudIPAddress"))->IPText(), QStringLiteral("10.9.8.7"));
  EXPECT_FALSE(pd->CanSave()); // another subnet
  Key(servers, Qt::Key_Up);
  EXPECT_EQ(Find<TIPMaskEdit>(pd, QStringLiteral("meCloudIPAddress"))->IPText(), QStringLiteral("192.168.77.5"));
  EXPECT_TRUE(pd->CanSave());
  Screenshot(pd, QStringLiteral("gxprog_push_device_interfaces.png"));
  pd->hide();

  os.LocalIPList = [] { return QStringList{QStringLiteral("127.0.0.1")}; };
  pd->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(pd));
  EXPECT_EQ(Find<QLabel>(pd, QStringLiteral("lbServerList"))->text(), QStringLiteral("Локальные web интерфейсы:"));
  EXPECT_EQ(servers->count(), 0);
  EXPECT_EQ(servers->currentIndex(), -1);
  EXPECT_TRUE(Find<TIPMaskEdit>(pd, QStringLiteral("meCloudIPAddress"))->IsEmptyMask());
  EXPECT_FALSE(pd->CanSave());
  pd->hide();
}

// The push-device dialog asks before it saves and before it is given up: a No to either leaves it
// open as it was, no server saved; Yes to the save closes it accepted with the server saved and
// chosen, Yes to giving up closes it rejected.
TEST_F(SearchDialog, PushDeviceAsksBeforeSavingAndBeforeGivingUp) {
  TMainForm *f = Start();
  TPushServerSettingFrm *settings = f->PushServerSettings();
  settings->OS().LocalIPList = [] { return QStringList{QStringLiteral("127.0.0.1")}; };
  ASSERT_TRUE(settings->ServerList().isEmpty());
  const QString before = settings->ServerAddress();
  TAddNewPUSHDevice *pd = f->AddNewPUSHDevice();
  const QStringList record{QStringLiteral("IP=192.168.77.40"), QStringLiteral("Type=SF10"),
                           QStringLiteral("SerialNumber=AB12"), QStringLiteral("CloudSrvIP=192.168.77.5"),
                           QStringLiteral("SupportSSL=0")};
  pd->SetCurrentDevice(&record);
  pd->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(pd));
  ASSERT_TRUE(pd->CanSave());
  Expect(false); // "Сохранить изменения?"
  pd->PressSave();
  Expect(false); // "Отменить подключение прибора?"
  pd->reject();
  ASSERT_EQ(FAsked.size(), 2);
  EXPECT_EQ(FAsked[0].Caption, QStringLiteral("Настройка прибора"));
  EXPECT_EQ(FAsked[0].Text, QStringLiteral("Сохранить изменения?"));
  EXPECT_EQ(FAsked[1].Caption, QStringLiteral("Настройка прибора"));
  EXPECT_EQ(FAsked[1].Text, QStringLiteral("Отменить подключение прибора?"));
  EXPECT_TRUE(pd->isVisible());
  EXPECT_TRUE(settings->ServerList().isEmpty());
  EXPECT_EQ(settings->ServerAddress(), before);
  Expect(true);
  pd->reject();
  EXPECT_FALSE(pd->isVisible());
  EXPECT_EQ(pd->result(), QDialog::Rejected);
  EXPECT_TRUE(settings->ServerList().isEmpty());

  pd->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(pd));
  Expect(true);
  pd->PressSave();
  EXPECT_EQ(FAsked.size(), 4) << "closed after the save with a question";
  EXPECT_FALSE(pd->isVisible());
  EXPECT_EQ(pd->result(), QDialog::Accepted);
  EXPECT_EQ(settings->ServerList(), QStringList{QStringLiteral("http://192.168.77.5:8099")});
  EXPECT_EQ(settings->ServerAddress(), QStringLiteral("http://192.168.77.5:8099"));
  pd->SetCurrentDevice(nullptr);
}

TEST(PushDeviceDialog, SameSubnetAsTyped) {
  EXPECT_TRUE(IsSameSubnet(QStringLiteral("10.1.2.10"), QStringLiteral("10.1.2.20")));
  EXPECT_FALSE(IsSameSubnet(QStringLiteral("10.1.2.10"), QStringLiteral("10.1.3.20")));
  EXPECT_FALSE(IsSameSubnet(QStringLiteral("001.1.2.10"), QStringLiteral("1.1.2.20")));
  EXPECT_TRUE(IsSameSubnet(QStringLiteral(" 10. 1. 2. 10"), QStringLiteral("10.1.2.20")));
}
