#include <gtest/gtest.h>

#include <QStringList>

#include <cstring>

#include "nettest.h"
#include "qvkHTTPServer.h"
#include "qvkTCPServer.h"

using namespace nettest;

namespace {

// One loopback connection: the accepted side as a block socket, the client to feed it.
struct TConnection {
  TTCPBlockSocket Listener;
  std::unique_ptr<TClient> Client;
  TqvkTCPBlockSocket Socket;

  TConnection() {
    Listener.Bind(QStringLiteral("127.0.0.1"), QStringLiteral("0"));
    Listener.Listen();
    Client = std::make_unique<TClient>(Listener.GetLocalSinPort());
    EXPECT_TRUE(Listener.CanRead(2000));
    Socket.SetSocket(Listener.Accept());
  }
};

// A walk that records how many bytes each read asked for.
class TRecordingChecker : public TqvkTCPActionChecker {
public:
  std::vector<qint64> Reads;

protected:
  bool ReadBytes(quint32 aByteCount, TListState &vState) override {
    const qint64 missing = qint64(aByteCount) - vState.ReadCount;
    if (missing > 0) Reads.push_back(missing);
    return TqvkTCPActionChecker::ReadBytes(aByteCount, vState);
  }
};

QStringList Lines(const TStringList &aList) { return aList.ToStringList(); }

} // namespace

TEST(TCPCompareList, AddItemBuildsOneLinePerRule) {
  TqvkTCPCompareList l;
  TqvkTCPCompareItem *a = l.AddItem(4, QStringLiteral("GET "), "GET");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(l.AddItem(4, QStringLiteral("GET "), "GET"), a);
  EXPECT_EQ(l.Count(), 1);
  EXPECT_EQ(l.Get(0), "00000004=GET =GET");
  EXPECT_EQ(l.AddItem(0, QStringLiteral("x"), "x"), nullptr);
  EXPECT_EQ(l.AddItem(3, QString(), "x"), nullptr);
  EXPECT_EQ(l.AddItem(QStringLiteral("/ping"))->Action(), "/ping");
  TqvkTCPCompareItem *noAction = l.AddItem(QStringLiteral("abc"), QByteArray());
  EXPECT_EQ(l.GetByteCount(noAction), 3u);
  EXPECT_EQ(l.GetAction(noAction), QByteArray());
  EXPECT_EQ(noAction->GetRegExp(), "abc");
  EXPECT_EQ(l.GetItem(QStringLiteral("/ping")), l.GetItem(l.IndexOf("00000005=/ping=/ping")));
  // Lines that are not rules are refused.
  for (const char *bad : {"", "=x", "00000000=x", "zz=x", "00000002", "00000002="}) EXPECT_EQ(l.Add(QLatin1String(bad)), -1) << bad;
}

TEST(TCPCompareList, RulesAreTriedInAscendingCountThenAlphabetically) {
  TqvkTCPCompareList l;
  l.AddItem(QStringLiteral("/registry"), "4");
  l.AddItem(QStringLiteral("/ping"), "10");
  l.AddItem(QStringLiteral("/cdata"), "2");
  l.AddItem(QStringLiteral("/file"), "11");
  EXPECT_EQ(Lines(l), (QStringList{"00000005=/file=11", "00000005=/ping=10", "00000006=/cdata=2",
                                   "00000009=/registry=4"}));
  TqvkHTTPCompareList methods;
  for (const char *m : {"GET", "POST", "HEAD", "OPTIONS", "PUT", "PATCH", "DELETE", "TRACE", "CONNECT"})
    methods.AddMethod(QLatin1String(m));
  QStringList order;
  for (int i = 0; i < methods.Count(); ++i) order << QString::fromLatin1(methods.GetAction(i));
  EXPECT_EQ(order, (QStringList{"GET", "PUT", "HEAD", "POST", "PATCH", "TRACE", "DELETE", "CONNECT", "OPTIONS"}));
  EXPECT_EQ(methods.GetMethodIndex(QStringLiteral(" post ")), 3);
  EXPECT_EQ(methods.GetMethod(QStringLiteral("brew")), nullptr);
  EXPECT_EQ(methods.AddItem(QStringLiteral("  "), QStringLiteral("/"), "0"), nullptr);
  methods.DeleteMethod(QStringLiteral("trace"));
  EXPECT_EQ(methods.GetMethodIndex(QStringLiteral("TRACE")), -1);
}

TEST(TCPCompareList, CellSettersMoveTheRuleWithItsSubTree) {
  TqvkTCPCompareList l;
  TqvkTCPCompareItem *a = l.AddItem(QStringLiteral("zz"), "1");
  a->List()->AddItem(QStringLiteral("sub"), "2");
  l.AddItem(QStringLiteral("abc"), "3");
  a->SetByteCount(7);
  EXPECT_EQ(l.IndexOfObject(a), 1);
  EXPECT_EQ(a->ByteCount(), 7u);
  a->SetAction("9");
  a->SetRegExp(QStringLiteral("yy"));
  EXPECT_EQ(l.Get(1), "00000007=yy=9");
  EXPECT_EQ(a->List()->Get(0), "00000003=sub=2");
  EXPECT_EQ(l.SetActionByItem(nullptr, "x"), -1);
}

TEST(TCPCompareList, CloneCopiesTheTreeAndChangesRaiseTheRootGeneration) {
  TqvkTCPCompareList root;
  TqvkTCPCompareItem *a = root.AddItem(QStringLiteral("a"), "A");
  TqvkTCPCompareItem *b = a->List()->AddItem(QStringLiteral("b"), "B");
  const quint64 g0 = root.Generation();
  b->List()->AddItem(QStringLiteral("c"), "C");
  EXPECT_GT(root.Generation(), g0);

  std::unique_ptr<TqvkTCPCompareList> copy = root.Clone();
  ASSERT_EQ(copy->Count(), 1);
  TqvkTCPCompareItem *ca = copy->GetItem(0);
  ASSERT_NE(ca, a);
  EXPECT_EQ(ca->ParentList(), copy.get());
  EXPECT_EQ(ca->List()->GetItem(0)->List()->Get(0), "00000001=c=C");
  a->List()->Clear();
  EXPECT_EQ(ca->List()->Count(), 1);
}

TEST(TCPCompareItem, CompareSearchesTheWindow) {
  TqvkTCPCompareList l;
  TqvkTCPCompareItem *r = l.AddItem(8, QStringLiteral("ing"), "x");
  const char buf[] = "/pinging";
  QByteArray action;
  EXPECT_TRUE(r->Compare(action, buf, 8));
  EXPECT_EQ(action, "x");
  EXPECT_FALSE(r->Compare(action, buf, 0));
  EXPECT_FALSE(r->Compare(action, buf, 3));
  EXPECT_TRUE(action.isEmpty());
  TqvkTCPCompareItem *bad = l.AddItem(1, QStringLiteral("("), "y");
  QString err;
  EXPECT_FALSE(bad->Compare(buf, 8, &err));
  EXPECT_FALSE(err.isEmpty());
}

TEST(TCPActionChecker, ReadsOnlyAsFarAsTheRuleTried) {
  TqvkTCPCompareList l;
  l.AddItem(4, QStringLiteral("^XXXX"), "4");
  l.AddItem(5, QStringLiteral("^YYYYY"), "5");
  l.AddItem(8, QStringLiteral("^ZZZZZZZZ"), "8");
  TConnection c;
  ASSERT_TRUE(c.Client->Send("0123456789abcdefghij"));
  TqvkTCPData data;
  TRecordingChecker checker;
  int fired = 0;
  TqvkTCPOnAction cb = [&](TqvkTCPBlockSocket *, TqvkTCPData *, const QByteArray &) { return bool(++fired); };
  EXPECT_FALSE(checker.Check(&c.Socket, &data, true, true, &l, &l, 0, -1, cb, 2000));
  EXPECT_EQ(checker.Reads, (std::vector<qint64>{4, 1, 3}));
  EXPECT_EQ(data.Bytes(), "01234567");
  EXPECT_EQ(fired, 0);
}

TEST(TCPActionChecker, ShorterRuleMatchesTheFirstBytesWithoutReading) {
  TqvkTCPCompareList l;
  l.AddItem(2, QStringLiteral("^ab"), "AB");
  TConnection c;
  TqvkTCPData data;
  data.Write("abcd", 4);
  TRecordingChecker checker;
  QByteArray got;
  TqvkTCPOnAction cb = [&](TqvkTCPBlockSocket *, TqvkTCPData *, const QByteArray &a) {
    got = a;
    return true;
  };
  EXPECT_TRUE(checker.Check(&c.Socket, &data, true, true, &l, &l, 4, 0, cb, 200));
  EXPECT_TRUE(checker.Reads.empty());
  EXPECT_EQ(got, "AB");
}

TEST(TCPActionChecker, BubbleAndFirstCoincidenceChooseWhatFires) {
  struct TCase {
    bool Bubble, First;
    QStringList Fired;
  } cases[] = {
      {true, true, {"C"}},
      {true, false, {"C", "B", "A"}},
      {false, true, {"A"}},
      {false, false, {"A", "B", "C"}},
  };
  TqvkTCPCompareList l;
  TqvkTCPCompareItem *a = l.AddItem(QStringLiteral("a"), "A");
  l.AddItem(QStringLiteral("x"), "X"); // same level after a match: never tried
  TqvkTCPCompareItem *b = a->List()->AddItem(QStringLiteral("b"), "B");
  b->List()->AddItem(QStringLiteral("c"), "C");
  b->List()->AddItem(QStringLiteral("q"), "Q");
  for (const TCase &t : cases) {
    TConnection c;
    ASSERT_TRUE(c.Client->Send("abcx"));
    TqvkTCPData data;
    QStringList fired;
    TqvkTCPOnAction cb = [&](TqvkTCPBlockSocket *, TqvkTCPData *, const QByteArray &act) {
      fired << QString::fromLatin1(act);
      return true;
    };
    TqvkTCPActionChecker checker;
    checker.Check(&c.Socket, &data, t.Bubble, t.First, &l, &l, 0, -1, cb, 2000);
    EXPECT_EQ(fired, t.Fired) << t.Bubble << t.First;
  }
}

TEST(TCPActionChecker, ShortReadStopsTheWalk) {
  TqvkTCPCompareList l;
  l.AddItem(4, QStringLiteral("abcd"), "X");
  TConnection c;
  ASSERT_TRUE(c.Client->Send("ab"));
  c.Client->Close();
  TqvkTCPData data;
  int fired = 0;
  TqvkTCPOnAction cb = [&](TqvkTCPBlockSocket *, TqvkTCPData *, const QByteArray &) { return bool(++fired); };
  TqvkTCPActionChecker checker;
  EXPECT_FALSE(checker.Check(&c.Socket, &data, true, true, &l, &l, 0, -1, cb, 2000));
  EXPECT_EQ(fired, 0);
  EXPECT_EQ(data.Bytes(), "ab"); // what came stays for the no-action event
  EXPECT_FALSE(checker.Check(&c.Socket, &data, true, true, &l, nullptr, 0, -1, cb, 2000));
}

// A plain expression is searched for as bytes; it must find exactly what the expression engine
// finds, and anything with a special character still goes through the engine.
TEST(TCPRule, PlainExpressionsMatchAsTheEngineDoes) {
  struct TCase {
    const char *RegExp;
    QByteArray Window;
    bool Match;
  } cases[] = {
      {"/getrequest", "/iclock/getrequest?SN=1", true},
      {"/getrequest", "/iclock/getreques", false},
      {"GET ", "GET /", true},
      {"GET ", "GETX/", false},
      {"iclock", "/iclock/", true},
      {"iclock", "/iClock/", false},
      {"a.c", "abc", true},
      {"a.c", "a\nc", true},
      {"a\\.c", "abc", false},
      {"^/x", "a/x", false},
      {"x+", "axx", true},
      {"[0-9]", "ab", false},
      // The byte-wise search: the first byte found more than once, the text at either end, a
      // window shorter than the text, a single byte.
      {"aab", "aaab", true},
      {"ab", "acab", true},
      {"/x", "ab/x", true},
      {"ab/", "ab/x", true},
      {"abc", "ab", false},
      {"abc", "abd", false},
      {"x", "abx", true},
      {"x", "abc", false},
  };
  for (const TCase &c : cases) {
    const TqvkTCPRule rule(QStringLiteral("%1=%2=act").arg(QString::number(std::strlen(c.RegExp), 16), QLatin1String(c.RegExp)),
                           QLatin1Char('='));
    EXPECT_EQ(rule.Match(c.Window.constData(), c.Window.size()), c.Match) << c.RegExp << " in " << c.Window.constData();
  }
  // Nothing beyond the window is looked at, even where the text goes on.
  const TqvkTCPRule rule(QStringLiteral("2=cd=act"), QLatin1Char('='));
  const QByteArray text = "abcd";
  EXPECT_FALSE(rule.Match(text.constData(), 3));
  EXPECT_TRUE(rule.Match(text.constData(), 4));
}
