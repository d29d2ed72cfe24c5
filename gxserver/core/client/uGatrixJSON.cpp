#include "uGatrixJSON.h"

#include <QRegularExpression>

#include "qvkobject.h"

namespace GXCommands {

QString JSONString(const QString &aText) {
  QString s = TqvkObject::NormalizeJSONString(aText);
  // A NUL would end the text for many readers.
  s.replace(QChar(0), QLatin1String("\\u0000"));
  return QLatin1Char('"') + s + QLatin1Char('"');
}

QString JSONNumberText(const QString &aText) {
  // Strict readers refuse a number with leading zeros; the value stays the same for every reader.
  static const QRegularExpression number(QStringLiteral("^(-?)0*([0-9]+)$"));
  const QRegularExpressionMatch m = number.match(aText);
  return m.hasMatch() ? m.captured(1) + m.captured(2) : JSONString(aText);
}

} // namespace GXCommands
