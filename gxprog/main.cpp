// GXProg: the configuration utility of the terminals. One copy runs at a time; it needs a display.
// With three or more name=value parameters it opens one terminal only:
//   gxprog typedevconnection=0 devid=1 devip=<address> bsport=<terminal port>
//   gxprog typedevconnection=1 devid=<ID> devip=<address> bsip=<server> bsport=<server port>
// GXPROG_HOME names the folder of its files ("GXProg.ini", "DevConf/GX/...") when they are not to
// lie beside the program.
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocale>

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "MainFormUnt.h"
#include "bwTypesGUI.h"
#include "programfolder.h"
#include "qvkClock.h"
#include "qvkDialogs.h"
#include "qvkSignals.h"
#include "uBusyRunner.h"

namespace {

// One copy per user session: an exclusive lock on a lock file of a fixed name (whatever the
// program file is called) in the runtime folder. The lock goes with the process.
bool AcquireSingleInstance() {
  QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (folder.isEmpty() || !QFileInfo(folder).isWritable()) folder = QDir::tempPath();
  const QByteArray path = QFile::encodeName(folder + QStringLiteral("/gxprog.lock"));
  const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return true; // no lock file possible: the utility runs all the same
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  return true; // held until the process ends
}

} // namespace

int main(int argc, char **argv) {
  if (!TqvkDialogs::DisplayAvailable()) {
    std::fprintf(stderr, "%s\n",
                 QStringLiteral("GXProg: нет дисплея (не заданы DISPLAY и WAYLAND_DISPLAY), окно программы "
                                "открыть невозможно.")
                     .toLocal8Bit()
                     .constData());
    return 2;
  }
  // A SIGTERM or SIGINT while the program starts waits until it can close the window. Blocked
  // before Qt starts its threads, which take the mask with them: a signal that reached one of
  // those would end the program outright, as if it had crashed.
  sigset_t terminate;
  sigemptyset(&terminate);
  sigaddset(&terminate, SIGINT);
  sigaddset(&terminate, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &terminate, nullptr);
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("GXProg"));
  QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
  // Qt's own texts (the standard buttons "Да", "Нет", "Отмена") in Russian.
  TqvkDialogs::UseRussianTexts();
  const QString folder = ProgramFolder(QString::fromLocal8Bit(qgetenv("GXPROG_HOME")));
  if (!AcquireSingleInstance()) {
    // No window of its own to close: a signal ends it as it always does.
    pthread_sigmask(SIG_UNBLOCK, &terminate, nullptr);
    const QString text = QStringLiteral("Утилита GXProg уже запущена!");
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    MsgBox(text, QStringLiteral("GXProg"), MB_OK | MB_ICONWARNING);
    return 1;
  }
  QStringList params;
  for (int i = 1; i < argc; ++i) params << QString::fromLocal8Bit(argv[i]);
  // The one clock of the program: every date, time-out and fixed wait below reads it.
  TqvkSystemClock clock;
  TMainForm form(folder, params, clock);
  int rc = 0;
  bool terminated = false;
  form.OnQuit = [&app, &rc, &terminated] {
    // A run that fails on the way out of a SIGTERM is no failure of the program.
    if (terminated) return;
    rc = 1;
    QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
  };
  // SIGINT and SIGTERM close the window as its close box does (settings written, nothing asked),
  // whatever the program is doing. A window busy with a terminal refuses its close, and so Qt's
  // quit, which asks every window first: the event loops are ended outright instead, and the
  // operation in progress is cancelled on the way out (TBusyRunner). The window is closed once
  // more after the loop.
  qvkOnTerminateSignals(&app, [&form, &terminated] {
    terminated = true;
    EndProgram(&form);
  });
  pthread_sigmask(SIG_UNBLOCK, &terminate, nullptr);
  form.show();
  // A signal taken while the window was shown came before the loop, which would not see it.
  const int loop = terminated ? 0 : app.exec();
  form.close();
  return rc ? rc : loop;
}
