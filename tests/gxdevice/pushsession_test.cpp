// The device-server link without a window: the local server started and stopped only through
// the OS seam and only when it is this link's own, the watchdog that starts one only on this
// machine, and the dispatcher that tells the state once and waits while the device is busy.
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <thread>

#include <gtest/gtest.h>

#include "countingclock.h"
#include "uBIOPushGXServerConnection.h"
#include "uGXProgSettings.h"
#include "uPushServerSession.h"
#include "zkem_fixture.h"

namespace {

class PushSession : public ::testing::Test {
protected:
  void SetUp() override {
    EnsureCoreApp();
    // The server program the link starts: a file that may be run (the OS seam starts nothing).
    QFile program(Exe() + QStringLiteral("gxserver"));
    ASSERT_TRUE(program.open(QIODevice::WriteOnly));
    program.write("#!/bin/sh\n");
    program.close();
    program.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    FOS.LocalIPList = [] { return QStringList{QStringLiteral("10.0.0.5")}; };
    FOS.ProcessCount = [this](const QString &) { return FRunning ? 1 : 0; };
    FOS.StartProcess = [this](const QString &aProgram, const QStringList &aArgs, const QString &aFolder, qint64 &vPid) {
      FStarted << aProgram + QLatin1Char(' ') + aArgs.join(QLatin1Char(' ')) + QStringLiteral(" in ") + aFolder;
      FRunning = true;
      vPid = 4242;
      return true;
    };
    FOS.ProcessAlive = [this](qint64 aPid) { return aPid == 4242 && FRunning; };
    FOS.KillProcess = [this](qint64 aPid) {
      FKilled << aPid;
      FRunning = false;
      return true;
    };
    FOS.Ping = [](const QString &, int) { return false; };
  }

  QString Exe() const { return FDir.path() + QLatin1Char('/'); }
  std::unique_ptr<TPushServerSession> Make(const QByteArray &aIni = QByteArray(), TqvkClock &aClock = TqvkClock::System()) {
    QFile ini(TGXProgSettings::FileIn(Exe()));
    if (!aIni.isEmpty() && ini.open(QIODevice::WriteOnly)) ini.write(aIni);
    ini.close();
    FSettings = std::make_unique<TGXProgSettings>(TGXProgSettings::FileIn(Exe()));
    auto s = std::make_unique<TPushServerSession>(*FSettings, Exe(), aClock, FOS);
    s->StartWaitMs = 0;
    s->KillWaitMs = 200;
    s->SetRequestTimeoutMs(300);
    // Nothing answers there: the stop's request fails at once.
    SetAddress(*s, QStringLiteral("http://10.0.0.5:1"));
    s->SetHost(&FHost);
    QObject::connect(s.get(), &TPushServerSession::LogLine, [this](const QString &aLine) { FLog << aLine; });
    return s;
  }
  static void SetAddress(TPushServerSession &aSession, const QString &aAddress) {
    TGXProgPushSettings settings = aSession.Applied();
    settings.Address = aAddress;
    aSession.Apply(settings);
  }

  // Answers the questions as the test says; tells nothing, runs the requests at once.
  struct THost : TPushSessionHost {
    std::function<bool(const QString &)> Answer = [](const QString &) { return true; };
    bool Ask(const QString &aText) override { return Answer(aText); }
    void TellError(const QString &) override {}
    void RunWork(const QString &, const std::function<void()> &aWork, const std::function<void()> &, bool) override {
      aWork();
    }
  };

  THost FHost;
  QTemporaryDir FDir;
  TPushServerOS FOS = TPushServerOS::System();
  std::unique_ptr<TGXProgSettings> FSettings;
  bool FRunning = false;
  QStringList FStarted, FLog;
  QList<qint64> FKilled;
};

} // namespace

// The server of this machine is started with the settings' command line, once; it is stopped by
// its id after the grace time, and only after the question was answered yes.
TEST_F(PushSession, StartsAndStopsOnlyItsOwnLocalServer) {
  auto s = Make("[PUSH]\r\nParams=-tray [pl=%s,ip=%s,pt=%s]\r\nCloseIfNotRespondingLater=1\r\n");
  const TAddress a = TBIOAPIPushClient::parseURL(QStringLiteral("http://10.0.0.5:8099"));
  EXPECT_TRUE(s->IsLocalHost(QStringLiteral("http://10.0.0.5:8099")));
  EXPECT_FALSE(s->IsLocalHost(QStringLiteral("http://10.0.0.6:8099")));
  ASSERT_TRUE(s->EnsureLocalServer(a));
  EXPECT_EQ(FStarted, QStringList{Exe() + QStringLiteral("gxserver -tray [pl=http,ip=10.0.0.5,pt=8099] in ") + Exe()});
  EXPECT_EQ(s->ServerPid(), 4242);
  EXPECT_TRUE(s->GXServerDie());
  EXPECT_EQ(s->KillIfNotRespondingLater(), 1000);
  // Running already: none is started.
  ASSERT_TRUE(s->EnsureLocalServer(a));
  EXPECT_EQ(FStarted.size(), 1);

  // Declined: it runs on.
  FHost.Answer = [](const QString &) { return false; };
  EXPECT_FALSE(s->StopServer(true));
  EXPECT_TRUE(FKilled.isEmpty());
  FHost.Answer = [](const QString &aText) { return aText == QStringLiteral("Завершить работу сервера?"); };
  EXPECT_TRUE(s->StopServer(true));
  EXPECT_EQ(FKilled, QList<qint64>{4242});
  EXPECT_EQ(s->ServerPid(), 0);
  EXPECT_FALSE(s->GXServerDie());
  // A server the link did not start is never stopped.
  FRunning = true;
  EXPECT_TRUE(s->StopServer(true));
  s.reset();
  EXPECT_EQ(FKilled.size(), 1);
}

// The watchdog starts a server only for an address of this machine, and only while the setting
// asks for it.
TEST_F(PushSession, WatchdogStartsAServerOnlyOnThisMachine) {
  auto s = Make();
  s->WatchdogTick();
  EXPECT_TRUE(FStarted.isEmpty());
  s->StartWatchdog(true);
  EXPECT_TRUE(s->Watchdog()->isActive());
  SetAddress(*s, QStringLiteral("http://10.0.0.6:8099"));
  s->WatchdogTick();
  EXPECT_TRUE(FStarted.isEmpty());
  SetAddress(*s, QStringLiteral("http://10.0.0.5:8099"));
  s->WatchdogTick();
  EXPECT_EQ(FStarted.size(), 1);
  EXPECT_TRUE(s->Watchdog()->isActive());
  EXPECT_EQ(s->PushServerState(), TPushServerState::Unknown);
  FRunning = false; // it ended on its own: the link lets it be
  s.reset();
  EXPECT_TRUE(FKilled.isEmpty());
}

// The state is told once a change; while the device is busy nothing is dispatched; a lost server
// tells every device lost.
TEST_F(PushSession, DispatcherTellsChangesOnceAndWaitsForTheDevice) {
  auto s = Make();
  QList<QPair<int, int>> actions;
  QObject::connect(s.get(), &TPushServerSession::TerminalStatusChanged,
                   [&actions](int aToken, TPushTerminalStatus aStatus) { actions << qMakePair(aToken, int(aStatus)); });
  bool busy = true;
  s->DeviceBusy = [&busy] { return busy; };
  s->Queue(TPushServerState::Unreachable);
  s->Queue(TPushServerState::Unreachable);
  s->DispatchOne();
  EXPECT_EQ(s->QueuedEvents(), 2);
  busy = false;
  s->DispatchOne();
  s->DispatchOne();
  EXPECT_EQ(s->QueuedEvents(), 0);
  EXPECT_EQ(s->PushServerState(), TPushServerState::Unreachable);
  EXPECT_EQ(actions, (QList<QPair<int, int>>{{0, int(TPushTerminalStatus::Lost)}}));
  EXPECT_EQ(FLog.count(QStringLiteral("1@GXServer отключен")), 1);
  EXPECT_FALSE(s->RefreshDeviceList());
  s->Disconnect(QStringLiteral("http://10.0.0.5:8099"));
  EXPECT_EQ(actions.size(), 2);
  EXPECT_TRUE(FLog.contains(QStringLiteral("1@Соединение с GXServer (http://10.0.0.5:8099) прервано")));
  EXPECT_FALSE(s->Receiving());
}

// What the poll read reaches the session on its own thread, in order, typed; what a poll that was
// stopped still had on its way is dropped.
TEST_F(PushSession, WhatAStoppedPollHadOnItsWayIsDropped) {
  auto s = Make();
  // The poll waits its longest before it asks: the test hands it what it read.
  TGXProgPushSettings settings = s->Applied();
  settings.PollInterval = TGXProgPushSettings::cGreatestPollInterval;
  s->Apply(settings);
  s->Connect(QStringLiteral("http://127.0.0.1:1"));
  const quint64 poll = s->PollNumber();
  const TPushPollItems read{TPushServerState::Reachable,
                            TPushServerEvent{3000, 0, QStringLiteral("Привет"), QStringLiteral("a=b")}};
  std::thread([&] { emit s->Polled(poll, read); }).join();
  // Queued to the session's thread: there once its events are processed.
  EXPECT_EQ(s->QueuedEvents(), 0);
  ASSERT_TRUE(WaitFor([&] { return s->QueuedEvents() == 2; }, 30000));
  s->Disconnect(QStringLiteral("http://127.0.0.1:1"));
  EXPECT_EQ(s->QueuedEvents(), 0);
  std::thread([&] { emit s->Polled(poll, read); }).join();
  WaitFor([] { return false; }, 50);
  EXPECT_EQ(s->QueuedEvents(), 0);

  // A new connection takes what its own poll reads, in order.
  s->Connect(QStringLiteral("http://127.0.0.1:1"));
  ASSERT_NE(s->PollNumber(), poll);
  std::thread([&] { emit s->Polled(s->PollNumber(), read); }).join();
  ASSERT_TRUE(WaitFor([&] { return s->QueuedEvents() == 2; }, 30000));
  FLog.clear();
  ASSERT_TRUE(s->DispatchOne());
  EXPECT_EQ(s->PushServerState(), TPushServerState::Reachable);
  ASSERT_TRUE(s->DispatchOne());
  EXPECT_EQ(FLog.last(), QStringLiteral("1@Сообщение: Привет"));
  s->CancelReceive();
}

// The poll asks the server once its interval has gone by on the session's clock: neither sooner
// nor later (its first answer, here none, tells the server's state). The server is on another
// machine, so that the watchdog reads no clock meanwhile.
TEST_F(PushSession, ThePollAsksAfterItsIntervalOnTheClock) {
  TCountingClock clock;
  auto s = Make(QByteArray(), clock);
  TGXProgPushSettings settings = s->Applied();
  settings.PollInterval = 2000;
  s->Apply(settings);
  ASSERT_EQ(s->PushServerState(), TPushServerState::Unknown);
  const auto told = [&] { return s->QueuedEvents() > 0 || s->PushServerState() != TPushServerState::Unknown; };
  const int before = clock.Reads.load();
  s->Connect(QStringLiteral("http://10.0.0.7:1"));
  // Its deadline taken and its first look made.
  ASSERT_TRUE(WaitFor([&] { return clock.Reads.load() >= before + 2; }));
  clock.AdvanceMs(1999);
  const int seen = clock.Reads.load();
  ASSERT_TRUE(WaitFor([&] { return clock.Reads.load() >= seen + 2; }));
  EXPECT_FALSE(told()) << "asked before its time";
  clock.AdvanceMs(1);
  EXPECT_TRUE(WaitFor(told, 30000));
  s->CancelReceive();
}
