// The logs tab against the emulated terminal: one grid of access and operation records, rows
// within three seconds of an equal one dropped, the CSV export, clearing; real-time events.
#include "devicepage_fixture.h"

#include <QAction>
#include <QCheckBox>
#include <QHeaderView>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>
#include <QTableView>
#include <QTreeWidget>

#include "codepage.h"
#include "uLogArchiveButton.h"
#include "qvkDialogs.h"
#include "uZKStandaloneSDK.h"
#include "zkwire.h"

using namespace pagetest;

namespace {

class LogsTab : public DevicePage {
protected:

  // A user the terminal knows by aName.
  void User(int aUid, const std::string &aName) {
    zkemu::TUser u;
    u.Uid = uint16_t(aUid);
    u.UserId = std::to_string(aUid);
    u.Name = aName;
    Emu->Terminal().AddUser(u);
  }

  const TLogGridModel *Grid() { return static_cast<const TLogGridModel *>(C<QTableView>("sgLog")->model()); }

  QStringList Column(int aColumn) {
    QStringList out;
    for (int i = 0; i < Grid()->rowCount(); ++i) out << Grid()->index(i, aColumn).data().toString();
    return out;
  }
};

} // namespace

TEST_F(LogsTab, EqualRecordsWithinThreeSecondsGiveOneRow) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
  User(5, "Ivanov \"Jr\"");
  // 0 and 2 s apart: one row; 6 s: a second; 10 s: a third.
  Records({0, 2, 6, 10});
  ASSERT_TRUE(BindAndConnect());
  Click("btReadKeyFull");
  Click("btnReadAllLogs");
  ASSERT_EQ(Grid()->rowCount(), 3);
  EXPECT_EQ(Column(1), (QStringList{"28.07.24 10:00:00", "28.07.24 10:00:06", "28.07.24 10:00:10"}));
  EXPECT_EQ(Column(0), (QStringList{"1", "2", "3"}));
  EXPECT_EQ(Column(3).first(), "Ivanov \"Jr\"");
  EXPECT_TRUE(C<QPushButton>("btnSaveAllLogs")->isEnabled());
  // Reading again adds no copy.
  Click("btnReadAllLogs");
  EXPECT_EQ(Grid()->rowCount(), 3);

  // The CSV: quoted fields, quotes inside doubled, the header first, CR LF, written in place.
  const QString file = FDir.path() + "/UserGXProtocols/Logs_3.csv";
  Expect(true, file);
  Expect(true);
  Click("btnSaveAllLogs");
  EXPECT_EQ(LastText(), QString::fromUtf8("Протокол сохранен в файле ") + file);
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QString text = CodePage::AnsiToString(f.readAll());
  const QStringList lines = text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 4);
  EXPECT_EQ(lines[0], QString::fromUtf8("\"№\";\"Время\";\"Событие\";\"Хозорган\""));
  EXPECT_TRUE(lines[1].startsWith("\"1\";\"28.07.2024 10:00:00\";")) << lines[1].toStdString();
  EXPECT_TRUE(lines[1].endsWith("\"Ivanov \"\"Jr\"\"\"")) << lines[1].toStdString();
  EXPECT_EQ(QDir(FDir.path() + "/UserGXProtocols").entryList(QDir::Files), QStringList{"Logs_3.csv"});
  // An existing file is replaced only after the question.
  Expect(true, file);
  Expect(false);
  Click("btnSaveAllLogs");
  EXPECT_EQ(LastText(), QString::fromUtf8("Файл протокола существует. Переписать?"));
}

// A row is the same event only for the same key, the same code and a time within three seconds,
// either way: two people in the same second are two rows.
TEST_F(LogsTab, OnlyTheSameKeysEqualRecordsWithinThreeSecondsAreDropped) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
  for (const auto &[uid, name] : {std::pair<int, const char *>{5, "Anna"}, {6, "Boris"}}) {
    zkemu::TUser u;
    u.Uid = uint16_t(uid);
    u.UserId = std::to_string(uid);
    u.Name = name;
    Emu->Terminal().AddUser(u);
  }
  // In the order the terminal keeps them: user and second after 10:00:00.
  const std::pair<int, int> records[] = {{5, 0},  {6, 0},  {5, 3},  {6, 4},
                                         {5, 20}, {5, 17}, {5, 16}, {6, 23}};
  for (const auto &[uid, second] : records) {
    zkemu::TAttRecord r;
    r.Uid = uint16_t(uid);
    r.UserId = std::to_string(uid);
    r.Verify = 1;
    r.Time = {2024, 7, 28, 10, 0, second};
    Emu->Terminal().AddAttRecord(r);
  }
  ASSERT_TRUE(BindAndConnect());
  Click("btReadKeyFull");
  Click("btnReadAllLogs");
  QStringList rows;
  for (int i = 0; i < Grid()->rowCount(); ++i)
    rows << Grid()->index(i, 1).data().toString().mid(9) + QLatin1Char(' ') + Grid()->index(i, 3).data().toString();
  // In time order: 5 at 3 s is 0 s's (three after), 5 at 17 s is 20 s's (three before); 16 s and
  // 23 s are four away from any row of their key.
  EXPECT_EQ(rows, (QStringList{"10:00:00 Anna", "10:00:00 Boris", "10:00:04 Boris", "10:00:16 Anna",
                               "10:00:20 Anna", "10:00:23 Boris"}));
  // Another code of the same key in the same second is another event.
  const TDateTime at = EncodeDateTime(2024, 7, 28, 10, 0, 0, 0);
  const TDateTime second = 1.0 / 86400.0;
  const int code = Grid()->rowCount();
  Logs()->AccessLogEvent(TBIOEvent::CreateEvent(3, 29, 5, at).get());
  EXPECT_EQ(Grid()->rowCount(), code + 1);
  Logs()->AccessLogEvent(TBIOEvent::CreateEvent(3, 29, 5, at + 3 * second).get());
  Logs()->AccessLogEvent(TBIOEvent::CreateEvent(3, 29, 5, at - 3 * second).get());
  EXPECT_EQ(Grid()->rowCount(), code + 1);
  Logs()->AccessLogEvent(TBIOEvent::CreateEvent(3, 29, 5, at - 4 * second).get());
  EXPECT_EQ(Grid()->rowCount(), code + 2);
}

TEST_F(LogsTab, AnEmptyGridIsNotSaved) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
  Records({0});
  ASSERT_TRUE(BindAndConnect());
  // A read enables "Сохранить"; the main window then empties the grid (the button stays).
  Click("btnReadAllLogs");
  Page->ClearViewsLog();
  Expect(true);
  Click("btnSaveAllLogs");
  EXPECT_EQ(LastText(), QString::fromUtf8("Список пуст!"));
  EXPECT_FALSE(QDir(FDir.path() + "/UserGXProtocols").exists());
}

TEST_F(LogsTab, ClearingEmptiesTheTerminalAndTheGrid) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
  Records({0, 30});
  ASSERT_TRUE(BindAndConnect());
  Click("btnReadAllLogs");
  ASSERT_EQ(Grid()->rowCount(), 2);
  Click("btnClearAllLogs");
  EXPECT_EQ(Grid()->rowCount(), 0);
  EXPECT_TRUE(Emu->Terminal().AttRecords().empty());
  // The same records again after clearing appear again.
  Records({0});
  Click("btnReadAllLogs");
  EXPECT_EQ(Grid()->rowCount(), 1);
}

TEST_F(LogsTab, AccessTextsAndTheGuessingRule) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
  ASSERT_TRUE(BindAndConnect());
  const auto event = [](int aCode, int aSecond, int aKind = 0) {
    std::unique_ptr<TBIOEvent> e = TBIOEvent::CreateEvent(3, aCode, 0, EncodeDateTime(2024, 1, 2, 3, 4, aSecond, 0));
    e->SetKind(aKind);
    return e;
  };
  // Four unknown-key records on a new-generation terminal: the fourth is "guessing".
  for (int i = 0; i < 4; ++i) Logs()->AccessLogEvent(event(26, i * 10).get());
  Logs()->AccessLogEvent(event(72, 50, 250).get());
  Page->AddEvent(event(99, 55).get());
  const QStringList texts = Column(2);
  ASSERT_EQ(texts.size(), 6);
  EXPECT_EQ(texts[0], QString::fromUtf8("Ошибка верификации (неизвестный ключ)"));
  EXPECT_EQ(texts[2], QString::fromUtf8("Ошибка верификации (неизвестный ключ)"));
  EXPECT_EQ(texts[3], QString::fromUtf8("Подбор идентификатора"));
  EXPECT_EQ(texts[4], QString::fromUtf8("Проход с превышением содержания алкоголя (2,50 ppm)"));
  EXPECT_EQ(texts[5], QString::fromUtf8("Неизвестное событие - 99"));
  EXPECT_EQ(Column(3).last(), "?");
  // A real-time event repeated a second later: a second list line, no second row.
  Page->AddEvent(event(99, 56).get());
  EXPECT_EQ(Grid()->rowCount(), 6);
  EXPECT_EQ(C<QListWidget>("lbDeviceEvents")->count(), 2);
}

// A live event names its key as the bound device's cache has it now: a key added after a reading
// is known by its name, and the key of a device bound since is that device's.
TEST_F(LogsTab, LiveEventsNameKeysAsTheBoundDeviceHasThemNow) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
  zkemu::TUser u;
  u.Uid = 5;
  u.UserId = "5";
  u.Name = "Ivanov";
  Emu->Terminal().AddUser(u);
  Records({0});
  // A record of user 6, whom the terminal does not know (yet).
  zkemu::TAttRecord r;
  r.Uid = 6;
  r.UserId = "6";
  r.Time = {2024, 7, 28, 11, 0, 0};
  Emu->Terminal().AddAttRecord(r);
  ASSERT_TRUE(BindAndConnect());
  Click("btReadKeyFull");
  Click("btnReadAllLogs");
  ASSERT_EQ(Column(3), (QStringList{"Ivanov", "?"}));
  const auto live = [this](int aKey, int aSecond) {
    Page->AddEvent(TBIOEvent::CreateEvent(3, 0, aKey, EncodeDateTime(2024, 8, 1, 9, 0, aSecond, 0)).get());
    return Column(3).last();
  };
  std::unique_ptr<TBIOKey> key = Device->CreateNewKey();
  key->SetID(6);
  key->SetOwner(QStringLiteral("Petrov"));
  ASSERT_TRUE(Device->KeysCash()->AddKey(key.get()));
  EXPECT_EQ(live(6, 10), "Petrov");
  EXPECT_EQ(live(5, 11), "Ivanov");

  auto other = std::make_shared<TZKDeviceF22>(tpStandalone);
  other->SetClock(TqvkClock::System());
  other->SetDeviceID(9);
  PrepareDevice(*other);
  key->SetID(5);
  key->SetOwner(QStringLiteral("Sidorov"));
  ASSERT_TRUE(other->KeysCash()->AddKey(key.get()));
  Page->SetCurrentDevice(other);
  EXPECT_EQ(live(5, 20), "Sidorov");
  Page->SetCurrentDevice(Device);
}

TEST_F(LogsTab, ArchiveMonthsAreListedNewestFirstAndShown) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
  ASSERT_TRUE(BindAndConnect());
  const QString folder = FDir.path() + "/DevConf/GX/Log/";
  QDir().mkpath(folder);
  const auto write = [&](const QString &aName, const QByteArray &aText) {
    QFile f(folder + aName);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(aText);
  };
  write("3_2024_03_events.log", "01-03-2024-10:00:00@3@5@28@Доступ\r\n");
  write("3_2025_01_events.log", "02-01-2025-11:00:00@3@5@29@Запрет\r\n");
  write("3_2025_13_events.log", "x\r\n");
  write("4_2025_02_events.log", "x\r\n");
  EXPECT_EQ(C<TLogArchiveButton>("btViewArchiveEvents")->ListMonths(), (QStringList{"01.01.2025", "01.03.2024"}));
  Expect(true, QString::fromUtf8("Январь 2025"));
  C<QAction>("miViewArchiveEvents")->trigger();
  ASSERT_EQ(Grid()->rowCount(), 1);
  EXPECT_EQ(Column(2).first(), QString::fromUtf8("Запрет доступа"));
}

namespace {

// Month files of terminal 3 in the device log's folder.
class ArchiveTab : public LogsTab {
protected:
  QString Folder() const { return FDir.path() + "/DevConf/GX/Log/"; }
  QString Export(const char *aSuffix) const { return FDir.path() + "/DevConf/GX/DeviceCash/3_archive" + aSuffix; }
  void Month(const QString &aName, const QByteArray &aText) {
    QDir().mkpath(Folder());
    QFile f(Folder() + aName);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(aText);
  }
  static QByteArray Read(const QString &aFile) {
    QFile f(aFile);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  void TwoMonths() {
    ASSERT_NO_FATAL_FAILURE(Month("3_2024_03_events.log", "01-03-2024-10:00:00@3@5@28@A\r\n"));
    ASSERT_NO_FATAL_FAILURE(Month("3_2025_01_events.log", "02-01-2025-11:00:00@3@5@29@B\r\n"));
  }
};

} // namespace

TEST_F(ArchiveTab, TheAllRowMarksEveryMonthAndFollowsThem) {
  QList<bool> marks{false, false, false};
  TqvkDialogs::ToggleWithAllRow(marks, 0);
  EXPECT_EQ(marks, (QList<bool>{true, true, true}));
  TqvkDialogs::ToggleWithAllRow(marks, 2);
  EXPECT_EQ(marks, (QList<bool>{false, true, false}));
  TqvkDialogs::ToggleWithAllRow(marks, 2);
  EXPECT_EQ(marks, (QList<bool>{true, true, true}));
  TqvkDialogs::ToggleWithAllRow(marks, 0);
  EXPECT_EQ(marks, (QList<bool>{false, false, false}));
}

TEST_F(ArchiveTab, DeletingMarkedMonthsAsksAndTellsOnlyWhatWasDeleted) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
  ASSERT_TRUE(BindAndConnect());
  // Nothing archived: told so, no list.
  Expect(true);
  C<QAction>("miDeleteArchiveEvents")->trigger();
  EXPECT_EQ(FAsked.last().Text, QString::fromUtf8("Архивов событий не обнаружено!"));
  ASSERT_NO_FATAL_FAILURE(TwoMonths());
  // The list: "Все" first, the newest month next; answering No to the question keeps the files.
  Expect(true, QString::fromUtf8("Март 2024"));
  Expect(false);
  C<QAction>("miDeleteArchiveEvents")->trigger();
  const TqvkDialogRequest list = FAsked.at(FAsked.size() - 2);
  EXPECT_EQ(list.Kind, TqvkDialogRequest::dkCheckList);
  EXPECT_EQ(list.Text, QString::fromUtf8("Выберите архивы событий для удаления:"));
  EXPECT_EQ(list.Items, (QStringList{QString::fromUtf8("Все"), QString::fromUtf8("Январь 2025"), QString::fromUtf8("Март 2024")}));
  EXPECT_TRUE(list.AllRow);
  EXPECT_EQ(FAsked.last().Text, QString::fromUtf8("Удалить выделенные архивные события?"));
  EXPECT_TRUE(QFileInfo::exists(Folder() + "3_2024_03_events.log"));
  // Nothing marked: no question.
  Expect(true, QString());
  const qsizetype asked = FAsked.size();
  C<QAction>("miDeleteArchiveEvents")->trigger();
  EXPECT_EQ(FAsked.size(), asked + 1);
  // Yes: the marked month goes, the other stays.
  Expect(true, QString::fromUtf8("Март 2024"));
  Expect(true);
  Expect(true);
  C<QAction>("miDeleteArchiveEvents")->trigger();
  EXPECT_EQ(FAsked.last().Text, QString::fromUtf8("Выделенные архивные события успешно удалены!"));
  EXPECT_FALSE(QFileInfo::exists(Folder() + "3_2024_03_events.log"));
  EXPECT_TRUE(QFileInfo::exists(Folder() + "3_2025_01_events.log"));
  EXPECT_TRUE(C<QWidget>("btViewArchiveEvents")->isEnabled());
  // The last month gone: nothing left to open.
  Expect(true, QString::fromUtf8("Январь 2025"));
  Expect(true);
  Expect(true);
  C<QAction>("miDeleteArchiveEvents")->trigger();
  EXPECT_FALSE(QFileInfo::exists(Folder() + "3_2025_01_events.log"));
  EXPECT_FALSE(C<QWidget>("btViewArchiveEvents")->isEnabled());
}

TEST_F(ArchiveTab, ExportJoinsTheMarkedMonthsNewestFirst) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
  ASSERT_TRUE(BindAndConnect());
  ASSERT_NO_FATAL_FAILURE(TwoMonths());
  // A previous export is replaced.
  QDir().mkpath(FDir.path() + "/DevConf/GX/DeviceCash");
  {
    QFile old(Export(".evt"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old");
  }
  Expect(true, QString::fromUtf8("Все\nЯнварь 2025\nМарт 2024"));
  Expect(true);  // prepared
  Expect(false); // keep the month files
  C<QAction>("miExportToPolvar")->trigger();
  EXPECT_EQ(FAsked.at(FAsked.size() - 3).Text, QString::fromUtf8("Выберите архивы событий для экспорта:"));
  EXPECT_EQ(FAsked.at(FAsked.size() - 2).Caption, QString::fromUtf8("Экспорт архивных событий"));
  EXPECT_EQ(FAsked.at(FAsked.size() - 2).Text,
            QString::fromUtf8("Выделенные архивные события подготовлены для загрузки в АРМ Polvar.\rСобытия будут "
                              "импортированы после загрузки программного модуля \"Skorvel\" или оболочки системы Polvar!"));
  EXPECT_EQ(Read(Export(".evt")), QByteArray("02-01-2025-11:00:00@3@5@29@B\r\n01-03-2024-10:00:00@3@5@28@A\r\n"));
  EXPECT_FALSE(QFileInfo::exists(Export(".tmp")));
  EXPECT_TRUE(QFileInfo::exists(Folder() + "3_2024_03_events.log"));
  // Yes to the deletion removes the exported months.
  Expect(true, QString::fromUtf8("Январь 2025"));
  Expect(true);
  Expect(true);
  Expect(true);
  C<QAction>("miExportToPolvar")->trigger();
  EXPECT_EQ(Read(Export(".evt")), QByteArray("02-01-2025-11:00:00@3@5@29@B\r\n"));
  EXPECT_FALSE(QFileInfo::exists(Folder() + "3_2025_01_events.log"));
}

TEST_F(ArchiveTab, ViewingOffersTheMonthsAsAList) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
  ASSERT_TRUE(BindAndConnect());
  ASSERT_NO_FATAL_FAILURE(TwoMonths());
  // A text that is not one of the months shows nothing.
  Expect(true, QString::fromUtf8("Май 2030"));
  C<QAction>("miViewArchiveEvents")->trigger();
  EXPECT_EQ(FAsked.last().Items, (QStringList{QString::fromUtf8("Январь 2025"), QString::fromUtf8("Март 2024")}));
  EXPECT_EQ(FAsked.last().AcceptText, QString::fromUtf8("Выбрать"));
  EXPECT_EQ(Grid()->rowCount(), 0);
  Expect(true, QString::fromUtf8("Март 2024"));
  C<QAction>("miViewArchiveEvents")->trigger();
  ASSERT_EQ(Grid()->rowCount(), 1);
  EXPECT_EQ(Column(1).first(), "01.03.24 10:00:00");
}

// Nothing archived: viewing says so; a list closed unanswered deletes nothing; an export that
// cannot be written says which file and keeps the months, asking nothing of deleting them.
TEST_F(ArchiveTab, ACancelledOrFailedStepChangesNoMonth) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
  ASSERT_TRUE(BindAndConnect());
  Expect(true);
  C<QAction>("miViewArchiveEvents")->trigger();
  ASSERT_EQ(FAsked.size(), 1);
  EXPECT_EQ(FAsked[0].Caption, QString::fromUtf8("Архивные события"));
  EXPECT_EQ(FAsked[0].Text, QString::fromUtf8("Архива событий не обнаружено!"));
  EXPECT_EQ(Grid()->rowCount(), 0);

  ASSERT_NO_FATAL_FAILURE(TwoMonths());
  for (const char *item : {"miDeleteArchiveEvents", "miExportToPolvar"}) {
    SCOPED_TRACE(item);
    Expect(false, QString::fromUtf8("Все\nЯнварь 2025\nМарт 2024"));
    const qsizetype asked = FAsked.size();
    C<QAction>(item)->trigger();
    EXPECT_EQ(FAsked.size(), asked + 1);
  }
  EXPECT_FALSE(QFileInfo::exists(Export(".evt")));

  // The export's working file cannot be written: a folder has its name.
  ASSERT_TRUE(QDir().mkpath(Export(".tmp")));
  FAsked.clear();
  Expect(true, QString::fromUtf8("Все\nЯнварь 2025\nМарт 2024"));
  Expect(true);
  C<QAction>("miExportToPolvar")->trigger();
  ASSERT_EQ(FAsked.size(), 2);
  EXPECT_EQ(FAsked[1].Caption, QString::fromUtf8("Экспорт архивных событий"));
  EXPECT_EQ(FAsked[1].Text, QString::fromUtf8("Не удалось подготовить файл ") + Export(".evt"));
  EXPECT_EQ(FAsked[1].Type, TqvkDialogRequest::mtError);
  EXPECT_TRUE(QFileInfo::exists(Folder() + "3_2024_03_events.log"));
  EXPECT_TRUE(QFileInfo::exists(Folder() + "3_2025_01_events.log"));
}

TEST_F(LogsTab, CtrlFTogglesTheSearchFooterWhichFindsAndHighlights) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
  Records({0, 10, 20});
  ASSERT_TRUE(BindAndConnect());
  Click("btnReadAllLogs");
  ShowTab("tsLogsMain");
  auto *grid = C<QTableView>("sgLog");
  QWidget *footer = C<QWidget>("pnlLogSearch");
  EXPECT_TRUE(footer->isHidden());
  gxgui::Key(grid, Qt::Key_F, Qt::ControlModifier, QStringLiteral("f"));
  EXPECT_FALSE(footer->isHidden());
  C<QLineEdit>("edLogSearch")->setText(QStringLiteral("10:00:1"));
  C<QPushButton>("btLogSearchNext")->click();
  EXPECT_EQ(grid->currentIndex().row(), 1);
  // Past the end it goes on from the top; backwards likewise.
  C<QLineEdit>("edLogSearch")->setText(QStringLiteral("10:00:"));
  C<QPushButton>("btLogSearchNext")->click();
  C<QPushButton>("btLogSearchNext")->click();
  EXPECT_EQ(grid->currentIndex().row(), 0);
  C<QPushButton>("btLogSearchPrev")->click();
  EXPECT_EQ(grid->currentIndex().row(), 2);
  C<QCheckBox>("chbLogSearchHighlight")->setChecked(true);
  EXPECT_TRUE(Grid()->index(2, 1).data(Qt::BackgroundRole).isValid());
  EXPECT_FALSE(Grid()->index(2, 2).data(Qt::BackgroundRole).isValid());
  Screenshot(Page.get(), QStringLiteral("devicepage_standalone_tsLogsMain_search.png"));
  gxgui::Key(grid, Qt::Key_F, Qt::ControlModifier, QStringLiteral("F"));
  EXPECT_TRUE(footer->isHidden());
  EXPECT_FALSE(Grid()->index(2, 1).data(Qt::BackgroundRole).isValid());
  // Reading hides it.
  gxgui::Key(grid, Qt::Key_F, Qt::ControlModifier);
  Click("btnReadAllLogs");
  EXPECT_TRUE(footer->isHidden());
}

TEST_F(LogsTab, TheSeparatePanelsReadIntoTheGridAndCount) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
  Records({0, 10, 20});
  ASSERT_TRUE(BindAndConnect());
  Click("btReadLog");
  EXPECT_EQ(C<QLabel>("lbAccessLogCount")->text(), "3");
  EXPECT_EQ(Grid()->rowCount(), 3);
  // Their lists stay empty: saving them tells so.
  Expect(true);
  Click("btSaveOperLog");
  EXPECT_EQ(FAsked.last().Caption, QString::fromUtf8("Протокол операций"));
  EXPECT_EQ(FAsked.last().Text, QString::fromUtf8("Список пуст!"));
  // Clearing the access log on the terminal reads it again: nothing left.
  C<QPushButton>("btClearDeviceEvents")->click();
  EXPECT_EQ(C<QLabel>("lbAccessLogCount")->text(), "0");
  EXPECT_TRUE(Emu->Terminal().AttRecords().empty());
}

// The separate panels' lists saved as text: a line a row, the three columns three spaces apart,
// CR LF; in the program's protocol folder under the terminal's number, a file there replaced only
// on Yes; a file that cannot be written is told, and nothing of success. So is the grid's CSV.
TEST_F(LogsTab, ThePanelsListsAndTheGridAreSavedOrTheFailureTold) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
  ASSERT_TRUE(BindAndConnect());
  const QString folder = FDir.path() + "/UserGXProtocols/";
  struct TCase {
    const char *List, *Button, *File, *Caption, *Saved;
  } cases[] = {
      {"lvAccessLog", "btSaveAccessLog", "AccessLog_3.log", "Протокол событий", "Протокол сохранен в файле "},
      {"lvOperLog", "btSaveOperLog", "OperLog_3.log", "Протокол операций", "Протокол операций сохранен в файле "},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.List);
    auto *list = C<QTreeWidget>(c.List);
    list->addTopLevelItem(new QTreeWidgetItem(QStringList{"Иванов", "Проход", "28.07.24 10:00:00"}));
    list->addTopLevelItem(new QTreeWidgetItem(QStringList{"Петров", "Запрет", "28.07.24 10:00:06"}));
    const QString file = folder + c.File;
    FAsked.clear();
    Expect(true, file);
    Expect(true);
    Click(c.Button);
    ASSERT_EQ(FAsked.size(), 2);
    EXPECT_EQ(FAsked[0].Caption, QString::fromUtf8(c.Caption));
    EXPECT_EQ(FAsked[0].Value, file);
    EXPECT_EQ(FAsked[1].Text, QString::fromUtf8(c.Saved) + file);
    const QString expected = QString::fromUtf8("Иванов   Проход   28.07.24 10:00:00\r\nПетров   Запрет   28.07.24 10:00:06\r\n");
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(CodePage::AnsiToString(f.readAll()), expected);
    f.close();
    // There already: No keeps it as it is.
    QFile::resize(file, 3);
    FAsked.clear();
    Expect(true, file);
    Expect(false);
    Click(c.Button);
    EXPECT_EQ(FAsked.size(), 2);
    EXPECT_EQ(QFileInfo(file).size(), 3);
    // A folder that is not there.
    const QString nowhere = folder + "нет такой папки/" + c.File;
    FAsked.clear();
    Expect(true, nowhere);
    Expect(true);
    Click(c.Button);
    ASSERT_EQ(FAsked.size(), 2);
    EXPECT_EQ(FAsked[1].Type, TqvkDialogRequest::mtError);
    EXPECT_TRUE(FAsked[1].Text.startsWith(QString::fromUtf8("Не удалось записать файл ") + nowhere + "\r\n"))
        << FAsked[1].Text.toStdString();
  }

  Records({0});
  Click("btnReadAllLogs");
  ASSERT_EQ(Grid()->rowCount(), 1);
  const QString nowhere = folder + "нет такой папки/Logs_3.csv";
  FAsked.clear();
  Expect(true, nowhere);
  Expect(true);
  Click("btnSaveAllLogs");
  ASSERT_EQ(FAsked.size(), 2);
  EXPECT_EQ(FAsked[1].Caption, QString::fromUtf8("Протоколы"));
  EXPECT_EQ(FAsked[1].Type, TqvkDialogRequest::mtError);
  EXPECT_TRUE(FAsked[1].Text.startsWith(QString::fromUtf8("Не удалось записать файл ") + nowhere + "\r\n"))
      << FAsked[1].Text.toStdString();
  EXPECT_FALSE(QFileInfo::exists(nowhere));
}

namespace {

// aCount access records of the users 1 to 7, five seconds apart from 2024-07-28 10:00:00 on (no
// two of them within three seconds of each other for one user).
void ManyRecords(zkemu::TZKEmulator &aEmu, int aCount) {
  const QDateTime base(QDate(2024, 7, 28), QTime(10, 0, 0));
  for (int i = 0; i < aCount; ++i) {
    const QDateTime t = base.addSecs(qint64(i) * 5);
    zkemu::TAttRecord r;
    r.Uid = uint16_t(i % 7 + 1);
    r.UserId = std::to_string(i % 7 + 1);
    r.Verify = 1;
    r.Time = {t.date().year(), t.date().month(), t.date().day(), t.time().hour(), t.time().minute(), t.time().second()};
    aEmu.Terminal().AddAttRecord(r);
  }
}

} // namespace

// A terminal's log of thousands of records read again and again: every record is one row, the
// grid and the CSV keep their size, and the rows stay numbered in time order.
// A reading names each key as the cache has it when the reading runs: a live event before it, which
// named the key by the name it had then, leaves nothing behind that the reading would take.
TEST_F(LogsTab, AReadingAfterLiveEventsNamesKeysAsTheCacheHasThemThen) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
  User(5, "Ivanov");
  Records({0});
  ASSERT_TRUE(BindAndConnect());
  Click("btReadKeyFull");
  Page->AddEvent(TBIOEvent::CreateEvent(3, 0, 5, EncodeDateTime(2024, 8, 1, 9, 0, 0, 0)).get());
  ASSERT_EQ(Column(3).last(), "Ivanov");
  std::unique_ptr<TBIOKey> key = Device->KeysCash()->GetValue(5);
  ASSERT_TRUE(key);
  key->SetOwner(QStringLiteral("Sidorov"));
  ASSERT_TRUE(Device->KeysCash()->AddKey(key.get()));
  zkemu::TAttRecord r;
  r.Uid = 5;
  r.UserId = "5";
  r.Verify = 1;
  r.Time = {2024, 8, 2, 12, 0, 0};
  Emu->Terminal().AddAttRecord(r);
  Click("btnReadAllLogs");
  ASSERT_FALSE(Column(3).isEmpty());
  EXPECT_EQ(Column(3).last(), "Sidorov") << Column(3).join('|').toStdString();
}

TEST_F(LogsTab, ReadingTheLogAgainAddsNoRecordTwice) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
  constexpr int cRecords = 3000;
  ManyRecords(*Emu, cRecords);
  // Records of one user two seconds apart are one passage; four seconds apart they are two.
  Records({0, 2, 6});
  ASSERT_TRUE(BindAndConnect());
  for (int reading = 1; reading <= 3; ++reading) {
    SCOPED_TRACE(reading);
    Click("btnReadAllLogs");
    ASSERT_EQ(Grid()->rowCount(), cRecords + 2);
  }
  EXPECT_EQ(Emu->Terminal().AttRecords().size(), size_t(cRecords + 3));
  const QStringList numbers = Column(0);
  EXPECT_EQ(numbers.first(), "1");
  EXPECT_EQ(numbers.last(), QString::number(cRecords + 2));
  const QString file = FDir.path() + "/UserGXProtocols/Logs_3.csv";
  Expect(true, file);
  Expect(true);
  Click("btnSaveAllLogs");
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll().count("\r\n"), cRecords + 3);
}

// A new terminal connected shows nothing of the one before: not its log rows with their key
// names, not its access count, not its events.
TEST_F(LogsTab, ANewConnectionEmptiesTheLogsOfTheTerminalBefore) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
  User(5, "Ivanov");
  Records({0, 10});
  ASSERT_TRUE(BindAndConnect());
  Click("btReadKeyFull");
  Click("btnReadAllLogs");
  Click("btReadLog");
  Page->AddEvent(TBIOEvent::CreateEvent(3, 28, 5, EncodeDateTime(2024, 8, 1, 9, 0, 0, 0)).get());
  ASSERT_EQ(Grid()->rowCount(), 3);
  ASSERT_EQ(Column(3).first(), "Ivanov");
  ASSERT_EQ(C<QLabel>("lbAccessLogCount")->text(), "2");
  ASSERT_EQ(C<QListWidget>("lbDeviceEvents")->count(), 1);
  // A second terminal side by side, with the same device number and no records.
  std::unique_ptr<zkemu::TZKEmulator> first = std::move(Emu);
  const std::shared_ptr<TZKDevice> firstDevice = Device;
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
  ASSERT_TRUE(BindAndConnect());
  EXPECT_EQ(Grid()->rowCount(), 0);
  EXPECT_EQ(C<QLabel>("lbAccessLogCount")->text(), "0");
  EXPECT_EQ(C<QListWidget>("lbDeviceEvents")->count(), 0);
  EXPECT_EQ(C<QTreeWidget>("lvAccessLog")->topLevelItemCount(), 0);
  // Its own log reads into the empty grid: a record of a user neither terminal knows.
  zkemu::TAttRecord r;
  r.Uid = 8;
  r.UserId = "8";
  r.Time = {2024, 7, 28, 10, 0, 20};
  Emu->Terminal().AddAttRecord(r);
  Click("btnReadAllLogs");
  EXPECT_EQ(Column(1), QStringList{"28.07.24 10:00:20"});
  EXPECT_EQ(Column(3), QStringList{"?"});
  // The first terminal connected again shows its rows again, not fewer.
  Page->SetCurrentDevice(firstDevice);
  ASSERT_TRUE(Page->ConnectAndInitDevice(false));
  Click("btnReadAllLogs");
  EXPECT_EQ(Grid()->rowCount(), 2);
  Page->SetCurrentDevice(nullptr);
}

// The grid sorted by a header: the "№" of each row goes with its row, and the header marks the
// sorted column and its direction; a reading sorts by time again and numbers the rows anew.
TEST_F(LogsTab, TheNumberTravelsWithItsRowAndTheHeaderMarksTheSort) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
  for (const auto &[uid, name] : {std::pair<int, const char *>{5, "Boris"}, {6, "Anna"}, {7, "Viktor"}}) {
    User(uid, name);
    zkemu::TAttRecord r;
    r.Uid = uint16_t(uid);
    r.UserId = std::to_string(uid);
    r.Time = {2024, 7, 28, 10, uid, 0};
    Emu->Terminal().AddAttRecord(r);
  }
  ASSERT_TRUE(BindAndConnect());
  Click("btReadKeyFull");
  ShowTab("tsLogsMain");
  Click("btnReadAllLogs");
  QHeaderView *header = C<QTableView>("sgLog")->horizontalHeader();
  EXPECT_EQ(Column(3), (QStringList{"Boris", "Anna", "Viktor"}));
  EXPECT_EQ(Column(0), (QStringList{"1", "2", "3"}));
  EXPECT_TRUE(header->isSortIndicatorShown());
  EXPECT_EQ(header->sortIndicatorSection(), 1);
  EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);
  const auto clickHeader = [header](int aSection) {
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(aSection) + header->sectionSize(aSection) / 2, header->height() / 2));
  };
  clickHeader(3);
  EXPECT_EQ(Column(3), (QStringList{"Anna", "Boris", "Viktor"}));
  EXPECT_EQ(Column(0), (QStringList{"2", "1", "3"}));
  EXPECT_EQ(header->sortIndicatorSection(), 3);
  EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);
  clickHeader(3);
  EXPECT_EQ(Column(0), (QStringList{"3", "1", "2"}));
  EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
  clickHeader(0);
  EXPECT_EQ(Column(0), (QStringList{"1", "2", "3"}));
  Screenshot(Page.get(), QStringLiteral("devicepage_standalone_tsLogsMain_sorted.png"));
  // A live event is numbered by its place at the end; a reading sorts by time and numbers anew.
  clickHeader(3);
  Page->AddEvent(TBIOEvent::CreateEvent(3, 28, 6, EncodeDateTime(2024, 7, 28, 9, 0, 0, 0)).get());
  EXPECT_EQ(Column(0).last(), "4");
  Click("btnReadAllLogs");
  EXPECT_EQ(Column(3), (QStringList{"Anna", "Boris", "Anna", "Viktor"}));
  EXPECT_EQ(Column(0), (QStringList{"1", "2", "3", "4"}));
  EXPECT_EQ(header->sortIndicatorSection(), 1);
  EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);
}

// A terminal that stops answering in the middle of the log's transfer, or a reading cancelled
// there: the user is told, and the grid shows nothing of earlier readings as if it were this one's.
// The terminal keeps its log, and the next reading shows it whole.
TEST_F(LogsTab, ALogReadThatDoesNotEndSaysSoAndShowsNothingStale) {
  // Paced slices: the log (3,000 records, two slices) takes a moment per slice, so that the
  // window's tick holds the second slice once the first one is on its way.
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22", "1", [](zkemu::TEmulatorSettings &s) { s.PacingMs = 150; }));
  constexpr int cRecords = 3000;
  ManyRecords(*Emu, cRecords);
  ASSERT_TRUE(BindAndConnect());
  Page->Runner().OverlayDelayMs = 0;
  Page->resize(500, 400);
  Click("btnReadAllLogs");
  ASSERT_EQ(Grid()->rowCount(), cRecords);
  auto *sdk = dynamic_cast<TZKStandaloneSDK *>(Device->Transport());
  ASSERT_TRUE(sdk);
  struct TCase {
    const char *Name;
    bool Cancel;
    const char *Told;
  };
  const TCase cases[] = {{"the terminal stalls", false, "Не удалось считать протокол из прибора!"},
                         {"the user cancels", true, "Чтение протокола из прибора прервано!"}};
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    // A stall is noticed after 3 s here, not the driver's usual 5 s; a cancel comes before that.
    sdk->Control()->SetTimeout(c.Cancel ? 60000 : 3000);
    const int slices = Emu->Terminal().CommandCount(zkemu::CMD_DATA_RDY);
    const int holds = Emu->Holds();
    bool held = false, pressed = false;
    gxgui::TFreezeProbe probe;
    probe.FOnTick = [&] {
      if (!held && Emu->Terminal().CommandCount(zkemu::CMD_DATA_RDY) > slices) {
        held = true;
        Emu->SetFault(zkemu::CMD_DATA_RDY, {zkemu::TFault::Hold, 60000, true});
      }
      // The stall is noticed when the driver's time on the page's clock has run out.
      if (!c.Cancel) ClockFollowsHolds();
      TBlurProgress *o = Page->Runner().Overlay();
      if (c.Cancel && held && !pressed && Emu->Holds() > holds && o && o->CancelButton()->isVisible()) {
        pressed = true;
        Screenshot(Page.get(), QStringLiteral("devicepage_standalone_tsLogsMain_stalled.png"));
        QTest::mouseClick(o->CancelButton(), Qt::LeftButton);
      }
    };
    Expect(true);
    Click("btnReadAllLogs");
    EXPECT_TRUE(held);
    EXPECT_GT(Emu->Holds(), holds);
    EXPECT_EQ(pressed, c.Cancel);
    ASSERT_FALSE(FAsked.isEmpty());
    EXPECT_EQ(FAsked.last().Caption, QString::fromUtf8("Протоколы"));
    EXPECT_EQ(FAsked.last().Text, QString::fromUtf8(c.Told));
    EXPECT_EQ(Grid()->rowCount(), 0);
    EXPECT_FALSE(C<QPushButton>("btnSaveAllLogs")->isEnabled());
    Emu->ClearFaults();
    Emu->ReleaseHolds();
    EXPECT_EQ(Emu->Terminal().AttRecords().size(), size_t(cRecords));
    // Read again: the whole log.
    sdk->Control()->SetTimeout(60000);
    ASSERT_TRUE(WaitFor([&] { return !Page->Busy(); }));
    if (!Device->Connected()) ASSERT_TRUE(Page->ConnectAndInitDevice(false));
    Click("btnReadAllLogs");
    EXPECT_EQ(Grid()->rowCount(), cRecords);
  }
}

// A log of 100,000 records, each one of its own, is read whole, and the "№" column shows every
// number whole, the six-digit ones too.
TEST_F(LogsTab, TheNumberColumnShowsTheNumbersOfALargeLogWhole) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
  zkemu::FillMadeUp(Emu->Terminal(), 50, 100000);
  ASSERT_TRUE(BindAndConnect());
  ShowTab("tsLogsMain");
  Click("btnReadAllLogs");
  ASSERT_EQ(Grid()->rowCount(), 100000);
  QTableView *view = C<QTableView>("sgLog");
  const int margin = view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
  for (const char *number : {"9999", "10000", "99999", "100000"})
    EXPECT_LE(view->fontMetrics().horizontalAdvance(QLatin1String(number)) + 2 * margin, view->columnWidth(0)) << number;
  view->scrollToBottom();
  QCoreApplication::processEvents();
  Screenshot(Page.get(), QStringLiteral("devicepage_standalone_tsLogsMain_100000.png"));
}

// Each operation record reads as its own text: the codes of group 128 through their table (with
// the fields of their message), its verification codes 1032 and 1033 left out (the access log
// has them), the door, alarm and button codes of the other groups by name, a code without a text
// as a row without one. Ticked "все операции", every record as the terminal sent it, 1033 too.
// The door codes of the standalone terminal go back to it as its door state.
TEST_F(LogsTab, EveryOperationCodeReadsAsItsText) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
  ASSERT_TRUE(BindAndConnect());
  struct TCase {
    int Group;
    quint32 Code;
    const char *Message;
    const char *Text; // nullptr: no row
  };
  const TCase cases[] = {
      {128, 0, "0:0:0:0:0", "Перезапуск устройства"},
      {128, 203, "203:0:0:0:0", "Перезапуск устройства"},
      {128, 1, "1:0:0:0:0", "Откл. питания"},
      {128, 4, "4:0:0:0:0", "Локальное программирование"},
      {128, 84, "84:0:0:0:0", "Локальное программирование"},
      {128, 5, "5:17:0:0:0", "Изменение параметра 17"},
      {128, 7, "7:3:0:0:0", "Регистрация пароля оператор=3"},
      {128, 8, "8:3:7000007:0:0", "Регистрация карточки № 7000007оператор=3"},
      {128, 9, "9:4:0:0:0", "Удаление сотрудника оператор=4"},
      {128, 10, "10:5:0:0:0", "Удаление отпечатка оператор=5"},
      {128, 11, "11:6:0:0:0", "Удаление пароля оператор=6"},
      {128, 12, "12:7:0:0:0", "Удаление карточки оператор=7"},
      {128, 13, "13:0:0:0:0", "Очистка данных "},
      {128, 21, "21:0:0:0:0", "Установка времени"},
      {128, 22, "22:0:0:0:0", "Восстановление заводских настроек"},
      {128, 23, "23:0:0:0:0", "Удаление протокола доступа"},
      {128, 24, "24:0:0:0:0", "Очистка адм. привилегий"},
      {128, 25, "25:2:0:4:5", "Изменение группы доступа 2 окно1: 4 окно1: 5"},
      {128, 27, "27:9:0:0:0", "Изменение окна времени 9"},
      {128, 28, "28:0:0:0:0", "Изменение параметров двери"},
      {128, 30, "30:12:0:0:0", "Регистрация/изменение ключа 12"},
      {128, 31, "31:13:0:0:0", "Изменение отпечатка 13"},
      {128, 34, "34:0:0:0:0", "Нарушение антипассбэк"},
      {128, 1024, "1024:14:0:0:3", "Правка группы 3 ключ: 14"},
      {128, 1025, "1025:15:0:0:0", "Правка окна времени  идентификатор: 15"},
      {128, 1026, "1026:16:0:0:0", "Правка сотрудника 16"},
      {128, 1032, "1032:1:0:0:0", nullptr},
      {128, 1033, "1033:1:0:0:0", nullptr},
      {128, 1034, "1034:1:0:0:0", "Пароль не верифицирован"},
      {128, 1035, "1035:1:0:0:0", "Отпечаток не верифицирован"},
      {128, 1036, "1036:1:0:0:0", "Карта не верифицирована"},
      {128, 1037, "1037:1:0:0:0", "PIN-код не принят"},
      {128, 1038, "1038:1:0:0:0", "MF-карта не верифицирована"},
      {128, 1064, "1064:1:0:0:0", "Регистрация пальца - тревожный"},
      {128, 1065, "1065:1:0:0:8", "Регистрация пальца длина= 8"},
      {128, 0x7FFFFFFF, "", "Нераспознанное сообщение"},
      {128, 1031, "1031:1:0:0:0", ""},
      {2, 14, "", "Подбор идентификатора"},
      {2, 15, "", "Дверь открыта"},
      {2, 16, "", "Замок открыт/закрыт"},
      {2, 27, "", "Дверь взломана"},
      {2, 31, "", "Дверь закрыта"},
      {2, 149, "", "Взлом корпуса"},
      {2, 152, "", "Восстановление корпуса"},
      {2, 270, "", "Доступ предоставлен (по кнопке)"},
      {2, 271, "", "Проход (по кнопке)"},
      {2, 8301, "", "Выключение сирены"},
      {2, 0xFFFF, "", "Выключение тревоги"},
      {2, 33, "", "Удержание двери"},
      {2, 1033, "", ""},
  };
  int i = 0;
  const auto event = [&i](int aGroup, quint32 aCode, const char *aMessage) {
    // Ten seconds apart: no two records are taken for one.
    std::unique_ptr<TBIOEvent> e =
        TBIOEvent::CreateEvent(3, int(aCode), 0, EncodeDateTime(2024, 1, 2, 3, 0, 0, 0) + (++i * 10) / 86400.0);
    e->SetEventGroupID(aGroup);
    e->SetEventMes(QString::fromUtf8(aMessage));
    return e;
  };
  for (const TCase &c : cases) {
    const int rows = Grid()->rowCount();
    Logs()->OperationLogEvent(event(c.Group, c.Code, c.Message).get());
    if (!c.Text) {
      EXPECT_EQ(Grid()->rowCount(), rows) << c.Group << ":" << c.Code;
      continue;
    }
    ASSERT_EQ(Grid()->rowCount(), rows + 1) << c.Group << ":" << c.Code;
    EXPECT_EQ(Column(2).last(), QString::fromUtf8(c.Text)) << c.Group << ":" << c.Code;
  }
  // The last door code the terminal was told is its door state now (a code after it is none).
  EXPECT_TRUE(WaitFor([&] { return Emu->Terminal().Option("DoorState") == std::optional<std::string>("33"); }))
      << Emu->Terminal().Option("DoorState").value_or("(none)");
  // Every record as the terminal sent it, the verification codes too; a door code tells the
  // terminal nothing then.
  C<QCheckBox>("chbAllOper")->setChecked(true);
  for (const TCase &c : {TCase{128, 1033, "1033:1:0:0:0", "1033:1:0:0:0"}, TCase{128, 1032, "1032:2:0:0:0", "1032:2:0:0:0"},
                         TCase{2, 15, "15:raw", "15:raw"}}) {
    const int rows = Grid()->rowCount();
    Logs()->OperationLogEvent(event(c.Group, c.Code, c.Message).get());
    ASSERT_EQ(Grid()->rowCount(), rows + 1) << c.Code;
    EXPECT_EQ(Column(2).last(), QString::fromUtf8(c.Text)) << c.Code;
  }
  EXPECT_EQ(Emu->Terminal().Option("DoorState"), std::optional<std::string>("33"));
  ShowTab("tsLogsMain");
  Screenshot(Page.get(), QStringLiteral("devicepage_logs_operation_texts.png"));
}

// The access texts that carry a value or come from the record itself: the alcohol content of a
// refused access in ppm, and a code the tab has no text of as the terminal's own message.
TEST_F(LogsTab, AccessTextsOfTheAlcoholRefusalAndOfAnUnknownCode) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
  ASSERT_TRUE(BindAndConnect());
  std::unique_ptr<TBIOEvent> alcohol = TBIOEvent::CreateEvent(3, 0x400001D, 0, EncodeDateTime(2024, 1, 2, 3, 4, 0, 0));
  alcohol->SetKind(125);
  Logs()->AccessLogEvent(alcohol.get());
  std::unique_ptr<TBIOEvent> other = TBIOEvent::CreateEvent(3, 4242, 0, EncodeDateTime(2024, 1, 2, 3, 5, 0, 0));
  other->SetEventMes(QString::fromUtf8("Своё сообщение прибора"));
  Logs()->AccessLogEvent(other.get());
  EXPECT_EQ(Column(2), (QStringList{QString::fromUtf8("Превышено содержание алкоголя (1,25 ppm)"),
                                    QString::fromUtf8("Своё сообщение прибора")}));
}

// A door's record of the operation log tells a terminal reached directly the door's last state
// (its code as the option "DoorState"); a record of another kind leaves it.
TEST_F(LogsTab, ADoorRecordTellsTheTerminalTheDoorsState) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
  ASSERT_TRUE(BindAndConnect());
  const struct {
    int Code;
    const char *Text, *State;
  } cases[] = {{15, "Дверь открыта", "15"},   {27, "Дверь взломана", "27"}, {31, "Дверь закрыта", "31"},
               {33, "Удержание двери", "33"}, {16, "Замок открыт/закрыт", "33"}};
  int minute = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Code);
    std::unique_ptr<TBIOEvent> e = TBIOEvent::CreateEvent(3, c.Code, 0, EncodeDateTime(2024, 1, 2, 3, ++minute, 0, 0));
    Logs()->OperationLogEvent(e.get());
    EXPECT_EQ(Column(2).last(), QString::fromUtf8(c.Text));
    EXPECT_TRUE(WaitFor([&] { return !Page->Runner().Busy() && Emu->Terminal().Option("DoorState") == std::string(c.State); }, 10000))
        << Emu->Terminal().Option("DoorState").value_or("none");
  }
}

// The operation panel's buttons: reading takes the operation log alone into the grid; clearing
// empties the terminal's operation log (its access log stays) and reads it again.
TEST_F(LogsTab, TheOperationPanelReadsAndClearsTheOperationLogAlone) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
  Records({0});
  for (const int second : {10, 20}) {
    zkemu::TOpRecord r;
    r.Operation = 22;
    r.Time = {2024, 7, 28, 11, 0, second};
    Emu->Terminal().AddOpRecord(r);
  }
  ASSERT_TRUE(BindAndConnect());
  C<QPushButton>("btReadOperatesLog")->click();
  EXPECT_EQ(Column(2), (QStringList{QString::fromUtf8("Восстановление заводских настроек"),
                                    QString::fromUtf8("Восстановление заводских настроек")}));
  EXPECT_EQ(Column(1), (QStringList{"28.07.24 11:00:10", "28.07.24 11:00:20"}));
  EXPECT_EQ(Emu->Terminal().OpRecords().size(), 2u);
  C<QPushButton>("btClearOperLog")->click();
  EXPECT_TRUE(Emu->Terminal().OpRecords().empty());
  EXPECT_EQ(Emu->Terminal().AttRecords().size(), 1u);
  EXPECT_TRUE(FAsked.isEmpty());
}

// The switches of the operation log reach the device's event table only while it is connected:
// "без расшифровки" and "только события доступа", each on and off again.
TEST_F(LogsTab, TheOperationSwitchesReachTheConnectedDevice) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
  ASSERT_TRUE(BindAndConnect());
  TBIOEvents *table = Device->Events();
  auto *raw = C<QCheckBox>("chbAllOper");
  auto *onlyAccess = C<QCheckBox>("chbOnlyAccess");
  raw->click();
  EXPECT_TRUE(table->ReadOperationsWihtoutDecode());
  onlyAccess->click();
  EXPECT_TRUE(table->ReadOperationsOnlyAccess());
  raw->click();
  onlyAccess->click();
  EXPECT_FALSE(table->ReadOperationsWihtoutDecode());
  EXPECT_FALSE(table->ReadOperationsOnlyAccess());
  Device->Disconnect();
  raw->click();
  onlyAccess->click();
  EXPECT_FALSE(table->ReadOperationsWihtoutDecode());
  EXPECT_FALSE(table->ReadOperationsOnlyAccess());
}
