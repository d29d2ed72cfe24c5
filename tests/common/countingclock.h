#pragma once
// A manual clock that counts the reads of its monotonic time. Each look of a wait on the clock
// (TqvkClock::WaitUntil) reads it, so a test that sees the count go up by two after moving the
// clock knows that the wait has looked at least once at the moved time.
#include <atomic>
#include <cstdint>

#include "qvkClock.h"

struct TCountingClock : TqvkManualClock {
  mutable std::atomic<int> Reads{0};
  std::int64_t MonotonicNs() const override {
    ++Reads;
    return TqvkManualClock::MonotonicNs();
  }
};
