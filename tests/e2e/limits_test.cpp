// The server under the limits of the machine it runs on: threads the system will not start, an
// open-file limit, a listener that cannot listen. Each test starts the program its own way.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>

#include <filesystem>
#include <fstream>
#include <regex>

#include "e2e_fixture.h"
#include "gatrixclient.h"

#ifndef GXFAILTHREADS_LIB
#error "GXFAILTHREADS_LIB must name the library that makes thread starts fail"
#endif

using namespace e2e;
using namespace pushemu;

namespace {

class ServerLimits : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(FHome.isValid());
    FPort = serverrun::FreePort();
    FServer = std::make_unique<TServerProcess>(GXSERVER_BIN);
  }
  void TearDown() override {
    if (FServer && FServer->Running()) FServer->Stop();
  }
  std::string Home() const { return FHome.path().toStdString(); }

  std::unique_ptr<TPushTerminalEmulator> Terminal(const std::string& aSerialNumber, int aPort = 0) const {
    TPushTerminalSettings s = TPushTerminalSettings::For(TTerminalKind::Att, aSerialNumber);
    s.Port = aPort > 0 ? aPort : FPort;
    s.TimeoutMs = 8000;
    return std::make_unique<TPushTerminalEmulator>(s);
  }
  TGatrixTestClient Client(const std::string& aSession, int aTimeoutMs = 8000) const {
    TGatrixClientConfig c;
    c.Port = FPort;
    c.Session = aSession;
    c.TimeoutMs = aTimeoutMs;
    return TGatrixTestClient(c);
  }
  // A session id of its own for every number.
  static std::string Session(int aNumber) {
    std::string s = std::to_string(aNumber);
    return std::string(64 - s.size(), 'A') + s;
  }

  QTemporaryDir FHome;
  int FPort = 0;
  std::unique_ptr<TServerProcess> FServer;
};

}  // namespace

// While the system starts no thread (a task limit such as a service manager's TasksMax) new
// sessions are still served (a session needs no thread of its own), a delta key whose writer
// cannot be started is reported not written, a synchronisation still completes, terminals are
// served, and the server ends cleanly.
TEST_F(ServerLimits, WhileNoThreadCanBeStartedTheServerServesAndSaysWhatFailed) {
  const std::string noThreads = Home() + "/no-threads";
  FServer->SetExtraEnv({std::string("LD_PRELOAD=") + GXFAILTHREADS_LIB, "GX_FAIL_THREADS=" + noThreads});
  ASSERT_TRUE(serverrun::StartOnFreePort(*FServer, Home(), FPort)) << FServer->Output();
  auto terminal = Terminal("THREADS1");
  ASSERT_TRUE(terminal->Handshake());
  for (int i = 0; i < 80; ++i) {
    terminal->Cycle();
    const auto last = terminal->FindCommand("auth_end");
    if (last && last->Answered) break;
  }
  terminal->Cycle();
  TGatrixTestClient core = Client(Session(0));
  std::string token;
  ASSERT_TRUE(WaitUntil([&] {
    const std::string list = core.ReceiveGet(4096, "").Body;
    std::smatch found;
    if (std::regex_search(list, found, std::regex("\"Token\":(-?[0-9]+),\"ID\":1,"))) token = found[1].str();
    return !token.empty();
  }));
  EXPECT_EQ(core.ReceiveGet(4098, "", {{"1", "push"}}).Body, "[]");
  core.Poll();

  std::ofstream(noThreads).put('1');
  for (int i = 1; i <= 30; ++i) {
    TGatrixTestClient s = Client(Session(i), 5000);
    const TGatrixResponse r = s.Poll();
    ASSERT_TRUE(r.Answered) << "session " << i;
    EXPECT_NE(r.Body.find("\"CommandID\":4099"), std::string::npos) << r.Body;
  }
  const std::string key = "11@@Delta11@1@0@45000@45300@" + std::string(56, '0') + "@" + std::string(56, '0') + "@" +
                          std::string(56, '0') + "@12@0@129@@@";
  EXPECT_EQ(core.ReceivePost(332, token, "CommandID=332\r\nParam=" + key + "\r\n").Body, "[]");
  const std::string notWritten = "{\"CommandID\":3010,\"DeviceID\":" + token + ",\"Result\":0,\"Param\":" +
                                 std::to_string((11 << 16) | 13) + "}";
  std::string events;
  EXPECT_TRUE(WaitUntil([&] {
    events += core.Poll().Body;
    return events.find(notWritten) != std::string::npos;
  })) << events;
  EXPECT_GE(terminal->Poll(), 0) << "the terminal is still served";
  // A synchronisation goes on without a collector thread: its replies are sorted as they are
  // waited for.
  terminal->Start(50);
  const std::string keys = "ID,Owner,Enabled,level,Start,Finish,AC,Passw,Card,sh1,sh2,sh3,FingerHash,FaceHash,PalmHash\r\n"
                           "21,Key21,1,0,01.02.2024,31.12.2024,129,,,,,,0,0,0\r\n"
                           "22,Key22,1,0,01.02.2024,31.12.2024,129,,,,,,0,0,0\r\n";
  EXPECT_EQ(core.ReceivePost(88, token, keys).Body, "[]");
  const std::string synchronised = "{\"CommandID\":62,\"DeviceID\":" + token + ",\"Result\":0,\"Param\":0}";
  EXPECT_TRUE(WaitUntil([&] {
    events += core.Poll().Body;
    return events.find(synchronised) != std::string::npos;
  }, 20000)) << events;

  // Once threads start again the same key is written.
  std::filesystem::remove(noThreads);
  EXPECT_EQ(core.ReceivePost(332, token, "CommandID=332\r\nParam=" + key + "\r\n").Body, "[]");
  const std::string written = "{\"CommandID\":322,\"DeviceID\":" + token + ",\"Result\":0,\"Param\":11}";
  EXPECT_TRUE(WaitUntil([&] {
    events += core.Poll().Body;
    return events.find(written) != std::string::npos;
  }, 20000)) << events;
  terminal->Stop();

  // Sessions hold no thread: a few hundred more leave the server's threads as they were.
  const int before = serverrun::ProcessStats(FServer->Pid()).Threads;
  for (int i = 100; i < 400; ++i) ASSERT_TRUE(Client(Session(i)).Poll().Answered) << "session " << i;
  EXPECT_LT(serverrun::ProcessStats(FServer->Pid()).Threads, before + 16);
  EXPECT_TRUE(FServer->Stop()) << FServer->Output();
}

// Under an open-file limit of 256 (a service manager's default) the server says what the limit
// allows and serves terminals; a limit that allows nothing ends it at once with the reason.
TEST_F(ServerLimits, AnOpenFileLimitIsFittedAndSaidAtStart) {
  FServer->SetOpenFileLimit(256);
  ASSERT_TRUE(serverrun::StartOnFreePort(*FServer, Home(), FPort)) << FServer->Output();
  EXPECT_EQ(serverrun::ProcessStats(FServer->Pid()).OpenFileLimit, 256);
  EXPECT_NE(FServer->Output().find("open-file limit 256: up to "), std::string::npos) << FServer->Output();
  // Terminals one after another, each with a database of its own, are answered and stored.
  for (int i = 0; i < 40; ++i) {
    auto t = Terminal("FILES" + std::to_string(i));
    ASSERT_TRUE(t->Handshake()) << i;
    t->AddAttLog({"1", "2024-05-06 07:08:09", 0, 1, "0"});
    ASSERT_TRUE(t->Upload()) << i;
  }
  EXPECT_EQ(serverrun::TDbReader(serverrun::TerminalPath(Home(), "FILES39")).Count("AttLog"), 1);
  EXPECT_TRUE(FServer->Stop()) << FServer->Output();

  TServerProcess tiny(GXSERVER_BIN);
  tiny.SetOpenFileLimit(24);
  ASSERT_TRUE(tiny.Spawn(Home(), serverrun::FreePort()));
  ASSERT_TRUE(WaitUntil([&] { return !tiny.Running(); }));
  EXPECT_EQ(tiny.ExitCode(), 1);
  EXPECT_NE(tiny.Output().find("open-file limit 24 leaves no descriptor"), std::string::npos) << tiny.Output();
}

// A server without a window whose only listener cannot listen (its address in use) ends with a
// non-zero status instead of running for nobody.
TEST_F(ServerLimits, AHeadlessServerWithoutAListenerEnds) {
  const int taken = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(taken, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(FPort));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(taken, 4), 0);
  ASSERT_TRUE(FServer->Spawn(Home(), FPort));
  const bool ended = WaitUntil([&] { return !FServer->Running(); });
  ::close(taken);
  ASSERT_TRUE(ended) << FServer->Output();
  EXPECT_EQ(FServer->ExitCode(), 2) << FServer->Output();
  EXPECT_NE(FServer->Output().find("no listener could be started"), std::string::npos) << FServer->Output();
}

// A server without a window whose only listener names a port it cannot use ends with status 2 and
// says which value it refused, as it does for an address in use: it would serve nobody.
TEST_F(ServerLimits, AHeadlessServerWhosePortIsNoPortEnds) {
  for (const std::string port : {"99999", "0", "-5", "abc"}) {
    TServerProcess server(GXSERVER_BIN);
    server.SetPlainListener(false);
    server.SetExtraArgs({"[ip=127.0.0.1,pt=" + port + ",ss=r]"});
    ASSERT_TRUE(server.Spawn(Home(), FPort)) << port;
    ASSERT_TRUE(WaitUntil([&] { return !server.Running(); })) << port << ": " << server.Output();
    EXPECT_EQ(server.ExitCode(), 2) << port << ": " << server.Output();
    EXPECT_NE(server.Output().find("port \"" + port + "\""), std::string::npos) << server.Output();
    EXPECT_NE(server.Output().find("no listener could be started"), std::string::npos) << server.Output();
  }
}

// A settings file that is there but cannot be used (cut short, empty, binary, a folder, a link
// that loops, a FIFO) is named at start, with the reason, and the server serves on its defaults;
// a FIFO in its place neither holds the start nor the end.
TEST_F(ServerLimits, ASettingsFileThatCannotBeUsedIsNamedAtStart) {
  namespace fs = std::filesystem;
  const fs::path folder = serverrun::ConfFolder(Home());
  const fs::path file = folder / "gxserver.cfg";
  struct TCase {
    const char* Name;
    std::function<void()> Make;
    const char* Why;
  } cases[] = {
      {"cut short", [&] { std::ofstream(file) << "{\"ClientAgent\":\"x\",\"MaxUploadSize\":12"; }, "no JSON object"},
      {"empty", [&] { std::ofstream{file}; }, "empty"},
      {"binary", [&] { std::ofstream(file, std::ios::binary) << std::string("\x00\xff\x13\x37\x80", 5); }, "no JSON object"},
      {"a folder", [&] { fs::create_directory(file); }, "a folder"},
      {"a link that loops", [&] { fs::create_symlink(file, file); }, "symbolic links"},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, "a FIFO"},
  };
  for (const TCase& c : cases) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    c.Make();
    TServerProcess server(GXSERVER_BIN);
    int port = 0;
    ASSERT_TRUE(serverrun::StartOnFreePort(server, Home(), port)) << c.Name << ": " << server.Output();
    EXPECT_NE(server.Output().find("gxserver.cfg\" not used"), std::string::npos) << c.Name << ": " << server.Output();
    EXPECT_NE(server.Output().find(c.Why), std::string::npos) << c.Name << ": " << server.Output();
    auto terminal = Terminal("CFG" + std::to_string(port), port);
    EXPECT_TRUE(terminal->Handshake()) << c.Name;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(server.Stop(10000)) << c.Name << ": " << server.Output();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << c.Name;
  }
  // A good file says nothing of the kind.
  fs::remove_all(folder);
  fs::create_directories(folder);
  std::ofstream(file) << "{\"CommandTimeout\":60000}\r\n";
  TServerProcess server(GXSERVER_BIN);
  int port = 0;
  ASSERT_TRUE(serverrun::StartOnFreePort(server, Home(), port)) << server.Output();
  EXPECT_EQ(server.Output().find("not used"), std::string::npos) << server.Output();
  EXPECT_TRUE(server.Stop()) << server.Output();
}

namespace {

// A pids control group of its own for one server (removed with it); empty when this machine gives
// the test none (not root, no pids controller).
class TTaskLimit {
public:
  explicit TTaskLimit(int aMax) {
    const std::string folder = "/sys/fs/cgroup/pids/gxserver-test-" + std::to_string(::getpid()) + "-" + std::to_string(aMax);
    if (::mkdir(folder.c_str(), 0755) != 0) return;
    std::ofstream(folder + "/pids.max") << aMax;
    FFolder = folder;
  }
  ~TTaskLimit() {
    if (!FFolder.empty()) WaitUntil([this] { return ::rmdir(FFolder.c_str()) == 0; }, 10000);
  }
  const std::string& Folder() const { return FFolder; }

private:
  std::string FFolder;
};

}  // namespace

// Under a task limit (a service manager's TasksMax) the server serves terminals and clients (all
// but what needs threads of its own: delta keys) and ends at once on SIGTERM; one that leaves too
// few tasks ends the start with the reason instead of listening for nobody.
TEST_F(ServerLimits, UnderATaskLimitTheServerServesOrRefusesToStart) {
  for (const int limit : {21, 24}) {
    SCOPED_TRACE(limit);
    TTaskLimit tasks(limit);
    if (tasks.Folder().empty()) GTEST_SKIP() << "no pids control group can be made here";
    TServerProcess server(GXSERVER_BIN);
    server.SetCgroup(tasks.Folder());
    int port = 0;
    ASSERT_TRUE(serverrun::StartOnFreePort(server, Home(), port)) << server.Output();
    const std::string sn = "TASKS" + std::to_string(limit);
    auto terminal = Terminal(sn, port);
    ASSERT_TRUE(terminal->Handshake());
    bool started = false;
    for (int i = 0; i < 80 && !started; ++i) {
      terminal->Cycle();
      const auto last = terminal->FindCommand("auth_end");
      started = last && last->Answered;
    }
    EXPECT_TRUE(started) << "the terminal's start-up completed";
    terminal->AddAttLog({"1", "2024-05-06 07:08:09", 0, 1, "0"});
    EXPECT_TRUE(terminal->Upload());
    EXPECT_EQ(serverrun::TDbReader(serverrun::TerminalPath(Home(), sn)).Count("AttLog"), 1);
    TGatrixClientConfig c;
    c.Port = port;
    c.TimeoutMs = 8000;
    const TGatrixResponse list = TGatrixTestClient(c).ReceiveGet(4096, "");
    EXPECT_TRUE(list.Answered);
    EXPECT_EQ(list.Body.rfind("{\"Count\":", 0), 0u) << list.Body;
    const auto stop = std::chrono::steady_clock::now();
    EXPECT_TRUE(server.Stop(15000)) << server.Output();
    EXPECT_LT(std::chrono::steady_clock::now() - stop, std::chrono::seconds(10));
  }
  // Too few tasks for the threads nothing is served without.
  TTaskLimit tasks(6);
  TServerProcess server(GXSERVER_BIN);
  server.SetCgroup(tasks.Folder());
  ASSERT_TRUE(server.Spawn(Home(), serverrun::FreePort()));
  ASSERT_TRUE(WaitUntil([&] { return !server.Running(); }, 20000)) << server.Output();
  EXPECT_NE(server.ExitCode(), 0);
  EXPECT_NE(server.Output().find("could not be started"), std::string::npos) << server.Output();
}
