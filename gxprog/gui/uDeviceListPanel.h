#pragma once
// The list area of the main window ("pnlDevicesMain"): the command buttons ("Прибор", "Поиск",
// "Подключить", "Отключить"), the two device lists in a tool box (the standard list and the web
// list with its "Web cервер" button under it). It owns what the views show: the columns shown and
// their widths, the sort, the selection, the search footers. What a command does with a device is
// the main window's.
#include <QList>
#include <QWidget>

class QTableView;
class QToolBox;
class QToolButton;
class TDeviceGrid;
class TDeviceListView;
struct TGXProgDeviceList;

class TDeviceListPanel : public QWidget {
  Q_OBJECT
public:
  // The grids are the main window's (the device lists' models); the panel shows them.
  TDeviceListPanel(TDeviceGrid *aGrid, TDeviceGrid *aPushGrid, QWidget *aParent = nullptr);

  QTableView *sgDeviceList() const;
  QTableView *sgDeviceListPush() const;
  TDeviceListView *ListStd() const { return FListStd; }
  TDeviceListView *ListPush() const { return FListPush; }
  // 0 the standard panel is open, 1 the push panel.
  int ActivePanel() const;
  void SetActivePanel(int aPanel);
  QTableView *ActiveGrid() const;
  TDeviceGrid *GridOf(QTableView *aView) const;
  TDeviceListView *ListViewOf(QTableView *aView) const;
  bool IsPush(QTableView *aView) const { return aView == sgDeviceListPush(); }

  QToolButton *SettingsButton() const { return FBtSettingsDevice; }
  QToolButton *ConnectButton() const { return FBtConnectLan; }
  QToolButton *DisconnectButton() const { return FBtDisconnectLan; }
  QToolButton *SearchButton() const { return FBtSearchDevices; }
  QToolButton *PushServersButton() const { return FBtSettingPushServers; }

  // --- selection
  // Grid row (1-based, as the grid counts) of the view's current index; 0 when none.
  int CurrentRow(QTableView *aView) const;
  QList<int> SelectedRows(QTableView *aView) const;
  void SelectRow(QTableView *aView, int aRow);
  // Reduces a multi-row selection to the top row; the grid row kept, 0 when none.
  int KeepOneSelectedRow(QTableView *aView);
  // Selects (alone) the first row with aText in the column with that header.
  void SelectRowWith(QTableView *aView, const QString &aHeader, const QString &aText);

  // --- columns
  void InvalidateFields(QTableView *sgList);
  void setVisibleField(QTableView *sgList, const QString &sFieldName, bool bVisible);
  void ShowAllFields(QTableView *sgList);
  // No saved settings: the name column alone.
  void ShowNamesOnly();
  void ReadGridSettings(const TGXProgDeviceList &aList, QTableView *aGrid);
  void WriteGridSettings(TGXProgDeviceList &vList, QTableView *aGrid) const;

  // --- sort
  // Sorts a grid by the column with that header (empty: nothing).
  void SortGrid(QTableView *sgList, const QString &aHeader, bool aDescending);
  // Sorts again by the grid's sort, when it has one.
  void Resort(QTableView *sgList);
  QString SortedField(QTableView *sgList) const;
  bool SortedDescending(QTableView *sgList) const;
  // A sort item (Tag 2 name, 3 address, 4 ID, 5 type) on the open list: ascending, or reversed when
  // it is the current sort.
  void ToggleSort(int aTag);

signals:
  // The open panel changed (0 standard, 1 push).
  void PanelChanged(int aPanel);

private:
  void BuildButtons();
  void BuildLists();
  void OnPanelChanged(int aPanel);
  void OnHeaderClicked(QTableView *aView, int aSection);

  TDeviceGrid *FGrid;
  TDeviceGrid *FPushGrid;
  QToolBox *FInsp = nullptr;
  TDeviceListView *FListStd = nullptr;
  TDeviceListView *FListPush = nullptr;
  QToolButton *FBtSettingsDevice = nullptr;
  QToolButton *FBtConnectLan = nullptr;
  QToolButton *FBtDisconnectLan = nullptr;
  QToolButton *FBtSearchDevices = nullptr;
  QToolButton *FBtSettingPushServers = nullptr;
};

// The column headers of the device lists.
namespace DeviceColumns {
extern const QString Type;
extern const QString IP;
extern const QString ID;
extern const QString Name;
} // namespace DeviceColumns
