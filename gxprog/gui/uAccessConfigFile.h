#pragma once
// The access-configuration file of the access tab: the terminal's keys, groups and time windows
// written to a ".conf" file and read back into a terminal.
#include <QMap>
#include <QStringList>

#include <functional>

class QWidget;
class TBIODevice;
class TDeviceTabHost;

// What the driver's last key writes left out, by key ID (empty for a driver that leaves nothing out).
QMap<int, QStringList> KeysLeftOutOf(const TBIODevice *aDevice);

class TAccessConfigFile {
public:
  // aParent: the window the file boxes open over.
  TAccessConfigFile(TDeviceTabHost &aHost, QWidget *aParent) : FHost(aHost), FParent(aParent) {}

  // aRead: runs once the terminal was read for the file (the cache took what it holds).
  void Export(const std::function<void()> &aRead);
  // aWritten runs once the terminal was written to, whether or not it took the whole file.
  void Import(const std::function<void()> &aWritten);

private:
  TDeviceTabHost &FHost;
  QWidget *FParent;
};
