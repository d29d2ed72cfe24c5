#include "ZKTecoDeviceUnt_Models.h"

// The traits the windows ask of a terminal that go with its model's class (a class derived from
// one of these has them too).

bool TZKDevice::AdminRegisteredByPassword() const {
  return qobject_cast<const TZKDeviceMA300 *>(this) || qobject_cast<const TZKDeviceF18 *>(this) ||
         qobject_cast<const TZKDeviceSF10 *>(this) || qobject_cast<const TZKDeviceSF10T *>(this) ||
         qobject_cast<const TZKDeviceF8 *>(this);
}

bool TZKDevice::NewGeneration() const {
  return qobject_cast<const TZKDeviceF22 *>(this) || qobject_cast<const TZKDeviceSB101TC *>(this) ||
         qobject_cast<const TZKDeviceSF10 *>(this) || qobject_cast<const TZKDeviceSF10T *>(this) ||
         qobject_cast<const TZKDevicePA10 *>(this);
}

bool TZKDevice::StampsSearchEventEarly() const { return qobject_cast<const TZKDeviceMA300 *>(this) != nullptr; }

bool TZKDevice::ReadsLogsBuffered() const {
  return qobject_cast<const TZKDeviceMA300 *>(this) || qobject_cast<const TZKDeviceF18 *>(this);
}

bool TZKDevice::CanBeBlocked() const {
  return !qobject_cast<const TZKDeviceSF10 *>(this) && !qobject_cast<const TZKDeviceSF10T *>(this);
}

QString TZKDevice::ModelName() const {
  QString name = QLatin1String(metaObject()->className());
  name.remove(QStringLiteral("TZKDevice"), Qt::CaseInsensitive);
  return name;
}
