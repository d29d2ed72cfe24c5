#pragma once
// Small text forms the driver's units share: numbers and Booleans as the debug log and the key
// text form write them, and the class library's Trim.
#include <QString>
#include <QStringList>

#include <iterator>
#include <set>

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

// "1, 2, 5" of a set of user numbers, a run of three or more as "7–12" (thousands of keys stay
// readable). aMaxParts > 0: that many parts at most, the rest counted as " и еще N" (N numbers).
inline QString IDList(const std::set<int> &aIDs, int aMaxParts = 0) {
  QStringList r;
  int listed = 0;
  for (auto it = aIDs.begin(); it != aIDs.end();) {
    if (aMaxParts > 0 && r.size() == aMaxParts) {
      r.last() += QStringLiteral(" и еще %1").arg(int(aIDs.size()) - listed);
      break;
    }
    auto last = it;
    while (std::next(last) != aIDs.end() && *std::next(last) == *last + 1) ++last;
    const int count = int(std::distance(it, last)) + 1;
    if (count >= 3) {
      r << Num(*it) + QChar(0x2013) + Num(*last);
      listed += count;
      it = std::next(last);
    } else {
      r << Num(*it);
      ++listed;
      ++it;
    }
  }
  return r.join(QStringLiteral(", "));
}

} // namespace drivertext
