/*
 * Pins down the exact behaviour of a family of string lists: the JSON form and trimming of the
 * base list, name/value lines, rows of cells, alias tables, and search rules whose items belong to
 * list lines. The tests build small lists, change them through public calls and compare the
 * resulting lines or text in full, so separators, spelling and order all count. Many steps go on
 * from the list state left by the step before, so the order inside a test matters, while the tests
 * share no state with one another. Refused input is checked as closely as accepted input: the
 * return value, the outputs and the untouched lines.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "codepage.h"
#include "qvkstrings.h"
#include "test_objects.h"

namespace {

// Comparing a whole QStringList checks count, order and text at once, and a failure prints both
// lists.
QStringList Lines(const TStringList &l) { return l.ToStringList(); }

} // namespace

// ---------------------------------------------------------------------------------------------
// JSON content

TEST(QvkStringsContent, EmptyListAndEmptyTexts) {
  TqvkStrings l;
  EXPECT_EQ(l.Content(), "{}");
  for (const char *text : {"{}", "", "   ", " \t{}\r\n "}) {
    // A line is added before each text, so a count of 0 shows that SetContent dropped the old
    // content and did not merely read nothing.
    l.Add("x");
    l.SetContent(QString::fromUtf8(text));
    EXPECT_EQ(l.Count(), 0) << text;
  }
}

TEST(QvkStringsContent, WritesLinesAndObjectsExactly) {
  TTestObjectStrings l;
  l.Add("a");
  // The constructor of TTestObjectStrings turns ownership on, so the list frees this object and
  // the test must not.
  auto *obj = new TTestLineObject;
  obj->SetName("n");
  l.AddObject("b", obj);
  // Line a has no object, so its Object member is left out altogether and not written as null.
  EXPECT_EQ(l.Content(), R"({"0":{"String":"a"},"1":{"String":"b","Object":{"Name":"n"}}})");

  TTestObjectStrings copy;
  copy.SetContent(l.Content());
  ASSERT_EQ(Lines(copy), QStringList({"a", "b"}));
  EXPECT_EQ(copy.GetObject(0), nullptr);
  // The new object comes from the ObjectCreator() override in TTestObjectStrings; its Name is then
  // filled from the JSON.
  auto *read = qobject_cast<TTestLineObject *>(copy.GetObject(1));
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->Name(), "n");
}

TEST(QvkStringsContent, EscapesLineText) {
  TqvkStrings l;
  l.Add(QString::fromUtf8("q\"b\\t\tn\nс/\x01"));
  EXPECT_EQ(l.Content(), QString::fromUtf8(R"({"0":{"String":"q\"b\\t\tn\nс/\u0001"}})"));
  TqvkStrings copy;
  copy.SetContent(l.Content());
  EXPECT_EQ(Lines(copy), Lines(l));
}

TEST(QvkStringsContent, ReadsMembersByPositionOnly) {
  TqvkStrings l;
  // Reading counts up from member "0" and ends at the first number that is absent, so "2" is not
  // reached here. A member that is present but has no String, as further down, is skipped without
  // ending the reading.
  l.SetContent(R"({"0":{"String":"x"},"2":{"String":"z"}})");
  EXPECT_EQ(Lines(l), QStringList({"x"}));
  // Order in the text does not matter, the member names do.
  l.SetContent(R"({"1":{"String":"b"},"0":{"String":"a"},"x":{"String":"c"}})");
  EXPECT_EQ(Lines(l), QStringList({"a", "b"}));
  // An object member without a String adds no line; a plain list ignores Object members.
  l.SetContent(R"({"0":{"Object":{"Name":"n"}},"1":{"String":"k","Object":{}}})");
  EXPECT_EQ(Lines(l), QStringList({"k"}));
  EXPECT_EQ(l.GetObject(0), nullptr);
}

TEST(QvkStringsContent, MalformedContentLeavesListEmpty) {
  const char *cases[] = {"{", "[1,2]", "garbage", R"({"0":5})", R"({"0":{"String":7}})", "\"text\"",
                         R"({"0":{"String":"a"})", "{\"0\":{\"String\":\"\\uZZZZ\"}}", "null"};
  for (const char *text : cases) {
    TqvkStrings l;
    l.Add("old");
    l.SetContent(QString::fromUtf8(text));
    EXPECT_EQ(l.Count(), 0) << text;
  }
}

TEST(QvkStringsContent, PublishedOnlyByStringsAndColumnLists) {
  TqvkStrings s;
  s.Add("a");
  // Content is a text property, so the list's JSON is itself escaped as a JSON string.
  EXPECT_EQ(s.AsJSON(), R"({"Content":"{\"0\":{\"String\":\"a\"}}"})");
  TqvkColumnList c;
  c.Add("x=1\ty=2");
  // The tab is escaped twice: it becomes \t in the Content text, and the backslash of that is
  // doubled in the outer JSON.
  EXPECT_EQ(c.AsJSON(), R"({"Content":"{\"0\":{\"String\":\"x=1\\ty=2\"}}"})");
  TqvkCustomStrings plain;
  plain.Add("a");
  // The custom base class holds the line but publishes no Content property, so nothing of it
  // reaches the JSON.
  EXPECT_EQ(plain.AsJSON(), "{}");

  TqvkStrings back;
  back.FromJSON(s.AsJSON());
  EXPECT_EQ(Lines(back), QStringList({"a"}));
  TqvkColumnList cback;
  cback.FromJSON(c.AsJSON());
  EXPECT_EQ(Lines(cback), QStringList({"x=1\ty=2"}));
}

TEST(QvkStringsContent, SaveAndLoadFile) {
  QTemporaryDir dir;
  const QString file = dir.filePath("list.json");
  TqvkStrings s;
  s.Add(QString::fromUtf8("Прибор"));
  s.Add("b");
  QString error;
  ASSERT_TRUE(s.SaveToJSON(file, &error)) << error.toStdString();
  TqvkStrings back;
  ASSERT_TRUE(back.LoadFromJSON(file, &error)) << error.toStdString();
  EXPECT_EQ(Lines(back), Lines(s));
  // A file that cannot be read returns false and leaves the lines as they were, unlike malformed
  // text given to SetContent, which empties the list.
  EXPECT_FALSE(back.LoadFromJSON(dir.filePath("missing.json"), &error));
  EXPECT_EQ(Lines(back), Lines(s));
}

// ---------------------------------------------------------------------------------------------
// Base list helpers

TEST(QvkStrings, TrimTextWorksOnTheWholeText) {
  TqvkStrings l;
  l.SetTrimText(true);
  l.SetText("  a \r\n b \r\n\r\n");
  // Only the two ends of the whole text are trimmed before it is split. The blank after a and the
  // one before b lie inside the text and stay in their lines.
  EXPECT_EQ(Lines(l), QStringList({"a ", " b"}));
  // Text() trims its result as well, which takes off the line break after the last line. With
  // trimming switched off that break is back, while the stored lines have not changed.
  EXPECT_EQ(l.Text(), "a \r\n b");
  l.SetTrimText(false);
  EXPECT_EQ(l.Text(), "a \r\n b\r\n");
}

TEST(QvkStrings, TrimDropsControlCharacters) {
  // Characters below the blank count as trimmable like the blank itself, but only at the ends; the
  // blank between b and c stays.
  EXPECT_EQ(TqvkCustomStrings::Trim(QString::fromUtf8("\x01 \tab c\x1f ")), "ab c");
  EXPECT_EQ(TqvkCustomStrings::Trim(" \x02 "), "");
}

TEST(QvkStrings, IndexOfValueFollowsTheCaseRule) {
  TqvkStrings l;
  EXPECT_EQ(l.IndexOfValue("x"), -1);
  l.SetText("a=One\r\nnovalue\r\nb=two=2");
  EXPECT_EQ(l.IndexOfValue("one"), 0);
  EXPECT_EQ(l.IndexOfValue("two=2"), 2);
  // A line without a separator counts as having an empty value, so the search for "" finds novalue
  // at index 1. A value runs from the first separator to the end of the line, hence two=2 above.
  EXPECT_EQ(l.IndexOfValue(""), 1);
  l.SetCaseSensitive(true);
  EXPECT_EQ(l.IndexOfValue("one"), -1);
  EXPECT_EQ(l.IndexOfValue("One"), 0);
}

TEST(QvkStrings, CharacterFilters) {
  struct {
    const char *in, *out;
  } dub[] = {{"aab", "ab"}, {"abcab", "abc"}, {"a", "a"}, {"", ""}, {"aAa", "aA"}};
  // The first occurrence of a character is kept and later ones are dropped even when they are not
  // adjacent: abcab gives abc. Case counts, so in aAa only the last a goes.
  for (auto &c : dub) {
    QString s = c.in;
    TqvkCustomStrings::DeleteDublicateSymbols(s);
    EXPECT_EQ(s, c.out) << c.in;
  }
  QString s = "a - b";
  // The first argument is a set of single characters, not a substring: blank and minus are each
  // removed wherever they stand.
  TqvkCustomStrings::DeleteForbiddenSymbols(" -", s);
  EXPECT_EQ(s, "ab");
  s = "a b";
  TqvkCustomStrings::DeleteForbiddenSymbols("", s);
  EXPECT_EQ(s, "a b");
}

TEST(QvkStrings, CheckPos) {
  // The start value is one that no search returns, so the check shows that pos was written.
  // Positions count from 1, and 0 means not found: in abcb the letter b stands at 2, and at 4 when
  // the search starts from 3.
  int pos = -7;
  EXPECT_TRUE(TqvkCustomStrings::CheckPos("b", "abcb", pos));
  EXPECT_EQ(pos, 2);
  EXPECT_TRUE(TqvkCustomStrings::CheckPos("b", "abcb", pos, 3));
  EXPECT_EQ(pos, 4);
  EXPECT_FALSE(TqvkCustomStrings::CheckPos("x", "abcb", pos));
  EXPECT_EQ(pos, 0);
  EXPECT_FALSE(TqvkCustomStrings::CheckPos("b", "abcb", pos, 9));
  EXPECT_EQ(pos, 0);
}

TEST(QvkStrings, PlatformRulesAndMessagesStay) {
  TqvkStrings l;
  l.SetSorted(true);
  l.SetDuplicates(TDuplicates::dupError);
  l.Add("b");
  try {
    l.Insert(0, "a");
    // Reached only if Insert returns normally, which would mean that a sorted list accepted a line
    // at a place chosen by the caller.
    ADD_FAILURE();
  } catch (const EStringListError &e) {
    EXPECT_STREQ(e.what(), "Operation not allowed on sorted list");
  }
  try {
    // The list compares without case by default, so B is a duplicate of b.
    l.Add("B");
    ADD_FAILURE();
  } catch (const EStringListError &e) {
    EXPECT_STREQ(e.what(), "String list does not allow duplicates");
  }
}

TEST(QvkStrings, AssignCopiesSettingsAndNeverSharesOwnedObjects) {
  TTestObjectStrings src;
  src.SetTrimText(true);
  src.SetCaseSensitive(true);
  src.AddObject("a", new TTestLineObject);
  TqvkStrings dst;
  dst.Assign(src);
  EXPECT_TRUE(dst.TrimText());
  EXPECT_TRUE(dst.CaseSensitive());
  EXPECT_TRUE(dst.OwnsObjects());
  EXPECT_EQ(Lines(dst), QStringList({"a"}));
  EXPECT_EQ(dst.GetObject(0), nullptr); // both would free it otherwise

  TqvkStrings loose; // not owning: objects are shared as references
  // This object lives on the stack, so neither list may own it; an owning list would try to free
  // it.
  TTestLineObject shared;
  loose.AddObject("x", &shared);
  TqvkStrings dst2;
  dst2.Assign(loose);
  EXPECT_EQ(dst2.GetObject(0), &shared);
}

// ---------------------------------------------------------------------------------------------
// Name/value lists

TEST(QvkNameValueList, EachNameOnce) {
  TqvkCustomNameValueList l;
  EXPECT_EQ(l.Add("a=1"), 0);
  // A known name has its line replaced in place, so the index of the existing line comes back. A
  // result of -1 means that no line holds the name afterwards, whether it was removed or never
  // taken.
  EXPECT_EQ(l.Add("a=2"), 0);
  EXPECT_EQ(Lines(l), QStringList({"a=2"}));
  EXPECT_EQ(l.Add("b=3"), 1);
  EXPECT_EQ(l.Add("A="), -1); // removes a (case-insensitive)
  EXPECT_EQ(Lines(l), QStringList({"b=3"}));
  EXPECT_EQ(l.Add("b"), -1);
  EXPECT_EQ(l.Add("=x"), -1);
  EXPECT_EQ(l.Add(""), -1);
  EXPECT_EQ(l.Add("c="), -1); // unknown name with empty value: nothing
  EXPECT_EQ(Lines(l), QStringList({"b=3"}));

  l.Put(7, "d=4"); // the index is not used
  // Insert follows the same rule as Add: e is new and goes to the end despite index 0, and b=6
  // then replaces the line b already has.
  l.Insert(0, "e=5");
  l.Insert(0, "b=6");
  EXPECT_EQ(Lines(l), QStringList({"b=6", "d=4", "e=5"}));
  l.SetValues("d", "");
  l.SetValues("f", "7");
  EXPECT_EQ(Lines(l), QStringList({"b=6", "e=5", "f=7"}));
}

// Adding lines in one go ends as adding them one at a time does: a name replaces its line in
// place, an empty value removes it, a name removed and given again goes to the end, names compare
// without case, lines without a name are left out; with lines there already, and with many.
TEST(QvkNameValueList, AddLinesEndsAsAddOneAtATime) {
  // Each pair holds the starting lines and the lines to add. In the third, y=3 replaces y=2, x=
  // removes x, z=4 is appended and X=5 comes back at the end, while the other lines change
  // nothing; the result is y=3, z=4, X=5. In the last, k: and k are different names although one
  // begins with the other.
  const QList<QPair<QStringList, QStringList>> cases = {
      {{}, {"a=1", "b=2", "A=3", "c=4"}},
      {{}, {"a=1", "b=2", "a=", "c=3", "A=4", "b="}},
      {{"x=1", "y=2"}, {"y=3", "x=", "z=4", "X=5", "=6", "noname", "", "w="}},
      {{"x=1"}, {"x=", "x="}},
      {{}, {QString::fromUtf8("Ж=1"), QString::fromUtf8("ж=2"), "k:=3", "k:=", "k=7"}},
  };
  // The expected result is not written out: adding with Add() line by line is the reference, and
  // EachNameOnce pins down that behaviour with fixed values.
  auto check = [](const QStringList &aStart, const QStringList &aLines) {
    TqvkCustomNameValueList one, all;
    for (const QString &l : aStart) {
      one.Add(l);
      all.Add(l);
    }
    for (const QString &l : aLines) one.Add(l);
    all.AddLines(aLines);
    EXPECT_EQ(Lines(all), Lines(one)) << aLines.join(' ').toStdString();
  };
  for (const auto &c : cases) check(c.first, c.second);
  // Many lines of few names, in a fixed pseudo-random order.
  QStringList many;
  quint32 seed = 12345;
  for (int i = 0; i < 2000; ++i) {
    // Unsigned arithmetic wraps at 32 bits by definition, so the sequence is the same on every
    // platform and a failure can be repeated.
    seed = seed * 1103515245u + 12345u;
    // The name and value come from higher bits because the low bits of such a generator repeat in
    // short cycles. There are 40 names and 4 values; value 0 is written as an empty text, so N5=
    // removes a line and about a quarter of the lines are removals.
    const int name = int((seed >> 16) % 40), value = int((seed >> 8) % 4);
    many << QStringLiteral("%1%2=%3").arg(name % 2 ? "N" : "n").arg(name).arg(value ? QString::number(value) : QString());
  }
  // The loop writes odd names with N and even ones with n, so n3 and N8 here have the other case
  // and are matched only by a comparison without case.
  check({"n3=x", "N8=y"}, many);
}

TEST(QvkNameValueList, CheckNameValue) {
  TqvkCustomNameValueList l;
  l.Add("a=1");
  struct {
    const char *s;
    bool result;
    int index;
  } cases[] = {{"", false, -1}, {"x", false, -1}, {"=1", false, -1}, {"a=", false, 0},
               {"a=2", true, 0}, {"b=2", true, -1}, {"b=", false, -1}};
  for (auto &c : cases) {
    int index = 99;
    EXPECT_EQ(l.CheckNameValue(c.s, index), c.result) << c.s;
    EXPECT_EQ(index, c.index) << c.s;
  }
}

TEST(QvkNameValueList, QueryParameterTrimming) {
  TqvkCustomNameValueList l;
  l.SetLineBreak("&");
  l.SetTrimSymbols("&");
  l.SetTrimText(true);
  // The outer separators are trimmed before the text is split, and Text() writes none after the
  // last line, so a query string survives the round trip without stray separators.
  l.SetText("&a=1&b=2&");
  EXPECT_EQ(Lines(l), QStringList({"a=1", "b=2"}));
  EXPECT_EQ(l.Text(), "a=1&b=2");

  // Symbols are cut from the ends first and blanks after them, once each. For "&a &" this gives "a
  // " and then a; for " &a& " the blanks shield the symbols, so &a& remains. A text made only of
  // trim symbols is left as it is.
  struct {
    const char *in, *out;
  } cases[] = {{"&&", "&&"}, {"&", "&"}, {"&a&", "a"}, {"&&a=1&&", "a=1"}, {" &a& ", "&a&"},
               {"&a &", "a"}, {"", ""}, {"a", "a"}};
  for (auto &c : cases) {
    QString s = c.in;
    l.TrimLine(s);
    EXPECT_EQ(s, c.out) << c.in;
  }
}

TEST(QvkNameValueList, SetTrimSymbolsTrimsAgain) {
  TqvkCustomNameValueList l;
  l.SetLineBreak("&");
  l.SetTrimText(true);
  l.SetText("a=1&b=2");
  // Trimming is on, but without trim symbols only blanks and control characters go, so the closing
  // separator stays until the symbols are set.
  EXPECT_EQ(l.Text(), "a=1&b=2&");
  l.SetTrimSymbols("&");
  EXPECT_EQ(l.Text(), "a=1&b=2");
  EXPECT_EQ(Lines(l), QStringList({"a=1", "b=2"}));
}

TEST(QvkNameValueList, ModifierTemplates) {
  // A null expectation skips that direction. Every %v is replaced by the value, and %%v stands for
  // a literal %v. A template without a placeholder replaces the text by itself, an empty template
  // leaves it alone, and an empty value is not wrapped.
  struct {
    const char *mod, *in, *to, *from;
  } cases[] = {
      {"x_%v_y", "abc", "x_abc_y", nullptr},
      {"x_%v_y", "x_abc_y", nullptr, "abc"},
      {"%v%v", "ab", "abab", nullptr},
      {"pre%%v%v", "z", "pre%vz", nullptr},
      {"pre%%v%v", "pre%vz", nullptr, "z"},
      {"fixed", "abc", "fixed", "fixed"},
      {"a%%vb", "q", "a%vb", "a%vb"},
      {"", "abc", "abc", "abc"},
      {"<%v>", "", "", ""},
      {"<%v>", "x", "<x>", ""}, // the tail is cut by its length
      {"[%v]", "ab]", nullptr, "ab"},
  };
  for (auto &c : cases) {
    if (c.to) {
      QString s = c.in;
      TqvkCustomNameValueList::StringModifierTo(c.mod, s);
      EXPECT_EQ(s, c.to) << c.mod << " " << c.in;
    }
    if (c.from) {
      // Both functions change the string in place, so each direction starts from a fresh copy of
      // the input. Going back, the head is removed only if it matches, while the tail goes by
      // length: "ab]" with [%v] still gives ab.
      QString s = c.in;
      TqvkCustomNameValueList::StringModifierFrom(c.mod, s);
      EXPECT_EQ(s, c.from) << c.mod << " " << c.in;
    }
  }
}

TEST(QvkNameValueList, NamesAndValuesThroughModifiers) {
  TqvkCustomNameValueList l;
  EXPECT_EQ(l.ValuesEx("a"), "");
  l.SetValuesEx("a", "1"); // no modifiers: plain access
  EXPECT_EQ(Lines(l), QStringList({"a=1"}));
  l.SetNamesModifier("p.%v");
  l.SetValuesModifier("[%v]");
  // Both templates apply on writing, so b and 2 are stored as p.b=[2], and the Ex readers take the
  // wrapping off again. Line a=1 was written before the templates were set and keeps its plain
  // form.
  l.SetValuesEx("b", "2");
  EXPECT_EQ(l.Get(1), "p.b=[2]");
  EXPECT_EQ(l.NamesEx(1), "b");
  EXPECT_EQ(l.ValuesEx("b"), "2");
  l.SetValuesEx("b", ""); // an empty value is not templated, so the name goes
  EXPECT_EQ(Lines(l), QStringList({"a=1"}));

  TqvkCustomNameValueList copy;
  copy.Assign(l);
  EXPECT_EQ(copy.NamesModifier(), "p.%v");
  EXPECT_EQ(copy.ValuesModifier(), "[%v]");
}

// ---------------------------------------------------------------------------------------------
// Column lists

TEST(QvkColumnList, DefaultSeparators) {
  TqvkColumnList l;
  EXPECT_EQ(l.ColumnSeparator(), QChar('\t'));
  EXPECT_EQ(l.CellNameValueSeparator(), QChar('='));
  EXPECT_FALSE(l.HasRowNames());
  l.Add("a=1\tb=2");
  EXPECT_EQ(l.GetCellCount(0), 2);
  EXPECT_EQ(l.GetCellNameValue(0, "B"), "2");
  EXPECT_EQ(l.GetName(0), "a");
  l.SetCellNameValue(0, "c", "3");
  EXPECT_EQ(l.Get(0), "a=1\tb=2\tc=3");
  // Writing a value keeps the name of the cell, and writing a name keeps its value; the other
  // cells of the row are not touched.
  l.SetCellValue(0, 0, "9");
  EXPECT_EQ(l.Get(0), "a=9\tb=2\tc=3");
  l.SetCellNameValue(0, "B", "7");
  EXPECT_EQ(l.Get(0), "a=9\tb=7\tc=3");
  l.SetCellName(0, 2, "d");
  EXPECT_EQ(l.Get(0), "a=9\tb=7\td=3");
  QString name;
  EXPECT_FALSE(l.CheckName(0, name)); // no row names with these separators
}

TEST(QvkColumnList, EqualValueInOtherCaseIsNotRewritten) {
  TqvkColumnList l;
  l.Add("a=x");
  // Without case, A finds the cell a and X equals its value x, so nothing is written and the old
  // spelling stays.
  l.SetCellNameValue(0, "A", "X");
  EXPECT_EQ(l.Get(0), "a=x");
  l.SetCaseSensitive(true);
  l.SetCellNameValue(0, "A", "X"); // a new name now
  EXPECT_EQ(l.Get(0), "a=x\tA=X");
}

TEST(QvkColumnList, RowNameMode) {
  TqvkColumnList l;
  // With a blank as the name/value separator, the text before the first blank is the row name.
  // Cells are counted after it, so PIN=1 is cell 0.
  l.SetNameValueSeparator(' ');
  ASSERT_TRUE(l.HasRowNames());
  l.Add("USER PIN=1\tName=U1");
  EXPECT_EQ(l.GetCell(0, 0), "PIN=1");
  EXPECT_EQ(l.GetCellCount(0), 2);
  EXPECT_EQ(l.GetName(0), "USER");
  EXPECT_EQ(l.GetCellName(0, 1), "Name");
  EXPECT_EQ(l.GetCellValue(0, 1), "U1");
  QString name;
  EXPECT_TRUE(l.CheckName(0, name));
  EXPECT_EQ(name, "USER");

  auto row = l.RowAsStrings(0);
  ASSERT_TRUE(row);
  EXPECT_EQ(Lines(*row), QStringList({"PIN=1", "Name=U1"}));
  // The returned list divides its lines at the = used for cells, not at the blank that separates
  // row names in l, so Name can be looked up directly.
  EXPECT_EQ(row->Values("Name"), "U1");
  EXPECT_EQ(l.RowAsStrings(1), nullptr);

  l.SetCell(0, 0, "PIN=2");
  EXPECT_EQ(l.Get(0), "USER PIN=2\tName=U1");
  EXPECT_TRUE(l.DeleteCell(0, 0));
  EXPECT_EQ(l.Get(0), "USER Name=U1");
  // The deletion moved Name=U1 from cell 1 to cell 0, so no cell 1 is left. The separator went
  // with the deleted cell.
  EXPECT_FALSE(l.DeleteCell(0, 1));
  EXPECT_FALSE(l.DeleteCell(3, 0));
  l.SetName(0, "OPLOG");
  EXPECT_EQ(l.Get(0), "OPLOG Name=U1");

  l.Add("USER "); // a row name without cells
  EXPECT_EQ(l.GetCellCount(1), 0);
  // Setting by name does not fill a row that has no cells; SetCell below does create the first
  // one.
  l.SetCellNameValue(1, "PIN", "3");
  EXPECT_EQ(l.Get(1), "USER ");
  l.SetCell(1, 0, "PIN=3");
  EXPECT_EQ(l.Get(1), "USER PIN=3");
  l.Add("PIN=4\tName=A B"); // no row name: the later blank belongs to a cell
  EXPECT_EQ(l.GetCell(2, 0), "PIN=4");
  EXPECT_EQ(l.GetCellValue(2, 1), "A B");
  EXPECT_EQ(l.GetName(2), "PIN=4\tName=A"); // the name as the platform list sees it
  // SetName replaces everything up to the first blank, even where that blank lies inside a cell.
  // The text PIN=4, the tab and Name=A are therefore all replaced, and only B remains after the
  // new name.
  l.SetName(2, "USER");
  EXPECT_EQ(l.Get(2), "USER B");
}

TEST(QvkColumnList, SplittingRules) {
  TqvkColumnList l;
  l.Add("a=1\t");      // 0: no empty last cell
  l.Add("");           // 1: no cells
  l.Add("\t\tx");      // 2: empty cells count
  l.Add("a=b=c\tnoeq"); // 3: only the first cell separator divides
  EXPECT_EQ(l.GetCellCount(0), 1);
  EXPECT_EQ(l.GetCellCount(1), 0);
  EXPECT_EQ(l.GetCellCount(2), 3);
  // A row that does not exist gives -1, which keeps it apart from an existing row without cells,
  // which gives 0.
  EXPECT_EQ(l.GetCellCount(9), -1);
  EXPECT_EQ(l.GetCellCount(-1), -1);
  EXPECT_EQ(l.GetCellName(3, 0), "a");
  EXPECT_EQ(l.GetCellValue(3, 0), "b=c");
  EXPECT_EQ(l.GetCellName(3, 1), "");
  // A cell without a separator is all value and has an empty name.
  EXPECT_EQ(l.GetCellValue(3, 1), "noeq");
  EXPECT_EQ(l.GetCell(3, 2), "");
  EXPECT_EQ(l.GetCell(9, 0), "");
  QStringList names, values;
  ASSERT_TRUE(l.GetCells(3, names, values));
  EXPECT_EQ(names, QStringList({"a", ""}));
  EXPECT_EQ(values, QStringList({"b=c", "noeq"}));
  EXPECT_FALSE(l.GetCells(4, names, values));
  // Read as named alike: the values only when the names are exactly these, in this order.
  struct TNamed {
    int Row;
    QStringList Names;
    bool Same;
  } named[] = {
      {3, {"a", ""}, true},   {3, {"a"}, false},       {3, {"a", "", "c"}, false}, {3, {"A", ""}, false},
      {3, {"", "a"}, false},  {0, {"a"}, true},        {1, {"a"}, false},          {9, {"a"}, false},
      {-1, {"a"}, false},     {3, {}, false},
  };
  for (const TNamed &c : named) {
    // The old entry must not survive a successful call: v is compared with what GetCells reads for
    // the same row.
    QStringList v{"stale"};
    EXPECT_EQ(l.GetCellsNamed(c.Row, c.Names, v), c.Same) << c.Row << " " << c.Names.join(',').toStdString();
    QStringList n2, v2;
    if (c.Same && l.GetCells(c.Row, n2, v2)) EXPECT_EQ(v, v2) << c.Row;
  }

  l.SetCellNameValue(1, "a", "1"); // an empty row is never filled
  EXPECT_EQ(l.Get(1), "");
  l.SetCellNameValue(9, "a", "1"); // nor a row created
  EXPECT_EQ(l.Count(), 4);

  const int count = l.Count();
  // An index beyond the end appends exactly one row and does not fill the gap: with 4 rows, index
  // 9 creates row 4. The cells before the requested one are created empty, which gives two tabs
  // before x.
  l.SetCell(count + 5, 2, "x");
  ASSERT_EQ(l.Count(), count + 1);
  EXPECT_EQ(l.Get(count), "\t\tx");
  l.SetCell(-1, 0, "y");
  l.SetCell(0, -1, "y");
  EXPECT_EQ(l.Count(), count + 1);
  // Row 0 already ends in one tab. Cells 1 and 2 are made empty so that z becomes cell 3, giving
  // three tabs in all.
  l.SetCell(0, 3, "z");
  EXPECT_EQ(l.Get(0), "a=1\t\t\tz");
}

TEST(QvkColumnList, CellsWithoutNames) {
  TqvkColumnList l;
  l.SetNameValueSeparator('\t');
  l.SetCellNameValueSeparator('\t');
  EXPECT_FALSE(l.CellsHaveNames());
  l.Add("a=1\tb");
  EXPECT_EQ(l.GetCellName(0, 0), "");
  EXPECT_EQ(l.GetCellValue(0, 0), "a=1");
  l.SetCellName(0, 0, "n"); // nothing when cells carry no names
  EXPECT_EQ(l.Get(0), "a=1\tb");
  l.SetCellValue(0, 0, "c=2");
  EXPECT_EQ(l.Get(0), "c=2\tb");
  // With nameless cells there is nothing to match x against, so the name is dropped and the value
  // is appended as a new cell.
  l.SetCellNameValue(0, "x", "v");
  EXPECT_EQ(l.Get(0), "c=2\tb\tv");

  TqvkStrings src;
  src.SetText("p=1\r\nq");
  // Only the value of p=1 is taken, and q, having no name, is taken whole. Both are appended.
  EXPECT_TRUE(l.RowFromStrings(0, &src));
  EXPECT_EQ(l.Get(0), "c=2\tb\tv\t1\tq");

  TqvkColumnList z; // #0 as cell separator: bare values too
  z.SetCellNameValueSeparator(QChar(0));
  EXPECT_FALSE(z.CellsHaveNames());
}

TEST(QvkColumnList, RowFromStrings) {
  TqvkColumnList l;
  l.Add("a=1\tb=2");
  TqvkStrings src;
  src.SetText("c=3\r\nA=5\r\nnovalue");
  // A=5 finds a without case and changes its value but not its spelling. c is new and is appended,
  // and a line without a name becomes a cell with an empty name, hence =novalue.
  EXPECT_TRUE(l.RowFromStrings(0, &src));
  EXPECT_EQ(l.Get(0), "a=5\tb=2\tc=3\t=novalue");
  EXPECT_FALSE(l.RowFromStrings(1, &src));
  EXPECT_FALSE(l.RowFromStrings(0, nullptr));
  TqvkStrings empty;
  // An empty source counts as success and changes nothing; false is returned for a missing row or
  // a null list.
  EXPECT_TRUE(l.RowFromStrings(0, &empty));
  EXPECT_EQ(l.Get(0), "a=5\tb=2\tc=3\t=novalue");
}

TEST(QvkColumnList, RowAsStringsIntoCallersList) {
  TqvkColumnList l;
  l.Add("a=1\tb=2\t");
  TqvkStrings dest;
  dest.Add("old");
  EXPECT_FALSE(l.RowAsStrings(5, dest));
  EXPECT_EQ(Lines(dest), QStringList({"old"}));
  ASSERT_TRUE(l.RowAsStrings(0, dest));
  EXPECT_EQ(Lines(dest), QStringList({"a=1", "b=2"}));
  // The caller's list is changed in more than its lines: its line break becomes the column
  // separator, so its Text() joins the cells with tabs from then on.
  EXPECT_EQ(dest.LineBreak(), "\t");
}

TEST(QvkColumnList, TrimTextHasNoEffect) {
  TqvkColumnList l;
  // Trimming as TqvkStrings does it would take away the leading blanks and the closing tab and
  // blank, which are cell content and a separator here.
  l.SetTrimText(true);
  l.SetText("  a=1\t \r\n");
  EXPECT_EQ(Lines(l), QStringList({"  a=1\t "}));
  EXPECT_EQ(l.Text(), "  a=1\t \r\n");
}

// ---------------------------------------------------------------------------------------------
// Alias tables

TEST(QvkStructAliases, ReplaceBothWays) {
  TqvkCustomStructAliases t;
  EXPECT_TRUE(t.OwnsObjects());
  EXPECT_FALSE(t.CaseSensitive());
  // A table line reads alias=structure name. ReplaceAlias searches the right side and returns the
  // left, and ReplaceStruct goes the other way.
  t.Add("Card=CardNo");
  QString name, value;
  EXPECT_TRUE(TqvkCustomStructAliases::ReplaceAlias(&t, "cardno", "7", name, value));
  EXPECT_EQ(name, "Card");
  EXPECT_EQ(value, "7");
  // Without a match the result is false, but name and value still receive the inputs, so a caller
  // can use the outputs either way.
  EXPECT_FALSE(TqvkCustomStructAliases::ReplaceAlias(&t, "Name", "x", name, value));
  EXPECT_EQ(name, "Name");
  EXPECT_EQ(value, "x");
  EXPECT_TRUE(TqvkCustomStructAliases::ReplaceStruct(&t, "CARD", "5", name, value));
  EXPECT_EQ(name, "CardNo");
  EXPECT_EQ(value, "5");
  // Inputs and outputs may be the same strings.
  name = "CARDNO";
  value = "9";
  // The inputs refer to the same strings as the outputs, so the function must not overwrite one
  // while it still needs to read it.
  EXPECT_TRUE(TqvkCustomStructAliases::ReplaceAlias(&t, name, value, name, value));
  EXPECT_EQ(name, "Card");
  EXPECT_EQ(value, "9");
}

TEST(QvkStructAliases, SeparatorInsideNames) {
  TqvkCustomStructAliases t;
  // The alias search compares the part before the first separator, while the structure search
  // matches the end of the line after a separator. So A finds B=C, C finds A=B, and B alone is no
  // alias.
  t.Add("A=B=C");
  QString out = "untouched";
  EXPECT_EQ(TqvkCustomStructAliases::FindStructName(&t, "A", out), 0);
  EXPECT_EQ(out, "B=C");
  EXPECT_EQ(TqvkCustomStructAliases::FindAliasName(&t, "C", out), 0);
  EXPECT_EQ(out, "A=B");
  out = "untouched";
  EXPECT_EQ(TqvkCustomStructAliases::FindStructName(&t, "B", out), -1);
  // The Find functions leave the output alone when nothing matches, unlike the Replace functions,
  // which copy the input into it.
  EXPECT_EQ(out, "untouched");
  QString n, v;
  EXPECT_TRUE(TqvkCustomStructAliases::GetNameValue(&t, 0, n, v));
  EXPECT_EQ(n, "A");
  EXPECT_EQ(v, "B=C");
  EXPECT_FALSE(TqvkCustomStructAliases::GetNameValue(&t, 1, n, v));
}

TEST(QvkStructAliases, AbsentEmptyAndCaseSensitiveTables) {
  QString out = "u", value;
  EXPECT_EQ(TqvkCustomStructAliases::FindStructName(nullptr, "A", out), -1);
  EXPECT_EQ(TqvkCustomStructAliases::FindAliasName(nullptr, "A", out), -1);
  EXPECT_FALSE(TqvkCustomStructAliases::ReplaceAlias(nullptr, "A", "1", out, value));
  EXPECT_EQ(out, "A");
  EXPECT_TRUE(TqvkCustomStructAliases::IsCaseSensitive(nullptr));
  TqvkCustomStructAliases empty;
  EXPECT_FALSE(TqvkCustomStructAliases::ReplaceStruct(&empty, "A", "1", out, value));
  EXPECT_EQ(out, "A");
  QString n, v;
  EXPECT_FALSE(TqvkCustomStructAliases::GetNameValue(&empty, 0, n, v));

  TStringList plain; // any list of such lines serves as a table
  plain.Add("Idx=Index");
  plain.SetCaseSensitive(true);
  EXPECT_TRUE(TqvkCustomStructAliases::IsCaseSensitive(&plain));
  EXPECT_EQ(TqvkCustomStructAliases::FindAliasName(&plain, "index", out), -1);
  EXPECT_EQ(TqvkCustomStructAliases::FindAliasName(&plain, "Index", out), 0);
  EXPECT_EQ(out, "Idx");
}

TEST(QvkStructAliases, EventsConvertNameAndValue) {
  TqvkCustomStructAliases t;
  // Events receive name and value by reference and change them in place.
  auto upper = [](QString &n, QString &v) {
    n = n.toUpper();
    v = v.toUpper();
  };
  auto strip = [](QString &, QString &v) { v.remove("ZK-"); };
  // The first function runs in ReplaceAlias and the second in ReplaceStruct; an empty one means
  // that direction only replaces the name.
  EXPECT_EQ(t.Add("SN", "~SerialNumber", upper), 0);
  EXPECT_EQ(t.Add("OptionValue", "OptionValue", {}, strip), 1);
  EXPECT_EQ(t.Add("Idx", "Index", {}, {}), 2);
  EXPECT_NE(t.GetObject(0), nullptr);
  EXPECT_NE(t.GetObject(1), nullptr);
  EXPECT_EQ(t.GetObject(2), nullptr); // no events, no item

  QString n, v;
  EXPECT_TRUE(TqvkCustomStructAliases::ReplaceAlias(&t, "~serialnumber", "ab12", n, v));
  EXPECT_EQ(n, "SN");
  EXPECT_EQ(v, "AB12");
  EXPECT_TRUE(TqvkCustomStructAliases::ReplaceStruct(&t, "optionvalue", "ZK-F22", n, v));
  EXPECT_EQ(n, "OptionValue");
  EXPECT_EQ(v, "F22");
  EXPECT_TRUE(TqvkCustomStructAliases::ReplaceAlias(&t, "optionvalue", "ZK-F22", n, v));
  EXPECT_EQ(v, "ZK-F22"); // only OnToAlias is set on that line
  EXPECT_TRUE(TqvkCustomStructAliases::ReplaceAlias(&t, "INDEX", "x", n, v));
  EXPECT_EQ(n, "Idx");
  EXPECT_EQ(v, "x");
}

TEST(QvkStructAliases, AssignGivesTheCopyItsOwnItems) {
  // The copy outlives the source, which is destroyed at the end of the inner block. The lookup
  // after it therefore works only if the copied item has its own event.
  auto copy = std::make_unique<TqvkCustomStructAliases>();
  {
    TqvkCustomStructAliases src;
    src.Add("SN", "SN", [](QString &n, QString &v) { v = v.toUpper(); });
    src.Add("Card=CardNo");
    copy->Assign(src);
    ASSERT_EQ(copy->Count(), 2);
    EXPECT_NE(copy->GetObject(0), nullptr);
    EXPECT_NE(copy->GetObject(0), src.GetObject(0));
    EXPECT_EQ(copy->GetObject(1), nullptr);
  }
  QString n, v;
  EXPECT_TRUE(TqvkCustomStructAliases::ReplaceAlias(copy.get(), "sn", "ab", n, v));
  EXPECT_EQ(v, "AB");
  EXPECT_TRUE(copy->OwnsObjects());
}

// ---------------------------------------------------------------------------------------------
// Rule lists

TEST(QvkRegExpList, LinesAreRulesWithItems) {
  TqvkCustomRegExpList l;
  EXPECT_TRUE(l.OwnsObjects());
  EXPECT_EQ(l.Add("GET "), 0);
  EXPECT_EQ(l.Add("GET "), -1);
  EXPECT_EQ(l.Add("get "), -1); // the list compares without case
  EXPECT_EQ(l.Add(""), -1);
  EXPECT_EQ(l.Add("POST "), 1);
  // A valid, new rule goes to the requested place. The two calls after it change nothing: index 9
  // lies beyond the end, and POST is already in the list.
  l.Insert(0, "PUT ");
  l.Insert(9, "HEAD ");
  l.Insert(0, "POST ");
  ASSERT_EQ(Lines(l), QStringList({"PUT ", "GET ", "POST "}));
  // Every line has an item that points back to this list and reads its rule from the line, so the
  // item and the line cannot differ.
  for (int i = 0; i < l.Count(); ++i) {
    ASSERT_NE(l.GetItem(i), nullptr);
    EXPECT_EQ(l.GetItem(i)->Parent(), &l);
    EXPECT_EQ(l.GetItem(i)->RegExp(), l.Get(i));
    EXPECT_EQ(l.RegExp(i), l.Get(i));
  }
  EXPECT_EQ(l.GetItem(3), nullptr);

  TqvkCustomRegExpItem *get = l.GetItem(1);
  get->SetRegExp("GET /");
  EXPECT_EQ(l.Get(1), "GET /");
  get->SetRegExp("PUT "); // a duplicate is refused, the line stays
  EXPECT_EQ(l.Get(1), "GET /");
  l.Put(1, "");
  EXPECT_EQ(l.Get(1), "GET /");
  l.SetRegExp(1, "OPTIONS ");
  EXPECT_EQ(get->RegExp(), "OPTIONS ");
  EXPECT_EQ(l.GetItem(1), get); // the item stays with its line
  EXPECT_EQ(l.SetByItem(get, "X"), 1);
  EXPECT_EQ(l.GetByItem(get), "X");
  EXPECT_EQ(l.GetRegExp(get), "X");

  TqvkCustomRegExpItem loose;
  EXPECT_EQ(loose.RegExp(), "");
  EXPECT_EQ(l.SetByItem(&loose, "Y"), -1);
  EXPECT_EQ(l.GetByItem(&loose), "");

  // The list owns its items, so get must not be used once its line is deleted.
  l.DeleteByItem(get);
  EXPECT_EQ(Lines(l), QStringList({"PUT ", "POST "}));
  l.DeleteByItem(&loose);
  EXPECT_EQ(l.Count(), 2);
}

TEST(QvkRegExpList, PutObjectTakesOnlyRuleItems) {
  TqvkCustomRegExpList l;
  l.Add("a");
  TqvkCustomRegExpItem *old = l.GetItem(0);
  TTestLineObject foreign;
  // An object that is not a rule item is refused and the line keeps its item. That matters here
  // because foreign is on the stack and the list owns what it accepts.
  l.PutObject(0, &foreign);
  EXPECT_EQ(l.GetItem(0), old);
  l.PutObject(0, old); // the same item again is kept, not freed
  EXPECT_EQ(l.GetItem(0), old);
  // The list takes ownership, so the test does not delete fresh. After this call old has been
  // replaced and must not be used.
  auto *fresh = new TqvkCustomRegExpItem;
  l.PutObject(0, fresh);
  EXPECT_EQ(l.GetItem(0), fresh);
  EXPECT_EQ(fresh->Parent(), &l);
  EXPECT_EQ(fresh->RegExp(), "a");
  // AddObject also goes through the single insertion step.
  auto *other = new TqvkCustomRegExpItem;
  l.AddObject("b", other);
  EXPECT_EQ(other->Parent(), &l);
}

TEST(QvkRegExpList, CompareSearchesTheBuffer) {
  TqvkCustomRegExpList l;
  // The question mark makes the a before it optional, so the rule matches cdata as well as cdta.
  l.Add("cda?ta");
  l.Add("^GET ");
  l.Add("a.b");
  l.Add(QString::fromUtf8("Прибор"));
  const QByteArray buf("POST /iclock/cdata?SN=1 HTTP/1.1");
  TqvkCustomRegExpItem *cdata = l.GetItem(0);
  EXPECT_FALSE(cdata->Compare(buf.constData(), 0));
  EXPECT_FALSE(cdata->Compare(buf.constData(), -1));
  EXPECT_TRUE(cdata->Compare(buf.constData(), buf.size()));
  // The first 16 bytes end in "cda", so the rest of the match lies beyond the given length
  // although it is in the buffer.
  EXPECT_FALSE(cdata->Compare(buf.constData(), 16)); // only the first aLen bytes
  int index = 7;
  EXPECT_TRUE(cdata->Compare(buf.constData(), buf.size(), index));
  EXPECT_EQ(index, 0);
  // The rule is anchored to the start of the buffer, which begins with POST. A failed comparison
  // sets index to -1, a successful one to the index of the item's line.
  EXPECT_FALSE(l.GetItem(1)->Compare(buf.constData(), buf.size(), index));
  EXPECT_EQ(index, -1);
  EXPECT_TRUE(l.GetItem(2)->Compare("a\nb", 3)); // '.' takes line breaks too
  // The buffer holds bytes in the ANSI code page while the rule is Unicode text, so the two match
  // only when they are brought to the same encoding.
  const QByteArray ansi = CodePage::StringToAnsi(QString::fromUtf8("Ответ: Прибор 5"));
  EXPECT_TRUE(l.GetItem(3)->Compare(ansi.constData(), ansi.size()));
  // The literal is split because c is a hex digit and would otherwise be read as part of \xff. The
  // length 7 is given explicitly since the data starts with a zero byte.
  const QByteArray binary("\x00\xff" "cdata", 7);
  EXPECT_TRUE(cdata->Compare(binary.constData(), binary.size()));

  TqvkCustomRegExpItem loose; // no line, no rule
  EXPECT_FALSE(loose.Compare(buf.constData(), buf.size()));
}

TEST(QvkRegExpList, InvalidExpressionIsAVisibleResult) {
  TqvkCustomRegExpList l;
  // The list accepts the broken expression as a line; the error shows only when it is used. The
  // text compared below is identical to the rule, so a plain text search would have matched it.
  l.Add("(unclosed");
  QString error;
  int index = 3;
  EXPECT_FALSE(l.GetItem(0)->Compare("(unclosed", 9, index, &error));
  EXPECT_EQ(index, -1);
  EXPECT_FALSE(error.isEmpty());
  EXPECT_EQ(qvkRegExpSearch("(unclosed", "x", 1), TqvkRegExpMatch::rmError);
  EXPECT_EQ(qvkRegExpSearch("x", "x", 1), TqvkRegExpMatch::rmMatch);
  EXPECT_EQ(qvkRegExpSearch("y", "x", 1), TqvkRegExpMatch::rmNoMatch);
  // A null buffer counts as no match even with a length above zero, and is kept apart from the
  // error result.
  EXPECT_EQ(qvkRegExpSearch("y", nullptr, 5), TqvkRegExpMatch::rmNoMatch);
}

TEST(QvkRegExpList, TreesAreCopiedDeeply) {
  auto copy = std::make_unique<TqvkCustomRegExpList>();
  {
    TqvkCustomRegExpList root;
    root.Add("GET ");
    root.Add("POST ");
    // An item hands out an empty sublist before any rule was added to it, so a tree can be built
    // without creating the levels by hand.
    TqvkCustomRegExpList *sub = root.GetItem(0)->List();
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->Count(), 0);
    sub->Add("/");
    sub->GetItem(0)->List()->Add("iclock");
    EXPECT_EQ(sub->GetItem(0)->Parent(), sub);

    // The target starts with a different case setting and a line of its own, so the checks show
    // that Assign replaces both and does not merge.
    copy->SetCaseSensitive(true);
    copy->Add("stale");
    copy->Assign(root);
    EXPECT_FALSE(copy->CaseSensitive());
    ASSERT_EQ(Lines(*copy), QStringList({"GET ", "POST "}));
    TqvkCustomRegExpList *csub = copy->GetItem(0)->List();
    EXPECT_NE(csub, sub);
    EXPECT_EQ(copy->GetItem(0)->Parent(), copy.get());
    ASSERT_EQ(Lines(*csub), QStringList({"/"}));
    // Each copied item must point to the list that holds it in the copy; a parent left over from
    // the source would dangle once root is gone.
    EXPECT_EQ(csub->GetItem(0)->Parent(), csub);
    EXPECT_EQ(Lines(*csub->GetItem(0)->List()), QStringList({"iclock"}));
  }
  // The source is gone; the copy's tree is its own.
  EXPECT_EQ(copy->GetItem(0)->List()->GetItem(0)->List()->Get(0), "iclock");

  // Items outside any list can still hold and copy a subtree.
  TqvkCustomRegExpItem a, b;
  b.List()->Add("x");
  a.Assign(b);
  EXPECT_EQ(Lines(*a.List()), QStringList({"x"}));
  EXPECT_EQ(a.List()->GetItem(0)->Parent(), a.List());
}

