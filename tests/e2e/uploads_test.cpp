// Uploads as the terminals send them, read back from the terminal's database: converted rows in
// the right tables, a repeated upload stored once, a record with an impossible date stored with
// the rest.
#include "e2e_fixture.h"

using namespace e2e;
using namespace pushemu;

namespace {

// The uploads whose query holds a fragment, in order.
std::vector<TPushExchange> Uploads(const TPushTerminalEmulator& aEmu, const std::string& aFragment) {
  std::vector<TPushExchange> out;
  for (const auto& ex : aEmu.ExchangesTo("/iclock/cdata"))
    if (ex.Method == "POST" && ex.Target.find(aFragment) != std::string::npos)
      out.push_back(ex);
  return out;
}

TPushExchange LastUpload(const TPushTerminalEmulator& aEmu, const std::string& aFragment) {
  const auto all = Uploads(aEmu, aFragment);
  return all.empty() ? TPushExchange() : all.back();
}

// The rows of a table keyed by one column.
std::map<std::string, TRow> ByKey(const std::vector<TRow>& aRows, const std::string& aKey) {
  std::map<std::string, TRow> out;
  for (const auto& r : aRows)
    out[r.at(aKey)] = r;
  return out;
}

// Every expected cell of a row, compared by name.
void ExpectCells(const TRow& aRow, const TRow& aExpected, const std::string& aWhat) {
  for (const auto& [name, value] : aExpected) {
    const auto it = aRow.find(name);
    if (it == aRow.end())
      ADD_FAILURE() << aWhat << ": no column " << name;
    else
      EXPECT_EQ(it->second, value) << aWhat << ", column " << name;
  }
}

struct TLineStyleCase {
  const char* Name;
  TLineStyle Style;
};

void PrintTo(const TLineStyleCase& aCase, std::ostream* aOut) {
  *aOut << aCase.Name;
}

class AttLogUpload : public E2EFixture, public ::testing::WithParamInterface<TLineStyleCase> {};

}  // namespace

TEST_P(AttLogUpload, ConvertedRowsStoredOnceAnImpossibleDateKeptAsRejected) {
  auto emu = Emulator(TTerminalKind::Att, "ATTLOG1", [](TPushTerminalSettings& s) { s.LineStyle = GetParam().Style; });
  ASSERT_TRUE(emu->Handshake());
  std::vector<TPushAttRecord> records = {
      {"1", "2024-07-28 01:25:24", 0, 1, "0"},
      {"2", "2024-02-30 10:00:00", 1, 15, "7"},   // no such day: a rejected line, the rest not held up
      {"3", "2024-07-28 10:41:31", 0, 1, "0", {"1", "36.6"}},
      {"4", "2024-07-28 10:42:00", 5, 4, "12"},
  };
  for (const auto& r : records)
    emu->AddAttLog(r);
  ASSERT_TRUE(emu->Upload());
  EXPECT_EQ(LastUpload(*emu, "table=ATTLOG").ResponseBody, "OK:3");

  TDbReader db = Terminal("ATTLOG1");
  ASSERT_TRUE(WaitUntil([&] { return db.Count("AttLog") == 3; })) << db.Count("AttLog");
  EXPECT_EQ(db.Count("RejectedLines", "Reason='time is not a date and time' AND Line LIKE '2	2024-02-30 10:00:00%'"), 1);
  const auto rows = ByKey(db.Table("AttLog"), "Pin");
  const TRow common = {{"SensorNo", "0"}, {"AttFlag", "0"}, {"AlcoValue", ""}};
  const std::map<std::string, TRow> expected = {
      {"1", {{"AccTime", "2024-07-28 01:25:24"}, {"Status", "0"}, {"Verify", "1"}, {"WorkCode", "0"},
             {"MaskFlag", "255"}, {"TemperatureHun", "255.0"}, {"TemperatureTen", "255.0"}}},
      {"3", {{"AccTime", "2024-07-28 10:41:31"}, {"Status", "0"}, {"Verify", "1"}, {"WorkCode", "0"},
             {"MaskFlag", "1"}, {"TemperatureHun", "36.6"}, {"TemperatureTen", "255.0"}}},
      {"4", {{"AccTime", "2024-07-28 10:42:00"}, {"Status", "5"}, {"Verify", "4"}, {"WorkCode", "12"},
             {"MaskFlag", "255"}, {"TemperatureHun", "255.0"}, {"TemperatureTen", "255.0"}}},
  };
  for (const auto& [pin, cells] : expected) {
    ASSERT_TRUE(rows.count(pin)) << "pin " << pin;
    ExpectCells(rows.at(pin), cells, "pin " + pin);
    ExpectCells(rows.at(pin), common, "pin " + pin);
  }

  // The same records again (a terminal that did not see the answer sends them once more), then
  // one new record: once that one is there, the repeated ones have been written too.
  std::vector<std::string> lines;
  for (const auto& r : records)
    lines.push_back(AttLogLine(r));
  emu->AddCustomUpload("table=ATTLOG&Stamp=9999", JoinLines(lines, GetParam().Style));
  ASSERT_TRUE(emu->Upload());
  EXPECT_EQ(LastUpload(*emu, "table=ATTLOG").ResponseBody, "OK:3");
  emu->AddAttLog({"5", "2024-07-28 11:00:00", 0, 1, "0"});
  ASSERT_TRUE(emu->Upload());
  ASSERT_TRUE(WaitUntil([&] { return db.Count("AttLog", "Pin=5") == 1; }));
  EXPECT_EQ(db.Count("AttLog"), 4);
  EXPECT_EQ(db.Rows("SELECT COUNT(DISTINCT ID) AS n FROM AttLog").at(0).at("n"), "4");
  EXPECT_EQ(db.Count("AttLog", "Pin=2"), 0);
}

INSTANTIATE_TEST_SUITE_P(LineStyles, AttLogUpload,
                         ::testing::Values(TLineStyleCase{"Lf", {false, false}}, TLineStyleCase{"CrLf", {true, false}},
                                           TLineStyleCase{"CrLfTrailingTab", {true, true}}),
                         [](const auto& aInfo) { return std::string(aInfo.param.Name); });

// A line kept as rejected (here: six kinds of a time that is none) that the terminal sends again
// (an upload it saw no answer to goes again whole) is kept once, as its records are, also when it
// comes twice in one upload; the same line of another table is another line.
TEST_F(E2EFixture, ARejectedLineSentAgainIsKeptOnce) {
  auto emu = Emulator(TTerminalKind::Att, "REJ1");
  ASSERT_TRUE(emu->Handshake());
  const std::string badTimes[] = {"garbage", "202", "", "2024-02-30 08:00:00", "2024-03-01 25:61:00", "9999-99-99 99:99:99"};
  std::string att;
  for (int i = 0; i < 6; ++i) {
    if (i < 4) att += std::to_string(10 + i) + "\t2024-03-01 08:0" + std::to_string(i) + ":00\t0\t1\t0\t0\t0\n";
    att += std::to_string(20 + i) + "\t" + badTimes[i] + "\t0\t1\t0\t0\t0\n";
  }
  const std::string operBad = "OPLOG 4\t1\t2024-03-01 24:00:00\t1\t0\t0\t0\n";
  const std::string oper = operBad + "OPLOG 4\t1\t2024-03-01 08:00:05\t1\t0\t0\t0\n" + operBad;
  for (int send = 0; send < 3; ++send) {
    EXPECT_EQ(RawExchange(Port(), Post("/iclock/cdata?SN=REJ1&table=ATTLOG&Stamp=9999", att), false).Body, "OK:4")
        << "send " << send;
    // The operation record sent again is a repetition the operation filter drops (answered "OK").
    EXPECT_EQ(RawExchange(Port(), Post("/iclock/cdata?SN=REJ1&table=OPERLOG&OpStamp=9999", oper), false).Body,
              send == 0 ? "OK:1" : "OK")
        << "send " << send;
  }
  // A line of a table this server does not know, and the same line as an operation-log upload.
  const std::string user = "USER PIN=abc\tName=X\n";
  for (const char* table : {"NOSUCH", "NOSUCH", "OPERLOG"})
    EXPECT_EQ(RawExchange(Port(), Post(std::string("/iclock/cdata?SN=REJ1&table=") + table, user), false).Body, "OK")
        << table;
  const TDbReader db = Terminal("REJ1");
  EXPECT_EQ(db.Count("AttLog"), 4);
  EXPECT_EQ(db.Count("OpLog"), 1);
  EXPECT_EQ(db.Count("RejectedLines", "UploadTable='ATTLOG' AND Reason='time is not a date and time'"), 6);
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(db.Count("RejectedLines", "Line LIKE '" + std::to_string(20 + i) + "\t%'"), 1) << badTimes[i];
  EXPECT_EQ(db.Count("RejectedLines", "UploadTable='OPERLOG' AND Line LIKE 'OPLOG %'"), 1);
  EXPECT_EQ(db.Count("RejectedLines", "UploadTable='NOSUCH'"), 1);
  EXPECT_EQ(db.Count("RejectedLines", "UploadTable='OPERLOG' AND Line LIKE 'USER %'"), 1);
  EXPECT_EQ(db.Count("RejectedLines"), 9);
}

// One operation-log upload that mixes operation records with the users and templates they
// concern (as a terminal sends after an enrolment at its keypad), a unified template upload and
// photos.
TEST_F(E2EFixture, AttOperLogWithUsersTemplatesAndPhotos) {
  auto emu = Emulator(TTerminalKind::Att, "ATTOPER1");
  ASSERT_TRUE(emu->Handshake());
  emu->AddOperLog({6, "0", "2024-06-13 12:55:41", "31", "3", "0", "906"});
  TPushUser user = User("31", "Vera", "5550001");
  user.Password = "77";
  user.Group = "2";
  user.TimeZones = "0001000200000000";
  emu->AddUser(user, true);
  emu->AddUser(User("32", "Root", "", "14"), true);
  const TPushTemplate finger = Template("31", btFinger, 3, 0, "RklOR0VSMzE=");
  const TPushTemplate face = Template("31", btFace, 0, 0, "RkFDRTMx");
  const TPushTemplate vein = Template("31", btVein, 2, 1, "VkVJTjMx");
  for (const auto& t : {finger, face, vein})
    emu->AddTemplate(t, true);
  TPushTemplate visible = Template("31", btVisibleFace, 0, 0, "VklTMzE=");  // only a unified record carries it
  visible.MajorVer = "58";
  emu->AddTemplate(visible, true);
  emu->AddCustomUpload("table=OPERLOG&Stamp=9999",
                       "BIOPHOTO PIN=31\tFileName=31.jpg\tType=9\tSize=8\tContent=UEhPVE8zMQ==\n");
  emu->AddCustomUpload("table=ATTPHOTO&Stamp=9999", "PIN=20240613125541-31.jpg\nSN=ATTOPER1\nsize=4\nCMD=uploadphoto\n\xff\xd8\xff\xe0");
  ASSERT_TRUE(emu->Upload());
  const auto operlog = Uploads(*emu, "table=OPERLOG");
  ASSERT_EQ(operlog.size(), 2u);
  EXPECT_EQ(operlog[0].ResponseBody, "OK:6");
  EXPECT_EQ(operlog[1].ResponseBody, "OK:1");
  EXPECT_EQ(LastUpload(*emu, "table=BIODATA").ResponseBody, "OK:1");
  EXPECT_EQ(LastUpload(*emu, "table=ATTPHOTO").ResponseBody, "OK");

  TDbReader db = Terminal("ATTOPER1");
  ASSERT_TRUE(WaitUntil([&] { return db.Count("BioPhoto") == 1 && db.Count("BioData") == 1; }));
  ASSERT_EQ(db.Count("OpLog"), 1);
  ExpectCells(db.Table("OpLog").at(0),
              {{"OpType", "6"}, {"Operator", "0"}, {"OpTime", "2024-06-13 12:55:41"}, {"OpWho", "31"},
               {"Value1", "3"}, {"Value2", "0"}, {"Value3", "906"}},
              "OpLog");

  ASSERT_EQ(db.Count("USER"), 2) << "the administrator is kept too";
  EXPECT_EQ(db.Count("USER", "Pin=32 AND Pri=14"), 1);
  ExpectCells(db.Table("USER", "Pin=31").at(0),
              {{"Pin", "31"}, {"Name", "Vera"}, {"Pri", "0"}, {"Passwd", "77"}, {"Card", "5550001"}, {"Grp", "2"},
               {"TZ", "0001000200000000"}, {"Verify", "0"}},
              "USER");

  ASSERT_EQ(db.Count("FP"), 1);
  ExpectCells(db.Table("FP").at(0),
              {{"Pin", "31"}, {"FID", "3"}, {"Size", "12"}, {"Valid", "1"}, {"Tmp", finger.Tmp},
               {"hash", RowHash(finger.Tmp)}},
              "FP");
  ASSERT_EQ(db.Count("Face"), 1);
  ExpectCells(db.Table("Face").at(0),
              {{"Pin", "31"}, {"FID", "0"}, {"Size", "8"}, {"Valid", "1"}, {"Tmp", face.Tmp}, {"hash", RowHash(face.Tmp)}},
              "Face");
  ASSERT_EQ(db.Count("FVein"), 1);
  ExpectCells(db.Table("FVein").at(0),
              {{"Pin", "31"}, {"FID", "2"}, {"Idx", "1"}, {"Size", "8"}, {"Valid", "1"}, {"Tmp", vein.Tmp},
               {"hash", RowHash(vein.Tmp)}},
              "FVein");
  ExpectCells(db.Table("BioData").at(0),
              {{"Pin", "31"}, {"No", "0"}, {"Idx", "0"}, {"Valid", "1"}, {"Duress", "0"}, {"Type", "9"},
               {"MajorVer", "58"}, {"MinorVer", "0"}, {"Format", "0"}, {"Tmp", visible.Tmp},
               {"hash", RowHash(visible.Tmp)}},
              "BioData");
  // The comparison photo is kept, hashed over its content; attendance photos are dropped.
  ExpectCells(db.Table("BioPhoto").at(0),
              {{"Pin", "31"}, {"FileName", "31.jpg"}, {"Type", "9"}, {"Size", "8"}, {"Content", "UEhPVE8zMQ=="},
               {"hash", RowHash("UEhPVE8zMQ==")}},
              "BioPhoto");
}

// Options pushed by the terminal become rows of its option table, for both kinds.
TEST_F(E2EFixture, OptionsUploadOfBothKinds) {
  for (TTerminalKind kind : {TTerminalKind::Att, TTerminalKind::Acc}) {
    const std::string sn = kind == TTerminalKind::Att ? "OPTATT" : "OPTACC";
    auto emu = Emulator(kind, sn);
    ASSERT_TRUE(emu->Handshake());
    emu->AddCustomUpload("table=options", "~DeviceName=Lobby,LockOn=7\nODD=abc,NoValue");
    ASSERT_TRUE(emu->Upload());
    EXPECT_EQ(LastUpload(*emu, "table=options").ResponseBody, "OK:3") << sn;
    TDbReader db = Terminal(sn);
    ASSERT_TRUE(WaitUntil([&] { return db.Count("OptionInfo", "OptionName='ODD'") == 1; })) << sn;
    const auto rows = ByKey(db.Table("OptionInfo"), "OptionName");
    EXPECT_EQ(rows.at("~DeviceName").at("OptionValue"), "Lobby");
    EXPECT_EQ(rows.at("LockOn").at("OptionValue"), "7");
    EXPECT_EQ(rows.at("ODD").at("OptionValue"), "abc");
    EXPECT_EQ(rows.count("NoValue"), 0u);
  }
}

namespace {

// An access-control terminal's real-time events and where the server puts them.
struct TRtEventCase {
  int Event;
  const char* Table;   // "AttLog" or "OpLog"
  const char* Status;  // AttLog: Status; OpLog: OpType
  const char* Value1;  // OpLog only
};

const TRtEventCase kRtEvents[] = {
    {0, "AttLog", "0", ""},      {7, "AttLog", "7", ""},       {22, "AttLog", "252", ""},
    {27, "AttLog", "27", ""},    {29, "AttLog", "254", ""},    {39, "AttLog", "164", ""},
    {100, "OpLog", "3", "55"},   {102, "OpLog", "54", "0"},    {202, "OpLog", "102", "0"},
    {250, "OpLog", "250", "0"},
};

}  // namespace

TEST_F(E2EFixture, AccRealTimeEventsUsersAndTemplates) {
  auto emu = Emulator(TTerminalKind::Acc, "ACCUP1");
  ASSERT_TRUE(emu->Handshake());
  std::vector<TPushRtEvent> events;
  int second = 10;
  for (const auto& c : kRtEvents) {
    TPushRtEvent e;
    e.Time = "2024-03-01 08:00:" + std::to_string(second++);
    e.Pin = std::to_string(100 + c.Event);
    e.CardNo = "77" + std::to_string(c.Event);
    e.EventAddr = 2;
    e.Event = c.Event;
    e.InOutStatus = 1;
    e.VerifyType = 4;
    e.Index = int(events.size()) + 1;
    events.push_back(e);
    emu->AddRtLog(e);
  }
  TPushUser user = User("41", "Gleb", "9001");
  user.Password = "123";
  user.Group = "3";
  user.StartTime = "20240101";
  user.EndTime = "20251231";
  emu->AddUser(user, true);
  const TPushTemplate finger = Template("41", btFinger, 6, 0, "QUNDRklOR0VS");
  const TPushTemplate face = Template("41", btVisibleFace, 0, 0, "QUNDRkFDRQ==");
  emu->AddTemplate(finger, true);
  emu->AddTemplate(face, true);
  ASSERT_TRUE(emu->Upload());
  EXPECT_EQ(LastUpload(*emu, "table=rtlog").ResponseBody, "OK:" + std::to_string(std::size(kRtEvents)));

  TDbReader db = Terminal("ACCUP1");
  ASSERT_TRUE(WaitUntil([&] { return db.Count("AttLog") + db.Count("OpLog") == int(std::size(kRtEvents)); }));
  const auto att = ByKey(db.Table("AttLog"), "Pin");
  const auto op = ByKey(db.Table("OpLog"), "Operator");
  for (size_t i = 0; i < std::size(kRtEvents); ++i) {
    const TRtEventCase& c = kRtEvents[i];
    const TPushRtEvent& e = events[i];
    const std::string what = "event " + std::to_string(c.Event);
    if (std::string(c.Table) == "AttLog") {
      ASSERT_TRUE(att.count(e.Pin)) << what;
      ExpectCells(att.at(e.Pin),
                  {{"AccTime", e.Time}, {"WorkCode", e.CardNo}, {"SensorNo", "2"}, {"Status", c.Status},
                   {"AttFlag", "1"}, {"Verify", "4"}, {"Idx", std::to_string(i + 1)}},
                  what);
    } else {
      ASSERT_TRUE(op.count(e.Pin)) << what;
      ExpectCells(op.at(e.Pin),
                  {{"OpTime", e.Time}, {"OpWho", e.CardNo}, {"OpType", c.Status}, {"Value1", c.Value1},
                   {"Value2", "4"}, {"Value3", std::to_string(i + 1)}},
                  what);
    }
  }

  // Users and templates pushed as table data land in the kind's tables under their own names.
  ASSERT_TRUE(WaitUntil([&] { return db.Count("USER") == 1 && db.Count("FP") == 1 && db.Count("BioData") == 1; }));
  ExpectCells(db.Table("USER").at(0),
              {{"Pin", "41"}, {"Name", "Gleb"}, {"Card", "9001"}, {"Passwd", "123"}, {"Grp", "3"},
               {"StartDatetime", "20240101"}, {"EndDatetime", "20251231"}, {"Pri", "0"}, {"Disable", "0"}},
              "USER");
  ExpectCells(db.Table("FP").at(0), {{"Pin", "41"}, {"FID", "6"}, {"Valid", "1"}, {"Tmp", finger.Tmp}}, "FP");
  ExpectCells(db.Table("BioData").at(0),
              {{"Pin", "41"}, {"Type", "9"}, {"No", "0"}, {"Idx", "0"}, {"Tmp", face.Tmp}, {"hash", RowHash(face.Tmp)}},
              "BioData");

  // The same events once more, then a new one: the repeated ones are stored once.
  std::vector<std::string> lines;
  for (const auto& e : events)
    lines.push_back(RtLogLine(e, false));
  emu->AddCustomUpload("table=rtlog", JoinLines(lines, TLineStyle{}));
  ASSERT_TRUE(emu->Upload());
  TPushRtEvent late;
  late.Time = "2024-03-01 09:00:00";
  late.Pin = "999";
  emu->AddRtLog(late);
  ASSERT_TRUE(emu->Upload());
  ASSERT_TRUE(WaitUntil([&] { return db.Count("AttLog", "Pin=999") == 1; }));
  EXPECT_EQ(db.Count("AttLog") + db.Count("OpLog"), int(std::size(kRtEvents)) + 1);
}
