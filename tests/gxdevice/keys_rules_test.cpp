// The driver's key, window and administrator rules over a terminal held in memory, for what the
// push route cannot show: the standalone route's column-by-column user table, the vendor's
// per-item calls of F8, F18 and MA300, and terminals that refuse a step.
#include <QCoreApplication>

#include <functional>

#include <gtest/gtest.h>

#include "ZKTecoDeviceUnt_Keys.h"
#include "ZKTecoDeviceUnt_Models.h"
#include "gxdevice_fixture.h"
#include "memory_transport.h"
#include "uZKKeyImport.h"
#include "uZKKeyWriter.h"
#include "zkem_fixture.h"
#include "qvkClock.h"

namespace {

class KeyRules : public ::testing::Test {
protected:
  void SetUp() override { EnsureCoreApp(); }

  // A connected device of model T over the memory terminal, with a cache in the test's folder.
  template <class T> std::unique_ptr<T> Connected() {
    auto d = std::make_unique<T>();
    Routed(*d, Route, PushRoute);
    d->SetClock(FClock);
    d->SetDeviceID(1);
    d->KeysCash()->SetFilePath(FDir.path() + QString("/%1.km").arg(++FCaches));
    EXPECT_TRUE(d->Connect(false, true));
    d->SheduleCash()->InitShedules();
    TMemoryRoute::Of(*d)->Calls.clear();
    return d;
  }

  // The face terminals are made for the push route, the others for the standalone one.
  // The devices' clock: their fixed pauses take no time, their dates are fixed.
  TqvkManualClock FClock{EncodeDateTime(2026, 3, 16, 10, 0, 0, 0)};
  TMemoryRoute Route;
  TMemoryRoute PushRoute{true};
  QTemporaryDir FDir;
  int FCaches = 0;
};

} // namespace

// =================================================================================================
// Windows

TEST_F(KeyRules, WindowFormsAndRows) {
  const QString workdays = QString("08001700").repeated(5) + QString("00000000").repeated(2);
  EXPECT_EQ(TZKDevice::ToTerminalWindow(workdays), "00000000" + QString("08001700").repeated(5) + "00000000");
  EXPECT_EQ(TZKDevice::FromTerminalWindow(TZKDevice::ToTerminalWindow(workdays)), workdays);
  EXPECT_EQ(TZKDevice::TimeZoneRow(1, AlwaysWeekMask()),
            "ID=1\tSunStart=0\tSunEnd=2359\tMonStart=0\tMonEnd=2359\tTuesStart=0\tTuesEnd=2359\tWedStart=0\tWedEnd=2359"
            "\tThursStart=0\tThursEnd=2359\tFriStart=0\tFriEnd=2359\tSatStart=0\tSatEnd=2359");
  EXPECT_EQ(TZKDevice::TimeZoneRow(3, workdays).section('\t', 0, 4), "ID=3\tSunStart=0\tSunEnd=0\tMonStart=800\tMonEnd=1700");
}

TEST_F(KeyRules, TheWindowTableIsReadByTheRowsWindowNumbers) {
  auto d = Connected<TZKDeviceSF10>();
  TMemoryTransport *t = TMemoryRoute::Of(*d);
  t->Counts["acctimezone|*"] = 2;
  // The terminal lists only the windows it has: window 3 is the first row.
  t->Tables["acctimezone|*|*"] = "ID,SunStart,SunEnd,MonStart,MonEnd,TuesStart,TuesEnd,WedStart,WedEnd,ThursStart,"
                                 "ThursEnd,FriStart,FriEnd,SatStart,SatEnd\r\n"
                                 "3,0,0,800,1700,800,1700,800,1700,800,1700,800,1700,0,0\r\n"
                                 "5,0,2359,0,2359,0,2359,0,2359,0,2359,0,2359,0,2359";
  d->ReadShedules();
  const TStringList *lines = d->SheduleCash()->Shedules();
  EXPECT_EQ(lines->Get(3), QString("08001700").repeated(5) + QString("00000000").repeated(2) + "=Окно 3");
  EXPECT_EQ(lines->Get(5), AlwaysWeekMask() + "=Всегда");
  EXPECT_EQ(lines->Get(1), AlwaysWeekMask() + "=Всегда");
  EXPECT_EQ(lines->Get(2), DenyWeekMask() + "=Запрет");
}

TEST_F(KeyRules, TheVendorsWindowsGoOneByOne) {
  auto d = Connected<TZKDeviceF18>();
  TMemoryTransport *t = TMemoryRoute::Of(*d);
  const QString workdays = QString("08001700").repeated(5) + QString("00000000").repeated(2);
  for (int n = 1; n <= 50; ++n) t->TimeZones[n] = TZKDevice::ToTerminalWindow(n == 6 ? workdays : DenyWeekMask());
  d->ReadShedules();
  EXPECT_EQ(d->SheduleCash()->Shedules()->Get(6), workdays + "=Окно 6");
  d->SheduleCash()->SaveShedule(7, workdays, "x", false);
  ASSERT_TRUE(d->WriteShedules());
  EXPECT_EQ(t->CallCount("SetTZInfo"), 50);
  EXPECT_EQ(t->TimeZones[7], TZKDevice::ToTerminalWindow(workdays));
  // One refused window fails the whole write.
  t->Refuse << "SetTZInfo";
  EXPECT_FALSE(d->WriteShedules());
}

TEST_F(KeyRules, AWindowTheTerminalRefusesStaysOutOfTheTable) {
  auto d = Connected<TZKDeviceSF10T>();
  TMemoryTransport *t = TMemoryRoute::Of(*d);
  t->Refuse << "SetTZInfo";
  TZKKey2 k;
  k.SetID(5);
  k.SetAC(131);
  k.SetPassw("12");
  const QString mask = QString("09001000").repeated(7);
  k.SetShedule(0, mask);
  EXPECT_FALSE(d->WriteKey(&k));
  EXPECT_EQ(d->SheduleCash()->GetSheduleIndex(mask), -1);
  EXPECT_EQ(d->SheduleCash()->GetFirstFreeSheduleIndex(), 2);
  EXPECT_FALSE(d->KeysCash()->Contains(5));
  EXPECT_EQ(t->CallCount("SetUserTZStr"), 0);
}

TEST_F(KeyRules, WindowAssignmentTexts) {
  auto d = Connected<TZKDeviceSF10>();
  TMemoryTransport *t = TMemoryRoute::Of(*d);
  const QString shift = QString("06001400").repeated(7);
  d->SheduleCash()->SaveShedule(7, shift, "x", false);
  TZKKey2 k;
  k.SetID(9);
  EXPECT_EQ(d->WriteKeyShedule(&k, {1, 7, 0}, false), 2);
  EXPECT_EQ(k.GetShedule(1), shift);
  EXPECT_EQ(d->WriteKeyShedule(&k, {1, 7, 0}, true), 1);
  EXPECT_EQ(t->UserWindows, "1:7");
  EXPECT_EQ(d->WriteKeyShedule(&k, {1, 0, 60}, true), 1);
  EXPECT_EQ(t->UserWindows, "1");
  t->Refuse << "SetUserTZStr";
  EXPECT_EQ(d->WriteKeyShedule(&k, {1, 0, 0}, true), 0);

  // Window texts read into slots: a leading ":" and numbers out of the table.
  d->SetKeyShedulesFromText(&k, ":7");
  EXPECT_EQ(k.GetShedule(0), shift);
  d->SetKeyShedulesFromText(&k, "60");
  EXPECT_EQ(k.GetShedule(0), DenyWeekMask());
  // No window at all: the user keeps its group's windows on the terminal, which is no denial.
  d->SetKeyShedulesFromText(&k, "");
  EXPECT_EQ(k.GetShedule(0), GroupWeekMask());
}

// =================================================================================================
// Keys

TEST_F(KeyRules, AnMA300KeyWithAPasswordIsNotWritten) {
  auto d = Connected<TZKDeviceMA300>();
  TZKKey2 k;
  k.SetID(3);
  k.SetAC(131);
  k.SetPassw("1234");
  EXPECT_FALSE(d->WriteKey(&k));
  EXPECT_EQ(TMemoryRoute::Of(*d)->CallCount("SetUserInfo"), 0);
  EXPECT_FALSE(d->KeysCash()->Contains(3));
}

TEST_F(KeyRules, ValidityTextsAndLimits) {
  auto d = Connected<TZKDevicePA10>();
  TMemoryTransport *t = TMemoryRoute::Of(*d);
  TDateTime a = 0, b = 0;
  TryEncodeDate(2024, 3, 5, a);
  TryEncodeDate(2025, 11, 20, b);
  EXPECT_TRUE(TZKKeyWriter(d->KeysHost()).WriteUserValidDateNew("8", 1, 0, a, b));
  EXPECT_TRUE(t->Calls.contains("SetUserValidDateNew(8,1,0,2024-3-5 0:0:0,2025-11-20 23:59:59)"));
  EXPECT_TRUE(TZKKeyWriter(d->KeysHost()).WriteUserValidDateNew("8", 3, 1000, a, b));
  EXPECT_TRUE(t->Calls.contains("SetUserValidDateNew(8,3,1000,2024-3-5 0:0:0,2025-11-20 23:59:59)"));
  t->Calls.clear();
  EXPECT_FALSE(TZKKeyWriter(d->KeysHost()).WriteUserValidDateNew("8", 4, 0, a, b));
  EXPECT_FALSE(TZKKeyWriter(d->KeysHost()).WriteUserValidDateNew("8", -1, 0, a, b));
  EXPECT_FALSE(TZKKeyWriter(d->KeysHost()).WriteUserValidDateNew("8", 2, 1001, a, b));
  EXPECT_FALSE(TZKKeyWriter(d->KeysHost()).WriteUserValidDateNew("8", 2, -1, a, b));
  EXPECT_TRUE(t->Calls.isEmpty());
  EXPECT_TRUE(TZKKeyWriter(d->KeysHost()).WriteUserValidDate(8, a, b));
  EXPECT_TRUE(t->Calls.contains("SetUserValidDate(8,2024-3-5,2025-11-20)"));
}

TEST_F(KeyRules, CompatibilityOfGroupTypes) {
  TZKDeviceSF10 d;
  Routed(d, Route, PushRoute);
  TZKKey2 k;
  for (auto [type, ok] : std::vector<std::pair<int, bool>>{{0, true}, {16, false}, {0x1000, false}, {0x100010, false},
                                                            {0x110000, true}, {15, true}, {0x0F11, true}}) {
    k.SetGType(type);
    EXPECT_EQ(d.CheckCompatibilityKeyAndDevice(&k), ok) << type;
  }
  EXPECT_FALSE(d.CheckCompatibilityKeyAndDevice(nullptr));
}

TEST_F(KeyRules, F22JoinsTheColumnsOfItsUserTableByUserNumber) {
  auto d = Connected<TZKDeviceF22>();
  TMemoryTransport *t = TMemoryRoute::Of(*d);
  // One request per column beside Pin; the terminal lists the users in another order each time,
  // and leaves one out of a column.
  t->Tables["user|Pin\tName|Pri<2"] = "Pin,Name\r\n1,QQ==\r\n2,Qg==\r\n3,Qw==";
  t->Tables["user|Pin\tPassword|Pri<2"] = "Pin,Password\r\n3,33\r\n1,11\r\n2,22";
  t->Tables["user|Pin\tCardNo|Pri<2"] = "Pin,CardNo\r\n2,200\r\n3,300";
  for (const char *col : {"Pri", "verified", "StartDatetime", "EndDatetime", "Timezone1", "Timezone2", "Timezone3"})
    t->Tables[QString("user|Pin\t%1|Pri<2").arg(col)] = QString("Pin,%1\r\n1,0\r\n2,0\r\n3,0").arg(col);
  QStringList lines;
  ASSERT_TRUE(d->ReadUserTable("Pri<2", 3, lines));
  ASSERT_EQ(lines.size(), 4);
  EXPECT_EQ(lines[0], "Pin,Name,Password,CardNo,Pri,verified,StartDatetime,EndDatetime,Timezone1,Timezone2,Timezone3");
  EXPECT_EQ(lines[1], "1,QQ==,11,,0,0,0,0,0,0,0");
  EXPECT_EQ(lines[2], "2,Qg==,22,200,0,0,0,0,0,0,0");
  EXPECT_EQ(lines[3], "3,Qw==,33,300,0,0,0,0,0,0,0");
  // A column that cannot be read ends the read.
  t->Refuse << "SSR_GetDeviceData";
  EXPECT_FALSE(d->ReadUserTable("Pri<2", 3, lines));
}

TEST_F(KeyRules, TheUserByUserReaderEndsAfterTheCount) {
  auto d = Connected<TZKDeviceF18>();
  TMemoryTransport *t = TMemoryRoute::Of(*d);
  t->Statuses[2] = 3;
  t->EndlessUsers = true;
  EXPECT_TRUE(d->UpdateKeyListBW(false));
  EXPECT_EQ(t->CallCount("SSR_GetAllUserInfo"), 3);
  EXPECT_EQ(d->KeysCash()->Count(), 0);

  // Real users: the count bounds the walk, the temporary and the administrator users stay out.
  t->EndlessUsers = false;
  t->Statuses[2] = 4;
  t->AllUsers = {{"5", "Five", "", 0, true}, {"2147483647", "temp", "", 0, false}, {"6", "Admin", "", 14, true},
                 {"7", "Seven", "77", 0, false}, {"8", "Eight", "", 0, true}};
  t->Calls.clear();
  EXPECT_TRUE(d->UpdateKeyListBW(false));
  EXPECT_EQ(t->CallCount("SSR_GetAllUserInfo"), 4);
  EXPECT_EQ(d->KeysCash()->Items(), QList<int>({5, 7}));
  std::unique_ptr<TBIOKey> seven = d->KeysCash()->GetValue(7);
  ASSERT_TRUE(seven);
  EXPECT_FALSE(seven->EnabledBool());
  EXPECT_EQ(seven->Passw(), "77");
}

// A count the terminal could not give is no count of 0: the key list is not said to match an empty
// cache, a read of the keys leaves the cache as it was and says it failed, and an export is not
// read without the fingers whose count could not be read.
TEST_F(KeyRules, ACountThatCouldNotBeReadIsNoEmptyTerminal) {
  {
    SCOPED_TRACE("the list said to match");
    for (const bool tft : {false, true}) {
      std::unique_ptr<TZKDevice> d;
      if (tft)
        d = Connected<TZKDeviceSF10>();
      else
        d = Connected<TZKDeviceF18>();
      TMemoryTransport *t = TMemoryRoute::Of(*d);
      // (An F18 that is no TFT terminal counts by the vendor's status codes.)
      t->TFT = tft;
      const TLoadDeviceCache empty = d->KeysCash()->LoadBIOKeysCash();
      EXPECT_TRUE(d->KeysMatchCash(empty)) << tft;
      t->RefusedStatuses = {2};
      EXPECT_EQ(d->DeviceStatus(2), -1);
      EXPECT_FALSE(d->KeysMatchCash(empty)) << tft;
      t->RefusedStatuses = {3};
      if (!tft) EXPECT_FALSE(d->KeysMatchCash(empty));
    }
  }
  auto d = Connected<TZKDeviceF18>();
  TMemoryTransport *t = TMemoryRoute::Of(*d);
  t->Statuses[2] = 1;
  t->Statuses[3] = 1;
  t->AllUsers = {{"5", "Five", "", 0, true}};
  TZKKey2 k;
  k.SetID(3);
  d->KeysCash()->SetValue(3, &k);
  std::vector<int> reports;
  d->OnProgress = [&reports](int, int, int aAction, bool, const QStringList &) { reports.push_back(aAction); };
  {
    SCOPED_TRACE("the keys read");
    t->RefusedStatuses = {2};
    d->ReadKeys(false);
    EXPECT_EQ(d->KeysCash()->Items(), QList<int>{3});
    EXPECT_EQ(reports, std::vector<int>{18});
  }
  {
    SCOPED_TRACE("an export without its fingers");
    t->RefusedStatuses = {3};
    reports.clear();
    QString text;
    EXPECT_FALSE(d->ReadConfigText(text));
    EXPECT_EQ(d->KeysCash()->Items(), QList<int>{3});
    d->ReadKeys(true);
    EXPECT_EQ(d->KeysCash()->Items(), QList<int>{3});
    EXPECT_EQ(reports, std::vector<int>{17});
    // Read whole, the terminal's users replace the cache's.
    t->RefusedStatuses.clear();
    t->Statuses[3] = 0;
    d->ReadKeys(true);
    EXPECT_EQ(d->KeysCash()->Items(), QList<int>{5});
  }
}

TEST_F(KeyRules, DeleteKeyOnDeviceKeepsTheKeyWhenTheTerminalRefused) {
  auto d = Connected<TZKDeviceSF10>();
  TMemoryTransport *t = TMemoryRoute::Of(*d);
  TZKKey2 k;
  k.SetID(12);
  d->KeysCash()->SetValue(12, &k);
  t->Refuse << "SSR_DeleteEnrollData" << "DeleteUserInfoEx";
  EXPECT_FALSE(d->DeleteKey(12));
  EXPECT_TRUE(d->KeysCash()->Contains(12));
  // Either whole-user delete is enough.
  t->Refuse = QStringList{"DeleteUserInfoEx"};
  EXPECT_TRUE(d->DeleteKey(12));
  EXPECT_FALSE(d->KeysCash()->Contains(12));
  // The terminal is enabled again afterwards.
  EXPECT_EQ(t->Calls.last(), "EnableDevice(1)");
}

TEST_F(KeyRules, BlockKeyKeepsEveryWindowAndReportsTheBlock) {
  auto d = Connected<TZKDeviceSF10>();
  TMemoryTransport *t = TMemoryRoute::Of(*d);
  TZKKey2 k;
  k.SetID(4);
  k.SetAC(131);
  for (const char *windows : {":3", "2:7", "5"}) {
    t->UserWindows = windows;
    t->Calls.clear();
    EXPECT_TRUE(d->BlockKey(&k, true)) << windows;
    const QString kept = QString(windows).remove(QRegularExpression("^:"));
    EXPECT_TRUE(t->Calls.contains(QString("SetUserTZStr(4,%1)").arg(kept))) << windows;
    EXPECT_EQ(t->UserWindows, kept);
  }
  EXPECT_FALSE(k.EnabledBool());
  // The block itself decides: a refused window write-back does not hide it, a refused user write
  // is a failure.
  t->Refuse << "SetUserTZStr";
  EXPECT_TRUE(d->BlockKey(&k, false));
  t->Refuse = QStringList{"SSR_SetUserInfo"};
  EXPECT_FALSE(d->BlockKey(&k, true));
}

TEST_F(KeyRules, ClearingADirectTFTTerminalKeepsItsAdministrators) {
  auto d = Connected<TZKDeviceSB101TC>();
  TMemoryTransport *t = TMemoryRoute::Of(*d);
  t->Counts["user|Pri=14"] = 1;
  t->Tables["user|*|Pri=14"] = "Pin,Name,Pri\r\n77,QQ==,14";
  ASSERT_TRUE(d->ClearKeysOnDevice(false));
  EXPECT_EQ(t->Written["user"], "Pin=77\tName=QQ==\tPri=14");
  EXPECT_TRUE(t->Calls.contains("ClearData(5)"));
  // Administrators that cannot be read are not risked: nothing is cleared.
  t->Calls.clear();
  t->Tables.clear();
  EXPECT_FALSE(d->ClearKeysOnDevice(true));
  EXPECT_EQ(t->CallCount("ClearKeeperData"), 0);
  EXPECT_EQ(t->CallCount("ClearData"), 0);
  // Full reset: the standard windows go to the terminal.
  t->Counts.clear();
  d->SheduleCash()->SaveShedule(4, QString("01000200").repeated(7), "x", false);
  ASSERT_TRUE(d->ClearKeysOnDevice(true));
  EXPECT_EQ(d->SheduleCash()->GetSheduleIndex(QString("01000200").repeated(7)), -1);
  EXPECT_TRUE(t->Written.count("acctimezone"));
}

TEST_F(KeyRules, BulkWritesOfTheVendorModels) {
  // The standalone route gets a new terminal control after the write: the calls of all of them.
  QStringList calls;
  QStringList refuse{"SetStrCardNumber"};
  Route.Setup([&](TMemoryTransport &t) {
    t.Log = &calls;
    t.Refuse = refuse;
  });
  auto d = Connected<TZKDeviceF18>();
  TBIOKeyList *cache = d->KeysCash();
  auto add = [&](int aID, quint8 aAC, const QString &aCard) {
    TZKKey2 k;
    k.SetID(aID);
    k.SetAC(aAC);
    k.SetPassw("1");
    k.SetCodeCard(aCard);
    k.SetFinger(QString("F").repeated(120));
    k.SetShedule(0, AlwaysWeekMask());
    cache->SetValue(aID, &k);
    cache->SetStatus(aID, 1);
  };
  add(1, 129, "");
  add(2, 132, "555");
  add(3, 143, ""); // face only: not for these models
  calls.clear();
  EXPECT_FALSE(d->WriteAllKeys());
  // The card key failed and was removed; the finger key went in the batch and got its window.
  EXPECT_TRUE(calls.contains("DeleteUserInfoEx(2)"));
  EXPECT_TRUE(calls.contains("BeginBatchUpdate(1)"));
  EXPECT_TRUE(calls.contains("BatchUpdate"));
  EXPECT_TRUE(calls.contains("SetUserTZStr(1,1)"));
  EXPECT_FALSE(calls.contains("SetUserTZStr(2,1)"));
  EXPECT_FALSE(calls.contains("SetUserTZStr(3,1)"));
  EXPECT_FALSE(d->Busy());
  refuse.clear();
  TMemoryRoute::Of(*d)->Refuse.clear();
  calls.clear();
  EXPECT_TRUE(d->WriteAllKeys());
  EXPECT_TRUE(calls.contains("SetStrCardNumber(555)"));
  EXPECT_TRUE(calls.contains("SetUserTZStr(2,1)"));
}

// =================================================================================================
// Administrators

TEST_F(KeyRules, PermissionTablesOfTheTFTModels) {
  auto sb = Connected<TZKDeviceSB101TC>();
  TMemoryTransport *t = TMemoryRoute::Of(*sb);
  ASSERT_TRUE(sb->AdminChahgePass("2468"));
  EXPECT_EQ(t->Written["app_permission"].count("\r\n"), 5);
  EXPECT_EQ(t->Written["func_permission"].count("\r\n"), 20);
  EXPECT_TRUE(t->Written["app_permission"].startsWith("app_name=autotest\tpermission=17\r\n"));
  EXPECT_EQ(t->Written["user"], TZKDevice::AdminUserRow("2468"));
  EXPECT_TRUE(t->Calls.contains("SSR_DeleteDeviceData(app_permission|permission=17)"));

  auto f22 = Connected<TZKDeviceF22>();
  TMemoryTransport *t22 = TMemoryRoute::Of(*f22);
  ASSERT_TRUE(f22->AdminPermitions());
  EXPECT_EQ(t22->Written["app_permission"].count("\r\n"), 6);
  EXPECT_EQ(t22->Written["func_permission"].count("\r\n"), 23);

  // Terminals without the change: MA300 and F8 are no TFT terminals here.
  auto ma = Connected<TZKDeviceMA300>();
  TMemoryRoute::Of(*ma)->TFT = false;
  EXPECT_FALSE(ma->AdminChahgePass("1234"));
  EXPECT_TRUE(ma->AdminPermitions());
}

TEST_F(KeyRules, TheF18KeepsItsAdministratorAsAUserOfPrivilegeThree) {
  auto d = Connected<TZKDeviceF18>();
  TMemoryTransport *t = TMemoryRoute::Of(*d);
  EXPECT_EQ(d->GetAdminKeysCount(), -1);
  QString password;
  EXPECT_FALSE(d->GetAdminKeys(password));
  ASSERT_TRUE(d->AdminChahgePass("1357"));
  EXPECT_EQ(t->Written["user"], "Pin=999999999\tName=QWRtaW4=\tPassword=1357\tPri=3\tGroup=1\tverified=1\r\n");
  EXPECT_TRUE(t->Calls.contains("SetUserInfoEx(999999999,131)"));
  t->Tables["user|*|Pin=999999999"] = "Pin,Name,Password,Card,Pri\r\n999999999,Admin,1357,,3";
  EXPECT_EQ(d->GetAdminKeysCount(), 1);
  ASSERT_TRUE(d->GetAdminKeys(password));
  EXPECT_EQ(password, "1357");
  EXPECT_FALSE(d->SetAdminKeys("13\r\nPin=1"));
}

// =================================================================================================
// Edges of reading and writing

TEST_F(KeyRules, TheUserTableReaderTakesUsersOnly) {
  auto d = Connected<TZKDeviceSF10>();
  TMemoryTransport *t = TMemoryRoute::Of(*d);
  // No users: reported (19), the cache stays empty.
  std::vector<int> actions;
  d->OnProgress = [&](int, int, int aAction, bool, const QStringList &) { actions.push_back(aAction); };
  EXPECT_EQ(d->UpdateKeyListTFT(false), 0);
  EXPECT_EQ(actions, std::vector<int>{19});
  EXPECT_EQ(d->KeysCash()->Count(), 0);

  // Through the device server every user comes: the privilege of each line picks the keys.
  t->Counts["user|Pri=0"] = 3;
  t->Counts["user|Pri=1"] = 1;
  const QString fields = d->FiledNames();
  t->Tables["user|" + fields + "|*"] =
      "Pin,Name,Password,CardNo,Pri,verified,StartDatetime,EndDatetime,Timezone1,Timezone2,Timezone3,WiegandCode\r\n"
      "1," + QString::fromLatin1(QByteArray("A&B ").toBase64()) + ",,,0,4294967295,2024-01-02T00:00:00,2025-01-02 23:59:59,1,0,0,77\r\n"
      "2,Qg==,12,,1,1,,,2,3,0,0\r\n"
      "3,Qw==,,,14,0,,,1,0,0,0\r\n"
      "2147483647,dGVtcA==,,,0,0,,,1,0,0,0\r\n"
      "4," + QString::fromLatin1(QByteArray("\xC8\xE2\xE0\xED").toBase64()) + ",,,0,3,,,1,0,0,0";
  EXPECT_EQ(d->UpdateKeyListTFT(false), 1);
  EXPECT_EQ(d->KeysCash()->Items(), QList<int>({1, 2, 4}));
  std::unique_ptr<TBIOKey> one = d->KeysCash()->GetValue(1);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->Name(), "A B");
  EXPECT_EQ(one->AC(), 0);
  EXPECT_TRUE(one->EnabledBool());
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd", one->Start()), "2024-01-02");
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd", one->Finish()), "2025-01-02");
  EXPECT_EQ(qobject_cast<TZKKey2 *>(one.get())->WiegandCode(), 77);
  std::unique_ptr<TBIOKey> two = d->KeysCash()->GetValue(2);
  ASSERT_TRUE(two);
  EXPECT_EQ(two->AC(), 129);
  EXPECT_FALSE(two->EnabledBool());
  EXPECT_EQ(two->Passw(), "12");
  // A name kept in the ANSI code page is read as such.
  EXPECT_EQ(d->KeysCash()->GetValue(4)->Name(), "Иван");
}

TEST_F(KeyRules, ReadsAndChecksOfADisconnectedDevice) {
  TZKDeviceSF10 d;
  Routed(d, Route, PushRoute);
  d.KeysCash()->SetFilePath(FDir.path() + "/off.km");
  TZKKey2 k;
  k.SetID(3);
  d.KeysCash()->SetValue(3, &k);
  EXPECT_EQ(d.ReadKeys(true), d.KeysCash());
  EXPECT_EQ(d.KeysCash()->Count(), 1);
  EXPECT_TRUE(d.LoadKeysCash());
  EXPECT_EQ(d.GetAdminKeysCount(), -1);
  EXPECT_FALSE(d.AdminChahgePass("1234"));
}

TEST_F(KeyRules, KeysOfHigherLevelsAreWrittenButNotCached) {
  auto d = Connected<TZKDeviceSF10>();
  TZKKey2 k;
  k.SetID(6);
  k.SetAC(131);
  k.SetPassw("66");
  k.SetLevel(3);
  k.SetEnabledBool(true);
  EXPECT_TRUE(d->WriteKey(&k));
  EXPECT_TRUE(TMemoryRoute::Of(*d)->Calls.contains("SSR_SetUserInfo(6,,3,1)"));
  EXPECT_FALSE(d->KeysCash()->Contains(6));
}

TEST_F(KeyRules, AnEmptyCacheWritesNothing) {
  auto d = Connected<TZKDeviceSF10>();
  EXPECT_TRUE(d->WriteAllKeys());
  EXPECT_TRUE(TMemoryRoute::Of(*d)->Calls.isEmpty());
}

TEST_F(KeyRules, OneFaceIsWrittenWithoutAFaceStatusLine) {
  auto d = Connected<TZKDeviceSF10>();
  TMemoryTransport *t = TMemoryRoute::Of(*d);
  TZKKey2 k;
  k.SetID(2);
  k.SetAC(143);
  k.SetFace("FACE");
  k.SetEnabledBool(true);
  k.SetShedule(0, AlwaysWeekMask());
  d->KeysCash()->SetValue(2, &k);
  d->KeysCash()->SetStatus(2, 1);
  QStringList lines;
  d->OnProgress = [&](int, int, int aAction, bool, const QStringList &aParams) {
    if (aAction == 314) lines << aParams;
  };
  ASSERT_TRUE(d->WriteAllKeys());
  EXPECT_FALSE(lines.contains("Запись шаблонов лиц в прибор"));
  EXPECT_TRUE(t->Calls.contains("SetUserFaceStr(2)"));
  EXPECT_TRUE(t->Calls.contains("SSR_SetDeviceData(user)"));
  EXPECT_EQ(t->CallCount("SSR_SetDeviceData"), 1); // no finger rows
  EXPECT_TRUE(t->Written["user"].startsWith("Pin=2\tName=\tPassword=\tCardNo=\tGroup=1\tTZ=\tPri=0\tf=0\th=0\tIsGroupTz=0\t"
                                            "verified=15\tvalid=1\tVaildCount=0\t"));
  EXPECT_TRUE(t->Written["user"].contains("\tTimezone1=1\tTimezone2=0\tTimezone3=0\tWiegandCode=0\t"));
}

// What an import reads back counts as the user it wrote over only when the terminal holds it alike:
// empty slots are denials there, and the name and every template count.
TEST(ImportReadBack, AUserIsTheSameOnTheTerminalOnlyWhenItsRecordNameAndTemplatesAre) {
  auto base = [] {
    auto k = std::make_unique<TZKKey2>();
    k->SetID(4);
    k->SetOwner("Иванов");
    k->SetStart(46000);
    k->SetFinish(46730);
    k->SetAC(131);
    k->SetPassw("1234");
    k->SetShedule(0, AlwaysWeekMask());
    k->SetShedule(1, QString());
    k->SetShedule(2, QString());
    k->SetFingerTemplates({{0, "finger-zero"}, {3, "finger-three"}});
    return k;
  };
  struct TCase {
    const char *What;
    std::function<void(TBIOKey &)> Change;
    bool Same;
  };
  const TCase cases[] = {
      {"unchanged", [](TBIOKey &) {}, true},
      {"an empty slot written as the deny window", [](TBIOKey &k) { k.SetShedule(1, DenyWeekMask()); }, true},
      {"another name", [](TBIOKey &k) { k.SetOwner("Петров"); }, false},
      {"another password", [](TBIOKey &k) { k.SetPassw("4321"); }, false},
      {"another window", [](TBIOKey &k) { k.SetShedule(0, DenyWeekMask()); }, false},
      {"a finger lost", [](TBIOKey &k) { k.SetFingerTemplates({{0, "finger-zero"}}); }, false},
      {"a face added", [](TBIOKey &k) { k.SetFace("face"); }, false},
      {"a palm added", [](TBIOKey &k) { k.SetPalm("palm"); }, false},
  };
  for (const TCase &c : cases) {
    const std::unique_ptr<TZKKey2> held = base(), now = base();
    c.Change(*now);
    EXPECT_EQ(TZKKeyImport::SameOnTerminal(*held, *now), c.Same) << c.What;
    EXPECT_EQ(TZKKeyImport::SameOnTerminal(*now, *held), c.Same) << c.What;
  }
}
