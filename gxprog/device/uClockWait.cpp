#include "uClockWait.h"

#include <algorithm>

#include "qvkClock.h"

bool ClockWait(TqvkClock &aClock, int aMs, const std::function<bool()> &aCancelled,
               const std::function<void()> &aBetween) {
  // Short enough that a cancel or a window's events are seen at once.
  constexpr std::int64_t cStepMs = 5;
  const std::int64_t deadline = aClock.MonotonicMs() + std::max(0, aMs);
  for (;;) {
    if (aCancelled && aCancelled()) return false;
    const std::int64_t left = deadline - aClock.MonotonicMs();
    if (left <= 0) return true;
    if (aBetween) aBetween();
    aClock.SleepMs(std::min(left, cStepMs));
  }
}
