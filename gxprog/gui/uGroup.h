#pragma once
// The time-window list of the current terminal: windows 1 to 50 of the device's window table,
// read from the terminal, the standard set written, windows cleared and one window edited in the
// time-window editor. Every change goes to the terminal at once; the table keeps only what the
// terminal took. Cached keys that used a changed window are moved to its new mask.
#include <QDialog>

class QAction;
class QLabel;
class QListWidget;
class QMenu;
class QPushButton;
class QToolButton;
class TBIODevice;
class TBusyRunner;

class TfrmGroups : public QDialog {
  Q_OBJECT
public:
  explicit TfrmGroups(QWidget *aParent = nullptr);

  TBIODevice *CurrentDevice = nullptr;
  // The runner of the list's reads from the terminal (on a worker, under its overlay).
  TBusyRunner &Runner() const { return *FRunner; }
  // Set when at least one cached key was moved to another mask; cleared when the list is shown.
  bool ShedulesChanged = false;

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

public slots:
  void ShowShedules();
  // Writes every window to the terminal.
  void btSaveTimesClick();

public:
  // The menus' enabled states and texts, as each menu sets them when it opens.
  void UpdateMenus();
  void ReadFromDevice();
  void WriteStandard();
  // Edits window n (1..50) in the editor.
  void EditShedule(int n);
  void ClearSelected();
  // Moves every cached key from the old mask to the new one, slot by slot.
  void ReplaceKeysShedule(const QString &aOld, const QString &aNew);

protected:
  void showEvent(QShowEvent *e) override;

private:
  // Windows the list never changes: window 1 of a terminal (always open) and its reserved deny
  // window (the keys without access).
  bool IsFixedWindow(int n) const;
  bool IsReservedDenyWindow(int n) const;
  // Window n to the terminal; when the terminal refuses it, the table gets back the old line and
  // the user is told.
  bool WriteWindow(int n, const QString &aOldMask, const QString &aOldName);

  TBusyRunner *FRunner = nullptr;
};
