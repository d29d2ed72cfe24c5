/*
 * Turns numbers into fixed-width text for display, in hexadecimal or in decimal.
 */
#include "bwTypes.h"

#include "formatsettings.h"
#include "uTextUtil.h"

QString DecToHex8(const QString &aDecimal) {
  if (aDecimal.isEmpty()) return QString();
  const qint64 v = SysUtils::StrToInt64Def(aDecimal, -1);
  // The unsigned cast shows -1 as sixteen F digits; "255" gives "000000FF".
  return QString::number(quint64(v), 16).toUpper().rightJustified(8, QLatin1Char('0'));
}

QString ZeroPad(qint64 aValue, int aWidth) { return IntToStrPadded(aValue, aWidth, QLatin1Char('0')); }
