/*
 * Keeps the template cache in SQLite, with bound values in its own statements and table names
 * taken from fixed lists. A method given a table name first passes it through KnownTable and gives
 * up with an empty result or false when the name is not listed. Work on a list of IDs is cut into
 * slices, so that one statement stays within cParamsPerStatement. Rows come back as text cells,
 * from which IDs are turned into numbers while hashes stay text. Open must come first, because it
 * creates the tables the other methods use.
 */
#include "uGatrixSQL.h"

#include "uGXServerConstants.h"
#include "uGXZKTecoPushSDKSQLite.h"
#include "uTextRules.h"

namespace {

// Rows read back: cells "name=value" separated by TAB.
std::unique_ptr<TqvkCustomColumnList> NewRows() {
  auto rows = ZKTecoRowList(QLatin1Char('\t'));
  rows->SetCaseSensitive(false);
  return rows;
}

// "(?,?,...)" with n places.
QString Places(qsizetype n) {
  // For n = 3 this builds "(?,?,?)", 7 characters within the 8 reserved.
  QString s;
  s.reserve(n * 2 + 2);
  s += QLatin1Char('(');
  for (qsizetype i = 0; i < n; ++i) s += i == 0 ? QStringLiteral("?") : QStringLiteral(",?");
  return s + QLatin1Char(')');
}

// Runs aRun for every slice of at most aMax IDs; false when any slice failed.
template <class F> bool ForSlices(const QList<qint64> &aIDs, int aMax, F aRun) {
  bool ok = true;
  // With 2000 IDs and aMax 900 the slices hold 900, 900 and 200 IDs. An empty list runs nothing
  // and counts as success.
  for (qsizetype i = 0; i < aIDs.size(); i += aMax) {
    QVariantList params;
    const qsizetype end = std::min<qsizetype>(aIDs.size(), i + aMax);
    for (qsizetype j = i; j < end; ++j) params << aIDs[j];
    // aRun stands before the && so that a failed slice does not keep the later ones from running.
    // A false result can therefore leave some slices done.
    ok = aRun(params) && ok;
  }
  return ok;
}

} // namespace

QString TGatrixSQL::DefaultFileName() { return GetConfigFolder() + QStringLiteral("PolvarCore.db"); }

QStringList TGatrixSQL::TemplateSchema() {
  // ID has to stay the primary key: REPLACE finds the row to overwrite by it.
  return {QStringLiteral("ID=INT PRIMARY KEY NOT NULL"), QStringLiteral("Hash=INT DEFAULT 0"),
          QStringLiteral("Template=TEXT DEFAULT ''")};
}

QStringList TGatrixSQL::NeedSchema() { return {QStringLiteral("ID=INT PRIMARY KEY NOT NULL")}; }

QStringList TGatrixSQL::TemplateTables() {
  return {QStringLiteral("Finger"), QStringLiteral("Face"), QStringLiteral("Palm")};
}

QStringList TGatrixSQL::NeedTables() {
  return {QStringLiteral("NeedFace"), QStringLiteral("NeedPalm"), QStringLiteral("NeedFinger")};
}

// Table names cannot be bound as values, so callers put the returned spelling into their SQL and
// not the text they were given: "needface" gives "NeedFace", and an unlisted name gives an empty
// string.
QString TGatrixSQL::KnownTable(const QString &aTable) {
  for (const QStringList &tables : {TemplateTables(), NeedTables()})
    for (const QString &t : tables)
      if (t.compare(aTable, Qt::CaseInsensitive) == 0) return t;
  return QString();
}

void TGatrixSQL::CreateTables() {
  auto create = [this](const QStringList &aTables, const QStringList &aSchema) {
    for (const QString &table : aTables) {
      TStringList lines;
      lines.AddStrings(aSchema);
      CreateTable(table, &lines);
    }
  };
  create(TemplateTables(), TemplateSchema());
  create({QStringLiteral("NeedFinger"), QStringLiteral("NeedFace"), QStringLiteral("NeedPalm")}, NeedSchema());
  // Comes last because the Need tables must exist before they can be emptied.
  ClearNeedTables();
}

void TGatrixSQL::ClearNeedTables() {
  TStringList tables;
  tables.AddStrings(NeedTables());
  ClearTables(&tables);
}

QList<qint64> TGatrixSQL::ReadIDs(const QString &aTable) {
  QList<qint64> ids;
  const QString table = KnownTable(aTable);
  if (table.isEmpty()) return ids;
  std::unique_ptr<TqvkCustomColumnList> rows = NewRows();
  QueryTable(table, rows.get(), nullptr, QStringLiteral("ID"), QString());
  // ID is the one column asked for, so it is read by position. A cell that is no decimal number
  // would be listed as 0.
  for (int i = 0; i < rows->Count(); ++i) ids << DecimalToInt64Def(rows->GetCellValue(i, 0), 0);
  return ids;
}

bool TGatrixSQL::AddIDs(const QString &aTable, const QList<qint64> &aIDs) {
  const QString table = KnownTable(aTable);
  if (table.isEmpty()) return false;
  // Three IDs give "VALUES (?),(?),(?)", and an ID given twice does no harm. Pass a Need table: on
  // a template table, REPLACE would put Hash and Template back to their defaults.
  return ForSlices(aIDs, cParamsPerStatement, [&](const QVariantList &aParams) {
    QStringList rows;
    for (qsizetype i = 0; i < aParams.size(); ++i) rows << QStringLiteral("(?)");
    TqvkCustomStrings none;
    return Query(QStringLiteral("REPLACE INTO ") + table + QStringLiteral(" (ID) VALUES ") + rows.join(QLatin1Char(',')),
                 aParams, &none);
  });
}

bool TGatrixSQL::DeleteIDs(const QString &aTable, const QList<qint64> &aIDs) {
  const QString table = KnownTable(aTable);
  if (table.isEmpty()) return false;
  // IDs without a row are passed over. An empty list never gets as far as building a statement, so
  // it deletes nothing and returns true.
  return ForSlices(aIDs, cParamsPerStatement, [&](const QVariantList &aParams) {
    TqvkCustomStrings none;
    return Query(QStringLiteral("DELETE FROM ") + table + QStringLiteral(" WHERE ID IN ") + Places(aParams.size()),
                 aParams, &none);
  });
}

// An unknown table and an empty one both give an empty result.
QHash<qint64, QString> TGatrixSQL::ReadHashes(const QString &aTable) {
  QHash<qint64, QString> hashes;
  const QString table = KnownTable(aTable);
  if (table.isEmpty()) return hashes;
  std::unique_ptr<TqvkCustomColumnList> rows = NewRows();
  QueryTable(table, rows.get(), nullptr, QStringLiteral("ID,Hash"), QString());
  for (int i = 0; i < rows->Count(); ++i)
    hashes.insert(DecimalToInt64Def(rows->GetCellNameValue(i, QStringLiteral("ID")), 0),
                  rows->GetCellNameValue(i, QStringLiteral("Hash")));
  return hashes;
}

void TGatrixSQL::ReadRowsOf(const QString &aTable, const QString &aCols, const QList<qint64> &aIDs,
                            const std::function<void(const TqvkCustomColumnList &, int)> &aRow) {
  const QString table = KnownTable(aTable);
  if (table.isEmpty()) return;
  // The slices' result is not passed on, so a caller notices a failed slice only by the rows it
  // lacks. An ID without a row causes no call of aRow. The rows object lives for one slice, so
  // aRow must copy what it wants to keep.
  ForSlices(aIDs, cParamsPerStatement, [&](const QVariantList &aParams) {
    std::unique_ptr<TqvkCustomColumnList> rows = NewRows();
    const bool ok = QueryTable(table, rows.get(), nullptr, aCols, QStringLiteral("ID IN ") + Places(aParams.size()), aParams);
    for (int i = 0; i < rows->Count(); ++i) aRow(*rows, i);
    return ok;
  });
}

QHash<qint64, QString> TGatrixSQL::ReadHashes(const QString &aTable, const QList<qint64> &aIDs) {
  QHash<qint64, QString> hashes;
  // IDs that have no row are absent from the result, which lets a caller tell them from those with
  // a stored hash.
  ReadRowsOf(aTable, QStringLiteral("ID,Hash"), aIDs, [&](const TqvkCustomColumnList &aRows, int i) {
    hashes.insert(DecimalToInt64Def(aRows.GetCellNameValue(i, QStringLiteral("ID")), 0),
                  aRows.GetCellNameValue(i, QStringLiteral("Hash")));
  });
  return hashes;
}

QList<TGatrixSQL::TTemplate> TGatrixSQL::ReadTemplates(const QString &aTable, const QList<qint64> &aIDs) {
  QList<TTemplate> result;
  ReadRowsOf(aTable, QStringLiteral("ID,Hash,Template"), aIDs, [&](const TqvkCustomColumnList &aRows, int i) {
    // An ID repeated in aIDs comes back once if both fall into the same slice, and twice if they
    // fall into different ones.
    result << TTemplate{DecimalToInt64Def(aRows.GetCellNameValue(i, QStringLiteral("ID")), 0),
                        aRows.GetCellNameValue(i, QStringLiteral("Hash")), aRows.GetCellNameValue(i, QStringLiteral("Template"))};
  });
  return result;
}

bool TGatrixSQL::StoreTemplates(const QString &aTable, const QList<TTemplate> &aRows) {
  const QString table = KnownTable(aTable);
  if (table.isEmpty()) return false;
  bool ok = true;
  // A row binds three values, so 900 places make 300 rows; 650 rows go out as 300, 300 and 50.
  constexpr int perStatement = cParamsPerStatement / 3;
  for (qsizetype i = 0; i < aRows.size(); i += perStatement) {
    const qsizetype end = std::min<qsizetype>(aRows.size(), i + perStatement);
    QStringList places;
    QVariantList params;
    for (qsizetype j = i; j < end; ++j) {
      places << QStringLiteral("(?,?,?)");
      // These three values must keep the order of the column list below. If an ID occurs twice in
      // aRows, the later row wins.
      params << aRows[j].ID << DecimalToInt64Def(aRows[j].Hash, 0) << aRows[j].Template;
    }
    TqvkCustomStrings none;
    // Query is the left operand so that it runs even after an earlier part has failed.
    ok = Query(QStringLiteral("REPLACE INTO ") + table + QStringLiteral(" (ID,Hash,Template) VALUES ") +
                   places.join(QLatin1Char(',')),
               params, &none) &&
         ok;
  }
  return ok;
}

// Opening also empties the Need tables, through CreateTables. The caller owns the returned
// database.
std::unique_ptr<TGatrixSQL> TGatrixSQL::Open(TqvkSQLiteWorkers &aWorkers, const QString &aFileName) {
  std::unique_ptr<TGatrixSQL> db = TqvkCustomSQLite::Create<TGatrixSQL>(aWorkers, aFileName, true);
  db->CreateTables();
  return db;
}
