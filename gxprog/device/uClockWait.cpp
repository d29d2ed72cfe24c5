#include "uClockWait.h"

#include <algorithm>

#include "qvkClock.h"

bool ClockWait(TqvkClock &aClock, int aMs, const std::function<bool()> &aCancelled,
               const std::function<void()> &aBetween) {
  // Short enough that a cancel or a window's events are seen at once.
  constexpr std::int64_t cStepMs = 5;
  // Counted in nanoseconds: whole milliseconds would cut the start short and end the wait up to
  // a millisecond early.
  constexpr std::int64_t cNsPerMs = 1000000;
  const std::int64_t deadline = aClock.MonotonicNs() + std::int64_t(std::max(0, aMs)) * cNsPerMs;
  for (;;) {
    if (aCancelled && aCancelled()) return false;
    const std::int64_t left = deadline - aClock.MonotonicNs();
    if (left <= 0) return true;
    if (aBetween) aBetween();
    aClock.SleepMs(std::min((left + cNsPerMs - 1) / cNsPerMs, cStepMs));
  }
}
