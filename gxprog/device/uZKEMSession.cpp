/*
 * Runs one TCP connection to a terminal, with a reader thread beside the calling thread. Open
 * connects and starts ReaderLoop, which cuts the stream into packets, hands events to a sink and
 * queues the rest. Request sends a command and lets Next wait for the packet with the matching
 * reply number; Next can be called again for further packets of the same answer. FLock guards the
 * queue and the error text, and FArrived wakes the waiting side. Close stops and joins the reader
 * before the socket is given up.
 */
#include "uZKEMSession.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace ZKProto;

namespace {

// Why a wait ended when the abort flag ended it.
const QString cCancelled = QStringLiteral("cancelled");

// Nobody is told when the abort flag is set: a wait looks at it this often.
constexpr int cAbortLookMs = 50;

// Widened before the multiplication: 5000 ms is already 5000000000 ns, beyond 32 bits.
std::int64_t DeadlineNs(const TqvkClock &aClock, int aTimeoutMs) {
  return aClock.MonotonicNs() + std::int64_t(aTimeoutMs) * 1000000;
}

// A literal address is taken directly, without a name lookup. For a name, the first IPv4 address
// in the list is used.
bool ResolveIPv4(const QString &aHost, in_addr &vAddr) {
  const QByteArray host = aHost.trimmed().toLatin1();
  if (host.isEmpty()) return false;
  if (inet_pton(AF_INET, host.constData(), &vAddr) == 1) return true;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *list = nullptr;
  if (getaddrinfo(host.constData(), nullptr, &hints, &list) != 0 || !list) return false;
  vAddr = reinterpret_cast<sockaddr_in *>(list->ai_addr)->sin_addr;
  freeaddrinfo(list);
  return true;
}

} // namespace

TZKEMSession::TZKEMSession(TqvkClock &aClock, TEventSink aOnEvent, TClosedSink aOnClosed, TLogSink aOnLog)
    : FClock(aClock), FOnEvent(std::move(aOnEvent)), FOnClosed(std::move(aOnClosed)), FOnLog(std::move(aOnLog)) {}

// Rounds down, so less than one millisecond left already counts as 0, which callers take as
// expired.
int TZKEMSession::RemainingMs(std::int64_t aDeadlineNs) const {
  const std::int64_t left = (aDeadlineNs - FClock.MonotonicNs()) / 1000000;
  return left > 0 ? int(std::min<std::int64_t>(left, INT32_MAX)) : 0;
}

int TZKEMSession::PollMs(std::int64_t aDeadlineNs, int aLookMs) const {
  const std::int64_t slice = FClock.SliceNs(aDeadlineNs - FClock.MonotonicNs(), std::int64_t(aLookMs) * 1000000);
  return int(std::min<std::int64_t>(slice / 1000000, INT32_MAX));
}

TZKEMSession::~TZKEMSession() {
  Close();
}

// Any earlier connection is closed first, even if this attempt then fails. On failure the new
// socket is closed here and FFd stays -1.
bool TZKEMSession::Open(const QString &aHost, int aPort, int aTimeoutMs, QString &vError) {
  Close();
  in_addr addr{};
  if (!ResolveIPv4(aHost, addr)) {
    vError = QStringLiteral("address %1 cannot be resolved").arg(aHost);
    return false;
  }
  if (aPort <= 0 || aPort > 65535) {
    vError = QStringLiteral("port %1 out of range").arg(aPort);
    return false;
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    vError = QStringLiteral("socket: %1").arg(QString::fromLocal8Bit(strerror(errno)));
    return false;
  }
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(quint16(aPort));
  sa.sin_addr = addr;
  int rc = ::connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa));
  if (rc != 0 && errno == EINPROGRESS) {
    // In short slices, so that an abort is seen.
    const std::int64_t deadline = DeadlineNs(FClock, aTimeoutMs);
    pollfd p{fd, POLLOUT, 0};
    int ready = 0;
    for (;;) {
      if (RemainingMs(deadline) <= 0 || Aborted()) break;
      ready = ::poll(&p, 1, PollMs(deadline, cAbortLookMs));
      if (ready != 0 && !(ready < 0 && errno == EINTR)) break;
      // An interrupted poll counts as no result, so if the loop ends next it is reported as a
      // time-out. An abort leaves the same 0 and ends as ETIMEDOUT too.
      ready = 0;
    }
    if (ready == 1) {
      // A writable socket only means that the attempt is over; SO_ERROR tells whether it
      // succeeded.
      int err = 0;
      socklen_t len = sizeof(err);
      getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
      rc = err == 0 ? 0 : -1;
      errno = err;
    } else {
      rc = -1;
      if (ready == 0) errno = ETIMEDOUT;
    }
  }
  if (rc != 0) {
    // Saved before close, which may overwrite errno.
    const int err = errno ? errno : ETIMEDOUT;
    ::close(fd);
    vError = QStringLiteral("connect to %1:%2: %3").arg(aHost).arg(aPort).arg(QString::fromLocal8Bit(strerror(err)));
    return false;
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  FFd = fd;
  FSendTimeoutMs = aTimeoutMs > 0 ? aTimeoutMs : 5000;
  {
    std::lock_guard<std::mutex> lock(FLock);
    FQueue.clear();
    FError.clear();
  }
  FSessionId = 0;
  FNextReply = 0;
  FLastReply = 0;
  // Close left this flag set, and the reader would quit at its first look. Both flags have to be
  // set before the thread starts; set later, FAlive could hide a loss the reader had already
  // reported.
  FClosing = false;
  FAlive = true;
  FReader = std::thread([this] { ReaderLoop(); });
  return true;
}

// The order matters. FClosing makes the reader leave without reporting a loss, shutdown wakes its
// poll early, and the join comes before close so that the reader never uses a descriptor number
// that may have been given out again. It must not run on the reader thread, and so not from the
// event sink, because a thread cannot join itself.
void TZKEMSession::Close() {
  FClosing = true;
  if (FFd >= 0) ::shutdown(FFd, SHUT_RDWR);
  if (FReader.joinable()) FReader.join();
  if (FFd >= 0) {
    ::close(FFd);
    FFd = -1;
  }
  FAlive = false;
  FArrived.notify_all();
}

QString TZKEMSession::ErrorText() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FError;
}

// An aborted wait returns Timeout like an expired one; the stored text is what separates them.
bool TZKEMSession::WaitCancelled() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FError == cCancelled;
}

// The reason is stored before FAlive drops, so whoever sees the connection gone finds the text.
// The exchange lets only the first caller notify the sink, and during Close nobody does. It takes
// FLock itself, so it must be called without that lock.
void TZKEMSession::Lost(const QString &aReason) {
  {
    std::lock_guard<std::mutex> lock(FLock);
    FError = aReason;
  }
  const bool wasAlive = FAlive.exchange(false);
  FArrived.notify_all();
  if (wasAlive && !FClosing.load() && FOnClosed) FOnClosed(aReason);
}

void TZKEMSession::ReaderLoop() {
  QByteArray stream;
  char chunk[16384];
  for (;;) {
    pollfd p{FFd, POLLIN, 0};
    const int rc = ::poll(&p, 1, 250);
    if (FClosing.load()) return;
    if (rc < 0) {
      if (errno == EINTR) continue;
      Lost(QStringLiteral("poll: %1").arg(QString::fromLocal8Bit(strerror(errno))));
      return;
    }
    if (rc == 0) continue;
    const ssize_t n = ::recv(FFd, chunk, sizeof(chunk), 0);
    if (n == 0) {
      Lost(QStringLiteral("the terminal closed the connection"));
      return;
    }
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      Lost(QStringLiteral("receive: %1").arg(QString::fromLocal8Bit(strerror(errno))));
      return;
    }
    stream.append(chunk, n);
    // One read may bring several packets or part of one. With 30 bytes holding a 16-byte frame and
    // the start of the next, offset ends at 16 and 14 bytes stay for the next round.
    qsizetype offset = 0;
    for (;;) {
      TZKPacket packet;
      qsizetype used = 0;
      QString error;
      const TDecodeResult r = DecodeTcp(stream, offset, packet, used, error);
      if (r == TDecodeResult::Incomplete) break;
      if (r == TDecodeResult::Bad) {
        if (FOnLog) FOnLog(QStringLiteral("ZKEM@Receive@%1").arg(error));
        Lost(QStringLiteral("broken stream from the terminal: %1").arg(error));
        return;
      }
      offset += used;
      if (!packet.ChecksumOk) {
        // A packet whose checksum fails is dropped like a terminal drops ours: the wait that
        // needed it ends by its time-out.
        if (FOnLog)
          FOnLog(QStringLiteral("ZKEM@Receive@checksum mismatch, packet %1 reply %2 dropped")
                     .arg(packet.Command)
                     .arg(packet.ReplyNumber));
        continue;
      }
      // Events skip the queue, so they neither disturb a waiting request nor count towards its
      // limit. The sink runs on this thread, and reading pauses until it returns.
      if (packet.Command == CMD_REG_EVENT) {
        if (FOnEvent) FOnEvent(packet);
        continue;
      }
      {
        std::lock_guard<std::mutex> lock(FLock);
        if (FQueue.size() >= MaxQueuedPackets) {
          if (FOnLog) FOnLog(QStringLiteral("ZKEM@Receive@too many unclaimed packets"));
        } else {
          FQueue.push_back(std::move(packet));
          FArrived.notify_all();
          continue;
        }
      }
      // Reached only with a full queue, and after the lock's scope has ended, since Lost takes the
      // same lock.
      Lost(QStringLiteral("the terminal sends packets nobody asked for"));
      return;
    }
    stream.remove(0, offset);
  }
}

bool TZKEMSession::SendAll(const QByteArray &aBytes, int aTimeoutMs) {
  const std::int64_t deadline = DeadlineNs(FClock, aTimeoutMs);
  qsizetype sent = 0;
  while (sent < aBytes.size()) {
    // MSG_NOSIGNAL turns a broken connection into an error return instead of a SIGPIPE. A send may
    // take only part of the bytes, so the rest goes in the next turn.
    const ssize_t n = ::send(FFd, aBytes.constData() + sent, size_t(aBytes.size() - sent), MSG_NOSIGNAL);
    if (n > 0) {
      sent += n;
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      if (RemainingMs(deadline) <= 0) return false;
      pollfd p{FFd, POLLOUT, 0};
      ::poll(&p, 1, PollMs(deadline));
      continue;
    }
    return false;
  }
  return true;
}

// Uses the caller's reply number and leaves FLastReply and the queue alone, so it does not change
// what Next waits for.
bool TZKEMSession::Send(quint16 aCommand, const QByteArray &aData, quint16 aReplyNumber) {
  if (!FAlive.load()) return false;
  return SendAll(EncodeTcp(aCommand, FSessionId, aReplyNumber, aData), FSendTimeoutMs);
}

TZKEMSession::TResult TZKEMSession::Request(quint16 aCommand, const QByteArray &aData, TZKPacket &vReply,
                                            int aTimeoutMs) {
  if (!FAlive.load()) return TResult::Lost;
  if (Aborted()) {
    std::lock_guard<std::mutex> lock(FLock);
    FError = cCancelled;
    return TResult::Timeout;
  }
  {
    // Whatever still waits belongs to requests that gave up; it can only mislead this one.
    std::lock_guard<std::mutex> lock(FLock);
    // Must happen before sending; afterwards it could throw away the answer itself.
    FQueue.clear();
    FError.clear();
  }
  FLastReply = FNextReply;
  // The reply number runs through all 65536 values: a terminal accepts the step from 65535 to 0.
  FNextReply = quint16(FNextReply + 1);
  if (!SendAll(EncodeTcp(aCommand, FSessionId, FLastReply, aData), FSendTimeoutMs)) {
    // Part of the frame may already be out, and the terminal would read the next request as its
    // remainder, so the connection is given up.
    Lost(QStringLiteral("the request could not be sent"));
    return TResult::Lost;
  }
  return Next(vReply, aTimeoutMs);
}

TZKEMSession::TResult TZKEMSession::Next(TZKPacket &vPacket, int aTimeoutMs) {
  const std::int64_t deadline = DeadlineNs(FClock, aTimeoutMs);
  std::unique_lock<std::mutex> lock(FLock);
  for (;;) {
    while (!FQueue.empty()) {
      TZKPacket packet = std::move(FQueue.front());
      FQueue.pop_front();
      if (packet.ReplyNumber == FLastReply) {
        vPacket = std::move(packet);
        return TResult::Ok;
      }
      if (FOnLog)
        FOnLog(QStringLiteral("ZKEM@Receive@packet %1 for reply %2 ignored while waiting for %3")
                   .arg(packet.Command)
                   .arg(packet.ReplyNumber)
                   .arg(FLastReply));
    }
    // Tested only after the queue is drained, so an answer that arrived just before the connection
    // ended is still delivered.
    if (!FAlive.load()) return TResult::Lost;
    if (Aborted()) {
      FError = cCancelled;
      return TResult::Timeout;
    }
    // A packet or the connection's end wakes the wait; the abort flag is looked at between.
    if (!FClock.WaitUntil(
            lock, FArrived, deadline, [this] { return !FQueue.empty() || !FAlive.load() || Aborted(); },
            std::int64_t(cAbortLookMs) * 1000000)) {
      FError = QStringLiteral("no answer within %1 ms").arg(aTimeoutMs);
      return TResult::Timeout;
    }
  }
}
