#pragma once
// Number formatting helpers of the utility's forms.
#include <QString>

// The decimal text as a 64-bit number (-1 when it is not one) in upper-case hexadecimal of at
// least 8 digits; an empty text gives an empty result.
QString DecToHex8(const QString &aDecimal);
// Decimal text left-padded with "0" to aWidth.
QString ZeroPad(qint64 aValue, int aWidth);
