#pragma once
// The logs tab of the device page: the access and operation logs in one grid (read from the
// terminal, searched, saved as CSV, cleared on the terminal) and the monthly event archives of the
// device log (viewed, joined for Polvar, deleted).
#include <QHash>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <vector>

#include "BIOClassesUnt.h"
#include "DeviceFrameUnt_Parts.h"
#include "uLogRows.h"
#include "uDeviceTabHost.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class QTreeWidget;
class TCheckBox;
class TLogArchiveButton;

class TLogsTab : public TDeviceTab {
  Q_OBJECT
public:
  explicit TLogsTab(TDeviceTabHost &aHost, QWidget *aParent = nullptr);

  // A real-time event read with the logs: the events tab shows it (and adds its grid row).
  std::function<void(TBIOEvent *)> OnRealtimeEvent;

  // The tab came to the front: what its buttons may do now.
  void Entered();
  // The grid emptied (and what it showed forgotten, so that it may come again).
  void ClearViews();
  // A connection was made: the grid and the separate access and operation lists are emptied, the
  // access count shows 0.
  void ClearLists();
  // A connection begins: no run of unknown keys carries over.
  void ForgetUnknownKeys() { FUnknownKeyRun = 0; }
  // The archived events of the bound device, as "Архивные события" -> "Считать" shows them.
  void ShowArchiveEvents();
  // An access event (read, archived or live) as a grid row.
  void AccessLogEvent(TBIOEvent *aEvent);
  // An operation event (read) as a grid row; the verification codes of group 128 give none.
  void OperationLogEvent(TBIOEvent *aEvent);
  // A grid row for aEvent, unless the grid shows that event already.
  void AddLogRow(const TBIOEvent *aEvent, const QString &aEventText);
  // The real-time events buffered on the terminal, read into the grid and the events tab.
  void ReadEvents();
  // A door code of an event goes to the device as its "DoorState" option (on the worker).
  void PassDoorState(int aCode);
  // The name of key aKeyID in the bound device's key cache ("?" when none).
  QString KeyNameOf(int aKeyID) const;

protected:
  bool eventFilter(QObject *aWatched, QEvent *aEvent) override;

private:
  enum TLogParts { lpAll, lpAccess, lpOperation, lpEvents };
  void BuildTab();
  QWidget *BuildLogSearchFooter(QWidget *aParent);
  QWidget *BuildLogPanels(QWidget *aParent);

  bool IsNewLogEvent(const TBIOEvent *aEvent) const;
  bool IsNewGeneration() const;
  // Reads the logs into the grid (the number of access records the driver told into
  // *vAccessCount). False when a log was not read to its end: the user is told, and the grid shows
  // only what this reading got.
  bool ReadLogs(TLogParts aParts, int *vAccessCount);
  // The rows gathered meanwhile into the grid, sorted by time and numbered.
  void ShowPending();
  void FlushDoorCodes();
  // The log grid's search footer (Ctrl+F in the grid).
  void ShowLogSearch(bool aShow);
  void btnReadAllLogsClick();
  void btnSaveAllLogsClick();
  void btnClearAllLogsClick();
  void btReadLogClick();
  void btReadOperatesLogClick();
  void SaveLogList(bool aOperations);
  // Writes the log grid as CSV through a temporary file renamed over aFileName.
  bool SaveLogCsv(const QString &aFileName, QString &vError) const;
  // An archived month's file read into the grid.
  void ShowArchiveFile(const QString &aFile);

  TLogGridModel *FLogModel = nullptr;
  TLogArchiveButton *FArchive = nullptr;
  QTableView *sgLog = nullptr;
  QPushButton *btnReadAllLogs = nullptr;
  QPushButton *btnSaveAllLogs = nullptr;
  QPushButton *btnClearAllLogs = nullptr;
  // The separate access and operation panels (kept hidden).
  QLabel *lbAccessLogCount = nullptr;
  QTreeWidget *lvAccessLog = nullptr;
  QTreeWidget *lvOperLog = nullptr;
  TCheckBox *chbAllOper = nullptr;
  // The log grid's search footer.
  QWidget *pnlLogSearch = nullptr;
  QLineEdit *edLogSearch = nullptr;
  // The events the log grid showed.
  TLogDedup FLogEventKeys;
  // While a log is read, rows gather here and reach the grid in one step.
  bool FLogBatch = false;
  std::vector<TLogRow> FLogPending;
  std::vector<int> FDoorCodes;
  // Unknown-key refusals in a row: the fourth on a new-generation terminal is told as a guess.
  int FUnknownKeyRun = 0;
  // Key names looked up during one reading (the cache answers each ID once).
  mutable QHash<int, QString> FKeyNames;
};
