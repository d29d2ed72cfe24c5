// The logs tab's rows without the window: which events count as already shown, and the CSV.
#include <gtest/gtest.h>

#include "uLogRows.h"

TEST(LogDedup, TheSameEventIsCodeKeyAndThreeSecondsEitherWay) {
  TLogDedup d;
  const qint64 at = 1'000'000;
  EXPECT_TRUE(d.IsNew(at, 29, 5));
  d.Remember(at, 29, 5);
  for (int shift : {-3, -2, -1, 0, 1, 2, 3}) EXPECT_FALSE(d.IsNew(at + shift, 29, 5)) << shift;
  EXPECT_TRUE(d.IsNew(at + 4, 29, 5));
  EXPECT_TRUE(d.IsNew(at - 4, 29, 5));
  // Two people, or two codes, in the same second are two events.
  EXPECT_TRUE(d.IsNew(at, 29, 6));
  EXPECT_TRUE(d.IsNew(at, 28, 5));
  d.Clear();
  EXPECT_TRUE(d.IsNew(at, 29, 5));
}

TEST(LogDedup, TheMemoryStartsAnewPastItsLimit) {
  TLogDedup d;
  for (qint64 i = 0; i <= qint64(TLogDedup::cLimit); ++i) d.Remember(i * 10, 1, 1);
  // Exactly one past the limit is still remembered; the next event clears the memory first.
  EXPECT_FALSE(d.IsNew(0, 1, 1));
  d.Remember(100'000, 1, 1);
  EXPECT_TRUE(d.IsNew(0, 1, 1));
  EXPECT_FALSE(d.IsNew(100'000, 1, 1));
}

TEST(LogCsv, QuotedNumberedAndCrLf) {
  const QString text = LogCsvText({"№", "Время", "Событие"}, {{"28.07.2024 10:00:00", "Ivanov \"Jr\""}, {"t", ""}});
  EXPECT_EQ(text, QString::fromUtf8("\"№\";\"Время\";\"Событие\"\r\n"
                                    "\"1\";\"28.07.2024 10:00:00\";\"Ivanov \"\"Jr\"\"\"\r\n"
                                    "\"2\";\"t\";\"\"\r\n"));
  EXPECT_EQ(LogCsvText({"a"}, {}), "\"a\"\r\n");
}
