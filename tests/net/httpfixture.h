#pragma once
// An HTTP server on 127.0.0.1 with a small device-server-like tree whose handlers answer
// "<METHOD>:<action>", for the network suites.
#include <gtest/gtest.h>

#include <QMap>
#include <QMutex>
#include <QSet>
#include <QStringList>

#include <atomic>
#include <cerrno>
#include <functional>
#include <memory>
#include <vector>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "nettest.h"
#include "qvkHTTPServer.h"

// A server with a small device-server-like tree and handlers that answer "<METHOD>:<action>".
class HTTPServerTest : public ::testing::Test {
protected:
  // The clock the server is made with.
  virtual TqvkClock &ServerClock() { return TqvkClock::System(); }
  void SetUp() override {
    FServer = std::make_unique<TqvkCustomHTTPServer>(ServerClock());
    FServer->SetTimeout(1500);
    TqvkHTTPCompareList *m = FServer->MethodsList();
    for (const char *method : {"GET", "POST"}) {
      TqvkTCPCompareItem *root = m->AddItem(QLatin1String(method), QStringLiteral("/"), "0");
      TqvkTCPCompareItem *iclock = root->List()->AddItem(QStringLiteral("iclock"), "1");
      iclock->List()->AddItem(QStringLiteral("/cdata"), "2");
      iclock->List()->AddItem(QStringLiteral("/ping"), "10");
    }
    m->AddItem(QStringLiteral("DELETE"), QStringLiteral("/"), "0");
    auto answer = [this](const char *aMethod) {
      return [this, aMethod](TqvkTCPBlockSocket *s, TqvkHTTPData *d, const QByteArray &a) {
        {
          QMutexLocker g(&FLock);
          FFired << QString::fromLatin1(aMethod) + QLatin1Char(':') + QString::fromLatin1(a);
        }
        if (FBeforeReply) FBeforeReply(s, d);
        Reply(s, d, QByteArray(aMethod) + ':' + a);
        return true;
      };
    };
    FServer->OnGETAction = answer("GET");
    FServer->OnPOSTAction = answer("POST");
    FServer->OnOtherAction = answer("OTHER");
    FServer->OnNoAction = [this](TqvkTCPBlockSocket *, TqvkTCPData *d) {
      {
        QMutexLocker g(&FLock);
        FNoActionBytes = d->Bytes();
      }
      ++FNoAction;
      return false;
    };
    ASSERT_EQ(FServer->Start(QStringLiteral("127.0.0.1"), QStringLiteral("0"), FRootCA, QString(), FKey), 0);
    FListener = FServer->GetItem(0);
    ASSERT_NE(FListener, nullptr);
    ASSERT_EQ(FListener->Status(), SHR_Runned);
    FPort = FListener->GetLocalSinPort();
  }

  // The server goes first: its handlers use the members below.
  void TearDown() override {
    // Held handlers let go even when a test ends early, so that the server stops at once.
    FRelease = true;
    FServer.reset();
  }

  static void Reply(TqvkTCPBlockSocket *s, TqvkHTTPData *d, const QByteArray &aBody) {
    TqvkHTTPServerHeader h;
    h.SetStatus(200, "OK");
    h.SetContentLength(int(aBody.size()));
    d->SendServerHTTPHeader(s, &h);
    s->SendString(aBody);
  }

  static QByteArray Body(const QByteArray &aReply) {
    const qsizetype p = aReply.indexOf("\r\n\r\n");
    return p < 0 ? QByteArray() : aReply.mid(p + 4);
  }

  QStringList Fired() {
    QMutexLocker g(&FLock);
    return FFired;
  }
  QByteArray NoActionBytes() {
    QMutexLocker g(&FLock);
    return FNoActionBytes;
  }
  // The handler reads the body before it answers; the test reads what it saw.
  void ReadBodyFirst(int aTimeout) {
    FBeforeReply = [this, aTimeout](TqvkTCPBlockSocket *s, TqvkHTTPData *d) {
      d->WriteData(s, aTimeout);
      QMutexLocker g(&FLock);
      FSeenBody = d->Bytes();
    };
  }
  QByteArray SeenBody() {
    QMutexLocker g(&FLock);
    return FSeenBody;
  }
  // The handler of every request whose URI holds "hold" counts itself in FHeld and waits (at
  // most aMs) for FRelease.
  void HoldMarked(int aMs) {
    FBeforeReply = [this, aMs](TqvkTCPBlockSocket *, TqvkHTTPData *d) {
      if (!d->Request()->GetURI().contains("hold")) return;
      ++FHeld;
      nettest::WaitUntil([this] { return FRelease.load(); }, aMs);
    };
  }
  // As HoldMarked (for up to 30 s), and the query of every other request is kept, in the order
  // their handlers ran (HandledQueries).
  void HoldMarkedAndKeepOrder() {
    FBeforeReply = [this](TqvkTCPBlockSocket *, TqvkHTTPData *d) {
      const QString uri = d->Request()->GetURI();
      if (uri.contains("hold")) {
        ++FHeld;
        nettest::WaitUntil([this] { return FRelease.load(); }, 30000);
        return;
      }
      QMutexLocker g(&FLock);
      FHandled << uri.mid(uri.indexOf('?') + 1);
    };
  }
  QStringList HandledQueries() {
    QMutexLocker g(&FLock);
    return FHandled;
  }
  // aCount clients, each with a request that HoldMarked holds.
  void SendHeld(int aCount, int aTimeoutMs, std::vector<std::unique_ptr<nettest::TClient>> &vClients) {
    for (int i = 0; i < aCount; ++i) {
      vClients.push_back(std::make_unique<nettest::TClient>(FPort, aTimeoutMs));
      ASSERT_TRUE(vClients.back()->Send("GET /iclock/ping?hold HTTP/1.1\r\nHost: x\r\n\r\n"));
    }
  }

  // Light requests ("GET /iclock/ping?light") are served on the connection threads, the others
  // on heavy threads aNice steps lower; every handler records the priority it ran at, by URI
  // (Priorities). vBase: this thread's priority, which the server's threads start from.
  void SplitLightAndHeavy(int aNice, int &vBase) {
    FServer->SetBaseExchangeThreads(2);
    FServer->SetLightExchangeThreads(1);
    FServer->SetHeavyExchangeNice(aNice);
    FServer->SetLightRequests({"GET /iclock/ping?light"});
    errno = 0;
    vBase = ::getpriority(PRIO_PROCESS, id_t(::syscall(SYS_gettid)));
    ASSERT_EQ(errno, 0);
    FBeforeReply = [this](TqvkTCPBlockSocket *, TqvkHTTPData *d) {
      const int n = ::getpriority(PRIO_PROCESS, id_t(::syscall(SYS_gettid)));
      QMutexLocker g(&FLock);
      FPriorities[d->Request()->GetURI()].insert(n);
    };
  }
  QMap<QString, QSet<int>> Priorities() {
    QMutexLocker g(&FLock);
    return FPriorities;
  }

  // TLS files of the listener started by SetUp (none: plain).
  QString FRootCA, FKey;
  // A clock a fixture may give the server (ServerClock); it outlives the server.
  TqvkManualClock FClock;
  std::unique_ptr<TqvkCustomHTTPServer> FServer;
  TqvkTCPServerSocket *FListener = nullptr;
  int FPort = 0;
  QMutex FLock;
  QStringList FFired;
  std::atomic<int> FNoAction{0};
  QByteArray FNoActionBytes;
  QByteArray FSeenBody;
  QMap<QString, QSet<int>> FPriorities;
  std::vector<int> FStatuses;
  std::function<void(TqvkTCPBlockSocket *, TqvkHTTPData *)> FBeforeReply;
  std::atomic<bool> FRelease{false};
  std::atomic<int> FHeld{0};
  QStringList FHandled;
};
