#pragma once
// Table information (PRAGMA table_info) and each connection's memory of it.
#include <QHash>
#include <QList>
#include <QString>

#include <memory>
#include <unordered_map>

#include "qvkSQLiteHandles.h"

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
  // The columns of a (quoted) table as PRAGMA table_info gives them, without the lookups.
  static TqvkSQLiteTableInfo ReadColumns(TSQLiteDatabase &aConnection, const QString &aQuotedTable);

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
  // The same, as the shared copy itself: tables that read alike give the same object while it
  // is kept.
  std::shared_ptr<const TqvkSQLiteTableInfo> GetShared(TSQLiteDatabase &aConnection, const QString &aQuotedTable);
  void Clear();
  // The one shared copy of a table's information that reads as aInfo (its index built); kept
  // while a connection uses it.
  static std::shared_ptr<const TqvkSQLiteTableInfo> Shared(TqvkSQLiteTableInfo &&aInfo);
  // Distinct table informations kept by all connections together.
  static int SharedCount();

private:
  qint64 FSchemaVersion = -1;
  std::unordered_map<QString, std::shared_ptr<const TqvkSQLiteTableInfo>> FTables;
};

