// Door state: the "AC_STATUS" upload, access events that follow the door sensor, and the fire
// alarm flag read at start-up.
#include "e2e_fixture.h"

using namespace e2e;
using namespace pushemu;

namespace {

struct TDoorCase {
  const char* Name;
  TTerminalKind Kind;
  const char* Body;
  const char* Answer;
  const char* DoorStatus;  // "" : no row
};

void PrintTo(const TDoorCase& aCase, std::ostream* aOut) {
  *aOut << aCase.Name;
}

class DoorStatusUpload : public E2EFixture, public ::testing::WithParamInterface<TDoorCase> {};

std::string LastAnswer(const TPushTerminalEmulator& aEmu, const std::string& aFragment) {
  std::string answer = "<none>";
  for (const auto& ex : aEmu.ExchangesTo("/iclock/cdata"))
    if (ex.Method == "POST" && ex.Target.find(aFragment) != std::string::npos)
      answer = ex.ResponseBody;
  return answer;
}

}  // namespace

TEST_P(DoorStatusUpload, StoredAsTheTerminalsSingleRow) {
  const TDoorCase& c = GetParam();
  auto emu = Emulator(c.Kind, "DOOR1");
  ASSERT_TRUE(emu->Handshake());
  emu->AddCustomUpload("table=AC_STATUS", c.Body);
  ASSERT_TRUE(emu->Upload());
  // A log record after it: once that is stored, the door row has been written too.
  if (c.Kind == TTerminalKind::Att) {
    emu->AddAttLog({"1", "2024-05-05 05:05:05", 0, 1, "0"});
  } else {
    TPushRtEvent e;
    e.Pin = "1";
    emu->AddRtLog(e);
  }
  ASSERT_TRUE(emu->Upload());
  EXPECT_EQ(LastAnswer(*emu, "table=AC_STATUS"), c.Answer);

  TDbReader db = Terminal("DOOR1");
  ASSERT_TRUE(WaitUntil([&] { return db.Count("AttLog") == 1; }));
  const auto rows = db.Table("AC_STATUS");
  if (std::string(c.DoorStatus).empty()) {
    EXPECT_TRUE(rows.empty());
  } else {
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at("ID"), "0");
    EXPECT_EQ(rows[0].at("DoorStatus"), c.DoorStatus);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, DoorStatusUpload,
    ::testing::Values(TDoorCase{"AttNamedOpen", TTerminalKind::Att, "DoorStatus=1\n", "OK:1", "1"},
                      TDoorCase{"AttBareFireOpen", TTerminalKind::Att, "2", "OK:1", "2"},
                      TDoorCase{"AttNotANumber", TTerminalKind::Att, "DoorStatus=open", "OK", ""},
                      TDoorCase{"AttNegative", TTerminalKind::Att, "-1", "OK", ""},
                      TDoorCase{"AttEmpty", TTerminalKind::Att, "", "OK", ""},
                      TDoorCase{"AccBareFireClosed", TTerminalKind::Acc, "3\n", "OK:1", "3"},
                      TDoorCase{"AccNamedClosed", TTerminalKind::Acc, "DoorStatus=0", "OK:1", "0"},
                      TDoorCase{"AccNotANumber", TTerminalKind::Acc, "x", "OK", ""}),
    [](const auto& aInfo) { return std::string(aInfo.param.Name); });

// The attendance kind's access events: opening and closing follow the door sensor, so a repeated
// "opened" or "closed" is dropped; alarms and the exit button become operation records.
TEST_F(E2EFixture, AttAccessEventsFollowTheDoor) {
  auto emu = Emulator(TTerminalKind::Att, "DOOR2");
  ASSERT_TRUE(emu->Handshake());
  emu->AddCustomUpload("table=AC_STATUS", "DoorStatus=1");  // the door is open
  struct TEvent {
    int Event;
    const char* OpType;  // "" : dropped
    const char* Value1;
    const char* Value2;
  };
  const TEvent events[] = {
      {61, "", "", ""},        // opened, but it is open already
      {62, "100", "0", "0"},   // closed
      {62, "", "", ""},        // closed again
      {61, "101", "0", "0"},   // opened
      {7, "3", "56", "7"},     // alarm cancelled
      {100, "3", "55", "100"}, // tamper alarm
      {202, "102", "0", "0"},  // exit button
      {55, "", "", ""},        // not kept
      {62, "100", "0", "0"},   // closed
      {102, "54", "0", "0"},   // forced open: the door is open now
      {61, "", "", ""},        // so this opening is dropped
  };
  std::string body;
  int second = 10;
  for (const auto& e : events)
    body += "time=2024-04-04 04:04:" + std::to_string(second++) + "\tpin=12\tcardno=77\teventaddr=1\tevent=" +
            std::to_string(e.Event) + "\tinoutstatus=0\tverifytype=0\n";
  emu->AddCustomUpload("table=ACC_EVENT", body);
  ASSERT_TRUE(emu->Upload());
  int kept = 0;
  for (const auto& e : events)
    kept += *e.OpType ? 1 : 0;
  EXPECT_EQ(LastAnswer(*emu, "table=ACC_EVENT"), "OK:" + std::to_string(kept));

  TDbReader db = Terminal("DOOR2");
  ASSERT_TRUE(WaitUntil([&] { return db.Count("OpLog") == kept; })) << db.Count("OpLog");
  std::map<std::string, TRow> byTime;
  for (const auto& r : db.Table("OpLog"))
    byTime[r.at("OpTime")] = r;
  second = 10;
  for (const auto& e : events) {
    const std::string time = "2024-04-04 04:04:" + std::to_string(second++);
    if (!*e.OpType) {
      EXPECT_EQ(byTime.count(time), 0u) << "event " << e.Event << " at " << time;
      continue;
    }
    ASSERT_EQ(byTime.count(time), 1u) << "event " << e.Event << " at " << time;
    const TRow& r = byTime[time];
    EXPECT_EQ(r.at("OpType"), e.OpType) << time;
    EXPECT_EQ(r.at("Operator"), "12") << time;
    EXPECT_EQ(r.at("OpWho"), "77") << time;
    EXPECT_EQ(r.at("Value1"), e.Value1) << time;
    EXPECT_EQ(r.at("Value2"), e.Value2) << time;
  }
}

namespace {

// The fire alarm flag that the start-up sequence reads turns the stored door status into its
// "released by the fire alarm" form.
struct TFireCase {
  const char* Name;
  const char* FireAlarmFlag;  // "" : the terminal has no such option
  const char* DoorBefore;     // "" : nothing uploaded
  const char* DoorAfter;      // "" : no row
};

void PrintTo(const TFireCase& aCase, std::ostream* aOut) {
  *aOut << aCase.Name;
}

class FireAlarmAtStartUp : public E2EFixture, public ::testing::WithParamInterface<TFireCase> {};

}  // namespace

TEST_P(FireAlarmAtStartUp, DoorStatusAfterTheStatusCommands) {
  const TFireCase& c = GetParam();
  auto emu = Emulator(TTerminalKind::Att, "FIRE1");
  if (*c.FireAlarmFlag)
    emu->SetOption("FireAlarmFlag", c.FireAlarmFlag);
  emu->AddUser(User("1", "Ann"));
  if (*c.DoorBefore)
    emu->AddCustomUpload("table=AC_STATUS", c.DoorBefore);
  CompleteStartUp(*emu);

  TDbReader db = Terminal("FIRE1");
  // The users come with a command after the status commands: once they are stored, so is the door.
  ASSERT_TRUE(WaitUntil([&] { return db.Count("USER") == 1; }));
  const auto rows = db.Table("AC_STATUS");
  if (!*c.DoorAfter) {
    EXPECT_TRUE(rows.empty());
    return;
  }
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("DoorStatus"), c.DoorAfter);
}

INSTANTIATE_TEST_SUITE_P(Cases, FireAlarmAtStartUp,
                         ::testing::Values(TFireCase{"NoFlagNoDoor", "", "", ""},
                                           TFireCase{"FlagClosedDoor", "1", "", "3"},
                                           TFireCase{"FlagOpenDoor", "1", "1", "2"},
                                           TFireCase{"FlagOffOpenDoor", "0", "1", "1"},
                                           TFireCase{"FlagAlreadyReleased", "1", "3", "3"}),
                         [](const auto& aInfo) { return std::string(aInfo.param.Name); });
