#include <QMetaMethod>

#include <gtest/gtest.h>

#include "silent_transport.h"
#include "uZKStandaloneSDK.h"
#include "zkem_fixture.h"

TEST(Transport, IdentityAccessors) {
  TSilentTransport t(5);
  EXPECT_EQ(t.GetID(), 0); // the base stores nothing from the constructor
  t.SetID(5);
  t.SetToken(77);
  t.SetServerAddress(QStringLiteral("127.0.0.1:8099"));
  t.SetTag(3);
  EXPECT_EQ(t.property("ID").toInt(), 5);
  EXPECT_EQ(t.property("Token").toInt(), 77);
  EXPECT_EQ(t.property("ServerAddress").toString(), QStringLiteral("127.0.0.1:8099"));
  EXPECT_EQ(t.GetBuildVersionParamName(), QString());
  EXPECT_EQ(t.Tag(), 3);
}

TEST(Transport, EveryOperationIsCallableThroughTheInterface) {
  // The driver holds its transport as the interface: each call through it reaches the route's own
  // operation. Here the standalone route, against the emulated terminal.
  EnsureCoreApp();
  std::unique_ptr<zkemu::TZKEmulator> emu = StartQuickEmulator();
  ASSERT_TRUE(emu);
  zkemu::TUser u;
  u.Uid = 1;
  u.UserId = "5";
  emu->Terminal().AddUser(u);
  std::unique_ptr<TZKTransport> t = std::make_unique<TZKStandaloneSDK>(1);
  t->SetClock(TqvkClock::System());
  qobject_cast<TZKStandaloneSDK *>(t.get())->Control()->OnLog = [](const QString &) {};
  int n = 0;
  QString s;
  std::unique_ptr<TStringList> list;
  QByteArray buffer(16, '\0');
  ASSERT_TRUE(t->Connect_Net(QStringLiteral("127.0.0.1"), emu->Port()));
  EXPECT_EQ(emu->Terminal().CommandCount(zkemu::CMD_CONNECT), 1);
  ASSERT_TRUE(t->GetSysOptions(1, QStringLiteral("~SerialNumber,NoSuchOption"), list));
  ASSERT_TRUE(list);
  EXPECT_EQ(list->Count(), 1);
  EXPECT_EQ(t->SSR_GetDeviceDataCount(QStringLiteral("user"), QStringLiteral("*"), QString()), 1);
  // What the route has no place for fails through the interface as it does on the route.
  n = 16;
  EXPECT_FALSE(t->GetUserPalm(1, QStringLiteral("5"), buffer, n));
  t->GetLastError(n);
  EXPECT_EQ(n, TZKEM::ZKE_FAILED);
  EXPECT_FALSE(t->SetUserWiegandCode(QStringLiteral("5"), 0xFFFFFFFFu));
  EXPECT_FALSE(t->Carries(TZKTransport::crValidity));
  EXPECT_FALSE(t->Carries(TZKTransport::crWiegandCode));
  // The operation log of model 10 is read through the table, of other models through the log.
  const int tables = emu->Terminal().CommandCount(zkemu::CMD_DATA_WRRQ);
  t->ReadSuperLogData(1, 10);
  EXPECT_GT(emu->Terminal().CommandCount(zkemu::CMD_DATA_WRRQ), tables);
  int a = 0, b = 0, c = 0, d = 0, e = 0, f = 0, g = 0, h = 0, i = 0, j = 0, k = 0, l = 0, m = 0;
  EXPECT_FALSE(t->GetSuperLogData2(1, a, b, c, d, e, f, g, h, i, j, k, l, m, s, 10)); // the table was empty
  t->Disconnect();
  EXPECT_TRUE(emu->WaitUntil([&] { return emu->Terminal().CommandCount(zkemu::CMD_EXIT) == 1; }, 2000));

  int events = 0;
  t->OnQRValue = [&](QObject *, const QString &v, const QString &) { events += v.size(); };
  t->OnEnrollFingerEx = [&](QObject *, const QString &, int, int, int, const QString &) { ++events; };
  t->OnQRValue(t.get(), QStringLiteral("abc"), QString());
  t->OnEnrollFingerEx(t.get(), QStringLiteral("1"), 0, 0, 0, QString());
  EXPECT_EQ(events, 4);
}
