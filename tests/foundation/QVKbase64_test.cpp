/*
 * Checks keyed and plain Base64 through both the QByteArray functions and the raw buffer
 * functions. A keyed result must equal the data XORed with the repeating key and then encoded
 * normally, so Qt's own toBase64 over XorCycled serves as the independent reference. Random data
 * comes from generators with fixed seeds, so a failure repeats with the same bytes.
 */
#include <gtest/gtest.h>

#include <QRandomGenerator>

#include "QVKbase64.h"

namespace {

// aKey must not be empty, since its size is the divisor. XOR undoes itself, so the same helper
// also predicts what decoding without the key leaves.
QByteArray XorCycled(const QByteArray &aData, const QByteArray &aKey) {
  QByteArray r = aData;
  for (int i = 0; i < r.size(); ++i) r[i] = char(r[i] ^ aKey[i % aKey.size()]);
  return r;
}

QByteArray RandomBytes(QRandomGenerator &aRnd, int aLen) {
  QByteArray r(aLen, Qt::Uninitialized);
  for (auto &c : r) c = char(aRnd.bounded(256));
  return r;
}

} // namespace

TEST(QVKbase64, PlainVectors) {
  // RFC 4648, section 10.
  const char *cases[][2] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                            {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
                            {"foobar", "Zm9vYmFy"}};
  for (const auto &c : cases) {
    EXPECT_EQ(Base64Encode(QByteArray(c[0])), QByteArray(c[1])) << c[0];
    EXPECT_EQ(Base64Decode(QByteArray(c[1])), QByteArray(c[0])) << c[1];
  }
}

TEST(QVKbase64, EncodedLengthAndBufCounts) {
  QRandomGenerator rnd(7);
  for (int len = 0; len <= 20; ++len) {
    const QByteArray data = RandomBytes(rnd, len);
    QByteArray out(64, '#');
    const uint32_t n = Base64EncodeBuf(data.constData(), uint32_t(len), out.data(), "key");
    // Each started group of three bytes costs four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
    EXPECT_EQ(n, uint32_t((len + 2) / 3 * 4));
    EXPECT_EQ(n % 4, 0u);
    // '#' is outside the Base64 alphabet, so an overrun by even one character shows.
    EXPECT_EQ(out[int(n)], '#') << "nothing written past the count";
    QByteArray back(64, '#');
    EXPECT_EQ(Base64DecodeBuf(out.constData(), n, back.data(), "key"), uint32_t(len));
    EXPECT_EQ(back.left(len), data);
  }
}

TEST(QVKbase64, KeyedMatchesXorThenPlain) {
  QRandomGenerator rnd(99);
  for (int keyLen : {1, 2, 3, 4, 7, 255}) {
    const QByteArray key = RandomBytes(rnd, keyLen);
    for (int len : {0, 1, 2, 3, 10, 100}) {
      const QByteArray data = RandomBytes(rnd, len);
      const QByteArray enc = Base64Encode(data, key);
      EXPECT_EQ(enc, XorCycled(data, key).toBase64()) << keyLen << " " << len;
      EXPECT_EQ(Base64Decode(enc, key), data);
      // Without the key the XORed bytes come out.
      EXPECT_EQ(Base64Decode(enc), XorCycled(data, key));
    }
  }
}

TEST(QVKbase64, LongKeyUsesItsFirst255Bytes) {
  QRandomGenerator rnd(5);
  const QByteArray key = RandomBytes(rnd, 300);
  // The data must run past byte 255, or a key cycling at 300 would give the same text as one
  // cycling at 255.
  const QByteArray data = RandomBytes(rnd, 1000);
  EXPECT_EQ(Base64Encode(data, key), Base64Encode(data, key.left(255)));
  EXPECT_EQ(Base64Decode(Base64Encode(data, key), key), data);
}

TEST(QVKbase64, ConcatenatedPiecesKeepTheirPadding) {
  EXPECT_EQ(Base64Decode("Zm8=Zm8="), "fofo");
  EXPECT_EQ(Base64Decode("Zg==Zm9vYg=="), "ffoob");
  // With a key every group of four characters moves the key on by three, padded or not.
  const QByteArray key("0123456");
  // "ab" uses key bytes 0 and 1, but its padded group consumes three, so "cd" has to be XORed with
  // bytes 3 and 4.
  const QByteArray first = Base64Encode("ab", key);
  QByteArray second("cd");
  second[0] = char(second[0] ^ key[3]);
  second[1] = char(second[1] ^ key[4]);
  EXPECT_EQ(Base64Decode(first + second.toBase64(), key), "abcd");
}

TEST(QVKbase64, ShortAndMalformedInput) {
  // A trailing piece shorter than a group is left out.
  EXPECT_EQ(Base64Decode("Zm9"), QByteArray());
  // "Zm9v" is a full group; the two characters left over are dropped, although with padding they
  // would give "b".
  EXPECT_EQ(Base64Decode("Zm9vYg"), "foo");
  // Anything that is not base64 gives nothing at all, never part of a result.
  for (const char *bad : {"Zm9v!mFy", "Z===", "=Zm9", "Zm9v\r\nYmFy", "Zm 9", "Zm9vYmF\x80"}) {
    EXPECT_TRUE(Base64Decode(QByteArray(bad)).isEmpty()) << bad;
    char out[16];
    std::memset(out, '#', sizeof out);
    const QByteArray in(bad);
    EXPECT_EQ(Base64DecodeBuf(in.constData(), uint32_t(in.size()), out, "k"), 0u);
    EXPECT_EQ(out[0], '#');
  }
  EXPECT_TRUE(Base64Decode(QByteArray()).isEmpty());
}
