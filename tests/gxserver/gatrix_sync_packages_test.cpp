// Write packages and the collector of a terminal's replies: package identifiers with the running
// count, written and failed keys line by line, the copy into the terminal database, the bounded
// wait on the moved clock, and lines that never got a reply of their own.
#include <gtest/gtest.h>

#include "sync_fixture.h"

using GatrixSyncPackages = SyncFixture;

namespace {

QStringList Numbered(const QString &aFormat, int aCount) {
  QStringList r;
  for (int i = 1; i <= aCount; ++i) r << aFormat.arg(i);
  return r;
}

} // namespace

TEST_F(GatrixSyncPackages, PackagesCarryTheRunningCount) {
  TZKTecoPushDevice *d = Terminal("SN1");
  QStringList lines = Numbered("USERINFO PIN=%1", 400);
  const auto items = SendCommandPackages(d, lines, "DATA UPDATE ", "SNC_USER", 192);
  EXPECT_TRUE(lines.isEmpty());
  ASSERT_EQ(items.size(), 3);
  const QStringList ids{items[0]->CommandID(), items[1]->CommandID(), items[2]->CommandID()};
  EXPECT_EQ(ids, QStringList({"SNC_USER192", "SNC_USER384", "SNC_USER400"}));
  EXPECT_EQ(items[0]->Count(), 192);
  EXPECT_EQ(items[1]->Count(), 192);
  EXPECT_EQ(items[2]->Count(), 16);
  EXPECT_EQ(items[0]->Get(0), "C:SNC_USER192:DATA UPDATE USERINFO PIN=1");
  EXPECT_EQ(items[2]->Get(15), "C:SNC_USER400:DATA UPDATE USERINFO PIN=400");
  // In the order they will be sent.
  EXPECT_EQ(QueueLines(d).size(), 3);

  d->CommandList()->Clear();
  QStringList two = Numbered("X%1", 2);
  const auto ones = SendCommandPackages(d, two, "P ", "T", 0);
  ASSERT_EQ(ones.size(), 2);
  EXPECT_EQ(ones[0]->CommandID(), "T1");
  EXPECT_EQ(ones[1]->CommandID(), "T2");
  EXPECT_EQ(ones[1]->Get(0), "C:T2:P X2");
}

TEST_F(GatrixSyncPackages, DataLinesAndKeyNumbers) {
  EXPECT_EQ(TGXCoreSyncThread::DataLine("C:SNC_USER3:DATA UPDATE USERINFO PIN=5\tName=A"), "USER PIN=5\tName=A");
  EXPECT_EQ(TGXCoreSyncThread::DataLine("C:SNC_FNGR1:DATA UPDATE FINGERTMP PIN=9\tFID=0\tTMP=x"), "FP PIN=9\tFID=0\tTMP=x");
  EXPECT_EQ(TGXCoreSyncThread::DataLine("C:SNC_PHT1:DATA UPDATE BIOPHOTO PIN=9\tType=9"), "BIOPHOTO PIN=9\tType=9");
  EXPECT_EQ(TGXCoreSyncThread::DataLine("C:x:DATA DELETE USERINFO PIN=5"), "C:x:DATA DELETE USER PIN=5");
  EXPECT_EQ(TGXCoreSyncThread::ExtractPin("BIODATA Pin=77\tNo=0"), "77");
  EXPECT_EQ(TGXCoreSyncThread::ExtractPin("USER PIN=5"), "5");
  EXPECT_EQ(TGXCoreSyncThread::ExtractPin("USER Name=x"), "");
}

// One line of three refused: one failed key, two written, only the two in the database, and the
// session hears of the refused one.
TEST_F(GatrixSyncPackages, RefusedLineFailsAloneAndOnlyWrittenLinesAreCopied) {
  TZKTecoPushDevice *d = Terminal("SN1");
  TGatrixClientPtr s = Session("A");
  EventTexts(*s);
  TScriptTerminal terminal(d, [](const QString &, const QString &aLine) {
    return std::optional<int>(aLine.contains("PIN=6") ? -1004 : 0);
  });
  TGXKeyList written, failed;
  auto collector = std::make_unique<TGXCoreSyncThread>(s.get(), d, 3, &written, &failed, 2);
  QStringList lines{"USERINFO PIN=5\tName=A", "USERINFO PIN=6\tName=B", "USERINFO PIN=7\tName=C"};
  SendCommandPackages(d, lines, "DATA UPDATE ", "SNC_USER", 192, collector->Callback());
  bool confirmed = false;
  EXPECT_TRUE(TGXCoreSyncThread::WaitTh(collector, 3600, &confirmed));
  EXPECT_TRUE(confirmed);
  EXPECT_EQ(written.Items(), QStringList({"7", "5"}));
  EXPECT_EQ(failed.Items(), QStringList({"6"}));
  EXPECT_EQ(Rows(d, "SELECT Pin, Name FROM USER ORDER BY Pin"), QStringList({"Pin=5\tName=A", "Pin=7\tName=C"}));
  EXPECT_EQ(EventTexts(*s), QStringList({QString("{\"CommandID\":3010,\"DeviceID\":%1,\"Result\":0,\"Param\":%2}")
                                             .arg(Token(d))
                                             .arg((6 << 16) | 12)}));

  // Without a session nothing is raised; a finger line lands in FP.
  TGXKeyList w2, f2;
  auto quiet = std::make_unique<TGXCoreSyncThread>(nullptr, d, 2, &w2, &f2, 2);
  QStringList fingers{"FINGERTMP PIN=9\tFID=0\tValid=1\tTMP=AAAA", "FINGERTMP PIN=6\tFID=0\tValid=1\tTMP=BBBB"};
  SendCommandPackages(d, fingers, "DATA UPDATE ", "SNC_FNGR", 64, quiet->Callback());
  EXPECT_TRUE(TGXCoreSyncThread::WaitTh(quiet, 3600));
  EXPECT_EQ(f2.Items(), QStringList({"6"}));
  EXPECT_EQ(Rows(d, "SELECT Pin, FID, Tmp FROM FP"), QStringList({"Pin=9\tFID=0\tTmp=AAAA"}));
  EXPECT_TRUE(EventTexts(*s).isEmpty());
}

// The wait ends by the moved clock: 3601 s without the last reply is a run that did not complete;
// the lines answered until then are sorted and copied, the others are neither.
TEST_F(GatrixSyncPackages, WaitEndsAfterTheLimitByTheClock) {
  TTestServerClock &serverClock = ServerClock();
  TZKTecoPushDevice *d = Terminal("SN1");
  TScriptTerminal terminal(d, {}, [](const QString &aID) { return aID == "SNC_USER4"; });
  TGXKeyList written, failed;
  auto collector = std::make_unique<TGXCoreSyncThread>(nullptr, d, 4, &written, &failed, 2);
  QStringList lines = Numbered("USERINFO PIN=%1", 4);
  SendCommandPackages(d, lines, "DATA UPDATE ", "SNC_USER", 3, collector->Callback());
  TGXCoreSyncThread *run = collector.get();
  std::atomic<bool> done{false};
  bool ready = false;
  qint64 beforeLimit = 0;
  bool overEarly = true, overAtLimit = false;
  TWaitStart waitStart(serverClock);
  std::thread clock([&] {
    // The clock moves once the first package is answered and the wait has taken its start; and
    // on until the wait is over, whatever went wrong.
    ready = Eventually([&] { return run->Answered() == 3; }) && waitStart.Started();
    if (ready) {
      // Not over a millisecond before 3601 s by the clock, and over at 3601 s with the clock
      // standing still.
      beforeLimit = AdvanceUntil(done, 100000, 3600000);
      Advance(999);
      overEarly = Eventually([&] { return done.load(); }, 300);
      Advance(1);
      overAtLimit = Eventually([&] { return done.load(); });
    }
    AdvanceUntilDone(done, 100000);
  });
  bool confirmed = true;
  EXPECT_FALSE(TGXCoreSyncThread::WaitTh(collector, 3600, &confirmed));
  done = true;
  clock.join();
  ASSERT_TRUE(ready);
  EXPECT_EQ(beforeLimit, 3600000);
  EXPECT_FALSE(overEarly);
  EXPECT_TRUE(overAtLimit);
  EXPECT_FALSE(confirmed);
  EXPECT_EQ(written.Count(), 3);
  EXPECT_TRUE(failed.IsEmpty());
  EXPECT_EQ(Rows(d, "SELECT COUNT(*) AS n FROM USER"), QStringList({"n=3"}));
}

// A package the queue gave up (no reply in time) or a line the terminal left without a reply is
// unconfirmed: not written, not copied, counted as failed, and no refusal is reported.
TEST_F(GatrixSyncPackages, LinesWithoutTheirOwnReplyAreUnconfirmed) {
  TZKTecoPushDevice *d = Terminal("SN1");
  TGatrixClientPtr s = Session("A");
  EventTexts(*s);
  TScriptTerminal terminal(d, [](const QString &, const QString &aLine) {
    return aLine.contains("PIN=2") ? std::nullopt : std::optional<int>(0);
  });
  TGXKeyList written, failed;
  auto collector = std::make_unique<TGXCoreSyncThread>(s.get(), d, 3, &written, &failed, 2);
  QStringList lines = Numbered("USERINFO PIN=%1", 3);
  SendCommandPackages(d, lines, "DATA UPDATE ", "SNC_USER", 192, collector->Callback());
  bool confirmed = true;
  EXPECT_TRUE(TGXCoreSyncThread::WaitTh(collector, 3600, &confirmed));
  EXPECT_FALSE(confirmed);
  EXPECT_EQ(failed.Items(), QStringList({"2"}));
  EXPECT_EQ(Rows(d, "SELECT Pin FROM USER ORDER BY Pin"), QStringList({"Pin=1", "Pin=3"}));
  EXPECT_TRUE(EventTexts(*s).isEmpty());

  // An item the queue gives up after its time in flight.
  TGXKeyList w2, f2;
  auto given = std::make_unique<TGXCoreSyncThread>(s.get(), d, 1, &w2, &f2, 2);
  auto item = TZKTecoPushDeviceCommandList::ObjectCreator();
  item->SetCommandID("SNC_USER1");
  item->Add("C:SNC_USER1:DATA UPDATE USERINFO PIN=8");
  item->SetCommandReply(0, std::make_unique<TZKTecoPushDeviceCommandReply>("SNC_USER1", "DATA", -1));
  item->SetTimedOut(true);
  given->Callback()(item.get(), d, nullptr);
  EXPECT_TRUE(TGXCoreSyncThread::WaitTh(given, 3600, &confirmed));
  EXPECT_FALSE(confirmed);
  EXPECT_EQ(f2.Items(), QStringList({"8"}));
  EXPECT_TRUE(EventTexts(*s).isEmpty());
}

// A whole run that the terminal leaves unanswered takes back what it has not fetched and counts
// the keys without an outcome as failed.
TEST_F(GatrixSyncPackages, RunThatTimesOutTakesBackItsPackages) {
  ServerClock();
  TZKTecoPushDevice *d = Terminal("SN1");
  TGXKeyList written, failed;
  QStringList lines = Numbered("USERINFO PIN=%1", 5);
  std::atomic<bool> done{false}, ready{false};
  std::thread clock([&] {
    // The first package is "fetched" (in flight), the rest still wait; then the clock runs out
    // the wait, whenever it started.
    ready = Eventually([&] { return d->CommandList()->Count() == 3; });
    if (ready) d->CommandList()->GetNearCommand()->BeginSend(d->Context()->Clock().MonotonicMs());
    AdvanceUntilDone(done, 100000);
  });
  EXPECT_FALSE(WriteAndCollect(nullptr, d, lines, "DATA UPDATE ", "SNC_USER", 2, &written, &failed, 3600, {}));
  done = true;
  clock.join();
  ASSERT_TRUE(ready);
  EXPECT_TRUE(written.IsEmpty());
  EXPECT_EQ(failed.Count(), 5);
  EXPECT_EQ(QueueLines(d), QStringList({"C:SNC_USER2:DATA UPDATE USERINFO PIN=1|C:SNC_USER2:DATA UPDATE USERINFO PIN=2"}));
}

// A stopped run (the server going down) ends its waits at once.
TEST_F(GatrixSyncPackages, StopEndsTheWait) {
  TZKTecoPushDevice *d = Terminal("SN1");
  auto stop = TGXSyncStop::Create(Context().get());
  TGXKeyList written, failed;
  auto collector = std::make_unique<TGXCoreSyncThread>(nullptr, d, 1, &written, &failed, 2, stop);
  QStringList lines{"USERINFO PIN=1"};
  SendCommandPackages(d, lines, "DATA UPDATE ", "SNC_USER", 192, collector->Callback());
  // Another server going down stops nothing here.
  TGXServerContext other(TGXServerConfig(), TqvkClock::System());
  auto theirs = TGXSyncStop::Create(&other);
  other.EndAll();
  EXPECT_TRUE(theirs->Stopped());
  EXPECT_FALSE(stop->Stopped());
  std::thread stopper([this] {
    TThread::Sleep(50);
    Context()->EndAll();
  });
  EXPECT_FALSE(TGXCoreSyncThread::WaitTh(collector, 3600));
  stopper.join();
  EXPECT_TRUE(stop->Stopped());
  // Once the end has begun nothing new waits on the terminals: a run begun later is stopped at once.
  auto later = TGXSyncStop::Create(Context().get());
  EXPECT_TRUE(later->Stopped());
}

// A server going down waits for the sessions it told of a stopped synchronisation to fetch that
// news, up to its time on the server's clock: it ends when they have, or at that time.
TEST_F(GatrixSyncPackages, TheWaitForStopReportsEndsWhenFetchedOrAtItsTimeOnTheClock) {
  TTestServerClock &clock = ServerClock();
  for (const bool fetched : {false, true}) {
    SCOPED_TRACE(fetched ? "fetched" : "time up");
    const QString id = fetched ? "S2" : "S1";
    TGatrixClientPtr s = Session(id);
    Clients().SyncBegun();
    s->AddEventInt(1, 62, -1);
    Clients().SyncEnded(id, true);
    std::atomic<int> result{-1};
    std::thread waiter([&] { result = Clients().WaitSyncReports(5000) ? 1 : 0; });
    clock.Watch(waiter.get_id());
    ASSERT_TRUE(serverrun::WaitUntil([&] { return clock.WatchedReads() >= 2 || result.load() != -1; }));
    clock.AdvanceMs(4999);
    clock.Watch(waiter.get_id());
    ASSERT_TRUE(serverrun::WaitUntil([&] { return clock.WatchedReads() >= 2 || result.load() != -1; }));
    EXPECT_EQ(result.load(), -1);
    if (fetched)
      EventTexts(*s);
    else
      clock.AdvanceMs(1);
    ASSERT_TRUE(serverrun::WaitUntil([&] { return result.load() != -1; }));
    waiter.join();
    EXPECT_EQ(result.load(), fetched ? 1 : 0);
    // Fetched, that session is waited for no longer.
    EventTexts(*s);
  }
}

TEST(GXKeyList, OrderMembershipAndRemoval) {
  TGXKeyList l;
  l.Add("5");
  l.Add("7");
  l.Add("5");
  l.AddUnique("7");
  l.AddUnique("9");
  EXPECT_EQ(l.Items(), QStringList({"5", "7", "5", "9"}));
  EXPECT_TRUE(l.Contains("5"));
  l.Remove("5");
  EXPECT_FALSE(l.Contains("5"));
  EXPECT_EQ(l.AsJSONArray(), "[7,9]");
  l.RemoveAll({"7", "9", "1"});
  EXPECT_TRUE(l.IsEmpty());
  EXPECT_EQ(l.AsJSONArray(), "[]");
}
