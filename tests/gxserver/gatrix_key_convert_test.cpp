// The core's key table as terminal lines: USERINFO fields in header order, running values, week
// windows numbered as first met, the 50-window limit, template hashes by verify mode, and the
// comparisons of a difference synchronisation.
#include <gtest/gtest.h>

#include "sync_fixture.h"
#include "uGatrixKeyConvert.h"
#include "uGatrixSyncCommands.h"

using namespace GXSync;

namespace {

// The sixteen column names stand in the same order as the values Key() joins. A column added,
// dropped or moved here must change there too, or values land under the wrong name.
const QString cHeader = "ID,Owner,Enabled,level,Start,Finish,AC,Passw,Card,sh1,sh2,sh3,FingerHash,FaceHash,PalmHash,AlcoholCheck";
// A week window is 56 digits: seven days from Monday to Sunday, each with a four-digit start and
// end time. This one is 08:00 to 17:00 on five days, then two days of zeros for Saturday and
// Sunday.
const QString cWindow2 = QString("08001700").repeated(5) + QString("00000000").repeated(2);
const QString cWindow3 = QString("09001800").repeated(7);

// One key line of the header above.
QString Key(int aID, const QString &aEnabled = "1", const QString &aLevel = "0", const QString &aAC = "129",
            const QString &aPassw = "1234", const QString &aCard = "555", const QString &aSh1 = QString(),
            const QString &aSh2 = QString(), const QString &aSh3 = QString(), const QString &aFinger = QString(),
            const QString &aFace = QString(), const QString &aPalm = QString()) {
  // The values are joined without quoting, so an argument holding a comma would shift the columns
  // after it. The final "0" is AlcoholCheck, the same for each key built here.
  return QStringList{QString::number(aID), QString("User%1").arg(aID), aEnabled, aLevel, "01.02.2024", "31.12.2024", aAC,
                     aPassw, aCard, aSh1, aSh2, aSh3, aFinger, aFace, aPalm, "0"}
      .join(',');
}

// The lines come by value because ConvertCoreKeys empties the list it is given; the caller's list
// stays as it was. The client and terminal may be null when a test doesn't look at events.
std::unique_ptr<TGXCoreKeys> Convert(QStringList aLines, int *vCount = nullptr, TGatrixClient *aClient = nullptr,
                                     TZKTecoPushDevice *aDevice = nullptr) {
  std::unique_ptr<TGXCoreKeys> keys;
  const int n = ConvertCoreKeys(aClient, aDevice, aLines, keys);
  if (vCount) *vCount = n;
  // Whenever keys were counted, the conversion must have consumed the lines. Lines may remain only
  // when the count is 0, as with a header alone.
  EXPECT_TRUE(aLines.isEmpty() || n == 0);
  return keys;
}

QStringList LineTexts(const TGXKeyLines &aLines) {
  QStringList r;
  for (const auto &l : aLines) r << l.Text;
  return r;
}

} // namespace

using GatrixKeyConvert = SyncFixture;

// The count starts at -1, so the 0 read afterwards was really written by the conversion. A header
// alone, a header with a blank line and an empty list all give no key object.
TEST_F(GatrixKeyConvert, NothingToConvert) {
  int n = -1;
  EXPECT_FALSE(Convert({cHeader}, &n));
  EXPECT_EQ(n, 0);
  EXPECT_FALSE(Convert({cHeader, "  "}, &n));
  EXPECT_EQ(n, 0);
  EXPECT_FALSE(Convert({}, &n));
}

TEST_F(GatrixKeyConvert, UserLineInHeaderOrder) {
  int n = 0;
  // AC 129 is 128 plus verify mode 1. The day-first date 01.02.2024 becomes 2024-02-01. TZ is four
  // groups of four digits: 0001, then up to three window numbers. The all-day window has number 1,
  // so this key's window gets 2 and TZ reads 0001 0002 0000 0000.
  auto keys = Convert({cHeader, Key(17, "1", "0", "129", "1234", "555", cWindow2)}, &n);
  ASSERT_TRUE(keys);
  EXPECT_EQ(n, 1);
  ASSERT_EQ(keys->Users.size(), 1);
  EXPECT_EQ(keys->Users[0].Key, 17);
  // Mode 1 (finger only) takes no card.
  EXPECT_EQ(keys->Users[0].Text, "USERINFO PIN=17\tGrp=1\tName=User17\tExpires=1\tPri=0\tStartDatetime=2024-02-01"
                                 "\tEndDatetime=2024-12-31\tVerify=1\tPasswd=1234\tCard=\tTZ=0001000200000000\tAlcoholCheck=0");
  // Mode 4 (card) keeps it; a disabled key is Expires=4 and Pri one up; AC 100 gives no Verify.
  auto card = Convert({cHeader, Key(5, "0", "0", "132", "-3", "777"), Key(6, "1", "14", "100", "x", "888")});
  // The keys come out in reverse, so key 6, given last, is at index 0 and key 5 at index 1.
  ASSERT_EQ(card->Users.size(), 2);
  // AC 132 is 128 plus 4, hence Verify=4. Level 0 of a disabled key becomes Pri=1. The password
  // "-3" is not plain digits and comes out empty.
  EXPECT_EQ(card->Users[1].Text, "USERINFO PIN=5\tGrp=1\tName=User5\tExpires=4\tPri=1\tStartDatetime=2024-02-01"
                                 "\tEndDatetime=2024-12-31\tVerify=4\tPasswd=\tCard=777\tTZ=0001000200000000\tAlcoholCheck=0");
  // AC 100 lies below 128 and carries no mode, so the Verify field is missing altogether and card
  // 888 is dropped. The password "x" comes out empty, while level 14 passes through unchanged as
  // Pri=14.
  EXPECT_EQ(card->Users[0].Text, "USERINFO PIN=6\tGrp=1\tName=User6\tExpires=1\tPri=14\tStartDatetime=2024-02-01"
                                 "\tEndDatetime=2024-12-31\tPasswd=\tCard=\tTZ=0001000200000000\tAlcoholCheck=0");
}

TEST_F(GatrixKeyConvert, ReverseOrderWindowsAndHashes) {
  // Quotes go, a trailing comma goes; A, B, C come out as C, B, A.
  auto keys = Convert({cHeader,
                       "\"" + Key(1, "1", "0", "129", "1", "1", cWindow2, QString(), QString(), "F1", "X1", "P1") + "\",",
                       Key(2, "1", "0", "144", "1", "1", cWindow3, cWindow2, QString(), "F2", "X2", "0"),
                       Key(3, "1", "0", "128", "1", "1", QString(), QString(), QString(), "", "X3", "P3")});
  ASSERT_TRUE(keys);
  EXPECT_EQ(LineTexts(keys->Users).size(), 3);
  EXPECT_TRUE(keys->Users[0].Text.startsWith("USERINFO PIN=3\t"));
  EXPECT_TRUE(keys->Users[2].Text.startsWith("USERINFO PIN=1\t"));
  // Key 3 comes first: its closed window is number 2; key 2 brings windows 3 and 4; key 1 reuses 4.
  EXPECT_TRUE(keys->Users[0].Text.contains("\tTZ=0001000200000000"));
  // The key's sh1 is the 09:00 window and its sh2 the 08:00 one; they are numbered in that order,
  // giving 0003 and then 0004.
  EXPECT_TRUE(keys->Users[1].Text.contains("\tTZ=0001000300040000"));
  EXPECT_TRUE(keys->Users[2].Text.contains("\tTZ=0001000400000000"));
  // Mode 0 needs every kind, 16 finger and face, 1 finger alone; "0" and empty hashes add nothing.
  EXPECT_EQ(LineTexts(keys->Fingers), QStringList({"2 F2", "1 F1"}));
  // Key 1 brings hash X1 but its mode 1 is finger only, so no face line is made for it. The lists
  // keep the reversed order of the users.
  EXPECT_EQ(LineTexts(keys->Faces), QStringList({"3 X3", "2 X2"}));
  EXPECT_EQ(LineTexts(keys->Palms), QStringList({"3 P3"}));
  EXPECT_EQ(keys->Fingers[0].Key, 2);
  // The full table of 50 windows is produced even though only four are in use here. Window number
  // n stands at index n - 1.
  ASSERT_EQ(keys->TimeZones.size(), 50);
  EXPECT_EQ(keys->TimeZones[0], "DATA UPDATE AccTimeZone UID=1\tSunStart=0000\tSunEnd=2359\tMonStart=0000\tMonEnd=2359"
                                "\tTuesStart=0000\tTuesEnd=2359\tWedStart=0000\tWedEnd=2359\tThursStart=0000\tThursEnd=2359"
                                "\tFriStart=0000\tFriEnd=2359\tSatStart=0000\tSatEnd=2359");
  EXPECT_EQ(keys->TimeZones[1], "DATA UPDATE AccTimeZone UID=2" + GXWeekWindow::DayFields(GXWeekWindow::cClosed));
  // The key's window starts with Monday but the terminal line starts with Sunday. The last eight
  // digits therefore move to the front, and Sunday's zeros come before Monday's 0800 and 1700.
  EXPECT_EQ(keys->TimeZones[3], "DATA UPDATE AccTimeZone UID=4\tSunStart=0000\tSunEnd=0000\tMonStart=0800\tMonEnd=1700"
                                "\tTuesStart=0800\tTuesEnd=1700\tWedStart=0800\tWedEnd=1700\tThursStart=0800\tThursEnd=1700"
                                "\tFriStart=0800\tFriEnd=1700\tSatStart=0000\tSatEnd=0000");
  // A number no key has claimed is written as the closed window, so the slot has a defined
  // content.
  EXPECT_EQ(keys->TimeZones[49], "DATA UPDATE AccTimeZone UID=50" + GXWeekWindow::DayFields(GXWeekWindow::cClosed));
}

// A key that needs a 51st window is left out with status 12; one whose name would split its
// terminal line too; the others are written.
TEST_F(GatrixKeyConvert, KeysLeftOut) {
  // A real terminal and session are needed here, unlike in the tests above, because the status of
  // a key left out is reported as an event of the session.
  TZKTecoPushDevice *d = SyncTerminal();
  TGatrixClientPtr s = Session("A");
  // Reading the queue drains it, so that the events checked below come from the conversion alone.
  EventTexts(*s);
  QStringList lines{cHeader};
  // 49 windows besides the all-day one fill the terminal; the key that brings the 50th new one
  // (number 51) goes.
  for (int i = 1; i <= 50; ++i) {
    QString w = QString("00002359").repeated(7);
    // Replacing Monday's start with 0001 to 0050 makes fifty different windows. Counting from 1
    // matters: a start of 0000 would be the all-day window, which already has number 1.
    w.replace(0, 4, QString("%1").arg(i, 4, 10, QLatin1Char('0')));
    // Numbers are given in reverse order of the lines. Key 150 gets window 2, key 149 window 3,
    // and so on to key 102 with window 50. Key 101 would need 51.
    lines << Key(100 + i, "1", "0", "129", "1", "1", w, QString(), QString(), "F");
  }
  QString tabName = Key(7);
  // The TAB separates fields in a terminal line, so this name would cut its own field in two.
  tabName.replace("User7", "Us\ter7");
  lines << tabName;
  int n = 0;
  auto keys = Convert(lines, &n, s.get(), d);
  // The count covers the keys left out as well: fifty with windows plus key 7.
  EXPECT_EQ(n, 51);
  // Keys 102 to 150 remain, which is 49. Key 7 is met first but must not use up a window number,
  // or key 102 would be pushed to 51 and only 48 would remain.
  ASSERT_EQ(keys->Users.size(), 49);
  // The finger hash of key 101 goes with its user line, so no template is asked for a user that
  // was not written.
  EXPECT_EQ(keys->Fingers.size(), 49);
  const QStringList events = EventTexts(*s);
  // Key 7 is reported before 101 because its line was the last one given.
  EXPECT_EQ(Statuses(events), (QList<QPair<int, int>>{{7, 12}, {101, 12}}));
  EXPECT_EQ(keys->TimeZones.size(), 50);
}

TEST_F(GatrixKeyConvert, WeekWindows) {
  // A valid window has all 56 digits. One character short fails, and so does the right length with
  // a TAB in the last place. The closed window is not accepted as a key's window either.
  EXPECT_TRUE(GXWeekWindow::IsValid(cWindow2));
  EXPECT_FALSE(GXWeekWindow::IsValid(GXWeekWindow::cClosed));
  EXPECT_FALSE(GXWeekWindow::IsValid(cWindow2.left(55)));
  EXPECT_FALSE(GXWeekWindow::IsValid(cWindow2.left(55) + "\t"));
  // Each value is padded to four digits: 800 becomes 0800 and 0 becomes 0000.
  EXPECT_EQ(GXWeekWindow::FromDayValues({"800", "1700", "0", "2359"}), "0800170000002359");
}

TEST_F(GatrixKeyConvert, DatesAndComparisons) {
  QString name, value;
  // ReplaceStruct writes the dashed form that terminal lines use, and ReplaceAlias goes the other
  // way. The field name decides, without regard to case, so eight digits under Name stay
  // untouched.
  TGXDBDateAliases::ReplaceStruct(nullptr, "StartDatetime", "20250131", name, value);
  EXPECT_EQ(value, "2025-01-31");
  TGXDBDateAliases::ReplaceStruct(nullptr, "startdatetime", "2025-01-31", name, value);
  EXPECT_EQ(value, "2025-01-31");
  TGXDBDateAliases::ReplaceStruct(nullptr, "Name", "20250131", name, value);
  EXPECT_EQ(value, "20250131");
  TGXDBDateAliases::ReplaceAlias(nullptr, "EndDatetime", "2025-01-31", name, value);
  EXPECT_EQ(value, "20250131");

  // Month and day are padded and a time of day is cut off, which lets differently written dates
  // compare as equal. A text without a day is returned as it came.
  EXPECT_EQ(NormalizeDate("2024-5-7"), "20240507");
  EXPECT_EQ(NormalizeDate("2024-05-07 10:00:00"), "20240507");
  EXPECT_EQ(NormalizeDate("20240507"), "20240507");
  EXPECT_EQ(NormalizeDate("2024-05"), "2024-05");

  // Name and Expires are not in the list, so a change in those alone does not cause a key to be
  // written again.
  EXPECT_EQ(ComparedFields("ZK-SF6P"), QStringList({"PIN", "Pri", "Passwd", "Card", "Grp", "TZ", "Verify", "StartDatetime",
                                                    "EndDatetime", "AlcoholCheck"}));
  EXPECT_FALSE(ComparedFields("ProFace").contains("AlcoholCheck"));

  // Name alone changed: unchanged; AlcoholCheck alone: changed on SF6P only.
  auto rows = [] {
    // These rows play the terminal's stored users. They are built anew for each model because
    // DropUnchangedKeys also removes rows.
    auto r = std::make_unique<TqvkCustomColumnList>();
    r->SetColumnSeparator('\t');
    r->SetNameValueSeparator('\t');
    r->SetCellNameValueSeparator('=');
    // The row differs from user 5 below only in form: Pin for PIN, an unpadded date, a time after
    // the end date and no Passwd cell where the line has an empty one. None of these may count as
    // a change.
    r->Add("Pin=5\tName=Old\tPri=0\tCard=\tGrp=1\tTZ=0001000200000000\tVerify=1\tStartDatetime=2024-2-1\t"
           "EndDatetime=2024-12-31 00:00:00\tAlcoholCheck=1");
    r->Add("Pin=6\tName=B\tPri=0\tGrp=1\tTZ=0001000200000000\tVerify=4\tStartDatetime=2024-02-01\tEndDatetime=2024-12-31");
    return r;
  };
  for (const char *model : {"ProFace", "SF6P"}) {
    // User 5 differs from its row in Name, Expires and AlcoholCheck, and only the last is ever
    // compared. User 6 differs in Verify, 5 against 4, so it stays on both models.
    TGXKeyLines users{{5, "USERINFO PIN=5\tGrp=1\tName=New\tExpires=4\tPri=0\tStartDatetime=2024-02-01\tEndDatetime=2024-12-31"
                          "\tVerify=1\tPasswd=\tCard=\tTZ=0001000200000000\tAlcoholCheck=0"},
                      {6, "USERINFO PIN=6\tGrp=1\tName=B\tPri=0\tStartDatetime=2024-02-01\tEndDatetime=2024-12-31\tVerify=5"
                          "\tPasswd=\tCard=\tTZ=0001000200000000"}};
    auto r = rows();
    TGXKeyList written;
    DropUnchangedKeys(users, *r, ComparedFields(model), &written);
    if (QString(model) == "SF6P") {
      EXPECT_EQ(users.size(), 2) << model;
      EXPECT_TRUE(written.IsEmpty());
    } else {
      ASSERT_EQ(users.size(), 1) << model;
      EXPECT_EQ(users[0].Key, 6);
      // An unchanged key counts as written, since the terminal already holds it.
      EXPECT_EQ(written.Items(), QStringList({"5"}));
      EXPECT_EQ(r->Count(), 1);
    }
  }
}

TEST_F(GatrixKeyConvert, TemplateHashesAndFailedKeys) {
  // The hash in the line is unsigned while the row may hold it signed, so both are compared as 32
  // bits: 4294967295 equals -1. Key 6 stays because 10 differs from 11, and "abc" counts as 0 and
  // matches key 7's row.
  TGXKeyLines kind{{5, "5 4294967295"}, {6, "6 10"}, {7, "7 abc"}};
  TqvkCustomColumnList rows;
  rows.SetColumnSeparator('\t');
  rows.SetNameValueSeparator('\t');
  rows.SetCellNameValueSeparator('=');
  rows.Add("Pin=5\tHash=-1");  // the same 32 bits, signed
  rows.Add("Pin=6\tHash=11");
  rows.Add("Pin=7\tHash=0");   // not a number reads as 0
  DropUnchangedTemplates(kind, rows);
  ASSERT_EQ(kind.size(), 1);
  EXPECT_EQ(kind[0].Key, 6);
  EXPECT_EQ(rows.Count(), 1);

  TGXKeyList failed;
  failed.Add("6");
  // An entry that is not a number matches no key and must not disturb the removal of key 6.
  failed.Add("x");
  TGXKeyLines two{{6, "6 1"}, {8, "8 2"}};
  DropFailedKeys(failed, two);
  ASSERT_EQ(two.size(), 1);
  EXPECT_EQ(two[0].Key, 8);

  TGXKeyList a, b, c;
  for (const char *k : {"1", "2", "3"}) a.Add(k);
  b.Add("3");
  c.Add("2");
  c.Add("3");
  // The IDs in the third list leave the first and join the second, and the third is emptied. ID 3
  // is already in the second list and is not added twice.
  MoveIDs(a, b, c);
  EXPECT_EQ(a.Items(), QStringList({"1"}));
  EXPECT_EQ(b.Items(), QStringList({"3", "2"}));
  EXPECT_TRUE(c.IsEmpty());

  QString text;
  TGXKeyList written, none;
  // The first list holds the failed keys, the second the written ones. With both empty there is no
  // outcome to report, hence -1; with no failures the result is 0 and the text stays empty.
  EXPECT_EQ(SyncResultList(none, none, text), -1);
  for (int i = 1; i <= 10; ++i) written.Add(QString::number(i));
  EXPECT_EQ(SyncResultList(none, written, text), 0);
  EXPECT_EQ(text, "");
  TGXKeyList two2;
  two2.Add("11");
  two2.Add("12");
  // With 2 failed and 10 written the result is 2 and the text lists the failed keys. Swapped, the
  // result is 1 and the text lists the written ones. In both cases the shorter list is the one
  // sent.
  EXPECT_EQ(SyncResultList(two2, written, text), 2);
  EXPECT_EQ(text, "[11,12]");
  EXPECT_EQ(SyncResultList(written, two2, text), 1);
  EXPECT_EQ(text, "[11,12]");
}
