#include "qvkSQLite.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QRegularExpression>
#include <QSet>
#include <QtDebug>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <optional>

#include <sched.h>
#include <cstring>
#include <sys/resource.h>
#include <pthread.h>
#include <cstdlib>
#include <unistd.h>

#include "qvkDescriptors.h"
#include "qvkSQLiteWalWrites.h"
#include "thread.h"

namespace {

// SQLite compares identifiers ignoring the case of ASCII letters only; so do we.
QString AsciiLower(const QString &S) {
  qsizetype i = 0;
  const qsizetype n = S.size();
  const QChar *p = S.constData();
  while (i < n && !(p[i] >= QLatin1Char('A') && p[i] <= QLatin1Char('Z'))) ++i;
  if (i == n) return S; // nothing to change: no copy
  QString r = S;
  for (QChar *c = r.data() + i, *e = r.data() + n; c != e; ++c)
    if (*c >= QLatin1Char('A') && *c <= QLatin1Char('Z')) *c = QChar(c->unicode() + 32);
  return r;
}

// S equals (or begins with, aPrefix) aUpper, ASCII letters of S taken as capitals.
bool AsciiNoCase(const QString &S, const char *aUpper, bool aPrefix) {
  const qsizetype n = qsizetype(std::strlen(aUpper));
  if (S.size() < n || (!aPrefix && S.size() != n)) return false;
  const char16_t *p = reinterpret_cast<const char16_t *>(S.constData());
  for (qsizetype i = 0; i < n; ++i) {
    char16_t c = p[i];
    if (c >= u'a' && c <= u'z') c = char16_t(c - 32);
    if (c != char16_t(aUpper[i])) return false;
  }
  return true;
}

QString AsciiUpper(const QString &S) {
  QString r = S;
  for (QChar &c : r)
    if (c >= QLatin1Char('a') && c <= QLatin1Char('z')) c = QChar(c.unicode() - 32);
  return r;
}

bool IsBlankSQL(const QString &S) { return TqvkCustomStrings::Trim(S).isEmpty(); }

QString FirstWord(const QString &S) {
  const QString t = TqvkCustomStrings::Trim(S);
  qsizetype e = 0;
  while (e < t.size() && (t[e].isLetter() || t[e] == QLatin1Char('_'))) ++e;
  return AsciiUpper(t.left(e));
}

// Statements that manage transactions or the journal themselves cannot run inside our batch.
bool NeedsAutocommit(const QString &S) {
  static const QSet<QString> words = {"BEGIN",     "COMMIT", "END",    "ROLLBACK", "SAVEPOINT",
                                      "RELEASE",   "VACUUM", "ATTACH", "DETACH",   "PRAGMA"};
  return words.contains(FirstWord(S));
}

// Delphi's StrToInt64: optional blanks, a sign, decimal digits or a $ / 0x hexadecimal number.
bool TextToInt64(const QString &S, qint64 &v) {
  // Read in place: every numeric cell of every stored row passes here.
  QStringView t(S);
  qsizetype b = 0;
  while (b < t.size() && t[b] == QLatin1Char(' ')) ++b;
  t = t.mid(b);
  if (t.isEmpty()) return false;
  bool neg = false;
  QStringView digits = t;
  if (digits.startsWith(QLatin1Char('-')) || digits.startsWith(QLatin1Char('+'))) {
    neg = digits[0] == QLatin1Char('-');
    digits = digits.mid(1);
  }
  int base = 10;
  if (digits.startsWith(QLatin1Char('$'))) {
    base = 16;
    digits = digits.mid(1);
  } else if (digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
    base = 16;
    digits = digits.mid(2);
  }
  if (digits.isEmpty()) return false;
  for (QChar c : digits) {
    const char16_t u = c.unicode();
    const bool digit = u >= '0' && u <= '9';
    const bool hex = (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
    if (!digit && !(base == 16 && hex)) return false;
  }
  bool ok = false;
  const qint64 r = neg ? -digits.toLongLong(&ok, base) : digits.toLongLong(&ok, base);
  if (!ok) return false;
  v = r;
  return true;
}

bool TextToFloat(const QString &S, double &v) {
  // The common case, plain decimal digits with an optional sign and point, read in place
  // (from_chars rounds exactly, as the locale's reading does); anything else as the C locale
  // reads it.
  QStringView t(S);
  qsizetype b = 0, e = t.size();
  while (b < e && t[b].unicode() <= 32) ++b;
  while (e > b && t[e - 1].unicode() <= 32) --e;
  t = t.mid(b, e - b);
  char buf[40];
  bool plain = !t.isEmpty() && t.size() < qsizetype(sizeof buf);
  int digits = 0, points = 0;
  for (qsizetype i = 0; plain && i < t.size(); ++i) {
    const char16_t u = t[i].unicode();
    if (u >= '0' && u <= '9')
      ++digits;
    else if (u == '.')
      ++points;
    else if (!(i == 0 && (u == '-' || u == '+')))
      plain = false;
    buf[i] = char(u);
  }
  if (plain && digits > 0 && points <= 1) {
    const char *first = buf + (buf[0] == '+' ? 1 : 0);
    double r = 0;
    const auto res = std::from_chars(first, buf + t.size(), r);
    if (res.ec == std::errc() && res.ptr == buf + t.size()) {
      v = r;
      return true;
    }
  }
  bool ok = false;
  const double r = QLocale::c().toDouble(t, &ok);
  if (ok) v = r;
  return ok;
}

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

QString FloatText(double v) {
  if (v == double(qint64(v)) && v > -1e15 && v < 1e15) return QString::number(qint64(v));
  return QString::number(v, 'g', 15);
}

} // namespace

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

namespace {
// Compiled statements kept per connection; thousands of connections may be open.
std::atomic<int> gStatementCacheSize{8};

// Leaves a (cached) statement reset and unbound whatever happens while it is used.
struct TStatementUse {
  TSQLiteStatement &FStmt;
  ~TStatementUse() {
    FStmt.Reset();
    FStmt.ClearBindings();
  }
};
} // namespace

TSQLiteDatabase::~TSQLiteDatabase() { Close(); }

void TSQLiteDatabase::Open(const QString &aFileName) {
  ConfigureLibrary();
  Close();
  sqlite3 *db = nullptr;
  const QByteArray name = aFileName.toUtf8();
  const int rc = sqlite3_open_v2(name.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                                 nullptr);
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

void TSQLiteDatabase::ClearCache() { FCache.clear(); }

void TSQLiteDatabase::Close() {
  FCache.clear();
  FDB.reset();
  FSavepointDepth = 0;
}

TSQLiteStatement *TSQLiteDatabase::FindCached(const QString &aSQL) {
  for (auto it = FCache.begin(); it != FCache.end(); ++it)
    if (it->first == aSQL) {
      if (it != FCache.begin()) FCache.splice(FCache.begin(), FCache, it);
      TSQLiteStatement &st = FCache.front().second;
      st.Reset();
      st.ClearBindings();
      return &st;
    }
  return nullptr;
}

TSQLiteStatement &TSQLiteDatabase::AddCached(const QString &aSQL, TSQLiteStatement &&aStatement) {
  FCache.emplace_front(aSQL, std::move(aStatement));
  while (int(FCache.size()) > std::max(1, gStatementCacheSize.load())) FCache.pop_back();
  return FCache.front().second;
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

// ================================================================================================
// Queue

void TqvkSQLiteWaiter::Finish(bool aOk) {
  std::lock_guard<std::mutex> g(FLock);
  if (FDone) return;
  FDone = true;
  FOk = aOk;
  FCond.notify_all();
}

bool TqvkSQLiteWaiter::Wait() {
  std::unique_lock<std::mutex> g(FLock);
  FCond.wait(g, [this] { return FDone; });
  return FOk;
}

bool TqvkSQLiteWaiter::Done() const {
  std::lock_guard<std::mutex> g(FLock);
  return FDone;
}

TqvkSQLiteTransaction::TqvkSQLiteTransaction(const QString &aStr, const QVariantList &aParams,
                                             TqvkSQLiteTransactionCallback aCallback,
                                             std::shared_ptr<TqvkSQLiteWaiter> aWaiter)
    : FStr(aStr), FParams(aParams), FCallback(std::move(aCallback)), FWaiter(std::move(aWaiter)) {}

TqvkSQLiteTransaction::~TqvkSQLiteTransaction() {
  // Never ran (or its result was never given): the caller must not wait for it any longer.
  Finish(false);
}

void TqvkSQLiteTransaction::Finish(bool aOk) {
  if (FWaiter) FWaiter->Finish(aOk);
}

TqvkCustomSQLiteTransactionList::~TqvkCustomSQLiteTransactionList() { Clear(); }

int TqvkCustomSQLiteTransactionList::Add(const QString &S, const TqvkSQLiteTransactionCallback &aCallback,
                                         bool aPriority) {
  return Add(S, {}, aCallback, aPriority);
}

int TqvkCustomSQLiteTransactionList::Add(const QString &S, const QVariantList &aParams,
                                         const TqvkSQLiteTransactionCallback &aCallback, bool aPriority,
                                         std::shared_ptr<TqvkSQLiteWaiter> aWaiter) {
  const QString text = TqvkCustomStrings::Trim(S);
  if (text.isEmpty()) return -1;
  auto item = std::make_unique<TqvkSQLiteTransaction>(text, aParams, aCallback, std::move(aWaiter));
  {
    std::lock_guard<std::mutex> g(FLock);
    if (FClosed) return -1; // item's destructor fails its waiter
    if (aPriority)
      FItems.push_back(std::move(item));
    else
      FItems.push_front(std::move(item));
  }
  FCond.notify_all();
  return 0;
}

std::unique_ptr<TqvkSQLiteTransaction> TqvkCustomSQLiteTransactionList::Get() {
  std::lock_guard<std::mutex> g(FLock);
  if (FItems.empty()) return {};
  auto item = std::move(FItems.back());
  FItems.pop_back();
  return item;
}

std::unique_ptr<TqvkSQLiteTransaction>
TqvkCustomSQLiteTransactionList::WaitGet(const std::function<bool()> &aCanRun, const std::function<bool()> &aStop) {
  std::unique_lock<std::mutex> g(FLock);
  FCond.wait(g, [&] { return aStop() || (!FItems.empty() && aCanRun()); });
  if (aStop() || FItems.empty()) return {};
  auto item = std::move(FItems.back());
  FItems.pop_back();
  return item;
}

void TqvkCustomSQLiteTransactionList::Wake() {
  // Taking the lock orders the wake-up after a waiter's look at its conditions.
  { std::lock_guard<std::mutex> g(FLock); }
  FCond.notify_all();
}

void TqvkCustomSQLiteTransactionList::PutBack(std::unique_ptr<TqvkSQLiteTransaction> aItem) {
  if (!aItem) return;
  {
    std::lock_guard<std::mutex> g(FLock);
    if (FClosed) return;
    FItems.push_back(std::move(aItem));
  }
  FCond.notify_all();
}

int TqvkCustomSQLiteTransactionList::Count() const {
  std::lock_guard<std::mutex> g(FLock);
  return int(FItems.size());
}

void TqvkCustomSQLiteTransactionList::Clear() {
  std::list<std::unique_ptr<TqvkSQLiteTransaction>> dropped;
  {
    std::lock_guard<std::mutex> g(FLock);
    dropped.swap(FItems);
  }
  // Freed outside the lock: freeing wakes their callers.
}

void TqvkCustomSQLiteTransactionList::ClearWaited() {
  std::list<std::unique_ptr<TqvkSQLiteTransaction>> dropped;
  {
    std::lock_guard<std::mutex> g(FLock);
    for (auto it = FItems.begin(); it != FItems.end();)
      if ((*it)->HasWaiter()) {
        dropped.push_back(std::move(*it));
        it = FItems.erase(it);
      } else
        ++it;
  }
}

void TqvkCustomSQLiteTransactionList::Close() {
  {
    std::lock_guard<std::mutex> g(FLock);
    FClosed = true;
  }
  Clear();
}

// ================================================================================================
// Table information

void TqvkSQLiteTableInfo::BuildIndex() const {
  if (FIndex.size() == Columns.size()) return;
  FIndex.clear();
  FQuoted.clear();
  for (qsizetype i = Columns.size() - 1; i >= 0; --i) {
    FIndex.insert(AsciiLower(Columns[i].Name), int(i));
    if (!TqvkSQLiteAliases::IsQuotedName(Columns[i].Name))
      FQuoted.insert(TqvkSQLiteAliases::QuoteName(Columns[i].Name), int(i));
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
  return Find(TqvkSQLiteAliases::UnquoteName(aName));
}

namespace {
// The columns of a (quoted) table as PRAGMA table_info gives them, without the lookups.
TqvkSQLiteTableInfo ReadColumns(TSQLiteDatabase &aConnection, const QString &aTable) {
  TqvkSQLiteTableInfo info;
  TSQLiteStatement st(aConnection.Handle(), QStringLiteral("PRAGMA table_info(") + aTable + QStringLiteral(");"));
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
} // namespace

TqvkSQLiteTableInfo TqvkSQLiteSyncCallbacks::QueryTableInfo(TSQLiteDatabase &aConnection, const QString &aTable) {
  TqvkSQLiteTableInfo info = ReadColumns(aConnection, aTable);
  info.BuildIndex();
  return info;
}

namespace {
// Everything of a table's information, each part preceded by its length: two tables give the
// same text only when they read the same.
QString InfoFingerprint(const TqvkSQLiteTableInfo &aInfo) {
  QString r;
  auto add = [&r](const QString &aPart) {
    r += QString::number(aPart.size());
    r += QLatin1Char(':');
    r += aPart;
  };
  for (const TqvkSQLiteColumnInfo &c : aInfo.Columns) {
    r += QStringLiteral("%1,%2,%3,%4;").arg(c.Cid).arg(int(c.NotNull)).arg(int(c.HasDefault)).arg(c.Pk);
    add(c.Name);
    add(c.Type);
    add(c.DefaultValue);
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
    it = FTables.emplace(key, Shared(ReadColumns(aConnection, aQuotedTable))).first;
  return *it->second;
}

void TqvkSQLiteTableInfoCache::Clear() {
  FTables.clear();
  FSchemaVersion = -1;
}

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

bool TqvkSQLiteAliases::IsQuotedName(const QString &S) {
  if (S.size() < 2 || !S.startsWith(QLatin1Char('"')) || !S.endsWith(QLatin1Char('"'))) return false;
  // Inside, double quotes come only in pairs.
  for (qsizetype i = 1; i < S.size() - 1; ++i)
    if (S[i] == QLatin1Char('"')) {
      if (i + 1 >= S.size() - 1 || S[i + 1] != QLatin1Char('"')) return false;
      ++i;
    }
  return true;
}

QString TqvkSQLiteAliases::QuoteName(const QString &S) {
  if (S.isEmpty() || IsQuotedName(S)) return S;
  QString r = S;
  r.replace(QLatin1Char('"'), QLatin1String("\"\""));
  return QLatin1Char('"') + r + QLatin1Char('"');
}

QString TqvkSQLiteAliases::UnquoteName(const QString &S) {
  if (!IsQuotedName(S)) return S;
  return S.mid(1, S.size() - 2).replace(QLatin1String("\"\""), QLatin1String("\""));
}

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
    const int most = FCache ? FCache->MaxAddedColumns() : TqvkSQLiteTableInfoCache::cDefaultMaxAddedColumns;
    if (room < 0) room = std::max(0, most - AddedColumnCount(aInfo));
    const bool wellFormed = IsWellFormedColumnName(raw);
    if (!wellFormed || room == 0) {
      const QString key = aTable + QChar(0x1F) + lower;
      if (!FRefusedNames.contains(key)) {
        FRefusedNames.insert(key);
        Error(QStringLiteral("field %1 of %2 left out: %3")
                  .arg(column.left(80), aTable,
                       wellFormed ? QStringLiteral("the table has no room for more columns (%1 added)")
                                        .arg(most)
                                  : QStringLiteral("not a plain name")));
      }
      column.clear();
      continue;
    }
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
  vSkip = false;
  TqvkSQLiteLiteral r;
  if (const TqvkSQLiteColumnInfo *col = aInfo.FindName(aName)) {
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
                                      QString &vValue) const {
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
  if (FOnError) FOnError(S);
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

bool TqvkSQLiteSyncCallbacks::BuildCreateTable(TSQLiteDatabase &aConnection, const QString &aTable,
                                               TStringList *aList) {
  const QString table = MapTable(aTable);
  if (table.isEmpty()) {
    Error(QStringLiteral("CREATE TABLE without a table name"));
    return false;
  }
  const TqvkSQLiteTableInfo info = ReadTableInfo(aConnection, table);
  struct TDef {
    QString Name, Type;
  };
  QList<TDef> defs;
  for (int i = 0; i < aList->Count(); ++i) {
    TDef d;
    if (ParseColumnDef(aList->Get(i), d.Name, d.Type)) defs << d;
  }
  if (!info.Exists()) {
    QStringList parts;
    bool anyColumn = false;
    for (const TDef &d : defs) {
      QString name, type;
      MapName(d.Name, d.Type, name, type);
      if (IsConstraintName(d.Name)) {
        // A table constraint: its own name is an identifier, its body is schema text.
        const QString own = TqvkCustomStrings::Trim(d.Name.mid(10));
        parts << (own.isEmpty() ? type : QStringLiteral("CONSTRAINT ") + TqvkSQLiteAliases::QuoteName(own) +
                                              QLatin1Char(' ') + type);
      } else {
        parts << name + QLatin1Char(' ') + type;
        anyColumn = true;
      }
    }
    if (!anyColumn) return true;
    const QString sql = QStringLiteral("CREATE TABLE IF NOT EXISTS ") + table + QLatin1Char('(') +
                        parts.join(QLatin1Char(',')) + QLatin1Char(')');
    Log(sql);
    aConnection.Exec(sql);
    return true;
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
                                         QHash<QString, TqvkSQLiteTableInfo> &aInfos, TPreparedRow &vRow) {
  vRow.Table.clear();
  vRow.TableKey.clear();
  vRow.Columns.clear();
  vRow.Values.clear();
  vRow.Counter = aCounter;
  if (names.isEmpty()) return true; // an empty line writes nothing
  const QString table = MapTable(RowTable(aList, aRow, FTable));
  if (table.isEmpty()) {
    Error(QStringLiteral("row %1 names no table: left out").arg(aRow));
    return false;
  }
  vRow.Table = table;
  vRow.TableKey = AsciiLower(table);
  const QString &tableKey = vRow.TableKey;
  auto infoIt = aInfos.find(tableKey);
  if (infoIt == aInfos.end()) infoIt = aInfos.insert(tableKey, ReadTableInfo(aConnection, table));
  // Each cell through the aliases once: names[i], values[i] become the column and its value.
  for (qsizetype i = 0; i < names.size(); ++i)
    if (!names[i].isEmpty()) MapName(names[i], values[i], names[i], values[i]);
  // Names the table does not know yet become TEXT columns, as an upsert adds them: a row that
  // names one more field than the schema must not be lost.
  AddMissingColumns(aConnection, table, *infoIt, names);
  const TqvkSQLiteTableInfo &info = *infoIt;
  for (qsizetype i = 0; i < names.size(); ++i) {
    const QString &column = names[i];
    if (column.isEmpty()) continue;
    bool skip = false;
    const TqvkSQLiteLiteral lit = ValueToSQL(table, column, values[i], aCounter, column, info, skip);
    if (skip) {
      Error(QStringLiteral("row %1 of %2 left out: %3 needs a number").arg(aRow).arg(table, column));
      vRow.Columns.clear();
      vRow.Values.clear();
      return false;
    }
    vRow.Columns << column;
    vRow.Values << lit;
  }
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
  // The table first: a row without cells still needs one for an upsert.
  const QString table = MapTable(RowTable(aList, aRow, FTable));
  // A NUL ends SQLite's text of a statement: no table has one in its name.
  if (table.isEmpty() || table.contains(QChar(0)) || !ReadTableInfo(aConnection, table).Exists()) {
    Error(QStringLiteral("row %1 names no table of this database: ").arg(aRow) + table);
    return false;
  }
  // The cells as the writers take them (a cell whose name cannot be a column is left out), then
  // the columns that must have a value: a row with none of its cells left still gets the ones
  // its writer adds.
  QStringList names, values;
  QHash<QString, TqvkSQLiteTableInfo> infos;
  TPreparedRow row;
  if (aList->GetCells(aRow, names, values) && !PrepareRow(aConnection, aList, aRow, names, values, 1, infos, row))
    return false;
  const TqvkSQLiteTableInfo info = ReadTableInfo(aConnection, table);
  for (const TqvkSQLiteColumnInfo &column : info.Columns) {
    // An INTEGER key numbers itself; a default fills in what is missing.
    if (!column.NotNull || column.HasDefault || (column.Pk > 0 && AsciiNoCase(column.Type, "INTEGER", false)) ||
        AsciiSameNoCase(column.Name, aGivenLater))
      continue;
    bool given = false;
    for (const QString &c : row.Columns) given = given || AsciiSameNoCase(TqvkSQLiteAliases::UnquoteName(c), column.Name);
    if (!given) {
      Error(QStringLiteral("row %1 of %2 left out: no value for %3").arg(aRow).arg(table, column.Name));
      return false;
    }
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
  bool ok = true;
  int n = 2; // the first row read is numbered max + 2
  TPreparedRow row;
  QStringList names, values;
  for (int r = 0; r < aList->Count(); ++r) {
    if (!aList->GetCells(r, names, values)) continue;
    const int counter = n++;
    if (!PrepareRow(aConnection, aList, r, names, values, counter, infos, row)) {
      ok = false;
      continue;
    }
    if (row.Columns.isEmpty()) continue;
    bool ownOk = true;
    if (WriteOwnRow(aConnection, row, infos[row.TableKey], ownOk)) {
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
  for (const TRun &run : runs) {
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
// The database and its worker

// Counts a caller in while it is inside a synchronous operation, so that the destructor does
// not free what the caller still touches on its way out.
class TqvkSQLiteCallerGuard {
public:
  explicit TqvkSQLiteCallerGuard(TqvkCustomSQLite &aDB) : FDB(aDB) {
    std::lock_guard<std::mutex> g(FDB.FCallersLock);
    ++FDB.FCallers;
  }
  ~TqvkSQLiteCallerGuard() {
    std::lock_guard<std::mutex> g(FDB.FCallersLock);
    --FDB.FCallers;
    FDB.FCallersCond.notify_all(); // under the lock: the destructor cannot run ahead of it
  }

private:
  TqvkCustomSQLite &FDB;
};

namespace {
std::atomic<int> gWorkerCount{0};
std::atomic<int> gWorkerNice{5};
std::atomic<int> gIdleCloseMs{60000};
std::atomic<int> gCacheSizeKiB{256};
// Pages a connection keeps changed in memory before it writes them out in mid-batch (8 MiB of 4 KiB
// pages).
constexpr int KSpillPages = 2048;
// How long an open waits for the sockets under way to leave it descriptors: they end by the
// thousand a second, and an open that fails for want of one would leave the database closed.
constexpr int KDescriptorWaitMs = 10000;
// Files of at least this many pages are sized as large ones (see SizeForLargeFile).
constexpr qint64 KLargeFilePages = 4096;
constexpr qint64 KLargeCacheKiB = 32768;
constexpr qint64 KLargeCheckpointPages = 12288;
thread_local TqvkCustomSQLite *tCurrentDB = nullptr;
thread_local bool tOnWorker = false;

qint64 SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
} // namespace

void TqvkCustomSQLite::SetWorkerCount(int aCount) { gWorkerCount = aCount; }
void TqvkCustomSQLite::SetWorkerNice(int aNice) { gWorkerNice = std::clamp(aNice, 0, 19); }
int TqvkCustomSQLite::WorkerNice() { return gWorkerNice.load(); }
int TqvkCustomSQLite::WorkerCount() { return TqvkSQLiteWorkers::Instance().ThreadCount(); }
void TqvkCustomSQLite::SetIdleCloseMs(int aMs) { gIdleCloseMs = aMs; }
int TqvkCustomSQLite::IdleCloseMs() { return gIdleCloseMs.load(); }
void TqvkCustomSQLite::SetCacheSizeKiB(int aKiB) { gCacheSizeKiB = aKiB; }
int TqvkCustomSQLite::CacheSizeKiB() { return gCacheSizeKiB.load(); }
void TqvkCustomSQLite::SetStatementCacheSize(int aCount) { gStatementCacheSize = aCount; }
int TqvkCustomSQLite::StatementCacheSize() { return gStatementCacheSize.load(); }


namespace {
std::atomic<int> gMaxOpenConnections{0};
}

void TqvkCustomSQLite::SetMaxOpenConnections(int aCount) { gMaxOpenConnections = aCount; }

int TqvkCustomSQLite::MaxOpenConnections() {
  if (const int n = gMaxOpenConnections.load(); n > 0) return n;
  // Three descriptors a connection (the file, its journal and its shared index). A fifth of the
  // allowance (at least 1024) stays for sockets and the process's own files: a terminal holds its
  // socket only while a request of it is under way, while its connection stays open between its
  // cycles, and closing and opening connections again on every cycle (a checkpoint and the
  // schema read each time) would cost more than the whole request.
  rlimit rl{};
  const qint64 limit = getrlimit(RLIMIT_NOFILE, &rl) == 0 ? qint64(rl.rlim_cur) : 1024;
  return int(std::max<qint64>(64, (limit - std::max<qint64>(1024, limit / 5)) / 3));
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

void ConfigureSQLite() {
  static std::once_flag once;
  std::call_once(once, [] {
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

TqvkCustomSQLite::TqvkCustomSQLite() : FTrans(std::make_unique<TqvkCustomSQLiteTransactionList>()) {
  ConfigureSQLite();
}

TqvkCustomSQLite::~TqvkCustomSQLite() {
  Terminate();
  // Whatever is still queued never runs: its callers learn it now, later calls are refused.
  FTrans->Close();
  {
    std::unique_lock<std::mutex> g(FCallersLock);
    FCallersCond.wait(g, [this] { return FCallers == 0; });
  }
  Done();
}

void TqvkCustomSQLite::Init() {
  {
    std::lock_guard<std::mutex> g(FEventLock);
    FOnAddLog = {};
  }
  {
    std::lock_guard<std::mutex> g(FEventLock);
    FFileName.clear();
  }
  FSleepTime = 1;
  FCanBeDestroyed = false;
  FreeOnTerminate = false;
}

void TqvkCustomSQLite::Done() {
  std::lock_guard<std::recursive_mutex> g(FConnLock);
  FConnected = false;
  FInfoCache.Clear();
  if (FConn.IsOpen()) TqvkSQLiteWorkers::Instance().Closed(this);
  FConn.Close();
  FTrans->Clear();
}

int TqvkCustomSQLite::CreateEmptyDB(const QString &aFileName) {
  const QFileInfo fi(aFileName);
  if (fi.exists()) return 1;
  return QDir().mkpath(fi.absolutePath()) ? 0 : -1;
}

QString TqvkCustomSQLite::SQuotes(const QString &S) {
  return QLatin1Char('\'') + TqvkSQLiteSyncCallbacks::EscapeQuotes(S) + QLatin1Char('\'');
}

QString TqvkCustomSQLite::DQuotes(const QString &S) {
  QString r = S;
  return QLatin1Char('"') + r.replace(QLatin1Char('"'), QLatin1String("\"\"")) + QLatin1Char('"');
}

QString TqvkCustomSQLite::FileName() const {
  std::lock_guard<std::mutex> g(FEventLock);
  return FFileName;
}

void TqvkCustomSQLite::SetFileName(const QString &Value) {
  const int made = CreateEmptyDB(Value);
  if (made < 0) throw std::runtime_error("Error: Error creating file or folder.");
  std::lock_guard<std::recursive_mutex> g(FConnLock);
  FFreshFile = made == 0;
  {
    std::lock_guard<std::mutex> e(FEventLock);
    FFileName = Value;
  }
  if (FConnected) {
    SetConnected(false);
    SetConnected(true);
  }
}

bool TqvkCustomSQLite::GetConnected() const { return FConnected.load(); }

bool TqvkCustomSQLite::ConnectionOpen() const {
  std::lock_guard<std::recursive_mutex> g(FConnLock);
  return FConn.IsOpen();
}

namespace {
// One number a statement without parameters answers (0 when it answers none).
qint64 SingleNumber(sqlite3 *aDB, const char *aSQL) {
  sqlite3_stmt *st = nullptr;
  qint64 v = 0;
  if (sqlite3_prepare_v2(aDB, aSQL, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
    v = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  return v;
}
}  // namespace

void TqvkCustomSQLite::SizeForLargeFile() {
  // A large file (a terminal with years of records) is mostly tables whose key index takes each
  // new row at a random place: with the small cache every batch reads back the index pages it
  // changes, and with the default checkpoint interval every large batch is copied into the file
  // and flushed at once. A cache that holds a good part of the file and checkpoints spaced in
  // proportion (the journal may grow to half the file, at most 48 MiB, before it is copied back)
  // keep a row's cost flat as the file grows; small files keep the small cache.
  const qint64 pages = SingleNumber(FConn.Handle(), "PRAGMA page_count");
  if (pages < KLargeFilePages) return;
  const qint64 cacheKiB = std::min<qint64>(KLargeCacheKiB, pages * (SingleNumber(FConn.Handle(), "PRAGMA page_size") / 1024) / 4);
  if (cacheKiB > CacheSizeKiB()) FConn.Exec(QStringLiteral("PRAGMA cache_size=-%1").arg(cacheKiB));
  FConn.Exec(QStringLiteral("PRAGMA wal_autocheckpoint=%1").arg(std::clamp<qint64>(pages / 2, 1000, KLargeCheckpointPages)));
}

bool TqvkCustomSQLite::OpenConnection() {
  bool counted = false;
  try {
    const QString file = FileName();
    if (file.isEmpty()) throw ESQLiteError(SQLITE_CANTOPEN, QStringLiteral("no database file"));
    counted = true;
    if (!TqvkDescriptorBudget::DatabaseOpening(KDescriptorWaitMs))
      LogError(QStringLiteral("opening the database with the process's descriptors all but used up"));
    FConn.Open(file);
    // A write-ahead journal keeps the file whole through a crash; NORMAL syncs at checkpoints.
    // A file made just now holds nothing yet: its switch to the journal and its first batch (the
    // schema) wait for no disk flush; NORMAL follows once that batch is done.
    FConn.Exec(FFreshFile ? QStringLiteral("PRAGMA synchronous=OFF") : QStringLiteral("PRAGMA synchronous=NORMAL"));
    FConn.Exec(QStringLiteral("PRAGMA journal_mode=WAL"));
    // Thousands of databases may be open at once: each keeps a small page cache.
    FConn.Exec(QStringLiteral("PRAGMA cache_size=-%1").arg(std::max(16, CacheSizeKiB())));
    // The pages one batch changes stay in memory until it commits (up to this many): spilled
    // halfway, every large upload would write and flush the journal twice over.
    FConn.Exec(QStringLiteral("PRAGMA cache_spill=%1").arg(KSpillPages));
    SizeForLargeFile();
    sqlite3_busy_timeout(FConn.Handle(), BusyTimeoutMs);
  } catch (const ESQLiteError &e) {
    FConn.Close();
    if (counted) TqvkDescriptorBudget::DatabaseClosed();
    LogError(QStringLiteral("cannot open the database: ") + e.Message());
    return false;
  }
  FInfoCache.Clear();
  FLastUsedMs = SteadyMs();
  TqvkSQLiteWorkers::Instance().Opened(this);
  ConnectionOpened();
  // What opening read (the schema's pages) goes back now, as after every batch: thousands of
  // terminals registering at once would otherwise each hold it until their first batch.
  FConn.ClearCache();
  sqlite3_db_release_memory(FConn.Handle());
  return true;
}

void TqvkCustomSQLite::SetConnected(bool Value) {
  {
    // Waits for a running batch: the connection changes only between batches.
    std::lock_guard<std::recursive_mutex> g(FConnLock);
    if (Value == FConnected.load()) return;
    FInfoCache.Clear();
    if (!Value) {
      FConnected = false;
      if (FConn.IsOpen()) TqvkSQLiteWorkers::Instance().Closed(this);
      FConn.Close();
      // A caller must not wait for a connection nobody may open again.
      FTrans->ClearWaited();
    } else if (OpenConnection()) {
      FConnected = true;
    } else {
      FTrans->Clear();
    }
  }
  TqvkSQLiteWorkers::Instance().Schedule(this);
}

bool TqvkCustomSQLite::ExecDirect(const QString &aSQL) {
  std::lock_guard<std::recursive_mutex> g(FConnLock);
  try {
    FConn.Exec(aSQL);
    return true;
  } catch (const ESQLiteError &e) {
    LogError(e.Message() + QStringLiteral(" in: ") + aSQL);
    return false;
  }
}

TqvkSQLiteOnAddLog TqvkCustomSQLite::OnAddLog() const {
  std::lock_guard<std::mutex> g(FEventLock);
  return FOnAddLog;
}

void TqvkCustomSQLite::SetOnAddLog(const TqvkSQLiteOnAddLog &Value) {
  std::lock_guard<std::mutex> g(FEventLock);
  FOnAddLog = Value;
}

TqvkSQLiteOnAddLog TqvkCustomSQLite::OnError() const {
  std::lock_guard<std::mutex> g(FEventLock);
  return FOnError;
}

void TqvkCustomSQLite::SetOnError(const TqvkSQLiteOnAddLog &Value) {
  std::lock_guard<std::mutex> g(FEventLock);
  FOnError = Value;
}

void TqvkCustomSQLite::AddLog(const QString &S) const {
  if (const TqvkSQLiteOnAddLog log = OnAddLog()) log(S);
}

void TqvkCustomSQLite::LogError(const QString &S) const {
  const QString text = QStringLiteral("SQLite error: ") + S + QStringLiteral(" [") + FileName() + QLatin1Char(']');
  {
    std::lock_guard<std::mutex> g(FEventLock);
    FLastError = text;
  }
  AddLog(text);
  if (const TqvkSQLiteOnAddLog hook = OnError())
    hook(text);
  else
    qWarning().noquote() << text;
}

QString TqvkCustomSQLite::LastError() const {
  std::lock_guard<std::mutex> g(FEventLock);
  return FLastError;
}

bool TqvkCustomSQLite::OnWorker() const { return TqvkSQLiteWorkers::OnWorkerThread(); }

void TqvkCustomSQLite::Start() { TqvkSQLiteWorkers::Instance().Attach(this); }

void TqvkCustomSQLite::TerminatedSet() { TqvkSQLiteWorkers::Instance().Detach(this); }

// ------------------------------------------------------------------------------------------------
// Queue side

int TqvkCustomSQLite::Send(const QString &S, const TqvkSQLiteTransactionCallback &aCallback, bool aPriority) {
  return Send(S, {}, aCallback, aPriority);
}

int TqvkCustomSQLite::Send(const QString &S, const QVariantList &aParams, const TqvkSQLiteTransactionCallback &aCallback,
                           bool aPriority) {
  const int r = FTrans->Add(S, aParams, aCallback, aPriority);
  if (r >= 0) TqvkSQLiteWorkers::Instance().Schedule(this);
  return r;
}

bool TqvkCustomSQLite::SendAndWait(const QString &S, const QVariantList &aParams,
                                   const TqvkSQLiteTransactionCallback &aCallback, bool aPriority, bool aHere) {
  if (OnWorker()) {
    // A worker waiting for a statement could wait for itself (or for every worker).
    LogError(QStringLiteral("a synchronous call from a database worker would wait for itself: ") + S);
    return false;
  }
  TqvkSQLiteCallerGuard guard(*this);
  if (!GetConnected()) {
    LogError(QStringLiteral("the database is not open: ") + S);
    return false;
  }
  auto waiter = std::make_shared<TqvkSQLiteWaiter>();
  if (FTrans->Add(S, aParams, aCallback, aPriority, waiter) < 0) return false;
  // Closed between the look above and the queueing: the close has already failed the waited
  // statements, and must fail this one too.
  if (!GetConnected()) FTrans->ClearWaited();
  // A large call waits for a worker, whose priority is lower, unless the caller's own is as low
  // already: handing it over would only add the two switches between the threads.
  if (!aHere && gWorkerNice.load() > 0 && TThread::CurrentPriorityLowered() >= gWorkerNice.load()) aHere = true;
  if (!aHere || !TqvkSQLiteWorkers::Instance().RunHere(this)) TqvkSQLiteWorkers::Instance().Schedule(this);
  return waiter->Wait();
}

namespace {
enum TSyncKind { skCreate, skUpdate, skReplace, skQuery, skClearDB };
// The most lines of a synchronous call that runs on its caller's thread.
constexpr int KHereLines = 8;
}

bool TqvkCustomSQLite::SyncCall(const QString &Table, TStringList *S, TStringList *Aliases, const QString &aStatement,
                                const QVariantList &aParams, int aKind, bool aPriority) {
  TqvkSQLiteSyncCallbacks calls(Table, S, Aliases, OnAddLog(), [this](const QString &E) { LogError(E); },
                                &FInfoCache);
  TqvkSQLiteTransactionCallback callback;
  switch (aKind) {
  case skCreate:
    callback = [&calls](TSQLiteDatabase &c, TqvkSQLiteQuery &q) { return calls.CreateTableCallback(c, q); };
    break;
  case skUpdate:
    callback = [&calls](TSQLiteDatabase &c, TqvkSQLiteQuery &q) { return calls.UpdateTableCallback(c, q); };
    break;
  case skReplace:
    callback = [&calls](TSQLiteDatabase &c, TqvkSQLiteQuery &q) { return calls.ReplaceTableCallback(c, q); };
    break;
  case skQuery:
    callback = [&calls](TSQLiteDatabase &c, TqvkSQLiteQuery &q) { return calls.QueryTableCallback(c, q); };
    break;
  default:
    callback = [&calls](TSQLiteDatabase &c, TqvkSQLiteQuery &q) { return calls.ClearDBCallback(c, q); };
    break;
  }
  // A call of a few lines runs on the caller's thread when it can (see SendAndWait).
  const bool ok = SendAndWait(aStatement, aParams, callback, aPriority, !S || S->Count() <= KHereLines);
  // A failed read leaves no half-filled or stale result behind.
  if (!ok && aKind == skQuery && S) S->Clear();
  return ok;
}

bool TqvkCustomSQLite::CreateTable(const QString &Table, TStringList *S, TStringList *Aliases, bool aPriority) {
  if (!S) return false;
  return SyncCall(Table, S, Aliases, QStringLiteral("PRAGMA table_info(") + Table + QStringLiteral(");"), {}, skCreate,
                  aPriority);
}

bool TqvkCustomSQLite::CreateTableSet(const QList<QPair<QString, QStringList>> &aSchemas, TStringList *Aliases,
                                      const QStringList &aStatements) {
  if (aSchemas.isEmpty()) return true;
  const TqvkSQLiteOnAddLog log = OnAddLog();
  auto callback = [&](TSQLiteDatabase &c, TqvkSQLiteQuery &) {
    bool ok = true;
    for (const auto &schema : aSchemas) {
      TStringList lines;
      lines.AddStrings(schema.second);
      TqvkSQLiteSyncCallbacks calls(schema.first, &lines, Aliases, log, [this](const QString &E) { LogError(E); },
                                    &FInfoCache);
      try {
        TSQLiteSavepoint table(c);
        if (calls.BuildCreateTable(c, calls.Table(), &lines))
          table.Release();
        else
          ok = false;
      } catch (const ESQLiteError &e) {
        LogError(e.Message() + QStringLiteral(" in: ") + (e.SQL().isEmpty() ? schema.first : e.SQL()));
        ok = false;
      }
    }
    for (const QString &sql : aStatements) {
      try {
        TSQLiteSavepoint step(c);
        if (log) log(sql);
        c.Exec(sql);
        step.Release();
      } catch (const ESQLiteError &e) {
        LogError(e.Message() + QStringLiteral(" in: ") + sql);
        ok = false;
      }
    }
    return ok;
  };
  return SendAndWait(QStringLiteral("PRAGMA table_info(") + aSchemas.first().first + QStringLiteral(");"), {},
                     callback, false);
}

bool TqvkCustomSQLite::UpdateTable(const QString &Table, TStringList *S, TStringList *Aliases, bool aPriority) {
  if (!S) return false;
  return SyncCall(Table, S, Aliases, QStringLiteral("PRAGMA table_info(") + Table + QStringLiteral(");"), {}, skUpdate,
                  aPriority);
}

bool TqvkCustomSQLite::ReplaceTable(const QString &Table, TStringList *S, TStringList *Aliases, bool aPriority) {
  if (!S) return false;
  return SyncCall(Table, S, Aliases, QStringLiteral("PRAGMA table_info(") + Table + QStringLiteral(");"), {},
                  skReplace, aPriority);
}

bool TqvkCustomSQLite::QueryTable(const QString &Table, TStringList *S, TStringList *Aliases, const QString &Cols,
                                  const QString &Where, const QVariantList &aParams, bool aPriority) {
  if (!S) return false;
  QString table, unused;
  TqvkCustomStructAliases::ReplaceStruct(Aliases, TqvkCustomStrings::Trim(Table), QString(), table, unused);
  QString cols = TqvkCustomStrings::Trim(Cols);
  if (cols.isEmpty()) cols = QStringLiteral("*");
  QString where = Where;
  if (!where.isEmpty() && !where.contains(QLatin1String("WHERE "), Qt::CaseInsensitive))
    where = QStringLiteral(" WHERE ") + where;
  const QString sql = QStringLiteral("SELECT ") + cols + QStringLiteral(" FROM ") +
                      TqvkSQLiteAliases::QuoteName(table) + where + QLatin1Char(';');
  return SyncCall(Table, S, Aliases, sql, aParams, skQuery, aPriority);
}

bool TqvkCustomSQLite::Query(const QString &aQuery, TStringList *S, TStringList *Aliases, bool aPriority) {
  return Query(aQuery, {}, S, Aliases, aPriority);
}

bool TqvkCustomSQLite::Query(const QString &aQuery, const QVariantList &aParams, TStringList *S, TStringList *Aliases,
                             bool aPriority) {
  if (!S) return false;
  return SyncCall(QString(), S, Aliases, aQuery, aParams, skQuery, aPriority);
}

bool TqvkCustomSQLite::ClearDB(bool aPriority) {
  return SyncCall(QString(), nullptr, nullptr, QStringLiteral("SELECT name FROM sqlite_master WHERE type='table'"), {},
                  skClearDB, aPriority);
}

void TqvkCustomSQLite::SendForEachTable(const QString &aStatement, TStringList *S, bool aPriority) {
  if (!S) return;
  for (int i = 0; i < S->Count(); ++i) {
    const QString name = TqvkCustomStrings::Trim(S->Get(i));
    if (!name.isEmpty()) Send(aStatement + TqvkSQLiteAliases::QuoteName(name), {}, {}, aPriority);
  }
}

void TqvkCustomSQLite::DropTables(TStringList *S, TStringList *, bool aPriority) {
  SendForEachTable(QStringLiteral("DROP TABLE IF EXISTS "), S, aPriority);
}

void TqvkCustomSQLite::ClearTables(TStringList *S, TStringList *, bool aPriority) {
  SendForEachTable(QStringLiteral("DELETE FROM "), S, aPriority);
}

void TqvkCustomSQLite::DeleteFromTable(const QString &Table, const QString &Where, const QVariantList &aParams,
                                       bool) {
  QString sql = QStringLiteral("DELETE FROM ") + TqvkSQLiteAliases::QuoteName(TqvkCustomStrings::Trim(Table));
  if (!Where.isEmpty()) sql += QStringLiteral(" WHERE ") + Where;
  // Deletions keep their place among the writes: always the normal lane.
  Send(sql, aParams, {}, false);
}

// ------------------------------------------------------------------------------------------------
// Worker side

bool TqvkCustomSQLite::HasRunnableWork() const {
  return FConnected.load() && !Terminated() && FTrans->Count() > 0;
}

void TqvkCustomSQLite::RunOnWorker() {
  try {
    if (FCloseRequested) {
      FCloseRequested = false;
      std::lock_guard<std::recursive_mutex> g(FConnLock);
      // Work that came meanwhile keeps the connection.
      if (FConn.IsOpen() && FTrans->Count() == 0) {
        FInfoCache.Clear();
        TqvkSQLiteWorkers::Instance().Closed(this);
        FConn.Close();
      }
      return;
    }
    if (!FConnected.load() || Terminated()) return;
    std::unique_ptr<TqvkSQLiteTransaction> item = FTrans->Get();
    if (item) RunBatch(std::move(item));
    if (FFreshFile) {
      std::lock_guard<std::recursive_mutex> g(FConnLock);
      FFreshFile = false;
      if (FConn.IsOpen()) ExecDirect(QStringLiteral("PRAGMA synchronous=NORMAL"));
    }
    if (FTrans->Count() == 0) {
      // Nothing more to do for now: the pages this connection cached go back (the file system
      // keeps them at hand for the next batch) and so do its compiled statements (compiling one
      // again costs a few microseconds; kept, they cost some 20 KB a database, as much as its
      // schema), so that thousands of open databases cost little.
      std::lock_guard<std::recursive_mutex> g(FConnLock);
      if (FConn.IsOpen()) {
        FConn.ClearCache();
        sqlite3_db_release_memory(FConn.Handle());
      }
    }
  } catch (...) {
    // A worker must outlive anything a batch throws; the batch's callers were failed when their
    // statements were freed on the way out.
    LogError(QStringLiteral("a batch of statements was abandoned"));
  }
}

bool TqvkCustomSQLite::RunOne(TqvkSQLiteTransaction &aItem, bool aOwnSavepoint, bool *vThrew) {
  if (vThrew) *vThrew = true;
  try {
    std::optional<TSQLiteSavepoint> sp;
    if (aOwnSavepoint) sp.emplace(FConn);
    bool ok = true;
    if (aItem.Callback()) {
      TqvkSQLiteQuery query(FConn);
      query.SQL = aItem.Text();
      query.Params = aItem.Params();
      ok = aItem.Callback()(FConn, query);
    } else
      FConn.Exec(aItem.Text(), aItem.Params());
    if (sp) sp->Release();
    if (vThrew) *vThrew = false;
    return ok;
  } catch (const ESQLiteError &e) {
    LogError(e.Message() + QStringLiteral(" in: ") + (e.SQL().isEmpty() ? aItem.Text() : e.SQL()));
  } catch (const std::exception &e) {
    LogError(QString::fromLocal8Bit(e.what()) + QStringLiteral(" in: ") + aItem.Text());
  } catch (...) {
    LogError(QStringLiteral("unknown failure in: ") + aItem.Text());
  }
  return false;
}

void TqvkCustomSQLite::RunBatch(std::unique_ptr<TqvkSQLiteTransaction> aFirst) {
  // Consecutive statements share one transaction: many small writes cost one commit. Each
  // statement runs in its own savepoint, so one failure undoes only its own call. Callers
  // learn their result after the commit, which is when it is true.
  std::vector<std::pair<std::unique_ptr<TqvkSQLiteTransaction>, bool>> done;
  {
    std::lock_guard<std::recursive_mutex> g(FConnLock);
    FLastUsedMs = SteadyMs();
    // An idle connection that was closed opens again; when it cannot, the batch fails.
    if (!FConn.IsOpen() && !OpenConnection()) {
      aFirst->Finish(false);
      while (auto more = FTrans->Get()) more->Finish(false);
      return;
    }
    std::optional<TSQLiteTransactionScope> batch;
    const auto start = std::chrono::steady_clock::now();
    auto markFailed = [&done] {
      for (auto &d : done) d.second = false;
    };
    std::unique_ptr<TqvkSQLiteTransaction> item = std::move(aFirst);
    while (item) {
      if (!item->Callback() && NeedsAutocommit(item->Text())) {
        // Runs alone, outside any transaction of ours.
        if (batch) {
          FTrans->PutBack(std::move(item));
          break;
        }
        const bool ok = RunOne(*item, false);
        done.emplace_back(std::move(item), ok);
        break;
      }
      if (!batch && !FConn.InTransaction()) {
        try {
          batch.emplace(FConn);
        } catch (const ESQLiteError &e) {
          // Runs on without the shared transaction: each statement's savepoint commits itself.
          LogError(QStringLiteral("cannot begin a transaction: ") + e.Message());
        }
      }
      // A statement alone in its batch needs no savepoint of its own (two statements less to
      // compile and run for every upload): when it fails, the batch's transaction, which holds
      // its work and nothing else, is rolled back instead.
      const bool alone = batch && done.empty() && FTrans->Count() == 0;
      bool threw = false;
      const bool ok = RunOne(*item, !alone, &threw);
      done.emplace_back(std::move(item), ok);
      if (alone && threw) {
        batch.reset();
        break;
      }
      if (batch && !FConn.InTransaction()) {
        // SQLite rolled the whole transaction back (disk full, I/O error): nothing of it stands.
        LogError(QStringLiteral("the transaction was rolled back by SQLite"));
        markFailed();
        break;
      }
      if (Terminated() || int(done.size()) >= BatchMaxStatements ||
          std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(BatchMaxMs))
        break;
      item = FTrans->Get();
    }
    if (batch && FConn.InTransaction()) {
      try {
        batch->Commit();
      } catch (const ESQLiteError &e) {
        LogError(QStringLiteral("commit failed: ") + e.Message());
        markFailed();
      }
    }
  }
  for (auto &d : done) d.first->Finish(d.second);
}

// ================================================================================================
// The shared workers

TqvkSQLiteWorkers &TqvkSQLiteWorkers::Instance() {
  // Never freed: databases may outlive any object freed at exit, and the workers with them.
  static TqvkSQLiteWorkers *workers = new TqvkSQLiteWorkers();
  return *workers;
}

TqvkCustomSQLite *TqvkSQLiteWorkers::Current() { return tCurrentDB; }

bool TqvkSQLiteWorkers::OnWorkerThread() { return tOnWorker; }

int TqvkSQLiteWorkers::ThreadCount() const {
  std::lock_guard<std::mutex> g(FLock);
  return int(FThreads.size());
}

int TqvkSQLiteWorkers::OpenConnections() const {
  std::lock_guard<std::mutex> g(FLock);
  return int(FOpen.size());
}

void TqvkSQLiteWorkers::StartThreads() {
  if (!FThreads.empty()) return;
  int n = gWorkerCount.load();
  if (n <= 0) {
    cpu_set_t set;
    const int cores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set)
                                                                  : int(std::thread::hardware_concurrency());
    // Workers mostly wait for the disk while a batch commits: more of them than cores.
    n = std::clamp(4 * cores, 8, 16);
  }
  for (int i = 0; i < n; ++i) FThreads.emplace_back([this] { Loop(); });
}

void TqvkSQLiteWorkers::Attach(TqvkCustomSQLite *aDB) {
  std::lock_guard<std::mutex> g(FLock);
  StartThreads();
  aDB->FTakesWork = true;
  aDB->FDetached = false;
  if (aDB->HasRunnableWork() && Enqueue(aDB)) FCond.notify_one();
}

bool TqvkSQLiteWorkers::Enqueue(TqvkCustomSQLite *aDB) {
  if (!aDB->ClaimWorkerState(TqvkCustomSQLite::wsQueued)) return false;
  FReady.push_back(aDB);
  return true;
}

void TqvkSQLiteWorkers::NotifyDone() {
  std::lock_guard<std::mutex> g(FLock);
  FDoneCond.notify_all();
}

void TqvkSQLiteWorkers::Schedule(TqvkCustomSQLite *aDB) {
  // A database in a worker's hands (or in line) is looked at again when its batch ends: only the
  // caller that moves it out of idle takes the workers' lock.
  if (!aDB->FTakesWork || aDB->FDetached || aDB->FWorkerState.load() != TqvkCustomSQLite::wsIdle) return;
  if (!aDB->HasRunnableWork()) return;
  if (!aDB->ClaimWorkerState(TqvkCustomSQLite::wsQueued)) return;
  std::lock_guard<std::mutex> g(FLock);
  if (aDB->FDetached) {
    // Taken out of the workers' care meanwhile: it stays out of line.
    aDB->FWorkerState = TqvkCustomSQLite::wsIdle;
    return;
  }
  FReady.push_back(aDB);
  FCond.notify_one();
}

bool TqvkSQLiteWorkers::RunHere(TqvkCustomSQLite *aDB) {
  if (!aDB->FTakesWork || aDB->FDetached || aDB->FWorkerState.load() != TqvkCustomSQLite::wsIdle) return false;
  if (!aDB->HasRunnableWork()) return false;
  ++FRunning;
  if (!aDB->ClaimWorkerState(TqvkCustomSQLite::wsRunning)) {
    --FRunning;
    if (FDoneWaiters.load() > 0) NotifyDone();
    return false;
  }
  if (aDB->FDetached) {
    // Detach saw it idle and returned: nothing of this database may run any more.
    aDB->FWorkerState = TqvkCustomSQLite::wsIdle;
    --FRunning;
    if (FDoneWaiters.load() > 0) NotifyDone();
    return false;
  }
  // A worker for the time of the batch: a statement's callback that calls synchronously is
  // refused here as on a worker.
  TqvkCustomSQLite *const outerDB = tCurrentDB;
  const bool outerWorker = tOnWorker;
  tCurrentDB = aDB;
  tOnWorker = true;
  aDB->RunOnWorker();
  tCurrentDB = outerDB;
  tOnWorker = outerWorker;
  Finished(aDB, true);
  return true;
}

void TqvkSQLiteWorkers::Finished(TqvkCustomSQLite *aDB, bool aWake) {
  aDB->FLastUsedMs = SteadyMs();
  if (!aDB->FDetached && (aDB->FCloseRequested || aDB->HasRunnableWork())) {
    // At the back of the line: one busy database does not hold a worker for ever.
    std::lock_guard<std::mutex> g(FLock);
    aDB->FWorkerState = TqvkCustomSQLite::wsQueued;
    FReady.push_back(aDB);
    --FRunning;
    if (aWake) FCond.notify_one();
    FDoneCond.notify_all();
    return;
  }
  aDB->FWorkerState = TqvkCustomSQLite::wsIdle;
  --FRunning;
  // Statements queued after the look above found it running and left it to this batch.
  if (!aDB->FDetached && aDB->HasRunnableWork()) Schedule(aDB);
  if (FDoneWaiters.load() > 0) NotifyDone();
}

void TqvkSQLiteWorkers::Detach(TqvkCustomSQLite *aDB) {
  std::unique_lock<std::mutex> lk(FLock);
  aDB->FDetached = true;
  if (aDB->FWorkerState.load() == TqvkCustomSQLite::wsQueued) {
    FReady.erase(std::remove(FReady.begin(), FReady.end(), aDB), FReady.end());
    aDB->FWorkerState = TqvkCustomSQLite::wsIdle;
  }
  // A worker detaching the database it runs (from a callback) cannot wait for itself.
  if (tCurrentDB != aDB) {
    ++FDoneWaiters;
    FDoneCond.wait(lk, [aDB] { return aDB->FWorkerState.load() != TqvkCustomSQLite::wsRunning; });
    --FDoneWaiters;
  }
}

void TqvkSQLiteWorkers::Opened(TqvkCustomSQLite *aDB) {
  std::lock_guard<std::mutex> g(FLock);
  if (std::find(FOpen.begin(), FOpen.end(), aDB) == FOpen.end())
    FOpen.push_back(aDB);
  else
    TqvkDescriptorBudget::DatabaseClosed(); // counted once already
  // Beyond what the process's descriptors allow (three per connection), the connection unused
  // longest is closed; it opens again when it has work.
  const int cap = TqvkCustomSQLite::MaxOpenConnections();
  if (int(FOpen.size()) <= cap) return;
  TqvkCustomSQLite *oldest = nullptr;
  for (TqvkCustomSQLite *db : FOpen)
    if (db != aDB && db->FTakesWork && !db->FDetached && db->FWorkerState.load() == TqvkCustomSQLite::wsIdle &&
        (!oldest || db->FLastUsedMs < oldest->FLastUsedMs))
      oldest = db;
  if (!oldest || !oldest->ClaimWorkerState(TqvkCustomSQLite::wsQueued)) return;
  oldest->FCloseRequested = true;
  FReady.push_back(oldest);
  FCond.notify_one();
}

void TqvkSQLiteWorkers::Closed(TqvkCustomSQLite *aDB) {
  std::lock_guard<std::mutex> g(FLock);
  const auto it = std::find(FOpen.begin(), FOpen.end(), aDB);
  if (it == FOpen.end()) return;
  *it = FOpen.back();
  FOpen.pop_back();
  TqvkDescriptorBudget::DatabaseClosed();
}

void TqvkSQLiteWorkers::CloseIdleConnections(int aTimeoutMs) {
  std::unique_lock<std::mutex> lk(FLock);
  int closes = 0;
  for (TqvkCustomSQLite *db : FOpen)
    if (db->FTakesWork && !db->FDetached && db->ClaimWorkerState(TqvkCustomSQLite::wsQueued)) {
      db->FCloseRequested = true;
      FReady.push_back(db);
      ++closes;
    }
  if (closes == 0) return;
  FCond.notify_all();
  // Done when the line is empty and nobody runs anything (work that came meanwhile included).
  ++FDoneWaiters;
  FDoneCond.wait_for(lk, std::chrono::milliseconds(std::max(0, aTimeoutMs)),
                     [this] { return FReady.empty() && FRunning.load() == 0; });
  --FDoneWaiters;
}

void TqvkSQLiteWorkers::RequestIdleCloses(std::unique_lock<std::mutex> &) {
  const int idle = gIdleCloseMs.load();
  const qint64 now = SteadyMs();
  if (idle <= 0 || now - FLastSweepMs < std::min(idle, 1000)) return;
  FLastSweepMs = now;
  int closes = 0;
  for (TqvkCustomSQLite *db : FOpen)
    if (db->FTakesWork && !db->FDetached && db->FWorkerState.load() == TqvkCustomSQLite::wsIdle &&
        now - db->FLastUsedMs >= idle && db->ClaimWorkerState(TqvkCustomSQLite::wsQueued)) {
      // Closed by a worker like a batch: nothing else runs on the connection meanwhile.
      db->FCloseRequested = true;
      FReady.push_back(db);
      ++closes;
    }
  // Only as many workers woken as there are closes (the caller takes one itself).
  for (int i = 1; i < closes && i < int(FThreads.size()); ++i) FCond.notify_one();
}

void TqvkSQLiteWorkers::Loop() {
  tOnWorker = true;
  pthread_setname_np(pthread_self(), "sqlite-worker");
  TThread::LowerCurrentPriority(gWorkerNice.load());
  std::unique_lock<std::mutex> lk(FLock);
  for (;;) {
    RequestIdleCloses(lk);
    if (FReady.empty()) {
      FCond.wait_for(lk, std::chrono::milliseconds(1000));
      continue;
    }
    TqvkCustomSQLite *db = FReady.front();
    FReady.pop_front();
    db->FWorkerState = TqvkCustomSQLite::wsRunning;
    ++FRunning;
    lk.unlock();
    tCurrentDB = db;
    db->RunOnWorker();
    tCurrentDB = nullptr;
    Finished(db, false);
    lk.lock();
  }
}
