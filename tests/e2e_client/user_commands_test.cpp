// User and credential commands end to end: the client tool against the real server, each case
// on an attendance and an access-control terminal. The access-control kind gets a key in its own
// tables (user, userauthorize, timezone, templatev10); what it has no place for (identification
// type, validity, special QR code, alcohol check, Wiegand code) is refused at once with its own
// "not available on this model" (-1004), and nothing is sent.
#include "commands_fixture.h"

using namespace e2e;

namespace {

std::string PalmLine(int aIndex, const std::string &aPiece) {
  return "DATA UPDATE BIODATA Pin=5\tNo=0\tIndex=" + std::to_string(aIndex) +
         "\tValid=1\tDuress=0\tType=8\tMajorVer=12\tMinorVer=1\tFormat=0\tTmp=" + aPiece;
}

// Names in the Windows-1251 bytes a client sends.
const std::string cIvanAnsi = "\xC8\xE2\xE0\xED";
const std::string cYanAnsi = "\xDF\xED";

// A day's window as the access-control kind packs it: start << 16 | end, HHMM numbers.

std::string AccWeek(int aIndex, const std::string (&aDays)[7]) {
  static const char *const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  std::string line = "DATA UPDATE timezone TimezoneId=" + std::to_string(aIndex);
  for (int d = 0; d < 7; ++d) line += std::string("\t") + days[d] + "Time1=" + aDays[d];
  return line;
}

// The field aField of the rows of aTable whose field aKey is aValue, in the terminal's order.
std::vector<std::string> RowFields(const pushemu::TPushTerminalEmulator &aTerminal, const std::string &aTable,
                                   const std::string &aKey, const std::string &aValue, const std::string &aField) {
  std::vector<std::string> r;
  for (const pushemu::TFieldList &row : aTerminal.TableRows(aTable))
    if (pushemu::FieldValue(row, aKey) == aValue) r.push_back(pushemu::FieldValue(row, aField));
  return r;
}

} // namespace

TEST_F(ClientCommands, UserAndCredentialCommands) {
  // Palm algorithm 12.1, face 58.2: the template lines carry them.
  StartBoth({}, [](pushemu::TPushTerminalEmulator &t, bool) { t.SetOption("MultiBioVersion", "0:10.0:0:0:0:0:0:0:12.1:58.2"); });
  const std::string palm(6000, 'P');
  const std::string user7 = "Pin=7\tName=" + B64(cYanAnsi) + "\tPri=14\tPassword=1\tCardNo=77\tGroup=1\tTimezone1=1"
                            "\tverified=0\tQRCode=" + B64("QR7") + "\tAlcoholCheck=1";
  const TCommandCase cases[] = {
      {"user record", 4110,
       {{"dwEnrollNumber", "5"}, {"Name", "Ann"}, {"Password", "12"}, {"CardNumber", "99"}, {"Privilege", "14"}, {"Enabled", "False"}},
       0, 0, "", "",
       {{"updu0", "DATA UPDATE USERINFO PIN=5\tName=Ann\tPasswd=12\tCard=99\tPri=15\tExpires=4"},
        {"chku0", "DATA QUERY USERINFO PIN=5"}},
       // The disabled flag is a field of its own there.
       {{{"updu0", "DATA UPDATE user Pin=5\tName=Ann\tPassword=12\tCardNo=99\tPrivilege=14\tDisable=1"},
         {"chku0", "DATA QUERY tablename=user,fielddesc=*,filter=Pin=5"}}}},
      {"user record with a Cyrillic name as UTF-8", 4110, {{"dwEnrollNumber", "6"}, {"Name", cIvanAnsi}, {"Enabled", "1"}}, 0,
       0, "", "", {{"updu0", "DATA UPDATE USERINFO PIN=6\tName=Иван\tPasswd=\tCard=\tPri=\tExpires=1"}},
       {{{"updu0", "DATA UPDATE user Pin=6\tName=Иван\tPassword=\tCardNo=\tPrivilege=0\tDisable=0"}}}},
      {"verify mode", 4112, {{"dwEnrollNumber", "5"}, {"VerifyStyle", "15"}}, 0, -1004, "{\"Reserved\":0}", "",
       {{"updu0", "DATA UPDATE USERINFO PIN=5\tVerify=15"}}, TCommandCase::TLines{}},
      // The access-control kind: the old zones deleted, one row per zone, door 1.
      {"time zones", 4114, {{"dwEnrollNumber", "5"}, {"TZs", "1:2"}}, 0, 0, "", "",
       {{"updu0", "DATA UPDATE USERINFO PIN=5\tTZ=0001000100020000"}},
       {{{"updu0", "DATA DELETE userauthorize Pin=5"},
         {"updu0", "DATA UPDATE userauthorize Pin=5\tAuthorizeTimezoneId=1\tAuthorizeDoorId=1"},
         {"updu0", "DATA UPDATE userauthorize Pin=5\tAuthorizeTimezoneId=2\tAuthorizeDoorId=1"}}}},
      {"validity", 4171,
       {{"UserID", "5"}, {"StartYear", "2025"}, {"StartMonth", "3"}, {"StartDay", "15"}, {"EndYear", "2026"}, {"EndMonth", "10"},
        {"EndDay", "1"}},
       0, -1004, "", "", {{"updu0", "DATA UPDATE USERINFO PIN=5\tStartDatetime=2025-03-15\tEndDatetime=2026-10-01"}},
       TCommandCase::TLines{}},
      {"validity, dates only", 4172, {{"UserID", "5"}, {"StartDate", "2025-01-31 08:00:00"}, {"EndDate", "2025-02-28 00:00:00"}},
       0, -1004, "", "", {{"updu0", "DATA UPDATE USERINFO PIN=5\tStartDatetime=2025-01-31\tEndDatetime=2025-02-28"}},
       TCommandCase::TLines{}},
      {"special QR code", 4206, {{"UserID", "5"}, {"QRCode", "QR-5"}, {"ExpDateTimeQRCode", "2025-05-05 10:00:00"}}, 0, -1004, "",
       "", {{"updu0", "DATA UPDATE USERINFO PIN=5\tQRCode=QR-5\tExpDateTimeQRCode=2025-05-05 10:00:00"}}, TCommandCase::TLines{}},
      {"alcohol check", 4209, {{"UserID", "5"}, {"AlcoholCheck", "1"}}, 0, -1004, "", "",
       {{"updu0", "DATA UPDATE USERINFO PIN=5\tAlcoholCheck=1"}}, TCommandCase::TLines{}},
      {"Wiegand code", 4210, {{"UserID", "5"}, {"WiegandCode", "123456789012"}}, 0, -1004, "", "",
       {{"updu0", "DATA UPDATE USERINFO PIN=5\tWiegandCode=123456789012"}, {"chku0", "DATA QUERY USERINFO PIN=5"}},
       TCommandCase::TLines{}},
      {"time window", 4147, {{"TZIndex", "3"}, {"TZ", "0800170008001700080017000800170008001700080017000800" "1700"}}, 0, 0,
       "", "",
       {{"updt0", "DATA UPDATE AccTimeZone UID=3\tSunStart=0800\tSunEnd=1700\tMonStart=0800\tMonEnd=1700\tTuesStart=0800"
                  "\tTuesEnd=1700\tWedStart=0800\tWedEnd=1700\tThursStart=0800\tThursEnd=1700\tFriStart=0800\tFriEnd=1700"
                  "\tSatStart=0800\tSatEnd=1700"},
        {"chkt0", "DATA QUERY AccTimeZone UID=3"}},
       {{{"updt0", AccWeek(3, {Packed(800, 1700), Packed(800, 1700), Packed(800, 1700), Packed(800, 1700), Packed(800, 1700),
                               Packed(800, 1700), Packed(800, 1700)})}}}},
      {"time window with a piece that is no time", 4147,
       {{"TZIndex", "5"}, {"TZ", "0800170008001700080017000800170008001700080017000800" "17x0"}}, 0, -1, "", "",
       {{"updt0", "DATA UPDATE AccTimeZone UID=5\tSunStart=0800\tSunEnd=1700\tMonStart=0800\tMonEnd=1700\tTuesStart=0800"
                  "\tTuesEnd=1700\tWedStart=0800\tWedEnd=1700\tThursStart=0800\tThursEnd=1700\tFriStart=0800\tFriEnd=1700"
                  "\tSatStart=0800\tSatEnd=17x0"}},
       TCommandCase::TLines{}},
      {"bulk users", 4166, {{"TableName", "USER"}, {"Datas", "\t"}, {"", user7}}, 0, 0, "", "",
       {{"updtusrs", "DATA UPDATE USERINFO PIN=7\tName=" + cYanAnsi + "\tExpires=1\tPri=14\tPasswd=1\tCard=77\tGrp=1"
                     "\tTZ=0001000100000000\tVerify=0\tStartDatetime=\tEndDatetime=\tQRCode=QR7\tExpDateTimeQRCode=\tAlcoholCheck=1"},
        // This terminal refused the short users query at its start-up: the read-back is the whole one.
        {"checkusrs", "DATA QUERY USERINFO"}},
       {{{"updtusrs", "DATA UPDATE user Pin=7\tName=" + cYanAnsi + "\tPassword=1\tCardNo=77\tPrivilege=14\tDisable=0"},
         {"updtusrs", "DATA DELETE userauthorize Pin=7"},
         {"updtusrs", "DATA UPDATE userauthorize Pin=7\tAuthorizeTimezoneId=1\tAuthorizeDoorId=1"},
         {"checkusrs", "DATA QUERY tablename=user,fielddesc=*,filter=*"}}}},
      {"bulk fingers", 4166, {{"TableName", "PERS_BIOTEMPLATE"}, {"Datas", "\t"}, {"", "Pin=7\tIndex=2\tValid=1\tTmp=FP7"}}, 0,
       0, "", "", {{"updtusrs", "DATA UPDATE FINGERTMP PIN=7\tFID=2\tValid=1\tTMP=FP7"}, {"checkusrs", "DATA QUERY FINGERTMP"}},
       {{{"updtusrs", "DATA UPDATE templatev10 Pin=7\tFingerID=2\tValid=1\tTemplate=FP7"},
         {"checkusrs", "DATA QUERY tablename=templatev10,fielddesc=*,filter=*"}}}},
      // A row that names some days: the others are closed.
      {"bulk time windows", 4166, {{"TableName", "ACCTIMEZONE"}, {"Datas", "\t"}, {"", "ID=4\tSunStart=900\tSunEnd=1800"}}, 0,
       0, "", "", {{"updu1", "DATA UPDATE AccTimeZone UID=4\tSunStart=900\tSunEnd=1800"}, {"chku1", "DATA QUERY AccTimeZone"}},
       {{{"updu1", AccWeek(4, {Packed(900, 1800), "0", "0", "0", "0", "0", "0"})}}}},
      {"finger", 4176, {{"dwEnrollNumber", "5"}, {"dwFingerIndex", "6"}, {"TmpData", "FINGER5"}}, 0, 0, "", "",
       {{"updfp0", "DATA UPDATE FINGERTMP PIN=5\tFID=6\tTMP=FINGER5"}, {"chkfp1", "DATA QUERY FINGERTMP PIN=5"}},
       {{{"updfp0", "DATA UPDATE templatev10 Pin=5\tFingerID=6\tValid=1\tTemplate=FINGER5"},
         {"chkfp1", "DATA QUERY tablename=templatev10,fielddesc=*,filter=Pin=5"}}}},
      {"palm", 4179, {{"dwEnrollNumber", "5"}, {"TmpData", palm}}, 0, 0, "", "",
       {{"PALM_UPD", PalmLine(0, std::string(2688, 'P'))},
        {"PALM_UPD", PalmLine(1, std::string(2688, 'P'))},
        {"PALM_UPD", PalmLine(2, std::string(624, 'P'))},
        {"PALM_UPD", PalmLine(3, "")},
        {"PALM_UPD", PalmLine(4, "")},
        {"chkfc0", "DATA QUERY BIODATA Pin=5"}},
       {{{"PALM_UPD", PalmLine(0, std::string(2688, 'P'))},
         {"PALM_UPD", PalmLine(2, std::string(624, 'P'))},
         {"chkfc0", "DATA QUERY tablename=biodata,fielddesc=*,filter=Pin=5\tType=8"}}}},
      {"face template", 4184, {{"dwEnrollNumber", "5"}, {"TmpData", "FACEFACE"}}, 0, 0, "", "",
       {{"FACE_UPD", "DATA UPDATE BIODATA Pin=5\tNo=0\tIndex=0\tValid=1\tDuress=0\tType=9\tMajorVer=58\tMinorVer=2\tFormat=0"
                     "\tTmp=FACEFACE"}},
       {{{"FACE_UPD", "DATA UPDATE BIODATA Pin=5\tNo=0\tIndex=0\tValid=1\tDuress=0\tType=9\tMajorVer=58\tMinorVer=2\tFormat=0"
                      "\tTmp=FACEFACE"},
         {"chkfc0", "DATA QUERY tablename=biodata,fielddesc=*,filter=Pin=5\tType=9"}}}},
      {"face photo", 4184, {{"dwEnrollNumber", "5"}, {"TmpData", "/9j/FACE"}}, 0, 0, "", "",
       {{"FACE_UPD", "DATA UPDATE BIOPHOTO PIN=5\tType=9\tSize=8\tFormat=0\tContent=/9j/FACE"},
        {"chkfc0", "DATA QUERY BIODATA Pin=5"},
        {"chkfc0", "DATA QUERY USERINFO PIN=5"}},
       {{{"FACE_UPD", "DATA UPDATE BIOPHOTO PIN=5\tType=9\tSize=8\tFormat=0\tContent=/9j/FACE"},
         {"chkfc0", "DATA QUERY tablename=biodata,fielddesc=*,filter=Pin=5\tType=9"},
         {"chkfc0", "DATA QUERY tablename=user,fielddesc=*,filter=Pin=5"}}}},
      {"photo", 4200, {{"dwEnrollNumber", "5"}, {"TmpData", "/9j/PHOTO"}}, 0, 0, "", "",
       {{"updpht", "DATA UPDATE BIOPHOTO PIN=5\tType=9\tSize=9\tFormat=0\tContent=/9j/PHOTO"},
        {"chkfc0", "DATA QUERY BIODATA Pin=5\tType=9"}},
       {{{"updpht", "DATA UPDATE BIOPHOTO PIN=5\tType=9\tSize=9\tFormat=0\tContent=/9j/PHOTO"},
         {"chkfc0", "DATA QUERY tablename=biodata,fielddesc=*,filter=Pin=5\tType=9"}}}},
      {"photo read", 4199, {{"dwEnrollNumber", "5"}}, 0, 0, "{\"TmpData\":\"/9j/PHOTO\",\"TmpLength\":9}", "",
       {{"getpht", "DATA QUERY BIOPHOTO PIN=5"}}},
      // The access-control kind's copy here follows its answers to its own queries as well.
      {"palm read", 4177, {{"dwEnrollNumber", "5"}}, 0, 0, "{\"TmpData\":\"" + palm + "\",\"TmpLength\":6000}",
       "{\"TmpData\":\"" + palm + "\",\"TmpLength\":6000}", {}},
      {"face read", 4182, {{"dwEnrollNumber", "5"}}, 0, 0, "{\"TmpData\":\"FACEFACE\",\"TmpLength\":8}",
       "{\"TmpData\":\"FACEFACE\",\"TmpLength\":8}", {}},
      {"palm deletion", 4178, {{"dwEnrollNumber", "5"}}, 0, 0, "", "",
       {{"delpalm", "DATA DELETE PALM PIN=5"},
        {"delpalm", "DATA DELETE BIODATA Pin=5\tType=6"},
        {"delpalm", "DATA DELETE BIODATA Pin=5\tType=8"}},
       // Its own biodata lines there.
       {{{"delpalm", "DATA DELETE biodata Pin=5\tType=6"}, {"delpalm", "DATA DELETE biodata Pin=5\tType=8"}}}},
      {"palm read after deletion", 4177, {{"dwEnrollNumber", "5"}}, 0, 0, "", "", {}},
      {"face deletion", 4183, {{"dwEnrollNumber", "5"}}, 0, 0, "", "",
       {{"delface", "DATA DELETE FACE PIN=5"},
        {"delface", "DATA DELETE BIODATA Pin=5\tType=2"},
        {"delface", "DATA DELETE BIODATA Pin=5\tType=9"}},
       {{{"delface", "DATA DELETE biodata Pin=5\tType=2"}, {"delface", "DATA DELETE biodata Pin=5\tType=9"}}}},
      // The access-control kind keeps a duress finger as its number + 16: it goes with the finger.
      {"one finger", 4103, {{"dwEnrollNumber", "5"}, {"dwFingerIndex", "6"}}, 0, 0, "", "",
       {{"delenrll", "DATA DELETE FINGERTMP PIN=5\tFID=6"}, {"chku0", "DATA QUERY FINGERTMP PIN=5"}},
       {{{"delenrll", "DATA DELETE templatev10 Pin=5\tFingerID=6"},
         {"delenrll", "DATA DELETE templatev10 Pin=5\tFingerID=22"},
         {"chku0", "DATA QUERY tablename=templatev10,fielddesc=*,filter=Pin=5"}}}},
      {"password of a user the terminal does not have", 4151, {{"dwEnrollNumber", "8"}, {"dwBackupNumber", "10"}}, 0, 0, "", "", {}},
      {"whole user", 4106, {{"dwEnrollNumber", "7"}}, 0, 0, "", "",
       {{"DEL_USR", "DATA DELETE BIODATA Pin=7"},
        {"DEL_USR", "DATA DELETE BIOPHOTO PIN=7"},
        {"DEL_USR", "DATA DELETE FINGERTMP PIN=7"},
        {"DEL_USR", "DATA DELETE USERINFO PIN=7"}},
       {{{"DEL_USR", "DATA DELETE userauthorize Pin=7"},
         {"DEL_USR", "DATA DELETE templatev10 Pin=7"},
         {"DEL_USR", "DATA DELETE biodata Pin=7"},
         {"DEL_USR", "DATA DELETE biophoto Pin=7"},
         {"DEL_USR", "DATA DELETE user Pin=7"}}}},
      {"index beyond 12", 4151, {{"dwEnrollNumber", "5"}, {"dwBackupNumber", "13"}}, -1, -1, "", "", {}},
      // Values that would add a field or a line to a command are refused.
      {"TAB in a value", 4112, {{"dwEnrollNumber", "5"}, {"VerifyStyle", "1\tPri=14"}}, -1, -1004, "", "", {}},
      {"TAB in a template", 4176, {{"dwEnrollNumber", "5"}, {"dwFingerIndex", "1"}, {"TmpData", "A\tPIN=1"}}, -1, -1, "", "", {}},
      {"line break in a bulk name", 4166,
       {{"TableName", "USER"}, {"Datas", "\t"}, {"", "Pin=9\tName=" + B64("X\r\nC:1:REBOOT")}}, -1, -1, "", "", {}},
  };
  RunCases(cases, [&](const TCommandCase &c, TKindTerminal &t) {
    // The reads of local data need what the terminal sent back first.
    if (c.Command != 4177 && c.Command != 4182 && c.Command != 4199) return;
    Barrier(t);
    if (c.Command != 4199 && !(t.Att ? c.AttData : c.AccData).empty()) {
      const std::string where = c.Command == 4177 ? "Pin=5 AND Type=8" : "Pin=5 AND Type=9";
      EXPECT_TRUE(WaitUntil([&] { return TerminalDB(t.SN).Count("BioData", where) > 0; })) << c.Name;
    }
  });
  for (TKindTerminal *t : Both()) {
    Barrier(*t);
    EXPECT_TRUE(NoCommandWith(*t, "Verify=1\tPri=14")) << t->Kind;
    EXPECT_TRUE(NoCommandWith(*t, "A\tPIN=1")) << t->Kind;
    EXPECT_TRUE(NoCommandWith(*t, "REBOOT")) << t->Kind;
    EXPECT_TRUE(NoCommandWith(*t, "PIN=8")) << t->Kind;
  }
  // Nothing of the attendance kind's user lines reached the access-control kind, nor anything of
  // what it refused.
  for (const char *part : {"DATA UPDATE USERINFO", "FINGERTMP", "AccTimeZone", "DELETE USERINFO", "Verify=15", "Datetime=",
                           "QR-5", "AlcoholCheck", "WiegandCode", "TimezoneId=5"})
    EXPECT_TRUE(NoCommandWith(FAcc, part)) << part;
  // What the access-control terminal holds now: the user with its disabled flag, its two zones,
  // the windows, no finger left of user 5 (its one finger deleted) and no user 7.
  const auto accAnn = FAcc.Terminal->FindUser("5");
  ASSERT_TRUE(accAnn.has_value());
  EXPECT_EQ(accAnn->Name, "Ann");
  EXPECT_EQ(accAnn->Password, "12");
  EXPECT_EQ(accAnn->Card, "99");
  EXPECT_EQ(accAnn->Privilege, "14");
  EXPECT_EQ(accAnn->Disable, "1");
  EXPECT_EQ(RowFields(*FAcc.Terminal, "userauthorize", "Pin", "5", "AuthorizeTimezoneId"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(RowFields(*FAcc.Terminal, "timezone", "TimezoneId", "3", "SatTime1"), std::vector<std::string>{Packed(800, 1700)});
  EXPECT_EQ(RowFields(*FAcc.Terminal, "timezone", "TimezoneId", "4", "SunTime1"), std::vector<std::string>{Packed(900, 1800)});
  EXPECT_EQ(RowFields(*FAcc.Terminal, "timezone", "TimezoneId", "4", "MonTime1"), std::vector<std::string>{"0"});
  EXPECT_TRUE(RowFields(*FAcc.Terminal, "timezone", "TimezoneId", "5", "SunTime1").empty());
  EXPECT_FALSE(FAcc.Terminal->FindUser("7").has_value());
  EXPECT_TRUE(RowFields(*FAcc.Terminal, "userauthorize", "Pin", "7", "Pin").empty());
  for (const pushemu::TPushTemplate &t : FAcc.Terminal->Templates()) EXPECT_TRUE(t.Pin != "7" && t.Pin != "5") << t.Pin;
  // What the attendance terminal holds now.
  const auto ann = FAtt.Terminal->FindUser("5");
  ASSERT_TRUE(ann.has_value());
  EXPECT_EQ(ann->Privilege, "15");
  const auto ivan = FAtt.Terminal->FindUser("6");
  ASSERT_TRUE(ivan.has_value());
  EXPECT_EQ(ivan->Name, "Иван");
  EXPECT_FALSE(FAtt.Terminal->FindUser("7").has_value());
  // Local rows follow the terminal's answers and the deletions.
  serverrun::TDbReader db = TerminalDB(FAtt.SN);
  EXPECT_TRUE(WaitUntil([&] { return db.Count("AccTimeZone", "UID=3 AND SunStart=800 AND SatEnd=1700") == 1; }));
  EXPECT_EQ(db.Count("BioData", "Pin=5 AND Type IN (2,8,9)"), 0);
  EXPECT_EQ(db.Count("USER", "Pin=7"), 0);
}

// Deleting one credential by its index never deletes the user; an index outside the table (one
// that wraps to a valid one in 16 bits too) is refused before anything is queued.
TEST_F(ClientCommands, DeletingOneCredentialKeepsTheUser) {
  StartBoth({}, [](pushemu::TPushTerminalEmulator &t, bool aAtt) {
    if (!aAtt) return;
    for (const char *pin : {"778", "1"}) {
      pushemu::TPushUser u;
      u.Pin = pin;
      u.Name = std::string("User") + pin;
      u.Password = "4321";
      t.AddUser(u, true);
      pushemu::TPushTemplate f;
      f.Pin = pin;
      f.No = 3;
      f.Tmp = "FP" + std::string(pin);
      t.AddTemplate(f, true);
    }
  });
  ASSERT_TRUE(WaitUntil([&] { return TerminalDB(FAtt.SN).Count("USER", "Pin IN (778,1)") == 2; }));
  // The password: cleared, the user and the finger kept.
  EXPECT_EQ(Send(FAtt, 4103, {{"dwEnrollNumber", "778"}, {"dwFingerIndex", "10"}}).Body, Result(4103, FAtt, 0));
  EXPECT_TRUE(WaitCommand(*FAtt.Terminal, "delenrll", "DATA UPDATE USERINFO PIN=778\tPasswd="));
  Barrier(FAtt);
  const auto user = FAtt.Terminal->FindUser("778");
  ASSERT_TRUE(user.has_value());
  EXPECT_EQ(user->Name, "User778");
  EXPECT_EQ(user->Password, "");
  EXPECT_TRUE(WaitUntil([&] { return TerminalDB(FAtt.SN).Count("USER", "Pin=778 AND Passwd=''") == 1; }));
  // Indexes outside 0..12, whatever they come to in 16 bits (-65524 and 65548 are 12 there).
  for (const char *index : {"-65524", "65548", "-1", "13", "x", ""})
    EXPECT_EQ(Send(FAtt, 4103, {{"dwEnrollNumber", "1"}, {"dwFingerIndex", index}}).Body, Result(4103, FAtt, -1)) << index;
  Barrier(FAtt);
  EXPECT_TRUE(NoCommandWith(FAtt, "PIN=1\t"));
  EXPECT_TRUE(NoCommandWith(FAtt, "DATA DELETE USERINFO"));
  EXPECT_TRUE(FAtt.Terminal->FindUser("1").has_value());
  EXPECT_EQ(FAtt.Terminal->Templates().size(), 2u);
}

// What a client can have the server hold for one terminal is bounded (MaxCommandQueueSize): a
// bulk upload beyond what the queue may still take is refused whole, and taken once the terminal
// has worked the queue off.
TEST_F(ClientCommands, ABulkUploadBeyondTheQueuesBoundIsRefused) {
  // About 9,000 characters a batch of 50 users: one fits, two do not.
  StartBoth("{\"MaxCommandQueueSize\":12000,\"CommandTimeout\":3000}",
            [](pushemu::TPushTerminalEmulator &t, bool) { t.SetCommandPolicy("DATA UPDATE USERINFO PIN=1", pushemu::TCommandPolicy::NoAnswer()); });
  auto batch = [](int aFirst) {
    std::vector<std::pair<std::string, std::string>> params = {{"TableName", "USER"}, {"Datas", "\t"}};
    for (int pin = aFirst; pin < aFirst + 50; ++pin) params.push_back({"", "Pin=" + std::to_string(pin) + "\tName="});
    return params;
  };
  // The first batch waits in the queue behind its first package, which the terminal holds.
  EXPECT_EQ(Send(FAtt, 4166, batch(1000)).Body, Result(4166, FAtt, 0));
  ASSERT_TRUE(WaitUntil([&] { return !CommandTexts(*FAtt.Terminal, "updtusrs").empty(); }));
  EXPECT_EQ(Send(FAtt, 4166, batch(2000)).Body, Result(4166, FAtt, -1));
  // The held package fails; the queue runs on (a wait queued now goes once the package is given
  // up), and then takes the second batch.
  FAtt.Terminal->ClearCommandPolicies();
  Barrier(FAtt);
  EXPECT_EQ(Send(FAtt, 4166, batch(3000)).Body, Result(4166, FAtt, 0));
  Barrier(FAtt);
  EXPECT_TRUE(NoCommandWith(FAtt, "PIN=20"));
  EXPECT_TRUE(FAtt.Terminal->FindUser("3049").has_value());
  EXPECT_FALSE(FAtt.Terminal->FindUser("2000").has_value());
}

// A command the terminal's full queue does not take answers its failure, whatever its area, and
// nothing of it reaches the terminal: no failure is reported as success.
TEST_F(ClientCommands, CommandsAFullQueueRefusesFailAndQueueNothing) {
  StartBoth("{\"MaxCommandQueueSize\":4000}");
  const int restarts = FillQueue(FAtt);
  ASSERT_EQ(restarts, 250);
  const size_t received = FAtt.Terminal->Commands().size();
  const struct {
    const char *Name;
    int Command;
    std::vector<std::pair<std::string, std::string>> Params;
  } cases[] = {
      {"restart", 4157, {}},
      {"option", 4127, {{"Option", "Volume"}, {"Value", "5"}}},
      {"door opening", 4202, {{"Delay", "5"}}},
      {"fire alarm door", 4132, {}},
      {"alarm stop", 4108, {}},
      {"log clear", 4109, {}},
      {"data clear, logs", 4100, {{"DataFlag", "1"}}},
      {"data clear, all", 4100, {{"DataFlag", "5"}}},
      {"keeper data clear", 4102, {}},
      {"finger deletion", 4103, {{"dwEnrollNumber", "5"}, {"dwFingerIndex", "3"}}},
      {"user deletion", 4106, {{"dwEnrollNumber", "5"}}},
      {"fingers deletion", 4151, {{"dwEnrollNumber", "5"}, {"dwBackupNumber", "11"}}},
      {"palm deletion", 4178, {{"dwEnrollNumber", "5"}}},
      {"face deletion", 4183, {{"dwEnrollNumber", "5"}}},
      {"face template", 4184, {{"dwEnrollNumber", "5"}, {"TmpData", "FACEFACE"}}},
      {"face photo", 4184, {{"dwEnrollNumber", "5"}, {"TmpData", "/9j/FACE"}}},
      {"photo", 4200, {{"dwEnrollNumber", "5"}, {"TmpData", "/9j/PHOTO"}}},
      {"photo read", 4199, {{"dwEnrollNumber", "5"}}},
      {"verify mode", 4112, {{"dwEnrollNumber", "5"}, {"VerifyStyle", "15"}}},
      {"bulk users", 4166, {{"TableName", "USER"}, {"Datas", "\t"}, {"", "Pin=7\tName="}}},
      {"enrolment start", 4149, {{"UserID", "5"}, {"FingerID", "3"}}},
  };
  for (const auto &c : cases) EXPECT_EQ(Send(FAtt, c.Command, c.Params).Body, Result(c.Command, FAtt, -1)) << c.Name;
  // Once the terminal fetches again it gets the restarts, then the barrier: nothing else.
  EXPECT_TRUE(ReceivesOnlyTheFill(FAtt, received, restarts));
}
