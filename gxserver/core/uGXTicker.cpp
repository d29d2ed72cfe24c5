#include "uGXTicker.h"

#include <limits>
#include <stdexcept>

TGXTicker::TGXTicker(const TqvkClock &aClock, std::int64_t aPaceMs) : FClock(aClock), FPaceMs(aPaceMs) {}

void TGXTicker::Wake() {
  {
    std::lock_guard<std::mutex> g(FLock);
    FWoken = true;
  }
  FCond.notify_all();
}

void TGXTicker::Execute() {
  // No pass has seen anything yet: what fell due before the thread ran is not waited for.
  std::int64_t passMs = std::numeric_limits<std::int64_t>::min();
  while (!WaitNext(passMs)) {
    // Read before the pass: a moment the pass may not have seen is still waited for after it.
    passMs = FClock.MonotonicMs();
    // A pass that fails (a terminal caught half-made, a database gone) must not end the thread:
    // with it gone no silent terminal or idle session would ever be let go again. The next pass
    // tries again.
    try {
      Pass();
    } catch (const std::exception &) {
    }
  }
}

bool TGXTicker::WaitNext(std::int64_t aPassMs) {
  std::int64_t dueMs = FClock.MonotonicMs() + FPaceMs;
  if (const std::int64_t next = NextDueMs(); next > aPassMs && next < dueMs) dueMs = next;
  std::unique_lock<std::mutex> l(FLock);
  FClock.WaitUntil(l, FCond, dueMs * 1000000, [this] { return FWoken || Terminated(); });
  FWoken = false;
  return Terminated();
}
