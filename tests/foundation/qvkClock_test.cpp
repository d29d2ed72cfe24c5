#include "qvkClock.h"

#include <gtest/gtest.h>

TEST(qvkClock, ManualClockMovesBothReadingsOnlyWhenTold) {
  TqvkManualClock clock(45000.0);
  const auto ns = clock.MonotonicNs();
  EXPECT_EQ(clock.MonotonicNs(), ns);
  EXPECT_EQ(clock.WallNow(), 45000.0);
  clock.AdvanceMs(1500);
  EXPECT_EQ(clock.MonotonicNs() - ns, 1500LL * 1000000);
  EXPECT_EQ(clock.MonotonicMs(), ns / 1000000 + 1500);
  EXPECT_EQ(MilliSecondsBetween(45000.0, clock.WallNow()), 1500);
  EXPECT_EQ(clock.Monotonic().time_since_epoch(), std::chrono::nanoseconds(ns + 1500LL * 1000000));
}

TEST(qvkClock, ManualClockNeverStepsBackAndSetsWallAlone) {
  TqvkManualClock clock;
  const auto ns = clock.MonotonicNs();
  clock.AdvanceNs(-5);
  clock.AdvanceNs(0);
  EXPECT_EQ(clock.MonotonicNs(), ns);
  clock.SetWall(40000.5);
  EXPECT_EQ(clock.WallNow(), 40000.5);
  EXPECT_EQ(clock.MonotonicNs(), ns);
  clock.StepWallMs(-3600000);
  EXPECT_EQ(MilliSecondsBetween(clock.WallNow(), 40000.5), 3600000);
  clock.StepWallMs(7200000);
  EXPECT_EQ(MilliSecondsBetween(40000.5, clock.WallNow()), 3600000);
  EXPECT_EQ(clock.MonotonicNs(), ns);
}

TEST(qvkClock, SystemClockIsSteadyAndFollowsTheWallSeam) {
  TqvkClock &clock = TqvkClock::System();
  const auto a = clock.MonotonicNs();
  const auto b = clock.MonotonicNs();
  EXPECT_LE(a, b);
  const auto steady = std::chrono::steady_clock::now().time_since_epoch();
  EXPECT_LE(std::chrono::nanoseconds(b), steady);
  TManualClock wall(44000.25);
  EXPECT_EQ(clock.WallNow(), 44000.25);
}

// A sleep on the system clock lets at least that much time go by; on a manual clock it moves both
// readings on at once, and a sleep of nothing or less does nothing.
TEST(qvkClock, SleepPassesTheTimeOfEachClock) {
  TqvkClock &system = TqvkClock::System();
  const auto before = system.MonotonicMs();
  system.SleepMs(30);
  EXPECT_GE(system.MonotonicMs() - before, 30);
  TqvkManualClock manual(45000.0);
  const auto start = manual.MonotonicMs();
  manual.SleepMs(1500);
  EXPECT_EQ(manual.MonotonicMs() - start, 1500);
  EXPECT_EQ(MilliSecondsBetween(45000.0, manual.WallNow()), 1500);
  manual.SleepMs(0);
  manual.SleepMs(-20);
  EXPECT_EQ(manual.MonotonicMs() - start, 1500);
}

// A kernel wait toward a deadline lasts what is left on the system clock (bounded by the caller's
// look), and on a manual clock at most one manual look, so that a test's move is seen.
TEST(qvkClock, SliceOfAKernelWaitFollowsTheClock) {
  const std::int64_t look = TqvkClock::cManualLookNs;
  struct TCase {
    std::int64_t Left, Look, System, Manual;
  } cases[] = {
      {5000000000, 0, 5000000000, look},        // long waits: whole on the system clock, sliced on a manual one
      {5000000000, 50000000, 50000000, look},   // the caller's look bounds both
      {5000000000, 7000000, 7000000, 7000000},  // a look shorter than the manual one
      {look - 1, 0, look - 1, look - 1},        // less left than a look
      {1, 50000000, 1, 1},
      {0, 0, 0, 0},
      {-30, 50000000, 0, 0},                    // past its deadline: no wait
  };
  TqvkManualClock manual;
  for (const TCase &c : cases) {
    EXPECT_EQ(TqvkClock::System().SliceNs(c.Left, c.Look), c.System) << c.Left << " " << c.Look;
    EXPECT_EQ(manual.SliceNs(c.Left, c.Look), c.Manual) << c.Left << " " << c.Look;
  }
}
