#pragma once
// The real gxserver on 127.0.0.1 with its folder in a temporary directory, reached as the
// configuration utility reaches it (tools/gxclient) and by emulated push terminals (tools/pushemu).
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
#include <regex>
#include <string>
#include <thread>

#include "gatrixclient.h"
#include "pushemulator.h"
#include "gxserver_child.h"
#include "serverrun.h"

#ifndef GXSERVER_BIN
#error "GXSERVER_BIN must name the gxserver program"
#endif

namespace e2e {

using serverrun::FreePort;
using gxtest::CanConnect;

// The bounded wait, up to 15 s unless told: the real program answers slowly on a busy machine.
inline bool WaitUntil(const std::function<bool()> &aProbe, int aMs = 15000) { return serverrun::WaitUntil(aProbe, aMs, 20); }

// The number after "<key>": in a JSON text, or aDefault.
inline long long JsonNumber(const std::string &aText, const std::string &aKey, long long aDefault = -999999) {
  const std::regex re("\"" + aKey + "\":(-?[0-9]+)");
  std::smatch m;
  return std::regex_search(aText, m, re) ? std::stoll(m[1]) : aDefault;
}

// The token of the terminal with the ID aID in a terminal-list text; empty when it is not listed.
inline std::string TokenOf(const std::string &aList, int aID) {
  const std::regex re("\"Token\":(-?[0-9]+),\"ID\":" + std::to_string(aID) + ",");
  std::smatch m;
  return std::regex_search(aList, m, re) ? m[1].str() : std::string();
}

// The commands a terminal received with the ID aID, in order, as texts.
inline std::vector<std::string> CommandTexts(const pushemu::TPushTerminalEmulator &aTerminal, const std::string &aID) {
  std::vector<std::string> r;
  for (const auto &c : aTerminal.Commands())
    if (c.Id == aID) r.push_back(c.Text);
  return r;
}

// Waits until the terminal has received the command aText with the ID aID (and answered it when
// it answers at all); true when it did.
inline bool WaitCommand(const pushemu::TPushTerminalEmulator &aTerminal, const std::string &aID, const std::string &aText,
                        int aMs = 15000) {
  return WaitUntil(
      [&] {
        for (const auto &c : aTerminal.Commands())
          if (c.Id == aID && c.Text == aText) return true;
        return false;
      },
      aMs);
}

class ClientServer : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(FDir.isValid()); }
  void TearDown() override {
    FTerminals.clear();
    StopServer();
  }

  QString ConfigFolder() const { return gxtest::ServerConfigFolder(FDir.path()); }
  // The settings file the server reads at start.
  void WriteSettings(const std::string &aJSON) { gxtest::WriteServerSettings(FDir.path(), aJSON); }

  void StartServer(const QStringList &aFlags = {}) {
    gxtest::StartGXServer(FServer, FPort, GXSERVER_BIN, FDir.path(), aFlags);
  }

  // Stops the server and starts it again on the same folder and port; the terminals go on polling.
  void RestartServer(const QStringList &aFlags = {}) {
    StopServer();
    StartServerOnPort(aFlags);
  }

  void StartServerOnPort(const QStringList &aFlags) {
    gxtest::StartGXServerOnPort(FServer, GXSERVER_BIN, FDir.path(), FPort, aFlags);
  }

  void StopServer() { gxtest::StopGXServer(FServer); }

  bool ServerRunning() const { return FServer && FServer->state() != QProcess::NotRunning; }
  bool WaitServerExit(int aMs) { return FServer && FServer->waitForFinished(aMs); }

  TGatrixTestClient Client(const std::string &aSession = {}) {
    TGatrixClientConfig c;
    c.Port = FPort;
    c.Session = aSession;
    return TGatrixTestClient(c);
  }

  // A terminal that polls every 50 ms in the background.
  pushemu::TPushTerminalEmulator &StartTerminal(const std::string &aSN, const std::string &aIP = "127.0.0.1",
                                                const std::string &aDeviceID = "1",
                                                pushemu::TTerminalKind aKind = pushemu::TTerminalKind::Att,
                                                const std::function<void(pushemu::TPushTerminalEmulator &)> &aBefore = {}) {
    pushemu::TPushTerminalSettings s = pushemu::TPushTerminalSettings::For(aKind, aSN);
    s.Port = FPort;
    s.IPAddress = aIP;
    s.DeviceID = aDeviceID;
    FTerminals.push_back(std::make_unique<pushemu::TPushTerminalEmulator>(s));
    if (aBefore) aBefore(*FTerminals.back());
    FTerminals.back()->Start(50);
    return *FTerminals.back();
  }

  // Waits until the server lists aCount terminals to this client; the list text.
  std::string WaitForTerminals(TGatrixTestClient &aClient, int aCount) {
    std::string list;
    WaitUntil([&] {
      list = aClient.ReceiveGet(4096, "").Body;
      return JsonNumber(list, "Count") == aCount;
    });
    return list;
  }

  // A terminal's database as the server keeps it.
  serverrun::TDbReader TerminalDB(const std::string &aSN) const {
    return serverrun::TDbReader(serverrun::TerminalPath(FDir.path().toStdString(), aSN));
  }

  QTemporaryDir FDir;
  int FPort = 0;
  std::unique_ptr<QProcess> FServer;
  std::vector<std::unique_ptr<pushemu::TPushTerminalEmulator>> FTerminals;
};

// Settings that make the server give up on clients and terminals within seconds.
inline constexpr const char *cShortWaits = "{\"ClientMaxWaitTime\":3000,\"CommandTimeout\":2000}";
// Bytes as base64 text.
inline std::string B64(const std::string &aBytes) { return QByteArray::fromStdString(aBytes).toBase64().toStdString(); }
// A time window as the terminals pack it: start in the high 16 bits, end in the low.
inline std::string Packed(int aStart, int aEnd) { return std::to_string((aStart << 16) | aEnd); }

} // namespace e2e
