/*
 * Computes the checksums and text forms the tests compare with, and runs one server process per
 * test against a temporary home folder. SetUp writes the settings before it starts the server,
 * because a running process is what the other steps talk to. StartServer leaves the port in FPort,
 * which Emulator copies into the settings of each terminal it makes. A test may stop and start the
 * server in between: the home folder and its databases stay, while FServer is null until the next
 * start.
 */
#include "e2e_fixture.h"

#include <filesystem>
#include <fstream>
#include <iostream>

namespace e2e {

uint32_t Crc32(const std::string& aBytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : aBytes) {
    crc ^= c;
    // Bitwise, low bit first: 0u - (crc & 1u) is all ones when the low bit is set and zero
    // otherwise, so the polynomial is applied without a branch. Empty input skips the loops and
    // gives ~0xFFFFFFFF = 0.
    for (int k = 0; k < 8; ++k)
      crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

std::string RowHash(const std::string& aText) {
  return std::to_string(Crc32(aText));
}

std::string Token(const std::string& aSerialNumber, const std::string& aName) {
  // The cast makes values from 0x80000000 up print as negative: 0xFFFFFFFF becomes "-1".
  return std::to_string(int32_t(Crc32(aSerialNumber + "\t" + aName)));
}

std::vector<std::string> SplitLines(const std::string& aText) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < aText.size()) {
    size_t end = aText.find('\n', pos);
    std::string line = aText.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    out.push_back(line);
    // An LF at the very end adds no empty line, but one in the middle does: "a\r\n\nb" gives "a",
    // "" and "b".
    pos = end == std::string::npos ? aText.size() : end + 1;
  }
  return out;
}

pushemu::TPushUser User(const std::string& aPin, const std::string& aName, const std::string& aCard,
                        const std::string& aPrivilege) {
  pushemu::TPushUser u;
  u.Pin = aPin;
  u.Name = aName;
  u.Card = aCard;
  u.Privilege = aPrivilege;
  return u;
}

pushemu::TPushTemplate Template(const std::string& aPin, int aType, int aNo, int aIndex, const std::string& aTmp) {
  pushemu::TPushTemplate t;
  t.Pin = aPin;
  t.Type = aType;
  t.No = aNo;
  t.Index = aIndex;
  t.Tmp = aTmp;
  return t;
}

std::vector<TCommandLine> ReceivedCommands(const pushemu::TPushTerminalEmulator& aEmu) {
  std::vector<TCommandLine> out;
  for (const auto& c : aEmu.Commands())
    out.emplace_back(c.Id, c.Text);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Fixture

void E2EFixture::SetUp() {
  ASSERT_TRUE(FHome.isValid());
  // A short in-flight time-out, so that unanswered commands fail within a test's time.
  const std::filesystem::path config = std::filesystem::path(Home()) / "DevConf" / "gxserver";
  std::filesystem::create_directories(config);
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // server starts.
  std::ofstream(config / "gxserver.cfg") << "{\"CommandTimeout\":" << kServerCommandTimeoutMs << "}\r\n";
  StartServer();
}

void E2EFixture::TearDown() {
  // Null when the test stopped the server itself or the start failed.
  if (FServer)
    StopServer();
}

void E2EFixture::StartServer() {
  // The port was free a moment ago; another process may take it before the server binds it.
  FServer = std::make_unique<TServerProcess>(GXSERVER_BIN);
  if (serverrun::StartOnFreePort(*FServer, Home(), FPort))
    return;
  // Taken before the reset, which destroys the object that holds it.
  const std::string output = FServer->Output();
  FServer.reset();
  FAIL() << "the server could not be started\n" << output;
}

void E2EFixture::StopServer() {
  ASSERT_TRUE(FServer);
  const bool clean = FServer->Stop();
  EXPECT_TRUE(clean) << "the server did not end cleanly on SIGTERM\n" << FServer->Output();
  FServer.reset();
}

std::set<std::string> E2EFixture::Files() const {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(Home()))
    if (e.is_regular_file())
      out.insert(std::filesystem::relative(e.path(), Home()).string());
  return out;
}

std::unique_ptr<pushemu::TPushTerminalEmulator> E2EFixture::Emulator(
    pushemu::TTerminalKind aKind, const std::string& aSerialNumber,
    const std::function<void(pushemu::TPushTerminalSettings&)>& aTune) const {
  pushemu::TPushTerminalSettings s = pushemu::TPushTerminalSettings::For(aKind, aSerialNumber);
  s.Port = FPort;
  s.TimeoutMs = 8000;
  // Runs last, so a test can override the port and time-out set above.
  if (aTune)
    aTune(s);
  return std::make_unique<pushemu::TPushTerminalEmulator>(s);
}

bool E2EFixture::RunUntilAnswered(pushemu::TPushTerminalEmulator& aEmu, const std::string& aLastId, int aMaxCycles) {
  for (int i = 0; i < aMaxCycles; ++i) {
    aEmu.Cycle();
    const auto last = aEmu.FindCommand(aLastId);
    if (last && last->Answered) {
      // This extra cycle is not counted: an answer in cycle 3 means 4 cycles run, and at most
      // aMaxCycles + 1.
      aEmu.Cycle();
      return true;
    }
  }
  return false;
}

void E2EFixture::CompleteStartUp(pushemu::TPushTerminalEmulator& aEmu) {
  const bool acc = aEmu.Settings().Kind == pushemu::TTerminalKind::Acc;
  ASSERT_TRUE(RunUntilAnswered(aEmu, acc ? "auth_fin" : "auth_end")) << aEmu.Settings().SerialNumber;
}

TRow E2EFixture::DeviceRow(const std::string& aSerialNumber) const {
  const auto rows = Master().Rows("SELECT * FROM Devices WHERE SN='" + aSerialNumber + "'");
  return rows.empty() ? TRow() : rows.front();
}

}  // namespace e2e
