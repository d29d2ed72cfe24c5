// Reading, deleting and blocking keys through the push route; photos of the face terminals.
#include "keys_fixture.h"

#include "uZKPushSDK.h"

using namespace gxe2e;

namespace {

// The server's copy of the terminal's users, counted.
int ServerUsers(TZKDevice &d) { return d.Transport()->SSR_GetDeviceDataCount("user", "*", QString()); }

} // namespace

TEST_F(GXProgKeys, ReadKeysFillsTheCacheFromTheTerminal) {
  StartServer();
  std::unique_ptr<TZKDeviceSF10T> d = Terminal<TZKDeviceSF10T>("GXREAD000001", 41, "VeskGX SF10T");
  const QString mask = WorkdayMask("0800", "1700");
  std::unique_ptr<TZKKey2> a = Key(101, "Иван Петров", 138);
  a->SetCodeCard("4455");
  a->SetFinger(TemplateText(11));
  a->SetShedule(0, mask);
  ASSERT_TRUE(d->WriteKey(a.get()));
  std::unique_ptr<TZKKey2> b = Key(102, "Off", 131);
  b->SetPassw("9090");
  b->SetEnabledBool(false);
  ASSERT_TRUE(d->WriteKey(b.get()));
  // A user enrolled at the terminal.
  pushemu::TPushUser keypad;
  keypad.Pin = "103";
  keypad.Name = "Keypad";
  keypad.Card = "8080";
  keypad.Verify = "4";
  keypad.TimeZones = "0001000100000000";
  FTerminal->AddUser(keypad, true);
  ASSERT_TRUE(WaitUntil([&] { return ServerUsers(*d) == 3; }));
  ASSERT_TRUE(WaitUntil([&] { return d->Transport()->SSR_GetDeviceDataCount("Pers_Biotemplate", "Type=1", QString()) == 1; }));

  // Another utility's view of the terminal: its own cache, its windows read from the terminal.
  std::unique_ptr<TZKDeviceSF10T> fresh = Device<TZKDeviceSF10T>(41);
  fresh->KeysCash()->SetFilePath(FDir.path() + "/DevConf/GX/DeviceCash/41b.km");
  ASSERT_TRUE(fresh->Connect(false, true));
  fresh->SheduleCash()->InitShedules();
  fresh->ReadShedules();
  TBIOKeyList *cache = fresh->ReadKeys(true);
  ASSERT_EQ(cache, fresh->KeysCash());
  EXPECT_EQ(cache->Count(), 3);
  std::unique_ptr<TBIOKey> ra = cache->GetValue(101);
  ASSERT_TRUE(ra);
  EXPECT_EQ(ra->Name(), "Иван Петров");
  EXPECT_EQ(ra->AC(), 138);
  EXPECT_EQ(ra->CodeCard(), "4455");
  EXPECT_EQ(ra->Finger(), TemplateText(11));
  EXPECT_EQ(ra->GetShedule(0), mask);
  EXPECT_TRUE(ra->EnabledBool());
  std::unique_ptr<TBIOKey> rb = cache->GetValue(102);
  ASSERT_TRUE(rb);
  EXPECT_FALSE(rb->EnabledBool());
  EXPECT_EQ(rb->Passw(), "9090");
  std::unique_ptr<TBIOKey> rc = cache->GetValue(103);
  ASSERT_TRUE(rc);
  EXPECT_EQ(rc->AC(), 132);
  EXPECT_EQ(rc->CodeCard(), "8080");
  EXPECT_EQ(rc->GetShedule(0), AlwaysWeekMask());
  EXPECT_FALSE(fresh->CancelOperation());

  // The cache and the terminal are in step.
  EXPECT_TRUE(fresh->LoadKeysCash());
  pushemu::TPushUser added;
  added.Pin = "105";
  added.Name = "New";
  FTerminal->AddUser(added, true);
  ASSERT_TRUE(WaitUntil([&] { return ServerUsers(*d) == 4; }));
  EXPECT_FALSE(fresh->LoadKeysCash());

  // An administrator made at the terminal is in the server's copy (a clearing that keeps the
  // administrators writes it back from there), but it is no key.
  pushemu::TPushUser admin;
  admin.Pin = "104";
  admin.Name = "Boss";
  admin.Privilege = "14";
  FTerminal->AddUser(admin, true);
  ASSERT_TRUE(WaitUntil([&] { return ServerUsers(*d) == 5; }));
  cache = fresh->ReadKeys(true);
  ASSERT_EQ(cache, fresh->KeysCash());
  EXPECT_EQ(cache->Count(), 4);
  EXPECT_TRUE(cache->GetValue(105));
  EXPECT_FALSE(cache->GetValue(104));

  // One key read alone; a user the terminal lacks does not enter the cache.
  std::unique_ptr<TBIOKey> one = fresh->ReadKey(103);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->CodeCard(), "8080");
  std::unique_ptr<TBIOKey> none = fresh->ReadKey(999);
  EXPECT_FALSE(fresh->KeysCash()->Contains(999));
}

TEST_F(GXProgKeys, TheUserByUserReaderEndsOnThePushRoute) {
  StartServer();
  std::unique_ptr<TZKDeviceSF10> d = Terminal<TZKDeviceSF10>("GXREAD000002", 42, "VeskGX-SF10");
  for (int i = 1; i <= 3; ++i) {
    std::unique_ptr<TZKKey2> k = Key(i, "k", 131);
    k->SetPassw("12");
    ASSERT_TRUE(d->WriteKey(k.get()));
  }
  ASSERT_TRUE(WaitUntil([&] { return ServerUsers(*d) == 3; }));
  // The device server answers every user-by-user read: the reader stops after the count.
  EXPECT_TRUE(d->UpdateKeyListBW(false));
  EXPECT_EQ(d->KeysCash()->Count(), 0);
}

TEST_F(GXProgKeys, DeleteKeyReportsTheAnswerAndKeepsWhatWasNotDeleted) {
  StartServer();
  std::unique_ptr<TZKDeviceSF10T> d = Terminal<TZKDeviceSF10T>("GXDELE000001", 43, "VeskGX SF10T");
  const QString mask = WorkdayMask("0700", "1500");
  for (int id : {1, 2, 3}) {
    std::unique_ptr<TZKKey2> k = Key(id, "k", 131);
    k->SetPassw("1" + QString::number(id));
    if (id == 1) k->SetShedule(0, mask);
    ASSERT_TRUE(d->WriteKey(k.get()));
  }
  ASSERT_EQ(d->SheduleCash()->GetSheduleIndex(mask), 2);

  // A deleted key leaves the terminal and the cache; the window only it needed is freed.
  EXPECT_TRUE(d->DeleteKey(1));
  EXPECT_TRUE(WaitUntil([&] { return !FTerminal->FindUser("1"); }));
  EXPECT_FALSE(d->KeysCash()->Contains(1));
  EXPECT_EQ(d->SheduleCash()->GetSheduleIndex(mask), -1);
  EXPECT_TRUE(WaitUntil([&] { return WindowField(2, "MonStart") == "0000"; }));

  // -1 is the temporary enrolment user; the cache stays as it is.
  EXPECT_TRUE(d->DeleteKey(-1));
  EXPECT_EQ(d->KeysCash()->Count(), 2);

  // A delete that does not reach the terminal is reported and the key stays in the cache.
  StopServer();
  EXPECT_FALSE(d->DeleteKey(2));
  EXPECT_TRUE(d->KeysCash()->Contains(2));
}

TEST_F(GXProgKeys, DeleteKeysAndClearKeysEmptyTheTerminalAndTheCache) {
  StartServer();
  std::unique_ptr<TZKDeviceSF10T> d = Terminal<TZKDeviceSF10T>("GXDELE000002", 44, "VeskGX SF10T");
  for (int id : {1, 2, 3, 4}) {
    std::unique_ptr<TZKKey2> k = Key(id, "k", 131);
    k->SetPassw("1" + QString::number(id));
    ASSERT_TRUE(d->WriteKey(k.get()));
  }
  ASSERT_TRUE(WaitUntil([&] { return ServerUsers(*d) == 4; }));

  d->KeysCash()->DeleteItem(4); // a key the cache no longer has stays on the terminal
  d->DeleteKeys();
  EXPECT_EQ(d->KeysCash()->Count(), 0);
  EXPECT_TRUE(WaitUntil([&] { return !FTerminal->FindUser("1") && !FTerminal->FindUser("3"); }));
  EXPECT_TRUE(FTerminal->FindUser("4"));

  // Clearing: the terminal's users and the cache.
  std::unique_ptr<TZKKey2> k = Key(5, "k", 131);
  k->SetPassw("55");
  ASSERT_TRUE(d->WriteKey(k.get()));
  d->ClearKeys();
  EXPECT_EQ(d->KeysCash()->Count(), 0);
  EXPECT_TRUE(WaitUntil([&] { return !FTerminal->FindUser("4") && !FTerminal->FindUser("5"); }));
}

TEST_F(GXProgKeys, BlockKeyReportsTheBlockAndKeepsTheWindowsAndTheCard) {
  StartServer();
  std::unique_ptr<TZKDeviceSF10T> d = Terminal<TZKDeviceSF10T>("GXBLOC000001", 45, "VeskGX SF10T");
  std::unique_ptr<TZKKey2> k = Key(11, "Guard", 132);
  k->SetCodeCard("5151");
  k->SetShedule(0, WorkdayMask("0800", "1200"));
  k->SetShedule(1, WorkdayMask("1300", "1700"));
  ASSERT_TRUE(d->WriteKey(k.get()));
  ASSERT_EQ(UserField("11", "TZ"), "0001000200030000");

  EXPECT_TRUE(d->BlockKey(k.get(), true));
  EXPECT_TRUE(WaitUntil([&] { return UserField("11", "Pri") == "1"; }));
  EXPECT_EQ(UserField("11", "TZ"), "0001000200030000");
  EXPECT_EQ(UserField("11", "Card"), "5151");
  EXPECT_FALSE(k->EnabledBool());

  EXPECT_TRUE(d->BlockKey(k.get(), false));
  EXPECT_TRUE(WaitUntil([&] { return UserField("11", "Pri") == "0"; }));
  EXPECT_EQ(UserField("11", "TZ"), "0001000200030000");

  StopServer();
  EXPECT_FALSE(d->BlockKey(k.get(), true));
}

TEST_F(GXProgKeys, PhotosOfTheFaceTerminals) {
  StartServer();
  std::unique_ptr<TZKDeviceSF10> d = Terminal<TZKDeviceSF10>("GXFOTO000001", 46, "VeskGX-SF10");
  const QString photo = QString::fromLatin1(QByteArray("\xFF\xD8\xFF\xE0 a photo", 15).toBase64());
  std::unique_ptr<TZKKey2> k = Key(21, "Face", 143);
  k->SetFace(TemplateText(21));
  ASSERT_TRUE(d->WriteKey(k.get()));
  EXPECT_TRUE(d->SetUserFoto(21, photo));
  bool stored = false;
  for (const pushemu::TFieldList &row : FTerminal->TableRows("BIOPHOTO"))
    for (const auto &f : row)
      if (f.first == "Content" && f.second == photo.toStdString()) stored = true;
  EXPECT_TRUE(stored);
  // A model without photos takes none.
  TZKDeviceF22 f22(tpPush);
  EXPECT_FALSE(f22.SetUserFoto(21, photo));
  EXPECT_TRUE(f22.GetUserFoto(21).isEmpty());
}
