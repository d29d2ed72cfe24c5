#include "qvkSQLiteTableInfo.h"

#include <mutex>

#include "qvkSQLiteText.h"

using namespace qvksqlite;

// ================================================================================================
// Table information

void TqvkSQLiteTableInfo::BuildIndex() const {
  if (FIndex.size() == Columns.size()) return;
  FIndex.clear();
  FQuoted.clear();
  for (qsizetype i = Columns.size() - 1; i >= 0; --i) {
    FIndex.insert(AsciiLower(Columns[i].Name), int(i));
    if (!IsQuotedName(Columns[i].Name))
      FQuoted.insert(QuoteName(Columns[i].Name), int(i));
  }
}

const TqvkSQLiteColumnInfo *TqvkSQLiteTableInfo::Find(const QString &aName) const {
  BuildIndex();
  const auto it = FIndex.constFind(AsciiLower(aName));
  return it == FIndex.constEnd() ? nullptr : &Columns[*it];
}

const TqvkSQLiteColumnInfo *TqvkSQLiteTableInfo::FindName(const QString &aName) const {
  BuildIndex();
  // A quoted name as written from the column's own name is that column (names are unique
  // without regard to case); any other spelling is looked up unquoted.
  const auto it = FQuoted.constFind(aName);
  if (it != FQuoted.constEnd()) return &Columns[*it];
  return Find(UnquoteName(aName));
}

TqvkSQLiteTableInfo TqvkSQLiteTableInfo::ReadColumns(TSQLiteDatabase &aConnection, const QString &aQuotedTable) {
  TqvkSQLiteTableInfo info;
  TSQLiteStatement st(aConnection.Handle(), QStringLiteral("PRAGMA table_info(") + aQuotedTable + QStringLiteral(");"));
  while (st.Step()) {
    TqvkSQLiteColumnInfo c;
    c.Cid = int(st.ColumnInt64(0));
    c.Name = st.ColumnText(1);
    c.Type = st.ColumnText(2);
    c.NotNull = st.ColumnInt64(3) != 0;
    c.HasDefault = !st.ColumnIsNull(4);
    c.DefaultValue = st.ColumnText(4);
    c.Pk = int(st.ColumnInt64(5));
    info.Columns << c;
  }
  return info;
}

namespace {
// Everything of a table's information, each part preceded by its length: two tables give the
// same text only when they read the same.
QString InfoFingerprint(const TqvkSQLiteTableInfo &aInfo) {
  // Built by appending (every table a connection reads for the first time comes here; formatting
  // each column's numbers through arg() cost as much as reading the table).
  QString r;
  r.reserve(aInfo.Columns.size() * 48);
  for (const TqvkSQLiteColumnInfo &c : aInfo.Columns) {
    r += QString::number(c.Cid);
    r += QLatin1Char(',');
    r += c.NotNull ? QLatin1Char('1') : QLatin1Char('0');
    r += QLatin1Char(',');
    r += c.HasDefault ? QLatin1Char('1') : QLatin1Char('0');
    r += QLatin1Char(',');
    r += QString::number(c.Pk);
    r += QLatin1Char(';');
    AppendPart(r, c.Name);
    AppendPart(r, c.Type);
    AppendPart(r, c.DefaultValue);
  }
  return r;
}

struct TSharedTableInfos {
  std::mutex Lock;
  std::unordered_map<QString, std::weak_ptr<const TqvkSQLiteTableInfo>> Infos;
  size_t SweepAt = 64;
};

TSharedTableInfos &SharedTableInfos() {
  // Never freed: connections may outlive any object freed at exit.
  static TSharedTableInfos *infos = new TSharedTableInfos();
  return *infos;
}
} // namespace

std::shared_ptr<const TqvkSQLiteTableInfo> TqvkSQLiteTableInfoCache::Shared(TqvkSQLiteTableInfo &&aInfo) {
  const QString key = InfoFingerprint(aInfo);
  TSharedTableInfos &pool = SharedTableInfos();
  std::lock_guard<std::mutex> g(pool.Lock);
  auto it = pool.Infos.find(key);
  if (it != pool.Infos.end())
    if (std::shared_ptr<const TqvkSQLiteTableInfo> found = it->second.lock()) return found;
  // Built once here, read by any thread afterwards: lookups never change a built index.
  aInfo.BuildIndex();
  auto made = std::make_shared<const TqvkSQLiteTableInfo>(std::move(aInfo));
  if (it != pool.Infos.end())
    it->second = made;
  else
    pool.Infos.emplace(key, made);
  if (pool.Infos.size() >= pool.SweepAt) {
    // Tables no connection uses any more (changed schemas, closed files) leave.
    for (auto i = pool.Infos.begin(); i != pool.Infos.end();)
      i = i->second.expired() ? pool.Infos.erase(i) : std::next(i);
    pool.SweepAt = std::max<size_t>(64, 2 * pool.Infos.size());
  }
  return made;
}

int TqvkSQLiteTableInfoCache::SharedCount() {
  TSharedTableInfos &pool = SharedTableInfos();
  std::lock_guard<std::mutex> g(pool.Lock);
  int n = 0;
  for (const auto &i : pool.Infos) n += i.second.expired() ? 0 : 1;
  return n;
}

const TqvkSQLiteTableInfo &TqvkSQLiteTableInfoCache::Get(TSQLiteDatabase &aConnection, const QString &aQuotedTable) {
  return *GetShared(aConnection, aQuotedTable);
}

std::shared_ptr<const TqvkSQLiteTableInfo> TqvkSQLiteTableInfoCache::GetShared(TSQLiteDatabase &aConnection,
                                                                              const QString &aQuotedTable) {
  // Any change of any schema, ours or another connection's, moves the schema version.
  TSQLiteStatement &v = aConnection.Cached(QStringLiteral("PRAGMA schema_version"));
  qint64 version = -1;
  {
    TStatementUse use{v};
    if (v.Step()) version = v.ColumnInt64(0);
  }
  if (version != FSchemaVersion) {
    FTables.clear();
    FSchemaVersion = version;
  }
  const QString key = AsciiLower(aQuotedTable);
  auto it = FTables.find(key);
  if (it == FTables.end())
    it = FTables.emplace(key, Shared(TqvkSQLiteTableInfo::ReadColumns(aConnection, aQuotedTable))).first;
  return it->second;
}

void TqvkSQLiteTableInfoCache::Clear() {
  FTables.clear();
  FSchemaVersion = -1;
}

