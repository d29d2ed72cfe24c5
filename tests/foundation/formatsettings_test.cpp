/*
 * Checks the conversion of integers, floating-point numbers and dates to text and back. Numbers
 * and dates follow the format settings in force, which the expected texts take to be a decimal
 * comma and day.month.year. TFormatSettingsScope replaces those settings until it is destroyed.
 */
#include <gtest/gtest.h>

#include "formatsettings.h"

using namespace SysUtils;

TEST(FormatSettings, IntegersAsTheClassLibraryReadsThem) {
  struct TCase {
    const char *Text;
    bool Ok;
    int Value;
  } cases[] = {{"123", true, 123},       {"  42", true, 42},     {"-7", true, -7},     {"+7", true, 7},
               {"$FF", true, 255},       {"0x10", true, 16},     {"$FFFFFFFF", true, -1}, {"42 ", false, 0},
               {"4a", false, 0},         {"", false, 0},         {"-", false, 0},      {"2147483647", true, 2147483647},
               {"2147483648", false, 0}, {"-2147483648", true, INT32_MIN}};
  // Leading blanks and a plus sign are accepted, a trailing blank is not. Hex digits fill the 32
  // bits as they are, so $FFFFFFFF is -1, while decimal 2147483648 is one past the maximum and
  // fails. The value is compared only after a success.
  for (const TCase &c : cases) {
    int v = 0;
    EXPECT_EQ(TryStrToInt(QString::fromLatin1(c.Text), v), c.Ok) << c.Text;
    if (c.Ok) {
      EXPECT_EQ(v, c.Value) << c.Text;
    }
  }
  qint64 big = 0;
  EXPECT_TRUE(TryStrToInt64(QStringLiteral("-9223372036854775808"), big));
  // The lowest value has no positive counterpart in 64 bits, so parsing the digits first and
  // negating afterwards would overflow.
  EXPECT_EQ(big, INT64_MIN);
  EXPECT_FALSE(TryStrToInt64(QStringLiteral("9223372036854775808"), big));
  EXPECT_THROW(StrToInt(QStringLiteral("x")), EConvertError);
  EXPECT_EQ(StrToIntDef(QStringLiteral("x"), -5), -5);
}

TEST(FormatSettings, FloatsInTheGeneralFormatWithTheRegionalSeparator) {
  EXPECT_EQ(FloatToStr(45321.5), QStringLiteral("45321,5"));
  EXPECT_EQ(FloatToStr(45321), QStringLiteral("45321"));
  EXPECT_EQ(FloatToStr(0), QStringLiteral("0"));
  EXPECT_EQ(FloatToStr(-0.25), QStringLiteral("-0,25"));
  EXPECT_EQ(FloatToStr(0.00001), QStringLiteral("0,00001"));
  // Plain notation ends below 0.00001 and above 15 integer digits: 123456789012345 is written out,
  // 1e15 needs 16 digits and becomes 1E15.
  EXPECT_EQ(FloatToStr(0.000001), QStringLiteral("1E-6"));
  EXPECT_EQ(FloatToStr(1e15), QStringLiteral("1E15"));
  EXPECT_EQ(FloatToStr(123456789012345.0), QStringLiteral("123456789012345"));
  // Output stops at 15 significant digits.
  EXPECT_EQ(FloatToStr(1.0 / 3), QStringLiteral("0,333333333333333"));

  double v = 0;
  EXPECT_TRUE(TryStrToFloat(QStringLiteral("45321,5"), v));
  EXPECT_DOUBLE_EQ(v, 45321.5);
  // Only the separator it was written with reads back.
  EXPECT_FALSE(TryStrToFloat(QStringLiteral("45321.5"), v));
  EXPECT_TRUE(TryStrToFloat(QStringLiteral("1E-6"), v));
  EXPECT_DOUBLE_EQ(v, 1e-6);
  EXPECT_FALSE(TryStrToFloat(QStringLiteral("1,2,3"), v));
  EXPECT_FALSE(TryStrToFloat(QString(), v));
  {
    TFormatSettings fs;
    fs.DecimalSeparator = QLatin1Char('.');
    // The inner block matters: the scope has to end before the last check, which expects the comma
    // again.
    TFormatSettingsScope scope(fs);
    EXPECT_EQ(FloatToStr(45321.5), QStringLiteral("45321.5"));
    EXPECT_TRUE(TryStrToFloat(QStringLiteral("45321.5"), v));
  }
  EXPECT_EQ(FloatToStr(45321.5), QStringLiteral("45321,5"));
}

TEST(FormatSettings, DatesInTheShortDateAndLongTimeFormats) {
  const TDateTime t = EncodeDateTime(2024, 3, 13, 8, 5, 9, 0);
  EXPECT_EQ(DateTimeToStr(t), QStringLiteral("13.03.2024 8:05:09"));
  // A time of exactly midnight is left out, and a date without a time reads back as midnight.
  EXPECT_EQ(DateTimeToStr(EncodeDate(2024, 3, 13)), QStringLiteral("13.03.2024"));
  EXPECT_EQ(DateToStr(t), QStringLiteral("13.03.2024"));
  TDateTime back = 0;
  ASSERT_TRUE(TryStrToDateTime(QStringLiteral("13.03.2024 8:05:09"), back));
  EXPECT_EQ(DateTimeToStr(back), DateTimeToStr(t));
  ASSERT_TRUE(TryStrToDateTime(QStringLiteral("13.03.2024"), back));
  EXPECT_EQ(back, EncodeDate(2024, 3, 13));
  // The form is right here but the day does not exist; the next text is a real date in the wrong
  // form.
  EXPECT_FALSE(TryStrToDateTime(QStringLiteral("31.02.2024"), back));
  EXPECT_FALSE(TryStrToDateTime(QStringLiteral("2024-03-13"), back));
  // Ties go to the even neighbour, so 2.5 gives 2 where ordinary rounding would give 3.
  EXPECT_EQ(RoundHalfEven(2.5), 2);
  EXPECT_EQ(RoundHalfEven(3.5), 4);
  EXPECT_EQ(RoundHalfEven(-0.5), 0);
}
