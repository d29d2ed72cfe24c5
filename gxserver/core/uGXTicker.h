#pragma once
// A server thread that comes by now and then (the terminals' and the client sessions'
// disconnectors). It waits on the server's clock until the earliest moment at which one of its
// time decisions can change (an idle limit, the next pass, a retry), but never longer than its
// pace, so that on the system clock it looks as often as ever; or until it is woken, because
// there is work that does not wait for time (a terminal or a session added, a file lost) or
// because it is told to end. On a manual clock that stands still, woken work is done at once
// and timed work when the clock is moved past its time.
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>

#include "qvkClock.h"
#include "qvkobject.h"

class TGXTicker : public TqvkThread {
public:
  static constexpr std::int64_t cNoDueMs = std::numeric_limits<std::int64_t>::max();

  // aClock outlives the thread; aPaceMs: the longest wait between two passes.
  TGXTicker(const TqvkClock &aClock, std::int64_t aPaceMs);

  // There is work: the next pass comes now (once for any number of wakes before it). Takes only
  // the ticker's own lock, so it may be called under any other.
  void Wake();

protected:
  void Execute() override;
  // One pass; it reads the clock itself for every decision.
  virtual void Pass() = 0;
  // The earliest monotonic reading (ms) at which a pass may decide otherwise than the last one
  // did; cNoDueMs for none. A reading the last pass has seen already is not waited for.
  virtual std::int64_t NextDueMs() const { return cNoDueMs; }
  void TerminatedSet() override { Wake(); }

private:
  // Waits after a pass that began at aPassMs; true once the thread is told to end.
  bool WaitNext(std::int64_t aPassMs);

  const TqvkClock &FClock;
  const std::int64_t FPaceMs;
  std::mutex FLock;
  std::condition_variable FCond;
  bool FWoken = false;
};
