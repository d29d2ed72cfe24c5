#pragma once
// The sqlite3 handles, owned by scope (closed and finalised also on the error path), and the
// query object statement callbacks get. Anything SQLite refuses becomes an ESQLiteError.
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

#include <sqlite3.h>

#include <atomic>
#include <list>
#include <memory>
#include <stdexcept>
#include <vector>

// What SQLite refused, with its result code and the statement it refused.
class ESQLiteError : public std::runtime_error {
public:
  ESQLiteError(int aCode, const QString &aMessage, const QString &aSQL = QString());
  int Code() const { return FCode; }
  QString Message() const { return FMessage; }
  QString SQL() const { return FSQL; }

private:
  int FCode;
  QString FMessage;
  QString FSQL;
};

// One prepared statement. Parameters are QVariant: null -> NULL, integers and Booleans ->
// INTEGER, floating point -> REAL, QByteArray -> BLOB, everything else -> TEXT (UTF-8).
class TSQLiteStatement {
public:
  TSQLiteStatement() = default;
  // Compiles the first statement of aSQL; vTail receives what follows it. Throws ESQLiteError.
  TSQLiteStatement(sqlite3 *aDB, const QString &aSQL, QString *vTail = nullptr, bool aPersistent = false);
  TSQLiteStatement(TSQLiteStatement &&) noexcept = default;
  TSQLiteStatement &operator=(TSQLiteStatement &&) noexcept = default;

  bool IsValid() const { return bool(FStmt); }
  sqlite3_stmt *Handle() const { return FStmt.get(); }
  QString SQL() const { return FSQL; }

  int ParameterCount() const;
  void Bind(int aIndex, const QVariant &aValue); // aIndex counts from 1
  // Binds ParameterCount() values of aParams starting at aFirst; returns how many it took.
  // Throws when aParams runs short.
  int Bind(const QVariantList &aParams, int aFirst = 0);
  // True while there is a row to read; false when the statement has run to its end.
  bool Step();
  // Runs the statement to its end.
  void Run();
  void Reset();
  void ClearBindings();

  int ColumnCount() const;
  QString ColumnName(int aCol) const;
  bool ColumnIsNull(int aCol) const;
  qint64 ColumnInt64(int aCol) const;
  // The column as text: integers in decimal, reals as the shortest form that reads back the
  // same value (no ".0" for whole numbers), NULL as a null QString.
  QString ColumnText(int aCol) const;

private:
  struct TDeleter {
    void operator()(sqlite3_stmt *p) const { sqlite3_finalize(p); }
  };
  [[noreturn]] void Fail(int aCode) const;
  std::unique_ptr<sqlite3_stmt, TDeleter> FStmt;
  sqlite3 *FDB = nullptr;
  QString FSQL;
};

namespace qvksqlite {
// While one lives on a thread, SQLite's reports (through its error log) that a database file is
// malformed or no database, made by statements run on that thread, set the flag it was given:
// such a report may never reach the code that ran the statement as an error of its own (a builder
// that catches and reports it as text).
class TDamageWatch {
public:
  explicit TDamageWatch(std::atomic<bool> &aFlag);
  ~TDamageWatch();
  TDamageWatch(const TDamageWatch &) = delete;
  TDamageWatch &operator=(const TDamageWatch &) = delete;

private:
  std::atomic<bool> *FOuter;
};
// Whether an SQLite result code says the file is malformed or no database.
bool IsDamageCode(int aCode);

// Leaves a (cached) statement reset and unbound whatever happens while it is used.
struct TStatementUse {
  TSQLiteStatement &FStmt;
  ~TStatementUse() {
    FStmt.Reset();
    FStmt.ClearBindings();
  }
};
} // namespace qvksqlite

// One connection. Closing finalises the statements it keeps.
class TSQLiteDatabase {
public:
  TSQLiteDatabase() = default;
  ~TSQLiteDatabase();
  TSQLiteDatabase(const TSQLiteDatabase &) = delete;
  TSQLiteDatabase &operator=(const TSQLiteDatabase &) = delete;

  // The process's settings of SQLite (see qvkSQLiteHandles.cpp), which it takes only before its first
  // use: every opening calls it first, and so must code that uses SQLite without this class.
  static void ConfigureLibrary();
  // Opens the file (creating it when missing and aCreate); throws ESQLiteError when SQLite cannot.
  void Open(const QString &aFileName, bool aCreate = true);
  void Close();
  bool IsOpen() const { return bool(FDB); }
  sqlite3 *Handle() const { return FDB.get(); }
  QString FileName() const { return FFileName; }

  // Runs every statement of aSQL; the values of aParams go to their placeholders in order.
  // Returns the rows changed by the last statement.
  int Exec(const QString &aSQL, const QVariantList &aParams = {});
  // A compiled statement kept for the connection's lifetime (the most recent few texts), reset
  // and unbound; for statements that run again and again.
  TSQLiteStatement &Cached(const QString &aSQL);
  TSQLiteStatement *FindCached(const QString &aSQL);
  // Whether aSQL is kept compiled (its place among the kept ones unchanged).
  bool HasCached(const QString &aSQL) const;
  TSQLiteStatement &AddCached(const QString &aSQL, TSQLiteStatement &&aStatement);
  // Finalises the kept statements (references to them become invalid), except the few that
  // begin and end transactions and savepoints: every batch runs them, and compiling them anew
  // each time cost more than a third of a batch's compiling, while kept they take about 1.3 KB each.
  // aKeep: the most recently used of the others stay as well, up to this many.
  void ClearCache(int aKeep = 0);
  // How many compiled statements Cached keeps (at least 1; thousands of connections may be open).
  void SetStatementCacheSize(int aCount) { FStatementCacheSize = aCount; }
  int StatementCacheSize() const { return FStatementCacheSize; }
  int Changes() const;
  qint64 LastInsertRowId() const;
  bool InTransaction() const;
  // For the savepoint names: nesting depth of TSQLiteSavepoint on this connection.
  int &SavepointDepth() { return FSavepointDepth; }

private:
  struct TDeleter {
    void operator()(sqlite3 *p) const { sqlite3_close_v2(p); }
  };
  std::unique_ptr<sqlite3, TDeleter> FDB;
  // Declared after the connection: statements go first.
  std::list<std::pair<QString, TSQLiteStatement>> FCache;
  // BEGIN, COMMIT, SAVEPOINT and the like, kept until the connection closes (most recent first).
  std::list<std::pair<QString, TSQLiteStatement>> FControl;
  QString FFileName;
  int FSavepointDepth = 0;
  int FStatementCacheSize = 8;
};

// BEGIN IMMEDIATE ... COMMIT; rolled back when left without Commit.
class TSQLiteTransactionScope {
public:
  explicit TSQLiteTransactionScope(TSQLiteDatabase &aDB);
  ~TSQLiteTransactionScope();
  TSQLiteTransactionScope(const TSQLiteTransactionScope &) = delete;
  TSQLiteTransactionScope &operator=(const TSQLiteTransactionScope &) = delete;
  void Commit();

private:
  TSQLiteDatabase &FDB;
  bool FDone = false;
};

// A savepoint: Release keeps its work, leaving the scope without Release undoes it.
class TSQLiteSavepoint {
public:
  explicit TSQLiteSavepoint(TSQLiteDatabase &aDB);
  ~TSQLiteSavepoint();
  TSQLiteSavepoint(const TSQLiteSavepoint &) = delete;
  TSQLiteSavepoint &operator=(const TSQLiteSavepoint &) = delete;
  void Release();

private:
  TSQLiteDatabase &FDB;
  QString FName;
  bool FDone = false;
};

// ------------------------------------------------------------------------------------------------
// The query object handed to statement callbacks: the queued text, its parameters, and after
// Open all the records it gave.
class TqvkSQLiteQuery {
public:
  explicit TqvkSQLiteQuery(TSQLiteDatabase &aConnection) : FConnection(aConnection) {}
  TSQLiteDatabase &Connection() const { return FConnection; }

  QString SQL;
  QVariantList Params;

  void Close();
  // Runs SQL with Params and keeps the records of the statement that gave columns.
  void Open();
  int ExecSQL();
  bool Active() const { return FActive; }
  int RecordCount() const { return int(FRows.size()); }
  int FieldCount() const { return int(FFields.size()); }
  QString FieldName(int aCol) const { return FFields.value(aCol); }
  // Null for NULL.
  QString FieldText(int aRow, int aCol) const;

private:
  TSQLiteDatabase &FConnection;
  bool FActive = false;
  QStringList FFields;
  std::vector<QStringList> FRows;
};

