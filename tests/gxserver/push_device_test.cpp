/*
 * Checks how the list of terminals registers, finds, stores and reloads its rows, and how a single
 * terminal reports its state. Terminals enter through Register, which hands back the device held
 * by the list, and the tests then read either that device or the Devices table of the master
 * database. Resetting FList makes the next List() call build the list again from what was stored,
 * so a test must call UpdateDB before it. Time is moved by hand on the test clock, so expected
 * times are exact.
 */
#include "push_fixture.h"

#include <QFileInfo>

#include "qvkHash.h"
#include "uGXZKTecoPushSDKSQLite.h"

using PushDeviceList = PushFixture;

namespace {
// Counts what is really in the master database, not what the list holds in memory; -1 means the
// query gave no row. Clearing the separator makes the answer a bare number instead of name=value,
// which toInt could not read.
int StoredRows(TZKTecoPushDeviceList &aList) {
  TStringList n;
  n.SetNameValueSeparator(QChar());
  aList.DB()->Query("SELECT COUNT(*) FROM Devices", &n);
  return n.Count() ? n.Get(0).toInt() : -1;
}
} // namespace

TEST_F(PushDeviceList, FindsTheExactSerialNumberAnyCase) {
  // ABCD goes in first, at index 0, so a lookup that matched by prefix would stop there instead of
  // at ABC, index 1.
  ASSERT_TRUE(Register("ABCD", "att"));
  TZKTecoPushDevice *abc = Register("ABC", "att");
  ASSERT_TRUE(abc);
  int index = -1;
  TZKTecoPushDevice *found = nullptr;
  // Without this step the registration time could pass for the time of the lookup, which is
  // expected to stamp LastRequest.
  FClock->AdvanceMs(5000);
  ASSERT_TRUE(List().CheckInList("abc", index, found));
  EXPECT_EQ(found, abc);
  EXPECT_EQ(index, 1);
  EXPECT_DOUBLE_EQ(found->LastRequest(), Now());
  EXPECT_FALSE(List().CheckInList("AB"));
}

TEST_F(PushDeviceList, RegistrationNormalisesTheRow) {
  TZKTecoPushDevice *d = Register("abc", "ACC", "Gate");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->SerialNumber(), "ABC");
  EXPECT_EQ(d->Model(), "Gate");
  EXPECT_EQ(d->DeviceType(), 2);
  // The kind given as "ACC" is also held in the row as its number.
  EXPECT_EQ(List().GetCellNameValue(0, "DeviceType"), "2");
  EXPECT_TRUE(d->Enabled());
  EXPECT_EQ(d->DeviceID(), 0) << "a row that names no terminal number is terminal 0";
  // The same serial number again updates the same row.
  EXPECT_EQ(Register("ABC", "acc", "Door")->Model(), "Door");
  EXPECT_EQ(List().Count(), 1);
}

TEST_F(PushDeviceList, StoredTerminalsComeBackWithTheirKindAndDatabase) {
  ASSERT_TRUE(Register("A1", "att"));
  ASSERT_TRUE(Register("C1", "acc"));
  // Registration alone writes nothing to Devices, so the rows must be stored before the list is
  // dropped.
  List().UpdateDB(-1);
  FList.reset();
  ASSERT_EQ(List().Count(), 2);
  int i = -1;
  TZKTecoPushDevice *a = nullptr, *c = nullptr;
  ASSERT_TRUE(List().CheckInList("A1", i, a));
  ASSERT_TRUE(List().CheckInList("C1", i, c));
  EXPECT_EQ(a->DeviceType(), 1);
  EXPECT_EQ(c->DeviceType(), 2);
  EXPECT_TRUE(QFileInfo::exists(GetDevicesFolder() + "A1.db"));
  EXPECT_TRUE(QFileInfo::exists(GetDevicesFolder() + "C1.db"));
  EXPECT_EQ(a->Model(), "X");
}

// The list's data handler reaches every terminal: one registered after it is set, and one loaded
// at start whose exchanger is made only when it is first needed.
TEST_F(PushDeviceList, TheDataHandlerReachesTerminalsMadeAfterItAndLoadedOnes) {
  ASSERT_TRUE(Register("A1", "att"));
  List().UpdateDB(-1);
  FList.reset();
  ASSERT_TRUE(List().Deferred("A1"));
  QStringList seen;
  List().SetOnData([&](TZKTecoPushDevice *d, TqvkCustomStrings *aRows) {
    seen << d->SerialNumber() + ":" + QString::number(aRows ? aRows->Count() : -1);
  });
  TZKTecoPushDevice *b = Register("B1", "att");
  int i = -1;
  TZKTecoPushDevice *a = nullptr;
  ASSERT_TRUE(List().CheckInList("A1", i, a));
  EXPECT_TRUE(a->OnData());
  EXPECT_TRUE(List().Deferred("A1")) << "asking for the handler makes no exchanger";
  for (TZKTecoPushDevice *d : {a, b}) {
    ASSERT_TRUE(d->Exchanger());
    // Commands already queued are cleared first, so the poll hands out "g" and the reply with ID=g
    // finds it waiting.
    d->CommandList()->Clear();
    d->SetConnected(true);
    d->AddCommand("g", "GET OPTIONS VOLUME");
    d->Exchanger()->PollAnswer();
    d->Exchanger()->ProcessCommandReply("ID=g&Return=0&CMD=GET OPTIONS\nVOLUME=3");
  }
  EXPECT_EQ(seen, QStringList({"A1:1", "B1:1"}));
}

TEST_F(PushDeviceList, SerialNumbersThatAreNoPlainNameGetNoDatabase) {
  for (const char *sn : {"../evil", "a/b", "A B", "x.db", "ПРИБОР"}) {
    // Registration itself succeeds for such a name; the terminal just stays without kind or
    // database and refuses commands.
    TZKTecoPushDevice *d = Register(sn, "att");
    ASSERT_TRUE(d) << sn;
    EXPECT_EQ(d->DeviceType(), 0) << sn;
    EXPECT_FALSE(d->DB()) << sn;
    EXPECT_FALSE(d->AddCommand("1", "INFO")) << sn;
  }
  EXPECT_FALSE(QFileInfo::exists(FDir.path() + "/DevConf/gxserver/evil.db"));
  EXPECT_TRUE(IsValidSerialNumber("CJDE-20_19"));
  EXPECT_FALSE(IsValidSerialNumber(QString(65, 'A')));
  EXPECT_TRUE(IsValidSerialNumber(QString(64, 'A')));
  EXPECT_FALSE(IsValidSerialNumber(""));
  // Letters, digits, '-' and '_' only: each end of each range, and the characters just outside.
  for (const char *sn : {"AZ", "az", "09", "a-z_0"}) EXPECT_TRUE(IsValidSerialNumber(sn)) << sn;
  for (const char *sn : {"A@", "A[", "A`", "A{", "A/", "A:", "A+", "A\t"}) EXPECT_FALSE(IsValidSerialNumber(sn)) << sn;
}

TEST_F(PushDeviceList, RowsWithoutSerialNumberAreRefused) {
  TqvkCustomStrings lines;
  EXPECT_EQ(List().UpdateFromStrings(&lines), -1);
  lines.Add("~DeviceName=X");
  EXPECT_EQ(List().UpdateFromStrings(&lines), -1);
  EXPECT_EQ(List().UpdateFromStrings(nullptr), -1);
  EXPECT_EQ(List().Count(), 0);
}

TEST_F(PushDeviceList, EnabledWritesOnlyOnChange) {
  TZKTecoPushDevice *d = Register("A1", "att");
  d->SetEnabled(true);
  // A registered terminal is already enabled, so setting true is no change and the table stays
  // empty.
  EXPECT_EQ(StoredRows(List()), 0);
  d->SetEnabled(false);
  EXPECT_EQ(StoredRows(List()), 1);
  EXPECT_EQ(d->GetRowValue("gxsrvEnabled"), "0");
}

TEST_F(PushDeviceList, EnrolmentKeepsTheTerminalActiveFor600Seconds) {
  // The enrolment's time counts on the server clock's monotonic reading.
  TTestServerClock &clock = ServerClock();
  TZKTecoPushDevice *d = Register("A1", "att");
  d->Touch();
  clock.AdvanceMs(1000);
  d->EnrollStart();
  const TDateTime start = clock.WallNow();
  clock.AdvanceMs(599000);
  EXPECT_DOUBLE_EQ(d->LastRequest(), clock.WallNow());
  EXPECT_EQ(d->SilentMs(), 0);
  EXPECT_TRUE(d->EnrollActive());
  clock.AdvanceMs(2000);
  // At 601 s after EnrollStart the 600 are over, and LastRequest falls back to the moment the
  // enrolment began.
  EXPECT_DOUBLE_EQ(d->LastRequest(), start);
  EXPECT_FALSE(d->EnrollActive());
  // Counted from Touch, not from EnrollStart: 1000 + 599000 + 2000 = 602000.
  EXPECT_EQ(d->SilentMs(), 602000) << "the enrolment over, silence counts from the last request";
}

TEST_F(PushDeviceList, UpdateDBStoresTheNewTokenAfterARename) {
  TZKTecoPushDevice *d = Register("A1", "att", "Gate");
  List().UpdateDB(d->SelfIndex());
  EXPECT_EQ(d->Token(), qint32(TqvkHash::CRC32(QStringLiteral("A1\tGate"))));
  d->SetModel("Door");
  // The token is a checksum over serial number, TAB and model, so it has to follow the new model
  // when the row is stored.
  d->UpdateMasterDB();
  EXPECT_EQ(d->Token(), qint32(TqvkHash::CRC32(QStringLiteral("A1\tDoor"))));
}

TEST_F(PushDeviceList, StatusEventOnChangeOnly) {
  TZKTecoPushDevice *d = Register("A1", "att");
  QList<bool> seen;
  List().SetOnStatus([&](TZKTecoPushDevice *s, bool c) {
    EXPECT_EQ(s, d);
    seen << c;
  });
  d->SetConnected(true);
  // Repeating the same state must raise no event, hence two entries for three calls.
  d->SetConnected(true);
  d->SetConnected(false);
  EXPECT_EQ(seen, QList<bool>({true, false}));
}
