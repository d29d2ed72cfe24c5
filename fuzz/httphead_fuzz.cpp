// Fuzzes what the server reads of an HTTP request before any handler runs: the head scanner
// (whole, and fed in pieces as bytes trickle in), the request header read from the head's lines
// against the same header read through its text, the query, cookie and keep-alive values, and
// the data object's framing over a real socket: head, then the body by its Content-Length.
//
// Checks: the scanner finds the same head however the bytes arrive; the line reader and the text
// parser give the same header; a body announced within the limit is exactly the bytes after the
// head; a decoded URL of an encoded one is the original.
#include <QByteArray>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include <unistd.h>

#include "codepage.h"
#include "fuzz_common.h"
#include "qvkHTTPMessages.h"
#include "qvkHTTPParser.h"

namespace {

// Small limits, so that the fuzzer reaches them.
constexpr TqvkHTTPHeadLimits KLimits{200, 1500};
constexpr qint64 KMaxBody = 2000;

QString Describe(const TqvkHTTPClientHeader &h) {
  return QString::fromLatin1(h.Method()) + QLatin1Char('\n') + QString::fromLatin1(h.GetURI()) + QLatin1Char('\n') +
         h.Params()->Text() + QLatin1Char('\n') + h.Cookies()->Text() + QLatin1Char('\n') + h.Text() +
         QLatin1Char('\n') + QString::fromLatin1(h.Version()) + QLatin1Char('\n') + QString::number(h.KeepAlive()) +
         QLatin1Char(',') + QString::number(h.KeepAliveMax()) + QLatin1Char('\n') + h.GetHeaderText();
}

void CheckScanner(QByteArrayView aBytes) {
  const TqvkHTTPHead whole = qvkParseHTTPHead(aBytes, KLimits);
  TqvkHTTPHeadScanner pieces(KLimits);
  const qsizetype step = aBytes.isEmpty() ? 1 : (uchar(aBytes.back()) % 13) + 1;
  for (qsizetype n = 0; n < aBytes.size(); n += step) pieces.Feed(aBytes.first(n));
  pieces.Feed(aBytes);
  if (pieces.State() != whole.State || pieces.Lines() != whole.Lines || pieces.FrameSize() != whole.FrameSize)
    GX_FUZZ_FAIL("the scanner found another head when fed in pieces");

  if (whole.State != TqvkHTTPHeadState::hsComplete) return;
  const std::unique_ptr<TqvkHTTPClientHeader> lines = TqvkHTTPClientHeader::FromHeadLines(whole.Lines);
  if (!lines) return;
  // The text path of the data object for the same head.
  TqvkHTTPHeadScanner again(KLimits);
  again.Feed(aBytes);
  TqvkHTTPClientHeader text;
  text.SetHeaderText(CodePage::AnsiToString(again.Text()));
  if (Describe(*lines) != Describe(text)) GX_FUZZ_FAIL("the head's lines and its text give different headers");
  (void)lines->GetContentLength();
  (void)lines->GetDate();
  (void)lines->GetURL();
  (void)lines->CopyAsResponse();
}

// The head and body as the server reads them from a connection.
void CheckFraming(QByteArrayView aBytes) {
  int peer = -1;
  const int fd = gxfuzz::SocketWithBytes(aBytes, peer);
  {
    TqvkTCPBlockSocket socket;
    socket.SetSocket(fd);
    TqvkHTTPData data;
    data.SetHeadLimits(KLimits);
    data.SetMaxSize(KMaxBody);
    if (data.WriteHeader(&socket, 20) && data.Header()) {
      TqvkHTTPHeader *h = data.Header();
      (void)h->GetHeaderText();
      const qint64 got = data.WriteData(&socket, 20);
      const TqvkHTTPHead head = qvkParseHTTPHead(aBytes, KLimits);
      // A request is taken only with a whole head that gives its body one plain length (or none).
      const TqvkContentLength framing = qvkContentLength(head.Lines);
      if (h->IsRequest() && (head.State != TqvkHTTPHeadState::hsComplete || framing.State == TqvkContentLength::clInvalid))
        GX_FUZZ_FAIL("a request without one framing of its body was taken");
      const qint64 length = framing.Value;
      if (head.State == TqvkHTTPHeadState::hsComplete && framing.State == TqvkContentLength::clValid && length > 0 &&
          length <= KMaxBody && !data.TooLarge()) {
        const QByteArrayView rest = aBytes.sliced(head.FrameSize);
        const QByteArrayView body = rest.first(std::min<qsizetype>(rest.size(), length));
        if (got != body.size() || data.Bytes() != body) GX_FUZZ_FAIL("the body is not the bytes after the head");
      }
    }
  } // the socket closes its end
  ::close(peer);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  gxfuzz::QuietLogs();
  if (Size > 65536) return 0;
  const QByteArrayView bytes(reinterpret_cast<const char *>(Data), qsizetype(Size));
  CheckScanner(bytes);
  CheckFraming(bytes);
  const QByteArray raw = bytes.toByteArray();
  if (TqvkHTTPHeader::DecodeURL(TqvkHTTPHeader::EncodeURL(raw)) != raw) GX_FUZZ_FAIL("URL encoding lost bytes");
  (void)TqvkHTTPHeader::DecodeURL(raw);
  TqvkHTTPParams params;
  params.SetQuery(raw);
  (void)params.Text();
  return 0;
}
