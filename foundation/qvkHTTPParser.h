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
