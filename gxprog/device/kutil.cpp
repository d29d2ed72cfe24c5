/*
 * General helpers for the utility, in independent groups: checksums and 1-Wire codes, ICMP echo,
 * the process list, local addresses, text and dates, folders, and Qt properties reached by name.
 * Both ping functions go through one echo routine that opens its own socket for each request.
 * Counting and killing processes both work on a fresh snapshot of /proc. Property reads and writes
 * resolve the name in one lookup, so they agree on spelling and letter case. Failures come back as
 * false, zero, or an empty value.
 */
#include "kutil.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMetaEnum>
#include <QRegularExpression>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include "codepage.h"
#include "formatsettings.h"
#include "qvkHash.h"

// ------------------------------------------------------------------------------------------------
// Checksums

std::uint32_t CRC32(const QString &aText) {
  // The foundation's CRC-32 gives 0 for no bytes; ours keeps the start value then, as the
  // template hashes and the 1-Wire tools of the utility have always read it.
  if (aText.isEmpty()) return 0xFFFFFFFFu;
  return TqvkHash::CRC32(aText);
}

QString CRC32Text(const QString &aText) { return QString::number(CRC32(aText)); }

// Feeds one byte, lowest bit first, into a running CRC-8; 0x8C is the 1-Wire polynomial with its
// bits reversed. The caller starts vCrc at 0 and passes the bytes in order. From 0, the byte 0x01
// gives 0x5E.
void OneWireCRC8(std::uint8_t aByte, std::uint8_t &vCrc) {
  std::uint8_t b = aByte;
  for (int i = 0; i < 8; ++i) {
    if ((vCrc ^ b) & 1)
      vCrc = std::uint8_t((vCrc >> 1) ^ 0x8C);
    else
      vCrc = std::uint8_t(vCrc >> 1);
    b = std::uint8_t(b >> 1);
  }
}

// Builds the 64-bit code from a fixed low byte 0x01, the low 48 bits of the card number and a CRC
// on top. Higher bits of the card are dropped. Card 0 gives 0x3D00000000000001, where 0x3D is the
// CRC of the seven bytes below it.
qint64 CardToOneWireCode(qint64 aCard) {
  std::uint8_t bytes[8];
  bytes[0] = 0x01;
  const quint64 card = quint64(aCard);
  for (int i = 1; i <= 6; ++i) bytes[i] = std::uint8_t(card >> (8 * (i - 1)));
  std::uint8_t crc = 0;
  for (int i = 0; i < 7; ++i) OneWireCRC8(bytes[i], crc);
  bytes[7] = crc;
  quint64 r = 0;
  // Starting at the last byte puts the CRC in the highest place and 0x01 in the lowest.
  for (int i = 7; i >= 0; --i) r = (r << 8) | bytes[i];
  return qint64(r);
}

QString OneWireCodeText(qint64 aCard) {
  // The code is 64 bits without a sign: half of all cards have the top bit set.
  return QStringLiteral("%1").arg(quint64(CardToOneWireCode(aCard)), 16, 16, QLatin1Char('0')).toUpper();
}

// ------------------------------------------------------------------------------------------------
// Ping

bool IsValidIPv4Address(const QString &aHost) {
  // \z, not $: "$" would also accept a line break at the end.
  static const QRegularExpression re(QStringLiteral("\\A(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})\\z"));
  const QRegularExpressionMatch m = re.match(aHost);
  if (!m.hasMatch()) return false;
  // The pattern allows up to three digits, so 256 to 999 must be turned away here.
  for (int i = 1; i <= 4; ++i)
    if (m.captured(i).toInt() > 255) return false;
  return true;
}

namespace {

// Owns the socket of one echo request, so that every early return closes it. It must not be
// copied, or two holders would close the same descriptor.
struct TFd {
  int Fd = -1;
  ~TFd() {
    if (Fd >= 0) ::close(Fd);
  }
};

// The Internet checksum: big-endian 16-bit words are added, the carries folded back in, and the
// result inverted. An odd last byte counts as the high half of a word. The words 0xFFFF and 0x0002
// add up to 0x10001, fold to 0x0002 and give 0xFFFD.
std::uint16_t InternetChecksum(const std::uint8_t *aData, size_t aLen) {
  std::uint32_t sum = 0;
  for (size_t i = 0; i + 1 < aLen; i += 2) sum += std::uint32_t(aData[i] << 8 | aData[i + 1]);
  if (aLen & 1) sum += std::uint32_t(aData[aLen - 1] << 8);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return std::uint16_t(~sum);
}

// One echo request; vTtl and vTimeMs of the reply. False on time-out or any error.
bool EchoOnce(const QString &aHost, int aTimeOutMs, std::uint16_t aSequence, int &vTtl, int &vTimeMs) {
  // Only numeric addresses are taken, so no name lookup can delay the call beyond its time-out.
  if (!IsValidIPv4Address(aHost)) return false;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  // inet_pton can be stricter than the pattern, for example about leading zeros; such text also
  // ends as a failed ping.
  if (::inet_pton(AF_INET, aHost.toLatin1().constData(), &to.sin_addr) != 1) return false;

  TFd s;
  bool raw = false;
  // The ICMP datagram socket needs no root rights where the system allows it to the user's group.
  // The raw socket is the fallback and needs the privilege for raw sockets.
  s.Fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (s.Fd < 0) {
    s.Fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    raw = true;
  }
  if (s.Fd < 0) return false;
  int on = 1;
  // A datagram socket delivers the ICMP message without its IP header, so the TTL has to be
  // requested as control data.
  if (!raw) ::setsockopt(s.Fd, IPPROTO_IP, IP_RECVTTL, &on, sizeof on);

  // The process id mixed with a stack address makes it unlikely that two pings running at once
  // share an identifier.
  const std::uint16_t ident = std::uint16_t(::getpid() ^ (quintptr(&s) >> 4));
  std::uint8_t packet[8 + 32];
  // The checksum field has to be zero while the sum is taken; it is filled in afterwards.
  std::memset(packet, 0, sizeof packet);
  packet[0] = ICMP_ECHO;
  packet[4] = std::uint8_t(ident >> 8);
  packet[5] = std::uint8_t(ident);
  packet[6] = std::uint8_t(aSequence >> 8);
  packet[7] = std::uint8_t(aSequence);
  // The 32 data bytes run from "a" to "w" and then start again at "a"; their number is the one
  // PingByExe prints.
  for (size_t i = 8; i < sizeof packet; ++i) packet[i] = std::uint8_t('a' + (i - 8) % 23);
  const std::uint16_t sum = InternetChecksum(packet, sizeof packet);
  packet[2] = std::uint8_t(sum >> 8);
  packet[3] = std::uint8_t(sum);

  QElapsedTimer clock;
  clock.start();
  if (::sendto(s.Fd, packet, sizeof packet, 0, reinterpret_cast<sockaddr *>(&to), sizeof to) < 0) return false;

  const int timeOut = std::max(aTimeOutMs, 1);
  for (;;) {
    // Each pass waits only for the time still left, so unrelated packets cannot stretch the
    // time-out.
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
      // A raw socket puts the IP header first. Its length is the low half of the first byte in
      // 4-byte units, so 0x45 means 20 bytes, and byte 8 holds the TTL. At least 8 bytes of ICMP
      // header must follow.
      if (len < 20) continue;
      const size_t ihl = size_t(buf[0] & 0x0F) * 4;
      if (len < ihl + 8) continue;
      ttl = buf[8];
      icmp = buf + ihl;
      len -= ihl;
    } else {
      for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL) std::memcpy(&ttl, CMSG_DATA(c), sizeof ttl);
    }
    // Over loopback a raw socket can also receive our own request, which the type check drops.
    if (len < 8 || icmp[0] != ICMP_ECHOREPLY) continue;
    const std::uint16_t seq = std::uint16_t(icmp[6] << 8 | icmp[7]);
    // A late reply to an earlier request of the same series carries a lower sequence number and
    // must not answer this one.
    if (seq != aSequence) continue;
    // A datagram socket's identifier is the kernel's, and its replies reach only this socket;
    // a raw socket sees every reply, so the identifier must be ours.
    if (raw && std::uint16_t(icmp[4] << 8 | icmp[5]) != ident) continue;
    // When no TTL was delivered, 64 is reported in its place, so the output always has a number.
    vTtl = ttl < 0 ? 64 : ttl;
    vTimeMs = int(clock.elapsed());
    return true;
  }
}

// Finds the number that follows a flag as a separate word: "-n 3" is understood, "-n3" is not. A
// missing, negative or non-numeric value gives the default; 0 passes and is left to the caller's
// clamp.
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

// Imitates the console ping: sends the requests one after another and writes a line for each into
// vOutput. It blocks until the last is answered or timed out, and one reply is enough for true.
bool PingByExe(const QString &aHost, const QString &aArguments, QString &vOutput) {
  vOutput.clear();
  if (!IsValidIPv4Address(aHost)) {
    vOutput = QStringLiteral("Ping request could not find host %1.").arg(aHost);
    return false;
  }
  const QStringList args = aArguments.split(QLatin1Char(' '), Qt::SkipEmptyParts);
  // The clamp bounds how long the caller can be held: "-n 100" sends 10 requests and "-n 0" sends
  // one.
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

// ------------------------------------------------------------------------------------------------
// Processes

namespace {

// Lower case without ".exe", so that a Windows-style name and the Linux program name compare
// equal.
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

// Takes a snapshot of the numeric entries in /proc. Processes can end while it is read, so an
// entry may already be stale when the caller uses it.
std::vector<TProcessInfo> ProcessList() {
  std::vector<TProcessInfo> r;
  const QDir proc(QStringLiteral("/proc"));
  const QStringList entries = proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  for (const QString &e : entries) {
    bool ok = false;
    const int pid = e.toInt(&ok);
    if (!ok || pid <= 0) continue;
    TProcessInfo info{pid, QString(), QString()};
    // The exe link cannot be read for many processes of other users, so the command line and then
    // the comm name serve as substitutes.
    QString exe = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
    // The kernel appends this mark of 10 characters when the program file was removed or replaced
    // while running; without the cut the name would not match.
    if (exe.endsWith(QLatin1String(" (deleted)"))) exe.chop(10);
    if (!exe.isEmpty()) {
      info.ExePath = exe;
    } else {
      QFile cmd(QStringLiteral("/proc/%1/cmdline").arg(pid));
      if (cmd.open(QIODevice::ReadOnly)) {
        const QByteArray all = cmd.read(4096);
        // The arguments are separated by zero bytes, so the text up to the first one is the
        // program as it was started, possibly without a full path.
        info.ExePath = QString::fromLocal8Bit(all.left(all.indexOf('\0') < 0 ? all.size() : all.indexOf('\0')));
      }
    }
    if (info.ExePath.isEmpty()) {
      QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
      // The last resort, used when the command line is empty too. The kernel keeps at most 15
      // characters of a program's name here, so a longer name is cut.
      if (comm.open(QIODevice::ReadOnly)) info.ExePath = QString::fromLocal8Bit(comm.readAll()).trimmed();
    }
    if (info.ExePath.isEmpty()) continue;
    info.ExeName = QFileInfo(info.ExePath).fileName();
    r.push_back(info);
  }
  return r;
}

} // namespace

// The calling process is counted as well if its name matches. An empty name gives 0.
int GetProcessCount(const QString &aExeName) {
  const QString key = ProcessNameKey(aExeName);
  if (key.isEmpty()) return 0;
  int n = 0;
  for (const TProcessInfo &p : ProcessList())
    if (ProcessNameKey(p.ExeName) == key) ++n;
  return n;
}

// Sends SIGKILL, which gives the target no chance to save or clean up. The name may be a bare
// program name or a full path, with or without ".exe".
bool KillProcessByName(const QString &aName) {
  const QString key = ProcessNameKey(aName);
  if (key.isEmpty()) return false;
  bool result = false;
  const pid_t self = ::getpid();
  for (const TProcessInfo &p : ProcessList()) {
    // The caller may share the name it asks to kill, so it has to skip itself.
    if (p.Pid == self) continue;
    if (ProcessNameKey(p.ExeName) == key || ProcessNameKey(p.ExePath) == key) result = ::kill(p.Pid, SIGKILL) == 0;
  }
  return result;
}

// Lists the IPv4 addresses of the interfaces that are up, each address once, loopback included. If
// the system call fails the list is empty.
QStringList GetLocalIPList() {
  QStringList r;
  ifaddrs *list = nullptr;
  if (::getifaddrs(&list) != 0) return r;
  for (ifaddrs *a = list; a; a = a->ifa_next) {
    // An interface may have no address at all, so the pointer is tested before the family is read.
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !(a->ifa_flags & IFF_UP)) continue;
    char text[INET_ADDRSTRLEN];
    const auto *in = reinterpret_cast<const sockaddr_in *>(a->ifa_addr);
    if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) && !r.contains(QLatin1String(text)))
      r << QLatin1String(text);
  }
  ::freeifaddrs(list);
  return r;
}

// The whole 127 block is loopback, not just its first address, so a prefix test is enough.
bool IsLoopbackIPv4(const QString &aAddress) { return aAddress.trimmed().startsWith(QLatin1String("127.")); }

QStringList WithoutLoopback(const QStringList &aAddresses) {
  QStringList r;
  for (const QString &a : aAddresses)
    if (!IsLoopbackIPv4(a)) r << a;
  return r;
}

QStringList GetLocalInterfaceList() { return WithoutLoopback(GetLocalIPList()); }

// ------------------------------------------------------------------------------------------------
// Text and dates

int RegexGroupInt(int aGroup, const QRegularExpressionMatch &aMatch) {
  // A group that took no part in the match gives empty text and so 0; this is how a time without
  // milliseconds is read.
  bool ok = false;
  const int v = aMatch.captured(aGroup).toInt(&ok);
  return ok ? v : 0;
}

// Reads year, month, day and a time with optional milliseconds after a point or comma. Text of
// another form, or an impossible date or time, gives 0, which a caller cannot tell from the zero
// date.
TDateTime ParseDateTimeText(const QString &aText) {
  static const QRegularExpression re(
      QStringLiteral("^(\\d+)-(\\d+)-(\\d+)\\s+(\\d+):(\\d+):(\\d+)([.,](\\d{1,3})|$)"));
  const QRegularExpressionMatch m = re.match(aText);
  if (!m.hasMatch()) return 0;
  TDateTime d = 0, t = 0;
  if (!TryEncodeDate(RegexGroupInt(1, m), RegexGroupInt(2, m), RegexGroupInt(3, m), d)) return 0;
  if (!TryEncodeTime(RegexGroupInt(4, m), RegexGroupInt(5, m), RegexGroupInt(6, m), RegexGroupInt(8, m), t)) return 0;
  // In a TDateTime before day zero the time part still counts away from zero: day -2 at 06:00 is
  // -2.25, not -1.75.
  return d >= 0 ? d + t : d - t;
}

// Appends the items to vItems without clearing it. Blanks separate items too, so spaces are turned
// into "%20" first and restored in each item, unless the space is the delimiter. With a comma, the
// text a b,"c,d", gives "a b", "c,d" and an empty item. A "%20" already in the text also comes out
// as a space.
void SplitText(const QString &aText, QChar aDelimiter, QStringList &vItems) {
  const bool blankDelimiter = aDelimiter == QLatin1Char(' ');
  const QString text = blankDelimiter ? aText : QString(aText).replace(QLatin1Char(' '), QLatin1String("%20"));
  const QChar quote = QLatin1Char('"');
  const int n = text.size();
  auto isBlank = [&](int i) { return i < n && text[i].unicode() >= 1 && text[i].unicode() <= 32; };
  auto add = [&](const QString &s) {
    vItems << (blankDelimiter ? s : QString(s).replace(QLatin1String("%20"), QLatin1String(" ")));
  };
  int i = 0;
  while (isBlank(i)) ++i;
  while (i < n) {
    QString item;
    if (text[i] == quote) {
      // A quoted item: doubled quotes stand for one, the closing quote ends it.
      ++i;
      while (i < n) {
        if (text[i] == quote) {
          if (i + 1 < n && text[i + 1] == quote) {
            item += quote;
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        item += text[i++];
      }
    } else {
      const int start = i;
      while (i < n && text[i].unicode() > 32 && text[i] != aDelimiter) ++i;
      item = text.mid(start, i - start);
    }
    add(item);
    while (isBlank(i)) ++i;
    // With a space as the delimiter, the loop above has already consumed it, so runs of spaces act
    // as one separator and no empty items arise.
    if (i < n && text[i] == aDelimiter) {
      // A delimiter at the very end stands for one more, empty item, which the main loop would no
      // longer reach.
      if (i + 1 >= n) add(QString());
      do
        ++i;
      while (isBlank(i));
    }
  }
}

// Removes spaces, and from the second part on also leading zeros: "007" becomes "7" and "000"
// becomes "0". Neither the number of parts nor their range is checked.
QString NormalizeIPAddress(const QString &aText) {
  QString s = aText;
  s.remove(QLatin1Char(' '));
  QStringList parts = s.split(QLatin1Char('.'));
  for (int i = 1; i < parts.size(); ++i) {
    QString &p = parts[i];
    int z = 0;
    while (z < p.size() && p[z] == QLatin1Char('0')) ++z;
    p = p.mid(z);
    if (p.isEmpty()) p = QStringLiteral("0");
  }
  return parts.join(QLatin1Char('.')).trimmed();
}

// Pads but never cuts: 7 at width 3 gives "007", while 12345 at width 3 stays whole.
QString IntToStrPadded(qint64 aValue, int aWidth, QChar aPadChar) {
  const QString s = QString::number(aValue);
  return s.size() >= aWidth ? s : QString(aWidth - s.size(), aPadChar) + s;
}

// Encodes each UTF-16 unit on its own: U+0416 gives the bytes D0 96. A character stored as a
// surrogate pair therefore becomes two three-byte groups, where QString::toUtf8 gives four bytes.
QByteArray StrToUTF8Ansi(const QString &aText) {
  QByteArray r;
  r.reserve(aText.size() * 3);
  for (const QChar c : aText) {
    const ushort u = c.unicode();
    if (u < 0x80) {
      r += char(u);
    } else if (u < 0x800) {
      r += char(0xC0 | (u >> 6));
      r += char(0x80 | (u & 0x3F));
    } else {
      r += char(0xE0 | (u >> 12));
      r += char(0x80 | ((u >> 6) & 0x3F));
      r += char(0x80 | (u & 0x3F));
    }
  }
  return r;
}

// The first non-ASCII character sends the whole text to the ANSI code page and back; pure ASCII
// text is returned without a conversion.
QString AnsiText(const QString &aText) {
  for (const QChar c : aText)
    if (c.unicode() >= 0x80) return CodePage::AnsiToString(CodePage::StringToAnsi(aText));
  return aText;
}

// ------------------------------------------------------------------------------------------------
// Files

bool DeleteDirectory(const QString &aFolder, bool aDeleteOnly) {
  bool result = true;
  QDir dir(aFolder);
  // Deleted outright: the desktop trash is not reliably where a library can find it (a sandbox
  // without a mount table put it into the current directory), and a tree dropped somewhere
  // unexpected is worse than one that cannot be restored.
  if (dir.exists()) result = dir.removeRecursively();
  // Unless aDeleteOnly is set, the call empties the folder: it is made again, with missing
  // parents. A folder that did not exist counts as deleted, and after a failed removal nothing is
  // created.
  if (result && !aDeleteOnly) result = QDir().mkpath(aFolder);
  return result;
}

// ------------------------------------------------------------------------------------------------
// Properties

std::vector<QMetaProperty> PublishedProperties(const QMetaObject *aClass) {
  // Starts after the properties of QObject itself, so objectName is left out; those of base
  // classes come before those of derived ones.
  std::vector<QMetaProperty> r;
  if (!aClass) return r;
  const int first = QObject::staticMetaObject.propertyCount();
  r.reserve(size_t(std::max(0, aClass->propertyCount() - first)));
  for (int i = first; i < aClass->propertyCount(); ++i) r.push_back(aClass->property(i));
  return r;
}

std::vector<QMetaProperty> PublishedProperties(const QObject *aObject) {
  return PublishedProperties(aObject ? aObject->metaObject() : nullptr);
}

namespace {
// Published names a C++ identifier cannot spell, and the spelling their class publishes them under.
QString PublishedSpelling(const QString &aName) {
  // "SpecialQRСode" with the Cyrillic letter С.
  static const QString specialQR = QStringLiteral("SpecialQR") + QChar(0x0421) + QStringLiteral("ode");
  if (aName.compare(specialQR, Qt::CaseInsensitive) == 0) return QStringLiteral("SpecialQRCode");
  return aName;
}
} // namespace

// Tries the exact name first and then ignores case, so "owner" finds "Owner". A null class, an
// empty name or no match gives an invalid property, which callers test with isValid.
QMetaProperty FindPublishedProperty(const QMetaObject *aClass, const QString &aAskedName) {
  const QString aName = PublishedSpelling(aAskedName);
  if (!aClass || aName.isEmpty()) return QMetaProperty();
  const QByteArray exact = aName.toLatin1();
  const int i = aClass->indexOfProperty(exact.constData());
  // The index is -1 for an unknown name and below this limit for QObject's own properties; both
  // fail the test.
  if (i >= QObject::staticMetaObject.propertyCount()) return aClass->property(i);
  for (int k = QObject::staticMetaObject.propertyCount(); k < aClass->propertyCount(); ++k) {
    const QMetaProperty p = aClass->property(k);
    if (QLatin1String(p.name()).compare(aName, Qt::CaseInsensitive) == 0) return p;
  }
  return QMetaProperty();
}

QMetaProperty FindPublishedProperty(const QObject *aObject, const QString &aName) {
  return FindPublishedProperty(aObject ? aObject->metaObject() : nullptr, aName);
}

bool IsPublishedProperty(const QObject *aObject, const QString &aName) {
  return FindPublishedProperty(aObject, aName).isValid();
}

// A declared property takes precedence, and a read-only one is silently left alone.
void SetPropValueSafe(QObject *aObject, const QString &aName, const QVariant &aValue) {
  if (!aObject) return;
  const QMetaProperty p = FindPublishedProperty(aObject, aName);
  if (p.isValid()) {
    if (p.isWritable()) p.write(aObject, aValue);
    return;
  }
  const QByteArray name = aName.toLatin1();
  // setProperty would create a missing dynamic property, so only an existing one is set. Its name
  // must match in case, unlike a declared one.
  if (aObject->dynamicPropertyNames().contains(name)) aObject->setProperty(name.constData(), aValue);
}

// A null object or an unknown name gives an empty string and not an invalid variant, so callers
// can use the result as text directly.
QVariant GetPropValueSafe(const QObject *aObject, const QString &aName) {
  if (!aObject) return QString();
  const QMetaProperty p = FindPublishedProperty(aObject, aName);
  if (!p.isValid()) {
    const QByteArray name = aName.toLatin1();
    if (aObject->dynamicPropertyNames().contains(name)) return aObject->property(name.constData());
    return QString();
  }
  const QVariant v = p.read(aObject);
  if (p.isEnumType()) {
    const QMetaEnum e = p.enumerator();
    const int value = v.toInt();
    // Enumerations are returned as key names, with flags joined by "|". A plain enumeration value
    // without a name gives empty text.
    return e.isFlag() ? QString::fromLatin1(e.valueToKeys(value)) : QString::fromLatin1(e.valueToKey(value));
  }
  return v;
}

TTypeKind TypeKindOf(QMetaType aType) {
  switch (aType.id()) {
  case QMetaType::Int:
  case QMetaType::UInt:
  case QMetaType::Short:
  case QMetaType::UShort:
  case QMetaType::Char:
  case QMetaType::SChar:
  case QMetaType::UChar:
  case QMetaType::Long:
  case QMetaType::ULong:
    return TTypeKind::tkInteger;
  case QMetaType::LongLong:
  case QMetaType::ULongLong:
    return TTypeKind::tkInt64;
  case QMetaType::Double:
  case QMetaType::Float:
    return TTypeKind::tkFloat;
  case QMetaType::Bool:
    return TTypeKind::tkBool;
  case QMetaType::QString:
  case QMetaType::QByteArray:
  case QMetaType::QChar:
    return TTypeKind::tkString;
  default:
    // Enumerations have their own type ids and so end up as tkOther, not as integers.
    return aType.flags().testFlag(QMetaType::PointerToQObject) ? TTypeKind::tkObject : TTypeKind::tkOther;
  }
}

bool IsOrdinalType(int aTypeId) {
  const TTypeKind k = TypeKindOf(QMetaType(aTypeId));
  return k == TTypeKind::tkInteger || k == TTypeKind::tkInt64;
}

// Wraps the number in the type that was asked for, without a range check: 300 as UChar becomes 44.
// Types not listed here get the 64-bit value.
QVariant OrdinalVariant(int aTypeId, qint64 aValue) {
  switch (aTypeId) {
  case QMetaType::UChar:
    return QVariant::fromValue(quint8(aValue));
  case QMetaType::Char:
  case QMetaType::SChar:
    return QVariant::fromValue(qint8(aValue));
  case QMetaType::Short:
    return QVariant::fromValue(qint16(aValue));
  case QMetaType::UShort:
    return QVariant::fromValue(quint16(aValue));
  case QMetaType::Int:
  case QMetaType::Long:
    return QVariant::fromValue(qint32(aValue));
  case QMetaType::UInt:
  case QMetaType::ULong:
    return QVariant::fromValue(quint32(aValue));
  case QMetaType::ULongLong:
    return QVariant::fromValue(quint64(aValue));
  default:
    return QVariant::fromValue(aValue);
  }
}

// Searches direct children only and returns the first match, or null.
QObject *FindComponentByTag(QObject *aOwner, int aTag) {
  if (!aOwner) return nullptr;
  for (QObject *c : aOwner->children()) {
    const QVariant v = GetPropValueSafe(c, QStringLiteral("Tag"));
    bool ok = false;
    // A failed conversion also yields 0, so without the ok flag a child with no usable Tag would
    // match a search for 0. Text tags are handled by the next test.
    if (v.typeId() != QMetaType::QString && v.toInt(&ok) == aTag && ok) return c;
    if (v.typeId() == QMetaType::QString && !v.toString().isEmpty() && v.toInt(&ok) == aTag && ok) return c;
  }
  return nullptr;
}

void DisableControls(const QList<QObject *> &aControls) {
  // Null entries and objects without an "Enabled" property are passed over.
  for (QObject *o : aControls) SetPropValueSafe(o, QStringLiteral("Enabled"), false);
}
