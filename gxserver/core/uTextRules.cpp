/*
 * Turns text from terminals and clients into checked values: serial numbers, integers, device
 * times and lines. The integer functions share ParseDecimal, and ReadDeviceTime reads its six
 * fields through them. TTextLineReader takes lines on demand from a moving position by the same
 * steps SplitTextLines uses on a whole text; DecodeTextLines drains such a reader into a list.
 */
#include "uTextRules.h"

#include "codepage.h"
#include "qvkstrings.h"

bool IsValidSerialNumber(const QString &aSerialNumber) {
  if (aSerialNumber.isEmpty() || aSerialNumber.size() > cMaxSerialNumberLength) return false;
  for (const QChar c : aSerialNumber) {
    const char16_t u = c.unicode();
    // Compared by code unit, so accented letters, "." and "/" fail.
    const bool ok = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-' ||
                    u == '_';
    if (!ok) return false;
  }
  return true;
}

namespace {
// Both bounds are inclusive, and vValue is left alone on failure. Text of blanks only leaves an
// empty piece, which does not convert.
bool ParseDecimal(QStringView S, qint64 &vValue, qint64 aMin, qint64 aMax) {
  qsizetype p = 0;
  while (p < S.size() && S[p] == QLatin1Char(' ')) ++p;
  bool ok = false;
  const qint64 v = S.mid(p).toLongLong(&ok, 10);
  // toLongLong accepts surrounding white space; the terminals' numbers have none after them.
  if (!ok || S.endsWith(QLatin1Char(' ')) || S.endsWith(QLatin1Char('\t')) || v < aMin || v > aMax) return false;
  vValue = v;
  return true;
}
} // namespace

int DecimalToIntDef(const QString &S, int aDefault) { return DecimalToIntDef(QStringView(S), aDefault); }

int DecimalToIntDef(QStringView S, int aDefault) {
  qint64 v = 0;
  // The range is checked in 64 bits before the cast: 2147483648 gives aDefault, not a wrapped
  // negative.
  return ParseDecimal(S, v, INT32_MIN, INT32_MAX) ? int(v) : aDefault;
}

qint64 DecimalToInt64Def(const QString &S, qint64 aDefault) {
  qint64 v = 0;
  return ParseDecimal(S, v, INT64_MIN, INT64_MAX) ? v : aDefault;
}

QStringList SplitTextLines(const QString &aText) {
  QStringList r;
  const qsizetype n = aText.size();
  qsizetype p = 0;
  while (p < n) {
    const qsizetype start = p;
    while (p < n && aText[p] != QLatin1Char('\r') && aText[p] != QLatin1Char('\n')) ++p;
    r << aText.mid(start, p - start);
    // CR LF passes as one break, a second LF as another: "a", CR LF, LF, "b" gives "a", "" and
    // "b".
    if (p < n && aText[p] == QLatin1Char('\r')) ++p;
    if (p < n && aText[p] == QLatin1Char('\n')) ++p;
  }
  return r;
}

bool IsBlankLine(QStringView aLine) {
  for (const QChar c : aLine)
    if (c.unicode() > 32) return false;
  return true;
}

TTextLineReader::TTextLineReader(const QString &aText) : FText(aText) {}

TTextLineReader::TTextLineReader(const QByteArray &aBytes) {
  const TTextEncoding enc = CodePage::EncodingOf(aBytes);
  if (enc == TTextEncoding::teUTF16LE || enc == TTextEncoding::teUTF16BE) {
    // Rare, and its line ends are two bytes wide: read as one text.
    FText = CodePage::DecodeText(aBytes);
    return;
  }
  FBytesMode = true;
  FUtf8 = enc == TTextEncoding::teUTF8;
  FBytes = aBytes;
  // Reading starts behind the preamble, so its bytes never show up in the first line.
  FPos = CodePage::Preamble(enc).size();
}

bool TTextLineReader::Next(QString &vLine) {
  const qsizetype n = Size();
  if (FPos >= n) return false;
  // The same steps as SplitTextLines; CR and LF are single bytes in the ANSI code page and in
  // UTF-8 (never part of a longer sequence), so the lines are the ones the whole text gives.
  const qsizetype start = FPos;
  qsizetype p = FPos;
  if (FBytesMode) {
    const char *d = FBytes.constData();
    while (p < n && d[p] != '\r' && d[p] != '\n') ++p;
    // A view into FBytes: only this line is decoded, nothing is copied first.
    const QByteArrayView line(d + start, p - start);
    vLine = FUtf8 ? QString::fromUtf8(line) : CodePage::AnsiToString(line);
    if (p < n && d[p] == '\r') ++p;
    if (p < n && d[p] == '\n') ++p;
  } else {
    const QChar *d = FText.constData();
    while (p < n && d[p] != QLatin1Char('\r') && d[p] != QLatin1Char('\n')) ++p;
    vLine = FText.mid(start, p - start);
    if (p < n && d[p] == QLatin1Char('\r')) ++p;
    if (p < n && d[p] == QLatin1Char('\n')) ++p;
  }
  FPos = p;
  return true;
}

void TTextLineReader::Compact() {
  if (FPos == 0) return;
  if (FPos >= Size()) {
    FText = QString();
    FBytes = QByteArray();
    FPos = 0;
    return;
  }
  // Copies only when at least half is read, so a copy never moves more than was consumed: of 100,
  // position 40 waits, position 50 moves the last 50.
  if (FPos < Size() - FPos) return;
  if (FBytesMode)
    FBytes = FBytes.mid(FPos);
  else
    FText = FText.mid(FPos);
  FPos = 0;
}

QStringList DecodeTextLines(const QByteArray &aBytes) {
  QStringList r;
  TTextLineReader lines(aBytes);
  QString line;
  while (lines.Next(line)) r << line;
  return r;
}

bool ReadDeviceTime(const QString &S, TDateTime &vTime, bool *vBadDate) {
  vTime = 0;
  if (vBadDate) *vBadDate = false;
  const QString t = TqvkCustomStrings::Trim(S);
  if (t.isEmpty()) return false;
  // Six numbers between '-', ' ' and ':', read in place (every stored record has its time read).
  QStringView parts[6];
  int count = 0;
  qsizetype from = 0;
  // Runs one step past the last character, so the sixth piece is closed without a separator after
  // it.
  for (qsizetype i = 0; i <= t.size(); ++i) {
    const bool end = i == t.size();
    const QChar c = end ? QChar() : t[i];
    if (end || c == QLatin1Char('-') || c == QLatin1Char(' ') || c == QLatin1Char(':')) {
      // Stops a seventh piece from being written past the array; a doubled blank between date and
      // time ends here too.
      if (count == 6) return false;
      parts[count++] = QStringView(t).mid(from, i - from);
      from = i + 1;
    }
  }
  if (count != 6) return false;
  static const int cMin[6] = {0, 1, 1, 0, 0, 0};
  static const int cMax[6] = {65535, 12, 31, 23, 59, 59};
  int v[6];
  for (int i = 0; i < 6; ++i) {
    // The default -1 is below every minimum, so an empty or unreadable piece fails the range test.
    v[i] = DecimalToIntDef(parts[i], -1);
    if (v[i] < cMin[i] || v[i] > cMax[i]) return false;
  }
  TDateTime date = 0, time = 0;
  // 2023-02-30 passes the ranges above but is no calendar date, so it is reported through
  // vBadDate.
  if (!TryEncodeDate(v[0], v[1], v[2], date) || !TryEncodeTime(v[3], v[4], v[5], 0, time)) {
    if (vBadDate) *vBadDate = true;
    return false;
  }
  // Before day zero the time part counts away from zero: day -2 at 06:00 is -2.25, not -1.75.
  vTime = date >= 0 ? date + time : date - time;
  return true;
}
