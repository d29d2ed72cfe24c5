// Time windows on the terminal and the administrator, through the push route.
#include "keys_fixture.h"

#include "inifile.h"
#include "uGXProgSettings.h"

using namespace gxe2e;

TEST_F(GXProgKeys, WindowsAreWrittenWholeAndReadBack) {
  StartServer();
  std::unique_ptr<TZKDeviceSF10T> d = Terminal<TZKDeviceSF10T>("GXWIND000001", 51, "VeskGX SF10T");
  TBIOShedules *table = d->SheduleCash();
  const QString day = WorkdayMask("0830", "1745");
  table->SaveShedule(4, day, "Дневная", false);
  ASSERT_TRUE(d->WriteShedules());
  // One request carried all 50; the terminal has them in its own order (Sunday first).
  EXPECT_EQ(WindowField(1, "SunStart"), "0");
  EXPECT_EQ(WindowField(1, "SatEnd"), "2359");
  EXPECT_EQ(WindowField(4, "MonStart"), "830");
  EXPECT_EQ(WindowField(4, "FriEnd"), "1745");
  EXPECT_EQ(WindowField(4, "SunEnd"), "0");
  EXPECT_EQ(WindowField(50, "MonEnd"), "0");

  // Read into a table that names nothing yet: the always and deny windows get their names, a
  // window with a mask keeps the name the table has for it.
  ASSERT_TRUE(WaitUntil([&] { return d->Transport()->SSR_GetDeviceDataCount("acctimezone", "*", QString()) == 50; }));
  table->SaveShedule(4, WorkdayMask("0100", "0200"), "Дневная", false);
  table->SaveShedule(7, WorkdayMask("0100", "0300"), "x", false);
  d->ReadShedules();
  EXPECT_EQ(table->Shedules()->Count(), 51);
  EXPECT_EQ(table->Shedules()->Get(1), AlwaysWeekMask() + "=Всегда");
  EXPECT_EQ(table->Shedules()->Get(4), day + "=Дневная");
  EXPECT_EQ(table->Shedules()->Get(7), DenyWeekMask() + "=Запрет");

  // A table of the wrong size is reset before a read.
  table->Shedules()->Delete(50);
  d->ReadShedules();
  EXPECT_EQ(table->Shedules()->Count(), 51);
  EXPECT_EQ(table->GetSheduleIndex(day), 4);
  EXPECT_EQ(table->Shedules()->Get(4), day + "=Окно 4");

  // One window alone; an empty mask contacts nobody.
  const size_t commands = CommandCount();
  EXPECT_FALSE(d->SetTimeWindow(9, QString()));
  EXPECT_FALSE(d->SetTimeWindow(9, "0800"));
  EXPECT_EQ(CommandCount(), commands);
  ASSERT_TRUE(d->SetTimeWindow(9, WorkdayMask("1000", "1100")));
  EXPECT_TRUE(WaitUntil([&] { return WindowField(9, "WedStart") == "1000"; }));

  // The standard windows: 1 always, the others deny, in the table and on the terminal.
  ASSERT_TRUE(d->WriteDefaultShedules());
  EXPECT_EQ(table->Shedules()->Get(4), DenyWeekMask() + "=Запрет");
  EXPECT_EQ(WindowField(4, "MonStart"), "0");
  EXPECT_EQ(WindowField(9, "WedStart"), "0");
  EXPECT_EQ(WindowField(1, "MonEnd"), "2359");

  // Without the server nothing is confirmed.
  StopServer();
  EXPECT_FALSE(d->WriteShedules());
}

TEST_F(GXProgKeys, RemoveUnusedSheduleFreesOnlyWindowsNoKeyNeeds) {
  StartServer();
  std::unique_ptr<TZKDeviceSF10T> d = Terminal<TZKDeviceSF10T>("GXWIND000002", 52, "VeskGX SF10T");
  const QString used = WorkdayMask("0800", "0900"), unused = WorkdayMask("1000", "1100");
  std::unique_ptr<TZKKey2> k = Key(5, "k", 131);
  k->SetPassw("55");
  k->SetShedule(0, used);
  ASSERT_TRUE(d->WriteKey(k.get()));
  ASSERT_TRUE(d->SetTimeWindow(3, unused));
  d->SheduleCash()->SaveShedule(3, unused, "Окно 3", false);

  d->RemoveUnusedShedule(used);
  EXPECT_EQ(d->SheduleCash()->GetSheduleIndex(used), 2);
  d->RemoveUnusedShedule(AlwaysWeekMask());
  EXPECT_EQ(d->SheduleCash()->GetSheduleIndex(AlwaysWeekMask()), 1);
  d->RemoveUnusedShedule(unused);
  EXPECT_EQ(d->SheduleCash()->GetSheduleIndex(unused), -1);
  EXPECT_TRUE(WaitUntil([&] { return WindowField(3, "MonStart") == "0000"; }));
}

TEST_F(GXProgKeys, AdministratorRegistrationUsesThePasswordSettingAndSaysWhichItIs) {
  StartServer();
  std::unique_ptr<TZKDeviceSF10> d = Terminal<TZKDeviceSF10>("GXADMN000001", 53, "VeskGX-SF10");
  // The default.
  EXPECT_EQ(d->AdminPassword(), "5860");
  ASSERT_TRUE(d->AdminsRegistration());
  EXPECT_TRUE(WaitUntil([&] { return FTerminal->Option("lanAdminPW") == "5860"; }));
  ASSERT_TRUE(Last(314));
  EXPECT_EQ(Last(314)->Params, QStringList({"Пароль администратора: 5860"}));

  // The settings file names another.
  TIniFile ini(FDir.path() + "/GXProg.ini");
  ASSERT_TRUE(ini.WriteString("DEVICES", "AdminPassword", " 4321 "));
  d->LoadAdminSettings(TGXProgSettings(ini.FileName()));
  EXPECT_EQ(d->AdminPassword(), "4321");
  ASSERT_TRUE(d->AdminsRegistration());
  EXPECT_TRUE(WaitUntil([&] { return FTerminal->Option("lanAdminPW") == "4321"; }));
  EXPECT_EQ(Last(314)->Params, QStringList({"Пароль администратора: 4321"}));

  // A setting that is no terminal password is refused before anything is sent.
  ASSERT_TRUE(ini.WriteString("DEVICES", "AdminPassword", "12ab"));
  d->LoadAdminSettings(TGXProgSettings(ini.FileName()));
  EXPECT_FALSE(d->AdminsRegistration());
  EXPECT_EQ(FTerminal->Option("lanAdminPW"), "4321");
  d->SetAdminPassword(QString());
  EXPECT_EQ(d->AdminPassword(), "5860");

  // Changing the password: a blank or non-numeric one is refused without contacting the terminal.
  const size_t commands = CommandCount();
  EXPECT_FALSE(d->AdminChahgePass("   "));
  EXPECT_FALSE(d->AdminChahgePass("12\t34"));
  EXPECT_FALSE(d->AdminChahgePass("123456789"));
  EXPECT_EQ(CommandCount(), commands);
  EXPECT_TRUE(d->AdminChahgePass("0007"));
  EXPECT_TRUE(WaitUntil([&] { return FTerminal->Option("lanAdminPW") == "0007"; }));
}

TEST_F(GXProgKeys, TheTerminalsAdministratorsAreCountedReadAndWritten) {
  StartServer();
  std::unique_ptr<TZKDeviceSF10T> d = Terminal<TZKDeviceSF10T>("GXADMN000002", 54, "VeskGX SF10T");
  // None yet: zero, and an empty text that is still a successful read.
  EXPECT_EQ(d->GetAdminKeysCount(), 0);
  QString admins = "x";
  EXPECT_TRUE(d->GetAdminKeys(admins));
  EXPECT_TRUE(admins.isEmpty());
  EXPECT_FALSE(d->SetAdminKeys("  "));

  const QString row = "Pin=77\tName=QWRtaW4=\tPassword=1234\tPri=14\tGroup=1\tverified=-1";
  ASSERT_TRUE(d->SetAdminKeys(row));
  EXPECT_TRUE(WaitUntil([&] { return UserField("77", "Pri") == "14"; }));
  EXPECT_EQ(UserField("77", "Passwd"), "1234");

  // Disconnected: nothing.
  d->Disconnect();
  EXPECT_EQ(d->GetAdminKeysCount(), -1);
  EXPECT_FALSE(d->GetAdminKeys(admins));
  EXPECT_FALSE(d->StartIdentify());
}

TEST_F(GXProgKeys, ModelsWithoutAnAdministratorPasswordRefuseAChange) {
  StartServer();
  // An attendance model through the server (the transport says TFT), but with the permission
  // tables, whose deletion the device server does not serve.
  std::unique_ptr<TZKDeviceSB101TC> sb = Terminal<TZKDeviceSB101TC>("GXADMN000003", 55, "SB101TC");
  EXPECT_FALSE(sb->AdminChahgePass("1234"));
  EXPECT_FALSE(sb->AdminPermitions());
  EXPECT_EQ(TZKDevice::AdminUserRow("1234"),
            "Pin=999999999\tName=QWRtaW4=\tPassword=1234\tCardNo=\tGroup=1\tTZ=\tPri=17\tf=0\th=0\tIsGroupTz=0\t"
            "verified=-1\tvalid=0\tVaildCount=0\tStartDatetime=0\tEndDatetime=0\tTimezone1=1\tTimezone2=0\t"
            "Timezone3=0\r\n");
}
