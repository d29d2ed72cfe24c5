#include "uGXServerMain.h"

#include <QDebug>

#include <sys/resource.h>
#include <stdexcept>

#include "qvkSQLite.h"
#include "uGXServerConstants.h"
#include "uPushGatrix.h"
#include "uPushZKTeco.h"
#include "uPushZKTecoCommands.h"
#include "uPushZKTecoDevice.h"
#include "uPushZKTecoExchanger.h"

// The parameter aName (in any case) of a request line ("GET /iclock/getrequest?SN=X&... HTTP/1.1")
// as it stands, escapes and all; empty when there is none.
QByteArrayView TCustomGXServer::ParameterOfRequestLine(QByteArrayView aLine, QByteArrayView aName) {
  // The target: from the first blank to the next one.
  const qsizetype target = aLine.indexOf(' ');
  if (target < 0) return {};
  qsizetype end = aLine.indexOf(' ', target + 1);
  if (end < 0) end = aLine.size();
  const qsizetype query = aLine.sliced(0, end).indexOf('?', target);
  if (query < 0) return {};
  for (qsizetype at = query + 1; at < end;) {
    qsizetype next = aLine.indexOf('&', at);
    if (next < 0 || next > end) next = end;
    const QByteArrayView item = aLine.sliced(at, next - at);
    if (item.size() > aName.size() && item[aName.size()] == '=' &&
        qstrnicmp(item.data(), aName.size(), aName.data(), aName.size()) == 0)
      return item.sliced(aName.size() + 1);
    at = next + 1;
  }
  return {};
}

// Empty when there is none or it is percent-encoded (then the request is taken for light).
QString TCustomGXServer::SerialNumberOfRequestLine(QByteArrayView aLine) {
  const QByteArrayView sn = ParameterOfRequestLine(aLine, "SN");
  return sn.isEmpty() || sn.contains('%') ? QString() : QString::fromLatin1(sn);
}

bool TCustomGXServer::UploadAlwaysTaken(QByteArrayView aLine) {
  const QByteArrayView table = ParameterOfRequestLine(aLine, "table");
  return table.compare("ATTLOG", Qt::CaseInsensitive) != 0 && table.compare("rtlog", Qt::CaseInsensitive) != 0;
}

bool TCustomGXServer::UploadTakenWhenBehind(const TZKTecoPushDeviceList &aList, QByteArrayView aLine) {
  return UploadAlwaysTaken(aLine) || (aList.HasDeferred() && aList.Deferred(SerialNumberOfRequestLine(aLine)));
}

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

TCustomGXServer::TCustomGXServer(TqvkClock &aClock)
    : TCustomGXServer(TGXServerConfig::Load(GetSettingsFileName()), aClock) {}

TCustomGXServer::TCustomGXServer(const TGXServerConfig &aConfig, TqvkClock &aClock)
    : FContext(std::make_shared<TGXServerContext>(aConfig, aClock)) {
  RaiseOpenFileLimit();
  TqvkSQLiteWorkerOptions workers;
  workers.MaxAddedColumns = aConfig.MaxAddedColumns;
  // What the databases report (a file vanished, one set aside as damaged) reaches the debug log
  // too, not only standard error.
  workers.OnReport = [context = FContext](const QString &aText) { context->AddDatabaseReport(aText); };
  FWorkers = std::make_unique<TqvkSQLiteWorkers>(aClock, workers);
  FServer = std::make_unique<TGXHTTPServer>(aClock);
  FServer->SetBubble(true);
  FServer->SetFirstCoincidence(true);
  // Terminals' start-ups pause while this server's heavy requests wait for threads: those of other
  // start-ups, not the records of terminals already running (a start-up never waits behind them;
  // its replies go ahead of them, below).
  FContext->SetBacklogProbe([server = FServer.get()] { return server->HeavyBacklog(); },
                            [server = FServer.get()] { return server->RecordBacklog(); });
  FServer->SetOnStatus([this](TqvkTCPBlockSocket *s, TqvkHookServerReason r, const QString &v) { ServerStatus(s, r, v); });
  // A terminal's poll is answered from memory; uploads, start-ups and client commands store and
  // read. The polls are served on the connection threads as they come and the rest on threads of
  // a lower priority (as low as the database workers'), so that a burst of the others (thousands
  // of terminals starting at once) delays neither a poll nor a waiting command's delivery.
  FServer->SetLightExchangeThreads(1);
  FServer->SetHeavyExchangeNice(FWorkers->Options().WorkerNice);
  // Under a task limit (a service manager's TasksMax) the threads without which nothing is served
  // come first, before the databases' workers and the other threads take what the limit leaves;
  // a limit that leaves not even these ends the start with the reason.
  if (!FServer->PrestartExchangeThreads())
    throw std::runtime_error("no connection thread could be started (is a task limit such as TasksMax too low?)");

  FPushSDKDomain = std::make_unique<TZKTecoPushSDKDomain>(*FWorkers, FContext);
  FPushSDKDomain->DeviceList()->SetOnStatus(
      [this](TZKTecoPushDevice *aDevice, bool aConnected) { DeviceListStatus(aDevice, aConnected); });

  FGatrixDomain = std::make_unique<TGatrixDomain>(*FWorkers, FContext);

  FServer->OnNoAction = [this](TqvkTCPBlockSocket *s, TqvkTCPData *d) { return ServerNoAction(s, d); };
  FServer->OnGETAction = [this](TqvkTCPBlockSocket *s, TqvkHTTPData *d, const QByteArray &a) {
    return ServerGETAction(s, d, a);
  };
  FServer->OnPOSTAction = [this](TqvkTCPBlockSocket *s, TqvkHTTPData *d, const QByteArray &a) {
    return ServerPOSTAction(s, d, a);
  };

  FPushSDKDomain->SetServer(FServer.get());
  FGatrixDomain->SetServer(FServer.get());
  FServer->SetHeadTimeout(aConfig.HeadTimeout);
  FServer->SetMinBodyRate(aConfig.MinBodyRate);
  FServer->SetBodyLimit("/iclock/", aConfig.MaxUploadSize);
  FServer->SetBodyLimit("/gatrix/", aConfig.MaxRequestSize);
  FServer->SetMaxBodiesInFlight(aConfig.MaxBodiesInFlight);
  FServer->SetMaxHeadsInFlight(aConfig.MaxHeadsInFlight);
  FServer->SetMaxAnswersInFlight(aConfig.MaxAnswersInFlight);
  // The polls (see above).
  FServer->SetLightRequests({"GET /iclock/getrequest?", "GET /iclock/getrequest ", "GET /iclock/ping?",
                             "GET /iclock/ping "});
  // Except the first poll of a terminal loaded at start (after a restart, thousands at once): it
  // opens the terminal's database, which would hold the light thread from every other poll.
  FServer->SetLightCheck([list = FPushSDKDomain->DeviceList()](QByteArrayView aLine) {
    return !list->HasDeferred() || !list->Deferred(SerialNumberOfRequestLine(aLine));
  });
  // A terminal's reply to a command goes ahead of its uploads: the terminal gets its next
  // command (a start-up item, a client's) only once the reply is taken, one poll interval after
  // the other, and a client may be waiting for it.
  FServer->SetUrgentRequests({"POST /iclock/devicecmd?", "POST /iclock/devicecmd "});
  // A client's request may wait long for its peer (a list it does not read, a terminal's reply):
  // clients never take the last kept heavy threads, so that a terminal's upload is served
  // whatever the clients do.
  FServer->SetBoundedRequests({"GET /gatrix", "POST /gatrix"});
  FServer->SetRecordRequests({"POST /iclock/cdata?", "POST /iclock/cdata "});
  // More terminals uploading than the cores can store: an upload of punches or access events that
  // would wait behind that many others is turned away at once (503; the terminal keeps them and
  // sends them with its next upload), so that every upload, and the terminal's poll after it,
  // waits a fraction of a second instead of a queue of thousands that outgrows the terminals'
  // time-out (a start-up's next command waits for that poll), and the records come in fewer,
  // larger uploads. The other tables (users, templates, a query's answer) are always taken.
  FServer->SetMaxRecordBacklog(cMaxRecordBacklog);
  // Nor the upload of a terminal loaded at start and not opened yet (after a restart, thousands at
  // once): it opens the terminal's database, as its poll would instead, and turned away it would
  // only send that poll sooner, among the requests a start-up waits behind.
  FServer->SetRecordKeepCheck(
      [list = FPushSDKDomain->DeviceList()](QByteArrayView aLine) { return UploadTakenWhenBehind(*list, aLine); });
}

TCustomGXServer::~TCustomGXServer() {
  // Connection threads blocked on a terminal's reply give up first, so that the HTTP server's wait
  // for its exchanges ends soon; then the HTTP server goes: no exchange may reach a domain that is
  // being freed.
  if (FGatrixDomain) FGatrixDomain->Shutdown();
  // The terminals no longer read how far the server is behind once it goes.
  FContext->SetBacklogProbe(nullptr);
  FServer.reset();
  // Queued terminal commands live in memory only: what no terminal fetched is gone with the
  // server, and said so.
  if (FPushSDKDomain) LogUnsentCommands();
  // No request comes any more: the terminals' databases are closed by the database workers side by
  // side before they are freed one by one (each close waits for the disk).
  FWorkers->CloseIdleConnections(60000);
  FPushSDKDomain.reset();
  FGatrixDomain.reset();
  // What the confirmations of records cost in disk flushes (grouped: see TqvkSQLiteFlusher).
  if (const qint64 refused = TqvkCustomHTTPServer::RecordRequestsRefused(); refused > 0)
    qInfo().noquote() << QStringLiteral("Uploads turned away while %1 others waited: %2 (their terminals sent them again)")
                             .arg(FServer ? FServer->MaxRecordBacklog() : cMaxRecordBacklog)
                             .arg(refused);
  const TqvkSQLiteFlusher::TCounts f = TqvkSQLiteFlusher::Counts();
  if (f.Requests > 0)
    qInfo().noquote() << QStringLiteral("Disk flushes before confirmations: %1 commits confirmed, %2 files flushed, "
                                        "%3 ms a flush on average, %4 failed")
                             .arg(f.Requests)
                             .arg(f.Flushes)
                             .arg(f.Flushes > 0 ? double(f.FlushNs) / 1e6 / double(f.Flushes) : 0.0, 0, 'f', 2)
                             .arg(f.Failures);
}

void TCustomGXServer::LogUnsentCommands() {
  for (TZKTecoPushDevice *d : FPushSDKDomain->DeviceList()->Devices()) {
    TZKTecoPushDeviceExchanger *e = d ? d->ExistingExchanger() : nullptr;
    if (!e) continue;
    int commands = 0, lines = 0;
    for (const TZKTecoPushDeviceCommandItemPtr &item : e->CommandList()->Items()) {
      if (!item || item->Status() != zkWaiting) continue;
      ++commands;
      lines += item->Count();
    }
    if (commands == 0) continue;
    const QString text = QStringLiteral("Terminal %1: %2 queued command(s) of %3 line(s) not sent; queued commands do "
                                        "not survive a restart")
                             .arg(d->SerialNumber())
                             .arg(commands)
                             .arg(lines);
    qWarning().noquote() << text;
    FContext->AddPushLog({d->SerialNumber(), QStringLiteral("Shutdown"), QStringLiteral("ERROR!!!"), text});
  }
}

int TCustomGXServer::ActionNumber(const QByteArray &aAction) {
  bool ok = false;
  const int n = QByteArrayView(aAction).trimmed().toInt(&ok, 10);
  return ok ? n : -1;
}

void TCustomGXServer::ServerStatus(TqvkTCPBlockSocket *Sender, TqvkHookServerReason Reason, const QString &Value) {
  if (Reason != SHR_Warning || !FGatrixDomain) return;
  const QString bind = Sender ? Sender->BindAddress() : QString();
  FGatrixDomain->ServerStatusEvent(bind + QLatin1Char('\t') + Value);
}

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
