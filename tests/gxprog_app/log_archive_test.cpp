// The monthly event archives: which files are months, how they are joined for Polvar and deleted.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "uLogArchive.h"

namespace {

// Each test gets a fresh fixture and so its own temporary folder, which is deleted with it; files
// from one test can't show up in another's month list.
class LogArchive : public ::testing::Test {
protected:
  // A failed ASSERT_TRUE leaves only this helper, not the test that called it. The file is closed
  // when f goes out of scope, so the text is on disk before the archive looks for it.
  void Write(const QString &aName, const QByteArray &aText) {
    QFile f(Folder() + aName);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(aText);
  }
  // A missing file reads as empty, the same as an empty one, so tests that care about existence
  // ask QFile::exists instead.
  QByteArray Read(const QString &aName) {
    QFile f(Folder() + aName);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  QString Folder() const { return FDir.path() + QLatin1Char('/'); }
  QTemporaryDir FDir;
};

} // namespace

TEST_F(LogArchive, MonthsAreTheDevicesValidFilesLatestFirst) {
  Write("3_2024_03_events.log", "a");
  Write("3_2025_01_events.log", "b");
  Write("3_2025_13_events.log", "x");
  Write("3_20x5_02_events.log", "x");
  Write("4_2025_02_events.log", "x");
  Write("3_2025_02_other.log", "x");
  const TLogArchive archive(Folder(), 3);
  // Each month is given as its first day. The other four files drop out for month 13, a letter in
  // the year, device 4 and a different name ending.
  EXPECT_EQ(archive.Months(), (std::vector<QDate>{QDate(2025, 1, 1), QDate(2024, 3, 1)}));
  EXPECT_EQ(archive.FileOf(QDate(2024, 3, 1)), Folder() + "3_2024_03_events.log");
  EXPECT_TRUE(TLogArchive(Folder(), 5).Months().empty());
  EXPECT_TRUE(TLogArchive(Folder() + "none/", 3).Months().empty());
}

TEST_F(LogArchive, AppendingNeedsASourceAndATarget) {
  Write("3_2024_03_events.log", "one\r\n");
  EXPECT_TRUE(TLogArchive::AppendFileContents(Folder() + "3_2024_03_events.log", Folder() + "joined.evt"));
  // The first call created the target; the second must add to its end, which gives the line twice.
  EXPECT_TRUE(TLogArchive::AppendFileContents(Folder() + "3_2024_03_events.log", Folder() + "joined.evt"));
  EXPECT_EQ(Read("joined.evt"), "one\r\none\r\n");
  EXPECT_FALSE(TLogArchive::AppendFileContents(Folder() + "none.log", Folder() + "joined.evt"));
  EXPECT_FALSE(TLogArchive::AppendFileContents(Folder() + "3_2024_03_events.log", "  "));
}

TEST_F(LogArchive, JoinTakesTheMonthsInOrderAndReplacesTheTarget) {
  Write("3_2024_03_events.log", "march\r\n");
  Write("3_2025_01_events.log", "january\r\n");
  Write("out.evt", "old");
  const TLogArchive archive(Folder(), 3);
  // The order is the caller's, not the calendar's: January 2025 goes before March 2024. February
  // 2024 has no file and is passed over without failing the join.
  EXPECT_EQ(archive.Join({QDate(2025, 1, 1), QDate(2024, 2, 1), QDate(2024, 3, 1)}, Folder() + "out.tmp", Folder() + "out.evt"),
            TLogArchive::jJoined);
  EXPECT_EQ(Read("out.evt"), "january\r\nmarch\r\n");
  EXPECT_FALSE(QFile::exists(Folder() + "out.tmp"));
  // No month with a file: nothing is made and the target stays.
  EXPECT_EQ(archive.Join({QDate(2020, 1, 1)}, Folder() + "out.tmp", Folder() + "out.evt"), TLogArchive::jNothing);
  EXPECT_EQ(Read("out.evt"), "january\r\nmarch\r\n");
  // A temporary file that cannot be made: failed, and no half-joined file is left.
  EXPECT_EQ(archive.Join({QDate(2024, 3, 1)}, Folder() + "no/such/out.tmp", Folder() + "out2.evt"), TLogArchive::jFailed);
  EXPECT_FALSE(QFile::exists(Folder() + "out2.evt"));
}

TEST_F(LogArchive, RemoveCountsWhatWentAndPassesOverWhatWasNotThere) {
  Write("3_2024_03_events.log", "a");
  Write("3_2025_01_events.log", "b");
  const TLogArchive archive(Folder(), 3);
  QStringList failed;
  // March 2024 is deleted and counted. January 2020 has no file, so it is neither counted nor
  // listed as failed.
  EXPECT_EQ(archive.Remove({QDate(2024, 3, 1), QDate(2020, 1, 1)}, failed), 1);
  EXPECT_TRUE(failed.isEmpty());
  // The same archive object is asked again, so its month list must follow the deletion.
  EXPECT_EQ(archive.Months(), std::vector<QDate>{QDate(2025, 1, 1)});
}
