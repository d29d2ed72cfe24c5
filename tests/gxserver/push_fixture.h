#pragma once
// A program folder in a temporary directory, a clock that moves only when told, and the
// database workers of the test.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <atomic>
#include <memory>
#include <thread>

#include "datetime.h"
#include "qvkSQLiteWorkers.h"
#include "uGXServerConstants.h"
#include "uPushZKTecoDevice.h"
#include "uPushZKTecoExchanger.h"

// A clock that moves only when the test says so (both readings, or the wall alone: a wall clock
// put right), which can also count the monotonic readings one thread takes from a moment on (a
// wait that has taken its start).
class TTestServerClock : public TqvkManualClock {
public:
  using TqvkManualClock::TqvkManualClock;
  std::int64_t MonotonicNs() const override {
    if (FWatching.load() && std::this_thread::get_id() == FWatched) FWatchedReads.fetch_add(1);
    return TqvkManualClock::MonotonicNs();
  }
  void Watch(std::thread::id aThread) {
    FWatching = false;
    FWatched = aThread;
    FWatchedReads = 0;
    FWatching = true;
  }
  int WatchedReads() const { return FWatchedReads.load(); }

private:
  std::atomic<bool> FWatching{false};
  std::thread::id FWatched;
  mutable std::atomic<int> FWatchedReads{0};
};

class PushFixture : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(FDir.isValid());
    FSavedExe = GetExeFileName();
    SetExeFileName(FDir.path() + QStringLiteral("/gxserver"));
    FClock = std::make_unique<TManualClock>(EncodeDateTime(2024, 1, 1, 10, 0, 0, 0));
  }
  void TearDown() override {
    FList.reset();
    FClock.reset();
    SetExeFileName(FSavedExe);
  }

  // The server values the test's parts share: FConfig as it is when first asked for.
  const TGXServerContextPtr &Context() {
    if (!FContext) FContext = std::make_shared<TGXServerContext>(FConfig, FServerClock ? *FServerClock : TqvkClock::System());
    return FContext;
  }
  // The parts' waits and time-outs run on a clock of their own that only the test moves (both
  // readings): called before the test's first terminal.
  TTestServerClock &ServerClock() {
    EXPECT_FALSE(FContext) << "the clock is fixed once the parts are made";
    if (!FServerClock) FServerClock = std::make_unique<TTestServerClock>(Now());
    return *FServerClock;
  }
  // Every wait for a terminal is capped at aMs: called before the test's first terminal.
  void CapWaits(int aMs) {
    ASSERT_FALSE(FContext) << "the values are fixed once the parts are made";
    FConfig.ClientMaxWaitTime = aMs;
  }
  TZKTecoPushDeviceList &List() {
    if (!FList) FList = std::make_unique<TZKTecoPushDeviceList>(FWorkers, Context());
    return *FList;
  }
  // Registers a terminal as its "/cdata" query or options answer would.
  TZKTecoPushDevice *Register(const QString &aSN, const QString &aType, const QString &aName = QStringLiteral("X")) {
    TqvkCustomStrings lines;
    lines.Add(QStringLiteral("~SerialNumber=") + aSN);
    lines.Add(QStringLiteral("DeviceType=") + aType);
    lines.Add(QStringLiteral("~DeviceName=") + aName);
    const int i = List().UpdateFromStrings(&lines);
    return i < 0 ? nullptr : List().GetDevice(i);
  }
  // A registered terminal with an empty queue.
  TZKTecoPushDevice *Quiet(const QString &aSN, const QString &aType) {
    TZKTecoPushDevice *d = Register(aSN, aType);
    if (d && d->CommandList()) d->CommandList()->Clear();
    return d;
  }

  QTemporaryDir FDir;
  QString FSavedExe;
  std::unique_ptr<TManualClock> FClock;
  // Before every database of the test: it outlives them.
  TqvkSQLiteWorkers FWorkers{TqvkClock::System()};
  TGXServerConfig FConfig;
  std::unique_ptr<TTestServerClock> FServerClock;
  // Kept until the fixture goes: sessions of derived fixtures, and their runs, outlive TearDown.
  TGXServerContextPtr FContext;
  std::unique_ptr<TZKTecoPushDeviceList> FList;
};
