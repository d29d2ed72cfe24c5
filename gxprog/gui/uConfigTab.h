#pragma once
// The configuration tab of the device page: the terminal's device settings read and written one at
// a time (algorithm, volume, time, emergency access, door, alarms, device number, network), and
// what the terminal tells of itself.
#include <QStringList>
#include <QWidget>

#include "BIOClassesUnt.h"
#include "uDeviceTabHost.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QVBoxLayout;

class TConfigTab : public TDeviceTab {
  Q_OBJECT
public:
  explicit TConfigTab(TDeviceTabHost &aHost, QWidget *aParent = nullptr);

  // A device was bound: what the page knows of it without asking it.
  void DeviceBound();
  // What the previous terminal showed must not pass for this one's values.
  void ClearValues();
  // The device's parameters as its connection read them.
  void ShowParameters();
  // The algorithm versions the bound device's model offers.
  void ShowAlgorithms();
  // Also the volume bar's range, and the groups left empty go.
  void ShowCapabilities(const TDeviceCapabilities &aCaps) override;
  // What the tab shows of a terminal, read as soon as it is connected: one run.
  void ReadAll();
  // The connection is made and read: what depends on its answers.
  void ShowConnected();
  // A door event of the device (its general code).
  void DoorStateChanged(int aEventType);
  // The door as read: 1 open, 0 closed, anything else unknown ("?").
  void SetDoorState(int aValue);
  // The tab's groups take input (the terminal's configuration was read) or not.
  void SetGroupsEnabled(bool aEnabled);

private:
  void BuildTab();
  QGroupBox *BuildDeviceGroup(QWidget *aParent);
  QGroupBox *BuildFreeAccessGroup(QWidget *aParent);
  QGroupBox *BuildTimeGroup(QWidget *aParent);
  QGroupBox *BuildAlarmGroup(QWidget *aParent);
  QGroupBox *BuildSysInfoGroup(QWidget *aParent);
  QGroupBox *BuildSettingsGroup(QWidget *aParent);
  QGroupBox *BuildNetworkGroup(QWidget *aParent);
  bool IsDeviceConnected() const;

  // The read buttons, each asking for its one value.
  QList<QPushButton *> ReadButtons() const;
  // The reads of the tab by their buttons, in one run on the worker; each answer shown as its
  // button shows it.
  void RunConfigReads(const QList<QPushButton *> &aButtons);
  // A number written to the device with aWrite and read back with the read button aRead (none:
  // not read back).
  void WriteConfigNumber(int aValue, void (TBIODevice::*aWrite)(int), QPushButton *aRead);
  // What the emergency-access check found (aText, empty: nothing) after a change (Tag 1 open, 2
  // normal) or a plain check (Tag 3): on the label, or, when a change did not take, in a warning.
  void ShowFreeAccess(int aTag, const QString &aText);
  void tbVolumeChange();
  void cmbAlarmTypeChange();
  void edNewIPChange();
  void btSetAlgoClick();
  void btWriteVolClick();
  void btSetTimeClick();
  void btFireOpenDoorClick(int aTag);
  void btReadAlarmParamsClick();
  void btWriteAlarmParamsClick();
  void btBlockDoorWriteClick();
  void btDsenWriteClick();
  void btAlarmWriteClick();
  void btAlarmDlitWriteClick();
  void btDoorSDWriteClick();
  void btWriteDoorConfigClick();
  void btDoorStateClick();
  void btStopAlarmClick();
  void btWriteIDClick();
  void btGetLANClick();
  void btSetLANClick();

  // The scrolled page that holds every group.
  QWidget *pnlConfigMain = nullptr;
  // Rows and groups shown only while something inside them shows, innermost first.
  QList<QWidget *> FHiddenWhenEmpty;
  // The device group: algorithm and volume.
  QComboBox *edAlgo = nullptr;
  QPushButton *btGetAlgo = nullptr;
  QLabel *lbVolValue = nullptr;
  QSlider *tbVolume = nullptr;
  QPushButton *btReadVol = nullptr;
  // Emergency access and time.
  QLabel *lbDoorState = nullptr;
  QPushButton *btGetTime = nullptr;
  QLineEdit *edTime = nullptr;
  // Alarm parameters.
  QGroupBox *gbAlarm = nullptr;
  QComboBox *cmbAlarmType = nullptr;
  QComboBox *cmbAlarmStatus = nullptr;
  QLineEdit *edAlarmTime = nullptr;
  QPushButton *btReadAlarmParams = nullptr;
  QPushButton *btWriteAlarmParams = nullptr;
  // What the terminal tells of itself.
  QLineEdit *edSDK = nullptr;
  QLineEdit *edSerialNumber = nullptr;
  QLineEdit *edFirmWare = nullptr;
  QLineEdit *edMac = nullptr;
  QLineEdit *edID = nullptr;
  QLineEdit *edBuildVersion = nullptr;
  // Hardware settings: each value with its read button.
  QLineEdit *eddID = nullptr;
  QPushButton *btReadID = nullptr;
  QLineEdit *edBlockTime = nullptr;
  QPushButton *btBlockDoorRead = nullptr;
  QComboBox *cmbDoorMode = nullptr;
  QPushButton *btDSenRead = nullptr;
  QLineEdit *edMaxFailedAccess = nullptr;
  QPushButton *btAlarmRead = nullptr;
  QLineEdit *edAlarmSD = nullptr;
  QPushButton *btDoorSDRead = nullptr;
  QLineEdit *edAlarmDlit = nullptr;
  QPushButton *btAlarmDlitRead = nullptr;
  QLabel *lbDoor = nullptr;
  QLineEdit *edDoorOpenTimeout = nullptr;
  QPushButton *btReadDoorConfig = nullptr;
  // Network.
  QLineEdit *edNewIP = nullptr;
  QLineEdit *edNewPort = nullptr;
  QLineEdit *edNewSubMask = nullptr;
  QLineEdit *edNewGateway = nullptr;
  QPushButton *btSetLAN = nullptr;
};
