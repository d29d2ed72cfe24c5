#pragma once
// The device page: one pager in which the current terminal is configured and serviced. There is
// one page for the whole run; the main window docks it, binds it to the current device
// (SetCurrentDevice) and asks it to connect (ConnectAndInitDevice).
//
// Which groups a terminal gets is decided by the capabilities its model class publishes (a
// Q_PROPERTY of a fixed name), read into one value (TDeviceCapabilities) whenever a device is bound
// or connected; on connecting, each tab shows and hides its own controls from it, so no tab asks
// for a model by name.
//
// Threads: the widgets belong to the GUI thread. Every exchange with the device runs on a worker
// through the page's busy runner (OnDevice): the window keeps painting under the busy overlay,
// takes no input meanwhile (so no second operation starts on top of a running one), and the
// overlay's Cancel ends the work. The device object is used by one thread at a time. Driver events
// raised on the worker are handed back to the GUI thread before they touch a widget.
//
// Every question, message and file box goes through TqvkDialogs, which tests answer.
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

#include "BIOClassesUnt.h"
#include "DeviceFrameUnt_Parts.h"
#include "uBusyRunner.h"
#include "uDevicePage.h"
#include "uDeviceTabHost.h"
#include "uParamHint.h"

class TGXProgSettings;
class QTabWidget;
class TAccessTab;
class TConfigTab;
class TEventsTab;
class TLogsTab;
class TSecurityTab;
class TServiceTab;
class TSystemTab;

// The firmware service password: a salted SHA-256 kept in the settings, never the password.
class TServicePassword {
public:
  // "salt$hex": the digest of the salt followed by the password's UTF-8 bytes.
  static QString MakeHash(const QString &aPassword, const QString &aSalt);
  // The stored form of the default password.
  static QString DefaultHash();
  // aStoredHash: the setting ([SERVICE] "FirmwarePassword" of GXProg.ini); the default when it is
  // blank.
  explicit TServicePassword(const QString &aStoredHash = QString());
  QString StoredHash() const { return FHash; }
  bool Matches(const QString &aPassword) const;

private:
  QString FHash;
};

// The frame keeps the binding of a device, its capabilities and the busy runner; each tab is a
// widget of its own (uAccessTab.h, uConfigTab.h, ...) that reaches these through TDeviceTabHost.
class TDeviceFrame : public TDevicePage, private TDeviceTabHost {
  Q_OBJECT
public:
  // aSettings: the program's settings (outliving the page); its folder holds the page's files.
  // aClock: the program's clock (outliving the page); the page's fixed waits run on it.
  TDeviceFrame(TGXProgSettings &aSettings, TqvkClock &aClock, QWidget *aParent = nullptr);
  ~TDeviceFrame() override;

  // --- host hooks: TDevicePage (the main window sets them; none is needed for the page to work)
  // The restart wait's ping (called on the worker); tests make it immediate.
  std::function<bool(const QString &aHost, int aTimeoutMs)> Ping;
  // The firmware update asks for it.
  TServicePassword ServicePassword;

  // The main window's page: this one, with its tabs.
  // Its service password is the one of aSettings ([SERVICE] "FirmwarePassword").
  static TDevicePage *Create(TGXProgSettings &aSettings, TqvkClock &aClock);

  // --- binding and connection
  void SetCurrentDevice(TBIODeviceRef Value) override;
  bool ConnectAndInitDevice(bool ShowProgress) override;
  bool IsDeviceConnected() const override;
  TBusyRunner &Runner() const override { return TDevicePage::Runner(); }
  // The page without a usable device; the key editor and the time-window windows of the device
  // that went away close.
  void Disabled() override;
  void ReadDoorStateAsync() override;
  // Background operations started and not answered yet.
  int AsyncPending() const { return FAsyncPending; }
  QString ActivePage() const;
  void SetActivePage(const QString &Value) override;
  void ShowLogsTab() override;
  void RestartAndReconnect(int Count) override;
  bool ToggleFirmwareGroup() override;

  // --- logs and events
  void ShowArchiveEvents() override;
  void ClearViewsLog() override;
  void AddEvent(TBIOEvent *BioEvent) override;

private:
  void BuildPage();
  QWidget *BuildHelpTab();
  void PagerMainChange();
  // The bound device's capabilities read again, and every tab shows or hides its controls by them.
  void ApplyCapabilities();
  void ClearDeviceGroups(bool aEnabled);
  // The key editor and the time-window windows close (one that is busy refuses, and then saves
  // nothing to another device).
  void CloseDeviceWindows();
  void UpdateConfigEnabled();
  bool SystemTabShown() const;
  // The connection's failure text: the driver's own for its codes below 0, else the general one.
  static QString ConnectFailureText(const TBIODevice *aDevice);
  // Told when the terminal's key cache file records another terminal's serial number.
  static QString ForeignCashText(const TBIODevice &aDevice);
  // The same for a key cache file that could not be opened or written: which file, and why.
  static QString CashFailureText(const TBIODevice &aDevice);

  // --- TDeviceTabHost: what the tabs reach of the page
  const TBIODeviceRef &Device() const override { return FDevice; }
  const TDeviceCapabilities &Capabilities() const override { return FCaps; }
  bool OnDevice(const QString &aText, const std::function<void(TBIODevice &)> &aWork) override;
  void RunAsync(const QString &aMethod, const QVariantList &aArgs,
                std::function<void(const QVariant &)> aOnAnswer) override;
  bool Ask(const QString &aCaption, const QString &aText, int aType, bool aYesNo) override;
  bool AskDefaultNo(const QString &aCaption, const QString &aText, int aType) override;
  void Say(const QString &aCaption, const QString &aText, int aType) override;
  bool ChooseProtocolFile(const QString &aCaption, const QString &aName, const QString &aFilter,
                          const QString &aReplaceQuestion, QString &vFile) override;
  bool WriteTextReported(const QString &aCaption, const QString &aFile, const QString &aText) override;
  TqvkClock &Clock() const override { return FClock; }
  // A device's number or address changed: the host shows it and saves its list.
  void DeviceListChanged(TBIODevice *aDevice) override;
  bool ListedDevice(TBIODevice *aDevice) const override;
  bool OtherDeviceHas(TBIODevice *aDevice, const QString &aAddress) const override;
  bool TabShown(const QWidget *aTab) const override;
  bool ChangeIDOnConnect() const override { return ChangeID && ChangeID(); }
  QString ConnectFailureText() const override { return ConnectFailureText(FDevice.get()); }
  bool ServicePasswordMatches(const QString &aEntry) const override { return ServicePassword.Matches(aEntry); }
  TGXProgSettings &Settings() const override { return FSettings; }
  void Terminate() override {
    if (OnTerminate) OnTerminate();
  }

  TGXProgSettings &FSettings;
  TqvkClock &FClock;
  TDeviceCapabilities FCaps;
  QTabWidget *PagerMain = nullptr;
  TConfigTab *FConfig = nullptr;
  TAccessTab *FAccess = nullptr;
  TLogsTab *FLogs = nullptr;
  TEventsTab *FEvents = nullptr;
  TServiceTab *FService = nullptr;
  TSystemTab *FSystem = nullptr;
  TSecurityTab *FSecurity = nullptr;
  QWidget *FHelp = nullptr;
  int FAsyncPending = 0;
};
