// Confirmed against stored, record by record, while the server's files and process are meddled
// with as its operators' world does: terminals each make one attendance record a cycle and upload
// it (the records not yet answered "OK" go again with the next one), and every so often
//   file    one terminal's database is removed (with its journal and index),
//   folder  the whole folder of terminal databases is removed (and, with --again, made again empty),
//   kill    the server is killed (SIGKILL) and started again on the same folder and port,
//   disk    the disk of the server's folder (a tmpfs of its own, 16 MiB) is filled for a while,
//   none    nothing happens.
// Before a removal the databases about to go are read (with the terminals paused between two
// cycles), and at the end, with every record taken and the server stopped, every terminal's
// database: each must hold every record confirmed since its file last went. Prints records made,
// confirmed, failed requests, and the records confirmed but not stored (must be 0).
//
//   fault_load [--fault file|folder|kill|disk|none] [--again] [--terminals N] [--seconds S]
//              [--interval MS] [--every MS] [--server PATH]
//
// The removals pause the terminals between two cycles, so that what was confirmed before a removal
// is known; a kill and a full disk come at any moment. --fault disk needs root (a mount namespace).
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "pushemulator.h"
#include "serverrun.h"

using namespace pushemu;
namespace fs = std::filesystem;

namespace {

struct TOptions {
  std::string Fault = "file";
  bool Again = false;
  int Terminals = 5;
  double Seconds = 30;
  int IntervalMs = 100;
  int EveryMs = 3000;
#ifdef GXSERVER_BIN
  std::string Server = GXSERVER_BIN;
#else
  std::string Server;
#endif
};

// The time of a terminal's n-th record: a second apart, so that no two are the same line and the
// filters of repeated punches never take one for another (the PIN changes with every record too).
std::string RecordTime(int aN) {
  char text[32];
  std::snprintf(text, sizeof text, "2024-05-%02d %02d:%02d:%02d", 1 + aN / 86400 % 28, aN / 3600 % 24, aN / 60 % 60,
                aN % 60);
  return text;
}

struct TTerminal {
  std::unique_ptr<TPushTerminalEmulator> Emu;
  std::string SN;
  int Made = 0;
  // Records confirmed when its database last went under a removal (they went with it).
  int64_t ConfirmedAtRemoval = 0;
};

// Terminals stop between two cycles while a removal is made.
struct TPause {
  std::mutex Lock;
  std::condition_variable Cond;
  bool Wanted = false;
  int Paused = 0;
};

int64_t FreeBytes(const std::string& aPath) {
  struct statvfs s {};
  return ::statvfs(aPath.c_str(), &s) == 0 ? int64_t(s.f_bavail) * int64_t(s.f_frsize) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  TOptions o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--fault") o.Fault = next();
    else if (a == "--again") o.Again = true;
    else if (a == "--terminals") o.Terminals = std::atoi(next().c_str());
    else if (a == "--seconds") o.Seconds = std::atof(next().c_str());
    else if (a == "--interval") o.IntervalMs = std::atoi(next().c_str());
    else if (a == "--every") o.EveryMs = std::atoi(next().c_str());
    else if (a == "--server") o.Server = next();
    else {
      std::fprintf(stderr, "usage: fault_load [--fault file|folder|kill|disk|none] [--again] [--terminals N] "
                           "[--seconds S] [--interval MS] [--every MS] [--server PATH]\n");
      return 2;
    }
  }
  QTemporaryDir dir;
  const std::string home = dir.path().toStdString();
  const std::string conf = serverrun::ConfFolder(home);
  fs::create_directories(conf);
  bool mounted = false;
  if (o.Fault == "disk") {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", conf.c_str(), "tmpfs", 0, "size=16m") != 0) {
      std::fprintf(stderr, "fault_load: a disk of its own needs root (a mount namespace)\n");
      return 2;
    }
    mounted = true;
  }
  const std::string folder = conf + "/gxdevices";
  auto server = std::make_unique<serverrun::TServerProcess>(o.Server);
  int port = 0;
  if (!serverrun::StartOnFreePort(*server, home, port)) {
    std::fprintf(stderr, "fault_load: the server did not start\n%s\n", server->Output().c_str());
    return 1;
  }
  std::vector<TTerminal> terms(size_t(o.Terminals));
  for (int i = 0; i < o.Terminals; ++i) {
    TPushTerminalSettings s = TPushTerminalSettings::For(TTerminalKind::Att, "FAULT" + std::to_string(i + 1));
    s.Port = port;
    s.TimeoutMs = 10000;
    s.KeepExchanges = false;
    terms[size_t(i)].SN = s.SerialNumber;
    terms[size_t(i)].Emu = std::make_unique<TPushTerminalEmulator>(s);
  }
  TPause pause;
  std::atomic<bool> making{true}, stop{false};
  std::atomic<int> faults{0};
  std::vector<std::thread> threads;
  for (TTerminal& t : terms)
    threads.emplace_back([&] {
      while (!stop) {
        {
          std::unique_lock<std::mutex> g(pause.Lock);
          if (pause.Wanted) {
            ++pause.Paused;
            pause.Cond.notify_all();
            pause.Cond.wait(g, [&] { return !pause.Wanted; });
            --pause.Paused;
          }
        }
        if (making) {
          t.Emu->AddAttLog({std::to_string(1 + t.Made % 50), RecordTime(t.Made), 0, 1, "0"});
          ++t.Made;
        } else if (t.Emu->PendingUploads() == 0) {
          break;
        }
        t.Emu->Cycle();
        std::this_thread::sleep_for(std::chrono::milliseconds(o.IntervalMs));
      }
    });
  // Records confirmed that the terminal's database must hold (those confirmed since its file last
  // went), what it holds of them, and those it lacks; counted before a removal and at the end.
  std::atomic<int64_t> kept{0}, stored{0}, lost{0};
  auto check = [&](TTerminal& t) {
    const int64_t after = t.Emu->Counters().RecordsUploaded - t.ConfirmedAtRemoval;
    // The emulator confirms in order: the records from the first one after the removal on.
    const int n = serverrun::TDbReader(serverrun::TerminalPath(home, t.SN))
                      .Count("AttLog", "AccTime>='" + RecordTime(int(t.ConfirmedAtRemoval)) + "'");
    kept += after;
    stored += std::max(n, 0);
    if (std::max(n, 0) < after) lost += after - std::max(n, 0);
  };
  // Every terminal between two cycles while aChange runs: what went with a file is checked before,
  // and what each had confirmed then noted.
  auto paused = [&](const std::function<void()>& aChange, const std::function<bool(const TTerminal&)>& aGone) {
    std::unique_lock<std::mutex> g(pause.Lock);
    pause.Wanted = true;
    pause.Cond.wait(g, [&] { return pause.Paused == int(terms.size()); });
    for (TTerminal& t : terms)
      if (aGone(t)) check(t);
    aChange();
    for (TTerminal& t : terms)
      if (aGone(t)) t.ConfirmedAtRemoval = t.Emu->Counters().RecordsUploaded;
    pause.Wanted = false;
    pause.Cond.notify_all();
  };
  std::mt19937 random(80);
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(int64_t(o.Seconds * 1000));
  std::string filler = conf + "/filler";
  while (std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(o.EveryMs));
    if (o.Fault == "file") {
      const size_t victim = random() % terms.size();
      paused([&] {
        for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(serverrun::TerminalPath(home, terms[victim].SN) + suffix);
      }, [&](const TTerminal& t) { return &t == &terms[victim]; });
    } else if (o.Fault == "folder") {
      paused([&] {
        fs::remove_all(folder);
        if (o.Again) fs::create_directory(folder);
      }, [](const TTerminal&) { return true; });
    } else if (o.Fault == "kill") {
      ::kill(server->Pid(), SIGKILL);
      server = std::make_unique<serverrun::TServerProcess>(o.Server);
      // The same port: the terminals know no other. Free again at once (nothing listens on it).
      if (!server->Start(home, port)) {
        std::fprintf(stderr, "fault_load: the server did not start again\n%s\n", server->Output().c_str());
        return 1;
      }
    } else if (o.Fault == "disk") {
      {
        std::ofstream f(filler, std::ios::binary);
        const std::string block(4096, 'f');
        while (FreeBytes(conf) > 0 && f.write(block.data(), block.size()) && f.flush()) {
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(o.EveryMs));
      fs::remove(filler);
    }
    if (o.Fault != "none") ++faults;
  }
  making = false;
  // Every record taken (bounded), then the server stopped: its databases are read whole.
  const auto drain = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (;;) {
    bool pending = false;
    for (TTerminal& t : terms) pending = pending || t.Emu->PendingUploads() > 0;
    if (!pending || std::chrono::steady_clock::now() > drain) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  stop = true;
  for (std::thread& t : threads) t.join();
  const bool clean = server->Stop();
  int64_t made = 0, confirmed = 0, refused = 0, pendingEnd = 0;
  for (TTerminal& t : terms) {
    const TPushCounters c = t.Emu->Counters();
    made += t.Made;
    confirmed += c.RecordsUploaded;
    refused += c.Failures;
    pendingEnd += t.Emu->PendingUploads();
    check(t);
  }
  std::printf("fault=%s%s terminals=%d seconds=%.0f faults=%d: made %lld, confirmed %lld (%lld not taken at the end), "
              "failed requests %lld; confirmed and to be kept %lld, stored %lld, confirmed but not stored %lld; "
              "server stopped %s\n",
              o.Fault.c_str(), o.Again ? "+again" : "", o.Terminals, o.Seconds, faults.load(), (long long)made,
              (long long)confirmed, (long long)pendingEnd, (long long)refused, (long long)kept.load(),
              (long long)stored.load(), (long long)lost.load(), clean ? "cleanly" : "NOT cleanly");
  if (mounted) ::umount2(conf.c_str(), MNT_DETACH);
  return lost.load() == 0 ? 0 : 1;
}
