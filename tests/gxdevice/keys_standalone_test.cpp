// Keys and time windows through the standalone route, end to end: an F22 whose transport is the
// standalone transport, against the emulated terminal over 127.0.0.1. The F22 reads its user table
// column by column there, so its rows are joined by user number against a real terminal.
#include "ZKTecoDeviceUnt_Keys.h"
#include "ZKTecoDeviceUnt_Models.h"
#include "zkem_fixture.h"
#include "qvkClock.h"

#include <QTemporaryDir>

using namespace zkemu;

class KeysStandalone : public ::testing::Test {
protected:
  void SetUp() override {
    EnsureCoreApp();
    Emu = StartQuickEmulator();
    ASSERT_TRUE(Emu);
    Emu->Terminal().SetOption("DeviceID", "3");
    Emu->Terminal().SetOption("MachineType", "1");
    Emu->Terminal().SetOption("~DeviceName", "VeskGX-F22");
    Device = std::make_unique<TZKDeviceF22>(tpStandalone);
    Device->SetClock(FClock);
    Device->SetDeviceID(3);
    Device->AssignIPAddr("127.0.0.1");
    Device->SetPort(Emu->Port());
    Device->KeysCash()->SetFilePath(FDir.path() + "/3.km");
    ASSERT_TRUE(Device->Connect(false, true)) << Device->LastError().Msg.toStdString();
    Device->SheduleCash()->InitShedules();
  }
  void TearDown() override {
    if (Device) Device->Disconnect();
    Device.reset();
    Emu.reset();
  }

  void AddUser(uint16_t aUid, const char *aId, const char *aName, uint8_t aPrivilege, uint32_t aCard) {
    TUser u;
    u.Uid = aUid;
    u.UserId = aId;
    u.Name = aName;
    u.Privilege = aPrivilege;
    u.Card = aCard;
    Emu->Terminal().AddUser(u);
  }
  const TUser *User(const std::string &aId) {
    FUsers = Emu->Terminal().Users();
    for (const TUser &u : FUsers)
      if (u.UserId == aId) return &u;
    return nullptr;
  }

  // The devices' clock: their fixed pauses take no time, their dates are fixed.
  TqvkManualClock FClock{EncodeDateTime(2026, 3, 16, 10, 0, 0, 0)};
  QTemporaryDir FDir;
  std::unique_ptr<TZKEmulator> Emu;
  std::unique_ptr<TZKDeviceF22> Device;
  std::vector<TUser> FUsers;
};

TEST_F(KeysStandalone, UsersAreReadColumnByColumnAndJoinedByNumber) {
  AddUser(1, "30", "Alpha", 0, 0);
  AddUser(2, "10", "Beta", 1, 4242); // disabled
  AddUser(3, "20", "Gamma", 0, 0);
  AddUser(4, "40", "Boss", 14, 0);   // an administrator: not a key
  TTemplate t;
  t.Uid = 3;
  t.Data = std::string(400, 'x');
  Emu->Terminal().AddTemplate(t);

  TBIOKeyList *cache = Device->ReadKeys(true);
  ASSERT_EQ(cache->Count(), 3);
  std::unique_ptr<TBIOKey> beta = cache->GetValue(10);
  ASSERT_TRUE(beta);
  EXPECT_EQ(beta->Name(), "Beta");
  EXPECT_FALSE(beta->EnabledBool());
  std::unique_ptr<TBIOKey> alpha = cache->GetValue(30);
  ASSERT_TRUE(alpha);
  EXPECT_EQ(alpha->Name(), "Alpha");
  EXPECT_TRUE(alpha->EnabledBool());
  std::unique_ptr<TBIOKey> gamma = cache->GetValue(20);
  ASSERT_TRUE(gamma);
  EXPECT_EQ(gamma->Name(), "Gamma");
  EXPECT_FALSE(cache->GetValue(40));
}

TEST_F(KeysStandalone, WindowsGoToTheTerminalsTableAndComeBack) {
  const QString evening = QString("18002200").repeated(7);
  Device->SheduleCash()->SaveShedule(6, evening, "Вечер", false);
  ASSERT_TRUE(Device->WriteShedules());
  Device->SheduleCash()->SaveShedule(6, DenyWeekMask(), "x", false);
  Device->ReadShedules();
  EXPECT_EQ(Device->SheduleCash()->Shedules()->Get(6), evening + "=Окно 6");
  EXPECT_EQ(Device->SheduleCash()->Shedules()->Get(1), AlwaysWeekMask() + "=Всегда");
}

TEST_F(KeysStandalone, BulkWriteWithTheDenyWindowAndClearingKeepsTheAdministrators) {
  TBIOKeyList *cache = Device->KeysCash();
  auto add = [&](int aID, quint8 aAC, const QString &aMask) {
    TZKKey2 k(FClock);
    k.SetID(aID);
    k.SetName(QString("K%1").arg(aID));
    k.SetEnabledBool(true);
    k.SetAC(aAC);
    k.SetPassw(QString::number(aID));
    k.SetShedule(0, aMask);
    // The keys keep the validity every new key has; the route leaves it out and says so.
    ASSERT_NE(k.Start(), 0);
    cache->SetValue(aID, &k);
    cache->SetStatus(aID, 1);
  };
  add(7, 131, AlwaysWeekMask());
  add(8, 131, DenyWeekMask());
  ASSERT_TRUE(Device->WriteAllKeys()) << Emu->Terminal().Users().size();
  ASSERT_TRUE(User("7"));
  ASSERT_TRUE(User("8"));
  EXPECT_EQ(Device->KeyLeftOut(7).size(), 1);
  EXPECT_EQ(Device->KeyLeftOut(8).size(), 1);
  // The key without access points at window 50, which grants nothing.
  std::unique_ptr<TBIOKey> read = Device->ReadKey(8);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->GetShedule(0), DenyWeekMask());
  QString windows;
  ASSERT_TRUE(Device->Transport()->GetUserTZStr(3, 8, windows));
  EXPECT_EQ(windows, "50");

  // An administrator the terminal has: kept through a clearing of its users.
  AddUser(9, "99", "Admin", 14, 0);
  Device->ClearKeys();
  EXPECT_FALSE(User("7"));
  EXPECT_FALSE(User("8"));
  const TUser *admin = User("99");
  ASSERT_TRUE(admin);
  EXPECT_EQ(admin->Privilege, 14);
  EXPECT_EQ(cache->Count(), 0);
}

TEST_F(KeysStandalone, DeleteKeyRemovesTheUserFromTerminalAndCache) {
  AddUser(1, "5", "Five", 0, 0);
  Device->ReadKeys(false);
  ASSERT_TRUE(Device->KeysCash()->Contains(5));
  EXPECT_TRUE(Device->DeleteKey(5));
  EXPECT_FALSE(User("5"));
  EXPECT_FALSE(Device->KeysCash()->Contains(5));
}

TEST_F(KeysStandalone, OneWindowWrittenReportsWhetherTheTerminalTookIt) {
  const QString mask = QStringLiteral("08001700").repeated(5) + QStringLiteral("00000000").repeated(2);
  ASSERT_TRUE(Device->SheduleCash()->SaveShedule(3, mask, QStringLiteral("Будни"), false));
  ASSERT_TRUE(Device->WriteShedule(3));
  QString tz;
  ASSERT_TRUE(Device->Transport()->GetTZInfo(3, 3, tz));
  EXPECT_EQ(tz, TZKDevice::ToTerminalWindow(mask));

  // A terminal that keeps its access data locked refuses the window: the write says so.
  Emu->Terminal().SetOption("LockFunOn", "0");
  ASSERT_TRUE(Device->SheduleCash()->SaveShedule(4, mask, QStringLiteral("Будни"), false));
  EXPECT_FALSE(Device->WriteShedule(4));
  ASSERT_TRUE(Device->Transport()->GetTZInfo(3, 4, tz));
  EXPECT_EQ(tz, DenyWeekMask());
  // A window outside the table is never sent.
  EXPECT_FALSE(Device->WriteShedule(51));
}

// Slots that differ from the cache's copy only before they are normalised - an empty slot or a
// window repeated in a later slot, both the "no access" window once normalised - are no change of
// windows: a key renamed is written with its name and the user keeps its windows untouched (its own,
// or its group's), and the same key again writes nothing.
TEST_F(KeysStandalone, SlotsThatDifferOnlyBeforeNormalisingAreNoChangeOfWindows) {
  const QString evening = QString("18002200").repeated(7);
  const struct {
    const char *Name;
    TUserTz Held;                                 // the user's windows on the terminal
    std::function<void(TBIOKey &)> Slots;         // the key's slots as the write gets them
  } cases[] = {
      {"an empty slot beside the user's window", {1, {6, 0, 0}},
       [](TBIOKey &k) {
         k.SetShedulesCount(1);
         k.SetShedulesCount(3);
       }},
      {"the user's window repeated", {1, {6, 0, 0}}, [&](TBIOKey &k) { k.SetShedule(1, evening); }},
      {"the group's windows repeated", {0, {0, 0, 0}}, [](TBIOKey &k) { k.SetShedule(2, GroupWeekMask()); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    // (The last case's key, deleted, freed the window.)
    Device->SheduleCash()->SaveShedule(6, evening, "Вечер", false);
    ASSERT_TRUE(Device->WriteShedule(6));
    Emu->Terminal().AddUser([] {
      TUser u;
      u.Uid = 1;
      u.UserId = "5";
      u.Name = "Five";
      return u;
    }());
    Emu->Terminal().SetUserTz(1, c.Held);
    Device->ReadKeys(false);
    std::unique_ptr<TBIOKey> cached = Device->KeysCash()->GetValue(5);
    ASSERT_TRUE(cached);
    ASSERT_EQ(cached->GetShedule(0), c.Held.Flag ? evening : GroupWeekMask());
    ASSERT_EQ(cached->GetShedule(1), DenyWeekMask());
    ASSERT_EQ(cached->GetShedule(2), DenyWeekMask());
    const auto asWritten = [&] {
      std::unique_ptr<TBIOKey> k = Device->ReadKey(5);
      c.Slots(*k);
      return k;
    };
    std::unique_ptr<TBIOKey> key = asWritten();
    ASSERT_TRUE(key);
    key->SetOwner("Fifth");
    const int zones = Emu->Terminal().CommandCount(CMD_USERTZ_WRQ);
    EXPECT_TRUE(Device->WriteKey(key.get()));
    ASSERT_TRUE(User("5"));
    EXPECT_EQ(User("5")->Name, "Fifth");
    EXPECT_EQ(Emu->Terminal().CommandCount(CMD_USERTZ_WRQ), zones) << "the windows were written again";
    const TUserTz tz = Emu->Terminal().UserTz(1);
    EXPECT_EQ(tz.Flag, c.Held.Flag);
    EXPECT_EQ(tz.Zones[0], c.Held.Zones[0]);
    // Nothing else differs: nothing is written.
    key = asWritten();
    key->SetOwner("Fifth");
    const int users = Emu->Terminal().CommandCount(CMD_USER_WRQ);
    EXPECT_TRUE(Device->WriteKey(key.get()));
    EXPECT_EQ(Emu->Terminal().CommandCount(CMD_USER_WRQ), users);
    EXPECT_EQ(Emu->Terminal().CommandCount(CMD_USERTZ_WRQ), zones);
    ASSERT_TRUE(Device->DeleteKey(5));
  }
}

// The same key with one window changed: that window goes to the terminal, although its other
// slots too differ from the cache's only before they are normalised.
TEST_F(KeysStandalone, AWindowChangedBesideEmptySlotsIsWritten) {
  const QString evening = QString("18002200").repeated(7);
  Device->SheduleCash()->SaveShedule(6, evening, "Вечер", false);
  ASSERT_TRUE(Device->WriteShedules());
  AddUser(1, "5", "Five", 0, 0);
  Emu->Terminal().SetUserTz(1, {1, {1, 0, 0}});
  Device->ReadKeys(false);
  std::unique_ptr<TBIOKey> read = Device->ReadKey(5);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->GetShedule(0), AlwaysWeekMask());
  // An empty slot stays beside the changed one.
  read->SetShedulesCount(1);
  read->SetShedulesCount(3);
  read->SetShedule(1, evening);
  ASSERT_TRUE(read->GetShedule(2).isEmpty());
  ASSERT_EQ(Device->KeysCash()->GetValue(5)->GetShedule(2), DenyWeekMask());
  EXPECT_TRUE(Device->WriteKey(read.get()));
  const TUserTz tz = Emu->Terminal().UserTz(1);
  EXPECT_EQ(tz.Flag, 1);
  EXPECT_EQ(tz.Zones[0], 1);
  EXPECT_EQ(tz.Zones[1], 6);
  EXPECT_EQ(tz.Zones[2], 0);
  // The cache holds what the terminal has now: the same key again writes nothing.
  EXPECT_EQ(Device->KeysCash()->GetValue(5)->GetShedule(1), evening);
  const int zones = Emu->Terminal().CommandCount(CMD_USERTZ_WRQ);
  EXPECT_TRUE(Device->WriteKey(read.get()));
  EXPECT_EQ(Emu->Terminal().CommandCount(CMD_USERTZ_WRQ), zones);
}
