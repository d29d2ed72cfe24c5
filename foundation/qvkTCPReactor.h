#pragma once
// The connection reactor: the threads that carry a TCP server's accepted connections from their
// first byte to their close, so that a connection holds no thread while it waits for its peer.
//
// A small set of connection threads shares one epoll set: a connection is watched there while its
// TLS handshake runs and its request arrives (read as it comes, without waiting), and only a
// complete request (or one whose time ran out) is served, on the connection thread that read its
// last bytes. With light threads (LightThreads > 0) only the light requests are served there; the
// others ("heavy") wait in their order for threads of their own, which may run at a lower
// priority, urgent ones first (but never more than UrgentRun in a row while others wait). A reply
// the peer does not take at once is kept and sent when the socket can take it; a connection whose
// reply went before its request was read whole lingers, without a thread, until its peer stops
// sending (see LingerMs).
//
// Handlers that block (a client command waiting for its terminal) keep their thread; when fewer
// than the kept number of threads of a kind are free of that for a grace time, another is started,
// up to MaxThreads; such extra threads end again after IdleThreadMs without work.
//
// Time: every deadline and every "for how long" is read from the options' clock, which the owner
// ticks: Tick() looks at the deadlines and the threads, and its caller (the server's listener
// thread) calls it often. A test holding a manual clock moves it and calls Tick itself.
//
// Ownership: a connection belongs to exactly one place at a time: the table of watched
// connections (while epoll watches its socket, or while its reply waits for an outcome), the queue
// of connections whose time ran out, the queue of whole requests, the queue of replies whose
// outcome came, the heavy queues, or the thread that took it from one of them. Whoever
// takes it from the table owns it; an event for a connection no longer in the table is stale.
// A connection's Finish is its last touch of anything outside it.
//
// Locks: FLock (the table, the deadlines, the ready and expired queues, the threads) and
// FHeavyLock (the heavy queues and their idle threads) are never held together except FLock then
// FHeavyLock (HeavyWaiting, Shutdown); FServingLock (the running exchanges) is taken alone or
// inside FLock. No lock is held while a connection's exchange runs.
#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <queue>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

#include "qvkClock.h"
#include <unordered_set>

class TqvkTCPBlockSocket;

// One accepted connection as the reactor drives it (the TCP server's exchanger is one).
class TqvkReactorConnection {
public:
  virtual ~TqvkReactorConnection() = default;

  virtual TqvkTCPBlockSocket *Socket() const = 0;
  // The most ms between two arrivals of the request's bytes.
  virtual int Timeout() const = 0;
  // A TLS connection whose handshake has not been made yet.
  virtual bool NeedsHandshake() const = 0;
  // Whether what the socket holds is the whole request.
  virtual bool RequestComplete() const = 0;
  // When the reactor began the read it makes next (every byte it reads had come by then); the
  // next RequestComplete takes a time it needs from here rather than from when it runs.
  virtual void SetReadingAt(TqvkClock::TTimePoint) {}
  // Whether the exchange reads only what RequestComplete waited for (its receives never wait).
  virtual bool ReadsFromMemory() const = 0;
  // The bytes worth reading ahead before the request is complete.
  virtual qsizetype ReadAhead() const = 0;
  // Asked once RequestComplete: answered at once from memory / goes ahead of other heavy ones.
  virtual bool IsLight() const = 0;
  virtual bool IsUrgent() const = 0;
  // Asked once RequestComplete, of a heavy one: of the bounded lane (a client's request, whose
  // handler may wait long for its peer, a slow reader): such requests never take the last kept
  // heavy threads (half of them, at least one), which stay for the others (a terminal's upload),
  // and threads of their own are started for them while they wait, up to MaxThreads.
  virtual bool IsBounded() const { return false; }
  // It carries records (a terminal's upload): counted apart among the heavy requests waiting.
  virtual bool CarriesRecords() const { return false; }
  // By when the whole request must have arrived, on the reactor's clock (max: no limit).
  virtual TqvkClock::TTimePoint RequestDeadline() const = 0;
  // The handshake failed (or timed out): reports it; the connection is closed next.
  virtual void HandshakeFailed() = 0;
  // The socket came with the graceful options from its listener (see Serve and Close).
  virtual bool OptionsInherited() const = 0;
  // The exchange itself, errors caught.
  virtual void RunExchange() = 0;
  // Asked once its reply is out: for how long (ms on the clock; 0 not at all) the connection
  // lingers before its close, its sending side ended and what its peer still sends dropped, until
  // the peer ends its side. A reply sent before the request was read whole needs it: a close over
  // bytes nobody read resets the connection, and the reply with it (where the peer has not read
  // it yet, or it was still held back to leave with the close).
  virtual int LingerMs() const { return 0; }
  // Closes the connection; the connection is freed right after.
  virtual void Finish() = 0;
};

// A connection accepted but not made yet: made on the connection thread that takes it, which then
// reads and (when it is light) serves it, so that its objects are made, used and freed on one
// thread. Its owner's accounting counts it from the accept on, as a made connection.
class TqvkReactorPending {
public:
  virtual ~TqvkReactorPending() = default;
  // The connection over the accepted socket; called once.
  virtual std::unique_ptr<TqvkReactorConnection> Make() = 0;
};

struct TqvkTCPReactorOptions {
  // Connection threads kept at all times (0: one per core this process may run on, at least 2);
  // with light threads, the heavy requests' threads kept.
  int BaseThreads = 0;
  // The most threads of both kinds together (blocked handlers included); at least the kept ones.
  int MaxThreads = 256;
  // Light threads (see the top of this file); 0: every request is served where it was read.
  int LightThreads = 0;
  // How much lower the heavy requests' threads run (a nice increment, 0 to 19).
  int HeavyNice = 0;
  // Connections open at once (0: no limit); the owner asks HasRoom before it accepts another.
  qint64 MaxConnections = 0;
  // An extra thread ends after this long without work.
  int IdleThreadMs = 30000;
  // How often a thread without work looks whether it has been idle long enough (real time).
  int IdleLookMs = 1000;
  // A thread serving one exchange this long counts as held up (blocked in a handler): while
  // fewer than the kept number are free of that, another is started.
  int BusyGraceMs = 5;
  // The same with light threads. A heavy request waits on the database workers and on locks it
  // shares with the others, and the queue in front of those does not get shorter with more
  // threads: only a request held this long waits for something outside the server (a terminal's
  // reply, a client, the disk). Light requests never wait that long.
  int SplitBusyGraceMs = 100;
  // Urgent heavy requests in a row while others wait, before one of the others goes.
  int UrgentRun = 4;
};

class TqvkTCPReactor {
public:
  // aClock: the clock of every deadline; it outlives the reactor.
  explicit TqvkTCPReactor(TqvkClock &aClock, const TqvkTCPReactorOptions &aOptions = TqvkTCPReactorOptions());
  ~TqvkTCPReactor();
  TqvkTCPReactor(const TqvkTCPReactor &) = delete;
  TqvkTCPReactor &operator=(const TqvkTCPReactor &) = delete;

  // The options as last set. MaxConnections applies at once; the others are fixed with the first
  // connection (later changes are kept but change nothing).
  TqvkTCPReactorOptions Options() const;
  void SetOptions(const TqvkTCPReactorOptions &aOptions);
  TqvkClock &Clock() const { return FClock; }

  // Fixes the options and starts the threads nothing is served without, before anything else of
  // the program takes what a task limit leaves: one connection thread and, with light threads, one
  // for the heavy requests. The others of the kept number come with the connections, as the
  // system allows. False when the system would not start those two.
  bool Prestart();
  // Takes the connection over; false (and closed, freed) when it cannot be watched.
  bool Add(std::unique_ptr<TqvkReactorConnection> aConn);
  // Takes a connection over that a connection thread makes; false (and freed, its socket closed)
  // when it cannot be taken.
  bool AddPending(std::unique_ptr<TqvkReactorPending> aPending);
  // Whether another connection may be taken in (MaxConnections).
  bool HasRoom() const;
  // Connections deadlines that passed go to the threads; another thread is started where every
  // kept one is held up; threads that ended are joined. Called often by the owner.
  void Tick();
  // Waits up to aMs (on the clock) for every connection to end; then cuts the rest off
  // (connections waiting for their peer closed, running exchanges' sockets shut down) and waits
  // for them to end. Then the threads go. Nothing is taken afterwards.
  void Shutdown(int aMs);

  int ThreadCount() const;
  qint64 Connections() const { return FConnections.load(); }
  // Whole heavy requests waiting for a thread: how far the reactor is behind; of them, those that
  // carry records.
  qint64 HeavyBacklog() const { return FHeavyBacklog.load(); }
  qint64 RecordBacklog() const { return FRecordBacklog.load(); }

private:
  enum TStage { stHandshake, stReading, stFlushing, stDeferred, stLingering };
  struct TConn {
    std::unique_ptr<TqvkReactorConnection> Conn;
    quint64 Id = 0;
    TStage Stage = stReading;
    TqvkClock::TTimePoint Deadline;
    bool InEpoll = false;
    bool Served = false;
    // Its lane among the heavy requests, and its place in the order they came.
    bool Bounded = false;
    bool Records = false;
    quint64 Seq = 0;
  };
  // An accepted connection for the connection threads to make, with its id.
  struct TPending {
    std::unique_ptr<TqvkReactorPending> Maker;
    quint64 Id = 0;
  };
  // One connection thread: since when it serves its current exchange (0: not serving).
  struct TWorker {
    std::thread Thread;
    std::atomic<qint64> ServingSinceNs{0};
    std::atomic<int> Tid{0};
    // Waits on the process's own workers under way (see qvkInnerWait.h).
    std::atomic<int> InnerWaits{0};
  };
  using TSlot = std::list<TWorker>::iterator;
  using TConnPtr = std::unique_ptr<TConn>;
  // Whether a pool needs one more thread: those that have served one exchange for longer than a
  // grace time are taken under the lock and looked at outside it (reading their state takes a
  // while, and every connection thread needs the lock).
  struct TGrowth {
    int Threads = 0;
    std::vector<int> LongServing;
    void Look(const std::list<TWorker> &aPool, qint64 aNowNs, int aGraceMs);
    // Fewer than aBase threads are free of blocked handlers. A thread that only waits for a core
    // is not held up: another would wait as well.
    bool Held(int aBase) const;
  };

  // The time-out between two reads, or the request's own deadline when that comes first.
  TqvkClock::TTimePoint NextDeadline(const TqvkReactorConnection &aConn) const;
  // What the connection's socket holds now, read ahead as far as the connection wants, the read's
  // start told to the connection first (SetReadingAt). The bytes read; negative on an error.
  qsizetype Read(TqvkReactorConnection &aConn) const;
  void Wake();
  // Wakes a connection thread waiting for events, when there is one (the others look at the ready
  // queues before they wait).
  void WakeIdle();
  // A connection on its first bytes: from the accepting thread (aSelf none) or from a connection
  // thread, which serves a whole light request itself.
  void Begin(TConnPtr aConn, TWorker *aSelf);
  TConnPtr MakePending(TPending aPending);
  void FixOptions();
  void StartThreads();
  // False when the system would not start it.
  bool StartThread(bool aHeavy);
  void HeavyLoop(TSlot aSelf);
  void Loop(TSlot aSelf);
  bool Retire(TSlot aSelf);
  void RunReadyAndExpired(TWorker &aSelf);
  TConnPtr Take(quint64 aId);
  void Unwatch(TConn &aConn);
  void Arm(TConnPtr aConn, bool aRead);
  void Step(TConnPtr aConn, bool aExpired, TWorker &aSelf);
  void Dispatch(TConnPtr aConn, TWorker &aSelf);
  bool ServedOnConnectionThread(const TqvkReactorConnection &aConn) const;
  void QueueHeavy(TConnPtr aConn);
  // A served connection whose reply waits for an outcome (TTCPBlockSocket::SendWhenSet): held in
  // the table without a thread until the outcome is set (Release) or its send time-out passes.
  void Park(TConnPtr aConn);
  void Release(quint64 aId);
  void Serve(TConnPtr aConn, TWorker &aSelf);
  // A served connection whose reply is made: what is kept of it is sent when the socket can take
  // it; then it lingers (LingerMs) or closes.
  void AfterReply(TConnPtr aConn);
  static void ResetUnserved(TqvkReactorConnection &aConn);
  void Close(TConnPtr aConn);
  bool HeavyQueued() const;
  // Under FHeavyLock: a bounded request may be taken now (the kept heavy threads stay for the
  // others), and one waits that may not.
  bool BoundedAllowed() const;
  bool BoundedHeld() const;
  TConnPtr TakeHeavy();
  // Under FHeavyLock: a heavy request leaves its queue (the backlogs).
  void Dequeued(const TConn &aConn);
  int AllThreads() const;
  bool HeavyWaiting();

  TqvkClock &FClock;
  std::atomic<qint64> FMaxConnections{0};
  mutable std::mutex FLock;
  TqvkTCPReactorOptions FOptions;
  // The options the threads run with, fixed with the first connection (FBase > 0 from then on).
  TqvkTCPReactorOptions FRun;
  std::condition_variable FCond;
  int FEpoll = -1;
  int FWake = -1;
  std::unordered_map<quint64, TConnPtr> FWatched;
  using TDeadline = std::pair<TqvkClock::TTimePoint, quint64>;
  std::priority_queue<TDeadline, std::vector<TDeadline>, std::greater<TDeadline>> FDeadlines;
  std::deque<TConnPtr> FExpired;
  // Whole requests read where the connection was added, for the connection threads.
  std::deque<TConnPtr> FReady;
  // Connections accepted but not made yet, for the connection threads.
  std::deque<TPending> FPending;
  // Held connections whose outcome came, for the connection threads to send their reply; the ids
  // of those whose outcome came before they were held.
  std::deque<TConnPtr> FReleased;
  std::unordered_set<quint64> FReleasedEarly;
  // Entries of the three queues.
  std::atomic<int> FReadyCount{0};
  // The running exchanges (under their own lock: taken by every exchange, twice).
  std::mutex FServingLock;
  std::set<TqvkReactorConnection *> FServing;
  quint64 FNextId = 1;
  std::atomic<qint64> FConnections{0};
  bool FClosing = false;
  std::atomic<bool> FStop{false};
  std::list<TWorker> FThreads;
  std::list<TWorker> FEnded;
  // Fixed with the first connection (under FLock).
  int FBase = 0;
  int FMax = 0;
  int FLight = 0;
  int FHeavyBase = 0;
  // When Tick last looked whether another thread is needed (under FLock).
  qint64 FLastGrowthCheckNs = 0;
  std::atomic<int> FIdle{0};
  // The heavy requests' threads (under FLock) and their queues (under FHeavyLock).
  std::list<TWorker> FHeavyThreads;
  std::mutex FHeavyLock;
  std::condition_variable FHeavyCond;
  std::deque<TConnPtr> FHeavy;
  std::deque<TConnPtr> FHeavyUrgent;
  std::deque<TConnPtr> FHeavyBounded;
  quint64 FHeavySeq = 0;
  // Heavy threads serving a bounded request now, and heavy threads there are (changed under FLock).
  int FBoundedServing = 0;
  std::atomic<int> FHeavyThreadsNow{0};
  std::atomic<qint64> FRecordBacklog{0};
  int FUrgentRun = 0;
  int FHeavyIdle = 0;
  std::atomic<qint64> FHeavyBacklog{0};
};
