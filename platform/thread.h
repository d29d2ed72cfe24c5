#pragma once
// The thread base of the original class library: a thread object with Execute, Terminate,
// Terminated and WaitFor. Terminate also wakes a thread that waits in WaitTerminated, so loops
// that poll "once per millisecond" sleep on a condition instead.
//
// A subclass whose Execute uses its own members must stop the thread in its own destructor
// (Terminate(); WaitFor();): by the time ~TThread runs, the subclass part is gone.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class TThread {
public:
  explicit TThread(bool CreateSuspended = true);
  virtual ~TThread();

  TThread(const TThread &) = delete;
  TThread &operator=(const TThread &) = delete;

  // Starts the thread; false when the system would not start one (a task limit, no memory):
  // then nothing runs, nothing waits for it, and Start may be tried again.
  bool Start();
  void Terminate();
  bool Terminated() const { return FTerminated.load(); }
  // Blocks until Execute has returned. Safe to call more than once and from several threads.
  void WaitFor();
  // Waits at most aMs; true when the thread has finished.
  bool WaitFor(int aMs);
  bool Started() const { return FStarted.load(); }
  bool Finished() const { return FFinished.load(); }

  // The thread deletes itself after Execute and OnTerminate. Only for threads nobody else holds.
  bool FreeOnTerminate = false;
  std::function<void(TThread *)> OnTerminate;

  static void Sleep(int aMs) { std::this_thread::sleep_for(std::chrono::milliseconds(aMs)); }
  // Lowers the calling thread's scheduling priority by aNice (its nice value, at most 19). Lowering
  // one's own priority needs no privilege; a failure leaves it as it is.
  static void LowerCurrentPriority(int aNice);
  // How much the calling thread's nice value was raised through LowerCurrentPriority.
  static int CurrentPriorityLowered();

protected:
  virtual void Execute() = 0;
  virtual void TerminatedSet() {}
  virtual void DoTerminate();
  // Sleeps up to aMs unless Terminate comes first; returns Terminated().
  bool WaitTerminated(int aMs);
  // The same on a clock of the caller's: aWait(lock, condition, stopped) waits under the lock on
  // the condition that Terminate notifies, until stopped() holds or its own time is up. Returns
  // Terminated().
  template <class TWait> bool WaitTerminatedOn(TWait &&aWait) {
    std::unique_lock<std::mutex> g(FLock);
    aWait(g, FCond, [this] { return FTerminated.load(); });
    return FTerminated.load();
  }

private:
  void Run();

  std::thread FThread;
  std::thread::id FThreadId;
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FStarted{false};
  std::atomic<bool> FFinished{false};
  std::mutex FLock;
  std::condition_variable FCond;
};
