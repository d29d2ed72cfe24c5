// The server root hands TLS warnings and terminal status changes to the client domain.
#include <gtest/gtest.h>

#include "gatrix_fixture.h"
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QFile>
#include <QFileInfo>

#include "uGXServerConstants.h"
#include "qvklogger.h"
#include "uGXHiddenCallback.h"
#include "uGXServerMain.h"
#include "uPushZKTeco.h"

using GatrixRoot = GatrixFixture;

TEST_F(GatrixRoot, WarningsAndTerminalStatusReachTheSessions) {
  TCustomGXServer root;
  TGatrixClientList *clients = root.GatrixDomain()->ClientList();
  TGatrixClientPtr a, b;
  clients->AddClient("A", a, "GXprog");
  clients->AddClient("B", b, "Core");
  a->EventList()->GetText();
  b->EventList()->GetText();

  root.ServerStatus(nullptr, SHR_Warning, "wrong version number");
  root.ServerStatus(nullptr, SHR_Error, "ignored");
  const QString warning = TGatrixClientEventList::MakeEvent(3000, 0, 0, "\"\\twrong version number\"", QString());
  EXPECT_EQ(EventTexts(*a), QStringList{warning});
  EXPECT_EQ(EventTexts(*b), QStringList{warning});

  // A terminal of the root's own list: its connection reaches the client list through the root.
  TqvkCustomStrings lines;
  lines.Add("~SerialNumber=SN9");
  lines.Add("DeviceType=att");
  lines.Add("~DeviceName=ZK-F22");
  TZKTecoPushDeviceList *terminals = root.PushSDKDomain()->DeviceList();
  TZKTecoPushDevice *d = terminals->GetDevice(terminals->UpdateFromStrings(&lines));
  ASSERT_NE(d, nullptr);
  terminals->UpdateDB(d->SelfIndex());
  d->SetConnected(true);
  EXPECT_EQ(clients->ConnectedDeviceList()->ListAsJSON("A", "0").left(10), "{\"Count\":1");
  EXPECT_TRUE(EventTexts(*a).first().startsWith("{\"CommandID\":31,\"DeviceID\":" + Token(d)));
}

TEST_F(GatrixRoot, RoutesShareTheFirstRule) {
  TCustomGXServer root;
  TqvkTCPCompareItem *get = root.Server()->MethodsList()->GetMethod("GET");
  ASSERT_NE(get, nullptr);
  ASSERT_EQ(get->List()->Count(), 1);
  TqvkTCPCompareList *under = get->List()->GetItem(0)->List();
  ASSERT_EQ(under->Count(), 2); // "iclock" and "gatrix"
  TqvkTCPCompareItem *gatrix = under->GetItem(QStringLiteral("gatrix"));
  ASSERT_NE(gatrix, nullptr);
  ASSERT_EQ(gatrix->List()->Count(), 2);
  EXPECT_NE(gatrix->List()->GetItem(QStringLiteral("/receive")), nullptr);
  EXPECT_NE(gatrix->List()->GetItem(QStringLiteral("/transmit")), nullptr);
}

// A terminal's upload and a client's request have limits of their own, which the settings file
// may change; the head's deadline and the body's floor rate come from it too.
TEST_F(GatrixRoot, RequestLimitsFromTheSettingsFile) {
  {
    TCustomGXServer root;
    EXPECT_EQ(root.Server()->BodyLimitFor("/iclock/cdata?SN=1"), 16 * 1024 * 1024);
    EXPECT_EQ(root.Server()->BodyLimitFor("/gatrix/transmit"), 16 * 1024 * 1024);
    EXPECT_EQ(root.Server()->HeadTimeout(), 10000);
    EXPECT_GT(root.Server()->MinBodyRate(), 0);
  }
  QFile f(GetSettingsFileName());
  ASSERT_TRUE(QDir().mkpath(QFileInfo(f).path()));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("{\"HeadTimeout\":2500,\"MinBodyRate\":77,\"MaxUploadSize\":1234,\"MaxRequestSize\":5678}");
  f.close();
  TCustomGXServer root;
  EXPECT_EQ(root.Server()->BodyLimitFor("/iclock/cdata?SN=1"), 1234);
  EXPECT_EQ(root.Server()->BodyLimitFor("/gatrix/receive"), 5678);
  EXPECT_EQ(root.Server()->HeadTimeout(), 2500);
  EXPECT_EQ(root.Server()->MinBodyRate(), 77);
}

// A terminal whose name holds a quote and a backslash: the terminal list and the status event
// still parse, with the name as it was.
TEST_F(GatrixRoot, QuoteAndBackslashInATerminalNameAreEscaped) {
  TCustomGXServer root;
  TGatrixClientList *clients = root.GatrixDomain()->ClientList();
  TGatrixClientPtr a;
  clients->AddClient("A", a, "GXprog");
  a->EventList()->GetText();
  const QString name = QStringLiteral("ZK\"F22\\x");
  TqvkCustomStrings lines;
  lines.Add("~SerialNumber=SNQ");
  lines.Add("DeviceType=att");
  lines.Add("~DeviceName=" + name);
  TZKTecoPushDeviceList *terminals = root.PushSDKDomain()->DeviceList();
  TZKTecoPushDevice *d = terminals->GetDevice(terminals->UpdateFromStrings(&lines));
  ASSERT_NE(d, nullptr);
  terminals->UpdateDB(d->SelfIndex());
  d->SetConnected(true);
  // Every string value anywhere in a parsed document.
  std::function<bool(const QJsonValue &)> holdsName = [&](const QJsonValue &v) {
    if (v.isString()) return v.toString().contains(name);
    if (v.isObject()) {
      for (const QJsonValue &x : v.toObject())
        if (holdsName(x)) return true;
    }
    if (v.isArray()) {
      for (const QJsonValue &x : v.toArray())
        if (holdsName(x)) return true;
    }
    return false;
  };
  QJsonParseError error{};
  const QJsonDocument list = QJsonDocument::fromJson(clients->ConnectedDeviceList()->ListAsJSON("A", "0").toUtf8(), &error);
  ASSERT_EQ(error.error, QJsonParseError::NoError) << clients->ConnectedDeviceList()->ListAsJSON("A", "0").toStdString();
  EXPECT_TRUE(holdsName(list.object()));
  const QString events = a->EventList()->GetText();
  const QJsonDocument parsed = QJsonDocument::fromJson(events.toUtf8(), &error);
  ASSERT_EQ(error.error, QJsonParseError::NoError) << events.toStdString();
  ASSERT_TRUE(parsed.isArray());
  EXPECT_FALSE(parsed.array().isEmpty());
  EXPECT_TRUE(holdsName(parsed.array())) << events.toStdString();
}

// Two servers in one process, each with values of its own: what one runs with never changes
// what the other does, on either side, in the store or at the listeners.
TEST_F(GatrixRoot, TwoServersKeepTheirOwnSettings) {
  TGXServerConfig a;
  a.ClientAgent = "Agent/A";
  a.TestPassword = "alpha";
  a.ClientMaxWaitTime = 700;
  a.TestMaxLines = 5;
  a.CommandTimeout = 1000;
  a.MaxCommandQueueSize = 100;
  a.MaxAddedColumns = 3;
  a.UploadPartLines = 2;
  a.HeadTimeout = 2500;
  a.MinBodyRate = 77;
  a.MaxUploadSize = 1234;
  a.MaxRequestSize = 5678;
  TGXServerConfig b;
  b.ClientAgent = "Agent/B";
  b.TestPassword = "beta";
  b.ClientMaxWaitTime = 900;
  b.TestMaxLines = 6;
  b.CommandTimeout = 2000;
  b.MaxCommandQueueSize = 200;
  b.MaxAddedColumns = 4;
  b.UploadPartLines = 3;
  b.HeadTimeout = 3500;
  b.MinBodyRate = 88;
  b.MaxUploadSize = 4321;
  b.MaxRequestSize = 8765;
  TCustomGXServer one(a);
  TCustomGXServer two(b);
  TqvkCustomLogger log;
  one.Context()->SetPushLogger(&log);
  one.Context()->SetClientLogger(&log);

  auto terminal = [](TCustomGXServer &aRoot, const QString &aSN) {
    TqvkCustomStrings lines;
    lines.Add("~SerialNumber=" + aSN);
    lines.Add("DeviceType=att");
    lines.Add("~DeviceName=X");
    TZKTecoPushDeviceList *list = aRoot.PushSDKDomain()->DeviceList();
    const int i = list->UpdateFromStrings(&lines);
    return i < 0 ? nullptr : list->GetDevice(i);
  };
  TZKTecoPushDevice *d1 = terminal(one, "SNONE");
  TZKTecoPushDevice *d2 = terminal(two, "SNTWO");
  ASSERT_TRUE(d1 && d2 && d1->Exchanger() && d2->Exchanger());

  struct TSeen {
    QString Agent, Password;
    int Wait, Lines, Timeout;
    qint64 Queue;
    int Columns, Part, Head, Rate;
    qint64 Upload, Request;
    bool Logging;
  };
  auto seen = [](TCustomGXServer &aRoot, TZKTecoPushDevice *d) {
    TGatrixDomain *g = aRoot.GatrixDomain();
    return TSeen{g->ClientAgent(),
                 g->TestPassword(),
                 TGXHiddenCallback::Create(d, 0)->Timeout(),
                 g->ClientList()->TestMaxLines(),
                 d->CommandList()->CommandTimeout(),
                 d->CommandList()->MaxSize(),
                 d->DB()->MaxAddedColumns(),
                 d->Exchanger()->UploadPartLines(),
                 aRoot.Server()->HeadTimeout(),
                 aRoot.Server()->MinBodyRate(),
                 aRoot.Server()->BodyLimitFor("/iclock/cdata?SN=1"),
                 aRoot.Server()->BodyLimitFor("/gatrix/transmit"),
                 d->IsLogging() && g->Context()->ClientLogging()};
  };
  const TSeen s1 = seen(one, d1), s2 = seen(two, d2);
  EXPECT_EQ(s1.Agent, "Agent/A");
  EXPECT_EQ(s2.Agent, "Agent/B");
  EXPECT_EQ(s1.Password, "alpha");
  EXPECT_EQ(s2.Password, "beta");
  EXPECT_EQ(s1.Wait, 700);
  EXPECT_EQ(s2.Wait, 900);
  EXPECT_EQ(s1.Lines, 5);
  EXPECT_EQ(s2.Lines, 6);
  EXPECT_EQ(s1.Timeout, 1000);
  EXPECT_EQ(s2.Timeout, 2000);
  EXPECT_EQ(s1.Queue, 100);
  EXPECT_EQ(s2.Queue, 200);
  EXPECT_EQ(s1.Columns, 3);
  EXPECT_EQ(s2.Columns, 4);
  EXPECT_EQ(s1.Part, 2);
  EXPECT_EQ(s2.Part, 3);
  EXPECT_EQ(s1.Head, 2500);
  EXPECT_EQ(s2.Head, 3500);
  EXPECT_EQ(s1.Rate, 77);
  EXPECT_EQ(s2.Rate, 88);
  EXPECT_EQ(s1.Upload, 1234);
  EXPECT_EQ(s2.Upload, 4321);
  EXPECT_EQ(s1.Request, 5678);
  EXPECT_EQ(s2.Request, 8765);
  EXPECT_TRUE(s1.Logging);
  EXPECT_FALSE(s2.Logging) << "the log of one server is not the other's";
  one.Context()->SetPushLogger(nullptr);
  one.Context()->SetClientLogger(nullptr);
}
