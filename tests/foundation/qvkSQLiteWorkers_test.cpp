// The database workers on their own: pools made by the test with the options it needs, real
// SQLite files in a temporary folder, and a manual clock where time rules are tested.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "countingclock.h"
#include "qvkDescriptors.h"
#include "qvkSQLite.h"
#include "serverrun.h"

namespace {

int ProcessThreads() {
  QFile f("/proc/self/status");
  if (!f.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray &line : f.readAll().split('\n'))
    if (line.startsWith("Threads:")) return line.mid(8).trimmed().toInt();
  return -1;
}

class SQLiteWorkers : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(FDir.isValid()); }
  void TearDown() override {
    // A descriptor limit a test set goes first, as it would at the end of the test's scope.
    TqvkDescriptorBudget::Setup(0, 0, 0);
    // Every database before its pool.
    FDBs.clear();
    FPool.reset();
  }

  TqvkSQLiteWorkers &Pool(int aThreads, int aIdleCloseMs = 0, int aMaxOpen = 0) {
    TqvkSQLiteWorkerOptions o;
    o.WorkerCount = aThreads;
    o.IdleCloseMs = aIdleCloseMs;
    o.MaxOpenConnections = aMaxOpen;
    FPool = std::make_unique<TqvkSQLiteWorkers>(FClock, o);
    return *FPool;
  }
  // A database on the pool, with table S(n INT, w INT).
  TqvkCustomSQLite *Add(const QString &aName) {
    FDBs.push_back(TqvkCustomSQLite::Create(*FPool, FDir.filePath(aName + ".db"), true));
    TqvkCustomSQLite *db = FDBs.back().get();
    db->SetOnError([this](const QString &S) {
      std::lock_guard<std::mutex> g(FLock);
      FErrors << S;
    });
    TqvkStrings out;
    EXPECT_TRUE(db->Query("CREATE TABLE S (n INT, w INT)", &out));
    return db;
  }
  // Holds one worker in a callback of aDB until the returned promise is set.
  static std::shared_ptr<std::promise<void>> Hold(TqvkCustomSQLite *aDB, std::atomic<int> *vInside = nullptr) {
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> go = release->get_future().share();
    aDB->Send("-- hold", [go, vInside](TSQLiteDatabase &, TqvkSQLiteQuery &) {
      if (vInside) ++*vInside;
      go.wait();
      if (vInside) --*vInside;
      return true;
    });
    return release;
  }
  // A worker held in aDB's callback until the returned promise is set; returns once it is held.
  std::shared_ptr<std::promise<void>> HoldWorker(TqvkCustomSQLite *aDB) {
    // Kept by the fixture: the callback counts itself out after the test may have ended.
    FInside.push_back(std::make_shared<std::atomic<int>>(0));
    std::atomic<int> *inside = FInside.back().get();
    auto release = Hold(aDB, inside);
    EXPECT_TRUE(serverrun::WaitUntil([inside] { return inside->load() == 1; }, 10000));
    return release;
  }
  // aCount databases "d0", "d1"..., each 10 ms after the one before: used longest ago first.
  std::vector<TqvkCustomSQLite *> AddInTurn(int aCount) {
    std::vector<TqvkCustomSQLite *> dbs;
    for (int i = 0; i < aCount; ++i) {
      dbs.push_back(Add(QStringLiteral("d%1").arg(i)));
      FClock.AdvanceMs(10);
    }
    return dbs;
  }
  // Descriptors for the databases open now and aMore besides (off again at the end of the test).
  static void LimitDescriptors(qint64 aMore) {
    TqvkDescriptorBudget::Setup(TqvkDescriptorBudget::Databases() * 3 + aMore, 0, 0);
  }
  QStringList Errors() {
    std::lock_guard<std::mutex> g(FLock);
    return FErrors;
  }

  // Waits for an idle pool's waits to read the clock aLooks times more than it has: with no work
  // under way, only the looks of waits read it.
  void LetItLook(int aLooks) {
    const int seen = FClock.Reads.load();
    ASSERT_TRUE(serverrun::WaitUntil([&] { return FClock.Reads.load() >= seen + aLooks; }));
  }

  QTemporaryDir FDir;
  TCountingClock FClock;
  std::unique_ptr<TqvkSQLiteWorkers> FPool;
  std::vector<std::unique_ptr<TqvkCustomSQLite>> FDBs;
  std::vector<std::shared_ptr<std::atomic<int>>> FInside;
  std::mutex FLock;
  QStringList FErrors;
};

} // namespace

// Many databases, few workers, several writers at once: every writer's statements reach each
// database in the order that writer sent them, and no database ever runs two statements at once.
TEST_F(SQLiteWorkers, EachDatabaseRunsItsStatementsOneAtATimeInTheOrderSent) {
  const int before = ProcessThreads();
  Pool(3);
  constexpr int kDatabases = 24, kWriters = 4, kEach = 150;
  std::vector<TqvkCustomSQLite *> dbs;
  for (int d = 0; d < kDatabases; ++d) dbs.push_back(Add(QStringLiteral("order/%1").arg(d)));
  EXPECT_LE(ProcessThreads() - before, 3) << "the pool's threads, none per database";
  std::vector<std::atomic<int>> inside(kDatabases);
  std::atomic<int> overlaps{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w)
    writers.emplace_back([&, w] {
      for (int i = 0; i < kEach; ++i)
        for (int d = 0; d < kDatabases; ++d) {
          dbs[d]->Send("INSERT INTO S(n, w) VALUES(?, ?)", {i, w});
          if (i % 50 == 0)
            dbs[d]->Send("-- alone?", [&inside, &overlaps, d](TSQLiteDatabase &, TqvkSQLiteQuery &) {
              if (++inside[d] > 1) ++overlaps;
              std::this_thread::yield();
              --inside[d];
              return true;
            });
        }
    });
  for (auto &t : writers) t.join();
  EXPECT_LE(ProcessThreads() - before, 3) << "the pool's threads, none per database";
  for (int d = 0; d < kDatabases; ++d) {
    SCOPED_TRACE(d);
    TqvkStrings out;
    // Rows of each writer in rowid order: 0, 1, 2, ... without a gap or a swap.
    ASSERT_TRUE(dbs[d]->Query("SELECT count(*) AS c, sum(ok) AS good FROM (SELECT n = row_number() OVER "
                              "(PARTITION BY w ORDER BY rowid) - 1 AS ok FROM S)",
                              &out));
    EXPECT_EQ(out.Values("c"), QString::number(kWriters * kEach));
    EXPECT_EQ(out.Values("good"), QString::number(kWriters * kEach));
  }
  EXPECT_EQ(overlaps.load(), 0);
}

// A pool starts one worker and the others as work waits for them, up to their number: under a
// task limit the threads that serve requests get their share before idle workers take it.
TEST_F(SQLiteWorkers, WorkersComeAsWorkWaitsUpToTheirNumber) {
  const int before = ProcessThreads();
  Pool(3);
  std::vector<TqvkCustomSQLite *> dbs;
  for (int d = 0; d < 4; ++d) dbs.push_back(Add(QStringLiteral("grow/%1").arg(d)));
  EXPECT_EQ(ProcessThreads() - before, 1) << "one worker for databases used one after another";
  std::vector<std::shared_ptr<std::promise<void>>> holds;
  for (int d = 0; d < 3; ++d) holds.push_back(HoldWorker(dbs[d]));
  EXPECT_EQ(ProcessThreads() - before, 3);
  // Kept by the fixture: the callback counts itself out after the test may have ended.
  FInside.push_back(std::make_shared<std::atomic<int>>(0));
  std::atomic<int> *inside = FInside.back().get();
  holds.push_back(Hold(dbs[3], inside));
  EXPECT_EQ(ProcessThreads() - before, 3) << "no more than their number";
  EXPECT_EQ(inside->load(), 0);
  holds.front()->set_value();
  EXPECT_TRUE(serverrun::WaitUntil([&] { return inside->load() == 1; }, 10000));
  for (size_t i = 1; i < holds.size(); ++i) holds[i]->set_value();
}

// Different databases run side by side, as many at once as there are workers; one more waits for
// a worker to come free.
TEST_F(SQLiteWorkers, DatabasesRunSideBySideUpToTheNumberOfWorkers) {
  Pool(3);
  ASSERT_EQ(FPool->ThreadCount(), 3);
  std::vector<TqvkCustomSQLite *> dbs;
  for (int d = 0; d < 4; ++d) dbs.push_back(Add(QStringLiteral("side/%1").arg(d)));
  std::atomic<int> inside{0};
  std::vector<std::shared_ptr<std::promise<void>>> holds;
  for (int d = 0; d < 3; ++d) holds.push_back(Hold(dbs[d], &inside));
  ASSERT_TRUE(serverrun::WaitUntil([&] { return inside.load() == 3; }, 10000));
  // The fourth database has all three workers taken.
  std::atomic<bool> ran{false};
  dbs[3]->Send("-- fourth", [&ran](TSQLiteDatabase &, TqvkSQLiteQuery &) {
    ran = true;
    return true;
  });
  ASSERT_TRUE(serverrun::WaitUntil([&] { return FPool->Waiting() == 1; }, 10000));
  EXPECT_FALSE(ran.load()) << "no fourth worker";
  holds[1]->set_value();
  EXPECT_TRUE(serverrun::WaitUntil([&] { return ran.load(); }, 10000)) << "a worker came free";
  holds[0]->set_value();
  holds[2]->set_value();
  EXPECT_TRUE(serverrun::WaitUntil([&] { return inside.load() == 0; }, 10000));
}

// Idle time is the pool's clock: a connection closes once it has had no work for IdleCloseMs,
// counted from its own last use, and opens again for its next statement.
TEST_F(SQLiteWorkers, AConnectionClosesWhenIdleForIdleCloseMsByTheClock) {
  Pool(2, 100);
  TqvkCustomSQLite *early = Add("early");
  FClock.AdvanceMs(40);
  TqvkCustomSQLite *late = Add("late");
  ASSERT_TRUE(early->ConnectionOpen() && late->ConnectionOpen());
  ASSERT_EQ(FPool->OpenConnections(), 2);

  FClock.AdvanceMs(59); // early idle 99 ms, late 59 ms
  EXPECT_EQ(FPool->CheckIdle(), 0);
  FClock.AdvanceMs(1); // early idle 100 ms
  ASSERT_TRUE(serverrun::WaitUntil([&] {
    FPool->CheckIdle();
    return !early->ConnectionOpen();
  }));
  EXPECT_TRUE(late->ConnectionOpen());
  EXPECT_EQ(FPool->OpenConnections(), 1);
  FClock.AdvanceMs(40); // late idle 100 ms
  ASSERT_TRUE(serverrun::WaitUntil([&] {
    FPool->CheckIdle();
    return !late->ConnectionOpen();
  }));
  EXPECT_EQ(FPool->OpenConnections(), 0);

  // Opens again on demand, and what was written stands.
  EXPECT_TRUE(early->GetConnected());
  TqvkStrings out;
  ASSERT_TRUE(early->Query("INSERT INTO S(n, w) VALUES(7, 0)", &out));
  EXPECT_TRUE(early->ConnectionOpen());
  ASSERT_TRUE(early->Query("SELECT n FROM S", &out));
  EXPECT_EQ(out.Values("n"), "7");
}

// A worker without work looks at the idle connections again once a second on the pool's clock,
// without anyone asking it to: neither sooner, nor later than that.
TEST_F(SQLiteWorkers, AnIdleWorkerLooksForIdleConnectionsEachSecondOnTheClock) {
  Pool(1, 100);
  TqvkCustomSQLite *db = Add("a");
  ASSERT_TRUE(db->ConnectionOpen());
  // The worker rests: beyond what it read before its wait, its wait took its time and looked.
  LetItLook(6);
  FClock.AdvanceMs(999); // idle long enough; the worker's look not due yet
  LetItLook(2);
  EXPECT_TRUE(db->ConnectionOpen());
  FClock.AdvanceMs(1);
  EXPECT_TRUE(serverrun::WaitUntil([&] { return !db->ConnectionOpen(); }));
  EXPECT_EQ(FPool->OpenConnections(), 0);
}

// A wait for the idle connections' closes ends once none is left to close, or at its time on the
// pool's clock while a batch still runs.
TEST_F(SQLiteWorkers, AWaitForTheIdleClosesEndsAtItsTimeOnTheClock) {
  Pool(1);
  TqvkCustomSQLite *busy = Add("busy");
  TqvkCustomSQLite *idle = Add("idle");
  // The one worker held: the idle connection's close waits in line behind it.
  auto release = HoldWorker(busy);
  std::atomic<bool> returned{false};
  std::thread closer([&] {
    FPool->CloseIdleConnections(1000);
    returned = true;
  });
  LetItLook(6);
  FClock.AdvanceMs(999);
  LetItLook(2);
  EXPECT_FALSE(returned.load()) << "a batch still runs";
  FClock.AdvanceMs(1);
  EXPECT_TRUE(serverrun::WaitUntil([&] { return returned.load(); }));
  closer.join();
  release->set_value();
  EXPECT_TRUE(serverrun::WaitUntil([&] { return !idle->ConnectionOpen(); })) << "its close runs once the worker is free";
}

// Thousands of connections fall idle together (terminals that started together): their closes
// do not hold the work that waits behind them. With one worker, the work sent after the idle
// closes were put in line runs first (an idle close takes one turn in eight), and a connection
// waiting in that line that gets work goes in line for the work at once, keeping its connection.
TEST_F(SQLiteWorkers, ConnectionsIdleForLongCloseWithoutHoldingTheWorkBack) {
  Pool(1, 100);
  std::vector<TqvkCustomSQLite *> idle;
  for (int i = 0; i < 8; ++i) idle.push_back(Add(QStringLiteral("idle%1").arg(i)));
  FClock.AdvanceMs(60);
  std::vector<TqvkCustomSQLite *> busy;
  for (int i = 0; i < 4; ++i) busy.push_back(Add(QStringLiteral("busy%1").arg(i)));
  const auto release = HoldWorker(Add("holder"));
  // The one worker is held: the eight connections idle for 100 ms and then the work wait in line.
  FClock.AdvanceMs(40);
  ASSERT_EQ(FPool->CheckIdle(), 8);
  auto stillOpen = [&] {
    int n = 0;
    for (TqvkCustomSQLite *db : idle) n += db->ConnectionOpen() ? 1 : 0;
    return n;
  };
  std::mutex lock;
  std::vector<int> seen; // idle connections still open when each piece of work ran
  auto work = [&](TqvkCustomSQLite *aDB) {
    aDB->Send("-- work", [&](TSQLiteDatabase &, TqvkSQLiteQuery &) {
      std::lock_guard<std::mutex> g(lock);
      seen.push_back(stillOpen());
      return true;
    });
  };
  for (TqvkCustomSQLite *db : busy) work(db);
  // The last connection in the idle line gets work.
  work(idle[7]);
  release->set_value();
  ASSERT_TRUE(serverrun::WaitUntil([&] {
    std::lock_guard<std::mutex> g(lock);
    return seen.size() == 5;
  }));
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], 8) << "work " << i << " waited for idle closes";
  // The idle closes still go, all but the one that got work.
  ASSERT_TRUE(serverrun::WaitUntil([&] { return stillOpen() == 1; }));
  EXPECT_TRUE(idle[7]->ConnectionOpen());
}

// Descriptors all taken (by sockets, in the server): a connection about to open has those unused
// longest closed at once instead of waiting for them to be idle long enough (they never are, with
// IdleCloseMs 0 here); the ones used last stay open.
TEST_F(SQLiteWorkers, ShortOfDescriptorsTheConnectionsUnusedLongestCloseForAnOpen) {
  Pool(2);
  const std::vector<TqvkCustomSQLite *> dbs = AddInTurn(20);
  ASSERT_EQ(FPool->OpenConnections(), 20);
  // Room for the twenty and a descriptor more: the next open needs one database closed, and a
  // few more go with it.
  LimitDescriptors(1);
  TqvkCustomSQLite *next = Add("next");
  EXPECT_TRUE(next->ConnectionOpen());
  ASSERT_TRUE(serverrun::WaitUntil([&] { return FPool->OpenConnections() == 4; }));
  for (int i = 0; i < 20; ++i) EXPECT_EQ(dbs[size_t(i)]->ConnectionOpen(), i >= 17) << i;
  for (const QString &e : Errors()) EXPECT_FALSE(e.contains("all but used up")) << e.toStdString();
}

// The same with every worker busy (in the server they may all be opening databases): the closes
// that make room do not wait for a worker, the opening runs them itself, and does not wait out its
// time for descriptors.
TEST_F(SQLiteWorkers, ShortOfDescriptorsWithNoWorkerFreeAnOpenClosesWhatItNeedsItself) {
  Pool(1);
  const std::vector<TqvkCustomSQLite *> dbs = AddInTurn(20);
  const auto release = HoldWorker(dbs[19]);
  LimitDescriptors(1);
  TqvkCustomSQLite *next = Add("next");
  EXPECT_TRUE(next->ConnectionOpen());
  EXPECT_FALSE(dbs[0]->ConnectionOpen());
  for (const QString &e : Errors()) EXPECT_FALSE(e.contains("all but used up")) << e.toStdString();
  release->set_value();
}

// At the bound on open connections with every worker busy (opening databases themselves, in the
// server): each opening closes the connection unused longest itself before it opens, so the open
// connections never go past the bound while the workers cannot close any.
TEST_F(SQLiteWorkers, AtTheBoundAnOpeningClosesTheConnectionUnusedLongestFirst) {
  Pool(1, 0, 6);
  const std::vector<TqvkCustomSQLite *> dbs = AddInTurn(6);
  const auto release = HoldWorker(dbs[5]);
  for (int i = 0; i < 3; ++i) {
    TqvkCustomSQLite *next = Add(QStringLiteral("next%1").arg(i));
    EXPECT_TRUE(next->ConnectionOpen());
    EXPECT_EQ(FPool->OpenConnections(), 6) << i;
    // (The held one's connection is looked at once it is let go: its batch holds it.)
    for (int d = 0; d < 5; ++d) EXPECT_EQ(dbs[size_t(d)]->ConnectionOpen(), d > i) << i << " " << d;
  }
  release->set_value();
  EXPECT_TRUE(dbs[5]->ConnectionOpen());
}

// Sockets found no room: the pool closes the connections unused longest, as many as a few dozen
// more sockets need, and no more.
TEST_F(SQLiteWorkers, SocketsWithoutRoomHaveTheConnectionsUnusedLongestClosed) {
  Pool(2);
  const std::vector<TqvkCustomSQLite *> dbs = AddInTurn(20);
  // Room for the twenty and 49 sockets: 64 more need 15 descriptors, five databases' worth.
  LimitDescriptors(49);
  TqvkDescriptorBudget::Reclaim();
  ASSERT_TRUE(serverrun::WaitUntil([&] { return FPool->OpenConnections() == 15; }));
  for (int i = 0; i < 20; ++i) EXPECT_EQ(dbs[size_t(i)]->ConnectionOpen(), i >= 5) << i;
  // Room now: another look closes nothing.
  TqvkDescriptorBudget::Reclaim();
  EXPECT_EQ(FPool->OpenConnections(), 15);
}

// A close that makes room goes ahead of the work already in line (someone waits for the
// descriptors), and closes already asked for count: asking again before they ran closes no more.
TEST_F(SQLiteWorkers, ClosesForRoomGoFirstAndAreNotAskedForTwice) {
  Pool(1);
  const std::vector<TqvkCustomSQLite *> dbs = AddInTurn(6);
  const auto release = HoldWorker(dbs[5]);
  std::atomic<int> firstOpen{-1};
  dbs[4]->Send("-- work", [&](TSQLiteDatabase &, TqvkSQLiteQuery &) {
    firstOpen = dbs[0]->ConnectionOpen() ? 1 : 0;
    return true;
  });
  // Room for the six and 62 sockets: 64 more need two descriptors, one database's worth.
  LimitDescriptors(62);
  EXPECT_EQ(FPool->MakeRoomForSockets(), 1);
  EXPECT_EQ(FPool->MakeRoomForSockets(), 0) << "the close in line already makes the room";
  release->set_value();
  ASSERT_TRUE(serverrun::WaitUntil([&] { return firstOpen.load() >= 0; }));
  EXPECT_EQ(firstOpen.load(), 0) << "the work ran before the close that makes room";
  EXPECT_EQ(FPool->OpenConnections(), 5);
}

// Callers waiting on the same database and in the same batch each get their own result and
// their own rows; a statement that fails fails its own caller only.
TEST_F(SQLiteWorkers, EachCallerGetsItsOwnResultAndOnlyItsOwnError) {
  Pool(2);
  TqvkCustomSQLite *db = Add("callers");
  TqvkCustomSQLite *other = Add("other");
  auto release = Hold(db);
  constexpr int kCallers = 24;
  std::vector<std::future<std::pair<bool, QString>>> calls;
  for (int i = 0; i < kCallers; ++i)
    calls.push_back(std::async(std::launch::async, [db, other, i] {
      TqvkStrings out;
      TqvkCustomSQLite *target = i % 6 == 5 ? other : db;
      // Every third call names a table that does not exist.
      const QString sql =
          i % 3 == 2 ? QStringLiteral("SELECT ? AS v FROM Missing") : QStringLiteral("SELECT ? AS v");
      const bool ok = target->Query(sql, {i}, &out);
      return std::make_pair(ok, out.Values("v"));
    }));
  // Most calls are queued behind the held batch before it goes on.
  serverrun::WaitUntil([db] { return db->QueueCount() >= 15; }, 5000);
  release->set_value();
  for (int i = 0; i < kCallers; ++i) {
    SCOPED_TRACE(i);
    const auto [ok, value] = calls[i].get();
    EXPECT_EQ(ok, i % 3 != 2);
    EXPECT_EQ(value, i % 3 != 2 ? QString::number(i) : QString());
  }
  const QStringList errors = Errors();
  EXPECT_EQ(errors.size(), kCallers / 3) << errors.join('\n').toStdString();
  for (const QString &e : errors) EXPECT_TRUE(e.contains("no such table: Missing")) << e.toStdString();
}

// The pool belongs to whoever made it: two pools in one process keep their own settings, and a
// pool's threads end with it.
TEST_F(SQLiteWorkers, TwoPoolsKeepTheirOwnSettingsAndEndTheirThreads) {
  const int before = ProcessThreads();
  {
    TqvkSQLiteWorkerOptions none, two;
    none.MaxAddedColumns = 0;
    none.WorkerCount = 2;
    two.MaxAddedColumns = 2;
    two.WorkerCount = 3;
    TqvkSQLiteWorkers first(TqvkClock::System(), none), second(TqvkClock::System(), two);
    auto a = TqvkCustomSQLite::Create(first, FDir.filePath("a.db"), true);
    auto b = TqvkCustomSQLite::Create(second, FDir.filePath("b.db"), true);
    // One worker each at least, their counts at most.
    EXPECT_GE(ProcessThreads() - before, 2);
    EXPECT_LE(ProcessThreads() - before, 5);
    for (TqvkCustomSQLite *db : {a.get(), b.get()}) {
      auto schema = std::make_unique<TqvkStrings>();
      schema->Add("id=INT");
      ASSERT_TRUE(db->CreateTable("T", schema.get()));
      auto row = std::make_unique<TqvkStrings>();
      for (const char *cell : {"id=1", "x=a", "y=b", "z=c"}) row->Add(cell);
      db->UpdateTable("T", row.get());
    }
    TqvkStrings out;
    ASSERT_TRUE(a->Query("SELECT group_concat(name) AS c FROM pragma_table_info('T')", &out));
    EXPECT_EQ(out.Values("c"), "id");
    ASSERT_TRUE(b->Query("SELECT group_concat(name) AS c FROM pragma_table_info('T')", &out));
    EXPECT_EQ(out.Values("c"), "id,x,y");
  }
  EXPECT_EQ(ProcessThreads(), before);
}
