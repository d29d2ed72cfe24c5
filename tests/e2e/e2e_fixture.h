// The real GXServer program on 127.0.0.1 with its folder in a temporary directory, driven by the
// push-terminal emulator and read back through the terminals' SQLite files.
#pragma once

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "pushemulator.h"

namespace e2e {

using TRow = std::map<std::string, std::string>;

// Polls aCondition every few milliseconds until it holds or aTimeoutMs passed; its last result.
bool WaitUntil(const std::function<bool()>& aCondition, int aTimeoutMs = 10000);

// A port on 127.0.0.1 that was free a moment ago.
int FreePort();

// CRC-32 (the zlib polynomial) of bytes: the terminals' row hash as unsigned decimal, and the
// token of a terminal (serial number, TAB, name) as signed decimal.
uint32_t Crc32(const std::string& aBytes);
std::string RowHash(const std::string& aText);
std::string Token(const std::string& aSerialNumber, const std::string& aName);

// The lines of a text split at LF, a CR before it dropped.
std::vector<std::string> SplitLines(const std::string& aText);

// One request written by hand on a new connection. aHalfClose ends the sending side after the
// bytes (the peer sees the end of the stream at once); the answer is read until the server closes.
struct TRawAnswer {
  bool Connected = false;
  bool Answered = false;   // a status line came back
  int Status = 0;
  std::string Head;
  std::string Body;
};
TRawAnswer RawExchange(int aPort, const std::string& aRequest, bool aHalfClose, int aTimeoutMs = 10000);

// The server program as a child process.
class TServerProcess {
public:
  TServerProcess() = default;
  ~TServerProcess();
  TServerProcess(const TServerProcess&) = delete;
  TServerProcess& operator=(const TServerProcess&) = delete;

  // Starts the program with its folder in aHome, listening on 127.0.0.1:aPort; false when it
  // could not be started or did not answer within aTimeoutMs (then it is stopped again).
  bool Start(const std::string& aHome, int aPort, int aTimeoutMs = 15000);
  // SIGTERM and a bounded wait; true when it ended by itself with exit code 0. A program that does
  // not end in time is killed (and the result is false).
  bool Stop(int aTimeoutMs = 25000);
  bool Running();
  int Port() const { return FPort; }
  std::string Output() const;   // what the program wrote to stdout and stderr

private:
  bool Answers();

  pid_t FPid = -1;
  int FPort = 0;
  std::string FLogPath;
};

// A terminal database (or the master) opened read-only with the sqlite3 C API, for one query.
class TDbReader {
public:
  explicit TDbReader(std::string aPath) : FPath(std::move(aPath)) {}
  // The rows of a query (values as text, NULL as ""); empty when the file or table is not there yet.
  std::vector<TRow> Rows(const std::string& aSql, bool* vOk = nullptr) const;
  // Rows of a table (all columns) matching an optional condition.
  std::vector<TRow> Table(const std::string& aTable, const std::string& aWhere = "") const;
  // SELECT COUNT(*); -1 when the table cannot be read.
  int Count(const std::string& aTable, const std::string& aWhere = "") const;
  std::vector<std::string> Columns(const std::string& aTable) const;
  bool Exists() const;

private:
  std::string FPath;
};

// What the emulator recorded of the server's commands: id and text, in the order received.
using TCommandLine = std::pair<std::string, std::string>;
std::vector<TCommandLine> ReceivedCommands(const pushemu::TPushTerminalEmulator& aEmu);

class E2EFixture : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  // Starts the server on the fixture's home (again after a StopServer).
  void StartServer();
  // Stops it and expects a clean end.
  void StopServer();

  std::string Home() const { return FHome.path().toStdString(); }
  std::string ConfFolder() const { return Home() + "/DevConf/gxserver"; }
  TDbReader Master() const { return TDbReader(ConfFolder() + "/gxdevices.db"); }
  TDbReader Terminal(const std::string& aSerialNumber) const {
    return TDbReader(ConfFolder() + "/gxdevices/" + aSerialNumber + ".db");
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

}  // namespace e2e
