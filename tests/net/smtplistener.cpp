/*
 * Runs a scripted SMTP server on its own thread, so a test can send mail to it and then inspect
 * what arrived. The constructor prepares the TLS context and the socket before starting the
 * thread; Run takes connections one at a time and hands each to Serve, which speaks the protocol
 * through a TLine. Finished mails go into a list shared with the test's thread under a mutex,
 * while the counters and the stop flag are atomics. Header and Attachment later parse the stored
 * bytes.
 */
#include "smtplistener.h"

#include <QRegularExpression>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace nettest {

namespace {

constexpr int cWaitMs = 5000;

// One connection, plain or TLS, read line by line with bounded waits.
class TLine {
public:
  explicit TLine(int aFd) : FFd(aFd) {}
  // Ends the TLS session but leaves the descriptor open, as the caller owns it.
  ~TLine() {
    if (FSSL) {
      SSL_shutdown(FSSL);
      SSL_free(FSSL);
    }
  }
  SSL *Ssl() const { return FSSL; }
  bool StartTls(SSL_CTX *aCtx) {
    FSSL = SSL_new(aCtx);
    SSL_set_fd(FSSL, FFd);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(cWaitMs);
    for (;;) {
      const int r = SSL_accept(FSSL);
      if (r == 1) return true;
      const int e = SSL_get_error(FSSL, r);
      if ((e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) || std::chrono::steady_clock::now() > deadline) {
        SSL_free(FSSL);
        // Back to null, so that Ssl() reports a plain connection and the destructor does not shut
        // down a session that was never set up.
        FSSL = nullptr;
        return false;
      }
      pollfd p{FFd, short(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
      ::poll(&p, 1, 100);
    }
  }
  bool Send(const QByteArray &aBytes) {
    // A partial write counts as failure.
    if (FSSL) return SSL_write(FSSL, aBytes.constData(), int(aBytes.size())) == int(aBytes.size());
    return ::send(FFd, aBytes.constData(), size_t(aBytes.size()), MSG_NOSIGNAL) == aBytes.size();
  }
  // One line without its CR LF; false at the end of the stream or after the wait.
  bool ReadLine(QByteArray &vLine) {
    // The limit is per line, not per session: each call starts a new five seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(cWaitMs);
    for (;;) {
      const qsizetype eol = FBuffer.indexOf("\r\n");
      if (eol >= 0) {
        vLine = FBuffer.left(eol);
        // Whatever follows the line stays for the next call. With "NOOP\r\nQUIT\r\n" buffered, eol
        // is 4, six bytes are removed and "QUIT\r\n" remains.
        FBuffer.remove(0, eol + 2);
        return true;
      }
      if (std::chrono::steady_clock::now() > deadline) return false;
      // Bytes OpenSSL has already decrypted are no longer in the socket, so poll would not report
      // them; they are read without polling.
      if (!(FSSL && SSL_pending(FSSL) > 0)) {
        pollfd p{FFd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
      }
      char buf[4096];
      const int n = FSSL ? SSL_read(FSSL, buf, sizeof buf) : int(::recv(FFd, buf, sizeof buf, 0));
      if (n <= 0) return false;
      FBuffer.append(buf, n);
    }
  }

private:
  int FFd;
  SSL *FSSL = nullptr;
  QByteArray FBuffer;
};

QString Address(const QByteArray &aArg) {
  // For "FROM:<a@b> SIZE=9" lt is 5 and gt is 9, so three characters from position 6 give "a@b".
  // An empty pair "<>" gives an empty address, and an argument without brackets is returned whole.
  const qsizetype lt = aArg.indexOf('<'), gt = aArg.lastIndexOf('>');
  return lt >= 0 && gt > lt ? QString::fromUtf8(aArg.mid(lt + 1, gt - lt - 1)) : QString::fromUtf8(aArg.trimmed());
}

} // namespace

QString TReceivedMail::Header(const QString &aName) const {
  // Only the part before the first blank line is searched, so body text that looks like a header
  // is not matched.
  const qsizetype end = Data.indexOf("\r\n\r\n");
  const QList<QByteArray> lines = Data.left(end < 0 ? Data.size() : end).split('\n');
  for (const QByteArray &raw : lines) {
    const QByteArray line = raw.trimmed();
    // The colon is part of the match, so "To" does not find "Topic:". Case is ignored and the
    // first match wins.
    if (line.toLower().startsWith(aName.toLower().toUtf8() + ':')) return QString::fromUtf8(line.mid(aName.size() + 1).trimmed());
  }
  return QString();
}

bool TReceivedMail::Attachment(QString &vName, QByteArray &vBytes) const {
  // Latin-1 maps each byte to one character and back, so the message survives the trip through
  // QString unchanged.
  const QString text = QString::fromLatin1(Data);
  const QRegularExpression boundaryRe(QStringLiteral("boundary=\"?([^\";\\r\\n]+)\"?"));
  const auto m = boundaryRe.match(text);
  if (!m.hasMatch()) return false;
  const QString boundary = QStringLiteral("--") + m.captured(1);
  // The piece before the first boundary holds the message's own headers, and the one after the
  // closing boundary starts with "--"; without a file name in their heads, both are skipped.
  const QStringList parts = text.split(boundary);
  for (const QString &part : parts) {
    const qsizetype headEnd = part.indexOf(QStringLiteral("\r\n\r\n"));
    if (headEnd < 0) continue;
    const QString head = part.left(headEnd);
    const auto name = QRegularExpression(QStringLiteral("filename=\"?([^\";\\r\\n]+)\"?")).match(head);
    if (!name.hasMatch()) continue;
    vName = name.captured(1);
    QByteArray body = part.mid(headEnd + 4).toLatin1();
    body.replace("\r\n", "");
    // The body is taken as base64 whatever its headers declare. The output arguments are written
    // only when a part with a file name is found.
    vBytes = QByteArray::fromBase64(body);
    return true;
  }
  return false;
}

TSmtpListener::TSmtpListener(TMode aMode, const QString &aCertFile, const QString &aKeyFile) : FMode(aMode) {
  // TLS writes go through write(): a client that hung up after refusing the certificate must not
  // end the test process with SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  if (aMode != smPlain) {
    SSL_CTX *ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx || SSL_CTX_use_certificate_file(ctx, aCertFile.toLocal8Bit().constData(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, aKeyFile.toLocal8Bit().constData(), SSL_FILETYPE_PEM) != 1) {
      if (ctx) SSL_CTX_free(ctx);
      // FListen is still -1 here, so Started() returns false when the certificate or key cannot be
      // loaded.
      return;
    }
    FCtx = ctx;
  }
  FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (FListen < 0 || ::bind(FListen, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(FListen, 8) != 0 ||
      ::getsockname(FListen, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
    if (FListen >= 0) ::close(FListen);
    FListen = -1;
    return;
  }
  FPort = ntohs(a.sin_port);
  // Started last, because Run and Serve read FListen and FCtx without a lock.
  FThread = std::thread([this] { Run(); });
}

TSmtpListener::~TSmtpListener() {
  // The thread must be joined before the socket and context it uses are released. Run sees the
  // flag within about 50 ms when idle; a session under way checks it only between commands.
  FStop = true;
  if (FThread.joinable()) FThread.join();
  if (FListen >= 0) ::close(FListen);
  if (FCtx) SSL_CTX_free(static_cast<SSL_CTX *>(FCtx));
}

QList<TReceivedMail> TSmtpListener::Mails() const {
  // Returns a copy made under the lock, since the server thread may be appending.
  std::lock_guard<std::mutex> g(FLock);
  return FMails;
}

void TSmtpListener::Run() {
  while (!FStop) {
    pollfd p{FListen, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const int fd = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++FConnections;
    // The TLine inside Serve is destroyed before it returns, so its TLS shutdown still has an open
    // descriptor to write to.
    Serve(fd);
    ::close(fd);
  }
}

void TSmtpListener::Serve(int aFd) {
  TLine c(aFd);
  SSL_CTX *ctx = static_cast<SSL_CTX *>(FCtx);
  // Here the handshake comes before the greeting; in STARTTLS mode it waits for the client's
  // command.
  if (FMode == smImplicitTls && !c.StartTls(ctx)) {
    FHandshakeFailed = true;
    return;
  }
  TReceivedMail mail;
  // Called when a message is complete, so it records the connection as it is then, after any
  // STARTTLS.
  auto tlsState = [&] {
    mail.Encrypted = c.Ssl() != nullptr;
    mail.TlsVersion = c.Ssl() ? QString::fromLatin1(SSL_get_version(c.Ssl())) : QString();
  };
  c.Send("220 test.local ESMTP\r\n");
  QByteArray line;
  while (!FStop && c.ReadLine(line)) {
    // "MAIL FROM:<a@b>" splits into the verb "MAIL" and the argument "FROM:<a@b>"; a line without
    // a space is all verb.
    const QByteArray verb = line.left(line.indexOf(' ') < 0 ? line.size() : line.indexOf(' ')).toUpper();
    const QByteArray arg = line.mid(verb.size()).trimmed();
    if (verb == "EHLO" || verb == "HELO") {
      QByteArray reply = "250-test.local\r\n250-AUTH PLAIN LOGIN\r\n";
      // Offered only while the connection is still plain. "250-" announces further lines and "250
      // " marks the last one.
      if (FMode == smStartTls && !c.Ssl()) reply += "250-STARTTLS\r\n";
      c.Send(reply + "250 8BITMIME\r\n");
    } else if (verb == "STARTTLS" && FMode == smStartTls && !c.Ssl()) {
      c.Send("220 Ready to start TLS\r\n");
      if (!c.StartTls(ctx)) {
        FHandshakeFailed = true;
        return;
      }
    } else if (verb == "AUTH") {
      const QList<QByteArray> words = arg.split(' ');
      if (words.value(0).toUpper() == "PLAIN") {
        QByteArray blob = words.value(1);
        // The client may send its credentials with the command or wait for the 334 prompt.
        if (blob.isEmpty()) {
          c.Send("334 \r\n");
          if (!c.ReadLine(blob)) return;
        }
        // The decoded text is identity, NUL, user, NUL, password, so the login is in fields 1 and
        // 2; value() gives an empty array for a missing field.
        const QList<QByteArray> f = QByteArray::fromBase64(blob).split('\0');
        mail.User = QString::fromUtf8(f.value(1));
        mail.Password = QString::fromUtf8(f.value(2));
      } else {
        QByteArray u, p;
        c.Send("334 VXNlcm5hbWU6\r\n");
        if (!c.ReadLine(u)) return;
        c.Send("334 UGFzc3dvcmQ6\r\n");
        if (!c.ReadLine(p)) return;
        mail.User = QString::fromUtf8(QByteArray::fromBase64(u));
        mail.Password = QString::fromUtf8(QByteArray::fromBase64(p));
      }
      // Any login is accepted; the test compares the stored user and password itself.
      c.Send("235 Authenticated\r\n");
    } else if (verb == "MAIL") {
      mail.From = Address(arg);
      c.Send("250 OK\r\n");
    } else if (verb == "RCPT") {
      mail.Recipients << Address(arg);
      c.Send("250 OK\r\n");
    } else if (verb == "DATA") {
      c.Send("354 End with .\r\n");
      QByteArray data, l;
      while (c.ReadLine(l)) {
        if (l == ".") break;
        // SMTP senders double a leading dot so that a lone dot can end the message; "..x" becomes
        // ".x" again.
        if (l.startsWith("..")) l.remove(0, 1);
        data += l + "\r\n";
      }
      mail.Data = data;
      tlsState();
      {
        std::lock_guard<std::mutex> g(FLock);
        FMails << mail;
      }
      // Sent after the mail is in the list, so a client that has seen this reply can rely on
      // Mails() containing it.
      c.Send("250 Queued\r\n");
    } else if (verb == "QUIT") {
      c.Send("221 Bye\r\n");
      return;
    } else if (verb == "RSET" || verb == "NOOP") {
      c.Send("250 OK\r\n");
    } else {
      c.Send("502 Not implemented\r\n");
    }
  }
}

} // namespace nettest
