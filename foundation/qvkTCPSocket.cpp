/*
 * Implements the listener sockets of the server, the address-keyed lists that own them and the
 * lock that keeps them from changing during a poll pass. A property setter on a listener takes the
 * list's guard, changes the socket through the base class, and the socket layer's reports come
 * back through OnStatus into HookSocketStatus, which turns them into one stored status and calls
 * OnServerStatus on a change. The lists take the same guard around their own changes, and since
 * they touch guarded sockets while holding it, the lock has to be recursive. Plain connections use
 * the base socket class and take no guard.
 */
#include "qvkTCPSocket.h"

#include <QFile>

#include <chrono>
#include <cstdint>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

// Non-blocking, so neither Wake nor DrainWake can hang: a drain with nothing pending just returns.
TqvkListenerGuard::TqvkListenerGuard() : FWake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

TqvkListenerGuard::~TqvkListenerGuard() = default;

// The waiter is counted before the wake, so a listener thread that comes out of its poll already
// sees it in YieldToWaiters. It is uncounted only once it owns the mutex; from then on LockForPass
// blocks on the mutex itself until unlock.
void TqvkListenerGuard::lock() {
  ++FWaiters;
  Wake();
  FMutex.lock();
  --FWaiters;
}

void TqvkListenerGuard::unlock() { FMutex.unlock(); }

// Must be called with the mutex released: the count falls only when a waiter gets the lock, so
// calling it while holding the lock would loop forever.
void TqvkListenerGuard::YieldToWaiters() {
  // Whoever asked gets the lock before the next pass takes it again.
  for (int spins = 0; FWaiters.load() > 0; ++spins) {
    // The first 100 rounds only yield, for short waits; after that it sleeps 200 microseconds a
    // round so a long wait does not burn a core.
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

// One read takes the whole eventfd counter and sets it to zero, so three wakes before a pass need
// one drain. Left undrained, the descriptor would stay readable and each poll would return at
// once.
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
  // Stored before the report, because HookSocketStatus drops HR_Listen while Paused() is still
  // true; in the other order a resumed listener would keep the status SHR_Paused.
  FPaused = Value;
  if (Value)
    DoStatus(HR_Wait, QStringLiteral("Paused"));
  else
    DoStatus(HR_Listen, QString());
}

void TqvkTCPBlockSocket::SetSocketCreated(bool Value) {
  if (SocketValid() == Value) return;
  // Cleared before the close, so a thread reading ListenActive does not take a closing socket for
  // a live listener.
  FListenActive = false;
  CloseSocket();
  if (Value) CreateSocket();
}

void TqvkTCPBlockSocket::SetLinger(int Value) {
  FLinger = Value;
  // A negative value turns lingering off; 0 turns it on with no wait, which makes a close reset
  // the connection.
  TTCPBlockSocket::SetLinger(Value >= 0, Value);
}

QString TqvkTCPBlockSocket::BindAddress() const {
  return JoinBind(GetLocalSinIP(), SocketValid() ? QString::number(GetLocalSinPort()) : QString());
}

void TqvkTCPBlockSocket::SetBindAddress(const QString &Value) {
  QString host, port;
  // Text without a TAB leaves the socket and its state as they are. An empty part on either side
  // of the TAB is still passed to Bind.
  if (!SplitBind(Value, host, port)) return;
  FListenActive = false;
  Bind(host.trimmed(), port.trimmed());
}

void TqvkTCPBlockSocket::SetListening(bool Value) {
  // FListening keeps what was asked for, FListenActive whether it worked: after a failed listen()
  // the first is true and the second false.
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
  // Empties the backlog in one call, until Accept returns a negative value. Each descriptor is
  // closed at the end of its round.
  for (int fd; (fd = Accept()) >= 0;) {
    // Only when the listener is known to have no linger must the reset be set here; otherwise the
    // accepted socket keeps what it inherited.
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
    // Reading in pieces bounds the memory used: a 600 KB file goes out as 256, 256 and 88 KB. An
    // empty file sends nothing.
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
  // Added whatever the filter, so the list is never empty even when the host name resolves to
  // nothing.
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
  // While corked, the kernel holds back partial segments; clearing the option sends what is left.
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
  // A failed query counts as "not held". The answer is a snapshot: options changed later are not
  // seen until this runs again.
  FConnectionOptions = ok && li.l_onoff == 0 && noDelay != 0;
}

TqvkTCPServerSocket::~TqvkTCPServerSocket() {
  // Closed while still whole, so the close reports "not listening" before the listener goes.
  auto lk = LockGuard();
  FListenActive = false;
  CloseSocket();
  // The callback holds this object's pointer, so it is removed before the base class destructors
  // run. The lock ends with this body, before the FGuard member is released.
  OnStatus = nullptr;
}

std::unique_lock<TqvkListenerGuard> TqvkTCPServerSocket::LockGuard() {
  // A listener without a guard gets an empty lock that holds nothing, so its setters work
  // unlocked.
  return FGuard ? std::unique_lock<TqvkListenerGuard>(*FGuard) : std::unique_lock<TqvkListenerGuard>();
}

void TqvkTCPServerSocket::HookSocketStatus(TTCPBlockSocket *Sender, THookSocketReason Reason,
                                           const QString &Value) {
  // While paused, only a wait or close report may change the status, so an error or a listen
  // report does not hide SHR_Paused.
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
    // HR_Wait with other text leaves the status alone; only SetPaused's own text marks a pause.
    if (Value == QLatin1String("Paused")) status = SHR_Paused;
    break;
  case HR_Error:
    status = SHR_Error;
    break;
  default:
    break;
  }
  if (status == FStatus.load()) return;
  // Stored before the call, so a handler that reads Status() sees the new value. When a guarded
  // setter caused the report, the handler runs with the guard held and must not wait for a thread
  // that needs it.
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
  // Stopping is refused too, not just starting. A create or close report, as SetSocketCreated
  // causes, moves the status back to SHR_Missing first.
  if (Status() == SHR_Error) return;
  TqvkTCPBlockSocket::SetListening(Value);
}

// ---------------------------------------------------------------------------------------------

TqvkTCPSocketList::TqvkTCPSocketList(QObject *aParent) : TqvkCustomStrings(aParent) {
  SetNameValueSeparator(QLatin1Char('\t'));
  SetOwnsObjects(true);
  // Host is the name and port the value of each entry; the sort order is what Find relies on.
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
  // A key without any certificate, or certificates without a key, give a plain socket. File names
  // made only of blanks count as absent.
  if (!aPrivateKey.trimmed().isEmpty() && (hasRoot || hasInterim)) {
    ssl->SetCertCAFile(hasRoot ? aRootCA : QString());
    ssl->SetPrivateKeyFile(aPrivateKey);
    ssl->SetCertificateFile(hasInterim ? aIterimCA : aRootCA);
    ssl->SetVerifyCert(true);
  } else {
    ssl->SetVerifyCert(false);
  }
  socket->SetIDTag(key);
  // Ownership passes to the list here; until then the unique_ptr frees the socket on an early
  // return.
  index = AddObject(key, obj.release());
  return index;
}

void TqvkTCPSocketList::DeleteItem(const QString &aIP, const QString &aPort) {
  const int i = GetIndex(aIP, aPort);
  // Delete is virtual, so on a server list this runs under the guard.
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
  // Emptied here because FGuard is gone by the time the base destructor runs. Each listener's
  // destructor locks the guard again, on the same thread.
  std::lock_guard<TqvkListenerGuard> g(*FGuard);
  TqvkTCPSocketList::Clear();
}

std::unique_ptr<QObject> TqvkTCPServerSocketList::ObjectCreator() const {
  auto s = std::make_unique<TqvkTCPServerSocket>();
  // The guard is there before the content's properties create and bind the socket.
  s->SetGuard(FGuard);
  // Copied now: a default handler set later does not reach listeners that already exist.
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
  // Taking the guard also wakes the listener thread, so every count cuts its current poll short.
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
    // A handler the listener already has is kept; the default only fills an empty one.
    if (!s->OnServerStatus) s->OnServerStatus = FDefaultOnStatus;
  }
  TqvkTCPSocketList::InsertItem(Index, S, AObject);
  if (OnListenerAdded) OnListenerAdded();
}

void TqvkTCPServerSocketList::SetContent(const QString &Value) {
  // Held for the whole load, so the listener thread never polls a half-loaded list; the inserts
  // inside lock it again.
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
  // The list owns its sockets, so the removed one is closed and freed while no pass can be using
  // it.
  std::lock_guard<TqvkListenerGuard> g(*FGuard);
  TqvkTCPSocketList::Delete(Index);
}

void TqvkTCPServerSocketList::Clear() {
  std::lock_guard<TqvkListenerGuard> g(*FGuard);
  TqvkTCPSocketList::Clear();
}
