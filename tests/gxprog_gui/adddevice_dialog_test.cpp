// The add-device dialog against the emulated terminal on 127.0.0.1: the address and port rules,
// the check with its report, the hand-over of a fresh device to the main window's list, the
// duplicate test of the list, and the silent add of the search.
#include "gxprog_fixture.h"

#include <QLineEdit>
#include <QPushButton>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTableView>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>

#include "AddNewDeviceFrm.h"
#include "uBusyOverlay.h"
#include "ZKTecoDeviceUnt.h"
#include "ZKTecoDeviceUnt_Models.h"
#include "busy_probe.h"
#include "serverrun.h"
#include "uBusyRunner.h"
#include "uMaskEdits.h"
#include "zkemulator.h"
#include "zkterminal_fixture.h"

using namespace gxgui;

namespace {

class AddDeviceDialog : public GXProgTest {
protected:
  void SetUp() override {
    GXProgTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(StartF22Terminal(FEmu));
  }
  void TearDown() override {
    GXProgTest::TearDown();
    StopTerminal(FEmu);
  }

  // The dialog of a started main window, shown in add mode with the window's own hook.
  TAddNewDevice *Dialog(TMainForm *f) {
    TAddNewDevice *d = f->AddNewDeviceDialog();
    d->SetActType(acAdd);
    d->SetOnAddNewDevice([f](std::unique_ptr<TBIODevice> &vDevice) { return f->AddNewDevice(std::move(vDevice)); });
    d->show();
    EXPECT_TRUE(WaitFor([d] { return d->isVisible(); }));
    return d;
  }

  // Checks the terminal at 127.0.0.1 on aPort (the standard port when 0) and waits for the report.
  void Check(TAddNewDevice *d, int aPort, const QString &aIP = QStringLiteral("127.0.0.1")) {
    d->TypeAddress(aIP);
    d->UseStandardPort(aPort == 0);
    if (aPort) d->TypePort(QString::number(aPort));
    ASSERT_TRUE(d->CanCheck());
    d->PressCheck();
    ASSERT_TRUE(WaitFor([d] { return d->CanCheck(); }, 20000));
  }

  std::unique_ptr<zkemu::TZKEmulator> FEmu;
};

} // namespace

TEST_F(AddDeviceDialog, AddressAndPortRules) {
  TAddNewDevice d(nullptr, TqvkClock::System());
  d.show();
  const std::pair<const char *, bool> cases[] = {{"0.1.2.3", false},   {"192.168.1.0", false}, {"10.1.2.3", true},
                                                 {"256.1.1.1", false}, {"10.1.2.", false},     {"10.0.0.255", true},
                                                 {"", false}};
  for (auto [ip, enabled] : cases) {
    d.TypeAddress(QLatin1String(ip));
    EXPECT_EQ(d.CanCheck(), enabled) << ip;
    EXPECT_FALSE(d.CanAdd()) << ip;
  }
  EXPECT_FALSE(IsValidIPAddress(QStringLiteral("10.1.1")));
  // The port edit is open only without the standard port; five digits, never 65536 or more.
  EXPECT_FALSE(d.PortOpen());
  d.UseStandardPort(false);
  EXPECT_TRUE(d.PortOpen());
  TPortEdit *port = Find<TPortEdit>(&d, QStringLiteral("edPort"));
  ASSERT_TRUE(port);
  EXPECT_EQ(port->maxLength(), 5);
  d.TypePort(QStringLiteral("6553"));
  port->setCursorPosition(4);
  EXPECT_FALSE(port->AcceptsDigit(QLatin1Char('6')));
  EXPECT_TRUE(port->AcceptsDigit(QLatin1Char('5')));
  EXPECT_EQ(d.windowTitle(), QStringLiteral("Добавить прибор"));
}

TEST_F(AddDeviceDialog, ChecksTheTerminalAndAddsAFreshDevice) {
  TMainForm *f = Start();
  TAddNewDevice *d = Dialog(f);
  Check(d, FEmu->Port());
  EXPECT_EQ(d->PingText(), QStringLiteral("Ping: OK"));
  EXPECT_EQ(d->ReportText(), QStringLiteral("Параметры прибора:\n• Модель: F22;\n• IP-адрес: 127.0.0.1;\n• ID: 1;\n• Порт: %1;")
                                 .arg(FEmu->Port()));
  EXPECT_EQ(d->AliasText(), QStringLiteral("F22_1_127.0.0.1"));
  EXPECT_EQ(d->PortText(), QString::number(FEmu->Port()));
  ASSERT_TRUE(d->CanAdd());
  d->TypeAlias(QStringLiteral("Проходная"));
  Screenshot(d, QStringLiteral("gxprog_add_device.png"));

  Expect(true); // continue adding
  d->PressAdd();
  ASSERT_EQ(FAsked.size(), 1);
  EXPECT_EQ(FAsked[0].Caption, QStringLiteral("Добавление прибора"));
  EXPECT_EQ(FAsked[0].Text, QStringLiteral("Прибор Проходная успешно добавлен в список!\rПродолжить добавление приборов?"));
  // The list holds a device of its own, of the detected model; the dialog starts again.
  ASSERT_EQ(f->DeviceGrid()->RowCount(), 2);
  TBIODevice *listed = f->DeviceGrid()->Object(1);
  ASSERT_TRUE(listed);
  EXPECT_STREQ(listed->metaObject()->className(), "TZKDeviceF22");
  EXPECT_EQ(listed->Protocol(), tpStandalone);
  EXPECT_EQ(listed->Alias(), QStringLiteral("Проходная"));
  EXPECT_EQ(listed->Port(), FEmu->Port());
  EXPECT_FALSE(listed->Connected());
  EXPECT_EQ(d->windowTitle(), QStringLiteral("Добавить прибор (2)"));
  EXPECT_TRUE(d->AddressEmpty());
  EXPECT_TRUE(d->AliasText().isEmpty());
  EXPECT_EQ(d->DetectedDevice(), nullptr);
  EXPECT_EQ(listed->IPAddr(), QStringLiteral("127.0.0.1"));

  // The same terminal again: its address is listed, it cannot be added.
  Check(d, FEmu->Port());
  EXPECT_EQ(d->ReportText(), QStringLiteral("Параметры прибора:\n• Модель: F22;\n• IP-адрес: 127.0.0.1 (в списке уже есть "
                                            "прибор с данным IP-адресом, добавление прибора невозможно);\n• ID: 1 (в списке уже "
                                            "есть прибор с данным ID и IP-адресом, возможно этот прибор уже добавлен);\n• Порт: %1;\n"
                                            "Подсказка:\n• если вы хотите заменить старый прибор новым, то можно воспользоваться "
                                            "функцией \"Редактировать прибор\" или удалить старый прибор из списка и добавить "
                                            "новый;\nесли вы хотите добавить новый прибор, то необходимо сменить IP-адрес одному "
                                            "из конфликтующих приборов.")
                                 .arg(FEmu->Port()));
  EXPECT_FALSE(d->CanAdd());
  d->hide();
}

// "Добавить устройство" from the main window: what the dialog added is in the list file once it
// closes (the program started again finds it).
TEST_F(AddDeviceDialog, TheTerminalAddedThroughTheMainWindowIsSavedInTheList) {
  TMainForm *f = Start();
  bool added = false;
  ExpectWindow<TAddNewDevice>([&](TAddNewDevice *d) {
    Check(d, FEmu->Port());
    ASSERT_TRUE(d->CanAdd());
    d->TypeAlias(QStringLiteral("Проходная"));
    Expect(false); // no more terminals
    d->PressAdd();
    added = true;
    if (d->isVisible()) d->reject();
  });
  f->findChild<QAction *>(QStringLiteral("acAddDevice"))->trigger();
  ASSERT_TRUE(added);
  ASSERT_EQ(f->DeviceGrid()->RowCount(), 2);
  EXPECT_TRUE(ReadFile(QStringLiteral("DevConf/GX/devices.bio")).contains(QStringLiteral("Проходная")));
  FForm.reset();
  TMainForm *again = Start();
  ASSERT_EQ(again->DeviceGrid()->RowCount(), 2);
  EXPECT_EQ(again->DeviceGrid()->Object(1)->Alias(), QStringLiteral("Проходная"));
  EXPECT_EQ(again->DeviceGrid()->Object(1)->Port(), FEmu->Port());
}

TEST_F(AddDeviceDialog, NoTerminalIsReported) {
  TAddNewDevice d(nullptr, TqvkClock::System());
  d.show();
  // The address answers, nothing takes the port.
  const int closed = serverrun::FreePort();
  Check(&d, closed);
  EXPECT_EQ(d.PingText(), QStringLiteral("Ping: НЕТ ОТВЕТА"));
  EXPECT_EQ(d.ReportText(), QStringLiteral("Внимание!\n• Проверьте IP-адрес и Порт.\n• Возможно данный IP-адрес занят "
                                           "другим прибором.\n• Возможно нужно перезагрузить прибор вручную."));
  EXPECT_FALSE(d.CanAdd());
  // Nothing answers at the address at all.
  QString pinged;
  d.Ping = [&pinged](const QString &aHost, int) {
    pinged = aHost;
    return false;
  };
  Check(&d, 0, QStringLiteral("10.020.3.4"));
  EXPECT_EQ(pinged, QStringLiteral("10.20.3.4"));
  EXPECT_EQ(d.ReportText(), QStringLiteral("Внимание!\n• В сети нет прибора с данным IP-адресом."));
  EXPECT_EQ(d.PingText(), QStringLiteral("Ping: НЕТ ОТВЕТА"));
}

TEST_F(AddDeviceDialog, DuplicateTestOfTheList) {
  TMainForm *f = Start();
  auto add = [f](int aID, const QString &aIP) {
    auto d = std::make_unique<TZKDeviceF8>();
    d->SetClock(TqvkClock::System());
    d->SetDeviceID(aID);
    d->AssignIPAddr(aIP);
    d->SetAlias(QStringLiteral("d%1").arg(aID));
    const int row = f->DeviceGrid()->RowCount();
    f->DeviceGrid()->SetRowCount(row + 1);
    f->DeviceGrid()->SetObject(row, std::move(d));
  };
  add(5, QStringLiteral("10.0.0.7"));
  add(6, QStringLiteral("10.0.0.7"));
  add(9, QStringLiteral("10.0.0.9"));
  struct TCase {
    const char *IP;
    int ID;
    quint8 Flags;
  };
  const TCase cases[] = {{"10.0.0.7", 1, 1}, {"10.0.0.8", 9, 2}, {"10.0.0.9", 9, 3}, {"10.0.0.1", 1, 0},
                         {"", 5, 0},         {"10.0.0.7", -1, 0}, {"10.0.0.70", 50, 0}};
  const TAddNewDevice *dialog = f->AddNewDeviceDialog();
  for (const TCase &c : cases)
    EXPECT_EQ(dialog->CheckDeviceList(QLatin1String(c.IP), c.ID, acAdd), c.Flags) << c.IP << " " << c.ID;
  EXPECT_EQ(dialog->CheckDeviceList(nullptr, acAdd), 0);
  // In edit mode the row being edited does not count.
  f->sgDeviceList()->setCurrentIndex(f->sgDeviceList()->model()->index(2, 0));
  EXPECT_EQ(dialog->CheckDeviceList(QStringLiteral("10.0.0.9"), 9, acEdit), 0);
  EXPECT_EQ(dialog->CheckDeviceList(QStringLiteral("10.0.0.9"), 9, acAdd), 3);
  // Each window's dialog walks that window's list; the first window going leaves the second's as
  // it was, and a dialog let go of its list walks none.
  auto second = std::make_unique<TMainForm>(HomeFolder(), QStringList(), TqvkClock::System());
  ASSERT_EQ(second->AddNewDeviceDialog()->DeviceList(), second->DeviceGrid());
  EXPECT_EQ(dialog->DeviceList(), f->DeviceGrid());
  EXPECT_EQ(second->AddNewDeviceDialog()->CheckDeviceList(QStringLiteral("10.0.0.9"), 9, acAdd), 0);
  FForm.reset();
  EXPECT_EQ(second->AddNewDeviceDialog()->DeviceList(), second->DeviceGrid());
  TAddNewDevice *last = second->AddNewDeviceDialog();
  last->ForgetDeviceList(second->DeviceGrid());
  EXPECT_EQ(last->DeviceList(), nullptr);
  EXPECT_EQ(last->CheckDeviceList(QStringLiteral("10.0.0.9"), 9, acAdd), 0);
  second.reset();
}

TEST_F(AddDeviceDialog, SilentAddHandsOverAFreshDevice) {
  TAddNewDevice d(nullptr, TqvkClock::System());
  std::vector<std::unique_ptr<TBIODevice>> list;
  TBIODevice *handed = nullptr;
  bool accept = true;
  d.SetOnAddNewDevice([&](std::unique_ptr<TBIODevice> &vDevice) {
    handed = vDevice.get();
    if (accept) list.push_back(std::move(vDevice));
    return accept;
  });
  EXPECT_EQ(d.AddNewDevice(QStringLiteral("127.0.0.1"), QString::number(FEmu->Port())), 0);
  ASSERT_EQ(list.size(), 1u);
  // The list's device is not the one the dialog keeps and frees.
  ASSERT_TRUE(d.DetectedDevice());
  EXPECT_NE(handed, d.DetectedDevice());
  EXPECT_STREQ(list[0]->metaObject()->className(), "TZKDeviceF22");
  EXPECT_EQ(list[0]->IPAddr(), QStringLiteral("127.0.0.1"));
  EXPECT_EQ(list[0]->ID(), 1);
  // Refused by the list: not an added device.
  accept = false;
  EXPECT_EQ(d.AddNewDevice(QStringLiteral("127.0.0.1"), QString::number(FEmu->Port())), 2);
  EXPECT_EQ(list.size(), 1u);
  // Nothing there.
  EXPECT_EQ(d.AddNewDevice(QStringLiteral("127.0.0.1"), QString::number(serverrun::FreePort())), 1);
  EXPECT_EQ(d.AddNewDevice(QString(), QStringLiteral("4370")), 1);
}

// The silent add against a terminal that holds its answers: the detection runs on a worker under
// the busy overlay of the window it was asked from, the window turns its events meanwhile, and the
// overlay's Cancel ends it at once, handing nothing over.
TEST_F(AddDeviceDialog, SilentAddRunsUnderTheOverlayAndCancelAddsNothing) {
  // The program's clock: the overlay's time goes by it, as every overlay of the program's does.
  TqvkSystemClock programClock;
  TAddNewDevice d(nullptr, programClock);
  d.show();
  ASSERT_TRUE(WaitFor([&d] { return d.isVisible(); }));
  int handed = 0;
  d.SetOnAddNewDevice([&](std::unique_ptr<TBIODevice> &) {
    ++handed;
    return true;
  });
  // Held well beyond a moment, never beyond the test: a detection made on the window's thread
  // ends only when the hold runs out.
  for (uint16_t c = 1; c < 2000; ++c) FEmu->SetFault(c, {zkemu::TFault::Hold, cHoldMs, false});
  int ticksWhileHeld = 0;
  bool cancelled = false;
  QString caption;
  const TqvkClock *overlayClock = nullptr;
  QElapsedTimer clock;
  TFreezeProbe probe;
  probe.FOnTick = [&] {
    if (FEmu->Holds() == 0) return;
    ++ticksWhileHeld;
    TBlurProgress *o = d.Runner().Overlay();
    if (cancelled || !o || !o->CancelButton()->isVisible()) return;
    cancelled = true;
    caption = o->Text();
    overlayClock = &o->Clock();
    Screenshot(&d, QStringLiteral("gxprog_add_device_busy.png"));
    clock.start();
    o->CancelButton()->click();
  };
  EXPECT_EQ(d.AddNewDevice(QStringLiteral("127.0.0.1"), QString::number(FEmu->Port())), TAddNewDevice::anCancelled);
  // Ended by the Cancel, not by the hold running out (the clock starts at the press: how late a
  // loaded machine shows the overlay is not the Cancel's business).
  ASSERT_TRUE(clock.isValid());
  EXPECT_LT(clock.elapsed(), cHoldMs / 2);
  probe.FOnTick = nullptr;
  EXPECT_TRUE(cancelled);
  EXPECT_GT(ticksWhileHeld, 0);
  EXPECT_EQ(caption, QStringLiteral("Поиск прибора 127.0.0.1"));
  EXPECT_EQ(overlayClock, &programClock);
  EXPECT_EQ(handed, 0);
  EXPECT_EQ(d.DetectedDevice(), nullptr);
  EXPECT_FALSE(d.Runner().Busy());
  EXPECT_EQ(FEmu->UnreleasedHolds(), 0);
  // The terminal answering again, the next add goes through.
  FEmu->ClearFaults();
  FEmu->ReleaseHolds();
  EXPECT_EQ(d.AddNewDevice(QStringLiteral("127.0.0.1"), QString::number(FEmu->Port())), TAddNewDevice::anAdded);
  EXPECT_EQ(handed, 1);
  d.hide();
}

// "Отмена" during a check ends it at once: what the terminal answers afterwards reaches neither the
// closed dialog nor its next showing.
TEST_F(AddDeviceDialog, CancelEndsTheCheckInProgress) {
  TAddNewDevice d(nullptr, TqvkClock::System());
  d.Ping = [](const QString &, int) { return true; };
  d.show();
  for (uint16_t c = 1; c < 2000; ++c) FEmu->SetFault(c, {zkemu::TFault::Hold, cHoldMs, false});
  d.TypeAddress(QStringLiteral("127.0.0.1"));
  d.UseStandardPort(false);
  d.TypePort(QString::number(FEmu->Port()));
  d.PressCheck();
  ASSERT_TRUE(WaitFor([this] { return FEmu->Holds() > 0; }));
  QElapsedTimer clock;
  clock.start();
  d.PressCancel();
  EXPECT_LT(clock.elapsed(), cHoldMs / 2);
  EXPECT_FALSE(d.isVisible());
  FEmu->ClearFaults();
  FEmu->ReleaseHolds();
  d.show();
  EXPECT_FALSE(WaitFor([&d] { return !d.PingText().isEmpty() || d.CanAdd(); }, 1500))
      << d.PingText().toStdString();
  EXPECT_EQ(d.DetectedDevice(), nullptr);
  EXPECT_TRUE(d.ReportText().isEmpty());
  d.hide();
}

// Enter in a field checks the terminal, when the address allows a check, and never presses the
// dialog's default button: even with the terminal found, it is added only by "Добавить прибор".
TEST_F(AddDeviceDialog, EnterInAFieldChecksAndNeverAdds) {
  TAddNewDevice d(nullptr, TqvkClock::System());
  d.Ping = [](const QString &aIP, int) { return aIP == QLatin1String("127.0.0.1"); };
  int handed = 0;
  d.SetOnAddNewDevice([&](std::unique_ptr<TBIODevice> &) {
    ++handed;
    return true;
  });
  d.show();
  ASSERT_TRUE(WaitFor([&d] { return d.isVisible(); }));
  auto *ip = Find<QLineEdit>(&d, "meIP");
  auto *alias = Find<QLineEdit>(&d, "edAlias");
  Key(ip, Qt::Key_Return);
  EXPECT_TRUE(d.PingText().isEmpty());
  d.TypeAddress(QStringLiteral("127.0.0.2"));
  Key(ip, Qt::Key_Enter);
  EXPECT_EQ(d.PingText(), QStringLiteral("Ping: НЕТ ОТВЕТА"));
  d.TypeAddress(QStringLiteral("127.0.0.1"));
  d.UseStandardPort(false);
  d.TypePort(QString::number(FEmu->Port()));
  Key(alias, Qt::Key_Return);
  ASSERT_TRUE(WaitFor([&d] { return d.CanCheck(); }, 20000));
  ASSERT_EQ(d.PingText(), QStringLiteral("Ping: OK"));
  ASSERT_TRUE(d.CanAdd());
  for (const int key : {Qt::Key_Return, Qt::Key_Enter}) {
    Key(alias, key);
    EXPECT_FALSE(d.CanAdd()) << "no check began";
    ASSERT_TRUE(WaitFor([&d] { return d.CanCheck(); }, 20000));
    EXPECT_TRUE(d.CanAdd());
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(handed, 0);
  }
  d.hide();
}

// While a check waits, the line above the fields counts the wait in dots, one more at each tick of
// its timer, round and round.
TEST_F(AddDeviceDialog, TheWaitIsCountedInDots) {
  TAddNewDevice d(nullptr, TqvkClock::System());
  auto *timer = d.findChild<QTimer *>(QStringLiteral("tmrWait"));
  ASSERT_TRUE(timer);
  QStringList shown;
  for (int tick = 0; tick < 6; ++tick) {
    ASSERT_TRUE(QMetaObject::invokeMethod(timer, "timeout", Qt::DirectConnection));
    shown << d.PingText();
  }
  const QString dots[] = {QStringLiteral("Идет поиск      "), QStringLiteral("Идет поиск .    "),
                          QStringLiteral("Идет поиск . .  "), QStringLiteral("Идет поиск . . .")};
  EXPECT_EQ(shown, (QStringList{dots[0], dots[1], dots[2], dots[3], dots[0], dots[1]}));
}

// With "Стандартный" checked the check goes to port 4370, whatever the port field holds; without
// it, to the field's port; the search's add without a port takes 4370 too. (The terminal listens
// on 4370 at a loopback address of its own, which nothing else uses.)
TEST_F(AddDeviceDialog, TheStandardPortIs4370) {
  const QString host = QStringLiteral("127.%1.%2.%3")
                           .arg(QRandomGenerator::global()->bounded(1, 255))
                           .arg(QRandomGenerator::global()->bounded(1, 255))
                           .arg(QRandomGenerator::global()->bounded(2, 255));
  zkemu::TEmulatorSettings s;
  s.Host = host.toStdString();
  s.Port = 4370;
  std::unique_ptr<zkemu::TZKEmulator> standard;
  ASSERT_NO_FATAL_FAILURE(StartF22Terminal(standard, s));
  TAddNewDevice d(nullptr, TqvkClock::System());
  d.Ping = [](const QString &, int) { return true; };
  d.show();
  d.TypeAddress(host);
  d.UseStandardPort(false);
  d.TypePort(QString::number(FEmu->Port()));
  d.UseStandardPort(true);
  ASSERT_TRUE(d.CanCheck());
  d.PressCheck();
  ASSERT_TRUE(WaitFor([&d] { return d.CanCheck(); }, 20000));
  EXPECT_EQ(d.PingText(), QStringLiteral("Ping: OK"));
  EXPECT_TRUE(d.ReportText().contains(QStringLiteral("• Порт: 4370;"))) << d.ReportText().toStdString();
  EXPECT_EQ(d.PortText(), QStringLiteral("4370"));
  // Unchecked: the field's port, where nothing listens at that address.
  d.UseStandardPort(false);
  d.TypePort(QString::number(FEmu->Port()));
  d.PressCheck();
  ASSERT_TRUE(WaitFor([&d] { return d.CanCheck(); }, 20000));
  EXPECT_TRUE(d.ReportText().startsWith(QStringLiteral("Внимание!\n• Проверьте IP-адрес и Порт."))) << d.ReportText().toStdString();
  // The search's add gives no port.
  std::vector<std::unique_ptr<TBIODevice>> list;
  d.SetOnAddNewDevice([&](std::unique_ptr<TBIODevice> &vDevice) {
    list.push_back(std::move(vDevice));
    return true;
  });
  EXPECT_EQ(d.AddNewDevice(host, QString()), 0);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]->Port(), 4370);
  EXPECT_EQ(list[0]->IPAddr(), host);
  d.hide();
  standard.reset();
}

// "Редактировать параметры" of a listed terminal on a port of its own: the dialog shows that port
// with "Стандартный" cleared, so its check reaches the terminal there; after "Изменить прибор"
// the row stays selected and "Подключить" connects it at once.
TEST_F(AddDeviceDialog, EditingATerminalOnItsOwnPortChecksThatPortAndLeavesItReadyToConnect) {
  TMainForm *f = Start();
  auto listed = std::make_unique<TZKDeviceF22>(tpStandalone);
  listed->SetClock(TqvkClock::System());
  listed->SetDeviceID(1);
  listed->AssignIPAddr(QStringLiteral("127.0.0.1"));
  listed->SetPort(FEmu->Port());
  listed->SetAlias(QStringLiteral("Склад"));
  ASSERT_TRUE(f->AddNewDevice(std::move(listed)));
  ASSERT_NE(FEmu->Port(), 4370);
  ASSERT_EQ(f->DeviceGrid()->RowCount(), 2);
  f->sgDeviceList()->selectRow(0);
  bool standard = true, checked = false;
  QString port, report;
  ExpectWindow<TAddNewDevice>([&](TAddNewDevice *d) {
    standard = d->StandardPort();
    port = d->PortText();
    Screenshot(d, QStringLiteral("gxprog_edit_device_own_port.png"));
    ASSERT_TRUE(d->CanCheck());
    d->PressCheck();
    ASSERT_TRUE(WaitFor([d] { return d->CanCheck(); }, 20000));
    report = d->ReportText();
    checked = d->CanAdd();
    d->TypeAlias(QStringLiteral("Склад 2"));
    if (checked) d->PressAdd();
    if (d->isVisible()) d->reject();
  });
  f->findChild<QAction *>(QStringLiteral("acEditParams"))->trigger();
  EXPECT_FALSE(standard);
  EXPECT_EQ(port, QString::number(FEmu->Port()));
  EXPECT_TRUE(report.contains(QStringLiteral("• Порт: %1;").arg(FEmu->Port()))) << report.toStdString();
  ASSERT_TRUE(checked) << report.toStdString();
  TBIODevice *d = f->DeviceGrid()->Object(1);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->Alias(), QStringLiteral("Склад 2"));
  EXPECT_EQ(d->Port(), FEmu->Port());
  // Ready to connect without another click on the row.
  auto *connectButton = f->findChild<QToolButton *>(QStringLiteral("btConnectLan"));
  ASSERT_TRUE(connectButton);
  EXPECT_EQ(f->sgDeviceList()->currentIndex().row(), 0);
  ASSERT_TRUE(connectButton->isEnabled());
  connectButton->click();
  EXPECT_TRUE(WaitFor([&] { return d->Connected(); }, 20000)) << d->LastError().Msg.toStdString();
  EXPECT_EQ(f->CurrentDevice(), d);
}

// A terminal moved to another port: the entry edited to the port where it answers keeps that port,
// in the list and in its file.
TEST_F(AddDeviceDialog, EditingMovesTheEntryToThePortWhereTheTerminalAnswers) {
  TMainForm *f = Start();
  const int old = serverrun::FreePort();
  ASSERT_NE(old, FEmu->Port());
  auto listed = std::make_unique<TZKDeviceF22>(tpStandalone);
  listed->SetClock(TqvkClock::System());
  listed->SetDeviceID(1);
  listed->AssignIPAddr(QStringLiteral("127.0.0.1"));
  listed->SetPort(old);
  listed->SetAlias(QStringLiteral("Склад"));
  ASSERT_TRUE(f->AddNewDevice(std::move(listed)));
  f->sgDeviceList()->selectRow(0);
  bool checked = false;
  ExpectWindow<TAddNewDevice>([&](TAddNewDevice *d) {
    d->TypePort(QString::number(FEmu->Port()));
    ASSERT_TRUE(d->CanCheck());
    d->PressCheck();
    ASSERT_TRUE(WaitFor([d] { return d->CanCheck(); }, 20000));
    checked = d->CanAdd();
    if (checked) d->PressAdd();
    if (d->isVisible()) d->reject();
  });
  f->findChild<QAction *>(QStringLiteral("acEditParams"))->trigger();
  ASSERT_TRUE(checked);
  TBIODevice *d = f->DeviceGrid()->Object(1);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->Port(), FEmu->Port());
  const QString file = ReadFile("DevConf/GX/devices.bio");
  EXPECT_TRUE(file.contains(QString::number(FEmu->Port()))) << file.toStdString();
}

// ================================================================================================
// Entries of the standard list made with the dialog, two emulated terminals side by side: two left
// at the factory number 1, where the second one's new number goes to the terminal itself (refused,
// cut off, unanswered: said, and the list left as it was), and two behind one forwarded address,
// which are entries of their own. Every terminal is read back.

namespace {

// An F22 with number aNumber on aHost (any free port), serial number aSerial.
std::unique_ptr<zkemu::TZKEmulator> StartTerminal(const std::string &aHost, int aNumber, const std::string &aSerial) {
  zkemu::TEmulatorSettings s = QuickTerminalSettings();
  s.Host = aHost;
  std::unique_ptr<zkemu::TZKEmulator> emu;
  StartF22Terminal(emu, s);
  if (!emu) return nullptr;
  emu->Terminal().SetOption("DeviceID", std::to_string(aNumber));
  emu->Terminal().SetOption("~SerialNumber", aSerial);
  return emu;
}

// The number a terminal holds: its own record, and what a client of its own connecting to it is told.
struct TNumber {
  std::string Held;
  int Told = -1;
  bool operator==(const TNumber &o) const { return Held == o.Held && Told == o.Told; }
};
std::ostream &operator<<(std::ostream &aOut, const TNumber &aNumber) {
  return aOut << "held " << aNumber.Held << ", told " << aNumber.Told;
}
TNumber NumberOf(zkemu::TZKEmulator &aEmu, const QString &aHost) {
  TNumber n;
  n.Held = aEmu.Terminal().Option("DeviceID").value_or("");
  TZKDevice probe(0, aEmu.Port(), aHost, tpStandalone);
  probe.SetClock(TqvkClock::System());
  if (const std::unique_ptr<TBIODevice> d = probe.CreateCorrectBIOClass()) n.Told = d->ID();
  return n;
}

// Two terminals side by side: A, the fixture's (127.0.0.1), and B.
class TwoEntries : public AddDeviceDialog {
protected:
  void TearDown() override {
    AddDeviceDialog::TearDown();
    FB.reset();
  }

  // The terminal at aHost:aPort added with the dialog, named aName; no more terminals after it.
  void AddWithDialog(TMainForm *f, const QString &aHost, int aPort, const QString &aName) {
    TAddNewDevice *d = Dialog(f);
    ASSERT_NO_FATAL_FAILURE(Check(d, aPort, aHost));
    ASSERT_TRUE(d->CanAdd()) << d->ReportText().toStdString();
    d->TypeAlias(aName);
    Expect(false); // no more terminals
    d->PressAdd();
    EXPECT_FALSE(d->isVisible());
  }

  // The list's entry of aName connected as the program connects a row (no ping: the page's own
  // connection, with the settings' ChangeID).
  bool ConnectEntry(TMainForm *f, const QString &aName) {
    TDeviceGrid *grid = f->DeviceGrid();
    for (int r = 1; r < grid->RowCount(); ++r)
      if (grid->Object(r) && grid->Object(r)->Alias() == aName) {
        f->SetCurrentDevice(grid->Device(r));
        return f->DevicePage()->ConnectAndInitDevice(false);
      }
    ADD_FAILURE() << "no entry " << aName.toStdString();
    return false;
  }

  std::unique_ptr<zkemu::TZKEmulator> FB;
};

// How the terminal takes its new number.
struct TNumberCase {
  const char *Name;
  enum { Takes, Refuses, AnswerHeldAndCancelled, Silent, SaysNoButTakes } Terminal;
};

class NewNumber : public TwoEntries, public ::testing::WithParamInterface<TNumberCase> {};

} // namespace

// A second terminal at the factory number 1: "Да" to "Установить прибору уникальный ID
// автоматически?" gives the terminal itself the free number 2, read back, and the entry connects
// with the default settings (ChangeID off). A terminal that refuses the number, or that cannot be
// read back, is not listed under a number it does not hold, and the installer is told what it
// holds. A write whose answer was held and cancelled, or refused, but which the terminal did,
// counts as done.
TEST_P(NewNumber, AFreeNumberGoesToTheTerminal) {
  const TNumberCase &c = GetParam();
  const QString hostA = QStringLiteral("127.0.0.1"), hostB = QStringLiteral("127.0.0.2");
  FEmu->Terminal().SetOption("~SerialNumber", "GXLISTA0001");
  FB = StartTerminal(hostB.toStdString(), 1, "GXLISTB0002");
  ASSERT_TRUE(FB);
  TMainForm *f = Start();
  ASSERT_NO_FATAL_FAILURE(AddWithDialog(f, hostA, FEmu->Port(), QStringLiteral("Вход")));
  ASSERT_EQ(f->DeviceGrid()->RowCount(), 2);
  FAsked.clear();

  TAddNewDevice *d = Dialog(f);
  ASSERT_NO_FATAL_FAILURE(Check(d, FB->Port(), hostB));
  EXPECT_TRUE(d->ReportText().contains(QStringLiteral("• ID: 1 (в списке уже есть прибор с данным ID, будет предложено "
                                                      "сменить ID текущему прибору);")))
      << d->ReportText().toStdString();
  ASSERT_TRUE(d->CanAdd());
  Expect(true); // "Установить прибору уникальный ID автоматически?"
  const bool listed = c.Terminal == TNumberCase::Takes || c.Terminal == TNumberCase::AnswerHeldAndCancelled ||
                      c.Terminal == TNumberCase::SaysNoButTakes;
  if (listed) {
    Expect(false); // no more terminals
  } else {
    Expect(true); // what the terminal holds
    Expect(true); // "Не удалось добавить прибор!"
  }
  // The installer presses Cancel on an overlay that waits for a held answer: in AnswerHeld the one
  // of the number's write (done: the terminal holds the number), every answer of the connections'
  // own going through; in Silent every one.
  QStringList cancelled;
  int seen = 0;
  TFreezeProbe probe;
  probe.FOnTick = [&] {
    if (FB->Holds() == seen) return;
    const bool numberWrite = FB->Terminal().Option("DeviceID") == std::optional<std::string>("2") && cancelled.isEmpty();
    if (c.Terminal == TNumberCase::AnswerHeldAndCancelled && !numberWrite) {
      seen = FB->Holds();
      FB->ReleaseHolds();
      return;
    }
    TBlurProgress *o = d->Runner().Overlay();
    if (!o || !o->CancelButton()->isVisible() || !o->CancelButton()->isEnabled()) return;
    seen = FB->Holds();
    cancelled << o->Text();
    if (cancelled.size() == 1) Screenshot(d, QStringLiteral("gxprog_add_device_number_%1.png").arg(QLatin1String(c.Name)));
    o->CancelButton()->click();
  };
  switch (c.Terminal) {
  case TNumberCase::Takes: break;
  case TNumberCase::Refuses: FB->SetFault(zkemu::CMD_OPTIONS_WRQ, {zkemu::TFault::Refuse}); break;
  // Done, and answered as if refused: what the terminal holds decides, not its answer.
  case TNumberCase::SaysNoButTakes: FB->SetFault(zkemu::CMD_OPTIONS_WRQ, {zkemu::TFault::Error}); break;
  case TNumberCase::AnswerHeldAndCancelled:
    // Done, but its answer never comes before the installer gives up waiting.
    FB->SetFault(zkemu::CMD_OPTIONS_WRQ, {zkemu::TFault::Hold, cHoldMs, false});
    break;
  case TNumberCase::Silent:
    // Every answer after the connection's held: neither the write nor its read back is answered.
    for (uint16_t cmd = 1; cmd < 2000; ++cmd)
      if (cmd != zkemu::CMD_CONNECT) FB->SetFault(cmd, {zkemu::TFault::Hold, cHoldMs, false});
    break;
  }
  QElapsedTimer clock;
  clock.start();
  d->PressAdd();
  probe.FOnTick = nullptr;
  FB->ClearFaults();
  FB->ReleaseHolds();
  EXPECT_LT(clock.elapsed(), cHoldMs) << "ended by the hold running out";
  EXPECT_EQ(FB->UnreleasedHolds(), 0);
  const QStringList overlays[] = {{},
                                  {},
                                  {QStringLiteral("Запись ID 2 в прибор")},
                                  {QStringLiteral("Запись ID 2 в прибор"), QStringLiteral("Чтение ID прибора")},
                                  {}};
  EXPECT_EQ(cancelled, overlays[c.Terminal]);
  if (d->isVisible()) d->hide();

  ASSERT_GE(FAsked.size(), 1);
  EXPECT_TRUE(FAsked[0].Text.endsWith(QStringLiteral("Установить прибору уникальный ID автоматически?")));
  // Terminal A is never touched; B holds the number its entry says.
  EXPECT_EQ(NumberOf(*FEmu, hostA), (TNumber{"1", 1}));
  TDeviceGrid *grid = f->DeviceGrid();
  if (!listed) {
    ASSERT_EQ(FAsked.size(), 3);
    EXPECT_EQ(FAsked[1].Caption, QStringLiteral("Внимание!"));
    EXPECT_EQ(FAsked[1].Text,
              c.Terminal == TNumberCase::Refuses
                  ? QStringLiteral("Не удалось установить прибору ID 2: прибор не принял запись, в приборе по-прежнему ID 1.")
                  : QStringLiteral("Неизвестно, установлен ли прибору ID 2: прибор не ответил на чтение ID.\r\nПроверьте ID "
                                   "прибора, когда он снова будет на связи."));
    EXPECT_EQ(FAsked[2].Text, QStringLiteral("Не удалось добавить прибор!"));
    EXPECT_EQ(grid->RowCount(), 2);
    // As it was, and the list too.
    EXPECT_EQ(NumberOf(*FB, hostB), (TNumber{"1", 1}));
    return;
  }
  ASSERT_EQ(FAsked.size(), 2) << FAsked.last().Text.toStdString();
  EXPECT_EQ(NumberOf(*FB, hostB), (TNumber{"2", 2}));
  ASSERT_EQ(grid->RowCount(), 3);
  const TBIODevice *b = nullptr;
  for (int r = 1; r < grid->RowCount(); ++r)
    if (grid->Object(r)->IPAddr() == hostB) b = grid->Object(r);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->ID(), 2);
  EXPECT_EQ(b->Port(), FB->Port());
  // Both entries connect as they are, each to its own terminal.
  ASSERT_TRUE(ConnectEntry(f, b->Alias())) << f->CurrentDevice()->LastError().Msg.toStdString();
  EXPECT_EQ(f->CurrentDevice()->GetSerialNumber(), QStringLiteral("GXLISTB0002"));
  ASSERT_TRUE(ConnectEntry(f, QStringLiteral("Вход"))) << f->CurrentDevice()->LastError().Msg.toStdString();
  EXPECT_EQ(f->CurrentDevice()->GetSerialNumber(), QStringLiteral("GXLISTA0001"));
  EXPECT_EQ(NumberOf(*FB, hostB), (TNumber{"2", 2}));
}

INSTANTIATE_TEST_SUITE_P(Terminal, NewNumber,
                         ::testing::Values(TNumberCase{"Takes", TNumberCase::Takes},
                                           TNumberCase{"Refuses", TNumberCase::Refuses},
                                           TNumberCase{"AnswerHeldAndCancelled", TNumberCase::AnswerHeldAndCancelled},
                                           TNumberCase{"Silent", TNumberCase::Silent},
                                           TNumberCase{"SaysNoButTakes", TNumberCase::SaysNoButTakes}),
                         [](const ::testing::TestParamInfo<TNumberCase> &aInfo) { return std::string(aInfo.param.Name); });

// Two terminals behind one forwarded address, on ports of their own: the dialog lists both (the
// second with no address note), refuses only the same address and port again, and each entry
// connects to its own terminal.
TEST_F(TwoEntries, TerminalsBehindOneAddressAreEntriesOfTheirOwn) {
  const QString host = QStringLiteral("127.0.0.1");
  FEmu->Terminal().SetOption("~SerialNumber", "GXLISTA0001");
  FB = StartTerminal(host.toStdString(), 2, "GXLISTB0002");
  ASSERT_TRUE(FB);
  TMainForm *f = Start();
  ASSERT_NO_FATAL_FAILURE(AddWithDialog(f, host, FEmu->Port(), QStringLiteral("Склад")));
  TAddNewDevice *d = Dialog(f);
  ASSERT_NO_FATAL_FAILURE(Check(d, FB->Port(), host));
  EXPECT_EQ(d->ReportText(), QStringLiteral("Параметры прибора:\n• Модель: F22;\n• IP-адрес: 127.0.0.1;\n• ID: 2;\n• Порт: %1;")
                                 .arg(FB->Port()));
  ASSERT_TRUE(d->CanAdd());
  d->TypeAlias(QStringLiteral("Офис"));
  Screenshot(d, QStringLiteral("gxprog_add_device_same_address.png"));
  Expect(true); // more terminals
  d->PressAdd();
  TDeviceGrid *grid = f->DeviceGrid();
  ASSERT_EQ(grid->RowCount(), 3);
  // The new entry's row is the one selected, not the first at that address.
  const int current = f->sgDeviceList()->currentIndex().row() + 1;
  ASSERT_GT(current, 0);
  EXPECT_EQ(grid->Object(current)->Alias(), QStringLiteral("Офис"));
  // The same address and port again: a true duplicate, which cannot be added.
  ASSERT_NO_FATAL_FAILURE(Check(d, FEmu->Port(), host));
  EXPECT_TRUE(d->ReportText().contains(QStringLiteral("(в списке уже есть прибор с данным IP-адресом, добавление прибора "
                                                      "невозможно)")))
      << d->ReportText().toStdString();
  EXPECT_FALSE(d->CanAdd());
  d->reject();
  // Nor does the list take it handed over another way (the search's add).
  TZKDevice probe(0, FEmu->Port(), host, tpStandalone);
  probe.SetClock(TqvkClock::System());
  std::unique_ptr<TBIODevice> again = probe.CreateCorrectBIOClass();
  ASSERT_TRUE(again);
  again->SetAlias(QStringLiteral("Склад 2"));
  Expect(true); // the address is taken
  Expect(true); // "Не удалось добавить прибор!"
  EXPECT_FALSE(f->AddNewDevice(std::move(again)));
  EXPECT_EQ(grid->RowCount(), 3);
  // Edited (renamed), an entry keeps its address and port beside the other one's; it may not take
  // the other's port as well.
  const auto edited = [&](int aPort, const QString &aName) {
    TZKDevice probeB(0, FB->Port(), host, tpStandalone);
    probeB.SetClock(TqvkClock::System());
    std::unique_ptr<TBIODevice> copy = probeB.CreateCorrectBIOClass();
    EXPECT_TRUE(copy);
    if (!copy) return false;
    copy->SetPort(aPort);
    copy->SetAlias(aName);
    for (int r = 1; r < grid->RowCount(); ++r)
      if (grid->Object(r)->Alias() == QStringLiteral("Офис")) f->sgDeviceList()->setCurrentIndex(f->sgDeviceList()->model()->index(r - 1, 0));
    return f->EditDevice(copy.get());
  };
  Expect(true); // "Указанный IP-адрес уже принадлежит одному из контроллеров"
  EXPECT_FALSE(edited(FEmu->Port(), QStringLiteral("Офис")));
  EXPECT_EQ(FAsked.last().Text, QStringLiteral("Указанный IP-адрес уже принадлежит одному из контроллеров"));
  EXPECT_TRUE(edited(FB->Port(), QStringLiteral("Офис")));
  // Each entry reaches its own terminal.
  const int acceptedA = FEmu->AcceptedConnections(), acceptedB = FB->AcceptedConnections();
  ASSERT_TRUE(ConnectEntry(f, QStringLiteral("Офис"))) << f->CurrentDevice()->LastError().Msg.toStdString();
  EXPECT_EQ(f->CurrentDevice()->GetSerialNumber(), QStringLiteral("GXLISTB0002"));
  EXPECT_EQ(FEmu->AcceptedConnections(), acceptedA);
  ASSERT_TRUE(ConnectEntry(f, QStringLiteral("Склад"))) << f->CurrentDevice()->LastError().Msg.toStdString();
  EXPECT_EQ(f->CurrentDevice()->GetSerialNumber(), QStringLiteral("GXLISTA0001"));
  EXPECT_GT(FB->AcceptedConnections(), acceptedB);
  // Saved and read again, the list keeps both.
  ASSERT_TRUE(f->SaveConfiguration());
  FForm.reset();
  f = Start();
  ASSERT_EQ(f->DeviceGrid()->RowCount(), 3);
}
