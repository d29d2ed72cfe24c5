// Key synchronisation on the real server program: the core (a client of "/gatrix/") sends a full
// synchronisation (ZK_SYNC_KEYS) of many keys with finger templates to emulated attendance
// terminals that poll without pause, and answers the server's template requests with packages.
// Prints, per run, the time to the result event, keys per second and the server's CPU time per
// key (user + system time of the whole server process, from /proc).
//
//   sync_load [--keys N] [--template-chars C] [--package P] [--terminals T] [--terminal-keys K]
//             [--interval MS] [--server-cpus LIST] [--load-cpus LIST] [--server PATH] [--skip-single]
//             [--skip-many]
//
// Runs: one terminal with N keys while the template cache is empty (the templates travel from the
// core in packages of P), the same again with the cache filled, and T terminals synchronised at
// once with K keys each (cache filled). The terminals poll again 1 ms after each answer, or
// --interval ms. The server is pinned to --server-cpus (default 0,1), this program and its
// emulated terminals to --load-cpus (default 2-7). The server's CPU time is also given without
// what the same terminals' polls cost it while idle (measured for 2 s before each run).
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gatrixclient.h"
#include "pushemulator.h"
#include "serverrun.h"

using namespace pushemu;

namespace {

using TClock = std::chrono::steady_clock;

struct TOptions {
  int Keys = 10000;
  int TemplateChars = 1024;
  int Package = 2000;
  int Terminals = 100;
  int TerminalKeys = 1000;
  std::string ServerCpus = "0,1";
  std::string LoadCpus = "2-7";
  std::string Server;
  int IntervalMs = 0;
  bool Single = true;
  bool Many = true;
};

bool ParseArgs(int argc, char **argv, TOptions &o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--skip-single") {
      o.Single = false;
      continue;
    }
    if (a == "--skip-many") {
      o.Many = false;
      continue;
    }
    if (i + 1 >= argc) return false;
    const char *v = argv[++i];
    if (a == "--keys") o.Keys = std::atoi(v);
    else if (a == "--template-chars") o.TemplateChars = std::atoi(v);
    else if (a == "--package") o.Package = std::atoi(v);
    else if (a == "--terminals") o.Terminals = std::atoi(v);
    else if (a == "--terminal-keys") o.TerminalKeys = std::atoi(v);
    else if (a == "--server-cpus") o.ServerCpus = v;
    else if (a == "--load-cpus") o.LoadCpus = v;
    else if (a == "--server") o.Server = v;
    else if (a == "--interval") o.IntervalMs = std::atoi(v);
    else return false;
  }
  return o.Keys > 0 && o.TemplateChars > 0 && o.Package > 0 && o.Terminals >= 0 && o.TerminalKeys > 0;
}

// "0,1" or "2-7" or "0,2-3".
cpu_set_t CpuSet(const std::string &aList) {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::stringstream s(aList);
  for (std::string part; std::getline(s, part, ',');) {
    const size_t dash = part.find('-');
    const int from = std::atoi(part.substr(0, dash).c_str());
    const int to = dash == std::string::npos ? from : std::atoi(part.substr(dash + 1).c_str());
    for (int c = from; c <= to; ++c) CPU_SET(c, &set);
  }
  return set;
}

// User + system time of a process, in ms.
double CpuMs(pid_t aPid) {
  std::ifstream f("/proc/" + std::to_string(aPid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::stringstream rest(text.substr(close + 2));
  std::vector<std::string> fields;
  for (std::string x; rest >> x;) fields.push_back(x);
  // After the name: state is field 3; utime and stime are fields 14 and 15.
  if (fields.size() < 13) return 0;
  const double ticks = double(sysconf(_SC_CLK_TCK));
  return (std::stod(fields[11]) + std::stod(fields[12])) * 1000.0 / ticks;
}

// A finger template of the key: base64 characters, different for every key.
std::string Template(int aKey, int aChars) {
  static const char cAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string t;
  t.reserve(size_t(aChars));
  uint32_t x = uint32_t(aKey) * 2654435761u + 1;
  for (int i = 0; i < aChars; ++i) {
    x = x * 1103515245u + 12345u;
    t += cAlphabet[(x >> 16) & 63];
  }
  return t;
}

long long Number(const std::string &aText, const std::string &aKey, long long aDefault = -999999) {
  const std::string k = "\"" + aKey + "\":";
  const size_t p = aText.find(k);
  if (p == std::string::npos) return aDefault;
  return std::atoll(aText.c_str() + p + k.size());
}

// The core: polls its events, answers template requests, counts the results by terminal.
class TCore {
public:
  TCore(int aPort, int aTemplateChars, int aPackage) : FTemplateChars(aTemplateChars), FPackage(aPackage) {
    TGatrixClientConfig c;
    c.Port = aPort;
    c.User = "Polvar";
    c.TimeoutMs = 120000;
    FClient = std::make_unique<TGatrixTestClient>(c);
    FClient->Poll();
  }
  TGatrixTestClient &Client() { return *FClient; }
  // Polls until aCount result events (62) came or aSeconds passed; the results by token.
  std::map<std::string, long long> WaitResults(size_t aCount, int aSeconds) {
    std::map<std::string, long long> results;
    const auto end = TClock::now() + std::chrono::seconds(aSeconds);
    while (results.size() < aCount && TClock::now() < end) {
      const std::string body = FClient->Poll().Body;
      bool any = false;
      for (const std::string &e : TGatrixTestClient::SplitEvents(body)) {
        any = true;
        const long long cmd = Number(e, "CommandID");
        const std::string token = std::to_string(Number(e, "DeviceID"));
        if (cmd == 62) results[token] = Number(e, "Param");
        if (cmd == 4095) Answer(token, e);
        if (cmd == 4093 || cmd == 4094) ++FOtherRequests;
      }
      if (!any) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return results;
  }
  int PackagesSent() const { return FPackages; }

private:
  void Answer(const std::string &aToken, const std::string &aEvent) {
    const std::vector<int> ids = TGatrixTestClient::DataNumbers(aEvent);
    std::string body;
    int n = 0;
    for (int id : ids) {
      if (n++ == FPackage) break;
      const std::string t = Template(id, FTemplateChars);
      body += std::to_string(id) + "," + TGatrixTestClient::Crc32(t) + "," + t + "\r\n";
    }
    if (body.empty()) return;
    FClient->ReceivePost(4095, aToken, body);
    ++FPackages;
  }

  std::unique_ptr<TGatrixTestClient> FClient;
  int FTemplateChars;
  int FPackage;
  int FPackages = 0;
  int FOtherRequests = 0;
};

std::string KeyTable(int aKeys, int aTemplateChars) {
  std::string b = "ID,Owner,Enabled,level,Start,Finish,AC,Passw,Card,sh1,sh2,sh3,FingerHash\r\n";
  b.reserve(size_t(aKeys) * 80);
  for (int k = 1; k <= aKeys; ++k)
    b += std::to_string(k) + ",Key " + std::to_string(k) + ",1,0,01.01.2024,31.12.2030,129," + std::to_string(1000 + k) +
         ",,,,," + TGatrixTestClient::Crc32(Template(k, aTemplateChars)) + "\r\n";
  return b;
}

std::unique_ptr<TPushTerminalEmulator> Terminal(int aPort, int aNumber) {
  char sn[32];
  std::snprintf(sn, sizeof sn, "SYNC%05d", aNumber);
  TPushTerminalSettings s = TPushTerminalSettings::For(TTerminalKind::Att, sn);
  s.Port = aPort;
  s.DeviceID = std::to_string(aNumber);
  s.TimeoutMs = 60000;
  s.KeepExchanges = false;
  auto t = std::make_unique<TPushTerminalEmulator>(s);
  t->SetOption("FaceFunOn", "0");
  t->SetOption("PvFunOn", "0");
  return t;
}

// The tokens of the listed terminals by their ID.
std::map<int, std::string> Tokens(const std::string &aList) {
  std::map<int, std::string> r;
  const std::regex re("\"Token\":(-?[0-9]+),\"ID\":([0-9]+),");
  for (auto it = std::sregex_iterator(aList.begin(), aList.end(), re); it != std::sregex_iterator(); ++it)
    r[std::stoi((*it)[2])] = (*it)[1];
  return r;
}

std::map<int, std::string> WaitTerminals(TCore &aCore, size_t aCount, int aSeconds) {
  std::map<int, std::string> tokens;
  const auto end = TClock::now() + std::chrono::seconds(aSeconds);
  while (TClock::now() < end) {
    tokens = Tokens(aCore.Client().ReceiveGet(4096, "").Body);
    if (tokens.size() >= aCount) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return tokens;
}

// The server's CPU time per second while the terminals only poll.
double IdleCpuRate(pid_t aPid) {
  const double cpu0 = CpuMs(aPid);
  const auto t0 = TClock::now();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  return (CpuMs(aPid) - cpu0) / std::chrono::duration<double>(TClock::now() - t0).count();
}

void Report(const char *aName, int aTerminals, long long aKeys, double aSeconds, double aCpuMs, double aIdleRate,
            const std::string &aExtra) {
  const double sync = std::max(0.0, aCpuMs - aIdleRate * aSeconds);
  std::printf("%-38s terminals %3d  keys %7lld  %7.2f s  %7.0f keys/s  server CPU %7.0f ms = %6.1f us/key"
              " (without idle polls %6.1f us/key)%s\n",
              aName, aTerminals, aKeys, aSeconds, double(aKeys) / aSeconds, aCpuMs, aCpuMs * 1000.0 / double(aKeys),
              sync * 1000.0 / double(aKeys), aExtra.c_str());
  std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv) {
  TOptions o;
#ifdef GXSERVER_BIN
  o.Server = GXSERVER_BIN;
#endif
  if (!ParseArgs(argc, argv, o) || o.Server.empty()) {
    std::fprintf(stderr, "usage: sync_load [--keys N] [--template-chars C] [--package P] [--terminals T] "
                         "[--terminal-keys K] [--server-cpus LIST] [--load-cpus LIST] [--server PATH] "
                         "[--skip-single] [--skip-many]\n");
    return 2;
  }
  char pattern[] = "/tmp/sync_load.XXXXXX";
  if (!::mkdtemp(pattern)) {
    std::perror("sync_load: mkdtemp");
    return 1;
  }
  const std::string home = pattern;
  const int port = serverrun::FreePort();

  // The server inherits the CPUs this program has when it starts it; the terminals run elsewhere.
  cpu_set_t serverCpus = CpuSet(o.ServerCpus), loadCpus = CpuSet(o.LoadCpus);
  sched_setaffinity(0, sizeof serverCpus, &serverCpus);
  serverrun::TServerProcess server(o.Server);
  const bool started = server.Start(home, port, 30000);
  sched_setaffinity(0, sizeof loadCpus, &loadCpus);
  if (!started) {
    std::fprintf(stderr, "sync_load: the server did not start\n%s", server.Output().c_str());
    return 1;
  }
  std::printf("server 127.0.0.1:%d on CPUs %s (pid %d), terminals and core on CPUs %s; templates of %d characters; "
              "terminals poll again %d ms after an answer\n",
              port, o.ServerCpus.c_str(), int(server.Pid()), o.LoadCpus.c_str(), o.TemplateChars, std::max(o.IntervalMs, 1));
  std::fflush(stdout);

  TCore core(port, o.TemplateChars, o.Package);
  int failures = 0;

  if (o.Single) {
    auto t = Terminal(port, 1);
    t->Start(o.IntervalMs);
    const std::map<int, std::string> tokens = WaitTerminals(core, 1, 60);
    if (tokens.count(1) == 0) {
      std::fprintf(stderr, "sync_load: the terminal did not connect\n");
      return 1;
    }
    const std::string token = tokens.at(1);
    const std::string body = KeyTable(o.Keys, o.TemplateChars);
    for (const char *name : {"one terminal, template cache empty", "one terminal, template cache filled"}) {
      const double idle = IdleCpuRate(server.Pid());
      const int packagesBefore = core.PackagesSent();
      const double cpu0 = CpuMs(server.Pid());
      const auto t0 = TClock::now();
      core.Client().ReceivePost(88, token, body);
      const auto results = core.WaitResults(1, 1800);
      const double seconds = std::chrono::duration<double>(TClock::now() - t0).count();
      const double cpu = CpuMs(server.Pid()) - cpu0;
      const long long result = results.empty() ? -999 : results.begin()->second;
      if (result != 0) ++failures;
      const size_t users = t->Users().size();
      size_t fingers = 0;
      for (const auto &tp : t->Templates()) fingers += tp.Type == btFinger;
      Report(name, 1, o.Keys, seconds, cpu, idle,
             "  result " + std::to_string(result) + ", terminal holds " + std::to_string(users) + " users / " +
                 std::to_string(fingers) + " fingers, " + std::to_string(core.PackagesSent() - packagesBefore) +
                 " template packages");
    }
    t->Stop();
  }

  if (o.Many && o.Terminals > 0) {
    std::vector<std::unique_ptr<TPushTerminalEmulator>> terminals;
    for (int i = 0; i < o.Terminals; ++i) {
      terminals.push_back(Terminal(port, 100 + i));
      terminals.back()->Start(o.IntervalMs);
    }
    const std::map<int, std::string> tokens = WaitTerminals(core, size_t(o.Terminals) + (o.Single ? 1 : 0), 120);
    std::vector<std::string> targets;
    for (int i = 0; i < o.Terminals; ++i)
      if (tokens.count(100 + i)) targets.push_back(tokens.at(100 + i));
    if (targets.size() != size_t(o.Terminals)) std::fprintf(stderr, "sync_load: only %zu terminals connected\n", targets.size());
    const std::string body = KeyTable(o.TerminalKeys, o.TemplateChars);
    // The templates of these keys are in the cache already when the single run went first.
    const double idle = IdleCpuRate(server.Pid());
    const double cpu0 = CpuMs(server.Pid());
    const auto t0 = TClock::now();
    std::vector<std::thread> posts;
    for (const std::string &token : targets)
      posts.emplace_back([&core, &body, token, port] {
        TGatrixClientConfig c;
        c.Port = port;
        c.User = "Polvar";
        c.Session = core.Client().Config().Session;
        TGatrixTestClient(c).ReceivePost(88, token, body);
      });
    for (auto &p : posts) p.join();
    const auto results = core.WaitResults(targets.size(), 3600);
    const double seconds = std::chrono::duration<double>(TClock::now() - t0).count();
    const double cpu = CpuMs(server.Pid()) - cpu0;
    int ok = 0;
    for (const auto &r : results) ok += r.second == 0;
    if (ok != int(targets.size())) ++failures;
    size_t users = 0;
    for (const auto &t : terminals) users += t->Users().size();
    Report("terminals synchronised at once", int(targets.size()), (long long)(targets.size()) * o.TerminalKeys, seconds, cpu,
           idle,
           "  " + std::to_string(ok) + " results 0, terminals hold " + std::to_string(users) + " users");
    for (auto &t : terminals) t->Stop();
  }

  server.Stop(30000);
  std::string cleanup = "rm -rf '" + home + "'";
  if (std::system(cleanup.c_str()) != 0) std::fprintf(stderr, "sync_load: could not remove %s\n", home.c_str());
  return failures == 0 ? 0 : 1;
}
