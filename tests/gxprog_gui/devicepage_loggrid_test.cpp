// The log grid against the emulated terminal: what its model tells the grid when the search's
// highlight changes, so that the rows on show are painted anew.
#include "devicepage_fixture.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTableView>

#include "zkwire.h"

using namespace pagetest;

namespace {

class LogGrid : public DevicePage {};

} // namespace

// Turning the highlight on, changing its text and turning it off each tell the grid that every
// row's colour may have changed (the grid repaints the rows it shows); an unchanged highlight
// tells nothing.
TEST_F(LogGrid, AChangedHighlightRepaintsEveryRow) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
  Records({0, 10, 20});
  ASSERT_TRUE(BindAndConnect());
  Click("btnReadAllLogs");
  ShowTab("tsLogsMain");
  auto *grid = C<QTableView>("sgLog");
  QAbstractItemModel *model = grid->model();
  ASSERT_EQ(model->rowCount(), 3);
  // The search footer, as Ctrl+F opens it.
  gxgui::Key(grid, Qt::Key_F, Qt::ControlModifier, QStringLiteral("f"));
  ASSERT_FALSE(C<QWidget>("pnlLogSearch")->isHidden());
  C<QLineEdit>("edLogSearch")->setText(QStringLiteral("10:00:1"));
  QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
  const auto toldEveryRow = [&] {
    if (changed.size() != 1) return false;
    const QList<QVariant> args = changed.takeFirst();
    const QModelIndex from = args[0].toModelIndex(), to = args[1].toModelIndex();
    return from.row() == 0 && to.row() == model->rowCount() - 1 && from.column() == 0 &&
           to.column() == model->columnCount() - 1 && args[2].value<QList<int>>().contains(Qt::BackgroundRole);
  };
  C<QCheckBox>("chbLogSearchHighlight")->setChecked(true);
  EXPECT_TRUE(toldEveryRow());
  EXPECT_TRUE(model->index(1, 1).data(Qt::BackgroundRole).isValid());
  C<QLineEdit>("edLogSearch")->setText(QStringLiteral("10:00:2"));
  EXPECT_TRUE(toldEveryRow());
  EXPECT_TRUE(model->index(2, 1).data(Qt::BackgroundRole).isValid());
  EXPECT_FALSE(model->index(1, 1).data(Qt::BackgroundRole).isValid());
  // The same text again.
  C<QLineEdit>("edLogSearch")->setText(QStringLiteral("10:00:2"));
  EXPECT_TRUE(changed.isEmpty());
  Screenshot(Page.get(), QStringLiteral("devicepage_log_highlight.png"));
  C<QCheckBox>("chbLogSearchHighlight")->setChecked(false);
  EXPECT_TRUE(toldEveryRow());
  EXPECT_FALSE(model->index(2, 1).data(Qt::BackgroundRole).isValid());
}

// A click on a column's header sorts the grid by it: the number, the time, the event and the key's
// name (letters without regard to case), either way; rows alike keep their order, and each row keeps
// its number. Sorted by time again, the rows are numbered anew in that order.
TEST_F(LogGrid, TheGridSortsByTheColumnClicked) {
  TLogGridModel m;
  const auto row = [](int aSec, const char *aEvent, const char *aKey) {
    TLogRow r;
    r.Time = EncodeDateTime(2024, 7, 28, 10, 0, aSec, 0);
    r.Event = QString::fromUtf8(aEvent);
    r.KeyName = QString::fromUtf8(aKey);
    return r;
  };
  std::vector<TLogRow> rows;
  rows.push_back(row(20, "Выход", "петров"));
  rows.push_back(row(0, "вход", "Иванов"));
  rows.push_back(row(10, "вход", "Сидоров"));
  m.Append(std::move(rows));
  const auto numbers = [&m] {
    QList<int> n;
    for (int i = 0; i < m.rowCount(); ++i) n << m.index(i, 0).data().toInt();
    return n;
  };
  ASSERT_EQ(numbers(), (QList<int>{1, 2, 3}));
  const struct {
    int Column;
    Qt::SortOrder Order;
    QList<int> Numbers;
  } cases[] = {{0, Qt::DescendingOrder, {3, 2, 1}}, {1, Qt::AscendingOrder, {2, 3, 1}},
               {1, Qt::DescendingOrder, {1, 3, 2}}, {2, Qt::AscendingOrder, {2, 3, 1}},
               {2, Qt::DescendingOrder, {1, 2, 3}}, {3, Qt::AscendingOrder, {2, 1, 3}},
               {3, Qt::DescendingOrder, {3, 1, 2}}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Column);
    // Each from the order the rows came in.
    m.sort(0, Qt::AscendingOrder);
    m.sort(c.Column, c.Order);
    EXPECT_EQ(numbers(), c.Numbers) << int(c.Order);
  }
  m.sort(3, Qt::DescendingOrder);
  m.SortByTime();
  EXPECT_EQ(numbers(), (QList<int>{1, 2, 3}));
  EXPECT_EQ(m.index(0, 3).data().toString(), QString::fromUtf8("Иванов"));
  EXPECT_EQ(m.index(2, 2).data().toString(), QString::fromUtf8("Выход"));
}
