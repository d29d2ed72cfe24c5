#pragma once
// The utility's push route end to end: the real gxserver program on 127.0.0.1 with its folder in
// a temporary directory, emulated push terminals (tools/pushemu) polling it, and the utility's own
// driver, push transport and client-protocol client reaching the terminals through it.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "ZKTecoDeviceUnt_Models.h"
#include "pushemulator.h"
#include "gxserver_child.h"
#include "pushlist.h"
#include "serverrun.h"
#include "qvklkjson.h"
#include "uBIOPushGXServerConnection.h"
#include "uZKPushSDK.h"
#include "qvkClock.h"

#ifndef GXSERVER_BIN
#error "GXSERVER_BIN must name the gxserver program"
#endif

namespace gxe2e {

using serverrun::FreePort;
using gxtest::CanConnect;

// The bounded wait, up to 20 s unless told: the real programs answer slowly on a busy machine.
inline bool WaitUntil(const std::function<bool()> &aProbe, int aMs = 20000) { return serverrun::WaitUntil(aProbe, aMs, 20); }

class GXProgPush : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(FDir.isValid());
  }
  void TearDown() override {
    FTerminals.clear();
    StopServer();
  }

  QString ConfigFolder() const { return gxtest::ServerConfigFolder(FDir.path()); }
  void WriteSettings(const std::string &aJSON) { gxtest::WriteServerSettings(FDir.path(), aJSON); }

  // The server with its plain listener for the terminals and the utility, and any further
  // listener groups.
  void StartServer(const QStringList &aGroups = {}, const QList<int> &aAlsoListening = {}) {
    ASSERT_NO_FATAL_FAILURE(gxtest::StartGXServer(FServer, FPort, GXSERVER_BIN, FDir.path(), aGroups, 20000));
    for (int port : aAlsoListening) ASSERT_TRUE(WaitUntil([port] { return CanConnect(port); })) << port;
  }

  void StopServer() { gxtest::StopGXServer(FServer); }

  QString Address() const { return QString("127.0.0.1:%1").arg(FPort); }

  // A terminal that polls every 50 ms; aPrepare sees its settings first.
  pushemu::TPushTerminalEmulator &StartTerminal(const std::string &aSN, int aDeviceID,
                                                const std::function<void(pushemu::TPushTerminalSettings &)> &aPrepare = {},
                                                pushemu::TTerminalKind aKind = pushemu::TTerminalKind::Att) {
    pushemu::TPushTerminalSettings s = pushemu::TPushTerminalSettings::For(aKind, aSN);
    s.Port = FPort;
    s.DeviceID = std::to_string(aDeviceID);
    if (aPrepare) aPrepare(s);
    FTerminals.push_back(std::make_unique<pushemu::TPushTerminalEmulator>(s));
    FTerminals.back()->Start(50);
    return *FTerminals.back();
  }

  // The utility's session: the poll's client, made with the session's settings; its id is the one
  // every push device of the test (Device) signs with.
  TBIOAPIPushClient &Session() {
    if (!FPoll) {
      FPoll = std::make_unique<TBIOAPIPushClient>("GXprog", Address(), QString(), FPushSession->Settings());
      FPushSession->SetSessionID(FPoll->SessionID());
    }
    return *FPoll;
  }

  // The token of the terminal with number aID in the server's list, 0 until it is listed.
  int TokenOf(int aID) { return gxtest::ListedToken(Session(), aID); }

  int WaitToken(int aID) {
    int token = 0;
    WaitUntil([&] { return (token = TokenOf(aID)) != 0; });
    return token;
  }

  // A device of model T for the listed terminal aID, reached through this server.
  // aArgs go to the model's constructor (the route of the models made with one).
  template <class T, class... A> std::unique_ptr<T> Device(int aID, A... aArgs) {
    Session();
    const int token = WaitToken(aID);
    EXPECT_NE(token, 0) << "terminal " << aID << " is not listed";
    auto d = std::make_unique<T>(aArgs...);
    d->SetClock(FClock);
    d->SetDeviceID(aID);
    d->SetToken(token);
    d->SetPushSession(FPushSession);
    d->SetServerAddress(Address());
    return d;
  }

  static TZKPushSDK *Push(TZKDevice &aDevice) { return qobject_cast<TZKPushSDK *>(aDevice.Transport()); }

  // Polls the session's events until one with aCommand (and aParam, when given) came.
  bool PollUntil(int aCommand, const QString &aParam = QString(), int aMs = 20000) {
    return WaitUntil(
        [&] {
          TTZKPushRespoceList list(Session().Receive(QString()));
          for (int i = 0; i < list.Count(); ++i) {
            const TZKPushRespoce *e = list.GetItem(i);
            FEvents.push_back({e->CommandID(), e->DeviceID(), e->Param(), e->Data()});
          }
          return HasEvent(aCommand, -1, aParam);
        },
        aMs);
  }

  struct TEvent {
    int CommandID, DeviceID;
    QString Param, Data;
  };
  bool HasEvent(int aCommand, int aDevice = -1, const QString &aParam = QString()) const {
    for (const TEvent &e : FEvents)
      if (e.CommandID == aCommand && (aDevice < 0 || e.DeviceID == aDevice) && (aParam.isNull() || e.Param == aParam))
        return true;
    return false;
  }

  // The devices' clock: their fixed pauses take no time, their dates are fixed.
  TqvkManualClock FClock{EncodeDateTime(2026, 3, 16, 10, 0, 0, 0)};
  QTemporaryDir FDir;
  int FPort = 0;
  std::unique_ptr<QProcess> FServer;
  std::vector<std::unique_ptr<pushemu::TPushTerminalEmulator>> FTerminals;
  std::unique_ptr<TBIOAPIPushClient> FPoll;
  // What the session's push devices share: the poll's id and the client settings.
  TPushSessionStateRef FPushSession = std::make_shared<TPushSessionState>();
  std::vector<TEvent> FEvents;
};

} // namespace gxe2e
