#pragma once
// Checksums of the utility: the CRC-32 of a text (the template hashes) and the 1-Wire ROM code of a
// card as its label shows it.
#include <QString>

#include <cstdint>

// CRC-32 of the text's bytes in the ANSI code page (reflected polynomial 0xEDB88320, start
// 0xFFFFFFFF, final complement). An empty text gives 0xFFFFFFFF.
std::uint32_t CRC32(const QString &aText);
// CRC32 as unsigned decimal text; an empty text gives "4294967295".
QString CRC32Text(const QString &aText);
// One byte step of the Dallas/Maxim 1-Wire CRC-8 (reflected polynomial 0x8C).
void OneWireCRC8(std::uint8_t aByte, std::uint8_t &vCrc);
// 1-Wire ROM code of a card: family 0x01 in the low byte, the low 48 bits of the card number,
// the CRC-8 of those seven bytes in the high byte.
qint64 CardToOneWireCode(qint64 aCard);
// The 1-Wire ROM code of a card as the 16 upper-case hexadecimal digits of its 64 bits (the CRC
// byte first), as the card's label shows it.
QString OneWireCodeText(qint64 aCard);
