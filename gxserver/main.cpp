// GXServer: the device server. Push-mode terminals talk to it over HTTP ("iclock"), clients through
// "/gatrix/". Started with "-form" and "-tray" it opens no window and needs no display; otherwise
// it shows its window and tray icon.
#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>

#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>
#include <sys/resource.h>

#include "qvkClock.h"
#include "qvkDescriptors.h"
#include "qvkDialogs.h"
#include "uGXServerBoxes.h"
#include "uGXServerConstants.h"
#include "uGXServerMain.h"
#include "uGXServerShell.h"
#include "uMainForm.h"

namespace {

// Databases the server keeps open throughout: the terminal list and the template cache.
constexpr qint64 KServerDatabases = 2;

// GXSERVER_HOME puts the program's folder (and so the configuration folder "DevConf/<name>/")
// elsewhere: tests and packaged installs keep their data apart from the binary.
void ApplyHome(const QCoreApplication &aApp) {
  const QByteArray home = qgetenv("GXSERVER_HOME");
  if (!home.isEmpty())
    SetExeFileName(QString::fromLocal8Bit(home) + QLatin1Char('/') + QFileInfo(aApp.applicationFilePath()).fileName());
}

QStringList Params(int argc, char **argv) {
  QStringList params;
  for (int i = 1; i < argc; ++i) params << QString::fromLocal8Bit(argv[i]);
  return params;
}

int RunHeadless(int argc, char **argv, const QStringList &aParams, TqvkClock &aClock) {
  QCoreApplication app(argc, argv);
  ApplyHome(app);
  int lock = -1;
  if (!TGXServerShell::AcquireSingleInstance(GetExeFileName(), lock)) {
    std::fprintf(stderr, "%s\n", QStringLiteral("Программа GXServer уже запущена!").toLocal8Bit().constData());
    return 1;
  }
  // SIGINT and SIGTERM end the server cleanly, without a question (a service manager or a desktop
  // logout waits for no answer); a broken connection (SIGPIPE) is no reason to end.
  TGXServerShell::HandleSignals();
  TGXServerShell shell(aParams);
  try {
    shell.Start(aClock, [&app] { QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection); });
  } catch (const std::exception &e) {
    std::fprintf(stderr, "GXServer cannot start: %s\n", e.what());
    TGXServerShell::ReleaseSingleInstance(lock);
    return 1;
  }
  // Without a window nobody could start a listener later: a server none of whose listeners
  // started (an address in use, files it cannot read, a port that is no port, none asked for)
  // would run serving no one.
  if (!shell.HasListener()) {
    std::fprintf(stderr, "GXServer: no listener could be started; ending\n");
    shell.Stop();
    TGXServerShell::ReleaseSingleInstance(lock);
    return 2;
  }
  const int rc = app.exec();
  shell.Stop();
  TGXServerShell::ReleaseSingleInstance(lock);
  return rc;
}

int RunWindowed(int argc, char **argv, const QStringList &aParams, TqvkClock &aClock) {
  QApplication app(argc, argv);
  // What its messages are signed with (a box that cannot be shown says so under this name).
  QApplication::setApplicationName(QStringLiteral("GXServer"));
  // Qt's standard texts (buttons, edit menus) in the window's language.
  TqvkDialogs::UseRussianTexts();
  // The window lives on in the tray: closing the last visible window (the language editor, say)
  // does not end the program; the window's own exit does.
  QApplication::setQuitOnLastWindowClosed(false);
  ApplyHome(app);
  int lock = -1;
  if (!TGXServerShell::AcquireSingleInstance(GetExeFileName(), lock)) {
    GXServerBoxes::MsgOk(nullptr, QStringLiteral("Программа GXServer уже запущена!"), {}, 1);
    return 1;
  }
  TGXServerShell::HandleSignals();
  int rc = 0;
  {
    TMainForm form(aClock, aParams);
    form.OnQuit = [&app] { QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection); };
    rc = app.exec();
  }
  TGXServerShell::ReleaseSingleInstance(lock);
  return rc;
}

} // namespace

int main(int argc, char **argv) {
  // Sockets get what the open databases leave of the descriptors (three per open database; a
  // few hundred stay for the program's own files and for databases opening meanwhile): when
  // requests pile up, new clients wait in the backlog instead of taking the descriptors a
  // database needs to open, and an opening database waits for requests under way to end.
  //
  // The reserves are fitted to the limit the process has; what it allows is said at once, and a
  // limit that allows nothing (every descriptor reserved) ends the program instead of leaving it
  // to accept nobody without a word.
  TCustomGXServer::RaiseOpenFileLimit();
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
    const TqvkDescriptorBudget::TFit fit =
        TqvkDescriptorBudget::Fit(qint64(files.rlim_cur), TqvkDescriptorBudget::OpenNow(), KServerDatabases);
    if (!fit.AllowsService()) {
      std::fprintf(stderr,
                   "GXServer: the open-file limit %lld leaves no descriptor for connections or terminal databases "
                   "(%lld are kept in reserve); raise it (ulimit -n, LimitNOFILE=)\n",
                   (long long)fit.Limit, (long long)fit.SocketReserve);
      return 1;
    }
    TqvkDescriptorBudget::Setup(fit.Limit, fit.SocketReserve, fit.OwnReserve);
    std::fprintf(stderr,
                 "GXServer: open-file limit %lld: up to %lld connections at once, or %lld terminal databases open "
                 "at once (%lld descriptors kept in reserve)\n",
                 (long long)fit.Limit, (long long)fit.Connections, (long long)fit.Databases, (long long)fit.SocketReserve);
  }
  const QStringList params = Params(argc, argv);
  // The one clock every wait, time-out and date stamp of the server reads, handed down from here.
  TqvkClock &clock = TqvkClock::System();
  // "-form" and "-tray" together: no window at all, so no display is needed either.
  if (TGXServerShell::Headless(params)) return RunHeadless(argc, argv, params, clock);
  if (!TqvkDialogs::DisplayAvailable()) {
    std::fprintf(stderr, "GXServer needs a display for its window; to run without one, start it with "
                         "\"-form -tray\".\n");
    return 1;
  }
  return RunWindowed(argc, argv, params, clock);
}
