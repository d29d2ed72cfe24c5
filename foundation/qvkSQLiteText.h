#pragma once
// Text helpers shared by the parts of the SQLite layer (not for use outside it).
#include <QString>
#include <QtGlobal>

namespace qvksqlite {

// SQLite compares identifiers ignoring the case of ASCII letters only; so do we.
QString AsciiLower(const QString &S);
// S equals (or begins with, aPrefix) aUpper, ASCII letters of S taken as capitals.
bool AsciiNoCase(const QString &S, const char *aUpper, bool aPrefix);
QString AsciiUpper(const QString &S);
bool IsBlankSQL(const QString &S);
// The first word of a statement, in capitals.
QString FirstWord(const QString &S);
// Delphi's StrToInt64: optional blanks, a sign, decimal digits or a $ / 0x hexadecimal number.
bool TextToInt64(const QString &S, qint64 &v);
bool TextToFloat(const QString &S, double &v);
// A real as the shortest text that reads back the same value (no ".0" for whole numbers).
QString FloatText(double v);
// Appends aPart preceded by its length and ':': texts made of such parts are equal only when
// their parts are (the keys that tell schemas and table layouts apart).
void AppendPart(QString &vText, const QString &aPart);
// S as one quoted identifier: between double quotes with every double quote inside doubled.
// Empty stays empty; a name that already is one quoted identifier is left as it is.
QString QuoteName(const QString &S);
// The name inside a quoted identifier; any other text unchanged.
QString UnquoteName(const QString &S);
bool IsQuotedName(const QString &S);

} // namespace qvksqlite
