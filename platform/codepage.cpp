/*
 * Converts between QString and bytes in Windows-1251, UTF-8 or UTF-16, in memory and for whole
 * files. Reading goes from ReadTextFile to DecodeText, which lets EncodingOf pick the encoding by
 * the leading mark, cuts the mark off and hands unmarked bytes to AnsiToString. Writing goes from
 * WriteTextFile through EncodeText, which puts the optional mark first and uses StringToAnsi for
 * the code page. The code page conversions share one constant table, built on first use, and skip
 * it for plain ASCII.
 */
#include "codepage.h"

#include <QFile>
#include <QHash>
#include <QSaveFile>
#include <QStringDecoder>
#include <iconv.h>

#include <array>
#include <cstring>
#include <mutex>

namespace {

// The 128 upper characters of Windows-1251, read once from iconv. A byte iconv does not know
// (0x98 is unassigned) maps to the C1 control of the same value, as Windows does, so every byte
// survives a round trip.
struct TCP1251Table {
  std::array<char16_t, 256> ToUnicode{};
  QHash<char16_t, unsigned char> FromUnicode;

  TCP1251Table() {
    // Starting from identity covers the ASCII half, bytes iconv refuses, and the whole table when
    // iconv_open fails.
    for (int i = 0; i < 256; ++i) ToUnicode[i] = char16_t(i);
    iconv_t cd = iconv_open("UTF-16LE", "CP1251");
    if (cd != reinterpret_cast<iconv_t>(-1)) {
      for (int i = 0x80; i < 256; ++i) {
        char in = char(i);
        char out[4] = {};
        char *pin = &in;
        char *pout = out;
        size_t inLeft = 1, outLeft = sizeof out;
        // Exactly two of the four output bytes must be left, meaning one UTF-16 unit was produced:
        // 0xC0 gives the bytes 10 04, stored as U+0410.
        if (iconv(cd, &pin, &inLeft, &pout, &outLeft) != size_t(-1) && outLeft == 2)
          ToUnicode[i] = char16_t(uint8_t(out[0]) | (uint8_t(out[1]) << 8));
        // Resets the converter, so a refused byte cannot affect the next one.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
      }
      iconv_close(cd);
    }
    for (int i = 0; i < 256; ++i) FromUnicode.insert(ToUnicode[i], uint8_t(i));
  }
};

const TCP1251Table &Table() {
  // C++ runs this initialisation once even when threads race here; afterwards the table is only
  // read, so it needs no lock.
  static const TCP1251Table t;
  return t;
}

} // namespace

namespace CodePage {

namespace {
// Whether every byte is below 0x80: such text is the same in the code page and in Latin-1, whose
// conversions Qt does in bulk.
bool IsAsciiBytes(const char *aData, qsizetype aSize) {
  qsizetype i = 0;
  for (; i + 8 <= aSize; i += 8) {
    quint64 w;
    // Copied because aData + i need not be aligned for a 64-bit read. The mask then tests the top
    // bit of eight bytes at once.
    std::memcpy(&w, aData + i, 8);
    if (w & 0x8080808080808080ull) return false;
  }
  // The tail of up to seven bytes: of 13 bytes, the loop above takes 8 and this one 5.
  for (; i < aSize; ++i)
    if (uint8_t(aData[i]) >= 0x80) return false;
  return true;
}

bool IsAsciiText(const QChar *aData, qsizetype aSize) {
  const char16_t *s = reinterpret_cast<const char16_t *>(aData);
  char16_t any = 0;
  // A bit above the low seven stays set once seen, so one comparison at the end judges the whole
  // text.
  for (qsizetype i = 0; i < aSize; ++i) any |= s[i];
  return any < 0x80;
}
} // namespace

QString AnsiToString(QByteArrayView aBytes) {
  if (!aBytes.isEmpty() && IsAsciiBytes(aBytes.data(), aBytes.size())) return QString::fromLatin1(aBytes);
  const auto &t = Table();
  QString r(aBytes.size(), Qt::Uninitialized);
  QChar *d = r.data();
  // The cast matters where char is signed: a byte from 0x80 up would otherwise become a negative
  // index.
  for (qsizetype i = 0; i < aBytes.size(); ++i) d[i] = QChar(t.ToUnicode[uint8_t(aBytes[i])]);
  return r;
}

char CharToAnsi(QChar aChar) {
  char16_t c = aChar.unicode();
  if (c < 0x80) return char(c);
  auto it = Table().FromUnicode.constFind(c);
  return it == Table().FromUnicode.constEnd() ? '?' : char(*it);
}

QByteArray StringToAnsi(const QString &aText) {
  if (!aText.isEmpty() && IsAsciiText(aText.constData(), aText.size())) return aText.toLatin1();
  QByteArray r(aText.size(), Qt::Uninitialized);
  char *d = r.data();
  const QChar *s = aText.constData();
  for (qsizetype i = 0; i < aText.size(); ++i) d[i] = CharToAnsi(s[i]);
  return r;
}

QByteArray Preamble(TTextEncoding aEncoding) {
  switch (aEncoding) {
  case TTextEncoding::teUTF8: return QByteArray("\xEF\xBB\xBF", 3);
  case TTextEncoding::teUTF16LE: return QByteArray("\xFF\xFE", 2);
  case TTextEncoding::teUTF16BE: return QByteArray("\xFE\xFF", 2);
  default: return {};
  }
}

TTextEncoding EncodingOf(QByteArrayView aBytes) {
  if (aBytes.startsWith("\xEF\xBB\xBF")) return TTextEncoding::teUTF8;
  if (aBytes.startsWith("\xFF\xFE")) return TTextEncoding::teUTF16LE;
  if (aBytes.startsWith("\xFE\xFF")) return TTextEncoding::teUTF16BE;
  return TTextEncoding::teAnsi;
}

QString DecodeText(const QByteArray &aBytes, TTextEncoding *vEncoding) {
  const TTextEncoding enc = EncodingOf(aBytes);
  if (vEncoding) *vEncoding = enc;
  const QByteArray body = aBytes.mid(Preamble(enc).size());
  switch (enc) {
  case TTextEncoding::teUTF8: return QString::fromUtf8(body);
  case TTextEncoding::teUTF16LE:
  case TTextEncoding::teUTF16BE: {
    // Two bytes make one character; the division leaves out an odd last byte.
    QString r(body.size() / 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < r.size(); ++i) {
      uint8_t a = uint8_t(body[2 * i]), b = uint8_t(body[2 * i + 1]);
      r[i] = QChar(enc == TTextEncoding::teUTF16LE ? char16_t(a | (b << 8)) : char16_t((a << 8) | b));
    }
    return r;
  }
  default: return AnsiToString(body);
  }
}

QString DecodeUtf8OrAnsi(const QByteArray &aBytes) {
  if (EncodingOf(aBytes) != TTextEncoding::teAnsi) return DecodeText(aBytes);
  // Stateless makes a sequence cut off at the end count as an error instead of being held for a
  // next call. A lone 0xCF is thus read in the ANSI code page.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString text = utf8.decode(aBytes);
  // hasError is valid here because storing the result in a QString has already run the decoder.
  return utf8.hasError() ? AnsiToString(aBytes) : text;
}

QByteArray EncodeText(const QString &aText, TTextEncoding aEncoding, bool aWithPreamble) {
  QByteArray r = aWithPreamble ? Preamble(aEncoding) : QByteArray();
  switch (aEncoding) {
  case TTextEncoding::teUTF8: r += aText.toUtf8(); break;
  case TTextEncoding::teUTF16LE:
  case TTextEncoding::teUTF16BE:
    r.reserve(r.size() + aText.size() * 2);
    for (QChar c : aText) {
      char16_t u = c.unicode();
      if (aEncoding == TTextEncoding::teUTF16LE) { r += char(u & 0xFF); r += char(u >> 8); }
      else { r += char(u >> 8); r += char(u & 0xFF); }
    }
    break;
  default: r += StringToAnsi(aText); break;
  }
  return r;
}

bool ReadTextFile(const QString &aFileName, QString &vText, TTextEncoding *vEncoding, QString *vError) {
  QFile f(aFileName);
  if (!f.open(QIODevice::ReadOnly)) {
    if (vError) *vError = f.errorString();
    return false;
  }
  // Reached only once the file is open, so a failed open leaves vText and vEncoding untouched.
  vText = DecodeText(f.readAll(), vEncoding);
  return true;
}

bool WriteTextFile(const QString &aFileName, const QString &aText, TTextEncoding aEncoding,
                   bool aWithPreamble, QString *vError) {
  // Written aside and renamed into place, so a crash never leaves half a settings file.
  QSaveFile f(aFileName);
  if (!f.open(QIODevice::WriteOnly)) {
    if (vError) *vError = f.errorString();
    return false;
  }
  f.write(EncodeText(aText, aEncoding, aWithPreamble));
  // commit also fails if the write before it failed, which is why that result is not tested there;
  // the old file then stays in place.
  if (!f.commit()) {
    if (vError) *vError = f.errorString();
    return false;
  }
  return true;
}

} // namespace CodePage
