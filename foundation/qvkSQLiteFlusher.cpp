#include "qvkSQLiteFlusher.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <pthread.h>
#include <system_error>
#include <unistd.h>

namespace {
std::atomic<long long> gRequests{0};
std::atomic<long long> gFlushes{0};
std::atomic<long long> gFlushNs{0};
std::atomic<long long> gFailures{0};

// -1 with errno when the file cannot be opened; else whether its flush worked.
int OpenAndFlush(const QByteArray &aPath, bool aFolder) {
  int fd;
  do fd = ::open(aPath.constData(), O_RDONLY | O_CLOEXEC | (aFolder ? O_DIRECTORY : 0));
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  int rc;
  // A folder's entries need the full flush; a file's data and its size the data-only one.
  do rc = aFolder ? ::fsync(fd) : ::fdatasync(fd);
  while (rc != 0 && errno == EINTR);
  ::close(fd);
  return rc == 0 ? 1 : 0;
}
} // namespace

TqvkSQLiteFlusher::TqvkSQLiteFlusher(int aMostThreads) : FMostThreads(std::max(1, aMostThreads)) {}

TqvkSQLiteFlusher::~TqvkSQLiteFlusher() {
  {
    std::lock_guard<std::mutex> g(FLock);
    FStopping = true;
    FCond.notify_all();
  }
  for (std::thread &t : FThreads) t.join();
  // No thread could be started for what is left: flushed here.
  for (auto &p : FPending) Done(p.second.Waiting, FlushFile(p.second.File));
}

TqvkSQLiteFlusher::TCounts TqvkSQLiteFlusher::Counts() {
  return TCounts{gRequests.load(), gFlushes.load(), gFlushNs.load(), gFailures.load()};
}

void TqvkSQLiteFlusher::Flush(const std::vector<TFile> &aFiles, const TqvkOutcomePtr &aOutcome) {
  if (aFiles.empty()) {
    if (aOutcome) aOutcome->Set(true);
    return;
  }
  gRequests.fetch_add(1, std::memory_order_relaxed);
  auto request = std::make_shared<TRequest>();
  request->Outcome = aOutcome;
  request->Left = int(aFiles.size());
  {
    std::lock_guard<std::mutex> g(FLock);
    GrowLocked();
    if (!FThreads.empty()) {
      for (const TFile &f : aFiles) {
        auto it = FPending.find(f.Path);
        if (it == FPending.end()) {
          it = FPending.emplace(f.Path, TEntry{f, {}}).first;
          FOrder.push_back(f.Path);
        }
        it->second.Waiting.push_back(request);
      }
      FCond.notify_one();
      return;
    }
  }
  // No thread could be started (a task limit): flushed here, on the caller's thread.
  for (const TFile &f : aFiles) Done({request}, FlushFile(f));
}

void TqvkSQLiteFlusher::GrowLocked() {
  // Called before the new request's files are in line: one more file counts.
  if (FStopping || int(FThreads.size()) >= FMostThreads || FIdle > int(FPending.size())) return;
  try {
    FThreads.emplace_back([this] { Loop(); });
  } catch (const std::system_error &) {
    // The system refuses a thread now: those there are take the files in turn.
  }
}

bool TqvkSQLiteFlusher::FlushFile(const TFile &aFile) {
  const auto start = std::chrono::steady_clock::now();
  int r = OpenAndFlush(aFile.Path, aFile.Folder);
  if (r < 0 && errno == ENOENT && !aFile.Fallback.isEmpty()) r = OpenAndFlush(aFile.Fallback, false);
  gFlushes.fetch_add(1, std::memory_order_relaxed);
  gFlushNs.fetch_add(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count(),
                     std::memory_order_relaxed);
  if (r != 1) gFailures.fetch_add(1, std::memory_order_relaxed);
  return r == 1;
}

void TqvkSQLiteFlusher::Done(const std::vector<std::shared_ptr<TRequest>> &aWaiting, bool aOk) {
  for (const auto &r : aWaiting) {
    if (!aOk) r->Ok = false;
    if (r->Left.fetch_sub(1) == 1 && r->Outcome) r->Outcome->Set(r->Ok.load());
  }
}

void TqvkSQLiteFlusher::Loop() {
  pthread_setname_np(pthread_self(), "sqlite-flush");
  std::unique_lock<std::mutex> lk(FLock);
  for (;;) {
    // The file asked for longest ago that is not being flushed now.
    auto at = FOrder.begin();
    while (at != FOrder.end() && FFlushing.count(*at)) ++at;
    if (at == FOrder.end()) {
      if (FStopping && FPending.empty()) return;
      ++FIdle;
      FCond.wait(lk);
      --FIdle;
      continue;
    }
    const QByteArray path = *at;
    FOrder.erase(at);
    auto it = FPending.find(path);
    TEntry entry = std::move(it->second);
    FPending.erase(it);
    FFlushing.insert(path);
    lk.unlock();
    const bool ok = FlushFile(entry.File);
    // Outside the lock: the outcomes' continuations send replies.
    Done(entry.Waiting, ok);
    lk.lock();
    FFlushing.erase(path);
    // A request for this file that came during its flush waits in line: another thread may take it.
    if (FPending.count(path)) FCond.notify_one();
  }
}
