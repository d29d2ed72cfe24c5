// Load of many push-mode terminals on the real server program: every emulated terminal runs its
// own cycle (handshake when needed, uploads, poll) at the terminals' poll interval and makes
// attendance records between cycles. Prints polls per second, p50/p99 poll latency, the upload
// rows that reached the terminals' databases per second, and the server's memory and threads.
//
//   push_load [--terminals N] [--interval MS] [--seconds S] [--records K] [--kind att|acc|mixed]
//             [--server PATH] [--server-cpus LIST] [--driver-cpus LIST] [--restart]
//             [--port P [--home DIR]] [--prefill N] [--batch B] [--record-every S]
//             [--storm new|known]
//
// Without --port the program is started on 127.0.0.1 with its folder in a temporary directory,
// pinned to --server-cpus (0,1; "all" for no pinning) while this driver runs on the other cores,
// and stopped at the end; with --restart it is then started once more on the same folder and the
// time until it answers is printed. With --port a running server is used; its rows are counted
// only when --home names its folder (GXSERVER_HOME). --prefill N: before the measured run every
// terminal registers once, the server stops, N older records are written into each terminal's
// attendance table, and the server starts again on that folder (a terminal with years of records).
// --record-every S: each terminal makes one record every S seconds instead of --records per cycle,
// the terminals' first records spread over those S seconds (a real site: polls constant, punches
// rare). --storm: every terminal begins its start-up sequence within the same second, and the run
// ends when the last one completed (or at --seconds); prints the time until then and the server's
// CPU per start-up. "new": the server has never seen them (first contact); "known": they
// registered once, then the server was started again on that folder (a restart or power cut).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include "pushemulator.h"
#include "serverrun.h"

using namespace pushemu;

namespace {

using TClock = std::chrono::steady_clock;
// When the terminals were switched on (set before the first of them runs).
TClock::time_point gStart;

struct TOptions {
  int Terminals = 200;
  int IntervalMs = 2000;   // "Delay=2" of the server's options text
  double Seconds = 60;
  int Records = 1;         // records each terminal makes per cycle
  std::string Kind = "att";
  std::string Server;
  std::string ServerCpus = "0,1";
  std::string DriverCpus;  // default: the cores the server does not use
  bool Restart = false;
  int Port = 0;
  std::string Home;
  int64_t Prefill = 0;
  int Batch = 100;         // records per upload request
  double RecordEvery = 0;  // > 0: one record per terminal every so many seconds, instead of Records per cycle
  std::string Storm;       // "", "new" or "known"
};

// What the terminals' databases and their write-ahead journals take on disk now.
struct TDiskUse {
  int64_t Journals = 0;   // bytes of the "-wal" files
  int64_t Databases = 0;  // bytes of the ".db" files
  int JournalFiles = 0;
};

TDiskUse DiskUse(const std::string& aHome) {
  TDiskUse u;
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::path(serverrun::ConfFolder(aHome)) / "gxdevices";
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code sizeError;
    const auto size = it->file_size(sizeError);
    if (sizeError) continue;
    if (name.size() > 4 && name.compare(name.size() - 4, 4, "-wal") == 0) {
      u.Journals += int64_t(size);
      ++u.JournalFiles;
    } else if (name.size() > 3 && name.compare(name.size() - 3, 3, ".db") == 0)
      u.Databases += int64_t(size);
  }
  return u;
}

void Usage() {
  std::printf(
      "usage: push_load [options]\n"
      "  --terminals N   emulated terminals (200)\n"
      "  --interval MS   time between two cycles of one terminal (2000)\n"
      "  --seconds S     length of the run (60)\n"
      "  --records K     attendance records each terminal makes per cycle (1)\n"
      "  --kind K        att, acc or mixed (att)\n"
      "  --server PATH   the server program to start (the one built with this benchmark)\n"
      "  --server-cpus L cores the started server is pinned to (0,1; all: not pinned)\n"
      "  --driver-cpus L cores of this driver (the others)\n"
      "  --restart       start the server again on the same folder at the end; print when it answers\n"
      "  --port P        use the server running on 127.0.0.1:P instead of starting one\n"
      "  --home DIR      that server's folder, to count the stored rows\n"
      "  --batch B       records per upload request (100)\n"
      "  --prefill N     N older records in each terminal's attendance table before the run (0)\n"
      "  --record-every S  each terminal makes one record every S seconds (first ones spread over S)\n"
      "                  instead of --records per cycle\n"
      "  --storm new|known  all terminals begin their start-up within one second; the run ends when\n"
      "                  the last completed. known: registered first, then the server restarted\n");
}

bool ParseArgs(int argc, char** argv, TOptions& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    if (a == "--help" || a == "-h") {
      Usage();
      std::exit(0);
    }
    if (a == "--restart") {
      o.Restart = true;
      continue;
    }
    if (!(v = value())) {
      std::fprintf(stderr, "push_load: %s needs a value\n", a.c_str());
      return false;
    }
    if (a == "--terminals")
      o.Terminals = std::atoi(v);
    else if (a == "--interval")
      o.IntervalMs = std::atoi(v);
    else if (a == "--seconds")
      o.Seconds = std::atof(v);
    else if (a == "--records")
      o.Records = std::atoi(v);
    else if (a == "--kind")
      o.Kind = v;
    else if (a == "--server")
      o.Server = v;
    else if (a == "--server-cpus")
      o.ServerCpus = v;
    else if (a == "--driver-cpus")
      o.DriverCpus = v;
    else if (a == "--port")
      o.Port = std::atoi(v);
    else if (a == "--batch")
      o.Batch = std::atoi(v);
    else if (a == "--prefill")
      o.Prefill = std::atoll(v);
    else if (a == "--home")
      o.Home = v;
    else if (a == "--record-every")
      o.RecordEvery = std::atof(v);
    else if (a == "--storm")
      o.Storm = v;
    else {
      std::fprintf(stderr, "push_load: unknown option %s\n", a.c_str());
      return false;
    }
  }
  if (o.Terminals < 1 || o.IntervalMs < 1 || o.Seconds <= 0 || o.Records < 0 || o.Batch < 1 || o.Prefill < 0 || o.Port < 0 || o.Port > 65535 ||
      o.RecordEvery < 0 ||
      (o.Kind != "att" && o.Kind != "acc" && o.Kind != "mixed") ||
      (!o.Storm.empty() && o.Storm != "new" && o.Storm != "known")) {
    std::fprintf(stderr, "push_load: bad option value\n");
    return false;
  }
  return true;
}

// A record time of its own for every record of a terminal, so none is taken for a repetition.
std::string RecordTime(int64_t aSequence) {
  const int64_t base = 1704067200;  // 2024-01-01 00:00:00
  return FormatUtc(base + aSequence * 7, "%Y-%m-%d %H:%M:%S");
}

double Percentile(std::vector<int64_t>& aValues, double aShare) {
  if (aValues.empty())
    return 0;
  const size_t k = std::min(aValues.size() - 1, size_t(aShare * double(aValues.size())));
  std::nth_element(aValues.begin(), aValues.begin() + long(k), aValues.end());
  return double(aValues[k]) / 1000.0;
}

// N records of 2020 into the attendance table of the database at aPath, in one transaction.
bool Prefill(const std::string& aPath, int64_t aCount) {
  return serverrun::InsertRows(aPath,
                               "INSERT INTO AttLog(ID,Pin,AccTime,Status,Verify,WorkCode,SensorNo,AttFlag,hash) "
                               "VALUES(?,?,?,0,1,'0',0,0,?)",
                               aCount, [](sqlite3_stmt* st, int64_t i) {
                                 const std::string time = FormatUtc(1577836800 + i * 60, "%Y-%m-%d %H:%M:%S");
                                 sqlite3_bind_int64(st, 1, i + 1);
                                 sqlite3_bind_int64(st, 2, 1 + i % 300);
                                 sqlite3_bind_text(st, 3, time.c_str(), -1, SQLITE_TRANSIENT);
                                 // Keys spread over the whole range of the CRC-32, as the terminal's
                                 // own records' keys are.
                                 sqlite3_bind_int64(st, 4, int64_t((uint64_t(i) * 2654435761u) & 0xFFFFFFFFu));
                               });
}

struct TTerminalRun {
  std::unique_ptr<TPushTerminalEmulator> Emu;
  std::vector<int64_t> PollUs;    // answered polls
  std::vector<int> PollWindow;    // the 5-second window of the run each answered poll ended in
  std::vector<int64_t> UploadUs;  // answered record uploads
  int64_t PollFailures = 0;
  int64_t Made = 0;               // records made
  int BegunWindow = -1;           // the 5-second window its start-up sequence's first command came in
  int DoneWindow = -1;            // and the one its last reply was taken in
  int64_t HelloMs = -1;           // when its first handshake was answered, ms into the run
  int64_t FirstUs = -1;           // how long the server took over its first request of the run
  int64_t BegunMs = -1;           // when its start-up sequence's first command came, ms into the run
  std::atomic<int64_t> DoneMs{-1};  // when its last reply was taken, ms into the run
  TPushCounters Base;             // the emulator's counters when the measured run began
};

// Start-up sequences completed in the measured run.
std::atomic<int> gCompleted{0};

}  // namespace

int main(int argc, char** argv) {
  TOptions o;
#ifdef GXSERVER_BIN
  o.Server = GXSERVER_BIN;
#endif
  if (!ParseArgs(argc, argv, o)) {
    Usage();
    return 2;
  }

  serverrun::RaiseOpenFileLimit();
  // The server: started here, or the one named by --port.
  std::unique_ptr<serverrun::TServerProcess> server;
  std::string home = o.Home;
  bool ownHome = false;
  if (o.Port == 0) {
    if (o.Server.empty()) {
      std::fprintf(stderr, "push_load: no server program; give --server or --port\n");
      return 2;
    }
    char pattern[] = "/tmp/push_load.XXXXXX";
    if (!::mkdtemp(pattern)) {
      std::perror("push_load: mkdtemp");
      return 1;
    }
    home = pattern;
    ownHome = true;
    o.Port = serverrun::FreePort();
    server = std::make_unique<serverrun::TServerProcess>(o.Server);
    if (o.ServerCpus != "all") {
      std::vector<int> cpus;
      if (!serverrun::ParseCpus(o.ServerCpus, cpus)) {
        std::fprintf(stderr, "push_load: bad --server-cpus\n");
        return 2;
      }
      server->SetCpus(o.ServerCpus);
      if (o.DriverCpus.empty())
        o.DriverCpus = serverrun::OtherCpus(o.ServerCpus);
    }
    if (!server->Start(home, o.Port)) {
      std::fprintf(stderr, "push_load: the server did not start\n%s", server->Output().c_str());
      return 1;
    }
  }
  if (!o.DriverCpus.empty() && !serverrun::PinTo(o.DriverCpus)) {
    std::fprintf(stderr, "push_load: bad --driver-cpus\n");
    return 2;
  }
  char making[64];
  if (o.RecordEvery > 0)
    std::snprintf(making, sizeof making, "one record every %g s", o.RecordEvery);
  else
    std::snprintf(making, sizeof making, "%d record(s) per cycle", o.Records);
  std::printf("server 127.0.0.1:%d%s, %d terminals (%s), a cycle every %d ms, %s, %.0f s%s\n", o.Port,
              server ? " (started here)" : "", o.Terminals, o.Kind.c_str(), o.IntervalMs, making, o.Seconds,
              o.Storm.empty() ? "" : (", storm: " + o.Storm).c_str());
  if (server)
    std::printf("server on cores %s, driver on %s\n", o.ServerCpus.c_str(),
                o.DriverCpus.empty() ? "all" : o.DriverCpus.c_str());
  // The server's memory and threads before the terminals come, and at their peak during the run.
  const serverrun::TProcessStats idle = server ? serverrun::ProcessStats(server->Pid()) : serverrun::TProcessStats{};
  if (server)
    std::printf("server before the run: %.1f MB resident, %d threads, %d open files (limit %lld: each open terminal "
                "database holds three, each request under way one)\n",
                double(idle.RssKiB) / 1024.0, idle.Threads, idle.OpenFiles, (long long)idle.OpenFileLimit);
  std::fflush(stdout);
  std::atomic<bool> sampling{true};
  serverrun::TProcessStats peak;
  std::vector<int64_t> rssByWindow;  // the highest resident memory of each 5-second window (KiB)
  std::atomic<bool> started{false};  // gStart is set
  // The journals' highest total during the run (looked at every 2 s), and the databases' then.
  TDiskUse diskPeak;
  std::thread sampler([&] {
    for (int tick = 0; server && sampling.load(); ++tick) {
      if (!home.empty() && started.load() && tick % 4 == 0) {
        const TDiskUse now = DiskUse(home);
        if (now.Journals >= diskPeak.Journals) diskPeak = now;
      }
      const serverrun::TProcessStats now = serverrun::ProcessStats(server->Pid());
      peak.RssKiB = std::max(peak.RssKiB, now.RssKiB);
      if (started.load()) {
        const size_t w = size_t(std::max<int64_t>(
            0, std::chrono::duration_cast<std::chrono::seconds>(TClock::now() - gStart).count() / 5));
        if (rssByWindow.size() <= w)
          rssByWindow.resize(w + 1, 0);
        rssByWindow[w] = std::max<int64_t>(rssByWindow[w], now.RssKiB);
      }
      peak.Threads = std::max(peak.Threads, now.Threads);
      peak.OpenFiles = std::max(peak.OpenFiles, now.OpenFiles);
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  });

  std::vector<TTerminalRun> runs(size_t(o.Terminals));
  for (int i = 0; i < o.Terminals; ++i) {
    const bool acc = o.Kind == "acc" || (o.Kind == "mixed" && i % 2 == 1);
    char sn[32];
    std::snprintf(sn, sizeof sn, "LOAD%05d", i + 1);
    TPushTerminalSettings s = TPushTerminalSettings::For(acc ? TTerminalKind::Acc : TTerminalKind::Att, sn);
    s.Port = o.Port;
    s.TimeoutMs = 15000;
    s.KeepExchanges = false;
    s.UploadBatch = o.Batch;
    TTerminalRun& run = runs[size_t(i)];
    run.Emu = std::make_unique<TPushTerminalEmulator>(s);
    for (int u = 1; u <= 50; ++u) {
      TPushUser user;
      user.Pin = std::to_string(u);
      user.Name = "User " + std::to_string(u);
      run.Emu->AddUser(user);
    }
    // Called on the terminal's own thread: its vectors need no lock.
    const std::string lastId = acc ? "ID=auth_fin" : "ID=auth_end";
    run.Emu->SetExchangeObserver([&run, lastId](const TPushExchange& ex) {
      const std::string path = ex.Path();
      const int window = int(std::chrono::duration_cast<std::chrono::seconds>(TClock::now() - gStart).count() / 5);
      if (path == "/iclock/devicecmd" && ex.Status == 200 && run.DoneWindow < 0 &&
          ex.RequestBody.find(lastId) != std::string::npos) {
        run.DoneWindow = window;
        run.DoneMs = std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - gStart).count();
        ++gCompleted;
      }
      if (run.FirstUs < 0)
        run.FirstUs = ex.ElapsedUs;
      if (path == "/iclock/cdata" && ex.Method == "GET" && ex.Status == 200 && run.HelloMs < 0)
        run.HelloMs = std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - gStart).count();
      if (path == "/iclock/getrequest") {
        if (ex.Status == 200 && run.BegunWindow < 0 && ex.ResponseBody.find(":auth_") != std::string::npos) {
          run.BegunWindow = window;
          run.BegunMs = std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - gStart).count();
        }
        if (ex.Status == 200) {
          run.PollUs.push_back(ex.ElapsedUs);
          run.PollWindow.push_back(window);
        } else
          ++run.PollFailures;
      } else if (path == "/iclock/cdata" && ex.Method == "POST" && ex.Status == 200 &&
                 (ex.Target.find("table=ATTLOG") != std::string::npos ||
                  ex.Target.find("table=rtlog") != std::string::npos)) {
        run.UploadUs.push_back(ex.ElapsedUs);
      }
    });
  }

  if (o.Prefill > 0) {
    if (!server) {
      std::fprintf(stderr, "push_load: --prefill needs the server started here\n");
      return 2;
    }
    // Registered once (their databases made), then the records written while the server is down.
    for (auto& run : runs)
      run.Emu->Cycle();
    if (!server->Stop()) {
      std::fprintf(stderr, "push_load: the server did not end cleanly\n");
      return 1;
    }
    const auto t0 = TClock::now();
    for (auto& run : runs)
      if (!Prefill(serverrun::TerminalPath(home, run.Emu->Settings().SerialNumber), o.Prefill)) {
        std::fprintf(stderr, "push_load: the attendance table of %s could not be filled\n",
                     run.Emu->Settings().SerialNumber.c_str());
        return 1;
      }
    if (!server->Start(home, o.Port, 120000)) {
      std::fprintf(stderr, "push_load: the server did not start again\n%s", server->Output().c_str());
      return 1;
    }
    std::printf("prefilled: %lld records in each terminal's attendance table (%.1f s)\n", (long long)o.Prefill,
                std::chrono::duration<double>(TClock::now() - t0).count());
  }
  if (o.Storm == "known") {
    if (!server) {
      std::fprintf(stderr, "push_load: --storm known needs the server started here\n");
      return 2;
    }
    // Every terminal registers and completes its start-up once (cycling without pause), then the
    // server starts again on that folder: it knows them all, and has none of them in memory.
    gStart = TClock::now();
    const auto t0 = gStart;
    std::vector<std::thread> reg;
    for (auto& run : runs)
      reg.emplace_back([&run, &o] {
        const auto limit = TClock::now() + std::chrono::seconds(600);
        while (run.DoneMs < 0 && TClock::now() < limit) {
          run.Emu->Cycle();
          std::this_thread::sleep_for(std::chrono::milliseconds(std::min(o.IntervalMs, 50)));
        }
      });
    for (auto& t : reg)
      t.join();
    const int registered = gCompleted.exchange(0);
    if (!server->Stop()) {
      std::fprintf(stderr, "push_load: the server did not end cleanly\n");
      return 1;
    }
    if (!server->Start(home, o.Port, 120000)) {
      std::fprintf(stderr, "push_load: the server did not start again\n%s", server->Output().c_str());
      return 1;
    }
    std::printf("registered first: %d of %d start-ups completed in %.1f s; server started again on that folder\n",
                registered, o.Terminals, std::chrono::duration<double>(TClock::now() - t0).count());
    for (auto& run : runs) {
      run.DoneMs = -1;
      run.DoneWindow = run.BegunWindow = -1;
      run.HelloMs = run.BegunMs = run.FirstUs = -1;
      run.PollUs.clear();
      run.PollWindow.clear();
      run.UploadUs.clear();
      run.PollFailures = 0;
      run.Base = run.Emu->Counters();
    }
  }
  const serverrun::TProcessStats before = server ? serverrun::ProcessStats(server->Pid()) : serverrun::TProcessStats{};

  const auto start = TClock::now();
  gStart = start;
  started = true;
  std::atomic<bool> stop{false};
  const auto deadline = start + std::chrono::milliseconds(int64_t(o.Seconds * 1000));
  const bool storm = !o.Storm.empty();
  std::vector<std::thread> threads;
  for (int i = 0; i < o.Terminals; ++i) {
    threads.emplace_back([&, i] {
      TTerminalRun& run = runs[size_t(i)];
      // Terminals are switched on spread over one interval, as a site's terminals poll out of step;
      // in a storm all within one second.
      const int64_t spreadMs = storm ? 1000 : o.IntervalMs;
      auto next = start + std::chrono::milliseconds(spreadMs * i / o.Terminals);
      // The first record of each terminal, spread over one record period.
      auto nextRecord = start + std::chrono::milliseconds(int64_t(o.RecordEvery * 1000.0) * i / o.Terminals);
      std::this_thread::sleep_until(next);
      while (TClock::now() < deadline && !stop) {
        int make = o.Records;
        if (o.RecordEvery > 0)
          for (make = 0; nextRecord <= TClock::now(); ++make)
            nextRecord += std::chrono::milliseconds(int64_t(o.RecordEvery * 1000.0));
        for (int k = 0; k < make; ++k) {
          const int64_t seq = run.Made++;
          const std::string pin = std::to_string(1 + seq % 50);
          if (run.Emu->Settings().Kind == TTerminalKind::Acc) {
            TPushRtEvent e;
            e.Time = RecordTime(seq);
            e.Pin = pin;
            e.Index = int(seq + 1);
            run.Emu->AddRtLog(e);
          } else {
            run.Emu->AddAttLog({pin, RecordTime(seq), 0, 1, "0"});
          }
        }
        run.Emu->Cycle();
        next += std::chrono::milliseconds(o.IntervalMs);
        std::this_thread::sleep_until(std::min(next, deadline));
      }
    });
  }
  // A storm ends when the last start-up completed: the server's CPU until then is the start-ups'.
  double stormSeconds = -1, stormCpu = -1;
  if (storm) {
    while (TClock::now() < deadline && gCompleted < o.Terminals)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (gCompleted >= o.Terminals) {
      int64_t last = 0;
      for (auto& run : runs)
        last = std::max<int64_t>(last, run.DoneMs);
      stormSeconds = double(last) / 1000.0;
      if (server && before.CpuSeconds >= 0)
        stormCpu = serverrun::ProcessStats(server->Pid()).CpuSeconds - before.CpuSeconds;
    }
    stop = true;
  }
  for (auto& t : threads)
    t.join();
  const double seconds = std::chrono::duration<double>(TClock::now() - start).count();
  sampling = false;
  sampler.join();
  const TDiskUse diskEnd = home.empty() ? TDiskUse{} : DiskUse(home);
  const serverrun::TProcessStats after = server ? serverrun::ProcessStats(server->Pid()) : serverrun::TProcessStats{};

  std::vector<int64_t> polls, uploads;
  int64_t pollFailures = 0, made = 0, acknowledged = 0, failures = 0, requests = 0;
  int connected = 0;
  for (auto& run : runs) {
    polls.insert(polls.end(), run.PollUs.begin(), run.PollUs.end());
    uploads.insert(uploads.end(), run.UploadUs.begin(), run.UploadUs.end());
    pollFailures += run.PollFailures;
    made += run.Made;
    const TPushCounters c = run.Emu->Counters();
    acknowledged += c.RecordsUploaded - run.Base.RecordsUploaded;
    failures += c.Failures - run.Base.Failures;
    requests += c.Requests - run.Base.Requests;
    connected += run.DoneMs >= 0 ? 1 : 0;
  }

  // The rows in the terminals' databases, once the server has written what it confirmed.
  int64_t stored = -1;
  double drainSeconds = 0;
  if (!home.empty()) {
    auto count = [&] {
      int64_t n = 0;
      for (auto& run : runs) {
        const int c = serverrun::TDbReader(serverrun::TerminalPath(home, run.Emu->Settings().SerialNumber)).Count("AttLog");
        n += std::max<int64_t>(int64_t(c) - o.Prefill, 0);
      }
      return n;
    };
    const auto drainStart = TClock::now();
    int64_t last = -1;
    auto lastChange = TClock::now();
    serverrun::WaitUntil(
        [&] {
          const int64_t n = count();
          if (n != last) {
            last = n;
            lastChange = TClock::now();
          }
          return n >= acknowledged || TClock::now() - lastChange > std::chrono::seconds(3);
        },
        60000);
    stored = last;
    drainSeconds = std::chrono::duration<double>(TClock::now() - drainStart).count();
  }

  std::printf("requests: %lld in %.1f s (%.0f per second), failures %lld\n", (long long)requests, seconds,
              double(requests) / seconds, (long long)failures);
  std::printf("polls: %zu answered (%.1f per second), %lld unanswered; latency p50 %.2f ms, p99 %.2f ms\n",
              polls.size(), double(polls.size()) / seconds, (long long)pollFailures, Percentile(polls, 0.5),
              Percentile(polls, 0.99));
  {
    // The same by 5-second window: a start-up storm shows apart from the steady state.
    std::vector<std::vector<int64_t>> windows;
    for (auto& run : runs)
      for (size_t k = 0; k < run.PollUs.size(); ++k) {
        const size_t w = size_t(std::max(0, run.PollWindow[k]));
        if (windows.size() <= w)
          windows.resize(w + 1);
        windows[w].push_back(run.PollUs[k]);
      }
    std::printf("poll p99 by 5 s of the run:");
    for (auto& w : windows)
      std::printf(" %.1f", Percentile(w, 0.99));
    std::printf(" ms\n");
  }
  std::printf("record uploads: %zu answered; latency p50 %.2f ms, p99 %.2f ms (from the request to its "
              "confirmation)\n",
              uploads.size(), Percentile(uploads, 0.5), Percentile(uploads, 0.99));
  if (o.Records > 0 && o.RecordEvery <= 0)
    std::printf("per record of an upload: p50 %.1f us of confirmation latency\n",
                Percentile(uploads, 0.5) * 1000.0 / double(o.Records));
  std::printf("records: %lld made, %lld confirmed by the server\n", (long long)made, (long long)acknowledged);
  if (stored >= 0)
    std::printf("rows stored: %lld (%.1f per second of the run; the last written %.1f s after it)\n",
                (long long)stored, double(stored) / seconds, drainSeconds);
  else
    std::printf("rows stored: not counted (give --home with --port)\n");
  std::printf("start-up sequences completed: %d of %d terminals\n", connected, o.Terminals);
  if (!home.empty()) {
    const double mib = 1024.0 * 1024.0;
    std::printf("write-ahead journals: at most %.1f MiB in all during the run (%d files, %.1f KiB per terminal; "
                "databases %.1f MiB then), %.1f MiB at its end (%d files; databases %.1f MiB)\n",
                double(diskPeak.Journals) / mib, diskPeak.JournalFiles,
                double(diskPeak.Journals) / 1024.0 / std::max(1, o.Terminals), double(diskPeak.Databases) / mib,
                double(diskEnd.Journals) / mib, diskEnd.JournalFiles, double(diskEnd.Databases) / mib);
  }
  if (storm) {
    std::vector<int64_t> doneMs;
    for (auto& run : runs)
      if (run.DoneMs >= 0)
        doneMs.push_back(run.DoneMs * 1000);
    const double p50 = Percentile(doneMs, 0.5) / 1000.0;
    if (stormSeconds >= 0) {
      std::printf("storm (%s): the last start-up completed %.1f s after the first terminal began (half by %.1f s)\n",
                  o.Storm == "known" ? "restart, terminals known" : "first contact", stormSeconds, p50);
      if (stormCpu >= 0)
        std::printf("server CPU per start-up: %.2f ms (%.1f s for %d)\n", stormCpu * 1000.0 / double(o.Terminals),
                    stormCpu, o.Terminals);
    } else
      std::printf("storm (%s): %d of %d start-ups completed within %.0f s (half by %.1f s)\n",
                  o.Storm == "known" ? "restart, terminals known" : "first contact", connected, o.Terminals,
                  o.Seconds, p50);
    // Where a late start-up lost its time: its first request held (after a restart it opens the
    // terminal's database), its handshake or first command answered late, or polls within the
    // sequence that came without the next command (a poll held long lets the next one follow at
    // once, so the sequence may also come out shorter than at the floor).
    std::vector<int64_t> first, hello, begun, length;
    for (auto& run : runs) {
      if (run.FirstUs >= 0)
        first.push_back(run.FirstUs);
      if (run.HelloMs >= 0)
        hello.push_back(run.HelloMs * 1000);
      if (run.BegunMs >= 0)
        begun.push_back(run.BegunMs * 1000);
      if (run.BegunMs >= 0 && run.DoneMs >= 0)
        length.push_back((run.DoneMs - run.BegunMs) * 1000);
    }
    auto line = [](const char* what, std::vector<int64_t>& v) {
      if (v.empty())
        return;
      std::printf("  %s: p50 %.1f s, p90 %.1f s, p99 %.1f s, last %.1f s\n", what, Percentile(v, 0.5) / 1e3,
                  Percentile(v, 0.9) / 1e3, Percentile(v, 0.99) / 1e3, Percentile(v, 1.0) / 1e3);
    };
    std::printf("start-ups' steps:\n");
    line("the first request's answer took", first);
    line("handshake answered (into the run)", hello);
    line("first command of the sequence (into the run)", begun);
    line("from the first command to the last reply", length);
  }
  {
    // When they began and ended, by 5-second window: how the server spread them over the run.
    std::vector<int> begun, done;
    auto add = [](std::vector<int>& v, int w) {
      if (w < 0)
        return;
      if (v.size() <= size_t(w))
        v.resize(size_t(w) + 1);
      ++v[size_t(w)];
    };
    for (auto& run : runs) {
      add(begun, run.BegunWindow);
      add(done, run.DoneWindow);
    }
    std::printf("start-ups begun by 5 s of the run:");
    for (int n : begun)
      std::printf(" %d", n);
    std::printf("\nstart-ups completed by 5 s of the run:");
    for (int n : done)
      std::printf(" %d", n);
    std::printf("\n");
  }
  if (server) {
    std::printf("server memory: %.1f MB resident at the end, %.1f MB at the peak; %.1f KB more per terminal than "
                "before the run\n",
                double(after.RssKiB) / 1024.0, double(std::max(peak.RssKiB, after.RssKiB)) / 1024.0,
                double(std::max(peak.RssKiB, after.RssKiB) - idle.RssKiB) / double(o.Terminals));
    std::printf("server memory by 5 s of the run (MB):");
    for (int64_t k : rssByWindow)
      std::printf(" %.0f", double(k) / 1024.0);
    std::printf("\n");
    std::printf("server threads: %d at the end, %d at the peak; open files: %d at the peak\n", after.Threads,
                std::max(peak.Threads, after.Threads), peak.OpenFiles);
    if (after.CpuSeconds >= 0 && before.CpuSeconds >= 0) {
      std::printf("server CPU: %.1f s in the %.1f s of the run\n", after.CpuSeconds - before.CpuSeconds, seconds);
      if (stored > 0)
        std::printf("server CPU per stored row: %.1f us\n",
                    (after.CpuSeconds - before.CpuSeconds) * 1e6 / double(stored));
    }
    // Every terminal has at most one upload in flight.
    std::printf("memory per upload in flight: %.1f KB (peak above the start of the run, by terminal)\n",
                double(std::max(peak.RssKiB, after.RssKiB) - before.RssKiB) / double(o.Terminals));
  }

  int rc = 0;
  if (server) {
    if (!server->Stop()) {
      std::fprintf(stderr, "push_load: the server did not end cleanly\n%s", server->Output().c_str());
      rc = 1;
    }
    // The server's own account of the disk flushes its confirmations waited for.
    const std::string out = server->Output();
    const size_t at = out.rfind("Disk flushes before confirmations:");
    if (at != std::string::npos) {
      const std::string line = out.substr(at, out.find('\n', at) - at);
      std::printf("%s (in the %.1f s of the run: %.0f commits a second)\n", line.c_str(), seconds,
                  std::atof(line.c_str() + line.find(':') + 1) / seconds);
    }
    if (o.Restart) {
      // The same folder again (after a stop that was not clean too, as after a crash): the stored
      // terminals are loaded, none of their databases opened.
      const auto t0 = TClock::now();
      const bool up = server->Start(home, o.Port, 60000);
      const double ms = std::chrono::duration<double, std::milli>(TClock::now() - t0).count();
      const serverrun::TProcessStats restarted = up ? serverrun::ProcessStats(server->Pid()) : serverrun::TProcessStats{};
      if (up)
        std::printf("restart on the folder of %d terminals: answering after %.0f ms; %.1f MB resident, %d threads, "
                    "%d open files\n",
                    o.Terminals, ms, double(restarted.RssKiB) / 1024.0, restarted.Threads, restarted.OpenFiles);
      else
        std::printf("restart on the folder of %d terminals: no answer within 60 s\n", o.Terminals);
      if (!up || !server->Stop())
        rc = 1;
    }
  }
  if (ownHome) {
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  }
  return rc;
}
