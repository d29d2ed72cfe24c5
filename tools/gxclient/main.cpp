// gxclient: sends one signed client-protocol request to a device server and prints the reply.
//   gxclient [--host H] [--port P] [--tls] [--user U] [--session S] [--agent A] [--salt-const C]
//            poll | get CMD [DEVICEID] [name=value ...] | post CMD [DEVICEID] BODY
//            | transmit CMD [DEVICEID] [name=value ...]
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "gatrixclient.h"

static void Usage() {
  std::fprintf(stderr,
               "usage: gxclient [--host H] [--port P] [--tls] [--user U] [--session S] [--agent A]\n"
               "                [--salt-const C] [--timeout MS] [--first-byte-timeout MS] [--headers]\n"
               "                poll | get CMD [DEVICEID] [name=value ...] | post CMD [DEVICEID] BODY\n"
               "                | transmit CMD [DEVICEID] [name=value ...]\n");
}

// Ends with 2 when the arguments cannot be used, with 1 when there was no connection, no reply or
// an incomplete body, and with 0 otherwise. The HTTP status does not count: a complete 404 answer
// is printed and gives 0.
int main(int argc, char **argv) {
  TGatrixClientConfig cfg;
  bool showHeaders = false;
  std::vector<std::string> rest;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Holds i by reference, so taking a value also moves the loop past it: after "--port 9000" the
    // next argument looked at is the one behind 9000.
    auto next = [&](const char *what) -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n", what);
        std::exit(2);
      }
      return argv[++i];
    };
    // Options may stand before or after the verb. Whatever matches none of them goes to rest in
    // its order, which makes rest[0] the verb.
    if (a == "--host") cfg.Host = next("--host");
    else if (a == "--port") cfg.Port = std::atoi(next("--port").c_str());
    else if (a == "--tls") cfg.UseTLS = true;
    else if (a == "--user") cfg.User = next("--user");
    else if (a == "--session") cfg.Session = next("--session");
    else if (a == "--agent") cfg.Agent = next("--agent");
    else if (a == "--salt-const") cfg.SaltConstant = next("--salt-const");
    else if (a == "--timeout") cfg.TimeoutMs = std::atoi(next("--timeout").c_str());
    else if (a == "--first-byte-timeout") cfg.FirstByteTimeoutMs = std::atoi(next("--first-byte-timeout").c_str());
    else if (a == "--headers") showHeaders = true;
    else if (a == "-h" || a == "--help") { Usage(); return 0; }
    else rest.push_back(a);
  }
  if (rest.empty()) { Usage(); return 2; }
  TGatrixTestClient client(cfg);
  // Splits at the first "=", so "a=b=c" gives name a and value b=c, and a word without "=" gets an
  // empty value. A start beyond the end gives an empty list.
  auto pairs = [&](size_t from) {
    std::vector<std::pair<std::string, std::string>> r;
    for (size_t i = from; i < rest.size(); ++i) {
      auto p = rest[i].find('=');
      if (p == std::string::npos) r.emplace_back(rest[i], "");
      else r.emplace_back(rest[i].substr(0, p), rest[i].substr(p + 1));
    }
    return r;
  };
  TGatrixResponse r;
  const std::string &verb = rest[0];
  // For get and transmit the word at index 2 is taken as the device ID, so the pairs are read from
  // index 3: "get 5 DEV a=1" sends command 5 to DEV with a=1.
  if (verb == "poll") r = client.Poll();
  else if (rest.size() >= 2 && verb == "get")
    r = client.ReceiveGet(std::atoi(rest[1].c_str()), rest.size() > 2 ? rest[2] : "", pairs(3));
  else if (rest.size() >= 4 && verb == "post")
    r = client.ReceivePost(std::atoi(rest[1].c_str()), rest[2], rest[3]);
  else if (rest.size() >= 2 && verb == "transmit")
    r = client.Transmit(std::atoi(rest[1].c_str()), rest.size() > 2 ? rest[2] : "", pairs(3));
  else { Usage(); return 2; }
  if (!r.Connected) { std::fprintf(stderr, "cannot connect to %s:%d\n", cfg.Host.c_str(), cfg.Port); return 1; }
  if (!r.Answered) { std::fprintf(stderr, "no reply (the server closed the connection)\n"); return 1; }
  if (!r.Complete) {
    // Part of an answer is no answer: printed, it would pass for the whole one.
    if (r.ContentLength >= 0)
      std::fprintf(stderr, "the answer was cut short: %zu of its %lld body bytes came (status %d)\n", r.Body.size(),
                   (long long)r.ContentLength, r.Status);
    else
      std::fprintf(stderr, "the answer was cut short: the time-out passed after %zu body bytes (status %d)\n",
                   r.Body.size(), r.Status);
    return 1;
  }
  if (showHeaders) {
    std::printf("HTTP %d\n", r.Status);
    for (const auto &[n, v] : r.Headers) std::printf("%s: %s\n", n.c_str(), v.c_str());
    std::printf("\n");
  }
  std::printf("%s\n", r.Body.c_str());
  // Goes to stderr, which keeps stdout for the reply. It is read from the client and not from cfg,
  // because the client works on its own copy, where an empty session is made up.
  std::fprintf(stderr, "session: %s\n", client.Config().Session.c_str());
  return 0;
}
