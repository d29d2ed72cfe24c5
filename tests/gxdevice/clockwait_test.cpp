#include <gtest/gtest.h>

#include <stdexcept>

#include "BIOClassesUnt.h"
#include "ZKTecoDeviceUnt_Models.h"
#include "gxdevice_fixture.h"
#include "qvkClock.h"
#include "uClockWait.h"

// The whole time passes on the clock it is handed, in steps that each let the caller's events run;
// under a manual clock no real time goes by.
TEST(ClockWait, TheWholeTimePassesOnTheClockInSteps) {
  struct TCase {
    int Ms;
    qint64 Passed;
  } cases[] = {{500, 500}, {7, 7}, {1, 1}, {0, 0}, {-30, 0}};
  for (const TCase &c : cases) {
    TqvkManualClock clock;
    const qint64 start = clock.MonotonicMs();
    int between = 0;
    EXPECT_TRUE(ClockWait(clock, c.Ms, {}, [&between] { ++between; })) << c.Ms;
    EXPECT_EQ(clock.MonotonicMs() - start, c.Passed) << c.Ms;
    // Steps of at most 5 ms, each after a turn of the events.
    EXPECT_EQ(between, int((c.Passed + 4) / 5)) << c.Ms;
  }
}

// Started part-way into a millisecond, with sleeps that come back early (as a real sleep may), the
// wait still lasts its whole time: counting in whole milliseconds would end it short.
TEST(ClockWait, AWaitStartedMidMillisecondLastsItsWholeTime) {
  struct TEarlyClock : TqvkManualClock {
    void SleepMs(std::int64_t) override { AdvanceNs(300000); }
  };
  for (const int ms : {1, 2, 1000}) {
    TEarlyClock clock;
    clock.AdvanceNs(900000);
    const std::int64_t start = clock.MonotonicNs();
    EXPECT_TRUE(ClockWait(clock, ms, {}));
    EXPECT_GE(clock.MonotonicNs() - start, std::int64_t(ms) * 1000000) << ms;
  }
}

// A cancel ends the wait before its next step; one there from the start lets no time pass.
TEST(ClockWait, ACancelEndsTheWaitAtTheNextStep) {
  TqvkManualClock clock;
  const qint64 start = clock.MonotonicMs();
  EXPECT_FALSE(ClockWait(clock, 1000, [] { return true; }));
  EXPECT_EQ(clock.MonotonicMs(), start);
  int asked = 0;
  EXPECT_FALSE(ClockWait(clock, 1000, [&asked] { return ++asked > 3; }));
  EXPECT_EQ(clock.MonotonicMs() - start, 15);
  // A cancel that never comes: the whole time.
  EXPECT_TRUE(ClockWait(clock, 20, [] { return false; }));
  EXPECT_EQ(clock.MonotonicMs() - start, 35);
}

// On the system clock the wait lasts at least its time.
TEST(ClockWait, TheSystemClockWaitsAtLeastTheTime) {
  TqvkClock &clock = TqvkClock::System();
  const qint64 start = clock.MonotonicMs();
  EXPECT_TRUE(ClockWait(clock, 40));
  EXPECT_GE(clock.MonotonicMs() - start, 40);
}

// A device's fixed pause runs on its clock, and an abort of its exchanges ends it. A device read
// before its maker handed it a clock says so instead of reading the system's.
TEST(ClockWait, ADevicePausesOnItsClockUntilItsExchangesAreAborted) {
  TqvkManualClock clock;
  TBIODevice d(1, 4370, QStringLiteral("127.0.0.1"), tpStandalone);
  EXPECT_FALSE(d.HasClock());
  EXPECT_THROW(d.Clock(), std::logic_error);
  EXPECT_THROW(d.Pause(10), std::logic_error);
  d.SetClock(clock);
  const qint64 start = clock.MonotonicMs();
  EXPECT_TRUE(d.Pause(1500));
  EXPECT_EQ(clock.MonotonicMs() - start, 1500);
  d.AbortExchanges();
  EXPECT_FALSE(d.Pause(1500));
  EXPECT_EQ(clock.MonotonicMs() - start, 1500);
  d.ResumeExchanges();
  // A copy reads the same clock.
  const std::unique_ptr<TBIODevice> copy = d.Clone(&d, false);
  ASSERT_TRUE(copy);
  EXPECT_EQ(&copy->Clock(), &clock);
}

// A copy of a terminal (what a background read works on) hands the clock on to its own transport:
// the copy's exchanges, pauses and stamps read the clock the original was handed, not none.
TEST(ClockWait, ACopyOfATerminalHandsItsClockToItsTransport) {
  TqvkManualClock clock;
  TZKDeviceSF10 d;
  d.SetProtocol(tpStandalone);
  d.SetClock(clock);
  ASSERT_TRUE(d.Transport());
  const std::unique_ptr<TBIODevice> copy = d.Clone(&d, false);
  auto *zk = qobject_cast<TZKDevice *>(copy.get());
  ASSERT_TRUE(zk && zk->Transport());
  EXPECT_EQ(&zk->Clock(), &clock);
  EXPECT_EQ(&zk->Transport()->Clock(), &clock);
}
