#pragma once
// The Polvar core as a client of the real server: a session that filtered the terminals and
// polls its events, with helpers to collect the events a test waits for.
#include "commands_fixture.h"

#include <cstdint>

namespace e2e {

// The objects of a JSON array text, as they were written.
inline std::vector<std::string> SplitEvents(const std::string &aText) { return TGatrixTestClient::SplitEvents(aText); }

// An event as the server writes it.
inline std::string Event(int aCommand, const std::string &aDeviceID, int aResult, const std::string &aParam = {},
                         const std::string &aData = {}) {
  std::string r = "{\"CommandID\":" + std::to_string(aCommand) + ",\"DeviceID\":" + aDeviceID + ",\"Result\":" + std::to_string(aResult);
  if (!aParam.empty()) r += ",\"Param\":" + aParam;
  if (!aData.empty()) r += ",\"Data\":" + aData;
  return r + "}";
}
// An event 30 with its line.
inline std::string Line(const std::string &aDeviceID, const std::string &aLine) { return Event(30, aDeviceID, 0, "\"" + aLine + "\""); }

inline bool StartsWith(const std::string &aText, const std::string &aPrefix) { return aText.rfind(aPrefix, 0) == 0; }

// CRC-32 (IEEE 802.3) as unsigned decimal text.
inline std::string Crc32Text(const std::string &aData) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : aData) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return std::to_string(crc ^ 0xFFFFFFFFu);
}

class CoreCommands : public ClientCommands {
protected:
  // The core's session: it sees both terminals (IDs 1 and 2, model type "PUSH").
  TGatrixTestClient &Core() {
    if (!FCore) {
      TGatrixClientConfig c = FClient->Config();
      c.User = "PolvarCore";
      c.Session = "C0DE" + std::string(60, '0');
      c.TimeoutMs = 60000;
      FCore = std::make_unique<TGatrixTestClient>(c);
      EXPECT_EQ(FCore->ReceiveGet(4098, "", {{"1", "push"}, {"2", "push"}}).Body, "[]");
      FCore->Poll();
    }
    return *FCore;
  }
  void ForgetCore() {
    FCore.reset();
    FPending.clear();
  }

  // Stops the server, runs aWhileDown, starts it again on the same folder and port and waits
  // until both terminals are back.
  void RestartServerWhile(const std::function<void()> &aWhileDown) {
    StopServer();
    if (aWhileDown) aWhileDown();
    StartServerOnPort({});
    const std::string list = WaitForTerminals(*FClient, 2);
    ASSERT_EQ(TokenOf(list, 1), FAtt.Token) << list;
  }

  // Polls until aCount events for which aKeep holds have come (at most aMs); those events, in
  // order. The other events polled meanwhile stay for later collections.
  std::vector<std::string> CollectEvents(size_t aCount, const std::function<bool(const std::string &)> &aKeep, int aMs = 15000) {
    std::vector<std::string> got;
    auto take = [&] {
      for (auto it = FPending.begin(); it != FPending.end() && got.size() < aCount;)
        if (aKeep(*it)) {
          got.push_back(*it);
          it = FPending.erase(it);
        } else {
          ++it;
        }
      return got.size() >= aCount;
    };
    if (take()) return got;
    WaitUntil(
        [&] {
          for (const std::string &e : SplitEvents(Core().Poll().Body)) FPending.push_back(e);
          return take();
        },
        aMs);
    return got;
  }
  // The events of one terminal with the number aCommand.
  std::vector<std::string> CollectEvents(size_t aCount, int aCommand, const std::string &aToken, int aMs = 15000) {
    const std::string prefix = "{\"CommandID\":" + std::to_string(aCommand) + ",\"DeviceID\":" + aToken + ",";
    return CollectEvents(aCount, [&](const std::string &e) { return StartsWith(e, prefix); }, aMs);
  }

  // The terminal's read positions in PolvarMaxLogs stand at the last record of each log.
  bool WaitPositionsAtEnd(const std::string &aSN) {
    return WaitUntil([&] {
      const auto rows = TerminalDB(aSN).Rows(
          "SELECT (SELECT AttLog FROM PolvarMaxLogs WHERE ID=0)=(SELECT IFNULL(MAX(ID),0) FROM AttLog) AND "
          "(SELECT OpLog FROM PolvarMaxLogs WHERE ID=0)=(SELECT IFNULL(MAX(ID),0) FROM OpLog) AS same");
      return !rows.empty() && rows[0].at("same") == "1";
    });
  }

  std::unique_ptr<TGatrixTestClient> FCore;
  std::vector<std::string> FPending;
};

} // namespace e2e
