// The server's memory under large bodies: its peak resident memory (VmHWM, reset before each
// load) and what it holds once the load is over, for three loads:
//   1. one client bulk upload (4166) of 200,000 users, about 13.4 MB (under MaxRequestSize), more
//      than one terminal's command queue may take (so it is refused);
//   2. six of them at once;
//   3. 40 terminals uploading 6.3 MB of attendance records each at once, beside 50 terminals
//      uploading small batches: their upload latencies (p50, p99, max) and failures.
// A terminal whose upload is answered with anything but "OK" sends it again (as terminals do); a
// client's upload refused with 503 (the bodies under way at their bound) is shown as such.
//
//   memory_load [--server PATH] [--cpus LIST] [--settle MS]
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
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

struct TOptions {
  std::string Server = GXSERVER_BIN;
  std::string Cpus = "0,1";
  int SettleMs = 3000;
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

} // namespace

int main(int argc, char **argv) {
  TOptions o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
    if (a == "--server") o.Server = next();
    else if (a == "--cpus") o.Cpus = next();
    else if (a == "--settle") o.SettleMs = std::stoi(next());
    else {
      std::fprintf(stderr, "usage: memory_load [--server PATH] [--cpus LIST] [--settle MS]\n");
      return 2;
    }
  }
  ::signal(SIGPIPE, SIG_IGN);
  serverrun::RaiseOpenFileLimit();
  if (!o.Cpus.empty()) serverrun::PinTo(serverrun::OtherCpus(o.Cpus));
  // Each load on a server of its own, started fresh.
  struct TServer {
    QTemporaryDir Home;
    int Port = serverrun::FreePort();
    serverrun::TServerProcess Process;
    explicit TServer(const TOptions &aOptions) : Process(aOptions.Server) { Process.SetCpus(aOptions.Cpus); }
  };
  auto start = [&o]() {
    auto s = std::make_unique<TServer>(o);
    if (!s->Process.Start(s->Home.path().toStdString(), s->Port)) {
      std::fprintf(stderr, "the server did not start\n%s\n", s->Process.Output().c_str());
      std::exit(1);
    }
    return s;
  };

  // --- 1 and 2: bulk uploads of a client
  for (const int count : {1, 6}) {
    const auto srv = start();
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
      return 1;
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

  // --- 3: 40 large terminal uploads beside 50 terminals uploading small batches
  const auto srv = start();
  const int port = srv->Port;
  serverrun::TServerProcess &server = srv->Process;
  constexpr int cLarge = 40, cSmall = 50;
  std::vector<std::string> largeSN, smallSN;
  for (int i = 0; i < cLarge; ++i) largeSN.push_back("MEMBIG" + std::to_string(i));
  for (int i = 0; i < cSmall; ++i) smallSN.push_back("MEMSMALL" + std::to_string(i));
  // Registered through their first GET (attendance kind).
  for (const auto *list : {&largeSN, &smallSN})
    for (const std::string &sn : *list)
      serverrun::RawExchange(port, "GET /iclock/cdata?SN=" + sn + "&options=all&pushver=2.4.1 HTTP/1.1\r\nHost: x\r\n\r\n", false, 20000);
  std::vector<std::string> largeBodies;
  for (int i = 0; i < cLarge; ++i) largeBodies.push_back(AttBody(6600000, i * 7919));
  const double largeMiB = double(largeBodies[0].size()) / 1048576.0 * cLarge;
  std::atomic<bool> loadOn{true};
  std::vector<std::vector<double>> latencies(cSmall);
  std::atomic<int> smallFailures{0}, largeRefusals{0}, largeFailures{0};
  std::vector<double> largeDone(cLarge, 0);
  const auto began = TClock::now();
  const TFigures big = Measure(server, o.SettleMs, [&] {
    std::vector<std::thread> small, large;
    for (int i = 0; i < cSmall; ++i)
      small.emplace_back([&, i] {
        for (int n = 0; loadOn.load(); ++n) {
          std::string body;
          for (int k = 0; k < 20; ++k)
            body += std::to_string(1 + k) + "\t2024-08-01 " + std::to_string(10 + n % 10) + ":" + std::to_string(10 + k) +
                    ":" + std::to_string(10 + (n / 10) % 50) + "\t0\t1\t\t0\t0\n";
          const auto t0 = TClock::now();
          int status = 0;
          const std::string b = Post(port, "/iclock/cdata?SN=" + smallSN[i] + "&table=ATTLOG&Stamp=9999", body, 30000, &status);
          latencies[i].push_back(std::chrono::duration<double, std::milli>(TClock::now() - t0).count());
          if (status != 200 || b.rfind("OK", 0) != 0) ++smallFailures;
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
      });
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
    loadOn = false;
    for (auto &t : small) t.join();
  });
  std::vector<double> all;
  for (const auto &l : latencies) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  auto pct = [&](double p) { return all.empty() ? 0.0 : all[std::min(all.size() - 1, size_t(p * double(all.size())))]; };
  std::printf("40 uploads of %.1f MiB each beside 50 small uploaders: all stored after %.1f s; %d refused (503) and sent "
              "again, %d other failures\n",
              largeMiB / cLarge, *std::max_element(largeDone.begin(), largeDone.end()), largeRefusals.load(),
              largeFailures.load());
  std::printf("  small uploads: %zu, p50 %.1f ms, p99 %.1f ms, max %.1f ms, %d failed\n", all.size(), pct(0.5), pct(0.99),
              all.empty() ? 0.0 : all.back(), smallFailures.load());
  Print("  40 large uploads", big, largeMiB);
  server.Stop(60000);
  return 0;
}
