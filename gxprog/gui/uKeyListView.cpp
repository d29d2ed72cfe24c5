/*
 * Shows keys as rows that can be sorted, searched and selected, with a context menu. KeyRow builds
 * a row from a key record and stores the ID in it; KeyIdOf reads that ID back for the selection
 * methods. A header click runs SortBy, which keeps column and direction in lvSortItemIndex and
 * lvReverse, and Resort and SetTable use them again later. The menu's delete and read items only
 * call the owner's callbacks.
 */
#include "uKeyListView.h"

#include <QHeaderView>
#include <QMenu>
#include <QStyledItemDelegate>

#include "DeviceFrameUnt_Parts.h"
#include "bwTypes.h"

namespace {

constexpr int cIdRole = Qt::UserRole + 1;

// Rows compare their column texts without regard to case.
class TKeyItem : public QTreeWidgetItem {
public:
  using QTreeWidgetItem::QTreeWidgetItem;
  // Column 0 is compared as text too, and the zero padding from KeyRow is what puts "0009 ..."
  // before "0010 ...".
  bool operator<(const QTreeWidgetItem &aOther) const override {
    const int c = treeWidget() ? treeWidget()->sortColumn() : 0;
    return QString::compare(text(c), aOther.text(c), Qt::CaseInsensitive) < 0;
  }
};

// A selected row is filled sky blue and keeps its type's text colour.
class TKeyRowDelegate : public QStyledItemDelegate {
public:
  using QStyledItemDelegate::QStyledItemDelegate;

protected:
  void initStyleOption(QStyleOptionViewItem *aOption, const QModelIndex &aIndex) const override {
    QStyledItemDelegate::initStyleOption(aOption, aIndex);
    // The row's own foreground becomes the highlighted text colour, since a selected row is
    // otherwise drawn in the palette's colour and loses its type's colour.
    const QColor text = aIndex.data(Qt::ForegroundRole).value<QBrush>().color();
    // Both groups are set so that a selected row looks the same when the window loses focus.
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive}) {
      aOption->palette.setColor(g, QPalette::Highlight, QColor(0xA6, 0xCA, 0xF0));
      aOption->palette.setColor(g, QPalette::HighlightedText, text);
    }
  }
};

// The text colour of a key by its identification type, the first match of the terminal's types.
QColor KeyColour(quint8 aCombination, const TIdentTypes &aTypes) {
  const std::pair<int, QColor> colours[] = {{129, QColor(0x00, 0x80, 0x80)}, {132, Qt::black},
                                            {131, QColor(0x80, 0x00, 0x00)}, {143, QColor(0x80, 0x80, 0x00)},
                                            {153, QColor(0x00, 0x80, 0x00)}, {158, QColor(0x80, 0x00, 0x80)}};
  // The codes in the table look up the terminal's types; the key is matched by the type's
  // GeneralID, not by the code. A code the terminal lacks is skipped, and a key that matches none
  // is blue.
  for (const auto &[code, colour] : colours)
    if (const TIdentObject *type = aTypes.GetItem(quint8(code)); type && type->GeneralID == aCombination) return colour;
  return Qt::blue;
}

} // namespace

TKeyListView::TKeyListView(QWidget *aParent) : QTreeWidget(aParent) {
  setObjectName(QStringLiteral("lstViewKey"));
  setColumnCount(3);
  setHeaderLabels({QString::fromUtf8("Имя"), QString::fromUtf8("Тип"), QString::fromUtf8("Активный")});
  setRootIsDecorated(false);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setUniformRowHeights(true);
  setItemDelegate(new TKeyRowDelegate(this));
  setColumnWidth(0, 180);
  setColumnWidth(1, 125);
  setColumnWidth(2, 75);
  // The name column takes what the two fixed columns leave, so "Активный" stays under its header.
  header()->setStretchLastSection(false);
  header()->setSectionResizeMode(0, QHeaderView::Stretch);
  headerItem()->setTextAlignment(2, Qt::AlignCenter);
  header()->setSortIndicatorShown(true);
  header()->setSectionsClickable(true);
  // Qt's own sorting is not switched on, so a row added later keeps its place until SortBy,
  // SortDefault or Resort runs.
  connect(header(), &QHeaderView::sectionClicked, this, &TKeyListView::SortBy);
  BuildMenu();
}

void TKeyListView::BuildMenu() {
  pmViewKey = devframe::Named<QMenu>(this, "pmViewKey");
  const auto item = [this](const char *aName, const char *aCaption) {
    QAction *a = pmViewKey->addAction(QString::fromUtf8(aCaption));
    a->setObjectName(QString::fromLatin1(aName));
    return a;
  };
  miList = item("miList", "Список");
  miTable = item("miTable", "Таблица");
  connect(miList, &QAction::triggered, this, [this] { SetTable(false); });
  connect(miTable, &QAction::triggered, this, [this] { SetTable(true); });
  pmViewKey->addSeparator();
  miDeleteKey = item("miDeleteKey", "Удалить ключ");
  connect(miDeleteKey, &QAction::triggered, this, [this] {
    if (OnDeleteKey) OnDeleteKey();
  });
  miSyncKey = item("miSyncKey", "Считать ключ с прибора");
  connect(miSyncKey, &QAction::triggered, this, [this] {
    if (OnSyncKey) OnSyncKey();
  });
  connect(pmViewKey, &QMenu::aboutToShow, this, &TKeyListView::pmViewKeyPopup);
  setContextMenuPolicy(Qt::CustomContextMenu);
  connect(this, &QWidget::customContextMenuRequested, this,
          [this](const QPoint &aAt) { pmViewKey->popup(viewport()->mapToGlobal(aAt)); });
}

void TKeyListView::pmViewKeyPopup() {
  miList->setEnabled(IsTable());
  miTable->setEnabled(!IsTable());
  miSyncKey->setEnabled(HasFocusedSelection());
  // Without a DeleteEnabled callback the item stays disabled.
  miDeleteKey->setEnabled(DeleteEnabled && DeleteEnabled());
}

void TKeyListView::SetTable(bool aTable) {
  // The header's hidden state is the only record of the view style: IsTable reads it back.
  header()->setHidden(!aTable);
  setColumnHidden(1, !aTable);
  setColumnHidden(2, !aTable);
  // Back in the table, the header marks the sort column again.
  if (aTable && lvSortItemIndex >= 0)
    header()->setSortIndicator(lvSortItemIndex, lvReverse > 0 ? Qt::AscendingOrder : Qt::DescendingOrder);
}

QTreeWidgetItem *TKeyListView::KeyRow(const TBIOKeyRecPac &aRec, const TBIODevice &aDevice) {
  // The row is created without a parent, so the caller owns it until it is added to a tree.
  auto *item = new TKeyItem;
  // ID 12 named "Guard" gives "0012 Guard"; SelectKeyByName relies on the space after the ID.
  item->setText(0, ZeroPad(aRec.ID, 4) + QLatin1Char(' ') + aRec.Name.Text());
  const TIdentObject *type = aDevice.IdentType()->GetItem(aRec.AccessCombination);
  item->setText(1, type ? type->Description : QString::fromUtf8("Неизвестно"));
  item->setText(2, QString::fromUtf8(aRec.Enabled == 1 ? "Да" : "Нет"));
  item->setTextAlignment(2, Qt::AlignCenter);
  item->setData(0, cIdRole, aRec.ID);
  const QColor colour = KeyColour(aRec.AccessCombination, *aDevice.IdentType());
  for (int c = 0; c < 3; ++c) item->setForeground(c, colour);
  return item;
}

// Returns 0 for a null row and for a row that carries no ID.
int TKeyListView::KeyIdOf(const QTreeWidgetItem *aRow) { return aRow ? aRow->data(0, cIdRole).toInt() : 0; }

void TKeyListView::SortBy(int aColumn) {
  // The index starts at -1, so a first click on column 1 sorts ascending; a second one turns
  // lvReverse to -1 and sorts descending.
  if (aColumn == lvSortItemIndex)
    lvReverse = -lvReverse;
  else {
    lvSortItemIndex = aColumn;
    lvReverse = 1;
  }
  sortItems(aColumn, lvReverse > 0 ? Qt::AscendingOrder : Qt::DescendingOrder);
}

void TKeyListView::SortDefault() {
  lvSortItemIndex = 0;
  lvReverse = 1;
  sortItems(0, Qt::AscendingOrder);
}

void TKeyListView::Resort() {
  // Before the first sort the index is -1 and column 0 is used without being stored, so the next
  // click on that column still sorts ascending.
  sortItems(std::max(0, lvSortItemIndex), lvReverse > 0 ? Qt::AscendingOrder : Qt::DescendingOrder);
}

void TKeyListView::SelectKeyByID(int aID) {
  clearSelection();
  for (int i = 0; i < topLevelItemCount(); ++i) {
    QTreeWidgetItem *it = topLevelItem(i);
    if (KeyIdOf(it) != aID) continue;
    setCurrentItem(it);
    it->setSelected(true);
    // Done last, because setCurrentItem may scroll as well. Row 0 has no row before it and goes on
    // top itself.
    scrollToItem(i > 0 ? topLevelItem(i - 1) : it, QAbstractItemView::PositionAtTop);
    return;
  }
}

void TKeyListView::SelectKeyByName(const QString &aTyped) {
  clearSelection();
  const QString typed = aTyped.toLower();
  if (typed.isEmpty()) return;
  for (int i = 0; i < topLevelItemCount(); ++i) {
    QTreeWidgetItem *it = topLevelItem(i);
    // Section 1 onward is all the text after the first space, so "0012 Main gate" is searched as
    // "main gate".
    if (it->text(0).section(QLatin1Char(' '), 1).toLower().startsWith(typed)) {
      SelectKeyByID(KeyIdOf(it));
      return;
    }
  }
}

QList<QTreeWidgetItem *> TKeyListView::SelectedRows(bool aLastFirst) const {
  QList<QTreeWidgetItem *> rows;
  // Walks the rows themselves, as selectedItems() does not promise list order.
  for (int i = 0; i < topLevelItemCount(); ++i)
    if (topLevelItem(i)->isSelected()) rows << topLevelItem(i);
  if (aLastFirst) std::reverse(rows.begin(), rows.end());
  return rows;
}

// Clearing the selection leaves the current item set, so neither test can replace the other.
bool TKeyListView::HasFocusedSelection() const { return currentItem() != nullptr && !selectedItems().isEmpty(); }
