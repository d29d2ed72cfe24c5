#pragma once
// Text and date routines: date-time texts, delimited lists, addresses in their comparison form,
// padded numbers and the ANSI forms of a text.
#include <QByteArray>
#include <QChar>
#include <QRegularExpressionMatch>
#include <QString>
#include <QStringList>

#include "datetime.h"

// "y-m-d h:n:s" with optional ",ms" or ".ms"; 0 when the text does not match or the date is invalid.
TDateTime ParseDateTimeText(const QString &aText);
// The group's text as a number, 0 when it is not one.
int RegexGroupInt(int aGroup, const QRegularExpressionMatch &aMatch);
// Splits at aDelimiter as a delimited string list does (quoted items keep delimiters, control
// characters separate too), keeping blanks inside items when the delimiter is not a blank.
// Appends to vItems.
void SplitText(const QString &aText, QChar aDelimiter, QStringList &vItems);
// Comparison form of an address: blanks dropped, leading zeros of every octet after the first
// removed, an octet left empty written as "0".
QString NormalizeIPAddress(const QString &aText);
QString IntToStrPadded(qint64 aValue, int aWidth, QChar aPadChar);
// UTF-8 of every 16-bit unit by itself (a surrogate pair becomes two three-byte sequences).
QByteArray StrToUTF8Ansi(const QString &aText);
// The text's characters through the ANSI code page (characters it cannot hold become '?'), as an
// ANSI string field of the original keeps them.
QString AnsiText(const QString &aText);
