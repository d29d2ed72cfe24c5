// Every operation of the terminal control against the emulated terminal, end to end over
// 127.0.0.1: what the control reports and what the terminal holds afterwards.
#include "zkem_fixture.h"

#include "codepage.h"
#include "datetime.h"
#include "qvkClock.h"

using namespace zkemu;

TEST_F(ZKEMTest, ConnectAnnouncesItselfAndDisconnectEndsTheSession) {
  int connected = 0;
  // The handler refers to the local counter, so it may only run while this test body does.
  // Comparing the sender with Zk.get() checks that the event carries the control itself.
  Zk->OnConnected = [&](QObject *aSender) {
    EXPECT_EQ(aSender, Zk.get());
    ++connected;
  };
  ASSERT_TRUE(Connect()) << Zk->LastErrorText().toStdString();
  EXPECT_TRUE(Zk->Connected());
  // A plain check could run before the event is delivered. WaitFor turns this thread's event loop
  // until the count is exactly 1, for at most its default 5 seconds.
  EXPECT_TRUE(WaitFor([&] { return connected == 1; }));
  // The control introduces itself as the vendor's does.
  EXPECT_EQ(Emu->Terminal().Option("SDKBuild").value_or(""), "1");
  Zk->Disconnect();
  EXPECT_FALSE(Zk->Connected());
  EXPECT_EQ(Emu->Terminal().CommandCount(CMD_EXIT), 1);
  QString value;
  // Without a session an operation fails with a code of its own, so a caller can tell a lost
  // connection from a refusal by the terminal (ZKE_FAILED).
  EXPECT_FALSE(Zk->GetSysOption(M, QStringLiteral("~SerialNumber"), value));
  EXPECT_EQ(LastError(), TZKEM::ZKE_NOT_CONNECTED);
  QString version;
  // The version is a property of the control, so it is given without a session, and the success
  // replaces the ZKE_NOT_CONNECTED left by the call before.
  ASSERT_TRUE(Zk->GetSDKVersion(version));
  EXPECT_EQ(version, QStringLiteral("6.3.1.34"));
  EXPECT_EQ(LastError(), TZKEM::ZKE_OK);
}

TEST_F(ZKEMTest, OptionsAndIdentity) {
  ASSERT_TRUE(Connect());
  // Seeded with text the terminal would not return, so the comparison can only pass if the call
  // wrote the out-parameter.
  QString value = QStringLiteral("untouched");
  ASSERT_TRUE(Zk->GetSysOption(M, QStringLiteral("~SerialNumber"), value));
  EXPECT_EQ(value, QStringLiteral("GXEMU0000001"));
  // An option the terminal does not know: false, and the out-parameter stays as it was.
  value = QStringLiteral("untouched");
  EXPECT_FALSE(Zk->GetSysOption(M, QStringLiteral("NoSuchOption"), value));
  EXPECT_EQ(LastError(), TZKEM::ZKE_FAILED);
  EXPECT_EQ(value, QStringLiteral("untouched"));
  EXPECT_TRUE(Logged(QStringLiteral("ZKEM@GetSysOption@")));

  ASSERT_TRUE(Zk->SetSysOption(M, QStringLiteral("VOLUME"), QStringLiteral("42")));
  EXPECT_EQ(Emu->Terminal().Option("VOLUME").value_or(""), "42");
  // Text in the terminal's code page.
  ASSERT_TRUE(Zk->SetSysOption(M, QStringLiteral("~DeviceName"), QStringLiteral("Вход 1")));
  // The terminal holds bytes in its code page while the literal is Unicode, so the expected text
  // goes through the same conversion before it is compared.
  EXPECT_EQ(Emu->Terminal().Option("~DeviceName").value_or(""), CodePage::StringToAnsi(QStringLiteral("Вход 1")).toStdString());
  QString product;
  // The product code is answered from the ~DeviceName option written just above, so this also
  // checks the way back from code page bytes to Unicode.
  ASSERT_TRUE(Zk->GetProductCode(M, product));
  EXPECT_EQ(product, QStringLiteral("Вход 1"));
  // An empty name, a name with '=' and a name with a line break are refused as bad parameters,
  // unlike the unknown but well-formed name above, which gives ZKE_FAILED.
  for (const QString &bad : {QString(), QStringLiteral("A=B"), QStringLiteral("A\nB")}) {
    EXPECT_FALSE(Zk->SetSysOption(M, bad, QStringLiteral("1")));
    EXPECT_EQ(LastError(), TZKEM::ZKE_PARAM);
  }

  QString text;
  ASSERT_TRUE(Zk->GetSerialNumber(M, text));
  EXPECT_EQ(text, QStringLiteral("GXEMU0000001"));
  ASSERT_TRUE(Zk->GetDeviceMAC(M, text));
  EXPECT_EQ(text, QStringLiteral("00:17:61:12:34:56"));
  ASSERT_TRUE(Zk->GetVendor(text));
  EXPECT_EQ(text, QStringLiteral("ZKTeco Inc."));
  ASSERT_TRUE(Zk->GetFirmwareVersion(M, text));
  EXPECT_EQ(text, QStringLiteral("Ver 6.60 Apr 17 2019"));
  ASSERT_TRUE(Zk->GetDeviceFirmwareVersion(M, text));
  EXPECT_EQ(text, QStringLiteral("Ver 6.60 Apr 17 2019 build 3.4.1"));

  EXPECT_TRUE(Zk->IsTFTMachine(M));
  Emu->Terminal().SetOption("~Platform", "ZEM560");
  ASSERT_TRUE(Zk->SetSysOption(M, QStringLiteral("~Platform"), QStringLiteral("ZEM560")));
  EXPECT_FALSE(Zk->IsTFTMachine(M));
  EXPECT_EQ(LastError(), TZKEM::ZKE_OK); // not TFT, and no failure

  int number = 0;
  Emu->Terminal().SetOption("DeviceID", "7");
  // Code 2 is answered from the DeviceID option, whose text "7" has to come back as the number 7.
  ASSERT_TRUE(Zk->GetDeviceInfo(0, 2, number));
  EXPECT_EQ(number, 7);
  ASSERT_TRUE(Zk->GetDeviceInfo(0, 12, number));
  EXPECT_EQ(number, 1);
  EXPECT_FALSE(Zk->GetDeviceInfo(0, 999, number));
  EXPECT_EQ(LastError(), TZKEM::ZKE_PARAM);
  // Code 5 reads LockOn. The code itself is valid but the stored text is no number, so the error
  // is ZKE_BAD_LENGTH and not the ZKE_PARAM of the unknown code 999.
  Emu->Terminal().SetOption("LockOn", "five");
  EXPECT_FALSE(Zk->GetDeviceInfo(0, 5, number));
  EXPECT_EQ(LastError(), TZKEM::ZKE_BAD_LENGTH);
}

TEST_F(ZKEMTest, DeviceStatusCountsWhatTheTerminalHolds) {
  // The two numbers are users and access records; they come back below as 9 for code 2 and 14 for
  // code 6.
  FillMadeUp(Emu->Terminal(), 9, 14);
  ASSERT_TRUE(Connect());
  // Codes 8 and 11 belong together: room for 3000 users less the 9 present leaves 2991. A change
  // to the number of made-up users must change code 11 as well as code 2.
  struct TCase {
    int Code;
    int Expected;
  };
  // 9 users (user 1 an administrator, users 5 with a password), templates on users 3, 6, 9.
  for (const TCase &c : {TCase{2, 9}, TCase{3, 3}, TCase{6, 14}, TCase{1, 1}, TCase{4, 1}, TCase{8, 3000},
                         TCase{11, 2991}, TCase{5, 0}}) {
    // Starts at -1 because one expected count is 0: a call that returned true without writing the
    // value would otherwise pass for code 5.
    int value = -1;
    ASSERT_TRUE(Zk->GetDeviceStatus(M, c.Code, value)) << c.Code;
    EXPECT_EQ(value, c.Expected) << c.Code;
  }
  int value = 0;
  EXPECT_FALSE(Zk->GetDeviceStatus(M, 13, value));
  EXPECT_EQ(LastError(), TZKEM::ZKE_PARAM);
}

TEST_F(ZKEMTest, Clock) {
  ASSERT_TRUE(Connect());
  ASSERT_TRUE(Zk->SetDeviceTime2(M, 2031, 12, 31, 23, 59, 50));
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  ASSERT_TRUE(Zk->GetDeviceTime(M, y, mo, d, h, mi, s));
  // The date is packed into one number so that a single check covers it: 2031 * 10000 + 12 * 100 +
  // 31 = 20311231.
  EXPECT_EQ(y * 10000 + mo * 100 + d, 20311231);
  EXPECT_EQ(h * 100 + mi, 2359);
  // The terminal's clock runs on after it is set, so the seconds are only bounded from below. The
  // time set leaves ten seconds before midnight; a slower read would also change the date checked
  // above.
  EXPECT_GE(s, 50);
  // Dates the terminal cannot hold are refused before anything is sent.
  const int before = Emu->Terminal().CommandCount(CMD_SET_TIME);
  // 2023 is no leap year, so 29 February does not exist. The date 1 January 2100 below does exist
  // but lies outside the range the control accepts.
  EXPECT_FALSE(Zk->SetDeviceTime2(M, 2023, 2, 29, 0, 0, 0));
  EXPECT_EQ(LastError(), TZKEM::ZKE_PARAM);
  EXPECT_FALSE(Zk->SetDeviceTime2(M, 2100, 1, 1, 0, 0, 0));
  EXPECT_EQ(Emu->Terminal().CommandCount(CMD_SET_TIME), before);
  // SetDeviceTime takes the time of the transport's clock.
  TqvkManualClock clock(EncodeDateTime(2030, 5, 6, 7, 8, 9, 0));
  Zk->SetClock(clock);
  // The result is kept and asserted only after the system clock is back. An ASSERT leaves the
  // function at once, and the control, which lives until TearDown, would then be left with a clock
  // that is a local of this test.
  const bool set = Zk->SetDeviceTime(M);
  Zk->SetClock(TqvkClock::System());
  ASSERT_TRUE(set);
  const TTime now = Emu->Terminal().Now();
  EXPECT_EQ(now.Year * 10000 + now.Month * 100 + now.Day, 20300506);
  // Hour and minute give 7 * 100 + 8 = 708. The seconds are left out because the terminal's clock
  // has moved on from the 9 it was given.
  EXPECT_EQ(now.Hour * 100 + now.Minute, 708);
}

TEST_F(ZKEMTest, EnableRefreshAndRestart) {
  ASSERT_TRUE(Connect());
  ASSERT_TRUE(Zk->EnableDevice(M, false));
  EXPECT_FALSE(Emu->Terminal().Enabled());
  ASSERT_TRUE(Zk->EnableDevice(M, true));
  EXPECT_TRUE(Emu->Terminal().Enabled());
  ASSERT_TRUE(Zk->RefreshData(M));
  // The count is taken before the batch calls below, which are checked for their result only.
  EXPECT_EQ(Emu->Terminal().CommandCount(CMD_REFRESHDATA), 1);
  ASSERT_TRUE(Zk->BeginBatchUpdate(M, 1));
  ASSERT_TRUE(Zk->BatchUpdate(M));

  ASSERT_TRUE(Zk->RestartDevice(M));
  EXPECT_TRUE(Emu->WaitUntil([&] { return Emu->Restarts() == 1; }, 2000));
  // The control gives up its session by itself on a restart; no Disconnect is needed. With
  // RestartRefuseMs at 300 in the fixture the first attempts to connect may be turned away, so
  // Connect is repeated inside WaitFor.
  EXPECT_FALSE(Zk->Connected());
  // The terminal comes back after its restart.
  EXPECT_TRUE(WaitFor([&] { return Connect(); }, 5000));
}

TEST_F(ZKEMTest, UsersWrittenAndReadBack) {
  ASSERT_TRUE(Connect());
  // Levels 0..3 and the enabled flag as the terminal's privilege byte.
  struct TCase {
    const char *Id;
    int Level;
    bool Enabled;
    // The lowest bit marks a disabled user and the level sits above it: level 1 gives 2, level 3
    // gives 14, and level 2 with Enabled false gives 6 + 1 = 7.
    uint8_t Byte;
  };
  for (const TCase &c : {TCase{"101", 0, true, 0}, TCase{"102", 1, true, 2}, TCase{"103", 2, false, 7},
                         TCase{"104", 3, true, 14}}) {
    ASSERT_TRUE(Zk->SSR_SetUserInfo(M, QString::fromLatin1(c.Id), QStringLiteral("Иван Петров"), QStringLiteral("1234"),
                                    c.Level, c.Enabled))
        << Zk->LastErrorText().toStdString();
    const auto u = Emu->Terminal().FindUser(c.Id);
    ASSERT_TRUE(u.has_value()) << c.Id;
    EXPECT_EQ(u->Privilege, c.Byte) << c.Id;
    EXPECT_EQ(u->Password, "1234");
    EXPECT_EQ(u->Name, CodePage::StringToAnsi(QStringLiteral("Иван Петров")).toStdString());
    QString name, password;
    int level = -1;
    // Starts as the opposite of what is expected, as level starts at -1, so a read that leaves its
    // out-parameters alone cannot pass.
    bool enabled = !c.Enabled;
    ASSERT_TRUE(Zk->SSR_GetUserInfo(M, QString::fromLatin1(c.Id), name, password, level, enabled));
    EXPECT_EQ(name, QStringLiteral("Иван Петров"));
    EXPECT_EQ(password, QStringLiteral("1234"));
    EXPECT_EQ(level, c.Level);
    EXPECT_EQ(enabled, c.Enabled);
  }
  // Four users, four different internal numbers; an update keeps the number.
  const uint16_t uid = Emu->Terminal().FindUser("101")->Uid;
  ASSERT_TRUE(Zk->SSR_SetUserInfo(M, QStringLiteral("101"), QStringLiteral("Renamed"), QString(), 0, true));
  // Templates, time zones and verify modes are held under the internal number, not the user ID. An
  // update that gave out a new number would cut the user off from them.
  EXPECT_EQ(Emu->Terminal().FindUser("101")->Uid, uid);
  EXPECT_EQ(Emu->Terminal().FindUser("101")->Name, "Renamed");
  EXPECT_EQ(Emu->Terminal().Users().size(), 4u);

  // The numeric forms.
  ASSERT_TRUE(Zk->SetUserInfo(M, 214748364, QStringLiteral("temp"), QString(), 0, false));
  QString name, password;
  int level = 0;
  bool enabled = true;
  ASSERT_TRUE(Zk->GetUserInfo(M, 214748364, name, password, level, enabled));
  EXPECT_EQ(name, QStringLiteral("temp"));
  // The variable was true before the read, so false shows that the numeric write stored the
  // disabled flag and the numeric read brought it back.
  EXPECT_FALSE(enabled);

  // A user that is not there: false, data not found.
  EXPECT_FALSE(Zk->SSR_GetUserInfo(M, QStringLiteral("999"), name, password, level, enabled));
  EXPECT_EQ(LastError(), TZKEM::ZKE_NOT_FOUND);
  // A user added at the terminal after the list was read is still found.
  AddUser(500, "777", "Keypad");
  // AddUser writes straight into the emulated terminal, behind the control's back. An ID absent
  // from the control's list therefore has to be looked up at the terminal again before it counts
  // as not found.
  ASSERT_TRUE(Zk->SSR_GetUserInfo(M, QStringLiteral("777"), name, password, level, enabled));
  EXPECT_EQ(name, QStringLiteral("Keypad"));
}

TEST_F(ZKEMTest, UserInputTheTerminalCannotHold) {
  ASSERT_TRUE(Connect());
  // The starting count for the refusals that follow; it is compared once, after all of them.
  const int writes = Emu->Terminal().CommandCount(CMD_USER_WRQ);
  // Refused IDs: empty, zero, 24 digits, which is too long, and one with a space inside.
  for (const QString &id : {QString(), QStringLiteral("0"), QString(24, QLatin1Char('1')), QStringLiteral("1 2")}) {
    EXPECT_FALSE(Zk->SSR_SetUserInfo(M, id, QStringLiteral("A"), QString(), 0, true)) << id.toStdString();
    EXPECT_EQ(LastError(), TZKEM::ZKE_PARAM);
  }
  // A password cut short would lock the user out: refused whole.
  EXPECT_FALSE(Zk->SSR_SetUserInfo(M, QStringLiteral("5"), QStringLiteral("A"), QStringLiteral("123456789"), 0, true));
  EXPECT_EQ(LastError(), TZKEM::ZKE_PARAM);
  // Levels run from 0 to 3, so 4 is the first one outside. The number 0 in the next call is
  // refused just as the text "0" was.
  EXPECT_FALSE(Zk->SSR_SetUserInfo(M, QStringLiteral("5"), QStringLiteral("A"), QString(), 4, true));
  EXPECT_FALSE(Zk->SetUserInfo(M, 0, QStringLiteral("A"), QString(), 0, true));
  // An unchanged count shows that the seven refused calls (four IDs, the long password, the level
  // and the number 0) were stopped in the control and sent no user write.
  EXPECT_EQ(Emu->Terminal().CommandCount(CMD_USER_WRQ), writes);
  // A name longer than the terminal's field is cut to 23 characters and said so.
  ASSERT_TRUE(Zk->SSR_SetUserInfo(M, QStringLiteral("5"), QString(30, QLatin1Char('n')), QString(), 0, true));
  // Unlike a password, a name does not decide whether the user gets in, so it is shortened and the
  // write still succeeds.
  EXPECT_EQ(Emu->Terminal().FindUser("5")->Name, std::string(23, 'n'));
  EXPECT_TRUE(Logged(QStringLiteral("cut to the terminal's 23 characters")));
  // Exactly eight password characters fit.
  ASSERT_TRUE(Zk->SSR_SetUserInfo(M, QStringLiteral("6"), QStringLiteral("B"), QStringLiteral("12345678"), 0, true));
  EXPECT_EQ(Emu->Terminal().FindUser("6")->Password, "12345678");
}

TEST_F(ZKEMTest, UserNumberTakenMeanwhileIsRetried) {
  AddUser(1, "10");
  ASSERT_TRUE(Connect());
  QString n, p;
  int l = 0;
  bool e = false;
  ASSERT_TRUE(Zk->SSR_GetUserInfo(M, QStringLiteral("10"), n, p, l, e)); // the list now says uid 2 is free
  AddUser(2, "20");                                                      // ... but the keypad took it
  // The control's list ends at number 1 and offers 2, which now belongs to user 20. Writing with 2
  // would replace that user, so the write has to end up with another number.
  ASSERT_TRUE(Zk->SSR_SetUserInfo(M, QStringLiteral("30"), QStringLiteral("New"), QString(), 0, true))
      << Zk->LastErrorText().toStdString();
  const auto u = Emu->Terminal().FindUser("30");
  ASSERT_TRUE(u.has_value());
  // Numbers 1 and 2 are in use by now, so the next free one is 3.
  EXPECT_EQ(u->Uid, 3);
  EXPECT_EQ(Emu->Terminal().FindUser("20")->Name, "Ann"); // nothing overwritten
  // Refused once for a new user: the list is read again and the write tried once more.
  Emu->SetFault(CMD_USER_WRQ, {TFault::Error, 0, true});
  const int writes = Emu->Terminal().CommandCount(CMD_USER_WRQ);
  ASSERT_TRUE(Zk->SSR_SetUserInfo(M, QStringLiteral("40"), QStringLiteral("Next"), QString(), 0, true));
  // The refused write is counted too: one answered with the error and one after the list was read
  // again. The fault is used up by the first, otherwise the second would fail as well.
  EXPECT_EQ(Emu->Terminal().CommandCount(CMD_USER_WRQ), writes + 2);
  EXPECT_EQ(Emu->Terminal().FindUser("40")->Name, "Next");
  // Refused for a user that exists: no second try, the refusal is reported.
  Emu->SetFault(CMD_USER_WRQ, {TFault::Error, 0, true});
  // An existing user is written under the number it already has, so the refusal cannot come from a
  // number taken meanwhile and a second try would gain nothing.
  EXPECT_FALSE(Zk->SSR_SetUserInfo(M, QStringLiteral("40"), QStringLiteral("Again"), QString(), 0, true));
  EXPECT_EQ(LastError(), TZKEM::ZKE_FAILED);
  // Two writes for the new user and a single one for the existing user make three since the count
  // was taken.
  EXPECT_EQ(Emu->Terminal().CommandCount(CMD_USER_WRQ), writes + 3);
}

TEST_F(ZKEMTest, CardNumberGoesWithTheNextUserWriteOnly) {
  ASSERT_TRUE(Connect());
  // 4294967295 is 2^32 - 1, the largest number an unsigned 32-bit card field can hold.
  ASSERT_TRUE(Zk->SetStrCardNumber(QStringLiteral("4294967295")));
  ASSERT_TRUE(Zk->SSR_SetUserInfo(M, QStringLiteral("1"), QStringLiteral("A"), QString(), 0, true));
  EXPECT_EQ(Emu->Terminal().FindUser("1")->Card, 4294967295u);
  // Written once: the next user does not get it, and a later write of user 1 keeps it.
  ASSERT_TRUE(Zk->SSR_SetUserInfo(M, QStringLiteral("2"), QStringLiteral("B"), QString(), 0, true));
  EXPECT_EQ(Emu->Terminal().FindUser("2")->Card, 0u);
  ASSERT_TRUE(Zk->SSR_SetUserInfo(M, QStringLiteral("1"), QStringLiteral("A2"), QString(), 0, true));
  EXPECT_EQ(Emu->Terminal().FindUser("1")->Card, 4294967295u);
  // A card set but followed by a refresh instead of a user write is dropped, not carried on.
  ASSERT_TRUE(Zk->SetStrCardNumber(QStringLiteral("555")));
  // A successful refresh ends the wait of a pending card, so the order of calls matters: the card
  // has to be set directly before the user write it is meant for.
  ASSERT_TRUE(Zk->RefreshData(M));
  ASSERT_TRUE(Zk->SSR_SetUserInfo(M, QStringLiteral("3"), QStringLiteral("C"), QString(), 0, true));
  EXPECT_EQ(Emu->Terminal().FindUser("3")->Card, 0u);
  // An empty card number clears it.
  ASSERT_TRUE(Zk->SetStrCardNumber(QString()));
  ASSERT_TRUE(Zk->SSR_SetUserInfo(M, QStringLiteral("1"), QStringLiteral("A"), QString(), 0, true));
  // An empty number counts as a pending card of 0, not as no card set. With none set, the earlier
  // write of user 1 kept the stored card.
  EXPECT_EQ(Emu->Terminal().FindUser("1")->Card, 0u);
  // The first value is 2^32, one more than fits; the others have a sign and a letter. Text is
  // refused whole, so "12a" does not become 12.
  for (const QString &bad : {QStringLiteral("4294967296"), QStringLiteral("-1"), QStringLiteral("12a")}) {
    EXPECT_FALSE(Zk->SetStrCardNumber(bad));
    EXPECT_EQ(LastError(), TZKEM::ZKE_PARAM);
  }
  // Reading a user makes its card the current one.
  QString card = QStringLiteral("x");
  // AddUser stores the user without a card. The returned copy is given one and added again under
  // the same Uid, which replaces the stored user.
  zkemu::TUser u = AddUser(40, "40");
  u.Card = 123456;
  Emu->Terminal().AddUser(u);
  QString n, p;
  int l = 0;
  bool e = false;
  ASSERT_TRUE(Zk->SSR_GetUserInfo(M, QStringLiteral("40"), n, p, l, e));
  ASSERT_TRUE(Zk->GetStrCardNumber(card));
  EXPECT_EQ(card, QStringLiteral("123456"));
  ASSERT_TRUE(Zk->SSR_GetUserInfo(M, QStringLiteral("2"), n, p, l, e));
  ASSERT_TRUE(Zk->GetStrCardNumber(card));
  // User 2 has no card. The current card becomes empty text, not "0", and does not keep the 123456
  // of the user read before.
  EXPECT_EQ(card, QString());
}

TEST_F(ZKEMTest, AllUsersWalkedOnce) {
  FillMadeUp(Emu->Terminal(), 120, 0); // 120 x 72 bytes: fetched in a slice, not inline
  AddUser(200, "A7");                  // an ID that is not a number
  ASSERT_TRUE(Connect());
  QString id, n, p;
  int l = 0;
  bool e = false;
  // The walk needs ReadAllUserID first; without it the very first call returns false.
  EXPECT_FALSE(Zk->SSR_GetAllUserInfo(M, id, n, p, l, e)); // nothing prepared yet
  ASSERT_TRUE(Zk->ReadAllUserID(M));
  QStringList ids;
  while (Zk->SSR_GetAllUserInfo(M, id, n, p, l, e)) ids << id;
  // The 120 made-up users and A7, each returned once.
  EXPECT_EQ(ids.size(), 121);
  EXPECT_EQ(ids.first(), QStringLiteral("1"));
  EXPECT_TRUE(ids.contains(QStringLiteral("A7")));
  // The end of the walk is reported like a failure: false with ZKE_NOT_FOUND. A caller tells a
  // finished walk from a broken one by this code.
  EXPECT_EQ(LastError(), TZKEM::ZKE_NOT_FOUND);
  EXPECT_FALSE(Zk->SSR_GetAllUserInfo(M, id, n, p, l, e)); // stays at the end

  // The first walk left the cursor at the end, so the list has to be prepared again before the
  // numeric walk.
  ASSERT_TRUE(Zk->ReadAllUserID(M));
  int number = 0, count = 0, level = -1;
  while (Zk->GetAllUserInfo(M, number, n, p, level, e)) {
    ++count;
    if (number == 1) {
      EXPECT_EQ(level, 3); // user 1 is the administrator (privilege byte 14)
    }
  }
  EXPECT_EQ(count, 120); // the non-numeric ID has no numeric form
  EXPECT_TRUE(Logged(QStringLiteral("\"A7\" is not a number")));
}

TEST_F(ZKEMTest, OlderFirmwareRecordSizes) {
  // SetUp has already started an emulator with the default record sizes. The sizes are given at
  // construction, so it is replaced here, before the control connects.
  Emu.reset();
  auto s = Defaults();
  // The control has to find out the size by itself. Five users of 28 bytes are 140 bytes, which do
  // not divide into the 72-byte records of the default terminal.
  s.Terminal.UserRecordSize = 28;
  s.Terminal.AttRecordSize = 16;
  StartEmulator(s);
  FillMadeUp(Emu->Terminal(), 5, 7);
  ASSERT_TRUE(Connect());
  ASSERT_TRUE(Zk->ReadAllUserID(M));
  QString id, n, p;
  int l = 0;
  bool e = false;
  int users = 0;
  while (Zk->SSR_GetAllUserInfo(M, id, n, p, l, e)) ++users;
  EXPECT_EQ(users, 5);
  // Writes use the terminal's record size: numeric IDs, 5-character passwords.
  ASSERT_TRUE(Zk->SSR_SetUserInfo(M, QStringLiteral("77"), QStringLiteral("Old"), QStringLiteral("12345"), 0, true));
  EXPECT_EQ(Emu->Terminal().FindUser("77")->Name, "Old");
  // The short record holds a numeric ID only, so letters are refused here, while the default
  // terminal can hold an ID such as A7.
  EXPECT_FALSE(Zk->SSR_SetUserInfo(M, QStringLiteral("X1"), QStringLiteral("Old"), QString(), 0, true));
  EXPECT_EQ(LastError(), TZKEM::ZKE_PARAM);
  // Six characters are one too many for this record, though the default terminal takes eight. The
  // limit has to follow the record size and not be fixed.
  EXPECT_FALSE(Zk->SSR_SetUserInfo(M, QStringLiteral("78"), QStringLiteral("Old"), QStringLiteral("123456"), 0, true));
  ASSERT_TRUE(Zk->ReadGeneralLogData(M));
  QString user;
  int v = 0, io = 0, y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0, wc = 0, records = 0;
  while (Zk->SSR_GetGeneralLogData(M, user, v, io, y, mo, d, h, mi, sec, wc)) ++records;
  // Seven records of 16 bytes make 112 bytes; read as 40-byte records they would not come out
  // even.
  EXPECT_EQ(records, 7);
}

TEST_F(ZKEMTest, VerifyStyleAndItsRemoval) {
  AddUser(3, "33");
  ASSERT_TRUE(Connect());
  quint8 reserved = 9;
  ASSERT_TRUE(Zk->SetUserInfoEx(M, 33, 138, reserved));
  // The call names user ID 33 and the terminal keeps the style under internal number 3, so the
  // control has to translate between them.
  EXPECT_EQ(Emu->Terminal().VerifyMode(3), 138);
  int style = 0;
  ASSERT_TRUE(Zk->GetUserInfoEx(M, 33, style, reserved));
  EXPECT_EQ(style, 138);
  ASSERT_TRUE(Zk->DeleteUserInfoEx(M, 33));
  EXPECT_EQ(Emu->Terminal().VerifyMode(3), 0);
  // 138 was accepted above; 256 is the first value that no longer fits in one byte.
  EXPECT_FALSE(Zk->SetUserInfoEx(M, 33, 256, reserved));
  EXPECT_EQ(LastError(), TZKEM::ZKE_PARAM);
  EXPECT_FALSE(Zk->DeleteUserInfoEx(M, 34));
  EXPECT_EQ(LastError(), TZKEM::ZKE_NOT_FOUND);
}

TEST_F(ZKEMTest, FingerprintTemplates) {
  AddUser(4, "44");
  ASSERT_TRUE(Connect());
  // 15 bytes of text and 600 of filler make 615 bytes.
  const QByteArray bytes = QByteArray("template-bytes-") + QByteArray(600, '\x5A');
  const QString text = QString::fromLatin1(bytes.toBase64());
  ASSERT_TRUE(Zk->SetUserTmpExStr(M, QStringLiteral("44"), 3, 3, text)) << Zk->LastErrorText().toStdString();
  auto stored = Emu->Terminal().Templates();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].Uid, 4);
  EXPECT_EQ(stored[0].Finger, 3);
  EXPECT_EQ(stored[0].Flag, 3);
  // Base64 is only the form at the control's interface; the terminal has to hold the decoded
  // bytes.
  EXPECT_EQ(stored[0].Data, bytes.toStdString());

  int flag = 0, length = 0;
  QString read;
  ASSERT_TRUE(Zk->GetUserTmpExStr(M, QStringLiteral("44"), 3, flag, read, length));
  EXPECT_EQ(read, text);
  EXPECT_EQ(flag, 3);
  // The length counts decoded bytes, 615 here, and not the 820 characters of the Base64 text.
  EXPECT_EQ(length, bytes.size());
  ASSERT_TRUE(Zk->SSR_GetUserTmpStr(M, QStringLiteral("44"), 3, read, length));
  EXPECT_EQ(read, text);
  // Flag 0 is kept as valid by the terminal; the numeric form writes a valid template.
  ASSERT_TRUE(Zk->SetUserTmpStr(M, 44, 5, text));
  ASSERT_TRUE(Zk->GetUserTmpExStr(M, QStringLiteral("44"), 5, flag, read, length));
  EXPECT_EQ(flag, 1);

  // A template larger than an inline answer comes as a transfer.
  const QByteArray large(3000, '\x33');
  ASSERT_TRUE(Zk->SetUserTmpExStr(M, QStringLiteral("44"), 7, 1, QString::fromLatin1(large.toBase64())));
  ASSERT_TRUE(Zk->SSR_GetUserTmpStr(M, QStringLiteral("44"), 7, read, length));
  EXPECT_EQ(length, 3000);
  EXPECT_EQ(QByteArray::fromBase64(read.toLatin1()), large);

  // Finger 9 is a valid index with nothing stored, hence not found. Finger 10, tried below, is
  // outside the range 0 to 9 and is refused.
  EXPECT_FALSE(Zk->SSR_GetUserTmpStr(M, QStringLiteral("44"), 9, read, length));
  EXPECT_EQ(LastError(), TZKEM::ZKE_NOT_FOUND);
  // Three kinds of unusable text: characters outside the Base64 alphabet, nothing at all, and
  // letters that have no Latin-1 form.
  for (const QString &bad : {QStringLiteral("not base64!"), QString(), QStringLiteral("Жук")}) {
    EXPECT_FALSE(Zk->SetUserTmpExStr(M, QStringLiteral("44"), 1, 1, bad));
    EXPECT_EQ(LastError(), TZKEM::ZKE_PARAM);
  }
  EXPECT_FALSE(Zk->SetUserTmpExStr(M, QStringLiteral("44"), 10, 1, text));
  EXPECT_FALSE(Zk->SetUserTmpExStr(M, QStringLiteral("45"), 1, 1, text));
  EXPECT_EQ(LastError(), TZKEM::ZKE_NOT_FOUND);

  // Read all once; single reads are then answered from what was read.
  ASSERT_TRUE(Zk->ReadAllTemplate(M));
  // Counted after ReadAllTemplate, so the equal count below shows that the single read asked the
  // terminal for no template.
  const int reads = Emu->Terminal().CommandCount(CMD_USERTEMP_EX_RRQ);
  ASSERT_TRUE(Zk->SSR_GetUserTmpStr(M, QStringLiteral("44"), 3, read, length));
  EXPECT_EQ(read, text);
  EXPECT_EQ(Emu->Terminal().CommandCount(CMD_USERTEMP_EX_RRQ), reads);

  // Deletion by user ID and by number.
  ASSERT_TRUE(Zk->SSR_DelUserTmp(M, QStringLiteral("44"), 3));
  // Single reads are answered from what ReadAllTemplate fetched, so a deletion has to remove the
  // template there as well. Otherwise this read would still return the deleted one.
  EXPECT_FALSE(Zk->SSR_GetUserTmpStr(M, QStringLiteral("44"), 3, read, length));
  ASSERT_TRUE(Zk->DelUserTmp(M, 44, 5));
  ASSERT_TRUE(Zk->SSR_DelUserTmpExt(M, QStringLiteral("44"), 7));
  // Fingers 3, 5 and 7 were the only ones written, and each was removed through a different call.
  EXPECT_TRUE(Emu->Terminal().Templates().empty());
  EXPECT_FALSE(Zk->DelUserTmp(M, 44, 5)); // nothing left to delete
}

// The backup number selects how much is deleted: a finger's index, 10, 11 or 12. The steps go from
// the smallest to the largest, because each one also checks that the rest is still there.
TEST_F(ZKEMTest, DeleteEnrollDataByBackupNumber) {
  zkemu::TUser u = AddUser(6, "66");
  u.Password = "4321";
  Emu->Terminal().AddUser(u);
  Emu->Terminal().AddTemplate({6, 0, 1, "t0"});
  Emu->Terminal().AddTemplate({6, 1, 1, "t1"});
  Emu->Terminal().AddTemplate({6, 2, 1, "t2"});
  ASSERT_TRUE(Connect());
  ASSERT_TRUE(Zk->SSR_DeleteEnrollData(M, QStringLiteral("66"), 1)); // one finger
  EXPECT_EQ(Emu->Terminal().Templates().size(), 2u);
  ASSERT_TRUE(Zk->SSR_DeleteEnrollData(M, QStringLiteral("66"), 10)); // the password
  // Only the password goes; the user record itself has to stay, or FindUser would find nothing
  // here.
  EXPECT_EQ(Emu->Terminal().FindUser("66")->Password, "");
  ASSERT_TRUE(Zk->SSR_DeleteEnrollData(M, QStringLiteral("66"), 11)); // every finger
  EXPECT_TRUE(Emu->Terminal().Templates().empty());
  ASSERT_TRUE(Emu->Terminal().FindUser("66").has_value());
  // Number 11 has emptied the templates, so a new one is added. Without it the check after number
  // 12 would pass even if the user's templates were left behind.
  Emu->Terminal().AddTemplate({6, 4, 1, "t4"});
  ASSERT_TRUE(Zk->DeleteEnrollData(M, 66, M, 12)); // the user with everything
  EXPECT_FALSE(Emu->Terminal().FindUser("66").has_value());
  EXPECT_TRUE(Emu->Terminal().Templates().empty());
  EXPECT_FALSE(Zk->SSR_DeleteEnrollData(M, QStringLiteral("66"), 12));
  EXPECT_EQ(LastError(), TZKEM::ZKE_NOT_FOUND);
  // The user is already gone, yet the answer is ZKE_PARAM and not ZKE_NOT_FOUND: the backup number
  // is checked before the user is looked up.
  EXPECT_FALSE(Zk->SSR_DeleteEnrollData(M, QStringLiteral("66"), 13));
  EXPECT_EQ(LastError(), TZKEM::ZKE_PARAM);
}

TEST_F(ZKEMTest, TimeZones) {
  AddUser(8, "88");
  ASSERT_TRUE(Connect());
  // Monday..Friday 08:00-17:00, Sunday first on the wire.
  const QString workdays = QStringLiteral("00000000") + QStringLiteral("08001700").repeated(5) + QStringLiteral("00000000");
  // The text has eight digits a day, start and end as HHMM, for seven days: 56 characters.
  ASSERT_TRUE(Zk->SetTZInfo(M, 3, workdays));
  const std::string bytes = Emu->Terminal().TimeZone(3);
  // Each day takes four bytes: start hour, start minute, end hour, end minute. They are plain
  // binary, so 17 is 0x11. The length 8 is given because the string would otherwise end at its
  // first zero byte.
  EXPECT_EQ(bytes.substr(0, 8), std::string("\x00\x00\x00\x00\x08\x00\x11\x00", 8));
  QString read;
  ASSERT_TRUE(Zk->GetTZInfo(M, 3, read));
  EXPECT_EQ(read, workdays);
  ASSERT_TRUE(Zk->GetTZInfo(M, 1, read));
  // Zone 1 was never written here; it is open all day on all seven days from the start.
  EXPECT_EQ(read, QStringLiteral("00002359").repeated(7));
  // Valid zones are 1 to 50; these are the nearest values on either side.
  for (int index : {0, 51}) {
    EXPECT_FALSE(Zk->SetTZInfo(M, index, workdays));
    EXPECT_EQ(LastError(), TZKEM::ZKE_PARAM);
  }
  // One character short of the 56 needed: a partial week is refused and not filled up.
  EXPECT_FALSE(Zk->SetTZInfo(M, 4, workdays.left(55)));

  ASSERT_TRUE(Zk->SetUserTZStr(M, 88, QStringLiteral("1:7")));
  const TUserTz tz = Emu->Terminal().UserTz(8);
  EXPECT_EQ(tz.Flag, 1);
  EXPECT_EQ(tz.Zones[0], 1);
  EXPECT_EQ(tz.Zones[1], 7);
  // A user has three places for zones; the ones not named are stored as 0 and left out when read
  // back.
  EXPECT_EQ(tz.Zones[2], 0);
  ASSERT_TRUE(Zk->GetUserTZStr(M, 88, read));
  EXPECT_EQ(read, QStringLiteral("1:7"));
  ASSERT_TRUE(Zk->SetUserTZStr(M, 88, QStringLiteral(":3")));
  ASSERT_TRUE(Zk->GetUserTZStr(M, 88, read));
  // The empty first place is not kept, so ":3" comes back as "3". Callers cannot expect the exact
  // text they wrote.
  EXPECT_EQ(read, QStringLiteral("3"));
  // One zone too many for the three places, a zone beyond 50, and text that is no number.
  for (const QString &bad : {QStringLiteral("1:2:3:4"), QStringLiteral("51"), QStringLiteral("x")}) {
    EXPECT_FALSE(Zk->SetUserTZStr(M, 88, bad));
    EXPECT_EQ(LastError(), TZKEM::ZKE_PARAM);
  }
  // A terminal without access control refuses the writes.
  Emu->Terminal().SetOption("LockFunOn", "0");
  // The same zone and text were accepted at the start, so this refusal comes from the terminal,
  // which is why the code is ZKE_FAILED and not ZKE_PARAM.
  EXPECT_FALSE(Zk->SetTZInfo(M, 3, workdays));
  EXPECT_EQ(LastError(), TZKEM::ZKE_FAILED);
}

TEST_F(ZKEMTest, AccessLogInSlicesAndItsCursor) {
  // 2000 records of 40 bytes: more than one 65472-byte slice.
  FillMadeUp(Emu->Terminal(), 10, 2000);
  // Added after the made-up records, so it arrives at the very end of the transfer. Its known
  // values prove that the last slice was joined on correctly.
  Emu->Terminal().AddAttRecord({0, "4242", 15, 1, {2024, 7, 28, 1, 25, 24}, 0});
  ASSERT_TRUE(Connect());
  ASSERT_TRUE(Zk->ReadGeneralLogData(M));
  QString user;
  int verify = 0, state = 0, y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, workCode = 0, count = 0;
  QString last;
  while (Zk->SSR_GetGeneralLogData(M, user, verify, state, y, mo, d, h, mi, s, workCode)) {
    ++count;
    last = QStringLiteral("%1 %2 %3 %4-%5-%6 %7:%8:%9").arg(user).arg(verify).arg(state).arg(y).arg(mo).arg(d).arg(h).arg(mi).arg(s);
  }
  EXPECT_EQ(count, 2001);
  EXPECT_EQ(last, QStringLiteral("4242 15 1 2024-7-28 1:25:24"));
  EXPECT_FALSE(Zk->SSR_GetGeneralLogData(M, user, verify, state, y, mo, d, h, mi, s, workCode));
  // 2001 records of 40 bytes are 80040 bytes: one slice of 65472 and a rest of 14568, so at least
  // two requests.
  EXPECT_GE(Emu->Terminal().CommandCount(CMD_DATA_RDY), 2);

  ASSERT_TRUE(Zk->ReadGeneralLogData(M)); // prepared again: the cursor starts over
  int number = 0, reserved = -1;
  ASSERT_TRUE(Zk->GetGeneralExtLogData(M, number, verify, state, y, mo, d, h, mi, s, workCode, reserved));
  EXPECT_EQ(number, 1);
  EXPECT_EQ(reserved, 0);

  ASSERT_TRUE(Zk->ClearGLog(M));
  EXPECT_TRUE(Emu->Terminal().AttRecords().empty());
  ASSERT_TRUE(Zk->ReadGeneralLogData(M));
  // Reading an empty log succeeds and only the walk reports that there is nothing. The records
  // fetched before the clear must not turn up again.
  EXPECT_FALSE(Zk->SSR_GetGeneralLogData(M, user, verify, state, y, mo, d, h, mi, s, workCode));
}

TEST_F(ZKEMTest, OperationLogNamesUsersByTheirIDs) {
  AddUser(9, "900");
  AddUser(12, "1200");
  TOpRecord op;
  op.Admin = 9;
  op.Operation = 9; // delete user
  op.Time = {2024, 3, 5, 7, 8, 9};
  // The terminal records users by internal number, here 9 as the administrator and 12 as the user
  // concerned. The control reports the IDs 900 and 1200.
  op.Params[0] = 12;
  op.Params[1] = 1;
  op.Params[2] = 7;
  op.Params[3] = 0x0502;
  Emu->Terminal().AddOpRecord(op);
  // A copy that differs in the operation code only, so the first parameter coming back as 12 here
  // and as 1200 in the other record is due to that code alone.
  TOpRecord option = op;
  option.Operation = 5; // change option: the first parameter is no user
  Emu->Terminal().AddOpRecord(option);
  ASSERT_TRUE(Connect());
  ASSERT_TRUE(Zk->ReadSuperLogData(M));
  int tm = 0, admin = 0, p1 = 0, p2 = 0, p3 = 0, p4 = 0, m = 0, y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  // The out-parameters do not come in numeric order: p4 stands before p1 and p2, and p3 follows
  // the operation. All are plain int, so the compiler does not notice a swap.
  ASSERT_TRUE(Zk->GetSuperLogData2(M, tm, admin, p4, p1, p2, m, p3, y, mo, d, h, mi, s));
  EXPECT_EQ(tm, M);
  EXPECT_EQ(admin, 900);
  EXPECT_EQ(m, 9);
  EXPECT_EQ(p1, 1200);
  EXPECT_EQ(p2, 1);
  EXPECT_EQ(p3, 7);
  EXPECT_EQ(p4, 0x0502);
  EXPECT_EQ(y * 10000 + mo * 100 + d, 20240305);
  EXPECT_EQ(h * 10000 + mi * 100 + s, 70809);
  ASSERT_TRUE(Zk->GetSuperLogData2(M, tm, admin, p4, p1, p2, m, p3, y, mo, d, h, mi, s));
  EXPECT_EQ(m, 5);
  EXPECT_EQ(p1, 12);
  EXPECT_FALSE(Zk->GetSuperLogData2(M, tm, admin, p4, p1, p2, m, p3, y, mo, d, h, mi, s));

  // Both forms walk the same prepared log, and the cursor is at its end, so it is read again for
  // the text form.
  ASSERT_TRUE(Zk->ReadSuperLogData(M));
  int number = 0, manipulation = 0;
  QString adminId, userId, time;
  ASSERT_TRUE(Zk->SSR_GetSuperLogData(M, number, adminId, userId, manipulation, time, p1, p2, p3));
  EXPECT_EQ(adminId, QStringLiteral("900"));
  EXPECT_EQ(userId, QStringLiteral("1200"));
  EXPECT_EQ(time, QStringLiteral("2024-03-05 07:08:09"));

  ASSERT_TRUE(Zk->ClearSLog(M));
  EXPECT_TRUE(Emu->Terminal().OpRecords().empty());
}

TEST_F(ZKEMTest, ClearingData) {
  FillMadeUp(Emu->Terminal(), 6, 4);
  ASSERT_TRUE(Connect());
  ASSERT_TRUE(Zk->ClearData(M, 1));
  EXPECT_TRUE(Emu->Terminal().AttRecords().empty());
  // Kind 1 removes the access records and leaves the users; kind 5 below removes the users.
  EXPECT_EQ(Emu->Terminal().Users().size(), 6u);
  ASSERT_TRUE(Zk->ClearSMS(M));
  ASSERT_TRUE(Zk->ClearData(M, 5));
  EXPECT_TRUE(Emu->Terminal().Users().empty());
  // Kind 0 is refused by the control with ZKE_PARAM, while 99 is passed on and refused by the
  // terminal with ZKE_FAILED.
  EXPECT_FALSE(Zk->ClearData(M, 0));
  EXPECT_EQ(LastError(), TZKEM::ZKE_PARAM);
  EXPECT_FALSE(Zk->ClearData(M, 99)); // the terminal does not know the kind
  EXPECT_EQ(LastError(), TZKEM::ZKE_FAILED);
  // Users removed by a clear are not found from an old list.
  QString n, p;
  int l = 0;
  bool e = false;
  EXPECT_FALSE(Zk->SSR_GetUserInfo(M, QStringLiteral("2"), n, p, l, e));
  // The clears above left no users and no records. Without new ones the two checks after
  // ClearKeeperData would pass whatever it did.
  FillMadeUp(Emu->Terminal(), 3, 3);
  ASSERT_TRUE(Zk->ClearKeeperData(M));
  EXPECT_TRUE(Emu->Terminal().Users().empty());
  EXPECT_TRUE(Emu->Terminal().AttRecords().empty());
}

TEST_F(ZKEMTest, DoorStateAndUnlock) {
  Emu->Terminal().SetDoorState(1);
  ASSERT_TRUE(Connect());
  int state = -1;
  ASSERT_TRUE(Zk->GetDoorState(M, state));
  EXPECT_EQ(state, 1);
  ASSERT_TRUE(Zk->ACUnlock(M, 5000));
  EXPECT_EQ(Emu->Terminal().UnlockCount(), 1u);
  // The time has to reach the terminal as it was given, without conversion.
  EXPECT_EQ(Emu->Terminal().LastUnlockTime(), 5000u);
  EXPECT_FALSE(Zk->ACUnlock(M, -1));
  EXPECT_EQ(LastError(), TZKEM::ZKE_PARAM);
}

TEST_F(ZKEMTest, OperationsThePublicProtocolDoesNotCarryFailLoudly) {
  ASSERT_TRUE(Connect());
  QString s;
  int i = 0, j = 0, k = 0, l = 0, m = 0, n = 0;
  // The calls that take raw bytes are told its size, 16. Cases that pass the size by reference set
  // i to 16 themselves, since other cases use i as an output.
  quint8 buffer[16] = {};
  struct TCase {
    // Has to be exactly the name the control writes into its log, because the expected line is
    // built from it.
    const char *Name;
    std::function<bool()> Call;
  };
  const std::vector<TCase> cases = {
      {"SSR_StopAlarm", [&] { return Zk->SSR_StopAlarm(M); }},
      {"SSR_GetAlarmState", [&] { return Zk->SSR_GetAlarmState(M, 1, i, j); }},
      {"SSR_SetAlarmState", [&] { return Zk->SSR_SetAlarmState(M, 1, 1, 1); }},
      {"SSR_GetNewWorking", [&] { return Zk->SSR_GetNewWorking(M, i); }},
      {"SSR_SetNewWorking", [&] { return Zk->SSR_SetNewWorking(M, 1); }},
      {"SSR_GetTesmarControId", [&] { return Zk->SSR_GetTesmarControId(M, 1, s); }},
      {"SSR_SetTesmarControId", [&] { return Zk->SSR_SetTesmarControId(M, 1, s); }},
      {"GetFireAlarmDoorState", [&] { return Zk->GetFireAlarmDoorState(i); }},
      {"FireAlarmOpenDoor", [&] { return Zk->FireAlarmOpenDoor(); }},
      {"FireAlarmCloseDoor", [&] { return Zk->FireAlarmCloseDoor(); }},
      {"UpdateFirmware", [&] { return Zk->UpdateFirmware(QStringLiteral("/tmp/f.cfg")); }},
      {"SendFile", [&] { return Zk->SendFile(M, QStringLiteral("/tmp/f.tgz")); }},
      {"SSR_DeleteDeviceData", [&] { return Zk->SSR_DeleteDeviceData(M, QStringLiteral("user"), QStringLiteral("Pin=1"), QString()); }},
      {"GetUserValidDate", [&] { return Zk->GetUserValidDate(M, 1, i, j, k, l, m, n); }},
      {"SetUserValidDate", [&] { return Zk->SetUserValidDate(M, 1, 2024, 1, 1, 2025, 1, 1); }},
      {"SetUserValidDateNew", [&] { return Zk->SetUserValidDateNew(M, QStringLiteral("1"), 1, 0, QStringLiteral("2024-1-1 0:0:0"), QStringLiteral("2025-1-1 23:59:59")); }},
      {"GetUserValidDateNew", [&] { return Zk->GetUserValidDateNew(M, QStringLiteral("1"), i, j, s, s); }},
      {"GetUserPalmStr", [&] { return Zk->GetUserPalmStr(M, QStringLiteral("1"), s, i); }},
      {"DelUserPalm", [&] { return Zk->DelUserPalm(M, QStringLiteral("1")); }},
      {"SetUserPalmStr", [&] { return Zk->SetUserPalmStr(M, QStringLiteral("1"), QStringLiteral("AA"), 2); }},
      {"GetUserPalm", [&] { i = 16; return Zk->GetUserPalm(M, QStringLiteral("1"), buffer, i); }},
      {"SetUserPalm", [&] { return Zk->SetUserPalm(M, QStringLiteral("1"), buffer, 16); }},
      {"GetUserFaceStr", [&] { return Zk->GetUserFaceStr(M, QStringLiteral("1"), 50, s, i); }},
      {"DelUserFace", [&] { return Zk->DelUserFace(M, QStringLiteral("1"), 50); }},
      {"SetUserFaceStr", [&] { return Zk->SetUserFaceStr(M, QStringLiteral("1"), 50, QStringLiteral("AA"), 2); }},
      {"GetUserFace", [&] { i = 16; return Zk->GetUserFace(M, QStringLiteral("1"), 50, buffer, i); }},
      {"SetUserFace", [&] { return Zk->SetUserFace(M, QStringLiteral("1"), 50, buffer, 16); }},
  };
  for (const TCase &c : cases) {
    EXPECT_FALSE(c.Call()) << c.Name;
    EXPECT_EQ(LastError(), TZKEM::ZKE_FAILED) << c.Name;
    // The log gathers lines over the whole test. The '@' after the name keeps apart operations
    // where one name begins another, such as SetUserValidDate and SetUserValidDateNew.
    EXPECT_TRUE(Logged(QStringLiteral("ZKEM@%1@not available").arg(QLatin1String(c.Name)))) << c.Name;
  }
  EXPECT_TRUE(Zk->Connected()); // nothing of it reached the terminal
}

TEST_F(ZKEMTest, TablesThePublicProtocolDoesNotCarryFailLoudly) {
  ASSERT_TRUE(Connect());
  QString s;
  const int before = Emu->Terminal().CommandCount(ZKProto::CMD_USER_WRQ);
  struct TCase {
    const char *Operation;
    const char *Says;
    // True means the operation claimed success. The count operation returns a number, so its cases
    // compare it with 0: a failed count is 0 together with ZKE_FAILED.
    std::function<bool()> Call;
  };
  const std::vector<TCase> cases = {
      {"SSR_GetDeviceDataCount", "table \"app_permission\" is not carried",
       [&] { return Zk->SSR_GetDeviceDataCount(QStringLiteral("app_permission"), QStringLiteral("*"), QString()) != 0; }},
      {"SSR_GetDeviceData", "table \"func_permission\" is not carried",
       [&] { return Zk->SSR_GetDeviceData(M, s, 1000, QStringLiteral("func_permission"), QStringLiteral("*"), QString(), QString()); }},
      {"SSR_SetDeviceData", "table \"app_permission\" is not carried",
       [&] { return Zk->SSR_SetDeviceData(M, QStringLiteral("app_permission"), QStringLiteral("app_name=comset\tpermission=17"), QString()); }},
      {"SSR_SetDeviceData", "the operation log is written by the terminal only",
       [&] { return Zk->SSR_SetDeviceData(M, QStringLiteral("oplogs"), QStringLiteral("OpType=1"), QString()); }},
      {"SSR_GetDeviceData", "column WiegandCode of table user is not carried",
       [&] { return Zk->SSR_GetDeviceData(M, s, 1000, QStringLiteral("user"), QStringLiteral("Pin\tWiegandCode"), QString(), QString()); }},
      {"SSR_GetDeviceDataCount", "templates of type 2 (faces, palms) are not carried",
       [&] { return Zk->SSR_GetDeviceDataCount(QStringLiteral("Pers_Biotemplate"), QStringLiteral("Type=2"), QString()) != 0; }},
      {"SSR_GetDeviceData", "templates of type 8 (faces, palms) are not carried",
       [&] { return Zk->SSR_GetDeviceData(M, s, 1000, QStringLiteral("Pers_Biotemplate"), QStringLiteral("*"), QStringLiteral("Type=8"), QString()); }},
      {"SSR_SetDeviceData", "column WiegandCode (\"4294967295\") of table user is not carried",
       [&] { return Zk->SSR_SetDeviceData(M, QStringLiteral("user"), QStringLiteral("Pin=5\tWiegandCode=4294967295\r\n"), QString()); }},
      {"SSR_SetDeviceData", "validity dates are not carried",
       [&] { return Zk->SSR_SetDeviceData(M, QStringLiteral("user"), QStringLiteral("Pin=5\tStartDatetime=2024-01-01T00:00:00"), QString()); }},
      {"SSR_SetDeviceData", "templates of type 9 (faces, palms) are not carried",
       [&] { return Zk->SSR_SetDeviceData(M, QStringLiteral("Pers_Biotemplate"), QStringLiteral("Pin=5\tType=9\tTmp=AAAA"), QString()); }},
  };
  for (const TCase &c : cases) {
    EXPECT_FALSE(c.Call()) << c.Says;
    EXPECT_EQ(LastError(), TZKEM::ZKE_FAILED) << c.Says;
    // Several cases share an operation, so its name alone could match the line of an earlier case.
    // Start and reason are required in the same line.
    EXPECT_TRUE(Log.Has(QStringLiteral("ZKEM@%1@").arg(QLatin1String(c.Operation)), QLatin1String(c.Says))) << c.Says;
  }
  // A write that asks for what the terminal cannot hold is refused before its first row is sent.
  EXPECT_FALSE(Zk->SSR_SetDeviceData(M, QStringLiteral("user"),
                                     QStringLiteral("Pin=5\tName=QW5u\r\nPin=6\tEndDatetime=2030-01-01T23:59:59\r\n"),
                                     QString()));
  EXPECT_EQ(Emu->Terminal().CommandCount(ZKProto::CMD_USER_WRQ), before);
  // The first row asks for nothing unusual; only the second has an end date. User 5 being absent
  // shows that all rows are checked before any is written, so no half-finished job is left.
  EXPECT_FALSE(Emu->Terminal().FindUser("5"));
  EXPECT_TRUE(Zk->Connected());
}
