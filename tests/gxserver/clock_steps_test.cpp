// The wall clock put right while the server runs (an hour forward or back, as NTP or an operator
// does): silence, idle sessions, holds, commands in flight, delta-key batches and the waits of a
// synchronisation count on the monotonic reading, which does not step; only stamps move.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "gatrix_core_command.h"
#include "qvkHash.h"
#include "sync_fixture.h"
#include "uGatrixDeltaKeys.h"
#include "uGatrixSyncCommands.h"
#include "uPushZKTeco.h"

namespace {

constexpr qint64 cHour = 3600000;

// The terminal side alone, on a clock only the test moves.
class ClockStepsPush : public PushFixture {
protected:
  void SetUp() override {
    PushFixture::SetUp();
    ServerClock();
  }
};

// A session that sees a connected terminal, on a clock only the test moves.
class ClockSteps : public SessionSyncFixture {
protected:
  void SetUp() override {
    SetUpSession(true);
    // The core synchronises the terminals it chose (4098).
    FCore = FilteredSession(Clients(), FDevice, QStringLiteral("CORE"));
  }
  TGatrixClientPtr FCore;
};

// A terminal of the PUSH domain that has just been heard from and has finished its start-up.
TZKTecoPushDevice *HeardFrom(TZKTecoPushSDKDomain &aDomain, const QString &aSN) {
  TqvkCustomStrings lines;
  lines.Add(QStringLiteral("~SerialNumber=") + aSN);
  lines.Add(QStringLiteral("DeviceType=att"));
  const int i = aDomain.DeviceList()->UpdateFromStrings(&lines);
  if (i < 0) return nullptr;
  TZKTecoPushDevice *d = aDomain.DeviceList()->GetDevice(i);
  aDomain.DeviceList()->CheckInList(aSN);
  d->SetConnected(true);
  return d;
}

} // namespace

// Put forward, the clock makes no terminal silent (none runs its start-up again), not even one in
// the middle of an enrolment; put back, it keeps no silent terminal listed as connected.
TEST_F(ClockStepsPush, SilenceIsCountedOnTheMonotonicClock) {
  TZKTecoPushSDKDomain domain(FWorkers, Context());
  TZKTecoPushDevice *d = HeardFrom(domain, "STEP1");
  TZKTecoPushDevice *enrolling = HeardFrom(domain, "STEP2");
  ASSERT_TRUE(d && enrolling);
  enrolling->EnrollStart();
  TTestServerClock &clock = *FServerClock;
  clock.StepWallMs(cHour);
  clock.AdvanceMs(16000);
  domain.CheckDisconnect();
  EXPECT_TRUE(d->Connected()) << "16 s of silence, whatever the wall clock says";
  EXPECT_TRUE(enrolling->Connected());
  EXPECT_TRUE(enrolling->EnrollActive()) << "an enrolment of 16 s has not run out";

  domain.DeviceList()->CheckInList("STEP1");
  clock.StepWallMs(-2 * cHour);
  clock.AdvanceMs(120000);
  domain.CheckDisconnect();
  EXPECT_TRUE(d->Connected()) << "exactly 120 s is not yet silent";
  clock.AdvanceMs(15000);
  domain.CheckDisconnect();
  EXPECT_FALSE(d->Connected()) << "135 s of silence, though the wall clock is an hour behind the last request";
}

// A command in flight is given up after the command time-out of the monotonic clock: the wall
// clock put back does not hold every later command of the terminal for an hour, put forward it
// does not give the command up at once; a command someone waits for stays until that wait ends.
TEST_F(ClockStepsPush, ACommandInFlightTimesOutOnTheMonotonicClock) {
  TTestServerClock &clock = *FServerClock;
  TZKTecoPushDevice *d = Quiet("A1", "att");
  d->SetConnected(true);
  TZKTecoPushDeviceExchanger *e = d->Exchanger();
  d->CommandList()->SetCommandTimeout(60000);
  auto reboot = d->AddCommand("reboot", "REBOOT");
  d->AddCommand("info", "INFO");
  ASSERT_EQ(e->PollAnswer().Text, "C:reboot:REBOOT");
  clock.StepWallMs(cHour);
  clock.AdvanceMs(1000);
  EXPECT_EQ(e->PollAnswer().Text, "OK") << "sent a second ago";
  clock.StepWallMs(-2 * cHour);
  clock.AdvanceMs(59000);
  EXPECT_EQ(e->PollAnswer().Text, "C:info:INFO") << "no reply for 60 s";
  EXPECT_TRUE(reboot->TimedOut());

  // Someone waits 120 s for this one.
  e->ProcessCommandReply("ID=info&Return=0&CMD=INFO");
  auto waiter = TGXHiddenCallback::Create(d, 120000);
  auto awaited = d->AddCommand("enroll", "ENROLL_FP PIN=1", waiter->Callback());
  d->AddCommand("next", "INFO");
  ASSERT_EQ(e->PollAnswer().Text, "C:enroll:ENROLL_FP PIN=1");
  clock.StepWallMs(-cHour);
  clock.AdvanceMs(119000);
  EXPECT_EQ(e->PollAnswer().Text, "OK") << "its waiter waits on";
  clock.AdvanceMs(1000);
  EXPECT_EQ(e->PollAnswer().Text, "C:next:INFO") << "the wait has ended";
  EXPECT_TRUE(awaited->TimedOut());
}

// Idle sessions and holds: 300 s without a request and 3600 s of a hold, on the monotonic clock.
TEST_F(ClockSteps, SessionsAndHoldsEndOnTheMonotonicClock) {
  TTestServerClock &clock = *FServerClock;
  TGatrixClientPtr a = Session("A");
  TGatrixClientPtr b = Session("B");
  TZKTecoPushDevice *t = Terminal("SN2", "ZK-F18", "10.0.0.6", 8);
  Clients().UpdateDeviceList(t);
  ASSERT_EQ(Clients().AddExclusiveDevice(a.get(), t), 0);
  clock.StepWallMs(2 * cHour);
  clock.AdvanceMs(1000);
  Clients().RetireClients(300);
  EXPECT_TRUE(a->Connected()) << "a second without a request";
  EXPECT_EQ(Clients().ExclusiveCount(), 1);

  // Back by three hours: A keeps asking, B is silent; A's hold runs out after its hour.
  clock.StepWallMs(-3 * cHour);
  for (int i = 0; i < 35; ++i) {
    clock.AdvanceMs(100000);
    Session("A");
    Clients().RetireClients(300);
    if (i == 2) EXPECT_FALSE(b->Connected()) << "301 s without a request";
  }
  EXPECT_EQ(Clients().ExclusiveCount(), 1) << "3501 s of the hold";
  clock.AdvanceMs(100000);
  Session("A");
  Clients().RetireClients(300);
  EXPECT_EQ(Clients().ExclusiveCount(), 0) << "3601 s of the hold";
  EXPECT_TRUE(a->Connected());
}

// A delta-key batch goes 3000 ms after the last key of the monotonic clock.
TEST_F(ClockStepsPush, ADeltaKeyBatchWaitsOnTheMonotonicClock) {
  TTestServerClock &clock = *FServerClock;
  TGXQueueList queue(clock);
  queue.Add(TGXQueueItem{QStringLiteral("1"), nullptr});
  clock.StepWallMs(cHour);
  EXPECT_FALSE(queue.NeedSend()) << "the key came just now";
  clock.AdvanceMs(3001);
  EXPECT_TRUE(queue.NeedSend());
  queue.Clone();
  queue.Add(TGXQueueItem{QStringLiteral("2"), nullptr});
  clock.StepWallMs(-2 * cHour);
  clock.AdvanceMs(3001);
  EXPECT_TRUE(queue.NeedSend()) << "3001 ms after the key, an hour before it by the wall clock";
}

// The wall clock put forward by two hours while a full synchronisation waits for the terminal's
// answer, after the terminal has fetched its clearing: the synchronisation goes on and writes
// every key, instead of ending with 62 / -1 and leaving the terminal empty.
TEST_F(ClockSteps, AFullSynchronisationOutlivesTheWallClockPutForward) {
  TTestServerClock &clock = *FServerClock;
  std::atomic<bool> hold{true};
  TScriptTerminal terminal(FDevice, {}, [&](const QString &aID) { return hold && aID.startsWith("SNC_USER"); });
  const std::thread::id syncThread = std::this_thread::get_id();
  std::atomic<bool> stepped{false};
  std::thread stepper([&] {
    // Once the users are queued (the clearing answered), the clock is put forward and the
    // synchronisation's wait has looked at it a few times before the terminal answers.
    const bool queued = Eventually([&] {
      if (!terminal.IDs().contains("cleardt")) return false;
      for (const auto &item : FDevice->CommandList()->Items())
        if (item->CommandID().startsWith("SNC_USER")) return true;
      return false;
    }, 60000);
    if (queued) {
      clock.Watch(syncThread);
      clock.StepWallMs(2 * cHour);
      stepped = Eventually([&] { return clock.WatchedReads() >= 5; }, 60000);
    }
    hold = false;
  });
  const QString keys = "ID,Owner,Enabled,level,Start,Finish,AC,Passw,Card,sh1,sh2,sh3,FingerHash\r\n"
                       "21,Key21,1,0,01.02.2024,31.12.2024,129,,,,,,0\r\n"
                       "22,Key22,1,0,01.02.2024,31.12.2024,129,,,,,,0";
  TReceive r(88, Token(FDevice), keys.toUtf8());
  const bool done = GXSync::CoreSyncKeysDiff(*FCore, r.Cmd, false);
  stepper.join();
  ASSERT_TRUE(stepped) << "the synchronisation did not wait for the users' answer";
  EXPECT_TRUE(done);
  const QStringList events = EventTexts(*FCore);
  EXPECT_EQ(EventsOf(events, 62), QStringList({QString("{\"CommandID\":62,\"DeviceID\":%1,\"Result\":0,\"Param\":0}")
                                                   .arg(Token(FDevice))}))
      << events.join('\n').toStdString();
  EXPECT_EQ(Rows(FDevice, "SELECT Pin FROM USER ORDER BY Pin"), QStringList({"Pin=21", "Pin=22"}));
}
