#pragma once
// The emulated standalone terminal the window suites drive: an F22 with number 1 on 127.0.0.1
// (any free port unless the settings name one), its packets unpaced, and the driver's pauses
// skipped while it runs.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <QFile>

#include "BIOClassesUnt_Types.h"
#include "ZKTecoDeviceUnt.h"
#include "ZKTecoDeviceUnt_Models.h"
#include "codepage.h"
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

// An access-configuration file (aFile, in the ANSI code page as the program writes it) of the keys
// aFrom..aTo of an F22: "Key N", password 1000 + N, always allowed; made through a cache kept in
// aCacheFile.
inline void WriteManyKeysFile(const QString &aFile, const QString &aCacheFile, int aFrom, int aTo) {
  TZKDeviceF22 source;
  source.SetClock(TqvkClock::System());
  source.KeysCash()->SetFilePath(aCacheFile);
  source.SheduleCash()->InitShedules();
  for (int id = aFrom; id <= aTo; ++id) {
    std::unique_ptr<TBIOKey> k = source.CreateNewKey();
    k->SetID(id);
    k->SetOwner(QStringLiteral("Key %1").arg(id));
    k->SetEnabledBool(true);
    k->SetAC(131);
    k->SetPassw(QString::number(1000 + id));
    k->SetShedule(0, AlwaysWeekMask());
    source.KeysCash()->SetValue(id, k.get());
  }
  QFile out(aFile);
  ASSERT_TRUE(out.open(QIODevice::WriteOnly));
  out.write(CodePage::StringToAnsi(source.ConfigToText()));
  out.close();
  source.KeysCash()->DeleteItems();
}

// The terminal aEmu (on 127.0.0.1) put into aForm's standard list under its default name, as the
// add-device dialog detects it, then made current and connected; false when it could not be.
template <class TForm> bool ListAndConnect(TForm *aForm, zkemu::TZKEmulator &aEmu) {
  TZKDevice probe(0, aEmu.Port(), QStringLiteral("127.0.0.1"), tpStandalone);
  probe.SetClock(TqvkClock::System());
  std::unique_ptr<TBIODevice> d = probe.CreateCorrectBIOClass();
  if (!d) return false;
  d->SetAlias(d->GetDefaultName());
  if (!aForm->AddNewDevice(std::move(d))) return false;
  aForm->SetCurrentDevice(aForm->DeviceGrid()->Device(1));
  return aForm->DevicePage()->ConnectAndInitDevice(false);
}

inline void StopTerminal(std::unique_ptr<zkemu::TZKEmulator> &vEmu) {
  vEmu.reset();
}

} // namespace gxgui
