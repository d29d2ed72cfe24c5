// The server's memory under large requests: its peak resident memory (VmHWM, reset before each
// load) and what it holds once the load is over, each load on a fresh server:
//   bulk:      one client bulk upload (4166) of 200,000 users, about 13.4 MB (under
//              MaxRequestSize), more than one terminal's command queue may take (so it is refused),
//              then six of them at once;
//   uploads:   40 terminals uploading 6.3 MB of attendance records each at once, beside 50
//              terminals uploading small batches: their upload latencies (p50, p99, max) and
//              failures;
//   debug:     the same with "+debug": also the log folder's size;
//   heads:     300 connections each sending an unfinished head of about 1 MB, held, then closed;
//              an idle poll's time meanwhile;
//   headlines: 24 uploads whose heads carry 40,000 header lines each, at once, beside 50 small
//              uploaders: the small uploads' latencies and the server's CPU;
//   list:      1,500 connected terminals (gxpushemu), then 1,000 terminal-list requests (4096) at
//              once, whose clients read their answers 3 s after the last request went out;
//   listflood: 600 clients ask for the list of 500 terminals and never read it (answers in flight
//              bounded to 1 MiB), for 40 s, while 20 terminals upload a record a second (10 s
//              time-out): the uploads' latencies (p50, p99, max) and failures.
// A terminal whose upload is answered with anything but "OK" sends it again (as terminals do); a
// client's upload refused with 503 (the bodies under way at their bound) is shown as such.
//
//   memory_load [--server PATH] [--cpus LIST] [--settle MS] [--load NAME]... (default: bulk, uploads)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gatrixclient.h"
#include "pushemulator.h"
#include "serverrun.h"

#ifndef GXSERVER_BIN
#define GXSERVER_BIN ""
#endif

namespace {

using TClock = std::chrono::steady_clock;

#ifndef GXPUSHEMU_BIN
#define GXPUSHEMU_BIN ""
#endif

struct TOptions {
  std::string Server = GXSERVER_BIN;
  std::string Cpus = "0,1";
  int SettleMs = 3000;
  std::vector<std::string> Loads;
};

double MiB(int64_t aKiB) { return double(aKiB) / 1024.0; }

// The peak resident memory of the process from now on (Linux: "5" to clear_refs resets VmHWM).
void ResetPeak(pid_t aPid) { std::ofstream("/proc/" + std::to_string(aPid) + "/clear_refs") << "5"; }

std::string Post(int aPort, const std::string &aTarget, const std::string &aBody, int aTimeoutMs, int *vStatus) {
  const serverrun::TRawAnswer a =
      serverrun::RawExchange(aPort,
                             "POST " + aTarget + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: iClock Proxy/1.09\r\n"
                             "Content-Length: " + std::to_string(aBody.size()) + "\r\n\r\n" + aBody,
                             false, aTimeoutMs);
  if (vStatus) *vStatus = a.Answered ? a.Status : 0;
  return a.Answered ? a.Body : std::string();
}

// A registered and started attendance terminal.
std::unique_ptr<pushemu::TPushTerminalEmulator> Terminal(int aPort, const std::string &aSN, const std::string &aID) {
  pushemu::TPushTerminalSettings s = pushemu::TPushTerminalSettings::For(pushemu::TTerminalKind::Att, aSN);
  s.Port = aPort;
  s.DeviceID = aID;
  s.TimeoutMs = 60000;
  auto t = std::make_unique<pushemu::TPushTerminalEmulator>(s);
  for (int i = 0; i < 80; ++i) {
    t->Cycle();
    const auto last = t->FindCommand("auth_end");
    if (last && last->Answered) break;
  }
  t->Cycle();
  return t;
}

std::string BulkBody(const std::string &aToken, int aRows) {
  std::string b = "CommandID=4166\r\nDeviceID=" + aToken + "\r\nTableName=USER\r\nDatas=\t\r\n";
  b.reserve(size_t(aRows) * 70 + 100);
  for (int i = 1; i <= aRows; ++i) {
    const std::string n = std::to_string(100000 + i);
    b += "Pin=" + n + "\tName=User" + n + "\tPri=0\tCardNo=" + n + "\tGroup=1\tverified=0\r\n";
  }
  return b;
}

std::string AttBody(size_t aBytes, int aSeed) {
  std::string body;
  body.reserve(aBytes + 64);
  for (int i = 1; body.size() < aBytes; ++i)
    body += std::to_string(100000 + (i + aSeed) % 900000) + "\t2024-07-" + std::to_string(10 + i % 18) + " 10:" +
            std::to_string(10 + i % 50) + ":" + std::to_string(10 + (i / 50) % 50) + "\t0\t1\t\t0\t0\n";
  return body;
}

struct TFigures {
  int64_t BeforeKiB = 0, PeakKiB = 0, AfterKiB = 0;
};

// Runs aLoad with the peak reset before it; the figures, and what is left once it settled.
template <class F> TFigures Measure(serverrun::TServerProcess &aServer, int aSettleMs, F aLoad) {
  TFigures f;
  f.BeforeKiB = serverrun::ProcessStats(aServer.Pid()).RssKiB;
  ResetPeak(aServer.Pid());
  aLoad();
  f.PeakKiB = serverrun::ProcessStats(aServer.Pid()).PeakRssKiB;
  std::this_thread::sleep_for(std::chrono::milliseconds(aSettleMs));
  f.AfterKiB = serverrun::ProcessStats(aServer.Pid()).RssKiB;
  return f;
}

void Print(const char *aWhat, const TFigures &f, double aBodyMiB) {
  std::printf("%-44s before %7.1f MiB  peak %7.1f MiB (+%.1f, %.1fx the bodies)  after %7.1f MiB\n", aWhat,
              MiB(f.BeforeKiB), MiB(f.PeakKiB), MiB(f.PeakKiB - f.BeforeKiB),
              aBodyMiB > 0 ? MiB(f.PeakKiB - f.BeforeKiB) / aBodyMiB : 0.0, MiB(f.AfterKiB));
}

// Each load on a server of its own, started fresh.
struct TServer {
  QTemporaryDir Home;
  int Port = serverrun::FreePort();
  serverrun::TServerProcess Process;
  explicit TServer(const TOptions &aOptions) : Process(aOptions.Server) { Process.SetCpus(aOptions.Cpus); }
};

std::unique_ptr<TServer> StartServer(const TOptions &aOptions, const std::vector<std::string> &aArgs = {},
                                     const std::string &aSettings = {}) {
  auto s = std::make_unique<TServer>(aOptions);
  s->Process.SetExtraArgs(aArgs);
  if (!aSettings.empty()) {
    const std::string folder = serverrun::ConfFolder(s->Home.path().toStdString());
    std::system(("mkdir -p '" + folder + "'").c_str());
    std::ofstream(folder + "/gxserver.cfg") << aSettings << "\r\n";
  }
  if (!s->Process.Start(s->Home.path().toStdString(), s->Port)) {
    std::fprintf(stderr, "the server did not start\n%s\n", s->Process.Output().c_str());
    std::exit(1);
  }
  return s;
}

double Percentile(std::vector<double> aAll, double aP) {
  std::sort(aAll.begin(), aAll.end());
  return aAll.empty() ? 0.0 : aAll[std::min(aAll.size() - 1, size_t(aP * double(aAll.size())))];
}

// aCount terminals (50) uploading aRecords records (20) every aEveryMs (200 ms), each upload given
// aTimeoutMs (30 s), while aRun runs; their latencies.
struct TSmallUploaders {
  explicit TSmallUploaders(int aPort, int aCount = 50, int aRecords = 20, int aEveryMs = 200, int aTimeoutMs = 30000)
      : FPort(aPort), FCount(aCount), FRecords(aRecords), FEveryMs(aEveryMs), FTimeoutMs(aTimeoutMs), FLatencies(size_t(aCount)) {
    for (int i = 0; i < FCount; ++i) {
      FSN.push_back("MEMSMALL" + std::to_string(i));
      serverrun::RawExchange(aPort, "GET /iclock/cdata?SN=" + FSN.back() + "&options=all&pushver=2.4.1 HTTP/1.1\r\nHost: x\r\n\r\n",
                             false, 20000);
    }
  }
  void Start() {
    for (int i = 0; i < FCount; ++i)
      FThreads.emplace_back([this, i] {
        for (int n = 0; FOn.load(); ++n) {
          std::string body;
          for (int k = 0; k < FRecords; ++k)
            body += std::to_string(1 + k) + "\t2024-08-01 " + std::to_string(10 + n % 10) + ":" + std::to_string(10 + k) +
                    ":" + std::to_string(10 + (n / 10) % 50) + "\t0\t1\t\t0\t0\n";
          const auto t0 = TClock::now();
          int status = 0;
          const std::string b = Post(FPort, "/iclock/cdata?SN=" + FSN[size_t(i)] + "&table=ATTLOG&Stamp=9999", body, FTimeoutMs, &status);
          FLatencies[size_t(i)].push_back(std::chrono::duration<double, std::milli>(TClock::now() - t0).count());
          if (status != 200 || b.rfind("OK", 0) != 0) ++FFailures;
          std::this_thread::sleep_for(std::chrono::milliseconds(FEveryMs));
        }
      });
  }
  void Stop() {
    FOn = false;
    for (auto &t : FThreads) t.join();
    FThreads.clear();
  }
  void Print() const {
    std::vector<double> all;
    for (const auto &l : FLatencies) all.insert(all.end(), l.begin(), l.end());
    std::printf("  small uploads: %zu, p50 %.1f ms, p99 %.1f ms, max %.1f ms, %d failed\n", all.size(), Percentile(all, 0.5),
                Percentile(all, 0.99), all.empty() ? 0.0 : *std::max_element(all.begin(), all.end()), FFailures.load());
  }

  int FPort, FCount, FRecords, FEveryMs, FTimeoutMs;
  std::vector<std::string> FSN;
  std::vector<std::vector<double>> FLatencies;
  std::vector<std::thread> FThreads;
  std::atomic<bool> FOn{true};
  std::atomic<int> FFailures{0};
};

int64_t FolderBytes(const std::string &aFolder) {
  int64_t n = 0;
  std::error_code ec;
  for (const auto &f : std::filesystem::recursive_directory_iterator(aFolder, ec))
    if (f.is_regular_file(ec)) n += int64_t(f.file_size(ec));
  return n;
}

void LoadBulk(const TOptions &o) {
  for (const int count : {1, 6}) {
    const auto srv = StartServer(o);
    const int port = srv->Port;
    auto bulkTerminal = Terminal(port, "MEMBULK1", "1");
    TGatrixClientConfig config;
    config.Port = port;
    config.TimeoutMs = 300000;
    TGatrixTestClient client(config);
    std::string token;
    for (int i = 0; i < 100 && token.empty(); ++i) {
      const std::string list = client.ReceiveGet(4096, "").Body;
      const size_t p = list.find("\"Token\":");
      if (p != std::string::npos) token = list.substr(p + 8, list.find(',', p) - p - 8);
      if (token.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (token.empty()) {
      std::fprintf(stderr, "the terminal did not come\n");
      std::exit(1);
    }
    const std::string bulk = BulkBody(token, 200000);
    const double bulkMiB = double(bulk.size()) / 1048576.0;
    std::vector<std::string> answers(static_cast<size_t>(count), std::string());
    const TFigures f = Measure(srv->Process, o.SettleMs, [&] {
      std::vector<std::thread> threads;
      for (int i = 0; i < count; ++i)
        threads.emplace_back([&, i] {
          TGatrixClientConfig c = config;
          c.Session = std::string(60, 'B') + std::to_string(1000 + i);
          const TGatrixResponse r = TGatrixTestClient(c).Request("POST", "/gatrix/transmit", bulk);
          answers[size_t(i)] = r.Answered ? std::to_string(r.Status) + " " + r.Body : std::string();
        });
      for (auto &t : threads) t.join();
    });
    std::printf("%d x 4166 of 200,000 users (%.1f MiB each):\n", count, bulkMiB);
    for (const std::string &a : answers) std::printf("  answer: %s\n", a.empty() ? "(none)" : a.c_str());
    Print(count == 1 ? "  one bulk upload" : "  six bulk uploads at once", f, count * bulkMiB);
    srv->Process.Stop(60000);
  }
}

// 40 large terminal uploads beside 50 terminals uploading small batches (with "+debug": the log
// folder's size too).
void LoadUploads(const TOptions &o, bool aDebug) {
  const auto srv = StartServer(o, aDebug ? std::vector<std::string>{"+debug"} : std::vector<std::string>{});
  const int port = srv->Port;
  serverrun::TServerProcess &server = srv->Process;
  constexpr int cLarge = 40;
  std::vector<std::string> largeSN;
  for (int i = 0; i < cLarge; ++i) largeSN.push_back("MEMBIG" + std::to_string(i));
  for (const std::string &sn : largeSN)
    serverrun::RawExchange(port, "GET /iclock/cdata?SN=" + sn + "&options=all&pushver=2.4.1 HTTP/1.1\r\nHost: x\r\n\r\n", false, 20000);
  TSmallUploaders small(port);
  std::vector<std::string> largeBodies;
  for (int i = 0; i < cLarge; ++i) largeBodies.push_back(AttBody(6600000, i * 7919));
  const double largeMiB = double(largeBodies[0].size()) / 1048576.0 * cLarge;
  std::atomic<int> largeRefusals{0}, largeFailures{0};
  std::vector<double> largeDone(cLarge, 0);
  const auto began = TClock::now();
  const TFigures big = Measure(server, o.SettleMs, [&] {
    small.Start();
    std::vector<std::thread> large;
    for (int i = 0; i < cLarge; ++i)
      large.emplace_back([&, i] {
        for (int attempt = 0; attempt < 200; ++attempt) {
          int status = 0;
          const std::string b =
              Post(port, "/iclock/cdata?SN=" + largeSN[i] + "&table=ATTLOG&Stamp=9999", largeBodies[i], 300000, &status);
          if (status == 200 && b.rfind("OK", 0) == 0) {
            largeDone[i] = std::chrono::duration<double>(TClock::now() - began).count();
            return;
          }
          if (status == 503) ++largeRefusals; else ++largeFailures;
          // A terminal tries again after a while.
          std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
      });
    for (auto &t : large) t.join();
    small.Stop();
  });
  std::printf("%s40 uploads of %.1f MiB each beside 50 small uploaders: all stored after %.1f s; %d refused (503) and sent "
              "again, %d other failures\n",
              aDebug ? "+debug: " : "", largeMiB / cLarge, *std::max_element(largeDone.begin(), largeDone.end()),
              largeRefusals.load(), largeFailures.load());
  small.Print();
  Print("  40 large uploads", big, largeMiB);
  if (aDebug) {
    const std::string log = serverrun::ConfFolder(srv->Home.path().toStdString()) + "/Log";
    server.Stop(60000);
    std::printf("  log folder after the run and the server's end: %.1f MiB\n", double(FolderBytes(log)) / 1048576.0);
    return;
  }
  server.Stop(60000);
}

// 300 connections each holding an unfinished head of about 1 MB; an idle poll meanwhile.
void LoadHeads(const TOptions &o) {
  const auto srv = StartServer(o);
  const int port = srv->Port;
  std::string head = "GET /iclock/ping?SN=HEADS HTTP/1.1\r\nHost: x\r\n";
  for (int i = 0; head.size() < 1000000; ++i) head += "X-Pad-" + std::to_string(i) + ": " + std::string(40, 'x') + "\r\n";
  constexpr int cConnections = 300;
  std::vector<int> sockets;
  double pollMs = 0;
  int refused = 0;
  const TFigures f = Measure(srv->Process, 0, [&] {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<std::thread> senders;
    std::mutex lock;
    for (int t = 0; t < 10; ++t)
      senders.emplace_back([&] {
        for (int i = 0; i < cConnections / 10; ++i) {
          const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
          if (::connect(s, reinterpret_cast<const sockaddr *>(&to), sizeof to) != 0) {
            ::close(s);
            continue;
          }
          const timeval bound{5, 0};
          ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
          size_t off = 0;
          while (off < head.size()) {
            const ssize_t n = ::send(s, head.data() + off, head.size() - off, MSG_NOSIGNAL);
            if (n <= 0) break;
            off += size_t(n);
          }
          std::lock_guard<std::mutex> g(lock);
          sockets.push_back(s);
        }
      });
    for (auto &t : senders) t.join();
    const auto t0 = TClock::now();
    serverrun::RawExchange(port, "GET /iclock/ping?SN=IDLE HTTP/1.1\r\nHost: x\r\n\r\n", false, 60000);
    pollMs = std::chrono::duration<double, std::milli>(TClock::now() - t0).count();
  });
  for (int s : sockets) {
    char reply[64] = {};
    if (::recv(s, reply, sizeof reply - 1, MSG_DONTWAIT) > 0 && std::strncmp(reply, "HTTP/1.1 503", 12) == 0) ++refused;
    ::close(s);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(o.SettleMs));
  const serverrun::TProcessStats last = serverrun::ProcessStats(srv->Process.Pid());
  const int64_t after = last.RssKiB;
  std::printf("%d connections each holding an unfinished head of %.2f MB: %d answered 503; an idle poll meanwhile %.1f ms\n",
              int(sockets.size()), double(head.size()) / 1e6, refused, pollMs);
  std::printf("  before %.1f MiB  held %.1f MiB  after they closed %.1f MiB  peak of the whole run %.1f MiB\n",
              MiB(f.BeforeKiB), MiB(f.AfterKiB), MiB(after), MiB(last.PeakRssKiB));
  srv->Process.Stop(60000);
}

// 24 uploads whose heads carry 40,000 header lines each, at once, beside 50 small uploaders.
void LoadHeadLines(const TOptions &o) {
  const auto srv = StartServer(o);
  const int port = srv->Port;
  TSmallUploaders small(port);
  std::string lines;
  for (int i = 0; i < 40000; ++i) lines += "X-L" + std::to_string(i) + ": " + std::to_string(i) + "\r\n";
  const std::string body = "1\t2024-08-01 10:00:00\t0\t1\t\t0\t0\n";
  const double cpu0 = serverrun::ProcessStats(srv->Process.Pid()).CpuSeconds;
  std::atomic<int> answered{0};
  const auto t0 = TClock::now();
  small.Start();
  std::vector<std::thread> heavy;
  for (int i = 0; i < 24; ++i)
    heavy.emplace_back([&, i] {
      const serverrun::TRawAnswer a = serverrun::RawExchange(
          port, "POST /iclock/cdata?SN=MEMSMALL" + std::to_string(i) + "&table=ATTLOG&Stamp=9999 HTTP/1.1\r\nHost: x\r\n" + lines +
                    "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body,
          false, 120000);
      if (a.Answered) ++answered;
    });
  for (auto &t : heavy) t.join();
  const double seconds = std::chrono::duration<double>(TClock::now() - t0).count();
  small.Stop();
  const double cpu = serverrun::ProcessStats(srv->Process.Pid()).CpuSeconds - cpu0;
  std::printf("24 uploads with 40,000 header lines each (%.1f MB of head each) beside 50 small uploaders: %d answered in %.1f s, "
              "server CPU %.1f s in all\n",
              double(lines.size()) / 1e6, answered.load(), seconds, cpu);
  small.Print();
  srv->Process.Stop(60000);
}

// aCount emulated terminals (gxpushemu) started against the server; the emulator's process.
int StartFleet(int aPort, const char *aSN, int aCount) {
  const std::string emu = std::string(GXPUSHEMU_BIN) + " --port " + std::to_string(aPort) + " --sn " + aSN + " --count " +
                          std::to_string(aCount) + " --interval 2000 --timeout 30000 > /dev/null 2>&1 & echo $!";
  FILE *pipe = ::popen(emu.c_str(), "r");
  int emuPid = 0;
  if (!pipe || std::fscanf(pipe, "%d", &emuPid) != 1) {
    std::fprintf(stderr, "gxpushemu did not start\n");
    std::exit(1);
  }
  ::pclose(pipe);
  return emuPid;
}

// Waits (up to 5 minutes) until the list starts with aAll (every terminal listed); its size.
size_t WholeList(const TGatrixClientConfig &aConfig, const std::string &aAll) {
  size_t answer = 0;
  for (int i = 0; i < 600; ++i) {
    const std::string list = TGatrixTestClient(aConfig).ReceiveGet(4096, "").Body;
    answer = list.size();
    if (list.rfind(aAll, 0) == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  return answer;
}

// 1,500 terminals connected (gxpushemu), then 1,000 terminal-list requests (4096) at once.
void LoadList(const TOptions &o) {
  const auto srv = StartServer(o);
  const int port = srv->Port;
  constexpr int cTerminals = 1500, cRequests = 1000;
  const int emuPid = StartFleet(port, "MEMLIST", cTerminals);
  TGatrixClientConfig config;
  config.Port = port;
  config.TimeoutMs = 120000;
  const std::string all = "{\"Count\":" + std::to_string(cTerminals);
  const size_t answer = WholeList(config, all);
  std::atomic<int> complete{0}, failed{0};
  int64_t heldKiB = 0;
  const TFigures f = Measure(srv->Process, o.SettleMs, [&] {
    std::vector<std::thread> clients;
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::atomic<int> sent{0};
    std::atomic<bool> read{false};
    for (int i = 0; i < cRequests; ++i)
      clients.emplace_back([&, i] {
        TGatrixClientConfig c = config;
        c.Session = std::string(56, 'C') + std::to_string(10000000 + i);
        const std::string request = TGatrixTestClient(c).RequestText("GET", "/gatrix/receive?CommandID=4096");
        ++ready;
        while (!go.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // A client that takes its answer late (a busy machine, a slow link): the answer waits in
        // the server until it is read.
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int small = 4096;
        ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(uint16_t(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool connected = ::connect(s, reinterpret_cast<const sockaddr *>(&to), sizeof to) == 0 &&
                               ::send(s, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size());
        ++sent;
        while (!read.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::string answer;
        const timeval bound{120, 0};
        ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
        char buffer[65536];
        for (ssize_t n; connected && (n = ::recv(s, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, size_t(n));
        ::close(s);
        const size_t body = answer.find("\r\n\r\n");
        if (answer.rfind("HTTP/1.1 200", 0) == 0 && body != std::string::npos && answer.compare(body + 4, all.size(), all) == 0)
          ++complete;
        else
          ++failed;
      });
    while (ready.load() < cRequests) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    go = true;
    while (sent.load() < cRequests) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The server answers what it was sent before anyone reads.
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    heldKiB = serverrun::ProcessStats(srv->Process.Pid()).RssKiB;
    read = true;
    for (auto &t : clients) t.join();
  });
  ::kill(emuPid, SIGTERM);
  std::printf("%d terminal-list requests (4096) at once, %d terminals (an answer of %.0f KB): %d whole, %d not\n", cRequests,
              cTerminals, double(answer) / 1000.0, complete.load(), failed.load());
  Print("  1,000 lists", f, 0);
  std::printf("  before the clients read: %.1f MiB\n", MiB(heldKiB));
  srv->Process.Stop(60000);
}

// The terminal list asked for at once by clients that take their answers slowly or not at all
// (a client that does not read lets the server's outgoing buffers fill): 1,500 terminals
// connected, then 1,000 list requests, each client with a small receive buffer; the server's
// resident memory sampled from /proc while the clients hold their answers unread (aHoldMs), then
// half of them close without reading and half read to the end; what it holds 30 s after. A
// client of its own reads the list meanwhile, as a client that reads at once does.
// 600 clients ask for the list of 500 terminals and never read it (answers in flight bounded to
// 1 MiB, a small receive buffer and a real link's segment size), while 20 terminals upload a
// record a second each with a 10 s time-out: their uploads' latencies.
void LoadListFlood(const TOptions &o, int aHoldMs) {
  const auto srv = StartServer(o, {}, "{\"MaxAnswersInFlight\":1048576}");
  const int port = srv->Port;
  constexpr int cTerminals = 500, cClients = 600;
  const int emuPid = StartFleet(port, "MEMFLOOD", cTerminals);
  TGatrixClientConfig config;
  config.Port = port;
  config.TimeoutMs = 120000;
  WholeList(config, "{\"Count\":" + std::to_string(cTerminals));
  TSmallUploaders uploaders(port, 20, 1, 1000, 10000);
  uploaders.Start();
  std::this_thread::sleep_for(std::chrono::milliseconds(3000));
  std::vector<int> sockets(cClients, -1);
  for (int i = 0; i < cClients; ++i) {
    TGatrixClientConfig c = config;
    c.Session = std::string(56, 'F') + std::to_string(10000000 + i);
    const std::string request = TGatrixTestClient(c).RequestText("GET", "/gatrix/receive?CommandID=4096");
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 1024, segment = 1460;
    ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ::setsockopt(s, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<const sockaddr *>(&to), sizeof to) == 0 &&
        ::send(s, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size()))
      sockets[size_t(i)] = s;
    else
      ::close(s);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(aHoldMs));
  uploaders.Stop();
  for (int s : sockets)
    if (s >= 0) ::close(s);
  ::kill(emuPid, SIGTERM);
  std::printf("%d clients asking for the list of %d terminals without reading, %.0f s; 20 terminals uploading a "
              "record a second (10 s time-out):\n",
              cClients, cTerminals, aHoldMs / 1000.0);
  uploaders.Print();
  srv->Process.Stop(60000);
}

void LoadListSlow(const TOptions &o, bool aOneSession, int aHoldMs) {
  const auto srv = StartServer(o);
  const int port = srv->Port;
  constexpr int cTerminals = 1500, cRequests = 1000;
  const int emuPid = StartFleet(port, "MEMSLOW", cTerminals);
  TGatrixClientConfig config;
  config.Port = port;
  config.TimeoutMs = 120000;
  const std::string all = "{\"Count\":" + std::to_string(cTerminals);
  const size_t answer = WholeList(config, all);
  const int64_t beforeKiB = serverrun::ProcessStats(srv->Process.Pid()).RssKiB;
  ResetPeak(srv->Process.Pid());
  std::atomic<bool> sampling{true};
  std::atomic<int64_t> heldPeakKiB{0};
  std::thread sampler([&] {
    while (sampling.load()) {
      const int64_t k = serverrun::ProcessStats(srv->Process.Pid()).RssKiB;
      for (int64_t p = heldPeakKiB.load(); k > p && !heldPeakKiB.compare_exchange_weak(p, k);) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  std::vector<int> sockets(cRequests, -1);
  std::vector<std::thread> senders;
  const auto start = TClock::now();
  for (int t = 0; t < 8; ++t)
    senders.emplace_back([&, t] {
      for (int i = t; i < cRequests; i += 8) {
        TGatrixClientConfig c = config;
        if (!aOneSession) c.Session = std::string(56, 'D') + std::to_string(10000000 + i);
        const std::string request = TGatrixTestClient(c).RequestText("GET", "/gatrix/receive?CommandID=4096");
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int small = 1024;
        ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        // The segment size of a real link (loopback's is 64 KiB): the server's side of the
        // connection then keeps a send buffer of a real link's size, not the whole answer.
        const int segment = 1460;
        ::setsockopt(s, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(uint16_t(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(s, reinterpret_cast<const sockaddr *>(&to), sizeof to) == 0 &&
            ::send(s, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size()))
          sockets[size_t(i)] = s;
        else
          ::close(s);
      }
    });
  for (auto &t : senders) t.join();
  // A client that reads at once meanwhile.
  const auto asked = TClock::now();
  const std::string readNow = TGatrixTestClient(config).ReceiveGet(4096, "").Body;
  const double readNowS = std::chrono::duration<double>(TClock::now() - asked).count();
  while (TClock::now() - start < std::chrono::milliseconds(aHoldMs)) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const int64_t holdingKiB = serverrun::ProcessStats(srv->Process.Pid()).RssKiB;
  std::atomic<int> complete{0}, cut{0}, dropped{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 16; ++t)
    readers.emplace_back([&, t] {
      for (int i = t; i < cRequests; i += 16) {
        const int s = sockets[size_t(i)];
        if (s < 0) continue;
        if (i % 2 == 1) { // goes away without reading
          ::close(s);
          ++dropped;
          continue;
        }
        std::string got;
        const timeval bound{120, 0};
        ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
        char buffer[65536];
        for (ssize_t n; (n = ::recv(s, buffer, sizeof buffer, 0)) > 0;) got.append(buffer, size_t(n));
        ::close(s);
        const size_t body = got.find("\r\n\r\n");
        if (got.rfind("HTTP/1.1 200", 0) == 0 && body != std::string::npos && got.size() - body - 4 == answer &&
            got.compare(body + 4, all.size(), all) == 0)
          ++complete;
        else
          ++cut;
      }
    });
  for (auto &t : readers) t.join();
  sampling = false;
  sampler.join();
  const int64_t peakKiB = serverrun::ProcessStats(srv->Process.Pid()).PeakRssKiB;
  std::this_thread::sleep_for(std::chrono::milliseconds(30000));
  const int64_t afterKiB = serverrun::ProcessStats(srv->Process.Pid()).RssKiB;
  ::kill(emuPid, SIGTERM);
  std::printf("%d terminal-list requests (4096) held unread %.0f s, %s, %d terminals (an answer of %.0f KB)\n", cRequests,
              aHoldMs / 1000.0, aOneSession ? "one session" : "a session each", cTerminals, double(answer) / 1000.0);
  std::printf("  before %.1f MiB, while held %.1f MiB (sampled peak %.1f, VmHWM %.1f), 30 s after %.1f MiB\n", MiB(beforeKiB),
              MiB(holdingKiB), MiB(heldPeakKiB.load()), MiB(peakKiB), MiB(afterKiB));
  std::printf("  readers: %d whole, %d not; %d went away unread; a client reading at once: %s in %.2f s\n", complete.load(),
              cut.load(), dropped.load(), readNow.size() == answer && readNow.rfind(all, 0) == 0 ? "whole" : "NOT whole",
              readNowS);
  srv->Process.Stop(60000);
}

} // namespace

int main(int argc, char **argv) {
  TOptions o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
    if (a == "--server") o.Server = next();
    else if (a == "--cpus") o.Cpus = next();
    else if (a == "--settle") o.SettleMs = std::stoi(next());
    else if (a == "--load") o.Loads.push_back(next());
    else {
      std::fprintf(stderr, "usage: memory_load [--server PATH] [--cpus LIST] [--settle MS] "
                           "[--load bulk|uploads|debug|heads|headlines|list|listslow|listslow1]...\n");
      return 2;
    }
  }
  if (o.Loads.empty()) o.Loads = {"bulk", "uploads"};
  ::signal(SIGPIPE, SIG_IGN);
  serverrun::RaiseOpenFileLimit();
  if (!o.Cpus.empty()) serverrun::PinTo(serverrun::OtherCpus(o.Cpus));
  for (const std::string &load : o.Loads) {
    if (load == "bulk") LoadBulk(o);
    else if (load == "uploads") LoadUploads(o, false);
    else if (load == "debug") LoadUploads(o, true);
    else if (load == "heads") LoadHeads(o);
    else if (load == "headlines") LoadHeadLines(o);
    else if (load == "list") LoadList(o);
    else if (load == "listslow") LoadListSlow(o, false, 20000);
    else if (load == "listslow1") LoadListSlow(o, true, 20000);
    else if (load == "listflood") LoadListFlood(o, 40000);
    else {
      std::fprintf(stderr, "unknown load %s\n", load.c_str());
      return 2;
    }
  }
  return 0;
}
