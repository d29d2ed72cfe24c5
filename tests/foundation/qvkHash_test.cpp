/*
 * Compares checksums and digests with known values and, for CRC-32, with zlib on generated data.
 * The CRC functions return numbers and their S-forms the same numbers as decimal text, while MD5
 * gives raw bytes and SHA256 upper-case hexadecimal text. Hash picks one of these by type and
 * returns it as a byte array, so the meaning of its bytes depends on the type asked for.
 */
#include <gtest/gtest.h>

#include <QRandomGenerator>

#include <zlib.h>

#include "qvkHash.h"

namespace {

// Selects the QByteArray overload, so the bytes are hashed as they stand and skip the code page
// conversion that a QString gets.
QByteArray Bytes(const char *s) { return QByteArray(s); }

} // namespace

TEST(qvkHash, CRC16KnownValues) {
  EXPECT_EQ(TqvkHash::CRC16(Bytes("abc")), 25050);
  // The published check value of CRC-16/MCRF4XX.
  EXPECT_EQ(TqvkHash::CRC16(Bytes("123456789")), 0x6F91);
  EXPECT_EQ(TqvkHash::CRC16(QByteArray()), 0);
  // Zero length gives 0 and not the start value, so an empty piece in a continued run would lose
  // the running value.
  EXPECT_EQ(TqvkHash::CRC16("abc", 0, 0xFFFF), 0);
  EXPECT_EQ(TqvkHash::SCRC16(Bytes("abc")), "25050");
  EXPECT_EQ(TqvkHash::SCRC16(QByteArray()), "0");
  // A run continues from the value of the previous piece.
  EXPECT_EQ(TqvkHash::CRC16("6789", 4, TqvkHash::CRC16("12345", 5, 0xFFFF)), 0x6F91);
}

TEST(qvkHash, CRC32KnownValues) {
  EXPECT_EQ(TqvkHash::CRC32(Bytes("abc")), 891568578u);
  EXPECT_EQ(TqvkHash::CRC32(Bytes("123456789")), 0xCBF43926u);
  EXPECT_EQ(TqvkHash::CRC32(QByteArray()), 0u);
  EXPECT_EQ(TqvkHash::SCRC32(QByteArray()), "0");
  // Unsigned: a value above 2^31 is written without a sign.
  EXPECT_EQ(TqvkHash::SCRC32(Bytes("123456789")), "3421780262");
  // Text goes through the ANSI code page: "Прибор" is six bytes.
  const QString ru = QString::fromUtf8("Прибор");
  EXPECT_EQ(TqvkHash::CRC32(ru), TqvkHash::CRC32(QByteArray("\xCF\xF0\xE8\xE1\xEE\xF0")));
}

TEST(qvkHash, CRC32MatchesZlib) {
  // A fixed seed makes a failing length repeat with the same data.
  QRandomGenerator rnd(12345);
  for (int len : {1, 2, 3, 7, 64, 255, 1000, 4099}) {
    QByteArray data(len, Qt::Uninitialized);
    for (auto &c : data) c = char(rnd.bounded(256));
    const auto expected = uint32_t(
        crc32(0L, reinterpret_cast<const Bytef *>(data.constData()), uInt(data.size())));
    EXPECT_EQ(TqvkHash::CRC32(data), expected) << len;
  }
}

TEST(qvkHash, MD5KnownValues) {
  struct {
    const char *Input;
    const char *Hex;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6"},
  };
  for (const auto &c : cases) {
    const QByteArray d = TqvkHash::MD5(QByteArray(c.Input));
    EXPECT_EQ(d.size(), 16);
    EXPECT_EQ(d.toHex(), QByteArray(c.Hex)) << c.Input;
  }
  EXPECT_EQ(TqvkHash::MD5("abc", 3), TqvkHash::MD5(QString("abc")));
  // Callers show the digest as 32 upper-case hexadecimal digits.
  EXPECT_EQ(TqvkHash::StrToHex(TqvkHash::MD5(QByteArray("abc"))), "900150983CD24FB0D6963F7D28E17F72");
}

TEST(qvkHash, SHA256KnownValues) {
  EXPECT_EQ(TqvkHash::SHA256(Bytes("abc")),
            "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
  // These 56 bytes plus the padding byte and the 8-byte length make 65, one more than a 64-byte
  // block, so a second block is needed.
  EXPECT_EQ(TqvkHash::SHA256(Bytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
            "248D6A61D20638B8E5C026930C3E6039A33CE45964FF2167F6ECEDD419DB06C1");
  // Nothing to hash gives zeros, not the digest of the empty message.
  EXPECT_EQ(TqvkHash::SHA256(QByteArray()), QString(64, QLatin1Char('0')));
  // The length decides what counts as nothing, even when the pointer leads to text.
  EXPECT_EQ(TqvkHash::SHA256("abc", 0), QString(64, QLatin1Char('0')));
}

TEST(qvkHash, HashByType) {
  const QByteArray abc("abc");
  EXPECT_EQ(TqvkHash::Hash(htCRC16, abc), "25050");
  EXPECT_EQ(TqvkHash::Hash(htCRC32, abc), "891568578");
  EXPECT_EQ(TqvkHash::Hash(htMD5, abc), TqvkHash::MD5(abc));
  // MD5 stays as 16 raw bytes here; a caller that wants text must convert it, unlike with the
  // other types.
  EXPECT_EQ(TqvkHash::Hash(htMD5, abc).size(), 16);
  EXPECT_EQ(TqvkHash::Hash(htSHA256, abc), TqvkHash::SHA256(abc).toLatin1());
  EXPECT_EQ(TqvkHash::Hash(htCRC32, QByteArray()), "0");
  // A type value with no hash behind it yields an empty array, which differs from the "0" of an
  // empty CRC input.
  EXPECT_TRUE(TqvkHash::Hash(TqvkHashType(7), abc).isEmpty());
}
