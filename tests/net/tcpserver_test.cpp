#include <gtest/gtest.h>

#include <QMutex>

#include <atomic>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "countingclock.h"
#include "nettest.h"
#include "qvkClock.h"
#include "qvkDescriptors.h"
#include "qvkMemory.h"
#include "qvkTCPServer.h"

using namespace nettest;

namespace {

const QString KLocal = QStringLiteral("127.0.0.1");

// Records the listener statuses a server reports.
struct TStatusLog {
  QMutex Lock;
  std::vector<int> Items;

  TqvkTCPOnStatus Hook() {
    return [this](TqvkTCPBlockSocket *, TqvkHookServerReason r, const QString &) {
      QMutexLocker g(&Lock);
      Items.push_back(r);
    };
  }
  std::vector<int> Take() {
    QMutexLocker g(&Lock);
    std::vector<int> r;
    r.swap(Items);
    return r;
  }
};

} // namespace

TEST(TCPServer, ListenerStatesThroughStartPauseResumeStop) {
  TStatusLog log; // outlives the server, whose listeners report their close
  TqvkCustomTCPServer server(TqvkClock::System());
  server.SetOnStatus(log.Hook());
  TqvkTCPServerSocket *item = nullptr;
  const int idx = server.CreateItem(KLocal, QStringLiteral("0"), item);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->Status(), SHR_Missing);
  EXPECT_EQ(item->IDTag(), "127.0.0.1\t0");
  EXPECT_EQ(server.SocketList()->MissingCount(), 1);
  EXPECT_EQ(server.Start(idx), 0);
  EXPECT_EQ(item->Status(), SHR_Runned);
  EXPECT_EQ(CorkOf(item->Socket()), 0) << "a server of any protocol sends its replies at once";
  EXPECT_EQ(server.Start(idx), 0); // already listening
  EXPECT_EQ(server.SocketList()->RunnedCount(), 1);
  EXPECT_EQ(server.Pause(KLocal, QStringLiteral("0")), 0);
  EXPECT_EQ(item->Status(), SHR_Paused);
  EXPECT_EQ(server.SocketList()->PausedCount(), 1);
  EXPECT_EQ(server.Start(KLocal, QStringLiteral("0")), 0); // resumes
  EXPECT_EQ(item->Status(), SHR_Runned);
  EXPECT_EQ(log.Take(), (std::vector<int>{SHR_Runned, SHR_Paused, SHR_Runned}));
  EXPECT_EQ(server.Stop(KLocal, QStringLiteral("0")), 0);
  EXPECT_EQ(log.Take(), std::vector<int>{SHR_Missing}); // reported by the close, before it goes
  EXPECT_EQ(server.SocketList()->Count(), 0);
  EXPECT_EQ(server.Stop(0), -1);
  EXPECT_EQ(server.Pause(7), -1);
  EXPECT_EQ(server.Start(3), -1);
  EXPECT_EQ(server.GetItem(5), nullptr);
  server.DeleteItem(5); // nothing
}

TEST(TCPServer, SameAddressTwiceGivesTheSameListener) {
  TqvkCustomTCPServer server(TqvkClock::System());
  EXPECT_EQ(server.Start(KLocal, QStringLiteral("0")), 0);
  ASSERT_EQ(server.GetItem(0)->Status(), SHR_Runned);
  // TLS files named for the same address do not reach the listener that exists.
  EXPECT_EQ(server.Start(KLocal, QStringLiteral("0"), QStringLiteral("b.pem"), QString(), QStringLiteral("b.key")), 0);
  ASSERT_EQ(server.SocketList()->Count(), 1);
  EXPECT_FALSE(server.GetItem(0)->SSL()->VerifyCert());
  EXPECT_TRUE(server.GetItem(0)->SSL()->CertCAFile().isEmpty());
  EXPECT_EQ(server.GetItem(0)->Status(), SHR_Runned);
  TqvkTCPServerSocket *item = nullptr;
  EXPECT_EQ(server.CreateItem(KLocal, QStringLiteral("0"), item), 0);
  EXPECT_EQ(item, server.GetItem(KLocal, QStringLiteral("0")));
  EXPECT_EQ(server.SocketList()->GetAddr(0), "127.0.0.1:0");
  EXPECT_EQ(server.SocketList()->GetAddr(1), QString());
}

TEST(TCPServer, FailedBindIsAnErrorAndAStartReplacesTheListener) {
  TLoopbackListener busy(1); // the port is taken
  TStatusLog log; // outlives the server, whose listeners report their close
  TqvkCustomTCPServer server(TqvkClock::System());
  server.SetOnStatus(log.Hook());
  const QString port = QString::number(busy.Port());
  EXPECT_EQ(server.Start(KLocal, port), 0); // the failure shows in the status only
  TqvkTCPServerSocket *first = server.GetItem(0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->Status(), SHR_Error);
  EXPECT_EQ(server.SocketList()->ErrorCount(), 1);
  first->SetListening(true); // ignored in the error state
  EXPECT_EQ(first->Status(), SHR_Error);
  EXPECT_EQ(log.Take(), std::vector<int>{SHR_Error});
  busy.Close();
  EXPECT_EQ(server.Start(KLocal, port), 0);
  ASSERT_EQ(server.SocketList()->Count(), 1);
  EXPECT_EQ(server.GetItem(0)->Status(), SHR_Runned);
  TClient c(busy.Port());
  EXPECT_TRUE(c.Connected());
}

TEST(TCPServer, RawRulesAnswerAndUnmatchedBytesGoToNoAction) {
  TqvkCustomTCPServer server(TqvkClock::System());
  server.CompareList()->AddItem(QStringLiteral("PING"), "ping");
  std::atomic<int> noAction{0};
  QMutex lock;
  QByteArray noActionBytes;
  server.OnAction = [](TqvkTCPBlockSocket *s, TqvkTCPData *, const QByteArray &a) {
    s->SendString("PONG:" + a);
    return true;
  };
  server.OnNoAction = [&](TqvkTCPBlockSocket *, TqvkTCPData *d) {
    {
      QMutexLocker g(&lock);
      noActionBytes = d->Bytes();
    }
    ++noAction;
    return true;
  };
  ASSERT_EQ(server.Start(KLocal, QStringLiteral("0")), 0);
  const int port = server.GetItem(0)->GetLocalSinPort();
  EXPECT_EQ(Request(port, "PING and more"), "PONG:ping");
  EXPECT_TRUE(Request(port, "XXXX and more").isEmpty());
  ASSERT_TRUE(WaitUntil([&] { return noAction.load() == 1; }));
  QMutexLocker g(&lock);
  EXPECT_EQ(noActionBytes, "XXXX");
}

TEST(TCPServer, EmptyRulesGiveNoActionAtOnceAndWriteDataReadsToTheClose) {
  TqvkCustomTCPServer server(TqvkClock::System());
  server.SetTimeout(2000);
  std::atomic<qint64> total{-2}, size{-2}, before{-2};
  server.OnNoAction = [&](TqvkTCPBlockSocket *s, TqvkTCPData *d) {
    before = d->Size();
    total = d->WriteData(s, 2000);
    size = d->Size();
    return true;
  };
  ASSERT_EQ(server.Start(KLocal, QStringLiteral("0")), 0);
  {
    TClient c(server.GetItem(0)->GetLocalSinPort());
    ASSERT_TRUE(c.Send(QByteArray(64, 'q')));
  }
  ASSERT_TRUE(WaitUntil([&] { return size.load() != -2; }));
  EXPECT_EQ(before.load(), 0);
  EXPECT_EQ(total.load(), 64);
  EXPECT_EQ(size.load(), 64);
}

TEST(TCPData, WriteFromSocketLeavesTheStreamAsItWasWhenNothingComes) {
  TTCPBlockSocket listener;
  listener.Bind(KLocal, QStringLiteral("0"));
  listener.Listen();
  TClient c(listener.GetLocalSinPort());
  ASSERT_TRUE(listener.CanRead(2000));
  TqvkTCPBlockSocket s;
  s.SetSocket(listener.Accept());
  TqvkTCPData d;
  d.Write("ab", 2);
  qint64 n = -1;
  EXPECT_EQ(d.WriteFromSocket(&s, 4, 50, n), nullptr);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(d.Size(), 2);
  EXPECT_EQ(d.Position(), 2);
  EXPECT_EQ(d.WriteFromSocket(&s, 0, 50, n), nullptr);
  ASSERT_TRUE(c.Send("xyz"));
  char *at = d.WriteFromSocket(&s, 8, 200, n);
  ASSERT_NE(at, nullptr);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(d.Bytes(), "abxyz"); // cut to what arrived
  EXPECT_EQ(d.Position(), 5);
  d.SetPacketSize(0);
  EXPECT_EQ(d.PacketSize(), 1u);
  EXPECT_EQ(d.WriteData(nullptr, 10), -1);
}

TEST(TCPServer, ContentRestoresListeningListeners) {
  QString content;
  int port = 0;
  {
    TqvkCustomTCPServer server(TqvkClock::System());
    ASSERT_EQ(server.Start(KLocal, QStringLiteral("0")), 0);
    port = server.GetItem(0)->GetLocalSinPort();
    EXPECT_EQ(server.GetItem(0)->BindAddress(), "127.0.0.1\t" + QString::number(port));
    content = server.SocketList()->Content();
  }
  EXPECT_TRUE(content.startsWith(QLatin1String("{\"0\":{\"String\":\"127.0.0.1\\t0\",\"Object\":{\"IDTag\":")))
      << content.toStdString();
  EXPECT_TRUE(content.contains(QLatin1String("\"Listening\":\"True\""))) << content.toStdString();
  TStatusLog log;
  TqvkCustomTCPServer again(TqvkClock::System());
  again.SetOnStatus(log.Hook());
  again.OnNoAction = [](TqvkTCPBlockSocket *s, TqvkTCPData *) {
    s->SendString("hello");
    return true;
  };
  again.SocketList()->SetContent(content);
  ASSERT_EQ(again.SocketList()->Count(), 1);
  TqvkTCPServerSocket *l = again.GetItem(0);
  EXPECT_EQ(l->Status(), SHR_Runned);
  EXPECT_EQ(l->GetLocalSinPort(), port);
  EXPECT_EQ(l->IDTag(), "127.0.0.1\t0");
  EXPECT_EQ(Request(port, "x"), "hello");
}

TEST(TCPBlockSocket, BindTextsAndAddressLists) {
  QString host = QStringLiteral("h"), port = QStringLiteral("p");
  EXPECT_FALSE(TqvkTCPBlockSocket::SplitBind(QStringLiteral("no tab"), host, port));
  EXPECT_EQ(host, "h");
  EXPECT_TRUE(TqvkTCPBlockSocket::SplitBind(QStringLiteral("1.2.3.4\t"), host, port));
  EXPECT_EQ(host, "1.2.3.4");
  EXPECT_EQ(port, "");
  EXPECT_EQ(TqvkTCPBlockSocket::JoinBind(QStringLiteral("a"), QStringLiteral("1")), "a\t1");
  EXPECT_EQ(TqvkTCPSocketList::MakeAddr(QStringLiteral("a"), QStringLiteral("1")), "a\t1");
  auto v4 = TqvkTCPBlockSocket::GetLocalIPList(iplsIPv4);
  EXPECT_GE(v4->IndexOf(QStringLiteral("localhost")), 0);
  for (const QString &ip : v4->ToStringList()) EXPECT_FALSE(ip.contains(QLatin1Char(':')));
  auto v6 = TqvkTCPBlockSocket::GetLocalIPList(iplsIPv6);
  for (const QString &ip : v6->ToStringList())
    if (ip != QLatin1String("localhost")) {
      EXPECT_TRUE(ip.contains(QLatin1Char(':')));
    }
  TqvkTCPBlockSocket s;
  EXPECT_EQ(s.BindAddress(), "\t"); // not bound
  EXPECT_FALSE(s.SendFile(QStringLiteral("/no/such/file")));
}

// A sender's wait for room among the answers kept for slow readers counts its time on the room's
// clock: a moment short of it the wait goes on, at it the wait gives up; room given back ends it.
TEST(TCPBlockSocket, AWaitForOutputRoomEndsAtItsTimeOnTheClockOrWhenRoomComesBack) {
  TCountingClock clock;
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  TqvkTCPBlockSocket sender;
  sender.SetSocket(fds[0]);
  TqvkMemoryRoom room;
  room.SetMax(100);
  ASSERT_TRUE(room.Take(100)); // another connection's answer fills it
  sender.SetOutputRoom(&room, clock);
  for (const bool giveBack : {false, true}) {
    SCOPED_TRACE(giveBack ? "room given back" : "time up");
    std::atomic<int> result{-1};
    const int before = clock.Reads.load();
    std::thread waiter([&] { result = sender.WaitOutputRoom(50, 1000) ? 1 : 0; });
    // Its deadline taken and its first look made.
    ASSERT_TRUE(WaitUntil([&] { return clock.Reads.load() >= before + 2 || result.load() != -1; }));
    clock.AdvanceMs(999);
    const int seen = clock.Reads.load();
    ASSERT_TRUE(WaitUntil([&] { return clock.Reads.load() >= seen + 2 || result.load() != -1; }));
    EXPECT_EQ(result.load(), -1);
    if (giveBack)
      room.Give(100);
    else
      clock.AdvanceMs(1);
    ASSERT_TRUE(WaitUntil([&] { return result.load() != -1; }));
    waiter.join();
    EXPECT_EQ(result.load(), giveBack ? 1 : 0);
    EXPECT_EQ(room.InUse(), giveBack ? 50 : 100);
  }
  sender.DropPending();
  EXPECT_EQ(room.InUse(), 0);
  ::close(fds[1]);
}

// A socket closed while its reply still waits for the outcome it confirms (the disk flush) waits
// for it up to SendTimeout on the clock it was handed, and sends the reply the outcome chose, or
// nothing when the time ran out first.
TEST(TCPBlockSocket, AReplyWaitingForItsOutcomeAtCloseWaitsItsTimeOnTheClock) {
  TCountingClock clock;
  for (const bool comes : {false, true}) {
    SCOPED_TRACE(comes ? "outcome comes" : "time up");
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    TqvkTCPBlockSocket sender;
    sender.SetSocket(fds[0]);
    sender.SetSendTimeout(1000);
    auto outcome = std::make_shared<TqvkOutcome>();
    sender.SendWhenSet(outcome, clock, "stored", "retry");
    std::atomic<bool> closed{false};
    const int before = clock.Reads.load();
    std::thread closer([&] {
      sender.CloseSocket();
      closed = true;
    });
    // Its deadline taken and its first look made.
    ASSERT_TRUE(WaitUntil([&] { return clock.Reads.load() >= before + 2 || closed.load(); }));
    clock.AdvanceMs(999);
    const int seen = clock.Reads.load();
    ASSERT_TRUE(WaitUntil([&] { return clock.Reads.load() >= seen + 2 || closed.load(); }));
    EXPECT_FALSE(closed.load());
    if (comes)
      outcome->Set(true);
    else
      clock.AdvanceMs(1);
    ASSERT_TRUE(WaitUntil([&] { return closed.load(); }));
    closer.join();
    char buf[64];
    const ssize_t n = ::recv(fds[1], buf, sizeof buf, MSG_DONTWAIT);
    EXPECT_EQ(n > 0 ? QByteArray(buf, int(n)) : QByteArray(), comes ? QByteArray("stored") : QByteArray());
    ::close(fds[1]);
  }
}

TEST(TCPServer, OpenDatabasesKeepNewClientsInTheBacklogUntilOneCloses) {
  // Room for the reserve and one database's three descriptors beyond what is counted already:
  // while the database is open, no socket fits.
  const qint64 base = TqvkDescriptorBudget::Sockets() + 3 * TqvkDescriptorBudget::Databases();
  TqvkDescriptorBudget::Setup(base + 3 + 10, 10, 0);
  ASSERT_TRUE(TqvkDescriptorBudget::DatabaseOpening(TqvkClock::System(), 0));
  struct TReset {
    bool Open = true;
    ~TReset() {
      if (Open) TqvkDescriptorBudget::DatabaseClosed();
      TqvkDescriptorBudget::Setup(0, 0, 0);
    }
  } reset;
  TqvkCustomTCPServer server(TqvkClock::System());
  server.CompareList()->AddItem(QStringLiteral("PING"), "ping");
  std::atomic<int> served{0};
  server.OnAction = [&](TqvkTCPBlockSocket *s, TqvkTCPData *, const QByteArray &) {
    ++served;
    s->SendString("PONG");
    return true;
  };
  ASSERT_EQ(server.Start(KLocal, QStringLiteral("0")), 0);
  const int port = server.GetItem(0)->GetLocalSinPort();
  TClient client(port);
  ASSERT_TRUE(client.Connected()); // the kernel's backlog took it
  ASSERT_TRUE(client.Send("PING"));
  // The listener looks again every few milliseconds; a hundred looks take nobody in.
  for (int i = 0; i < 100; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(served.load(), 0);
    ASSERT_EQ(server.ExchangeCount(), 0);
  }
  TqvkDescriptorBudget::DatabaseClosed();
  reset.Open = false;
  EXPECT_EQ(client.ReadAll(), "PONG");
  EXPECT_EQ(served.load(), 1);
}

TEST(TCPServer, ClientsFindingNoRoomHaveIdleDatabasesGiveTheirsBack) {
  // As above, but a pool of database connections is registered: the listener that finds no room
  // asks it to close one, and the client is served without anyone else closing anything.
  const qint64 base = TqvkDescriptorBudget::Sockets() + 3 * TqvkDescriptorBudget::Databases();
  TqvkDescriptorBudget::Setup(base + 3 + 10, 10, 0);
  ASSERT_TRUE(TqvkDescriptorBudget::DatabaseOpening(TqvkClock::System(), 0));
  std::atomic<int> asked{0};
  std::atomic<bool> open{true};
  const int reclaimer = TqvkDescriptorBudget::AddReclaimer([&] {
    ++asked;
    if (open.exchange(false)) TqvkDescriptorBudget::DatabaseClosed();
  });
  struct TReset {
    int Reclaimer;
    std::atomic<bool> &Open;
    ~TReset() {
      TqvkDescriptorBudget::RemoveReclaimer(Reclaimer);
      if (Open.exchange(false)) TqvkDescriptorBudget::DatabaseClosed();
      TqvkDescriptorBudget::Setup(0, 0, 0);
    }
  } reset{reclaimer, open};
  TqvkCustomTCPServer server(TqvkClock::System());
  server.CompareList()->AddItem(QStringLiteral("PING"), "ping");
  server.OnAction = [&](TqvkTCPBlockSocket *s, TqvkTCPData *, const QByteArray &) {
    s->SendString("PONG");
    return true;
  };
  ASSERT_EQ(server.Start(KLocal, QStringLiteral("0")), 0);
  TClient client(server.GetItem(0)->GetLocalSinPort());
  ASSERT_TRUE(client.Connected());
  ASSERT_TRUE(client.Send("PING"));
  EXPECT_EQ(client.ReadAll(), "PONG");
  EXPECT_GE(asked.load(), 1);
  EXPECT_FALSE(open.load());
}

TEST(TCPServer, ConnectionLimitKeepsNewClientsInTheBacklogUntilOneEnds) {
  TqvkCustomTCPServer server(TqvkClock::System());
  server.SetMaxConnections(1);
  server.CompareList()->AddItem(QStringLiteral("PING"), "ping");
  std::atomic<int> served{0};
  std::atomic<qint64> mostOpen{0};
  server.OnAction = [&](TqvkTCPBlockSocket *s, TqvkTCPData *, const QByteArray &) {
    // The first exchange stays open a while: a second client must not be taken in meanwhile.
    if (served.load() == 0)
      WaitUntil([&] { return server.ExchangeCount() > 1; }, 700);
    mostOpen = std::max(mostOpen.load(), server.ExchangeCount());
    ++served;
    s->SendString("PONG");
    return true;
  };
  ASSERT_EQ(server.Start(KLocal, QStringLiteral("0")), 0);
  const int port = server.GetItem(0)->GetLocalSinPort();
  TClient first(port), second(port);
  ASSERT_TRUE(first.Connected());
  ASSERT_TRUE(first.Send("PING"));
  ASSERT_TRUE(WaitUntil([&] { return server.ExchangeCount() == 1; }));
  ASSERT_TRUE(second.Connected()); // the kernel's backlog took it
  ASSERT_TRUE(second.Send("PING"));
  EXPECT_EQ(first.ReadAll(), "PONG");
  EXPECT_EQ(second.ReadAll(), "PONG");
  EXPECT_EQ(served.load(), 2);
  EXPECT_EQ(mostOpen.load(), 1);
}

// The limit and the connection threads' options belong to one server: another in the same process
// keeps its own.
TEST(TCPServer, ReactorOptionsAreEachServersOwn) {
  TqvkCustomTCPServer limited(TqvkClock::System()), other(TqvkClock::System());
  limited.SetMaxConnections(1);
  limited.SetBaseExchangeThreads(3);
  limited.SetHeavyExchangeNice(25);
  EXPECT_EQ(limited.MaxConnections(), 1);
  EXPECT_EQ(limited.BaseExchangeThreads(), 3);
  EXPECT_EQ(limited.HeavyExchangeNice(), 19);
  EXPECT_EQ(other.MaxConnections(), 0);
  EXPECT_EQ(other.BaseExchangeThreads(), 0);
  EXPECT_EQ(other.HeavyExchangeNice(), 0);
  EXPECT_EQ(&limited.Clock(), &TqvkClock::System());
  TqvkManualClock clock;
  TqvkTCPReactorOptions o;
  o.MaxConnections = 7;
  TqvkCustomTCPServer built(clock, o);
  EXPECT_EQ(&built.Clock(), &clock);
  EXPECT_EQ(built.MaxConnections(), 7);
  EXPECT_EQ(&other.Clock(), &TqvkClock::System());
}
