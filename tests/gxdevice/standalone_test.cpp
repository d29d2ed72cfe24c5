// The standalone transport end to end: the transport on its terminal control against the
// emulated terminal over 127.0.0.1 - operations passed on, operations built from others, the
// operation log of the models 3, 9, 10 through the table "oplogs", what the route refuses, and the
// events with the control as their sender.
#include "uZKStandaloneSDK.h"
#include "zkem_fixture.h"

#include <QElapsedTimer>
#include <QThread>
#include <QVariant>

using namespace zkemu;

// Gives each test its own emulated terminal and a transport that is set up but not yet connected.
// Tests call Connect() themselves, so they can fill the terminal first or check how the transport
// behaves without a connection.
class StandaloneTest : public ::testing::Test {
protected:
  static constexpr int M = 1;

  void SetUp() override {
    EnsureCoreApp();
    Emu = StartQuickEmulator();
    // A fatal failure here leaves Sdk null and skips the test body, but TearDown still runs, which
    // is why it checks Sdk before using it.
    ASSERT_TRUE(Emu);
    Sdk = std::make_unique<TZKStandaloneSDK>(M);
    Sdk->SetClock(TqvkClock::System());
    Sdk->Control()->SetTimeout(3000);
    // The handler belongs to Log, which is declared last and so would be destroyed first. TearDown
    // resets Sdk explicitly, so the control is gone while Log still exists.
    Sdk->Control()->OnLog = Log.Handler();
  }

  // The order matters: the transport disconnects and is destroyed while the emulator still
  // listens, and the terminal goes last.
  void TearDown() override {
    if (Sdk) Sdk->Disconnect();
    Sdk.reset();
    Emu.reset();
  }

  bool Connect() { return Sdk->Connect_Net(QStringLiteral("127.0.0.1"), Emu->Port()); }

  // The starting value 12345 is none of the codes the tests expect, so a GetLastError that leaves
  // its argument untouched cannot pass for a right answer.
  int LastError() {
    int code = 12345;
    Sdk->GetLastError(code);
    return code;
  }

  bool Logged(const QString &aPart) { return Log.Has(aPart); }

  // Puts a user straight into the terminal, past the transport. The numeric Uid and the text
  // UserId are separate keys; tests give them different values, such as 7 and "1001", so a mix-up
  // of the two shows in the results.
  void AddUser(uint16_t aUid, const std::string &aUserId) {
    TUser u;
    u.Uid = aUid;
    u.UserId = aUserId;
    u.Name = "Ann";
    Emu->Terminal().AddUser(u);
  }

  std::unique_ptr<TZKEmulator> Emu;
  std::unique_ptr<TZKStandaloneSDK> Sdk;
  TCapturedLog Log;
};

TEST_F(StandaloneTest, IdentityPassedOnToTheControl) {
  EXPECT_EQ(Sdk->GetBuildVersionParamName(), QStringLiteral("BuildVersion"));
  EXPECT_EQ(Sdk->property("BuildVersionParamName").toString(), QStringLiteral("BuildVersion"));
  // Output arguments are filled with a marker such as "old" before a call that must fail. An empty
  // text afterwards then proves that the call cleared it, rather than that it was empty all along.
  QString text = QStringLiteral("old");
  EXPECT_FALSE(Sdk->GetSerialNumber(M, text)); // not connected yet
  EXPECT_TRUE(text.isEmpty());
  EXPECT_EQ(LastError(), TZKEM::ZKE_NOT_CONNECTED);

  ASSERT_TRUE(Connect());
  Emu->Terminal().SetOption("DeviceID", "7");
  int number = 0;
  // Info number 2 is answered from the terminal's DeviceID option, set to 7 just above. The
  // machine number passed is 0 rather than M, and the call must still succeed.
  ASSERT_TRUE(Sdk->GetDeviceInfo(0, 2, number));
  EXPECT_EQ(number, 7);
  ASSERT_TRUE(Sdk->GetSDKVersion(text));
  EXPECT_EQ(text, QStringLiteral("6.3.1.34"));
  ASSERT_TRUE(Sdk->GetBuildVersion(M, text)); // the control's GetDeviceFirmwareVersion
  EXPECT_EQ(text, QStringLiteral("Ver 6.60 Apr 17 2019 build 3.4.1"));
  // The firmware version is the build version without its tail: " build 3.4.1" appears in the text
  // above and must be absent here.
  ASSERT_TRUE(Sdk->GetFirmwareVersion(M, text));
  EXPECT_EQ(text, QStringLiteral("Ver 6.60 Apr 17 2019"));
  ASSERT_TRUE(Sdk->GetSerialNumber(M, text));
  EXPECT_EQ(text, QStringLiteral("GXEMU0000001"));
  ASSERT_TRUE(Sdk->GetProductCode(M, text));
  EXPECT_EQ(text, QStringLiteral("SF10"));
  ASSERT_TRUE(Sdk->GetVendor(text));
  EXPECT_EQ(text, QStringLiteral("ZKTeco Inc."));
  ASSERT_TRUE(Sdk->GetDeviceMAC(M, text));
  EXPECT_EQ(text, QStringLiteral("00:17:61:12:34:56"));
  EXPECT_TRUE(Sdk->IsTFTMachine(M));
  int value = 0;
  ASSERT_TRUE(Sdk->GetDeviceStatus(M, 2, value));
  EXPECT_EQ(value, 0);
}

TEST_F(StandaloneTest, OptionsOneByOneAndInBulk) {
  ASSERT_TRUE(Connect());
  QString value = QStringLiteral("old");
  // An unknown option fails when asked for alone, while GetSysOptions below reports success for
  // unknown names and shows their absence only through the list.
  EXPECT_FALSE(Sdk->GetSysOption(M, QStringLiteral("NoSuchOption"), value));
  EXPECT_TRUE(value.isEmpty()); // emptied before the call
  ASSERT_TRUE(Sdk->GetSysOption(M, QStringLiteral("LockOn"), value));
  EXPECT_EQ(value, QStringLiteral("5"));

  // Empty parts are not asked for; names are not trimmed.
  const int before = Emu->Terminal().CommandCount(ZKProto::CMD_OPTIONS_RRQ);
  std::unique_ptr<TStringList> values;
  ASSERT_TRUE(Sdk->GetSysOptions(M, QStringLiteral("~SerialNumber,,MAC"), values));
  ASSERT_TRUE(values);
  EXPECT_EQ(values->ToStringList(), QStringList({"~SerialNumber=GXEMU0000001", "MAC=00:17:61:12:34:56"}));
  // The text has three parts and the middle one is empty. Counting the read commands at the
  // terminal shows that exactly two requests went out, which the returned list alone could not
  // prove.
  EXPECT_EQ(Emu->Terminal().CommandCount(ZKProto::CMD_OPTIONS_RRQ) - before, 2);
  // Names the terminal does not know: true, and no list.
  ASSERT_TRUE(Sdk->GetSysOptions(M, QStringLiteral("Nope1,Nope2, LockOn"), values));
  // LockOn exists, as its value 5 was read above, but here it is asked for as " LockOn" with its
  // leading blank and so is not found. Callers of GetSysOptions must therefore test the list for
  // null even after a true result.
  EXPECT_FALSE(values);
  EXPECT_FALSE(Sdk->GetSysOptions(M, QStringLiteral("  "), values));
  EXPECT_FALSE(values);

  // Names and values trimmed; an item without "=" has no name and is skipped.
  ASSERT_TRUE(Sdk->SetSysOptions(M, QStringLiteral(" A=1, B = 2 ,C,=9")));
  // Option() returns an optional. The fallback "-" turns a missing option into an ordinary failed
  // comparison instead of access to an empty optional.
  EXPECT_EQ(Emu->Terminal().Option("A").value_or("-"), "1");
  EXPECT_EQ(Emu->Terminal().Option("B").value_or("-"), "2");
  EXPECT_FALSE(Emu->Terminal().Option("C"));
  EXPECT_FALSE(Emu->Terminal().Option(""));
  EXPECT_FALSE(Sdk->SetSysOptions(M, QStringLiteral(" ")));
  // One write the terminal refuses does not stop the others (the results are not looked at).
  ASSERT_TRUE(Sdk->SetSysOptions(M, QStringLiteral("D=4,E\x01=5,F=6")));
  // F comes after the refused item, so its value proves that the loop went on. SetSysOptions
  // returning true therefore does not mean that every option was stored.
  EXPECT_EQ(Emu->Terminal().Option("F").value_or("-"), "6");
  ASSERT_TRUE(Sdk->SetSysOption(M, QStringLiteral("VOLUME"), QStringLiteral("40")));
  EXPECT_EQ(Emu->Terminal().Option("VOLUME").value_or("-"), "40");
}

TEST_F(StandaloneTest, UsersTemplatesAndWindowsPassedOn) {
  ASSERT_TRUE(Connect());
  ASSERT_TRUE(Sdk->EnableDevice(M, false));
  EXPECT_FALSE(Emu->Terminal().Enabled());
  // The card number is no argument of SSR_SetUserInfo. It is set beforehand and goes out with the
  // next user written, here 42; when reading, GetStrCardNumber likewise follows the read of the
  // user.
  ASSERT_TRUE(Sdk->SetStrCardNumber(QStringLiteral("123456")));
  ASSERT_TRUE(Sdk->SSR_SetUserInfo(M, QStringLiteral("42"), QStringLiteral("Ann"), QStringLiteral("11"), 0, true));
  ASSERT_TRUE(Sdk->SetUserInfo(M, 43, QStringLiteral("Bob"), QString(), 3, false));
  quint8 reserved = 0;
  ASSERT_TRUE(Sdk->SetUserInfoEx(M, 42, 138, reserved));
  ASSERT_TRUE(Sdk->SetUserTZStr(M, 42, QStringLiteral("1:4")));
  // The zone text is seven pieces of eight characters, 56 in all, and must come back from
  // GetTZInfo unchanged.
  ASSERT_TRUE(Sdk->SetTZInfo(M, 4, QStringLiteral("00002359").repeated(7)));
  const QString tmpl = QString::fromLatin1(QByteArray("a finger template").toBase64());
  ASSERT_TRUE(Sdk->SetUserTmpExStr(M, QStringLiteral("42"), 0, 1, tmpl));
  ASSERT_TRUE(Sdk->RefreshData(M));
  ASSERT_TRUE(Sdk->EnableDevice(M, true));

  QString name = QStringLiteral("x"), password = QStringLiteral("y");
  int privilege = -1;
  bool enabled = false;
  ASSERT_TRUE(Sdk->SSR_GetUserInfo(M, QStringLiteral("42"), name, password, privilege, enabled));
  EXPECT_EQ(name, QStringLiteral("Ann"));
  EXPECT_EQ(password, QStringLiteral("11"));
  EXPECT_TRUE(enabled);
  QString card;
  ASSERT_TRUE(Sdk->GetStrCardNumber(card));
  EXPECT_EQ(card, QStringLiteral("123456"));
  name = QStringLiteral("x");
  // Only name is given a new marker, because password still holds "11" from the read of user 42.
  // Both must be empty after the failed read, so values of the previous user cannot be taken for
  // those of user 99.
  EXPECT_FALSE(Sdk->SSR_GetUserInfo(M, QStringLiteral("99"), name, password, privilege, enabled));
  EXPECT_TRUE(name.isEmpty() && password.isEmpty()); // emptied before the call
  ASSERT_TRUE(Sdk->GetUserInfo(M, 43, name, password, privilege, enabled));
  EXPECT_EQ(privilege, 3);
  EXPECT_FALSE(enabled);
  int style = 0;
  ASSERT_TRUE(Sdk->GetUserInfoEx(M, 42, style, reserved));
  EXPECT_EQ(style, 138);
  QString zones;
  ASSERT_TRUE(Sdk->GetUserTZStr(M, 42, zones));
  EXPECT_EQ(zones, QStringLiteral("1:4"));
  QString tz;
  ASSERT_TRUE(Sdk->GetTZInfo(M, 4, tz));
  EXPECT_EQ(tz, QStringLiteral("00002359").repeated(7));
  int flag = -1, length = 0;
  QString text;
  ASSERT_TRUE(Sdk->GetUserTmpExStr(M, QStringLiteral("42"), 0, flag, text, length));
  EXPECT_EQ(text, tmpl);
  // The length counts the decoded bytes, not the characters of the text: "a finger template" has
  // 17 bytes, while its base64 form has 24 characters.
  EXPECT_EQ(length, 17);
  ASSERT_TRUE(Sdk->SSR_DelUserTmp(M, QStringLiteral("42"), 0));
  text = QStringLiteral("old");
  // The deleted template is looked for through the other read function, so the deletion must be
  // visible to both ways of reading.
  EXPECT_FALSE(Sdk->SSR_GetUserTmpStr(M, QStringLiteral("42"), 0, text, length));
  EXPECT_TRUE(text.isEmpty());

  // The walk over all users, false after the last and after that too.
  ASSERT_TRUE(Sdk->ReadAllUserID(M));
  QStringList ids;
  QString id;
  while (Sdk->SSR_GetAllUserInfo(M, id, name, password, privilege, enabled)) ids << id;
  EXPECT_EQ(ids, QStringList({"42", "43"}));
  id = QStringLiteral("old");
  EXPECT_FALSE(Sdk->SSR_GetAllUserInfo(M, id, name, password, privilege, enabled));
  EXPECT_TRUE(id.isEmpty());

  // With 12 as the last argument the whole user goes, not just one credential: FindUser no longer
  // finds 43.
  ASSERT_TRUE(Sdk->SSR_DeleteEnrollData(M, QStringLiteral("43"), 12));
  EXPECT_FALSE(Emu->Terminal().FindUser("43"));
  ASSERT_TRUE(Sdk->ClearData(99, 5)); // the machine number given at creation addresses the terminal
  EXPECT_TRUE(Emu->Terminal().Users().empty());
}

TEST_F(StandaloneTest, AccessLogWalkedToItsEnd) {
  // Each record differs in user, state and second, so a swapped field or a wrong order shows. For
  // i = 2 the record has user "102", state 2 and time 1:25:26.
  for (int i = 0; i < 3; ++i) {
    TAttRecord r;
    r.Uid = uint16_t(i + 1);
    r.UserId = std::to_string(100 + i);
    r.Verify = 1;
    r.State = uint8_t(i);
    r.Time = {2024, 7, 28, 1, 25, 24 + i};
    Emu->Terminal().AddAttRecord(r);
  }
  ASSERT_TRUE(Connect());
  ASSERT_TRUE(Sdk->ReadGeneralLogData(M));
  QStringList seen;
  QString id;
  int verify = 0, state = 0, y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, work = 0;
  while (Sdk->SSR_GetGeneralLogData(M, id, verify, state, y, mo, d, h, mi, s, work))
    seen << QStringLiteral("%1 %2 %3 %4-%5-%6 %7:%8:%9").arg(id).arg(verify).arg(state).arg(y).arg(mo).arg(d).arg(h).arg(mi).arg(s);
  EXPECT_EQ(seen, QStringList({"100 1 0 2024-7-28 1:25:24", "101 1 1 2024-7-28 1:25:25", "102 1 2 2024-7-28 1:25:26"}));
  // A call past the end stays false and empties the id, so the last record cannot be read twice by
  // mistake.
  EXPECT_FALSE(Sdk->SSR_GetGeneralLogData(M, id, verify, state, y, mo, d, h, mi, s, work));
  EXPECT_TRUE(id.isEmpty());
  ASSERT_TRUE(Sdk->ClearGLog(M));
  // Preparing an empty attendance log still succeeds, and only the walk shows that nothing is
  // there. The operation log differs: ReadSuperLogData with model 3 returns false when its table
  // is empty.
  ASSERT_TRUE(Sdk->ReadGeneralLogData(M));
  EXPECT_FALSE(Sdk->SSR_GetGeneralLogData(M, id, verify, state, y, mo, d, h, mi, s, work));
}

// The packed time counts seconds in a calendar where each month has 31 days, so a year has 372.
// For 789787524, dividing by 86400 gives day 9141 and 5124 seconds; 9141 is 24 * 372 + 6 * 31 +
// 27, hence 2024-7-28, and 5124 seconds are 1:25:24. Ordinary date arithmetic would give a
// different day.
TEST(StandaloneOpTime, PackedTimeDecoded) {
  struct TCase {
    // 64 bits are needed because the last case, 4294967295, does not fit a signed 32-bit number
    // and would turn negative.
    qint64 Value;
    const char *Text;
  };
  const std::vector<TCase> cases = {{0, "2000-1-1 0:0:0"},
                                    {372LL * 86400, "2001-1-1 0:0:0"},
                                    {31LL * 86400 - 1, "2000-1-31 23:59:59"},
                                    {789787524, "2024-7-28 1:25:24"},
                                    {4294967295LL, "2133-8-18 6:28:15"}}; // the largest the terminal can send
  for (const TCase &c : cases) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    TZKStandaloneSDK::DecodeOpTime(c.Value, y, mo, d, h, mi, s);
    EXPECT_EQ(QStringLiteral("%1-%2-%3 %4:%5:%6").arg(y).arg(mo).arg(d).arg(h).arg(mi).arg(s), QLatin1String(c.Text))
        << c.Value;
  }
  // The largest 32-bit code must be written as an unsigned number; passed through a signed int it
  // would read -1. Columns are parted by a tab and the row ends with CR LF.
  EXPECT_EQ(TZKStandaloneSDK::WiegandCodeRow(QStringLiteral("5"), 4294967295u),
            QStringLiteral("Pin=5\tWiegandCode=4294967295\r\n"));
  EXPECT_TRUE(TZKStandaloneSDK::OpLogByTable(3));
  EXPECT_TRUE(TZKStandaloneSDK::OpLogByTable(9));
  EXPECT_TRUE(TZKStandaloneSDK::OpLogByTable(10));
  EXPECT_FALSE(TZKStandaloneSDK::OpLogByTable(11));
  EXPECT_FALSE(TZKStandaloneSDK::OpLogByTable(0));
}

TEST_F(StandaloneTest, OperationLogOfModels3And9And10ThroughTheTable) {
  // The records below store the internal number 7, while the results must show "1001", both as the
  // operator and as the first parameter. Without this user there would be nothing to translate 7
  // into.
  AddUser(7, "1001");
  ASSERT_TRUE(Connect());
  int a = 0, b = 0, c = 0, p1 = 0, p2 = 0, m = 0, p3 = 0, y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  QString who = QStringLiteral("old");
  // An empty log: the table read says so, and the walk has nothing.
  EXPECT_FALSE(Sdk->ReadSuperLogData(M, 3));
  // The walk after a failed read must be false too and must clear who.
  EXPECT_FALSE(Sdk->GetSuperLogData2(M, a, b, c, p1, p2, m, p3, y, mo, d, h, mi, s, who, 3));
  EXPECT_TRUE(who.isEmpty());

  // Enrol a finger (the first parameter is the user), then set the time.
  Emu->Terminal().AddOpRecord(OpRecord(7, 6, {2024, 7, 28, 1, 25, 24}, 7));
  Emu->Terminal().AddOpRecord(OpRecord(0, 21, {2025, 1, 1, 0, 0, 0}, 0));

  // Both ways give the same records: the table for models 3, 9, 10, the control's log otherwise.
  for (int model : {3, 9, 10, 1}) {
    // The log is prepared anew for each model because the walk before it ran to its end.
    ASSERT_TRUE(Sdk->ReadSuperLogData(M, model)) << model;
    QStringList seen;
    // The text puts the operation m before the parameters and c last, unlike the order of the
    // call. So "1 1001 6 1001 1 2 3" means a = 1, b = 1001, m = 6, p1 = 1001, p2 = 1, p3 = 2, c =
    // 3. In the second record, operator and first parameter are 0 and stay 0.
    while (Sdk->GetSuperLogData2(M, a, b, c, p1, p2, m, p3, y, mo, d, h, mi, s, who, model))
      seen << QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8-%9-%10 %11:%12:%13")
                  .arg(a).arg(b).arg(m).arg(p1).arg(p2).arg(p3).arg(c).arg(y).arg(mo).arg(d).arg(h).arg(mi).arg(s);
    EXPECT_EQ(seen, QStringList({"1 1001 6 1001 1 2 3 2024-7-28 1:25:24", "1 0 21 0 1 2 3 2025-1-1 0:0:0"})) << model;
    // After the last record, false until the log is prepared again.
    EXPECT_FALSE(Sdk->GetSuperLogData2(M, a, b, c, p1, p2, m, p3, y, mo, d, h, mi, s, who, model)) << model;
  }
  // The overload with OpWho alone and the plain one walk the control's log.
  ASSERT_TRUE(Sdk->ReadSuperLogData(M));
  who = QStringLiteral("old");
  // This overload empties who even though it delivers a record, so it must not be used to learn on
  // whom an operation was done.
  ASSERT_TRUE(Sdk->GetSuperLogData2(M, a, b, c, p1, p2, m, p3, y, mo, d, h, mi, s, who));
  EXPECT_TRUE(who.isEmpty());
  EXPECT_EQ(m, 6);
  // The two overloads share one position in the log: the first took operation 6, so this one
  // continues with 21.
  ASSERT_TRUE(Sdk->GetSuperLogData2(M, a, b, c, p1, p2, m, p3, y, mo, d, h, mi, s));
  EXPECT_EQ(m, 21);
  ASSERT_TRUE(Sdk->ClearSLog(M));
  EXPECT_FALSE(Sdk->ReadSuperLogData(M, 10));
}

TEST_F(StandaloneTest, OperationsOfTheRouteItself) {
  ASSERT_TRUE(Connect());
  // For these calls only the result is checked: they must report success, so that a caller using
  // them on this route does not stop.
  EXPECT_TRUE(Sdk->StartEnrollCard());
  EXPECT_TRUE(Sdk->StartEnrollQR());
  EXPECT_TRUE(Sdk->StartEnrollSpecQR());
  EXPECT_TRUE(Sdk->Die());
  EXPECT_TRUE(Sdk->ExclusiveAccess(true));
  EXPECT_TRUE(Sdk->ExclusiveAccess(false));

  QElapsedTimer timer;
  timer.start();
  EXPECT_TRUE(Sdk->WaitFor(0));
  EXPECT_TRUE(Sdk->WaitFor(180));
  EXPECT_TRUE(Sdk->WaitFor(-5));
  // The three calls together must end within half a second, so neither 180 nor -5 is waited out,
  // yet all of them return true.
  EXPECT_LT(timer.elapsed(), 500);
  timer.restart();
  EXPECT_TRUE(Sdk->WaitFor(1));
  // The argument counts seconds: 1 must hold the caller for at least 1000 ms. QElapsedTimer is
  // used because it is not moved by changes of the system clock.
  EXPECT_GE(timer.elapsed(), 1000);

  // What the route has no place for fails with the control's -100 and a log line naming it.
  QString text = QStringLiteral("old");
  // Only the GetUserFotoStr case uses text and length, so the checks after the loop, empty text
  // and 0, show that this failing call clears both.
  int length = 9;
  QByteArray bytes;
  int bytesLength = 16;
  struct TCase {
    // The name expected in the log line, which is not always the method called: SetUserWiegandCode
    // writes a row of table user and so is logged as SSR_SetDeviceData.
    const char *Name;
    std::function<bool()> Call;
  };
  const std::vector<TCase> cases = {
      {"GetUserFotoStr", [&] { return Sdk->GetUserFotoStr(M, QStringLiteral("1"), text, length); }},
      {"SetUserFotoStr", [&] { return Sdk->SetUserFotoStr(M, QStringLiteral("1"), QStringLiteral("AA"), 2); }},
      {"SetUserSpecQRInfo", [&] { return Sdk->SetUserSpecQRInfo(QStringLiteral("1"), QStringLiteral("QR"), QStringLiteral("2030-01-01T00:00:00")); }},
      {"SetUserAlcoholCheck", [&] { return Sdk->SetUserAlcoholCheck(QStringLiteral("1"), 1); }},
      {"SSR_SetDeviceData", [&] { return Sdk->SetUserWiegandCode(QStringLiteral("5"), 4294967295u); }},
      {"GetUserValidDate", [&] { int v = 0; return Sdk->GetUserValidDate(M, 1, v, v, v, v, v, v); }},
      {"SetUserValidDateNew", [&] { return Sdk->SetUserValidDateNew(M, QStringLiteral("1"), 1, 0, QStringLiteral("2024-1-1 0:0:0"), QStringLiteral("2025-1-1 23:59:59")); }},
      {"GetUserFace", [&] { return Sdk->GetUserFace(M, QStringLiteral("1"), 50, bytes, bytesLength); }},
      {"SetUserFace", [&] { return Sdk->SetUserFace(M, QStringLiteral("1"), 50, QByteArray(16, 'x'), 16); }},
      {"GetUserPalm", [&] { return Sdk->GetUserPalm(M, QStringLiteral("1"), bytes, bytesLength); }},
      {"SetUserPalmStr", [&] { return Sdk->SetUserPalmStr(M, QStringLiteral("1"), QStringLiteral("AA"), 2); }},
      {"DelUserFace", [&] { return Sdk->DelUserFace(M, QStringLiteral("1"), 50); }},
      {"SSR_StopAlarm", [&] { return Sdk->SSR_StopAlarm(M); }},
      {"UpdateFirmware", [&] { return Sdk->UpdateFirmware(QStringLiteral("/tmp/none.bin")); }},
  };
  for (const TCase &c : cases) {
    EXPECT_FALSE(c.Call()) << c.Name;
    EXPECT_EQ(LastError(), TZKEM::ZKE_FAILED) << c.Name;
    // The log line is polled for instead of checked at once, so it may arrive after the call has
    // returned.
    EXPECT_TRUE(WaitFor([&] { return Logged(QStringLiteral("ZKEM@%1@").arg(QLatin1String(c.Name))); }, 2000)) << c.Name;
  }
  EXPECT_TRUE(text.isEmpty());
  EXPECT_EQ(length, 0);
  EXPECT_TRUE(Logged(QStringLiteral("column WiegandCode (\"4294967295\") of table user is not carried")));
  // A call that really reaches the terminal has to work after all the refusals, so a refusal must
  // not close the connection or leave it unusable.
  EXPECT_TRUE(Sdk->GetBuildVersion(M, text)); // the connection stands
}

TEST_F(StandaloneTest, AWriteTheTerminalRefusedIsSeenByTheBatchAndTheWait) {
  ASSERT_TRUE(Connect());
  // A batch whose writes were all taken, then one with a refused write.
  ASSERT_TRUE(Sdk->BeginBatchUpdate(M, 1));
  ASSERT_TRUE(Sdk->SSR_SetUserInfo(M, QStringLiteral("1"), QStringLiteral("A"), QString(), 0, true));
  EXPECT_TRUE(Sdk->BatchUpdate(M));
  ASSERT_TRUE(Sdk->BeginBatchUpdate(M, 1));
  // The terminal refuses user writes only until ClearFaults, so user 2 fails and user 3 is stored.
  // The last write of the batch is a good one, and the false from BatchUpdate can come only from a
  // remembered refusal.
  Emu->SetFault(CMD_USER_WRQ, {TFault::Error});
  EXPECT_FALSE(Sdk->SSR_SetUserInfo(M, QStringLiteral("2"), QStringLiteral("B"), QString(), 0, true));
  Emu->ClearFaults();
  ASSERT_TRUE(Sdk->SSR_SetUserInfo(M, QStringLiteral("3"), QStringLiteral("C"), QString(), 0, true));
  EXPECT_FALSE(Sdk->BatchUpdate(M));
  EXPECT_EQ(LastError(), TZKEM::ZKE_FAILED);

  // The wait confirms the writes since the last one: the refused write is seen once.
  EXPECT_FALSE(Sdk->WaitFor(0));
  EXPECT_TRUE(Sdk->WaitFor(0));
  quint8 reserved = 0;
  EXPECT_FALSE(Sdk->SetUserInfoEx(M, 77, 130, reserved)); // no such user
  EXPECT_FALSE(Sdk->WaitFor(0));
  // An operation that ended (the terminal enabled again) took its refusals with it.
  EXPECT_FALSE(Sdk->SetUserInfoEx(M, 77, 130, reserved));
  // Enabling the terminal clears the refusal of user 77 just above. A caller who needs to know
  // about refused writes must therefore ask WaitFor before EnableDevice.
  ASSERT_TRUE(Sdk->EnableDevice(M, true));
  EXPECT_TRUE(Sdk->WaitFor(0));
  // Reads and deletes are no writes.
  QString tz;
  Sdk->GetUserTZStr(M, 77, tz);
  // Neither result is looked at, since user 77 does not exist. What counts is that these calls
  // leave no refusal behind for the wait.
  Sdk->DeleteUserInfoEx(M, 77);
  EXPECT_TRUE(Sdk->WaitFor(0));
  // A terminal gone confirms nothing.
  Emu->DropConnections();
  // No write has been refused since the last wait, so the false comes from the lost connection
  // alone: a true result needs a terminal that is still there.
  EXPECT_FALSE(Sdk->WaitFor(0));
}

TEST_F(StandaloneTest, TablesOfTFTTerminals) {
  AddUser(1, "5");
  ASSERT_TRUE(Connect());
  EXPECT_EQ(Sdk->SSR_GetDeviceDataCount(QStringLiteral("user"), QStringLiteral("Pri=0"), QString()), 1);
  // Names travel in base64 in this table: "Qm9i" is Bob, and Ann, added directly, comes back as
  // "QW5u". Fields are parted by tabs and the row ends with CR LF.
  ASSERT_TRUE(Sdk->SSR_SetDeviceData(M, QStringLiteral("user"),
                                     QStringLiteral("Pin=6\tName=Qm9i\tPassword=1\tCardNo=77\tPri=14\tverified=1\r\n"),
                                     QString()));
  QString buffer = QStringLiteral("old");
  ASSERT_TRUE(Sdk->SSR_GetDeviceData(M, buffer, 560, QStringLiteral("user"), QStringLiteral("Pin\tName\tCardNo\tPri\tverified"),
                                     QStringLiteral("Pri<15"), QString()));
  // The answer has a header line, fields parted by commas though the columns were asked for with
  // tabs, and no line end after the last row. User 5 has no card, so that field is empty, and its
  // unset verified value appears as 4294967295, which is -1 read as unsigned. Both rows pass the
  // filter, with Pri 0 and 14.
  EXPECT_EQ(buffer, QStringLiteral("Pin,Name,CardNo,Pri,verified\r\n5,QW5u,,0,4294967295\r\n6,Qm9i,77,14,1"));
  buffer = QStringLiteral("old");
  EXPECT_FALSE(Sdk->SSR_GetDeviceData(M, buffer, 560, QStringLiteral("nosuchtable"), QStringLiteral("*"), QString(), QString()));
  EXPECT_TRUE(buffer.isEmpty()); // emptied before the call
}

TEST_F(StandaloneTest, EventsWithTheControlAsSender) {
  AddUser(5, "1001");
  // Handlers must receive the control, not the transport, as sender. Each recording handler adds
  // its sender to senders, which is compared with this pointer at the end.
  QObject *const control = Sdk->Control();
  QStringList seen;
  QList<QObject *> senders;
  // The connection handlers are set before Connect() so that the connected event cannot be missed.
  Sdk->OnConnected = [&](QObject *aSender) {
    senders << aSender;
    seen << QStringLiteral("connected");
  };
  Sdk->OnDisConnected = [&](QObject *aSender) {
    senders << aSender;
    seen << QStringLiteral("disconnected");
  };
  ASSERT_TRUE(Connect());
  ASSERT_TRUE(WaitFor([&] { return seen.contains(QStringLiteral("connected")); }));
  ASSERT_TRUE(Sdk->ReadAllUserID(M));
  ASSERT_TRUE(Sdk->RegEvent(M, 65535));
  // Events are pushed only once the terminal knows of the registration; pushed earlier, they could
  // find no session to go to.
  ASSERT_TRUE(Emu->WaitUntil([&] { return Emu->RegisteredSessions() == 1; }, 2000));

  Qt::HANDLE thread = nullptr;
  Sdk->OnAttTransactionEx = [&](QObject *aSender, const QString &aId, int aInvalid, int aState, int aVerify, int aYear,
                                int aMonth, int aDay, int aHour, int aMinute, int aSecond, int aWorkCode,
                                const QString &aTime) {
    senders << aSender;
    thread = QThread::currentThreadId();
    seen << QStringLiteral("attex %1 %2 %3 %4 %5-%6-%7 %8:%9:%10 %11 %12")
                .arg(aId).arg(aInvalid).arg(aState).arg(aVerify).arg(aYear).arg(aMonth).arg(aDay)
                .arg(aHour).arg(aMinute).arg(aSecond).arg(aWorkCode).arg(aTime);
  };
  Sdk->OnAttTransaction = [&](QObject *aSender, int aUser, int, int aState, int aVerify, int, int, int, int, int, int,
                              const QString &aTime) {
    senders << aSender;
    seen << QStringLiteral("att %1 %2 %3 %4").arg(aUser).arg(aState).arg(aVerify).arg(aTime);
  };
  Sdk->OnVerify = [&](QObject *aSender, int aUser, const QString &) {
    senders << aSender;
    seen << QStringLiteral("verify %1").arg(aUser);
  };
  Sdk->OnHIDNum = [&](QObject *aSender, qint64 aCard, const QString &) {
    senders << aSender;
    seen << QStringLiteral("card %1").arg(aCard);
  };
  Sdk->OnDoor = [&](QObject *aSender, int aType, const QString &) {
    senders << aSender;
    seen << QStringLiteral("door %1").arg(aType);
  };
  Sdk->OnAlarm = [&](QObject *aSender, int aType, int aUser, int aVerified, const QString &) {
    senders << aSender;
    seen << QStringLiteral("alarm %1 %2 %3").arg(aType).arg(aUser).arg(aVerified);
  };
  bool qr = false;
  Sdk->OnQRValue = [&](QObject *, const QString &, const QString &) { qr = true; };

  // A punch with the text id "1001" raises OnAttTransactionEx alone. In the expected text, verify
  // is 1 and state is 0, and 77 arrives as the work code.
  Emu->Punch("1001", 1, 0, {2024, 7, 28, 1, 25, 24}, 77);
  // The short record carries a numeric user and raises OnAttTransaction alone. Its bytes give user
  // 1, verify 1, state 0, then year 0x18 = 24, month 7, day 0x1C = 28 and 1:25:24.
  Emu->PushEvent({EF_ATTLOG, Payload({1, 0, 1, 0, 0x18, 7, 0x1C, 1, 0x19, 0x18}), ""});
  // The event carries the internal number 5, and the handler must get the user's own number, 1001.
  Emu->PushEvent({EF_VERIFY, Payload({5, 0, 0, 0, 1}), ""});
  // The card number comes with its lowest byte first: 40 E2 01 00 is 0x0001E240 = 123456.
  Emu->PushEvent({EF_HIDNUM, Payload({0x40, 0xE2, 0x01, 0x00}), ""});
  // One kind of terminal event feeds two handlers: code 53 is raised as OnDoor, while 55 in the
  // next line goes to OnAlarm with user and verified 0.
  Emu->PushEvent({EF_ALARM, Payload({53, 0, 0, 0}), ""});
  Emu->PushEvent({EF_ALARM, Payload({55, 0, 0, 0}), ""});
  // Seven entries are the connected event and one for each of the six events pushed. The
  // comparison starts at index 1 to leave the first out.
  ASSERT_TRUE(WaitFor([&] { return seen.size() == 7; })) << seen.join(QLatin1Char('|')).toStdString();
  EXPECT_EQ(seen.mid(1), QStringList({"attex 1001 0 0 1 2024-7-28 1:25:24 77 2024-07-28 01:25:24",
                                      "att 1 0 1 2024-07-28 01:25:24", "verify 1001", "card 123456", "door 53",
                                      "alarm 55 0 0"}));
  // Handlers must run on the thread of the test, not on one that reads the socket; they change
  // seen and senders without a lock.
  EXPECT_EQ(thread, QThread::currentThreadId());

  // Finger enrolment: touches, scores and the result.
  Sdk->OnFinger = [&](QObject *aSender, const QString &) {
    senders << aSender;
    seen << QStringLiteral("finger");
  };
  Sdk->OnFingerFeature = [&](QObject *aSender, int aScore, const QString &) {
    senders << aSender;
    seen << QStringLiteral("score %1").arg(aScore);
  };
  Sdk->OnEnrollFingerEx = [&](QObject *aSender, const QString &aId, int aFinger, int aResult, int aLength,
                              const QString &) {
    senders << aSender;
    seen << QStringLiteral("enrolled %1 %2 %3 %4").arg(aId).arg(aFinger).arg(aResult).arg(aLength);
  };
  seen.clear();
  ASSERT_TRUE(Sdk->CancelOperation());
  ASSERT_TRUE(Sdk->StartEnrollEx(QStringLiteral("1001"), 6, 1));
  // Three touches, each followed by its score, and one result make seven entries. The result names
  // user 1001, finger 6, result 0 and a template length of 512.
  ASSERT_TRUE(WaitFor([&] { return seen.size() == 7; })) << seen.join(QLatin1Char('|')).toStdString();
  EXPECT_EQ(seen, QStringList({"finger", "score 100", "finger", "score 100", "finger", "score 100",
                               "enrolled 1001 6 0 512"}));
  ASSERT_TRUE(Sdk->StartIdentify());

  // A handler cleared is not called; the route never raises a QR value.
  Sdk->OnHIDNum = nullptr;
  seen.clear();
  // The card event is pushed first and the door event after it. Once the door event has arrived,
  // the card event has had its turn, so a list with the door alone shows that the cleared handler
  // was skipped.
  Emu->PushEvent({EF_HIDNUM, Payload({1, 0, 0, 0}), ""});
  Emu->PushEvent({EF_ALARM, Payload({53, 0, 0, 0}), ""});
  ASSERT_TRUE(WaitFor([&] { return seen.size() == 1; }));
  EXPECT_EQ(seen, QStringList({"door 53"}));
  EXPECT_FALSE(qr);

  // The terminal goes away.
  Emu->DropConnections();
  ASSERT_TRUE(WaitFor([&] { return seen.contains(QStringLiteral("disconnected")); }));
  // Unlike seen, senders is never cleared, so this covers all events recorded in the test, the
  // disconnection included.
  for (QObject *sender : senders) EXPECT_EQ(sender, control);
}

TEST_F(StandaloneTest, DoorAndClock) {
  ASSERT_TRUE(Connect());
  Emu->Terminal().SetDoorState(1);
  int state = -1;
  ASSERT_TRUE(Sdk->GetDoorState(M, state));
  EXPECT_EQ(state, 1);
  ASSERT_TRUE(Sdk->ACUnlock(M, 5));
  EXPECT_EQ(Emu->Terminal().UnlockCount(), 1u);
  ASSERT_TRUE(Sdk->SetDeviceTime2(M, 2024, 2, 29, 23, 59, 58));
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  ASSERT_TRUE(Sdk->GetDeviceTime(M, y, mo, d, h, mi, s));
  // Seconds are left out because the terminal's clock may go on between the two calls. The time
  // set ends in 58, so a read more than about two seconds later would already show the next day.
  EXPECT_EQ(QStringLiteral("%1-%2-%3 %4:%5").arg(y).arg(mo).arg(d).arg(h).arg(mi), QStringLiteral("2024-2-29 23:59"));
  ASSERT_TRUE(Sdk->RestartDevice(M));
  EXPECT_TRUE(Emu->WaitUntil([&] { return Emu->Restarts() == 1; }, 3000));
  // The transport does not reconnect by itself after the restart: the next call fails as not
  // connected, and a caller must connect again.
  EXPECT_FALSE(Sdk->GetDoorState(M, state));
  EXPECT_EQ(LastError(), TZKEM::ZKE_NOT_CONNECTED);
}
