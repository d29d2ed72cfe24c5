// GXProg: the configuration utility of the terminals. One copy runs at a time; it needs a display.
// With three or more name=value parameters it opens one terminal only:
//   gxprog typedevconnection=0 devid=1 devip=<address> bsport=<terminal port>
//   gxprog typedevconnection=1 devid=<ID> devip=<address> bsip=<server> bsport=<server port>
// GXPROG_HOME names the folder of its files ("GXProg.ini", "DevConf/GX/...") when they are not to
// lie beside the program.
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "MainFormUnt.h"
#include "bwTypesGUI.h"
#include "programfolder.h"
#include "qvkSignals.h"

namespace {

bool DisplayAvailable() {
  return !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || !qEnvironmentVariableIsEmpty("DISPLAY") ||
         !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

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

// Qt's own texts (the standard buttons "Да", "Нет", "Отмена") in Russian.
void LoadTranslations(QApplication &aApp) {
  auto *qt = new QTranslator(&aApp);
  if (qt->load(QLocale(QLocale::Russian, QLocale::Russia), QStringLiteral("qtbase"), QStringLiteral("_"),
               QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    QApplication::installTranslator(qt);
}

} // namespace

int main(int argc, char **argv) {
  if (!DisplayAvailable()) {
    std::fprintf(stderr, "%s\n",
                 QStringLiteral("GXProg: нет дисплея (не заданы DISPLAY и WAYLAND_DISPLAY), окно программы "
                                "открыть невозможно.")
                     .toLocal8Bit()
                     .constData());
    return 2;
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("GXProg"));
  QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
  LoadTranslations(app);
  const QByteArray home = qgetenv("GXPROG_HOME");
  if (!home.isEmpty()) SetProgramFolder(QString::fromLocal8Bit(home));
  if (!AcquireSingleInstance()) {
    const QString text = QStringLiteral("Утилита GXProg уже запущена!");
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    MsgBox(text, QStringLiteral("GXProg"), MB_OK | MB_ICONWARNING);
    return 1;
  }
  QStringList params;
  for (int i = 1; i < argc; ++i) params << QString::fromLocal8Bit(argv[i]);
  TMainForm form(params);
  int rc = 0;
  form.OnQuit = [&app, &rc] {
    rc = 1;
    QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
  };
  // SIGINT and SIGTERM close the window as its close box does (settings written, nothing asked).
  qvkOnTerminateSignals(&app, [&app, &form] {
    form.close();
    app.quit();
  });
  form.show();
  const int loop = app.exec();
  form.close();
  return rc ? rc : loop;
}
