// The SQLite layer: a database with its worker, written and read through string lists, on real
// files in a temporary folder. What the worker wrote is checked through a second connection, so
// only committed rows count.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <future>
#include <thread>

#include <sqlite3.h>

#include "qvkDescriptors.h"
#include "qvkSQLite.h"
#include "qvkSQLiteText.h"
#include "qvkSQLiteWalWrites.h"
#include "thread.h"
#include "serverrun.h"

// Readable failures: gtest finds these through the argument's namespace.
static void PrintTo(const QString &S, std::ostream *os) { *os << '"' << S.toStdString() << '"'; }
static void PrintTo(const QStringList &L, std::ostream *os) {
  *os << "{";
  for (const QString &S : L) *os << "\n  \"" << S.toStdString() << '"';
  *os << " }";
}

namespace {

// A list from lines.
template <class T = TqvkStrings> std::unique_ptr<T> Lines(const QStringList &aLines) {
  auto l = std::make_unique<T>();
  for (const QString &s : aLines) l->Add(s);
  return l;
}

// PUSH-upload shape: "TABLE name=value<TAB>name=value".
std::unique_ptr<TqvkColumnList> RowNamedList(const QStringList &aRows) {
  auto l = std::make_unique<TqvkColumnList>();
  l->SetNameValueSeparator(QLatin1Char(' '));
  for (const QString &s : aRows) l->Add(s);
  return l;
}

class SQLiteLayer : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(FDir.isValid());
    FFile = FDir.filePath("sub/dir/test.db");
    FDB = Open(FFile);
  }

  // On the fixture's workers unless told otherwise.
  std::unique_ptr<TqvkCustomSQLite> Open(const QString &aFile, TqvkSQLiteWorkers *aWorkers = nullptr) {
    auto db = TqvkCustomSQLite::Create(aWorkers ? *aWorkers : FWorkers, aFile, true);
    db->SetOnAddLog([this](const QString &S) {
      std::lock_guard<std::mutex> g(FLock);
      FLog << S;
    });
    db->SetOnError([this](const QString &S) {
      std::lock_guard<std::mutex> g(FLock);
      FErrors << S;
    });
    return db;
  }

  // Table T made, then the file closed: its journal checkpointed and gone.
  void TableTWithoutJournal() {
    TqvkStrings out;
    ASSERT_TRUE(FDB->Query("CREATE TABLE T (a INT)", &out));
    FDB.reset();
    ASSERT_FALSE(QFile::exists(FFile + "-wal"));
  }
  // The disk flushes SQLite has asked of journal files so far.
  static long long JournalSyncs() { return qvksqlite::WalWriteCounts().Syncs; }

  QStringList Log() {
    std::lock_guard<std::mutex> g(FLock);
    return FLog;
  }
  QStringList Errors() {
    std::lock_guard<std::mutex> g(FLock);
    return FErrors;
  }
  void ClearLog() {
    std::lock_guard<std::mutex> g(FLock);
    FLog.clear();
    FErrors.clear();
  }
  bool Logged(const QString &S) { return Log().contains(S); }

  // Rows of a query on a connection of our own, cells joined by '|'.
  QStringList Rows(const QString &aSQL) {
    TSQLiteDatabase db;
    db.Open(FFile);
    TSQLiteStatement st(db.Handle(), aSQL);
    QStringList r;
    while (st.Step()) {
      QStringList cells;
      for (int c = 0; c < st.ColumnCount(); ++c) cells << (st.ColumnIsNull(c) ? QString("NULL") : st.ColumnText(c));
      r << cells.join('|');
    }
    return r;
  }

  void Schema(const QString &aTable, const QStringList &aLines) {
    auto s = Lines(aLines);
    ASSERT_TRUE(FDB->CreateTable(aTable, s.get()));
  }

  // Keeps the worker busy until the returned promise is set.
  std::shared_ptr<std::promise<void>> BlockWorker() {
    auto release = std::make_shared<std::promise<void>>();
    auto started = std::make_shared<std::promise<void>>();
    std::shared_future<void> go = release->get_future().share();
    auto running = started->get_future();
    FDB->Send("-- hold", [go, started](TSQLiteDatabase &, TqvkSQLiteQuery &) {
      started->set_value();
      go.wait();
      return true;
    });
    running.wait();
    return release;
  }

  // The database of the test opened again on workers of its own, made with aOptions.
  void Reopen(const TqvkSQLiteWorkerOptions &aOptions) {
    FDB.reset();
    FOwnWorkers = std::make_unique<TqvkSQLiteWorkers>(aOptions);
    FDB = Open(FFile, FOwnWorkers.get());
  }
  // Workers whose clock is FClock and whose connections close after aIdleMs without work.
  void ReopenOnManualClock(int aIdleMs) {
    TqvkSQLiteWorkerOptions o;
    o.IdleCloseMs = aIdleMs;
    o.Clock = &FClock;
    Reopen(o);
  }

  QTemporaryDir FDir;
  QString FFile;
  TqvkManualClock FClock;
  // Declared before the databases: they go first.
  TqvkSQLiteWorkers FWorkers;
  std::unique_ptr<TqvkSQLiteWorkers> FOwnWorkers;
  std::unique_ptr<TqvkCustomSQLite> FDB;
  std::mutex FLock;
  QStringList FLog, FErrors;
};

// ------------------------------------------------------------------------------------------------
// Queue

TEST(SQLiteQueue, PriorityNewestFirstThenNormalInOrder) {
  TqvkCustomSQLiteTransactionList q;
  EXPECT_EQ(q.Add("A", {}, false), 0);
  EXPECT_EQ(q.Add("B", {}, false), 0);
  EXPECT_EQ(q.Add("P1", {}, true), 0);
  EXPECT_EQ(q.Add("P2", {}, true), 0);
  QStringList order;
  while (auto t = q.Get()) order << t->Text();
  EXPECT_EQ(order, QStringList({"P2", "P1", "A", "B"}));
}

TEST(SQLiteQueue, BlankStatementsAreRefused) {
  TqvkCustomSQLiteTransactionList q;
  EXPECT_EQ(q.Add("", {}, false), -1);
  EXPECT_EQ(q.Add(" \t\r\n", {}, true), -1);
  EXPECT_EQ(q.Count(), 0);
  EXPECT_EQ(q.Add("  SELECT 1  ", {}, false), 0);
  EXPECT_EQ(q.Get()->Text(), "SELECT 1") << "trimmed";
}

TEST(SQLiteQueue, FreedStatementsFailTheirCallers) {
  TqvkCustomSQLiteTransactionList q;
  auto w1 = std::make_shared<TqvkSQLiteWaiter>();
  auto w2 = std::make_shared<TqvkSQLiteWaiter>();
  q.Add("X", {}, {}, false, w1);
  q.Add("Y", {}, {}, false);
  q.ClearWaited();
  EXPECT_TRUE(w1->Done());
  EXPECT_FALSE(w1->Wait());
  EXPECT_EQ(q.Count(), 1) << "the unwaited statement stays";
  q.Close();
  EXPECT_EQ(q.Count(), 0);
  EXPECT_EQ(q.Add("Z", {}, {}, false, w2), -1) << "closed";
  EXPECT_FALSE(w2->Wait()) << "a refused statement never leaves its caller waiting";
}

TEST_F(SQLiteLayer, WorkerRunsPriorityNewestFirstThenTheRestInOrder) {
  Schema("Seq", {"v=TEXT"});
  auto release = BlockWorker();
  FDB->Send("INSERT INTO Seq(v) VALUES('A')");
  FDB->Send("INSERT INTO Seq(v) VALUES(?)", {"B"});
  FDB->Send("INSERT INTO Seq(v) VALUES('P1')", {}, true);
  FDB->Send("INSERT INTO Seq(v) VALUES('P2')", {}, true);
  release->set_value();
  TqvkStrings out;
  ASSERT_TRUE(FDB->Query("SELECT group_concat(v, ',') AS o FROM (SELECT v FROM Seq ORDER BY rowid)", &out));
  EXPECT_EQ(out.Values("o"), "P2,P1,A,B");
}

TEST_F(SQLiteLayer, EmptyStatementIsRefused) {
  EXPECT_EQ(FDB->Send(""), -1);
  EXPECT_EQ(FDB->Send("   \r\n"), -1);
  EXPECT_EQ(FDB->QueueCount(), 0);
}

// ------------------------------------------------------------------------------------------------
// Opening, journal, failures

TEST_F(SQLiteLayer, OpensWithWriteAheadJournalAndCreatesTheFolder) {
  EXPECT_TRUE(FDB->GetConnected());
  EXPECT_TRUE(QFileInfo::exists(FFile));
  TqvkStrings out;
  ASSERT_TRUE(FDB->Query("PRAGMA journal_mode", &out));
  EXPECT_EQ(out.Values("journal_mode"), "wal");
  // NORMAL from the end of the first batch that writes on.
  ASSERT_TRUE(FDB->Query("CREATE TABLE W (a INT)", &out));
  ASSERT_TRUE(FDB->Query("PRAGMA synchronous", &out));
  EXPECT_EQ(out.Values("synchronous"), "1") << "NORMAL";
}

// A database that writes a row whenever its connection opens, outside the queue.
class TWritesAtOpeningDB : public TqvkCustomSQLite {
protected:
  void ConnectionOpened() override { ExecDirect("INSERT INTO T VALUES (4)"); }
};

// Reopened with no journal beside it, a file's first batch waits for no disk flush (NORMAL
// would flush the new journal's head and folder entry at every opening); NORMAL and the
// checkpoints come back after it, and the journal is flushed before it is copied into the file.
// A journal that still holds frames keeps NORMAL from the first write on.
TEST_F(SQLiteLayer, AJournalThatStartsEmptyIsFlushedAtItsFirstCheckpointNotAtItsFirstWrite) {
  ASSERT_NO_FATAL_FAILURE(TableTWithoutJournal());
  TqvkStrings out;

  long long before = JournalSyncs();
  FDB = Open(FFile);
  ASSERT_TRUE(FDB->Query("INSERT INTO T VALUES (1)", &out));
  EXPECT_EQ(JournalSyncs(), before) << "the first batch";
  ASSERT_TRUE(FDB->Query("PRAGMA synchronous", &out));
  EXPECT_EQ(out.Values("synchronous"), "1") << "NORMAL after the first batch";
  EXPECT_EQ(FDB->AutoCheckpointPages(), TqvkCustomSQLite::JournalCheckpointPages) << "checkpoints after the first batch";
  FDB.reset(); // the last connection checkpoints
  EXPECT_GT(JournalSyncs(), before) << "flushed before being copied into the file";
  EXPECT_EQ(Rows("SELECT a FROM T"), QStringList{"1"});

  // A connection of another party leaves its checkpointed frames in the journal: the first
  // write starts the journal anew over them, and that head is flushed.
  TSQLiteDatabase other;
  other.Open(FFile);
  other.Exec("PRAGMA wal_autocheckpoint=0");
  other.Exec("INSERT INTO T VALUES (2)");
  other.Exec("PRAGMA wal_checkpoint(PASSIVE)");
  ASSERT_GT(QFileInfo(FFile + "-wal").size(), 0);
  before = JournalSyncs();
  FDB = Open(FFile);
  ASSERT_TRUE(FDB->Query("INSERT INTO T VALUES (3)", &out));
  EXPECT_GT(JournalSyncs(), before);
  FDB.reset();
  other.Close();
  EXPECT_EQ(Rows("SELECT a FROM T ORDER BY a"), (QStringList{"1", "2", "3"}));

  // Written outside the queue and closed before any batch settled the opening: the closing
  // checkpoint still flushes the journal before copying it into the file.
  ASSERT_FALSE(QFile::exists(FFile + "-wal"));
  before = JournalSyncs();
  TqvkCustomSQLite::Create<TWritesAtOpeningDB>(FWorkers, FFile, true).reset();
  EXPECT_GT(JournalSyncs(), before);
  EXPECT_EQ(Rows("SELECT a FROM T ORDER BY a"), (QStringList{"1", "2", "3", "4"}));
}

// A terminal's records come one small commit after another: its journal is checkpointed and its
// file cut back before it grows past the layer's bound (thousands of terminals each keep one). A
// large commit (an upload of many records) may take it further for a while; the next small ones
// bring it back.
TEST_F(SQLiteLayer, AJournalStaysSmallUnderSmallCommitsAndComesBackAfterALargeOne) {
  TqvkStrings out;
  ASSERT_TRUE(FDB->Query("CREATE TABLE T (a INTEGER PRIMARY KEY, b TEXT, c TEXT)", &out));
  ASSERT_TRUE(FDB->Query("CREATE INDEX T_b ON T(b)", &out));
  ASSERT_TRUE(FDB->Query("CREATE INDEX T_c ON T(c)", &out));
  // The bound: the checkpoint's pages and the commit that reached them, as frames of the journal.
  // One insert may split a leaf and its parent in each of the three trees and change the file's
  // header and free list: up to 16 pages (the journal left to SQLite's default grows to 1,000).
  const qint64 bound = qint64(TqvkCustomSQLite::JournalCheckpointPages + 16) * (4096 + 24) + 32;
  const auto journal = [this] { return QFileInfo(FFile + "-wal").size(); };
  qint64 largest = 0;
  for (int i = 0; i < 2000; ++i) {
    // Keys and index entries at scattered places: a few pages changed by every commit.
    ASSERT_TRUE(FDB->Query(QStringLiteral("INSERT INTO T(b, c) VALUES (hex(randomblob(24)), hex(randomblob(40)))"), &out));
    largest = std::max(largest, journal());
  }
  EXPECT_GT(largest, 0);
  EXPECT_LE(largest, bound);
  ASSERT_TRUE(FDB->Query("INSERT INTO T(b, c) SELECT hex(randomblob(200)), hex(randomblob(300)) FROM T", &out));
  EXPECT_GT(journal(), bound) << "one large commit";
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(FDB->Query(QStringLiteral("INSERT INTO T(b, c) VALUES ('%1', 'x')").arg(i), &out));
  EXPECT_LE(journal(), bound) << "after the small commits that followed it";
  EXPECT_EQ(Rows("SELECT count(*) FROM T"), QStringList{"4003"});
}

// Batches that only read leave the journal empty: the first one that writes still goes without
// flushing the journal's head (a first contact reads its file before it writes it), and NORMAL and
// the checkpoints come back after it.
TEST_F(SQLiteLayer, BatchesThatOnlyReadLeaveTheFirstWriteWithoutAFlush) {
  ASSERT_NO_FATAL_FAILURE(TableTWithoutJournal());
  TqvkStrings out;
  const auto setting = [this, &out](const char *aPragma) {
    return FDB->Query(QString("PRAGMA ") + aPragma, &out) ? out.Values(aPragma) : QString("?");
  };

  const long long before = JournalSyncs();
  FDB = Open(FFile);
  ASSERT_TRUE(FDB->Query("SELECT a FROM T", &out));
  EXPECT_EQ(setting("synchronous"), "0") << "still quiet after a batch that only read";
  EXPECT_EQ(FDB->AutoCheckpointPages(), 0) << "no checkpoint yet";
  ASSERT_TRUE(FDB->Query("INSERT INTO T VALUES (1)", &out));
  EXPECT_EQ(JournalSyncs(), before) << "the first write";
  EXPECT_EQ(setting("synchronous"), "1") << "NORMAL after the first batch that wrote";
  EXPECT_EQ(FDB->AutoCheckpointPages(), TqvkCustomSQLite::JournalCheckpointPages);
  ASSERT_TRUE(FDB->Query("INSERT INTO T VALUES (2)", &out));
  FDB.reset();
  EXPECT_GT(JournalSyncs(), before) << "flushed before being copied into the file";
  EXPECT_EQ(Rows("SELECT a FROM T ORDER BY a"), (QStringList{"1", "2"}));
}

TEST_F(SQLiteLayer, CreateEmptyDBAndFolderErrors) {
  EXPECT_EQ(TqvkCustomSQLite::CreateEmptyDB(FFile), 1);
  EXPECT_EQ(TqvkCustomSQLite::CreateEmptyDB(FDir.filePath("new/a.db")), 0);
  EXPECT_TRUE(QFileInfo(FDir.filePath("new")).isDir());
  // A folder that cannot exist: its parent is a file.
  const QString blocked = FFile + "/x/y.db";
  EXPECT_EQ(TqvkCustomSQLite::CreateEmptyDB(blocked), -1);
  try {
    TqvkCustomSQLite::Create(FWorkers, blocked, true);
    FAIL() << "no exception";
  } catch (const std::runtime_error &e) {
    EXPECT_STREQ(e.what(), "Error: Error creating file or folder.");
  }
}

TEST_F(SQLiteLayer, ADatabaseThatCannotBeOpenedFailsItsCallersAtOnce) {
  auto db = Open(FDir.path()); // a folder is no database
  EXPECT_FALSE(db->GetConnected());
  TqvkStrings out;
  EXPECT_FALSE(db->Query("SELECT 1", &out));
  auto s = Lines({"a=1"});
  EXPECT_FALSE(db->UpdateTable("t", s.get()));
  ASSERT_EQ(Errors().size(), 2);
  EXPECT_TRUE(Errors()[0].startsWith("SQLite error: the database is not open: SELECT 1")) << Errors()[0].toStdString();
  db->SetConnected(true);
  EXPECT_FALSE(db->GetConnected());
  EXPECT_TRUE(Errors().last().startsWith("SQLite error: cannot open the database")) << Errors().last().toStdString();
}

TEST_F(SQLiteLayer, FailuresAreReportedAndLeaveTheOthersStanding) {
  Schema("K", {"id=INT PRIMARY KEY NOT NULL", "v=TEXT DEFAULT ''"});
  auto release = BlockWorker();
  // Three calls in one batch: the middle one fails, the others stand.
  FDB->Send("INSERT INTO K(id, v) VALUES(1, 'a')");
  FDB->Send("INSERT INTO K(id, v) VALUES(1, 'duplicate')");
  auto later = std::async(std::launch::async, [&] {
    auto s = Lines({"id=2", "v=b"});
    return FDB->UpdateTable("K", s.get());
  });
  // The synchronous call must be queued behind the others before the worker goes on.
  serverrun::WaitUntil([this] { return FDB->QueueCount() >= 3; }, 2000, 1);
  release->set_value();
  EXPECT_TRUE(later.get());
  EXPECT_EQ(Rows("SELECT id, v FROM K ORDER BY id"), QStringList({"1|a", "2|b"}));
  ASSERT_EQ(Errors().size(), 1);
  EXPECT_TRUE(Errors()[0].contains("UNIQUE constraint failed")) << Errors()[0].toStdString();
  EXPECT_TRUE(Errors()[0].contains("duplicate"));
  EXPECT_TRUE(Log().contains(Errors()[0])) << "failures reach OnAddLog too";
}

TEST_F(SQLiteLayer, FailedSynchronousWriteReturnsFalseAndUndoesItself) {
  Schema("K", {"id=INT PRIMARY KEY NOT NULL", "n=INT NOT NULL"});
  // n has no default and no number: NULL into a NOT NULL column fails the upsert.
  auto s = Lines({"id=1", "n=abc", "extra=new column"});
  EXPECT_FALSE(FDB->UpdateTable("K", s.get()));
  EXPECT_TRUE(Rows("SELECT * FROM K").isEmpty());
  EXPECT_EQ(Rows("SELECT count(*) FROM pragma_table_info('K') WHERE name='extra'"), QStringList({"0"}))
      << "the column added for the failed call is undone with it";
  EXPECT_FALSE(Errors().isEmpty());
}

TEST_F(SQLiteLayer, DestroyingWithStatementsQueuedFailsThemWithoutRunningThem) {
  Schema("D", {"v=TEXT"});
  auto release = BlockWorker();
  FDB->Send("INSERT INTO D(v) VALUES('queued')");
  auto waiting = std::async(std::launch::async, [&] {
    auto s = Lines({"v=waited"});
    return FDB->UpdateTable("D", s.get());
  });
  serverrun::WaitUntil([this] { return FDB->QueueCount() >= 2; }, 2000, 1);
  ASSERT_EQ(FDB->QueueCount(), 2);
  TqvkCustomSQLite *db = FDB.get();
  auto destroyer = std::async(std::launch::async, [&] { FDB.reset(); });
  serverrun::WaitUntil([db] { return db->Terminated(); }, 2000, 1);
  release->set_value();
  EXPECT_FALSE(waiting.get());
  destroyer.get();
  EXPECT_TRUE(Rows("SELECT v FROM D").isEmpty());
}

TEST_F(SQLiteLayer, DisconnectedDatabaseQueuesWritesAndRefusesWaits) {
  Schema("C", {"v=TEXT"});
  FDB->SetConnected(false);
  EXPECT_FALSE(FDB->GetConnected());
  FDB->Send("INSERT INTO C(v) VALUES('later')");
  TqvkStrings out;
  EXPECT_FALSE(FDB->Query("SELECT v FROM C", &out)) << "nobody would wake it";
  EXPECT_EQ(FDB->QueueCount(), 1);
  FDB->SetConnected(true);
  ASSERT_TRUE(FDB->Query("SELECT v FROM C", &out));
  EXPECT_EQ(out.Values("v"), "later");
}

TEST_F(SQLiteLayer, WaitsForALockHeldByAnotherConnection) {
  Schema("L", {"v=TEXT"});
  TSQLiteDatabase other;
  other.Open(FFile);
  other.Exec("BEGIN IMMEDIATE");
  other.Exec("INSERT INTO L(v) VALUES('other')");
  auto write = std::async(std::launch::async, [&] {
    auto s = Lines({"v=ours"});
    return FDB->UpdateTable("L", s.get());
  });
  // Our write is held up by the other connection's lock, not failed.
  EXPECT_EQ(write.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  other.Exec("COMMIT");
  EXPECT_TRUE(write.get());
  EXPECT_EQ(Rows("SELECT v FROM L ORDER BY rowid"), QStringList({"other", "ours"}));
}

// A database class of the kind the server derives: its own initialisation and schema.
class TTestDB : public TqvkCustomSQLite {
public:
  void Init() override {
    TqvkCustomSQLite::Init();
    FInitialised = true;
  }
  void SetConnected(bool Value) override {
    TqvkCustomSQLite::SetConnected(Value);
    if (Value && GetConnected()) FSetting = ExecDirect("PRAGMA cache_size=-4000");
  }
  bool CreateTables() {
    TqvkStrings s;
    s.Add("ID=INT PRIMARY KEY NOT NULL");
    return CreateTable("Items", &s);
  }
  bool FInitialised = false;
  bool FSetting = false;
};

TEST_F(SQLiteLayer, SubclassesAreCreatedThroughTheirOwnClass) {
  auto db = TqvkCustomSQLite::Create<TTestDB>(FWorkers, FDir.filePath("derived.db"), true);
  EXPECT_TRUE(db->FInitialised);
  EXPECT_TRUE(db->FSetting);
  EXPECT_TRUE(db->CreateTables());
  TqvkStrings out;
  ASSERT_TRUE(db->Query("PRAGMA journal_mode", &out));
  EXPECT_EQ(out.Values("journal_mode"), "wal");
}

TEST_F(SQLiteLayer, PagesComeFromTheProcessPool) {
  Schema("P", {"ID=INTEGER PRIMARY KEY", "V=TEXT"});
  int now = 0, most = 0;
  ASSERT_EQ(sqlite3_status(SQLITE_STATUS_PAGECACHE_USED, &now, &most, 0), SQLITE_OK);
  EXPECT_GT(most, 0) << "no page was taken from the pool";
}

// Where a synchronous call's batch runs: on its caller's thread or on a worker.
class THereProbeDB : public TqvkCustomSQLite {
public:
  // The thread that ran the batch of a call made on a new thread whose priority was lowered by
  // aLowered first.
  std::thread::id RunFrom(int aLowered, bool aHere) {
    std::thread::id ran, caller;
    std::thread t([&] {
      caller = std::this_thread::get_id();
      TThread::LowerCurrentPriority(aLowered);
      EXPECT_TRUE(SendAndWait("-- probe", {}, [&](TSQLiteDatabase &, TqvkSQLiteQuery &) {
        ran = std::this_thread::get_id();
        return true;
      }, false, aHere));
    });
    t.join();
    FCaller = caller;
    return ran;
  }
  std::thread::id FCaller;
};

TEST_F(SQLiteLayer, ALargeCallRunsOnItsCallersThreadOnlyWhenThatThreadIsAsLowAsTheWorkers) {
  const int nice = FWorkers.Options().WorkerNice;
  ASSERT_GT(nice, 1);
  auto db = TqvkCustomSQLite::Create<THereProbeDB>(FWorkers, FDir.filePath("here.db"), true);
  struct TCase {
    int Lowered;
    bool Here;
    bool OnCaller;
  } cases[] = {
      {0, true, true},          // a small call
      {0, false, false},        // a large one from a thread of normal priority
      {nice - 1, false, false}, // not quite as low as the workers
      {nice, false, true},      // as low as the workers: handing over gains nothing
  };
  for (const TCase &c : cases) {
    // A call that may run on its caller still goes to a worker while the unit is being let go by
    // the worker of the call before (its caller is woken first): such a call is tried again, a
    // bounded number of times, until it finds the unit idle.
    bool onCaller = false;
    for (int attempt = 0; attempt < (c.OnCaller ? 100 : 1) && !onCaller; ++attempt) onCaller = db->RunFrom(c.Lowered, c.Here) == db->FCaller;
    EXPECT_EQ(onCaller, c.OnCaller) << "lowered by " << c.Lowered << ", here " << c.Here;
  }
}

TEST_F(SQLiteLayer, SynchronousCallFromTheWorkerIsRefused) {
  std::promise<bool> result;
  FDB->Send("-- nested", [&](TSQLiteDatabase &, TqvkSQLiteQuery &) {
    TqvkStrings out;
    result.set_value(FDB->Query("SELECT 1", &out));
    return true;
  });
  EXPECT_FALSE(result.get_future().get());
}

// ------------------------------------------------------------------------------------------------
// Creating tables

TEST_F(SQLiteLayer, CreateTableTwiceAddsOnlyTheNewColumn) {
  Schema("USER", {"Pin=INT PRIMARY KEY NOT NULL", "Name=VARCHAR(96) DEFAULT ''", "Old=INT DEFAULT 0"});
  EXPECT_TRUE(Logged("CREATE TABLE IF NOT EXISTS \"USER\"(\"Pin\" INT PRIMARY KEY NOT NULL,"
                     "\"Name\" VARCHAR(96) DEFAULT '',\"Old\" INT DEFAULT 0)"))
      << Log().join('\n').toStdString();
  ClearLog();
  Schema("USER", {"Pin=INT PRIMARY KEY NOT NULL", "Name=VARCHAR(96) DEFAULT ''", "Card=varchar(48) default 'x'"});
  EXPECT_EQ(Log(), QStringList({"ALTER TABLE \"USER\" ADD COLUMN \"Card\" VARCHAR(48) DEFAULT 'X'"}))
      << "the type is upper-cased, defaults inside it too";
  EXPECT_EQ(Rows("SELECT group_concat(name) FROM pragma_table_info('USER')"), QStringList({"Pin,Name,Old,Card"}))
      << "a column gone from the schema stays in the table";
}

TEST_F(SQLiteLayer, ColumnDefinitionsAndTableConstraints) {
  TqvkSQLiteSyncCallbacks calls("", nullptr, nullptr, {});
  struct {
    const char *line, *name, *type;
  } cases[] = {
      {"Pin=INT PRIMARY KEY NOT NULL", "Pin", "INT PRIMARY KEY NOT NULL"},
      {"  Tmp = text default ''  ", "Tmp", "TEXT DEFAULT ''"},
      {"Value1", "Value1", "TEXT"},
      {"X=DOUBLE", "X=DOUBLE", "TEXT"}, // not a type the schemas use: the whole line is the name
      {"ID=INTEGER", "ID", "INTEGER"},
      {"CONSTRAINT pk_uni_id=PRIMARY KEY(Pin,FID)", "CONSTRAINT pk_uni_id", "PRIMARY KEY(PIN,FID)"},
  };
  for (const auto &c : cases) {
    QString name, type;
    ASSERT_TRUE(calls.ParseColumnDef(c.line, name, type)) << c.line;
    EXPECT_EQ(name, c.name) << c.line;
    EXPECT_EQ(type, c.type) << c.line;
  }
  QString name, type;
  EXPECT_FALSE(calls.ParseColumnDef("   ", name, type));

  ClearLog();
  Schema("BioData", {"Pin=INT NOT NULL", "Type=int DEFAULT 0", "No=int DEFAULT 0", "Idx=int DEFAULT 0",
                     "Tmp=TEXT DEFAULT ''", "", "CONSTRAINT pk_uni_id=PRIMARY KEY(Pin,Type,No,Idx)"});
  EXPECT_EQ(Log(), QStringList({"CREATE TABLE IF NOT EXISTS \"BioData\"(\"Pin\" INT NOT NULL,\"Type\" INT DEFAULT 0,"
                                "\"No\" INT DEFAULT 0,\"Idx\" INT DEFAULT 0,\"Tmp\" TEXT DEFAULT '',"
                                "CONSTRAINT \"pk_uni_id\" PRIMARY KEY(PIN,TYPE,NO,IDX))"}));
  EXPECT_EQ(Rows("SELECT group_concat(name) FROM pragma_table_info('BioData') WHERE pk > 0"),
            QStringList({"Pin,Type,No,Idx"}));
  ClearLog();
  Schema("BioData", {"Pin=INT NOT NULL", "CONSTRAINT pk_other=PRIMARY KEY(Pin)"});
  EXPECT_TRUE(Log().isEmpty()) << "constraints count only when the table is created";
  auto onlyConstraint = Lines({"CONSTRAINT pk=PRIMARY KEY(a)"});
  EXPECT_TRUE(FDB->CreateTable("Nothing", onlyConstraint.get()));
  EXPECT_TRUE(Rows("SELECT name FROM sqlite_master WHERE name='Nothing'").isEmpty());
}

TEST_F(SQLiteLayer, SchemaAsRowNamedColumnList) {
  auto s = RowNamedList({"A x=INT DEFAULT 0\ty=TEXT", "B z=REAL DEFAULT 1"});
  ASSERT_TRUE(FDB->CreateTable("", s.get()));
  EXPECT_EQ(Rows("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name"), QStringList({"A", "B"}));
}

// ------------------------------------------------------------------------------------------------
// Upserts

TEST_F(SQLiteLayer, UpsertStatementShape) {
  Schema("USER", {"Pin=INT PRIMARY KEY NOT NULL", "Name=VARCHAR(96) DEFAULT ''"});
  ClearLog();
  auto s = Lines({"Pin=5", "Name=U1"});
  ASSERT_TRUE(FDB->UpdateTable("USER", s.get()));
  EXPECT_EQ(Log(), QStringList({"INSERT INTO \"USER\"(\"pin\",\"name\") VALUES(?,?) ON CONFLICT(\"pin\") DO UPDATE "
                                "SET \"pin\"=excluded.\"pin\",\"name\"=excluded.\"name\" ;"}))
      << Log().join('\n').toStdString();
  s = Lines({"Pin=5", "Name=U2"});
  ASSERT_TRUE(FDB->UpdateTable("USER", s.get()));
  EXPECT_EQ(Rows("SELECT Pin, Name FROM USER"), QStringList({"5|U2"}));
}

TEST_F(SQLiteLayer, UpsertWithLowerCaseKeyKeepsItsCondition) {
  Schema("OpLog", {"OpType=int DEFAULT 0", "hash=INT PRIMARY KEY NOT NULL"});
  ClearLog();
  auto s = Lines({"OpType=3", "hash=77"});
  ASSERT_TRUE(FDB->UpdateTable("OpLog", s.get()));
  EXPECT_EQ(Log(), QStringList({"INSERT INTO \"OpLog\"(\"optype\",\"hash\") VALUES(?,?) ON CONFLICT(\"hash\") DO UPDATE "
                                "SET \"optype\"=excluded.\"optype\" WHERE excluded.\"hash\"=\"OpLog\".\"hash\";"}));
  ASSERT_TRUE(FDB->UpdateTable("OpLog", s.get()));
  ClearLog();
  // Only the key: nothing to update when it exists.
  s = Lines({"hash=77"});
  ASSERT_TRUE(FDB->UpdateTable("OpLog", s.get()));
  EXPECT_EQ(Log(), QStringList({"INSERT INTO \"OpLog\"(\"hash\") VALUES(?) ON CONFLICT(\"hash\") DO NOTHING;"}));
  EXPECT_EQ(Rows("SELECT OpType, hash FROM OpLog"), QStringList({"3|77"}));
}

TEST_F(SQLiteLayer, UpdateTableOnAMissingTableWritesNothingAndSaysSo) {
  auto s = Lines({"a=1"});
  EXPECT_FALSE(FDB->UpdateTable("Missing", s.get()));
  EXPECT_TRUE(Rows("SELECT name FROM sqlite_master").isEmpty());
  ASSERT_EQ(Errors().size(), 1);
  EXPECT_TRUE(Errors()[0].contains("no table \"Missing\"")) << Errors()[0].toStdString();
  EXPECT_FALSE(FDB->UpdateTable("Missing", nullptr)) << "no list";
}

TEST_F(SQLiteLayer, UpsertAddsUnknownColumnsAsText) {
  Schema("T", {"id=INT PRIMARY KEY NOT NULL"});
  auto s = Lines({"id=1", "NewOne=x", "NoValue", "=nameless"});
  ASSERT_TRUE(FDB->UpdateTable("T", s.get()));
  EXPECT_EQ(Rows("SELECT name, type FROM pragma_table_info('T') ORDER BY cid"), QStringList({"id|INT", "NewOne|TEXT"}));
  EXPECT_EQ(Rows("SELECT id, NewOne FROM T"), QStringList({"1|x"}));
}

TEST_F(SQLiteLayer, UpdateTableWithRowNamedListAddressesEachRowsTable) {
  Schema("AccTimeZone", {"UID=INT PRIMARY KEY NOT NULL", "SunStart=int DEFAULT 0", "SunEnd=int DEFAULT 0"});
  Schema("Other", {"id=INT PRIMARY KEY NOT NULL", "v=TEXT DEFAULT ''"});
  auto s = RowNamedList({"AccTimeZone UID=1\tSunStart=0000\tSunEnd=2359", "AccTimeZone UID=2", "Other id=9\tv=x y",
                         "Missing a=1"});
  EXPECT_FALSE(FDB->UpdateTable("", s.get())) << "the row for a missing table is not written";
  EXPECT_EQ(Rows("SELECT UID, SunStart, SunEnd FROM AccTimeZone ORDER BY UID"), QStringList({"1|0|2359", "2|0|0"}));
  EXPECT_EQ(Rows("SELECT id, v FROM Other"), QStringList({"9|x y"}));
  // A row without a name goes to the call's table, blanks in its values notwithstanding.
  auto unnamed = RowNamedList({"id=10\tv=a b"});
  ASSERT_TRUE(FDB->UpdateTable("Other", unnamed.get()));
  ASSERT_TRUE(FDB->ReplaceTable("Other", unnamed.get()));
  EXPECT_EQ(Rows("SELECT id, v FROM Other ORDER BY id"), QStringList({"9|x y", "10|a b"}));
}

TEST_F(SQLiteLayer, NonNumericTextForNumericColumnsTakesTheDefault) {
  Schema("N", {"id=INT PRIMARY KEY NOT NULL", "i=INT DEFAULT 7", "r=REAL DEFAULT 255", "free=INT", "t=TEXT"});
  auto s = Lines({"id=1", "i=abc", "r=1,5", "free=x", "t=12abc"});
  ASSERT_TRUE(FDB->UpdateTable("N", s.get()));
  EXPECT_EQ(Rows("SELECT id, i, r, free, t FROM N"), QStringList({"1|7|255|NULL|12abc"}));
}

// ------------------------------------------------------------------------------------------------
// Values

TEST(SQLiteValues, ValueToSQLByDeclaredType) {
  TqvkSQLiteTableInfo info;
  auto col = [&](const char *name, const char *type, const char *dflt, bool notNull) {
    TqvkSQLiteColumnInfo c;
    c.Name = name;
    c.Type = type;
    c.HasDefault = dflt != nullptr;
    c.DefaultValue = dflt ? dflt : "";
    c.NotNull = notNull;
    info.Columns << c;
  };
  col("i0", "INT DEFAULT 0", "0", false);
  col("t", "TEXT", nullptr, false);
  col("id", "INTEGER", nullptr, false);
  col("r", "REAL DEFAULT 255", "255", false);
  col("nn", "INT NOT NULL", nullptr, true);
  col("free", "int", nullptr, false);
  col("txtdef", "VARCHAR(32) DEFAULT '0000000100000000'", "'0000000100000000'", false);
  col("idef", "INT DEFAULT 'x''y'", "'x''y'", false);
  col("ts", "INT DEFAULT CURRENT_TIMESTAMP", "CURRENT_TIMESTAMP", false);
  struct {
    const char *column, *value, *display;
    bool skip;
  } cases[] = {
      {"i0", "abc", "0", false},
      {"i0", "42", "42", false},
      {"i0", "-1", "-1", false},
      {"i0", "-01", "0", false}, // converts to -1, but is not the text -1
      {"i0", " 12", "12", false},
      {"i0", "$1F", "31", false},
      {"I0", "5", "5", false}, // names compared without case
      {"t", "O'Brien", "'O''Brien'", false},
      {"t", "", "''", false},
      {"id", "999", "(SELECT IFNULL(MAX(id), 0) + 1 FROM t)", false},
      {"r", "36.6", "36.6", false},
      {"r", "1e3", "1000", false},
      {"r", "36,6", "255", false},
      {"nn", "x", "NULL", true},
      {"free", "x", "NULL", false},
      {"txtdef", "anything", "'anything'", false}, // VARCHAR: the value as text
      {"idef", "x", "'x''y'", false},
      {"ts", "x", "(CURRENT_TIMESTAMP)", false},
      {"nosuch", "5", "'5'", false},
  };
  for (const auto &c : cases) {
    bool skip = true;
    const TqvkSQLiteLiteral lit = TqvkSQLiteSyncCallbacks::ValueToSQL("t", c.column, c.value, 1, "id", info, skip);
    EXPECT_EQ(lit.Display(), c.display) << c.column << " " << c.value;
    EXPECT_EQ(skip, c.skip) << c.column << " " << c.value;
    EXPECT_EQ(lit.Sql(), lit.IsExpression() ? lit.Expression : "?") << c.column << " " << c.value;
  }
  EXPECT_EQ(TqvkSQLiteSyncCallbacks::MaxPlusExpression("\"AttLog\"", "\"id\"", 3),
            "(SELECT IFNULL(MAX(\"id\"), 0) + 3 FROM \"AttLog\")");
  EXPECT_EQ(TqvkSQLiteSyncCallbacks::EscapeQuotes("a'b''"), "a''b''''");
}

TEST(SQLiteValues, QuotingHelpersEscape) {
  EXPECT_EQ(TqvkCustomSQLite::SQuotes("O'Brien"), "'O''Brien'");
  EXPECT_EQ(TqvkCustomSQLite::DQuotes("a\"b"), "\"a\"\"b\"");
  EXPECT_EQ(TqvkCustomSQLite::SQuotes(""), "''");
}

// ------------------------------------------------------------------------------------------------
// Identifiers

TEST(SQLiteIdentifiers, EveryNameIsQuotedOnce) {
  struct {
    const char *in, *out;
  } cases[] = {
      {"Pin", "\"Pin\""},
      {"Group", "\"Group\""},
      {"No", "\"No\""},
      {"a-b", "\"a-b\""},
      {"my col", "\"my col\""},
      {"\"Quoted\"", "\"Quoted\""},
      {"\"a\"\"b\"", "\"a\"\"b\""},
      {"x\"); DROP TABLE t; --", "\"x\"\"); DROP TABLE t; --\""},
      {"\"open", "\"\"\"open\""},
      {"\"a\"b\"", "\"\"\"a\"\"b\"\"\""},
      {"", ""},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(TqvkSQLiteAliases::QuoteName(c.in), c.out) << c.in;
    EXPECT_EQ(TqvkSQLiteAliases::UnquoteName(TqvkSQLiteAliases::QuoteName(c.in)), TqvkSQLiteAliases::IsQuotedName(c.in)
                                                                                       ? TqvkSQLiteAliases::UnquoteName(c.in)
                                                                                       : QString(c.in))
        << c.in;
  }
}

TEST(SQLiteIdentifiers, ReservedWordAndCharacterRule) {
  for (const char *s : {"Group", "no", "ORDER", "Current_Timestamp", "a-b", "a/b", "x'y", "Key\u2116", "a;b", "(x)"})
    EXPECT_TRUE(TqvkSQLiteAliases::NeedsQuotes(QString::fromUtf8(s))) << s;
  for (const char *s : {"Pin", "my col", "a.b", "under_score", "\"Group\"", "", "Groups2", "Имя"})
    EXPECT_FALSE(TqvkSQLiteAliases::NeedsQuotes(QString::fromUtf8(s))) << s;
}

TEST(SQLiteIdentifiers, AliasesMapThenQuote) {
  TqvkCustomStructAliases aliases;
  aliases.Add("Card", "CardNo", {}, {});
  aliases.Add("Grp", "Group", [](QString &, QString &v) { v = v.trimmed(); }, {});
  QString name, value;
  EXPECT_TRUE(TqvkSQLiteAliases::ReplaceAlias(&aliases, "cardno", "7", name, value));
  EXPECT_EQ(name, "\"Card\"");
  EXPECT_EQ(value, "7");
  EXPECT_TRUE(TqvkSQLiteAliases::ReplaceAlias(&aliases, "Group", " 3 ", name, value));
  EXPECT_EQ(name, "\"Grp\"");
  EXPECT_EQ(value, "3");
  EXPECT_FALSE(TqvkSQLiteAliases::ReplaceAlias(nullptr, "No", "1", name, value));
  EXPECT_EQ(name, "\"No\"");
}

TEST_F(SQLiteLayer, ReservedAndOddNamesWorkEverywhere) {
  Schema("Odd", {"No=INT PRIMARY KEY NOT NULL", "Group=int DEFAULT 0", "a-b=TEXT DEFAULT ''"});
  ClearLog();
  auto s = Lines({"No=1", "Group=2", "a-b=x", "Order=y"});
  ASSERT_TRUE(FDB->UpdateTable("Odd", s.get())) << Errors().join('\n').toStdString();
  const QString upsert = Log().last();
  EXPECT_TRUE(upsert.contains("(\"no\",\"group\",\"a-b\",\"order\")")) << upsert.toStdString();
  EXPECT_EQ(Rows("SELECT \"No\", \"Group\", \"a-b\", \"Order\" FROM Odd"), QStringList({"1|2|x|y"}));
  TqvkStrings out;
  ASSERT_TRUE(FDB->QueryTable("Odd", &out, nullptr, "", "\"No\"=?", {1}));
  EXPECT_EQ(out.Values("Group"), "2");
  EXPECT_EQ(out.Values("a-b"), "x");
}

TEST_F(SQLiteLayer, NamesAndValuesFromOutsideCannotChangeTheStatement) {
  Schema("T", {"id=INT PRIMARY KEY NOT NULL"});
  const QString evilName = "x\" TEXT); DROP TABLE T; --";
  const QString evilValue = "'); DROP TABLE T; --";
  auto s = Lines({"id=1", evilName + "=" + evilValue});
  ASSERT_TRUE(FDB->UpdateTable("T", s.get())) << Errors().join('\n').toStdString();
  auto rows = RowNamedList({"T id=2\t" + evilName + "=" + evilValue});
  ASSERT_TRUE(FDB->ReplaceTable("", rows.get())) << Errors().join('\n').toStdString();
  auto created = RowNamedList({"T\"; DROP TABLE T; -- a=TEXT"});
  ASSERT_TRUE(FDB->CreateTable("", created.get()));
  EXPECT_EQ(Rows("SELECT count(*) FROM sqlite_master WHERE name='T'"), QStringList({"1"}));
  EXPECT_EQ(Rows("SELECT name FROM sqlite_master WHERE type='table' AND name LIKE 'T\"%'").size(), 1);
  // A name that is not a plain one never becomes a column: its cell is left out (and reported)
  // while the row is still written.
  EXPECT_EQ(Rows("SELECT id FROM T ORDER BY id"), QStringList({"1", "2"}));
  EXPECT_EQ(Rows("SELECT count(*) FROM pragma_table_info('T')"), QStringList({"1"}));
  EXPECT_TRUE(Errors().join('\n').contains("not a plain name")) << Errors().join('\n').toStdString();
}

// ------------------------------------------------------------------------------------------------
// Multi-row replace

TEST_F(SQLiteLayer, ReplaceAutoNumbersIntegerColumnsFromTheMaximum) {
  Schema("AttLog", {"ID=INTEGER", "Pin=int DEFAULT 0", "hash=INT PRIMARY KEY NOT NULL"});
  FDB->Send("INSERT INTO AttLog(ID, Pin, hash) VALUES(10, 1, 100)");
  ClearLog();
  auto rows = RowNamedList({"AttLog ID=500\tPin=2\thash=200", "AttLog ID=1\tPin=3\thash=300"});
  ASSERT_TRUE(FDB->ReplaceTable("", rows.get()));
  EXPECT_EQ(Log(), QStringList({"REPLACE INTO \"AttLog\" (\"ID\",\"Pin\",\"hash\") VALUES "
                                "((SELECT IFNULL(MAX(\"ID\"), 0) + 2 FROM \"AttLog\"),?,?),"
                                "((SELECT IFNULL(MAX(\"ID\"), 0) + 3 FROM \"AttLog\"),?,?)"}))
      << Log().join('\n').toStdString();
  EXPECT_EQ(Rows("SELECT ID, Pin, hash FROM AttLog ORDER BY hash"), QStringList({"10|1|100", "12|2|200", "13|3|300"}));
  // The same upload again is stored once: the hash is the key, the row is replaced.
  ASSERT_TRUE(FDB->ReplaceTable("", rows.get()));
  EXPECT_EQ(Rows("SELECT count(*) FROM AttLog"), QStringList({"3"}));
}

TEST_F(SQLiteLayer, ReplaceLeavesOutRowsWithoutValueForNotNullNumbers) {
  Schema("USER", {"Pin=INT PRIMARY KEY NOT NULL", "Pri=int DEFAULT 0", "Name=VARCHAR(96) DEFAULT ''"});
  auto rows = RowNamedList({"USER Pin=1\tPri=abc\tName=A", "USER Pin=bad\tPri=1\tName=B", "USER Pin=3\tPri=2\tName=C"});
  EXPECT_FALSE(FDB->ReplaceTable("", rows.get())) << "a row was left out";
  EXPECT_EQ(Rows("SELECT Pin, Pri, Name FROM USER ORDER BY Pin"), QStringList({"1|0|A", "3|2|C"}))
      << "the others are written; a bad number takes the default";
  ASSERT_EQ(Errors().size(), 1);
  EXPECT_TRUE(Errors()[0].contains("row 1")) << Errors()[0].toStdString();
}

TEST_F(SQLiteLayer, ReplaceKeepsEveryValueInItsOwnColumn) {
  Schema("USER", {"Pin=INT PRIMARY KEY NOT NULL", "Name=VARCHAR(96) DEFAULT ''", "Card=VARCHAR(48) DEFAULT ''"});
  Schema("FP", {"Pin=INT NOT NULL", "FID=int DEFAULT 0", "Tmp=TEXT DEFAULT ''", "CONSTRAINT pk=PRIMARY KEY(Pin,FID)"});
  ClearLog();
  auto rows = RowNamedList({"USER Pin=1\tName=A\tCard=11", "USER Pin=2\tCard=22\tName=B", "USER Pin=3\tCard=33\tName=C",
                            "FP Pin=1\tFID=0\tTmp=T1", "", "USER Pin=4\tName=D"});
  ASSERT_TRUE(FDB->ReplaceTable("", rows.get())) << Errors().join('\n').toStdString();
  EXPECT_EQ(Rows("SELECT Pin, Name, Card FROM USER ORDER BY Pin"),
            QStringList({"1|A|11", "2|B|22", "3|C|33", "4|D|"}));
  EXPECT_EQ(Rows("SELECT Pin, FID, Tmp FROM FP"), QStringList({"1|0|T1"}));
  EXPECT_EQ(Log().size(), 4) << "runs of rows alike share one statement:\n" << Log().join('\n').toStdString();
}

TEST_F(SQLiteLayer, ReplaceAddsColumnsTheTableDoesNotKnowYet) {
  Schema("BioPhoto", {"Pin=INT NOT NULL", "Type=int DEFAULT 0", "Content=TEXT DEFAULT ''",
                      "CONSTRAINT pk=PRIMARY KEY(Pin,Type)"});
  auto rows = RowNamedList({"BioPhoto Pin=1\tNo=0\tType=9\tContent=AAA", "BioPhoto Pin=2\tNo=1\tType=9\tContent=BBB"});
  ASSERT_TRUE(FDB->ReplaceTable("", rows.get())) << Errors().join('\n').toStdString();
  EXPECT_EQ(Rows("SELECT Pin, \"No\", Content FROM BioPhoto ORDER BY Pin"), QStringList({"1|0|AAA", "2|1|BBB"}));
}

// Rows named alike are read for writing from the first of them; a row whose alias converts its
// value may land in another column, and a row naming another table is read anew.
TEST_F(SQLiteLayer, RowsNamedAlikeKeepTheirOwnTableAndTheColumnTheirValueConvertsTo) {
  Schema("K", {"id=INT PRIMARY KEY NOT NULL", "a=TEXT DEFAULT ''", "b=TEXT DEFAULT ''", "n=INT NOT NULL"});
  Schema("L", {"id=INT PRIMARY KEY NOT NULL", "n=TEXT DEFAULT ''"});
  TqvkCustomStructAliases aliases;
  aliases.Add("a", "V", [](QString &vName, QString &aValue) { vName = aValue.startsWith('b') ? "b" : "a"; }, {});
  auto rows = RowNamedList({"K id=1\tV=a1\tn=1", "K id=2\tV=b2\tn=2", "L id=3\tn=x", "K id=4\tV=a4\tn=4",
                            "K id=5\tV=b5\tn=none", "L id=6\tn=y"});
  EXPECT_FALSE(FDB->ReplaceTable("", rows.get(), &aliases)) << "the row without a number for n is left out";
  EXPECT_EQ(Rows("SELECT id, a, b, n FROM K ORDER BY id"), QStringList({"1|a1||1", "2||b2|2", "4|a4||4"}));
  EXPECT_EQ(Rows("SELECT id, n FROM L ORDER BY id"), QStringList({"3|x", "6|y"}));
  ASSERT_EQ(Errors().size(), 1);
  EXPECT_TRUE(Errors()[0].contains("row 4") && Errors()[0].contains("needs a number")) << Errors()[0].toStdString();
  // The same cells in another table: read by that table's columns ("n" is text there).
  ClearLog();
  auto plain = RowNamedList({"K id=7\tn=7", "L id=8\tn=z", "K id=9\tn=9"});
  EXPECT_TRUE(FDB->ReplaceTable("", plain.get())) << Errors().join('\n').toStdString();
  EXPECT_EQ(Rows("SELECT id, n FROM K WHERE id > 6 ORDER BY id"), QStringList({"7|7", "9|9"}));
  EXPECT_EQ(Rows("SELECT id, n FROM L WHERE id > 6"), QStringList({"8|z"}));
}

TEST_F(SQLiteLayer, ReplaceWithoutRowNamesUsesTheCallsTableAndPlainListsUpsert) {
  Schema("Need", {"ID=INT PRIMARY KEY NOT NULL"});
  TqvkColumnList rows;
  rows.Add("ID=5");
  rows.Add("ID=7");
  ASSERT_TRUE(FDB->ReplaceTable("Need", &rows));
  auto plain = Lines({"ID=9"});
  ASSERT_TRUE(FDB->ReplaceTable("Need", plain.get()));
  EXPECT_EQ(Rows("SELECT ID FROM Need ORDER BY ID"), QStringList({"5", "7", "9"}));
  TqvkColumnList empty;
  EXPECT_TRUE(FDB->ReplaceTable("Need", &empty));
}

TEST_F(SQLiteLayer, ReplaceWritesRowsInTheirOrderAndUndoesTheCallWhenOneFails) {
  Schema("C", {"ID=INT PRIMARY KEY NOT NULL", "v=TEXT CHECK(length(v) < 3)"});
  TqvkColumnList bad;
  bad.Add("ID=1\tv=a");
  bad.Add("ID=2\tv=too long");
  bad.Add("ID=3\tv=c");
  EXPECT_FALSE(FDB->ReplaceTable("C", &bad));
  EXPECT_TRUE(Rows("SELECT ID FROM C").isEmpty()) << "the row before the failing one is undone with it";
  EXPECT_TRUE(Errors().join('\n').contains("CHECK constraint failed")) << Errors().join('\n').toStdString();
  // The same key twice: the later row stands.
  TqvkColumnList good;
  good.Add("ID=1\tv=a");
  good.Add("ID=2\tv=b");
  good.Add("ID=1\tv=c");
  ASSERT_TRUE(FDB->ReplaceTable("C", &good)) << Errors().join('\n').toStdString();
  EXPECT_EQ(Rows("SELECT ID, v FROM C ORDER BY ID"), QStringList({"1|c", "2|b"}));
}

TEST_F(SQLiteLayer, ReplaceOfManyRowsSplitsAtTheParameterLimit) {
  Schema("Big", {"ID=INT PRIMARY KEY NOT NULL", "a=TEXT", "b=TEXT", "c=TEXT"});
  TqvkColumnList rows;
  const int n = 12000; // 48000 values: more than one statement takes
  for (int i = 0; i < n; ++i) rows.Add(QString("ID=%1\ta=x\tb=y\tc=z").arg(i));
  ASSERT_TRUE(FDB->ReplaceTable("Big", &rows)) << Errors().join('\n').toStdString();
  EXPECT_EQ(Rows("SELECT count(*) FROM Big"), QStringList({QString::number(n)}));
}

// ------------------------------------------------------------------------------------------------
// Reading

TEST_F(SQLiteLayer, QueryTableWhereForms) {
  Schema("t", {"x=INT DEFAULT 0", "y=TEXT DEFAULT ''"});
  FDB->Send("INSERT INTO t(x, y) VALUES(1, 'one'), (2, 'two')");
  TqvkStrings out;
  ClearLog();
  ASSERT_TRUE(FDB->QueryTable("t", &out, nullptr, "", "x=1"));
  EXPECT_EQ(Log().last(), "SELECT * FROM \"t\" WHERE x=1;");
  EXPECT_EQ(out.Values("y"), "one");
  ASSERT_TRUE(FDB->QueryTable("t", &out, nullptr, " y ", "WHERE x=2"));
  EXPECT_EQ(Log().last(), "SELECT y FROM \"t\"WHERE x=2;") << "a WHERE of its own follows the table directly";
  EXPECT_EQ(out.Text(), "y=two\r\n");
  ASSERT_TRUE(FDB->QueryTable("t", &out, nullptr, "x", " where x=? ORDER BY x", {2}));
  EXPECT_EQ(Log().last(), "SELECT x FROM \"t\" where x=? ORDER BY x;");
  EXPECT_EQ(out.Values("x"), "2");
  ASSERT_TRUE(FDB->QueryTable("t", &out, nullptr, "", ""));
  EXPECT_EQ(Log().last(), "SELECT * FROM \"t\";");
}

TEST_F(SQLiteLayer, QueryIntoPlainListGivesTheFirstRecordWithoutEmptyFields) {
  Schema("t", {"x=INT DEFAULT 0", "y=TEXT DEFAULT ''", "z=TEXT"});
  FDB->Send("INSERT INTO t(x, y, z) VALUES(1, '', NULL), (2, 'b', 'c')");
  TqvkStrings out;
  out.Add("stale=1");
  ASSERT_TRUE(FDB->QueryTable("t", &out, nullptr, "", "1=1 ORDER BY x"));
  EXPECT_EQ(out.Text(), "x=1\r\n");
  TqvkStrings bare;
  bare.SetNameValueSeparator(QChar(0));
  ASSERT_TRUE(FDB->QueryTable("t", &bare, nullptr, "", "x=2"));
  EXPECT_EQ(bare.ToStringList(), QStringList({"2", "b", "c"})) << "only values, one line each";
}

TEST_F(SQLiteLayer, QueryIntoColumnListGivesEveryRecord) {
  Schema("USER", {"Pin=INT PRIMARY KEY NOT NULL", "Name=TEXT DEFAULT ''", "Card=TEXT DEFAULT ''"});
  FDB->Send("INSERT INTO USER(Pin, Name, Card) VALUES(1, 'A', ''), (2, ' B ', '22')");
  TqvkColumnList rows;
  ASSERT_TRUE(FDB->QueryTable("USER", &rows, nullptr, "", "1=1 ORDER BY Pin"));
  EXPECT_EQ(rows.ToStringList(), QStringList({"Pin=1\tName=A", "Pin=2\tName= B \tCard=22"}));
  auto named = RowNamedList({});
  ASSERT_TRUE(FDB->QueryTable(" USER ", named.get(), nullptr, "Pin,Card", "Pin=2"));
  EXPECT_EQ(named->ToStringList(), QStringList({"USER Pin=2\tCard=22"}));
}

TEST_F(SQLiteLayer, AliasesApplyOnTheWayInAndOut) {
  Schema("USER", {"Pin=INT PRIMARY KEY NOT NULL", "Card=VARCHAR(48) DEFAULT ''", "Pri=int DEFAULT 0"});
  TqvkCustomStructAliases aliases;
  aliases.Add("Card", "CardNo", {}, [](QString &, QString &v) { v = "#" + v; });
  aliases.Add("Pri", "Privilege", [](QString &, QString &v) { v = v == "admin" ? "14" : v; }, {});
  auto s = RowNamedList({"USER Pin=1\tCardNo=123\tPrivilege=admin"});
  ASSERT_TRUE(FDB->UpdateTable("", s.get(), &aliases));
  EXPECT_EQ(Rows("SELECT Pin, Card, Pri FROM USER"), QStringList({"1|123|14"}));
  TqvkStrings out;
  ASSERT_TRUE(FDB->QueryTable("USER", &out, &aliases, "", "Pin=?", {1}));
  EXPECT_EQ(out.Values("CardNo"), "#123");
  EXPECT_EQ(out.Values("Privilege"), "14");
}

TEST_F(SQLiteLayer, FailedQueryLeavesAnEmptyResult) {
  TqvkStrings out;
  out.Add("old=1");
  EXPECT_FALSE(FDB->QueryTable("nosuch", &out, nullptr, "", "x=1"));
  EXPECT_EQ(out.Count(), 0);
  EXPECT_FALSE(FDB->Query("SELECT * FROM t WHERE", &out));
  EXPECT_EQ(Errors().size(), 2);
}

// ------------------------------------------------------------------------------------------------
// Deleting and dropping

TEST_F(SQLiteLayer, DropClearDeleteAndClearDB) {
  Schema("A", {"x=INT DEFAULT 0"});
  Schema("B", {"x=INT DEFAULT 0"});
  Schema("C", {"x=INT DEFAULT 0"});
  FDB->Send("INSERT INTO A(x) VALUES(1),(2),(3); INSERT INTO B(x) VALUES(1); INSERT INTO C(x) VALUES(5)");
  FDB->DeleteFromTable("A", "x=? OR x=?", {1, 3});
  auto clear = Lines({"B", ""});
  FDB->ClearTables(clear.get());
  auto drop = Lines({"C", "NotThere"});
  FDB->DropTables(drop.get());
  TqvkStrings out;
  ASSERT_TRUE(FDB->Query("SELECT 1", &out));
  EXPECT_EQ(Rows("SELECT x FROM A"), QStringList({"2"}));
  EXPECT_TRUE(Rows("SELECT x FROM B").isEmpty());
  EXPECT_EQ(Rows("SELECT group_concat(name) FROM sqlite_master WHERE type='table'"), QStringList({"A,B"}));
  // A table that a drop removed is not known any more to the writers.
  auto s = Lines({"x=1"});
  EXPECT_FALSE(FDB->UpdateTable("C", s.get()));
  ClearLog();
  ASSERT_TRUE(FDB->ClearDB());
  EXPECT_EQ(Log().last(), "A\nB");
  EXPECT_TRUE(Rows("SELECT name FROM sqlite_master WHERE type='table'").isEmpty());
}

TEST_F(SQLiteLayer, SchemaChangesBySentStatementsAreSeenByTheWriters) {
  Schema("T", {"id=INT PRIMARY KEY NOT NULL"});
  FDB->Send("ALTER TABLE T ADD COLUMN n INT DEFAULT 4");
  auto s = Lines({"id=1", "n=abc"});
  ASSERT_TRUE(FDB->UpdateTable("T", s.get()));
  EXPECT_EQ(Rows("SELECT id, n FROM T"), QStringList({"1|4"})) << "n is known as a number column with its default";
}

// ------------------------------------------------------------------------------------------------
// Batching

TEST_F(SQLiteLayer, ManyQueuedWritesAreCommittedAndEachCallerGetsItsOwnResult) {
  Schema("M", {"id=INT PRIMARY KEY NOT NULL", "v=TEXT"});
  auto release = BlockWorker();
  for (int i = 0; i < 500; ++i) FDB->Send("INSERT INTO M(id, v) VALUES(?, ?)", {i, QString::number(i)});
  std::vector<std::future<bool>> calls;
  for (int i = 0; i < 8; ++i)
    calls.push_back(std::async(std::launch::async, [this, i] {
      // Odd ones add a row, even ones update row 0 of the plain inserts.
      auto s = Lines({QString("id=%1").arg(i % 2 ? 1000 + i : 0), "v=x"});
      return FDB->UpdateTable("M", s.get());
    }));
  std::vector<std::future<bool>> bad;
  for (int i = 0; i < 3; ++i)
    bad.push_back(std::async(std::launch::async, [this] {
      TqvkStrings out;
      return FDB->Query("SELECT * FROM nowhere", &out);
    }));
  release->set_value();
  for (auto &c : calls) EXPECT_TRUE(c.get());
  for (auto &b : bad) EXPECT_FALSE(b.get());
  EXPECT_EQ(Rows("SELECT count(*) FROM M"), QStringList({"504"}));
}

// ------------------------------------------------------------------------------------------------
// Databases share a few workers

// (The pool's own rules are in qvkSQLiteWorkers_test.cpp.)

TEST_F(SQLiteLayer, ABusyDatabaseDoesNotHoldUpTheOthers) {
  auto other = Open(FDir.filePath("other.db"));
  auto release = BlockWorker();
  // The first database's worker is held; the other one is served meanwhile.
  auto s = Lines({"x=INT"});
  EXPECT_TRUE(other->CreateTable("T", s.get()));
  TqvkStrings out;
  EXPECT_TRUE(other->Query("SELECT 7 AS v", &out));
  EXPECT_EQ(out.Values("v"), "7");
  release->set_value();
}

TEST_F(SQLiteLayer, AConnectionKeepsNoVirtualTableModulesButThePragmasStillWork) {
  Schema("T", {"id=INTEGER", "name=TEXT"});
  TSQLiteDatabase db;
  db.Open(FFile);
  const auto rows = [&db](const QString &aSQL) {
    TSQLiteStatement st(db.Handle(), aSQL);
    QStringList r;
    while (st.Step()) r << st.ColumnText(0);
    return r;
  };
  EXPECT_EQ(rows("SELECT name FROM pragma_module_list WHERE name NOT LIKE 'pragma%' ORDER BY name"), QStringList());
  EXPECT_EQ(rows("SELECT name FROM pragma_table_info('T') ORDER BY cid"), QStringList({"id", "name"}));
}

TEST_F(SQLiteLayer, AnIdleConnectionIsClosedAndOpensAgainForTheNextStatement) {
  ReopenOnManualClock(50);
  Schema("I", {"v=TEXT"});
  auto s = Lines({"v=before"});
  ASSERT_TRUE(FDB->UpdateTable("I", s.get()));
  FClock.AdvanceMs(49);
  EXPECT_EQ(FOwnWorkers->CheckIdle(), 0) << "not idle long enough";
  EXPECT_TRUE(FDB->ConnectionOpen());
  FClock.AdvanceMs(1);
  EXPECT_TRUE(serverrun::WaitUntil([this] {
    FOwnWorkers->CheckIdle();
    return !FDB->ConnectionOpen();
  }));
  EXPECT_TRUE(FDB->GetConnected()) << "still connected: it opens on demand";
  auto t = Lines({"v=after"});
  ASSERT_TRUE(FDB->UpdateTable("I", t.get()));
  EXPECT_EQ(Rows("SELECT v FROM I ORDER BY rowid"), QStringList({"before", "after"}));
  TqvkStrings out;
  ASSERT_TRUE(FDB->Query("PRAGMA journal_mode", &out));
  EXPECT_EQ(out.Values("journal_mode"), "wal") << "the settings come with every new connection";
}

// Statements of one batch share their compiled form; a database with nothing more to do lets them
// go (thousands of open databases would each keep some 20 KB of them) but the two it used last,
// which a terminal sending a record every few seconds runs again at its next upload.
TEST_F(SQLiteLayer, ABatchReusesCompiledStatementsAndAnIdleDatabaseKeepsOnlyTheLastTwo) {
  Schema("S", {"v=INT"});
  const QString insert = "INSERT INTO S(v) VALUES(1)";
  auto release = BlockWorker();
  std::atomic<int> inBatch{-1};
  FDB->Send(insert);
  FDB->Send("-- look", [&](TSQLiteDatabase &c, TqvkSQLiteQuery &) {
    inBatch = c.FindCached(insert) != nullptr;
    return true;
  });
  release->set_value();
  ASSERT_TRUE(serverrun::WaitUntil([&] { return inBatch.load() >= 0; }));
  EXPECT_EQ(inBatch.load(), 1);
  // Two other statements later: looked at again in a later batch, once the database has been
  // idle, the first is gone and the last two are kept.
  const QString second = "INSERT INTO S(v) VALUES(2)", third = "INSERT INTO S(v) VALUES(3)";
  FDB->Send(second);
  FDB->Send(third);
  const auto keptLater = [&](const QString &aSQL) {
    std::atomic<int> kept{-1};
    FDB->Send("-- look again", [&](TSQLiteDatabase &c, TqvkSQLiteQuery &) {
      kept = c.HasCached(aSQL);
      return true;
    });
    serverrun::WaitUntil([&] { return kept.load() >= 0; });
    return kept.load();
  };
  EXPECT_TRUE(serverrun::WaitUntil([&] { return keptLater(insert) == 0; }));
  EXPECT_EQ(keptLater(third), 1);
  EXPECT_EQ(keptLater(second), 1);
  EXPECT_EQ(Rows("SELECT v FROM S ORDER BY v"), QStringList({"1", "2", "3"}));
}

TEST_F(SQLiteLayer, IdleConnectionsAreClosedSideBySideAndTheCallReturnsWhenTheyAre) {
  std::vector<std::unique_ptr<TqvkCustomSQLite>> dbs;
  for (int d = 0; d < 24; ++d) {
    dbs.push_back(Open(FDir.filePath(QStringLiteral("shut/%1.db").arg(d))));
    auto schema = Lines({"n=INT"});
    ASSERT_TRUE(dbs.back()->CreateTable("T", schema.get()));
    auto row = Lines({QStringLiteral("n=%1").arg(d)});
    ASSERT_TRUE(dbs.back()->UpdateTable("T", row.get()));
    ASSERT_TRUE(dbs.back()->ConnectionOpen());
  }
  FWorkers.CloseIdleConnections(30000);
  // Closed when the call returns: each close wrote its journal into the file and removed it.
  int journals = 0;
  for (int d = 0; d < 24; ++d) journals += QFile::exists(FDir.filePath(QStringLiteral("shut/%1.db-wal").arg(d)));
  EXPECT_EQ(journals, 0);
  EXPECT_EQ(FWorkers.OpenConnections(), 0);
  EXPECT_EQ(TqvkDescriptorBudget::Databases(), 0) << "their descriptors are given back";
  for (int d = 0; d < 24; ++d) {
    SCOPED_TRACE(d);
    EXPECT_FALSE(dbs[d]->ConnectionOpen());
    EXPECT_TRUE(dbs[d]->GetConnected()) << "still connected: it opens on demand";
  }
  TqvkStrings out;
  ASSERT_TRUE(dbs[5]->Query("SELECT n FROM T", &out));
  EXPECT_EQ(out.Values("n"), "5");
  ASSERT_TRUE(dbs[5]->ConnectionOpen());
  EXPECT_EQ(TqvkDescriptorBudget::Databases(), 1);
  FWorkers.CloseIdleConnections(30000);
  EXPECT_FALSE(dbs[5]->ConnectionOpen());
  EXPECT_EQ(TqvkDescriptorBudget::Databases(), 0);
}

TEST_F(SQLiteLayer, AConnectionThatCannotOpenAgainFailsItsStatements) {
  ReopenOnManualClock(50);
  Schema("F", {"v=TEXT"});
  FClock.AdvanceMs(50);
  ASSERT_TRUE(serverrun::WaitUntil([this] {
    FOwnWorkers->CheckIdle();
    return !FDB->ConnectionOpen();
  }));
  // The file is gone and a folder stands in its place: nothing can be written now.
  QFile::remove(FFile + "-wal");
  QFile::remove(FFile + "-shm");
  ASSERT_TRUE(QFile::remove(FFile));
  ASSERT_TRUE(QDir().mkpath(FFile));
  ClearLog();
  auto s = Lines({"v=lost"});
  EXPECT_FALSE(FDB->UpdateTable("F", s.get())) << "not stored, so not confirmed";
  EXPECT_FALSE(Errors().isEmpty());
  EXPECT_EQ(TqvkDescriptorBudget::Databases(), 0) << "an open that failed holds no descriptors";
}

} // namespace

TEST_F(SQLiteLayer, ATableSetIsMadeInOneCallAndABadTableLeavesTheOthers) {
  const QList<QPair<QString, QStringList>> schemas = {
      {"First", {"a=INT", "b=TEXT"}},
      {"Broken", {"c=INT", "CONSTRAINT pk=PRIMARY KEY(nowhere"}},
      {"Last", {"d=REAL"}},
  };
  EXPECT_FALSE(FDB->CreateTableSet(schemas));
  EXPECT_EQ(Rows("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name"), QStringList({"First", "Last"}));
  EXPECT_EQ(Rows("SELECT group_concat(name) FROM pragma_table_info('First')"), QStringList({"a,b"}));
  EXPECT_FALSE(Log().isEmpty()) << "the table that failed is reported";
  EXPECT_TRUE(FDB->CreateTableSet({{"First", {"a=INT", "b=TEXT", "e=INT"}}, {"Last", {"d=REAL"}}}));
  EXPECT_EQ(Rows("SELECT group_concat(name) FROM pragma_table_info('First')"), QStringList({"a,b,e"}))
      << "a set updates tables that stand as CreateTable does";
  EXPECT_TRUE(FDB->CreateTableSet({}));
}

// A database that runs steps of its own in one call.
class TStepsDB : public TqvkCustomSQLite {
public:
  using TqvkCustomSQLite::CreateTableSetStep;
  using TqvkCustomSQLite::ExecStep;
  using TqvkCustomSQLite::RunSteps;
};

// A table emptied at every opening is emptied in place when its layout is the one it would be
// made with, for each table set: two sets whose emptied table has the same name and other columns
// each keep their schema, whichever was opened before, while a table that differs is made anew.
TEST_F(SQLiteLayer, ATableEmptiedAtOpeningStaysInPlaceForEachTableSetAlike) {
  const QList<QPair<QString, QStringList>> first = {{"Kept", {"k=INT"}}, {"T", {"a=INT", "b=TEXT"}}},
                                           second = {{"Kept", {"k=INT"}}, {"T", {"a=INT", "c=REAL"}}};
  auto open = [&](const QString &aFile, const QList<QPair<QString, QStringList>> &aSet, qint64 *vVersion) {
    auto db = TqvkCustomSQLite::Create<TStepsDB>(FWorkers, FDir.filePath(aFile), true);
    QList<bool> done;
    TqvkStrings version;
    const bool ok = db->RunSteps("-- opening", {db->CreateTableSetStep(aSet, nullptr, {}, {"T"})}, &done) &&
                    done.value(0) && db->Query("PRAGMA schema_version", &version);
    *vVersion = version.Values("schema_version").toLongLong();
    return ok ? std::move(db) : nullptr;
  };
  const struct {
    const char *File;
    const QList<QPair<QString, QStringList>> *Set;
  } files[] = {{"first.db", &first}, {"second.db", &second}, {"first.db", &first}};
  for (const auto &f : files) {
    SCOPED_TRACE(f.File);
    qint64 made = 0, again = 0;
    {
      auto db = open(f.File, *f.Set, &made);
      ASSERT_TRUE(db);
      TqvkStrings none;
      ASSERT_TRUE(db->Query("INSERT INTO T (a) VALUES (1)", &none));
    }
    auto db = open(f.File, *f.Set, &again);
    ASSERT_TRUE(db);
    EXPECT_EQ(again, made) << "emptied in place: the schema is unchanged";
    TqvkStrings count;
    ASSERT_TRUE(db->Query("SELECT count(*) AS n FROM T", &count));
    EXPECT_EQ(count.Values("n"), "0");
  }
  // The other set's layout on the first file: its table is made anew.
  qint64 before = 0, after = 0;
  ASSERT_TRUE(open("first.db", first, &before));
  auto db = open("first.db", second, &after);
  ASSERT_TRUE(db);
  EXPECT_NE(after, before);
  TqvkStrings columns;
  ASSERT_TRUE(db->Query("SELECT group_concat(name) AS c FROM pragma_table_info('T')", &columns));
  EXPECT_EQ(columns.Values("c"), "a,c");
}

// The steps of one call each have their own result: one that fails by an error is undone alone
// and the others stand. The reads of one call each fill their own list; a failed one is left
// empty. A call that cannot run has done no step.
TEST_F(SQLiteLayer, StepsOfOneCallStandOrFallAlone) {
  auto db = TqvkCustomSQLite::Create<TStepsDB>(FWorkers, FDir.filePath("steps.db"), true);
  QList<bool> done;
  EXPECT_FALSE(db->RunSteps("-- steps",
                            {db->ExecStep("CREATE TABLE T (v INT)"),
                             [](TSQLiteDatabase &c) {
                               c.Exec("INSERT INTO T VALUES (1)");
                               c.Exec("INSERT INTO Nowhere VALUES (2)");
                               return true;
                             },
                             [](TSQLiteDatabase &c) {
                               c.Exec("INSERT INTO T VALUES (3)");
                               return true;
                             },
                             [](TSQLiteDatabase &) { return false; }},
                            &done));
  EXPECT_EQ(done, QList<bool>({true, false, true, false}));
  TqvkStrings all, stale, one;
  ASSERT_TRUE(db->Query("SELECT group_concat(v) AS v FROM T", &all));
  EXPECT_EQ(all.Values("v"), "3") << "the failed step's own write is undone, the others stand";
  EXPECT_TRUE(db->RunSteps("-- more", {db->ExecStep("INSERT INTO T VALUES (4)")}, &done));
  EXPECT_EQ(done, QList<bool>({true}));

  stale.Add("v=stale");
  EXPECT_FALSE(db->QueryTables({{"T", &all, nullptr, "group_concat(v) AS v", QString(), {}},
                                {"Nowhere", &stale, nullptr, QString(), QString(), {}},
                                {"T", &one, nullptr, "v", "v=?", {4}}}));
  EXPECT_EQ(all.Values("v"), "3,4");
  EXPECT_EQ(stale.Count(), 0);
  EXPECT_EQ(one.Values("v"), "4");

  db->SetConnected(false);
  EXPECT_FALSE(db->RunSteps("-- not open", {db->ExecStep("INSERT INTO T VALUES (5)")}, &done));
  EXPECT_EQ(done, QList<bool>({false}));
}

// A writer that hands back the rows it cannot write: rows alike are each refused for themselves,
// numbered among the rows still to write, and an empty row after them is checked on its own.
TEST_F(SQLiteLayer, ReplaceHandsBackEachRowWithoutAValueForANotNullColumn) {
  auto db = TqvkCustomSQLite::Create<TStepsDB>(FWorkers, FDir.filePath("refused.db"), true);
  auto rows = RowNamedList({"T id=1\tv=a", "T id=2\tk=5\tv=b", "T id=3\tv=c", "T id=4\tv=d", "T id=5\tk=6\tv=e", "T "});
  QList<int> refused;
  QStringList why;
  QString stored;
  ASSERT_TRUE(db->RunSteps(
      "-- refused",
      {db->ExecStep("CREATE TABLE T (id INT PRIMARY KEY NOT NULL, k INT NOT NULL, v TEXT DEFAULT '')"),
       [&](TSQLiteDatabase &aConnection) {
         TqvkSQLiteSyncCallbacks calls("", nullptr, nullptr, {}, {});
         calls.SetOnRowRefused(
             [&](int aRow, const QString &aWhy) {
               refused << aRow;
               why << aWhy;
             },
             QString());
         return calls.BuildReplace(aConnection, rows.get());
       },
       [&](TSQLiteDatabase &aConnection) {
         TSQLiteStatement &st = aConnection.Cached("SELECT group_concat(id || '|' || k || '|' || v, ',') FROM T");
         qvksqlite::TStatementUse use{st};
         if (st.Step()) stored = st.ColumnText(0);
         return true;
       }}));
  EXPECT_EQ(stored, "2|5|b,5|6|e");
  EXPECT_EQ(refused, QList<int>({0, 2, 3, 5}));
  EXPECT_EQ(why.join('\n').toStdString(),
            QStringList({"row 0 of \"T\" left out: no value for k", "row 1 of \"T\" left out: no value for k",
                         "row 1 of \"T\" left out: no value for k", "row 2 of \"T\" left out: no value for id"})
                .join('\n')
                .toStdString());
}

// A database whose connections check foreign keys: a deferred one makes COMMIT itself fail.
class TForeignKeyDB : public TqvkCustomSQLite {
protected:
  void ConnectionOpened() override { ExecDirect("PRAGMA foreign_keys=ON"); }
};

// A batch whose COMMIT fails fails every synchronous call that waited on it, leaves nothing of
// it behind, and the connection leaves the transaction: a later write stands and is seen by
// another connection.
TEST_F(SQLiteLayer, FailedCommitFailsTheWaitersAndLeavesTheTransaction) {
  FDB = TqvkCustomSQLite::Create<TForeignKeyDB>(FWorkers, FDir.filePath("fk.db"), true);
  FFile = FDir.filePath("fk.db");
  TqvkStrings out;
  ASSERT_TRUE(FDB->Query("CREATE TABLE P (id INTEGER PRIMARY KEY)", QVariantList(), &out));
  ASSERT_TRUE(FDB->Query("CREATE TABLE C (id INTEGER PRIMARY KEY, pid INTEGER REFERENCES P(id) "
                         "DEFERRABLE INITIALLY DEFERRED)",
                         QVariantList(), &out));
  ASSERT_TRUE(FDB->Query("INSERT INTO P (id) VALUES (1)", QVariantList(), &out));
  for (bool replace : {false, true}) {
    auto release = BlockWorker();
    // Queued first, in the same batch: its missing parent fails the COMMIT of all.
    FDB->Send("INSERT INTO C (id, pid) VALUES (10, 99)");
    auto waited = std::async(std::launch::async, [&] {
      auto s = Lines({"id=2", "pid=1"});
      return replace ? FDB->ReplaceTable("C", s.get()) : FDB->UpdateTable("C", s.get());
    });
    ASSERT_TRUE(serverrun::WaitUntil([&] { return FDB->QueueCount() == 2; }));
    release->set_value();
    EXPECT_FALSE(waited.get()) << replace;
    EXPECT_TRUE(Rows("SELECT id FROM C").isEmpty()) << replace;
  }
  auto s = Lines({"id=3", "pid=1"});
  EXPECT_TRUE(FDB->UpdateTable("C", s.get()));
  EXPECT_EQ(Rows("SELECT pid FROM C"), QStringList({"1"}));
}

// ------------------------------------------------------------------------------------------------
// Columns added by writes

// Names from outside become columns only when they are plain names, and only up to the limit of
// added columns a table; a cell beyond is left out (reported once a call), its row still written.
TEST_F(SQLiteLayer, WritesAddOnlyPlainNamesAndOnlyUpToTheLimit) {
  struct TNameCase {
    QString Name;
    bool Plain;
  };
  const TNameCase names[] = {{"a", true},          {"Z9_x", true},        {QString(64, 'n'), true},
                             {QString(65, 'n'), false}, {"9a", false},    {"_a", false},
                             {"a-b", false},       {"a b", false},        {"'); DROP TABLE USER;--", false},
                             {QString::fromUtf8("\xC3\xA9t\xC3\xA9"), false}};
  for (const TNameCase &c : names)
    EXPECT_EQ(TqvkSQLiteSyncCallbacks::IsWellFormedColumnName(c.Name), c.Plain)
        << c.Name.toStdString();

  TqvkSQLiteWorkerOptions few;
  few.MaxAddedColumns = 3;
  Reopen(few);
  Schema("L", {"id=INT PRIMARY KEY NOT NULL", "v=TEXT DEFAULT ''", "free=TEXT"});
  // "free" is a TEXT column without default in the schema itself: it counts as one added.
  auto s = Lines({"id=1", "e1=a", "bad-name=b", "e2=c", "e3=d"});
  EXPECT_TRUE(FDB->UpdateTable("L", s.get()));
  auto rows = RowNamedList({"L id=2\te1=x\te4=y\tv=z", "L id=3\te5=w"});
  EXPECT_TRUE(FDB->ReplaceTable("", rows.get()));
  EXPECT_EQ(Rows("SELECT group_concat(name, ',') FROM pragma_table_info('L')"), QStringList({"id,v,free,e1,e2"}));
  EXPECT_EQ(Rows("SELECT id, v, ifnull(e1, '-'), ifnull(e2, '-') FROM L ORDER BY id"),
            QStringList({"1||a|c", "2|z|x|-", "3||-|-"}));
  const QString errors = Errors().join('\n');
  EXPECT_TRUE(errors.contains("\"bad-name\"") && errors.contains("not a plain name")) << errors.toStdString();
  for (const char *refused : {"\"e3\"", "\"e4\"", "\"e5\""})
    EXPECT_EQ(errors.count(refused), 1) << refused << "\n" << errors.toStdString();
}

// A large file (years of a terminal's records) opens with a larger page cache and checkpoints
// further apart, so that a row costs no more in it than in a new one; a small file keeps the small
// cache that thousands of open databases can afford.
// A database of the kind that reports what its connection holds in memory.
class TCacheProbeDB : public TqvkCustomSQLite {
public:
  // Bytes of pages the connection keeps (no batch runs while a test asks).
  int CachedBytes() {
    int used = -1, high = 0;
    sqlite3_db_status(Connection().Handle(), SQLITE_DBSTATUS_CACHE_USED, &used, &high, 0);
    return used;
  }
};

// Opening reads the file's header and schema; a connection just opened keeps no more of those
// pages than one that has run a batch (thousands of terminals registering at once would each
// hold them until their first batch).
TEST_F(SQLiteLayer, AConnectionJustOpenedKeepsNoMorePagesThanAfterABatch) {
  TqvkStrings out;
  for (int i = 0; i < 40; ++i)
    ASSERT_TRUE(FDB->Query(QStringLiteral("CREATE TABLE T%1 (a INT DEFAULT 0, b TEXT DEFAULT '', c REAL)").arg(i), &out));
  FDB.reset();
  auto db = TqvkCustomSQLite::Create<TCacheProbeDB>(FWorkers, FFile, true);
  ASSERT_TRUE(db->GetConnected());
  const int opened = db->CachedBytes();
  ASSERT_TRUE(db->Query("SELECT count(*) AS n FROM sqlite_master", &out));
  EXPECT_EQ(out.Values("n"), "40");
  EXPECT_EQ(opened, db->CachedBytes());
}

TEST_F(SQLiteLayer, ALargeFileGetsALargerCacheAndSparserCheckpoints) {
  const auto settings = [](TqvkCustomSQLite &db) {
    TqvkStrings c;
    EXPECT_TRUE(db.Query("PRAGMA cache_size", &c));
    return std::make_pair(c.Values("cache_size").toLongLong(), qint64(db.LargeCommitCheckpointPages()));
  };
  TqvkStrings out;
  ASSERT_TRUE(FDB->Query("CREATE TABLE B (v BLOB)", &out));
  EXPECT_EQ(settings(*FDB), std::make_pair(-qint64(std::max(16, FWorkers.Options().CacheSizeKiB)), qint64(1000)));
  // 7,000 pages of 4 KiB: large, and checkpoints half of that apart.
  ASSERT_TRUE(FDB->Query("INSERT INTO B SELECT zeroblob(4000) FROM generate_series(1, 7000)", &out) ||
              FDB->Query("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 7000) "
                         "INSERT INTO B SELECT zeroblob(4000) FROM n", &out));
  FDB.reset();
  FDB = Open(FFile);
  // Checkpoints come back with the first batch that writes after the opening.
  ASSERT_TRUE(FDB->Query("INSERT INTO B VALUES (x'00')", &out));
  const auto large = settings(*FDB);
  EXPECT_LT(large.first, -qint64(FWorkers.Options().CacheSizeKiB));
  EXPECT_GE(large.first, -32768);
  EXPECT_GT(large.second, 3000);
  EXPECT_LE(large.second, 12288);
}

namespace {
// Files of their own, each written by the row writer or from what it recorded.
class SQLiteRecordedWrite : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(FDir.isValid()); }
  struct TFile {
    TSQLiteDatabase Conn;
    TqvkSQLiteTableInfoCache Cache;
  };
  std::unique_ptr<TFile> File(const QString &aName, const QStringList &aSchema) {
    auto f = std::make_unique<TFile>();
    f->Conn.Open(FDir.filePath(aName));
    for (const QString &s : aSchema) f->Conn.Exec(s);
    return f;
  }
  // Runs the record where it fits, else writes through the row writer and keeps its record.
  bool Write(TqvkSQLiteRecordedWrite &aRecord, TFile &aFile, const TqvkColumnList &aRows, bool &vReplayed,
             QStringList *vErrors = nullptr, bool aUpsert = false) {
    bool ok = true;
    const auto onError = [vErrors](const QString &E) {
      if (vErrors) *vErrors << E;
    };
    vReplayed = aRecord.Run(aFile.Conn, aFile.Cache, ok, onError);
    if (vReplayed) return ok;
    auto rows = std::make_unique<TqvkColumnList>();
    rows->SetNameValueSeparator(QLatin1Char(' '));
    rows->AddStrings(aRows.ToStringList());
    TqvkSQLiteSyncCallbacks calls("", rows.get(), nullptr, {}, onError, &aFile.Cache);
    TqvkSQLiteSyncCallbacks::TRecording recording;
    calls.SetRecording(&recording);
    ok = aUpsert ? calls.ForEachRow(aFile.Conn, rows.get(),
                                    [&calls](TSQLiteDatabase &c, const QString &t, TStringList *l) {
                                      return calls.BuildUpsert(c, t, l);
                                    })
                 : calls.BuildReplace(aFile.Conn, rows.get());
    if (ok) aRecord.Keep(aFile.Conn, aFile.Cache, std::move(recording));
    return ok;
  }
  static QStringList Stored(TFile &aFile) {
    QStringList r;
    TSQLiteStatement st(aFile.Conn.Handle(), "SELECT * FROM T ORDER BY id");
    while (st.Step()) {
      QStringList cells;
      for (int c = 0; c < st.ColumnCount(); ++c)
        cells << QString::number(sqlite3_column_type(st.Handle(), c)) + ':' +
                     QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st.Handle(), c)));
      r << cells.join('|');
    }
    return r;
  }
  QTemporaryDir FDir;
};
} // namespace

// A file whose table reads as the recorded one's gets the very rows the row writer gave the
// first; a table that reads otherwise goes through the row writer; a failed run is undone and
// reported as the row writer's would be.
TEST_F(SQLiteRecordedWrite, RunsWhatTheRowWriterWroteWhereTheTableReadsTheSame) {
  const QString table = "CREATE TABLE T (id INT PRIMARY KEY NOT NULL, v TEXT DEFAULT '', n INT, r REAL)";
  const auto rows = RowNamedList({"T id=1\tv=a\tn=5\tr=1.5", "T id=2\tv=b\tn=x\tr=2", "T id=3\tv=\tn=7\tr="});
  TqvkSQLiteRecordedWrite record;
  bool replayed = true;

  auto first = File("first.db", {table});
  ASSERT_TRUE(Write(record, *first, *rows, replayed));
  EXPECT_FALSE(replayed) << "nothing recorded yet";
  const QStringList written = Stored(*first);
  ASSERT_EQ(written.size(), 3);

  auto alike = File("alike.db", {table, "CREATE INDEX TV ON T(v)"});
  ASSERT_TRUE(Write(record, *alike, *rows, replayed));
  EXPECT_TRUE(replayed);
  EXPECT_EQ(Stored(*alike), written) << "the same values, of the same types";

  // Another type for a column: another value (text, not the NULL an INT column gets for "x").
  auto other = File("other.db", {"CREATE TABLE T (id INT PRIMARY KEY NOT NULL, v TEXT DEFAULT '', n TEXT, r REAL)"});
  ASSERT_TRUE(Write(record, *other, *rows, replayed));
  EXPECT_FALSE(replayed);
  EXPECT_NE(Stored(*other), written);

  // What a file's own trigger refuses fails the run, as it would the row writer's statement.
  auto refusing = File("refusing.db", {table, "CREATE TRIGGER TR BEFORE INSERT ON T WHEN NEW.id = 3 "
                                              "BEGIN SELECT RAISE(ABORT, 'not three'); END"});
  TqvkSQLiteRecordedWrite recordOfFirst;
  ASSERT_TRUE(Write(recordOfFirst, *first, *rows, replayed));
  QStringList errors;
  EXPECT_FALSE(Write(recordOfFirst, *refusing, *rows, replayed, &errors));
  EXPECT_TRUE(replayed);
  EXPECT_TRUE(Stored(*refusing).isEmpty()) << "the run is undone whole";
  ASSERT_EQ(errors.size(), 1);
  EXPECT_TRUE(errors[0].contains("not three")) << errors[0].toStdString();
}

// A write that added a column, or reported anything, is not recorded for running again: the
// next file goes through the row writer (and gets its column and its report too).
TEST_F(SQLiteRecordedWrite, AWriteThatChangedOrReportedSomethingIsNotRunAgain) {
  const QString table = "CREATE TABLE T (id INT PRIMARY KEY NOT NULL, v TEXT DEFAULT '')";
  struct TCase {
    const char *What;
    QStringList Rows;
  } cases[] = {
      {"a column added", {"T id=1\tv=a", "T id=2\tv=b\tw=new"}},
      {"a cell left out", {"T id=1\tv=a", "T id=2\tv=b\t9bad=x"}},
  };
  for (const TCase &c : cases) {
    TqvkSQLiteRecordedWrite record;
    bool replayed = true;
    const auto rows = RowNamedList(c.Rows);
    auto a = File(QString("a %1.db").arg(c.What), {table});
    ASSERT_TRUE(Write(record, *a, *rows, replayed)) << c.What;
    auto b = File(QString("b %1.db").arg(c.What), {table});
    Write(record, *b, *rows, replayed);
    EXPECT_FALSE(replayed) << c.What;
    EXPECT_EQ(Stored(*b), Stored(*a)) << c.What;
  }
}

// Upserts run again as recorded update what each file holds, as the row writer's would: a row
// already there keeps the columns the rows do not name.
TEST_F(SQLiteRecordedWrite, UpsertsRunAgainUpdateWhatEachFileHolds) {
  const QString table = "CREATE TABLE T (id INT PRIMARY KEY NOT NULL, v TEXT DEFAULT '', n INT DEFAULT 0)";
  const auto rows = RowNamedList({"T id=1\tv=a", "T id=2\tv=b"});
  TqvkSQLiteRecordedWrite record;
  bool replayed = true;
  auto first = File("first.db", {table, "INSERT INTO T VALUES (1, 'old', 11)"});
  ASSERT_TRUE(Write(record, *first, *rows, replayed, nullptr, true));
  EXPECT_FALSE(replayed);
  EXPECT_EQ(Stored(*first), QStringList({"1:1|3:a|1:11", "1:2|3:b|1:0"}));
  auto second = File("second.db", {table, "INSERT INTO T VALUES (1, 'old', 22)", "INSERT INTO T VALUES (3, 'c', 3)"});
  ASSERT_TRUE(Write(record, *second, *rows, replayed, nullptr, true));
  EXPECT_TRUE(replayed);
  EXPECT_EQ(Stored(*second), QStringList({"1:1|3:a|1:22", "1:2|3:b|1:0", "1:3|3:c|1:3"}));
}
