/*
 * Checks date arithmetic on TDateTime, a count of days from 30 December 1899 whose fraction is the
 * time of day, along with its conversion to QDateTime, its formatting and the clock behind Now().
 * TManualClock replaces that clock for as long as the object lives, so code that calls Now() can
 * be tested at a fixed moment.
 */
#include <gtest/gtest.h>

#include "datetime.h"

TEST(DateTime, EncodeAndDecode) {
  EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
  EXPECT_EQ(DateTimeToQDateTime(0).date(), QDate(1899, 12, 30));
  EXPECT_EQ(EncodeDate(1900, 1, 1), 2.0);
  EXPECT_EQ(EncodeDate(2024, 11, 6), 45602.0);
  EXPECT_DOUBLE_EQ(EncodeTime(12, 0, 0, 0), 0.5);
  EXPECT_DOUBLE_EQ(EncodeTime(0, 1, 0, 0), 1.0 / 1440);

  int y, m, d, h, n, s, z;
  const TDateTime v = EncodeDateTime(2024, 11, 6, 14, 3, 7, 123);
  DecodeDate(v, y, m, d);
  DecodeTime(v, h, n, s, z);
  // Most times have no exact binary fraction, so the 123 ms come back only if decoding rounds to
  // the nearest millisecond.
  EXPECT_EQ((std::vector<int>{y, m, d, h, n, s, z}), (std::vector<int>{2024, 11, 6, 14, 3, 7, 123}));

  // Half a millisecond before midnight rounds up into the next day.
  DecodeDate(EncodeDate(2024, 12, 31) + (MSecsPerDay - 0.4) / MSecsPerDay, y, m, d);
  DecodeTime(EncodeDate(2024, 12, 31) + (MSecsPerDay - 0.4) / MSecsPerDay, h, n, s, z);
  // Date and time must round alike. If only the time were rounded, the result would be 31 December
  // 00:00, almost a whole day early.
  EXPECT_EQ((std::vector<int>{y, m, d, h, n, s, z}), (std::vector<int>{2025, 1, 1, 0, 0, 0, 0}));

  EXPECT_EQ(DayOfWeek(EncodeDate(1994, 11, 6)), 1); // Sunday
  EXPECT_EQ(DayOfWeek(EncodeDate(2025, 1, 4)), 7);  // Saturday
  EXPECT_EQ(DaysInAMonth(2024, 2), 29);
  EXPECT_EQ(DaysInAMonth(2023, 2), 28);

  TDateTime t;
  EXPECT_FALSE(TryEncodeDate(2023, 2, 29, t));
  // Years stop at 9999. The Try functions report a bad part by returning false, while the plain
  // ones throw EConvertError.
  EXPECT_FALSE(TryEncodeDate(10000, 1, 1, t));
  EXPECT_FALSE(TryEncodeTime(24, 0, 0, 0, t));
  EXPECT_THROW(EncodeDate(2023, 13, 1), EConvertError);
  EXPECT_THROW(EncodeTime(1, 60, 0, 0), EConvertError);
}

TEST(DateTime, QDateTimeBothWays) {
  const TDateTime v = EncodeDateTime(2024, 11, 6, 14, 3, 7, 123);
  const QDateTime q = DateTimeToQDateTime(v);
  EXPECT_EQ(q.date(), QDate(2024, 11, 6));
  EXPECT_EQ(q.time(), QTime(14, 3, 7, 123));
  EXPECT_DOUBLE_EQ(QDateTimeToDateTime(q), v);
}

TEST(DateTime, FormatTokens) {
  const TDateTime v = EncodeDateTime(2024, 11, 6, 14, 3, 7, 123);
  // Every field here is a single digit and differs from its neighbours, which shows padding and
  // mixed-up tokens. "mm" means minutes after an hour token and the month elsewhere: "hh mm" gives
  // "03 04", but "ss mm" gives "05 01".
  const TDateTime early = EncodeDateTime(2005, 1, 2, 3, 4, 5, 6);
  struct {
    const char *Format;
    TDateTime Value;
    const char *Expected;
  } cases[] = {
      {"<yyyy.mm.dd hh:mm:ss.zzz>", v, "<2024.11.06 14:03:07.123>"},
      {"<yyyy-mm-dd hh-nn-ss>", v, "<2024-11-06 14-03-07>"},
      {"yyyymmddhhnnsszzz", v, "20241106140307123"},
      {"yy m d h n s z", early, "05 1 2 3 4 5 6"},
      {"yyyy.mm.dd hh:mm", early, "2005.01.02 03:04"},
      {"hh mm", early, "03 04"},
      {"ss mm", early, "05 01"},
      {"ddd, d mmm yyyy", v, "Wed, 6 Nov 2024"},
      {"dddd mmmm", v, "Wednesday November"},
      {"'yyyy' \"hh\" yyyy", v, "yyyy hh 2024"},
      {"x/y-z", v, "x/24-123"},
      {"", v, ""},
  };
  for (const auto &c : cases)
    EXPECT_EQ(FormatDateTime(QString::fromLatin1(c.Format), c.Value), QString::fromLatin1(c.Expected))
        << c.Format;
}

TEST(DateTime, ManualClockReplacesNow) {
  const TDateTime start = EncodeDateTime(2024, 11, 6, 14, 3, 7, 0);
  {
    TManualClock clock(start);
    EXPECT_EQ(Now(), start);
    clock.AdvanceMs(30000);
    // 30000 ms after 14:03:07 is 14:03:37; the clock moves only when told to.
    EXPECT_EQ(FormatDateTime("hh:nn:ss.zzz", Now()), "14:03:37.000");
    clock.Set(EncodeDate(2030, 1, 1));
    EXPECT_EQ(Now(), EncodeDate(2030, 1, 1));
    {
      TManualClock inner(EncodeDate(2001, 1, 1));
      EXPECT_EQ(Now(), EncodeDate(2001, 1, 1));
    }
    // Clocks nest: the end of the inner one brings back the outer one with its own time, not the
    // system clock.
    EXPECT_EQ(Now(), EncodeDate(2030, 1, 1));
  }
  // Back on the system clock.
  int y, m, d;
  DecodeDate(Now(), y, m, d);
  EXPECT_EQ(y, QDate::currentDate().year());
}

TEST(DateTime, SystemClockIsTheLocalTime) {
  // The same local time as the platform's own clock gives, to a few milliseconds.
  const TDateTime before = QDateTimeToDateTime(QDateTime::currentDateTime());
  // Read between two readings of the platform clock, so time passing during the test does not make
  // it fail.
  const TDateTime now = Now();
  const TDateTime after = QDateTimeToDateTime(QDateTime::currentDateTime());
  EXPECT_GE(MilliSecondsBetween(before, now), -2);
  EXPECT_GE(MilliSecondsBetween(now, after), -2);
}
