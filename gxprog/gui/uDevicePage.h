#pragma once
// The right-hand area of the main window: the one device page, re-bound to whichever device is
// current. The main window talks to the page only through this class; the page with its tabs
// derives from it (TMainForm::SetDevicePage).
//
// The page keeps the device binding and the busy runner: it holds its device (shared with the list
// that made it), and every exchange with the device runs through Runner() on a worker. While the
// runner is Busy, the host neither removes nor rebinds the device: it waits or refuses.
#include <QFrame>
#include <QString>

#include <functional>
#include <memory>

#include "BIOClassesUnt.h"

class TBIOEvent;
class TBusyRunner;

class TDevicePage : public QFrame {
  Q_OBJECT
public:
  explicit TDevicePage(QWidget *aParent = nullptr);
  ~TDevicePage() override;

  // The device the page shows (held while bound); nullptr clears the page. A connected device
  // that is let go is disconnected first.
  virtual void SetCurrentDevice(TBIODeviceRef aDevice) = 0;
  TBIODevice *CurrentDevice() const { return FDevice.get(); }
  const TBIODeviceRef &CurrentDeviceRef() const { return FDevice; }
  // The runner of the page's device work; Busy while an operation runs.
  TBusyRunner &Runner() const { return *FRunner; }
  bool Busy() const;
  // Disconnects the bound device (on a worker); nothing when it is not connected.
  void DisconnectDevice();
  // Connects the current device (ChangeID as the main window passes it) and reads what the page
  // shows; aShowProgress: with the page's own progress display. True when connected.
  virtual bool ConnectAndInitDevice(bool aShowProgress) = 0;
  // The page is disabled until a device is connected.
  virtual void Disabled() = 0;
  // The connected device's door state, read in the background; the page shows it when it comes.
  virtual void ReadDoorStateAsync() = 0;
  // The tab shown, by its caption ("Протоколы", ...).
  virtual void SetActivePage(const QString &aCaption) = 0;
  // The logs tab in front, the other tabs as they are (the connected device's archive is shown
  // there).
  virtual void ShowLogsTab() = 0;
  virtual void ClearViewsLog() = 0;
  // The archived events of the current device (the logs tab).
  virtual void ShowArchiveEvents() = 0;
  // Ctrl+Shift+Insert: shows or hides the firmware group of the service tab; false when the page
  // has none.
  virtual bool ToggleFirmwareGroup() = 0;
  // A device event for the events view.
  virtual void AddEvent(TBIOEvent *aEvent) = 0;

  // Passed as ChangeID to Connect (the main window's bChangeIDDefaultValue).
  std::function<bool()> ChangeID;
  // The page asks the main window to save the device list after it changed a device.
  std::function<bool()> OnSaveConfig;
  // The device list: whether a device is in it, whether another device of its list has the
  // address, and the notice that a device's number, name or address changed (the host shows it).
  std::function<bool(TBIODevice *)> IsListedDevice;
  std::function<bool(TBIODevice *, const QString &)> OtherDeviceHasAddress;
  std::function<void(TBIODevice *)> DeviceChanged;
  // The page's caption for the main window's title, written on every tab change.
  std::function<void(const QString &)> OnTitle;
  // The program ends (three wrong service passwords).
  std::function<void()> OnTerminate;

protected:
  TBIODeviceRef FDevice;
  TBusyRunner *FRunner = nullptr;
};
