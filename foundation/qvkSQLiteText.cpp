/*
 * Converts and compares text for the SQLite layer: ASCII case folding, numbers to and from text,
 * length-prefixed key parts, and quoting of identifiers. The functions keep no state between calls
 * and need no set order. The number readers return false when the text is not a number and then
 * leave the caller's variable untouched. Quoting and unquoting both rely on the same test for an
 * already quoted name, so they agree on what counts as quoted.
 */
#include "qvkSQLiteText.h"

#include <QLocale>

#include <charconv>
#include <cstring>

#include "qvkstrings.h"

namespace qvksqlite {

QString AsciiLower(const QString &S) {
  qsizetype i = 0;
  const qsizetype n = S.size();
  const QChar *p = S.constData();
  while (i < n && !(p[i] >= QLatin1Char('A') && p[i] <= QLatin1Char('Z'))) ++i;
  if (i == n) return S; // nothing to change: no copy
  QString r = S;
  // Starts at the first capital found above: for "abCd" that is index 2, and what precedes it
  // needs no change.
  for (QChar *c = r.data() + i, *e = r.data() + n; c != e; ++c)
    if (*c >= QLatin1Char('A') && *c <= QLatin1Char('Z')) *c = QChar(c->unicode() + 32);
  return r;
}

bool AsciiNoCase(const QString &S, const char *aUpper, bool aPrefix) {
  const qsizetype n = qsizetype(std::strlen(aUpper));
  // Checked first because the loop reads n characters of S without testing its length again.
  if (S.size() < n || (!aPrefix && S.size() != n)) return false;
  const char16_t *p = reinterpret_cast<const char16_t *>(S.constData());
  for (qsizetype i = 0; i < n; ++i) {
    char16_t c = p[i];
    if (c >= u'a' && c <= u'z') c = char16_t(c - 32);
    // Only S is folded, so a small letter in aUpper could never match.
    if (c != char16_t(aUpper[i])) return false;
  }
  return true;
}

QString AsciiUpper(const QString &S) {
  QString r = S;
  for (QChar &c : r)
    if (c >= QLatin1Char('a') && c <= QLatin1Char('z')) c = QChar(c.unicode() - 32);
  return r;
}

bool IsBlankSQL(const QString &S) { return TqvkCustomStrings::Trim(S).isEmpty(); }

QString FirstWord(const QString &S) {
  const QString t = TqvkCustomStrings::Trim(S);
  qsizetype e = 0;
  while (e < t.size() && (t[e].isLetter() || t[e] == QLatin1Char('_'))) ++e;
  return AsciiUpper(t.left(e));
}


bool TextToInt64(const QString &S, qint64 &v) {
  // Read in place: every numeric cell of every stored row passes here.
  QStringView t(S);
  qsizetype b = 0;
  while (b < t.size() && t[b] == QLatin1Char(' ')) ++b;
  t = t.mid(b);
  if (t.isEmpty()) return false;
  bool neg = false;
  QStringView digits = t;
  if (digits.startsWith(QLatin1Char('-')) || digits.startsWith(QLatin1Char('+'))) {
    neg = digits[0] == QLatin1Char('-');
    digits = digits.mid(1);
  }
  int base = 10;
  if (digits.startsWith(QLatin1Char('$'))) {
    base = 16;
    digits = digits.mid(1);
  } else if (digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
    base = 16;
    digits = digits.mid(2);
  }
  if (digits.isEmpty()) return false;
  for (QChar c : digits) {
    const char16_t u = c.unicode();
    const bool digit = u >= '0' && u <= '9';
    const bool hex = (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
    // Stricter than toLongLong alone: a second sign, as in "--5", or a trailing blank is refused
    // here.
    if (!digit && !(base == 16 && hex)) return false;
  }
  bool ok = false;
  const qint64 r = neg ? -digits.toLongLong(&ok, base) : digits.toLongLong(&ok, base);
  if (!ok) return false;
  v = r;
  return true;
}

bool TextToFloat(const QString &S, double &v) {
  // The common case, plain decimal digits with an optional sign and point, read in place
  // (from_chars rounds exactly, as the locale's reading does); anything else as the C locale
  // reads it.
  QStringView t(S);
  qsizetype b = 0, e = t.size();
  while (b < e && t[b].unicode() <= 32) ++b;
  while (e > b && t[e - 1].unicode() <= 32) --e;
  t = t.mid(b, e - b);
  char buf[40];
  // Longer text goes to the locale reading, so the copy below stays within buf.
  bool plain = !t.isEmpty() && t.size() < qsizetype(sizeof buf);
  int digits = 0, points = 0;
  for (qsizetype i = 0; plain && i < t.size(); ++i) {
    const char16_t u = t[i].unicode();
    if (u >= '0' && u <= '9')
      ++digits;
    else if (u == '.')
      ++points;
    else if (!(i == 0 && (u == '-' || u == '+')))
      plain = false;
    buf[i] = char(u);
  }
  if (plain && digits > 0 && points <= 1) {
    // from_chars accepts a leading minus but no plus, so the plus is stepped over.
    const char *first = buf + (buf[0] == '+' ? 1 : 0);
    double r = 0;
    const auto res = std::from_chars(first, buf + t.size(), r);
    if (res.ec == std::errc() && res.ptr == buf + t.size()) {
      v = r;
      return true;
    }
  }
  bool ok = false;
  const double r = QLocale::c().toDouble(t, &ok);
  if (ok) v = r;
  return ok;
}

QString FloatText(double v) {
  if (v == double(qint64(v)) && v > -1e15 && v < 1e15) return QString::number(qint64(v));
  // Fifteen significant digits give 0.1 as "0.1"; seventeen would show 0.10000000000000001.
  return QString::number(v, 'g', 15);
}

// The parts "a", "bc" give "1:a2:bc" and "ab", "c" give "2:ab1:c"; without the lengths both would
// read "abc".
void AppendPart(QString &vText, const QString &aPart) {
  vText += QString::number(aPart.size());
  vText += QLatin1Char(':');
  vText += aPart;
}

bool IsQuotedName(const QString &S) {
  if (S.size() < 2 || !S.startsWith(QLatin1Char('"')) || !S.endsWith(QLatin1Char('"'))) return false;
  // Inside, double quotes come only in pairs.
  for (qsizetype i = 1; i < S.size() - 1; ++i)
    if (S[i] == QLatin1Char('"')) {
      // The second quote of a pair must come before the closing one: in "a"" the inner quote has
      // only the closing quote after it, so the text is not a quoted name.
      if (i + 1 >= S.size() - 1 || S[i + 1] != QLatin1Char('"')) return false;
      ++i;
    }
  return true;
}

QString QuoteName(const QString &S) {
  // Because quoted names pass through, quoting a second time changes nothing.
  if (S.isEmpty() || IsQuotedName(S)) return S;
  QString r = S;
  r.replace(QLatin1Char('"'), QLatin1String("\"\""));
  return QLatin1Char('"') + r + QLatin1Char('"');
}

QString UnquoteName(const QString &S) {
  if (!IsQuotedName(S)) return S;
  // The outer quotes go first, then each pair becomes one: "a""b" gives a"b.
  return S.mid(1, S.size() - 2).replace(QLatin1String("\"\""), QLatin1String("\""));
}

} // namespace qvksqlite
