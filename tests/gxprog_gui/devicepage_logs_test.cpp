// The logs tab against the emulated terminal: one grid of access and operation records, rows
// within three seconds of an equal one dropped, the CSV export, clearing; real-time events.
#include "devicepage_fixture.h"

#include <QFile>
#include <QListWidget>
#include <QPushButton>
#include <QTableView>

#include "codepage.h"

using namespace pagetest;

namespace {

class LogsTab : public DevicePage {
protected:
  // Access records of user 5 at 10:00:00 plus each offset in seconds.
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
  zkemu::TUser u;
  u.Uid = 5;
  u.UserId = "5";
  u.Name = "Ivanov \"Jr\"";
  Emu->Terminal().AddUser(u);
  // 0 and 2 s apart: one row; 6 s: a second; 10 s: a third.
  Records({0, 2, 6, 10});
  ASSERT_TRUE(BindAndConnect());
  Page->btReadKeyListClick();
  Page->btnReadAllLogsClick();
  ASSERT_EQ(Grid()->rowCount(), 3);
  EXPECT_EQ(Column(1), (QStringList{"28.07.24 10:00:00", "28.07.24 10:00:06", "28.07.24 10:00:10"}));
  EXPECT_EQ(Column(0), (QStringList{"1", "2", "3"}));
  EXPECT_EQ(Column(3).first(), "Ivanov \"Jr\"");
  EXPECT_TRUE(C<QPushButton>("btnSaveAllLogs")->isEnabled());
  // Reading again adds no copy.
  Page->btnReadAllLogsClick();
  EXPECT_EQ(Grid()->rowCount(), 3);

  // The CSV: quoted fields, quotes inside doubled, the header first, CR LF, written in place.
  const QString file = FDir.path() + "/UserGXProtocols/Logs_3.csv";
  Expect(true, file);
  Expect(true);
  Page->btnSaveAllLogsClick();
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
  Page->btnSaveAllLogsClick();
  EXPECT_EQ(LastText(), QString::fromUtf8("Файл протокола существует. Переписать?"));
}

TEST_F(LogsTab, AnEmptyGridIsNotSaved) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
  ASSERT_TRUE(BindAndConnect());
  Expect(true);
  Page->btnSaveAllLogsClick();
  EXPECT_EQ(LastText(), QString::fromUtf8("Список пуст!"));
  EXPECT_FALSE(QDir(FDir.path() + "/UserGXProtocols").exists());
}

TEST_F(LogsTab, ClearingEmptiesTheTerminalAndTheGrid) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
  Records({0, 30});
  ASSERT_TRUE(BindAndConnect());
  Page->btnReadAllLogsClick();
  ASSERT_EQ(Grid()->rowCount(), 2);
  Page->btnClearAllLogsClick();
  EXPECT_EQ(Grid()->rowCount(), 0);
  EXPECT_TRUE(Emu->Terminal().AttRecords().empty());
  // The same records again after clearing appear again.
  Records({0});
  Page->btnReadAllLogsClick();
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
  for (int i = 0; i < 4; ++i) Page->AccessLogEvent(event(26, i * 10).get());
  Page->AccessLogEvent(event(72, 50, 250).get());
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
  EXPECT_EQ(Page->ListArchiveMonths(), (QStringList{"01.01.2025", "01.03.2024"}));
  Expect(true, QString::fromUtf8("январь 2025"));
  Page->btViewArchiveEventsClick();
  ASSERT_EQ(Grid()->rowCount(), 1);
  EXPECT_EQ(Column(2).first(), QString::fromUtf8("Запрет доступа"));
  // Appending a month file to another.
  EXPECT_TRUE(TDeviceFrame::AppendFileContents(folder + "3_2024_03_events.log", folder + "joined.evt"));
  EXPECT_FALSE(TDeviceFrame::AppendFileContents(folder + "none.log", folder + "joined.evt"));
  EXPECT_FALSE(TDeviceFrame::AppendFileContents(folder + "3_2024_03_events.log", "  "));
}
