#pragma once
// The client protocol domain ("/gatrix/"): the clients' side of the server.
#include <QString>

#include "qvkobject.h"

#include <functional>

class TqvkCustomHTTPServer;
class TqvkCustomLogger;
class TqvkTCPBlockSocket;
class TqvkHTTPData;
class TZKTecoPushDevice;

class TGatrixDomain : public TqvkObject {
  Q_OBJECT
public:
  TGatrixDomain() = default;

  virtual bool SetServer(TqvkCustomHTTPServer *aServer);
  static bool CheckAction(int aAction) { return aAction == 257 || aAction == 258; }
  virtual bool EventGET(TqvkTCPBlockSocket *Sender, TqvkHTTPData *Data, int aAction);
  virtual bool EventPOST(TqvkTCPBlockSocket *Sender, TqvkHTTPData *Data, int aAction);
  // A listener's TLS warning, for every client.
  virtual void ServerStatusEvent(const QString &aMessage);
  // A terminal connected or disconnected.
  virtual void DeviceListStatus(TZKTecoPushDevice *aDevice);
  // Run (on the main thread) when a client asks the server to end; none: the request is ignored.
  void SetDieCallback(std::function<void()> aCallback) { FDieCallback = std::move(aCallback); }

private:
  TqvkCustomHTTPServer *FServer = nullptr;
  std::function<void()> FDieCallback;
};

// The client side's debug log hook (none: no logging).
void SetGatrixLogger(TqvkCustomLogger *aLogger);
bool IsGatrixLogging();
