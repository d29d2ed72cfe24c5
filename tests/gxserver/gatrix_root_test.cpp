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
    EXPECT_EQ(root.Server()->BodyLimitFor("/iclock/cdata?SN=1"), TCustomGXServer::cDefaultMaxUploadSize);
    EXPECT_EQ(root.Server()->BodyLimitFor("/gatrix/transmit"), TCustomGXServer::cDefaultMaxRequestSize);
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
