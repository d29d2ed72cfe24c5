// A server step driven over a real connected socket pair: the step writes to FSocket, the test
// reads what it sent from FPeer. Requests come as the HTTP layer hands them over.
#pragma once

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include <QByteArray>
#include <QString>

#include "qvkHTTPMessages.h"
#include "qvkTCPServer.h"

// TBase is the fixture that builds the rest of the server (a ::testing::Test).
template <class TBase> class WireFixture : public TBase {
protected:
  void SetUp() override {
    TBase::SetUp();
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    FSocket.SetSocket(fds[0]);
    FPeer = fds[1];
  }
  void TearDown() override {
    ::close(FPeer);
    TBase::TearDown();
  }
  // A request as the HTTP layer hands it over: the parsed head and the body read.
  static std::unique_ptr<TqvkHTTPData> Request(const QString &aHead, const QByteArray &aBody = {}) {
    auto data = std::make_unique<TqvkHTTPData>();
    data->CreateHeader(true);
    data->Header()->SetHeaderText(aHead + "\r\nHost: 127.0.0.1\r\n\r\n");
    if (!aBody.isEmpty()) data->Write(aBody.constData(), aBody.size());
    return data;
  }
  // What the step sent; everything a step sends is written before it returns, but a reply that
  // waits for an outcome (a disk flush), which the connection's owner sends once it is set: this
  // fixture stands in for that owner.
  QByteArray Received() {
    if (const TqvkOutcomePtr outcome = FSocket.DeferredOutcome()) {
      EXPECT_TRUE(outcome->WaitFor(TqvkClock::System(), 30000)) << "the reply's outcome never came";
      FSocket.SendDeferredReply();
    }
    QByteArray r;
    char buf[4096];
    for (;;) {
      const ssize_t n = ::recv(FPeer, buf, sizeof buf, MSG_DONTWAIT);
      if (n <= 0) break;
      r.append(buf, n);
    }
    return r;
  }
  TqvkTCPBlockSocket FSocket;
  int FPeer = -1;
};
