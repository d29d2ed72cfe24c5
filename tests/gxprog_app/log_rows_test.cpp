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

// A terminal's whole log is remembered: an event shown long ago (100,000 events before) is still
// not added again, and the events around it are not taken for it.
TEST(LogDedup, EveryEventShownIsRememberedHoweverMany) {
  TLogDedup d;
  constexpr int cEvents = 100'000;
  for (int i = 0; i < cEvents; ++i) d.Remember(qint64(i) * 10, 28, i % 50);
  EXPECT_EQ(d.Size(), size_t(cEvents));
  for (int i = 0; i < cEvents; ++i) ASSERT_FALSE(d.IsNew(qint64(i) * 10 + 3, 28, i % 50)) << i;
  EXPECT_FALSE(d.IsNew(0, 28, 0));
  EXPECT_TRUE(d.IsNew(4, 28, 0));
  EXPECT_TRUE(d.IsNew(0, 28, 1));
  EXPECT_TRUE(d.IsNew(0, 29, 0));
  // Codes and keys that differ only in their high bits are other events too.
  d.Remember(500, 0x1001D, 7);
  EXPECT_TRUE(d.IsNew(500, 0x2001D, 7));
  EXPECT_TRUE(d.IsNew(500, 0x1001D, 7 + (1 << 20)));
  d.Clear();
  EXPECT_EQ(d.Size(), 0u);
  EXPECT_TRUE(d.IsNew(0, 28, 0));
}

TEST(LogCsv, QuotedNumberedAndCrLf) {
  const QString text = LogCsvText({"№", "Время", "Событие"}, {{"28.07.2024 10:00:00", "Ivanov \"Jr\""}, {"t", ""}});
  EXPECT_EQ(text, QString::fromUtf8("\"№\";\"Время\";\"Событие\"\r\n"
                                    "\"1\";\"28.07.2024 10:00:00\";\"Ivanov \"\"Jr\"\"\"\r\n"
                                    "\"2\";\"t\";\"\"\r\n"));
  EXPECT_EQ(LogCsvText({"a"}, {}), "\"a\"\r\n");
}
