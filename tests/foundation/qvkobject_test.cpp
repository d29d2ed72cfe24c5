/*
 * Checks how objects write their declared Qt properties as compact JSON and read them back, from
 * text, from a parsed node and from files, together with the string and array helpers beside this.
 * The small classes at the top supply properties of many kinds, with defaults that the expected
 * texts rely on. Comparing whole texts also fixes the order of the properties and the exact
 * spelling of values. TqvkObject and TqvkThread offer the same calls, so several tests try both.
 * The classes with Q_OBJECT live in this source, so its moc output has to be included at the end.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <atomic>

#include "codepage.h"
#include "qvklkjson.h"
#include "qvkobject.h"

namespace {

// Has nothing to write: on its own it gives "{}", and as a property of another object it is left
// out of the text.
class TPersistEmpty : public TqvkObject {
  Q_OBJECT
};

// Serves both as a nested object and alone. The order Port, Enabled, Host matters, since a value
// that cannot be read stops the reading, and what comes later keeps its old value.
class TPersistInner : public TqvkObject {
  Q_OBJECT
  Q_PROPERTY(int Port MEMBER FPort)
  Q_PROPERTY(bool Enabled MEMBER FEnabled)
  Q_PROPERTY(QString Host MEMBER FHost)
public:
  int FPort = 8099;
  bool FEnabled = false;
  QString FHost = QStringLiteral("h");
};

// A property of a base class is written ahead of those of the derived class, so Id opens the
// sample text.
class TPersistBase : public TqvkObject {
  Q_OBJECT
  Q_PROPERTY(int Id MEMBER FId)
public:
  int FId = 7;
};

// Holds one property for each kind of value. Those that leave no trace in the text are Empty,
// without properties, Missing, which is null, and Tags, a string list.
class TPersistSample : public TPersistBase {
  Q_OBJECT
public:
  // The names themselves go into the JSON, so renaming a value changes the text and makes older
  // texts unreadable.
  enum TMode { mdOff, mdAuto, mdManual };
  Q_ENUM(TMode)
  enum TOption { opRead = 1, opWrite = 2, opExec = 4 };
  Q_DECLARE_FLAGS(TOptions, TOption)
  Q_FLAG(TOptions)

private:
  Q_PROPERTY(QString Name MEMBER FName)
  Q_PROPERTY(bool UseSSL MEMBER FUseSSL)
  Q_PROPERTY(TMode Mode MEMBER FMode)
  Q_PROPERTY(TOptions Options READ Options WRITE SetOptions)
  Q_PROPERTY(qint64 Big MEMBER FBig)
  Q_PROPERTY(quint32 Mask MEMBER FMask)
  Q_PROPERTY(double Ratio MEMBER FRatio)
  Q_PROPERTY(TPersistInner *Inner READ Inner)
  Q_PROPERTY(TPersistEmpty *Empty READ Empty)
  Q_PROPERTY(TPersistInner *Missing READ Missing)
  Q_PROPERTY(QStringList Tags MEMBER FTags)
  Q_PROPERTY(QChar Letter MEMBER FLetter)
  Q_PROPERTY(short Small MEMBER FSmall)
  Q_PROPERTY(int Version READ Version)

public:
  TOptions Options() const { return FOptions; }
  void SetOptions(TOptions aValue) { FOptions = aValue; }
  TPersistInner *Inner() const { return FInner; }
  TPersistEmpty *Empty() const { return FEmpty; }
  TPersistInner *Missing() const { return nullptr; }
  // Has no setter, so it is written but a value in the text cannot change it.
  int Version() const { return 3; }

  // Mixes what must be escaped (backslash, quote, line feed, U+000B) with a slash, which must not
  // be.
  QString FName = QStringLiteral("a\\b\"c\nd/e\x0B");
  bool FUseSSL = true;
  TMode FMode = mdAuto;
  // Bits 1 and 4 are set, so the text lists opRead and opExec by name and leaves out opWrite.
  TOptions FOptions = TOptions(opRead | opExec);
  // Two to the power of 40, which is lost if the value passes through 32 bits anywhere.
  qint64 FBig = Q_INT64_C(1099511627776);
  // The largest unsigned 32-bit value; treated as signed it would be written as -1.
  quint32 FMask = 4294967295u;
  double FRatio = 1.5;
  TPersistInner *FInner = new TPersistInner;
  TPersistEmpty *FEmpty = new TPersistEmpty;
  QStringList FTags{QStringLiteral("t")};
  QChar FLetter = QLatin1Char('x');
  short FSmall = -3;

  TPersistSample() {
    // The parent owns both nested objects from here on and deletes them with itself, so no
    // destructor is needed.
    FInner->setParent(this);
    FEmpty->setParent(this);
  }
};

// Holds itself: writing and reading must still end.
class TPersistLoop : public TqvkObject {
  Q_OBJECT
  Q_PROPERTY(int N MEMBER FN)
  Q_PROPERTY(TPersistLoop *Self READ Self)
public:
  int FN = 1;
  TPersistLoop *Self() { return this; }
};

class TPersistThread : public TqvkThread {
  Q_OBJECT
  Q_PROPERTY(int Interval MEMBER FInterval)
public:
  int FInterval = 300;
  std::atomic<int> Runs{0};
  // The thread has to end while this part of the object still exists: Execute and Runs belong to
  // this class and are gone once the base destructor runs.
  ~TPersistThread() override {
    Terminate();
    WaitFor();
  }

protected:
  void Execute() override { ++Runs; }
};

// Booleans are written as the quoted words "True" and "False", sets as arrays of names, and a
// fraction with an exponent, 1.5 as 1.5E0.
const char *const SampleJSON =
    "{\"Id\":7,\"Name\":\"a\\\\b\\\"c\\nd/e\\u000B\",\"UseSSL\":\"True\",\"Mode\":\"mdAuto\","
    "\"Options\":[\"opRead\",\"opExec\"],\"Big\":1099511627776,\"Mask\":4294967295,\"Ratio\":1.5E0,"
    "\"Inner\":{\"Port\":8099,\"Enabled\":\"False\",\"Host\":\"h\"},\"Letter\":\"x\",\"Small\":-3,"
    "\"Version\":3}";

TEST(QvkObject, WritesPublishedPropertiesCompactly) {
  TPersistSample s;
  EXPECT_EQ(s.AsJSON(), QLatin1String(SampleJSON));
  EXPECT_EQ(TqvkObject::ObjectToJSON(&s), QLatin1String(SampleJSON));
  TPersistEmpty e;
  EXPECT_EQ(e.AsJSON(), QLatin1String("{}"));
  EXPECT_EQ(TqvkObject::ObjectToJSON(nullptr), QLatin1String("{}"));
  QObject plain;
  // The object name is a property of QObject itself, and properties from there are not written.
  plain.setObjectName(QStringLiteral("not published"));
  EXPECT_EQ(TqvkObject::ObjectToJSON(&plain), QLatin1String("{}"));
  EXPECT_EQ(s.This(), &s);
}

TEST(QvkObject, WritesEmptySetAndOtherValues) {
  TPersistSample s;
  s.FOptions = {};
  s.FUseSSL = false;
  s.FMode = TPersistSample::mdOff;
  s.FRatio = 0;
  s.FMask = 0;
  s.FBig = -5;
  s.FName.clear();
  QString json = s.AsJSON();
  EXPECT_TRUE(json.contains(QLatin1String("\"Options\":[]"))) << qPrintable(json);
  EXPECT_TRUE(json.contains(QLatin1String("\"UseSSL\":\"False\",\"Mode\":\"mdOff\""))) << qPrintable(json);
  // Zero is the one fraction here written without an exponent.
  EXPECT_TRUE(json.contains(QLatin1String("\"Big\":-5,\"Mask\":0,\"Ratio\":0,"))) << qPrintable(json);
  EXPECT_TRUE(json.contains(QLatin1String("\"Name\":\"\""))) << qPrintable(json);

  // One digit stands before the point and the exponent has no plus sign or leading zeros: 1234.5
  // gives 1.2345E3. A point with nothing behind it is dropped, as in 1E100.
  const struct {
    double Value;
    const char *Text;
  } floats[] = {{1234.5, "1.2345E3"}, {-0.00025, "-2.5E-4"}, {1.0 / 3, "3.33333333333E-1"}, {1e100, "1E100"}};
  for (const auto &f : floats) {
    s.FRatio = f.Value;
    // The comma behind the number makes sure the whole of it is matched, not just its beginning.
    EXPECT_TRUE(s.AsJSON().contains(QLatin1String("\"Ratio\":") + QLatin1String(f.Text) + QLatin1Char(',')))
        << f.Text << " " << qPrintable(s.AsJSON());
  }
}

TEST(QvkObject, RoundTrip) {
  TPersistSample a;
  a.FId = -12;
  a.FName = QString::fromUtf8("Прибор \"1\"\t\\ / \x01");
  a.FUseSSL = false;
  a.FMode = TPersistSample::mdManual;
  a.FOptions = TPersistSample::opWrite;
  // A double cannot hold this value and would round it to the minimum itself, so the round trip
  // shows that whole numbers keep all their digits.
  a.FBig = std::numeric_limits<qint64>::min() + 1;
  // Above the largest signed 32-bit value, so a detour through int would turn it negative.
  a.FMask = 0x80000001u;
  a.FRatio = -2.75e-9;
  a.FInner->FPort = 1;
  a.FInner->FEnabled = true;
  a.FInner->FHost = QStringLiteral("x");
  a.FLetter = QChar(0x0416);
  a.FSmall = -32768;

  TPersistSample b;
  b.FromJSON(a.AsJSON());
  EXPECT_EQ(b.AsJSON(), a.AsJSON());
  // Single fields are checked as well, because two objects that are wrong in the same way would
  // still give equal texts.
  EXPECT_EQ(b.FName, a.FName);
  EXPECT_EQ(b.FOptions, a.FOptions);
  EXPECT_EQ(b.FInner->FHost, QLatin1String("x"));
  EXPECT_DOUBLE_EQ(b.FRatio, -2.75e-9);
}

TEST(QvkObject, ReadingRules) {
  // Properties are read in the order of their declaration, not of the text. With UseSSL given as
  // the literal false, Name, declared earlier, still becomes "z" though it comes last in the text,
  // while Mode, declared later, stays mdAuto. Likewise the unknown "mdNone" keeps the empty
  // Options from being applied.
  const struct {
    const char *JSON;
    const char *Expected; // the object's text afterwards, with Name, UseSSL, Mode, Options
  } cases[] = {
      // Booleans and enumerations in any letter case
      {"{\"UseSSL\":\"fALSE\",\"Mode\":\"MDMANUAL\"}", "\"Name\":\"n\",\"UseSSL\":\"False\",\"Mode\":\"mdManual\",\"Options\":[\"opRead\",\"opExec\"]"},
      // the JSON literal reads as an empty identifier: the rest of the object is not read
      {"{\"UseSSL\":false,\"Mode\":\"mdOff\",\"Name\":\"z\"}", "\"Name\":\"z\",\"UseSSL\":\"True\",\"Mode\":\"mdAuto\",\"Options\":[\"opRead\",\"opExec\"]"},
      {"{\"Mode\":\"mdNone\",\"Options\":[]}", "\"Name\":\"n\",\"UseSSL\":\"True\",\"Mode\":\"mdAuto\",\"Options\":[\"opRead\",\"opExec\"]"},
      // sets: empty array, letter case, blanks, unknown identifier
      {"{\"Options\":[]}", "\"Name\":\"n\",\"UseSSL\":\"True\",\"Mode\":\"mdAuto\",\"Options\":[]"},
      {"{\"Options\":[\"OPWRITE\" , \"opread\"]}", "\"Name\":\"n\",\"UseSSL\":\"True\",\"Mode\":\"mdAuto\",\"Options\":[\"opRead\",\"opWrite\"]"},
      {"{\"Options\":\"opExec\"}", "\"Name\":\"n\",\"UseSSL\":\"True\",\"Mode\":\"mdAuto\",\"Options\":[\"opExec\"]"},
      {"{\"Options\":[\"opWrite\",\"opBogus\"]}", "\"Name\":\"n\",\"UseSSL\":\"True\",\"Mode\":\"mdAuto\",\"Options\":[\"opRead\",\"opExec\"]"},
      // strings: a number is not text; members of another name are ignored
      {"{\"Name\":5}", "\"Name\":\"\",\"UseSSL\":\"True\",\"Mode\":\"mdAuto\",\"Options\":[\"opRead\",\"opExec\"]"},
      {"{\"name\":\"lower\"}", "\"Name\":\"n\",\"UseSSL\":\"True\",\"Mode\":\"mdAuto\",\"Options\":[\"opRead\",\"opExec\"]"},
      // a text that does not parse changes nothing
      {"{\"Name\":\"broken\"", "\"Name\":\"n\",\"UseSSL\":\"True\",\"Mode\":\"mdAuto\",\"Options\":[\"opRead\",\"opExec\"]"},
      {"", "\"Name\":\"n\",\"UseSSL\":\"True\",\"Mode\":\"mdAuto\",\"Options\":[\"opRead\",\"opExec\"]"},
  };
  for (const auto &c : cases) {
    TPersistSample s;
    // A short name without escapes keeps the expected texts readable.
    s.FName = QStringLiteral("n");
    s.FromJSON(QString::fromUtf8(c.JSON));
    // Just the four properties in question are compared, as a stretch of the whole text.
    EXPECT_TRUE(s.AsJSON().contains(QLatin1String(c.Expected))) << c.JSON << "\n" << qPrintable(s.AsJSON());
  }
}

TEST(QvkObject, ReadingNumbers) {
  TPersistSample s;
  s.FromJSON(QStringLiteral("{\"Id\":\"5\",\"Big\":-1099511627776.5,\"Mask\":4294967295,\"Small\":2.9,"
                            "\"Ratio\":\"2\",\"Version\":9}"));
  EXPECT_EQ(s.FId, 0); // a quoted number is no number
  // Fractions are rounded down, not towards zero: -1099511627776.5 gives ...777, and -2.5 further
  // on gives -3, while 2.9 gives 2.
  EXPECT_EQ(s.FBig, Q_INT64_C(-1099511627777));
  EXPECT_EQ(s.FMask, 4294967295u);
  EXPECT_EQ(s.FSmall, 2);
  // As with Id, the quoted "2" is not converted but sets the value to zero.
  EXPECT_EQ(s.FRatio, 0.0);
  s.FromJSON(QStringLiteral("{\"Id\":-2.5,\"Ratio\":2.5e3,\"Letter\":\"\",\"Small\":65535}"));
  EXPECT_EQ(s.FId, -3);
  EXPECT_EQ(s.FRatio, 2500.0);
  // An empty text clears the character; a longer one, as below, gives its first character.
  EXPECT_EQ(s.FLetter, QChar());
  // A value too large for the property is not refused: the low 16 bits of 65535 are kept, which as
  // a short are -1.
  EXPECT_EQ(s.FSmall, -1);
  s.FromJSON(QStringLiteral("{\"Letter\":\"yz\"}"));
  EXPECT_EQ(s.FLetter, QLatin1Char('y'));
  // A number beyond the range of a double is a conversion error: the reading stops there.
  s.FromJSON(QStringLiteral("{\"Ratio\":1e400,\"Letter\":\"q\"}"));
  EXPECT_EQ(s.FRatio, 2500.0);
  // Letter is declared after Ratio, so the "q" is not reached and the earlier "y" stays.
  EXPECT_EQ(s.FLetter, QLatin1Char('y'));
}

TEST(QvkObject, NestedObjectsAreFilledInPlace) {
  TPersistSample s;
  TPersistInner *inner = s.FInner;
  // An error inside the nested object ends only that object's reading.
  s.FromJSON(QStringLiteral("{\"Inner\":{\"Port\":1,\"Enabled\":\"maybe\",\"Host\":\"x\"},\"Small\":4}"));
  // The nested object is filled and not replaced, so pointers to it held elsewhere stay good.
  EXPECT_EQ(s.FInner, inner);
  EXPECT_EQ(inner->FPort, 1);
  // "maybe" is no boolean, so reading ends after Port inside the nested object, and Host keeps its
  // default. The outer object goes on and takes Small.
  EXPECT_EQ(inner->FHost, QLatin1String("h"));
  EXPECT_EQ(s.FSmall, 4);
  // Missing or non-object members leave the nested object alone or apply the value.
  s.FromJSON(QStringLiteral("{\"Missing\":{\"Port\":2},\"Empty\":{}}"));
  EXPECT_EQ(inner->FPort, 1);
}

TEST(QvkObject, NonObjectDocumentAppliesToEveryProperty) {
  TPersistInner in;
  in.FHost = QStringLiteral("keep");
  // A document that is a bare value is offered to each property in turn, as if each had been given
  // it.
  TqvkObject::ObjectFromJSON(QStringLiteral("5"), &in);
  EXPECT_EQ(in.FPort, 5);
  // "Enabled" reads the number as an empty identifier and stops the reading there.
  EXPECT_EQ(in.FHost, QLatin1String("keep"));

  // The node stays with this test; the reading only borrows the pointer.
  auto node = ParseJSON(QStringLiteral("\"True\""));
  TqvkObject::ObjectFromJSON(node.get(), &in);
  // The text is no number, so Port falls to 0 without stopping the reading, and the same text then
  // serves as boolean and as string.
  EXPECT_EQ(in.FPort, 0);
  EXPECT_TRUE(in.FEnabled);
  EXPECT_EQ(in.FHost, QLatin1String("True"));
  // A null node or a null object has to be accepted and do nothing.
  TqvkObject::ObjectFromJSON(static_cast<const TqvkLkJSONNode *>(nullptr), &in);
  TqvkObject::ObjectFromJSON(node.get(), nullptr);
}

TEST(QvkObject, ObjectHoldingItselfEnds) {
  TPersistLoop l;
  EXPECT_EQ(l.AsJSON(), QLatin1String("{\"N\":1}"));
  l.FromJSON(QStringLiteral("{\"N\":4,\"Self\":{\"N\":9}}"));
  // Had the inner object been applied to the same instance, N would end up as 9.
  EXPECT_EQ(l.FN, 4);
}

TEST(QvkObject, NormalizeJSONString) {
  const struct {
    QString In;
    const char *Out;
  } cases[] = {
      {QStringLiteral("\\\"\n"), "\\\\\\\"\\n"},
      {QStringLiteral("/"), "/"},
      {QString(QChar(0x0B)), "\\u000B"},
      {QString(QChar(0x1F)) + QChar(0x01), "\\u001F\\u0001"},
      {QStringLiteral("\b\t\f\r"), "\\b\\t\\f\\r"},
      {QString(QChar(0)), ""}, // compared below: U+0000 stays
      {QString(QChar(0x7F)), "\x7F"},
      {QString::fromUtf8("Ж é"), "Ж é"},
  };
  for (const auto &c : cases) {
    // A C string ends at its first zero, so Out cannot express this result and the input itself is
    // the expected text.
    if (c.In == QString(QChar(0))) {
      EXPECT_EQ(TqvkObject::NormalizeJSONString(c.In), c.In);
      continue;
    }
    EXPECT_EQ(TqvkObject::NormalizeJSONString(c.In), QString::fromUtf8(c.Out)) << c.Out;
  }
  EXPECT_EQ(TqvkThread::NormalizeJSONString(QStringLiteral("\"")), QLatin1String("\\\""));
}

TEST(QvkObject, SplitAndJoin) {
  // Empty parts are kept, also at the ends, and an empty separator cuts into single characters.
  // Matches are taken from the left without overlap: "aaa" cut by "aa" leaves "" and "a".
  const struct {
    const char *Str;
    const char *Spr;
    QStringList Expected;
  } cases[] = {
      {"a,,b", ",", {"a", "", "b"}},
      {"", ",", {""}},
      {"", "", {""}},
      {"abc", "", {"a", "b", "c"}},
      {"a,b,", ",", {"a", "b", ""}},
      {",", ",", {"", ""}},
      {"aXXbXXc", "XX", {"a", "b", "c"}},
      {"aXb", "x", {"aXb"}},
      {"aaa", "aa", {"", "a"}},
      {" a , b ", ",", {" a ", " b "}},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(TqvkObject::SplitString(QString::fromUtf8(c.Str), QString::fromUtf8(c.Spr)), c.Expected)
        << c.Str << " / " << c.Spr;
    if (*c.Spr) {
      // Joining has to undo the split exactly; rows with an empty separator are left out.
      EXPECT_EQ(TqvkObject::JoinStringArray(c.Expected, QString::fromUtf8(c.Spr)), QString::fromUtf8(c.Str));
    }
  }
  EXPECT_EQ(TqvkObject::JoinStringArray({QStringLiteral("x")}, QStringLiteral(";")), QLatin1String("x"));
  // No items give the same empty text as one empty item, so splitting it again yields one part,
  // not none.
  EXPECT_EQ(TqvkObject::JoinStringArray({}, QStringLiteral(";")), QString());
  EXPECT_EQ(TqvkThread::SplitString(QStringLiteral("1\t2"), QStringLiteral("\t")).size(), 2);
  EXPECT_EQ(TqvkThread::JoinStringArray({QStringLiteral("a"), QStringLiteral("b")}, QStringLiteral("--")),
            QLatin1String("a--b"));
}

TEST(QvkObject, StrToHex) {
  EXPECT_EQ(TqvkObject::StrToHex("ABC"), QLatin1String("414243"));
  EXPECT_EQ(TqvkObject::StrToHex(QByteArray()), QString());
  // The length is given because the first byte is zero and would otherwise end the text.
  EXPECT_EQ(TqvkObject::StrToHex(QByteArray("\x00\xff\x0a", 3)), QLatin1String("00FF0A"));
}

TEST(QvkObject, DeleteArrayItems) {
  // A count past the end is cut to what is there: from 3, ten items remove "d" and "e". A start
  // outside the array or a count below one removes nothing, so -1 with 2 does not take the first
  // item.
  const struct {
    int Start, Count;
    const char *Left;
  } cases[] = {
      {1, 2, "a,d,e"}, {0, 1, "b,c,d,e"}, {3, 10, "a,b,c"}, {4, 1, "a,b,c,d"},
      {5, 1, "a,b,c,d,e"}, {-1, 2, "a,b,c,d,e"}, {2, 0, "a,b,c,d,e"}, {2, -1, "a,b,c,d,e"},
      {0, 5, ""},
  };
  for (const auto &c : cases) {
    QStringList arr = QString::fromLatin1("a,b,c,d,e").split(QLatin1Char(','));
    DeleteArrayItems(arr, c.Start, c.Count);
    EXPECT_EQ(arr.join(QLatin1Char(',')), QLatin1String(c.Left)) << c.Start << "," << c.Count;
  }
}

class QvkObjectFile : public ::testing::Test {
protected:
  QTemporaryDir Dir;
  QString Path(const char *aName) const { return Dir.filePath(QLatin1String(aName)); }
  static QByteArray Bytes(const QString &aFile) {
    QFile f(aFile);
    // A file that cannot be opened reads as empty, so a comparison with expected bytes fails.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  // Returns void because ASSERT_TRUE needs that. The file closes on leaving, so its bytes are on
  // disk before a test reads them.
  static void Put(const QString &aFile, const QByteArray &aBytes) {
    QFile f(aFile);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(aBytes);
  }
};

TEST_F(QvkObjectFile, SavesOneAnsiLine) {
  TPersistInner in;
  in.FHost = QString::fromUtf8("Сервер");
  const QString file = Path("inner.json");
  // Longer than the new text, so any rest of the old file would show up in the comparison.
  Put(file, QByteArray(5000, 'x')); // replaced, not overwritten in part
  ASSERT_TRUE(in.SaveToJSON(file));
  EXPECT_EQ(Bytes(file), QByteArray("{\"Port\":8099,\"Enabled\":\"False\",\"Host\":\"\xD1\xE5\xF0\xE2\xE5\xF0\"}\r\n"));

  TPersistInner back;
  // Moved off its default so that the equal texts below can only come from reading the file.
  back.FPort = 1;
  QString err;
  ASSERT_TRUE(back.LoadFromJSON(file, &err)) << qPrintable(err);
  EXPECT_EQ(back.AsJSON(), in.AsJSON());
}

TEST_F(QvkObjectFile, ReadsByteOrderMarks) {
  // The letter ü has no place in Windows-1251, so this text is used just for the encodings with a
  // mark, and the other one for the rest.
  const QString text = QString::fromUtf8("{\"Port\":1,\"Host\":\"Ёж ü\"}");
  const QString plainText = QString::fromUtf8("{\"Port\":1,\"Host\":\"Ёж\"}");
  const struct {
    const char *Name;
    QByteArray Bytes;
    QString Host;
  } cases[] = {
      {"utf8bom", CodePage::EncodeText(text, TTextEncoding::teUTF8, true), QString::fromUtf8("Ёж ü")},
      {"utf16le", CodePage::EncodeText(text, TTextEncoding::teUTF16LE, true), QString::fromUtf8("Ёж ü")},
      {"utf16be", CodePage::EncodeText(text, TTextEncoding::teUTF16BE, true), QString::fromUtf8("Ёж ü")},
      {"ansi", CodePage::StringToAnsi(plainText), QString::fromUtf8("Ёж")},
      // UTF-8 without a mark is taken as the ANSI code page
      {"utf8", plainText.toUtf8(), CodePage::AnsiToString(QString::fromUtf8("Ёж").toUtf8())},
  };
  for (const auto &c : cases) {
    const QString file = Path(c.Name);
    Put(file, c.Bytes);
    TPersistInner in;
    ASSERT_TRUE(TqvkObject::LoadObjectFromFile(&in, file)) << c.Name;
    EXPECT_EQ(in.FPort, 1) << c.Name;
    EXPECT_EQ(in.FHost, c.Host) << c.Name;
  }
}

TEST_F(QvkObjectFile, LinesAreJoinedWithCrLf) {
  const QString file = Path("lines");
  // Holds all three kinds of line end, LF, CR and CR LF, partly inside a string value. The text is
  // taken apart into lines and joined again, so each of them comes out as CR LF.
  Put(file, "{\"Port\":2,\n\"Host\":\"a\nb\rc\r\nd\"\n}");
  TPersistInner in;
  ASSERT_TRUE(in.LoadFromJSON(file));
  EXPECT_EQ(in.FPort, 2);
  EXPECT_EQ(in.FHost, QLatin1String("a\r\nb\r\nc\r\nd"));
}

TEST_F(QvkObjectFile, FileErrorsReachTheCaller) {
  TPersistInner in;
  QString err;
  EXPECT_FALSE(in.LoadFromJSON(Path("absent.json"), &err));
  EXPECT_FALSE(err.isEmpty());
  // A failed load leaves the object as it was, here with its default port.
  EXPECT_EQ(in.FPort, 8099);
  err.clear();
  EXPECT_FALSE(TqvkObject::SaveObjectToFile(&in, Path("no/such/folder/x.json"), &err));
  EXPECT_FALSE(err.isEmpty());
  // The error text is optional; without it the result alone tells of the failure.
  EXPECT_FALSE(TqvkThread::LoadObjectFromFile(&in, Path("absent.json")));
}

TEST_F(QvkObjectFile, ThreadPersistsAndRuns) {
  TPersistThread t;
  EXPECT_EQ(t.AsJSON(), QLatin1String("{\"Interval\":300}"));
  t.FromJSON(QStringLiteral("{\"Interval\":15}"));
  EXPECT_EQ(t.FInterval, 15);
  const QString file = Path("thread.json");
  ASSERT_TRUE(t.SaveToJSON(file));
  TPersistThread u;
  ASSERT_TRUE(u.LoadFromJSON(file));
  EXPECT_EQ(u.FInterval, 15);
  EXPECT_EQ(TqvkThread::ObjectToJSON(&u), QLatin1String("{\"Interval\":15}"));
  auto node = ParseJSON(QStringLiteral("{\"Interval\":16}"));
  TqvkThread::ObjectFromJSON(node.get(), &u);
  // Different numbers for the two forms, parsed node and plain text, show that each reached its
  // own object.
  TqvkThread::ObjectFromJSON(QStringLiteral("{\"Interval\":17}"), &t);
  EXPECT_EQ(u.FInterval, 16);
  EXPECT_EQ(t.FInterval, 17);
  EXPECT_TRUE(TqvkThread::SaveObjectToFile(&u, file));
  EXPECT_EQ(u.This(), &u);
  u.Start();
  // Execute has returned once this does, so the count is final: one start makes one run.
  u.WaitFor();
  EXPECT_EQ(u.Runs.load(), 1);
}

} // namespace

#include "qvkobject_test.moc"
