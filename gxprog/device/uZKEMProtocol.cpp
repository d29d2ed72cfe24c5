/*
 * Turns the terminal's little-endian byte layouts into values and back, keeping no state between
 * calls. Outgoing data goes through EncodePacket, which EncodeTcp wraps with a marker and a
 * length; incoming stream bytes go through DecodeTcp, which checks the frame before DecodePacket
 * splits off the header. A bulk dataset is opened by SplitDataset, GuessRecordSize picks between
 * possible layouts, and the record decoders read the entries. Callers of GetU16 and GetU32 have to
 * test the length first, because those two do not.
 */
#include "uZKEMProtocol.h"

namespace ZKProto {

namespace {

// The casts are needed because 0x82 does not fit a signed char, and braces refuse a narrowing
// conversion.
const char TcpMagic[4] = {char(0x50), char(0x50), char(0x82), char(0x7D)};

// aMonth must be 1 to 12, since it indexes the table directly. February follows the Gregorian
// rule: 2000 and 2024 get 29 days, 2100 gets 28.
int DaysIn(int aYear, int aMonth) {
  static const int Days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (aMonth == 2 && ((aYear % 4 == 0 && aYear % 100 != 0) || aYear % 400 == 0)) return 29;
  return Days[aMonth - 1];
}

bool AllDigits(const QByteArray &aText) {
  if (aText.isEmpty()) return false;
  for (char c : aText)
    if (c < '0' || c > '9') return false;
  return true;
}

} // namespace

quint16 GetU16(const QByteArray &aData, int aOffset) {
  // Reading through uchar keeps bytes from 0x80 up positive; a signed char would spread its sign
  // over the higher bits. The bytes E8 03 give 0xE8 + 0x03 * 256 = 1000.
  const auto *p = reinterpret_cast<const uchar *>(aData.constData()) + aOffset;
  return quint16(p[0] | (p[1] << 8));
}

quint32 GetU32(const QByteArray &aData, int aOffset) {
  const auto *p = reinterpret_cast<const uchar *>(aData.constData()) + aOffset;
  // Each byte is widened to unsigned 32 bits before its shift, so a top byte of 0x80 or more never
  // lands in the sign bit of an int.
  return quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) | (quint32(p[3]) << 24);
}

void PutU16(QByteArray &vData, quint16 aValue) {
  vData.append(char(aValue & 0xFF));
  vData.append(char(aValue >> 8));
}

void PutU32(QByteArray &vData, quint32 aValue) {
  for (int i = 0; i < 4; ++i) vData.append(char((aValue >> (8 * i)) & 0xFF));
}

QByteArray U16(quint16 aValue) {
  QByteArray b;
  PutU16(b, aValue);
  return b;
}

QByteArray U32(quint32 aValue) {
  QByteArray b;
  PutU32(b, aValue);
  return b;
}

// Example: a bare header with command 1000 and zeros elsewhere sums to 0x03E8, which gives 0xFC17.
// Sending and receiving both use this function, so a change here alters what is sent and what is
// accepted.
quint16 Checksum(const QByteArray &aHeaderAndData) {
  const auto *p = reinterpret_cast<const uchar *>(aHeaderAndData.constData());
  const qsizetype n = aHeaderAndData.size();
  quint64 sum = 0;
  for (qsizetype i = 0; i + 1 < n; i += 2) {
    if (i == 2) continue; // the checksum field itself counts as 0
    sum += quint32(p[i]) | (quint32(p[i + 1]) << 8);
  }
  if (n % 2) sum += p[n - 1];
  while (sum > 0xFFFF) sum = (sum & 0xFFFF) + (sum >> 16);
  return quint16(~sum & 0xFFFF);
}

QByteArray EncodePacket(quint16 aCommand, quint16 aSession, quint16 aReplyNumber, const QByteArray &aData) {
  QByteArray packet;
  packet.reserve(HeaderSize + aData.size());
  PutU16(packet, aCommand);
  // Holds the place of the checksum, which can only be computed once session, reply number and
  // data are in. Bytes 2 and 3 are patched below, low byte first.
  PutU16(packet, 0);
  PutU16(packet, aSession);
  PutU16(packet, aReplyNumber);
  packet.append(aData);
  const quint16 sum = Checksum(packet);
  packet[2] = char(sum & 0xFF);
  packet[3] = char(sum >> 8);
  return packet;
}

QByteArray EncodeTcp(quint16 aCommand, quint16 aSession, quint16 aReplyNumber, const QByteArray &aData) {
  const QByteArray packet = EncodePacket(aCommand, aSession, aReplyNumber, aData);
  QByteArray frame(TcpMagic, 4);
  // The length counts header and data but not this wrapper: a packet without data gives 8, and a
  // frame of 16 bytes.
  PutU32(frame, quint32(packet.size()));
  frame.append(packet);
  return frame;
}

// A wrong checksum does not make this fail. It is recorded in ChecksumOk, and the caller decides
// what to do with the packet.
bool DecodePacket(const QByteArray &aBytes, TZKPacket &vPacket) {
  if (aBytes.size() < HeaderSize) return false;
  vPacket.Command = GetU16(aBytes, 0);
  vPacket.Checksum = GetU16(aBytes, 2);
  vPacket.Session = GetU16(aBytes, 4);
  vPacket.ReplyNumber = GetU16(aBytes, 6);
  vPacket.Data = aBytes.mid(HeaderSize);
  vPacket.ChecksumOk = Checksum(aBytes) == vPacket.Checksum;
  return true;
}

TDecodeResult DecodeTcp(const QByteArray &aStream, qsizetype aOffset, TZKPacket &vPacket, qsizetype &vConsumed,
                        QString &vError) {
  vConsumed = 0;
  const qsizetype available = aStream.size() - aOffset;
  // A wrong magic is known from the first byte that differs; no need to wait for the rest.
  for (qsizetype i = 0; i < qMin<qsizetype>(available, 4); ++i)
    if (aStream[aOffset + i] != TcpMagic[i]) {
      vError = QStringLiteral("no packet marker in the stream");
      return TDecodeResult::Bad;
    }
  // The bytes seen so far agree with the marker, so a short stream is merely unfinished.
  if (available < TcpWrapperSize) return TDecodeResult::Incomplete;
  const quint32 length = GetU32(aStream, int(aOffset + 4));
  if (length < quint32(HeaderSize)) {
    vError = QStringLiteral("packet length %1 below a header").arg(length);
    return TDecodeResult::Bad;
  }
  // Tested before waiting for the body, so that an absurd length is refused at once instead of
  // being collected.
  if (length > quint32(MaxPacketSize)) {
    vError = QStringLiteral("packet length %1 above the limit").arg(length);
    return TDecodeResult::Bad;
  }
  // With 20 bytes available and a length of 16, 24 are needed: the caller has to come back with
  // the same packet start and more data.
  if (available < TcpWrapperSize + qsizetype(length)) return TDecodeResult::Incomplete;
  // The result needs no test, because length is already known to cover a header.
  DecodePacket(aStream.mid(aOffset + TcpWrapperSize, length), vPacket);
  vConsumed = TcpWrapperSize + length;
  return TDecodeResult::Ok;
}

// Example: 2024-02-01 00:00:00 gives 24 * 372 + 31 + 0 = 8959 days, times 86400 = 774057600. The
// last second of 2099 gives 3214079999, which fits 32 bits only unsigned. Only the last two digits
// of the year survive.
quint32 EncodeTime(const TZKTime &aTime) {
  const quint32 days = quint32((aTime.Year % 100) * 12 * 31 + (aTime.Month - 1) * 31 + (aTime.Day - 1));
  return days * 86400u + quint32((aTime.Hour * 60 + aTime.Minute) * 60 + aTime.Second);
}

// Undoes EncodeTime by peeling off remainders from the smallest unit up. Every 32-bit value yields
// some result, including dates that do not exist, such as 31 February; ValidTime tells them apart.
TZKTime DecodeTime(quint32 aValue) {
  TZKTime t;
  t.Second = int(aValue % 60);
  aValue /= 60;
  t.Minute = int(aValue % 60);
  aValue /= 60;
  t.Hour = int(aValue % 24);
  aValue /= 24;
  t.Day = int(aValue % 31) + 1;
  aValue /= 31;
  t.Month = int(aValue % 12) + 1;
  aValue /= 12;
  t.Year = int(aValue) + 2000;
  return t;
}

// Checks the length only. A month of 0 or an hour of 30 is passed on as it came.
bool DecodeEventTime(const QByteArray &aData, int aOffset, TZKTime &vTime) {
  if (aOffset < 0 || aData.size() < aOffset + 6) return false;
  const auto *p = reinterpret_cast<const uchar *>(aData.constData()) + aOffset;
  vTime.Year = 2000 + p[0];
  vTime.Month = p[1];
  vTime.Day = p[2];
  vTime.Hour = p[3];
  vTime.Minute = p[4];
  vTime.Second = p[5];
  return true;
}

QString TimeText(const TZKTime &aTime) {
  return QStringLiteral("%1-%2-%3 %4:%5:%6")
      .arg(aTime.Year, 4, 10, QLatin1Char('0'))
      .arg(aTime.Month, 2, 10, QLatin1Char('0'))
      .arg(aTime.Day, 2, 10, QLatin1Char('0'))
      .arg(aTime.Hour, 2, 10, QLatin1Char('0'))
      .arg(aTime.Minute, 2, 10, QLatin1Char('0'))
      .arg(aTime.Second, 2, 10, QLatin1Char('0'));
}

bool ValidTime(const TZKTime &aTime) {
  // The month has to pass before DaysIn may index its table with it.
  if (aTime.Year < 2000 || aTime.Year > 2099 || aTime.Month < 1 || aTime.Month > 12) return false;
  if (aTime.Day < 1 || aTime.Day > DaysIn(aTime.Year, aTime.Month)) return false;
  return aTime.Hour >= 0 && aTime.Hour < 24 && aTime.Minute >= 0 && aTime.Minute < 60 && aTime.Second >= 0 &&
         aTime.Second < 60;
}

// Mirrors the key's bits, adds the session (wrapping at 32 bits), XORs the salt, swaps the two
// halves and XORs the tick. Key 1 with session 0 and tick 50 becomes 0x80000000, then 5A 4B 53 CF,
// then 53 CF 5A 4B, and finally 61 FD 32 79. The third byte is the tick itself, so swapped[2] does
// not enter the token.
QByteArray CommKeyToken(quint32 aKey, quint16 aSession, quint8 aTicks) {
  quint32 reversed = 0;
  for (int i = 0; i < 32; ++i)
    if (aKey & (1u << i)) reversed |= 1u << (31 - i);
  const quint32 k = reversed + aSession;
  const uchar salt[4] = {'Z', 'K', 'S', 'O'};
  uchar b[4];
  for (int i = 0; i < 4; ++i) b[i] = uchar((k >> (8 * i)) & 0xFF) ^ salt[i];
  const uchar swapped[4] = {b[2], b[3], b[0], b[1]};
  QByteArray token(4, 0);
  token[0] = char(swapped[0] ^ aTicks);
  token[1] = char(swapped[1] ^ aTicks);
  token[2] = char(aTicks);
  token[3] = char(swapped[3] ^ aTicks);
  return token;
}

// A field that fills its whole width without a NUL comes back complete; an offset outside the data
// gives an empty text.
QByteArray FieldText(const QByteArray &aData, int aOffset, int aMax) {
  if (aOffset < 0 || aOffset >= aData.size()) return QByteArray();
  QByteArray field = aData.mid(aOffset, aMax);
  const qsizetype nul = field.indexOf('\0');
  if (nul >= 0) field.truncate(nul);
  return field;
}

// An embedded NUL is refused because FieldText would cut the text there on reading. On failure
// vData is left as it was.
bool PutField(QByteArray &vData, const QByteArray &aText, int aWidth) {
  if (aText.size() > aWidth || aText.contains('\0')) return false;
  vData.append(aText);
  vData.append(QByteArray(aWidth - aText.size(), '\0'));
  return true;
}

// Builds the record in a local buffer, so vRecord changes only on success. The order of the
// appends is the layout, and DecodeUser reads the same offsets: 2 + 1 + 8 + 24 + 4 + 9 + 24 = 72,
// or 2 + 1 + 5 + 8 + 4 + 4 + 4 = 28.
bool EncodeUser(const TZKUser &aUser, int aSize, QByteArray &vRecord) {
  QByteArray r;
  PutU16(r, aUser.Uid);
  r.append(char(aUser.Privilege));
  if (aSize == UserSize72) {
    // Name and user ID keep a terminating NUL inside their fields: readers cut at it.
    if (!PutField(r, aUser.Password, 8) || aUser.Name.size() > 23 || !PutField(r, aUser.Name, 24)) return false;
    PutU32(r, aUser.Card);
    // Cut or padded to exactly nine bytes, so that the user ID starts at byte 48 whatever Extra
    // holds.
    QByteArray extra = aUser.Extra.left(9);
    extra.append(QByteArray(9 - extra.size(), '\0'));
    r.append(extra);
    if (aUser.UserID.size() > 23 || !PutField(r, aUser.UserID, 24)) return false;
  } else if (aSize == UserSize28) {
    if (!PutField(r, aUser.Password, 5) || !PutField(r, aUser.Name, 8)) return false;
    PutU32(r, aUser.Card);
    QByteArray extra = aUser.Extra.left(4);
    extra.append(QByteArray(4 - extra.size(), '\0'));
    r.append(extra);
    bool ok = false;
    const qulonglong number = aUser.UserID.toULongLong(&ok);
    // AllDigits holds the text to plain digits, whatever else the number parser might tolerate.
    // Leading zeros pass but are not kept: "0012" is stored as 12 and read back as "12".
    if (!AllDigits(aUser.UserID) || !ok || number > 0xFFFFFFFFull) return false;
    PutU32(r, quint32(number));
  } else {
    return false;
  }
  vRecord = r;
  return true;
}

bool DecodeUser(const QByteArray &aRecord, int aSize, TZKUser &vUser) {
  if (aRecord.size() < aSize) return false;
  TZKUser u;
  u.Uid = GetU16(aRecord, 0);
  u.Privilege = quint8(aRecord[2]);
  if (aSize == UserSize72) {
    u.Password = FieldText(aRecord, 3, 8);
    u.Name = FieldText(aRecord, 11, 24);
    u.Card = GetU32(aRecord, 35);
    u.Extra = aRecord.mid(39, 9);
    u.UserID = FieldText(aRecord, 48, 24);
  } else if (aSize == UserSize28) {
    u.Password = FieldText(aRecord, 3, 5);
    u.Name = FieldText(aRecord, 8, 8);
    u.Card = GetU32(aRecord, 16);
    u.Extra = aRecord.mid(20, 4);
    u.UserID = QByteArray::number(GetU32(aRecord, 24));
  } else {
    return false;
  }
  vUser = u;
  return true;
}

// Fields that a layout does not carry keep their defaults: the 16-byte form sets no Uid, the
// 8-byte form no UserID, and only the 16-byte form sets WorkCode.
bool DecodeAttRecord(const QByteArray &aRecord, int aSize, TZKAttRecord &vRecord) {
  if (aRecord.size() < aSize) return false;
  TZKAttRecord r;
  switch (aSize) {
  case 40:
    r.Uid = GetU16(aRecord, 0);
    r.UserID = FieldText(aRecord, 2, 24);
    r.VerifyType = quint8(aRecord[26]);
    r.Time = DecodeTime(GetU32(aRecord, 27));
    r.State = quint8(aRecord[31]);
    break;
  case 16:
    r.UserID = QByteArray::number(GetU32(aRecord, 0));
    r.Time = DecodeTime(GetU32(aRecord, 4));
    r.State = quint8(aRecord[8]);
    r.VerifyType = quint8(aRecord[9]);
    r.WorkCode = GetU32(aRecord, 12);
    break;
  case 8:
    r.Uid = GetU16(aRecord, 0);
    r.VerifyType = quint8(aRecord[2]);
    r.Time = DecodeTime(GetU32(aRecord, 3));
    r.State = quint8(aRecord[7]);
    break;
  default:
    return false;
  }
  vRecord = r;
  return true;
}

bool OpParamIsUser(int aOperation) {
  switch (aOperation) {
  case 4: case 6: case 7: case 8: case 9: case 10: case 11: case 12: case 26: case 30: return true;
  default: return false;
  }
}

// Byte 3 is not read; the time starts at byte 4 and the four parameters at bytes 8, 10, 12 and 14.
bool DecodeOpRecord(const QByteArray &aRecord, TZKOpRecord &vRecord) {
  if (aRecord.size() < OpRecordSize) return false;
  vRecord.Admin = GetU16(aRecord, 0);
  vRecord.Operation = quint8(aRecord[2]);
  vRecord.Time = DecodeTime(GetU32(aRecord, 4));
  for (int i = 0; i < 4; ++i) vRecord.Params[i] = GetU16(aRecord, 8 + 2 * i);
  return true;
}

// Entries vary in length, so each one's size word leads to the next. On failure vTemplates still
// holds the entries read before the bad one.
bool DecodeTemplates(const QByteArray &aArea, std::vector<TZKTemplate> &vTemplates, QString &vError) {
  vTemplates.clear();
  qsizetype pos = 0;
  while (pos < aArea.size()) {
    if (aArea.size() - pos < 6) {
      vError = QStringLiteral("template entry head cut short at byte %1").arg(pos);
      return false;
    }
    const quint16 size = GetU16(aArea, int(pos));
    // The size includes the 6-byte head. Refusing smaller values also keeps the loop moving: a
    // size of 0 would never advance pos.
    if (size < 6 || size > aArea.size() - pos) {
      vError = QStringLiteral("template entry of %1 bytes at byte %2 does not fit").arg(size).arg(pos);
      return false;
    }
    TZKTemplate t;
    t.Uid = GetU16(aArea, int(pos + 2));
    t.Finger = quint8(aArea[pos + 4]);
    t.Flag = quint8(aArea[pos + 5]);
    t.Data = aArea.mid(pos + 6, size - 6);
    vTemplates.push_back(std::move(t));
    pos += size;
  }
  return true;
}

bool SplitDataset(const QByteArray &aDataset, QByteArray &vArea, QString &vError) {
  if (aDataset.size() < 4) {
    vError = QStringLiteral("dataset without its length word");
    return false;
  }
  const quint32 length = GetU32(aDataset, 0);
  // Bytes beyond the claimed length are tolerated and left out of vArea.
  if (length > quint32(aDataset.size() - 4)) {
    vError = QStringLiteral("dataset claims %1 bytes, holds %2").arg(length).arg(aDataset.size() - 4);
    return false;
  }
  vArea = aDataset.mid(4, length);
  return true;
}

// Example: 80 bytes with sizes 40, 16 and 8 could be 2, 5 or 10 records. A hint of 10 picks 8;
// without a hint, or with one that matches nothing, the first fitting size, 40, wins.
int GuessRecordSize(qsizetype aAreaSize, const std::vector<int> &aSizes, qint64 aCountHint) {
  if (aSizes.empty()) return 0;
  if (aAreaSize == 0) return aSizes.front();
  std::vector<int> fitting;
  for (int s : aSizes)
    if (s > 0 && aAreaSize % s == 0) fitting.push_back(s);
  if (fitting.empty()) return 0;
  if (fitting.size() > 1 && aCountHint > 0)
    for (int s : fitting)
      if (aAreaSize / s == aCountHint) return s;
  return fitting.front();
}

bool FreeSizeValue(const QByteArray &aTable, int aStatusCode, int &vValue) {
  int offset = -1;
  switch (aStatusCode) {
  case 1: offset = 48; break;
  case 2: offset = 16; break;
  case 3: offset = 24; break;
  case 4: offset = 52; break;
  case 5: offset = 40; break;
  case 6: offset = 32; break;
  case 7: offset = 56; break;
  case 8: offset = 60; break;
  case 9: offset = 64; break;
  case 10: offset = 68; break;
  case 11: offset = 72; break;
  case 12: offset = 76; break;
  case 21: offset = 80; break;
  case 22: offset = 88; break;
  default: return false;
  }
  // The table may be shorter than the highest offset: code 1 needs 52 bytes, code 22 needs 92.
  if (aTable.size() < offset + 4) return false;
  vValue = int(GetU32(aTable, offset));
  return true;
}

bool TimeZoneToBytes(const QString &aText, QByteArray &vBytes) {
  if (aText.size() != 56) return false;
  QByteArray bytes;
  for (int i = 0; i < 56; i += 2) {
    const QChar hi = aText[i], lo = aText[i + 1];
    // isDigit also accepts digits of other scripts; the comparison with '9' keeps those out, as
    // the arithmetic below works for ASCII digits only.
    if (!hi.isDigit() || !lo.isDigit() || hi.unicode() > '9' || lo.unicode() > '9') return false;
    const int value = (hi.unicode() - '0') * 10 + (lo.unicode() - '0');
    // Pairs alternate between hour and minute, so even pair numbers are hours. "2359" passes,
    // "2400" does not.
    const bool isHour = (i / 2) % 2 == 0;
    if ((isHour && value > 23) || (!isHour && value > 59)) return false;
    bytes.append(char(value));
  }
  vBytes = bytes;
  return true;
}

QString TimeZoneFromBytes(const QByteArray &aBytes, int aOffset) {
  if (aOffset < 0 || aBytes.size() < aOffset + 28) return QString();
  QString text;
  for (int i = 0; i < 28; ++i) text += QStringLiteral("%1").arg(int(uchar(aBytes[aOffset + i])), 2, 10, QLatin1Char('0'));
  return text;
}

// The payload length alone selects the layout. The results of DecodeEventTime need no test, since
// each branch already guarantees its six bytes.
bool DecodeAttEvent(const QByteArray &aData, TZKAttEvent &vEvent) {
  TZKAttEvent e;
  const qsizetype n = aData.size();
  if (n >= 32) {
    e.TextForm = true;
    e.UserID = FieldText(aData, 0, 24);
    e.VerifyType = quint8(aData[24]);
    e.State = quint8(aData[25]);
    DecodeEventTime(aData, 26, e.Time);
    if (n >= 36) e.WorkCode = GetU32(aData, 32);
  } else if (n == 10 || n == 14) {
    e.Number = GetU16(aData, 0);
    e.VerifyType = quint8(aData[2]);
    e.State = quint8(aData[3]);
    DecodeEventTime(aData, 4, e.Time);
  } else if (n == 12) {
    e.Number = GetU32(aData, 0);
    e.VerifyType = quint8(aData[4]);
    e.State = quint8(aData[5]);
    DecodeEventTime(aData, 6, e.Time);
  } else {
    return false;
  }
  if (!e.TextForm) e.UserID = QByteArray::number(e.Number);
  vEvent = e;
  return true;
}

bool DecodeEnrollEvent(const QByteArray &aData, TZKEnrollEvent &vEvent) {
  if (aData.size() < 2) return false;
  TZKEnrollEvent e;
  e.Result = GetU16(aData, 0);
  if (aData.size() >= 6) {
    e.TemplateLength = GetU16(aData, 2);
    // The finger is the last byte and the ID takes what lies between: in a 10-byte payload the ID
    // has bytes 4 to 8 and the finger is byte 9.
    e.UserID = FieldText(aData, 4, int(aData.size() - 5));
    e.Finger = quint8(aData[aData.size() - 1]);
  }
  vEvent = e;
  return true;
}

} // namespace ZKProto
