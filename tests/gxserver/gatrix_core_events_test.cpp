// The log translation for the core: event times, the mapping of access and operation records,
// the time order, the door and wrong-code rules, runs over the terminal database with their read
// positions (also when a clearing comes in the middle of a run), and the enrolment replies.
#include <gtest/gtest.h>

#include <climits>

#include "gatrix_fixture.h"
#include "uGatrixCoreEvents.h"
#include "uGatrixEnrollCommands.h"
#include "uGatrixLogCommands.h"

using namespace GXCoreEvents;

namespace {

// A run's lines as texts.
QStringList Texts(const TCoreLogLines &aLines) {
  QStringList r;
  for (const auto &l : aLines) r << l.Line;
  return r;
}

// Each key is parsed from the text before the first '@', the same time the line itself shows, so a
// test states only the line. A time that cannot be parsed gives key 0.
TCoreLogLines Lines(const QStringList &aLines) {
  TCoreLogLines r;
  for (const QString &l : aLines) r.append({double(ParseEventTime(l.section('@', 0, 0))), l});
  return r;
}

} // namespace

// The helpers write rows straight into the terminal's log tables, past the upload path, so a test
// picks every status, time and order itself. Results are read back from three places: the
// session's event queue, the positions stored in the terminal's database, and the position cells
// of the session's own device list.
class GatrixCoreEvents : public GatrixFixture {
protected:
  // A terminal (ID 7, model type ProFace) and a core session that filtered it, its first events drained.
  TGatrixClientPtr Core(TZKTecoPushDevice *d, const QString &aID = QStringLiteral("CORE")) {
    // The terminal is entered in the shared list before the session filters it by ID. The device
    // ID is read here for the request, so a test that sets its own ID must do so before calling
    // this.
    Clients().UpdateDeviceList(d);
    TGatrixClientPtr s = Session(aID, QStringLiteral("Core"));
    QString reply;
    auto h = RequestHeader({}, "/gatrix/receive?CommandID=4098&" + QByteArray::number(d->DeviceID()) + "=ProFace");
    s->SetDeviceFilter(nullptr, h.get(), reply);
    // Tests compare the whole queue with an exact list, so an event left over from the filtering
    // would make them fail.
    s->EventList()->GetText();
    return s;
  }
  // The record number is the highest one in the table plus 1, so it starts from 1 again once the
  // log is emptied. Only device type 1 gets the AlcoValue column; column, placeholder and bound
  // value must be added together, or the statement and its values no longer match.
  void AddAtt(TZKTecoPushDevice *d, int aPin, const QString &aTime, int aStatus, int aVerify = 1,
              const QVariant &aAlco = QString()) {
    const bool alco = d->DeviceType() == 1;
    Exec(d,
         QString("INSERT INTO AttLog(ID,Pin,AccTime,Status,Verify%1,hash) VALUES((SELECT IFNULL(MAX(ID),0)+1 FROM AttLog),?,?,?,?%2,?)")
             .arg(alco ? ",AlcoValue" : "", alco ? ",?" : ""),
         alco ? QVariantList{aPin, aTime, aStatus, aVerify, aAlco, ++FHash} : QVariantList{aPin, aTime, aStatus, aVerify, ++FHash});
  }
  void AddOp(TZKTecoPushDevice *d, int aOpType, const QString &aTime, const QString &aOperator = "0", const QString &aValue1 = "0") {
    Exec(d,
         "INSERT INTO OpLog(ID,OpType,Operator,OpTime,OpWho,Value1,Value2,Value3,hash) VALUES((SELECT IFNULL(MAX(ID),0)+1 "
         "FROM OpLog),?,?,?,'0',?,0,0,?)",
         {aOpType, aOperator, aTime, aValue1, ++FHash});
  }
  // The positions stored in the terminal's database, for example "AttLog=2\tOpLog=2", or an empty
  // string while there is no row with ID 0.
  static QString Positions(TZKTecoPushDevice *d) {
    const QStringList r = Rows(d, "SELECT AttLog,OpLog FROM PolvarMaxLogs WHERE ID=0");
    return r.isEmpty() ? QString() : r.first();
  }
  // The positions as this session's own list shows them, AttLog before OpLog. Row lookup and cell
  // reads happen under one lock, so the row number stays valid between them.
  QString Cells(TGatrixClient &s, TZKTecoPushDevice *d) {
    std::lock_guard<std::recursive_mutex> g(Clients().Lock());
    const int row = s.DeviceList()->IndexOfDevice(d);
    return s.DeviceList()->GetCell(row, 7) + "/" + s.DeviceList()->GetCell(row, 8);
  }
  // The line goes into the JSON text as it is, so a caller whose line holds quotes must pass them
  // already escaped.
  static QString Event30(TZKTecoPushDevice *d, const QString &aLine) {
    return "{\"CommandID\":30,\"DeviceID\":" + Token(d) + ",\"Result\":0,\"Param\":\"" + aLine + "\"}";
  }
  // Terminal options as a reply would bring them (door times, wrong-code limit).
  static void Options(TZKTecoPushDevice *d, const QStringList &aOptions) {
    auto rows = std::make_unique<TqvkCustomColumnList>();
    rows->AddStrings(aOptions);
    d->Exchanger()->PrepareOptions(rows);
  }

  // Counts on over both log tables, so no two records these helpers add within a test share a
  // hash.
  int FHash = 0;
};

TEST_F(GatrixCoreEvents, EventTimes) {
  EXPECT_EQ(EventTimeText("2024-03-05 07:08:09"), "05-03-2024-07:08:09");
  EXPECT_EQ(EventTimeText("2024/03/05 07:08:09"), "");
  EXPECT_EQ(EventTimeText(""), "");
  EXPECT_EQ(EventTimeText("2024-03-05  07:08:09"), ""); // two blanks: five parts
  // Dash, dot and blank separators lead to the same time. Everything else gives 0 rather than an
  // error: a missing or surplus part, a letter, a field out of range, and a day the month does not
  // have, such as 31-02.
  struct TCase {
    const char *Text;
    TDateTime Expected;
  } cases[] = {{"05-03-2024-07:08:09", EncodeDateTime(2024, 3, 5, 7, 8, 9, 0)},
               {"05.03.2024 07:08:09", EncodeDateTime(2024, 3, 5, 7, 8, 9, 0)},
               {"31-12-0000-23:59:59", 0 /* year 0 is in range but no date */},
               {"31-02-2024-00:00:00", 0},
               {"05-13-2024-00:00:00", 0},
               {"00-03-2024-00:00:00", 0},
               {"05-03-2024-24:00:00", 0},
               {"05-03-2024-07:08", 0},
               {"05-03-2024-07:08:09:10", 0},
               {"a-03-2024-07:08:09", 0},
               {"  ", 0}};
  for (const auto &c : cases) EXPECT_EQ(ParseEventTime(c.Text), c.Expected) << c.Text;
  // The expected value goes to text with 15 significant digits and back, because the key is
  // compared exactly as a double. The unrounded EncodeDateTime result could differ in its last
  // bits.
  EXPECT_EQ(SortKey("2024-03-05 07:08:09"), QString::number(EncodeDateTime(2024, 3, 5, 7, 8, 9, 0), 'g', 15).toDouble());
  EXPECT_EQ(SortKey("2024-02-30 07:08:09"), 0);
}

// Several of the denied codes are 29 plus one higher bit: 65565 is 29 + 65536, 524317 is 29 +
// 524288, 16777245 is 29 + 16777216. The pin matters too: status 252 gives 524317 for pin 7 but 26
// for pin 0, and status 255 with pin 0 changes the key to -3. An alcohol value of -2 counts only
// with status 0 and a pin; with status 1 the result is the plain 29.
TEST_F(GatrixCoreEvents, AccessRecordCodes) {
  struct TCase {
    int Status, Pin, Alco;
    const char *Part;
    int Key;
  } cases[] = {{14, 5, 0, "@14@BRUTE_KEY", 5},
               {68, 5, 0, "@16777245@ACCESS_DENIED_TEMP", 5},
               {69, 5, 0, "@33554461@ACCESS_DENIED_MASK", 5},
               {70, 5, 0, "@67108893@ACCESS_DENIED_ALCO_EXCEEDED", 5},
               {71, 5, 0, "@134217757@ACCESS_DENIED_ALCO_NO_SIGNAL", 5},
               {73, 0, 0, "@134217757@ACCESS_DENIED_ALCO_NO_SIGNAL", 0},
               {72, 5, 0, "@28@ACCESS_ALLOWED", 5},
               {255, 0, 0, "@28@ACCESS_ALLOWED", -3},
               {164, 0, 0, "@65565@ACCESS_DENIED", 0},
               {253, 5, 0, "@65565@ACCESS_DENIED", 5},
               {252, 7, 0, "@524317@ACCESS_DENIED", 7},
               {252, 0, 0, "@26@ACCESS_DENIED", 0},
               {254, 5, 0, "@1048605@ACCESS_DENIED", 5},
               {0, 0, -2, "@26@ACCESS_DENIED", 0},
               {0, 5, -2, "@134217757@ACCESS_DENIED_ALCO_NO_SIGNAL", 5},
               {1, 5, -2, "@29@ACCESS_DENIED", 5},
               {0, 5, 0, "@29@ACCESS_DENIED", 5},
               {INT_MIN, 5, 0, "@29@ACCESS_DENIED", 5}};
  for (const auto &c : cases) {
    // No case expects 99, so a branch that forgets to set the key shows up as a failure.
    int key = 99;
    EXPECT_EQ(AttLogEventPart(c.Status, c.Pin, c.Alco, key), c.Part) << c.Status << " " << c.Pin;
    EXPECT_EQ(key, c.Key) << c.Status << " " << c.Pin;
  }
  // Value1 decides only for type 3, and blanks around it are ignored, as " 55 " shows. An empty
  // part means that the record yields no line for the core.
  struct TOp {
    const char *Type, *Value1, *Part;
  } ops[] = {{"0", "0", "@203@startup"},      {"3", "54", "@27@Door_broken"},     {"3", " 55 ", "@149@Device_broken"},
             {"3", "56", "@152@Device_restored"}, {"3", "65535", "@8301@Alarm_canceled"}, {"3", "57", ""},
             {"3", "x", ""},                  {"4", "1", "@84@Local_prog"},       {"54", "0", "@27@Door_broken"},
             {"100", "0", "@31@Door_closed"}, {"101", "0", "@15@Door_opened"},    {"102", "0", "@270@Door_button"},
             {"5", "0", ""},                  {"x", "0", ""}};
  for (const auto &o : ops) EXPECT_EQ(OpLogEventPart(o.Type, o.Value1), o.Part) << o.Type << " " << o.Value1;
}

// The sort is not stable: A and B share key 5 and come out as B, A. Code that needs records of the
// same second in their reading order cannot rely on it. Both the sort and the filter return false
// for an empty list.
TEST_F(GatrixCoreEvents, SortSwapsEqualKeysAsItGoes) {
  TCoreLogLines lines{{5, "A"}, {5, "B"}, {1, "C"}};
  EXPECT_TRUE(CoreLogsSort(lines));
  EXPECT_EQ(Texts(lines), (QStringList{"C", "B", "A"}));
  TCoreLogLines none;
  EXPECT_FALSE(CoreLogsSort(none));
  EXPECT_FALSE(CoreLogsFilter(Terminal("SN1"), none));
}

// With a limit of 3, the first two denials count to 2, the allowed access sets the count back, and
// the last three reach the limit. The added line takes the time of the third denial and the key
// -1, and the count returns to 0. The doubled '@' before BRUTE_KEY is part of the expected text.
TEST_F(GatrixCoreEvents, WrongCodesAddABruteForceLine) {
  TZKTecoPushDevice *d = Terminal("SN1");
  ASSERT_EQ(d->BruteKeyCount(), 3);
  TCoreLogLines lines = Lines({"01-01-2024-10:00:00@7@0@26@ACCESS_DENIED", "01-01-2024-10:00:01@7@0@26@ACCESS_DENIED",
                               "01-01-2024-10:00:02@7@4@28@ACCESS_ALLOWED", "01-01-2024-10:00:03@7@0@26@ACCESS_DENIED",
                               "01-01-2024-10:00:04@7@0@26@ACCESS_DENIED", "01-01-2024-10:00:05@7@0@26@ACCESS_DENIED"});
  ASSERT_TRUE(CoreLogsFilter(d, lines));
  EXPECT_EQ(Texts(lines), (QStringList{"01-01-2024-10:00:00@7@0@26@ACCESS_DENIED", "01-01-2024-10:00:01@7@0@26@ACCESS_DENIED",
                                       "01-01-2024-10:00:02@7@4@28@ACCESS_ALLOWED", "01-01-2024-10:00:03@7@0@26@ACCESS_DENIED",
                                       "01-01-2024-10:00:04@7@0@26@ACCESS_DENIED", "01-01-2024-10:00:05@7@0@26@ACCESS_DENIED",
                                       "01-01-2024-10:00:05@7@-1@14@@BRUTE_KEY"}));
  EXPECT_EQ(d->BruteKeyTag(), 0);
  // The count goes on across runs.
  TCoreLogLines next = Lines({"01-01-2024-10:01:00@7@0@26@ACCESS_DENIED", "01-01-2024-10:01:01@7@0@26@ACCESS_DENIED"});
  CoreLogsFilter(d, next);
  EXPECT_EQ(d->BruteKeyTag(), 2);
  // The count stands at 2, so under the old limit of 3 the next denial would add a line. A limit
  // of 0 switches the rule off, and the list keeps its single line.
  Options(d, {"ERRTimes=0"});
  TCoreLogLines off = Lines({"01-01-2024-10:02:00@7@0@26@ACCESS_DENIED"});
  CoreLogsFilter(d, off);
  EXPECT_EQ(off.size(), 1);
}

TEST_F(GatrixCoreEvents, PassagesWithAndWithoutDoorContacts) {
  TZKTecoPushDevice *d = Terminal("SN1");
  ASSERT_EQ(d->DoorOpenTime(), 5000);
  // With contacts: the door opening the access explains becomes the passage, with the access's key.
  d->SetUseDoorContacts(true);
  // With the door state hidden, the passage takes the place of the door-opened line. With it
  // shown, the opening stays and the passage is added after it, as the door_blocked case in the
  // next test expects.
  d->SetShowDoorState(false);
  TCoreLogLines lines = Lines({"01-01-2024-10:00:00@7@5@28@ACCESS_ALLOWED", "01-01-2024-10:00:02@7@0@15@Door_opened"});
  CoreLogsFilter(d, lines);
  EXPECT_EQ(Texts(lines), (QStringList{"01-01-2024-10:00:00@7@5@28@ACCESS_ALLOWED", "01-01-2024-10:00:02@7@5@32@passage"}));
  // The opening's time is kept on the terminal as the start of the door-open time. The remembered
  // access is used up by its passage, so its pin is back to 0 and it cannot explain a second
  // opening.
  EXPECT_EQ(d->DoorBlock(), EncodeDateTime(2024, 1, 1, 10, 0, 2, 0));
  EXPECT_EQ(d->AttTag().Pin, 0);
  // An opening 6 s after the access is not explained by it.
  TCoreLogLines late = Lines({"01-01-2024-10:00:10@7@5@28@ACCESS_ALLOWED", "01-01-2024-10:00:16@7@0@15@Door_opened"});
  CoreLogsFilter(d, late);
  EXPECT_EQ(Texts(late), (QStringList{"01-01-2024-10:00:10@7@5@28@ACCESS_ALLOWED", "01-01-2024-10:00:16@7@0@15@Door_opened"}));
  // Without contacts: every allowed access and every door-button line has its passage.
  d->SetUseDoorContacts(false);
  // Without contacts there is no opening to wait for, so each passage carries the time of the line
  // that caused it. The button's passage has its own code, 271, and the lowest int as its key,
  // which keeps it apart from a user's passage with code 32.
  TCoreLogLines plain = Lines({"01-01-2024-11:00:00@7@5@28@ACCESS_ALLOWED", "01-01-2024-11:00:01@7@0@270@Door_button"});
  CoreLogsFilter(d, plain);
  EXPECT_EQ(Texts(plain), (QStringList{"01-01-2024-11:00:00@7@5@28@ACCESS_ALLOWED", "01-01-2024-11:00:00@7@5@32@passage",
                                       "01-01-2024-11:00:01@7@0@270@Door_button",
                                       "01-01-2024-11:00:01@7@-2147483648@271@passage"}));
  // The lowest int is written as a subtraction because 2147483648 does not fit an int, so its
  // negation would have a wider type.
  EXPECT_EQ(d->AttTag().Pin, -2147483647 - 1);
  EXPECT_EQ(d->AttTag().Status, 28);
}

TEST_F(GatrixCoreEvents, DoorBrokenClosedAndBlocked) {
  TZKTecoPushDevice *d = Terminal("SN1");
  d->SetShowDoorState(false);
  // A forced door nothing explains is kept, and so is the next door-closed line.
  TCoreLogLines broken = Lines({"01-01-2024-10:00:00@7@0@27@Door_broken"});
  CoreLogsFilter(d, broken);
  EXPECT_EQ(broken.size(), 1);
  // Tag 1 stays on the terminal between runs and lets one door-closed line through although the
  // door state is hidden. The closing at 10:00:05 uses it up, so the one at 10:00:09 is dropped.
  EXPECT_EQ(d->Tag(), 1);
  TCoreLogLines closed = Lines({"01-01-2024-10:00:05@7@0@31@Door_closed", "01-01-2024-10:00:09@7@0@31@Door_closed"});
  CoreLogsFilter(d, closed);
  EXPECT_EQ(Texts(closed), QStringList{"01-01-2024-10:00:05@7@0@31@Door_closed"});
  EXPECT_EQ(d->Tag(), 0);
  // A forced door right after an allowed access is no news.
  TCoreLogLines forced = Lines({"01-01-2024-10:01:00@7@5@28@ACCESS_ALLOWED", "01-01-2024-10:01:01@7@0@27@Door_broken"});
  // With contacts off, the allowed access would get a passage line of its own, and the expected
  // list would no longer be the access alone.
  d->SetUseDoorContacts(true);
  CoreLogsFilter(d, forced);
  EXPECT_EQ(Texts(forced), QStringList{"01-01-2024-10:01:00@7@5@28@ACCESS_ALLOWED"});
  // A door left open past its time is blocked as of when the time ran out.
  d->SetShowDoorState(true);
  // ODD is given in seconds and kept in milliseconds, so 10 becomes 10000.
  Options(d, {"ODD=10"});
  ASSERT_EQ(d->DoorOpenTimeout(), 10000);
  // The door opens at 10:02:00 and closes 30 s later, past the 10 s allowed. The closing therefore
  // puts a door_blocked line stamped 10:02:10 ahead of itself and clears the start time.
  TCoreLogLines open = Lines({"01-01-2024-10:02:00@7@5@28@ACCESS_ALLOWED", "01-01-2024-10:02:00@7@0@15@Door_opened",
                              "01-01-2024-10:02:30@7@0@31@Door_closed"});
  CoreLogsFilter(d, open);
  EXPECT_EQ(Texts(open), (QStringList{"01-01-2024-10:02:00@7@5@28@ACCESS_ALLOWED", "01-01-2024-10:02:00@7@0@15@Door_opened",
                                      "01-01-2024-10:02:00@7@5@32@passage", "01-01-2024-10:02:10@7@0@33@door_blocked",
                                      "01-01-2024-10:02:30@7@0@31@Door_closed"}));
  EXPECT_EQ(d->DoorBlock(), 0);
}

// A forced-door line right after an opening nothing explains is the same news again; with any
// other line between them it is news of its own.
TEST_F(GatrixCoreEvents, AForcedDoorRightAfterAnOpeningIsDroppedOnlyThen) {
  // The lines lie 20 s apart, far beyond the 5 s that tie an opening to an access. What decides is
  // that they are neighbours, not how close they are in time.
  const QString opened = "01-01-2024-10:00:00@7@0@15@Door_opened", broken = "01-01-2024-10:00:20@7@0@27@Door_broken";
  struct TCase {
    const char *Name;
    QStringList Between;
    bool BrokenKept;
  } cases[] = {{"nothing between", {}, false},
               {"startup between", {"01-01-2024-10:00:10@7@0@203@startup"}, true},
               {"denied access between", {"01-01-2024-10:00:10@7@5@29@ACCESS_DENIED"}, true}};
  int n = 0;
  for (const auto &c : cases) {
    // A fresh terminal for each case, since the tag and the door's state live on the terminal and
    // would carry over into the next one.
    TZKTecoPushDevice *d = Terminal("SN" + QString::number(++n));
    d->SetShowDoorState(false);
    const QStringList in = QStringList{opened} + c.Between + QStringList{broken};
    TCoreLogLines lines = Lines(in);
    CoreLogsFilter(d, lines);
    EXPECT_EQ(Texts(lines), c.BrokenKept ? in : QStringList{opened} + c.Between) << c.Name;
    EXPECT_EQ(d->Tag(), c.BrokenKept ? 1 : 0) << c.Name;
  }
}

TEST_F(GatrixCoreEvents, RunDeliversEachRecordOnceInTimeOrder) {
  TZKTecoPushDevice *d = Terminal("SN1");
  TGatrixClientPtr s = Core(d);
  // The records are added out of time order and in two tables. The run has to merge both logs
  // before sorting, or the startup record of the operation log would not come first.
  AddAtt(d, 5, "2024-01-01 10:00:01", 255);
  AddAtt(d, 0, "2024-01-01 10:00:00", 72);
  AddOp(d, 0, "2024-01-01 09:59:59");
  AddOp(d, 3, "2024-01-01 10:00:02", "0", "57"); // no line, but read
  ASSERT_TRUE(s->CoreLogs());
  EXPECT_EQ(EventTexts(*s), (QStringList{Event30(d, "01-01-2024-09:59:59@7@0@203@startup"),
                                         Event30(d, "01-01-2024-10:00:00@7@-3@28@ACCESS_ALLOWED"),
                                         Event30(d, "01-01-2024-10:00:01@7@5@28@ACCESS_ALLOWED")}));
  // Operation record 2 gave no line, yet the position moves past it; otherwise each later run
  // would read it again.
  EXPECT_EQ(Positions(d), "AttLog=2\tOpLog=2");
  EXPECT_EQ(Cells(*s, d), "2/2");
  EXPECT_FALSE(s->CoreLogs());
  EXPECT_TRUE(EventTexts(*s).isEmpty());
  AddAtt(d, 9, "2024-01-01 10:05:00", 254);
  ASSERT_TRUE(s->CoreLogs());
  EXPECT_EQ(EventTexts(*s), QStringList{Event30(d, "01-01-2024-10:05:00@7@9@1048605@ACCESS_DENIED")});
  EXPECT_EQ(Positions(d), "AttLog=3\tOpLog=2");
  // Another session starts where the stored positions are (as after a restart): nothing again.
  TGatrixClientPtr other = Core(d, "CORE2");
  // Positions belong to the terminal, not to the session. What CORE was given counts as delivered,
  // and CORE2 gets only records added after it.
  EXPECT_FALSE(other->CoreLogs());
  EXPECT_EQ(Cells(*other, d), "3/2");
  AddOp(d, 101, "2024-01-01 10:06:00");
  ASSERT_TRUE(other->CoreLogs());
  EXPECT_EQ(EventTexts(*other), QStringList{Event30(d, "01-01-2024-10:06:00@7@0@15@Door_opened")});
}

// A record is left out when its status is 0, its verify mode is the user's own and its alcohol
// value is at least 0. Each of the three delivered records breaks this rule in one point only.
TEST_F(GatrixCoreEvents, NormalAccessesOfTheUsersVerifyModeAreNotEvents) {
  TZKTecoPushDevice *d = Terminal("SN1");
  TGatrixClientPtr s = Core(d);
  Exec(d, "INSERT INTO USER(Pin,Verify,hash) VALUES(5,1,1)");
  AddAtt(d, 5, "2024-01-01 10:00:00", 0, 1, "0");  // not read
  AddAtt(d, 5, "2024-01-01 10:00:01", 0, 1, "-2"); // alcohol sensor gave nothing
  AddAtt(d, 5, "2024-01-01 10:00:02", 0, 1, "");   // no value: text, not at least 0
  AddAtt(d, 5, "2024-01-01 10:00:03", 0, 2, "0");  // another verify mode
  ASSERT_TRUE(s->CoreLogs());
  EXPECT_EQ(EventTexts(*s), (QStringList{Event30(d, "01-01-2024-10:00:01@7@5@134217757@ACCESS_DENIED_ALCO_NO_SIGNAL"),
                                         Event30(d, "01-01-2024-10:00:02@7@5@29@ACCESS_DENIED"),
                                         Event30(d, "01-01-2024-10:00:03@7@5@29@ACCESS_DENIED")}));
  // The position is the highest record number read, so record 1, which was left out, lies behind
  // it and is not looked at again.
  EXPECT_EQ(Positions(d), "AttLog=4\tOpLog=0");
}

// The access-control kind's log has no alcohol column; its records reach the core all the same,
// and a normal access (the user's own verify mode) is no event there either.
TEST_F(GatrixCoreEvents, AccessControlTerminalsDeliverTheirRecords) {
  TZKTecoPushDevice *d = Quiet("ACC1", "acc");
  d->SetModel("ZK-ProFace");
  d->SetDeviceID(3);
  List().UpdateDB(d->SelfIndex());
  d->SetConnected(true);
  ASSERT_EQ(d->DeviceType(), 2);
  TGatrixClientPtr s = Core(d);
  Exec(d, "INSERT INTO USER(Pin,Verify,hash) VALUES(7,1,1)");
  AddAtt(d, 7, "2024-01-01 10:00:00", 252);
  AddAtt(d, 0, "2024-01-01 10:00:01", 164);
  AddAtt(d, 7, "2024-01-01 10:00:02", 0, 1);
  // Status 0 as in the record before, but verify mode 4 is not the user's mode 1, so this one
  // reaches the core as a plain denial.
  AddAtt(d, 7, "2024-01-01 10:00:03", 0, 4);
  ASSERT_TRUE(s->CoreLogs());
  EXPECT_EQ(EventTexts(*s), (QStringList{Event30(d, "01-01-2024-10:00:00@3@7@524317@ACCESS_DENIED"),
                                         Event30(d, "01-01-2024-10:00:01@3@0@65565@ACCESS_DENIED"),
                                         Event30(d, "01-01-2024-10:00:03@3@7@29@ACCESS_DENIED")}));
  EXPECT_EQ(Positions(d), "AttLog=4\tOpLog=0");
}

TEST_F(GatrixCoreEvents, TerminalValuesCannotForgeEventFields) {
  TZKTecoPushDevice *d = Terminal("SN1");
  TGatrixClientPtr s = Core(d);
  // '@' separates the fields of a line and a quote ends the JSON text. Passed on unchanged, this
  // operator would read as user 1 being allowed in. Each '@' in a value becomes '_', and quotes
  // are escaped.
  AddOp(d, 4, "2024-01-01 10:00:00", "1@28@ACCESS_ALLOWED\"}");
  AddAtt(d, 5, "2024-01-01 10:00@01", 255);
  ASSERT_TRUE(s->CoreLogs());
  // The record with the damaged time comes first because a time that cannot be read has sort key
  // 0.
  EXPECT_EQ(EventTexts(*s), (QStringList{Event30(d, "01-01-2024-10:00_01@7@5@28@ACCESS_ALLOWED"),
                                         Event30(d, "01-01-2024-10:00:00@7@1_28_ACCESS_ALLOWED\\\"}@84@Local_prog")}));
}

TEST_F(GatrixCoreEvents, AHoldOfAnotherSessionPausesTheTerminal) {
  TZKTecoPushDevice *d = Terminal("SN1");
  TGatrixClientPtr s = Core(d);
  TGatrixClientPtr utility = Session("UTIL");
  AddAtt(d, 5, "2024-01-01 10:00:00", 255);
  ASSERT_TRUE(s->CoreLogs());
  s->EventList()->GetText();
  ASSERT_GE(Clients().AddExclusiveDevice(utility.get(), d), 0);
  AddAtt(d, 6, "2024-01-01 10:01:00", 255);
  // While another session holds the terminal, the run skips it and the record stays unread. After
  // the release, reading goes on from the stored position: record 2 is delivered, and record 1 is
  // not repeated.
  EXPECT_FALSE(s->CoreLogs());
  EXPECT_EQ(Cells(*s, d), "/0");
  s->EventList()->GetText();
  ASSERT_TRUE(Clients().DeleteExclusiveDevice(utility.get(), d));
  s->EventList()->GetText();
  ASSERT_TRUE(s->CoreLogs());
  EXPECT_EQ(EventTexts(*s), QStringList{Event30(d, "01-01-2024-10:01:00@7@6@28@ACCESS_ALLOWED")});
  EXPECT_EQ(Cells(*s, d), "2/0");
}

// A clearing that comes while a run reads the records: the run stores no position it read before
// (the cleared log numbers its records from 1 again) and hands nothing on; the records that come
// after the clearing are all delivered.
TEST_F(GatrixCoreEvents, AClearingDuringARunLeavesNoStalePositions) {
  TZKTecoPushDevice *d = Terminal("SN1");
  TGatrixClientPtr s = Core(d);
  AddAtt(d, 5, "2024-01-01 10:00:00", 255);
  AddAtt(d, 6, "2024-01-01 10:00:01", 255);
  ASSERT_TRUE(s->CoreLogs());
  s->EventList()->GetText();
  AddAtt(d, 7, "2024-01-01 10:00:02", 255);
  std::atomic<bool> cleared{false};
  // The callback runs inside the session's own run, at the first statement that reads AttLog,
  // which puts the clearing between reading and storing. The exchange makes it happen once,
  // however many matching statements follow.
  d->DB()->SetOnAddLog([&](const QString &aSQL) {
    if (aSQL.contains("FROM AttLog WHERE") && !cleared.exchange(true)) GXLogCommands::ClearLocalLogs(*s, d, true, true);
  });
  EXPECT_FALSE(s->CoreLogs());
  // The callback refers to local variables of this test, so it is removed before they go out of
  // scope.
  d->DB()->SetOnAddLog({});
  ASSERT_TRUE(cleared);
  EXPECT_TRUE(EventTexts(*s).isEmpty());
  // Had the run stored position 3 from its reading, the new records 1 and 2 would lie behind it
  // and never be delivered.
  EXPECT_EQ(Positions(d), "AttLog=0\tOpLog=0");
  AddAtt(d, 8, "2024-01-01 10:05:00", 255);
  AddAtt(d, 9, "2024-01-01 10:05:01", 255);
  ASSERT_TRUE(s->CoreLogs());
  EXPECT_EQ(EventTexts(*s), (QStringList{Event30(d, "01-01-2024-10:05:00@7@8@28@ACCESS_ALLOWED"),
                                         Event30(d, "01-01-2024-10:05:01@7@9@28@ACCESS_ALLOWED")}));
  EXPECT_EQ(Positions(d), "AttLog=2\tOpLog=0");
}

TEST_F(GatrixCoreEvents, ADoorOpenTooLongIsReportedAtTheEndOfARun) {
  TZKTecoPushDevice *d = Terminal("SN1");
  TGatrixClientPtr s = Core(d);
  Options(d, {"ODD=10"});
  d->SetDoorBlock(EncodeDateTime(2024, 1, 1, 10, 0, 0, 0));
  // Exactly 10 s is still within the time; the door counts as blocked only from 1 ms later. The
  // event then carries 10:00:10, when the time ran out, not the moment of the run.
  FClock->Set(EncodeDateTime(2024, 1, 1, 10, 0, 10, 0));
  EXPECT_FALSE(s->CoreLogs());
  FClock->AdvanceMs(1);
  ASSERT_TRUE(s->CoreLogs());
  EXPECT_EQ(EventTexts(*s), QStringList{Event30(d, "01-01-2024-10:00:10@7@0@33@door_blocked")});
  // The tag lets the door-closed line that follows through, and the cleared start time keeps later
  // runs from reporting the same opening again.
  EXPECT_EQ(d->Tag(), 1);
  EXPECT_EQ(d->DoorBlock(), 0);
}

// The door's stamps and its time run on the server's clock, not on the system's date (which
// stands still here): the passage of an opening and the moment a door closed with its sensor
// open are that clock's, and the door is blocked once ODD has passed on it, not a ms before.
TEST_F(GatrixCoreEvents, TheDoorsStampsAndTimeAreTheServerClocks) {
  TqvkManualClock &clock = ServerClock();
  const TDateTime start = EncodeDateTime(2030, 6, 1, 12, 0, 0, 0);
  clock.SetWall(start);
  TZKTecoPushDevice *d = Terminal("SN1");
  TGatrixClientPtr s = Core(d);
  Options(d, {"ODD=10"});
  d->SetUseDoorContacts(false);
  // With contacts off, the passage is reported as soon as the opening is done, without waiting for
  // a log record.
  s->DoorOpenDone(d, 5);
  EXPECT_EQ(EventTexts(*s), QStringList{Event30(d, "01-06-2030-12:00:00@7@5@32@passage")});
  ASSERT_TRUE(d->Exchanger()->ReadACStatus(TZKTecoPushDeviceExchanger::LoadUploadRows("1", ' ').get()));
  ASSERT_TRUE(d->SensorState());
  // The sensor still reports an open door, so closing starts the door-open time now instead of
  // ending it.
  s->FireCloseDone(d);
  EXPECT_EQ(d->DoorBlock(), start);
  clock.AdvanceMs(10000);
  EXPECT_FALSE(s->CoreLogs());
  clock.AdvanceMs(1);
  ASSERT_TRUE(s->CoreLogs());
  EXPECT_EQ(EventTexts(*s), QStringList{Event30(d, "01-06-2030-12:00:10@7@0@33@door_blocked")});
  EXPECT_EQ(d->DoorBlock(), 0);
}

TEST_F(GatrixCoreEvents, NoFilteredListNoEvents) {
  TZKTecoPushDevice *d = Terminal("SN1");
  Clients().UpdateDeviceList(d);
  TGatrixClientPtr s = Session("CORE");
  AddAtt(d, 5, "2024-01-01 10:00:00", 255);
  EXPECT_FALSE(s->CoreLogs());
  // A run already going on for the session: a second one returns at once.
  TGatrixClientPtr t = Core(d, "CORE2");
  // Marks a run as going on, which makes CoreLogs return false although a record is waiting. Once
  // the mark is taken away, the same record is delivered.
  ASSERT_TRUE(t->BeginCoreLogs());
  EXPECT_FALSE(t->CoreLogs());
  t->SetCheckCoreEvent(false);
  EXPECT_TRUE(t->CoreLogs());
}

// The terminal's answers to the enrolment queries.
TEST_F(GatrixCoreEvents, EnrollmentReplies) {
  TZKTecoPushDevice *d = Terminal("SN1");
  TGatrixClientPtr s = Session("UTIL");
  s->EventList()->GetText();
  // The enrolment is started before the callback, so EnrollActive afterwards tells whether the
  // reply ended it. The command is removed again at the end, so the last queue line checked
  // further down is one the callback added.
  auto reply = [&](const QString &aID, int aReturn) {
    TZKTecoPushDeviceCommandItemPtr item = d->AddCommand(aID, QStringLiteral("DATA QUERY USERINFO PIN=2147483647"));
    item->SetCommandReply(0, std::make_unique<TZKTecoPushDeviceCommandReply>(aID, "DATA", aReturn));
    d->EnrollStart();
    s->EnrollReplyCallback()(item.get(), d, nullptr);
    d->CommandList()->DeleteByObject(item.get());
  };
  const QString token = Token(d);
  // The command ID is read as a hexadecimal number, and that number selects the event: 0001001F
  // leads to event 7 and 00010008 to 17. 0000FFFE is 65534, just below the range.
  reply("0001001F", 0);
  EXPECT_EQ(EventTexts(*s), QStringList{"{\"CommandID\":7,\"DeviceID\":" + token + ",\"Result\":0}"});
  EXPECT_FALSE(d->EnrollActive());
  reply("00010008", -1004);
  reply("00010007", 3);
  EXPECT_EQ(EventTexts(*s), (QStringList{"{\"CommandID\":17,\"DeviceID\":" + token + ",\"Result\":-1004}",
                                         "{\"CommandID\":18,\"DeviceID\":" + token + ",\"Result\":3}"}));
  // Not hexadecimal, or below the enrolment numbers: nothing, and the enrolment goes on.
  reply("enrll", 0);
  EXPECT_TRUE(d->EnrollActive());
  reply("0000FFFE", 0);
  EXPECT_TRUE(d->EnrollActive());
  EXPECT_TRUE(EventTexts(*s).isEmpty());
  // A card of ten digits, read and then deleted with its user.
  Exec(d, "INSERT INTO USER(Pin,Card,QRCode,hash) VALUES(2147483647,'3000000000','x',1)");
  reply("0001003F", 0);
  // 3000000000 is larger than the highest int, 2147483647, so the card must pass through a wider
  // type to arrive unchanged.
  EXPECT_EQ(EventTexts(*s), QStringList{"{\"CommandID\":41,\"DeviceID\":" + token + ",\"Result\":0,\"Param\":3000000000}"});
  EXPECT_TRUE(Rows(d, "SELECT Pin FROM USER").isEmpty());
  EXPECT_EQ(QueueLines(d).last(), "C:usrdel:DATA DELETE USERINFO PIN=2147483647");
  // The reply before deleted the user along with the card, so no card is found now and Param is 0.
  reply("00010040", 0);
  EXPECT_EQ(EventTexts(*s), QStringList{"{\"CommandID\":141,\"DeviceID\":" + token + ",\"Result\":0,\"Param\":0}"});
  // The QR text is the terminal's: escaped in the event.
  Exec(d, "INSERT INTO USER(Pin,Card,QRCode,hash) VALUES(2147483647,'0','a\"b\\c',1)");
  reply("00010041", -3);
  EXPECT_EQ(EventTexts(*s),
            QStringList{"{\"CommandID\":142,\"DeviceID\":" + token + ",\"Result\":-3,\"Param\":0,\"Data\":\"a\\\"b\\\\c\"}"});
  EXPECT_FALSE(d->EnrollActive());
}

// A terminal sends records again whose acknowledgement it did not get: they are stored once and
// reach the core once.
TEST_F(GatrixCoreEvents, RecordsUploadedAgainAreDeliveredOnce) {
  TZKTecoPushDevice *d = Terminal("SN1");
  TGatrixClientPtr s = Core(d);
  const QString batch = "5\t2024-01-01 10:00:00\t255\t1\t0\t0\t0\n6\t2024-01-01 10:00:10\t255\t1\t0\t0\t0";
  const QString ops = "OPLOG 0\t0\t2024-01-01 09:00:00\t0\t0\t0\t0\nOPLOG 4\t1\t2024-01-01 09:10:00\t0\t0\t0\t0";
  std::unique_ptr<TqvkCustomColumnList> rows;
  d->Exchanger()->ProcessUpload("ATTLOG", batch, 0, rows);
  d->Exchanger()->ProcessUpload("OPERLOG", ops, 0, rows);
  ASSERT_TRUE(s->CoreLogs());
  EXPECT_EQ(EventTexts(*s).size(), 4);
  // Later records, then the first ones once more.
  d->Exchanger()->ProcessUpload("ATTLOG", "7\t2024-01-01 11:00:00\t255\t1\t0\t0\t0", 0, rows);
  // The result counts the rows sent, including the two already stored, while only the two new ones
  // are added. That makes five in the table: two, one and two.
  EXPECT_EQ(d->Exchanger()->ProcessUpload("ATTLOG", batch + "\n8\t2024-01-01 11:00:20\t255\t1\t0\t0\t0\n9\t2024-01-01 11:00:30\t255\t1\t0\t0\t0", 0, rows), 4);
  d->Exchanger()->ProcessUpload("OPERLOG", "OPLOG 4\t2\t2024-01-01 11:10:00\t0\t0\t0\t0", 0, rows);
  d->Exchanger()->ProcessUpload("OPERLOG", ops, 0, rows);
  ASSERT_TRUE(s->CoreLogs());
  EXPECT_EQ(EventTexts(*s), (QStringList{Event30(d, "01-01-2024-11:00:00@7@7@28@ACCESS_ALLOWED"),
                                         Event30(d, "01-01-2024-11:00:20@7@8@28@ACCESS_ALLOWED"),
                                         Event30(d, "01-01-2024-11:00:30@7@9@28@ACCESS_ALLOWED"),
                                         Event30(d, "01-01-2024-11:10:00@7@2@84@Local_prog")}));
  EXPECT_EQ(Rows(d, "SELECT COUNT(*) AS n FROM AttLog"), QStringList{"n=5"});
  EXPECT_FALSE(s->CoreLogs());
}

TEST_F(GatrixCoreEvents, RealTimeRecordsSentAgainAreDeliveredOnce) {
  TZKTecoPushDevice *d = Quiet("ACC1", "acc");
  d->SetModel("ZK-ProFace");
  d->SetDeviceID(3);
  List().UpdateDB(d->SelfIndex());
  d->SetConnected(true);
  TGatrixClientPtr s = Core(d);
  const QString first = "time=2024-01-01 10:00:00\tpin=7\tcardno=0\teventaddr=1\tevent=22\tinoutstatus=0\tverifytype=1\tindex=5";
  const QString second = "time=2024-01-01 10:00:05\tpin=0\tcardno=0\teventaddr=1\tevent=202\tinoutstatus=0\tverifytype=0\tindex=6";
  std::unique_ptr<TqvkCustomColumnList> rows;
  d->Exchanger()->ProcessUpload("RTLOG", first, 0, rows);
  ASSERT_TRUE(s->CoreLogs());
  EXPECT_EQ(EventTexts(*s), QStringList{Event30(d, "01-01-2024-10:00:00@3@7@524317@ACCESS_DENIED")});
  // The first record comes again together with a new one, and only the new one may become an
  // event. Event 202 is kept in the operation log, event 22 in the access log, which is why both
  // positions end at 1.
  d->Exchanger()->ProcessUpload("RTLOG", first + "\n" + second, 0, rows);
  ASSERT_TRUE(s->CoreLogs());
  EXPECT_EQ(EventTexts(*s), QStringList{Event30(d, "01-01-2024-10:00:05@3@0@270@Door_button")});
  EXPECT_EQ(Positions(d), "AttLog=1\tOpLog=1");
}
