// Writing one key through the push route: only what changed goes out, the windows it needs are
// made, keys without access keep a window that grants nothing.
#include "keys_fixture.h"

using namespace gxe2e;

TEST_F(GXProgKeys, NewKeyGoesOutWholeAndAnUnchangedOneCostsNothing) {
  StartServer();
  std::unique_ptr<TZKDeviceSF10T> d = Terminal<TZKDeviceSF10T>("GXKEYS000001", 31, "VeskGX SF10T");
  const QString mask = WorkdayMask("0800", "1700");
  std::unique_ptr<TZKKey2> k = Key(101, "Ivanov", 138); // finger + card
  k->SetCodeCard("123456");
  k->SetFinger(TemplateText(1));
  k->SetShedule(0, mask);
  ASSERT_TRUE(d->WriteKey(k.get())) << Push(*d)->LastError().toStdString();

  // The user with card, verify mode, validity and the new window 2.
  EXPECT_EQ(UserField("101", "Name"), "Ivanov");
  EXPECT_EQ(UserField("101", "Card"), "123456");
  EXPECT_EQ(UserField("101", "Verify"), "10");
  EXPECT_EQ(UserField("101", "TZ"), "0001000200000000");
  EXPECT_EQ(UserField("101", "StartDatetime"), "2024-01-10");
  EXPECT_EQ(UserField("101", "EndDatetime"), "2030-12-31");
  EXPECT_EQ(Templates("101", pushemu::btFinger), 1);
  EXPECT_EQ(WindowField(2, "MonStart"), "0800");
  EXPECT_EQ(WindowField(2, "SunEnd"), "0000");
  EXPECT_EQ(d->SheduleCash()->Shedules()->Get(2), mask + "=Окно 2");
  // Progress: start, main fields, new window, assignment, finger, end.
  for (int action : {18, 16, 22, 21, 32, 20, 24, 26}) EXPECT_TRUE(Reported(action)) << action;
  ASSERT_TRUE(Last(20));
  EXPECT_EQ(Last(20)->Params, QStringList({"101", "2:0:0"}));
  EXPECT_EQ(Last(26)->Params, QStringList({"101", "31"}));
  // The cache holds the terminal's copy.
  std::unique_ptr<TBIOKey> cached = d->KeysCash()->GetValue(101);
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->CodeCard(), "123456");
  EXPECT_EQ(cached->GetShedule(0), mask);

  // The same key again: nothing goes to the terminal.
  const size_t commands = CommandCount();
  FProgress.clear();
  ASSERT_TRUE(d->WriteKey(k.get()));
  ASSERT_EQ(FProgress.size(), 1u);
  EXPECT_EQ(FProgress[0].Action, 17);
  EXPECT_EQ(FProgress[0].Params, QStringList({"101"}));
  EXPECT_EQ(CommandCount(), commands);
}

TEST_F(GXProgKeys, ChangedTypeDeletesWhatItNoLongerUsesAndARenameIsWritten) {
  StartServer();
  std::unique_ptr<TZKDeviceSF10T> d = Terminal<TZKDeviceSF10T>("GXKEYS000002", 32, "VeskGX SF10T");
  std::unique_ptr<TZKKey2> k = Key(7, "Petrov", 138);
  k->SetCodeCard("777");
  k->SetFinger(TemplateText(2));
  ASSERT_TRUE(d->WriteKey(k.get()));
  ASSERT_EQ(Templates("7", pushemu::btFinger), 1);

  // Finger and card becomes card only: the finger goes from the terminal and the cache.
  k->SetAC(132);
  ASSERT_TRUE(d->WriteKey(k.get()));
  EXPECT_TRUE(WaitUntil([&] { return Templates("7", pushemu::btFinger) == 0; }));
  EXPECT_TRUE(Reported(24));
  EXPECT_EQ(UserField("7", "Card"), "777");
  std::unique_ptr<TBIOKey> cached = d->KeysCash()->GetValue(7);
  ASSERT_TRUE(cached);
  EXPECT_TRUE(cached->Finger().isEmpty());

  // Only the name changes: the main fields go out, not the window assignment.
  FProgress.clear();
  std::unique_ptr<TBIOKey> renamed = d->KeysCash()->GetValue(7);
  ASSERT_TRUE(renamed);
  renamed->SetName("Sidorov");
  ASSERT_TRUE(d->WriteKey(renamed.get()));
  EXPECT_EQ(UserField("7", "Name"), "Sidorov");
  EXPECT_TRUE(Reported(16));
  EXPECT_FALSE(Last(20));
}

// A new finger saved for a user who has two at the terminal replaces finger 0 alone: no deletion
// of every finger of the user goes out, and the second finger stays on the terminal.
TEST_F(GXProgKeys, ASavedFingerReplacesOnlyFingerZero) {
  StartServer();
  std::unique_ptr<TZKDeviceSF10T> d = Terminal<TZKDeviceSF10T>("GXKEYS000009", 39, "VeskGX SF10T");
  std::unique_ptr<TZKKey2> k = Key(5, "Sidorov", 129);
  k->SetFinger(TemplateText(50));
  ASSERT_TRUE(d->WriteKey(k.get())) << Push(*d)->LastError().toStdString();
  pushemu::TPushTemplate second;
  second.Pin = "5";
  second.No = 1;
  second.Tmp = TemplateText(51).toStdString();
  FTerminal->AddTemplate(second, true);
  ASSERT_EQ(Templates("5", pushemu::btFinger), 2);

  const size_t commands = CommandCount();
  k->SetFinger(TemplateText(52));
  ASSERT_TRUE(d->WriteKey(k.get())) << Push(*d)->LastError().toStdString();
  const std::vector<pushemu::TCommandRecord> sent = FTerminal->Commands();
  for (size_t i = commands; i < sent.size(); ++i)
    EXPECT_EQ(sent[i].Text.find("DATA DELETE FINGERTMP PIN=5"), sent[i].Text.find("DATA DELETE FINGERTMP PIN=5\tFID=0"))
        << sent[i].Text;
  std::map<int, std::string> fingers;
  for (const pushemu::TPushTemplate &t : FTerminal->Templates())
    if (t.Pin == "5" && t.Type == pushemu::btFinger) fingers[t.No] = t.Tmp;
  EXPECT_EQ(fingers.size(), 2u);
  EXPECT_EQ(fingers[0], TemplateText(52).toStdString());
  EXPECT_EQ(fingers[1], TemplateText(51).toStdString());
}

TEST_F(GXProgKeys, RefusedConfigurationsWriteNothing) {
  StartServer();
  std::unique_ptr<TZKDeviceSF10T> d = Terminal<TZKDeviceSF10T>("GXKEYS000003", 33, "VeskGX SF10T");
  struct TCase {
    quint8 AC;
    const char *What;
  } cases[] = {{132, "card without a number"}, {129, "finger without a template"}, {143, "face without a template"}};
  for (const TCase &c : cases) {
    FProgress.clear();
    std::unique_ptr<TZKKey2> k = Key(50 + c.AC, "x", c.AC);
    EXPECT_FALSE(d->WriteKey(k.get())) << c.What;
    ASSERT_TRUE(Last(19)) << c.What;
    EXPECT_FALSE(FTerminal->FindUser(std::to_string(50 + c.AC))) << c.What;
  }
  // A key marked deleted is not written at all.
  std::unique_ptr<TZKKey2> gone = Key(60, "gone", 131);
  gone->SetDeleted(true);
  EXPECT_TRUE(d->WriteKey(gone.get()));
  EXPECT_TRUE(Reported(13));
  EXPECT_FALSE(FTerminal->FindUser("60"));
}

TEST_F(GXProgKeys, AKeyWithoutAccessNeverGetsAWindowThatGrantsAccess) {
  StartServer();
  std::unique_ptr<TZKDeviceSF10T> d = Terminal<TZKDeviceSF10T>("GXKEYS000004", 34, "VeskGX SF10T");
  // "Запрет": the key's first window is the deny mask.
  std::unique_ptr<TZKKey2> blocked = Key(201, "NoAccess", 131);
  blocked->SetPassw("1111");
  blocked->SetShedule(0, DenyWeekMask());
  ASSERT_TRUE(d->WriteKey(blocked.get()));
  EXPECT_EQ(UserField("201", "TZ"), "0001005000000000");

  // The next key needs a new window: it gets window 2, and window 50 still grants nothing.
  std::unique_ptr<TZKKey2> worker = Key(202, "Worker", 131);
  worker->SetPassw("2222");
  worker->SetShedule(0, WorkdayMask("0900", "1800"));
  ASSERT_TRUE(d->WriteKey(worker.get()));
  EXPECT_EQ(UserField("202", "TZ"), "0001000200000000");
  EXPECT_EQ(TBIOShedules::MaskOf(d->SheduleCash()->Shedules()->Get(50)), DenyWeekMask());
  EXPECT_EQ(WindowField(50, "MonStart"), "");

  // With every other window taken a new mask finds no window: nothing is written, and window 50
  // is not handed out.
  for (int n = 3; n < 50; ++n)
    d->SheduleCash()->SaveShedule(n, (QString("0700") + QString("08%1").arg(n, 2, 10, QChar('0'))).repeated(5) + QString(16, '0'),
                                  "used", false);
  std::unique_ptr<TZKKey2> late = Key(203, "Late", 131);
  late->SetPassw("3333");
  late->SetShedule(0, WorkdayMask("0600", "0700"));
  EXPECT_FALSE(d->WriteKey(late.get()));
  EXPECT_FALSE(FTerminal->FindUser("203"));
  EXPECT_EQ(TBIOShedules::MaskOf(d->SheduleCash()->Shedules()->Get(50)), DenyWeekMask());
  EXPECT_EQ(WindowField(50, "MonStart"), "");

  // A blocked key stays blocked after the table filled up.
  std::unique_ptr<TZKKey2> blocked2 = Key(204, "NoAccess2", 131);
  blocked2->SetPassw("4444");
  blocked2->SetShedule(0, QString());
  ASSERT_TRUE(d->WriteKey(blocked2.get()));
  EXPECT_EQ(UserField("204", "TZ"), "0001005000000000");
}

TEST_F(GXProgKeys, WindowsAKeyLeavesAreFreedAndWindowsAreKeptOnlyWhenTheTerminalTookThem) {
  StartServer();
  std::unique_ptr<TZKDeviceSF10T> d = Terminal<TZKDeviceSF10T>("GXKEYS000005", 35, "VeskGX SF10T");
  const QString first = WorkdayMask("0800", "1200"), second = WorkdayMask("1300", "1700");
  std::unique_ptr<TZKKey2> k = Key(301, "Shift", 131);
  k->SetPassw("5555");
  k->SetShedule(0, first);
  ASSERT_TRUE(d->WriteKey(k.get()));
  ASSERT_EQ(WindowField(2, "MonEnd"), "1200");

  // The key moves to another mask: window 3 is made, window 2 (no key needs it) is freed on the
  // terminal and in the table.
  k->SetShedule(0, second);
  ASSERT_TRUE(d->WriteKey(k.get()));
  EXPECT_EQ(UserField("301", "TZ"), "0001000300000000");
  EXPECT_EQ(WindowField(3, "MonStart"), "1300");
  EXPECT_TRUE(WaitUntil([&] { return WindowField(2, "MonEnd") == "0000"; }));
  EXPECT_EQ(TBIOShedules::MaskOf(d->SheduleCash()->Shedules()->Get(2)), DenyWeekMask());
  // The next new mask reuses the freed window.
  std::unique_ptr<TZKKey2> other = Key(302, "Other", 131);
  other->SetPassw("6666");
  other->SetShedule(0, WorkdayMask("0500", "0600"));
  ASSERT_TRUE(d->WriteKey(other.get()));
  EXPECT_EQ(UserField("302", "TZ"), "0001000200000000");

  // A window the server does not take stays out of the table.
  StopServer();
  std::unique_ptr<TZKKey2> third = Key(303, "Third", 131);
  third->SetPassw("7777");
  third->SetShedule(0, WorkdayMask("2000", "2100"));
  EXPECT_FALSE(d->WriteKey(third.get()));
  EXPECT_EQ(d->SheduleCash()->GetSheduleIndex(WorkdayMask("2000", "2100")), -1);
}

TEST_F(GXProgKeys, FacesAndPalmsGoToTheTerminalsThatTakeThem) {
  StartServer();
  std::unique_ptr<TZKDeviceSF6P> d = Terminal<TZKDeviceSF6P>("GXKEYS000006", 36, "VeskGX SF6P");
  std::unique_ptr<TZKKey2> face = Key(401, "Face", 143);
  face->SetFace(TemplateText(3, 900));
  ASSERT_TRUE(d->WriteKey(face.get())) << Push(*d)->LastError().toStdString();
  EXPECT_TRUE(WaitUntil([&] { return Templates("401", pushemu::btVisibleFace) == 1; }));
  EXPECT_TRUE(Reported(36));
  std::unique_ptr<TZKKey2> palm = Key(402, "Palm", 153);
  palm->SetPalm(TemplateText(4, 900));
  ASSERT_TRUE(d->WriteKey(palm.get())) << Push(*d)->LastError().toStdString();
  EXPECT_TRUE(WaitUntil([&] { return Templates("402", pushemu::btPalm) > 0; }));
  EXPECT_TRUE(Reported(38));
}

TEST_F(GXProgKeys, AFaceOfAnSB101TCGoesThroughTheServerAndComesBack) {
  StartServer();
  std::unique_ptr<TZKDeviceSB101TC> d = Terminal<TZKDeviceSB101TC>("GXKEYS000007", 37, "VeskGX SB101TC");
  // The program holds such a face as one zlib stream of the terminal's bytes, in Base64.
  QByteArray raw(700, '\0');
  for (int i = 0; i < raw.size(); ++i) raw[i] = char((i * 37 + 11) & 0xFF);
  const QString stored = QString::fromLatin1(qCompress(raw).mid(4).toBase64());
  std::unique_ptr<TZKKey2> face = Key(501, "Face", 143);
  face->SetFace(stored);
  ASSERT_TRUE(d->WriteKey(face.get())) << Push(*d)->LastError().toStdString();
  EXPECT_TRUE(Reported(36));
  ASSERT_TRUE(WaitUntil([&] {
    for (const pushemu::TPushTemplate &t : FTerminal->Templates())
      if (t.Pin == "501" && t.Tmp == raw.toBase64().toStdString()) return true;
    return false;
  }));
  // Read back in the same form.
  QString back;
  ASSERT_GT(d->ReadFaceTemplateBinary(501, back), 0);
  EXPECT_EQ(qUncompress(QByteArray::fromBase64(back.toLatin1()).prepend(QByteArray("\0\0\x02\xbc", 4))), raw);
}
