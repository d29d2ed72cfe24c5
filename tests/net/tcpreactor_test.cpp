// The connection reactor on its own: connections accepted here from a loopback listener, requests
// of one line, handlers written in the test. Time is a manual clock the tests move; the reactor's
// Tick is called where a server's listener thread would call it.
#include <gtest/gtest.h>

#include <poll.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "nettest.h"
#include "qvkInnerWait.h"
#include "qvkTCPReactor.h"
#include "qvkTCPServer.h"

using namespace nettest;

namespace {

// What the handlers of a test did, and the gate that blocked ones wait at.
struct TRecord {
  std::mutex Lock;
  std::condition_variable Cond;
  bool Open = false;
  int Blocked = 0;
  std::vector<QByteArray> Served; // the request of each exchange, in the order they ran
  std::atomic<int> Finished{0};
  std::atomic<int> Deadlines{0}; // Timeout calls: each deadline the reactor set

  void Release() {
    std::lock_guard<std::mutex> g(Lock);
    Open = true;
    Cond.notify_all();
  }
  int BlockedNow() {
    std::lock_guard<std::mutex> g(Lock);
    return Blocked;
  }
  std::vector<QByteArray> ServedNow() {
    std::lock_guard<std::mutex> g(Lock);
    return Served;
  }
};

// How long a "linger..." request's connection lingers after its reply.
constexpr int kLingerMs = 1000;

// A request is one line. "hold..." blocks its handler at the gate (asleep, as a handler waiting
// for a terminal is), "inner..." as well but as a wait for the database workers; "light..." is
// light, "urgent..." urgent; "linger..." has its connection linger after the reply; the reply
// echoes the request.
class TLineConnection : public TqvkReactorConnection {
public:
  TLineConnection(int aFd, TRecord &aRecord, int aTimeout, TqvkClock::TTimePoint aDeadline)
      : FSocket(std::make_unique<TqvkTCPBlockSocket>(nullptr, true)), FRecord(aRecord), FTimeout(aTimeout),
        FDeadline(aDeadline) {
    FSocket->SetSocket(aFd);
  }

  TqvkTCPBlockSocket *Socket() const override { return FSocket.get(); }
  int Timeout() const override {
    ++FRecord.Deadlines;
    return FTimeout;
  }
  bool NeedsHandshake() const override { return false; }
  bool RequestComplete() const override { return FSocket->Buffered().contains('\n'); }
  bool ReadsFromMemory() const override { return true; }
  qsizetype ReadAhead() const override { return 4096; }
  bool IsLight() const override { return FSocket->Buffered().startsWith("light"); }
  bool IsUrgent() const override { return FSocket->Buffered().startsWith("urgent"); }
  TqvkClock::TTimePoint RequestDeadline() const override { return FDeadline; }
  int LingerMs() const override { return FRequest.startsWith("linger") ? kLingerMs : 0; }
  void HandshakeFailed() override {}
  bool OptionsInherited() const override { return false; }
  void RunExchange() override {
    const QByteArray request = FSocket->Buffered().trimmed();
    FRequest = request;
    if (request.startsWith("hold") || request.startsWith("inner")) {
      // "inner...": the wait is one on the process's own workers.
      std::optional<TqvkInnerWait> inner;
      if (request.startsWith("inner")) inner.emplace();
      std::unique_lock<std::mutex> lk(FRecord.Lock);
      ++FRecord.Blocked;
      FRecord.Cond.wait_for(lk, std::chrono::seconds(30), [this] { return FRecord.Open; });
      --FRecord.Blocked;
    }
    {
      std::lock_guard<std::mutex> g(FRecord.Lock);
      FRecord.Served.push_back(request);
    }
    FSocket->SendString("re:" + request);
  }
  void Finish() override {
    FSocket->CloseSocket();
    ++FRecord.Finished;
  }

private:
  std::unique_ptr<TqvkTCPBlockSocket> FSocket;
  TRecord &FRecord;
  int FTimeout;
  TqvkClock::TTimePoint FDeadline;
  QByteArray FRequest;
};

class TCPReactorTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(FListener.Valid()); }
  void TearDown() override {
    FReactor.reset(); // before the clients and the record its connections use
    FClients.clear();
  }

  void Make(TqvkTCPReactorOptions aOptions) {
    FReactor = std::make_unique<TqvkTCPReactor>(FClock, aOptions);
  }
  // A client that has sent aSend (possibly nothing), and its connection handed to the reactor.
  TClient &Connect(const QByteArray &aSend = QByteArray(), int aTimeout = 4000,
                   TqvkClock::TTimePoint aDeadline = TqvkClock::TTimePoint::max()) {
    FClients.push_back(std::make_unique<TClient>(FListener.Port(), 30000));
    TClient &client = *FClients.back();
    EXPECT_TRUE(client.Connected());
    if (!aSend.isEmpty()) {
      EXPECT_TRUE(client.Send(aSend));
    }
    const int fd = FListener.Accept();
    EXPECT_GE(fd, 0);
    if (!aSend.isEmpty()) {
      // The request is there before the reactor first reads, as with a peer that sends at once.
      pollfd p{fd, POLLIN, 0};
      EXPECT_EQ(::poll(&p, 1, 5000), 1);
    }
    EXPECT_TRUE(FReactor->Add(std::make_unique<TLineConnection>(fd, FRecord, aTimeout, aDeadline)));
    return client;
  }
  // The clock moved past the grace time aTimes over, the reactor ticked after each.
  void PassGraceTimes(const TqvkTCPReactorOptions &aOptions, int aTimes) {
    for (int i = 0; i < aTimes; ++i) {
      FClock.AdvanceMs(aOptions.BusyGraceMs + 1);
      FReactor->Tick();
    }
  }
  // Waits for aCond while ticking the reactor as its owner would.
  bool Until(const std::function<bool()> &aCond, int aMs = 10000) {
    return WaitUntil(
        [&] {
          FReactor->Tick();
          return aCond();
        },
        aMs);
  }

  TLoopbackListener FListener;
  TqvkManualClock FClock;
  TRecord FRecord;
  std::vector<std::unique_ptr<TClient>> FClients;
  std::unique_ptr<TqvkTCPReactor> FReactor;
};

} // namespace

TEST_F(TCPReactorTest, ASilentConnectionIsServedWithWhatCameOnceItsTimeoutPassesOnTheClock) {
  TqvkTCPReactorOptions o;
  o.BaseThreads = 2;
  Make(o);
  TClient &client = Connect(QByteArray(), 4000);
  FClock.AdvanceMs(3000);
  // Bytes that come restart the wait from their arrival.
  ASSERT_TRUE(client.Send("ab"));
  ASSERT_TRUE(Until([&] { return FRecord.Deadlines.load() == 2; })); // set on adding, then on the bytes
  FClock.AdvanceMs(3999);
  for (int i = 0; i < 20; ++i) FReactor->Tick();
  EXPECT_EQ(FReactor->Connections(), 1);
  EXPECT_EQ(FRecord.Finished.load(), 0);
  FClock.AdvanceMs(1);
  ASSERT_TRUE(Until([&] { return FRecord.Finished.load() == 1; }));
  EXPECT_EQ(FRecord.ServedNow(), std::vector<QByteArray>{"ab"});
  EXPECT_EQ(client.ReadAll(), "re:ab");
  EXPECT_EQ(FReactor->Connections(), 0);
}

TEST_F(TCPReactorTest, ARequestNotWholeByItsOwnDeadlineIsClosedWithoutAnExchange) {
  TqvkTCPReactorOptions o;
  o.BaseThreads = 2;
  Make(o);
  // Its own deadline comes before the time-out between two reads.
  TClient &client = Connect("ab", 4000, FClock.Monotonic() + std::chrono::milliseconds(1000));
  FClock.AdvanceMs(999);
  for (int i = 0; i < 20; ++i) FReactor->Tick();
  EXPECT_EQ(FRecord.Finished.load(), 0);
  FClock.AdvanceMs(1);
  ASSERT_TRUE(Until([&] { return FRecord.Finished.load() == 1; }));
  EXPECT_TRUE(FRecord.ServedNow().empty());
  EXPECT_TRUE(client.WaitClosed());
  EXPECT_EQ(client.ReadAll(), "");
}

TEST_F(TCPReactorTest, ThePoolGrowsUnderBlockedHandlersUpToItsMostAndShrinksBackWhenIdle) {
  TqvkTCPReactorOptions o;
  o.BaseThreads = 2;
  o.MaxThreads = 3;
  o.IdleThreadMs = 30000;
  o.IdleLookMs = 5;
  Make(o);
  Connect("hold1\n");
  Connect("hold2\n");
  ASSERT_TRUE(Until([&] { return FRecord.BlockedNow() == 2; }));
  EXPECT_EQ(FReactor->ThreadCount(), 2);
  // Every kept thread is blocked: once they have been so for the grace time, a third comes and
  // serves what waits.
  TClient &third = Connect("hold3\n");
  FClock.AdvanceMs(o.BusyGraceMs + 1);
  ASSERT_TRUE(Until([&] { return FRecord.BlockedNow() == 3; }));
  EXPECT_EQ(FReactor->ThreadCount(), 3);
  // At the most: a fourth request waits however long the others block.
  TClient &fourth = Connect("four\n");
  PassGraceTimes(o, 20);
  EXPECT_EQ(FReactor->ThreadCount(), 3);
  EXPECT_TRUE(FRecord.ServedNow().empty());
  FRecord.Release();
  EXPECT_EQ(third.ReadAll(), "re:hold3");
  EXPECT_EQ(fourth.ReadAll(), "re:four");
  ASSERT_TRUE(Until([&] { return FRecord.Finished.load() == 4; }));
  // The extra thread ends after IdleThreadMs without work, and no thread below the kept number.
  FClock.AdvanceMs(o.IdleThreadMs - 1);
  for (int i = 0; i < 10; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(o.IdleLookMs));
    FReactor->Tick();
  }
  EXPECT_EQ(FReactor->ThreadCount(), 3);
  FClock.AdvanceMs(1);
  ASSERT_TRUE(Until([&] { return FReactor->ThreadCount() == 2; }));
  FClock.AdvanceMs(o.IdleThreadMs * 2);
  for (int i = 0; i < 10; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(o.IdleLookMs));
    FReactor->Tick();
  }
  EXPECT_EQ(FReactor->ThreadCount(), 2);
  // Served as before.
  EXPECT_EQ(Connect("again\n").ReadAll(), "re:again");
}

// Handlers waiting for the process's own workers (the database) are not held up: another thread
// would only wait behind the same workers, and under a burst such threads by the hundred left
// the cores to share with every light request. Blocked on anything else, they are.
TEST_F(TCPReactorTest, HandlersWaitingForTheDatabaseWorkersDoNotGrowThePool) {
  TqvkTCPReactorOptions o;
  o.BaseThreads = 2;
  o.MaxThreads = 4;
  o.IdleLookMs = 5;
  Make(o);
  Connect("inner1\n");
  Connect("inner2\n");
  ASSERT_TRUE(Until([&] { return FRecord.BlockedNow() == 2; }));
  TClient &third = Connect("hold3\n");
  PassGraceTimes(o, 20);
  EXPECT_EQ(FReactor->ThreadCount(), 2);
  EXPECT_EQ(FRecord.BlockedNow(), 2) << "the third request was served on a thread started for it";
  FRecord.Release();
  EXPECT_EQ(third.ReadAll(), "re:hold3");
  ASSERT_TRUE(Until([&] { return FRecord.Finished.load() == 3; }));
}

TEST_F(TCPReactorTest, MaxConnectionsLeavesNoRoomUntilOneCloses) {
  TqvkTCPReactorOptions o;
  o.BaseThreads = 2;
  o.MaxConnections = 2;
  Make(o);
  EXPECT_TRUE(FReactor->HasRoom());
  Connect();
  EXPECT_TRUE(FReactor->HasRoom());
  TClient &second = Connect();
  EXPECT_FALSE(FReactor->HasRoom());
  ASSERT_TRUE(second.Send("x\n"));
  EXPECT_EQ(second.ReadAll(), "re:x");
  ASSERT_TRUE(Until([&] { return FReactor->HasRoom(); }));
  EXPECT_EQ(FReactor->Connections(), 1);
  // Changed later, the limit applies at once.
  o.MaxConnections = 1;
  FReactor->SetOptions(o);
  EXPECT_FALSE(FReactor->HasRoom());
}

// Heavy requests wait for their threads in the order they came, urgent ones first but never more
// than UrgentRun in a row while others wait; light ones are served meanwhile.
TEST_F(TCPReactorTest, HeavyRequestsKeepTheirOrderUrgentOnesFirstButNotForGood) {
  TqvkTCPReactorOptions o;
  o.BaseThreads = 1; // one heavy thread
  o.LightThreads = 1;
  o.MaxThreads = 2; // no more come
  Make(o);
  TClient &held = Connect("hold\n");
  ASSERT_TRUE(Until([&] { return FRecord.BlockedNow() == 1; }));
  const std::vector<QByteArray> sent{"n1", "n2", "urgent1", "urgent2", "urgent3", "urgent4", "urgent5", "urgent6"};
  std::vector<TClient *> clients;
  for (const QByteArray &q : sent) clients.push_back(&Connect(q + "\n"));
  EXPECT_EQ(FReactor->HeavyBacklog(), 8);
  EXPECT_EQ(Connect("light\n").ReadAll(), "re:light");
  EXPECT_EQ(FReactor->HeavyBacklog(), 8);
  FRecord.Release();
  EXPECT_EQ(held.ReadAll(), "re:hold");
  for (TClient *c : clients) EXPECT_FALSE(c->ReadAll().isEmpty());
  const std::vector<QByteArray> order{"light", "hold",    "urgent1", "urgent2", "urgent3",
                                      "urgent4", "n1",    "urgent5", "urgent6", "n2"};
  EXPECT_EQ(FRecord.ServedNow(), order);
  EXPECT_EQ(FReactor->HeavyBacklog(), 0);
}

TEST_F(TCPReactorTest, ShutdownWaitsForARunningExchangeUntilItsTimeOnTheClockThenCutsItOff) {
  TqvkTCPReactorOptions o;
  o.BaseThreads = 2;
  Make(o);
  TClient &client = Connect("hold\n");
  ASSERT_TRUE(Until([&] { return FRecord.BlockedNow() == 1; }));
  std::atomic<bool> done{false};
  std::thread stopper([&] {
    FReactor->Shutdown(20000);
    done = true;
  });
  // Real time passes, the clock does not: the wait goes on.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(done.load());
  FClock.AdvanceMs(20000);
  // The exchange's connection is shut down under it; its handler ends once let go.
  EXPECT_TRUE(client.WaitClosed());
  FRecord.Release();
  EXPECT_TRUE(WaitUntil([&] { return done.load(); }));
  stopper.join();
  EXPECT_EQ(FRecord.Finished.load(), 1);
  EXPECT_EQ(FReactor->Connections(), 0);
  EXPECT_EQ(FReactor->ThreadCount(), 0);
  // Nothing is taken afterwards.
  FClients.push_back(std::make_unique<TClient>(FListener.Port()));
  const int fd = FListener.Accept();
  EXPECT_FALSE(FReactor->Add(std::make_unique<TLineConnection>(fd, FRecord, 4000, TqvkClock::TTimePoint::max())));
  EXPECT_EQ(FRecord.Finished.load(), 1) << "refused before it was taken: never finished";
}

// A connection that lingers after its reply ends its sending side at once (the reply and the end of
// the stream reach the peer), drops whatever its peer still sends, and closes once the peer ends
// its side, or once its time is up on the clock while the peer keeps its side open.
TEST_F(TCPReactorTest, ALingeringConnectionDropsWhatStillComesUntilThePeerEndsOrItsTimeIsUp) {
  TqvkTCPReactorOptions o;
  o.BaseThreads = 2;
  Make(o);
  TClient &ended = Connect("linger 1\n");
  EXPECT_EQ(ended.ReadAll(), "re:linger 1");
  EXPECT_TRUE(ended.WaitClosed()) << "the reply comes with the end of its stream";
  EXPECT_EQ(FRecord.Finished.load(), 0);
  ASSERT_TRUE(ended.Send(QByteArray(200000, 'm')));
  EXPECT_TRUE(ended.WaitAcknowledged());
  EXPECT_TRUE(ended.WaitReadByServer()) << "what comes after the reply is dropped";
  EXPECT_EQ(FRecord.Finished.load(), 0);
  ended.Close();
  EXPECT_TRUE(Until([&] { return FRecord.Finished.load() == 1; }));

  TClient &open = Connect("linger 2\n");
  EXPECT_EQ(open.ReadAll(), "re:linger 2");
  FClock.AdvanceMs(kLingerMs - 1);
  FReactor->Tick();
  EXPECT_EQ(FRecord.Finished.load(), 1);
  FClock.AdvanceMs(1);
  EXPECT_TRUE(Until([&] { return FRecord.Finished.load() == 2; }));
  EXPECT_TRUE(open.WaitClosed());
  // Without lingering, the connection closes with its reply.
  TClient &plain = Connect("plain\n");
  EXPECT_EQ(plain.ReadAll(), "re:plain");
  EXPECT_TRUE(Until([&] { return FRecord.Finished.load() == 3; }));
}
