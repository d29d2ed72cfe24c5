/*
 * Wraps a TCP socket, with optional server-side TLS, behind calls that look blocking although the
 * descriptor is kept non-blocking. Reads and writes go through RawRecv and RawSend, which pick TLS
 * or plain calls by whether FSSLObject is set and report "would block" as -1; the methods above
 * them wait with poll, return, or queue the rest. Received bytes gather in FBuffer, and unsent
 * bytes in FPendingOut with FPendingPos as the offset into its first piece. A TLS connection needs
 * a descriptor first, then handshake steps that build on the shared context cached by TCustomSSL.
 * FHandleLock guards closing and replacing the descriptor, so that AbortSocket cannot act on one
 * that is being closed.
 */
#include "qvkBlockSocket.h"

#include "qvkClock.h"

#include <QFile>
#include <QStringList>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <algorithm>
#include <climits>
#include <cstring>
#include <thread>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <csignal>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

#include <openssl/err.h>

namespace {

// The amount FillBuffer asks for at a time, and the smallest read ReadAvailable makes.
constexpr qsizetype KRecvChunk = 16384;
// The largest read that goes through a connection thread's scratch space.
constexpr qsizetype KScratchSize = 64 * 1024;

QString ErrnoText(int aCode) { return QString::fromLocal8Bit(std::strerror(aCode)); }

// Any family other than IPv4 and IPv6 leaves the zeroed buffer as it is and gives an empty string,
// which ResolveName uses to skip the entry.
QString SockAddrIP(const sockaddr_storage &aAddr) {
  char buf[INET6_ADDRSTRLEN] = {0};
  if (aAddr.ss_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in &>(aAddr).sin_addr, buf, sizeof buf);
  else if (aAddr.ss_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 &>(aAddr).sin6_addr, buf, sizeof buf);
  return QString::fromLatin1(buf);
}

int SockAddrPort(const sockaddr_storage &aAddr) {
  if (aAddr.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in &>(aAddr).sin_port);
  if (aAddr.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6 &>(aAddr).sin6_port);
  return 0;
}

// The send and receive loops count on EAGAIN; with a blocking descriptor they would hang inside
// the system call and their time-outs would have no effect.
void SetNonBlocking(int aFd) {
  const int flags = fcntl(aFd, F_GETFL, 0);
  if (flags >= 0 && !(flags & O_NONBLOCK)) fcntl(aFd, F_SETFL, flags | O_NONBLOCK);
}

using TClock = std::chrono::steady_clock;

// OpenSSL writes with plain write(): a peer that has gone would raise SIGPIPE and end the whole
// program. The signal is ignored unless the program has a handler of its own.
void IgnoreSigPipe() {
  static std::once_flag once;
  std::call_once(once, [] {
    // A null new action only reads the current one, so a handler already installed stays in place.
    struct sigaction old {};
    if (sigaction(SIGPIPE, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) std::signal(SIGPIPE, SIG_IGN);
  });
}

} // namespace

// ---------------------------------------------------------------------------------------------

void TSocketHandle::Reset(int aFd) {
  // The handle owns its descriptor: whatever it held is closed before the new one is taken. A
  // negative value stands for no descriptor.
  if (FFd >= 0) ::close(FFd);
  FFd = aFd;
}

// ---------------------------------------------------------------------------------------------

QString TCustomSSL::Get(const QString &aField) const {
  // aField refers to a member, so the lock has to cover the copy made for the return value;
  // otherwise Set could change the string during the copy.
  std::lock_guard<std::mutex> g(FLock);
  return aField;
}

// Writing an equal value keeps the cached context, which spares reloading the certificate files.
// Changed runs while FLock is still held.
void TCustomSSL::Set(QString &vField, const QString &Value) {
  std::lock_guard<std::mutex> g(FLock);
  if (vField == Value) return;
  vField = Value;
  Changed();
}

void TCustomSSL::SetVerifyCert(bool Value) {
  std::lock_guard<std::mutex> g(FLock);
  if (FVerifyCert.exchange(Value) != Value) Changed();
}

// Must be called with FLock held. Only this object's reference to the context goes: an SSL object
// holds its own, so running connections keep the settings they started with, and the next
// ServerContext call builds a new one.
void TCustomSSL::Changed() { FContext.reset(); }

void TCustomSSL::Assign(const TCustomSSL &Source) {
  if (&Source == this) return;
  // Both locks are taken together without a fixed order, so two objects assigned to each other at
  // the same time do not deadlock. The self-assignment test above is needed because the same mutex
  // would otherwise be locked twice.
  std::scoped_lock g(FLock, Source.FLock);
  FCertCAFile = Source.FCertCAFile;
  FCertificateFile = Source.FCertificateFile;
  FPrivateKeyFile = Source.FPrivateKeyFile;
  FVerifyCert = Source.FVerifyCert.load();
  // The built context is shared, not rebuilt; a later change to either object drops only that
  // object's reference.
  FContext = Source.FContext;
}

// Takes the oldest entry of this thread's OpenSSL error queue and empties the rest, so that a
// stale entry is not blamed on a later call. With an empty queue it returns 0 and leaves vText as
// it was.
unsigned long TCustomSSL::TakeError(QString &vText) {
  const unsigned long code = ERR_get_error();
  if (code != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    vText = QString::fromLatin1(buf);
  }
  ERR_clear_error();
  return code;
}

// Returns the cached context or builds one from the current file names. On failure the result is
// null, vText tells why, and nothing is cached, so the next call tries the files again. FLock is
// held throughout, so threads that arrive together share one build.
TSSLContextPtr TCustomSSL::ServerContext(unsigned long &vCode, QString &vText) {
  std::lock_guard<std::mutex> g(FLock);
  vCode = 0;
  vText.clear();
  if (FContext) return FContext;
  IgnoreSigPipe();
  ERR_clear_error();
  std::unique_ptr<SSL_CTX, TSSLCtxFree> ctx(SSL_CTX_new(TLS_server_method()));
  // Prefers OpenSSL's own reason; the fixed text serves when the error queue is empty, in which
  // case vCode stays 0.
  auto fail = [&](const char *aWhat) {
    vCode = TakeError(vText);
    if (vText.isEmpty()) vText = QString::fromLatin1(aWhat);
    return TSSLContextPtr();
  };
  if (!ctx) return fail("cannot create the TLS context");
  // A peer that drops the connection without close_notify ends the stream like a close.
  SSL_CTX_set_options(ctx.get(), SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_RENEGOTIATION);
  // Partial writes let RawSend report progress before the whole buffer is out. The moving-buffer
  // mode allows a retry from another address, which SendBuffer needs: it copies the unsent rest
  // into a new array, and FlushPending retries from there.
  SSL_CTX_set_mode(ctx.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  static const unsigned char sidContext[] = "qvk";
  // OpenSSL refuses to resume a session when client certificates are requested and no session id
  // context is set. The length leaves out the terminating zero, so 3 bytes are used.
  SSL_CTX_set_session_id_context(ctx.get(), sidContext, sizeof sidContext - 1);
  if (!FCertificateFile.isEmpty() &&
      SSL_CTX_use_certificate_chain_file(ctx.get(), QFile::encodeName(FCertificateFile).constData()) != 1)
    return fail("cannot load the certificate file");
  if (!FPrivateKeyFile.isEmpty()) {
    if (SSL_CTX_use_PrivateKey_file(ctx.get(), QFile::encodeName(FPrivateKeyFile).constData(),
                                    SSL_FILETYPE_PEM) != 1)
      return fail("cannot load the private key file");
    // The key is compared with the certificate loaded above, so the certificate has to come first.
    if (SSL_CTX_check_private_key(ctx.get()) != 1) return fail("the private key does not match");
  }
  if (!FCertCAFile.isEmpty() &&
      SSL_CTX_load_verify_locations(ctx.get(), QFile::encodeName(FCertCAFile).constData(), nullptr) != 1)
    return fail("cannot load the root CA file");
  // Clients are verified against the root file; without one, not at all.
  SSL_CTX_set_verify(ctx.get(), FVerifyCert && !FCertCAFile.isEmpty() ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, nullptr);
  // Cached only here, after every step has succeeded, so a half-configured context is never handed
  // out.
  FContext = TSSLContextPtr(ctx.release(), TSSLCtxFree());
  return FContext;
}

// ---------------------------------------------------------------------------------------------

TTCPBlockSocket::TTCPBlockSocket(QObject *aParent)
    : QObject(aParent), FSSL(std::make_unique<TCustomSSL>()) {}

TTCPBlockSocket::TTCPBlockSocket(QObject *aParent, bool aLazySSL)
    : QObject(aParent), FSSL(aLazySSL ? nullptr : std::make_unique<TCustomSSL>()) {}

// Creates the settings object on first use when the constructor was told to leave it out, so
// callers never get null.
TCustomSSL *TTCPBlockSocket::SSL() const {
  if (!FSSL) FSSL = std::make_unique<TCustomSSL>();
  return FSSL.get();
}

TTCPBlockSocket::~TTCPBlockSocket() {
  // No status reports from a half-destroyed owner.
  OnStatus = nullptr;
  CloseSocket();
}

void TTCPBlockSocket::DoStatus(THookSocketReason Reason, const QString &Value) {
  if (OnStatus) OnStatus(this, Reason, Value);
}

void TTCPBlockSocket::ResetLastError() {
  FLastError = 0;
  FLastErrorDesc.clear();
}

void TTCPBlockSocket::SetError(int aCode, const QString &aDesc) {
  FLastError = aCode;
  // Without a description the system's text for the code is used. Handlers get both in one string,
  // code first, such as "104,Connection closed by the peer" for ECONNRESET on Linux.
  FLastErrorDesc = aDesc.isEmpty() ? ErrnoText(aCode) : aDesc;
  if (aCode != 0) DoStatus(HR_Error, QString::number(aCode) + QLatin1Char(',') + FLastErrorDesc);
}

void TTCPBlockSocket::CreateSocket() {
  if (FHandle.Valid()) return;
  ResetLastError();
  // Always IPv4 here; Bind swaps the socket for one of the right family when the address turns out
  // to be IPv6.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    SetError(errno);
    return;
  }
  {
    // The lock ends before DoStatus: the mutex is not recursive, and a handler that called
    // CloseSocket or AbortSocket under it would deadlock.
    std::lock_guard<std::mutex> g(FHandleLock);
    FHandle.Reset(fd);
  }
  DoStatus(HR_SocketCreate, QString());
}

// Holds two alternative replies until the outcome is known; a null outcome counts as already set
// and sends aIfSet at once. Only the address of aClock is kept, so the clock must outlive the
// wait. A reply still waiting from an earlier call is replaced.
void TTCPBlockSocket::SendWhenSet(TqvkOutcomePtr aOutcome, const TqvkClock &aClock, QByteArray aIfSet,
                                  QByteArray aIfNot) {
  FDeferred = std::move(aOutcome);
  FDeferredClock = &aClock;
  FDeferredIfSet = std::move(aIfSet);
  FDeferredIfNot = std::move(aIfNot);
  if (!FDeferred) SendDeferredReply();
}

void TTCPBlockSocket::SendDeferredReply() {
  bool ok = !FDeferred;
  // IsSet tells whether the outcome is known and fills ok with its result; one that is still
  // unknown is treated as not set.
  if (FDeferred && !FDeferred->IsSet(&ok)) ok = false;
  // Copied first, because DropDeferredReply clears both alternatives. Dropping before sending also
  // means the reply cannot go out a second time.
  const QByteArray reply = ok ? FDeferredIfSet : FDeferredIfNot;
  DropDeferredReply();
  if (!reply.isEmpty()) SendString(reply);
}

void TTCPBlockSocket::DropDeferredReply() {
  FDeferred.reset();
  FDeferredIfSet.clear();
  FDeferredIfNot.clear();
}

// Finishes what is owed to the peer, then frees the TLS state and the descriptor. It can block:
// first up to FSendTimeout for a deferred outcome, then up to FSendTimeout again for queued
// output. On a socket that is already closed it only clears the leftovers and reports nothing.
void TTCPBlockSocket::CloseSocket() {
  // A reply waiting for an outcome that no reactor held the connection for: its outcome is waited
  // for here (a confirmation goes out only once what it confirms is on disk).
  if (FDeferred && FHandle.Valid()) {
    if (FDeferred->WaitFor(*FDeferredClock, FSendTimeout))
      SendDeferredReply();
    else
      DropDeferredReply();
  }
  DropDeferredReply();
  // What an asynchronous sender left is sent before the connection goes: a handler that closes
  // its connection itself means its reply to arrive.
  if (HasPendingOutput() && FHandle.Valid()) {
    // One deadline covers the whole flush, however many pieces are queued, so a peer that reads
    // slowly cannot stretch the close. A negative FSendTimeout still gets one attempt.
    const auto deadline = TClock::now() + std::chrono::milliseconds(FSendTimeout < 0 ? 0 : FSendTimeout);
    for (;;) {
      bool wantRead = false;
      const int r = FlushPending(&wantRead);
      if (r != 0) break;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count();
      if (left <= 0 || !WaitFor(wantRead, int(left))) break;
    }
  }
  DropPending();
  bool wasOpen;
  {
    std::lock_guard<std::mutex> g(FHandleLock);
    wasOpen = FHandle.Valid();
    if (FSSLObject && wasOpen) {
      // A quiet close_notify; the peer may be gone already.
      SSL_set_quiet_shutdown(FSSLObject.get(), 0);
      // Called once, without waiting for the peer's own close_notify. It must come before the
      // descriptor is closed, since it writes to it.
      SSL_shutdown(FSSLObject.get());
      ERR_clear_error();
    }
    FSSLObject.reset();
    FSSLHandshake.reset();
    FHandle.Reset();
  }
  FBuffer.clear();
  // Reset so that a descriptor given later to SetSocket starts as an open connection with an empty
  // buffer.
  FPeerClosed = false;
  if (wasOpen) DoStatus(HR_SocketClose, QString());
}

// Ends only the sending direction; the descriptor stays open and CloseSocket is still needed. With
// the TLS object gone, RawRecv reads straight from the socket, so what arrives afterwards on a TLS
// connection is undecoded and fit only for DropIncoming.
bool TTCPBlockSocket::EndSending() {
  std::lock_guard<std::mutex> g(FHandleLock);
  if (!FHandle.Valid()) return false;
  if (FSSLObject) {
    // Its close_notify goes now; what the peer sends afterwards is not read through it.
    SSL_set_quiet_shutdown(FSSLObject.get(), 0);
    SSL_shutdown(FSSLObject.get());
    ERR_clear_error();
    FSSLObject.reset();
  }
  FBuffer.clear();
  return ::shutdown(FHandle.Get(), SHUT_WR) == 0;
}

// Shuts the connection down but leaves the descriptor open, so a thread waiting in poll on it
// wakes up and can close it in its own time. The lock keeps the number from being closed, and
// reused for another file, between the test and the call.
void TTCPBlockSocket::AbortSocket() {
  std::lock_guard<std::mutex> g(FHandleLock);
  if (FHandle.Valid()) ::shutdown(FHandle.Get(), SHUT_RDWR);
}

// Takes ownership of aFd after closing the current connection, which may first send queued output.
// aNonBlocking is the caller's word that the descriptor already has that mode, as those from
// Accept do; it saves the fcntl calls.
void TTCPBlockSocket::SetSocket(int aFd, bool aNonBlocking) {
  CloseSocket();
  ResetLastError();
  if (aFd < 0) return;
  if (!aNonBlocking) SetNonBlocking(aFd);
  std::lock_guard<std::mutex> g(FHandleLock);
  FHandle.Reset(aFd);
}

void TTCPBlockSocket::Bind(const QString &aHost, const QString &aPort) {
  ResetLastError();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo *res = nullptr;
  const QByteArray host = aHost.toLocal8Bit();
  const QByteArray port = aPort.toLocal8Bit();
  DoStatus(HR_ResolvingBegin, aHost + QLatin1Char(':') + aPort);
  // An empty host means every local address, through AI_PASSIVE. An empty port becomes "0", which
  // lets the system choose one; the HR_Bind report then carries the port really chosen.
  const int rc = ::getaddrinfo(host.isEmpty() ? nullptr : host.constData(),
                               port.isEmpty() ? "0" : port.constData(), &hints, &res);
  if (rc != 0 || !res) {
    // Only EAI_SYSTEM leaves its cause in errno; other resolver failures share one code and differ
    // in the text.
    SetError(rc == EAI_SYSTEM ? errno : EADDRNOTAVAIL, QString::fromLocal8Bit(gai_strerror(rc)));
    return;
  }
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> list(res, &freeaddrinfo);
  // A name with both families binds its IPv4 address, as the listener keys are mostly IPv4.
  const addrinfo *ai = res;
  for (const addrinfo *p = res; p; p = p->ai_next)
    if (p->ai_family == AF_INET) {
      ai = p;
      break;
    }
  DoStatus(HR_ResolvingEnd, QString());
  // The socket must be of the address's family.
  sockaddr_storage cur{};
  socklen_t curLen = sizeof cur;
  // A socket from CreateSocket is IPv4, so binding "::1" closes it here and opens an IPv6 one
  // below. With a matching family the existing socket is kept.
  if (FHandle.Valid() && (getsockname(FHandle.Get(), reinterpret_cast<sockaddr *>(&cur), &curLen) != 0 ||
                          cur.ss_family != ai->ai_family)) {
    std::lock_guard<std::mutex> g(FHandleLock);
    FHandle.Reset();
  }
  if (!FHandle.Valid()) {
    const int fd = ::socket(ai->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      SetError(errno);
      return;
    }
    std::lock_guard<std::mutex> g(FHandleLock);
    FHandle.Reset(fd);
  }
  // Restarting a listener must not wait for the TIME_WAIT of its last connections.
  const int one = 1;
  // Has to be set before bind to have an effect on it.
  setsockopt(FHandle.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(FHandle.Get(), ai->ai_addr, ai->ai_addrlen) != 0) {
    SetError(errno);
    return;
  }
  DoStatus(HR_Bind, GetLocalSinIP() + QLatin1Char(':') + QString::number(GetLocalSinPort()));
}

void TTCPBlockSocket::Listen(int aBacklog) {
  ResetLastError();
  if (!FHandle.Valid()) {
    SetError(EBADF);
    return;
  }
  if (::listen(FHandle.Get(), aBacklog) != 0) {
    SetError(errno);
    return;
  }
  DoStatus(HR_Listen, QString());
}

// Returns a descriptor that the caller then owns, already non-blocking. On an open listener, -1
// with FLastError at 0 means that no client is waiting; a real failure sets FLastError.
int TTCPBlockSocket::Accept() {
  if (!FHandle.Valid()) return -1;
  FLastError = 0;
  for (;;) {
    const int fd = ::accept4(FHandle.Get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      DoStatus(HR_Accept, QString());
      return fd;
    }
    const int e = errno;
    if (e == EINTR || e == ECONNABORTED) continue; // the client gave up before we took it
    if (e != EAGAIN && e != EWOULDBLOCK) SetError(e);
    return -1;
  }
}

void TTCPBlockSocket::SetLinger(bool aEnable, int aLingerMs) {
  if (!FHandle.Valid()) return;
  linger li{};
  li.l_onoff = aEnable ? 1 : 0;
  // The system counts in whole seconds, so the rest is cut off: 2500 ms becomes 2, and anything
  // below 1000 ms becomes 0.
  li.l_linger = aEnable ? aLingerMs / 1000 : 0;
  setsockopt(FHandle.Get(), SOL_SOCKET, SO_LINGER, &li, sizeof li);
}

void TTCPBlockSocket::SetNoDelay(bool aOn) {
  if (!FHandle.Valid()) return;
  const int v = aOn ? 1 : 0;
  setsockopt(FHandle.Get(), IPPROTO_TCP, TCP_NODELAY, &v, sizeof v);
}

QString TTCPBlockSocket::GetLocalSinIP() const {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  if (!FHandle.Valid() || getsockname(FHandle.Get(), reinterpret_cast<sockaddr *>(&a), &len) != 0)
    return QString();
  return SockAddrIP(a);
}

int TTCPBlockSocket::GetLocalSinPort() const {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  if (!FHandle.Valid() || getsockname(FHandle.Get(), reinterpret_cast<sockaddr *>(&a), &len) != 0)
    return 0;
  return SockAddrPort(a);
}

QString TTCPBlockSocket::GetRemoteSinIP() const {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  if (!FHandle.Valid() || getpeername(FHandle.Get(), reinterpret_cast<sockaddr *>(&a), &len) != 0)
    return QString();
  return SockAddrIP(a);
}

int TTCPBlockSocket::GetRemoteSinPort() const {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  if (!FHandle.Valid() || getpeername(FHandle.Get(), reinterpret_cast<sockaddr *>(&a), &len) != 0)
    return 0;
  return SockAddrPort(a);
}

bool TTCPBlockSocket::WaitFor(bool aRead, int aTimeout) {
  if (!FHandle.Valid()) return false;
  // The cap shortens read waits only: with a cap of 200, a read wait of 5000 ms becomes 200, while
  // a write wait stays at 5000.
  if (aRead && FReadWaitCap >= 0 && (aTimeout < 0 || aTimeout > FReadWaitCap)) aTimeout = FReadWaitCap;
  pollfd p{FHandle.Get(), short(aRead ? POLLIN : POLLOUT), 0};
  const auto deadline = TClock::now() + std::chrono::milliseconds(aTimeout < 0 ? 0 : aTimeout);
  for (;;) {
    // Worked out again on each round, so a wait interrupted by signals still ends at the first
    // deadline. Poll runs at least once, even with no time left.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count();
    const int rc = ::poll(&p, 1, int(left < 0 ? 0 : left));
    if (rc > 0) return true; // readable, writable, hang-up or error: the next call tells which
    if (rc == 0) return false;
    if (errno != EINTR) return false;
  }
}

bool TTCPBlockSocket::CanRead(int aTimeout) {
  if (!FBuffer.isEmpty()) return true;
  // Bytes that OpenSSL has already decoded are no longer in the kernel, so poll would not see them
  // and the wait could run out with data at hand.
  if (FSSLObject && SSL_pending(FSSLObject.get()) > 0) return true;
  const bool r = WaitFor(true, aTimeout);
  if (r) DoStatus(HR_CanRead, QString());
  return r;
}

// Returns the number of bytes read, 0 when the peer has closed, -1 when nothing is there yet, and
// -2 on failure. The callers branch on these values, so they must stay distinct.
qsizetype TTCPBlockSocket::RawRecv(char *aBuffer, qsizetype aLen) {
  if (!FHandle.Valid()) return -2;
  if (aLen > INT_MAX) aLen = INT_MAX;
  if (FSSLObject) {
    // SSL_get_error looks at the thread's error queue too; a leftover entry would make a harmless
    // "would block" look like a failure.
    ERR_clear_error();
    const int n = SSL_read(FSSLObject.get(), aBuffer, int(aLen));
    if (n > 0) return n;
    const int e = SSL_get_error(FSSLObject.get(), n);
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) return -1;
    if (e == SSL_ERROR_ZERO_RETURN) return 0;
    QString text;
    const unsigned long code = TCustomSSL::TakeError(text);
    // The connection broke without any OpenSSL error on record; this is treated like a normal
    // close.
    if (e == SSL_ERROR_SYSCALL && code == 0) return 0;
    FSSLLastError = code;
    FSSLLastErrorDesc = text;
    SetError(ECONNRESET, text);
    return -2;
  }
  for (;;) {
    const ssize_t n = ::recv(FHandle.Get(), aBuffer, size_t(aLen), 0);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return -1;
    SetError(errno);
    return -2;
  }
}

// Waits until at least one read brings data and appends it to FBuffer. The deadline covers the
// whole call, and a close by the peer is an error here, unlike in ReadAvailable.
bool TTCPBlockSocket::FillBuffer(int aTimeout) {
  if (FPeerClosed) return false;
  const auto deadline = TClock::now() + std::chrono::milliseconds(aTimeout < 0 ? 0 : aTimeout);
  for (;;) {
    const qsizetype old = FBuffer.size();
    FBuffer.resize(old + KRecvChunk);
    const qsizetype n = RawRecv(FBuffer.data() + old, KRecvChunk);
    // Cut back to what really came; after a failure or "would block" the buffer has its old size
    // again.
    FBuffer.resize(old + (n > 0 ? n : 0));
    if (n > 0) {
      if (OnStatus) DoStatus(HR_ReadCount, QString::number(n));
      return true;
    }
    if (n == 0) {
      FPeerClosed = true;
      SetError(ECONNRESET, QStringLiteral("Connection closed by the peer"));
      return false;
    }
    if (n == -2) return false;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count();
    if (left <= 0 || !WaitFor(true, int(left))) {
      SetError(ETIMEDOUT);
      return false;
    }
  }
}

// Takes what is there without waiting; returns the bytes added, or -1 on failure. aMax decides
// when to stop, not the exact size: with an empty buffer and aMax 100 the chunk is still 16384, so
// FBuffer may end up larger than aMax. With aMax 1048576 the chunk is 262144, which is above the
// scratch size and is read directly into FBuffer.
qsizetype TTCPBlockSocket::ReadAvailable(qsizetype aMax) {
  qsizetype added = 0;
  while (!FPeerClosed && FBuffer.size() < aMax) {
    const qsizetype old = FBuffer.size();
    const qsizetype chunk = std::max<qsizetype>(KRecvChunk, std::min<qsizetype>(aMax - old, 256 * 1024));
    qsizetype n = 0;
    if (chunk <= KScratchSize) {
      // Read into this thread's scratch space and keep only what came: a request of a few hundred
      // bytes does not allocate (and free) a buffer of the whole read-ahead.
      thread_local std::unique_ptr<char[]> scratch;
      if (!scratch) scratch = std::make_unique<char[]>(KScratchSize);
      n = RawRecv(scratch.get(), chunk);
      if (n > 0) FBuffer.append(scratch.get(), n);
    } else {
      FBuffer.resize(old + chunk);
      n = RawRecv(FBuffer.data() + old, chunk);
      FBuffer.resize(old + (n > 0 ? n : 0));
    }
    if (n > 0) {
      added += n;
      if (OnStatus) DoStatus(HR_ReadCount, QString::number(n));
      if (n < chunk) break; // the kernel had no more: the next try would only say so
      continue;
    }
    if (n == 0) {
      FPeerClosed = true;
      break;
    }
    if (n == -2) return -1;
    break; // would block
  }
  return added;
}

// Reads and throws away at most aMost bytes without waiting. Returns 1 once the peer has closed,
// -1 on failure, and 0 when nothing more is there or the limit is reached.
int TTCPBlockSocket::DropIncoming(qsizetype aMost) {
  if (FPeerClosed) return 1;
  char scratch[KRecvChunk];
  for (qsizetype dropped = 0; dropped < aMost;) {
    const qsizetype n = RawRecv(scratch, std::min<qsizetype>(KRecvChunk, aMost - dropped));
    if (n > 0) {
      dropped += n;
      continue;
    }
    if (n == 0) {
      FPeerClosed = true;
      return 1;
    }
    return n == -2 ? -1 : 0;
  }
  return 0;
}

bool TTCPBlockSocket::PeerGone() {
  if (FPeerClosed || !FHandle.Valid()) return true;
  // A close can only be noticed by reading, so up to one chunk is read ahead. Those bytes stay in
  // FBuffer for the next reader.
  if (ReadAvailable(FBuffer.size() + KRecvChunk) < 0) return true;
  return FPeerClosed;
}

void TTCPBlockSocket::Consume(qsizetype aCount) {
  if (aCount >= FBuffer.size())
    FBuffer.clear();
  else if (aCount > 0)
    FBuffer.remove(0, aCount);
}

QByteArray TTCPBlockSocket::TakeBuffered(qsizetype aMax) {
  if (aMax <= 0 || FBuffer.isEmpty()) return {};
  // Handing over the whole buffer avoids a copy. Otherwise the front is copied out: with 100 bytes
  // buffered and aMax 30, 30 are returned and 70 stay.
  if (FBuffer.size() <= aMax) return std::exchange(FBuffer, QByteArray());
  QByteArray r = FBuffer.left(aMax);
  Consume(aMax);
  return r;
}

// Fills the caller's memory from FBuffer first, so that the order of the bytes is kept, then from
// the socket. A result below aLen is what arrived before the close, failure or time-out.
int TTCPBlockSocket::RecvBufferEx(char *aBuffer, int aLen, int aTimeout) {
  ResetLastError();
  if (aLen <= 0) return 0;
  int got = int(std::min<qsizetype>(aLen, FBuffer.size()));
  if (got > 0) {
    std::memcpy(aBuffer, FBuffer.constData(), size_t(got));
    Consume(got);
  }
  // The rest goes straight into the caller's memory: a large body is not copied twice.
  while (got < aLen && !FPeerClosed) {
    const qsizetype n = RawRecv(aBuffer + got, aLen - got);
    if (n > 0) {
      got += int(n);
      if (OnStatus) DoStatus(HR_ReadCount, QString::number(n));
      continue;
    }
    if (n == 0) {
      FPeerClosed = true;
      SetError(ECONNRESET, QStringLiteral("Connection closed by the peer"));
      break;
    }
    if (n == -2) break;
    // Each wait has the whole time-out: a slow sender that keeps sending is not cut off.
    if (!WaitFor(true, aTimeout)) {
      SetError(ETIMEDOUT);
      break;
    }
  }
  return got;
}

// Returns the bytes accepted, possibly fewer than asked, -1 for "would block" and -2 on failure.
// TLS may have to read before it can write; vWantRead then tells the caller to wait for input, as
// waiting for output could return at once again and again.
qsizetype TTCPBlockSocket::RawSend(const char *aBuffer, qsizetype aLen, bool &vWantRead) {
  vWantRead = false;
  const qsizetype chunk = std::min<qsizetype>(aLen, INT_MAX);
  if (FSSLObject) {
    ERR_clear_error();
    const int r = SSL_write(FSSLObject.get(), aBuffer, int(chunk));
    if (r > 0) return r;
    const int e = SSL_get_error(FSSLObject.get(), r);
    if (e == SSL_ERROR_WANT_WRITE || e == SSL_ERROR_WANT_READ) {
      vWantRead = e == SSL_ERROR_WANT_READ;
      return -1;
    }
    QString text;
    FSSLLastError = TCustomSSL::TakeError(text);
    FSSLLastErrorDesc = text;
    SetError(EPIPE, text.isEmpty() ? ErrnoText(EPIPE) : text);
    return -2;
  }
  for (;;) {
    // MSG_NOSIGNAL covers plain connections, since the signal is only ignored once a TLS context
    // has been built.
    const ssize_t n = ::send(FHandle.Get(), aBuffer, size_t(chunk), MSG_NOSIGNAL);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return -1;
    SetError(errno);
    return -2;
  }
}

// Without FAsyncWrite it blocks until all is sent or a wait times out. With it, what the socket
// refuses is queued for FlushPending, and the call waits only when the queue has no room.
void TTCPBlockSocket::SendString(const QByteArray &aData) {
  if (!FAsyncWrite) {
    SendBuffer(aData.constData(), aData.size());
    return;
  }
  if (HasPendingOutput()) {
    if (aData.isEmpty() || KeepPending(aData)) return;
    // No room to keep it behind the rest: the rest goes first, in place.
    if (!FlushPendingInPlace()) return;
  }
  ResetLastError();
  // What the socket does not take at once is kept as aData itself, from where sending stopped.
  qsizetype sent = 0;
  while (sent < aData.size() && FHandle.Valid()) {
    bool waitRead = false;
    const qsizetype n = RawSend(aData.constData() + sent, aData.size() - sent, waitRead);
    if (n == -2) return;
    if (n < 0) {
      if (KeepPending(aData)) {
        // The whole array is kept and the offset marks the start of the rest: if 60000 of 100000
        // bytes went out, FPendingPos is 60000. This is right only because the queue was empty,
        // which makes aData its first piece.
        FPendingPos = sent;
        return;
      }
      if (!WaitFor(waitRead, FSendTimeout)) {
        SetError(ETIMEDOUT);
        return;
      }
      continue;
    }
    sent += n;
    if (OnStatus) DoStatus(HR_WriteCount, QString::number(n));
  }
  if (sent < aData.size()) SetError(EBADF);
}

void TTCPBlockSocket::SendBuffer(const char *aBuffer, qsizetype aLen) {
  ResetLastError();
  if (FAsyncWrite && HasPendingOutput()) {
    // Behind what is still kept: the order of the bytes stays.
    if (aLen <= 0 || KeepPending(QByteArray(aBuffer, aLen))) return;
    if (!FlushPendingInPlace()) return;
  }
  qsizetype sent = 0;
  while (sent < aLen) {
    if (!FHandle.Valid()) {
      SetError(EBADF);
      return;
    }
    bool waitRead = false;
    const qsizetype n = RawSend(aBuffer + sent, aLen - sent, waitRead);
    if (n == -2) return;
    if (n > 0) {
      sent += n;
      if (OnStatus) DoStatus(HR_WriteCount, QString::number(n));
      continue;
    }
    // The caller's memory may be gone after the return, so the rest is copied. The copy starts at
    // the first unsent byte, hence the offset of 0.
    if (FAsyncWrite && KeepPending(QByteArray(aBuffer + sent, aLen - sent))) {
      FPendingPos = 0;
      return;
    }
    if (!WaitFor(waitRead, FSendTimeout)) {
      SetError(ETIMEDOUT);
      return;
    }
  }
}

// Queues a piece and charges its full size to the shared room, if there is one. With 100 bytes to
// keep and 30 reserved, 70 more are taken, the reservation drops to 0 and FOutHeld grows by 100.
// If the room is refused, nothing has changed and the caller must send in place.
bool TTCPBlockSocket::KeepPending(const QByteArray &aPiece) {
  const qint64 bytes = aPiece.size();
  if (FOutRoom) {
    // Room taken ahead counts first.
    const qint64 ahead = std::min(bytes, FOutReserved);
    if (bytes > ahead && !FOutRoom->Take(bytes - ahead, FOutHeld + FOutReserved)) return false;
    FOutReserved -= ahead;
    FOutHeld += bytes;
  }
  FPendingOut.push_back(aPiece);
  return true;
}

// Reserves room ahead of a send, to be used up by KeepPending. False means that the time ran out
// or the socket was closed. What is not used goes back in DropPending.
bool TTCPBlockSocket::WaitOutputRoom(qint64 aBytes, int aTimeout) {
  if (!FOutRoom || aBytes <= 0) return true;
  // Room comes back as other connections' peers read what is kept for them, and nobody is told:
  // looked at every 10 ms.
  constexpr std::int64_t cLookNs = 10000000;
  const TqvkClock &clock = *FOutRoomClock;
  bool taken = false;
  // The condition also turns true when the socket is closed, so the answer comes from taken and
  // not from the end of the wait.
  clock.WaitUntil(
      clock.MonotonicNs() + std::int64_t(std::max(0, aTimeout)) * 1000000,
      [&] { return (taken = FOutRoom->Take(aBytes, FOutHeld + FOutReserved)) || !FHandle.Valid(); }, cLookNs);
  if (taken) FOutReserved += aBytes;
  return taken;
}

void TTCPBlockSocket::DropPending() {
  FPendingOut.clear();
  FPendingPos = 0;
  // Both the charged and the reserved room go back; room kept here would be missing for the other
  // connections that share it.
  if (FOutRoom && FOutHeld + FOutReserved > 0) FOutRoom->Give(FOutHeld + FOutReserved);
  FOutHeld = 0;
  FOutReserved = 0;
}

// Sends the queue while the caller waits. Each wait has the full FSendTimeout; when one runs out,
// the queue is dropped and the error set, as the stream cannot go on with a gap.
bool TTCPBlockSocket::FlushPendingInPlace() {
  for (;;) {
    bool wantRead = false;
    const int r = FlushPending(&wantRead);
    if (r > 0) return true;
    if (r < 0) return false;
    if (!WaitFor(wantRead, FSendTimeout)) {
      DropPending();
      SetError(ETIMEDOUT);
      return false;
    }
  }
}

// Sends queued pieces until the socket takes no more. Returns 1 when the queue is empty, 0 when it
// has to wait (vWantRead tells for what), and -1 on failure, after which the remaining output is
// gone.
int TTCPBlockSocket::FlushPending(bool *vWantRead) {
  if (vWantRead) *vWantRead = false;
  while (HasPendingOutput()) {
    if (!FHandle.Valid()) break;
    const QByteArray &piece = FPendingOut.front();
    if (FPendingPos >= piece.size()) {
      // A piece sent whole gives its room back at once.
      const qint64 bytes = piece.size();
      FPendingOut.pop_front();
      FPendingPos = 0;
      if (FOutRoom && FOutHeld > 0) {
        // Limited to what is charged, so that FOutHeld cannot fall below zero.
        const qint64 back = std::min(bytes, FOutHeld);
        FOutHeld -= back;
        FOutRoom->Give(back);
      }
      continue;
    }
    bool waitRead = false;
    const qsizetype n = RawSend(piece.constData() + FPendingPos, piece.size() - FPendingPos, waitRead);
    if (n == -2) break;
    if (n < 0) {
      if (vWantRead) *vWantRead = waitRead;
      return 0;
    }
    if (OnStatus) DoStatus(HR_WriteCount, QString::number(n));
    FPendingPos += n;
  }
  const bool done = !HasPendingOutput();
  DropPending();
  return done ? 1 : -1;
}

// Prepares a handshake without exchanging any bytes. The TLS object uses the descriptor but does
// not own it; FHandle still closes it.
bool TTCPBlockSocket::SSLBeginAccept() {
  FSSLLastError = 0;
  FSSLLastErrorDesc.clear();
  if (!FHandle.Valid()) {
    FSSLLastErrorDesc = ErrnoText(EBADF);
    return false;
  }
  unsigned long code = 0;
  QString text;
  TSSLContextPtr ctx = SSL()->ServerContext(code, text);
  if (!ctx) {
    FSSLLastError = code;
    FSSLLastErrorDesc = text;
    return false;
  }
  TSSLPtr ssl(SSL_new(ctx.get()));
  if (!ssl || SSL_set_fd(ssl.get(), FHandle.Get()) != 1) {
    FSSLLastError = TCustomSSL::TakeError(FSSLLastErrorDesc);
    return false;
  }
  FSSLHandshake = std::move(ssl);
  return true;
}

// Moves the handshake on as far as it can go without waiting: 1 when done, 0 to be called again
// once the socket is ready in the direction vWantRead gives, -1 on failure. FSSLHandshake keeps
// the state between calls, and the first call creates it.
int TTCPBlockSocket::SSLAcceptStep(bool &vWantRead) {
  vWantRead = true;
  if (!FSSLHandshake && !SSLBeginAccept()) return -1;
  ERR_clear_error();
  const int r = SSL_accept(FSSLHandshake.get());
  if (r == 1) {
    // From here on RawRecv and RawSend use TLS; until then FSSLObject is empty and they would send
    // plain bytes.
    FSSLObject = std::move(FSSLHandshake);
    return 1;
  }
  const int e = SSL_get_error(FSSLHandshake.get(), r);
  if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
    vWantRead = e == SSL_ERROR_WANT_READ;
    return 0;
  }
  // Saved at once, because the calls that follow may overwrite errno.
  const int sysErr = errno;
  FSSLLastError = TCustomSSL::TakeError(FSSLLastErrorDesc);
  if (FSSLLastErrorDesc.isEmpty())
    FSSLLastErrorDesc = (e == SSL_ERROR_SYSCALL && sysErr != 0) ? ErrnoText(sysErr)
                                                                : QStringLiteral("Connection closed during the TLS handshake");
  FSSLHandshake.reset();
  return -1;
}

// Drives SSLAcceptStep to the end, starting afresh if a handshake was left half done. aTimeout
// applies to each wait, not to the handshake as a whole.
bool TTCPBlockSocket::SSLAcceptConnection(int aTimeout) {
  FSSLHandshake.reset();
  for (;;) {
    bool wantRead = true;
    const int r = SSLAcceptStep(wantRead);
    if (r == 1) return true;
    if (r < 0) return false;
    if (!WaitFor(wantRead, aTimeout)) {
      FSSLHandshake.reset();
      FSSLLastErrorDesc = QStringLiteral("TLS handshake timed out");
      return false;
    }
  }
}

QString TTCPBlockSocket::LocalName() {
  // The last byte is left out of the size given to gethostname and stays zero, so a name that was
  // cut off still ends properly.
  char buf[256] = {0};
  if (gethostname(buf, sizeof buf - 1) != 0) return QString();
  return QString::fromLocal8Bit(buf);
}

// Gives each address once, in the order the resolver returned them; a name that cannot be resolved
// gives an empty list. The call can block while the resolver works.
QStringList TTCPBlockSocket::ResolveName(const QString &aName) {
  QStringList out;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *res = nullptr;
  if (::getaddrinfo(aName.toLocal8Bit().constData(), nullptr, &hints, &res) != 0) return out;
  for (const addrinfo *p = res; p; p = p->ai_next) {
    sockaddr_storage a{};
    std::memcpy(&a, p->ai_addr, std::min<size_t>(p->ai_addrlen, sizeof a));
    const QString ip = SockAddrIP(a);
    if (!ip.isEmpty() && !out.contains(ip)) out << ip;
  }
  freeaddrinfo(res);
  return out;
}
