#pragma once
// SQLite access for every database of the server: one file, one object with a queue of
// statements, and a small pool of worker threads shared by all databases that run those
// statements. A database with queued statements waits in line for a worker and keeps it for one
// batch, so the statements of one database run one at a time and in their order, while a few
// threads serve any number of databases. Callers on any thread hand over whole string lists; the
// layer builds the statements from the lists, the table's own column information and an alias
// table, creates missing tables and columns, and binds every value as a parameter.
//
// A database's connection is opened when the database is connected and closed again after it
// has had no work for a while (IdleCloseMs); the next statement opens it again. The connection's
// caches are kept small, so that thousands of databases cost little memory.
//
// Layers, bottom up:
//   TSQLiteDatabase, TSQLiteStatement, TSQLiteTransactionScope, TSQLiteSavepoint
//       own the sqlite3 handles (closed and finalised by scope, also on the error path) and
//       throw ESQLiteError for anything SQLite refuses;
//   TqvkSQLiteQuery             the statement text, its parameters and the records it gave;
//   TqvkSQLiteTransaction and TqvkCustomSQLiteTransactionList
//       one queued statement and the two-lane queue (priority lane newest first, normal lane
//       in the order sent);
//   TqvkCustomSQLite            the database and its queue;
//   TqvkSQLiteWorkers           the worker threads shared by all databases;
//   TqvkSQLiteSyncCallbacks     the statement builders of one synchronous call;
//   TqvkSQLiteAliases           identifier quoting on top of the alias tables.
//
// Where texts: the "Where" of QueryTable and DeleteFromTable and the statements of Send and
// Query are SQL written by our own code. Never paste a value into them: write '?' and pass the
// values in the parameter list of the overloads that take one.
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <unordered_map>
#include <thread>
#include <vector>

#include "qvkobject.h"
#include "qvkstrings.h"

// ------------------------------------------------------------------------------------------------
// Handles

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

// One connection. Closing finalises the statements it keeps.
class TSQLiteDatabase {
public:
  TSQLiteDatabase() = default;
  ~TSQLiteDatabase();
  TSQLiteDatabase(const TSQLiteDatabase &) = delete;
  TSQLiteDatabase &operator=(const TSQLiteDatabase &) = delete;

  // The process's settings of SQLite (see qvkSQLite.cpp), which it takes only before its first
  // use: every opening calls it first, and so must code that uses SQLite without this class.
  static void ConfigureLibrary();
  // Opens (creating when missing) the file; throws ESQLiteError when SQLite cannot.
  void Open(const QString &aFileName);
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
  TSQLiteStatement &AddCached(const QString &aSQL, TSQLiteStatement &&aStatement);
  // Finalises the kept statements (references to them become invalid).
  void ClearCache();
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
  QString FFileName;
  int FSavepointDepth = 0;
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

// ------------------------------------------------------------------------------------------------
// Queue

// A statement callback runs on the worker. It throws (ESQLiteError or anything else) when the
// call failed as a whole, which undoes the call's changes; it returns false when some part
// failed and was reported while the rest stands.
using TqvkSQLiteTransactionCallback = std::function<bool(TSQLiteDatabase &aConnection, TqvkSQLiteQuery &aQuery)>;
using TqvkSQLiteOnAddLog = std::function<void(const QString &S)>;

// The end of one call, as its caller sees it: wakes the waiting caller once, with the result.
class TqvkSQLiteWaiter {
public:
  void Finish(bool aOk);
  // Blocks until Finish; its result.
  bool Wait();
  bool Done() const;

private:
  mutable std::mutex FLock;
  std::condition_variable FCond;
  bool FDone = false;
  bool FOk = false;
};

// One queued statement. Freed without having run (database destroyed or not openable), it ends
// its caller's wait with failure. A plain object, not a QObject: it is made on the caller's
// thread and freed on the worker, and nothing persists it.
class TqvkSQLiteTransaction {
public:
  TqvkSQLiteTransaction(const QString &aStr, const QVariantList &aParams, TqvkSQLiteTransactionCallback aCallback,
                        std::shared_ptr<TqvkSQLiteWaiter> aWaiter = {});
  ~TqvkSQLiteTransaction();
  TqvkSQLiteTransaction(const TqvkSQLiteTransaction &) = delete;
  TqvkSQLiteTransaction &operator=(const TqvkSQLiteTransaction &) = delete;

  QString Text() const { return FStr; }
  const QVariantList &Params() const { return FParams; }
  const TqvkSQLiteTransactionCallback &Callback() const { return FCallback; }
  bool HasWaiter() const { return bool(FWaiter); }
  void Finish(bool aOk);

private:
  QString FStr;
  QVariantList FParams;
  TqvkSQLiteTransactionCallback FCallback;
  std::shared_ptr<TqvkSQLiteWaiter> FWaiter;
};

// The statement queue, under its own lock. Priority statements run first, the newest first;
// the others in the order they were sent.
class TqvkCustomSQLiteTransactionList {
public:
  TqvkCustomSQLiteTransactionList() = default;
  ~TqvkCustomSQLiteTransactionList();
  TqvkCustomSQLiteTransactionList(const TqvkCustomSQLiteTransactionList &) = delete;
  TqvkCustomSQLiteTransactionList &operator=(const TqvkCustomSQLiteTransactionList &) = delete;

  // -1 for an empty or blank statement (nothing queued), else 0.
  int Add(const QString &S, const TqvkSQLiteTransactionCallback &aCallback, bool aPriority);
  int Add(const QString &S, const QVariantList &aParams, const TqvkSQLiteTransactionCallback &aCallback,
          bool aPriority, std::shared_ptr<TqvkSQLiteWaiter> aWaiter = {});
  // The next statement to run, taken off the queue; null when the queue is empty.
  std::unique_ptr<TqvkSQLiteTransaction> Get();
  // Waits until aCanRun() holds and a statement is queued (then takes it), or until aStop()
  // holds (then null). Wake() makes it look at both again.
  std::unique_ptr<TqvkSQLiteTransaction> WaitGet(const std::function<bool()> &aCanRun,
                                                 const std::function<bool()> &aStop);
  void Wake();
  // Puts a taken statement back as the next one to run.
  void PutBack(std::unique_ptr<TqvkSQLiteTransaction> aItem);
  int Count() const;
  // Frees every queued statement without running it (their callers get failure).
  void Clear();
  // The same for the statements a caller waits for; the others stay queued.
  void ClearWaited();
  // Clears and refuses every later statement (Add gives -1).
  void Close();

private:
  mutable std::mutex FLock;
  std::condition_variable FCond;
  bool FClosed = false;
  // The back is the next to run. A list: empty, it holds no memory (a deque keeps a block of
  // half a kilobyte, for each of thousands of databases).
  std::list<std::unique_ptr<TqvkSQLiteTransaction>> FItems;
};

// ------------------------------------------------------------------------------------------------
// Table information: PRAGMA table_info of one table.

struct TqvkSQLiteColumnInfo {
  int Cid = 0;
  QString Name;
  QString Type;
  bool NotNull = false;
  bool HasDefault = false;
  QString DefaultValue; // SQL text of the default, as the schema holds it
  int Pk = 0;
};

class TqvkSQLiteTableInfo {
public:
  QList<TqvkSQLiteColumnInfo> Columns;
  bool Exists() const { return !Columns.isEmpty(); }
  // By name, ASCII letters compared without case (as SQLite compares identifiers).
  const TqvkSQLiteColumnInfo *Find(const QString &aName) const;
  // The same for a name that may be quoted as TqvkSQLiteAliases::QuoteName quotes (Find of
  // UnquoteName(aName)); a name quoted that way is found without a copy.
  const TqvkSQLiteColumnInfo *FindName(const QString &aName) const;
  // Makes the lookups ready (copies share them).
  void BuildIndex() const;

private:
  mutable QHash<QString, int> FIndex;  // lower-cased name -> column, built on first use
  mutable QHash<QString, int> FQuoted; // QuoteName(name) -> column, for names not quoted themselves
};

// A connection's memory of table information, valid while the schema version stays the same.
// The information itself is shared by every connection whose table reads the same (thousands
// of terminal databases have one schema): a connection keeps only its table names and pointers.
class TqvkSQLiteTableInfoCache {
public:
  const TqvkSQLiteTableInfo &Get(TSQLiteDatabase &aConnection, const QString &aQuotedTable);
  void Clear();
  // The one shared copy of a table's information that reads as aInfo (its index built); kept
  // while a connection uses it.
  static std::shared_ptr<const TqvkSQLiteTableInfo> Shared(TqvkSQLiteTableInfo &&aInfo);
  // Distinct table informations kept by all connections together.
  static int SharedCount();

  // Columns a table of the database may gain through writes that name fields its schema lacks
  // (the TEXT columns without default that the layer adds); beyond, such a cell is left out and
  // reported while its row is still written. 0 or less: none are added.
  static constexpr int cDefaultMaxAddedColumns = 256;
  int MaxAddedColumns() const { return FMaxAddedColumns.load(); }
  void SetMaxAddedColumns(int aCount) { FMaxAddedColumns = std::max(0, aCount); }

private:
  std::atomic<int> FMaxAddedColumns{cDefaultMaxAddedColumns};
  qint64 FSchemaVersion = -1;
  std::unordered_map<QString, std::shared_ptr<const TqvkSQLiteTableInfo>> FTables;
};

// ------------------------------------------------------------------------------------------------
// Identifiers. Every table and column name a builder writes passes through ReplaceAlias of this
// class: the alias table's mapping and events first, then the name as a quoted identifier.
class TqvkSQLiteAliases : public TqvkCustomStructAliases {
  Q_OBJECT
public:
  using TqvkCustomStructAliases::TqvkCustomStructAliases;

  static bool ReplaceAlias(const TStringList *aAliases, const QString &aAliasName, const QString &aAliasValue,
                           QString &vStructName, QString &vStructValue);
  // S as one quoted identifier: between double quotes with every double quote inside doubled.
  // Empty stays empty; a name that already is one quoted identifier is left as it is.
  static QString QuoteName(const QString &S);
  // The name inside a quoted identifier; any other text unchanged.
  static QString UnquoteName(const QString &S);
  static bool IsQuotedName(const QString &S);
  // Whether S cannot stand unquoted in SQL: it holds one of ~!@#$%^&*()-=+№;:?{}[]\|/' or is a
  // keyword of SQLite (any letter case). Builders quote every name anyway; this is for
  // conditions written by hand, where a column such as No or Group must be quoted.
  static bool NeedsQuotes(const QString &S);
};

// What a value becomes in a statement: a bound parameter ("?" and Value), or SQL text that the
// layer itself wrote (the auto-number of INTEGER columns, a column default that is an
// expression). Values never become SQL text.
struct TqvkSQLiteLiteral {
  QString Expression;
  QVariant Value; // null QVariant: NULL
  bool IsExpression() const { return !Expression.isEmpty(); }
  QString Sql() const { return IsExpression() ? Expression : QStringLiteral("?"); }
  // As it would read written into the statement: 'O''Brien', 5, NULL, (SELECT ...).
  QString Display() const;
};

// The statement builders of one synchronous call, run on the worker. Created by the caller
// with the table (trimmed), the caller's list and alias table (neither owned, the alias table
// may be absent) and the database's log events.
class TqvkSQLiteSyncCallbacks {
public:
  using TBuilder = std::function<bool(TSQLiteDatabase &aConnection, const QString &aTable, TStringList *aList)>;

  TqvkSQLiteSyncCallbacks(const QString &aTable, TStringList *aList, TStringList *aAliases,
                          TqvkSQLiteOnAddLog aOnAddLog, TqvkSQLiteOnAddLog aOnError = {},
                          TqvkSQLiteTableInfoCache *aCache = nullptr);
  virtual ~TqvkSQLiteSyncCallbacks() = default;

  QString Table() const { return FTable; }
  // Whether row aRow of aList can be written as the writers write it: the table it names (its
  // row name, else the call's table, through the aliases) is one the database has, every value
  // a numeric NOT NULL column gets is a number, and every NOT NULL column without a default gets
  // one (but aGivenLater, a column the caller fills in before writing). A row that cannot is
  // reported (why) through the error event. A row without cells needs only the table.
  bool RowWritable(TSQLiteDatabase &aConnection, TqvkCustomColumnList *aList, int aRow, const QString &aGivenLater);

  // The quoted names of the columns with pk above 0, in table order.
  virtual QStringList GetPrimaryKeys(const TqvkSQLiteTableInfo &aInfo) const;
  // One schema line into name and type; false for an empty line.
  virtual bool ParseColumnDef(const QString &aLine, QString &vName, QString &vType) const;
  // Builders: true when everything was written; false when something was not (reported).
  // They throw when a statement fails in a way that must undo the whole call.
  virtual bool BuildCreateTable(TSQLiteDatabase &aConnection, const QString &aTable, TStringList *aList);
  virtual bool BuildUpsert(TSQLiteDatabase &aConnection, const QString &aTable, TStringList *aList);
  virtual void RecordToStrings(TStringList *aList, const TqvkSQLiteQuery &aQuery, int aRecord) const;
  virtual bool BuildReplace(TSQLiteDatabase &aConnection, TqvkCustomColumnList *aList);
  virtual bool ForEachRow(TSQLiteDatabase &aConnection, TqvkCustomColumnList *aList, const TBuilder &aBuilder);
  virtual void RecordsToColumnList(TqvkCustomColumnList *aList, const TqvkSQLiteQuery &aQuery, int aFirst) const;

  virtual bool CreateTableCallback(TSQLiteDatabase &aConnection, TqvkSQLiteQuery &aQuery);
  virtual bool UpdateTableCallback(TSQLiteDatabase &aConnection, TqvkSQLiteQuery &aQuery);
  virtual bool ReplaceTableCallback(TSQLiteDatabase &aConnection, TqvkSQLiteQuery &aQuery);
  virtual bool QueryTableCallback(TSQLiteDatabase &aConnection, TqvkSQLiteQuery &aQuery);
  virtual bool ClearDBCallback(TSQLiteDatabase &aConnection, TqvkSQLiteQuery &aQuery);

  // Single quotes doubled.
  static QString EscapeQuotes(const QString &S);
  // PRAGMA table_info of a (quoted) table; no columns when there is no such table.
  static TqvkSQLiteTableInfo QueryTableInfo(TSQLiteDatabase &aConnection, const QString &aTable);
  // What a column left out of an insert holds: its default (NULL when it has none).
  static TqvkSQLiteLiteral ColumnDefault(const TqvkSQLiteColumnInfo &aColumn);
  // A name the layer may add as a column: a letter, then letters, digits and '_', at most 64.
  static bool IsWellFormedColumnName(const QString &aName);
  // The columns of aInfo that writes added (TEXT, no default, not part of the key).
  static int AddedColumnCount(const TqvkSQLiteTableInfo &aInfo);
  // "(SELECT IFNULL(MAX(" + aColumn + "), 0) + " + n + " FROM " + aTable + ")"
  static QString MaxPlusExpression(const QString &aTable, const QString &aColumn, int n);
  // The value for column aName of aTable by the column's declared type: INTEGER exactly gives
  // the auto-number (the value is not used); INT... and REAL... take the value as a number when
  // it is one, else the column default (NULL when none; vSkip when the column is NOT NULL);
  // every other type, and a column not found, takes the value as text.
  static TqvkSQLiteLiteral ValueToSQL(const QString &aTable, const QString &aName, const QString &aValue, int n,
                                      const QString &aPlaceholder, const TqvkSQLiteTableInfo &aInfo, bool &vSkip);

  // One row of a column list ready to write: its quoted table, quoted columns and values
  // (Counter: the row's offset for the auto-number).
  struct TPreparedRow {
    QString Table;
    QString TableKey; // Table with its ASCII letters in lower case: the key of its information
    QStringList Columns;
    QList<TqvkSQLiteLiteral> Values;
    int Counter = 0;
  };

protected:
  TqvkSQLiteTableInfo ReadTableInfo(TSQLiteDatabase &aConnection, const QString &aTable);
  // Adds the names of vColumns (quoted, mapped) that aInfo lacks as TEXT columns, when they are
  // well formed and the table has room (MaxAddedColumns); the others are cleared in vColumns and
  // reported once per call. aInfo is read again when a column was added.
  void AddMissingColumns(TSQLiteDatabase &aConnection, const QString &aTable, TqvkSQLiteTableInfo &aInfo,
                         QStringList &vColumns);
  // Row aRow of aList read for writing (aInfos: the table information read so far, by lower-cased
  // quoted table). False, reported, when the row cannot be written; true with no columns for an
  // empty row.
  // vNames, vValues: the row's cells (GetCells), mapped in place.
  bool PrepareRow(TSQLiteDatabase &aConnection, TqvkCustomColumnList *aList, int aRow, QStringList &vNames,
                  QStringList &vValues, int aCounter, QHash<QString, TqvkSQLiteTableInfo> &aInfos, TPreparedRow &vRow);
  // A row this takes (true) is written by it, outside the REPLACE statements of BuildReplace.
  virtual bool WriteOwnRow(TSQLiteDatabase &, const TPreparedRow &, const TqvkSQLiteTableInfo &, bool &vOk) {
    (void)vOk;
    return false;
  }
  // The name through TqvkSQLiteAliases with the call's alias table: quoted struct name and value.
  void MapName(const QString &aName, const QString &aValue, QString &vName, QString &vValue) const;
  QString MapTable(const QString &aTable) const;
  void Log(const QString &S) const;
  void Error(const QString &S) const;
  // Runs one statement in a savepoint of its own; a failure is reported and gives false.
  bool TryExec(TSQLiteDatabase &aConnection, const QString &aSQL, const QVariantList &aParams = {}, bool aLog = true);

  QString FTable;
  TStringList *FList;
  TStringList *FAliases;
  TqvkSQLiteOnAddLog FOnAddLog;
  TqvkSQLiteOnAddLog FOnError;
  TqvkSQLiteTableInfoCache *FCache;

public:
  // MapName's lookups, by the name given: the alias found (index, -1 for none), its struct name
  // and that quoted. A value conversion of the alias still runs for every cell. Kept per worker
  // thread for each alias table content, so that the calls of every database share them.
  struct TMappedName {
    int Index = -1;
    bool Converts = false;
    QString Struct;
    QString Quoted;
  };
  using TMappedNames = QHash<QString, TMappedName>;

private:
  mutable std::shared_ptr<TMappedNames> FMapped;
  // Names already reported as left out in this call.
  QSet<QString> FRefusedNames;
};

// ------------------------------------------------------------------------------------------------
// The database and its queue.
//
// Subclasses create their schema after Create, extend Init, and set up each new connection in
// ConnectionOpened. A subclass whose queued callbacks touch its own members stops its work in its
// own destructor (Terminate(); WaitFor();) before those members go: after Terminate no worker
// runs anything of this database any more.
//
// The thread base is kept for the interface (Terminate, Terminated, WaitFor); no thread of its
// own is started.
class TqvkCustomSQLite : public TqvkThread {
  Q_OBJECT
  Q_PROPERTY(int SleepTime READ SleepTime WRITE SetSleepTime)
  Q_PROPERTY(bool Connected READ GetConnected WRITE SetConnected)
public:
  // A database without file, not connected, its worker not yet started; Create is the usual way.
  TqvkCustomSQLite();
  // Stops the worker after the statement it runs; statements still queued are freed without
  // running and their callers get failure.
  ~TqvkCustomSQLite() override;

  // Creates a T, initialises it, and lets the workers take its statements.
  template <class T = TqvkCustomSQLite> static std::unique_ptr<T> Create() {
    std::unique_ptr<T> db(new T());
    db->Init();
    db->Start();
    return db;
  }
  // The same with a file and a connection state; throws std::runtime_error "Error: Error creating
  // file or folder." when the file's folder cannot be created.
  // aFresh: the file was written just now and holds nothing that must survive a crash yet (as a
  // file SQLite creates itself): its first batch does not wait for the disk.
  template <class T = TqvkCustomSQLite>
  static std::unique_ptr<T> Create(const QString &aFileName, bool aConnected, bool aFresh = false) {
    std::unique_ptr<T> db(new T());
    db->Init();
    db->SetFileName(aFileName);
    if (aFresh) db->FFreshFile = true;
    db->SetConnected(aConnected);
    db->Start();
    return db;
  }
  // From now on the shared workers run this database's statements (in place of a thread of its
  // own).
  void Start();

  // --- the shared workers and the connections' resources (process-wide; set before the first
  // database is made)
  // Worker threads (0: four per core this process may run on, at least 8, at most 16).
  static void SetWorkerCount(int aCount);
  static int WorkerCount();
  // The scheduling priority of the workers, as a nice value added to the process's (default 5):
  // requests answered from memory go first while the workers write, which they do with the
  // cores left over.
  static void SetWorkerNice(int aNice);
  static int WorkerNice();
  // Columns this database's tables may gain from field names (TqvkSQLiteTableInfoCache).
  int MaxAddedColumns() const { return FInfoCache.MaxAddedColumns(); }
  void SetMaxAddedColumns(int aCount) { FInfoCache.SetMaxAddedColumns(aCount); }
  // A connection without work for this long is closed (ms; 0 or less: never).
  static void SetIdleCloseMs(int aMs);
  static int IdleCloseMs();
  // The page cache of each connection (KiB).
  static void SetCacheSizeKiB(int aKiB);
  static int CacheSizeKiB();
  // Compiled statements kept for reuse by each connection (at least 1).
  static void SetStatementCacheSize(int aCount);
  static int StatementCacheSize();
  // Connections open at once; beyond, the one unused longest is closed (0: from the process's
  // limit of open descriptors, a fifth kept for sockets and other files, then three per
  // connection).
  static void SetMaxOpenConnections(int aCount);
  static int MaxOpenConnections();
  // Whether the connection is open now (it opens on demand while the database is connected).
  bool ConnectionOpen() const;

  virtual bool GetConnected() const;
  // Connects (opening the connection at once, so that a file that cannot be opened is known) or
  // disconnects. A file that cannot be opened leaves the database disconnected, is reported, and
  // fails the queued statements.
  virtual void SetConnected(bool Value);
  virtual void SetFileName(const QString &Value);
  virtual void Init();
  virtual void Done();

  // 1 when the file exists; 0 when its folder exists or was created; -1 when it cannot be.
  static int CreateEmptyDB(const QString &aFileName);
  // S between single / double quotes, quotes inside doubled.
  static QString SQuotes(const QString &S);
  static QString DQuotes(const QString &S);

  // Synchronous: queue the call, wait for the worker, return whether everything was written or
  // read. False at once when S is absent, when the database is not connected or when called
  // from the worker itself.
  virtual bool CreateTable(const QString &Table, TStringList *S, TStringList *Aliases = nullptr, bool aPriority = false);
  // CreateTable for each (table, schema lines) in order, as one call: one wait, one commit. A
  // table that fails is reported and leaves the others standing; true when all were made.
  // aStatements (SQL of our own, such as indexes) run after the tables in the same call.
  bool CreateTableSet(const QList<QPair<QString, QStringList>> &aSchemas, TStringList *Aliases = nullptr,
                      const QStringList &aStatements = {});
  virtual bool UpdateTable(const QString &Table, TStringList *S, TStringList *Aliases = nullptr, bool aPriority = false);
  virtual bool ReplaceTable(const QString &Table, TStringList *S, TStringList *Aliases = nullptr, bool aPriority = false);
  // Where with '?' placeholders for the values of aParams (one operation, so that a brace list
  // of values can never be taken for the priority flag).
  virtual bool QueryTable(const QString &Table, TStringList *S, TStringList *Aliases, const QString &Cols,
                          const QString &Where, const QVariantList &aParams = {}, bool aPriority = false);
  virtual bool Query(const QString &aQuery, TStringList *S, TStringList *Aliases = nullptr, bool aPriority = false);
  virtual bool Query(const QString &aQuery, const QVariantList &aParams, TStringList *S, TStringList *Aliases = nullptr,
                     bool aPriority = false);
  virtual bool ClearDB(bool aPriority = false);

  // Asynchronous: queued, not waited for; failures are reported through the log events.
  virtual void DropTables(TStringList *S, TStringList *Aliases = nullptr, bool aPriority = false);
  virtual void ClearTables(TStringList *S, TStringList *Aliases = nullptr, bool aPriority = false);
  // Always queued in the normal lane; aPriority is not used.
  virtual void DeleteFromTable(const QString &Table, const QString &Where, const QVariantList &aParams = {},
                               bool aPriority = false);
  // -1 for an empty statement (nothing queued), else 0.
  virtual int Send(const QString &S, const TqvkSQLiteTransactionCallback &aCallback = {}, bool aPriority = false);
  virtual int Send(const QString &S, const QVariantList &aParams, const TqvkSQLiteTransactionCallback &aCallback = {},
                   bool aPriority = false);

  QString FileName() const;
  // Kept for the settings that carry it; nothing polls any more (waits are woken).
  int SleepTime() const { return FSleepTime; }
  void SetSleepTime(int Value) { FSleepTime = Value; }
  // Statements run and their SQL text (placeholders, never values), called on the worker.
  TqvkSQLiteOnAddLog OnAddLog() const;
  void SetOnAddLog(const TqvkSQLiteOnAddLog &Value);
  // Every failure: the statement's text and SQLite's message. Without it failures go to qWarning.
  TqvkSQLiteOnAddLog OnError() const;
  void SetOnError(const TqvkSQLiteOnAddLog &Value);
  // The last failure reported (as OnError gets it); empty when none.
  QString LastError() const;
  bool CanBeDestroyed() const { return FCanBeDestroyed.load(); }
  int QueueCount() const { return FTrans->Count(); }

  // Journal and lock waiting set on every open.
  static constexpr int BusyTimeoutMs = 10000;
  // A batch of queued statements shares one transaction; it is committed when the queue runs
  // dry, after this many statements, or after this long.
  static constexpr int BatchMaxStatements = 1000;
  static constexpr int BatchMaxMs = 50;

protected:
  // Not used: the shared workers run the statements.
  void Execute() override {}
  // No worker runs this database any more once this returns (a batch under way ends after its
  // current statement).
  void TerminatedSet() override;
  // Runs aSQL on the connection from the calling thread, outside the queue (for settings of
  // the connection right after it opens). False, reported, when it fails or nothing is open.
  bool ExecDirect(const QString &aSQL);
  // Called on every new connection (at connecting, and when a closed idle connection opens
  // again) with the connection lock held: settings of the connection go here (ExecDirect).
  virtual void ConnectionOpened() {}
  // A large file gets a larger page cache and checkpoints further apart when it is opened.
  void SizeForLargeFile();
  // Queues the call and waits for it (see the synchronous operations).
  // aHere: the batch may run on the calling thread when no worker has the database (a small
  // call: a large one waits for a worker, whose priority is lower, unless the calling thread's
  // priority is as low as the workers').
  bool SendAndWait(const QString &S, const QVariantList &aParams, const TqvkSQLiteTransactionCallback &aCallback,
                   bool aPriority, bool aHere = false);
  void AddLog(const QString &S) const;
  void LogError(const QString &S) const;
  TqvkSQLiteTableInfoCache *TableInfoCache() { return &FInfoCache; }
  // The connection, for its own settings and statistics (under the connection lock, from
  // ConnectionOpened or a statement's callback).
  TSQLiteDatabase &Connection() { return FConn; }

private:
  friend class TqvkSQLiteWorkers;
  bool OnWorker() const;
  // aStatement followed by each line of S as a quoted table name, one statement per line.
  void SendForEachTable(const QString &aStatement, TStringList *S, bool aPriority);
  // Opens the connection with its settings (under FConnLock); false, reported, when it cannot.
  bool OpenConnection();
  // On a worker: one batch of the queue, or closing an idle connection.
  void RunOnWorker();
  // Statements are queued and the database may run them.
  bool HasRunnableWork() const;
  void RunBatch(std::unique_ptr<TqvkSQLiteTransaction> aFirst);
  // vThrew: whether it failed by an error (its own savepoint, if any, undid its work) rather
  // than by its callback's answer.
  bool RunOne(TqvkSQLiteTransaction &aItem, bool aOwnSavepoint, bool *vThrew = nullptr);
  bool SyncCall(const QString &Table, TStringList *S, TStringList *Aliases, const QString &aStatement,
                const QVariantList &aParams, int aKind, bool aPriority);

  QString FFileName;
  TSQLiteDatabase FConn;
  std::unique_ptr<TqvkCustomSQLiteTransactionList> FTrans;
  std::atomic<bool> FCanBeDestroyed{false};
  int FSleepTime = 1;
  TqvkSQLiteOnAddLog FOnAddLog;
  TqvkSQLiteOnAddLog FOnError;
  mutable QString FLastError;

  // Guards the events, the last error and the file name.
  mutable std::mutex FEventLock;
  // Held by the worker for a whole batch and by SetConnected: the connection has one user.
  mutable std::recursive_mutex FConnLock;
  std::atomic<bool> FConnected{false};
  // The file did not exist before: its first batch runs without waiting for the disk.
  bool FFreshFile = false;
  TqvkSQLiteTableInfoCache FInfoCache;
  // Callers inside a synchronous operation; the destructor waits for them to leave.
  std::mutex FCallersLock;
  std::condition_variable FCallersCond;
  int FCallers = 0;
  friend class TqvkSQLiteCallerGuard;
  // Waiting for a worker, running, or neither: changed from idle by whoever wins the exchange
  // (a worker's caller runs it without the workers' lock); whether the workers take it at all;
  // whether its idle connection is to be closed; when it last ran.
  enum TWorkerState { wsIdle, wsQueued, wsRunning };
  std::atomic<int> FWorkerState{wsIdle};
  std::atomic<bool> FTakesWork{false};
  std::atomic<bool> FDetached{false};
  // Idle -> aTo, when it was idle.
  bool ClaimWorkerState(int aTo) {
    int idle = wsIdle;
    return FWorkerState.compare_exchange_strong(idle, aTo);
  }
  std::atomic<bool> FCloseRequested{false};
  std::atomic<qint64> FLastUsedMs{0};
};

// The worker threads shared by every database (see the top of this file).
class TqvkSQLiteWorkers {
public:
  static TqvkSQLiteWorkers &Instance();

  int ThreadCount() const;
  // The database has statements to run (or can run them now): it waits in line for a worker.
  void Schedule(TqvkCustomSQLite *aDB);
  // The database has statements to run and no worker has it: its batch runs on the calling
  // thread now, as a worker would run it (true), instead of waiting for a worker (false). A
  // caller waiting for a small call saves the two hand-overs.
  bool RunHere(TqvkCustomSQLite *aDB);
  // The database is taken in or out of the workers' care; leaving waits until no worker runs it.
  void Attach(TqvkCustomSQLite *aDB);
  void Detach(TqvkCustomSQLite *aDB);
  // Open connections, for closing the idle ones.
  void Opened(TqvkCustomSQLite *aDB);
  void Closed(TqvkCustomSQLite *aDB);
  int OpenConnections() const;
  // Every open connection without work is closed by the workers side by side (closing checkpoints
  // the journal and waits for the disk: thousands closed one after another at shutdown take
  // minutes); returns when none is left to close or after aTimeoutMs.
  void CloseIdleConnections(int aTimeoutMs);
  // The database whose batch runs on the calling thread; none outside the workers.
  static TqvkCustomSQLite *Current();
  static bool OnWorkerThread();

private:
  TqvkSQLiteWorkers() = default;
  void StartThreads();
  void Loop();
  void RequestIdleCloses(std::unique_lock<std::mutex> &aLock);
  // After a batch (without FLock): the database waits in line again (aWake: a worker is woken for
  // it) or rests.
  void Finished(TqvkCustomSQLite *aDB, bool aWake);
  // Under FLock: an idle database goes to the back of the line (false when it was not idle).
  bool Enqueue(TqvkCustomSQLite *aDB);
  // Someone waits on FDoneCond: wakes them (takes FLock).
  void NotifyDone();

  mutable std::mutex FLock;
  std::condition_variable FCond;
  std::condition_variable FDoneCond;
  std::deque<TqvkCustomSQLite *> FReady;
  std::vector<TqvkCustomSQLite *> FOpen;
  std::vector<std::thread> FThreads;
  qint64 FLastSweepMs = 0;
  // Batches (or closes) being run now, on workers or on their callers' threads.
  std::atomic<int> FRunning{0};
  // Threads waiting on FDoneCond (changed under FLock): batches that end wake them only then.
  std::atomic<int> FDoneWaiters{0};
};
