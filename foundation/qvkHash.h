#pragma once
// Checksums and digests of the system: CRC-32 for row hashes and terminal tokens, SHA-256 for the
// client session hash and the single-instance name, MD5 for the registration code of access
// terminals, CRC-16 where a short check is enough. Class functions only; never instantiated.
//
// Byte input is a pointer and a length or a QByteArray taken as its bytes. The QString overloads
// take the text's bytes in the ANSI code page, as the system's texts reach these functions.
#include <QByteArray>
#include <QString>

#include <cstdint>

#include "qvkobject.h"

enum TqvkHashType : std::uint8_t { htCRC16 = 0, htCRC32 = 1, htMD5 = 2, htSHA256 = 3 };

class TqvkHash : public TqvkObject {
public:
  TqvkHash() = delete;

  // Reflected CRC-16, polynomial 0x1021, no final XOR (CRC-16/MCRF4XX with the start 0xFFFF).
  // A length of 0 gives 0, not the start value.
  static std::uint16_t CRC16(const void *Data, std::uint32_t Len, std::uint16_t Base);
  static std::uint16_t CRC16(const QByteArray &S);
  static std::uint16_t CRC16(const QString &S);
  static QString SCRC16(const QByteArray &S);
  static QString SCRC16(const QString &S);

  // CRC-32 of IEEE 802.3 (zlib's with the start 0xFFFFFFFF). A length of 0 gives 0.
  static std::uint32_t CRC32(const void *Data, std::uint32_t Len, std::uint32_t Base);
  static std::uint32_t CRC32(const QByteArray &S);
  static std::uint32_t CRC32(const QString &S);
  // Unsigned decimal text.
  static QString SCRC32(const QByteArray &S);
  static QString SCRC32(const QString &S);

  // The raw 16-byte digest; empty only when the platform refuses MD5 (FIPS mode).
  static QByteArray MD5(const void *Data, std::uint32_t Len);
  static QByteArray MD5(const QByteArray &S);
  static QByteArray MD5(const QString &S);

  // 64 upper-case hexadecimal digits; a length of 0 gives 64 '0' characters, not the digest of
  // the empty message. Empty only when the platform cannot compute it.
  static QString SHA256(const void *Data, std::uint32_t Len);
  static QString SHA256(const QByteArray &S);
  static QString SHA256(const QString &S);

  // htCRC16 / htCRC32: decimal text; htMD5: the raw digest; htSHA256: hexadecimal text; any
  // other value: empty.
  static QByteArray Hash(TqvkHashType HashType, const void *Data, std::uint32_t Len);
  static QByteArray Hash(TqvkHashType HashType, const QByteArray &S);
  static QByteArray Hash(TqvkHashType HashType, const QString &S);
};
