#pragma once
// The menus of the main window's lists: the device menu ("pmDevices", the lists' context menu and
// the "Прибор" button's, with its "Сортировка" and "Вид" submenus) and the web server menu
// ("pmWebServer", the "Web cервер" button's). Each item shows whether it can run for the list and
// the row it is opened on; what it runs is the main window's (the commands below). The sort and
// the column switches act on the lists directly.
#include <QObject>
#include <QString>

#include <functional>

class QAction;
class QMenu;
class QPoint;
class QWidget;
class TDeviceListPanel;
class TPushServerLink;
class TTrackMenu;

class TDeviceListMenus : public QObject {
  Q_OBJECT
public:
  // aWindow owns the menus and actions; aLink gives the device-server connection (may be none);
  // aLogFolder is where the archived events of a device lie.
  TDeviceListMenus(QWidget *aWindow, TDeviceListPanel &aPanel, std::function<TPushServerLink *()> aLink,
                   const QString &aLogFolder);

  TTrackMenu *pmDevices() const { return FPmDevices; }
  QMenu *pmWebServer() const { return FPmWebServer; }
  // The device menu prepared as opened from aFrom (0 the grid's context, 1 the "Прибор" button)
  // and shown at aAt (global).
  void Popup(int aFrom, const QPoint &aAt);
  // Shift+Delete on a list: the menu prepared as the list's; on the standard list the delete
  // command, when the menu offers it.
  void DeleteFromKey(bool aStandardList);
  // Insert on a list.
  void AddFromKey();

  // The main window's commands.
  std::function<void()> OnAdd, OnDelete, OnEditParams, OnRename, OnSynchronizeAll, OnConnect, OnDisconnect,
      OnReconnect, OnArchiveEvents, OnServerSettings;

private:
  void BuildDeviceMenu(QWidget *aWindow);
  void BuildSortMenu();
  void BuildViewMenu();
  void BuildWebServerMenu(QWidget *aWindow);
  void Run(const std::function<void()> &aCommand) const;
  // Prepares the device menu as opened from aFrom.
  void PreparePmDevices(int aFrom);
  void PrepareCommands(int aFrom);
  void PrepareSortAndColumns();
  void PreparePmWebServer();
  // The server item mirrors the settings' connect button (see the source).
  void BuildServerItems(QMenu *aMenu, QAction *aItem);

  TDeviceListPanel &FPanel;
  std::function<TPushServerLink *()> FLink;
  QWidget *FWindow;
  QString FLogFolder;
  int FMenuFrom = 0;
  TTrackMenu *FPmDevices = nullptr;
  QMenu *FPmWebServer = nullptr;
  QAction *acAddDevice = nullptr, *acDeleteDevice = nullptr, *acEditParams = nullptr,
          *acAllSynchronization = nullptr, *acEditName = nullptr;
  QAction *miRunGXServer = nullptr, *miRefreshDeviceList = nullptr, *miAddDevice = nullptr,
          *miDelDevice = nullptr, *miChangeName = nullptr, *miEditConnectSettings = nullptr,
          *miConnectLan = nullptr, *miDisconnectLan = nullptr, *miReconnect = nullptr,
          *miArchiveEvents = nullptr, *miAllSynchronization = nullptr, *miSortedField = nullptr,
          *miSortByDate = nullptr, *miSortByAlpha = nullptr, *miSortByIP = nullptr, *miSortByID = nullptr,
          *miSortByType = nullptr, *miViewColumns = nullptr, *pmShowAllFields = nullptr,
          *pmShowFieldType = nullptr, *pmShowFieldIP = nullptr, *pmShowFieldID = nullptr,
          *pmShowFieldDevice = nullptr, *miCloseMenu = nullptr, *NConnect = nullptr, *NArchive = nullptr, *NSortField = nullptr,
          *NSort = nullptr, *NServer = nullptr, *NAdd = nullptr;
  QAction *miRunGXServer2 = nullptr, *miSettingsGXServer = nullptr;
};
