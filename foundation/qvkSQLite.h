#pragma once
// SQLite access for every database of the server: one file, one object with a queue of
// statements, and a pool of worker threads (TqvkSQLiteWorkers, handed to the database by its
// owner) that runs those statements for many databases. A database with queued statements
// waits in line for a worker and keeps it for one batch, so the statements of one database run
// one at a time and in their order, while a few threads serve any number of databases. Callers on any thread hand over whole string lists; the
// layer builds the statements from the lists, the table's own column information and an alias
// table, creates missing tables and columns, and binds every value as a parameter.
//
// A database's connection is opened when the database is connected and closed again after it
// has had no work for a while (the pool's IdleCloseMs); the next statement opens it again. The connection's
// caches are kept small, so that thousands of databases cost little memory.
//
// The file under a connected database is watched, because what is confirmed to a caller must be
// in it:
// - Deleted or replaced under the open connection, or gone when the connection opens again: the
//   database is disconnected (FileLost) and nothing more is written or confirmed; only connecting it
//   again makes a new file. An opening after an idle close never makes one.
// - Its journal index broken under the connection (qvkSQLiteDbFile.h): the connection is closed and
//   the next statement opens it again, which starts the index anew from the journal.
// - Damaged (with CheckOnOpen): the file is checked at its first opening in the process, at an
//   opening after it changed while closed, and at the opening after SQLite found it malformed (the
//   connection is closed then). A file that is no database or fails the check is set aside beside
//   itself (its journal along) and the database is left disconnected (FileLost when it was
//   connected), so that its owner starts a new one.
//
// Layers, bottom up, each in files of its own:
//   qvkSQLiteHandles    TSQLiteDatabase, TSQLiteStatement, TSQLiteTransactionScope,
//       TSQLiteSavepoint own the sqlite3 handles (closed and finalised by scope, also on the
//       error path) and throw ESQLiteError for anything SQLite refuses; TqvkSQLiteQuery, the
//       statement text, its parameters and the records it gave;
//   qvkSQLiteQueue      TqvkSQLiteTransaction and TqvkCustomSQLiteTransactionList: one queued
//       statement and the two-lane queue (priority lane newest first, normal lane in the order
//       sent);
//   qvkSQLiteTableInfo  table information and each connection's memory of it;
//   qvkSQLiteBuilders   TqvkSQLiteAliases (identifier quoting on top of the alias tables) and
//       TqvkSQLiteSyncCallbacks (the statement builders of one synchronous call);
//   qvkSQLiteWorkers    TqvkSQLiteWorkers, the worker threads and its options;
//   qvkSQLite           TqvkCustomSQLite, the database and its queue.
//
// Where texts: the "Where" of QueryTable and DeleteFromTable and the statements of Send and
// Query are SQL written by our own code. Never paste a value into them: write '?' and pass the
// values in the parameter list of the overloads that take one.
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "qvkSQLiteBuilders.h"
#include "qvkSQLiteHandles.h"
#include "qvkSQLiteQueue.h"
#include "qvkSQLiteTableInfo.h"
#include "qvkSQLiteWorkers.h"
#include "qvkobject.h"
#include "qvkstrings.h"

// While it stands, what the synchronous calls of this thread write is confirmed outside (a terminal
// told "OK" forgets its records) only once it is on disk: each such call's commit is made as any
// other, without waiting for the disk, and the files that hold it are then flushed together with
// other databases' commits (TqvkSQLiteFlusher). Outcome() is set once every call's commit is on
// disk; the confirmation waits for it, and goes out without holding a thread meanwhile (see
// TTCPBlockSocket::SendWhenSet). A call that fails takes no part: its caller confirms nothing.
class TqvkSQLiteDurableScope {
public:
  TqvkSQLiteDurableScope();
  ~TqvkSQLiteDurableScope();
  TqvkSQLiteDurableScope(const TqvkSQLiteDurableScope &) = delete;
  TqvkSQLiteDurableScope &operator=(const TqvkSQLiteDurableScope &) = delete;
  // Set when every call's commit so far is on disk (false when a flush failed); none when no call
  // was made.
  TqvkOutcomePtr Outcome() const;
  // The scope of the calling thread (none: its calls are confirmed once committed).
  static TqvkSQLiteDurableScope *Current();
  // The outcome of one more call.
  TqvkOutcomePtr NewCall();

private:
  std::vector<TqvkOutcomePtr> FCalls;
  TqvkSQLiteDurableScope *FOuter;
};

// One step of a call that does several things on the connection (see RunSteps): whether it did
// all of its part.
using TqvkSQLiteStep = std::function<bool(TSQLiteDatabase &aConnection)>;

// ------------------------------------------------------------------------------------------------
// The database and its queue.
//
// Subclasses create their schema after Create, extend Init, and set up each new connection in
// ConnectionOpened. A subclass whose queued callbacks touch its own members stops its work in its
// own destructor (Terminate(); WaitFor();) before those members go: after Terminate no worker
// runs anything of this database any more.
//
// The thread base is kept for the interface (Terminate, Terminated, WaitFor); no thread of its
// own is started: the pool it is created with runs its statements, and must outlive it.
class TqvkCustomSQLite : public TqvkThread, public TqvkSQLiteWorkUnit {
  Q_OBJECT
  Q_PROPERTY(int SleepTime READ SleepTime WRITE SetSleepTime)
  Q_PROPERTY(bool Connected READ GetConnected WRITE SetConnected)
public:
  // A database without file and without pool, not connected; Create is the way to make one.
  TqvkCustomSQLite();
  // Stops the worker after the statement it runs; statements still queued are freed without
  // running and their callers get failure.
  ~TqvkCustomSQLite() override;

  // Creates a T, initialises it, and lets aWorkers take its statements.
  template <class T = TqvkCustomSQLite> static std::unique_ptr<T> Create(TqvkSQLiteWorkers &aWorkers) {
    std::unique_ptr<T> db(new T());
    db->FWorkers = &aWorkers;
    db->Init();
    db->Start();
    return db;
  }
  // The same with a file and a connection state; throws std::runtime_error "Error: Error creating
  // file or folder." when the file's folder cannot be created.
  // aFresh: the file was written just now and holds nothing that must survive a crash yet (as a
  // file SQLite creates itself): its first batch does not wait for the disk.
  template <class T = TqvkCustomSQLite>
  static std::unique_ptr<T> Create(TqvkSQLiteWorkers &aWorkers, const QString &aFileName, bool aConnected,
                                   bool aFresh = false) {
    std::unique_ptr<T> db(new T());
    db->FWorkers = &aWorkers;
    db->Init();
    db->SetFileName(aFileName);
    if (aFresh) db->FFreshFile = true;
    db->SetConnected(aConnected);
    db->Start();
    return db;
  }
  // From now on the pool runs this database's statements (in place of a thread of its own).
  void Start();
  // The pool this database was created with, and the settings it takes from it.
  TqvkSQLiteWorkers &Workers() const { return *FWorkers; }
  int MaxAddedColumns() const { return FWorkers ? FWorkers->Options().MaxAddedColumns : 0; }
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
  // Several reads in one call (one wait): each read as QueryTable reads it, in this order.
  // Whether every read worked; a read that failed leaves its list empty.
  struct TRead {
    QString Table;
    TStringList *S = nullptr;
    TStringList *Aliases = nullptr;
    QString Cols, Where;
    QVariantList Params;
  };
  bool QueryTables(const QList<TRead> &aReads);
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
  // Send in the normal lane, and aOnEnd learns whether its work stands: true once committed, false
  // when it failed, was rolled back or never ran (its database closed or gone). Called once, on
  // the thread that ends it (a worker, or whoever frees the queue). -1 when nothing was queued
  // (aOnEnd may have been told false then).
  int SendNotified(const QString &S, const TqvkSQLiteTransactionCallback &aCallback,
                   std::function<void(bool aOk)> aOnEnd);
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
  // Files are checked at the openings named above (for the server's databases; off by default).
  void SetCheckOnOpen(bool aValue) { FCheckOnOpen = aValue; }
  // The file last set aside as damaged, until taken (empty: none).
  QString SetAsideFile() const;
  QString TakeSetAsideFile();
  // Notes that are no failure (a file set aside, a connection opened again), as failures go.
  void LogNote(const QString &S) const;
  bool CanBeDestroyed() const { return FCanBeDestroyed.load(); }
  int QueueCount() const { return FTrans->Count(); }

  // Journal and lock waiting set on every open.
  static constexpr int BusyTimeoutMs = 10000;
  // A write-ahead journal is checkpointed once it holds this many pages after a small commit,
  // and its file is cut back to that size when it starts anew: each journal stays near 264 KiB
  // (a large commit spaces checkpoints as SQLite does by default, 1,000 pages, or further for a
  // large file; the next small commit brings the journal back).
  static constexpr int JournalCheckpointPages = 64;
  // The pages after which a small commit is followed by a checkpoint (0 while checkpoints wait,
  // see OpenConnection, or no connection is open), and the spacing after large commits.
  int AutoCheckpointPages() const;
  int LargeCommitCheckpointPages() const;
  // A batch of queued statements shares one transaction; it is committed when the queue runs
  // dry, after this many statements, or after this long.
  static constexpr int BatchMaxStatements = 1000;
  static constexpr int BatchMaxMs = 50;

protected:
  // Not used: the pool's workers run the statements.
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
  // The database was disconnected because its file went (deleted, replaced, set aside as damaged):
  // whatever the subclass knows of the file's contents is void. Called with the connection lock
  // held, on the thread that found it.
  virtual void FileLost() {}
  // A large file gets a larger page cache and checkpoints further apart when it is opened.
  void SizeForLargeFile();
  // The quiet first batch is done: NORMAL and the checkpoints again.
  void EndQuietBatch();
  // Closes the connection (when open) and tells the pool.
  void CloseConnection();
  // Queues the call and waits for it (see the synchronous operations).
  // aHere: the batch may run on the calling thread when no worker has the database (a small
  // call: a large one waits for a worker, whose priority is lower, unless the calling thread's
  // priority is as low as the workers').
  bool SendAndWait(const QString &S, const QVariantList &aParams, const TqvkSQLiteTransactionCallback &aCallback,
                   bool aPriority, bool aHere = false);
  // Runs aSteps in one call (one wait), in this order, each in a savepoint of its own: a step
  // that fails by an error is reported and undone alone, and the others still run. vResults,
  // when given, gets each step's result (all false when the call could not run). True when
  // every step did its part. aText names the call in the log.
  bool RunSteps(const QString &aText, const QList<TqvkSQLiteStep> &aSteps, QList<bool> *vResults = nullptr,
                bool aHere = false);
  // The steps of CreateTableSet, of one read of QueryTable (aS is left as a failed read leaves
  // it only by QueryTables) and of one statement of our own (as a queued statement runs).
  // aEmptied: tables made empty before the others are created (as if dropped and created anew:
  // emptied in place when their layout is the one they would be made with, else dropped).
  TqvkSQLiteStep CreateTableSetStep(const QList<QPair<QString, QStringList>> &aSchemas, TStringList *Aliases,
                                    const QStringList &aStatements, const QStringList &aEmptied = {});
  TqvkSQLiteStep QueryStep(const TRead &aRead);
  TqvkSQLiteStep ExecStep(const QString &aSQL);
  void AddLog(const QString &S) const;
  void LogError(const QString &S) const;
  // A failure or note as LogError and LogNote give it: the statements' log, OnError (else
  // standard error) and the pool's OnReport.
  void Report(const QString &aText) const;
  TqvkSQLiteTableInfoCache *TableInfoCache() { return &FInfoCache; }
  // The connection, for its own settings and statistics (under the connection lock, from
  // ConnectionOpened or a statement's callback).
  TSQLiteDatabase &Connection() { return FConn; }

private:
  bool OnWorker() const;
  // aStatement followed by each line of S as a quoted table name, one statement per line.
  void SendForEachTable(const QString &aStatement, TStringList *S, bool aPriority);
  enum TOpening { opOpen, opFailed, opVanished, opDamaged };
  // Opens the connection with its settings (under FConnLock); reported when it cannot. The file is
  // made when missing only with aMayCreate; a damaged one is set aside (opDamaged).
  TOpening OpenConnection(bool aMayCreate);
  // Whether the open connection's file is not the one its name gives any more, or its index broke.
  bool FileMoved();
  bool IndexBroke();
  // Under FConnLock: the database is disconnected because its file went (see FileLost).
  void LoseFile();
  // Renames a damaged file (closed) and its journal aside; reported.
  void SetAside(const QString &aFile, const QString &aWhy);
  // The file's identity and size as the last close left it, and whether it reads the same now.
  void NoteClosedFile();
  bool ChangedSinceClosed(const QString &aFile) const;
  // On a worker: one batch of the queue, or closing an idle connection.
  void RunOnWorker() override;
  // Statements are queued and the database may run them.
  bool HasRunnableWork() const override;
  std::int64_t NowMs() const { return FWorkers->Clock().MonotonicMs(); }
  void RunBatch(std::unique_ptr<TqvkSQLiteTransaction> aFirst);
  // vThrew: whether it failed by an error (its own savepoint, if any, undid its work) rather
  // than by its callback's answer.
  bool RunOne(TqvkSQLiteTransaction &aItem, bool aOwnSavepoint, bool *vThrew = nullptr);
  bool SyncCall(const QString &Table, TStringList *S, TStringList *Aliases, const QString &aStatement,
                const QVariantList &aParams, int aKind, bool aPriority);
  // The statement QueryTable runs.
  static QString QueryTableSQL(const QString &Table, TStringList *Aliases, const QString &Cols, const QString &Where);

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
  // The next batch runs without waiting for the disk and without a checkpoint (see
  // OpenConnection); EndQuietBatch ends that once a batch has written to the journal.
  std::atomic<bool> FQuietBatch{false};
  // The connection writes through a write-ahead journal (else a rollback journal).
  bool FWalJournal = false;
  // The files to flush for a commit confirmed outside (see TqvkSQLiteDurableScope): the journal
  // (the file itself with a rollback journal), and once after an opening that made the journal
  // or the file, the folder's entries and the file. Set at opening.
  QByteArray FFlushPath, FFlushFallback, FFolderPath;
  std::atomic<bool> FFlushFolder{false}, FFlushFile{false};
  // The journal's pages between two checkpoints of this file while large commits come in; whether
  // commits are followed by checkpoints now; the journal's frames at the last commit.
  int FCheckpointPages = 1000;
  bool FAutoCheckpoint = false;
  int FWalFrames = 0;
  // A checkpoint is due (set after a commit): run by a worker of the pool after the batch, never
  // on the thread of a caller that waits for its call (it waits for the disk twice).
  std::atomic<bool> FCheckpointWanted{false};
  void RunWantedCheckpoint();
  static int WalCommitted(void *aSelf, sqlite3 *aDB, const char *aName, int aFrames);
  // Checks at opening (see SetCheckOnOpen): on, the next opening checks (the first, and after a
  // report of damage); the file as the last close left it.
  bool FCheckOnOpen = false;
  bool FCheckNextOpen = true;
  struct TFileMark {
    bool Valid = false;
    quint64 Dev = 0, Ino = 0;
    qint64 Size = 0, MtimeNs = 0;
  } FClosedMark;
  // SQLite reported the file malformed during a batch (TDamageWatch).
  std::atomic<bool> FDamageSeen{false};
  QString FSetAside;
  TqvkSQLiteTableInfoCache FInfoCache;
  // Callers inside a synchronous operation; the destructor waits for them to leave.
  std::mutex FCallersLock;
  std::condition_variable FCallersCond;
  int FCallers = 0;
  friend class TqvkSQLiteCallerGuard;
  TqvkSQLiteWorkers *FWorkers = nullptr;
};
