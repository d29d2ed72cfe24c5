#pragma once
// What a tab of the device page reaches of the page that holds it: the bound device, its model's
// capabilities, the busy runner every exchange with the device goes through, and the page's
// boxes. The page (TDeviceFrame) is the one host; a tab (TDeviceTab) is a child of the page and
// never outlives it.
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QWidget>

#include <functional>
#include <utility>
#include <vector>

#include "BIOClassesUnt.h"
#include "qvkDialogs.h"
#include "uDeviceCapabilities.h"

class TBusyRunner;
class TGXProgSettings;

class TDeviceTabHost {
public:
  virtual ~TDeviceTabHost() = default;
  // The bound device; null when none is.
  virtual const TBIODeviceRef &Device() const = 0;
  virtual bool IsDeviceConnected() const = 0;
  // The capabilities of the bound device's model (none while no device is bound).
  virtual const TDeviceCapabilities &Capabilities() const = 0;
  virtual TBusyRunner &Runner() const = 0;
  // aWork with the bound device on a worker under the busy overlay (aText; empty inside an open
  // scope: that scope's caption). False without a device, when cancelled, or when it threw.
  virtual bool OnDevice(const QString &aText, const std::function<void(TBIODevice &)> &aWork) = 0;
  // aMethod of the page's background operations (uDeviceAsync.h) with aArgs, on a copy of the
  // bound device, without waiting; aOnAnswer gets its result on the window's thread, only while
  // the same device is still bound and connected (a late answer does nothing).
  virtual void RunAsync(const QString &aMethod, const QVariantList &aArgs,
                        std::function<void(const QVariant &)> aOnAnswer) = 0;
  // A question (true: yes) and a message through the dialog seam, over the page.
  virtual bool Ask(const QString &aCaption, const QString &aText, int aType, bool aYesNo) = 0;
  // A Yes/No question that opens with No as its default button: Enter alone does not go on.
  virtual bool AskDefaultNo(const QString &aCaption, const QString &aText, int aType) = 0;
  virtual void Say(const QString &aCaption, const QString &aText, int aType) = 0;
  // The save box for a file of "UserGXProtocols" (made first), aName proposed; an existing file
  // only after aReplaceQuestion. False when the user stops.
  virtual bool ChooseProtocolFile(const QString &aCaption, const QString &aName, const QString &aFilter,
                                  const QString &aReplaceQuestion, QString &vFile) = 0;
  // Writes aText (ANSI code page) over aFile through a rename; a failure is told.
  virtual bool WriteTextReported(const QString &aCaption, const QString &aFile, const QString &aText) = 0;
  // Restarts the device aCount times and connects again, waiting on the worker.
  virtual void RestartAndReconnect(int aCount) = 0;
  // The program's clock: the fixed waits of the tabs run on it (ClockWait), on the window's thread
  // with its events let run (LetEventsRun).
  virtual TqvkClock &Clock() const = 0;
  // The device list: whether aDevice is in it (true when there is no list), whether another device
  // of it has aAddress, and the notice that aDevice's number or address changed.
  virtual bool ListedDevice(TBIODevice *aDevice) const = 0;
  virtual bool OtherDeviceHas(TBIODevice *aDevice, const QString &aAddress) const = 0;
  virtual void DeviceListChanged(TBIODevice *aDevice) = 0;
  // Whether aTab is among the page's shown tabs (its model's capabilities let it show).
  virtual bool TabShown(const QWidget *aTab) const = 0;
  // Passed as ChangeID to a connection the page makes.
  virtual bool ChangeIDOnConnect() const = 0;
  // The bound device's connection failure as the user is told it.
  virtual QString ConnectFailureText() const = 0;
  // Whether aEntry is the firmware service password the settings keep.
  virtual bool ServicePasswordMatches(const QString &aEntry) const = 0;
  // The program's settings; their folder holds the program's files.
  virtual TGXProgSettings &Settings() const = 0;
  // The program ends (three wrong service passwords).
  virtual void Terminate() = 0;
};

// A tab of the device page: a widget that reaches the page only through its host.
class TDeviceTab : public QWidget {
public:
  TDeviceTab(TDeviceTabHost &aHost, QWidget *aParent) : QWidget(aParent), FHost(aHost) {}

  // The tab's controls shown or hidden for a model (the page tells each tab whenever it connects).
  virtual void ShowCapabilities(const TDeviceCapabilities &aCaps) {
    for (const auto &[control, test] : FShownWith)
      if (const std::optional<bool> shown = test(aCaps)) control->setVisible(*shown);
  }

protected:
  // aControl shows as aTest tells (ShowCapabilities).
  template <class W> W *ShownWith(W *aControl, TCapabilityTest aTest) {
    FShownWith.emplace_back(aControl, aTest);
    return aControl;
  }

  const TBIODeviceRef &Device() const { return FHost.Device(); }
  bool OnDevice(const QString &aText, const std::function<void(TBIODevice &)> &aWork) {
    return FHost.OnDevice(aText, aWork);
  }
  bool Ask(const QString &aCaption, const QString &aText, int aType, bool aYesNo) {
    return FHost.Ask(aCaption, aText, aType, aYesNo);
  }
  bool AskDefaultNo(const QString &aCaption, const QString &aText, int aType) {
    return FHost.AskDefaultNo(aCaption, aText, aType);
  }
  // An OK/Cancel question (true: OK); Cancel, Esc and the close button leave things as they are.
  bool AskOKCancel(const QString &aCaption, const QString &aText, int aType) {
    return TqvkDialogs::Confirm(this, aCaption, aText, TqvkDialogRequest::TType(aType));
  }
  void Say(const QString &aCaption, const QString &aText, int aType) { FHost.Say(aCaption, aText, aType); }

  TDeviceTabHost &FHost;

private:
  std::vector<std::pair<QWidget *, TCapabilityTest>> FShownWith;
};
