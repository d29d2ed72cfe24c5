#pragma once
// The TCP server under the device server's HTTP layer: a list of listeners (one address and port
// each, optionally TLS), one listener thread that waits on all of them with a single poll() and
// accepts, and one exchanger per accepted connection that makes exactly one exchange and closes it.
//
// Listener sockets are touched only under the server's listener guard, which the listener thread
// holds for one pass at a time and gives up at once when another thread asks for it, so a
// listener is never closed or freed while the poll uses it.
//
// Accepted connections go to the server's connection reactor (qvkTCPReactor.h), which reads each
// request as it comes without holding a thread, serves it on a thread of its pool and closes it.
// Stopping the server waits for the running exchanges (up to DestroyTimeout), then shuts their
// connections down and waits until every one has ended, so none outlives the server.
#include <QByteArray>
#include <QString>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "qvkTCPCompare.h"
#include "qvkTCPData.h"
#include "qvkTCPReactor.h"
#include "qvkTCPSocket.h"
#include "qvkobject.h"
#include "qvkstrings.h"

class TqvkCustomTCPServer;
class TqvkTCPExchanger;

using TqvkTCPOnNoAction = std::function<bool(TqvkTCPBlockSocket *Sender, TqvkTCPData *Data)>;

// ---------------------------------------------------------------------------------------------
// One read-only copy of a rule tree, made again only after the tree changed.
class TqvkRulesSnapshot {
public:
  std::shared_ptr<const TqvkTCPCompareList> Get(const TqvkTCPCompareList &aSource);

private:
  std::mutex FLock;
  quint64 FGeneration = 0;
  std::shared_ptr<const TqvkTCPCompareList> FList;
};

// ---------------------------------------------------------------------------------------------
// The server; the object is itself the listener thread. Events are set before listeners start.
class TqvkCustomTCPServer : public TqvkThread {
  Q_OBJECT
public:
  explicit TqvkCustomTCPServer(const TqvkTCPReactorOptions &aReactorOptions = TqvkTCPReactorOptions());
  ~TqvkCustomTCPServer() override;

  // --- events
  const TqvkTCPOnStatus &OnStatus() const { return FOnStatus; }
  virtual void SetOnStatus(const TqvkTCPOnStatus &Value);
  TqvkTCPOnStatus OnSocketStatus;
  TqvkTCPOnAction OnAction;
  TqvkTCPOnNoAction OnNoAction;

  // --- settings
  int DestroyTimeout() const { return FDestroyTimeout; }
  virtual void SetDestroyTimeout(int Value);
  int CanReadTimeout() const { return FCanReadTimeout; }
  virtual void SetCanReadTimeout(int Value);
  int Timeout() const { return FTimeout; }
  virtual void SetTimeout(int Value);
  bool Bubble() const { return FBubble; }
  void SetBubble(bool Value) { FBubble = Value; }
  bool FirstCoincidence() const { return FFirstCoincidence; }
  void SetFirstCoincidence(bool Value) { FFirstCoincidence = Value; }
  // Limits of one request: body bytes, one header line, the whole header.
  qint64 MaxBodySize() const { return FMaxBodySize; }
  void SetMaxBodySize(qint64 Value) { FMaxBodySize = Value; }
  int MaxHeaderLineSize() const { return FMaxHeaderLineSize; }
  void SetMaxHeaderLineSize(int Value) { FMaxHeaderLineSize = Value; }
  int MaxHeaderSize() const { return FMaxHeaderSize; }
  void SetMaxHeaderSize(int Value) { FMaxHeaderSize = Value; }
  // The whole head of a request must arrive within this many ms of the connection's start (0: no
  // limit), however steadily its bytes trickle in; then the connection is closed without a reply.
  int HeadTimeout() const { return FHeadTimeout; }
  void SetHeadTimeout(int Value) { FHeadTimeout = Value; }
  // The slowest a body may arrive, in bytes a second (0: no floor): after the head, a body of N
  // bytes has HeadTimeout plus N / MinBodyRate seconds, or its connection is closed.
  int MinBodyRate() const { return FMinBodyRate; }
  void SetMinBodyRate(int Value) { FMinBodyRate = Value; }

  TqvkTCPServerSocketList *SocketList() const { return FSocketList.get(); }
  TqvkTCPCompareList *CompareList() const { return FCompareList.get(); }
  TqvkListenerGuard &Guard() const { return *FGuard; }
  qint64 ExchangeCount() const { return FExchangeCount.load(); }
  int CurrentSocket() const { return FCurrentSocket.load(); }
  // The connection reactor's options: set before the first connection (see TqvkTCPReactorOptions
  // for what applies later). The setters below change one of them each.
  TqvkTCPReactorOptions ReactorOptions() const;
  void SetReactorOptions(const TqvkTCPReactorOptions &aOptions);
  // The clock of this server's deadlines (the reactor's).
  TqvkClock &Clock() const;
  // Connections open at once on this server (0: no limit). Beyond, new clients wait in the
  // listener's backlog until one ends: the descriptors the process's databases need are never
  // taken by a crowd of sockets.
  void SetMaxConnections(qint64 aCount);
  qint64 MaxConnections() const;
  // Heavy requests (see SetLightRequests) waiting for a thread: how far the server is behind.
  qint64 HeavyBacklog() const;
  // Of them, those that carry records (see the reactor).
  qint64 RecordBacklog() const;

  // --- listeners (from the controlling thread)
  virtual int CreateItem(const QString &aHost, const QString &aPort, TqvkTCPServerSocket *&vItem,
                         const QString &aRootCA = QString(), const QString &aInterimCA = QString(),
                         const QString &aPrivateKey = QString());
  // 0 on success, -1 when no listener could be made or there is none at that index or key.
  virtual qint8 Start(const QString &aHost, const QString &aPort, const QString &aRootCA = QString(),
                      const QString &aIterimCA = QString(), const QString &aPrivateKey = QString());
  virtual qint8 Start(int aIndex);
  virtual qint8 Pause(const QString &aHost, const QString &aPort);
  virtual qint8 Pause(int aIndex);
  virtual qint8 Stop(const QString &aHost, const QString &aPort);
  virtual qint8 Stop(int aIndex);
  virtual TqvkTCPServerSocket *GetItem(const QString &aHost, const QString &aPort) const;
  virtual TqvkTCPServerSocket *GetItem(int aIndex) const;
  virtual void DeleteItem(const QString &aHost, const QString &aPort);
  virtual void DeleteItem(int aIndex);

  // --- hooks of the exchange
  virtual void DoSocketStatus(TqvkTCPBlockSocket *Sender, TqvkHookServerReason Reason,
                              const QString &Value);
  virtual bool DoAction(TqvkTCPBlockSocket *Sender, TqvkTCPData *Data, const QByteArray &Action);
  virtual bool DoNoAction(TqvkTCPBlockSocket *Sender, TqvkTCPData *Data);
  // Whether connection sockets report their status at all (only when someone listens).
  virtual bool WantsSocketStatus() const { return bool(OnSocketStatus); }
  virtual bool AcceptConnection(TqvkTCPServerSocket *aListener);
  // Accepts one pending connection and hands it to the connection threads: a plain listener's is
  // made there (see TqvkReactorPending), a TLS listener's here. False when nothing was pending or
  // the connection could not be taken (then it is closed).
  bool CreateExchanger(TqvkTCPServerSocket *aListener);
  // The exchanger of one accepted socket (aSSL: the TLS listener's settings, none for a plain
  // listener). Called on the listener thread or on a connection thread.
  virtual TqvkTCPExchanger *NewExchanger(int aSocket, const QString &aTag, TCustomSSL *aSSL);
  // Each connection carries one request and its reply, and closes after the reply.
  virtual bool OneReplyPerConnection() const { return false; }
  virtual void ExchangeDone();

  // The read-only rule tree every new connection walks.
  std::shared_ptr<const TqvkTCPCompareList> CompareSnapshot();

  // Stops the listener thread and waits for the exchanges (see the unit comment). Subclasses that
  // override the exchange hooks call it in their own destructor.
  void Shutdown();

  // The exchanger's end: it has closed its connection and is freed right after.
  void ExchangerFinished(TqvkTCPExchanger *aExchanger);
  // Connection threads (waiting for events or serving an exchange).
  int ExchangeThreadCount() const;
  // The exchange threads nothing is served without, started now (see TqvkTCPReactor::Prestart);
  // the options are fixed from here on. False when the system would not start them.
  bool PrestartExchangeThreads();
  // Connection threads kept at all times (0: one per core this process may run on, at least 2);
  // with light requests, the heavy requests' threads kept. Set before the first connection.
  int BaseExchangeThreads() const { return ReactorOptions().BaseThreads; }
  void SetBaseExchangeThreads(int Value) {
    ChangeReactorOptions([Value](TqvkTCPReactorOptions &o) { o.BaseThreads = Value; });
  }
  // The most connection threads there may be, of both kinds (blocked handlers included).
  int MaxExchangeThreads() const { return ReactorOptions().MaxThreads; }
  void SetMaxExchangeThreads(int Value) {
    ChangeReactorOptions([Value](TqvkTCPReactorOptions &o) { o.MaxThreads = Value; });
  }
  // Connection threads for light requests (those whose exchanger says IsLight). While there are
  // any, the connection threads (at least this many, and one per core) read every request and
  // serve the light ones at once; the other requests are served in their order on threads of
  // their own (the base number of them, more while their handlers block), so a burst of heavy
  // work never holds up the light ones. 0 (the default): every request is served on the
  // connection thread that read it. Set before the first connection.
  int LightExchangeThreads() const { return ReactorOptions().LightThreads; }
  void SetLightExchangeThreads(int Value) {
    ChangeReactorOptions([Value](TqvkTCPReactorOptions &o) { o.LightThreads = std::max(0, Value); });
  }
  // How much lower than the connection threads' the heavy requests' threads run (a nice
  // increment, 0 to 19; 0 by default): the light requests then get a core as soon as they come,
  // while the heavy work still has every core they leave.
  int HeavyExchangeNice() const { return ReactorOptions().HeavyNice; }
  void SetHeavyExchangeNice(int Value) {
    ChangeReactorOptions([Value](TqvkTCPReactorOptions &o) { o.HeavyNice = std::clamp(Value, 0, 19); });
  }

protected:
  void Execute() override;
  void TerminatedSet() override;
  virtual void FreeLists();
  // Makes the rule copies ahead of time on the controlling thread.
  virtual void RefreshSnapshots();
  // Hands an exchanger to the connection threads; false (and freed) when they cannot take it.
  bool StartExchanger(TqvkTCPExchanger *aExchanger);
  // The listener thread runs (started now when it did not); false when it cannot be started.
  bool EnsureListenerThread();
  void WaitExchanges();
  void ChangeReactorOptions(const std::function<void(TqvkTCPReactorOptions &)> &aChange);
  // The TLS context of a TLS listener, made once before its first connection.
  void PrepareTLS(TqvkTCPServerSocket *aListener);

  std::shared_ptr<TqvkListenerGuard> FGuard;
  std::unique_ptr<TqvkTCPServerSocketList> FSocketList;
  std::unique_ptr<TqvkTCPCompareList> FCompareList;
  std::atomic<int> FCurrentSocket{-1};
  std::atomic<qint64> FExchangeCount{0};
  // The listener thread held a client back for the connection limit in its last pass.
  bool FAcceptHeld = false;
  std::atomic<bool> FCanBeDestroyed{false};
  std::atomic<bool> FShutdown{false};
  TqvkTCPOnStatus FOnStatus;
  int FDestroyTimeout = 20000;
  int FCanReadTimeout = 10;
  int FTimeout = 4000;
  bool FBubble = true;
  bool FFirstCoincidence = true;
  qint64 FMaxBodySize = 64ll * 1024 * 1024;
  int FMaxHeaderLineSize = 64 * 1024;
  int FMaxHeaderSize = 1024 * 1024;
  int FHeadTimeout = 10000;
  int FMinBodyRate = 1024;
  TqvkRulesSnapshot FCompareSnapshot;

  // The connection threads and every connection they hold.
  std::unique_ptr<TqvkTCPReactor> FReactor;
};

// ---------------------------------------------------------------------------------------------
// One connection: TLS handshake on a TLS listener, one exchange, close. The server's connection
// threads drive it (see the top of this file) and free it when it is done.
class TqvkTCPExchanger : public TqvkThread, public TqvkReactorConnection {
  Q_OBJECT
public:
  TqvkTCPExchanger(int aSocket, TqvkCustomTCPServer *aServer, const QString &aTag, TCustomSSL *aSSL);
  ~TqvkTCPExchanger() override;

  TqvkTCPBlockSocket *Socket() const override { return FSocket.get(); }
  TqvkTCPData *Data() const { return FData.get(); }
  TqvkCustomTCPServer *Parent() const { return FParent; }
  int Timeout() const override { return FTimeout; }

  // The whole connection on the calling thread, waiting where it must: handshake, exchange, close.
  void Perform() { Execute(); }

  // --- the steps the server's reactor takes
  // The connection is a TLS one whose handshake has not been made yet.
  bool NeedsHandshake() const override;
  // Whether what the socket holds is the whole request: the exchange can then run without
  // waiting for the peer. The raw exchange takes any bytes; the HTTP one a whole head and body.
  bool RequestComplete() const override;
  // Whether the exchange reads only what RequestComplete waited for (its receives then never
  // wait); the raw exchange may read on with the socket's time-outs.
  bool ReadsFromMemory() const override { return false; }
  // The bytes worth reading ahead for this request before it is complete.
  qsizetype ReadAhead() const override { return 64 * 1024; }
  // Whether the request read so far is one answered at once from memory (see
  // TqvkCustomTCPServer::LightExchangeThreads); asked once RequestComplete.
  bool IsLight() const override { return false; }
  // Whether a heavy request goes ahead of the other heavy requests waiting for a thread; asked
  // once RequestComplete.
  bool IsUrgent() const override { return false; }
  // By when the request must have arrived as far as is known of it (the head, then its body);
  // none for the raw exchange. On the server's clock.
  TqvkClock::TTimePoint RequestDeadline() const override { return TqvkClock::TTimePoint::max(); }
  // Reports a failed handshake (as SSLError does) with the socket's TLS error.
  void HandshakeFailed() override;
  // The connection came with its options from its listener: none are set on it again.
  bool OptionsInherited() const override { return FOptionsInherited; }
  void SetOptionsInherited(bool Value) { FOptionsInherited = Value; }
  // When the connection was accepted, where that was before the exchanger was made (on the
  // server's clock): the time limits that count from the connection's start count from then.
  virtual void SetAcceptedAt(TqvkClock::TTimePoint) {}
  // The exchange itself, errors caught and logged.
  void RunExchange() override;
  // Closes the connection and tells the server: the last touch of the server.
  void Finish() override;

protected:
  virtual void SocketStatus(TTCPBlockSocket *Sender, THookSocketReason Reason, const QString &Value);
  // Reports a failed handshake; true when it was an error (13), false for a warning (17). The
  // connection is closed either way: a TLS listener never serves in clear.
  virtual bool SSLError(const QString &aText, unsigned long aCode);
  virtual void Setup(int aSocket, TqvkCustomTCPServer *aServer, const QString &aTag, TCustomSSL *aSSL);
  // The raw exchange over the server's rule copy.
  virtual void Exchange();
  // The walk of the raw rules from aReadCount bytes and aPosition (-1: none) on, then the
  // no-action event when the data holds bytes or there are no raw rules.
  void RawExchange(qint64 aReadCount, qint64 aPosition);
  void Execute() override;

  int FTimeout = 4000;
  int FCanReadTimeout = 10;
  std::unique_ptr<TqvkTCPBlockSocket> FSocket;
  std::shared_ptr<const TqvkTCPCompareList> FCompareList;
  std::unique_ptr<TqvkTCPData> FData;
  TqvkCustomTCPServer *FParent = nullptr;
  bool FOptionsInherited = false;
};

// The two OpenSSL reasons reported as warnings rather than errors: a plain HTTP request on a TLS
// port, and the peer's alert that it does not trust our certificate.
bool qvkIsTLSWarning(unsigned long aCode);
