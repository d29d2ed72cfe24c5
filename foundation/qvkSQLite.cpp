#include "qvkSQLite.h"

#include <sys/stat.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QtDebug>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "qvkDescriptors.h"
#include "qvkSQLiteDbFile.h"
#include "qvkSQLiteText.h"
#include "thread.h"

using namespace qvksqlite;

namespace {
// Statements that manage transactions or the journal themselves cannot run inside our batch.
bool NeedsAutocommit(const QString &S) {
  static const QSet<QString> words = {"BEGIN",     "COMMIT", "END",    "ROLLBACK", "SAVEPOINT",
                                      "RELEASE",   "VACUUM", "ATTACH", "DETACH",   "PRAGMA"};
  return words.contains(FirstWord(S));
}
} // namespace

// ================================================================================================
// Calls confirmed outside only once on disk

namespace {
thread_local TqvkSQLiteDurableScope *tDurable = nullptr;
} // namespace

TqvkSQLiteDurableScope::TqvkSQLiteDurableScope() : FOuter(tDurable) { tDurable = this; }

TqvkSQLiteDurableScope::~TqvkSQLiteDurableScope() { tDurable = FOuter; }

TqvkSQLiteDurableScope *TqvkSQLiteDurableScope::Current() { return tDurable; }

TqvkOutcomePtr TqvkSQLiteDurableScope::NewCall() {
  FCalls.push_back(std::make_shared<TqvkOutcome>());
  return FCalls.back();
}

TqvkOutcomePtr TqvkSQLiteDurableScope::Outcome() const {
  if (FCalls.empty()) return nullptr;
  if (FCalls.size() == 1) return FCalls.front();
  // All of them: the last one set sets it.
  auto all = std::make_shared<TqvkOutcome>();
  auto left = std::make_shared<std::atomic<int>>(int(FCalls.size()));
  auto ok = std::make_shared<std::atomic<bool>>(true);
  for (const TqvkOutcomePtr &call : FCalls)
    call->OnSet([all, left, ok](bool aOk) {
      if (!aOk) *ok = false;
      if (left->fetch_sub(1) == 1) all->Set(ok->load());
    });
  return all;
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
// Pages a connection keeps changed in memory before it writes them out in mid-batch (8 MiB of 4 KiB
// pages).
constexpr int KSpillPages = 2048;
// How long an open waits for the sockets under way to leave it descriptors: they end by the
// thousand a second, and an open that fails for want of one would leave the database closed.
constexpr int KDescriptorWaitMs = 10000;
// Compiled statements a connection keeps between its batches besides the transactions' own.
constexpr int KKeptStatements = 2;
// Files of at least this many pages are sized as large ones (see SizeForLargeFile).
constexpr qint64 KLargeFilePages = 4096;
constexpr qint64 KLargeCacheKiB = 32768;
constexpr qint64 KLargeCheckpointPages = 12288;
// The journal's pages between checkpoints while large commits come in (an upload of many records),
// in other files (SQLite's own default).
constexpr int KLargeCommitCheckpointPages = 1000;
} // namespace

TqvkCustomSQLite::TqvkCustomSQLite() : FTrans(std::make_unique<TqvkCustomSQLiteTransactionList>()) {
  TSQLiteDatabase::ConfigureLibrary();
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
  CloseConnection();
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
  if (cacheKiB > FWorkers->Options().CacheSizeKiB) FConn.Exec(QStringLiteral("PRAGMA cache_size=-%1").arg(cacheKiB));
  FCheckpointPages = int(std::clamp<qint64>(pages / 2, KLargeCommitCheckpointPages, KLargeCheckpointPages));
}

namespace {
// Switches the connection to the write-ahead journal; false when it stays with another. Throws
// ESQLiteError when the switch fails.
bool SwitchedToWal(TSQLiteDatabase &aConn) {
  TSQLiteStatement st(aConn.Handle(), QStringLiteral("PRAGMA journal_mode=WAL"));
  return st.Step() && st.ColumnText(0).compare(QLatin1String("wal"), Qt::CaseInsensitive) == 0;
}

// A journal file beside the file (empty or not).
bool JournalExists(const QString &aFile) {
  struct stat st {};
  return ::stat((QFile::encodeName(aFile) + "-wal").constData(), &st) == 0;
}

// No journal beside the file, or an empty one: the journal starts anew at this opening.
bool JournalStartsEmpty(const QString &aFile) {
  struct stat st {};
  const QByteArray wal = QFile::encodeName(aFile) + "-wal";
  if (::stat(wal.constData(), &st) != 0) return errno == ENOENT;
  return S_ISREG(st.st_mode) && st.st_size == 0;
}
}  // namespace

void TqvkCustomSQLite::CloseConnection() {
  std::lock_guard<std::recursive_mutex> g(FConnLock);
  if (!FConn.IsOpen()) return;
  FWorkers->Closed(this);
  // Closed before its quiet batch was settled (a write outside the queue, or a close between
  // that batch and its end): the closing checkpoint flushes the journal first, as under NORMAL.
  if (FQuietBatch.exchange(false)) ExecDirect(QStringLiteral("PRAGMA synchronous=NORMAL"));
  // The close checkpoints the journal itself.
  FCheckpointWanted = false;
  FConn.Close();
  NoteClosedFile();
}

namespace {
bool StatOf(const QString &aFile, struct stat &vStat) { return ::stat(QFile::encodeName(aFile).constData(), &vStat) == 0; }

// The folder of aFile made again when it is gone (removed with the files in it while the server
// had them); true for the one caller that made it, so that it is said once however many
// databases it held. vFolder: the folder.
bool MadeFolderAgain(const QString &aFile, QString &vFolder) {
  vFolder = QFileInfo(aFile).absolutePath();
  struct stat st {};
  if (StatOf(vFolder, st)) return false;
  QDir().mkpath(QFileInfo(vFolder).absolutePath());
  return ::mkdir(QFile::encodeName(vFolder).constData(), 0777) == 0;
}
}  // namespace

void TqvkCustomSQLite::NoteClosedFile() {
  struct stat st {};
  FClosedMark = {};
  if (!FCheckOnOpen || !StatOf(FileName(), st)) return;
  FClosedMark = {true, quint64(st.st_dev), quint64(st.st_ino), qint64(st.st_size),
                 qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

bool TqvkCustomSQLite::ChangedSinceClosed(const QString &aFile) const {
  struct stat st {};
  if (!FClosedMark.Valid || !StatOf(aFile, st)) return true;
  return FClosedMark.Dev != quint64(st.st_dev) || FClosedMark.Ino != quint64(st.st_ino) ||
         FClosedMark.Size != qint64(st.st_size) ||
         FClosedMark.MtimeNs != qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

bool TqvkCustomSQLite::FileMoved() {
  int moved = 0;
  return FConn.IsOpen() && sqlite3_file_control(FConn.Handle(), "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK &&
         moved != 0;
}

bool TqvkCustomSQLite::IndexBroke() {
  int broken = 0;
  return FConn.IsOpen() &&
         sqlite3_file_control(FConn.Handle(), "main", qvksqlite::KIndexBrokenFileControl, &broken) == SQLITE_OK &&
         broken != 0;
}

void TqvkCustomSQLite::LoseFile() {
  std::lock_guard<std::recursive_mutex> g(FConnLock);
  FConnected = false;
  FInfoCache.Clear();
  CloseConnection();
  // Callers waiting now learn it; statements sent without waiting stay for a new file.
  FTrans->ClearWaited();
  FileLost();
}

void TqvkCustomSQLite::SetAside(const QString &aFile, const QString &aWhy) {
  const QString stamp = DateTimeToQDateTime(FWorkers->Clock().WallNow()).toString(QStringLiteral("yyyyMMdd-HHmmss"));
  QString aside = aFile + QStringLiteral(".damaged-") + stamp;
  for (int n = 2; QFileInfo::exists(aside); ++n) aside = aFile + QStringLiteral(".damaged-") + stamp + QLatin1Char('-') + QString::number(n);
  const QByteArray from = QFile::encodeName(aFile), to = QFile::encodeName(aside);
  if (::rename(from.constData(), to.constData()) != 0) {
    LogError(QStringLiteral("the database file is damaged (") + aWhy + QStringLiteral(") and could not be set aside: ") +
             QString::fromLocal8Bit(std::strerror(errno)));
    return;
  }
  // Its journal holds its latest commits: it goes along, under the name SQLite looks for beside
  // the file set aside. The index is rebuilt by whoever opens that file.
  ::rename((from + "-wal").constData(), (to + "-wal").constData());
  ::unlink((from + "-shm").constData());
  {
    std::lock_guard<std::mutex> e(FEventLock);
    FSetAside = aside;
  }
  FClosedMark = {};
  LogNote(QStringLiteral("the database file is damaged (") + aWhy + QStringLiteral("): set aside as ") + aside);
}

QString TqvkCustomSQLite::SetAsideFile() const {
  std::lock_guard<std::mutex> g(FEventLock);
  return FSetAside;
}

QString TqvkCustomSQLite::TakeSetAsideFile() {
  std::lock_guard<std::mutex> g(FEventLock);
  QString r;
  r.swap(FSetAside);
  return r;
}

void TqvkCustomSQLite::EndQuietBatch() {
  std::lock_guard<std::recursive_mutex> g(FConnLock);
  // Batches that only read leave the journal empty, and its head unwritten: the first batch that
  // writes is still the one that need not flush it (a first contact reads before it writes, and
  // its first write would flush the journal's head and the folder's entry of it).
  if (FQuietBatch.load() && FConn.IsOpen() && FWalJournal && JournalStartsEmpty(FileName())) return;
  if (!FQuietBatch.exchange(false)) return;
  FFreshFile = false;
  if (!FConn.IsOpen()) return;
  ExecDirect(QStringLiteral("PRAGMA synchronous=NORMAL"));
  FAutoCheckpoint = true;
}

int TqvkCustomSQLite::WalCommitted(void *aSelf, sqlite3 *aDB, const char *aName, int aFrames) {
  // Called by SQLite after each commit, on the connection's thread, with the journal's frames.
  auto *self = static_cast<TqvkCustomSQLite *>(aSelf);
  // The journal started anew with this commit when it holds fewer frames than before.
  const int added = aFrames >= self->FWalFrames ? aFrames - self->FWalFrames : aFrames;
  self->FWalFrames = aFrames;
  if (!self->FAutoCheckpoint) return SQLITE_OK;
  // Small commits (a terminal's records as they come) keep the journal small: thousands of
  // terminals each write a few pages a second, and a journal left to grow to SQLite's default
  // of 1,000 pages (4 MiB) before its checkpoint costs that much disk for every one of them. A
  // large commit (an upload of many records) spaces them as before, or further for a large file.
  const int spacing = added >= JournalCheckpointPages ? self->FCheckpointPages : JournalCheckpointPages;
  // Run after the batch by a worker of the pool (RunWantedCheckpoint): it waits for the disk
  // (the journal, then the file), and a caller whose small call ran on its own thread (a
  // terminal's upload) must not wait for that. The next commit after it starts the journal anew
  // (when nothing was left behind) and cuts its file back to the journal size limit.
  if (aFrames >= spacing) self->FCheckpointWanted = true;
  (void)aDB;
  (void)aName;
  return SQLITE_OK;
}

int TqvkCustomSQLite::AutoCheckpointPages() const {
  std::lock_guard<std::recursive_mutex> g(FConnLock);
  return FAutoCheckpoint && FConn.IsOpen() ? JournalCheckpointPages : 0;
}

int TqvkCustomSQLite::LargeCommitCheckpointPages() const {
  std::lock_guard<std::recursive_mutex> g(FConnLock);
  return FCheckpointPages;
}

TqvkCustomSQLite::TOpening TqvkCustomSQLite::OpenConnection(bool aMayCreate) {
  bool counted = false;
  const QString file = FileName();
  bool check = false;
  // What SQLite reports of the file while it is opened and checked.
  FDamageSeen = false;
  qvksqlite::TDamageWatch watch(FDamageSeen);
  try {
    if (file.isEmpty()) throw ESQLiteError(SQLITE_CANTOPEN, QStringLiteral("no database file"));
    if (!FWorkers) throw ESQLiteError(SQLITE_MISUSE, QStringLiteral("no worker pool"));
    if (!aMayCreate && !QFileInfo::exists(file)) {
      LogError(QStringLiteral("the database file vanished (deleted or moved away while the server had it): nothing "
                              "more is written or confirmed until it is made anew"));
      return opVanished;
    }
    struct stat st {};
    if (FCheckOnOpen && StatOf(file, st) && !S_ISREG(st.st_mode)) {
      // A folder (or anything else that is no file) where the database belongs can never be opened:
      // it is set aside as a damaged file is, so that a new file takes its place.
      SetAside(file, S_ISDIR(st.st_mode) ? QStringLiteral("a folder, not a database file")
                                         : QStringLiteral("not a regular file"));
      FCheckNextOpen = true;
      return opDamaged;
    }
    // Its folder removed under it (the whole folder of a server's databases, say): made anew as it
    // was made at the first opening; the file is then made as a vanished one is.
    if (QString folder; aMayCreate && MadeFolderAgain(file, folder))
      LogNote(QStringLiteral("the database folder %1 was gone (removed while the server had it): made anew").arg(folder));
    // A file not made just now is checked at the first opening, after a report of damage, and when
    // it changed while closed.
    check = FCheckOnOpen && !FFreshFile && (FCheckNextOpen || ChangedSinceClosed(file));
    // Short of descriptors: connections unused longest make room rather than wait to be idle.
    FWorkers->MakeRoom(this);
    counted = true;
    // The closes that make room wait for a worker, and every worker may be opening a database
    // too: an opening that waits for room runs them itself.
    if (!TqvkDescriptorBudget::DatabaseOpening(FWorkers->Clock(), KDescriptorWaitMs, [this] { return FWorkers->RunRoomCloseHere(); }))
      LogError(QStringLiteral("opening the database with the process's descriptors all but used up"));
    FConn.SetStatementCacheSize(FWorkers->Options().StatementCacheSize);
    // A write-ahead journal keeps the file whole through a crash; NORMAL syncs at checkpoints.
    // The first batch after an opening that writes (with those before it, which only read) waits
    // for no disk flush when nothing can be lost by it:
    // - a file made just now holds nothing yet (its switch to the journal, its schema);
    // - a journal that starts empty holds no earlier frames that its head, half written at a
    //   power cut, could bring back. NORMAL would flush that head and the folder's entry of the
    //   journal at the first write of every opening (two disk flushes each, which thousands of
    //   terminals coming back at once wait for one after the other); its first checkpoint flushes
    //   both anyway, before any of it is copied into the file.
    // No checkpoint runs until that batch is done (it would copy pages not flushed yet); NORMAL and
    // the checkpoints follow it. A commit waits for the disk in neither case.
    FQuietBatch = FFreshFile || JournalStartsEmpty(file);
    const bool journalMade = !JournalExists(file);
    FConn.Open(file, aMayCreate);
    FConn.Exec(FQuietBatch ? QStringLiteral("PRAGMA synchronous=OFF") : QStringLiteral("PRAGMA synchronous=NORMAL"));
    FWalJournal = SwitchedToWal(FConn);
    {
      // What a commit confirmed outside is flushed in (see TqvkSQLiteDurableScope): a journal made
      // at this opening, or a file made just now, must have its folder's entry on disk too.
      const char *db = sqlite3_db_filename(FConn.Handle(), "main");
      FFlushFallback = QByteArray(db ? db : "");
      FFlushPath = FWalJournal && db ? QByteArray(sqlite3_filename_wal(db)) : FFlushFallback;
      FFolderPath = QFile::encodeName(QFileInfo(QFile::decodeName(FFlushFallback)).absolutePath());
      FFlushFolder = FFreshFile || (FWalJournal && journalMade);
      FFlushFile = FFreshFile;
    }
    if (!FWalJournal && FQuietBatch && !FFreshFile) {
      // Left with a rollback journal (the file could not take the other): that journal must be
      // flushed before a page of the file is overwritten.
      FQuietBatch = false;
      FConn.Exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
    }
    // Thousands of databases may be open at once: each keeps a small page cache.
    FConn.Exec(QStringLiteral("PRAGMA cache_size=-%1").arg(std::max(16, FWorkers->Options().CacheSizeKiB)));
    // The pages one batch changes stay in memory until it commits (up to this many): spilled
    // halfway, every large upload would write and flush the journal twice over.
    FConn.Exec(QStringLiteral("PRAGMA cache_spill=%1").arg(KSpillPages));
    FCheckpointPages = KLargeCommitCheckpointPages;
    SizeForLargeFile();
    // The journal's file is cut back to this size when it starts anew after a checkpoint (else it
    // keeps the largest size it ever reached until the connection closes).
    FConn.Exec(QStringLiteral("PRAGMA journal_size_limit=%1")
                   .arg(qint64(JournalCheckpointPages) * (SingleNumber(FConn.Handle(), "PRAGMA page_size") + 24) + 32));
    FWalFrames = 0;
    FAutoCheckpoint = !FQuietBatch;
    sqlite3_wal_hook(FConn.Handle(), WalCommitted, this);
    sqlite3_busy_timeout(FConn.Handle(), BusyTimeoutMs);
    if (check) {
      // Every page read once (a few milliseconds a megabyte); the first problem found, if any.
      TSQLiteStatement st(FConn.Handle(), QStringLiteral("PRAGMA quick_check(1)"));
      const QString verdict = st.Step() ? st.ColumnText(0) : QString();
      if (verdict != QLatin1String("ok"))
        throw ESQLiteError(SQLITE_CORRUPT,
                           QStringLiteral("the check found: ") + verdict.left(200).simplified());
      FCheckNextOpen = false;
    }
  } catch (const ESQLiteError &e) {
    FConn.Close();
    if (counted) TqvkDescriptorBudget::DatabaseClosed();
    if (FCheckOnOpen && (qvksqlite::IsDamageCode(e.Code()) || FDamageSeen.load()) && QFileInfo::exists(file)) {
      SetAside(file, e.Message());
      FDamageSeen = false;
      FCheckNextOpen = true;
      return opDamaged;
    }
    LogError(QStringLiteral("cannot open the database: ") + e.Message());
    return opFailed;
  }
  // A file made here is as it should be: checked only when it changes while closed or is
  // reported malformed.
  if (FFreshFile) FCheckNextOpen = false;
  FInfoCache.Clear();
  MarkUsed(NowMs());
  FWorkers->Opened(this);
  ConnectionOpened();
  // What opening read (the schema's pages) goes back now, as after every batch: thousands of
  // terminals registering at once would otherwise each hold it until their first batch.
  FConn.ClearCache();
  sqlite3_db_release_memory(FConn.Handle());
  return opOpen;
}

void TqvkCustomSQLite::SetConnected(bool Value) {
  {
    // Waits for a running batch: the connection changes only between batches.
    std::lock_guard<std::recursive_mutex> g(FConnLock);
    if (Value == FConnected.load()) return;
    FInfoCache.Clear();
    if (!Value) {
      FConnected = false;
      CloseConnection();
      // A caller must not wait for a connection nobody may open again.
      FTrans->ClearWaited();
    } else if (OpenConnection(true) == opOpen) {
      FConnected = true;
    } else {
      FTrans->Clear();
    }
  }
  if (FWorkers) FWorkers->Schedule(this);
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

void TqvkCustomSQLite::Report(const QString &aText) const {
  AddLog(aText);
  if (const TqvkSQLiteOnAddLog hook = OnError())
    hook(aText);
  else
    qWarning().noquote() << aText;
  if (FWorkers && FWorkers->Options().OnReport) FWorkers->Options().OnReport(aText);
}

void TqvkCustomSQLite::LogNote(const QString &S) const {
  Report(QStringLiteral("SQLite: ") + S + QStringLiteral(" [") + FileName() + QLatin1Char(']'));
}

void TqvkCustomSQLite::LogError(const QString &S) const {
  const QString text = QStringLiteral("SQLite error: ") + S + QStringLiteral(" [") + FileName() + QLatin1Char(']');
  {
    std::lock_guard<std::mutex> g(FEventLock);
    FLastError = text;
  }
  Report(text);
}

QString TqvkCustomSQLite::LastError() const {
  std::lock_guard<std::mutex> g(FEventLock);
  return FLastError;
}

bool TqvkCustomSQLite::OnWorker() const { return TqvkSQLiteWorkers::OnWorkerThread(); }

void TqvkCustomSQLite::Start() {
  if (!FWorkers) throw std::logic_error("a database is made with its worker pool (Create)");
  FWorkers->Attach(this);
}

void TqvkCustomSQLite::TerminatedSet() {
  if (FWorkers) FWorkers->Detach(this);
}

// ------------------------------------------------------------------------------------------------
// Queue side

int TqvkCustomSQLite::Send(const QString &S, const TqvkSQLiteTransactionCallback &aCallback, bool aPriority) {
  return Send(S, {}, aCallback, aPriority);
}

int TqvkCustomSQLite::Send(const QString &S, const QVariantList &aParams, const TqvkSQLiteTransactionCallback &aCallback,
                           bool aPriority) {
  const int r = FTrans->Add(S, aParams, aCallback, aPriority);
  if (r >= 0 && FWorkers) FWorkers->Schedule(this);
  return r;
}

int TqvkCustomSQLite::SendNotified(const QString &S, const TqvkSQLiteTransactionCallback &aCallback,
                                   std::function<void(bool aOk)> aOnEnd) {
  auto end = std::make_shared<TqvkSQLiteWaiter>(std::move(aOnEnd));
  const int r = FTrans->Add(S, {}, aCallback, false, end);
  if (r < 0) return r;
  if (!GetConnected()) FTrans->ClearWaited();
  if (FWorkers) FWorkers->Schedule(this);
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
  TqvkSQLiteDurableScope *durable = TqvkSQLiteDurableScope::Current();
  if (FTrans->Add(S, aParams, aCallback, aPriority, waiter, durable ? durable->NewCall() : nullptr) < 0) return false;
  // Closed between the look above and the queueing: the close has already failed the waited
  // statements, and must fail this one too.
  if (!GetConnected()) FTrans->ClearWaited();
  // A large call waits for a worker, whose priority is lower, unless the caller's own is as low
  // already: handing it over would only add the two switches between the threads.
  const int nice = FWorkers->Options().WorkerNice;
  if (!aHere && nice > 0 && TThread::CurrentPriorityLowered() >= nice) aHere = true;
  if (!aHere || !FWorkers->RunHere(this)) FWorkers->Schedule(this);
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
  calls.SetMaxAddedColumns(MaxAddedColumns());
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
  QList<bool> done;
  const bool ran = RunSteps(QStringLiteral("PRAGMA table_info(") + aSchemas.first().first + QStringLiteral(");"),
                            {CreateTableSetStep(aSchemas, Aliases, aStatements)}, &done);
  return ran && done.value(0);
}

namespace {
// One entry of sqlite_master.
struct TSchemaEntry {
  QString Type, Name, Table, SQL;
  bool HasSQL = false; // an automatic index has none
};

// The schema of a file, in the order of type and name, so that the same schema reads the same
// in any file.
QList<TSchemaEntry> SchemaEntries(TSQLiteDatabase &c) {
  TSQLiteStatement &st =
      c.Cached(QStringLiteral("SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY type, name"));
  TStatementUse use{st};
  QList<TSchemaEntry> r;
  while (st.Step())
    r.append({st.ColumnText(0), st.ColumnText(1), st.ColumnText(2), st.ColumnText(3), !st.ColumnIsNull(3)});
  return r;
}

// The same as one text, each part preceded by its length: two schemas read the same only when
// they are the same.
QString SchemaText(const QList<TSchemaEntry> &aEntries) {
  QString r;
  for (const TSchemaEntry &e : aEntries) {
    AppendPart(r, e.Type);
    AppendPart(r, e.Name);
    AppendPart(r, e.Table);
    r += e.HasSQL ? QLatin1Char('+') : QLatin1Char('-');
    AppendPart(r, e.SQL);
  }
  return r;
}

// Texts worked out once in this process, by their key. Bounded: files whose tables gained columns
// of their own each read differently.
class TKeptTexts {
public:
  bool Find(const QString &aKey, QStringList *vTexts = nullptr) {
    std::lock_guard<std::mutex> g(FLock);
    const auto it = FTexts.constFind(aKey);
    if (it == FTexts.constEnd()) return false;
    if (vTexts) *vTexts = *it;
    return true;
  }
  void Insert(const QString &aKey, const QStringList &aTexts = {}) {
    std::lock_guard<std::mutex> g(FLock);
    if (FTexts.size() >= KMost && !FTexts.contains(aKey)) FTexts.clear();
    FTexts.insert(aKey, aTexts);
  }

private:
  static constexpr qsizetype KMost = 256;
  std::mutex FLock;
  QHash<QString, QStringList> FTexts;
};

// Schemas found complete by a check in this process, each with the table set it was checked
// for: the same check of a file whose schema reads the same finds nothing to add.
TKeptTexts &CheckedSchemas() {
  static TKeptTexts s;
  return s;
}

// The stored CREATE text each table emptied at an opening would be made with, by table set: the
// same for every terminal of a kind, and worked out at every opening otherwise.
TKeptTexts &FreshCreateTexts() {
  static TKeptTexts s;
  return s;
}
} // namespace

TqvkSQLiteStep TqvkCustomSQLite::CreateTableSetStep(const QList<QPair<QString, QStringList>> &aSchemas,
                                                    TStringList *Aliases, const QStringList &aStatements,
                                                    const QStringList &aEmptied) {
  // What the schema check is for: the tables and their lines (an alias table makes its own
  // names, and is never taken as known).
  QString setKey;
  if (!Aliases) {
    for (const auto &schema : aSchemas)
      setKey += schema.first + QLatin1Char('\t') + schema.second.join(QLatin1Char('\t')) + QLatin1Char('\n');
    setKey += QLatin1Char('\n');
  }
  return [this, aSchemas, Aliases, aStatements, aEmptied, setKey](TSQLiteDatabase &c) {
    const TqvkSQLiteOnAddLog log = OnAddLog();
    bool ok = true;
    auto run = [&](const QString &sql) {
      try {
        TSQLiteSavepoint step(c);
        if (log) log(sql);
        c.Exec(sql);
        step.Release();
      } catch (const ESQLiteError &e) {
        LogError(e.Message() + QStringLiteral(" in: ") + sql);
        ok = false;
      }
    };
    QList<TSchemaEntry> schema;
    if (!aEmptied.isEmpty() || !setKey.isEmpty()) schema = SchemaEntries(c);
    if (!aEmptied.isEmpty()) {
      // A table emptied at every opening whose layout is exactly the one it would be made with
      // (no column of its own, no index or trigger beside its key) is emptied in place: the
      // same table, and no change of the schema. Any other is dropped, to be made anew.
      // Without a table set (an alias table makes its own names) nothing is kept.
      const QString freshKey = setKey.isEmpty() ? QString() : setKey + aEmptied.join(QLatin1Char('\t'));
      QStringList freshTexts;
      if (freshKey.isEmpty() || !FreshCreateTexts().Find(freshKey, &freshTexts)) {
        for (const QString &table : aEmptied) {
          QString fresh;
          for (const auto &s : aSchemas)
            if (s.first.compare(table, Qt::CaseInsensitive) == 0) {
              TStringList lines;
              lines.AddStrings(s.second);
              const TqvkSQLiteSyncCallbacks calls(s.first, &lines, Aliases, {});
              fresh = TqvkSQLiteSyncCallbacks::StoredCreateText(calls.CreateTableSQL(s.first, &lines));
              break;
            }
          freshTexts << fresh;
        }
        if (!freshKey.isEmpty()) FreshCreateTexts().Insert(freshKey, freshTexts);
      }
      bool changed = false;
      for (qsizetype t = 0; t < aEmptied.size(); ++t) {
        const QString &table = aEmptied[t];
        const QString &fresh = freshTexts[t];
        bool exists = false, same = !fresh.isEmpty();
        for (const TSchemaEntry &e : schema) {
          if (e.Table.compare(table, Qt::CaseInsensitive) != 0) continue;
          if (e.Type == QLatin1String("table"))
            exists = true, same = same && e.HasSQL && e.SQL == fresh;
          else if (e.HasSQL)
            same = false;
        }
        if (!exists) continue;
        if (same)
          run(QStringLiteral("DELETE FROM ") + TqvkSQLiteAliases::QuoteName(table));
        else {
          run(QStringLiteral("DROP TABLE IF EXISTS ") + TqvkSQLiteAliases::QuoteName(table));
          changed = true;
        }
      }
      if (changed && !setKey.isEmpty()) schema = SchemaEntries(c);
    }
    // A schema this process has checked complete for the same tables needs no check.
    const QString checkedKey = setKey.isEmpty() ? QString() : setKey + SchemaText(schema);
    const bool known = !checkedKey.isEmpty() && CheckedSchemas().Find(checkedKey);
    bool checked = true;
    for (qsizetype i = 0; i < aSchemas.size() && !known; ++i) {
      const auto &s = aSchemas[i];
      TStringList lines;
      lines.AddStrings(s.second);
      TqvkSQLiteSyncCallbacks calls(s.first, &lines, Aliases, log, [this](const QString &E) { LogError(E); },
                                    &FInfoCache);
      try {
        TSQLiteSavepoint table(c);
        if (calls.BuildCreateTable(c, calls.Table(), &lines))
          table.Release();
        else
          checked = false;
      } catch (const ESQLiteError &e) {
        LogError(e.Message() + QStringLiteral(" in: ") + (e.SQL().isEmpty() ? s.first : e.SQL()));
        checked = false;
      }
    }
    for (const QString &sql : aStatements) run(sql);
    ok = ok && checked;
    if (!known && checked && !setKey.isEmpty()) CheckedSchemas().Insert(setKey + SchemaText(SchemaEntries(c)));
    return ok;
  };
}

TqvkSQLiteStep TqvkCustomSQLite::QueryStep(const TRead &aRead) {
  const QString sql = QueryTableSQL(aRead.Table, aRead.Aliases, aRead.Cols, aRead.Where);
  return [this, aRead, sql](TSQLiteDatabase &c) {
    TqvkSQLiteSyncCallbacks calls(aRead.Table, aRead.S, aRead.Aliases, OnAddLog(),
                                  [this](const QString &E) { LogError(E); }, &FInfoCache);
    TqvkSQLiteQuery query(c);
    query.SQL = sql;
    query.Params = aRead.Params;
    return calls.QueryTableCallback(c, query);
  };
}

TqvkSQLiteStep TqvkCustomSQLite::ExecStep(const QString &aSQL) {
  return [this, aSQL](TSQLiteDatabase &c) {
    AddLog(aSQL);
    c.Exec(aSQL);
    return true;
  };
}

bool TqvkCustomSQLite::RunSteps(const QString &aText, const QList<TqvkSQLiteStep> &aSteps, QList<bool> *vResults,
                                bool aHere) {
  QList<bool> results(aSteps.size(), false);
  // The call itself answers only whether its work stands (committed): what each step did is
  // in its own result.
  auto callback = [&](TSQLiteDatabase &c, TqvkSQLiteQuery &) {
    for (qsizetype i = 0; i < aSteps.size(); ++i) {
      try {
        TSQLiteSavepoint step(c);
        results[i] = aSteps[i](c);
        step.Release();
      } catch (const ESQLiteError &e) {
        LogError(e.Message() + QStringLiteral(" in: ") + (e.SQL().isEmpty() ? aText : e.SQL()));
        results[i] = false;
      }
    }
    return true;
  };
  const bool stands = !aSteps.isEmpty() && SendAndWait(aText, {}, callback, false, aHere);
  if (!stands) results.fill(false);
  if (vResults) *vResults = results;
  return stands && std::all_of(results.cbegin(), results.cend(), [](bool r) { return r; });
}

bool TqvkCustomSQLite::QueryTables(const QList<TRead> &aReads) {
  for (const TRead &read : aReads)
    if (!read.S) return false;
  if (aReads.isEmpty()) return true;
  // One read is what QueryTable does.
  if (aReads.size() == 1) {
    const TRead &read = aReads.first();
    return QueryTable(read.Table, read.S, read.Aliases, read.Cols, read.Where, read.Params);
  }
  QList<TqvkSQLiteStep> steps;
  for (const TRead &read : aReads) steps << QueryStep(read);
  QList<bool> done;
  const bool ok = RunSteps(QueryTableSQL(aReads.first().Table, aReads.first().Aliases, aReads.first().Cols,
                                         aReads.first().Where),
                           steps, &done, true);
  // A failed read leaves no half-filled or stale result behind.
  for (qsizetype i = 0; i < aReads.size(); ++i)
    if (!done.value(i)) aReads[i].S->Clear();
  return ok;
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
  return SyncCall(Table, S, Aliases, QueryTableSQL(Table, Aliases, Cols, Where), aParams, skQuery, aPriority);
}

QString TqvkCustomSQLite::QueryTableSQL(const QString &Table, TStringList *Aliases, const QString &Cols,
                                        const QString &Where) {
  QString table, unused;
  TqvkCustomStructAliases::ReplaceStruct(Aliases, TqvkCustomStrings::Trim(Table), QString(), table, unused);
  QString cols = TqvkCustomStrings::Trim(Cols);
  if (cols.isEmpty()) cols = QStringLiteral("*");
  QString where = Where;
  if (!where.isEmpty() && !where.contains(QLatin1String("WHERE "), Qt::CaseInsensitive))
    where = QStringLiteral(" WHERE ") + where;
  return QStringLiteral("SELECT ") + cols + QStringLiteral(" FROM ") + TqvkSQLiteAliases::QuoteName(table) + where +
         QLatin1Char(';');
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
  return FConnected.load() && !Terminated() && (FTrans->Count() > 0 || FCheckpointWanted.load());
}

void TqvkCustomSQLite::RunWantedCheckpoint() {
  if (!FCheckpointWanted.load() || !TqvkSQLiteWorkers::OnPoolThread()) return;
  std::lock_guard<std::recursive_mutex> g(FConnLock);
  FCheckpointWanted = false;
  if (FConn.IsOpen() && FAutoCheckpoint && !FConn.InTransaction())
    sqlite3_wal_checkpoint_v2(FConn.Handle(), "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
}

void TqvkCustomSQLite::RunOnWorker() {
  try {
    if (TakeCloseRequest()) {
      std::lock_guard<std::recursive_mutex> g(FConnLock);
      // Work that came meanwhile keeps the connection.
      if (FConn.IsOpen() && FTrans->Count() == 0) {
        FInfoCache.Clear();
        CloseConnection();
      }
      return;
    }
    if (!FConnected.load() || Terminated()) return;
    std::unique_ptr<TqvkSQLiteTransaction> item = FTrans->Get();
    if (item) RunBatch(std::move(item));
    if (FQuietBatch) EndQuietBatch();
    RunWantedCheckpoint();
    if (FTrans->Count() == 0) {
      // Nothing more to do for now: the pages this connection cached go back (the file system
      // keeps them at hand for the next batch) and so do its compiled statements but those that
      // begin and end transactions and the two used last (compiling one again costs a few
      // microseconds; kept, all of them would cost some 20 KB a database, as much as its schema),
      // so that thousands of open databases cost little. The two used last are what a terminal
      // that sends a record every few seconds runs at every upload (the row and the table's
      // largest number): compiling them anew was a fifth of an upload's instructions.
      std::lock_guard<std::recursive_mutex> g(FConnLock);
      if (FConn.IsOpen()) {
        FConn.ClearCache(KKeptStatements);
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
    MarkUsed(NowMs());
    // An idle connection that was closed opens again (on the file it had: none is made); when it
    // cannot, the batch fails.
    const TOpening opened = FConn.IsOpen() ? opOpen : OpenConnection(false);
    if (opened != opOpen) {
      aFirst->Finish(false);
      while (auto more = FTrans->Get()) more->Finish(false);
      if (opened == opVanished || opened == opDamaged) LoseFile();
      return;
    }
    qvksqlite::TDamageWatch watch(FDamageSeen);
    std::optional<TSQLiteTransactionScope> batch;
    const std::int64_t start = NowMs();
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
          NowMs() - start >= BatchMaxMs)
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
    if (FileMoved()) {
      // Deleted or replaced under the open connection (before or while the batch ran): its work
      // is in no file anyone will find.
      LogError(QStringLiteral("the database file vanished (deleted or replaced while the server had it open): nothing "
                              "more is written or confirmed until it is made anew"));
      markFailed();
      LoseFile();
    } else if (IndexBroke()) {
      // What the batch committed is in the journal; the connection opened again reads it back.
      LogError(QStringLiteral("the journal index (-shm) was cut short or made unwritable under the connection: it is "
                              "closed, and opened again for the next statements"));
      FInfoCache.Clear();
      CloseConnection();
    } else if (FDamageSeen.exchange(false)) {
      LogError(QStringLiteral("SQLite found the file malformed: the connection is closed, and the file checked at "
                              "its next opening"));
      FCheckNextOpen = true;
      FInfoCache.Clear();
      CloseConnection();
    }
    // Calls confirmed outside only once on disk: the files of this commit are flushed with the
    // other databases' commits, and their outcomes set then; the callers go on meanwhile.
    std::vector<TqvkOutcomePtr> durable;
    for (auto &d : done) {
      TqvkOutcomePtr call = d.first->Durable();
      if (!call) continue;
      d.first->SetDurable(nullptr);
      if (d.second)
        durable.push_back(std::move(call));
      else
        call->Set(false);
    }
    if (!durable.empty()) {
      std::vector<TqvkSQLiteFlusher::TFile> files{
          {FFlushPath, false, FFlushPath == FFlushFallback ? QByteArray() : FFlushFallback}};
      if (FFlushFile.exchange(false)) files.push_back({FFlushFallback, false, {}});
      if (FFlushFolder.exchange(false)) files.push_back({FFolderPath, true, {}});
      auto flushed = std::make_shared<TqvkOutcome>();
      flushed->OnSet([durable](bool aOk) {
        for (const TqvkOutcomePtr &call : durable) call->Set(aOk);
      });
      FWorkers->Flusher().Flush(files, flushed);
    }
  }
  for (auto &d : done) d.first->Finish(d.second);
}

