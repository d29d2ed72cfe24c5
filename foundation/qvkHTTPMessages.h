#pragma once
// HTTP/1.x messages for the server: request and response headers on a shared base (field lines
// "Name: value" in a name/value list), the query-parameter and cookie lists, and the data object
// that reads one request from a connection (head, then body by Content-Length) and sends a reply
// header back.
//
// A query is split at "&" first and each name and value is percent-decoded afterwards, so an
// encoded "&" stays inside its value. A request whose head or body goes beyond the data's limits
// is refused: the connection is shut down without a reply and the refusal logged.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

#include "datetime.h"
#include "qvkHTTPParser.h"
#include "qvkTCPServer.h"
#include "qvkstrings.h"

class TqvkHTTPCookies : public TqvkCustomNameValueList {
  Q_OBJECT
  Q_PROPERTY(QString Text READ Text WRITE SetText)
public:
  explicit TqvkHTTPCookies(QObject *aParent = nullptr);

protected:
  // The cookies joined by "; " (no separator after the last).
  QString GetTextStr() const override;
};

class TqvkHTTPParams : public TqvkCustomNameValueList {
  Q_OBJECT
  Q_PROPERTY(bool AddURISeparator READ AddURISeparator WRITE SetAddURISeparator)
  Q_PROPERTY(QString Text READ Text WRITE SetText)
public:
  explicit TqvkHTTPParams(QObject *aParent = nullptr);

  bool AddURISeparator() const { return FAddURISeparator; }
  void SetAddURISeparator(bool Value) { FAddURISeparator = Value; }

  // The raw query of a URL (without "?"): split at "&", then each name and value decoded.
  void SetQuery(const QByteArray &aQuery);
  void SetQuery(QByteArrayView aQuery);

protected:
  // The lines joined by "&", "?" in front when AddURISeparator is on and there is a parameter.
  QString GetTextStr() const override;

private:
  bool FAddURISeparator = true;
};

// ---------------------------------------------------------------------------------------------
class TqvkHTTPHeader : public TqvkCustomNameValueList {
  Q_OBJECT
  Q_PROPERTY(QString HeaderText READ GetHeaderText WRITE SetHeaderText)
public:
  explicit TqvkHTTPHeader(QObject *aParent = nullptr);
  ~TqvkHTTPHeader() override;

  QByteArray Version() const { return FVersion; }
  void SetVersion(const QByteArray &Value) { FVersion = Value; }
  int LastError() const { return FLastError; }
  virtual void SetLastError(int Value) { FLastError = Value; }
  int KeepAlive() const { return FKeepAlive; }
  virtual void SetKeepAlive(int Value);
  int KeepAliveMax() const { return FKeepAliveMax; }
  virtual void SetKeepAliveMax(int Value);
  // Local time; written as the "Date" field in GMT.
  virtual TDateTime GetDate() const;
  virtual void SetDate(TDateTime Value);
  // 0 when absent or not a number; writing 0 or less removes the field.
  virtual int GetContentLength() const;
  virtual void SetContentLength(int Value);
  TqvkHTTPCookies *Cookies() const;
  QString CookieName() const { return FCookieName; }
  virtual bool IsRequest() const { return false; }
  virtual bool IsResponse() const { return false; }
  TqvkHTTPHeader *This() { return this; }

  virtual QString GetHeaderText() const;
  virtual void SetHeaderText(const QString &Value);

  // A field's value, trimmed; writing an empty value removes the field, otherwise the line is
  // "<name>: <value>" with both trimmed.
  QString GetValuesEx(const QString &aName) const override;
  // The value of field aName trimmed, viewed where it stands (empty when there is none); valid
  // until the fields change.
  QStringView TrimmedValue(const QString &aName) const;
  void SetValuesEx(const QString &aName, const QString &aValue) override;

  void Clear() override;
  void Assign(const TStringList &Source) override;

  virtual void UpdateConnection();
  virtual void RemoveFields(const QStringList &aNames);
  virtual void RemoveResponseFields();
  virtual void RemoveRequestFields();
  virtual void SetDefaultFields();

  std::unique_ptr<class TqvkHTTPServerHeader> CopyAsResponse() const;
  std::unique_ptr<class TqvkHTTPClientHeader> CopyAsRequest() const;
  // The header text at once, or line by line; 0.
  virtual int Send(TqvkTCPBlockSocket *aSocket, bool aLineByLine = false) const;

  static bool CheckServerStatusCode(int aStatusCode, int &vGroup, int &vInfo);
  static QString GetServerStatusText(int aStatusCode);
  static int DecodeServerStatus(const QString &S);
  static QString FileExtToContentType(const QString &aExt);

  // Percent-decoding (invalid escapes stay as they are) and the encoding of a URL's path.
  static QByteArray DecodeURL(const QByteArray &aValue);
  static QByteArray EncodeURL(const QByteArray &aValue);

protected:
  // A header with no fields at all, for one about to be filled from a received head.
  struct TBare {};
  explicit TqvkHTTPHeader(TBare);

  virtual void InitHeader();
  // The trimmed value of line aIndex, viewed where it stands.
  QStringView ValueAt(int aIndex) const;
  virtual void ReadHostHeader() {}
  virtual QString GetCookieText() const;
  virtual QStringList SplitFirstLine(const QString &aLine) const;
  // True for a request of two parts and for a response of version 1.1.
  virtual bool ParseFirstLine(const QStringList &aParts) { return false; }
  // The field lines of a header text, without adding a "Connection" field, and the keep-alive
  // values they carry.
  void SetFieldLines(const QString &aText);
  // The same from the received lines from aFrom on (each one field line, nothing to trim).
  void SetFieldLines(const QList<QByteArray> &aLines, qsizetype aFrom);
  // The keep-alive values of the "Connection" and "Keep-Alive" fields.
  void ReadKeepAlive();
  // The cookie fields move into the cookie list.
  void TakeCookieFields();
  // Only the lines and cookies go; the kind's own values stay.
  void ClearFields();
  // The request line or status line of the header text; empty for the base.
  virtual QString FirstLine() const { return QString(); }
  // Copies every header value (lines without an extra "Connection" field).
  virtual void AssignHeader(const TqvkHTTPHeader &Source);

  QByteArray FVersion = "1.1";
  int FLastError = 0;
  int FKeepAlive = -1;
  int FKeepAliveMax = -1;
  mutable std::unique_ptr<TqvkHTTPCookies> FCookies;
  bool FAddConnection = true;
  bool FAddDate = false;
  QString FCookieName;
};

// The reply header.
class TqvkHTTPServerHeader : public TqvkHTTPHeader {
  Q_OBJECT
public:
  explicit TqvkHTTPServerHeader(QObject *aParent = nullptr);

  int StatusCode() const { return FStatusCode; }
  virtual void SetStatusCode(int Value) { FStatusCode = Value; }
  QByteArray StatusText() const { return FStatusText; }
  virtual void SetStatusText(const QByteArray &Value) { FStatusText = Value; }
  QString Server() const { return GetValuesEx(QStringLiteral("Server")); }
  // Stored as "Server:<value>".
  virtual void SetServer(const QString &Value);
  virtual void SetStatus(int aCode, const QByteArray &aText);
  // The status text, or the standard phrase of the code when it is empty.
  virtual QByteArray GetReasonText() const;
  // "<code> <reason>".
  virtual QString GetStatusLine() const;

  bool IsResponse() const override { return true; }
  QString GetHeaderText() const override;
  void Clear() override;
  void SetDefaultFields() override;

protected:
  bool ParseFirstLine(const QStringList &aParts) override;
  QString FirstLine() const override;
  void AssignHeader(const TqvkHTTPHeader &Source) override;

  int FStatusCode = 0;
  QByteArray FStatusText;
};

using TqvkHTTPHeaderCustomAuth = std::function<QString(const QString &aLogin, const QString &aPassword)>;

// The request header.
class TqvkHTTPClientHeader : public TqvkHTTPHeader {
  Q_OBJECT
public:
  explicit TqvkHTTPClientHeader(QObject *aParent = nullptr);
  ~TqvkHTTPClientHeader() override;

  TqvkHTTPParams *Params() const { return FParams.get(); }
  QByteArray Method() const { return FMethod; }
  void SetMethod(const QByteArray &Value) { FMethod = Value; }
  // The request target as parsed: the decoded path, then "?" and the query as received. Reads
  // the whole URL when proxy user and password are set.
  virtual QByteArray GetURI() const;
  // Decodes and splits as a URL: the target and the parameters are replaced.
  virtual void SetURI(const QByteArray &Value);
  virtual QString GetURL() const;
  // As URI, and also protocol, user, password, host, port and path.
  virtual void SetURL(const QString &Value);
  QString Host() const { return FHost; }
  void SetHost(const QString &Value) { FHost = Value; }
  QString Port() const { return FPort; }
  void SetPort(const QString &Value) { FPort = Value; }
  QString Path() const { return FPath; }
  QString Protocol() const { return FProt; }
  void SetProtocol(const QString &Value) { FProt = Value; }
  QString UserAgent() const { return GetValuesEx(QStringLiteral("User-Agent")); }
  virtual void SetUserAgent(const QString &Value);
  QString Username() const { return FUser; }
  virtual void SetUsername(const QString &Value);
  QString Password() const { return FPass; }
  virtual void SetPassword(const QString &Value);
  QString ProxyUsername() const { return FProxyUser; }
  QString ProxyPassword() const { return FProxyPass; }
  virtual void SetRangeStart(int Value);
  virtual void SetRangeEnd(int Value);
  bool isHTTPS() const { return FProt.toUpper() == QLatin1String("HTTPS"); }
  TqvkHTTPHeaderCustomAuth CustomAuth;
  TqvkHTTPHeaderCustomAuth CustomProxyAuth;

  // Only this class (and what derives from it) is a request: TqvkHTTPData::Request relies on it.
  bool IsRequest() const final { return true; }
  QString GetHeaderText() const override;
  void Clear() override;
  void SetDefaultFields() override;

  // The header of a received request head (its lines without their ends), parsed as the header
  // text of those lines would be; none when the lines are not a plain request head (then the
  // text parser reads them).
  static std::unique_ptr<TqvkHTTPClientHeader> FromHeadLines(const QList<QByteArray> &aLines);

protected:
  explicit TqvkHTTPClientHeader(TBare);
  bool ParseFirstLine(const QStringList &aParts) override;
  // The request line's parts: method, target, and the version part when there is one.
  bool ParseRequestLine(const QByteArray &aMethod, const QByteArray &aURL, const QString *aVersion);
  // The same with the version in bytes (a version in Latin-1 reads the same either way).
  bool ParseRequestLine(const QByteArray &aMethod, const QByteArray &aURL, const QByteArray *aVersion);
  void ReadHostHeader() override;
  QString FirstLine() const override;
  void AssignHeader(const TqvkHTTPHeader &Source) override;
  virtual void UpdateAuthorization(const QString &aField, const QString &aUser, const QString &aPass,
                                   const TqvkHTTPHeaderCustomAuth &aCustom);
  virtual void UpdateRange();
  // Stores a user or password and rewrites the (proxy) authorisation field when it changed.
  void SetCredential(QString &vField, const QString &Value, bool aProxy);
  // Splits a raw URL; aTakeAddress also stores protocol, credentials, host and port.
  void SplitURL(const QByteArray &aURL, bool aTakeAddress);

  std::unique_ptr<TqvkHTTPParams> FParams;
  QByteArray FMethod;
  QByteArray FURI;
  QString FProt, FUser, FPass, FHost, FPort, FPath, FProxyUser, FProxyPass;
  int FRangeStart = 0;
  int FRangeEnd = 0;
};

// ---------------------------------------------------------------------------------------------
// One message read from a connection: the header once WriteHeader has read it, the body in the
// stream once WriteData has.
class TqvkHTTPData : public TqvkTCPData {
public:
  TqvkHTTPData();
  ~TqvkHTTPData() override;

  TqvkHTTPHeader *Header() const { return FHeader.get(); }
  // The request header, none for anything else.
  TqvkHTTPClientHeader *Request() const;

  // The scan of the head already made over the connection's buffered bytes (with the same
  // limits), used once by the next WriteHeader when it is complete; it must outlive that call.
  void SetScannedHead(const TqvkHTTPHeadScanner *aScanner) { FScannedHead = aScanner; }
  void SetHeadLimits(const TqvkHTTPHeadLimits &Value) { FHeadLimits = Value; }

  // Reads the rest of the head (the data's bytes are its beginning) and parses it. A line that
  // does not arrive within Timeout ends the head with what arrived. False when the head or the
  // announced body is beyond the limits (the request is refused) or no header came.
  bool WriteHeader(TqvkTCPBlockSocket *aSocket, int Timeout);
  // The body: exactly Content-Length bytes when that is a number of 1 or more (cut to what
  // arrives within the time-out), else packets until a short one. -1 without a socket.
  qint64 WriteData(TqvkTCPBlockSocket *aSocket, int Timeout) override;

  // -1 no socket, -2 no header, -3 a header of the wrong kind; sent only on 0.
  qint8 SendServerHTTPHeader(TqvkTCPBlockSocket *aSocket, const TqvkHTTPHeader *aHeader = nullptr);
  qint8 SendClientHTTPHeader(TqvkTCPBlockSocket *aSocket, const TqvkHTTPHeader *aHeader = nullptr);

  // A header when there is none yet: a response one for a text beginning "HTTP/", else a request.
  void CreateHeader(const QString &aText);
  void CreateHeader(bool aClient);

  // Answers aStatus ("411 Length Required" to a body in a coding other than its length, "400 Bad
  // Request" to a head that cannot be read as one request, "503 Service Unavailable" to one the
  // server has no room for now), with aHeaders (whole lines) in the reply's head, logs aWhy and
  // marks the request refused (TooLarge): no handler runs.
  void Refuse(TqvkTCPBlockSocket *aSocket, const QString &aWhy, const char *aStatus, const char *aHeaders = "");
  // Refuse answered the request: its sender may still be sending it.
  bool RefusedWithReply() const { return FRefusedWithReply; }

private:
  qint8 SendHTTPHeader(TqvkTCPBlockSocket *aSocket, const TqvkHTTPHeader *aHeader, bool aRequest);

  std::unique_ptr<TqvkHTTPHeader> FHeader;
  TqvkHTTPHeadLimits FHeadLimits;
  const TqvkHTTPHeadScanner *FScannedHead = nullptr;
  // The body's length as the request head gave it (none before WriteHeader, or for a response).
  TqvkContentLength FContentLength;
  bool FRefusedWithReply = false;
};
