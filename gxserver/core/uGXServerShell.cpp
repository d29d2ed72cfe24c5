#include "uGXServerShell.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <unistd.h>

#include "codepage.h"
#include "qvkHash.h"
#include "qvkParamList.h"
#include "qvkSignals.h"
#include "qvklkjson.h"
#include "qvkTCPServer.h"
#include "qvklogger.h"
#include "uGXServerConstants.h"
#include "uGXServerMain.h"
#include "uGXServerSettings.h"
#include "uPushGatrix.h"
#include "uPushZKTeco.h"
#include "uPushZKTecoDevice.h"

TGXServerTLSDefaults TGXServerTLSDefaults::FromConfigFolder() {
  const QString folder = GetConfigFolder();
  return {folder + QStringLiteral("default.crt"), folder + QStringLiteral("default.crt"),
          folder + QStringLiteral("default.key")};
}

TGXServerShell::TGXServerShell(const QStringList &aParams, TGXServerTLSDefaults aDefaults)
    : FDefaults(std::move(aDefaults)) {
  FParamList = std::make_unique<TqvkParamList>(aParams);
  auto flag = [this](const QString &p, const QString &b, const QString &s, bool &ok) { ParamFlag(p, b, s, ok); };
  FParamList->Add(flag, QStringLiteral("+"));
  FParamList->Add(flag, QStringLiteral("-"));
  FParamList->Add([this](const QString &p, const QString &b, const QString &s, bool &ok) { ParamServers(p, b, s, ok); },
                  QStringLiteral("["), QStringLiteral("]"));
  // The flags now; the groups when the server root exists.
  FParamList->Exec({0, 1});
  FParamCount = FParamList->ParamCount();
  FExecCount = FParamList->ExecCount();
}

TGXServerShell::~TGXServerShell() { Stop(); }

bool TGXServerShell::Headless(const QStringList &aParams) {
  const TGXServerShell flags(aParams, TGXServerTLSDefaults{});
  return flags.HiddenForm() && flags.HiddenTray();
}

int TGXServerShell::ParamCount() const { return FParamList ? FParamList->ParamCount() : FParamCount; }
int TGXServerShell::ExecCount() const { return FParamList ? FParamList->ExecCount() : FExecCount; }

void TGXServerShell::ParamFlag(const QString &aPrefix, const QString &aBody, const QString &aPostfix, bool &Success) {
  const QString flag = (aPrefix + aBody + aPostfix).toLower();
  if (flag == QLatin1String("-tray")) FHiddenTray = true;
  else if (flag == QLatin1String("-form")) FHiddenForm = true;
  else if (flag == QLatin1String("+die")) FClientDie = true;
  else if (flag == QLatin1String("+debug")) FDebugLog = true;
  else if (flag == QLatin1String("+file")) FFileParam = true;
  else Success = false;
}

TGXServerGroup TGXServerShell::ParseGroup(const QString &aBody, const TGXServerTLSDefaults &aDefaults) {
  TGXServerGroup g;
  bool https = false;
  for (const QString &item : aBody.split(QLatin1Char(','))) {
    const qsizetype eq = item.indexOf(QLatin1Char('='));
    // Names are matched in lower case. Values are lower-cased too, except file names: on this
    // system file names are case-sensitive.
    const QString name = (eq < 0 ? item : item.left(eq)).trimmed().toLower();
    const QString rawValue = eq < 0 ? QString() : item.mid(eq + 1).trimmed();
    const QString value = rawValue.toLower();
    if (name.startsWith(QLatin1String("ip"))) {
      if (!g.Addresses.contains(value)) g.Addresses << value;
    } else if (name.startsWith(QLatin1String("pt")) || name.startsWith(QLatin1String("port"))) {
      bool ok = false;
      const int port = value.toInt(&ok, 10);
      if (!ok || port < 1 || port > 65535)
        g.RefusedPorts << rawValue;
      else if (!g.Ports.contains(QString::number(port)))
        g.Ports << QString::number(port);
    } else if (name.startsWith(QLatin1Char('s'))) {
      g.Run = value == QLatin1String("r") || value == QLatin1String("run");
    } else if (name.startsWith(QLatin1String("pl")) || name.startsWith(QLatin1String("protocol"))) {
      if (value == QLatin1String("https")) https = true;
    } else if (name.startsWith(QLatin1String("root"))) {
      if (QFileInfo::exists(rawValue)) g.RootCA = rawValue;
    } else if (name.startsWith(QLatin1String("cert"))) {
      if (QFileInfo::exists(rawValue)) g.Certificate = rawValue;
    } else if (name.startsWith(QLatin1String("key"))) {
      if (QFileInfo::exists(rawValue)) g.PrivateKey = rawValue;
    }
  }
  g.Https = https;
  if (https) {
    // Whatever the group did not name itself comes from the settings' defaults, when those files
    // exist: without a root file the listener does not verify clients; without a certificate or
    // key it does not start (StartGroup says why).
    auto fallback = [](QString &vFile, const QString &aDefault) {
      if (vFile.isEmpty() && !aDefault.isEmpty() && QFileInfo::exists(aDefault)) vFile = aDefault;
    };
    fallback(g.RootCA, aDefaults.RootCA);
    fallback(g.Certificate, aDefaults.Certificate);
    fallback(g.PrivateKey, aDefaults.PrivateKey);
  }
  return g;
}

void TGXServerShell::ReportStartError(const QString &aText) {
  FStartErrors << aText;
  // Standard error at once; the debug log gets it when it starts.
  qWarning().noquote() << aText;
  if (FLogger) FLogger->Add(QStringList{QStringLiteral("Server"), QStringLiteral("ERROR!!!"), aText});
}

void TGXServerShell::ReportStartNotice(const QString &aText) {
  FStartNotices << aText;
  qWarning().noquote() << aText;
  if (FLogger) FLogger->Add(QStringList{QStringLiteral("Server"), aText});
}

void TGXServerShell::ParamServers(const QString &, const QString &aBody, const QString &, bool &Success) {
  Success = true; // a group is always consumed
  const TGXServerGroup g = ParseGroup(aBody, FDefaults);
  FGroups << g;
  // A value that is no port leaves a group that starts less than it says, or nothing at all.
  for (const QString &port : g.RefusedPorts)
    ReportStartError(QStringLiteral("Listener port \"%1\" in [%2] ignored: a port is a number from 1 to 65535")
                         .arg(port, aBody));
  if (g.Ports.isEmpty() && !g.Addresses.isEmpty())
    ReportStartError(QStringLiteral("[%1] starts no listener: it names no port to listen on").arg(aBody));
  else if (g.Addresses.isEmpty() && !g.Ports.isEmpty())
    ReportStartError(QStringLiteral("[%1] starts no listener: it names no address to listen on").arg(aBody));
  StartGroup(g);
}

void TGXServerShell::StartGroup(const TGXServerGroup &aGroup) {
  if (!FServer || aGroup.Addresses.isEmpty() || aGroup.Ports.isEmpty()) return;
  TGXHTTPServer *http = FServer->Server();
  for (const QString &ip : aGroup.Addresses)
    for (const QString &port : aGroup.Ports) {
      const QString where = ip + QLatin1Char(':') + port;
      if (aGroup.Https && (aGroup.Certificate.isEmpty() || aGroup.PrivateKey.isEmpty())) {
        // Never plain HTTP where TLS was asked for.
        ReportStartError(QStringLiteral("Listener %1 (pl=https) not started: no certificate or private key file "
                                        "(cert=, key=, or default.crt and default.key in the configuration folder)")
                             .arg(where));
        continue;
      }
      // The TLS files are loaded as the listener starts; one that cannot be loaded keeps it down.
      const qint8 r = http->Start(ip, port, aGroup.RootCA, aGroup.Certificate, aGroup.PrivateKey);
      TqvkTCPServerSocket *listener = http->GetItem(ip, port);
      if (r < 0 || !listener) {
        ReportStartError(QStringLiteral("Listener %1 not started").arg(where));
        continue;
      }
      if (listener->Status() == SHR_Error) {
        ReportStartError(QStringLiteral("Listener %1 not started: %2").arg(where, listener->LastErrorDesc()));
        continue;
      }
      if (!aGroup.Run) http->Pause(ip, port);
    }
}

void TGXServerShell::ApplySavedSettings() {
  if (!FServer) return;
  // A settings object of its own, bound to the server root and to no window: reading the file
  // re-creates the saved listeners when its "Status" switch is on. It never writes the file.
  TGXServerSettings saved(nullptr, FServer.get());
  saved.SetNotSave(true);
  saved.LoadSettings();
  FSavedSettingsApplied = true;
}

void TGXServerShell::Start(TqvkClock &aClock, std::function<void()> aDieCallback) {
  // A settings file that is there but cannot be used is not a reason to stay down, but the
  // operator must know that its values (and any saved listeners) are not in force.
  QString why;
  const QString settings = GetSettingsFileName();
  ReadSettingsJSON(settings, &why);
  if (!why.isEmpty())
    ReportStartNotice(QStringLiteral("Settings file \"%1\" not used (%2): the server runs on its default settings")
                          .arg(QDir::toNativeSeparators(settings), why));
  FServer = std::make_unique<TCustomGXServer>(aClock);
  if (FFileParam) ApplySavedSettings();
  FParamList->Exec({2});
  FParamCount = FParamList->ParamCount();
  FExecCount = FParamList->ExecCount();
  if (FExecCount == 0) ApplySavedSettings();
  if (FDebugLog) {
    FLogger = std::make_unique<TqvkCustomLogger>(aClock);
    FLogger->SetFileName(GetConfigFolder() + QStringLiteral("Log/") + GetExeBaseName() +
                         QStringLiteral("_log <yyyy-mm-dd hh-nn-ss>.log"));
    FLogger->SetFolderLimit(FServer->Config().MaxLogFolderSize);
    FLogger->Start();
    FServer->Context()->SetPushLogger(FLogger.get());
    FServer->Context()->SetClientLogger(FLogger.get());
    for (const QString &n : FStartNotices) FLogger->Add(QStringList{QStringLiteral("Server"), n});
    for (const QString &e : FStartErrors) FLogger->Add(QStringList{QStringLiteral("Server"), QStringLiteral("ERROR!!!"), e});
  }
  if (FClientDie && aDieCallback) FServer->GatrixDomain()->SetDieCallback(std::move(aDieCallback));
  FParamList.reset();
}

bool TGXServerShell::HasListener() const {
  const TqvkTCPServerSocketList *list = FServer ? FServer->Server()->SocketList() : nullptr;
  return list && list->RunnedCount() + list->PausedCount() > 0;
}

void TGXServerShell::Stop() {
  // The server goes before its log.
  FServer.reset();
  FLogger.reset();
}

QString TGXServerShell::SingleInstanceName(const QString &aProgramPath) {
  return TqvkHash::SHA256(CodePage::StringToAnsi(aProgramPath));
}

namespace {

std::mutex gSignalLock;
std::function<void()> gSignalAction;

} // namespace

void TGXServerShell::HandleSignals() {
  QCoreApplication *app = QCoreApplication::instance();
  static bool handled = false;
  if (!app || handled) return;
  handled = true;
  qvkOnTerminateSignals(app, [app] {
    std::function<void()> action;
    {
      std::lock_guard<std::mutex> g(gSignalLock);
      action = gSignalAction;
    }
    if (action)
      action();
    else
      app->quit();
  });
}

void TGXServerShell::SetSignalAction(std::function<void()> aAction) {
  std::lock_guard<std::mutex> g(gSignalLock);
  gSignalAction = std::move(aAction);
}

bool TGXServerShell::AcquireSingleInstance(const QString &aProgramPath, int &vHandle) {
  vHandle = -1;
  // The runtime folder when the session has one, else the temporary folder.
  QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (folder.isEmpty() || !QFileInfo(folder).isWritable()) folder = QDir::tempPath();
  QDir().mkpath(folder);
  const QByteArray path = QFile::encodeName(folder + QLatin1Char('/') + SingleInstanceName(aProgramPath) + QStringLiteral(".lock"));
  const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return true; // no lock file possible: do not stop the server for it
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  vHandle = fd;
  return true;
}

void TGXServerShell::ReleaseSingleInstance(int aHandle) {
  if (aHandle >= 0) ::close(aHandle);
}
