#include "uGXServerMain.h"

#include <sys/resource.h>

#include <climits>

#include "qvkSQLite.h"
#include "qvklkjson.h"
#include "uGXServerConstants.h"
#include "uPushGatrix.h"
#include "uPushZKTeco.h"
#include "uPushZKTecoDevice.h"

void TCustomGXServer::RaiseOpenFileLimit() {
  rlimit rl{};
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return;
  // A process allowed to raise its hard limit takes room for 16000 terminals; others take what
  // they are given.
  constexpr rlim_t cWanted = 65536;
  if (rl.rlim_max != RLIM_INFINITY && rl.rlim_max < cWanted) {
    rlimit more{cWanted, cWanted};
    if (setrlimit(RLIMIT_NOFILE, &more) == 0) return;
  }
  if (rl.rlim_cur < rl.rlim_max) {
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
  }
}

TCustomGXServer::TCustomGXServer() {
  RaiseOpenFileLimit();
  FWorkers = std::make_unique<TqvkSQLiteWorkers>(LoadWorkerOptions(GetSettingsFileName()));
  FServer = std::make_unique<TGXHTTPServer>();
  FServer->SetBubble(true);
  FServer->SetFirstCoincidence(true);
  FServer->SetOnStatus([this](TqvkTCPBlockSocket *s, TqvkHookServerReason r, const QString &v) { ServerStatus(s, r, v); });

  FPushSDKDomain = std::make_unique<TZKTecoPushSDKDomain>(*FWorkers);
  FPushSDKDomain->DeviceList()->SetOnStatus(
      [this](TZKTecoPushDevice *aDevice, bool aConnected) { DeviceListStatus(aDevice, aConnected); });

  FGatrixDomain = std::make_unique<TGatrixDomain>(*FWorkers);

  FServer->OnNoAction = [this](TqvkTCPBlockSocket *s, TqvkTCPData *d) { return ServerNoAction(s, d); };
  FServer->OnGETAction = [this](TqvkTCPBlockSocket *s, TqvkHTTPData *d, const QByteArray &a) {
    return ServerGETAction(s, d, a);
  };
  FServer->OnPOSTAction = [this](TqvkTCPBlockSocket *s, TqvkHTTPData *d, const QByteArray &a) {
    return ServerPOSTAction(s, d, a);
  };

  FPushSDKDomain->SetServer(FServer.get());
  FGatrixDomain->SetServer(FServer.get());
  LoadRequestLimits(GetSettingsFileName());
  // A terminal's poll is answered from memory; uploads, start-ups and client commands store and
  // read. The polls are served on the connection threads as they come and the rest on threads of
  // a lower priority (as low as the database workers'), so that a burst of the others (thousands
  // of terminals starting at once) delays neither a poll nor a waiting command's delivery.
  FServer->SetLightRequests({"GET /iclock/getrequest?", "GET /iclock/getrequest ", "GET /iclock/ping?",
                             "GET /iclock/ping "});
  FServer->SetLightExchangeThreads(1);
  FServer->SetHeavyExchangeNice(FWorkers->Options().WorkerNice);
  // A terminal's reply to a command goes ahead of its uploads: the terminal gets its next
  // command (a start-up item, a client's) only once the reply is taken, one poll interval after
  // the other, and a client may be waiting for it.
  FServer->SetUrgentRequests({"POST /iclock/devicecmd?", "POST /iclock/devicecmd "});
}

TqvkSQLiteWorkerOptions TCustomGXServer::LoadWorkerOptions(const QString &aFileName) {
  TqvkSQLiteWorkerOptions options;
  const std::unique_ptr<TqvkLkJSONNode> root = ReadSettingsJSON(aFileName);
  // Fields a terminal's uploads and handshakes may add to a table, beyond its own columns.
  const TqvkLkJSONNode *n = root ? root->FindPath(QStringLiteral("MaxAddedColumns")) : nullptr;
  if (n && n->JSONType() == jtNumber && n->AsInteger() >= 0)
    options.MaxAddedColumns = n->AsInteger();
  return options;
}

void TCustomGXServer::LoadRequestLimits(const QString &aFileName) {
  FServer->SetBodyLimit("/iclock/", cDefaultMaxUploadSize);
  FServer->SetBodyLimit("/gatrix/", cDefaultMaxRequestSize);
  const std::unique_ptr<TqvkLkJSONNode> root = ReadSettingsJSON(aFileName);
  if (!root) return;
  auto number = [&root](const char *aKey, qint64 &vValue) {
    const TqvkLkJSONNode *n = root->FindPath(QLatin1String(aKey));
    if (!n || n->JSONType() != jtNumber || n->AsInteger() < 0) return false;
    vValue = n->AsInteger();
    return true;
  };
  qint64 v = 0;
  if (number("HeadTimeout", v)) FServer->SetHeadTimeout(int(std::min<qint64>(v, INT_MAX)));
  if (number("MinBodyRate", v)) FServer->SetMinBodyRate(int(std::min<qint64>(v, INT_MAX)));
  if (number("MaxUploadSize", v) && v > 0) FServer->SetBodyLimit("/iclock/", v);
  if (number("MaxRequestSize", v) && v > 0) FServer->SetBodyLimit("/gatrix/", v);
}

TCustomGXServer::~TCustomGXServer() {
  // Connection threads blocked on a terminal's reply give up first, so that the HTTP server's wait
  // for its exchanges ends soon; then the HTTP server goes: no exchange may reach a domain that is
  // being freed.
  if (FGatrixDomain) FGatrixDomain->Shutdown();
  FServer.reset();
  // No request comes any more: the terminals' databases are closed by the database workers side by
  // side before they are freed one by one (each close waits for the disk).
  FWorkers->CloseIdleConnections(60000);
  FPushSDKDomain.reset();
  FGatrixDomain.reset();
}

int TCustomGXServer::ActionNumber(const QByteArray &aAction) {
  bool ok = false;
  const int n = aAction.trimmed().toInt(&ok, 10);
  return ok ? n : -1;
}

void TCustomGXServer::ServerStatus(TqvkTCPBlockSocket *Sender, TqvkHookServerReason Reason, const QString &Value) {
  if (Reason != SHR_Warning || !FGatrixDomain) return;
  const QString bind = Sender ? Sender->BindAddress() : QString();
  FGatrixDomain->ServerStatusEvent(bind + QLatin1Char('\t') + Value);
}

bool TCustomGXServer::ServerAction(TqvkTCPBlockSocket *, TqvkTCPData *, const QByteArray &) { return false; }

bool TCustomGXServer::ServerNoAction(TqvkTCPBlockSocket *, TqvkTCPData *) { return false; }

bool TCustomGXServer::ServerGETAction(TqvkTCPBlockSocket *Sender, TqvkHTTPData *Data, const QByteArray &Action) {
  const int n = ActionNumber(Action);
  if (n < 0) return false;
  if (FPushSDKDomain->EventGET(Sender, Data, n)) return true;
  return FGatrixDomain->EventGET(Sender, Data, n);
}

bool TCustomGXServer::ServerPOSTAction(TqvkTCPBlockSocket *Sender, TqvkHTTPData *Data, const QByteArray &Action) {
  const int n = ActionNumber(Action);
  if (n < 0) return false;
  if (FPushSDKDomain->EventPOST(Sender, Data, n)) return true;
  return FGatrixDomain->EventPOST(Sender, Data, n);
}

void TCustomGXServer::DeviceListStatus(TZKTecoPushDevice *Sender, bool) {
  if (FGatrixDomain) FGatrixDomain->DeviceListStatus(Sender);
}
