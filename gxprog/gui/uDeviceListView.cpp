/*
 * Shows a device grid in a table view through a style proxy and lets the user search it by typing.
 * The view asks the proxy for data; the proxy asks the Style callback for colours and the
 * lost-device mark and leaves the rest to the grid, while the delegate paints marked rows. Key
 * presses on the view pass through eventFilter, which opens or hides the search footer. Searches
 * end in FindTableRow, which moves the view's selection and current cell.
 */
#include "uDeviceListView.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include "DeviceConfUnt.h"

QVariant TDeviceListStyle::data(const QModelIndex &aIndex, int aRole) const {
  // Only these three roles are offered to the callback, with the row counted from 1 as in the
  // grid. An invalid answer means no opinion, and the grid's own value is used.
  if (Style && aIndex.isValid() &&
      (aRole == Qt::BackgroundRole || aRole == Qt::ForegroundRole || aRole == Qt::UserRole)) {
    const QVariant v = Style(aIndex.row() + 1, aRole);
    if (v.isValid()) return v;
  }
  return QIdentityProxyModel::data(aIndex, aRole);
}

QVariant TDeviceListStyle::headerData(int aSection, Qt::Orientation aOrientation, int aRole) const {
  // Centres the captions here, in the proxy, so the grid need not know how it is displayed.
  if (aRole == Qt::TextAlignmentRole && aOrientation == Qt::Horizontal) return int(Qt::AlignCenter);
  return QIdentityProxyModel::headerData(aSection, aOrientation, aRole);
}

void TDeviceListDelegate::paint(QPainter *aPainter, const QStyleOptionViewItem &aOption,
                                const QModelIndex &aIndex) const {
  const bool marked = aOption.state & (QStyle::State_Selected | QStyle::State_HasFocus);
  // The mark is read through the proxy, so it comes from the Style callback. Rows without it, and
  // marked rows neither selected nor focused, get the standard painting.
  if (!marked || !aIndex.data(Qt::UserRole).toBool()) {
    QStyledItemDelegate::paint(aPainter, aOption, aIndex);
    return;
  }
  // The painter is shared with the other cells, so the pen and font set below must be undone by
  // restore.
  aPainter->save();
  aPainter->fillRect(aOption.rect, QColor(0xB6, 0xCA, 0xEA));
  aPainter->setPen(Qt::red);
  aPainter->setFont(aOption.font);
  const QRect text = aOption.rect.adjusted(3, 3, 0, 0);
  aPainter->drawText(text, Qt::AlignLeft | Qt::AlignTop, aIndex.data().toString());
  aPainter->restore();
}

TDeviceListView::TDeviceListView(const QString &aGridName, TDeviceGrid *aGrid, QWidget *aParent)
    : QWidget(aParent), FGrid(aGrid) {
  auto *lay = new QVBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->setSpacing(2);
  FStyle = new TDeviceListStyle(this);
  // An identity proxy keeps rows and columns in place, which lets callers convert between view and
  // grid rows by adding or taking 1.
  FStyle->setSourceModel(aGrid);
  FView = new QTableView(this);
  FView->setObjectName(aGridName);
  FView->setModel(FStyle);
  FView->setItemDelegate(new TDeviceListDelegate(FView));
  FView->setSelectionBehavior(QAbstractItemView::SelectRows);
  FView->setSelectionMode(QAbstractItemView::ExtendedSelection);
  FView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FView->setWordWrap(false);
  FView->verticalHeader()->hide();
  FView->verticalHeader()->setDefaultSectionSize(20);
  FView->horizontalHeader()->setSectionsMovable(true);
  FView->horizontalHeader()->setSectionsClickable(true);
  FView->horizontalHeader()->setHighlightSections(false);
  FView->setContextMenuPolicy(Qt::CustomContextMenu);
  lay->addWidget(FView, 1);

  FFooter = new QWidget(this);
  FFooter->setObjectName(aGridName + QStringLiteral("Search"));
  auto *f = new QHBoxLayout(FFooter);
  f->setContentsMargins(2, 0, 2, 2);
  f->setSpacing(4);
  f->addWidget(new QLabel(QStringLiteral("Поиск"), FFooter));
  FSearch = new QLineEdit(FFooter);
  FSearch->setObjectName(QStringLiteral("edSearch"));
  f->addWidget(FSearch, 1);
  FClose = new QToolButton(FFooter);
  FClose->setObjectName(QStringLiteral("btCloseSearch"));
  FClose->setText(QStringLiteral("✕"));
  FClose->setToolTip(QStringLiteral("Закрыть"));
  FClose->setAutoRaise(true);
  f->addWidget(FClose);
  lay->addWidget(FFooter);
  FFooter->hide();

  // textEdited fires for the user's typing only, not for setText or clear, so closing the footer
  // starts no search and eventFilter has to call SearchNext itself.
  connect(FSearch, &QLineEdit::textEdited, this, [this](const QString &t) {
    if (!t.isEmpty()) SearchNext(t, true);
  });
  connect(FSearch, &QLineEdit::returnPressed, this, [this] { SearchNext(FSearch->text(), false); });
  connect(FClose, &QToolButton::clicked, this, [this] {
    FSearch->clear();
    FFooter->hide();
  });
  FView->installEventFilter(this);
}

void TDeviceListView::ShowFooter(bool aShow) { FFooter->setVisible(aShow); }

bool TDeviceListView::SearchNext(const QString &aText, bool aFromCurrent) {
  // While typing, the search starts on the current row, so a row that still matches the longer
  // text is kept; Return starts one below it. With view row 4 current that is 4 or 5; with no
  // current row both start at 0.
  const int current = FView->currentIndex().isValid() ? FView->currentIndex().row() : -1;
  return FindTableRow(FView, aText, aFromCurrent ? std::max(current, 0) : current + 1, 1, Qt::CaseInsensitive) >= 0;
}

int FindTableRow(QTableView *aView, const QString &aText, int aStart, int aStep, Qt::CaseSensitivity aCase) {
  QAbstractItemModel *model = aView->model();
  const int rows = model ? model->rowCount() : 0;
  if (rows == 0 || aText.isEmpty()) return -1;
  for (int i = 0; i < rows; ++i) {
    // Adding rows before the second remainder brings negative positions back into range. With 5
    // rows, start -1 and step -1, the first row tried is 4; a start of 5 going down wraps to 0.
    // Each row is tried once, the starting one first.
    const int r = (((aStart + i * aStep) % rows) + rows) % rows;
    for (int c = 0; c < model->columnCount(); ++c) {
      if (aView->isColumnHidden(c)) continue;
      if (model->index(r, c).data().toString().contains(aText, aCase)) {
        // selectRow comes first, then the matching cell is made current, so the next search goes
        // on from this row. When nothing matches, selection and current cell stay unchanged.
        aView->selectRow(r);
        aView->setCurrentIndex(model->index(r, c));
        return r;
      }
    }
  }
  return -1;
}

bool TDeviceListView::eventFilter(QObject *aWatched, QEvent *aEvent) {
  if (aWatched == FView) {
    if (aEvent->type() == QEvent::KeyPress) {
      auto *k = static_cast<QKeyEvent *>(aEvent);
      if (k->key() == Qt::Key_F && (k->modifiers() & Qt::ControlModifier)) {
        FFooter->show();
        FSearch->setFocus();
        return true;
      }
      // Hides the footer while a modifier is held and notes whether it was open, so that the
      // release can bring it back. Returning false lets the view have the key for extending its
      // selection.
      if (k->key() == Qt::Key_Shift || k->key() == Qt::Key_Control) {
        FFooterWanted = FFooter->isVisible();
        FFooter->hide();
        return false;
      }
      // A letter or digit typed into the grid starts a search with it.
      const QString t = k->text();
      // Shift is allowed, so capitals start a search too; Ctrl and Alt combinations are left to
      // the view.
      if (!FFooter->isVisible() && !(k->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) && t.size() == 1 &&
          t[0].isLetterOrNumber()) {
        FFooter->show();
        FSearch->setText(t);
        // Moving the focus sends the following characters to the edit, where each one refines the
        // search through textEdited.
        FSearch->setFocus();
        FSearch->setCursorPosition(1);
        SearchNext(t, true);
        return true;
      }
    } else if (aEvent->type() == QEvent::KeyRelease) {
      auto *k = static_cast<QKeyEvent *>(aEvent);
      if ((k->key() == Qt::Key_Shift || k->key() == Qt::Key_Control) && FFooterWanted) FFooter->show();
    } else if (aEvent->type() == QEvent::FocusOut) {
      if (FFooterWanted) FFooter->show();
    }
  }
  return QWidget::eventFilter(aWatched, aEvent);
}
