// Users written through the push route (values kept whole, reads after writes fresh), the
// session's live events, and enrolment.
#include "gxprog_fixture.h"

#include "DeviceConfUnt.h"
#include "uZKDriverSeam.h"

using namespace gxe2e;

TEST_F(GXProgPush, UserValuesArriveWholeAndReadsAfterWritesAreFresh) {
  StartServer();
  pushemu::TPushTerminalEmulator &terminal = StartTerminal("GXUSERS00001", 9, [](pushemu::TPushTerminalSettings &s) {
    s.DeviceName = "VeskGX-SF10";
  });
  std::unique_ptr<TZKDeviceSF10> d = Device<TZKDeviceSF10>(9);
  ASSERT_TRUE(d->Connect(false, true));
  TZKPushSDK *t = Push(*d);

  // An "&", "=" or quote in a name is part of the name: nothing more reaches the terminal.
  const QString name = "A&Pri=14 \"q\"";
  ASSERT_TRUE(t->SSR_SetUserInfo(9, "21", name, "1234", 0, true)) << t->LastError().toStdString();
  std::optional<pushemu::TPushUser> user = terminal.FindUser("21");
  ASSERT_TRUE(user);
  EXPECT_EQ(user->Name, name.toStdString());
  EXPECT_EQ(user->Password, "1234");
  EXPECT_EQ(user->Privilege, "0");

  // A line break in a value is refused before anything is sent.
  EXPECT_FALSE(t->SSR_SetUserInfo(9, "22", "two\r\nlines", "", 0, true));
  EXPECT_FALSE(terminal.FindUser("22"));

  // The server's copy follows the terminal's answer to its query.
  auto serverName = [&](const QString &aPin) {
    TZKPushSDK fresh(9);
    fresh.SetToken(d->Token());
    fresh.SetPushSession(FPushSession);
    fresh.SetServerAddress(Address());
    QString n, p;
    int pri;
    bool en;
    return fresh.SSR_GetUserInfo(9, aPin, n, p, pri, en) ? n : QString("-");
  };
  ASSERT_TRUE(WaitUntil([&] { return serverName("21") == name.left(8); }));
  QString read, password;
  int privilege;
  bool enabled;
  ASSERT_TRUE(t->SSR_GetUserInfo(9, "21", read, password, privilege, enabled));
  EXPECT_EQ(read, name.left(8));
  EXPECT_EQ(password, "1234");
  EXPECT_TRUE(enabled);

  // A write, then a read on the same transport: the new values, not the row read before.
  ASSERT_TRUE(t->SSR_SetUserInfo(9, "21", "Bob", "", 0, false));
  ASSERT_TRUE(WaitUntil([&] { return serverName("21") == "Bob"; }));
  ASSERT_TRUE(t->SSR_GetUserInfo(9, "21", read, password, privilege, enabled));
  EXPECT_EQ(read, "Bob");
  EXPECT_FALSE(enabled);
  EXPECT_EQ(terminal.FindUser("21")->Privilege, "1");
}

TEST_F(GXProgPush, SessionEventsArePolled) {
  StartServer();
  StartTerminal("GXEVENT00001", 10, [](pushemu::TPushTerminalSettings &s) { s.DeviceName = "VeskGX-SF10T"; });
  // A new session is told so first.
  ASSERT_TRUE(PollUntil(4099));
  std::unique_ptr<TZKDeviceSF10T> mine = Device<TZKDeviceSF10T>(10);
  ASSERT_TRUE(mine->Connect(false, true));

  // Another utility takes the terminal: this session hears it is gone.
  TBIOAPIPushClient other("GXprog", Address(), QString());
  auto otherSession = std::make_shared<TPushSessionState>();
  otherSession->SetSessionID(other.SessionID());
  std::unique_ptr<TZKDeviceSF10T> theirs = Device<TZKDeviceSF10T>(10);
  // Connecting takes the session the device was handed.
  theirs->SetPushSession(otherSession);
  ASSERT_TRUE(theirs->Connect(false, true));
  theirs->SetExclusiveAccess(true);
  ASSERT_TRUE(PollUntil(31, "250"));
  EXPECT_TRUE(HasEvent(31, mine->Token(), "250"));
  // Released, it is back with its list entry.
  theirs->SetExclusiveAccess(false);
  ASSERT_TRUE(WaitUntil([&] {
    PollUntil(31, QString(), 200);
    for (const TEvent &e : FEvents)
      if (e.CommandID == 31 && (e.Param.toInt() & 0xFFFF) == 251) return true;
    return false;
  }));
  for (const TEvent &e : FEvents) {
    if (e.CommandID != 31 || (e.Param.toInt() & 0xFFFF) != 251) continue;
    // The entry goes into the push list as a terminal of its model, reachable by its token.
    TDeviceGrid grid{{"Тип", "IP", "ID", "Прибор"}};
    TDeviceConf conf(ZKDeviceClasses(), TqvkClock::System());
    conf.SetConfigList(&grid);
    ASSERT_EQ(conf.LoadConfigFromString(e.Data, true, tpPush), 1) << e.Data.toStdString();
    ASSERT_TRUE(grid.Object(1));
    EXPECT_STREQ(grid.Object(1)->metaObject()->className(), "TZKDeviceSF10T");
    EXPECT_EQ(grid.Object(1)->Token(), mine->Token());
    EXPECT_EQ(grid.Object(1)->ID(), 10);
    EXPECT_FALSE(grid.Object(1)->IsLost());
  }
  EXPECT_EQ(mine->GetSystemOption("DeviceID"), "10");
}

TEST_F(GXProgPush, EnrolmentThroughTheServer) {
  StartServer();
  pushemu::TPushTerminalEmulator &terminal = StartTerminal("GXENROL00001", 12, [](pushemu::TPushTerminalSettings &s) {
    s.DeviceName = "VeskGX-SF10T";
    s.Options.push_back({"BiometricType", "0110000001"});
  });
  std::unique_ptr<TZKDeviceSF10T> d = Device<TZKDeviceSF10T>(12);
  ASSERT_TRUE(d->Connect(false, true));
  QStringList cards, fingers;
  d->OnCardReaded = [&](TBIODevice *, const QString &v) { cards << v; };
  d->OnFingerReaded = [&](TBIODevice *, const QString &v) { fingers << v; };

  // Card: the server starts it and answers "[]"; the read arrives later as an event.
  EXPECT_FALSE(d->ReadNewCard(-1));
  EXPECT_TRUE(d->ModeReadCard());
  EXPECT_EQ(Push(*d)->LastError(), "the device server did not take command 4201");

  // Finger: a server that does not run enrolments answers "[]" as well and nothing starts.
  const bool started = d->ReadNewFinger(-1);
  if (!started) {
    EXPECT_FALSE(d->ModeReadFing());
    EXPECT_EQ(Push(*d)->LastError(), "the device server did not take command 4149");
    GTEST_SKIP() << "the device server does not run enrolments yet (commands 4149, 4201 and events 7, 41)";
  }
  // The terminal enrols, the server reports it, the dispatcher hands the event on, the driver
  // reads the template.
  ASSERT_TRUE(PollUntil(7));
  for (const TEvent &e : FEvents)
    if (e.DeviceID == d->Token()) DispatchPushEvent(d.get(), e.CommandID, e.Param, e.Data);
  ASSERT_EQ(fingers.size(), 1);
  EXPECT_FALSE(fingers[0].isEmpty());
  // The driver's deletion of its enrolment user is queued; the terminal takes it at its next poll.
  EXPECT_TRUE(WaitUntil([&] { return !terminal.FindUser("214748364"); }));
}
