/*
 * Turns what a device object publishes into one plain set of flags. A table pairs each property
 * name with the member it fills, and one loop asks IsPublishedProperty about every pair. The
 * connection route then overrides one flag, and three properties are read for their values as
 * well. The result keeps no link to the device, so a later change there needs another call.
 */
#include "uDeviceCapabilities.h"

#include "BIOClassesUnt.h"
#include "uPropertyAccess.h"

TDeviceCapabilities TDeviceCapabilities::Of(const TBIODevice *aDevice) {
  TDeviceCapabilities c;
  // The member defaults are the answer here: flags false, optionals empty.
  if (!aDevice) return c;
  using C = TDeviceCapabilities;
  // The name each model publishes a capability under.
  static const std::pair<const char *, bool C::*> published[] = {
      {"RestartDevice", &C::Restart},
      {"SpeakerVolume", &C::SpeakerVolume},
      {"AlgoVersion", &C::AlgoVersion},
      {"RealtimeMode", &C::RealtimeEvents},
      {"DeviceTime", &C::DeviceTime},
      {"Synchronization", &C::Synchronization},
      {"FireFreeAccess", &C::FreeAccess},
      {"DoorState", &C::DoorState},
      {"OnFingerReaded", &C::FingerReader},
      {"OnFaceReaded", &C::FaceReader},
      {"OnPalmReaded", &C::PalmReader},
      {"OnCardReaded", &C::CardReader},
      {"RelayByDoorContact", &C::RelayByDoorContact},
      {"UseTesmarControl", &C::ExternalRelay},
      {"TemperatureScreening", &C::Temperature},
      {"CheckMask", &C::Mask},
      {"SpecialQRCode", &C::SpecialQR},
      {"AlcoholCheck", &C::Alcohol},
      {"WiegandCode", &C::Wiegand},
      {"rwSystemOption", &C::SystemOptions},
      {"AlarmsParams", &C::AlarmParams},
      {"ID", &C::DeviceID},
      {"MACAddr", &C::MACAddress},
      {"FirmwareVersion", &C::FirmwareVersion},
      {"SerialNumber", &C::SerialNumber},
      {"SDKVersion", &C::SDKVersion},
      {"LockPeriod", &C::LockPeriod},
      {"DoorSensorTimeout", &C::DoorSensorTimeout},
      {"DoorRelayMode", &C::DoorRelayMode},
      {"AlarmErrorTimes", &C::AlarmErrorTimes},
      {"AlarmDuration", &C::AlarmDuration},
      {"DoorSensorDelay", &C::DoorSensorDelay},
      {"StopAlarm", &C::StopAlarm},
      {"EnabledDevice", &C::EnableDevice},
      {"AdminChangePassword", &C::AdminChangePassword},
      {"AdminRegistration", &C::AdminRegistration},
      {"FirmwareExpansion", &C::FirmwareUpdate},
      {"BuildVersion", &C::BuildVersion},
      {"ReadAccessProtocol", &C::AccessLog},
      {"ReadOperationProtocol", &C::OperationLog},
      {"ReadAllOperation", &C::AllOperations},
      {"ReadOnlyAccess", &C::OnlyAccess},
  };
  // The flag records that the name is published, not the property's value: a published DoorState
  // sets the flag even while the door is closed.
  for (const auto &[name, field] : published) c.*field = IsPublishedProperty(aDevice, QString::fromLatin1(name));
  // Has to follow the loop, which would set the flag again from the published name.
  if (aDevice->Protocol() == tpPush) c.AlarmParams = false;
  const auto value = [aDevice](const char *aName) { return GetPropValueSafe(aDevice, QString::fromLatin1(aName)); };
  // Left empty when unpublished, so a switch that is off (false) differs from one the model does
  // not tell.
  if (IsPublishedProperty(aDevice, QStringLiteral("rNetworkOnOption")))
    c.NetworkOn = value("rNetworkOnOption").toBool();
  if (IsPublishedProperty(aDevice, QStringLiteral("VolumeMax"))) c.VolumeMax = value("VolumeMax").toInt();
  // Each bound is tested alone, so a model may give a maximum and leave the minimum empty.
  if (IsPublishedProperty(aDevice, QStringLiteral("VolumeMin"))) c.VolumeMin = value("VolumeMin").toInt();
  return c;
}
