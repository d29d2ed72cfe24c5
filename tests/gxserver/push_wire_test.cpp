// The (Sender, Data) steps on a real connected socket pair.
#include "push_fixture.h"
#include "wirefixture.h"

#include "qvkHTTPMessages.h"
#include "qvkTCPServer.h"
#include "uGXZKTecoPushSDKSQLite.h"
#include "uPushZKTecoAcc.h"

using PushWire = WireFixture<PushFixture>;

// The whole path of an upload: the request goes to UploadingData with the socket, the answer is
// read back at the peer's end, and the data handler has to see the same number of rows as the
// answer reports.
TEST_F(PushWire, UploadAnsweredWithItsCount) {
  TZKTecoPushDevice *d = Quiet("A1", "att");
  // Two records, each ended by a line feed; the last line feed must not count as a third record.
  auto data = Request("POST /iclock/cdata?SN=A1&table=ATTLOG HTTP/1.1",
                      "5\t2024-01-01 10:00:00\t0\t1\t0\t0\t0\n6\t2024-01-01 10:00:00\t0\t1\t0\t0\t0\n");
  int seen = 0;
  // The handler keeps a reference to seen, so seen has to live for as long as an upload can call
  // it.
  d->SetOnData([&](TZKTecoPushDevice *, TqvkCustomStrings *rows) { seen = rows->Count(); });
  d->UploadingData(&FSocket, data.get());
  const QByteArray reply = Received();
  EXPECT_TRUE(reply.startsWith("HTTP/1.1 200 OK\r\n")) << reply.constData();
  EXPECT_TRUE(reply.contains("Server: GXServer/0.1.1\r\n"));
  EXPECT_TRUE(reply.contains("Content-Type: text/plain\r\n"));
  // The four bytes of "OK:2"; a count of two digits would make it 5.
  EXPECT_TRUE(reply.contains("Content-Length: 4\r\n"));
  EXPECT_TRUE(reply.endsWith("\r\n\r\nOK:2"));
  EXPECT_EQ(seen, 2);
}

TEST_F(PushWire, PollOfAConnectedTerminal) {
  TZKTecoPushDevice *d = Quiet("A1", "att");
  d->SetConnected(true);
  auto data = Request("GET /iclock/getrequest?SN=A1 HTTP/1.1");
  d->UploadUpdateInfo(&FSocket, data.get());
  // The blank line before OK ties the check to the whole body: with no command added here, the
  // poll is answered by a bare OK.
  EXPECT_TRUE(Received().endsWith("\r\n\r\nOK"));
}

// A terminal that stopped waiting for its poll's answer would never see a command sent on it: the
// command would stay in flight until its time ran out. It waits for the terminal's next poll.
TEST_F(PushWire, PollGivenUpByTheTerminalTakesNoCommand) {
  TZKTecoPushDevice *d = Quiet("A1", "att");
  d->SetConnected(true);
  ASSERT_TRUE(d->AddCommand("c1", "INFO"));
  // Only the sending half of the terminal's end is closed: the server reads end of stream, while
  // FPeer can still receive, so an answer wrongly sent would show up below.
  ASSERT_EQ(::shutdown(FPeer, SHUT_WR), 0);
  // The temporary request lives until the end of this full statement, so the raw pointer stays
  // valid during the call.
  d->UploadUpdateInfo(&FSocket, Request("GET /iclock/getrequest?SN=A1 HTTP/1.1").get());
  EXPECT_EQ(Received(), QByteArray()) << "nothing is sent on a poll the terminal gave up";
  int fds[2];
  // The first connection stays half closed, so the next poll needs a new pair: fds[0] is the
  // server's end, fds[1] the terminal's.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  TqvkTCPBlockSocket next;
  next.SetSocket(fds[0]);
  d->UploadUpdateInfo(&next, Request("GET /iclock/getrequest?SN=A1 HTTP/1.1").get());
  QByteArray reply;
  char buf[4096];
  // The other end stays open, so a blocking read would hang once the answer is drained. Without
  // waiting, the loop ends at the first empty read, which relies on the answer being written
  // before UploadUpdateInfo returns.
  for (ssize_t n; (n = ::recv(fds[1], buf, sizeof buf, MSG_DONTWAIT)) > 0;) reply.append(buf, n);
  ::close(fds[1]);
  EXPECT_TRUE(reply.endsWith("\r\n\r\nC:c1:INFO")) << "the command goes with the next poll: " << reply.constData();
}

TEST_F(PushWire, AccessControlRegistrationSetsTheSessionCookie) {
  TZKTecoPushDevice *d = Quiet("C1", "acc");
  auto get = Request("GET /iclock/cdata?SN=C1 HTTP/1.1");
  d->InitInfoExchange(&FSocket, get.get());
  // Read before the second request is made, so that the two answers are not mixed.
  const QByteArray first = Received();
  EXPECT_TRUE(first.contains("Content-Type: application/push;charset=UTF-8\r\n"));
  EXPECT_TRUE(first.contains("registry=ok\r\nRegistryCode="));
  // The cast is unchecked and holds only because the terminal was made with the kind "acc".
  auto *acc = static_cast<TZKTecoPushDeviceAcc *>(d->Exchanger());
  auto post = Request("POST /iclock/registry?SN=C1 HTTP/1.1");
  d->Registration(&FSocket, post.get());
  const QByteArray reply = Received();
  // Taken after Registration, so the cookie is compared with the session the exchanger holds once
  // it has answered.
  const QString session = acc->PushParams()->Values("SessionID");
  EXPECT_TRUE(reply.contains(("Set-Cookie: JSESSIONID=" + session + "; Path=/; HttpOnly").toLatin1())) << reply.constData();
  EXPECT_TRUE(reply.endsWith("RegistryCode=" + acc->RegCode()));
}

TEST_F(PushWire, CachedReplyBytesAreThoseOfTheHeader) {
  // Within one second and across a change of second, for empty, short and non-ASCII texts.
  TZKTecoPushDevice *c = Quiet("C1", "acc");
  for (const TDateTime at : {EncodeDateTime(2024, 3, 1, 10, 0, 0, 0), EncodeDateTime(2024, 3, 1, 10, 0, 0, 900),
                             EncodeDateTime(2024, 3, 1, 10, 0, 1, 0), EncodeDateTime(2031, 12, 31, 23, 59, 59, 999)}) {
    // The calls below that take no time argument get the same moment through the fixture's clock.
    FClock->Set(at);
    // The four Cyrillic letters take eight bytes in UTF-8, so a length counted in characters would
    // differ from one counted in bytes.
    for (const QString &text : {QString(), QStringLiteral("OK"), QStringLiteral("OK:123"),
                                QStringLiteral("C:1:DATA UPDATE USERINFO PIN=1\tName=Иван"), QString(5000, 'x')}) {
      EXPECT_EQ(TZKTecoPushDeviceExchanger::BaseReplyBytes(text, at),
                TZKTecoPushDeviceExchanger::ReplyBytes(*TZKTecoPushDeviceExchanger::BaseHeader(at), text))
          << text.left(20).toStdString();
      EXPECT_EQ(c->Exchanger()->KindReplyBytes(text), TZKTecoPushDeviceExchanger::ReplyBytes(*c->Exchanger()->DefaultHeader(), text));
    }
  }
}

// An empty line between two records carries none: the answer and the table hold exactly two.
TEST_F(PushWire, EmptyLineBetweenTwoRecordsStoresTwo) {
  struct TCase {
    const char *Table;
    const char *Body;
    // The table the rows end up in, which can differ from the upload's: USER lines sent to OPERLOG
    // are stored in USER.
    const char *In;
  } cases[] = {
      {"ATTLOG", "5\t2024-01-01 10:00:00\t0\t1\t0\t0\t0\r\n\r\n6\t2024-01-01 10:00:00\t0\t1\t0\t0\t0\r\n", "AttLog"},
      {"OPERLOG", "USER PIN=5\tName=A\tPri=0\n\nUSER PIN=6\tName=B\tPri=0\n", "USER"},
  };
  int n = 0;
  for (const TCase &c : cases) {
    // A serial number for each case, E0 then E1, keeps the rows of one case out of the other's
    // count.
    const QString sn = QString("E%1").arg(n++);
    TZKTecoPushDevice *d = Quiet(sn, "att");
    auto data = Request(QString("POST /iclock/cdata?SN=%1&table=%2 HTTP/1.1").arg(sn, c.Table), c.Body);
    d->UploadingData(&FSocket, data.get());
    const QByteArray reply = Received();
    EXPECT_TRUE(reply.endsWith("\r\n\r\nOK:2")) << reply.constData();
    TStringList count;
    // With no name separator the row is the bare number; a text such as "COUNT(*)=2" would turn
    // into 0 in toInt.
    count.SetNameValueSeparator(QChar());
    d->Exchanger()->DB()->Query(QString("SELECT COUNT(*) FROM \"%1\"").arg(c.In), QVariantList(), &count);
    // -1 stands for a query that gave no row, to tell it from a table that is empty.
    EXPECT_EQ(count.Count() ? count.Get(0).toInt() : -1, 2) << c.Table;
  }
}

// An upload whose every line is unreadable is answered (the lines are kept as rejected), with
// no count of stored records.
TEST_F(PushWire, UnreadableUploadIsAnsweredWithoutACount) {
  TZKTecoPushDevice *d = Quiet("U1", "att");
  auto data = Request("POST /iclock/cdata?SN=U1&table=ATTLOG HTTP/1.1", "abc\t2024-01-01 10:00:00\t0\t1\t0\t0\t0\n");
  d->UploadingData(&FSocket, data.get());
  const QByteArray reply = Received();
  // The body must be exactly OK: an answer of "OK:0" would fail here.
  EXPECT_TRUE(reply.endsWith("\r\n\r\nOK")) << reply.constData();
}
