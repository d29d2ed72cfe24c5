// The utility's driver on the push route against the real server and an emulated terminal, read
// back from the terminal: an access-control terminal's windows and key windows as it holds them,
// its free access, an enrolment without a key beside a key with the temporary number, validity
// that reads back, and how many exchanges one key's save takes.
#include "keys_fixture.h"
#include "uZKDriverSeam.h"

using namespace gxe2e;

namespace {

std::string Packed(int aStart, int aEnd) { return std::to_string((aStart << 16) | aEnd); }

} // namespace

class PushRoute : public GXProgKeys {
protected:
  // An SF10T of the access-control kind, connected; aSeed sees the terminal before it starts.
  std::unique_ptr<TZKDeviceSF10T> AccessTerminal(const std::string &aSN, int aID,
                                                 const std::function<void(pushemu::TPushTerminalEmulator &)> &aSeed = {}) {
    pushemu::TPushTerminalSettings s = pushemu::TPushTerminalSettings::For(pushemu::TTerminalKind::Acc, aSN);
    s.Port = FPort;
    s.DeviceID = std::to_string(aID);
    s.DeviceName = "VeskGX SF10T";
    s.Options.push_back({"BiometricType", "0110000011"});
    FTerminals.push_back(std::make_unique<pushemu::TPushTerminalEmulator>(s));
    FTerminal = FTerminals.back().get();
    if (aSeed) aSeed(*FTerminal);
    FTerminal->Start(50);
    std::unique_ptr<TZKDeviceSF10T> d = Device<TZKDeviceSF10T>(aID);
    d->KeysCash()->SetFilePath(FDir.path() + QString("/%1.km").arg(aID));
    EXPECT_TRUE(d->Connect(false, true)) << d->LastError().Msg.toStdString();
    d->OnProgress = [this](int aStep, int aCount, int aAction, bool aSuccess, const QStringList &aParams) {
      FProgress.push_back({aStep, aCount, aAction, aSuccess, aParams});
    };
    return d;
  }
  // A user the terminal holds already, with a name only.
  void Holds(const char *aPin, const char *aName) {
    pushemu::TPushUser u;
    u.Pin = aPin;
    u.Name = aName;
    FTerminal->AddUser(u, true);
  }
};

// What the utility shows of an access-control terminal's windows and a key's windows is what the
// terminal holds; a new window of a key goes to a window no key of the terminal uses.
TEST_F(PushRoute, AnAccessControlTerminalsWindowsAreItsOwnAndANewOneIsFree) {
  StartServer();
  std::unique_ptr<TZKDeviceSF10T> d = AccessTerminal("GXROUTE00001", 81, [](pushemu::TPushTerminalEmulator &t) {
    pushemu::TPushUser u;
    u.Pin = "3";
    u.Name = "Key3";
    t.AddUser(u);
    pushemu::TFieldList zone = {{"TimezoneId", "2"}, {"SunTime1", "0"}, {"SatTime1", "0"}};
    for (const char *day : {"Mon", "Tue", "Wed", "Thu", "Fri"}) zone.push_back({std::string(day) + "Time1", Packed(800, 1700)});
    t.SetTableRow("timezone", zone);
    t.SetTableRow("userauthorize", {{"Pin", "3"}, {"AuthorizeTimezoneId", "2"}, {"AuthorizeDoorId", "1"}});
  });
  const QString workdays = WorkdayMask("0800", "1700");
  ASSERT_TRUE(WaitUntil([&] {
    d->ReadShedules();
    return TBIOShedules::MaskOf(d->SheduleCash()->Shedules()->Get(2)) == workdays;
  })) << d->SheduleCash()->Shedules()->Get(2).toStdString();
  std::unique_ptr<TBIOKey> key3 = d->ReadKey(3);
  ASSERT_TRUE(key3);
  EXPECT_EQ(key3->GetShedule(0), workdays);

  // A new key with a window of its own: not window 2, which key 3 uses.
  const QString evenings = WorkdayMask("1800", "2200");
  std::unique_ptr<TZKKey2> k = Key(5, "Evening", 131);
  k->SetPassw("5555");
  k->SetShedule(0, evenings);
  ASSERT_TRUE(d->WriteKey(k.get()));
  const int window = d->SheduleCash()->GetSheduleIndex(evenings);
  EXPECT_GT(window, 2);
  EXPECT_EQ(RowField(*FTerminal, "timezone", "TimezoneId", "2", "MonTime1"), Packed(800, 1700));
  EXPECT_EQ(RowField(*FTerminal, "timezone", "TimezoneId", std::to_string(window), "MonTime1"), Packed(1800, 2200));
  EXPECT_EQ(RowField(*FTerminal, "userauthorize", "Pin", "5", "AuthorizeTimezoneId"), std::to_string(window));
  EXPECT_EQ(RowField(*FTerminal, "userauthorize", "Pin", "3", "AuthorizeTimezoneId"), "2");
  // Read again, both keys are what the terminal holds.
  d->ReadShedules();
  EXPECT_EQ(d->ReadKey(5)->GetShedule(0), evenings);
  EXPECT_EQ(d->ReadKey(3)->GetShedule(0), workdays);
}

// "Свободный доступ" opens the door of an access-control terminal and the state read back says so;
// restoring closes it.
TEST_F(PushRoute, FreeAccessOpensAnAccessControlTerminalsDoor) {
  StartServer();
  std::unique_ptr<TZKDeviceSF10T> d = AccessTerminal("GXROUTE00002", 82);
  EXPECT_TRUE(d->FreeAccess());
  EXPECT_TRUE(FTerminal->DoorHeldOpen());
  EXPECT_TRUE(d->GetFireFreeAccess());
  EXPECT_TRUE(d->RestoreAccess());
  EXPECT_FALSE(FTerminal->DoorHeldOpen());
  EXPECT_FALSE(d->GetFireFreeAccess());
}

// An enrolment without a key beside a key numbered as the temporary user: the enrolment runs in a
// number no key has, the key keeps what it holds, and the temporary user is made once and removed
// once.
TEST_F(PushRoute, AnEnrolmentWithoutAKeyLeavesTheKeyWithTheTemporaryNumberAlone) {
  StartServer();
  std::unique_ptr<TZKDeviceSF10T> d = Terminal<TZKDeviceSF10T>("GXROUTE00003", 83, "VeskGX SF10T");
  Holds("214748364", "Real");
  pushemu::TPushTemplate finger;
  finger.Pin = "214748364";
  finger.No = 0;
  finger.Tmp = TemplateText(9).toStdString();
  FTerminal->AddTemplate(finger, true);
  ASSERT_TRUE(WaitUntil([&] {
    QString name, password;
    int privilege = 0;
    bool enabled = false;
    return Push(*d)->SSR_GetUserInfo(83, "214748364", name, password, privilege, enabled);
  }));
  std::unique_ptr<TZKKey2> key = Key(214748364, "Real", 129);
  key->SetFinger(QString::fromStdString(finger.Tmp));
  ASSERT_TRUE(d->KeysCash()->AddKey(key.get()));

  QStringList fingers;
  d->OnFingerReaded = [&](TBIODevice *, const QString &v) { fingers << v; };
  const size_t before = CommandCount();
  ASSERT_TRUE(d->ReadNewFinger(-1));
  EXPECT_EQ(d->TempUserID(), 214748363);
  ASSERT_TRUE(PollUntil(7));
  for (const TEvent &e : FEvents)
    if (e.DeviceID == d->Token()) DispatchPushEvent(d.get(), e.CommandID, e.Param, e.Data);
  ASSERT_EQ(fingers.size(), 1);
  EXPECT_FALSE(fingers[0].isEmpty());
  EXPECT_TRUE(WaitUntil([&] { return !FTerminal->FindUser("214748363"); }));
  // The key with the number is as it was.
  ASSERT_TRUE(FTerminal->FindUser("214748364"));
  EXPECT_EQ(FTerminal->FindUser("214748364")->Name, "Real");
  EXPECT_EQ(Templates("214748364", pushemu::btFinger), 1);
  for (const pushemu::TPushTemplate &t : FTerminal->Templates())
    if (t.Pin == "214748364") EXPECT_EQ(t.Tmp, finger.Tmp);
  // Made once (by the enrolment), deleted once.
  int made = 0, deleted = 0;
  const std::vector<pushemu::TCommandRecord> sent = FTerminal->Commands();
  for (size_t i = before; i < sent.size(); ++i) {
    if (sent[i].Text.rfind("DATA UPDATE USERINFO PIN=214748363\t", 0) == 0) ++made;
    if (sent[i].Text == "DATA DELETE USERINFO PIN=214748363") ++deleted;
    EXPECT_EQ(sent[i].Text.find("214748364"), std::string::npos) << sent[i].Text;
  }
  EXPECT_EQ(made, 1);
  EXPECT_EQ(deleted, 1);
}

// A key saved with dates on the attendance kind reads back with them.
TEST_F(PushRoute, AKeysValidityReadsBackFromTheAttendanceKind) {
  StartServer();
  std::unique_ptr<TZKDeviceSF10T> d = Terminal<TZKDeviceSF10T>("GXROUTE00004", 84, "VeskGX SF10T");
  std::unique_ptr<TZKKey2> k = Key(12, "Dated", 131);
  k->SetPassw("1212");
  ASSERT_TRUE(d->WriteKey(k.get()));
  EXPECT_EQ(UserField("12", "EndDatetime"), "2030-12-31");
  std::unique_ptr<TBIOKey> read;
  ASSERT_TRUE(WaitUntil([&] {
    read = d->ReadKey(12);
    return read && read->Finish() == k->Finish();
  }));
  EXPECT_EQ(read->Start(), k->Start());
}

// One key's save on the attendance kind goes to the terminal in a few poll answers, not one per
// command.
TEST_F(PushRoute, AKeysSaveOnTheAttendanceKindTakesAFewExchanges) {
  StartServer();
  std::unique_ptr<TZKDeviceSF10T> d = Terminal<TZKDeviceSF10T>("GXROUTE00005", 85, "VeskGX SF10T");
  std::unique_ptr<TZKKey2> k = Key(21, "Many", 138); // finger + card
  k->SetCodeCard("654321");
  k->SetFinger(TemplateText(21));
  k->SetShedule(0, WorkdayMask("0700", "1900"));
  FTerminal->ClearExchanges();
  ASSERT_TRUE(d->WriteKey(k.get()));
  int answers = 0;
  for (const pushemu::TPushExchange &ex : FTerminal->ExchangesTo("/iclock/getrequest"))
    if (ex.ResponseBody.rfind("C:", 0) == 0) ++answers;
  EXPECT_LE(answers, 4) << "poll answers that carried commands";
  EXPECT_EQ(UserField("21", "Card"), "654321");
  EXPECT_EQ(Templates("21", pushemu::btFinger), 1);
  for (const pushemu::TCommandRecord &c : FTerminal->Commands())
    if (c.Text.rfind("DATA UPDATE", 0) == 0) EXPECT_GE(c.Return, 0) << c.Text;
}

// A finger enrolment on the access-control kind goes in that kind's own lines (its enrolment
// user a row of "user", the start ENROLL_BIO, the query of "templatev10"): the terminal takes
// every one of them, the finger it read comes back, and the enrolment user is made and removed.
TEST_F(PushRoute, AnAccessControlTerminalEnrolsAFingerInItsOwnLines) {
  StartServer();
  std::unique_ptr<TZKDeviceSF10T> d = AccessTerminal("GXROUTE00006", 86);
  QStringList fingers;
  d->OnFingerReaded = [&](TBIODevice *, const QString &v) { fingers << v; };
  const size_t before = CommandCount();
  ASSERT_TRUE(d->ReadNewFinger(-1)) << Push(*d)->LastError().toStdString();
  const std::string pin = std::to_string(d->TempUserID());
  ASSERT_TRUE(PollUntil(7));
  for (const TEvent &e : FEvents)
    if (e.DeviceID == d->Token()) DispatchPushEvent(d.get(), e.CommandID, e.Param, e.Data);
  ASSERT_EQ(fingers.size(), 1);
  EXPECT_FALSE(fingers[0].isEmpty());
  EXPECT_TRUE(WaitUntil([&] { return !FTerminal->FindUser(pin); }));
  bool started = false;
  const std::vector<pushemu::TCommandRecord> sent = FTerminal->Commands();
  for (size_t i = before; i < sent.size(); ++i) {
    EXPECT_GE(sent[i].Return, 0) << sent[i].Text;
    started = started || sent[i].Text.rfind("ENROLL_BIO type=1\t", 0) == 0;
  }
  EXPECT_TRUE(started);
}

// The access-control kind has no card enrolment: a card read is refused at once, and the
// terminal is sent nothing.
TEST_F(PushRoute, AnAccessControlTerminalsCardReadIsRefusedWithoutTouchingIt) {
  StartServer();
  std::unique_ptr<TZKDeviceSF10T> d = AccessTerminal("GXROUTE00007", 87);
  QStringList cards;
  d->OnCardReaded = [&](TBIODevice *, const QString &v) { cards << v; };
  const size_t before = CommandCount();
  const size_t users = FTerminal->Users().size();
  d->ReadNewCard(-1);
  ASSERT_TRUE(PollUntil(41));
  for (const TEvent &e : FEvents)
    if (e.DeviceID == d->Token()) DispatchPushEvent(d.get(), e.CommandID, e.Param, e.Data);
  ASSERT_EQ(cards.size(), 1);
  EXPECT_LE(cards[0].toLongLong(), 0);
  // Another poll of the terminal's: still nothing for it.
  const size_t polls = FTerminal->ExchangesTo("/iclock/getrequest").size();
  ASSERT_TRUE(WaitUntil([&] { return FTerminal->ExchangesTo("/iclock/getrequest").size() > polls + 1; }));
  EXPECT_EQ(CommandCount(), before);
  EXPECT_EQ(FTerminal->Users().size(), users);
}

// A deletion the terminal does not carry out: the device server takes it at once, but the key is
// deleted only once the terminal has answered; until then the utility tells it not done and keeps
// the key (in doubt), as the terminal does.
TEST_F(PushRoute, AKeysDeletionTheTerminalDoesNotAnswerIsNotTakenForDone) {
  StartServer();
  std::unique_ptr<TZKDeviceSF10T> d = Terminal<TZKDeviceSF10T>("GXROUTE00008", 88, "VeskGX SF10T");
  Holds("7", "Kept");
  std::unique_ptr<TZKKey2> key = Key(7, "Kept", 131);
  ASSERT_TRUE(d->KeysCash()->AddKey(key.get()));
  // Every line of the deletion.
  FTerminal->SetCommandPolicyForId("DEL_USR", pushemu::TCommandPolicy::NoAnswer());
  Push(*d)->BioApi()->SetTimeout(3000);
  EXPECT_FALSE(d->DeleteKey(7));
  EXPECT_TRUE(d->KeysCash()->Contains(7));
  EXPECT_TRUE(d->KeysCash()->InDoubt(7));
  EXPECT_TRUE(FTerminal->FindUser("7"));
}

// A read behind a write the terminal has not answered: the device server answers "Command
// execution timeout" (it cannot tell what the terminal holds); the utility takes that as no answer,
// not as an empty table.
TEST_F(PushRoute, AReadTheServerCannotVouchForIsNoEmptyTable) {
  StartServer();
  std::unique_ptr<TZKDeviceSF10T> d = Terminal<TZKDeviceSF10T>("GXROUTE00009", 89, "VeskGX SF10T");
  ASSERT_TRUE(d->ReadWindows());
  FTerminal->SetCommandPolicy("DATA UPDATE USERINFO PIN=9", pushemu::TCommandPolicy::NoAnswer());
  Push(*d)->BioApi()->SetTimeout(2000);
  std::unique_ptr<TZKKey2> k = Key(9, "Unanswered", 131);
  EXPECT_FALSE(d->WriteKey(k.get()));
  // The server waits for the write before it answers the read.
  Push(*d)->BioApi()->SetTimeout(90000);
  EXPECT_FALSE(d->ReadWindows());
  EXPECT_TRUE(Push(*d)->LastCallUnanswered());
}
