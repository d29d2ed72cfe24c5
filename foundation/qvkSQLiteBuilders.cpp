#include "qvkSQLiteBuilders.h"

#include <QRegularExpression>

#include <algorithm>
#include <optional>

#include "qvkSQLiteText.h"

using namespace qvksqlite;

namespace {
// A column default as the schema holds it: a plain literal becomes a bound value, anything
// else (CURRENT_TIMESTAMP, an expression) stays the schema's SQL.
TqvkSQLiteLiteral DefaultLiteral(const QString &aDefault) {
  TqvkSQLiteLiteral r;
  const QString t = TqvkCustomStrings::Trim(aDefault);
  qint64 i = 0;
  double d = 0;
  if (t.compare(QLatin1String("NULL"), Qt::CaseInsensitive) == 0) return r;
  if (t.size() >= 2 && t.startsWith(QLatin1Char('\'')) && t.endsWith(QLatin1Char('\''))) {
    QString inner = t.mid(1, t.size() - 2);
    if (!QString(inner).replace(QLatin1String("''"), QString()).contains(QLatin1Char('\''))) {
      r.Value = inner.replace(QLatin1String("''"), QLatin1String("'"));
      return r;
    }
  }
  static const QRegularExpression intRe(QStringLiteral("^[+-]?[0-9]+$"));
  static const QRegularExpression realRe(QStringLiteral("^[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][+-]?[0-9]+)?$"));
  if (intRe.match(t).hasMatch() && TextToInt64(t, i)) {
    r.Value = i;
    return r;
  }
  if (realRe.match(t).hasMatch() && TextToFloat(t, d)) {
    r.Value = d;
    return r;
  }
  r.Expression = QLatin1Char('(') + t + QLatin1Char(')');
  return r;
}
} // namespace

// ================================================================================================
// Identifiers

namespace {
const QString kQuoteChars = QStringLiteral("~!@#$%^&*()-=+\u2116;:?{}[]\\|/'");

const QSet<QString> &SQLKeywords() {
  static const QSet<QString> words = [] {
    const char *list =
        "ABORT ACTION ADD AFTER ALL ALTER ALWAYS ANALYZE AND AS ASC ATTACH AUTOINCREMENT BEFORE BEGIN BETWEEN BY "
        "CASCADE CASE CAST CHECK COLLATE COLUMN COMMIT CONFLICT CONSTRAINT CREATE CROSS CURRENT CURRENT_DATE "
        "CURRENT_TIME CURRENT_TIMESTAMP DATABASE DEFAULT DEFERRABLE DEFERRED DELETE DESC DETACH DISTINCT DO DROP "
        "EACH ELSE END ESCAPE EXCEPT EXCLUDE EXCLUSIVE EXISTS EXPLAIN FAIL FILTER FIRST FOLLOWING FOR FOREIGN FROM "
        "FULL GENERATED GLOB GROUP GROUPS HAVING IF IGNORE IMMEDIATE IN INDEX INDEXED INITIALLY INNER INSERT "
        "INSTEAD INTERSECT INTO IS ISNULL JOIN KEY LAST LEFT LIKE LIMIT MATCH NATURAL NO NOT NOTHING NOTNULL NULL "
        "NULLS OF OFFSET ON OR ORDER OTHERS OUTER OVER PARTITION PLAN PRAGMA PRECEDING PRIMARY QUERY RAISE RANGE "
        "RECURSIVE REFERENCES REGEXP REINDEX RELEASE RENAME REPLACE RESTRICT RIGHT ROLLBACK ROW ROWS SAVEPOINT "
        "SELECT SET TABLE TEMP TEMPORARY THEN TIES TO TRANSACTION TRIGGER UNBOUNDED UNION UNIQUE UPDATE USING "
        "VACUUM VALUES VIEW VIRTUAL WHEN WHERE WINDOW WITH WITHOUT";
    QSet<QString> s;
    for (const QString &w : QString::fromLatin1(list).split(QLatin1Char(' '), Qt::SkipEmptyParts)) s.insert(w);
    return s;
  }();
  return words;
}
} // namespace

bool TqvkSQLiteAliases::NeedsQuotes(const QString &S) {
  if (S.isEmpty() || S.startsWith(QLatin1Char('"'))) return false;
  for (QChar c : S)
    if (kQuoteChars.contains(c)) return true;
  return SQLKeywords().contains(S.toUpper());
}

bool TqvkSQLiteAliases::IsQuotedName(const QString &S) { return qvksqlite::IsQuotedName(S); }

QString TqvkSQLiteAliases::QuoteName(const QString &S) { return qvksqlite::QuoteName(S); }

QString TqvkSQLiteAliases::UnquoteName(const QString &S) { return qvksqlite::UnquoteName(S); }

bool TqvkSQLiteAliases::ReplaceAlias(const TStringList *aAliases, const QString &aAliasName,
                                     const QString &aAliasValue, QString &vStructName, QString &vStructValue) {
  const bool found =
      TqvkCustomStructAliases::ReplaceAlias(aAliases, aAliasName, aAliasValue, vStructName, vStructValue);
  vStructName = QuoteName(vStructName);
  return found;
}

QString TqvkSQLiteLiteral::Display() const {
  if (IsExpression()) return Expression;
  if (!Value.isValid() || Value.isNull()) return QStringLiteral("NULL");
  switch (Value.metaType().id()) {
  case QMetaType::LongLong:
  case QMetaType::Int:
    return QString::number(Value.toLongLong());
  case QMetaType::Double:
    return FloatText(Value.toDouble());
  default:
    return QLatin1Char('\'') + TqvkSQLiteSyncCallbacks::EscapeQuotes(Value.toString()) + QLatin1Char('\'');
  }
}

// ================================================================================================
// Statement builders

TqvkSQLiteSyncCallbacks::TqvkSQLiteSyncCallbacks(const QString &aTable, TStringList *aList, TStringList *aAliases,
                                                 TqvkSQLiteOnAddLog aOnAddLog, TqvkSQLiteOnAddLog aOnError,
                                                 TqvkSQLiteTableInfoCache *aCache)
    : FTable(TqvkCustomStrings::Trim(aTable)), FList(aList), FAliases(aAliases), FOnAddLog(std::move(aOnAddLog)),
      FOnError(std::move(aOnError)), FCache(aCache) {}

QString TqvkSQLiteSyncCallbacks::EscapeQuotes(const QString &S) {
  QString r = S;
  return r.replace(QLatin1Char('\''), QLatin1String("''"));
}

TqvkSQLiteTableInfo TqvkSQLiteSyncCallbacks::QueryTableInfo(TSQLiteDatabase &aConnection, const QString &aTable) {
  TqvkSQLiteTableInfo info = TqvkSQLiteTableInfo::ReadColumns(aConnection, aTable);
  info.BuildIndex();
  return info;
}

TqvkSQLiteLiteral TqvkSQLiteSyncCallbacks::ColumnDefault(const TqvkSQLiteColumnInfo &aColumn) {
  return aColumn.HasDefault ? DefaultLiteral(aColumn.DefaultValue) : TqvkSQLiteLiteral();
}

bool TqvkSQLiteSyncCallbacks::IsWellFormedColumnName(const QString &aName) {
  if (aName.isEmpty() || aName.size() > 64) return false;
  auto letter = [](QChar c) { return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')); };
  if (!letter(aName[0])) return false;
  for (const QChar c : aName)
    if (!letter(c) && !(c >= QLatin1Char('0') && c <= QLatin1Char('9')) && c != QLatin1Char('_')) return false;
  return true;
}

int TqvkSQLiteSyncCallbacks::AddedColumnCount(const TqvkSQLiteTableInfo &aInfo) {
  int n = 0;
  for (const auto &c : aInfo.Columns)
    if (c.Pk == 0 && !c.HasDefault && c.Type.compare(QLatin1String("TEXT"), Qt::CaseInsensitive) == 0) ++n;
  return n;
}

void TqvkSQLiteSyncCallbacks::AddMissingColumns(TSQLiteDatabase &aConnection, const QString &aTable,
                                                TqvkSQLiteTableInfo &aInfo, QStringList &vColumns) {
  if (!aInfo.Exists()) return;
  bool added = false;
  int room = -1;
  QSet<QString> adding;
  for (QString &column : vColumns) {
    if (column.isEmpty() || aInfo.FindName(column)) continue;
    const QString raw = TqvkSQLiteAliases::UnquoteName(column);
    const QString lower = AsciiLower(raw);
    if (adding.contains(lower)) continue;
    // Field names come from terminals: only plain names, and only so many, become columns; a
    // row is written without the cells that cannot have one.
    if (room < 0) room = std::max(0, FMaxAddedColumns - AddedColumnCount(aInfo));
    const bool wellFormed = IsWellFormedColumnName(raw);
    if (!wellFormed || room == 0) {
      const QString key = aTable + QChar(0x1F) + lower;
      if (!FRefusedNames.contains(key)) {
        FRefusedNames.insert(key);
        Error(QStringLiteral("field %1 of %2 left out: %3")
                  .arg(column.left(80), aTable,
                       wellFormed ? QStringLiteral("the table has no room for more columns (%1 added)")
                                        .arg(FMaxAddedColumns)
                                  : QStringLiteral("not a plain name")));
      }
      column.clear();
      continue;
    }
    if (FRecording) FRecording->Replayable = false;
    if (TryExec(aConnection, QStringLiteral("ALTER TABLE ") + aTable + QStringLiteral(" ADD COLUMN ") + column +
                                 QStringLiteral(" TEXT"))) {
      adding.insert(lower);
      added = true;
      --room;
    }
  }
  if (added) aInfo = ReadTableInfo(aConnection, aTable);
}

QString TqvkSQLiteSyncCallbacks::MaxPlusExpression(const QString &aTable, const QString &aColumn, int n) {
  return QStringLiteral("(SELECT IFNULL(MAX(") + aColumn + QStringLiteral("), 0) + ") + QString::number(n) +
         QStringLiteral(" FROM ") + aTable + QLatin1Char(')');
}

TqvkSQLiteLiteral TqvkSQLiteSyncCallbacks::ValueToSQL(const QString &aTable, const QString &aName,
                                                      const QString &aValue, int n, const QString &aPlaceholder,
                                                      const TqvkSQLiteTableInfo &aInfo, bool &vSkip) {
  return ColumnValueToSQL(aTable, aInfo.FindName(aName), aValue, n, aPlaceholder, vSkip);
}

TqvkSQLiteLiteral TqvkSQLiteSyncCallbacks::ColumnValueToSQL(const QString &aTable, const TqvkSQLiteColumnInfo *aColumn,
                                                            const QString &aValue, int n, const QString &aPlaceholder,
                                                            bool &vSkip) {
  vSkip = false;
  TqvkSQLiteLiteral r;
  if (const TqvkSQLiteColumnInfo *col = aColumn) {
    const QString &type = col->Type;
    // A value that does not fit a numeric column gives way to the column's default; without
    // one the column gets NULL, which a NOT NULL column refuses (vSkip tells the caller).
    auto byDefault = [&] {
      if (col->HasDefault) return DefaultLiteral(col->DefaultValue);
      vSkip = col->NotNull;
      return TqvkSQLiteLiteral();
    };
    // A conversion giving -1 counts only for the text -1 itself.
    const bool minusOne = aValue == QLatin1String("-1");
    if (AsciiNoCase(type, "INTEGER", false)) {
      r.Expression = MaxPlusExpression(aTable, aPlaceholder, n);
      return r;
    }
    if (AsciiNoCase(type, "INT", true)) {
      qint64 v = 0;
      if (TextToInt64(aValue, v) && (v != -1 || minusOne)) {
        r.Value = v;
        return r;
      }
      return byDefault();
    }
    if (AsciiNoCase(type, "REAL", true)) {
      double d = 0;
      if (TextToFloat(aValue, d) && (d != -1 || minusOne)) {
        r.Value = d;
        return r;
      }
      return byDefault();
    }
  }
  r.Value = aValue.isNull() ? QString(QLatin1String("")) : aValue;
  return r;
}

TqvkSQLiteTableInfo TqvkSQLiteSyncCallbacks::ReadTableInfo(TSQLiteDatabase &aConnection, const QString &aTable) {
  return FCache ? FCache->Get(aConnection, aTable) : QueryTableInfo(aConnection, aTable);
}

namespace {
// The lookups of this thread by alias table content: everything a lookup depends on (the lines,
// the separator, the case rule and which lines convert values) makes the key.
std::shared_ptr<TqvkSQLiteSyncCallbacks::TMappedNames> MappedNamesFor(const TStringList *aAliases) {
  thread_local QHash<QString, std::shared_ptr<TqvkSQLiteSyncCallbacks::TMappedNames>> tTables;
  QString key;
  if (aAliases) {
    key.reserve(aAliases->Count() * 24 + 4);
    key += aAliases->CaseSensitive() ? QLatin1Char('C') : QLatin1Char('c');
    key += aAliases->NameValueSeparator();
    for (int i = 0; i < aAliases->Count(); ++i) {
      const auto *item = qobject_cast<TqvkCustomStructAliasesItem *>(aAliases->GetObject(i));
      key += QChar(0x1E);
      key += item && item->OnToStruct() ? QLatin1Char('1') : QLatin1Char('0');
      key += aAliases->Get(i);
    }
  }
  const auto it = tTables.constFind(key);
  if (it != tTables.constEnd()) return *it;
  // Tables in use keep theirs (shared); the thread forgets them all now and then.
  if (tTables.size() >= 64) tTables.clear();
  auto table = std::make_shared<TqvkSQLiteSyncCallbacks::TMappedNames>();
  tTables.insert(key, table);
  return table;
}
} // namespace

void TqvkSQLiteSyncCallbacks::MapName(const QString &aName, const QString &aValue, QString &vName,
                                      QString &vValue, bool *vConverts) const {
  // As TqvkSQLiteAliases::ReplaceAlias, the lookup of a name made once per alias table content
  // on this thread.
  if (!FMapped) FMapped = MappedNamesFor(FAliases);
  auto it = FMapped->constFind(aName);
  if (it == FMapped->constEnd()) {
    TMappedName m;
    m.Index = TqvkCustomStructAliases::FindAliasName(FAliases, aName, m.Struct);
    if (m.Index < 0)
      m.Struct = aName;
    else if (auto *item = qobject_cast<TqvkCustomStructAliasesItem *>(FAliases->GetObject(m.Index)))
      m.Converts = bool(item->OnToStruct());
    m.Quoted = TqvkSQLiteAliases::QuoteName(m.Struct);
    // Names come from uploads: a table of names that grows without end starts again.
    if (FMapped->size() >= 1024) FMapped->clear();
    it = FMapped->insert(aName, m);
  }
  vValue = aValue;
  if (vConverts) *vConverts = it->Converts;
  if (it->Converts) {
    vName = it->Struct;
    TqvkCustomStructAliases::DoToStruct(FAliases, it->Index, vName, vValue);
    vName = TqvkSQLiteAliases::QuoteName(vName);
  } else
    vName = it->Quoted;
}

QString TqvkSQLiteSyncCallbacks::MapTable(const QString &aTable) const {
  QString name, value;
  MapName(TqvkCustomStrings::Trim(aTable), QString(), name, value);
  return name;
}

void TqvkSQLiteSyncCallbacks::Log(const QString &S) const {
  if (FOnAddLog) FOnAddLog(S);
}

void TqvkSQLiteSyncCallbacks::Error(const QString &S) const {
  if (FRecording) FRecording->Replayable = false;
  if (FHeldErrors)
    FHeldErrors->append(S);
  else if (FOnError)
    FOnError(S);
}

void TqvkSQLiteSyncCallbacks::SetOnRowRefused(TRowRefused aRefused, const QString &aGivenLater) {
  FOnRowRefused = std::move(aRefused);
  FGivenLater = aGivenLater;
}

bool TqvkSQLiteSyncCallbacks::TryExec(TSQLiteDatabase &aConnection, const QString &aSQL, const QVariantList &aParams,
                                      bool aLog) {
  if (aLog) Log(aSQL);
  try {
    TSQLiteSavepoint sp(aConnection);
    aConnection.Exec(aSQL, aParams);
    sp.Release();
    return true;
  } catch (const ESQLiteError &e) {
    Error(e.Message() + QStringLiteral(" in: ") + aSQL);
    return false;
  }
}

QStringList TqvkSQLiteSyncCallbacks::GetPrimaryKeys(const TqvkSQLiteTableInfo &aInfo) const {
  QStringList keys;
  for (const auto &c : aInfo.Columns)
    if (c.Pk > 0) {
      QString name, value;
      MapName(c.Name, QString(), name, value);
      keys << name;
    }
  return keys;
}

bool TqvkSQLiteSyncCallbacks::ParseColumnDef(const QString &aLine, QString &vName, QString &vType) const {
  static const char *types[] = {"INT", "BIGINT", "REAL", "VARCHAR", "TEXT", "PRIMARY KEY"};
  const QString line = TqvkCustomStrings::Trim(aLine);
  if (line.isEmpty()) return false;
  const qsizetype p = line.indexOf(QLatin1Char('='));
  if (p >= 0) {
    const QString type = AsciiUpper(TqvkCustomStrings::Trim(line.mid(p + 1)));
    for (const char *t : types)
      if (type.startsWith(QLatin1String(t))) {
        vName = TqvkCustomStrings::Trim(line.left(p));
        vType = type;
        return !vName.isEmpty();
      }
  }
  vName = line;
  vType = QStringLiteral("TEXT");
  return true;
}

namespace {
// The table a row names in row-name mode: its row name as the column list splits rows (a list
// separator after the first cell belongs to that cell); aDefault when it names none.
QString RowTable(const TqvkCustomColumnList *aList, int aRow, const QString &aDefault) {
  if (!aList->HasRowNames()) return aDefault;
  const QString line = aList->Get(aRow);
  const qsizetype p = line.indexOf(aList->NameValueSeparator());
  const qsizetype c = line.indexOf(aList->ColumnSeparator());
  const QString name = p >= 0 && (c < 0 || p < c) ? TqvkCustomStrings::Trim(line.left(p)) : QString();
  return name.isEmpty() ? aDefault : name;
}

bool IsConstraintName(const QString &aName) {
  const QString u = AsciiUpper(aName);
  return u == QLatin1String("CONSTRAINT") || u.startsWith(QLatin1String("CONSTRAINT "));
}
} // namespace

QString TqvkSQLiteSyncCallbacks::CreateTableSQL(const QString &aTable, const TStringList *aList) const {
  const QString table = MapTable(aTable);
  if (table.isEmpty() || !aList) return {};
  QStringList parts;
  bool anyColumn = false;
  QString name, type, defName, defType;
  for (int i = 0; i < aList->Count(); ++i) {
    if (!ParseColumnDef(aList->Get(i), defName, defType)) continue;
    MapName(defName, defType, name, type);
    if (IsConstraintName(defName)) {
      // A table constraint: its own name is an identifier, its body is schema text.
      const QString own = TqvkCustomStrings::Trim(defName.mid(10));
      parts << (own.isEmpty() ? type : QStringLiteral("CONSTRAINT ") + TqvkSQLiteAliases::QuoteName(own) +
                                            QLatin1Char(' ') + type);
    } else {
      parts << name + QLatin1Char(' ') + type;
      anyColumn = true;
    }
  }
  if (!anyColumn) return {};
  return QStringLiteral("CREATE TABLE IF NOT EXISTS ") + table + QLatin1Char('(') + parts.join(QLatin1Char(',')) +
         QLatin1Char(')');
}

QString TqvkSQLiteSyncCallbacks::StoredCreateText(const QString &aCreateSQL) {
  // SQLite keeps "CREATE TABLE" and the text from the table's name on.
  static const QString with = QStringLiteral("CREATE TABLE IF NOT EXISTS ");
  if (!aCreateSQL.startsWith(with)) return {};
  return QStringLiteral("CREATE TABLE ") + aCreateSQL.mid(with.size());
}

bool TqvkSQLiteSyncCallbacks::BuildCreateTable(TSQLiteDatabase &aConnection, const QString &aTable,
                                               TStringList *aList) {
  const QString table = MapTable(aTable);
  if (table.isEmpty()) {
    Error(QStringLiteral("CREATE TABLE without a table name"));
    return false;
  }
  const TqvkSQLiteTableInfo info = ReadTableInfo(aConnection, table);
  if (!info.Exists()) {
    const QString sql = CreateTableSQL(aTable, aList);
    if (sql.isEmpty()) return true;
    Log(sql);
    aConnection.Exec(sql);
    return true;
  }
  struct TDef {
    QString Name, Type;
  };
  QList<TDef> defs;
  for (int i = 0; i < aList->Count(); ++i) {
    TDef d;
    if (ParseColumnDef(aList->Get(i), d.Name, d.Type)) defs << d;
  }
  // Existing columns are never changed; constraints only count when the table is created.
  bool ok = true;
  QSet<QString> added;
  for (const TDef &d : defs) {
    if (AsciiUpper(d.Name).contains(QLatin1String("CONSTRAINT "))) continue;
    QString name, type;
    MapName(d.Name, d.Type, name, type);
    const QString raw = TqvkSQLiteAliases::UnquoteName(name);
    if (info.Find(raw) || added.contains(AsciiLower(raw))) continue;
    added.insert(AsciiLower(raw));
    ok = TryExec(aConnection, QStringLiteral("ALTER TABLE ") + table + QStringLiteral(" ADD COLUMN ") + name +
                                  QLatin1Char(' ') + type) &&
         ok;
  }
  return ok;
}

bool TqvkSQLiteSyncCallbacks::BuildUpsert(TSQLiteDatabase &aConnection, const QString &aTable, TStringList *aList) {
  const QString table = MapTable(aTable);
  if (table.isEmpty()) {
    Error(QStringLiteral("no table name: nothing written"));
    return false;
  }
  TqvkSQLiteTableInfo info = ReadTableInfo(aConnection, table);
  if (!info.Exists()) {
    Error(QStringLiteral("no table ") + table + QStringLiteral(": nothing written (") + aList->Text().trimmed() +
          QLatin1Char(')'));
    return false;
  }
  struct TCell {
    QString Column, Value;
  };
  QList<TCell> cells;
  const QChar sep = aList->NameValueSeparator();
  for (int i = 0; i < aList->Count(); ++i) {
    const QString line = aList->Get(i);
    const qsizetype p = line.indexOf(sep);
    if (p <= 0) continue; // a line without a name names no column
    TCell c;
    MapName(line.left(p), line.mid(p + 1), c.Column, c.Value);
    if (!c.Column.isEmpty()) cells << c;
  }
  if (cells.isEmpty()) return true;

  // Names the table does not know yet become TEXT columns (within the limits).
  {
    QStringList columns;
    for (const TCell &c : cells) columns << c.Column;
    AddMissingColumns(aConnection, table, info, columns);
    for (qsizetype i = cells.size() - 1; i >= 0; --i)
      if (columns[i].isEmpty() || !info.FindName(columns[i])) cells.removeAt(i);
    if (cells.isEmpty()) return true;
  }
  const QStringList keys = GetPrimaryKeys(info);

  QString a = QStringLiteral("INSERT INTO ") + table + QLatin1Char('(');
  QString b = QStringLiteral(" VALUES(");
  QString c, d;
  if (!keys.isEmpty()) {
    QStringList lower;
    for (const QString &k : keys) lower << AsciiLower(k);
    c = QStringLiteral(" ON CONFLICT(") + lower.join(QLatin1Char(',')) + QStringLiteral(") DO UPDATE SET ");
  }
  QVariantList params;
  int sets = 0;
  for (const TCell &cell : cells) {
    const QString column = AsciiLower(cell.Column);
    bool skip = false;
    const TqvkSQLiteLiteral lit = ValueToSQL(table, cell.Column, cell.Value, 1, column, info, skip);
    a += column + QLatin1Char(',');
    b += lit.Sql() + QLatin1Char(',');
    if (!lit.IsExpression()) params << lit.Value;
    if (keys.isEmpty()) continue;
    if (keys.contains(column))
      d += QStringLiteral(" AND excluded.") + column + QLatin1Char('=') + table + QLatin1Char('.') + column;
    else {
      c += column + QStringLiteral("=excluded.") + column + QLatin1Char(',');
      ++sets;
    }
  }
  a[a.size() - 1] = QLatin1Char(')');
  b[b.size() - 1] = QLatin1Char(')');
  if (!keys.isEmpty()) {
    if (sets == 0) {
      // Only key columns: the stored row already holds exactly these values.
      c = c.left(c.indexOf(QLatin1String(" DO UPDATE SET "))) + QStringLiteral(" DO NOTHING");
    } else {
      c[c.size() - 1] = QLatin1Char(' ');
      if (!d.isEmpty()) c += QStringLiteral("WHERE") + d.mid(4);
    }
    c += QLatin1Char(';');
  }
  const QString sql = a + b + c;
  Log(sql);
  aConnection.Exec(sql, params);
  // A row of its own: ForEachRow gives each row its own savepoint.
  if (FRecording) FRecording->Runs.push_back({table, {{sql, {params}}}});
  return true;
}

void TqvkSQLiteSyncCallbacks::RecordToStrings(TStringList *aList, const TqvkSQLiteQuery &aQuery, int aRecord) const {
  aList->Clear();
  const bool named = !aList->NameValueSeparator().isNull();
  for (int f = 0; f < aQuery.FieldCount(); ++f) {
    QString name, value;
    TqvkCustomStructAliases::ReplaceStruct(FAliases, aQuery.FieldName(f), aQuery.FieldText(aRecord, f), name, value);
    if (named)
      aList->SetValues(name, value);
    else
      aList->Add(value);
  }
}

void TqvkSQLiteSyncCallbacks::RecordsToColumnList(TqvkCustomColumnList *aList, const TqvkSQLiteQuery &aQuery,
                                                  int aFirst) const {
  TStringList row;
  row.SetNameValueSeparator(aList->CellNameValueSeparator());
  row.SetLineBreak(QString(aList->ColumnSeparator()));
  const bool rowNames = aList->HasRowNames();
  for (int r = aFirst; r < aQuery.RecordCount(); ++r) {
    RecordToStrings(&row, aQuery, r);
    const QString text = TqvkCustomStrings::Trim(row.Text());
    aList->Add(rowNames ? FTable + aList->NameValueSeparator() + text : text);
  }
}

bool TqvkSQLiteSyncCallbacks::ForEachRow(TSQLiteDatabase &aConnection, TqvkCustomColumnList *aList,
                                         const TBuilder &aBuilder) {
  bool ok = true;
  for (int r = 0; r < aList->Count(); ++r) {
    TqvkCustomStrings row;
    aList->RowAsStrings(r, row);
    const QString table = RowTable(aList, r, FTable);
    // Each row stands or falls alone, as its own statement would.
    try {
      TSQLiteSavepoint sp(aConnection);
      const bool rowOk = aBuilder(aConnection, table, &row);
      sp.Release();
      ok = rowOk && ok;
    } catch (const ESQLiteError &e) {
      Error(e.Message() + (e.SQL().isEmpty() ? QString() : QStringLiteral(" in: ") + e.SQL()));
      ok = false;
    }
  }
  return ok;
}

bool TqvkSQLiteSyncCallbacks::PrepareRow(TSQLiteDatabase &aConnection, TqvkCustomColumnList *aList, int aRow,
                                         QStringList &names, QStringList &values, int aCounter,
                                         QHash<QString, TqvkSQLiteTableInfo> &aInfos, TPreparedRow &vRow,
                                         int aShownRow, TRowShape *aShape) {
  vRow.Table.clear();
  vRow.TableKey.clear();
  vRow.Columns.clear();
  vRow.Values.clear();
  vRow.Counter = aCounter;
  if (aShape) aShape->ThisRow = false;
  if (names.isEmpty()) return true; // an empty line writes nothing
  const int shown = aShownRow < 0 ? aRow : aShownRow;
  const QString table = MapTable(RowTable(aList, aRow, FTable));
  if (table.isEmpty()) {
    Error(QStringLiteral("row %1 names no table: left out").arg(shown));
    return false;
  }
  vRow.Table = table;
  vRow.TableKey = AsciiLower(table);
  const QString &tableKey = vRow.TableKey;
  // Each value by its column's type; a value that cannot be a NOT NULL column's number leaves the
  // row out.
  auto addValue = [&](const QString &aColumn, const TqvkSQLiteColumnInfo *aInfo, const QString &aValue) {
    bool skip = false;
    const TqvkSQLiteLiteral lit = ColumnValueToSQL(table, aInfo, aValue, aCounter, aColumn, skip);
    if (skip) {
      Error(QStringLiteral("row %1 of %2 left out: %3 needs a number").arg(shown).arg(table, aColumn));
      vRow.Columns.clear();
      vRow.Values.clear();
      return false;
    }
    vRow.Columns << aColumn;
    vRow.Values << lit;
    return true;
  };
  if (aShape && aShape->Valid && aShape->TableKey == tableKey && aShape->Names == names) {
    for (qsizetype i = 0; i < names.size(); ++i)
      if (!aShape->Columns[i].isEmpty() && !addValue(aShape->Columns[i], aShape->Cols[i], values[i])) return false;
    aShape->ThisRow = true;
    return true;
  }
  auto infoIt = aInfos.find(tableKey);
  if (infoIt == aInfos.end()) infoIt = aInfos.insert(tableKey, ReadTableInfo(aConnection, table));
  const QStringList given = aShape ? names : QStringList();
  // Each cell through the aliases once: names[i], values[i] become the column and its value.
  bool converts = false;
  for (qsizetype i = 0; i < names.size(); ++i)
    if (!names[i].isEmpty()) {
      bool c = false;
      MapName(names[i], values[i], names[i], values[i], &c);
      converts = converts || c;
    }
  // Names the table does not know yet become TEXT columns, as an upsert adds them: a row that
  // names one more field than the schema must not be lost.
  AddMissingColumns(aConnection, table, *infoIt, names);
  const TqvkSQLiteTableInfo &info = *infoIt;
  QList<const TqvkSQLiteColumnInfo *> cols(names.size(), nullptr);
  bool allFound = true;
  for (qsizetype i = 0; i < names.size(); ++i)
    if (!names[i].isEmpty()) {
      cols[i] = info.FindName(names[i]);
      allFound = allFound && cols[i];
    }
  if (aShape) {
    // Only a row whose every column stands (no alias converting it, every column found or left
    // out) is a shape the next rows can follow.
    aShape->Valid = !converts && allFound;
    aShape->TableKey = tableKey;
    aShape->Names = given;
    aShape->Columns = names;
    // The copy shares the columns the pointers point into and keeps them alive when the call's
    // own copy is read again (a column added by a later row).
    aShape->Info = info;
    aShape->Cols = cols;
    aShape->MissingKnown = false;
    aShape->Missing.clear();
  }
  for (qsizetype i = 0; i < names.size(); ++i)
    if (!names[i].isEmpty() && !addValue(names[i], cols[i], values[i])) return false;
  if (aShape) aShape->ThisRow = aShape->Valid;
  return true;
}

namespace {
// The same identifier, ASCII letters compared without case (as SQLite compares them).
bool AsciiSameNoCase(QStringView a, QStringView b) {
  if (a.size() != b.size()) return false;
  for (qsizetype i = 0; i < a.size(); ++i) {
    char16_t x = a[i].unicode(), y = b[i].unicode();
    if (x == y) continue;
    if (x >= u'A' && x <= u'Z') x = char16_t(x + 32);
    if (y >= u'A' && y <= u'Z') y = char16_t(y + 32);
    if (x != y) return false;
  }
  return true;
}

bool SameColumns(const QStringList &a, const QStringList &b) {
  if (a.size() != b.size()) return false;
  for (qsizetype i = 0; i < a.size(); ++i)
    if (!AsciiSameNoCase(a[i], b[i])) return false;
  return true;
}
} // namespace

bool TqvkSQLiteSyncCallbacks::RowWritable(TSQLiteDatabase &aConnection, TqvkCustomColumnList *aList, int aRow,
                                          const QString &aGivenLater) {
  QStringList names, values;
  QHash<QString, TqvkSQLiteTableInfo> infos;
  TPreparedRow row;
  const bool hasCells = aList->GetCells(aRow, names, values);
  return PrepareWritableRow(aConnection, aList, aRow, aRow, hasCells, names, values, 1, infos, row, aGivenLater);
}

bool TqvkSQLiteSyncCallbacks::PrepareWritableRow(TSQLiteDatabase &aConnection, TqvkCustomColumnList *aList, int aRow,
                                                 int aShownRow, bool aHasCells, QStringList &names,
                                                 QStringList &values, int aCounter,
                                                 QHash<QString, TqvkSQLiteTableInfo> &aInfos, TPreparedRow &row,
                                                 const QString &aGivenLater, TRowShape *aShape) {
  row.Columns.clear();
  row.Values.clear();
  if (aShape) aShape->ThisRow = false;
  // The table first: a row without cells still needs one for an upsert.
  const QString table = MapTable(RowTable(aList, aRow, FTable));
  // A NUL ends SQLite's text of a statement: no table has one in its name.
  const bool named = !table.isEmpty() && !table.contains(QChar(0));
  // A table is read once for all the rows of a call, as PrepareRow reads it: the columns it adds
  // on the way change that copy too.
  const QString key = named ? AsciiLower(table) : QString();
  auto infoIt = aInfos.find(key);
  if (named && infoIt == aInfos.end()) infoIt = aInfos.insert(key, ReadTableInfo(aConnection, table));
  if (!named || !infoIt->Exists()) {
    Error(QStringLiteral("row %1 names no table of this database: ").arg(aShownRow) + table);
    return false;
  }
  // The cells as the writers take them (a cell whose name cannot be a column is left out), then
  // the columns that must have a value: a row with none of its cells left still gets the ones
  // its writer adds.
  if (aHasCells && !PrepareRow(aConnection, aList, aRow, names, values, aCounter, aInfos, row, aShownRow, aShape))
    return false;
  // A row with the columns of the shape leaves out what the shape's first row left out.
  const bool shaped = aShape && aShape->ThisRow;
  QString missing;
  if (shaped && aShape->MissingKnown)
    missing = aShape->Missing;
  else {
    const TqvkSQLiteTableInfo info = aInfos.value(key);
    for (const TqvkSQLiteColumnInfo &column : info.Columns) {
      // An INTEGER key numbers itself; a default fills in what is missing.
      if (!column.NotNull || column.HasDefault || (column.Pk > 0 && AsciiNoCase(column.Type, "INTEGER", false)) ||
          AsciiSameNoCase(column.Name, aGivenLater))
        continue;
      bool given = false;
      for (const QString &c : row.Columns)
        given = given || AsciiSameNoCase(TqvkSQLiteAliases::UnquoteName(c), column.Name);
      if (!given) {
        missing = column.Name;
        break;
      }
    }
    if (shaped) {
      aShape->Missing = missing;
      aShape->MissingKnown = true;
    }
  }
  if (!missing.isEmpty()) {
    Error(QStringLiteral("row %1 of %2 left out: no value for %3").arg(aShownRow).arg(table, missing));
    return false;
  }
  return true;
}

bool TqvkSQLiteSyncCallbacks::BuildReplace(TSQLiteDatabase &aConnection, TqvkCustomColumnList *aList) {
  // Rows go as multi-row REPLACE statements: one for every run of consecutive rows with the
  // same table and the same cells, so that a row never lends its values to another's columns.
  struct TRun {
    QString Table, TableKey;
    QStringList Columns;
    QString Placeholders; // "(?,?,...)": a row of the run whose values are all bound
    bool AllBound = true;
    QStringList Rows;     // each row's values as they stand in the statement
    std::vector<QVariantList> Params;
  };
  std::vector<TRun> runs;
  QHash<QString, TqvkSQLiteTableInfo> infos;
  TRowShape shape;
  bool ok = true;
  int n = 2; // the first row read is numbered max + 2
  TPreparedRow row;
  QStringList names, values;
  int refused = 0;
  for (int r = 0; r < aList->Count(); ++r) {
    // A row named as the shape (every row of an upload after its first) shares the shape's
    // names instead of copying its own.
    bool hasCells = true;
    if (shape.Valid && aList->GetCellsNamed(r, shape.Names, values))
      names = shape.Names;
    else
      hasCells = aList->GetCells(r, names, values);
    if (FOnRowRefused) {
      // Read for writing and checked in one go; a refused row is as if it had never been in the
      // list (it takes no number either).
      QStringList held;
      FHeldErrors = &held;
      const bool writable = PrepareWritableRow(aConnection, aList, r, r - refused, hasCells, names, values, n, infos,
                                               row, FGivenLater, &shape);
      FHeldErrors = nullptr;
      if (!writable) {
        ++refused;
        FOnRowRefused(r, held.isEmpty() ? QString() : held.last());
        continue;
      }
      for (const QString &e : held) Error(e);
      if (!hasCells) continue;
      ++n;
    } else {
      if (!hasCells) continue;
      const int counter = n++;
      if (!PrepareRow(aConnection, aList, r, names, values, counter, infos, row, -1, &shape)) {
        ok = false;
        continue;
      }
    }
    if (row.Columns.isEmpty()) continue;
    bool ownOk = true;
    if (WriteOwnRow(aConnection, row, infos[row.TableKey], ownOk)) {
      if (FRecording) FRecording->Replayable = false;
      ok = ownOk && ok;
      continue;
    }
    if (runs.empty() || runs.back().TableKey != row.TableKey || !SameColumns(runs.back().Columns, row.Columns)) {
      TRun run;
      run.Table = row.Table;
      run.TableKey = row.TableKey;
      run.Columns = row.Columns;
      run.Placeholders = QLatin1Char('(') + QStringLiteral("?,").repeated(row.Columns.size()).chopped(1) + QLatin1Char(')');
      runs.push_back(std::move(run));
    }
    TRun &run = runs.back();
    QVariantList params;
    params.reserve(row.Values.size());
    bool bound = true;
    for (const TqvkSQLiteLiteral &lit : row.Values)
      if (lit.IsExpression())
        bound = false;
      else
        params << lit.Value;
    if (bound) {
      run.Rows << run.Placeholders;
    } else {
      QStringList parts;
      parts.reserve(row.Values.size());
      for (const TqvkSQLiteLiteral &lit : row.Values) parts << lit.Sql();
      run.Rows << QLatin1Char('(') + parts.join(QLatin1Char(',')) + QLatin1Char(')');
      run.AllBound = false;
    }
    run.Params.push_back(std::move(params));
  }

  const int maxParams = sqlite3_limit(aConnection.Handle(), SQLITE_LIMIT_VARIABLE_NUMBER, -1);
  if (FRecording && FOnRowRefused) FRecording->Replayable = false;
  for (const TRun &run : runs) {
    TqvkSQLiteSyncCallbacks::TRecordedRun *recorded = nullptr;
    if (FRecording) {
      if (!run.AllBound) FRecording->Replayable = false;
      FRecording->Runs.push_back({run.Table, {}});
      recorded = &FRecording->Runs.back();
    }
    const QString head = QStringLiteral("REPLACE INTO ") + run.Table + QStringLiteral(" (") +
                         run.Columns.join(QLatin1Char(',')) + QStringLiteral(") VALUES ");
    QString sql;
    // Rows whose values are all bound go one by one through one compiled statement: a statement
    // of many rows is compiled anew for every call (its text changes with the number of rows),
    // which costs more than writing the rows. A computed value (the auto-number) needs the rows
    // in one statement: SQLite works out every row's values before it writes the first.
    try {
      TSQLiteSavepoint sp(aConnection);
      if (run.AllBound && run.Rows.size() > 1) {
        sql = head + run.Placeholders;
        if (FOnAddLog) Log(head + run.Rows.join(QLatin1Char(',')));
        TSQLiteStatement &one = aConnection.Cached(sql);
        for (const QVariantList &p : run.Params) {
          TStatementUse use{one};
          one.Bind(p);
          one.Run();
        }
        sp.Release();
        if (recorded) recorded->Statements.push_back({sql, run.Params});
        continue;
      }
      // As many rows per statement as SQLite takes parameters.
      size_t i = 0;
      while (i < size_t(run.Rows.size())) {
        QStringList rows;
        QVariantList params;
        while (i < size_t(run.Rows.size()) &&
               (rows.isEmpty() || params.size() + run.Params[i].size() <= qsizetype(maxParams))) {
          rows << run.Rows[qsizetype(i)];
          params += run.Params[i];
          ++i;
        }
        sql = head + rows.join(QLatin1Char(','));
        Log(sql);
        aConnection.Exec(sql, params);
        if (recorded) recorded->Statements.push_back({sql, {params}});
      }
      sp.Release();
    } catch (const ESQLiteError &e) {
      Error(e.Message() + QStringLiteral(" in: ") + sql);
      ok = false;
    }
  }
  return ok;
}

bool TqvkSQLiteSyncCallbacks::CreateTableCallback(TSQLiteDatabase &aConnection, TqvkSQLiteQuery &) {
  if (auto *cl = dynamic_cast<TqvkCustomColumnList *>(FList))
    return ForEachRow(aConnection, cl, [this](TSQLiteDatabase &c, const QString &t, TStringList *l) {
      return BuildCreateTable(c, t, l);
    });
  return BuildCreateTable(aConnection, FTable, FList);
}

bool TqvkSQLiteSyncCallbacks::UpdateTableCallback(TSQLiteDatabase &aConnection, TqvkSQLiteQuery &) {
  if (auto *cl = dynamic_cast<TqvkCustomColumnList *>(FList))
    return ForEachRow(aConnection, cl, [this](TSQLiteDatabase &c, const QString &t, TStringList *l) {
      return BuildUpsert(c, t, l);
    });
  return BuildUpsert(aConnection, FTable, FList);
}

bool TqvkSQLiteSyncCallbacks::ReplaceTableCallback(TSQLiteDatabase &aConnection, TqvkSQLiteQuery &) {
  if (auto *cl = dynamic_cast<TqvkCustomColumnList *>(FList)) return BuildReplace(aConnection, cl);
  return BuildUpsert(aConnection, FTable, FList);
}

bool TqvkSQLiteSyncCallbacks::QueryTableCallback(TSQLiteDatabase &, TqvkSQLiteQuery &aQuery) {
  aQuery.Open();
  Log(aQuery.SQL);
  if (!FList) return true;
  FList->Clear();
  if (aQuery.RecordCount() > 0) {
    if (auto *cl = dynamic_cast<TqvkCustomColumnList *>(FList))
      RecordsToColumnList(cl, aQuery, 0);
    else
      RecordToStrings(FList, aQuery, 0);
  }
  return true;
}

bool TqvkSQLiteSyncCallbacks::ClearDBCallback(TSQLiteDatabase &aConnection, TqvkSQLiteQuery &aQuery) {
  aQuery.Open();
  QStringList names;
  for (int r = 0; r < aQuery.RecordCount(); ++r) names << aQuery.FieldText(r, 0);
  for (const QString &name : names)
    // SQLite's own tables cannot be dropped.
    if (!name.startsWith(QLatin1String("sqlite_"), Qt::CaseInsensitive))
      aConnection.Exec(QStringLiteral("DROP TABLE ") + TqvkSQLiteAliases::QuoteName(name));
  Log(names.join(QLatin1Char('\n')));
  return true;
}


// ================================================================================================
// A write recorded once and run again

bool TqvkSQLiteRecordedWrite::Run(TSQLiteDatabase &aConnection, TqvkSQLiteTableInfoCache &aCache, bool &vOk,
                                  const TqvkSQLiteOnAddLog &aOnError) const {
  std::shared_ptr<const TKept> kept;
  {
    std::lock_guard<std::mutex> g(FLock);
    kept = FKept;
  }
  if (!kept) return false;
  for (const auto &[table, info] : kept->Tables)
    if (aCache.GetShared(aConnection, table) != info) return false;
  vOk = true;
  for (const TqvkSQLiteSyncCallbacks::TRecordedRun &run : kept->Runs) {
    QString sql;
    // As the row writer runs them: each run in a savepoint of its own, a failed one undone alone.
    try {
      TSQLiteSavepoint sp(aConnection);
      for (const TqvkSQLiteSyncCallbacks::TRecordedStatement &st : run.Statements) {
        sql = st.Sql;
        TSQLiteStatement &one = aConnection.Cached(st.Sql);
        for (const QVariantList &p : st.Params) {
          TStatementUse use{one};
          if (one.Bind(p) != p.size())
            throw ESQLiteError(SQLITE_RANGE, QStringLiteral("more values than placeholders"), st.Sql);
          one.Run();
        }
      }
      sp.Release();
    } catch (const ESQLiteError &e) {
      if (aOnError) aOnError(e.Message() + QStringLiteral(" in: ") + sql);
      vOk = false;
    }
  }
  return true;
}

void TqvkSQLiteRecordedWrite::Keep(TSQLiteDatabase &aConnection, TqvkSQLiteTableInfoCache &aCache,
                                   TqvkSQLiteSyncCallbacks::TRecording &&aRecording) {
  if (!aRecording.Replayable || aRecording.Runs.empty()) return;
  auto kept = std::make_shared<TKept>();
  for (const TqvkSQLiteSyncCallbacks::TRecordedRun &run : aRecording.Runs) {
    bool listed = false;
    for (const auto &t : kept->Tables) listed = listed || t.first == run.Table;
    if (!listed) kept->Tables.emplace_back(run.Table, aCache.GetShared(aConnection, run.Table));
  }
  kept->Runs = std::move(aRecording.Runs);
  std::lock_guard<std::mutex> g(FLock);
  FKept = std::move(kept);
}
