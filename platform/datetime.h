#pragma once
// Date-times as the original class library holds them: a double counting days since 1899-12-30,
// the fraction being the time of day. Local time unless a name says otherwise.
//
// Now() goes through one replaceable source, so tests move the clock instead of sleeping
// (TManualClock below).
#include <QDateTime>
#include <QString>

#include <functional>
#include <mutex>
#include <stdexcept>

using TDateTime = double;

constexpr qint64 MSecsPerDay = 86400000;
constexpr int MinsPerDay = 1440;

class EConvertError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// --- the clock
TDateTime Now();
using TNowFunction = std::function<TDateTime()>;
// Installs the source of Now(); an empty function brings the system clock back. Returns the
// source that was installed before.
TNowFunction SetNowFunction(TNowFunction aNow);

// A clock that moves only when told; installed for its lifetime, the previous source restored
// after. Thread-safe: workers may read it while a test moves it.
class TManualClock {
public:
  explicit TManualClock(TDateTime aStart);
  ~TManualClock();
  TManualClock(const TManualClock &) = delete;
  TManualClock &operator=(const TManualClock &) = delete;

  TDateTime Time() const;
  void Set(TDateTime aValue);
  void AdvanceMs(qint64 aMs);

private:
  mutable std::mutex FLock;
  TDateTime FTime;
  TNowFunction FPrevious;
};

// --- building and taking apart (invalid parts: Try* give false, the others throw EConvertError)
bool IsLeapYear(int aYear);
int DaysInAMonth(int aYear, int aMonth);
bool TryEncodeDate(int aYear, int aMonth, int aDay, TDateTime &vDate);
bool TryEncodeTime(int aHour, int aMin, int aSec, int aMSec, TDateTime &vTime);
TDateTime EncodeDate(int aYear, int aMonth, int aDay);
TDateTime EncodeTime(int aHour, int aMin, int aSec, int aMSec);
TDateTime EncodeDateTime(int aYear, int aMonth, int aDay, int aHour, int aMin, int aSec, int aMSec);
void DecodeDate(TDateTime aValue, int &vYear, int &vMonth, int &vDay);
void DecodeTime(TDateTime aValue, int &vHour, int &vMin, int &vSec, int &vMSec);
// 1 = Sunday ... 7 = Saturday.
int DayOfWeek(TDateTime aValue);

// From aFrom to aTo, truncated toward zero; counted on whole milliseconds, so that exactly 120 s
// is 120 and not 119 from the floating-point difference.
qint64 MilliSecondsBetween(TDateTime aFrom, TDateTime aTo);
qint64 WholeSecondsBetween(TDateTime aFrom, TDateTime aTo);

// --- Qt's local date-time
QDateTime DateTimeToQDateTime(TDateTime aValue);
TDateTime QDateTimeToDateTime(const QDateTime &aValue);

// Formats with the original's tokens: yyyy / yy year; m, mm month (minutes when the letter
// before was an h); mmm, mmmm English month names; d, dd day; ddd, dddd English day names;
// h, hh hour 0-23; n, nn minutes; s, ss seconds; z, zzz milliseconds; ':' the time separator;
// text in single or double quotes copied without them. Every other character is copied.
QString FormatDateTime(const QString &aFormat, TDateTime aValue);
