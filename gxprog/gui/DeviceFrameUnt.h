#pragma once
// The device page: one pager in which the current terminal is configured and serviced. There is
// one page for the whole run; the main window docks it, binds it to the current device
// (SetCurrentDevice) and asks it to connect (ConnectAndInitDevice).
//
// Which groups a terminal gets is decided by the capabilities its model class publishes (a
// Q_PROPERTY of a fixed name): the capability table in DeviceFrameUnt.cpp shows and hides the
// controls whenever the device is bound or connected, so no tab asks for a model by name except
// where a rule needs one.
//
// Threads: the widgets belong to the GUI thread. Every exchange with the device runs on a worker
// through the page's busy runner (OnDevice): the window keeps painting under the busy overlay,
// takes no input meanwhile (so no second operation starts on top of a running one), and the
// overlay's Cancel ends the work. The device object is used by one thread at a time. Driver events
// raised on the worker are handed back to the GUI thread before they touch a widget.
//
// Every question, message and file box goes through TqvkDialogs, which tests answer.
#include <QString>
#include <QStringList>
#include <QWidget>
#include <QCheckBox>
#include <QHash>
#include <QMap>
#include <QDate>

#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <vector>

#include "BIOClassesUnt.h"
#include "DeviceFrameUnt_Parts.h"
#include "uParamHint.h"
#include "uDevicePage.h"

class QComboBox;
class TGXProgSettings;
class QDateEdit;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QSlider;
class QTabWidget;
class QTableView;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

// A check box that a click changes only while ReadOnly is off; setChecked from code always does.
class TCheckBox : public QCheckBox {
  Q_OBJECT
  Q_PROPERTY(bool ReadOnly READ GetReadOnly WRITE SetReadOnly)
public:
  explicit TCheckBox(const QString &aText, QWidget *aParent = nullptr) : QCheckBox(aText, aParent) {}
  bool GetReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value) { FReadOnly = Value; }

protected:
  void nextCheckState() override {
    if (!FReadOnly) QCheckBox::nextCheckState();
  }

private:
  bool FReadOnly = false;
};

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

class TDeviceFrame : public TDevicePage {
  Q_OBJECT
public:
  explicit TDeviceFrame(QWidget *aParent = nullptr);
  ~TDeviceFrame() override;

  // --- host hooks: TDevicePage (the main window sets them; none is needed for the page to work)
  // The restart wait's pause and ping (called on the worker); tests make them immediate.
  std::function<void(int aMs)> Pause;
  std::function<bool(const QString &aHost, int aTimeoutMs)> Ping;
  // The firmware update asks for it.
  TServicePassword ServicePassword;

  // --- binding and connection
  void SetCurrentDevice(TBIODeviceRef Value) override;
  bool ConnectAndInitDevice(bool ShowProgress) override;
  bool IsDeviceConnected() const;
  void Disabled() override;
  QString ActivePage() const;
  void SetActivePage(const QString &Value) override;
  void ShowArchiveEvents() override { btViewArchiveEventsClick(); }
  void RestartAndReconnect(int Count);
  bool KeyListUpdating() const { return FKeyListUpdating; }

  // --- access tab
  void FillKeyList();
  void ReadAllKeys();
  void UpdateKeyButtons();
  void ShowKeyDetails(int Index);
  void SelectKeyByID(int ID);
  void SyncKeyProgressCallback(int Step, int StepCount, int ActionID, bool Success, const QStringList &ParamArr);

  // --- logs and events
  void ClearViewsLog() override;
  void AddLogRow(const TBIOEvent *Event, const QString &EventText, const QString &KeyName);
  bool IsNewLogEvent(const TBIOEvent *Event) const;
  void AccessLogEvent(TBIOEvent *BioEvent);
  void OperationLogEvent(TBIOEvent *BioEvent);
  void AddEvent(TBIOEvent *BioEvent) override;
  QStringList ListArchiveMonths() const;
  static bool AppendFileContents(const QString &Source, const QString &Target);
  // Writes the log grid as CSV through a temporary file renamed over aFileName.
  bool SaveLogCsv(const QString &aFileName, QString &vError) const;

  // The widget of that object name (tests and the host reach controls so).
  // The main window's page: this one, with its tabs.
  // Its service password is the one of aSettings ([SERVICE] "FirmwarePassword").
  static TDevicePage *Create(const TGXProgSettings &aSettings);

  template <class T> T *Control(const QString &aName) const { return findChild<T *>(aName); }

  // --- handlers with the form's names (public: the host and tests call them as a click does)
  void btGetAlgoClick();
  void btSetAlgoClick();
  void btReadVolClick();
  void btWriteVolClick();
  void tbVolumeChange();
  void btFireOpenDoorClick(int Tag);
  void btGetTimeClick();
  void btSetTimeClick();
  void btReadAlarmParamsClick();
  void btWriteAlarmParamsClick();
  void cmbAlarmTypeChange();
  void btReadIDClick();
  void btWriteIDClick();
  void btBlockDoorReadClick();
  void btBlockDoorWriteClick();
  void btDSenReadClick();
  void btDsenWriteClick();
  void btAlarmReadClick();
  void btAlarmWriteClick();
  void btDoorSDReadClick();
  void btDoorSDWriteClick();
  void btAlarmDlitReadClick();
  void btAlarmDlitWriteClick();
  void btDoorStateClick();
  void btStopAlarmClick();
  void btReadDoorConfigClick();
  void btWriteDoorConfigClick();
  void btGetLANClick();
  void edNewIPChange();
  void btSetLANClick();
  void btDisable2Click();
  void btEnable2Click();
  void SetDoorState(int AValue);
  void DoorStateChanged(int EventType);

  void btAdminClick();
  void btAdminChangePassClick();
  void btStandardTimesClick();
  void btnResetDeviceClick();
  void btUpdateFirmwareClick();
  bool ToggleFirmwareGroup() override;

  void btTesmarOpenClick();
  void btTesmarCloseClick();
  void btZRGetStatusClick();
  void btZRSetStatusClick();
  void btReadCardClick();
  void btRESET1Click();

  // A parameter control's menu: "Считать" and "Записать" while the control is usable, "Записать"
  // not for a read-only parameter; the control's one option read or written.
  void ParamMenuState(QWidget *aControl, bool &vRead, bool &vWrite) const;
  void ReadControlParam(QWidget *aControl);
  void WriteControlParam(QWidget *aControl);
  // One option written; a write the terminal did not take is told. The device is bound.
  bool WriteOptionReported(const QString &aName, const QString &aValue);

  void btReadKeyListClick();
  void btDeleteKeyClick();
  void btDeleteAllUsersClick();
  void btChangeKeyClick();
  // "Добавить" (Tag 0) and its menu items (Tags 1..6 preset the identification type).
  void btAddKeyClick(int Tag);
  void pmAddKeyPopup();
  // The key editor's save handler: the key to the terminal, then the row and the cache.
  bool SaveUserKey(class TfmUser *Sender);
  void btAccessClick();
  void btnSaveMultiEditClick();
  void BeginMultiEdit();
  void EndMultiEdit();
  void ExportAccessConfig();
  void ImportAccessConfig();

  void btnReadAllLogsClick();
  void btnSaveAllLogsClick();
  void btnClearAllLogsClick();
  void btViewArchiveEventsClick();
  void miDeleteArchiveEventsClick();
  void miExportToPolvarClick();
  // The separate access and operation panels.
  void btReadLogClick();
  void btReadOperatesLogClick();
  void SaveLogList(bool aOperations);
  // The log grid's search footer (Ctrl+F in the grid).
  void ShowLogSearch(bool aShow);

  // --- biometric protection (system tab): groups by tag, read from and written to the terminal
  enum TBioTag { btMask = 667, btTemperature = 668, btSpecialQR = 669, btAlcohol = 670, btWiegand = 671 };
  void btnReadBioProtectionClick();
  void miTemperatureClick(int aTag);
  void btnWriteBioProtectionClick();
  // The parameter controls of a tag (those whose hint names an option), in the page's order.
  QList<QWidget *> ParamControls(int aTag) const;
  void ReadParamGroup(int aTag);
  // Throws TParamRangeError for a value out of its bounds; nothing of the group is written then.
  void WriteParamGroup(int aTag);
  void RememberValues(const QList<QWidget *> &aControls, bool aClear);
  bool ValuesUnchanged(const QList<QWidget *> &aControls) const;
  void UpdateBioProtectionState(const QList<int> &aTags);
  // A control's value as the option text the terminal keeps, and shown from such a text.
  void SetControlParam(QWidget *aControl, const QString &aText);
  QString ControlParamText(QWidget *aControl);

  void PagerMainChange();

protected:
  bool eventFilter(QObject *aWatched, QEvent *aEvent) override;

signals:
  // Emitted on the GUI thread for a driver event raised on a worker.
  void LogEventArrived(int aKind, const QString &aEventLine);

private:
  struct TRule;
  void BuildPage();
  QWidget *BuildConfigTab();
  QWidget *BuildAccessTab();
  QWidget *BuildLogsTab();
  QWidget *BuildEventsTab();
  QWidget *BuildServiceTab();
  QWidget *BuildSystemTab();
  QWidget *BuildHelpTab();
  QWidget *BuildSecurityTab();
  bool SecurityTabShown() const;
  // The key editor on aKey (a TFormMode); its modal result.
  int RunKeyEditor(int aMode, TBIOKey *aKey);
  // A device's number or address changed: the host shows it and saves its list.
  void DeviceListChanged(TBIODevice *aDevice);
  // The connection's failure text: the driver's own for its codes below 0, else the general one.
  static QString ConnectFailureText(const TBIODevice *aDevice);
  // The capability rules in the rule engine, bound to the slot "CurrentDevice".
  void BuildRules();
  void ApplyCapabilityRules();
  void RunConnectedReads();
  // The reads of the configuration tab by their buttons' names, in one run on the worker; each
  // answer shown as its button shows it.
  void RunConfigReads(const QStringList &aButtons);
  void WriteConfigNumber(int aValue, void (TBIODevice::*aWrite)(int), const char *aRead);
  // The emergency-access label after a change (Tag 1 open, 2 normal) or a read (Tag 3).
  void ShowFreeAccess(int aTag, bool aState);
  void ClearDeviceGroups(bool aEnabled);
  void UpdateConfigEnabled();
  bool HasCapability(const char *aName) const;
  // aWork with the bound device on a worker under the busy overlay (aText; empty inside an open
  // scope: that scope's caption). False without a device, when cancelled, or when it threw.
  bool OnDevice(const QString &aText, const std::function<void(TBIODevice &)> &aWork);
  bool Ask(const QString &aCaption, const QString &aText, int aType, bool aYesNo);
  void Say(const QString &aCaption, const QString &aText, int aType);
  QString KeyNameOf(int aKeyID) const;
  bool IsNewGeneration() const;
  QTreeWidgetItem *KeyRow(const TBIOKeyRecPac &aRec) const;
  bool KeyPassesFilter(const TBIOKeyRecPac &aRec) const;
  void ShowKeyCount();
  int SelectedKeyCount() const;
  // The selected rows in list order, or from the last to the first.
  QList<QTreeWidgetItem *> SelectedRows(bool aLastFirst) const;
  enum TLogParts { lpAll, lpAccess, lpOperation, lpEvents };
  // Reads the logs into the grid; the number of access records the driver told.
  int ReadLogs(TLogParts aParts);
  QWidget *BuildLogSearchFooter(QWidget *aParent);
  // A door code of an event goes to the device as its "DoorState" option (on the worker).
  void PassDoorState(int aCode);
  void FlushDoorCodes();
  QString ArchiveFolder() const;
  std::vector<QDate> ArchiveMonths() const;
  static QString ArchiveMonthText(const QDate &aMonth);
  QString ArchiveFileOf(const QDate &aMonth) const;
  // The months marked in the check list (false: none listed, or the list was cancelled).
  bool ChooseArchiveMonths(bool aExport, std::vector<QDate> &vMarked);
  void DeleteArchiveMonths(const std::vector<QDate> &aMonths);
  QWidget *BuildBioProtection(QWidget *aParent);
  // The menu "Считать" / "Записать" of one parameter control.
  void AttachParamMenu(QWidget *aControl);
  bool SystemTabShown() const;
  void SetTesmarOptions(bool aOn);
  // A control of the bio groups was changed by the user: its group's state and its highlight.
  void BioControlChanged(QWidget *aControl);
  void PaintChanged(QWidget *aControl, bool aChanged);
  void ClearBioProtection();
  // The save box for a file of "UserGXProtocols" (made first), aName proposed; an existing file
  // only after aReplaceQuestion. False when the user stops.
  bool ChooseProtocolFile(const QString &aCaption, const QString &aName, const QString &aFilter,
                          const QString &aReplaceQuestion, QString &vFile);
  // Writes aText (ANSI code page) over aFile through a rename; a failure is told.
  bool WriteTextReported(const QString &aCaption, const QString &aFile, const QString &aText);
  // The end of a walk over many keys: stopped, which failed (aFailedText takes the count, the
  // total and the IDs), or done.
  // aLeftOut: what the route left out of keys that were written, by key ID; it is added to the message.
  void ReportKeysDone(const QString &aCaption, bool aStopped, const QStringList &aFailed, int aTotal,
                      const QString &aFailedText, const QString &aDoneText,
                      const QMap<int, QStringList> &aLeftOut = {});
  // What the driver's last key writes left out, by key ID (empty for a driver that leaves nothing out).
  QMap<int, QStringList> KeysLeftOut() const;
  // The paragraph that names the keys written without some of their values and what was left
  // out; empty when nothing was.
  static QString LeftOutText(const QMap<int, QStringList> &aLeftOut);
  QString ArchiveFileOf(TDateTime aMonth) const;

  bool FKeyListUpdating = false;
  int iUnknowKeyCount = 0;
  int iCounter1 = 0;
  int lvSortItemIndex = -1;
  int lvReverse = 1;
  std::unique_ptr<TBIOKey> FLinkedKey;
  // A mass edit writes only what the installer changed: the date shown when it began, and
  // whether "Активный" was clicked since.
  QDate FMultiShownExpire;
  bool FMultiActiveClicked = false;

  std::unique_ptr<class TGXGUIControl> FGUI;
  QTabWidget *PagerMain = nullptr;
  QTimer *tmrChangeDoorState = nullptr;
  TLogGridModel *FLogModel = nullptr;
  QTableView *sgLog = nullptr;
  QTreeWidget *lstViewKey = nullptr;
  QListWidget *lbDeviceEvents = nullptr;
  // Keys of the rows the log grid showed.
  std::set<TLogKey> FLogEventKeys;
  // While a log is read, rows gather here and reach the grid in one step.
  bool FLogBatch = false;
  std::vector<int> FDoorCodes;
  std::vector<TLogRow> FLogPending;
  // The bio groups' values as last read from or written to the terminal, by control name.
  QHash<QString, QString> FPendingValues;
  // Key names looked up during one reading (the cache answers each ID once).
  mutable QHash<int, QString> FKeyNames;
};
