/*
 * Sends ICMP echo requests and waits for the matching reply. PingHost makes one attempt and
 * PingByExe several, both through EchoOnce, which opens a fresh socket, sends a 40-byte packet and
 * discards whatever arrives until the right answer or the deadline. PingByExe also reads count and
 * time-out from an argument text and writes the result as ping output. No state is kept between
 * calls.
 */
#include "uPing.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QStringList>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

bool IsValidIPv4Address(const QString &aHost) {
  // \z, not $: "$" would also accept a line break at the end.
  static const QRegularExpression re(QStringLiteral("\\A(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})\\z"));
  const QRegularExpressionMatch m = re.match(aHost);
  if (!m.hasMatch()) return false;
  for (int i = 1; i <= 4; ++i)
    if (m.captured(i).toInt() > 255) return false;
  return true;
}

namespace {

struct TFd {
  int Fd = -1;
  ~TFd() {
    if (Fd >= 0) ::close(Fd);
  }
};

// Adds the data as big-endian 16-bit words, an odd last byte counting as a high byte, folds the
// carries back in and inverts. For the words 0x0800 and 0xF900 the sum is 0x10100, folded 0x0101,
// and the result 0xFEFE.
std::uint16_t InternetChecksum(const std::uint8_t *aData, size_t aLen) {
  std::uint32_t sum = 0;
  for (size_t i = 0; i + 1 < aLen; i += 2) sum += std::uint32_t(aData[i] << 8 | aData[i + 1]);
  if (aLen & 1) sum += std::uint32_t(aData[aLen - 1] << 8);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return std::uint16_t(~sum);
}

// One echo request; vTtl and vTimeMs of the reply. False on time-out or any error.
bool EchoOnce(const QString &aHost, int aTimeOutMs, std::uint16_t aSequence, int &vTtl, int &vTimeMs) {
  if (!IsValidIPv4Address(aHost)) return false;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  if (::inet_pton(AF_INET, aHost.toLatin1().constData(), &to.sin_addr) != 1) return false;

  TFd s;
  bool raw = false;
  s.Fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (s.Fd < 0) {
    s.Fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    raw = true;
  }
  if (s.Fd < 0) return false;
  int on = 1;
  // A datagram socket delivers no IP header, so the reply's TTL has to be requested as a control
  // message.
  if (!raw) ::setsockopt(s.Fd, IPPROTO_IP, IP_RECVTTL, &on, sizeof on);

  // The process id mixed with a stack address helps tell apart pings running at once in different
  // processes or threads.
  const std::uint16_t ident = std::uint16_t(::getpid() ^ (quintptr(&s) >> 4));
  std::uint8_t packet[8 + 32];
  // The checksum bytes 2 and 3 must be zero while the sum is taken; they are filled in afterwards.
  std::memset(packet, 0, sizeof packet);
  packet[0] = ICMP_ECHO;
  packet[4] = std::uint8_t(ident >> 8);
  packet[5] = std::uint8_t(ident);
  packet[6] = std::uint8_t(aSequence >> 8);
  packet[7] = std::uint8_t(aSequence);
  for (size_t i = 8; i < sizeof packet; ++i) packet[i] = std::uint8_t('a' + (i - 8) % 23);
  const std::uint16_t sum = InternetChecksum(packet, sizeof packet);
  packet[2] = std::uint8_t(sum >> 8);
  packet[3] = std::uint8_t(sum);

  QElapsedTimer clock;
  clock.start();
  if (::sendto(s.Fd, packet, sizeof packet, 0, reinterpret_cast<sockaddr *>(&to), sizeof to) < 0) return false;

  // Zero or a negative time-out still gives the reply one millisecond.
  const int timeOut = std::max(aTimeOutMs, 1);
  for (;;) {
    // The remaining time is worked out anew on each pass, so interruptions and foreign packets
    // cannot stretch the wait beyond the time-out.
    const qint64 left = timeOut - clock.elapsed();
    if (left <= 0) return false;
    pollfd p{s.Fd, POLLIN, 0};
    const int r = ::poll(&p, 1, int(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;

    std::uint8_t buf[1500];
    char control[64];
    sockaddr_in from{};
    iovec iov{buf, sizeof buf};
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(s.Fd, &msg, 0);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    // Only a reply from the address we asked counts.
    if (from.sin_addr.s_addr != to.sin_addr.s_addr) continue;
    const std::uint8_t *icmp = buf;
    size_t len = size_t(n);
    int ttl = -1;
    if (raw) {
      if (len < 20) continue;
      // A raw socket delivers the IP header first, its length given in 4-byte units: 0x45 means 5
      // * 4 = 20 bytes. The 8 bytes of ICMP header must follow it, and byte 8 of the IP header is
      // the TTL.
      const size_t ihl = size_t(buf[0] & 0x0F) * 4;
      if (len < ihl + 8) continue;
      ttl = buf[8];
      icmp = buf + ihl;
      len -= ihl;
    } else {
      for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL) std::memcpy(&ttl, CMSG_DATA(c), sizeof ttl);
    }
    if (len < 8 || icmp[0] != ICMP_ECHOREPLY) continue;
    const std::uint16_t seq = std::uint16_t(icmp[6] << 8 | icmp[7]);
    // A reply to a different request is skipped and the wait goes on.
    if (seq != aSequence) continue;
    // A datagram socket's identifier is the kernel's, and its replies reach only this socket;
    // a raw socket sees every reply, so the identifier must be ours.
    if (raw && std::uint16_t(icmp[4] << 8 | icmp[5]) != ident) continue;
    // When no TTL was delivered, 64 is reported in its place.
    vTtl = ttl < 0 ? 64 : ttl;
    vTimeMs = int(clock.elapsed());
    return true;
  }
}

// The value must be the argument right after the flag: "-n 4" gives 4, while "-n4", a missing or
// negative number, or other text gives aDefault.
int ArgumentValue(const QStringList &aArgs, const QString &aFlag, int aDefault) {
  const int i = aArgs.indexOf(aFlag);
  if (i < 0 || i + 1 >= aArgs.size()) return aDefault;
  bool ok = false;
  const int v = aArgs[i + 1].toInt(&ok);
  return ok && v >= 0 ? v : aDefault;
}

} // namespace

bool PingHost(const QString &aHost, int aTimeOutMs) {
  int ttl = 0, ms = 0;
  return EchoOnce(aHost, aTimeOutMs, 1, ttl, ms);
}

bool PingByExe(const QString &aHost, const QString &aArguments, QString &vOutput) {
  vOutput.clear();
  if (!IsValidIPv4Address(aHost)) {
    vOutput = QStringLiteral("Ping request could not find host %1.").arg(aHost);
    return false;
  }
  const QStringList args = aArguments.split(QLatin1Char(' '), Qt::SkipEmptyParts);
  // Out-of-range requests are pulled to the nearest limit: "-n 0" sends one request, "-n 50" sends
  // ten.
  const int count = std::clamp(ArgumentValue(args, QStringLiteral("-n"), 1), 1, 10);
  const int timeOut = std::clamp(ArgumentValue(args, QStringLiteral("-w"), 1000), 1, 60000);
  bool any = false;
  for (int i = 0; i < count; ++i) {
    int ttl = 0, ms = 0;
    if (EchoOnce(aHost, timeOut, std::uint16_t(i + 1), ttl, ms)) {
      vOutput += QStringLiteral("Reply from %1: bytes=32 time=%2ms TTL=%3\r\n").arg(aHost).arg(ms).arg(ttl);
      any = true;
    } else
      vOutput += QStringLiteral("Request timed out.\r\n");
  }
  return any && vOutput.contains(QLatin1String("TTL="));
}
