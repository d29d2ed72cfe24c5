// The write-ahead journals of many active terminals: N terminal databases of the attendance kind,
// opened as the server opens them (on one worker pool), each taking one record per round as a
// terminal's upload does (one commit each), round after round. Prints the journals' total on disk
// after every tenth round, the highest, and what is left when the writing stops; the CPU and wall
// time per record. No HTTP: the figure is the database layer's alone, so it holds on a busy machine
// where thousands of emulated terminals could not all be served.
//
//   journal_load [--terminals N] [--rounds R] [--threads T]
//
// T threads write side by side (as the server's request threads do), each for its share of the
// terminals; a round ends when every terminal has its record.
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "process_cpu.h"
#include "qvkSQLiteWorkers.h"
#include "uGXServerConstants.h"
#include "uGXServerMain.h"
#include "uGXZKTecoPushSDKSQLite.h"

namespace {

// Bytes of the "-wal" files in the folder, and how many there are.
std::pair<qint64, int> Journals(const QString &aFolder) {
  qint64 bytes = 0;
  int files = 0;
  for (const QFileInfo &f : QDir(aFolder).entryInfoList({"*-wal"}, QDir::Files)) {
    bytes += f.size();
    ++files;
  }
  return {bytes, files};
}

} // namespace

int main(int argc, char **argv) {
  int count = 5000, rounds = 200, threads = 8;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--terminals"))
      count = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--rounds"))
      rounds = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--threads"))
      threads = std::atoi(argv[i + 1]);
  }
  if (count < 1 || rounds < 1 || threads < 1) {
    std::fprintf(stderr, "usage: journal_load [--terminals N] [--rounds R] [--threads T]\n");
    return 2;
  }
  TCustomGXServer::RaiseOpenFileLimit();
  QTemporaryDir dir;
  if (!dir.isValid()) return 1;
  SetExeFileName(dir.path() + QStringLiteral("/gxserver"));
  const QString folder = GetDevicesFolder();
  TqvkSQLiteWorkers workers(TqvkClock::System());
  if (workers.MaxOpenConnections() < count)
    std::printf("note: %d connections may be open at once; the others are closed and opened again\n",
                workers.MaxOpenConnections());
  std::vector<std::unique_ptr<TZKTecoPushSDKDeviceBaseAtt>> dbs;
  dbs.reserve(size_t(count));
  for (int i = 0; i < count; ++i)
    dbs.push_back(TZKTecoPushSDKSQLite::Open<TZKTecoPushSDKDeviceBaseAtt>(
        workers, folder + QStringLiteral("J%1.db").arg(i, 6, 10, QLatin1Char('0'))));
  std::printf("%d terminal databases open, %d records each to come (one commit a record)\n", count, rounds);
  std::printf("round  journals MiB  files\n");
  qint64 peak = 0;
  const double cpu0 = ProcessCpuMs();
  const auto wall0 = std::chrono::steady_clock::now();
  std::atomic<bool> failed{false};
  for (int r = 0; r < rounds; ++r) {
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t)
      writers.emplace_back([&, t, r] {
        for (int i = t; i < count; i += threads) {
          // A record as an attendance terminal uploads it: its own time, so every line differs.
          TqvkCustomColumnList rows;
          SetZKTecoRowSeparators(rows, QLatin1Char(' '));
          rows.Add(QStringLiteral("AttLog ID=0\tPin=%1\tAccTime=2024-01-01 %2:%3:%4\tStatus=0\tVerify=1\tWorkCode=0")
                       .arg(1 + (i + r) % 300)
                       .arg(r / 3600 % 24, 2, 10, QLatin1Char('0'))
                       .arg(r / 60 % 60, 2, 10, QLatin1Char('0'))
                       .arg(r % 60, 2, 10, QLatin1Char('0')));
          if (!dbs[size_t(i)]->ReplaceTable(QString(), &rows)) failed = true;
        }
      });
    for (std::thread &w : writers) w.join();
    if (failed) {
      std::fprintf(stderr, "journal_load: a record was not stored\n");
      return 1;
    }
    const auto [bytes, files] = Journals(folder);
    peak = std::max(peak, bytes);
    if ((r + 1) % 10 == 0 || r + 1 == rounds)
      std::printf("%5d  %12.1f  %5d\n", r + 1, double(bytes) / 1048576.0, files);
    std::fflush(stdout);
  }
  const double cpu = ProcessCpuMs() - cpu0;
  const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall0).count();
  const qint64 records = qint64(count) * rounds;
  std::printf("journals: at most %.1f MiB in all (%.1f KiB per terminal); CPU %.1f us and wall %.1f us per record\n",
              double(peak) / 1048576.0, double(peak) / 1024.0 / count, cpu * 1000.0 / double(records),
              wall * 1000.0 / double(records));
  qint64 dbBytes = 0;
  for (const QFileInfo &f : QDir(folder).entryInfoList({"*.db"}, QDir::Files)) dbBytes += f.size();
  std::printf("databases: %.1f MiB in all\n", double(dbBytes) / 1048576.0);
  dbs.clear();
  std::printf("after closing: %.1f MiB of journals\n", double(Journals(folder).first) / 1048576.0);
  return 0;
}
