/*
 * Checks date texts of the mail and web kind in both directions: reading them to a GMT moment plus
 * a zone bias, and writing a moment with a given bias. The bias is in minutes and positive east of
 * GMT, so reading subtracts it and converting GMT to a zone adds it. The last test pins the
 * current time with a manual clock and derives its expectations through Qt, so it does not depend
 * on the machine's zone.
 */
#include <gtest/gtest.h>

#include "qvkRFCDateTime.h"

namespace {

// Moments are compared as text to the millisecond, because sums of day fractions can differ in
// their last bits.
QString Stamp(TDateTime aValue) { return FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", aValue); }

} // namespace

TEST(qvkRFCDateTime, ParsesTheUsualForms) {
  // GMT is the written time less the bias: 08:49:37 at +0300 is 05:49:37, at -0130 it is 10:19:37,
  // and 23:30 at -0100 falls on the next day. Parts that cannot be read fall back to 1980-01-01
  // and midnight one by one, so the year 99999 becomes 1980 while its month, day and time stay.
  struct {
    const char *Text;
    const char *GMT;
    int Bias;
  } cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", "1994-11-06 08:49:37.000", 0},
      {"Sunday, 06-Nov-94 08:49:37 GMT", "1994-11-06 08:49:37.000", 0},
      {"Sun, 06 Nov 1994 08:49:37 +0300", "1994-11-06 05:49:37.000", 180},
      {"Sun Nov  6 08:49:37 1994", "1994-11-06 08:49:37.000", 0},
      {"Sun, 06 Nov 1994 08:49:37 GMT+0130", "1994-11-06 07:19:37.000", 90},
      {"Sun, 06 Nov 1994 08:49:37 -0130", "1994-11-06 10:19:37.000", -90},
      {"Sun, 06 Nov 1994 08:49:37 EST", "1994-11-06 13:49:37.000", -300},
      {"Sun, 06 Nov 1994 08:49:37 cest", "1994-11-06 06:49:37.000", 120},
      {"Sun, 06 Nov 1994 23:30:00 -0100", "1994-11-07 00:30:00.000", -60},
      // The day is clipped to the month; a time without seconds is no time; "05" after a
      // month is a year of this century.
      {"Thu, 31 Feb 2024 10:00:00 GMT", "2024-02-29 10:00:00.000", 0},
      {"06 Nov 05 08:49 GMT", "2005-11-06 00:00:00.000", 0},
      {"Nov 1994", "1994-11-01 00:00:00.000", 0},
      {"garbage", "1980-01-01 00:00:00.000", 0},
      {"Mon, 06 Jan 99999 08:49:37 GMT", "1980-01-06 08:49:37.000", 0},
      // "EST DST" is no zone the decoder knows; DST alone still counts an hour.
      {"Sun, 06 Nov 1994 08:49:37 EST DST", "1994-11-06 07:49:37.000", 60},
  };
  for (const auto &c : cases) {
    // An unlikely start value shows that the parser sets the bias even for text it cannot read.
    int bias = 12345;
    const TDateTime v = TqvkRFCDateTime::RFCToDateTime(QString::fromLatin1(c.Text), bias);
    EXPECT_EQ(Stamp(v), QString::fromLatin1(c.GMT)) << c.Text;
    EXPECT_EQ(bias, c.Bias) << c.Text;
  }
}

TEST(qvkRFCDateTime, EmptyTextGivesZeroAndKeepsBias) {
  // Empty text is the exception: the bias is not written, so a caller has to give it a value
  // beforehand.
  int bias = 77;
  EXPECT_EQ(TqvkRFCDateTime::RFCToDateTime(QString(), bias), 0.0);
  EXPECT_EQ(bias, 77);
}

TEST(qvkRFCDateTime, DecodeTimeZone) {
  // DateText is what stands before the zone. An unknown name such as XYZ is dropped and its offset
  // counts, while "+03" fails for want of minutes. Failure resets both outputs to empty and 0.
  struct {
    const char *Text;
    bool Ok;
    int Zone;
    const char *DateText;
  } cases[] = {
      {"+0300", true, 180, ""},
      {"GMT+0300", true, 180, ""},
      {"gmt", true, 0, ""},
      {"Sun, 06 Nov 1994 08:49:37 JST", true, 540, "Sun, 06 Nov 1994 08:49:37"},
      {"Sun, 06 Nov 1994 08:49:37 XYZ+0030", true, 30, "Sun, 06 Nov 1994 08:49:37"},
      {"Sun, 06 Nov 1994 08:49:37 +03", false, 0, ""},
      {"Sun, 06 Nov 1994 08:49:37", false, 0, ""},
      {"X", false, 0, ""},
  };
  for (const auto &c : cases) {
    QString dateText = "old";
    int zone = -1;
    EXPECT_EQ(TqvkRFCDateTime::DecodeTimeZone(QString::fromLatin1(c.Text), dateText, zone), c.Ok)
        << c.Text;
    EXPECT_EQ(zone, c.Zone) << c.Text;
    EXPECT_EQ(dateText, QString::fromLatin1(c.DateText)) << c.Text;
    // Bias returns only the number, so its 0 can mean GMT or no zone found.
    EXPECT_EQ(TqvkRFCDateTime::Bias(QString::fromLatin1(c.Text)), c.Zone) << c.Text;
  }
  // "-0000": local time of an unknown zone, read as the local bias.
  int zone = 0;
  EXPECT_TRUE(TqvkRFCDateTime::DecodeTimeZone("-0000", zone));
  EXPECT_EQ(zone, TqvkRFCDateTime::GetTimeZoneBias());
}

TEST(qvkRFCDateTime, Writes) {
  EXPECT_EQ(TqvkRFCDateTime::RFCTimeZone(0, true), "GMT");
  EXPECT_EQ(TqvkRFCDateTime::RFCTimeZone(180, true), "GMT+0300");
  EXPECT_EQ(TqvkRFCDateTime::RFCTimeZone(0, false), "+0000");
  // The sign covers the whole offset: -90 is one hour and 30 minutes, written "-0130".
  EXPECT_EQ(TqvkRFCDateTime::RFCTimeZone(-90, false), "-0130");
  EXPECT_EQ(TqvkRFCDateTime::RFCTimeZone(-600, true), "GMT-1000");

  // The time is written as given and the bias only appended, so the caller must pass the zone's
  // own time.
  EXPECT_EQ(TqvkRFCDateTime::DateTimeToRFC(EncodeDateTime(2025, 1, 5, 10, 2, 3, 0), 180, false),
            "Sun, 5 Jan 2025 10:02:03 +0300");
  EXPECT_EQ(TqvkRFCDateTime::DateTimeToRFC(EncodeDateTime(1994, 11, 6, 8, 49, 37, 0), 0, true),
            "Sun, 6 Nov 1994 08:49:37 GMT");
  // Milliseconds are cut off; rounding 999 up would carry the text into 2025.
  EXPECT_EQ(TqvkRFCDateTime::DateTimeToRFC(EncodeDateTime(2024, 12, 31, 23, 59, 59, 999), 0, true),
            "Tue, 31 Dec 2024 23:59:59 GMT");

  // What is written reads back as the same moment.
  const TDateTime v = EncodeDateTime(2024, 3, 9, 7, 8, 9, 0);
  int bias = 0;
  EXPECT_EQ(Stamp(TqvkRFCDateTime::RFCToDateTime(TqvkRFCDateTime::DateTimeToRFC(v, 0, true), bias)),
            Stamp(v));
  // Here v counts as local time at +0230, so 07:08:09 reads back as 04:38:09 GMT.
  EXPECT_EQ(Stamp(TqvkRFCDateTime::RFCToDateTime(TqvkRFCDateTime::DateTimeToRFC(v, 150, false), bias)),
            Stamp(v - 150.0 / 1440));
  EXPECT_EQ(bias, 150);
  // The opposite direction: GMT 07:08:09 becomes 09:38:09 in the zone.
  EXPECT_EQ(Stamp(TqvkRFCDateTime::DateTimeZone(v, 150)), Stamp(v + 150.0 / 1440));
}

TEST(qvkRFCDateTime, NowFollowsTheClock) {
  // The clock stands still, so separate calls that read the current time must agree to the
  // millisecond.
  TManualClock clock(EncodeDateTime(2025, 1, 5, 10, 2, 3, 0));
  const QDateTime utc = DateTimeToQDateTime(clock.Time()).toUTC();
  const TDateTime gmt = QDateTimeToDateTime(utc);
  EXPECT_EQ(Stamp(TqvkRFCDateTime::GMTTime()), Stamp(gmt));
  EXPECT_EQ(TqvkRFCDateTime::NowGMT(), TqvkRFCDateTime::DateTimeToRFC(gmt, 0, true));
  const int bias = TqvkRFCDateTime::GetTimeZoneBias();
  // Qt gives the offset in seconds, hence the division by 60.
  EXPECT_EQ(bias, DateTimeToQDateTime(clock.Time()).offsetFromUtc() / 60);
  EXPECT_EQ(TqvkRFCDateTime::NowRFC(false),
            TqvkRFCDateTime::DateTimeToRFC(clock.Time(), bias, false));
}
