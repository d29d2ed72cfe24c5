/*
 * Sends one HTTP request over a fresh TCP connection and records the answer, with the URL, date
 * and text helpers this needs. HttpExchange drives the order: Connect opens the socket, SendAll
 * writes the request, a receive loop collects bytes, and FindHeaderEnd and ParseHead split them
 * into the exchange record. The socket is non-blocking, so connecting, sending and receiving wait
 * in WaitFor against one shared deadline. Failures travel as reason strings, "" meaning success,
 * and end up in Error beside a Status of 0.
 */
#include "pushhttp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

namespace pushemu {

namespace {

using TClock = std::chrono::steady_clock;

class TSocket {
public:
  ~TSocket() {
    if (FFd >= 0)
      ::close(FFd);
  }
  int FFd = -1;
};

// Never negative, because poll takes a negative time-out as waiting forever. Past the deadline it
// gives 0, which still lets poll report a descriptor that is already ready.
int RemainingMs(TClock::time_point aDeadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(aDeadline - TClock::now()).count();
  return left > 0 ? int(left) : 0;
}

// True also covers POLLERR and POLLHUP, which poll reports unasked; the caller's next socket call
// then brings out the actual error. False means a time-out or a failed poll.
bool WaitFor(int aFd, short aEvents, TClock::time_point aDeadline) {
  for (;;) {
    pollfd p{aFd, aEvents, 0};
    int r = ::poll(&p, 1, RemainingMs(aDeadline));
    if (r > 0)
      return true;
    if (r == 0)
      return false;
    // After a signal the loop asks RemainingMs again, so interruptions do not stretch the
    // deadline.
    if (errno != EINTR)
      return false;
  }
}

// Opens a non-blocking connection within the deadline; "" on success, else the reason.
std::string Connect(TSocket& aSocket, const std::string& aHost, int aPort, TClock::time_point aDeadline) {
  addrinfo hints{};
  // Lets the lookup return IPv4 and IPv6 addresses alike; the loop tries them in list order.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const std::string port = std::to_string(aPort);
  int rc = ::getaddrinfo(aHost.c_str(), port.c_str(), &hints, &list);
  if (rc != 0)
    return std::string("address: ") + ::gai_strerror(rc);
  // Each failed attempt overwrites this, so the caller sees the reason of the last address tried.
  std::string error = "no address";
  for (addrinfo* a = list; a; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) {
      error = std::strerror(errno);
      continue;
    }
    // A non-blocking connect usually returns -1 with EINPROGRESS: the attempt is under way, not
    // failed.
    if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0 || errno == EINPROGRESS) {
      if (WaitFor(fd, POLLOUT, aDeadline)) {
        // Writable only means the attempt has ended; a refused connection wakes poll too. SO_ERROR
        // tells the two apart.
        int soError = 0;
        socklen_t len = sizeof(soError);
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len);
        if (soError == 0) {
          // Ownership passes to aSocket, whose destructor closes the descriptor; those of failed
          // attempts are closed at the end of the loop body.
          aSocket.FFd = fd;
          ::freeaddrinfo(list);
          return "";
        }
        error = std::string("connect: ") + std::strerror(soError);
      } else {
        error = "connect: time-out";
      }
    } else {
      error = std::string("connect: ") + std::strerror(errno);
    }
    ::close(fd);
  }
  ::freeaddrinfo(list);
  return error;
}

// send may take only part of the data, so done marks the next unsent byte: after 1000 of 3000
// bytes the next call starts at offset 1000. Returns "" on success, else the reason.
std::string SendAll(int aFd, const std::string& aData, TClock::time_point aDeadline) {
  size_t done = 0;
  while (done < aData.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; otherwise SIGPIPE
    // would by default end the process.
    ssize_t n = ::send(aFd, aData.data() + done, aData.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR)
      continue;
    // The socket's send buffer is full; wait for room, then retry from the same offset.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!WaitFor(aFd, POLLOUT, aDeadline))
        return "send: time-out";
      continue;
    }
    return std::string("send: ") + std::strerror(errno);
  }
  return "";
}

// Finds the blank line that ends the head, in CR LF or bare LF style, whichever comes first. For
// "HTTP/1.1 200 OK\r\n\r\nhi" it returns 15 and sets aSeparator to 4, so the body starts at 19.
// When it returns npos, aSeparator has no meaning.
size_t FindHeaderEnd(const std::string& aData, size_t& aSeparator) {
  size_t crlf = aData.find("\r\n\r\n");
  size_t lf = aData.find("\n\n");
  if (crlf != std::string::npos && (lf == std::string::npos || crlf < lf)) {
    aSeparator = 4;
    return crlf;
  }
  aSeparator = 2;
  return lf;
}

// Splits the answer head into status and headers; false when it is no HTTP status line.
bool ParseHead(const std::string& aHead, TPushExchange& aEx) {
  size_t pos = 0;
  bool first = true;
  while (pos <= aHead.size()) {
    size_t end = aHead.find('\n', pos);
    std::string line = aHead.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    // Lines are cut at LF and lose one CR here, so both line-end styles parse alike.
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    if (first) {
      if (line.compare(0, 5, "HTTP/") != 0)
        return false;
      size_t sp = line.find(' ');
      if (sp == std::string::npos)
        return false;
      // atoi stops at the first non-digit, so "HTTP/1.1 200 OK" gives 200; text without a number
      // gives 0 and is rejected below.
      aEx.Status = std::atoi(line.c_str() + sp + 1);
      if (aEx.Status <= 0)
        return false;
      first = false;
    } else if (!line.empty()) {
      // Only the first colon splits, so a value such as "host:80" keeps its own. Lines without a
      // colon are skipped.
      size_t colon = line.find(':');
      if (colon != std::string::npos)
        aEx.ResponseHeaders.push_back({Trim(line.substr(0, colon)), Trim(line.substr(colon + 1))});
    }
    if (end == std::string::npos)
      break;
    pos = end + 1;
  }
  return !first;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// The first match wins when a header is repeated; a missing header and an empty one both give "".
std::string FindHeader(const std::vector<THttpHeader>& aList, const std::string& aName) {
  for (const auto& h : aList)
    if (SameText(h.Name, aName))
      return h.Value;
  return "";
}

}  // namespace

std::string TPushExchange::Path() const {
  return Target.substr(0, Target.find('?'));
}

std::string TPushExchange::Query(const std::string& aName) const {
  return QueryValue(Target, aName);
}

// Tells a parameter that is present but empty from an absent one; Query returns "" for both.
bool TPushExchange::HasQuery(const std::string& aName) const {
  bool found = false;
  QueryValue(Target, aName, &found);
  return found;
}

std::string TPushExchange::RequestHeader(const std::string& aName) const {
  return FindHeader(RequestHeaders, aName);
}

std::string TPushExchange::ResponseHeader(const std::string& aName) const {
  return FindHeader(ResponseHeaders, aName);
}

// The request is built from the arguments alone: no Host or Content-Length is added, so aHeaders
// must hold whatever the server needs.
TPushExchange HttpExchange(const std::string& aHost, int aPort, const std::string& aMethod,
                           const std::string& aTarget, const std::vector<THttpHeader>& aHeaders,
                           const std::string& aBody, int aTimeoutMs) {
  TPushExchange ex;
  ex.Method = aMethod;
  ex.Target = aTarget;
  ex.RequestHeaders = aHeaders;
  ex.RequestBody = aBody;
  const auto started = TClock::now();
  // A zero or negative time-out becomes 1 ms.
  const auto deadline = started + std::chrono::milliseconds(aTimeoutMs > 0 ? aTimeoutMs : 1);
  // Each return below goes through here, so Error and ElapsedUs are set on success and failure
  // alike.
  auto finish = [&](std::string aError) {
    ex.Error = std::move(aError);
    ex.ElapsedUs = std::chrono::duration_cast<std::chrono::microseconds>(TClock::now() - started).count();
    return ex;
  };

  std::string request = aMethod + " " + aTarget + " HTTP/1.1\r\n";
  for (const auto& h : aHeaders)
    request += h.Name + ": " + h.Value + "\r\n";
  request += "\r\n";
  request += aBody;

  TSocket socket;
  std::string error = Connect(socket, aHost, aPort, deadline);
  if (!error.empty())
    return finish(error);
  int one = 1;
  ::setsockopt(socket.FFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  error = SendAll(socket.FFd, request, deadline);
  if (!error.empty())
    return finish(error);

  // Read until the answer is complete by its Content-Length, or until the server closes.
  std::string data;
  // headEnd stays npos until the blank line has arrived. A contentLength of -1 means none is
  // known, and the body then runs until the connection ends.
  size_t headEnd = std::string::npos, separator = 0;
  long long contentLength = -1;
  char buffer[16384];
  for (;;) {
    // With headEnd 15, separator 4 and Content-Length 2, reading stops at 21 bytes. The test comes
    // before the wait, since a server that keeps the connection open would otherwise cost the full
    // time-out.
    if (headEnd != std::string::npos && contentLength >= 0 &&
        data.size() >= headEnd + separator + size_t(contentLength))
      break;
    if (!WaitFor(socket.FFd, POLLIN, deadline)) {
      ex.Status = 0;
      return finish("receive: time-out");
    }
    ssize_t n = ::recv(socket.FFd, buffer, sizeof(buffer), 0);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
        continue;
      if (headEnd != std::string::npos && contentLength < 0)
        break;  // reset after a body without length: take what came
      return finish(std::string("receive: ") + std::strerror(errno));
    }
    if (n == 0)
      break;
    data.append(buffer, size_t(n));
    if (headEnd == std::string::npos) {
      // Searches everything received so far, so a blank line split across two reads is still
      // found.
      headEnd = FindHeaderEnd(data, separator);
      if (headEnd != std::string::npos) {
        // A scratch record, parsed early just to learn the Content-Length; ex gets its status and
        // headers after receiving has ended.
        TPushExchange head;
        if (!ParseHead(data.substr(0, headEnd), head))
          return finish("receive: not an HTTP answer");
        std::string length = FindHeader(head.ResponseHeaders, "Content-Length");
        if (!length.empty())
          contentLength = std::atoll(length.c_str());
      }
    }
  }
  if (headEnd == std::string::npos)
    return finish(data.empty() ? "receive: connection closed without an answer" : "receive: incomplete header");
  if (!ParseHead(data.substr(0, headEnd), ex)) {
    ex.Status = 0;
    return finish("receive: not an HTTP answer");
  }
  ex.ResponseBody = data.substr(headEnd + separator);
  if (contentLength >= 0) {
    if (ex.ResponseBody.size() < size_t(contentLength)) {
      ex.Status = 0;
      return finish("receive: body shorter than its Content-Length");
    }
    // Drops bytes that arrived beyond the announced length.
    ex.ResponseBody.resize(size_t(contentLength));
  }
  return finish("");
}

// Works on bytes: a space becomes "%20" and a plus "%2B", so UrlDecode does not turn an encoded
// plus into a space.
std::string UrlEncode(const std::string& aText) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : aText) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '*' || c == ',') {
      out += char(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string UrlDecode(const std::string& aText) {
  std::string out;
  for (size_t i = 0; i < aText.size(); ++i) {
    // A percent sign without two hex digits after it is copied as it stands, so "100%" survives.
    // "%2B" gives 2 * 16 + 11 = 43, a plus.
    if (aText[i] == '%' && i + 2 < aText.size() && HexDigit(aText[i + 1]) >= 0 &&
        HexDigit(aText[i + 2]) >= 0) {
      out += char(HexDigit(aText[i + 1]) * 16 + HexDigit(aText[i + 2]));
      i += 2;
    } else if (aText[i] == '+') {
      out += ' ';
    } else {
      out += aText[i];
    }
  }
  return out;
}

// Returns the first match, comparing names without regard to case. In "/a?x=1&y", x gives "1",
// while y gives "" with aFound set to true.
std::string QueryValue(const std::string& aTarget, const std::string& aName, bool* aFound) {
  if (aFound)
    *aFound = false;
  size_t q = aTarget.find('?');
  if (q == std::string::npos)
    return "";
  size_t pos = q + 1;
  while (pos <= aTarget.size()) {
    size_t end = aTarget.find('&', pos);
    std::string pair = aTarget.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    size_t eq = pair.find('=');
    // Decoding comes after splitting at & and =, so encoded ones stay part of the name or value.
    std::string name = UrlDecode(pair.substr(0, eq));
    if (SameText(name, aName)) {
      if (aFound)
        *aFound = true;
      return eq == std::string::npos ? "" : UrlDecode(pair.substr(eq + 1));
    }
    if (end == std::string::npos)
      break;
    pos = end + 1;
  }
  return "";
}

bool ParseHttpDate(const std::string& aText, int64_t& aUnix) {
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char wday[8] = {}, mon[8] = {}, zone[8] = {};
  int day = 0, year = 0, hh = 0, mm = 0, ss = 0;
  // Seven fields are required and the zone is the optional eighth. Weekday and zone are read but
  // not checked; the result is computed as UTC.
  if (std::sscanf(aText.c_str(), "%3s, %d %3s %d %d:%d:%d %3s", wday, &day, mon, &year, &hh, &mm, &ss, zone) < 7)
    return false;
  int month = -1;
  for (int i = 0; i < 12; ++i)
    if (SameText(mon, months[i]))
      month = i;
  // Second 60 admits a leap second, which timegm carries into the next minute. On failure aUnix is
  // left untouched.
  if (month < 0 || day < 1 || day > 31 || hh > 23 || mm > 59 || ss > 60)
    return false;
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month;
  t.tm_mday = day;
  t.tm_hour = hh;
  t.tm_min = mm;
  t.tm_sec = ss;
  aUnix = int64_t(::timegm(&t));
  return true;
}

// The day and month names follow the C locale's English, which a program has until it calls
// setlocale.
std::string FormatHttpDate(int64_t aUnix) {
  return FormatUtc(aUnix, "%a, %d %b %Y %H:%M:%S GMT");
}

// The formatted text must fit into 64 bytes, terminator included.
std::string FormatUtc(int64_t aUnix, const char* aFormat) {
  std::time_t t = std::time_t(aUnix);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buffer[64];
  std::strftime(buffer, sizeof(buffer), aFormat, &tm);
  return buffer;
}

// Equal sizes are checked first, which keeps the index into b in range.
bool SameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

std::string UpperCase(std::string aText) {
  for (auto& c : aText)
    c = char(std::toupper(static_cast<unsigned char>(c)));
  return aText;
}

std::string LowerCase(std::string aText) {
  for (auto& c : aText)
    c = char(std::tolower(static_cast<unsigned char>(c)));
  return aText;
}

// The second loop stops at b, so a text of blanks only gives "".
std::string Trim(const std::string& aText) {
  size_t b = 0, e = aText.size();
  while (b < e && std::isspace(static_cast<unsigned char>(aText[b])))
    ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(aText[e - 1])))
    --e;
  return aText.substr(b, e - b);
}

}  // namespace pushemu
