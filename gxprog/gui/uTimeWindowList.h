#pragma once
// The time-window list of the current terminal: windows 1 to 50 of the device's window table,
// read from the terminal, the standard set written, windows cleared and one window edited in the
// time-window editor. Every change goes to the terminal at once; the table keeps only what the
// terminal took. Cached keys that used a changed window are moved to its new mask.
//
// Every exchange with the terminal runs on the busy runner's worker under the window's overlay,
// whose Cancel ends it; a write that failed or was cancelled says which windows the terminal took
// (and which one it may have taken), and "завершена" only follows when every write was confirmed.
#include <QDialog>
#include <QList>

#include <functional>

#include "BIOClassesUnt.h"

class QAction;
class QLabel;
class QListWidget;
class QMenu;
class QPushButton;
class QToolButton;
class TBusyRunner;

// The keys of aDevice's cache whose window slots hold aOld hold aNew instead, slot by slot (the
// cache only: the terminal's users refer to window numbers, and a window's mask changed under
// them). The IDs of the keys moved, in the cache's order.
QList<int> MoveKeysToMask(TBIODevice &aDevice, const QString &aOld, const QString &aNew);

// The standard windows written to aDevice (the table as it was when the terminal did not take
// them all), and the terminal's windows read back; each run through aOnDevice (the caller's busy
// runner, under its overlay). The cached keys that used a window whose mask changed follow it.
struct TStandardWindows {
  bool Done = false;       // every window confirmed
  bool Cancelled = false;  // the write was cancelled
  bool Read = false;       // the terminal's windows were read back whole
  QList<int> Changed;      // the windows whose masks changed (known only when read or done)
  // Lines naming the keys that use a changed window, after a blank line; empty when none.
  QString KeysText;
};
using TOnDeviceRun = std::function<bool(const QString &aText, const std::function<void(TBIODevice &)> &aWork)>;
TStandardWindows WriteStandardWindows(TBusyRunner &aRunner, const TOnDeviceRun &aOnDevice, TBIODevice &aDevice);

class TfrmGroups : public QDialog {
  Q_OBJECT
public:
  explicit TfrmGroups(QWidget *aParent = nullptr);

  // The terminal whose windows the list shows, held while the list lives: a list reload or a
  // removal that lets the device go meanwhile frees nothing the list or its worker still uses.
  void SetDevice(TBIODeviceRef aDevice);
  // The held device (one a caller keeps alive may be set here instead).
  TBIODevice *CurrentDevice = nullptr;
  // The runner of the list's exchanges with the terminal (on a worker, under its overlay).
  TBusyRunner &Runner() const { return *FRunner; }
  // The runner the list's exchanges go through: the caller's (the device page's, whose work on the
  // device waits for them), over the list while it is open; nullptr: the list's own. The caller
  // hosts it again when the list has closed.
  void SetRunner(TBusyRunner *aRunner);
  // Set when at least one cached key was moved to another mask; cleared when the list is shown.
  bool ShedulesChanged = false;

  // What the installer does here: "Считать из прибора" chosen in the actions menu, "Закрыть" pressed
  // (a disabled item or button ignores it).
  void ChooseReadFromDevice();
  void PressClose();
  // The lines of the list as shown.
  int LineCount() const;
  QString LineText(int aRow) const;

public slots:
  void ShowShedules();
  // Writes every window to the terminal.
  void btSaveTimesClick();

public:
  // The menus' enabled states and texts, as each menu sets them when it opens.
  void UpdateMenus();
  // True when the whole table was read (not cancelled, nothing failed).
  bool ReadFromDevice();
  void WriteStandard();
  // Edits window n (1..50) in the editor.
  void EditShedule(int n);
  void ClearSelected();
  // Moves every cached key from the old mask to the new one, slot by slot.
  void ReplaceKeysShedule(const QString &aOld, const QString &aNew);

protected:
  void showEvent(QShowEvent *e) override;

private:
  QListWidget *lbShedules = nullptr;
  QToolButton *btnSheduleActions = nullptr;
  QPushButton *btClose = nullptr;
  QLabel *lbDeviceName = nullptr;
  QMenu *pmActions = nullptr;
  QMenu *pmList = nullptr;
  QAction *miLoadTimeFromDevice = nullptr;
  QAction *miWriteStandardTimes = nullptr;
  QAction *miClearShedules = nullptr;
  QAction *miEditTimeWin = nullptr;
  QAction *miEditTimeWin2 = nullptr;
  QAction *miClearShedule = nullptr;

  // Windows the list never changes: window 1 of a terminal (always open) and its reserved deny
  // window (the keys without access).
  bool IsFixedWindow(int n) const;
  bool IsReservedDenyWindow(int n) const;
  // Window n of the table to the terminal on the runner's worker; when it was not confirmed
  // (refused, or cancelled: vCancelled) the table gets back the old line.
  bool WriteWindow(int n, const QString &aOldMask, const QString &aOldName, bool &vCancelled);
  // After a write of window n that was not confirmed: the terminal's windows read back, so that
  // the table shows what it holds. True when the terminal holds aNewMask there after all (the
  // cached keys then follow it, as after a confirmed write).
  bool ReadBackWindow(int n, const QString &aOldMask, const QString &aNewMask);
  // aWork on the runner's worker with the device (an exception of it: false).
  bool OnDevice(const QString &aText, const std::function<void(TBIODevice &)> &aWork);

  TBusyRunner *FOwnRunner = nullptr;
  TBusyRunner *FRunner = nullptr;
  TBIODeviceRef FDevice;
};
