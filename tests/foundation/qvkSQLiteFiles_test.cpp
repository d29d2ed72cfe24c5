// The file under a database of the layer: deleted under it, gone while its connection was closed,
// damaged when it opens or found malformed by a statement. Nothing is confirmed that is in no file
// of the database's name, no file is made where one went missing except by connecting again, and
// a damaged file is set aside beside itself rather than opened for ever in vain.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <mutex>

#include <sqlite3.h>

#include "qvkClock.h"
#include "qvkSQLite.h"
#include "serverrun.h"

namespace {

// A database that counts how often its file was lost.
class TWatchedDB : public TqvkCustomSQLite {
public:
  std::atomic<int> Lost{0};

protected:
  void FileLost() override { ++Lost; }
};

class SQLiteFiles : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(FDir.isValid());
    FFile = FDir.filePath("d.db");
    TqvkSQLiteWorkerOptions o;
    o.WorkerCount = 2;
    o.IdleCloseMs = 1000;
    FPool = std::make_unique<TqvkSQLiteWorkers>(FClock, o);
  }
  void TearDown() override {
    FDB.reset();
    FPool.reset();
  }
  // Connected after its options are set.
  TWatchedDB &Open(bool aCheck) {
    FDB = TqvkCustomSQLite::Create<TWatchedDB>(*FPool, FFile, false);
    FDB->SetCheckOnOpen(aCheck);
    FDB->SetOnError([this](const QString &S) {
      std::lock_guard<std::mutex> g(FLock);
      FReports << S;
    });
    FDB->SetConnected(true);
    return *FDB;
  }
  QString Reports() {
    std::lock_guard<std::mutex> g(FLock);
    return FReports.join('\n');
  }
  bool Run(const QString &aSQL) {
    TqvkStrings out;
    return FDB->Query(aSQL, &out);
  }
  // Rows of T counted by a connection of our own.
  int Count(const QString &aFile) {
    TSQLiteDatabase c;
    c.Open(aFile, false);
    TSQLiteStatement st(c.Handle(), "SELECT count(*) FROM T");
    return st.Step() ? int(st.ColumnInt64(0)) : -1;
  }
  void RemoveFiles() {
    for (const char *suffix : {"", "-wal", "-shm"}) QFile::remove(FFile + suffix);
  }
  // Table T with aRows rows over many pages, written and closed (everything in the file itself).
  void FileWithRows(int aRows) {
    TWatchedDB &db = Open(false);
    ASSERT_TRUE(db.GetConnected());
    ASSERT_TRUE(Run("CREATE TABLE T (a INTEGER PRIMARY KEY, b TEXT)"));
    ASSERT_TRUE(Run(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                                   "INSERT INTO T SELECT i, hex(randomblob(100)) FROM n")
                        .arg(aRows)));
    FDB.reset();
    ASSERT_FALSE(QFile::exists(FFile + "-wal"));
  }
  QStringList SetAside() const { return QDir(FDir.path()).entryList({"d.db.damaged-*"}, QDir::Files); }
  // A page of garbage at page aPage (from 1).
  void Garbage(int aPage) {
    QFile f(FFile);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.seek(qint64(aPage - 1) * 4096));
    ASSERT_EQ(f.write(QByteArray(4096, '\x5A')), 4096);
  }

  QTemporaryDir FDir;
  QString FFile;
  TqvkManualClock FClock;
  std::unique_ptr<TqvkSQLiteWorkers> FPool;
  std::unique_ptr<TWatchedDB> FDB;
  std::mutex FLock;
  QStringList FReports;
};

} // namespace

TEST_F(SQLiteFiles, AFileDeletedUnderTheDatabaseConfirmsNothingUntilItIsConnectedAgain) {
  TWatchedDB &db = Open(true);
  ASSERT_TRUE(Run("CREATE TABLE T (a INT)"));
  ASSERT_TRUE(Run("INSERT INTO T VALUES (1)"));
  RemoveFiles();
  EXPECT_FALSE(Run("INSERT INTO T VALUES (2)")) << "written into a file that is gone";
  EXPECT_FALSE(db.GetConnected());
  EXPECT_EQ(db.Lost.load(), 1);
  EXPECT_TRUE(Reports().contains("vanished")) << Reports().toStdString();
  EXPECT_FALSE(Run("INSERT INTO T VALUES (3)"));
  EXPECT_FALSE(QFile::exists(FFile)) << "made again without being asked";
  // Connected again: a new file, which takes what comes from now on.
  db.SetConnected(true);
  ASSERT_TRUE(db.GetConnected());
  ASSERT_TRUE(Run("CREATE TABLE T (a INT)"));
  ASSERT_TRUE(Run("INSERT INTO T VALUES (4)"));
  FDB.reset();
  EXPECT_EQ(Count(FFile), 1);
}

TEST_F(SQLiteFiles, AFileGoneWhileItsConnectionWasClosedIsNotMadeAgainByTheNextStatement) {
  TWatchedDB &db = Open(true);
  ASSERT_TRUE(Run("CREATE TABLE T (a INT)"));
  FClock.AdvanceMs(1000);
  ASSERT_TRUE(serverrun::WaitUntil([&] {
    FPool->CheckIdle();
    return !db.ConnectionOpen();
  }));
  RemoveFiles();
  EXPECT_FALSE(Run("INSERT INTO T VALUES (1)"));
  EXPECT_FALSE(QFile::exists(FFile));
  EXPECT_FALSE(db.GetConnected());
  EXPECT_EQ(db.Lost.load(), 1);
  EXPECT_TRUE(Reports().contains("vanished")) << Reports().toStdString();
}

TEST_F(SQLiteFiles, ADamagedFileIsSetAsideWhenItOpensWithChecks) {
  struct TCase {
    const char *Name;
    std::function<void()> Damage;
  } cases[] = {
      {"a text file", [this] {
         QFile f(FFile);
         ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
         f.write("not a database\n");
       }},
      {"a header of garbage", [this] {
         QFile f(FFile);
         ASSERT_TRUE(f.open(QIODevice::ReadWrite));
         f.write(QByteArray(100, 'x'));
       }},
      {"cut to three pages", [this] { ASSERT_TRUE(QFile::resize(FFile, 3 * 4096)); }},
      {"a page of garbage", [this] { Garbage(5); }},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    for (const QString &f : SetAside()) QFile::remove(FDir.filePath(f));
    RemoveFiles();
    ASSERT_NO_FATAL_FAILURE(FileWithRows(500));
    c.Damage();
    // Without checks the file is left where it is (an opening that fails says so).
    TWatchedDB &plain = Open(false);
    if (!plain.GetConnected()) EXPECT_TRUE(QFile::exists(FFile));
    EXPECT_TRUE(SetAside().isEmpty());
    FDB.reset();

    TWatchedDB &db = Open(true);
    EXPECT_FALSE(db.GetConnected());
    EXPECT_FALSE(QFile::exists(FFile));
    ASSERT_EQ(SetAside().size(), 1) << SetAside().join(' ').toStdString();
    EXPECT_EQ(db.SetAsideFile(), FDir.filePath(SetAside().front()));
    EXPECT_TRUE(Reports().contains("set aside as")) << Reports().toStdString();
    // Connected again, a new file.
    db.SetConnected(true);
    EXPECT_TRUE(db.GetConnected());
    EXPECT_TRUE(Run("CREATE TABLE T (a INT)"));
    FDB.reset();
  }
}

TEST_F(SQLiteFiles, AMalformedPageMetByAStatementIsCheckedAtTheNextOpeningAndSetAside) {
  ASSERT_NO_FATAL_FAILURE(FileWithRows(2000));
  TWatchedDB &db = Open(true);
  ASSERT_TRUE(db.GetConnected()) << "the file is whole";
  ASSERT_TRUE(Run("SELECT count(*) FROM T"));
  // The connection keeps no page between its batches: the next read meets the garbage.
  Garbage(20);
  EXPECT_FALSE(Run("SELECT sum(length(b)) FROM T"));
  EXPECT_TRUE(Reports().contains("malformed")) << Reports().toStdString();
  // Its next statement opens the connection again, which checks the file.
  EXPECT_FALSE(Run("SELECT 1"));
  EXPECT_FALSE(db.GetConnected());
  EXPECT_EQ(db.Lost.load(), 1);
  EXPECT_EQ(SetAside().size(), 1);
  EXPECT_FALSE(QFile::exists(FFile));
}

TEST_F(SQLiteFiles, AFileUntouchedWhileClosedIsNotCheckedAgainButOneChangedIs) {
  ASSERT_NO_FATAL_FAILURE(FileWithRows(500));
  TWatchedDB &db = Open(true);
  ASSERT_TRUE(db.GetConnected());
  // The clock moves on at every look: the workers look at the idle connections on it too, so the
  // statement after a close may have run on a worker that stamps its last use only after its
  // caller went on (and moved the clock).
  auto closeIdle = [&] {
    ASSERT_TRUE(serverrun::WaitUntil([&] {
      FClock.AdvanceMs(1000);
      FPool->CheckIdle();
      return !db.ConnectionOpen();
    }));
  };
  ASSERT_NO_FATAL_FAILURE(closeIdle());
  // Garbage in a page no statement reads, written so that the file reads as its own close left
  // it (size and modification time kept): opened again without a check, the page is not met.
  struct stat before {};
  ASSERT_EQ(::stat(QFile::encodeName(FFile).constData(), &before), 0);
  Garbage(7);
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(FFile).constData(), times, 0), 0);
  ASSERT_TRUE(Run("SELECT 1"));
  EXPECT_EQ(db.Lost.load(), 0);
  ASSERT_NO_FATAL_FAILURE(closeIdle());
  // Changed while closed: checked, and set aside.
  Garbage(8);
  EXPECT_FALSE(Run("SELECT 1"));
  EXPECT_EQ(db.Lost.load(), 1);
  EXPECT_EQ(SetAside().size(), 1);
}
