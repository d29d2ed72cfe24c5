// The real GXServer program on 127.0.0.1 with its folder in a temporary directory, driven by the
// push-terminal emulator and read back through the terminals' SQLite files.
#pragma once

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "pushemulator.h"
#include "serverrun.h"

namespace e2e {

using serverrun::RawExchange;
using serverrun::TDbReader;
using serverrun::TRawAnswer;
using serverrun::TRow;
using serverrun::TServerProcess;
using serverrun::WaitUntil;

// CRC-32 (the zlib polynomial) of bytes: the terminals' row hash as unsigned decimal, and the
// token of a terminal (serial number, TAB, name) as signed decimal.
uint32_t Crc32(const std::string& aBytes);
std::string RowHash(const std::string& aText);
std::string Token(const std::string& aSerialNumber, const std::string& aName);

// The lines of a text split at LF, a CR before it dropped.
std::vector<std::string> SplitLines(const std::string& aText);

// A person and a template as a terminal holds them: the fields the tests set, the rest as the
// emulator defaults them.
pushemu::TPushUser User(const std::string& aPin, const std::string& aName, const std::string& aCard = "",
                        const std::string& aPrivilege = "0");
pushemu::TPushTemplate Template(const std::string& aPin, int aType, int aNo, int aIndex, const std::string& aTmp);

// What the emulator recorded of the server's commands: id and text, in the order received.
using TCommandLine = std::pair<std::string, std::string>;
std::vector<TCommandLine> ReceivedCommands(const pushemu::TPushTerminalEmulator& aEmu);

// The in-flight time-out the fixture gives the server (ms).
constexpr int kServerCommandTimeoutMs = 2000;

class E2EFixture : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  // Starts the server on the fixture's home (again after a StopServer).
  void StartServer();
  // Stops it and expects a clean end.
  void StopServer();

  std::string Home() const { return FHome.path().toStdString(); }
  TDbReader Master() const { return TDbReader(serverrun::MasterPath(Home())); }
  TDbReader Terminal(const std::string& aSerialNumber) const {
    return TDbReader(serverrun::TerminalPath(Home(), aSerialNumber));
  }
  // Every file below the home folder, relative to it.
  std::set<std::string> Files() const;

  // An emulated terminal of aKind pointed at the server, with a short request bound.
  std::unique_ptr<pushemu::TPushTerminalEmulator> Emulator(
      pushemu::TTerminalKind aKind, const std::string& aSerialNumber,
      const std::function<void(pushemu::TPushTerminalSettings&)>& aTune = {}) const;

  // Cycles the terminal (handshake, uploads, poll) until the server has sent aLastId and the
  // terminal answered it, then one more poll; false when that did not happen within aMaxCycles.
  static bool RunUntilAnswered(pushemu::TPushTerminalEmulator& aEmu, const std::string& aLastId,
                               int aMaxCycles = 80);
  // The start-up sequence of the terminal's kind to its end; expects success.
  static void CompleteStartUp(pushemu::TPushTerminalEmulator& aEmu);
  // The Devices row of a terminal (empty when none).
  TRow DeviceRow(const std::string& aSerialNumber) const;

  int Port() const { return FPort; }

  QTemporaryDir FHome;
  int FPort = 0;
  std::unique_ptr<TServerProcess> FServer;
};

// A terminal's POST request to aTarget with aBody, as one piece of text.
inline std::string Post(const std::string& aTarget, const std::string& aBody) {
  return "POST " + aTarget + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: iClock Proxy/1.09\r\nContent-Length: " +
         std::to_string(aBody.size()) + "\r\n\r\n" + aBody;
}

}  // namespace e2e
