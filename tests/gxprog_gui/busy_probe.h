#pragma once
// Watching the window while an operation runs: how long its event loop went without turning, and a
// device server that takes requests and never answers.
#include <QElapsedTimer>
#include <QTimer>
#include <QtGlobal>

#include <algorithm>
#include <functional>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace gxgui {

// The longest the window may go without turning its events while work runs on a worker: its own
// painting (the overlay's blur, in a build without optimisation or under a sanitizer) takes up to
// a second or two; an exchange on the window's thread holds it for its time-out (5 s on the
// standalone route, 90 s on the push route).
constexpr int KHeldMs = 2500;

// The longest time the window's event loop went without turning while a probe watched it.
class TFreezeProbe {
public:
  TFreezeProbe() {
    FTimer.setInterval(10);
    QObject::connect(&FTimer, &QTimer::timeout, [this] {
      const qint64 now = FClock.elapsed();
      FMaxGapMs = std::max(FMaxGapMs, now - FLast);
      FLast = now;
      ++FTicks;
      if (FOnTick) FOnTick();
    });
    FClock.start();
    FTimer.start();
  }
  qint64 MaxGapMs() const { return FMaxGapMs; }
  int Ticks() const { return FTicks; }
  // Called on every tick (on the window's thread) while the probe lives.
  std::function<void()> FOnTick;

private:
  QTimer FTimer;
  QElapsedTimer FClock;
  qint64 FLast = 0;
  qint64 FMaxGapMs = 0;
  int FTicks = 0;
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
