// Requests the server must not take: serial numbers that are no plain names, bodies cut short,
// requests without a serial number, unknown paths and client requests that fail the session check.
#include <cctype>
#include <filesystem>

#include "e2e_fixture.h"
#include "gatrixclient.h"

using namespace e2e;
using namespace pushemu;

namespace {

std::string Get(const std::string& aTarget) {
  return "GET " + aTarget + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: iClock Proxy/1.09\r\n\r\n";
}

std::string RegistrationBody(const std::string& aSerialNumber) {
  return "ID=0&Return=0&CMD=GET OPTIONS\n~SerialNumber=" + aSerialNumber +
         ",DeviceType=att,~DeviceName=Evil,IPAddress=192.0.2.1,DeviceID=1\n";
}

// Every request a terminal of that serial number could use to get itself registered or stored.
std::vector<std::string> RequestsFor(const std::string& aQuerySN) {
  return {Get("/iclock/cdata?SN=" + aQuerySN + "&options=all&pushver=2.2.14"),
          Get("/iclock/cdata?SN=" + aQuerySN + "&options=all&DeviceType=acc"),
          Get("/iclock/getrequest?SN=" + aQuerySN),
          Get("/iclock/ping?SN=" + aQuerySN),
          Post("/iclock/devicecmd?SN=" + aQuerySN, RegistrationBody("PLAIN1")),
          Post("/iclock/querydata?SN=" + aQuerySN + "&type=options", RegistrationBody("PLAIN2")),
          Post("/iclock/cdata?SN=" + aQuerySN + "&table=ATTLOG&Stamp=9999", "1\t2024-01-01 10:00:00\t0\t1\t0\t0\t0\n")};
}

class BadSerialNumber : public E2EFixture, public ::testing::WithParamInterface<const char*> {};

}  // namespace

TEST_P(BadSerialNumber, GetsNoReplyAndCreatesNoFile) {
  const std::set<std::string> before = Files();
  for (const std::string& request : RequestsFor(GetParam())) {
    const TRawAnswer a = RawExchange(Port(), request, false);
    EXPECT_TRUE(a.Connected);
    EXPECT_FALSE(a.Answered) << request.substr(0, 80) << "\n" << a.Head;
  }
  // The server is still serving, and nothing was registered or written.
  auto probe = Emulator(TTerminalKind::Att, "AFTER1");
  EXPECT_TRUE(probe->Handshake());
  EXPECT_TRUE(WaitUntil([&] { return Master().Count("Devices") == 1; }));
  EXPECT_EQ(Master().Count("Devices", "SN<>'AFTER1'"), 0);
  std::set<std::string> after = Files();
  for (const char* mine : {"DevConf/gxserver/gxdevices/AFTER1.db", "DevConf/gxserver/gxdevices/AFTER1.db-wal",
                           "DevConf/gxserver/gxdevices/AFTER1.db-shm"})
    after.erase(mine);
  EXPECT_EQ(after, before);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(Home()).parent_path() / "escape.db"));
}

INSTANTIATE_TEST_SUITE_P(Names, BadSerialNumber,
                         ::testing::Values("..%2Fx", "../x", "..%2F..%2F..%2F..%2Fescape", "a%2Fb", "a%5Cb",
                                           "x%20y", "A.B", "..", "x%00y", "%C3%A9t%C3%A9", "x%0D%0AHost:y",
                                           // longer than the serial number column holds
                                           "A123456789B123456789C123456789D123456789E123456789F123456789G123456789"),
                         [](const auto& aInfo) {
                           std::string name = "n" + std::to_string(aInfo.index) + "_";
                           for (const char* p = aInfo.param; *p && name.size() < 24; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

// The serial number of a registration answer names the database file too: one that is no plain
// name registers nothing, though the terminal is answered "OK" as any unregistered terminal is.
TEST_F(E2EFixture, RegistrationBodyWithBadSerialNumberRegistersNothing) {
  const std::set<std::string> before = Files();
  for (const char* sn : {"../x", "..", "a b", "x/y"}) {
    const TRawAnswer a = RawExchange(Port(), Post("/iclock/devicecmd?SN=GOOD1", RegistrationBody(sn)), false);
    ASSERT_TRUE(a.Answered) << sn;
    EXPECT_EQ(a.Status, 200);
    EXPECT_EQ(a.Body, "OK");
  }
  // Still unknown: its poll is the identity query again.
  const TRawAnswer poll = RawExchange(Port(), Get("/iclock/getrequest?SN=GOOD1"), false);
  EXPECT_EQ(poll.Body, "C:0:GET OPTIONS ~SerialNumber,DeviceType,~DeviceName,IPAddress,DeviceID");
  EXPECT_EQ(Master().Count("Devices"), 0);
  EXPECT_EQ(Files(), before);
}

namespace {

struct TCutCase {
  const char* Name;
  bool HalfClose;  // the terminal stops sending and says so; otherwise it stalls until the read time-out
};

void PrintTo(const TCutCase& aCase, std::ostream* aOut) {
  *aOut << aCase.Name;
}

class CutShortBody : public E2EFixture, public ::testing::WithParamInterface<TCutCase> {};

}  // namespace

// An upload whose body ends before its Content-Length is not confirmed, so the terminal keeps its
// records and sends them again; nothing of it is stored.
TEST_P(CutShortBody, IsNotConfirmedAndStoresNothing) {
  auto emu = Emulator(TTerminalKind::Att, "CUT1");
  ASSERT_TRUE(emu->Handshake());
  const std::string body = "1\t2024-01-01 10:00:00\t0\t1\t0\t0\t0\n2\t2024-01-01 10:00:05\t0\t1\t0\t0\t0\n";
  const std::string head = "POST /iclock/cdata?SN=CUT1&table=ATTLOG&Stamp=9999 HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                           "Content-Length: " + std::to_string(body.size() + 40) + "\r\n\r\n";
  const TRawAnswer cut = RawExchange(Port(), head + body, GetParam().HalfClose, 20000);
  ASSERT_TRUE(cut.Answered) << "the terminal must learn that the upload failed";
  EXPECT_NE(cut.Status, 200);
  EXPECT_EQ(cut.Body.rfind("OK", 0), std::string::npos) << cut.Body;

  // The whole upload again is stored.
  const TRawAnswer whole = RawExchange(Port(), Post("/iclock/cdata?SN=CUT1&table=ATTLOG&Stamp=9999", body), false);
  EXPECT_EQ(whole.Status, 200);
  EXPECT_EQ(whole.Body, "OK:2");
  TDbReader db = Terminal("CUT1");
  ASSERT_TRUE(WaitUntil([&] { return db.Count("AttLog") == 2; }));
  EXPECT_EQ(db.Count("AttLog", "Pin=1"), 1);
}

INSTANTIATE_TEST_SUITE_P(Ends, CutShortBody,
                         ::testing::Values(TCutCase{"PeerStopsSending", true}, TCutCase{"PeerStalls", false}),
                         [](const auto& aInfo) { return std::string(aInfo.param.Name); });

// Requests that no domain takes get no reply at all: the connection is closed.
TEST_F(E2EFixture, RequestsNoDomainTakesGetNoReply) {
  auto emu = Emulator(TTerminalKind::Att, "KNOWN1");
  ASSERT_TRUE(emu->Handshake());
  const std::string requests[] = {
      Get("/iclock/cdata"),                       // no serial number
      Get("/iclock/getrequest?SN="),
      Get("/iclock/getrequest?sn2=KNOWN1"),
      Post("/iclock/cdata?table=ATTLOG", "1\t2024-01-01 10:00:00\t0\t1\t0\t0\t0\n"),
      Get("/iclock?SN=KNOWN1"),                   // the bare protocol root
      Get("/iclock/unknown?SN=KNOWN1"),           // no such path
      Get("/index.html"),
      Get("/"),
      Get("/gatrix/receive"),                     // client protocol without its session headers
      Post("/gatrix/transmit", "CommandID=1\nDeviceID=1\n"),
      Get("/iclock/devicecmd?SN=KNOWN1"),         // paths a registered terminal must not GET ...
      Get("/iclock/querydata?SN=KNOWN1"),
      Get("/iclock/registry?SN=KNOWN1"),
      Post("/iclock/getrequest?SN=KNOWN1", "x"),  // ... or POST
      Post("/iclock/ping?SN=KNOWN1", "x"),
      Post("/iclock/registry?SN=KNOWN1", "DeviceType=acc"),  // steps the attendance kind has not
      Get("/iclock/push?SN=KNOWN1"),
  };
  for (const std::string& r : requests) {
    const TRawAnswer a = RawExchange(Port(), r, false);
    EXPECT_TRUE(a.Connected);
    EXPECT_FALSE(a.Answered) << r.substr(0, r.find('\r')) << "\n" << a.Head;
  }

  // Client requests whose signature does not hold.
  struct TSpoil {
    const char* Name;
    std::function<void(TGatrixClientConfig&)> Apply;
  } spoils[] = {
      {"salt beyond 999", [](TGatrixClientConfig& c) { c.SaltOverride = "1000"; }},
      {"stale date", [](TGatrixClientConfig& c) { c.DateOffsetSec = -3600; }},
      {"lower-case hash", [](TGatrixClientConfig& c) { c.LowerCaseSess = true; }},
      {"other constant", [](TGatrixClientConfig& c) { c.SaltConstant = "not-the-constant"; }},
  };
  for (const auto& s : spoils) {
    TGatrixClientConfig config;
    config.Port = Port();
    config.TimeoutMs = 5000;
    s.Apply(config);
    TGatrixTestClient client(config);
    for (const TGatrixResponse& r : {client.Poll(), client.Transmit(1, "0")}) {
      EXPECT_TRUE(r.Connected) << s.Name;
      EXPECT_FALSE(r.Answered) << s.Name << ": " << r.Status << " " << r.Body;
    }
  }
  // The terminal is still served.
  EXPECT_EQ(emu->Poll(), 1);
}

// A request whose head does not give one plain length for its body, or that ends before its
// blank line, is refused with 400 and nothing of it is acted on: a reader that took one length
// where another reader takes the other would store a record the terminal never sent.
TEST_F(E2EFixture, HeadsThatDoNotFrameOneBodyAreRefusedAndStoreNothing) {
  auto emu = Emulator(TTerminalKind::Att, "FRAME1");
  ASSERT_TRUE(emu->Handshake());
  const std::string body = "5\t2024-01-01 10:00:00\t0\t1\t0\t0\t0\n";
  const std::string start = "POST /iclock/cdata?SN=FRAME1&table=ATTLOG&Stamp=9999 HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  const std::string size = std::to_string(body.size());
  struct TCase {
    const char* Name;
    std::string Request;
    bool HalfClose;
  } cases[] = {
      {"two lengths", start + "Content-Length: " + size + "\r\nContent-Length: 5\r\n\r\n" + body, false},
      {"the same length twice", start + "Content-Length: " + size + "\r\nContent-Length: " + size + "\r\n\r\n" + body, false},
      {"a list", start + "Content-Length: " + size + ", " + size + "\r\n\r\n" + body, false},
      {"beyond 64 bits", start + "Content-Length: 18446744073709551652\r\n\r\n" + body, false},
      {"negative", start + "Content-Length: -1\r\n\r\n" + body, false},
      {"signed", start + "Content-Length: +" + size + "\r\n\r\n" + body, false},
      {"empty", start + "Content-Length: \r\n\r\n" + body, false},
      {"blank before the colon", start + "Content-Length : " + size + "\r\n\r\n" + body, false},
      {"folded", start + "Content-Length: 3\r\n 6\r\n\r\n" + body, false},
      {"head without its end", "GET /iclock/cdata?SN=NOEND1&options=all HTTP/1.1\r\nHost: 127.0.0.1\r\n", true},
  };
  for (const TCase& c : cases) {
    const TRawAnswer a = RawExchange(Port(), c.Request, c.HalfClose);
    ASSERT_TRUE(a.Answered) << c.Name;
    EXPECT_EQ(a.Status, 400) << c.Name << "\n" << a.Head << a.Body;
  }
  // Nothing was stored, kept as rejected, or registered.
  TDbReader db = Terminal("FRAME1");
  EXPECT_EQ(db.Count("AttLog"), 0);
  EXPECT_LE(db.Count("RejectedLines"), 0);
  EXPECT_EQ(Master().Count("Devices", "SN='NOEND1'"), 0);
  // The same upload framed plainly is stored.
  const TRawAnswer plain = RawExchange(Port(), start + "Content-Length: " + size + "\r\n\r\n" + body, false);
  EXPECT_EQ(plain.Body, "OK:1");
  EXPECT_TRUE(WaitUntil([&] { return db.Count("AttLog", "Pin=5") == 1; }));
}

// Two terminals whose serial numbers differ only in letter case are two terminals, though the
// terminal list keeps one row and the database file is named by the serial number in upper case:
// the one known first keeps its database, the other's requests are refused (taken without a
// reply), the reason said once, and none of its records reaches the first one's database, also
// after a restart. The first is served throughout.
TEST_F(E2EFixture, SerialNumbersThatDifferOnlyInCaseDoNotShareADatabase) {
  const std::pair<std::string, std::string> pairs[] = {{"UPPER1", "upper1"}, {"lower2", "LOWER2"}};
  auto records = [](TPushTerminalEmulator& aEmu, int aFirstPin, int aCount) {
    for (int i = 0; i < aCount; ++i)
      aEmu.AddAttLog({std::to_string(aFirstPin + i), "2024-05-06 10:0" + std::to_string(i) + ":00", 0, 1, "0"});
  };
  auto taken = [](TPushTerminalEmulator& aEmu) {
    return WaitUntil([&] { aEmu.Cycle(); return aEmu.PendingUploads() == 0; }, 30000, 50);
  };
  auto refused = [](TPushTerminalEmulator& aEmu) {
    for (int i = 0; i < 4; ++i) aEmu.Cycle();
    return aEmu.Counters().RecordsUploaded == 0 && aEmu.PendingUploads() > 0 && !aEmu.Connected();
  };
  auto upper = [](std::string aText) {
    for (char& c : aText) c = char(std::toupper(static_cast<unsigned char>(c)));
    return aText;
  };
  for (const auto& [known, other] : pairs) {
    auto first = Emulator(TTerminalKind::Att, known);
    CompleteStartUp(*first);
    records(*first, 100, 5);
    ASSERT_TRUE(taken(*first)) << known;
    auto second = Emulator(TTerminalKind::Att, other);
    records(*second, 200, 3);
    EXPECT_TRUE(refused(*second)) << other;
    records(*first, 300, 2);
    EXPECT_TRUE(taken(*first)) << known;
    EXPECT_EQ(Terminal(upper(known)).Count("AttLog"), 7) << known;
    EXPECT_EQ(Terminal(upper(known)).Count("AttLog", "Pin>=200 AND Pin<300"), 0) << known;
    EXPECT_EQ(DeviceRow(upper(known))["SNAsSent"], known);
  }
  const std::string output = FServer->Output();
  for (const auto& [known, other] : pairs) {
    const std::string said = "requests with serial number \"" + other + "\" refused";
    const size_t at = output.find(said);
    EXPECT_NE(at, std::string::npos) << output;
    EXPECT_EQ(output.find(said, at + 1), std::string::npos) << "said once\n" << output;
  }
  EXPECT_EQ(Master().Count("Devices"), 2);
  // After a restart the other spelling is still another terminal, even when it comes first.
  StopServer();
  StartServer();
  for (const auto& [known, other] : pairs) {
    auto second = Emulator(TTerminalKind::Att, other);
    records(*second, 400, 2);
    EXPECT_TRUE(refused(*second)) << other;
    auto first = Emulator(TTerminalKind::Att, known);
    records(*first, 500, 2);
    EXPECT_TRUE(taken(*first)) << known;
    EXPECT_EQ(Terminal(upper(known)).Count("AttLog"), 9) << known;
  }
  // A terminal list of an older server keeps no spelling: the first request (a poll here) keeps it
  // then, and it holds after the next restart.
  StopServer();
  ASSERT_TRUE(serverrun::InsertRows(serverrun::MasterPath(Home()), "UPDATE Devices SET SNAsSent=''", 1,
                                    [](sqlite3_stmt*, int64_t) {}));
  EXPECT_EQ(Master().Count("Devices", "SNAsSent<>''"), 0);
  StartServer();
  for (const auto& [known, other] : pairs) {
    EXPECT_TRUE(RawExchange(Port(), Get("/iclock/getrequest?SN=" + known), false).Answered) << known;
    EXPECT_TRUE(WaitUntil([&] { return DeviceRow(upper(known))["SNAsSent"] == known; })) << known;
  }
  StopServer();
  StartServer();
  for (const auto& [known, other] : pairs) {
    auto second = Emulator(TTerminalKind::Att, other);
    records(*second, 700, 1);
    EXPECT_TRUE(refused(*second)) << other;
    EXPECT_EQ(Terminal(upper(known)).Count("AttLog"), 9) << known;
  }
}
