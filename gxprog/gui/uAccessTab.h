#pragma once
// The access tab of the device page: the terminal's keys as its key cache holds them - filter,
// search, details, deletion (one, several, all), mass edit of validity and the active flag,
// reading the keys from the terminal, the key editor and the access-configuration file.
#include <QDate>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <vector>

#include "BIOClassesUnt.h"
#include "uDeviceTabHost.h"

class QAction;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QTreeWidgetItem;
class TfmUser;
class TKeyDetails;
class TKeyListView;

class TfmUserFoto;
class TfmUserQR;

class TAccessTab : public TDeviceTab {
  Q_OBJECT
public:
  explicit TAccessTab(TDeviceTabHost &aHost, QWidget *aParent = nullptr);
  ~TAccessTab() override;

  // A device was bound (aAnother: not the one bound before, whose keys the list may still show).
  void DeviceBound(bool aAnother);
  // The list shows nothing (the configuration is not read).
  void ClearList();
  // The list again from the key cache, through the type filter.
  void FillKeyList();
  // The tab came to the front (aEnabled: it may be used): a device whose keys are not known to be
  // synchronized offers the synchronization first.
  void Entered(bool aEnabled);
  // The key editor's save: the key to the terminal, then the row and the cache.
  bool SaveUserKey(TfmUser *aSender);
  // A save the terminal did not confirm: the key is read back and the list follows the terminal.
  // True when the terminal holds the key as saved; otherwise vOutcome says what it holds (or that
  // it did not answer).
  bool SaveNotConfirmed(TBIOKey &aKey, const TBIOKey *aBefore, QString &vOutcome);
  // The QR window of the key editors this tab opens (one for the run: a window still shown when an
  // editor goes stays).
  TfmUserQR *QRWindow();
  // The photo window of the key editors this tab opens (one for the run, kept when an editor goes).
  TfmUserFoto *PhotoWindow();

private:
  void BuildTab();
  void BuildKeyList(QWidget *aParent);
  // The search by ID and by name: each selects the first key it finds.
  QGroupBox *BuildSearch(QWidget *aParent);
  void SearchByID();
  void SearchByName();
  // The search by ID, or else by name, run again where its field is not empty.
  void SearchAgain();
  void BuildDetails(QWidget *aParent);
  void BuildButtons(QWidget *aParent);

  // The time windows (when the table is not at hand) and the keys from the terminal under the
  // busy overlay (aText) with the driver's progress, then the list again. True when the keys were
  // read to the end: not cancelled, the terminal still connected.
  bool ReadAllKeys(const QString &aText);
  void UpdateKeyButtons();
  // The key of row aIndex in the details; a blank key for -1.
  void ShowKeyDetails(int aIndex);
  bool KeyPassesFilter(const TBIOKeyRecPac &aRec) const;
  void ShowKeyCount();
  int SelectedKeyCount() const;
  // The key editor on aKey (a TFormMode); its modal result.
  int RunKeyEditor(int aMode, TBIOKey *aKey);
  // "Добавить" (Tag 0) and its menu items (Tags 1..6 preset the identification type).
  void btAddKeyClick(int aTag);
  void pmAddKeyPopup();
  void btReadKeyListClick();
  void btKeyCashSyncClick();
  // The focused key read again from the terminal.
  void miSyncKeyClick();
  void btDeleteKeyClick();
  void DeleteSelectedKeys();
  void btDeleteAllUsersClick();
  void btChangeKeyClick();
  void btAccessClick();
  void btnSaveMultiEditClick();
  void BeginMultiEdit();
  void EndMultiEdit();
  void ExportAccessConfig();
  void ImportAccessConfig();

  TKeyListView *lstViewKey = nullptr;
  QComboBox *cmbKeyTypeFilter = nullptr;
  QComboBox *cmbGroupFilter = nullptr;
  QLineEdit *edKeyID = nullptr;
  QLineEdit *edKeyName = nullptr;
  QLabel *lbCount = nullptr;
  QToolButton *btAddKey = nullptr;
  // "Добавить"'s menu items, in the order of their identification types.
  std::vector<QAction *> FAddKeyItems;
  QPushButton *btChangeKey = nullptr;
  QPushButton *btDeleteKey = nullptr;
  QPushButton *btDeleteAllUsers = nullptr;
  QPushButton *btReadKeyFull = nullptr;
  QPushButton *btSyncCache = nullptr;
  QPushButton *btExportAccessConfig = nullptr;
  QPushButton *btImportAccessConfig = nullptr;
  QPushButton *btAccess = nullptr;
  TKeyDetails *FDetails = nullptr;
  bool FKeyListUpdating = false;
  // A mass edit writes only what the installer changed: the date shown when it began, and
  // whether "Активный" was clicked since.
  QDate FMultiShownExpire;
  bool FMultiActiveClicked = false;
  QPointer<TfmUserQR> FQRWindow;
  std::unique_ptr<TfmUserFoto> FPhotoWindow;
};
