#pragma once
// The commands on the main window's device lists and the dialogs they open: adding a device and
// editing its parameters (the add-device dialog), deleting and renaming rows, synchronizing the time
// of every terminal of the standard list, the archived events of a device, the search for new
// terminals (the search dialog and the web device dialog) and the device-server settings. The
// dialogs are made with the window and are the window's children.
//
// A command that would remove or rebind the device page's device is refused while the page's
// operation runs; a device's exchange runs on the page's runner.
#include <QObject>

#include <memory>

#include "DeviceConfUnt.h"

class QWidget;
class TAddNewDevice;
class TAddNewPUSHDevice;
class TDeviceConnection;
class TDeviceListMenus;
class TDeviceListPanel;
class TDeviceLists;
class TGXProgSettings;
class TPushServerSettingFrm;
class TSearchDevices;

class TDeviceListCommands : public QObject {
  Q_OBJECT
public:
  // aWindow is the dialogs' parent; the commands are run from aMenus and the panel's search button.
  TDeviceListCommands(QWidget &aWindow, TGXProgSettings &aSettings, const QString &aExePath, TDeviceLists &aLists,
                      TDeviceListPanel &aPanel, TDeviceListMenus &aMenus, TDeviceConnection &aConnection);
  ~TDeviceListCommands() override;

  TPushServerSettingFrm *PushServerSettings() const { return FPushSettings.get(); }
  TSearchDevices *SearchDevices() const { return FSearchDevices.get(); }
  TAddNewPUSHDevice *AddNewPUSHDevice() const { return FAddNewPUSHDevice.get(); }
  TAddNewDevice *AddNewDeviceDialog() const { return FAddNewDeviceDlg.get(); }

  // Adds a detected device to the standard list (the add-device dialog's and the search's hook);
  // takes the device in any case (a refused one is freed).
  bool AddNewDevice(std::unique_ptr<TBIODevice> _Device);
  // The edit hook of the add-device dialog: checks the edited copy against the other rows and
  // writes its name into the row of the device being edited.
  bool EditDevice(TBIODevice *_Device);
  // How long the read back of a terminal's new number may take after its write (ms).
  static constexpr int cNumberReadBoundMs = 10000;

private:
  void OnAddDevice();
  void OnEditDevice();
  void OnSearch();
  void ShowPushServerSettings();
  void DeleteSelected();
  void RenameSelected();
  void SynchronizeAll();
  void OnArchiveEvents();
  // The terminal of a device about to be listed (or edited) takes the number aNewID: written and
  // read back on the add dialog's runner, over the window the installer sees; true when the
  // terminal holds it, otherwise the installer is told what it holds.
  bool WriteTerminalID(TBIODevice &aDevice, int aNewID);

  QWidget &FWindow;
  TDeviceLists &FLists;
  TDeviceListPanel &FPanel;
  TDeviceConnection &FConnection;
  // In this order: they go last first, while the lists and the log they report to are still there.
  std::unique_ptr<TPushServerSettingFrm> FPushSettings;
  std::unique_ptr<TAddNewDevice> FAddNewDeviceDlg;
  std::unique_ptr<TAddNewPUSHDevice> FAddNewPUSHDevice;
  std::unique_ptr<TSearchDevices> FSearchDevices;
};
