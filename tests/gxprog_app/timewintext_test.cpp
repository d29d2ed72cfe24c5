// The texts of a time window without any window: field times, the week mask, the timeline's span
// and the names a saved window gets.
#include <gtest/gtest.h>

#include <QString>

#include "uTimeWinText.h"

using namespace TimeWinText;

namespace {

// Each day takes eight digits, entry HHMM then exit HHMM, so seven days make 56. Days 1 to 5 run
// 08:00 to 17:00, and days 6 and 7 are all zeros.
const QString cWeekdays = QStringLiteral("08001700").repeated(5) + QStringLiteral("00000000").repeated(2);

} // namespace

// The fallback is -1 because 0 is a real time, midnight, and could not be told from a refusal.
TEST(TimeWinText, MinutesAndTheirTexts) {
  EXPECT_EQ(MinuteText(0), QStringLiteral("00:00"));
  EXPECT_EQ(MinuteText(cLastMinute), QStringLiteral("23:59"));
  EXPECT_EQ(MinuteText(8 * 60 + 5), QStringLiteral("08:05"));
  EXPECT_EQ(FieldMinutes(QStringLiteral("08:05"), -1), 8 * 60 + 5);
  EXPECT_EQ(FieldMinutes(QStringLiteral("23:59"), -1), cLastMinute);
  // No time of day: the fallback.
  for (const char *text : {"24:00", "23:60", "8:05", "__:__", ""})
    EXPECT_EQ(FieldMinutes(QString::fromLatin1(text), -1), -1) << text;
}

// Tags 1 to 7 are the entry fields of days 1 to 7, and 8 to 14 the exit fields of the same days,
// so tag 8 is day 1's exit. DayRange gives inclusive day numbers.
TEST(TimeWinText, TagsAndRanges) {
  EXPECT_EQ(DayOfTag(1), 1);
  EXPECT_EQ(DayOfTag(7), 7);
  EXPECT_EQ(DayOfTag(8), 1);
  EXPECT_EQ(DayOfTag(14), 7);
  EXPECT_FALSE(IsExitTag(7));
  EXPECT_TRUE(IsExitTag(8));
  EXPECT_EQ(DayRange(0), std::make_pair(1, 7));
  EXPECT_EQ(DayRange(1), std::make_pair(1, 5));
  EXPECT_EQ(DayRange(2), std::make_pair(6, 7));
}

// Own is the minute of the field named by Exit, and Other belongs to its opposite. Own always
// stands; an Other on the wrong side gives way to the end of the day or its start. Entry 1021
// against exit 1020 spans 1021 to cLastMinute, while exit 479 against entry 480 spans 0 to 479.
TEST(TimeWinText, TimeLineSpan) {
  struct TCase {
    bool Exit;
    int Own, Other, Entry, ExitAt;
  } cases[] = {
      {false, 480, 1020, 480, 1020},         {false, 1020, 1020, 1020, 1020}, // entry at the exit: no length
      {false, 1021, 1020, 1021, cLastMinute},                                   // entry after the exit
      {true, 1020, 480, 480, 1020},          {true, 480, 480, 480, 480},
      {true, 479, 480, 0, 479},                                                 // exit before the entry
  };
  for (const TCase &c : cases)
    EXPECT_EQ(TimeLineSpan(c.Exit, c.Own, c.Other), std::make_pair(c.Entry, c.ExitAt))
        << c.Exit << " " << c.Own << " " << c.Other;
}

// The arrays are indexed by tag, so slot 0 stays empty and slot 12 is the exit of day 5, 17:00.
// Joining the digits of tags 1 to 14 must restore the very same mask.
TEST(TimeWinText, MaskToFieldsAndBack) {
  const std::array<QString, 15> texts = FieldTexts(cWeekdays);
  EXPECT_TRUE(texts[0].isEmpty());
  EXPECT_EQ(texts[1], QStringLiteral("08:00"));
  EXPECT_EQ(texts[5], QStringLiteral("08:00"));
  EXPECT_EQ(texts[7], QStringLiteral("00:00"));
  EXPECT_EQ(texts[12], QStringLiteral("17:00"));
  EXPECT_EQ(texts[13], QStringLiteral("00:00"));
  std::array<QString, 15> digits;
  for (int tag = 1; tag <= 14; ++tag) ASSERT_TRUE(FieldDigits(texts[size_t(tag)], digits[size_t(tag)])) << tag;
  EXPECT_EQ(WeekMask(digits), cWeekdays);
  // A mask one digit short or long shows nothing.
  for (const QString &bad : {cWeekdays.left(55), cWeekdays + QLatin1Char('0'), QString()})
    for (const QString &t : FieldTexts(bad)) EXPECT_TRUE(t.isEmpty());
}

// A saved field may hold 24:00 as the end of a day, though FieldMinutes refuses it; one minute
// later is refused here too.
TEST(TimeWinText, SavedFieldTimes) {
  struct TCase {
    const char *Text;
    bool Taken;
    const char *Digits;
  } cases[] = {
      {"24:00", true, "2400"}, {"24:01", false, ""}, {"24:59", false, ""}, {"25:00", false, ""},
      {"23:60", false, ""},    {"23:59", true, "2359"}, {"2_:3_", true, "2030"}, {"__:__", true, "0000"},
      {"00:00", true, "0000"},
  };
  for (const TCase &c : cases) {
    // Unfilled places become zeros before the digits are read, so "2_:3_" is saved as 2030.
    const QString filled = FilledFieldText(QString::fromLatin1(c.Text));
    EXPECT_FALSE(filled.contains(QLatin1Char('_'))) << c.Text;
    // The preset value shows that a refused text leaves the output untouched.
    QString digits = QStringLiteral("keep");
    EXPECT_EQ(FieldDigits(filled, digits), c.Taken) << c.Text;
    EXPECT_EQ(digits, c.Taken ? QString::fromLatin1(c.Digits) : QStringLiteral("keep")) << c.Text;
  }
  // A field text too short to hold two digits is no time.
  QString digits;
  EXPECT_FALSE(FieldDigits(QStringLiteral("1"), digits));
  EXPECT_FALSE(FieldDigits(QStringLiteral("12:"), digits));
}

// The deny name stays only with an all-zero mask; with open hours it is replaced by a numbered
// window name, while other names are kept.
TEST(TimeWinText, NamesAndListLines) {
  const QString deny(cMaskLength, QLatin1Char('0'));
  EXPECT_EQ(SavedName(cWeekdays, QStringLiteral("Запрет"), QStringLiteral("5")), QStringLiteral("Окно 5"));
  EXPECT_EQ(SavedName(deny, QStringLiteral("Запрет"), QStringLiteral("5")), QStringLiteral("Запрет"));
  EXPECT_EQ(SavedName(cWeekdays, QStringLiteral("Будни"), QStringLiteral("5")), QStringLiteral("Будни"));
  EXPECT_EQ(DenyName(), QStringLiteral("Запрет"));
  EXPECT_EQ(FullAccessName(QStringLiteral("7")), QStringLiteral("Полный доступ 7"));
  // The number is padded to two digits and followed by six spaces, so the mask starts at character
  // 8 for 3 and 50 alike.
  EXPECT_EQ(ListLine(3, cWeekdays, QStringLiteral("Будни")),
            QStringLiteral("03      ") + cWeekdays + QStringLiteral("     Будни"));
  EXPECT_EQ(ListLine(50, deny, QStringLiteral("Запрет")).left(8), QStringLiteral("50      "));
}
