// The PUSH domain behind a real HTTP server on 127.0.0.1: routes, registration, refusals.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "datetime.h"
#include "nettest.h"
#include "uGXServerConstants.h"
#include "uGXServerMain.h"
#include "uPushZKTeco.h"
#include "uPushZKTecoDevice.h"

namespace {

class PushDomain : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(FHome.isValid());
    FSavedExe = GetExeFileName();
    SetExeFileName(FHome.filePath(QStringLiteral("gxserver")));
    FRoot = std::make_unique<TCustomGXServer>(TqvkClock::System());
    ASSERT_EQ(FRoot->Server()->Start(QStringLiteral("127.0.0.1"), QStringLiteral("0")), 0);
    FPort = FRoot->Server()->GetItem(0)->GetLocalSinPort();
  }
  void TearDown() override {
    FRoot.reset();
    SetExeFileName(FSavedExe);
  }

  TZKTecoPushSDKDomain *Domain() const { return FRoot->PushSDKDomain(); }
  TZKTecoPushDeviceList *List() const { return Domain()->DeviceList(); }

  QByteArray Get(const QByteArray &aTarget) {
    return nettest::Request(FPort, "GET " + aTarget + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  }
  QByteArray Post(const QByteArray &aTarget, const QByteArray &aBody, int aAnnounced = -1) {
    const int len = aAnnounced < 0 ? int(aBody.size()) : aAnnounced;
    return nettest::Request(FPort, "POST " + aTarget + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                                       QByteArray::number(len) + "\r\n\r\n" + aBody);
  }
  static QByteArray Body(const QByteArray &aReply) {
    const int p = aReply.indexOf("\r\n\r\n");
    return p < 0 ? QByteArray() : aReply.mid(p + 4);
  }
  bool Registered(const QString &aSN) { return List()->CheckInList(aSN); }

  QTemporaryDir FHome;
  QString FSavedExe;
  // A clock a test may run its server on; it outlives the server.
  TqvkManualClock FManualClock{Now()};
  std::unique_ptr<TCustomGXServer> FRoot;
  int FPort = 0;
};

TEST_F(PushDomain, UnknownTerminalIsAskedForItsOptionsAndNothingElse) {
  const QByteArray r = Get("/iclock/getrequest?SN=ABC");
  EXPECT_TRUE(r.startsWith("HTTP/1.1 200 OK\r\n")) << r.constData();
  EXPECT_TRUE(r.contains("\r\nServer: GXServer/0.1.1\r\n"));
  // Every answer is the last of its connection and never kept by a cache on the way.
  for (const char *line : {"Connection: close", "Content-Type: text/plain", "Pragma: no-cache", "Cache-Control: no-store"})
    EXPECT_TRUE(r.contains(QByteArray("\r\n") + line + "\r\n")) << line << "\n" << r.constData();
  EXPECT_EQ(Body(r), "C:0:GET OPTIONS ~SerialNumber,DeviceType,~DeviceName,IPAddress,DeviceID");
  EXPECT_EQ(Body(Get("/iclock/ping?SN=NEW1")), "OK");
  EXPECT_FALSE(Registered("ABC"));
  EXPECT_FALSE(Registered("NEW1"));
}

TEST_F(PushDomain, RegistrationFromTheOptionsAnswer) {
  // Without "~DeviceName" the body is no options answer: "OK" and nothing registered.
  EXPECT_EQ(Body(Post("/iclock/devicecmd?SN=ABC", "ID=0&Return=0&CMD=GET OPTIONS\n~SerialNumber=abc")), "OK");
  EXPECT_FALSE(Registered("ABC"));

  const QByteArray answer =
      "ID=0&Return=0&CMD=GET OPTIONS\n~SerialNumber=abc,DeviceType=acc,~DeviceName=X,IPAddress=10.0.0.5,DeviceID=x7\n";
  EXPECT_EQ(Body(Post("/iclock/devicecmd?SN=ABC", answer)), "OK");
  int index;
  TZKTecoPushDevice *device = nullptr;
  ASSERT_TRUE(List()->CheckInList("ABC", index, device));
  EXPECT_EQ(device->SerialNumber(), "ABC");
  EXPECT_EQ(device->DeviceType(), zkDEV_TYPE_ACC);
  EXPECT_EQ(device->Model(), "X");
  EXPECT_EQ(device->IPAddress(), "10.0.0.5");
  EXPECT_EQ(device->DeviceID(), 0);
  EXPECT_TRUE(QFile::exists(GetDevicesFolder() + "ABC.db"));
}

TEST_F(PushDomain, CDataRegistersAndKeepsAKnownKind) {
  const QByteArray r = Get("/iclock/cdata?SN=acc1&options=all&pushver=2.4.1&DeviceType=acc");
  EXPECT_TRUE(Body(r).startsWith("registry=ok\r\nRegistryCode=")) << r.constData();
  int index;
  TZKTecoPushDevice *device = nullptr;
  ASSERT_TRUE(List()->CheckInList("ACC1", index, device));
  EXPECT_EQ(device->DeviceType(), zkDEV_TYPE_ACC);
  // A later handshake that does not name the type does not turn it into an attendance terminal.
  EXPECT_EQ(Body(Get("/iclock/cdata?SN=acc1&options=all")), "OK");
  EXPECT_EQ(device->DeviceType(), zkDEV_TYPE_ACC);
  EXPECT_EQ(device->GetRowValue("DeviceType"), "2");
  // The same serial number in other letters is another terminal's: refused (no reply).
  EXPECT_TRUE(Get("/iclock/cdata?SN=ACC1&options=all").isEmpty());
  EXPECT_EQ(device->GetRowValue("SNAsSent"), "acc1");

  // A name that begins with "~" is kept in the list with "tilda_" in its place.
  Get("/iclock/cdata?SN=acc1&options=all&~ZKFPVersion=10");
  EXPECT_EQ(device->GetRowValue("tilda_ZKFPVersion"), "10");

  // A new terminal without a type is the attendance kind.
  EXPECT_TRUE(Body(Get("/iclock/cdata?SN=ATT1&options=all")).startsWith("GET OPTIONS FROM: ATT1\n"));
  ASSERT_TRUE(List()->CheckInList("ATT1", index, device));
  EXPECT_EQ(device->DeviceType(), zkDEV_TYPE_ATT);
}

TEST_F(PushDomain, RequestsThatGetNoReply) {
  Get("/iclock/cdata?SN=ATT2&options=all");
  ASSERT_TRUE(Registered("ATT2"));
  const struct {
    const char *what;
    QByteArray request;
  } cases[] = {
      {"serial number that is no plain name", "GET /iclock/getrequest?SN=..%2Fx HTTP/1.1\r\n\r\n"},
      {"serial number with a slash", "GET /iclock/cdata?SN=a/b&options=all HTTP/1.1\r\n\r\n"},
      {"no serial number", "GET /iclock/getrequest HTTP/1.1\r\n\r\n"},
      {"bare iclock", "GET /iclock?SN=ATT2 HTTP/1.1\r\n\r\n"},
      {"unknown path", "GET /favicon.ico HTTP/1.1\r\n\r\n"},
      {"registry on GET", "GET /iclock/registry?SN=ATT2 HTTP/1.1\r\n\r\n"},
      {"getrequest on POST", "POST /iclock/getrequest?SN=ATT2 HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc"},
  };
  for (const auto &c : cases) EXPECT_EQ(nettest::Request(FPort, c.request, 3000), QByteArray()) << c.what;
  EXPECT_FALSE(QDir(GetDevicesFolder()).entryList(QDir::Files).join(',').contains("x.db"));
  EXPECT_FALSE(QFile::exists(GetDevicesFolder() + "a/b.db"));
}

// Each path a known terminal uses, on the method it is served on, reaches its own step.
TEST_F(PushDomain, EachPathOfAKnownTerminalReachesItsStep) {
  Get("/iclock/cdata?SN=R1&options=all");
  Get("/iclock/cdata?SN=C1&options=all&DeviceType=acc");
  ASSERT_TRUE(Registered("R1") && Registered("C1"));
  const struct {
    bool Post;
    const char *Target, *Body;
    bool Whole; // the body is exactly this, else begins with it
    const char *Posted = "x";
  } cases[] = {
      {false, "/iclock/fdata?SN=R1", "OK", true},     {false, "/iclock/exchange?SN=R1", "OK", true},
      {false, "/iclock/ping?SN=R1", "OK", true},      {false, "/iclock/file?SN=R1", "OK", true},
      {false, "/iclock/rtdata?SN=R1", "OK", true},    {false, "/iclock/push?SN=C1", "ServerVersion=0.1.1\r\n", false},
      {true, "/iclock/fdata?SN=R1", "OK", true},      {true, "/iclock/exchange?SN=R1", "OK", true},
      {true, "/iclock/devicecmd?SN=R1", "OK", true},  {true, "/iclock/querydata?SN=R1", "OK", true},
      {true, "/iclock/registry?SN=C1", "RegistryCode=", false}, {true, "/iclock/push?SN=C1", "ServerVersion=0.1.1\r\n", false},
      // The access-control kind's query answers are uploads of the table they name.
      {true, "/iclock/querydata?SN=C1&type=tabledata&tablename=user", "OK:1", true, "user uid=1\tcardno=5\tpin=1\tpassword=\tgroup=0"},
  };
  for (const auto &c : cases) {
    const QByteArray r = c.Post ? Post(c.Target, c.Posted) : Get(c.Target);
    const QByteArray body = Body(r);
    EXPECT_TRUE(c.Whole ? body == c.Body : body.startsWith(c.Body)) << (c.Post ? "POST " : "GET ") << c.Target << "\n" << r.constData();
  }
}

TEST_F(PushDomain, SwitchedOffTerminalIsNotServed) {
  Get("/iclock/cdata?SN=OFF1&options=all");
  int index;
  TZKTecoPushDevice *device = nullptr;
  ASSERT_TRUE(List()->CheckInList("OFF1", index, device));
  device->SetEnabled(false);
  EXPECT_EQ(Get("/iclock/getrequest?SN=OFF1"), QByteArray());
  device->SetEnabled(true);
  EXPECT_FALSE(Get("/iclock/getrequest?SN=OFF1").isEmpty());
}

TEST_F(PushDomain, BodyCutShortIsNotConfirmed) {
  Get("/iclock/cdata?SN=ATT3&options=all");
  Domain()->SetTimeout(300);
  const QByteArray line = "5\t2024-01-01 10:00:00\t0\t1\t0\t0\t0\n";
  const QByteArray r = Post("/iclock/cdata?SN=ATT3&table=ATTLOG", line, int(line.size()) + 40);
  EXPECT_TRUE(r.startsWith("HTTP/1.1 503")) << r.constData();
  EXPECT_FALSE(Body(r).startsWith("OK"));
  // Sent whole, the same records are taken.
  EXPECT_EQ(Body(Post("/iclock/cdata?SN=ATT3&table=ATTLOG", line)), "OK:1");
}

TEST_F(PushDomain, UploadOfAnUnknownTerminalIsNotConfirmed) {
  const QByteArray line = "5\t2024-01-01 10:00:00\t0\t1\t0\t0\t0\n";
  const QByteArray r = Post("/iclock/cdata?SN=NEW5&table=ATTLOG", line);
  EXPECT_TRUE(r.startsWith("HTTP/1.1 503")) << r.constData();
  EXPECT_FALSE(Registered("NEW5"));
  // Other posts of an unknown terminal are answered "OK".
  EXPECT_EQ(Body(Post("/iclock/fdata?SN=NEW5", "x")), "OK");
}

TEST_F(PushDomain, SilentTerminalsAreDisconnectedAfter120Seconds) {
  // The server on a clock only the test moves: silence counts on its monotonic reading.
  TqvkManualClock &clock = FManualClock;
  FRoot.reset();
  FRoot = std::make_unique<TCustomGXServer>(TGXServerConfig(), clock);
  ASSERT_EQ(FRoot->Server()->Start(QStringLiteral("127.0.0.1"), QStringLiteral("0")), 0);
  FPort = FRoot->Server()->GetItem(0)->GetLocalSinPort();
  const std::int64_t untouched = Domain()->DeviceDisconnectLast();
  clock.AdvanceMs(60000);
  Domain()->CheckDisconnect();
  EXPECT_EQ(Domain()->DeviceDisconnectLast(), untouched) << "no pass runs over an empty list";

  Get("/iclock/cdata?SN=IDLE1&options=all");
  int index;
  TZKTecoPushDevice *device = nullptr;
  ASSERT_TRUE(List()->CheckInList("IDLE1", index, device)); // stamps the last request
  device->SetConnected(true);
  // The disconnector thread runs passes too; every step below holds whichever thread passes.
  clock.AdvanceMs(120000);
  Domain()->CheckDisconnect();
  EXPECT_TRUE(device->Connected()) << "exactly 120 s is not yet silent";
  clock.AdvanceMs(1000);
  Domain()->CheckDisconnect();
  EXPECT_TRUE(device->Connected()) << "the next pass comes only 15 s after the last";
  clock.AdvanceMs(14000);
  Domain()->CheckDisconnect();
  EXPECT_FALSE(device->Connected());
}

} // namespace

#include <QFile>

#include "qvklogger.h"

namespace {

TEST_F(PushDomain, RefusalsAreLoggedAtMostTenTimesASecond) {
  TManualClock clock(EncodeDateTime(2024, 5, 1, 12, 0, 0, 0));
  TqvkCustomLogger logger(FRoot->Context()->Clock());
  logger.SetFileName(FHome.filePath("refused.log"));
  logger.SetClearAfterSave(false);
  FRoot->Context()->SetPushLogger(&logger);
  for (int i = 0; i < 25; ++i) Get("/iclock/ping?SN=bad." + QByteArray::number(i));
  clock.AdvanceMs(1000);
  Get("/iclock/ping?SN=bad.last");
  FRoot->Context()->SetPushLogger(nullptr);
  logger.SaveLog();
  QFile f(logger.FileName());
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QString log = QString::fromUtf8(f.readAll());
  EXPECT_EQ(log.count("Invalid serial number"), 11) << log.toStdString();
  EXPECT_EQ(log.count("Not logged before: 15"), 1) << log.toStdString();
}

} // namespace

// The cells only the server sets are not taken from a terminal's query: a handshake cannot
// switch its terminal off (for good, since a switched-off terminal's handshakes are dropped) nor
// set its token.
TEST_F(PushDomain, AHandshakeCannotSetWhatTheServerOwns) {
  Get("/iclock/cdata?SN=OWN1&options=all");
  int index;
  TZKTecoPushDevice *device = nullptr;
  ASSERT_TRUE(List()->CheckInList("OWN1", index, device));
  const QString token = device->GetRowValue("Token");
  ASSERT_FALSE(token.isEmpty());
  Get("/iclock/cdata?SN=OWN1&options=all&gxsrvEnabled=0&Token=12345&GXSRVENABLED=0&token=7&SNAsSent=own1&snassent=Own1");
  EXPECT_TRUE(device->Enabled());
  EXPECT_NE(device->GetRowValue("gxsrvEnabled"), "0");
  EXPECT_EQ(device->GetRowValue("Token"), token);
  // The spelling its requests carry is the server's to keep: another spelling stays refused.
  EXPECT_EQ(device->GetRowValue("SNAsSent"), "OWN1");
  EXPECT_TRUE(Get("/iclock/getrequest?SN=own1").isEmpty());
  // After a restart the terminal is still served, under the same token.
  FRoot.reset();
  FRoot = std::make_unique<TCustomGXServer>(TqvkClock::System());
  ASSERT_EQ(FRoot->Server()->Start(QStringLiteral("127.0.0.1"), QStringLiteral("0")), 0);
  FPort = FRoot->Server()->GetItem(0)->GetLocalSinPort();
  ASSERT_TRUE(List()->CheckInList("OWN1", index, device));
  EXPECT_TRUE(device->Enabled());
  EXPECT_EQ(device->GetRowValue("Token"), token);
  EXPECT_FALSE(Get("/iclock/getrequest?SN=OWN1").isEmpty());
}
