#pragma once
// One device list of the main window: the grid (a table view on the device grid, rows coloured by
// a style callback) and its incremental search footer ("Поиск" edit and close button). A search
// looks through the visible columns from the row after the current one and goes on from the top
// when it reaches the end.
#include <QIdentityProxyModel>
#include <QStyledItemDelegate>
#include <QWidget>

#include <functional>

class QLineEdit;
class QTableView;
class QToolButton;
class TDeviceGrid;

// Colours of the rows, asked of the main window.
class TDeviceListStyle : public QIdentityProxyModel {
  Q_OBJECT
public:
  using TStyle = std::function<QVariant(int aRow, int aRole)>;
  explicit TDeviceListStyle(QObject *aParent = nullptr) : QIdentityProxyModel(aParent) {}
  QVariant data(const QModelIndex &aIndex, int aRole) const override;
  QVariant headerData(int aSection, Qt::Orientation aOrientation, int aRole) const override;
  // Row numbers as the grid counts them (1 = first data row).
  TStyle Style;
};

// A lost device's row, when selected or focused, is filled light blue with its text in red
// (the style answers Qt::UserRole true for such a row).
class TDeviceListDelegate : public QStyledItemDelegate {
  Q_OBJECT
public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter *aPainter, const QStyleOptionViewItem &aOption, const QModelIndex &aIndex) const override;
};

// The first row, walking from aStart by aStep (+1 or -1) and wrapping round, with aText in one of
// its visible cells; selected and made current. -1 when none.
int FindTableRow(QTableView *aView, const QString &aText, int aStart, int aStep, Qt::CaseSensitivity aCase);

class TDeviceListView : public QWidget {
  Q_OBJECT
public:
  TDeviceListView(const QString &aGridName, TDeviceGrid *aGrid, QWidget *aParent = nullptr);

  QTableView *Grid() const { return FView; }
  TDeviceGrid *Model() const { return FGrid; }
  TDeviceListStyle *Style() const { return FStyle; }
  QWidget *Footer() const { return FFooter; }
  QLineEdit *SearchEdit() const { return FSearch; }
  void ShowFooter(bool aShow);
  // The next row (after the current one, from the top past the end) with aText in a visible cell.
  bool SearchNext(const QString &aText, bool aFromCurrent);

protected:
  bool eventFilter(QObject *aWatched, QEvent *aEvent) override;

private:
  TDeviceGrid *FGrid;
  TDeviceListStyle *FStyle;
  QTableView *FView;
  QWidget *FFooter;
  QLineEdit *FSearch;
  QToolButton *FClose;
  bool FFooterWanted = true;
};
