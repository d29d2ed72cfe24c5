// The main window without terminals: settings, list commands and their refusals, the server's log
// lines, push list marks, menus, the about box, the hidden game and the busy overlay.
#include "gxprog_fixture.h"

#include <QHeaderView>
#include <QDialogButtonBox>
#include <QLabel>
#include <QStyle>
#include <QToolButton>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>
#include <QTextBlock>
#include <QTimer>
#include <QtTest/QTest>
#include <gtest/gtest-spi.h>

#include <QMessageBox>
#include <algorithm>
#include <cstring>

#include "About.h"
#include "uBusyOverlay.h"
#include "AddNewDeviceFrm.h"
#include "uAddNewPUSHDevice.h"
#include "uGXProgSettings.h"
#include "uPushServerSettingFrm.h"
#include "uSearchDevices.h"
#include "uSettingsEmail.h"
#include "ZKTecoDeviceUnt_Models.h"
#include "bwTypesGUI.h"
#include "inifile.h"
#include "serverrun.h"
#include "uTaskDialogEx.h"
#include "uDeviceListPanel.h"
#include "uTrackMenu.h"

using namespace gxgui;

namespace {

std::unique_ptr<TBIODevice> Device(int aID, const QString &aIP, const QString &aName,
                                   TTransportProtocol aRoute = tpStandalone) {
  auto d = std::make_unique<TZKDeviceF22>(aRoute);
  d->SetClock(TqvkClock::System());
  d->SetDeviceID(aID);
  d->AssignIPAddr(aIP);
  d->SetAlias(aName);
  return d;
}

class Window : public GXProgTest {
protected:
  // Three devices in the standard list: IDs 1, 2 and 4.
  TMainForm *StartWithThree() {
    TMainForm *f = Start();
    EXPECT_TRUE(f->AddNewDevice(Device(1, "10.0.0.1", "Один")));
    EXPECT_TRUE(f->AddNewDevice(Device(2, "10.0.0.2", "Два")));
    EXPECT_TRUE(f->AddNewDevice(Device(4, "10.0.0.4", "Четыре")));
    return f;
  }
};

TEST_F(Window, SettingsAreMendedAndAppliedByHeader) {
  WriteFile("GXProg.ini", "[DEVICES]\r\nFieldsOrder=Прибор$IP\r\nFieldIPWidth=5\r\nFieldIPVisible=1\r\n"
                          "FieldsOrderPush=IP$Тип$ID$Прибор\r\nSortedFieldPush=ID\r\nSortedDirectionPush=1\r\n"
                          "[MAINFORM]\r\nWidth=900\r\nHeight=600\r\n");
  TMainForm *f = Start();
  TIniFile ini(f->SettingsFileName());
  EXPECT_EQ(ini.ReadString("DEVICES", "FieldsOrder", ""), QStringLiteral("Прибор$IP$Тип"));
  EXPECT_EQ(ini.ReadInteger("DEVICES", "FieldIPWidth", 0), 64);
  EXPECT_EQ(f->sgDeviceList()->columnWidth(f->DeviceGrid()->ColumnByHeader("IP")), 64);
  EXPECT_FALSE(f->sgDeviceList()->isColumnHidden(f->DeviceGrid()->ColumnByHeader("IP")));
  // The push list's own order, and its sort column found by its header there.
  EXPECT_EQ(f->DevicePushGrid()->ColumnByHeader("ID"), 2);
  EXPECT_EQ(f->SortedField(f->sgDeviceListPush()), QStringLiteral("ID"));
  EXPECT_TRUE(f->SortedDescending(f->sgDeviceListPush()));
  EXPECT_EQ(f->size(), QSize(900, 600));
  // Written back at the end: the orders, the sort, the window.
  f->resize(1000, 700);
  FForm.reset();
  EXPECT_EQ(ini.ReadString("DEVICES", "FieldsOrderPush", ""), QStringLiteral("IP$Тип$ID$Прибор"));
  EXPECT_EQ(ini.ReadString("DEVICES", "SortedFieldPush", ""), QStringLiteral("ID"));
  EXPECT_EQ(ini.ReadInteger("DEVICES", "SortedDirectionPush", 0), 1);
  EXPECT_EQ(ini.ReadInteger("MAINFORM", "Width", 0), 1000);
  EXPECT_EQ(ini.ReadString("DEVICES", "FieldIPVisible", ""), QStringLiteral("1"));
}

TEST_F(Window, AddRefusesNamesAddressesAndAsksForAnotherID) {
  TMainForm *f = StartWithThree();
  EXPECT_EQ(f->GetFreeDeviceID(), 3);
  // A name already listed: refused at once, no other question.
  Expect(true);
  EXPECT_FALSE(f->AddNewDevice(Device(9, "10.0.0.9", "Два")));
  ASSERT_EQ(FAsked.size(), 1);
  EXPECT_EQ(FAsked[0].Text, QStringLiteral("Не удалось добавить прибор!"));
  EXPECT_EQ(FAsked[0].Caption, QStringLiteral("Ошибка!"));
  // An address already listed.
  FAsked.clear();
  Expect(true);
  Expect(true);
  EXPECT_FALSE(f->AddNewDevice(Device(9, "10.0.0.2", "Новый")));
  ASSERT_EQ(FAsked.size(), 2);
  EXPECT_EQ(FAsked[0].Text, QStringLiteral("Регистрируемый контроллер имеет IP-адрес,\r\nсовпадающий с адресом одного "
                                           "из уже зарегистрированных\r\nприборов! Регистрация невозможна."));
  EXPECT_EQ(FAsked[0].Caption, QStringLiteral("Внимание!"));
  // An ID already listed: No refuses. Yes gives the free ID 3 to the terminal first (terminals
  // that answer: the list-entry tests); one nothing answers for is not listed under it.
  FAsked.clear();
  Expect(false);
  Expect(true);
  EXPECT_FALSE(f->AddNewDevice(Device(2, "10.0.0.7", "Семь")));
  EXPECT_TRUE(FAsked[0].Text.contains(QStringLiteral("приборов!  Для подключения")));
  FAsked.clear();
  std::unique_ptr<TBIODevice> d = Device(2, "127.0.0.1", QString());
  d->SetPort(serverrun::FreePort());
  d->SetAlias(d->GetDefaultName());
  Expect(true);
  Expect(true);
  Expect(true);
  EXPECT_FALSE(f->AddNewDevice(std::move(d)));
  ASSERT_EQ(FAsked.size(), 3);
  EXPECT_EQ(FAsked[1].Text, QStringLiteral("Неизвестно, установлен ли прибору ID 3: прибор не ответил на чтение ID.\r\n"
                                           "Проверьте ID прибора, когда он снова будет на связи."));
  EXPECT_EQ(FAsked[2].Text, QStringLiteral("Не удалось добавить прибор!"));
  EXPECT_EQ(f->DeviceGrid()->RowCount(), 4);
  EXPECT_EQ(f->GetFreeDeviceID(), 3);
}

// A device list that cannot be read is told, put aside whole, and never written over: the next
// save starts a new list beside it.
TEST_F(Window, ADamagedDeviceListIsToldAndKept) {
  ASSERT_TRUE(StartWithThree()->SaveConfiguration());
  FForm.reset();
  QFile f(Path("DevConf/GX/devices.bio"));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray whole = f.readAll();
  f.close();
  ASSERT_TRUE(whole.contains("\"Device2\""));
  const QByteArray cut = whole.left(whole.size() * 2 / 3);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(cut);
  f.close();
  Expect(true);
  TMainForm *form = Start();
  // Told once the window is up.
  ASSERT_TRUE(WaitFor([this] { return !FAsked.isEmpty(); }));
  ASSERT_EQ(FAsked.size(), 1);
  EXPECT_EQ(FAsked[0].Caption, QStringLiteral("Список приборов"));
  EXPECT_EQ(FAsked[0].Type, TqvkDialogRequest::mtError);
  EXPECT_TRUE(FAsked[0].Text.startsWith(QStringLiteral("Не удалось прочитать список приборов из файла \"") +
                                        QFileInfo(Path("DevConf/GX/devices.bio")).absoluteFilePath() +
                                        QStringLiteral("\": файл поврежден.\r\nФайл сохранен под именем \"")))
      << FAsked[0].Text.toStdString();
  const QStringList aside = QDir(Path("DevConf/GX")).entryList({"devices.bio.damaged-*"});
  ASSERT_EQ(aside.size(), 1);
  EXPECT_TRUE(FAsked[0].Text.contains(aside[0]));
  QFile kept(Path("DevConf/GX/" + aside[0]));
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll(), cut);
  kept.close();
  EXPECT_EQ(form->DeviceGrid()->RowCount(), 1);
  EXPECT_TRUE(form->AddNewDevice(Device(7, "10.0.0.7", "Семь")));
  EXPECT_TRUE(form->SaveConfiguration());
  EXPECT_TRUE(ReadFile("DevConf/GX/devices.bio").contains(QStringLiteral("Семь")));
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll(), cut);
}

// A list whose Count is no number the file could hold, its three entries whole: the three are
// listed, the file is kept aside as it was, and the list read takes its place at once, so that the
// next start after a run without changes shows the three again without a word.
TEST_F(Window, AListRecoveredFromADamagedFileIsWrittenBack) {
  const auto entry = [](int aIndex, int aID, const char *aName) {
    return QStringLiteral("\"Device%1\":\"{\\\"ID\\\":%2,\\\"IPAddr\\\":\\\"10.0.0.%2\\\",\\\"Port\\\":4370,"
                          "\\\"Alias\\\":\\\"%3\\\",\\\"DriverClass\\\":\\\"VeskGX F22\\\"}\"")
        .arg(aIndex)
        .arg(aID)
        .arg(QString::fromUtf8(aName));
  };
  const QString damaged = QStringLiteral("{\"Count\":2147483647999,") + entry(0, 1, "Один") + QLatin1Char(',') +
                          entry(1, 2, "Два") + QLatin1Char(',') + entry(2, 4, "Четыре") + QStringLiteral("}\r\n");
  QDir().mkpath(Path("DevConf/GX"));
  {
    QFile f(Path("DevConf/GX/devices.bio"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(damaged.toUtf8());
  }
  const auto names = [](TMainForm *aForm) {
    QStringList listed;
    for (int r = 1; r < aForm->DeviceGrid()->RowCount(); ++r)
      if (TBIODevice *d = aForm->DeviceGrid()->Object(r)) listed << d->Alias();
    listed.sort();
    return listed;
  };
  const QStringList three{QStringLiteral("Два"), QStringLiteral("Один"), QStringLiteral("Четыре")};
  Expect(true);
  TMainForm *form = Start();
  ASSERT_TRUE(WaitFor([this] { return !FAsked.isEmpty(); }));
  EXPECT_TRUE(FAsked[0].Text.contains(QStringLiteral("в списке показаны приборы, которые удалось прочитать")))
      << FAsked[0].Text.toStdString();
  EXPECT_EQ(names(form), three);
  const QStringList aside = QDir(Path("DevConf/GX")).entryList({"devices.bio.damaged-*"});
  ASSERT_EQ(aside.size(), 1);
  QFile kept(Path("DevConf/GX/" + aside[0]));
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll(), damaged.toUtf8());
  const QString written = ReadFile("DevConf/GX/devices.bio");
  EXPECT_TRUE(written.startsWith(QStringLiteral("{\"Count\":3,"))) << written.toStdString();
  Screenshot(form, QStringLiteral("gxprog_main_recovered_list.png"));
  // A run without changes, then the next start.
  FForm.reset();
  FAsked.clear();
  form = Start();
  Settle(100);
  EXPECT_TRUE(FAsked.isEmpty());
  EXPECT_EQ(names(form), three);
}

// Only the current device's live events reach the page: a device bound before keeps its events.
TEST_F(Window, LiveEventsOfADeviceNoLongerCurrentAreDropped) {
  TMainForm *f = StartWithThree();
  const TBIODeviceRef one = f->DeviceGrid()->Device(1);
  const TBIODeviceRef two = f->DeviceGrid()->Device(2);
  f->SetCurrentDevice(one);
  f->SetCurrentDevice(two);
  auto *events = Find<QListWidget>(f, "lbDeviceEvents");
  const int before = events->count();
  one->Events()->OnEvent(TBIOEvent::CreateEvent(one->ID(), 99, 0, EncodeDateTime(2024, 1, 2, 3, 4, 5, 0)).get());
  EXPECT_EQ(events->count(), before);
  two->Events()->OnEvent(TBIOEvent::CreateEvent(two->ID(), 99, 0, EncodeDateTime(2024, 1, 2, 3, 4, 6, 0)).get());
  EXPECT_EQ(events->count(), before + 1);
  f->SetCurrentDevice(nullptr);
}

TEST_F(Window, DeleteAndRenameAskAndSave) {
  TMainForm *f = StartWithThree();
  QTableView *g = f->sgDeviceList();
  g->selectRow(1);
  Expect(false);
  Key(g, Qt::Key_Delete, Qt::ShiftModifier);
  EXPECT_EQ(f->DeviceGrid()->RowCount(), 4);
  g->selectRow(0);
  g->selectionModel()->select(g->model()->index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  Expect(true);
  Key(g, Qt::Key_Delete, Qt::ShiftModifier);
  EXPECT_EQ(FAsked.last().Text, QStringLiteral("Удалить выбранные приборы?"));
  EXPECT_EQ(FAsked.last().Caption, QStringLiteral("Удаление прибора"));
  ASSERT_EQ(f->DeviceGrid()->RowCount(), 2);
  EXPECT_EQ(f->DeviceGrid()->Object(1)->Alias(), QStringLiteral("Четыре"));
  EXPECT_FALSE(ReadFile("DevConf/GX/devices.bio").contains(QStringLiteral("Один")));
  g->selectRow(0);
  Expect(true, QStringLiteral("  Склад  "));
  RightClick(g, g->visualRect(g->model()->index(0, 0)).center());
  ClickMenuItem(f->pmDevices(), Find<QAction>(f, "miChangeName"));
  EXPECT_EQ(FAsked.last().Caption, QStringLiteral("Изменение имени"));
  EXPECT_EQ(FAsked.last().Text, QStringLiteral("Введите новое имя прибора:"));
  EXPECT_EQ(FAsked.last().AcceptText, QStringLiteral("Сохранить"));
  EXPECT_EQ(FAsked.last().RejectText, QStringLiteral("Отмена"));
  EXPECT_EQ(FAsked.last().Value, QStringLiteral("Четыре"));
  EXPECT_EQ(f->DeviceGrid()->Object(1)->Alias(), QStringLiteral("Склад"));
  EXPECT_TRUE(ReadFile("DevConf/GX/devices.bio").contains(QStringLiteral("Склад")));
}

// A renamed device stays the selected one wherever the list's sort moves it, the first row included,
// even when the current cell was on another device.
TEST_F(Window, RenamedDeviceStaysSelectedAfterTheSort) {
  TMainForm *f = StartWithThree();
  QTableView *g = f->sgDeviceList();
  QHeaderView *header = g->horizontalHeader();
  const int name = f->DeviceGrid()->ColumnByHeader(QStringLiteral("Прибор"));
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                    QPoint(header->sectionViewportPosition(header->visualIndex(name)) + 5, header->height() / 2));
  ASSERT_EQ(f->DeviceGrid()->Object(3)->Alias(), QStringLiteral("Четыре"));
  g->selectionModel()->setCurrentIndex(g->model()->index(1, 0), QItemSelectionModel::NoUpdate); // "Один"
  g->selectionModel()->select(g->model()->index(2, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  Expect(true, QStringLiteral("Альфа"));
  Find<QAction>(f, "miChangeName")->trigger();
  EXPECT_EQ(FAsked.last().Value, QStringLiteral("Четыре"));
  ASSERT_EQ(f->DeviceGrid()->Object(1)->Alias(), QStringLiteral("Альфа"));
  const QModelIndexList selected = g->selectionModel()->selectedRows();
  ASSERT_EQ(selected.size(), 1);
  EXPECT_EQ(selected[0].row(), 0);
  EXPECT_EQ(g->currentIndex().row(), 0);
}

TEST_F(Window, ServerLogLines) {
  TMainForm *f = Start();
  QPlainTextEdit *memo = f->TextInfo();
  f->LogMessage(CodePage::StringToAnsi(QStringLiteral("1@GXServer подключен")));
  f->LogMessage(CodePage::StringToAnsi(QStringLiteral("2@сбой")));
  f->LogMessage("1@a@b"); // three parts
  f->LogMessage("3@other kind");
  ASSERT_EQ(memo->document()->blockCount(), 2);
  const QRegularExpression stamp(QStringLiteral("^\\d\\d\\.\\d\\d\\.\\d\\d \\d\\d:\\d\\d:\\d\\d > "));
  const QString newest = memo->document()->firstBlock().text();
  EXPECT_TRUE(newest.contains(stamp)) << newest.toStdString();
  EXPECT_TRUE(newest.endsWith(QStringLiteral("> ERROR: сбой"))) << newest.toStdString();
  EXPECT_TRUE(memo->document()->lastBlock().text().endsWith(QStringLiteral("> GXServer подключен")));
  // Past 2000 lines the memo is saved to a file and cleared; the new line is then the only one.
  QStringList many;
  for (int i = 0; i < 2001; ++i) many << QString::number(i);
  memo->setPlainText(many.join('\n'));
  f->LogMessage("1@new");
  EXPECT_EQ(memo->document()->blockCount(), 1);
  EXPECT_TRUE(memo->toPlainText().endsWith(QStringLiteral("> new")));
  const QStringList saved = QDir(Path("DevConf/GX/Log")).entryList({"GXServer_log_*.log"});
  ASSERT_EQ(saved.size(), 1);
  EXPECT_TRUE(saved[0].contains(QRegularExpression("^GXServer_log_\\d\\d_\\d\\d_\\d\\d_\\d\\d_\\d\\d_\\d\\d\\.log$")));
  // A save that fails keeps every line and says so at the top; the next one that succeeds empties
  // the window.
  QFile::remove(Path("DevConf/GX/Log/" + saved[0]));
  ASSERT_TRUE(QDir(Path("DevConf/GX/Log")).removeRecursively());
  WriteFile("DevConf/GX/Log", "a file where the folder should be");
  memo->setPlainText(many.join('\n'));
  f->LogMessage("1@kept");
  EXPECT_EQ(memo->document()->blockCount(), 2003);
  EXPECT_TRUE(memo->document()->firstBlock().text().endsWith(QStringLiteral("> kept")));
  EXPECT_TRUE(memo->document()->findBlockByNumber(1).text().contains(QStringLiteral("ERROR: Не удалось сохранить журнал в файл")));
  EXPECT_EQ(memo->document()->lastBlock().text(), QStringLiteral("2000"));
  // Not tried again at each line: only after as many lines more.
  f->LogMessage("1@again");
  EXPECT_EQ(memo->document()->blockCount(), 2004);
  ASSERT_TRUE(QFile::remove(Path("DevConf/GX/Log")));
  for (int i = 0; i < 2000; ++i) memo->appendPlainText(QStringLiteral("x"));
  f->LogMessage("1@saved");
  EXPECT_EQ(memo->document()->blockCount(), 1);
  EXPECT_EQ(QDir(Path("DevConf/GX/Log")).entryList({"GXServer_log_*.log"}).size(), 1);
  // A long payload is cut at 254 characters.
  f->LogMessage("1@" + QByteArray(400, 'x'));
  EXPECT_EQ(memo->document()->firstBlock().text().count('x'), 252);
}

TEST_F(Window, PushDevicesMarkedLostAreRefused) {
  TMainForm *f = Start();
  TDeviceConf *conf = f->DevicePushConf();
  ASSERT_EQ(conf->LoadConfigFromString(
                QStringLiteral("{\"Count\":2,\"Device0\":\"{\\\"ID\\\":5,\\\"Token\\\":11,\\\"IPAddr\\\":\\\"10.1.1.5\\\","
                               "\\\"Alias\\\":\\\"Пятый\\\",\\\"DriverClass\\\":\\\"TZKDeviceF22\\\"}\","
                               "\"Device1\":\"{\\\"ID\\\":6,\\\"Token\\\":12,\\\"IPAddr\\\":\\\"10.1.1.6\\\","
                               "\\\"Alias\\\":\\\"Шестой\\\",\\\"DriverClass\\\":\\\"TZKDeviceF22\\\"}\"}"),
                true, tpPush),
            2);
  f->DeviceAction(12, TPushTerminalStatus::Lost);
  TDeviceGrid *g = f->DevicePushGrid();
  EXPECT_FALSE(g->Object(1)->IsLost());
  EXPECT_TRUE(g->Object(2)->IsLost());
  EXPECT_EQ(f->sgDeviceListPush()->model()->index(1, 0).data(Qt::ForegroundRole).value<QColor>(), QColor(Qt::red));
  f->SetActivePanel(1);
  EXPECT_TRUE(Find<QWidget>(f, "pnlPUSHLog")->isVisible());
  f->sgDeviceListPush()->selectRow(1);
  Settle(20);
  // Selected, the lost row is light blue with red text.
  const QImage shot = f->sgDeviceListPush()->viewport()->grab().toImage();
  const QRect cell = f->sgDeviceListPush()->visualRect(f->sgDeviceListPush()->model()->index(1, 0));
  EXPECT_EQ(shot.pixelColor(cell.topLeft() + QPoint(1, 1)), QColor(0xB6, 0xCA, 0xEA));
  bool red = false;
  for (int x = cell.left(); x < cell.left() + 60 && !red; ++x)
    for (int y = cell.top(); y <= cell.bottom() && !red; ++y) {
      const QColor c = shot.pixelColor(x, y);
      red = c.red() > 200 && c.green() < 120 && c.blue() < 120;
    }
  EXPECT_TRUE(red);
  Expect(true);
  Key(f->sgDeviceListPush(), Qt::Key_Return);
  ASSERT_EQ(FAsked.size(), 1);
  EXPECT_EQ(FAsked[0].Text,
            QStringLiteral("Прибор Шестой не подключен.\r\nПроверьте что прибор включен и подключен к сети!"));
  EXPECT_EQ(FAsked[0].Caption, QStringLiteral("Подключение к прибору"));
  // Token 0: every device.
  f->DeviceAction(0, TPushTerminalStatus::Online);
  EXPECT_FALSE(g->Object(2)->IsLost());
  f->DeviceAction(0, TPushTerminalStatus::Lost);
  EXPECT_TRUE(g->Object(1)->IsLost() && g->Object(2)->IsLost());
}

// "Синхронизировать все" is offered by a right click in either grid.
TEST_F(Window, SynchronizeAllIsOfferedInEitherGridsMenu) {
  TMainForm *f = StartWithThree();
  ASSERT_EQ(f->DevicePushConf()->LoadConfigFromString(
                QStringLiteral("{\"Count\":1,\"Device0\":\"{\\\"ID\\\":5,\\\"Token\\\":11,\\\"IPAddr\\\":\\\"10.1.1.5\\\","
                               "\\\"Alias\\\":\\\"Пятый\\\",\\\"DriverClass\\\":\\\"TZKDeviceF22\\\"}\"}"),
                true, tpPush),
            1);
  TTrackMenu *m = f->pmDevices();
  for (const int panel : {0, 1}) {
    SCOPED_TRACE(panel);
    f->SetActivePanel(panel);
    QTableView *g = panel == 0 ? f->sgDeviceList() : f->sgDeviceListPush();
    g->selectRow(0);
    RightClick(g, g->visualRect(g->model()->index(0, 0)).center());
    ASSERT_TRUE(WaitFor([m] { return m->isVisible(); }));
    EXPECT_TRUE(Find<QAction>(f, "miAllSynchronization")->isVisible());
    EXPECT_TRUE(Find<QAction>(f, "miAllSynchronization")->isEnabled());
    EXPECT_EQ(Find<QAction>(f, "miAllSynchronization")->text(), QStringLiteral("Синхронизировать все"));
    if (panel == 1) Screenshot(m, QStringLiteral("gxprog_popup_menu_push.png"));
    m->hide();
  }
}

TEST_F(Window, ViewSwitchesKeepTheMenuOpen) {
  TMainForm *f = StartWithThree();
  TTrackMenu *m = f->pmDevices();
  RightClick(f->sgDeviceList(), QPoint(40, 60));
  ASSERT_TRUE(WaitFor([m] { return m->isVisible(); }));
  EXPECT_EQ(Find<QAction>(f, "pmShowFieldType")->property("Tag").toInt(), 777);
  // A column switch runs and the menu stays.
  auto *view = qobject_cast<TTrackMenu *>(Find<QAction>(f, "miViewColumns")->menu());
  ASSERT_TRUE(view);
  EXPECT_TRUE(view->ClickItem(Find<QAction>(f, "pmShowFieldType")));
  EXPECT_FALSE(f->sgDeviceList()->isColumnHidden(f->DeviceGrid()->ColumnByHeader("Тип")));
  EXPECT_TRUE(Find<QAction>(f, "pmShowFieldType")->isChecked());
  EXPECT_TRUE(view->ClickItem(Find<QAction>(f, "pmShowFieldIP")));
  EXPECT_FALSE(f->sgDeviceList()->isColumnHidden(f->DeviceGrid()->ColumnByHeader("IP")));
  // Every column shown: "Отображать все поля" has nothing left to do.
  EXPECT_FALSE(Find<QAction>(f, "pmShowAllFields")->isEnabled());
  // Another item closes the menu as usual.
  EXPECT_FALSE(m->ClickItem(Find<QAction>(f, "miConnectLan")));
  // The standard panel offers no ID column and no ID sort.
  EXPECT_FALSE(Find<QAction>(f, "pmShowFieldID")->isVisible());
  EXPECT_FALSE(Find<QAction>(f, "miSortByID")->isVisible());
  EXPECT_TRUE(Find<QAction>(f, "miDelDevice")->isVisible());
  EXPECT_FALSE(Find<QAction>(f, "miRefreshDeviceList")->isVisible());
  Screenshot(m, QStringLiteral("gxprog_popup_menu.png"));
  m->hide();
  // Sorting by name, then the same again reverses.
  Find<QAction>(f, "miSortByAlpha")->trigger();
  EXPECT_EQ(f->DeviceGrid()->Object(1)->Alias(), QStringLiteral("Два"));
  Find<QAction>(f, "miSortByAlpha")->trigger();
  EXPECT_EQ(f->DeviceGrid()->Object(1)->Alias(), QStringLiteral("Четыре"));
}

// A double click on a column switch shows the column once: the second click of the pair does not
// switch it back. The clicks come as the window system brings them (press, release, press taken as
// a double click, release).
TEST_F(Window, ADoubleClickOnASwitchRunsItOnce) {
  TMainForm *f = StartWithThree();
  auto *view = qobject_cast<TTrackMenu *>(Find<QAction>(f, "miViewColumns")->menu());
  ASSERT_TRUE(view);
  // The menu as the list's right click prepares it.
  RightClick(f->sgDeviceList(), QPoint(40, 60));
  f->pmDevices()->hide();
  view->popup(f->mapToGlobal(QPoint(40, 120)));
  ASSERT_TRUE(WaitFor([view] { return view->isVisible() && view->windowHandle(); }));
  const int col = f->DeviceGrid()->ColumnByHeader("Тип");
  ASSERT_TRUE(f->sgDeviceList()->isColumnHidden(col));
  QTest::mouseDClick(view->windowHandle(), Qt::LeftButton, {}, view->actionGeometry(Find<QAction>(f, "pmShowFieldType")).center());
  Settle(20);
  EXPECT_FALSE(f->sgDeviceList()->isColumnHidden(col));
  EXPECT_TRUE(Find<QAction>(f, "pmShowFieldType")->isChecked());
  EXPECT_TRUE(view->isVisible());
  // A single click afterwards switches it as usual.
  QTest::mouseClick(view->windowHandle(), Qt::LeftButton, {}, view->actionGeometry(Find<QAction>(f, "pmShowFieldType")).center(), 600);
  Settle(20);
  EXPECT_TRUE(f->sgDeviceList()->isColumnHidden(col));
  // Enter on the switch the keys reached does the same, and the menu stays too.
  view->setActiveAction(Find<QAction>(f, "pmShowFieldType"));
  for (const bool hidden : {false, true}) {
    Key(view, hidden ? Qt::Key_Enter : Qt::Key_Return);
    EXPECT_EQ(f->sgDeviceList()->isColumnHidden(col), hidden);
    EXPECT_TRUE(view->isVisible());
  }
  view->hide();
}

TEST_F(Window, AboutBox) {
  TMainForm *f = Start();
  Key(f, Qt::Key_F1);
  TfrmAbout *a = f->About();
  ASSERT_TRUE(WaitFor([a] { return a->isVisible(); }));
  EXPECT_EQ(a->windowTitle(), QStringLiteral("О программе..."));
  EXPECT_EQ(a->sgInfo()->item(0, 0)->text(), QStringLiteral("Название компании: "));
  EXPECT_EQ(a->sgInfo()->item(9, 0)->text(), QStringLiteral("Папка Windows: "));
  EXPECT_EQ(a->sgInfo()->item(6, 1)->text(), QStringLiteral("1.0.0"));
  EXPECT_FALSE(a->sgInfo()->item(7, 1)->text().isEmpty());
  Screenshot(a, QStringLiteral("gxprog_about.png"));
  Key(a, Qt::Key_Escape);
  EXPECT_TRUE(WaitFor([a] { return !a->isVisible(); }));
  TExeInfo noCompany = TExeInfo::Program();
  noCompany.CompanyName.clear();
  EXPECT_EQ(TfrmAbout::getProductVersion(noCompany), QStringLiteral("разработчика"));
}

// The game took the window's keys for good: F1 went to the game ever after.
TEST_F(Window, HiddenGameGivesTheKeysBack) {
  TMainForm *f = Start();
  // Entering and leaving the hidden edit adds and removes a blank after the first ")" of panel 0.
  const QString caption = f->StatusPanel(0)->text();
  QFocusEvent in(QEvent::FocusIn);
  QApplication::sendEvent(f->edEasterEgg(), &in);
  EXPECT_EQ(f->StatusPanel(0)->text(), QString(caption).insert(caption.indexOf(')') + 1, ' '));
  QFocusEvent out(QEvent::FocusOut);
  QApplication::sendEvent(f->edEasterEgg(), &out);
  EXPECT_EQ(f->StatusPanel(0)->text(), caption);
  f->edEasterEgg()->setText(QStringLiteral("WoBuM"));
  ASSERT_TRUE(f->Overlay());
  TPBSnake *snake = f->Overlay()->Snake();
  ASSERT_TRUE(snake);
  EXPECT_TRUE(snake->Grabbed());
  EXPECT_TRUE(f->edEasterEgg()->text().isEmpty());
  EXPECT_EQ(snake->Segments().size(), 3u);
  // Left while moving right does not end the game.
  Key(f->edEggFocus(), Qt::Key_Left);
  snake->Tick();
  EXPECT_FALSE(snake->GameOver);
  EXPECT_EQ(snake->shX, 35);
  Screenshot(f, QStringLiteral("gxprog_snake.png"));
  Key(f->edEggFocus(), Qt::Key_Escape);
  EXPECT_FALSE(f->Overlay()->isVisible());
  EXPECT_FALSE(snake->Grabbed());
  Key(f->edEggFocus(), Qt::Key_F1);
  EXPECT_TRUE(WaitFor([f] { return f->About()->isVisible(); }));
  f->About()->reject();
}

// The snake's head lies along the way it goes: across while it goes right, upright once it turns
// down.
TEST_F(Window, TheSnakesHeadLiesAlongItsWay) {
  TMainForm *f = Start();
  f->edEasterEgg()->setText(QStringLiteral("wobum"));
  ASSERT_TRUE(f->Overlay());
  TPBSnake *snake = f->Overlay()->Snake();
  ASSERT_TRUE(snake);
  snake->Tick();
  ASSERT_FALSE(snake->GameOver);
  EXPECT_EQ(snake->Segments().front()->orientation(), Qt::Horizontal);
  Key(f->edEggFocus(), Qt::Key_Down);
  snake->Tick();
  ASSERT_FALSE(snake->GameOver);
  EXPECT_EQ(snake->shX, 0);
  EXPECT_EQ(snake->Segments().front()->orientation(), Qt::Vertical);
  Key(f->edEggFocus(), Qt::Key_Escape);
}

TEST_F(Window, SnakeEatsAndEnds) {
  TMainForm *f = Start();
  f->edEasterEgg()->setText(QStringLiteral("wobum"));
  TPBSnake *snake = f->Overlay()->Snake();
  snake->Timer()->stop();
  // Red food right in front of the head.
  snake->PlaceFood();
  snake->FoodRed = true;
  snake->Food()->move(snake->Segments()[0]->pos() + QPoint(35, 0));
  snake->Food()->setValue(30);
  snake->FFoodLife = 30;
  snake->Timer()->setInterval(300);
  snake->Tick();
  EXPECT_EQ(snake->RedEat, 1);
  EXPECT_EQ(snake->FScore, 60u);
  EXPECT_EQ(snake->Timer()->interval(), 290);
  EXPECT_EQ(snake->Segments().size(), 4u);
  // Into the wall: the statistics, then the overlay goes.
  Expect(true);
  // New food comes at random: kept off the head's row, so that the run to the wall eats nothing.
  for (int i = 0; i < 100 && !snake->GameOver; ++i) {
    const QPoint head = snake->Segments()[0]->pos();
    snake->Food()->move(head + QPoint(0, head.y() >= 35 ? -35 : 35));
    snake->Tick();
  }
  ASSERT_TRUE(snake->GameOver);
  ASSERT_EQ(FAsked.size(), 1);
  EXPECT_EQ(FAsked[0].Caption, QStringLiteral("GXsnake - GAME OVER!"));
  // Food still on the board counts once more in the total.
  const int all = 1 + snake->NotEat + (snake->Food()->isHidden() ? 0 : 1);
  EXPECT_TRUE(FAsked[0].Text.startsWith(QStringLiteral("Общий счет: 60\r\nСъел красных: 1\r\nСъел желтых: 0\r\n"
                                                       "Съел всего: 1\r\nПропустил: %1\r\nВсего еды: %2\r\nВремя в "
                                                       "игре: ").arg(snake->NotEat).arg(all)))
      << FAsked[0].Text.toStdString();
  EXPECT_TRUE(FAsked[0].Text.endsWith(QStringLiteral(" секунд")));
  EXPECT_FALSE(f->Overlay()->isVisible());
  EXPECT_FALSE(snake->Grabbed());
}

TEST_F(Window, OverlayLayoutAndBlur) {
  TMainForm *f = Start();
  f->resize(700, 440);
  Settle(20);
  TBlurProgress o(nullptr, TqvkClock::System());
  o.ProgressBar()->setMaximum(3);
  const QImage window = f->grab(f->rect()).toImage().convertToFormat(QImage::Format_RGB888);
  o.Show(f, 1, QStringLiteral("Подключение к прибору 10.0.0.1"));
  EXPECT_EQ(o.size(), f->size());
  // Under the overlay lies the window as it was, blurred: neither blank nor sharp.
  ASSERT_TRUE(o.DefBitmap() == window) << "the overlay did not take the window's picture";
  ASSERT_NE(window.pixelColor(0, 0), window.pixelColor(350, 220)) << "the window should have something to blur";
  QImage blurred = window;
  GaussianBlur(blurred, o.BlurRadius());
  ASSERT_FALSE(blurred == window);
  EXPECT_TRUE(o.Bitmap() == blurred) << "the overlay's picture is not the window blurred";
  // And that is what it paints where its panels let it through (the left one holds nothing).
  const QRect free(0, 0, o.findChild<QWidget *>(QStringLiteral("pLeft"))->width(),
                   o.findChild<QWidget *>(QStringLiteral("pLeft"))->height());
  const QImage shown = o.grab(free).toImage().convertToFormat(QImage::Format_RGB888);
  EXPECT_TRUE(shown == blurred.copy(free)) << "the overlay does not paint the blurred window";
  EXPECT_FALSE(shown == window.copy(free)) << "the overlay paints the window sharp";
  Screenshot(f, QStringLiteral("gxprog_busy_overlay_blur.png"));
  EXPECT_EQ(o.findChild<QWidget *>(QStringLiteral("pLeft"))->width(), 100);
  EXPECT_EQ(o.findChild<QWidget *>(QStringLiteral("pBottom"))->height(), 200);
  EXPECT_EQ(o.CancelButton()->x(), 286); // 350 - 64.5, rounded
  o.Change(5, QString());
  EXPECT_EQ(o.Progress(), 1);
  EXPECT_EQ(o.Text(), QStringLiteral("Подключение к прибору 10.0.0.1"));
  // A long caption wraps and grows upward above the bar; the outline follows it.
  const int top = o.TextLabel()->y();
  o.Change(QString(QStringLiteral("очень длинная надпись ")).repeated(8));
  EXPECT_LT(o.TextLabel()->y(), top);
  EXPECT_EQ(o.TextLabel()->y() + o.TextLabel()->height() + 17 + 8, o.findChild<QWidget *>(QStringLiteral("pCenter"))->height());
  EXPECT_EQ(o.Shadow(3)->geometry(), o.TextLabel()->geometry().translated(1, 1));
  o.Hide();
  EXPECT_FALSE(o.isVisible());

  QImage white(40, 30, QImage::Format_RGB888);
  white.fill(Qt::white);
  QImage b = white;
  GaussianBlur(b, 4);
  EXPECT_EQ(b, white);
  QImage dot(41, 41, QImage::Format_RGB888);
  dot.fill(Qt::black);
  dot.setPixelColor(20, 20, Qt::white);
  QImage sharp = dot;
  GaussianBlur(dot, 0);
  EXPECT_EQ(dot, sharp);
  GaussianBlur(dot, 2);
  EXPECT_LT(dot.pixelColor(20, 20).red(), 255);
  EXPECT_GT(dot.pixelColor(21, 20).red(), 0);
  EXPECT_EQ(dot.pixelColor(21, 20), dot.pixelColor(19, 20));
  const std::vector<float> k = GaussianKernel(2);
  EXPECT_EQ(k.size() % 2, 1u);
  float sum = 0;
  for (float v : k) sum += v;
  EXPECT_NEAR(sum, 1.0f, 1e-5);
  // Cut where the dropped tail reaches 1/510; three taps at the least.
  for (const auto &[radius, taps] : {std::pair{0.3, 3u}, {1.0, 5u}, {2.0, 11u}, {3.0, 17u}})
    EXPECT_EQ(GaussianKernel(radius).size(), taps) << radius;
  // Blend: (Q * (256 - w)) >> 8 + (P * w) / 256.
  QImage p(1, 1, QImage::Format_RGB888), q(1, 1, QImage::Format_RGB888);
  p.setPixelColor(0, 0, QColor(200, 100, 0));
  q.setPixelColor(0, 0, QColor(0, 100, 255));
  EXPECT_EQ(BlendBitmaps(64, p, q).pixelColor(0, 0), QColor(50, 100, 191));
}

// An overlay its owner frees while its fade lets events run (the handler of its Cancel closing the
// operation, a new overlay taking its place): the fade ends there and touches nothing of it. What
// was the overlay is cleared at once, so that a touch would not go unnoticed.
TEST_F(Window, AnOverlayFreedWhileItFadesIsLeftAlone) {
  TMainForm *f = Start();
  f->resize(700, 440);
  Settle(20);
  for (const bool fadingOut : {true, false}) {
    SCOPED_TRACE(fadingOut ? "fading out" : "fading in");
    alignas(TBlurProgress) unsigned char room[sizeof(TBlurProgress)];
    auto *o = new (room) TBlurProgress(nullptr, TqvkClock::System());
    const QPointer<TBlurProgress> alive(o);
    if (fadingOut) o->Show(f, 0, QString::fromUtf8("Чтение ключей из прибора"));
    ASSERT_TRUE(alive);
    QTimer::singleShot(0, f, [o, &room] {
      o->~TBlurProgress();
      std::memset(room, 0, sizeof(room));
    });
    if (fadingOut)
      o->Hide();
    else
      o->Show(f, 0, QString::fromUtf8("Чтение ключей из прибора"));
    EXPECT_TRUE(alive.isNull());
    // The window it was shown over goes on.
    Settle(20);
    EXPECT_TRUE(f->isVisible());
  }
}

TEST_F(Window, InputBoxAndFramedCell) {
  EXPECT_EQ(InputQueryInitial(QStringLiteral("abc"), true), QStringLiteral("0"));
  EXPECT_EQ(InputQueryInitial(QStringLiteral("42"), true), QStringLiteral("42"));
  EXPECT_EQ(InputQueryInitial(QString(300, 'a'), false).size(), 255);
  QString v = QStringLiteral("x");
  Expect(true, QStringLiteral("12a3"));
  EXPECT_TRUE(InputQueryEx(QStringLiteral("Пароль"), QStringLiteral("Введите:"), v, QString(), true));
  EXPECT_EQ(FAsked.last().Value, QStringLiteral("0"));
  EXPECT_EQ(v, QStringLiteral("123"));
  Expect(false);
  EXPECT_FALSE(InputQueryEx(QStringLiteral("Пароль"), QStringLiteral("Введите:"), v, QString(), true));
  EXPECT_EQ(v, QStringLiteral("123"));

  QImage img(20, 20, QImage::Format_RGB888);
  img.fill(Qt::white);
  {
    QPainter p(&img);
    DrawFramedCell(p, QRect(5, 5, 10, 10), QString(), Qt::blue, Qt::black);
  }
  EXPECT_EQ(img.pixelColor(5, 5), QColor(Qt::blue));
  EXPECT_EQ(img.pixelColor(14, 14), QColor(Qt::blue));
  EXPECT_EQ(img.pixelColor(4, 4), QColor(Qt::gray));
  EXPECT_EQ(img.pixelColor(15, 15), QColor(Qt::gray));
  EXPECT_EQ(img.pixelColor(16, 16), QColor(Qt::white));
}

} // namespace

namespace {

// A real box shown modally, a key pressed in it once it runs: the answer it was closed with.
TqvkDialogRequest::TAnswer PressInBox(QMessageBox &aBox, Qt::Key aKey, const QString &aShot = {}) {
  QTimer::singleShot(0, &aBox, [&aBox, aKey, aShot] {
    if (!aShot.isEmpty()) Screenshot(&aBox, aShot);
    QTest::keyClick(&aBox, aKey);
  });
  return TqvkDialogs::AnswerOf(TqvkDialogs::Exec(aBox));
}

// Which buttons a box has, which one it opens with, what Enter and Esc give, and what the caller
// reads back for each answer.
TEST_F(Window, MessageBoxButtonsDefaultAndCancel) {
  using A = TqvkDialogRequest;
  struct TCase {
    unsigned Flags;
    QStringList Buttons;
    A::TAnswer Default;
    QString DefaultText;
    A::TAnswer Esc;
    // The answers given through the seam and what MsgBoxResult returns for each (Yes, No, Cancel).
    int ForYes, ForNo, ForCancel;
  };
  const TCase cases[] = {
      {MB_OK | MB_ICONINFORMATION, {"ОК"}, A::anYes, "ОК", A::anYes, IDOK, IDOK, IDOK},
      {MB_OKCANCEL | MB_ICONWARNING, {"ОК", "Отмена"}, A::anYes, "ОК", A::anCancel, IDOK, IDCANCEL, IDCANCEL},
      {MB_OKCANCEL | MB_DEFBUTTON2, {"ОК", "Отмена"}, A::anCancel, "Отмена", A::anCancel, IDOK, IDCANCEL, IDCANCEL},
      {MB_YESNO | MB_ICONQUESTION, {"Да", "Нет"}, A::anYes, "Да", A::anNo, IDYES, IDNO, IDNO},
      {MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2, {"Да", "Нет"}, A::anNo, "Нет", A::anNo, IDYES, IDNO, IDNO},
      // No third button: the first is the default.
      {MB_YESNO | MB_DEFBUTTON3, {"Да", "Нет"}, A::anYes, "Да", A::anNo, IDYES, IDNO, IDNO},
      {MB_YESNOCANCEL, {"Да", "Нет", "Отмена"}, A::anYes, "Да", A::anCancel, IDYES, IDNO, IDCANCEL},
      {MB_YESNOCANCEL | MB_DEFBUTTON2, {"Да", "Нет", "Отмена"}, A::anNo, "Нет", A::anCancel, IDYES, IDNO, IDCANCEL},
      {MB_YESNOCANCEL | MB_DEFBUTTON3, {"Да", "Нет", "Отмена"}, A::anCancel, "Отмена", A::anCancel, IDYES, IDNO,
       IDCANCEL},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Flags);
    const std::pair<A::TAnswer, int> answers[] = {{A::anYes, c.ForYes}, {A::anNo, c.ForNo}, {A::anCancel, c.ForCancel}};
    for (const auto &[answer, id] : answers) {
      ExpectBox(answer, c.Default);
      EXPECT_EQ(MsgBoxResult(QStringLiteral("Продолжить?"), QStringLiteral("Проверка"), c.Flags), id);
    }
    // The box a person would see for that request.
    const A shown = FAsked.last();
    const std::unique_ptr<QMessageBox> box = TqvkDialogs::NewMessageBox(nullptr, shown);
    QStringList texts;
    for (QAbstractButton *b : box->buttons()) texts << b->text();
    std::sort(texts.begin(), texts.end());
    QStringList want = c.Buttons;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(texts, want);
    ASSERT_NE(box->defaultButton(), nullptr);
    EXPECT_EQ(box->defaultButton()->text(), c.DefaultText);
    EXPECT_EQ(PressInBox(*box, Qt::Key_Return), c.Default == A::anCancel && !shown.Cancel ? A::anYes : c.Default);
    const std::unique_ptr<QMessageBox> again = TqvkDialogs::NewMessageBox(nullptr, shown);
    const QString shot = c.Flags == (MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) ? QStringLiteral("gxprog_msgbox_default_no.png")
                                                                                 : QString();
    EXPECT_EQ(PressInBox(*again, Qt::Key_Escape, shot), c.Esc);
  }
  // A question that loses its No default fails the test that expects it.
  EXPECT_NONFATAL_FAILURE(
      {
        ExpectBox(A::anNo, A::anNo);
        MsgBoxResult(QStringLiteral("Продолжить?"), QStringLiteral("Проверка"), MB_YESNO);
      },
      "another default button");
}

// The input box: the hint is the edit's tool tip, numeric mode takes digits only and at most 10 of
// them, and the box is laid out in units of its font's average character.
TEST_F(Window, InputBoxHintDigitsAndLayout) {
  QString v = QStringLiteral("7");
  Expect(true, QStringLiteral("12345678901234"));
  EXPECT_TRUE(InputQueryEx(QStringLiteral("Номер"), QStringLiteral("Введите номер ключа:"), v,
                           QStringLiteral("Только цифры"), true));
  EXPECT_EQ(v, QStringLiteral("1234567890"));
  const TqvkDialogRequest asked = FAsked.last();
  EXPECT_EQ(asked.Hint, QStringLiteral("Только цифры"));
  EXPECT_TRUE(asked.Digits);
  EXPECT_EQ(asked.MaxLength, 10);
  Expect(false);
  EXPECT_FALSE(InputQueryEx(QStringLiteral("Адрес"), QStringLiteral("Введите E'Mail:"), v, QString(), false));
  EXPECT_EQ(v, QStringLiteral("1234567890"));
  EXPECT_FALSE(FAsked.last().Digits);
  EXPECT_EQ(FAsked.last().MaxLength, 255);
  EXPECT_TRUE(FAsked.last().Hint.isEmpty());

  // The box a person would see.
  TqvkDialogRequest r = asked;
  r.Value = QStringLiteral("42");
  const std::unique_ptr<QDialog> box = TqvkDialogs::NewInputBox(nullptr, r);
  auto *edit = box->findChild<QLineEdit *>(QStringLiteral("edValue"));
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(edit->toolTip(), QStringLiteral("Только цифры"));
  EXPECT_EQ(edit->maxLength(), 10);
  EXPECT_EQ(edit->text(), QStringLiteral("42"));
  EXPECT_EQ(edit->selectedText(), QStringLiteral("42"));
  const QFontMetrics fm(box->font());
  const int w = fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) / 52;
  const int h = fm.height();
  auto *ok = box->findChild<QPushButton *>(QStringLiteral("btOK"));
  auto *cancel = box->findChild<QPushButton *>(QStringLiteral("btCancel"));
  auto *prompt = box->findChild<QLabel *>(QStringLiteral("lbPrompt"));
  ASSERT_TRUE(ok && cancel && prompt);
  EXPECT_EQ(box->width(), 180 * w / 4);
  EXPECT_EQ(prompt->geometry().topLeft(), QPoint(8 * w / 4, 8 * h / 8));
  EXPECT_EQ(edit->geometry(), QRect(8 * w / 4, prompt->y() + prompt->height() + 5, 164 * w / 4, edit->height()));
  EXPECT_EQ(ok->geometry(), QRect(38 * w / 4, edit->y() + edit->height() + 15, 50 * w / 4, 14 * h / 8));
  EXPECT_EQ(cancel->geometry(), QRect(92 * w / 4, ok->y(), 50 * w / 4, 14 * h / 8));
  EXPECT_EQ(box->height(), ok->y() + ok->height() + 13);
  EXPECT_EQ(ok->text(), QStringLiteral("ОК"));
  EXPECT_EQ(cancel->text(), QStringLiteral("Отмена"));
  // Letters do not go in; Enter confirms what was typed; Esc cancels.
  QTimer::singleShot(0, box.get(), [&] {
    edit->clear();
    QTest::keyClicks(edit, QStringLiteral("1a2b3"));
    Screenshot(box.get(), QStringLiteral("gxprog_input_box.png"));
    QTest::keyClick(edit, Qt::Key_Return);
  });
  EXPECT_EQ(TqvkDialogs::Exec(*box), int(QDialog::Accepted));
  EXPECT_EQ(edit->text(), QStringLiteral("123"));
  QTimer::singleShot(0, box.get(), [&] { QTest::keyClick(edit, Qt::Key_Escape); });
  EXPECT_EQ(TqvkDialogs::Exec(*box), int(QDialog::Rejected));
}

} // namespace

namespace {

// The task dialog counts down while expanded and closes itself as a cancel after CloseAfter
// seconds; a late tick closes it too.
TEST_F(Window, TimedTaskDialog) {
  EXPECT_EQ(TaskDialogCaption(QString(), mtConfirmation), QStringLiteral("Подтверждение"));
  EXPECT_EQ(TaskDialogCaption(QString(), mtWarning), QStringLiteral("Предупреждение"));
  EXPECT_EQ(TaskDialogCaption(QString(), mtCustom), QString());
  TTaskDialogEx d(QString(), QStringLiteral("Аварийный доступ"), QStringLiteral("Двери открыты."), mtWarning,
                  mbOK | mbCancel, nullptr, TqvkClock::System());
  d.SetCloseAfter(10);
  EXPECT_EQ(d.ExpandedText(), QStringLiteral("Окно закроется через 10 секунд"));
  d.open();
  int result = -1;
  QObject::connect(&d, &QDialog::finished, [&result](int r) { result = r; });
  d.Tick(500);
  EXPECT_EQ(d.ExpandedText(), QStringLiteral("Окно закроется через 10 секунд")); // not expanded: unchanged
  d.SetExpanded(true);
  d.Tick(700);
  EXPECT_EQ(d.ExpandedText(), QStringLiteral("Окно закроется через 9 секунд(ы)"));
  Screenshot(&d, QStringLiteral("gxprog_task_dialog.png"));
  d.Tick(9000);
  EXPECT_EQ(d.ExpandedText(), QStringLiteral("Окно закроется через 1 секунд(ы)"));
  EXPECT_EQ(result, -1);
  d.Tick(9001);
  EXPECT_EQ(result, int(mrCancel));
  TTaskDialogEx late(QString(), QString(), QStringLiteral("x"), mtInformation, mbOK, nullptr, TqvkClock::System());
  late.SetCloseAfter(2);
  late.open();
  int lateResult = -1;
  QObject::connect(&late, &QDialog::finished, [&lateResult](int r) { lateResult = r; });
  late.Tick(5000);
  EXPECT_EQ(lateResult, int(mrCancel));
  // Through the seam: Yes/No answered.
  Expect(false);
  EXPECT_EQ(TaskMessageDlg(QString(), QStringLiteral("Т"), QStringLiteral("Текст"), mtConfirmation, mbYes | mbNo, 10, {}, {},
                           TqvkClock::System()),
            int(mrNo));
  EXPECT_EQ(FAsked.last().Caption, QStringLiteral("Подтверждение"));
  // Through the seam, each set of buttons: what a "yes" and a "no" give, the box's caption, kind and
  // text (the title above the text).
  const struct {
    unsigned Buttons;
    TMsgDlgType Kind;
    const char *Title;
    int Yes, No;
    TqvkDialogRequest::TType Type;
    const char *Caption, *Text;
  } answers[] = {
      {mbYes | mbNo, mtConfirmation, "Т", mrYes, mrNo, TqvkDialogRequest::mtConfirmation, "Подтверждение", "Т\r\nТекст"},
      {mbOK, mtWarning, "", mrOk, mrCancel, TqvkDialogRequest::mtWarning, "Предупреждение", "Текст"},
      {0, mtError, "", mrOk, mrCancel, TqvkDialogRequest::mtError, "Ошибка", "Текст"},
      {mbOK | mbRetry, mtInformation, "", mrOk, mrCancel, TqvkDialogRequest::mtInformation, "Информация", "Текст"},
      {mbRetry | mbCancel, mtError, "", mrRetry, mrCancel, TqvkDialogRequest::mtError, "Ошибка", "Текст"},
      {mbClose, mtInformation, "", mrClose, mrCancel, TqvkDialogRequest::mtInformation, "Информация", "Текст"},
  };
  for (const auto &a : answers)
    for (const bool yes : {true, false}) {
      SCOPED_TRACE(testing::Message() << a.Buttons << (yes ? " yes" : " no"));
      Expect(yes);
      EXPECT_EQ(TaskMessageDlg(QString(), QString::fromUtf8(a.Title), QStringLiteral("Текст"), a.Kind, a.Buttons, 10, {},
                               {}, TqvkClock::System()),
                yes ? a.Yes : a.No);
      EXPECT_EQ(FAsked.last().Caption, QString::fromUtf8(a.Caption));
      EXPECT_EQ(FAsked.last().Type, a.Type);
      EXPECT_EQ(FAsked.last().YesNo, a.Buttons == (mbYes | mbNo));
      EXPECT_EQ(FAsked.last().Text, QString::fromUtf8(a.Text));
    }
}

} // namespace

namespace {

// Typing into a list starts its search; the search goes on from the top past the end; closing the
// footer clears it.
TEST_F(Window, ListSearchFooter) {
  TMainForm *f = StartWithThree();
  QTableView *g = f->sgDeviceList();
  auto *footer = Find<QWidget>(f, "sgDeviceListSearch");
  auto *edit = footer->findChild<QLineEdit *>("edSearch");
  ASSERT_TRUE(edit);
  EXPECT_TRUE(footer->isVisible());
  footer->hide();
  g->setFocus();
  g->selectRow(0);
  Key(g, Qt::Key_D, Qt::NoModifier, QStringLiteral("Д"));
  EXPECT_TRUE(footer->isVisible());
  EXPECT_EQ(edit->text(), QStringLiteral("Д"));
  EXPECT_EQ(edit->cursorPosition(), 1);
  // From the current row on: "Один" itself has a "д".
  auto current = [f, g] { return f->DeviceGrid()->Object(g->currentIndex().row() + 1)->Alias(); };
  EXPECT_EQ(current(), QStringLiteral("Один"));
  emit edit->returnPressed();
  EXPECT_EQ(current(), QStringLiteral("Два"));
  // "Четыре" has none: past the end the search goes on from the top.
  emit edit->returnPressed();
  EXPECT_EQ(current(), QStringLiteral("Один"));
  // Holding Shift hides it, releasing shows it again.
  guitest::ModifierDown(g, Qt::Key_Shift, Qt::ShiftModifier);
  EXPECT_FALSE(footer->isVisible());
  guitest::ModifierUp(g, Qt::Key_Shift);
  EXPECT_TRUE(footer->isVisible());
  footer->findChild<QAbstractButton *>("btCloseSearch")->click();
  EXPECT_FALSE(footer->isVisible());
  EXPECT_TRUE(edit->text().isEmpty());
  Key(g, Qt::Key_F, Qt::ControlModifier);
  EXPECT_TRUE(footer->isVisible());
}

} // namespace

// Only a letter or a digit typed alone into the grid opens the search with it: the keys that move
// or act in the grid (arrows, Ctrl or Alt with a letter, a sign) leave the search closed and do
// their own work; typed into a grid whose search is open, a letter does not replace the search.
TEST_F(Window, OnlyALetterOrDigitTypedAloneOpensTheListSearch) {
  TMainForm *f = StartWithThree();
  QTableView *g = f->sgDeviceList();
  auto *footer = Find<QWidget>(f, "sgDeviceListSearch");
  auto *edit = footer->findChild<QLineEdit *>("edSearch");
  ASSERT_TRUE(edit);
  struct TCase {
    const char *Name;
    int Key;
    Qt::KeyboardModifiers Mods;
    QString Text;
    bool Opens;
  } const cases[] = {
      {"arrow down", Qt::Key_Down, Qt::NoModifier, QString(), false},
      {"Alt with a letter", Qt::Key_D, Qt::AltModifier, QStringLiteral("д"), false},
      {"Ctrl with a letter", Qt::Key_D, Qt::ControlModifier, QStringLiteral("д"), false},
      {"a sign", Qt::Key_Period, Qt::NoModifier, QStringLiteral("."), false},
      {"a space", Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), false},
      {"a digit", Qt::Key_4, Qt::NoModifier, QStringLiteral("4"), true},
      {"a letter", Qt::Key_C, Qt::NoModifier, QStringLiteral("с"), true},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    footer->findChild<QAbstractButton *>("btCloseSearch")->click();
    ASSERT_FALSE(footer->isVisible());
    g->setFocus();
    g->selectRow(0);
    // The key alone, with the modifiers held (their own presses and releases are another rule).
    QKeyEvent press(QEvent::KeyPress, c.Key, c.Mods, c.Text), release(QEvent::KeyRelease, c.Key, c.Mods, c.Text);
    QApplication::sendEvent(g, &press);
    QApplication::sendEvent(g, &release);
    EXPECT_EQ(footer->isVisible(), c.Opens);
    EXPECT_EQ(edit->text(), c.Opens ? c.Text : QString());
  }
  // The arrow moved the grid instead.
  footer->findChild<QAbstractButton *>("btCloseSearch")->click();
  g->setFocus();
  g->selectRow(0);
  Key(g, Qt::Key_Down);
  EXPECT_EQ(g->currentIndex().row(), 1);
  // Open, the search keeps what was typed into it.
  Key(g, Qt::Key_D, Qt::NoModifier, QStringLiteral("Д"));
  ASSERT_TRUE(footer->isVisible());
  g->setFocus();
  Key(g, Qt::Key_C, Qt::NoModifier, QStringLiteral("Ч"));
  EXPECT_EQ(edit->text(), QStringLiteral("Д"));
  Screenshot(f, QStringLiteral("gxprog_list_search_open.png"));
  // What is typed into the search looks from the current row on, that row included, in any case,
  // over the columns shown only.
  const auto current = [f, g] { return f->DeviceGrid()->Object(g->currentIndex().row() + 1)->Alias(); };
  const auto type = [edit](const QString &aText) {
    edit->setText(aText);
    emit edit->textEdited(aText);
  };
  g->selectRow(1);
  type(QStringLiteral("д"));
  EXPECT_EQ(current(), QStringLiteral("Два"));
  type(QStringLiteral("ЧЕТ"));
  EXPECT_EQ(current(), QStringLiteral("Четыре"));
  type(QStringLiteral("один"));
  EXPECT_EQ(current(), QStringLiteral("Один"));
  int ipColumn = -1;
  for (int c = 0; c < g->model()->columnCount(); ++c)
    if (g->model()->index(2, c).data().toString() == QStringLiteral("10.0.0.4")) ipColumn = c;
  ASSERT_GE(ipColumn, 0);
  const bool wasHidden = g->isColumnHidden(ipColumn);
  g->setColumnHidden(ipColumn, true);
  type(QStringLiteral("10.0.0.4"));
  EXPECT_EQ(current(), QStringLiteral("Один"));
  g->setColumnHidden(ipColumn, false);
  type(QStringLiteral("10.0.0.4"));
  EXPECT_EQ(current(), QStringLiteral("Четыре"));
  g->setColumnHidden(ipColumn, wasHidden);
}

// Each dialog of the main window opens centred over it (kept on the screen), not where the
// desktop happens to put a new window.
TEST_F(Window, EveryDialogOfTheMainWindowOpensCentredOverIt) {
  TMainForm *f = Start();
  f->setGeometry(70, 60, 620, 440);
  TGXProgSettings mail(SettingsFile());
  TfmSettingsEmail email(mail, f);
  email.Settings().Keychain.Enabled = false;
  const struct {
    const char *Name;
    QDialog *Dialog;
  } dialogs[] = {{"about", f->About()},
                 {"add a terminal", f->AddNewDeviceDialog()},
                 {"add a push terminal", f->AddNewPUSHDevice()},
                 {"server settings", f->PushServerSettings()},
                 {"search", f->SearchDevices()},
                 {"mail", &email}};
  for (const auto &d : dialogs) {
    SCOPED_TRACE(d.Name);
    ASSERT_TRUE(d.Dialog->parentWidget());
    ASSERT_EQ(d.Dialog->parentWidget()->window(), f);
    d.Dialog->show();
    ASSERT_TRUE(WaitFor([&] { return d.Dialog->isVisible(); }));
    // Its frame (the window system's) centred on the main window's middle, then kept on the screen.
    const QRect desk = f->screen()->availableGeometry();
    const int extraW = (d.Dialog->frameGeometry().width() - d.Dialog->width()) / 2;
    const int extraH = (d.Dialog->frameGeometry().height() - d.Dialog->height()) / 2;
    const QPoint centre = f->mapToGlobal(QPoint(0, 0)) + QPoint(f->width() / 2, f->height() / 2);
    QPoint at = centre - QPoint(d.Dialog->width() / 2 + extraW, d.Dialog->height() / 2 + extraH);
    at.setX(std::max(desk.x(), std::min(at.x(), desk.x() + desk.width() - d.Dialog->width() - extraW)));
    at.setY(std::max(desk.y(), std::min(at.y(), desk.y() + desk.height() - d.Dialog->height() - extraH)));
    EXPECT_EQ(d.Dialog->pos(), at) << d.Dialog->width() << "x" << d.Dialog->height();
    d.Dialog->hide();
  }
}

// The one column shown fills the grid; once more are shown, each keeps the width the user gives it.
TEST_F(Window, TheOnlyColumnShownFillsTheGridAndMoreKeepTheirWidths) {
  TMainForm *f = StartWithThree();
  QTableView *g = f->sgDeviceList();
  QHeaderView *h = g->horizontalHeader();
  const int name = f->DeviceGrid()->ColumnByHeader("Прибор");
  ASSERT_GE(name, 0);
  const auto stretched = [&] {
    QList<int> r;
    for (int c = 0; c < g->model()->columnCount(); ++c)
      if (h->sectionResizeMode(c) == QHeaderView::Stretch) r << c;
    return r;
  };
  RightClick(g, QPoint(40, 60));
  TTrackMenu *m = f->pmDevices();
  ASSERT_TRUE(WaitFor([m] { return m->isVisible(); }));
  auto *view = qobject_cast<TTrackMenu *>(Find<QAction>(f, "miViewColumns")->menu());
  ASSERT_TRUE(view);
  ASSERT_TRUE(view->ClickItem(Find<QAction>(f, "pmShowFieldType")));
  ASSERT_FALSE(g->isColumnHidden(f->DeviceGrid()->ColumnByHeader("Тип")));
  EXPECT_EQ(stretched(), QList<int>());
  EXPECT_FALSE(h->stretchLastSection());
  ASSERT_TRUE(view->ClickItem(Find<QAction>(f, "pmShowFieldType")));
  ASSERT_TRUE(g->isColumnHidden(f->DeviceGrid()->ColumnByHeader("Тип")));
  EXPECT_EQ(stretched(), QList<int>{name});
  m->hide();
  EXPECT_TRUE(WaitFor([&] { return g->columnWidth(name) == g->viewport()->width(); }, 5000))
      << g->columnWidth(name) << " of " << g->viewport()->width();
  Screenshot(f, QStringLiteral("gxprog_list_one_column.png"));
}

// The keys of a device list: Insert opens the add-device dialog (Ctrl or Shift with it do not), F1
// the about box.
TEST_F(Window, InsertInAListAddsADeviceAndF1ShowsTheAboutBox) {
  TMainForm *f = StartWithThree();
  QTableView *g = f->sgDeviceList();
  g->setFocus();
  bool opened = false;
  ExpectWindow<TAddNewDevice>([&](TAddNewDevice *d) {
    opened = true;
    d->reject();
  });
  Key(g, Qt::Key_Insert);
  EXPECT_TRUE(opened);
  Key(g, Qt::Key_Insert, Qt::ControlModifier);
  Key(g, Qt::Key_F1);
  TfrmAbout *a = f->About();
  ASSERT_TRUE(WaitFor([a] { return a->isVisible(); }));
  a->reject();
  EXPECT_TRUE(WaitFor([a] { return !a->isVisible(); }));
  EXPECT_EQ(f->DeviceGrid()->RowCount(), 4);
}

// changeInfo writes a cell of the row with that address in the list of the device's route; no
// such row, no such column, or a route without a list, writes nothing.
TEST_F(Window, ChangeInfoWritesTheCellOfTheRowWithThatAddress) {
  TMainForm *f = StartWithThree();
  TBIODevice *two = f->DeviceGrid()->Object(2);
  ASSERT_TRUE(two);
  const int name = f->DeviceGrid()->ColumnByHeader(QStringLiteral("Прибор"));
  const auto row = [f](const QString &aIP) {
    for (int r = 1; r < f->DeviceGrid()->RowCount(); ++r)
      if (f->DeviceGrid()->Cell(f->DeviceGrid()->ColumnByHeader(QStringLiteral("IP")), r) == aIP) return r;
    return -1;
  };
  EXPECT_TRUE(f->changeInfo(two, QStringLiteral("10.0.0.4"), QStringLiteral("Прибор"), QStringLiteral("Склад")));
  EXPECT_EQ(f->DeviceGrid()->Cell(name, row(QStringLiteral("10.0.0.4"))), QStringLiteral("Склад"));
  EXPECT_EQ(f->DeviceGrid()->Cell(name, row(QStringLiteral("10.0.0.1"))), QStringLiteral("Один"));
  EXPECT_EQ(f->DeviceGrid()->Cell(name, row(QStringLiteral("10.0.0.2"))), QStringLiteral("Два"));
  EXPECT_FALSE(f->changeInfo(two, QStringLiteral("10.0.0.9"), QStringLiteral("Прибор"), QStringLiteral("Нет")));
  EXPECT_FALSE(f->changeInfo(two, QStringLiteral("10.0.0.1"), QStringLiteral("Нет такого"), QStringLiteral("Нет")));
  EXPECT_EQ(f->DeviceGrid()->Cell(name, row(QStringLiteral("10.0.0.1"))), QStringLiteral("Один"));
  // A push device is looked for in the push list (empty here); a route of neither list, nowhere.
  const std::unique_ptr<TBIODevice> push = Device(7, "10.0.0.1", "Push", tpPush);
  EXPECT_FALSE(f->changeInfo(push.get(), QStringLiteral("10.0.0.1"), QStringLiteral("Прибор"), QStringLiteral("Нет")));
  const std::unique_ptr<TBIODevice> pull = Device(8, "10.0.0.1", "Pull", tpPull);
  EXPECT_FALSE(f->changeInfo(pull.get(), QStringLiteral("10.0.0.1"), QStringLiteral("Прибор"), QStringLiteral("Нет")));
  EXPECT_EQ(f->DeviceGrid()->Cell(name, row(QStringLiteral("10.0.0.1"))), QStringLiteral("Один"));
  EXPECT_EQ(f->FindDeviceByIP(pull.get(), QStringLiteral("10.0.0.1")), -1);
}

namespace {

// The icon a task dialog of aType shows, as an image (a null one: none).
QImage TaskIcon(TMsgDlgType aType) {
  TTaskDialogEx d(QString(), QString(), QStringLiteral("x"), aType, mbOK, nullptr, TqvkClock::System());
  for (QLabel *l : d.findChildren<QLabel *>())
    if (!l->pixmap().isNull()) return l->pixmap().toImage();
  return {};
}

} // namespace

// Each kind of task dialog has its own caption and icon; a button's handler may keep the dialog
// open; the dialog's own timer closes it once its time, by its clock, has run out.
TEST_F(Window, TaskDialogKindsButtonsAndItsOwnTimer) {
  EXPECT_EQ(TaskDialogCaption(QString(), mtError), QStringLiteral("Ошибка"));
  EXPECT_EQ(TaskDialogCaption(QString(), mtInformation), QStringLiteral("Информация"));
  const auto standard = [](QStyle::StandardPixmap aIcon) {
    return QApplication::style()->standardIcon(aIcon).pixmap(32, 32).toImage();
  };
  EXPECT_EQ(TaskIcon(mtError), standard(QStyle::SP_MessageBoxCritical));
  EXPECT_EQ(TaskIcon(mtConfirmation), standard(QStyle::SP_MessageBoxQuestion));
  EXPECT_EQ(TaskIcon(mtWarning), standard(QStyle::SP_MessageBoxWarning));
  EXPECT_EQ(TaskIcon(mtInformation), standard(QStyle::SP_MessageBoxInformation));
  EXPECT_TRUE(TaskIcon(mtCustom).isNull());

  // The first OK is held back by the handler, the second closes the dialog with OK.
  TTaskDialogEx d(QString(), QString(), QStringLiteral("Текст"), mtInformation, mbOK | mbCancel, nullptr,
                  TqvkClock::System());
  QList<int> pressed;
  d.OnButtonClicked = [&pressed](TTaskDialogEx *, int aResult, bool &vCanClose) {
    pressed << aResult;
    vCanClose = pressed.size() > 1;
  };
  int result = -1;
  QObject::connect(&d, &QDialog::finished, [&result](int r) { result = r; });
  d.open();
  QPushButton *ok = d.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok);
  ASSERT_TRUE(ok);
  ok->click();
  EXPECT_TRUE(d.isVisible());
  EXPECT_EQ(result, -1);
  ok->click();
  EXPECT_EQ(result, int(mrOk));
  EXPECT_EQ(pressed, (QList<int>{int(mrOk), int(mrOk)}));

  // Its timer reads its own clock: two seconds on that clock close it, however little time passed.
  TqvkManualClock clock;
  TTaskDialogEx timed(QString(), QString(), QStringLiteral("x"), mtInformation, mbOK, nullptr, clock);
  timed.SetCloseAfter(2);
  int timedResult = -1;
  QObject::connect(&timed, &QDialog::finished, [&timedResult](int r) { timedResult = r; });
  timed.open();
  Settle(300);
  EXPECT_EQ(timedResult, -1);
  // One second in: still open, the ticks of the timer counting on.
  clock.AdvanceMs(1000);
  Settle(500);
  EXPECT_EQ(timedResult, -1);
  clock.AdvanceMs(1500);
  EXPECT_TRUE(WaitFor([&timedResult] { return timedResult != -1; }));
  EXPECT_EQ(timedResult, int(mrCancel));
}

// The "Прибор" button's menu: no server item, no sort, no synchronisation; its connect items as the
// buttons allow. The list's own menu afterwards offers them all again.
TEST_F(Window, TheDeviceButtonsMenuOffersWhatTheButtonsAllow) {
  TMainForm *f = StartWithThree();
  TTrackMenu *m = f->pmDevices();
  const auto shown = [f](const char *aName) { return Find<QAction>(f, QLatin1String(aName))->isVisible(); };
  // The buttons as a selection leaves them: "Подключить" offered or not.
  for (const bool selected : {false, true}) {
    SCOPED_TRACE(selected);
    Find<QToolButton>(f, "btConnectLan")->setEnabled(selected);
    Find<QToolButton>(f, "btSettingsDevice")->click();
    ASSERT_TRUE(WaitFor([m] { return m->isVisible(); }));
    EXPECT_FALSE(shown("miRunGXServer"));
    EXPECT_FALSE(shown("miSortedField"));
    EXPECT_FALSE(shown("miAllSynchronization"));
    EXPECT_EQ(shown("miConnectLan"), selected);
    EXPECT_FALSE(shown("miDisconnectLan"));
    EXPECT_FALSE(shown("miReconnect"));
    // Opened under the button.
    const QToolButton *button = Find<QToolButton>(f, "btSettingsDevice");
    EXPECT_EQ(m->pos(), button->mapToGlobal(QPoint(0, button->height())));
    if (selected) Screenshot(m, QStringLiteral("gxprog_device_button_menu.png"));
    m->hide();
  }
  RightClick(f->sgDeviceList(), f->sgDeviceList()->visualRect(f->sgDeviceList()->model()->index(0, 0)).center());
  ASSERT_TRUE(WaitFor([m] { return m->isVisible(); }));
  EXPECT_TRUE(shown("miSortedField"));
  EXPECT_TRUE(shown("miAllSynchronization"));
  EXPECT_TRUE(shown("miConnectLan"));
  EXPECT_TRUE(shown("miDisconnectLan"));
  m->hide();
}

// A click on a list's header sorts the list by that column, a second click the other way; "Отображать
// все поля" shows every column and keeps the choice in the settings.
TEST_F(Window, HeaderClicksSortAndAllFieldsAreShownOnRequest) {
  TMainForm *f = StartWithThree();
  QTableView *g = f->sgDeviceList();
  QHeaderView *header = g->horizontalHeader();
  const int name = f->DeviceGrid()->ColumnByHeader(QStringLiteral("Прибор"));
  const auto names = [f] {
    QStringList out;
    for (int r = 1; r < f->DeviceGrid()->RowCount(); ++r) out << f->DeviceGrid()->Object(r)->Alias();
    return out;
  };
  const QPoint at(header->sectionViewportPosition(header->visualIndex(name)) + 5, header->height() / 2);
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
  EXPECT_EQ(f->SortedField(g), QStringLiteral("Прибор"));
  EXPECT_FALSE(f->SortedDescending(g));
  EXPECT_EQ(names(), (QStringList{QStringLiteral("Два"), QStringLiteral("Один"), QStringLiteral("Четыре")}));
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
  EXPECT_TRUE(f->SortedDescending(g));
  EXPECT_EQ(names(), (QStringList{QStringLiteral("Четыре"), QStringLiteral("Один"), QStringLiteral("Два")}));

  const int ip = f->DeviceGrid()->ColumnByHeader(QStringLiteral("IP"));
  const int type = f->DeviceGrid()->ColumnByHeader(QStringLiteral("Тип"));
  ASSERT_TRUE(g->isColumnHidden(ip));
  ASSERT_TRUE(g->isColumnHidden(type));
  // The names hidden too: every column is.
  f->ListPanel()->setVisibleField(g, QStringLiteral("Прибор"), false);
  ASSERT_TRUE(g->isColumnHidden(name));
  RightClick(g, QPoint(40, 60));
  ASSERT_TRUE(WaitFor([f] { return f->pmDevices()->isVisible(); }));
  QAction *all = Find<QAction>(f, "pmShowAllFields");
  EXPECT_TRUE(all->isEnabled());
  f->pmDevices()->hide();
  all->trigger();
  EXPECT_FALSE(g->isColumnHidden(ip));
  EXPECT_FALSE(g->isColumnHidden(type));
  EXPECT_FALSE(g->isColumnHidden(name));
  FForm.reset();
  EXPECT_EQ(TIniFile(SettingsFile()).ReadString("DEVICES", "FieldIPVisible", "x"), QStringLiteral("1"));
}
