#pragma once
// The outcome of work that ends on another thread (a disk flush), told once: whoever waits for it
// either blocks (Wait) or leaves a continuation (OnSet) that runs where the outcome is set, so
// that no thread needs to be held while the work goes on.
//
// The continuation runs under the outcome's own lock: Drop, called by the continuation's owner
// before it goes, returns only once a continuation running now has returned, and none runs
// after it. A continuation therefore takes no lock that its owner holds while it calls Drop.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "qvkClock.h"

class TqvkOutcome {
public:
  using TThen = std::function<void(bool aOk)>;
  // Sets the outcome (the first call counts) and runs the continuation, when one is left.
  void Set(bool aOk) {
    std::lock_guard<std::mutex> g(FLock);
    if (FSet) return;
    FSet = true;
    FOk = aOk;
    FCond.notify_all();
    if (FThen) {
      TThen then = std::move(FThen);
      FThen = {};
      then(aOk);
    }
  }
  // aThen runs once with the outcome: at once (on this thread) when it is set already, else where
  // it is set. Replaces a continuation left before.
  void OnSet(TThen aThen) {
    std::lock_guard<std::mutex> g(FLock);
    if (FSet) {
      aThen(FOk);
      return;
    }
    FThen = std::move(aThen);
  }
  // The continuation left is not run any more.
  void Drop() {
    std::lock_guard<std::mutex> g(FLock);
    FThen = {};
  }
  // Whether it is set, and how (vOk).
  bool IsSet(bool *vOk = nullptr) const {
    std::lock_guard<std::mutex> g(FLock);
    if (vOk) *vOk = FOk;
    return FSet;
  }
  // Blocks until it is set, for at most aMs of aClock's time; whether it was set then.
  bool WaitFor(const TqvkClock &aClock, int aMs) const {
    const std::int64_t deadline = aClock.MonotonicNs() + std::int64_t(aMs < 0 ? 0 : aMs) * 1000000;
    std::unique_lock<std::mutex> g(FLock);
    return aClock.WaitUntil(g, FCond, deadline, [this] { return FSet; });
  }
  // Blocks until it is set; the outcome.
  bool Wait() const {
    std::unique_lock<std::mutex> g(FLock);
    FCond.wait(g, [this] { return FSet; });
    return FOk;
  }

private:
  mutable std::mutex FLock;
  mutable std::condition_variable FCond;
  bool FSet = false;
  bool FOk = false;
  TThen FThen;
};

using TqvkOutcomePtr = std::shared_ptr<TqvkOutcome>;
