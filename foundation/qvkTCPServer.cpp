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

TqvkCustomTCPServer::TqvkCustomTCPServer(const TqvkTCPReactorOptions &aReactorOptions)
    : FSocketList(std::make_unique<TqvkTCPServerSocketList>()),
      FCompareList(std::make_unique<TqvkTCPCompareList>()),
      FReactor(std::make_unique<TqvkTCPReactor>(aReactorOptions)) {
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

void TqvkCustomTCPServer::SetReactorOptions(const TqvkTCPReactorOptions &aOptions) { FReactor->SetOptions(aOptions); }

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
