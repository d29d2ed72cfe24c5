// A parameter control's hint: its JSON fields and the refusal of a value out of its bounds.
#include <gtest/gtest.h>

#include <QLocale>

#include "uParamHint.h"

// The string "5" is not a JSON number, so Min keeps its Unbounded default while Max takes 10. The
// first Parse has to succeed, since the same attribute is reused for the rejected texts below.
TEST(ParamHint, TakesOnlyTheirJsonTypes) {
  TParamAttribute a;
  ASSERT_TRUE(TParamAttribute::Parse(R"({"param_name":"X","min":"5","max":10,"readonly":true})", a));
  EXPECT_EQ(a.ParamName, "X");
  EXPECT_EQ(a.Min, TParamAttribute::Unbounded);
  EXPECT_EQ(a.Max, 10);
  EXPECT_TRUE(a.ReadOnly);
  EXPECT_FALSE(TParamAttribute::Parse(QString(), a));
  EXPECT_FALSE(TParamAttribute::Parse("[1]", a));
  EXPECT_FALSE(TParamAttribute::Parse("{bad", a));
  // A failed read leaves what was read before.
  EXPECT_EQ(a.Max, 10);
}

// Both bounds are inclusive, and a bound left at its default refuses nothing on its side.
TEST(ParamHint, RefusesExactlyWhatIsOutOfItsBounds) {
  TParamAttribute both;
  both.Min = 1;
  both.Max = 10;
  TParamAttribute upper;
  upper.Max = 10;
  TParamAttribute lower;
  lower.Min = 1;
  struct TCase {
    const TParamAttribute *Attr;
    double Value;
    const char *Refusal;
  };
  // An empty Refusal means the value is accepted. With both bounds set, either breach gives the
  // same two-sided text.
  const TCase cases[] = {
      {&both, 1, ""},
      {&both, 10, ""},
      {&both, 0, "Значение v должно быть не менее 1 и не более 10"},
      {&both, 11, "Значение v должно быть не менее 1 и не более 10"},
      {&upper, 10, ""},
      {&upper, 10.5, "Значение v не может быть больше 10"},
      {&upper, -100000, ""},
      {&lower, 0.99, "Значение v не может быть меньше 1"},
      {&lower, 2147483646, ""},
  };
  for (const TCase &c : cases)
    EXPECT_EQ(c.Attr->RangeError(c.Value, "v"), QString::fromUtf8(c.Refusal)) << c.Value;
}

// Two characters are whole degrees and four add hundredths, so "3710" shows 37.1; three or five
// show nothing.
TEST(ParamHint, TemperaturesAsTheTerminalKeepsThem) {
  // Formatting by the default locale keeps the expected decimal separator in step with the machine
  // running the test.
  const auto degrees = [](double aValue) { return QLocale().toString(aValue, 'f', QLocale::FloatingPointShortest); };
  struct TShown {
    const char *Stored;
    QString Shown;
  };
  for (const TShown &c : {TShown{"37", degrees(37)}, TShown{"3710", degrees(37.1)}, TShown{"371", QString()},
                          TShown{"3x10", degrees(37.3)}, TShown{"", QString()}, TShown{"37100", QString()}})
    EXPECT_EQ(TemperatureShown(QString::fromLatin1(c.Stored)), c.Shown) << c.Stored;
  // A comma, outer spaces and a trailing dot are accepted; text that is no number falls back to
  // 37.3.
  EXPECT_DOUBLE_EQ(TemperatureTyped("37,1"), 37.1);
  EXPECT_DOUBLE_EQ(TemperatureTyped(" 41. "), 41.0);
  EXPECT_DOUBLE_EQ(TemperatureTyped("x"), 37.3);
  EXPECT_EQ(TemperatureStored(37.1), "3710");
  EXPECT_EQ(TemperatureStored(36.5), "3650");
  EXPECT_EQ(TemperatureStored(5), "0500");
}
