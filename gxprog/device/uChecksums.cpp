#include "uChecksums.h"

#include "qvkHash.h"

std::uint32_t CRC32(const QString &aText) {
  // The foundation's CRC-32 gives 0 for no bytes; ours keeps the start value then, as the
  // template hashes and the 1-Wire tools of the utility have always read it.
  if (aText.isEmpty()) return 0xFFFFFFFFu;
  return TqvkHash::CRC32(aText);
}

QString CRC32Text(const QString &aText) { return QString::number(CRC32(aText)); }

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

qint64 CardToOneWireCode(qint64 aCard) {
  std::uint8_t bytes[8];
  bytes[0] = 0x01;
  const quint64 card = quint64(aCard);
  for (int i = 1; i <= 6; ++i) bytes[i] = std::uint8_t(card >> (8 * (i - 1)));
  std::uint8_t crc = 0;
  for (int i = 0; i < 7; ++i) OneWireCRC8(bytes[i], crc);
  bytes[7] = crc;
  quint64 r = 0;
  for (int i = 7; i >= 0; --i) r = (r << 8) | bytes[i];
  return qint64(r);
}

QString OneWireCodeText(qint64 aCard) {
  // The code is 64 bits without a sign: half of all cards have the top bit set.
  return QStringLiteral("%1").arg(quint64(CardToOneWireCode(aCard)), 16, 16, QLatin1Char('0')).toUpper();
}
