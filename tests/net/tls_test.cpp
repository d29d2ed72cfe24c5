#include <gtest/gtest.h>

#include <QFile>


#include "httpfixture.h"

using namespace nettest;

namespace {

// The same server with a TLS listener on a certificate made for the suite.
class HTTPSServerTest : public HTTPServerTest {
protected:
  static void SetUpTestSuite() { FCert = new TTestCert(); }
  static void TearDownTestSuite() {
    delete FCert;
    FCert = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(FCert && FCert->Valid());
    FRootCA = FCert->CertFile();
    FKey = FCert->KeyFile();
    HTTPServerTest::SetUp();
    FServer->SetOnStatus([this](TqvkTCPBlockSocket *s, TqvkHookServerReason r, const QString &v) {
      QMutexLocker g(&FLock);
      FStatuses.push_back(r);
      FStatusTexts << v;
      FStatusSenders.push_back(s);
    });
  }

  std::vector<int> Statuses() {
    QMutexLocker g(&FLock);
    return FStatuses;
  }
  QStringList StatusTexts() {
    QMutexLocker g(&FLock);
    return FStatusTexts;
  }

  static TTestCert *FCert;
  QStringList FStatusTexts;
  std::vector<TqvkTCPBlockSocket *> FStatusSenders;
};

TTestCert *HTTPSServerTest::FCert = nullptr;

const QByteArray KPing = "GET /iclock/ping HTTP/1.1\r\nHost: x\r\n\r\n";

} // namespace

TEST_F(HTTPSServerTest, ListenerTakesTheFilesAndTheRootAsCertificate) {
  TCustomSSL *ssl = FListener->SSL();
  EXPECT_TRUE(ssl->VerifyCert());
  EXPECT_EQ(ssl->CertCAFile(), FRootCA);
  EXPECT_EQ(ssl->CertificateFile(), FRootCA); // no intermediate file: the root CA again
  EXPECT_EQ(ssl->PrivateKeyFile(), FKey);
  // The handshake goes out as it is written: a TLS listener does not cork its connections.
  EXPECT_EQ(CorkOf(FListener->Socket()), 0);
}

TEST_F(HTTPSServerTest, RequestOverTLSIsAnswered) {
  for (int i = 0; i < 3; ++i) {
    TClient c(FPort);
    ASSERT_TRUE(c.StartTLS(true, FRootCA));
    ASSERT_TRUE(c.Send(KPing));
    const QByteArray reply = c.ReadAll();
    EXPECT_TRUE(reply.startsWith("HTTP/1.1 200 OK\r\n")) << reply.constData();
    EXPECT_TRUE(reply.endsWith("\r\n\r\nGET:10"));
  }
  EXPECT_TRUE(Statuses().empty());
}

TEST_F(HTTPSServerTest, PlainRequestOnTLSPortIsAWarningAndNeverServed) {
  TClient c(FPort);
  ASSERT_TRUE(c.Send(KPing));
  const QByteArray reply = c.ReadAll();
  EXPECT_FALSE(reply.contains("GET:10"));
  ASSERT_TRUE(WaitUntil([this] { return !Statuses().empty(); }));
  EXPECT_EQ(Statuses(), std::vector<int>{SHR_Warning});
  EXPECT_TRUE(StatusTexts().value(0).contains(QLatin1String("http request"), Qt::CaseInsensitive))
      << StatusTexts().value(0).toStdString();
  EXPECT_EQ(FStatusSenders.at(0), FListener);
  EXPECT_TRUE(Fired().isEmpty());
  // The warning does not change the listener's own state.
  EXPECT_EQ(FListener->Status(), SHR_Runned);
}

TEST_F(HTTPSServerTest, ClientThatDoesNotTrustTheCertificateIsAWarning) {
  TClient c(FPort);
  EXPECT_FALSE(c.StartTLS(true)); // no trust store: our self-signed certificate is unknown
  c.Close();
  ASSERT_TRUE(WaitUntil([this] { return !Statuses().empty(); }));
  EXPECT_EQ(Statuses(), std::vector<int>{SHR_Warning});
  EXPECT_TRUE(Fired().isEmpty());
}

TEST_F(HTTPSServerTest, OtherHandshakeFailuresAreErrors) {
  TClient c(FPort);
  ASSERT_TRUE(c.Send(QByteArray("\x16\x03\x01\x00\x05garbage-that-is-no-hello", 29)));
  c.ReadAll();
  ASSERT_TRUE(WaitUntil([this] { return !Statuses().empty(); }));
  EXPECT_EQ(Statuses(), std::vector<int>{SHR_Error});
  EXPECT_TRUE(Fired().isEmpty());
}

TEST_F(HTTPSServerTest, UnusableKeyFileKeepsTheListenerDownAndSaysWhy) {
  TqvkTCPServerSocket *item = nullptr;
  const QString missing = FCert->Dir() + QStringLiteral("/missing.key");
  ASSERT_EQ(FServer->Start(QStringLiteral("127.0.0.1"), QStringLiteral("0"), FRootCA, QString(), missing), 0);
  // Same key "127.0.0.1<TAB>0": the running listener keeps its first files.
  EXPECT_EQ(FServer->SocketList()->Count(), 1);
  EXPECT_EQ(FListener->SSL()->PrivateKeyFile(), FKey);
  const int idx = FServer->CreateItem(QStringLiteral("127.0.0.3"), QStringLiteral("0"), item, FRootCA,
                                      QString(), missing);
  // The files are loaded as the listener starts: one that cannot be used keeps it from listening
  // (it would accept every connection and fail every handshake), and the reason is reported.
  ASSERT_EQ(FServer->Start(idx), 0);
  EXPECT_EQ(item->Status(), SHR_Error);
  EXPECT_FALSE(item->ListenActive());
  EXPECT_EQ(Statuses(), std::vector<int>{SHR_Error});
  ASSERT_EQ(StatusTexts().size(), 1);
  EXPECT_TRUE(StatusTexts()[0].contains("missing.key")) << StatusTexts()[0].toStdString();
  EXPECT_EQ(FStatusSenders.at(0), item);
  EXPECT_TRUE(item->LastErrorDesc().contains("missing.key"));
  EXPECT_TRUE(Fired().isEmpty());
}

TEST_F(HTTPSServerTest, CertificateAndKeyWithoutRootServeTLSWithoutAskingForClientCertificates) {
  TqvkTCPServerSocket *item = nullptr;
  const int idx = FServer->CreateItem(QStringLiteral("127.0.0.4"), QStringLiteral("0"), item, QString(),
                                      FCert->CertFile(), FCert->KeyFile());
  ASSERT_TRUE(item->SSL()->VerifyCert()) << "a TLS listener";
  EXPECT_TRUE(item->SSL()->CertCAFile().isEmpty());
  ASSERT_EQ(FServer->Start(idx), 0);
  ASSERT_EQ(item->Status(), SHR_Runned);
  TClient c(item->GetLocalSinPort(), 5000, "127.0.0.4");
  ASSERT_TRUE(c.StartTLS(true, FCert->CertFile()));
  ASSERT_TRUE(c.Send(KPing));
  EXPECT_TRUE(c.ReadAll().endsWith("GET:10"));
}

TEST_F(HTTPSServerTest, ClientGoneBeforeTheReplyDoesNotHurtTheServer) {
  std::atomic<int> replied{0};
  FBeforeReply = [&](TqvkTCPBlockSocket *s, TqvkHTTPData *) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    s->SendString(QByteArray(64 * 1024, 'x')); // into a connection the client has closed
    ++replied;
  };
  {
    TClient c(FPort);
    ASSERT_TRUE(c.StartTLS());
    ASSERT_TRUE(c.Send(KPing));
  }
  ASSERT_TRUE(WaitUntil([&] { return replied.load() == 1; }));
  ASSERT_TRUE(WaitUntil([this] { return FServer->ExchangeCount() == 0; }));
  FBeforeReply = nullptr;
  TClient c(FPort);
  ASSERT_TRUE(c.StartTLS());
  ASSERT_TRUE(c.Send(KPing));
  EXPECT_TRUE(c.ReadAll().endsWith("GET:10"));
}

// Plain bytes the TLS layer swallows as a broken record ("GET /") followed by a whole plain
// request: the request behind them is never served in clear, no handler and no rule runs.
TEST_F(HTTPSServerTest, PlainRequestBehindSwallowedBytesGetsNoReplyAndNoAction) {
  TClient c(FPort);
  ASSERT_TRUE(c.Send("GET /" + KPing));
  const QByteArray reply = c.ReadAll();
  EXPECT_FALSE(reply.contains("HTTP/")) << reply.constData();
  EXPECT_FALSE(reply.contains("GET:"));
  ASSERT_TRUE(WaitUntil([this] { return FServer->ExchangeCount() == 0 && !Statuses().empty(); }));
  EXPECT_TRUE(Fired().isEmpty());
  EXPECT_EQ(FNoAction.load(), 0);
}
