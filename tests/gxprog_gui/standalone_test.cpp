// The main window on the standalone route, against the emulated terminal on 127.0.0.1: the
// one-device start from the command line, adding a detected terminal to the standard list,
// connecting it from the list, and the refusals on the way. While an operation runs: a delete is
// refused, the window keeps turning its events and the overlay's Cancel ends the work.
#include "gxprog_fixture.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QRandomGenerator>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QToolButton>
#include <QTreeWidget>

#include "About.h"
#include "uBusyOverlay.h"
#include "DeviceFrameUnt.h"
#include "ZKTecoDeviceUnt.h"
#include "busy_probe.h"
#include "inifile.h"
#include "uPing.h"
#include "serverrun.h"
#include "uBusyRunner.h"
#include "uTrackMenu.h"
#include "uZKStandaloneSDK.h"
#include "zkemulator.h"
#include "zkterminal_fixture.h"
#include "zkwire.h"

using namespace gxgui;

namespace {

class Standalone : public GXProgTest {
protected:
  void SetUp() override {
    GXProgTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(StartF22Terminal(FEmu, QuickTerminalSettings()));
  }
  void TearDown() override {
    GXProgTest::TearDown();
    StopTerminal(FEmu);
  }

  QStringList CoreParams(int aPort) const {
    return {QStringLiteral("typedevconnection=0"), QStringLiteral("devid=1"), QStringLiteral("devip=127.0.0.1"),
            QStringLiteral("bsport=") + QString::number(aPort)};
  }

  // A device of the terminal's model, as the add-device dialog hands it over.
  std::unique_ptr<TBIODevice> Detected() {
    TZKDevice probe(0, FEmu->Port(), QStringLiteral("127.0.0.1"), tpStandalone);
    probe.SetClock(TqvkClock::System());
    return probe.CreateCorrectBIOClass();
  }

  // The main window with the terminal in its standard list, connected.
  TMainForm *StartConnected() {
    TMainForm *f = Start();
    // The terminal tells the port it listens on, as a real one does.
    FEmu->Terminal().SetOption("UDPPort", std::to_string(FEmu->Port()));
    EXPECT_TRUE(ListAndConnect(f, *FEmu));
    return f;
  }

  // The main window connected to the terminal, with a second terminal ("Второй", 127.0.0.2, number
  // 9) beside it in the list.
  TMainForm *StartConnectedBesideAnother() {
    TMainForm *f = StartConnected();
    EXPECT_TRUE(f->CurrentDevice() && f->CurrentDevice()->Connected());
    std::unique_ptr<TBIODevice> other = Detected();
    EXPECT_TRUE(other);
    if (!other) return f;
    other->AssignIPAddr(QStringLiteral("127.0.0.2"));
    other->SetDeviceID(9);
    other->SetAlias(QStringLiteral("Второй"));
    EXPECT_TRUE(f->AddNewDevice(std::move(other)));
    return f;
  }

  // Every answer of the terminal held until the window's thread lets it go (FEmu->ReleaseHolds()
  // from a probe's tick), or (aNever) never sent at all. The driver of the open device waits a
  // minute for an answer meanwhile, so that on a loaded machine neither its time-out nor the hold's
  // own bound runs out before the window's next tick: only a cancel or a release ends a wait.
  void SlowTerminal(TMainForm *aForm, bool aNever = false) {
    auto *d = dynamic_cast<TZKDevice *>(aForm->CurrentDevice());
    auto *sdk = d ? dynamic_cast<TZKStandaloneSDK *>(d->Transport()) : nullptr;
    ASSERT_TRUE(sdk);
    sdk->Control()->SetTimeout(60000);
    for (uint16_t c = 1; c < 2000; ++c)
      FEmu->SetFault(c, aNever ? zkemu::TFault{zkemu::TFault::Drop, 0, false} : zkemu::TFault{zkemu::TFault::Hold, 60000, false});
  }

  std::unique_ptr<zkemu::TZKEmulator> FEmu;
};

TEST_F(Standalone, OneDeviceStartConnectsTheTerminal) {
  TMainForm *f = Start(CoreParams(FEmu->Port()));
  EXPECT_FALSE(Find<QWidget>(f, "pnlDevicesMain")->isVisible());
  // The overlay covers the window while the terminal is looked for and connected.
  ASSERT_TRUE(WaitFor([f] { return f->Overlay() && f->Overlay()->isVisible(); }));
  EXPECT_EQ(f->windowTitle(), QStringLiteral("Запуск GXProg из ядра. Конфигурирование прибора IP: 127.0.0.1"));
  EXPECT_EQ(f->Overlay()->ProgressBar()->maximum(), 5);
  ASSERT_TRUE(WaitFor([f] { return f->Overlay() && f->Overlay()->Text().startsWith(QStringLiteral("Прибор ")); }, 20000))
      << (f->Overlay() ? f->Overlay()->Text().toStdString() : std::string());
  EXPECT_EQ(f->Overlay()->Text(), QStringLiteral("Прибор 127.0.0.1 подключен"));
  EXPECT_EQ(f->Overlay()->Progress(), 5);
  Screenshot(f, QStringLiteral("gxprog_busy_overlay.png"));
  // A second later the overlay is gone and the terminal is the connected current device.
  ASSERT_TRUE(WaitFor([f] { return !f->Overlay(); }));
  ASSERT_TRUE(f->CurrentDevice());
  EXPECT_TRUE(f->CurrentDevice()->Connected());
  EXPECT_TRUE(f->bChangeIDDefaultValue);
  EXPECT_EQ(f->windowTitle(), f->DefaultFormCaption() + QStringLiteral(" : ") + f->CurrentDevice()->Alias());
  EXPECT_EQ(f->StatusPanel(2)->text(), QStringLiteral(" Текущий прибор: F22 [ID: 1; IP: 127.0.0.1]"));
  EXPECT_EQ(f->VisibleModelPicture(), QStringLiteral("imF22"));
  EXPECT_EQ(FQuits, 0);
  Screenshot(f, QStringLiteral("gxprog_main_connected_standalone.png"));
  // Disconnected, the window is captioned as the utility again.
  f->DevicePage()->DisconnectDevice();
  EXPECT_FALSE(f->CurrentDevice()->Connected());
  EXPECT_EQ(f->windowTitle(), f->DefaultFormCaption());
  // Nothing is written back to the settings after a one-device start.
  FForm.reset();
  EXPECT_FALSE(QFile::exists(Path("GXProg.ini")));
}

// Without "bsport" the one-device start looks for the terminal on the standard port 4370 (here at a
// loopback address of its own, where nothing else listens).
TEST_F(Standalone, OneDeviceStartWithoutAPortUsesTheStandardOne) {
  const QString host = QStringLiteral("127.%1.%2.%3")
                           .arg(QRandomGenerator::global()->bounded(1, 255))
                           .arg(QRandomGenerator::global()->bounded(1, 255))
                           .arg(QRandomGenerator::global()->bounded(2, 255));
  zkemu::TEmulatorSettings s = QuickTerminalSettings();
  s.Host = host.toStdString();
  s.Port = 4370;
  std::unique_ptr<zkemu::TZKEmulator> standard;
  ASSERT_NO_FATAL_FAILURE(StartF22Terminal(standard, s));
  // The terminal tells its own address, as a real one does.
  standard->Terminal().SetOption("IPAddress", host.toStdString());
  TMainForm *f = Start({QStringLiteral("typedevconnection=0"), QStringLiteral("devid=1"), QStringLiteral("devip=") + host});
  ASSERT_TRUE(WaitFor([f] { return f->CurrentDevice() && f->CurrentDevice()->Connected() && !f->Overlay(); }, 20000));
  EXPECT_EQ(f->CurrentDevice()->Port(), 4370);
  EXPECT_EQ(f->CurrentDevice()->IPAddr(), host);
  EXPECT_EQ(FQuits, 0);
  FForm.reset();
  standard.reset();
}

TEST_F(Standalone, OneDeviceStartWithoutTerminalEndsWithAMessage) {
  const int port = serverrun::FreePort();
  FEmu.reset(); // nothing answers
  Expect(true);
  TMainForm *f = Start(CoreParams(port));
  ASSERT_TRUE(WaitFor([this] { return FQuits > 0; }, 30000));
  ASSERT_EQ(FAsked.size(), 1);
  EXPECT_EQ(FAsked[0].Text, QStringLiteral("Прибор с IP: 127.0.0.1 не найден!"));
  EXPECT_EQ(FAsked[0].Caption, QStringLiteral("Подключение к прибору"));
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_FALSE(f->CurrentDevice());
}

TEST_F(Standalone, AddedTerminalIsStoredAndConnectedFromTheList) {
  // The terminal tells the port it listens on, as a real one does (the list keeps what it told).
  FEmu->Terminal().SetOption("UDPPort", std::to_string(FEmu->Port()));
  TMainForm *f = Start();
  std::unique_ptr<TBIODevice> d = Detected();
  ASSERT_TRUE(d);
  const QString name = d->Alias().isEmpty() ? d->GetDefaultName() : d->Alias();
  d->SetAlias(name);
  ASSERT_TRUE(f->AddNewDevice(std::move(d)));
  ASSERT_TRUE(f->SaveConfiguration());
  EXPECT_TRUE(ReadFile("DevConf/GX/devices.bio").contains(name));
  ASSERT_EQ(f->DeviceGrid()->RowCount(), 2);
  EXPECT_EQ(f->DeviceGrid()->Cell(f->DeviceGrid()->ColumnByHeader("Тип"), 1), QStringLiteral("F22"));
  EXPECT_EQ(f->sgDeviceList()->currentIndex().row(), 0);
  // The new row is selected, and "Подключить" offers to connect it.
  EXPECT_TRUE(f->sgDeviceList()->selectionModel()->isRowSelected(0));
  EXPECT_TRUE(Find<QToolButton>(f, "btConnectLan")->isEnabled());
  if (!PingHost(QStringLiteral("127.0.0.1"), 1000)) GTEST_SKIP() << "no ICMP socket is allowed here";
  FEmu->Terminal().SetDoorState(1);
  Key(f->sgDeviceList(), Qt::Key_Return);
  ASSERT_TRUE(f->CurrentDevice());
  EXPECT_TRUE(f->CurrentDevice()->Connected());
  // The door state is read in the background after the connection.
  EXPECT_TRUE(WaitFor([f] { return PageOf(f)->findChild<QLabel *>("lbDoor")->text() == QStringLiteral("Открыта"); }));
  EXPECT_TRUE(Find<QToolButton>(f, "btDisconnectLan")->isEnabled());
  EXPECT_FALSE(Find<QToolButton>(f, "btConnectLan")->isEnabled());
  // The connected device's row is green.
  EXPECT_EQ(f->sgDeviceList()->model()->index(0, 0).data(Qt::BackgroundRole).value<QColor>(), QColor(0, 0xB9, 0));
  Settle(50);
  Screenshot(f, QStringLiteral("gxprog_main_list_connected_standalone.png"));
  Find<QToolButton>(f, "btDisconnectLan")->click();
  EXPECT_FALSE(f->CurrentDevice()->Connected());
  EXPECT_EQ(f->StatusPanel(2)->text(), QStringLiteral(" Текущий прибор: нет подключения"));
  EXPECT_EQ(f->VisibleModelPicture(), QStringLiteral("imBlankDevice"));
  // "Подключить" connects the selected row again: the terminal takes a new session.
  const int accepted = FEmu->AcceptedConnections();
  auto *connectButton = Find<QToolButton>(f, "btConnectLan");
  ASSERT_TRUE(connectButton->isEnabled());
  connectButton->click();
  EXPECT_TRUE(f->CurrentDevice()->Connected());
  EXPECT_GT(FEmu->AcceptedConnections(), accepted);
  // Once the background reads have closed their own sessions, the device's one stays.
  EXPECT_TRUE(WaitFor([f] { return PageOf(f)->AsyncPending() == 0; }));
  EXPECT_TRUE(FEmu->WaitUntil([this] { return FEmu->OpenConnections() == 1; }, 60000));
  EXPECT_EQ(FEmu->OpenConnections(), 1);
}

// While one terminal is connected, a click on another row offers "Подключить" for it; a click on
// the connected one's row does not.
TEST_F(Standalone, ConnectIsOfferedForAnotherRowWhileOneIsConnected) {
  TMainForm *f = StartConnectedBesideAnother();
  ASSERT_FALSE(HasFailure()) << "the two terminals are not in the list";
  TDeviceGrid *grid = f->DeviceGrid();
  ASSERT_EQ(grid->RowCount(), 3);
  // The view's rows by device (the grid's row 0 is its header).
  int connectedRow = -1, otherRow = -1;
  for (int r = 1; r < grid->RowCount(); ++r)
    (grid->Object(r) == f->CurrentDevice() ? connectedRow : otherRow) = r - 1;
  ASSERT_GE(connectedRow, 0);
  ASSERT_GE(otherRow, 0);
  auto *connectButton = Find<QToolButton>(f, "btConnectLan");
  auto *disconnectButton = Find<QToolButton>(f, "btDisconnectLan");
  for (int round = 0; round < 2; ++round) {
    ClickRow(f->sgDeviceList(), connectedRow);
    EXPECT_FALSE(connectButton->isEnabled()) << round;
    EXPECT_TRUE(disconnectButton->isEnabled()) << round;
    ClickRow(f->sgDeviceList(), otherRow);
    EXPECT_TRUE(connectButton->isEnabled()) << round;
    EXPECT_TRUE(disconnectButton->isEnabled()) << round;
  }
  Screenshot(f, QStringLiteral("gxprog_main_list_other_row_standalone.png"));
  EXPECT_TRUE(f->CurrentDevice()->Connected());
}

// What the device page asks of the main window about its list, and what it tells it.
TEST_F(Standalone, TheDevicePageAsksAndTellsTheList) {
  TMainForm *f = Start();
  std::unique_ptr<TBIODevice> made = Detected();
  ASSERT_TRUE(made);
  made->SetAlias(QStringLiteral("Первый"));
  TBIODevice *first = made.get();
  ASSERT_TRUE(f->AddNewDevice(std::move(made)));
  made = Detected();
  made->AssignIPAddr(QStringLiteral("127.0.0.2"));
  made->SetDeviceID(9);
  made->SetAlias(QStringLiteral("Второй"));
  TBIODevice *second = made.get();
  ASSERT_TRUE(f->AddNewDevice(std::move(made)));
  TDevicePage *page = f->DevicePage();
  ASSERT_TRUE(page->IsListedDevice && page->OtherDeviceHasAddress && page->DeviceChanged && page->OnTitle &&
              page->OnTerminate);
  EXPECT_TRUE(page->IsListedDevice(first));
  TZKDevice stranger(0, 4370, QStringLiteral("127.0.0.77"), tpStandalone);
  EXPECT_FALSE(page->IsListedDevice(&stranger));
  EXPECT_TRUE(page->OtherDeviceHasAddress(first, QStringLiteral("127.0.0.2")));
  EXPECT_FALSE(page->OtherDeviceHasAddress(second, QStringLiteral("127.0.0.2")));
  EXPECT_FALSE(page->OtherDeviceHasAddress(first, QStringLiteral("127.0.0.3")));
  // A changed name, address and number show in the device's own row.
  second->SetAlias(QStringLiteral("Третий"));
  second->AssignIPAddr(QStringLiteral("127.0.0.3"));
  page->DeviceChanged(second);
  TDeviceGrid *grid = f->DeviceGrid();
  int row = -1;
  for (int r = 1; r < grid->RowCount(); ++r)
    if (grid->Object(r) == second) row = r;
  ASSERT_GT(row, 0);
  EXPECT_EQ(grid->Cell(grid->ColumnByHeader(QStringLiteral("Прибор")), row), QStringLiteral("Третий"));
  EXPECT_EQ(grid->Cell(grid->ColumnByHeader(QStringLiteral("IP")), row), QStringLiteral("127.0.0.3"));
  page->OnTitle(QStringLiteral("Просмотр протоколов"));
  EXPECT_EQ(Find<QLabel>(f, "aslTitle")->text(), QStringLiteral("Просмотр протоколов"));
}

// "Архив событий" of the connected device shows its archive on the logs tab and leaves the other
// tabs usable, without a question about its keys.
TEST_F(Standalone, TheConnectedDevicesArchiveLeavesItsTabsUsable) {
  TMainForm *f = StartConnected();
  ASSERT_TRUE(f->CurrentDevice() && f->CurrentDevice()->Connected());
  f->CurrentDevice()->SetDataSetIsSynchronized(false);
  const QString month = QStringLiteral("DevConf/GX/Log/%1_2025_01_events.log").arg(f->CurrentDevice()->ID());
  WriteFile(month, QStringLiteral("02-01-2025-11:00:00@%1@5@29@B\r\n").arg(f->CurrentDevice()->ID()));
  TDeviceFrame *page = PageOf(f);
  auto *pager = page->findChild<QTabWidget *>(QStringLiteral("PagerMain"));
  pager->setCurrentWidget(page->findChild<QWidget *>(QStringLiteral("tsDeviceMain")));
  QTableView *g = f->sgDeviceList();
  g->selectRow(0);
  RightClick(g, g->visualRect(g->model()->index(0, 0)).center());
  Expect(true, QStringLiteral("Январь 2025"));
  ClickMenuItem(f->pmDevices(), Find<QAction>(f, "miArchiveEvents"));
  ASSERT_EQ(FAsked.size(), 1);
  EXPECT_EQ(FAsked[0].Text, QStringLiteral("Выберите месяц:"));
  EXPECT_EQ(page->ActivePage(), QStringLiteral("Протоколы"));
  for (const char *tab : {"tsDeviceMain", "tsUsersMain", "tsLogsMain", "tsService", "tsSystem"})
    EXPECT_TRUE(pager->isTabEnabled(pager->indexOf(page->findChild<QWidget *>(QString::fromLatin1(tab))))) << tab;
  EXPECT_EQ(page->findChild<QTableView *>(QStringLiteral("sgLog"))->model()->rowCount(), 1);
  EXPECT_TRUE(f->CurrentDevice()->Connected());
  Screenshot(f, QStringLiteral("gxprog_main_archive_connected.png"));
}

// "Архив событий" of a row that is not the connected device makes that row's device the current
// one and shows its archive alone: what the logs grid held of the other terminal goes, even when no
// month is chosen.
TEST_F(Standalone, AnotherRowsArchiveShowsThatDevicesEventsAlone) {
  TMainForm *f = StartConnectedBesideAnother();
  ASSERT_FALSE(HasFailure()) << "the two terminals are not in the list";
  TBIODevice *connected = f->CurrentDevice();
  const int first = connected->ID();
  ASSERT_NE(first, 9);
  WriteFile(QStringLiteral("DevConf/GX/Log/%1_2025_01_events.log").arg(first),
            QStringLiteral("02-01-2025-11:00:00@%1@5@29@B\r\n").arg(first));
  WriteFile(QStringLiteral("DevConf/GX/Log/9_2025_02_events.log"),
            QStringLiteral("03-02-2025-12:00:00@9@5@29@B\r\n04-02-2025-12:00:00@9@6@29@B\r\n"));
  TDeviceFrame *page = PageOf(f);
  QAbstractItemModel *log = page->findChild<QTableView *>(QStringLiteral("sgLog"))->model();
  TDeviceGrid *grid = f->DeviceGrid();
  QTableView *g = f->sgDeviceList();
  int connectedRow = -1, otherRow = -1;
  for (int r = 1; r < grid->RowCount(); ++r)
    (grid->Object(r) == connected ? connectedRow : otherRow) = r - 1;
  ASSERT_GE(connectedRow, 0);
  ASSERT_GE(otherRow, 0);
  const auto archiveOf = [&](int aRow) {
    ClickRow(g, aRow);
    RightClick(g, g->visualRect(g->model()->index(aRow, 0)).center());
    ClickMenuItem(f->pmDevices(), Find<QAction>(f, "miArchiveEvents"));
  };
  Expect(true, QStringLiteral("Январь 2025"));
  archiveOf(connectedRow);
  ASSERT_EQ(FAsked.size(), 1);
  ASSERT_EQ(log->rowCount(), 1);
  EXPECT_TRUE(f->StatusPanel(2)->text().startsWith(QStringLiteral(" Текущий прибор: F22 [ID: ")));
  // The other row's archive, its month question declined.
  Expect(false);
  archiveOf(otherRow);
  ASSERT_EQ(FAsked.size(), 2);
  EXPECT_EQ(FAsked[1].Text, QStringLiteral("Выберите месяц:"));
  ASSERT_TRUE(f->CurrentDevice());
  EXPECT_EQ(f->CurrentDevice()->ID(), 9);
  EXPECT_EQ(f->CurrentDevice()->Alias(), QStringLiteral("Второй"));
  EXPECT_EQ(page->ActivePage(), QStringLiteral("Протоколы"));
  EXPECT_EQ(log->rowCount(), 0) << "the connected terminal's events shown under the other one";
  // The connected terminal was let go for the other row: the window no longer names it.
  EXPECT_FALSE(connected->Connected());
  EXPECT_EQ(f->StatusPanel(2)->text(), QStringLiteral(" Текущий прибор: нет подключения"));
  Expect(true, QStringLiteral("Февраль 2025"));
  archiveOf(otherRow);
  ASSERT_EQ(FAsked.size(), 3);
  ASSERT_EQ(log->rowCount(), 2);
  Screenshot(f, QStringLiteral("gxprog_main_archive_other_row.png"));
}

// F1 and Ctrl+Shift+Insert pressed on the device page are the window's keys: F1 opens the About
// window, Ctrl+Shift+Insert shows or hides the service group of the service tab, each once per
// press (a key handed on to the page as well would come back to the window and undo the switch).
TEST_F(Standalone, TheWindowsKeysPressedOnTheDevicePageActOnce) {
  TMainForm *f = StartConnected();
  ASSERT_TRUE(f->CurrentDevice() && f->CurrentDevice()->Connected());
  TDeviceFrame *page = PageOf(f);
  ASSERT_TRUE(page);
  auto *pager = page->findChild<QTabWidget *>(QStringLiteral("PagerMain"));
  pager->setCurrentWidget(page->findChild<QWidget *>(QStringLiteral("tsService")));
  auto *group = page->findChild<QWidget *>(QStringLiteral("gbUpdateFirmware"));
  ASSERT_TRUE(group);
  ASSERT_TRUE(group->isHidden());
  for (const bool shown : {true, false, true}) {
    Key(page, Qt::Key_Insert, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(group->isHidden(), !shown);
  }
  Screenshot(f, QStringLiteral("gxprog_service_group_shown.png"));
  // Insert alone, or with Ctrl only, changes nothing.
  Key(page, Qt::Key_Insert);
  Key(page, Qt::Key_Insert, Qt::ControlModifier);
  EXPECT_FALSE(group->isHidden());
  EXPECT_FALSE(f->About()->isVisible());
  Key(page, Qt::Key_F1);
  ASSERT_TRUE(WaitFor([f] { return f->About()->isVisible(); }));
  f->About()->reject();
  EXPECT_TRUE(f->CurrentDevice()->Connected());
}

// A new device number written to the terminal: the list shows the terminal under the default name
// of that number, and keeps it.
TEST_F(Standalone, ANewDeviceNumberShowsTheDefaultNameInTheList) {
  TMainForm *f = StartConnected();
  ASSERT_TRUE(f->CurrentDevice() && f->CurrentDevice()->Connected());
  TBIODevice *d = f->CurrentDevice();
  d->SetAlias(QStringLiteral("Склад"));
  TDeviceGrid *grid = f->DeviceGrid();
  const int name = grid->ColumnByHeader(QStringLiteral("Прибор"));
  grid->SetCell(name, 1, QStringLiteral("Склад"));
  ASSERT_TRUE(f->SaveConfiguration());
  TDeviceFrame *page = PageOf(f);
  page->findChild<QLineEdit *>(QStringLiteral("eddID"))->setText(QStringLiteral("5"));
  Expect(true);  // the device number must be the external system's: change it?
  Expect(false); // restart now? No
  page->findChild<QPushButton *>(QStringLiteral("btWriteID"))->click();
  ASSERT_EQ(FAsked.size(), 2);
  EXPECT_EQ(FAsked[1].Text, QStringLiteral("Значение приборного ID успешно изменено!\rПерезагрузить прибор?"));
  EXPECT_EQ(FEmu->Terminal().Option("DeviceID"), "5");
  EXPECT_EQ(d->ID(), 5);
  EXPECT_EQ(d->Alias(), d->GetDefaultName());
  EXPECT_NE(d->Alias(), QStringLiteral("Склад"));
  EXPECT_EQ(grid->Cell(name, 1), d->GetDefaultName());
  EXPECT_TRUE(ReadFile("DevConf/GX/devices.bio").contains(d->GetDefaultName()));
  EXPECT_FALSE(ReadFile("DevConf/GX/devices.bio").contains(QStringLiteral("Склад")));
}

TEST_F(Standalone, SilentTerminalIsNotConnected) {
  if (PingHost(QStringLiteral("192.0.2.1"), 300)) GTEST_SKIP() << "this network answers for a documentation address";
  TMainForm *f = Start();
  std::unique_ptr<TBIODevice> d = Detected();
  ASSERT_TRUE(d);
  d->AssignIPAddr(QStringLiteral("192.0.2.1")); // a documentation address: nobody answers
  d->SetAlias(QStringLiteral("Тихий"));
  ASSERT_TRUE(f->AddNewDevice(std::move(d)));
  Expect(true);
  Key(f->sgDeviceList(), Qt::Key_Return);
  ASSERT_EQ(FAsked.size(), 1);
  EXPECT_EQ(FAsked[0].Text, QStringLiteral("Прибор Тихий не отвечает на запросы.\r\nПроверьте что прибор включен и "
                                           "подключен к сети!"));
  ASSERT_TRUE(f->CurrentDevice());
  EXPECT_FALSE(f->CurrentDevice()->Connected());
}

// "Удалить прибор" during a log read is refused with a message; the read ends with the records,
// the device stays in the list and the window took no input meanwhile.
TEST_F(Standalone, DeleteDuringALogReadIsRefused) {
  TMainForm *f = StartConnected();
  ASSERT_TRUE(f->CurrentDevice() && f->CurrentDevice()->Connected());
  zkemu::FillMadeUp(FEmu->Terminal(), 2, 30);
  const QPointer<TBIODevice> open = f->CurrentDevice();
  TDeviceFrame *page = PageOf(f);
  SlowTerminal(f);
  f->SetActivePanel(0);
  f->sgDeviceList()->selectRow(0);
  bool tried = false, overlay = false;
  TFreezeProbe probe;
  probe.FOnTick = [&] {
    if (auto *o = f->findChild<TBlurProgress *>(QStringLiteral("BusyOverlay")); o && o->isVisible() && !overlay) {
      overlay = o->Text() == QStringLiteral("Чтение протоколов из прибора");
      Screenshot(f, QStringLiteral("gxprog_log_read_overlay.png"));
    }
    if (!page->Busy() || tried) return;
    tried = true;
    // The keys of the list reach nothing while the read runs (Shift+Delete would ask to delete).
    Key(f->sgDeviceList(), Qt::Key_Delete, Qt::ShiftModifier);
    EXPECT_EQ(FAsked.size(), 0);
    Expect(true);
    Find<QAction>(f, "acDeleteDevice")->trigger();
  };
  // Each held answer is let go from a tick once the overlay is up and the deletion was tried: only
  // a window that turns its events during the exchange lets it go.
  const auto tick = probe.FOnTick;
  probe.FOnTick = [&, tick] {
    tick();
    if (overlay && tried) FEmu->ReleaseHolds();
  };
  page->findChild<QPushButton *>("btnReadAllLogs")->click();
  FEmu->ClearFaults();
  ASSERT_TRUE(tried);
  EXPECT_TRUE(overlay);
  ASSERT_EQ(FAsked.size(), 1);
  EXPECT_EQ(FAsked[0].Text, QStringLiteral("Дождитесь окончания операции с прибором."));
  EXPECT_EQ(FAsked[0].Caption, QStringLiteral("Удаление прибора"));
  EXPECT_EQ(f->DeviceGrid()->RowCount(), 2);
  ASSERT_FALSE(open.isNull());
  EXPECT_TRUE(open->Connected());
  EXPECT_GT(page->findChild<QTableView *>(QStringLiteral("sgLog"))->model()->rowCount(), 0);
  EXPECT_GT(FEmu->Holds(), 0);
  EXPECT_EQ(FEmu->UnreleasedHolds(), 0);
  // Now it goes, and with it the device once the window has let it go.
  Expect(true);
  Find<QAction>(f, "acDeleteDevice")->trigger();
  EXPECT_EQ(FAsked.last().Text, QStringLiteral("Удалить выбранный прибор?"));
  EXPECT_EQ(f->DeviceGrid()->RowCount(), 1);
  EXPECT_FALSE(f->CurrentDevice());
  EXPECT_TRUE(open.isNull());
}

// The deletion's question lets events run: an operation of the page that has begun by the time it
// is answered (Yes) keeps the device, and the deletion is refused as it is before the question.
TEST_F(Standalone, ADeletionIsRefusedWhenAnOperationBeganWhileItsQuestionStood) {
  TMainForm *f = StartConnected();
  ASSERT_TRUE(f->CurrentDevice() && f->CurrentDevice()->Connected());
  TDeviceFrame *page = PageOf(f);
  ASSERT_TRUE(WaitFor([page] { return page->AsyncPending() == 0 && !page->Busy(); }));
  const QPointer<TBIODevice> open = f->CurrentDevice();
  ASSERT_TRUE(f->SaveConfiguration());
  f->SetActivePanel(0);
  f->sgDeviceList()->selectRow(0);
  // The operation begins while the question stands, and is still under way when it is answered.
  std::unique_ptr<TBusyRunner::TScope> operation;
  TqvkDialogs::SetHandler([&](const TqvkDialogRequest &aRequest, QString &vValue) {
    if (!operation && aRequest.Text == QStringLiteral("Удалить выбранный прибор?"))
      operation = std::make_unique<TBusyRunner::TScope>(page->Runner(), QStringLiteral("Чтение протоколов из прибора"));
    return Answer(aRequest, vValue);
  });
  Expect(true); // "Удалить выбранный прибор?"
  Expect(true); // "Дождитесь окончания операции с прибором."
  Find<QAction>(f, "acDeleteDevice")->trigger();
  ASSERT_TRUE(operation);
  EXPECT_TRUE(page->Busy());
  operation.reset();
  InstallAnswers();
  ASSERT_EQ(FAsked.size(), 2);
  EXPECT_EQ(FAsked[1].Text, QStringLiteral("Дождитесь окончания операции с прибором."));
  EXPECT_EQ(FAsked[1].Caption, QStringLiteral("Удаление прибора"));
  EXPECT_EQ(f->DeviceGrid()->RowCount(), 2);
  ASSERT_FALSE(open.isNull());
  EXPECT_EQ(f->CurrentDevice(), open.data());
  EXPECT_TRUE(open->Connected());
  EXPECT_TRUE(ReadFile(QStringLiteral("DevConf/GX/devices.bio")).contains(open->Alias()));
}

// A terminal that does not answer: the configuration tab's handlers, the log read and the
// firmware update run on a worker, the window keeps turning its events, and the overlay's Cancel
// ends each within a moment instead of the time-out.
TEST_F(Standalone, StalledTerminalKeepsTheWindowAndCancelEndsTheWork) {
  TMainForm *f = StartConnected();
  ASSERT_TRUE(f->CurrentDevice() && f->CurrentDevice()->Connected());
  TDeviceFrame *page = PageOf(f);
  const QString firmware = Path(QStringLiteral("main.tgz"));
  WriteFile(QStringLiteral("main.tgz"), QStringLiteral("firmware"));
  struct TCase {
    const char *Name;
    std::function<void()> Answers;
    std::function<void()> Run;
  };
  const TCase cases[] = {
      {"btGetTime", {}, [page] { page->findChild<QPushButton *>("btGetTime")->click(); }},
      {"btBlockDoorWrite",
       [page] { page->findChild<QLineEdit *>(QStringLiteral("edBlockTime"))->setText(QStringLiteral("7")); },
       [page] { page->findChild<QPushButton *>("btBlockDoorWrite")->click(); }},
      // A cancelled log read says so.
      {"btnReadAllLogs", [this] { Expect(true); }, [page] { page->findChild<QPushButton *>("btnReadAllLogs")->click(); }},
      {"btUpdateFirmware",
       [this, firmware] {
         Expect(true, QStringLiteral("30071985"));
         Expect(true);
         Expect(true, firmware);
         Expect(true); // "НЕ удалось обновить прошивку!"
       },
       [page] { page->findChild<QPushButton *>("btUpdateFirmware")->click(); }},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.Answers) c.Answers();
    SlowTerminal(f, true);
    TLogCapture log;
    bool cancelled = false;
    TFreezeProbe probe;
    // Pressed from a tick while the terminal keeps the answer: only a window that turns its events
    // during the exchange gets there before the exchange's time-out.
    probe.FOnTick = [&] {
      if (TBlurProgress *o = page->Runner().Overlay(); o && !cancelled && o->CancelButton()->isVisible()) {
        cancelled = true;
        o->CancelButton()->click();
      }
    };
    c.Run();
    FEmu->ClearFaults();
    EXPECT_TRUE(cancelled);
    EXPECT_FALSE(page->Busy());
    // The cancel ended the exchange under way; none waited out its time-out.
    EXPECT_TRUE(WaitFor([&] { return log.Any(QStringLiteral(": cancelled")); })) << log.Lines().join('|').toStdString();
    EXPECT_FALSE(log.Any(QStringLiteral("no answer within"))) << log.Lines().join('|').toStdString();
    if (QByteArray(c.Name) == "btnReadAllLogs") {
      EXPECT_EQ(FAsked.last().Text, QStringLiteral("Чтение протокола из прибора прервано!"));
    }
  }
  // The device works on after the cancels.
  page->findChild<QPushButton *>("btGetTime")->click();
  EXPECT_FALSE(page->findChild<QLineEdit *>(QStringLiteral("edTime"))->text().isEmpty());
}

// The reads of the configuration tab after a connection run on the worker too: a terminal that
// answers its time late holds the connection, not the window.
TEST_F(Standalone, ReadsAfterAConnectionKeepTheWindow) {
  TMainForm *f = StartConnected();
  TDeviceFrame *page = PageOf(f);
  page->DisconnectDevice();
  // The time's answer waits until the window's thread lets it go from a tick.
  FEmu->SetFault(201, {zkemu::TFault::Hold, cHoldMs, true}); // CMD_GET_TIME
  TFreezeProbe probe;
  probe.FOnTick = [this] { FEmu->ReleaseHolds(); };
  ASSERT_TRUE(page->ConnectAndInitDevice(false));
  EXPECT_EQ(FEmu->Holds(), 1);
  EXPECT_EQ(FEmu->UnreleasedHolds(), 0);
  EXPECT_FALSE(page->findChild<QLineEdit *>(QStringLiteral("edTime"))->text().isEmpty());
}

// The key list's check after a connection counts the terminal's keys on the worker (only that
// count asks for the terminal's free sizes while it connects): a terminal that holds those answers
// holds the connection, not the window. The overlay's Cancel ends the count within a moment; the
// page stays usable and the keys are left unsynchronised rather than taken as whole.
TEST_F(Standalone, KeyCountAfterAConnectionKeepsTheWindowAndCancelEndsIt) {
  TMainForm *f = StartConnected();
  TDeviceFrame *page = PageOf(f);
  TBIODevice *d = f->CurrentDevice();
  ASSERT_TRUE(d);
  page->DisconnectDevice();
  // Each answer waits until the window's thread lets it go from a tick.
  FEmu->SetFault(zkemu::CMD_GET_FREE_SIZES, {zkemu::TFault::Hold, cHoldMs, false});
  {
    TFreezeProbe probe;
    probe.FOnTick = [this] { FEmu->ReleaseHolds(); };
    ASSERT_TRUE(page->ConnectAndInitDevice(false));
  }
  EXPECT_GT(FEmu->Holds(), 0);
  EXPECT_EQ(FEmu->UnreleasedHolds(), 0);

  // Now nothing lets the answers go: only the Cancel of the overlay, pressed from a tick once the
  // count waits, ends it before the holds' bound.
  page->DisconnectDevice();
  d->SetDataSetIsSynchronized(true);
  const int before = FEmu->Holds();
  TLogCapture log;
  bool cancelled = false;
  {
    TFreezeProbe probe;
    probe.FOnTick = [&] {
      TBlurProgress *o = page->Runner().Overlay();
      if (o && !cancelled && o->CancelButton()->isVisible() && FEmu->Holds() > before) {
        cancelled = true;
        Screenshot(f, QStringLiteral("gxprog_connect_keycount_overlay.png"));
        o->CancelButton()->click();
      }
    };
    page->ConnectAndInitDevice(true);
  }
  FEmu->ClearFaults();
  FEmu->ReleaseHolds();
  EXPECT_TRUE(cancelled);
  EXPECT_FALSE(page->Busy());
  EXPECT_FALSE(d->DataSetIsSynchronized());
  EXPECT_TRUE(WaitFor([&] { return log.Any(QStringLiteral(": cancelled")); })) << log.Lines().join('|').toStdString();
  // The page works on with the connected terminal.
  ASSERT_TRUE(d->Connected());
  page->findChild<QPushButton *>("btGetTime")->click();
  EXPECT_FALSE(page->findChild<QLineEdit *>(QStringLiteral("edTime"))->text().isEmpty());
}

// Connect (with the reads after it), read the keys and the logs, disconnect, over and over. Run
// with GX_CYCLES=100 under AddressSanitizer.
TEST_F(Standalone, ConnectReadDisconnectCycles) {
  zkemu::FillMadeUp(FEmu->Terminal(), 5, 50);
  TMainForm *f = StartConnected();
  TDeviceFrame *page = PageOf(f);
  for (int i = 0; i < SoakCycles(); ++i) {
    SCOPED_TRACE(i);
    if (i > 0) ASSERT_TRUE(page->ConnectAndInitDevice(true));
    page->findChild<QPushButton *>("btReadKeyFull")->click();
    // The made-up user 1 has neither card, password nor finger: four keys.
    EXPECT_EQ(page->findChild<QTreeWidget *>("lstViewKey")->topLevelItemCount(), 4);
    page->findChild<QPushButton *>("btnReadAllLogs")->click();
    EXPECT_GT(page->findChild<QTableView *>(QStringLiteral("sgLog"))->model()->rowCount(), 0);
    // The row clicked, its "Отключить" follows the connection.
    ClickRow(f->sgDeviceList(), 0);
    Find<QToolButton>(f, "btDisconnectLan")->click();
    EXPECT_FALSE(f->CurrentDevice()->Connected());
  }
}

} // namespace

// "Подключить" follows the row the keyboard moves to without selecting it (Ctrl+arrow): offered
// on another terminal's row, not on the connected one's.
TEST_F(Standalone, ConnectFollowsTheCurrentRowMovedByTheKeyboard) {
  TMainForm *f = StartConnectedBesideAnother();
  ASSERT_FALSE(HasFailure()) << "the two terminals are not in the list";
  TDeviceGrid *grid = f->DeviceGrid();
  ASSERT_EQ(grid->RowCount(), 3);
  const int connectedRow = grid->Object(1) == f->CurrentDevice() ? 0 : 1;
  const int otherRow = 1 - connectedRow;
  auto *connectButton = Find<QToolButton>(f, "btConnectLan");
  QTableView *list = f->sgDeviceList();
  ClickRow(list, connectedRow);
  ASSERT_FALSE(connectButton->isEnabled());
  const int towardsOther = otherRow > connectedRow ? Qt::Key_Down : Qt::Key_Up;
  const int back = otherRow > connectedRow ? Qt::Key_Up : Qt::Key_Down;
  for (int round = 0; round < 2; ++round) {
    Key(list, towardsOther, Qt::ControlModifier);
    ASSERT_EQ(list->currentIndex().row(), otherRow) << round;
    EXPECT_TRUE(list->selectionModel()->isRowSelected(connectedRow)) << round;
    EXPECT_TRUE(connectButton->isEnabled()) << round;
    Key(list, back, Qt::ControlModifier);
    ASSERT_EQ(list->currentIndex().row(), connectedRow) << round;
    EXPECT_FALSE(connectButton->isEnabled()) << round;
  }
  Screenshot(f, QStringLiteral("gxprog_main_list_keyboard_row_standalone.png"));
  EXPECT_TRUE(f->CurrentDevice()->Connected());
}

// "Переподключить" after the terminal dropped the connection (restarted, a cable out and in):
// the old session is let go and a new one opened, so the same device is connected again and the
// page works with it, without a word of failure. A reconnection that fails is told once. The
// settings' debug mode ([DEBUG] "DebugMode") goes to the terminal connected from the list.
TEST_F(Standalone, AReconnectOpensANewSessionAfterTheTerminalDroppedTheOldOne) {
  ASSERT_TRUE(TIniFile(SettingsFile()).WriteString(QStringLiteral("DEBUG"), QStringLiteral("DebugMode"), "1"));
  // The driver's debug log goes under the current folder: the test's own while it runs.
  struct TBack {
    QString Folder;
    ~TBack() { QDir::setCurrent(Folder); }
  } back{QDir::currentPath()};
  ASSERT_TRUE(QDir::setCurrent(FDir.path()));
  TMainForm *f = Start();
  std::unique_ptr<TBIODevice> d = Detected();
  ASSERT_TRUE(d);
  d->SetAlias(d->GetDefaultName());
  ASSERT_TRUE(f->AddNewDevice(std::move(d)));
  if (!PingHost(QStringLiteral("127.0.0.1"), 1000)) GTEST_SKIP() << "no ICMP socket is allowed here";
  // Connected as the user does it: the row chosen, Enter.
  f->sgDeviceList()->selectRow(0);
  Key(f->sgDeviceList(), Qt::Key_Return);
  ASSERT_TRUE(f->CurrentDevice() && f->CurrentDevice()->Connected());
  const QPointer<TBIODevice> device = f->CurrentDevice();
  EXPECT_TRUE(device->DebugMode());
  ASSERT_TRUE(WaitFor([&] {
    return FEmu->OpenConnections() == 1 && !f->DevicePage()->Busy() && PageOf(f)->AsyncPending() == 0;
  }));
  // Enter again on the connected terminal's row keeps its session: nothing is sent.
  const int sessions = FEmu->Terminal().CommandCount(zkemu::CMD_CONNECT);
  Key(f->sgDeviceList(), Qt::Key_Return);
  EXPECT_EQ(FEmu->Terminal().CommandCount(zkemu::CMD_CONNECT), sessions);
  EXPECT_TRUE(device->Connected());
  FEmu->DropConnections();
  ASSERT_TRUE(WaitFor([this] { return FEmu->OpenConnections() == 0; }));
  // Chosen from the list's menu, opened on the terminal's row.
  RightClick(f->sgDeviceList(), f->sgDeviceList()->visualRect(f->sgDeviceList()->model()->index(0, 0)).center());
  ASSERT_TRUE(WaitFor([f] { return f->pmDevices()->isVisible(); }));
  QAction *reconnect = Find<QAction>(f, "miReconnect");
  ASSERT_TRUE(reconnect->isVisible() && reconnect->isEnabled());
  f->pmDevices()->hide();
  const int opened = FEmu->Terminal().CommandCount(zkemu::CMD_CONNECT);
  reconnect->trigger();
  EXPECT_TRUE(FAsked.isEmpty()) << FAsked.last().Text.toStdString();
  EXPECT_GT(FEmu->Terminal().CommandCount(zkemu::CMD_CONNECT), opened);
  ASSERT_FALSE(device.isNull());
  EXPECT_EQ(f->CurrentDevice(), device.data());
  EXPECT_TRUE(device->Connected());
  EXPECT_EQ(f->DevicePage()->CurrentDevice(), device.data());
  EXPECT_TRUE(WaitFor([this] { return FEmu->OpenConnections() == 1; })) << FEmu->OpenConnections();
  Screenshot(f, QStringLiteral("gxprog_main_reconnected.png"));
  // Connected again, but the terminal does not give its parameters: told once.
  FEmu->SetFault(zkemu::CMD_OPTIONS_RRQ, {zkemu::TFault::Refuse, 0, false});
  Expect(true);
  reconnect->trigger();
  FEmu->ClearFaults();
  const QString failed = QStringLiteral("Не удалось подключиться к прибору ") + device->Alias() +
                         QStringLiteral("\r\nПроверьте настройки прибора!");
  ASSERT_EQ(FAsked.size(), 1);
  EXPECT_EQ(FAsked[0].Caption, QStringLiteral("Подключение к прибору"));
  EXPECT_EQ(FAsked[0].Text, failed);
  EXPECT_TRUE(device->Connected());
  // A terminal that no longer takes the connection: told once, and the list offers to connect it.
  FEmu->DropConnections();
  ASSERT_TRUE(WaitFor([this] { return FEmu->OpenConnections() == 0; }));
  FEmu->SetFault(zkemu::CMD_CONNECT, {zkemu::TFault::Refuse, 0, true});
  Expect(true);
  reconnect->trigger();
  FEmu->ClearFaults();
  ASSERT_EQ(FAsked.size(), 2);
  EXPECT_EQ(FAsked[1].Caption, QStringLiteral("Подключение к прибору"));
  EXPECT_EQ(FAsked[1].Text, failed);
  EXPECT_FALSE(device->Connected());
  EXPECT_FALSE(Find<QToolButton>(f, "btDisconnectLan")->isEnabled());
}
