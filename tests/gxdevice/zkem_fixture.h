// The terminal control against the standalone terminal emulator over 127.0.0.1: an emulator on a
// free port, a control connected to it, the control's log lines, and a bounded wait that keeps
// the owning thread's event loop turning (events are raised there).
#pragma once

#include "uZKEM.h"
#include "zkemulator.h"
#include "serverrun.h"

#include <QCoreApplication>
#include <QStringList>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

inline void EnsureCoreApp() {
  static int argc = 1;
  static char name[] = "test_gxdevice";
  static char *argv[] = {name, nullptr};
  static QCoreApplication *app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
  (void)app;
}

// Event payloads and raw record bytes written byte by byte.
inline std::string Payload(std::initializer_list<int> aBytes) {
  std::string s;
  for (int b : aBytes) s.push_back(char(b));
  return s;
}

// The emulated terminal as our terminal control is tested against it, started on a free port.
inline zkemu::TEmulatorSettings QuickEmulatorSettings() {
  zkemu::TEmulatorSettings s;
  s.PacingMs = 0; // our control reassembles the stream; no pacing needed
  s.RestartRefuseMs = 300;
  s.Terminal.EventPauseMs = 2;
  return s;
}

inline std::unique_ptr<zkemu::TZKEmulator> StartQuickEmulator() {
  auto emu = std::make_unique<zkemu::TZKEmulator>(QuickEmulatorSettings());
  std::string error;
  if (!emu->Start(&error)) {
    ADD_FAILURE() << "emulator: " << error;
    return nullptr;
  }
  return emu;
}

// What the emulated terminal holds of its users, as text to compare before and after a job: each
// user with its name, privilege, password, card, verify mode and time zones, each template, and
// the 50 time zones.
inline std::string TerminalState(const zkemu::TTerminal &aTerminal) {
  std::string r;
  for (const zkemu::TUser &u : aTerminal.Users()) {
    const zkemu::TUserTz tz = aTerminal.UserTz(u.Uid);
    r += "user " + u.UserId + " uid=" + std::to_string(u.Uid) + " name=" + u.Name + " pri=" + std::to_string(u.Privilege) +
         " pw=" + u.Password + " card=" + std::to_string(u.Card) + " verify=" + std::to_string(aTerminal.VerifyMode(u.Uid)) +
         " tz=" + std::to_string(tz.Flag) + "/" + std::to_string(tz.Zones[0]) + "," + std::to_string(tz.Zones[1]) + "," +
         std::to_string(tz.Zones[2]) + "\n";
  }
  for (const zkemu::TTemplate &t : aTerminal.Templates())
    r += "template uid=" + std::to_string(t.Uid) + " finger=" + std::to_string(t.Finger) + " flag=" +
         std::to_string(t.Flag) + " bytes=" + std::to_string(std::hash<std::string>()(t.Data)) + "\n";
  for (int i = 1; i <= 50; ++i) {
    r += "zone " + std::to_string(i) + "=";
    for (unsigned char c : aTerminal.TimeZone(i)) r += std::to_string(c) + ".";
    r += "\n";
  }
  return r;
}

// An operation record of the emulated terminal; the parameters 2..4 are 1, 2, 3.
inline zkemu::TOpRecord OpRecord(uint16_t aAdmin, uint8_t aOperation, const zkemu::TTime &aTime, uint16_t aParam1) {
  zkemu::TOpRecord r;
  r.Admin = aAdmin;
  r.Operation = aOperation;
  r.Time = aTime;
  r.Params[0] = aParam1;
  r.Params[1] = 1;
  r.Params[2] = 2;
  r.Params[3] = 3;
  return r;
}

// Log lines a terminal control hands to its handler, kept for the test to look through.
class TCapturedLog {
public:
  std::function<void(const QString &)> Handler() {
    return [this](const QString &aLine) {
      std::lock_guard<std::mutex> lock(FLock);
      FLines << aLine;
    };
  }
  bool Has(const QString &aPart) const {
    std::lock_guard<std::mutex> lock(FLock);
    for (const QString &line : FLines)
      if (line.contains(aPart)) return true;
    return false;
  }
  // A line that begins with aStart and holds aPart.
  bool Has(const QString &aStart, const QString &aPart) const {
    std::lock_guard<std::mutex> lock(FLock);
    for (const QString &line : FLines)
      if (line.startsWith(aStart) && line.contains(aPart)) return true;
    return false;
  }

private:
  mutable std::mutex FLock;
  QStringList FLines;
};

// Pumps the owning thread's events until aCondition holds or aTimeoutMs passes.
inline bool WaitFor(const std::function<bool()> &aCondition, int aTimeoutMs = 5000) {
  return serverrun::WaitUntil(
      [&aCondition] {
        QCoreApplication::processEvents();
        return aCondition();
      },
      aTimeoutMs, 2);
}

class ZKEMTest : public ::testing::Test {
protected:
  static constexpr int M = 1; // machine number: not looked at over TCP

  static zkemu::TEmulatorSettings Defaults() { return QuickEmulatorSettings(); }

  void SetUp() override {
    EnsureCoreApp();
    StartEmulator(Defaults());
    Zk = std::make_unique<TZKEM>();
    Zk->SetClock(TqvkClock::System());
    Zk->SetTimeout(3000);
    Zk->OnLog = Log.Handler();
  }

  void TearDown() override {
    if (Zk) Zk->Disconnect();
    Zk.reset();
    Emu.reset();
  }

  void StartEmulator(const zkemu::TEmulatorSettings &aSettings) {
    Emu = std::make_unique<zkemu::TZKEmulator>(aSettings);
    std::string error;
    ASSERT_TRUE(Emu->Start(&error)) << error;
  }

  bool Connect() { return Zk->Connect_Net(QStringLiteral("127.0.0.1"), Emu->Port()); }

  int LastError() {
    int code = 12345;
    Zk->GetLastError(code);
    return code;
  }

  bool Logged(const QString &aPart) { return Log.Has(aPart); }

  zkemu::TUser AddUser(uint16_t aUid, const std::string &aUserId, const std::string &aName = "Ann") {
    zkemu::TUser u;
    u.Uid = aUid;
    u.UserId = aUserId;
    u.Name = aName;
    Emu->Terminal().AddUser(u);
    return u;
  }

  std::unique_ptr<zkemu::TZKEmulator> Emu;
  std::unique_ptr<TZKEM> Zk;
  TCapturedLog Log;
};
