// A restart on the same folder: the stored terminals are loaded, but a terminal's database is
// opened only when the terminal is needed (its first request); then the kept tables keep their
// rows, the dropped ones come back empty and are filled again by the terminal's next start-up.
#include "e2e_fixture.h"

using namespace e2e;
using namespace pushemu;

namespace {

struct TTerminal {
  std::string SerialNumber;
  TTerminalKind Kind;
  std::vector<std::string> Kept;     // tables whose rows survive
  std::vector<std::string> Dropped;  // tables emptied at every start
};

void AddData(TPushTerminalEmulator& aEmu) {
  aEmu.AddUser(User("1", "Ann"));
  aEmu.AddTemplate(Template("1", btFinger, 0, 0, "UkVTVEFSVA=="), true);  // enrolled at the keypad: uploaded at once
}

void AddLogs(TPushTerminalEmulator& aEmu) {
  if (aEmu.Settings().Kind == TTerminalKind::Att) {
    aEmu.AddAttLog({"1", "2024-09-09 09:00:00", 0, 1, "0"});
    aEmu.AddAttLog({"2", "2024-09-09 09:00:10", 0, 1, "0"});
    aEmu.AddOperLog({4, "0", "2024-09-09 09:01:00", "0"});
  } else {
    TPushRtEvent in;
    in.Time = "2024-09-09 09:00:00";
    in.Pin = "1";
    in.Index = 1;
    aEmu.AddRtLog(in);
    TPushRtEvent forced;
    forced.Time = "2024-09-09 09:00:05";
    forced.Event = 102;
    forced.Index = 2;
    aEmu.AddRtLog(forced);
  }
}

}  // namespace

TEST_F(E2EFixture, RestartLoadsTerminalsKeepsLogsAndRebuildsTheRest) {
  const std::vector<TTerminal> terminals = {
      {"KEEPATT", TTerminalKind::Att, {"AttLog", "OpLog", "OptionInfo"}, {"USER", "FP", "AC_STATUS"}},
      {"KEEPACC", TTerminalKind::Acc, {"AttLog", "OpLog"}, {"USER", "FP", "BioData", "OptionInfo", "AC_STATUS"}},
  };
  std::map<std::string, TRow> devices;
  std::map<std::string, std::map<std::string, int>> counts;
  for (const auto& t : terminals) {
    auto emu = Emulator(t.Kind, t.SerialNumber);
    AddData(*emu);
    emu->AddCustomUpload("table=AC_STATUS", "1");
    CompleteStartUp(*emu);
    AddLogs(*emu);
    ASSERT_TRUE(emu->Upload());
    TDbReader db = Terminal(t.SerialNumber);
    ASSERT_TRUE(WaitUntil([&] {
      for (const auto& table : t.Kept)
        if (db.Count(table) <= 0)
          return false;
      for (const auto& table : t.Dropped)
        if (db.Count(table) <= 0)
          return false;
      return true;
    })) << t.SerialNumber;
    ASSERT_TRUE(WaitUntil([&] { return !DeviceRow(t.SerialNumber)["DateAddons"].empty(); }));
    devices[t.SerialNumber] = DeviceRow(t.SerialNumber);
    for (const auto& table : t.Kept)
      counts[t.SerialNumber][table] = db.Count(table);
  }

  StopServer();
  StartServer();
  ASSERT_TRUE(FServer);

  for (const auto& t : terminals) {
    SCOPED_TRACE(t.SerialNumber);
    EXPECT_EQ(DeviceRow(t.SerialNumber), devices[t.SerialNumber]);
    TDbReader db = Terminal(t.SerialNumber);
    // Not opened at start: every table is as the terminal left it.
    for (const auto& table : t.Dropped)
      EXPECT_GT(db.Count(table), 0) << table;

    // The terminal's first request (its handshake, which sends no records) opens its database,
    // which empties the dropped tables.
    auto emu = Emulator(t.Kind, t.SerialNumber);
    AddData(*emu);
    ASSERT_TRUE(emu->Handshake());
    EXPECT_TRUE(WaitUntil([&] {
      for (const auto& table : t.Dropped)
        if (db.Count(table) != 0)
          return false;
      return true;
    }));
    for (const auto& table : t.Kept)
      EXPECT_EQ(db.Count(table), counts[t.SerialNumber][table]) << table;
    if (t.Kind == TTerminalKind::Acc) {
      EXPECT_EQ(db.Count("AccTimeZone"), 50);
    }

    // The terminal is known: its first poll brings its kind's start-up sequence, not the identity
    // query, and that sequence fills the dropped tables again.
    ASSERT_EQ(emu->Poll(), 1);
    ASSERT_EQ(ReceivedCommands(*emu).size(), 1u);
    EXPECT_EQ(ReceivedCommands(*emu)[0].first, t.Kind == TTerminalKind::Att ? "auth_bgn" : "auth_000");
    CompleteStartUp(*emu);
    EXPECT_TRUE(WaitUntil([&] { return db.Count("USER") == 1 && db.Count("FP") == 1; }))
        << "USER " << db.Count("USER") << ", FP " << db.Count("FP");
    EXPECT_TRUE(WaitUntil([&] { return db.Count("OptionInfo", "OptionName='LockOn' AND OptionValue='5'") == 1; }));

    // The terminal sends its logs again (it lost track of what it had sent): nothing doubles,
    // and a new record is numbered after the kept ones.
    AddLogs(*emu);
    ASSERT_TRUE(emu->Upload());
    if (t.Kind == TTerminalKind::Att) {
      emu->AddAttLog({"3", "2024-09-09 10:00:00", 0, 1, "0"});
    } else {
      emu->AddRtLog({"2024-09-09 10:00:00", "3", "0", 1, 0, 0, 0, 3});
    }
    ASSERT_TRUE(emu->Upload());
    ASSERT_TRUE(WaitUntil([&] { return db.Count("AttLog", "Pin=3") == 1; }));
    EXPECT_EQ(db.Count("AttLog"), counts[t.SerialNumber]["AttLog"] + 1);
    EXPECT_EQ(db.Count("OpLog"), counts[t.SerialNumber]["OpLog"]);
    const auto maxId = db.Rows("SELECT MAX(ID) AS m FROM AttLog WHERE Pin<>3");
    const auto newId = db.Rows("SELECT ID FROM AttLog WHERE Pin=3");
    ASSERT_FALSE(maxId.empty());
    ASSERT_FALSE(newId.empty());
    EXPECT_GT(std::stoi(newId[0].at("ID")), std::stoi(maxId[0].at("m")));
  }
}
