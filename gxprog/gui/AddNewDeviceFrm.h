#pragma once
// The add-device dialog: a terminal reached directly (route tpStandalone) is pinged, its model
// found by the model-detection worker, checked against the standard list and handed to the main
// window as a new object of its model class; in edit mode the same for a listed terminal.
//
// Also here: the duplicate test of the standard list (the search uses it) and the silent add of
// the search.
//
// Ownership: the dialog's probe and the last detected device belong to the dialog; the probe lives
// until the model-detection worker (TCorrectBIOClass) that uses it has ended. What the hook is
// handed is always a fresh object, never the detected one: the hook takes it (moves it out) when
// it accepts it, otherwise the dialog frees it.
#include <QDialog>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>

#include "qvkControls.h"
#include "qvkClock.h"

class QLineEdit;
class QTextEdit;
class QMenu;
class TBIODevice;
class TBusyRunner;
using TBIODeviceRef = std::shared_ptr<TBIODevice>;
class TCorrectBIOClass;
class TDeviceGrid;
class TIPMaskEdit;
class TPortEdit;

enum TActType { acAdd, acEdit };

// The hook that takes a new device (TMainForm::AddNewDevice in add mode, EditDevice in edit mode):
// true when accepted; in add mode an accepted device is moved out of vDevice.
using TAddNewDeviceProc = std::function<bool(std::unique_ptr<TBIODevice> &vDevice)>;

class TAddNewDevice : public QDialog {
  Q_OBJECT
public:
  // aClock: the program's clock, which the terminals it makes read (it outlives the dialog).
  TAddNewDevice(QWidget *aParent, TqvkClock &aClock);
  ~TAddNewDevice() override;

  void SetOnAddNewDevice(TAddNewDeviceProc aProc) { FAddNewDevice = std::move(aProc); }
  TActType ActType() const { return FActType; }
  void SetActType(TActType aValue) { FActType = aValue; }
  // Edit mode: the listed device (never freed here). Add mode: the device built by the last hand-over
  // that the hook refused.
  TBIODevice *EditDevice() const { return FEditDevice; }
  void SetEditDevice(TBIODevice *aDevice) { FEditDevice = aDevice; }
  int AddedDevices() const { return FAddedDevices; }

  // The standard list the duplicate test walks, and its current row (skipped in edit mode).
  void SetDeviceList(TDeviceGrid *aList, std::function<int()> aCurrentRow);
  // Lets go of aList when it is the one set: a list that goes is never walked afterwards.
  void ForgetDeviceList(const TDeviceGrid *aList);
  const TDeviceGrid *DeviceList() const { return FDeviceList; }
  // Bit 0: a listed device has exactly the address AIPAddr and the port APort (an entry is both:
  // terminals behind one forwarded address are entries of their own); bit 1: one has the ID AID.
  // 0 for an empty address or an ID below 0.
  quint8 CheckDeviceList(const QString &AIPAddr, int AID, TActType _ActType, int APort = 4370) const;
  quint8 CheckDeviceList(const TBIODevice *_Device, TActType _ActType) const;

  // Silent variant: detects the terminal at DeviceIP:DevicePort on a worker, under the busy overlay
  // of aOver's window (this dialog's when none), which keeps painting meanwhile, and hands a fresh
  // object of its model to the hook. 0: the hook took it; 1: no terminal detected (or no hook);
  // 2: detected, but the hook refused it; 3: the overlay's Cancel ended the detection (nothing is
  // handed over, whatever the worker found).
  enum { anAdded = 0, anNotFound = 1, anRefused = 2, anCancelled = 3 };
  int AddNewDevice(const QString &DeviceIP, const QString &DevicePort, QWidget *aOver = nullptr);
  // The runner of the silent add, and of what the hook asks of the terminal over this dialog or the
  // search (its new number); tests cancel through it.
  TBusyRunner &Runner() const { return *FRunner; }

  // A new object of aDetected's model class for the direct route, with its ID, port, address and
  // name, added now, not connected.
  static std::unique_ptr<TBIODevice> NewDeviceFrom(const TBIODevice &aDetected);

  // The device the last check detected; nullptr otherwise.
  TBIODevice *DetectedDevice() const { return FDetected.get(); }

  // The ping of the check (tests replace it).
  std::function<bool(const QString &aHost, int aTimeOutMs)> Ping;

  // The report's text as shown.
  QString ReportText() const;
  QString PingText() const;

  // What the installer does here, as the controls take it: an address and a port typed, the standard
  // port chosen, the name typed, the buttons pressed (a disabled button ignores the press).
  void TypeAddress(const QString &aIP);
  void UseStandardPort(bool aOn);
  void TypePort(const QString &aPort);
  void TypeAlias(const QString &aAlias);
  void PressCheck();
  void PressAdd();
  void PressCancel();
  // What the dialog shows: the buttons open to a press, the fields as they read.
  bool CanCheck() const;
  bool CanAdd() const;
  bool StandardPort() const;
  bool PortOpen() const;
  QString PortText() const;
  QString AliasText() const;
  bool AddressEmpty() const;

  // The check ("Проверить соединение") and the hand-over ("Добавить прибор" / "Изменить прибор").
  void btnPingClick();
  void btnAddDeviceClick();
  void CheckInput();

  // Closing ends a check in progress: its result never reaches the next showing.
  void reject() override;

protected:
  void showEvent(QShowEvent *aEvent) override;
  bool eventFilter(QObject *aObject, QEvent *aEvent) override;

private:
  TqvkLabel *lbPing = nullptr;
  QLineEdit *edAlias = nullptr;
  TIPMaskEdit *meIP = nullptr;
  TPortEdit *edPort = nullptr;
  TqvkCheckBox *chbDefPort = nullptr;
  QTextEdit *TextInfo = nullptr;
  TqvkButton *btnPing = nullptr;
  TqvkButton *btnAddDevice = nullptr;
  TqvkButton *btnCancel = nullptr;
  QTimer *tmrWait = nullptr;
  QMenu *pmMaskEdit = nullptr;

  void ResetDialog();
  // Ends the check in progress (its worker gives up its exchange) and its waiting animation.
  void StopCheck();
  void OnDeviceDetected();
  void ShowFound();
  void ShowNotFound(bool Answered);
  void WaitTick();
  // Replaces the probe by a fresh one of the driver (NewZKProbe) for aIP and the port text (4370 when empty).
  void NewProbe(const QString &aIP, const QString &aPortText);

  TAddNewDeviceProc FAddNewDevice;
  TActType FActType = acAdd;
  TDeviceGrid *FDeviceList = nullptr;
  std::function<int()> FCurrentRow;
  TBIODevice *FEditDevice = nullptr;
  // A device the hook refused, kept until the next hand-over or the dialog's end.
  std::unique_ptr<TBIODevice> FRefused;
  int FAddedDevices = 1;
  TqvkClock &FClock;
  TBIODeviceRef FProbe;
  std::unique_ptr<TBIODevice> FDetected;
  TBusyRunner *FRunner = nullptr;
  // Declared after the probe: it goes first and waits for its thread.
  std::unique_ptr<TCorrectBIOClass> FWorker;
};
