/*
 * Runs an animated scene on a thread of its own, while the drawing is done on the thread
 * FMainThread belongs to. Execute calls Process, waits until a frame is due and has FrameStep run
 * through Synchronize, which blocks until the step is done or the scene is ending. FrameStep
 * renders into the back buffer FBitmap, copies that into FOutBitmap at the rectangle UpdateLayout
 * worked out, and hands the result to the paint box. Ending the scene has to break the thread's
 * waits, which is why TerminatedSet wakes them. The blur and rotate helpers stand apart from this
 * loop.
 */
#include "uScene.h"

#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>
#include <QRandomGenerator>

#include <chrono>
#include <cmath>

// =============================================================================================
// TScenePaintBox

TScenePaintBox::TScenePaintBox(QWidget *aParent) : QWidget(aParent) {
  // Promises Qt that every pixel gets painted, so paintEvent has to fill the whole widget before
  // drawing a picture that may be smaller.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAutoFillBackground(false);
}

void TScenePaintBox::SetPicture(const QImage &aPicture) {
  // QImage shares its data on assignment. When the scene paints its next frame its own image
  // detaches, so the picture shown here does not change.
  FPicture = aPicture;
  update();
}

void TScenePaintBox::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.fillRect(rect(), Qt::black);
  if (!FPicture.isNull()) p.drawImage(0, 0, FPicture);
}

void TScenePaintBox::mouseReleaseEvent(QMouseEvent *e) {
  if (OnMouseUp) OnMouseUp(e);
  QWidget::mouseReleaseEvent(e);
}

// =============================================================================================
// TScene

struct TScene::TSync {
  // State of one Synchronize call, guarded by Lock. It is held through a shared_ptr because the
  // queued step can still be waiting in the event queue after Synchronize has given up and
  // returned.
  std::mutex Lock;
  std::condition_variable Cond;
  bool Done = false;
  bool Cancelled = false;
};

TScene::TScene(TScenePaintBox *aOutCanvas, int aOutWidth, int aOutHeight)
    : TThread(true), FOutCanvas(aOutCanvas) {
  FBitmap = QImage(320, 240, QImage::Format_RGB888);
  FBitmap.fill(Qt::black);
  FOutBitmap = QImage(320, 240, QImage::Format_RGB888);
  FOutBitmap.fill(Qt::black);
  FOutBgRect = QRect(0, 0, 320, 240);
  // Resize returns early when asked for the 320 x 240 already set, so the layout is computed
  // explicitly afterwards. Both images must exist by now, since the layout divides by the back
  // buffer's size.
  Resize(aOutWidth, aOutHeight);
  UpdateLayout();
}

TScene::~TScene() { Stop(); }

// Waits for the thread only if it was started. The destructor relies on this: the thread uses the
// members and must be finished before they go.
void TScene::Stop() {
  Terminate();
  if (Started()) WaitFor();
}

// Wakes a suspended scene and one waiting in Synchronize. Each notification is sent under the lock
// its waiter uses, so it cannot fall between the waiter's check and its sleep. The first lock is
// released before the second is taken, so the two are not nested.
void TScene::TerminatedSet() {
  std::shared_ptr<TSync> pending;
  {
    std::lock_guard<std::mutex> g(FWaitLock);
    pending = FPending;
    FWait.notify_all();
  }
  if (pending) {
    std::lock_guard<std::mutex> g(pending->Lock);
    pending->Cond.notify_all();
  }
}

void TScene::Suspend() { FSuspended = true; }

void TScene::Resume() {
  // The flag changes under the lock, so Execute cannot test it, miss the notification and then
  // sleep on.
  std::lock_guard<std::mutex> g(FWaitLock);
  FSuspended = false;
  FWait.notify_all();
}

bool TScene::Synchronize(const std::function<void()> &aStep) {
  auto sync = std::make_shared<TSync>();
  {
    std::lock_guard<std::mutex> g(FWaitLock);
    // Published before the step is queued, so TerminatedSet can find and wake this wait.
    FPending = sync;
  }
  QMetaObject::invokeMethod(
      &FMainThread,
      [sync, aStep] {
        {
          std::lock_guard<std::mutex> g(sync->Lock);
          // The scene stopped waiting (it is ending): its step must not run any more.
          if (sync->Cancelled) return;
        }
        aStep();
        std::lock_guard<std::mutex> g(sync->Lock);
        sync->Done = true;
        sync->Cond.notify_all();
      },
      Qt::QueuedConnection);
  bool done;
  {
    std::unique_lock<std::mutex> lk(sync->Lock);
    // The wait also ends on termination. If Stop runs on the thread that should execute the step,
    // the step cannot run, and waiting for it alone would block both threads for good.
    sync->Cond.wait(lk, [&] { return sync->Done || Terminated(); });
    if (!sync->Done) sync->Cancelled = true;
    done = sync->Done;
  }
  std::lock_guard<std::mutex> g(FWaitLock);
  FPending.reset();
  return done;
}

void TScene::Execute() {
  using clock = std::chrono::steady_clock;
  auto ms = [](clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
  clock::time_point last{};
  while (!Terminated()) {
    if (FSuspended.load()) {
      std::unique_lock<std::mutex> lk(FWaitLock);
      FWait.wait(lk, [this] { return !FSuspended.load() || Terminated(); });
      // Goes back to the loop condition, because the wait also ends on termination.
      continue;
    }
    const clock::time_point start = clock::now();
    Process();
    const qint64 since = ms(start - last);
    if (since < FFrameTime.load()) {
      // Until the next frame is due: the update step has run once for it.
      WaitTerminated(int(FFrameTime.load() - since));
      continue;
    }
    if (!Synchronize([this] { FrameStep(); })) break;
    last = clock::now();
    // At least 1 ms, so the division below is defined. A frame of 7 ms gives 1000 / 7 = 142 per
    // second; a cap of 60 lowers that to 60, and the next frame time becomes 1000 / 60 = 16 ms. A
    // frame over one second gives 0 and leaves the frame time unchanged.
    const qint64 d = std::max<qint64>(1, ms(last - start));
    quint16 cur = quint16(std::min<qint64>(1000 / d, 65535));
    if (FFPSMax.load() != 0 && cur > FFPSMax.load()) cur = FFPSMax.load();
    FFPSCur = cur;
    if (cur != 0) FFrameTime = quint16(1000 / cur);
  }
}

void TScene::FrameStep() {
  Render();
  if (FOutBgUse) DrawBackground();
  QPainter p(&FOutBitmap);
  if (FOutStyle == ssNormal)
    p.drawImage(FOutRect.topLeft(), FBitmap);
  else
    p.drawImage(FOutRect, FBitmap);
  // The painter ends before the image is handed on, because Qt makes a deep copy of a QImage that
  // is still being painted on.
  p.end();
  if (FOutCanvas) FOutCanvas->SetPicture(FOutBitmap);
}

void TScene::DrawBackground() {
  QPainter p(&FOutBitmap);
  p.fillRect(FOutBgRect, FOutBg.Color);
}

void TScene::KeyDown(int aKey, Qt::KeyboardModifiers aShift) {
  FShift = aShift;
  // The modifiers are stored for any key, but only codes 0 to 127 have a place in FKeys; others
  // stop here and do not reach DoKeyDown.
  if (aKey < 0 || aKey >= 128) return;
  FKeys[aKey] = true;
  DoKeyDown(aKey, aShift);
}

void TScene::KeyUp(int aKey, Qt::KeyboardModifiers aShift) {
  FShift = aShift;
  if (aKey < 0 || aKey >= 128) return;
  FKeys[aKey] = false;
  DoKeyUp(aKey, aShift);
}

void TScene::Resize(int aWidth, int aHeight) {
  if (aWidth < 1 || aHeight < 1) return;
  if (aWidth == FOutBitmap.width() && aHeight == FOutBitmap.height()) return;
  // The background rectangle only grows: going from 320 x 240 to 200 x 300 makes it 320 x 300,
  // which still covers the output.
  FOutBgRect = FOutBgRect.united(QRect(0, 0, aWidth, aHeight));
  QImage out(aWidth, aHeight, QImage::Format_RGB888);
  out.fill(FOutBg.Color);
  FOutBitmap = out;
  UpdateLayout();
}

void TScene::ResizeBackBuffer(int aWidth, int aHeight) {
  if (aWidth < 1 || aHeight < 1) return;
  FBitmap = QImage(aWidth, aHeight, QImage::Format_RGB888);
  FBitmap.fill(Qt::black);
  UpdateLayout();
}

void TScene::SetStyle(TSceneStyle Value) {
  FOutStyle = Value;
  UpdateLayout();
}

void TScene::SetProportion(TSceneProportion Value) {
  FOutProportion = Value;
  UpdateLayout();
}

void TScene::SetPosition(TScenePosition Value) {
  FOutPosition = Value;
  UpdateLayout();
}

void TScene::UpdateLayout() {
  const int W = FOutBitmap.width(), H = FOutBitmap.height();
  const int w = FBitmap.width(), h = FBitmap.height();
  // Both candidates keep the back buffer's proportions. For 320 x 240 shown in 640 x 400 they are
  // 533 x 400 and 640 x 480.
  const QSize fullHeight(int(std::lround(double(H) * w / h)), H);
  const QSize fullWidth(W, int(std::lround(double(W) * h / w)));
  QSize size(w, h);
  switch (FOutStyle) {
  case ssNormal: break;
  case ssStretch:
    switch (FOutProportion) {
    case ssAuto: size = QSize(W, H); break;
    case ssHorizontal: size = fullWidth; break;
    case ssVertical: size = fullHeight; break;
    }
    break;
  case ssScale:
    switch (FOutProportion) {
    // Picks the candidate that covers the whole output: 533 is less than 640, so 640 x 480 is
    // used, and centring it gives dy = -40, cropping top and bottom equally.
    case ssAuto: size = fullHeight.width() < W ? fullWidth : fullHeight; break;
    case ssHorizontal: size = fullHeight; break;
    case ssVertical: size = fullWidth; break;
    }
    break;
  }
  const int dx = (W - size.width()) / 2, dy = (H - size.height()) / 2;
  QPoint at;
  switch (FOutPosition) {
  case spLeftTop: at = QPoint(0, 0); break;
  case spCenterTop: at = QPoint(dx, 0); break;
  case spRightTop: at = QPoint(2 * dx, 0); break;
  case spLeftCenter: at = QPoint(0, dy); break;
  case spCenterCenter: at = QPoint(dx, dy); break;
  case spRightCenter: at = QPoint(2 * dx, dy); break;
  case spLeftBottom: at = QPoint(0, 2 * dy); break;
  case spCenterBottom: at = QPoint(dx, 2 * dy); break;
  case spRightBottom: at = QPoint(2 * dx, 2 * dy); break;
  case spPoint: at = FOutPosPoint; break;
  }
  FOutRect = QRect(at, size);
  const int right = at.x() + size.width(), bottom = at.y() + size.height();
  // The background is needed only when the picture leaves part of the output uncovered; FrameStep
  // skips the fill otherwise.
  FOutBgUse = !(at.x() < 1 && at.y() < 1 && right >= W && bottom >= H);
}

void TScene::Render() {
  FBitmap.fill(Qt::black);
  QRandomGenerator *rnd = QRandomGenerator::global();
  const int w = FBitmap.width(), h = FBitmap.height();
  for (int i = 0; i <= FNoizeCount; ++i)
    FBitmap.setPixel(rnd->bounded(w), rnd->bounded(h), rnd->generate() & 0xFFFFFF);
  // The noise adapts the load to the cap: more while the cap is reached, less otherwise.
  if (FFPSCur.load() == FFPSMax.load())
    FNoizeCount = quint16(std::min<int>(65535, FNoizeCount + 255));
  else
    FNoizeCount = quint16(std::max<int>(0, FNoizeCount - 255));
  QString keys;
  // Lists the held keys as two-digit upper-case hex, so codes 13 and 65 appear as "0D,41".
  for (int k = 0; k < 128; ++k)
    if (FKeys[k]) keys += (keys.isEmpty() ? QString() : QStringLiteral(",")) + QStringLiteral("%1").arg(k, 2, 16, QLatin1Char('0')).toUpper();
  QPainter p(&FBitmap);
  QFont f = p.font();
  f.setPointSize(FFontSize);
  p.setFont(f);
  const int step = p.fontMetrics().height() + 1;
  const QString cap = FFPSMax.load() == 0 ? QStringLiteral("Auto") : QString::number(FFPSMax.load());
  BorderTextOut(p, 5, 5, QStringLiteral("FPS: %1 / %2").arg(FFPSCur.load()).arg(cap), Qt::white, Qt::black, 1);
  BorderTextOut(p, 5, 5 + step, QStringLiteral("Keys: ") + (keys.isEmpty() ? QStringLiteral("none") : keys), Qt::white,
                Qt::black, 1);
  BorderTextOut(p, 5, 5 + 2 * step, QStringLiteral("Noize: %1").arg(FNoizeCount), Qt::white, Qt::black, 1);
}

void TScene::BorderTextOut(QPainter &aCanvas, int X, int Y, const QString &S, const QColor &MainColor,
                           const QColor &BorderColor, int Offset) {
  const QPen saved = aCanvas.pen();
  const QBrush brush = aCanvas.brush();
  const int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip;
  aCanvas.setBrush(Qt::NoBrush);
  if (Offset > 0) {
    aCanvas.setPen(BorderColor);
    // Draws the text once per offset in a square, nine times for an Offset of 1, and the main
    // colour then covers the middle. The empty rectangle only marks the top left corner, which
    // works because clipping is off.
    for (int i = -Offset; i <= Offset; ++i)
      for (int j = -Offset; j <= Offset; ++j) aCanvas.drawText(QRect(X + i, Y + j, 0, 0), flags, S);
  }
  aCanvas.setPen(MainColor);
  aCanvas.drawText(QRect(X, Y, 0, 0), flags, S);
  aCanvas.setPen(saved);
  aCanvas.setBrush(brush);
}

bool TScene::BitmapBlur(const QImage &aSource, QImage &aDest, int aSize) {
  if (aSource.isNull() || aSource.format() != QImage::Format_RGB888 || aSource.width() < 2 || aSource.height() < 2)
    return false;
  aDest = aSource.copy();
  if (aSize <= 0) return true;
  const int w = aDest.width(), h = aDest.height();
  for (int y = 0; y < h; ++y) {
    uchar *row = aDest.scanLine(y);
    for (int x = 0; x < w; ++x) {
      int sum[3] = {0, 0, 0};
      int n = 0;
      // The window is cut at the image edges and n counts the pixels really summed: with aSize 1 a
      // corner averages 4 pixels, an inner one 9.
      for (int yy = std::max(0, y - aSize); yy <= std::min(h - 1, y + aSize); ++yy) {
        const uchar *r = aDest.constScanLine(yy);
        for (int xx = std::max(0, x - aSize); xx <= std::min(w - 1, x + aSize); ++xx) {
          for (int c = 0; c < 3; ++c) sum[c] += r[3 * xx + c];
          ++n;
        }
      }
      // The destination is read while written: pixels above and left are already blurred.
      for (int c = 0; c < 3; ++c) row[3 * x + c] = uchar(sum[c] / n);
    }
  }
  return true;
}

QColor TScene::TransparentColor(const QImage &aImage) {
  return aImage.isNull() ? QColor(Qt::black) : aImage.pixelColor(0, aImage.height() - 1);
}

bool TScene::BitmapRotate(const QImage &aSource, QImage &aDest, double aAngle) {
  if (aSource.isNull() || aSource.format() != QImage::Format_RGB888 || aSource.width() * aSource.height() <= 1)
    return false;
  if (aAngle == 0) {
    aDest = aSource.copy();
    return true;
  }
  // Goes through the target pixels and looks up the source of each, so rotation leaves no holes.
  // The size stays the same, and pixels whose source lies outside keep the colour of the source's
  // bottom left pixel.
  const int w = aSource.width(), h = aSource.height();
  QImage out(w, h, QImage::Format_RGB888);
  out.fill(TransparentColor(aSource));
  const int cx = w / 2, cy = h / 2;
  for (int y = 0; y < h; ++y) {
    uchar *row = out.scanLine(y);
    for (int x = 0; x < w; ++x) {
      const double dx = x - cx, dy = y - cy;
      const double r = std::sqrt(dx * dx + dy * dy);
      // The angle is in radians and measured from the downward axis, hence sine for x and cosine
      // for y. In a 5 x 5 image with a quarter turn, target (4, 2) has r = 2 and t = pi, so it
      // reads source (2, 0): the top moves to the right, a clockwise turn.
      const double t = aAngle + std::atan2(dx, dy);
      // Rounded to nearest, ties to even.
      const int sx = int(std::nearbyint(r * std::sin(t) + cx));
      const int sy = int(std::nearbyint(r * std::cos(t) + cy));
      if (sx < 0 || sx >= w || sy < 0 || sy >= h) continue;
      const uchar *src = aSource.constScanLine(sy) + 3 * sx;
      row[3 * x] = src[0];
      row[3 * x + 1] = src[1];
      row[3 * x + 2] = src[2];
    }
  }
  aDest = out;
  return true;
}
