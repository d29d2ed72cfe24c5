// Terminal tables as SDK texts: the four converters, the Filter read as bound conditions, and the
// count and read commands on a terminal database.
#include <gtest/gtest.h>

#include "QVKbase64.h"
#include "codepage.h"
#include "gatrix_fixture.h"
#include "uGatrixTableCommands.h"

using namespace GXTableCommands;

namespace {

// Rows as a read gives them: cells name=value separated by TAB.
std::unique_ptr<TqvkCustomColumnList> RowsOf(const QStringList &aRows) {
  auto rows = std::make_unique<TqvkCustomColumnList>();
  rows->SetColumnSeparator('\t');
  rows->SetNameValueSeparator('\t');
  rows->SetCellNameValueSeparator('=');
  // Rows need not carry the same cells. The tests leave cells out on purpose to reach the
  // converters' defaults.
  rows->AddStrings(aRows);
  return rows;
}

// No line end follows the last line, so an expected text built here also checks that the converter
// adds none.
QString Lines(const QStringList &aLines) { return aLines.join("\r\n"); }

// The Buffer of a 4155 answer, unescaped.
QString Buffer(const QString &aReply) {
  // A reply without the Buffer marker gives an empty string, the same as a reply whose buffer is
  // empty. A test that expects "" has to check the start of the reply separately.
  QString b = aReply.section("\"Buffer\":\"", 1).section("\"}}]", 0, 0);
  // Only the escapes for CR and LF are undone. Any other JSON escape would stay in the text, so
  // the expected buffers use none.
  b.replace("\\r", "\r").replace("\\n", "\n");
  return b;
}

} // namespace

TEST(GatrixTableText, Users) {
  const QString name = QString::fromUtf8("Иван日");
  // The first row fills many cells and the second leaves most out. TZ is cut into groups of four
  // digits: 0001000200030004 gives group 1 and time zones 2, 3 and 4, while the unreadable "x"
  // gives 0 for all four. Expires=4 marks a disabled user and raises the privilege from 14 to 15;
  // with Expires=1 it stays 14. The Wiegand code 9000000000 does not fit in 32 bits and must still
  // come out whole.
  auto rows = RowsOf({"Pin=5\tName=" + name + "\tPri=14\tPasswd=12\tCard=77\tTZ=0001000200030004\tVerify=15\tExpires=4"
                      "\tStartDatetime=20250131\tEndDatetime=2025-02-01 12:00:00\tQRCode=Q\tAlcoholCheck=x\tWiegandCode=9000000000",
                      "Pin=6\tPri=14\tExpires=1\tTZ=x\tStartDatetime=0"});
  // Names leave as Base64 of their ANSI bytes. The last character has no place in the code page
  // and becomes "?", which the next check makes sure of, so the loss is part of the expected text.
  const QString ansiName = QString::fromLatin1(Base64Encode(CodePage::StringToAnsi(name)));
  EXPECT_EQ(CodePage::StringToAnsi(name).right(1), QByteArray("?"));
  EXPECT_EQ(UsersAsText(*rows, ""),
            Lines({cUserFields,
                   "0,5," + ansiName + ",12,77,1,0001000200030004,15,0,0,,15,1,0,2025-01-31 00:00:00,2025-02-01 12:00:00,2,3,4,"
                   "UQ==,,0,9000000000",
                   "1,6,,,,0,x,14,0,0,,,1,0,1970-01-01 00:00:00,1970-01-01 00:00:00,0,0,0,,,0,0"}));
  // A field list may be separated by TAB and have spaces around it; the header still comes out
  // with commas.
  EXPECT_EQ(UsersAsText(*rows, " Pin\tPri "), Lines({"Pin,Pri", "5,15", "6,14"}));
  // Without rows the text is empty, with no header line either.
  EXPECT_EQ(UsersAsText(*RowsOf({}), "Pin,Name"), "");
}

TEST(GatrixTableText, DateRule) {
  struct {
    const char *In, *Out;
  } cases[] = {{"", "1970-01-01 00:00:00"},           {"0", "1970-01-01 00:00:00"},
               {"20250131", "2025-01-31 00:00:00"},    {"2025-01-31", "2025-01-31 00:00:00"},
               {"2025-01-31 12:00:00", "2025-01-31 12:00:00"}};
  // An empty date and "0" both become the start of 1970, eight digits get their dashes, and a date
  // without a time gets midnight. A full date and time passes unchanged.
  for (const auto &c : cases) EXPECT_EQ(UserDateText(c.In), c.Out) << c.In;
}

TEST(GatrixTableText, TimeZonesKeepTheTablesOrder) {
  auto rows = RowsOf({"UID=2\tSunStart=800\tSatEnd=1700\thash=9", "UID=3\tSatEnd=0\tSunStart=1\thash=9"});
  // The header repeats the fields as they were asked for, but the values follow the order of the
  // cells in the row: "SatEnd,ID" is answered with "2,1700", the UID first. The hash cell is left
  // out.
  EXPECT_EQ(TimeZonesAsText(*rows, "SatEnd,ID"), Lines({"SatEnd,ID", "2,1700", "3,0"}));
  EXPECT_EQ(TimeZonesAsText(*rows, "*"), Lines({cTimeZoneFields, "2,800,1700", "3,0,1"}));
  EXPECT_EQ(TimeZonesAsText(*RowsOf({}), "ID"), "");
}

TEST(GatrixTableText, Templates) {
  auto bio = RowsOf({"Pin=5\tValid=1\tDuress=0\tType=8\tMajorVer=12\tMinorVer=0\tFormat=0\tNo=0\tIndex=2\tTmp=AB\thash=1"});
  EXPECT_EQ(BioDataAsText(*bio, ""), Lines({cBioDataFields, "5,1,0,8,12,0,0,0,2,AB"}));
  auto fp = RowsOf({"Pin=5\tFID=3\tSize=2\tValid=1\tTmp=TT\thash=1", "Pin=6\tFID=0\tValid=1\tTmp=UU"});
  // A finger row has no Index cell; its FID is given under that name, so FID=3 is read as Index 3.
  EXPECT_EQ(FingerTemplatesAsText(*fp, "Pin,Index,Tmp"), Lines({"Pin,Index,Tmp", "5,3,TT", "6,0,UU"}));
  // Columns a finger row lacks are filled with fixed values: type 1, major version 10 and zeros
  // for the rest. Size and hash do not appear.
  EXPECT_EQ(FingerTemplatesAsText(*fp, ""), Lines({cBioDataFields, "5,1,0,1,10,0,0,0,3,TT", "6,1,0,1,10,0,0,0,0,UU"}));
}

// Each value goes to Params and only a "?" stands in the condition, so "PIN=5 OR 1=1" looks for
// one Pin with the text "5 OR 1=1". A name must be a known column followed by "=". TYPE=1 on the
// biometric tables selects FP and leaves no condition of its own. Tables with a Pin get the
// exclusion of the enrolment user 2147483647 as their last condition; AccTimeZone has none.
TEST(GatrixTableFilter, ConditionsAreBoundOverKnownColumns) {
  struct TCase {
    const char *Table;
    int Kind;
    QString Filter;
    QString ReadTable;
    QStringList Conditions;
    QVariantList Params;
    bool Refused;
  } cases[] = {
      {"USER", 1, "*", "USER", {"\"Pin\"<>2147483647"}, {}, false},
      {"USER", 1, "", "USER", {"\"Pin\"<>2147483647"}, {}, false},
      {"USER", 1, "CardNo=", "USER", {"(\"Card\"<>'' AND \"Card\"<>'0')", "\"Pin\"<>2147483647"}, {}, false},
      {"USER", 1, "PASSWORD=", "USER", {"\"Passwd\"<>''", "\"Pin\"<>2147483647"}, {}, false},
      {"USER", 1, "PIN=5\tCardNo=77", "USER", {"\"Pin\"=?", "\"Card\"=?", "\"Pin\"<>2147483647"}, {"5", "77"}, false},
      // The access-control kind keeps a disabled user's flag beside its privilege: the privilege
      // asked for is the SDK's, one more for a disabled user.
      {"USER", 2, "pin=5 and privilege=14", "USER",
       {"\"Pin\"=?", "(COALESCE(\"Pri\",0)+(COALESCE(\"Disable\",0)=1))=CAST(? AS INTEGER)", "\"Pin\"<>2147483647"},
       {"5", "14"},
       false},
      {"PERS_BIOTEMPLATE", 1, "TYPE=1", "FP", {"\"Pin\"<>2147483647"}, {}, false},
      {"BIODATA", 1, "TYPE=1\tPIN=5", "FP", {"\"Pin\"=?", "\"Pin\"<>2147483647"}, {"5"}, false},
      {"BIODATA", 1, "Pin=5\tType=8", "BioData", {"\"Pin\"=?", "\"Type\"=?", "\"Pin\"<>2147483647"}, {"5", "8"}, false},
      {"BIODATA", 1, "Type=2\tIndex=1", "BioData", {"\"Type\"=?", "\"Idx\"=?", "\"Pin\"<>2147483647"}, {"2", "1"}, false},
      {"ACCTIMEZONE", 1, "UID=3", "AccTimeZone", {"\"UID\"=?"}, {"3"}, false},
      // Values stay values.
      {"USER", 1, "PIN=5 OR 1=1", "USER", {"\"Pin\"=?", "\"Pin\"<>2147483647"}, {"5 OR 1=1"}, false},
      {"USER", 1, "Name=x'); DROP TABLE USER;--", "USER", {"\"Name\"=?", "\"Pin\"<>2147483647"}, {"x'); DROP TABLE USER;--"}, false},
      // Anything else is refused.
      {"USER", 1, "1=1", "USER", {}, {}, true},
      {"USER", 1, "Pin<>0", "USER", {}, {}, true},
      {"USER", 1, "PIN", "USER", {}, {}, true},
      {"USER", 1, "Expires=4", "USER", {"\"Expires\"=?", "\"Pin\"<>2147483647"}, {"4"}, false},
      {"USER", 2, "Expires=4", "USER", {}, {}, true},
      {"USER", 1, "hash=1 OR Pin>0", "USER", {"\"hash\"=?", "\"Pin\"<>2147483647"}, {"1 OR Pin>0"}, false},
      {"BIODATA", 1, "sqlite_master=1", "BioData", {}, {}, true},
  };
  for (const TCase &c : cases) {
    const TGXTableFilter f = ParseFilter(c.Table, c.Kind, c.Filter);
    EXPECT_EQ(!f.Error.isEmpty(), c.Refused) << c.Filter.toStdString() << " " << f.Error.toStdString();
    // A refused filter is judged by its error alone, so the table and lists written in those cases
    // are not compared.
    if (c.Refused) continue;
    EXPECT_EQ(f.Table, c.ReadTable) << c.Filter.toStdString();
    EXPECT_EQ(f.Conditions, c.Conditions) << c.Filter.toStdString();
    EXPECT_EQ(f.Params, c.Params) << c.Filter.toStdString();
  }
  EXPECT_TRUE(ParseFilter("BIODATA", 1, "Type=8").Palm);
  // Type is no column of USER, so the filter that is valid for BIODATA is refused here.
  EXPECT_FALSE(ParseFilter("USER", 1, "Type=8").Error.isEmpty());
}

using GatrixTableCommands = GatrixFixture;

TEST_F(GatrixTableCommands, CountsWithoutTheEnrolmentUser) {
  TZKTecoPushDevice *d = Terminal("SN1");
  // Cards: pins 1 to 3 have "7", pin 4 has "0", which counts as no card, and the others are empty,
  // so "CardNo=" must find 3. Only pin 5 has a password. The enrolment user added below has a card
  // too and would make it 4 if it were counted.
  for (int pin = 1; pin <= 10; ++pin)
    Exec(d, "INSERT INTO USER(Pin,Card,Passwd) VALUES(?,?,?)", {pin, pin <= 3 ? "7" : pin == 4 ? "0" : "", pin == 5 ? "1" : ""});
  Exec(d, "INSERT INTO USER(Pin,Card) VALUES(2147483647,'5')");
  Exec(d, "INSERT INTO FP(Pin,FID,Tmp) VALUES(1,0,'a'),(1,1,'b'),(2,0,'c')");
  Exec(d, "INSERT INTO BioData(Pin,Type,No,Idx,Tmp) VALUES(1,9,0,0,'f')");
  struct TCase {
    QString Table, Filter;
    QString Reply;
  } cases[] = {
      {"user", "*", "{\"Count\":10}"},
      {"USER", "CardNo=", "{\"Count\":3}"},
      {"USER", "Password=", "{\"Count\":1}"},
      {"Pers_Biotemplate", "TYPE=1", "{\"Count\":3}"},
      {"BIODATA", "*", "{\"Count\":1}"},
      {"TRANSACTION", "*", "{\"Count\":0}"},
  };
  TGatrixClientPtr s = Session("A");
  for (const auto &c : cases) {
    // The enrolment user is removed while no enrolment runs.
    Exec(d, "INSERT OR REPLACE INTO USER(Pin,Card) VALUES(2147483647,'5')");
    // The queue is emptied so that its first item belongs to this count and not to an earlier
    // round.
    d->CommandList()->Clear();
    TTransmit t(4154, d, {"TableName=" + c.Table, "Filter=" + c.Filter});
    SSR_GetDeviceDataCount(*s, t.Cmd);
    EXPECT_EQ(t.Cmd.Reply, t.Result(0, c.Reply)) << c.Table.toStdString() << " " << c.Filter.toStdString();
    // The removal is one queue item of four lines, biometric rows first and the user last. It is
    // expected for every table, even TRANSACTION.
    EXPECT_EQ(QueueLines(d).value(0), "C:DEL_USR:DATA DELETE BIODATA Pin=2147483647|C:DEL_USR:DATA DELETE BIOPHOTO PIN=2147483647"
                                      "|C:DEL_USR:DATA DELETE FINGERTMP PIN=2147483647|C:DEL_USR:DATA DELETE USERINFO PIN=2147483647");
  }
  TTransmit bad(4154, d, {"TableName=USER", "Filter=1=1"});
  SSR_GetDeviceDataCount(*s, bad.Cmd);
  EXPECT_EQ(bad.Cmd.Reply, bad.Result(-1));
  // Ten of the eleven users are left: the enrolment user is gone from the local table as well, not
  // just hidden from the counts.
  EXPECT_EQ(Rows(d, "SELECT COUNT(*) AS n FROM USER"), QStringList{"n=10"});
}

TEST_F(GatrixTableCommands, EnrolmentUserStaysWhileAnEnrolmentRuns) {
  TZKTecoPushDevice *d = Terminal("SN1");
  Exec(d, "INSERT INTO USER(Pin) VALUES(1),(2147483647)");
  d->EnrollStart();
  TGatrixClientPtr s = Session("A");
  TTransmit count(4154, d, {"TableName=USER", "Filter=*"});
  SSR_GetDeviceDataCount(*s, count.Cmd);
  // The table holds two rows, but the filter's Pin condition hides the enrolment user, so the
  // answer is 1 although nothing was removed.
  EXPECT_EQ(count.Cmd.Reply, count.Result(0, "{\"Count\":1}"));
  TTransmit read(4155, d, {"TableName=USER", "Filter=*", "FiledNames=Pin"});
  SSR_GetDeviceData(*s, read.Cmd);
  EXPECT_EQ(Buffer(read.Cmd.Reply), Lines({"Pin", "1"}));
  EXPECT_TRUE(QueueLines(d).isEmpty());
  EXPECT_EQ(Rows(d, "SELECT COUNT(*) AS n FROM USER"), QStringList{"n=2"});
  d->EnrollFinish();
  // The same command is run again, now with the enrolment finished. This time the count deletes
  // the local row and queues the removal for the terminal.
  SSR_GetDeviceDataCount(*s, count.Cmd);
  EXPECT_EQ(Rows(d, "SELECT COUNT(*) AS n FROM USER"), QStringList{"n=1"});
  EXPECT_EQ(QueueLines(d).size(), 1);
}

TEST_F(GatrixTableCommands, ReadsAsSDKText) {
  TZKTecoPushDevice *d = Terminal("SN1");
  // The rows go in as 3, 0, 2 and are read as 2, 3: the read sorts by UID and leaves out UID 0.
  Exec(d, "INSERT INTO AccTimeZone(UID,SunStart,SatEnd) VALUES(3,1,2),(0,9,9),(2,800,1700)");
  Exec(d, "INSERT INTO FP(Pin,FID,Valid,Tmp) VALUES(5,3,1,'F5'),(6,1,1,'F6')");
  // Pin 5 has its palm template in two parts, Idx 0 and 1, which a read with Type=8 joins into one
  // row "AB". The face of the same pin has another type and must not be mixed in.
  Exec(d, "INSERT INTO BioData(Pin,Valid,Type,MajorVer,No,Idx,Tmp) VALUES(5,1,8,12,0,0,'A'),(5,1,8,12,0,1,'B'),"
          "(6,1,8,12,0,0,'C'),(5,1,9,5,0,0,'FACE')");
  Exec(d, "INSERT INTO USER(Pin,Name,Pri,Expires,TZ) VALUES(5,'Ann',14,4,'0001000100000000')");
  struct TCase {
    QString Table, Filter, Fields;
    QString Buffer;
  } cases[] = {
      {"ACCTIMEZONE", "", "ID,SunStart,SatEnd", Lines({"ID,SunStart,SatEnd", "2,800,1700", "3,1,2"})},
      {"PERS_BIOTEMPLATE", "TYPE=1\tPIN=5", "", Lines({cBioDataFields, "5,1,0,1,10,0,0,0,3,F5"})},
      {"BIODATA", "Type=8", "Pin,Type,Tmp", Lines({"Pin,Type,Tmp", "5,8,AB", "6,8,C"})},
      {"BIODATA", "Type=8\tPin=6", "Pin,Tmp", Lines({"Pin,Tmp", "6,C"})},
      {"BIODATA", "Type=9", "Pin,Type,Tmp", Lines({"Pin,Type,Tmp", "5,9,FACE"})},
      {"user", "*", "Pin,Name,Pri,Group,Timezone1", Lines({"Pin,Name,Pri,Group,Timezone1", "5,QW5u,15,1,1"})},
      {"USER", "Pin=9", "Pin", ""},
  };
  TGatrixClientPtr s = Session("A");
  for (const auto &c : cases) {
    TTransmit t(4155, d, {"TableName=" + c.Table, "Filter=" + c.Filter, "FiledNames=" + c.Fields});
    SSR_GetDeviceData(*s, t.Cmd);
    // This start must hold for Pin=9 too: a read that finds no user succeeds with an empty buffer.
    EXPECT_TRUE(t.Cmd.Reply.startsWith("[{\"CommandID\":4155,\"DeviceID\":" + t.Cmd.Token + ",\"Result\":0,\"Data\":{\"Buffer\":\""))
        << t.Cmd.Reply.toStdString();
    EXPECT_EQ(Buffer(t.Cmd.Reply), c.Buffer) << c.Table.toStdString() << " " << c.Filter.toStdString();
  }
  TTransmit other(4155, d, {"TableName=TRANSACTION", "Filter=*"});
  SSR_GetDeviceData(*s, other.Cmd);
  // Reading TRANSACTION leaves the reply empty, unlike the count, which answers 0 for it. A
  // refused filter does get an answer, with result -1.
  EXPECT_EQ(other.Cmd.Reply, "");
  TTransmit bad(4155, d, {"TableName=USER", "Filter=Pin>5"});
  SSR_GetDeviceData(*s, bad.Cmd);
  EXPECT_EQ(bad.Cmd.Reply, bad.Result(-1));
}
