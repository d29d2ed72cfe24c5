// User and credential commands: the exact terminal lines, the waits and answers, the local
// reads and deletions, and the values that are refused before they reach a command line.
#include <gtest/gtest.h>

#include <mutex>

#include "QVKbase64.h"
#include "codepage.h"
#include "gatrix_fixture.h"
#include "uGXHiddenCallback.h"
#include "uGXZKTecoPushSDKSQLite.h"
#include "uGatrixAccLines.h"
#include "uGatrixCommandTools.h"
#include "uGatrixUserCommands.h"

using namespace GXUserCommands;

namespace {

using THandler = void (*)(TGatrixClient &, TGatrixCommand &);

} // namespace

using GatrixUserCommands = GatrixFixture;

// Checks the helpers that every command line and JSON answer below depends on. TAB, CR and LF make
// a value unsafe, because TAB parts the fields of a terminal line and a line break ends it.
// Spaces, commas and an equals sign inside a value pass.
TEST(GatrixCommandTools, LineValuesAndJSON) {
  using namespace GXCommands;
  EXPECT_TRUE(IsLineSafe("Иванов И.И. = 5, x"));
  for (const char *bad : {"a\tb", "a\rb", "a\nb", "\t", "x\r\n"}) EXPECT_FALSE(IsLineSafe(bad)) << bad;
  // The first pair is joined to the command with a space and the later ones with a TAB, so callers
  // pass the bare command text and add no separators themselves.
  TGXCommandLine line("DATA UPDATE USERINFO");
  line.Add("PIN", "5").Add("Name", "A B");
  EXPECT_TRUE(line.IsSafe());
  EXPECT_EQ(line.Text(), "DATA UPDATE USERINFO PIN=5\tName=A B");
  // Adding an unsafe value does not fail at the call; the line remembers it and IsSafe turns
  // false. A caller therefore has to ask IsSafe after the last Add and before it queues the text.
  line.Add("Card", "1\tPri=14");
  EXPECT_FALSE(line.IsSafe());
  EXPECT_EQ(TGXCommandLine("CLEAR LOG").Text(), "CLEAR LOG");
  EXPECT_EQ(JSONString(QString("a\"b\\c\nd") + QChar(0)), "\"a\\\"b\\\\c\\nd\\u0000\"");
  // Numbers in JSON's own form: strict readers refuse leading zeros.
  for (const auto &[in, out] : {std::pair{"05", "5"}, {"0", "0"}, {"000", "0"}, {"10", "10"}, {"-12", "-12"}, {"-007", "-7"},
                                {"-0", "-0"}, {"+5", "\"+5\""}})
    EXPECT_EQ(JSONNumberText(in), out) << in;
  // Text that is not plain digits with an optional minus falls back to a quoted string, even where
  // JSON itself would accept the number, as with 1e3. The answer stays valid JSON whatever the
  // client sent: 1} cannot close the object early.
  EXPECT_EQ(JSONNumberText("1e3"), "\"1e3\"");
  EXPECT_EQ(JSONNumberText(""), "\"\"");
  EXPECT_EQ(JSONNumberText("1}"), "\"1}\"");
}

// The access-control kind's time window: each day start << 16 | end; a bulk row that names some
// days leaves the others closed, and one with a day by half or a value that is no time is no
// window at all.
TEST(GatrixAccLines, TimeWindows) {
  const QString head = "DATA UPDATE timezone TimezoneId=4\t";
  // Times are read as decimal HHMM numbers, not as minutes: 900 * 65536 + 1800 = 58984200. The ID
  // cell of the row is not copied, since the index comes in as the first argument.
  EXPECT_EQ(GXAccLines::TimeZoneRowLine("4", {"ID=4", "SunStart=900", "SunEnd=1800"}),
            head + "SunTime1=58984200\tMonTime1=0\tTueTime1=0\tWedTime1=0\tThuTime1=0\tFriTime1=0\tSatTime1=0");
  // Cell names match in any letter case, and a leading zero is still decimal: 0830 to 1200 gives
  // 830 * 65536 + 1200 = 54396080. The incoming name is Thurs, the outgoing one Thu. Saturday
  // starts at 0, so its value is just the end, 2359.
  EXPECT_EQ(GXAccLines::TimeZoneRowLine("4", {"ID=4", "satend=2359", "SatStart=0", "ThursStart=0830", "ThursEnd=1200"}),
            head + "SunTime1=0\tMonTime1=0\tTueTime1=0\tWedTime1=0\tThuTime1=54396080\tFriTime1=0\tSatTime1=2359");
  // Midnight at the end of a day is a time of day; a minute more is not.
  EXPECT_EQ(GXAccLines::TimeZoneRowLine("4", {"ID=4", "MonStart=2359", "MonEnd=2400"}),
            head + "SunTime1=0\tMonTime1=154601824\tTueTime1=0\tWedTime1=0\tThuTime1=0\tFriTime1=0\tSatTime1=0");
  // A row without a single day is still a valid window, closed on all seven days, and differs from
  // the empty text that marks a refused row.
  EXPECT_EQ(GXAccLines::TimeZoneRowLine("4", {"ID=4"}),
            head + "SunTime1=0\tMonTime1=0\tTueTime1=0\tWedTime1=0\tThuTime1=0\tFriTime1=0\tSatTime1=0");
  // An empty result means refused. The rows are a start without an end, an end without a start, a
  // letter among the digits, an empty start, minute 60 in 1860, and 2401, which is past the last
  // allowed 2400.
  for (const QStringList &bad : {QStringList{"ID=4", "SunStart=900"}, QStringList{"ID=4", "MonEnd=1800"},
                                 QStringList{"ID=4", "SunStart=900", "SunEnd=18x0"}, QStringList{"ID=4", "SunStart=", "SunEnd=1800"},
                                 QStringList{"ID=4", "SunStart=900", "SunEnd=1860"}, QStringList{"ID=4", "SunStart=900", "SunEnd=2401"}})
    EXPECT_EQ(GXAccLines::TimeZoneRowLine("4", bad), "") << bad.join(' ').toStdString();
  // The index goes into the line as well, so it is checked like the times; this TAB would
  // otherwise add a Pin field.
  EXPECT_EQ(GXAccLines::TimeZoneRowLine("4\tPin=1", {"SunStart=900", "SunEnd=1800"}), "");
  // From the attendance kind's 56 digits.
  const QString week = "0000235908001700080017000800170008001700080017000000" "0000";
  // The digits are seven groups of eight, start and end, beginning with Sunday. Sunday 0000 2359
  // gives 2359, a weekday 0800 1700 gives 800 * 65536 + 1700 = 52430500, and Saturday is all
  // zeros.
  EXPECT_EQ(GXAccLines::TimeZoneLine("7", week),
            "DATA UPDATE timezone TimezoneId=7\tSunTime1=2359\tMonTime1=52430500\tTueTime1=52430500\tWedTime1=52430500"
            "\tThuTime1=52430500\tFriTime1=52430500\tSatTime1=0");
  // The replacement keeps the length at 56, so it is the content that is refused here: -100 would
  // pass as a number but is not four digits. The next check has digits alone but one too few.
  EXPECT_EQ(GXAccLines::TimeZoneLine("7", QString(week).replace(52, 4, "-100")), "");
  EXPECT_EQ(GXAccLines::TimeZoneLine("7", week.left(55)), "");
}

// The commands that only queue: their lines in sending order and their answer.
TEST_F(GatrixUserCommands, QueuedLinesOfEachCommand) {
  // Two kinds of bad input are told apart. A missing user or window index, an empty zone list or a
  // window of the wrong length queues nothing and answers 0; a value that would split the line
  // queues nothing and answers -1. A number that cannot be read becomes zero: EndDay=x gives
  // 2026-12-00.
  struct TCase {
    const char *Name;
    THandler Run;
    int Command;
    // For TZs the line holds 0001 and then three zones of four digits: 1:2 becomes 0001 0001 0002
    // 0000. An empty part keeps its place, so :7 puts 0007 second. When no zone is above zero the
    // leading 0001 goes too, and all sixteen digits are 0.
    QStringList Params;
    QStringList Lines; // items in sending order, lines of an item joined by "|"
    int Result;
    const char *Data;
  } cases[] = {
      {"verify mode", SetUserInfoEx, 4112, {"dwEnrollNumber=5", "VerifyStyle=15"},
       {"C:updu0:DATA UPDATE USERINFO PIN=5\tVerify=15", "C:chku0:DATA QUERY USERINFO PIN=5"}, 0, "{\"Reserved\":0}"},
      {"two time zones", SetUserTZStr, 4114, {"dwEnrollNumber=5", "TZs=1:2"},
       {"C:updu0:DATA UPDATE USERINFO PIN=5\tTZ=0001000100020000", "C:chku0:DATA QUERY USERINFO PIN=5"}, 0, ""},
      {"fourth time zone ignored", SetUserTZStr, 4114, {"dwEnrollNumber=5", "TZs=1:22:333:4444"},
       {"C:updu0:DATA UPDATE USERINFO PIN=5\tTZ=0001000100220333", "C:chku0:DATA QUERY USERINFO PIN=5"}, 0, ""},
      {"empty part kept", SetUserTZStr, 4114, {"dwEnrollNumber=5", "TZs=:7"},
       {"C:updu0:DATA UPDATE USERINFO PIN=5\tTZ=0001000000070000", "C:chku0:DATA QUERY USERINFO PIN=5"}, 0, ""},
      // Zones that are all zero or no number: the group's zones.
      {"zero zones", SetUserTZStr, 4114, {"dwEnrollNumber=5", "TZs=:0:x"},
       {"C:updu0:DATA UPDATE USERINFO PIN=5\tTZ=0000000000000000", "C:chku0:DATA QUERY USERINFO PIN=5"}, 0, ""},
      {"no time zones", SetUserTZStr, 4114, {"dwEnrollNumber=5", "TZs="}, {}, 0, ""},
      {"no user for time zones", SetUserTZStr, 4114, {"TZs=1"}, {}, 0, ""},
      {"valid dates", SetUserValidDate, 4171,
       {"UserID=7", "StartYear=2025", "StartMonth=3", "StartDay=15", "EndYear=2026", "EndMonth=12", "EndDay=x"},
       {"C:updu0:DATA UPDATE USERINFO PIN=7\tStartDatetime=2025-03-15\tEndDatetime=2026-12-00",
        "C:chku0:DATA QUERY USERINFO PIN=7"},
       0, ""},
      {"valid dates, time dropped", SetUserValidDateNew, 4172,
       {"UserID=7", "StartDate=2025-01-31 08:00:00", "EndDate=2025-02-28"},
       {"C:updu0:DATA UPDATE USERINFO PIN=7\tStartDatetime=2025-01-31\tEndDatetime=2025-02-28",
        "C:chku0:DATA QUERY USERINFO PIN=7"},
       0, ""},
      {"special QR", SetUserSpecQRInfo, 4206, {"UserID=7", "QRCode=QR 1=2", "ExpDateTimeQRCode=2025-05-05 10:00:00"},
       {"C:updu0:DATA UPDATE USERINFO PIN=7\tQRCode=QR 1=2\tExpDateTimeQRCode=2025-05-05 10:00:00",
        "C:chku0:DATA QUERY USERINFO PIN=7"},
       0, ""},
      {"alcohol check", SetUserAlcoholCheck, 4209, {"UserID=7", "AlcoholCheck=x"},
       {"C:updu0:DATA UPDATE USERINFO PIN=7\tAlcoholCheck=0", "C:chku0:DATA QUERY USERINFO PIN=7"}, 0, ""},
      {"Wiegand code of 64 bits", SetUserWiegandCode, 4210, {"UserID=7", "WiegandCode=123456789012"},
       {"C:updu0:DATA UPDATE USERINFO PIN=7\tWiegandCode=123456789012", "C:chku0:DATA QUERY USERINFO PIN=7"}, 0, ""},
      {"time window", SetTZInfo, 4147, {"TZIndex=3", "TZ=" + QString("08001700").repeated(7)},
       {"C:updt0:DATA UPDATE AccTimeZone UID=3\tSunStart=0800\tSunEnd=1700\tMonStart=0800\tMonEnd=1700\tTuesStart=0800"
        "\tTuesEnd=1700\tWedStart=0800\tWedEnd=1700\tThursStart=0800\tThursEnd=1700\tFriStart=0800\tFriEnd=1700"
        "\tSatStart=0800\tSatEnd=1700",
        "C:chkt0:DATA QUERY AccTimeZone UID=3"},
       0, ""},
      {"time window of 55 digits", SetTZInfo, 4147, {"TZIndex=3", "TZ=" + QString(55, '0')}, {}, 0, ""},
      {"time window without index", SetTZInfo, 4147, {"TZ=" + QString(56, '0')}, {}, 0, ""},
      {"finger", SetUserTmpExStr, 4176, {"dwEnrollNumber=5", "dwFingerIndex=6", "TmpData=AAAA"},
       {"C:updfp0:DATA UPDATE FINGERTMP PIN=5\tFID=6\tTMP=AAAA", "C:chkfp1:DATA QUERY FINGERTMP PIN=5"}, 0, ""},
      {"face template", SetUserFaceStr, 4184, {"dwEnrollNumber=5", "TmpData=/9j/"},
       {"C:FACE_UPD:DATA UPDATE BIODATA Pin=5\tNo=0\tIndex=0\tValid=1\tDuress=0\tType=9\tMajorVer=5\tMinorVer=620"
        "\tFormat=0\tTmp=/9j/",
        "C:chkfc0:DATA QUERY BIODATA Pin=5"},
       0, ""},
      {"palm deletion", DelUserPalm, 4178, {"dwEnrollNumber=5"},
       {"C:delpalm:DATA DELETE PALM PIN=5|C:delpalm:DATA DELETE BIODATA Pin=5\tType=6|C:delpalm:DATA DELETE BIODATA Pin=5\tType=8"},
       0, ""},
      {"face deletion", DelUserFace, 4183, {"dwEnrollNumber=5"},
       {"C:delface:DATA DELETE FACE PIN=5|C:delface:DATA DELETE BIODATA Pin=5\tType=2|C:delface:DATA DELETE BIODATA Pin=5\tType=9"},
       0, ""},
      {"palm deletion without user", DelUserPalm, 4178, {}, {}, 0, ""},
      {"face deletion without user", DelUserFace, 4183, {"dwEnrollNumber="}, {}, 0, ""},
      // Values that would split a command line: refused, nothing queued.
      {"TAB in the verify mode", SetUserInfoEx, 4112, {"dwEnrollNumber=5", "VerifyStyle=1\tPri=14"}, {}, -1, ""},
      {"TAB in the user", SetUserValidDateNew, 4172, {"UserID=7\tPri=14", "StartDate=1", "EndDate=2"}, {}, -1, ""},
      {"TAB in the QR code", SetUserSpecQRInfo, 4206, {"UserID=7", "QRCode=a\tb"}, {}, -1, ""},
      {"TAB in a time window", SetTZInfo, 4147, {"TZIndex=3", "TZ=\t" + QString(55, '0')}, {}, -1, ""},
      {"TAB in the window index", SetTZInfo, 4147, {"TZIndex=3\tX=1", "TZ=" + QString(56, '0')}, {}, -1, ""},
      {"TAB in a template", SetUserTmpExStr, 4176, {"dwEnrollNumber=5", "dwFingerIndex=6", "TmpData=A\tB"}, {}, -1, ""},
      {"TAB in the palm user", DelUserPalm, 4178, {"dwEnrollNumber=5\tType=1"}, {}, -1, ""},
  };
  // The queue is emptied before each case, so the lines compared are those of this case alone. No
  // terminal answers here; these handlers reply as soon as their lines are queued.
  for (const TCase &t : cases) {
    TZKTecoPushDevice *d = Terminal("SN1");
    d->CommandList()->Clear();
    TTransmit c(t.Command, d, t.Params);
    t.Run(*Session("A"), c.Cmd);
    EXPECT_EQ(QueueLines(d), t.Lines) << t.Name;
    EXPECT_EQ(c.Cmd.Reply, c.Result(t.Result, t.Data)) << t.Name;
  }
}

TEST_F(GatrixUserCommands, PalmTemplateInFivePieces) {
  TZKTecoPushDevice *d = Terminal("SN1");
  // 9000 characters are cut at 2688: three full pieces make 8064, the fourth takes the remaining
  // 936 and the fifth is empty. The fifth is sent all the same, so a palm write has its five lines
  // even for a short template.
  TTransmit c(4179, d, {"dwEnrollNumber=5", "TmpData=" + QString(9000, 'p')});
  SetUserPalmStr(*Session("A"), c.Cmd);
  const QStringList q = QueueLines(d);
  // The five pieces share one queue item and the read-back query is an item of its own behind
  // them.
  ASSERT_EQ(q.size(), 2);
  const QStringList pieces = q[0].split('|');
  ASSERT_EQ(pieces.size(), 5);
  const int sizes[] = {2688, 2688, 2688, 936, 0};
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(pieces[i].startsWith(QString("C:PALM_UPD:DATA UPDATE BIODATA Pin=5\tNo=0\tIndex=%1\tValid=1\tDuress=0\tType=8"
                                             "\tMajorVer=12\tMinorVer=0\tFormat=0\tTmp=")
                                         .arg(i)))
        << pieces[i].left(120).toStdString();
    // Everything after the first Tmp= is measured. The filler is a lowercase p, so the template
    // cannot contain that mark itself.
    EXPECT_EQ(pieces[i].section("Tmp=", 1).size(), sizes[i]) << i;
  }
  EXPECT_EQ(q[1], "C:chkfc0:DATA QUERY BIODATA Pin=5");
  EXPECT_EQ(c.Cmd.Reply, c.Result(0));
}

TEST_F(GatrixUserCommands, UserRecordWaitsForTheTerminal) {
  TZKTecoPushDevice *d = Terminal("SN1");
  // A disabled user goes out with Expires=4 and a privilege one higher than given: 14 becomes 15,
  // and x, read as 0, becomes 1. An enabled user gets Expires=1 and the privilege unchanged.
  // Fields the client left out are sent empty.
  struct TCase {
    QStringList Params;
    QString Line;
    // What the terminal answers to the update; the handler has to hand it to the client unchanged,
    // negative values included.
    int Return;
  } cases[] = {
      {{"dwEnrollNumber=5", "Name=Ann", "Password=12", "CardNumber=99", "Privilege=14", "Enabled=False"},
       "C:updu0:DATA UPDATE USERINFO PIN=5\tName=Ann\tPasswd=12\tCard=99\tPri=15\tExpires=4", 0},
      {{"dwEnrollNumber=5", "Name=Ann", "Privilege=14", "Enabled=true"},
       "C:updu0:DATA UPDATE USERINFO PIN=5\tName=Ann\tPasswd=\tCard=\tPri=14\tExpires=1", 0},
      {{"dwEnrollNumber=6", "Privilege=x", "Enabled=0"},
       "C:updu0:DATA UPDATE USERINFO PIN=6\tName=\tPasswd=\tCard=\tPri=1\tExpires=4", -1004},
  };
  for (const auto &t : cases) {
    TSeen seen;
    TTransmit c(4110, d, t.Params);
    {
      // SSR_SetUserInfo blocks until the terminal has answered, so the answering terminal must
      // exist before the call. The scope destroys it before the results are read and the queue is
      // cleared for the next case.
      TAnsweringTerminal terminal(d, QString(), seen.Hook(), t.Return);
      SSR_SetUserInfo(*Session("A"), c.Cmd);
    }
    ASSERT_FALSE(seen.Get().isEmpty());
    // The update is the first line seen. The query that reads the user back may follow it, so the
    // rest of the list is not compared.
    EXPECT_EQ(seen.Get()[0], t.Line);
    EXPECT_EQ(c.Cmd.Reply, c.Result(t.Return));
    d->CommandList()->Clear();
  }
}

TEST_F(GatrixUserCommands, UserRecordWithoutAnswerIsMinusOne) {
  // Nobody answers in this test, so the wait runs to its end; the cap keeps that short.
  CapWaits(50);
  TZKTecoPushDevice *d = Terminal("SN1");
  TTransmit c(4110, d, {"dwEnrollNumber=5", "Name=Ann"});
  SSR_SetUserInfo(*Session("A"), c.Cmd);
  EXPECT_EQ(c.Cmd.Reply, c.Result(-1));
  // Giving up does not take the lines back: the update and its query are still queued after the
  // -1. The client learns that no answer came, not that the record was rejected. Without Privilege
  // the Pri field stays empty, and without Enabled the user counts as enabled.
  EXPECT_EQ(QueueLines(d), (QStringList{"C:updu0:DATA UPDATE USERINFO PIN=5\tName=Ann\tPasswd=\tCard=\tPri=\tExpires=1",
                                        "C:chku0:DATA QUERY USERINFO PIN=5"}));
}

TEST_F(GatrixUserCommands, UserRecordRefusesLineBreaksAndTabs) {
  TZKTecoPushDevice *d = Terminal("SN1");
  for (const char *bad : {"Name=A\tPri=14", "Password=1\r\n", "CardNumber=1\nC:x:REBOOT", "dwEnrollNumber=5\t"}) {
    TTransmit c(4110, d, {"dwEnrollNumber=5", bad});
    // For dwEnrollNumber the list holds the name twice, and the bad text has to replace the entry
    // that is found by name, or the good 5 could be used instead. For the other names this puts
    // the same text back.
    c.Params.Put(c.Params.IndexOfName(QString(bad).section('=', 0, 0)), bad);
    SSR_SetUserInfo(*Session("A"), c.Cmd);
    EXPECT_EQ(c.Cmd.Reply, c.Result(-1)) << bad;
    // The reply alone proves little, since a terminal that does not answer gives -1 too. The empty
    // queue shows that the value was refused before a line was queued; a timeout leaves two lines
    // behind.
    EXPECT_TRUE(QueueLines(d).isEmpty()) << bad;
  }
}

TEST_F(GatrixUserCommands, CyrillicNameReachesTheTerminalAsUTF8) {
  // Each UTF-8 byte has to become the character that the ANSI code page turns back into that byte.
  // И is D0 98 and takes two characters, € is E2 82 AC and takes three.
  const QString line = UTF8CommandLine(QString::fromUtf8("USERINFO PIN=1\tName=Иван€"));
  // The queue sends the text in the ANSI code page: its bytes are the name's UTF-8 bytes.
  EXPECT_EQ(CodePage::StringToAnsi(line), QString::fromUtf8("USERINFO PIN=1\tName=Иван€").toUtf8());
  // A character the ANSI code page lacks is lost first.
  EXPECT_EQ(CodePage::StringToAnsi(UTF8CommandLine(QString::fromUtf8("Name=日"))), QByteArray("Name=?"));
}

TEST_F(GatrixUserCommands, BulkUsersInPackagesOf128) {
  TZKTecoPushDevice *d = Terminal("SN1");
  // The first parameter names the table, the second gives the cell separator, and the user rows
  // start at the third.
  QStringList params{"TableName=user", "Datas=\t"};
  // Names of a bulk write arrive as Base64 over their ANSI bytes, unlike those of the single user
  // record, which arrive as text.
  const QString name = QString::fromLatin1(Base64Encode(CodePage::StringToAnsi(QString::fromUtf8("Пётр"))));
  for (int i = 1; i <= 300; ++i)
    params << QString("Pin=%1\tName=%2\tPri=%3\tPassword=1\tCardNo=77\tGroup=1\tTimezone1=2\tTimezone2=33\tTimezone3=\t"
                      "verified=0\tStartDatetime=2025-01-01\tEndDatetime=2026-01-01\tQRCode=\tExpDateTimeQRCode=x\tAlcoholCheck=y")
                  .arg(i)
                  .arg(name)
                  .arg(i == 1 ? 15 : 14);
  // A row without the separator is skipped without failing the upload. Were it counted, the last
  // package would hold 45 users and not 44.
  params << "a line without tab";
  TTransmit c(4166, d, params);
  SSR_SetDeviceData(*Session("A"), c.Cmd);
  EXPECT_EQ(c.Cmd.Reply, c.Result(0));
  const auto items = d->CommandList()->Items();
  // 300 users make packages of 128, 128 and 44, and the fourth item is the query that reads the
  // users back.
  ASSERT_EQ(items.size(), 4);
  const int sizes[] = {128, 128, 44};
  for (int i = 0; i < 3; ++i) {
    // Items lists the newest first, so the first package sent is at the end and the query at the
    // front. For i = 0 the index is 4 - 1 - 0 = 3.
    const auto &item = items[items.size() - 1 - i];
    EXPECT_EQ(item->CommandID(), "updtusrs");
    EXPECT_EQ(item->Count(), sizes[i]);
  }
  // Zones 2, 33 and an empty one become 0002, 0033 and 0000 behind the leading 0001, and
  // AlcoholCheck=y, which is no number, becomes 0. Privilege 15 brings Expires=4; the users with
  // 14 get Expires=1.
  EXPECT_EQ(CodePage::StringToAnsi(items.last()->Get(0)),
            CodePage::StringToAnsi(QString::fromUtf8("C:updtusrs:DATA UPDATE USERINFO PIN=1\tName=Пётр\tExpires=4\tPri=15"
                                                     "\tPasswd=1\tCard=77\tGrp=1\tTZ=0001000200330000\tVerify=0"
                                                     "\tStartDatetime=2025-01-01\tEndDatetime=2026-01-01\tQRCode="
                                                     "\tExpDateTimeQRCode=x\tAlcoholCheck=0")));
  EXPECT_TRUE(items.last()->Get(1).contains("\tExpires=1\tPri=14\t"));
  EXPECT_EQ(items.first()->ToStringList(), QStringList{"C:checkusrs:DATA QUERY USERINFO_ONLY"});
}

// After a bulk upload of users the terminal is asked for them back with the short query; one that
// refuses it (its Return negative) is asked for its users whole, one that takes it is not asked
// again. A terminal that refused it once is asked for its users whole at once from then on.
TEST_F(GatrixUserCommands, BulkUsersAreReadBackWholeOnlyAfterTheShortQueryIsRefused) {
  const QStringList refused{"C:checkusrs:DATA QUERY USERINFO_ONLY", "C:checkusrs:DATA QUERY USERINFO"};
  const QStringList whole{"C:checkusrs:DATA QUERY USERINFO"};
  // The order of the cases matters. SN1 comes twice, and its second run must skip the short query
  // because the refusal of the first is remembered for that terminal. SN4 also comes twice: 0 and
  // 2 both count as accepted, so the second run starts with the short query again.
  struct TCase {
    const char *SN;
    int Return;
    QStringList Queries;
  } cases[] = {{"SN1", -1002, refused}, {"SN1", -1002, whole}, {"SN2", -1004, refused}, {"SN3", -1, refused},
               {"SN4", 0, {"C:checkusrs:DATA QUERY USERINFO_ONLY"}}, {"SN4", 2, {"C:checkusrs:DATA QUERY USERINFO_ONLY"}}};
  for (const TCase &t : cases) {
    SCOPED_TRACE(std::string(t.SN) + " " + std::to_string(t.Return));
    TZKTecoPushDevice *d = Terminal(t.SN);
    d->CommandList()->Clear();
    TTransmit c(4166, d, {"TableName=USER", "Datas=\t", "Pin=1\tName=\tPri=0", "Pin=2\tName=\tPri=0"});
    QStringList queries;
    {
      // Only the short query gets the return value under test. The user package is answered with 0
      // and the whole query with 2, so neither can be mistaken for a refusal.
      TScriptedTerminal terminal(d, [&](const QString &aId, const QString &aText) {
        if (aId != "checkusrs") return std::optional<int>(0);
        return std::optional<int>(aText == "DATA QUERY USERINFO_ONLY" ? t.Return : 2);
      });
      SSR_SetDeviceData(*Session("A"), c.Cmd);
      EXPECT_EQ(c.Cmd.Reply, c.Result(0));
      TZKTecoPushDeviceCommandItemPtr check;
      // There is no break, so the last match wins. With the newest item first that is the oldest
      // query, the short one, even if its follow-up is already queued.
      for (const auto &item : d->CommandList()->Items())
        if (item->CommandID() == "checkusrs") check = item;
      ASSERT_TRUE(check);
      // Once its answer was handled, what it asked for is queued; then the queue runs dry.
      ASSERT_TRUE(serverrun::WaitUntil([&] { return check->CallbackDone(); }, 10000, 5));
      // This wait has to come second. An empty queue seen before the callback is done could be the
      // moment between the refusal and the queuing of the whole query, and the test would miss
      // that query.
      ASSERT_TRUE(serverrun::WaitUntil([&] { return d->CommandList()->Items().isEmpty(); }, 10000, 5));
      for (const QString &line : terminal.Seen())
        if (line.startsWith("C:checkusrs:")) queries << line;
    }
    EXPECT_EQ(queries, t.Queries);
  }
}

// The zones of a bulk write's users: a user with no zone of its own (every number 0, empty or not a
// number) is on its group's zones, all zeros; any zone makes "0001" and the three numbers.
TEST_F(GatrixUserCommands, BulkUsersWithoutZonesOfTheirOwnGetTheGroupsZones) {
  TZKTecoPushDevice *d = Terminal("SN1");
  const struct {
    // The cells are put into a user row as they stand, so a case can also leave a zone out
    // altogether, as the one with Timezone2 alone does.
    const char *Zones; // Timezone1..3, TAB-separated cells
    const char *TZ;
  } cases[] = {
      {"Timezone1=\tTimezone2=\tTimezone3=", "0000000000000000"},
      {"Timezone1=0\tTimezone2=0\tTimezone3=0", "0000000000000000"},
      {"Timezone1=0\tTimezone2=x\tTimezone3=", "0000000000000000"},
      {"Timezone2=0", "0000000000000000"},
      {"Timezone1=0\tTimezone2=0\tTimezone3=5", "0001000000000005"},
      {"Timezone1=\tTimezone2=12\tTimezone3=", "0001000000120000"},
      {"Timezone1=1\tTimezone2=\tTimezone3=", "0001000100000000"},
  };
  for (const auto &c : cases) {
    d->CommandList()->Clear();
    TTransmit t(4166, d, {"TableName=user", "Datas=\t", QString("Pin=5\tName=\t") + c.Zones + "\tverified=0"});
    SSR_SetDeviceData(*Session("A"), t.Cmd);
    // The reply is 0 although no terminal is there to answer: the bulk write does not wait for the
    // outcome.
    EXPECT_EQ(t.Cmd.Reply, t.Result(0)) << c.Zones;
    const QStringList lines = QueueLines(d);
    ASSERT_FALSE(lines.isEmpty()) << c.Zones;
    // The TABs on both sides make the whole field match, so a longer value that merely starts with
    // these digits fails.
    EXPECT_TRUE(lines.first().contains(QString("\tTZ=") + c.TZ + "\t")) << c.Zones << ": " << lines.first().toStdString();
  }
}

TEST_F(GatrixUserCommands, BulkOtherTables) {
  TZKTecoPushDevice *d = Terminal("SN1");
  // Rows of one upload share an item. The template row keeps Pin, Index, Valid and Tmp and drops
  // Size; the time zone rows turn ID into UID and pass their times on as sent, so 800 gets no
  // leading zero. Another separator or a table that is not handled queues nothing and answers 0.
  struct TCase {
    QStringList Params;
    QStringList Lines;
    int Result = 0;
  } cases[] = {
      {{"TableName=Pers_BioTemplate", "Datas=\t", "Pin=5\tIndex=3\tValid=1\tTmp=TT\tSize=2"},
       {"C:updtusrs:DATA UPDATE FINGERTMP PIN=5\tFID=3\tValid=1\tTMP=TT", "C:checkusrs:DATA QUERY FINGERTMP"}},
      {{"TableName=ACCTIMEZONE", "Datas=\t", "ID=2\tSunStart=800", "ID=3\tSunStart=900"},
       {"C:updu1:DATA UPDATE AccTimeZone UID=2\tSunStart=800|C:updu1:DATA UPDATE AccTimeZone UID=3\tSunStart=900",
        "C:chku1:DATA QUERY AccTimeZone"}},
      {{"TableName=USER", "Datas=x", "Pin=5\tName="}, {}},
      {{"TableName=TRANSACTION", "Datas=\t", "Pin=5\tName="}, {}},
      // A decoded name with a line break would start a command of its own.
      {{"TableName=USER", "Datas=\t", "Pin=5\tName=" + QString::fromLatin1(Base64Encode("A\r\nREBOOT"))}, {}, -1},
  };
  // In the last case the Base64 text holds no line break itself, so the check has to look at the
  // decoded name. Decoding after the check would let REBOOT through on a line of its own.
  for (const auto &t : cases) {
    d->CommandList()->Clear();
    TTransmit c(4166, d, t.Params);
    SSR_SetDeviceData(*Session("A"), c.Cmd);
    EXPECT_EQ(QueueLines(d), t.Lines) << t.Params.join(' ').toStdString();
    EXPECT_EQ(c.Cmd.Reply, c.Result(t.Result));
  }
}

TEST_F(GatrixUserCommands, DeletionByIndex) {
  TZKTecoPushDevice *d = Terminal("SN1");
  struct TCase {
    QString Pin;
    // The index selects what goes: 0 and 3 delete that one finger, 10 clears the password, 11
    // deletes all fingers and 12 the whole user. -65524 and 65546 would turn into 12 and 10 if cut
    // to 16 bits, so the range has to be checked on the full number.
    QString Index;
    QStringList Lines;
    // The index is judged before the user: an empty user with index 13 gives -1, with index 12 it
    // gives 0. A user that is empty, 0 or no number has nothing to delete, which is no error, but
    // a TAB in either value is refused. Clearing the password of user 6, who is not on the
    // terminal, also queues nothing and answers 0.
    int Result;
  } cases[] = {
      {"5", "12",
       {"C:DEL_USR:DATA DELETE BIODATA Pin=5|C:DEL_USR:DATA DELETE BIOPHOTO PIN=5|C:DEL_USR:DATA DELETE FINGERTMP PIN=5"
        "|C:DEL_USR:DATA DELETE USERINFO PIN=5"},
       0},
      {"5", "11", {"C:delenrll:DATA DELETE FINGERTMP PIN=5"}, 0},
      {"5", "10", {"C:delenrll:DATA UPDATE USERINFO PIN=5\tPasswd=", "C:chku0:DATA QUERY USERINFO PIN=5"}, 0},
      {"6", "10", {}, 0},
      {"5", "3", {"C:delenrll:DATA DELETE FINGERTMP PIN=5\tFID=3", "C:chku0:DATA QUERY FINGERTMP PIN=5"}, 0},
      {"5", "0", {"C:delenrll:DATA DELETE FINGERTMP PIN=5\tFID=0", "C:chku0:DATA QUERY FINGERTMP PIN=5"}, 0},
      {"5", "13", {}, -1},
      {"5", "-1", {}, -1},
      {"5", "x", {}, -1},
      {"5", "-65524", {}, -1},
      {"5", "65546", {}, -1},
      {"", "13", {}, -1},
      {"", "12", {}, 0},
      {"x", "12", {}, 0},
      {"0", "12", {}, 0},
      {"5\tFID=1", "3", {}, -1},
      {"5", "3\tX", {}, -1},
  };
  for (const auto &t : cases) {
    d->CommandList()->Clear();
    // User 5 is on the terminal (again after the case that deleted it), user 6 is not.
    Exec(d, "INSERT OR REPLACE INTO USER(Pin,Name,Passwd) VALUES(5,'a','12')");
    TTransmit c(4103, d);
    DeleteUserByIndex(*Session("A"), c.Cmd, t.Pin, t.Index);
    EXPECT_EQ(QueueLines(d), t.Lines) << t.Pin.toStdString() << " " << t.Index.toStdString();
    EXPECT_EQ(c.Cmd.Reply, c.Result(t.Result));
  }
  // User number 0 and a missing device are both turned down with false, so callers need not test
  // for them first.
  EXPECT_FALSE(TGatrixClient::DeleteDeviceUser(d, 0, true));
  EXPECT_FALSE(TGatrixClient::DeleteDeviceUser(nullptr, 5, true));
}

TEST_F(GatrixUserCommands, LocalDeletionsTakeTheirRowsOnly) {
  TZKTecoPushDevice *d = Terminal("SN1");
  // Both users get the same five types, so a deletion that forgot the user or took one type too
  // many would show in the rows left.
  for (int pin : {5, 6})
    for (int type : {2, 6, 8, 9, 1})
      Exec(d, "INSERT INTO BioData(Pin,Type,No,Idx,Tmp) VALUES(?,?,0,0,'t')", {pin, type});
  Exec(d, "INSERT INTO FP(Pin,FID,Tmp) VALUES(5,1,'f'),(6,1,'f')");
  Exec(d, "INSERT INTO USER(Pin,Name) VALUES(5,'a'),(6,'b')");
  TGatrixClientPtr s = Session("A");
  TTransmit palm(4178, d, {"dwEnrollNumber=5"});
  DelUserPalm(*s, palm.Cmd);
  // A palm deletion takes types 6 and 8 and a face deletion types 2 and 9, the same types as in
  // the lines sent to the terminal. The local rows go at once, without waiting for the terminal.
  // Type 1 belongs to neither and stays until the user is deleted.
  EXPECT_EQ(Rows(d, "SELECT Type FROM BioData WHERE Pin=5 ORDER BY Type"), (QStringList{"Type=1", "Type=2", "Type=9"}));
  TTransmit face(4183, d, {"dwEnrollNumber=5"});
  DelUserFace(*s, face.Cmd);
  EXPECT_EQ(Rows(d, "SELECT Type FROM BioData WHERE Pin=5"), QStringList{"Type=1"});
  TTransmit user(4106, d);
  DeleteUserByIndex(*s, user.Cmd, "5", "12");
  // What is left belongs to user 6: five BioData rows, one in FP and one in USER, seven in all.
  EXPECT_EQ(Rows(d, "SELECT Pin FROM BioData UNION ALL SELECT Pin FROM FP UNION ALL SELECT Pin FROM USER"),
            QStringList(7, "Pin=6"));
}

TEST_F(GatrixUserCommands, LocalReadsOfFaceAndPalm) {
  TZKTecoPushDevice *d = Terminal("SN1");
  TGatrixClientPtr s = Session("A");
  TTransmit none(4177, d, {"dwEnrollNumber=5"});
  GetUserPalmStr(*s, none.Cmd);
  // A user without a stored template is no error: the result is 0 and the data is left out.
  EXPECT_EQ(none.Cmd.Reply, none.Result(0));
  // Pieces joined, the rows of other users and kinds left out.
  Exec(d, "INSERT INTO BioData(Pin,Type,No,Idx,Tmp) VALUES(5,8,0,0,'AA'),(5,8,0,1,'BB'),(5,9,0,0,'FACE\"'),(6,8,0,0,'X')");
  TTransmit palm(4177, d, {"dwEnrollNumber=5"});
  GetUserPalmStr(*s, palm.Cmd);
  EXPECT_EQ(palm.Cmd.Reply, palm.Result(0, "{\"TmpData\":\"AABB\",\"TmpLength\":4}"));
  TTransmit face(4182, d, {"dwEnrollNumber=5"});
  GetUserFaceStr(*s, face.Cmd);
  // TmpLength counts the template and not its JSON form: FACE and a quote are 5 characters, though
  // the escaped text has 6.
  EXPECT_EQ(face.Cmd.Reply.toStdString(), face.Result(0, "{\"TmpData\":\"FACE\\\"\",\"TmpLength\":5}").toStdString());
  // User 6 has a row, but of type 8, so a face read must not return it.
  TTransmit other(4182, d, {"dwEnrollNumber=6"});
  GetUserFaceStr(*s, other.Cmd);
  EXPECT_EQ(other.Cmd.Reply, other.Result(0));
}

TEST_F(GatrixUserCommands, PhotoReadAsksTheTerminalFirst) {
  TZKTecoPushDevice *d = Terminal("SN1");
  TGatrixClientPtr s = Session("A");
  TSeen seen;
  TTransmit c(4199, d, {"dwEnrollNumber=5"});
  {
    // The terminal uploads the photo before it answers the query.
    TAnsweringTerminal terminal(d, QString(), [&](TZKTecoPushDeviceCommandListItem &item) {
      // The lambda takes the place of the recording hook and so has to call it itself, or the
      // query would not show up in seen.
      seen.Hook()(item);
      Exec(d, "INSERT INTO BioPhoto(Pin,Type,Size,Content) VALUES(5,9,8,'/9j/AAAA')");
    });
    GetUserFotoStr(*s, c.Cmd);
  }
  EXPECT_EQ(seen.Get(), QStringList{"C:getpht:DATA QUERY BIOPHOTO PIN=5"});
  // The table had no photo when the command started, so this content proves that the handler reads
  // it after the terminal's answer and not before.
  EXPECT_EQ(c.Cmd.Reply, c.Result(0, "{\"TmpData\":\"/9j/AAAA\",\"TmpLength\":8}"));
}

// The client hears the terminal's refusal of a photo, and no template is asked for then; a photo
// taken, or one whose outcome is unknown (no answer in time), is followed by the template query.
TEST_F(GatrixUserCommands, PhotoWriteAnswersTheTerminalsOutcome) {
  // The case without an answer waits until the limit; the cap keeps it short.
  CapWaits(1000);
  TZKTecoPushDevice *d = Terminal("SN1");
  const QString photo = "C:updpht:DATA UPDATE BIOPHOTO PIN=5\tType=9\tSize=8\tFormat=0\tContent=/9j/ABCD";
  const QString query = "C:chkfc0:DATA QUERY BIODATA Pin=5\tType=9";
  struct TCase {
    const char *Name;
    std::optional<int> Return; // none: the terminal does not answer
    int Result;
    bool Query;
  };
  for (const TCase &t : {TCase{"taken", 0, 0, true}, TCase{"refused", -1, -1, false},
                         TCase{"refused otherwise", -12, -12, false}, TCase{"no answer", std::nullopt, 0, true}}) {
    SCOPED_TRACE(t.Name);
    d->CommandList()->Clear();
    TSeen seen;
    TTransmit c(4200, d, {"dwEnrollNumber=5", "TmpData=/9j/ABCD"});
    {
      std::optional<TAnsweringTerminal> terminal;
      // The terminal is set up for updpht, so the template query that may follow is left in the
      // queue, where the last check looks for it. When no Return is given the terminal is not
      // created at all.
      if (t.Return) terminal.emplace(d, "updpht", seen.Hook(), *t.Return);
      SetUserFotoStr(*Session("A"), c.Cmd);
    }
    if (t.Return) EXPECT_EQ(seen.Get(), QStringList{photo});
    else EXPECT_TRUE(QueueLines(d).contains(photo));
    // An answer that does not come counts as 0 here, while the user record command reports -1 for
    // the same thing. Changing one of the two must not be taken as a model for the other.
    EXPECT_EQ(c.Cmd.Reply, c.Result(t.Result));
    EXPECT_EQ(QueueLines(d).contains(query), t.Query);
  }
}

TEST_F(GatrixUserCommands, FacePhotoGoesThePhotoWay) {
  TZKTecoPushDevice *d = Terminal("SN1");
  TSeen seen;
  // The text is longer than the bare /9j/ mark, so it is sent as a BIOPHOTO. The mark alone, as in
  // the queued cases above, still goes out as a BIODATA template.
  TTransmit c(4184, d, {"dwEnrollNumber=5", "TmpData=/9j/Q"});
  {
    TAnsweringTerminal terminal(d, QString(), seen.Hook());
    SetUserFaceStr(*Session("A"), c.Cmd);
  }
  // How many lines the terminal took before it was destroyed depends on timing. Lines seen
  // followed by lines still queued give the full sending order either way.
  const QStringList sent = seen.Get() + QueueLines(d);
  EXPECT_EQ(sent, (QStringList{"C:FACE_UPD:DATA UPDATE BIOPHOTO PIN=5\tType=9\tSize=5\tFormat=0\tContent=/9j/Q",
                               "C:chkfc0:DATA QUERY BIODATA Pin=5", "C:chkfc0:DATA QUERY USERINFO PIN=5",
                               "C:chkfc0:DATA QUERY BIODATA Pin=5"}));
  EXPECT_EQ(c.Cmd.Reply, c.Result(0));
}
