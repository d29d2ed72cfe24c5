// gxpushemu: runs one or many emulated push terminals against a server, for manual checks and
// as the load driver of the benchmarks.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pushemulator.h"

using namespace pushemu;

namespace {

// Set by the signal handler and read by the terminal threads; atomic because they run at the same
// time.
std::atomic<bool> GStop{false};

void OnSignal(int) {
  GStop = true;
}

void Usage() {
  std::printf(
      "usage: gxpushemu [options]\n"
      "  --host H        server address (127.0.0.1)\n"
      "  --port P        server port (8099)\n"
      "  --sn SN         serial number; with --count a 4-digit number is appended (EMU0000001)\n"
      "  --kind att|acc  attendance or access-control terminal (att)\n"
      "  --pushver V     push protocol version reported (2.2.14 / 3.0.1)\n"
      "  --name NAME     model name reported (~DeviceName, EMU-PUSH), e.g. VeskGX-F22\n"
      "  --devid N       terminal number reported (DeviceID, 1)\n"
      "  --count N       number of terminals (1)\n"
      "  --interval MS   time between cycles of one terminal (2000)\n"
      "  --cycles N      cycles per terminal, 0 = until interrupted (0)\n"
      "  --users N       users each terminal holds at start (0)\n"
      "  --punches N     records each terminal makes per cycle (0)\n"
      "  --timeout MS    bound of one request (5000)\n"
      "  --verbose       print every request and answer\n");
}

// Cuts the text to what fits one log line: up to the first LF, without a CR before it, and at most
// 100 characters followed by "...". Text without an LF is taken whole.
std::string FirstLine(const std::string& aText) {
  std::string line = aText.substr(0, aText.find('\n'));
  if (!line.empty() && line.back() == '\r')
    line.pop_back();
  return line.size() > 100 ? line.substr(0, 100) + "..." : line;
}

}  // namespace

int main(int argc, char** argv) {
  std::string host = "127.0.0.1", sn = "EMU0000001", kind = "att", pushver, name, devid;
  int port = 8099, count = 1, interval = 2000, cycles = 0, users = 0, punches = 0, timeout = 5000;
  bool verbose = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "gxpushemu: %s needs a value\n", arg.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    // The whole word must be a number from 0 to 1000000000: for "12x" strtol stops at the x and
    // the program ends with 2. The upper bound also keeps the cast to int from overflowing.
    auto number = [&]() {
      const std::string v = next();
      char* end = nullptr;
      long n = std::strtol(v.c_str(), &end, 10);
      if (v.empty() || *end || n < 0 || n > 1000000000) {
        std::fprintf(stderr, "gxpushemu: %s: bad number \"%s\"\n", arg.c_str(), v.c_str());
        std::exit(2);
      }
      return int(n);
    };
    if (arg == "--host")
      host = next();
    else if (arg == "--port")
      port = number();
    else if (arg == "--sn")
      sn = next();
    else if (arg == "--kind")
      kind = next();
    else if (arg == "--pushver")
      pushver = next();
    else if (arg == "--name")
      name = next();
    else if (arg == "--devid")
      devid = std::to_string(number());
    else if (arg == "--count")
      count = number();
    else if (arg == "--interval")
      interval = number();
    else if (arg == "--cycles")
      cycles = number();
    else if (arg == "--users")
      users = number();
    else if (arg == "--punches")
      punches = number();
    else if (arg == "--timeout")
      timeout = number();
    else if (arg == "--verbose" || arg == "-v")
      verbose = true;
    else if (arg == "--help" || arg == "-h") {
      Usage();
      return 0;
    } else {
      std::fprintf(stderr, "gxpushemu: unknown option %s\n", arg.c_str());
      Usage();
      return 2;
    }
  }
  if (kind != "att" && kind != "acc") {
    std::fprintf(stderr, "gxpushemu: --kind must be att or acc\n");
    return 2;
  }
  if (count < 1 || port < 1 || port > 65535) {
    std::fprintf(stderr, "gxpushemu: bad --count or --port\n");
    return 2;
  }
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);

  // Shared by the observers of all terminals. It is declared before the terminals so that it
  // outlives them, since their observers hold a reference to it.
  std::mutex out;
  std::vector<std::unique_ptr<TPushTerminalEmulator>> terminals;
  for (int i = 0; i < count; ++i) {
    // With --count 3 and --sn EMU the serial numbers are EMU0001, EMU0002 and EMU0003. A single
    // terminal keeps the serial number as given.
    char suffix[16] = "";
    if (count > 1)
      std::snprintf(suffix, sizeof(suffix), "%04d", i + 1);
    // The family's defaults are set first and the command line's values after them; in the other
    // order For would replace a given --pushver.
    TPushTerminalSettings s =
        TPushTerminalSettings::For(kind == "acc" ? TTerminalKind::Acc : TTerminalKind::Att, sn + suffix);
    s.Host = host;
    s.Port = port;
    s.TimeoutMs = timeout;
    // Otherwise every exchange would be kept in memory, which grows without end in a long run.
    s.KeepExchanges = false;
    if (!pushver.empty())
      s.PushVersion = pushver;
    if (!name.empty())
      s.DeviceName = name;
    if (!devid.empty())
      s.DeviceID = devid;
    auto emu = std::make_unique<TPushTerminalEmulator>(s);
    for (int u = 1; u <= users; ++u) {
      TPushUser user;
      user.Pin = std::to_string(u);
      user.Name = "User " + std::to_string(u);
      emu->AddUser(user);
    }
    if (verbose) {
      // Copied into the observer, because s ends with this pass of the loop. Observers run on the
      // threads of their terminals, so the shared lock keeps their output lines apart.
      const std::string serial = s.SerialNumber;
      emu->SetExchangeObserver([&out, serial](const TPushExchange& ex) {
        std::lock_guard<std::mutex> lock(out);
        std::printf("[%s] %s %s -> %d (%.1f ms) %s\n", serial.c_str(), ex.Method.c_str(), ex.Target.c_str(),
                    ex.Status, ex.ElapsedUs / 1000.0,
                    ex.Status ? FirstLine(ex.ResponseBody).c_str() : ex.Error.c_str());
        std::fflush(stdout);
      });
    }
    // The terminals are held by pointer, so they stay at their addresses while the vector grows.
    terminals.push_back(std::move(emu));
  }

  std::atomic<int> connectedOnce{0};
  const auto started = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (auto& t : terminals) {
    TPushTerminalEmulator* emu = t.get();
    // The pointer is captured by value because t changes with the loop. The other locals are
    // captured by reference and live on until the threads are joined below.
    threads.emplace_back([&, emu] {
      bool connected = false;
      for (int c = 0; (cycles == 0 || c < cycles) && !GStop; ++c) {
        for (int p = 0; p < punches; ++p) {
          if (kind == "acc") {
            TPushRtEvent e;
            // Goes round the PINs 1 to users: with 3 users, 5 punches belong to 1, 2, 3, 1 and 2.
            // The max keeps the division valid with no users, when PIN 1 makes all punches.
            e.Pin = std::to_string(1 + p % std::max(users, 1));
            e.Event = 0;
            emu->AddRtLog(e);
          } else {
            TPushAttRecord r;
            r.Pin = std::to_string(1 + p % std::max(users, 1));
            emu->AddAttLog(r);
          }
        }
        emu->Cycle();
        // Remembers a connection made in any cycle, even when a later one loses it.
        connected |= emu->Connected();
        // Sleep in short steps so that an interrupt ends the run promptly.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(interval);
        while (!GStop && (cycles == 0 || c + 1 < cycles) && std::chrono::steady_clock::now() < until)
          std::this_thread::sleep_for(std::chrono::milliseconds(std::min(interval, 50)));
      }
      if (connected)
        ++connectedOnce;
    });
  }
  // The counters are summed after the join, when no terminal is adding to them any longer.
  for (auto& th : threads)
    th.join();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  TPushCounters total;
  int pending = 0;
  for (auto& t : terminals) {
    TPushCounters c = t->Counters();
    total.Requests += c.Requests;
    total.Failures += c.Failures;
    total.Commands += c.Commands;
    total.Replies += c.Replies;
    total.RecordsUploaded += c.RecordsUploaded;
    total.ElapsedUs += c.ElapsedUs;
    pending += t->PendingUploads();
  }
  // The mean is over the requests of all terminals: 10 requests that took 25000 microseconds
  // together give 2.50 ms. Both divisions are guarded against a run without requests or duration.
  std::printf("terminals=%d connected=%d seconds=%.2f requests=%lld failures=%lld commands=%lld replies=%lld "
              "records=%lld pending=%d mean_ms=%.2f requests_per_s=%.1f\n",
              count, connectedOnce.load(), seconds, (long long)total.Requests, (long long)total.Failures,
              (long long)total.Commands, (long long)total.Replies, (long long)total.RecordsUploaded, pending,
              total.Requests ? total.ElapsedUs / 1000.0 / double(total.Requests) : 0.0,
              seconds > 0 ? double(total.Requests) / seconds : 0.0);
  // Success means that every terminal was connected after at least one of its cycles; failed
  // requests alone do not change the exit status.
  return connectedOnce.load() == count ? 0 : 1;
}
