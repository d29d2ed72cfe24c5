// The process's own database files: they lock against every other connection, of this layer or
// of the system's, in either journal mode; a journal left by a process that died is read back;
// the shared index grows past its first region, its blocks allocated; the journal and the index
// go when the last connection closes; a failed open leaves nothing open.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fcntl.h>
#include <linux/fs.h>
#include <sqlite3.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <filesystem>
#include <string>

#include "qvkSQLite.h"
#include "qvkSQLiteDbFile.h"
#include "qvkSQLiteWalWrites.h"

namespace {

int Exec(sqlite3 *aDB, const char *aSQL) { return sqlite3_exec(aDB, aSQL, nullptr, nullptr, nullptr); }

long long Number(sqlite3 *aDB, const char *aSQL, int aColumn = 0) {
  sqlite3_stmt *st = nullptr;
  long long n = -1;
  if (sqlite3_prepare_v2(aDB, aSQL, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
    n = sqlite3_column_int64(st, aColumn);
  sqlite3_finalize(st);
  return n;
}

int OpenDescriptors() {
  int n = 0;
  for ([[maybe_unused]] const auto &e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

class DbFile : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(FDir.isValid());
    TSQLiteDatabase::ConfigureLibrary();
    ASSERT_TRUE(qvksqlite::InstallWalWriteBatching());
    if (!qvksqlite::OwnDatabaseFilesAvailable()) GTEST_SKIP() << "no open-file-description locks in this kernel";
    FFile = FDir.filePath("d.db").toStdString();
  }

  // aVfs null: the process's layer (the default once installed).
  sqlite3 *Open(const char *aVfs, const char *aJournal = "WAL") {
    sqlite3 *db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(FFile.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, aVfs), SQLITE_OK);
    EXPECT_EQ(Exec(db, (std::string("PRAGMA journal_mode=") + aJournal).c_str()), SQLITE_OK);
    return db;
  }

  bool Exists(const char *aSuffix) const { return std::filesystem::exists(FFile + aSuffix); }

  QTemporaryDir FDir;
  std::string FFile;
};

TEST_F(DbFile, WritersExcludeEachOtherAcrossLayersAndJournalModes) {
  struct TCase {
    const char *Journal;
    const char *OtherVfs; // the second connection's layer
  } cases[] = {{"WAL", nullptr}, {"WAL", "unix"}, {"DELETE", nullptr}, {"DELETE", "unix"}};
  for (const TCase &c : cases) {
    SCOPED_TRACE(std::string(c.Journal) + " / " + (c.OtherVfs ? c.OtherVfs : "own"));
    std::filesystem::remove(FFile);
    sqlite3 *own = Open(nullptr, c.Journal);
    ASSERT_EQ(Exec(own, "CREATE TABLE T(a INT)"), SQLITE_OK);
    sqlite3 *other = Open(c.OtherVfs, c.Journal);
    // Ours writing: the other may not begin a write; in WAL it reads the last commit meanwhile.
    ASSERT_EQ(Exec(own, "BEGIN IMMEDIATE; INSERT INTO T VALUES(1)"), SQLITE_OK);
    EXPECT_EQ(Exec(other, "BEGIN IMMEDIATE"), SQLITE_BUSY);
    if (std::string(c.Journal) == "WAL") EXPECT_EQ(Number(other, "SELECT count(*) FROM T"), 0);
    ASSERT_EQ(Exec(own, "COMMIT"), SQLITE_OK);
    EXPECT_EQ(Number(other, "SELECT count(*) FROM T"), 1);
    // The other writing: ours waits its turn.
    ASSERT_EQ(Exec(other, "BEGIN IMMEDIATE; INSERT INTO T VALUES(2)"), SQLITE_OK);
    EXPECT_EQ(Exec(own, "BEGIN IMMEDIATE"), SQLITE_BUSY);
    ASSERT_EQ(Exec(other, "COMMIT"), SQLITE_OK);
    EXPECT_EQ(Number(own, "SELECT count(*) FROM T"), 2);
    // A reader in the middle of a read keeps the rollback journal's writer from committing.
    if (std::string(c.Journal) == "DELETE") {
      ASSERT_EQ(Exec(other, "BEGIN; SELECT count(*) FROM T"), SQLITE_OK);
      ASSERT_EQ(Exec(own, "BEGIN IMMEDIATE; INSERT INTO T VALUES(3)"), SQLITE_OK);
      EXPECT_EQ(Exec(own, "COMMIT"), SQLITE_BUSY);
      ASSERT_EQ(Exec(other, "COMMIT"), SQLITE_OK);
      EXPECT_EQ(Exec(own, "COMMIT"), SQLITE_OK);
      EXPECT_EQ(Number(other, "SELECT count(*) FROM T"), 3);
    }
    sqlite3_close_v2(other);
    sqlite3_close_v2(own);
  }
}

TEST_F(DbFile, AJournalLeftByAProcessThatDiedIsReadBack) {
  sqlite3 *db = Open(nullptr);
  ASSERT_EQ(Exec(db, "CREATE TABLE T(a INT)"), SQLITE_OK);
  sqlite3_close_v2(db);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    sqlite3 *c = nullptr;
    if (sqlite3_open_v2(FFile.c_str(), &c, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) _exit(2);
    Exec(c, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA wal_autocheckpoint=0");
    for (int i = 0; i < 10; ++i)
      if (Exec(c, ("INSERT INTO T VALUES(" + std::to_string(i) + ")").c_str()) != SQLITE_OK) _exit(3);
    // Gone without closing: the journal and its index stay as they were.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  ASSERT_TRUE(Exists("-wal"));
  ASSERT_TRUE(Exists("-shm"));
  db = Open(nullptr);
  EXPECT_EQ(Number(db, "SELECT count(*) FROM T"), 10);
  EXPECT_EQ(Exec(db, "INSERT INTO T VALUES(10)"), SQLITE_OK);
  sqlite3_close_v2(db);
  db = Open("unix");
  EXPECT_EQ(Number(db, "SELECT count(*) FROM T"), 11);
  sqlite3_close_v2(db);
}

TEST_F(DbFile, TheIndexGrowsPastItsFirstRegionAndOtherLayersReadIt) {
  sqlite3 *own = Open(nullptr);
  ASSERT_EQ(Exec(own, "PRAGMA wal_autocheckpoint=0; CREATE TABLE T(a INT, b BLOB)"), SQLITE_OK);
  // About a page a row: more frames than the first region of the index maps (4,096 less its head).
  ASSERT_EQ(Exec(own, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) "
                      "INSERT INTO T SELECT i, zeroblob(3000) FROM n"),
            SQLITE_OK);
  // Two regions of 32 KiB, every block of them allocated (a full disk shows when it grows, not as
  // a fault when a page is touched).
  struct stat st {};
  ASSERT_EQ(::stat((FFile + "-shm").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 2 * 32768);
  EXPECT_GE(st.st_blocks * 512, st.st_size);
  // The journal's frames (the second column of the checkpoint's answer).
  EXPECT_GT(Number(own, "PRAGMA wal_checkpoint(PASSIVE)", 1), 4096);
  sqlite3 *other = Open("unix");
  EXPECT_EQ(Number(other, "SELECT count(*) FROM T"), 5000);
  ASSERT_EQ(Exec(other, "INSERT INTO T VALUES(0, NULL)"), SQLITE_OK);
  EXPECT_EQ(Number(own, "SELECT count(*) FROM T"), 5001);
  sqlite3_close_v2(other);
  sqlite3_close_v2(own);
}

TEST_F(DbFile, TheLastConnectionToCloseTakesTheJournalAndTheIndexAlong) {
  sqlite3 *a = Open(nullptr);
  ASSERT_EQ(Exec(a, "CREATE TABLE T(a INT); INSERT INTO T VALUES(1)"), SQLITE_OK);
  sqlite3 *b = Open(nullptr);
  EXPECT_EQ(Number(b, "SELECT count(*) FROM T"), 1);
  sqlite3_close_v2(a);
  EXPECT_TRUE(Exists("-wal"));
  EXPECT_TRUE(Exists("-shm"));
  EXPECT_EQ(Exec(b, "INSERT INTO T VALUES(2)"), SQLITE_OK);
  sqlite3_close_v2(b);
  EXPECT_FALSE(Exists("-wal"));
  EXPECT_FALSE(Exists("-shm"));
  sqlite3 *c = Open("unix");
  EXPECT_EQ(Number(c, "SELECT count(*) FROM T"), 2);
  sqlite3_close_v2(c);
}

// Sets or clears the immutable flag of a file (false where the file system keeps none); what a
// mapping of it holds goes to the disk first, so that its next write through the mapping asks the
// file system again.
bool SetImmutable(const std::string &aPath, bool aOn) {
  const int fd = ::open(aPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = aOn ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  if (ok && aOn) ::fsync(fd);
  ::close(fd);
  return ok;
}

int IndexBroken(sqlite3 *aDB) {
  int broken = -1;
  sqlite3_file_control(aDB, "main", qvksqlite::KIndexBrokenFileControl, &broken);
  return broken;
}

// The index cut short or made unwritable under a connection: the fault its mapping raises breaks
// that connection's index, not the process. The connection takes no lock of it any more (so reads
// and writes fail), what it committed is in the journal, and a connection opened afterwards reads
// all of it back.
TEST_F(DbFile, AnIndexSpoiledUnderAConnectionBreaksItInsteadOfEndingTheProcess) {
  for (const bool cut : {true, false}) {
    SCOPED_TRACE(cut ? "cut short" : "made unwritable");
    for (const char *suffix : {"", "-wal", "-shm"}) std::filesystem::remove(FFile + suffix);
    sqlite3 *db = Open(nullptr);
    ASSERT_EQ(Exec(db, "PRAGMA wal_autocheckpoint=0; CREATE TABLE T(a INT); INSERT INTO T VALUES(1)"), SQLITE_OK);
    EXPECT_EQ(IndexBroken(db), 0);
    const long long faults = qvksqlite::IndexFaultsTaken();
    if (cut) {
      std::filesystem::resize_file(FFile + "-shm", 0);
    } else if (!SetImmutable(FFile + "-shm", true)) {
      sqlite3_close_v2(db);
      continue;  // no immutable flag on this file system
    }
    const int first = Exec(db, "INSERT INTO T VALUES(2)");
    EXPECT_NE(Exec(db, "INSERT INTO T VALUES(3)"), SQLITE_OK);
    EXPECT_NE(Number(db, "SELECT count(*) FROM T"), 3);
    EXPECT_EQ(IndexBroken(db), 1);
    EXPECT_GT(qvksqlite::IndexFaultsTaken(), faults);
    sqlite3_close_v2(db);
    if (!cut) ASSERT_TRUE(SetImmutable(FFile + "-shm", false));
    // The first insert stands when its commit was written before the fault (in the journal).
    db = Open(nullptr);
    EXPECT_EQ(Number(db, "SELECT count(*) FROM T"), first == SQLITE_OK ? 2 : 1);
    EXPECT_EQ(Exec(db, "INSERT INTO T VALUES(4)"), SQLITE_OK);
    sqlite3_close_v2(db);
  }
}

// A fault in memory that is no index of ours ends the process as it would without the layer.
TEST_F(DbFile, AFaultElsewhereStillEndsTheProcess) {
  sqlite3 *db = Open(nullptr);
  ASSERT_EQ(Exec(db, "CREATE TABLE T(a INT)"), SQLITE_OK);  // an index mapped: the handler is in place
  const std::string other = FDir.filePath("other").toStdString();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const int fd = ::open(other.c_str(), O_RDWR | O_CREAT, 0644);
        if (fd < 0 || ::ftruncate(fd, 8192) != 0) _exit(3);
        auto *p = static_cast<volatile char *>(::mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
        if (p == MAP_FAILED || ::ftruncate(fd, 0) != 0) _exit(4);
        p[4096] = 1;
        _exit(0);
      },
      ::testing::KilledBySignal(SIGBUS), "");
  sqlite3_close_v2(db);
}

TEST_F(DbFile, AFailedOpenLeavesNothingOpen) {
  const int before = OpenDescriptors();
  sqlite3 *db = nullptr;
  const std::string missing = FDir.filePath("no-such-folder/d.db").toStdString();
  EXPECT_EQ(sqlite3_open_v2(missing.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_CANTOPEN);
  sqlite3_close_v2(db);
  EXPECT_EQ(OpenDescriptors(), before);
}

} // namespace
