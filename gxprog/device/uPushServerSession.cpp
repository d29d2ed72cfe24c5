#include "uPushServerSession.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

#include "DeviceConfUnt.h"
#include "ZKTecoDeviceUnt.h"
#include "kutil.h"
#include "uBIOPushGXServerConnection.h"
#include "uGXProgSettings.h"
#include "uZKPushSDK.h"

namespace {

const QString cServerName = QStringLiteral("gxserver");
constexpr int ZK_PUSH_DEVICE_LIST = 4096;
constexpr int ZK_DIE = 53;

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

QString PushEventLine(int aCommandID, int aDeviceID, const QString &aParam, const QString &aData) {
  return QString::number(aCommandID) + QChar(0) + QString::number(aDeviceID) + QChar(0) + aParam + QLatin1Char('=') + aData;
}

// ------------------------------------------------------------------------------------------------

TPushServerSession::TPushServerSession(TGXProgSettings &aSettings, const QString &aExePath, TPushServerOS aOS,
                                       QObject *aParent)
    : QObject(aParent), FSettings(&aSettings), FExePath(aExePath), FOS(std::move(aOS)),
      FPoll(std::make_shared<TPollState>()) {
  setObjectName(QStringLiteral("PushServerSession"));
  FKillIfNotRespondingLater = GraceTimeMs(aSettings.Push.CloseIfNotRespondingLater);
  // Every client of this session (the poll, the requests, the devices' transports) signs and
  // checks the server as [PUSH] says.
  TBIOAPIClientSettings client;
  client.Load(aSettings.Push);
  FPushSession->SetSettings(client);
  FWatchdog = new QTimer(this);
  FWatchdog->setObjectName(QStringLiteral("tmrTimer"));
  FWatchdog->setInterval(500);
  connect(FWatchdog, &QTimer::timeout, this, &TPushServerSession::WatchdogTick);
  FDispatcher = new QTimer(this);
  FDispatcher->setObjectName(QStringLiteral("tmrListReceive"));
  FDispatcher->setInterval(500);
  connect(FDispatcher, &QTimer::timeout, this, &TPushServerSession::DispatchOne);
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

bool TPushServerSession::WaitProcessing(const std::function<bool()> &aDone, int aMs) {
  QElapsedTimer t;
  t.start();
  for (;;) {
    if (aDone()) return true;
    if (t.elapsed() >= aMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
}

void TPushServerSession::Log(const QString &aText) {
  if (OnLogLine) OnLogLine(aText);
}

QString TPushServerSession::CurrentAddress() const { return Address ? Address() : FPollAddress; }

QString TPushServerSession::GetServerParams() const {
  // The template is put into an existing file for the installer to edit.
  return FSettings->WriteMissingParams() ? FSettings->Push.Params : TGXProgPushSettings::DefaultParams();
}

void TPushServerSession::SetPollInterval(int aMs) {
  FPollInterval = aMs;
  FPoll->PollInterval = aMs;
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
    if (TellError) TellError(QStringLiteral("Ошибка обработки параметров командной строки. Запуск GXServer невозможен!"));
    return false;
  }
  FParams = params;
  Log(QStringLiteral("1@Запуск локального GXServer"));
  const QString program = QDir(FExePath).filePath(cServerName);
  qint64 pid = 0;
  if (QFileInfo(program).isExecutable() && FOS.StartProcess(program, QProcess::splitCommand(params), FExePath, pid)) {
    Log(QStringLiteral("1@Программный модуль GXServer успешно запущен"));
    FServerPid = pid;
    WaitProcessing([] { return false; }, StartWaitMs);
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
  if (aAsk && Ask && !Ask(QStringLiteral("Завершить работу сервера?"))) return false;
  // The watchdog must not start the server again while it ends.
  FStopping = true;
  FWatchdog->stop();
  QString reply;
  sendCommand(QStringLiteral("CommandID=") + QString::number(ZK_DIE), reply);
  bool ended = true;
  if (FKillIfNotRespondingLater > 0) {
    const qint64 pid = FServerPid;
    ended = WaitProcessing([this, pid] { return !FOS.ProcessAlive(pid); }, FKillIfNotRespondingLater);
    if (!ended) {
      FOS.KillProcess(pid);
      ended = WaitProcessing([this, pid] { return !FOS.ProcessAlive(pid); }, KillWaitMs);
    }
    if (!ended) {
      const QString text = QStringLiteral("Не удалось завершить работу GXServer (процесс %1).").arg(pid);
      Log(QStringLiteral("2@") + text);
      if (aAsk && TellError) TellError(text);
    }
  }
  if (ended) FServerPid = 0;
  FGXServerDie = false;
  FStopping = false;
  return true;
}

// ------------------------------------------------------------------------------------------------
// Connection and requests

void TPushServerSession::MarkUnreachable() {
  FPushServerState = 250;
  FPoll->State = 250;
}

void TPushServerSession::Connect(const QString &aAddress) {
  Log(QStringLiteral("1@Соединение с GXServer (") + TBIOAPIPushClient::parseURL(aAddress).Address +
      QStringLiteral(") устанавливается"));
  StopPoll();
  FPoll = std::make_shared<TPollState>();
  FPoll->PollInterval = FPollInterval;
  FPoll->State = FPushServerState;
  FPoll->TimeoutMs = FRequestTimeoutMs;
  FPollAddress = aAddress;
  FPollThread = std::thread(&TPushServerSession::ReceiveLoop, FPoll, FPushSession, aAddress);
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
  if (OnDeviceAction) OnDeviceAction(0, 250);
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
  if (RunWork) RunWork(QStringLiteral("Запрос к GXServer"), work, cancel, !FClosing);
  else work();
  FRequestBusy = false;
  if (!sent || status != 200) return false;
  const QString t = reply.trimmed();
  if (!t.isEmpty() && t != QLatin1String("[]")) vReply = reply;
  return true;
}

bool TPushServerSession::RefreshDeviceList() {
  if (FPushServerState != 251) return false;
  Queue(PushEventLine(4099, 0, QStringLiteral("0"), QString()));
  return true;
}

void TPushServerSession::RequestDeviceList() {
  QString reply;
  if (sendCommand(QStringLiteral("CommandID=") + QString::number(ZK_PUSH_DEVICE_LIST), reply) && FPushConf) {
    if (FPushConf->LoadConfigFromString(reply, true, tpPush) > 0 && OnDeviceListReaded) OnDeviceListReaded();
  }
}

void TPushServerSession::Queue(const QString &aLine) {
  std::lock_guard<std::mutex> g(FPoll->Lock);
  FPoll->ListCommand << aLine;
}

int TPushServerSession::QueuedLines() const {
  std::lock_guard<std::mutex> g(FPoll->Lock);
  return int(FPoll->ListCommand.size());
}

void TPushServerSession::StopPoll() {
  FPoll->Cancel = true;
  FPoll->Abort->store(true);
  FPoll->Wake.notify_all();
  if (FPollThread.joinable()) FPollThread.join();
  std::lock_guard<std::mutex> g(FPoll->Lock);
  FPoll->ListCommand.clear();
}

void TPushServerSession::CancelReceive() {
  FDispatcher->stop();
  StopPoll();
}

void TPushServerSession::ReceiveLoop(std::shared_ptr<TPollState> aState, TPushSessionStateRef aSession,
                                     QString aAddress) {
  if (aState->Pause) return;
  // A new session id, which the session's transports take from now on.
  TBIOAPIPushClient client(QStringLiteral("GXprog"), aAddress, QString(), aSession->Settings());
  client.SetTimeout(aState->TimeoutMs);
  client.SetAbortFlag(aState->Abort);
  aSession->SetSessionID(client.SessionID());
  auto queue = [&aState](const QString &aLine) {
    std::lock_guard<std::mutex> g(aState->Lock);
    aState->ListCommand << aLine;
  };
  for (;;) {
    {
      std::unique_lock<std::mutex> g(aState->Lock);
      aState->Wake.wait_for(g, std::chrono::milliseconds(aState->PollInterval.load()),
                            [&aState] { return aState->Cancel.load(); });
    }
    if (aState->Cancel) return;
    QString reply;
    int status = 0;
    const bool sent = client.Send(smReceive, QString(), reply, status);
    if (aState->Cancel) return;
    if (sent && status == 200) {
      if (aState->State != 251) queue(PushEventLine(311, 0, QStringLiteral("251"), QString()));
    } else if (aState->State != 250) {
      queue(PushEventLine(311, 0, QStringLiteral("250"), QString()));
    }
    const QString t = reply.trimmed();
    if (!t.isEmpty() && t != QLatin1String("[]")) {
      TTZKPushRespoceList list(reply);
      for (int i = 0; i < list.Count(); ++i) {
        const TZKPushRespoce *e = list.GetItem(i);
        queue(PushEventLine(e->CommandID(), e->DeviceID(), e->Param(), e->Data()));
      }
    }
  }
}

// ------------------------------------------------------------------------------------------------
// Dispatcher

void TPushServerSession::DispatchOne() {
  // While the current device is in use, a device list loaded or a device let go would pull it from
  // under the operation: the lines wait for its end.
  if (FPoll->Pause || (DeviceBusy && DeviceBusy())) return;
  FDispatcher->stop();
  QString line;
  {
    std::lock_guard<std::mutex> g(FPoll->Lock);
    if (!FPoll->ListCommand.isEmpty()) line = FPoll->ListCommand.takeFirst();
  }
  if (!line.isEmpty()) {
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    const QString head = eq < 0 ? line : line.left(eq);
    const QString data = eq < 0 ? QString() : line.mid(eq + 1);
    const QStringList parts = head.split(QChar(0));
    bool ok = false;
    const int command = parts.size() == 3 ? parts[0].toInt(&ok) : 0;
    const int param = ok ? parts[2].toInt() : 0;
    // The poll tells the state after every answer until it is seen: only a change is announced.
    if (command == 311 && param == FPushServerState) ok = false;
    if (ok && command > 0) {
      const int deviceID = parts[1].toInt();
      Log(command == 3000 ? QStringLiteral("1@Сообщение: ") + parts[2]
                          : QStringLiteral("1@Обработка команды - ") + QString::number(command));
      // Held for the tick: whatever the handlers below do to the lists, the device stays.
      const std::shared_ptr<TBIODevice> current = CurrentDevice ? CurrentDevice() : nullptr;
      switch (command) {
      case 7:
      case 17:
      case 18:
      case 41:
      case 141:
      case 142:
        // Enrolment results go to the current device's transport; the Param text is passed whole
        // (a card number may not fit 32 bits).
        if (current) DispatchPushEvent(current.get(), command, parts[2], data);
        break;
      case 31: {
        const int status = param & 0xFFFF;
        int row = 0;
        if (status == 250 && FPushConf && FPushConf->FindDeviceByToken(deviceID, row)) {
          TBIODevice *d = FPushConf->ConfigList()->Object(row);
          Log(QStringLiteral("1@Потеряна связь с прибором: ") + (d ? d->Alias() : QString()));
          // The low 16 bits carry the status; the build number above them is not an action.
          if (OnDeviceAction) OnDeviceAction(deviceID, status);
        } else if (status == 251 && FPushConf) {
          if (FPushConf->LoadConfigFromString(data, false, tpPush) > 0 && OnDeviceListReaded) OnDeviceListReaded();
        }
        break;
      }
      case 311:
        if (param == 250) {
          Log(QStringLiteral("1@GXServer отключен"));
          MarkUnreachable();
          if (OnDeviceAction) OnDeviceAction(0, 250);
        } else if (param == 251) {
          Log(QStringLiteral("1@GXServer подключен"));
          FPushServerState = 251;
          FPoll->State = 251;
          RequestDeviceList();
        }
        break;
      case 4099:
        RequestDeviceList();
        break;
      default:
        break;
      }
    }
  }
  if (Receiving()) FDispatcher->start();
}
