/*
 * Carries out signed HTTP exchanges with the device server and hands back reply bytes, text and
 * status. The public Send, Receive, Transmit and SendFile forms settle the URL and body, then meet
 * in Request, which signs, checks the abort flag and calls TBIOAPIHTTP::Perform; the Deliver
 * overloads turn the raw reply into a stream copy or a string. Perform blocks until libcurl
 * finishes and sets every option anew for each request, on a handle that lives as long as its
 * client. Address, proxy and parameter texts are taken apart by plain string functions. Only
 * TPushSessionState is locked for use between threads.
 */
#include "uBIOPushGXServerConnection.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QRandomGenerator>
#include <QTimeZone>
#include <QUrl>

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cctype>
#include <mutex>

#include "codepage.h"
#include "formatsettings.h"
#include "uGXProgSettings.h"
#include "qvkHash.h"

// =================================================================================================
// Shared state

namespace {

// The two words double as the last path segment of the request URL, see BuildURL.
const QString cReceive = QStringLiteral("receive");
const QString cTransmit = QStringLiteral("transmit");

QString ActionOf(TBIOAPISendMethod aMethod) { return aMethod == smReceive ? cReceive : cTransmit; }

} // namespace

// Returns a copy made under the lock, so the caller's value stays as it is when another thread
// sets a new id.
TPushSessionID TPushSessionState::SessionID() const {
  std::lock_guard<std::mutex> g(FLock);
  return FSessionID;
}

void TPushSessionState::SetSessionID(const TPushSessionID &aValue) {
  std::lock_guard<std::mutex> g(FLock);
  FSessionID = aValue;
}

// The id and the settings are read under separate locks, so two calls in a row may straddle a
// change made by another thread.
TBIOAPIClientSettings TPushSessionState::Settings() const {
  std::lock_guard<std::mutex> g(FLock);
  return FSettings;
}

void TPushSessionState::SetSettings(const TBIOAPIClientSettings &aSettings) {
  std::lock_guard<std::mutex> g(FLock);
  FSettings = aSettings;
}

// Overwrites only fields whose key has text. Loading into an object that already holds values
// therefore keeps the earlier value, not the built-in default, for each empty key.
void TBIOAPIClientSettings::Load(const TGXProgPushSettings &aPush) {
  const auto take = [](const QString &aValue, QString &vValue) {
    if (!aValue.isEmpty()) vValue = aValue;
  };
  take(aPush.ClientAgent, Agent);
  take(aPush.ClientSaltConstant, SaltConstant);
  take(aPush.ServerCertFingerprint, ServerCertFingerprint);
  take(aPush.ServerCAFile, CAFile);
}

// Turns the text form of the pin into the raw digest that PinnedVerify compares. A fingerprint
// written as 32 pairs with 31 colons has 95 characters; without the colons 64 remain and give 32
// bytes.
QByteArray TBIOAPIClientSettings::FingerprintBytes() const {
  QString hex;
  for (QChar c : ServerCertFingerprint)
    if (c != QLatin1Char(':') && !c.isSpace()) hex += c;
  if (hex.size() != 64) return {};
  // QByteArray::fromHex skips characters that are not hex digits, so without this check a mistyped
  // digit would give a shorter digest instead of an empty result.
  for (QChar c : hex)
    if (!std::isxdigit(c.toLatin1())) return {};
  return QByteArray::fromHex(hex.toLatin1());
}

// =================================================================================================
// The HTTP layer: one libcurl handle per client, kept between requests so that a connection to the
// server may be reused.

namespace {

// libcurl calls this once for each piece of the reply, so the bytes are appended. Returning
// anything but the full size would make libcurl end the transfer with a write error.
size_t CollectReply(char *aData, size_t aSize, size_t aCount, void *aTarget) {
  static_cast<QByteArray *>(aTarget)->append(aData, qsizetype(aSize * aCount));
  return aSize * aCount;
}

// The index under which a TLS context carries the pinned fingerprint.
int PinIndex() {
  // The index is reserved once for the process: a function-local static is initialised once even
  // when two threads arrive together, and setting and reading the pin must use the same index.
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// Accepts exactly the pinned certificate as the server's: the authorities above it do not matter
// and no other certificate passes, whoever signed it.
int PinnedVerify(int, X509_STORE_CTX *aStore) {
  // OpenSSL passes no user pointer to this callback, so the pin is found by going from the store
  // context to the connection and from there to its TLS context, where SetupPinnedContext put it.
  SSL *ssl = static_cast<SSL *>(X509_STORE_CTX_get_ex_data(aStore, SSL_get_ex_data_X509_STORE_CTX_idx()));
  const auto *pin = ssl ? static_cast<const QByteArray *>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), PinIndex())) : nullptr;
  if (!pin) return 0;
  // Depth 0 is the server's own certificate, higher depths are its issuers. An issuer's error,
  // such as an unknown authority, is cleared here so that checking goes on down to depth 0, where
  // the pin decides.
  if (X509_STORE_CTX_get_error_depth(aStore) > 0) {
    X509_STORE_CTX_set_error(aStore, X509_V_OK);
    return 1;
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  X509 *cert = X509_STORE_CTX_get_current_cert(aStore);
  // The digest covers the whole DER-encoded certificate, not just its key, so a renewed
  // certificate needs a new fingerprint even if the key is kept.
  if (cert && X509_digest(cert, EVP_sha256(), md, &len) == 1 &&
      QByteArray(reinterpret_cast<const char *>(md), int(len)) == *pin) {
    // Returning 1 is not enough: libcurl reads the verify result after the handshake and refuses
    // the connection if an earlier error, such as the one for a self-signed certificate, is still
    // recorded.
    X509_STORE_CTX_set_error(aStore, X509_V_OK);
    return 1;
  }
  X509_STORE_CTX_set_error(aStore, X509_V_ERR_CERT_REJECTED);
  return 0;
}

// libcurl calls this while it sets up the TLS context, after applying its own options, so the
// verify callback set here replaces libcurl's. The context stores only the pointer aPin, so the
// bytes must outlive the context.
CURLcode SetupPinnedContext(CURL *, void *aContext, void *aPin) {
  auto *ctx = static_cast<SSL_CTX *>(aContext);
  SSL_CTX_set_ex_data(ctx, PinIndex(), aPin);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, PinnedVerify);
  return CURLE_OK;
}

// Global initialisation has to be finished before the first handle is made, and clients may be
// made on several threads, so call_once lets one thread do it while the others wait.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

} // namespace

class TBIOAPIHTTP {
public:
  // A handle that could not be created is not reported here; Perform finds FCurl null and returns
  // the error text.
  TBIOAPIHTTP() {
    GlobalInit();
    FCurl = curl_easy_init();
  }
  ~TBIOAPIHTTP() {
    if (FCurl) curl_easy_cleanup(FCurl);
  }

  // Runs one request to its end on the calling thread. True means that an HTTP reply arrived,
  // whatever its status, so 404 or 500 also gives true with the server's text in vReply. On false
  // vReply is empty, vError holds the reason and vStatus is left as it was.
  bool Perform(const char *aMethod, const QByteArray &aURL, const QByteArray *aBody, const QList<QByteArray> &aHeaders,
               const QByteArray &aAgent, const TBIOAPIProxySettings &aProxy, const QString &aProxyPort,
               const TBIOAPIClientSettings &aSettings, int aTimeoutMs, const std::atomic<bool> *aAbort,
               QByteArray &vReply, int &vStatus, QString &vError) {
    vReply.clear();
    if (!FCurl) {
      vError = QStringLiteral("the HTTP layer could not be created");
      return false;
    }
    // Clears the options of the previous request, among them pointers to buffers that existed only
    // during that call, but keeps open connections. Each option must therefore be set again below.
    curl_easy_reset(FCurl);
    char errors[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(FCurl, CURLOPT_ERRORBUFFER, errors);
    // Keeps libcurl from using signals for its time-outs, which would not work in a process where
    // several threads make requests.
    curl_easy_setopt(FCurl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(FCurl, CURLOPT_URL, aURL.constData());
    curl_easy_setopt(FCurl, CURLOPT_USERAGENT, aAgent.constData());
    curl_easy_setopt(FCurl, CURLOPT_WRITEFUNCTION, CollectReply);
    curl_easy_setopt(FCurl, CURLOPT_WRITEDATA, &vReply);
    curl_easy_setopt(FCurl, CURLOPT_CONNECTTIMEOUT_MS, long(aTimeoutMs));
    // A reply that stops coming for the time-out ends the request, as the socket layer's
    // per-operation time-out does; a server that works on the command longer but keeps the
    // connection is waited for.
    curl_easy_setopt(FCurl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // libcurl counts whole seconds here and takes 0 as "no limit", so a time-out below one second
    // is raised to 1. The default of 90000 ms gives 90 seconds.
    curl_easy_setopt(FCurl, CURLOPT_LOW_SPEED_TIME, long(std::max(1, aTimeoutMs / 1000)));
    // A URL with any other scheme fails in libcurl before anything is sent.
    curl_easy_setopt(FCurl, CURLOPT_PROTOCOLS_STR, "http,https");
    // The progress callback comes at least once a second, also while nothing arrives: an abort
    // ends the request there.
    if (aAbort) {
      curl_easy_setopt(FCurl, CURLOPT_NOPROGRESS, 0L);
      curl_easy_setopt(FCurl, CURLOPT_XFERINFOFUNCTION, AbortCheck);
      curl_easy_setopt(FCurl, CURLOPT_XFERINFODATA, aAbort);
    }

    // curl_slist_append copies each string, but the handle refers to the list itself, so it is
    // freed only after curl_easy_perform.
    struct curl_slist *headers = nullptr;
    for (const QByteArray &h : aHeaders) headers = curl_slist_append(headers, h.constData());
    // The server answers no "100 Continue", and the body is not a form.
    headers = curl_slist_append(headers, "Expect:");
    // A name with nothing after its colon tells libcurl to leave out the header it would add
    // itself, here "application/x-www-form-urlencoded" for a POST.
    headers = curl_slist_append(headers, "Content-Type:");
    curl_easy_setopt(FCurl, CURLOPT_HTTPHEADER, headers);
    // The presence of a body decides between POST and GET. An empty body that is not null is still
    // a POST, of length 0.
    if (aBody) {
      curl_easy_setopt(FCurl, CURLOPT_POST, 1L);
      // The explicit size lets file contents with zero bytes through whole; without it libcurl
      // would measure the body as a C string.
      curl_easy_setopt(FCurl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(aBody->size()));
      // libcurl does not copy this buffer, so the caller's body must stay alive and unchanged
      // until Perform returns.
      curl_easy_setopt(FCurl, CURLOPT_POSTFIELDS, aBody->constData());
    } else {
      curl_easy_setopt(FCurl, CURLOPT_HTTPGET, 1L);
    }
    Q_UNUSED(aMethod);

    QByteArray proxy, proxyUser, proxyPassword;
    if (!aProxy.ProxyServer.trimmed().isEmpty()) {
      proxy = aProxy.ProxyServer.trimmed().toUtf8();
      curl_easy_setopt(FCurl, CURLOPT_PROXY, proxy.constData());
      curl_easy_setopt(FCurl, CURLOPT_PROXYPORT, long(SysUtils::StrToIntDef(aProxyPort, 0)));
      // Without a user name neither credential is set, so a password alone is not passed on.
      if (!aProxy.ProxyUsername.isEmpty()) {
        proxyUser = aProxy.ProxyUsername.toUtf8();
        proxyPassword = aProxy.ProxyPassword.toUtf8();
        curl_easy_setopt(FCurl, CURLOPT_PROXYUSERNAME, proxyUser.constData());
        curl_easy_setopt(FCurl, CURLOPT_PROXYPASSWORD, proxyPassword.constData());
      }
    } else {
      // No proxy from the environment either: the settings name the route.
      curl_easy_setopt(FCurl, CURLOPT_PROXY, "");
    }

    // TLS: a trusted chain naming the host, or exactly the pinned certificate.
    FPin = aSettings.FingerprintBytes();
    const QByteArray caFile = QFile::encodeName(aSettings.CAFile);
    curl_easy_setopt(FCurl, CURLOPT_SSL_VERIFYPEER, 1L);
    // A resumed TLS session does not present the certificate again, so PinnedVerify would not run.
    // With the session cache off each new connection makes a full handshake.
    curl_easy_setopt(FCurl, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    // An empty name leaves libcurl's default store of authorities in use.
    if (!caFile.isEmpty()) curl_easy_setopt(FCurl, CURLOPT_CAINFO, caFile.constData());
    if (!FPin.isEmpty()) {
      // The pin identifies the certificate itself, so the name in it need not match the host; a
      // device reached by its IP address can be pinned too.
      curl_easy_setopt(FCurl, CURLOPT_SSL_VERIFYHOST, 0L);
      curl_easy_setopt(FCurl, CURLOPT_SSL_CTX_FUNCTION, SetupPinnedContext);
      curl_easy_setopt(FCurl, CURLOPT_SSL_CTX_DATA, &FPin);
    } else {
      curl_easy_setopt(FCurl, CURLOPT_SSL_VERIFYHOST, 2L);
    }

    const CURLcode rc = curl_easy_perform(FCurl);
    // Must come before the result is examined, since both ways out below would otherwise leak the
    // list.
    curl_slist_free_all(headers);
    if (rc != CURLE_OK) {
      // The error buffer usually says more than the code, but libcurl may leave it empty, and then
      // the general text for the code is used.
      vError = QString::fromUtf8(errors[0] ? errors : curl_easy_strerror(rc));
      // A transfer can break off after part of the reply has come; the part is dropped so that it
      // cannot be taken for a whole one.
      vReply.clear();
      return false;
    }
    long status = 0;
    curl_easy_getinfo(FCurl, CURLINFO_RESPONSE_CODE, &status);
    vStatus = int(status);
    return true;
  }

private:
  // A nonzero result makes libcurl end the transfer with an error, which Perform reports like any
  // other failure.
  static int AbortCheck(void *aAbort, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const std::atomic<bool> *>(aAbort)->load() ? 1 : 0;
  }

  CURL *FCurl = nullptr;
  // A member and not a local of Perform, because the TLS context keeps a pointer to it and may
  // live on with a connection kept for reuse. The destructor's body closes the handle before this
  // member is destroyed.
  QByteArray FPin;
};

// =================================================================================================
// TBIOAPIPushClient

TBIOAPIPushClient::TBIOAPIPushClient(const QString &aUserName, const QString &aServerAddress,
                                     const TPushSessionState *aSession)
    : TBIOAPIPushClient(aUserName, aServerAddress, aSession ? aSession->SessionID() : QString(),
                        aSession ? aSession->Settings() : TBIOAPIClientSettings()) {}

// One address text can name both the server and a proxy in front of it: parseURL separates them,
// the server part goes to SetServerAddress and the rest becomes the proxy settings.
TBIOAPIPushClient::TBIOAPIPushClient(const QString &aUserName, const QString &aServerAddress,
                                     const QString &aSessionID, const TBIOAPIClientSettings &aSettings)
    : FSettings(aSettings) {
  const TAddress address = parseURL(aServerAddress.trimmed());
  FUserName = aUserName;
  SetServerAddress(address.Address.trimmed());
  if (!aSessionID.trimmed().isEmpty()) {
    // Trimming serves only the test for emptiness; the id itself is kept with its blanks and cut
    // to 64 characters, the length of a SHA-256 in hex.
    FSessionID = aSessionID.left(64);
  } else {
    QRandomGenerator rnd{quint32(QDateTime::currentMSecsSinceEpoch())};
    const qint64 r1 = rnd.bounded(65535);
    // The first session's moment, fixed from then on.
    static const QElapsedTimer sinceStart = [] {
      QElapsedTimer t;
      t.start();
      return t;
    }();
    const qint64 t = qint64(quint32(sinceStart.elapsed()));
    const qint64 r2 = rnd.bounded(256);
    FSessionID = SHA256Hex(aUserName + QString::number(r1 + t - r2));
  }
  CreateHTTP();
  SetProxySettings(address.Proxy);
}

// Defined here, where TBIOAPIHTTP is a complete type; the unique_ptr member could not delete it
// from the header, which only declares the class.
TBIOAPIPushClient::~TBIOAPIPushClient() = default;

void TBIOAPIPushClient::CreateHTTP() { FHTTP = std::make_unique<TBIOAPIHTTP>(); }

// FSessionID is passed on so that both clients sign for the same session. The time-out and the
// abort flag are not carried over: the copy starts with the default time-out and no flag, and the
// caller must set them if needed.
std::unique_ptr<TBIOAPIPushClient> TBIOAPIPushClient::Clone() const {
  return std::make_unique<TBIOAPIPushClient>(FUserName, FProtocol + FServerAddress, FSessionID, FSettings);
}

void TBIOAPIPushClient::SetServerAddress(const QString &Value) {
  QString v = Value;
  const int at = int(v.indexOf(QStringLiteral("://")));
  if (at >= 0) {
    FProtocol = v.left(at + 3);
    v.remove(0, at + 3);
  } else {
    FProtocol = QStringLiteral("http://");
  }
  // BuildURL adds "/gatrix/" with its own leading slash, so a closing one here would be doubled.
  if (v.endsWith(QLatin1Char('/'))) v.chop(1);
  FServerAddress = v;
}

TBIOAPIProxySettings TBIOAPIPushClient::ProxySettings() const {
  TBIOAPIProxySettings r = FProxy;
  r.ProxyPort = SysUtils::StrToIntDef(QString::number(FProxy.ProxyPort), 8099);
  return r;
}

void TBIOAPIPushClient::SetProxySettings(const TBIOAPIProxySettings &Value) { FProxy = Value; }

QString TBIOAPIPushClient::SHA256Hex(const QString &aText) { return TqvkHash::SHA256(CodePage::StringToAnsi(aText)); }

// Depends only on its arguments and the machine's time zone. Date has whole seconds, so the
// milliseconds travel separately in Salt for the receiver to rebuild the instant that was hashed.
TBIOAPIPushClient::TSignature TBIOAPIPushClient::SignRequest(const QString &aUserName, const QString &aSessionID,
                                                             qint64 aUtcMSecsSinceEpoch, const QString &aSaltConstant) {
  // Every value comes from this one instant, so Date and Sess always describe the same moment.
  const QDateTime utc = QDateTime::fromMSecsSinceEpoch(aUtcMSecsSinceEpoch, Qt::UTC);
  // The zone offset is that of the signed instant, so it follows daylight saving time at that
  // moment.
  const QDateTime local = utc.toLocalTime();
  // In minutes. The sign is written separately and the digits come from the absolute value: -210
  // gives 3 and 30, hence "-0330", and 120 gives "+0200". Dividing the signed value would lose the
  // minus for offsets under an hour.
  const int offset = local.offsetFromUtc() / 60;
  const int absOffset = std::abs(offset);
  // The C locale keeps day and month names English whatever the user's language; a translated name
  // would change the Date header.
  const QLocale c = QLocale::c();
  TSignature s;
  s.Date = c.toString(local, QStringLiteral("ddd, d MMM yyyy hh:mm:ss ")) + (offset < 0 ? QLatin1Char('-') : QLatin1Char('+')) +
           QStringLiteral("%1%2").arg(absOffset / 60, 2, 10, QLatin1Char('0')).arg(absOffset % 60, 2, 10, QLatin1Char('0'));
  // The order of the four parts and the format of the time are part of the protocol; changing
  // either gives another hash. Milliseconds are padded to three digits here.
  s.Sess = SHA256Hex(aUserName + aSessionID + c.toString(utc, QStringLiteral("yyyy.MM.dd hh:mm:ss:zzz")) + aSaltConstant);
  // Not padded, unlike in the hashed text: 7 ms is "7" here and "007" in Sess.
  s.Salt = QString::number(utc.time().msec());
  return s;
}

QString TBIOAPIPushClient::BuildURL(const QString &aAction, const QString &aParams) const {
  QString url = FProtocol + FServerAddress + QStringLiteral("/gatrix/") + aAction;
  if (!aParams.isEmpty()) {
    // Characters a URL cannot carry are escaped; the separators of the query stay as given.
    url += QLatin1Char('?') + QString::fromLatin1(QUrl::toPercentEncoding(aParams, "&=?/:;,+@!$'()*[]%"));
  }
  return url;
}

// Every exchange passes through here. On failure vStatus and FResultCode keep their former values
// and only FLastError changes. A later success does not clear FLastError, so go by the returned
// value first.
bool TBIOAPIPushClient::Request(const char *aMethod, const QString &aURL, const QByteArray *aBody, QByteArray &vReply,
                                int &vStatus) {
  // Signed anew for each request, since the hash is tied to the moment of sending; a signature
  // must not be kept for a second call.
  const TSignature s = SignRequest(FUserName, FSessionID, QDateTime::currentMSecsSinceEpoch(), FSettings.SaltConstant);
  // Header values go out as ANSI text; a line break would start a header of its own.
  auto header = [](const char *aName, const QString &aValue) {
    QString v = aValue;
    v.remove(QLatin1Char('\r'));
    v.remove(QLatin1Char('\n'));
    return QByteArray(aName) + ':' + CodePage::StringToAnsi(v);
  };
  const QList<QByteArray> headers{header("User", FUserName), header("Pass", FSessionID), header("Date", s.Date),
                                  header("Sess", s.Sess), header("Salt", s.Salt)};
  QString agent = FSettings.Agent;
  agent.remove(QLatin1Char('\r'));
  agent.remove(QLatin1Char('\n'));
  QString error;
  int status = 0;
  // Covers a flag set before the request starts; one set during the transfer is noticed by
  // AbortCheck. Nothing is sent in this case.
  if (FAbort && FAbort->load()) {
    FLastError = QStringLiteral("Error: the request was cancelled");
    return false;
  }
  // The flag goes in as a plain pointer; FAbort keeps it alive for the whole call. Without a flag
  // the pointer is null and Perform installs no progress callback.
  const bool ok = FHTTP->Perform(aMethod, aURL.toUtf8(), aBody, headers, CodePage::StringToAnsi(agent), FProxy,
                                 QString::number(FProxy.ProxyPort), FSettings, FTimeoutMs, FAbort.get(), vReply,
                                 status, error);
  if (!ok) {
    FLastError = QStringLiteral("Error: ") + error;
    return false;
  }
  vStatus = status;
  FResultCode = status;
  return true;
}

namespace {

// Each line is closed with CR LF, the last one too; an empty list gives an empty body.
QByteArray LinesBody(const QStringList &aLines) {
  QByteArray body;
  for (const QString &line : aLines) body += CodePage::StringToAnsi(line) + "\r\n";
  return body;
}

// No target counts as success, for callers that do not want the reply. A closed device is opened
// for writing and left open for the caller; for a file, opening this way drops its former
// contents.
bool CopyTo(QIODevice *aTarget, const QByteArray &aBytes) {
  if (!aTarget) return true;
  if (!aTarget->isOpen() && !aTarget->open(QIODevice::WriteOnly)) return false;
  return aTarget->write(aBytes) == aBytes.size();
}

// The reply handed over as the caller takes it: copied into a stream, or as text.
bool Deliver(bool aOk, const QByteArray &aReply, QIODevice *aTarget) {
  // After a failed request the target is neither opened nor written, so a file keeps what it had.
  if (aOk) CopyTo(aTarget, aReply);
  return aOk;
}

bool Deliver(bool aOk, const QByteArray &aReply, QString &vResponse) {
  // A failed request empties the caller's string, so no text of an earlier reply is left in it.
  vResponse = aOk ? CodePage::AnsiToString(aReply) : QString();
  return aOk;
}

} // namespace

// Uses only one of the two forms: aQuery for smReceive, aLines for smTransmit. The overloads below
// convert just the one that is needed and leave the other empty.
bool TBIOAPIPushClient::Exchange(TBIOAPISendMethod aMethod, const QString &aQuery, const QStringList &aLines,
                                 QByteArray &vReply, int &vStatus) {
  if (aMethod == smReceive) return Request("GET", BuildURL(cReceive, aQuery), nullptr, vReply, vStatus);
  const QByteArray body = LinesBody(aLines);
  return Request("POST", BuildURL(cTransmit, QString()), &body, vReply, vStatus);
}

bool TBIOAPIPushClient::Exchange(TBIOAPISendMethod aMethod, const QStringList &aParams, QByteArray &vReply,
                                 int &vStatus) {
  return Exchange(aMethod, aMethod == smReceive ? JoinParams(aParams) : QString(), aParams, vReply, vStatus);
}

bool TBIOAPIPushClient::Exchange(TBIOAPISendMethod aMethod, const QString &aParams, QByteArray &vReply,
                                 int &vStatus) {
  return Exchange(aMethod, aParams, aMethod == smReceive ? QStringList() : SplitParams(aParams), vReply, vStatus);
}

bool TBIOAPIPushClient::Send(TBIOAPISendMethod aMethod, const QStringList &aParams, QIODevice *AResponseContent,
                             int &vStatus) {
  QByteArray reply;
  // Deliver takes reply by reference and reads it in its own body, so it sees the bytes Exchange
  // has filled in, whatever the order in which the arguments are evaluated.
  return Deliver(Exchange(aMethod, aParams, reply, vStatus), reply, AResponseContent);
}

bool TBIOAPIPushClient::Send(TBIOAPISendMethod aMethod, const QString &aParams, QIODevice *AResponseContent,
                             int &vStatus) {
  QByteArray reply;
  return Deliver(Exchange(aMethod, aParams, reply, vStatus), reply, AResponseContent);
}

bool TBIOAPIPushClient::Send(TBIOAPISendMethod aMethod, const QStringList &aParams, QString &vResponse, int &vStatus) {
  QByteArray reply;
  return Deliver(Exchange(aMethod, aParams, reply, vStatus), reply, vResponse);
}

bool TBIOAPIPushClient::Send(TBIOAPISendMethod aMethod, const QString &aParams, QString &vResponse, int &vStatus) {
  QByteArray reply;
  return Deliver(Exchange(aMethod, aParams, reply, vStatus), reply, vResponse);
}

// The status does not go back to the caller from here; after a completed request ResultCode gives
// it. A null aSource means GET, while an empty list still makes a POST.
bool TBIOAPIPushClient::ReceiveBytes(const QString &aParams, const QStringList *aSource, QByteArray &vReply) {
  int status = 0;
  if (!aSource) return Request("GET", BuildURL(cReceive, aParams), nullptr, vReply, status);
  const QByteArray body = LinesBody(*aSource);
  return Request("POST", BuildURL(aParams.isEmpty() ? cReceive : cReceive + QLatin1Char('?') + aParams, QString()),
                 &body, vReply, status);
}

bool TBIOAPIPushClient::Receive(const QString &aParams, QIODevice *AResponseContent, const QStringList *aSource) {
  QByteArray reply;
  return Deliver(ReceiveBytes(aParams, aSource, reply), reply, AResponseContent);
}

// An empty result may be an empty reply or a failed request. This form does not tell them apart;
// the stream form returns the outcome as a bool.
QString TBIOAPIPushClient::Receive(const QString &aParams, const QStringList *aSource) {
  QByteArray reply;
  QString text;
  Deliver(ReceiveBytes(aParams, aSource, reply), reply, text);
  return text;
}

QString TBIOAPIPushClient::Receive(const QStringList &aParams, const QStringList *aSource) {
  return Receive(JoinParams(aParams), aSource);
}

// Returns an empty string on failure, and the status is found only in ResultCode.
QString TBIOAPIPushClient::Transmit(const QStringList &aSource) {
  QString reply;
  int status = 0;
  Send(smTransmit, aSource, reply, status);
  return reply;
}

QString TBIOAPIPushClient::Transmit(const QString &aSource) { return Transmit(SplitParams(aSource)); }

bool TBIOAPIPushClient::Transmit(const QStringList &aSource, QIODevice *AResponseContent) {
  int status = 0;
  return Send(smTransmit, aSource, AResponseContent, status);
}

bool TBIOAPIPushClient::PostFile(TBIOAPISendMethod aMethod, const QString &aFileName, const QString &aParams,
                                 QByteArray &vReply, int &vStatus) {
  QFile f(aFileName);
  if (!f.exists() || !f.open(QIODevice::ReadOnly)) {
    // Lies outside the range of HTTP statuses, so the caller can tell an unreadable file from a
    // server's answer. FLastError and FResultCode are not touched, as Request is not reached.
    vStatus = -65535;
    return false;
  }
  // The whole file is held in memory and goes out byte for byte, without the text conversion that
  // LinesBody makes.
  const QByteArray body = f.readAll();
  return Request("POST", BuildURL(ActionOf(aMethod), aParams), &body, vReply, vStatus);
}

bool TBIOAPIPushClient::SendFile(TBIOAPISendMethod aMethod, const QString &aFileName, const QString &aParams,
                                 QIODevice *AResponseContent, int &vStatus) {
  QByteArray reply;
  return Deliver(PostFile(aMethod, aFileName, aParams, reply, vStatus), reply, AResponseContent);
}

bool TBIOAPIPushClient::SendFile(TBIOAPISendMethod aMethod, const QString &aFileName, const QString &aParams,
                                 QString &vResponse, int &vStatus) {
  QByteArray reply;
  return Deliver(PostFile(aMethod, aFileName, aParams, reply, vStatus), reply, vResponse);
}

// -------------------------------------------------------------------------------------------------
// Parameter texts

QStringList TBIOAPIPushClient::SplitParams(const QString &aParams) {
  if (aParams.isEmpty()) return {};
  QString text;
  // Without quotes each "&" separates. A lone character is also handled here, as the loop below
  // starts at the second one.
  if (!aParams.contains(QLatin1Char('"')) || aParams.size() == 1) {
    text = aParams;
    text.replace(QLatin1Char('&'), QLatin1Char('\n'));
  } else {
    // An "&" inside quotes belongs to the value: a=1&b="x&y" becomes the two lines a=1 and
    // b="x&y". The quotes stay in the text.
    bool quoted = aParams[0] == QLatin1Char('"');
    bool escaped = false;
    text += aParams[0];
    for (int i = 1; i < aParams.size(); ++i) {
      const QChar c = aParams[i];
      // The character after a backslash is taken as it is, so \" neither opens nor closes a quoted
      // part. The backslash stays in the text too.
      if (escaped) {
        escaped = false;
        text += c;
        continue;
      }
      if (c == QLatin1Char('\\')) {
        escaped = true;
        text += c;
      } else if (c == QLatin1Char('"')) {
        quoted = !quoted;
        text += c;
      } else if (c == QLatin1Char('&') && !quoted) {
        text += QLatin1Char('\n');
      } else {
        text += c;
      }
    }
  }
  // All kinds of line break are brought to one, so text that already comes as lines is split as
  // well, even where a break stands inside quotes. CR LF must go first, or it would count as two
  // breaks.
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  QStringList lines = text.split(QLatin1Char('\n'));
  // Drops one empty line at the end, so "a=1&" gives just a=1; empty lines elsewhere are kept.
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

// Example: the lines a=1 and b=2 give "a=1&b=2". A CR LF inside a line turns into "&" as well, and
// an empty list gives an empty text.
QString TBIOAPIPushClient::JoinParams(const QStringList &aLines) {
  QString text;
  for (const QString &line : aLines) text += line + QStringLiteral("\r\n");
  text.replace(QStringLiteral("\r\n"), QStringLiteral("&"));
  if (text.endsWith(QLatin1Char('&'))) text.chop(1);
  return text;
}

// -------------------------------------------------------------------------------------------------
// Addresses

namespace {

// Absent parts stay empty. Protocol is without "://", Path keeps its slashes and Port is text, so
// a missing port differs from 0.
struct TUrlParts {
  QString Protocol, User, Password, Host, Port, Path, Document;
};

TUrlParts SplitURL(const QString &aURL) {
  TUrlParts p;
  QString rest = aURL;
  const int at = int(rest.indexOf(QStringLiteral("://")));
  if (at >= 0) {
    p.Protocol = rest.left(at);
    rest.remove(0, at + 3);
  }
  const int slash = int(rest.indexOf(QLatin1Char('/')));
  QString authority = slash < 0 ? rest : rest.left(slash);
  const QString pathAndDoc = slash < 0 ? QString() : rest.mid(slash);
  const int lastSlash = int(pathAndDoc.lastIndexOf(QLatin1Char('/')));
  if (lastSlash >= 0) {
    p.Path = pathAndDoc.left(lastSlash + 1);
    p.Document = pathAndDoc.mid(lastSlash + 1);
  }
  // The last "@" ends the user part, so a password may contain one; the first colon ends the user
  // name, so a password may contain colons too.
  const int atSign = int(authority.lastIndexOf(QLatin1Char('@')));
  if (atSign >= 0) {
    const QString userInfo = authority.left(atSign);
    authority.remove(0, atSign + 1);
    const int colon = int(userInfo.indexOf(QLatin1Char(':')));
    p.User = colon < 0 ? userInfo : userInfo.left(colon);
    p.Password = colon < 0 ? QString() : userInfo.mid(colon + 1);
  }
  const int colon = int(authority.lastIndexOf(QLatin1Char(':')));
  if (colon >= 0) {
    p.Host = authority.left(colon);
    p.Port = authority.mid(colon + 1);
  } else {
    p.Host = authority;
  }
  return p;
}

} // namespace

// Blank text returns the defaults of TAddress, with an empty Address and port "0". Otherwise Port
// is what the text holds, empty if it names none, and Address then has no colon.
TAddress TBIOAPIPushClient::parseURL(const QString &AValue) {
  TAddress r;
  if (AValue.trimmed().isEmpty()) return r;
  QString url = AValue.trimmed();
  if (!url.contains(QStringLiteral("://"))) url = QStringLiteral("http://") + url;
  const TUrlParts u = SplitURL(url);
  r.Protocol = u.Protocol;
  if (!u.Document.isEmpty()) {
    // The last path part names the server and the rest of the URL the proxy in front of it.
    const TUrlParts server = SplitURL(u.Protocol + QStringLiteral("://") + u.Document);
    r.Host = server.Host;
    r.Port = server.Port;
    r.Proxy.ProxyServer = u.Host;
    r.Proxy.ProxyPort = SysUtils::StrToIntDef(u.Port, 0);
    r.Proxy.ProxyUsername = u.User;
    r.Proxy.ProxyPassword = u.Password;
  } else {
    r.Host = u.Host;
    r.Port = u.Port;
  }
  r.Address = r.Protocol + QStringLiteral("://") + r.Host + (r.Port.isEmpty() ? QString() : QLatin1Char(':') + r.Port);
  return r;
}

QString TBIOAPIPushClient::normalizeURL(const QString &AValue, bool hidePsw) {
  if (AValue.trimmed().isEmpty()) return QString();
  const TAddress a = parseURL(AValue);
  QString r = a.Protocol + QStringLiteral("://");
  if (!a.Proxy.ProxyServer.isEmpty()) {
    if (!a.Proxy.ProxyUsername.trimmed().isEmpty())
      r += a.Proxy.ProxyUsername + (hidePsw ? QStringLiteral(":***") : QLatin1Char(':') + a.Proxy.ProxyPassword);
    r += QLatin1Char('@') + a.Proxy.ProxyServer + QLatin1Char(':') + QString::number(a.Proxy.ProxyPort) + QLatin1Char('/');
  }
  return r + a.Host + QLatin1Char(':') + a.Port;
}
