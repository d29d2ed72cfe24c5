#pragma once
// Watching the window while an operation runs: whether its event loop turns, what the program
// logged, and a device server that takes requests and never answers.
#include <QStringList>
#include <QTimer>
#include <QtGlobal>

#include <algorithm>
#include <functional>
#include <mutex>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace gxgui {

// Ticks on the window's thread every 10 ms while it lives: a tick while work runs proves the
// window turned its events meanwhile (a test lets a held answer of the terminal go from a tick, so
// an exchange made on the window's thread is never let go).
class TFreezeProbe {
public:
  TFreezeProbe() {
    FTimer.setInterval(10);
    QObject::connect(&FTimer, &QTimer::timeout, [this] {
      ++FTicks;
      if (FOnTick) FOnTick();
    });
    FTimer.start();
  }
  int Ticks() const { return FTicks; }
  // Called on every tick (on the window's thread) while the probe lives.
  std::function<void()> FOnTick;

private:
  QTimer FTimer;
  int FTicks = 0;
};

// The program's log lines (qInfo and the rest) while it lives, passed on to the handler before it.
class TLogCapture {
public:
  TLogCapture() {
    Instance() = this;
    FPrevious = qInstallMessageHandler(&TLogCapture::Handle);
  }
  ~TLogCapture() {
    qInstallMessageHandler(FPrevious);
    Instance() = nullptr;
  }
  QStringList Lines() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FLines;
  }
  bool Any(const QString &aPart) const {
    const QStringList lines = Lines();
    return std::any_of(lines.begin(), lines.end(), [&](const QString &l) { return l.contains(aPart); });
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(FLock);
    FLines.clear();
  }

private:
  static TLogCapture *&Instance() {
    static TLogCapture *instance = nullptr;
    return instance;
  }
  static void Handle(QtMsgType aType, const QMessageLogContext &aContext, const QString &aText) {
    if (TLogCapture *c = Instance()) {
      {
        std::lock_guard<std::mutex> lock(c->FLock);
        c->FLines << aText;
      }
      if (c->FPrevious) c->FPrevious(aType, aContext, aText);
    }
  }

  mutable std::mutex FLock;
  QStringList FLines;
  QtMessageHandler FPrevious = nullptr;
};

// A listener that takes connections and never answers: a device server that stalls.
class TStalledServer {
public:
  TStalledServer() {
    FFd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(FFd, reinterpret_cast<sockaddr *>(&a), sizeof(a));
    ::listen(FFd, 16);
    socklen_t len = sizeof(a);
    ::getsockname(FFd, reinterpret_cast<sockaddr *>(&a), &len);
    FPort = ntohs(a.sin_port);
  }
  ~TStalledServer() { ::close(FFd); }
  int Port() const { return FPort; }

private:
  int FFd = -1;
  int FPort = 0;
};

// Cycles of the connect-read-disconnect soak tests: a few in the suite, as many as GX_CYCLES says
// for a run under a sanitizer.
inline int SoakCycles() {
  bool ok = false;
  const int n = qEnvironmentVariableIntValue("GX_CYCLES", &ok);
  return ok && n > 0 ? n : 3;
}

} // namespace gxgui
