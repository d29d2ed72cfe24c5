// GXServer: the device server. Push-mode terminals talk to it over HTTP ("iclock"), clients through
// "/gatrix/". Started with "-form" and "-tray" it opens no window and needs no display.
#include <QCoreApplication>
#include <QFileInfo>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

#include "uGXServerConstants.h"
#include "uGXServerShell.h"

namespace {
int gSignalPipe[2] = {-1, -1};

void OnSignal(int) {
  const char c = 1;
  [[maybe_unused]] ssize_t n = ::write(gSignalPipe[1], &c, 1);
}
} // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);

  // GXSERVER_HOME puts the program's folder (and so the configuration folder "DevConf/<name>/")
  // elsewhere: tests and packaged installs keep their data apart from the binary.
  const QByteArray home = qgetenv("GXSERVER_HOME");
  if (!home.isEmpty())
    SetExeFileName(QString::fromLocal8Bit(home) + QLatin1Char('/') + QFileInfo(app.applicationFilePath()).fileName());

  int lock = -1;
  if (!TGXServerShell::AcquireSingleInstance(GetExeFileName(), lock)) {
    std::fprintf(stderr, "%s\n", QStringLiteral("Программа GXServer уже запущена!").toLocal8Bit().constData());
    return 1;
  }

  // SIGINT and SIGTERM end the server as closing its window does.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gSignalPipe) == 0) {
    auto *notifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app] {
      char c;
      [[maybe_unused]] ssize_t n = ::read(gSignalPipe[0], &c, 1);
      app.quit();
    });
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
  }
  std::signal(SIGPIPE, SIG_IGN);

  QStringList params = app.arguments();
  params.removeFirst();
  TGXServerShell shell(params);
  if (!(shell.HiddenForm() && shell.HiddenTray()))
    std::fprintf(stderr, "GXServer: this build has no window; running without one.\n");
  shell.Start([&app] { QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection); });

  const int rc = app.exec();
  shell.Stop();
  TGXServerShell::ReleaseSingleInstance(lock);
  return rc;
}
