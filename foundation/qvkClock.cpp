#include "qvkClock.h"

#include <thread>

TqvkClock &TqvkClock::System() {
  static TqvkSystemClock FSystem;
  return FSystem;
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
  if (aNs <= 0) return;
  std::lock_guard<std::mutex> g(FLock);
  FMonotonicNs.fetch_add(aNs, std::memory_order_acq_rel);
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
