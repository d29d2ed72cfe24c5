#pragma once
// Test peers for the network suites: a self-signed certificate made in a temporary folder, and a
// plain or TLS client on 127.0.0.1 with bounded waits.
#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include <openssl/ssl.h>

#include "serverrun.h"

namespace nettest {

// A socket's TCP_CORK option: 1 or 0, -1 when it cannot be read.
int CorkOf(int aSocket);

// A P-256 key and a self-signed certificate for CN 127.0.0.1, written as PEM files. aAltName, when
// given, is the certificate's subject alternative name ("IP:127.0.0.1", "DNS:mail.example").
class TTestCert {
public:
  explicit TTestCert(const char *aAltName = nullptr);
  bool Valid() const { return FValid; }
  QString CertFile() const { return FDir.filePath(QStringLiteral("cert.pem")); }
  QString KeyFile() const { return FDir.filePath(QStringLiteral("key.pem")); }
  QString Dir() const { return FDir.path(); }

private:
  QTemporaryDir FDir;
  bool FValid = false;
};

// One connection to aHost:aPort (a loopback address). Every wait is bounded by aTimeoutMs.
class TClient {
public:
  explicit TClient(int aPort, int aTimeoutMs = 5000, const char *aHost = "127.0.0.1");
  ~TClient();
  TClient(const TClient &) = delete;
  TClient &operator=(const TClient &) = delete;

  bool Connected() const { return FFd >= 0; }
  // TLS over the connection; aVerify checks the server's certificate against aCAFile (empty:
  // no trust store, so a self-signed server fails and the client sends the "unknown CA" alert).
  bool StartTLS(bool aVerify = false, const QString &aCAFile = QString());
  bool Send(const QByteArray &aBytes);
  // True once the server's side has acknowledged every byte sent: they are in its socket's queue,
  // so a server that takes the connection in now reads them with it (on a busy machine loopback
  // delivery can lag the send).
  bool WaitAcknowledged();
  // True once the server of this process has read every byte this client sent: the receive queue
  // of its side of the connection is empty (call WaitAcknowledged first, so that the bytes are in
  // that queue).
  bool WaitReadByServer();
  // Everything until the server closes (or the time-out passes).
  QByteArray ReadAll();
  // True when the server closed the connection (read returns end of stream or a reset) within
  // the time-out.
  bool WaitClosed();
  void Close();

private:
  int FFd = -1;
  int FTimeout;
  SSL_CTX *FCtx = nullptr;
  SSL *FSSL = nullptr;
};

// A plain listening socket on 127.0.0.1 and a free port, for the life of the object.
class TLoopbackListener {
public:
  explicit TLoopbackListener(int aBacklog = 64);
  ~TLoopbackListener() { Close(); }
  TLoopbackListener(const TLoopbackListener &) = delete;
  TLoopbackListener &operator=(const TLoopbackListener &) = delete;

  bool Valid() const { return FFd >= 0; }
  int Fd() const { return FFd; }
  int Port() const { return FPort; }
  // One pending connection (waits for it), -1 on an error.
  int Accept();
  void Close();

private:
  int FFd = -1;
  int FPort = 0;
};

// One request on a new connection; the whole reply.
QByteArray Request(int aPort, const QByteArray &aRequest, int aTimeoutMs = 5000);

// The bounded wait: polls every 2 ms, up to 5 s unless told.
inline bool WaitUntil(const std::function<bool()> &aCond, int aTimeoutMs = 5000) {
  return serverrun::WaitUntil(aCond, aTimeoutMs, 2);
}

} // namespace nettest
