/*
 * Runs a subclass's Execute on its own std::thread and lets other threads ask it to stop or wait
 * for its end. Start launches Run, which calls Execute, then DoTerminate, and then publishes
 * FFinished. FLock and FCond serve both signals: Terminate wakes WaitTerminated, and the end of
 * Run wakes the WaitFor calls.
 */
#include "thread.h"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

TThread::TThread(bool CreateSuspended) {
  if (!CreateSuspended) Start();
}

TThread::~TThread() {
  if (FreeOnTerminate && std::this_thread::get_id() == FThreadId) {
    // Deleting itself at the end of Run: nothing left to wait for.
    if (FThread.joinable()) FThread.detach();
    return;
  }
  Terminate();
  WaitFor();
}

bool TThread::Start() {
  bool expected = false;
  // Of several callers only the one that flips the flag creates a thread.
  if (!FStarted.compare_exchange_strong(expected, true)) return true;
  std::lock_guard<std::mutex> g(FLock);
  try {
    FThread = std::thread([this] { Run(); });
  } catch (const std::system_error &) {
    // Marked started, a thread that never ran would be waited for without end.
    FStarted = false;
    return false;
  }
  FThreadId = FThread.get_id();
  if (FreeOnTerminate) FThread.detach();
  return true;
}

void TThread::Run() {
  {
    // FThreadId is set by Start right after the thread object exists.
    std::lock_guard<std::mutex> g(FLock);
  }
  try {
    Execute();
  } catch (...) {
    // An exception must not leave the thread: the process would end.
  }
  DoTerminate();
  const bool selfFree = FreeOnTerminate;
  {
    // Setting the flag under the lock keeps a waiter from missing the notify between its check and
    // its sleep.
    std::lock_guard<std::mutex> g(FLock);
    FFinished = true;
  }
  FCond.notify_all();
  if (selfFree) delete this;
}

void TThread::DoTerminate() {
  if (OnTerminate) OnTerminate(this);
}

void TThread::Terminate() {
  {
    std::lock_guard<std::mutex> g(FLock);
    FTerminated = true;
  }
  FCond.notify_all();
  TerminatedSet();
}

bool TThread::WaitTerminated(int aMs) {
  std::unique_lock<std::mutex> g(FLock);
  FCond.wait_for(g, std::chrono::milliseconds(aMs), [this] { return FTerminated.load(); });
  return FTerminated.load();
}

void TThread::WaitFor() {
  if (!FStarted || FreeOnTerminate) return;
  // A thread joining itself would deadlock.
  if (std::this_thread::get_id() == FThreadId) return;
  {
    std::unique_lock<std::mutex> g(FLock);
    FCond.wait(g, [this] { return FFinished.load(); });
  }
  // The lock lets just one of several waiters join; Run no longer needs it once FFinished is set.
  std::lock_guard<std::mutex> g(FLock);
  if (FThread.joinable()) FThread.join();
}

bool TThread::WaitFor(int aMs) {
  if (!FStarted) return true;
  if (std::this_thread::get_id() == FThreadId) return false;
  std::unique_lock<std::mutex> g(FLock);
  bool done = FCond.wait_for(g, std::chrono::milliseconds(aMs), [this] { return FFinished.load(); });
  if (done && !FreeOnTerminate && FThread.joinable()) FThread.join();
  return done;
}

namespace {
thread_local int tLowered = 0;
}

void TThread::LowerCurrentPriority(int aNice) {
  if (aNice <= 0) return;
  const id_t tid = id_t(::syscall(SYS_gettid));
  // -1 is also a valid nice value, so only errno tells a failure.
  errno = 0;
  const int now = ::getpriority(PRIO_PROCESS, tid);
  if (errno != 0) return;
  const int lowered = std::min(19, now + aNice);
  // Counts the real change: from 15, aNice 10 stops at 19 and adds 4.
  if (::setpriority(PRIO_PROCESS, tid, lowered) == 0 && lowered > now) tLowered += lowered - now;
}

int TThread::CurrentPriorityLowered() { return tLowered; }
