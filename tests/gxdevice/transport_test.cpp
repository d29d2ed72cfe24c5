#include <QMetaMethod>

#include <gtest/gtest.h>

#include "silent_transport.h"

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
  std::unique_ptr<TZKTransport> t = std::make_unique<TSilentTransport>();
  int n = 0;
  QString s;
  std::unique_ptr<TStringList> list;
  QByteArray buffer;
  EXPECT_FALSE(t->Connect_Net(QStringLiteral("127.0.0.1"), 4370));
  EXPECT_FALSE(t->GetSysOptions(1, QStringLiteral("A,B"), list));
  EXPECT_FALSE(t->GetUserPalm(1, QStringLiteral("2"), buffer, n));
  EXPECT_FALSE(t->ReadSuperLogData(1));
  EXPECT_FALSE(t->ReadSuperLogData(1, 10));
  int a = 0, b = 0, c = 0, d = 0, e = 0, f = 0, g = 0, h = 0, i = 0, j = 0, k = 0, l = 0, m = 0;
  EXPECT_FALSE(t->GetSuperLogData2(1, a, b, c, d, e, f, g, h, i, j, k, l, m));
  EXPECT_FALSE(t->GetSuperLogData2(1, a, b, c, d, e, f, g, h, i, j, k, l, m, s));
  EXPECT_FALSE(t->GetSuperLogData2(1, a, b, c, d, e, f, g, h, i, j, k, l, m, s, 10));
  EXPECT_EQ(t->SSR_GetDeviceDataCount(QStringLiteral("user"), QStringLiteral("*"), QString()), 0);
  t->GetLastError(n);
  t->Disconnect();
  EXPECT_FALSE(t->SetUserWiegandCode(QStringLiteral("5"), 0xFFFFFFFFu));

  int events = 0;
  t->OnQRValue = [&](QObject *, const QString &v, const QString &) { events += v.size(); };
  t->OnEnrollFingerEx = [&](QObject *, const QString &, int, int, int, const QString &) { ++events; };
  t->OnQRValue(t.get(), QStringLiteral("abc"), QString());
  t->OnEnrollFingerEx(t.get(), QStringLiteral("1"), 0, 0, 0, QString());
  EXPECT_EQ(events, 4);
}
