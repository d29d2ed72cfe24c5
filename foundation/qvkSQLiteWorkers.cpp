#include "qvkSQLiteWorkers.h"

#include <QtDebug>

#include <algorithm>
#include <chrono>
#include <limits>
#include <stdexcept>
#include <system_error>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include "qvkDescriptors.h"
#include "qvkInnerWait.h"
#include "thread.h"

namespace {
// The unit whose batch runs on this thread, and whether this thread runs batches (a worker, or a
// caller standing in for one).
thread_local TqvkSQLiteWorkUnit *tCurrent = nullptr;
thread_local bool tOnWorker = false;
thread_local bool tPoolThread = false;
// The longest a worker sleeps without looking at the idle connections.
constexpr int KSweepMs = 1000;
// The longest a wait for the closes of idle connections goes without looking (a batch that ends
// wakes it only while someone waits).
constexpr std::int64_t KDoneLookNs = 100000000;
// While work waits, one unit in this many that a worker takes is a close of an idle connection.
constexpr int KIdleCloseEvery = 8;
// Connections closed beyond the shortage when descriptors run out.
constexpr qint64 KRoomSlack = 16;
// Sockets a look makes room for when they found none (the accept loop looks again every 10 ms).
constexpr qint64 KRoomSockets = 64;
} // namespace

TqvkSQLiteWorkers::TqvkSQLiteWorkers(TqvkClock &aClock, const TqvkSQLiteWorkerOptions &aOptions)
    : FClock(aClock), FOptions(aOptions) {
  FOptions.WorkerNice = std::clamp(FOptions.WorkerNice, 0, 19);
  FOptions.MaxAddedColumns = std::max(0, FOptions.MaxAddedColumns);
  int n = FOptions.WorkerCount;
  if (n <= 0) {
    cpu_set_t set;
    const int cores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set)
                                                                  : int(std::thread::hardware_concurrency());
    // Workers mostly wait for the disk while a batch commits: more of them than cores.
    n = std::clamp(4 * cores, 8, 16);
  }
  FThreadCount = n;
  FReclaimer = TqvkDescriptorBudget::AddReclaimer([this] { MakeRoomForSocketsSoon(); });
}

TqvkSQLiteWorkers::~TqvkSQLiteWorkers() {
  TqvkDescriptorBudget::RemoveReclaimer(FReclaimer);
  {
    std::lock_guard<std::mutex> g(FLock);
    // A unit still attached would call into a freed pool: its owner freed them in the wrong order.
    if (FAttached > 0) qFatal("SQLite worker pool freed while %d database(s) still use it", FAttached);
    FStopping = true;
    FCond.notify_all();
  }
  for (std::thread &t : FThreads) t.join();
}

bool TqvkSQLiteWorkers::OnWorkerThread() { return tOnWorker; }

bool TqvkSQLiteWorkers::OnPoolThread() { return tPoolThread; }

int TqvkSQLiteWorkers::OpenConnections() const {
  std::lock_guard<std::mutex> g(FLock);
  return int(FOpen.size());
}

int TqvkSQLiteWorkers::Waiting() const {
  std::lock_guard<std::mutex> g(FLock);
  return int(FReady.size() + FIdleLine.size());
}

int TqvkSQLiteWorkers::MaxOpenConnections() const {
  if (FOptions.MaxOpenConnections > 0) return FOptions.MaxOpenConnections;
  // Three descriptors a connection (the file, its journal and its shared index). A quarter of
  // the allowance (at least 1024) stays for sockets and the process's own files: a terminal holds
  // its socket only while a request of it is under way, while its connection stays open between
  // its cycles, and closing and opening connections again on every cycle (a checkpoint and the
  // schema read each time) would cost more than the whole request. When thousands of terminals
  // start together, thousands of their requests wait for the cores with their sockets, and
  // connections opening side by side go past the bound for a moment before the ones unused
  // longest are closed: with only a fifth left, the polls of every other terminal then found no
  // descriptor and waited in the listener's backlog.
  // Under a small limit (a service manager's 256) at most a quarter of it goes to connections.
  rlimit rl{};
  const qint64 limit = getrlimit(RLIMIT_NOFILE, &rl) == 0 ? qint64(rl.rlim_cur) : 1024;
  return int(std::max<qint64>(std::min<qint64>(64, std::max<qint64>(1, limit / 12)), (limit - std::max<qint64>(1024, limit / 4)) / 3));
}

void TqvkSQLiteWorkers::StartThreads() {
  if (!FThreads.empty()) return;
  // One at first, the others as work waits for them (GrowLocked): under a task limit the threads
  // that serve requests get their share before idle workers take it. Without any worker no
  // database can be used.
  try {
    FThreads.emplace_back([this] { Loop(); });
  } catch (const std::system_error &e) {
    throw std::runtime_error(std::string("no database worker thread could be started: ") + e.what());
  }
}

void TqvkSQLiteWorkers::GrowLocked() {
  if (FStopping || FThreads.empty() || int(FThreads.size()) >= FThreadCount) return;
  if (FIdleWorkers >= qsizetype(FReady.size())) return;
  const std::int64_t now = NowMs();
  if (now < FNoGrowUntilMs) return;
  try {
    FThreads.emplace_back([this] { Loop(); });
  } catch (const std::system_error &) {
    // The system refuses for now; the workers there are go on, and another is tried later.
    FNoGrowUntilMs = now + 1000;
  }
}

void TqvkSQLiteWorkers::Attach(TqvkSQLiteWorkUnit *aUnit) {
  std::lock_guard<std::mutex> g(FLock);
  StartThreads();
  if (!aUnit->FTakesWork || aUnit->FDetached) ++FAttached;
  aUnit->FTakesWork = true;
  aUnit->FDetached = false;
  if (aUnit->HasRunnableWork() && Enqueue(aUnit)) {
    GrowLocked();
    FCond.notify_one();
  }
}

bool TqvkSQLiteWorkers::Enqueue(TqvkSQLiteWorkUnit *aUnit) {
  if (!aUnit->ClaimWorkerState(TqvkSQLiteWorkUnit::wsQueued)) return false;
  FReady.push_back(aUnit);
  return true;
}

bool TqvkSQLiteWorkers::EnqueueClose(TqvkSQLiteWorkUnit *aUnit, bool aNeeded) {
  if (!aUnit->FTakesWork || aUnit->FDetached || !aUnit->ClaimWorkerState(TqvkSQLiteWorkUnit::wsQueued)) return false;
  // Closed by a worker like a batch: nothing else runs on the connection meanwhile.
  aUnit->FCloseRequested = true;
  if (aNeeded) {
    // Someone waits for the descriptors (an opening database, a client in the backlog).
    FReady.push_front(aUnit);
    ++FRoomCloses;
  } else {
    aUnit->FInIdleLine = true;
    FIdleLine.push_back(aUnit);
  }
  return true;
}

TqvkSQLiteWorkUnit *TqvkSQLiteWorkers::TakeNext(bool &vIdleClose) {
  TqvkSQLiteWorkUnit *u = nullptr;
  vIdleClose = !FIdleLine.empty() && (FReady.empty() || FTakenSinceIdleClose >= KIdleCloseEvery);
  if (vIdleClose) {
    u = FIdleLine.front();
    FIdleLine.pop_front();
    u->FInIdleLine = false;
    FTakenSinceIdleClose = 0;
  } else if (!FReady.empty()) {
    u = FReady.front();
    FReady.pop_front();
    ++FTakenSinceIdleClose;
  }
  return u;
}

void TqvkSQLiteWorkers::KeepForWork(TqvkSQLiteWorkUnit *aUnit) {
  std::lock_guard<std::mutex> g(FLock);
  // A worker may have taken it meanwhile: it then finds the work and keeps the connection.
  if (!aUnit->FInIdleLine.load()) return;
  const auto it = std::find(FIdleLine.begin(), FIdleLine.end(), aUnit);
  if (it == FIdleLine.end()) return;
  FIdleLine.erase(it);
  aUnit->FInIdleLine = false;
  aUnit->FCloseRequested = false;
  FReady.push_back(aUnit);
  FCond.notify_one();
}

void TqvkSQLiteWorkers::NotifyDone() {
  std::lock_guard<std::mutex> g(FLock);
  FDoneCond.notify_all();
}

void TqvkSQLiteWorkers::Schedule(TqvkSQLiteWorkUnit *aUnit) {
  // A unit in a worker's hands (or in line) is looked at again when its batch ends: only the
  // caller that moves it out of idle takes the pool's lock.
  if (!aUnit->FTakesWork || aUnit->FDetached) return;
  if (aUnit->FWorkerState.load() != TqvkSQLiteWorkUnit::wsIdle) {
    if (aUnit->FInIdleLine.load() && aUnit->HasRunnableWork()) KeepForWork(aUnit);
    return;
  }
  if (!aUnit->HasRunnableWork()) return;
  if (!aUnit->ClaimWorkerState(TqvkSQLiteWorkUnit::wsQueued)) return;
  std::lock_guard<std::mutex> g(FLock);
  if (aUnit->FDetached) {
    // Taken out of the pool's care meanwhile: it stays out of line.
    aUnit->FWorkerState = TqvkSQLiteWorkUnit::wsIdle;
    return;
  }
  FReady.push_back(aUnit);
  GrowLocked();
  FCond.notify_one();
}

bool TqvkSQLiteWorkers::RunHere(TqvkSQLiteWorkUnit *aUnit) {
  if (!aUnit->FTakesWork || aUnit->FDetached || aUnit->FWorkerState.load() != TqvkSQLiteWorkUnit::wsIdle) return false;
  if (!aUnit->HasRunnableWork()) return false;
  ++FRunning;
  if (!aUnit->ClaimWorkerState(TqvkSQLiteWorkUnit::wsRunning)) {
    --FRunning;
    if (FDoneWaiters.load() > 0) NotifyDone();
    return false;
  }
  if (aUnit->FDetached) {
    // Detach saw it idle and returned: nothing of this unit may run any more.
    aUnit->FWorkerState = TqvkSQLiteWorkUnit::wsIdle;
    --FRunning;
    if (FDoneWaiters.load() > 0) NotifyDone();
    return false;
  }
  RunAsWorker(aUnit);
  Finished(aUnit, true);
  return true;
}

void TqvkSQLiteWorkers::RunAsWorker(TqvkSQLiteWorkUnit *aUnit) {
  // A worker for the time of the batch: a statement's callback that calls synchronously is
  // refused here as on a worker.
  TqvkSQLiteWorkUnit *const outerUnit = tCurrent;
  const bool outerWorker = tOnWorker;
  tCurrent = aUnit;
  tOnWorker = true;
  aUnit->RunOnWorker();
  tCurrent = outerUnit;
  tOnWorker = outerWorker;
}

void TqvkSQLiteWorkers::Finished(TqvkSQLiteWorkUnit *aUnit, bool aWake) {
  aUnit->FLastUsedMs = NowMs();
  if (!aUnit->FDetached && (aUnit->FCloseRequested || aUnit->HasRunnableWork())) {
    // At the back of the line: one busy unit does not hold a worker for ever.
    std::lock_guard<std::mutex> g(FLock);
    aUnit->FWorkerState = TqvkSQLiteWorkUnit::wsQueued;
    FReady.push_back(aUnit);
    --FRunning;
    if (aWake) FCond.notify_one();
    FDoneCond.notify_all();
    return;
  }
  aUnit->FWorkerState = TqvkSQLiteWorkUnit::wsIdle;
  --FRunning;
  // Statements queued after the look above found it running and left it to this batch.
  if (!aUnit->FDetached && aUnit->HasRunnableWork()) Schedule(aUnit);
  if (FDoneWaiters.load() > 0) NotifyDone();
}

void TqvkSQLiteWorkers::Detach(TqvkSQLiteWorkUnit *aUnit) {
  std::unique_lock<std::mutex> lk(FLock);
  if (aUnit->FTakesWork && !aUnit->FDetached) --FAttached;
  aUnit->FDetached = true;
  if (aUnit->FWorkerState.load() == TqvkSQLiteWorkUnit::wsQueued) {
    if (aUnit->FCloseRequested.load() && !aUnit->FInIdleLine.load()) --FRoomCloses;
    FReady.erase(std::remove(FReady.begin(), FReady.end(), aUnit), FReady.end());
    FIdleLine.erase(std::remove(FIdleLine.begin(), FIdleLine.end(), aUnit), FIdleLine.end());
    aUnit->FInIdleLine = false;
    aUnit->FWorkerState = TqvkSQLiteWorkUnit::wsIdle;
  }
  // A worker detaching the unit it runs (from a callback) cannot wait for itself.
  if (tCurrent != aUnit) {
    ++FDoneWaiters;
    FDoneCond.wait(lk, [aUnit] { return aUnit->FWorkerState.load() != TqvkSQLiteWorkUnit::wsRunning; });
    --FDoneWaiters;
  }
}

void TqvkSQLiteWorkers::Opened(TqvkSQLiteWorkUnit *aUnit) {
  std::lock_guard<std::mutex> g(FLock);
  if (std::find(FOpen.begin(), FOpen.end(), aUnit) == FOpen.end())
    FOpen.push_back(aUnit);
  else
    TqvkDescriptorBudget::DatabaseClosed(); // counted once already
  // Beyond what the process's descriptors allow (three per connection), the connection unused
  // longest is closed; it opens again when it has work.
  if (int(FOpen.size()) <= MaxOpenConnections()) return;
  TqvkSQLiteWorkUnit *oldest = nullptr;
  for (TqvkSQLiteWorkUnit *u : FOpen)
    if (u != aUnit && u->FTakesWork && !u->FDetached && u->FWorkerState.load() == TqvkSQLiteWorkUnit::wsIdle &&
        (!oldest || u->FLastUsedMs < oldest->FLastUsedMs))
      oldest = u;
  if (oldest && EnqueueClose(oldest, true)) FCond.notify_one();
}

int TqvkSQLiteWorkers::MakeRoom(TqvkSQLiteWorkUnit *aOpening) {
  const qint64 over = TqvkDescriptorBudget::DatabasesOverBudget();
  int closes = 0;
  qint64 beyond = 0;
  {
    std::lock_guard<std::mutex> g(FLock);
    // A few more than needed at once: openings come in crowds when descriptors run short, and
    // each look goes through every open connection.
    if (over > 0) closes = CloseLeastUsedLocked(over + KRoomSlack, aOpening);
    // At the bound on open connections, one unused longest makes way before this one opens.
    beyond = qint64(FOpen.size()) + 1 - MaxOpenConnections();
    if (beyond > 0) closes += CloseLeastUsedLocked(beyond, aOpening);
  }
  // And is closed here, not left to the workers: when thousands of terminals start together
  // their databases open faster than the low-priority workers close others (each close
  // checkpoints its journal), the open ones went a thousand past the bound, and their
  // descriptors were the sockets' that every terminal's poll needs.
  // (Not a hold-up that another connection thread would get past: it is the pool's own work.)
  if (beyond > 0) {
    const TqvkInnerWait inner;
    RunRoomCloseHere();
  }
  return closes;
}

int TqvkSQLiteWorkers::MakeRoomForSockets() {
  std::lock_guard<std::mutex> g(FLock);
  return RoomForSocketsLocked();
}

void TqvkSQLiteWorkers::MakeRoomForSocketsSoon() {
  FSocketRoomWanted = true;
  std::unique_lock<std::mutex> lk(FLock, std::try_to_lock);
  if (lk.owns_lock() && FSocketRoomWanted.exchange(false)) RoomForSocketsLocked();
}

bool TqvkSQLiteWorkers::RunRoomCloseHere() {
  TqvkSQLiteWorkUnit *u = nullptr;
  {
    std::lock_guard<std::mutex> g(FLock);
    if (FSocketRoomWanted.load() && FSocketRoomWanted.exchange(false)) RoomForSocketsLocked();
    // Closes that make room stand at the front of the line.
    if (FReady.empty() || !FReady.front()->FCloseRequested.load()) return false;
    u = FReady.front();
    FReady.pop_front();
    u->FWorkerState = TqvkSQLiteWorkUnit::wsRunning;
    ++FRunning;
  }
  RunAsWorker(u);
  Finished(u, true);
  std::lock_guard<std::mutex> g(FLock);
  --FRoomCloses;
  return true;
}

int TqvkSQLiteWorkers::RoomForSocketsLocked() {
  const qint64 over = TqvkDescriptorBudget::DatabasesOverSocketBudget(KRoomSockets);
  return over > 0 ? CloseLeastUsedLocked(over, nullptr) : 0;
}

int TqvkSQLiteWorkers::CloseLeastUsedLocked(qint64 aCount, TqvkSQLiteWorkUnit *aExcept) {
  aCount -= FRoomCloses;
  if (aCount <= 0) return 0;
  std::vector<TqvkSQLiteWorkUnit *> idle;
  idle.reserve(FOpen.size());
  for (TqvkSQLiteWorkUnit *u : FOpen)
    if (u != aExcept && u->FTakesWork && !u->FDetached && !u->FCloseRequested &&
        u->FWorkerState.load() == TqvkSQLiteWorkUnit::wsIdle)
      idle.push_back(u);
  const size_t n = size_t(std::min<qint64>(aCount, qint64(idle.size())));
  std::partial_sort(idle.begin(), idle.begin() + std::ptrdiff_t(n), idle.end(),
                    [](const TqvkSQLiteWorkUnit *a, const TqvkSQLiteWorkUnit *b) { return a->FLastUsedMs < b->FLastUsedMs; });
  int closes = 0;
  // Each goes to the front of the line: the one unused longest last, so that it closes first.
  for (size_t i = n; i-- > 0;)
    if (EnqueueClose(idle[i], true)) ++closes;
  if (closes > 0) FCond.notify_all();
  return closes;
}

void TqvkSQLiteWorkers::Closed(TqvkSQLiteWorkUnit *aUnit) {
  std::lock_guard<std::mutex> g(FLock);
  const auto it = std::find(FOpen.begin(), FOpen.end(), aUnit);
  if (it == FOpen.end()) return;
  *it = FOpen.back();
  FOpen.pop_back();
  TqvkDescriptorBudget::DatabaseClosed();
}

void TqvkSQLiteWorkers::CloseIdleConnections(int aTimeoutMs) {
  std::unique_lock<std::mutex> lk(FLock);
  int closes = 0;
  for (TqvkSQLiteWorkUnit *u : FOpen)
    if (EnqueueClose(u, true)) ++closes;
  if (closes == 0) return;
  FCond.notify_all();
  // Done when the line is empty and nobody runs anything (work that came meanwhile included).
  // The deadline is read on the pool's clock; the looks only bound how long one wait lasts.
  const std::int64_t deadline = FClock.MonotonicNs() + std::int64_t(std::max(0, aTimeoutMs)) * 1000000;
  ++FDoneWaiters;
  FClock.WaitUntil(
      lk, FDoneCond, deadline, [this] { return FReady.empty() && FIdleLine.empty() && FRunning.load() == 0; },
      KDoneLookNs);
  --FDoneWaiters;
}

int TqvkSQLiteWorkers::RequestIdleCloses() {
  const int idle = FOptions.IdleCloseMs;
  const std::int64_t now = NowMs();
  if (idle <= 0 || now - FLastSweepMs < std::min(idle, KSweepMs)) return 0;
  FLastSweepMs = now;
  int closes = 0;
  for (TqvkSQLiteWorkUnit *u : FOpen)
    if (u->FWorkerState.load() == TqvkSQLiteWorkUnit::wsIdle && now - u->FLastUsedMs >= idle && EnqueueClose(u, false))
      ++closes;
  return closes;
}

int TqvkSQLiteWorkers::CheckIdle() {
  std::lock_guard<std::mutex> g(FLock);
  // Looked at now, whenever the last look was.
  FLastSweepMs = std::numeric_limits<std::int64_t>::min() / 2;
  const int closes = RequestIdleCloses();
  for (int i = 0; i < closes && i < int(FThreads.size()); ++i) FCond.notify_one();
  return closes;
}

void TqvkSQLiteWorkers::Loop() {
  tOnWorker = true;
  tPoolThread = true;
  pthread_setname_np(pthread_self(), "sqlite-worker");
  TThread::LowerCurrentPriority(FOptions.WorkerNice);
  std::unique_lock<std::mutex> lk(FLock);
  while (!FStopping) {
    // Only as many workers woken as there are closes (this one takes one itself).
    const int closes = RequestIdleCloses();
    for (int i = 1; i < closes && i < int(FThreads.size()); ++i) FCond.notify_one();
    if (FSocketRoomWanted.load() && FSocketRoomWanted.exchange(false)) RoomForSocketsLocked();
    bool idleClose = false;
    TqvkSQLiteWorkUnit *u = TakeNext(idleClose);
    if (!u) {
      // Until work comes, a stop, a listener's call for room, or the next look at the idle
      // connections on the pool's clock.
      ++FIdleWorkers;
      FClock.WaitUntil(lk, FCond, FClock.MonotonicNs() + std::int64_t(KSweepMs) * 1000000, [this] {
        return FStopping || !FReady.empty() || !FIdleLine.empty() || FSocketRoomWanted.load();
      });
      --FIdleWorkers;
      continue;
    }
    const bool roomClose = !idleClose && u->FCloseRequested.load();
    u->FWorkerState = TqvkSQLiteWorkUnit::wsRunning;
    ++FRunning;
    lk.unlock();
    tCurrent = u;
    u->RunOnWorker();
    tCurrent = nullptr;
    Finished(u, false);
    lk.lock();
    if (roomClose) --FRoomCloses;
  }
}
