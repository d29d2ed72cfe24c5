// One large request must not cost the server a large multiple of its size: the server's peak
// resident memory (VmHWM) is read from /proc before and after one upload of 12 MB.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "e2e_fixture.h"
#include "gatrixclient.h"

using namespace e2e;
using namespace pushemu;

namespace {

constexpr size_t kBodyBytes = 12u * 1024 * 1024;
// What one request may cost at its peak, as a multiple of its body, with room above what it costs
// now: about 3x for 350,000 short attendance lines (stored in parts, the body held once as bytes)
// and for a client body (decoded line by line), 4x for one huge line (its text is twice its bytes,
// and converting it makes one copy).
constexpr double kMaxLineMultiple = 5.0;
constexpr double kMaxRowsMultiple = 4.5;

// Attendance lines of realistic width until the body is about aBytes.
std::string AttLogBody(size_t aBytes) {
  std::string body;
  body.reserve(aBytes + 64);
  for (int i = 1; body.size() < aBytes; ++i)
    body += std::to_string(100000 + i % 900000) + "\t2024-07-" + std::to_string(10 + i % 18) + " 10:" +
            std::to_string(10 + i % 50) + ":" + std::to_string(10 + (i / 50) % 50) + "\t0\t1\t\t0\t0\n";
  return body;
}

class PeakMemory : public E2EFixture {
protected:
  int64_t PeakKiB() { return serverrun::ProcessStats(FServer->Pid()).PeakRssKiB; }
  // The peak's growth over the body, printed for the README's figures.
  void ExpectSmallMultiple(int64_t aBeforeKiB, size_t aBodyBytes, const char* aWhat, double aMax = kMaxLineMultiple) {
    const int64_t after = PeakKiB();
    ASSERT_GT(after, 0);
    const double multiple = double(after - aBeforeKiB) * 1024 / double(aBodyBytes);
    std::printf("%s: peak %lld -> %lld KiB for a %zu-byte body (%.2fx)\n", aWhat, (long long)aBeforeKiB,
                (long long)after, aBodyBytes, multiple);
    EXPECT_LE(multiple, aMax) << aWhat;
  }
};

}  // namespace

TEST_F(PeakMemory, AttendanceUploadOfManyLines) {
  auto emu = Emulator(TTerminalKind::Att, "MEM1");
  ASSERT_TRUE(emu->Handshake());
  const std::string body = AttLogBody(kBodyBytes);
  const size_t lines = std::count(body.begin(), body.end(), '\n');
  const int64_t before = PeakKiB();
  const TRawAnswer a = RawExchange(Port(), Post("/iclock/cdata?SN=MEM1&table=ATTLOG&Stamp=9999", body), false, 120000);
  ASSERT_TRUE(a.Answered);
  EXPECT_EQ(a.Body, "OK:" + std::to_string(lines));
  ExpectSmallMultiple(before, body.size(), "ATTLOG lines", kMaxRowsMultiple);
  EXPECT_GT(Terminal("MEM1").Count("AttLog"), 0);
}

TEST_F(PeakMemory, AttendanceUploadOfOneHugeLine) {
  auto emu = Emulator(TTerminalKind::Att, "MEM2");
  ASSERT_TRUE(emu->Handshake());
  std::string body = "1\t2024-07-28 10:00:00\t0\t1\t\t0\t0\t" + std::string(kBodyBytes, 'x') + "\n";
  const int64_t before = PeakKiB();
  const TRawAnswer a = RawExchange(Port(), Post("/iclock/cdata?SN=MEM2&table=ATTLOG&Stamp=9999", body), false, 120000);
  ASSERT_TRUE(a.Answered);
  ExpectSmallMultiple(before, body.size(), "ATTLOG one line");
}

TEST_F(PeakMemory, ClientRequestBody) {
  TGatrixClientConfig config;
  config.Port = Port();
  config.TimeoutMs = 120000;
  TGatrixTestClient client(config);
  ASSERT_TRUE(client.Poll().Answered);
  std::string body = "CommandID=1\nDeviceID=1\nData=";
  for (int i = 0; body.size() < kBodyBytes; ++i)
    body += "0123456789ABCDEF";
  body += "\n";
  const int64_t before = PeakKiB();
  const TGatrixResponse r = client.Request("POST", "/gatrix/transmit", body);
  ASSERT_TRUE(r.Answered);
  ExpectSmallMultiple(before, body.size(), "client body");
}

// A client's bulk upload beyond what the terminal's queue may still take is refused as soon as its
// rows would pass that, not after all of them were made into commands: 200,000 users (13 MB, under
// MaxRequestSize) cost the server a small multiple of the body, not thirty times it, and what the
// peak took goes back to the system once it is answered.
TEST_F(PeakMemory, ABulkUploadBeyondTheQueueIsRefusedAtASmallCost) {
  auto emu = Emulator(TTerminalKind::Att, "MEM3");
  CompleteStartUp(*emu);
  TGatrixClientConfig config;
  config.Port = Port();
  config.TimeoutMs = 120000;
  TGatrixTestClient client(config);
  std::string token;
  ASSERT_TRUE(WaitUntil([&] {
    const std::string list = client.ReceiveGet(4096, "").Body;
    const size_t p = list.find("\"Token\":");
    if (p != std::string::npos) token = list.substr(p + 8, list.find(',', p) - p - 8);
    return !token.empty();
  }, 10000));
  std::string body = "CommandID=4166\r\nDeviceID=" + token + "\r\nTableName=USER\r\nDatas=\t\r\n";
  for (int i = 1; i <= 200000; ++i) {
    const std::string n = std::to_string(100000 + i);
    body += "Pin=" + n + "\tName=User" + n + "\tPri=0\tCardNo=" + n + "\tGroup=1\tverified=0\r\n";
  }
  const int64_t rssBefore = serverrun::ProcessStats(FServer->Pid()).RssKiB;
  const int64_t before = PeakKiB();
  const TGatrixResponse r = client.Request("POST", "/gatrix/transmit", body);
  ASSERT_TRUE(r.Answered);
  EXPECT_EQ(r.Body, "[{\"CommandID\":4166,\"DeviceID\":" + token + ",\"Result\":-1}]");
  ExpectSmallMultiple(before, body.size(), "4166 beyond the queue");
  // Given back: within a quarter of the body of where it was before.
  EXPECT_TRUE(WaitUntil([&] { return serverrun::ProcessStats(FServer->Pid()).RssKiB < rssBefore + int64_t(body.size() / 4096); },
                        10000))
      << rssBefore << " KiB before, " << serverrun::ProcessStats(FServer->Pid()).RssKiB << " KiB now";
  // Nothing of it reached the terminal.
  emu->Cycle();
  for (const auto &[id, text] : ReceivedCommands(*emu)) EXPECT_EQ(text.find("PIN=100001"), std::string::npos) << id;
}

// What all requests under way may hold of their bodies is bounded (MaxBodiesInFlight): a terminal's
// upload beyond is answered 503 at its head and nothing of it is stored or confirmed; sent again
// once the room is there, it is stored.
TEST_F(E2EFixture, AnUploadBeyondTheBodiesUnderWayIsRefusedWith503AndStoredWhenSentAgain) {
  StopServer();
  std::ofstream(std::filesystem::path(Home()) / "DevConf" / "gxserver" / "gxserver.cfg")
      << "{\"CommandTimeout\":" << kServerCommandTimeoutMs << ",\"MaxBodiesInFlight\":200000,\"MinBodyRate\":0}\r\n";
  // (No body deadline: the held upload stays under way however long a busy machine takes below.)
  StartServer();
  auto emu = Emulator(TTerminalKind::Att, "MEMQ");
  ASSERT_TRUE(emu->Handshake());
  auto records = [](int aFirstPin, size_t aBytes) {
    std::string b;
    for (int pin = aFirstPin; b.size() < aBytes; ++pin) b += std::to_string(pin) + "\t2024-07-10 10:00:00\t0\t1\t\t0\t0\n";
    return b;
  };
  auto head = [](size_t aLength) {
    return "POST /iclock/cdata?SN=MEMQ&table=ATTLOG&Stamp=9999 HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
           std::to_string(aLength) + "\r\n\r\n";
  };
  // One upload holds 150,000 bytes of room while its body is still coming.
  const std::string held = records(100000, 150000);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(uint16_t(Port()));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int holder = -1;
  auto startHolder = [&] {
    if (holder >= 0) ::close(holder);
    holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(holder, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) return false;
    const std::string first = head(held.size()) + held.substr(0, 1000);
    return ::send(holder, first.data(), first.size(), MSG_NOSIGNAL) == ssize_t(first.size());
  };
  ASSERT_TRUE(startHolder());
  // Once it is counted, a head announcing 100,000 more is answered 503 before any of its body.
  // The holder and the probes come on connections of their own, so the server may read a probe's
  // head first: that probe then takes the room and the holder is the one refused; the holder then
  // starts again, and the wait goes on.
  const std::string refused = records(200000, 100000);
  char none = 0;
  ASSERT_TRUE(WaitUntil([&] {
    if (RawExchange(Port(), head(refused.size()), false, 1000).Status == 503) return true;
    // Answered or cut off: either way it holds no room any more.
    if (::recv(holder, &none, 1, MSG_DONTWAIT) >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) EXPECT_TRUE(startHolder());
    return false;
  }, 30000));
  // (The held upload was counted first: it has had no answer.)
  EXPECT_LT(::recv(holder, &none, 1, MSG_DONTWAIT), 0);
  const TRawAnswer whole = RawExchange(Port(), head(refused.size()) + refused, false, 20000);
  EXPECT_EQ(whole.Status, 503);
  EXPECT_NE(whole.Head.find("Retry-After: 5"), std::string::npos) << whole.Head;
  EXPECT_EQ(whole.Body, "");
  // The held upload ends and is stored; the refused one, sent again, is stored too.
  const std::string rest = held.substr(1000);
  ASSERT_EQ(::send(holder, rest.data(), rest.size(), MSG_NOSIGNAL), ssize_t(rest.size()));
  char reply[512] = {};
  ASSERT_GT(::recv(holder, reply, sizeof reply - 1, 0), 0);
  ::close(holder);
  const size_t heldLines = std::count(held.begin(), held.end(), '\n'), refusedLines = std::count(refused.begin(), refused.end(), '\n');
  EXPECT_NE(std::string(reply).find("OK:" + std::to_string(heldLines)), std::string::npos) << reply;
  EXPECT_EQ(Terminal("MEMQ").Count("AttLog"), int(heldLines));
  const TRawAnswer again = RawExchange(Port(), head(refused.size()) + refused, false, 20000);
  EXPECT_EQ(again.Body, "OK:" + std::to_string(refusedLines));
  EXPECT_EQ(Terminal("MEMQ").Count("AttLog"), int(heldLines + refusedLines));
}

// What all request heads still being read may hold together is bounded (MaxHeadsInFlight): a head
// that grows beyond is answered 503 with Retry-After at once, the others are read to their end and
// served, and terminals are served meanwhile.
TEST_F(E2EFixture, HeadsBeyondTheHeadsUnderWayAreRefusedWith503) {
  StopServer();
  // (No head deadline: the heads that are taken wait for their end below, each for up to the
  // server's time between two arrivals, some seconds.)
  std::ofstream(std::filesystem::path(Home()) / "DevConf" / "gxserver" / "gxserver.cfg")
      << "{\"CommandTimeout\":" << kServerCommandTimeoutMs << ",\"MaxHeadsInFlight\":1048576,\"HeadTimeout\":0}\r\n";
  StartServer();
  auto emu = Emulator(TTerminalKind::Att, "HEADS1");
  ASSERT_TRUE(emu->Handshake());
  // Each head holds some 200 KB (and the lines scanned from it): the bound takes a few of them.
  std::string head = "GET /iclock/ping?SN=HEADS1 HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (int i = 0; head.size() < 200000; ++i) head += "X-Pad-" + std::to_string(i) + ": " + std::string(40, 'x') + "\r\n";
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(uint16_t(Port()));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  constexpr int kHeads = 12;
  std::vector<int> sockets;
  for (int i = 0; i < kHeads; ++i) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
    ASSERT_EQ(::send(s, head.data(), head.size(), MSG_NOSIGNAL), ssize_t(head.size()));
    sockets.push_back(s);
  }
  std::vector<std::string> answers(kHeads);
  auto readAvailable = [&] {
    int answered = 0;
    for (int i = 0; i < kHeads; ++i) {
      char buffer[4096];
      for (ssize_t n; (n = ::recv(sockets[size_t(i)], buffer, sizeof buffer, MSG_DONTWAIT)) > 0;) answers[size_t(i)].append(buffer, size_t(n));
      if (!answers[size_t(i)].empty()) ++answered;
    }
    return answered;
  };
  // The heads beyond the bound are refused while the others still wait for their end.
  ASSERT_TRUE(WaitUntil([&] { return readAvailable() >= 1; }, 30000)) << "no head was refused";
  // One more line for each head still open, so that the server's time between two arrivals counts
  // from here on a slow machine, not from the sending of the heads above.
  for (int i = 0; i < kHeads; ++i)
    if (answers[size_t(i)].empty()) ::send(sockets[size_t(i)], "X-More: 1\r\n", 11, MSG_NOSIGNAL);
  EXPECT_GE(emu->Poll(), 0) << "a terminal is served";
  // The heads still open end now and are served (or, should the room still be taken, refused). A
  // head refused meanwhile gets its end too, after its answer: that answer still comes.
  for (int i = 0; i < kHeads; ++i)
    if (answers[size_t(i)].empty()) ::send(sockets[size_t(i)], "\r\n", 2, MSG_NOSIGNAL);
  ASSERT_TRUE(WaitUntil([&] { return readAvailable() == kHeads; }, 30000));
  int refused = 0, served = 0;
  for (const std::string& a : answers) {
    if (a.rfind("HTTP/1.1 503", 0) == 0) {
      ++refused;
      EXPECT_NE(a.find("Retry-After: 5"), std::string::npos) << a;
    } else if (a.rfind("HTTP/1.1 200", 0) == 0) {
      ++served;
    }
  }
  for (int s : sockets) ::close(s);
  EXPECT_GE(refused, 1);
  EXPECT_GE(served, 1) << "the heads within the bound are served";
  EXPECT_EQ(refused + served, kHeads);
}

// With "+debug" a body reaches the log by its size and first characters, never whole: the log of a
// 2 MB upload is a small fraction of it, and the upload is stored.
TEST_F(E2EFixture, TheDebugLogKeepsNoBody) {
  StopServer();
  TServerProcess server(GXSERVER_BIN);
  server.SetExtraArgs({"+debug"});
  int port = 0;
  ASSERT_TRUE(serverrun::StartOnFreePort(server, Home(), port)) << server.Output();
  auto emu = Emulator(TTerminalKind::Att, "DEBUG1", [port](TPushTerminalSettings& s) { s.Port = port; });
  ASSERT_TRUE(emu->Handshake());
  const std::string body = AttLogBody(2u * 1024 * 1024);
  const size_t lines = size_t(std::count(body.begin(), body.end(), '\n'));
  const TRawAnswer a = RawExchange(port, Post("/iclock/cdata?SN=DEBUG1&table=ATTLOG&Stamp=9999", body), false, 60000);
  EXPECT_EQ(a.Body, "OK:" + std::to_string(lines));
  ASSERT_TRUE(server.Stop()) << server.Output();
  uintmax_t logged = 0;
  std::string text;
  for (const auto& f : std::filesystem::directory_iterator(std::filesystem::path(Home()) / "DevConf" / "gxserver" / "Log")) {
    logged += f.file_size();
    std::ifstream in(f.path(), std::ios::binary);
    text.append(std::istreambuf_iterator<char>(in), {});
  }
  EXPECT_NE(text.find("ContentLength=" + std::to_string(body.size())), std::string::npos);
  EXPECT_NE(text.find(" characters)"), std::string::npos) << "the rows by their first characters and their size";
  EXPECT_LT(logged, body.size() / 20) << logged << " bytes of log for a " << body.size() << "-byte upload";
}

// Answers that their clients do not take are bounded together (MaxAnswersInFlight): many clients
// ask for the terminal list of a large fleet and read nothing, over a link of a real segment size
// (the server's side then keeps the send buffer of such a link, not the whole answer), and the
// server does not keep an answer for each of them; a client that reads gets the whole list, and
// once the clients are gone what the load took goes back to the system.
TEST_F(E2EFixture, AnswersThatClientsDoNotReadAreBoundedTogether) {
  StopServer();
  std::ofstream(std::filesystem::path(Home()) / "DevConf" / "gxserver" / "gxserver.cfg")
      << "{\"CommandTimeout\":" << kServerCommandTimeoutMs << ",\"MaxAnswersInFlight\":1048576}\r\n";
  StartServer();
  constexpr int kTerminals = 500, kClients = 600;
  // A terminal is listed once its start-up is through; eight start at a time.
  std::vector<std::unique_ptr<TPushTerminalEmulator>> terminals;
  for (int i = 0; i < kTerminals; ++i) terminals.push_back(Emulator(TTerminalKind::Att, "LIST" + std::to_string(i)));
  std::atomic<int> started{0};
  std::vector<std::thread> starters;
  for (int t = 0; t < 8; ++t)
    starters.emplace_back([&, t] {
      for (int i = t; i < kTerminals; i += 8)
        if (RunUntilAnswered(*terminals[size_t(i)], "auth_end")) ++started;
    });
  for (auto& t : starters) t.join();
  ASSERT_EQ(started.load(), kTerminals);
  TGatrixClientConfig config;
  config.Port = Port();
  config.TimeoutMs = 120000;
  const std::string all = "{\"Count\":" + std::to_string(kTerminals) + ",";
  std::string list;
  ASSERT_TRUE(WaitUntil([&] {
    list = TGatrixTestClient(config).ReceiveGet(4096, "").Body;
    return list.rfind(all, 0) == 0;
  }, 60000)) << list.size() << " bytes";
  ASSERT_GT(list.size(), 70000u);
  const int64_t before = serverrun::ProcessStats(FServer->Pid()).RssKiB;
  const std::string request = TGatrixTestClient(config).RequestText("GET", "/gatrix/receive?CommandID=4096");
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(uint16_t(Port()));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::vector<int> sockets;
  for (int i = 0; i < kClients; ++i) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 1024, segment = 1460;
    ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ::setsockopt(s, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
    ASSERT_EQ(::connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
    ASSERT_EQ(::send(s, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
    sockets.push_back(s);
  }
  // While they hold their answers unread (the lists are made one after another, some 10 s of a
  // loaded machine), what the server holds stays near the bound; without it every answer less a
  // send buffer is kept, 30 MB and more.
  int64_t peak = before;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    peak = std::max(peak, serverrun::ProcessStats(FServer->Pid()).RssKiB);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::printf("answers held unread: %lld -> peak %lld KiB\n", (long long)before, (long long)peak);
  EXPECT_LT(peak - before, 16 * 1024) << "KiB held for answers not read";
  // A client that reads gets the whole list meanwhile; while the room is full it may be asked to
  // come back (503 with Retry-After), as a client is when the bodies' room is full. Its request
  // waits its turn behind the unread ones (a minute and more on a loaded machine, three on a
  // starved one): the time it is given counts from the answer's first byte, so what is measured
  // is whether the answer comes whole, not how fast the machine works through the queue.
  TGatrixClientConfig reader = config;
  reader.FirstByteTimeoutMs = 420000;
  TGatrixResponse r;
  int refused = 0;
  EXPECT_TRUE(WaitUntil([&] {
    r = TGatrixTestClient(reader).ReceiveGet(4096, "");
    if (r.Status == 503) {
      ++refused;
      EXPECT_EQ(r.Headers["retry-after"], "5");
    }
    return r.Status != 503;
  }, 450000));
  std::printf("a reading client: status %d, %zu bytes, %d times asked to come back\n", r.Status, r.Body.size(), refused);
  EXPECT_EQ(r.Status, 200);
  EXPECT_TRUE(r.Complete) << "the answer was cut short: " << r.Body.size() << " of its " << r.ContentLength
                          << " body bytes came";
  EXPECT_TRUE(r.Body == list) << r.Body.size() << " bytes, not the " << list.size() << " of the list";
  for (int s : sockets) ::close(s);
  // What the load took goes back to the system once the clients are gone.
  int64_t now = 0;
  EXPECT_TRUE(WaitUntil([&] {
    now = serverrun::ProcessStats(FServer->Pid()).RssKiB;
    return now - before < 16 * 1024;
  }, 60000)) << now - before << " KiB kept";
}
