// The terminal protocol's codec: the published test vectors, every split of a byte stream, and
// lengths and records that do not fit.
#include "uZKEMProtocol.h"

#include <gtest/gtest.h>

#include <random>

using namespace ZKProto;

namespace {

// Spaced hex text becomes raw bytes. fromHex skips characters that are not hex digits, so a typing
// slip in a vector shows up as a mismatch, not as a parse error.
QByteArray Hex(const char *aText) {
  return QByteArray::fromHex(QByteArray(aText).replace(' ', ""));
}

// One's-complement sum word by word with the carry folded at once: another way to the same
// checksum, to hold the codec's fold-at-the-end against.
quint16 ReferenceChecksum(const QByteArray &aPacket) {
  quint32 sum = 0;
  for (qsizetype i = 0; i < aPacket.size(); i += 2) {
    // Offset 2 holds the checksum itself, so the sum can be taken over a finished packet.
    if (i == 2) continue;
    quint32 word = quint8(aPacket[i]);
    // A last byte without a partner counts as a word with a zero high half. In D0 07 29 6A F3 8D
    // 0A 00 09 the words 07D0, 8DF3, 000A and 0009 make 95D6, and the complement 6A29 is stored
    // low byte first.
    if (i + 1 < aPacket.size()) word |= quint32(quint8(aPacket[i + 1])) << 8;
    sum += word;
    // One fold is enough here: two values of at most 0xFFFF make at most 0x1FFFE, which folds to
    // 0xFFFF.
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  return quint16(~sum & 0xFFFF);
}

} // namespace

// A frame is the marker 50 50 82 7D, a four-byte little-endian length and the packet. The first
// vector's length is 0x16 = 22: an 8-byte header and 14 data bytes, the last being the literal's
// NUL.
TEST(ZKEMProtocol, PublishedChecksumVectors) {
  // CMD_OPTIONS_RRQ "ZKFaceVersion", session 0x8DF3, reply 3 (even length).
  EXPECT_EQ(EncodeTcp(CMD_OPTIONS_RRQ, 0x8DF3, 3, QByteArray("ZKFaceVersion", 14)),
            Hex("50 50 82 7D 16 00 00 00 0B 00 5A 17 F3 8D 03 00 5A 4B 46 61 63 65 56 65 72 73 69 6F 6E 00"));
  // CMD_ACK_OK with one data byte (odd length).
  EXPECT_EQ(EncodePacket(CMD_ACK_OK, 0x8DF3, 0x0A, Hex("09")), Hex("D0 07 29 6A F3 8D 0A 00 09"));
  // A captured event packet verifies.
  TZKPacket event;
  // The return value says that the packet could be read, ChecksumOk whether its sum agrees. A
  // packet can pass the first and fail the second.
  ASSERT_TRUE(DecodePacket(Hex("F4 01 A7 FC 00 01 00 00 64"), event));
  EXPECT_TRUE(event.ChecksumOk);
  EXPECT_EQ(event.Command, CMD_REG_EVENT);
  // An event packet carries the kind of event where a reply carries its session number.
  EXPECT_EQ(event.Session, EF_FPFTR);
  // Connect and its answer, the comm-key exchange, exit and the time answer.
  EXPECT_EQ(EncodeTcp(CMD_CONNECT, 0, 0), Hex("50 50 82 7D 08 00 00 00 E8 03 17 FC 00 00 00 00"));
  EXPECT_EQ(EncodeTcp(CMD_ACK_OK, 0x1A2B, 0), Hex("50 50 82 7D 08 00 00 00 D0 07 04 DE 2B 1A 00 00"));
  EXPECT_EQ(EncodeTcp(CMD_ACK_UNAUTH, 0x1A2B, 0), Hex("50 50 82 7D 08 00 00 00 D5 07 FF DD 2B 1A 00 00"));
  // This vector needs a carry: 044E + 1A2B + 0001 + E16D + 6332 is 16319, which folds to 631A, and
  // the complement 9CE5 goes out as E5 9C.
  EXPECT_EQ(EncodeTcp(CMD_AUTH, 0x1A2B, 1, Hex("6D E1 32 63")),
            Hex("50 50 82 7D 0C 00 00 00 4E 04 E5 9C 2B 1A 01 00 6D E1 32 63"));
  EXPECT_EQ(EncodeTcp(CMD_EXIT, 0x1A2B, 0x0A), Hex("50 50 82 7D 08 00 00 00 E9 03 E1 E1 2B 1A 0A 00"));
  EXPECT_EQ(EncodeTcp(CMD_ACK_OK, 0x1A2B, 4, Hex("84 33 13 2F")),
            Hex("50 50 82 7D 0C 00 00 00 D0 07 69 7B 2B 1A 04 00 84 33 13 2F"));
}

TEST(ZKEMProtocol, ChecksumFoldsEveryCarry) {
  // All-ones words push the sum past 17 bits, so the fold has to run more than once.
  const QByteArray heavy(4001, char(0xFF));
  // With 4001 bytes the sum is 2003 words of 0xFFFF plus 0x00FF. The first fold gives 2002 + 63788
  // = 65790, still above 65535, and the second gives 255, so the checksum is 0xFF00. The other two
  // lengths cover the even case and a lone byte.
  for (const QByteArray &data : {heavy, heavy.left(4000), QByteArray(1, char(0xFF))}) {
    const QByteArray packet = EncodePacket(0xFFFF, 0xFFFF, 0xFFFF, data);
    EXPECT_EQ(Checksum(packet), ReferenceChecksum(packet));
  }
  // The fixed seed makes a failing packet come up again on the next run.
  std::mt19937 random(7);
  for (int i = 0; i < 500; ++i) {
    QByteArray data(int(random() % 300), '\0');
    for (char &c : data) c = char(random());
    // C++ leaves the order of these calls open, so compilers may give the drawn numbers to
    // different fields. The check holds for any order.
    const QByteArray packet = EncodePacket(quint16(random()), quint16(random()), quint16(random()), data);
    TZKPacket decoded;
    ASSERT_TRUE(DecodePacket(packet, decoded));
    EXPECT_TRUE(decoded.ChecksumOk);
    // ChecksumOk alone would also pass if encoder and decoder shared a mistake, so the stored
    // value is held against the separate sum.
    EXPECT_EQ(decoded.Checksum, ReferenceChecksum(packet));
  }
}

// The first token is the data of the CMD_AUTH vector above, made for the same session number.
TEST(ZKEMProtocol, CommKeyToken) {
  EXPECT_EQ(CommKeyToken(12345, 0x1A2B), Hex("6D E1 32 63"));
  EXPECT_EQ(CommKeyToken(0, 0x1A2B), Hex("61 7D 32 63"));
  EXPECT_NE(CommKeyToken(12346, 0x1A2B), CommKeyToken(12345, 0x1A2B));
}

TEST(ZKEMProtocol, PackedTime) {
  struct TCase {
    TZKTime Time;
    quint32 Value;
  };
  // Days are counted in months of 31 days from 2000. For 2024-07-28 that is 24 * 372 + 6 * 31 + 27
  // = 9141 days; times 86400, plus 5124 seconds for 01:25:24, gives 789787524.
  const TCase cases[] = {
      {{2018, 6, 25, 17, 50, 35}, 0x2368B36Bu},
      {{2024, 7, 28, 1, 25, 24}, 789787524u},
      {{2000, 1, 1, 0, 0, 0}, 0u},
  };
  for (const TCase &c : cases) {
    EXPECT_EQ(EncodeTime(c.Time), c.Value);
    EXPECT_EQ(DecodeTime(c.Value), c.Time);
  }
  // The end of 2099 packs to 3214079999, which needs an unsigned 32-bit value. The end of 2023 and
  // the start of 2024 are neighbouring numbers, so a slip in the day count would show there.
  for (const TZKTime &t : {TZKTime{2099, 12, 31, 23, 59, 59}, TZKTime{2023, 12, 31, 23, 59, 59},
                           TZKTime{2024, 1, 1, 0, 0, 0}, TZKTime{2024, 2, 29, 12, 0, 0}})
    EXPECT_EQ(DecodeTime(EncodeTime(t)), t);
  // 372-day years: one year of seconds is 2001-01-01.
  EXPECT_EQ(DecodeTime(372u * 86400u), (TZKTime{2001, 1, 1, 0, 0, 0}));
  EXPECT_EQ(TimeText({2024, 7, 8, 1, 5, 4}), QStringLiteral("2024-07-08 01:05:04"));
  // The packed form has room for 31 days in any month, so the calendar has to be checked
  // separately.
  EXPECT_FALSE(ValidTime({2023, 2, 29, 0, 0, 0}));
  EXPECT_TRUE(ValidTime({2024, 2, 29, 0, 0, 0}));
  EXPECT_FALSE(ValidTime({2100, 1, 1, 0, 0, 0}));
  EXPECT_FALSE(ValidTime({2024, 1, 1, 24, 0, 0}));
  TZKTime event;
  // Events carry the time as six plain bytes, with the year counted from 2000: 18 07 1C is 24, 7,
  // 28. The second argument is the offset to read from.
  ASSERT_TRUE(DecodeEventTime(Hex("18 07 1C 01 19 18"), 0, event));
  EXPECT_EQ(event, (TZKTime{2024, 7, 28, 1, 25, 24}));
  EXPECT_FALSE(DecodeEventTime(Hex("18 07 1C 01 19"), 0, event));
}

TEST(ZKEMProtocol, StreamCutAtEverySplit) {
  // Three packets back to back: a reply, an event, a reply with data.
  const QByteArray stream = EncodeTcp(CMD_ACK_OK, 0x1A2B, 1) + EncodeTcp(CMD_REG_EVENT, EF_ATTLOG, 0, QByteArray(32, 'x')) +
                            EncodeTcp(CMD_ACK_OK, 0x1A2B, 2, QByteArray("Name=Value", 11));
  // Plays the receiving side: pieces are appended to one buffer, and packets are taken off its
  // front until the decoder asks for more. The result is false for a bad stream or for bytes left
  // over at the end.
  const auto cut = [](const std::vector<QByteArray> &aPieces, std::vector<TZKPacket> &vPackets) {
    QByteArray buffer;
    for (const QByteArray &piece : aPieces) {
      buffer.append(piece);
      // One piece can complete several packets, so decoding goes on until the rest is incomplete.
      for (;;) {
        TZKPacket p;
        qsizetype used = 0;
        QString error;
        const TDecodeResult r = DecodeTcp(buffer, 0, p, used, error);
        if (r == TDecodeResult::Bad) return false;
        if (r == TDecodeResult::Incomplete) break;
        // The loop moves forward by the used bytes alone. EXPECT is used because ASSERT needs a
        // function that returns void.
        EXPECT_GT(used, 0);
        buffer.remove(0, used);
        vPackets.push_back(p);
      }
    }
    return buffer.isEmpty();
  };
  // Both ends are included, so either piece may be empty.
  for (qsizetype split = 0; split <= stream.size(); ++split) {
    std::vector<TZKPacket> packets;
    ASSERT_TRUE(cut({stream.left(split), stream.mid(split)}, packets)) << split;
    ASSERT_EQ(packets.size(), 3u) << split;
    EXPECT_EQ(packets[0].ReplyNumber, 1);
    EXPECT_EQ(packets[1].Command, CMD_REG_EVENT);
    EXPECT_EQ(packets[1].Data.size(), 32);
    EXPECT_EQ(packets[2].Data, QByteArray("Name=Value", 11));
    for (const TZKPacket &p : packets) EXPECT_TRUE(p.ChecksumOk);
  }
  std::vector<QByteArray> bytes;
  for (char c : stream) bytes.push_back(QByteArray(1, c));
  std::vector<TZKPacket> packets;
  ASSERT_TRUE(cut(bytes, packets));
  EXPECT_EQ(packets.size(), 3u);

  // The largest bulk slice a terminal sends, cut at its edges and in its middle.
  const QByteArray big = EncodeTcp(CMD_DATA, 0, 3, QByteArray(MaxSlice, 'd'));
  EXPECT_EQ(big.size(), 8 + 8 + MaxSlice);
  // The cuts at 7 and 8 lie around the end of marker and length, those at 15 and 16 around the end
  // of the packet header.
  for (qsizetype split : {qsizetype(0), qsizetype(1), qsizetype(7), qsizetype(8), qsizetype(15), qsizetype(16),
                          qsizetype(30000), big.size() - 1, big.size()}) {
    std::vector<TZKPacket> one;
    ASSERT_TRUE(cut({big.left(split), big.mid(split)}, one));
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].Data.size(), MaxSlice);
  }
}

TEST(ZKEMProtocol, StreamThatCannotBeFramed) {
  TZKPacket p;
  qsizetype used = 0;
  QString error;
  // A wrong marker is known from its first byte.
  EXPECT_EQ(DecodeTcp(Hex("51"), 0, p, used, error), TDecodeResult::Bad);
  // Three right marker bytes are no error yet; the fourth may still come.
  EXPECT_EQ(DecodeTcp(Hex("50 50 82"), 0, p, used, error), TDecodeResult::Incomplete);
  // Lengths below a header and far above any packet are refused before waiting for the bytes.
  EXPECT_EQ(DecodeTcp(Hex("50 50 82 7D 07 00 00 00"), 0, p, used, error), TDecodeResult::Bad);
  EXPECT_EQ(DecodeTcp(Hex("50 50 82 7D FF FF FF 7F"), 0, p, used, error), TDecodeResult::Bad);
  // The limit is exact: 0x100001 is refused, while 0x100000 on the next line is accepted and waits
  // for its bytes.
  EXPECT_EQ(DecodeTcp(Hex("50 50 82 7D 01 00 10 00"), 0, p, used, error), TDecodeResult::Bad);
  EXPECT_EQ(DecodeTcp(Hex("50 50 82 7D 00 00 10 00"), 0, p, used, error), TDecodeResult::Incomplete);
  // A damaged packet frames but fails its checksum.
  QByteArray damaged = EncodeTcp(CMD_ACK_OK, 1, 1, QByteArray("abc"));
  // Offset 17 is the second data byte, after 8 bytes of frame and 8 of header, so the length stays
  // right and only the sum breaks.
  damaged[17] = 'x';
  ASSERT_EQ(DecodeTcp(damaged, 0, p, used, error), TDecodeResult::Ok);
  EXPECT_FALSE(p.ChecksumOk);
}

TEST(ZKEMProtocol, UserRecords) {
  // The published 72-byte record: uid 1, password 123, name Ann, card 4321, byte 39 = 1, ID 1001.
  const QByteArray r72 = Hex(
      "01 00 00 31 32 33 00 00 00 00 00 41 6E 6E 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
      "00 00 00 E1 10 00 00 01 00 00 00 00 00 00 00 00 31 30 30 31 00 00 00 00 00 00 00 00 00 00 00 00"
      "00 00 00 00 00 00 00 00");
  TZKUser u;
  // The password starts at byte 3, the name at 11, the card at 35 (E1 10 is 4321) and the ID, as
  // text, at 48.
  ASSERT_TRUE(DecodeUser(r72, UserSize72, u));
  EXPECT_EQ(u.Uid, 1);
  EXPECT_EQ(u.Privilege, 0);
  EXPECT_EQ(u.Password, QByteArray("123"));
  EXPECT_EQ(u.Name, QByteArray("Ann"));
  EXPECT_EQ(u.Card, 4321u);
  EXPECT_EQ(u.UserID, QByteArray("1001"));
  QByteArray back;
  ASSERT_TRUE(EncodeUser(u, UserSize72, back));
  // Comparing the whole record also covers byte 39, which none of the field checks above looks at.
  EXPECT_EQ(back, r72);

  const QByteArray r28 = Hex("01 00 00 31 32 33 00 00 41 6E 6E 00 00 00 00 00 E1 10 00 00 00 01 00 00 E9 03 00 00");
  // The short form has 5 bytes for the password and 8 for the name, and keeps the ID as a number:
  // E9 03 00 00 is 1001 and is handed out as text.
  ASSERT_TRUE(DecodeUser(r28, UserSize28, u));
  EXPECT_EQ(u.Password, QByteArray("123"));
  EXPECT_EQ(u.Name, QByteArray("Ann"));
  EXPECT_EQ(u.Card, 4321u);
  EXPECT_EQ(u.UserID, QByteArray("1001"));
  ASSERT_TRUE(EncodeUser(u, UserSize28, back));
  EXPECT_EQ(back, r28);

  // Names keep their NUL: 23 bytes fit, 24 do not; the 28-byte form needs a numeric ID.
  u.Name = QByteArray(23, 'n');
  EXPECT_TRUE(EncodeUser(u, UserSize72, back));
  u.Name = QByteArray(24, 'n');
  EXPECT_FALSE(EncodeUser(u, UserSize72, back));
  // The name is made valid again so that the next refusal can come from the nine-character
  // password alone.
  u.Name = "Ann";
  u.Password = "123456789";
  EXPECT_FALSE(EncodeUser(u, UserSize72, back));
  u.Password = "1";
  u.UserID = "A12";
  EXPECT_TRUE(EncodeUser(u, UserSize72, back));
  EXPECT_FALSE(EncodeUser(u, UserSize28, back));
  // This is 2^32, one more than the four-byte ID can hold.
  u.UserID = "4294967296";
  EXPECT_FALSE(EncodeUser(u, UserSize28, back));
  EXPECT_FALSE(DecodeUser(r72.left(71), UserSize72, u));
}

TEST(ZKEMProtocol, AttendanceAndOperationRecords) {
  // The parts add up to a 2-byte uid, a 24-byte text ID, the verify type at byte 26 and the packed
  // time at 27.
  QByteArray r40 = Hex("01 00 31 30 30 31");
  r40.append(QByteArray(20, '\0'));
  r40.append(Hex("01 84 33 13 2F 00 00 00 00 00 FF 00 00 00"));
  ASSERT_EQ(r40.size(), 40);
  TZKAttRecord a;
  ASSERT_TRUE(DecodeAttRecord(r40, 40, a));
  EXPECT_EQ(a.Uid, 1);
  EXPECT_EQ(a.UserID, QByteArray("1001"));
  EXPECT_EQ(a.VerifyType, 1);
  EXPECT_EQ(a.State, 0);
  EXPECT_EQ(a.Time, (TZKTime{2024, 7, 28, 1, 25, 24}));
  // The short form starts with a numeric ID and the time. State then comes before verify type, and
  // the work code is at byte 12.
  const QByteArray r16 = Hex("E9 03 00 00 84 33 13 2F 01 02 00 00 07 00 00 00");
  ASSERT_TRUE(DecodeAttRecord(r16, 16, a));
  EXPECT_EQ(a.UserID, QByteArray("1001"));
  EXPECT_EQ(a.State, 1);
  EXPECT_EQ(a.VerifyType, 2);
  EXPECT_EQ(a.WorkCode, 7u);
  EXPECT_FALSE(DecodeAttRecord(r40.left(39), 40, a));
  EXPECT_FALSE(DecodeAttRecord(r40, 41, a));

  TZKOpRecord o;
  ASSERT_TRUE(DecodeOpRecord(Hex("02 00 1E 00 84 33 13 2F 05 00 01 00 07 00 02 05"), o));
  EXPECT_EQ(o.Admin, 2);
  EXPECT_EQ(o.Operation, 30);
  EXPECT_EQ(o.Params[0], 5);
  // The parameters are little-endian words, so the last bytes 02 05 read as 0x0502.
  EXPECT_EQ(o.Params[3], 0x0502);
  EXPECT_FALSE(DecodeOpRecord(QByteArray(15, '\0'), o));
}

TEST(ZKEMProtocol, DatasetsAndTemplates) {
  QByteArray area;
  QString error;
  // The first four bytes give the length of the area. Bytes beyond it are dropped, but an area
  // shorter than announced is an error.
  EXPECT_TRUE(SplitDataset(Hex("03 00 00 00 61 62 63 FF"), area, error));
  EXPECT_EQ(area, QByteArray("abc"));
  EXPECT_FALSE(SplitDataset(Hex("04 00 00 00 61 62 63"), area, error));
  EXPECT_FALSE(SplitDataset(Hex("03 00 00"), area, error));

  std::vector<TZKTemplate> list;
  // A template's size counts its own 6-byte head: 08 00 means two bytes of data, 07 00 means one.
  // Uid, finger and flag follow the size.
  ASSERT_TRUE(DecodeTemplates(Hex("08 00 01 00 03 01 AA BB 07 00 02 00 00 03 CC"), list, error));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].Uid, 1);
  EXPECT_EQ(list[0].Finger, 3);
  EXPECT_EQ(list[0].Data, Hex("AA BB"));
  EXPECT_EQ(list[1].Flag, 3);
  EXPECT_FALSE(DecodeTemplates(Hex("05 00 01 00 03 01"), list, error));       // size below its head
  EXPECT_FALSE(DecodeTemplates(Hex("09 00 01 00 03 01 AA BB"), list, error)); // runs past the area
  EXPECT_FALSE(DecodeTemplates(Hex("08 00 01 00 03"), list, error));          // head cut short

  // 504 is both 7 * 72 and 18 * 28, so the record count decides. With a count of -1 the size that
  // divides the total is taken, and 0 means that none fits.
  EXPECT_EQ(GuessRecordSize(504, {72, 28}, 7), 72);
  EXPECT_EQ(GuessRecordSize(504, {72, 28}, 18), 28);
  EXPECT_EQ(GuessRecordSize(144, {72, 28}, -1), 72);
  EXPECT_EQ(GuessRecordSize(56, {72, 28}, -1), 28);
  EXPECT_EQ(GuessRecordSize(100, {72, 28}, 1), 0);
  // An empty area says nothing about the size, so the first candidate is returned.
  EXPECT_EQ(GuessRecordSize(0, {40, 16, 8}, 0), 40);
  EXPECT_EQ(GuessRecordSize(48, {40, 16, 8}, 3), 16);
}

TEST(ZKEMProtocol, FreeSizesAndTimeZones) {
  QByteArray table;
  for (quint32 i = 0; i < 23; ++i) PutU32(table, i * 10);
  int value = 0;
  // Fields hold ten times their position, so the value read shows which offset was used: 40 is the
  // fifth field, at byte 16.
  ASSERT_TRUE(FreeSizeValue(table, 2, value));
  EXPECT_EQ(value, 40); // offset 16
  ASSERT_TRUE(FreeSizeValue(table, 22, value));
  EXPECT_EQ(value, 220); // offset 88
  EXPECT_FALSE(FreeSizeValue(table, 13, value));
  EXPECT_FALSE(FreeSizeValue(table.left(80), 21, value));

  const QString always = QString(QStringLiteral("00002359")).repeated(7);
  QByteArray bytes;
  ASSERT_TRUE(TimeZoneToBytes(always, bytes));
  // A day takes four bytes, start hour and minute, then end hour and minute: 17 3B is 23:59. Seven
  // days make 28 bytes from 56 digits.
  EXPECT_EQ(bytes.left(4), Hex("00 00 17 3B"));
  EXPECT_EQ(TimeZoneFromBytes(QByteArray(2, '\0') + bytes, 2), always);
  EXPECT_FALSE(TimeZoneToBytes(always.left(55), bytes));
  // The other six days stay valid and the length stays 56, so the refusal comes from the first
  // day.
  EXPECT_FALSE(TimeZoneToBytes(QStringLiteral("24000000") + always.mid(8), bytes));
  EXPECT_FALSE(TimeZoneToBytes(QStringLiteral("00600000") + always.mid(8), bytes));
  EXPECT_FALSE(TimeZoneToBytes(QStringLiteral("0000235x") + always.mid(8), bytes));
  EXPECT_TRUE(TimeZoneFromBytes(bytes, 1).isEmpty());
}

TEST(ZKEMProtocol, EventPayloads) {
  QByteArray att = Hex("31 30 30 31");
  att.append(QByteArray(20, '\0'));
  att.append(Hex("01 00 18 07 1C 01 19 18"));
  TZKAttEvent e;
  ASSERT_TRUE(DecodeAttEvent(att, e));
  EXPECT_TRUE(e.TextForm);
  EXPECT_EQ(e.UserID, QByteArray("1001"));
  EXPECT_EQ(e.VerifyType, 1);
  EXPECT_EQ(e.Time, (TZKTime{2024, 7, 28, 1, 25, 24}));
  ASSERT_TRUE(DecodeAttEvent(att + Hex("05 00 00 00"), e));
  EXPECT_EQ(e.WorkCode, 5u);
  // The ten-byte form has a binary user number instead of the 24-byte text, and UserID is filled
  // from it.
  ASSERT_TRUE(DecodeAttEvent(Hex("01 00 01 00 18 07 1C 01 19 18"), e));
  EXPECT_FALSE(e.TextForm);
  EXPECT_EQ(e.Number, 1u);
  EXPECT_EQ(e.UserID, QByteArray("1"));
  // 9 and 11 lie on either side of the ten-byte form, and 31 is one short of the text form.
  for (int n : {0, 9, 11, 13, 31}) EXPECT_FALSE(DecodeAttEvent(QByteArray(n, '\0'), e)) << n;

  TZKEnrollEvent en;
  // Result and template length are little-endian words (00 02 is 512), the ID takes nine bytes and
  // the finger is the last byte.
  ASSERT_TRUE(DecodeEnrollEvent(Hex("00 00 00 02 31 30 30 31 00 00 00 00 00 06"), en));
  EXPECT_EQ(en.Result, 0);
  EXPECT_EQ(en.TemplateLength, 512);
  EXPECT_EQ(en.UserID, QByteArray("1001"));
  EXPECT_EQ(en.Finger, 6);
  // The result alone is a full answer, so two bytes are enough and one is not.
  ASSERT_TRUE(DecodeEnrollEvent(Hex("05 00"), en));
  EXPECT_EQ(en.Result, 5);
  EXPECT_FALSE(DecodeEnrollEvent(Hex("05"), en));
}
