#pragma once
// Shared pieces of the fuzz targets: the failure of a checked property, a folder in memory for
// the files a target's code writes (program folder, databases, settings files), and quiet logs.
#include <QByteArray>
#include <QDir>
#include <QString>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <sys/socket.h>
#include <unistd.h>

// A property the target checks does not hold: the input is a finding like a crash.
#define GX_FUZZ_FAIL(aWhat)                                                                                            \
  do {                                                                                                                 \
    std::fprintf(stderr, "GX_FUZZ_FAIL: %s\n", aWhat);                                                                 \
    std::abort();                                                                                                      \
  } while (0)

namespace gxfuzz {

// A folder of its own under GX_FUZZ_DIR when set (fuzz/run_all.sh sets it and removes it after the
// runs), else under /dev/shm (memory; the system's temporary folder where there is none). Made once
// per process and never removed by the process: libFuzzer ends processes without unwinding.
inline QString MemoryFolder() {
  static const QString folder = [] {
    QString base = qEnvironmentVariable("GX_FUZZ_DIR");
    if (base.isEmpty())
      base = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    const QString path = base + QStringLiteral("/gxfuzz-") + QString::number(::getpid());
    QDir().mkpath(path);
    return path;
  }();
  return folder;
}

// Qt's warnings and debug lines are not written: the code under test logs what it refuses, and
// writing it slows the fuzzer down by orders of magnitude.
inline void QuietLogs() {
  static const bool once = [] {
    qInstallMessageHandler([](QtMsgType aType, const QMessageLogContext &, const QString &aText) {
      if (aType == QtFatalMsg) {
        std::fprintf(stderr, "%s\n", aText.toLocal8Bit().constData());
        std::abort();
      }
    });
    return true;
  }();
  (void)once;
}

// The quiet logs and the folder in memory made the current folder (the utility's code writes its
// logs and caches under it); the folder.
inline QString FilesHere() {
  QuietLogs();
  const QString folder = MemoryFolder();
  QDir::setCurrent(folder);
  return folder;
}

// A connected socket pair whose second end has sent aBytes and then shut its sending side: the
// first end (the result) reads them as a peer's request that is all there, and nothing is waited
// for. vPeer: the second end, for the caller to close.
inline int SocketWithBytes(QByteArrayView aBytes, int &vPeer) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::abort();
  qsizetype sent = 0;
  while (sent < aBytes.size()) {
    const ssize_t n = ::write(fds[1], aBytes.data() + sent, size_t(aBytes.size() - sent));
    if (n <= 0) std::abort();
    sent += n;
  }
  ::shutdown(fds[1], SHUT_WR);
  vPeer = fds[1];
  return fds[0];
}

} // namespace gxfuzz
