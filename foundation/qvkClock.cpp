/*
 * Runs timed waits as a loop of bounded kernel waits, reading the clock afresh before each, so the
 * same code serves real time and time moved by hand. Both WaitUntil forms end in that loop, and
 * SliceNs sets how long it may block. The manual clock guards its wall reading with a lock; its
 * monotonic one is atomic.
 */
#include "qvkClock.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <thread>

TqvkClock &TqvkClock::System() {
  static TqvkSystemClock FSystem;
  return FSystem;
}

TqvkClock &TqvkClock::Required(TqvkClock *aClock, const char *aOwner) {
  if (!aClock) throw std::logic_error(std::string(aOwner) + ": used before its maker handed it the program's clock");
  return *aClock;
}

bool TqvkClock::WaitUntil(std::unique_lock<std::mutex> &aLock, std::condition_variable &aCond, std::int64_t aDeadlineNs,
                          const std::function<bool()> &aDone, std::int64_t aLookNs) const {
  for (;;) {
    // Asked before the deadline is checked, so a condition that already holds gives true even when
    // time is up.
    if (aDone && aDone()) return true;
    const std::int64_t left = aDeadlineNs - MonotonicNs();
    if (left <= 0) return false;
    aCond.wait_for(aLock, std::chrono::nanoseconds(SliceNs(left, aLookNs)));
  }
}

std::int64_t TqvkClock::SliceNs(std::int64_t aLeftNs, std::int64_t aLookNs) const {
  // With 50 ms left and no look interval, a manual clock waits 20 ms, the system clock all 50.
  const std::int64_t look = MovesByItself() ? aLookNs : (aLookNs > 0 ? std::min(aLookNs, cManualLookNs) : cManualLookNs);
  const std::int64_t left = std::max<std::int64_t>(0, aLeftNs);
  return look > 0 ? std::min(left, look) : left;
}

bool TqvkClock::WaitUntil(std::int64_t aDeadlineNs, const std::function<bool()> &aDone, std::int64_t aLookNs) const {
  // Nobody notifies this condition: the wait is its looks alone.
  std::mutex lock;
  std::condition_variable cond;
  std::unique_lock<std::mutex> l(lock);
  // At least 1 ns, since 0 would mean no looks at all.
  return WaitUntil(l, cond, aDeadlineNs, aDone, std::max<std::int64_t>(1, aLookNs));
}

std::int64_t TqvkSystemClock::MonotonicNs() const {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

TDateTime TqvkSystemClock::WallNow() const { return Now(); }

void TqvkSystemClock::SleepMs(std::int64_t aMs) {
  if (aMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(aMs));
}

TqvkManualClock::TqvkManualClock(TDateTime aWallStart) : FMonotonicNs(3600LL * 1000000000LL), FWall(aWallStart) {}

TDateTime TqvkManualClock::WallNow() const {
  std::lock_guard<std::mutex> g(FLock);
  return FWall;
}

void TqvkManualClock::AdvanceNs(std::int64_t aNs) {
  // Dropping negative steps keeps the monotonic reading from going back.
  if (aNs <= 0) return;
  std::lock_guard<std::mutex> g(FLock);
  FMonotonicNs.fetch_add(aNs, std::memory_order_acq_rel);
  // Nanoseconds become a fraction of a day: 12 hours add 0.5.
  FWall += double(aNs) / 1e6 / double(MSecsPerDay);
}

void TqvkManualClock::SetWall(TDateTime aValue) {
  std::lock_guard<std::mutex> g(FLock);
  FWall = aValue;
}

void TqvkManualClock::StepWallMs(std::int64_t aMs) {
  std::lock_guard<std::mutex> g(FLock);
  FWall += double(aMs) / double(MSecsPerDay);
}
