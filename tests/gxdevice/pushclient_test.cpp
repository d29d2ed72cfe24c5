// The utility's client of the device server's protocol: addresses, parameter texts, session ids,
// the signing headers, and requests over a real socket to a scripted HTTP peer.
#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "codepage.h"
#include "inifile.h"
#include "qvkRFCDateTime.h"
#include "scripted_responder.h"
#include "uBIOPushGXServerConnection.h"
#include "uGXProgSettings.h"

namespace {

std::string S(const QString &aText) { return aText.toStdString(); }

QString ServerHash(const QString &aUser, const QString &aPass, const QDateTime &aUtc, const QString &aSalt) {
  const QByteArray input = CodePage::StringToAnsi(aUser + aPass + aUtc.toString("yyyy.MM.dd hh:mm:ss:zzz") + aSalt);
  return QString::fromLatin1(QCryptographicHash::hash(input, QCryptographicHash::Sha256).toHex().toUpper());
}

} // namespace

TEST(PushClient, AddressesAreParsedAndShown) {
  struct TCase {
    const char *Value;
    const char *Protocol, *Host, *Port, *Address, *ProxyServer;
    int ProxyPort;
    const char *ProxyUser, *ProxyPassword;
  } cases[] = {
      {"10.0.0.5:8099", "http", "10.0.0.5", "8099", "http://10.0.0.5:8099", "", 0, "", ""},
      {"https://srv.local:8443/", "https", "srv.local", "8443", "https://srv.local:8443", "", 0, "", ""},
      {"http://user:pw@proxy.lan:3128/10.0.0.5:8099", "http", "10.0.0.5", "8099", "http://10.0.0.5:8099",
       "proxy.lan", 3128, "user", "pw"},
      {"http://proxy.lan:x/10.0.0.5:8099", "http", "10.0.0.5", "8099", "http://10.0.0.5:8099", "proxy.lan", 0, "", ""},
      {"  10.0.0.5  ", "http", "10.0.0.5", "", "http://10.0.0.5", "", 0, "", ""},
      {"http://user@proxy.lan:3128/10.0.0.5:8099", "http", "10.0.0.5", "8099", "http://10.0.0.5:8099", "proxy.lan",
       3128, "user", ""},
      {"http://@proxy.lan:3128/10.0.0.5:8099", "http", "10.0.0.5", "8099", "http://10.0.0.5:8099", "proxy.lan", 3128,
       "", ""},
      // A user with no proxy host: the parser keeps what it was given, the windows ask for the host.
      {"http://user:pw@:3128/10.0.0.5:8099", "http", "10.0.0.5", "8099", "http://10.0.0.5:8099", "", 3128, "user", "pw"},
  };
  for (const TCase &c : cases) {
    const TAddress a = TBIOAPIPushClient::parseURL(c.Value);
    EXPECT_EQ(a.Protocol, c.Protocol) << c.Value;
    EXPECT_EQ(a.Host, c.Host) << c.Value;
    EXPECT_EQ(a.Port, c.Port) << c.Value;
    EXPECT_EQ(a.Address, c.Address) << c.Value;
    EXPECT_EQ(a.Proxy.ProxyServer, c.ProxyServer) << c.Value;
    EXPECT_EQ(a.Proxy.ProxyPort, c.ProxyPort) << c.Value;
    EXPECT_EQ(a.Proxy.ProxyUsername, c.ProxyUser) << c.Value;
    EXPECT_EQ(a.Proxy.ProxyPassword, c.ProxyPassword) << c.Value;
  }
  const TAddress blank = TBIOAPIPushClient::parseURL("  ");
  EXPECT_EQ(blank.Protocol, "http");
  EXPECT_EQ(blank.Port, "0");
  EXPECT_TRUE(blank.Address.isEmpty());

  EXPECT_EQ(TBIOAPIPushClient::normalizeURL("http://user:pw@proxy.lan:3128/10.0.0.5:8099", true),
            "http://user:***@proxy.lan:3128/10.0.0.5:8099");
  EXPECT_EQ(TBIOAPIPushClient::normalizeURL("http://user:pw@proxy.lan:3128/10.0.0.5:8099", false),
            "http://user:pw@proxy.lan:3128/10.0.0.5:8099");
  // Without a user the proxy host still follows "@".
  EXPECT_EQ(TBIOAPIPushClient::normalizeURL("http://proxy.lan:3128/10.0.0.5:8099", true),
            "http://@proxy.lan:3128/10.0.0.5:8099");
  EXPECT_EQ(TBIOAPIPushClient::normalizeURL("10.0.0.5:8099", true), "http://10.0.0.5:8099");
  EXPECT_EQ(TBIOAPIPushClient::normalizeURL(" ", true), "");
}

TEST(PushClient, ServerAddressAndProtocol) {
  TBIOAPIPushClient c("GXprog", "10.0.0.5:8099", "S");
  EXPECT_EQ(c.Protocol(), "http://");
  EXPECT_EQ(c.ServerAddress(), "10.0.0.5:8099");
  TBIOAPIPushClient tls("GXprog", "https://srv.local:8443/", "S");
  EXPECT_EQ(tls.Protocol(), "https://");
  EXPECT_EQ(tls.ServerAddress(), "srv.local:8443");
  c.SetServerAddress("https://a:1/");
  EXPECT_EQ(c.Protocol(), "https://");
  EXPECT_EQ(c.ServerAddress(), "a:1");
  // The proxy named by the address reaches the HTTP layer; a clone has none.
  TBIOAPIPushClient proxied("GXprog", "http://u:p@proxy:3128/10.0.0.5:8099", "S");
  EXPECT_EQ(proxied.ProxySettings().ProxyServer, "proxy");
  EXPECT_EQ(proxied.ProxySettings().ProxyPort, 3128);
  const std::unique_ptr<TBIOAPIPushClient> clone = proxied.Clone();
  EXPECT_EQ(clone->ServerAddress(), "10.0.0.5:8099");
  EXPECT_EQ(clone->SessionID(), "S");
  EXPECT_EQ(clone->ProxySettings().ProxyServer, "");
}

TEST(PushClient, SplitAndJoinParams) {
  EXPECT_TRUE(TBIOAPIPushClient::SplitParams("").isEmpty());
  EXPECT_EQ(TBIOAPIPushClient::SplitParams("A=1&B=2&C=3"), (QStringList{"A=1", "B=2", "C=3"}));
  // A quoted value keeps its "&" and its quotes.
  EXPECT_EQ(TBIOAPIPushClient::SplitParams("A=1&B=2&C=\"A&B\""), (QStringList{"A=1", "B=2", "C=\"A&B\""}));
  // An escaped quote does not end the quoted part; an escaped backslash does not escape it.
  EXPECT_EQ(TBIOAPIPushClient::SplitParams("A=\"x\\\"&y\"&B=1"), (QStringList{"A=\"x\\\"&y\"", "B=1"}));
  EXPECT_EQ(TBIOAPIPushClient::SplitParams("A=\"x\\\\\"&B=1"), (QStringList{"A=\"x\\\\\"", "B=1"}));
  // Line breaks split too, in any form.
  EXPECT_EQ(TBIOAPIPushClient::SplitParams("A=1\r\nB=2\rC=3\nD=4"), (QStringList{"A=1", "B=2", "C=3", "D=4"}));
  EXPECT_EQ(TBIOAPIPushClient::SplitParams("&"), QStringList{""});
  EXPECT_EQ(TBIOAPIPushClient::JoinParams({"A=1", "B=2"}), "A=1&B=2");
  EXPECT_EQ(TBIOAPIPushClient::JoinParams({}), "");
}

TEST(PushClient, SessionIds) {
  TBIOAPIPushClient made("GXprog", "127.0.0.1:8099", "   ");
  EXPECT_EQ(made.SessionID().size(), 64);
  EXPECT_TRUE(QRegularExpression("^[0-9A-F]{64}$").match(made.SessionID()).hasMatch());
  const QString given = QString(70, 'a');
  TBIOAPIPushClient kept("GXprog", "127.0.0.1:8099", " " + given);
  EXPECT_EQ(kept.SessionID(), (" " + given).left(64));
  TPushSessionState session;
  session.SetSessionID("shared");
  EXPECT_EQ(session.SessionID(), "shared");
  // A client of the session signs with its id.
  EXPECT_EQ(TBIOAPIPushClient("GXprog", "127.0.0.1:8099", &session).SessionID(), "shared");
}

TEST(PushClient, SignsFromOneInstant) {
  // 23:59:59.999 UTC: the last millisecond of a day, of a second and of a minute.
  const QDateTime utc = QDateTime::fromString("2024-11-06T23:59:59.999", Qt::ISODateWithMs).toTimeSpec(Qt::UTC);
  const QDateTime instant(utc.date(), utc.time(), Qt::UTC);
  const auto s = TBIOAPIPushClient::SignRequest("GXprog", "SESSION", instant.toMSecsSinceEpoch(), "Gx7#Pz2!Qr");
  EXPECT_EQ(s.Salt, "999");
  EXPECT_EQ(s.Sess, ServerHash("GXprog", "SESSION", instant, "Gx7#Pz2!Qr"));
  // The Date header, read back to UTC as the server reads it, is the same second.
  int bias = 0;
  const TDateTime back = TqvkRFCDateTime::RFCToDateTime(s.Date, bias);
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss", back), "2024-11-06 23:59:59") << S(s.Date);
  EXPECT_TRUE(QRegularExpression("^[A-Z][a-z]{2}, \\d{1,2} [A-Z][a-z]{2} \\d{4} \\d\\d:\\d\\d:\\d\\d [+-]\\d{4}$")
                  .match(s.Date)
                  .hasMatch())
      << S(s.Date);
  // The same second with other milliseconds signs differently; no leading zeros in Salt.
  const auto t = TBIOAPIPushClient::SignRequest("GXprog", "SESSION", instant.toMSecsSinceEpoch() - 992, "Gx7#Pz2!Qr");
  EXPECT_EQ(t.Salt, "7");
  EXPECT_NE(t.Sess, s.Sess);
  EXPECT_EQ(t.Date, s.Date);
}

TEST(PushClient, DefaultSettingsAreTheServers) {
  // A session's settings as it starts: the server's agent and salt constant.
  const TBIOAPIClientSettings s = TPushSessionState().Settings();
  EXPECT_EQ(s.Agent, "GXClient/1.0 (Gatrix)");
  EXPECT_EQ(s.SaltConstant, "Gx7#Pz2!Qr");
  EXPECT_TRUE(s.ServerCertFingerprint.isEmpty());
  EXPECT_TRUE(s.CAFile.isEmpty());
}

TEST(PushClient, SettingsFromTheIniFile) {
  QTemporaryDir dir;
  TIniFile ini(dir.filePath("GXProg.ini"));
  TBIOAPIClientSettings s;
  s.Load(TGXProgSettings(ini.FileName()).Push);
  EXPECT_EQ(s.Agent, "GXClient/1.0 (Gatrix)");
  EXPECT_EQ(s.SaltConstant, "Gx7#Pz2!Qr");
  ASSERT_TRUE(ini.WriteString("PUSH", "ClientAgent", "Agent/2"));
  ASSERT_TRUE(ini.WriteString("PUSH", "ClientSaltConstant", "0123456789"));
  ASSERT_TRUE(ini.WriteString("PUSH", "ServerCertFingerprint", "ab:CD:" + QString(60, '0')));
  s.Load(TGXProgSettings(ini.FileName()).Push);
  EXPECT_EQ(s.Agent, "Agent/2");
  EXPECT_EQ(s.SaltConstant, "0123456789");
  EXPECT_EQ(s.FingerprintBytes().size(), 32);
  EXPECT_EQ(uchar(s.FingerprintBytes()[0]), 0xAB);
  s.ServerCertFingerprint = "abcd";
  EXPECT_TRUE(s.FingerprintBytes().isEmpty());
  s.ServerCertFingerprint = QString(63, '0') + "g";
  EXPECT_TRUE(s.FingerprintBytes().isEmpty());
}

TEST(PushClient, RequestsCarryTheSessionHeaders) {
  TScriptedResponder peer;
  TBIOAPIClientSettings settings;
  settings.Agent = "Agent/2";
  settings.SaltConstant = "0123456789";
  TBIOAPIPushClient c("GXprog", QString("127.0.0.1:%1").arg(peer.Port()), "SESSION-1", settings);
  peer.Enqueue("/gatrix/receive", TScriptedResponder::TReply{200, "[{\"CommandID\":4099}]", {}});
  QString reply;
  int status = 0;
  ASSERT_TRUE(c.Send(smReceive, QString(), reply, status)) << S(c.LastError());
  EXPECT_EQ(status, 200);
  EXPECT_EQ(reply, "[{\"CommandID\":4099}]");
  peer.Enqueue("/gatrix/receive", TScriptedResponder::TReply{404, "none", {}});
  ASSERT_TRUE(c.Send(smReceive, QStringList{"CommandID=4096", "DeviceID=0"}, reply, status));
  EXPECT_EQ(status, 404);
  peer.Enqueue("/gatrix/transmit", "[]");
  ASSERT_TRUE(c.Send(smTransmit, QStringList{"CommandID=4110", "Name=Ёж &\"x\""}, reply, status));

  const auto requests = peer.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].Method, "GET");
  EXPECT_EQ(requests[0].Target, "/gatrix/receive");
  EXPECT_EQ(requests[1].Target, "/gatrix/receive?CommandID=4096&DeviceID=0");
  EXPECT_EQ(requests[2].Method, "POST");
  EXPECT_EQ(requests[2].Target, "/gatrix/transmit");
  EXPECT_EQ(requests[2].Body, std::string("CommandID=4110\r\nName=\xA8\xE6 &\"x\"\r\n"));
  for (const auto &r : requests) {
    EXPECT_EQ(r.Header("User-Agent"), "Agent/2");
    EXPECT_EQ(r.Header("User"), "GXprog");
    EXPECT_EQ(r.Header("Pass"), "SESSION-1");
    EXPECT_EQ(r.Header("Expect"), "");
    // The three signing values describe one instant under the configured salt constant.
    int bias = 0;
    const TDateTime date = TqvkRFCDateTime::RFCToDateTime(QString::fromStdString(r.Header("Date")), bias);
    const QDateTime utc = DateTimeToQDateTime(date);
    const QDateTime signing(utc.date(), QTime(utc.time().hour(), utc.time().minute(), utc.time().second(),
                                              std::stoi(r.Header("Salt"))),
                            Qt::UTC);
    EXPECT_EQ(r.Header("Sess"), S(ServerHash("GXprog", "SESSION-1", signing, "0123456789")));
    // Header order: User, Pass, Date, Sess, Salt.
    const size_t user = r.Head.find("\r\nUser:"), pass = r.Head.find("\r\nPass:"), date2 = r.Head.find("\r\nDate:"),
                 sess = r.Head.find("\r\nSess:"), salt = r.Head.find("\r\nSalt:");
    EXPECT_TRUE(user < pass && pass < date2 && date2 < sess && sess < salt) << r.Head;
  }
}

TEST(PushClient, FailuresAreResults) {
  // Nobody listens here: the request fails with the error text, no status.
  int closedPort;
  {
    TScriptedResponder gone;
    closedPort = gone.Port();
  }
  TBIOAPIPushClient c("GXprog", QString("127.0.0.1:%1").arg(closedPort), "S");
  c.SetTimeout(3000);
  QString reply = "old";
  int status = 12345;
  EXPECT_FALSE(c.Send(smReceive, QString(), reply, status));
  EXPECT_TRUE(c.LastError().startsWith("Error: ")) << S(c.LastError());
  EXPECT_EQ(reply, "");
  EXPECT_EQ(status, 12345);
  // A missing file sends nothing.
  EXPECT_FALSE(c.SendFile(smTransmit, "/nonexistent/file.bin", QString(), reply, status));
  EXPECT_EQ(status, -65535);
}

TEST(PushClient, FilesAndReceiveBodies) {
  TScriptedResponder peer;
  TBIOAPIPushClient c("GXprog", QString("http://127.0.0.1:%1/").arg(peer.Port()), "S");
  QTemporaryDir dir;
  QFile f(dir.filePath("fw.bin"));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(QByteArray("\x00\x01\xFF", 3));
  f.close();
  QString reply;
  int status = 0;
  ASSERT_TRUE(c.SendFile(smReceive, f.fileName(), "CommandID=1", reply, status));
  const QStringList body{"K=V"};
  c.Receive("CommandID=88&DeviceID=5", &body);
  c.Receive(QString(), &body);
  const auto requests = peer.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].Target, "/gatrix/receive?CommandID=1");
  EXPECT_EQ(requests[0].Body, std::string("\x00\x01\xFF", 3));
  EXPECT_EQ(requests[1].Method, "POST");
  EXPECT_EQ(requests[1].Target, "/gatrix/receive?CommandID=88&DeviceID=5");
  EXPECT_EQ(requests[1].Body, "K=V\r\n");
  EXPECT_EQ(requests[2].Target, "/gatrix/receive");
}
