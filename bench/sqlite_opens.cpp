// What it costs to open one more database while many are open: the time to open a terminal's
// database (open, write-ahead journal on, first read of its schema) at 0, 1,000, ... open ones,
// through this process's file layer and through the system's ("unix"). Every database stays open
// until the end, as a fleet's do.
//
//   sqlite_opens [--databases N] [--step S]
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "process_cpu.h"
#include "qvkSQLiteWalWrites.h"

namespace {

sqlite3 *OpenOne(const std::string &aPath, const char *aVfs) {
  sqlite3 *db = nullptr;
  if (sqlite3_open_v2(aPath.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, aVfs) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite_opens: cannot open %s: %s\n", aPath.c_str(), db ? sqlite3_errmsg(db) : "?");
    std::exit(1);
  }
  sqlite3_exec(db, "PRAGMA journal_mode=WAL; SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr);
  return db;
}

void Run(const char *aLabel, const char *aVfs, const std::filesystem::path &aDir, int aCount, int aStep) {
  // Files made beforehand (with a table), so that only the open is measured.
  std::vector<std::string> files;
  for (int i = 0; i < aCount; ++i) {
    files.push_back((aDir / (std::string(aLabel) + std::to_string(i) + ".db")).string());
    sqlite3 *db = nullptr;
    sqlite3_open_v2(files.back().c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, "unix");
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; CREATE TABLE IF NOT EXISTS T(a INT PRIMARY KEY, b TEXT);", nullptr,
                 nullptr, nullptr);
    sqlite3_close(db);
  }
  std::vector<sqlite3 *> open;
  std::printf("%-22s", aLabel);
  for (int i = 0; i < aCount; i += aStep) {
    while (int(open.size()) < i) open.push_back(OpenOne(files[open.size()], aVfs));
    // The next 100 opens, each with i to i + 99 open.
    const double cpu0 = ProcessCpuMs();
    const auto wall0 = std::chrono::steady_clock::now();
    for (int k = 0; k < 100 && int(open.size()) < aCount; ++k) open.push_back(OpenOne(files[open.size()], aVfs));
    const double cpu = (ProcessCpuMs() - cpu0) / 100.0;
    const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall0).count() / 100.0;
    std::printf(" %6.3f/%6.3f", cpu, wall);
  }
  std::printf("  ms CPU/wall per open\n");
  for (sqlite3 *db : open) sqlite3_close(db);
}

} // namespace

int main(int argc, char **argv) {
  int count = 5000, step = 1000;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--databases")) count = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--step")) step = std::atoi(argv[i + 1]);
  }
  if (count < 1 || step < 1) {
    std::fprintf(stderr, "usage: sqlite_opens [--databases N] [--step S]\n");
    return 2;
  }
  rlimit rl{};
  getrlimit(RLIMIT_NOFILE, &rl);
  rl.rlim_cur = rl.rlim_max;
  setrlimit(RLIMIT_NOFILE, &rl);
  if (rlim_t(count) * 3 + 64 > rl.rlim_cur) {
    std::fprintf(stderr, "sqlite_opens: %d databases need %d descriptors; the limit is %llu\n", count, count * 3 + 64,
                 (unsigned long long)rl.rlim_cur);
    return 2;
  }
  if (!qvksqlite::InstallWalWriteBatching()) {
    std::fprintf(stderr, "sqlite_opens: the process's file layer could not be registered\n");
    return 1;
  }
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("sqlite_opens." + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::printf("open databases:       ");
  for (int i = 0; i < count; i += step) std::printf(" %13d", i);
  std::printf("\n");
  Run("process's own layer", nullptr, dir, count, step);
  Run("system's layer (unix)", "unix", dir, count, step);
  std::filesystem::remove_all(dir);
  return 0;
}
