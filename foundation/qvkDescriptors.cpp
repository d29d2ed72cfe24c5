#include "qvkDescriptors.h"

#include "qvkClock.h"
#include "qvkInnerWait.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

namespace {
std::atomic<qint64> gLimit{0};
std::atomic<qint64> gSocketReserve{0};
std::atomic<qint64> gOwnReserve{0};
std::atomic<qint64> gSockets{0};
std::atomic<qint64> gDatabases{0};

constexpr qint64 KPerDatabase = TqvkDescriptorBudget::cPerDatabase;

qint64 InUse() { return gSockets.load() + KPerDatabase * gDatabases.load(); }

// How many open databases must close for aNeeded more descriptors to fit (0: they fit, or off).
qint64 DatabasesToClose(qint64 aNeeded) {
  const qint64 limit = gLimit.load();
  if (limit <= 0) return 0;
  const qint64 over = InUse() + aNeeded - limit;
  return over <= 0 ? 0 : (over + KPerDatabase - 1) / KPerDatabase;
}
} // namespace

TqvkDescriptorBudget::TFit TqvkDescriptorBudget::Fit(qint64 aLimit, qint64 aOpen, qint64 aFixedDatabases) {
  TFit f;
  f.Limit = std::max<qint64>(0, aLimit);
  // The files the process holds and a few it opens later (its lock, listeners, logs, the
  // settings file) stay free in any case.
  const qint64 own = std::max<qint64>(0, aOpen) + 16;
  f.OwnReserve = std::max(own, std::min(cOwnReserve, f.Limit / 8));
  f.SocketReserve = std::max(f.OwnReserve, std::min(cSocketReserve, f.Limit / 4));
  const qint64 fixed = KPerDatabase * std::max<qint64>(0, aFixedDatabases);
  f.Connections = f.Limit - f.SocketReserve - fixed;
  f.Databases = (f.Limit - f.OwnReserve - fixed - 1) / KPerDatabase;
  return f;
}

qint64 TqvkDescriptorBudget::OpenNow() {
  std::error_code e;
  qint64 n = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", e); !e && it != std::filesystem::directory_iterator();
       it.increment(e))
    ++n;
  // The directory's own descriptor was open while it was read.
  return std::max<qint64>(0, n - 1);
}

void TqvkDescriptorBudget::Setup(qint64 aLimit, qint64 aSocketReserve, qint64 aOwnReserve) {
  gSocketReserve = std::max<qint64>(0, aSocketReserve);
  gOwnReserve = std::max<qint64>(0, aOwnReserve);
  gLimit = std::max<qint64>(0, aLimit);
}

bool TqvkDescriptorBudget::Enabled() { return gLimit.load() > 0; }

qint64 TqvkDescriptorBudget::Limit() { return gLimit.load(); }

bool TqvkDescriptorBudget::RoomForSocket() {
  const qint64 limit = gLimit.load();
  return limit <= 0 || InUse() + 1 + gSocketReserve.load() <= limit;
}

void TqvkDescriptorBudget::SocketTaken() { ++gSockets; }

void TqvkDescriptorBudget::SocketReleased() { --gSockets; }

qint64 TqvkDescriptorBudget::Sockets() { return gSockets.load(); }

bool TqvkDescriptorBudget::DatabaseOpening(const TqvkClock &aClock, int aWaitMs, const std::function<bool()> &aHelp) {
  // Counted at once: from here on no new socket takes the descriptors this open needs.
  ++gDatabases;
  // Waiting for requests under way to end: another connection thread would not make that sooner.
  const TqvkInnerWait inner;
  const std::int64_t deadline = aClock.MonotonicNs() + std::int64_t(std::max(0, aWaitMs)) * 1000000;
  // Nobody is told when a socket goes: looked at every millisecond, and only when descriptors are
  // short (requests under way end by the thousand a second, and each gives its socket back).
  constexpr std::int64_t cLookNs = 1000000;
  return aClock.WaitUntil(
      deadline,
      [&] {
        for (;;) {
          const qint64 limit = gLimit.load();
          if (limit <= 0 || InUse() + gOwnReserve.load() <= limit) return true;
          // A help that gave descriptors back is followed by another look at once.
          if (aClock.MonotonicNs() >= deadline || !aHelp || !aHelp()) return false;
        }
      },
      cLookNs);
}

void TqvkDescriptorBudget::DatabaseClosed() { --gDatabases; }

qint64 TqvkDescriptorBudget::Databases() { return gDatabases.load(); }

qint64 TqvkDescriptorBudget::DatabasesOverSocketBudget(qint64 aSockets) {
  return DatabasesToClose(std::max<qint64>(0, aSockets) + gSocketReserve.load());
}

namespace {
std::mutex gReclaimLock;
int gNextReclaimer = 0;
std::map<int, TqvkDescriptorBudget::TReclaimer> &Reclaimers() {
  static auto *reclaimers = new std::map<int, TqvkDescriptorBudget::TReclaimer>();
  return *reclaimers;
}
} // namespace

int TqvkDescriptorBudget::AddReclaimer(TReclaimer aReclaimer) {
  std::lock_guard<std::mutex> g(gReclaimLock);
  const int id = ++gNextReclaimer;
  Reclaimers()[id] = std::move(aReclaimer);
  return id;
}

void TqvkDescriptorBudget::RemoveReclaimer(int aId) {
  std::lock_guard<std::mutex> g(gReclaimLock);
  Reclaimers().erase(aId);
}

void TqvkDescriptorBudget::Reclaim() {
  // Under the lock: a pool that is going waits in RemoveReclaimer until its call is done.
  std::lock_guard<std::mutex> g(gReclaimLock);
  for (const auto &[id, reclaim] : Reclaimers()) reclaim();
}

qint64 TqvkDescriptorBudget::DatabasesOverBudget() { return DatabasesToClose(KPerDatabase + gOwnReserve.load()); }
