/*
 * Turns numbers and date-times into text and back according to one process-wide set of format
 * settings. Integer parsing goes through ParseInteger, which the 32-bit and 64-bit entry points
 * call with their own limits. The Try functions report bad input by returning false and leave the
 * output value alone; the StrTo functions build on them and throw EConvertError or, in the Def
 * forms, return the default. Functions that depend on separators or layouts take a copy of the
 * settings under the lock and then work without it, so they may run while another thread replaces
 * the settings.
 */
#include "formatsettings.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>

namespace SysUtils {

namespace {

// Guards GSettings, which is touched only inside FormatSettings and SetFormatSettings.
std::mutex GLock;
TFormatSettings GSettings;

int DigitValue(QChar c, int aBase) {
  const ushort u = c.unicode();
  int v = -1;
  if (u >= '0' && u <= '9')
    v = u - '0';
  else if (u >= 'a' && u <= 'f')
    v = u - 'a' + 10;
  else if (u >= 'A' && u <= 'F')
    v = u - 'A' + 10;
  // A digit too large for the base is refused too: 'a' has the value 10, valid in base 16 but -1
  // in base 10.
  return v < aBase ? v : -1;
}

// Val of the class library: leading blanks, a sign, "$"/"0x" hexadecimal or decimal digits, and
// nothing after them. Hexadecimal may use the whole unsigned range of the width.
bool ParseInteger(const QString &S, qint64 aMin, qint64 aMax, quint64 aHexMax, qint64 &vValue) {
  const int n = S.size();
  int i = 0;
  while (i < n && S[i] == QLatin1Char(' ')) ++i;
  bool neg = false;
  if (i < n && (S[i] == QLatin1Char('+') || S[i] == QLatin1Char('-'))) {
    neg = S[i] == QLatin1Char('-');
    ++i;
  }
  int base = 10;
  if (i < n && S[i] == QLatin1Char('$')) {
    base = 16;
    ++i;
  } else if (i + 1 < n && S[i] == QLatin1Char('0') && (S[i + 1] == QLatin1Char('x') || S[i + 1] == QLatin1Char('X'))) {
    base = 16;
    i += 2;
  }
  // Refuses text with no digits at all: empty, blanks, a lone sign, or a bare "$" or "0x".
  if (i >= n) return false;
  quint64 acc = 0;
  // The largest magnitude allowed. Adding 1 before negating keeps the 64-bit minimum from
  // overflowing: its magnitude, 9223372036854775808, fits only the unsigned type.
  const quint64 limit = base == 16 ? aHexMax : (neg ? quint64(-(aMin + 1)) + 1 : quint64(aMax));
  for (; i < n; ++i) {
    const int d = DigitValue(S[i], base);
    if (d < 0) return false;
    // Tested before multiplying, so acc can never wrap. With limit 2147483647 and acc 214748364,
    // digit 7 passes (the quotient is 214748364) and digit 8 fails (214748363).
    if (acc > (limit - quint64(d)) / quint64(base)) return false;
    acc = acc * quint64(base) + quint64(d);
  }
  if (base == 16) {
    // Hexadecimal wraps into the signed range of the width, as the class library does.
    qint64 v;
    // The 32-bit width is recognised by its hexadecimal maximum; there "$FFFFFFFF" becomes -1,
    // while the 64-bit width gives 4294967295.
    if (aHexMax == 0xFFFFFFFFull)
      v = qint64(qint32(quint32(acc)));
    else
      v = qint64(acc);
    vValue = neg ? -v : v;
    return true;
  }
  // Negated while still unsigned, because the magnitude of the 64-bit minimum has no positive
  // signed counterpart.
  vValue = neg ? qint64(0 - acc) : qint64(acc);
  return true;
}

int DatePartOrder(const QString &aFormat, QChar aLetter) {
  // Gives -1 for a letter the format lacks, which sorts that part first in TryStrToDateTime.
  return aFormat.indexOf(aLetter, 0, Qt::CaseInsensitive);
}

} // namespace

TFormatSettings FormatSettings() {
  std::lock_guard<std::mutex> g(GLock);
  return GSettings;
}

TFormatSettings SetFormatSettings(const TFormatSettings &aSettings) {
  std::lock_guard<std::mutex> g(GLock);
  // Read and replaced under one lock, so the caller gets exactly the settings it displaced and can
  // put them back.
  TFormatSettings previous = GSettings;
  GSettings = aSettings;
  return previous;
}

bool TryStrToInt(const QString &S, int &vValue) {
  qint64 v = 0;
  if (!ParseInteger(S, INT32_MIN, INT32_MAX, 0xFFFFFFFFull, v)) return false;
  vValue = int(v);
  return true;
}

bool TryStrToInt64(const QString &S, qint64 &vValue) {
  return ParseInteger(S, INT64_MIN, INT64_MAX, 0xFFFFFFFFFFFFFFFFull, vValue);
}

int StrToInt(const QString &S) {
  int v = 0;
  if (!TryStrToInt(S, v)) throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(S).toStdString());
  return v;
}

qint64 StrToInt64(const QString &S) {
  qint64 v = 0;
  if (!TryStrToInt64(S, v)) throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(S).toStdString());
  return v;
}

int StrToIntDef(const QString &S, int aDefault) {
  int v = 0;
  // The default also stands in for numbers out of range, such as "2147483648".
  return TryStrToInt(S, v) ? v : aDefault;
}

qint64 StrToInt64Def(const QString &S, qint64 aDefault) {
  qint64 v = 0;
  return TryStrToInt64(S, v) ? v : aDefault;
}

QString FloatToStr(double aValue) {
  if (std::isnan(aValue)) return QStringLiteral("NAN");
  if (std::isinf(aValue)) return aValue > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
  // Negative zero compares equal to 0 as well, so it is written without a sign.
  if (aValue == 0) return QStringLiteral("0");
  const QChar sep = FormatSettings().DecimalSeparator;
  // 15 significant digits, then the layout of the general format: fixed while the integer part
  // has at most 15 digits and the value is at least 0.00001, else mantissa "E" exponent.
  const QString e = QString::number(aValue, 'e', 14); // d.dddddddddddddde[+-]xx
  const int ePos = e.indexOf(QLatin1Char('e'));
  const int exponent = e.mid(ePos + 1).toInt();
  const bool negative = e.startsWith(QLatin1Char('-'));
  // Reduced to bare digits, with the point's place kept in exponent: 1234.5 gives "12345" and 3,
  // which the fixed layout below cuts into "1234" and "5".
  QString digits = e.left(ePos);
  digits.remove(QLatin1Char('-'));
  digits.remove(QLatin1Char('.'));
  while (digits.size() > 1 && digits.endsWith(QLatin1Char('0'))) digits.chop(1);

  QString r;
  if (exponent < 15 && exponent >= -5) {
    if (exponent >= 0) {
      // Trailing zeros were stripped above, so 1200 arrives as "12" with exponent 3 and must be
      // padded back to four digits.
      QString intPart = digits.left(exponent + 1);
      while (intPart.size() < exponent + 1) intPart += QLatin1Char('0');
      const QString frac = digits.mid(exponent + 1);
      r = frac.isEmpty() ? intPart : intPart + sep + frac;
    } else {
      // For 0.00123 the exponent is -3, so two zeros go between the separator and "123".
      r = QStringLiteral("0") + sep + QString(-exponent - 1, QLatin1Char('0')) + digits;
    }
  } else {
    // Yields 1.5E20 or 1E-7: no plus sign and no padding in the exponent.
    r = digits.left(1);
    if (digits.size() > 1) r += sep + digits.mid(1);
    r += QLatin1Char('E') + QString::number(exponent);
  }
  return negative ? QLatin1Char('-') + r : r;
}

bool TryStrToFloat(const QString &S, double &vValue) {
  const QString t = S.trimmed();
  if (t.isEmpty()) return false;
  const QChar sep = FormatSettings().DecimalSeparator;
  QString normal;
  normal.reserve(t.size());
  bool seenSep = false, seenDigit = false, seenExp = false;
  for (int i = 0; i < t.size(); ++i) {
    const QChar c = t[i];
    // isDigit accepts digits of other scripts too; the bound keeps to ASCII.
    if (c.isDigit() && c.unicode() < 128) {
      seenDigit = true;
      normal += c;
    } else if (c == sep && !seenSep && !seenExp) {
      seenSep = true;
      normal += QLatin1Char('.');
    } else if ((c == QLatin1Char('+') || c == QLatin1Char('-')) &&
               (i == 0 || t[i - 1] == QLatin1Char('e') || t[i - 1] == QLatin1Char('E'))) {
      normal += c;
    } else if ((c == QLatin1Char('e') || c == QLatin1Char('E')) && seenDigit && !seenExp) {
      seenExp = true;
      normal += QLatin1Char('e');
    } else
      return false;
  }
  if (!seenDigit) return false;
  bool ok = false;
  // Catches what the loop lets through, such as "1e" without an exponent, and values too large for
  // a double.
  const double v = normal.toDouble(&ok);
  if (!ok) return false;
  vValue = v;
  return true;
}

double StrToFloat(const QString &S) {
  double v = 0;
  if (!TryStrToFloat(S, v)) throw EConvertError(QStringLiteral("'%1' is not a valid floating point value").arg(S).toStdString());
  return v;
}

QString DateToStr(TDateTime aValue) { return FormatDateTime(FormatSettings().ShortDateFormat, aValue); }

QString TimeToStr(TDateTime aValue) { return FormatDateTime(FormatSettings().LongTimeFormat, aValue); }

QString DateTimeToStr(TDateTime aValue) {
  // One copy serves both formats, so date and time cannot come from different settings.
  const TFormatSettings fs = FormatSettings();
  int h, m, s, ms;
  DecodeTime(aValue, h, m, s, ms);
  // Exact midnight, to the millisecond, is shown as the date alone.
  if (h == 0 && m == 0 && s == 0 && ms == 0) return FormatDateTime(fs.ShortDateFormat, aValue);
  return FormatDateTime(fs.ShortDateFormat + QLatin1Char(' ') + fs.LongTimeFormat, aValue);
}

bool TryStrToDateTime(const QString &S, TDateTime &vValue) {
  const TFormatSettings fs = FormatSettings();
  // Escaped because a separator such as "." would otherwise match any character.
  const QString ds = QRegularExpression::escape(QString(fs.DateSeparator));
  const QString ts = QRegularExpression::escape(QString(fs.TimeSeparator));
  static thread_local QString cachedKey;
  static thread_local QRegularExpression re;
  const QString key = ds + QLatin1Char('|') + ts;
  // The compiled pattern is kept per thread and rebuilt only when a separator changes. The key
  // contains "|", so it differs from the empty initial cachedKey and the first call compiles.
  if (key != cachedKey) {
    re = QRegularExpression(QStringLiteral("^\\s*(\\d{1,4})%1(\\d{1,4})%1(\\d{1,4})"
                                           "(?:\\s+(\\d{1,2})%2(\\d{1,2})(?:%2(\\d{1,2})(?:[.,](\\d{1,3}))?)?)?\\s*$")
                                .arg(ds, ts));
    cachedKey = key;
  }
  const QRegularExpressionMatch m = re.match(S);
  if (!m.hasMatch()) return false;
  // The parts come in the order of the short date format.
  struct TPart {
    int Pos;
    char Kind;
  } order[3] = {{DatePartOrder(fs.ShortDateFormat, QLatin1Char('d')), 'd'},
                {DatePartOrder(fs.ShortDateFormat, QLatin1Char('m')), 'm'},
                {DatePartOrder(fs.ShortDateFormat, QLatin1Char('y')), 'y'}};
  // With "yyyy-mm-dd" the positions 0, 5 and 8 make the captures year, month, day; with
  // "dd.mm.yyyy" they are day, month, year.
  std::sort(std::begin(order), std::end(order), [](const TPart &a, const TPart &b) { return a.Pos < b.Pos; });
  int day = 0, month = 0, year = 0;
  for (int i = 0; i < 3; ++i) {
    const int v = m.captured(i + 1).toInt();
    if (order[i].Kind == 'd')
      day = v;
    else if (order[i].Kind == 'm')
      month = v;
    else {
      year = v;
      // Goes by the number of digits typed: "49" becomes 2049 and "50" 1950, but "0049" stays year
      // 49.
      if (m.captured(i + 1).size() <= 2) year += year < 50 ? 2000 : 1900;
    }
  }
  TDateTime date = 0, time = 0;
  if (!TryEncodeDate(year, month, day, date)) return false;
  if (m.capturedLength(4) > 0) {
    const int ms = m.capturedLength(7) > 0 ? m.captured(7).toInt() : 0;
    // Omitted seconds are an empty capture, which toInt reads as 0.
    if (!TryEncodeTime(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(), ms, time)) return false;
  }
  // Before day zero the time counts away from zero: 06:00 on 1899-12-29 is -1 - 0.25 = -1.25.
  vValue = date >= 0 ? date + time : date - time;
  return true;
}

TDateTime StrToDateTime(const QString &S) {
  TDateTime v = 0;
  if (!TryStrToDateTime(S, v)) throw EConvertError(QStringLiteral("'%1' is not a valid date and time").arg(S).toStdString());
  return v;
}

qint64 RoundHalfEven(double aValue) { return qint64(std::nearbyint(aValue)); }

} // namespace SysUtils
