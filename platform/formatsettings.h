#pragma once
// The regional settings the original reads its numbers and dates through. The utility was written
// for Russian settings, and the texts it stores (key lines of access-configuration files, device
// logs) carry their decimal separator and date format, so those are the defaults here. One
// process-wide value, replaceable for tests; reads are thread-safe.
//
// Conversions follow the class library: StrToInt accepts leading blanks, a sign and "$" or "0x"
// hexadecimal, nothing after the digits; StrToFloat accepts only the current decimal separator;
// FloatToStr writes the general format with 15 significant digits.
#include <QChar>
#include <QString>

#include "datetime.h"

// In a namespace of its own. The server reads the numbers of terminals and clients with
// DecimalToIntDef (uTextRules.h): decimal only, no hexadecimal.
namespace SysUtils {

struct TFormatSettings {
  QChar DecimalSeparator = QLatin1Char(',');
  QChar DateSeparator = QLatin1Char('.');
  QChar TimeSeparator = QLatin1Char(':');
  // Tokens as FormatDateTime reads them.
  QString ShortDateFormat = QStringLiteral("dd.mm.yyyy");
  QString LongTimeFormat = QStringLiteral("h:nn:ss");
};

TFormatSettings FormatSettings();
// Installs new settings; returns the previous ones.
TFormatSettings SetFormatSettings(const TFormatSettings &aSettings);

// Installs settings for its lifetime (tests).
class TFormatSettingsScope {
public:
  explicit TFormatSettingsScope(const TFormatSettings &aSettings) : FPrevious(SetFormatSettings(aSettings)) {}
  ~TFormatSettingsScope() { SetFormatSettings(FPrevious); }
  TFormatSettingsScope(const TFormatSettingsScope &) = delete;
  TFormatSettingsScope &operator=(const TFormatSettingsScope &) = delete;

private:
  TFormatSettings FPrevious;
};

// --- integers
bool TryStrToInt(const QString &S, int &vValue);
bool TryStrToInt64(const QString &S, qint64 &vValue);
// Throw EConvertError for a text that is not a number.
int StrToInt(const QString &S);
qint64 StrToInt64(const QString &S);
int StrToIntDef(const QString &S, int aDefault);
qint64 StrToInt64Def(const QString &S, qint64 aDefault);

// --- floating point (the current decimal separator)
QString FloatToStr(double aValue);
bool TryStrToFloat(const QString &S, double &vValue);
double StrToFloat(const QString &S);

// --- dates in the short date and long time formats
QString DateToStr(TDateTime aValue);
QString TimeToStr(TDateTime aValue);
// The date, and the time unless it is exactly midnight.
QString DateTimeToStr(TDateTime aValue);
// Reads a date in the order of the short date format (day, month, year for the defaults),
// separated by the date separator, optionally followed by blanks and a time h:n[:s[.z]].
bool TryStrToDateTime(const QString &S, TDateTime &vValue);
TDateTime StrToDateTime(const QString &S);

// Rounds to the nearest whole number, halves to the even one (the class library's Round).
qint64 RoundHalfEven(double aValue);

} // namespace SysUtils
