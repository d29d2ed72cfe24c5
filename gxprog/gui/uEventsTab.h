#pragma once
// The events tab of the device page: the terminal's real-time events as they arrive (each also a
// row of the logs tab's grid), monitoring switched on and off, the events buffered on the
// terminal read, the list saved.
#include <QWidget>

#include "BIOClassesUnt.h"
#include "uDeviceTabHost.h"

class QCheckBox;
class QListWidget;
class TLogsTab;

class TEventsTab : public TDeviceTab {
  Q_OBJECT
public:
  TEventsTab(TDeviceTabHost &aHost, TLogsTab &aLogs, QWidget *aParent = nullptr);

  // A real-time event of the bound device.
  void AddEvent(TBIOEvent *aEvent);
  void ClearList();
  // The monitoring's check box goes off (a connection starts).
  void UncheckMonitoring();

private:
  void BuildTab();
  void SaveList();

  TLogsTab &FLogs;
  QListWidget *lbDeviceEvents = nullptr;
  QCheckBox *chbRTEvents = nullptr;
};
