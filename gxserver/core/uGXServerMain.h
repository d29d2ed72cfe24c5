#pragma once
// The server root: one object that owns the HTTP server and the protocol domains, registers the
// domains' paths, and routes every matched GET and POST first to the terminal PUSH domain and,
// when that declines, to the client domain.
#include <QByteArray>
#include <QString>

#include <memory>

#include "qvkHTTPServer.h"
#include "qvkobject.h"
#include "uGXServerConfig.h"

class TZKTecoPushSDKDomain;
class TZKTecoPushDevice;
class TZKTecoPushDeviceList;
class TGatrixDomain;
class TqvkSQLiteWorkers;
struct TqvkSQLiteWorkerOptions;

// The HTTP server as the settings file stores it: time-outs and listeners.
class TGXHTTPServer : public TqvkCustomHTTPServer {
  Q_OBJECT
  Q_PROPERTY(int Timeout READ Timeout WRITE SetTimeout)
  Q_PROPERTY(int CanReadTimeout READ CanReadTimeout WRITE SetCanReadTimeout)
  Q_PROPERTY(TqvkTCPServerSocketList *SocketList READ SocketList)
public:
  explicit TGXHTTPServer(TqvkClock &aClock) : TqvkCustomHTTPServer(aClock) {}
  ~TGXHTTPServer() override { Shutdown(); }
};

class TCustomGXServer : public TqvkObject {
  Q_OBJECT
  Q_PROPERTY(TGXHTTPServer *Server READ Server)
public:
  // aClock: what every wait and time-out of the server reads, its listeners' included; it
  // outlives the server.
  // With the values of the settings file (GetSettingsFileName()).
  explicit TCustomGXServer(TqvkClock &aClock);
  // With the values given: the server reads no settings file.
  TCustomGXServer(const TGXServerConfig &aConfig, TqvkClock &aClock);
  ~TCustomGXServer() override;

  // Every terminal database holds three descriptors while it is open, every connection one: a
  // server for thousands of terminals needs the process's full allowance. Called by the
  // constructor; the program calls it first, so that the limits taken from the allowance see it.
  static void RaiseOpenFileLimit();
  // The parameter aName (in any case) of a request line as it stands (empty: none).
  static QByteArrayView ParameterOfRequestLine(QByteArrayView aLine, QByteArrayView aName);
  // The SN parameter of a request line as it stands (empty: none, or percent-encoded).
  static QString SerialNumberOfRequestLine(QByteArrayView aLine);

  // Uploads waiting for a thread at most before others are turned away (see
  // TqvkCustomHTTPServer::SetMaxRecordBacklog): at the store's rate on two cores, a few tenths of
  // a second of uploads.
  static constexpr qint64 cMaxRecordBacklog = 256;
  // Whether an upload with this request line is taken however many wait: all but the punches and
  // access events a terminal sends of its own accord (and keeps until they are taken).
  static bool UploadAlwaysTaken(QByteArrayView aLine);
  // The same, or the upload of a terminal of aList loaded at start and not opened yet: it opens
  // the database, as the terminal's poll would instead, and turned away it would only send that
  // poll sooner, among the requests the start-ups wait behind.
  static bool UploadTakenWhenBehind(const TZKTecoPushDeviceList &aList, QByteArrayView aLine);

  TGXHTTPServer *Server() const { return FServer.get(); }
  // The values this server runs with, its log hooks and its waits.
  TGXServerContext *Context() const { return FContext.get(); }
  const TGXServerConfig &Config() const { return FContext->Config(); }
  // The workers that run the statements of every database of this server.
  TqvkSQLiteWorkers &Workers() const { return *FWorkers; }
  TZKTecoPushSDKDomain *PushSDKDomain() const { return FPushSDKDomain.get(); }
  TGatrixDomain *GatrixDomain() const { return FGatrixDomain.get(); }

  virtual void ServerStatus(TqvkTCPBlockSocket *Sender, TqvkHookServerReason Reason, const QString &Value);
  virtual bool ServerNoAction(TqvkTCPBlockSocket *Sender, TqvkTCPData *Data);
  virtual bool ServerGETAction(TqvkTCPBlockSocket *Sender, TqvkHTTPData *Data, const QByteArray &Action);
  virtual bool ServerPOSTAction(TqvkTCPBlockSocket *Sender, TqvkHTTPData *Data, const QByteArray &Action);
  virtual void DeviceListStatus(TZKTecoPushDevice *Sender, bool aConnected);

  // The action text of a matched rule as a number, -1 when it is not one.
  static int ActionNumber(const QByteArray &aAction);

private:
  // Says, for every terminal, the commands still queued (not sent) as the server ends.
  void LogUnsentCommands();

  TGXServerContextPtr FContext;
  // Made first and freed last: every database of the domains runs on it.
  std::unique_ptr<TqvkSQLiteWorkers> FWorkers;
  std::unique_ptr<TGXHTTPServer> FServer;
  std::unique_ptr<TZKTecoPushSDKDomain> FPushSDKDomain;
  std::unique_ptr<TGatrixDomain> FGatrixDomain;
};
