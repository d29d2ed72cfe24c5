#include "qvkTCPServer.h"

#include <QFile>
#include <QLoggingCategory>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <poll.h>
#include <pthread.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

#include <openssl/err.h>

#include "qvkDescriptors.h"
#include "thread.h"

Q_LOGGING_CATEGORY(lcQvkTCP, "qvk.tcp")

namespace {

// Connections taken from one listener per readiness, so one busy listener cannot starve others.
constexpr int KAcceptBurst = 64;

qint64 SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

} // namespace

bool qvkIsTLSWarning(unsigned long aCode) {
  if (ERR_GET_LIB(aCode) != ERR_LIB_SSL) return false;
  const int reason = ERR_GET_REASON(aCode);
  return reason == SSL_R_HTTP_REQUEST || reason == SSL_R_TLSV1_ALERT_UNKNOWN_CA ||
         reason == SSL_R_SSLV3_ALERT_CERTIFICATE_UNKNOWN;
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

TqvkCustomTCPServer::TqvkCustomTCPServer(TqvkClock &aClock, const TqvkTCPReactorOptions &aReactorOptions)
    : FSocketList(std::make_unique<TqvkTCPServerSocketList>()),
      FCompareList(std::make_unique<TqvkTCPCompareList>()),
      FReactor(std::make_unique<TqvkTCPReactor>(aClock, aReactorOptions)) {
  FGuard = FSocketList->Guard();
  // The listener thread starts with the first listener: a thread started here could reach
  // virtual hooks of a subclass that is not built yet. With no listeners it would only idle.
  FSocketList->OnListenerAdded = [this] { EnsureListenerThread(); };
}

TqvkCustomTCPServer::~TqvkCustomTCPServer() {
  Shutdown();
  FreeLists();
}

bool TqvkCustomTCPServer::EnsureListenerThread() {
  return !FShutdown.load() && TThread::Start();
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
  if (!EnsureListenerThread()) {
    // Listening with nobody to accept, clients would wait in the backlog for nothing.
    const QString reason = QStringLiteral("the listener thread could not be started (a task limit?)");
    qCWarning(lcQvkTCP).noquote() << "Listener" << FSocketList->GetAddr(aIndex) << "not started:" << reason;
    item->SetListening(false);
    item->ReportError(EAGAIN, reason);
    return -1;
  }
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

TqvkTCPReactorOptions TqvkCustomTCPServer::ReactorOptions() const { return FReactor->Options(); }


void TqvkCustomTCPServer::ChangeReactorOptions(const std::function<void(TqvkTCPReactorOptions &)> &aChange) {
  TqvkTCPReactorOptions o = FReactor->Options();
  aChange(o);
  FReactor->SetOptions(o);
}

void TqvkCustomTCPServer::SetMaxConnections(qint64 aCount) {
  ChangeReactorOptions([aCount](TqvkTCPReactorOptions &o) { o.MaxConnections = std::max<qint64>(0, aCount); });
}

qint64 TqvkCustomTCPServer::MaxConnections() const { return FReactor->Options().MaxConnections; }

qint64 TqvkCustomTCPServer::HeavyBacklog() const { return FReactor->HeavyBacklog(); }

qint64 TqvkCustomTCPServer::RecordBacklog() const { return FReactor->RecordBacklog(); }

TqvkClock &TqvkCustomTCPServer::Clock() const { return FReactor->Clock(); }

bool TqvkCustomTCPServer::AcceptConnection(TqvkTCPServerSocket *aListener) {
  if (!FReactor->HasRoom()) {
    FAcceptHeld = true;
    return false;
  }
  if (!TqvkDescriptorBudget::RoomForSocket()) {
    // Idle databases give their descriptors back; the client waits in the backlog meanwhile.
    TqvkDescriptorBudget::Reclaim();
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

namespace {

// A plain listener's connection, made on the connection thread that serves it: the exchanger's
// objects are then made, used and freed on one thread, and the listener thread only accepts.
class TPendingExchanger final : public TqvkReactorPending {
public:
  TPendingExchanger(TqvkCustomTCPServer *aServer, int aSocket, const QString &aTag, bool aInherited)
      : FServer(aServer), FSocket(aSocket), FTag(aTag), FInherited(aInherited), FAcceptedAt(aServer->Clock().Monotonic()) {}
  ~TPendingExchanger() override {
    if (FSocket < 0) return;
    // Never made (the connection threads are going down): dropped as an unserved connection.
    if (FInherited) TqvkTCPBlockSocket::ResetOnClose(FSocket);
    TSocketHandle dropped(FSocket);
  }
  std::unique_ptr<TqvkReactorConnection> Make() override {
    TqvkTCPExchanger *ex = FServer->NewExchanger(std::exchange(FSocket, -1), FTag, nullptr);
    ex->SetOptionsInherited(FInherited);
    // The head's time-out counts from the accept, not from when a thread came to it.
    ex->SetAcceptedAt(FAcceptedAt);
    return std::unique_ptr<TqvkReactorConnection>(ex);
  }

private:
  TqvkCustomTCPServer *FServer;
  int FSocket;
  QString FTag;
  bool FInherited;
  TqvkClock::TTimePoint FAcceptedAt;
};

} // namespace

bool TqvkCustomTCPServer::CreateExchanger(TqvkTCPServerSocket *aListener) {
  const int fd = aListener->Accept();
  if (fd < 0) return false;
  if (!aListener->SSL()->VerifyCert())
    return FReactor->AddPending(std::make_unique<TPendingExchanger>(this, fd, aListener->IDTag(), aListener->ConnectionOptions()));
  PrepareTLS(aListener);
  TqvkTCPExchanger *ex = NewExchanger(fd, aListener->IDTag(), aListener->SSL());
  ex->SetOptionsInherited(aListener->ConnectionOptions());
  return StartExchanger(ex);
}

TqvkTCPExchanger *TqvkCustomTCPServer::NewExchanger(int aSocket, const QString &aTag, TCustomSSL *aSSL) {
  return new TqvkTCPExchanger(aSocket, this, aTag, aSSL);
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
  return FReactor->Add(std::unique_ptr<TqvkReactorConnection>(aExchanger));
}

void TqvkCustomTCPServer::ExchangeDone() {
  --FExchangeCount;
  TqvkDescriptorBudget::SocketReleased();
}

void TqvkCustomTCPServer::ExchangerFinished(TqvkTCPExchanger *) {}

int TqvkCustomTCPServer::ExchangeThreadCount() const { return FReactor->ThreadCount(); }

bool TqvkCustomTCPServer::PrestartExchangeThreads() { return FReactor->Prestart(); }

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
      const qint64 until = Clock().MonotonicNs() + qint64(std::max(FCanReadTimeout, 10)) * 1000000;
      WaitTerminatedOn([&](std::unique_lock<std::mutex> &aLock, std::condition_variable &aCond,
                           const std::function<bool()> &aStopped) { Clock().WaitUntil(aLock, aCond, until, aStopped); });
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
