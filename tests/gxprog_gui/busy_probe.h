#pragma once
// Watching the window while an operation runs: whether its event loop turns, what the program
// logged, and a device server that takes requests and never answers.
#include <QApplication>
#include <QEvent>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

#include <poll.h>

#include "BlurProgressUnt.h"
#include "logcapture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace gxgui {

// The bound of an answer a test holds until the window lets it go from a tick or a cancel ends the
// exchange: far above the longest a loaded machine takes to get there, so that only an exchange
// nothing can let go (one made on the window's own thread) waits it out.
constexpr int cHoldMs = 30000;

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

// The busy overlays shown over aWindow while it lives, each with its caption as it was the moment
// it came up. A tick may come only after an overlay has gone again (a loaded machine lets the
// window's timers run late); this sees every one, whenever the window turns its events next.
class TOverlayWatch : public QObject {
public:
  explicit TOverlayWatch(QWidget *aWindow) : FWindow(aWindow) { qApp->installEventFilter(this); }
  ~TOverlayWatch() override { qApp->removeEventFilter(this); }
  const QStringList &Captions() const { return FCaptions; }

protected:
  bool eventFilter(QObject *aWatched, QEvent *aEvent) override {
    if (aEvent->type() == QEvent::Show)
      if (auto *o = qobject_cast<TBlurProgress *>(aWatched);
          o && o->objectName() == QLatin1String("BusyOverlay") && o->window() == FWindow)
        FCaptions << o->Text();
    return false;
  }

private:
  QWidget *FWindow;
  QStringList FCaptions;
};

using testlog::TLogCapture;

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

// A relay on 127.0.0.1 to a device server on aTargetPort. While holding is on, every answer of the
// server waits for ReleaseHolds() - called from the window's thread, as with the terminal
// emulator's Hold fault, so an exchange made on that thread is never let go - at most the hold's
// bound, after which it goes anyway and counts as unreleased.
class THoldingProxy {
public:
  explicit THoldingProxy(int aTargetPort) : FTarget(aTargetPort) {
    FListen = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = Loopback(0);
    ::bind(FListen, reinterpret_cast<sockaddr *>(&a), sizeof(a));
    ::listen(FListen, 16);
    socklen_t len = sizeof(a);
    ::getsockname(FListen, reinterpret_cast<sockaddr *>(&a), &len);
    FPort = ntohs(a.sin_port);
    FAccept = std::thread([this] { AcceptLoop(); });
  }
  ~THoldingProxy() {
    {
      std::lock_guard<std::mutex> lock(FLock);
      FStop = true;
    }
    FReleased.notify_all();
    FAccept.join();
    for (std::thread &t : FRelays) t.join();
    ::close(FListen);
  }
  int Port() const { return FPort; }
  // Answers held from now on (aMs: the bound of each hold), or let through.
  void SetHolding(bool aOn, int aMs = cHoldMs) {
    FHoldMs = aMs;
    FHolding = aOn;
  }
  void ReleaseHolds() {
    {
      std::lock_guard<std::mutex> lock(FLock);
      ++FGeneration;
    }
    FReleased.notify_all();
  }
  int Holds() const { return FHolds.load(); }
  int UnreleasedHolds() const { return FUnreleased.load(); }
  // Answers being held right now.
  int Waiting() const { return FWaiting.load(); }

private:
  static sockaddr_in Loopback(int aPort) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(aPort));
    return a;
  }
  bool Stopping() {
    std::lock_guard<std::mutex> lock(FLock);
    return FStop;
  }
  void AcceptLoop() {
    while (!Stopping()) {
      pollfd p{FListen, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const int client = ::accept(FListen, nullptr, nullptr);
      if (client < 0) continue;
      FRelays.emplace_back([this, client] { Relay(client); });
    }
  }
  void Hold() {
    ++FHolds;
    ++FWaiting;
    std::unique_lock<std::mutex> lock(FLock);
    const uint64_t generation = FGeneration;
    if (!FReleased.wait_for(lock, std::chrono::milliseconds(FHoldMs.load()),
                            [&] { return FGeneration != generation || FStop; }))
      ++FUnreleased;
    --FWaiting;
  }
  // One connection, both ways, until either side closes.
  void Relay(int aClient) {
    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = Loopback(FTarget);
    if (::connect(server, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0) {
      char buffer[65536];
      for (bool open = true; open && !Stopping();) {
        pollfd p[2] = {{aClient, POLLIN, 0}, {server, POLLIN, 0}};
        if (::poll(p, 2, 20) <= 0) continue;
        for (int i = 0; i < 2 && open; ++i) {
          if (!p[i].revents) continue;
          const ssize_t n = ::recv(p[i].fd, buffer, sizeof(buffer), 0);
          if (n <= 0) {
            open = false;
            break;
          }
          if (i == 1 && FHolding) Hold();
          open = ::send(i == 0 ? server : aClient, buffer, size_t(n), MSG_NOSIGNAL) == n;
        }
      }
    }
    ::close(server);
    ::close(aClient);
  }

  int FTarget = 0;
  int FListen = -1;
  int FPort = 0;
  std::thread FAccept;
  std::list<std::thread> FRelays;
  std::mutex FLock;
  std::condition_variable FReleased;
  uint64_t FGeneration = 0;
  bool FStop = false;
  std::atomic<bool> FHolding{false};
  std::atomic<int> FHoldMs{cHoldMs};
  std::atomic<int> FHolds{0}, FUnreleased{0}, FWaiting{0};
};

// Cycles of the connect-read-disconnect soak tests: a few in the suite, as many as GX_CYCLES says
// for a run under a sanitizer.
inline int SoakCycles() {
  bool ok = false;
  const int n = qEnvironmentVariableIntValue("GX_CYCLES", &ok);
  return ok && n > 0 ? n : 3;
}

} // namespace gxgui
