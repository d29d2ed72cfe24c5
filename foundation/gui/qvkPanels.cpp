/*
 * Draws and drives a small set of Qt widgets: a bevelled panel with a plain or gradient body, a
 * collapsible panel with a header of clickable elements, a combo box and a number edit that draw a
 * frame around bad input, and a scrolling column of controls. The collapsible panel builds on the
 * bevelled one and reuses its frame and body painting. Its paint pass lays out the header
 * elements, and the mouse code later tests the pointer against those same rectangles. State
 * changes go through setters that repaint and then call optional callbacks such as OnCollapsed,
 * OnChecked or OnInputError.
 */
#include "qvkPanels.h"

#include <QApplication>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpressionValidator>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QVBoxLayout>

// =============================================================================================
// TqvkCustomPanel

TqvkCustomPanel::TqvkCustomPanel(QWidget *aParent) : QWidget(aParent) {
  FColor = palette().color(QPalette::Button);
  // Plain until someone sets a gradient colour of its own.
  FGradientColor = FColor;
}

void TqvkCustomPanel::SetCaption(const QString &Value) {
  if (FCaption == Value) return;
  FCaption = Value;
  update();
}

void TqvkCustomPanel::SetColor(const QColor &Value) {
  if (FColor == Value) return;
  FColor = Value;
  update();
}

void TqvkCustomPanel::SetGradientColor(const QColor &Value) {
  if (FGradientColor == Value) return;
  FGradientColor = Value;
  update();
}

void TqvkCustomPanel::SetFontColor(const QColor &Value) {
  if (FFontColor == Value) return;
  FFontColor = Value;
  update();
}

void TqvkCustomPanel::SetCaptionAlignment(Qt::Alignment Value) {
  FAlignment = Value;
  update();
}

void TqvkCustomPanel::SetBevelOuter(TqvkBevel Value) {
  FBevelOuter = Value;
  update();
}

void TqvkCustomPanel::SetBevelInner(TqvkBevel Value) {
  FBevelInner = Value;
  update();
}

// Each bevel present is one pixel wide, so the two comparisons add up to the inset: a lowered
// outer and no inner bevel give 1. This must agree with the one-pixel shrink per bevel in
// PaintFrame.
int TqvkCustomPanel::BevelWidth() const { return (FBevelOuter != bvNone) + (FBevelInner != bvNone); }

void TqvkCustomPanel::GradientFill(QPainter &aCanvas, const QRect &aRect, const QColor &aColor1,
                                   const QColor &aColor2, TqvkGradientDirection aDirection) {
  if (aRect.isEmpty()) return;
  // QRect::bottom() and right() name the last pixel inside, so the gradient line ends one further:
  // a rectangle 20 high at top 0 has bottom() 19 and the line runs from 0 to 20.
  QLinearGradient g(aRect.topLeft(), aDirection == gdVertical ? QPointF(aRect.left(), aRect.bottom() + 1)
                                                              : QPointF(aRect.right() + 1, aRect.top()));
  g.setColorAt(0, aColor1);
  g.setColorAt(1, aColor2);
  aCanvas.fillRect(aRect, g);
}

// Draws the outer bevel, then the inner one inside it. vRect comes back shrunk by one pixel a side
// for each bevel drawn, which leaves the caller the area to fill.
void TqvkCustomPanel::PaintFrame(QPainter &aCanvas, QRect &vRect) {
  const QColor light = palette().color(QPalette::Light);
  const QColor dark = palette().color(QPalette::Dark);
  auto bevel = [&](TqvkBevel aBevel) {
    if (aBevel == bvNone) return;
    // Light falls from the top left: a raised bevel is light there and dark at the bottom right, a
    // lowered one the reverse.
    const QColor topLeft = aBevel == bvRaised ? light : dark;
    const QColor bottomRight = aBevel == bvRaised ? dark : light;
    aCanvas.setPen(topLeft);
    aCanvas.drawLine(vRect.topLeft(), vRect.topRight());
    aCanvas.drawLine(vRect.topLeft(), vRect.bottomLeft());
    aCanvas.setPen(bottomRight);
    aCanvas.drawLine(vRect.bottomLeft(), vRect.bottomRight());
    aCanvas.drawLine(vRect.topRight(), vRect.bottomRight());
    vRect.adjust(1, 1, -1, -1);
  };
  bevel(FBevelOuter);
  bevel(FBevelInner);
}

void TqvkCustomPanel::PaintBody(QPainter &aCanvas, const QRect &aRect) {
  // Equal colours mean a plain fill, so a panel whose colour changes must have its gradient colour
  // set too if it is to stay plain.
  if (FGradientColor == FColor)
    aCanvas.fillRect(aRect, FColor);
  else
    GradientFill(aCanvas, aRect, FColor, FGradientColor, FDirection);
}

void TqvkCustomPanel::paintEvent(QPaintEvent *) {
  QPainter p(this);
  QRect r = rect();
  // The frame goes first because it cuts r down to the inside; the body fill then leaves the bevel
  // lines visible.
  PaintFrame(p, r);
  PaintBody(p, r);
  if (FShowCaption && !FCaption.isEmpty()) {
    p.setPen(FFontColor);
    p.setFont(font());
    p.drawText(r.adjusted(2, 0, -2, 0), int(FAlignment) | Qt::TextSingleLine, FCaption);
  }
}

void TqvkCustomPanel::mouseReleaseEvent(QMouseEvent *e) {
  if (focusPolicy() != Qt::NoFocus) setFocus(Qt::MouseFocusReason);
  QWidget::mouseReleaseEvent(e);
}

// =============================================================================================
// TqvkCustomCollapsePanel

TqvkCustomCollapsePanel::TqvkCustomCollapsePanel(QWidget *aParent) : TqvkCustomPanel(aParent) {
  SetColor(palette().color(QPalette::Button));
  // Keeps the two colours equal, so the body is filled plainly.
  SetGradientColor(Color());
  SetBevelOuter(bvLowered);
  SetCaptionAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // Without tracking, Qt reports moves only while a button is held, and the header elements would
  // not light up under the pointer.
  setMouseTracking(true);
  setFocusPolicy(Qt::ClickFocus);
  FBody = new QWidget(this);
  FFoldingPanel = new TqvkCustomPanel(this);
  FFoldingPanel->SetBevelOuter(bvLowered);
  FFoldingPanel->setFixedHeight(4);
  FFoldingPanel->hide();
  FChevronIndex = AddChevron(eaLeft, true);
  FCheckBoxIndex = AddCheckBox(eaLeft, false);
}

// Appends a new chevron element and makes it the one FChevronIndex points to; HeaderEvent sends
// the events of the bare header to that one.
int TqvkCustomCollapsePanel::AddChevron(TqvkElementAlignment aAlignment, bool aShown) {
  FChevronIndex = AddHeaderItem(
      aAlignment, 8, aShown, 8, [this](QPainter &c, int x, int y) { PaintChevron(c, x, y); },
      [this](TqvkCollapsePanelEventElement k, Qt::MouseButton b, Qt::KeyboardModifiers, int, int) {
        if (k == cpeeUp && b == Qt::LeftButton) SetCollapsed(!FCollapsed);
      });
  return FChevronIndex;
}

int TqvkCustomCollapsePanel::AddCheckBox(TqvkElementAlignment aAlignment, bool aShown) {
  FCheckBoxIndex = AddHeaderItem(
      aAlignment, 12, aShown, 12, [this](QPainter &c, int x, int y) { PaintCheckBox(c, x, y); },
      [this](TqvkCollapsePanelEventElement k, Qt::MouseButton b, Qt::KeyboardModifiers, int, int) {
        if (k == cpeeUp && b == Qt::LeftButton) SetChecked(!FChecked);
      });
  return FCheckBoxIndex;
}

// Appends an element and returns its index, the handle the other element methods take, or -1
// without a paint function or with a size below 1. aEvent may be empty: the element is then
// painted but passed over by the hit test, so a click on it counts as one on the bare header.
int TqvkCustomCollapsePanel::AddHeaderItem(TqvkElementAlignment aAlignment, int aWidth, bool aShown, int aHeight,
                                           TqvkCollapsePanelPaintElement aPaint, TqvkCollapsePanelOnElement aEvent) {
  if (!aPaint || aWidth < 1 || aHeight < 1) return -1;
  TElement e;
  e.Paint = std::move(aPaint);
  e.Event = std::move(aEvent);
  e.Width = aWidth;
  e.Height = aHeight;
  e.Alignment = aAlignment;
  e.Shown = aShown;
  FElements.append(std::move(e));
  update();
  return int(FElements.size()) - 1;
}

// The rectangle is the one the last LayoutElements computed; a hidden element or an index out of
// range gives an empty one.
QRect TqvkCustomCollapsePanel::ElementRect(int aIndex) const {
  return aIndex >= 0 && aIndex < FElements.size() && FElements[aIndex].Shown ? FElements[aIndex].Rect : QRect();
}

bool TqvkCustomCollapsePanel::ElementShown(int aIndex) const {
  return aIndex >= 0 && aIndex < FElements.size() && FElements[aIndex].Shown;
}

void TqvkCustomCollapsePanel::SetElementShown(int aIndex, bool aShown) {
  if (aIndex < 0 || aIndex >= FElements.size() || FElements[aIndex].Shown == aShown) return;
  FElements[aIndex].Shown = aShown;
  // A hidden element gets no leave event, so its mark is cleared here; otherwise it could come
  // back painted in the hot colour.
  if (!aShown) FElements[aIndex].MouseOver = false;
  update();
}

TqvkElementAlignment TqvkCustomCollapsePanel::ElementAlignment(int aIndex) const {
  return aIndex >= 0 && aIndex < FElements.size() ? FElements[aIndex].Alignment : eaLeft;
}

void TqvkCustomCollapsePanel::SetHeaderColors(const QColor &aCol1, const QColor &aCol2) {
  FHeaderColor1 = aCol1;
  FHeaderColor2 = aCol2;
  update();
}

void TqvkCustomCollapsePanel::SetChevronColor(const QColor &Value) {
  if (FChevronColor == Value) return;
  FChevronColor = Value;
  update();
}

void TqvkCustomCollapsePanel::SetChevronHotColor(const QColor &Value) {
  if (FChevronHotColor == Value) return;
  FChevronHotColor = Value;
  update();
}

// Sets the height of the expanded panel. While collapsed it is only remembered and takes effect
// when SetCollapsed opens the panel.
void TqvkCustomCollapsePanel::SetExHeight(int Value) {
  FFullHeight = Value;
  if (!FCollapsed) setFixedHeight(Value);
}

// Ignored with automatic height, for an unchanged value and below the minimum. A collapsed panel
// is resized at once, since its whole height is the header plus the 4 pixels of the folding strip.
void TqvkCustomCollapsePanel::SetHeaderHeight(int Value) {
  if (FAutoHeight || Value == FHeaderHeight || Value < FMinHeaderHeight) return;
  FHeaderHeight = Value;
  if (FCollapsed) setFixedHeight(FHeaderHeight + 4);
  PlaceChildren();
  update();
}

// Folds the panel to its header and a 4-pixel strip, or opens it to the remembered height. With a
// header of 20, a panel 150 high stores 150 and shrinks to 24, and opening brings back 150.
// OnCollapsed comes last, when the heights and children are already in place.
void TqvkCustomCollapsePanel::SetCollapsed(bool Value) {
  if (FCollapsed == Value) return;
  if (Value) {
    // The height reached while expanded is the one to come back to.
    if (!FCollapsed && height() > FHeaderHeight + 4) FFullHeight = height();
    // Must be set before the height changes: resizeEvent records heights only while the panel is
    // not collapsed.
    FCollapsed = true;
    setFixedHeight(FHeaderHeight + 4);
    FBody->hide();
    FFoldingPanel->show();
    FFoldingPanel->raise();
  } else {
    FCollapsed = false;
    FFoldingPanel->hide();
    FBody->show();
    setFixedHeight(FFullHeight > 0 ? FFullHeight : FHeaderHeight + 4);
  }
  PlaceChildren();
  update();
  if (OnCollapsed) OnCollapsed(this, FCollapsed);
}

void TqvkCustomCollapsePanel::SetChecked(bool Value) {
  if (FChecked == Value) return;
  FChecked = Value;
  update();
  if (OnChecked) OnChecked(this, FChecked);
}

// Puts the body under the header and inside the bevels, never with a negative size. At 200 by 150
// with a header of 20 and one bevel, the body is at (1, 20) and measures 198 by 129.
void TqvkCustomCollapsePanel::PlaceChildren() {
  const int b = BevelWidth();
  FBody->setGeometry(b, FHeaderHeight, std::max(0, width() - 2 * b), std::max(0, height() - FHeaderHeight - b));
  FFoldingPanel->setGeometry(0, FHeaderHeight, std::max(0, width() - 1), 4);
}

void TqvkCustomCollapsePanel::resizeEvent(QResizeEvent *e) {
  // Follows a resize from outside, so that folding and opening again returns to the latest
  // expanded height.
  if (!FCollapsed && height() > FHeaderHeight + 4) FFullHeight = height();
  PlaceChildren();
  TqvkCustomPanel::resizeEvent(e);
}

// Places the shown elements in the order they were added, 8 pixels apart and from the edges, and
// returns the space left for the caption. At width 200, a left chevron of 8 sits at x 8 and a left
// check box of 12 at x 24; the caption then gets x 44 and a width of 148. Centred elements take
// nothing from that space.
QRect TqvkCustomCollapsePanel::LayoutElements() {
  int left = 8;
  int right = width() - 8;
  for (TElement &e : FElements) {
    if (!e.Shown) {
      e.Rect = QRect();
      continue;
    }
    const int y = (FHeaderHeight - e.Height) / 2;
    int x = 0;
    switch (e.Alignment) {
    case eaLeft:
      x = left;
      left += e.Width + 8;
      break;
    case eaRight:
      x = right - e.Width;
      right -= e.Width + 8;
      break;
    case eaCenter: x = (width() - e.Width) / 2; break;
    }
    e.Rect = QRect(x, y, e.Width, e.Height);
  }
  return QRect(left, 0, std::max(0, right - left), FHeaderHeight);
}

void TqvkCustomCollapsePanel::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing, false);
  const QRect header(0, 0, width(), FHeaderHeight);
  GradientFill(p, header, FHeaderColor1, FHeaderColor2, FHeaderDirection);
  // Has to run before the elements are painted, as it sets the rectangles used below and by the
  // mouse code until the next paint.
  const QRect free = LayoutElements();
  for (const TElement &e : FElements) {
    if (!e.Shown) continue;
    const bool hot = FMouseOnHeader && e.MouseOver;
    // The paint function may change the pen, as the chevron and the check box do; saving and
    // restoring keeps that from the next element.
    p.save();
    p.setPen(QPen(hot ? FChevronHotColor : FChevronColor, 1));
    e.Paint(p, e.Rect.left(), e.Rect.top());
    p.restore();
  }
  if (FShowCaption && !FCaption.isEmpty()) {
    p.setPen(FFontColor);
    const QRect textRect = free.adjusted(0, 0, 0, 0);
    p.drawText(textRect, int(FAlignment) | Qt::TextSingleLine,
               p.fontMetrics().elidedText(FCaption, Qt::ElideRight, textRect.width()));
  }
  QRect body = rect();
  // If the header is as high as the widget or higher, this leaves an empty rectangle and no body
  // is painted.
  body.setTop(FHeaderHeight);
  QRect frame = rect();
  PaintFrame(p, frame);
  if (!body.isEmpty()) {
    // PaintFrame has shrunk frame by the bevels, so the body fill stays off their lines.
    body = body.intersected(frame);
    PaintBody(p, body);
  }
}

bool TqvkCustomCollapsePanel::InHeader(const QPoint &aPoint) const {
  return aPoint.x() >= 0 && aPoint.x() < width() && aPoint.y() >= 0 && aPoint.y() < FHeaderHeight;
}

// Gives the events of the bare header to the chevron, so a left click beside the elements folds
// the panel just as one on the chevron does.
void TqvkCustomCollapsePanel::HeaderEvent(TqvkCollapsePanelEventElement aKind, Qt::MouseButton aButton,
                                          Qt::KeyboardModifiers aShift, int X, int Y) {
  if (FChevronIndex >= 0 && FElements[FChevronIndex].Event) FElements[FChevronIndex].Event(aKind, aButton, aShift, X, Y);
}

// Turns a mouse event inside the header into element events: first the enter event of the header,
// then leave for elements no longer under the pointer, enter for the one newly under it, and last
// aKind itself. Only one element is hit at a time; with none, aKind goes to HeaderEvent.
void TqvkCustomCollapsePanel::DispatchMouse(TqvkCollapsePanelEventElement aKind, QMouseEvent *aEvent) {
  const QPoint pt = aEvent->position().toPoint();
  const Qt::MouseButton button = aEvent->button();
  const Qt::KeyboardModifiers shift = aEvent->modifiers();
  if (!FMouseOnHeader) {
    FMouseOnHeader = true;
    HeaderEvent(cpeeEnter, button, shift, pt.x(), pt.y());
  }
  int hit = -1;
  // Searched from the last element back, so where two overlap the one added later, which is also
  // painted on top, gets the event.
  for (int i = int(FElements.size()) - 1; i >= 0; --i) {
    const TElement &e = FElements[i];
    if (e.Shown && e.Event && e.Rect.contains(pt)) {
      hit = i;
      break;
    }
  }
  // Events may change the elements (a click can collapse the panel): copies are called.
  for (int i = 0; i < FElements.size(); ++i)
    if (i != hit && FElements[i].MouseOver) {
      FElements[i].MouseOver = false;
      const TqvkCollapsePanelOnElement ev = FElements[i].Event;
      if (ev) ev(cpeeLeave, button, shift, pt.x(), pt.y());
    }
  FCurrentItem = hit;
  if (hit >= 0) {
    if (!FElements[hit].MouseOver) {
      FElements[hit].MouseOver = true;
      const TqvkCollapsePanelOnElement ev = FElements[hit].Event;
      ev(cpeeEnter, button, shift, pt.x(), pt.y());
    }
    // The enter handler has just run and may have changed the list, so the index and the handler
    // are checked again.
    if (hit < FElements.size()) {
      const TqvkCollapsePanelOnElement ev = FElements[hit].Event;
      if (ev) ev(aKind, button, shift, pt.x(), pt.y());
    }
  } else {
    HeaderEvent(aKind, button, shift, pt.x(), pt.y());
  }
  update(0, 0, width(), FHeaderHeight);
}

// Ends the hover state, whether the pointer moved down into the body or out of the widget. The
// leave events carry no button and the position (-1, -1). Repeated calls do nothing until the
// pointer is in the header again.
void TqvkCustomCollapsePanel::LeaveHeader() {
  if (!FMouseOnHeader) return;
  FMouseOnHeader = false;
  for (TElement &e : FElements)
    if (e.MouseOver) {
      e.MouseOver = false;
      const TqvkCollapsePanelOnElement ev = e.Event;
      if (ev) ev(cpeeLeave, Qt::NoButton, Qt::NoModifier, -1, -1);
    }
  FCurrentItem = -1;
  HeaderEvent(cpeeLeave, Qt::NoButton, Qt::NoModifier, -1, -1);
  update(0, 0, width(), FHeaderHeight);
}

void TqvkCustomCollapsePanel::mouseMoveEvent(QMouseEvent *e) {
  if (InHeader(e->position().toPoint()))
    DispatchMouse(cpeeMove, e);
  else
    LeaveHeader();
  TqvkCustomPanel::mouseMoveEvent(e);
}

void TqvkCustomCollapsePanel::mousePressEvent(QMouseEvent *e) {
  if (InHeader(e->position().toPoint())) DispatchMouse(cpeeDown, e);
  TqvkCustomPanel::mousePressEvent(e);
}

void TqvkCustomCollapsePanel::mouseReleaseEvent(QMouseEvent *e) {
  if (InHeader(e->position().toPoint())) {
    setFocus(Qt::MouseFocusReason);
    DispatchMouse(cpeeUp, e);
  }
  // Skips the release handler of TqvkCustomPanel, which would take the focus for a release
  // anywhere on the panel; here only the header asks for it.
  QWidget::mouseReleaseEvent(e);
}

void TqvkCustomCollapsePanel::leaveEvent(QEvent *e) {
  LeaveHeader();
  TqvkCustomPanel::leaveEvent(e);
}

void TqvkCustomCollapsePanel::PaintCheckBox(QPainter &aCanvas, int X, int Y) {
  aCanvas.drawRect(X, Y, 10, 10);
  if (!FChecked) return;
  QPen pen = aCanvas.pen();
  pen.setWidth(2);
  aCanvas.setPen(pen);
  aCanvas.drawPolyline(QPolygon({QPoint(X + 2, Y + 6), QPoint(X + 4, Y + 8), QPoint(X + 10, Y + 2)}));
  pen.setWidth(1);
  aCanvas.setPen(pen);
  aCanvas.drawPolyline(QPolygon({QPoint(X + 3, Y + 6), QPoint(X + 4, Y + 7), QPoint(X + 9, Y + 2)}));
}

// Expanded, the arrowheads point down. Collapsed, they point left for a right-aligned chevron and
// right otherwise. paintEvent has set the pen's colour; only its width and cap are changed here.
void TqvkCustomCollapsePanel::PaintChevron(QPainter &aCanvas, int X, int Y) {
  QPen pen = aCanvas.pen();
  pen.setWidth(2);
  pen.setCapStyle(Qt::SquareCap);
  aCanvas.setPen(pen);
  // Two arrowheads four pixels apart, each two strokes of four pixels from its tip.
  for (int k = 0; k < 2; ++k) {
    const int d = 4 * k;
    if (!FCollapsed) {
      // The tips lie at Y + 3 and Y + 7, and the strokes rise three rows from them to Y and Y + 4,
      // so both arrowheads fit the 8-pixel element.
      const QPoint tip(X + 4, Y + 3 + d);
      aCanvas.drawLine(tip, tip + QPoint(-4, -4) + QPoint(0, 1));
      aCanvas.drawLine(tip, tip + QPoint(4, -4) + QPoint(0, 1));
    } else if (ChevronAlignment() == eaRight) {
      const QPoint tip(X + d, Y + 4);
      aCanvas.drawLine(tip, tip + QPoint(4, -4));
      aCanvas.drawLine(tip, tip + QPoint(4, 4));
    } else {
      const QPoint tip(X + 4 + d, Y + 4);
      aCanvas.drawLine(tip, tip + QPoint(-4, -4));
      aCanvas.drawLine(tip, tip + QPoint(-4, 4));
    }
  }
}

// =============================================================================================
// TqvkCustomComboBox

TqvkCustomComboBox::TqvkCustomComboBox(QWidget *aParent) : QComboBox(aParent) {
  setEditable(false);
  setFocusPolicy(Qt::StrongFocus);
  connect(this, &QComboBox::currentIndexChanged, this, [this] { SelectionChanged(); });
}

// Shows the error frame while nothing is selected (index -1). OnInputError is called on each
// change to no selection, but the repaint is asked for only when the frame appears or goes.
void TqvkCustomComboBox::SelectionChanged() {
  const bool show = currentIndex() < 0;
  const bool changed = show != FShowFrame;
  FShowFrame = show;
  if (FShowFrame && OnInputError) OnInputError(this);
  if (changed) update();
}

void TqvkCustomComboBox::paintEvent(QPaintEvent *e) {
  QComboBox::paintEvent(e);
  if (!FShowFrame) return;
  QPainter p(this);
  p.setPen(QPen(FFrameColor, 1));
  // The scroll bar's width serves as the width of the drop-down arrow, which the frame leaves
  // free: at width 100 and an arrow of 16, the frame's right line is at x 79.
  const int arrow = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
  p.drawRect(QRect(2, 2, width() - 5 - arrow - 2, height() - 5));
}

void TqvkCustomComboBox::wheelEvent(QWheelEvent *e) {
  // Without the focus the wheel belongs to the window around (it scrolls the list of servers).
  if (!hasFocus()) {
    // An ignored event is passed on to the parent by Qt.
    e->ignore();
    return;
  }
  QComboBox::wheelEvent(e);
}

void TqvkCustomComboBox::focusInEvent(QFocusEvent *e) {
  QComboBox::focusInEvent(e);
  if (OnFocusChanged) OnFocusChanged(true);
}

void TqvkCustomComboBox::focusOutEvent(QFocusEvent *e) {
  QComboBox::focusOutEvent(e);
  if (OnFocusChanged) OnFocusChanged(false);
}

// =============================================================================================
// TqvkCustomEdit

TqvkCustomEdit::TqvkCustomEdit(QWidget *aParent) : QLineEdit(aParent) {
  // Stops anything but digits from being typed; the range is the business of CheckText.
  setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), this));
  connect(this, &QLineEdit::textChanged, this, [this] { CheckText(); });
}

// Runs at every change of the text. With a range of 1 to 100, "0" becomes "1", "150" becomes "100"
// and "007" becomes "7", while an empty text stays and gets the frame. FMinNumber must not exceed
// FMaxNumber, or the two replacements would set each other off without end.
void TqvkCustomEdit::CheckText() {
  const QString t = text();
  bool ok = false;
  const qint64 v = t.toLongLong(&ok);
  bool out = false;
  QString replace;
  if (t.isEmpty()) {
    out = true;
  } else if ((ok ? v : FMinNumber - 1) < FMinNumber) {
    out = true;
    replace = QString::number(FMinNumber);
  } else if ((ok ? v : FMaxNumber + 1) > FMaxNumber) {
    out = true;
    replace = QString::number(FMaxNumber);
  } else if (t != QString::number(v)) {
    replace = QString::number(v);
  }
  const bool changed = FShowFrame != out;
  // Stored before setText below, because the nested call compares with it to see that the frame
  // has gone and a repaint is due.
  FShowFrame = out;
  if (out && OnInputError) OnInputError(this);
  if (!replace.isEmpty()) {
    // The change comes round again and settles the frame on a valid number.
    setText(replace);
    setCursorPosition(int(replace.size()));
    // The nested call has already repainted and called OnChange for the corrected text; going on
    // would report the change twice.
    return;
  }
  if (changed) update();
  if (OnChange) OnChange();
}

void TqvkCustomEdit::paintEvent(QPaintEvent *e) {
  QLineEdit::paintEvent(e);
  if (!FShowFrame) return;
  QPainter p(this);
  p.setPen(QPen(FFrameColor, 1));
  p.drawRect(QRect(0, 0, width() - 4, height() - 4));
}

void TqvkCustomEdit::focusOutEvent(QFocusEvent *e) {
  QLineEdit::focusOutEvent(e);
  if (OnExit) OnExit();
}

// =============================================================================================
// TqvkScrollBox

TqvkScrollBox::TqvkScrollBox(QWidget *aParent) : QScrollArea(aParent) {
  setFrameShape(QFrame::StyledPanel);
  setFrameShadow(QFrame::Sunken);
  // Lets the content take the width of the view, which suits the horizontal scroll bar being off.
  setWidgetResizable(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  FContent = new QWidget;
  FContent->setAutoFillBackground(true);
  QPalette pal = FContent->palette();
  pal.setColor(QPalette::Window, QColor(0xA0, 0xA0, 0xA4));
  FContent->setPalette(pal);
  FLayout = new QVBoxLayout(FContent);
  FLayout->setContentsMargins(0, 0, 0, 0);
  FLayout->setSpacing(0);
  FLayout->addStretch(1);
  // Comes after the layout is in place, as QScrollArea expects, and hands FContent, made without a
  // parent, over to the scroll area.
  setWidget(FContent);
}

void TqvkScrollBox::AddControl(QWidget *aControl) {
  // Above the stretch that keeps the column at the top.
  FLayout->insertWidget(FLayout->count() - 1, aControl);
}

// Moves by the system's lines per wheel step, using only the sign of the delta: 3 lines with a
// single step of 20 move 60 pixels. Returns true even when the bar is already at its end, so
// wheelEvent accepts the event and the window around does not scroll instead. A purely horizontal
// turn gives false.
bool TqvkScrollBox::Scroll(QWheelEvent *aEvent) {
  const int delta = aEvent->angleDelta().y();
  if (delta == 0) return false;
  QScrollBar *bar = verticalScrollBar();
  const int lines = QApplication::wheelScrollLines();
  bar->setValue(bar->value() + (delta > 0 ? -1 : 1) * lines * bar->singleStep());
  return true;
}

void TqvkScrollBox::wheelEvent(QWheelEvent *e) {
  // Scroll stands last because it already moves the bar; the switch and the pointer's place over
  // the viewport must be settled first.
  if (FUseMouseWheelScroll && viewport()->rect().contains(viewport()->mapFromGlobal(e->globalPosition().toPoint())) &&
      Scroll(e)) {
    e->accept();
    return;
  }
  QScrollArea::wheelEvent(e);
}

void TqvkScrollBox::mouseReleaseEvent(QMouseEvent *e) {
  setFocus(Qt::MouseFocusReason);
  QScrollArea::mouseReleaseEvent(e);
}
