// The terminal tables of TFT terminals served from the records of the binary protocol: the text
// side (conditions, rows, answer text) and the tables read and written against the emulator.
#include "uZKEMTable.h"
#include "zkem_fixture.h"

using namespace zkemu;
using namespace ZKTable;

namespace {

// The user-table fields the driver reads keys with.
const QString KeyFields = QStringLiteral("Pin\tName\tPassword\tCardNo\tPri\tverified\tStartDatetime\tEndDatetime\t"
                                         "Timezone1\tTimezone2\tTimezone3");

} // namespace

// Condition text is parsed first, then the comparison is tried on its own. The table calls further
// down depend on both to select their rows.
TEST(ZKTableText, Conditions) {
  struct TCase {
    const char *Text;
    QStringList Expected; // column, operator (0 =, 1 <>, 2 <, 3 <=, 4 >, 5 >=), value
  };
  // A tab or the word AND in either case separates conditions, and "*" or empty text gives none.
  // Two-character operators must be matched whole: "a<=3" has to give operator 3 and value 3, not
  // operator 2 and value "=3". An empty value after "=" is kept as a condition of its own.
  const std::vector<TCase> cases = {
      {"*", {}},
      {"", {}},
      {"Pri<2", {"Pri 2 2"}},
      {"Pri=0\tCardNo=", {"Pri 0 0", "CardNo 0 "}},
      {"Type=1 AND pin=5", {"Type 0 1", "pin 0 5"}},
      {"a<=3 and b>=4\tc<>x\td!=y\te>1", {"a 3 3", "b 5 4", "c 1 x", "d 1 y", "e 4 1"}},
  };
  for (const TCase &c : cases) {
    std::vector<TCondition> conditions;
    QString error;
    ASSERT_TRUE(ParseConditions(QString::fromUtf8(c.Text), conditions, error)) << c.Text << error.toStdString();
    QStringList got;
    // The operator is printed as its enum number, so a change in the order of TOp breaks the
    // expected texts above.
    for (const TCondition &x : conditions) got << QStringLiteral("%1 %2 %3").arg(x.Column).arg(int(x.Op)).arg(x.Value);
    EXPECT_EQ(got, c.Expected) << c.Text;
  }
  std::vector<TCondition> conditions;
  QString error;
  // A condition without a column and one without an operator are errors. They are not skipped,
  // since a dropped condition would select more rows than were asked for.
  EXPECT_FALSE(ParseConditions(QStringLiteral("=5"), conditions, error));
  EXPECT_FALSE(ParseConditions(QStringLiteral("Pin"), conditions, error));
  EXPECT_TRUE(error.contains(QStringLiteral("\"Pin\"")));

  // Numbers compare as numbers, anything else as text.
  EXPECT_TRUE(Compare(QStringLiteral("10"), TOp::Gt, QStringLiteral("9")));
  // As text "10" would sort before "2" and this would be true.
  EXPECT_FALSE(Compare(QStringLiteral("10"), TOp::Lt, QStringLiteral("2")));
  EXPECT_TRUE(Compare(QStringLiteral("1"), TOp::Lt, QStringLiteral("2")));
  EXPECT_FALSE(Compare(QStringLiteral("2"), TOp::Lt, QStringLiteral("2")));
  EXPECT_TRUE(Compare(QStringLiteral("2"), TOp::Le, QStringLiteral("2")));
  // Empty matches empty, which is how "CardNo=" finds the users without a card.
  EXPECT_TRUE(Compare(QString(), TOp::Eq, QString()));
  EXPECT_FALSE(Compare(QStringLiteral("12"), TOp::Eq, QString()));
  EXPECT_TRUE(Compare(QStringLiteral("abc"), TOp::Ne, QStringLiteral("abd")));
}

TEST(ZKTableText, RowsFieldsAndAnswer) {
  // The text mixes both kinds of line end, has a blank line and ends its rows with a tab. Neither
  // the blank line nor the last tab may add anything, so two rows are left and the first has three
  // cells.
  const auto rows = ParseRows(QStringLiteral("Pin=5\tName=QW5u\tPassword= 1=2\t\r\n\r\nPin=6\tbare\t\n"));
  ASSERT_EQ(rows.size(), 2u);
  ASSERT_EQ(rows[0].size(), 3u);
  QString v;
  // Column names are matched without regard to case.
  EXPECT_TRUE(CellValue(rows[0], QStringLiteral("password"), v));
  EXPECT_EQ(v, QStringLiteral(" 1=2")); // values stand as given, up to the first "=" only the name
  EXPECT_TRUE(CellValue(rows[1], QStringLiteral("bare"), v));
  EXPECT_TRUE(v.isEmpty());
  // A bare name is a cell with an empty value, while a missing column returns false. User rows
  // need this difference: an empty value overwrites, a missing column leaves the stored value
  // alone.
  EXPECT_FALSE(CellValue(rows[1], QStringLiteral("Name"), v));

  // An empty list stands for "*", so a reader has to take it as a request for the full set of
  // columns.
  EXPECT_TRUE(ParseFieldNames(QStringLiteral("*")).isEmpty());
  EXPECT_EQ(ParseFieldNames(QStringLiteral(" Pin\tName ,\tPri ")), QStringList({"Pin", "Name", "Pri"}));

  // Lines are joined, not ended, with CR LF. A caller that splits the answer therefore gets no
  // empty line after the last row.
  EXPECT_EQ(JoinTable({"A", "B"}, {{"1", "2"}, {"", "x"}}), QStringLiteral("A,B\r\n1,2\r\n,x"));
  EXPECT_EQ(JoinTable({"A"}, {}), QStringLiteral("A"));
  // Values are written without quotes, so a comma or line break inside one would be taken for a
  // separator. A space does no harm.
  EXPECT_FALSE(FitsTableText(QStringLiteral("1,2")));
  EXPECT_FALSE(FitsTableText(QStringLiteral("1\n")));
  EXPECT_TRUE(FitsTableText(QStringLiteral("12 34")));
}

TEST(ZKTableText, NamesAndWindowTimes) {
  EXPECT_EQ(EncodeName(QStringLiteral("Admin")), QStringLiteral("QWRtaW4="));
  QString name;
  // Letters outside Latin-1 and an ampersand have to survive the way to Base64 and back.
  EXPECT_TRUE(DecodeName(EncodeName(QStringLiteral("Иванов & сын")), name));
  EXPECT_EQ(name, QStringLiteral("Иванов & сын"));
  // An empty name is valid and different from a failed decode, so the result is checked as well as
  // the text.
  EXPECT_TRUE(DecodeName(QString(), name));
  EXPECT_TRUE(name.isEmpty());
  EXPECT_FALSE(DecodeName(QStringLiteral("QW5u!"), name));                       // not Base64
  EXPECT_FALSE(DecodeName(QString::fromLatin1(QByteArray("\xff\xfe").toBase64()), name)); // not UTF-8

  struct TCase {
    const char *Number;
    const char *Digits; // nullptr: refused
  };
  // A window time is hours times 100 plus minutes without leading zeros: 800 is 08:00. So 60 is
  // refused as minute 60 of hour 0, 2360 for its minutes and 2400 for its hour.
  const std::vector<TCase> cases = {{"0", "0000"},    {"800", "0800"},  {"2359", "2359"}, {"1700", "1700"},
                                    {"2360", nullptr}, {"2400", nullptr}, {"60", nullptr},  {"", nullptr},
                                    {"-1", nullptr},   {"12345", nullptr}, {"8a0", nullptr}};
  for (const TCase &c : cases) {
    QString digits;
    EXPECT_EQ(TimeDigits(QString::fromLatin1(c.Number), digits), c.Digits != nullptr) << c.Number;
    if (c.Digits) EXPECT_EQ(digits, QString::fromLatin1(c.Digits)) << c.Number;
  }
  EXPECT_EQ(TimeNumber(QStringLiteral("0800")), QStringLiteral("800"));
  // Leading zeros are dropped on the way back, but midnight must keep one digit.
  EXPECT_EQ(TimeNumber(QStringLiteral("0000")), QStringLiteral("0"));
}

TEST_F(ZKEMTest, UserTableReadFromTheUserRecords) {
  // 1: active user with card and own style and zones; 2: disabled user; 3: administrator;
  // 4: disabled administrator; 5: the privilege the driver gives its administrator.
  const struct {
    uint16_t Uid;
    const char *Id;
    uint8_t Privilege;
    uint32_t Card;
    const char *Name;
    const char *Password;
  } users[] = {{1, "101", 0, 4321, "Ann", "123"}, {2, "102", 1, 0, "Bob", ""}, {3, "103", 14, 77, "Cid", "9"},
               {4, "104", 15, 0, "Dan", ""},      {5, "105", 17, 0, "Admin", "5860"}};
  for (const auto &u : users) {
    TUser t;
    t.Uid = u.Uid;
    t.UserId = u.Id;
    t.Privilege = u.Privilege;
    t.Card = u.Card;
    t.Name = u.Name;
    t.Password = u.Password;
    t.Extra = Payload({1, 0, 0, 0, 0, 0, 0, 0, 0});
    Emu->Terminal().AddUser(t);
  }
  ASSERT_TRUE(Connect());
  quint8 reserved = 0;
  // The terminal keeps the mode with 128 added, so 129 is read back as verified 1. The users
  // without a mode of their own read as 4294967295, which is -1 in unsigned 32 bits.
  ASSERT_TRUE(Zk->SetUserInfoEx(M, 101, 129, reserved)); // ПАЛЕЦ: verified 1
  // The two zones come back as Timezone1 = 1 and Timezone2 = 7, with the unused third as 0.
  ASSERT_TRUE(Zk->SetUserTZStr(M, 101, QStringLiteral("1:7")));

  // Each privilege is compared as the number stored in the record. The disabled user therefore
  // counts under 1 and not under 0.
  EXPECT_EQ(Zk->SSR_GetDeviceDataCount(QStringLiteral("user"), QStringLiteral("Pri=0"), QString()), 1);
  EXPECT_EQ(Zk->SSR_GetDeviceDataCount(QStringLiteral("user"), QStringLiteral("Pri=1"), QString()), 1);
  // Table and column names are accepted in any case.
  EXPECT_EQ(Zk->SSR_GetDeviceDataCount(QStringLiteral("USER"), QStringLiteral("pri=14"), QString()), 1);
  EXPECT_EQ(Zk->SSR_GetDeviceDataCount(QStringLiteral("user"), QStringLiteral("Pri=17"), QString()), 1);
  EXPECT_EQ(Zk->SSR_GetDeviceDataCount(QStringLiteral("user"), QStringLiteral("*"), QString()), 5);
  // A stored card number of 0 is shown as an empty value, so users 102, 104 and 105 match.
  EXPECT_EQ(Zk->SSR_GetDeviceDataCount(QStringLiteral("user"), QStringLiteral("CardNo="), QString()), 3); // no card
  // A count of 0 can mean no rows or a failed call, so callers need the error code to tell them
  // apart.
  EXPECT_EQ(LastError(), TZKEM::ZKE_OK);

  QString buffer;
  // "Pri<2" takes the active and the disabled user and leaves out the three administrators.
  ASSERT_TRUE(Zk->SSR_GetDeviceData(M, buffer, 2 * 280, QStringLiteral("user"), KeyFields, QStringLiteral("Pri<2"),
                                    QString()));
  EXPECT_EQ(buffer, QStringLiteral("Pin,Name,Password,CardNo,Pri,verified,StartDatetime,EndDatetime,Timezone1,"
                                   "Timezone2,Timezone3\r\n"
                                   "101,QW5u,123,4321,0,1,,,1,7,0\r\n"
                                   "102,Qm9i,,,1,4294967295,,,0,0,0"));
  EXPECT_TRUE(Logged(QStringLiteral("StartDatetime and EndDatetime are given empty")));

  // "*" starts with Pin, Name, Password, CardNo, Pri (the administrator readers take values by
  // position) and a filter by user ID.
  ASSERT_TRUE(Zk->SSR_GetDeviceData(M, buffer, 280, QStringLiteral("user"), QStringLiteral("*"),
                                    QStringLiteral("Pin=105"), QString()));
  const QStringList lines = buffer.split(QStringLiteral("\r\n"));
  // The header line comes first, so one matching user gives two lines.
  ASSERT_EQ(lines.size(), 2);
  EXPECT_EQ(lines[0], QStringLiteral("Pin,Name,Password,CardNo,Pri,Group,verified,StartDatetime,EndDatetime,"
                                     "Timezone1,Timezone2,Timezone3"));
  EXPECT_EQ(lines[1], QStringLiteral("105,QWRtaW4=,5860,,17,1,4294967295,,,0,0,0"));

  // The answer must fit the caller's buffer.
  EXPECT_FALSE(Zk->SSR_GetDeviceData(M, buffer, 20, QStringLiteral("user"), QStringLiteral("*"), QString(), QString()));
  // Twenty characters do not even hold the header. The call fails as a whole; the text is not cut
  // to fit.
  EXPECT_EQ(LastError(), TZKEM::ZKE_PARAM);
  // Unknown columns and broken conditions are the caller's fault.
  EXPECT_FALSE(Zk->SSR_GetDeviceData(M, buffer, 1000, QStringLiteral("user"), QStringLiteral("Pin\tShoeSize"),
                                     QString(), QString()));
  EXPECT_EQ(LastError(), TZKEM::ZKE_PARAM);
  // "Pri" has no operator. The count is 0 as for an empty result, and the error code below marks
  // it as a bad call.
  EXPECT_EQ(Zk->SSR_GetDeviceDataCount(QStringLiteral("user"), QStringLiteral("Pri"), QString()), 0);
  EXPECT_EQ(LastError(), TZKEM::ZKE_PARAM);
}

TEST_F(ZKEMTest, UserTableTextThatCannotHoldAValueIsRefused) {
  TUser t;
  t.Uid = 1;
  t.UserId = "7";
  // The comma is valid in a stored password but cannot be shown in the comma-separated answer.
  t.Password = "1,2";
  Emu->Terminal().AddUser(t);
  ASSERT_TRUE(Connect());
  QString buffer;
  // The comma would shift every later value of the line: the read fails (the driver then reads
  // the keys one by one) rather than hand out wrong columns.
  EXPECT_FALSE(Zk->SSR_GetDeviceData(M, buffer, 1000, QStringLiteral("user"), KeyFields, QString(), QString()));
  // The code is ZKE_FAILED and not ZKE_PARAM, because the call was in order and the stored data is
  // what cannot be given out.
  EXPECT_EQ(LastError(), TZKEM::ZKE_FAILED);
  EXPECT_TRUE(Logged(QStringLiteral("the Password of user 7 holds a comma")));
  // Without that column the line is sound.
  ASSERT_TRUE(Zk->SSR_GetDeviceData(M, buffer, 1000, QStringLiteral("user"), QStringLiteral("Pin\tPri"), QString(),
                                    QString()));
  EXPECT_EQ(buffer, QStringLiteral("Pin,Pri\r\n7,0"));
}

TEST_F(ZKEMTest, UserRowsWrittenAsTheDriverWritesKeys) {
  AddUser(9, "20", "Old");
  ASSERT_TRUE(Connect());
  // Two keys of a bulk write (a new one and the existing one) and the administrator row.
  const QString rows =
      QStringLiteral("Pin=21\tName=%1\tPassword=77\tCardNo=4294967295\tGroup=1\tTZ=\tPri=0\tf=0\th=0\tIsGroupTz=0\t"
                     "verified=10\tvalid=1\tVaildCount=0\tStartDatetime=1899-12-30T00:00:00\t"
                     "EndDatetime=1899-12-30T23:59:59\tTimezone1=1\tTimezone2=3\tTimezone3=0\t\r\n"
                     "Pin=20\tName=%2\tPassword=\tCardNo=\tGroup=1\tTZ=\tPri=15\tf=0\th=0\tIsGroupTz=0\t"
                     "verified=4294967295\tvalid=1\tVaildCount=0\tStartDatetime=1899-12-30T00:00:00\t"
                     "EndDatetime=1899-12-30T23:59:59\tTimezone1=1\tTimezone2=0\tTimezone3=0\t\r\n"
                     "Pin=999999999\tName=QWRtaW4=\tPassword=5860\tCardNo=\tGroup=1\tTZ=\tPri=17\tf=0\th=0\t"
                     "IsGroupTz=0\tverified=-1\tvalid=0\tVaildCount=0\tStartDatetime=0\tEndDatetime=0\tTimezone1=1\t"
                     "Timezone2=0\tTimezone3=0\r\n")
          .arg(EncodeName(QStringLiteral("Пётр")), EncodeName(QStringLiteral("Bob")));
  // The rows carry several spellings of "not set": 4294967295 and -1 for verified, and 0 or the
  // 1899-12-30 times for the dates. The write has to accept them although the protocol has no
  // place for a validity period.
  ASSERT_TRUE(Zk->SSR_SetDeviceData(M, QStringLiteral("user"), rows, QString())) << Zk->LastErrorText().toStdString();
  EXPECT_EQ(LastError(), TZKEM::ZKE_OK);

  const auto petr = Emu->Terminal().FindUser("21");
  ASSERT_TRUE(petr);
  EXPECT_EQ(petr->Name, std::string("\xCF\xB8\xF2\xF0")); // Windows-1251 on the terminal
  EXPECT_EQ(petr->Password, "77");
  // This is the largest 32-bit number, so the card has to stay unsigned on the whole way.
  EXPECT_EQ(petr->Card, 4294967295u);
  EXPECT_EQ(petr->Privilege, 0);
  // The row says verified=10, and the terminal stores it with 128 added, 138.
  EXPECT_EQ(Emu->Terminal().VerifyMode(petr->Uid), 128 + 10);
  EXPECT_EQ(Emu->Terminal().UserTz(petr->Uid).Flag, 1);
  EXPECT_EQ(Emu->Terminal().UserTz(petr->Uid).Zones[0], 1);
  EXPECT_EQ(Emu->Terminal().UserTz(petr->Uid).Zones[1], 3);
  const auto bob = Emu->Terminal().FindUser("20");
  ASSERT_TRUE(bob);
  EXPECT_EQ(bob->Uid, 9); // the existing user keeps its number
  EXPECT_EQ(bob->Name, "Bob");
  EXPECT_EQ(bob->Privilege, 15);
  // For Bob the "no mode" value 4294967295 arrives as 0, without the added 128.
  EXPECT_EQ(Emu->Terminal().VerifyMode(9), 0);
  const auto admin = Emu->Terminal().FindUser("999999999");
  ASSERT_TRUE(admin);
  EXPECT_EQ(admin->Privilege, 17);
  EXPECT_EQ(admin->Password, "5860");
  // Three rows on a terminal that already held user 20 leave three users, so that row replaced the
  // old record and did not add a second one.
  EXPECT_EQ(Emu->Terminal().Users().size(), 3u);

  // What was written reads back as the driver wrote it.
  QString buffer;
  ASSERT_TRUE(Zk->SSR_GetDeviceData(M, buffer, 1000, QStringLiteral("user"), KeyFields, QStringLiteral("Pin=21"),
                                    QString()));
  EXPECT_EQ(buffer.split(QStringLiteral("\r\n")).value(1),
            QStringLiteral("21,%1,77,4294967295,0,10,,,1,3,0").arg(EncodeName(QStringLiteral("Пётр"))));

  // A row that changes one column keeps the others.
  ASSERT_TRUE(Zk->SSR_SetDeviceData(M, QStringLiteral("user"), QStringLiteral("Pin=21\tTimezone2=5"), QString()));
  // Only Timezone2 was sent, so the write has to start from the zones the terminal already holds.
  // Starting from blanks would clear the first zone.
  EXPECT_EQ(Emu->Terminal().UserTz(petr->Uid).Zones[0], 1);
  EXPECT_EQ(Emu->Terminal().UserTz(petr->Uid).Zones[1], 5);
  // The user is looked up again because petr was fetched before the second write.
  EXPECT_EQ(Emu->Terminal().FindUser("21")->Password, "77");
}

TEST_F(ZKEMTest, UserRowsRefusedWholeBeforeTheFirstIsSent) {
  ASSERT_TRUE(Connect());
  struct TCase {
    const char *Row;
    int Error;
  };
  // ZKE_PARAM marks a value that is wrong in itself, ZKE_FAILED a value that is well formed but
  // has no place in the records. The ranges are tested just past their end: 256 for a privilege
  // byte, 51 for fifty windows, and 128 for verified, which would make 256 once 128 is added.
  const std::vector<TCase> cases = {
      {"Name=QW5u", TZKEM::ZKE_PARAM},                    // no user ID
      {"Pin=0\tName=QW5u", TZKEM::ZKE_PARAM},             // the terminal's refused ID
      {"Pin=5\tName=QW5u!", TZKEM::ZKE_PARAM},            // not Base64
      {"Pin=5\tPassword=123456789", TZKEM::ZKE_PARAM},    // longer than the terminal holds
      {"Pin=5\tCardNo=4294967296", TZKEM::ZKE_PARAM},     // beyond 32 bits
      {"Pin=5\tCardNo=-1", TZKEM::ZKE_PARAM},
      {"Pin=5\tPri=256", TZKEM::ZKE_PARAM},
      {"Pin=5\tverified=128", TZKEM::ZKE_PARAM},
      {"Pin=5\tTimezone1=51", TZKEM::ZKE_PARAM},
      {"Pin=5\tf=1", TZKEM::ZKE_FAILED},                  // a flag the protocol has no place for
      {"Pin=5\tQRCode=abc", TZKEM::ZKE_FAILED},
      {"Pin=5\tStartDatetime=2000-01-01T00:00:00", TZKEM::ZKE_FAILED},
  };
  for (const TCase &c : cases) {
    // The first row is valid and the second one is bad. If rows were sent as they are read, the
    // first would reach the terminal before the second is refused.
    const QString rows = QStringLiteral("Pin=4\tName=QW5u\r\n") + QString::fromLatin1(c.Row);
    EXPECT_FALSE(Zk->SSR_SetDeviceData(M, QStringLiteral("user"), rows, QString())) << c.Row;
    EXPECT_EQ(LastError(), c.Error) << c.Row;
    // Rows are counted from one in the log, so the message points at the bad row.
    EXPECT_TRUE(Logged(QStringLiteral("row 2"))) << c.Row;
  }
  // Checked after the loop, this covers the whole list of cases: no user write was sent for any of
  // them.
  EXPECT_EQ(Emu->Terminal().CommandCount(ZKProto::CMD_USER_WRQ), 0);
  EXPECT_TRUE(Emu->Terminal().Users().empty());
  // Text with nothing but blank rows is refused as well, so an empty write is not reported as a
  // success.
  EXPECT_FALSE(Zk->SSR_SetDeviceData(M, QStringLiteral("user"), QStringLiteral("\r\n\t\r\n"), QString()));
  EXPECT_EQ(LastError(), TZKEM::ZKE_PARAM);
}

TEST_F(ZKEMTest, FingerTemplateTable) {
  AddUser(1, "5");
  AddUser(2, "6");
  // Uid 2 is user 6, with finger 3 and flag 3. In the table this flag reads as Valid 1 and Duress
  // 1, while a flag of 1 reads as Duress 0.
  Emu->Terminal().AddTemplate({2, 3, 3, "tmpl-of-6"});
  Emu->Terminal().AddTemplate({40, 0, 1, "orphan"}); // its user is gone
  ASSERT_TRUE(Connect());
  const QByteArray five("finger-of-5");
  ASSERT_TRUE(Zk->SSR_SetDeviceData(M, QStringLiteral("Pers_Biotemplate"),
                                    QStringLiteral("Pin=5\tValid=1\tDuress=0\tType=1\tMajorVer=10\tMinorVer=0\tFormat=0\t"
                                                   "No=0\tIndex=0\tTmp=%1\r\n")
                                        .arg(QString::fromLatin1(five.toBase64())),
                                    QString()))
      << Zk->LastErrorText().toStdString();
  const auto templates = Emu->Terminal().Templates();
  ASSERT_EQ(templates.size(), 3u);
  // The row names the user by Pin 5, but the terminal stores templates under the uid, so the write
  // has to look up uid 1 first.
  EXPECT_EQ(templates[2].Uid, 1);
  EXPECT_EQ(templates[2].Data, "finger-of-5");

  // The terminal holds three templates, but the orphan has no user ID to show as Pin and is left
  // out.
  EXPECT_EQ(Zk->SSR_GetDeviceDataCount(QStringLiteral("Pers_Biotemplate"), QStringLiteral("Type=1"), QString()), 2);
  EXPECT_EQ(Zk->SSR_GetDeviceDataCount(QStringLiteral("Pers_Biotemplate"), QStringLiteral("Type=1"),
                                       QStringLiteral("pin=5")),
            1);
  EXPECT_EQ(Zk->SSR_GetDeviceDataCount(QStringLiteral("Pers_Biotemplate"), QStringLiteral("Type=1"),
                                       QStringLiteral("pin=7")),
            0);
  // A user without templates is an ordinary empty result: the count is 0 and no error is set.
  EXPECT_EQ(LastError(), TZKEM::ZKE_OK);
  QString buffer;
  ASSERT_TRUE(Zk->SSR_GetDeviceData(M, buffer, 2 * 3500, QStringLiteral("Pers_Biotemplate"), QStringLiteral("*"),
                                    QStringLiteral("Type=1"), QString()));
  // Rows follow the order in which the terminal holds the templates, so user 6 comes before user
  // 5. The finger is given in No, and the template itself as Base64.
  EXPECT_EQ(buffer, QStringLiteral("Pin,Valid,Duress,Type,MajorVer,MinorVer,Format,No,Index,Tmp\r\n"
                                   "6,1,1,1,10,0,0,3,0,%1\r\n"
                                   "5,1,0,1,10,0,0,0,0,%2")
                        .arg(QString::fromLatin1(QByteArray("tmpl-of-6").toBase64()),
                             QString::fromLatin1(five.toBase64())));
  // A template for a user the terminal does not hold is refused before anything is sent.
  EXPECT_FALSE(Zk->SSR_SetDeviceData(M, QStringLiteral("Pers_Biotemplate"),
                                     QStringLiteral("Pin=6\tType=1\tTmp=QUE=\r\nPin=8\tType=1\tTmp=QUE="), QString()));
  // The row for user 6 is valid, yet the call fails because of user 8, and with a code of its own:
  // the text is in order, but the user does not exist.
  EXPECT_EQ(LastError(), TZKEM::ZKE_NOT_FOUND);
  EXPECT_EQ(Emu->Terminal().Templates()[0].Data, "tmpl-of-6");
  // Fingers are numbered from 0 to 9, so 10 is the first number past the end.
  EXPECT_FALSE(Zk->SSR_SetDeviceData(M, QStringLiteral("Pers_Biotemplate"), QStringLiteral("Pin=6\tType=1\tNo=10\tTmp=QUE="),
                                     QString()));
  EXPECT_EQ(LastError(), TZKEM::ZKE_PARAM);
  // A row without Tmp has nothing to store and is refused.
  EXPECT_FALSE(Zk->SSR_SetDeviceData(M, QStringLiteral("Pers_Biotemplate"), QStringLiteral("Pin=6\tType=1"), QString()));
  EXPECT_EQ(LastError(), TZKEM::ZKE_PARAM);
}

TEST_F(ZKEMTest, TimeZoneTableOfFiftyWindows) {
  ASSERT_TRUE(Connect());
  // Window 3: Monday to Friday 08:00-17:00, as the driver writes its windows (Sunday first).
  const QString row3 = QStringLiteral(
      "ID=3\tSunStart=0\tSunEnd=0\tMonStart=800\tMonEnd=1700\tTuesStart=800\tTuesEnd=1700\tWedStart=800\tWedEnd=1700\t"
      "ThursStart=800\tThursEnd=1700\tFriStart=800\tFriEnd=1700\tSatStart=0\tSatEnd=0");
  const QString row50 = QStringLiteral(
      "ID=50\tSunStart=0\tSunEnd=2359\tMonStart=0\tMonEnd=2359\tTuesStart=0\tTuesEnd=2359\tWedStart=0\tWedEnd=2359\t"
      "ThursStart=0\tThursEnd=2359\tFriStart=0\tFriEnd=2359\tSatStart=0\tSatEnd=2359");
  ASSERT_TRUE(Zk->SSR_SetDeviceData(M, QStringLiteral("acctimezone"), row3 + QStringLiteral("\r\n") + row50, QString()))
      << Zk->LastErrorText().toStdString();
  QString tz;
  ASSERT_TRUE(Zk->GetTZInfo(M, 3, tz));
  // The window is read back through the older call to show that both use the same storage. A day
  // is eight digits, so 800 and 1700 have become 08001700, with Sunday first and Saturday last.
  EXPECT_EQ(tz, QStringLiteral("00000000") + QStringLiteral("08001700").repeated(5) + QStringLiteral("00000000"));

  // Two windows were written, but the table has a row for each of the terminal's fifty, used or
  // not.
  EXPECT_EQ(Zk->SSR_GetDeviceDataCount(QStringLiteral("acctimezone"), QStringLiteral("*"), QString()), 50);
  QString buffer;
  ASSERT_TRUE(Zk->SSR_GetDeviceData(M, buffer, 50 * 160, QStringLiteral("acctimezone"), QStringLiteral("*"),
                                    QStringLiteral("*"), QString()));
  const QStringList lines = buffer.split(QStringLiteral("\r\n"));
  ASSERT_EQ(lines.size(), 51); // header and 50 windows, no empty line after the last
  EXPECT_EQ(lines[0], QStringLiteral("ID,SunStart,SunEnd,MonStart,MonEnd,TuesStart,TuesEnd,WedStart,WedEnd,"
                                     "ThursStart,ThursEnd,FriStart,FriEnd,SatStart,SatEnd"));
  EXPECT_EQ(lines[1], QStringLiteral("1,0,2359,0,2359,0,2359,0,2359,0,2359,0,2359,0,2359")); // the terminal's "always"
  // A window that was not written shows zeros for start and end on each day.
  EXPECT_EQ(lines[2], QStringLiteral("2,0,0,0,0,0,0,0,0,0,0,0,0,0,0"));
  EXPECT_EQ(lines[3], QStringLiteral("3,0,0,800,1700,800,1700,800,1700,800,1700,800,1700,0,0"));
  EXPECT_EQ(lines[50], QStringLiteral("50,0,2359,0,2359,0,2359,0,2359,0,2359,0,2359,0,2359"));

  // Rows that are not windows are refused whole.
  const int writes = Emu->Terminal().CommandCount(ZKProto::CMD_TZ_WRQ);
  // The bad rows are a number past the fiftieth window, a minute of 60 and a missing column.
  // Unlike a user row, a window row has to give all of its days.
  for (const QString &bad : {QString(row3).replace(QStringLiteral("ID=3"), QStringLiteral("ID=51")),
                             QString(row3).replace(QStringLiteral("MonEnd=1700"), QStringLiteral("MonEnd=1760")),
                             QString(row3).replace(QStringLiteral("\tSatEnd=0"), QString())}) {
    // The valid window 50 stands first, so sending it before the second row is checked would raise
    // the write count compared below.
    EXPECT_FALSE(Zk->SSR_SetDeviceData(M, QStringLiteral("acctimezone"), row50 + QStringLiteral("\r\n") + bad, QString()));
    EXPECT_EQ(LastError(), TZKEM::ZKE_PARAM);
  }
  EXPECT_EQ(Emu->Terminal().CommandCount(ZKProto::CMD_TZ_WRQ), writes);
}

TEST_F(ZKEMTest, OperationLogTable) {
  AddUser(7, "1001");
  // Delete user (the first parameter is a user), then power on (it is not).
  Emu->Terminal().AddOpRecord(OpRecord(7, 9, {2024, 7, 28, 1, 25, 24}, 7));
  // Admin 0 and a first parameter of 5 belong to no user on this terminal, so the row has to show
  // both numbers as they are.
  Emu->Terminal().AddOpRecord(OpRecord(0, 0, {2024, 7, 28, 1, 25, 24}, 5));
  ASSERT_TRUE(Connect());
  EXPECT_EQ(Zk->SSR_GetDeviceDataCount(QStringLiteral("oplogs"), QStringLiteral("*"), QString()), 2);
  QString buffer;
  ASSERT_TRUE(Zk->SSR_GetDeviceData(M, buffer, 2 * 280, QStringLiteral("oplogs"),
                                    QStringLiteral("OpType\tOperator\tOpTime\tOpWho\tValue1\tValue2\tValue3"),
                                    QString(), QString()));
  // For operation 9 both the operator and the first parameter are uid 7 and are shown as user ID
  // 1001. For operation 0 the 5 stays a plain number. The time is given in packed form, 789787524
  // for 2024-07-28 01:25:24.
  EXPECT_EQ(buffer, QStringLiteral("OpType,Operator,OpTime,OpWho,Value1,Value2,Value3\r\n"
                                   "9,1001,789787524,1001,1,2,3\r\n"
                                   "0,0,789787524,5,1,2,3"));
}
