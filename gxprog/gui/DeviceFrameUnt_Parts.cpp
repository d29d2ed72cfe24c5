/*
 * Holds what the tabs of the device page share: makers of named controls, a wrapping column
 * layout, a worker runner, a file writer and the model of the log grid. The makers add a control
 * to its parent's layout when there is one, so panels are filled in the order of the calls. The
 * layout does its measuring and its placing in one routine, so the height it reports and the
 * places it gives agree. The model keeps its rows in one vector, and the methods that change them
 * wrap the change in Qt's reset or insert notices, which attached views rely on.
 */
#include "DeviceFrameUnt_Parts.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSaveFile>
#include <QScrollArea>
#include <QThread>
#include <QColor>
#include <QLocale>
#include <QProgressBar>

#include <algorithm>
#include <exception>

#include "codepage.h"

namespace devframe {

// A parent without a layout still owns the row, but the caller then has to place it. The name is
// read as Latin-1 and the caption as UTF-8, so a Russian caption works and a Russian name would
// not.
QWidget *Row(QWidget *aParent, const char *aName, const char *aCaption) {
  auto *w = new QWidget(aParent);
  w->setObjectName(QString::fromLatin1(aName));
  auto *l = new QHBoxLayout(w);
  l->setContentsMargins(0, 0, 0, 0);
  if (aCaption) l->addWidget(new QLabel(QString::fromUtf8(aCaption), w));
  if (aParent && aParent->layout()) aParent->layout()->addWidget(w);
  return w;
}

// Null when the layout is of another kind, a grid for example; aWidget itself must not be null.
QBoxLayout *BoxOf(QWidget *aWidget) { return qobject_cast<QBoxLayout *>(aWidget->layout()); }

QPushButton *Button(QWidget *aParent, const char *aName, const char *aText) {
  auto *b = new QPushButton(QString::fromUtf8(aText), aParent);
  b->setObjectName(QString::fromLatin1(aName));
  if (aParent && aParent->layout()) aParent->layout()->addWidget(b);
  return b;
}

QLineEdit *Edit(QWidget *aParent, const char *aName, bool aReadOnly) {
  auto *e = new QLineEdit(aParent);
  e->setObjectName(QString::fromLatin1(aName));
  e->setReadOnly(aReadOnly);
  if (aParent && aParent->layout()) aParent->layout()->addWidget(e);
  return e;
}

// " 12 " gives 12; an empty text or "12a" gives aDefault. vOk tells a real number from a default
// that happens to equal it.
int ToInt(const QString &aText, int aDefault, bool *vOk) {
  bool ok = false;
  const int v = aText.trimmed().toInt(&ok);
  if (vOk) *vOk = ok;
  return ok ? v : aDefault;
}

// aPage must come without a layout, since a widget takes only one. The scroll area owns the
// returned widget and stretches it to the view's width, so its contents wrap or grow with the
// page.
QWidget *ScrollPage(QWidget *aPage) {
  auto *pl = new QVBoxLayout(aPage);
  pl->setContentsMargins(0, 0, 0, 0);
  auto *scroll = new QScrollArea(aPage);
  scroll->setWidgetResizable(true);
  pl->addWidget(scroll);
  auto *inner = new QWidget;
  new QVBoxLayout(inner);
  scroll->setWidget(inner);
  return inner;
}

TFlowLayout::TFlowLayout(QWidget *aParent) : QLayout(aParent) {}

// A QLayout does not delete the items of its subclass, so they are taken out one by one until
// takeAt answers null for the empty list.
TFlowLayout::~TFlowLayout() {
  while (QLayoutItem *item = takeAt(0)) delete item;
}

void TFlowLayout::addItem(QLayoutItem *aItem) { FItems.append(aItem); }
int TFlowLayout::count() const { return int(FItems.size()); }
QLayoutItem *TFlowLayout::itemAt(int aIndex) const { return aIndex >= 0 && aIndex < FItems.size() ? FItems.at(aIndex) : nullptr; }
QLayoutItem *TFlowLayout::takeAt(int aIndex) {
  return aIndex >= 0 && aIndex < FItems.size() ? FItems.takeAt(aIndex) : nullptr;
}

// A dry run of the placing: the height passed in is 0 because the lines are broken by width alone.
int TFlowLayout::heightForWidth(int aWidth) const { return DoLayout(QRect(0, 0, aWidth, 0), false); }

QSize TFlowLayout::minimumSize() const {
  // As narrow as the widest column and as high as the highest: the height a width takes is
  // told by heightForWidth (a scroll area asks for it), not fixed here at the narrowest.
  QSize least;
  for (QLayoutItem *item : FItems)
    if (!item->isEmpty()) least = least.expandedTo(item->minimumSize());
  const QMargins m = contentsMargins();
  return least + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize TFlowLayout::sizeHint() const {
  int w = 0;
  int shown = 0;
  for (QLayoutItem *item : FItems)
    if (!item->isEmpty()) {
      w += item->sizeHint().width();
      ++shown;
    }
  const QMargins m = contentsMargins();
  // The width at which the shown columns stand in one line at their preferred widths: hints of
  // 100, 120 and 80 with a gap of 6 and no margins give 300 + 12 = 312. spacing() can be negative
  // when none is set, hence the clamp.
  w += std::max(0, shown - 1) * std::max(0, spacing()) + m.left() + m.right();
  return QSize(w, heightForWidth(w));
}

void TFlowLayout::setGeometry(const QRect &aRect) {
  QLayout::setGeometry(aRect);
  DoLayout(aRect, true);
}

// Works in three passes: breaks the items into lines by minimum width, shares out each line's
// spare width, then places or just measures. Hidden items are skipped and take no gap. The result
// includes the top and bottom margins.
int TFlowLayout::DoLayout(const QRect &aRect, bool aPlace) const {
  const QRect r = aRect.marginsRemoved(contentsMargins());
  const int gap = std::max(0, spacing());
  // The items in lines: a line takes items while their minimum widths fit.
  QList<QList<QLayoutItem *>> lines(1);
  int used = 0;
  for (QLayoutItem *item : FItems) {
    if (item->isEmpty()) continue;
    const int w = item->minimumSize().width();
    // The first item of a line is taken even if it is wider than the page; otherwise an over-wide
    // item would leave an empty line before it.
    if (!lines.last().isEmpty() && used + gap + w > r.width()) {
      lines.append(QList<QLayoutItem *>());
      used = 0;
    }
    used += (lines.last().isEmpty() ? 0 : gap) + w;
    lines.last().append(item);
  }
  int y = r.y();
  for (const QList<QLayoutItem *> &line : lines) {
    if (line.isEmpty()) continue;
    // Each item gets its minimum width and a share of what is left: towards its preferred width
    // (in proportion to what it lacks of it) and then evenly, so the line fills the width.
    QList<int> widths;
    QList<int> lacks;
    int total = gap * int(line.size() - 1);
    int lacking = 0;
    for (QLayoutItem *item : line) {
      widths.append(item->minimumSize().width());
      lacks.append(std::max(0, item->sizeHint().width() - widths.last()));
      total += widths.last();
      lacking += lacks.last();
    }
    // Example: width 400, gap 10, minimums 100 and 100, hints 150 and 250. The total is 210 and
    // 190 is free; the items lack 50 and 150, so they get 47 and 142. The 1 pixel lost to rounding
    // goes to the first, giving 148 and 242, which with the gap make 400.
    int free = std::max(0, r.width() - total);
    const int towardsHints = std::min(free, lacking);
    for (int i = 0; i < line.size() && lacking > 0; ++i) {
      // Multiplied in 64 bits, as the product of two widths may not fit an int; lacking is above 0
      // here by the loop's condition.
      const int more = int(qint64(towardsHints) * lacks[i] / lacking);
      widths[i] += more;
      free -= more;
    }
    // The remainder of the division goes out one pixel each to the first items, so the line ends
    // exactly at the right edge.
    for (int i = 0; i < line.size(); ++i) widths[i] += free / int(line.size()) + (i < free % int(line.size()) ? 1 : 0);
    int x = r.x();
    int height = 0;
    for (int i = 0; i < line.size(); ++i) {
      QLayoutItem *item = line[i];
      const int h = item->hasHeightForWidth() ? item->heightForWidth(widths[i]) : item->sizeHint().height();
      if (aPlace) item->setGeometry(QRect(x, y, widths[i], std::max(h, item->minimumSize().height())));
      height = std::max(height, std::max(h, item->minimumSize().height()));
      x += widths[i] + gap;
    }
    y += height + gap;
  }
  // Each line added a gap below itself; the one after the last line is taken off again. With
  // nothing shown the content is 0.
  const int content = y > r.y() ? y - gap - r.y() : 0;
  return content + contentsMargins().top() + contentsMargins().bottom();
}

// The work is captured by reference, which holds because the thread has been waited for before
// this function returns. Events of the calling thread are handled meanwhile, so its slots can run
// during the call.
void RunOnWorker(const std::function<void()> &aWork) {
  std::exception_ptr error;
  QThread *worker = QThread::create([&] {
    try {
      aWork();
    } catch (...) {
      // An exception leaving the thread's function would end the program, so it is carried over
      // and raised again in the caller's thread.
      error = std::current_exception();
    }
  });
  QEventLoop loop;
  QObject::connect(worker, &QThread::finished, &loop, &QEventLoop::quit);
  worker->start();
  // A worker that is already done needs no loop. If it ends just after this test, the quit is
  // queued to this thread and stops the loop once it runs.
  if (!worker->isFinished()) loop.exec();
  // finished is emitted while the thread is still winding down; deleting a running QThread is
  // fatal, and error may be read only after the wait.
  worker->wait();
  delete worker;
  if (error) std::rethrow_exception(error);
}

bool WriteAnsiFile(const QString &aFileName, const QString &aText, QString &vError) {
  QSaveFile out(aFileName);
  // The steps stop at the first failure, and the target is replaced only by a successful commit.
  if (!out.open(QIODevice::WriteOnly) || out.write(CodePage::StringToAnsi(aText)) < 0 || !out.commit()) {
    vError = out.errorString();
    return false;
  }
  return true;
}

} // namespace devframe

// =================================================================================================

QStringList TLogGridModel::Headers() {
  return {QString::fromUtf8("№"), QString::fromUtf8("Время"), QString::fromUtf8("Событие"),
          QString::fromUtf8("Хозорган")};
}

QString LogGridTimeText(TDateTime aTime, bool aFourDigitYear) {
  static const auto formatOf = [](bool aFour) {
    QString f = QLocale().dateFormat(QLocale::ShortFormat);
    // The test for "yyyy" comes first, because replacing "yy" inside it would double the year's
    // letters. "dd.MM.yy" becomes "dd.MM.yyyy" here, and the next line does the reverse for the
    // grid.
    if (aFour && !f.contains(QLatin1String("yyyy"))) f.replace(QLatin1String("yy"), QLatin1String("yyyy"));
    if (!aFour) f.replace(QLatin1String("yyyy"), QLatin1String("yy"));
    return f;
  };
  // Built once, at the first call: the formats are not worked out again for each cell, and a later
  // change of the default locale does not reach them.
  static const QString four = formatOf(true), two = formatOf(false);
  int y, m, d, h, n, sec, ms;
  DecodeDate(aTime, y, m, d);
  DecodeTime(aTime, h, n, sec, ms);
  return QDate(y, m, d).toString(aFourDigitYear ? four : two) + QStringLiteral(" %1:%2:%3")
                                                                     .arg(h, 2, 10, QLatin1Char('0'))
                                                                     .arg(n, 2, 10, QLatin1Char('0'))
                                                                     .arg(sec, 2, 10, QLatin1Char('0'));
}

// A table has no child rows, so a valid parent has none.
int TLogGridModel::rowCount(const QModelIndex &aParent) const { return aParent.isValid() ? 0 : int(FRows.size()); }
int TLogGridModel::columnCount(const QModelIndex &aParent) const { return aParent.isValid() ? 0 : 4; }

QVariant TLogGridModel::data(const QModelIndex &aIndex, int aRole) const {
  if (!aIndex.isValid() || size_t(aIndex.row()) >= FRows.size()) return {};
  const TLogRow &r = FRows[size_t(aIndex.row())];
  if (aRole == Qt::TextAlignmentRole)
    return int((aIndex.column() <= 1 ? Qt::AlignCenter : Qt::AlignLeft) | Qt::AlignVCenter);
  if (aRole == Qt::BackgroundRole) {
    // The search runs on the text as displayed, so a date is found in its two-digit form. The
    // inner call asks for DisplayRole and so does not come back here.
    if (FHighlight.isEmpty() || !data(aIndex, Qt::DisplayRole).toString().contains(FHighlight, FHighlightCase)) return {};
    return QColor(Qt::yellow);
  }
  if (aRole != Qt::DisplayRole) return {};
  switch (aIndex.column()) {
  case 0: return r.Number;
  case 1: return LogGridTimeText(r.Time, false);
  case 2: return r.Event;
  case 3: return r.KeyName;
  default: return {};
  }
}

QVariant TLogGridModel::headerData(int aSection, Qt::Orientation aOrientation, int aRole) const {
  if (aOrientation != Qt::Horizontal || aSection < 0 || aSection >= 4) return {};
  if (aRole == Qt::DisplayRole) return Headers().at(aSection);
  if (aRole == Qt::TextAlignmentRole) return int(Qt::AlignCenter);
  // A click on another column's header sorts it ascending first.
  if (aRole == Qt::InitialSortOrderRole) return int(Qt::AscendingOrder);
  return {};
}

// Row numbers travel with their rows. The reset makes views drop their selection and current cell.
// Columns other than 0, 2 and 3 sort by time.
void TLogGridModel::sort(int aColumn, Qt::SortOrder aOrder) {
  beginResetModel();
  const auto key = [aColumn](const TLogRow &a, const TLogRow &b) {
    switch (aColumn) {
    case 0: return a.Number < b.Number;
    case 2: return QString::compare(a.Event, b.Event, Qt::CaseInsensitive) < 0;
    case 3: return QString::compare(a.KeyName, b.KeyName, Qt::CaseInsensitive) < 0;
    default: return a.Time < b.Time;
    }
  };
  if (aOrder == Qt::AscendingOrder)
    std::stable_sort(FRows.begin(), FRows.end(), key);
  else
    std::stable_sort(FRows.begin(), FRows.end(), [&](const TLogRow &a, const TLogRow &b) { return key(b, a); });
  endResetModel();
}

void TLogGridModel::SetHighlight(const QString &aText, Qt::CaseSensitivity aCase) {
  if (aText == FHighlight && aCase == FHighlightCase) return;
  FHighlight = aText;
  FHighlightCase = aCase;
  if (!FRows.empty()) emit dataChanged(index(0, 0), index(int(FRows.size()) - 1, 3), {Qt::BackgroundRole});
}

void TLogGridModel::SortByTime() {
  sort(1, Qt::AscendingOrder);
  int n = 0;
  for (TLogRow &r : FRows) r.Number = ++n;
  // sort has already ended its reset, so the new numbers need a notice of their own.
  if (!FRows.empty()) emit dataChanged(index(0, 0), index(int(FRows.size()) - 1, 0), {Qt::DisplayRole});
}

void TLogGridModel::Clear() {
  beginResetModel();
  FRows.clear();
  endResetModel();
}

void TLogGridModel::Append(std::vector<TLogRow> &&aRows) {
  if (aRows.empty()) return;
  // A row added is numbered by its place at the end of the grid.
  int n = int(FRows.size());
  for (TLogRow &r : aRows) r.Number = ++n;
  // The last row is inclusive: 3 rows added to 5 are announced as 5 to 7 and numbered 6 to 8. An
  // empty batch has returned above, as it would give a last row before the first.
  beginInsertRows(QModelIndex(), int(FRows.size()), int(FRows.size() + aRows.size()) - 1);
  FRows.insert(FRows.end(), std::make_move_iterator(aRows.begin()), std::make_move_iterator(aRows.end()));
  endInsertRows();
}

void TLogGridModel::Append(TLogRow aRow) {
  std::vector<TLogRow> one;
  one.push_back(std::move(aRow));
  Append(std::move(one));
}
