#include <gtest/gtest.h>

#include <ctime>
#include <memory>

#include "datetime.h"
#include "codepage.h"
#include "qvkHTTPMessages.h"
#include "qvkHTTPParser.h"

namespace {

QStringList Names(const TqvkHTTPHeader &h) {
  QStringList l;
  for (int i = 0; i < h.Count(); ++i) l << h.Names(i);
  return l;
}

} // namespace

TEST(HTTPHeader, FreshResponseHeaderAndFieldsReplacedInPlace) {
  TqvkHTTPServerHeader h;
  EXPECT_EQ(h.ToStringList(), (QStringList{"Connection: close", "Server:qvkSRV/0.1.5"}));
  EXPECT_EQ(h.CookieName(), "Set-Cookie");
  h.SetStatus(200, "OK");
  h.Insert(0, QStringLiteral("Server: GXServer/0.1.1"));
  h.Add(QStringLiteral("Connection: close"));
  h.SetDate(EncodeDateTime(2025, 1, 5, 10, 2, 3, 0));
  EXPECT_EQ(Names(h), (QStringList{"Connection", "Server", "Date"}));
  EXPECT_EQ(h.Server(), "GXServer/0.1.1");
  EXPECT_TRUE(h.GetValuesEx(QStringLiteral("date")).endsWith(QLatin1String(" GMT")));
  EXPECT_NEAR(h.GetDate(), EncodeDateTime(2025, 1, 5, 10, 2, 3, 0), 1.0 / 86400 / 2);
  h.SetContentLength(12);
  EXPECT_EQ(h.GetContentLength(), 12);
  EXPECT_EQ(h.GetHeaderText().left(17), "HTTP/1.1 200 OK\r\n");
  EXPECT_TRUE(h.GetHeaderText().endsWith(QLatin1String("Content-Length: 12\r\n\r\n")));
  h.SetContentLength(0);
  EXPECT_EQ(h.IndexOfName(QStringLiteral("Content-Length")), -1);
  h.SetValuesEx(QStringLiteral("  X-A "), QStringLiteral(" v "));
  EXPECT_EQ(h.Get(h.Count() - 1), "X-A: v");
  h.SetValuesEx(QStringLiteral("X-A"), QString());
  EXPECT_EQ(h.IndexOfName(QStringLiteral("X-A")), -1);
}

TEST(HTTPHeader, StatusLines) {
  struct TCase {
    int Code;
    QByteArray Text;
    QString Line;
  } cases[] = {
      {404, "", "HTTP/1.1 404 Not Found\r\n"},
      {299, "", "HTTP/1.1 299 \r\n"},
      {200, "Fine", "HTTP/1.1 200 Fine\r\n"},
      {505, "", "HTTP/1.1 505 HTTP Version Not Supported\r\n"},
      {103, "", "HTTP/1.1 103 Early Hints\r\n"},
  };
  for (const TCase &c : cases) {
    TqvkHTTPServerHeader h;
    h.SetStatus(c.Code, c.Text);
    EXPECT_TRUE(h.GetHeaderText().startsWith(c.Line)) << c.Code;
  }
  TqvkHTTPServerHeader h;
  h.SetVersion("0.9");
  EXPECT_EQ(h.GetHeaderText(), QString());
  int g = 0, i = 0;
  EXPECT_TRUE(TqvkHTTPHeader::CheckServerStatusCode(417, g, i));
  EXPECT_FALSE(TqvkHTTPHeader::CheckServerStatusCode(418, g, i));
  EXPECT_FALSE(TqvkHTTPHeader::CheckServerStatusCode(99, g, i));
  EXPECT_FALSE(TqvkHTTPHeader::CheckServerStatusCode(600, g, i));
  EXPECT_EQ(TqvkHTTPHeader::DecodeServerStatus(QStringLiteral("x")), 0);
}

TEST(HTTPHeader, RequestLineAndQuery) {
  TqvkHTTPClientHeader h;
  h.SetHeaderText(QStringLiteral("GET /a/b?x=1&y=2 HTTP/1.1\r\nHost: 10.0.0.5:8099\r\nUser-Agent: iClock"));
  EXPECT_EQ(h.Method(), "GET");
  EXPECT_EQ(h.GetURI(), "/a/b?x=1&y=2");
  EXPECT_EQ(h.Path(), "/a/b");
  EXPECT_EQ(h.Params()->ToStringList(), (QStringList{"x=1", "y=2"}));
  EXPECT_EQ(h.Params()->Text(), "?x=1&y=2");
  EXPECT_EQ(h.Version(), "1.1");
  EXPECT_EQ(h.Host(), "10.0.0.5");
  EXPECT_EQ(h.Port(), "8099");
  EXPECT_EQ(h.UserAgent(), "iClock");
  EXPECT_TRUE(h.IsRequest());
  EXPECT_FALSE(h.IsResponse());
}

TEST(HTTPHeader, QueryIsSplitBeforeItIsDecoded) {
  struct TCase {
    QString Target;
    QStringList Params;
    QString Path;
  } cases[] = {
      {"/iclock/cdata?SN=A%26B&table=ATTLOG", {"SN=A&B", "table=ATTLOG"}, "/iclock/cdata"},
      {"/p?a=%3D1&b", {"a==1"}, "/p"},
      {"/p?&&a=1&&", {"a=1"}, "/p"},
      {"/p%20q?x=%zz", {"x=%zz"}, "/p q"},
      {"/a%3Fb", {}, "/a?b"}, // an encoded "?" is part of the path, not a query
  };
  for (const TCase &c : cases) {
    TqvkHTTPClientHeader h;
    h.SetHeaderText(QStringLiteral("GET ") + c.Target + QStringLiteral(" HTTP/1.1\r\nHost: x"));
    EXPECT_EQ(h.Params()->ToStringList(), c.Params) << c.Target.toStdString();
    EXPECT_EQ(h.Path(), c.Path) << c.Target.toStdString();
  }
}

TEST(HTTPHeader, FirstLineThatCannotBeParsed) {
  TqvkHTTPClientHeader single;
  single.SetHeaderText(QStringLiteral("GET /x HTTP/1.1"));
  EXPECT_EQ(single.Method(), QByteArray());
  TqvkHTTPClientHeader blanks;
  blanks.SetHeaderText(QStringLiteral("GET /a b HTTP/1.1\r\nHost: x"));
  EXPECT_EQ(blanks.Method(), QByteArray());
  EXPECT_EQ(blanks.GetValuesEx(QStringLiteral("Host")), "x");
  TqvkHTTPClientHeader old;
  old.SetHeaderText(QStringLiteral("GET /old\r\nCookie: a=1"));
  EXPECT_EQ(old.Version(), "0.9");
  EXPECT_EQ(old.Host(), "localhost");
  EXPECT_EQ(old.Port(), "80");
  EXPECT_EQ(old.Cookies()->Count(), 0); // a two-part request keeps its cookie field
}

TEST(HTTPHeader, KeepAliveAndCookies) {
  TqvkHTTPClientHeader h;
  h.SetHeaderText(QStringLiteral("GET / HTTP/1.1\r\nConnection: keep-alive\r\nKeep-Alive: timeout=5, max=100\r\n"
                                 "Cookie: JSESSIONID=abc; token=t1"));
  EXPECT_EQ(h.KeepAlive(), 5);
  EXPECT_EQ(h.KeepAliveMax(), 100);
  EXPECT_EQ(h.Cookies()->ToStringList(), (QStringList{"JSESSIONID=abc", "token=t1"}));
  EXPECT_EQ(h.Cookies()->Text(), "JSESSIONID=abc; token=t1");
  EXPECT_EQ(h.IndexOfName(QStringLiteral("Cookie")), -1);
  h.SetHeaderText(QStringLiteral("GET / HTTP/1.1\r\nConnection: Keep-Alive\r\nKeep-Alive: 7"));
  EXPECT_EQ(h.KeepAlive(), 7);
  EXPECT_EQ(h.KeepAliveMax(), -1);
  h.SetHeaderText(QStringLiteral("GET / HTTP/1.1\r\nConnection: close\r\nKeep-Alive: 7"));
  EXPECT_EQ(h.KeepAlive(), -1);

  TqvkHTTPServerHeader r;
  r.SetKeepAlive(5);
  EXPECT_EQ(r.GetValuesEx(QStringLiteral("Connection")), "Keep-Alive");
  EXPECT_EQ(r.GetValuesEx(QStringLiteral("Keep-Alive")), "5");
  r.SetKeepAliveMax(100);
  EXPECT_EQ(r.GetValuesEx(QStringLiteral("Keep-Alive")), "timeout=5, max=100");
  r.SetKeepAlive(0);
  EXPECT_EQ(r.GetValuesEx(QStringLiteral("Connection")), "close");
  EXPECT_EQ(r.IndexOfName(QStringLiteral("Keep-Alive")), -1);
  r.Cookies()->Add(QStringLiteral("JSESSIONID=42"));
  r.Cookies()->Add(QStringLiteral("Path=/"));
  EXPECT_TRUE(r.GetHeaderText().endsWith(QLatin1String("\r\nSet-Cookie: JSESSIONID=42; Path=/\r\n\r\n")));
}

TEST(HTTPHeader, ResponseParseAndCopies) {
  TqvkHTTPServerHeader r;
  r.SetHeaderText(QStringLiteral("HTTP/1.1 404 Missing\r\nServer: x\r\nSet-Cookie: a=1"));
  EXPECT_EQ(r.StatusCode(), 404);
  EXPECT_EQ(r.StatusText(), "Missing");
  EXPECT_EQ(r.GetValuesEx(QStringLiteral("Set-Cookie")), "a=1"); // version 1.1: left as a field
  TqvkHTTPServerHeader multi;
  multi.SetHeaderText(QStringLiteral("HTTP/1.1 404 Not Found\r\nA: 1"));
  EXPECT_EQ(multi.StatusCode(), 0); // a phrase of several words is not parsed

  TqvkHTTPClientHeader q;
  q.SetHeaderText(QStringLiteral("GET / HTTP/1.1\r\nHost: h\r\nAccept: */*\r\nX-Mine: 1"));
  std::unique_ptr<TqvkHTTPServerHeader> resp = q.CopyAsResponse();
  EXPECT_EQ(resp->IndexOfName(QStringLiteral("Host")), -1);
  EXPECT_EQ(resp->IndexOfName(QStringLiteral("Accept")), -1);
  EXPECT_EQ(resp->GetValuesEx(QStringLiteral("X-Mine")), "1");
  EXPECT_EQ(resp->Server(), "qvkSRV/0.1.5");
  std::unique_ptr<TqvkHTTPClientHeader> req = resp->CopyAsRequest();
  EXPECT_EQ(req->IndexOfName(QStringLiteral("Server")), -1);
  EXPECT_EQ(req->UserAgent(), "Mozilla/4.0 (compatible; QVK+Synapse)");
  TqvkHTTPClientHeader copy;
  copy.Assign(q);
  EXPECT_EQ(copy.ToStringList(), q.ToStringList());
  EXPECT_EQ(copy.Method(), "GET");
}

TEST(HTTPHeader, RequestBuildingSide) {
  TqvkHTTPClientHeader h;
  h.SetMethod("POST");
  h.SetURL(QStringLiteral("https://u:p@example.com:8443/a b/c?x=1"));
  EXPECT_EQ(h.Protocol(), "https");
  EXPECT_TRUE(h.isHTTPS());
  EXPECT_EQ(h.Host(), "example.com");
  EXPECT_EQ(h.Port(), "8443");
  EXPECT_EQ(h.GetURL(), "https://example.com:8443/a b/c?x=1");
  EXPECT_TRUE(h.GetHeaderText().startsWith(QLatin1String("POST /a%20b/c?x=1 HTTP/1.1\r\n")));
  h.SetPort(QStringLiteral("443"));
  EXPECT_EQ(h.GetURL(), "https://example.com/a b/c?x=1");
  h.SetUsername(QStringLiteral("Aladdin"));
  h.SetPassword(QStringLiteral("open sesame"));
  EXPECT_EQ(h.GetValuesEx(QStringLiteral("Authorization")), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  h.SetPassword(QString());
  EXPECT_EQ(h.IndexOfName(QStringLiteral("Authorization")), -1);
  h.SetRangeStart(100);
  EXPECT_EQ(h.GetValuesEx(QStringLiteral("Range")), "bytes=100-");
  h.SetRangeEnd(199);
  EXPECT_EQ(h.GetValuesEx(QStringLiteral("Range")), "bytes=100-199");
  h.SetRangeStart(0);
  EXPECT_EQ(h.IndexOfName(QStringLiteral("Range")), -1);
}

TEST(HTTPHeader, ContentTypes) {
  EXPECT_EQ(TqvkHTTPHeader::FileExtToContentType(QStringLiteral(".PNG")), "image/png");
  EXPECT_EQ(TqvkHTTPHeader::FileExtToContentType(QStringLiteral(".odt")), "application/vnd.oasis.opendocument.text");
  EXPECT_EQ(TqvkHTTPHeader::FileExtToContentType(QStringLiteral(".xyz")), "text/plain");
}

TEST(HTTPData, SendHeaderChecks) {
  TqvkHTTPData d;
  TqvkHTTPServerHeader resp;
  TqvkHTTPClientHeader req;
  EXPECT_EQ(d.SendServerHTTPHeader(nullptr, &resp), -1);
  EXPECT_EQ(d.SendServerHTTPHeader(nullptr), -2);
  EXPECT_EQ(d.SendServerHTTPHeader(nullptr, &req), -3);
  EXPECT_EQ(d.SendClientHTTPHeader(nullptr, &resp), -3);
  d.CreateHeader(QStringLiteral("HTTP/1.1 200 OK"));
  EXPECT_TRUE(d.Header()->IsResponse());
  EXPECT_EQ(d.Request(), nullptr);
  d.CreateHeader(true); // there is one already
  EXPECT_TRUE(d.Header()->IsResponse());
  EXPECT_EQ(d.WriteData(nullptr, 10), -1);
}

namespace {

// Everything a request header holds after parsing, in one comparable list.
QStringList Parsed(const TqvkHTTPClientHeader &h) {
  QStringList l{QString::fromLatin1(h.Method()), QString::fromLatin1(h.GetURI()), h.Path(),
                QString::fromLatin1(h.Version()), h.Host(), h.Port(), h.Protocol(), h.Username(),
                QString::number(h.KeepAlive()), QString::number(h.KeepAliveMax())};
  l << QStringLiteral("fields:") << h.ToStringList();
  l << QStringLiteral("params:") << h.Params()->ToStringList();
  l << QStringLiteral("cookies:") << h.Cookies()->ToStringList();
  return l;
}

QList<QByteArray> HeadLines(const QByteArray &aHead) {
  const TqvkHTTPHead head = qvkParseHTTPHead(aHead);
  return head.Lines;
}

} // namespace

// A request head read from its received lines gives exactly what its text gives the header text
// parser, for plain heads and for every kind of odd one; heads the lines cannot stand for (a bare
// CR inside a line, blanks around the fields, a single line) are left to the text.
TEST(HTTPHeader, HeadFromLinesEqualsHeadFromText) {
  const QByteArray heads[] = {
      "GET /iclock/getrequest?SN=ABC123&INFO=Ver%208.0%2C1 HTTP/1.1\r\nHost: 10.0.0.5:8099\r\nUser-Agent: iClock\r\n\r\n",
      "POST /iclock/cdata?SN=X&table=ATTLOG&Stamp=9&&flag HTTP/1.1\r\nHost: h\r\nContent-Length: 12\r\nConnection: keep-alive\r\nKeep-Alive: timeout=5, max=100\r\n\r\n",
      "GET /a%2Fb/c?x=%41%zz&=v&y HTTP/1.0\r\nHost: [::1]:81\r\nCookie: a=1\r\nCookie: b=2\r\n\r\n",
      "GET /old\r\nCookie: a=1\r\n\r\n",
      "GET  /two  blanks HTTP/1.1\r\nHost: x\r\n\r\n",
      "GET http://user:pw@example.org:8080/p?q=1 HTTP/1.1\r\nHost: example.org:8080\r\n\r\n",
      "GET /x?n=%C4%E0&m=%zz%4 HTTP/1.1\r\nX-Name: \xcf\xf0\xe8\r\nHost: x\r\n\r\n",
      "GET /x?n=\xc4\xe0 HTTP/1.1\r\nHost: x\r\n\r\n",
      "GET /x HTTP/1.1\r\nHost: x\r\nX-Empty:\r\nX-Blank: \r\nhost: y:9\r\nNoColon\r\n\r\n",
      "get /lower?SN=a HTTP/1.1\r\nHost: x\r\n\r\n",
      "GET /x HTTP/1.1\r\n Host: lead\r\n\r\n",
      "GET /x HTTP/1.1\r\nHost: trail \r\n\r\n",
      "GET /x HTTP/1.1\r\nHost: a\rb\r\n\r\n",
      "GET /x HTTP/1.1\r\n\r\n",
      "GET /x HTTP/1.1\nHost: lf-only\n\n",
  };
  for (const QByteArray &raw : heads) {
    const QList<QByteArray> lines = HeadLines(raw);
    QByteArray joined;
    for (qsizetype i = 0; i < lines.size(); ++i) joined += (i ? "\r\n" : "") + lines[i];
    // The text parser gets the code-page text of the bytes, as the request reader gives it.
    TqvkHTTPClientHeader reference;
    reference.SetHeaderText(CodePage::AnsiToString(joined));
    std::unique_ptr<TqvkHTTPClientHeader> fromLines = TqvkHTTPClientHeader::FromHeadLines(lines);
    if (!fromLines) continue; // left to the text parser
    EXPECT_EQ(Parsed(*fromLines), Parsed(reference)) << raw.constData();
  }
  // The plain heads do take the line path.
  EXPECT_NE(TqvkHTTPClientHeader::FromHeadLines(HeadLines(heads[0])), nullptr);
  EXPECT_NE(TqvkHTTPClientHeader::FromHeadLines(HeadLines(heads[6])), nullptr);
  EXPECT_EQ(TqvkHTTPClientHeader::FromHeadLines(HeadLines(heads[7])), nullptr);
  EXPECT_EQ(TqvkHTTPClientHeader::FromHeadLines(HeadLines(heads[10])), nullptr);
  EXPECT_EQ(TqvkHTTPClientHeader::FromHeadLines(HeadLines(heads[12])), nullptr);
  EXPECT_EQ(TqvkHTTPClientHeader::FromHeadLines(HeadLines(heads[13])), nullptr);
}

// Header lines cost time in proportion to their number: a head of 200,000 lines (far beyond what a
// request may carry, so a bound far above what it costs) is read in seconds of CPU at most, where
// a scan of the fields for every line took minutes.
TEST(HTTPHeader, ManyHeaderLinesAreReadInLinearTime) {
  QList<QByteArray> lines{"POST /iclock/cdata?SN=A1&table=ATTLOG HTTP/1.1"};
  for (int i = 0; i < 200000; ++i) lines << "X-Field-" + QByteArray::number(i) + ": " + QByteArray::number(i * 7);
  lines << "Content-Length: 5";
  timespec before{}, after{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &before);
  const std::unique_ptr<TqvkHTTPClientHeader> h = TqvkHTTPClientHeader::FromHeadLines(lines);
  TqvkHTTPClientHeader text;
  text.SetHeaderText(QString::fromLatin1(lines.join("\r\n")));
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &after);
  const double seconds = double(after.tv_sec - before.tv_sec) + double(after.tv_nsec - before.tv_nsec) / 1e9;
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->Count(), 200001);
  EXPECT_EQ(h->GetValuesEx("X-Field-199999"), "1399993");
  EXPECT_EQ(text.GetValuesEx("X-Field-199999"), "1399993");
  EXPECT_LT(seconds, 20.0);
}
