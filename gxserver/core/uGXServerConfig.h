#pragma once
// The values one device server runs with: read once from its settings file when the server is
// made, then handed to the terminal side, the client side, the store and the listeners. Nothing
// here is process-wide: two servers in one process keep their own values, and a test builds the
// values it needs instead of changing shared ones.
//
// One rule for every number of the file: a key is taken when it holds a whole JSON number from
// the key's least value up; one above the key's largest counts as the largest. Anything else (a
// text, a fraction, a number below the least, a missing key) keeps the default.
#include <QHash>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>

#include "qvkClock.h"

class TqvkCustomLogger;
class TqvkLkJSONNode;
class TZKTecoPushDevice;

struct TGXServerConfig {
  // --- client protocol (shared secrets: a client must use the same ones)
  QString ClientAgent = QStringLiteral("GXClient/1.0 (Gatrix)");
  QString ClientSaltConstant = QStringLiteral("Gx7#Pz2!Qr");
  QString TestPassword = QStringLiteral("lumen");
  // ms; the longest any client command waits for its terminal.
  static constexpr int cDefaultClientMaxWaitTime = 3600010;
  int ClientMaxWaitTime = cDefaultClientMaxWaitTime;
  // The most lines one hidden test command's series may have.
  int TestMaxLines = 10000;

  // --- terminals and their databases
  // ms; a command in flight without a reply fails after this (0: never).
  static constexpr int cDefaultCommandTimeout = 60000;
  int CommandTimeout = cDefaultCommandTimeout;
  // Characters of command lines one terminal's queue may hold (0: no bound).
  static constexpr qint64 cDefaultMaxCommandQueueSize = 16777216;
  qint64 MaxCommandQueueSize = cDefaultMaxCommandQueueSize;
  // Columns a terminal database's table may gain from field names of uploads and handshakes.
  int MaxAddedColumns = 256;
  // Lines of an upload converted and stored as one part (not in the file: tests make it small).
  int UploadPartLines = 2048;

  // --- the debug log ("+debug")
  // Bytes its files may take together in the log folder; the oldest go first (0: no bound).
  qint64 MaxLogFolderSize = 256ll * 1024 * 1024;

  // --- listeners
  // ms; a request's head must arrive within this of its connection's start (0: no limit).
  int HeadTimeout = 10000;
  // Bytes a second a body must keep up after its head (0: no floor).
  int MinBodyRate = 1024;
  // Bytes; the largest body of a terminal's request ("/iclock/") and of a client's ("/gatrix/").
  qint64 MaxUploadSize = 16ll * 1024 * 1024;
  qint64 MaxRequestSize = 16ll * 1024 * 1024;
  // Bytes of request bodies all requests under way may hold together (0: no bound); a request
  // beyond is answered 503 at its head.
  qint64 MaxBodiesInFlight = 64ll * 1024 * 1024;
  // Bytes of request heads all requests still being read may hold together beyond a small head
  // each (0: no bound); a head that grows beyond is answered 503.
  qint64 MaxHeadsInFlight = 16ll * 1024 * 1024;
  // Bytes of answers their clients have not taken yet that all connections may keep together (0:
  // no bound); an answer beyond is sent by the thread that made it, as its client takes it.
  qint64 MaxAnswersInFlight = 32ll * 1024 * 1024;

  // The values of the settings file aFileName over the defaults; the defaults alone when the file
  // is missing, unreadable or no JSON object (vProblem then says why, for a file that is there
  // but cannot be used; empty for a missing one).
  static TGXServerConfig Load(const QString &aFileName, QString *vProblem = nullptr);
  // The keys of aRoot (a JSON object) over the values now held.
  void Apply(const TqvkLkJSONNode &aRoot);
};

// What one server's parts share while it runs: its values, its log hooks, and the waits now
// running on its terminals, so that a server going down ends its own waits and no other's.
// Made by the server root; a part made on its own (in a test) gets one of its own with the
// defaults, on the clock it was handed (TGXOwnContext).
class TGXServerContext {
public:
  // aClock: what every wait and time-out of the server reads; it outlives the context.
  TGXServerContext(TGXServerConfig aConfig, TqvkClock &aClock)
      : FConfig(std::move(aConfig)), FClock(aClock) {}
  TGXServerContext(const TGXServerContext &) = delete;
  TGXServerContext &operator=(const TGXServerContext &) = delete;

  const TGXServerConfig &Config() const { return FConfig; }
  TqvkClock &Clock() const { return FClock; }
  // Waits on aCond (under aLock) until aDone holds (true) or the clock's monotonic reading
  // reaches aDeadlineMs (false): the clock's own wait (TqvkClock::WaitUntil).
  bool WaitUntil(std::condition_variable &aCond, std::unique_lock<std::mutex> &aLock, std::int64_t aDeadlineMs,
                 const std::function<bool()> &aDone) const;

  // The debug logs of the terminal side and of the client side (none: no logging). Adding to a
  // log that is none does nothing; an entry's values are joined by TAB.
  void SetPushLogger(TqvkCustomLogger *aLogger);
  bool PushLogging() const { return FPushLogger.load() != nullptr; }
  void AddPushLog(const QStringList &aValues) const;
  // A failure or note of one of the server's databases (a file vanished or set aside as damaged),
  // which standard error has already: for the PUSH log too. Those that come before the log is set
  // (the terminal list opens before it) are written when it is, the first cEarlyDatabaseReports.
  void AddDatabaseReport(const QString &aText);
  static constexpr int cEarlyDatabaseReports = 100;
  void SetClientLogger(TqvkCustomLogger *aLogger);
  bool ClientLogging() const { return FClientLogger.load() != nullptr; }
  void AddClientLog(const QString &aText) const;
  void AddClientLog(const QStringList &aTexts) const;

  // The requests waiting for a heavy-request thread of the server's listeners; terminals'
  // start-ups pause while it is high. Set by the server root (tests give their own); none: 0.
  using TBacklogProbe = std::function<qint64()>;
  // The heavy requests waiting that a start-up waits behind: all of them but those that carry
  // records (the record probe), which a start-up never waits behind.
  qint64 HeavyBacklog() const;
  void SetBacklogProbe(TBacklogProbe aProbe, TBacklogProbe aRecords = {});

  // Something a shutdown ends: a waiter blocked on a terminal's reply, a synchronisation's stop.
  class TEndable {
  public:
    virtual ~TEndable() = default;
    virtual void End() = 0;
  };
  // While registered, EndAll ends it; one registered after EndAll is ended at once.
  void Register(TEndable *aItem);
  void Unregister(TEndable *aItem);
  void EndAll();
  // The server is going down (EndAll ran): nothing new that waits on terminals is begun.
  bool Ending() const { return FEnding.load(); }

  // A run on one terminal that a request may cut short before the server's end: the core's
  // enrolments, which a cancel ends. aBy is the run's own reason code.
  class TTerminalRun {
  public:
    virtual ~TTerminalRun() = default;
    virtual void Cancel(int aBy) = 0;
  };
  void AddTerminalRun(const TZKTecoPushDevice *aDevice, const std::shared_ptr<TTerminalRun> &aRun);
  void RemoveTerminalRun(const TZKTecoPushDevice *aDevice, const std::shared_ptr<TTerminalRun> &aRun);
  // Cancels every run registered on aDevice (under the registry's lock, so none goes meanwhile).
  void CancelTerminalRuns(const TZKTecoPushDevice *aDevice, int aBy);

  // The waits of the synchronisation runs (uGatrixSyncPackages) sleep on this one condition; a
  // template package, a sorted reply or a stop wakes them all to look at their own conditions
  // again. Count counts the wakes, Templates the template packages taken into the cache.
  struct TSyncWake {
    std::mutex Lock;
    std::condition_variable Cond;
    quint64 Count = 0;
    std::atomic<quint64> Templates{0};
  };
  TSyncWake &SyncWake() const { return FSyncWake; }

private:
  const TGXServerConfig FConfig;
  TqvkClock &FClock;
  std::atomic<TqvkCustomLogger *> FPushLogger{nullptr};
  std::mutex FDatabaseReportLock;
  QStringList FEarlyDatabaseReports;
  std::atomic<TqvkCustomLogger *> FClientLogger{nullptr};
  std::mutex FLock;
  std::set<TEndable *> FEndables;
  std::atomic<bool> FEnding{false};
  mutable std::mutex FProbeLock;
  TBacklogProbe FBacklogProbe, FRecordProbe;
  std::mutex FRunsLock;
  QMultiHash<const TZKTecoPushDevice *, std::shared_ptr<TTerminalRun>> FRuns;
  mutable TSyncWake FSyncWake;
};

using TGXServerContextPtr = std::shared_ptr<TGXServerContext>;

// The context of a part that may be made without a server (a test's): its server's while it has
// one, else this one of its own with the defaults, made when first asked for, on the clock its
// maker handed it. A part made without a server and without a clock that asks for it is a fault
// of its maker, raised at once (std::logic_error) rather than covered by the system's clock.
class TGXOwnContext {
public:
  TGXOwnContext() = default;
  explicit TGXOwnContext(TqvkClock &aClock) : FClock(&aClock) {}
  TGXServerContext *Get() const {
    std::call_once(FOnce, [this] {
      FContext = std::make_shared<TGXServerContext>(TGXServerConfig(),
                                                    TqvkClock::Required(FClock, "a server part made without a server"));
    });
    return FContext.get();
  }

private:
  TqvkClock *const FClock = nullptr;
  mutable std::once_flag FOnce;
  mutable TGXServerContextPtr FContext;
};
