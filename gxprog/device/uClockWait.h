#pragma once
// The utility's one fixed wait (a moment before an overlay goes, a pause between two steps of an
// enrolment or a restart): time on the clock it is handed, so that under a test's manual clock it
// takes no time at all.
#include <functional>

class TqvkClock;

// Waits aMs of aClock's time in short steps. Before each step aCancelled (when given) is asked: true
// ends the wait at once and false is returned. aBetween (when given) runs between the steps: on the
// window's thread it keeps the events moving. True when the whole time went by.
bool ClockWait(TqvkClock &aClock, int aMs, const std::function<bool()> &aCancelled = {},
               const std::function<void()> &aBetween = {});
