#pragma once
// The device search dialog ("Поиск биометрических контроллеров"): runs the search sweep over the
// broadcast addresses (a setting: [SEARCH] "Addresses" of "GXProg.ini", else made from the
// machine's addresses), lists the terminals found once a second, and connects the selected ones:
// a standalone terminal is added to the standard list through the add-device dialog's silent add,
// a push terminal is pointed at a device server with the push-device dialog.
#include <QDialog>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>

#include "qvkControls.h"
#include "uSearchDevicesSweep.h"

class QLineEdit;
class QMenu;
class QAction;
class QStandardItemModel;
class QTableView;
class TBIODevice;
class TAddNewDevice;
class TAddNewPUSHDevice;
class TPushServerSettingFrm;
class TBusyRunner;

struct TGXProgSearchSettings;

// The search settings of "GXProg.ini": [SEARCH] "Addresses" (addresses separated by "," or ";",
// each "a.b.c.255" or "host:port"), "SearchTimeout" and "ConnectTimeout" (ms).
TSearchSettings SearchSettingsOf(const TGXProgSearchSettings &aSettings);

class TqvkClock;

class TSearchDevices : public QDialog {
  Q_OBJECT
public:
  // aClock: the program's clock, which the busy overlay, the search and the writes to a found
  // terminal read (it outlives the dialog).
  TSearchDevices(TPushServerSettingFrm *aSettings, TAddNewDevice *aAddDevice, TAddNewPUSHDevice *aPushDevice,
                 TqvkClock &aClock, QWidget *aParent = nullptr);
  ~TSearchDevices() override;

  TSearchSettings Settings;
  // The hook of the standard list, its saving, and the busy overlay (aOver: this dialog while it is
  // shown, else null: the main window).
  std::function<bool(std::unique_ptr<TBIODevice> &vDevice)> AddNewDeviceHook;
  std::function<bool()> SaveConfiguration;
  std::function<void(QWidget *aOver, const QString &aText, std::function<void()> aOnCancel)> OnShowBusy;
  std::function<void()> OnHideBusy;

  bool doSearchDevice();
  bool Searching() const { return bool(FSweep); }
  void btnSearchClick();
  void onCancelSearchClick();
  void ShowResults();
  // Connects the selected rows; the number connected (counted only when it was added).
  int btnConnectSelDevicesClick();

  // Rows shown; the text of a cell by its header.
  int FoundCount() const;
  QString Cell(int aRow, const QString &aHeader) const;
  void SelectRows(const QList<int> &aRows);
  // Runs the exchanges of a push row (its settings, its restart) off the window's thread.
  TBusyRunner &Runner() const { return *FRunner; }

  // "Поиск" and "Подключить" open to a press.
  bool CanSearch() const;
  bool CanConnect() const;

protected:
  void showEvent(QShowEvent *aEvent) override;
  void reject() override;

private:
  QTableView *sgFoundDevices = nullptr;
  QStandardItemModel *FModel = nullptr;
  TqvkLabel *lSearchPanelCaption = nullptr;
  QLineEdit *edSearch = nullptr;
  TqvkLabel *lNote = nullptr;
  TqvkButton *btnConnectSelDevices = nullptr;
  TqvkButton *btnClose = nullptr;
  TqvkButton *btnSearch = nullptr;
  QMenu *pmConnectSelDevices = nullptr;
  QAction *miConnectSelDevices = nullptr;

  void onEndSearch(QObject *aSender);
  // A running sweep is cancelled and kept until it has ended.
  void RetireSweep();
  void UpdateConnectButton();
  bool UnconnectedRowsLeft() const;
  bool CanClose();
  QStringList RecordOf(int aRow) const;
  void SetStatus(int aRow, const QString &aStatus);
  void FindText(const QString &aText);
  // Writes the push-device dialog's settings into the terminal at aIP:aPort and restarts it, under
  // the busy overlay; true when every step was confirmed, else vFailure names what the terminal
  // took and what it did not.
  bool PointPushDevice(const QString &aIP, int aPort, QString &vFailure);

  TPushServerSettingFrm *FSettings;
  TAddNewDevice *FAddDevice;
  TAddNewPUSHDevice *FPushDevice;
  TqvkClock &FClock;
  std::shared_ptr<TSearchResults> SearchResults;
  std::unique_ptr<TSearchDevice> FSweep;
  // Sweeps a newer search replaced; freed once they have ended.
  std::vector<std::unique_ptr<TSearchDevice>> FOldSweeps;
  QTimer *FtmrSearchResult = nullptr;
  bool FBusyShown = false;
  TBusyRunner *FRunner = nullptr;
};
