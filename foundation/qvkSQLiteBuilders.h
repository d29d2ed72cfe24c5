#pragma once
// Identifier quoting and the statement builders: what the synchronous operations of a database
// run on its connection to write and read whole string lists.
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <mutex>
#include <memory>
#include <vector>

#include "qvkSQLiteHandles.h"
#include "qvkSQLiteQueue.h"
#include "qvkSQLiteTableInfo.h"
#include "qvkobject.h"
#include "qvkstrings.h"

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
  // Columns a table may gain through this call's writes (see TqvkSQLiteWorkerOptions); a
  // database hands its pool's setting over.
  void SetMaxAddedColumns(int aCount) { FMaxAddedColumns = aCount; }
  int MaxAddedColumns() const { return FMaxAddedColumns; }
  // Whether row aRow of aList can be written as the writers write it: the table it names (its
  // row name, else the call's table, through the aliases) is one the database has, every value
  // a numeric NOT NULL column gets is a number, and every NOT NULL column without a default gets
  // one (but aGivenLater, a column the caller fills in before writing). A row that cannot is
  // reported (why) through the error event. A row without cells needs only the table.
  bool RowWritable(TSQLiteDatabase &aConnection, TqvkCustomColumnList *aList, int aRow, const QString &aGivenLater);
  // When set, BuildReplace writes every row it can and hands each row that RowWritable would
  // refuse to aRefused (the row, why) instead of failing, and goes on without it; a row is
  // then read for writing once. Why, and the row number inside it, read as RowWritable gives
  // them with the refused rows taken out of the list one by one (the number counts the rows
  // still to write); such a row's reports go nowhere else. Unset (empty): such a row fails.
  using TRowRefused = std::function<void(int aRow, const QString &aWhy)>;
  void SetOnRowRefused(TRowRefused aRefused, const QString &aGivenLater);

  // What BuildReplace and BuildUpsert ran: each run of rows (a savepoint of its own) with its
  // statements and their values. Replayable: nothing happened that running these again would
  // not repeat (no report, no column added, no row written apart, no value computed by SQLite).
  struct TRecordedStatement {
    QString Sql;
    std::vector<QVariantList> Params; // the statement run once with each
  };
  struct TRecordedRun {
    QString Table; // quoted, as written
    std::vector<TRecordedStatement> Statements;
  };
  struct TRecording {
    std::vector<TRecordedRun> Runs;
    bool Replayable = true;
  };
  // While set, BuildReplace and BuildUpsert record into aRecording what they run (an upsert's
  // row as its own run, as ForEachRow runs it).
  void SetRecording(TRecording *aRecording) { FRecording = aRecording; }

  // The quoted names of the columns with pk above 0, in table order.
  virtual QStringList GetPrimaryKeys(const TqvkSQLiteTableInfo &aInfo) const;
  // One schema line into name and type; false for an empty line.
  virtual bool ParseColumnDef(const QString &aLine, QString &vName, QString &vType) const;
  // The statement BuildCreateTable creates a missing table aTable with (schema lines aList):
  // "CREATE TABLE IF NOT EXISTS ..."; empty when it would create none (no name, no column).
  QString CreateTableSQL(const QString &aTable, const TStringList *aList) const;
  // The text SQLite keeps in sqlite_master for a table made by aCreateSQL (a CreateTableSQL).
  static QString StoredCreateText(const QString &aCreateSQL);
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
  // The same for the column found already (nullptr: none).
  static TqvkSQLiteLiteral ColumnValueToSQL(const QString &aTable, const TqvkSQLiteColumnInfo *aColumn,
                                            const QString &aValue, int n, const QString &aPlaceholder, bool &vSkip);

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
  // What the rows of one call that name the same table and the same cells share: their columns
  // as mapped and added, each column's information, and the NOT NULL column they leave without a
  // value. The rows of an upload are alike, and a row like the one before is read for writing
  // from this instead of mapping and looking up each of its cells again. Never for cells whose
  // alias converts them (their column may depend on the value).
  struct TRowShape {
    bool Valid = false;
    QString TableKey;
    QStringList Names;   // the cells' names as GetCells gave them
    QStringList Columns; // their columns (empty: the cell is left out)
    TqvkSQLiteTableInfo Info;                 // keeps the column information below alive
    QList<const TqvkSQLiteColumnInfo *> Cols; // each column's information (nullptr: none)
    bool MissingKnown = false;
    QString Missing;     // the NOT NULL column without a value (empty: none)
    bool ThisRow = false; // the row PrepareRow just read has exactly these columns
  };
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
  // aShownRow: the row's number in the reports (-1: aRow).
  // aShape: the shape of the rows before (used when this row is alike, made anew when not).
  bool PrepareRow(TSQLiteDatabase &aConnection, TqvkCustomColumnList *aList, int aRow, QStringList &vNames,
                  QStringList &vValues, int aCounter, QHash<QString, TqvkSQLiteTableInfo> &aInfos, TPreparedRow &vRow,
                  int aShownRow = -1, TRowShape *aShape = nullptr);
  // PrepareRow of a row (aHasCells: whether GetCells gave it cells, in vNames and vValues) and
  // the checks of RowWritable around it: false, reported, when the row can never be written.
  bool PrepareWritableRow(TSQLiteDatabase &aConnection, TqvkCustomColumnList *aList, int aRow, int aShownRow,
                          bool aHasCells, QStringList &vNames, QStringList &vValues, int aCounter,
                          QHash<QString, TqvkSQLiteTableInfo> &aInfos, TPreparedRow &vRow,
                          const QString &aGivenLater, TRowShape *aShape = nullptr);
  // A row this takes (true) is written by it, outside the REPLACE statements of BuildReplace.
  virtual bool WriteOwnRow(TSQLiteDatabase &, const TPreparedRow &, const TqvkSQLiteTableInfo &, bool &vOk) {
    (void)vOk;
    return false;
  }
  // The name through TqvkSQLiteAliases with the call's alias table: quoted struct name and value.
  // vConverts: whether the alias converts the value (and may change the name by it).
  void MapName(const QString &aName, const QString &aValue, QString &vName, QString &vValue,
               bool *vConverts = nullptr) const;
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
  int FMaxAddedColumns = 256;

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
  TRowRefused FOnRowRefused;
  QString FGivenLater;
  // While a row is checked for the refusal hook: its reports, held back (see SetOnRowRefused).
  mutable QStringList *FHeldErrors = nullptr;
  // Names already reported as left out in this call.
  QSet<QString> FRefusedNames;
  TRecording *FRecording = nullptr;
};

// A write of the same rows (the same text, the same aliases) into tables that read the same
// (thousands of terminal databases made alike): the first one goes through the row writer and is
// recorded; the next ones run the recorded statements with their values, without reading each
// row for writing again. The file is then as the row writer would have left it.
class TqvkSQLiteRecordedWrite {
public:
  // Runs what was recorded when every table it wrote reads as it did then (aCache, on
  // aConnection): true, with vOk false when a statement failed (reported through aOnError).
  // False, with nothing run, when nothing fits.
  bool Run(TSQLiteDatabase &aConnection, TqvkSQLiteTableInfoCache &aCache, bool &vOk,
           const TqvkSQLiteOnAddLog &aOnError) const;
  // Keeps aRecording of a write that succeeded (when it is replayable), with its tables as they
  // read now.
  void Keep(TSQLiteDatabase &aConnection, TqvkSQLiteTableInfoCache &aCache,
            TqvkSQLiteSyncCallbacks::TRecording &&aRecording);

private:
  struct TKept {
    std::vector<TqvkSQLiteSyncCallbacks::TRecordedRun> Runs;
    // Each table written, as it read (kept alive, so that the same reading is the same object).
    std::vector<std::pair<QString, std::shared_ptr<const TqvkSQLiteTableInfo>>> Tables;
  };
  mutable std::mutex FLock;
  std::shared_ptr<const TKept> FKept;
};

