#pragma once
// The one-device start of the main window: started with device parameters (typedevconnection,
// devid, devip, bsip, bsport) the utility looks for that one terminal (at its own address, or in
// the device server's list on the web route), connects it under the busy overlay, and ends the
// run, after saying why, when it cannot.
#include <QObject>
#include <QPointer>
#include <QStringList>

#include "BIOClassesUnt.h"

class QTimer;
class TCorrectBIOClass;
class TMainForm;

class TOneDeviceStart : public QObject {
  Q_OBJECT
public:
  TOneDeviceStart(TMainForm &aWindow, const QStringList &aParams);
  ~TOneDeviceStart() override;

  // Starts a moment after the window was first shown.
  void Begin();
  // The search for the terminal at its address ends (the window goes).
  void StopSearch();
  // The window's caption while the run lasts (empty before it began).
  QString Caption() const { return FCaption; }
  // The push list was loaded: the web route looks for its device in it.
  void DeviceListReaded();
  QTimer *tmrStartFromCore() const { return FTmrStartFromCore; }
  QTimer *tmrConnectDeviceByPUSH() const { return FTmrConnectDeviceByPUSH; }

private:
  void StartFromCore();
  void DeviceDetected(TBIODeviceRef aDevice);
  void ConnectPushDevice();
  // The run cannot go on: told (after the cursor is back), and the program ends.
  void Fail(const QString &aText);

  TMainForm &FWindow;
  QStringList FParams;
  int FID = 0;
  QString FIP;
  QString FCaption;
  QPointer<TCorrectBIOClass> FDetector;
  QTimer *FTmrStartFromCore = nullptr;
  QTimer *FTmrConnectDeviceByPUSH = nullptr;
  int FConnectPushRow = 0;
  // The terminal the web route connects, by the device server's token for it.
  int FConnectPushToken = 0;
};
