/*
 * Takes a fresh snapshot of /proc on each call and compares normalised program names, either to
 * count the matches or to kill them.
 */
#include "uProcesses.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

#include <vector>

namespace {

// Both sides of a comparison pass through here, so "GXServer.EXE" and "gxserver" share the key
// "gxserver".
QString ProcessNameKey(QString aName) {
  aName = aName.trimmed().toLower();
  if (aName.endsWith(QLatin1String(".exe"))) aName.chop(4);
  return aName;
}

struct TProcessInfo {
  pid_t Pid;
  QString ExePath; // full path when readable
  QString ExeName; // file name
};

std::vector<TProcessInfo> ProcessList() {
  std::vector<TProcessInfo> r;
  const QDir proc(QStringLiteral("/proc"));
  const QStringList entries = proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  for (const QString &e : entries) {
    bool ok = false;
    const int pid = e.toInt(&ok);
    if (!ok || pid <= 0) continue;
    TProcessInfo info{pid, QString(), QString()};
    QString exe = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
    // Linux appends these ten characters when the running file was removed or replaced; without
    // the cut such a process would no longer match its name.
    if (exe.endsWith(QLatin1String(" (deleted)"))) exe.chop(10);
    if (!exe.isEmpty()) {
      info.ExePath = exe;
    } else {
      // The exe link may be unreadable for another user's process. The command line's arguments
      // are separated by zero bytes, and the first is normally the program.
      QFile cmd(QStringLiteral("/proc/%1/cmdline").arg(pid));
      if (cmd.open(QIODevice::ReadOnly)) {
        const QByteArray all = cmd.read(4096);
        info.ExePath = QString::fromLocal8Bit(all.left(all.indexOf('\0') < 0 ? all.size() : all.indexOf('\0')));
      }
    }
    // Kernel threads have an empty command line, leaving only the short name in comm.
    if (info.ExePath.isEmpty()) {
      QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
      if (comm.open(QIODevice::ReadOnly)) info.ExePath = QString::fromLocal8Bit(comm.readAll()).trimmed();
    }
    if (info.ExePath.isEmpty()) continue;
    info.ExeName = QFileInfo(info.ExePath).fileName();
    r.push_back(info);
  }
  return r;
}

} // namespace

int GetProcessCount(const QString &aExeName) {
  const QString key = ProcessNameKey(aExeName);
  if (key.isEmpty()) return 0;
  int n = 0;
  for (const TProcessInfo &p : ProcessList())
    if (ProcessNameKey(p.ExeName) == key) ++n;
  return n;
}

bool KillProcessByName(const QString &aName) {
  const QString key = ProcessNameKey(aName);
  // A blank name matches nothing, so it cannot select a process by accident.
  if (key.isEmpty()) return false;
  bool result = false;
  const pid_t self = ::getpid();
  for (const TProcessInfo &p : ProcessList()) {
    if (p.Pid == self) continue;
    if (ProcessNameKey(p.ExeName) == key || ProcessNameKey(p.ExePath) == key) result = ::kill(p.Pid, SIGKILL) == 0;
  }
  return result;
}
