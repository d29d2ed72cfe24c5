#include "qvkHTTPParser.h"

#include <limits>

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

namespace {
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
} // namespace

TqvkContentLength qvkContentLength(const QList<QByteArray> &aLines) {
  static constexpr char cName[] = "content-length";
  constexpr qsizetype cNameSize = sizeof cName - 1;
  TqvkContentLength r;
  const auto invalid = [] { return TqvkContentLength{TqvkContentLength::clInvalid, 0}; };
  for (qsizetype i = 1; i < aLines.size(); ++i) {
    const QByteArray &line = aLines[i];
    const qsizetype colon = line.indexOf(':');
    if (colon < cNameSize) continue;
    qsizetype nameEnd = colon;
    while (nameEnd > 0 && IsBlank(line[nameEnd - 1])) --nameEnd;
    if (nameEnd != cNameSize || qstrnicmp(line.constData(), cName, cNameSize) != 0) continue;
    if (nameEnd != colon || r.State != TqvkContentLength::clNone) return invalid();
    qsizetype from = colon + 1, to = line.size();
    while (from < to && IsBlank(line[from])) ++from;
    while (to > from && IsBlank(line[to - 1])) --to;
    if (from == to) return invalid();
    qint64 v = 0;
    for (qsizetype k = from; k < to; ++k) {
      const char c = line[k];
      if (c < '0' || c > '9') return invalid();
      const int d = c - '0';
      if (v > (std::numeric_limits<qint64>::max() - d) / 10) return invalid();
      v = v * 10 + d;
    }
    // A line that begins with a blank continues the field before it.
    if (i + 1 < aLines.size() && !aLines[i + 1].isEmpty() && IsBlank(aLines[i + 1].front())) return invalid();
    r = TqvkContentLength{TqvkContentLength::clValid, v};
  }
  return r;
}
