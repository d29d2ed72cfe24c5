/*
 * Checks two matchers: a parameter list that hands command-line arguments to rules by prefix and
 * postfix, and a password list that recognises words typed key by key. An argument leaves the
 * parameter list only when a handler accepts it, so each Exec works on what earlier ones left. The
 * password list carries unfinished input from key to key and flips a word's status when the word
 * is completed. Both keep their entries as text lines in which QChar(1) separates the two parts,
 * so the position of a line is the index that callers use.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <stdexcept>
#include <vector>

#include "qvkParamList.h"
#include "qvkPasswordList.h"

namespace {

struct TCall {
  // Defaulted equality compares all three parts, so a whole vector of calls can be checked at
  // once, order included.
  QString Prefix, Body, Postfix;
  bool operator==(const TCall &) const = default;
};

// A handler that records its calls and accepts what aAccept says.
TqvkParamAction Recorder(std::vector<TCall> &vCalls, std::function<bool(const QString &)> aAccept = {}) {
  // The vector is captured by reference and must outlive each Exec that may call this handler;
  // aAccept is copied.
  return [&vCalls, aAccept](const QString &p, const QString &b, const QString &s, bool &ok) {
    vCalls.push_back({p, b, s});
    // Without aAccept, ok keeps the value the list passed in, which counts as accepted.
    if (aAccept) ok = aAccept(b);
  };
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Command-line parameter list

TEST(QvkParamList, PrefixAndPostfixRules) {
  // Four of the six arguments match. "[" lacks the postfix and stays, "[]" gives an empty body,
  // and "[x]]" loses only its last bracket, so its body is "x]".
  TqvkParamList l({"[a]", "+x", "other", "[", "[]", "[x]]"});
  std::vector<TCall> plus, bracket;
  EXPECT_EQ(l.Add(Recorder(plus), "+"), 0);
  EXPECT_EQ(l.Add(Recorder(bracket), "[", "]"), 1);
  EXPECT_EQ(l.Get(1), QString("[") + QChar(1) + "]");
  EXPECT_TRUE(l.Exec());
  EXPECT_EQ(plus, (std::vector<TCall>{{"+", "x", ""}}));
  EXPECT_EQ(bracket, (std::vector<TCall>{{"[", "a", "]"}, {"[", "", "]"}, {"[", "x]", "]"}}));
  EXPECT_EQ(l.Params(), QStringList({"other", "["}));
  EXPECT_EQ(l.ParamCount(), 2);
  // The count adds up over calls: one for "+" and three for the brackets. The fruitless second
  // Exec leaves it at 4.
  EXPECT_EQ(l.ExecCount(), 4);
  EXPECT_FALSE(l.Exec()); // nothing left that a rule takes
  EXPECT_EQ(l.ExecCount(), 4);
}

TEST(QvkParamList, MatchingEdges) {
  // Prefix and postfix are tested separately and may share characters: "aba" starts with "ab" and
  // ends with "ba", and as 3 - 2 - 2 is below zero its body must come out empty.
  struct {
    const char *prefix, *postfix, *param;
    bool match;
    const char *body;
  } cases[] = {
      {"-form", "", "-form", true, ""},
      {"-form", "", "-FORM", false, ""}, // case-sensitive
      {"ab", "ba", "aba", true, ""},     // prefix and postfix overlap
      {"ab", "ba", "abba", true, ""},    // they meet
      {"ab", "ba", "abxba", true, "x"},
      {"[", "]", "]", false, ""},
      {"[", "]", "[", false, ""},
      {"[", "]", "[a", false, ""},
      {"+", "", "x+", false, ""},
  };
  for (auto &c : cases) {
    TqvkParamList l({c.param});
    std::vector<TCall> calls;
    l.Add(Recorder(calls), c.prefix, c.postfix);
    EXPECT_EQ(l.Exec(), c.match) << c.prefix << " " << c.postfix << " " << c.param;
    // ASSERT rather than EXPECT, because calls[0] is read next and must exist.
    ASSERT_EQ(calls.size(), c.match ? 1u : 0u) << c.param;
    if (c.match) {
      EXPECT_EQ(calls[0].Body, c.body) << c.param;
    }
    EXPECT_EQ(l.ParamCount(), c.match ? 0 : 1);
  }
}

TEST(QvkParamList, DeclinedParameterGoesToALaterRule) {
  TqvkParamList l({"+x", "+y"});
  std::vector<TCall> first, second;
  // This rule matches "+x" by prefix but declines it, so the argument stays in the list for
  // another rule.
  l.Add(Recorder(first, [](const QString &b) { return b != "x"; }), "+");
  l.Add(Recorder(second), "+", "x");
  // True because "+y" was taken; one declined argument does not turn the result to false.
  EXPECT_TRUE(l.Exec({0}));
  EXPECT_EQ(l.ExecCount(), 1); // +y only
  EXPECT_EQ(l.Params(), QStringList({"+x"}));
  EXPECT_TRUE(l.Exec({1}));
  EXPECT_EQ(second, (std::vector<TCall>{{"+", "", "x"}}));
  EXPECT_EQ(l.ExecCount(), 2);
  EXPECT_EQ(l.ParamCount(), 0);

  TqvkParamList none({"+x"});
  std::vector<TCall> calls;
  none.Add(Recorder(calls, [](const QString &) { return false; }), "+");
  EXPECT_FALSE(none.Exec());
  EXPECT_EQ(none.ExecCount(), 0);
  EXPECT_EQ(none.ParamCount(), 1);
}

TEST(QvkParamList, AddRules) {
  TqvkParamList l(QStringList{"+a"});
  std::vector<TCall> first, second;
  // A rule needs both an action and a prefix. A refused one uses up no index, so the next Add
  // still returns 0.
  EXPECT_EQ(l.Add(TqvkParamAction(), "+"), -1);
  EXPECT_EQ(l.Add(Recorder(first), ""), -1);
  EXPECT_EQ(l.Add(Recorder(first), "+", "]"), 0);
  EXPECT_EQ(l.Add(Recorder(second), "+", "]"), 0); // the first action stays
  EXPECT_EQ(l.Add(Recorder(second), "+"), 1);
  EXPECT_EQ(l.Add(Recorder(second), "+"), 1);
  EXPECT_EQ(l.Count(), 2);
  l.Exec();
  // "+a" has no "]" at its end, so rule 0 does not apply and the plain "+" rule takes it, once.
  EXPECT_TRUE(first.empty());
  EXPECT_EQ(second.size(), 1u);
}

TEST(QvkParamList, ExecChoosesRules) {
  TqvkParamList empty(QStringList{"+a"});
  EXPECT_FALSE(empty.Exec());
  EXPECT_FALSE(empty.Exec({0}));

  std::vector<TCall> a, b;
  TqvkParamList l(QStringList{"-x", "+y"});
  l.Add(Recorder(a), "+");
  l.Add(Recorder(b), "-");
  l.Add("*" + QString(QChar(1))); // a rule line without an action is skipped
  // Index 7 is past the end, -1 is before the start and 2 has no action; all are passed over
  // without an error.
  EXPECT_FALSE(l.Exec({7, -1, 2}));
  EXPECT_TRUE(l.Exec({1}));
  EXPECT_TRUE(a.empty());
  EXPECT_EQ(l.Params(), QStringList({"+y"}));
  EXPECT_TRUE(l.Exec(QList<int>())); // empty: every rule
  EXPECT_EQ(a.size(), 1u);
  EXPECT_FALSE(l.Exec({0, 1})); // no parameters left

  // Loading new parameters restarts the count but keeps the rules, so "+z" still finds the "+"
  // rule.
  l.LoadParams({"+z"});
  EXPECT_EQ(l.ExecCount(), 0);
  EXPECT_EQ(l.ParamCount(), 1);
  EXPECT_TRUE(l.Exec());
  EXPECT_EQ(l.ExecCount(), 1);
}

TEST(QvkParamList, HandlerErrorsReachTheCaller) {
  TqvkParamList l(QStringList{"+a"});
  l.Add([](const QString &, const QString &, const QString &, bool &) {
    throw std::runtime_error("bad parameter");
  }, "+");
  // The exception passes through Exec before the argument is accepted, so it is still in the list
  // afterwards.
  EXPECT_THROW(l.Exec(), std::runtime_error);
  EXPECT_EQ(l.ParamCount(), 1);
}

TEST(QvkParamList, LoadsTheApplicationsCommandLine) {
  {
    TqvkParamList none; // no application: nothing to load
    EXPECT_EQ(none.ParamCount(), 0);
  }
  // QCoreApplication refers to argc and argv for its whole life, so they are declared before it
  // and outlive it. The texts are arrays because argv needs writable characters.
  int argc = 4;
  char arg0[] = "gxserver", arg1[] = "-form", arg2[] = "-tray", arg3[] = "[ip=0.0.0.0,pt=8099]";
  char *argv[] = {arg0, arg1, arg2, arg3, nullptr};
  QCoreApplication app(argc, argv);
  TqvkParamList l;
  // The program name is left out, and the comma does not split the bracketed argument.
  EXPECT_EQ(l.Params(), QStringList({"-form", "-tray", "[ip=0.0.0.0,pt=8099]"}));
}

// ---------------------------------------------------------------------------------------------
// Key-sequence detector

namespace {

// Returns the result of the last key only; a word completed earlier in aKeys goes unreported.
int Type(TqvkPasswordList &l, const QString &aKeys) {
  int r = -1;
  for (QChar c : aKeys) r = l.PressKey(c);
  return r;
}

} // namespace

TEST(QvkPasswordList, WordsAndTheirLines) {
  TqvkPasswordList l;
  EXPECT_FALSE(l.CaseSensitive());
  EXPECT_EQ(l.Add("debug"), 0);
  EXPECT_EQ(l.Add("DEBUG"), -1); // already there (letter case ignored)
  // QChar(1) and the line break structure the stored text, so a word containing either is refused.
  EXPECT_EQ(l.Add("a" + QString(QChar(1))), -1);
  EXPECT_EQ(l.Add("a\nb"), -1);
  // An action passed explicitly must be callable, whereas leaving the argument out is allowed.
  EXPECT_EQ(l.Add("stop", TqvkPasswordAction()), -1);
  EXPECT_EQ(l.Add("stop", [](bool &) {}), 1);
  QObject foreign;
  EXPECT_EQ(l.AddObject("kept", &foreign), 2);
  EXPECT_EQ(l.GetObject(2), nullptr); // the object is not kept
  // Only the first insert takes effect: position 9 is past the end and "stop" is already there.
  // The older words move up by one.
  l.InsertObject(0, "first", &foreign);
  l.InsertObject(9, "far", nullptr);
  l.InsertObject(0, "stop", nullptr);
  EXPECT_EQ(l.Text(), QString("first") + QChar(1) + "0\ndebug" + QChar(1) + "0\nstop" + QChar(1) +
                          "0\nkept" + QChar(1) + "0\n");
  EXPECT_EQ(l.GetObject(0), nullptr);
  // "stop" has moved from 1 to 2 and took its action along.
  EXPECT_NE(l.GetObject(2), nullptr);
  EXPECT_FALSE(l.GetStatus(0));
  EXPECT_FALSE(l.GetStatus(4));
  EXPECT_FALSE(l.GetStatus(-1));
}

TEST(QvkPasswordList, ShorterWordFirstWins) {
  TqvkPasswordList l;
  l.Add("w");
  l.Add("wxy");
  // "w" fires at once and clears the input, so X and Y start afresh and begin no word.
  EXPECT_EQ(l.PressKey('W'), 0);
  EXPECT_EQ(l.PressKey('X'), -1);
  EXPECT_EQ(l.PressKey('Y'), -1);
  EXPECT_EQ(Type(l, "wxy"), -1); // never fires by typing
  EXPECT_EQ(l.CurrentInput(), "");
  EXPECT_EQ(l.CheckString("wxy"), 1); // only a whole text reaches it
}

TEST(QvkPasswordList, CommonBeginnings) {
  TqvkPasswordList l;
  l.Add("AB");
  l.Add("AC");
  EXPECT_EQ(l.PressKey('A'), -1);
  // The input is held in lower case while the list ignores case.
  EXPECT_EQ(l.CurrentInput(), "a"); // kept
  EXPECT_EQ(l.PressKey('C'), 1);
  EXPECT_EQ(l.CurrentInput(), "");
  EXPECT_EQ(l.PressKey('A'), -1);
  EXPECT_EQ(l.PressKey('Z'), -1);
  EXPECT_EQ(l.CurrentInput(), ""); // cleared
  EXPECT_EQ(l.PressKey('B'), -1);  // "b" alone begins no word
  EXPECT_EQ(Type(l, "ab"), 0);
}

TEST(QvkPasswordList, ClearingKeys) {
  TqvkPasswordList l;
  EXPECT_EQ(l.PressKey('a'), -1); // empty list
  l.Add("abc");
  // Each of these characters drops the typed beginning, so the "c" that follows cannot complete
  // "abc".
  for (QChar clear : {QChar(1), QChar(0), QChar('\n')}) {
    EXPECT_EQ(Type(l, "ab"), -1);
    EXPECT_EQ(l.CurrentInput(), "ab");
    EXPECT_EQ(l.PressKey(clear), -1);
    EXPECT_EQ(l.CurrentInput(), "");
    EXPECT_EQ(l.PressKey('c'), -1);
  }
  EXPECT_EQ(Type(l, "abc"), 0);
}

TEST(QvkPasswordList, StatusToggles) {
  TqvkPasswordList l;
  l.Add("on");
  std::vector<bool> seen;
  bool force = false;
  // The action receives the status the word is about to take, and what it leaves in a is what gets
  // stored.
  l.Add("act", [&](bool &a) {
    seen.push_back(a);
    if (force) a = false;
  });
  EXPECT_EQ(Type(l, "on"), 0);
  EXPECT_TRUE(l.GetStatus(0));
  EXPECT_EQ(Type(l, "on"), 0);
  EXPECT_FALSE(l.GetStatus(0));
  EXPECT_EQ(Type(l, "on"), 0);
  EXPECT_TRUE(l.GetStatus(0));
  EXPECT_EQ(l.Get(0), QString("on") + QChar(1) + "1");

  EXPECT_EQ(l.CheckString("ACT"), 1);
  EXPECT_TRUE(l.GetStatus(1));
  force = true;
  EXPECT_EQ(l.CheckString("act"), 1); // would turn off anyway
  EXPECT_FALSE(l.GetStatus(1));
  EXPECT_EQ(l.CheckString("act"), 1); // the action keeps it off
  EXPECT_FALSE(l.GetStatus(1));
  // The values seen are the proposed ones: on, off, then on again, which the action turned back to
  // off.
  EXPECT_EQ(seen, (std::vector<bool>{true, false, true}));
}

TEST(QvkPasswordList, CheckStringAndCaseRule) {
  TqvkPasswordList l;
  EXPECT_EQ(l.CheckString("x"), -1);
  l.Add("Secret");
  EXPECT_EQ(l.CheckString(""), -1);
  EXPECT_EQ(l.CheckString("sec"), -1);
  // An unfinished text stays as typed input, so the keys R, E, T complete "sec" to the word.
  EXPECT_EQ(l.CurrentInput(), "sec");
  EXPECT_EQ(l.PressKey('R'), -1);
  EXPECT_EQ(Type(l, "ET"), 0);
  l.SetCaseSensitive(true);
  // The stored word kept its capital S, which counts from now on.
  EXPECT_EQ(Type(l, "secret"), -1);
  EXPECT_EQ(Type(l, "Secret"), 0);
  EXPECT_EQ(l.Add("secret"), 1); // another word now
}
