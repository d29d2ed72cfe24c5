#pragma once
// A small SMTP server on 127.0.0.1 for the mail tests: plain, with STARTTLS offered, or TLS from
// the first byte; it takes AUTH PLAIN and AUTH LOGIN, keeps every mail it received and how it came
// (encrypted or not, which TLS version, which login), and reads the attachment back out of it.
// Every wait is bounded.
#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <mutex>
#include <thread>

namespace nettest {

struct TReceivedMail {
  QString From;              // MAIL FROM address, without the angle brackets
  QStringList Recipients;    // RCPT TO addresses
  QByteArray Data;           // the message as sent after DATA
  bool Encrypted = false;    // the message came over TLS
  QString TlsVersion;        // "TLSv1.3", ...
  QString User, Password;    // the login the client gave
  // A header of the message ("Subject", "From", "To"); empty when absent.
  QString Header(const QString &aName) const;
  // The first attachment: its file name and decoded bytes; false when there is none.
  bool Attachment(QString &vName, QByteArray &vBytes) const;
};

class TSmtpListener {
public:
  enum TMode { smPlain, smStartTls, smImplicitTls };
  // aCertFile/aKeyFile serve the TLS modes.
  TSmtpListener(TMode aMode, const QString &aCertFile = QString(), const QString &aKeyFile = QString());
  ~TSmtpListener();
  TSmtpListener(const TSmtpListener &) = delete;
  TSmtpListener &operator=(const TSmtpListener &) = delete;

  bool Started() const { return FListen >= 0; }
  int Port() const { return FPort; }
  QList<TReceivedMail> Mails() const;
  // Connections accepted (also those that ended without a mail).
  int Connections() const { return FConnections.load(); }
  // Whether a client tried a TLS handshake that failed.
  bool HandshakeFailed() const { return FHandshakeFailed.load(); }

private:
  void Run();
  void Serve(int aFd);

  TMode FMode;
  int FListen = -1;
  int FPort = 0;
  void *FCtx = nullptr;
  std::atomic<bool> FStop{false};
  std::atomic<int> FConnections{0};
  std::atomic<bool> FHandshakeFailed{false};
  mutable std::mutex FLock;
  QList<TReceivedMail> FMails;
  std::thread FThread;
};

} // namespace nettest
