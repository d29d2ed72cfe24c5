#pragma once
// A client of the "/gatrix/" protocol, as the configuration utility and the Polvar core speak it:
// one new connection per request, every request signed with User-Agent, Date, Salt, User, Pass
// and Sess (the SHA-256 over user, session id, signing time and the shared salt constant).
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct TGatrixClientConfig {
  std::string Host = "127.0.0.1";
  int Port = 8099;
  bool UseTLS = false;
  std::string Agent = "GXClient/1.0 (Gatrix)";
  std::string SaltConstant = "Gx7#Pz2!Qr";
  std::string User = "GXprog";
  std::string Session; // 64 upper-case hex characters; made up when empty
  // The bound of the answer: from the request sent, or, with FirstByteTimeoutMs, from its first
  // byte.
  int TimeoutMs = 15000;
  // How long the answer's first byte may take (a loaded server answers requests in their turn);
  // 0: TimeoutMs bounds the whole answer from the request on.
  int FirstByteTimeoutMs = 0;
  // For tests of the session check: shifts the Date header, forces the Salt text, spoils Sess.
  int64_t DateOffsetSec = 0;
  std::string SaltOverride;
  bool LowerCaseSess = false;
};

struct TGatrixResponse {
  bool Connected = false; // the connection was made and the request sent
  bool Answered = false;  // a status line came back (false: closed without a reply)
  int Status = 0;
  std::map<std::string, std::string> Headers; // names lower-cased
  std::string Body;
  int64_t ContentLength = -1; // as announced; -1: none
  // The whole body came: as long as its Content-Length, or (without one) up to the server's close.
  // A body cut short (the server stopped sending, the time-out passed) is no answer to act on.
  bool Complete = false;
};

class TGatrixTestClient {
public:
  explicit TGatrixTestClient(TGatrixClientConfig aConfig);

  // GET /gatrix/receive with no query: the event poll.
  TGatrixResponse Poll();
  // GET /gatrix/receive?CommandID=..&DeviceID=..&<extra>
  TGatrixResponse ReceiveGet(int aCommandID, const std::string &aDeviceID,
                             const std::vector<std::pair<std::string, std::string>> &aExtra = {});
  // POST /gatrix/receive?CommandID=..&DeviceID=.. with a body
  TGatrixResponse ReceivePost(int aCommandID, const std::string &aDeviceID, const std::string &aBody);
  // POST /gatrix/transmit with name=value lines (CommandID and DeviceID first)
  TGatrixResponse Transmit(int aCommandID, const std::string &aDeviceID,
                           const std::vector<std::pair<std::string, std::string>> &aParams = {});
  // Any request with the session headers; aPathAndQuery begins with "/".
  TGatrixResponse Request(const std::string &aMethod, const std::string &aPathAndQuery,
                          const std::string &aBody = {});
  // The bytes Request would send (signed now), for callers that send and read on their own terms.
  std::string RequestText(const std::string &aMethod, const std::string &aPathAndQuery,
                          const std::string &aBody = {}) const;

  const TGatrixClientConfig &Config() const { return FConfig; }
  TGatrixClientConfig &Config() { return FConfig; }

  // The signing rule, exposed for tests: SHA-256 (upper-case hex) of the Windows-1251 bytes of
  // user + session + "yyyy.mm.dd hh:nn:ss:zzz" + salt constant.
  static std::string SessionHash(const std::string &aUserAnsi, const std::string &aSessionAnsi,
                                 const std::tm &aUtc, int aMillis, const std::string &aSaltConstant);
  static std::string RFC1123(const std::tm &aUtc);
  static std::string UrlEncode(const std::string &S);
  static std::string RandomSession();

  // The event objects of a polled JSON array, each as written.
  static std::vector<std::string> SplitEvents(const std::string &aArray);
  // The numbers of an event's "Data" array (the key numbers of a template request).
  static std::vector<int> DataNumbers(const std::string &aEvent);
  // CRC-32 (IEEE) of the bytes, as unsigned decimal: the hash the core gives a template.
  static std::string Crc32(const std::string &aBytes);

private:
  TGatrixClientConfig FConfig;
};
