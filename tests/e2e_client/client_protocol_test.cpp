// The client protocol end to end: the real server, the client tool and emulated terminals.
#include "client_fixture.h"
#include <sys/time.h>

using namespace e2e;

namespace {

// JsonNumber takes the first match, so this is the token of the first terminal in the list. A list
// without one gives "-999999", which is why callers wait for a terminal to be listed first.
std::string Token(const std::string &aList) { return std::to_string(JsonNumber(aList, "Token")); }

bool Contains(const std::string &aText, const std::string &aPart) { return aText.find(aPart) != std::string::npos; }

} // namespace

TEST_F(ClientServer, FirstPollIsTheNewSessionEventAndTheReplyHeader) {
  StartServer();
  TGatrixTestClient c = Client();
  TGatrixResponse r = c.Poll();
  ASSERT_TRUE(r.Answered);
  EXPECT_EQ(r.Status, 200);
  EXPECT_EQ(r.Body, "[{\"CommandID\":4099,\"DeviceID\":0,\"Result\":0}]");
  EXPECT_EQ(r.Headers["server"], "GXServer/0.1.1");
  EXPECT_EQ(r.Headers["connection"], "close");
  EXPECT_EQ(r.Headers["content-length"], std::to_string(r.Body.size()));
  EXPECT_FALSE(r.Headers["date"].empty());
  EXPECT_EQ(r.Headers.count("content-type"), 0u);
  // The first poll took the new-session event off the session's queue. With nothing left the body
  // is an empty JSON list, not an empty text.
  EXPECT_EQ(c.Poll().Body, "[]");
}

// Each row changes one thing in an otherwise valid configuration, so a wrong outcome points at
// that one check. Pairs of rows fix the limits: 1799 s behind is answered and 1800 s is not, salt
// 999 is answered and 1000 is not.
TEST_F(ClientServer, RequestsThatFailTheSessionCheckGetNoReply) {
  StartServer();
  struct TCase {
    const char *Name;
    std::function<void(TGatrixClientConfig &)> Change;
    bool Answered;
  } cases[] = {
      {"valid", [](TGatrixClientConfig &) {}, true},
      {"other agent", [](TGatrixClientConfig &c) { c.Agent = "Mozilla/5.0"; }, false},
      {"other salt constant", [](TGatrixClientConfig &c) { c.SaltConstant = "Gx7#Pz2!Qs"; }, false},
      {"1800 s behind", [](TGatrixClientConfig &c) { c.DateOffsetSec = -1800; }, false},
      {"1799 s behind", [](TGatrixClientConfig &c) { c.DateOffsetSec = -1799; }, true},
      {"1798 s ahead", [](TGatrixClientConfig &c) { c.DateOffsetSec = 1798; }, true},
      {"a day ahead", [](TGatrixClientConfig &c) { c.DateOffsetSec = 86400; }, false},
      {"salt 999", [](TGatrixClientConfig &c) { c.SaltOverride = "999"; }, true},
      {"salt 1000", [](TGatrixClientConfig &c) { c.SaltOverride = "1000"; }, false},
      {"lower-case hash", [](TGatrixClientConfig &c) { c.LowerCaseSess = true; }, false},
  };
  for (const TCase &t : cases) {
    // A new client for each row is a session of its own, so no row profits from a session that an
    // earlier one made.
    TGatrixTestClient c = Client();
    t.Change(c.Config());
    TGatrixResponse r = c.Poll();
    // A refused request is still accepted as a connection; the refusal shows as silence. Checking
    // both keeps a server that is down from passing for one that refuses.
    EXPECT_TRUE(r.Connected) << t.Name;
    EXPECT_EQ(r.Answered, t.Answered) << t.Name;
  }
}

TEST_F(ClientServer, GetOnTransmitIsTakenWithoutAReply) {
  StartServer();
  TGatrixTestClient c = Client();
  EXPECT_FALSE(c.Request("GET", "/gatrix/transmit").Answered);
  // The request still made the session: its first poll has the new-session event.
  EXPECT_EQ(c.Poll().Body, "[{\"CommandID\":4099,\"DeviceID\":0,\"Result\":0}]");
  EXPECT_FALSE(c.Request("GET", "/gatrix/other").Answered);
}

// An empty list answers both an unknown command and a device that is not there, so a client cannot
// tell the two apart by the body. The terminal list (4096) differs: it is an object with a count,
// also when that is zero.
TEST_F(ClientServer, CommandsWithoutHandlerOrTerminalAnswerEmpty) {
  StartServer();
  TGatrixTestClient c = Client();
  c.Poll();
  EXPECT_EQ(c.ReceiveGet(9999, "").Body, "[]");
  EXPECT_EQ(c.ReceivePost(243, "0", "x").Body, "[]");
  EXPECT_EQ(c.Transmit(4108, "12345").Body, "[]");
  EXPECT_EQ(c.Transmit(4105, "0").Body, "[]");
  EXPECT_EQ(c.Request("POST", "/gatrix/transmit", "").Body, "[]");
  EXPECT_EQ(c.ReceiveGet(4096, "").Body, "{\"Count\":0}");
  EXPECT_EQ(c.ReceiveGet(4096, "0").Body, "{\"Count\":0}");
}

TEST_F(ClientServer, CancelEventsOfTheCore) {
  StartServer();
  TGatrixTestClient c = Client();
  // Takes the new-session event away, so that the exact comparison below sees just the two cancel
  // events.
  c.Poll();
  EXPECT_EQ(c.ReceiveGet(241, "5").Body, "[]");
  EXPECT_EQ(c.ReceivePost(242, "6", "").Body, "[]");
  // The requests themselves answer with an empty list; their effect arrives here, in the order
  // they were sent. Request 241 for device 5 became event 7, and request 242 for device 6 became
  // event 17.
  EXPECT_EQ(c.Poll().Body, "[{\"CommandID\":7,\"DeviceID\":5,\"Result\":0,\"Param\":\"finger_cancel\"},"
                           "{\"CommandID\":17,\"DeviceID\":6,\"Result\":0,\"Param\":\"face_cancel\"}]");
}

TEST_F(ClientServer, TerminalsAppearInTheListAndAsEvents) {
  StartServer();
  TGatrixTestClient c = Client();
  c.Poll();
  StartTerminal("EMU0001", "127.0.0.1", "3");
  const std::string list = WaitForTerminals(c, 1);
  // WaitForTerminals returns its last text also when the time ran out, so the count must be
  // checked before anything is read from the list.
  ASSERT_EQ(JsonNumber(list, "Count"), 1) << list;
  EXPECT_TRUE(Contains(list, "\"ID\":3,\"DriverClass\":\"PUSH\"")) << list;
  EXPECT_TRUE(Contains(list, "\"IPAddr\":\"127.0.0.1\",\"Status\":251,\"Alias\":\"\",\"SN\":\"EMU0001\"}}")) << list;
  // Events and commands name a terminal by this token in their DeviceID field, not by the ID 3
  // that the terminal was given.
  const std::string token = Token(list);
  EXPECT_EQ(c.ReceiveGet(4096, token).Body, list);
  EXPECT_EQ(c.ReceiveGet(4096, "12345").Body, "{\"Count\":0}");

  // One poll must bring both events, since it empties the queue. They are looked up as parts
  // because the text also holds values this test does not fix.
  const std::string events = c.Poll().Body;
  EXPECT_TRUE(Contains(events, "{\"CommandID\":31,\"DeviceID\":" + token + ",\"Result\":0,\"Param\":")) << events;
  EXPECT_TRUE(Contains(events, "\"Data\":" + list + "}")) << events;
  EXPECT_TRUE(Contains(events, "{\"CommandID\":314,\"DeviceID\":" + token + ",\"Result\":0,\"Param\":30}")) << events;
}

TEST_F(ClientServer, DoorOpenIsQueuedAndAnsweredAtOnce) {
  StartServer();
  TGatrixTestClient c = Client();
  auto &terminal = StartTerminal("EMU0002");
  const std::string token = Token(WaitForTerminals(c, 1));
  EXPECT_EQ(c.Transmit(4202, token, {{"Delay", "5"}}).Body,
            "[{\"CommandID\":4202,\"DeviceID\":" + token + ",\"Result\":0}]");
  // The answer above came when the command was queued; the terminal fetches it at one of its next
  // polls, so its arrival has to be waited for.
  ASSERT_TRUE(WaitUntil([&] { return terminal.FindCommand("opendoor").has_value(); }));
  EXPECT_EQ(terminal.FindCommand("opendoor")->Text, "AC_UNLOCK\tUNLOCKTIME=5");
  EXPECT_EQ(c.Transmit(4145, token).Body, "[{\"CommandID\":4145,\"DeviceID\":" + token + ",\"Result\":0}]");
}

TEST_F(ClientServer, FilterDecidesWhichTerminalsASessionSees) {
  StartServer();
  TGatrixTestClient c = Client();
  StartTerminal("EMU0003", "127.0.0.1", "4");
  const std::string token = Token(WaitForTerminals(c, 1));
  // The address fits but the kind does not, so the terminal drops out of this session's view. A
  // command to it is then answered like one to an unknown device, with an empty list.
  EXPECT_EQ(c.ReceiveGet(4098, "", {{"127.0.0.1", "other"}}).Body, "[]");
  EXPECT_EQ(c.Transmit(4145, token).Body, "[]");
  // This entry names the terminal by its ID, 4, instead of its address. The lower-case kind
  // matches although the list writes the driver class as PUSH.
  EXPECT_EQ(c.ReceiveGet(4098, "", {{"4", "push"}}).Body, "[]");
  EXPECT_EQ(c.Transmit(4145, token).Body, "[{\"CommandID\":4145,\"DeviceID\":" + token + ",\"Result\":0}]");
  // Another session without a filter still sees it.
  TGatrixTestClient other = Client();
  EXPECT_EQ(other.Transmit(4145, token).Body, "[{\"CommandID\":4145,\"DeviceID\":" + token + ",\"Result\":0}]");
}

TEST_F(ClientServer, TestCommandTimesACommandOnTheTerminal) {
  StartServer();
  TGatrixTestClient c = Client();
  auto &terminal = StartTerminal("EMU0004");
  const std::string token = Token(WaitForTerminals(c, 1));
  // The password is the test word, a colon and the same DeviceID the command is sent to. Type dev
  // passes Body on to the terminal, and the request stays open until the terminal answers or
  // Timeout, in milliseconds, has passed.
  const std::string reply =
      c.Transmit(65535, token, {{"Password", "lumen:" + token}, {"Body", "NOCOMMAND"}, {"Type", "dev"}, {"Timeout", "20000"}})
          .Body;
  EXPECT_EQ(JsonNumber(reply, "Result"), 0) << reply;
  EXPECT_TRUE(Contains(reply, "\"Answer\":\"C:tst65535:NOCOMMAND\\f")) << reply;
  // The text stops after the tens of seconds, so it accepts any total below ten seconds: 00:00:09
  // matches, 00:00:10 does not.
  EXPECT_TRUE(Contains(reply, "\"TimeTotal\":\"00:00:0")) << reply;
  EXPECT_TRUE(terminal.FindCommand("tst65535").has_value());
}

TEST_F(ClientServer, TestCommandRefusalsAndAnswersAsEvents) {
  StartServer();
  TGatrixTestClient c = Client("AAAA0000AAAA0000");
  c.Poll();
  // A wrong password is refused in the answer itself, even though AsEvent asks for the result as
  // an event.
  EXPECT_EQ(c.Transmit(65535, "0", {{"Password", "wrong:0"}, {"Body", "clients"}, {"Type", "sys"}, {"AsEvent", "1"}}).Body,
            "[{\"CommandID\":65535,\"DeviceID\":0,\"Result\":-1,\"Data\":{\"Error\":\"Access denied!\"}}]");
  EXPECT_EQ(c.Transmit(65535, "77", {{"Password", "lumen:77"}, {"Body", "x"}, {"Type", "dev"}, {"AsEvent", "1"}}).Body,
            "[{\"CommandID\":65535,\"DeviceID\":77,\"Result\":0,\"Data\":{\"Hint\":\"The result will be returned as an event!\"}}]");
  // The event is added after the answer went out: the poll waits for it.
  std::string events;
  // A poll removes the events it returns, so the body is kept in events; polling once more for the
  // comparison would find nothing. An empty body, meaning no answer, also keeps the wait going.
  ASSERT_TRUE(WaitUntil([&] {
    events = c.Poll().Body;
    return !events.empty() && events != "[]";
  })) << events;
  EXPECT_EQ(events, "[{\"CommandID\":65535,\"DeviceID\":77,\"Result\":-1,\"Data\":{\"Error\":\"Device not found!\"}}]");

  TGatrixTestClient other = Client("BBBB1111BBBB1111");
  // The second session has to reach the server once before it can appear in the client list.
  other.Poll();
  const std::string clients = c.Transmit(65535, "0", {{"Password", "lumen:0"}, {"Body", "clients"}, {"Type", "sys"}}).Body;
  EXPECT_EQ(JsonNumber(clients, "Result"), 0) << clients;
  EXPECT_TRUE(Contains(clients, "\"Session\":\"AAAA0000AAAA0000\"")) << clients;
  // The list shows the asking session's ID in full but cuts those of others: the whole ID must be
  // absent while its first four characters are there.
  EXPECT_FALSE(Contains(clients, "BBBB1111BBBB1111")) << clients;
  EXPECT_TRUE(Contains(clients, "\"Session\":\"BBBB")) << clients;
}

TEST_F(ClientServer, SettingsFileChangesAgentSaltAndTestWord) {
  // The server reads its settings at start, so the file has to be written before StartServer.
  WriteSettings("{\"ClientAgent\":\"Core/7\",\"ClientSaltConstant\":\"abcdefghij\",\"TestPassword\":\"mango\"}");
  StartServer();
  EXPECT_FALSE(Client().Poll().Answered);
  TGatrixTestClient c = Client();
  c.Config().Agent = "Core/7";
  c.Config().SaltConstant = "abcdefghij";
  EXPECT_TRUE(c.Poll().Answered);
  EXPECT_EQ(JsonNumber(c.Transmit(65535, "0", {{"Password", "mango:0"}, {"Body", "clients"}, {"Type", "sys"}}).Body, "Result"), 0);
}

// Command 53 answers with an empty list whether or not it is allowed, so the process itself has to
// be watched.
TEST_F(ClientServer, DieEndsTheServerOnlyWhenAllowed) {
  StartServer();
  TGatrixTestClient c = Client();
  EXPECT_EQ(c.Transmit(53, "").Body, "[]");
  // Here the wait is meant to run out: the server must still be running after half a second.
  EXPECT_FALSE(WaitServerExit(500));
  EXPECT_TRUE(c.Poll().Answered);
  StopServer();

  StartServer({"+die"});
  TGatrixTestClient d = Client();
  EXPECT_EQ(d.Transmit(53, "").Body, "[]");
  EXPECT_TRUE(WaitServerExit(30000));
  EXPECT_FALSE(ServerRunning());
}

// The threads just count, and the checks run after the join. 16 clients with 5 polls each make 80
// answers.
TEST_F(ClientServer, ManySessionsAtOnce) {
  StartServer();
  std::vector<std::thread> threads;
  std::atomic<int> answered{0};
  for (int i = 0; i < 16; ++i)
    threads.emplace_back([&] {
      TGatrixTestClient c = Client();
      for (int k = 0; k < 5; ++k)
        if (c.Poll().Answered) ++answered;
    });
  for (auto &t : threads) t.join();
  EXPECT_EQ(answered.load(), 80);
  TGatrixTestClient c = Client();
  const std::string clients = c.Transmit(65535, "0", {{"Password", "lumen:0"}, {"Body", "clients"}, {"Type", "sys"}}).Body;
  // The 16 sessions outlive their clients, and the asking client's own session is the 17th.
  EXPECT_EQ(JsonNumber(clients, "Count"), 17) << clients;
}

TEST_F(ClientServer, DebugLogNamesSessionsWithoutTheirIds) {
  StartServer({"+debug"});
  TGatrixTestClient c = Client("CCCC2222CCCC2222CCCC2222");
  c.Poll();
  // The password is wrong on purpose: the command must be logged by name and number even when it
  // is refused.
  c.Transmit(65535, "5", {{"Password", "x"}});
  TGatrixTestClient bad = Client();
  bad.Config().LowerCaseSess = true;
  bad.Poll();
  // Stopping the server first means that the log is no longer being written while it is read.
  StopServer();
  QDir logs(ConfigFolder() + "Log");
  const QStringList files = logs.entryList(QDir::Files);
  ASSERT_FALSE(files.isEmpty());
  QByteArray text;
  for (const QString &f : files) {
    QFile file(logs.filePath(f));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    text += file.readAll();
  }
  EXPECT_TRUE(text.contains("[Gatrix]\tGXprog\tCCCC")) << text.left(2000).toStdString();
  // The log may show the first four characters, as the check above expects, but not the first 16
  // of the 24.
  EXPECT_FALSE(text.contains("CCCC2222CCCC2222"));
  EXPECT_TRUE(text.contains("ZKFN_TesmarTest\t65535")) << text.left(2000).toStdString();
}

TEST_F(ClientServer, LateTerminalReplyAfterTheWaitGaveUp) {
  StartServer();
  TGatrixTestClient c = Client();
  auto &terminal = StartTerminal("EMU0005");
  const std::string token = Token(WaitForTerminals(c, 1));
  // Must be set before the command is sent, because the terminal is already polling. It answers
  // after 600 ms while the server waits 100 ms, so the answer comes well after the server gave up.
  terminal.SetCommandPolicy("NOCOMMAND", pushemu::TCommandPolicy::AfterMs(600));
  const std::string reply =
      c.Transmit(65535, token, {{"Password", "lumen:" + token}, {"Body", "NOCOMMAND"}, {"Type", "dev"}, {"Timeout", "100"}})
          .Body;
  EXPECT_EQ(JsonNumber(reply, "Result"), -1) << reply;
  EXPECT_TRUE(Contains(reply, "{\"Error\":\"Timeout\",")) << reply;
  // On a timeout Answer holds the command's own body and a line end, not a reply from the
  // terminal.
  EXPECT_TRUE(Contains(reply, "\"Answer\":\"NOCOMMAND\\r\\n\"")) << reply;
  ASSERT_TRUE(WaitUntil([&] {
    const auto cmd = terminal.FindCommand("tst65535");
    // The terminal may not have fetched the command yet, so the optional is tested before its
    // Answered flag is read.
    return cmd && cmd->Answered;
  }));
  // The reply reached a waiter nobody waits on any more; the server goes on serving.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(c.Poll().Answered);
  EXPECT_TRUE(ServerRunning());
}

namespace {

// Everything the server sends back for aRequest on a connection of its own, up to its close (or
// 15 s): the bytes as they came, not just the first answer a client would read.
std::string WholeExchange(int aPort, const std::string &aRequest) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(uint16_t(aPort));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // This limits a single read on a silent connection; the deadline below stops the loop when the
  // peer keeps on sending.
  const timeval wait{15, 0};
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  std::string r;
  // A failed connect or a partial send skips the reading and leaves the result empty, which the
  // caller sees as no answer. MSG_NOSIGNAL turns a closed peer into an error instead of a signal
  // that would end the test program.
  if (::connect(s, reinterpret_cast<const sockaddr *>(&to), sizeof to) == 0 &&
      ::send(s, aRequest.data(), aRequest.size(), MSG_NOSIGNAL) == ssize_t(aRequest.size())) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    char buf[4096];
    // recv gives 0 when the server closes and -1 on a timeout or error. Both end the loop, and the
    // bytes received so far are kept.
    for (ssize_t n; std::chrono::steady_clock::now() < until && (n = ::recv(s, buf, sizeof buf, 0)) > 0;) r.append(buf, size_t(n));
  }
  ::close(s);
  return r;
}

// Counts without overlap, since the search goes on behind each match: "aa" is found twice in
// "aaaa". aPart must not be empty, or the search would never move on.
size_t Occurrences(const std::string &aText, const std::string &aPart) {
  size_t n = 0;
  for (size_t p = aText.find(aPart); p != std::string::npos; p = aText.find(aPart, p + aPart.size())) ++n;
  return n;
}

} // namespace

// A poll is answered with the events and nothing more: no second answer on its connection, no
// command run or logged for its empty parameter list.
TEST_F(ClientServer, PollGetsExactlyOneAnswer) {
  StartServer({"+debug"});
  TGatrixTestClient c = Client();
  const std::string poll = c.RequestText("GET", "/gatrix/receive");
  const std::string events = "[{\"CommandID\":4099,\"DeviceID\":0,\"Result\":0}]";
  // The same request text is sent twice, so both polls belong to one session: the first gets the
  // new-session event, the second an empty list. The order of the two bodies matters.
  for (const std::string &body : {events, std::string("[]")}) {
    const std::string bytes = WholeExchange(FPort, poll);
    EXPECT_EQ(Occurrences(bytes, "HTTP/1.1 "), 1u) << bytes;
    const size_t head = bytes.find("\r\n\r\n");
    // Has to stop the test here, because the substr below counts from head; the 4 is the length of
    // the blank-line mark.
    ASSERT_NE(head, std::string::npos) << bytes;
    EXPECT_EQ(bytes.substr(head + 4), body) << "the events, once, and nothing after them";
    EXPECT_NE(bytes.find("Content-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos) << bytes;
  }
  StopServer();
  QByteArray text;
  for (const QFileInfo &f : QDir(ConfigFolder() + "Log").entryInfoList(QDir::Files)) {
    QFile file(f.filePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    text += file.readAll();
  }
  // The log is in the terminals' code page: the numbers and the events are what tell its lines.
  EXPECT_EQ(text.count(QByteArray::fromStdString("\t0\t" + events)), 1) << text.left(3000).toStdString();
  EXPECT_FALSE(text.contains("\t-1\t")) << "a command logged for the poll: " << text.left(3000).toStdString();
}
