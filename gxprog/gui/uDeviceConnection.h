#pragma once
// The connect flow of the main window: the current device (the one the device page shows), its
// connection from a list row (double click, "Подключить", Enter, the menus), the reconnect and the
// disconnect, the device server's notices about its devices, and the list buttons "Подключить" and
// "Отключить" kept in step with all that. The row of the connected current device is drawn green,
// a lost web device red.
//
// While the page's runner is busy, what would remove or rebind its device is refused with a message
// (the user's commands) or waits until the operation has ended (the device server's notices).
#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>

#include "DeviceConfUnt.h"

class QTableView;
class TDeviceHeader;
class TDeviceListPanel;
class TDevicePage;
class TPushServerLink;

// The caption of the messages about connecting a device.
extern const QString KCaptionConnect;

class TDeviceConnection : public QObject {
  Q_OBJECT
public:
  // aCashFolder: where the devices' key lists are kept between runs.
  TDeviceConnection(TDeviceListPanel &aPanel, TDeviceHeader &aHeader, const QString &aCashFolder, QObject *aParent);

  const TBIODeviceRef &Current() const { return FCurrent; }
  // Binds a device to the page (none: the page lets its device go). aBoundMs > 0: the previous
  // device's disconnect is cancelled after that long, as the overlay's Cancel does it.
  void SetCurrent(TBIODeviceRef aDevice, int aBoundMs = 0);
  // The page the current device is shown on (the main window owns it).
  void SetPage(TDevicePage *aPage) { FPage = aPage; }
  TDevicePage *Page() const { return FPage; }

  // Connects the selected device of the grid.
  void ConnectSelected(QTableView *aGrid);
  void DisconnectCurrent();
  // Reconnects the connected current device.
  void Reconnect();
  void UpdateButtons();
  // Push list updates from the device-server connection (token 0: every device).
  void DeviceAction(int DeviceToken, TPushTerminalStatus Action);

  // True (after telling the user, under aCaption) when a command that would remove or rebind the
  // page's device must not run now.
  bool RefusedWhileBusy(const QString &aCaption);
  // A device's exchange on the page's runner (a device that is not the page's own).
  bool RunOnDevice(const TBIODeviceRef &aDevice, const QString &aText, const std::function<void(TBIODevice &)> &aWork);
  // Takes (aValue) or ends this utility's hold on aDevice's terminal, on the page's runner (on the
  // push route it is a request to the device server). Nothing runs when the hold is already so.
  // aBoundMs > 0: the run is cancelled after that long, as the overlay's Cancel does it. True when
  // the hold is so (already, or the run ended by itself); false when it was cut off or cancelled.
  bool SetExclusiveAccess(const TBIODeviceRef &aDevice, bool aValue, const QString &aText = QString(), int aBoundMs = 0);

  // Why a push device the server lists as lost cannot be connected: held by another client's
  // session (who, and until when), or not on line.
  static QString LostDeviceText(const TBIODevice &aDevice);

  // What the flow asks of the window.
  std::function<TPushServerLink *()> PushServer;
  std::function<bool()> DebugMode;
  std::function<bool()> ChangeID;
  std::function<bool()> SaveConfig;
  // How long the disconnect the device server's notices bring (the server gone, its terminal lost)
  // waits for the server before it goes without, as a close does (0: no bound).
  std::function<int()> ReleaseBoundMs;

signals:
  // The current device connected or disconnected (on the window's thread).
  void Connected(TBIODevice *aDevice);
  void Disconnected(TBIODevice *aDevice);

private:
  void WireList(QTableView *aGrid);
  void OnGridClicked(QTableView *aView);
  void DeviceConnected(TBIODevice *aDevice);
  void DeviceDisconnected(TBIODevice *aDevice);
  QVariant RowStyle(QTableView *aView, int aRow, int aRole) const;
  void RepaintRows();
  // The page lets its device go after the device server's notice, within ReleaseBoundMs.
  void DisconnectNoticed();

  TDeviceListPanel &FPanel;
  TDeviceHeader &FHeader;
  QString FCashFolder;
  TDevicePage *FPage = nullptr;
  TBIODeviceRef FCurrent;
};
