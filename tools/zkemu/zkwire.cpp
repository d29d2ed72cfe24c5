/*
 * Encodes and decodes the packets of the terminal protocol, along with their TCP wrapper, times
 * and key tokens. Incoming bytes gather in a stream string owned by the caller; TakeFrame cuts one
 * packet off its front and ParsePacket splits that into header fields and data. Outgoing data goes
 * through BuildPacket and then Wrap. The functions share no state, and multi-byte integers are
 * little-endian throughout.
 */
#include "zkwire.h"

#include <cstdio>

namespace zkemu {

// A read past the end yields 0, the same as a stored zero, so callers that must tell them apart
// check the size first.
uint16_t U16At(const std::string& aData, size_t aOffset) {
  if (aOffset + 2 > aData.size()) return 0;
  return uint16_t(uint8_t(aData[aOffset]) | (uint8_t(aData[aOffset + 1]) << 8));
}

uint32_t U32At(const std::string& aData, size_t aOffset) {
  if (aOffset + 4 > aData.size()) return 0;
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | uint8_t(aData[aOffset + size_t(i)]);
  return v;
}

void AddU16(std::string& vData, uint16_t aValue) {
  vData.push_back(char(aValue & 0xFF));
  vData.push_back(char(aValue >> 8));
}

void AddU32(std::string& vData, uint32_t aValue) {
  for (int i = 0; i < 4; ++i) vData.push_back(char((aValue >> (8 * i)) & 0xFF));
}

// Text that fills the width gets no terminating NUL; FieldAt copes by stopping at the width.
void AddField(std::string& vData, const std::string& aText, size_t aWidth) {
  std::string field = aText.substr(0, aWidth);
  field.resize(aWidth, '\0');
  vData += field;
}

std::string FieldAt(const std::string& aData, size_t aOffset, size_t aWidth) {
  if (aOffset >= aData.size()) return std::string();
  std::string field = aData.substr(aOffset, aWidth);
  const size_t nul = field.find('\0');
  if (nul != std::string::npos) field.resize(nul);
  return field;
}

uint16_t Checksum(const std::string& aPacket) {
  uint32_t sum = 0;
  const size_t n = aPacket.size();
  for (size_t i = 0; i < n; i += 2) {
    // Skipping the word at offset 2 gives the same result whether the checksum field is still zero
    // or already filled in.
    if (i == 2) continue;
    uint32_t word = uint8_t(aPacket[i]);
    if (i + 1 < n) word |= uint32_t(uint8_t(aPacket[i + 1])) << 8;
    sum += word;
    // Folding the carry after each addition keeps sum within 16 bits. A bare header with command
    // 1000 sums to 0x03E8 and returns 0xFC17.
    if (sum > 0xFFFF) sum = (sum & 0xFFFF) + (sum >> 16);
  }
  return uint16_t(~sum & 0xFFFF);
}

// Sum is copied as received and not compared with Checksum here. On false, vPacket is left
// untouched.
bool ParsePacket(const std::string& aBytes, TPacket& vPacket) {
  if (aBytes.size() < 8) return false;
  vPacket.Command = U16At(aBytes, 0);
  vPacket.Sum = U16At(aBytes, 2);
  vPacket.Session = U16At(aBytes, 4);
  vPacket.Reply = U16At(aBytes, 6);
  vPacket.Data = aBytes.substr(8);
  return true;
}

std::string BuildPacket(uint16_t aCommand, uint16_t aSession, uint16_t aReply, const std::string& aData) {
  std::string p;
  AddU16(p, aCommand);
  AddU16(p, 0);
  AddU16(p, aSession);
  AddU16(p, aReply);
  p += aData;
  const uint16_t sum = Checksum(p);
  p[2] = char(sum & 0xFF);
  p[3] = char(sum >> 8);
  return p;
}

std::string Wrap(const std::string& aPacket) {
  std::string w("\x50\x50\x82\x7D", 4);
  AddU32(w, uint32_t(aPacket.size()));
  return w + aPacket;
}

// vStream changes only when a packet is returned, so after More the caller appends bytes and calls
// again.
TFrame TakeFrame(std::string& vStream, size_t aMax, std::string& vPacket, std::string& vError) {
  if (vStream.size() < 8) return TFrame::More;
  if (vStream.compare(0, 4, std::string("\x50\x50\x82\x7D", 4)) != 0) {
    vError = "stream without the packet marker";
    return TFrame::Bad;
  }
  const uint32_t length = U32At(vStream, 4);
  // Judged before waiting for the body, so an oversized length is refused at once instead of being
  // buffered for.
  if (length < 8 || length > aMax) {
    vError = "request length " + std::to_string(length) + " refused";
    return TFrame::Bad;
  }
  if (vStream.size() < 8 + size_t(length)) return TFrame::More;
  vPacket = vStream.substr(8, length);
  vStream.erase(0, 8 + size_t(length));
  return TFrame::Packet;
}

// 2001-02-03 04:05:06 gives day 372 + 31 + 2 = 405, hence 405 * 86400 + 14706 = 35006706. The
// unsigned factor matters, as late years exceed a signed 32-bit int.
uint32_t PackTime(const TTime& t) {
  return uint32_t(((t.Year % 100) * 12 * 31 + (t.Month - 1) * 31 + t.Day - 1) * 86400u) +
         uint32_t((t.Hour * 60 + t.Minute) * 60 + t.Second);
}

// Peels units off from the smallest up, so the divisions must mirror PackTime's order.
TTime UnpackTime(uint32_t v) {
  TTime t;
  t.Second = int(v % 60);
  v /= 60;
  t.Minute = int(v % 60);
  v /= 60;
  t.Hour = int(v % 24);
  v /= 24;
  t.Day = int(v % 31) + 1;
  v /= 31;
  t.Month = int(v % 12) + 1;
  v /= 12;
  t.Year = 2000 + int(v);
  return t;
}

std::string EventTime(const TTime& t) {
  std::string s;
  s.push_back(char(t.Year - 2000));
  s.push_back(char(t.Month));
  s.push_back(char(t.Day));
  s.push_back(char(t.Hour));
  s.push_back(char(t.Minute));
  s.push_back(char(t.Second));
  return s;
}

namespace {

// Steps 1 to 4 of the token: bit-reversed key plus session, XOR "ZKSO", halves swapped.
void TokenCore(uint32_t aKey, uint16_t aSession, uint8_t vBytes[4]) {
  uint32_t reversed = 0;
  for (int i = 0; i < 32; ++i)
    if (aKey & (1u << i)) reversed |= 1u << (31 - i);
  // Unsigned addition, so a carry out of the top bit is dropped. Key 1 with session 0 gives
  // 0x80000000 and the bytes 53 CF 5A 4B.
  const uint32_t k = reversed + aSession;
  const char salt[4] = {'Z', 'K', 'S', 'O'};
  uint8_t b[4];
  for (int i = 0; i < 4; ++i) b[i] = uint8_t(((k >> (8 * i)) & 0xFF) ^ uint8_t(salt[i]));
  vBytes[0] = b[2];
  vBytes[1] = b[3];
  vBytes[2] = b[0];
  vBytes[3] = b[1];
}

}  // namespace

std::string CommKeyFor(uint32_t aKey, uint16_t aSession, uint8_t aTicks) {
  uint8_t c[4];
  TokenCore(aKey, aSession, c);
  std::string token(4, '\0');
  token[0] = char(c[0] ^ aTicks);
  token[1] = char(c[1] ^ aTicks);
  // The tick byte replaces c[2], letting CommKeyMatches undo the XOR on the others.
  token[2] = char(aTicks);
  token[3] = char(c[3] ^ aTicks);
  return token;
}

bool CommKeyMatches(uint32_t aKey, uint16_t aSession, const std::string& aToken) {
  if (aToken.size() < 4) return false;
  // The third byte carries the random B the client chose; the others are compared without it.
  const uint8_t ticks = uint8_t(aToken[2]);
  uint8_t c[4];
  TokenCore(aKey, aSession, c);
  return uint8_t(aToken[0] ^ ticks) == c[0] && uint8_t(aToken[1] ^ ticks) == c[1] &&
         uint8_t(aToken[3] ^ ticks) == c[3];
}

std::string HexDump(const std::string& aBytes, size_t aMax) {
  std::string out;
  // Holds two hex digits, a space and the NUL.
  char b[4];
  for (size_t i = 0; i < aBytes.size() && i < aMax; ++i) {
    std::snprintf(b, sizeof(b), "%02X ", uint8_t(aBytes[i]));
    out += b;
  }
  if (aBytes.size() > aMax) out += "...";
  return out;
}

}  // namespace zkemu
