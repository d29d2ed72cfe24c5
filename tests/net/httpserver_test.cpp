#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <QMap>
#include <QSet>
#include <cerrno>
#include <mutex>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "httpfixture.h"

using namespace nettest;



// A plain HTTP listener corks its connections (they inherit it): the end of a reply leaves with the
// close in one packet. TLS listeners and other TCP servers do not (see the TLS and TCP tests).
TEST_F(HTTPServerTest, PlainHTTPListenersCorkTheirConnections) {
  EXPECT_EQ(CorkOf(FListener->Socket()), 1);
  // And the reply still comes whole, with the close.
  TClient c(FPort);
  ASSERT_TRUE(c.Send("GET /iclock/ping HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_TRUE(c.ReadAll().endsWith("\r\n\r\nGET:10"));
}

TEST_F(HTTPServerTest, RoutesToTheDeepestRuleOfTheMethod) {
  struct TCase {
    QByteArray Request;
    QByteArray Body; // empty: no reply at all
  } cases[] = {
      {"GET /iclock/cdata?SN=1 HTTP/1.1\r\nHost: x\r\n\r\n", "GET:2"},
      {"GET /iclock/ping HTTP/1.1\r\nHost: x\r\n\r\n", "GET:10"},
      {"GET /iclock HTTP/1.1\r\nHost: x\r\n\r\n", "GET:1"},
      {"GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n", "GET:0"},
      {"POST /iclock/cdata HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", "POST:2"},
      {"DELETE /x HTTP/1.1\r\nHost: x\r\n\r\n", "OTHER:0"},
      // A registered method with a path under no rule of it: nothing fires, no reply.
      {"PUT /iclock HTTP/1.1\r\nHost: x\r\n\r\n", ""},
  };
  for (const TCase &c : cases) {
    const QByteArray reply = Request(FPort, c.Request);
    EXPECT_EQ(Body(reply), c.Body) << c.Request.constData();
    if (c.Body.isEmpty()) {
      EXPECT_TRUE(reply.isEmpty()) << reply.constData();
    }
  }
}

TEST_F(HTTPServerTest, PostOnlyWhereRegisteredUnderPost) {
  // The rules are copied for each new connection, so a change reaches the next request.
  FServer->MethodsList()->GetMethod(QStringLiteral("POST"))->List()->Clear();
  EXPECT_EQ(Body(Request(FPort, "GET /iclock/cdata HTTP/1.1\r\nHost: x\r\n\r\n")), "GET:2");
  EXPECT_TRUE(Request(FPort, "POST /iclock/cdata HTTP/1.1\r\nHost: x\r\n\r\n").isEmpty());
  FServer->MethodsList()->AddItem(QStringLiteral("POST"), QStringLiteral("/iclock/cdata"), "5");
  EXPECT_EQ(Body(Request(FPort, "POST /iclock/cdata HTTP/1.1\r\nHost: x\r\n\r\n")), "POST:5");
  EXPECT_EQ(Fired(), (QStringList{"GET:2", "POST:5"}));
}

TEST_F(HTTPServerTest, UnknownOrLowerCaseMethodRaisesNoActionWithTheBytes) {
  for (const QByteArray &req : {QByteArray("get / HTTP/1.1\r\n\r\n"), QByteArray("BREW /pot HTTP/1.1\r\n\r\n")}) {
    FNoAction = 0;
    TClient c(FPort);
    ASSERT_TRUE(c.Send(req));
    EXPECT_TRUE(c.ReadAll().isEmpty());
    EXPECT_TRUE(WaitUntil([this] { return FNoAction.load() == 1; }));
    const QByteArray got = NoActionBytes();
    EXPECT_FALSE(got.isEmpty());
    EXPECT_TRUE(req.startsWith(got)) << got.constData();
  }
  EXPECT_TRUE(Fired().isEmpty());
}

TEST_F(HTTPServerTest, KeepAliveClientGetsOneAnswerOnly) {
  TClient c(FPort);
  ASSERT_TRUE(c.Send("GET /iclock/ping HTTP/1.1\r\nHost: x\r\nConnection: keep-alive\r\n\r\n"
                     "GET /iclock/cdata HTTP/1.1\r\nHost: x\r\nConnection: keep-alive\r\n\r\n"));
  const QByteArray all = c.ReadAll();
  EXPECT_EQ(all.count("HTTP/1.1 200"), 1);
  EXPECT_EQ(Body(all), "GET:10");
  EXPECT_EQ(Fired(), QStringList{"GET:10"});
}

TEST_F(HTTPServerTest, RequestSplitAtEveryByteBoundary) {
  const QByteArray req = "POST /iclock/cdata?SN=A&table=ATTLOG HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                         "Content-Length: 5\r\n\r\nhello";
  ReadBodyFirst(1500);
  for (qsizetype cut = 1; cut < req.size(); ++cut) {
    TClient c(FPort);
    ASSERT_TRUE(c.Send(req.left(cut)));
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    ASSERT_TRUE(c.Send(req.mid(cut)));
    EXPECT_EQ(Body(c.ReadAll()), "POST:2") << cut;
    EXPECT_EQ(SeenBody(), "hello") << cut;
  }
}

TEST_F(HTTPServerTest, MethodBytesOneAtATime) {
  TClient c(FPort);
  const QByteArray req = "GET /iclock/ping HTTP/1.1\r\nHost: x\r\n\r\n";
  for (qsizetype i = 0; i < 12; ++i) {
    ASSERT_TRUE(c.Send(req.mid(i, 1)));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(c.Send(req.mid(12)));
  EXPECT_EQ(Body(c.ReadAll()), "GET:10");
}

TEST_F(HTTPServerTest, SlowBodyIsReadWhole) {
  ReadBodyFirst(1500);
  TClient c(FPort);
  ASSERT_TRUE(c.Send("POST /iclock/cdata HTTP/1.1\r\nHost: x\r\nContent-Length: 40\r\n\r\n"));
  for (int i = 0; i < 8; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    ASSERT_TRUE(c.Send("12345"));
  }
  EXPECT_EQ(Body(c.ReadAll()), "POST:2");
  EXPECT_EQ(SeenBody(), QByteArray("12345").repeated(8));
}

TEST_F(HTTPServerTest, ShortBodyIsCutToWhatArrived) {
  FServer->SetTimeout(300);
  ReadBodyFirst(300);
  TClient c(FPort);
  ASSERT_TRUE(c.Send("POST /iclock/cdata HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc"));
  EXPECT_EQ(Body(c.ReadAll()), "POST:2");
  EXPECT_EQ(SeenBody(), "abc");
}

TEST_F(HTTPServerTest, OverLargeRequestsAreClosedWithoutReplyAndTheServerGoesOn) {
  FServer->SetMaxBodySize(1000);
  FServer->SetMaxHeaderLineSize(200);
  FServer->SetMaxHeaderSize(1000);
  const QByteArray cases[] = {
      "POST /iclock/cdata HTTP/1.1\r\nHost: x\r\nContent-Length: 1001\r\n\r\n",
      "POST /iclock/cdata HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999999999\r\n\r\n",
      "GET /iclock/cdata HTTP/1.1\r\nX-Long: " + QByteArray(300, 'a') + "\r\n\r\n",
      "GET /iclock/cdata HTTP/1.1\r\n" + QByteArray("X-Some: 0123456789\r\n").repeated(60) + "\r\n",
  };
  for (const QByteArray &req : cases) {
    TClient c(FPort);
    c.Send(req);
    EXPECT_TRUE(c.ReadAll().isEmpty()) << req.left(60).constData();
  }
  EXPECT_TRUE(Fired().isEmpty());
  EXPECT_EQ(FNoAction.load(), 0);
  // Within the limits all is as before.
  EXPECT_EQ(Body(Request(FPort, "POST /iclock/cdata HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n" +
                                    QByteArray(1000, 'b'))),
            "POST:2");
}

TEST_F(HTTPServerTest, BodyWithoutLengthStopsAtTheLimit) {
  FServer->SetMaxBodySize(64);
  FBeforeReply = [](TqvkTCPBlockSocket *s, TqvkHTTPData *d) { d->WriteData(s, 1500); };
  TClient c(FPort);
  c.Send("POST /iclock/cdata HTTP/1.1\r\nHost: x\r\n\r\n" + QByteArray(4096, 'z'));
  // Refused: the connection is shut down, the handler's reply goes nowhere.
  EXPECT_FALSE(c.ReadAll().contains("200 OK"));
  ASSERT_TRUE(WaitUntil([this] { return FServer->ExchangeCount() == 0; }));
  FBeforeReply = nullptr;
  EXPECT_EQ(Body(Request(FPort, "GET /iclock/ping HTTP/1.1\r\nHost: x\r\n\r\n")), "GET:10");
}

TEST_F(HTTPServerTest, AnnouncedEmptyBodyIsCompleteAtOnce) {
  // The handler would wait a minute for more; the client, holding its side open, waits five seconds.
  std::atomic<qint64> got{-1};
  FBeforeReply = [&got](TqvkTCPBlockSocket *s, TqvkHTTPData *d) { got = d->WriteData(s, 60000); };
  EXPECT_EQ(Body(Request(FPort, "POST /iclock/cdata HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n")), "POST:2");
  EXPECT_EQ(got.load(), 0);
}

TEST_F(HTTPServerTest, EncodedAmpersandStaysInItsValue) {
  QString sn, table, count;
  FBeforeReply = [&](TqvkTCPBlockSocket *, TqvkHTTPData *d) {
    TqvkHTTPParams *p = d->Request()->Params();
    sn = p->ValuesEx(QStringLiteral("SN"));
    table = p->ValuesEx(QStringLiteral("table"));
    count = QString::number(p->Count());
  };
  Request(FPort, "GET /iclock/cdata?SN=A%26B%3Dc&table=ATT%20LOG HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(sn, "A&B=c");
  EXPECT_EQ(table, "ATT LOG");
  EXPECT_EQ(count, "2");
}

TEST_F(HTTPServerTest, PauseDropsClientsAndResumeServesAgain) {
  FServer->SetOnStatus([this](TqvkTCPBlockSocket *, TqvkHookServerReason r, const QString &) {
    QMutexLocker g(&FLock);
    FStatuses.push_back(r);
  });
  ASSERT_EQ(FServer->Pause(QStringLiteral("127.0.0.1"), QStringLiteral("0")), 0);
  EXPECT_EQ(FListener->Status(), SHR_Paused);
  {
    TClient c(FPort);
    ASSERT_TRUE(c.Connected()); // connected, then dropped at once
    c.Send("GET /iclock/ping HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(c.ReadAll().isEmpty());
  }
  EXPECT_EQ(FServer->Start(QStringLiteral("127.0.0.1"), QStringLiteral("0")), 0);
  EXPECT_EQ(FListener->Status(), SHR_Runned);
  {
    QMutexLocker g(&FLock);
    EXPECT_EQ(FStatuses, (std::vector<int>{SHR_Paused, SHR_Runned}));
  }
  EXPECT_EQ(Body(Request(FPort, "GET /iclock/ping HTTP/1.1\r\nHost: x\r\n\r\n")), "GET:10");
  EXPECT_EQ(Fired(), QStringList{"GET:10"});
}

TEST_F(HTTPServerTest, StopWithAConnectionStillRunning) {
  std::atomic<bool> inHandler{false};
  FBeforeReply = [&](TqvkTCPBlockSocket *, TqvkHTTPData *) {
    inHandler = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  };
  TClient c(FPort);
  ASSERT_TRUE(c.Send("GET /iclock/ping HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(WaitUntil([&] { return inHandler.load(); }));
  // The listener goes; the exchange under way finishes on its own connection.
  EXPECT_EQ(FServer->Stop(QStringLiteral("127.0.0.1"), QStringLiteral("0")), 0);
  EXPECT_EQ(FServer->SocketList()->Count(), 0);
  EXPECT_EQ(Body(c.ReadAll()), "GET:10");
  TClient refused(FPort, 500);
  EXPECT_FALSE(refused.Connected());
}

TEST_F(HTTPServerTest, DestroyCutsOffAHangingConnectionAfterTheWait) {
  FServer->SetDestroyTimeout(200);
  FServer->SetTimeout(60000);
  TClient c(FPort, 10000);
  ASSERT_TRUE(c.Send("GET /iclock/ping HTTP/1.1\r\n")); // the rest of the head never comes
  ASSERT_TRUE(WaitUntil([this] { return FServer->ExchangeCount() == 1; }));
  const auto t0 = std::chrono::steady_clock::now();
  FServer.reset();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_LT(ms, 5000); // not the 60 s of the read time-out
  EXPECT_TRUE(c.WaitClosed());
}

TEST_F(HTTPServerTest, ConnectionsWhileListenersComeAndGo) {
  // Listeners are started and stopped on this thread while clients keep connecting.
  std::atomic<bool> stop{false};
  std::atomic<int> answered{0};
  std::thread clients([&] {
    while (!stop) {
      if (Body(Request(FPort, "GET /iclock/ping HTTP/1.1\r\nHost: x\r\n\r\n", 1000)) == "GET:10") ++answered;
    }
  });
  for (int i = 0; i < 30; ++i) {
    FServer->Start(QStringLiteral("127.0.0.1"), QStringLiteral("0"), QString(), QString(), QString());
    TqvkTCPServerSocket *extra = nullptr;
    const int idx = FServer->CreateItem(QStringLiteral("127.0.0.2"), QStringLiteral("0"), extra);
    FServer->Start(idx);
    FServer->Pause(idx);
    FServer->Stop(QStringLiteral("127.0.0.2"), QStringLiteral("0"));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  stop = true;
  clients.join();
  EXPECT_GT(answered.load(), 0);
}

TEST_F(HTTPServerTest, URIThatEndsInsideAWindowIsMatchedOnWhatRemains) {
  TqvkTCPCompareItem *root = FServer->MethodsList()->GetItem(QStringLiteral("GET"), 0);
  ASSERT_NE(root, nullptr);
  root->List()->AddItem(10, QStringLiteral("ing$"), "P");
  EXPECT_EQ(Body(Request(FPort, "GET /ping HTTP/1.1\r\nHost: x\r\n\r\n")), "GET:P");
}

TEST_F(HTTPServerTest, WaitingConnectionsHoldNoThread) {
  // Set before the first connection: the threads start with it.
  FServer->SetBaseExchangeThreads(2);
  for (int i = 0; i < 30; ++i) ASSERT_EQ(Body(Request(FPort, "GET /iclock/ping HTTP/1.1\r\nHost: x\r\n\r\n")), "GET:10");
  EXPECT_EQ(FServer->ExchangeThreadCount(), 2);
  // Many connections whose heads are not finished: they wait without a thread each.
  std::vector<std::unique_ptr<TClient>> open;
  for (int i = 0; i < 64; ++i) {
    open.push_back(std::make_unique<TClient>(FPort));
    ASSERT_TRUE(open.back()->Send("GET /iclock/ping HTTP/1.1\r\n"));
  }
  ASSERT_TRUE(WaitUntil([this] { return FServer->ExchangeCount() == 64; }));
  EXPECT_EQ(FServer->ExchangeThreadCount(), 2);
  // A request that comes whole meanwhile is served at once.
  EXPECT_EQ(Body(Request(FPort, "GET /iclock/cdata HTTP/1.1\r\nHost: x\r\n\r\n")), "GET:2");
  for (auto &c : open) ASSERT_TRUE(c->Send("Host: x\r\n\r\n"));
  for (auto &c : open) EXPECT_EQ(Body(c->ReadAll()), "GET:10");
  EXPECT_EQ(FServer->ExchangeThreadCount(), 2);
}

TEST_F(HTTPServerTest, HandlersThatBlockDoNotStallTheOthers) {
  FServer->SetBaseExchangeThreads(2);
  HoldMarked(20000);
  // More handlers block than there are threads kept.
  std::vector<std::unique_ptr<TClient>> held;
  ASSERT_NO_FATAL_FAILURE(SendHeld(4, 20000, held));
  ASSERT_TRUE(WaitUntil([&] { return FHeld.load() == 4; }));
  EXPECT_EQ(Body(Request(FPort, "GET /iclock/cdata HTTP/1.1\r\nHost: x\r\n\r\n")), "GET:2");
  EXPECT_GT(FServer->ExchangeThreadCount(), 4);
  FRelease = true;
  for (auto &c : held) EXPECT_EQ(Body(c->ReadAll()), "GET:10");
}

TEST_F(HTTPServerTest, LightRequestsAreServedWhileHeavyOnesTakeEveryHeavyThread) {
  FServer->SetBaseExchangeThreads(2);
  FServer->SetLightExchangeThreads(1);
  FServer->SetLightRequests({"GET /iclock/ping?light"});
  HoldMarked(30000);
  // More heavy requests than the threads they may take: two run (the base number of heavy
  // threads), the others wait their turn.
  std::vector<std::unique_ptr<TClient>> held;
  ASSERT_NO_FATAL_FAILURE(SendHeld(4, 30000, held));
  ASSERT_TRUE(WaitUntil([&] { return FHeld.load() >= 2; }));
  // The connection threads answer a poll at once, every time, whatever the heavy ones do.
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(Body(Request(FPort, "GET /iclock/ping?light HTTP/1.1\r\nHost: x\r\n\r\n")), "GET:10");
  // Heavy ones that block (not running) make room: more threads come and the waiting ones run.
  EXPECT_TRUE(WaitUntil([&] { return FHeld.load() == 4; }, 20000));
  FRelease = true;
  for (auto &c : held) EXPECT_EQ(Body(c->ReadAll()), "GET:10");
  // A heavy request after the burst is served as before.
  EXPECT_EQ(Body(Request(FPort, "GET /iclock/cdata HTTP/1.1\r\nHost: x\r\n\r\n")), "GET:2");
}

TEST_F(HTTPServerTest, TheHeavyBacklogCountsHeavyRequestsWaitingForAThread) {
  FServer->SetBaseExchangeThreads(1);
  FServer->SetLightExchangeThreads(1);
  FServer->SetMaxExchangeThreads(2); // no more threads come: the waiting ones keep waiting
  FServer->SetLightRequests({"GET /iclock/ping?light"});
  HoldMarked(30000);
  const qint64 before = FServer->HeavyBacklog();
  std::vector<std::unique_ptr<TClient>> held;
  ASSERT_NO_FATAL_FAILURE(SendHeld(3, 30000, held));
  // One runs (held), two wait; a poll is no heavy request.
  ASSERT_TRUE(WaitUntil([&] { return FHeld.load() == 1 && FServer->HeavyBacklog() == before + 2; }));
  EXPECT_EQ(Body(Request(FPort, "GET /iclock/ping?light HTTP/1.1\r\nHost: x\r\n\r\n")), "GET:10");
  EXPECT_EQ(FServer->HeavyBacklog(), before + 2);
  FRelease = true;
  for (auto &c : held) EXPECT_EQ(Body(c->ReadAll()), "GET:10");
  EXPECT_EQ(FServer->HeavyBacklog(), before);
}

// Urgent heavy requests go ahead of the other waiting ones, in their order, but after four in a
// row one of the others goes.
TEST_F(HTTPServerTest, UrgentHeavyRequestsGoFirstButDoNotHoldTheOthersBackForGood) {
  FServer->SetBaseExchangeThreads(1);
  FServer->SetLightExchangeThreads(1);
  FServer->SetMaxExchangeThreads(2); // one heavy thread: the others wait in the queue
  FServer->SetLightRequests({"GET /iclock/ping?light"});
  FServer->SetUrgentRequests({"POST /iclock/cdata?u"});
  HoldMarkedAndKeepOrder();
  const qint64 before = FServer->HeavyBacklog();
  std::vector<std::unique_ptr<TClient>> clients;
  ASSERT_NO_FATAL_FAILURE(SendHeld(1, 30000, clients));
  ASSERT_TRUE(WaitUntil([&] { return FHeld.load() == 1; }));
  // Queued one after the other: two ordinary ones, then six urgent ones.
  const QStringList sent{"n1", "n2", "u1", "u2", "u3", "u4", "u5", "u6"};
  for (const QString &q : sent) {
    clients.push_back(std::make_unique<TClient>(FPort, 30000));
    const QByteArray line = q.startsWith('u') ? "POST /iclock/cdata?" : "GET /iclock/cdata?";
    ASSERT_TRUE(clients.back()->Send(line + q.toLatin1() + " HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n"));
    const qint64 queued = before + (clients.size() - 1);
    ASSERT_TRUE(WaitUntil([&] { return FServer->HeavyBacklog() == queued; })) << q.toStdString();
  }
  FRelease = true;
  for (auto &c : clients) EXPECT_FALSE(Body(c->ReadAll()).isEmpty());
  EXPECT_EQ(HandledQueries(), QStringList({"u1", "u2", "u3", "u4", "n1", "u5", "u6", "n2"}));
  EXPECT_EQ(FServer->HeavyBacklog(), before);
}

// Requests of the bounded lane (a client's, which may wait long for its peer) never take the
// last kept heavy thread: a terminal's upload is served at once while they hold every other
// thread, also where no further thread can come; they still run, one at a time there.
TEST_F(HTTPServerTest, BoundedRequestsLeaveAHeavyThreadForTheOthers) {
  FServer->SetBaseExchangeThreads(2);
  FServer->SetLightExchangeThreads(1);
  FServer->SetMaxExchangeThreads(2); // no more threads come
  FServer->SetLightRequests({"GET /iclock/ping?light"});
  FServer->SetBoundedRequests({"GET /iclock/ping?hold"});
  HoldMarked(30000);
  std::vector<std::unique_ptr<TClient>> held;
  ASSERT_NO_FATAL_FAILURE(SendHeld(3, 30000, held));
  // One of the two heavy threads takes a bounded one; the others wait for it.
  ASSERT_TRUE(WaitUntil([&] { return FHeld.load() == 1 && FServer->HeavyBacklog() == 2; }));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Body(Request(FPort, "POST /iclock/cdata?upload HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n")),
            "POST:2");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(FHeld.load(), 1);
  FRelease = true;
  for (auto &c : held) EXPECT_EQ(Body(c->ReadAll()), "GET:10");
}

// Where threads may come, bounded requests that wait get threads of their own while the kept
// ones stay free for the others.
TEST_F(HTTPServerTest, BoundedRequestsThatWaitGetThreadsOfTheirOwn) {
  FServer->SetBaseExchangeThreads(2);
  FServer->SetLightExchangeThreads(1);
  FServer->SetLightRequests({"GET /iclock/ping?light"});
  FServer->SetBoundedRequests({"GET /iclock/ping?hold"});
  HoldMarked(30000);
  std::vector<std::unique_ptr<TClient>> held;
  ASSERT_NO_FATAL_FAILURE(SendHeld(6, 30000, held));
  ASSERT_TRUE(WaitUntil([&] { return FHeld.load() == 6; }, 20000));
  EXPECT_EQ(Body(Request(FPort, "POST /iclock/cdata?upload HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n")),
            "POST:2");
  FRelease = true;
  for (auto &c : held) EXPECT_EQ(Body(c->ReadAll()), "GET:10");
}

// Waiting requests that carry records are counted apart.
TEST_F(HTTPServerTest, WaitingRequestsThatCarryRecordsAreCountedApart) {
  FServer->SetBaseExchangeThreads(1);
  FServer->SetLightExchangeThreads(1);
  FServer->SetMaxExchangeThreads(2);
  FServer->SetLightRequests({"GET /iclock/ping?light"});
  FServer->SetRecordRequests({"POST /iclock/cdata?"});
  HoldMarked(30000);
  std::vector<std::unique_ptr<TClient>> clients;
  ASSERT_NO_FATAL_FAILURE(SendHeld(1, 30000, clients));
  ASSERT_TRUE(WaitUntil([&] { return FHeld.load() == 1; }));
  const qint64 before = FServer->HeavyBacklog();
  for (const QByteArray line : {QByteArray("POST /iclock/cdata?r1"), QByteArray("GET /iclock/cdata?g1"),
                                QByteArray("POST /iclock/cdata?r2")}) {
    clients.push_back(std::make_unique<TClient>(FPort, 30000));
    ASSERT_TRUE(clients.back()->Send(line + " HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n"));
  }
  ASSERT_TRUE(WaitUntil([&] { return FServer->HeavyBacklog() == before + 3; }));
  EXPECT_EQ(FServer->RecordBacklog(), 2);
  FRelease = true;
  for (auto &c : clients) EXPECT_FALSE(Body(c->ReadAll()).isEmpty());
  EXPECT_EQ(FServer->RecordBacklog(), 0);
}

// A record request that comes while the bound of them waits for a thread is answered 503 at once,
// never queued and never handed to its handler; those the keep check takes, and requests that
// carry no records, still queue; the light ones are answered meanwhile; once the queue is shorter
// again records are taken.
TEST_F(HTTPServerTest, RecordRequestsBeyondTheBoundOfThoseWaitingAreRefusedAtOnce) {
  FServer->SetBaseExchangeThreads(1);
  FServer->SetLightExchangeThreads(1);
  FServer->SetMaxExchangeThreads(2); // one heavy thread: the others wait in the queue
  FServer->SetLightRequests({"GET /iclock/ping?light"});
  FServer->SetRecordRequests({"POST /iclock/cdata?"});
  FServer->SetMaxRecordBacklog(2);
  FServer->SetRecordKeepCheck([](QByteArrayView aLine) { return aLine.contains("keep"); });
  HoldMarkedAndKeepOrder();
  std::vector<std::unique_ptr<TClient>> clients;
  ASSERT_NO_FATAL_FAILURE(SendHeld(1, 30000, clients));
  ASSERT_TRUE(WaitUntil([&] { return FHeld.load() == 1; }));
  const qint64 heavy = FServer->HeavyBacklog();
  auto queue = [&](const QByteArray &aLine) {
    clients.push_back(std::make_unique<TClient>(FPort, 30000));
    return clients.back()->Send(aLine + " HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc");
  };
  // One after the other, each queued before the next is sent: the order they are served in.
  ASSERT_TRUE(queue("POST /iclock/cdata?r1"));
  ASSERT_TRUE(WaitUntil([&] { return FServer->RecordBacklog() == 1; }));
  ASSERT_TRUE(queue("POST /iclock/cdata?r2"));
  ASSERT_TRUE(WaitUntil([&] { return FServer->RecordBacklog() == 2; }));
  const qint64 refusedBefore = TqvkCustomHTTPServer::RecordRequestsRefused();
  const QByteArray refused = Request(FPort, "POST /iclock/cdata?r3 HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc");
  EXPECT_TRUE(refused.startsWith("HTTP/1.1 503 ")) << refused.toStdString();
  EXPECT_TRUE(refused.contains("\r\nRetry-After: ")) << refused.toStdString();
  EXPECT_EQ(TqvkCustomHTTPServer::RecordRequestsRefused(), refusedBefore + 1);
  EXPECT_EQ(FServer->RecordBacklog(), 2);
  // Kept, and not a record request: both queue.
  ASSERT_TRUE(queue("POST /iclock/cdata?keep"));
  ASSERT_TRUE(WaitUntil([&] { return FServer->RecordBacklog() == 3; }));
  ASSERT_TRUE(queue("GET /iclock/cdata?g1"));
  ASSERT_TRUE(WaitUntil([&] { return FServer->RecordBacklog() == 3 && FServer->HeavyBacklog() == heavy + 4; }));
  EXPECT_EQ(Body(Request(FPort, "GET /iclock/ping?light HTTP/1.1\r\nHost: x\r\n\r\n")), "GET:10");
  FRelease = true;
  for (auto &c : clients) EXPECT_FALSE(Body(c->ReadAll()).isEmpty());
  EXPECT_EQ(FServer->RecordBacklog(), 0);
  EXPECT_EQ(Body(Request(FPort, "POST /iclock/cdata?r4 HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc")), "POST:2");
  EXPECT_EQ(HandledQueries(), QStringList({"light", "r1", "r2", "keep", "g1", "r4"}));
  EXPECT_EQ(TqvkCustomHTTPServer::RecordRequestsRefused(), refusedBefore + 1);
}

TEST_F(HTTPServerTest, HeavyRequestsRunAtTheLowerPriorityAndLightOnesAtTheServers) {
  int base = 0;
  ASSERT_NO_FATAL_FAILURE(SplitLightAndHeavy(3, base));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Body(Request(FPort, "GET /iclock/ping?light HTTP/1.1\r\nHost: x\r\n\r\n")), "GET:10");
    EXPECT_EQ(Body(Request(FPort, "GET /iclock/cdata?heavy HTTP/1.1\r\nHost: x\r\n\r\n")), "GET:2");
  }
  const QMap<QString, QSet<int>> nice = Priorities();
  ASSERT_EQ(nice.size(), 2);
  EXPECT_EQ(nice.value("/iclock/ping?light"), QSet<int>{base});
  EXPECT_EQ(nice.value("/iclock/cdata?heavy"), QSet<int>{std::min(19, base + 3)});
}

// Requests whose bytes are all there when the listener takes their connections (sent here while
// the test holds the listener back) are served at once where their kind is: the light ones on the
// connection threads, the heavy ones on theirs. One whose head is not whole yet waits for the rest.
TEST_F(HTTPServerTest, RequestsThatCameWithTheirConnectionAreServedWhereTheirKindIs) {
  // A whole request left waiting for an event of its socket would be served only after this.
  FServer->SetTimeout(60000);
  int base = 0;
  ASSERT_NO_FATAL_FAILURE(SplitLightAndHeavy(3, base));
  std::vector<std::unique_ptr<TClient>> whole;
  std::unique_ptr<TClient> partial;
  {
    std::lock_guard<TqvkListenerGuard> held(FServer->Guard());
    for (int i = 0; i < 8; ++i) {
      whole.push_back(std::make_unique<TClient>(FPort));
      ASSERT_TRUE(whole.back()->Send(i % 2 ? "GET /iclock/ping?light HTTP/1.1\r\nHost: x\r\n\r\n"
                                           : "GET /iclock/cdata?heavy HTTP/1.1\r\nHost: x\r\n\r\n"));
    }
    partial = std::make_unique<TClient>(FPort);
    ASSERT_TRUE(partial->Send("GET /iclock/ping?light HTTP/1.1\r\n"));
  }
  for (size_t i = 0; i < whole.size(); ++i) EXPECT_EQ(Body(whole[i]->ReadAll()), i % 2 ? "GET:10" : "GET:2") << i;
  ASSERT_TRUE(partial->Send("Host: x\r\n\r\n"));
  EXPECT_EQ(Body(partial->ReadAll()), "GET:10");
  const QMap<QString, QSet<int>> nice = Priorities();
  EXPECT_EQ(nice.value("/iclock/ping?light"), QSet<int>{base});
  EXPECT_EQ(nice.value("/iclock/cdata?heavy"), QSet<int>{std::min(19, base + 3)});
}

TEST_F(HTTPServerTest, AReplyTheClientDoesNotReadIsSentLaterWithoutHoldingAThread) {
  FServer->SetBaseExchangeThreads(2);
  // More than the kernel buffers of both ends take.
  const QByteArray big(16 * 1024 * 1024, 'r');
  FBeforeReply = [&](TqvkTCPBlockSocket *s, TqvkHTTPData *d) {
    if (!d->Request()->GetURI().contains("big")) return;
    TqvkHTTPServerHeader h;
    h.SetStatus(200, "OK");
    h.SetContentLength(int(big.size()));
    d->SendServerHTTPHeader(s, &h);
    s->SendString(big);
  };
  // Clients that do not read their large replies yet.
  constexpr int cSlow = 8;
  std::vector<std::unique_ptr<TClient>> slow;
  for (int i = 0; i < cSlow; ++i) {
    slow.push_back(std::make_unique<TClient>(FPort, 20000));
    ASSERT_TRUE(slow.back()->Send("GET /iclock/ping?big HTTP/1.1\r\nHost: x\r\n\r\n"));
  }
  ASSERT_TRUE(WaitUntil([&] { return Fired().size() == cSlow; }, 20000));
  // The handlers are done; other requests are served meanwhile, and no thread waits for a reader.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Body(Request(FPort, "GET /iclock/cdata HTTP/1.1\r\nHost: x\r\n\r\n")), "GET:2");
  EXPECT_TRUE(WaitUntil([&] { return FServer->ExchangeCount() == cSlow; }));
  EXPECT_LT(FServer->ExchangeThreadCount(), cSlow) << "no thread per reader";
  for (auto &c : slow) {
    // The large reply whole, then the fixture's own short one.
    const QByteArray all = c->ReadAll();
    EXPECT_GT(all.size(), big.size());
    EXPECT_EQ(Body(all).left(big.size()), big);
    EXPECT_TRUE(all.endsWith("GET:10"));
  }
}

// A client that sends a byte now and then keeps its connection only until the head's deadline
// (or, for a body, the floor rate's): then it is closed with no reply and no handler. The server's
// clock is moved; every byte comes well within the time-out between reads (1.5 s).
class HTTPServerOnManualClock : public HTTPServerTest {
protected:
  TqvkClock &ServerClock() override { return FClock; }
};

TEST_F(HTTPServerOnManualClock, TricklingRequestIsClosedAtItsDeadline) {
  FServer->SetHeadTimeout(400);
  FServer->SetMinBodyRate(1000);
  const struct {
    QByteArray Sent;
    int DeadlineMs;
  } cases[] = {
      // The head never ends: 400 ms from the connection's start.
      {"GET /iclock/ping HTTP/1.1\r\nX: aaaa", 400},
      // The head at once: its 1000 bytes of body are due within 0.4 + 1 s of it.
      {"POST /iclock/cdata HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\nbbbb", 1400},
  };
  for (const auto &t : cases) {
    std::unique_ptr<TClient> c;
    {
      // Taken in with its bytes when the guard goes, the clock standing where it is now.
      std::lock_guard<TqvkListenerGuard> held(FServer->Guard());
      c = std::make_unique<TClient>(FPort, 20000);
      ASSERT_TRUE(c->Send(t.Sent));
      // Bytes the listener read only later would start the body's time from there.
      ASSERT_TRUE(c->WaitAcknowledged());
    }
    ASSERT_TRUE(WaitUntil([&] { return FServer->ExchangeCount() == 1; }));
    {
      // The listener's pass that took it in is over.
      std::lock_guard<TqvkListenerGuard> passed(FServer->Guard());
    }
    // A connection thread reads what came with the connection (the head's time starts there):
    // on a busy machine that can come after the listener's pass.
    ASSERT_TRUE(c->WaitReadByServer());
    FClock.AdvanceMs(t.DeadlineMs / 2);
    ASSERT_TRUE(c->Send("a"));
    FClock.AdvanceMs(t.DeadlineMs - t.DeadlineMs / 2 - 1);
    // The listener looks at the clock every few ms: a few dozen looks keep it open.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(FServer->ExchangeCount(), 1) << t.Sent.left(40).constData();
    FClock.AdvanceMs(1);
    EXPECT_TRUE(c->ReadAll().isEmpty());
    EXPECT_TRUE(WaitUntil([&] { return FServer->ExchangeCount() == 0; })) << t.Sent.left(40).constData();
  }
  EXPECT_TRUE(Fired().isEmpty());
  EXPECT_EQ(FNoAction.load(), 0);
  // A request that comes in time is served as before.
  EXPECT_EQ(Body(Request(FPort, "GET /iclock/ping HTTP/1.1\r\nHost: x\r\n\r\n")), "GET:10");
}

// A chunked body is not taken as data: 411, no handler, and the server goes on.
TEST_F(HTTPServerTest, ChunkedBodyIsRefusedWithLengthRequired) {
  const QByteArray reply =
      Request(FPort, "POST /iclock/cdata?SN=A&table=ATTLOG HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                     "21\r\n1\t2024-01-01 10:00:00\t0\t1\t0\t0\t0\r\n\r\n0\r\n\r\n");
  EXPECT_TRUE(reply.startsWith("HTTP/1.1 411 ")) << reply.constData();
  EXPECT_TRUE(Fired().isEmpty());
  EXPECT_EQ(FNoAction.load(), 0);
  EXPECT_EQ(Body(Request(FPort, "GET /iclock/ping HTTP/1.1\r\nHost: x\r\n\r\n")), "GET:10");
}

// Each route has its own body limit; a request beyond its route's is closed without a reply.
TEST_F(HTTPServerTest, BodyLimitsByRoute) {
  FServer->SetMaxBodySize(1000);
  FServer->SetBodyLimit("/iclock/", 100);
  FServer->SetBodyLimit("/iclock/ping", 50);
  struct TCase {
    const char *Target;
    int Size;
    const char *Body; // "" for no reply
  } cases[] = {
      {"/iclock/cdata", 100, "POST:2"}, {"/iclock/cdata", 101, ""}, {"/iclock/ping", 50, "POST:10"},
      {"/iclock/ping", 51, ""},         {"/other", 1000, "POST:0"}, {"/other", 1001, ""},
  };
  for (const TCase &c : cases) {
    const QByteArray reply = Request(FPort, QByteArray("POST ") + c.Target + " HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                                                QByteArray::number(c.Size) + "\r\n\r\n" + QByteArray(c.Size, 'q'));
    EXPECT_EQ(Body(reply), QByteArray(c.Body)) << c.Target << " " << c.Size;
  }
}

// Through the server: a head of exactly MaxHeaderSize bytes is served, one byte more is refused.
TEST_F(HTTPServerTest, HeadSizeLimitAtItsExactBoundary) {
  FServer->SetMaxHeaderSize(200);
  auto head = [](int aSize) {
    const QByteArray first = "GET /iclock/ping HTTP/1.1\r\n";
    return first + "X: " + QByteArray(aSize - int(first.size()) - 7, 'p') + "\r\n\r\n";
  };
  ASSERT_EQ(head(200).size(), 200);
  EXPECT_EQ(Body(Request(FPort, head(200))), "GET:10");
  EXPECT_TRUE(Request(FPort, head(201)).isEmpty());
  EXPECT_EQ(Fired(), QStringList({"GET:10"}));
}

// The status hook: holds the server between the first reply it writes and the end of that
// exchange until more bytes of the request wait unread on the connection (aReplied tells when it
// holds), so that a close would go over them.
static void HoldFirstReplyUntilMoreComes(TqvkCustomHTTPServer &aServer, std::atomic<bool> &aReplied) {
  aServer.OnSocketStatus = [&aReplied](TqvkTCPBlockSocket *s, TqvkHookServerReason r, const QString &) {
    if (r != SHR_WriteCount || aReplied.exchange(true)) return;
    WaitUntil([s] {
      int unread = 0;
      return ::ioctl(s->Socket(), FIONREAD, &unread) == 0 && unread > 0;
    });
  };
}

// A head that grows beyond what the heads under way may hold together is answered 503 while its
// sender is still sending it, so more of it comes after the reply: the reply still reaches the
// sender (a close over bytes nobody read would reset the connection, and the reply, held back to
// leave with the close, with it). The status hook holds the server between its reply and the end
// of the exchange until such bytes are there. The room the refused head held goes back with its
// reply, not only once its connection closes.
TEST_F(HTTPServerTest, ARefusedHeadIsAnsweredThoughMoreOfItComesAfterTheReply) {
  auto lines = [](int aSize) {
    QByteArray h;
    for (int i = 0; h.size() < aSize; ++i) h += "X-Pad-" + QByteArray::number(i) + ": " + QByteArray(40, 'x') + "\r\n";
    return h;
  };
  auto head = [&lines](int aSize) { return "GET /iclock/ping HTTP/1.1\r\n" + lines(aSize); };
  std::atomic<bool> replied{false};
  HoldFirstReplyUntilMoreComes(*FServer, replied);
  TClient holder(FPort), refused(FPort);
  ASSERT_TRUE(holder.Send(head(40000)));
  ASSERT_TRUE(holder.WaitAcknowledged() && holder.WaitReadByServer());
  ASSERT_TRUE(WaitUntil([&] { return FServer->HeadsInFlight() > 0; }));
  const qint64 held = FServer->HeadsInFlight();
  // The second head takes room too, and then grows beyond the bound.
  ASSERT_TRUE(refused.Send(head(20000)));
  ASSERT_TRUE(WaitUntil([&] { return FServer->HeadsInFlight() > held; }));
  FServer->SetMaxHeadsInFlight(FServer->HeadsInFlight());
  ASSERT_TRUE(refused.Send(lines(200000)));
  ASSERT_TRUE(WaitUntil([&] { return replied.load(); }));
  ASSERT_TRUE(refused.Send("X-Late: 1\r\n\r\n"));
  const QByteArray reply = refused.ReadAll();
  EXPECT_TRUE(reply.startsWith("HTTP/1.1 503 ") && reply.contains("\r\nRetry-After: 5\r\n")) << reply.constData();
  // The holder is served once its head ends, and nothing is held any more.
  ASSERT_TRUE(holder.Send("\r\n"));
  EXPECT_EQ(Body(holder.ReadAll()), "GET:10");
  EXPECT_EQ(FServer->HeadsInFlight(), 0);
}

// A request refused by its head (one that stops short of its end and runs out of time between two
// reads, a chunked body, lengths that disagree) is answered while its sender may still be sending:
// what comes after the reply is dropped while the connection lingers, so the reply reaches the
// sender whole, followed by the end of the stream, and is not lost to a reset. The linger ends a
// second after the reply, or when the sender ends its side.
TEST_F(HTTPServerOnManualClock, ARefusedRequestIsAnsweredThoughMoreOfItComesAfterTheReply) {
  // Only the time-out between two reads (1.5 s) ends a head that stops short.
  FServer->SetHeadTimeout(0);
  std::atomic<bool> replied{false};
  HoldFirstReplyUntilMoreComes(*FServer, replied);
  const struct {
    const char *Sent, *Late, *Reply;
    bool PeerEnds;
  } cases[] = {
      {"GET /iclock/ping HTTP/1.1\r\nHost: x\r\nX-Pad: a", "aaaa\r\nX-More: b\r\n",
       "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", false},
      {"POST /iclock/cdata HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n", "5\r\nhello\r\n0\r\n\r\n",
       "HTTP/1.1 411 Length Required\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", true},
      {"POST /iclock/cdata HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n", "hello!",
       "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Sent);
    replied = false;
    TClient client(FPort);
    ASSERT_TRUE(client.Send(c.Sent));
    ASSERT_TRUE(client.WaitAcknowledged() && client.WaitReadByServer());
    // The clock goes on until the reply is made (the head that stops short waits for it).
    ASSERT_TRUE(WaitUntil([&] {
      if (!replied.load()) FClock.AdvanceMs(50);
      return replied.load();
    }));
    ASSERT_TRUE(client.Send(c.Late));
    EXPECT_EQ(client.ReadAll().toStdString(), c.Reply);
    // The sender's side is still open: the connection lingers until it ends or a second passes.
    EXPECT_EQ(FServer->ExchangeCount(), 1);
    if (c.PeerEnds)
      client.Close();
    else
      FClock.AdvanceMs(1000);
    EXPECT_TRUE(WaitUntil([&] { return FServer->ExchangeCount() == 0; }));
  }
  EXPECT_TRUE(Fired().isEmpty());
  EXPECT_EQ(Body(Request(FPort, "GET /iclock/ping HTTP/1.1\r\nHost: x\r\n\r\n")), "GET:10");
}

// A body refused because the bodies under way leave it no room is answered at once, and its
// connection lingers without a thread, dropping what its sender still sends: a server of one
// thread serves another request meanwhile, and the sender reads the whole reply, followed by the
// end of the stream. Nothing of the refused body is counted; the linger ends a second after the
// reply.
TEST_F(HTTPServerOnManualClock, ARefusedBodyLingersWithoutHoldingItsThread) {
  FServer->SetBaseExchangeThreads(1);
  FServer->SetMaxExchangeThreads(1);
  std::atomic<bool> replied{false};
  HoldFirstReplyUntilMoreComes(*FServer, replied);
  std::atomic<qint64> openAtPing{-1};
  FBeforeReply = [this, &openAtPing](TqvkTCPBlockSocket *, TqvkHTTPData *d) {
    if (d->Request()->GetURI().contains("ping")) openAtPing = FServer->ExchangeCount();
  };
  // A body still arriving holds its room without a thread.
  TClient holder(FPort, 20000);
  ASSERT_TRUE(holder.Send("POST /iclock/cdata HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n" + QByteArray(1000, 'h')));
  ASSERT_TRUE(WaitUntil([&] { return FServer->BodiesInFlight() == 100000; }));
  FServer->SetMaxBodiesInFlight(150000);
  TClient refused(FPort, 20000);
  ASSERT_TRUE(refused.Send("POST /iclock/cdata HTTP/1.1\r\nHost: x\r\nContent-Length: 70000\r\n\r\n" + QByteArray(10000, 'r')));
  ASSERT_TRUE(WaitUntil([&] { return replied.load(); }));
  ASSERT_TRUE(refused.Send(QByteArray(20000, 'r')));
  // The one thread serves this while the refused connection lingers: three are open then.
  EXPECT_EQ(Body(Request(FPort, "GET /iclock/ping HTTP/1.1\r\nHost: x\r\n\r\n")), "GET:10");
  EXPECT_EQ(openAtPing.load(), 3);
  EXPECT_EQ(refused.ReadAll().toStdString(),
            "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 5\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  ASSERT_TRUE(refused.Send(QByteArray(20000, 'r')));
  EXPECT_EQ(FServer->BodiesInFlight(), 100000);
  EXPECT_TRUE(WaitUntil([&] { return FServer->ExchangeCount() == 2; }));
  FClock.AdvanceMs(1000);
  EXPECT_TRUE(WaitUntil([&] { return FServer->ExchangeCount() == 1; }));
  // The holder is served once the rest of its body is in.
  ASSERT_TRUE(holder.Send(QByteArray(99000, 'h')));
  EXPECT_EQ(Body(holder.ReadAll()), "POST:2");
  EXPECT_EQ(Fired(), QStringList({"GET:10", "POST:2"}));
}

// What the bodies under way may hold together is bounded: a request whose announced body would
// take them beyond is answered 503 (with when to try again) as soon as its head is in, its handler
// never runs and nothing of it is counted. A small body is always taken, and so is a body that
// finds nothing else under way, so that the bound keeps no request out for good.
TEST_F(HTTPServerTest, BodiesBeyondWhatAllRequestsMayHoldTogetherAreRefusedWith503) {
  HoldMarked(20000);
  auto post = [](const char *aTarget, int aSize) {
    return QByteArray("POST ") + aTarget + " HTTP/1.1\r\nHost: x\r\nContent-Length: " + QByteArray::number(aSize) +
           "\r\n\r\n" + QByteArray(aSize, 'q');
  };
  // One request holds 30,000 bytes while its handler waits.
  TClient held(FPort, 20000);
  ASSERT_TRUE(held.Send(post("/iclock/ping?hold", 30000)));
  ASSERT_TRUE(WaitUntil([&] { return FHeld.load() == 1; }));
  EXPECT_EQ(FServer->BodiesInFlight(), 30000);
  const struct {
    qint64 Max;
    int Size;
    bool Served;
  } cases[] = {
      {100000, 70000, true}, {100000, 70001, false},
      // 64 KiB and less: taken whatever is under way.
      {50000, 65536, true},  {50000, 65537, false},
  };
  int served = 0;
  for (const auto &c : cases) {
    FServer->SetMaxBodiesInFlight(c.Max);
    const QByteArray reply = Request(FPort, post("/iclock/cdata", c.Size), 10000);
    if (c.Served) {
      EXPECT_EQ(Body(reply), "POST:2") << c.Max << " " << c.Size;
      ++served;
    } else {
      EXPECT_TRUE(reply.startsWith("HTTP/1.1 503 ") && reply.contains("\r\nRetry-After: 5\r\n"))
          << c.Max << " " << c.Size << ": " << reply.constData();
    }
    EXPECT_TRUE(WaitUntil([&] { return FServer->BodiesInFlight() == 30000; })) << FServer->BodiesInFlight();
  }
  EXPECT_EQ(Fired().count(QStringLiteral("POST:2")), served);
  FRelease = true;
  EXPECT_EQ(Body(held.ReadAll()), "POST:10");
  ASSERT_TRUE(WaitUntil([&] { return FServer->BodiesInFlight() == 0; }));
  // Alone, a body beyond the bound is taken.
  EXPECT_EQ(Body(Request(FPort, post("/iclock/cdata", 200000), 10000)), "POST:2");
}
