// The sqlite3 handle classes under the SQLite layer: connection, statement, transaction and
// savepoint, each on a real file in a temporary folder.
#include <gtest/gtest.h>

#include <QTemporaryDir>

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
