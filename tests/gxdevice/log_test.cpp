/*
 * Checks a device's log through real files: each test runs in a temporary current directory, so
 * relative paths such as DevConf/GX/Log stay inside it. A manual clock supplies the times that go
 * into lines and file names, which is why each device gets it before its first line. The tests add
 * lines through the device's log list, then compare the pending flag, the counters, the folder
 * listing and the decoded file text.
 */
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include "BIOClassesUnt.h"
#include "codepage.h"
#include "gxdevice_fixture.h"
#include "qvkClock.h"

namespace {

// A folder that does not exist gives an empty list too, so the tests need not create it before
// asserting that nothing was written.
QStringList LogFiles() {
  return QDir(QStringLiteral("DevConf/GX/Log")).entryList(QDir::Files, QDir::Name);
}

// A file that cannot be opened reads as an empty string, so a comparison with expected text fails
// instead of stopping the test.
QString ReadAnsi(const QString &aFile) {
  QFile f(aFile);
  if (!f.open(QIODevice::ReadOnly)) return QString();
  return CodePage::AnsiToString(f.readAll());
}

class LogTest : public ::testing::Test {
protected:
  // Declared before FCurrent, whose initialiser needs its path; members are destroyed in reverse
  // order, so FCurrent also goes first.
  TTempDir FDir;
  TCurrentDir FCurrent{FDir.Path()};
  // The devices' clock, which their log lines and file names read.
  TqvkManualClock FClock{EncodeDateTime(2024, 3, 13, 8, 5, 9, 0)};
};

} // namespace

TEST_F(LogTest, LineWithTheSaveFlagIsWrittenAtOnce) {
  TBIODevice d(5, 4370, QStringLiteral("10.0.0.5"), tpStandalone);
  d.SetClock(FClock);
  TBIOLog *log = d.LogList();
  int changed = 0;
  log->OnLogChanged = [&](QObject *) { ++changed; };
  EXPECT_TRUE(log->AddLog(QStringLiteral("Connect@"), false));
  // Without the save flag the line stays in memory and marks the log as changed; the next saved
  // line writes both and clears the mark.
  EXPECT_TRUE(LogFiles().isEmpty());
  EXPECT_TRUE(log->LogChanged());
  EXPECT_TRUE(log->AddLog(QStringLiteral("WriteKey@5"), true));
  EXPECT_FALSE(log->LogChanged());
  EXPECT_EQ(changed, 2);
  ASSERT_EQ(LogFiles(), QStringList{QStringLiteral("5_2024_03_13_08_05_09.log")});
  // The later lines are stamped 8:05:10, but the file keeps the name it got at its first save.
  FClock.AdvanceMs(1000);
  log->AddToCore(QStringLiteral("Keys@3"), true);
  log->AddFromCore(QStringLiteral("x"), true);
  ASSERT_EQ(LogFiles().size(), 1); // the same part is rewritten
  const QString text = ReadAnsi(QStringLiteral("DevConf/GX/Log/5_2024_03_13_08_05_09.log"));
  EXPECT_EQ(text, QStringLiteral("13.03.2024 8:05:09  Connect@\r\n13.03.2024 8:05:09  WriteKey@5\r\n"
                                 "<--13.03.2024 8:05:10  Keys@3\r\n-->13.03.2024 8:05:10  x\r\n"));
}

TEST_F(LogTest, PartsFollowEveryFifteenThousandLines) {
  TBIODevice d(5, 4370, QString(), tpStandalone);
  d.SetClock(FClock);
  TBIOLog *log = d.LogList();
  // These 15000 lines fill the part without writing it. The next one exceeds the limit and forces
  // a write without the save flag: the file gets 15001 lines, memory is emptied and the part index
  // becomes 2.
  for (int i = 1; i <= TBIOLog::cMaxLines; ++i) log->AddLog(QString::number(i), false);
  EXPECT_TRUE(LogFiles().isEmpty());
  log->AddLog(QStringLiteral("15001"), false);
  ASSERT_EQ(LogFiles(), QStringList{QStringLiteral("5_2024_03_13_08_05_09.log")});
  EXPECT_EQ(log->Count(), 0);
  EXPECT_EQ(log->PartIndex(), 2);
  EXPECT_EQ(ReadAnsi(QStringLiteral("DevConf/GX/Log/5_2024_03_13_08_05_09.log")).count(QLatin1String("\r\n")), 15001);
  log->AddLog(QStringLiteral("next"), true);
  EXPECT_EQ(LogFiles(), (QStringList{QStringLiteral("5_2024_03_13_08_05_09 (2).log"), QStringLiteral("5_2024_03_13_08_05_09.log")}));
}

TEST_F(LogTest, AfterThePartLimitANewNameStarts) {
  TBIODevice d(5, 4370, QString(), tpStandalone);
  d.SetClock(FClock);
  TBIOLog *log = d.LogList();
  log->AddLog(QStringLiteral("first"), true);
  // Part 125 is still written under the first name.
  log->SetPartIndex(TBIOLog::cMaxParts);
  log->AddLog(QStringLiteral("part 125"), true);
  EXPECT_TRUE(LogFiles().contains(QStringLiteral("5_2024_03_13_08_05_09 (125).log")));
  // One past the limit, the next save returns to part 1 under a name taken from the clock, here a
  // minute later.
  log->SetPartIndex(TBIOLog::cMaxParts + 1);
  FClock.AdvanceMs(60000);
  log->AddLog(QStringLiteral("later"), true);
  EXPECT_EQ(log->PartIndex(), 1);
  EXPECT_TRUE(LogFiles().contains(QStringLiteral("5_2024_03_13_08_06_09.log")));
}

TEST_F(LogTest, NegativeIDWritesNoFile) {
  TBIODevice d(-1, 4370, QString(), tpStandalone);
  d.SetClock(FClock);
  // The result tells whether the file was written; the line itself stays pending.
  EXPECT_FALSE(d.LogList()->AddLog(QStringLiteral("x"), true));
  EXPECT_TRUE(d.LogList()->LogChanged());
  EXPECT_TRUE(LogFiles().isEmpty());
}

TEST_F(LogTest, DebugModeLogsProgressConnectionsAndErrors) {
  TBIODevice d(7, 4370, QString(), tpStandalone);
  d.SetClock(FClock);
  d.SetLastError(3, QStringLiteral("quiet"));
  d.SetConnected(true);
  EXPECT_EQ(d.LogList()->Count(), 0);
  d.SetDebugMode(true);
  d.DoProgress(1, 2, 314, true, {QStringLiteral("text")});
  d.SetConnected(false);
  // A negative code leaves no line even in debug mode, so three lines are expected, not four.
  d.SetLastError(-3, QStringLiteral("not logged"));
  d.SetLastError(4, QStringLiteral("Нет связи"));
  const QStringList lines = d.LogList()->ToStringList();
  ASSERT_EQ(lines.size(), 3);
  EXPECT_TRUE(lines[0].endsWith(QLatin1String("  Progress@Step: 1 , StepCount: 2, ActionID: 314, Success: True")));
  EXPECT_TRUE(lines[1].endsWith(QLatin1String("  Connected@False")));
  EXPECT_TRUE(lines[2].endsWith(QStringLiteral("  SetLastError@Code: 4, Msg: Нет связи")));
  EXPECT_EQ(d.LastError().Code, 4);
  EXPECT_EQ(LogFiles().size(), 1);
}

TEST_F(LogTest, ArchiveFilesByMonth) {
  TBIODevice d(5, 4370, QString(), tpStandalone);
  d.SetClock(FClock);
  d.LogList()->AddToArchive(QStringLiteral("13-03-2024-08:05:09@5@17@30@Вход"));
  d.LogList()->AddToArchive(QStringLiteral("14-03-2024-10:00:00@5@18@30@Выход"));
  // A time that cannot be parsed files the event under December 1899, and a line of separators
  // alone creates no file.
  d.LogList()->AddToArchive(QStringLiteral("not a time@5@1@1@x"));
  d.LogList()->AddToArchive(QStringLiteral("@@"));
  EXPECT_EQ(ReadAnsi(QStringLiteral("5_2024_03_events.log")),
            QStringLiteral("13-03-2024-08:05:09@5@17@30@Вход\r\n14-03-2024-10:00:00@5@18@30@Выход\r\n"));
  EXPECT_EQ(ReadAnsi(QStringLiteral("5_1899_12_events.log")), QStringLiteral("not a time@5@1@1@x\r\n"));
  EXPECT_EQ(QDir().entryList({QStringLiteral("*_events.log")}, QDir::Files).size(), 2);

  // Once the log has a file, the archive goes beside it.
  d.LogList()->AddLog(QStringLiteral("x"), true);
  // The month comes from the event's own date: the clock still stands in March.
  d.LogList()->AddToArchive(QStringLiteral("01-04-2024-00:00:00@5@1@1@y"));
  EXPECT_TRUE(QFile::exists(QStringLiteral("DevConf/GX/Log/5_2024_04_events.log")));
}

TEST_F(LogTest, ArchiveWriteFailureLeavesALine) {
  TBIODevice d(6, 4370, QString(), tpStandalone);
  d.SetClock(FClock);
  ASSERT_TRUE(QDir().mkpath(QStringLiteral("6_2024_03_events.log"))); // a folder where the file should be
  d.LogList()->AddToArchive(QStringLiteral("13-03-2024-08:05:09@6@1@1@x"));
  ASSERT_EQ(d.LogList()->Count(), 1);
  EXPECT_TRUE(d.LogList()->Get(0).endsWith(QStringLiteral("  Ошибка записи в файл события: 13-03-2024-08:05:09@6@1@1@x")));
  // The line about the failure is kept in memory only.
  EXPECT_TRUE(LogFiles().isEmpty());
}
