#pragma once
// Base64 (RFC 4648 alphabet, '=' padding, no line breaks) with an optional cycling key: before
// encoding, the bytes of group g (three data bytes) are XORed with the key bytes 3g, 3g+1 and
// 3g+2, each taken modulo the key's length. An empty key gives plain base64. Keys are at most
// 255 bytes; a longer key is used up to that length.
#include <QByteArray>

#include <cstdint>

// Writes (Count + 2) / 3 * 4 characters to Output and returns their number.
std::uint32_t Base64EncodeBuf(const void *Input, std::uint32_t Count, void *Output,
                              const QByteArray &Key);
QByteArray Base64Encode(const QByteArray &Data, const QByteArray &Key = QByteArray());

// Decodes whole groups of four characters (a trailing shorter group is ignored); '=' padding is
// honoured in every group, so concatenated pieces decode as a whole. Output needs room for
// Count / 4 * 3 bytes. Input that is not base64 (a character outside the alphabet, '=' where a
// group must have data) decodes to nothing: the result is 0 and Output is left untouched.
std::uint32_t Base64DecodeBuf(const void *Input, std::uint32_t Count, void *Output,
                              const QByteArray &Key);
// Empty for input that is not base64.
QByteArray Base64Decode(const QByteArray &Data, const QByteArray &Key = QByteArray());
