#pragma once
// The emulated standalone terminal the window suites drive: an F22 with number 1 on 127.0.0.1
// (any free port unless the settings name one), its packets unpaced, and the driver's pauses
// skipped while it runs.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ZKTecoDeviceUnt.h"
#include "zkemulator.h"

namespace gxgui {

// A terminal that takes a reconnection soon after a restart and raises its events at once, as the
// window tests that restart or watch it need.
inline zkemu::TEmulatorSettings QuickTerminalSettings() {
  zkemu::TEmulatorSettings s;
  s.RestartRefuseMs = 300;
  s.Terminal.EventPauseMs = 2;
  return s;
}

inline void StartF22Terminal(std::unique_ptr<zkemu::TZKEmulator> &vEmu, zkemu::TEmulatorSettings aSettings = {}) {
  aSettings.PacingMs = 0;
  vEmu = std::make_unique<zkemu::TZKEmulator>(aSettings);
  std::string error;
  ASSERT_TRUE(vEmu->Start(&error)) << error;
  vEmu->Terminal().SetOption("DeviceID", "1");
  vEmu->Terminal().SetOption("MachineType", "1");
  vEmu->Terminal().SetOption("~DeviceName", "VeskGX-F22");
}

inline void StopTerminal(std::unique_ptr<zkemu::TZKEmulator> &vEmu) {
  vEmu.reset();
}

} // namespace gxgui
