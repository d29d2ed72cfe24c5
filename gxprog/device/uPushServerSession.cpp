#include "uPushServerSession.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

#include "DeviceConfUnt.h"
#include "ZKTecoDeviceUnt.h"
#include "uLocalAddresses.h"
#include "uPing.h"
#include "uProcesses.h"
#include "uClockWait.h"
#include "uBIOPushGXServerConnection.h"
#include "uGXProgSettings.h"
#include "uZKPushSDK.h"

namespace {

const QString cServerName = QStringLiteral("gxserver");
constexpr int ZK_PUSH_DEVICE_LIST = 4096;
constexpr int ZK_DIE = 53;
// The number the log has always shown for the poll's news of the server's state (the server never
// sends it).
constexpr int cServerStateCommand = 311;
// The utility's own request of the server's device list, queued behind the events held.
constexpr int cRefreshDeviceList = 4099;

QString ProcComm(qint64 aPid) {
  QFile f(QStringLiteral("/proc/%1/comm").arg(aPid));
  if (!f.open(QIODevice::ReadOnly)) return QString();
  return QString::fromLocal8Bit(f.readAll()).trimmed();
}

// An ended process that nobody has reaped yet still has its entry: it runs no more.
bool IsZombie(qint64 aPid) {
  QFile f(QStringLiteral("/proc/%1/stat").arg(aPid));
  if (!f.open(QIODevice::ReadOnly)) return true;
  const QByteArray stat = f.readAll();
  const qsizetype close = stat.lastIndexOf(')');
  return close < 0 || close + 2 >= stat.size() || stat[close + 2] == 'Z' || stat[close + 2] == 'X';
}

} // namespace

// ------------------------------------------------------------------------------------------------

TPushServerOS TPushServerOS::System() {
  TPushServerOS os;
  os.LocalIPList = [] { return GetLocalInterfaceList(); };
  os.ProcessCount = [](const QString &aName) { return GetProcessCount(aName); };
  os.StartProcess = [](const QString &aProgram, const QStringList &aArgs, const QString &aFolder, qint64 &vPid) {
    return QProcess::startDetached(aProgram, aArgs, aFolder, &vPid);
  };
  os.ProcessAlive = [](qint64 aPid) {
    if (aPid <= 0 || ::kill(pid_t(aPid), 0) != 0 || IsZombie(aPid)) return false;
    // A reused id of another program is not the server.
    return ProcComm(aPid).compare(cServerName, Qt::CaseInsensitive) == 0;
  };
  os.KillProcess = [](qint64 aPid) { return aPid > 0 && ::kill(pid_t(aPid), SIGKILL) == 0; };
  os.Ping = [](const QString &aHost, int aMs) { return PingHost(aHost, aMs); };
  return os;
}

// ------------------------------------------------------------------------------------------------

TPushServerSession::TPushServerSession(TGXProgSettings &aSettings, const QString &aExePath, TqvkClock &aClock,
                                       TPushServerOS aOS, QObject *aParent)
    : QObject(aParent), FSettings(&aSettings), FExePath(aExePath), FClock(aClock), FOS(std::move(aOS)),
      FPoll(std::make_shared<TPollState>()) {
  setObjectName(QStringLiteral("PushServerSession"));
  qRegisterMetaType<TPushServerEvent>();
  qRegisterMetaType<TPushPollItems>();
  Apply(aSettings.Push);
  // Every client of this session (the poll, the requests, the devices' transports) signs and
  // checks the server as [PUSH] says.
  TBIOAPIClientSettings client;
  client.Load(aSettings.Push);
  FPushSession->SetSettings(client);
  FWatchdog = new QTimer(this);
  FWatchdog->setInterval(500);
  connect(FWatchdog, &QTimer::timeout, this, &TPushServerSession::WatchdogTick);
  // One event a tick, while connected.
  FDispatcher = new QTimer(this);
  FDispatcher->setInterval(500);
  connect(FDispatcher, &QTimer::timeout, this, &TPushServerSession::DispatchTick);
  connect(this, &TPushServerSession::Polled, this, &TPushServerSession::TakePolled, Qt::QueuedConnection);
}

TPushServerSession::~TPushServerSession() {
  // The last requests of a session that goes show no overlay.
  FClosing = true;
  FWatchdog->stop();
  FDispatcher->stop();
  StopPoll();
  StopServer(false);
  BioApiList.reset();
}

int TPushServerSession::GraceTimeMs(int aValue) {
  int ms = aValue < 0 ? 0 : aValue < 1000 ? aValue * 1000 : aValue;
  return ms > 10000 ? 5000 : ms;
}

bool TPushServerSession::FormatParams(const QString &aTemplate, const QStringList &aValues, QString &vResult) {
  vResult.clear();
  int next = 0;
  for (int i = 0; i < aTemplate.size(); ++i) {
    const QChar c = aTemplate[i];
    if (c != QLatin1Char('%')) {
      vResult += c;
      continue;
    }
    if (i + 1 >= aTemplate.size()) return false;
    const QChar k = aTemplate[++i].toLower();
    if (k == QLatin1Char('%')) vResult += c;
    else if (k == QLatin1Char('s') && next < aValues.size()) vResult += aValues[next++];
    else return false;
  }
  return true;
}

bool TPushServerSession::WaitFor(const std::function<bool()> &aDone, int aMs) {
  return !ClockWait(FClock, aMs, aDone, WhileWaiting);
}

void TPushServerSession::Log(const QString &aText) { emit LogLine(aText); }

void TPushServerSession::Apply(const TGXProgPushSettings &aSettings) {
  FApplied = aSettings;
  FKillIfNotRespondingLater = GraceTimeMs(aSettings.CloseIfNotRespondingLater);
  FPoll->PollInterval = aSettings.PollInterval;
}

// With no address applied, the requests go where the poll goes.
QString TPushServerSession::CurrentAddress() const {
  return FApplied.Address.isEmpty() ? FPollAddress : FApplied.Address;
}

QString TPushServerSession::GetServerParams() const {
  // The template is put into an existing file for the installer to edit.
  return FSettings->WriteMissingParams() ? FSettings->Push.Params : TGXProgPushSettings::DefaultParams();
}

// ------------------------------------------------------------------------------------------------
// The local server

bool TPushServerSession::IsLocalHost(const QString &aText) const {
  const TAddress a = TBIOAPIPushClient::parseURL(aText);
  return !a.Host.isEmpty() && FOS.LocalIPList().contains(a.Host);
}

bool TPushServerSession::EnsureLocalServer(const TAddress &a) {
  return FOS.ProcessCount(cServerName) > 0 || StartServerProcess(a);
}

bool TPushServerSession::StartServerProcess(const TAddress &a) {
  QString params;
  if (!FormatParams(GetServerParams(), {a.Protocol, a.Host, a.Port}, params)) {
    if (FHost) FHost->TellError(QStringLiteral("Ошибка обработки параметров командной строки. Запуск GXServer невозможен!"));
    return false;
  }
  FParams = params;
  Log(QStringLiteral("1@Запуск локального GXServer"));
  const QString program = QDir(FExePath).filePath(cServerName);
  qint64 pid = 0;
  if (QFileInfo(program).isExecutable() && FOS.StartProcess(program, QProcess::splitCommand(params), FExePath, pid)) {
    Log(QStringLiteral("1@Программный модуль GXServer успешно запущен"));
    FServerPid = pid;
    WaitFor([] { return false; }, StartWaitMs);
    FGXServerDie = true;
    return true;
  }
  // The codes of the system's program start: 2 the program file is missing, 0 any other failure.
  const int code = QFileInfo::exists(program) ? 0 : 2;
  Log(QStringLiteral("1@В процесссе запуска GXServer произошла ошибка, код - ") + QString::number(code));
  return false;
}

void TPushServerSession::StartWatchdog(bool aGXServerDie) {
  FGXServerDie = aGXServerDie;
  if (aGXServerDie) FWatchdog->start();
}

void TPushServerSession::WatchdogTick() {
  FWatchdog->stop();
  // Only a server of this machine is started here, and the state shown stays as it is: a server
  // on another machine is neither started nor checked by the watchdog.
  const QString address = CurrentAddress();
  if (FGXServerDie && !FStopping && IsLocalHost(address) && FOS.ProcessCount(cServerName) == 0)
    StartServerProcess(TBIOAPIPushClient::parseURL(address));
  if (!FStopping) FWatchdog->start();
}

bool TPushServerSession::OwnServerRunning() const { return FServerPid > 0 && FOS.ProcessAlive(FServerPid); }

bool TPushServerSession::StopServer(bool aAsk) {
  Log(QStringLiteral("1@Завершение работы с GXServer"));
  // Only the process this utility started is stopped, and only while it runs.
  if (!FGXServerDie || !OwnServerRunning()) return true;
  if (aAsk && FHost && !FHost->Ask(QStringLiteral("Завершить работу сервера?"))) return false;
  // The watchdog must not start the server again while it ends.
  FStopping = true;
  FWatchdog->stop();
  QString reply;
  sendCommand(QStringLiteral("CommandID=") + QString::number(ZK_DIE), reply);
  bool ended = true;
  if (FKillIfNotRespondingLater > 0) {
    const qint64 pid = FServerPid;
    ended = WaitFor([this, pid] { return !FOS.ProcessAlive(pid); }, FKillIfNotRespondingLater);
    if (!ended) {
      FOS.KillProcess(pid);
      ended = WaitFor([this, pid] { return !FOS.ProcessAlive(pid); }, KillWaitMs);
    }
    if (!ended) {
      const QString text = QStringLiteral("Не удалось завершить работу GXServer (процесс %1).").arg(pid);
      Log(QStringLiteral("2@") + text);
      if (aAsk && FHost) FHost->TellError(text);
    }
  }
  if (ended) FServerPid = 0;
  FGXServerDie = false;
  FStopping = false;
  return true;
}

// ------------------------------------------------------------------------------------------------
// Connection and requests

void TPushServerSession::SetState(TPushServerState aState) {
  FPushServerState = aState;
  FPoll->State = aState;
}

void TPushServerSession::MarkUnreachable() { SetState(TPushServerState::Unreachable); }

void TPushServerSession::Connect(const QString &aAddress) {
  Log(QStringLiteral("1@Соединение с GXServer (") + TBIOAPIPushClient::parseURL(aAddress).Address +
      QStringLiteral(") устанавливается"));
  StopPoll();
  FPoll = std::make_shared<TPollState>();
  FPoll->PollInterval = FApplied.PollInterval;
  FPoll->State = FPushServerState;
  FPoll->TimeoutMs = FRequestTimeoutMs;
  FPollAddress = aAddress;
  FPollThread = std::thread(&TPushServerSession::ReceiveLoop, this, ++FPollNumber, FPoll, FPushSession, aAddress);
  FWatchdog->start();
  FDispatcher->start();
}

void TPushServerSession::Disconnect(const QString &aAddress) {
  FWatchdog->stop();
  StopPoll();
  BioApiList.reset();
  MarkUnreachable();
  Log(QStringLiteral("1@Соединение с GXServer (") + TBIOAPIPushClient::parseURL(aAddress).Address +
      QStringLiteral(") прервано"));
  emit TerminalStatusChanged(0, TPushTerminalStatus::Lost);
  FDispatcher->stop();
}

void TPushServerSession::Halt() {
  FWatchdog->stop();
  FDispatcher->stop();
}

bool TPushServerSession::sendCommand(const QString &AValue, QString &vReply) {
  if (FRequestBusy) return false;
  FRequestBusy = true;
  const QString address = CurrentAddress();
  if (BioApiList && !address.contains(BioApiList->ServerAddress())) BioApiList.reset();
  if (!BioApiList) BioApiList = std::make_unique<TBIOAPIPushClient>(QStringLiteral("GXprog"), address, FPushSession.get());
  BioApiList->SetTimeout(FRequestTimeoutMs);
  BioApiList->SetAbortFlag(FRequestAbort);
  FRequestAbort->store(false);
  TBIOAPIPushClient *client = BioApiList.get();
  bool sent = false;
  int status = 0;
  QString reply;
  // Off the caller's thread, under the overlay of the window it was asked from; the client's own
  // time-out or the overlay's Cancel ends the request.
  const auto work = [&] { sent = client->Send(smReceive, AValue, reply, status); };
  const auto cancel = [abort = FRequestAbort] { abort->store(true); };
  if (FHost) FHost->RunWork(QStringLiteral("Запрос к GXServer"), work, cancel, !FClosing);
  else work();
  FRequestBusy = false;
  if (!sent || status != 200) return false;
  const QString t = reply.trimmed();
  if (!t.isEmpty() && t != QLatin1String("[]")) vReply = reply;
  return true;
}

bool TPushServerSession::RefreshDeviceList() {
  if (FPushServerState != TPushServerState::Reachable) return false;
  Queue(TPushServerEvent{cRefreshDeviceList, 0, QStringLiteral("0"), QString()});
  return true;
}

void TPushServerSession::RequestDeviceList() {
  QString reply;
  if (sendCommand(QStringLiteral("CommandID=") + QString::number(ZK_PUSH_DEVICE_LIST), reply) && FPushConf) {
    if (FPushConf->LoadConfigFromString(reply, true, tpPush) > 0) emit DeviceListRead();
  }
}

void TPushServerSession::StopPoll() {
  FPoll->Cancel = true;
  FPoll->Abort->store(true);
  FPoll->Wake.notify_all();
  if (FPollThread.joinable()) FPollThread.join();
  // What the poll read is dropped with it, also what is still on its way (TakePolled).
  ++FPollNumber;
  FEvents.clear();
}

void TPushServerSession::CancelReceive() {
  FDispatcher->stop();
  StopPoll();
}

void TPushServerSession::ReceiveLoop(TPushServerSession *aSession, quint64 aPoll, std::shared_ptr<TPollState> aState,
                                     TPushSessionStateRef aPushSession, QString aAddress) {
  if (aState->Pause) return;
  // A new session id, which the session's transports take from now on.
  TBIOAPIPushClient client(QStringLiteral("GXprog"), aAddress, QString(), aPushSession->Settings());
  client.SetTimeout(aState->TimeoutMs);
  client.SetAbortFlag(aState->Abort);
  aPushSession->SetSessionID(client.SessionID());
  for (;;) {
    {
      // The session lives while this thread runs, and its clock longer.
      const TqvkClock &clock = aSession->Clock();
      const std::int64_t until = clock.MonotonicNs() + std::int64_t(aState->PollInterval.load()) * 1000000;
      std::unique_lock<std::mutex> g(aState->Lock);
      clock.WaitUntil(g, aState->Wake, until, [&aState] { return aState->Cancel.load(); });
    }
    if (aState->Cancel) return;
    QString reply;
    int status = 0;
    const bool sent = client.Send(smReceive, QString(), reply, status);
    if (aState->Cancel) return;
    // The state is told after every answer until the session has seen it (it tells only a change).
    TPushPollItems items;
    const TPushServerState seen = sent && status == 200 ? TPushServerState::Reachable : TPushServerState::Unreachable;
    if (aState->State != seen) items << seen;
    const QString t = reply.trimmed();
    if (!t.isEmpty() && t != QLatin1String("[]")) {
      TTZKPushRespoceList list(reply);
      for (int i = 0; i < list.Count(); ++i) {
        const TZKPushRespoce *e = list.GetItem(i);
        items << TPushServerEvent{e->CommandID(), e->DeviceID(), e->Param(), e->Data()};
      }
    }
    // The session lives while this thread runs (StopPoll joins it before the session goes).
    if (!items.isEmpty()) emit aSession->Polled(aPoll, items);
  }
}

// ------------------------------------------------------------------------------------------------
// Dispatcher

void TPushServerSession::TakePolled(quint64 aPoll, const TPushPollItems &aItems) {
  if (aPoll != FPollNumber) return;
  for (const TPushPollItem &i : aItems) FEvents.push_back(i);
}

void TPushServerSession::DispatchTick() {
  // A handler that waits for the server lets the event loop run: no tick meanwhile.
  FDispatcher->stop();
  DispatchOne();
  if (Receiving()) FDispatcher->start();
}

bool TPushServerSession::DispatchOne() {
  // While the current device is in use, a device list loaded or a device let go would pull it from
  // under the operation: the events wait for its end.
  if (FEvents.empty() || FPoll->Pause || (DeviceBusy && DeviceBusy())) return false;
  const TPushPollItem item = FEvents.front();
  FEvents.pop_front();
  if (const auto *state = std::get_if<TPushServerState>(&item)) Dispatch(*state);
  else Dispatch(std::get<TPushServerEvent>(item));
  return true;
}

void TPushServerSession::Dispatch(TPushServerState aState) {
  // The poll tells the state after every answer until it is seen: only a change is announced.
  if (aState == FPushServerState || aState == TPushServerState::Unknown) return;
  Log(QStringLiteral("1@Обработка команды - ") + QString::number(cServerStateCommand));
  if (aState == TPushServerState::Unreachable) {
    Log(QStringLiteral("1@GXServer отключен"));
    MarkUnreachable();
    emit TerminalStatusChanged(0, TPushTerminalStatus::Lost);
  } else {
    Log(QStringLiteral("1@GXServer подключен"));
    SetState(TPushServerState::Reachable);
    RequestDeviceList();
  }
}

void TPushServerSession::Dispatch(const TPushServerEvent &aEvent) {
  // Events the server cannot have meant are dropped unsaid.
  if (aEvent.CommandID <= 0) return;
  const int command = aEvent.CommandID;
  Log(command == 3000 ? QStringLiteral("1@Сообщение: ") + aEvent.Param
                      : QStringLiteral("1@Обработка команды - ") + QString::number(command));
  switch (command) {
  case 7:
  case 17:
  case 18:
  case 41:
  case 141:
  case 142:
    // Enrolment results go to the current device's transport.
    emit TerminalEvent(aEvent);
    break;
  case 31: {
    // The low 16 bits carry the status; the build number above them is not an action.
    const int status = aEvent.Param.toInt() & 0xFFFF;
    int row = 0;
    if (status == int(TPushTerminalStatus::Lost) && FPushConf && FPushConf->FindDeviceByToken(aEvent.DeviceID, row)) {
      TBIODevice *d = FPushConf->ConfigList()->Object(row);
      Log(QStringLiteral("1@Потеряна связь с прибором: ") + (d ? d->Alias() : QString()));
      emit TerminalStatusChanged(aEvent.DeviceID, TPushTerminalStatus::Lost);
    } else if (status == int(TPushTerminalStatus::Online) && FPushConf) {
      if (FPushConf->LoadConfigFromString(aEvent.Data, false, tpPush) > 0) emit DeviceListRead();
    }
    break;
  }
  case cRefreshDeviceList:
    RequestDeviceList();
    break;
  default:
    break;
  }
}
