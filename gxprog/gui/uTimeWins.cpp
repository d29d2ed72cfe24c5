/*
 * Edits one week's time window as fourteen masked text fields, an entry and an exit for each day,
 * beside a timeline that shows one day at a time. LastEditTag ties the two together: it selects
 * the day that the timeline displays and that the popup commands copy from. Typing or clicking in
 * a field goes through ShowOnTimeLine to the markers, while a drag emits Changed and
 * SyncEditsWithTimeLine copies the marker texts back to that day's fields. The caller sets
 * CurShedule, the number and the name before showing the dialog, because showEvent fills the
 * fields from the mask. Save checks the fields, rebuilds the mask and accepts; closing leaves
 * CurShedule as it was.
 */
#include "uTimeWins.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTime>
#include <QVBoxLayout>

#include "qvkDialogs.h"
#include "uDialogButtons.h"
#include "uTimeWinText.h"

namespace {

const char *const cDayNames[] = {"Понедельник", "Вторник", "Среда", "Четверг", "Пятница", "Суббота", "Воскресенье"};

// Room left and right of the bar, so that a marker or an hour label centred on either end is not
// cut off at once.
constexpr int cMargin = 24;
// Half the width of a marker and also half its height; the mouse hit test derives its reach from
// it too.
constexpr int cTriangle = 7;

// A field's text as a time of day in minutes; a text that is no time reads as the current time.
int FieldMinutes(const QString &aText, const TqvkClock &aClock) {
  // The clock passed in is asked, not the system's. At 14:05 the fallback handed over is 14 * 60 +
  // 5 = 845.
  const QTime now = DateTimeToQDateTime(aClock.WallNow()).time();
  return TimeWinText::FieldMinutes(aText, now.hour() * 60 + now.minute());
}

} // namespace

// =================================================================================================
// Timeline

TTimeWinLine::TTimeWinLine(QWidget *aParent) : QWidget(aParent) {
  setObjectName(QStringLiteral("AdvSmoothTimeLine1"));
  // Without tracking, move events arrive only while a button is held, so a drag starts with
  // mousePressEvent.
  setMouseTracking(false);
  // Marker texts are stored apart from marker positions, so the starting positions need their
  // texts set here.
  FAnnotation[0] = MinuteText(FIndicator[0]);
  FAnnotation[1] = MinuteText(FIndicator[1]);
}

QString TTimeWinLine::MinuteText(int aMinute) { return TimeWinText::MinuteText(aMinute); }

// Moves the marker alone: section and annotation have their own setters. None of the three emits
// Changed, so showing a field on the timeline does not write back into the fields.
void TTimeWinLine::SetIndicator(int aTag, int aMinute) {
  FIndicator[aTag] = std::clamp(aMinute, 0, cLastMinute);
  update();
}

// Each end is limited to the day by itself and their order is not checked; MoveSection handles a
// length of zero or less.
void TTimeWinLine::SetSection(int aStart, int aEnd) {
  FSectionStart = std::clamp(aStart, 0, cLastMinute);
  FSectionEnd = std::clamp(aEnd, 0, cLastMinute);
  update();
}

// The text is more than decoration: SyncEditsWithTimeLine copies it into a time field, so it has
// to fit the field's input mask.
void TTimeWinLine::SetAnnotation(int aTag, const QString &aText) {
  FAnnotation[aTag] = aText;
  update();
}

// Drags one marker and takes its edge of the section along. With a section of 540 to 1080, an
// entry dragged to 1200 stops at 1080 and leaves a section of zero length.
void TTimeWinLine::MoveIndicator(int aTag, int aMinute, bool aFinished) {
  int m = std::clamp(aMinute, 0, cLastMinute);
  // The entry stays before the section's end, the exit after its start; a move past that stops
  // on the section's edge.
  if (aTag == 0 && m > FSectionEnd) m = FSectionEnd;
  if (aTag == 1 && m < FSectionStart) m = FSectionStart;
  FIndicator[aTag] = m;
  if (aTag == 0)
    FSectionStart = m;
  else
    FSectionEnd = m;
  FAnnotation[aTag] = MinuteText(m);
  update();
  // Emitted last, because the connected SyncEditsWithTimeLine reads the annotations during this
  // call.
  emit Changed();
}

// Drags the whole span with its length kept, then brings both markers and their texts along.
void TTimeWinLine::MoveSection(int aNewStart, bool aFinished) {
  const int length = FSectionEnd - FSectionStart;
  if (length <= 0) {
    // A section without length cannot move: it goes back to the markers.
    FSectionStart = FIndicator[0];
    FSectionEnd = FIndicator[1];
  } else {
    // The start is limited so that the end still fits: a span of 540 minutes can start no later
    // than cLastMinute - 540, and is pushed against the edge rather than shortened.
    FSectionStart = std::clamp(aNewStart, 0, cLastMinute - length);
    FSectionEnd = FSectionStart + length;
  }
  FIndicator[0] = FSectionStart;
  FIndicator[1] = FSectionEnd;
  FAnnotation[0] = MinuteText(FSectionStart);
  FAnnotation[1] = MinuteText(FSectionEnd);
  update();
  emit Changed();
}

// Painting, hit testing and the minute conversions all start from this rectangle. It covers y 38
// to 57; the space above holds the entry marker, the space below the ticks, the hour labels and
// the exit marker.
QRect TTimeWinLine::BarRect() const { return QRect(cMargin, 38, width() - 2 * cMargin, 20); }

// Measuring and painting of the hour labels both use this font; a different one in either place
// would make the texts miss their rectangles.
QFont TTimeWinLine::LabelFont() const {
  QFont small = font();
  small.setPointSizeF(font().pointSizeF() * 0.8);
  return small;
}

std::vector<TTimeWinLine::THourLabel> TTimeWinLine::HourLabels() const {
  const QFontMetrics fm(LabelFont());
  // Comes to y 65, just under the hour ticks, which end at y 63.
  const int top = BarRect().bottom() + 8;
  std::vector<THourLabel> labels;
  for (int h = 0; h < 24; ++h) {
    const QString text = MinuteText(h * 60);
    const int w = fm.horizontalAdvance(text);
    const int x = XOf(h * 60);
    // Each label is centred on its hour but kept inside the widget. The inner max keeps the upper
    // limit from falling below 0 on a very narrow widget, where std::clamp would be undefined.
    labels.push_back({text, QRect(std::clamp(x - w / 2, 0, std::max(0, width() - w)), top, w, fm.height())});
  }
  return labels;
}

QSize TTimeWinLine::minimumSizeHint() const {
  // 24 labels a few pixels apart over the bar (the bar's hour is a 24th of its width).
  const int label = QFontMetrics(LabelFont()).horizontalAdvance(MinuteText(0)) + 4;
  // With a label of 30 pixels and its gap of 4, the width is 48 + 24 * 34 + 2 = 866. The height of
  // 96 takes in the base of the exit marker at y 89.
  return QSize(2 * cMargin + 24 * label + 2, 96);
}

QSize TTimeWinLine::sizeHint() const { return minimumSizeHint().expandedTo(QSize(640, 96)); }

// Minute 0 falls on the bar's first pixel and cLastMinute on its last, hence width - 1. The
// product is taken in 64 bits and the division drops the fraction.
int TTimeWinLine::XOf(int aMinute) const {
  const QRect r = BarRect();
  return r.left() + int(qint64(aMinute) * (r.width() - 1) / cLastMinute);
}

// The reverse of XOf; positions beyond the bar give the first or last minute, so a drag may leave
// the widget. Where the bar has fewer pixels than the day has minutes, a drag cannot reach every
// minute, but typing in a field can.
int TTimeWinLine::MinuteAt(int aX) const {
  const QRect r = BarRect();
  // Guards the division below against a width of one pixel, and against a negative width when the
  // widget is narrower than its margins.
  if (r.width() <= 1) return 0;
  return std::clamp(int(qint64(aX - r.left()) * cLastMinute / (r.width() - 1)), 0, cLastMinute);
}

// Drawn from back to front: background, bar, section, ticks and labels, then the markers with
// their texts on top.
void TTimeWinLine::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRect bar = BarRect();
  p.fillRect(rect(), palette().base());
  p.setPen(QColor(160, 160, 160));
  p.setBrush(QColor(235, 235, 235));
  p.drawRect(bar);
  // The span from entry to exit.
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(120, 190, 120));
  // One pixel is left free above and below so that the bar's outline stays visible. The two corner
  // points are both inside the rectangle, so even a zero-length section shows as a thin line.
  p.drawRect(QRect(QPoint(XOf(FSectionStart), bar.top() + 1), QPoint(XOf(FSectionEnd), bar.bottom() - 1)));
  // Hour divisions, each labelled.
  p.setPen(QColor(110, 110, 110));
  for (int h = 0; h <= 24; ++h) {
    // Hour 24 would be minute 1440, past the scale, so the closing tick is drawn at cLastMinute.
    const int x = XOf(std::min(h * 60, cLastMinute));
    p.drawLine(x, bar.bottom() + 1, x, bar.bottom() + 6);
  }
  p.setFont(LabelFont());
  for (const THourLabel &l : HourLabels()) p.drawText(l.Rect, Qt::AlignCenter, l.Text);
  p.setFont(font());
  const QFontMetrics big(font());
  // Entry: a downward triangle above the bar; exit: an upward one below it.
  for (int tag = 0; tag < 2; ++tag) {
    const int x = XOf(FIndicator[tag]);
    QPainterPath tri;
    if (tag == 0) {
      tri.moveTo(x - cTriangle, bar.top() - 2 * cTriangle);
      tri.lineTo(x + cTriangle, bar.top() - 2 * cTriangle);
      tri.lineTo(x, bar.top() - 1);
    } else {
      // The extra 18 pixels move the exit marker below the row of hour labels: its tip is at y 76,
      // its base at y 89.
      tri.moveTo(x - cTriangle, bar.bottom() + 2 * cTriangle + 18);
      tri.lineTo(x + cTriangle, bar.bottom() + 2 * cTriangle + 18);
      tri.lineTo(x, bar.bottom() + 19);
    }
    tri.closeSubpath();
    p.setPen(QColor(40, 40, 40));
    p.setBrush(tag == 0 ? QColor(40, 120, 220) : QColor(220, 80, 40));
    p.drawPath(tri);
    const int w = big.horizontalAdvance(FAnnotation[tag]);
    // The text stands to the right of its marker; near the right edge it is pushed back so that it
    // does not run out of the widget.
    const int tx = std::clamp(x + cTriangle + 3, 0, width() - w);
    const int ty = tag == 0 ? bar.top() - cTriangle - 4 + big.ascent() / 2 : bar.bottom() + 2 * cTriangle + 14;
    p.setPen(palette().text().color());
    p.drawText(tx, ty, FAnnotation[tag]);
  }
}

// Decides what the drag will move: 0 the entry marker, 1 the exit marker, 2 the whole section, -1
// nothing. The three zones lie above, below and on the bar, so markers at the same minute can
// still be grabbed separately.
void TTimeWinLine::mousePressEvent(QMouseEvent *e) {
  const QRect bar = BarRect();
  const QPoint at = e->position().toPoint();
  FDrag = -1;
  // A press counts up to 9 pixels to either side of the marker's tip.
  if (at.y() < bar.top() && std::abs(at.x() - XOf(FIndicator[0])) <= cTriangle + 2)
    FDrag = 0;
  else if (at.y() > bar.bottom() + 16 && std::abs(at.x() - XOf(FIndicator[1])) <= cTriangle + 2)
    FDrag = 1;
  else if (bar.contains(at) && at.x() >= XOf(FSectionStart) && at.x() <= XOf(FSectionEnd)) {
    FDrag = 2;
    // Remembers where the section was grabbed. Grabbed at 600 with a start of 540 the offset is
    // 60, so a pointer at 660 gives a start of 600; without it the section would jump to the
    // pointer.
    FDragOffset = MinuteAt(at.x()) - FSectionStart;
  }
}

void TTimeWinLine::mouseMoveEvent(QMouseEvent *e) {
  const int m = MinuteAt(e->position().toPoint().x());
  if (FDrag == 0 || FDrag == 1)
    MoveIndicator(FDrag, m, false);
  else if (FDrag == 2)
    MoveSection(m - FDragOffset, false);
}

void TTimeWinLine::mouseReleaseEvent(QMouseEvent *e) {
  const int m = MinuteAt(e->position().toPoint().x());
  if (FDrag == 0 || FDrag == 1)
    MoveIndicator(FDrag, m, true);
  else if (FDrag == 2)
    MoveSection(m - FDragOffset, true);
  // Cleared after the last position has been applied, since the branches above still need to know
  // what was dragged.
  FDrag = -1;
}

// =================================================================================================
// Editor

TfrmTimeWins::TfrmTimeWins(QWidget *aParent, TqvkClock &aClock) : QDialog(aParent), FClock(aClock) {
  setObjectName(QStringLiteral("frmTimeWins"));
  setWindowTitle(QStringLiteral("Окно времени"));
  auto *root = new QVBoxLayout(this);

  auto *head = new QGridLayout;
  head->addWidget(new QLabel(QStringLiteral("Номер окна")), 0, 0);
  edID = new QLineEdit;
  edID->setObjectName(QStringLiteral("edID"));
  edID->setReadOnly(true);
  edID->setMaximumWidth(60);
  head->addWidget(edID, 0, 1);
  head->addWidget(new QLabel(QStringLiteral("Название")), 0, 2);
  edTimeName = new QLineEdit(QStringLiteral("Не названо"));
  edTimeName->setObjectName(QStringLiteral("edTimeName"));
  head->addWidget(edTimeName, 0, 3);
  head->setColumnStretch(3, 1);
  root->addLayout(head);

  auto *days = new QGridLayout;
  auto *inHead = new QLabel(QStringLiteral("Время входа"));
  auto *outHead = new QLabel(QStringLiteral("Время выхода"));
  days->addWidget(inHead, 0, 1, Qt::AlignCenter);
  days->addWidget(outHead, 0, 2, Qt::AlignCenter);
  for (int d = 1; d <= 7; ++d) {
    auto *name = new QLabel(QString::fromUtf8(cDayNames[d - 1]));
    if (d >= 6) name->setStyleSheet(QStringLiteral("color: #c00000;"));
    days->addWidget(name, d, 0);
    for (int col = 0; col < 2; ++col) {
      // Tags 1 to 7 are the entries from Monday to Sunday, 8 to 14 the exits: Wednesday has 3 and
      // 10. The rest of the editor finds a day's other field by adding or subtracting 7.
      const int tag = d + 7 * col;
      auto *e = new QLineEdit;
      e->setObjectName(QStringLiteral("ed%1%2").arg(col + 1).arg(d));
      e->setProperty("Tag", tag);
      // Two hour digits (the first may be left open), ":" and two minute digits; blanks show "_".
      e->setInputMask(QStringLiteral("09:99;_"));
      e->setText(QStringLiteral("00:00"));
      e->setMaximumWidth(80);
      e->setContextMenuPolicy(Qt::CustomContextMenu);
      // The filter reports clicks and focus changes, from which LastEditTag is kept; it reads the
      // Tag property set above.
      e->installEventFilter(this);
      connect(e, &QLineEdit::customContextMenuRequested, this,
              [this, e](const QPoint &aAt) { pmSetTimes->exec(e->mapToGlobal(aAt)); });
      connect(e, &QLineEdit::textChanged, this, [this, e] {
        // Programs change these fields too: the timeline sync, the popup commands and showEvent.
        // Only a change in the focused field may drive the timeline, otherwise each setText would
        // feed back into it.
        if (!e->hasFocus()) return;
        ShowOnTimeLine(e);
        SyncEditsWithTimeLine();
      });
      // Indexed by tag, so slot 0 stays unused.
      FFields[size_t(tag)] = e;
      days->addWidget(e, d, col + 1);
    }
  }
  days->setColumnStretch(3, 1);
  root->addLayout(days);

  AdvSmoothTimeLine1 = new TTimeWinLine;
  connect(AdvSmoothTimeLine1, &TTimeWinLine::Changed, this, &TfrmTimeWins::SyncEditsWithTimeLine);
  root->addWidget(AdvSmoothTimeLine1);

  root->addLayout(SaveCloseRow(nullptr, btSave, btClose));
  connect(btSave, &QPushButton::clicked, this, &TfrmTimeWins::Save);
  connect(btClose, &QPushButton::clicked, this, &QDialog::reject);

  pmSetTimes = new QMenu(this);
  pmSetTimes->setObjectName(QStringLiteral("pmSetTimes"));
  // The position in this list is the command number that RunPopupItem acts on, so both must change
  // together. The first three texts depend on the last used field and are filled in by
  // PreparePopup.
  const QStringList items = {QString(), QString(), QString(),
                             QStringLiteral("Установить вход-выход  для всех дней"),
                             QStringLiteral("Установить вход-выход  для рабочих дней"),
                             QStringLiteral("Установить вход-выход  для выходных дней"),
                             QStringLiteral("Очистить окно времени"),
                             QStringLiteral("Предоставить полный доступ")};
  for (int i = 0; i < items.size(); ++i) {
    // Separators are not added to FPopupItems, so its indexes stay equal to the command numbers.
    if (i == 3 || i == 6) pmSetTimes->addSeparator();
    QAction *a = pmSetTimes->addAction(items[i]);
    connect(a, &QAction::triggered, this, [this, i] { RunPopupItem(i); });
    FPopupItems << a;
  }
  PreparePopup();
  connect(pmSetTimes, &QMenu::aboutToShow, this, &TfrmTimeWins::PreparePopup);
  setContextMenuPolicy(Qt::CustomContextMenu);
  connect(this, &QWidget::customContextMenuRequested, this,
          [this](const QPoint &aAt) { pmSetTimes->exec(mapToGlobal(aAt)); });

  connect(edID, &QLineEdit::textChanged, this, &TfrmTimeWins::UpdateSaveButton);
  // The connection above reacts to changes only; this call disables saving while the number is
  // still empty.
  UpdateSaveButton();
}

void TfrmTimeWins::SetWindowNumber(const QString &aText) { edID->setText(aText); }
void TfrmTimeWins::SetWindowName(const QString &aName) { edTimeName->setText(aName); }
QString TfrmTimeWins::WindowName() const { return edTimeName->text(); }
bool TfrmTimeWins::CanSave() const { return btSave->isEnabled(); }
void TfrmTimeWins::PressSave() { btSave->click(); }

// Gives nullptr for a tag outside 1 to 14, such as a LastEditTag that names no field; callers
// check the tag first.
QLineEdit *TfrmTimeWins::Field(int aTag) const { return aTag >= 1 && aTag <= 14 ? FFields[size_t(aTag)] : nullptr; }

void TfrmTimeWins::UpdateSaveButton() {
  bool ok = false;
  const int n = edID->text().trimmed().toInt(&ok);
  // An empty text, "abc", 0 and 51 all disable the button, and PressSave then does nothing, as a
  // disabled button ignores click().
  btSave->setEnabled(ok && n >= 1 && n <= 50);
}

void TfrmTimeWins::showEvent(QShowEvent *e) {
  QDialog::showEvent(e);
  AdvSmoothTimeLine1->SetSection(0, TTimeWinLine::cLastMinute);
  // A mask of any other length is not split: the fields keep the texts they have and no day is
  // selected here.
  if (CurShedule.size() != TimeWinText::cMaskLength) return;
  const std::array<QString, 15> texts = TimeWinText::FieldTexts(CurShedule);
  for (int tag = 1; tag <= 14; ++tag) Field(tag)->setText(texts[size_t(tag)]);
  Field(1)->setFocus();
  // Focus may arrive only once the window is active, so Monday's entry is selected and put on the
  // timeline directly.
  FieldClicked(1);
}

bool TfrmTimeWins::eventFilter(QObject *aObject, QEvent *aEvent) {
  auto *field = qobject_cast<QLineEdit *>(aObject);
  if (field) {
    const int tag = field->property("Tag").toInt();
    if (aEvent->type() == QEvent::MouseButtonRelease)
      FieldClicked(tag);
    else if (aEvent->type() == QEvent::FocusIn) {
      // Typing in a field reached by the keyboard shows that field's day; focus that only comes
      // back after a menu or another window leaves the last field as it was.
      const Qt::FocusReason why = static_cast<QFocusEvent *>(aEvent)->reason();
      if (why != Qt::PopupFocusReason && why != Qt::ActiveWindowFocusReason) LastEditTag = tag;
    }
  }
  // Events are only observed, then passed on, so the field still handles its own clicks and focus.
  return QDialog::eventFilter(aObject, aEvent);
}

// The tag is set first because both calls below take the day from it.
void TfrmTimeWins::FieldClicked(int aTag) {
  LastEditTag = aTag;
  ShowOnTimeLine(Field(aTag));
  SyncEditsWithTimeLine();
}

// Puts the day of LastEditTag on the timeline; aField has to be the field with that tag, since its
// text is taken as that day's entry or exit.
void TfrmTimeWins::ShowOnTimeLine(QLineEdit *aField) {
  if (!aField || LastEditTag < 1 || LastEditTag > 14) return;
  const QString text = aField->displayText();
  // displayText shows open positions as "_", so a half-typed time such as "1_:30" leaves the
  // timeline as it was.
  if (text.isEmpty() || text.contains(QLatin1Char('_'))) return;
  const int day = TimeWinText::DayOfTag(LastEditTag);
  const bool exitField = TimeWinText::IsExitTag(LastEditTag);
  TTimeWinLine *tl = AdvSmoothTimeLine1;
  // The day's opposite field: for tag 10, Wednesday's exit, this reads field 3.
  const int other = FieldMinutes(Field(exitField ? day : day + 7)->displayText(), FClock);
  const auto [entry, exit] = TimeWinText::TimeLineSpan(exitField, FieldMinutes(text, FClock), other);
  tl->SetIndicator(0, entry);
  tl->SetIndicator(1, exit);
  tl->SetSection(entry, exit);
  tl->SetAnnotation(0, TTimeWinLine::MinuteText(entry));
  tl->SetAnnotation(1, TTimeWinLine::MinuteText(exit));
}

void TfrmTimeWins::SyncEditsWithTimeLine() {
  if (LastEditTag < 1 || LastEditTag > 14) return;
  const int day = TimeWinText::DayOfTag(LastEditTag);
  for (int col = 0; col < 2; ++col) {
    QLineEdit *e = Field(day + 7 * col);
    const QString text = AdvSmoothTimeLine1->Annotation(col);
    // The focused field is skipped so that its text and cursor are not disturbed while the user
    // types. Equal texts are left alone to avoid needless change signals.
    if (!e->hasFocus() && e->displayText() != text) e->setText(text);
  }
}

// Runs each time the menu opens, since the last used field decides whether the first three
// commands speak of entry or exit.
void TfrmTimeWins::PreparePopup() {
  const bool exit = TimeWinText::IsExitTag(LastEditTag);
  const QString what = exit ? QStringLiteral("выхода") : QStringLiteral("входа");
  FPopupItems[0]->setText(QStringLiteral("Установить время %1 для всех дней").arg(what));
  FPopupItems[1]->setText(QStringLiteral("Установить время %1 для будних дней").arg(what));
  FPopupItems[2]->setText(QStringLiteral("Установить время %1 для выходных дней").arg(what));
}

void TfrmTimeWins::RunPopupItem(int aIndex) {
  if (aIndex >= 0 && aIndex <= 2)
    CopyColumn(aIndex);
  else if (aIndex >= 3 && aIndex <= 5)
    CopyDay(aIndex - 3);
  else if (aIndex == 6)
    ClearWindow();
  else if (aIndex == 7)
    FullAccess();
}

// Copies the last used field's time down its own column. From tag 10 over days 1 to 5 it writes
// tags 8, 9, 11 and 12; the source is skipped. Unfinished times are copied unchecked, as checking
// is left to Save.
void TfrmTimeWins::CopyColumn(int aRange) {
  if (LastEditTag < 1 || LastEditTag > 14) return;
  const QString text = Field(LastEditTag)->displayText();
  const int column = TimeWinText::IsExitTag(LastEditTag) ? 7 : 0;
  const auto [from, to] = TimeWinText::DayRange(aRange);
  for (int d = from; d <= to; ++d)
    if (d + column != LastEditTag) Field(d + column)->setText(text);
}

// Copies both times of the last used day to the other days of the range, whichever of its two
// fields was used.
void TfrmTimeWins::CopyDay(int aRange) {
  if (LastEditTag < 1 || LastEditTag > 14) return;
  const int day = TimeWinText::DayOfTag(LastEditTag);
  const QString entry = Field(day)->displayText();
  const QString exit = Field(day + 7)->displayText();
  const auto [from, to] = TimeWinText::DayRange(aRange);
  for (int d = from; d <= to; ++d) {
    if (d == day) continue;
    Field(d)->setText(entry);
    Field(d + 7)->setText(exit);
  }
}

// Returns to the field used before the question was asked. FieldClicked is needed to refresh the
// timeline, because setText on fields without focus does not reach it.
void TfrmTimeWins::FocusLastField() {
  if (LastEditTag < 1 || LastEditTag > 14) return;
  Field(LastEditTag)->setFocus();
  FieldClicked(LastEditTag);
}

void TfrmTimeWins::ClearWindow() {
  if (!TqvkDialogs::Message(this, QStringLiteral("Окно времени"),
                            QStringLiteral("Очистить окно времени, перевести в режим \"Запрет\"?"),
                            TqvkDialogRequest::mtWarning, true))
    return;
  // Changes the fields only; CurShedule keeps the old mask until Save, so closing the dialog still
  // discards the clearing.
  for (int tag = 1; tag <= 14; ++tag) Field(tag)->setText(QStringLiteral("00:00"));
  edTimeName->setText(TimeWinText::DenyName());
  FocusLastField();
}

void TfrmTimeWins::FullAccess() {
  if (!TqvkDialogs::Message(this, QStringLiteral("Окно времени"),
                            QStringLiteral("Перевести окно в режим \"Полный доступ\"?"),
                            TqvkDialogRequest::mtWarning, true))
    return;
  for (int d = 1; d <= 7; ++d) {
    Field(d)->setText(QStringLiteral("00:00"));
    Field(d + 7)->setText(QStringLiteral("23:59"));
  }
  // The name is built from the window number, so SetWindowNumber has to be called before this
  // command is of use.
  edTimeName->setText(TimeWinText::FullAccessName(edID->text()));
  FocusLastField();
}

void TfrmTimeWins::Save() {
  // Indexed by tag like FFields, with slot 0 unused.
  std::array<QString, 15> digits;
  for (int tag = 1; tag <= 14; ++tag) {
    QLineEdit *e = Field(tag);
    const QString text = TimeWinText::FilledFieldText(e->displayText());
    // The completed text is written back so that the user sees exactly what is checked and saved.
    e->setText(text);
    // The first field that is no valid time ends the save with the focus on it. CurShedule is
    // assigned only after the loop, so a failed attempt leaves the old mask in place.
    if (!TimeWinText::FieldDigits(text, digits[size_t(tag)])) {
      TqvkDialogs::Message(this, QString(), QStringLiteral("Ошибка ввода окна времени"),
                           TqvkDialogRequest::mtInformation, false);
      e->setFocus();
      return;
    }
  }
  CurShedule = TimeWinText::WeekMask(digits);
  // The name can depend on the finished mask, so it follows WeekMask. It also goes into the edit
  // field, because WindowName reads it from there.
  const QString name = TimeWinText::SavedName(CurShedule, edTimeName->text(), edID->text());
  if (name != edTimeName->text()) edTimeName->setText(name);
  CurSheduleName = edTimeName->text();
  // Comes last: once the dialog is accepted, the caller reads the mask and the name.
  accept();
}
