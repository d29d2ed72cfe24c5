#pragma once
// Small text forms the driver's units share: numbers and Booleans as the debug log and the key
// text form write them, and the class library's Trim.
#include <QString>

namespace drivertext {

inline QString Num(qint64 aValue) { return QString::number(aValue); }

inline QString BoolText(bool aValue) { return aValue ? QStringLiteral("True") : QStringLiteral("False"); }

// The class library's Trim: characters up to the blank go at both ends.
inline QString PascalTrim(const QString &aText) {
  int b = 0, e = int(aText.size());
  while (b < e && aText[b].unicode() <= 32) ++b;
  while (e > b && aText[e - 1].unicode() <= 32) --e;
  return aText.mid(b, e - b);
}

} // namespace drivertext
