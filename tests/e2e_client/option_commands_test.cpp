// Option, state and control commands end to end on an attendance and an access-control terminal,
// and exclusive access taken and released through the command.
#include "commands_fixture.h"

#include <ctime>

using namespace e2e;
using pushemu::TCommandPolicy;

namespace {

// The fixture's server caps every wait at 3 s and fails an unanswered command after 2 s.

void AddUsers(pushemu::TPushTerminalEmulator &t) {
  pushemu::TPushUser a, b;
  a.Pin = "1";
  a.Name = "A";
  b.Pin = "2";
  b.Name = "B";
  b.Card = "123";
  t.AddUser(a);
  t.AddUser(b);
}

int ThisYear() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local.tm_year + 1900;
}

} // namespace

TEST_F(ClientCommands, OptionStateAndControlCommands) {
  StartBoth(cShortWaits, [](pushemu::TPushTerminalEmulator &t, bool aAtt) {
    AddUsers(t);
    // The door reports its state after each status query (an attendance terminal's habit).
    if (aAtt)
      t.SetCommandHandler([&t](const pushemu::TPushCommand &c) -> std::optional<pushemu::TCommandAnswer> {
        if (c.Text.rfind("AC_STATUS", 0) == 0) t.AddCustomUpload("table=AC_STATUS", "DoorStatus=2");
        return std::nullopt;
      });
  });
  for (TKindTerminal *t : Both())
    ASSERT_TRUE(WaitUntil([&] { return TerminalDB(t->SN).Count("USER") == 2; })) << t->Kind;

  const TCommandCase cases[] = {
      {"serial number", 4192, {}, 0, 0, "{\"dwSerialNumber\":\"EMUATT01\"}", "{\"dwSerialNumber\":\"EMUACC01\"}", {}},
      {"product code", 4128, {}, 0, 0, "{\"lpszProductCode\":\"EMU-PUSH\"}", "{\"lpszProductCode\":\"EMU-PUSH\"}", {}},
      {"firmware", 4130, {}, 0, 0, "{\"strVersion\":\"2.2.14\"}", "{\"strVersion\":\"3.0.1\"}", {}},
      {"SDK version", 4143, {}, 0, 0, "{\"strVersion\":\"2.2.14\"}", "{\"strVersion\":\"3.0.1\"}", {}},
      {"MAC", 4193, {}, 0, 0, "{\"sMAC\":\"00:17:61:00:00:01\"}", "{\"sMAC\":\"00:17:61:00:00:01\"}", {}},
      {"vendor", 4198, {}, 0, 0, "{\"strVendor\":\"ZKTeco Inc.\"}", "{\"strVendor\":\"ZKTeco Inc.\"}", {}},
      {"one option", 4121, {{"Option", "LockOn"}}, 0, 0, "{\"Value\":\"5\"}", "{\"Value\":\"5\"}", {}},
      {"an option the terminal lacks", 4121, {{"Option", "NoSuchOption"}}, 0, 0, "{\"Value\":\"\"}", "{\"Value\":\"\"}",
       {{"getopt", "GET OPTIONS NoSuchOption"}}},
      {"TFT without the option", 4101, {}, -2147483647 - 1, -2147483647 - 1, "", "", {}},
      {"several options", 4207, {{"Options", "~DeviceName,MAC"}}, 0, 0,
       "{\"Values\":\"~DeviceName=EMU-PUSH\\nMAC=00:17:61:00:00:01\"}", "{\"Values\":\"~DeviceName=EMU-PUSH\\nMAC=00:17:61:00:00:01\"}",
       {}},
      {"option write", 4127, {{"Option", "LockOn"}, {"Value", "3"}}, 0, 0, "", "",
       {{"setopt", "SET OPTIONS LockOn=3"}, {"getopt", "GET OPTIONS LockOn"}}},
      {"written option read back", 4121, {{"Option", "LockOn"}}, 0, 0, "{\"Value\":\"3\"}", "{\"Value\":\"3\"}", {}},
      {"option name that adds another", 4127, {{"Option", "LockOn,IPAddress"}, {"Value", "1"}}, -1, -1, "", "", {}},
      {"options write", 4208, {{"Options", "ODD=11,ERRTimes=4"}}, 0, 0, "", "",
       {{"setopt", "SET OPTIONS ODD=11,ERRTimes=4"}, {"getopt", "GET OPTIONS ODD,ERRTimes"}}},
      {"device info 1", 4120, {{"dwInfo", "1"}}, 0, 0, "{\"dwValue\":500}", "{\"dwValue\":500}", {}},
      {"device info 7", 4120, {{"dwInfo", "7"}}, -1, -1, "", "", {}},
      {"users", 4139, {{"dwStatus", "2"}}, 0, 0, "{\"dwValue\":2}", "{\"dwValue\":2}", {}},
      {"users with a card", 4139, {{"dwStatus", "4"}}, 0, 0, "{\"dwValue\":1}", "{\"dwValue\":1}", {}},
      {"status 65", 4139, {{"dwStatus", "65"}}, 0, 0, "{\"dwValue\":-1}", "{\"dwValue\":-1}", {}},
      {"door", 4129, {}, 0, 0, "{\"State\":1}", "{\"State\":0}", {}},
      {"fire door", 4131, {}, 0, 0, "{\"State\":1}", "{\"State\":0}", {}},
      {"fire unlock", 4132, {}, 0, 0, "", "", {}},
      {"fire unlock off", 4133, {}, 0, 0, "", "", {}},
      {"alarm off", 4108, {}, 0, 0, "", "", {}},
      {"wait for the queue", 4197, {{"Timeout", "5"}}, 0, 0, "", "", {{"chk4197", "NOCOMMAND"}}},
  };
  RunCases(cases);
  // What reached the terminals: the option writes, and the door commands in each kind's own lines.
  for (TKindTerminal *t : Both()) {
    Barrier(*t);
    EXPECT_EQ(t->Terminal->Option("LockOn"), "3") << t->Kind;
    EXPECT_EQ(t->Terminal->Option("ERRTimes"), "4") << t->Kind;
    EXPECT_TRUE(NoCommandWith(*t, "LockOn,IPAddress")) << t->Kind;
    const std::vector<std::string> fire = CommandTexts(*t->Terminal, "firedoor");
    const std::vector<std::string> attFire{"AC_FIRE\tUNLOCKTIME=1", "AC_FIRE\tUNLOCKTIME=0"};
    const std::vector<std::string> accFire{"CONTROL DEVICE 010101FF", "CONTROL DEVICE 01010100"};
    EXPECT_EQ(fire, t->Att ? attFire : accFire) << t->Kind;
    EXPECT_EQ(CommandTexts(*t->Terminal, "unalrm"), std::vector<std::string>{t->Att ? "AC_UNALARM" : "CONTROL DEVICE 02010000"})
        << t->Kind;
  }

  for (TKindTerminal *t : Both()) {
    const std::string time = Send(*t, 4123).Body;
    EXPECT_EQ(JsonNumber(time, "Result"), 0) << time;
    EXPECT_EQ(JsonNumber(time, "dwYear"), ThisYear()) << time;
    EXPECT_EQ(Send(*t, 4120, {{"dwInfo", "2"}}).Body, Result(4120, *t, 0, "{\"dwValue\":" + t->Token + "}"));
  }
}

TEST_F(ClientCommands, OptionWritesAnswerTheTerminalsOutcome) {
  StartBoth(cShortWaits);
  for (TKindTerminal *t : Both()) {
    // Refused by the terminal: its code.
    t->Terminal->SetCommandPolicy("SET OPTIONS", TCommandPolicy::Fail(-1002));
    EXPECT_EQ(Send(*t, 4127, {{"Option", "LockOn"}, {"Value", "4"}}).Body, Result(4127, *t, -1002)) << t->Kind;
    EXPECT_EQ(Send(*t, 4208, {{"Options", "LockOn=4"}}).Body, Result(4208, *t, -1002)) << t->Kind;
    // Not answered: -1 once the wait gives up.
    t->Terminal->SetCommandPolicy("SET OPTIONS", TCommandPolicy::NoAnswer());
    EXPECT_EQ(Send(*t, 4127, {{"Option", "LockOn"}, {"Value", "4"}}).Body, Result(4127, *t, -1)) << t->Kind;
    t->Terminal->ClearCommandPolicies();
    EXPECT_EQ(t->Terminal->Option("LockOn"), "5") << t->Kind;
  }
  // Address and ID that the terminal reports back reach the terminal list (the single write
  // re-applies them from the options the terminal sends with its answer).
  EXPECT_EQ(Send(FAtt, 4127, {{"Option", "DeviceID"}, {"Value", "21"}}).Body, Result(4127, FAtt, 0));
  EXPECT_EQ(Send(FAtt, 4208, {{"Options", "IPAddress=127.0.0.9"}}).Body, Result(4208, FAtt, 0));
  EXPECT_EQ(Send(FAcc, 4208, {{"Options", "IPAddress=127.0.0.8,DeviceID=22"}}).Body, Result(4208, FAcc, 0));
  const std::string att = FClient->ReceiveGet(4096, FAtt.Token).Body;
  EXPECT_NE(att.find("\"Token\":" + FAtt.Token + ",\"ID\":21,"), std::string::npos) << att;
  EXPECT_NE(att.find("\"IPAddr\":\"127.0.0.9\""), std::string::npos) << att;
  const std::string acc = FClient->ReceiveGet(4096, FAcc.Token).Body;
  EXPECT_NE(acc.find("\"Token\":" + FAcc.Token + ",\"ID\":22,"), std::string::npos) << acc;
  EXPECT_NE(acc.find("\"IPAddr\":\"127.0.0.8\""), std::string::npos) << acc;
}

TEST_F(ClientCommands, WaitForTheQueueIsBounded) {
  StartBoth(cShortWaits);
  for (TKindTerminal *t : Both()) {
    t->Terminal->SetCommandPolicy("NOCOMMAND", TCommandPolicy::NoAnswer());
    for (const char *timeout : t->Att ? std::vector<const char *>{"1", "0"} : std::vector<const char *>{"-1"}) {
      const auto start = std::chrono::steady_clock::now();
      EXPECT_EQ(Send(*t, 4197, {{"Timeout", timeout}}).Body, Result(4197, *t, -1)) << t->Kind << " " << timeout;
      const auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
      // Without a time-out of its own the wait ends at the server's cap (3 s here), not never.
      EXPECT_LE(s, 12) << t->Kind << " " << timeout;
    }
    t->Terminal->ClearCommandPolicies();
    EXPECT_EQ(Send(*t, 4197, {{"Timeout", "0"}}).Body, Result(4197, *t, 0)) << t->Kind;
  }
  // A restart is the last command of a batch; both kinds get it.
  for (TKindTerminal *t : Both()) {
    EXPECT_EQ(Send(*t, 4157).Body, Result(4157, *t, 0));
    EXPECT_TRUE(WaitCommand(*t->Terminal, "dcrstrt", "REBOOT")) << t->Kind;
    EXPECT_TRUE(WaitUntil([&] { return t->Terminal->RebootCount() == 1; })) << t->Kind;
  }
}

// Exclusive access through the command, with the rules of holds: the holder keeps it when it asks
// again, nobody else can take or release it, taking another terminal gives the first one back,
// and the other sessions hear of every change.
TEST_F(ClientCommands, ExclusiveAccessThroughTheCommand) {
  StartBoth();
  TGatrixTestClient b = Client();
  b.Poll();
  WaitForTerminals(b, 2);
  b.Poll();
  auto hold = [&](TGatrixTestClient &aClient, const TKindTerminal &aTo, const char *aValue) {
    return JsonNumber(aClient.Transmit(4203, aTo.Token, {{"Value", aValue}}).Body, "Result");
  };
  auto status = [&](TGatrixTestClient &aClient, const TKindTerminal &aTo) {
    return JsonNumber(aClient.ReceiveGet(4096, aTo.Token).Body, "Status");
  };
  EXPECT_EQ(hold(*FClient, FAtt, "1"), 0);
  EXPECT_EQ(status(*FClient, FAtt), 251);
  EXPECT_EQ(status(b, FAtt), 250);
  EXPECT_EQ(b.Poll().Body, "[{\"CommandID\":31,\"DeviceID\":" + FAtt.Token + ",\"Result\":0,\"Param\":250}]");
  EXPECT_EQ(hold(*FClient, FAtt, "1"), 0);
  EXPECT_EQ(b.Poll().Body, "[]");
  EXPECT_EQ(hold(b, FAtt, "1"), -1);
  EXPECT_EQ(hold(b, FAtt, "0"), -1);
  EXPECT_EQ(status(b, FAtt), 250);
  // Taking the other terminal gives the first one back.
  EXPECT_EQ(hold(*FClient, FAcc, "1"), 0);
  const std::string events = b.Poll().Body;
  const size_t back = events.find("{\"CommandID\":31,\"DeviceID\":" + FAtt.Token + ",\"Result\":0,\"Param\":");
  const size_t fire = events.find("{\"CommandID\":314,\"DeviceID\":" + FAtt.Token + ",\"Result\":0,\"Param\":30}");
  const size_t taken = events.find("{\"CommandID\":31,\"DeviceID\":" + FAcc.Token + ",\"Result\":0,\"Param\":250}");
  EXPECT_NE(back, std::string::npos) << events;
  EXPECT_TRUE(back < fire && fire < taken && taken != std::string::npos) << events;
  EXPECT_NE(events.find("\"Status\":251"), std::string::npos) << events;
  EXPECT_EQ(status(b, FAtt), 251);
  EXPECT_EQ(status(b, FAcc), 250);
  EXPECT_EQ(hold(*FClient, FAcc, "0"), 0);
  EXPECT_EQ(hold(*FClient, FAcc, "0"), -1);
  EXPECT_EQ(status(b, FAcc), 251);
  EXPECT_EQ(hold(b, FAcc, "1"), 0);
  EXPECT_EQ(status(*FClient, FAcc), 250);
  // A terminal the session does not know.
  TKindTerminal unknown = FAtt;
  unknown.Token = "12345";
  EXPECT_EQ(hold(*FClient, unknown, "1"), -1);
}
