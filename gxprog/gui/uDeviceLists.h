#pragma once
// The main window's two device lists without their views: the standard list stored in
// "DevConf/GX/devices.bio" and the push list filled from the device server, what a terminal added
// or edited must not clash with (name, address and port, ID; the user is asked before a clashing
// ID is replaced by a free one, which the terminal itself then takes), and where a terminal is
// listed.
#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>

#include "DeviceConfUnt.h"

class TDeviceLists : public QObject {
  Q_OBJECT
public:
  // aOrder, aPushOrder: the column headers in the order shown; aCashPath: the folder of the list
  // file (ends in "/"); aClock: what the lists and their terminals read (it outlives them).
  TDeviceLists(const QStringList &aOrder, const QStringList &aPushOrder, const QString &aCashPath,
               TqvkClock &aClock, QObject *aParent = nullptr);
  ~TDeviceLists() override;

  TDeviceConf *DeviceConf() const { return FDeviceConf.get(); }
  TDeviceConf *DevicePushConf() const { return FDevicePushConf.get(); }
  TDeviceGrid *Grid() const { return FGrid; }
  TDeviceGrid *PushGrid() const { return FPushGrid; }
  // The program's clock the lists' terminals read.
  TqvkClock &Clock() const { return FClock; }
  // The standard list holds changes not saved yet.
  bool IsChanges() const { return FIsChanges; }

  // Reads the standard list from its file.
  void Load();
  // Saves the standard list into "devices.bio"; true when saved.
  bool SaveConfiguration();
  // The smallest positive ID no row of the standard list uses.
  int GetFreeDeviceID() const;
  // The list of a terminal by its route; none for another route.
  TDeviceGrid *GridOfDevice(TBIODevice *aDevice) const;
  // The first row of the terminal's list after StartFrom whose address cell is IPAddress; -1 when
  // none.
  int FindDeviceByIP(TBIODevice *ACurrentDevice, const QString &IPAddress, int StartFrom = -1) const;
  bool changeInfo(TBIODevice *ACurrentDevice, const QString &IPAddr, const QString &ColumnName,
                  const QString &NewValue);
  // Another row of the terminal's list has the address aIP.
  bool OtherDeviceHasAddress(TBIODevice *aDevice, const QString &aIP) const;
  // The rows of aDevice show its current name, address and ID.
  void ShowDeviceCells(TBIODevice *aDevice);
  // Adds a terminal to the standard list after the checks (told when refused); the terminal as
  // listed, nullptr when refused.
  TBIODevice *Add(std::unique_ptr<TBIODevice> aDevice);
  // The edited copy of the terminal in aRow checked against the other rows and written into it;
  // the list is saved. False when refused (told).
  bool Edit(TBIODevice *aEdited, int aRow);

  // Gives the terminal of a device not connected the number aNewID and reads it back: true when the
  // terminal holds it (the user is told what it holds otherwise). Without it no free ID is offered.
  std::function<bool(TBIODevice &aDevice, int aNewID)> WriteTerminalID;

private:
  // The question on a duplicate ID: No refuses, Yes gives the terminal a free ID, on the terminal
  // first (a number only the list had would keep it from being connected), then in the list (and,
  // when it had its default name, the default name for that ID).
  bool CheckUniqueID(TBIODevice *aDevice, int aSkipRow, bool aTwoBlanks);

  QString FCashPath;
  TqvkClock &FClock;
  std::unique_ptr<TDeviceConf> FDeviceConf;
  std::unique_ptr<TDeviceConf> FDevicePushConf;
  TDeviceGrid *FGrid;
  TDeviceGrid *FPushGrid;
  bool FIsChanges = false;
};
