#include <gtest/gtest.h>

#include "qvkHTTPParser.h"

namespace {

const QByteArray KRequest =
    "POST /iclock/cdata?SN=A1&table=ATTLOG HTTP/1.1\r\n"
    "Host: 127.0.0.1:8099\r\n"
    "Content-Length: 5\r\n"
    "\r\n"
    "hello";

} // namespace

TEST(HTTPHead, CompleteHeadStopsAtTheEmptyLine) {
  const TqvkHTTPHead h = qvkParseHTTPHead(KRequest);
  ASSERT_EQ(h.State, TqvkHTTPHeadState::hsComplete);
  ASSERT_EQ(h.Lines.size(), 3);
  EXPECT_EQ(h.Lines[0], "POST /iclock/cdata?SN=A1&table=ATTLOG HTTP/1.1");
  EXPECT_EQ(h.Lines[2], "Content-Length: 5");
  EXPECT_EQ(KRequest.mid(h.FrameSize), "hello");
}

TEST(HTTPHead, EverySplitGivesTheSameHead) {
  const TqvkHTTPHead whole = qvkParseHTTPHead(KRequest);
  for (qsizetype cut = 0; cut <= KRequest.size(); ++cut) {
    TqvkHTTPHeadScanner s;
    const TqvkHTTPHeadState first = s.Feed(QByteArrayView(KRequest).first(cut));
    if (cut < whole.FrameSize) {
      EXPECT_EQ(first, TqvkHTTPHeadState::hsIncomplete) << cut;
    }
    EXPECT_EQ(s.Feed(KRequest), TqvkHTTPHeadState::hsComplete) << cut;
    EXPECT_EQ(s.Lines(), whole.Lines) << cut;
    EXPECT_EQ(s.FrameSize(), whole.FrameSize) << cut;
  }
  // Byte by byte as well.
  TqvkHTTPHeadScanner s;
  for (qsizetype n = 1; n <= KRequest.size(); ++n) s.Feed(QByteArrayView(KRequest).first(n));
  EXPECT_EQ(s.Lines(), whole.Lines);
}

TEST(HTTPHead, IncompleteKeepsTheCompleteLines) {
  const TqvkHTTPHead h = qvkParseHTTPHead("GET / HTTP/1.1\r\nHost: x\r\nUser-Ag");
  EXPECT_EQ(h.State, TqvkHTTPHeadState::hsIncomplete);
  ASSERT_EQ(h.Lines.size(), 2);
  EXPECT_EQ(h.FrameSize, 25);
}

TEST(HTTPHead, BareLineFeedsEndLines) {
  const TqvkHTTPHead h = qvkParseHTTPHead("GET / HTTP/1.0\nA: 1\n\nrest");
  ASSERT_EQ(h.State, TqvkHTTPHeadState::hsComplete);
  EXPECT_EQ(h.Lines, (QList<QByteArray>{"GET / HTTP/1.0", "A: 1"}));
  EXPECT_EQ(h.FrameSize, 21);
}

TEST(HTTPHead, LimitsMakeTooLarge) {
  TqvkHTTPHeadLimits lim;
  lim.MaxLineSize = 16;
  lim.MaxHeaderSize = 64;
  struct TCase {
    QByteArray Bytes;
    TqvkHTTPHeadState State;
  } cases[] = {
      {"GET / HTTP/1.1\r\n\r\n", TqvkHTTPHeadState::hsComplete},
      {"0123456789abcdef\r\n\r\n", TqvkHTTPHeadState::hsComplete},         // exactly the line limit
      {"0123456789abcdefg\r\n\r\n", TqvkHTTPHeadState::hsTooLarge},        // one beyond
      {QByteArray(40, 'x'), TqvkHTTPHeadState::hsTooLarge},                // no end in sight
      {QByteArray("a: 1\r\n").repeated(11) + "\r\n", TqvkHTTPHeadState::hsTooLarge}, // 66 bytes
      {QByteArray("a: 1\r\n").repeated(10) + "\r\n", TqvkHTTPHeadState::hsComplete},
  };
  for (const TCase &c : cases) EXPECT_EQ(qvkParseHTTPHead(c.Bytes, lim).State, c.State) << c.Bytes.constData();
}

TEST(HTTPHead, TextJoinsWithCRLF) {
  TqvkHTTPHeadScanner s;
  s.Feed("A\nB\r\n\r\n");
  EXPECT_EQ(s.Text(), "A\r\nB");
}

// The head limit counts every byte of the head, its closing empty line included: exactly the
// limit is complete, one byte more is too large.
TEST(HTTPHead, HeadLimitAtItsExactBoundary) {
  TqvkHTTPHeadLimits lim;
  lim.MaxLineSize = 100;
  lim.MaxHeaderSize = 64;
  auto head = [](int aSize) {
    const QByteArray first = "GET / HTTP/1.1\r\n";
    return first + "X: " + QByteArray(aSize - int(first.size()) - 7, 'p') + "\r\n\r\n";
  };
  ASSERT_EQ(head(64).size(), 64);
  EXPECT_EQ(qvkParseHTTPHead(head(64), lim).State, TqvkHTTPHeadState::hsComplete);
  EXPECT_EQ(qvkParseHTTPHead(head(65), lim).State, TqvkHTTPHeadState::hsTooLarge);
  // The same with bare line feeds: the limit is on the bytes as they came.
  QByteArray bare = head(64);
  bare.replace("\r\n", "\n");
  lim.MaxHeaderSize = int(bare.size());
  EXPECT_EQ(qvkParseHTTPHead(bare, lim).State, TqvkHTTPHeadState::hsComplete);
  lim.MaxHeaderSize = int(bare.size()) - 1;
  EXPECT_EQ(qvkParseHTTPHead(bare, lim).State, TqvkHTTPHeadState::hsTooLarge);
}

// The body's length a head gives: one field with a plain decimal number, up to the largest 64-bit
// one; anything else is framing that cannot be trusted.
TEST(HTTPHead, ContentLengthIsOnePlainNumberOrNone) {
  using S = TqvkContentLength::TState;
  struct TCase {
    QList<QByteArray> Fields;
    S State;
    qint64 Value;
  } cases[] = {
      {{}, S::clNone, 0},
      {{"Host: x"}, S::clNone, 0},
      {{"Content-Length: 36"}, S::clValid, 36},
      {{"content-LENGTH:\t36 "}, S::clValid, 36},
      {{"Content-Length: 0"}, S::clValid, 0},
      {{"Content-Length: 9223372036854775807"}, S::clValid, 9223372036854775807LL},
      {{"Content-Length: 9223372036854775808"}, S::clInvalid, 0},
      {{"Content-Length: 18446744073709551652"}, S::clInvalid, 0},
      {{"Content-Length: 36", "Content-Length: 5"}, S::clInvalid, 0},
      {{"Content-Length: 36", "Host: x", "Content-Length: 36"}, S::clInvalid, 0},
      {{"Content-Length: 36, 36"}, S::clInvalid, 0},
      {{"Content-Length: -1"}, S::clInvalid, 0},
      {{"Content-Length: +1"}, S::clInvalid, 0},
      {{"Content-Length: 0x10"}, S::clInvalid, 0},
      {{"Content-Length: 1 2"}, S::clInvalid, 0},
      {{"Content-Length:"}, S::clInvalid, 0},
      {{"Content-Length : 36"}, S::clInvalid, 0},
      {{"Content-Length: 3", " 6"}, S::clInvalid, 0},
      // Other fields that begin alike are no length.
      {{"Content-Length-Extra: 5", "X-Content-Length: 7"}, S::clNone, 0},
  };
  for (const TCase &c : cases) {
    QList<QByteArray> lines{"POST / HTTP/1.1"};
    lines += c.Fields;
    const TqvkContentLength r = qvkContentLength(lines);
    EXPECT_EQ(r.State, c.State) << c.Fields.join("|").constData();
    EXPECT_EQ(r.Value, c.Value) << c.Fields.join("|").constData();
  }
}
