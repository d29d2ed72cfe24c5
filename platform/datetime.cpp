#include "datetime.h"

#include <QDate>
#include <QTime>

#include <atomic>
#include <cmath>
#include <ctime>
#include <limits>
#include <cstdlib>
#include <utility>

namespace {

std::mutex GClockLock;
TNowFunction GNow;
// Whether a clock stands in for the system one (GNow set), read without the lock.
std::atomic<bool> GNowSet{false};

// Julian day number of 1899-12-30, a constant so that date-times built during static
// initialisation of other units are right too.
constexpr qint64 DayZeroJulian = 2415019;

// Days from 1899-12-30 to 1970-01-01.
constexpr qint64 UnixDayZero = 25569;

qint64 FloorDiv(qint64 a, qint64 b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// The local time as QDateTime::currentDateTime() gives it, without its cost on every call: the
// offset from UTC is asked for once a minute (offsets change only at whole minutes).
TDateTime SystemNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  const qint64 ms = qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  thread_local qint64 tMinute = std::numeric_limits<qint64>::min();
  thread_local qint64 tOffsetMs = 0;
  const qint64 minute = FloorDiv(ms, 60000);
  if (minute != tMinute) {
    tOffsetMs = qint64(QDateTime::fromMSecsSinceEpoch(ms).offsetFromUtc()) * 1000;
    tMinute = minute;
  }
  const qint64 local = ms + tOffsetMs;
  const qint64 days = FloorDiv(local, MSecsPerDay);
  const qint64 msOfDay = local - days * MSecsPerDay;
  const TDateTime d = double(days + UnixDayZero);
  const TDateTime t = double(msOfDay) / double(MSecsPerDay);
  return d >= 0 ? d + t : d - t;
}

// Whole milliseconds of a value, split as the original does: the day part truncated towards
// zero, the time of day taken from the absolute value.
void SplitValue(TDateTime aValue, qint64 &vDays, qint64 &vMSecs) {
  const qint64 ms = std::llround(aValue * double(MSecsPerDay));
  vDays = ms / MSecsPerDay;
  vMSecs = std::llabs(ms) % MSecsPerDay;
}

const char *const ShortMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char *const LongMonthNames[12] = {"January", "February", "March",     "April",
                                        "May",     "June",     "July",      "August",
                                        "September", "October", "November", "December"};
const char *const ShortDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char *const LongDayNames[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};

QString Number(int aValue, int aDigits) {
  return QStringLiteral("%1").arg(aValue, aDigits, 10, QLatin1Char('0'));
}

} // namespace

// --- the clock

TDateTime Now() {
  // Asked several times a request: without a clock set in its place, no lock and no copy.
  if (!GNowSet.load(std::memory_order_acquire)) return SystemNow();
  TNowFunction now;
  {
    std::lock_guard<std::mutex> g(GClockLock);
    now = GNow;
  }
  return now ? now() : SystemNow();
}

TNowFunction SetNowFunction(TNowFunction aNow) {
  std::lock_guard<std::mutex> g(GClockLock);
  TNowFunction previous = std::exchange(GNow, std::move(aNow));
  GNowSet.store(bool(GNow), std::memory_order_release);
  return previous;
}

TManualClock::TManualClock(TDateTime aStart) : FTime(aStart) {
  FPrevious = SetNowFunction([this] { return Time(); });
}

TManualClock::~TManualClock() { SetNowFunction(std::move(FPrevious)); }

TDateTime TManualClock::Time() const {
  std::lock_guard<std::mutex> g(FLock);
  return FTime;
}

void TManualClock::Set(TDateTime aValue) {
  std::lock_guard<std::mutex> g(FLock);
  FTime = aValue;
}

void TManualClock::AdvanceMs(qint64 aMs) {
  std::lock_guard<std::mutex> g(FLock);
  FTime += double(aMs) / double(MSecsPerDay);
}

// --- building and taking apart

bool IsLeapYear(int aYear) { return QDate::isLeapYear(aYear); }

int DaysInAMonth(int aYear, int aMonth) {
  if (aMonth < 1 || aMonth > 12) return 0;
  return QDate(aYear, aMonth, 1).daysInMonth();
}

bool TryEncodeDate(int aYear, int aMonth, int aDay, TDateTime &vDate) {
  if (aYear < 1 || aYear > 9999 || !QDate::isValid(aYear, aMonth, aDay)) return false;
  vDate = double(QDate(aYear, aMonth, aDay).toJulianDay() - DayZeroJulian);
  return true;
}

bool TryEncodeTime(int aHour, int aMin, int aSec, int aMSec, TDateTime &vTime) {
  if (aHour < 0 || aHour > 23 || aMin < 0 || aMin > 59 || aSec < 0 || aSec > 59 || aMSec < 0 ||
      aMSec > 999)
    return false;
  vTime = double(((qint64(aHour) * 60 + aMin) * 60 + aSec) * 1000 + aMSec) / double(MSecsPerDay);
  return true;
}

TDateTime EncodeDate(int aYear, int aMonth, int aDay) {
  TDateTime r;
  if (!TryEncodeDate(aYear, aMonth, aDay, r)) throw EConvertError("Invalid argument to date encode");
  return r;
}

TDateTime EncodeTime(int aHour, int aMin, int aSec, int aMSec) {
  TDateTime r;
  if (!TryEncodeTime(aHour, aMin, aSec, aMSec, r))
    throw EConvertError("Invalid argument to time encode");
  return r;
}

TDateTime EncodeDateTime(int aYear, int aMonth, int aDay, int aHour, int aMin, int aSec,
                         int aMSec) {
  const TDateTime d = EncodeDate(aYear, aMonth, aDay);
  const TDateTime t = EncodeTime(aHour, aMin, aSec, aMSec);
  // Before day zero the time of day counts away from zero, as the original keeps it.
  return d >= 0 ? d + t : d - t;
}

void DecodeDate(TDateTime aValue, int &vYear, int &vMonth, int &vDay) {
  qint64 days, ms;
  SplitValue(aValue, days, ms);
  QDate(QDate::fromJulianDay(DayZeroJulian + days)).getDate(&vYear, &vMonth, &vDay);
}

void DecodeTime(TDateTime aValue, int &vHour, int &vMin, int &vSec, int &vMSec) {
  qint64 days, ms;
  SplitValue(aValue, days, ms);
  vMSec = int(ms % 1000);
  ms /= 1000;
  vSec = int(ms % 60);
  ms /= 60;
  vMin = int(ms % 60);
  vHour = int(ms / 60);
}

int DayOfWeek(TDateTime aValue) {
  qint64 days, ms;
  SplitValue(aValue, days, ms);
  // Qt counts Monday as 1 and Sunday as 7.
  return QDate::fromJulianDay(DayZeroJulian + days).dayOfWeek() % 7 + 1;
}

// --- Qt's local date-time

QDateTime DateTimeToQDateTime(TDateTime aValue) {
  qint64 days, ms;
  SplitValue(aValue, days, ms);
  return QDateTime(QDate::fromJulianDay(DayZeroJulian + days),
                   QTime::fromMSecsSinceStartOfDay(int(ms)));
}

TDateTime QDateTimeToDateTime(const QDateTime &aValue) {
  const TDateTime d = double(aValue.date().toJulianDay() - DayZeroJulian);
  const TDateTime t = double(aValue.time().msecsSinceStartOfDay()) / double(MSecsPerDay);
  return d >= 0 ? d + t : d - t;
}

// --- formatting

qint64 MilliSecondsBetween(TDateTime aFrom, TDateTime aTo) { return std::llround((aTo - aFrom) * double(MSecsPerDay)); }

qint64 WholeSecondsBetween(TDateTime aFrom, TDateTime aTo) { return MilliSecondsBetween(aFrom, aTo) / 1000; }

QString FormatDateTime(const QString &aFormat, TDateTime aValue) {
  int year, month, day, hour, min, sec, msec;
  DecodeDate(aValue, year, month, day);
  DecodeTime(aValue, hour, min, sec, msec);

  QString r;
  QChar lastToken;
  const int n = aFormat.size();
  int i = 0;
  while (i < n) {
    const QChar starter = aFormat[i];
    if (starter == QLatin1Char('\'') || starter == QLatin1Char('"')) {
      const int close = aFormat.indexOf(starter, i + 1);
      const int end = close < 0 ? n : close;
      r += aFormat.mid(i + 1, end - i - 1);
      i = end + 1;
      continue;
    }
    int count = 1;
    while (i + count < n && aFormat[i + count] == starter) ++count;

    QChar token = starter.toUpper();
    if (token >= QLatin1Char('A') && token <= QLatin1Char('Z')) {
      // "hh:mm" means minutes: an m right after an h token is read as n.
      if (token == QLatin1Char('M') && lastToken == QLatin1Char('H')) token = QLatin1Char('N');
      lastToken = token;
    }

    switch (token.unicode()) {
    case 'Y':
      r += count <= 2 ? Number(year % 100, 2) : Number(year, 4);
      break;
    case 'M':
      if (count <= 2)
        r += Number(month, count);
      else
        r += QLatin1String(count == 3 ? ShortMonthNames[month - 1] : LongMonthNames[month - 1]);
      break;
    case 'D':
      if (count <= 2)
        r += Number(day, count);
      else
        r += QLatin1String(count == 3 ? ShortDayNames[DayOfWeek(aValue) - 1]
                                      : LongDayNames[DayOfWeek(aValue) - 1]);
      break;
    case 'H':
      r += Number(hour, count <= 1 ? 1 : 2);
      break;
    case 'N':
      r += Number(min, count <= 1 ? 1 : 2);
      break;
    case 'S':
      r += Number(sec, count <= 1 ? 1 : 2);
      break;
    case 'Z':
      r += Number(msec, count <= 1 ? 1 : 3);
      break;
    case ':':
      // The time separator of the regional settings; ':' wherever this system runs.
      r += QString(count, QLatin1Char(':'));
      break;
    default:
      r += aFormat.mid(i, count);
      break;
    }
    i += count;
  }
  return r;
}
