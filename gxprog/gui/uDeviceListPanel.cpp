/*
 * Lays out the list area and translates between its two table views and the grids behind them. The
 * constructor makes the layout, the buttons and the lists before it connects signals, because the
 * later steps use the layout and widgets made earlier. Methods that work on one list take its view
 * and find the grid through IsPush, so one body serves both lists. Rows passed between methods are
 * grid rows: row 0 is the header and data starts at 1, one more than the view's row. Columns are
 * found by header text, and each view carries its own sort as dynamic properties.
 */
#include "uDeviceListPanel.h"

#include <QGridLayout>
#include <QHeaderView>
#include <QTableView>
#include <QToolBox>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "DeviceConfUnt.h"
#include "uDeviceListView.h"
#include "uGXProgSettings.h"

namespace DeviceColumns {
// These texts are lookup keys as well as captions: ColumnByHeader finds grid columns by them, and
// the list settings find their column entries by them. A changed text must also change in the
// headers the grids are built with, or the column is no longer found.
const QString Type = QStringLiteral("Тип");
const QString IP = QStringLiteral("IP");
const QString ID = QStringLiteral("ID");
const QString Name = QStringLiteral("Прибор");
} // namespace DeviceColumns

namespace {

using namespace DeviceColumns;

// The columns a list has.
QStringList HeadersOf(bool aPush) { return aPush ? QStringList{Name, ID, IP, Type} : QStringList{Name, IP, Type}; }

} // namespace

TDeviceListPanel::TDeviceListPanel(TDeviceGrid *aGrid, TDeviceGrid *aPushGrid, QWidget *aParent)
    : QWidget(aParent), FGrid(aGrid), FPushGrid(aPushGrid) {
  setObjectName(QStringLiteral("pnlDevicesMain"));
  // Narrower, the panel captions of the list area would be cut.
  setMinimumWidth(250);
  auto *left = new QVBoxLayout(this);
  left->setContentsMargins(0, 0, 0, 0);
  left->setSpacing(4);
  BuildButtons();
  BuildLists();
  // Connected after BuildLists, which creates FInsp and adds its pages; QToolBox reports an index
  // change for its first page, and that must not reach OnPanelChanged during construction.
  connect(FInsp, &QToolBox::currentChanged, this, &TDeviceListPanel::OnPanelChanged);
  for (TDeviceListView *v : {FListStd, FListPush}) {
    QTableView *g = v->Grid();
    connect(g->horizontalHeader(), &QHeaderView::sectionClicked, this,
            [this, g](int aSection) { OnHeaderClicked(g, aSection); });
  }
}

void TDeviceListPanel::BuildButtons() {
  auto button = [this](const char *aName, const QString &aText) {
    auto *b = new QToolButton(this);
    b->setObjectName(QLatin1String(aName));
    b->setText(aText);
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    b->setMinimumHeight(26);
    return b;
  };
  auto *buttons = new QGridLayout;
  buttons->setSpacing(3);
  FBtSettingsDevice = button("btSettingsDevice", QStringLiteral("  Прибор"));
  FBtSettingsDevice->setToolButtonStyle(Qt::ToolButtonTextOnly);
  FBtSettingsDevice->setText(QStringLiteral("  Прибор ▾"));
  FBtConnectLan = button("btConnectLan", QStringLiteral("  Подключить"));
  FBtDisconnectLan = button("btDisconnectLan", QStringLiteral("  Отключить"));
  FBtSearchDevices = button("btSearchDevices", QStringLiteral("  Поиск "));
  // Both start disabled and nothing in the panel enables them; ConnectButton and DisconnectButton
  // give access for that.
  FBtConnectLan->setEnabled(false);
  FBtDisconnectLan->setEnabled(false);
  buttons->addWidget(FBtSettingsDevice, 0, 0);
  buttons->addWidget(FBtSearchDevices, 0, 1);
  buttons->addWidget(FBtConnectLan, 1, 0);
  buttons->addWidget(FBtDisconnectLan, 1, 1);
  // The cast relies on the constructor having installed a QVBoxLayout before this call. The
  // buttons are added first, so they stand above the tool box.
  static_cast<QVBoxLayout *>(layout())->addLayout(buttons);
}

void TDeviceListPanel::BuildLists() {
  FInsp = new QToolBox(this);
  FInsp->setObjectName(QStringLiteral("inspDeviceList"));
  // The panel captions fit the list area at its default width.
  FInsp->setStyleSheet(QStringLiteral("QToolBox::tab { background: palette(button); border: 1px solid palette(mid); border-radius: 2px; padding-left: 4px; }"));
  FListStd = new TDeviceListView(QStringLiteral("sgDeviceList"), FGrid, FInsp);
  auto *pushPage = new QWidget(FInsp);
  auto *pushLay = new QVBoxLayout(pushPage);
  pushLay->setContentsMargins(0, 0, 0, 0);
  pushLay->setSpacing(3);
  FListPush = new TDeviceListView(QStringLiteral("sgDeviceListPush"), FPushGrid, pushPage);
  pushLay->addWidget(FListPush, 1);
  FBtSettingPushServers = new QToolButton(pushPage);
  FBtSettingPushServers->setObjectName(QStringLiteral("btSettingPushServers"));
  FBtSettingPushServers->setText(QStringLiteral("  Web cервер "));
  FBtSettingPushServers->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  FBtSettingPushServers->setMinimumHeight(26);
  FBtSettingPushServers->setPopupMode(QToolButton::InstantPopup);
  pushLay->addWidget(FBtSettingPushServers);
  // The order of the two pages fixes the panel numbers: 0 is the standard list, 1 the web list.
  // ActiveGrid and OnPanelChanged test for 1.
  FInsp->addItem(FListStd, QStringLiteral("Стандартное подключение"));
  FInsp->addItem(pushPage, QStringLiteral("Подключение через Web"));
  static_cast<QVBoxLayout *>(layout())->addWidget(FInsp, 1);
}

// ================================================================================================
// Panels and views

QTableView *TDeviceListPanel::sgDeviceList() const { return FListStd->Grid(); }
QTableView *TDeviceListPanel::sgDeviceListPush() const { return FListPush->Grid(); }

int TDeviceListPanel::ActivePanel() const { return FInsp->currentIndex(); }
void TDeviceListPanel::SetActivePanel(int aPanel) { FInsp->setCurrentIndex(aPanel); }

// An index other than 1 gives the standard list, so the result is never null, even when the tool
// box has no current page.
QTableView *TDeviceListPanel::ActiveGrid() const { return ActivePanel() == 1 ? sgDeviceListPush() : sgDeviceList(); }

// A view that is not the web list's counts as the standard one, so pass only the panel's own two
// views.
TDeviceGrid *TDeviceListPanel::GridOf(QTableView *aView) const { return IsPush(aView) ? FPushGrid : FGrid; }

TDeviceListView *TDeviceListPanel::ListViewOf(QTableView *aView) const { return IsPush(aView) ? FListPush : FListStd; }

// Directly connected receivers of PanelChanged run before the footers are switched and the columns
// refitted. The closed list's footer is hidden and the opened list's shown.
void TDeviceListPanel::OnPanelChanged(int aPanel) {
  emit PanelChanged(aPanel);
  ListViewOf(aPanel == 1 ? sgDeviceList() : sgDeviceListPush())->ShowFooter(false);
  ListViewOf(aPanel == 1 ? sgDeviceListPush() : sgDeviceList())->ShowFooter(true);
  InvalidateFields(ActiveGrid());
}

// ================================================================================================
// Selection

int TDeviceListPanel::CurrentRow(QTableView *aView) const {
  // The style proxy keeps the grid's row order, so adding 1 for the header is the whole
  // conversion: view row 0 is grid row 1.
  const QModelIndex i = aView->currentIndex();
  return i.isValid() ? i.row() + 1 : 0;
}

QList<int> TDeviceListPanel::SelectedRows(QTableView *aView) const {
  // Qt does not promise the selected rows in row order; KeepOneSelectedRow needs them sorted, as
  // it takes the first for the topmost.
  QList<int> rows;
  for (const QModelIndex &i : aView->selectionModel()->selectedRows()) rows << i.row() + 1;
  std::sort(rows.begin(), rows.end());
  return rows;
}

void TDeviceListPanel::SelectRow(QTableView *aView, int aRow) {
  // RowCount includes the header, so with a count of 4 the rows 1 to 3 are accepted; 0, as
  // CurrentRow returns for none, is ignored.
  if (aRow < 1 || aRow >= GridOf(aView)->RowCount()) return;
  aView->selectRow(aRow - 1);
  aView->setCurrentIndex(aView->model()->index(aRow - 1, 0));
}

int TDeviceListPanel::KeepOneSelectedRow(QTableView *aView) {
  const QList<int> rows = SelectedRows(aView);
  // With rows 2, 3 and 5 selected, the selection is cleared, row 2 is selected again and 2 is
  // returned. A single selected row is returned without touching the selection.
  if (rows.size() > 1) {
    aView->clearSelection();
    SelectRow(aView, rows.first());
    return rows.first();
  }
  if (rows.isEmpty()) return 0;
  return rows.first();
}

void TDeviceListPanel::SelectRowWith(QTableView *aView, const QString &aHeader, const QString &aText) {
  TDeviceGrid *grid = GridOf(aView);
  const int col = grid->ColumnByHeader(aHeader);
  // The whole cell text must match, case included. Without a match the present selection stays as
  // it is.
  for (int r = 1; r < grid->RowCount(); ++r)
    if (grid->Cell(col, r) == aText) {
      aView->clearSelection();
      SelectRow(aView, r);
      return;
    }
}

// ================================================================================================
// Columns

void TDeviceListPanel::InvalidateFields(QTableView *sgList) {
  // Must run after each change of column visibility. A single visible column is stretched over the
  // full width; with more, all go back to widths the user can drag, since a stretched section
  // cannot be resized by hand.
  const int count = GridOf(sgList)->ColCount();
  int visible = 0, last = -1;
  for (int c = 0; c < count; ++c)
    if (!sgList->isColumnHidden(c)) {
      ++visible;
      last = c;
    }
  QHeaderView *h = sgList->horizontalHeader();
  if (visible == 1) {
    for (int c = 0; c < count; ++c) h->setSectionResizeMode(c, c == last ? QHeaderView::Stretch : QHeaderView::Interactive);
  } else {
    for (int c = 0; c < count; ++c) h->setSectionResizeMode(c, QHeaderView::Interactive);
    h->setStretchLastSection(false);
  }
}

void TDeviceListPanel::setVisibleField(QTableView *sgList, const QString &sFieldName, bool bVisible) {
  const int col = GridOf(sgList)->ColumnByHeader(sFieldName);
  if (col < 0) return;
  sgList->setColumnHidden(col, !bVisible);
  // Qt reports width 0 for a hidden column, and WriteGridSettings stores what it reports. After a
  // reload such a column would come back too thin to see or grab, so it gets 64 pixels.
  if (bVisible && sgList->columnWidth(col) < 10) sgList->setColumnWidth(col, 64);
  InvalidateFields(sgList);
}

void TDeviceListPanel::ShowAllFields(QTableView *sgList) {
  for (int c = 0; c < GridOf(sgList)->ColCount(); ++c) sgList->setColumnHidden(c, false);
  InvalidateFields(sgList);
}

void TDeviceListPanel::ShowNamesOnly() {
  for (QTableView *g : {sgDeviceList(), sgDeviceListPush()}) {
    for (int c = 0; c < GridOf(g)->ColCount(); ++c)
      g->setColumnHidden(c, GridOf(g)->headerData(c, Qt::Horizontal).toString() != Name);
    InvalidateFields(g);
  }
}

void TDeviceListPanel::ReadGridSettings(const TGXProgDeviceList &aList, QTableView *aGrid) {
  TDeviceGrid *grid = GridOf(aGrid);
  for (const QString &header : HeadersOf(IsPush(aGrid))) {
    const int col = grid->ColumnByHeader(header);
    const TGXProgColumn &c = aList.Column(header);
    aGrid->setColumnWidth(col, c.Width);
    // Visible may be unset; then only the name column is shown. A stored value wins, even one that
    // hides the name.
    aGrid->setColumnHidden(col, !c.Visible.value_or(header == Name));
  }
  InvalidateFields(aGrid);
}

void TDeviceListPanel::WriteGridSettings(TGXProgDeviceList &vList, QTableView *aGrid) const {
  TDeviceGrid *grid = GridOf(aGrid);
  QStringList order;
  QHeaderView *h = aGrid->horizontalHeader();
  // Walks the visual positions, so columns dragged by the user are written as they stand on
  // screen, hidden ones included. A standard list with the address dragged to the front gives
  // "IP$Прибор$Тип".
  for (int v = 0; v < h->count(); ++v) order << grid->headerData(h->logicalIndex(v), Qt::Horizontal).toString();
  vList.Order = order.join(QLatin1Char('$'));
  for (const QString &header : HeadersOf(IsPush(aGrid))) {
    const int col = grid->ColumnByHeader(header);
    TGXProgColumn &c = vList.Column(header);
    c.Width = aGrid->columnWidth(col);
    c.Visible = !aGrid->isColumnHidden(col);
  }
  vList.SortedField = SortedField(aGrid);
  vList.SortedDescending = SortedDescending(aGrid);
}

// ================================================================================================
// Sort

void TDeviceListPanel::SortGrid(QTableView *sgList, const QString &aHeader, bool aDescending) {
  TDeviceGrid *grid = GridOf(sgList);
  const int col = grid->ColumnByHeader(aHeader);
  if (col < 0) return;
  // The device is remembered, not its row number, because sorting moves the rows.
  TBIODevice *selected = grid->Object(CurrentRow(sgList));
  grid->SortRows(col, aDescending);
  // Kept on the view so that each list has its own sort; SortedField, Resort and WriteGridSettings
  // read it back from there.
  sgList->setProperty("SortedField", aHeader);
  sgList->setProperty("SortedDescending", aDescending);
  sgList->horizontalHeader()->setSortIndicatorShown(true);
  sgList->horizontalHeader()->setSortIndicator(col, aDescending ? Qt::DescendingOrder : Qt::AscendingOrder);
  // Selects the remembered device at its new row. Skipped when no device was current.
  for (int r = 1; selected && r < grid->RowCount(); ++r)
    if (grid->Object(r) == selected) SelectRow(sgList, r);
}

void TDeviceListPanel::Resort(QTableView *sgList) {
  // A view that was never sorted has no such property, which reads as an empty string, and its
  // rows keep their order.
  if (!SortedField(sgList).isEmpty()) SortGrid(sgList, SortedField(sgList), SortedDescending(sgList));
}

QString TDeviceListPanel::SortedField(QTableView *sgList) const { return sgList->property("SortedField").toString(); }

bool TDeviceListPanel::SortedDescending(QTableView *sgList) const {
  return sgList->property("SortedDescending").toBool();
}

void TDeviceListPanel::ToggleSort(int aTag) {
  // Indexed by the menu tag; the two empty entries only pad it, as the next line refuses tags
  // below 2 and above 5. Tag 4 does nothing on a list without an ID column, because SortGrid
  // leaves when the header is not found.
  static const QString headers[] = {QString(), QString(), Name, IP, ID, Type};
  if (aTag < 2 || aTag > 5) return;
  QTableView *g = ActiveGrid();
  const QString h = headers[aTag];
  // Choosing the address three times running sorts ascending, descending, then ascending again; a
  // different field starts ascending.
  SortGrid(g, h, SortedField(g) == h ? !SortedDescending(g) : false);
}

void TDeviceListPanel::OnHeaderClicked(QTableView *aView, int aSection) {
  // The clicked section is a logical index, so the right header is found even after columns have
  // been dragged to other places.
  const QString header = GridOf(aView)->headerData(aSection, Qt::Horizontal).toString();
  const bool desc = SortedField(aView) == header ? !SortedDescending(aView) : false;
  SortGrid(aView, header, desc);
}
