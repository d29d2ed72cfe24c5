// What the server's copy of a terminal says and what its writes leave on the terminal, end to end
// with the emulated terminal of the kind named read back: validity dates, the users read back after
// a bulk write, the access-control kind's time zones and the zones of its users, its deletions,
// clearing and free access in its own lines, and the enrolment user removed only when it is there.
#include "commands_fixture.h"

using namespace e2e;

namespace {

// A day's window as the access-control kind packs it: start << 16 | end, HHMM numbers.

// The lines of a table text of 4155 after its header, "" when the answer holds none.
std::vector<std::string> BufferLines(const std::string &aReply) {
  const std::string key = "\"Buffer\":\"";
  const size_t at = aReply.find(key);
  if (at == std::string::npos) return {};
  const std::string text = aReply.substr(at + key.size(), aReply.rfind('"') - at - key.size());
  std::vector<std::string> lines;
  size_t from = 0;
  while (from <= text.size()) {
    const size_t end = text.find("\\r\\n", from);
    lines.push_back(text.substr(from, end == std::string::npos ? std::string::npos : end - from));
    if (end == std::string::npos) break;
    from = end + 4;
  }
  if (!lines.empty()) lines.erase(lines.begin());
  return lines;
}

std::string Extra(const pushemu::TPushUser &aUser, const std::string &aField) {
  for (const auto &f : aUser.Extra)
    if (f.first == aField) return f.second;
  return "<none>";
}

} // namespace

class PushData : public ClientCommands {
protected:
  // The user rows of the server's copy as 4155 gives them, with the fields aFields.
  std::vector<std::string> UserRows(TKindTerminal &aTo, const std::string &aPin, const std::string &aFields) {
    return BufferLines(Send(aTo, 4155, {{"TableName", "user"}, {"FiledNames", aFields}, {"Filter", "Pin=" + aPin}}).Body);
  }
  // The window rows of the server's copy (4155 ACCTIMEZONE), each "ID,SunStart,SunEnd,...".
  std::vector<std::string> WindowRows(TKindTerminal &aTo) {
    return BufferLines(Send(aTo, 4155, {{"TableName", "ACCTIMEZONE"}, {"FiledNames", "*"}, {"Filter", "*"}}).Body);
  }
  bool HasRow(const std::vector<std::string> &aRows, const std::string &aRow) {
    return std::find(aRows.begin(), aRows.end(), aRow) != aRows.end();
  }
};

// A user written again without dates loses the dates it had, on the terminal and in the copy; the
// line always carries both fields.
TEST_F(PushData, ABulkUserWrittenAgainWithoutDatesHasNone) {
  StartBoth();
  const std::string dated = "Pin=7\tName=" + B64("Ann") + "\tPri=0\tStartDatetime=2025-01-01\tEndDatetime=2025-12-31";
  ASSERT_EQ(Send(FAtt, 4166, {{"TableName", "USER"}, {"Datas", "\t"}, {"", dated}}).Body, Result(4166, FAtt, 0));
  Barrier(FAtt);
  std::optional<pushemu::TPushUser> u = FAtt.Terminal->FindUser("7");
  ASSERT_TRUE(u);
  EXPECT_EQ(Extra(*u, "StartDatetime"), "2025-01-01");
  EXPECT_EQ(Extra(*u, "EndDatetime"), "2025-12-31");
  ASSERT_TRUE(WaitUntil([&] { return UserRows(FAtt, "7", "Pin,StartDatetime,EndDatetime") ==
                                     std::vector<std::string>{"7,2025-01-01 00:00:00,2025-12-31 00:00:00"}; }));

  ASSERT_EQ(Send(FAtt, 4166, {{"TableName", "USER"}, {"Datas", "\t"}, {"", "Pin=7\tName=" + B64("Ann") + "\tPri=0"}}).Body,
            Result(4166, FAtt, 0));
  Barrier(FAtt);
  const std::vector<std::string> lines = CommandTexts(*FAtt.Terminal, "updtusrs");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find("\tStartDatetime=\tEndDatetime=\t"), std::string::npos) << lines[1];
  u = FAtt.Terminal->FindUser("7");
  ASSERT_TRUE(u);
  EXPECT_EQ(Extra(*u, "StartDatetime"), "");
  EXPECT_EQ(Extra(*u, "EndDatetime"), "");
  EXPECT_TRUE(WaitUntil([&] { return UserRows(FAtt, "7", "Pin,StartDatetime,EndDatetime") ==
                                     std::vector<std::string>{"7,1970-01-01 00:00:00,1970-01-01 00:00:00"}; }));
}

// An attendance terminal (which does not know the short users query "USERINFO_ONLY") is read back
// after a bulk write: the copy has every user it took.
TEST_F(PushData, UsersOfABulkWriteAreReadBackFromATerminalWithoutTheShortQuery) {
  StartBoth();
  ASSERT_EQ(TerminalDB(FAtt.SN).Count("USER"), 0);
  std::vector<std::pair<std::string, std::string>> params = {{"TableName", "USER"}, {"Datas", "\t"}};
  for (int pin = 11; pin <= 13; ++pin) params.push_back({"", "Pin=" + std::to_string(pin) + "\tName=" + B64("U") + "\tPri=0"});
  ASSERT_EQ(Send(FAtt, 4166, params).Body, Result(4166, FAtt, 0));
  // Asked with the short query first; the whole query follows the refusal.
  ASSERT_TRUE(WaitCommand(*FAtt.Terminal, "checkusrs", "DATA QUERY USERINFO"));
  EXPECT_EQ(CommandTexts(*FAtt.Terminal, "checkusrs"),
            (std::vector<std::string>{"DATA QUERY USERINFO_ONLY", "DATA QUERY USERINFO"}));
  // The record is there once the terminal fetched the line; its answer may come a poll later.
  EXPECT_TRUE(WaitUntil([&] { return FAtt.Terminal->FindCommand("checkusrs")->Return == 3; }))
      << FAtt.Terminal->FindCommand("checkusrs")->Return;
  EXPECT_TRUE(WaitUntil([&] { return TerminalDB(FAtt.SN).Count("USER", "Pin IN (11,12,13)") == 3; }))
      << TerminalDB(FAtt.SN).Count("USER");
  EXPECT_EQ(FAtt.Terminal->Users().size(), 3u);
}

// The validity an attendance terminal confirmed reads back from the copy (the terminal's own user
// records carry no dates); one it refused does not.
TEST_F(PushData, TheValidityAnAttendanceTerminalConfirmedReadsBack) {
  StartBoth();
  FAtt.Terminal->SetCommandPolicy("DATA UPDATE USERINFO PIN=6\tStartDatetime", pushemu::TCommandPolicy::Fail(-1004));
  for (const char *pin : {"5", "6"}) {
    ASSERT_EQ(Send(FAtt, 4110, {{"dwEnrollNumber", pin}, {"Name", "U"}, {"Enabled", "1"}}).Body, Result(4110, FAtt, 0));
    ASSERT_EQ(Send(FAtt, 4172, {{"UserID", pin}, {"StartDate", "2025-01-31 00:00:00"}, {"EndDate", "2025-02-28 00:00:00"}}).Body,
              Result(4172, FAtt, 0));
  }
  Barrier(FAtt);
  EXPECT_EQ(Extra(*FAtt.Terminal->FindUser("5"), "EndDatetime"), "2025-02-28");
  EXPECT_EQ(Extra(*FAtt.Terminal->FindUser("6"), "EndDatetime"), "<none>");
  EXPECT_TRUE(WaitUntil([&] { return UserRows(FAtt, "5", "Pin,StartDatetime,EndDatetime") ==
                                     std::vector<std::string>{"5,2025-01-31 00:00:00,2025-02-28 00:00:00"}; }))
      << UserRows(FAtt, "5", "Pin,StartDatetime,EndDatetime").size();
  EXPECT_EQ(UserRows(FAtt, "6", "Pin,StartDatetime,EndDatetime"),
            std::vector<std::string>{"6,1970-01-01 00:00:00,1970-01-01 00:00:00"});
}

// The access-control kind's time zones and the zones its users may pass in read as the terminal
// holds them, and again after the server changed them there.
TEST_F(PushData, AnAccessControlTerminalsWindowsAndUsersWindowsAreItsOwn) {
  StartBoth({}, [](pushemu::TPushTerminalEmulator &t, bool aAtt) {
    if (aAtt) return;
    pushemu::TPushUser u;
    u.Pin = "3";
    u.Name = "Key3";
    t.AddUser(u);
    pushemu::TFieldList zone = {{"TimezoneId", "2"}, {"SunTime1", "0"}};
    for (const char *day : {"Mon", "Tue", "Wed", "Thu", "Fri"}) zone.push_back({std::string(day) + "Time1", Packed(800, 1700)});
    zone.push_back({"SatTime1", "0"});
    t.SetTableRow("timezone", zone);
    t.SetTableRow("userauthorize", {{"Pin", "3"}, {"AuthorizeTimezoneId", "2"}, {"AuthorizeDoorId", "1"}});
  });
  const std::string workdays = "2,0,0,800,1700,800,1700,800,1700,800,1700,800,1700,0,0";
  ASSERT_TRUE(WaitUntil([&] { return HasRow(WindowRows(FAcc), workdays); })) << WindowRows(FAcc).size();
  EXPECT_EQ(UserRows(FAcc, "3", "Pin,Timezone1,Timezone2,Timezone3"), std::vector<std::string>{"3,2,0,0"});

  // The zones of the user and a window, changed through the server.
  ASSERT_EQ(Send(FAcc, 4114, {{"dwEnrollNumber", "3"}, {"TZs", "4:2"}}).Body, Result(4114, FAcc, 0));
  ASSERT_EQ(Send(FAcc, 4147, {{"TZIndex", "4"}, {"TZ", std::string("09001800").append(48, '0')}}).Body, Result(4147, FAcc, 0));
  Barrier(FAcc);
  EXPECT_TRUE(WaitUntil([&] { return UserRows(FAcc, "3", "Pin,Timezone1,Timezone2,Timezone3") == std::vector<std::string>{"3,4,2,0"}; }));
  // The command's 56 digits run from Sunday, as the row does.
  EXPECT_TRUE(WaitUntil([&] { return HasRow(WindowRows(FAcc), "4,900,1800,0,0,0,0,0,0,0,0,0,0,0,0"); }));
  EXPECT_TRUE(HasRow(WindowRows(FAcc), workdays));
}

// Palm and face deletions go in the access-control kind's own biodata lines, and a finger goes
// with its duress form (its number + 16 there).
TEST_F(PushData, AccessControlDeletionsTakeWhatTheyName) {
  StartBoth({}, [](pushemu::TPushTerminalEmulator &t, bool aAtt) {
    if (aAtt) return;
    pushemu::TPushUser u;
    u.Pin = "5";
    t.AddUser(u);
    auto add = [&t](int aType, int aNo, int aDuress) {
      pushemu::TPushTemplate tmp;
      tmp.Pin = "5";
      tmp.Type = aType;
      tmp.No = aNo;
      tmp.Duress = aDuress;
      tmp.Tmp = "T" + std::to_string(aType * 100 + aNo);
      t.AddTemplate(tmp);
    };
    add(pushemu::btPalm, 0, 0);
    add(pushemu::btVisibleFace, 0, 0);
    add(pushemu::btFinger, 2, 1);
    add(pushemu::btFinger, 3, 0);
  });
  const auto count = [&](int aType, int aNo = -1) {
    int n = 0;
    for (const pushemu::TPushTemplate &t : FAcc.Terminal->Templates())
      if (t.Pin == "5" && t.Type == aType && (aNo < 0 || t.No == aNo)) ++n;
    return n;
  };
  struct TCase {
    const char *Name;
    int Command;
    std::vector<std::pair<std::string, std::string>> Params;
    int Type, No;
  };
  const TCase cases[] = {{"palm", 4178, {{"dwEnrollNumber", "5"}}, pushemu::btPalm, -1},
                         {"face", 4183, {{"dwEnrollNumber", "5"}}, pushemu::btVisibleFace, -1},
                         {"duress finger", 4103, {{"dwEnrollNumber", "5"}, {"dwFingerIndex", "2"}}, pushemu::btFinger, 2}};
  for (const TCase &c : cases) {
    ASSERT_EQ(count(c.Type, c.No), 1) << c.Name;
    EXPECT_EQ(Send(FAcc, c.Command, c.Params).Body, Result(c.Command, FAcc, 0)) << c.Name;
    Barrier(FAcc);
    EXPECT_EQ(count(c.Type, c.No), 0) << c.Name;
  }
  // What was not named stays; nothing was refused.
  EXPECT_EQ(count(pushemu::btFinger, 3), 1);
  EXPECT_TRUE(FAcc.Terminal->FindUser("5"));
  for (const pushemu::TCommandRecord &r : FAcc.Terminal->Commands())
    if (r.Text != "NOCOMMAND") EXPECT_GE(r.Return, 0) << r.Text;
}

// A user without windows of its own passes on an access-control terminal as it would on the
// attendance kind (its group's windows there): it gets window 1, always.
TEST_F(PushData, AUserWithoutWindowsOfItsOwnGetsWindowOneOnTheAccessControlKind) {
  StartBoth();
  ASSERT_EQ(Send(FAcc, 4166, {{"TableName", "USER"}, {"Datas", "\t"}, {"", "Pin=8\tName=" + B64("A") + "\tPri=0"}}).Body,
            Result(4166, FAcc, 0));
  ASSERT_EQ(Send(FAcc, 4110, {{"dwEnrollNumber", "9"}, {"Name", "B"}, {"Enabled", "1"}}).Body, Result(4110, FAcc, 0));
  ASSERT_EQ(Send(FAcc, 4114, {{"dwEnrollNumber", "9"}, {"TZs", ""}}).Body, Result(4114, FAcc, 0));
  Barrier(FAcc);
  for (const char *pin : {"8", "9"}) {
    std::vector<std::string> zones;
    for (const pushemu::TFieldList &row : FAcc.Terminal->TableRows("userauthorize"))
      if (pushemu::FieldValue(row, "Pin") == pin) zones.push_back(pushemu::FieldValue(row, "AuthorizeTimezoneId"));
    EXPECT_EQ(zones, std::vector<std::string>{"1"}) << pin;
  }
}

// "Свободный доступ" on the access-control kind: the door held open and closed again in its own
// line, the state read back as the terminal confirmed it; a terminal that refuses says so.
TEST_F(PushData, FreeAccessOnTheAccessControlKindIsItsOwnLine) {
  StartBoth();
  const auto state = [&] { return Send(FAcc, 4131).Body; };
  EXPECT_EQ(Send(FAcc, 4132).Body, Result(4132, FAcc, 0));
  EXPECT_TRUE(WaitCommand(*FAcc.Terminal, "firedoor", "CONTROL DEVICE 010101FF"));
  EXPECT_TRUE(FAcc.Terminal->DoorHeldOpen());
  EXPECT_EQ(state(), Result(4131, FAcc, 0, "{\"State\":1}"));
  EXPECT_EQ(Send(FAcc, 4133).Body, Result(4133, FAcc, 0));
  EXPECT_FALSE(FAcc.Terminal->DoorHeldOpen());
  EXPECT_EQ(state(), Result(4131, FAcc, 0, "{\"State\":0}"));

  FAcc.Terminal->SetCommandPolicy("CONTROL DEVICE", pushemu::TCommandPolicy::Fail(-13));
  EXPECT_EQ(Send(FAcc, 4132).Body, Result(4132, FAcc, -13));
  EXPECT_FALSE(FAcc.Terminal->DoorHeldOpen());
  EXPECT_EQ(state(), Result(4131, FAcc, 0, "{\"State\":0}"));
  // The door opened for a time, and the alarm ended, in the same kind of line.
  FAcc.Terminal->ClearCommandPolicies();
  EXPECT_EQ(Send(FAcc, 4202, {{"Delay", "7"}}).Body, Result(4202, FAcc, 0));
  EXPECT_EQ(Send(FAcc, 4108).Body, Result(4108, FAcc, 0));
  EXPECT_TRUE(WaitCommand(*FAcc.Terminal, "unalrm", "CONTROL DEVICE 02010000"));
  EXPECT_EQ(CommandTexts(*FAcc.Terminal, "opendoor"), std::vector<std::string>{"CONTROL DEVICE 01010107"});
  EXPECT_EQ(FAcc.Terminal->DoorOpenings(), 1);
  EXPECT_EQ(FAcc.Terminal->AlarmEnds(), 1);
}

// The table reads remove the enrolment user only when the terminal has it, once.
TEST_F(PushData, TableReadsRemoveTheEnrolmentUserOnlyWhenItIsThere) {
  StartBoth();
  const auto deletions = [&](TKindTerminal &t) {
    int n = 0;
    for (const pushemu::TCommandRecord &r : t.Terminal->Commands()) n += r.Text.find("2147483647") != std::string::npos;
    return n;
  };
  for (TKindTerminal *t : Both()) {
    for (int i = 0; i < 3; ++i) {
      Send(*t, 4154, {{"TableName", "user"}, {"Filter", "*"}});
      Send(*t, 4155, {{"TableName", "user"}, {"FiledNames", "*"}, {"Filter", "*"}});
    }
    Barrier(*t);
    EXPECT_EQ(deletions(*t), 0) << t->Kind;
  }
  // Left on the attendance terminal by an enrolment cut short: the next read takes it away.
  pushemu::TPushUser left;
  left.Pin = "2147483647";
  FAtt.Terminal->AddUser(left, true);
  ASSERT_TRUE(WaitUntil([&] { return TerminalDB(FAtt.SN).Count("USER", "Pin=2147483647") == 1; }));
  for (int i = 0; i < 3; ++i) Send(FAtt, 4154, {{"TableName", "user"}, {"Filter", "*"}});
  Barrier(FAtt);
  EXPECT_FALSE(FAtt.Terminal->FindUser("2147483647"));
  EXPECT_EQ(CommandTexts(*FAtt.Terminal, "DEL_USR").size(), 4u); // one deletion: its four lines
}
