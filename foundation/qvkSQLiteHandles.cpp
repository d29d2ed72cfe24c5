#include "qvkSQLiteHandles.h"

#include <QSet>

#include <cstdlib>
#include <functional>
#include <mutex>

#include "qvkSQLiteText.h"
#include "qvkSQLiteWalWrites.h"

using namespace qvksqlite;

// ================================================================================================
// Handles

ESQLiteError::ESQLiteError(int aCode, const QString &aMessage, const QString &aSQL)
    : std::runtime_error(aMessage.toStdString()), FCode(aCode), FMessage(aMessage), FSQL(aSQL) {}

TSQLiteStatement::TSQLiteStatement(sqlite3 *aDB, const QString &aSQL, QString *vTail, bool aPersistent)
    : FDB(aDB), FSQL(aSQL) {
  if (!aDB) throw ESQLiteError(SQLITE_MISUSE, QStringLiteral("the database is not open"), aSQL);
  const QByteArray utf8 = aSQL.toUtf8();
  sqlite3_stmt *stmt = nullptr;
  const char *tail = nullptr;
  const int rc = sqlite3_prepare_v3(aDB, utf8.constData(), int(utf8.size()), aPersistent ? SQLITE_PREPARE_PERSISTENT : 0,
                                    &stmt, &tail);
  FStmt.reset(stmt);
  if (rc != SQLITE_OK) Fail(rc);
  if (vTail) *vTail = tail ? QString::fromUtf8(tail, utf8.constData() + utf8.size() - tail) : QString();
  if (stmt && vTail) FSQL = QString::fromUtf8(sqlite3_sql(stmt));
}

void TSQLiteStatement::Fail(int aCode) const {
  throw ESQLiteError(aCode, FDB ? QString::fromUtf8(sqlite3_errmsg(FDB)) : QString::fromUtf8(sqlite3_errstr(aCode)),
                     FSQL);
}

int TSQLiteStatement::ParameterCount() const { return FStmt ? sqlite3_bind_parameter_count(FStmt.get()) : 0; }

void TSQLiteStatement::Bind(int aIndex, const QVariant &aValue) {
  sqlite3_stmt *s = FStmt.get();
  int rc;
  if (!aValue.isValid() || aValue.isNull()) {
    rc = sqlite3_bind_null(s, aIndex);
  } else {
    switch (aValue.metaType().id()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
      rc = sqlite3_bind_int64(s, aIndex, aValue.toLongLong());
      break;
    case QMetaType::Double:
    case QMetaType::Float:
      rc = sqlite3_bind_double(s, aIndex, aValue.toDouble());
      break;
    case QMetaType::QByteArray: {
      const QByteArray b = aValue.toByteArray();
      rc = sqlite3_bind_blob64(s, aIndex, b.constData(), sqlite3_uint64(b.size()), SQLITE_TRANSIENT);
      break;
    }
    default: {
      const QByteArray t = aValue.toString().toUtf8();
      // An empty text stays text (''), never NULL.
      rc = sqlite3_bind_text64(s, aIndex, t.isEmpty() ? "" : t.constData(), sqlite3_uint64(t.size()), SQLITE_TRANSIENT,
                               SQLITE_UTF8);
      break;
    }
    }
  }
  if (rc != SQLITE_OK) Fail(rc);
}

int TSQLiteStatement::Bind(const QVariantList &aParams, int aFirst) {
  const int n = ParameterCount();
  if (aFirst + n > aParams.size())
    throw ESQLiteError(SQLITE_RANGE,
                       QStringLiteral("the statement has %1 placeholders, %2 values are left for it")
                           .arg(n)
                           .arg(aParams.size() - aFirst),
                       FSQL);
  for (int i = 0; i < n; ++i) Bind(i + 1, aParams[aFirst + i]);
  return n;
}

bool TSQLiteStatement::Step() {
  const int rc = sqlite3_step(FStmt.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // The statement must not keep its error (and its locks) into the next use.
  sqlite3_reset(FStmt.get());
  Fail(rc);
}

void TSQLiteStatement::Run() {
  while (Step()) {
  }
}

void TSQLiteStatement::Reset() {
  if (FStmt) sqlite3_reset(FStmt.get());
}

void TSQLiteStatement::ClearBindings() {
  if (FStmt) sqlite3_clear_bindings(FStmt.get());
}

int TSQLiteStatement::ColumnCount() const { return FStmt ? sqlite3_column_count(FStmt.get()) : 0; }

QString TSQLiteStatement::ColumnName(int aCol) const {
  return QString::fromUtf8(sqlite3_column_name(FStmt.get(), aCol));
}

bool TSQLiteStatement::ColumnIsNull(int aCol) const { return sqlite3_column_type(FStmt.get(), aCol) == SQLITE_NULL; }

qint64 TSQLiteStatement::ColumnInt64(int aCol) const { return sqlite3_column_int64(FStmt.get(), aCol); }

QString TSQLiteStatement::ColumnText(int aCol) const {
  sqlite3_stmt *s = FStmt.get();
  switch (sqlite3_column_type(s, aCol)) {
  case SQLITE_NULL:
    return QString();
  case SQLITE_INTEGER:
    return QString::number(sqlite3_column_int64(s, aCol));
  case SQLITE_FLOAT:
    return FloatText(sqlite3_column_double(s, aCol));
  default: {
    const char *p = reinterpret_cast<const char *>(sqlite3_column_text(s, aCol));
    const int n = sqlite3_column_bytes(s, aCol);
    return p ? QString::fromUtf8(p, n) : QString(QLatin1String(""));
  }
  }
}

// ------------------------------------------------------------------------------------------------

TSQLiteDatabase::~TSQLiteDatabase() { Close(); }

void TSQLiteDatabase::Open(const QString &aFileName, bool aCreate) {
  ConfigureLibrary();
  Close();
  sqlite3 *db = nullptr;
  const QByteArray name = aFileName.toUtf8();
  const int rc = sqlite3_open_v2(name.constData(), &db,
                                 SQLITE_OPEN_READWRITE | (aCreate ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_FULLMUTEX, nullptr);
  std::unique_ptr<sqlite3, TDeleter> handle(db);
  if (rc != SQLITE_OK) {
    const QString msg = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc));
    throw ESQLiteError(rc, msg + QStringLiteral(" (") + aFileName + QLatin1Char(')'));
  }
  sqlite3_extended_result_codes(db, 1);
  // None of this layer's databases has a virtual table, and every connection of thousands would
  // keep its own copy of each module the library registers (full-text search, R-trees, JSON
  // tables...: some 2 KB). The table-valued pragmas (pragma_table_info) come back when used.
  sqlite3_drop_modules(db, nullptr);
  FDB = std::move(handle);
  FFileName = aFileName;
  FSavepointDepth = 0;
}

void TSQLiteDatabase::ClearCache(int aKeep) {
  // Most recently used first.
  while (int(FCache.size()) > std::max(0, aKeep)) FCache.pop_back();
}

void TSQLiteDatabase::Close() {
  FCache.clear();
  FControl.clear();
  FDB.reset();
  FSavepointDepth = 0;
}

namespace {
// The most transaction statements a connection keeps: a transaction's two and two savepoint
// levels' two each, with room for the odd rollback.
constexpr int KControlStatements = 8;

// Whether aSQL begins or ends a transaction or a savepoint (and nothing more).
bool IsTransactionControl(const QString &aSQL) {
  if (aSQL.size() > 40 || aSQL.contains(QLatin1Char(';'))) return false;
  static const QSet<QString> words = {"BEGIN", "COMMIT", "END", "ROLLBACK", "SAVEPOINT", "RELEASE"};
  return words.contains(FirstWord(aSQL));
}

using TStatementList = std::list<std::pair<QString, TSQLiteStatement>>;

TSQLiteStatement *FindIn(TStatementList &aList, const QString &aSQL) {
  for (auto it = aList.begin(); it != aList.end(); ++it)
    if (it->first == aSQL) {
      if (it != aList.begin()) aList.splice(aList.begin(), aList, it);
      TSQLiteStatement &st = aList.front().second;
      st.Reset();
      st.ClearBindings();
      return &st;
    }
  return nullptr;
}
} // namespace

TSQLiteStatement *TSQLiteDatabase::FindCached(const QString &aSQL) {
  if (TSQLiteStatement *st = FindIn(FCache, aSQL)) return st;
  return FControl.empty() ? nullptr : FindIn(FControl, aSQL);
}

bool TSQLiteDatabase::HasCached(const QString &aSQL) const {
  for (const auto *list : {&FCache, &FControl})
    for (const auto &kept : *list)
      if (kept.first == aSQL) return true;
  return false;
}

TSQLiteStatement &TSQLiteDatabase::AddCached(const QString &aSQL, TSQLiteStatement &&aStatement) {
  const bool control = IsTransactionControl(aSQL);
  TStatementList &list = control ? FControl : FCache;
  const int most = control ? KControlStatements : std::max(1, FStatementCacheSize);
  list.emplace_front(aSQL, std::move(aStatement));
  while (int(list.size()) > most) list.pop_back();
  return list.front().second;
}

TSQLiteStatement &TSQLiteDatabase::Cached(const QString &aSQL) {
  if (TSQLiteStatement *st = FindCached(aSQL)) return *st;
  return AddCached(aSQL, TSQLiteStatement(FDB.get(), aSQL, nullptr, true));
}

namespace {
// Statements that change the schema or ask for settings come once: not worth keeping compiled.
bool WorthKeeping(const QString &aSQL) {
  static const QSet<QString> once = {"CREATE", "DROP", "ALTER", "PRAGMA", "VACUUM", "ATTACH", "DETACH", "REINDEX",
                                     "ANALYZE"};
  return !once.contains(FirstWord(aSQL));
}

// Runs every statement of aSQL, handing each its share of aParams, and gives each bound
// statement to aUse before it is stepped. A single statement is kept compiled for next time.
void ForEachStatement(TSQLiteDatabase &aDB, const QString &aSQL, const QVariantList &aParams,
                      const std::function<void(TSQLiteStatement &)> &aUse) {
  auto runSingle = [&](TSQLiteStatement &st) {
    TStatementUse use{st};
    if (st.Bind(aParams) != aParams.size())
      throw ESQLiteError(SQLITE_RANGE, QStringLiteral("more values than placeholders"), aSQL);
    aUse(st);
  };
  if (TSQLiteStatement *st = aDB.FindCached(aSQL)) return runSingle(*st);
  QString tail;
  {
    TSQLiteStatement first(aDB.Handle(), aSQL, &tail, true);
    if (!first.IsValid() && IsBlankSQL(tail))
      throw ESQLiteError(SQLITE_MISUSE, QStringLiteral("empty statement"), aSQL);
    if (first.IsValid() && IsBlankSQL(tail)) {
      if (WorthKeeping(aSQL)) return runSingle(aDB.AddCached(aSQL, std::move(first)));
      return runSingle(first);
    }
  }
  int used = 0;
  QString rest = aSQL;
  while (!IsBlankSQL(rest)) {
    TSQLiteStatement st(aDB.Handle(), rest, &tail);
    rest = tail;
    if (!st.IsValid()) continue; // a comment or a lone ';'
    used += st.Bind(aParams, used);
    aUse(st);
  }
  if (used != aParams.size()) throw ESQLiteError(SQLITE_RANGE, QStringLiteral("more values than placeholders"), aSQL);
}
} // namespace

int TSQLiteDatabase::Exec(const QString &aSQL, const QVariantList &aParams) {
  ForEachStatement(*this, aSQL, aParams, [](TSQLiteStatement &st) { st.Run(); });
  return Changes();
}

int TSQLiteDatabase::Changes() const { return FDB ? sqlite3_changes(FDB.get()) : 0; }

qint64 TSQLiteDatabase::LastInsertRowId() const { return FDB ? sqlite3_last_insert_rowid(FDB.get()) : 0; }

bool TSQLiteDatabase::InTransaction() const { return FDB && !sqlite3_get_autocommit(FDB.get()); }

TSQLiteTransactionScope::TSQLiteTransactionScope(TSQLiteDatabase &aDB) : FDB(aDB) {
  FDB.Exec(QStringLiteral("BEGIN IMMEDIATE"));
}

TSQLiteTransactionScope::~TSQLiteTransactionScope() {
  if (FDone || !FDB.InTransaction()) return;
  try {
    FDB.Exec(QStringLiteral("ROLLBACK"));
  } catch (...) {
    // Nothing more can be done about a rollback that fails; SQLite ends the transaction anyway.
  }
}

void TSQLiteTransactionScope::Commit() {
  // A commit that fails leaves the transaction to the destructor's rollback.
  FDB.Exec(QStringLiteral("COMMIT"));
  FDone = true;
}

TSQLiteSavepoint::TSQLiteSavepoint(TSQLiteDatabase &aDB)
    : FDB(aDB), FName(QStringLiteral("qvk_sp%1").arg(aDB.SavepointDepth() + 1)) {
  FDB.Exec(QStringLiteral("SAVEPOINT ") + FName);
  ++FDB.SavepointDepth();
}

TSQLiteSavepoint::~TSQLiteSavepoint() {
  if (FDone) return;
  --FDB.SavepointDepth();
  try {
    FDB.Exec(QStringLiteral("ROLLBACK TO ") + FName);
    FDB.Exec(QStringLiteral("RELEASE ") + FName);
  } catch (...) {
    // The transaction may already be gone (SQLite rolls back on some errors by itself).
  }
}

void TSQLiteSavepoint::Release() {
  FDB.Exec(QStringLiteral("RELEASE ") + FName);
  FDone = true;
  --FDB.SavepointDepth();
}

// ================================================================================================
// Query object

void TqvkSQLiteQuery::Close() {
  FActive = false;
  FFields.clear();
  FRows.clear();
}

void TqvkSQLiteQuery::Open() {
  Close();
  bool got = false;
  ForEachStatement(FConnection, SQL, Params, [&](TSQLiteStatement &st) {
    const int n = st.ColumnCount();
    const bool keep = !got && n > 0;
    if (keep) {
      got = true;
      for (int c = 0; c < n; ++c) FFields << st.ColumnName(c);
    }
    while (st.Step()) {
      if (!keep) continue;
      QStringList row;
      row.reserve(n);
      for (int c = 0; c < n; ++c) row << st.ColumnText(c);
      FRows.push_back(std::move(row));
    }
  });
  FActive = true;
}

int TqvkSQLiteQuery::ExecSQL() {
  Close();
  return FConnection.Exec(SQL, Params);
}

QString TqvkSQLiteQuery::FieldText(int aRow, int aCol) const {
  if (aRow < 0 || aRow >= RecordCount()) return QString();
  return FRows[aRow].value(aCol);
}


namespace {
// Once, before the first connection of the process: no per-connection lookaside memory (it
// would cost every one of thousands of connections tens of kilobytes whether used or not), no
// memory statistics (they take one lock of the whole process for every allocation, which the
// workers would queue on; connections give their cached pages back after each batch instead),
// and no bulk page cache per connection (by default every connection takes room for 20 pages,
// 87 KB, at the start of each batch, where a small batch reads three or four; thousands of such
// blocks taken and given back leave the heap in pieces). Pages are taken one by one as they are
// read, from one pool of the process: connections give their pages back after every batch, so a
// few batches at a time hold pages, and each page taken from the heap instead went through its
// slow path (a page is larger than any block a thread keeps for reuse). A page that finds the
// pool empty, or is larger than its slots, comes from the heap.
constexpr int KPagePoolSlots = 1024;
constexpr int KPagePoolPageSize = 4096;

// The flag of the damage watch of the calling thread (TDamageWatch), if any.
thread_local std::atomic<bool> *tDamageFlag = nullptr;

void OnSQLiteLog(void *, int aCode, const char *) {
  if (tDamageFlag && qvksqlite::IsDamageCode(aCode)) tDamageFlag->store(true);
}

void ConfigureSQLite() {
  static std::once_flag once;
  std::call_once(once, [] {
    // SQLite tells of every malformed page it meets here, whoever then handles the error.
    sqlite3_config(SQLITE_CONFIG_LOG, OnSQLiteLog, nullptr);
    // Refused when SQLite is already in use in this process; then its defaults stay.
    sqlite3_config(SQLITE_CONFIG_LOOKASIDE, 0, 0);
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    int header = 0;
    void *pool = nullptr;
    int slot = 0;
    if (sqlite3_config(SQLITE_CONFIG_PCACHE_HDRSZ, &header) == SQLITE_OK && header > 0) {
      slot = (KPagePoolPageSize + header + 15) & ~15;
      // Kept for the life of the process: SQLite may hold its pages until the very end.
      pool = std::aligned_alloc(16, size_t(slot) * KPagePoolSlots);
    }
    if (!pool || sqlite3_config(SQLITE_CONFIG_PAGECACHE, pool, slot, KPagePoolSlots) != SQLITE_OK) {
      std::free(pool);
      sqlite3_config(SQLITE_CONFIG_PAGECACHE, static_cast<void *>(nullptr), 0, 0);
    }
    // A small batch writes each page of its journal as two pieces (frame header, page), each a
    // system call and, at the growing end of the file, a page of the system's cache cleared
    // first: its pieces go out as one write.
    qvksqlite::InstallWalWriteBatching();
  });
}
} // namespace

void TSQLiteDatabase::ConfigureLibrary() { ConfigureSQLite(); }

namespace qvksqlite {
TDamageWatch::TDamageWatch(std::atomic<bool> &aFlag) : FOuter(tDamageFlag) { tDamageFlag = &aFlag; }
TDamageWatch::~TDamageWatch() { tDamageFlag = FOuter; }

bool IsDamageCode(int aCode) { return (aCode & 0xff) == SQLITE_CORRUPT || (aCode & 0xff) == SQLITE_NOTADB; }
} // namespace qvksqlite
