// The sqlite3 handle classes under the SQLite layer: connection, statement, transaction and
// savepoint, each on a real file in a temporary folder.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <list>

#include "qvkSQLite.h"

namespace {

class SQLiteHandles : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(FDir.isValid());
    FDB.Open(FDir.filePath("h.db"));
    FDB.Exec("CREATE TABLE t(i INTEGER, r REAL, s TEXT, b BLOB)");
  }
  QStringList Column(const QString &aSQL, int aCol = 0) {
    QStringList r;
    TSQLiteStatement st(FDB.Handle(), aSQL);
    while (st.Step()) r << st.ColumnText(aCol);
    return r;
  }
  QTemporaryDir FDir;
  TSQLiteDatabase FDB;
};

TEST_F(SQLiteHandles, BindsEveryKindOfValue) {
  FDB.Exec("INSERT INTO t VALUES(?,?,?,?)", {qint64(1) << 40, 36.6, QString("O'Brien \"x\""), QByteArray("\x01\x02", 2)});
  FDB.Exec("INSERT INTO t VALUES(?,?,?,?)", {true, 255.0, QString(""), QVariant()});
  TSQLiteStatement st(FDB.Handle(), "SELECT i, r, s, typeof(s), b IS NULL, typeof(i), typeof(r) FROM t ORDER BY rowid");
  ASSERT_TRUE(st.Step());
  EXPECT_EQ(st.ColumnText(0), "1099511627776");
  EXPECT_EQ(st.ColumnText(1), "36.6");
  EXPECT_EQ(st.ColumnText(2), "O'Brien \"x\"");
  EXPECT_EQ(st.ColumnText(6), "real");
  ASSERT_TRUE(st.Step());
  EXPECT_EQ(st.ColumnText(0), "1");
  EXPECT_EQ(st.ColumnText(1), "255") << "whole reals read without a fraction";
  EXPECT_EQ(st.ColumnText(3), "text") << "an empty text stays text, not NULL";
  EXPECT_EQ(st.ColumnText(4), "1");
  EXPECT_FALSE(st.Step());
}

TEST_F(SQLiteHandles, NullReadsAsNullText) {
  FDB.Exec("INSERT INTO t(i) VALUES(NULL)");
  TSQLiteStatement st(FDB.Handle(), "SELECT i FROM t");
  ASSERT_TRUE(st.Step());
  EXPECT_TRUE(st.ColumnIsNull(0));
  EXPECT_TRUE(st.ColumnText(0).isNull());
}

TEST_F(SQLiteHandles, ExecRunsEveryStatementAndHandsOutTheValues) {
  FDB.Exec("INSERT INTO t(i) VALUES(?); INSERT INTO t(i, s) VALUES(?, ?);\n-- done\n", {1, 2, "two"});
  EXPECT_EQ(Column("SELECT i FROM t ORDER BY i"), QStringList({"1", "2"}));
  EXPECT_THROW(FDB.Exec("INSERT INTO t(i) VALUES(?)", {1, 2}), ESQLiteError) << "more values than placeholders";
  EXPECT_THROW(FDB.Exec("INSERT INTO t(i) VALUES(?)", {}), ESQLiteError) << "fewer values than placeholders";
  EXPECT_THROW(FDB.Exec("   "), ESQLiteError);
}

TEST_F(SQLiteHandles, ErrorsCarryCodeMessageAndStatement) {
  try {
    FDB.Exec("INSERT INTO missing VALUES(1)");
    FAIL() << "no error";
  } catch (const ESQLiteError &e) {
    EXPECT_EQ(e.Code() & 0xFF, SQLITE_ERROR);
    EXPECT_TRUE(e.Message().contains("no such table")) << e.Message().toStdString();
    EXPECT_EQ(e.SQL(), "INSERT INTO missing VALUES(1)");
  }
  FDB.Exec("CREATE TABLE k(id INT PRIMARY KEY NOT NULL)");
  FDB.Exec("INSERT INTO k VALUES(1)");
  try {
    FDB.Exec("INSERT INTO k VALUES(?)", {1});
    FAIL() << "no error";
  } catch (const ESQLiteError &e) {
    EXPECT_EQ(e.Code() & 0xFF, SQLITE_CONSTRAINT);
  }
  // The cached statement that failed runs again cleanly.
  FDB.Exec("INSERT INTO k VALUES(?)", {2});
  EXPECT_EQ(Column("SELECT id FROM k ORDER BY id"), QStringList({"1", "2"}));
}

TEST_F(SQLiteHandles, CachedStatementsAreResetAndReused) {
  TSQLiteStatement &a = FDB.Cached("SELECT ?");
  a.Bind(1, 5);
  ASSERT_TRUE(a.Step());
  TSQLiteStatement &b = FDB.Cached("SELECT ?");
  EXPECT_EQ(&a, &b);
  ASSERT_TRUE(b.Step()) << "reset on the way out of the cache";
  EXPECT_TRUE(b.ColumnIsNull(0)) << "bindings cleared";
}

TEST_F(SQLiteHandles, TransactionScopeRollsBackUnlessCommitted) {
  {
    TSQLiteTransactionScope tr(FDB);
    FDB.Exec("INSERT INTO t(i) VALUES(1)");
    EXPECT_TRUE(FDB.InTransaction());
  }
  EXPECT_FALSE(FDB.InTransaction());
  EXPECT_TRUE(Column("SELECT i FROM t").isEmpty());
  {
    TSQLiteTransactionScope tr(FDB);
    FDB.Exec("INSERT INTO t(i) VALUES(2)");
    tr.Commit();
  }
  EXPECT_EQ(Column("SELECT i FROM t"), QStringList({"2"}));
}

TEST_F(SQLiteHandles, SavepointsNestAndUndoOnlyTheirOwnWork) {
  TSQLiteTransactionScope tr(FDB);
  {
    TSQLiteSavepoint outer(FDB);
    FDB.Exec("INSERT INTO t(i) VALUES(1)");
    try {
      TSQLiteSavepoint inner(FDB);
      FDB.Exec("INSERT INTO t(i) VALUES(2)");
      FDB.Exec("INSERT INTO nowhere VALUES(3)");
      inner.Release();
    } catch (const ESQLiteError &) {
    }
    outer.Release();
  }
  tr.Commit();
  EXPECT_EQ(Column("SELECT i FROM t"), QStringList({"1"}));
  EXPECT_EQ(FDB.SavepointDepth(), 0);
}

TEST_F(SQLiteHandles, OpeningWhatIsNoDatabaseThrows) {
  TSQLiteDatabase db;
  EXPECT_THROW(db.Open(FDir.path()), ESQLiteError) << "a folder";
  EXPECT_FALSE(db.IsOpen());
  EXPECT_THROW(TSQLiteStatement(nullptr, "SELECT 1"), ESQLiteError);
}

} // namespace

// Thousands of terminal databases have one schema: a table that reads the same in two
// connections is described once for both, a table that differs in anything has its own
// description, and a description no connection uses any more is let go.
TEST(SQLiteTableInfos, ConnectionsShareTheInformationOfTablesThatReadTheSame) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString same = "CREATE TABLE \"T\"(\"ID\" INT PRIMARY KEY NOT NULL,\"Name\" VARCHAR(32) DEFAULT '',\"hash\" INT DEFAULT 0)";
  struct TOne {
    TSQLiteDatabase Conn;
    TqvkSQLiteTableInfoCache Cache;
  };
  std::vector<std::unique_ptr<TOne>> dbs;
  for (int i = 0; i < 4; ++i) {
    dbs.push_back(std::make_unique<TOne>());
    dbs.back()->Conn.Open(dir.filePath(QStringLiteral("%1.db").arg(i)));
  }
  dbs[0]->Conn.Exec(same);
  dbs[1]->Conn.Exec(same);
  // Each differs from the first in one thing only: a default, a name's letter case.
  dbs[2]->Conn.Exec(QString(same).replace("DEFAULT ''", "DEFAULT 'x'"));
  dbs[3]->Conn.Exec(QString(same).replace("\"Name\"", "\"NAME\""));
  const int before = TqvkSQLiteTableInfoCache::SharedCount();
  const TqvkSQLiteTableInfo *info[4];
  for (int i = 0; i < 4; ++i) info[i] = &dbs[i]->Cache.Get(dbs[i]->Conn, "\"T\"");
  EXPECT_EQ(info[0], info[1]);
  EXPECT_NE(info[0], info[2]);
  EXPECT_NE(info[0], info[3]);
  EXPECT_NE(info[2], info[3]);
  EXPECT_EQ(TqvkSQLiteTableInfoCache::SharedCount(), before + 3);
  ASSERT_EQ(info[2]->Columns.size(), 3);
  EXPECT_EQ(info[2]->Find("name")->DefaultValue, "'x'");
  EXPECT_EQ(info[3]->FindName("\"NAME\"")->Name, "NAME");
  EXPECT_EQ(info[0]->FindName("\"Name\"")->Cid, 1);

  // A column added in one connection changes its own information only.
  dbs[1]->Conn.Exec("ALTER TABLE \"T\" ADD COLUMN \"Extra\" TEXT");
  const TqvkSQLiteTableInfo &changed = dbs[1]->Cache.Get(dbs[1]->Conn, "\"t\"");
  ASSERT_EQ(changed.Columns.size(), 4);
  EXPECT_EQ(changed.Find("extra")->Cid, 3);
  EXPECT_EQ(&dbs[0]->Cache.Get(dbs[0]->Conn, "\"T\""), info[0]);
  EXPECT_EQ(dbs[0]->Cache.Get(dbs[0]->Conn, "\"T\"").Columns.size(), 3);

  // Released by the last connection that used it.
  dbs[2]->Cache.Clear();
  EXPECT_EQ(TqvkSQLiteTableInfoCache::SharedCount(), before + 3) << "the first three and the changed one";
  dbs[0]->Cache.Clear();
  dbs[1]->Cache.Clear();
  dbs[3]->Cache.Clear();
  EXPECT_EQ(TqvkSQLiteTableInfoCache::SharedCount(), before);
}

// A connection's kept statements go when it is told to let them go; a statement taken from the
// cache afterwards is compiled anew and works.
TEST_F(SQLiteHandles, ClearedCacheCompilesStatementsAgain) {
  FDB.Exec("INSERT INTO t(i) VALUES(?)", {7});
  TSQLiteStatement &a = FDB.Cached("SELECT i FROM t");
  ASSERT_NE(FDB.FindCached("SELECT i FROM t"), nullptr);
  ASSERT_NE(FDB.FindCached("INSERT INTO t(i) VALUES(?)"), nullptr) << "single statements are kept";
  (void)a;
  FDB.ClearCache();
  EXPECT_EQ(FDB.FindCached("SELECT i FROM t"), nullptr);
  EXPECT_EQ(FDB.FindCached("INSERT INTO t(i) VALUES(?)"), nullptr);
  int used = -1, high = 0;
  sqlite3_db_status(FDB.Handle(), SQLITE_DBSTATUS_STMT_USED, &used, &high, 0);
  EXPECT_EQ(used, 0);
  TSQLiteStatement &b = FDB.Cached("SELECT i FROM t");
  ASSERT_TRUE(b.Step());
  EXPECT_EQ(b.ColumnText(0), "7");
}

// The statements that begin and end transactions and savepoints run in every batch: they stay
// compiled when the cache is let go (a few of them, the most recent), work again as kept, and go
// with the connection.
TEST_F(SQLiteHandles, TransactionStatementsOutliveAClearedCache) {
  const auto batch = [&](int aValue, bool aCommit) {
    TSQLiteTransactionScope tr(FDB);
    TSQLiteSavepoint sp(FDB);
    FDB.Exec("INSERT INTO t(i) VALUES(?)", {aValue});
    sp.Release();
    if (aCommit) tr.Commit();
  };
  batch(1, true);
  FDB.ClearCache();
  for (const char *kept : {"BEGIN IMMEDIATE", "COMMIT", "SAVEPOINT qvk_sp1", "RELEASE qvk_sp1"})
    EXPECT_NE(FDB.FindCached(kept), nullptr) << kept;
  EXPECT_EQ(FDB.FindCached("INSERT INTO t(i) VALUES(?)"), nullptr) << "the table's statements go";
  batch(2, true);
  batch(3, false);
  EXPECT_EQ(Column("SELECT i FROM t ORDER BY i"), QStringList({"1", "2"})) << "kept, they still commit and roll back";
  EXPECT_FALSE(FDB.InTransaction());

  // Savepoints nested deeper than a batch goes: the oldest kept go first, at a bound.
  {
    TSQLiteTransactionScope tr(FDB);
    std::list<TSQLiteSavepoint> nested;
    for (int d = 0; d < 12; ++d) nested.emplace_back(FDB);
    while (!nested.empty()) {
      nested.back().Release();
      nested.pop_back();
    }
    tr.Commit();
  }
  FDB.ClearCache();
  int used = 0, high = 0;
  sqlite3_db_status(FDB.Handle(), SQLITE_DBSTATUS_STMT_USED, &used, &high, 0);
  EXPECT_GT(used, 0);
  EXPECT_LT(used, 12 * 1024) << "a bounded few stay";
  EXPECT_NE(FDB.FindCached("RELEASE qvk_sp1"), nullptr) << "the most recent stays";
  EXPECT_EQ(FDB.FindCached("SAVEPOINT qvk_sp1"), nullptr) << "the oldest went";

  FDB.Close();
  FDB.Open(FDir.filePath("h.db"));
  EXPECT_EQ(FDB.FindCached("COMMIT"), nullptr) << "a new connection compiles its own";
}
