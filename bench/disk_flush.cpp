// What the disk's flush costs the server's confirmations: a terminal's upload is answered only once
// its journal is flushed (qvkSQLiteFlusher.h). Two measures, in a folder on the disk under test:
//   threads: T threads each write 4 KB into a file of their own and flush it (fdatasync), again and
//            again: flushes a second, the time of one, and the CPU of one (the kernel's work);
//   flusher: F files each get 4 KB written, then all of them are flushed through the server's
//            flusher at once (as F terminals' commits are), round after round: flushes a second,
//            the time of a round, the CPU of one flush.
//
//   disk_flush [--dir D] [--seconds S] [--files F]
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QDir>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "qvkSQLiteFlusher.h"

namespace {
using TClock = std::chrono::steady_clock;

double CpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void Threads(const std::string &aDir, int aThreads, double aSeconds) {
  std::atomic<long long> flushes{0};
  std::atomic<bool> on{true};
  std::vector<std::thread> threads;
  const double cpu0 = CpuSeconds();
  const auto start = TClock::now();
  for (int t = 0; t < aThreads; ++t)
    threads.emplace_back([&, t] {
      const std::string path = aDir + "/t" + std::to_string(t);
      const int fd = ::open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
      char page[4096];
      std::memset(page, 1, sizeof page);
      for (long long i = 0; on.load(); ++i) {
        if (::pwrite(fd, page, sizeof page, off_t((i % 64) * 4096)) != ssize_t(sizeof page)) break;
        if (::fdatasync(fd) != 0) break;
        ++flushes;
      }
      ::close(fd);
    });
  std::this_thread::sleep_for(std::chrono::duration<double>(aSeconds));
  on = false;
  for (auto &t : threads) t.join();
  const double wall = std::chrono::duration<double>(TClock::now() - start).count();
  const double n = double(flushes.load());
  std::printf("threads %3d: %8.0f flushes a second, %6.2f ms each, %5.1f us of CPU each\n", aThreads, n / wall,
              aThreads * wall * 1000.0 / std::max(1.0, n), (CpuSeconds() - cpu0) * 1e6 / std::max(1.0, n));
}

void Flusher(const std::string &aDir, int aFiles, double aSeconds) {
  std::vector<int> fds;
  std::vector<TqvkSQLiteFlusher::TFile> files;
  for (int f = 0; f < aFiles; ++f) {
    const std::string path = aDir + "/f" + std::to_string(f);
    fds.push_back(::open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644));
    files.push_back({QByteArray::fromStdString(path), false, {}});
  }
  TqvkSQLiteFlusher flusher;
  char page[4096];
  std::memset(page, 2, sizeof page);
  long long rounds = 0;
  const double cpu0 = CpuSeconds();
  const auto start = TClock::now();
  while (std::chrono::duration<double>(TClock::now() - start).count() < aSeconds) {
    std::vector<TqvkOutcomePtr> outcomes;
    for (int f = 0; f < aFiles; ++f) {
      if (::pwrite(fds[size_t(f)], page, sizeof page, off_t((rounds % 64) * 4096)) != ssize_t(sizeof page)) return;
      outcomes.push_back(std::make_shared<TqvkOutcome>());
      flusher.Flush({files[size_t(f)]}, outcomes.back());
    }
    for (const auto &o : outcomes) o->Wait();
    ++rounds;
  }
  const double wall = std::chrono::duration<double>(TClock::now() - start).count();
  const double n = double(rounds) * aFiles;
  std::printf("flusher, %d files a round: %8.0f flushes a second, %7.1f ms a round, %5.1f us of CPU a flush (the "
              "writes included)\n",
              aFiles, n / wall, wall * 1000.0 / double(std::max(1LL, rounds)), (CpuSeconds() - cpu0) * 1e6 / std::max(1.0, n));
  for (int fd : fds) ::close(fd);
}
} // namespace

int main(int argc, char **argv) {
  std::string dir;
  double seconds = 3;
  std::vector<int> files{16, 64, 256};
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
    if (a == "--dir") dir = next();
    else if (a == "--seconds") seconds = std::stod(next());
    else if (a == "--files") files = {std::stoi(next())};
    else {
      std::fprintf(stderr, "usage: disk_flush [--dir D] [--seconds S] [--files F]\n");
      return 2;
    }
  }
  QTemporaryDir temp(dir.empty() ? QDir::tempPath() + "/disk_flush-XXXXXX" : QString::fromStdString(dir) + "/disk_flush-XXXXXX");
  if (!temp.isValid()) {
    std::fprintf(stderr, "disk_flush: no folder to write in\n");
    return 1;
  }
  const std::string d = temp.path().toStdString();
  std::printf("disk flushes in %s, %.0f s each\n", d.c_str(), seconds);
  for (int t : {1, 8, 16, 32, 64}) Threads(d, t, seconds);
  for (int f : files) Flusher(d, f, seconds);
  return 0;
}
