#pragma once
// The utility's main window: the two device lists (the standard list stored in
// "DevConf/GX/devices.bio", the push list filled from the device server), the commands on them,
// the device page in the right-hand area, the device server's log lines, and the settings file
// "GXProg.ini" ([DEBUG], [DEVICES], [MAINFORM], [LAN]). Started with three or more name=value
// parameters it opens one device only: the lists are hidden and nothing is written back to the
// settings at the end.
//
// The window composes its parts: the list area (TDeviceListPanel) over the lists' data
// (TDeviceLists), their menus (TDeviceListMenus), the head of the right-hand area (TDeviceHeader),
// the connect flow and the current device (TDeviceConnection), the commands on the lists and their
// dialogs (TDeviceListCommands), the device server's log (TServerLogView), the status bar
// (TStatusPanels), the one-device start (TOneDeviceStart) and the hidden word (THiddenWord). It
// keeps the settings, the window's title, the busy overlay and the keys.
//
// Lifetime of devices: the grids, the current device, the device page and the page's workers share
// each device (TBIODeviceRef). Removing a row or reloading the push list drops only the list's hold:
// the current device lives while it is current.
#include <QMainWindow>
#include <QStringList>

#include <array>
#include <functional>
#include <memory>
#include <optional>

#include "DeviceConfUnt.h"
#include "qvkClock.h"
#include "uDevicePage.h"
#include "uOneDeviceStart.h"

class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QSplitter;
class QTableView;
class QTimer;
class TBlurProgress;
class TDeviceConnection;
class TDeviceListCommands;
class TDeviceHeader;
class THiddenWord;
class TDeviceListMenus;
class TDeviceLists;
class TDeviceListPanel;
class TGXProgSettings;
class TPushServerLink;
class TTrackMenu;
class TfrmAbout;
class TAddNewDevice;
class TAddNewPUSHDevice;
class TPushServerSettingFrm;
class TSearchDevices;
class TServerLogView;
class TStatusPanels;

class TMainForm : public QMainWindow, public TOneDeviceStartHost {
  Q_OBJECT
public:
  // aParams: the command line without the program name.
  // aFolder: the folder of the program's files (empty: the running program's).
  // aClock: the one clock every date, time-out and fixed wait of the program reads (tests give a
  // manual one); it outlives the window.
  TMainForm(const QString &aFolder, const QStringList &aParams, TqvkClock &aClock,
                     QWidget *aParent = nullptr);
  ~TMainForm() override;

  // --- folders and settings
  QString ExePath() const { return FExePath; }
  QString SettingsFileName() const;
  // The program's settings, read when the window was made; the dialogs get them from here.
  TGXProgSettings &Settings() const { return *FSettings; }
  TqvkClock &Clock() const { return FClock; }
  QString DefaultFormCaption() const;
  bool DebugMode() const override { return FDebugMode; }
  // Passed by the device page as ChangeID of Connect.
  bool bChangeIDDefaultValue = false;
  // Started with device parameters (three or more): one device, no lists.
  bool StartedFromCore() const { return FParams.size() >= 3; }

  // --- lists
  TDeviceConf *DeviceConf() const;
  TDeviceConf *DevicePushConf() const;
  TDeviceGrid *DeviceGrid() const { return FDeviceGrid; }
  TDeviceGrid *DevicePushGrid() const override { return FDevicePushGrid; }
  QTableView *sgDeviceList() const;
  QTableView *sgDeviceListPush() const;
  // The list area: buttons, lists, columns, sort and selection.
  TDeviceListPanel *ListPanel() const override { return FListPanel; }
  // 0 the standard panel is open, 1 the push panel.
  void SetActivePanel(int aPanel);

  // Saves the standard list into "devices.bio"; true when saved.
  bool SaveConfiguration();
  // Adds a detected device to the standard list (the add-device dialog's and the search's hook);
  // takes the device in any case (a refused one is freed).
  bool AddNewDevice(std::unique_ptr<TBIODevice> _Device);
  // The edit hook of the add-device dialog: checks the edited copy against the other rows and
  // writes its name into the row of the device being edited.
  bool EditDevice(TBIODevice *_Device);
  int FindDevice(TBIODevice *ACurrentDevice) const;
  int FindDeviceByIP(TBIODevice *ACurrentDevice, const QString &IPAddress, int StartFrom = -1) const;
  bool changeInfo(TBIODevice *ACurrentDevice, const QString &IPAddr, const QString &ColumnName,
                  const QString &NewValue);
  // The list row of aDevice shows its current name, address and number.
  void ShowDeviceRow(TBIODevice *aDevice);
  // The smallest positive ID no row of the standard list uses.
  int GetFreeDeviceID() const;
  // Push list updates from the device-server connection (token 0: every device).
  void DeviceAction(int DeviceToken, TPushTerminalStatus Action);
  QString SortedField(QTableView *sgList) const;
  bool SortedDescending(QTableView *sgList) const;

  // --- current device
  TBIODevice *CurrentDevice() const override { return CurrentDeviceRef().get(); }
  const TBIODeviceRef &CurrentDeviceRef() const;
  void SetCurrentDevice(TBIODeviceRef aDevice) override;
  // --- device page
  TDevicePage *DevicePage() const override { return FDevicePage; }
  // Puts a page in place of the current one (the main window owns it from now).
  void SetDevicePage(TDevicePage *aPage);

  // --- device server
  // The device-server connection (not owned); its notifications are routed to this window.
  void SetPushServer(TPushServerLink *aLink);
  TPushServerLink *PushServer() const override { return FPushServer; }
  // A log line "1@text" (information) or "2@text" (error) in the ANSI code page, on the window's
  // thread.
  void LogMessage(const QByteArray &aPayload);
  QPlainTextEdit *TextInfo() const;
  // One line at the top of the log, after the time stamp.
  void AddLogLine(const QString &aText);
  // A device list file that could not be read is put aside (never written over) and what could be
  // read is written in its place when the window is made; this tells the user so (once the window
  // is shown). Nothing when there is nothing to tell.
  void ReportUnreadDeviceList();
  // What the program could not say before it last ended (uStartNotices.h), once the window shows.
  void ReportStartNotices();

  // --- menus and keys
  TTrackMenu *pmDevices() const;
  QMenu *pmWebServer() const;
  void UpdateButtons() override;
  // The about box (F1), created on first use.
  TfrmAbout *About();

  // --- busy overlay of the one-device start and the hidden game
  TBlurProgress *Overlay() const override { return FOverlay.get(); }

  // How long the one-device start on the web route waits for the server's first device list.
  int CoreListWaitMs = 30000;
  // How long closing waits for the terminal's hold to be ended (a request to the device server
  // on the push route) before it goes without; a close asked again and the disconnect when the
  // window is freed take what is left of it (the whole of it when the window was never closed).
  int CloseReleaseWaitMs = 5000;
  // Called instead of ending the process when the one-device start fails (tests count it).
  std::function<void()> OnQuit;
  // The work areas of the screens (the OS seam; tests set it before the window is shown): by
  // default the available geometry of every screen.
  std::function<QList<QRect>()> ScreenAreas;
  // The saved bounds are put on the screens when the window is first shown (or its settings are
  // written before that).
  void setVisible(bool aVisible) override;

  // Exposed for the tests of layout and captions.
  QLabel *StatusPanel(int aIndex) const;
  QString VisibleModelPicture() const;

protected:
  void closeEvent(QCloseEvent *aEvent) override;
  void keyPressEvent(QKeyEvent *aEvent) override;
  bool eventFilter(QObject *aWatched, QEvent *aEvent) override;
  void showEvent(QShowEvent *aEvent) override;

private:
  void BuildControls();
  void BuildMenus();
  void ReadSettings();
  void WriteSettings();
  // The saved window bounds, used only where they lie on a screen (once).
  void PlaceWindow();
  QTableView *ActiveGrid() const;
  void ConnectListViews();
  // The window's captions follow the current device's connection.
  void DeviceConnected(TBIODevice *aDevice);
  void DeviceDisconnected();
  void OnPanelChanged(int aPanel);
  void StartSnake();
  void ShowAbout();
  // --- the one-device start's host
  QWidget &StartWindow() override { return *this; }
  const TBIODeviceRef &StartProbe() const override { return FProbeDevice; }
  void ShowOverlay(const QString &aText, int aMax) override;
  void CloseOverlay() override;
  void Quit() override;
  bool Quitting() const override { return FQuitting; }
  int ListWaitMs() const override { return CoreListWaitMs; }
  void KeepIDAsDefault() override { bChangeIDDefaultValue = true; }
  void ConnectSelected(QTableView *aView) override;
  void RecoverUnreadDeviceList();
  // What is left of the close's bound (ms, at least 1).
  int CloseTimeLeftMs() const;

  QStringList FParams;
  TqvkClock &FClock;
  // [MAINFORM] Left, Top, Width, Height as the settings file has them, until the window is placed.
  std::optional<std::array<int, 4>> FSavedBounds;
  bool FPlaced = false;
  // How much narrower the one-device start makes the window (the hidden list area).
  int FCoreShrink = 0;
  QString FExePath;
  QString FCashPath;
  std::unique_ptr<TGXProgSettings> FSettings;
  bool FDebugMode = false;
  bool FSettingsExist = false;
  // The lists' data (the grids below are its own).
  TDeviceLists *FLists = nullptr;
  TDeviceGrid *FDeviceGrid = nullptr;
  TDeviceGrid *FDevicePushGrid = nullptr;
  TBIODeviceRef FProbeDevice;
  TPushServerLink *FPushServer = nullptr;
  std::unique_ptr<TBlurProgress> FOverlay;
  // The one-device start (the window is its host).
  TOneDeviceStart *FCoreStart = nullptr;

  // Controls (object names as the window has always had them).
  QSplitter *FSplitter = nullptr;
  TDeviceListPanel *FListPanel = nullptr;
  TDeviceHeader *FHeader = nullptr;
  TDeviceConnection *FConnection = nullptr;
  QWidget *FDeviceOptions = nullptr;
  TDevicePage *FDevicePage = nullptr;
  TServerLogView *FPUSHLog = nullptr;
  TStatusPanels *FStatus = nullptr;
  THiddenWord *FHiddenWord = nullptr;
  TDeviceListMenus *FMenus = nullptr;
  TfrmAbout *FAbout = nullptr;
  bool FQuitting = false;
  // The message about a damaged device list, until it is shown.
  QString FUnreadListText;
  // The end of the close's bound on the clock's monotonic reading (ms), from the first close on.
  std::optional<qint64> FCloseDeadline;

public:
  // --- the dialogs around the lists, made with the window
  TPushServerSettingFrm *PushServerSettings() const;
  TSearchDevices *SearchDevices() const;
  TAddNewPUSHDevice *AddNewPUSHDevice() const;
  TAddNewDevice *AddNewDeviceDialog() const;

  QTimer *tmrConnectDeviceByPUSH() const;
  QLineEdit *edEasterEgg() const;
  QLineEdit *edEggFocus() const;

private:
  void CreateDialogs();
  // Last: its dialogs go first, while the lists and the log they report to are still there.
  std::unique_ptr<TDeviceListCommands> FCommands;
};
