/*
 * Makes the driver's concrete terminal and key objects behind their abstract types and passes two
 * queries on to TZKDevice; a device of another class, or null, gives an empty map.
 */
#include "uZKDriverSeam.h"

#include "ZKTecoDeviceUnt.h"
#include "ZKTecoDeviceUnt_Keys.h"

std::shared_ptr<TBIODevice> NewZKProbe(int aID, int aPort, const QString &aIPAddr, TTransportProtocol aProtocol) {
  return std::make_shared<TZKDevice>(aID, aPort, aIPAddr, aProtocol);
}

std::unique_ptr<TBIOKey> NewZKKey() { return std::make_unique<TZKKey2>(); }

bool KeyTypeTakesAnyFactor(const TBIOKey *aKey) { return TZKDevice::TakesAnyOf(aKey); }

QMap<int, QStringList> TemplatesNotRead(const TBIODevice *aDevice) {
  const auto *device = qobject_cast<const TZKDevice *>(aDevice);
  return device ? device->TemplatesNotRead() : QMap<int, QStringList>();
}
