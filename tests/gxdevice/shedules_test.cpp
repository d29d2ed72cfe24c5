/*
 * Checks the table of time windows kept by TBIOShedules: one text row per window, written as
 * mask=name, with row 0 reserved and rows 1 to 50 usable. The tests start from the table that
 * InitShedules builds, change rows through SaveShedule and read them back by index, by mask or as
 * a selection list. Without a file path the table lives in memory; with one, it is mirrored to a
 * text file that a second object can load.
 */
#include <QFile>

#include <gtest/gtest.h>

#include "BIOClassesUnt_Shedules.h"
#include "gxdevice_fixture.h"

TEST(Shedules, InitBuildsTheDefaultTable) {
  TBIOShedules t;
  EXPECT_FALSE(t.InitShedules()); // memory only
  ASSERT_EQ(t.Shedules()->Count(), 51);
  EXPECT_EQ(t.Shedules()->Get(0), QStringLiteral("reserv"));
  EXPECT_EQ(t.Shedules()->Get(1), Always + QStringLiteral("=Всегда"));
  for (int i = 2; i <= 50; ++i) EXPECT_EQ(t.Shedules()->Get(i), Deny + QStringLiteral("=Запрет"));
  EXPECT_EQ(t.GetFirstFreeSheduleIndex(), 2);
  EXPECT_EQ(t.GetSheduleIndex(Always), 1);
  // All 49 rows from 2 to 50 hold this mask, and the lowest matching index is expected.
  EXPECT_EQ(t.GetSheduleIndex(Deny), 2);
  EXPECT_EQ(t.GetSheduleIndex(QStringLiteral("08001700").repeated(7)), -1);
  EXPECT_EQ(t.Count(), 0); // no file: the list does not count
}

TEST(Shedules, SaveSheduleLimits) {
  TBIOShedules t;
  t.InitShedules();
  const QString before = t.Shedules()->Text();
  EXPECT_FALSE(t.SaveShedule(0, Always, QStringLiteral("x"), false));
  EXPECT_FALSE(t.SaveShedule(51, Always, QStringLiteral("x"), false));
  EXPECT_EQ(t.Shedules()->Text(), before);
  // 50 is the last valid index, so the accepted range is 1 to 50.
  EXPECT_TRUE(t.SaveShedule(50, Always, QStringLiteral("Последнее"), false));
  EXPECT_EQ(t.Shedules()->Get(50), Always + QStringLiteral("=Последнее"));
  // An empty mask frees the row: the given name is dropped and the default deny text returns.
  EXPECT_TRUE(t.SaveShedule(3, QString(), QStringLiteral("ignored"), false));
  EXPECT_EQ(t.Shedules()->Get(3), Deny + QStringLiteral("=Запрет"));
}

TEST(Shedules, LoadSheduleTakesTheFirstNameOfAMask) {
  TBIOShedules t;
  t.InitShedules();
  const QString work = QStringLiteral("08001700").repeated(7);
  t.SaveShedule(4, work, QStringLiteral("Днём"), false);
  // Rows 4 and 7 share a mask, so loading row 7 yields the name stored in row 4.
  t.SaveShedule(7, work, QStringLiteral("Повтор"), false);
  QString sh, alias;
  EXPECT_TRUE(t.LoadShedule(7, sh, alias));
  EXPECT_EQ(sh, work);
  EXPECT_EQ(alias, QStringLiteral("Днём"));
  EXPECT_FALSE(t.LoadShedule(-1, sh, alias));
  EXPECT_FALSE(t.LoadShedule(51, sh, alias));
  TBIOShedules empty;
  EXPECT_FALSE(empty.LoadShedule(0, sh, alias));
}

TEST(Shedules, SelectionList) {
  TBIOShedules t;
  t.InitShedules();
  const QString work = QStringLiteral("08001700").repeated(7);
  // 48 free windows, the always window and one used one.
  t.SaveShedule(9, work, QStringLiteral("Днём"), false);
  TSheduleItemList l;
  // The result counts windows, not list items: 48 + 1 + 1 = 50, while equal masks collapse into
  // one entry.
  EXPECT_EQ(t.LoadShedulesToList(&l, true, false), 50);
  EXPECT_EQ(l, (TSheduleItemList{{QStringLiteral("не задано"), -1}, {Always, 1}, {Deny, 2}, {work, 9}}));
  EXPECT_EQ(t.LoadShedulesToList(&l, false, true), 50);
  EXPECT_EQ(l, (TSheduleItemList{{QStringLiteral("не задано"), -1},
                                 {QStringLiteral("Всегда"), 1},
                                 {QStringLiteral("Запрет"), 2},
                                 {QStringLiteral("Днём"), 9}}));
  EXPECT_EQ(t.LoadShedulesToList(&l, false, false), 50);
  EXPECT_EQ(l.size(), 1);
  EXPECT_EQ(t.LoadShedulesToList(nullptr, true, true), 0);
  // With 50 rows left instead of 51 the table is incomplete, and nothing is counted.
  t.Shedules()->Delete(50);
  EXPECT_EQ(t.LoadShedulesToList(&l, true, true), 0);
}

TEST(Shedules, FreeWindows) {
  TBIOShedules t;
  t.InitShedules();
  for (int i = 2; i <= 50; ++i) t.SaveShedule(i, Always, QStringLiteral("a"), false);
  EXPECT_EQ(t.GetFirstFreeSheduleIndex(), -1);
  t.SaveShedule(50, QString(), QString(), false);
  EXPECT_EQ(t.GetFirstFreeSheduleIndex(), 50);
  // Row 50 is still free, but the lowered maximum index keeps the search from reaching it.
  t.SetMaxIndex(0);
  EXPECT_EQ(t.GetFirstFreeSheduleIndex(), -1);
}

TEST(Shedules, FileMirror) {
  TTempDir dir;
  TBIOShedules t;
  const QString file = dir.File(QStringLiteral("deep/er/windows.txt"));
  t.SetFilePath(file);
  EXPECT_EQ(t.FilePath(), file); // reading the path creates its folder
  EXPECT_TRUE(t.InitShedules());
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray bytes = f.readAll();
  EXPECT_TRUE(bytes.startsWith("reserv\r\n0000235900002359"));
  EXPECT_TRUE(bytes.endsWith("=\xC7\xE0\xEF\xF0\xE5\xF2\r\n")); // "Запрет" in Windows-1251
  // 51 rows minus the reserved one.
  EXPECT_EQ(t.Count(), 50);
  t.SaveShedule(5, Always, QStringLiteral("x"), true);
  TBIOShedules u;
  u.SetFilePath(file);
  EXPECT_TRUE(u.LoadAllShedules());
  EXPECT_EQ(u.Shedules()->Get(5), Always + QStringLiteral("=x"));
  u.SetFilePath(dir.File(QStringLiteral("missing.txt")));
  EXPECT_FALSE(u.LoadAllShedules());
  EXPECT_FALSE(u.LoadAllShedulesFromString(QString()));
  // CR, LF and CRLF each end one row; counting CRLF twice would give five rows.
  EXPECT_TRUE(u.LoadAllShedulesFromString(QStringLiteral("a\rb\nc\r\nd")));
  EXPECT_EQ(u.Shedules()->Count(), 4);
}
