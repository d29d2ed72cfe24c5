#pragma once
// The worker threads that run the statements of many databases. A database with statements to
// run waits in line for a worker and keeps it for one batch, so the statements of one database
// run one at a time and in their order, while a few threads serve any number of databases.
// Different databases run side by side; nothing locks across them.
//
// The pool also keeps the connections open under a bound: a connection without work for
// IdleCloseMs is closed by a worker, and beyond MaxOpenConnections the one unused longest is.
// Closes needed for room (descriptors, the bound) go ahead of the work in line; closes of
// connections merely idle for long take one turn in eight while work waits, so that
// thousands of connections falling idle together do not hold every database's work behind
// them (and a unit that gets work meanwhile keeps its connection and goes in line for it).
//
// Ownership: whoever makes the databases makes the pool (the server object; a test its own) and
// keeps it alive longer than every database attached to it. The pool's options are fixed when
// it is made; the clock it reads (idle times, batch lengths, waits) is the options' clock.
//
// Lock order: a unit's own locks (a database's connection lock) before the pool's lock; a
// connection that opens at the bound closes another on its own thread (its lock, then the
// other's: one being closed is open, so it is never the one opening); under
// its lock the pool asks a unit only HasRunnableWork, which takes nothing but the unit's
// statement queue lock, and never runs a batch.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <QString>

#include "qvkClock.h"
#include "qvkSQLiteFlusher.h"

// What the pool is built with.
struct TqvkSQLiteWorkerOptions {
  // Worker threads (0: four per core this process may run on, at least 8, at most 16).
  int WorkerCount = 0;
  // The scheduling priority of the workers, as a nice value added to the process's (0 to 19):
  // requests answered from memory go first while the workers write, which they do with the
  // cores left over.
  int WorkerNice = 5;
  // A connection without work for this long is closed (ms; 0 or less: never).
  int IdleCloseMs = 60000;
  // The page cache of each connection (KiB; at least 16 is used).
  int CacheSizeKiB = 256;
  // Compiled statements kept for reuse by each connection (at least 1).
  int StatementCacheSize = 8;
  // Connections open at once; beyond, the one unused longest is closed (0: from the process's
  // limit of open descriptors, a fifth kept for sockets and other files, then three per
  // connection).
  int MaxOpenConnections = 0;
  // Columns a table may gain through writes that name fields its schema lacks (the TEXT
  // columns without default that the layer adds); beyond, such a cell is left out and reported
  // while its row is still written. 0 or less: none are added.
  int MaxAddedColumns = 256;
  // Monotonic time for idle close, batch lengths and waits; null: the system clock.
  TqvkClock *Clock = nullptr;
  // Every failure and note of the pool's databases (a file vanished or set aside as damaged, a
  // statement that failed), besides standard error or the database's own OnError: the owner's
  // log gets them too. Called on the thread that found it; empty: none.
  std::function<void(const QString &aText)> OnReport;
};

// One thing the pool runs: a database. Its scheduling state lives here; the pool changes it
// under its own rules (see the states below) and calls RunOnWorker for one batch at a time.
class TqvkSQLiteWorkUnit {
public:
  virtual ~TqvkSQLiteWorkUnit() = default;

protected:
  // Statements are queued and the unit may run them now.
  virtual bool HasRunnableWork() const = 0;
  // On a worker (or a caller standing in for one): one batch, or closing an idle connection
  // when CloseRequested() (which the unit clears).
  virtual void RunOnWorker() = 0;

  bool TakeCloseRequest() { return FCloseRequested.exchange(false); }
  // Monotonic ms of the last use, for idle close and for choosing the connection to close.
  void MarkUsed(std::int64_t aMs) { FLastUsedMs = aMs; }

private:
  friend class TqvkSQLiteWorkers;
  // Waiting for a worker, running, or neither: changed from idle by whoever wins the exchange
  // (a caller running its own batch does so without the pool's lock).
  enum TWorkerState { wsIdle, wsQueued, wsRunning };
  // Idle -> aTo, when it was idle.
  bool ClaimWorkerState(int aTo) {
    int idle = wsIdle;
    return FWorkerState.compare_exchange_strong(idle, aTo);
  }
  std::atomic<int> FWorkerState{wsIdle};
  // Whether the pool takes its work at all (attached), and whether it has been taken out.
  std::atomic<bool> FTakesWork{false};
  std::atomic<bool> FDetached{false};
  // Its idle connection is to be closed by the next worker that takes it.
  std::atomic<bool> FCloseRequested{false};
  // It waits in the line of closes of connections idle for long (changed under the pool's lock).
  std::atomic<bool> FInIdleLine{false};
  std::atomic<std::int64_t> FLastUsedMs{0};
};

class TqvkSQLiteWorkers {
public:
  explicit TqvkSQLiteWorkers(const TqvkSQLiteWorkerOptions &aOptions = {});
  // Stops the threads after the batches they run. Every unit must have been detached before.
  ~TqvkSQLiteWorkers();
  TqvkSQLiteWorkers(const TqvkSQLiteWorkers &) = delete;
  TqvkSQLiteWorkers &operator=(const TqvkSQLiteWorkers &) = delete;

  // As made, the clock filled in and the nice value within 0 to 19.
  const TqvkSQLiteWorkerOptions &Options() const { return FOptions; }
  TqvkClock &Clock() const { return *FOptions.Clock; }
  // The number of threads (started with the first unit attached).
  int ThreadCount() const { return FThreadCount; }
  // Options().MaxOpenConnections, or the bound taken from the descriptor limit when that is 0.
  int MaxOpenConnections() const;

  // The unit is taken in or out of the pool's care; leaving waits until no worker runs it.
  void Attach(TqvkSQLiteWorkUnit *aUnit);
  void Detach(TqvkSQLiteWorkUnit *aUnit);
  // The unit has statements to run (or can run them now): it waits in line for a worker.
  void Schedule(TqvkSQLiteWorkUnit *aUnit);
  // The unit has statements to run and no worker has it: its batch runs on the calling thread
  // now, as a worker would run it (true), instead of waiting for a worker (false). A caller
  // waiting for a small call saves the two hand-overs.
  bool RunHere(TqvkSQLiteWorkUnit *aUnit);
  // Open connections, for closing the idle ones.
  void Opened(TqvkSQLiteWorkUnit *aUnit);
  void Closed(TqvkSQLiteWorkUnit *aUnit);
  // A connection is about to open while the process's descriptors are all but used up (sockets
  // of requests under way took them): the connections unused longest, without work, go in line
  // to be closed so that it does not wait for the idle time to pass; how many. At the bound on
  // open connections, the one unused longest is closed on the calling thread before it opens.
  // Nothing when there is room.
  int MakeRoom(TqvkSQLiteWorkUnit *aOpening);
  // Sockets found no room: the connections unused longest, without work, go in line to be
  // closed, enough for a few dozen more sockets; how many.
  int MakeRoomForSockets();
  // The same for the listener, which must not wait for the pool's lock (a worker holding it may
  // wait for a core behind the other low-priority threads, and every new client waits for the
  // listener): when the lock is taken, the next worker to take a unit does it.
  void MakeRoomForSocketsSoon();
  // A close that makes room, waiting in line, runs on the calling thread now (true), as a worker
  // would run it; false when none waits. For a connection opening while descriptors are short.
  bool RunRoomCloseHere();
  int OpenConnections() const;
  // Units waiting in line for a worker now.
  int Waiting() const;
  // Every open connection without work is closed by the workers side by side (closing checkpoints
  // the journal and waits for the disk: thousands closed one after another at shutdown take
  // minutes); returns when none is left to close or after aTimeoutMs by the clock.
  void CloseIdleConnections(int aTimeoutMs);
  // Looks for connections idle for IdleCloseMs now and has them closed; how many it found. The
  // workers look on their own about once a second (a test that moves a manual clock calls this
  // instead of waiting for them).
  int CheckIdle();

  // The disk flushes of commits that are confirmed outside (see qvkSQLiteFlusher.h).
  TqvkSQLiteFlusher &Flusher() { return *FFlusher; }

  // Whether the calling thread runs a batch of any pool (a worker, or a caller standing in for
  // one): a synchronous call from there could wait for itself.
  static bool OnWorkerThread();
  // Whether the calling thread is one of a pool's own workers (not a caller standing in for one):
  // work that waits for the disk without anyone waiting for it is done there.
  static bool OnPoolThread();

private:
  // Under FLock: up to aCount open connections without work, unused longest first (not
  // aExcept), less the closes for room already in line, go in line to be closed; how many.
  int CloseLeastUsedLocked(qint64 aCount, TqvkSQLiteWorkUnit *aExcept);
  // Under FLock: MakeRoomForSockets.
  int RoomForSocketsLocked();
  void StartThreads();
  // Under FLock, with work just put in line: one more worker when more work waits than workers
  // wait for it, up to the count.
  void GrowLocked();
  void Loop();
  // Runs the unit's batch (or close) on the calling thread as a worker would.
  void RunAsWorker(TqvkSQLiteWorkUnit *aUnit);
  // Under FLock: the open units idle for IdleCloseMs go in line to be closed; how many.
  int RequestIdleCloses();
  // After a batch (without FLock): the unit waits in line again (aWake: a worker is woken for
  // it) or rests.
  void Finished(TqvkSQLiteWorkUnit *aUnit, bool aWake);
  // Under FLock: an idle unit goes to the back of the line (false when it was not idle).
  bool Enqueue(TqvkSQLiteWorkUnit *aUnit);
  // Under FLock: the unit goes in line to have its connection closed (false when it was busy):
  // ahead of the work when the close makes room (aNeeded), else in the line of idle closes.
  bool EnqueueClose(TqvkSQLiteWorkUnit *aUnit, bool aNeeded);
  // Under FLock: the next unit for a worker (none: nothing waits); an idle close only when no
  // work waits or its turn has come (vIdleClose).
  TqvkSQLiteWorkUnit *TakeNext(bool &vIdleClose);
  // A unit waiting for its idle close got work: it goes in line for the work instead.
  void KeepForWork(TqvkSQLiteWorkUnit *aUnit);
  // Someone waits on FDoneCond: wakes them (takes FLock).
  void NotifyDone();
  std::int64_t NowMs() const { return FOptions.Clock->MonotonicMs(); }

  TqvkSQLiteWorkerOptions FOptions;
  int FThreadCount = 0;
  std::unique_ptr<TqvkSQLiteFlusher> FFlusher = std::make_unique<TqvkSQLiteFlusher>();
  // Its registration with the descriptor budget (closing idle connections for sockets).
  int FReclaimer = 0;
  mutable std::mutex FLock;
  std::condition_variable FCond;
  std::condition_variable FDoneCond;
  std::deque<TqvkSQLiteWorkUnit *> FReady;
  // Units whose connection is to close for having been idle long, and how many units were taken
  // from FReady since the last of them.
  std::deque<TqvkSQLiteWorkUnit *> FIdleLine;
  int FTakenSinceIdleClose = 0;
  // Closes for room in line or under way: the descriptors they give back are counted as given
  // already, or every opening that finds descriptors short at the same moment would close as
  // many connections again.
  qint64 FRoomCloses = 0;
  // The listener asked for room for sockets while the lock was taken.
  std::atomic<bool> FSocketRoomWanted{false};
  std::vector<TqvkSQLiteWorkUnit *> FOpen;
  std::vector<std::thread> FThreads;
  // Workers waiting for work, and until when no further worker is tried after the system refused
  // one (a task limit).
  int FIdleWorkers = 0;
  std::int64_t FNoGrowUntilMs = 0;
  bool FStopping = false;
  int FAttached = 0;
  std::int64_t FLastSweepMs = 0;
  // Batches (or closes) being run now, on workers or on their callers' threads.
  std::atomic<int> FRunning{0};
  // Threads waiting on FDoneCond (changed under FLock): batches that end wake them only then.
  std::atomic<int> FDoneWaiters{0};
};
