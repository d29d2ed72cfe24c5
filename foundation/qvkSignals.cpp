/*
 * Turns SIGINT and SIGTERM into a call on the Qt event loop: the handler writes a byte to a socket
 * pair, whose notifier runs the action.
 */
#include "qvkSignals.h"

#include <QObject>
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int gSignalPipe[2] = {-1, -1};

void OnSignal(int) {
  const char c = 1;
  // write is async-signal-safe; the action itself could deadlock on a lock the interrupted thread
  // holds.
  [[maybe_unused]] ssize_t n = ::write(gSignalPipe[1], &c, 1);
}

} // namespace

void qvkOnTerminateSignals(QObject *aContext, std::function<void()> aAction) {
  std::signal(SIGPIPE, SIG_IGN);
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gSignalPipe) != 0) return;
  auto *notifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, aContext);
  QObject::connect(notifier, &QSocketNotifier::activated, aContext, [action = std::move(aAction)] {
    char c;
    [[maybe_unused]] ssize_t n = ::read(gSignalPipe[0], &c, 1);
    action();
  });
  // Installed after the pair exists, so the handler has a descriptor to write to.
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}
