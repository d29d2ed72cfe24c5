// The file layer that writes a journal's frames out as one write per run: commits are whole in
// the file before another connection (of the system's own layer) can see them, a failed write
// fails the commit, and large or spilling batches stay intact.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <sqlite3.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <unistd.h>

#include "qvkSQLite.h"
#include "qvkSQLiteWalWrites.h"

namespace {

using qvksqlite::WalWriteCounts;

std::atomic<bool> gFailWrites{false};
sqlite3_syscall_ptr gPwrite = nullptr;
sqlite3_syscall_ptr gPwrite64 = nullptr;

ssize_t FailingPwrite(int aFd, const void *aBuf, size_t aCount, off_t aOfs) {
  if (gFailWrites) {
    errno = EIO;
    return -1;
  }
  return reinterpret_cast<ssize_t (*)(int, const void *, size_t, off_t)>(gPwrite)(aFd, aBuf, aCount, aOfs);
}

ssize_t FailingPwrite64(int aFd, const void *aBuf, size_t aCount, off64_t aOfs) {
  if (gFailWrites) {
    errno = EIO;
    return -1;
  }
  return reinterpret_cast<ssize_t (*)(int, const void *, size_t, off64_t)>(gPwrite64)(aFd, aBuf, aCount, aOfs);
}

class WalWrites : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(FDir.isValid());
    // As the process does it: the settings SQLite takes only before its first use come first.
    TSQLiteDatabase::ConfigureLibrary();
    ASSERT_TRUE(qvksqlite::InstallWalWriteBatching());
    FFile = FDir.filePath("w.db").toStdString();
  }
  void TearDown() override {
    if (FReader) sqlite3_close_v2(FReader);
    if (FWriter) sqlite3_close_v2(FWriter);
  }

  sqlite3 *Open(const char *aVfs) {
    sqlite3 *db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(FFile.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, aVfs), SQLITE_OK);
    Exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA wal_autocheckpoint=0");
    return db;
  }
  static int Exec(sqlite3 *aDB, const std::string &aSQL) {
    return sqlite3_exec(aDB, aSQL.c_str(), nullptr, nullptr, nullptr);
  }
  static std::string One(sqlite3 *aDB, const std::string &aSQL) {
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(aDB, aSQL.c_str(), -1, &st, nullptr) != SQLITE_OK) return "error: " + std::string(sqlite3_errmsg(aDB));
    std::string r;
    if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0))
      r = reinterpret_cast<const char *>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    return r;
  }

  QTemporaryDir FDir;
  std::string FFile;
  sqlite3 *FWriter = nullptr;
  sqlite3 *FReader = nullptr;
};

// Every commit, read at once through the system's layer by another connection: its rows are
// there and whole. The pieces of a commit reach the file as one write.
TEST_F(WalWrites, EachCommitIsWholeInTheFileAndGoesOutAsOneWrite) {
  FWriter = Open("qvk-wal-runs");
  ASSERT_EQ(Exec(FWriter, "CREATE TABLE t(k INTEGER PRIMARY KEY, v TEXT); CREATE INDEX t_v ON t(v)"), SQLITE_OK);
  FReader = Open("unix");
  const auto before = WalWriteCounts();
  const int commits = 40;
  for (int i = 1; i <= commits; ++i) {
    const std::string v = std::string(size_t(300 + i * 7), char('a' + i % 26)) + std::to_string(i);
    ASSERT_EQ(Exec(FWriter, "BEGIN; INSERT INTO t(k, v) VALUES(" + std::to_string(i) + ", '" + v + "'); COMMIT"), SQLITE_OK);
    ASSERT_EQ(One(FReader, "SELECT count(*) FROM t"), std::to_string(i));
    ASSERT_EQ(One(FReader, "SELECT v FROM t WHERE k = " + std::to_string(i)), v);
    ASSERT_EQ(One(FReader, "SELECT k FROM t WHERE v = '" + v + "'"), std::to_string(i)) << "the index's page too";
  }
  const auto after = WalWriteCounts();
  const long long pieces = after.Pieces - before.Pieces, writes = after.Writes - before.Writes;
  // Each commit changes the table's and the index's page: four pieces (two frames) at the least.
  EXPECT_GE(pieces, 4LL * commits);
  EXPECT_EQ(writes, commits) << pieces << " pieces";
  EXPECT_EQ(One(FReader, "PRAGMA integrity_check"), "ok");
}

// A journal begun by another connection: the page size comes from the header it wrote.
TEST_F(WalWrites, AJournalAnotherConnectionBeganIsWrittenInRunsToo) {
  ASSERT_EQ(sqlite3_open_v2(FFile.c_str(), &FReader, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, "unix"), SQLITE_OK);
  ASSERT_EQ(Exec(FReader, "PRAGMA page_size=1024; PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; "
                          "CREATE TABLE t(k INTEGER PRIMARY KEY, v TEXT)"),
            SQLITE_OK);
  ASSERT_EQ(Exec(FReader, "INSERT INTO t VALUES(1, 'first')"), SQLITE_OK);
  ASSERT_EQ(One(FReader, "PRAGMA page_size"), "1024");
  FWriter = Open("qvk-wal-runs");
  const auto before = WalWriteCounts();
  for (int i = 2; i <= 11; ++i) {
    ASSERT_EQ(Exec(FWriter, "INSERT INTO t VALUES(" + std::to_string(i) + ", '" + std::string(700, 'x') + "')"), SQLITE_OK);
    ASSERT_EQ(One(FReader, "SELECT count(*) FROM t"), std::to_string(i));
  }
  const auto after = WalWriteCounts();
  EXPECT_EQ(after.Writes - before.Writes, 10);
  EXPECT_GT(after.Pieces - before.Pieces, 20);
  EXPECT_EQ(One(FReader, "PRAGMA integrity_check"), "ok");
}

// The write-out fails: so does the commit, nothing of it is seen, and the next one is whole.
TEST_F(WalWrites, AWriteOutThatFailsFailsTheCommit) {
  sqlite3_vfs *unix = sqlite3_vfs_find("unix");
  ASSERT_NE(unix, nullptr);
  gPwrite = unix->xGetSystemCall(unix, "pwrite");
  gPwrite64 = unix->xGetSystemCall(unix, "pwrite64");
  ASSERT_TRUE(gPwrite || gPwrite64);
  if (gPwrite) ASSERT_EQ(unix->xSetSystemCall(unix, "pwrite", reinterpret_cast<sqlite3_syscall_ptr>(FailingPwrite)), SQLITE_OK);
  if (gPwrite64)
    ASSERT_EQ(unix->xSetSystemCall(unix, "pwrite64", reinterpret_cast<sqlite3_syscall_ptr>(FailingPwrite64)), SQLITE_OK);

  FWriter = Open("qvk-wal-runs");
  ASSERT_EQ(Exec(FWriter, "CREATE TABLE t(k INTEGER PRIMARY KEY, v TEXT)"), SQLITE_OK);
  FReader = Open("unix");
  ASSERT_EQ(Exec(FWriter, "INSERT INTO t VALUES(1, 'kept')"), SQLITE_OK);

  ASSERT_EQ(Exec(FWriter, "BEGIN; INSERT INTO t VALUES(2, 'lost')"), SQLITE_OK);
  gFailWrites = true;
  const int rc = Exec(FWriter, "COMMIT");
  gFailWrites = false;
  EXPECT_NE(rc, SQLITE_OK);
  if (sqlite3_get_autocommit(FWriter) == 0) Exec(FWriter, "ROLLBACK");
  EXPECT_EQ(One(FReader, "SELECT group_concat(v) FROM t"), "kept");

  ASSERT_EQ(Exec(FWriter, "INSERT INTO t VALUES(3, 'after')"), SQLITE_OK);
  EXPECT_EQ(One(FReader, "SELECT group_concat(v) FROM (SELECT v FROM t ORDER BY k)"), "kept,after");
  EXPECT_EQ(One(FReader, "PRAGMA integrity_check"), "ok");

  unix->xSetSystemCall(unix, nullptr, nullptr); // every call back to the system's own
}

// No buffer for a run (memory short): the pieces go out on their own, and a commit whose header
// went out so still has its page in the file before another connection can see the commit.
TEST_F(WalWrites, ACommitWhoseHeaderFoundNoBufferIsStillWholeInTheFile) {
  FWriter = Open("qvk-wal-runs");
  ASSERT_EQ(Exec(FWriter, "CREATE TABLE t(k INTEGER PRIMARY KEY, v TEXT)"), SQLITE_OK);
  FReader = Open("unix");
  for (int i = 1; i <= 5; ++i) {
    // One page changed: the commit's frame is the batch's first, its header the first piece.
    qvksqlite::FailRunBuffersForTests(1);
    ASSERT_EQ(Exec(FWriter, "INSERT INTO t VALUES(" + std::to_string(i) + ", 'row" + std::to_string(i) + "')"), SQLITE_OK);
    ASSERT_EQ(One(FReader, "SELECT group_concat(v) FROM (SELECT v FROM t ORDER BY k)").size(), size_t(5 * i - 1));
    ASSERT_EQ(One(FReader, "SELECT v FROM t WHERE k = " + std::to_string(i)), "row" + std::to_string(i));
  }
  qvksqlite::FailRunBuffersForTests(0);
  EXPECT_EQ(One(FReader, "PRAGMA integrity_check"), "ok");
}

// A batch larger than what is held at once, and one that spills pages before its commit (their
// frames written again in place): whole after the commit, and after a checkpoint.
TEST_F(WalWrites, LargeAndSpillingBatchesStayWhole) {
  FWriter = Open("qvk-wal-runs");
  ASSERT_EQ(Exec(FWriter, "PRAGMA cache_size=8; CREATE TABLE t(k INTEGER PRIMARY KEY, v BLOB)"), SQLITE_OK);
  FReader = Open("unix");
  ASSERT_EQ(Exec(FWriter, "BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
                          "INSERT INTO t SELECT i, randomblob(900) FROM n; COMMIT"),
            SQLITE_OK);
  EXPECT_EQ(One(FReader, "SELECT count(*) FROM t"), "3000");
  ASSERT_EQ(Exec(FWriter, "BEGIN; UPDATE t SET v = zeroblob(800) WHERE k % 3 = 0; UPDATE t SET v = zeroblob(700) "
                          "WHERE k % 5 = 0; DELETE FROM t WHERE k % 7 = 0; COMMIT"),
            SQLITE_OK);
  EXPECT_EQ(One(FReader, "SELECT count(*) FROM t"), std::to_string(3000 - 3000 / 7));
  EXPECT_EQ(One(FReader, "SELECT sum(length(v)) FROM t WHERE k % 5 = 0 AND k % 7 <> 0"),
            std::to_string(700 * (600 - 600 / 7)));
  EXPECT_EQ(One(FReader, "PRAGMA integrity_check"), "ok");
  ASSERT_EQ(Exec(FWriter, "PRAGMA wal_checkpoint(TRUNCATE)"), SQLITE_OK);
  sqlite3_close_v2(FWriter);
  FWriter = nullptr;
  EXPECT_EQ(One(FReader, "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(One(FReader, "SELECT count(*) FROM t"), std::to_string(3000 - 3000 / 7));
}

} // namespace
