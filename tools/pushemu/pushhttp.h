// The HTTP side of an emulated push terminal: one request per TCP connection, as the real
// terminals do, with bounded time-outs, and the record of what went over the wire.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pushemu {

struct THttpHeader {
  std::string Name;
  std::string Value;
};

// One request and its answer as they went over the wire.
struct TPushExchange {
  std::string Method;                      // "GET" or "POST"
  std::string Target;                      // path and query, as sent
  std::vector<THttpHeader> RequestHeaders;
  std::string RequestBody;
  int Status = 0;                          // 0: no HTTP answer (refused, time-out, broken reply)
  std::vector<THttpHeader> ResponseHeaders;
  std::string ResponseBody;
  std::string Error;                       // why there is no answer
  int64_t ElapsedUs = 0;

  std::string Path() const;                              // Target without the query
  std::string Query(const std::string& aName) const;     // decoded value, "" when absent
  bool HasQuery(const std::string& aName) const;
  std::string RequestHeader(const std::string& aName) const;
  std::string ResponseHeader(const std::string& aName) const;
};

// Sends one request on a new connection and reads the whole answer. The time-out bounds the
// whole exchange (connect, send, receive).
TPushExchange HttpExchange(const std::string& aHost, int aPort, const std::string& aMethod,
                           const std::string& aTarget, const std::vector<THttpHeader>& aHeaders,
                           const std::string& aBody, int aTimeoutMs);

std::string UrlEncode(const std::string& aText);
std::string UrlDecode(const std::string& aText);
std::string QueryValue(const std::string& aTarget, const std::string& aName, bool* aFound = nullptr);

// RFC 1123 date ("Fri, 03 Jul 2015 06:53:01 GMT") to Unix seconds and back.
bool ParseHttpDate(const std::string& aText, int64_t& aUnix);
std::string FormatHttpDate(int64_t aUnix);
std::string FormatUtc(int64_t aUnix, const char* aFormat);   // strftime of a UTC time

bool SameText(const std::string& a, const std::string& b);   // ASCII case-insensitive
std::string UpperCase(std::string aText);
std::string LowerCase(std::string aText);
std::string Trim(const std::string& aText);

}  // namespace pushemu
