// The core's device-control commands end to end on an attendance and an access-control terminal:
// what each terminal receives and the events the core gets.
#include "core_fixture.h"

#include <algorithm>
#include <regex>

using namespace e2e;
using pushemu::TCommandPolicy;

namespace {

// An event 30 whose line has the server's current time in front of aRest.
bool TimedLine(const std::string &aEvent, const std::string &aToken, const std::string &aRest) {
  const std::regex re("\\{\"CommandID\":30,\"DeviceID\":" + aToken +
                      ",\"Result\":0,\"Param\":\"[0-3][0-9]-[01][0-9]-20[0-9][0-9]-[0-2][0-9]:[0-5][0-9]:[0-5][0-9]@" + aRest + "\"\\}");
  return std::regex_match(aEvent, re);
}

} // namespace

TEST_F(CoreCommands, DoorCommands) {
  StartBoth(cShortWaits);
  TGatrixTestClient &core = Core();
  // Open: announced once the terminal has opened the door.
  EXPECT_EQ(core.ReceiveGet(55, FAtt.Token, {{"Param", "5"}}).Body, "[]");
  EXPECT_TRUE(WaitCommand(*FAtt.Terminal, "dr_opn", "AC_UNLOCK"));
  std::vector<std::string> events = CollectEvents(2, [&](const std::string &e) { return e.find(FAtt.Token) != std::string::npos; });
  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(TimedLine(events[0], FAtt.Token, "1@5@28@door_open")) << events[0];
  EXPECT_EQ(events[1], Event(55, FAtt.Token, 0, "0"));
  // Without door contacts the passage follows.
  EXPECT_EQ(core.ReceivePost(336, FAtt.Token, "Param=UseDoorContacts=0@ShowDoorState=1\r\n").Body, "[]");
  EXPECT_EQ(CollectEvents(1, 336, FAtt.Token), std::vector<std::string>{Event(336, FAtt.Token, 0)});
  core.ReceiveGet(55, FAtt.Token, {{"Param", "abc"}});
  events = CollectEvents(3, [&](const std::string &e) { return e.find(FAtt.Token) != std::string::npos; });
  ASSERT_EQ(events.size(), 3u);
  EXPECT_TRUE(TimedLine(events[0], FAtt.Token, "1@-2@28@door_open")) << events[0];
  EXPECT_EQ(events[1], Event(55, FAtt.Token, 0, "0"));
  EXPECT_TRUE(TimedLine(events[2], FAtt.Token, "1@-2@32@passage")) << events[2];
  // A terminal that does not open: the failure, no door line.
  FAtt.Terminal->SetCommandPolicy("AC_UNLOCK", TCommandPolicy::Fail(-1003));
  core.ReceiveGet(55, FAtt.Token, {{"Param", "5"}});
  EXPECT_EQ(CollectEvents(1, [&](const std::string &e) { return e.find(FAtt.Token) != std::string::npos; }),
            std::vector<std::string>{Event(55, FAtt.Token, -1003, "-1003")});
  // The access-control kind opens (for its lock time, 5 s) and closes in its own lines.
  core.ReceiveGet(55, FAcc.Token, {{"Param", "5"}});
  EXPECT_TRUE(WaitCommand(*FAcc.Terminal, "dr_opn", "CONTROL DEVICE 01010105"));
  core.ReceiveGet(37, FAcc.Token);
  EXPECT_TRUE(WaitCommand(*FAcc.Terminal, "dr_cls", "CONTROL DEVICE 01010100"));
  events = CollectEvents(3, [&](const std::string &e) { return e.find(FAcc.Token) != std::string::npos; });
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(std::count(events.begin(), events.end(), Event(55, FAcc.Token, 0, "0")), 1);
  EXPECT_EQ(std::count(events.begin(), events.end(), Event(37, FAcc.Token, 0, "0")), 1);
  EXPECT_EQ(std::count_if(events.begin(), events.end(),
                          [&](const std::string &e) { return TimedLine(e, FAcc.Token, "2@5@28@door_open"); }),
            1)
      << ::testing::PrintToString(events);
  EXPECT_TRUE(NoCommandWith(FAcc, "AC_"));
  EXPECT_EQ(FAcc.Terminal->DoorOpenings(), 1);
  EXPECT_FALSE(FAcc.Terminal->DoorHeldOpen());

  // Closed, fire access on and off, the siren.
  core.ReceiveGet(37, FAtt.Token);
  EXPECT_EQ(CollectEvents(1, 37, FAtt.Token), std::vector<std::string>{Event(37, FAtt.Token, 0, "0")});
  EXPECT_TRUE(WaitCommand(*FAtt.Terminal, "dr_cls", "AC_FIRE\tUNLOCKTIME=0"));
  core.ReceiveGet(39, FAtt.Token);
  core.ReceiveGet(40, FAtt.Token, {{"Param", "3"}});
  events = CollectEvents(2, 30, FAtt.Token);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(TimedLine(events[0], FAtt.Token, "1@-1@219@fire_access")) << events[0];
  EXPECT_TRUE(TimedLine(events[1], FAtt.Token, "1@3@30@restore_access")) << events[1];
  EXPECT_TRUE(WaitCommand(*FAtt.Terminal, "fr_opn", "AC_FIRE\tUNLOCKTIME=1"));
  EXPECT_TRUE(WaitCommand(*FAtt.Terminal, "fr_cls", "AC_FIRE\tUNLOCKTIME=0"));
  EXPECT_EQ(core.ReceiveGet(43, FAtt.Token).Body, "[]");
  EXPECT_TRUE(WaitCommand(*FAtt.Terminal, "unalrm", "AC_UNALARM"));
}

// Two openings one right after the other, the first answered late: each event names the key of
// its own command.
TEST_F(CoreCommands, EachDoorOpeningNamesItsOwnKey) {
  StartBoth(cShortWaits, [](pushemu::TPushTerminalEmulator &t, bool) { t.SetCommandPolicy("AC_UNLOCK", TCommandPolicy::AfterMs(500)); });
  TGatrixTestClient &core = Core();
  EXPECT_EQ(core.ReceivePost(336, FAtt.Token, "Param=UseDoorContacts=0@ShowDoorState=1\r\n").Body, "[]");
  EXPECT_EQ(CollectEvents(1, 336, FAtt.Token), std::vector<std::string>{Event(336, FAtt.Token, 0)});
  core.ReceiveGet(55, FAtt.Token, {{"Param", "5"}});
  core.ReceiveGet(55, FAtt.Token, {{"Param", "9"}});
  const std::vector<std::string> events =
      CollectEvents(6, [&](const std::string &e) { return e.find(FAtt.Token) != std::string::npos; });
  ASSERT_EQ(events.size(), 6u);
  const char *const keys[] = {"5", "9"};
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(TimedLine(events[3 * i], FAtt.Token, std::string("1@") + keys[i] + "@28@door_open")) << events[3 * i];
    EXPECT_EQ(events[3 * i + 1], Event(55, FAtt.Token, 0, "0"));
    EXPECT_TRUE(TimedLine(events[3 * i + 2], FAtt.Token, std::string("1@") + keys[i] + "@32@passage")) << events[3 * i + 2];
  }
}

TEST_F(CoreCommands, KeysParametersClearingAndRestart) {
  StartBoth(cShortWaits, [](pushemu::TPushTerminalEmulator &t, bool aAtt) {
    pushemu::TPushUser u;
    u.Pin = "17";
    u.Name = "K";
    t.AddUser(u);
    if (aAtt) {
      pushemu::TPushAttRecord r;
      r.Pin = "17";
      r.Time = "2024-05-06 07:00:00";
      r.Status = 255;
      t.AddAttLog(r);
    }
  });
  TGatrixTestClient &core = Core();
  for (TKindTerminal *t : Both()) {
    // One key deleted on the terminal.
    core.ReceiveGet(26, t->Token, {{"Param", "17"}});
    EXPECT_EQ(CollectEvents(1, 26, t->Token), std::vector<std::string>{Event(26, t->Token, 0, "17")}) << t->Kind;
    // Each kind in its own tables: the user is gone from the terminal.
    EXPECT_TRUE(WaitCommand(*t->Terminal, "DEL_USR", t->Att ? "DATA DELETE USERINFO PIN=17" : "DATA DELETE user Pin=17")) << t->Kind;
    EXPECT_TRUE(WaitUntil([&] { return !t->Terminal->FindUser("17").has_value(); })) << t->Kind;
    core.ReceiveGet(26, t->Token, {{"Param", "0"}});
    EXPECT_EQ(CollectEvents(1, 3010, t->Token), std::vector<std::string>{Event(3010, t->Token, 0, "9")}) << t->Kind;
    // Parameters: the terminal's Return comes back.
    EXPECT_EQ(core.ReceivePost(334, t->Token, "Param=LockOn=7@VOLUME=3\r\n").Body, "[]");
    EXPECT_EQ(CollectEvents(1, 334, t->Token), std::vector<std::string>{Event(334, t->Token, 0)}) << t->Kind;
    EXPECT_TRUE(WaitCommand(*t->Terminal, "cwp", "SET OPTIONS LockOn=7,VOLUME=3")) << t->Kind;
    EXPECT_TRUE(WaitCommand(*t->Terminal, "rwp", "GET OPTIONS LockOn,VOLUME")) << t->Kind;
    EXPECT_EQ(t->Terminal->Option("LockOn"), "7") << t->Kind;
    t->Terminal->SetCommandPolicy("SET OPTIONS", TCommandPolicy::Fail(-1004));
    core.ReceivePost(334, t->Token, "Param=LockOn=8\r\n");
    EXPECT_EQ(CollectEvents(1, 334, t->Token), std::vector<std::string>{Event(334, t->Token, -1004)}) << t->Kind;
    t->Terminal->ClearCommandPolicies();
    // A piece that would add an option of its own is refused.
    core.ReceivePost(334, t->Token, "Param=LockOn=5,Door1Drivertime=0\r\n");
    EXPECT_EQ(CollectEvents(1, 334, t->Token), std::vector<std::string>{Event(334, t->Token, -1)}) << t->Kind;
  }
  EXPECT_EQ(CollectEvents(1, 30, FAtt.Token), std::vector<std::string>{Line(FAtt.Token, "06-05-2024-07:00:00@1@17@28@ACCESS_ALLOWED")});
  // Clearing: data, logs and their read positions, default time zones.
  core.ReceiveGet(25, FAtt.Token);
  EXPECT_TRUE(WaitCommand(*FAtt.Terminal, "cleardt", "CLEAR DATA"));
  EXPECT_TRUE(WaitCommand(*FAtt.Terminal, "rdtz", "DATA QUERY AccTimeZone"));
  // One command of 50 lines: the first open all day, the others closed.
  const std::vector<std::string> zones = CommandTexts(*FAtt.Terminal, "dflttz");
  ASSERT_EQ(zones.size(), 50u);
  EXPECT_EQ(zones[0], "DATA UPDATE AccTimeZone UID=1\tSunStart=0000\tSunEnd=2359\tMonStart=0000\tMonEnd=2359\tTuesStart=0000\t"
                      "TuesEnd=2359\tWedStart=0000\tWedEnd=2359\tThursStart=0000\tThursEnd=2359\tFriStart=0000\tFriEnd=2359\t"
                      "SatStart=0000\tSatEnd=2359");
  EXPECT_TRUE(StartsWith(zones[49], "DATA UPDATE AccTimeZone UID=50\tSunStart=0000\tSunEnd=0000\t"));
  ASSERT_TRUE(WaitUntil([&] { return TerminalDB(FAtt.SN).Count("PolvarMaxLogs", "AttLog=0 AND OpLog=0") == 1; }));
  EXPECT_EQ(TerminalDB(FAtt.SN).Count("AttLog"), 0);
  // A record after the clearing is the core's at once.
  pushemu::TPushAttRecord r;
  r.Pin = "3";
  r.Time = "2024-05-06 08:00:00";
  r.Status = 255;
  FAtt.Terminal->AddAttLog(r);
  EXPECT_EQ(CollectEvents(1, 30, FAtt.Token), std::vector<std::string>{Line(FAtt.Token, "06-05-2024-08:00:00@1@3@28@ACCESS_ALLOWED")});
  // Restart, the last command of its batch.
  for (TKindTerminal *t : Both()) {
    EXPECT_EQ(core.ReceiveGet(4, t->Token).Body, "[]");
    EXPECT_TRUE(WaitUntil([&] { return t->Terminal->RebootCount() == 1; })) << t->Kind;
  }
}

TEST_F(CoreCommands, AddressAndIDOfATerminal) {
  StartBoth(cShortWaits);
  TGatrixTestClient &core = Core();
  // The terminal's own address with another ID: only the ID is written.
  EXPECT_EQ(core.ReceivePost(335, FAtt.Token, "Param=127.0.0.1=9\r\n").Body, "[]");
  EXPECT_TRUE(WaitCommand(*FAtt.Terminal, "setopt", "SET OPTIONS DeviceID=9"));
  EXPECT_TRUE(NoCommandWith(FAtt, "IPAddress="));
  ASSERT_TRUE(WaitUntil([&] { return FAtt.Terminal->Option("DeviceID") == "9"; }));
  ASSERT_TRUE(WaitUntil([&] { return TokenOf(core.ReceiveGet(4096, "").Body, 9) == FAtt.Token; }));
}

// A core command the terminal's full queue does not take reports no success: a key deletion
// answers the status event of a key not deleted (3010, code 9) and keeps the key here, a clear
// clears nothing; nothing of either reaches the terminal.
TEST_F(CoreCommands, CommandsAFullQueueRefusesReportNoSuccess) {
  StartBoth("{\"MaxCommandQueueSize\":4000}", [](pushemu::TPushTerminalEmulator &t, bool aAtt) {
    pushemu::TPushUser u;
    u.Pin = "17";
    if (aAtt) t.AddUser(u, true);
  });
  TGatrixTestClient &core = Core();
  ASSERT_TRUE(WaitUntil([&] { return !TerminalDB(FAtt.SN).Rows("SELECT Pin FROM USER WHERE Pin=17").empty(); }));
  const int restarts = FillQueue(FAtt);
  ASSERT_EQ(restarts, 250);
  const size_t received = FAtt.Terminal->Commands().size();
  core.ReceiveGet(26, FAtt.Token, {{"Param", "17"}});
  EXPECT_EQ(CollectEvents(1, 3010, FAtt.Token), std::vector<std::string>{Event(3010, FAtt.Token, 0, std::to_string(17 * 65536 + 9))});
  core.ReceiveGet(25, FAtt.Token);
  EXPECT_FALSE(TerminalDB(FAtt.SN).Rows("SELECT Pin FROM USER WHERE Pin=17").empty());
  EXPECT_TRUE(CollectEvents(1, 26, FAtt.Token, 500).empty());
  EXPECT_TRUE(ReceivesOnlyTheFill(FAtt, received, restarts));
}
