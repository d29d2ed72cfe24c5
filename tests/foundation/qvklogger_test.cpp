/*
 * Puts lines into a logger and compares the files it leaves in a temporary folder. Two clocks
 * moved by hand drive it: one gives the date for stamps and file names, the other paces the
 * logger's own saving thread. Lines wait in a buffer until a save by call, by interval, on adding
 * or on destroy writes them, so a test brings one of these about before it reads. Where the thread
 * has to act, a test waits for its looks at the pacing clock or for a file to turn up.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>
#include <thread>
#include <vector>

#include "codepage.h"
#include "qvkClock.h"
#include "qvklogger.h"
#include "serverrun.h"

namespace {

const TDateTime Start = EncodeDateTime(2024, 11, 6, 14, 3, 7, 123);

// The lines of a log file; every line must end in CR LF.
QStringList ReadLog(const QString &aFileName) {
  QFile f(aFileName);
  // A file that cannot be opened comes back as one odd line, so a comparison with the expected
  // lines fails and shows why.
  if (!f.open(QIODevice::ReadOnly)) return {QStringLiteral("<missing>")};
  const QByteArray bytes = f.readAll();
  EXPECT_TRUE(bytes.endsWith("\r\n")) << aFileName.toStdString();
  QStringList lines = CodePage::AnsiToString(bytes).split(QStringLiteral("\r\n"));
  // The split leaves an empty piece after the final CR LF: "a\r\n" gives "a" and "", and the
  // second is no line.
  lines.removeLast();
  return lines;
}

// Sorted by name, which for stamped names is also the order of time. A folder that does not exist
// gives an empty list.
QStringList Files(const QString &aFolder) {
  return QDir(aFolder).entryList(QDir::Files, QDir::Name);
}

// A manual clock that counts the looks at its monotonic reading: only the logger's thread looks,
// so a test knows that thread has seen where the clock stands.
class TLookedAtClock : public TqvkManualClock {
public:
  std::int64_t MonotonicNs() const override {
    // Counted before the time is read, so a look counted after a clock step is sure to read the
    // new time.
    ++FLooks;
    return TqvkManualClock::MonotonicNs();
  }
  // Until the thread has looked aLooks more times (enough for one whole pass of its loop).
  bool Seen(int aLooks = 3) const {
    const std::uint64_t from = FLooks.load();
    return serverrun::WaitUntil([&] { return FLooks.load() >= from + std::uint64_t(aLooks); });
  }
  // Raised on the logger's thread inside a const method and read on the test's thread, hence both
  // mutable and atomic.
  mutable std::atomic<std::uint64_t> FLooks{0};
};

class LoggerTest : public ::testing::Test {
protected:
  QTemporaryDir FDir;
  // The wall date the stamps and file names read, and the clock that paces the saves.
  TManualClock FClock{Start};
  // The logger keeps looking at this very object from its thread, so it has to outlive the logger.
  // It does, as each logger is a local of a test body and goes before the fixture.
  TLookedAtClock FPace;
  // The wall date moves first. The pacing clock may set off a save at once, and that save must
  // already find the new date for its file name.
  void Advance(std::int64_t aMs) {
    FClock.AdvanceMs(aMs);
    FPace.AdvanceMs(aMs);
  }
  QString Path(const QString &aName) const { return FDir.filePath(aName); }
  std::unique_ptr<TqvkCustomLogger> NewLogger(const QString &aTemplate, std::uint32_t aInterval = 0) {
    auto l = std::make_unique<TqvkCustomLogger>(FPace);
    // An empty template is passed on empty: joined to the folder it would become a path, and the
    // case without a file name could not be tested.
    l->SetFileName(aTemplate.isEmpty() ? QString() : Path(aTemplate));
    l->SetSaveInterval(aInterval);
    return l;
  }
};

} // namespace

TEST_F(LoggerTest, LineFormatAndFileName) {
  auto log = NewLogger("Log/a_log <yyyy-mm-dd hh-nn-ss>.log");
  EXPECT_EQ(log->SaveInterval(), 0u);
  log->Add("message");
  log->Add("message"); // same stamp, same text: one line
  log->Add(QStringList{"a", "b", "c"});
  // An empty list still makes a line, with the stamp and its tab and nothing behind them.
  log->Add(QStringList{});
  log->Add(QString::fromUtf8("Прибор"));
  // Destroying the logger saves the buffer and ends its thread, so the file is complete when it is
  // read.
  log.reset();

  const QString file = Path("Log/a_log 2024-11-06 14-03-07.log");
  EXPECT_EQ(ReadLog(file), (QStringList{"<2024.11.06 14:03:07.123>\tmessage",
                                        "<2024.11.06 14:03:07.123>\ta\tb\tc",
                                        "<2024.11.06 14:03:07.123>\t",
                                        QString::fromUtf8("<2024.11.06 14:03:07.123>\tПрибор")}));
  // Read again as raw bytes, because ReadLog has already decoded them. The first letter is CF in
  // Windows-1251, where UTF-8 would have D0 9F.
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_TRUE(f.readAll().contains("\t\xCF\xF0\xE8\xE1\xEE\xF0\r\n")) << "Windows-1251, no BOM";
}

TEST_F(LoggerTest, StampSettings) {
  auto log = NewLogger("plain.log");
  // The letters mm occur twice: after yyyy they give the month, 11, and after hh the minute, 03.
  EXPECT_EQ(log->DateTimeFormat(), "<yyyy.mm.dd hh:mm:ss.zzz>");
  log->SetDateTimeFormat("[hh:nn]");
  log->Add("x");
  // The format is applied when a line is added, so three styles can stand in one file. An empty
  // format falls back to a plain date and time without milliseconds, and with stamps off the tab
  // goes too.
  log->SetDateTimeFormat("");
  log->Add("y");
  log->SetAddDateTime(false);
  log->Add("z");
  log.reset();
  EXPECT_EQ(ReadLog(Path("plain.log")), (QStringList{"[14:03]\tx", "06.11.2024 14:03:07\ty", "z"}));
}

TEST(Logger, ResolveFileName) {
  // Each closed pair of angle brackets is replaced by the formatted date, and an empty pair
  // vanishes. A bracket without its partner stays as text: "<yyyy>a<b" becomes "2024a<b".
  const char *cases[][2] = {
      {"Log/a_log <yyyy-mm-dd hh-nn-ss>.log", "Log/a_log 2024-11-06 14-03-07.log"},
      {"<yyyy>/x <hh-nn>.log", "2024/x 14-03.log"},
      {"plain.log", "plain.log"},
      {"a<b", "a<b"},
      {"<yyyy>a<b", "2024a<b"},
      {"a>b<", "a>b<"},
      {"<>x", "x"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(TqvkCustomLogger::ResolveFileName(c[0], Start), QString(c[1])) << c[0];
}

TEST_F(LoggerTest, NothingToSaveWritesNothing) {
  auto log = NewLogger("Log/a.log");
  EXPECT_TRUE(log->SaveLog());
  log.reset();
  EXPECT_FALSE(QDir(Path("Log")).exists()) << "no folder for an empty buffer";

  auto unnamed = NewLogger("");
  unnamed->Add("x");
  // Without a file name a save counts as done even with a line waiting, so the caller sees no
  // failure.
  EXPECT_TRUE(unnamed->SaveLog());
  unnamed.reset();
  EXPECT_TRUE(Files(FDir.path()).isEmpty());
}

TEST_F(LoggerTest, SavesEveryThirtySecondsAndOnDestroy) {
  auto log = NewLogger("Log/a_log <yyyy-mm-dd hh-nn-ss>.log", 30000);
  const QString folder = Path("Log");
  log->Add("one");
  // One millisecond short of the 30,000 of the interval; the wall date is now 14:03:37.122, the
  // stamp that "still one" gets below.
  Advance(29999);
  ASSERT_TRUE(FPace.Seen());
  EXPECT_TRUE(Files(folder).isEmpty()) << "saved 1 ms before its interval";
  log->Add("still one");
  Advance(1);
  // The first file must be there before "two" is added, or that line could slip into the first
  // save.
  ASSERT_TRUE(serverrun::WaitUntil([&] { return Files(folder).size() == 1; }));
  log->Add("two");
  Advance(29999);
  ASSERT_TRUE(FPace.Seen());
  EXPECT_EQ(Files(folder).size(), 1) << "the second save came 1 ms early";
  Advance(1);
  ASSERT_TRUE(serverrun::WaitUntil([&] { return Files(folder).size() == 2; }));
  log->Add("three");
  // Only a third of the next interval has passed, so the last file can come from the destroy
  // alone, at 14:04:17.
  Advance(10000);
  log.reset();

  const QStringList files = Files(folder);
  ASSERT_EQ(files, (QStringList{"a_log 2024-11-06 14-03-37.log", "a_log 2024-11-06 14-04-07.log",
                                "a_log 2024-11-06 14-04-17.log"}));
  // The file name holds the time of the save and the stamps the time of each Add: "one" from
  // 14:03:07 lies in the file of 14:03:37.
  EXPECT_EQ(ReadLog(folder + "/" + files[0]),
            (QStringList{"<2024.11.06 14:03:07.123>\tone", "<2024.11.06 14:03:37.122>\tstill one"}));
  EXPECT_EQ(ReadLog(folder + "/" + files[1]), (QStringList{"<2024.11.06 14:03:37.123>\ttwo"}));
  EXPECT_EQ(ReadLog(folder + "/" + files[2]), (QStringList{"<2024.11.06 14:04:07.123>\tthree"}));
}

// The interval is counted on the pacing clock alone: the wall date put right, forward or back,
// neither brings the next save on nor puts it off.
TEST_F(LoggerTest, WallClockStepsDoNotMoveTheNextSave) {
  auto log = NewLogger("paced <hh-nn-ss>.log", 30000);
  log->Add("one");
  Advance(10000);
  // Dates count in days, so these steps are a day on, an hour back, and then the right time again,
  // 10 seconds after the start.
  for (const TDateTime wall : {Start + 1.0, Start - 1.0 / 24, Start + 10000.0 / MSecsPerDay}) {
    FClock.Set(wall);
    ASSERT_TRUE(FPace.Seen());
    EXPECT_TRUE(Files(FDir.path()).isEmpty()) << "a wall step brought the save on";
  }
  // With the 10,000 ms from before this makes 29,999, the last moment without a save.
  Advance(19999);
  ASSERT_TRUE(FPace.Seen());
  EXPECT_TRUE(Files(FDir.path()).isEmpty());
  Advance(1);
  ASSERT_TRUE(serverrun::WaitUntil([&] { return Files(FDir.path()).size() == 1; }));
}

// A stop ends the thread's wait for the next save at once, without the clock moving on.
TEST_F(LoggerTest, TerminateEndsTheWaitWithoutMovingTheClock) {
  for (const std::uint32_t interval : {0u, 30000u}) {
    auto log = NewLogger("stop.log", interval);
    log->Add("kept");
    ASSERT_TRUE(FPace.Seen(1));
    // The qualified call goes past the counting override, so the test's own look is not taken for
    // one by the thread.
    const std::int64_t before = FPace.TqvkManualClock::MonotonicNs();
    log->Terminate();
    const bool ended = log->WaitFor(10000);
    EXPECT_TRUE(ended) << "interval " << interval;
    EXPECT_EQ(FPace.TqvkManualClock::MonotonicNs(), before);
    // Lets a thread deaf to the stop out by its deadlines, so that a failure does not hang.
    while (!ended && !log->WaitFor(50)) Advance(1000);
    log.reset();
    EXPECT_EQ(ReadLog(Path("stop.log")), QStringList{"<2024.11.06 14:03:07.123>\tkept"});
    // Removed so that the second round cannot pass on the file left by the first.
    QFile::remove(Path("stop.log"));
  }
}

TEST_F(LoggerTest, RepeatedTextWithoutStampOncePerSave) {
  auto log = NewLogger("<ss>.log");
  log->SetAddDateTime(false);
  log->Add("same");
  log->Add("same");
  EXPECT_TRUE(log->SaveLog());
  log->Add("same");
  // A second later the template gives 08.log. Under the same name the second save would replace
  // the first file, and the repeated line could not be seen in both.
  Advance(1000);
  EXPECT_TRUE(log->SaveLog());
  log.reset();
  EXPECT_EQ(ReadLog(Path("07.log")), QStringList{"same"});
  EXPECT_EQ(ReadLog(Path("08.log")), QStringList{"same"});
}

TEST_F(LoggerTest, ClearLimitDropsTheBuffer) {
  {
    auto log = NewLogger("below.log");
    log->SetAddDateTime(false);
    EXPECT_EQ(log->ClearLimit(), 65535);
    // The numbers all differ, since without a stamp an equal text would be dropped and the count
    // would fall short.
    for (int i = 0; i < 65534; ++i) log->Add(QString::number(i));
  }
  EXPECT_EQ(ReadLog(Path("below.log")).size(), 65534);
  {
    auto log = NewLogger("at.log");
    log->SetAddDateTime(false);
    // The line that brings the count up to the limit is dropped along with the others, so nothing
    // is left to save.
    for (int i = 0; i < 65535; ++i) log->Add(QString::number(i));
  }
  EXPECT_FALSE(QFile::exists(Path("at.log")));
  {
    auto log = NewLogger("small.log");
    log->SetAddDateTime(false);
    log->SetClearLimit(3);
    // The third line reaches the limit of 3 and empties the buffer; only "d", added afterwards, is
    // saved.
    for (const char *s : {"a", "b", "c", "d"}) log->Add(s);
  }
  EXPECT_EQ(ReadLog(Path("small.log")), QStringList{"d"});
  {
    auto log = NewLogger("nolimit.log");
    log->SetAddDateTime(false);
    // Zero switches the limit off, so 70,000 lines pass the default of 65,535 and stay.
    log->SetClearLimit(0);
    for (int i = 0; i < 70000; ++i) log->Add(QString::number(i));
  }
  EXPECT_EQ(ReadLog(Path("nolimit.log")).size(), 70000);
}

TEST_F(LoggerTest, SaveWhenAdding) {
  auto log = NewLogger("every.log");
  log->SetAddDateTime(false);
  log->SetSaveWhenAdding(true);
  log->SetSaveBeforeDestroy(false);
  log->Add("a");
  EXPECT_EQ(ReadLog(Path("every.log")), QStringList{"a"});
  log->Add("b");
  EXPECT_EQ(ReadLog(Path("every.log")), QStringList{"b"}) << "cleared after each save";
  // Each save replaces the file with what the buffer holds. Once the buffer is no longer emptied,
  // "d" is written together with "c".
  log->SetClearAfterSave(false);
  log->Add("c");
  log->Add("d");
  EXPECT_EQ(ReadLog(Path("every.log")), (QStringList{"c", "d"}));
}

TEST_F(LoggerTest, NoSaveBeforeDestroy) {
  auto log = NewLogger("never.log");
  log->SetSaveBeforeDestroy(false);
  log->Add("lost");
  log.reset();
  EXPECT_FALSE(QFile::exists(Path("never.log")));
}

TEST_F(LoggerTest, UnwritableFileIsReportedOnceAndKeepsTheLines) {
  // A plain file stands where the path needs a folder, so neither the folder nor the log in it can
  // be created.
  QFile blocker(Path("blocker"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();

  auto log = NewLogger("blocker/sub/log.txt", 30000);
  log->SetAddDateTime(false);
  log->Add("kept");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(log->SaveLog());
  EXPECT_FALSE(log->SaveLog());
  Advance(60000); // the thread's own saves fail too
  // A failed save leaves no trace to wait for, so real time is given to the thread before the
  // output is taken.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("cannot be written"), std::string::npos) << err;
  // The first and the last place found are the same, so the message came once for all the failed
  // saves.
  EXPECT_EQ(err.find("cannot be written"), err.rfind("cannot be written")) << err;

  // The failed saves left the line in the buffer, and a name that works is enough to get it
  // written.
  log->SetFileName(Path("fixed.log"));
  EXPECT_TRUE(log->SaveLog());
  EXPECT_EQ(ReadLog(Path("fixed.log")), QStringList{"kept"});

  // Failing on the way out does not hold the destroy up.
  log->Add("late");
  log->SetFileName(Path("blocker/x.log"));
  testing::internal::CaptureStderr();
  log.reset();
  EXPECT_NE(testing::internal::GetCapturedStderr().find("cannot be written"), std::string::npos);
}

TEST_F(LoggerTest, LinesAddedDuringSavesAreKeptOnce) {
  auto log = NewLogger("<hh-nn-ss>.log");
  log->SetAddDateTime(false);
  constexpr int Threads = 4, PerThread = 3000;
  std::vector<std::thread> writers;
  for (int t = 0; t < Threads; ++t)
    writers.emplace_back([&log, t] {
      for (int i = 0; i < PerThread; ++i) log->Add(QStringLiteral("%1-%2").arg(t).arg(i));
    });
  // Saves run against the four writers. Each gets its own second and so its own file, because two
  // saves under one name would lose the lines of the first.
  for (int s = 0; s < 40; ++s) {
    log->SaveLog();
    Advance(1000);
  }
  for (auto &w : writers) w.join();
  log.reset();

  QStringList all;
  for (const QString &f : Files(FDir.path())) all += ReadLog(FDir.filePath(f));
  EXPECT_EQ(all.size(), Threads * PerThread);
  // A line lost between copying and removing shows in the first count, one saved twice in this
  // one: both must be 12,000.
  all.removeDuplicates();
  EXPECT_EQ(all.size(), Threads * PerThread);
}

// Covers the buffer on its own. Equal texts are refused, with letter case counting, and the mark
// from Copy tells RemoveUpTo where the copied lines end, so lines added during a save stay.
TEST(LoggerList, RemovesOnlyWhatWasCopied) {
  TqvkLoggerList l;
  EXPECT_TRUE(l.Add("a"));
  EXPECT_FALSE(l.Add("a"));
  EXPECT_TRUE(l.Add("A"));
  std::uint64_t mark = 0;
  EXPECT_EQ(l.Copy(&mark), (QStringList{"a", "A"}));
  l.Add("c");
  l.RemoveUpTo(mark);
  EXPECT_EQ(l.Copy(), QStringList{"c"});
  EXPECT_TRUE(l.Add("a")) << "a saved line may come again";

  // A drop between the copy and the removal: what came after stays.
  l.Copy(&mark);
  l.Clear();
  l.Add("c");
  // Two lines were copied, then dropped by Clear. Were the mark a mere number of lines to remove,
  // "c" would go here too.
  l.RemoveUpTo(mark);
  EXPECT_EQ(l.Count(), 1);

  EXPECT_FALSE(l.ClearIfFull(2));
  l.Add("d");
  EXPECT_TRUE(l.ClearIfFull(2));
  EXPECT_EQ(l.Count(), 0);
  EXPECT_FALSE(l.ClearIfFull(0));

  QTemporaryDir dir;
  l.Add("x");
  l.Add(QString::fromUtf8("я"));
  ASSERT_TRUE(l.SaveToFile(dir.filePath("list.txt")));
  QFile f(dir.filePath("list.txt"));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), QByteArray("x\r\n\xFF\r\n"));
}

// A body is logged by its first characters and its size, never whole: a line beyond the longest
// kept is cut the same way.
TEST_F(LoggerTest, BodiesAreKeptAsExcerpts) {
  EXPECT_EQ(TqvkCustomLogger::Excerpt(QStringLiteral("abc"), 3), "abc");
  EXPECT_EQ(TqvkCustomLogger::Excerpt(QStringLiteral("abcd"), 3), QString::fromUtf8("abc\u2026 (4 characters)"));
  TStringList lines;
  // With a break of one character, "ab" and "cd" make exactly 5 and stay whole. A third line makes
  // 8, the size given in the excerpt, with no break counted after the last line.
  lines.SetLineBreak("\n");
  EXPECT_EQ(TqvkCustomLogger::Excerpt(lines, 5), "");
  lines.Add("ab");
  lines.Add("cd");
  EXPECT_EQ(TqvkCustomLogger::Excerpt(lines, 5), "ab\ncd");
  lines.Add("ef");
  EXPECT_EQ(TqvkCustomLogger::Excerpt(lines, 5), QString::fromUtf8("ab\ncd\u2026 (8 characters)"));
  EXPECT_EQ(TqvkCustomLogger::Excerpt(lines, 1), QString::fromUtf8("a\u2026 (8 characters)"));

  auto log = NewLogger("big.log");
  log->SetAddDateTime(false);
  log->Add(QString(TqvkCustomLogger::cMaxLineChars, QLatin1Char('x')));
  // The size counts the joined line: 6 for "ATTLOG", 1 for the tab and 6,291,456 for the body make
  // 6,291,463.
  log->Add(QStringList{"ATTLOG", QString(6 * 1024 * 1024, QLatin1Char('y'))});
  log.reset();
  const QStringList got = ReadLog(Path("big.log"));
  ASSERT_EQ(got.size(), 2);
  EXPECT_EQ(got[0], QString(TqvkCustomLogger::cMaxLineChars, QLatin1Char('x'))) << "the longest line kept whole";
  EXPECT_EQ(got[1].size(), TqvkCustomLogger::cMaxLineChars + QStringLiteral("\u2026 (6291463 characters)").size());
  EXPECT_TRUE(got[1].startsWith("ATTLOG\tyyy"));
  EXPECT_TRUE(got[1].endsWith(QString::fromUtf8("y\u2026 (6291463 characters)")));
}

// The files of a log take at most FolderLimit bytes together: after each save the oldest of its
// own go, never the one just written nor a file the log did not make.
TEST_F(LoggerTest, FolderLimitKeepsTheNewestFiles) {
  auto log = NewLogger("Log/a_log <yyyy-mm-dd hh-nn-ss>.log");
  log->SetAddDateTime(false);
  log->SetFolderLimit(2500);
  QDir().mkpath(Path("Log"));
  {
    QFile other(Path("Log/other.txt"));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write(QByteArray(10000, 'o'));
  }
  qint64 total = 0;
  for (int i = 0; i < 6; ++i) {
    // One digit, 998 letters and CR LF: two such files take 2,002 bytes and fit the limit, three
    // take 3,003 and do not.
    log->Add(QString::number(i) + QString(998, QLatin1Char('z'))); // 1,001 bytes a file
    ASSERT_TRUE(log->SaveLog());
    Advance(1000);
    total = 0;
    for (const QFileInfo &f : QDir(Path("Log")).entryInfoList({"a_log *.log"}, QDir::Files)) total += f.size();
    EXPECT_LE(total, 2500) << i;
  }
  // Of the saves at seconds 07 to 12 the last two remain. The foreign file is larger than the
  // whole limit, yet it is neither counted nor removed.
  EXPECT_EQ(Files(Path("Log")), (QStringList{"a_log 2024-11-06 14-03-11.log", "a_log 2024-11-06 14-03-12.log", "other.txt"}));
  // One file beyond the limit on its own is kept: it was just written.
  log->SetFolderLimit(10);
  log->Add("the last line, beyond ten bytes");
  ASSERT_TRUE(log->SaveLog());
  EXPECT_EQ(Files(Path("Log")), (QStringList{"a_log 2024-11-06 14-03-13.log", "other.txt"}));
}
