#pragma once
// Disk flushes for commits that are confirmed to someone outside (a terminal forgets the records
// it was answered "OK" for): the commit is made as every other is, without waiting for the disk,
// and the files that hold it are then flushed here, and its outcome set, before the confirmation
// goes out.
//
// Flushes are grouped: many commits wait for one flush round instead of one disk flush each.
// - A file asked for several times before its flush begins is flushed once for all of them.
// - Different files (thousands of terminals' journals) are flushed side by side by a few threads:
//   the disk's cache flush, the dear part of each (milliseconds on most disks), is shared by the
//   flushes that wait for it together (the kernel sends one for all that are pending), so many
//   of them cost about as much as one.
// No caller's thread waits meanwhile: an outcome's continuation sends the confirmation.
//
// A file is flushed through a descriptor of its own (opened by name for the flush, closed after):
// the flush of a file's data reaches the disk whichever descriptor asks for it.
//
// Ownership: the worker pool of the databases makes it and keeps it until the last of them is gone;
// its end waits for every flush asked for.
#include <QByteArray>
#include <QHash>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "qvkOutcome.h"

class TqvkSQLiteFlusher {
public:
  // One file to flush: its data (a journal, a database), or a folder's entries (a file made in it
  // must still be there after a power cut). Fallback: flushed instead when Path is gone (a journal
  // copied into its database and removed at the connection's close).
  struct TFile {
    QByteArray Path;
    bool Folder = false;
    QByteArray Fallback;
  };
  // Flushes counted in this process (benchmarks): files flushed, and the time they took together.
  struct TCounts {
    long long Requests = 0;
    long long Flushes = 0;
    long long FlushNs = 0;
    long long Failures = 0;
  };

  // At most aMostThreads flushes side by side (at least 1).
  explicit TqvkSQLiteFlusher(int aMostThreads = 64);
  // Flushes what was asked for, then stops.
  ~TqvkSQLiteFlusher();
  TqvkSQLiteFlusher(const TqvkSQLiteFlusher &) = delete;
  TqvkSQLiteFlusher &operator=(const TqvkSQLiteFlusher &) = delete;

  // Flushes every file of aFiles, then sets aOutcome: true when all of them are on disk. Set on a
  // flusher thread (at once, on this thread, when aFiles is empty).
  void Flush(const std::vector<TFile> &aFiles, const TqvkOutcomePtr &aOutcome);

  static TCounts Counts();

private:
  struct TRequest {
    TqvkOutcomePtr Outcome;
    std::atomic<int> Left{0};
    std::atomic<bool> Ok{true};
  };
  struct TEntry {
    TFile File;
    std::vector<std::shared_ptr<TRequest>> Waiting;
  };
  struct THash {
    size_t operator()(const QByteArray &a) const { return qHash(a); }
  };
  void Loop();
  // Under FLock: one more thread when more files wait than threads are free.
  void GrowLocked();
  static bool FlushFile(const TFile &aFile);
  static void Done(const std::vector<std::shared_ptr<TRequest>> &aWaiting, bool aOk);

  const int FMostThreads;
  std::mutex FLock;
  std::condition_variable FCond;
  // Files to flush, in the order they were first asked for, and the requests waiting for each.
  std::deque<QByteArray> FOrder;
  std::unordered_map<QByteArray, TEntry, THash> FPending;
  // Files being flushed now: a request that comes meanwhile waits for the next flush.
  std::unordered_set<QByteArray, THash> FFlushing;
  std::vector<std::thread> FThreads;
  int FIdle = 0;
  bool FStopping = false;
};
