#pragma once
// Small text rules shared by the PUSH units.
#include <QString>
#include <QStringList>

// A serial number names the terminal's database file, so only plain names are taken:
// 1 to 64 characters, each an ASCII letter, a digit, "-" or "_".
constexpr int cMaxSerialNumberLength = 64;
bool IsValidSerialNumber(const QString &aSerialNumber);

// Decimal integers as the terminals write them: leading blanks allowed, an optional sign, digits
// to the end. Anything else gives aDefault.
int StrToIntDef(const QString &S, int aDefault);
int StrToIntDef(QStringView S, int aDefault);
qint64 StrToInt64Def(const QString &S, qint64 aDefault);

// The lines of a text split at CR LF, CR or LF (a final line break adds no empty line).
QStringList SplitTextLines(const QString &aText);

class TqvkCustomHTTPServer;
class TqvkTCPCompareItem;
// A domain's path rule under the shared first rule of aMethod (that rule, "/" with action 0, is
// made by whichever domain finds the method without one). None when a rule cannot be made.
TqvkTCPCompareItem *AddDomainRule(TqvkCustomHTTPServer *aServer, const char *aMethod, const QString &aRule, int aAction);
