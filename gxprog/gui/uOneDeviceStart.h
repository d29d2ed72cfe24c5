#pragma once
// The one-device start of the main window: started with device parameters (typedevconnection,
// devid, devip, bsip, bsport) the utility looks for that one terminal (at its own address, or in
// the device server's list on the web route), connects it under the busy overlay, and ends the
// run, after saying why, when it cannot.
#include <QObject>
#include <QPointer>
#include <QStringList>

#include "BIOClassesUnt.h"

class QTableView;
class QTimer;
class QWidget;
class TBlurProgress;
class TCorrectBIOClass;
class TDeviceGrid;
class TDeviceListPanel;
class TDevicePage;
class TPushServerLink;

// What the one-device start needs of its window (the main window is its host).
class TOneDeviceStartHost {
public:
  virtual ~TOneDeviceStartHost() = default;
  // The window itself: the run's caption goes there, and the search and the timers are its.
  virtual QWidget &StartWindow() = 0;
  // The device the search at the terminal's address starts from (given the run's ID, address
  // and port).
  virtual const TBIODeviceRef &StartProbe() const = 0;
  // The window's busy overlay: a new one shown (aText, a bar of aMax steps); the one shown, none
  // when none is; hidden and freed.
  virtual void ShowOverlay(const QString &aText, int aMax) = 0;
  virtual TBlurProgress *Overlay() const = 0;
  virtual void CloseOverlay() = 0;
  // The program ends; Quitting() once that has begun.
  virtual void Quit() = 0;
  virtual bool Quitting() const = 0;
  // How long the web route waits for the server's first device list (ms).
  virtual int ListWaitMs() const = 0;
  // The terminal's ID as the run gives it is kept as the device ID's default.
  virtual void KeepIDAsDefault() = 0;
  // The found terminal: made current, connected and read through the device page.
  virtual void SetCurrentDevice(TBIODeviceRef aDevice) = 0;
  virtual TBIODevice *CurrentDevice() const = 0;
  virtual bool DebugMode() const = 0;
  virtual TDevicePage *DevicePage() const = 0;
  virtual void UpdateButtons() = 0;
  // The web route: the link to the device server, the list area and the push grid in it, and the
  // connect of the row selected in a grid.
  virtual TPushServerLink *PushServer() const = 0;
  virtual TDeviceListPanel *ListPanel() const = 0;
  virtual TDeviceGrid *DevicePushGrid() const = 0;
  virtual void ConnectSelected(QTableView *aView) = 0;
};

class TOneDeviceStart : public QObject {
  Q_OBJECT
public:
  TOneDeviceStart(TOneDeviceStartHost &aWindow, const QStringList &aParams);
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

  TOneDeviceStartHost &FWindow;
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
