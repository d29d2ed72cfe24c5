// Reply waiters: outcomes, time-outs, late replies, shutdown, and the option reads built on them.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "gatrix_fixture.h"
#include "uGXHiddenCallback.h"
#include "uGatrixSyncPackages.h"
#include "uGXZKTecoPushSDKSQLite.h"
#include "serverrun.h"

namespace {

using TReplies = QList<std::pair<QString, int>>; // CMD, Return per line (empty CMD: no reply)

TZKTecoPushDeviceCommandItemPtr Answer(TZKTecoPushDeviceCommandList &q, const TZKTecoPushDeviceCommandCallback &aCallback,
                                       const QString &aLines, const TReplies &aReplies) {
  TZKTecoPushDeviceCommandItemPtr item = q.AddCommand("id", aLines, aCallback);
  for (int j = 0; j < aReplies.size(); ++j)
    if (!aReplies[j].first.isEmpty())
      item->SetCommandReply(j, std::make_unique<TZKTecoPushDeviceCommandReply>("id", aReplies[j].first, aReplies[j].second));
  return item;
}


} // namespace

TEST(GXHiddenCallback, OutcomeIsTheLastNegativeReturn) {
  // A terminal of no list, before the queues that hold its waiters: their waits run on real time.
  TZKTecoPushDevice alone(TqvkClock::System());
  struct TCase {
    TReplies Replies;
    int Return;
  } cases[] = {{{{"A", 0}, {"B", -1002}, {"C", 0}}, -1002},
               {{{"A", -5}, {"B", -3}, {"C", 0}}, -3},
               {{{"A", 0}, {"B", 0}, {"C", 0}}, 0},
               {{{"", 0}, {"B", 0}, {"", 0}}, 0}};
  for (const TCase &c : cases) {
    TZKTecoPushDeviceCommandList q;
    auto w = TGXHiddenCallback::Create(&alone, QStringList{"start"}, 1000);
    Answer(q, w->Callback(), "A\nB\nC", c.Replies)->DoCallback(nullptr, nullptr);
    EXPECT_TRUE(w->WaitReply());
    EXPECT_FALSE(w->IsTimeout());
    EXPECT_EQ(w->Return(), c.Return);
  }
}

TEST(GXHiddenCallback, ResultListCarriesTheReplyRecords) {
  // A terminal of no list, before the queues that hold its waiters: their waits run on real time.
  TZKTecoPushDevice alone(TqvkClock::System());
  TZKTecoPushDeviceCommandList q;
  auto w = TGXHiddenCallback::Create(&alone, QStringList{"start"}, 1000);
  Answer(q, w->Callback(), "A\nB", {{"DATA", -3}, {"", 0}})->DoCallback(nullptr, nullptr);
  ASSERT_TRUE(w->WaitReply());
  const QChar ff(12);
  EXPECT_EQ(w->ResultLines(), (QStringList{QStringLiteral("C:id:A") + ff + "id\t-3\tDATA", QStringLiteral("C:id:B") + ff}));
  EXPECT_EQ(w->ResultText(), QStringLiteral("C:id:A") + ff + "id\t-3\tDATA\r\nC:id:B" + ff + "\r\n");
}

TEST(GXHiddenCallback, TimeoutLeavesTheResultAndIgnoresALateReply) {
  // A terminal of no list, before the queues that hold its waiters: their waits run on real time.
  TZKTecoPushDevice alone(TqvkClock::System());
  TZKTecoPushDeviceCommandList q;
  auto w = TGXHiddenCallback::Create(&alone, QStringList{"C:id:A"}, 30);
  TZKTecoPushDeviceCommandItemPtr item = q.AddCommand("id", "A", w->Callback());
  EXPECT_FALSE(w->WaitReply());
  EXPECT_TRUE(w->IsTimeout());
  EXPECT_EQ(w->Return(), -1);
  item->SetCommandReply(0, std::make_unique<TZKTecoPushDeviceCommandReply>("id", "A", 0));
  item->DoCallback(nullptr, nullptr);
  EXPECT_EQ(w->ResultLines(), QStringList{"C:id:A"});
}

TEST(GXHiddenCallback, ReplyAfterTheHandlerLetGoFindsALiveWaiter) {
  // A terminal of no list, before the queues that hold its waiters: their waits run on real time.
  TZKTecoPushDevice alone(TqvkClock::System());
  TZKTecoPushDeviceCommandList q;
  TZKTecoPushDeviceCommandItemPtr item;
  {
    auto w = TGXHiddenCallback::Create(&alone, QStringList{"x"}, 10);
    item = q.AddCommand("id", "A", w->Callback());
    w->WaitReply();
  }
  item->SetCommandReply(0, std::make_unique<TZKTecoPushDeviceCommandReply>("id", "A", 0));
  item->DoCallback(nullptr, nullptr);
  EXPECT_TRUE(item->CallbackDone());
}

TEST(GXHiddenCallback, ItemGivenUpByTheQueueIsATimeout) {
  // A terminal of no list, before the queues that hold its waiters: their waits run on real time.
  TZKTecoPushDevice alone(TqvkClock::System());
  TZKTecoPushDeviceCommandList q;
  auto w = TGXHiddenCallback::Create(&alone, 1000);
  TZKTecoPushDeviceCommandItemPtr item = q.AddCommand("id", "A", w->Callback());
  item->SetTimedOut(true);
  item->SetCommandReply(0, std::make_unique<TZKTecoPushDeviceCommandReply>("id", "A", -1));
  item->DoCallback(nullptr, nullptr);
  EXPECT_FALSE(w->WaitReply());
  EXPECT_TRUE(w->IsTimeout());
  EXPECT_EQ(w->Return(), -1);
}

TEST(GXHiddenCallback, WaitsAreCapped) {
  constexpr int cap = 500;
  EXPECT_EQ(TGXHiddenCallback::EffectiveTimeout(0, cap), cap);
  EXPECT_EQ(TGXHiddenCallback::EffectiveTimeout(-5, cap), cap);
  EXPECT_EQ(TGXHiddenCallback::EffectiveTimeout(10, cap), 10);
  EXPECT_EQ(TGXHiddenCallback::EffectiveTimeout(cap, cap), cap);
  EXPECT_EQ(TGXHiddenCallback::EffectiveTimeout(cap + 1, cap), cap);
  // Without a server: the default cap.
  TZKTecoPushDevice alone(TqvkClock::System());
  EXPECT_EQ(TGXHiddenCallback::Create(&alone, 0)->Timeout(), TGXHiddenCallback::cDefaultMaxTimeout);
}

namespace {
class TThrowingCallback : public TGXHiddenCallback {
public:
  using TGXHiddenCallback::TGXHiddenCallback;

protected:
  void ProcessReply(TZKTecoPushDeviceCommandListItem *, TZKTecoPushDevice *, TqvkCustomStrings *) override {
    throw std::runtime_error("broken");
  }
};
} // namespace

TEST(GXHiddenCallback, FailedProcessingStillEndsTheWait) {
  TZKTecoPushDevice alone(TqvkClock::System());
  auto w = TGXHiddenCallback::Create<TThrowingCallback>(&alone, 1000);
  w->DoCallback(nullptr, nullptr, nullptr);
  EXPECT_FALSE(w->Waiting());
  EXPECT_TRUE(w->WaitReply());
}

using GXWaiterKinds = GatrixFixture;

// A server going down ends the waits for its own terminals and leaves another server's alone.
TEST_F(GXWaiterKinds, ShutdownEndsTheWaitsOfItsOwnServerOnly) {
  TZKTecoPushDevice *d = Terminal("SN1");
  // Far longer than the test runs, yet bounded: a wait the shutdown misses fails the test below
  // instead of holding it.
  auto mine = TGXHiddenCallback::Create(d, 60000);
  // A terminal of no list runs with a context of its own: here, the other server.
  TZKTecoPushDevice alone(TqvkClock::System());
  auto theirs = TGXHiddenCallback::Create(&alone, 60000);
  std::atomic<int> done{0};
  bool mineReplied = true, theirsReplied = true;
  std::thread t1([&] {
    mineReplied = mine->WaitReply();
    ++done;
  });
  std::thread t2([&] {
    theirsReplied = theirs->WaitReply();
    ++done;
  });
  for (int i = 0; i < 500 && done == 0; ++i) {
    Context()->EndAll();
    TThread::Sleep(10);
  }
  EXPECT_EQ(done.load(), 1) << "the shutdown ended its own server's wait";
  t1.join();
  EXPECT_FALSE(mineReplied);
  EXPECT_TRUE(mine->IsTimeout());
  EXPECT_EQ(done.load(), 1) << "the other server's wait goes on";
  EXPECT_TRUE(theirs->Waiting());
  for (int i = 0; i < 500 && done < 2; ++i) {
    alone.Context()->EndAll();
    TThread::Sleep(10);
  }
  t2.join();
  EXPECT_FALSE(theirsReplied);
}

namespace {
struct TRecordedRun : TGXServerContext::TTerminalRun {
  int By = 0;
  void Cancel(int aBy) override { By = aBy; }
};
} // namespace

// A terminal of no list runs its own context on the clock its maker handed it; one made with no
// clock that asks for its context is a fault of its maker, raised at once: no part falls back to
// the system's clock unseen.
TEST(GXServerContextRuns, ATerminalOfNoListRunsOnTheClockItWasHandedOrNone) {
  TqvkManualClock clock;
  TZKTecoPushDevice handed(clock);
  EXPECT_EQ(&handed.Context()->Clock(), &clock);
  TZKTecoPushDevice none;
  EXPECT_THROW(none.Context(), std::logic_error);
  EXPECT_THROW(TGXSyncStop::Create(nullptr), std::logic_error);
}

// A cancel reaches every run on its terminal, on its own server, and none that has gone.
TEST(GXServerContextRuns, ACancelEndsTheRunsOfItsTerminalOnItsOwnServerOnly) {
  TGXServerContext mine(TGXServerConfig(), TqvkClock::System()), theirs(TGXServerConfig(), TqvkClock::System());
  TZKTecoPushDevice a, b;
  auto first = std::make_shared<TRecordedRun>(), second = std::make_shared<TRecordedRun>();
  auto otherTerminal = std::make_shared<TRecordedRun>(), otherServer = std::make_shared<TRecordedRun>();
  mine.AddTerminalRun(&a, first);
  mine.AddTerminalRun(&a, second);
  mine.AddTerminalRun(&b, otherTerminal);
  theirs.AddTerminalRun(&a, otherServer);
  mine.CancelTerminalRuns(&a, 2);
  EXPECT_EQ(first->By, 2);
  EXPECT_EQ(second->By, 2);
  EXPECT_EQ(otherTerminal->By, 0);
  EXPECT_EQ(otherServer->By, 0);
  mine.RemoveTerminalRun(&a, first);
  first->By = second->By = 0;
  mine.CancelTerminalRuns(&a, 1);
  EXPECT_EQ(first->By, 0);
  EXPECT_EQ(second->By, 1);
}

// The time limit runs on the terminal's server's clock: a wait ends when that clock has moved
// by the limit, to the millisecond, however little real time went by.
TEST_F(GXWaiterKinds, TheTimeLimitRunsOnTheServersClock) {
  TqvkManualClock &clock = ServerClock();
  TZKTecoPushDevice *d = Terminal("SN1");
  auto w = TGXHiddenCallback::Create(d, 1000);
  EXPECT_EQ(w->Start(), clock.WallNow());
  std::atomic<bool> done{false};
  bool replied = true;
  std::thread t([&] {
    replied = w->WaitReply();
    done = true;
  });
  clock.AdvanceMs(999);
  EXPECT_FALSE(w->IsTimeout());
  clock.AdvanceMs(1);
  for (int i = 0; i < 500 && !done; ++i) TThread::Sleep(10);
  t.join();
  EXPECT_FALSE(replied);
  EXPECT_TRUE(w->IsTimeout());
  // The same limit read without blocking.
  auto polled = TGXHiddenCallback::Create(d, 1000);
  clock.AdvanceMs(999);
  EXPECT_TRUE(polled->Wait());
  clock.AdvanceMs(1);
  EXPECT_FALSE(polled->Wait());
  EXPECT_TRUE(polled->IsTimeout());
}

TEST_F(GXWaiterKinds, EnrolmentReplyFinishesTheEnrolment) {
  TZKTecoPushDevice *d = Terminal("SN1");
  d->EnrollStart();
  TZKTecoPushDeviceCommandList q;
  auto w = TGXHiddenCallback::Create(d, 1000);
  Answer(q, w->Callback(), "ENROLL_FP PIN=1", {{"ENROLL_FP", 0}})->DoCallback(d, nullptr);
  EXPECT_FALSE(d->EnrollActive());
}

TEST_F(GXWaiterKinds, DoorStatusAndEnrolmentCancel) {
  TZKTecoPushDevice *d = Terminal("SN1");
  d->DB()->Send("REPLACE INTO AC_STATUS (ID, DoorStatus) VALUES (0, 2)");
  TZKTecoPushDeviceCommandList q;
  auto door = TGXHiddenCallback::Create<TGXACStatusHiddenCallback>(d, QStringList(), 1000);
  Answer(q, door->Callback(), "AC_STATUS", {{"AC_STATUS", 0}})->DoCallback(d, nullptr);
  EXPECT_TRUE(door->WaitReply());
  EXPECT_EQ(door->ResultLines(), QStringList{"DoorStatus=2"});
  EXPECT_EQ(door->Return(), -1);

  auto cancel = TGXHiddenCallback::Create<TGXEnrollCancellHiddenCallback>(d, 1000);
  Answer(q, cancel->Callback(), "ENROLL_CANCEL", {{"ENROLL_CANCEL", -1003}})->DoCallback(d, nullptr);
  EXPECT_TRUE(cancel->WaitReply());
  EXPECT_EQ(cancel->Return(), -1003);
}

TEST_F(GXWaiterKinds, CachedOptionAsksNothing) {
  TZKTecoPushDevice *d = Terminal("SN1");
  d->DB()->Send("REPLACE INTO OptionInfo (OptionName, OptionValue) VALUES ('A','1')");
  EXPECT_EQ(GXOptions::GetOption(d, "A"), "1");
  EXPECT_EQ(d->CommandList()->Count(), 0);
}

TEST_F(GXWaiterKinds, OptionsFromCacheThenTerminalThenEmpty) {
  TZKTecoPushDevice *d = Terminal("SN1");
  d->DB()->Send("REPLACE INTO OptionInfo (OptionName, OptionValue) VALUES ('A','1')");
  QStringList asked;
  {
    TAnsweringTerminal terminal(d, "getopt", [d, &asked](TZKTecoPushDeviceCommandListItem &aItem) {
      asked = aItem.ToStringList();
      d->DB()->Send("REPLACE INTO OptionInfo (OptionName, OptionValue) VALUES ('B','two')");
    });
    EXPECT_EQ(GXOptions::GetOptions(d, "A,B,C"), "A=1\\nB=two\\nC=");
  }
  EXPECT_EQ(asked, QStringList{"C:getopt:GET OPTIONS B,C"});
  // C is cached empty now: nothing more is asked.
  EXPECT_EQ(GXOptions::GetOptions(d, "C,A"), "C=\\nA=1");
  EXPECT_EQ(d->CommandList()->Count(), 0);
  EXPECT_EQ(GXOptions::GetOptions(d, ""), "");
}

TEST_F(GXWaiterKinds, OptionTheTerminalDoesNotAnswerIsCachedEmpty) {
  CapWaits(50); // the option read's 10 s, shortened for the test
  TZKTecoPushDevice *d = Terminal("SN1");
  EXPECT_EQ(GXOptions::GetOption(d, "Z'"), "");
  d->CommandList()->Clear();
  EXPECT_EQ(GXOptions::GetOption(d, "Z'"), "");
  EXPECT_EQ(d->CommandList()->Count(), 0);
}
