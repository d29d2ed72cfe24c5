#pragma once
// What the bound terminal's model offers, as the device page shows it: which groups, rows and tabs
// it gets. The models publish their capabilities as Q_PROPERTY of fixed names; they are read here
// once, into one value the page hands to each of its tabs, and every tab shows or hides its own
// controls from it.
#include <optional>

class TBIODevice;

struct TDeviceCapabilities {
  // The configuration tab.
  bool Restart = false;
  bool SpeakerVolume = false;
  bool AlgoVersion = false;
  bool DeviceTime = false;
  bool Synchronization = false;
  bool FreeAccess = false;
  bool DoorState = false;
  // The alarm parameters: the model keeps them and the route carries them (a terminal reached
  // through the device server takes none).
  bool AlarmParams = false;
  bool DeviceID = false;
  bool MACAddress = false;
  bool FirmwareVersion = false;
  bool SerialNumber = false;
  bool SDKVersion = false;
  bool BuildVersion = false;
  bool LockPeriod = false;
  bool DoorSensorTimeout = false;
  bool DoorRelayMode = false;
  bool AlarmErrorTimes = false;
  bool AlarmDuration = false;
  bool DoorSensorDelay = false;
  bool StopAlarm = false;
  // The volume bar's range, where the model gives one.
  std::optional<int> VolumeMax;
  std::optional<int> VolumeMin;
  // The events tab: events as they happen.
  bool RealtimeEvents = false;
  // The system tab, its reader rows, blocking and the external relay (also the security tab).
  bool SystemOptions = false;
  bool FingerReader = false;
  bool FaceReader = false;
  bool PalmReader = false;
  bool CardReader = false;
  bool RelayByDoorContact = false;
  bool EnableDevice = false;
  bool ExternalRelay = false;
  // The network's switch: whether it is on, where the model tells.
  std::optional<bool> NetworkOn;
  // The biometric protection's groups.
  bool Temperature = false;
  bool Mask = false;
  bool SpecialQR = false;
  bool Alcohol = false;
  bool Wiegand = false;
  // The service tab.
  bool AdminChangePassword = false;
  bool AdminRegistration = false;
  bool FirmwareUpdate = false;
  // The logs tab.
  bool AccessLog = false;
  bool OperationLog = false;
  bool AllOperations = false;
  bool OnlyAccess = false;

  // Those of aDevice's model (the values as it holds them now); none without a device.
  static TDeviceCapabilities Of(const TBIODevice *aDevice);
};

// Whether a control shows for a model: shown, hidden, or left as it is (nothing to tell).
using TCapabilityTest = std::optional<bool> (*)(const TDeviceCapabilities &);

// The test of one capability the model has or lacks.
template <bool TDeviceCapabilities::*Field> std::optional<bool> Cap(const TDeviceCapabilities &aCaps) {
  return aCaps.*Field;
}
