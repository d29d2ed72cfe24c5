// One large request must not cost the server a large multiple of its size: the server's peak
// resident memory (VmHWM) is read from /proc before and after one upload of 12 MB.
#include <algorithm>
#include <cstdio>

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

std::string Post(const std::string& aTarget, const std::string& aBody) {
  return "POST " + aTarget + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: iClock Proxy/1.09\r\nContent-Length: " +
         std::to_string(aBody.size()) + "\r\n\r\n" + aBody;
}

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
