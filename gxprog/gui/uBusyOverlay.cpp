/*
 * Draws a caption and progress bar over a blurred picture of a window, and runs a snake game on
 * the same surface. Show and ShowSnake grab the window, blur the copy and fade from the sharp
 * picture to the blurred one; Hide fades back. FDefBmp keeps the sharp picture and FBitmap is what
 * paintEvent draws, so a fade is a series of blends put into FBitmap. Layouts and fade steps let
 * events run, and these may free the overlay, so the fade methods return false once it is gone.
 * The game moves on timer ticks and gets its keys through an application event filter.
 */
#include "uBusyOverlay.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPointer>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTimer>

#include <algorithm>
#include <cmath>

#include "bwTypesGUI.h"
#include "uClockWait.h"

// ================================================================================================
// Blur and blend

std::vector<float> GaussianKernel(double aRadius) {
  // The radius divides here, so it must not be zero; GaussianBlur returns before the call for zero
  // or less.
  constexpr int KMax = 100;
  std::vector<float> w(2 * KMax + 1);
  float sum = 0;
  for (int m = -KMax; m <= KMax; ++m) {
    const double x = m / aRadius;
    w[size_t(m + KMax)] = float(std::exp(-x * x / 2));
    sum += w[size_t(m + KMax)];
  }
  for (float &v : w) v /= sum;
  // Pairs of taps are dropped from the outside in while the weight dropped so far stays below
  // 1/510; the pair that makes it reach 1/510 goes too.
  int j = KMax;
  float dropped = 0;
  // With radius 2 the pairs from 100 down to 7 weigh about 0.001 together, below 1/510 (0.00196).
  // Pair 6 adds about 0.0044 and ends the loop, so j is 5 and 11 taps remain.
  while (dropped < 1.0f / 510 && j > 1) {
    dropped += w[size_t(KMax + j)] + w[size_t(KMax - j)];
    --j;
  }
  std::vector<float> k(w.begin() + (KMax - j), w.begin() + (KMax + j + 1));
  float s = 0;
  for (float v : k) s += v;
  for (float &v : k) v /= s;
  return k;
}

namespace {

// One pass over lines of aCount pixels, aStep bytes apart, starting at each of aLines origins.
void BlurPass(const QImage &aSrc, QImage &vDst, const std::vector<float> &aKernel, bool aRows) {
  // Source and target must be separate images of one size in RGB888: neighbours are still read
  // after a pixel is written, and three bytes per pixel are assumed.
  const int j = int(aKernel.size() / 2);
  const int width = aSrc.width(), height = aSrc.height();
  const int lines = aRows ? height : width;
  const int count = aRows ? width : height;
  std::vector<const uchar *> src(static_cast<size_t>(count));
  for (int l = 0; l < lines; ++l) {
    for (int i = 0; i < count; ++i)
      src[size_t(i)] = aRows ? aSrc.constScanLine(l) + 3 * i : aSrc.constScanLine(i) + 3 * l;
    for (int i = 0; i < count; ++i) {
      float acc[3] = {0, 0, 0};
      for (int m = -j; m <= j; ++m) {
        // Taps beyond an edge repeat the edge pixel, so the weights still sum to 1 there and the
        // border does not darken.
        const int p = std::clamp(i - m, 0, count - 1);
        const float wgt = aKernel[size_t(m + j)];
        const uchar *px = src[size_t(p)];
        acc[0] += wgt * px[0];
        acc[1] += wgt * px[1];
        acc[2] += wgt * px[2];
      }
      uchar *out = aRows ? vDst.scanLine(l) + 3 * i : vDst.scanLine(i) + 3 * l;
      for (int c = 0; c < 3; ++c) out[c] = uchar(std::clamp(int(acc[c]), 0, 255));
    }
  }
}

} // namespace

void GaussianBlur(QImage &vImage, double aRadius) {
  if (aRadius <= 0 || vImage.isNull()) return;
  // BlurPass addresses three bytes per pixel, so other formats are converted first.
  if (vImage.format() != QImage::Format_RGB888) vImage = vImage.convertToFormat(QImage::Format_RGB888);
  const std::vector<float> k = GaussianKernel(aRadius);
  // Rows go into a second image and columns come back from it. Two one-dimensional passes give the
  // two-dimensional blur at far less cost per pixel.
  QImage rows(vImage.size(), QImage::Format_RGB888);
  BlurPass(vImage, rows, k, true);
  BlurPass(rows, vImage, k, false);
}

QImage BlendBitmaps(int aWeight, const QImage &aP, const QImage &aQ) {
  const QImage p = aP.convertToFormat(QImage::Format_RGB888);
  const QImage q = aQ.convertToFormat(QImage::Format_RGB888);
  QImage out(q.size(), QImage::Format_RGB888);
  // The two weights sum to 256, and each product is rounded down, so a channel cannot pass 255.
  // With w 8, P 200 and Q 100 the result is 96 + 6 = 102.
  const int w = std::clamp(aWeight, 0, 255);
  const int h = std::min(p.height(), q.height());
  const int bytes = 3 * std::min(p.width(), q.width());
  // The result has the size of aQ; whatever aP does not cover stays black.
  out.fill(Qt::black);
  for (int y = 0; y < h; ++y) {
    const uchar *ps = p.constScanLine(y);
    const uchar *qs = q.constScanLine(y);
    uchar *o = out.scanLine(y);
    for (int i = 0; i < bytes; ++i) o[i] = uchar(((qs[i] * (256 - w)) >> 8) + (ps[i] * w) / 256);
  }
  return out;
}

// ================================================================================================
// TBlurProgress

TBlurProgress::TBlurProgress(QWidget *aOwner, TqvkClock &aClock) : QFrame(aOwner), FClock(aClock) {
  setObjectName(QStringLiteral("BlurProgress"));
  hide();
  auto panel = [this](const char *aName) {
    auto *p = new QWidget(this);
    p->setObjectName(QLatin1String(aName));
    return p;
  };
  FLeft = panel("pLeft");
  FCenter = panel("pCenter");
  FRight = panel("pRight");
  FBottom = panel("pBottom");
  QFont f(QStringLiteral("Tahoma"));
  f.setPixelSize(20);
  // The text and its white shadows: the same label in two colours.
  const auto label = [this, &f](const QString &aColor) {
    auto *l = new QLabel(FCenter);
    l->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    l->setWordWrap(true);
    l->setFont(f);
    l->setStyleSheet(QStringLiteral("color: %1; background: transparent").arg(aColor));
    return l;
  };
  // The shadows are made before the black label, so they lie under it from the start.
  for (QLabel *&s : FShadow) s = label(QStringLiteral("white"));
  FTextLabel = label(QStringLiteral("black"));
  FTextLabel->setObjectName(QStringLiteral("TextLabel"));
  FProgressBar = new QProgressBar(FCenter);
  FProgressBar->setObjectName(QStringLiteral("ProgressBar"));
  FProgressBar->setTextVisible(false);
  FProgressBar->setRange(0, 100);
  FProgressBar->setValue(0);
  FCancelButton = new QPushButton(QStringLiteral("Отмена"), FBottom);
  FCancelButton->setObjectName(QStringLiteral("CancelButton"));
  FCancelButton->setGeometry(0, 6, 129, 26);
  FCancelButton->hide();
}

TBlurProgress::~TBlurProgress() {
  // The window gets its keys back before the game goes.
  if (FSnake) FSnake->Release();
}

QString TBlurProgress::Text() const { return FTextLabel->text(); }

void TBlurProgress::SetText(const QString &aText) {
  FTextLabel->setText(aText);
  DoLayout();
}

int TBlurProgress::Progress() const { return FProgressBar->value(); }

void TBlurProgress::DoLayout() {
  QWidget *parent = parentWidget();
  const QSize client = parent ? parent->rect().size() : size();
  resize(client);
  // A client area of 700 x 440 gives side panels 100 wide, a bottom panel 200 high and a centre of
  // 500 x 240.
  const int side = client.width() / 7;
  const int bottom = int(std::lround(client.height() / 2.2));
  const int top = client.height() - bottom;
  FLeft->setGeometry(0, 0, side, top);
  FRight->setGeometry(client.width() - side, 0, side, top);
  FBottom->setGeometry(0, top, client.width(), bottom);
  FCenter->setGeometry(side, 0, std::max(0, client.width() - 2 * side), top);
  FProgressBar->setGeometry(0, FCenter->height() - 17, FCenter->width(), 17);
  FCancelButton->move(int(std::lround(FBottom->width() / 2.0 - FCancelButton->width() / 2.0)), 6);
  // The caption grows upward above the bar as its wrapped text needs.
  const int w = std::max(0, FCenter->width() - 8);
  const int h = FTextLabel->heightForWidth(w) > 0 ? FTextLabel->heightForWidth(w) : FTextLabel->sizeHint().height();
  FTextLabel->setGeometry(4, FCenter->height() - h - FProgressBar->height() - 8, w, h);
  FTextLabel->raise();
  static const int dx[4] = {-1, -1, 1, 1};
  static const int dy[4] = {-1, 1, -1, 1};
  // Four white copies, each one pixel off along a diagonal, form the outline around the black
  // text.
  for (int i = 0; i < 4; ++i) {
    FShadow[i]->setText(FTextLabel->text());
    FShadow[i]->setFont(FTextLabel->font());
    FShadow[i]->setGeometry(FTextLabel->geometry().translated(dx[i], dy[i]));
  }
  FTextLabel->raise();
  // Kept last: the events may free the overlay, so a caller that goes on afterwards has to check
  // that it still exists.
  QCoreApplication::processEvents();
}

bool TBlurProgress::TakeSnapshot(QWidget *aParent) {
  const QPointer<TBlurProgress> self(this);
  setParent(aParent);
  // Hidden before the grab, or the overlay would appear in its own picture.
  hide();
  resize(aParent->rect().size());
  FDefBmp = aParent->grab(aParent->rect()).toImage().convertToFormat(QImage::Format_RGB888);
  // The copy shares its pixels until the blur writes to it, which detaches it; FDefBmp stays sharp
  // for the fades.
  FBitmap = FDefBmp;
  GaussianBlur(FBitmap, FBR);
  show();
  raise();
  DoLayout();
  QCoreApplication::processEvents();
  return !self.isNull();
}

void TBlurProgress::Show(QWidget *aParent, int CurrentProgress, const QString &MessageText) {
  // A value outside the bar's range leaves the bar as it is, and an empty text keeps the old
  // caption.
  if (CurrentProgress >= FProgressBar->minimum() && CurrentProgress <= FProgressBar->maximum())
    FProgressBar->setValue(CurrentProgress);
  if (!MessageText.isEmpty()) FTextLabel->setText(MessageText);
  if (TakeSnapshot(aParent)) FadeIn();
}

void TBlurProgress::Hide() {
  // The keys go back before the fade, since events run during it and the game must not take them
  // any more.
  if (FSnake) FSnake->Release();
  if (!isVisible()) return;
  if (FadeOut()) hide();
}

void TBlurProgress::Change(int Progress, const QString &MessageText) {
  if (Progress >= FProgressBar->minimum() && Progress <= FProgressBar->maximum()) FProgressBar->setValue(Progress);
  if (!MessageText.isEmpty()) FTextLabel->setText(MessageText);
  DoLayout();
}

void TBlurProgress::Change(const QString &MessageText) {
  if (!MessageText.isEmpty()) FTextLabel->setText(MessageText);
  DoLayout();
}

void TBlurProgress::Pump(int aMs) {
  // One turn of the events at least, then aMs of them. The overlay may be gone after the first
  // (nothing of it is read afterwards).
  TqvkClock &clock = FClock;
  QCoreApplication::processEvents();
  ClockWait(clock, aMs, {}, [] { QCoreApplication::processEvents(); });
}

bool TBlurProgress::PaintNow() {
  // What runs while the events are let through may free the overlay (its owner closing it, a
  // Cancel's handler): the fade then stops and nothing of it is touched.
  const QPointer<TBlurProgress> self(this);
  // A repaint draws at once; a queued update could be merged with the next step's and the fade
  // would skip.
  repaint();
  Pump(FAS);
  return !self.isNull();
}

bool TBlurProgress::FadeIn() {
  // Both ends are held locally because FBitmap is overwritten at each step.
  const QImage sharp = FDefBmp;
  const QImage blurred = FBitmap;
  for (int w = 8; w <= 248; w += 8) {
    FBitmap = BlendBitmaps(w, blurred, sharp);
    if (!PaintNow()) return false;
    // A second pause on top of the one in PaintNow: at 10 ms, the 31 steps ask for about 620 ms of
    // waiting.
    if (FAS > 0) ClockWait(FClock, FAS);
  }
  // The last blend still holds 8/256 of the sharp picture, so the exact blurred one is put in at
  // the end.
  FBitmap = blurred;
  repaint();
  return true;
}

// Starts from whatever is shown now and goes towards the snapshot taken at showing, not the
// window's present look. The last 8/256 is not blended, as Hide then uncovers the real window.
bool TBlurProgress::FadeOut() {
  const QImage current = FBitmap;
  for (int w = 0; w <= 248; w += 8) {
    FBitmap = BlendBitmaps(w, FDefBmp, current);
    if (!PaintNow()) return false;
  }
  return true;
}

void TBlurProgress::paintEvent(QPaintEvent *) {
  QPainter p(this);
  if (!FBitmap.isNull()) p.drawImage(0, 0, FBitmap);
}

void TBlurProgress::ShowSnake(QWidget *aParent) {
  FProgressBar->hide();
  FCancelButton->hide();
  // The game is made and started after the fade, so the snake does not move during it.
  if (!TakeSnapshot(aParent) || !FadeIn()) return;
  if (!FSnake) FSnake = std::make_unique<TPBSnake>(this);
  FSnake->Grab(aParent->window());
  FSnake->Timer()->start();
}

// ================================================================================================
// TPBSnake

namespace {
// Segments, food and steps all lie on multiples of this size, so a hit is a plain comparison of
// positions.
constexpr int KCell = 35;
}

TPBSnake::TPBSnake(TBlurProgress *aParent) : FParent(aParent) {
  FTimer = new QTimer(aParent);
  FTimer->setInterval(300);
  connect(FTimer, &QTimer::timeout, this, &TPBSnake::Tick);
  FFood = new QProgressBar(aParent);
  FFood->setOrientation(Qt::Vertical);
  FFood->setTextVisible(false);
  FFood->setRange(0, 50);
  FFood->resize(KCell, KCell);
  FFood->hide();
  // Comes last, as a new game uses both the timer and the food.
  NewGame();
}

// The timer belongs to the overlay as a child. The overlay's members are destroyed before its
// children, so Release can still stop it here.
TPBSnake::~TPBSnake() { Release(); }

QProgressBar *TPBSnake::NewSegment(int x, int y, bool aHorizontal) {
  auto *s = new QProgressBar(FParent);
  s->setOrientation(aHorizontal ? Qt::Horizontal : Qt::Vertical);
  s->setTextVisible(false);
  s->setGeometry(x, y, KCell, KCell);
  // Marquee: a busy bar.
  s->setRange(0, aHorizontal ? 100 : 0);
  s->setValue(99);
  // A child added to a parent already on screen stays hidden until it is shown.
  s->show();
  return s;
}

void TPBSnake::NewGame() {
  GameOver = false;
  FTimer->setInterval(300);
  FFood->hide();
  for (QProgressBar *s : FSnakeArr) delete s;
  FSnakeArr.clear();
  // Zero life with hidden food means none is due yet: the first tick makes it -1 and the wait for
  // food begins.
  FFoodLife = 0;
  FScore = 0;
  CFF = 0;
  RedEat = YelEat = NotEat = 0;
  StrtTime = FParent->Clock().MonotonicMs();
  shX = KCell;
  shY = 0;
  // On an 800 x 600 overlay the head starts at (385, 280), with the body at 350 and 315 to its
  // left. The timer is left to the caller.
  const int x = ((FParent->width() / KCell) / 2) * KCell;
  const int y = ((FParent->height() / KCell) / 2) * KCell;
  FSnakeArr.push_back(NewSegment(x, y, true));
  FSnakeArr.push_back(NewSegment(x - KCell, y, false));
  FSnakeArr.push_back(NewSegment(x - 2 * KCell, y, false));
  FParent->SetText(QStringLiteral("TOTAL SCORE: 0"));
}

void TPBSnake::Tick() {
  if (FSnakeArr.empty()) return;
  QProgressBar *head = FSnakeArr[0];
  const QPoint old = head->pos();
  QPoint p = old + QPoint(shX, shY);
  const int w = FParent->width(), h = FParent->height();
  bool over = false;
  if (p.x() < 0 || p.y() < 0 || p.x() >= w || p.y() >= h) {
    p = old;
    over = true;
  } else if (FSnakeArr.size() > 1 && FSnakeArr[1]->pos() == p) {
    // A reversal: the snake goes on the way it went.
    shX = -shX;
    shY = -shY;
    // Moving right with the head at 385 and the neck at 350, a Left key aims at 350. The step
    // flips back to +35 and the head goes to 420, a cell not yet checked against the edge.
    p = old + QPoint(shX, shY);
    if (p.x() < 0 || p.y() < 0 || p.x() >= w || p.y() >= h) {
      p = old;
      over = true;
    }
  }
  // Segment 1 was dealt with above. The tail counts as an obstacle although it would move away in
  // this same tick.
  if (!over)
    for (size_t i = 2; i < FSnakeArr.size(); ++i)
      if (FSnakeArr[i]->pos() == p) {
        p = old;
        over = true;
        break;
      }
  head->move(p);
  if (over) {
    EndGame();
    return;
  }
  head->setOrientation(shX != 0 ? Qt::Horizontal : Qt::Vertical);
  bool ate = false;
  if (!FFood->isHidden() && FFood->pos() == p) {
    ate = true;
    // Red food scores twice, as the bar's value equals the remaining life added below: with 40
    // left, red gives 80 and yellow 40. It also shortens the interval by 10 ms, down to 100.
    if (FoodRed) {
      if (FTimer->interval() > 100) FTimer->setInterval(FTimer->interval() - 10);
      FScore += unsigned(std::max(0, FFood->value()));
      ++RedEat;
    } else {
      ++YelEat;
    }
    FScore += unsigned(std::max(0, FFoodLife));
    FFoodLife = 0;
    FFood->hide();
    // CFF is the last 500-point mark that sped the game up. Going from 480 to 560 makes FScore /
    // 500 equal 1, so the interval drops once for that mark.
    if (CFF < FScore / 500 && FTimer->interval() > 100) {
      FTimer->setInterval(FTimer->interval() - 10);
      CFF = FScore / 500;
    }
    FParent->SetText(QStringLiteral("TOTAL SCORE: ") + QString::number(FScore));
  }
  // Each segment takes the place the one before it has just left. After the loop prev is the
  // tail's old cell, where a new segment fits without overlap.
  QPoint prev = old;
  for (size_t i = 1; i < FSnakeArr.size(); ++i) {
    const QPoint here = FSnakeArr[i]->pos();
    FSnakeArr[i]->move(prev);
    prev = here;
  }
  if (ate) FSnakeArr.push_back(NewSegment(prev.x(), prev.y(), false));
  // Food placed with life 50 disappears on the 50th tick and counts as missed. Eaten food was set
  // to 0 above, so it becomes -1 here and skips that branch.
  --FFoodLife;
  if (FFoodLife > 0) {
    FFood->setValue(FFoodLife);
  } else if (FFoodLife == 0) {
    if (!FFood->isHidden()) ++NotEat;
    FFood->hide();
  } else if (FFoodLife < -(4 + int(QRandomGenerator::global()->bounded(10)))) {
    // The limit is drawn anew on each tick: at -5 the chance is one in ten, and at -14 food is
    // certain.
    PlaceFood();
  }
}

void TPBSnake::PlaceFood() {
  // At least one column, since a random bound of 0 gives no usable range. A width of 800 gives 21
  // columns, so food lies at 0 to 700 while the head may reach 770.
  const int cols = std::max(1, (FParent->width() - KCell) / KCell);
  const int rows = std::max(1, (FParent->height() - KCell) / KCell);
  QPoint p;
  // The limit keeps a crowded board from looping forever; after it, the last cell drawn is used
  // even if taken.
  for (int attempt = 0; attempt < 10000; ++attempt) {
    p = QPoint(int(QRandomGenerator::global()->bounded(cols)) * KCell,
               int(QRandomGenerator::global()->bounded(rows)) * KCell);
    bool taken = false;
    for (QProgressBar *s : FSnakeArr) taken = taken || s->pos() == p;
    if (!taken) break;
  }
  FFoodLife = 50;
  FFood->move(p);
  FFood->setValue(50);
  // Two of the eight values, 6 and 7, make the food red: one in four.
  FoodRed = QRandomGenerator::global()->bounded(8) >= 6;
  FFood->setStyleSheet(FoodRed ? QStringLiteral("QProgressBar::chunk { background: #d02020; }")
                               : QStringLiteral("QProgressBar::chunk { background: #e0c020; }"));
  FFood->show();
  FFood->raise();
}

QString TPBSnake::Statistics() const {
  const int eaten = RedEat + YelEat;
  // Food still on the board counts in the total, though it is neither eaten nor missed.
  const int all = eaten + NotEat + (FFood->isHidden() ? 0 : 1);
  // The time runs from NewGame by the clock, so pauses are included; 65400 ms shows as 65.
  const qint64 secs = (FParent->Clock().MonotonicMs() - StrtTime) / 1000;
  return QStringLiteral("Общий счет: ") + QString::number(FScore) + QStringLiteral("\r\nСъел красных: ") +
         QString::number(RedEat) + QStringLiteral("\r\nСъел желтых: ") + QString::number(YelEat) +
         QStringLiteral("\r\nСъел всего: ") + QString::number(eaten) + QStringLiteral("\r\nПропустил: ") +
         QString::number(NotEat) + QStringLiteral("\r\nВсего еды: ") + QString::number(all) +
         QStringLiteral("\r\nВремя в игре: ") + QString::number(secs) + QStringLiteral(" секунд");
}

void TPBSnake::EndGame() {
  // Keeps the pause and direction keys from starting the timer again until NewGame clears it.
  GameOver = true;
  for (QProgressBar *s : FSnakeArr) {
    s->setRange(0, 100);
    s->setValue(100);
    s->setStyleSheet(QStringLiteral("QProgressBar::chunk { background: #d02020; }"));
  }
  // Stopped before the box: no move of the snake behind it, and no second end of the game.
  FTimer->stop();
  MsgBox(Statistics(), QStringLiteral("GXsnake - GAME OVER!"), MB_OK | MB_ICONERROR);
  FParent->Hide();
}

bool TPBSnake::SnakeKey(int aKey) {
  auto direction = [this](int aX, int aY) {
    // Reversals are not refused here. Going right, Up and then Left within one tick would also
    // point at the neck, so Tick judges the final direction.
    if (aX != 0 ? shX != aX : shY != aY) {
      shX = aX;
      shY = aY;
    }
    // A direction key also ends a pause.
    if (!FTimer->isActive() && !GameOver) FTimer->start();
  };
  switch (aKey) {
  case Qt::Key_Pause:
  case Qt::Key_P:
    if (!GameOver) FTimer->isActive() ? FTimer->stop() : FTimer->start();
    return true;
  case Qt::Key_Escape:
    FTimer->stop();
    // The fade lets events run and may free the game with the overlay, so nothing of it is read
    // after this call.
    FParent->Hide();
    return true;
  case Qt::Key_Left:
  case Qt::Key_A: direction(-KCell, 0); return true;
  case Qt::Key_Up:
  case Qt::Key_W: direction(0, -KCell); return true;
  case Qt::Key_Right:
  case Qt::Key_D: direction(KCell, 0); return true;
  case Qt::Key_Down:
  case Qt::Key_S: direction(0, KCell); return true;
  case Qt::Key_R:
    NewGame();
    FTimer->start();
    return true;
  default: return false;
  }
}

void TPBSnake::Grab(QWidget *aWindow) {
  FWindow = aWindow;
  // The filter sits on the application, so keys arrive whichever widget has the focus. A repeated
  // call changes just the window.
  if (!FGrabbed) qApp->installEventFilter(this);
  FGrabbed = true;
}

void TPBSnake::Release() {
  // May be called repeatedly: Hide, the overlay's destructor and the game's own all come here.
  if (FGrabbed) qApp->removeEventFilter(this);
  FGrabbed = false;
  if (FTimer) FTimer->stop();
}

bool TPBSnake::eventFilter(QObject *aWatched, QEvent *aEvent) {
  if (aEvent->type() != QEvent::KeyPress || !FWindow) return false;
  auto *w = qobject_cast<QWidget *>(aWatched);
  // Keys of other windows, such as the game-over box, pass through. A key the game uses returns
  // true and does not reach the widget.
  if (!w || w->window() != FWindow) return false;
  return SnakeKey(static_cast<QKeyEvent *>(aEvent)->key());
}
