#pragma once
// The real server with one emulated terminal of each kind (attendance, access control), both
// polling, and a client session that sees both: the end-to-end tables of the SDK-shaped commands
// run every case against both terminals.
#include "client_fixture.h"

#include <optional>

namespace e2e {

// One command of a table: what is sent, what each kind answers, and what each kind receives.
struct TCommandCase {
  using TLines = std::vector<std::pair<std::string, std::string>>; // id and text
  const char *Name;
  int Command;
  std::vector<std::pair<std::string, std::string>> Params;
  int AttResult, AccResult;
  std::string AttData, AccData;
  TLines Received; // both kinds, unless AccReceived says otherwise
  // What the access-control kind receives where it differs (its own tables); an empty list: nothing.
  std::optional<TLines> AccReceived = std::nullopt;
};

struct TKindTerminal {
  const char *Kind = "";
  std::string SN;
  pushemu::TPushTerminalEmulator *Terminal = nullptr;
  std::string Token;
  bool Att = true;
};

class ClientCommands : public ClientServer {
protected:
  // Starts the server (with aSettings as its settings file when given) and both terminals;
  // aPrepare sees each terminal before it starts (its users, logs, policies).
  void StartBoth(const std::string &aSettings = {},
                 const std::function<void(pushemu::TPushTerminalEmulator &, bool aAtt)> &aPrepare = {}) {
    if (!aSettings.empty()) WriteSettings(aSettings);
    StartServer();
    FAtt = {"att", "EMUATT01", nullptr, "", true};
    FAcc = {"acc", "EMUACC01", nullptr, "", false};
    FAtt.Terminal = &StartTerminal(FAtt.SN, "127.0.0.1", "1", pushemu::TTerminalKind::Att,
                                   [&](pushemu::TPushTerminalEmulator &t) {
                                     if (aPrepare) aPrepare(t, true);
                                   });
    FAcc.Terminal = &StartTerminal(FAcc.SN, "127.0.0.1", "2", pushemu::TTerminalKind::Acc,
                                   [&](pushemu::TPushTerminalEmulator &t) {
                                     if (aPrepare) aPrepare(t, false);
                                   });
    FClient = std::make_unique<TGatrixTestClient>(Client());
    const std::string list = WaitForTerminals(*FClient, 2);
    FAtt.Token = TokenOf(list, 1);
    FAcc.Token = TokenOf(list, 2);
    ASSERT_FALSE(FAtt.Token.empty()) << list;
    ASSERT_FALSE(FAcc.Token.empty()) << list;
  }

  std::vector<TKindTerminal *> Both() { return {&FAtt, &FAcc}; }

  // A transmit command; a parameter without a name is a body line of its own (the rows of a
  // bulk upload).
  TGatrixResponse Send(const TKindTerminal &aTo, int aCommand,
                       const std::vector<std::pair<std::string, std::string>> &aParams = {}) {
    std::string body = "CommandID=" + std::to_string(aCommand) + "\r\nDeviceID=" + aTo.Token + "\r\n";
    for (const auto &[name, value] : aParams) body += (name.empty() ? value : name + "=" + value) + "\r\n";
    return FClient->Request("POST", "/gatrix/transmit", body);
  }

  // The answer a command must give: [{"CommandID":..,"DeviceID":<token>,"Result":..[,"Data":..]}].
  static std::string Result(int aCommand, const TKindTerminal &aTo, int aResult, const std::string &aData = {}) {
    std::string r = "[{\"CommandID\":" + std::to_string(aCommand) + ",\"DeviceID\":" + aTo.Token +
                    ",\"Result\":" + std::to_string(aResult);
    if (!aData.empty()) r += ",\"Data\":" + aData;
    return r + "}]";
  }

  // Waits until the terminal has fetched everything queued before (command 4197).
  void Barrier(const TKindTerminal &aTo) {
    EXPECT_EQ(Send(aTo, 4197, {{"Timeout", "20"}}).Body, Result(4197, aTo, 0)) << aTo.Kind;
  }

  // Stops the terminal fetching (after everything queued so far) and fills its queue exactly
  // with restarts ("C:dcrstrt:REBOOT", 16 characters each; the server's MaxCommandQueueSize a
  // multiple of 16); the number the queue took. The terminal answers them without restarting.
  int FillQueue(const TKindTerminal &aTo) {
    aTo.Terminal->SetCommandPolicy("REBOOT", pushemu::TCommandPolicy::Fail(0));
    Barrier(aTo);
    aTo.Terminal->Stop();
    int restarts = 0;
    while (restarts < 1000 && Send(aTo, 4157).Body == Result(4157, aTo, 0)) ++restarts;
    return restarts;
  }
  // Lets the terminal fetch again after FillQueue's aRestarts; true when then, since aReceived
  // commands, it received each restart of the fill exactly once and nothing else but the barrier
  // that ends the look. The terminal takes one restart a poll: the wait is on that count, bounded
  // well above what a loaded machine needs, and the count is of what was received, not of polls.
  bool ReceivesOnlyTheFill(const TKindTerminal &aTo, size_t aReceived, int aRestarts) {
    const auto restartsSince = [&] {
      const std::vector<pushemu::TCommandRecord> all = aTo.Terminal->Commands();
      int n = 0;
      for (size_t i = aReceived; i < all.size(); ++i) n += all[i].Id == "dcrstrt";
      return n;
    };
    aTo.Terminal->Start(50);
    if (!WaitUntil([&] { return restartsSince() >= aRestarts; }, 60000)) {
      ADD_FAILURE() << aTo.Kind << " received " << restartsSince() << " of the " << aRestarts << " restarts";
      return false;
    }
    Barrier(aTo);
    const std::vector<pushemu::TCommandRecord> after = aTo.Terminal->Commands();
    bool only = true;
    for (size_t i = aReceived; i < after.size(); ++i)
      if (after[i].Id != "dcrstrt" && after[i].Text != "NOCOMMAND") {
        ADD_FAILURE() << aTo.Kind << " received " << after[i].Id << " " << after[i].Text.substr(0, 80);
        only = false;
      }
    if (restartsSince() != aRestarts) {
      ADD_FAILURE() << aTo.Kind << " received " << restartsSince() << " restarts for the " << aRestarts << " of the fill";
      only = false;
    }
    return only;
  }

  // No command the terminal received contains aPart.
  static bool NoCommandWith(const TKindTerminal &aTo, const std::string &aPart) {
    for (const auto &c : aTo.Terminal->Commands())
      if (c.Text.find(aPart) != std::string::npos) return false;
    return true;
  }

  // Runs a table of cases against both terminals: each answer exactly, each expected command
  // received by the terminal. aBefore runs before each case on each terminal.
  template <size_t N>
  void RunCases(const TCommandCase (&aCases)[N], const std::function<void(const TCommandCase &, TKindTerminal &)> &aBefore = {}) {
    for (const TCommandCase &c : aCases)
      for (TKindTerminal *t : Both()) {
        if (aBefore) aBefore(c, *t);
        EXPECT_EQ(Send(*t, c.Command, c.Params).Body,
                  Result(c.Command, *t, t->Att ? c.AttResult : c.AccResult, t->Att ? c.AttData : c.AccData))
            << c.Name << " on " << t->Kind;
        for (const auto &[id, text] : t->Att || !c.AccReceived ? c.Received : *c.AccReceived)
          if (!WaitCommand(*t->Terminal, id, text)) {
            ADD_FAILURE() << c.Name << " on " << t->Kind << ": no " << id << " " << text.substr(0, 120);
            for (const std::string &got : CommandTexts(*t->Terminal, id)) std::cerr << "  got: " << got.substr(0, 120) << "\n";
          }
      }
  }

  TKindTerminal FAtt, FAcc;
  std::unique_ptr<TGatrixTestClient> FClient;
};

inline void PrintTo(const TCommandCase &aCase, std::ostream *aOut) { *aOut << aCase.Name; }

} // namespace e2e
