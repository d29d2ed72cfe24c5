// The server's ticker threads (the terminals' and the client sessions' disconnectors) on a clock
// only the test moves: work that does not wait for time is done at once while the clock stands,
// timed work when the clock reaches its time and not a millisecond before, and nothing else runs
// while the clock stands.
#include <gtest/gtest.h>

#include <QFile>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <thread>

#include "ZKTecoPushSDKAliases.h"
#include "gatrix_fixture.h"
#include "uGXServerConstants.h"
#include "uGXTicker.h"
#include "uPushZKTeco.h"

namespace {

// Waits until the thread aThread has read aClock at least aLooks more times: each look of its wait
// reads the clock once, so it has looked at the clock as it stands now.
void WaitForLooks(TTestServerClock &aClock, std::thread::id aThread, int aLooks = 3) {
  aClock.Watch(aThread);
  ASSERT_TRUE(serverrun::WaitUntil([&] { return aClock.WatchedReads() >= aLooks; }, 5000, 5))
      << "the ticker did not look at the clock: " << aClock.WatchedReads() << " reads";
}

// A ticker that counts its passes; its next due time is the test's.
class TProbeTicker : public TGXTicker {
public:
  TProbeTicker(const TqvkClock &aClock, std::int64_t aPaceMs) : TGXTicker(aClock, aPaceMs) {}
  ~TProbeTicker() override {
    Terminate();
    WaitFor();
  }
  std::atomic<int> Passes{0};
  std::atomic<std::int64_t> Due{cNoDueMs};
  std::atomic<std::thread::id> Thread{};
  std::atomic<bool> Throws{false};

protected:
  void Pass() override {
    Thread = std::this_thread::get_id();
    ++Passes;
    if (Throws.exchange(false)) throw std::logic_error("a pass that fails");
  }
  std::int64_t NextDueMs() const override { return Due.load(); }
};

class TestTickerThread : public ::testing::Test {
protected:
  TTestServerClock FClock{46000.0};
};

TEST_F(TestTickerThread, AWakeMakesOnePassAtOnceOnAStandingClock) {
  TProbeTicker t(FClock, 10);
  ASSERT_TRUE(t.Start());
  t.Wake();
  ASSERT_TRUE(serverrun::WaitUntil([&] { return t.Passes.load() == 1; }, 5000, 5));
  WaitForLooks(FClock, t.Thread.load());
  EXPECT_EQ(t.Passes.load(), 1) << "a pass came while the clock stood and nobody woke the ticker";
}

// A pass that throws (a terminal caught half-made) does not end the thread: the next one comes.
TEST_F(TestTickerThread, APassThatFailsDoesNotEndTheTicker) {
  TProbeTicker t(FClock, 10);
  t.Throws = true;
  ASSERT_TRUE(t.Start());
  t.Wake();
  ASSERT_TRUE(serverrun::WaitUntil([&] { return t.Passes.load() == 1; }, 5000, 5));
  EXPECT_FALSE(t.Throws.load());
  t.Wake();
  EXPECT_TRUE(serverrun::WaitUntil([&] { return t.Passes.load() == 2; }, 5000, 5)) << "the ticker ended with its failed pass";
}

// The due time is the earliest moment a decision can change: the pass comes then, not before,
// also when its pace would wait longer; a due time the last pass has seen is not waited for again.
TEST_F(TestTickerThread, APassComesAtItsDueTimeAndNotAMillisecondBefore) {
  TProbeTicker t(FClock, 60000);
  const std::int64_t start = FClock.MonotonicMs();
  t.Due = start + 1000;
  ASSERT_TRUE(t.Start());
  t.Wake(); // the thread's id, and a wait that knows the due time
  ASSERT_TRUE(serverrun::WaitUntil([&] { return t.Passes.load() == 1; }, 5000, 5));
  FClock.AdvanceMs(999);
  WaitForLooks(FClock, t.Thread.load());
  EXPECT_EQ(t.Passes.load(), 1) << "a pass 1 ms before its time";
  FClock.AdvanceMs(1);
  ASSERT_TRUE(serverrun::WaitUntil([&] { return t.Passes.load() >= 2; }, 5000, 5)) << "no pass at its time";
  WaitForLooks(FClock, t.Thread.load());
  EXPECT_EQ(t.Passes.load(), 2) << "a due time the last pass saw was waited for again";
}

// Without a due time the pace holds: on the clock, not on real time.
TEST_F(TestTickerThread, ThePaceRunsOnTheClock) {
  TProbeTicker t(FClock, 10);
  ASSERT_TRUE(t.Start());
  t.Wake();
  ASSERT_TRUE(serverrun::WaitUntil([&] { return t.Passes.load() == 1; }, 5000, 5));
  FClock.AdvanceMs(9);
  WaitForLooks(FClock, t.Thread.load());
  EXPECT_EQ(t.Passes.load(), 1);
  FClock.AdvanceMs(1);
  EXPECT_TRUE(serverrun::WaitUntil([&] { return t.Passes.load() == 2; }, 5000, 5));
}

// Told to end, it ends at once, however long its wait would be.
TEST_F(TestTickerThread, ItEndsAtOnceWhenTold) {
  TProbeTicker t(TqvkClock::System(), 600000);
  ASSERT_TRUE(t.Start());
  t.Wake();
  ASSERT_TRUE(serverrun::WaitUntil([&] { return t.Passes.load() == 1; }, 5000, 5));
  t.Terminate();
  EXPECT_TRUE(t.WaitFor(3000)) << "the ticker did not end when told";
}

// ---------------------------------------------------------------------------------------------
// The disconnectors of both domains: the same steps on the passes they make.

// Counts the passes of a domain's disconnector (its pass overridden calls Seen first).
struct TPassCount {
  std::atomic<int> Passes{0};
  std::atomic<std::thread::id> Thread{};
  void Seen() {
    Thread = std::this_thread::get_id();
    ++Passes;
  }
};

class TCountingGatrixDomain : public TGatrixDomain, public TPassCount {
public:
  using TGatrixDomain::TGatrixDomain;
  void CheckClients() override {
    Seen();
    TGatrixDomain::CheckClients();
  }
};

class TCountingPushDomain : public TZKTecoPushSDKDomain, public TPassCount {
public:
  using TZKTecoPushSDKDomain::TZKTecoPushSDKDomain;
  void CheckDisconnect() override {
    Seen();
    TZKTecoPushSDKDomain::CheckDisconnect();
  }
};

// A pass that came while the list was empty did nothing; the first member (aAdd) makes it due, and
// it comes without the clock being moved. Then, while the clock stands, no pass comes.
template <class TDomain>
void FirstMemberBringsTheWaitingPass(TTestServerClock &aClock, TDomain &aDomain, const std::function<void()> &aAdd) {
  const std::int64_t made = aDomain.DeviceDisconnectLast();
  aClock.AdvanceMs(20000);
  ASSERT_TRUE(serverrun::WaitUntil([&] { return aDomain.Passes.load() > 0; }, 5000, 5));
  WaitForLooks(aClock, aDomain.Thread.load());
  EXPECT_EQ(aDomain.DeviceDisconnectLast(), made) << "a pass over an empty list";
  aAdd();
  EXPECT_TRUE(serverrun::WaitUntil([&] { return aDomain.DeviceDisconnectLast() == aClock.MonotonicMs(); }, 5000, 5))
      << "the member added did not bring the pass that was due";
  const int passes = aDomain.Passes.load();
  WaitForLooks(aClock, aDomain.Thread.load());
  EXPECT_EQ(aDomain.Passes.load(), passes) << "passes while the clock stood";
}

// With a member listed (and its pass seen), the next pass comes when the clock reaches the
// interval, moved in steps shorter than the pace, and not a millisecond before.
template <class TDomain> void PassComesAtItsInterval(TTestServerClock &aClock, TDomain &aDomain) {
  ASSERT_TRUE(serverrun::WaitUntil([&] { return aDomain.Passes.load() > 0; }, 5000, 5));
  const std::int64_t due = aDomain.DeviceDisconnectLast() + std::int64_t(aDomain.DisconnectorInterval()) * 1000;
  aClock.AdvanceMs(due - 5 - aClock.MonotonicMs());
  WaitForLooks(aClock, aDomain.Thread.load());
  const int passes = aDomain.Passes.load();
  aClock.AdvanceMs(4);
  WaitForLooks(aClock, aDomain.Thread.load());
  EXPECT_EQ(aDomain.Passes.load(), passes) << "a pass 1 ms before the interval";
  EXPECT_LT(aDomain.DeviceDisconnectLast(), due);
  aClock.AdvanceMs(1);
  EXPECT_TRUE(serverrun::WaitUntil([&] { return aDomain.DeviceDisconnectLast() == due; }, 5000, 5))
      << "no pass when the interval was over";
}

// ---------------------------------------------------------------------------------------------
// The client sessions' disconnector.

class SessionsTicker : public GatrixFixture {
protected:
  void SetUp() override {
    GatrixFixture::SetUp();
    ServerClock();
    FDomain = std::make_unique<TCountingGatrixDomain>(FWorkers, Context());
  }
  void TearDown() override {
    FDomain.reset();
    GatrixFixture::TearDown();
  }
  TGatrixClientPtr AddSession(const QString &aID) {
    TGatrixClientPtr c;
    FDomain->ClientList()->AddClient(aID, c, aID);
    return c;
  }
  std::unique_ptr<TCountingGatrixDomain> FDomain;
};

TEST_F(SessionsTicker, ASessionAddedMakesTheWaitingPassAtOnce) {
  FirstMemberBringsTheWaitingPass(*FServerClock, *FDomain, [&] { AddSession("A"); });
}

TEST_F(SessionsTicker, TheIdlePassComesAtItsIntervalAndNotAMillisecondBefore) {
  TGatrixClientPtr a = AddSession("A");
  PassComesAtItsInterval(*FServerClock, *FDomain);
  EXPECT_TRUE(a->Connected());
}

// An idle session is retired and dropped by the passes the clock brings, without a call of the
// test's.
TEST_F(SessionsTicker, AnIdleSessionIsRetiredAndDroppedAsTheClockMoves) {
  TTestServerClock &clock = *FServerClock;
  TGatrixClientPtr a = AddSession("A");
  clock.AdvanceMs(301000);
  ASSERT_TRUE(serverrun::WaitUntil([&] { return !a->Connected(); }, 5000, 5));
  EXPECT_EQ(FDomain->ClientList()->Count(), 1);
  clock.AdvanceMs(15000);
  EXPECT_TRUE(serverrun::WaitUntil([&] { return FDomain->ClientList()->Count() == 0; }, 5000, 5));
}

// ---------------------------------------------------------------------------------------------
// The terminals' disconnector.

class TerminalsTicker : public PushFixture {
protected:
  void SetUp() override {
    PushFixture::SetUp();
    ServerClock();
    FDomain = std::make_unique<TCountingPushDomain>(FWorkers, Context());
  }
  void TearDown() override {
    FDomain.reset();
    PushFixture::TearDown();
  }
  TZKTecoPushDevice *Add(const QString &aSN, const QString &aName) {
    TqvkCustomStrings lines;
    lines.Add(QStringLiteral("~SerialNumber=") + aSN);
    lines.Add(QStringLiteral("DeviceType=att"));
    lines.Add(QStringLiteral("~DeviceName=") + aName);
    const int i = FDomain->DeviceList()->UpdateFromStrings(&lines);
    if (i < 0) return nullptr;
    // Queued for the master database, as a registration does.
    FDomain->DeviceList()->UpdateDB(i);
    return FDomain->DeviceList()->GetDevice(i);
  }
  // The master database's rows, "serial number:name" each, sorted, joined by ", ".
  std::string StoredRows() {
    TZKTecoPushMasterDBAliases aliases;
    TqvkCustomColumnList rows;
    SetZKTecoRowSeparators(rows, QLatin1Char('\t'));
    if (!FDomain->DeviceList()->DB()->QueryTable(QStringLiteral("Devices"), &rows, &aliases, QString(), QString()))
      return "(unreadable)";
    QStringList r;
    for (int i = 0; i < rows.Count(); ++i) {
      QString sn, name;
      for (const QString &cell : rows.Get(i).split(QLatin1Char('\t'))) {
        if (cell.startsWith(QLatin1String("~SerialNumber="))) sn = cell.section(QLatin1Char('='), 1);
        if (cell.startsWith(QLatin1String("~DeviceName="))) name = cell.section(QLatin1Char('='), 1);
      }
      r << sn + QLatin1Char(':') + name;
    }
    r.sort();
    return r.join(QStringLiteral(", ")).toStdString();
  }
  std::unique_ptr<TCountingPushDomain> FDomain;
};

TEST_F(TerminalsTicker, ATerminalAddedMakesTheWaitingPassAtOnce) {
  FirstMemberBringsTheWaitingPass(*FServerClock, *FDomain, [&] { ASSERT_NE(Add("T1", "One"), nullptr); });
}

TEST_F(TerminalsTicker, TheDisconnectPassComesAtItsIntervalAndNotAMillisecondBefore) {
  ASSERT_NE(Add("T1", "One"), nullptr);
  PassComesAtItsInterval(*FServerClock, *FDomain);
}

// The master database's file deleted under the server: the next write finds it gone, and every
// terminal's row is written into the new file without the clock being moved.
TEST_F(TerminalsTicker, ALostFileGetsEveryRowAgainAtOnce) {
  ASSERT_NE(Add("T1", "One"), nullptr);
  ASSERT_NE(Add("T2", "Two"), nullptr);
  FDomain->DeviceList()->FlushDB();
  ASSERT_EQ(StoredRows(), "T1:One, T2:Two");
  const QString file = GetMasterDBFileName();
  for (const QString &f : {file, file + "-wal", file + "-shm"}) QFile::remove(f);
  ASSERT_NE(Add("T1", "Renamed"), nullptr); // the write that finds the file gone
  EXPECT_TRUE(serverrun::WaitUntil([&] { return StoredRows() == "T1:Renamed, T2:Two"; }, 5000, 20)) << StoredRows();
}

} // namespace
