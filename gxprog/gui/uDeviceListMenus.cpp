/*
 * Builds the device menu and the web server menu once, then brings their state up to date before
 * each opening. Commands leave through the public hooks, while sorting and column switches go
 * straight to the panel and server actions to the link. PreparePmDevices must run before the
 * device menu is shown or a delete key is honoured, since enabled states are computed from the
 * selection there and are not tracked in between. The link is asked for at each use and may be
 * null.
 */
#include "uDeviceListMenus.h"

#include <QAction>
#include <QDir>
#include <QStyle>
#include <QTableView>
#include <QToolButton>

#include "DeviceConfUnt.h"
#include "uDeviceListPanel.h"
#include "uPushServerLink.h"
#include "uTrackMenu.h"

namespace {

using namespace DeviceColumns;

// Must differ from the sort tags 1 to 5 and from the default 0, because the notify handler tells
// the items apart by this value alone.
constexpr int KTagKeepOpen = 777;

// The menu owns the action. The object name makes it findable, and the tag is kept as a property
// that the handlers read back.
QAction *Item(QMenu *aMenu, const char *aName, const QString &aText, int aTag = 0) {
  QAction *a = aMenu->addAction(aText);
  a->setObjectName(QLatin1String(aName));
  a->setProperty("Tag", aTag);
  return a;
}

} // namespace

TDeviceListMenus::TDeviceListMenus(QWidget *aWindow, TDeviceListPanel &aPanel,
                                   std::function<TPushServerLink *()> aLink, const QString &aLogFolder)
    : QObject(aWindow), FPanel(aPanel), FLink(std::move(aLink)), FWindow(aWindow), FLogFolder(aLogFolder) {
  BuildDeviceMenu(aWindow);
  BuildWebServerMenu(aWindow);
}

// A hook that nobody has set makes the command a no-op.
void TDeviceListMenus::Run(const std::function<void()> &aCommand) const {
  if (aCommand) aCommand();
}

void TDeviceListMenus::BuildDeviceMenu(QWidget *aWindow) {
  FPmDevices = new TTrackMenu(aWindow);
  FPmDevices->setObjectName(QStringLiteral("pmDevices"));
  FPmDevices->SetTrackMenu(true);
  // The "Вид" switches (Tag 777) keep the menu open.
  FPmDevices->OnTrackMenuNotify = [](QMenu *, QAction *aItem, bool &vCanClose) {
    if (aItem && aItem->property("Tag").toInt() == KTagKeepOpen) vCanClose = false;
  };
  // These actions belong to the window, not to the menu. Menu items and keys both trigger them, so
  // a command has one enabled state and one route to its hook.
  const auto make = [aWindow](const char *aName, const QString &aText) {
    auto *a = new QAction(aText, aWindow);
    a->setObjectName(QLatin1String(aName));
    return a;
  };
  acAddDevice = make("acAddDevice", QStringLiteral("Добавить устройство"));
  acDeleteDevice = make("acDeleteDevice", QStringLiteral("Удалить устройство"));
  acEditParams = make("acEditParams", QStringLiteral("Редактировать параметры"));
  acAllSynchronization = make("acAllSynchronization", QStringLiteral("Синхронизировать все"));
  acEditName = make("acEditName", QStringLiteral("Изменить имя"));
  // Pointers to members, not copies of the hooks: the hooks are still empty while this constructor
  // runs and are assigned later, so they have to be read at the moment of the click.
  const std::pair<QAction *, std::function<void()> TDeviceListMenus::*> commands[] = {
      {acAddDevice, &TDeviceListMenus::OnAdd},           {acDeleteDevice, &TDeviceListMenus::OnDelete},
      {acEditParams, &TDeviceListMenus::OnEditParams},   {acAllSynchronization, &TDeviceListMenus::OnSynchronizeAll},
      {acEditName, &TDeviceListMenus::OnRename}};
  for (const auto &[a, command] : commands) connect(a, &QAction::triggered, this, [this, command] { Run(this->*command); });

  TTrackMenu *m = FPmDevices;
  miRunGXServer = Item(m, "miRunGXServer", QStringLiteral("Подключиться к Web серверу"));
  miRefreshDeviceList = Item(m, "miRefreshDeviceList", QStringLiteral("Обновить список приборов"));
  connect(miRefreshDeviceList, &QAction::triggered, this, [this] {
    if (TPushServerLink *link = FLink()) link->RefreshDeviceList();
  });
  NServer = m->addSeparator();
  miAddDevice = Item(m, "miAddDevice", QStringLiteral("Добавить прибор"));
  // Triggering a disabled action does nothing, so the shared action's state holds for the menu
  // item as well.
  connect(miAddDevice, &QAction::triggered, acAddDevice, &QAction::trigger);
  NAdd = m->addSeparator();
  miDelDevice = Item(m, "miDelDevice", QStringLiteral("Удалить прибор"));
  connect(miDelDevice, &QAction::triggered, acDeleteDevice, &QAction::trigger);
  miChangeName = Item(m, "miChangeName", QStringLiteral("Изменить имя"));
  connect(miChangeName, &QAction::triggered, acEditName, &QAction::trigger);
  miEditConnectSettings = Item(m, "miEditConnectSettings", QStringLiteral("Редактировать параметры"));
  connect(miEditConnectSettings, &QAction::triggered, acEditParams, &QAction::trigger);
  NConnect = m->addSeparator();
  NConnect->setObjectName(QStringLiteral("NConnect"));
  miConnectLan = Item(m, "miConnectLan", QStringLiteral("Подключить"));
  connect(miConnectLan, &QAction::triggered, this, [this] { Run(OnConnect); });
  miDisconnectLan = Item(m, "miDisconnectLan", QStringLiteral("Отключить"));
  connect(miDisconnectLan, &QAction::triggered, this, [this] { Run(OnDisconnect); });
  miReconnect = Item(m, "miReconnect", QStringLiteral("Переподключить"));
  connect(miReconnect, &QAction::triggered, this, [this] { Run(OnReconnect); });
  NArchive = m->addSeparator();
  NArchive->setObjectName(QStringLiteral("NArchive"));
  miArchiveEvents = Item(m, "miArchiveEvents", QStringLiteral("Архив событий"));
  connect(miArchiveEvents, &QAction::triggered, this, [this] { Run(OnArchiveEvents); });
  miAllSynchronization = Item(m, "miAllSynchronization", QStringLiteral("Синхронизировать все"));
  connect(miAllSynchronization, &QAction::triggered, acAllSynchronization, &QAction::trigger);
  NSortField = m->addSeparator();
  NSortField->setObjectName(QStringLiteral("NSortField"));
  // Items appear in the order they are added, so the two submenus have to be built at these points
  // between the separators.
  BuildSortMenu();
  NSort = m->addSeparator();
  BuildViewMenu();
  // A null menu tells BuildServerItems that this is a click and not a preparation.
  connect(miRunGXServer, &QAction::triggered, this, [this] { BuildServerItems(nullptr, miRunGXServer); });
}

// The tags 1 to 5 are the sort codes handed to ToggleSort, so a changed tag changes which sort an
// item selects.
void TDeviceListMenus::BuildSortMenu() {
  TTrackMenu *sort = FPmDevices->AddTrackMenu(QStringLiteral("Сортировка"));
  sort->setObjectName(QStringLiteral("miSortedFieldMenu"));
  miSortedField = sort->menuAction();
  miSortedField->setObjectName(QStringLiteral("miSortedField"));
  miSortByDate = Item(sort, "miSortByDate", QStringLiteral("По дате создания"), 1);
  miSortByDate->setVisible(false);
  miSortByAlpha = Item(sort, "miSortByAlpha", QStringLiteral("По названию"), 2);
  miSortByIP = Item(sort, "miSortByIP", QStringLiteral("По IP адресу"), 3);
  miSortByID = Item(sort, "miSortByID", QStringLiteral("По ID"), 4);
  miSortByType = Item(sort, "miSortByType", QStringLiteral("По типу"), 5);
  for (QAction *a : {miSortByDate, miSortByAlpha, miSortByIP, miSortByID, miSortByType}) {
    a->setCheckable(true);
    // A click also flips the check mark by itself; the mark is set from the panel's real sort
    // field at the next preparation.
    connect(a, &QAction::triggered, this, [this, a] { FPanel.ToggleSort(a->property("Tag").toInt()); });
  }
}

// Each column switch carries its column header in the Hint property, which is the key for showing
// or hiding that column in the active grid.
void TDeviceListMenus::BuildViewMenu() {
  TTrackMenu *view = FPmDevices->AddTrackMenu(QStringLiteral("Вид"));
  view->setObjectName(QStringLiteral("miViewColumnsMenu"));
  miViewColumns = view->menuAction();
  miViewColumns->setObjectName(QStringLiteral("miViewColumns"));
  pmShowAllFields = Item(view, "pmShowAllFields", QStringLiteral("Отображать все поля"), KTagKeepOpen);
  connect(pmShowAllFields, &QAction::triggered, this, [this] { FPanel.ShowAllFields(FPanel.ActiveGrid()); });
  pmShowFieldType = Item(view, "pmShowFieldType", QStringLiteral("Тип"), KTagKeepOpen);
  pmShowFieldIP = Item(view, "pmShowFieldIP", QStringLiteral("IP адрес"), KTagKeepOpen);
  pmShowFieldID = Item(view, "pmShowFieldID", QStringLiteral("ID прибора"), KTagKeepOpen);
  pmShowFieldDevice = Item(view, "pmShowFieldDevice", QStringLiteral("Прибор"), KTagKeepOpen);
  const std::pair<QAction *, QString> fields[] = {
      {pmShowFieldType, Type}, {pmShowFieldIP, IP}, {pmShowFieldID, ID}, {pmShowFieldDevice, Name}};
  for (const auto &f : fields) {
    QAction *a = f.first;
    a->setCheckable(true);
    a->setToolTip(f.second);
    a->setProperty("Hint", f.second);
    connect(a, &QAction::triggered, this, [this, a](bool aChecked) {
      FPanel.setVisibleField(FPanel.ActiveGrid(), a->property("Hint").toString(), aChecked);
      // The menu stays open after this click, so its marks and the state of the show-all item are
      // refreshed at once, with the same origin the menu was opened from.
      PreparePmDevices(FMenuFrom);
    });
  }
  view->addSeparator();
  // Has tag 0 and no handler: it does not ask for the menu to stay open, so clicking it simply
  // closes the menu.
  miCloseMenu = Item(view, "miCloseMenu", QStringLiteral("Закрыть меню"));
}

// Attached to the panel's server button. Its item is refreshed on aboutToShow, because the button
// opens the menu without passing through Popup.
void TDeviceListMenus::BuildWebServerMenu(QWidget *aWindow) {
  FPmWebServer = new QMenu(aWindow);
  FPmWebServer->setObjectName(QStringLiteral("pmWebServer"));
  miRunGXServer2 = Item(FPmWebServer, "miRunGXServer2", QStringLiteral("Подключиться к Web серверу"));
  miSettingsGXServer = Item(FPmWebServer, "miSettingsGXServer", QStringLiteral("Настройка"));
  connect(miRunGXServer2, &QAction::triggered, this, [this] { BuildServerItems(nullptr, miRunGXServer2); });
  connect(miSettingsGXServer, &QAction::triggered, this, [this] { Run(OnServerSettings); });
  connect(FPmWebServer, &QMenu::aboutToShow, this, &TDeviceListMenus::PreparePmWebServer);
  FPanel.PushServersButton()->setMenu(FPmWebServer);
}

// ================================================================================================
// Opening

void TDeviceListMenus::Popup(int aFrom, const QPoint &aAt) {
  PreparePmDevices(aFrom);
  FPmDevices->popup(aAt);
}

// The key may be pressed when the menu has not been opened since the selection changed, so the
// states are recomputed first. The key deletes only in the standard list.
void TDeviceListMenus::DeleteFromKey(bool aStandardList) {
  PreparePmDevices(0);
  if (acDeleteDevice->isEnabled() && aStandardList) acDeleteDevice->trigger();
}

void TDeviceListMenus::AddFromKey() { acAddDevice->trigger(); }

// PrepareCommands must come first, as it decides whether the server item is visible and the next
// step reads that. The origin is remembered for the refresh after a column switch.
void TDeviceListMenus::PreparePmDevices(int aFrom) {
  FMenuFrom = aFrom;
  PrepareCommands(aFrom);
  if (miRunGXServer->isVisible()) BuildServerItems(FPmDevices, miRunGXServer);
  PrepareSortAndColumns();
}

// Sets enabled and visible states from the active list, its selection and the panel's connect
// buttons. An aFrom of 0 gives the full menu, any other value the shorter one of the device
// button.
void TDeviceListMenus::PrepareCommands(int aFrom) {
  QTableView *g = FPanel.ActiveGrid();
  TDeviceGrid *grid = FPanel.GridOf(g);
  const bool standard = FPanel.ActivePanel() == 0;
  const int row = FPanel.CurrentRow(g);
  const QList<int> sel = FPanel.SelectedRows(g);
  const bool canConnect = FPanel.ConnectButton()->isEnabled(), canDisconnect = FPanel.DisconnectButton()->isEnabled();
  // Row 0 is the header, and a row without a device object cannot be deleted. With two rows
  // selected, deletion stays enabled while editing and renaming, which need exactly one row, are
  // disabled.
  acDeleteDevice->setEnabled(row > 0 && !sel.isEmpty() && grid->Object(row));
  acEditParams->setEnabled(acDeleteDevice->isEnabled() && sel.size() == 1);
  acEditName->setEnabled(acDeleteDevice->isEnabled() && sel.size() == 1);
  acAllSynchronization->setEnabled(row > 0);
  // The menu items are actions of their own, so each copies the state of the shared action it
  // triggers.
  miDelDevice->setEnabled(acDeleteDevice->isEnabled());
  miEditConnectSettings->setEnabled(acEditParams->isEnabled());
  miChangeName->setEnabled(acEditName->isEnabled());
  miAllSynchronization->setEnabled(acAllSynchronization->isEnabled());
  // A selection is enough to offer connecting, even when the panel's connect button is disabled.
  miConnectLan->setEnabled(canConnect || !sel.isEmpty());
  miDisconnectLan->setEnabled(canDisconnect);
  miReconnect->setEnabled(miDisconnectLan->isEnabled());
  bool archive = false;
  // The pattern covers the whole file name: ID 12 matches names beginning with "12_" and ending
  // with "_events.log", but not those of ID 112. Without a device in the row the archive stays
  // disabled.
  if (TBIODevice *d = grid->Object(row))
    archive = !QDir(FLogFolder).entryList({QString::number(d->ID()) + QStringLiteral("_*_events.log")}, QDir::Files).isEmpty();
  miArchiveEvents->setEnabled(archive);
  for (QAction *a : {miEditConnectSettings, miDelDevice, miAddDevice, miArchiveEvents, NAdd}) a->setVisible(standard);
  TPushServerLink *link = FLink();
  miRefreshDeviceList->setVisible(!standard);
  // Refreshing needs a server that answers, so a null link or any other state disables the item.
  miRefreshDeviceList->setEnabled(link && link->PushServerState() == TPushServerState::Reachable);
  miRunGXServer->setVisible(!standard);
  NServer->setVisible(true);
  miSortedField->setVisible(true);
  // Either grid's menu offers it (it synchronises the standard list's devices).
  miAllSynchronization->setVisible(true);
  // The actions live on between openings, so this branch shows the connect items again that an
  // opening from the button may have hidden.
  if (aFrom == 0) {
    for (QAction *a : {miConnectLan, miDisconnectLan, miReconnect, miSortedField, miChangeName, NConnect, NArchive, NSortField})
      a->setVisible(true);
  } else {
    // From the "Прибор" button: no server item, no sort, no synchronisation; the connect items as
    // the buttons allow.
    miRunGXServer->setVisible(false);
    miSortedField->setVisible(false);
    NSort->setVisible(false);
    miAllSynchronization->setVisible(false);
    miConnectLan->setVisible(canConnect);
    miDisconnectLan->setVisible(canDisconnect);
    miReconnect->setVisible(canDisconnect);
  }
}

void TDeviceListMenus::PrepareSortAndColumns() {
  QTableView *g = FPanel.ActiveGrid();
  TDeviceGrid *grid = FPanel.GridOf(g);
  const bool standard = FPanel.ActivePanel() == 0;
  const QString sorted = FPanel.SortedField(g);
  // The row count includes the header, so a grid with no devices has one row.
  const bool hasRows = grid->RowCount() > 1;
  const std::pair<QAction *, QString> sorts[] = {{miSortByAlpha, Name}, {miSortByIP, IP}, {miSortByID, ID}, {miSortByType, Type}};
  // At most one field is marked, and its arrow gives the direction: sorted by name descending, the
  // name item is checked with a down arrow and the others lose their icons.
  for (const auto &s : sorts) {
    s.first->setEnabled(hasRows);
    s.first->setChecked(s.second == sorted);
    s.first->setIcon(s.second == sorted ? FWindow->style()->standardIcon(FPanel.SortedDescending(g) ? QStyle::SP_ArrowDown
                                                                                                      : QStyle::SP_ArrowUp)
                                        : QIcon());
  }
  miSortByDate->setEnabled(hasRows);
  miSortByID->setVisible(!standard);
  bool anyHidden = false;
  const std::pair<QAction *, QString> fields[] = {
      {pmShowFieldType, Type}, {pmShowFieldIP, IP}, {pmShowFieldID, ID}, {pmShowFieldDevice, Name}};
  for (const auto &f : fields) {
    // A column that this grid lacks gives a negative index. Its switch is unchecked, but it does
    // not count as hidden, so it cannot enable the show-all item by itself.
    const int col = grid->ColumnByHeader(f.second);
    const bool shown = col >= 0 && !g->isColumnHidden(col);
    f.first->setChecked(shown);
    if (col >= 0 && !shown) anyHidden = true;
  }
  pmShowFieldID->setVisible(!standard);
  pmShowAllFields->setEnabled(anyHidden);
}

void TDeviceListMenus::PreparePmWebServer() { BuildServerItems(FPmWebServer, miRunGXServer2); }

// The server item mirrors the settings' connect button: while connected it disconnects; else with
// one saved server it connects to it, with more (or none) it offers one sub-item per server.
void TDeviceListMenus::BuildServerItems(QMenu *aMenu, QAction *aItem) {
  // Called in two ways: with a menu it prepares the item before opening, and with a null menu it
  // acts on a click. Both ask the link anew, since its state may change between opening and
  // clicking.
  TPushServerLink *link = FLink();
  if (!link) {
    aItem->setEnabled(false);
    return;
  }
  // With several servers and start tag other than 1 a click does nothing here, because the choice
  // is made in the submenu. With one server or none it presses the start button.
  if (!aMenu) {
    // A click on the item itself.
    if (link->StartTag() == 1 || link->ServerList().size() <= 1) link->PressStart();
    return;
  }
  aItem->setText(link->StartCaption());
  aItem->setEnabled(link->StartEnabled());
  const QStringList servers = link->ServerList();
  // An item that has a submenu opens it instead of acting, so the submenu is removed when a plain
  // click should do the work.
  if (link->StartTag() == 1 || servers.size() == 1) {
    aItem->setMenu(nullptr);
    return;
  }
  auto *sub = new QMenu(aMenu);
  for (int i = 0; i < servers.size(); ++i) {
    QAction *s = sub->addAction(servers[i]);
    s->setProperty("Tag", i + 1);
    s->setCheckable(true);
    // Case is ignored, so an address typed in other letters still marks its server as the current
    // one.
    const bool current = servers[i].compare(link->ServerAddress(), Qt::CaseInsensitive) == 0;
    s->setChecked(current);
    if (current) sub->setDefaultAction(s);
    const QString address = servers[i];
    // The address is captured by value, since the list it comes from is gone by the time of the
    // click, and the link is fetched again because it may have become null.
    connect(s, &QAction::triggered, this, [this, address] {
      TPushServerLink *l = FLink();
      if (!l) return;
      // The address has to be set before the start press, so that the press acts on the chosen
      // server.
      l->SetServerAddress(address);
      l->PressStart();
    });
  }
  // The old submenu is taken before setMenu replaces it and is deleted from the event loop, so
  // code still running in one of its handlers does not lose it. An empty server list leaves the
  // item without a submenu.
  QMenu *old = aItem->menu();
  aItem->setMenu(servers.isEmpty() ? nullptr : sub);
  if (old) old->deleteLater();
}
