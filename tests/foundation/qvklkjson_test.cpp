/*
 * Exercises the JSON reader, the node classes it produces, their writer, and the balanced tree
 * TqvkBalTree. Parsing is mostly checked by a round trip: ParseJSON turns text into a node tree or
 * gives null, AsJSON writes the tree back, and the result is compared with a table. Later tests
 * build and edit arrays and objects by hand, read values through the accessors and check that name
 * lookup stays right after deletions. The tree tests compare it with std::map and bound its root
 * level. Raw node pointers in the tests are borrowed, so the document that owns them must outlive
 * them.
 */
#include <gtest/gtest.h>

#include <QRandomGenerator>

#include <map>

#include "qvklkjson.h"

namespace {

// Not valid JSON itself, so it cannot be mistaken for something the writer produced.
const char *const Rejected = "<rejected>";

// The document as the writer gives it back, or Rejected.
QString Reparse(const QString &aText) {
  // A null result means the text was refused. Otherwise reader and writer are tested together, so
  // a mismatch can come from either side.
  auto node = ParseJSON(aText);
  return node ? node->AsJSON() : QString::fromLatin1(Rejected);
}

// Expected is the writer's compact form of Input, or Rejected when the reader must refuse the
// text.
struct TParseCase {
  const char *Input; // UTF-8
  const char *Expected;
};

// Expected texts show what the writer normalises: spaces go, missing commas appear, and numbers
// take their shortest form, so 25e-1 becomes 2.5. An unknown escape such as \q loses both
// backslash and letter, which turns a\qb into ab. A bad value inside an array rejects the whole
// document, not just that element.
const TParseCase ParseCases[] = {
    // text after the first complete value is ignored
    {"{\"a\":1}   and more text", "{\"a\":1}"},
    {"[1]]", "[1]"},
    // commas are optional, one trailing comma is fine, a leading one is not
    {"{\"a\":1 \"b\":2}", "{\"a\":1,\"b\":2}"},
    {"{\"a\":1,}", "{\"a\":1}"},
    {"{\"a\":1,,}", Rejected},
    {"{,}", Rejected},
    {"[1 2\t3\n4]", "[1,2,3,4]"},
    {"[1,]", "[1]"},
    {"[,1]", Rejected},
    {"[1,,]", Rejected},
    {"[1,2", Rejected},
    {"[]", "[]"},
    {"{}", "{}"},
    {" { \"a\" : 1 , \"b\" : [ ] } ", "{\"a\":1,\"b\":[]}"},
    {"{a:1}", Rejected},
    {"{\"a\":}", Rejected},
    {"{\"a\" 1}", Rejected},
    {"{'a':1}", Rejected},
    // numbers
    {"+5", "5"},
    {"-5", "-5"},
    {"007", "7"},
    {"-1.5e2", "-150"},
    {"2E+3", "2000"},
    {"25e-1", "2.5"},
    {"1.", Rejected},
    {"[1.]", Rejected},
    {"1e", Rejected},
    {"1E+", Rejected},
    {".5", Rejected},
    {"-", Rejected},
    {"+", Rejected},
    {"- 1", Rejected},
    {"1e5000", Rejected},
    {"[1,1e5000]", Rejected},
    {"12abc", "12"},
    // literals need no delimiter at the top, but an array wants one
    {"tru", Rejected},
    {"true", "true"},
    {"truex", "true"},
    {"falsey", "false"},
    {"nullx", "null"},
    {"True", Rejected},
    {"[truex]", Rejected},
    {"[true false null]", "[true,false,null]"},
    // strings
    {"\"a\\qb\"", "\"ab\""},
    {"\"\\u0041\"", "\"A\""},
    {"\"\\u00e9\"", "\"é\""},
    {"\"\\u00E9\\u0416\"", "\"éЖ\""},
    {"\"\\u00zz\"", Rejected},
    {"\"\\u12\"", Rejected},
    {"[\"ok\",\"\\uXYZW\"]", Rejected},
    {"\"a\\\"b\"", "\"a\\\"b\""},
    {"\"a\\\\\"", "\"a\\\\\""},
    {"\"\\/\\'\"", "\"\\/'\""},
    {"\"\\b\\f\\n\\r\\t\"", "\"\\b\\f\\n\\r\\t\""},
    {"\"raw\ttab\"", "\"raw\\ttab\""},
    {"\"\\ud83d\\ude00\"", "\"\xF0\x9F\x98\x80\""},
    {"\"abc", Rejected},
    {"\"abc\\\"", Rejected},
    {"\"\"", "\"\""},
    // empty documents
    {"", Rejected},
    {"   \r\n ", Rejected},
    // the UTF-8 byte-order mark read as code page 1251
    {"\xD0\xBF\xC2\xBB\xD1\x97", Rejected},
    {"\xD0\xBF\xC2\xBB\xD1\x97[]", "[]"},
    {"\xD0\xBF\xC2\xBB\xD1\x97 {\"a\":\"b\"}", "{\"a\":\"b\"}"},
    // duplicate names stay separate members
    {"{\"a\":1,\"a\":2}", "{\"a\":1,\"a\":2}"},
    {"[[[[]]]]", "[[[[]]]]"},
};

TEST(LkJSON, ParseCases) {
  for (const auto &c : ParseCases)
    EXPECT_EQ(Reparse(QString::fromUtf8(c.Input)), QString::fromUtf8(c.Expected)) << c.Input;
}

TEST(LkJSON, UnescapedValues) {
  // Values are read from the nodes here, because the writer's escaping would hide which code units
  // the reader really stored.
  auto n = ParseJSON(QStringLiteral("[\"\\u0000x\", \"\\ud800\", \"\\'\"]"));
  ASSERT_TRUE(n);
  // Built from QChar(0) because a C string literal would end at the zero character. The reader
  // must keep it and the "x" after it.
  EXPECT_EQ(n->Child(0)->AsString(), QString(QChar(0)) + QLatin1Char('x'));
  // A lone surrogate half is kept as the code unit it names.
  EXPECT_EQ(n->Child(1)->AsString(), QString(QChar(0xD800)));
  EXPECT_EQ(n->Child(2)->AsString(), QStringLiteral("'"));
}

TEST(LkJSON, NestingDepthIsCapped) {
  // Builds aDepth openers, the core text, then aDepth closers. With depth 2, "[" and "]" it gives
  // [[]].
  const auto nested = [](int aDepth, const char *aOpen, const char *aClose, const char *aCore = "") {
    QString s;
    for (int i = 0; i < aDepth; ++i) s += QLatin1String(aOpen);
    s += QLatin1String(aCore);
    for (int i = 0; i < aDepth; ++i) s += QLatin1String(aClose);
    return s;
  };
  // JSONMaxDepth itself is still accepted, and one level more is refused. Arrays and objects have
  // the same limit.
  EXPECT_TRUE(ParseJSON(nested(JSONMaxDepth, "[", "]")));
  EXPECT_FALSE(ParseJSON(nested(JSONMaxDepth + 1, "[", "]")));
  // Objects need the core "1", since a member without a value is refused for that reason alone and
  // would hide the depth check.
  EXPECT_TRUE(ParseJSON(nested(JSONMaxDepth, "{\"a\":", "}", "1")));
  EXPECT_FALSE(ParseJSON(nested(JSONMaxDepth + 1, "{\"a\":", "}", "1")));
  // Far deeper than any stack would survive without the cap, closed or not.
  EXPECT_FALSE(ParseJSON(QString(1000000, QLatin1Char('['))));
  EXPECT_FALSE(ParseJSON(nested(200000, "[", "]")));
}

TEST(LkJSON, NumberFormat) {
  const struct {
    // The values show the format's limits: 15 significant digits, so 1234567890123456 is rounded
    // to 1.23456789012346E15, while the 15-digit 123456789012345 stays plain. Small numbers stay
    // plain at 0.00001 but take an exponent at 1E-7, and a positive exponent has no plus sign.
    long double Value;
    const char *Text;
  } cases[] = {
      {0, "0"},
      {100, "100"},
      {-2.5L, "-2.5"},
      {0.5L, "0.5"},
      {1e20L, "1E20"},
      {123456789012345.0L, "123456789012345"},
      {1234567890123456.0L, "1.23456789012346E15"},
      {1.0L / 3, "0.333333333333333"},
      {0.00001L, "0.00001"},
      {1e-7L, "1E-7"},
      {-1.5e-7L, "-1.5E-7"},
      {2147483647.0L, "2147483647"},
  };
  for (const auto &c : cases) {
    TqvkLkJSONNumber n(c.Value);
    EXPECT_EQ(n.AsJSON(), QLatin1String(c.Text)) << c.Text;
  }
}

TEST(LkJSON, StringEscaping) {
  const struct {
    QString Value;
    const char *Text;
  } cases[] = {
      {QStringLiteral("a/b"), "\"a\\/b\""},
      {QStringLiteral("\t"), "\"\\t\""},
      {QString(QChar(1)), "\"\\u0001\""},
      {QString(QChar(0x1F)), "\"\\u001F\""},
      {QString(QChar(0x0B)), "\"\\u000B\""},
      {QStringLiteral("\"\\"), "\"\\\"\\\\\""},
      {QStringLiteral("\b\f\n\r"), "\"\\b\\f\\n\\r\""},
      {QString::fromUtf8("Прибор é\x7F"), "\"Прибор é\x7F\""},
  };
  for (const auto &c : cases) {
    TqvkLkJSONString s(c.Value);
    EXPECT_EQ(s.AsJSON(), QString::fromUtf8(c.Text)) << c.Text;
    // and the reader takes it back unchanged
    auto back = ParseJSON(s.AsJSON());
    // Stops here on a null result, which the next line would dereference.
    ASSERT_TRUE(back);
    EXPECT_EQ(back->AsString(), c.Value);
  }
}

TEST(LkJSON, Accessors) {
  auto doc = ParseJSON(QStringLiteral("[2.7,-2.5,\"12\",true,null,4294967295,1099511627776,"
                                      "18446744073709551615,-3e30,{}]"));
  ASSERT_TRUE(doc);
  ASSERT_EQ(doc->Count(), 10);
  TqvkLkJSONNode *n = doc->Child(0);
  EXPECT_EQ(n->JSONType(), jtNumber);
  EXPECT_EQ(n->SelfTypeName(), QLatin1String("jtNumber"));
  // AsInteger rounds down, so 2.7 gives 2 and -2.5 below gives -3. The typed getInt behaves
  // differently and cuts toward zero.
  EXPECT_EQ(n->AsInteger(), 2);
  EXPECT_DOUBLE_EQ(n->AsFloat(), 2.7);
  // Accessors do not convert between kinds. A number read as text is empty, a number read as a
  // boolean is false, and the string "12" read as a number is 0.
  EXPECT_EQ(n->AsString(), QString());
  EXPECT_FALSE(n->AsBoolean());
  EXPECT_EQ(doc->Child(1)->AsInteger(), -3);
  EXPECT_EQ(doc->Child(1)->AsInt64(), -3);
  EXPECT_EQ(doc->Child(2)->AsInteger(), 0);
  EXPECT_EQ(doc->Child(2)->AsString(), QLatin1String("12"));
  EXPECT_EQ(doc->Child(2)->AsFloat(), 0.0);
  EXPECT_TRUE(doc->Child(3)->AsBoolean());
  EXPECT_EQ(doc->Child(3)->SelfTypeName(), QLatin1String("jtBoolean"));
  EXPECT_EQ(doc->Child(4)->JSONType(), jtNull);
  EXPECT_FALSE(doc->Child(4)->Value().isValid());
  // Unsigned 32- and 64-bit values come through their narrow accessors bit for bit.
  EXPECT_EQ(quint32(doc->Child(5)->AsInteger()), 4294967295u);
  EXPECT_EQ(doc->Child(6)->AsInt64(), Q_INT64_C(1099511627776));
  // 2^64 - 1 needs 64 bits of precision. Passing through a double would round it up to 2^64 and
  // lose the value.
  EXPECT_EQ(doc->Child(7)->AsQWord(), Q_UINT64_C(18446744073709551615));
  // -3e30 is far below the 64-bit range and is held at the smallest qint64 instead of wrapping.
  EXPECT_EQ(doc->Child(8)->AsInt64(), std::numeric_limits<qint64>::min());
  EXPECT_EQ(doc->Child(9)->JSONType(), jtObject);
  EXPECT_EQ(doc->Child(9)->SelfTypeName(), QLatin1String("jtObject"));
  // The array has 10 elements, so position 10 is the first one past the end and gives null.
  EXPECT_EQ(doc->Child(10), nullptr);
  EXPECT_EQ(doc->SelfTypeName(), QLatin1String("jtArray"));
  EXPECT_EQ(doc->Child(0)->Value(), QVariant(2.7));
  EXPECT_EQ(doc->Child(2)->Value(), QVariant(QStringLiteral("12")));
}

TEST(LkJSON, FindPathIsOneMemberName) {
  auto obj = ParseJSON(QStringLiteral("{\"a\":{\"b\":1},\"a.b\":2,\"A\":3}"));
  ASSERT_TRUE(obj);
  // The dot is part of the name: the member "a.b" with value 2 is found, not the 1 nested under
  // "a". Letter case counts as well.
  EXPECT_EQ(obj->FindPath(QStringLiteral("a.b"))->AsInteger(), 2);
  EXPECT_EQ(obj->FindPath(QStringLiteral("A"))->AsInteger(), 3);
  EXPECT_EQ(obj->FindPath(QStringLiteral("a"))->JSONType(), jtObject);
  EXPECT_EQ(obj->FindPath(QStringLiteral("missing")), nullptr);
  EXPECT_EQ(obj->FindPath(QStringLiteral("a/b")), nullptr);

  auto arr = ParseJSON(QStringLiteral("[1,2]"));
  // Only objects look up the name. An array or a plain value returns itself, so a non-null result
  // does not prove that a member was found.
  EXPECT_EQ(arr->FindPath(QStringLiteral("0")), arr.get());
  EXPECT_EQ(arr->FindPath(QStringLiteral("anything")), arr.get());
  auto num = ParseJSON(QStringLiteral("5"));
  EXPECT_EQ(num->FindPath(QStringLiteral("x")), num.get());
}

TEST(LkJSON, GetFieldKeys) {
  auto doc = ParseJSON(QStringLiteral("{\"a\":10,\"b\":[7,8]}"));
  auto *obj = static_cast<TqvkLkJSONObject *>(doc.get());
  // The kind of key decides the lookup: text finds a member's value by name, while a number picks
  // by position.
  EXPECT_EQ(obj->GetField(QStringLiteral("a"))->AsInteger(), 10);
  // A number on an object gives the member pair at that position.
  auto *pair = dynamic_cast<TqvkLkJSONObjectMethod *>(obj->GetField(1));
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->Name(), QLatin1String("b"));
  EXPECT_EQ(pair->AsJSON(), QLatin1String("\"b\":[7,8]"));
  // Field gives the member's value, not the name and value pair that GetField(1) returned.
  TqvkLkJSONNode *arr = obj->Field(QStringLiteral("b"));
  EXPECT_EQ(arr->GetField(1)->AsInteger(), 8);
  EXPECT_EQ(arr->GetField(5), nullptr);
  // On an array only a numeric key selects an element. The text "1" or an empty QVariant gives the
  // array itself, whereas a number out of range gives null.
  EXPECT_EQ(arr->GetField(QStringLiteral("1")), arr);
  EXPECT_EQ(arr->GetField(QVariant()), arr);
}

TEST(LkJSON, ObjectDeleteKeepsIndexExact) {
  auto obj = TqvkLkJSONObject::Generate();
  obj->Add(QStringLiteral("a"), 1);
  obj->Add(QStringLiteral("b"), 2);
  obj->Add(QStringLiteral("c"), 3);
  // Removing position 0 moves "b" to 0 and "c" to 1. The name lookup must follow the shift, or
  // Field would return the wrong member.
  obj->Delete(0);
  EXPECT_EQ(obj->AsJSON(), QLatin1String("{\"b\":2,\"c\":3}"));
  EXPECT_EQ(obj->IndexOfName(QStringLiteral("c")), 1);
  EXPECT_EQ(obj->IndexOfName(QStringLiteral("b")), 0);
  EXPECT_EQ(obj->IndexOfName(QStringLiteral("a")), -1);
  EXPECT_EQ(obj->Field(QStringLiteral("c"))->AsInteger(), 3);
  // Positions outside the object are ignored and leave the count at 2.
  obj->Delete(7);
  obj->Delete(-1);
  EXPECT_EQ(obj->Count(), 2);
}

TEST(LkJSON, DuplicateNames) {
  auto doc = ParseJSON(QStringLiteral("{\"x\":1,\"y\":2,\"x\":3}"));
  auto *obj = static_cast<TqvkLkJSONObject *>(doc.get());
  // With a repeated name, lookup gives the first member in document order, here the one with value
  // 1.
  EXPECT_EQ(obj->Field(QStringLiteral("x"))->AsInteger(), 1);
  EXPECT_EQ(obj->IndexOfName(QStringLiteral("x")), 0);
  // Deleting the second "x" leaves the first one found.
  obj->Delete(2);
  EXPECT_EQ(obj->IndexOfName(QStringLiteral("x")), 0);

  // Assigning a new document frees the old nodes, so obj has to be fetched again before it is
  // used.
  doc = ParseJSON(QStringLiteral("{\"x\":1,\"y\":2,\"x\":3}"));
  obj = static_cast<TqvkLkJSONObject *>(doc.get());
  // Deleting the first makes the later "x" the one found.
  obj->Delete(0);
  // After the removal "y" is at 0 and the second "x", with value 3, is at 1.
  EXPECT_EQ(obj->IndexOfName(QStringLiteral("x")), 1);
  EXPECT_EQ(obj->Field(QStringLiteral("x"))->AsInteger(), 3);
  EXPECT_EQ(obj->IndexOfName(QStringLiteral("y")), 0);
}

TEST(LkJSON, ObjectWithoutIndex) {
  // False turns the name index off. Lookups must give the same answers as with it: exact letter
  // case, and the first of equal names.
  auto obj = TqvkLkJSONObject::Generate(false);
  EXPECT_FALSE(obj->UseHash());
  obj->Add(QStringLiteral("k"), QStringLiteral("v1"));
  // A plain C string converts to bool more readily than to QString in C++, so this call checks
  // that it is stored as text. The AsJSON check below would show true instead of "v2".
  obj->Add(QStringLiteral("k"), "v2");
  obj->Add(QStringLiteral("K"), true);
  EXPECT_EQ(obj->IndexOfName(QStringLiteral("K")), 2);
  EXPECT_EQ(obj->Field(QStringLiteral("k"))->AsString(), QLatin1String("v1"));
  obj->Delete(0);
  EXPECT_EQ(obj->Field(QStringLiteral("k"))->AsString(), QLatin1String("v2"));
  EXPECT_EQ(obj->AsJSON(), QLatin1String("{\"k\":\"v2\",\"K\":true}"));
}

TEST(LkJSON, Builders) {
  auto arr = TqvkLkJSONArray::Generate();
  EXPECT_EQ(arr->Add(true), 0);
  EXPECT_EQ(arr->Add(1.25), 1);
  EXPECT_EQ(arr->Add(-7), 2);
  EXPECT_EQ(arr->Add(QStringLiteral("w")), 3);
  EXPECT_EQ(arr->Add("n"), 4);
  // A null node is refused and takes no position, so the next Add returns 5.
  EXPECT_EQ(arr->Add(std::unique_ptr<TqvkLkJSONNode>()), -1);
  EXPECT_EQ(arr->Add(TqvkLkJSONNull::Generate()), 5);
  auto obj = TqvkLkJSONObject::Generate();
  EXPECT_EQ(obj->Add(QStringLiteral("none"), std::unique_ptr<TqvkLkJSONNode>()), -1);
  // The array moves into the object, after which arr is empty. The test reaches it again through
  // Field as a borrowed pointer.
  EXPECT_EQ(obj->Add(QStringLiteral("list"), std::move(arr)), 0);
  EXPECT_EQ(obj->Add(QStringLiteral("n"), 2.0), 1);
  EXPECT_EQ(obj->AsJSON(), QLatin1String("{\"list\":[true,1.25,-7,\"w\",\"n\",null],\"n\":2}"));
  EXPECT_EQ(TqvkLkJSON::GenerateText(nullptr), QString());

  TqvkLkJSONNode *list = obj->Field(QStringLiteral("list"));
  EXPECT_EQ(obj->IndexOfObject(list), 0);
  EXPECT_EQ(obj->NameOf(1), QLatin1String("n"));
  EXPECT_EQ(obj->NameOf(2), QString());
  EXPECT_EQ(obj->FieldByIndex(9), nullptr);
  // Replaces only the value at position 1; the member keeps its name "n".
  obj->SetFieldByIndex(1, TqvkLkJSONString::Generate(QStringLiteral("s")));
  // Setting an absent name does not create a member, as the unchanged list of names below shows.
  obj->OldSetField(QStringLiteral("absent"), TqvkLkJSONNull::Generate());
  EXPECT_EQ(obj->AsJSON(), QLatin1String("{\"list\":[true,1.25,-7,\"w\",\"n\",null],\"n\":\"s\"}"));

  auto *a = static_cast<TqvkLkJSONArray *>(list);
  EXPECT_EQ(a->IndexOf(a->Child(3)), 3);
  a->SetChild(0, TqvkLkJSONBoolean::Generate(false));
  // Position 99 does not exist, so the call changes nothing and the new node is not added.
  a->SetChild(99, TqvkLkJSONBoolean::Generate(false));
  a->Delete(1);
  // Traced: true at 0 was replaced by false, then Delete(1) took out 1.25, which leaves five
  // elements.
  EXPECT_EQ(a->AsJSON(), QLatin1String("[false,-7,\"w\",\"n\",null]"));

  TqvkLkJSONNumber num(1);
  // SetValue converts what it is given to the node's own kind, so the text "4.5" becomes a number
  // and 12 becomes text.
  num.SetValue(QVariant(QStringLiteral("4.5")));
  EXPECT_EQ(num.AsFloat(), 4.5);
  TqvkLkJSONString str;
  str.SetValue(12);
  EXPECT_EQ(str.AsString(), QLatin1String("12"));
}

TEST(LkJSON, TypedGetters) {
  auto doc = ParseJSON(QStringLiteral("{\"i\":-2.7,\"s\":\"t\",\"b\":true,\"d\":0.5}"));
  auto *obj = static_cast<TqvkLkJSONObject *>(doc.get());
  // -2.7 gives -2, cut toward zero, where AsInteger would give -3.
  EXPECT_EQ(obj->getInt(QStringLiteral("i")), -2);
  EXPECT_EQ(obj->getString(QStringLiteral("s")), QLatin1String("t"));
  // The getters also take a position: member 1 is "s".
  EXPECT_EQ(obj->getWideString(1), QLatin1String("t"));
  EXPECT_TRUE(obj->getBoolean(QStringLiteral("b")));
  EXPECT_EQ(obj->getDouble(QStringLiteral("d")), 0.5);
  // a missing member gives neutral values, a member of another kind is an error
  EXPECT_EQ(obj->getInt(QStringLiteral("none")), 0);
  EXPECT_EQ(obj->getString(QStringLiteral("none")), QString());
  EXPECT_FALSE(obj->getBoolean(QStringLiteral("none")));
  // A present member of the wrong kind throws, so a caller can tell it from a missing one, which
  // quietly gives the neutral value.
  EXPECT_THROW(obj->getInt(QStringLiteral("s")), EJSONInvalidCast);
  EXPECT_THROW(obj->getString(QStringLiteral("i")), EJSONInvalidCast);
  EXPECT_THROW(obj->getBoolean(QStringLiteral("d")), EJSONInvalidCast);
  EXPECT_THROW(obj->getDouble(QStringLiteral("b")), EJSONInvalidCast);

  auto arr = ParseJSON(QStringLiteral("[3.9,\"x\"]"));
  // The list base class serves arrays and objects alike. An array has no names, so its getters are
  // used by position here.
  auto *list = static_cast<TqvkLkJSONCustomList *>(arr.get());
  EXPECT_EQ(list->getInt(0), 3);
  EXPECT_EQ(list->getInt(5), 0);
  EXPECT_THROW(list->getInt(1), EJSONInvalidCast);
}

TEST(LkJSON, ForEach) {
  auto doc = ParseJSON(QStringLiteral("{\"a\":1,\"b\":2,\"c\":3}"));
  auto *obj = static_cast<TqvkLkJSONCustomList *>(doc.get());
  QStringList seen;
  int tag = 42;
  obj->ForEach(
      [&](const QString &aName, TqvkLkJSONNode *aNode, void *aData, bool &vContinue) {
        EXPECT_EQ(aData, &tag);
        seen << aName + QLatin1Char('=') + aNode->AsJSON();
        // The callback sets vContinue to false at "b", which ends the walk. "b" is already
        // recorded by then, and "c" is not visited.
        vContinue = aName != QLatin1String("b");
      },
      &tag);
  EXPECT_EQ(seen, QStringList({QStringLiteral("a=1"), QStringLiteral("b=2")}));

  auto arr = ParseJSON(QStringLiteral("[\"x\",\"y\"]"));
  seen.clear();
  static_cast<TqvkLkJSONCustomList *>(arr.get())
      ->ForEach([&](const QString &aName, TqvkLkJSONNode *aNode, void *, bool &) {
        // For an array the name passed is the position as text. This callback leaves vContinue
        // alone and still sees both elements, so the flag starts out true.
        seen << aName + QLatin1Char('=') + aNode->AsString();
      }, nullptr);
  EXPECT_EQ(seen, QStringList({QStringLiteral("0=x"), QStringLiteral("1=y")}));
  // An empty function object must be tolerated; calling a null std::function would throw.
  static_cast<TqvkLkJSONCustomList *>(arr.get())->ForEach(TqvkLkJSONFuncEnum(), nullptr);
}

TEST(BalTree, AgreesWithAMap) {
  TqvkBalTree tree;
  std::map<QString, int> model;
  // A fixed seed gives the same numbers on each run, so a failure can be repeated.
  QRandomGenerator rnd(20240611);
  for (int step = 0; step < 4000; ++step) {
    // 300 numbers with two suffixes make at most 600 names for 4000 steps, so names recur and both
    // repeated inserts and successful deletes occur. The suffixes "a" and "A" check that letter
    // case counts.
    const QString name = QString::number(rnd.bounded(300), 36) + (rnd.bounded(2) ? QStringLiteral("a") : QStringLiteral("A"));
    if (rnd.bounded(3) == 0) {
      // Delete reports whether the name was there. Erasing from the model in the same expression
      // keeps both sides in step.
      EXPECT_EQ(tree.Delete(name), model.erase(name) == 1);
    } else {
      const bool fresh = model.find(name) == model.end();
      // Inserting a name that is present returns false and keeps its old number, so the model is
      // updated only when the name is fresh.
      EXPECT_EQ(tree.Insert(name, step), fresh);
      if (fresh) model[name] = step;
    }
    // Compares the whole model with the tree every 97 steps, which finds damage near the step that
    // caused it without the cost of a full check each time.
    if (step % 97 == 0) {
      for (const auto &[k, v] : model) ASSERT_EQ(tree.IndexOf(k), v) << qPrintable(k);
    }
  }
  for (const auto &[k, v] : model) EXPECT_EQ(tree.IndexOf(k), v);
  EXPECT_EQ(tree.IndexOf(QStringLiteral("not there")), -1);
  EXPECT_TRUE(tree.counters().startsWith(QLatin1String("Balanced tree root node level is ")));
  tree.Clear();
  EXPECT_EQ(tree.counters(), QLatin1String("Balanced tree root node level is 0"));
  // The model still holds its names, so this looks up one that was in the tree before Clear.
  EXPECT_EQ(tree.IndexOf(model.begin()->first), -1);
}

TEST(BalTree, StaysBalanced) {
  TqvkBalTree tree;
  // Zero padding makes text order equal to number order, so the keys arrive sorted. An unbalanced
  // tree would grow into a chain of 1024 nodes.
  for (int i = 0; i < 1024; ++i) tree.Insert(QStringLiteral("k%1").arg(i, 5, 10, QLatin1Char('0')), i);
  // An AA tree of 1024 keys has a root level of at most log2(1025).
  const int level = tree.counters().section(QLatin1Char(' '), -1).toInt();
  // The lower bound follows from the fullest tree possible: level 4 holds at most 3^4 - 1 = 80
  // keys, so 1024 keys need more.
  EXPECT_GE(level, 5);
  EXPECT_LE(level, 11);
  EXPECT_TRUE(tree.Delete(QStringLiteral("k00000")));
  EXPECT_FALSE(tree.Delete(QStringLiteral("k00000")));
  EXPECT_EQ(tree.IndexOf(QStringLiteral("k01023")), 1023);
}

TEST(LkJSON, DocumentFromBigObject) {
  QString text = QStringLiteral("{");
  // One arg call fills both %1 markers, giving "m5":5, and so on. The comma after the last member
  // is allowed by the reader, so the loop needs no special case.
  for (int i = 0; i < 2000; ++i) text += QStringLiteral("\"m%1\":%1,").arg(i);
  text += QLatin1Char('}');
  auto doc = ParseJSON(text);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->Count(), 2000);
  EXPECT_EQ(doc->FindPath(QStringLiteral("m1234"))->AsInteger(), 1234);
  auto *obj = static_cast<TqvkLkJSONObject *>(doc.get());
  // Deleting position 0 a thousand times removes m0 to m999 and shifts the rest down by 1000, so
  // m1234 ends at 234.
  for (int i = 0; i < 1000; ++i) obj->Delete(0);
  EXPECT_EQ(obj->IndexOfName(QStringLiteral("m1234")), 234);
  EXPECT_EQ(obj->IndexOfName(QStringLiteral("m999")), -1);
}

} // namespace
