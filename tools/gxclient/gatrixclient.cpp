/*
 * Builds a signed HTTP/1.1 request, sends it over a fresh TCP or TLS connection and turns the raw
 * reply into a response record. The calls that receive and transmit only shape a path, query or
 * body and meet in Request, which runs RequestText, Connect, SendAll, ReadAll and Parse in that
 * order. A connection ends with its request, so what carries over between calls is the
 * configuration, including a session string that is made at random when none is given. The other
 * static helpers work on plain strings: hashes, dates, checksums and the events inside a reply.
 */
#include "gatrixclient.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <ctime>
#include <memory>

namespace {

// Owns the socket and the TLS objects. The empty starting values let Connect drop a half-built
// connection at any early return, and a null Ssl is what makes SendAll and ReadAll use the plain
// socket.
struct TConn {
  int Fd = -1;
  SSL_CTX *Ctx = nullptr;
  SSL *Ssl = nullptr;
  // The order matters: SSL_shutdown still writes its closing message through Fd, so the descriptor
  // is closed last. SSL_set_fd does not hand over ownership, which is why Fd needs its own close.
  ~TConn() {
    if (Ssl) {
      SSL_shutdown(Ssl);
      SSL_free(Ssl);
    }
    if (Ctx) SSL_CTX_free(Ctx);
    if (Fd >= 0) ::close(Fd);
  }
  // poll also reports errors and hang-ups, so true means the next call has something to report,
  // not that data is there. A time-out and a failed poll both give false.
  bool WaitFd(bool aWrite, int aMs) {
    pollfd p{Fd, short(aWrite ? POLLOUT : POLLIN), 0};
    return ::poll(&p, 1, aMs) > 0;
  }
  // The time-out applies to each wait for room, not to the whole transfer. A partial write moves
  // the offset: if 4000 of 10000 bytes are taken, the next round starts at byte 4000.
  bool SendAll(const std::string &S, int aMs) {
    size_t off = 0;
    while (off < S.size()) {
      if (!WaitFd(true, aMs)) return false;
      // On the plain socket MSG_NOSIGNAL turns a write to a closed peer into an error return;
      // otherwise SIGPIPE would by default end the process.
      ssize_t n = Ssl ? SSL_write(Ssl, S.data() + off, int(S.size() - off))
                      : ::send(Fd, S.data() + off, S.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return false;
      off += size_t(n);
    }
    return true;
  }
  // Reads until the peer closes, the announced body is complete, or the time-out passes
  // (vTimedOut): aMs from now, or, with aFirstByteMs, aFirstByteMs for the first byte and aMs
  // from that byte on.
  std::string ReadAll(int aMs, int aFirstByteMs, bool &vTimedOut) {
    std::string r;
    char buf[16384];
    vTimedOut = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(aFirstByteMs > 0 ? aFirstByteMs : aMs);
    for (;;) {
      // TLS may already hold decrypted bytes that have left the socket. poll cannot see those, so
      // waiting on it here could run into the time-out with data at hand.
      if (!Ssl || SSL_pending(Ssl) == 0) {
        // Recomputed from the fixed deadline each round, so a peer that trickles bytes cannot
        // stretch the total. Less than one millisecond left rounds down to 0 and counts as
        // expired.
        int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
        if (left <= 0 || !WaitFd(false, left)) {
          vTimedOut = true;
          break;
        }
      }
      ssize_t n = Ssl ? SSL_read(Ssl, buf, sizeof buf) : ::recv(Fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      // The reply is still empty only before the first append, so the deadline is switched once.
      if (r.empty() && aFirstByteMs > 0) deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(aMs);
      r.append(buf, size_t(n));
      size_t he = r.find("\r\n\r\n");
      if (he != std::string::npos) {
        std::string head = r.substr(0, he);
        for (auto &c : head) c = char(std::tolower(uint8_t(c)));
        // The leading newline ties the match to the start of a header line, so a name that merely
        // ends in "content-length" is not taken. The 16 below is the length of this search text.
        size_t p = head.find("\ncontent-length:");
        if (p != std::string::npos) {
          size_t len = std::strtoul(head.c_str() + p + 16, nullptr, 10);
          // The 4 is the blank-line marker. With the marker at offset 120 and a length of 50,
          // reading stops at 174 bytes or more.
          if (r.size() >= he + 4 + len) break;
        }
      }
    }
    return r;
  }
};

std::unique_ptr<TConn> Connect(const TGatrixClientConfig &c) {
  addrinfo hints{}, *res = nullptr;
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  if (getaddrinfo(c.Host.c_str(), std::to_string(c.Port).c_str(), &hints, &res) != 0) return nullptr;
  auto conn = std::make_unique<TConn>();
  // Tries the addresses in the resolver's order and keeps the first that accepts; Fd stays -1 if
  // none does.
  for (addrinfo *a = res; a; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
      conn->Fd = fd;
      break;
    }
    ::close(fd);
  }
  freeaddrinfo(res);
  if (conn->Fd < 0) return nullptr;
  int one = 1;
  setsockopt(conn->Fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (c.UseTLS) {
    conn->Ctx = SSL_CTX_new(TLS_client_method());
    if (!conn->Ctx) return nullptr;
    SSL_CTX_set_verify(conn->Ctx, SSL_VERIFY_NONE, nullptr); // test peer: self-signed servers
    conn->Ssl = SSL_new(conn->Ctx);
    SSL_set_fd(conn->Ssl, conn->Fd);
    if (SSL_connect(conn->Ssl) != 1) return nullptr;
  }
  return conn;
}

std::string Hex(const unsigned char *d, size_t n) {
  static const char *h = "0123456789ABCDEF";
  std::string r;
  for (size_t i = 0; i < n; ++i) {
    r += h[d[i] >> 4];
    r += h[d[i] & 15];
  }
  return r;
}

// Without an "HTTP/" start and a complete header block the default record is returned, with
// Answered not set here.
TGatrixResponse Parse(const std::string &raw, bool aTimedOut) {
  TGatrixResponse r;
  size_t he = raw.find("\r\n\r\n");
  if (raw.rfind("HTTP/", 0) != 0 || he == std::string::npos) return r;
  r.Answered = true;
  // The header end found above begins with a line break itself, so this search always succeeds.
  // With no headers both offsets are equal and the loop below does not run.
  size_t le = raw.find("\r\n");
  std::string status = raw.substr(0, le);
  size_t sp = status.find(' ');
  if (sp != std::string::npos) r.Status = std::atoi(status.c_str() + sp + 1);
  size_t p = le + 2;
  while (p < he) {
    size_t e = raw.find("\r\n", p);
    if (e == std::string::npos || e > he) e = he;
    std::string line = raw.substr(p, e - p);
    size_t c = line.find(':');
    if (c != std::string::npos) {
      std::string n = line.substr(0, c);
      for (auto &ch : n) ch = char(std::tolower(uint8_t(ch)));
      std::string v = line.substr(c + 1);
      while (!v.empty() && v.front() == ' ') v.erase(0, 1);
      // Names are lower-cased so the content-length lookup works whatever case the server uses. A
      // repeated header replaces the earlier value.
      r.Headers[n] = v;
    }
    p = e + 2;
  }
  r.Body = raw.substr(he + 4);
  auto it = r.Headers.find("content-length");
  if (it != r.Headers.end()) {
    size_t len = std::strtoul(it->second.c_str(), nullptr, 10);
    // Surplus bytes are cut before the comparison: with a length of 10, 12 received bytes become
    // 10 and count as complete, while 7 stay 7 and do not.
    if (r.Body.size() > len) r.Body.resize(len);
    r.ContentLength = int64_t(len);
    r.Complete = r.Body.size() == len;
  } else {
    // Without a length the body ends where the server closes: not where the client gave up.
    r.Complete = !aTimedOut;
  }
  return r;
}

} // namespace

TGatrixTestClient::TGatrixTestClient(TGatrixClientConfig aConfig) : FConfig(std::move(aConfig)) {
  if (FConfig.Session.empty()) FConfig.Session = RandomSession();
}

std::string TGatrixTestClient::RandomSession() {
  unsigned char b[32];
  if (RAND_bytes(b, sizeof b) != 1)
    for (auto &x : b) x = uint8_t(std::rand());
  return Hex(b, sizeof b);
}

// Fixed English names keep the text independent of the locale. The time must already be UTC, and
// tm_wday must be filled in because it indexes the day table.
std::string TGatrixTestClient::RFC1123(const std::tm &t) {
  static const char *days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char *months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[t.tm_wday], t.tm_mday,
                months[t.tm_mon], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
  return buf;
}

// SHA-256 over the four parts joined without separators, returned as 64 upper-case hex digits. The
// stamp's padding is part of the hashed text: 7 milliseconds enter as "007".
std::string TGatrixTestClient::SessionHash(const std::string &aUserAnsi, const std::string &aSessionAnsi,
                                           const std::tm &t, int aMillis, const std::string &aSaltConstant) {
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d.%02d.%02d %02d:%02d:%02d:%03d", t.tm_year + 1900, t.tm_mon + 1,
                t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, aMillis);
  const std::string input = aUserAnsi + aSessionAnsi + stamp + aSaltConstant;
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(input.data(), input.size(), md, &n, EVP_sha256(), nullptr);
  return Hex(md, n);
}

// Works byte by byte, so a multi-byte character becomes several escapes. A space turns into %20,
// not a plus: "a b/c" gives "a%20b%2Fc".
std::string TGatrixTestClient::UrlEncode(const std::string &S) {
  static const char *h = "0123456789ABCDEF";
  std::string r;
  for (unsigned char c : S) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~')
      r += char(c);
    else {
      r += '%';
      r += h[c >> 4];
      r += h[c & 15];
    }
  }
  return r;
}

std::string TGatrixTestClient::RequestText(const std::string &aMethod, const std::string &aPathAndQuery,
                                           const std::string &aBody) const {
  using namespace std::chrono;
  // One clock reading feeds Date, Salt and Sess. Separate readings could straddle a second and
  // make the headers disagree with the hash.
  const auto now = system_clock::now() + seconds(FConfig.DateOffsetSec);
  const std::time_t tt = system_clock::to_time_t(now);
  const int ms = int(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm utc{};
  gmtime_r(&tt, &utc);
  const std::string salt = FConfig.SaltOverride.empty() ? std::to_string(ms) : FConfig.SaltOverride;
  // The override goes out as written but is hashed as a number: "42" is sent as "42" and enters
  // the stamp as "042".
  const int signMs = FConfig.SaltOverride.empty() ? ms : std::atoi(FConfig.SaltOverride.c_str());
  std::string sess = SessionHash(FConfig.User, FConfig.Session, utc, signMs, FConfig.SaltConstant);
  // Changes only the case of the finished digest, not the text that was hashed.
  if (FConfig.LowerCaseSess)
    for (auto &c : sess) c = char(std::tolower(uint8_t(c)));

  std::string req = aMethod + " " + aPathAndQuery + " HTTP/1.1\r\n";
  req += "Host: " + FConfig.Host + ":" + std::to_string(FConfig.Port) + "\r\n";
  req += "User-Agent: " + FConfig.Agent + "\r\n";
  req += "Date: " + RFC1123(utc) + "\r\n";
  req += "Salt: " + salt + "\r\n";
  req += "User: " + FConfig.User + "\r\n";
  req += "Pass: " + FConfig.Session + "\r\n";
  req += "Sess: " + sess + "\r\n";
  // Asks the server to close after the reply, which is how ReadAll finds the end of a body without
  // an announced length.
  req += "Connection: close\r\n";
  if (aMethod == "POST") req += "Content-Length: " + std::to_string(aBody.size()) + "\r\n";
  req += "\r\n";
  req += aBody;
  return req;
}

// A failed connect or send returns the default record. Connected is set after Parse because its
// result overwrites the whole record; Connected without Answered means no usable header arrived.
TGatrixResponse TGatrixTestClient::Request(const std::string &aMethod, const std::string &aPathAndQuery,
                                           const std::string &aBody) {
  TGatrixResponse result;
  const std::string req = RequestText(aMethod, aPathAndQuery, aBody);
  auto conn = Connect(FConfig);
  if (!conn || !conn->SendAll(req, FConfig.TimeoutMs)) return result;
  bool timedOut = false;
  const std::string raw = conn->ReadAll(FConfig.TimeoutMs, FConfig.FirstByteTimeoutMs, timedOut);
  result = Parse(raw, timedOut);
  result.Connected = true;
  return result;
}

TGatrixResponse TGatrixTestClient::Poll() { return Request("GET", "/gatrix/receive"); }

// Extra pairs keep their order and duplicates, with both name and value encoded. An empty device
// ID leaves the parameter out altogether.
TGatrixResponse TGatrixTestClient::ReceiveGet(int aCommandID, const std::string &aDeviceID,
                                              const std::vector<std::pair<std::string, std::string>> &aExtra) {
  std::string q = "/gatrix/receive?CommandID=" + std::to_string(aCommandID);
  if (!aDeviceID.empty()) q += "&DeviceID=" + UrlEncode(aDeviceID);
  for (const auto &[n, v] : aExtra) q += "&" + UrlEncode(n) + "=" + UrlEncode(v);
  return Request("GET", q);
}

TGatrixResponse TGatrixTestClient::ReceivePost(int aCommandID, const std::string &aDeviceID,
                                               const std::string &aBody) {
  std::string q = "/gatrix/receive?CommandID=" + std::to_string(aCommandID);
  if (!aDeviceID.empty()) q += "&DeviceID=" + UrlEncode(aDeviceID);
  return Request("POST", q, aBody);
}

// The body is one name=value line per parameter, and values go in unencoded, unlike in the query
// strings. A line break inside a value would therefore start a new line.
TGatrixResponse TGatrixTestClient::Transmit(int aCommandID, const std::string &aDeviceID,
                                            const std::vector<std::pair<std::string, std::string>> &aParams) {
  std::string body = "CommandID=" + std::to_string(aCommandID) + "\r\n";
  if (!aDeviceID.empty()) body += "DeviceID=" + aDeviceID + "\r\n";
  for (const auto &[n, v] : aParams) body += n + "=" + v + "\r\n";
  return Request("POST", "/gatrix/transmit", body);
}

// Returns the text of each outermost object, nested ones included in their parent. Braces inside
// strings do not count: [{"a":{"b":1}},{"c":"}"}] gives two events. An object that is never closed
// is not returned.
std::vector<std::string> TGatrixTestClient::SplitEvents(const std::string &aArray) {
  std::vector<std::string> r;
  int depth = 0;
  size_t start = 0;
  bool inString = false, escaped = false;
  for (size_t i = 0; i < aArray.size(); ++i) {
    const char ch = aArray[i];
    if (inString) {
      // The character after a backslash is skipped, so an escaped quote does not end the string.
      if (escaped)
        escaped = false;
      else if (ch == '\\')
        escaped = true;
      else if (ch == '"')
        inString = false;
      continue;
    }
    if (ch == '"')
      inString = true;
    else if (ch == '{') {
      if (depth++ == 0) start = i;
    } else if (ch == '}' && --depth == 0) {
      r.push_back(aArray.substr(start, i - start + 1));
    }
  }
  return r;
}

// Needs the key written exactly like this, without spaces; 8 is the length of that text.
// "Data":[3,14] gives 3 and 14, and a missing key or an empty list gives an empty result.
std::vector<int> TGatrixTestClient::DataNumbers(const std::string &aEvent) {
  std::vector<int> r;
  const size_t p = aEvent.find("\"Data\":[");
  if (p == std::string::npos) return r;
  const char *c = aEvent.c_str() + p + 8;
  while (*c && *c != ']') {
    r.push_back(std::atoi(c));
    while (*c && *c != ',' && *c != ']') ++c;
    if (*c == ',') ++c;
  }
  return r;
}

// Bitwise CRC-32 with the reflected polynomial, returned in decimal rather than hex: "123456789"
// gives "3421780262" and empty input gives "0".
std::string TGatrixTestClient::Crc32(const std::string &aBytes) {
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : aBytes) {
    c ^= b;
    // Subtracting the low bit from zero gives all ones or all zeros, so the polynomial is applied
    // only when the bit shifted out was 1.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return std::to_string(c ^ 0xFFFFFFFFu);
}
