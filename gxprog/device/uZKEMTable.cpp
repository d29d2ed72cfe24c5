/*
 * Turns the texts of a table request into conditions, column names and rows, and selected rows
 * back into answer text, keeping no state but its compiled patterns. A selection goes through
 * ParseConditions and ParseFieldNames, tests its cells with Compare and ends in JoinTable.
 * JoinTable quotes and escapes nothing, so values have to pass FitsTableText before they reach it.
 * A write starts at ParseRows, and its cells are then decoded one by one with DecodeName,
 * DecodeBase64 or TimeDigits.
 */
#include "uZKEMTable.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QStringDecoder>

namespace ZKTable {

namespace {

// Blanks around the number are allowed; an empty text is no number, so Compare falls back to
// comparing texts for an empty cell.
bool ParseInt(const QString &aText, qint64 &vValue) {
  bool ok = false;
  vValue = aText.trimmed().toLongLong(&ok);
  return ok;
}

} // namespace

// On failure vConditions still holds the parts read before the bad one. "Pin>=5 AND Pri=0" gives
// two conditions, (Pin, Ge, 5) and (Pri, Eq, 0); "Name=" is valid and asks for an empty value.
bool ParseConditions(const QString &aText, std::vector<TCondition> &vConditions, QString &vError) {
  vConditions.clear();
  const QString text = aText.trimmed();
  if (text.isEmpty() || text == QStringLiteral("*")) return true;
  static const QRegularExpression joiner(QStringLiteral("\\t|\\s+AND\\s+"), QRegularExpression::CaseInsensitiveOption);
  // Longer operators first, so "<=" is not read as "<" followed by "=".
  static const QRegularExpression part(QStringLiteral("^\\s*([^<>=!\\s]+)\\s*(<>|!=|<=|>=|=|<|>)(.*)$"));
  for (const QString &raw : text.split(joiner, Qt::SkipEmptyParts)) {
    if (raw.trimmed().isEmpty()) continue;
    const QRegularExpressionMatch m = part.match(raw);
    if (!m.hasMatch()) {
      vError = QStringLiteral("condition \"%1\" names no column and operator").arg(raw);
      return false;
    }
    TCondition c;
    c.Column = m.captured(1);
    const QString op = m.captured(2);
    c.Op = op == QLatin1String("=")    ? TOp::Eq
           : op == QLatin1String("<") ? TOp::Lt
           : op == QLatin1String("<=") ? TOp::Le
           : op == QLatin1String(">") ? TOp::Gt
           : op == QLatin1String(">=") ? TOp::Ge
                                         : TOp::Ne;
    c.Value = m.captured(3).trimmed();
    vConditions.push_back(c);
  }
  return true;
}

// "007" equals "7" and "10" is above "9", because both sides are integers; "10" against "9x"
// compares as text and is below it.
bool Compare(const QString &aValue, TOp aOp, const QString &aWanted) {
  qint64 a = 0, b = 0;
  int order = 0;
  if (ParseInt(aValue, a) && ParseInt(aWanted, b))
    order = a < b ? -1 : (a > b ? 1 : 0);
  else
    order = QString::compare(aValue, aWanted, Qt::CaseSensitive);
  switch (aOp) {
  case TOp::Eq: return order == 0;
  case TOp::Ne: return order != 0;
  case TOp::Lt: return order < 0;
  case TOp::Le: return order <= 0;
  case TOp::Gt: return order > 0;
  case TOp::Ge: return order >= 0;
  }
  return false;
}

QStringList ParseFieldNames(const QString &aText) {
  QStringList names;
  const QString text = aText.trimmed();
  if (text.isEmpty() || text == QStringLiteral("*")) return names;
  static const QRegularExpression separator(QStringLiteral("[\\t,]"));
  for (const QString &part : text.split(separator, Qt::SkipEmptyParts))
    if (!part.trimmed().isEmpty()) names << part.trimmed();
  return names;
}

std::vector<TRow> ParseRows(const QString &aDatas) {
  std::vector<TRow> rows;
  static const QRegularExpression lineBreak(QStringLiteral("[\\r\\n]+"));
  for (const QString &line : aDatas.split(lineBreak, Qt::SkipEmptyParts)) {
    TRow row;
    for (const QString &cell : line.split(QLatin1Char('\t'))) {
      if (cell.trimmed().isEmpty()) continue;
      // The cell splits at its first "=", so the "=" padding at the end of a Base64 value stays in
      // the value.
      const int eq = cell.indexOf(QLatin1Char('='));
      if (eq < 0)
        row.push_back({cell.trimmed(), QString()});
      else
        row.push_back({cell.left(eq).trimmed(), cell.mid(eq + 1)});
    }
    if (!row.empty()) rows.push_back(std::move(row));
  }
  return rows;
}

bool CellValue(const TRow &aRow, const QString &aName, QString &vValue) {
  bool found = false;
  for (const TCell &c : aRow)
    if (c.Name.compare(aName, Qt::CaseInsensitive) == 0) {
      vValue = c.Value; // the last one of a name counts
      found = true;
    }
  return found;
}

QString JoinTable(const QStringList &aHeader, const std::vector<QStringList> &aRows) {
  QStringList lines;
  lines.reserve(qsizetype(aRows.size()) + 1);
  lines << aHeader.join(QLatin1Char(','));
  for (const QStringList &row : aRows) lines << row.join(QLatin1Char(','));
  return lines.join(QStringLiteral("\r\n"));
}

bool FitsTableText(const QString &aValue) {
  return !aValue.contains(QLatin1Char(',')) && !aValue.contains(QLatin1Char('\r')) &&
         !aValue.contains(QLatin1Char('\n'));
}

QString EncodeName(const QString &aName) {
  return QString::fromLatin1(aName.toUtf8().toBase64());
}

bool DecodeBase64(const QString &aText, QByteArray &vBytes) {
  const QString text = aText.trimmed();
  for (QChar c : text)
    if (c.unicode() > 0x7F) return false;
  // An empty text decodes to no bytes and succeeds; a caller that needs content must test for it.
  // vBytes is written on success alone.
  const auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return false;
  vBytes = decoded.decoded;
  return true;
}

bool DecodeName(const QString &aText, QString &vName) {
  QByteArray bytes;
  if (!DecodeBase64(aText, bytes)) return false;
  QStringDecoder utf8(QStringDecoder::Utf8);
  // The conversion runs when its result becomes a QString, so hasError tells something after this
  // line and not before.
  const QString name = utf8(bytes);
  if (utf8.hasError()) return false;
  vName = name;
  return true;
}

// "0830" becomes "830" and "0000" becomes "0".
QString TimeNumber(const QString &aHHMM) {
  return QString::number(aHHMM.toInt());
}

bool TimeDigits(const QString &aNumber, QString &vHHMM) {
  const QString text = aNumber.trimmed();
  if (text.isEmpty() || text.size() > 4) return false;
  for (QChar c : text)
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
  const int value = text.toInt();
  // The two tests together keep hours within 0..23 and minutes within 0..59: 2400 fails the first,
  // 1260 the second.
  if (value > 2359 || value % 100 > 59) return false;
  // Padding to four digits undoes TimeNumber: "830" becomes "0830", "0" becomes "0000".
  vHHMM = QStringLiteral("%1").arg(value, 4, 10, QLatin1Char('0'));
  return true;
}

} // namespace ZKTable
