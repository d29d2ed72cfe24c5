#include "qvkHTTPParser.h"

TqvkHTTPHeadState TqvkHTTPHeadScanner::Feed(QByteArrayView aBytes) {
  if (FState != TqvkHTTPHeadState::hsIncomplete) return FState;
  while (FFrameSize < aBytes.size()) {
    const qsizetype lf = aBytes.indexOf('\n', FFrameSize);
    if (lf < 0) {
      // No end yet: the partial line may not grow beyond the limits either.
      const qsizetype partial = aBytes.size() - FFrameSize;
      if (partial > FLimits.MaxLineSize + 1 || aBytes.size() > FLimits.MaxHeaderSize)
        FState = TqvkHTTPHeadState::hsTooLarge;
      return FState;
    }
    qsizetype end = lf;
    if (end > FFrameSize && aBytes[end - 1] == '\r') --end;
    const qsizetype lineLen = end - FFrameSize;
    if (lineLen > FLimits.MaxLineSize || lf + 1 > FLimits.MaxHeaderSize) {
      FState = TqvkHTTPHeadState::hsTooLarge;
      return FState;
    }
    const qsizetype start = FFrameSize;
    FFrameSize = lf + 1;
    if (lineLen == 0) {
      FState = TqvkHTTPHeadState::hsComplete;
      return FState;
    }
    if (FLines.isEmpty()) FLines.reserve(16);
    FLines.append(aBytes.sliced(start, lineLen).toByteArray());
  }
  return FState;
}

QByteArray TqvkHTTPHeadScanner::Text() const {
  QByteArray out;
  qsizetype n = 0;
  for (const QByteArray &l : FLines) n += l.size() + 2;
  out.reserve(n);
  for (qsizetype i = 0; i < FLines.size(); ++i) {
    if (i > 0) out += "\r\n";
    out += FLines[i];
  }
  return out;
}

void TqvkHTTPHeadScanner::Reset() {
  FState = TqvkHTTPHeadState::hsIncomplete;
  FLines.clear();
  FFrameSize = 0;
}

TqvkHTTPHead qvkParseHTTPHead(QByteArrayView aBytes, const TqvkHTTPHeadLimits &aLimits) {
  TqvkHTTPHeadScanner s(aLimits);
  TqvkHTTPHead h;
  h.State = s.Feed(aBytes);
  h.Lines = s.Lines();
  h.FrameSize = s.FrameSize();
  return h;
}
