#include "qvkTCPServer.h"

#include <QFile>
#include <QLoggingCategory>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/syscall.h>
#include <pthread.h>
#include <chrono>
#include <deque>
#include <poll.h>
#include <queue>
#include <sched.h>
#include <set>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

#include <openssl/err.h>

#include "qvkDescriptors.h"
#include "thread.h"

Q_LOGGING_CATEGORY(lcQvkTCP, "qvk.tcp")

namespace {

// Heavy requests of every server of the process waiting for a thread.
std::atomic<qint64> gHeavyBacklog{0};

// Connections taken from one listener per readiness, so one busy listener cannot starve others.
constexpr int KAcceptBurst = 64;
// How long an extra connection thread waits without work before it ends.
constexpr int KIdleThreadMs = 30000;
// Urgent heavy requests go first, but after this many in a row while others wait, one of the
// others: a stream of urgent ones cannot hold the rest back for good.
constexpr int KUrgentRun = 4;
// A thread that has been serving one exchange for this long counts as held up (blocked in a
// handler, or busy with a long one): while fewer than the kept number of threads are free of
// that, another is started.
constexpr int KBusyGraceMs = 5;
// The same where requests are split into light and heavy ones. A heavy request waits on the
// database workers and on locks it shares with the others, and the queue in front of those does
// not get shorter with more threads (they would only make it longer): only a request held for
// this long is waiting for something outside the server (a terminal's reply, a client, the disk).
// Light requests are served from memory and should never wait that long.
constexpr int KSplitBusyGraceMs = 100;
// The epoll key of the wake-up descriptor; connections count from 1.
constexpr quint64 KWakeKey = 0;

using TSteady = std::chrono::steady_clock;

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

qint64 SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(TSteady::now().time_since_epoch()).count();
}

// The cores this process may run on, at least two.
int UsableCores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(2, CPU_COUNT(&set));
  return std::max(2, int(std::thread::hardware_concurrency()));
}

} // namespace

// The connection threads and the connections they watch (see the top of qvkTCPServer.h). A
// connection is owned by exactly one place at a time: the table of watched connections (while
// epoll watches its socket), the queue of connections whose time ran out, or the thread that took
// it from one of them. Whoever takes it from the table owns it; an event for a connection that is
// no longer in the table is stale and ignored.
class TqvkConnectionReactor {
public:
  explicit TqvkConnectionReactor(TqvkCustomTCPServer *aServer) : FServer(aServer) {
    FEpoll = ::epoll_create1(EPOLL_CLOEXEC);
    FWake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (FEpoll >= 0 && FWake >= 0) {
      epoll_event ev{};
      ev.events = EPOLLIN | EPOLLET;
      ev.data.u64 = KWakeKey;
      ::epoll_ctl(FEpoll, EPOLL_CTL_ADD, FWake, &ev);
    }
  }

  ~TqvkConnectionReactor() {
    Shutdown(0);
    if (FWake >= 0) ::close(FWake);
    if (FEpoll >= 0) ::close(FEpoll);
  }

  // Takes the exchanger over; false (and freed) when the connection cannot be watched.
  bool Add(TqvkTCPExchanger *aExchanger) {
    auto c = std::make_unique<TConn>();
    c->Ex.reset(aExchanger);
    c->Stage = aExchanger->NeedsHandshake() ? stHandshake : stReading;
    c->Deadline = NextDeadline(*aExchanger);
    {
      std::lock_guard<std::mutex> g(FLock);
      if (FEpoll < 0 || FStop || FClosing) {
        ResetUnserved(*aExchanger);
        return false; // c frees the exchanger
      }
      c->Id = FNextId++;
      ++FConnections;
      StartThreads();
    }
    // A peer's request usually comes with its connection. Read here, a whole one goes straight
    // where its kind is served: a heavy one to its queue, any other to a connection thread, which
    // then needs no event of its socket first (one thread hand-over less for each connection).
    // What is not whole yet is watched as before.
    if (c->Stage == stReading) {
      TqvkTCPExchanger *ex = c->Ex.get();
      if (ex->Socket()->ReadAvailable(ex->ReadAhead()) > 0 && ex->RequestComplete()) {
        if (!ServedOnConnectionThread(*ex)) {
          QueueHeavy(std::move(c));
          return true;
        }
        {
          std::lock_guard<std::mutex> g(FLock);
          FReady.push_back(std::move(c));
          ++FReadyCount;
        }
        Wake();
        return true;
      }
    }
    Arm(std::move(c), true);
    return true;
  }

  // From the listener thread, every pass: connections whose time ran out go to the connection
  // threads; another thread is started when every one has been busy for a while.
  void Tick() {
    const auto now = TSteady::now();
    std::vector<std::unique_ptr<TConn>> expired;
    std::list<TWorker> ended;
    TGrowth reactor, heavy;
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
      const qint64 nowNs = SteadyNs();
      // The listener ticks after every accepted burst: the threads are looked at once per grace
      // time at most.
      if (!FStop && FConnections > 0 && nowNs - FLastGrowthCheckNs >= qint64(KBusyGraceMs) * 1000000) {
        FLastGrowthCheckNs = nowNs;
        const int grace = FLight > 0 ? KSplitBusyGraceMs : KBusyGraceMs;
        if (FIdle.load() == 0) reactor.Look(FThreads, nowNs, grace);
        if (HeavyWaiting()) heavy.Look(FHeavyThreads, nowNs, grace);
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
    for (TWorker &w : ended) w.Thread.join();
    if (expired.empty()) return;
    for (auto &c : expired) Unwatch(*c);
    {
      std::lock_guard<std::mutex> g(FLock);
      for (auto &c : expired) FExpired.push_back(std::move(c));
    }
    Wake();
  }

  // Waits up to aMs for every connection to end; then cuts the rest off (connections still
  // waiting for their peer are closed, running exchanges have their sockets shut down) and waits
  // for them to end. Then the threads go.
  void Shutdown(int aMs) {
    std::vector<std::unique_ptr<TConn>> cut;
    {
      std::unique_lock<std::mutex> lk(FLock);
      FCond.wait_for(lk, std::chrono::milliseconds(std::max(0, aMs)), [this] { return FConnections == 0; });
      FClosing = true;
      if (FConnections > 0) {
        qCWarning(lcQvkTCP) << "Stopping the server:" << FConnections << "connection(s) still open after" << aMs
                            << "ms are cut off";
        for (auto &w : FWatched) cut.push_back(std::move(w.second));
        FWatched.clear();
        for (auto *queue : {&FExpired, &FReady})
          while (!queue->empty()) {
            cut.push_back(std::move(queue->front()));
            queue->pop_front();
          }
        FReadyCount = 0;
        {
          std::lock_guard<std::mutex> h(FHeavyLock);
          for (auto *queue : {&FHeavyUrgent, &FHeavy})
            while (!queue->empty()) {
              cut.push_back(std::move(queue->front()));
              queue->pop_front();
              --gHeavyBacklog;
            }
        }
        // Every wait of a running exchange on its connection ends now.
        std::lock_guard<std::mutex> s(FServingLock);
        for (TqvkTCPExchanger *ex : FServing) ex->Socket()->AbortSocket();
      }
    }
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

  int ThreadCount() const {
    std::lock_guard<std::mutex> g(FLock);
    return int(FThreads.size() + FHeavyThreads.size());
  }

private:
  enum TStage { stHandshake, stReading, stFlushing };
  struct TConn {
    std::unique_ptr<TqvkTCPExchanger> Ex;
    quint64 Id = 0;
    TStage Stage = stReading;
    TSteady::time_point Deadline;
    bool InEpoll = false;
    bool Served = false;
  };
  // One connection thread: since when it serves its current exchange (0: not serving).
  struct TWorker {
    std::thread Thread;
    std::atomic<qint64> ServingSinceNs{0};
    std::atomic<int> Tid{0};
  };
  using TSlot = std::list<TWorker>::iterator;
  // Whether a pool of threads needs one more: those of its threads that have served one exchange
  // for longer than a grace time are taken under the lock, and looked at outside it (reading
  // their state from /proc takes a while, and every connection thread needs the lock).
  struct TGrowth {
    int Threads = 0;
    std::vector<int> LongServing;
    void Look(const std::list<TWorker> &aPool, qint64 aNowNs, int aGraceMs) {
      Threads = int(aPool.size());
      for (const TWorker &w : aPool) {
        const qint64 since = w.ServingSinceNs.load();
        if (since != 0 && aNowNs - since > qint64(aGraceMs) * 1000000) LongServing.push_back(w.Tid.load());
      }
    }
    // Fewer than aBase threads are free of blocked handlers. A thread that only waits for a core
    // is not held up: another would wait as well.
    bool Held(int aBase) const {
      if (Threads == 0) return false;
      int held = 0;
      for (const int tid : LongServing)
        if (!ThreadRunnable(tid)) ++held;
      return Threads - held < aBase;
    }
  };
  // When Tick last looked whether another thread is needed (under FLock).
  qint64 FLastGrowthCheckNs = 0;

  // The time-out between two reads, or the request's own deadline when that comes first.
  static TSteady::time_point NextDeadline(const TqvkTCPExchanger &aEx) {
    return std::min(TSteady::now() + std::chrono::milliseconds(std::max(0, aEx.Timeout())), aEx.RequestDeadline());
  }

  void Wake() {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(FWake, &one, sizeof one);
  }

  // Under FLock: the threads kept at all times, once there is a connection.
  void StartThreads() {
    if (FBase == 0) {
      FLight = FServer->LightExchangeThreads();
      const int base = FServer->BaseExchangeThreads() > 0 ? FServer->BaseExchangeThreads() : UsableCores();
      // With light requests, the connection threads only read requests, serve the light ones and
      // send what is left of replies; the heavy ones run on threads of their own.
      FBase = FLight > 0 ? std::max(FLight, UsableCores()) : base;
      FHeavyBase = FLight > 0 ? base : 0;
      FMax = std::max(FBase + FHeavyBase, FServer->MaxExchangeThreads());
    }
    while (int(FThreads.size()) < FBase) StartThread(false);
    while (int(FHeavyThreads.size()) < FHeavyBase) StartThread(true);
  }

  // Under FLock.
  void StartThread(bool aHeavy) {
    std::list<TWorker> &pool = aHeavy ? FHeavyThreads : FThreads;
    pool.emplace_back();
    const TSlot self = std::prev(pool.end());
    try {
      if (aHeavy)
        self->Thread = std::thread([this, self] { HeavyLoop(self); });
      else
        self->Thread = std::thread([this, self] { Loop(self); });
    } catch (...) {
      pool.erase(self);
    }
  }

  // A thread for heavy requests: with a lower priority than the connection threads when the
  // server asks for one, so that light requests are answered at once while heavy work takes every
  // core that is left.
  void HeavyLoop(TSlot aSelf) {
    aSelf->Tid = int(::syscall(SYS_gettid));
    pthread_setname_np(pthread_self(), "tcp-heavy");
    TThread::LowerCurrentPriority(FServer->HeavyExchangeNice());
    int idleMs = 0;
    for (;;) {
      std::unique_ptr<TConn> c;
      bool idle = false;
      {
        std::unique_lock<std::mutex> lk(FHeavyLock);
        if (FStop) return;
        if (!HeavyQueued()) {
          ++FHeavyIdle;
          const bool woken =
              FHeavyCond.wait_for(lk, std::chrono::milliseconds(1000), [this] { return FStop.load() || HeavyQueued(); });
          --FHeavyIdle;
          if (FStop) return;
          idle = !woken;
        }
        if (!idle) {
          c = TakeHeavy();
          --gHeavyBacklog;
        }
      }
      if (idle) {
        idleMs += 1000;
        // An extra thread without work ends (the next tick joins it).
        if (idleMs >= KIdleThreadMs) {
          std::lock_guard<std::mutex> g(FLock);
          if (!FStop && int(FHeavyThreads.size()) > FHeavyBase) {
            FEnded.splice(FEnded.end(), FHeavyThreads, aSelf);
            return;
          }
        }
        continue;
      }
      idleMs = 0;
      Serve(std::move(c), *aSelf);
    }
  }

  void Loop(TSlot aSelf) {
    aSelf->Tid = int(::syscall(SYS_gettid));
    pthread_setname_np(pthread_self(), "tcp-connection");
    int idleMs = 0;
    for (;;) {
      // Whole requests the listener read wait for any thread that is free: one that was busy when
      // their wake-up came, or one started since, takes them before it waits.
      if (FReadyCount.load() > 0) RunReadyAndExpired(*aSelf);
      epoll_event ev{};
      ++FIdle;
      const int n = ::epoll_wait(FEpoll, &ev, 1, 1000);
      --FIdle;
      if (FStop.load()) return;
      if (n < 0) {
        if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      if (n == 0) {
        idleMs += 1000;
        if (idleMs >= KIdleThreadMs && Retire(aSelf)) return;
        continue;
      }
      idleMs = 0;
      if (ev.data.u64 == KWakeKey) {
        uint64_t v = 0;
        [[maybe_unused]] ssize_t r = ::read(FWake, &v, sizeof v);
        RunReadyAndExpired(*aSelf);
        continue;
      }
      if (std::unique_ptr<TConn> c = Take(ev.data.u64)) Step(std::move(c), false, *aSelf);
    }
  }

  // An extra thread without work ends (the next tick joins it).
  bool Retire(TSlot aSelf) {
    std::lock_guard<std::mutex> g(FLock);
    if (FStop || int(FThreads.size()) <= FBase) return false;
    FEnded.splice(FEnded.end(), FThreads, aSelf);
    return true;
  }

  // The whole requests the listener read (served here) and the connections whose time ran out.
  void RunReadyAndExpired(TWorker &aSelf) {
    for (;;) {
      std::unique_ptr<TConn> c;
      bool ready = false;
      bool more = false;
      {
        std::lock_guard<std::mutex> g(FLock);
        if (!FReady.empty()) {
          c = std::move(FReady.front());
          FReady.pop_front();
          --FReadyCount;
          ready = true;
          more = !FReady.empty();
        } else if (!FExpired.empty()) {
          c = std::move(FExpired.front());
          FExpired.pop_front();
        } else
          return;
      }
      // A burst of them is shared with the threads that wait, not served one after another here.
      if (more && FIdle.load() > 0) Wake();
      if (ready)
        Serve(std::move(c), aSelf);
      else
        Step(std::move(c), true, aSelf);
    }
  }

  std::unique_ptr<TConn> Take(quint64 aId) {
    std::lock_guard<std::mutex> g(FLock);
    const auto it = FWatched.find(aId);
    if (it == FWatched.end()) return nullptr;
    std::unique_ptr<TConn> c = std::move(it->second);
    FWatched.erase(it);
    return c;
  }

  void Unwatch(TConn &aConn) {
    if (aConn.InEpoll && aConn.Ex->Socket()->SocketValid())
      ::epoll_ctl(FEpoll, EPOLL_CTL_DEL, aConn.Ex->Socket()->Socket(), nullptr);
    aConn.InEpoll = false;
  }

  // Back into the table, watched once for readability (aRead) or writability.
  void Arm(std::unique_ptr<TConn> aConn, bool aRead) {
    TqvkTCPBlockSocket *socket = aConn->Ex->Socket();
    const int fd = socket->Socket();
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
    if (aConn) { // the server is going down
      Unwatch(*aConn);
      Close(std::move(aConn));
      return;
    }
    epoll_event ev{};
    ev.events = (aRead ? EPOLLIN : EPOLLOUT) | EPOLLONESHOT;
    ev.data.u64 = id;
    if (::epoll_ctl(FEpoll, known ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &ev) != 0) {
      if (std::unique_ptr<TConn> c = Take(id)) {
        c->InEpoll = false;
        Close(std::move(c));
      }
    }
  }

  void Step(std::unique_ptr<TConn> aConn, bool aExpired, TWorker &aSelf) {
    TqvkTCPExchanger *ex = aConn->Ex.get();
    TqvkTCPBlockSocket *socket = ex->Socket();
    switch (aConn->Stage) {
    case stHandshake: {
      if (aExpired) {
        socket->SetSSLLastError(0, QStringLiteral("TLS handshake timed out"));
        ex->HandshakeFailed();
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
        ex->HandshakeFailed();
        Close(std::move(aConn));
        return;
      }
      aConn->Stage = stReading;
      aConn->Deadline = NextDeadline(*ex);
      [[fallthrough]];
    }
    case stReading: {
      bool failed = false;
      qsizetype n = 0;
      if (!aExpired) {
        n = socket->ReadAvailable(ex->ReadAhead());
        failed = n < 0;
      }
      // A peer that sends a little now and then must not hold its connection for ever.
      if (aExpired && TSteady::now() >= ex->RequestDeadline()) {
        const QString text = QStringLiteral("Request not complete in time from %1:%2: connection closed")
                                 .arg(socket->GetRemoteSinIP())
                                 .arg(socket->GetRemoteSinPort());
        qCWarning(lcQvkTCP).noquote() << text;
        socket->ReportError(ETIMEDOUT, text);
        Close(std::move(aConn));
        return;
      }
      // A whole request goes where its kind is served, even when its peer has closed its side.
      if (!aExpired && !failed && ex->RequestComplete()) {
        Dispatch(std::move(aConn), aSelf);
        return;
      }
      if (aExpired || failed || socket->PeerClosed()) {
        Serve(std::move(aConn), aSelf);
        return;
      }
      if (n > 0) aConn->Deadline = NextDeadline(*ex);
      Arm(std::move(aConn), true);
      return;
    }
    case stFlushing: {
      bool wantRead = false;
      if (!aExpired && socket->FlushPending(&wantRead) == 0) {
        Arm(std::move(aConn), wantRead);
        return;
      }
      Close(std::move(aConn));
      return;
    }
    }
  }

  // A whole request: a light one (or any, without light threads) is served at once on this
  // thread; the others go to the heavy requests' threads, in the order they came.
  void Dispatch(std::unique_ptr<TConn> aConn, TWorker &aSelf) {
    if (ServedOnConnectionThread(*aConn->Ex)) {
      Serve(std::move(aConn), aSelf);
      return;
    }
    QueueHeavy(std::move(aConn));
  }

  // Whether a whole request is served on a connection thread: a light one, or any when there are
  // no threads for heavy ones.
  bool ServedOnConnectionThread(const TqvkTCPExchanger &aEx) const { return FLight == 0 || aEx.IsLight(); }

  // A whole heavy request waits for a heavy requests' thread, in the order they came.
  void QueueHeavy(std::unique_ptr<TConn> aConn) {
    const bool urgent = aConn->Ex->IsUrgent();
    std::lock_guard<std::mutex> g(FHeavyLock);
    (urgent ? FHeavyUrgent : FHeavy).push_back(std::move(aConn));
    ++gHeavyBacklog;
    if (FHeavyIdle > 0) FHeavyCond.notify_one();
  }

  // The exchange, on this thread; a reply the peer has not taken yet is sent when it can be.
  void Serve(std::unique_ptr<TConn> aConn, TWorker &aSelf) {
    TqvkTCPExchanger *ex = aConn->Ex.get();
    TqvkTCPBlockSocket *socket = ex->Socket();
    {
      std::lock_guard<std::mutex> g(FServingLock);
      FServing.insert(ex);
    }
    socket->SetReadWaitCap(ex->ReadsFromMemory() ? 0 : -1);
    socket->SetAsyncWrite(true);
    // Set here rather than on the listener thread, which only accepts. Accepted sockets inherit
    // the listener's linger; a connection closes gracefully so that a reply is never cut off by
    // a reset. Replies are written in pieces; each piece goes out at once.
    aConn->Served = true;
    if (!ex->OptionsInherited()) {
      socket->SetLinger(-1);
      socket->SetNoDelay(true);
    }
    aSelf.ServingSinceNs = SteadyNs();
    ex->RunExchange();
    aSelf.ServingSinceNs = 0;
    {
      std::lock_guard<std::mutex> g(FServingLock);
      FServing.erase(ex);
    }
    if (socket->SocketValid() && socket->HasPendingOutput()) {
      aConn->Stage = stFlushing;
      aConn->Deadline = TSteady::now() + std::chrono::milliseconds(std::max(0, socket->SendTimeout()));
      Arm(std::move(aConn), false);
      return;
    }
    Close(std::move(aConn));
  }

  // A connection dropped before its exchange ran: closed with a reset where the listener's graceful
  // options were inherited (see Close).
  static void ResetUnserved(TqvkTCPExchanger &aEx) {
    if (aEx.OptionsInherited() && aEx.Socket()->SocketValid()) TqvkTCPBlockSocket::ResetOnClose(aEx.Socket()->Socket());
  }

  void Close(std::unique_ptr<TConn> aConn) {
    // A connection closed before its exchange ran (handshake failed, request never complete,
    // server going down) ends with a reset, as with a listener whose linger time is zero; a served
    // one closes gracefully (its listener's options, or set in Serve).
    if (!aConn->Served) ResetUnserved(*aConn->Ex);
    aConn->Ex->Finish();
    aConn->Ex.reset();
    std::lock_guard<std::mutex> g(FLock);
    --FConnections;
    FCond.notify_all();
  }

  TqvkCustomTCPServer *FServer;
  int FEpoll = -1;
  int FWake = -1;
  mutable std::mutex FLock;
  std::condition_variable FCond;
  std::unordered_map<quint64, std::unique_ptr<TConn>> FWatched;
  using TDeadline = std::pair<TSteady::time_point, quint64>;
  std::priority_queue<TDeadline, std::vector<TDeadline>, std::greater<TDeadline>> FDeadlines;
  std::deque<std::unique_ptr<TConn>> FExpired;
  // Whole requests read on the listener thread, for the connection threads.
  std::deque<std::unique_ptr<TConn>> FReady;
  std::atomic<int> FReadyCount{0};
  // The running exchanges (under their own lock: taken by every exchange, twice).
  std::mutex FServingLock;
  std::set<TqvkTCPExchanger *> FServing;
  quint64 FNextId = KWakeKey + 1;
  int FConnections = 0;
  bool FClosing = false;
  std::atomic<bool> FStop{false};
  std::list<TWorker> FThreads;
  std::list<TWorker> FEnded;
  int FBase = 0;
  int FMax = 0;
  // Light requests are served on the connection threads when there are threads for them;
  // complete heavy requests then wait for one of the heavy requests' threads (the queue and its
  // idle threads under their own lock, the threads themselves under FLock).
  int FLight = 0;
  std::list<TWorker> FHeavyThreads;
  int FHeavyBase = 0;
  std::mutex FHeavyLock;
  std::condition_variable FHeavyCond;
  std::deque<std::unique_ptr<TConn>> FHeavy;
  // Heavy requests that go first (TqvkTCPExchanger::IsUrgent), and how many went first in a row
  // while others waited.
  std::deque<std::unique_ptr<TConn>> FHeavyUrgent;
  int FUrgentRun = 0;
  int FHeavyIdle = 0;

  // Under FHeavyLock.
  bool HeavyQueued() const { return !FHeavy.empty() || !FHeavyUrgent.empty(); }
  // Under FHeavyLock, with one queued: the next heavy request to serve. Urgent ones first, in
  // their order, but after KUrgentRun of them in a row one of the others.
  std::unique_ptr<TConn> TakeHeavy() {
    const bool urgent = !FHeavyUrgent.empty() && (FHeavy.empty() || FUrgentRun < KUrgentRun);
    std::deque<std::unique_ptr<TConn>> &queue = urgent ? FHeavyUrgent : FHeavy;
    FUrgentRun = urgent && !FHeavy.empty() ? FUrgentRun + 1 : 0;
    std::unique_ptr<TConn> c = std::move(queue.front());
    queue.pop_front();
    return c;
  }

  // Under FLock: the threads of both kinds.
  int AllThreads() const { return int(FThreads.size() + FHeavyThreads.size()); }

  // Heavy requests wait and no heavy thread is free to take them.
  bool HeavyWaiting() {
    std::lock_guard<std::mutex> h(FHeavyLock);
    return HeavyQueued() && FHeavyIdle == 0;
  }
  std::atomic<int> FIdle{0};
};

bool qvkIsTLSWarning(unsigned long aCode) {
  if (ERR_GET_LIB(aCode) != ERR_LIB_SSL) return false;
  const int reason = ERR_GET_REASON(aCode);
  return reason == SSL_R_HTTP_REQUEST || reason == SSL_R_TLSV1_ALERT_UNKNOWN_CA ||
         reason == SSL_R_SSLV3_ALERT_CERTIFICATE_UNKNOWN;
}

// ---------------------------------------------------------------------------------------------

TqvkListenerGuard::TqvkListenerGuard() : FWake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

TqvkListenerGuard::~TqvkListenerGuard() = default;

void TqvkListenerGuard::lock() {
  ++FWaiters;
  Wake();
  FMutex.lock();
  --FWaiters;
}

void TqvkListenerGuard::unlock() { FMutex.unlock(); }

void TqvkListenerGuard::YieldToWaiters() {
  // Whoever asked gets the lock before the next pass takes it again.
  for (int spins = 0; FWaiters.load() > 0; ++spins) {
    if (spins < 100)
      std::this_thread::yield();
    else
      std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

void TqvkListenerGuard::Wake() {
  if (!FWake.Valid()) return;
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(FWake.Get(), &one, sizeof one);
}

void TqvkListenerGuard::DrainWake() {
  if (!FWake.Valid()) return;
  uint64_t v = 0;
  [[maybe_unused]] ssize_t n = ::read(FWake.Get(), &v, sizeof v);
}

// ---------------------------------------------------------------------------------------------

TqvkTCPBlockSocket::TqvkTCPBlockSocket(QObject *aParent) : TTCPBlockSocket(aParent) {}

TqvkTCPBlockSocket::TqvkTCPBlockSocket(QObject *aParent, bool aLazySSL) : TTCPBlockSocket(aParent, aLazySSL) {}

TqvkTCPBlockSocket::~TqvkTCPBlockSocket() = default;

QString TqvkTCPBlockSocket::IDTag() const {
  std::lock_guard<std::mutex> g(FTagLock);
  return FIDTag;
}

void TqvkTCPBlockSocket::SetIDTag(const QString &Value) {
  std::lock_guard<std::mutex> g(FTagLock);
  FIDTag = Value;
}

void TqvkTCPBlockSocket::SetPaused(bool Value) {
  if (FPaused.load() == Value) return;
  FPaused = Value;
  if (Value)
    DoStatus(HR_Wait, QStringLiteral("Paused"));
  else
    DoStatus(HR_Listen, QString());
}

void TqvkTCPBlockSocket::SetSocketCreated(bool Value) {
  if (SocketValid() == Value) return;
  FListenActive = false;
  CloseSocket();
  if (Value) CreateSocket();
}

void TqvkTCPBlockSocket::SetLinger(int Value) {
  FLinger = Value;
  TTCPBlockSocket::SetLinger(Value >= 0, Value);
}

QString TqvkTCPBlockSocket::BindAddress() const {
  return JoinBind(GetLocalSinIP(), SocketValid() ? QString::number(GetLocalSinPort()) : QString());
}

void TqvkTCPBlockSocket::SetBindAddress(const QString &Value) {
  QString host, port;
  if (!SplitBind(Value, host, port)) return;
  FListenActive = false;
  Bind(host.trimmed(), port.trimmed());
}

void TqvkTCPBlockSocket::SetListening(bool Value) {
  FListening = Value;
  if (Value) {
    Listen();
    FListenActive = SocketValid() && LastError() == 0;
  } else {
    FListenActive = false;
    CloseSocket();
  }
}

bool TqvkTCPBlockSocket::Pause() {
  if (!FPaused.load()) return false;
  for (int fd; (fd = Accept()) >= 0;) {
    if (FConnectionOptions.load()) ResetOnClose(fd);
    TSocketHandle dropped(fd);
  }
  return true;
}

void TqvkTCPBlockSocket::ResetOnClose(int aFd) {
  const linger li{1, 0};
  ::setsockopt(aFd, SOL_SOCKET, SO_LINGER, &li, sizeof li);
}

bool TqvkTCPBlockSocket::SendFile(const QString &aFileName) {
  QFile f(aFileName);
  if (!f.exists() || !f.open(QIODevice::ReadOnly)) return false;
  for (;;) {
    const QByteArray chunk = f.read(256 * 1024);
    if (chunk.isEmpty()) break;
    SendString(chunk);
    if (LastError() != 0) return false;
  }
  return LastError() == 0;
}

bool TqvkTCPBlockSocket::SplitBind(const QString &aBindAddr, QString &vHost, QString &vPort) {
  const qsizetype tab = aBindAddr.indexOf(QLatin1Char('\t'));
  if (tab < 0) return false;
  vHost = aBindAddr.left(tab);
  vPort = aBindAddr.mid(tab + 1);
  return true;
}

QString TqvkTCPBlockSocket::JoinBind(const QString &aHost, const QString &aPort) {
  return aHost + QLatin1Char('\t') + aPort;
}

std::unique_ptr<TqvkStrings> TqvkTCPBlockSocket::GetLocalIPList(TqvkTCPIPListSettings aFilter) {
  auto list = std::make_unique<TqvkStrings>();
  for (const QString &ip : ResolveName(LocalName())) {
    const bool v6 = ip.contains(QLatin1Char(':'));
    if ((aFilter == iplsIPv4 && v6) || (aFilter == iplsIPv6 && !v6)) continue;
    list->Add(ip);
  }
  if (list->IndexOf(QStringLiteral("localhost")) < 0) list->Add(QStringLiteral("localhost"));
  return list;
}

// ---------------------------------------------------------------------------------------------

TqvkTCPServerSocket::TqvkTCPServerSocket(QObject *aParent) : TqvkTCPBlockSocket(aParent) {
  OnStatus = [this](TTCPBlockSocket *Sender, THookSocketReason Reason, const QString &Value) {
    HookSocketStatus(Sender, Reason, Value);
  };
}

void TqvkTCPBlockSocket::SetCorked(bool aOn) {
  if (!SocketValid()) return;
  const int v = aOn ? 1 : 0;
  ::setsockopt(Socket(), IPPROTO_TCP, TCP_CORK, &v, sizeof v);
}

void TqvkTCPBlockSocket::CheckConnectionOptions() {
  linger li{};
  int noDelay = 0;
  socklen_t liLen = sizeof li, ndLen = sizeof noDelay;
  const bool ok = SocketValid() && ::getsockopt(Socket(), SOL_SOCKET, SO_LINGER, &li, &liLen) == 0 &&
                  ::getsockopt(Socket(), IPPROTO_TCP, TCP_NODELAY, &noDelay, &ndLen) == 0;
  FConnectionOptions = ok && li.l_onoff == 0 && noDelay != 0;
}

TqvkTCPServerSocket::~TqvkTCPServerSocket() {
  // Closed while still whole, so the close reports "not listening" before the listener goes.
  auto lk = LockGuard();
  FListenActive = false;
  CloseSocket();
  OnStatus = nullptr;
}

std::unique_lock<TqvkListenerGuard> TqvkTCPServerSocket::LockGuard() {
  return FGuard ? std::unique_lock<TqvkListenerGuard>(*FGuard) : std::unique_lock<TqvkListenerGuard>();
}

void TqvkTCPServerSocket::HookSocketStatus(TTCPBlockSocket *Sender, THookSocketReason Reason,
                                           const QString &Value) {
  if (Paused() && Reason != HR_Wait && Reason != HR_SocketClose) return;
  quint8 status = FStatus.load();
  switch (Reason) {
  case HR_SocketCreate:
  case HR_SocketClose:
    status = SHR_Missing;
    break;
  case HR_Listen:
    status = SHR_Runned;
    break;
  case HR_Wait:
    if (Value == QLatin1String("Paused")) status = SHR_Paused;
    break;
  case HR_Error:
    status = SHR_Error;
    break;
  default:
    break;
  }
  if (status == FStatus.load()) return;
  FStatus = status;
  if (OnServerStatus) OnServerStatus(this, TqvkHookServerReason(status), Value);
}

void TqvkTCPServerSocket::SetPaused(bool Value) {
  auto lk = LockGuard();
  TqvkTCPBlockSocket::SetPaused(Value);
}

void TqvkTCPServerSocket::SetSocketCreated(bool Value) {
  auto lk = LockGuard();
  TqvkTCPBlockSocket::SetSocketCreated(Value);
}

void TqvkTCPServerSocket::SetLinger(int Value) {
  auto lk = LockGuard();
  TqvkTCPBlockSocket::SetLinger(Value);
}

void TqvkTCPServerSocket::SetBindAddress(const QString &Value) {
  auto lk = LockGuard();
  TqvkTCPBlockSocket::SetBindAddress(Value);
}

void TqvkTCPServerSocket::SetListening(bool Value) {
  auto lk = LockGuard();
  if (Status() == SHR_Error) return;
  TqvkTCPBlockSocket::SetListening(Value);
}

// ---------------------------------------------------------------------------------------------

TqvkTCPSocketList::TqvkTCPSocketList(QObject *aParent) : TqvkCustomStrings(aParent) {
  SetNameValueSeparator(QLatin1Char('\t'));
  SetOwnsObjects(true);
  SetSorted(true);
}

std::unique_ptr<QObject> TqvkTCPSocketList::ObjectCreator() const {
  return std::make_unique<TqvkTCPBlockSocket>();
}

QString TqvkTCPSocketList::MakeAddr(const QString &aIP, const QString &aPort) {
  return aIP + QLatin1Char('\t') + aPort;
}

int TqvkTCPSocketList::CreateItem(const QString &aIP, const QString &aPort, const QString &aRootCA,
                                  const QString &aIterimCA, const QString &aPrivateKey) {
  const QString key = MakeAddr(aIP, aPort);
  int index = -1;
  if (Find(key, index)) return index;
  std::unique_ptr<QObject> obj = ObjectCreator();
  auto *socket = qobject_cast<TqvkTCPBlockSocket *>(obj.get());
  if (!socket) return -1;
  TCustomSSL *ssl = socket->SSL();
  // TLS needs a key and a certificate: the intermediate file, or else the root file (which then
  // is the certificate as well). Without a root file clients are not verified.
  const bool hasRoot = !aRootCA.trimmed().isEmpty();
  const bool hasInterim = !aIterimCA.trimmed().isEmpty();
  if (!aPrivateKey.trimmed().isEmpty() && (hasRoot || hasInterim)) {
    ssl->SetCertCAFile(hasRoot ? aRootCA : QString());
    ssl->SetPrivateKeyFile(aPrivateKey);
    ssl->SetCertificateFile(hasInterim ? aIterimCA : aRootCA);
    ssl->SetVerifyCert(true);
  } else {
    ssl->SetVerifyCert(false);
  }
  socket->SetIDTag(key);
  index = AddObject(key, obj.release());
  return index;
}

void TqvkTCPSocketList::DeleteItem(const QString &aIP, const QString &aPort) {
  const int i = GetIndex(aIP, aPort);
  if (i >= 0) Delete(i);
}

TqvkTCPBlockSocket *TqvkTCPSocketList::GetItem(const QString &aAddr) const {
  int i = -1;
  return Find(aAddr, i) ? GetItem(i) : nullptr;
}

TqvkTCPBlockSocket *TqvkTCPSocketList::GetItem(int aIndex) const {
  if (aIndex < 0 || aIndex >= Count()) return nullptr;
  return qobject_cast<TqvkTCPBlockSocket *>(GetObject(aIndex));
}

int TqvkTCPSocketList::GetIndex(const QString &aIP, const QString &aPort) const {
  int i = -1;
  return Find(MakeAddr(aIP, aPort), i) ? i : -1;
}

QString TqvkTCPSocketList::GetAddr(int aIndex) const {
  if (aIndex < 0 || aIndex >= Count()) return QString();
  return Get(aIndex).replace(QLatin1Char('\t'), QLatin1Char(':'));
}

// ---------------------------------------------------------------------------------------------

TqvkTCPServerSocketList::TqvkTCPServerSocketList(QObject *aParent)
    : TqvkTCPSocketList(aParent), FGuard(std::make_shared<TqvkListenerGuard>()) {}

TqvkTCPServerSocketList::~TqvkTCPServerSocketList() {
  std::lock_guard<TqvkListenerGuard> g(*FGuard);
  TqvkTCPSocketList::Clear();
}

std::unique_ptr<QObject> TqvkTCPServerSocketList::ObjectCreator() const {
  auto s = std::make_unique<TqvkTCPServerSocket>();
  // The guard is there before the content's properties create and bind the socket.
  s->SetGuard(FGuard);
  s->OnServerStatus = FDefaultOnStatus;
  return s;
}

TqvkTCPServerSocket *TqvkTCPServerSocketList::GetItem(const QString &aAddr) const {
  return qobject_cast<TqvkTCPServerSocket *>(TqvkTCPSocketList::GetItem(aAddr));
}

TqvkTCPServerSocket *TqvkTCPServerSocketList::GetItem(int aIndex) const {
  return qobject_cast<TqvkTCPServerSocket *>(TqvkTCPSocketList::GetItem(aIndex));
}

int TqvkTCPServerSocketList::CountStatus(TqvkHookServerReason aStatus) const {
  std::lock_guard<TqvkListenerGuard> g(*FGuard);
  int n = 0;
  for (int i = 0; i < Count(); ++i)
    if (TqvkTCPServerSocket *s = GetItem(i); s && s->Status() == aStatus) ++n;
  return n;
}

void TqvkTCPServerSocketList::InsertItem(int Index, const QString &S, TObject *AObject) {
  std::lock_guard<TqvkListenerGuard> g(*FGuard);
  if (auto *s = qobject_cast<TqvkTCPServerSocket *>(AObject)) {
    s->SetGuard(FGuard);
    if (!s->OnServerStatus) s->OnServerStatus = FDefaultOnStatus;
  }
  TqvkTCPSocketList::InsertItem(Index, S, AObject);
  if (OnListenerAdded) OnListenerAdded();
}

void TqvkTCPServerSocketList::SetContent(const QString &Value) {
  std::lock_guard<TqvkListenerGuard> g(*FGuard);
  TqvkTCPSocketList::SetContent(Value);
}

void TqvkTCPServerSocketList::Put(int Index, const QString &S) {
  std::lock_guard<TqvkListenerGuard> g(*FGuard);
  TqvkTCPSocketList::Put(Index, S);
}

void TqvkTCPServerSocketList::PutObject(int Index, TObject *AObject) {
  std::lock_guard<TqvkListenerGuard> g(*FGuard);
  TqvkTCPSocketList::PutObject(Index, AObject);
}

void TqvkTCPServerSocketList::Delete(int Index) {
  std::lock_guard<TqvkListenerGuard> g(*FGuard);
  TqvkTCPSocketList::Delete(Index);
}

void TqvkTCPServerSocketList::Clear() {
  std::lock_guard<TqvkListenerGuard> g(*FGuard);
  TqvkTCPSocketList::Clear();
}

// ---------------------------------------------------------------------------------------------

TqvkTCPData::TqvkTCPData() = default;

TqvkTCPData::~TqvkTCPData() = default;

void TqvkTCPData::SetSize(qint64 aSize) {
  FBytes.resize(aSize < 0 ? 0 : aSize);
  if (FPosition > FBytes.size()) FPosition = FBytes.size();
}

void TqvkTCPData::Clear() {
  FBytes.clear();
  FPosition = 0;
}

qint64 TqvkTCPData::Write(const char *aBuffer, qint64 aCount) {
  if (aCount <= 0 || FPosition < 0) return 0;
  if (FPosition + aCount > FBytes.size()) FBytes.resize(FPosition + aCount);
  std::memcpy(FBytes.data() + FPosition, aBuffer, size_t(aCount));
  FPosition += aCount;
  return aCount;
}

qint64 TqvkTCPData::Read(char *aBuffer, qint64 aCount) {
  const qint64 n = std::min<qint64>(aCount, FBytes.size() - FPosition);
  if (n <= 0) return 0;
  std::memcpy(aBuffer, FBytes.constData() + FPosition, size_t(n));
  FPosition += n;
  return n;
}

char *TqvkTCPData::WriteFromSocket(TqvkTCPBlockSocket *aSocket, quint32 Count, int Timeout,
                                   qint64 &vReadCount) {
  if (Count == 0 || FPosition < 0 || !aSocket) return nullptr;
  const qint64 oldSize = FBytes.size();
  const qint64 oldPos = FPosition;
  if (FBytes.size() < FPosition + Count) FBytes.resize(FPosition + Count);
  const int got = aSocket->RecvBufferEx(FBytes.data() + FPosition, int(Count), Timeout);
  vReadCount = got;
  if (got <= 0) {
    FBytes.resize(oldSize);
    FPosition = oldPos;
    return nullptr;
  }
  if (quint32(got) < Count) FBytes.resize(FPosition + got);
  char *at = FBytes.data() + FPosition;
  FPosition += got;
  return at;
}

char *TqvkTCPData::WriteFromSocket(TqvkTCPBlockSocket *aSocket, quint32 Count, int Timeout) {
  qint64 n = 0;
  return WriteFromSocket(aSocket, Count, Timeout, n);
}

qint64 TqvkTCPData::WriteData(TqvkTCPBlockSocket *aSocket, int Timeout) {
  if (!aSocket) return -1;
  qint64 total = 0;
  for (;;) {
    if (FMaxSize > 0 && FBytes.size() >= FMaxSize && aSocket->CanRead(0)) {
      RefuseTooLarge(aSocket, QStringLiteral("data beyond %1 bytes").arg(FMaxSize));
      break;
    }
    qint64 n = 0;
    WriteFromSocket(aSocket, FPacketSize, Timeout, n);
    total += n;
    if (n != qint64(FPacketSize)) break;
  }
  return total;
}

void TqvkTCPData::RefuseTooLarge(TqvkTCPBlockSocket *aSocket, const QString &aWhat) {
  FTooLarge = true;
  if (!aSocket) return;
  const QString text = QStringLiteral("Request refused (%1) from %2:%3")
                           .arg(aWhat, aSocket->GetRemoteSinIP())
                           .arg(aSocket->GetRemoteSinPort());
  qCWarning(lcQvkTCP).noquote() << text;
  aSocket->ReportError(EMSGSIZE, text);
  // No reply: whatever a handler still sends goes nowhere.
  aSocket->AbortSocket();
}

// ---------------------------------------------------------------------------------------------

std::shared_ptr<const TqvkTCPCompareList> TqvkRulesSnapshot::Get(const TqvkTCPCompareList &aSource) {
  std::lock_guard<std::mutex> g(FLock);
  const quint64 gen = aSource.Generation();
  if (!FList || gen != FGeneration) {
    FList = aSource.Snapshot();
    FGeneration = gen;
  }
  return FList;
}

// ---------------------------------------------------------------------------------------------

TqvkCustomTCPServer::TqvkCustomTCPServer()
    : FSocketList(std::make_unique<TqvkTCPServerSocketList>()),
      FCompareList(std::make_unique<TqvkTCPCompareList>()),
      FReactor(std::make_unique<TqvkConnectionReactor>(this)) {
  FGuard = FSocketList->Guard();
  // The listener thread starts with the first listener: a thread started here could reach
  // virtual hooks of a subclass that is not built yet. With no listeners it would only idle.
  FSocketList->OnListenerAdded = [this] { EnsureListenerThread(); };
}

TqvkCustomTCPServer::~TqvkCustomTCPServer() {
  Shutdown();
  FreeLists();
}

void TqvkCustomTCPServer::EnsureListenerThread() {
  if (!FShutdown.load()) TThread::Start();
}

void TqvkCustomTCPServer::Shutdown() {
  if (FShutdown.exchange(true)) return;
  Terminate();
  if (Started())
    WaitFor();
  else
    WaitExchanges();
}

void TqvkCustomTCPServer::TerminatedSet() {
  if (FGuard) FGuard->Wake();
}

void TqvkCustomTCPServer::FreeLists() {
  if (!FGuard) return;
  std::lock_guard<TqvkListenerGuard> g(*FGuard);
  FSocketList.reset();
  FCompareList.reset();
}

void TqvkCustomTCPServer::SetOnStatus(const TqvkTCPOnStatus &Value) {
  std::lock_guard<TqvkListenerGuard> g(*FGuard);
  FOnStatus = Value;
  FSocketList->SetDefaultOnStatus(Value);
  for (int i = 0; i < FSocketList->Count(); ++i)
    if (TqvkTCPServerSocket *s = FSocketList->GetItem(i)) s->OnServerStatus = Value;
}

void TqvkCustomTCPServer::SetDestroyTimeout(int Value) { FDestroyTimeout = Value; }
void TqvkCustomTCPServer::SetCanReadTimeout(int Value) { FCanReadTimeout = Value; }
void TqvkCustomTCPServer::SetTimeout(int Value) { FTimeout = Value; }

int TqvkCustomTCPServer::CreateItem(const QString &aHost, const QString &aPort,
                                    TqvkTCPServerSocket *&vItem, const QString &aRootCA,
                                    const QString &aInterimCA, const QString &aPrivateKey) {
  std::lock_guard<TqvkListenerGuard> g(*FGuard);
  const int i = FSocketList->CreateItem(aHost, aPort, aRootCA, aInterimCA, aPrivateKey);
  vItem = FSocketList->GetItem(i);
  if (vItem) vItem->OnServerStatus = FOnStatus;
  return i;
}

qint8 TqvkCustomTCPServer::Start(const QString &aHost, const QString &aPort, const QString &aRootCA,
                                 const QString &aIterimCA, const QString &aPrivateKey) {
  std::lock_guard<TqvkListenerGuard> g(*FGuard);
  TqvkTCPServerSocket *item = nullptr;
  int index = CreateItem(aHost, aPort, item, aRootCA, aIterimCA, aPrivateKey);
  if (!item) return -1;
  if (item->Status() == SHR_Error) {
    // A listener that failed cannot listen again: a fresh socket takes its place.
    FSocketList->Delete(index);
    index = CreateItem(aHost, aPort, item, aRootCA, aIterimCA, aPrivateKey);
    if (!item) return -1;
  } else if (item->Paused()) {
    item->SetPaused(false);
    return 0;
  }
  return Start(index);
}

qint8 TqvkCustomTCPServer::Start(int aIndex) {
  std::lock_guard<TqvkListenerGuard> g(*FGuard);
  TqvkTCPServerSocket *item = GetItem(aIndex);
  if (!item) return -1;
  if (item->Status() == SHR_Runned) return 0;
  RefreshSnapshots();
  if (item->SSL()->VerifyCert()) {
    // The TLS files are loaded now: a listener whose files cannot be used does not start (it
    // would accept connections and fail every handshake), and says why.
    unsigned long code = 0;
    QString text;
    if (!item->SSL()->ServerContext(code, text)) {
      const QString reason = QStringLiteral("TLS files cannot be used (certificate %1, key %2, root %3): %4")
                                 .arg(item->SSL()->CertificateFile(), item->SSL()->PrivateKeyFile(),
                                      item->SSL()->CertCAFile().isEmpty() ? QStringLiteral("none")
                                                                          : item->SSL()->CertCAFile(),
                                      text);
      qCWarning(lcQvkTCP).noquote() << "Listener" << FSocketList->GetAddr(aIndex) << "not started:" << reason;
      item->ReportError(EINVAL, reason);
      return 0;
    }
  }
  item->SetSocketCreated(true);
  // Accepted connections inherit these two (Linux copies them from the listener): each one closes
  // gracefully, so that a reply is never cut off by a reset, and sends each piece of its reply at
  // once, without two option calls of its own.
  item->SetLinger(-1);
  item->SetNoDelay(true);
  // Where a connection carries one reply and then closes, the end of the reply waits for the
  // close and leaves with it in one packet: one packet and one wake-up of the peer fewer for
  // every request. Not with TLS, whose handshake must go out as it is written.
  item->SetCorked(OneReplyPerConnection() && !item->SSL()->VerifyCert());
  item->CheckConnectionOptions();
  item->SetBindAddress(FSocketList->Get(aIndex));
  item->SetListening(true);
  EnsureListenerThread();
  return 0;
}

qint8 TqvkCustomTCPServer::Pause(const QString &aHost, const QString &aPort) {
  std::lock_guard<TqvkListenerGuard> g(*FGuard);
  return Pause(FSocketList->GetIndex(aHost, aPort));
}

qint8 TqvkCustomTCPServer::Pause(int aIndex) {
  std::lock_guard<TqvkListenerGuard> g(*FGuard);
  TqvkTCPServerSocket *item = GetItem(aIndex);
  if (!item) return -1;
  item->SetPaused(true);
  return 0;
}

qint8 TqvkCustomTCPServer::Stop(const QString &aHost, const QString &aPort) {
  std::lock_guard<TqvkListenerGuard> g(*FGuard);
  return Stop(FSocketList->GetIndex(aHost, aPort));
}

qint8 TqvkCustomTCPServer::Stop(int aIndex) {
  std::lock_guard<TqvkListenerGuard> g(*FGuard);
  TqvkTCPServerSocket *item = GetItem(aIndex);
  if (!item) return -1;
  item->SetPaused(false);
  FSocketList->Delete(aIndex);
  return 0;
}

TqvkTCPServerSocket *TqvkCustomTCPServer::GetItem(const QString &aHost, const QString &aPort) const {
  std::lock_guard<TqvkListenerGuard> g(*FGuard);
  return FSocketList ? FSocketList->GetItem(TqvkTCPSocketList::MakeAddr(aHost, aPort)) : nullptr;
}

TqvkTCPServerSocket *TqvkCustomTCPServer::GetItem(int aIndex) const {
  std::lock_guard<TqvkListenerGuard> g(*FGuard);
  return FSocketList ? FSocketList->GetItem(aIndex) : nullptr;
}

void TqvkCustomTCPServer::DeleteItem(const QString &aHost, const QString &aPort) {
  std::lock_guard<TqvkListenerGuard> g(*FGuard);
  FSocketList->DeleteItem(aHost, aPort);
}

void TqvkCustomTCPServer::DeleteItem(int aIndex) {
  std::lock_guard<TqvkListenerGuard> g(*FGuard);
  if (aIndex >= 0 && aIndex < FSocketList->Count()) FSocketList->Delete(aIndex);
}

void TqvkCustomTCPServer::DoSocketStatus(TqvkTCPBlockSocket *Sender, TqvkHookServerReason Reason,
                                         const QString &Value) {
  if (OnSocketStatus) OnSocketStatus(Sender, Reason, Value);
}

bool TqvkCustomTCPServer::DoAction(TqvkTCPBlockSocket *Sender, TqvkTCPData *Data,
                                   const QByteArray &Action) {
  return OnAction ? OnAction(Sender, Data, Action) : false;
}

bool TqvkCustomTCPServer::DoNoAction(TqvkTCPBlockSocket *Sender, TqvkTCPData *Data) {
  return OnNoAction ? OnNoAction(Sender, Data) : false;
}

std::shared_ptr<const TqvkTCPCompareList> TqvkCustomTCPServer::CompareSnapshot() {
  return FCompareSnapshot.Get(*FCompareList);
}

void TqvkCustomTCPServer::RefreshSnapshots() { CompareSnapshot(); }

namespace {
std::atomic<qint64> gMaxConnections{0};
}

void TqvkCustomTCPServer::SetMaxConnections(qint64 aCount) { gMaxConnections = std::max<qint64>(0, aCount); }

qint64 TqvkCustomTCPServer::MaxConnections() { return gMaxConnections.load(); }

qint64 TqvkCustomTCPServer::HeavyBacklog() { return gHeavyBacklog.load(); }

bool TqvkCustomTCPServer::AcceptConnection(TqvkTCPServerSocket *aListener) {
  if (const qint64 most = gMaxConnections.load();
      (most > 0 && FExchangeCount.load() >= most) || !TqvkDescriptorBudget::RoomForSocket()) {
    FAcceptHeld = true;
    return false;
  }
  ++FExchangeCount;
  TqvkDescriptorBudget::SocketTaken();
  if (CreateExchanger(aListener)) return true;
  --FExchangeCount;
  TqvkDescriptorBudget::SocketReleased();
  return false;
}

TqvkTCPExchanger *TqvkCustomTCPServer::CreateExchanger(TqvkTCPServerSocket *aListener) {
  return AcceptExchanger(aListener, [this, aListener](int aFd) {
    return new TqvkTCPExchanger(aFd, this, aListener->IDTag(), aListener->SSL());
  });
}

TqvkTCPExchanger *TqvkCustomTCPServer::AcceptExchanger(TqvkTCPServerSocket *aListener,
                                                       const std::function<TqvkTCPExchanger *(int)> &aMake) {
  const int fd = aListener->Accept();
  if (fd < 0) return nullptr;
  PrepareTLS(aListener);
  TqvkTCPExchanger *ex = aMake(fd);
  ex->SetOptionsInherited(aListener->ConnectionOptions());
  return StartExchanger(ex) ? ex : nullptr;
}

void TqvkCustomTCPServer::PrepareTLS(TqvkTCPServerSocket *aListener) {
  TCustomSSL *ssl = aListener->SSL();
  if (!ssl->VerifyCert()) return;
  unsigned long code = 0;
  QString text;
  ssl->ServerContext(code, text); // a failure shows in each connection's handshake
}

bool TqvkCustomTCPServer::StartExchanger(TqvkTCPExchanger *aExchanger) {
  // Not taken: the reactor has freed it, which closed the connection.
  return FReactor->Add(aExchanger);
}

void TqvkCustomTCPServer::ExchangeDone() {
  --FExchangeCount;
  TqvkDescriptorBudget::SocketReleased();
}

void TqvkCustomTCPServer::ExchangerFinished(TqvkTCPExchanger *) {}

int TqvkCustomTCPServer::ExchangeThreadCount() const { return FReactor->ThreadCount(); }

void TqvkCustomTCPServer::WaitExchanges() { FReactor->Shutdown(FDestroyTimeout); }

void TqvkCustomTCPServer::Execute() {
  FCanBeDestroyed = false;
  pthread_setname_np(pthread_self(), "tcp-listener");
  std::vector<pollfd> fds;
  std::vector<TqvkTCPServerSocket *> owners;
  std::vector<int> indexes;
  qint64 lastTickNs = 0;
  while (!Terminated()) {
    FGuard->LockForPass();
    fds.clear();
    owners.clear();
    indexes.clear();
    FCurrentSocket = -1;
    fds.push_back(pollfd{FGuard->WakeFd(), POLLIN, 0});
    if (FSocketList)
      for (int i = 0; i < FSocketList->Count(); ++i) {
        TqvkTCPServerSocket *s = FSocketList->GetItem(i);
        if (!s || !s->ListenActive()) continue;
        fds.push_back(pollfd{s->Socket(), POLLIN, 0});
        owners.push_back(s);
        indexes.push_back(i);
      }
    // One wait on every listener at once; taking the guard elsewhere wakes it.
    const int rc = ::poll(fds.data(), nfds_t(fds.size()), FCanReadTimeout < 0 ? 0 : FCanReadTimeout);
    bool failed = false;
    if (rc > 0) {
      if (fds[0].revents) FGuard->DrainWake();
      for (size_t k = 1; k < fds.size() && !Terminated(); ++k) {
        if (!(fds[k].revents & (POLLIN | POLLERR | POLLHUP))) continue;
        TqvkTCPServerSocket *s = owners[k - 1];
        FCurrentSocket = indexes[k - 1];
        // Clients of a paused listener are connected and dropped at once.
        if (s->Pause()) continue;
        for (int n = 0; n < KAcceptBurst && !Terminated(); ++n)
          if (!AcceptConnection(s)) {
            failed = failed || s->LastError() != 0;
            break;
          }
      }
    }
    FCurrentSocket = -1;
    FGuard->unlock();
    FGuard->YieldToWaiters();
    // Time-outs and thread growth are looked at once a millisecond at most: under a stream of
    // connections a pass comes for nearly every one, and each look takes the connection threads'
    // lock.
    if (const qint64 now = SteadyNs(); now - lastTickNs >= 1000000) {
      lastTickNs = now;
      FReactor->Tick();
    }
    // An accept that fails (out of descriptors, say) or is held back by the connection limit
    // leaves the connection pending: wait a little instead of trying again at once in a tight loop.
    if (failed || FAcceptHeld) {
      FAcceptHeld = false;
      WaitTerminated(std::max(FCanReadTimeout, 10));
    }
  }
  WaitExchanges();
  FCanBeDestroyed = true;
}

// ---------------------------------------------------------------------------------------------

TqvkTCPExchanger::TqvkTCPExchanger(int aSocket, TqvkCustomTCPServer *aServer, const QString &aTag,
                                   TCustomSSL *aSSL) {
  Setup(aSocket, aServer, aTag, aSSL);
}

TqvkTCPExchanger::~TqvkTCPExchanger() = default;

void TqvkTCPExchanger::Setup(int aSocket, TqvkCustomTCPServer *aServer, const QString &aTag,
                             TCustomSSL *aSSL) {
  FParent = aServer;
  FCompareList = aServer->CompareSnapshot();
  FTimeout = aServer->Timeout();
  FCanReadTimeout = aServer->CanReadTimeout();
  // The TLS settings are made only for a connection of a TLS listener.
  FSocket = std::make_unique<TqvkTCPBlockSocket>(nullptr, true);
  FSocket->SetIDTag(aTag);
  if (aServer->WantsSocketStatus())
    FSocket->OnStatus = [this](TTCPBlockSocket *Sender, THookSocketReason Reason, const QString &Value) {
      SocketStatus(Sender, Reason, Value);
    };
  FSocket->SetSocket(aSocket, true);
  FSocket->HeartbeatRate = 400;
  if (aSSL && aSSL->VerifyCert()) FSocket->SSL()->Assign(*aSSL);
  FData = std::make_unique<TqvkTCPData>();
  FData->SetMaxSize(aServer->MaxBodySize());
}

void TqvkTCPExchanger::SocketStatus(TTCPBlockSocket *Sender, THookSocketReason Reason,
                                    const QString &Value) {
  FParent->DoSocketStatus(FSocket.get(), TqvkHookServerReason(Reason), Value);
}

bool TqvkTCPExchanger::SSLError(const QString &aText, unsigned long aCode) {
  QString host, port;
  TqvkTCPBlockSocket::SplitBind(FSocket->IDTag(), host, port);
  std::lock_guard<TqvkListenerGuard> g(FParent->Guard());
  TqvkTCPServerSocket *listener = FParent->GetItem(host, port);
  if (!FParent->OnStatus() || !listener) return true;
  const TqvkHookServerReason status = qvkIsTLSWarning(aCode) ? SHR_Warning : SHR_Error;
  FParent->OnStatus()(listener, status, aText);
  return status == SHR_Error;
}

void TqvkTCPExchanger::Exchange() {
  FData->Clear();
  RawExchange(0, -1);
}

void TqvkTCPExchanger::RawExchange(qint64 aReadCount, qint64 aPosition) {
  TqvkCustomTCPServer *server = FParent;
  const TqvkTCPOnAction action = [server](TqvkTCPBlockSocket *s, TqvkTCPData *d, const QByteArray &a) {
    return server->DoAction(s, d, a);
  };
  TqvkTCPActionChecker checker;
  if (checker.Check(FSocket.get(), FData.get(), server->Bubble(), server->FirstCoincidence(),
                    FCompareList.get(), FCompareList.get(), aReadCount, aPosition, action, FTimeout))
    return;
  if (FData->Size() > 0 || FCompareList->Count() == 0) server->DoNoAction(FSocket.get(), FData.get());
}

bool TqvkTCPExchanger::NeedsHandshake() const {
  return FSocket->HasSSL() && FSocket->SSL()->VerifyCert() && !FSocket->SSLActive();
}

bool TqvkTCPExchanger::RequestComplete() const { return !FSocket->Buffered().isEmpty(); }

void TqvkTCPExchanger::HandshakeFailed() { SSLError(FSocket->SSLLastErrorDesc(), FSocket->SSLLastError()); }

void TqvkTCPExchanger::RunExchange() {
  try {
    Exchange();
  } catch (const std::exception &e) {
    qCWarning(lcQvkTCP) << "Exchange failed:" << e.what();
  } catch (...) {
    qCWarning(lcQvkTCP) << "Exchange failed";
  }
}

void TqvkTCPExchanger::Finish() {
  FSocket->CloseSocket();
  FParent->ExchangeDone();
  // The last touch of the server: from here on the server may go once this is freed.
  FParent->ExchangerFinished(this);
}

void TqvkTCPExchanger::Execute() {
  FSocket->SetLinger(-1);
  FSocket->SetNoDelay(true);
  bool run = true;
  if (NeedsHandshake()) {
    try {
      if (!FSocket->SSLAcceptConnection(FTimeout)) {
        // Error or warning, the exchange does not run: a TLS listener never serves in clear.
        HandshakeFailed();
        run = false;
      }
    } catch (...) {
      SSLError(QStringLiteral("Exception while accepting SSL connection"), 0);
      run = false;
    }
  }
  if (run) RunExchange();
  Finish();
}
