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
#include <string>
#include <thread>
#include <vector>

#include <poll.h>

#include "uBusyOverlay.h"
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
// window's timers run late); this sees every one, whenever the window turns its events next. An
// overlay that comes while another is still on show over the window (fading out) is an overlap:
// its caption is drawn over the other's.
class TOverlayWatch : public QObject {
public:
  explicit TOverlayWatch(QWidget *aWindow) : FWindow(aWindow) { qApp->installEventFilter(this); }
  ~TOverlayWatch() override { qApp->removeEventFilter(this); }
  const QStringList &Captions() const { return FCaptions; }
  // How much each one blurred the window, in the same order.
  const QList<double> &BlurRadii() const { return FRadii; }
  // "new caption over old caption", one for each overlap.
  const QStringList &Overlaps() const { return FOverlaps; }
  // When the overlay last shown came up, and whether one is on show now.
  std::chrono::steady_clock::time_point LastShown() const { return FLastShown; }
  bool Showing() const { return !Shown().isEmpty(); }

protected:
  bool eventFilter(QObject *aWatched, QEvent *aEvent) override {
    if (aEvent->type() == QEvent::Show)
      if (auto *o = qobject_cast<TBlurProgress *>(aWatched); o && Ours(o)) {
        FCaptions << o->Text();
        FRadii << o->BlurRadius();
        FLastShown = std::chrono::steady_clock::now();
        for (TBlurProgress *other : Shown())
          if (other != o) FOverlaps << o->Text() + QStringLiteral(" over ") + other->Text();
      }
    return false;
  }

private:
  bool Ours(TBlurProgress *o) const { return o->objectName() == QLatin1String("BusyOverlay") && o->window() == FWindow; }
  QList<TBlurProgress *> Shown() const {
    QList<TBlurProgress *> r;
    for (TBlurProgress *o : FWindow->findChildren<TBlurProgress *>())
      if (Ours(o) && o->isVisible()) r << o;
    return r;
  }
  QWidget *FWindow;
  QStringList FCaptions, FOverlaps;
  QList<double> FRadii;
  std::chrono::steady_clock::time_point FLastShown{};
};

// Each paint of a busy overlay takes aMs more while it lives, as on a slow or loaded machine: a
// fade (about thirty paints) lasts long enough for the window's timers to run meanwhile.
class TSlowOverlayPaint : public QObject {
public:
  explicit TSlowOverlayPaint(int aMs) : FMs(aMs) { qApp->installEventFilter(this); }
  ~TSlowOverlayPaint() override { qApp->removeEventFilter(this); }

protected:
  bool eventFilter(QObject *aWatched, QEvent *aEvent) override {
    if (aEvent->type() == QEvent::Paint)
      if (auto *o = qobject_cast<TBlurProgress *>(aWatched); o && o->objectName() == QLatin1String("BusyOverlay"))
        std::this_thread::sleep_for(std::chrono::milliseconds(FMs));
    return false;
  }

private:
  int FMs;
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
// bound, after which it goes anyway and counts as unreleased. Every request that passes is kept:
// when it arrived, and when its wait ended (the first byte of the answer, or the client gave up).
class THoldingProxy {
public:
  using TClock = std::chrono::steady_clock;
  struct TRequest {
    std::string Text;            // the head and the start of the body
    TClock::time_point Arrived;
    TClock::time_point Ended{};  // none while it waits
    bool Answered = false;
    bool Waiting() const { return Ended == TClock::time_point{}; }
    TClock::duration Wait() const { return (Waiting() ? TClock::now() : Ended) - Arrived; }
  };
  std::vector<TRequest> Requests() const {
    std::lock_guard<std::mutex> lock(FRequestLock);
    return FRequests;
  }
  // Called on the relay's thread as each request begins, before it goes on to the server (set it
  // before the first request).
  std::function<void(const std::string &aHead)> OnRequest;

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
  // What passed on a connection: a request begins with its method (one at a time on a
  // connection), its answer with the server's first bytes.
  static bool BeginsRequest(const std::string &aChunk) { return aChunk.rfind("GET ", 0) == 0 || aChunk.rfind("POST ", 0) == 0; }
  void Note(bool aFromClient, const char *aData, size_t aSize, int &vCurrent) {
    const std::string chunk(aData, aSize);
    if (aFromClient && OnRequest && BeginsRequest(chunk)) OnRequest(chunk.substr(0, 2048));
    std::lock_guard<std::mutex> lock(FRequestLock);
    if (aFromClient) {
      if (BeginsRequest(chunk)) {
        FRequests.push_back({chunk.substr(0, 2048), TClock::now()});
        vCurrent = int(FRequests.size()) - 1;
      } else if (vCurrent >= 0 && FRequests[size_t(vCurrent)].Text.size() < 2048) {
        FRequests[size_t(vCurrent)].Text += chunk.substr(0, 2048);
      }
    } else if (vCurrent >= 0 && FRequests[size_t(vCurrent)].Waiting()) {
      FRequests[size_t(vCurrent)].Ended = TClock::now();
      FRequests[size_t(vCurrent)].Answered = true;
    }
  }
  void Closed(int aCurrent) {
    std::lock_guard<std::mutex> lock(FRequestLock);
    if (aCurrent >= 0 && FRequests[size_t(aCurrent)].Waiting()) FRequests[size_t(aCurrent)].Ended = TClock::now();
  }
  // One connection, both ways, until either side closes.
  void Relay(int aClient) {
    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = Loopback(FTarget);
    int current = -1;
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
          Note(i == 0, buffer, size_t(n), current);
          if (i == 1 && FHolding) Hold();
          open = ::send(i == 0 ? server : aClient, buffer, size_t(n), MSG_NOSIGNAL) == n;
        }
      }
    }
    Closed(current);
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
  mutable std::mutex FRequestLock;
  std::vector<TRequest> FRequests;
};

// Cycles of the connect-read-disconnect soak tests: a few in the suite, as many as GX_CYCLES says
// for a run under a sanitizer.
inline int SoakCycles() {
  bool ok = false;
  const int n = qEnvironmentVariableIntValue("GX_CYCLES", &ok);
  return ok && n > 0 ? n : 3;
}

} // namespace gxgui
