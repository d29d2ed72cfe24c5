// Verify modes, reply texts and the small text rules of the client protocol.
#include <gtest/gtest.h>

#include "uPushGatrix.h"
#include "uPushGatrixConstants.h"

namespace {

QString Str(const TGXBytes &b) { return TGXBioIdent::BytesToStr(b, QLatin1Char(',')); }

} // namespace

// Order matters as well as content, since the codes are compared as joined text: palm ends in
// 34,27, not in ascending order. Every kind starts with 0, so 0 belongs to each of them.
TEST(GXBioIdent, KindsInRangeOrder) {
  EXPECT_EQ(Str(TGXBioIdent::Finger()), "0,1,5,6,9,10,12,16,19,20,28,33");
  EXPECT_EQ(Str(TGXBioIdent::Face()), "0,15,16,17,18,19,20,31");
  EXPECT_EQ(Str(TGXBioIdent::Palm()), "0,25,26,37,28,34,27");
  EXPECT_EQ(Str(TGXBioIdent::Card()), "0,4,6,7,10,11,12,18,19,20,26");
  EXPECT_EQ(Str(TGXBioIdent::QR()), "0,30,31,32,33,34");
}

// The table's codes by index; an index outside it has none (0).
TEST(GXBioIdent, CodesByIndexAndNoneOutsideTheTable) {
  EXPECT_EQ(TGXBioIdent::Code(0), 0);
  EXPECT_EQ(TGXBioIdent::Code(1), 1);
  EXPECT_EQ(TGXBioIdent::Code(TGXBioIdent::TableSize - 1), 27);
  // 0 is also the code at index 0, so the value alone does not tell a missing code from that
  // entry.
  for (int outside : {-1, TGXBioIdent::TableSize, TGXBioIdent::TableSize + 1}) EXPECT_EQ(TGXBioIdent::Code(outside), 0) << outside;
}

// 256 must be compared as a full int: cut to a byte it would become 0, which is a finger code.
TEST(GXBioIdent, Membership) {
  struct TCase {
    const char *Kind;
    bool (*Check)(int);
    int Code;
    bool Expected;
  } cases[] = {
      {"card 7", TGXBioIdent::CheckCard, 7, true},      {"finger 7", TGXBioIdent::CheckFinger, 7, false},
      {"palm 37", TGXBioIdent::CheckPalm, 37, true},    {"card 0", TGXBioIdent::CheckCard, 0, true},
      {"finger 3", TGXBioIdent::CheckFinger, 3, false}, {"face 3", TGXBioIdent::CheckFace, 3, false},
      {"qr -1", TGXBioIdent::CheckQR, -1, false},       {"face 31", TGXBioIdent::CheckFace, 31, true},
      {"palm 27", TGXBioIdent::CheckPalm, 27, true},    {"finger 256", TGXBioIdent::CheckFinger, 256, false},
  };
  for (const auto &c : cases) EXPECT_EQ(c.Check(c.Code), c.Expected) << c.Kind;
  EXPECT_TRUE(TGXBioIdent::CheckQR(QStringLiteral("33")));
  // Text that is no number is refused instead of being read as 0, which would be a member.
  EXPECT_FALSE(TGXBioIdent::CheckQR(QStringLiteral("x")));
  EXPECT_FALSE(TGXBioIdent::CheckFinger(QString()));
}

TEST(GXBioIdent, CopyAndText) {
  TGXBytes b;
  // Five codes are asked for from index 25, but the table ends after two, 34 and 27, so the copy
  // is cut short and still succeeds.
  EXPECT_TRUE(TGXBioIdent::Copy(25, 5, b));
  EXPECT_EQ(Str(b), "34,27");
  // A start past the end fails and also clears b, which still held the two codes from the call
  // above.
  EXPECT_FALSE(TGXBioIdent::Copy(27, 3, b));
  EXPECT_TRUE(b.empty());
  EXPECT_EQ(Str({}), "");
  EXPECT_EQ(Str({9}), "9");
}

TEST(GatrixTexts, MakeCommandResult) {
  EXPECT_EQ(MakeCommandResult("4145", "-12", 0), "[{\"CommandID\":4145,\"DeviceID\":-12,\"Result\":0}]");
  EXPECT_EQ(MakeCommandResult("65535", "0", -1, "{\"Error\":\"x\"}"),
            "[{\"CommandID\":65535,\"DeviceID\":0,\"Result\":-1,\"Data\":{\"Error\":\"x\"}}]");
}

// Padding never shortens, so 123 stays whole at width 2. The JPEG mark must open the text and have
// something after it.
TEST(GatrixTexts, SmallRules) {
  EXPECT_EQ(PadWithZeros("7", 2), "07");
  EXPECT_EQ(PadWithZeros("123", 2), "123");
  EXPECT_EQ(PadWithZeros("", 4), "0000");
  EXPECT_TRUE(IsBase64JPEG("/9j/4AAQ"));
  EXPECT_FALSE(IsBase64JPEG("/9j/"));
  EXPECT_FALSE(IsBase64JPEG("TWFu/9j/"));
  EXPECT_EQ(MaskSessionID("ABCDEF0123"), QStringLiteral("ABCD") + QChar(0x2026));
}

TEST(GatrixTexts, EventQueue) {
  TGatrixClientEventList q;
  EXPECT_EQ(q.GetText(), "[]");
  q.Add(4099, 0, 0);
  q.Add(31, -5, 0, "250");
  q.Add(3000, 0, 0, "\"a\\\"b\"", "{\"x\":1}");
  // This insert leaves no trace: the count stays 3 and the text holds just the three added events.
  // Param and Data go in as raw JSON, so a text Param must bring its own quotes.
  q.Insert(0, 4098, 0, 0, QString(), "{\"Count\":0}");
  EXPECT_EQ(q.Count(), 3);
  EXPECT_EQ(q.GetText(), "[{\"CommandID\":4099,\"DeviceID\":0,\"Result\":0},"
                         "{\"CommandID\":31,\"DeviceID\":-5,\"Result\":0,\"Param\":250},"
                         "{\"CommandID\":3000,\"DeviceID\":0,\"Result\":0,\"Param\":\"a\\\"b\",\"Data\":{\"x\":1}}]");
  EXPECT_EQ(q.GetText(), "[]");
}

TEST(GatrixTexts, IPv4) {
  struct TCase {
    const char *Text;
    bool IPv4;
  } cases[] = {{"10.0.0.5", true},   {"0.0.0.0", true},   {"255.255.255.255", true}, {"10.0.0.256", false},
               {"10.0.0", false},    {"10.0.0.5.1", false}, {"10..0.5", false},       {"a.b.c.d", false},
               {" 10.0.0.5", false}, {"+1.0.0.5", false}, {"", false},               {"7", false}};
  for (const auto &c : cases) EXPECT_EQ(TGatrixClient::IsIPv4(QLatin1String(c.Text)), c.IPv4) << c.Text;
  // Parts are compared as decimal numbers, so 010 equals 10 and 05 equals 5. Equal texts that are
  // no addresses do not match.
  EXPECT_TRUE(TGatrixClient::SameIPv4("10.0.0.5", "010.000.0.05"));
  EXPECT_FALSE(TGatrixClient::SameIPv4("10.0.0.5", "10.0.0.6"));
  EXPECT_FALSE(TGatrixClient::SameIPv4("x", "x"));
}

// The type is what follows the last dash, or the whole name without one; an empty name gives -1.
TEST(GatrixTexts, DeviceType) {
  EXPECT_EQ(TGatrixDeviceList::GetDeviceType("ZK-ProFace"), "ProFace");
  EXPECT_EQ(TGatrixDeviceList::GetDeviceType("A-B-C"), "C");
  EXPECT_EQ(TGatrixDeviceList::GetDeviceType("F18"), "F18");
  EXPECT_EQ(TGatrixDeviceList::GetDeviceType("ZK-"), "");
  EXPECT_EQ(TGatrixDeviceList::GetDeviceType(""), "-1");
  EXPECT_EQ(TGatrixClient::DeviceStatusMessage(nullptr, 251), "251");
}
