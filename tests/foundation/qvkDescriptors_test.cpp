#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "qvkClock.h"
#include "qvkDescriptors.h"
#include "serverrun.h"

namespace {

// Leaves the process-wide budget off and its counts where they were.
struct TBudget {
  qint64 Sockets = 0, Databases = 0;
  TBudget() { TqvkDescriptorBudget::Setup(0, 0, 0); }
  ~TBudget() {
    for (; Sockets > 0; --Sockets) TqvkDescriptorBudget::SocketReleased();
    for (; Databases > 0; --Databases) TqvkDescriptorBudget::DatabaseClosed();
    TqvkDescriptorBudget::Setup(0, 0, 0);
  }
  void TakeSockets(int n) {
    for (int i = 0; i < n; ++i, ++Sockets) TqvkDescriptorBudget::SocketTaken();
  }
};

} // namespace

TEST(DescriptorBudget, OffLimitsNothing) {
  TBudget b;
  EXPECT_FALSE(TqvkDescriptorBudget::Enabled());
  b.TakeSockets(100000);
  EXPECT_TRUE(TqvkDescriptorBudget::RoomForSocket());
  EXPECT_TRUE(TqvkDescriptorBudget::DatabaseOpening(TqvkClock::System(), 0));
  ++b.Databases;
}

TEST(DescriptorBudget, SocketsTakeWhatTheOpenDatabasesLeaveLessTheReserve) {
  TBudget b;
  const qint64 base = TqvkDescriptorBudget::Sockets() + 3 * TqvkDescriptorBudget::Databases();
  // 100 descriptors beyond what is counted already, 10 of them kept by the sockets.
  TqvkDescriptorBudget::Setup(base + 100, 10, 4);
  ASSERT_TRUE(TqvkDescriptorBudget::DatabaseOpening(TqvkClock::System(), 0)); // three of them
  ++b.Databases;
  b.TakeSockets(86);
  EXPECT_TRUE(TqvkDescriptorBudget::RoomForSocket()); // 86 + 3 + 1 + 10 = 100
  b.TakeSockets(1);
  EXPECT_FALSE(TqvkDescriptorBudget::RoomForSocket());
  // A database closing gives its three back.
  TqvkDescriptorBudget::DatabaseClosed();
  --b.Databases;
  EXPECT_TRUE(TqvkDescriptorBudget::RoomForSocket());
  b.TakeSockets(2);
  EXPECT_TRUE(TqvkDescriptorBudget::RoomForSocket());
  b.TakeSockets(1);
  EXPECT_FALSE(TqvkDescriptorBudget::RoomForSocket());
}

TEST(DescriptorBudget, AnOpeningDatabaseWaitsForSocketsToEndAndGivesUpAtItsTime) {
  TBudget b;
  const qint64 base = TqvkDescriptorBudget::Sockets() + 3 * TqvkDescriptorBudget::Databases();
  TqvkDescriptorBudget::Setup(base + 100, 10, 4);
  // 93 sockets leave a database exactly its three (93 + 3 + 4 = 100): no wait.
  b.TakeSockets(93);
  ASSERT_TRUE(TqvkDescriptorBudget::DatabaseOpening(TqvkClock::System(), 0));
  ++b.Databases;
  // One more of each: the second database waits until a socket goes.
  b.TakeSockets(1);
  const qint64 counted = TqvkDescriptorBudget::Databases();
  std::atomic<int> result{-1};
  std::thread opener([&] { result = TqvkDescriptorBudget::DatabaseOpening(TqvkClock::System(), 60000) ? 1 : 0; });
  ++b.Databases;
  // Counted before it has room: no socket may take its descriptors meanwhile.
  ASSERT_TRUE(serverrun::WaitUntil([&] { return TqvkDescriptorBudget::Databases() == counted + 1; }));
  EXPECT_FALSE(TqvkDescriptorBudget::RoomForSocket());
  EXPECT_EQ(result.load(), -1);
  // 94 sockets and two databases: four sockets must go.
  for (int i = 0; i < 3; ++i, --b.Sockets) TqvkDescriptorBudget::SocketReleased();
  EXPECT_EQ(result.load(), -1); // still one too many
  TqvkDescriptorBudget::SocketReleased();
  --b.Sockets;
  ASSERT_TRUE(serverrun::WaitUntil([&] { return result.load() != -1; }));
  EXPECT_EQ(result.load(), 1);
  opener.join();
  // Without room when its time is up: false, and still counted until it is closed.
  b.TakeSockets(1);
  EXPECT_FALSE(TqvkDescriptorBudget::DatabaseOpening(TqvkClock::System(), 0));
  ++b.Databases;
  EXPECT_EQ(TqvkDescriptorBudget::Databases(), counted + 2);
}

// The opening's wait counts its time on the clock it is handed: a moment short of its time it still
// waits (and keeps asking for help), at its time it gives up.
TEST(DescriptorBudget, AnOpeningDatabaseGivesUpAtItsTimeOnTheClock) {
  TBudget b;
  TqvkManualClock clock;
  const qint64 base = TqvkDescriptorBudget::Sockets() + 3 * TqvkDescriptorBudget::Databases();
  TqvkDescriptorBudget::Setup(base + 100, 10, 4);
  b.TakeSockets(94); // 94 + 3 + 4 > 100: no room
  std::atomic<int> result{-1}, helps{0};
  std::thread opener([&] {
    result = TqvkDescriptorBudget::DatabaseOpening(clock, 1000, [&] { return ++helps, false; }) ? 1 : 0;
  });
  ++b.Databases;
  ASSERT_TRUE(serverrun::WaitUntil([&] { return helps.load() > 0; }));
  clock.AdvanceMs(999);
  // Two more looks: at least one of them after the clock moved.
  const int seen = helps.load();
  ASSERT_TRUE(serverrun::WaitUntil([&] { return helps.load() >= seen + 2 || result.load() != -1; }));
  EXPECT_EQ(result.load(), -1);
  clock.AdvanceMs(1);
  ASSERT_TRUE(serverrun::WaitUntil([&] { return result.load() != -1; }));
  EXPECT_EQ(result.load(), 0);
  opener.join();
}

// The reserves fit the limit: fixed with a large one, in proportion (never below the files the
// process holds) with a small one; a limit that leaves no connection or no terminal database
// allows nothing.
TEST(DescriptorBudget, ReservesFitTheLimit) {
  struct TCase {
    qint64 Limit, Open;
    qint64 SocketReserve, OwnReserve, Connections, Databases;
    bool Allows;
  } cases[] = {
      {65536, 10, 256, 64, 65536 - 256 - 6, (65536 - 64 - 7) / 3, true},
      {1024, 10, 256, 64, 1024 - 256 - 6, (1024 - 64 - 7) / 3, true},
      {256, 10, 64, 32, 256 - 64 - 6, (256 - 32 - 7) / 3, true},
      {256, 100, 116, 116, 256 - 116 - 6, (256 - 116 - 7) / 3, true},
      // The least that allows one of each with 10 files open, and one less.
      {36, 10, 26, 26, 4, 1, true},
      {35, 10, 26, 26, 3, 0, false},
      {32, 10, 26, 26, 0, 0, false},
      {0, 10, 26, 26, -32, -11, false},
  };
  for (const TCase &c : cases) {
    const TqvkDescriptorBudget::TFit f = TqvkDescriptorBudget::Fit(c.Limit, c.Open, 2);
    EXPECT_EQ(f.SocketReserve, c.SocketReserve) << c.Limit << "/" << c.Open;
    EXPECT_EQ(f.OwnReserve, c.OwnReserve) << c.Limit << "/" << c.Open;
    EXPECT_EQ(f.Connections, c.Connections) << c.Limit << "/" << c.Open;
    EXPECT_EQ(f.Databases, c.Databases) << c.Limit << "/" << c.Open;
    EXPECT_EQ(f.AllowsService(), c.Allows) << c.Limit << "/" << c.Open;
  }
  EXPECT_GT(TqvkDescriptorBudget::OpenNow(), 2);
}
