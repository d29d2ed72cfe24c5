#pragma once
// Framing of an HTTP request or response head, apart from any socket: fed the bytes received so
// far (always the same bytes from the start, possibly with more at the end), it says whether the
// head is complete, still incomplete, or too large, and which lines it holds. A line ends with
// CR LF or a bare LF; the head ends with the first empty line.
//
// The scanner keeps where it stopped, so a head that trickles in byte by byte is scanned once.
#include <QByteArray>
#include <QByteArrayView>
#include <QList>

enum class TqvkHTTPHeadState { hsIncomplete, hsComplete, hsTooLarge };

struct TqvkHTTPHeadLimits {
  qsizetype MaxLineSize = 64 * 1024;    // one line without its end
  qsizetype MaxHeaderSize = 1024 * 1024; // all lines with their ends
};

class TqvkHTTPHeadScanner {
public:
  explicit TqvkHTTPHeadScanner(const TqvkHTTPHeadLimits &aLimits = {}) : FLimits(aLimits) {}

  // aBytes: everything received so far. Once complete or too large the state stays.
  TqvkHTTPHeadState Feed(QByteArrayView aBytes);

  TqvkHTTPHeadState State() const { return FState; }
  // The complete lines seen so far, without their ends and without the final empty line.
  const QList<QByteArray> &Lines() const { return FLines; }
  // Bytes taken by those lines (and, when complete, by the final empty line).
  qsizetype FrameSize() const { return FFrameSize; }
  // The lines joined by CR LF, as the header text parser wants them.
  QByteArray Text() const;
  void Reset();

private:
  TqvkHTTPHeadLimits FLimits;
  TqvkHTTPHeadState FState = TqvkHTTPHeadState::hsIncomplete;
  QList<QByteArray> FLines;
  qsizetype FFrameSize = 0;
};

// One-shot form of the scanner for a whole buffer.
struct TqvkHTTPHead {
  TqvkHTTPHeadState State = TqvkHTTPHeadState::hsIncomplete;
  QList<QByteArray> Lines;
  qsizetype FrameSize = 0;
};
TqvkHTTPHead qvkParseHTTPHead(QByteArrayView aBytes, const TqvkHTTPHeadLimits &aLimits = {});

// What the Content-Length fields of a request head say about its body. Framing that cannot be
// trusted is its own answer: two such fields (equal or not), a value that is not a plain decimal
// number (a sign, a list, nothing) or one beyond 64 bits, a blank between the field's name and its
// colon, a value folded onto the next line. A peer that frames its body one way while a proxy or
// a later reader takes another smuggles bytes past both: such a request is refused whole (400),
// never read by a guess.
struct TqvkContentLength {
  enum TState { clNone, clValid, clInvalid };
  TState State = clNone;
  qint64 Value = 0;
};
// aLines: the head's lines as the scanner gives them; the first (the request line) is skipped.
TqvkContentLength qvkContentLength(const QList<QByteArray> &aLines);
