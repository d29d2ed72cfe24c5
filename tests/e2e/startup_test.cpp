// Registration and start-up: the command lines the server sends a new terminal of either kind,
// in order and with their IDs, and what it keeps once the terminal is connected.
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "e2e_fixture.h"

using namespace e2e;
using namespace pushemu;

namespace {

constexpr const char* kOptionQueries = "GET OPTIONS <seeded names>";

const char* const kSeededOptions[] = {
    "~DeviceName", "~Platform", "~RFCardOn", "~ZKFPVersion", "~ZKFVVersion", "~ML", "~ExtendFmt", "~UserExtFmt",
    "IPAddress", "DHCP", "NetMask", "GATEIPAddress", "DNS", "NetworkOn", "UDPPort", "MachineType", "BiometricType",
    "PvFunOn", "FvFunOn", "FaceFunOn", "FingerFunOn", "MngCardFunOn", "Is3678FunOn", "Is3677FunOn", "Is3212FunOn",
    "MultiBioVersion", "ZKFaceVersion", "BuildVersion", "ICLOCKSVRURL", "IclockSvrPort", "IsSyncCloudServerTime",
    "IsSyncCloudServerTimeZone", "ProxyServerIP", "EnableProxyServer", "ProxyServerPort", "ProxyClientID",
    "ProxyClientPwd", "WiegandID", "WiegandFmt", "ExtWGInBitsCount", "ExtWiegandInFmt", "WiegandOutType",
    "WGOutputType", "WGSiteCode", "DeviceID", "GateModelSwitch", "DtFmt", "timeFormat", "DoorSensorTimeout", "LockOn",
    "ODD", "DSM", "VoiceOn", "VOLUME", "LimitFpCount", "ERRTimes", "OnlyPINCard", "SaveFailedLog", "OverValidTime",
    "StateMode", "FaceBreak", "UserValidTimeFun", "KeyPadBeep", "Usetesmarcontrol", "TesmarControId"};

const std::vector<TCommandLine> kAttHead = {
    {"auth_bgn", "SET OPTIONS IsSyncCloudServerTime=1,IsSyncCloudServerTimeZone=1,~ML=1,GateModelSwitch=0"},
    {"auth_000", "AC_STATUS#10AC_STATUS#10AC_STATUS#10AC_STATUS"},
    {"auth_000", "GET OPTIONS FireAlarmFlag"},
    {"auth_000", "AC_STATUS#10AC_STATUS#10AC_STATUS#10AC_STATUS"},
    {"auth_001", kOptionQueries},
    {"auth_002", kOptionQueries},
    {"auth_003", kOptionQueries},
    {"auth_004", kOptionQueries},
    {"auth_005", kOptionQueries},
    {"auth_006", "INFO"},
    {"auth_007", "DATA QUERY USERINFO_ONLY"}};

std::vector<TCommandLine> AttSequence(const std::vector<TCommandLine>& aUserQueries) {
  std::vector<TCommandLine> out = kAttHead;
  out.insert(out.end(), aUserQueries.begin(), aUserQueries.end());
  out.emplace_back("auth_end", "DATA QUERY AccTimeZone");
  return out;
}

const std::vector<TCommandLine> kAccSequence = {
    {"auth_000", "DATA QUERY tablename=user,fielddesc=*,filter=*"},
    {"auth_001",
     "GET OPTIONS WiegandID,DoorSensorTimeout,ERRTimes,BuildVersion,LockOn,~UserExtFmt,OnlyPINCard,SaveFailedLog,"
     "OverValidTime,StateMode,FaceBreak,UserValidTimeFun,ODD,MngCardFunOn,BiometricType,~DeviceName,DateFmtFunOn,"
     "~ExtendFmt"},
    {"auth_002",
     "GET OPTIONS MachineType,UDPPort,~RFCardOn,DSM,NetworkOn,~Platform,LimitFpCount,WiegandFmt,ExtWGInBitsCount,"
     "ExtWiegandInFmt,WiegandOutType,WGOutputType,WGSiteCode,VoiceOn,KeyPadBeep,VOLUME,DtFmt,Is3678FunOn,"
     "Is3677FunOn"},
    {"auth_003", "DATA QUERY tablename=biodata,fielddesc=*,filter=*"},
    {"auth_004", "DATA QUERY tablename=templatev10,fielddesc=*,filter=*"},
    {"auth_005",
     "GET OPTIONS DHCP,IPAddress,NetMask,GATEIPAddress,DNS,ICLOCKSVRURL,IclockSvrPort,ProxyServerIP,EnableProxyServer,"
     "ProxyServerPort,ProxyClientID,ProxyClientPwd,IsSyncCloudServerTime,IsSyncCloudServerTimeZone"},
    // Its time zones and who may pass in which: what clients read of them is the terminal's.
    {"auth_006", "DATA QUERY tablename=timezone,fielddesc=*,filter=*"},
    {"auth_007", "DATA QUERY tablename=userauthorize,fielddesc=*,filter=*"},
    {"auth_fin",
     "GET OPTIONS DeviceID,timeFormat,PvFunOn,FvFunOn,FaceFunOn,FingerFunOn,~ZKFPVersion,~ZKFVVersion,Is3212FunOn,"
     "MultiBioVersion"}};

struct TStartUpCase {
  const char* Name;
  TTerminalKind Kind;
  std::vector<std::pair<std::string, TCommandPolicy>> Policies;  // by command prefix
  std::vector<TCommandLine> Expected;
  bool UsersQueried = true;      // the terminal uploaded its users
  bool FingersQueried = false;   // ... and its fingerprint templates
};

void PrintTo(const TStartUpCase& aCase, std::ostream* aOut) {
  *aOut << aCase.Name;
}

std::vector<TStartUpCase> StartUpCases() {
  return {
      // The emulator does not know the short users query: the server falls back to the full one.
      {"AttFullUserQuery", TTerminalKind::Att, {}, AttSequence({{"auth_002_1", "DATA QUERY USERINFO"}}), true, false},
      // A terminal that knows it is asked for its templates next, fingerprints first.
      {"AttShortUserQuery",
       TTerminalKind::Att,
       {{"DATA QUERY USERINFO_ONLY", TCommandPolicy::Fail(0)}},
       AttSequence({{"auth_002_2", "DATA QUERY FINGERTMP"}, {"auth_002_1", "DATA QUERY BIODATA"}}),
       false,
       true},
      // Error answers do not stop the sequence.
      {"AttErrorAnswers",
       TTerminalKind::Att,
       {{"SET OPTIONS", TCommandPolicy::Fail(-1002)}, {"INFO", TCommandPolicy::Fail(-1)}},
       AttSequence({{"auth_002_1", "DATA QUERY USERINFO"}}),
       true,
       false},
      {"Acc", TTerminalKind::Acc, {}, kAccSequence, true, true},
      {"AccErrorAnswers",
       TTerminalKind::Acc,
       {{"DATA QUERY", TCommandPolicy::Fail(-1004)}, {"GET OPTIONS MachineType", TCommandPolicy::Fail(-1002)}},
       kAccSequence,
       false,
       false},
  };
}

class StartUp : public E2EFixture, public ::testing::WithParamInterface<TStartUpCase> {};

void AddSampleData(TPushTerminalEmulator& aEmu) {
  aEmu.AddUser(User("1", "Ann", "4242"));
  aEmu.AddUser(User("2", "Boss", "", "14"));
  aEmu.AddTemplate(Template("1", btFinger, 3, 0, "RklOR0VSLTE="));
}

int LocalOffsetMinutes() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  return int(local.tm_gmtoff / 60);
}

}  // namespace

TEST_P(StartUp, CommandLinesAndConnectedTerminal) {
  const TStartUpCase& c = GetParam();
  const bool acc = c.Kind == TTerminalKind::Acc;
  const std::string sn = acc ? "ACCSTART1" : "ATTSTART1";
  auto emu = Emulator(c.Kind, sn, [](TPushTerminalSettings& s) {
    s.DeviceName = "Gate-7";
    s.IPAddress = "10.0.0.5";
    s.DeviceID = "7";
  });
  for (const auto& p : c.Policies)
    emu->SetCommandPolicy(p.first, p.second);
  AddSampleData(*emu);
  CompleteStartUp(*emu);

  // The exact lines and IDs, in order; the option queries of the attendance kind are checked by
  // their names below, as the option table lists them.
  const std::vector<TCommandLine> got = ReceivedCommands(*emu);
  ASSERT_EQ(got.size(), c.Expected.size());
  std::multiset<std::string> queried;
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].first, c.Expected[i].first) << "command " << i;
    if (c.Expected[i].second != kOptionQueries) {
      EXPECT_EQ(got[i].second, c.Expected[i].second) << "command " << i;
      continue;
    }
    ASSERT_EQ(got[i].second.rfind("GET OPTIONS ", 0), 0u) << got[i].second;
    size_t names = 0;
    std::string list = got[i].second.substr(12);
    for (size_t pos = 0; pos <= list.size(); ++names) {
      const size_t comma = std::min(list.find(',', pos), list.size());
      queried.insert(list.substr(pos, comma - pos));
      pos = comma + 1;
    }
    EXPECT_LE(names, 16u) << got[i].second;
  }
  if (!acc) {
    EXPECT_EQ(queried, std::multiset<std::string>(std::begin(kSeededOptions), std::end(kSeededOptions)));
  }

  // Every command was answered once, and nothing more is sent: the terminal is connected, so
  // its polls are answered "OK" instead of starting the sequence again.
  for (const auto& rec : emu->Commands())
    EXPECT_TRUE(rec.Answered) << rec.Id;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(emu->Poll(), 0);
    const auto polls = emu->ExchangesTo("/iclock/getrequest");
    ASSERT_FALSE(polls.empty());
    EXPECT_EQ(polls.back().Status, 200);
    EXPECT_EQ(polls.back().ResponseBody, "OK");
  }
  EXPECT_EQ(ReceivedCommands(*emu).size(), c.Expected.size());

  // The handshake answer of the kind.
  const auto handshakes = emu->ExchangesTo("/iclock/cdata");
  ASSERT_FALSE(handshakes.empty());
  const TPushExchange& hello = handshakes.front();
  EXPECT_EQ(hello.Method, "GET");
  EXPECT_EQ(hello.Status, 200);
  if (acc) {
    const std::vector<std::string> lines = SplitLines(hello.ResponseBody);
    ASSERT_EQ(lines.size(), 13u) << hello.ResponseBody;
    EXPECT_EQ(lines[0], "registry=ok");
    EXPECT_EQ(lines[1].substr(0, 13), "RegistryCode=");
    EXPECT_EQ(lines[1].size(), 13u + 32u);
    EXPECT_EQ(lines[1].find_first_not_of("0123456789ABCDEF", 13), std::string::npos) << lines[1];
    const std::vector<std::string> params = {"ServerVersion=0.1.1", "ServerName=GXServer", "PushProtVer=3.0.1",
                                             "ErrorDelay=30",       "RequestDelay=2",      "TransTimes=12:30;14:30",
                                             "TransInterval=2",     "TransTables=User Transaction",
                                             "Realtime=1"};
    for (size_t i = 0; i < params.size(); ++i)
      EXPECT_EQ(lines[2 + i], params[i]);
    EXPECT_EQ(lines[11].substr(0, 10), "SessionID=");
    EXPECT_EQ(lines[11].size(), 10u + 32u);
    EXPECT_EQ(lines[12], "TimeoutSec=10");
    EXPECT_NE(hello.ResponseBody.find("\r\n"), std::string::npos);
    EXPECT_EQ(hello.ResponseHeader("Content-Type"), "application/push;charset=UTF-8");
  } else {
    const std::string expected = "GET OPTIONS FROM: " + sn +
                                 "\nATTLOGStamp=9999\nOPERLOGStamp=9999\nBIODATAStamp=9999\nATTPHOTOStamp=None"
                                 "\nErrorDelay=120\nDelay=2\nTransTimes=00:00;16:35\nTransInterval=1"
                                 "\nTransFlag=TransData AttLog\tOpLog\tAttPhoto\tEnrollUser\tChgUser\tEnrollFP\tChgFP"
                                 "\tUserPic\tWORKCODE\tFACE\nTimeZone=" +
                                 std::to_string(LocalOffsetMinutes()) + "\nRealtime=1\nEncrypt=None";
    EXPECT_EQ(hello.ResponseBody, expected);
    EXPECT_EQ(hello.ResponseHeader("Content-Type"), "text/plain");
  }

  // The terminal's row in the master database.
  // The row is written in steps (registration, then the options' answers): wait for the last.
  WaitUntil([&] {
    TRow row = DeviceRow(sn);
    return !row["DateAddons"].empty() && row["DeviceID"] == "7" && row["IPAddr"] == "10.0.0.5";
  });
  ASSERT_FALSE(DeviceRow(sn)["DateAddons"].empty());
  TRow dev = DeviceRow(sn);
  EXPECT_EQ(dev["DeviceType"], acc ? "2" : "1");
  EXPECT_EQ(dev["DeviceName"], "Gate-7");
  EXPECT_EQ(dev["IPAddr"], "10.0.0.5");
  EXPECT_EQ(dev["DeviceID"], "7");
  EXPECT_EQ(dev["pushver"], acc ? "3.0.1" : "2.2.14");
  EXPECT_EQ(dev["Token"], Token(sn, "Gate-7"));
  EXPECT_EQ(dev["gxsrvEnabled"], "1");

  // What the sequence brought in: options, users (the attendance kind keeps no administrators).
  TDbReader db = Terminal(sn);
  auto option = [&](const std::string& aName) {
    const auto rows = db.Table("OptionInfo", "OptionName='" + aName + "'");
    return rows.empty() ? std::string("<none>") : rows[0].at("OptionValue");
  };
  EXPECT_TRUE(WaitUntil([&] { return option("LockOn") == "5"; })) << option("LockOn");
  EXPECT_EQ(option("~DeviceName"), "Gate-7");
  EXPECT_EQ(option("IPAddress"), "10.0.0.5");
  EXPECT_EQ(option("MultiBioVersion"), "0:10.0:0:0:0:0:0:0:0:0");
  if (c.UsersQueried) {
    ASSERT_TRUE(WaitUntil([&] { return db.Count("USER", "Pin=1") == 1; }));
    const TRow ann = db.Table("USER", "Pin=1").at(0);
    EXPECT_EQ(ann.at("Name"), "Ann");
    EXPECT_EQ(ann.at("Card"), "4242");
    EXPECT_EQ(db.Count("USER", "Pin=2 AND Pri=14"), 1) << "the administrator is kept on both kinds";
  }
  if (c.FingersQueried) {
    ASSERT_TRUE(WaitUntil([&] { return db.Count("FP", "Pin=1") == 1; }));
    const TRow fp = db.Table("FP", "Pin=1").at(0);
    EXPECT_EQ(fp.at("FID"), "3");
    EXPECT_EQ(fp.at("Tmp"), "RklOR0VSLTE=");
    // The attendance kind's FP rows are hashed over the template alone.
    if (!acc) {
      EXPECT_EQ(fp.at("hash"), RowHash("RklOR0VSLTE="));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, StartUp, ::testing::ValuesIn(StartUpCases()),
                         [](const auto& aInfo) { return std::string(aInfo.param.Name); });

// A terminal the server does not know polls first: it is asked for its identity, registered
// from its answer (serial number from the body, upper-cased) and then gets its kind's sequence.
struct TRegistrationCase {
  const char* Name;
  TTerminalKind Kind;
  const char* SerialNumber;
  const char* Stored;
  const char* FirstCommand;
};

void PrintTo(const TRegistrationCase& aCase, std::ostream* aOut) {
  *aOut << aCase.Name;
}

class Registration : public E2EFixture, public ::testing::WithParamInterface<TRegistrationCase> {};

TEST_P(Registration, ByOptionsQueryOnFirstPoll) {
  const TRegistrationCase& c = GetParam();
  auto emu = Emulator(c.Kind, c.SerialNumber, [](TPushTerminalSettings& s) {
    s.DeviceName = "Door 3";
    s.IPAddress = "192.0.2.17";
    s.DeviceID = "12";
  });
  ASSERT_EQ(emu->Poll(), 1);
  const auto exchanges = emu->Exchanges();
  ASSERT_GE(exchanges.size(), 2u);
  const TPushExchange& poll = exchanges.front();
  EXPECT_EQ(poll.Path(), "/iclock/getrequest");
  EXPECT_EQ(poll.Status, 200);
  EXPECT_EQ(poll.ResponseBody, "C:0:GET OPTIONS ~SerialNumber,DeviceType,~DeviceName,IPAddress,DeviceID");
  EXPECT_EQ(poll.ResponseHeader("Server"), "GXServer/0.1.1");
  EXPECT_EQ(poll.ResponseHeader("Content-Type"), "text/plain");
  // Every answer of the terminal (to "/querydata" and "/devicecmd" for access control) is "OK".
  for (size_t i = 1; i < exchanges.size(); ++i) {
    EXPECT_EQ(exchanges[i].Method, "POST");
    EXPECT_EQ(exchanges[i].Status, 200) << exchanges[i].Target;
    EXPECT_EQ(exchanges[i].ResponseBody, "OK") << exchanges[i].Target;
  }

  ASSERT_TRUE(WaitUntil([&] { return !DeviceRow(c.Stored).empty(); }));
  TRow dev = DeviceRow(c.Stored);
  EXPECT_EQ(dev["DeviceType"], c.Kind == TTerminalKind::Acc ? "2" : "1");
  EXPECT_EQ(dev["DeviceName"], "Door 3");
  EXPECT_EQ(dev["IPAddr"], "192.0.2.17");
  EXPECT_EQ(dev["DeviceID"], "12");
  EXPECT_EQ(dev["Token"], Token(c.Stored, "Door 3"));
  EXPECT_TRUE(Terminal(c.Stored).Exists());
  // The probe's ping registered nothing; neither did this terminal register twice.
  EXPECT_EQ(Master().Count("Devices"), 1);

  ASSERT_EQ(emu->Poll(), 1);
  const auto commands = ReceivedCommands(*emu);
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[1].first, c.FirstCommand);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, Registration,
    ::testing::Values(TRegistrationCase{"Att", TTerminalKind::Att, "REG0001", "REG0001", "auth_bgn"},
                      TRegistrationCase{"Acc", TTerminalKind::Acc, "REG0002", "REG0002", "auth_000"},
                      TRegistrationCase{"LowerCaseSerial", TTerminalKind::Att, "reg0003x", "REG0003X", "auth_bgn"}),
    [](const auto& aInfo) { return std::string(aInfo.param.Name); });

namespace {

// An https group whose files cannot be loaded keeps its listener down and says why on standard
// error (no debug log is needed to learn it), while the rest of the server runs.
TEST(StartUpTls, UnusableFilesKeepTheListenerDownAndAreNamedOnStandardError) {
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  const std::string dir = home.path().toStdString();
  for (const char* name : {"/broken.crt", "/broken.key"}) {
    QFile f(QString::fromStdString(dir + name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a certificate or key");
  }
  const int tlsPort = serverrun::FreePort();
  const std::string where = "127.0.0.1:" + std::to_string(tlsPort);
  TServerProcess server(GXSERVER_BIN);
  server.SetExtraArgs({"[pl=https,ip=127.0.0.1,pt=" + std::to_string(tlsPort) + ",cert=" + dir +
                       "/broken.crt,key=" + dir + "/broken.key]"});
  int port = 0;
  ASSERT_TRUE(serverrun::StartOnFreePort(server, dir, port)) << server.Output();
  EXPECT_TRUE(WaitUntil([&] {
    const std::string out = server.Output();
    return out.find(where) != std::string::npos && out.find(dir + "/broken.") != std::string::npos;
  })) << server.Output();
  EXPECT_FALSE(RawExchange(tlsPort, "GET / HTTP/1.1\r\n\r\n", true, 2000).Connected) << "nothing listens there";
  EXPECT_TRUE(server.Stop()) << server.Output();
}

}  // namespace

// The program raises its open-file allowance at start; the number of connections it takes in at
// once is sized from the raised allowance, not from the one it was started with.
TEST_F(E2EFixture, TheConnectionLimitFollowsTheRaisedOpenFileLimit) {
  rlimit own{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &own), 0);
  if (own.rlim_max != RLIM_INFINITY && own.rlim_max < 4096)
    GTEST_SKIP() << "the hard open-file limit (" << own.rlim_max << ") leaves no room above the small one";
  StopServer();
  // Slow clients end only by the time-out between two reads, never by a time for the whole head.
  std::ofstream(std::filesystem::path(Home()) / "DevConf" / "gxserver" / "gxserver.cfg")
      << "{\"CommandTimeout\":" << kServerCommandTimeoutMs << ",\"HeadTimeout\":0}\r\n";
  rlimit small = own;
  small.rlim_cur = 1100;  // as an allowance: some 830 connections
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &small), 0);
  StartServer();
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &own), 0);

  // More slow clients than the small allowance would take, each sending a byte now and then.
  constexpr int kSlow = 900;
  std::vector<int> slow;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(uint16_t(Port()));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int i = 0; i < kSlow; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    slow.push_back(fd);
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
    ASSERT_EQ(::send(fd, "G", 1, MSG_NOSIGNAL), 1);
  }
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    while (!done.load()) {
      for (const int fd : slow)
        ::send(fd, "E", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      for (int i = 0; i < 10 && !done.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  // Taken in behind all of them, a poll is answered.
  std::string reply;
  {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
    const std::string request = "GET /iclock/ping?SN=NOSUCH HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    char buf[1024];
    while (reply.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0)
        continue;
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0)
        break;
      reply.append(buf, size_t(n));
    }
    ::close(fd);
  }
  done = true;
  trickle.join();
  for (const int fd : slow)
    ::close(fd);
  EXPECT_EQ(reply.rfind("HTTP/1.1 ", 0), 0u) << reply;
}

// The server runs on the thread-caching allocator: its library is mapped into the running process
// (named in the program, so loaded ahead of the C library's allocator), and the process is the one
// started, under its own name.
TEST_F(E2EFixture, TheServerRunsOnTheThreadCachingAllocator) {
  std::ifstream maps("/proc/" + std::to_string(FServer->Pid()) + "/maps");
  const std::string all((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
  EXPECT_NE(all.find("/libtcmalloc_minimal.so"), std::string::npos);
  std::ifstream comm("/proc/" + std::to_string(FServer->Pid()) + "/comm");
  std::string name;
  std::getline(comm, name);
  EXPECT_EQ(name, "gxserver");
}

// A port chosen as free may be taken before the server listens on it, by another server started
// beside (a second copy of the suite): that server's answer is not taken for this one's start,
// which ends with this server's own word on its listener; and a start on a free port chosen again
// gets a server of its own.
TEST(ServerStart, APortAnotherServerTookIsNoStartOfOurs) {
  QTemporaryDir mine, other;
  ASSERT_TRUE(mine.isValid() && other.isValid());
  TServerProcess taker(GXSERVER_BIN);
  int taken = 0;
  ASSERT_TRUE(serverrun::StartOnFreePort(taker, other.path().toStdString(), taken)) << taker.Output();
  TServerProcess server(GXSERVER_BIN);
  EXPECT_FALSE(server.Start(mine.path().toStdString(), taken));
  EXPECT_NE(server.Output().find("Listener 127.0.0.1:" + std::to_string(taken) + " not started"), std::string::npos)
      << "the start ended before this server said anything of its listener:\n" << server.Output();
  EXPECT_EQ(server.ExitCode(), 2) << server.Output();
  // Chosen again: the taken port first, then one that is free.
  int port = 0, choices = 0;
  EXPECT_TRUE(serverrun::StartOnFreePort(server, mine.path().toStdString(), port, 3,
                                         [&] { return ++choices == 1 ? taken : serverrun::FreePort(); }))
      << server.Output();
  EXPECT_EQ(choices, 2);
  EXPECT_NE(port, taken);
  EXPECT_TRUE(serverrun::ListensOn(server.Pid(), port));
  EXPECT_TRUE(serverrun::ListensOn(taker.Pid(), taken));
  EXPECT_TRUE(server.Stop()) << server.Output();
  EXPECT_TRUE(taker.Stop()) << taker.Output();
}
