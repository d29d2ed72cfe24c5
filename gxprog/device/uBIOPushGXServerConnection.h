#pragma once
// The utility's client of the device server's client protocol ("/gatrix/"): builds the request
// URL, signs every request with the session headers, sends parameters in the query (receive) or as
// a body of name=value lines (transmit), and hands back the reply text and the HTTP status.
//
// Signing: User, Pass (the session id), Date (local time with its zone), Sess (SHA-256 over user,
// session, the signing instant in UTC to the millisecond and the shared salt constant) and Salt
// (the milliseconds). The server reads Date back to UTC and puts Salt in as its milliseconds, so
// all three are made from one reading of the clock. The agent text and the salt constant are the
// utility's settings ([PUSH] "ClientAgent" and "ClientSaltConstant" of "GXProg.ini"), with the
// server's defaults.
//
// HTTPS: the server's certificate must chain to a trusted authority and name the host. A
// device server with a self-signed certificate is reached by pinning that certificate: with
// [PUSH] "ServerCertFingerprint" set (the SHA-256 of the certificate, hex digits, colons allowed)
// the client accepts that one certificate and no other.
//
// A client is used by one thread at a time; a session's shared state is guarded.
#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>

struct TGXProgPushSettings;
class TBIOAPIHTTP;

enum TBIOAPISendMethod { smReceive, smTransmit };

struct TBIOAPIProxySettings {
  QString ProxyPassword;
  int ProxyPort = 0;
  QString ProxyServer;
  QString ProxyUsername;
};

struct TAddress {
  QString Address;
  QString Protocol = QStringLiteral("http");
  QString Host;
  QString Port = QStringLiteral("0");
  TBIOAPIProxySettings Proxy;
};

using TPushSessionID = QString;

// The client-protocol settings of the utility.
struct TBIOAPIClientSettings {
  // The server's defaults (functions: the shared settings are made before any static text).
  static QString DefaultAgent() { return QStringLiteral("GXClient/1.0 (Gatrix)"); }
  static QString DefaultSaltConstant() { return QStringLiteral("Gx7#Pz2!Qr"); }

  QString Agent = DefaultAgent();
  QString SaltConstant = DefaultSaltConstant();
  // SHA-256 of the one certificate accepted from the device server instead of a trusted chain.
  QString ServerCertFingerprint;
  // Trusted authorities in a PEM file instead of the system's store (empty: the system's).
  QString CAFile;

  // [PUSH] keys of "GXProg.ini"; a missing or empty key keeps the default.
  void Load(const TGXProgPushSettings &aPush);
  // The fingerprint as 32 bytes; empty when it is not 64 hex digits (colons and blanks ignored).
  QByteArray FingerprintBytes() const;
};

// What the push transports of one session with the device server share: the id the receive poll
// opened the session with (a transport made or connected afterwards signs with it) and the
// client-protocol settings of the clients made for it. The session object owns it and hands it to
// the devices it serves; the poll sets the id from its own thread.
class TPushSessionState {
public:
  TPushSessionID SessionID() const;
  void SetSessionID(const TPushSessionID &aValue);
  TBIOAPIClientSettings Settings() const;
  void SetSettings(const TBIOAPIClientSettings &aSettings);

private:
  mutable std::mutex FLock;
  TPushSessionID FSessionID;
  TBIOAPIClientSettings FSettings;
};
using TPushSessionStateRef = std::shared_ptr<TPushSessionState>;

class TBIOAPIPushClient {
public:
  // Default per-operation time-out of the HTTP layer.
  static constexpr int cDefaultTimeoutMs = 90000;

  // aSessionID empty: a new session id. aSettings: the client-protocol settings (the server's
  // defaults unless told).
  TBIOAPIPushClient(const QString &aUserName, const QString &aServerAddress, const QString &aSessionID,
                    const TBIOAPIClientSettings &aSettings = TBIOAPIClientSettings());
  // A client of aSession (its id and settings); none: a new session id with the defaults.
  TBIOAPIPushClient(const QString &aUserName, const QString &aServerAddress, const TPushSessionState *aSession);
  ~TBIOAPIPushClient();
  TBIOAPIPushClient(const TBIOAPIPushClient &) = delete;
  TBIOAPIPushClient &operator=(const TBIOAPIPushClient &) = delete;

  // Same user, address, session and settings; no proxy settings.
  std::unique_ptr<TBIOAPIPushClient> Clone() const;

  QString UserName() const { return FUserName; }
  TPushSessionID SessionID() const { return FSessionID; }
  QString Protocol() const { return FProtocol; }
  QString LastError() const { return FLastError; }
  QString ServerAddress() const { return FServerAddress; }
  void SetServerAddress(const QString &Value);
  TBIOAPIProxySettings ProxySettings() const;
  void SetProxySettings(const TBIOAPIProxySettings &Value);
  // Milliseconds one connection, or a reply that stops coming, may take.
  int Timeout() const { return FTimeoutMs; }
  void SetTimeout(int Value) { FTimeoutMs = Value; }
  // While the flag is set a request in progress ends within a second and no new one starts: a
  // stalled server does not hold the caller for the time-out. The flag is set from any thread.
  void SetAbortFlag(std::shared_ptr<const std::atomic<bool>> aFlag) { FAbort = std::move(aFlag); }

  // smReceive: GET of the receive URL with aParams as query; smTransmit: aParams split into lines
  // (SplitParams) and POSTed. True when the request went through (any status).
  bool Send(TBIOAPISendMethod aMethod, const QString &aParams, QString &vResponse, int &vStatus);
  // Lines: joined with "&" for smReceive, the body as they are for smTransmit.
  bool Send(TBIOAPISendMethod aMethod, const QStringList &aParams, QString &vResponse, int &vStatus);
  bool Send(TBIOAPISendMethod aMethod, const QString &aParams, QIODevice *AResponseContent, int &vStatus);
  bool Send(TBIOAPISendMethod aMethod, const QStringList &aParams, QIODevice *AResponseContent, int &vStatus);
  // GET "receive" with aParams as query, or, with aSource, POST of aSource to "receive?aParams".
  QString Receive(const QString &aParams, const QStringList *aSource = nullptr);
  QString Receive(const QStringList &aParams, const QStringList *aSource = nullptr);
  bool Receive(const QString &aParams, QIODevice *AResponseContent, const QStringList *aSource = nullptr);
  // POST of aSource to "transmit".
  QString Transmit(const QStringList &aSource);
  QString Transmit(const QString &aSource);
  bool Transmit(const QStringList &aSource, QIODevice *AResponseContent);
  // POST of the file's bytes to the method's URL with aParams as query. A missing file sends
  // nothing, sets vStatus to -65535 and gives false.
  bool SendFile(TBIOAPISendMethod aMethod, const QString &aFileName, const QString &aParams, QString &vResponse,
                int &vStatus);
  bool SendFile(TBIOAPISendMethod aMethod, const QString &aFileName, const QString &aParams,
                QIODevice *AResponseContent, int &vStatus);

  // The status of the last completed request (0 before any).
  int ResultCode() const { return FResultCode; }

  // --- class functions
  static TAddress parseURL(const QString &AValue);
  static QString normalizeURL(const QString &AValue, bool hidePsw);
  static QStringList SplitParams(const QString &aParams);
  static QString JoinParams(const QStringList &aLines);
  // SHA-256 of the text's ANSI bytes, 64 upper-case hexadecimal digits.
  static QString SHA256Hex(const QString &aText);

  // The signing headers for one instant (UTC): Date in the local zone of that instant, Sess and
  // Salt. Exposed so that the rule is tested at exact instants.
  struct TSignature {
    QString Date;
    QString Sess;
    QString Salt;
  };
  static TSignature SignRequest(const QString &aUserName, const QString &aSessionID, qint64 aUtcMSecsSinceEpoch,
                                const QString &aSaltConstant);

private:
  QString BuildURL(const QString &aAction, const QString &aParams) const;
  // The request behind Send: a GET of "receive" with aQuery, or a POST of aLines to "transmit".
  bool Exchange(TBIOAPISendMethod aMethod, const QString &aQuery, const QStringList &aLines, QByteArray &vReply,
                int &vStatus);
  bool Exchange(TBIOAPISendMethod aMethod, const QStringList &aParams, QByteArray &vReply, int &vStatus);
  bool Exchange(TBIOAPISendMethod aMethod, const QString &aParams, QByteArray &vReply, int &vStatus);
  // The request behind Receive.
  bool ReceiveBytes(const QString &aParams, const QStringList *aSource, QByteArray &vReply);
  // The request behind SendFile.
  bool PostFile(TBIOAPISendMethod aMethod, const QString &aFileName, const QString &aParams, QByteArray &vReply,
                int &vStatus);
  // One request: method, URL, body; the reply bytes, status and error.
  bool Request(const char *aMethod, const QString &aURL, const QByteArray *aBody, QByteArray &vReply, int &vStatus);
  void CreateHTTP();

  QString FUserName;
  TPushSessionID FSessionID;
  QString FServerAddress;
  QString FProtocol;
  QString FLastError;
  int FResultCode = 0;
  int FTimeoutMs = cDefaultTimeoutMs;
  TBIOAPIProxySettings FProxy;
  TBIOAPIClientSettings FSettings;
  std::unique_ptr<TBIOAPIHTTP> FHTTP;
  std::shared_ptr<const std::atomic<bool>> FAbort;
};
