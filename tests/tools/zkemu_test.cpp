// The standalone terminal emulator at the byte level: the published packets, the session,
// comm-key and reply-number rules, bulk answers at their size limits, records and events, held
// to the protocol description with a raw socket.
#include "zkemulator.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

using namespace zkemu;

namespace {

std::string Hex(const std::string& aText) {
  std::string out;
  std::string digits;
  for (char c : aText)
    if (c != ' ') digits.push_back(c);
  for (size_t i = 0; i + 1 < digits.size(); i += 2) out.push_back(char(std::stoi(digits.substr(i, 2), nullptr, 16)));
  return out;
}

// A bare client: sends wrapped packets and reads what comes back within a time.
class TRawClient {
public:
  explicit TRawClient(int aPort, bool aUdp = false) : FUdp(aUdp) {
    FFd = ::socket(AF_INET, (aUdp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
    FAddr.sin_family = AF_INET;
    FAddr.sin_port = htons(uint16_t(aPort));
    FAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!aUdp) FConnected = ::connect(FFd, reinterpret_cast<sockaddr*>(&FAddr), sizeof(FAddr)) == 0;
  }
  ~TRawClient() { ::close(FFd); }
  bool Connected() const { return FConnected; }

  void SendRaw(const std::string& aBytes) {
    if (FUdp) ::sendto(FFd, aBytes.data(), aBytes.size(), 0, reinterpret_cast<sockaddr*>(&FAddr), sizeof(FAddr));
    else ::send(FFd, aBytes.data(), aBytes.size(), MSG_NOSIGNAL);
  }
  void Send(uint16_t aCommand, uint16_t aReply, const std::string& aData = "", int aSession = -1) {
    const std::string p = BuildPacket(aCommand, aSession >= 0 ? uint16_t(aSession) : Session, aReply, aData);
    SendRaw(FUdp ? p : Wrap(p));
  }
  // Packets that arrive within aMs (stops early once aCount are in).
  std::vector<TPacket> Read(int aMs, size_t aCount = 1000) {
    // Packets beyond aCount that came in the same read wait for the next call.
    std::vector<TPacket> packets;
    while (!FPending.empty() && packets.size() < aCount) {
      packets.push_back(FPending.front());
      FPending.erase(FPending.begin());
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(aMs);
    while (packets.size() < aCount) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) break;
      pollfd p{FFd, POLLIN, 0};
      if (::poll(&p, 1, int(left)) <= 0) break;
      char chunk[70000];
      const ssize_t n = ::recv(FFd, chunk, sizeof(chunk), 0);
      if (n <= 0) {
        Closed = true;
        break;
      }
      if (FUdp) {
        TPacket packet;
        if (ParsePacket(std::string(chunk, size_t(n)), packet)) packets.push_back(packet);
        Sizes.push_back(size_t(n));
        continue;
      }
      FBuffer.append(chunk, size_t(n));
      while (FBuffer.size() >= 8 && FBuffer.size() >= 8 + size_t(U32At(FBuffer, 4))) {
        const uint32_t length = U32At(FBuffer, 4);
        const std::string raw = FBuffer.substr(8, length);
        TPacket packet;
        ParsePacket(raw, packet);
        EXPECT_EQ(Checksum(raw), packet.Sum) << "answer with a wrong checksum";
        if (packets.size() < aCount) packets.push_back(packet);
        else FPending.push_back(packet);
        Sizes.push_back(length);
        FBuffer.erase(0, 8 + length);
      }
    }
    return packets;
  }
  TPacket Ask(uint16_t aCommand, uint16_t aReply, const std::string& aData = "") {
    Send(aCommand, aReply, aData);
    const auto packets = Read(2000, 1);
    EXPECT_EQ(packets.size(), 1u) << "command " << aCommand;
    return packets.empty() ? TPacket{} : packets.front();
  }
  void Open() {
    const TPacket answer = Ask(CMD_CONNECT, 0, "");
    Session = answer.Session;
  }

  uint16_t Session = 0;
  bool Closed = false;
  std::vector<size_t> Sizes;

private:
  int FFd = -1;
  bool FUdp = false;
  bool FConnected = true;
  sockaddr_in FAddr{};
  std::string FBuffer;
  std::vector<TPacket> FPending;
};

class ZKEmulatorTest : public ::testing::Test {
protected:
  void Start(TEmulatorSettings aSettings = {}) {
    aSettings.PacingMs = 0;
    aSettings.Terminal.EventPauseMs = 1;
    Emu = std::make_unique<TZKEmulator>(aSettings);
    std::string error;
    ASSERT_TRUE(Emu->Start(&error)) << error;
  }
  void SetUp() override { Start(); }
  std::unique_ptr<TZKEmulator> Emu;
};

// CMD_DATA_RDY's request: offset and length.
std::string Slice(uint32_t aOffset, uint32_t aLength) {
  std::string d;
  AddU32(d, aOffset);
  AddU32(d, aLength);
  return d;
}

std::string Wrq(uint16_t aInner, uint8_t aParam) {
  std::string d(1, '\1');
  AddU16(d, aInner);
  d.push_back(char(aParam));
  d += std::string(7, '\0');
  return d;
}

}  // namespace

TEST(ZKEmulatorWire, PublishedVectors) {
  EXPECT_EQ(Wrap(BuildPacket(CMD_CONNECT, 0, 0, "")), Hex("50 50 82 7D 08 00 00 00 E8 03 17 FC 00 00 00 00"));
  EXPECT_EQ(BuildPacket(CMD_ACK_OK, 0x8DF3, 0x0A, Hex("09")), Hex("D0 07 29 6A F3 8D 0A 00 09"));
  EXPECT_EQ(Wrap(BuildPacket(CMD_OPTIONS_RRQ, 0x8DF3, 3, std::string("ZKFaceVersion", 14))),
            Hex("50 50 82 7D 16 00 00 00 0B 00 5A 17 F3 8D 03 00 5A 4B 46 61 63 65 56 65 72 73 69 6F 6E 00"));
  const std::string event = Hex("F4 01 A7 FC 00 01 00 00 64");
  EXPECT_EQ(Checksum(event), U16At(event, 2));
  EXPECT_EQ(PackTime({2018, 6, 25, 17, 50, 35}), 0x2368B36Bu);
  EXPECT_EQ(PackTime({2024, 7, 28, 1, 25, 24}), 789787524u);
  const TTime t = UnpackTime(0x2368B36Bu);
  EXPECT_EQ(t.Year * 10000 + t.Month * 100 + t.Day, 20180625);
  EXPECT_EQ(EventTime({2024, 7, 28, 1, 25, 24}), Hex("18 07 1C 01 19 18"));
  // The comm-key token: the published example, the same key with another B byte, a wrong key.
  EXPECT_EQ(CommKeyFor(12345, 0x1A2B, 0x32), Hex("6D E1 32 63"));
  EXPECT_EQ(CommKeyFor(0, 0x1A2B, 0x32), Hex("61 7D 32 63"));
  EXPECT_TRUE(CommKeyMatches(12345, 0x1A2B, Hex("6D E1 32 63")));
  EXPECT_TRUE(CommKeyMatches(12345, 0x1A2B, CommKeyFor(12345, 0x1A2B, 0x77)));
  EXPECT_FALSE(CommKeyMatches(12346, 0x1A2B, Hex("6D E1 32 63")));
  EXPECT_FALSE(CommKeyMatches(12345, 0x1B2B, Hex("6D E1 32 63")));
}

TEST_F(ZKEmulatorTest, SessionAndItsRules) {
  TRawClient c(Emu->Port());
  // Nothing but CMD_CONNECT is heard before a session exists.
  c.Send(CMD_GET_TIME, 1, "", 0);
  EXPECT_TRUE(c.Read(150).empty());
  const TPacket connect = c.Ask(CMD_CONNECT, 0);
  EXPECT_EQ(connect.Command, CMD_ACK_OK);
  EXPECT_NE(connect.Session, 0);
  EXPECT_TRUE(connect.Data.empty()); // nothing after the header: some clients read exactly 16 bytes
  c.Session = connect.Session;
  // A second CMD_CONNECT on the connection keeps the session.
  EXPECT_EQ(c.Ask(CMD_CONNECT, 0).Session, connect.Session);
  // Another session id is not heard; a wrong checksum is not heard.
  c.Send(CMD_GET_TIME, 1, "", connect.Session + 1);
  EXPECT_TRUE(c.Read(150).empty());
  std::string damaged = BuildPacket(CMD_GET_TIME, c.Session, 1, "");
  damaged[2] ^= 1;
  c.SendRaw(Wrap(damaged));
  EXPECT_TRUE(c.Read(150).empty());

  // The same reply number again: the stored answer once more, the command not run again.
  EXPECT_EQ(c.Ask(CMD_REFRESHDATA, 5).Reply, 5);
  EXPECT_EQ(c.Ask(CMD_REFRESHDATA, 5).Reply, 5);
  EXPECT_EQ(Emu->Terminal().CommandCount(CMD_REFRESHDATA), 1);
  // A lower number is dropped; 65535 then 0 is the wrap and goes through, 65534 then 0 does not.
  c.Send(CMD_REFRESHDATA, 4);
  EXPECT_TRUE(c.Read(150).empty());
  EXPECT_EQ(c.Ask(CMD_REFRESHDATA, 65535).Reply, 65535);
  EXPECT_EQ(c.Ask(CMD_REFRESHDATA, 0).Reply, 0);
  EXPECT_EQ(c.Ask(CMD_REFRESHDATA, 65534).Reply, 65534);
  c.Send(CMD_REFRESHDATA, 0);
  EXPECT_TRUE(c.Read(150).empty());
  // A client's CMD_ACK_OK (event acknowledgement) gets no answer; unknown codes get CMD_ACK_UNKNOWN.
  c.Send(CMD_ACK_OK, 65535);
  EXPECT_TRUE(c.Read(150).empty());
  EXPECT_EQ(c.Ask(2001, 65535).Command, CMD_ACK_UNKNOWN);
  EXPECT_EQ(c.Ask(0xFFFF, 1).Command, CMD_ACK_UNKNOWN);
  // Exit frees the session; a new one on the same connection starts its numbers afresh.
  EXPECT_EQ(c.Ask(CMD_EXIT, 2).Command, CMD_ACK_OK);
  c.Send(CMD_GET_TIME, 3);
  EXPECT_TRUE(c.Read(150).empty());
  const TPacket again = c.Ask(CMD_CONNECT, 0);
  EXPECT_EQ(again.Command, CMD_ACK_OK);
  EXPECT_NE(again.Session, connect.Session);
}

TEST_F(ZKEmulatorTest, CommKeyGate) {
  Emu->Terminal().SetCommKey(true, 12345);
  TRawClient c(Emu->Port());
  const TPacket connect = c.Ask(CMD_CONNECT, 0);
  EXPECT_EQ(connect.Command, CMD_ACK_UNAUTH);
  c.Session = connect.Session;
  EXPECT_EQ(c.Ask(CMD_GET_TIME, 1).Command, CMD_ACK_UNAUTH);
  EXPECT_EQ(c.Ask(CMD_AUTH, 2, CommKeyFor(54321, c.Session, 50)).Command, CMD_ACK_UNAUTH);
  EXPECT_EQ(c.Ask(CMD_AUTH, 3, CommKeyFor(12345, c.Session, 9)).Command, CMD_ACK_OK);
  EXPECT_EQ(c.Ask(CMD_GET_TIME, 4).Command, CMD_ACK_OK);
}

TEST_F(ZKEmulatorTest, OptionsTimeAndFreeSizes) {
  FillMadeUp(Emu->Terminal(), 20, 30);
  TRawClient c(Emu->Port());
  c.Open();
  // Names without their NUL, as zkteco-js sends them; the answer echoes the name as asked.
  TPacket a = c.Ask(CMD_OPTIONS_RRQ, 1, "~SerialNumber");
  EXPECT_EQ(a.Data, std::string("~SerialNumber=GXEMU0000001\0", 27));
  EXPECT_EQ(c.Ask(CMD_OPTIONS_RRQ, 2, std::string("Nope\0", 5)).Command, CMD_ACK_ERROR);
  EXPECT_EQ(c.Ask(CMD_OPTIONS_RRQ, 3, "ab").Command, CMD_ACK_ERROR);
  a = c.Ask(CMD_OPTIONS_WRQ, 4, "NoEquals");
  EXPECT_EQ(a.Command, CMD_ACK_ERROR);
  EXPECT_EQ(a.Session, 1);
  EXPECT_EQ(c.Ask(CMD_OPTIONS_WRQ, 5, "SDKBuild=1").Command, CMD_ACK_OK);
  EXPECT_EQ(Emu->Terminal().Option("SDKBuild").value_or(""), "1");

  // zkteco-js writes the time as 32 bytes; the first 4 count.
  std::string set;
  AddU32(set, PackTime({2024, 7, 28, 1, 25, 24}));
  set.resize(32, '\0');
  EXPECT_EQ(c.Ask(CMD_SET_TIME, 6, set).Command, CMD_ACK_OK);
  a = c.Ask(CMD_GET_TIME, 7);
  ASSERT_EQ(a.Data.size(), 4u);
  EXPECT_LE(U32At(a.Data, 0) - 789787524u, 2u);

  a = c.Ask(CMD_GET_FREE_SIZES, 8);
  ASSERT_EQ(a.Data.size(), 92u);
  EXPECT_EQ(U32At(a.Data, 16), 20u); // users
  EXPECT_EQ(U32At(a.Data, 24), 6u);  // templates on users 3, 6, ... 18
  EXPECT_EQ(U32At(a.Data, 32), 30u); // records
  EXPECT_EQ(U32At(a.Data, 72), 3000u - 20u);
  a = c.Ask(CMD_GET_FREE_SIZES, 9, std::string(1, '\4'));
  EXPECT_EQ(a.Data, std::string("\x14\0\0\0", 4));
  // The counts match the datasets, record for record: a client sizes records by them.
  a = c.Ask(CMD_DATA_WRRQ, 10, Wrq(CMD_ATTLOG_RRQ, 0));
  ASSERT_EQ(a.Command, CMD_ACK_OK);
  EXPECT_EQ(U32At(a.Data, 1), 4u + 30u * 40u);
}

TEST_F(ZKEmulatorTest, BulkAnswersAtTheirLimits) {
  Emu->Terminal().AddUser({1, 0, "", "A", 0, "", "1"});
  TRawClient c(Emu->Port());
  c.Open();
  // One template of 1014 bytes makes a 1024-byte dataset: whole in one CMD_DATA.
  Emu->Terminal().AddTemplate({1, 0, 1, std::string(1014, 'x')});
  TPacket a = c.Ask(CMD_DATA_WRRQ, 1, Wrq(CMD_DB_RRQ, 2));
  EXPECT_EQ(a.Command, CMD_DATA);
  EXPECT_EQ(a.Data.size(), 1024u);
  EXPECT_EQ(U32At(a.Data, 0), 1020u);
  // One byte more and it is prepared for slices: CMD_ACK_OK with the 13-byte information.
  Emu->Terminal().AddTemplate({1, 0, 1, std::string(1015, 'x')});
  a = c.Ask(CMD_DATA_WRRQ, 2, Wrq(CMD_DB_RRQ, 2));
  ASSERT_EQ(a.Command, CMD_ACK_OK);
  ASSERT_EQ(a.Data.size(), 13u);
  EXPECT_EQ(U32At(a.Data, 1), 1025u);
  EXPECT_EQ(U32At(a.Data, 5), 1025u);
  // A slice: PREPARE_DATA (8 bytes), the data, CMD_ACK_OK, all with the request's reply number.
  const std::string rdy = Slice(0, 1025);
  c.Send(CMD_DATA_RDY, 3, rdy);
  const auto slice = c.Read(2000, 3);
  ASSERT_EQ(slice.size(), 3u);
  EXPECT_EQ(slice[0].Command, CMD_PREPARE_DATA);
  EXPECT_EQ(slice[0].Data.size(), 8u);
  EXPECT_EQ(U32At(slice[0].Data, 0), 1025u);
  EXPECT_EQ(slice[1].Command, CMD_DATA);
  EXPECT_EQ(slice[1].Data.size(), 1025u);
  EXPECT_EQ(slice[2].Command, CMD_ACK_OK);
  for (const TPacket& p : slice) EXPECT_EQ(p.Reply, 3);
  // Beyond the buffer, a wrong request size, and a zero-length slice (not answered at all).
  EXPECT_EQ(c.Ask(CMD_DATA_RDY, 4, Slice(1000, 26)).Command, CMD_ACK_ERROR);
  EXPECT_EQ(c.Ask(CMD_DATA_RDY, 5, rdy.substr(0, 7)).Command, CMD_ACK_ERROR);
  c.Send(CMD_DATA_RDY, 6, Slice(1025, 0));
  EXPECT_TRUE(c.Read(150).empty());
  EXPECT_EQ(c.Ask(CMD_FREE_DATA, 7).Command, CMD_ACK_OK);
  EXPECT_EQ(c.Ask(CMD_DATA_RDY, 8, rdy).Command, CMD_ACK_ERROR); // released
  EXPECT_EQ(c.Ask(CMD_DATA_WRRQ, 9, Wrq(CMD_DB_RRQ, 2).substr(0, 10)).Command, CMD_ACK_ERROR);

  // The largest slice clients ask for fits one packet below 64 KB.
  Emu->Terminal().AddTemplate({1, 1, 1, std::string(65000, 'y')});
  Emu->Terminal().AddTemplate({1, 2, 1, std::string(10000, 'z')});
  a = c.Ask(CMD_DATA_WRRQ, 10, Wrq(CMD_DB_RRQ, 2));
  const uint32_t size = U32At(a.Data, 1);
  c.Send(CMD_DATA_RDY, 11, Slice(0, 65472));
  const auto big = c.Read(3000, 3);
  ASSERT_EQ(big.size(), 3u);
  EXPECT_EQ(big[1].Data.size(), 65472u);
  EXPECT_LT(c.Sizes[c.Sizes.size() - 2], 65536u);
  c.Send(CMD_DATA_RDY, 12, Slice(65472, size - 65472));
  EXPECT_EQ(c.Read(3000, 3).size(), 3u);
}

TEST_F(ZKEmulatorTest, UdpSlicesKeepToTheDatagramLimit) {
  Emu.reset();
  TEmulatorSettings s;
  s.Udp = true;
  Start(s);
  Emu->Terminal().AddUser({1, 0, "", "A", 0, "", "1"});
  Emu->Terminal().AddTemplate({1, 0, 1, std::string(3000, 'u')});
  TRawClient c(Emu->Port(), true);
  c.Open();
  ASSERT_NE(c.Session, 0);
  TPacket a = c.Ask(CMD_DATA_WRRQ, 1, Wrq(CMD_DB_RRQ, 2));
  ASSERT_EQ(a.Command, CMD_ACK_OK);
  const uint32_t size = U32At(a.Data, 1);
  c.Send(CMD_DATA_RDY, 2, Slice(0, size));
  const auto packets = c.Read(2000, 2 + (size + 1023) / 1024);
  ASSERT_EQ(packets.size(), 2 + (size + 1023) / 1024);
  size_t total = 0;
  for (size_t i = 1; i + 1 < packets.size(); ++i) {
    EXPECT_EQ(packets[i].Command, CMD_DATA);
    EXPECT_LE(packets[i].Data.size(), 1024u);
    total += packets[i].Data.size();
  }
  EXPECT_EQ(total, size);
  for (size_t n : c.Sizes) EXPECT_LE(n, 1032u);
}

TEST_F(ZKEmulatorTest, UserRecordsAndTheirRules) {
  TRawClient c(Emu->Port());
  c.Open();
  // The published 72-byte record is stored and read back as it was written.
  const std::string record = Hex(
      "01 00 00 31 32 33 00 00 00 00 00 41 6E 6E 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
      "00 00 00 E1 10 00 00 01 00 00 00 00 00 00 00 00 31 30 30 31 00 00 00 00 00 00 00 00 00 00 00 00"
      "00 00 00 00 00 00 00 00");
  EXPECT_EQ(c.Ask(CMD_USER_WRQ, 1, record).Command, CMD_ACK_OK);
  const TPacket list = c.Ask(CMD_DATA_WRRQ, 2, Wrq(CMD_USERTEMP_RRQ, 5));
  EXPECT_EQ(list.Command, CMD_DATA);
  EXPECT_EQ(list.Data, Hex("48 00 00 00") + record);
  // Wrong size, user ID 0, and a user ID held by another number are refused.
  EXPECT_EQ(c.Ask(CMD_USER_WRQ, 3, record.substr(0, 71)).Command, CMD_ACK_ERROR);
  std::string zero = record;
  zero[48] = '0';
  zero[49] = zero[50] = zero[51] = '\0';
  EXPECT_EQ(c.Ask(CMD_USER_WRQ, 4, zero).Command, CMD_ACK_ERROR);
  std::string other = record;
  other[0] = 2;
  const TPacket refused = c.Ask(CMD_USER_WRQ, 5, other);
  EXPECT_EQ(refused.Command, CMD_ACK_ERROR);
  EXPECT_EQ(refused.Session, 1);
  // Templates: 88 gives the flag byte after the template, 9 the template alone.
  Emu->Terminal().AddTemplate({1, 6, 3, "tmpl"});
  std::string which;
  AddU16(which, 1);
  which.push_back(6);
  TPacket t = c.Ask(CMD_USERTEMP_EX_RRQ, 6, which);
  EXPECT_EQ(t.Data, std::string("tmpl\x03", 5));
  t = c.Ask(CMD_USERTEMP_RRQ, 7, which);
  EXPECT_EQ(t.Data, "tmpl");
  EXPECT_EQ(t.Session, 4); // the template length in the session field
  // Deleting the user takes its templates with it.
  std::string uid;
  AddU16(uid, 1);
  EXPECT_EQ(c.Ask(CMD_DELETE_USER, 8, uid).Command, CMD_ACK_OK);
  EXPECT_TRUE(Emu->Terminal().Templates().empty());
  EXPECT_EQ(c.Ask(CMD_DELETE_USER, 9, uid).Command, CMD_ACK_ERROR);
}

TEST_F(ZKEmulatorTest, LegacyDirectReadAndUploads) {
  FillMadeUp(Emu->Terminal(), 2, 3);
  TRawClient c(Emu->Port());
  c.Open();
  // The older read: the read command itself, answered PREPARE / DATA / ACK with the size.
  c.Send(CMD_ATTLOG_RRQ, 1);
  const auto packets = c.Read(2000, 3);
  ASSERT_EQ(packets.size(), 3u);
  EXPECT_EQ(packets[0].Command, CMD_PREPARE_DATA);
  EXPECT_EQ(packets[1].Data.size(), 4u + 3u * 40u);
  EXPECT_EQ(packets[2].Session, 4 + 3 * 40);
  // An upload: consecutive reply numbers, each piece answered; a gap is refused.
  std::string size;
  AddU32(size, 6);
  EXPECT_EQ(c.Ask(CMD_PREPARE_DATA, 2, size).Command, CMD_ACK_OK);
  EXPECT_EQ(c.Ask(CMD_DATA, 3, "abc").Command, CMD_ACK_OK);
  EXPECT_EQ(c.Ask(CMD_DATA, 5, "def").Command, CMD_ACK_ERROR);
  EXPECT_EQ(c.Ask(CMD_DATA, 6, "def").Command, CMD_ACK_OK);
  EXPECT_EQ(c.Ask(CMD_DATA, 7, "g").Command, CMD_ACK_ERROR); // beyond the announced size
  std::string write;
  AddU16(write, 2);
  write.push_back(4);
  write.push_back(0); // flag 0 is kept as valid
  AddU16(write, 6);
  EXPECT_EQ(c.Ask(CMD_USERTEMP_EX_WRQ, 8, write).Command, CMD_ACK_OK);
  bool found = false;
  for (const TTemplate& t : Emu->Terminal().Templates())
    if (t.Uid == 2 && t.Finger == 4) {
      found = true;
      EXPECT_EQ(t.Data, "abcdef");
      EXPECT_EQ(t.Flag, 1);
    }
  EXPECT_TRUE(found);
}

TEST_F(ZKEmulatorTest, EventsGoToRegisteredSessions) {
  Emu->Terminal().AddUser({1, 0, "", "A", 0, "", "1001"});
  TRawClient c(Emu->Port());
  c.Open();
  EXPECT_EQ(c.Ask(CMD_REG_EVENT, 1, std::string("\1\0\0\0", 4)).Command, CMD_ACK_OK);
  Emu->Punch("1001", 1, 0, {2024, 7, 28, 1, 25, 24});
  auto events = c.Read(2000, 1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Command, CMD_REG_EVENT);
  EXPECT_EQ(events[0].Session, EF_ATTLOG);
  EXPECT_EQ(events[0].Reply, 0);
  EXPECT_EQ(events[0].Data, Hex("31 30 30 31") + std::string(20, '\0') + Hex("01 00 18 07 1C 01 19 18"));
  // A flag outside the mask is not sent; mask 0 stops everything.
  Emu->PushEvent({EF_FINGER, "", ""});
  EXPECT_TRUE(c.Read(150).empty());
  EXPECT_EQ(c.Ask(CMD_REG_EVENT, 2, std::string(4, '\0')).Command, CMD_ACK_OK);
  Emu->Punch("1001", 1, 0, {2024, 7, 28, 1, 25, 25});
  EXPECT_TRUE(c.Read(150).empty());

  // Enrolment: the session hears the touches and scores, then the result with the new template.
  // It runs right after the answer; the terminal takes no other command meanwhile.
  EXPECT_EQ(c.Ask(CMD_REG_EVENT, 3, std::string("\xFF\xFF\0\0", 4)).Command, CMD_ACK_OK);
  std::string start;
  AddField(start, "1001", 24);
  start.push_back(6);
  start.push_back(1);
  EXPECT_EQ(c.Ask(CMD_STARTENROLL, 4, start).Command, CMD_ACK_OK);
  events = c.Read(3000, 7);
  ASSERT_EQ(events.size(), 7u);
  EXPECT_EQ(events[0].Session, EF_FINGER);
  EXPECT_EQ(events[1].Session, EF_FPFTR);
  EXPECT_EQ(events[1].Data, std::string(1, char(100)));
  EXPECT_EQ(events[6].Session, EF_ENROLLFINGER);
  EXPECT_EQ(events[6].Data, Hex("00 00 00 02 31 30 30 31 00 00 00 00 00 06"));
  EXPECT_EQ(c.Ask(CMD_STARTENROLL, 5, start).Session, ERR_ENROLLED);
}

TEST_F(ZKEmulatorTest, RestartRefusesConnectionsForAWhile) {
  Emu.reset();
  TEmulatorSettings s;
  s.RestartRefuseMs = 400;
  Start(s);
  {
    TRawClient c(Emu->Port());
    c.Open();
    EXPECT_EQ(c.Ask(CMD_RESTART, 1).Command, CMD_ACK_OK);
    c.Read(1000);
    EXPECT_TRUE(c.Closed);
  }
  EXPECT_EQ(Emu->Restarts(), 1);
  EXPECT_TRUE(Emu->WaitUntil([&] {
    TRawClient c(Emu->Port());
    c.Send(CMD_CONNECT, 0, "", 0);
    return !c.Read(300, 1).empty();
  }, 5000));
}

// A restart goes down with the connections it had when it answered: the one that asked and any
// other. A connection made after its answer (the terminal up again at once) is the restarted
// terminal's and stays.
TEST_F(ZKEmulatorTest, ARestartDropsTheConnectionsItHadAndNotOneMadeAfterItsAnswer) {
  Emu.reset();
  TEmulatorSettings s;
  s.RestartRefuseMs = 0;
  Start(s);
  TRawClient other(Emu->Port());
  other.Open();
  TRawClient asking(Emu->Port());
  asking.Open();
  EXPECT_EQ(asking.Ask(CMD_RESTART, 1).Command, CMD_ACK_OK);
  TRawClient after(Emu->Port());
  after.Open();
  asking.Read(2000);
  EXPECT_TRUE(asking.Closed);
  other.Read(2000);
  EXPECT_TRUE(other.Closed);
  EXPECT_EQ(Emu->Restarts(), 1);
  EXPECT_EQ(after.Ask(CMD_GET_TIME, 1).Command, CMD_ACK_OK) << "the connection made after the answer was dropped";
  EXPECT_FALSE(after.Closed);
}

// Made-up records are records of their own, as many as asked: a log of N records read from the
// terminal holds N different ones (same user, time and state twice would be one record read
// twice), also past what eight a day fill in the years the packed time holds.
TEST(ZKEmulatorMadeUp, EveryRecordIsOneOfItsOwn) {
  for (const int count : {30, 13441, 100000, 300000}) {
    TTerminal t;
    FillMadeUp(t, 50, count);
    const std::vector<TAttRecord> records = t.AttRecords();
    ASSERT_EQ(records.size(), size_t(count));
    std::set<uint32_t> moments;
    for (const TAttRecord& a : records) {
      ASSERT_GE(a.Time.Year, 2024) << count;
      ASSERT_LE(a.Time.Year, 2099) << count;
      moments.insert(PackTime(a.Time));
    }
    EXPECT_EQ(moments.size(), size_t(count)) << count;
    // Each read back as it was packed: no day or month out of the calendar.
    for (size_t i = 0; i < records.size(); i += 997) {
      const TTime back = UnpackTime(PackTime(records[i].Time));
      EXPECT_EQ(back.Month, records[i].Time.Month) << i;
      EXPECT_EQ(back.Day, records[i].Time.Day) << i;
      EXPECT_EQ(back.Second, records[i].Time.Second) << i;
    }
  }
}
