// Keys on an access-control-kind push terminal (the security variant of the PUSH protocol), through
// the real server: the key is written in the lines that kind takes (its tables user,
// userauthorize, timezone and templatev10), at once, and what it has no place for (a user's
// identification type, its validity dates) is left out and said so.
#include "keys_fixture.h"

using namespace gxe2e;

TEST_F(GXProgKeys, AnAccessControlTerminalTakesKeysInItsOwnLines) {
  StartServer();
  FTerminal = &StartTerminal(
      "GXKIND000001", 73,
      [](pushemu::TPushTerminalSettings &s) {
        s.DeviceName = "VeskGX SF10T";
        s.Options.push_back({"BiometricType", "0110000011"});
      },
      pushemu::TTerminalKind::Acc);
  std::unique_ptr<TZKDeviceSF10T> d = Device<TZKDeviceSF10T>(73);
  d->KeysCash()->SetFilePath(FDir.path() + "/73.km");
  ASSERT_TRUE(d->Connect(false, true)) << d->LastError().Msg.toStdString();
  d->SheduleCash()->InitShedules();
  d->OnProgress = [this](int aStep, int aCount, int aAction, bool aSuccess, const QStringList &aParams) {
    FProgress.push_back({aStep, aCount, aAction, aSuccess, aParams});
  };
  const QString workdays = WorkdayMask("0800", "1700");

  // A card key with a window of its own, dates and a Wiegand code; a finger key; a QR key.
  std::unique_ptr<TZKKey2> card = Key(5, "Card", 132);
  card->SetCodeCard("4321");
  card->SetWiegandCode(5005);
  card->SetShedule(0, workdays);
  std::unique_ptr<TZKKey2> finger = Key(6, "Finger", 129);
  finger->SetFinger(TemplateText(6));
  std::unique_ptr<TZKKey2> qr = Key(7, "QR", 158);
  qr->SetCodeCard("12345678");
  for (TZKKey2 *k : {card.get(), finger.get(), qr.get()}) {
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(d->WriteKey(k)) << k->ID();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << k->ID();
  }
  ASSERT_TRUE(WaitUntil([&] { return FTerminal->FindUser("7").has_value() && Templates("6", pushemu::btFinger) == 1; }));
  EXPECT_EQ(UserField("5", "Card"), "4321");
  EXPECT_EQ(UserField("5", "Name"), "Card");
  EXPECT_EQ(UserField("7", "Card"), "12345678");
  // The key's window: its own time zone, and the user's authorisation for it.
  const int window = d->SheduleCash()->GetSheduleIndex(workdays);
  ASSERT_GT(window, 1);
  EXPECT_EQ(RowField(*FTerminal, "userauthorize", "Pin", "5", "AuthorizeTimezoneId"), std::to_string(window));
  EXPECT_EQ(RowField(*FTerminal, "timezone", "TimezoneId", std::to_string(window), "MonTime1"),
            std::to_string((800 << 16) | 1700));
  EXPECT_EQ(RowField(*FTerminal, "timezone", "TimezoneId", std::to_string(window), "SunTime1"), "0");
  // Nothing was refused: no attendance line went to this kind.
  for (const pushemu::TCommandRecord &c : FTerminal->Commands()) {
    EXPECT_NE(c.Return, -1004) << c.Text;
    EXPECT_EQ(c.Text.find("USERINFO"), std::string::npos) << c.Text;
  }
  // What the kind has no place for is said for the key.
  const QStringList left = d->KeyLeftOut(5);
  EXPECT_EQ(left.size(), 3) << left.join('\n').toStdString(); // dates, Wiegand code, identification type
  EXPECT_TRUE(left.join('\n').contains(QString::fromUtf8("Тип идентификации ключа не записан в прибор")));

  // A deletion takes the user with what it holds.
  ASSERT_TRUE(d->DeleteKey(6));
  EXPECT_TRUE(WaitUntil([&] { return !FTerminal->FindUser("6") && Templates("6", pushemu::btFinger) == 0; }));
}

// The attendance kind takes a QR key at once, its code as the card, and refuses nothing of it.
TEST_F(GXProgKeys, AnAttendanceTerminalTakesAQRKeyAtOnce) {
  StartServer();
  std::unique_ptr<TZKDeviceSF10T> d = Terminal<TZKDeviceSF10T>("GXKIND000002", 74, "VeskGX SF10T");
  std::unique_ptr<TZKKey2> qr = Key(7, "QR", 158);
  qr->SetCodeCard("12345678");
  const size_t commands = CommandCount();
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(d->WriteKey(qr.get()));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  ASSERT_TRUE(WaitUntil([&] { return FTerminal->FindUser("7").has_value(); }));
  EXPECT_EQ(UserField("7", "Card"), "12345678");
  EXPECT_EQ(UserField("7", "Verify"), "30");
  const std::vector<pushemu::TCommandRecord> sent = FTerminal->Commands();
  ASSERT_GT(sent.size(), commands);
  // The key's writes (the server's own probes of what the terminal supports aside).
  for (size_t i = commands; i < sent.size(); ++i)
    if (sent[i].Text.rfind("DATA UPDATE", 0) == 0 || sent[i].Text.rfind("DATA DELETE", 0) == 0)
      EXPECT_GE(sent[i].Return, 0) << sent[i].Text;
}
