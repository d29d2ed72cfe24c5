#pragma once
// What the main window needs of the device-server connection (the settings window implements it):
// connect and disconnect, the server's state, address and session, the saved servers for the server menu,
// the pause while a push device connects, and the two notifications back to the main window.
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

#include "uPushServerStates.h"

class TPushSessionState;

class TPushServerLink {
public:
  virtual ~TPushServerLink() = default;

  // Connect to (or, while connected, disconnect from) the server at aAddress: 1 connected,
  // 0 disconnected, 255 nothing changed.
  virtual int Run(const QString &aAddress) = 0;
  // Asks the server for its device list again; false unless the server is reachable.
  virtual bool RefreshDeviceList() = 0;
  virtual QString ServerAddress() const = 0;
  virtual void SetServerAddress(const QString &aAddress) = 0;
  // The session a push device connected through the server signs with.
  virtual std::shared_ptr<TPushSessionState> PushSession() const = 0;
  virtual TPushServerState PushServerState() const = 0;
  // While set, queued server events wait (a push device is being connected).
  virtual void SetPause(bool aPause) = 0;
  // The connect button of the settings: its caption, whether it is enabled, 1 while connected;
  // pressing it connects or disconnects.
  virtual QString StartCaption() const = 0;
  virtual bool StartEnabled() const = 0;
  virtual int StartTag() const = 0;
  virtual void PressStart() = 0;
  // The saved servers, in list order.
  virtual QStringList ServerList() const = 0;
  // Stops the receive poll (the main window closes).
  virtual void CancelReceive() = 0;

  // Token 0: every device (the connection changed).
  std::function<void(int aDeviceToken, TPushTerminalStatus aStatus)> OnDeviceAction;
  // The push list was loaded with at least one device.
  std::function<void()> OnDeviceListReaded;
};
