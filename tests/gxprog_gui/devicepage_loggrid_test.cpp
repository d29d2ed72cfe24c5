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
