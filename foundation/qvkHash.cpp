/*
 * Computes CRC-16, CRC-32, MD5 and SHA-256 over raw bytes, with the CRCs driven by compile-time
 * tables and the digests handed to OpenSSL. The QByteArray overloads pass pointer and length to
 * the raw-memory ones, and the QString overloads first convert through CodePage::StringToAnsi, so
 * text is hashed as those bytes and not as UTF-16. A digest that OpenSSL refuses comes back as an
 * empty result.
 */
#include "qvkHash.h"

#include <openssl/evp.h>

#include <array>

#include "codepage.h"

namespace {

// One table per reflected polynomial, built once.
template <typename T, T Poly> constexpr std::array<T, 256> MakeTable() {
  std::array<T, 256> t{};
  for (unsigned i = 0; i < 256; ++i) {
    T c = T(i);
    // Eight steps shift out the low bit and apply the polynomial when that bit was 1. For i = 128,
    // seven plain shifts leave 1 and the eighth gives Poly itself, so the 16-bit table holds
    // 0x8408 there.
    for (int k = 0; k < 8; ++k) c = (c & 1) ? T((c >> 1) ^ Poly) : T(c >> 1);
    t[i] = c;
  }
  return t;
}

constexpr auto CRC16Table = MakeTable<std::uint16_t, 0x8408>();
constexpr auto CRC32Table = MakeTable<std::uint32_t, 0xEDB88320u>();

// False when the platform cannot compute the digest (MD5 is refused in FIPS mode, for one).
bool Digest(const EVP_MD *aMD, const void *aData, std::uint32_t aLen, unsigned char *vDigest) {
  unsigned int size = 0;
  return EVP_Digest(aData, aLen, vDigest, &size, aMD, nullptr) == 1;
}

std::uint32_t Len(const QByteArray &S) { return std::uint32_t(S.size()); }

} // namespace

// Base is the starting register and the result is not inverted, so it can serve as the next
// block's Base. An empty block returns 0, not Base, and must be skipped when chaining.
std::uint16_t TqvkHash::CRC16(const void *Data, std::uint32_t Len, std::uint16_t Base) {
  if (Len == 0 || !Data) return 0;
  const auto *p = static_cast<const unsigned char *>(Data);
  std::uint16_t crc = Base;
  for (std::uint32_t i = 0; i < Len; ++i)
    crc = std::uint16_t(CRC16Table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8));
  return crc;
}

std::uint16_t TqvkHash::CRC16(const QByteArray &S) { return CRC16(S.constData(), Len(S), 0xFFFF); }
std::uint16_t TqvkHash::CRC16(const QString &S) { return CRC16(CodePage::StringToAnsi(S)); }
QString TqvkHash::SCRC16(const QByteArray &S) { return QString::number(CRC16(S)); }
QString TqvkHash::SCRC16(const QString &S) { return QString::number(CRC16(S)); }

std::uint32_t TqvkHash::CRC32(const void *Data, std::uint32_t Len, std::uint32_t Base) {
  if (Len == 0 || !Data) return 0;
  const auto *p = static_cast<const unsigned char *>(Data);
  std::uint32_t crc = Base;
  for (std::uint32_t i = 0; i < Len; ++i) crc = CRC32Table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  // The final inversion means that continuing over another block takes the complement of this
  // result as Base.
  return ~crc;
}

std::uint32_t TqvkHash::CRC32(const QByteArray &S) {
  return CRC32(S.constData(), Len(S), 0xFFFFFFFFu);
}
std::uint32_t TqvkHash::CRC32(const QString &S) { return CRC32(CodePage::StringToAnsi(S)); }
QString TqvkHash::SCRC32(const QByteArray &S) { return QString::number(CRC32(S)); }
QString TqvkHash::SCRC32(const QString &S) { return QString::number(CRC32(S)); }

QByteArray TqvkHash::MD5(const void *Data, std::uint32_t Len) {
  unsigned char d[16] = {};
  static const unsigned char empty = 0;
  // Null data is hashed as an empty message, with a valid address standing in for the pointer.
  if (!Digest(EVP_md5(), Data ? Data : &empty, Data ? Len : 0, d)) return QByteArray();
  return QByteArray(reinterpret_cast<const char *>(d), 16);
}

QByteArray TqvkHash::MD5(const QByteArray &S) { return MD5(S.constData(), Len(S)); }
QByteArray TqvkHash::MD5(const QString &S) { return MD5(CodePage::StringToAnsi(S)); }

QString TqvkHash::SHA256(const void *Data, std::uint32_t Len) {
  unsigned char d[32] = {};
  // Empty or null input skips the digest and leaves the zeroed buffer, giving 64 '0' characters;
  // an empty string is returned only on failure.
  if (Len != 0 && Data && !Digest(EVP_sha256(), Data, Len, d)) return QString();
  return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(d), 32).toHex().toUpper());
}

QString TqvkHash::SHA256(const QByteArray &S) { return SHA256(S.constData(), Len(S)); }
QString TqvkHash::SHA256(const QString &S) { return SHA256(CodePage::StringToAnsi(S)); }

// The result's form depends on the type: decimal text for the CRCs, 16 raw bytes for MD5,
// upper-case hex text for SHA-256.
QByteArray TqvkHash::Hash(TqvkHashType HashType, const void *Data, std::uint32_t Len) {
  switch (HashType) {
  case htCRC16:
    return QByteArray::number(CRC16(Data, Len, 0xFFFF));
  case htCRC32:
    return QByteArray::number(CRC32(Data, Len, 0xFFFFFFFFu));
  case htMD5:
    return MD5(Data, Len);
  case htSHA256:
    return SHA256(Data, Len).toLatin1();
  }
  return QByteArray();
}

QByteArray TqvkHash::Hash(TqvkHashType HashType, const QByteArray &S) {
  return Hash(HashType, S.constData(), Len(S));
}
QByteArray TqvkHash::Hash(TqvkHashType HashType, const QString &S) {
  return Hash(HashType, CodePage::StringToAnsi(S));
}
