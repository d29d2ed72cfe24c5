/*
 * Converts between texts and values for the rest of the program: dates, delimited lists,
 * addresses, padded numbers and byte encodings. The functions keep no state between calls, apart
 * from one compiled expression, and report unusable input by a neutral value such as 0 rather than
 * by an error.
 */
#include "uTextUtil.h"

#include <QRegularExpression>

#include "codepage.h"

int RegexGroupInt(int aGroup, const QRegularExpressionMatch &aMatch) {
  bool ok = false;
  const int v = aMatch.captured(aGroup).toInt(&ok);
  return ok ? v : 0;
}

TDateTime ParseDateTimeText(const QString &aText) {
  static const QRegularExpression re(
      QStringLiteral("^(\\d+)-(\\d+)-(\\d+)\\s+(\\d+):(\\d+):(\\d+)([.,](\\d{1,3})|$)"));
  const QRegularExpressionMatch m = re.match(aText);
  if (!m.hasMatch()) return 0;
  TDateTime d = 0, t = 0;
  if (!TryEncodeDate(RegexGroupInt(1, m), RegexGroupInt(2, m), RegexGroupInt(3, m), d)) return 0;
  if (!TryEncodeTime(RegexGroupInt(4, m), RegexGroupInt(5, m), RegexGroupInt(6, m), RegexGroupInt(8, m), t)) return 0;
  // The time part counts away from zero for dates before day 0: day -1 at 06:00 is -1.25, not
  // -0.75.
  return d >= 0 ? d + t : d - t;
}

void SplitText(const QString &aText, QChar aDelimiter, QStringList &vItems) {
  const bool blankDelimiter = aDelimiter == QLatin1Char(' ');
  // Blanks are masked as %20 so that the scan below, which ends an item at a blank, keeps "a b"
  // together; add() turns them back.
  const QString text = blankDelimiter ? aText : QString(aText).replace(QLatin1Char(' '), QLatin1String("%20"));
  const QChar quote = QLatin1Char('"');
  const int n = text.size();
  auto isBlank = [&](int i) { return i < n && text[i].unicode() >= 1 && text[i].unicode() <= 32; };
  auto add = [&](const QString &s) {
    vItems << (blankDelimiter ? s : QString(s).replace(QLatin1String("%20"), QLatin1String(" ")));
  };
  int i = 0;
  while (isBlank(i)) ++i;
  while (i < n) {
    QString item;
    if (text[i] == quote) {
      // A quoted item: doubled quotes stand for one, the closing quote ends it.
      ++i;
      while (i < n) {
        if (text[i] == quote) {
          if (i + 1 < n && text[i + 1] == quote) {
            item += quote;
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        item += text[i++];
      }
    } else {
      const int start = i;
      while (i < n && text[i].unicode() > 32 && text[i] != aDelimiter) ++i;
      item = text.mid(start, i - start);
    }
    add(item);
    while (isBlank(i)) ++i;
    if (i < n && text[i] == aDelimiter) {
      // A delimiter at the very end opens one more, empty item: "a," gives "a" and "".
      if (i + 1 >= n) add(QString());
      do
        ++i;
      while (isBlank(i));
    }
  }
}

QString NormalizeIPAddress(const QString &aText) {
  QString s = aText;
  s.remove(QLatin1Char(' '));
  QStringList parts = s.split(QLatin1Char('.'));
  // Starts at the second part, so the first keeps its leading zeros; a part "010" becomes "10" and
  // "000" becomes "0".
  for (int i = 1; i < parts.size(); ++i) {
    QString &p = parts[i];
    int z = 0;
    while (z < p.size() && p[z] == QLatin1Char('0')) ++z;
    p = p.mid(z);
    if (p.isEmpty()) p = QStringLiteral("0");
  }
  return parts.join(QLatin1Char('.')).trimmed();
}

QString IntToStrPadded(qint64 aValue, int aWidth, QChar aPadChar) {
  const QString s = QString::number(aValue);
  return s.size() >= aWidth ? s : QString(aWidth - s.size(), aPadChar) + s;
}

QByteArray StrToUTF8Ansi(const QString &aText) {
  QByteArray r;
  // Three bytes is the most one unit needs: U+20AC becomes E2 82 AC.
  r.reserve(aText.size() * 3);
  for (const QChar c : aText) {
    const ushort u = c.unicode();
    if (u < 0x80) {
      r += char(u);
    } else if (u < 0x800) {
      r += char(0xC0 | (u >> 6));
      r += char(0x80 | (u & 0x3F));
    } else {
      r += char(0xE0 | (u >> 12));
      r += char(0x80 | ((u >> 6) & 0x3F));
      r += char(0x80 | (u & 0x3F));
    }
  }
  return r;
}

QString AnsiText(const QString &aText) {
  // Text below 0x80 is returned as it is; the first character above sends the whole text through
  // the code page.
  for (const QChar c : aText)
    if (c.unicode() >= 0x80) return CodePage::AnsiToString(CodePage::StringToAnsi(aText));
  return aText;
}
