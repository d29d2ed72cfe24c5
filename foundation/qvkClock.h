#pragma once
// The one clock every wait, time-out and date stamp reads, in both programs: the device server's
// (handed to its reactor, worker pool and server) and the utility's (its windows' fixed waits, the
// busy overlay, the driver's pauses and the names of the files it dates). A test hands in a manual
// clock and moves time instead of sleeping through it.
//
// Two readings: monotonic (never steps back, counts from an arbitrary start; for waits, time-outs
// and idle close) and wall (local date-time; for stamps and the rules that speak in calendar time).
// The system clock's wall reading goes through Now(), so SetNowFunction and TManualClock in
// platform/datetime.h keep working for code that still reads the date directly.
//
// Ownership: a clock is handed by reference to the objects that read it (the options of the
// reactor, the worker pool, the server); the one who builds them keeps it alive longer than they
// live. Every method may be called from any thread.
#include "datetime.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

class TqvkClock {
public:
  // Monotonic readings are steady_clock points, so they mix with the deadlines the descriptor
  // and socket layers already keep; a manual clock's points simply start near zero.
  using TTimePoint = std::chrono::steady_clock::time_point;

  virtual ~TqvkClock() = default;

  virtual std::int64_t MonotonicNs() const = 0;
  std::int64_t MonotonicMs() const { return MonotonicNs() / 1000000; }
  TTimePoint Monotonic() const { return TTimePoint(std::chrono::nanoseconds(MonotonicNs())); }

  virtual TDateTime WallNow() const = 0;

  // Lets aMs of monotonic time go by for the calling thread: the system clock sleeps; a manual
  // clock moves on by that much at once, so that a fixed wait under test takes no time.
  virtual void SleepMs(std::int64_t aMs) = 0;

  // The one wait on the clock, for a thread that waits for something another thread does: waits
  // on aCond under aLock until aDone holds (true) or the monotonic reading reaches aDeadlineNs
  // (false). aDone is asked under aLock, first, at every wake and at every look; it must not take
  // a lock that the code it looks at holds while it notifies aCond. aLookNs (0: none) bounds the
  // time between two looks, for a condition nobody notifies. A manual clock wakes nobody when it
  // is moved: it is looked at again every cManualLookNs of real time as well.
  bool WaitUntil(std::unique_lock<std::mutex> &aLock, std::condition_variable &aCond, std::int64_t aDeadlineNs,
                 const std::function<bool()> &aDone, std::int64_t aLookNs = 0) const;
  // The same for a condition nobody notifies, looked at every aLookNs (at least once).
  bool WaitUntil(std::int64_t aDeadlineNs, const std::function<bool()> &aDone, std::int64_t aLookNs) const;
  static constexpr std::int64_t cManualLookNs = 20000000;
  // How long one kernel wait (a poll, a condition's timed wait) may last before the clock is read
  // again, when aLeftNs is left until its deadline: all of it on a clock that moves by itself, at
  // most cManualLookNs of it on one a test moves (its move wakes nobody); at most aLookNs (0: no
  // bound) on either. For a wait on something the clock's waits cannot watch, such as a socket.
  std::int64_t SliceNs(std::int64_t aLeftNs, std::int64_t aLookNs = 0) const;

  // The system clock, which a program's main hands down. It keeps no state.
  static TqvkClock &System();

  // The clock aClock an object of aOwner was handed; an object that reads a clock before its
  // maker handed one is a fault of that maker, raised at once (std::logic_error) rather than
  // covered by reading the system's.
  static TqvkClock &Required(TqvkClock *aClock, const char *aOwner);

protected:
  // Whether the monotonic reading moves by itself (a condition variable's own time-out then
  // follows it, and no extra looks are needed).
  virtual bool MovesByItself() const { return false; }
};

class TqvkSystemClock : public TqvkClock {
public:
  std::int64_t MonotonicNs() const override;
  TDateTime WallNow() const override;
  void SleepMs(std::int64_t aMs) override;

protected:
  bool MovesByItself() const override { return true; }
};

// A clock that moves only when a test says so; both readings move together.
class TqvkManualClock : public TqvkClock {
public:
  // Starts the monotonic reading at one hour (not zero, so "a long time ago" stays representable)
  // and the wall reading at aWallStart.
  explicit TqvkManualClock(TDateTime aWallStart = 46000.0);

  std::int64_t MonotonicNs() const override { return FMonotonicNs.load(std::memory_order_acquire); }
  TDateTime WallNow() const override;
  void SleepMs(std::int64_t aMs) override { AdvanceMs(aMs); }

  void AdvanceMs(std::int64_t aMs) { AdvanceNs(aMs * 1000000); }
  void AdvanceNs(std::int64_t aNs);
  // Sets the wall reading alone (a clock put right); the monotonic one never steps back.
  void SetWall(TDateTime aValue);
  // Steps the wall reading alone by aMs, forward or back (the system's clock put right).
  void StepWallMs(std::int64_t aMs);

private:
  std::atomic<std::int64_t> FMonotonicNs;
  mutable std::mutex FLock;
  TDateTime FWall;
};
