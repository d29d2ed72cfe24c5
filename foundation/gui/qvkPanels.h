#pragma once
// Small controls the server list is built of: a panel with a two-colour gradient, a panel whose
// gradient header carries small clickable elements (a chevron and a check box among them) and
// that folds to its header, a drop-down list and a number field that frame themselves in red
// while their input is missing or out of range, and a scroll box that scrolls with the mouse
// wheel wherever the pointer is inside it.
#include <QColor>
#include <QComboBox>
#include <QLineEdit>
#include <QList>
#include <QScrollArea>
#include <QWidget>

#include <functional>

class QPainter;
class QVBoxLayout;

enum TqvkGradientDirection { gdVertical, gdHorizontal };
enum TqvkBevel { bvNone, bvLowered, bvRaised };
enum TqvkElementAlignment { eaLeft, eaRight, eaCenter };
enum TqvkCollapsePanelEventElement { cpeeEnter, cpeeLeave, cpeeMove, cpeeDown, cpeeUp };

class TqvkCustomPanel : public QWidget {
  Q_OBJECT
  Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
  Q_PROPERTY(QString Hint READ Hint WRITE SetHint)
public:
  explicit TqvkCustomPanel(QWidget *aParent = nullptr);

  QString Caption() const { return FCaption; }
  virtual void SetCaption(const QString &Value);
  QString Hint() const { return toolTip(); }
  void SetHint(const QString &Value) { setToolTip(Value); }
  QColor Color() const { return FColor; }
  void SetColor(const QColor &Value);
  void SetGradientColor(const QColor &Value);
  QColor FontColor() const { return FFontColor; }
  void SetFontColor(const QColor &Value);
  void SetCaptionAlignment(Qt::Alignment Value);
  void SetBevelOuter(TqvkBevel Value);
  void SetBevelInner(TqvkBevel Value);
  // Pixels the bevels take at each edge.
  int BevelWidth() const;

  // A linear two-colour gradient over aRect.
  virtual void GradientFill(QPainter &aCanvas, const QRect &aRect, const QColor &aColor1, const QColor &aColor2,
                            TqvkGradientDirection aDirection);

protected:
  void paintEvent(QPaintEvent *) override;
  void mouseReleaseEvent(QMouseEvent *) override;
  void PaintFrame(QPainter &aCanvas, QRect &vRect);
  void PaintBody(QPainter &aCanvas, const QRect &aRect);

  QString FCaption;
  QColor FColor;
  QColor FGradientColor;
  QColor FFontColor = Qt::black;
  TqvkGradientDirection FDirection = gdVertical;
  Qt::Alignment FAlignment = Qt::AlignCenter;
  bool FShowCaption = true;
  TqvkBevel FBevelOuter = bvNone;
  TqvkBevel FBevelInner = bvNone;
};

class TqvkCustomCollapsePanel;
using TqvkCollapsePanelOnToggle = std::function<void(QObject *Sender, bool aState)>;
// Draws a header element at its top-left corner with the painter's current pen.
using TqvkCollapsePanelPaintElement = std::function<void(QPainter &aCanvas, int X, int Y)>;
using TqvkCollapsePanelOnElement = std::function<void(TqvkCollapsePanelEventElement aKind, Qt::MouseButton aButton,
                                                      Qt::KeyboardModifiers aShift, int X, int Y)>;

class TqvkCustomCollapsePanel : public TqvkCustomPanel {
  Q_OBJECT
public:
  explicit TqvkCustomCollapsePanel(QWidget *aParent = nullptr);

  // Where child controls go: the area under the header.
  QWidget *Body() const { return FBody; }

  bool Collapsed() const { return FCollapsed; }
  void SetCollapsed(bool Value);
  bool Checked() const { return FChecked; }
  void SetChecked(bool Value);
  int HeaderHeight() const { return FHeaderHeight; }
  void SetHeaderHeight(int Value);
  void SetHeaderColors(const QColor &aCol1, const QColor &aCol2);
  void SetChevronColor(const QColor &Value);
  void SetChevronHotColor(const QColor &Value);
  TqvkElementAlignment ChevronAlignment() const { return ElementAlignment(FChevronIndex); }
  void SetCheckBoxVisible(bool Value) { SetElementShown(FCheckBoxIndex, Value); }
  // The height when expanded.
  int ExHeight() const { return FFullHeight; }
  void SetExHeight(int Value);
  TqvkCustomPanel *FoldingPanel() const { return FFoldingPanel; }

  TqvkCollapsePanelOnToggle OnCollapsed;
  TqvkCollapsePanelOnToggle OnChecked;

  // Appends a header element; -1 without a paint procedure or with a width or height below 1.
  virtual int AddHeaderItem(TqvkElementAlignment aAlignment, int aWidth, bool aShown, int aHeight,
                            TqvkCollapsePanelPaintElement aPaint, TqvkCollapsePanelOnElement aEvent);
  // The rectangle an element was last drawn in (empty before it was drawn or while hidden).
  QRect ElementRect(int aIndex) const;
  bool ElementShown(int aIndex) const;
  void SetElementShown(int aIndex, bool aShown);
  TqvkElementAlignment ElementAlignment(int aIndex) const;
  int CheckBoxIndex() const { return FCheckBoxIndex; }

  void PaintChevron(QPainter &aCanvas, int X, int Y);
  void PaintCheckBox(QPainter &aCanvas, int X, int Y);

protected:
  struct TElement {
    TqvkCollapsePanelPaintElement Paint;
    TqvkCollapsePanelOnElement Event;
    int Width = 0;
    int Height = 0;
    TqvkElementAlignment Alignment = eaLeft;
    QRect Rect;
    bool MouseOver = false;
    bool Shown = true;
  };

  // The default elements: the chevron (toggles Collapsed) and the check box (toggles Checked).
  // A subclass that wants its own order clears the list and registers them where it likes.
  void ClearHeaderItems() { FElements.clear(); FChevronIndex = FCheckBoxIndex = -1; }
  int AddChevron(TqvkElementAlignment aAlignment, bool aShown);
  int AddCheckBox(TqvkElementAlignment aAlignment, bool aShown);
  // The header's own handler: what a point of the header outside every element does. Here the
  // chevron's, so the whole free header acts as the chevron.
  virtual void HeaderEvent(TqvkCollapsePanelEventElement aKind, Qt::MouseButton aButton,
                           Qt::KeyboardModifiers aShift, int X, int Y);
  // Lays out the shown elements; returns the free header area between them for the caption.
  QRect LayoutElements();
  bool InHeader(const QPoint &aPoint) const;
  void DispatchMouse(TqvkCollapsePanelEventElement aKind, QMouseEvent *aEvent);
  void LeaveHeader();
  void PlaceChildren();

  void paintEvent(QPaintEvent *) override;
  void resizeEvent(QResizeEvent *) override;
  void mouseMoveEvent(QMouseEvent *) override;
  void mousePressEvent(QMouseEvent *) override;
  void mouseReleaseEvent(QMouseEvent *) override;
  void leaveEvent(QEvent *) override;

  TqvkCustomPanel *FFoldingPanel = nullptr;
  QWidget *FBody = nullptr;
  QColor FChevronColor = Qt::black;
  QColor FChevronHotColor = QColor(0x80, 0x80, 0x80);
  int FChevronIndex = -1;
  int FCheckBoxIndex = -1;
  int FHeaderHeight = 24;
  QColor FHeaderColor1 = QColor(0xF0, 0xF0, 0xF0);
  QColor FHeaderColor2 = QColor(0xC0, 0xC0, 0xC0);
  TqvkGradientDirection FHeaderDirection = gdVertical;
  QList<TElement> FElements;
  bool FChecked = false;
  bool FCollapsed = false;
  bool FAutoHeight = false;
  int FFullHeight = 0;
  int FMinHeaderHeight = 20;
  bool FMouseOnHeader = false;
  int FCurrentItem = -1;
};

// A drop-down list whose text can only be chosen; red frame while nothing is selected. It takes
// the mouse wheel only while it has the focus, so the wheel scrolls the window around it.
class TqvkCustomComboBox : public QComboBox {
  Q_OBJECT
public:
  explicit TqvkCustomComboBox(QWidget *aParent = nullptr);
  bool ShowFrame() const { return FShowFrame; }
  QColor FrameColor() const { return FFrameColor; }
  std::function<void(QObject *Sender)> OnInputError;
  std::function<void(bool aFocused)> OnFocusChanged;

protected:
  void SelectionChanged();
  void paintEvent(QPaintEvent *) override;
  void wheelEvent(QWheelEvent *) override;
  void focusInEvent(QFocusEvent *) override;
  void focusOutEvent(QFocusEvent *) override;

  bool FShowFrame = false;
  QColor FFrameColor = Qt::red;
};

// A digits-only field for a number in MinNumber..MaxNumber: a number beyond the range becomes the
// nearest limit, leading zeros vanish; only an empty field stays, framed in red.
class TqvkCustomEdit : public QLineEdit {
  Q_OBJECT
public:
  explicit TqvkCustomEdit(QWidget *aParent = nullptr);
  bool ShowFrame() const { return FShowFrame; }
  QColor FrameColor() const { return FFrameColor; }
  qint64 MinNumber() const { return FMinNumber; }
  void SetMinNumber(qint64 Value) { FMinNumber = Value; }
  qint64 MaxNumber() const { return FMaxNumber; }
  void SetMaxNumber(qint64 Value) { FMaxNumber = Value; }
  std::function<void(QObject *Sender)> OnInputError;
  // Runs after the field's own check of each change.
  std::function<void()> OnChange;
  std::function<void()> OnExit;

protected:
  void CheckText();
  void paintEvent(QPaintEvent *) override;
  void focusOutEvent(QFocusEvent *) override;

  bool FShowFrame = true;
  QColor FFrameColor = Qt::red;
  qint64 FMinNumber = 0;
  qint64 FMaxNumber = 65535;
};

// A scroll box of stacked controls (new ones below the others); the wheel scrolls it wherever
// the pointer is inside it, unless switched off.
class TqvkScrollBox : public QScrollArea {
  Q_OBJECT
public:
  explicit TqvkScrollBox(QWidget *aParent = nullptr);
  void SetUseMouseWheelScroll(bool Value) { FUseMouseWheelScroll = Value; }
  // The column the stacked controls are in.
  QWidget *Content() const { return FContent; }
  // Appends a control below the others.
  void AddControl(QWidget *aControl);

protected:
  void wheelEvent(QWheelEvent *) override;
  void mouseReleaseEvent(QMouseEvent *) override;
  bool Scroll(QWheelEvent *aEvent);

  bool FUseMouseWheelScroll = true;
  QWidget *FContent = nullptr;
  QVBoxLayout *FLayout = nullptr;
};
