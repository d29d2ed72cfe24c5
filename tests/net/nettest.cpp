/*
 * Gives network tests their own peers: a throwaway certificate, a client for plain TCP or TLS, and
 * a bare listening socket. The client connects in its constructor; StartTLS may then wrap the same
 * socket, after which Send and ReadAll go through OpenSSL. Failures are kept as state, not thrown:
 * a descriptor of -1 marks an unusable client or listener. WaitAcknowledged, then
 * WaitReadByServer, follow sent bytes through the kernel's queues, the second one needing the
 * server in this same process.
 */
#include "nettest.h"

#include <QDir>
#include <QFile>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace nettest {

int CorkOf(int aSocket) {
  int corked = -1;
  socklen_t len = sizeof corked;
  return ::getsockopt(aSocket, IPPROTO_TCP, TCP_CORK, &corked, &len) == 0 ? corked : -1;
}

TTestCert::TTestCert(const char *aAltName) {
  if (!FDir.isValid()) return;
  EVP_PKEY *key = EVP_EC_gen("P-256");
  X509 *cert = X509_new();
  if (!key || !cert) return;
  // The version field counts from zero, so 2 means X.509 v3, the version that allows extensions
  // such as the alternative name below.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // Valid from an hour ago until a day from now; the hour back tolerates small clock differences.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
  X509_set_pubkey(cert, key);
  X509_NAME *name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("127.0.0.1"),
                             -1, -1, 0);
  // Issuer equals subject, and the key signs its own certificate below: that makes it self-signed.
  X509_set_issuer_name(cert, name);
  if (aAltName) {
    if (X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, aAltName)) {
      // X509_add_ext stores a copy, so the extension is still ours to free.
      X509_add_ext(cert, ext, -1);
      X509_EXTENSION_free(ext);
    }
  }
  bool ok = X509_sign(cert, key, EVP_sha256()) > 0;
  if (FILE *f = fopen(QFile::encodeName(CertFile()).constData(), "w")) {
    ok = ok && PEM_write_X509(f, cert) == 1;
    fclose(f);
  } else {
    ok = false;
  }
  if (FILE *f = fopen(QFile::encodeName(KeyFile()).constData(), "w")) {
    ok = ok && PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    fclose(f);
  } else {
    ok = false;
  }
  X509_free(cert);
  EVP_PKEY_free(key);
  // True only when the signing and both PEM writes succeeded; any earlier return leaves it false.
  FValid = ok;
}

TClient::TClient(int aPort, int aTimeoutMs, const char *aHost) : FTimeout(aTimeoutMs) {
  FFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (FFd < 0) return;
  // Splits milliseconds into seconds and microseconds: 1500 gives 1 s and 500000 us. Set before
  // connect, because on Linux the send time-out bounds that call too.
  timeval tv{aTimeoutMs / 1000, (aTimeoutMs % 1000) * 1000};
  setsockopt(FFd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(FFd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  const int one = 1;
  setsockopt(FFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(quint16(aPort));
  inet_pton(AF_INET, aHost, &a.sin_addr);
  // A refused connection ends with FFd at -1, which is what Connected() reports.
  if (::connect(FFd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) Close();
}

TClient::~TClient() { Close(); }

void TClient::Close() {
  // The SSL object goes first, then its context, then the socket, which SSL_set_fd leaves for us
  // to close. Resetting each member lets the destructor run after an explicit Close.
  if (FSSL) {
    SSL_free(FSSL);
    FSSL = nullptr;
  }
  if (FCtx) {
    SSL_CTX_free(FCtx);
    FCtx = nullptr;
  }
  if (FFd >= 0) ::close(FFd);
  FFd = -1;
}

bool TClient::StartTLS(bool aVerify, const QString &aCAFile) {
  if (FFd < 0) return false;
  FCtx = SSL_CTX_new(TLS_client_method());
  if (!FCtx) return false;
  if (aVerify) {
    SSL_CTX_set_verify(FCtx, SSL_VERIFY_PEER, nullptr);
    if (!aCAFile.isEmpty()) SSL_CTX_load_verify_locations(FCtx, QFile::encodeName(aCAFile).constData(), nullptr);
  } else {
    SSL_CTX_set_verify(FCtx, SSL_VERIFY_NONE, nullptr);
  }
  FSSL = SSL_new(FCtx);
  SSL_set_fd(FSSL, FFd);
  const bool ok = SSL_connect(FSSL) == 1;
  // OpenSSL's error queue belongs to the thread; entries left by a refused handshake could mislead
  // a later SSL_get_error on it.
  ERR_clear_error();
  return ok;
}

bool TClient::Send(const QByteArray &aBytes) {
  if (FFd < 0) return false;
  qsizetype sent = 0;
  // One call may take only part of the bytes, so the rest is offered again from the new offset.
  while (sent < aBytes.size()) {
    const int n = FSSL ? SSL_write(FSSL, aBytes.constData() + sent, int(aBytes.size() - sent))
                       : int(::send(FFd, aBytes.constData() + sent, size_t(aBytes.size() - sent), MSG_NOSIGNAL));
    if (n <= 0) return false;
    sent += n;
  }
  return true;
}

bool TClient::WaitAcknowledged() {
  if (FFd < 0) return false;
  return WaitUntil([this] {
    int unacked = -1;
    return ::ioctl(FFd, SIOCOUTQ, &unacked) == 0 && unacked == 0;
  }, FTimeout);
}

namespace {
// This process's socket whose peer is aPeer: the server's side of a client's connection.
int ServerSideOf(const sockaddr_in &aPeer) {
  const QDir fds(QStringLiteral("/proc/self/fd"));
  for (const QString &name : fds.entryList(QDir::NoDotAndDotDot | QDir::System)) {
    bool ok = false;
    const int fd = name.toInt(&ok);
    if (!ok) continue;
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    // Files, pipes and listening sockets have no peer, so getpeername fails and they are passed
    // over.
    if (::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &len) != 0 || peer.sin_family != AF_INET) continue;
    // Both sides are in network byte order and need no conversion. The client's own socket does
    // not match, since its peer is the server's address.
    if (peer.sin_port == aPeer.sin_port && peer.sin_addr.s_addr == aPeer.sin_addr.s_addr) return fd;
  }
  return -1;
}
} // namespace

bool TClient::WaitReadByServer() {
  if (FFd < 0) return false;
  sockaddr_in self{};
  socklen_t len = sizeof self;
  if (::getsockname(FFd, reinterpret_cast<sockaddr *>(&self), &len) != 0) return false;
  return WaitUntil([&self] {
    // Looked up again on each poll: until the server accepts the connection there is no descriptor
    // to find, and the wait goes on.
    const int fd = ServerSideOf(self);
    int unread = -1;
    return fd >= 0 && ::ioctl(fd, FIONREAD, &unread) == 0 && unread == 0;
  }, FTimeout);
}

QByteArray TClient::ReadAll() {
  QByteArray out;
  if (FFd < 0) return out;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(FTimeout);
  char buf[16384];
  // The deadline stops a server that keeps sending; a silent one is ended by the socket's receive
  // time-out, which makes the read fail.
  while (std::chrono::steady_clock::now() < deadline) {
    const int n = FSSL ? SSL_read(FSSL, buf, sizeof buf) : int(::recv(FFd, buf, sizeof buf, 0));
    if (n > 0) {
      out.append(buf, n);
      continue;
    }
    if (n < 0 && !FSSL && errno == EINTR) continue;
    break;
  }
  ERR_clear_error();
  return out;
}

bool TClient::WaitClosed() {
  if (FFd < 0) return true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(FTimeout);
  // Received bytes are thrown away, so call ReadAll first if the reply matters.
  char buf[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    const ssize_t n = ::recv(FFd, buf, sizeof buf, 0);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      // A reset counts as closed; a receive time-out gives another errno and so returns false.
      return errno == ECONNRESET || errno == EPIPE;
    }
  }
  return false;
}

QByteArray Request(int aPort, const QByteArray &aRequest, int aTimeoutMs) {
  TClient c(aPort, aTimeoutMs);
  // A failed connection or send looks the same to the caller as an empty reply.
  if (!c.Connected() || !c.Send(aRequest)) return QByteArray();
  return c.ReadAll();
}

TLoopbackListener::TLoopbackListener(int aBacklog) : FFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // Port 0 in the zeroed address lets the kernel choose a free one; getsockname then writes the
  // choice back into the same structure.
  if (FFd < 0 || ::bind(FFd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(FFd, aBacklog) != 0 ||
      ::getsockname(FFd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
    Close();
    return;
  }
  FPort = ntohs(a.sin_port);
}

int TLoopbackListener::Accept() { return FFd < 0 ? -1 : ::accept4(FFd, nullptr, nullptr, SOCK_CLOEXEC); }

void TLoopbackListener::Close() {
  if (FFd >= 0) ::close(FFd);
  FFd = -1;
}

} // namespace nettest
