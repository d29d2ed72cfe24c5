/*
 * Checks three unrelated foundation pieces that share no state: conversion between QString and the
 * single-byte ANSI code page along with decoding by byte order mark, the string list's line, name
 * and sorting rules, and a thread's stop signal. The code page test sends one Cyrillic text
 * through several encodings and back. The list tests edit a list step by step, so later
 * expectations depend on the edits above them.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "codepage.h"
#include "stringlist.h"
#include "thread.h"

TEST(CodePage, Cp1251RoundTripAndBom) {
  const QString ru = QString::fromUtf8("Программа GXServer уже запущена!");
  const QByteArray ansi = CodePage::StringToAnsi(ru);
  EXPECT_EQ(ansi.size(), ru.size());
  EXPECT_EQ(uint8_t(ansi[0]), 0xCF); // П
  EXPECT_EQ(CodePage::AnsiToString(ansi), ru);
  // Every byte value must survive the trip, even 0x98, to which Windows-1251 assigns no character.
  for (int b = 0; b < 256; ++b) {
    QByteArray one(1, char(b));
    EXPECT_EQ(CodePage::StringToAnsi(CodePage::AnsiToString(one)), one) << b;
  }
  EXPECT_EQ(CodePage::StringToAnsi(QString::fromUtf8("日")), QByteArray("?"));

  TTextEncoding enc;
  EXPECT_EQ(CodePage::DecodeText(QByteArray("\xEF\xBB\xBF") + ru.toUtf8(), &enc), ru);
  EXPECT_EQ(enc, TTextEncoding::teUTF8);
  EXPECT_EQ(CodePage::DecodeText(CodePage::EncodeText(ru, TTextEncoding::teUTF16LE, true), &enc), ru);
  EXPECT_EQ(enc, TTextEncoding::teUTF16LE);
  EXPECT_EQ(CodePage::DecodeText(CodePage::EncodeText(ru, TTextEncoding::teUTF16BE, true), &enc), ru);
  EXPECT_EQ(enc, TTextEncoding::teUTF16BE);
  // UTF-8 without a mark is read as the ANSI code page.
  EXPECT_NE(CodePage::DecodeText(ru.toUtf8(), &enc), ru);
  EXPECT_EQ(enc, TTextEncoding::teAnsi);
}

TEST(StringList, PlatformRules) {
  TStringList l;
  l.SetText("a=1\r\nb=2\nc\r\n");
  ASSERT_EQ(l.Count(), 3);
  EXPECT_EQ(l.Values("B"), "2");
  // "c" has no equals sign, so its name is empty rather than the whole line.
  EXPECT_EQ(l.Names(2), "");
  EXPECT_EQ(l.Text(), "a=1\r\nb=2\r\nc\r\n");
  // An empty value removes the line, leaving "b=2" and "c"; setting the unknown name "d" then
  // appends at index 2.
  l.SetValues("a", "");
  EXPECT_EQ(l.Count(), 2);
  l.SetValues("d", "4");
  EXPECT_EQ(l.Get(2), "d=4");
  EXPECT_THROW(l.Get(3), EStringListError);
  try {
    l.Delete(7);
  } catch (const EStringListError &e) {
    EXPECT_STREQ(e.what(), "List index out of bounds (7)");
  }

  TStringList s;
  s.SetSorted(true);
  s.Add("b");
  s.Add("a");
  EXPECT_EQ(s.Add("B"), 1); // dupIgnore, case-insensitive
  EXPECT_EQ(s.Count(), 2);
  // A chosen position could break the sort order, so a sorted list refuses Insert.
  EXPECT_THROW(s.Insert(0, "x"), EStringListError);
  s.SetDuplicates(TDuplicates::dupError);
  EXPECT_THROW(s.Add("a"), EStringListError);

  TStringList amp;
  amp.SetLineBreak("&");
  // The last "&" ends the second item and does not start an empty third one.
  amp.SetText("x=1&y=2&");
  EXPECT_EQ(amp.Count(), 2);
  EXPECT_EQ(amp.Get(1), "y=2");
}

// Names are found regardless of case as Qt compares them: ASCII letters only within A-Z, other
// characters through Qt's case folding; a case-sensitive list finds only the exact name.
TEST(StringList, NamesFoundRegardlessOfCaseAsQtCompares) {
  TStringList l;
  l.SetText(QStringLiteral("Content-Length=1\nZ@[=2\n\u00c4pfel=3\n"));
  struct TCase {
    QString Name;
    int Index;
  } cases[] = {
      {QStringLiteral("content-length"), 0}, {QStringLiteral("CONTENT-LENGTH"), 0}, {QStringLiteral("Content-Lengti"), -1},
      {QStringLiteral("z@["), 1},            {QStringLiteral("Z`["), -1},           {QStringLiteral("Z@{"), -1},
      {QStringLiteral("\u00e4PFEL"), 2},     {QStringLiteral("aPFEL"), -1},
  };
  for (const TCase &c : cases) EXPECT_EQ(l.IndexOfName(c.Name), c.Index) << c.Name.toStdString();
  l.SetCaseSensitive(true);
  EXPECT_EQ(l.IndexOfName(QStringLiteral("content-length")), -1);
  EXPECT_EQ(l.IndexOfName(QStringLiteral("Content-Length")), 0);
}

TEST(Thread, TerminateWakesWaiter) {
  struct TSleeper : TThread {
    int Loops = 0;
    // Stop and join here, while Loops still exists: Execute runs on this object and uses it.
    ~TSleeper() override { Terminate(); WaitFor(); }
    void Execute() override {
      while (!WaitTerminated(60000)) ++Loops;
    }
  } t;
  t.Start();
  // The request may land before or during the wait; either way WaitTerminated returns true and the
  // loop body is not entered.
  t.Terminate();
  t.WaitFor();
  EXPECT_TRUE(t.Finished());
  EXPECT_EQ(t.Loops, 0);
}
