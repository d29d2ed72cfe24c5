/*
 * Checks the translation dictionary TqvkLanguage, the list TqvkLanguageList that holds
 * dictionaries by language name, and the stored JSON form of both. A dictionary entry is one
 * string made of source text, S1 and translation, which the tests build with Entry. The dictionary
 * tests go from insertion rules through lookups to FromObject, which gathers texts from a tree of
 * controls, and ToObject, which swaps them in place. The list tests cover names, ownership, nested
 * JSON and the encoding kept between load and save. Tests share only the constants and helpers at
 * the top, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "codepage.h"
#include "qvkTranslate.h"
#include "test_objects.h"

namespace {

// S1 parts source from translation within an entry. S2 parts entries in the joined text that
// SetText reads and GetNamesText writes.
const QString S1(QChar(1));
const QString S2(QChar(2));

QString Entry(const char *aSource, const char *aTranslation) {
  return QString::fromUtf8(aSource) + S1 + QString::fromUtf8(aTranslation);
}

// Gives an empty array when the file cannot be opened, so a comparison with non-empty expected
// bytes still fails.
QByteArray ReadAll(const QString &aFile) {
  QFile f(aFile);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// ASSERT_TRUE returns from the function it stands in, so this helper must be void, and a failed
// open ends only the helper while the calling test goes on. The destructor closes f, so the bytes
// are written out before the caller loads the file.
void WriteAll(const QString &aFile, const QByteArray &aBytes) {
  QFile f(aFile);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(aBytes);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Dictionary

TEST(QvkLanguage, InsertionKeepsTheInvariants) {
  TqvkLanguage d;
  EXPECT_TRUE(d.CaseSensitive());
  // Add gives the new position or a negative code: -1 for an empty source, -2 for a source already
  // present, -3 for a translation already present. A refused entry takes no position, so the next
  // accepted one gets 1.
  EXPECT_EQ(d.Add(Entry("Файл", "File")), 0);
  EXPECT_EQ(d.Add(Entry("Файл", "Data")), -2);
  EXPECT_EQ(d.Add(Entry("Документ", "File")), -3);
  EXPECT_EQ(d.Add(Entry("", "x")), -1);
  EXPECT_EQ(d.Add(""), -1);
  EXPECT_EQ(d.Add(QString::fromUtf8("Правка")), 1); // one text: source and translation alike
  EXPECT_EQ(d.Get(1), Entry("Правка", "Правка"));
  EXPECT_EQ(d.Add(Entry("Вид", "")), 2); // an empty translation takes the source text
  EXPECT_EQ(d.Get(2), Entry("Вид", "Вид"));
  EXPECT_EQ(d.Add(QString::fromUtf8("файл")), 3); // letter case counts
  // The source text check comes before the translation check.
  EXPECT_EQ(d.Add(Entry("Вид", "File")), -2);

  d.Insert(0, Entry("Окно", "Window"));
  EXPECT_EQ(d.Get(0), Entry("Окно", "Window"));
  d.InsertObject(99, Entry("Справка", "Help"), nullptr); // past the end: appended
  EXPECT_EQ(d.Get(d.Count() - 1), Entry("Справка", "Help"));
  d.Insert(0, Entry("Окно", "Other"));
  // Four accepted Add calls, the insertion at 0 and the append make 6. The second "Окно" repeats a
  // source and is dropped.
  EXPECT_EQ(d.Count(), 6);
  // The platform text assignment goes through the same rules.
  d.SetText(Entry("a", "b") + S2 + Entry("c", "b") + S2 + Entry("a", "d") + S2 + Entry("e", "f"));
  // The six old entries are gone. "c" repeats the translation "b" and the second "a" repeats a
  // source, so two of the four new ones remain.
  EXPECT_EQ(d.ToStringList(), QStringList({Entry("a", "b"), Entry("e", "f")}));
}

TEST(QvkLanguage, Lookups) {
  TqvkLanguage d;
  EXPECT_EQ(d.IndexOfValue("File"), -1);
  EXPECT_EQ(d.GetNamesText(), "");
  d.Add(Entry("Файл", "File"));
  d.Add(Entry("Правка", "Edit"));
  EXPECT_EQ(d.IndexOfValue("Edit"), 1);
  EXPECT_EQ(d.IndexOfValue("edit"), -1);
  // S2 follows the last item too, so a non-empty result ends in a separator.
  EXPECT_EQ(d.GetNamesText(), QString::fromUtf8("Файл") + S2 + QString::fromUtf8("Правка") + S2);
  EXPECT_EQ(d.GetValuesText(), "File" + S2 + "Edit" + S2);
  QString n, v;
  EXPECT_TRUE(d.GetNameValue(1, n, v));
  EXPECT_EQ(n, QString::fromUtf8("Правка"));
  EXPECT_EQ(v, "Edit");
  EXPECT_FALSE(d.GetNameValue(2, n, v));
  EXPECT_FALSE(d.GetNameValue(-1, n, v));

  // Text without S1 serves as source and translation at once. Otherwise the cut is at the first
  // S1, and later ones stay in the translation. An empty source is refused.
  EXPECT_TRUE(d.SplitEntry("abc", n, v));
  EXPECT_EQ(v, "abc");
  EXPECT_FALSE(d.SplitEntry(S1 + "x", n, v));
  EXPECT_TRUE(d.SplitEntry("a" + S1 + "b" + S1 + "c", n, v));
  EXPECT_EQ(v, "b" + S1 + "c");
}

TEST(QvkLanguage, SetTranslate) {
  TqvkLanguage d;
  d.Add(Entry("Файл", "File"));
  d.Add(Entry("Правка", "Edit"));
  // An entry does not clash with itself, so setting the same translation again succeeds. The codes
  // differ from those of Add: -2 here means a position outside the dictionary, while -3 still
  // means a translation held by another entry.
  EXPECT_EQ(d.SetTranslate(0, "File"), 0); // its own translation
  EXPECT_EQ(d.SetTranslate(0, "Edit"), -3);
  EXPECT_EQ(d.SetTranslate(0, ""), -1);
  EXPECT_EQ(d.SetTranslate(2, "x"), -2);
  EXPECT_EQ(d.SetTranslate(-1, "x"), -2);
  EXPECT_EQ(d.SetTranslate(1, "Modify"), 1);
  EXPECT_EQ(d.Get(1), Entry("Правка", "Modify"));
}

TEST(QvkLanguage, FromObjectCollectsTextsOnce) {
  // The controls form a tree: label, button and empty sit under form, and inner sits under button.
  // The texts passed are caption, then hint.
  TTestControl form(nullptr, QString::fromUtf8("Настройки"));
  TTestControl label(&form, QString::fromUtf8("Файл"), QString::fromUtf8("Подсказка"));
  TTestControl button(&form, QString::fromUtf8("Файл"), QString::fromUtf8("Открыть"));
  TTestControl inner(&button, QString::fromUtf8("Внутри"));
  TTestControl empty(&form);
  TqvkLanguage d;
  EXPECT_FALSE(d.FromObject(nullptr, {"Caption"}, true));
  EXPECT_FALSE(d.FromObject(&form, {}, true));
  EXPECT_TRUE(d.FromObject(&form, {"Caption", "Hint", "Fixed", "Tag"}, true));
  // Children from the last to the first; the shared caption once; empty, read-only and
  // non-text properties skipped.
  QStringList sources;
  // A collected text starts out as its own translation, so both halves are equal.
  for (int i = 0; i < d.Count(); ++i) {
    QString n, v;
    d.GetNameValue(i, n, v);
    EXPECT_EQ(n, v);
    sources << n;
  }
  // Traced: form gives its caption, empty gives nothing, button gives caption and hint, its child
  // inner follows, and label adds only its hint because "Файл" is already there.
  EXPECT_EQ(sources, QStringList({QString::fromUtf8("Настройки"), QString::fromUtf8("Файл"),
                                  QString::fromUtf8("Открыть"), QString::fromUtf8("Внутри"),
                                  QString::fromUtf8("Подсказка")}));

  TqvkLanguage top;
  EXPECT_TRUE(top.FromObject(&form, {"Caption"}, false));
  EXPECT_EQ(top.Count(), 1);
  TqvkLanguage exact; // property names compare exactly
  exact.FromObject(&form, {"caption"}, true);
  EXPECT_EQ(exact.Count(), 0);
}

TEST(QvkLanguage, ToObjectTranslatesAndRestores) {
  TTestControl form(nullptr, QString::fromUtf8("Файл"), QString::fromUtf8("Сохранить"));
  TTestControl child(&form, QString::fromUtf8("Файл"));
  TTestControl other(&form, "Unknown");
  // Accel holds a single character, so it is translated through the one-letter entry "Ф" to "F".
  form.SetAccel(QChar(0x0424)); // Ф
  TqvkLanguage d;
  EXPECT_FALSE(d.ToObject(&form, {"Caption"}, true)); // empty dictionary
  d.Add(Entry("Файл", "File"));
  d.Add(Entry("Сохранить", "Save"));
  d.Add(Entry("Ф", "F"));
  EXPECT_FALSE(d.ToObject(nullptr, {"Caption"}, true));
  EXPECT_FALSE(d.ToObject(&form, {}, true));

  // ToObject works as a switch: a value found as a source becomes its translation, and the second
  // call below turns the translation back into its source. Unique sources and unique translations
  // make the way back unambiguous. "Unknown" matches no entry and stays.
  EXPECT_TRUE(d.ToObject(&form, {"Caption", "Hint", "Accel"}, true));
  EXPECT_EQ(form.Caption(), "File");
  EXPECT_EQ(form.Hint(), "Save");
  EXPECT_EQ(form.Accel(), QChar('F'));
  EXPECT_EQ(child.Caption(), "File");
  EXPECT_EQ(other.Caption(), "Unknown");

  EXPECT_TRUE(d.ToObject(&form, {"Caption", "Hint", "Accel"}, true));
  EXPECT_EQ(form.Caption(), QString::fromUtf8("Файл"));
  EXPECT_EQ(form.Hint(), QString::fromUtf8("Сохранить"));
  EXPECT_EQ(form.Accel(), QChar(0x0424));
  EXPECT_EQ(child.Caption(), QString::fromUtf8("Файл"));

  d.ToObject(&form, {"Caption"}, false); // without children only the instance
  EXPECT_EQ(form.Caption(), "File");
  EXPECT_EQ(child.Caption(), QString::fromUtf8("Файл"));
}

TEST(QvkLanguage, CaseInsensitiveDictionaryMatchesAnyCase) {
  TTestControl c(nullptr, "FILE");
  TqvkLanguage d;
  // Set before the entry is added, so that storing and lookup follow the same rule. "FILE" then
  // matches the source "file".
  d.SetCaseSensitive(false);
  d.Add(Entry("file", "Файл"));
  d.ToObject(&c, {"caption"}, false); // property names follow the dictionary's case rule
  EXPECT_EQ(c.Caption(), QString::fromUtf8("Файл"));
}

// ---------------------------------------------------------------------------------------------
// Language list and the ".lng" file

TEST(QvkLanguageList, NamesAndDictionaries) {
  TqvkLanguageList l;
  // A language needs a dictionary: a bare name is refused, and so is an attached object that is
  // not a TqvkLanguage.
  EXPECT_EQ(l.Add("English"), -1);
  l.Insert(0, "English");
  EXPECT_EQ(l.Count(), 0);
  TStringList notALanguage;
  EXPECT_EQ(l.AddObject("English", &notALanguage), -1);

  // The list takes over a dictionary it accepts, so en is not deleted here. A refused one remains
  // with the caller, hence the unique_ptr around en2 and de2.
  auto *en = new TqvkLanguage;
  EXPECT_EQ(l.Add("  English ", en), 0);
  EXPECT_EQ(l.Get(0), "English");
  auto en2 = std::make_unique<TqvkLanguage>();
  EXPECT_EQ(l.Add("ENGLISH", en2.get()), -1); // stays with the caller
  EXPECT_EQ(l.Add("   ", en2.get()), -1);
  // Names are compared trimmed and without regard to letter case, as in Add.
  EXPECT_FALSE(l.IsNewName(" english"));
  EXPECT_TRUE(l.IsNewName("Deutsch"));

  auto *de = new TqvkLanguage;
  l.InsertObject(0, " Deutsch", de);
  EXPECT_EQ(l.ToStringList(), QStringList({"Deutsch", "English"}));
  // Position 5 lies past the end of a two-item list. The dictionary's InsertObject appends in such
  // a case; the list's does not.
  auto de2 = std::make_unique<TqvkLanguage>();
  l.InsertObject(5, "Polski", de2.get()); // outside the list: refused
  EXPECT_EQ(l.Count(), 2);

  TqvkLanguage *found = nullptr;
  EXPECT_TRUE(l.Check(" english ", found));
  EXPECT_EQ(found, en);
  // Preset to a known value to show that a failed Check leaves its output argument alone.
  found = de;
  EXPECT_FALSE(l.Check("Polski", found));
  EXPECT_EQ(found, de);
  EXPECT_EQ(l.Get("DEUTSCH"), de);
  EXPECT_EQ(l.Get("x"), nullptr);
}

TEST(QvkLanguageList, EmptyDictionaryFile) {
  TqvkLanguageList l;
  l.Add("English", new TqvkLanguage);
  // The dictionary under Object keeps its entries as JSON text in a Content string, and the list's
  // own Content wraps that text again, so quotes gain a level of escaping with each layer.
  const QByteArray expected =
      R"({"Content":"{\"0\":{\"String\":\"English\",\"Object\":{\"Content\":\"{}\"}}}"})";
  EXPECT_EQ(l.SaveToStream(), expected);
  TqvkLanguageList empty;
  EXPECT_EQ(empty.SaveToStream(), QByteArray(R"({"Content":"{}"})"));
}

TEST(QvkLanguageList, ThreeNestedLayers) {
  TqvkLanguageList l;
  auto *en = new TqvkLanguage;
  en->Add(Entry("Файл", "File"));
  l.Add("English", en);
  const QString expected = QString::fromUtf8(
      R"({"Content":"{\"0\":{\"String\":\"English\",\"Object\":{\"Content\":\"{\\\"0\\\":{\\\"String\\\":\\\"Файл\\\\u0001File\\\"}}\"}}}"})");
  EXPECT_EQ(l.AsJSON(), expected);
  // A new list is saved in the ANSI code page, without a byte-order mark or a line break.
  EXPECT_EQ(l.SaveToStream(), CodePage::StringToAnsi(expected));

  TqvkLanguageList back;
  back.LoadFromStream(l.SaveToStream());
  ASSERT_EQ(back.ToStringList(), QStringList({"English"}));
  TqvkLanguage *d = back.Get("English");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->ToStringList(), QStringList({Entry("Файл", "File")}));
  EXPECT_EQ(back.Encoding(), TTextEncoding::teAnsi);
}

TEST(QvkLanguageList, FileKeepsTheEncodingItWasLoadedIn) {
  QTemporaryDir dir;
  const QString file = dir.filePath("GXServer.lng");
  TqvkLanguageList l;
  auto *en = new TqvkLanguage;
  en->Add(Entry("Открыть", "Open"));
  // The CR LF inside these texts must come back unchanged after loading.
  en->Add(Entry("Строка\r\nвторая", "Line\r\ntwo"));
  l.Add("English", en);
  auto *de = new TqvkLanguage;
  de->Add(Entry("Открыть", "Öffnen"));
  l.Add("Deutsch", de);
  const QString json = l.AsJSON();

  WriteAll(file, QByteArray("\xEF\xBB\xBF") + json.toUtf8());
  TqvkLanguageList utf8;
  QString error;
  ASSERT_TRUE(utf8.LoadFromFile(file, &error)) << error.toStdString();
  EXPECT_EQ(utf8.Encoding(), TTextEncoding::teUTF8);
  ASSERT_EQ(utf8.Count(), 2);
  EXPECT_EQ(utf8.Get("Deutsch")->Get(0), Entry("Открыть", "Öffnen"));
  EXPECT_EQ(utf8.Get("English")->Get(1), Entry("Строка\r\nвторая", "Line\r\ntwo"));
  ASSERT_TRUE(utf8.SaveToFile(file, &error)) << error.toStdString();
  // Load and save must give back the same bytes, mark included. Falling back to the ANSI form of a
  // new list would fail here.
  EXPECT_EQ(ReadAll(file), QByteArray("\xEF\xBB\xBF") + json.toUtf8());

  // The same EncodeText call makes both the input and the expected output, so the check covers
  // what the list does in between.
  WriteAll(file, CodePage::EncodeText(json, TTextEncoding::teUTF16LE, true));
  TqvkLanguageList utf16;
  ASSERT_TRUE(utf16.LoadFromFile(file));
  EXPECT_EQ(utf16.Encoding(), TTextEncoding::teUTF16LE);
  EXPECT_EQ(utf16.AsJSON(), json);
  EXPECT_EQ(utf16.SaveToStream(), CodePage::EncodeText(json, TTextEncoding::teUTF16LE, true));

  TqvkLanguageList missing;
  EXPECT_FALSE(missing.LoadFromFile(dir.filePath("none.lng"), &error));
  EXPECT_EQ(missing.Count(), 0);
}

TEST(QvkLanguageList, BrokenFilesGiveEmptyOrPartialLists) {
  // Bad input shows only as a shorter list. In the last case the blank name is dropped, while "B"
  // is kept although its Content is a number: having an Object at all is enough.
  struct {
    const char *text;
    QStringList languages;
  } cases[] = {
      {"", {}},
      {"not json", {}},
      {R"({"Content":"{")", {}},
      {R"({"Content":"garbage"})", {}},
      {R"({"Content":5})", {}},
      {R"([1,2,3])", {}},
      // A language without its dictionary is not added.
      {R"({"Content":"{\"0\":{\"String\":\"English\"}}"})", {}},
      // Two names in different case: the second is dropped.
      {R"({"Content":"{\"0\":{\"String\":\"A\",\"Object\":{}},\"1\":{\"String\":\"a\",\"Object\":{}}}"})",
       {"A"}},
      {R"({"Content":"{\"0\":{\"String\":\" \",\"Object\":{}},\"1\":{\"String\":\"B\",\"Object\":{\"Content\":7}}}"})",
       {"B"}},
  };
  for (auto &c : cases) {
    TqvkLanguageList l;
    l.LoadFromStream(QByteArray(c.text));
    EXPECT_EQ(l.ToStringList(), c.languages) << c.text;
  }
}

TEST(QvkLanguageList, DroppedEntriesWhileReading) {
  // The second entry repeats a translation and is dropped; the third still arrives.
  const QString content = R"({"0":{"String":"a\u0001x"},"1":{"String":"b\u0001x"},"2":{"String":"c\u0001y"}})";
  TqvkLanguage d;
  d.SetContent(content);
  EXPECT_EQ(d.ToStringList(), QStringList({"a" + S1 + "x", "c" + S1 + "y"}));
}
