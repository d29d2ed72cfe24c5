#pragma once
// Pieces the device page's source files share: the builders that make a named control, and the
// log grid's model (100,000 rows and more, so an own model instead of one item per cell).
#include <QAbstractTableModel>
#include <QBoxLayout>
#include <QCheckBox>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

#include "uBusyOverlay.h"

#include "BIOClassesUnt_Types.h"
#include "datetime.h"
#include "uWaitCursor.h"

// A check box that a click changes only while ReadOnly is off; setChecked from code always does.
class TCheckBox : public QCheckBox {
  Q_OBJECT
  Q_PROPERTY(bool ReadOnly READ GetReadOnly WRITE SetReadOnly)
public:
  explicit TCheckBox(const QString &aText, QWidget *aParent = nullptr) : QCheckBox(aText, aParent) {}
  bool GetReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value) { FReadOnly = Value; }

protected:
  void nextCheckState() override {
    if (!FReadOnly) QCheckBox::nextCheckState();
  }

private:
  bool FReadOnly = false;
};

namespace devframe {

template <class T, class... A> T *Named(QWidget *aParent, const char *aName, A &&...aArgs) {
  T *w = new T(std::forward<A>(aArgs)..., aParent);
  w->setObjectName(QString::fromLatin1(aName));
  return w;
}

// A row panel: its own name, a horizontal layout, optional caption.
QWidget *Row(QWidget *aParent, const char *aName, const char *aCaption = nullptr);
QPushButton *Button(QWidget *aParent, const char *aName, const char *aText);
QLineEdit *Edit(QWidget *aParent, const char *aName, bool aReadOnly = false);
// The widget's layout as a box layout (every panel made here has one).
QBoxLayout *BoxOf(QWidget *aWidget);

// The trimmed text as a number; aDefault (and *vOk false) when it is not one.
int ToInt(const QString &aText, int aDefault, bool *vOk = nullptr);

// A tab's page that scrolls: returns the inner widget (with a vertical layout) to fill.
QWidget *ScrollPage(QWidget *aPage);

// Columns side by side, top-aligned, each at least as wide as it needs; a column that no longer
// fits beside the others goes to a new line below them, so a narrow page scrolls down instead of
// cutting its right side off. The width left over in a line is shared by its columns.
class TFlowLayout : public QLayout {
public:
  explicit TFlowLayout(QWidget *aParent = nullptr);
  ~TFlowLayout() override;
  void addItem(QLayoutItem *aItem) override;
  int count() const override;
  QLayoutItem *itemAt(int aIndex) const override;
  QLayoutItem *takeAt(int aIndex) override;
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int aWidth) const override;
  QSize minimumSize() const override;
  QSize sizeHint() const override;
  void setGeometry(const QRect &aRect) override;

private:
  // Places the shown items in aRect (only measures when aPlace is false); the height used.
  int DoLayout(const QRect &aRect, bool aPlace) const;
  QList<QLayoutItem *> FItems;
};

// Runs aWork on a worker thread while this thread's events keep flowing; an exception of the
// work is raised here.
void RunOnWorker(const std::function<void()> &aWork);

// aText in the ANSI code page, written beside aFileName and renamed over it, so that a failed
// write keeps the previous file. False with the reason in vError.
bool WriteAnsiFile(const QString &aFileName, const QString &aText, QString &vError);

// The hourglass cursor, shared with the other windows.
using ::TWaitCursor;

} // namespace devframe

// One row of the log grid.
struct TLogRow {
  // The row's "№": the place it got when it was added, or after a reading sorted the grid by
  // time; a sort by another column takes it along with the row.
  int Number = 0;
  TDateTime Time = 0;
  QString Event;
  QString KeyName;
};

// A row's time as the grid shows it (two-digit year) or as it is saved (four digits): the
// locale's short date, a blank, hh:mm:ss.
QString LogGridTimeText(TDateTime aTime, bool aFourDigitYear);

class TLogGridModel : public QAbstractTableModel {
  Q_OBJECT
public:
  using QAbstractTableModel::QAbstractTableModel;
  int rowCount(const QModelIndex &aParent = QModelIndex()) const override;
  int columnCount(const QModelIndex &aParent = QModelIndex()) const override;
  QVariant data(const QModelIndex &aIndex, int aRole) const override;
  QVariant headerData(int aSection, Qt::Orientation aOrientation, int aRole) const override;
  void sort(int aColumn, Qt::SortOrder aOrder) override;

  void Clear();
  // Rows are appended in bulk: one notice for many rows. Each is numbered by its place.
  void Append(std::vector<TLogRow> &&aRows);
  void Append(TLogRow aRow);
  // Sorted by time, ascending, and numbered again from 1 in that order.
  void SortByTime();
  bool HasData() const { return !FRows.empty(); }
  // Cells holding aText are painted in the highlight colour; empty: none.
  void SetHighlight(const QString &aText, Qt::CaseSensitivity aCase);
  const std::vector<TLogRow> &Rows() const { return FRows; }

  static QStringList Headers();

private:
  std::vector<TLogRow> FRows;
  QString FHighlight;
  Qt::CaseSensitivity FHighlightCase = Qt::CaseInsensitive;
};
