/*
 * Checks the driver's helper functions: checksums and card codes, text and number conversion,
 * ping, processes, local addresses, directories, properties by name and lists of user numbers. The
 * checksum and text tests compare results with fixed values, while the ping, process, address and
 * directory tests act on the running system. Those therefore allow for the machine: pings that
 * need an answer are skipped where ICMP is not permitted, and the process tests start a child
 * under a name of their own instead of touching other programs. No test relies on the result of
 * another.
 */
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <unistd.h>

#include <gtest/gtest.h>

#include "bwTypes.h"
#include "gxdevice_fixture.h"
#include "serverrun.h"
#include "uChecksums.h"
#include "uDriverText.h"
#include "uFileUtil.h"
#include "uLocalAddresses.h"
#include "uPing.h"
#include "uProcesses.h"
#include "uPropertyAccess.h"
#include "uTextUtil.h"

TEST(Checksums, CRC32OfTextAndOfNothing) {
  EXPECT_EQ(CRC32(QStringLiteral("abc")), 0x352441C2u);
  // Empty text gives 0xFFFFFFFF, whereas the usual CRC-32 of no data is 0. For "abc" the value is
  // the usual one, so only the empty case differs from other CRC tools.
  EXPECT_EQ(CRC32(QString()), 0xFFFFFFFFu);
  EXPECT_EQ(CRC32Text(QStringLiteral("abc")), QStringLiteral("891568578"));
  EXPECT_EQ(CRC32Text(QString()), QStringLiteral("4294967295"));
  // The ANSI bytes of the text are hashed: a Cyrillic letter is one byte.
  EXPECT_EQ(CRC32(QStringLiteral("Я")), CRC32(QString(QChar(0x42F))));
}

TEST(Checksums, OneWireCodeOfACard) {
  // The code has 0x01 in its lowest byte, the card number in the next six bytes and the CRC of
  // those seven in the highest. 987654 is 0x0F1206, so the result is EA, 0000000F1206, 01. The
  // cast to unsigned is needed because a CRC of 0x80 or more makes the signed value negative.
  EXPECT_EQ(quint64(CardToOneWireCode(0)), 0x3D00000000000001ull);
  EXPECT_EQ(quint64(CardToOneWireCode(987654)), 0xEA0000000F120601ull);
  std::uint8_t crc = 0;
  // The CRC is carried from call to call in crc, which must start at 0. The byte 0x01 and six zero
  // bytes are the code of card 0 without its CRC, so 0x3D must match the top byte above.
  OneWireCRC8(0x01, crc);
  for (int i = 0; i < 6; ++i) OneWireCRC8(0, crc);
  EXPECT_EQ(crc, 0x3D);
  // Only the low 48 bits of the number are part of the code.
  EXPECT_EQ(CardToOneWireCode(qint64(0x7F0000000001ll) | (qint64(1) << 50)) & 0x00FFFFFFFFFFFF00ll,
            qint64(0x7F0000000001ll) << 8);
  // The text is the unsigned code: a CRC byte of 0x80 or more is no sign.
  EXPECT_EQ(OneWireCodeText(7770001), QStringLiteral("BE000000768F9101"));
  EXPECT_EQ(OneWireCodeText(987654), QStringLiteral("EA0000000F120601"));
  EXPECT_EQ(OneWireCodeText(0), QStringLiteral("3D00000000000001"));
}

TEST(TextUtil, NormalizeIPAddress) {
  EXPECT_EQ(NormalizeIPAddress(QStringLiteral(" 192.168.001.010 ")), QStringLiteral("192.168.1.10"));
  EXPECT_EQ(NormalizeIPAddress(QStringLiteral("10.0.0.1")), QStringLiteral("10.0.0.1"));
  EXPECT_EQ(NormalizeIPAddress(QStringLiteral("10.000.00.0")), QStringLiteral("10.0.0.0"));
  // An empty last part counts as 0, so an address still being typed becomes a full one.
  EXPECT_EQ(NormalizeIPAddress(QStringLiteral("010.1.2.")), QStringLiteral("010.1.2.0"));
}

TEST(TextUtil, SplitTextKeepsBlanksInsideItems) {
  // SplitText adds to the list and does not clear it, as the item "kept" shows. A caller who
  // reuses a list has to empty it first, as this test does between its cases.
  QStringList items{QStringLiteral("kept")};
  SplitText(QStringLiteral("5:№ 12:0"), QLatin1Char(':'), items);
  EXPECT_EQ(items, (QStringList{QStringLiteral("kept"), QStringLiteral("5"), QStringLiteral("№ 12"), QStringLiteral("0")}));
  items.clear();
  // Quotes protect the separator inside them and are dropped from the item. The separator at the
  // end produces one more item, an empty one.
  SplitText(QStringLiteral("\"a:b\":c:"), QLatin1Char(':'), items);
  EXPECT_EQ(items, (QStringList{QStringLiteral("a:b"), QStringLiteral("c"), QString()}));
  items.clear();
  SplitText(QStringLiteral("a b"), QLatin1Char(' '), items);
  EXPECT_EQ(items, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
}

TEST(TextUtil, ParseDateTimeText) {
  const TDateTime t = ParseDateTimeText(QStringLiteral("2024-3-5 7:08:09,042"));
  EXPECT_EQ(FormatDateTime(QStringLiteral("yyyy-mm-dd hh:nn:ss.zzz"), t), QStringLiteral("2024-03-05 07:08:09.042"));
  EXPECT_EQ(ParseDateTimeText(QStringLiteral("2024-03-05 07:08:09")), EncodeDateTime(2024, 3, 5, 7, 8, 9, 0));
  // A text that cannot be read gives 0.0 and no exception. February 30 and hour 25 below are
  // refused the same way instead of rolling over into the next month or day.
  EXPECT_EQ(ParseDateTimeText(QStringLiteral("05.03.2024")), 0.0);
  EXPECT_EQ(ParseDateTimeText(QStringLiteral("2024-02-30 01:00:00")), 0.0);
  EXPECT_EQ(ParseDateTimeText(QStringLiteral("2024-02-03 25:00:00")), 0.0);
}

TEST(TextUtil, NumberTexts) {
  EXPECT_EQ(DecToHex8(QStringLiteral("255")), QStringLiteral("000000FF"));
  // Text that is no number is converted as -1, hence sixteen F digits. Eight is only the least
  // number of digits: 4294967296 needs nine and keeps them all.
  EXPECT_EQ(DecToHex8(QStringLiteral("x")), QStringLiteral("FFFFFFFFFFFFFFFF"));
  EXPECT_EQ(DecToHex8(QString()), QString());
  EXPECT_EQ(DecToHex8(QStringLiteral("4294967296")), QStringLiteral("100000000"));
  EXPECT_EQ(ZeroPad(42, 5), QStringLiteral("00042"));
  EXPECT_EQ(ZeroPad(123456, 3), QStringLiteral("123456"));
  EXPECT_EQ(IntToStrPadded(7, 3, QLatin1Char(' ')), QStringLiteral("  7"));
}

// Each 16-bit unit of the text is encoded on its own. Up to U+FFFF outside the surrogates this
// equals UTF-8, but U+1F600 becomes six bytes instead of the four of standard UTF-8, so a strict
// UTF-8 decoder will not accept the result.
TEST(TextUtil, StrToUTF8AnsiEncodesEachUnit) {
  EXPECT_EQ(StrToUTF8Ansi(QString()), QByteArray());
  EXPECT_EQ(StrToUTF8Ansi(QStringLiteral("aЯ€")), QByteArray("a\xD0\xAF\xE2\x82\xAC"));
  // A character outside the basic plane: two three-byte sequences, one per surrogate.
  EXPECT_EQ(StrToUTF8Ansi(QString::fromUcs4(U"\U0001F600")), QByteArray("\xED\xA0\xBD\xED\xB8\x80"));
}

TEST(Ping, OnlyDottedIPv4AddressesArePinged) {
  // A stored address must never reach a shell or another program: every text that is not four
  // decimal octets is refused before anything is sent.
  const char *bad[] = {"127.0.0.1; touch /tmp/gxdev_pwned", "127.0.0.1 -c 5", "localhost", "1.2.3", "1.2.3.4.5",
                       "256.1.1.1", "-n 1 127.0.0.1", "", "127.0.0.1\n", "$(id)"};
  // Each text is tried on the check itself and on both ping functions, so neither can skip the
  // check. The entry with a line feed at its end matters because a regular expression ending in $
  // may accept it.
  for (const char *b : bad) {
    EXPECT_FALSE(IsValidIPv4Address(QString::fromLatin1(b))) << b;
    QString output;
    EXPECT_FALSE(PingByExe(QString::fromLatin1(b), QStringLiteral("-n 1 -w 200"), output)) << b;
    EXPECT_FALSE(output.contains(QLatin1String("TTL="))) << b;
    EXPECT_FALSE(PingHost(QString::fromLatin1(b), 100)) << b;
  }
  // This file would appear only if the first text in the list had been run as a shell command.
  EXPECT_FALSE(QFile::exists(QStringLiteral("/tmp/gxdev_pwned")));
  EXPECT_TRUE(IsValidIPv4Address(QStringLiteral("192.168.1.70")));
  EXPECT_TRUE(IsValidIPv4Address(QStringLiteral("0.0.0.0")));
}

namespace {
// Two tries are made so that a single lost or late reply does not skip the tests that depend on
// it.
bool CanPing() {
  // Some sandboxes allow neither an ICMP datagram socket nor a raw socket.
  return PingHost(QStringLiteral("127.0.0.1"), 1000) || PingHost(QStringLiteral("127.0.0.1"), 1000);
}
} // namespace

TEST(Ping, PingOfLoopbackAnswers) {
  if (!CanPing()) GTEST_SKIP() << "no ICMP socket is allowed here";
  QString output;
  EXPECT_TRUE(PingByExe(QStringLiteral("127.0.0.1"), QStringLiteral("-n 2 -w 1000"), output));
  // The options are those of the Windows ping, -n for the number of requests and -w for the wait
  // in milliseconds, so -n 2 must give exactly two reply lines.
  EXPECT_EQ(output.count(QLatin1String("Reply from 127.0.0.1")), 2) << output.toStdString();
  EXPECT_TRUE(output.contains(QLatin1String("TTL=")));
}

TEST(Ping, PingOfASilentAddressTimesOut) {
  if (!CanPing()) GTEST_SKIP() << "no ICMP socket is allowed here";
  // TEST-NET-1: nothing answers there on a real network.
  QElapsedTimer t;
  t.start();
  QString output;
  const bool replied = PingByExe(QStringLiteral("192.0.2.1"), QStringLiteral("-n 1 -w 200"), output);
  // The bound is far above the 200 ms asked for, so a slow machine passes while a ping that
  // ignores its time limit does not.
  EXPECT_LT(t.elapsed(), 5000);
  if (replied) GTEST_SKIP() << "this network answers for TEST-NET addresses";
  EXPECT_EQ(output, QStringLiteral("Request timed out.\r\n"));
}

namespace {

// A copy of the sleep program under a name no other process has, started for one test.
class TNamedChild {
public:
  // The process id keeps test programs running at the same time from counting or killing each
  // other's child. The constructor cannot report a failure: if the copy or the start fails it
  // simply returns, and the test then finds no process of that name.
  TNamedChild(const QString &aSuffix) : FName(QStringLiteral("gx%1_%2").arg(aSuffix).arg(::getpid())) {
    const QString copy = FDir.File(FName);
    if (!QFile::copy(QStringLiteral("/bin/sleep"), copy)) return;
    FChild.start(copy, {QStringLiteral("30")});
    if (!FChild.waitForStarted(10000)) return;
    // A started process may not be listed under its new name at once, so the constructor waits
    // until GetProcessCount sees it.
    serverrun::WaitUntil([this] { return GetProcessCount(FName) >= 1; }, 10000, 10);
  }
  // The child is ended and waited for here, before the members are destroyed, so it no longer runs
  // from FDir when that goes. A child the test has already killed is left alone.
  ~TNamedChild() {
    if (FChild.state() != QProcess::NotRunning) {
      FChild.kill();
      FChild.waitForFinished(10000);
    }
  }
  QString Name() const { return FName; }
  QProcess &Process() { return FChild; }

private:
  TTempDir FDir;
  QString FName;
  QProcess FChild;
};

} // namespace

TEST(Processes, ProcessCountIgnoresCaseAndExe) {
  const QString self = QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).fileName();
  ASSERT_FALSE(self.isEmpty());
  // Other copies of the test program may be running, so at least one is expected here, while the
  // child's own name allows an exact count.
  EXPECT_GE(GetProcessCount(self), 1);
  TNamedChild child(QStringLiteral("Count"));
  EXPECT_EQ(GetProcessCount(child.Name()), 1);
  EXPECT_EQ(GetProcessCount(child.Name().toUpper() + QStringLiteral(".EXE")), 1);
  EXPECT_EQ(GetProcessCount(child.Name().toLower() + QStringLiteral(".exe")), 1);
  EXPECT_EQ(GetProcessCount(QStringLiteral("no_such_program_gxdev.exe")), 0);
  // An empty name must match no process rather than all of them.
  EXPECT_EQ(GetProcessCount(QString()), 0);
}

TEST(Processes, KillProcessByNameEndsOnlyThatProgram) {
  TNamedChild child(QStringLiteral("kill"));
  ASSERT_EQ(GetProcessCount(child.Name() + QStringLiteral(".exe")), 1);
  EXPECT_TRUE(KillProcessByName(child.Name().toUpper() + QStringLiteral(".exe")));
  // Waiting also collects the ended child. Until then it stays in the process table as a zombie
  // and could still be counted below.
  EXPECT_TRUE(child.Process().waitForFinished(10000));
  EXPECT_EQ(GetProcessCount(child.Name()), 0);
  EXPECT_FALSE(KillProcessByName(child.Name()));
}

TEST(LocalAddresses, LocalAddressesAreDottedIPv4) {
  const QStringList list = GetLocalIPList();
  EXPECT_TRUE(list.contains(QStringLiteral("127.0.0.1")));
  for (const QString &a : list) EXPECT_TRUE(IsValidIPv4Address(a)) << a.toStdString();
}

// The interfaces offered and searched: loopback (all of 127.0.0.0/8) left out, the order kept.
TEST(LocalAddresses, LocalInterfacesLeaveLoopbackOut) {
  EXPECT_EQ(WithoutLoopback({"127.0.0.1", "10.0.0.7", " 127.1.2.3", "128.0.0.1", "192.168.1.127"}),
            (QStringList{"10.0.0.7", "128.0.0.1", "192.168.1.127"}));
  EXPECT_TRUE(WithoutLoopback({"127.0.0.1"}).isEmpty());
  EXPECT_EQ(GetLocalInterfaceList(), WithoutLoopback(GetLocalIPList()));
  for (const QString &a : GetLocalInterfaceList()) EXPECT_FALSE(IsLoopbackIPv4(a)) << a.toStdString();
}

TEST(FileUtil, DeleteDirectory) {
  TTempDir dir;
  const QString folder = dir.File(QStringLiteral("a/b"));
  ASSERT_TRUE(QDir().mkpath(folder));
  QFile f(folder + QStringLiteral("/x.txt"));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  // With false the folder is emptied but stays; with true, below, it goes as well. A folder that
  // does not exist counts as deleted.
  EXPECT_TRUE(DeleteDirectory(dir.File(QStringLiteral("a")), false));
  EXPECT_TRUE(QDir(dir.File(QStringLiteral("a"))).exists());
  EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/x.txt")));
  EXPECT_TRUE(DeleteDirectory(dir.File(QStringLiteral("a")), true));
  EXPECT_FALSE(QDir(dir.File(QStringLiteral("a"))).exists());
  EXPECT_TRUE(DeleteDirectory(dir.File(QStringLiteral("missing")), true));
}

TEST(PropertyAccess, PropertiesByNameIgnoreCase) {
  TZKKey2 key;
  EXPECT_TRUE(IsPublishedProperty(&key, QStringLiteral("owner")));
  // Properties that come from QObject itself, such as objectName, do not count as published.
  EXPECT_FALSE(IsPublishedProperty(&key, QStringLiteral("objectName")));
  EXPECT_FALSE(IsPublishedProperty(&key, QStringLiteral("Name")));
  SetPropValueSafe(&key, QStringLiteral("passw"), QStringLiteral("1234"));
  EXPECT_EQ(key.CodePassw(), QStringLiteral("1234"));
  // Setting an unknown property is silently ignored and reading it gives an empty value, so a
  // misspelt name raises no error.
  SetPropValueSafe(&key, QStringLiteral("NoSuchProperty"), 5);
  EXPECT_EQ(GetPropValueSafe(&key, QStringLiteral("NoSuchProperty")).toString(), QString());
  EXPECT_EQ(GetPropValueSafe(&key, QStringLiteral("PASSW")).toString(), QStringLiteral("1234"));

  QObject owner;
  QObject a(&owner), b(&owner);
  b.setProperty("Tag", 7);
  EXPECT_EQ(FindComponentByTag(&owner, 7), &b);
  EXPECT_EQ(FindComponentByTag(&owner, 8), nullptr);
  b.setProperty("Enabled", true);
  // Object a has no Enabled property and is passed along on purpose: the call must get past it and
  // still reach b.
  DisableControls({&a, &b});
  EXPECT_FALSE(b.property("Enabled").toBool());
}

// User numbers as messages list them: runs of three or more as "7–12", pairs and single numbers
// one by one, and beyond a number of parts the count of the numbers left.
TEST(DriverText, IDListInRuns) {
  using drivertext::IDList;
  const QChar dash(0x2013);
  EXPECT_EQ(IDList({}), QString());
  EXPECT_EQ(IDList({7}), QStringLiteral("7"));
  EXPECT_EQ(IDList({7, 8}), QStringLiteral("7, 8"));
  EXPECT_EQ(IDList({7, 8, 9}), QStringLiteral("7") + dash + QStringLiteral("9"));
  // 3 to 6 is a run of four and is joined, while 9 and 10 are only a pair and stay apart.
  EXPECT_EQ(IDList({1, 3, 4, 5, 6, 9, 10, 12}), QStringLiteral("1, 3") + dash + QStringLiteral("6, 9, 10, 12"));
  std::set<int> many;
  for (int id = 100; id <= 299; ++id) many.insert(id);
  many.insert(7);
  // The limit counts parts, not numbers: 201 numbers fit easily into 30 because they form just two
  // parts.
  EXPECT_EQ(IDList(many, 30), QStringLiteral("7, 100") + dash + QStringLiteral("299"));
  // At most 3 parts: the numbers not listed are counted.
  std::set<int> odd;
  for (int id = 1; id <= 99; id += 2) odd.insert(id);
  // There are 50 odd numbers up to 99; three are listed, and the Russian ending says "and 47
  // more".
  EXPECT_EQ(IDList(odd, 3), QStringLiteral("1, 3, 5 и еще 47"));
  // A run left out counts with all its numbers: after 1–3 and 5, the rest 7 to 10 is reported as
  // 4, not as one part.
  EXPECT_EQ(IDList({1, 2, 3, 5, 7, 8, 9, 10}, 2), QStringLiteral("1") + dash + QStringLiteral("3, 5 и еще 4"));
  // When the parts just fill the limit, nothing is left over and no count is added.
  EXPECT_EQ(IDList({1, 2, 3}, 1), QStringLiteral("1") + dash + QStringLiteral("3"));
}
