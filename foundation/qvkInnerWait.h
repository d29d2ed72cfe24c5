#pragma once
// Waits that another thread would not shorten.
//
// The connection reactor starts another thread when its threads are held up by handlers that
// block (a client's command waiting for its terminal), so that the other requests go on. A
// handler waiting for the process's own database workers is not held up in that sense: the
// workers' line does not get shorter with more threads in front of it, and every thread started
// for such waits only adds to what the cores and the locks share. A thread that may be looked at
// this way attaches its counter; a wait of that kind holds a TqvkInnerWait for its time.
#include <atomic>

class TqvkInnerWait {
public:
  TqvkInnerWait() : FCount(tCounter) {
    if (FCount) FCount->fetch_add(1, std::memory_order_relaxed);
  }
  ~TqvkInnerWait() {
    if (FCount) FCount->fetch_sub(1, std::memory_order_relaxed);
  }
  TqvkInnerWait(const TqvkInnerWait &) = delete;
  TqvkInnerWait &operator=(const TqvkInnerWait &) = delete;

  // The calling thread's counter from now on (none: its waits are not counted).
  static void Attach(std::atomic<int> *aCounter) { tCounter = aCounter; }

private:
  static inline thread_local std::atomic<int> *tCounter = nullptr;
  std::atomic<int> *FCount;
};
