#include "qvkTCPReactor.h"

#include "qvkInnerWait.h"

#include <QLoggingCategory>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "qvkTCPSocket.h"
#include "thread.h"

Q_DECLARE_LOGGING_CATEGORY(lcQvkTCP)

namespace {

// The epoll key of the wake-up descriptor; connections count from 1.
constexpr quint64 KWakeKey = 0;
// The pause after a failed wait for events (other than an interrupted one).
constexpr qint64 cFailedWaitPauseNs = 10000000;

// Whether the thread is running or waiting for a core (not asleep in a wait), as the kernel
// says; unknown counts as not.
bool ThreadRunnable(int aTid) {
  if (aTid <= 0) return false;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", aTid);
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[256];
  const ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return false;
  buf[n] = 0;
  const char *close = std::strrchr(buf, ')');
  return close && close[1] == ' ' && close[2] == 'R';
}

// The cores this process may run on, at least two.
int UsableCores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(2, CPU_COUNT(&set));
  return std::max(2, int(std::thread::hardware_concurrency()));
}

} // namespace

TqvkTCPReactor::TqvkTCPReactor(TqvkClock &aClock, const TqvkTCPReactorOptions &aOptions)
    : FClock(aClock), FMaxConnections(std::max<qint64>(0, aOptions.MaxConnections)),
      FOptions(aOptions) {
  FEpoll = ::epoll_create1(EPOLL_CLOEXEC);
  FWake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (FEpoll >= 0 && FWake >= 0) {
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLET;
    ev.data.u64 = KWakeKey;
    ::epoll_ctl(FEpoll, EPOLL_CTL_ADD, FWake, &ev);
  }
}

TqvkTCPReactor::~TqvkTCPReactor() {
  Shutdown(0);
  if (FWake >= 0) ::close(FWake);
  if (FEpoll >= 0) ::close(FEpoll);
}

TqvkTCPReactorOptions TqvkTCPReactor::Options() const {
  std::lock_guard<std::mutex> g(FLock);
  return FOptions;
}

void TqvkTCPReactor::SetOptions(const TqvkTCPReactorOptions &aOptions) {
  std::lock_guard<std::mutex> g(FLock);
  FOptions = aOptions;
  FMaxConnections = std::max<qint64>(0, aOptions.MaxConnections);
}

bool TqvkTCPReactor::HasRoom() const {
  const qint64 most = FMaxConnections.load();
  return most <= 0 || FConnections.load() < most;
}

bool TqvkTCPReactor::Add(std::unique_ptr<TqvkReactorConnection> aConn) {
  auto c = std::make_unique<TConn>();
  c->Conn = std::move(aConn);
  {
    std::lock_guard<std::mutex> g(FLock);
    if (FEpoll < 0 || FStop || FClosing) {
      ResetUnserved(*c->Conn);
      return false; // c frees the connection
    }
    c->Id = FNextId++;
    ++FConnections;
    StartThreads();
  }
  Begin(std::move(c), nullptr);
  return true;
}

bool TqvkTCPReactor::AddPending(std::unique_ptr<TqvkReactorPending> aPending) {
  {
    std::lock_guard<std::mutex> g(FLock);
    if (FEpoll < 0 || FStop || FClosing) return false; // its end closes the socket
    const quint64 id = FNextId++;
    ++FConnections;
    StartThreads();
    FPending.push_back(TPending{std::move(aPending), id});
    ++FReadyCount;
  }
  WakeIdle();
  return true;
}

TqvkTCPReactor::TConnPtr TqvkTCPReactor::MakePending(TPending aPending) {
  auto c = std::make_unique<TConn>();
  c->Conn = aPending.Maker->Make();
  c->Id = aPending.Id;
  return c;
}

void TqvkTCPReactor::Begin(TConnPtr aConn, TWorker *aSelf) {
  TqvkReactorConnection *conn = aConn->Conn.get();
  aConn->Stage = conn->NeedsHandshake() ? stHandshake : stReading;
  aConn->Deadline = NextDeadline(*conn);
  // A peer's request usually comes with its connection. Read at once, a whole one goes straight
  // where its kind is served: a heavy one to its queue, any other to a connection thread (this
  // one, when it is one), which then needs no event of its socket first. What is not whole yet
  // is watched, its deadline taken from what did come (a whole head gives the body's).
  if (aConn->Stage == stReading && Read(*conn) > 0) {
    if (!conn->RequestComplete())
      aConn->Deadline = NextDeadline(*conn);
    else if (!ServedOnConnectionThread(*conn)) {
      QueueHeavy(std::move(aConn));
      return;
    } else if (aSelf) {
      Serve(std::move(aConn), *aSelf);
      return;
    } else {
      {
        std::lock_guard<std::mutex> g(FLock);
        FReady.push_back(std::move(aConn));
        ++FReadyCount;
      }
      WakeIdle();
      return;
    }
  }
  Arm(std::move(aConn), true);
}

void TqvkTCPReactor::Tick() {
  const auto now = Clock().Monotonic();
  std::vector<TConnPtr> expired;
  std::list<TWorker> ended;
  TGrowth reactor, heavy;
  bool boundedHeld = false;
  {
    std::lock_guard<std::mutex> g(FLock);
    while (!FDeadlines.empty() && FDeadlines.top().first <= now) {
      const quint64 id = FDeadlines.top().second;
      FDeadlines.pop();
      const auto it = FWatched.find(id);
      if (it == FWatched.end() || it->second->Deadline > now) continue;
      expired.push_back(std::move(it->second));
      FWatched.erase(it);
    }
    ended.swap(FEnded);
    const qint64 nowNs = now.time_since_epoch().count();
    // The owner ticks after every accepted burst: the threads are looked at once per grace time
    // at most.
    if (!FStop && FConnections > 0 && nowNs - FLastGrowthCheckNs >= qint64(FRun.BusyGraceMs) * 1000000) {
      FLastGrowthCheckNs = nowNs;
      const int grace = FLight > 0 ? FRun.SplitBusyGraceMs : FRun.BusyGraceMs;
      if (FIdle.load() == 0) reactor.Look(FThreads, nowNs, grace);
      if (HeavyWaiting()) heavy.Look(FHeavyThreads, nowNs, grace);
      std::lock_guard<std::mutex> h(FHeavyLock);
      boundedHeld = BoundedHeld();
    }
  }
  if (reactor.Held(FBase)) {
    std::lock_guard<std::mutex> g(FLock);
    if (!FStop && int(FThreads.size()) == reactor.Threads && AllThreads() < FMax && FIdle.load() == 0)
      StartThread(false);
  }
  if (heavy.Held(FHeavyBase)) {
    std::lock_guard<std::mutex> g(FLock);
    // The room the new thread makes goes to a waiting heavy request.
    if (!FStop && int(FHeavyThreads.size()) == heavy.Threads && AllThreads() < FMax && HeavyWaiting())
      StartThread(true);
  }
  if (boundedHeld) {
    // Bounded requests wait while the kept heavy threads stay for the others: a thread of their
    // own, up to the most threads.
    std::lock_guard<std::mutex> g(FLock);
    if (!FStop && AllThreads() < FMax) StartThread(true);
  }
  for (TWorker &w : ended) w.Thread.join();
  if (expired.empty()) return;
  for (auto &c : expired) Unwatch(*c);
  {
    std::lock_guard<std::mutex> g(FLock);
    for (auto &c : expired) FExpired.push_back(std::move(c));
  }
  Wake();
}

void TqvkTCPReactor::Shutdown(int aMs) {
  std::vector<TConnPtr> cut;
  std::deque<TPending> unmade;
  {
    std::unique_lock<std::mutex> lk(FLock);
    // Every connection that ends notifies FCond under FLock.
    Clock().WaitUntil(lk, FCond, Clock().MonotonicNs() + qint64(std::max(0, aMs)) * 1000000,
                      [this] { return FConnections == 0; });
    FClosing = true;
    if (FConnections > 0) {
      qCWarning(lcQvkTCP) << "Stopping the server:" << FConnections.load() << "connection(s) still open after" << aMs
                          << "ms are cut off";
      for (auto &w : FWatched) cut.push_back(std::move(w.second));
      FWatched.clear();
      for (auto *queue : {&FExpired, &FReady, &FReleased})
        while (!queue->empty()) {
          cut.push_back(std::move(queue->front()));
          queue->pop_front();
        }
      unmade.swap(FPending);
      FReleasedEarly.clear();
      FReadyCount = 0;
      {
        std::lock_guard<std::mutex> h(FHeavyLock);
        for (auto *queue : {&FHeavyUrgent, &FHeavy, &FHeavyBounded})
          while (!queue->empty()) {
            Dequeued(*queue->front());
            cut.push_back(std::move(queue->front()));
            queue->pop_front();
          }
      }
      // Every wait of a running exchange on its connection ends now.
      std::lock_guard<std::mutex> s(FServingLock);
      for (TqvkReactorConnection *conn : FServing) conn->Socket()->AbortSocket();
    }
  }
  // Connections not made yet are made to be closed as the others are.
  for (TPending &p : unmade) cut.push_back(MakePending(std::move(p)));
  for (auto &c : cut) {
    Unwatch(*c);
    Close(std::move(c));
  }
  std::list<TWorker> all;
  {
    std::unique_lock<std::mutex> lk(FLock);
    FCond.wait(lk, [this] { return FConnections == 0; });
    FStop = true;
    all.splice(all.end(), FThreads);
    all.splice(all.end(), FHeavyThreads);
    all.splice(all.end(), FEnded);
  }
  {
    // Taken so that no heavy thread misses the stop between its look and its wait.
    std::lock_guard<std::mutex> h(FHeavyLock);
  }
  FHeavyCond.notify_all();
  // Every thread wakes and sees the stop: the wake-up turns level-triggered.
  if (FEpoll >= 0 && FWake >= 0) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = KWakeKey;
    ::epoll_ctl(FEpoll, EPOLL_CTL_MOD, FWake, &ev);
  }
  Wake();
  for (TWorker &w : all)
    if (w.Thread.joinable()) {
      if (w.Thread.get_id() == std::this_thread::get_id())
        w.Thread.detach();
      else
        w.Thread.join();
    }
}

int TqvkTCPReactor::ThreadCount() const {
  std::lock_guard<std::mutex> g(FLock);
  return int(FThreads.size() + FHeavyThreads.size());
}

void TqvkTCPReactor::TGrowth::Look(const std::list<TWorker> &aPool, qint64 aNowNs, int aGraceMs) {
  Threads = int(aPool.size());
  for (const TWorker &w : aPool) {
    const qint64 since = w.ServingSinceNs.load();
    // Waiting for the database workers is not being held up: another thread would only queue
    // behind them too.
    if (since != 0 && aNowNs - since > qint64(aGraceMs) * 1000000 && w.InnerWaits.load() == 0)
      LongServing.push_back(w.Tid.load());
  }
}

bool TqvkTCPReactor::TGrowth::Held(int aBase) const {
  if (Threads == 0) return false;
  int held = 0;
  for (const int tid : LongServing)
    if (!ThreadRunnable(tid)) ++held;
  return Threads - held < aBase;
}

TqvkClock::TTimePoint TqvkTCPReactor::NextDeadline(const TqvkReactorConnection &aConn) const {
  return std::min(Clock().Monotonic() + std::chrono::milliseconds(std::max(0, aConn.Timeout())), aConn.RequestDeadline());
}

qsizetype TqvkTCPReactor::Read(TqvkReactorConnection &aConn) const {
  aConn.SetReadingAt(Clock().Monotonic());
  return aConn.Socket()->ReadAvailable(aConn.ReadAhead());
}

void TqvkTCPReactor::Wake() {
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(FWake, &one, sizeof one);
}

void TqvkTCPReactor::WakeIdle() {
  // Pairs with Loop, which counts itself idle before it looks at the queues a last time: either
  // it sees what was queued, or this sees it idle.
  if (FIdle.load() > 0) Wake();
}

bool TqvkTCPReactor::Prestart() {
  std::lock_guard<std::mutex> g(FLock);
  FixOptions();
  if (FThreads.empty() && !StartThread(false)) return false;
  return FHeavyBase == 0 || !FHeavyThreads.empty() || StartThread(true);
}

// Under FLock: the options the threads run with, once.
void TqvkTCPReactor::FixOptions() {
  if (FBase == 0) {
    FRun = FOptions;
    FLight = std::max(0, FRun.LightThreads);
    const int base = FRun.BaseThreads > 0 ? FRun.BaseThreads : UsableCores();
    // With light requests, the connection threads only read requests, serve the light ones and
    // send what is left of replies; the heavy ones run on threads of their own.
    FBase = FLight > 0 ? std::max(FLight, UsableCores()) : base;
    FHeavyBase = FLight > 0 ? base : 0;
    FMax = std::max(FBase + FHeavyBase, FRun.MaxThreads);
  }
}

// Under FLock: the threads kept at all times, once there is a connection.
void TqvkTCPReactor::StartThreads() {
  FixOptions();
  // A thread the system would not start now is tried again with the next connection.
  while (int(FThreads.size()) < FBase)
    if (!StartThread(false)) break;
  while (int(FHeavyThreads.size()) < FHeavyBase)
    if (!StartThread(true)) break;
}

// Under FLock.
bool TqvkTCPReactor::StartThread(bool aHeavy) {
  std::list<TWorker> &pool = aHeavy ? FHeavyThreads : FThreads;
  pool.emplace_back();
  const TSlot self = std::prev(pool.end());
  try {
    if (aHeavy) {
      self->Thread = std::thread([this, self] { HeavyLoop(self); });
      ++FHeavyThreadsNow;
    } else
      self->Thread = std::thread([this, self] { Loop(self); });
  } catch (...) {
    pool.erase(self);
    return false;
  }
  return true;
}

// A thread for heavy requests: with a lower priority than the connection threads when the options
// ask for one, so that light requests are answered at once while heavy work takes every core that
// is left.
void TqvkTCPReactor::HeavyLoop(TSlot aSelf) {
  aSelf->Tid = int(::syscall(SYS_gettid));
  pthread_setname_np(pthread_self(), "tcp-heavy");
  TqvkInnerWait::Attach(&aSelf->InnerWaits);
  TThread::LowerCurrentPriority(std::clamp(FRun.HeavyNice, 0, 19));
  qint64 idleSinceMs = Clock().MonotonicMs();
  for (;;) {
    TConnPtr c;
    {
      std::unique_lock<std::mutex> lk(FHeavyLock);
      if (FStop) return;
      if (!HeavyQueued()) {
        ++FHeavyIdle;
        FHeavyCond.wait_for(lk, std::chrono::milliseconds(std::max(1, FRun.IdleLookMs)),
                            [this] { return FStop.load() || HeavyQueued(); });
        --FHeavyIdle;
        if (FStop) return;
      }
      if (HeavyQueued()) {
        c = TakeHeavy();
        Dequeued(*c);
        if (c->Bounded) ++FBoundedServing;
      }
    }
    if (!c) {
      // An extra thread without work ends (the next tick joins it).
      if (Clock().MonotonicMs() - idleSinceMs >= FRun.IdleThreadMs) {
        std::lock_guard<std::mutex> g(FLock);
        if (!FStop && int(FHeavyThreads.size()) > FHeavyBase) {
          --FHeavyThreadsNow;
          FEnded.splice(FEnded.end(), FHeavyThreads, aSelf);
          return;
        }
      }
      continue;
    }
    const bool bounded = c->Bounded;
    Serve(std::move(c), *aSelf);
    if (bounded) {
      std::lock_guard<std::mutex> h(FHeavyLock);
      --FBoundedServing;
      // The share it held may let a waiting one go now.
      if (!FHeavyBounded.empty() && FHeavyIdle > 0) FHeavyCond.notify_one();
    }
    idleSinceMs = Clock().MonotonicMs();
  }
}

void TqvkTCPReactor::Loop(TSlot aSelf) {
  aSelf->Tid = int(::syscall(SYS_gettid));
  pthread_setname_np(pthread_self(), "tcp-connection");
  TqvkInnerWait::Attach(&aSelf->InnerWaits);
  qint64 idleSinceMs = Clock().MonotonicMs();
  for (;;) {
    // Whole requests read where they were added, and connections accepted for these threads to
    // make, wait for any thread that is free: one that was busy when they came, or one started
    // since, takes them before it waits (so they wake a thread only when one waits).
    if (FReadyCount.load() > 0) {
      RunReadyAndExpired(*aSelf);
      idleSinceMs = Clock().MonotonicMs();
    }
    epoll_event ev{};
    ++FIdle;
    if (FReadyCount.load() > 0) {
      --FIdle;
      continue;
    }
    const int n = ::epoll_wait(FEpoll, &ev, 1, std::max(1, FRun.IdleLookMs));
    --FIdle;
    if (FStop.load()) return;
    if (n < 0) {
      // A wait that fails for another cause would fail again at once: a pause on the clock (a stop
      // ends it) before the next.
      if (errno != EINTR)
        Clock().WaitUntil(Clock().MonotonicNs() + cFailedWaitPauseNs, [this] { return FStop.load(); }, cFailedWaitPauseNs);
      continue;
    }
    if (n == 0) {
      if (Clock().MonotonicMs() - idleSinceMs >= FRun.IdleThreadMs && Retire(aSelf)) return;
      continue;
    }
    // The wake-up is edge-triggered: every write to it is an event of its own, whatever its count.
    // It is never read back, which would cost every wake-up one more call (its count would take
    // 2^64 wake-ups to fill).
    if (ev.data.u64 == KWakeKey)
      RunReadyAndExpired(*aSelf);
    else if (TConnPtr c = Take(ev.data.u64))
      Step(std::move(c), false, *aSelf);
    idleSinceMs = Clock().MonotonicMs();
  }
}

// An extra thread without work ends (the next tick joins it).
bool TqvkTCPReactor::Retire(TSlot aSelf) {
  std::lock_guard<std::mutex> g(FLock);
  if (FStop || int(FThreads.size()) <= FBase) return false;
  FEnded.splice(FEnded.end(), FThreads, aSelf);
  return true;
}

// The whole requests read where they were added (served here) and the connections whose time ran
// out.
void TqvkTCPReactor::RunReadyAndExpired(TWorker &aSelf) {
  for (;;) {
    TConnPtr c;
    TPending pending;
    bool ready = false, released = false;
    bool more = false;
    {
      std::lock_guard<std::mutex> g(FLock);
      if (!FReleased.empty()) {
        // A reply that waited for its outcome goes first: its request was served long ago.
        c = std::move(FReleased.front());
        FReleased.pop_front();
        --FReadyCount;
        released = true;
      } else if (!FReady.empty()) {
        c = std::move(FReady.front());
        FReady.pop_front();
        --FReadyCount;
        ready = true;
      } else if (!FExpired.empty()) {
        c = std::move(FExpired.front());
        FExpired.pop_front();
      } else if (!FPending.empty()) {
        pending = std::move(FPending.front());
        FPending.pop_front();
        --FReadyCount;
      } else
        return;
      more = !FReady.empty() || !FPending.empty() || !FReleased.empty();
    }
    // A burst of them is shared with the threads that wait, not served one after another here.
    if (more && FIdle.load() > 0) Wake();
    if (pending.Maker)
      Begin(MakePending(std::move(pending)), &aSelf);
    else if (ready)
      Serve(std::move(c), aSelf);
    else
      Step(std::move(c), !released, aSelf);
  }
}

TqvkTCPReactor::TConnPtr TqvkTCPReactor::Take(quint64 aId) {
  std::lock_guard<std::mutex> g(FLock);
  const auto it = FWatched.find(aId);
  if (it == FWatched.end()) return nullptr;
  TConnPtr c = std::move(it->second);
  FWatched.erase(it);
  return c;
}

void TqvkTCPReactor::Unwatch(TConn &aConn) {
  if (aConn.InEpoll && aConn.Conn->Socket()->SocketValid())
    ::epoll_ctl(FEpoll, EPOLL_CTL_DEL, aConn.Conn->Socket()->Socket(), nullptr);
  aConn.InEpoll = false;
}

// Back into the table, watched once for readability (aRead) or writability.
void TqvkTCPReactor::Arm(TConnPtr aConn, bool aRead) {
  const int fd = aConn->Conn->Socket()->Socket();
  if (fd < 0) {
    Close(std::move(aConn));
    return;
  }
  const quint64 id = aConn->Id;
  const bool known = aConn->InEpoll;
  aConn->InEpoll = true;
  {
    std::lock_guard<std::mutex> g(FLock);
    if (!FClosing) {
      FDeadlines.emplace(aConn->Deadline, id);
      FWatched.emplace(id, std::move(aConn));
    }
  }
  if (aConn) { // going down
    Unwatch(*aConn);
    Close(std::move(aConn));
    return;
  }
  epoll_event ev{};
  ev.events = (aRead ? EPOLLIN : EPOLLOUT) | EPOLLONESHOT;
  ev.data.u64 = id;
  if (::epoll_ctl(FEpoll, known ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &ev) != 0) {
    if (TConnPtr c = Take(id)) {
      c->InEpoll = false;
      Close(std::move(c));
    }
  }
}

void TqvkTCPReactor::Step(TConnPtr aConn, bool aExpired, TWorker &aSelf) {
  TqvkReactorConnection *conn = aConn->Conn.get();
  TqvkTCPBlockSocket *socket = conn->Socket();
  switch (aConn->Stage) {
  case stHandshake: {
    if (aExpired) {
      socket->SetSSLLastError(0, QStringLiteral("TLS handshake timed out"));
      conn->HandshakeFailed();
      Close(std::move(aConn));
      return;
    }
    bool wantRead = true;
    const int r = socket->SSLAcceptStep(wantRead);
    if (r == 0) {
      Arm(std::move(aConn), wantRead);
      return;
    }
    if (r < 0) {
      conn->HandshakeFailed();
      Close(std::move(aConn));
      return;
    }
    aConn->Stage = stReading;
    aConn->Deadline = NextDeadline(*conn);
    [[fallthrough]];
  }
  case stReading: {
    bool failed = false;
    qsizetype n = 0;
    if (!aExpired) {
      n = Read(*conn);
      failed = n < 0;
    }
    // A peer that sends a little now and then must not hold its connection for ever.
    if (aExpired && Clock().Monotonic() >= conn->RequestDeadline()) {
      const QString text = QStringLiteral("Request not complete in time from %1:%2: connection closed")
                               .arg(socket->GetRemoteSinIP())
                               .arg(socket->GetRemoteSinPort());
      qCWarning(lcQvkTCP).noquote() << text;
      socket->ReportError(ETIMEDOUT, text);
      Close(std::move(aConn));
      return;
    }
    // A whole request goes where its kind is served, even when its peer has closed its side.
    if (!aExpired && !failed && conn->RequestComplete()) {
      Dispatch(std::move(aConn), aSelf);
      return;
    }
    if (aExpired || failed || socket->PeerClosed()) {
      Serve(std::move(aConn), aSelf);
      return;
    }
    if (n > 0) aConn->Deadline = NextDeadline(*conn);
    Arm(std::move(aConn), true);
    return;
  }
  case stDeferred: {
    // Its outcome came (or its time ran out: the reply is not sent, the peer asks again).
    if (aExpired)
      socket->DropDeferredReply();
    else
      socket->SendDeferredReply();
    if (!aExpired && socket->SocketValid() && socket->HasPendingOutput()) {
      aConn->Stage = stFlushing;
      aConn->Deadline = Clock().Monotonic() + std::chrono::milliseconds(std::max(0, socket->SendTimeout()));
      Arm(std::move(aConn), false);
      return;
    }
    Close(std::move(aConn));
    return;
  }
  case stFlushing: {
    bool wantRead = false;
    const int flushed = aExpired ? -1 : socket->FlushPending(&wantRead);
    if (flushed == 0) {
      Arm(std::move(aConn), wantRead);
      return;
    }
    if (flushed > 0) {
      AfterReply(std::move(aConn));
      return;
    }
    // A peer that took nothing in its time is cut off: the close does not wait for it again.
    if (aExpired) socket->DropPending();
    Close(std::move(aConn));
    return;
  }
  case stLingering: {
    // Read in pieces, so that a peer that keeps sending shares the thread with the others.
    if (!aExpired && socket->DropIncoming(256 * 1024) == 0) {
      Arm(std::move(aConn), true);
      return;
    }
    Close(std::move(aConn));
    return;
  }
  }
}

// A whole request: a light one (or any, without light threads) is served at once on this thread;
// the others go to the heavy requests' threads, in the order they came.
void TqvkTCPReactor::Dispatch(TConnPtr aConn, TWorker &aSelf) {
  if (ServedOnConnectionThread(*aConn->Conn)) {
    Serve(std::move(aConn), aSelf);
    return;
  }
  QueueHeavy(std::move(aConn));
}

bool TqvkTCPReactor::ServedOnConnectionThread(const TqvkReactorConnection &aConn) const {
  return FLight == 0 || aConn.IsLight();
}

void TqvkTCPReactor::QueueHeavy(TConnPtr aConn) {
  const bool urgent = aConn->Conn->IsUrgent();
  aConn->Bounded = !urgent && aConn->Conn->IsBounded();
  aConn->Records = aConn->Conn->CarriesRecords();
  std::lock_guard<std::mutex> g(FHeavyLock);
  aConn->Seq = ++FHeavySeq;
  ++FHeavyBacklog;
  if (aConn->Records) ++FRecordBacklog;
  (urgent ? FHeavyUrgent : aConn->Bounded ? FHeavyBounded : FHeavy).push_back(std::move(aConn));
  if (FHeavyIdle > 0) FHeavyCond.notify_one();
}

void TqvkTCPReactor::Dequeued(const TConn &aConn) {
  --FHeavyBacklog;
  if (aConn.Records) --FRecordBacklog;
}

// The exchange, on this thread; a reply the peer has not taken yet is sent when it can be.
void TqvkTCPReactor::Serve(TConnPtr aConn, TWorker &aSelf) {
  TqvkReactorConnection *conn = aConn->Conn.get();
  TqvkTCPBlockSocket *socket = conn->Socket();
  {
    std::lock_guard<std::mutex> g(FServingLock);
    FServing.insert(conn);
  }
  socket->SetReadWaitCap(conn->ReadsFromMemory() ? 0 : -1);
  socket->SetAsyncWrite(true);
  // Set here rather than where the connection was accepted, which only accepts. Accepted sockets
  // inherit the listener's linger; a connection closes gracefully so that a reply is never cut
  // off by a reset. Replies are written in pieces; each piece goes out at once.
  aConn->Served = true;
  if (!conn->OptionsInherited()) {
    socket->SetLinger(-1);
    socket->SetNoDelay(true);
  }
  aSelf.ServingSinceNs = Clock().MonotonicNs();
  conn->RunExchange();
  aSelf.ServingSinceNs = 0;
  {
    std::lock_guard<std::mutex> g(FServingLock);
    FServing.erase(conn);
  }
  if (socket->SocketValid() && socket->DeferredOutcome()) {
    Park(std::move(aConn));
    return;
  }
  AfterReply(std::move(aConn));
}

void TqvkTCPReactor::AfterReply(TConnPtr aConn) {
  TqvkTCPBlockSocket *socket = aConn->Conn->Socket();
  if (socket->SocketValid() && socket->HasPendingOutput()) {
    aConn->Stage = stFlushing;
    aConn->Deadline = Clock().Monotonic() + std::chrono::milliseconds(std::max(0, socket->SendTimeout()));
    Arm(std::move(aConn), false);
    return;
  }
  // The linger's time counts from the end of the stream the peer sees.
  const int linger = aConn->Conn->LingerMs();
  const TqvkClock::TTimePoint until = Clock().Monotonic() + std::chrono::milliseconds(std::max(0, linger));
  if (linger > 0 && socket->EndSending()) {
    aConn->Stage = stLingering;
    aConn->Deadline = until;
    Arm(std::move(aConn), true);
    return;
  }
  Close(std::move(aConn));
}

void TqvkTCPReactor::Park(TConnPtr aConn) {
  TqvkTCPBlockSocket *socket = aConn->Conn->Socket();
  const TqvkOutcomePtr outcome = socket->DeferredOutcome();
  const quint64 id = aConn->Id;
  aConn->Stage = stDeferred;
  aConn->Deadline = Clock().Monotonic() + std::chrono::milliseconds(std::max(0, socket->SendTimeout()));
  // Told before it is held: an outcome set meanwhile is noted and found below. Whoever closes the
  // connection drops this first (Close), so nothing reaches the reactor once it is gone.
  outcome->OnSet([this, id](bool) { Release(id); });
  bool released = false;
  {
    std::lock_guard<std::mutex> g(FLock);
    if (!FClosing) {
      released = FReleasedEarly.erase(id) > 0;
      if (released) {
        FReleased.push_back(std::move(aConn));
        ++FReadyCount;
      } else {
        FDeadlines.emplace(aConn->Deadline, id);
        FWatched.emplace(id, std::move(aConn));
      }
    }
  }
  if (aConn) { // going down
    Close(std::move(aConn));
    return;
  }
  if (released) WakeIdle();
}

void TqvkTCPReactor::Release(quint64 aId) {
  {
    std::lock_guard<std::mutex> g(FLock);
    const auto it = FWatched.find(aId);
    if (it == FWatched.end() || it->second->Stage != stDeferred) {
      // Not held yet (Park looks for it), or closed already (FClosing clears what is left).
      // Those of connections closed meanwhile stay: bounded, and one dropped too many only has
      // its connection wait for its time-out.
      if (!FClosing) {
        if (FReleasedEarly.size() >= 4096) FReleasedEarly.clear();
        FReleasedEarly.insert(aId);
      }
      return;
    }
    FReleased.push_back(std::move(it->second));
    FWatched.erase(it);
    ++FReadyCount;
  }
  WakeIdle();
}

// A connection dropped before its exchange ran: closed with a reset where the listener's graceful
// options were inherited (see Close).
void TqvkTCPReactor::ResetUnserved(TqvkReactorConnection &aConn) {
  if (aConn.OptionsInherited() && aConn.Socket()->SocketValid()) TqvkTCPBlockSocket::ResetOnClose(aConn.Socket()->Socket());
}

void TqvkTCPReactor::Close(TConnPtr aConn) {
  // A connection closed before its exchange ran (handshake failed, request never complete, going
  // down) ends with a reset, as with a listener whose linger time is zero; a served one closes
  // gracefully (its listener's options, or set in Serve).
  if (!aConn->Served) ResetUnserved(*aConn->Conn);
  // A reply still waiting for its outcome is not sent, and its outcome no longer reaches here.
  if (const TqvkOutcomePtr outcome = aConn->Conn->Socket()->DeferredOutcome()) {
    outcome->Drop();
    aConn->Conn->Socket()->DropDeferredReply();
  }
  aConn->Conn->Finish();
  aConn->Conn.reset();
  std::lock_guard<std::mutex> g(FLock);
  --FConnections;
  FCond.notify_all();
}

// Under FHeavyLock.
bool TqvkTCPReactor::BoundedAllowed() const {
  // Taken, it leaves half the kept heavy threads (at least one) free of bounded requests: where no
  // further thread can come (a task limit) they still run, on the other half.
  return FHeavyThreadsNow.load() - FBoundedServing - 1 >= std::max(1, FHeavyBase / 2);
}

bool TqvkTCPReactor::BoundedHeld() const { return !FHeavyBounded.empty() && !BoundedAllowed(); }

bool TqvkTCPReactor::HeavyQueued() const {
  return !FHeavy.empty() || !FHeavyUrgent.empty() || (!FHeavyBounded.empty() && BoundedAllowed());
}

// Under FHeavyLock, with one queued: the next heavy request to serve. Urgent ones first, in their
// order, but after UrgentRun of them in a row one of the others; of the others the one that came
// first (a bounded one only while BoundedAllowed).
TqvkTCPReactor::TConnPtr TqvkTCPReactor::TakeHeavy() {
  const bool bounded = !FHeavyBounded.empty() && BoundedAllowed();
  const bool others = !FHeavy.empty() || bounded;
  const bool urgent = !FHeavyUrgent.empty() && (!others || FUrgentRun < FRun.UrgentRun);
  FUrgentRun = urgent && others ? FUrgentRun + 1 : 0;
  std::deque<TConnPtr> *queue = &FHeavy;
  if (urgent)
    queue = &FHeavyUrgent;
  else if (bounded && (FHeavy.empty() || FHeavyBounded.front()->Seq < FHeavy.front()->Seq))
    queue = &FHeavyBounded;
  TConnPtr c = std::move(queue->front());
  queue->pop_front();
  return c;
}

// Under FLock: the threads of both kinds.
int TqvkTCPReactor::AllThreads() const { return int(FThreads.size() + FHeavyThreads.size()); }

// Heavy requests wait and no heavy thread is free to take them.
bool TqvkTCPReactor::HeavyWaiting() {
  std::lock_guard<std::mutex> h(FHeavyLock);
  return HeavyQueued() && FHeavyIdle == 0;
}
