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

// Two sessions are opened on one root. What each is told is read through EventTexts and compared
// whole, so an extra event fails the test just as a missing one does.
TEST_F(GatrixRoot, WarningsAndTerminalStatusReachTheSessions) {
  TCustomGXServer root(TqvkClock::System());
  TGatrixClientList *clients = root.GatrixDomain()->ClientList();
  TGatrixClientPtr a, b;
  clients->AddClient("A", a, "GXprog");
  clients->AddClient("B", b, "Core");
  // Reading the event list also empties it. What the sessions were given on being added is taken
  // out here, or the exact comparisons below would find it in front of the warning.
  a->EventList()->GetText();
  b->EventList()->GetText();

  // Only the SHR_Warning call may leave an event. The SHR_Error call after it must add none, which
  // is why the expected lists hold a single entry.
  root.ServerStatus(nullptr, SHR_Warning, "wrong version number");
  root.ServerStatus(nullptr, SHR_Error, "ignored");
  // The last filled argument is ready-made JSON: quotes included, and the tab written as the two
  // characters backslash and t, so the event text stays valid JSON.
  const QString warning = TGatrixClientEventList::MakeEvent(3000, 0, 0, "\"\\twrong version number\"", QString());
  EXPECT_EQ(EventTexts(*a), QStringList{warning});
  EXPECT_EQ(EventTexts(*b), QStringList{warning});

  // A terminal of the root's own list: its connection reaches the client list through the root.
  TqvkCustomStrings lines;
  lines.Add("~SerialNumber=SN9");
  lines.Add("DeviceType=att");
  lines.Add("~DeviceName=ZK-F22");
  TZKTecoPushDeviceList *terminals = root.PushSDKDomain()->DeviceList();
  // UpdateFromStrings answers with the terminal's index in the list, and GetDevice turns that
  // index into the pointer used from here on.
  TZKTecoPushDevice *d = terminals->GetDevice(terminals->UpdateFromStrings(&lines));
  ASSERT_NE(d, nullptr);
  terminals->UpdateDB(d->SelfIndex());
  d->SetConnected(true);
  // The ten characters compared are the opening brace, the quoted key, the colon and the digit 1.
  // The rest of the answer is left out of the check.
  EXPECT_EQ(clients->ConnectedDeviceList()->ListAsJSON("A", "0").left(10), "{\"Count\":1");
  // The warning was taken out by the EventTexts call above, so the first event now is the one
  // raised by the connection.
  EXPECT_TRUE(EventTexts(*a).first().startsWith("{\"CommandID\":31,\"DeviceID\":" + Token(d)));
}

// Walks the routing tree from the method through its first rule down to the last path parts,
// checking the number of entries on the way so that a rule registered twice would show.
TEST_F(GatrixRoot, RoutesShareTheFirstRule) {
  TCustomGXServer root(TqvkClock::System());
  TqvkTCPCompareItem *get = root.Server()->MethodsList()->GetMethod("GET");
  ASSERT_NE(get, nullptr);
  // Both domains hang their paths under one common rule, so GET holds one entry and not one for
  // each domain.
  ASSERT_EQ(get->List()->Count(), 1);
  TqvkTCPCompareList *under = get->List()->GetItem(0)->List();
  ASSERT_EQ(under->Count(), 2); // "iclock" and "gatrix"
  TqvkTCPCompareItem *gatrix = under->GetItem(QStringLiteral("gatrix"));
  ASSERT_NE(gatrix, nullptr);
  ASSERT_EQ(gatrix->List()->Count(), 2);
  // The last parts are stored with their leading slash, while "gatrix" one level up is stored
  // without it. The lookups must spell them that way.
  EXPECT_NE(gatrix->List()->GetItem(QStringLiteral("/receive")), nullptr);
  EXPECT_NE(gatrix->List()->GetItem(QStringLiteral("/transmit")), nullptr);
}

// A terminal's upload and a client's request have limits of their own, which the settings file
// may change; the head's deadline and the body's floor rate come from it too.
TEST_F(GatrixRoot, RequestLimitsFromTheSettingsFile) {
  {
    // This root is built before the settings file is written, so it shows the defaults: 16 * 1024
    // * 1024 = 16777216 for both kinds of path. The block ends its life before the second root
    // starts.
    TCustomGXServer root(TqvkClock::System());
    EXPECT_EQ(root.Server()->BodyLimitFor("/iclock/cdata?SN=1"), 16 * 1024 * 1024);
    EXPECT_EQ(root.Server()->BodyLimitFor("/gatrix/transmit"), 16 * 1024 * 1024);
    EXPECT_EQ(root.Server()->HeadTimeout(), 10000);
    EXPECT_GT(root.Server()->MinBodyRate(), 0);
  }
  QFile f(GetSettingsFileName());
  // Opening a QFile for writing creates the file but not its folder, so the folder has to be made
  // first.
  ASSERT_TRUE(QDir().mkpath(QFileInfo(f).path()));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("{\"HeadTimeout\":2500,\"MinBodyRate\":77,\"MaxUploadSize\":1234,\"MaxRequestSize\":5678}");
  // Closing flushes the buffered text to disk. The root below reads the file while it is being
  // constructed, so this must come before it.
  f.close();
  TCustomGXServer root(TqvkClock::System());
  // The path picks the limit, with or without a query: /iclock gets MaxUploadSize, 1234, and
  // /gatrix gets MaxRequestSize, 5678. Four different numbers make a mix-up between settings
  // visible.
  EXPECT_EQ(root.Server()->BodyLimitFor("/iclock/cdata?SN=1"), 1234);
  EXPECT_EQ(root.Server()->BodyLimitFor("/gatrix/receive"), 5678);
  EXPECT_EQ(root.Server()->HeadTimeout(), 2500);
  EXPECT_EQ(root.Server()->MinBodyRate(), 77);
}

// A terminal whose name holds a quote and a backslash: the terminal list and the status event
// still parse, with the name as it was.
TEST_F(GatrixRoot, QuoteAndBackslashInATerminalNameAreEscaped) {
  TCustomGXServer root(TqvkClock::System());
  TGatrixClientList *clients = root.GatrixDomain()->ClientList();
  TGatrixClientPtr a;
  clients->AddClient("A", a, "GXprog");
  // Empties the list, so that the events parsed at the end come from the terminal and not from
  // adding the client.
  a->EventList()->GetText();
  // Unescaped, the name is eight characters long, with a quote third and a backslash seventh.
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
    // Contains is enough, since the name may stand inside a longer text. The strings are already
    // unescaped by the parser, so they are compared with the plain name.
    if (v.isString()) return v.toString().contains(name);
    if (v.isObject()) {
      // Iterating a QJsonObject gives its values, not its keys, so a name used as a key would not
      // count.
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
  // A bare quote in the name would end its JSON string early and show up here as a parse error.
  const QJsonDocument list = QJsonDocument::fromJson(clients->ConnectedDeviceList()->ListAsJSON("A", "0").toUtf8(), &error);
  ASSERT_EQ(error.error, QJsonParseError::NoError) << clients->ConnectedDeviceList()->ListAsJSON("A", "0").toStdString();
  EXPECT_TRUE(holdsName(list.object()));
  // Kept in a variable because a second read would find the list emptied, and the failure messages
  // below need the same text.
  const QString events = a->EventList()->GetText();
  const QJsonDocument parsed = QJsonDocument::fromJson(events.toUtf8(), &error);
  ASSERT_EQ(error.error, QJsonParseError::NoError) << events.toStdString();
  ASSERT_TRUE(parsed.isArray());
  // An empty array parses without error too, so the parse check alone would not prove that an
  // event was raised.
  EXPECT_FALSE(parsed.array().isEmpty());
  EXPECT_TRUE(holdsName(parsed.array())) << events.toStdString();
}

// Two servers in one process, each with values of its own: what one runs with never changes
// what the other does, on either side, in the store or at the listeners.
TEST_F(GatrixRoot, TwoServersKeepTheirOwnSettings) {
  // Values that differ in every field from one server to the other.
  auto values = [](int n) {
    // The bases differ as well, so a value that lands in the wrong field is noticed: values(1) has
    // ClientMaxWaitTime 701 and HeadTimeout 2501, values(2) has 702 and 2502.
    TGXServerConfig c;
    c.ClientAgent = QStringLiteral("Agent/%1").arg(n);
    c.ClientSaltConstant = QStringLiteral("Salt%1").arg(n);
    c.TestPassword = QStringLiteral("word%1").arg(n);
    c.ClientMaxWaitTime = 700 + n;
    c.TestMaxLines = 5 + n;
    c.CommandTimeout = 1000 * n;
    c.MaxCommandQueueSize = 100 * n;
    c.MaxAddedColumns = 3 + n;
    c.UploadPartLines = 2 + n;
    c.HeadTimeout = 2500 + n;
    c.MinBodyRate = 77 + n;
    c.MaxUploadSize = 1234 + n;
    c.MaxRequestSize = 5678 + n;
    c.MaxBodiesInFlight = 9012 + n;
    c.MaxHeadsInFlight = 3456 + n;
    c.MaxLogFolderSize = 7890 + n;
    c.MaxAnswersInFlight = 4321 + n;
    return c;
  };
  const TGXServerConfig a = values(1), b = values(2);
  // Both roots live at the same time, so a setting kept in anything they share would show the
  // second server's value in the first.
  TCustomGXServer one(a, TqvkClock::System());
  TCustomGXServer two(b, TqvkClock::System());
  TqvkCustomLogger log(one.Context()->Clock());
  one.Context()->SetPushLogger(&log);
  one.Context()->SetClientLogger(&log);

  auto terminal = [](TCustomGXServer &aRoot, const QString &aSN) {
    TqvkCustomStrings lines;
    lines.Add("~SerialNumber=" + aSN);
    lines.Add("DeviceType=att");
    lines.Add("~DeviceName=X");
    TZKTecoPushDeviceList *list = aRoot.PushSDKDomain()->DeviceList();
    const int i = list->UpdateFromStrings(&lines);
    // A negative index means the lines gave no terminal. It becomes a null pointer, which the
    // assertion below catches.
    return i < 0 ? nullptr : list->GetDevice(i);
  };
  TZKTecoPushDevice *d1 = terminal(one, "SNONE");
  TZKTecoPushDevice *d2 = terminal(two, "SNTWO");
  // The lambda that collects the values follows these pointers unchecked, so the test has to stop
  // here if one is null.
  ASSERT_TRUE(d1 && d2 && d1->Exchanger() && d2->Exchanger());

  // What each part of a server runs with, in the order of the values.
  auto seen = [](TCustomGXServer &aRoot, TZKTecoPushDevice *d) {
    TGatrixDomain *g = aRoot.GatrixDomain();
    // The order must match that of ConfigValues, as the lists are compared position by position.
    // ClientMaxWaitTime, for one, is seen as the timeout of a callback made for the terminal.
    return TConfigValues{g->ClientAgent(),
                         g->ClientSaltConstant(),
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
                         aRoot.Server()->MaxBodiesInFlight(),
                         aRoot.Server()->MaxHeadsInFlight(),
                         aRoot.Config().MaxLogFolderSize,
                         aRoot.Server()->MaxAnswersInFlight()};
  };
  EXPECT_EQ(seen(one, d1), ConfigValues(a));
  EXPECT_EQ(seen(two, d2), ConfigValues(b));
  EXPECT_TRUE(d1->IsLogging() && one.GatrixDomain()->Context()->ClientLogging());
  EXPECT_FALSE(d2->IsLogging() || two.GatrixDomain()->Context()->ClientLogging())
      << "the log of one server is not the other's";
  // The logger is declared after the roots and is therefore destroyed before them, so the first
  // server has to let go of it here.
  one.Context()->SetPushLogger(nullptr);
  one.Context()->SetClientLogger(nullptr);
}
