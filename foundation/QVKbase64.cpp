/*
 * Turns bytes into base64 text and back, XORing them with a cycling key on the data side of the
 * conversion. Both directions work group by group: a key stream hands out three key bytes per
 * group, and two lookup tables map between 6-bit values and characters. The QByteArray forms size
 * a result and pass it to the Buf forms, which do the work. Decoding runs through the input twice,
 * first to validate and then to write.
 */
#include "QVKbase64.h"

#include <array>

namespace {

constexpr char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int KeyLimit = 255;
constexpr signed char NotBase64 = -1;
constexpr signed char Pad = -2;

// Built at compile time and indexed by the raw byte. Both marks are negative, so one test for a
// value below 0 rejects padding and foreign characters alike.
constexpr std::array<signed char, 256> MakeValues() {
  std::array<signed char, 256> v{};
  for (auto &x : v) x = NotBase64;
  for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(Alphabet[i])] = static_cast<signed char>(i);
  v['='] = Pad;
  return v;
}
constexpr auto Values = MakeValues();

// The key bytes walk along with the groups: group g starts at key position 3g.
class TKeyStream {
public:
  // Keeps a pointer into aKey's bytes, so the key must outlive the stream.
  explicit TKeyStream(const QByteArray &aKey)
      : FKey(reinterpret_cast<const unsigned char *>(aKey.constData())),
        FLen(aKey.size() > KeyLimit ? KeyLimit : int(aKey.size())) {}
  // The three key bytes of the next group.
  void Next(unsigned char (&k)[3]) {
    // A two-byte key gives k0 k1 k0 to the first group and k1 k0 k1 to the second. An empty key
    // gives zeros, which leave the data unchanged under XOR.
    for (auto &b : k) {
      b = FLen ? FKey[FPos] : 0;
      if (FLen) FPos = (FPos + 1) % FLen;
    }
  }

private:
  const unsigned char *FKey;
  int FLen;
  int FPos = 0;
};

// The number of bytes a group gives, 0 when it is not base64.
int GroupSize(const unsigned char *g) {
  const signed char a = Values[g[0]], b = Values[g[1]], c = Values[g[2]], d = Values[g[3]];
  if (a < 0 || b < 0 || c == NotBase64 || d == NotBase64) return 0;
  if (c == Pad) return 1;
  if (d == Pad) return 2;
  return 3;
}

} // namespace

std::uint32_t Base64EncodeBuf(const void *Input, std::uint32_t Count, void *Output,
                              const QByteArray &Key) {
  const auto *in = static_cast<const unsigned char *>(Input);
  auto *out = static_cast<char *>(Output);
  TKeyStream key(Key);
  std::uint32_t o = 0;
  for (std::uint32_t i = 0; i < Count; i += 3) {
    unsigned char k[3];
    key.Next(k);
    // Without a key, the single byte 0x41 has n = 1: 0x41 >> 2 is 16 and (0x41 & 3) << 4 is 16, so
    // the group becomes "QQ==".
    const std::uint32_t n = Count - i < 3 ? Count - i : 3;
    unsigned char b[3] = {0, 0, 0};
    for (std::uint32_t j = 0; j < n; ++j) b[j] = in[i + j] ^ k[j];
    out[o++] = Alphabet[b[0] >> 2];
    out[o++] = Alphabet[((b[0] & 0x03) << 4) | (b[1] >> 4)];
    out[o++] = n > 1 ? Alphabet[((b[1] & 0x0F) << 2) | (b[2] >> 6)] : '=';
    out[o++] = n > 2 ? Alphabet[b[2] & 0x3F] : '=';
  }
  return o;
}

QByteArray Base64Encode(const QByteArray &Data, const QByteArray &Key) {
  QByteArray r((Data.size() + 2) / 3 * 4, Qt::Uninitialized);
  Base64EncodeBuf(Data.constData(), std::uint32_t(Data.size()), r.data(), Key);
  return r;
}

std::uint32_t Base64DecodeBuf(const void *Input, std::uint32_t Count, void *Output,
                              const QByteArray &Key) {
  const auto *in = static_cast<const unsigned char *>(Input);
  const std::uint32_t whole = Count / 4 * 4;
  // Checked before anything is written, so bad input never leaves half a result behind.
  for (std::uint32_t i = 0; i < whole; i += 4)
    if (GroupSize(in + i) == 0) return 0;

  auto *out = static_cast<unsigned char *>(Output);
  TKeyStream key(Key);
  std::uint32_t o = 0;
  for (std::uint32_t i = 0; i < whole; i += 4) {
    const unsigned char *g = in + i;
    unsigned char k[3];
    key.Next(k);
    const int n = GroupSize(g);
    const unsigned a = unsigned(Values[g[0]]), b = unsigned(Values[g[1]]);
    // Padding has a negative table value, so it must be replaced by 0 before the bits are
    // combined.
    const unsigned c = n > 1 ? unsigned(Values[g[2]]) : 0, d = n > 2 ? unsigned(Values[g[3]]) : 0;
    out[o++] = static_cast<unsigned char>(((a << 2) | (b >> 4)) ^ k[0]);
    if (n > 1) out[o++] = static_cast<unsigned char>((((b & 0x0F) << 4) | (c >> 2)) ^ k[1]);
    if (n > 2) out[o++] = static_cast<unsigned char>((((c & 0x03) << 6) | d) ^ k[2]);
  }
  return o;
}

QByteArray Base64Decode(const QByteArray &Data, const QByteArray &Key) {
  // This is the upper bound, 6 bytes for 8 characters; the resize then cuts off what padding or
  // refused input left unused.
  QByteArray r(Data.size() / 4 * 3, Qt::Uninitialized);
  r.resize(Base64DecodeBuf(Data.constData(), std::uint32_t(Data.size()), r.data(), Key));
  return r;
}
