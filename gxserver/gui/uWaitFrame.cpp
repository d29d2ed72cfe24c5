/*
 * Moves the logo one picture per frame and swaps in the game while the last picture is up. Process
 * decodes the picture a step has asked for, and one game sprite per pass while the game is wanted;
 * Render draws the result and either advances the index or runs one round of the game. Both work
 * on shared state under one recursive lock, since locked methods call each other. TWaitFrame owns
 * the scene, turns mouse buttons into game keys, and hides and suspends itself when the logo
 * reports that it has run down.
 */
#include "uWaitFrame.h"

#include <QFile>
#include <QMouseEvent>
#include <QPainter>
#include <QRandomGenerator>

#include <cmath>
#include <numbers>

#include "QVKbase64.h"
#include "art/uGXSprites.h"

namespace {

// Lowest index per leg, picked by FRepeatCounter; even slots belong to rising legs, where 0 never
// triggers a turn. From the start the index runs 0 to 53, 53 to 38, 38 to 53, 53 to 38, 38 to 53,
// 53 to 2, then up again with slot 0. Picture 0 therefore comes back only through a stop or a
// restart.
constexpr int KLowerTurn[6] = {0, 38, 0, 38, 0, 2};
constexpr int KSpace = 32;
constexpr int KEscape = 27;

QByteArray Resource(int aNumber, const char *aSuffix) {
  QFile f(QStringLiteral(":/gxanim/%1.%2").arg(aNumber).arg(QLatin1String(aSuffix)));
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A sprite line deciphered into a 24-bit picture; the birds enlarged four times.
QImage DecodeSprite(const QByteArray &aLine, int aNumber) {
  const QByteArray bytes = Base64Decode(aLine.trimmed(), GXSpriteKey(aNumber));
  QImage img = QImage::fromData(bytes, aNumber <= 2 ? "JPG" : "BMP");
  if (img.isNull()) return img;
  img = img.convertToFormat(QImage::Format_RGB888);
  // Fast scaling repeats pixels instead of blending them, so magenta stays exact and the
  // comparison in Transparent still matches at the edges.
  if (aNumber >= 4) img = img.scaled(img.width() * 4, img.height() * 4, Qt::IgnoreAspectRatio, Qt::FastTransformation);
  return img;
}

// A picture with its magenta pixels see-through.
QImage Transparent(const QImage &aImage) {
  QImage out = aImage.convertToFormat(QImage::Format_ARGB32);
  const QRgb magenta = qRgb(255, 0, 255);
  for (int y = 0; y < out.height(); ++y) {
    QRgb *row = reinterpret_cast<QRgb *>(out.scanLine(y));
    for (int x = 0; x < out.width(); ++x)
      if ((row[x] & 0xFFFFFF) == (magenta & 0xFFFFFF)) row[x] = 0;
  }
  return out;
}

} // namespace

// =============================================================================================
// TAnimateLogo

TAnimateLogo::TAnimateLogo(TScenePaintBox *aOutCanvas, int aOutWidth, int aOutHeight)
    : TScene(aOutCanvas, aOutWidth, aOutHeight) {
  // The order matters: Process loads the first picture here, before the thread exists, because the
  // back buffer takes its size from it.
  InitLogo();
  Process();
  FStop = false;
  SetFPSMax(37);
  ResizeBackBuffer(FJpg.isNull() ? 768 : FJpg.width(), FJpg.isNull() ? 450 : FJpg.height());
  FOutStyle = ssScale;
  FOutProportion = ssHorizontal;
  FOutPosition = spCenterCenter;
  UpdateLayout();
  FFontSize = 40;
}

// The thread must end here, while this class's members and overrides still exist, because it calls
// Process.
TAnimateLogo::~TAnimateLogo() { Stop(); }

// Resource files are numbered from 1, so index 0 reads 1.jpg and index 53 reads 54.jpg; number 55
// holds the sprite lines. A missing or unreadable file gives a null picture, which StepLogo skips
// drawing.
QImage TAnimateLogo::LoadFrame(int aIndex) {
  QImage img = QImage::fromData(Resource(aIndex + 1, "jpg"), "JPG");
  return img.isNull() ? img : img.convertToFormat(QImage::Format_RGB888);
}

QList<QImage> TAnimateLogo::LoadSprites() {
  const QList<QByteArray> lines = Resource(KFrameCount + 1, "txt").split('\n');
  QList<QImage> out;
  for (int n = 1; n <= 6; ++n) out << (n - 1 < lines.size() ? DecodeSprite(lines[n - 1], n) : QImage());
  return out;
}

void TAnimateLogo::InitLogo() {
  std::lock_guard<std::recursive_mutex> g(FStateLock);
  FNeedNew = true;
  FCurrSprite = 0;
  FDirection = 1;
  FRepeatCounter = 0;
  FFlappyOver = true;
  FJpg = QImage();
  FLoadIdx = 0;
  FFlappyLoaded = false;
  FFlappy = false;
}

bool TAnimateLogo::Active() const {
  std::lock_guard<std::recursive_mutex> g(FStateLock);
  return !FStop;
}

// Stopping only raises a flag: StepLogo does the run down, and a game on screen goes on until it
// is left. A restart keeps sprites already loaded, so the next game needs no new decoding.
void TAnimateLogo::SetActive(bool Value) {
  std::lock_guard<std::recursive_mutex> g(FStateLock);
  if (Value) {
    FStop = false;
    FFlappy = false;
    FCurrSprite = 0;
    FDirection = 1;
    FRepeatCounter = 0;
    FNeedNew = true;
  } else {
    FStop = true;
  }
}

bool TAnimateLogo::Flappy() const {
  std::lock_guard<std::recursive_mutex> g(FStateLock);
  return FFlappy;
}

void TAnimateLogo::SetFlappy(bool Value) {
  std::lock_guard<std::recursive_mutex> g(FStateLock);
  if (FFlappy == Value) return;
  FFlappy = Value;
  // With sprites still missing there are no sizes to lay out a game with; LoadHiddenSprite then
  // does this reset at its last step.
  if (Value && FFlappyLoaded) {
    ResetGame();
    FFlappyOver = true;
  }
}

int TAnimateLogo::CurrentSprite() const {
  std::lock_guard<std::recursive_mutex> g(FStateLock);
  return FCurrSprite;
}

int TAnimateLogo::Direction() const {
  std::lock_guard<std::recursive_mutex> g(FStateLock);
  return FDirection;
}

int TAnimateLogo::RepeatCounter() const {
  std::lock_guard<std::recursive_mutex> g(FStateLock);
  return FRepeatCounter;
}

bool TAnimateLogo::FlappyLoaded() const {
  std::lock_guard<std::recursive_mutex> g(FStateLock);
  return FFlappyLoaded;
}

// The game covers the logo only at picture 53. Render skips StepLogo meanwhile, so the index stays
// there and the logo resumes from it when the game is left.
bool TAnimateLogo::GameShown() const {
  std::lock_guard<std::recursive_mutex> g(FStateLock);
  return FFlappyLoaded && FFlappy && FCurrSprite == KFrameCount - 1;
}

bool TAnimateLogo::GameOver() const {
  std::lock_guard<std::recursive_mutex> g(FStateLock);
  return FFlappyOver;
}

int TAnimateLogo::Score() const {
  std::lock_guard<std::recursive_mutex> g(FStateLock);
  return FScore;
}

// The index is clamped, so 60 becomes 53, and a direction of 0 counts as up. FRepeatCounter is
// kept, so the current lower turning point still applies.
void TAnimateLogo::SetSprite(int aIndex, int aDirection) {
  std::lock_guard<std::recursive_mutex> g(FStateLock);
  FCurrSprite = qint8(std::clamp(aIndex, 0, KFrameCount - 1));
  FDirection = aDirection < 0 ? -1 : 1;
  FNeedNew = true;
}

void TAnimateLogo::SetBird(double aY, double aSpeed) {
  std::lock_guard<std::recursive_mutex> g(FStateLock);
  FY = aY;
  FYa = aSpeed;
}

void TAnimateLogo::SetTube(int aIndex, int aX, int aGapTop) {
  std::lock_guard<std::recursive_mutex> g(FStateLock);
  if (aIndex >= 0 && aIndex < 3) FTubes[aIndex] = QPoint(aX, aGapTop);
}

QSize TAnimateLogo::BirdSize() const {
  std::lock_guard<std::recursive_mutex> g(FStateLock);
  return FBFrames[0].size();
}

void TAnimateLogo::Process() {
  LoadHiddenSprite();
  std::lock_guard<std::recursive_mutex> g(FStateLock);
  if (!FNeedNew) return;
  FJpg = LoadFrame(FCurrSprite);
  FNeedNew = false;
}

// Takes seven passes: step 0 reads the lines, steps 1 to 6 decode one sprite each. Switching the
// game off halfway pauses the loading, and FLoadIdx lets it continue later. A missing line leaves
// a null sprite but does not stop the count.
void TAnimateLogo::LoadHiddenSprite() {
  std::lock_guard<std::recursive_mutex> g(FStateLock);
  if (!FFlappy || FFlappyLoaded) return;
  // One step per pass, so the logo keeps moving while the game loads.
  if (FLoadIdx == 0) {
    FList.clear();
    for (const QByteArray &l : Resource(KFrameCount + 1, "txt").split('\n'))
      if (!l.trimmed().isEmpty()) FList << QString::fromLatin1(l.trimmed());
  } else if (FLoadIdx <= 6) {
    const int n = FLoadIdx;
    const QByteArray line = FList.isEmpty() ? QByteArray() : FList.takeFirst().toLatin1();
    const QImage img = DecodeSprite(line, n);
    if (n <= 3)
      FBitmaps[n - 1] = img;
    else
      FBFrames[n - 4] = img;
  }
  ++FLoadIdx;
  if (FLoadIdx > 6) {
    FList.clear();
    // Needs the bird's size, so it comes after the last sprite; FFlappyLoaded follows under the
    // same lock, so the game is not shown half prepared.
    ResetGame();
    FFlappyOver = true;
    FFlappyLoaded = true;
  }
}

void TAnimateLogo::Render() {
  bool stoped = false;
  {
    std::lock_guard<std::recursive_mutex> g(FStateLock);
    QPainter p(&FBitmap);
    if (GameShown())
      RenderGame(p);
    else
      stoped = StepLogo(p);
  }
  // Reported outside the lock: the owner hides the frame and may touch the scene.
  if (stoped && OnStoped) OnStoped();
}

// Draws the loaded picture first and then moves the index, so Process has the next one to fetch.
// Once stopped at index 0 it moves no further and returns true on every call until the scene is
// suspended or restarted.
bool TAnimateLogo::StepLogo(QPainter &aCanvas) {
  if (!FJpg.isNull()) aCanvas.drawImage(0, 0, FJpg);
  if (FCurrSprite == 0 && FStop) return true;
  int index = FCurrSprite + FDirection;
  if (index > KFrameCount - 1 || index < KLowerTurn[FRepeatCounter]) {
    // The turning picture is shown twice.
    index -= FDirection;
    FDirection = qint8(-FDirection);
    if (++FRepeatCounter > 5) FRepeatCounter = 0;
  }
  FCurrSprite = qint8(index);
  // Above 38 a stop forces the way down and slot 0, whose limit lets it reach 0. Stopped at 20 on
  // the last falling leg, the logo first goes down to 2, climbs to 39 and only then runs down to
  // 0.
  if (FStop && FCurrSprite > 38) {
    FDirection = -1;
    FRepeatCounter = 0;
  }
  FNeedNew = true;
  return false;
}

// Speed gained per frame: at 37 frames a second 29.4 / 37 is about 0.79 pixels per frame. Before a
// rate has been measured the whole value is used, which avoids dividing by zero.
double TAnimateLogo::GravityStep() const {
  const quint16 fps = FPSCurrent();
  return fps == 0 ? FG : FG / fps;
}

// Linear and not clamped, so callers limit the result themselves; the two input bounds must
// differ.
double TAnimateLogo::MapRange(double aValue, double aInLow, double aInHigh, double aOutLow, double aOutHigh) {
  return aOutLow + (aOutHigh - aOutLow) * (aValue - aInLow) / (aInHigh - aInLow);
}

// Keeps about half a bird's height free above and below the gap. FTubeH must be set before the
// call. A picture too low for any choice gives the smallest top, since the generator needs a
// positive bound.
int TAnimateLogo::RandomGapTop() {
  const int bh = FBFrames[0].height();
  const int range = FBitmap.height() - FTubeH - bh;
  QRandomGenerator rnd(FSeed++);
  return bh / 2 + (range > 0 ? int(rnd.bounded(range)) : 0);
}

void TAnimateLogo::ResetGame() {
  FSeed = QRandomGenerator::global()->generate();
  const int bw = FBFrames[0].width(), bh = FBFrames[0].height();
  const int W = FBitmap.width(), H = FBitmap.height();
  FX = (W - bw) / 2;
  FY = (H - bh) / 2;
  FG = 29.4;
  FYa = 0;
  FScore = 0;
  FPrevTube = -1;
  FBFrame = 0;
  FBFrameCount = 0;
  FTubeW = int(std::lround(1.5 * bw));
  FTubeH = int(std::lround(2.5 * bw));
  FTubeSpeed = 150;
  FTubeSpace = (W - 2 * FTubeW) / 2;
  // Tube width plus space is half the picture, and all tubes start beyond the right edge. With W
  // 768 and a bird 100 wide, the tubes are 150 wide, the space is 234 and they start at 1002, 1386
  // and 1770.
  for (int i = 0; i < 3; ++i) FTubes[i] = QPoint(W + i * (FTubeW + FTubeSpace) + FTubeSpace, RandomGapTop());
}

// The first press only starts a fresh game; later ones flap, taking back 25 frames' worth of
// gravity, about 19.9 pixels per frame at 37 frames a second.
void TAnimateLogo::StartGame() {
  if (FFlappyOver) {
    ResetGame();
    FFlappyOver = false;
    return;
  }
  FYa -= 25 * GravityStep();
}

// Also keeps the score, so it should run once per frame. Touching a gap edge counts as a hit,
// because the gap test is strict, and a point is given on entering a tube, not on leaving it.
bool TAnimateLogo::HitsTube() {
  const int bw = FBFrames[0].width(), bh = FBFrames[0].height();
  const int left = FX, right = FX + bw;
  const int top = int(std::lround(FY)), bottom = int(std::lround(FY)) + bh;
  for (int i = 0; i < 3; ++i) {
    const int tx = FTubes[i].x();
    if (right < tx || left > tx + FTubeW) continue;
    const int gapTop = FTubes[i].y(), gapBottom = gapTop + FTubeH;
    if (top > gapTop && bottom < gapBottom) {
      // Inside the gap: each tube counts once, however long the bird stays in it.
      if (i != FPrevTube) {
        FPrevTube = i;
        ++FScore;
      }
    } else {
      return true;
    }
  }
  return false;
}

void TAnimateLogo::DrawTubes(QPainter &aCanvas) {
  const int H = FBitmap.height();
  const QImage &cap = FBitmaps[1];
  const QImage &body = FBitmaps[2];
  for (const QPoint &t : FTubes) {
    const int gapBottom = t.y() + FTubeH;
    if (!body.isNull()) {
      aCanvas.drawImage(QRect(t.x(), 0, FTubeW, std::max(0, t.y())), body);
      aCanvas.drawImage(QRect(t.x(), gapBottom, FTubeW, std::max(0, H - gapBottom)), body);
    }
    if (!cap.isNull()) {
      // The caps close the tubes at the edges of the gap.
      aCanvas.drawImage(QPoint(t.x() - 20, t.y() - cap.height()), cap);
      aCanvas.drawImage(QPoint(t.x() - 20, gapBottom), cap);
    }
  }
}

void TAnimateLogo::DrawBird(QPainter &aCanvas, bool aAnimate) {
  const QImage &frame = FBFrames[FBFrame % 3];
  if (frame.isNull()) return;
  // The ranges reduce to minus ten degrees per pixel of speed: falling at 3 gives -30, while
  // rising at 4.5 or more stays at 45.
  FBAngle = std::clamp(MapRange(-FYa, -9, 4.5, -90, 45), -90.0, 45.0);
  QImage rotated;
  if (!BitmapRotate(frame, rotated, FBAngle * std::numbers::pi / 180)) rotated = frame;
  // Magenta is removed after turning, because BitmapRotate fills the uncovered corners with the
  // picture's transparent colour, and these must vanish too.
  aCanvas.drawImage(QPoint(FX, int(std::lround(FY))), Transparent(rotated));
  if (aAnimate && ++FBFrameCount >= 6) {
    FBFrameCount = 0;
    FBFrame = quint8((FBFrame + 1) % 3);
  }
}

// Serves as start screen as well as end screen, since a new game begins in the over state. The
// floor is tested first, and once the game is over HitsTube is not called again, so the score
// stands still.
bool TAnimateLogo::CheckGameOver(QPainter &aCanvas) {
  const int H = FBitmap.height();
  const int bh = FBFrames[0].height();
  if (!FFlappyOver && (FY > H - bh || HitsTube())) FFlappyOver = true;
  if (!FFlappyOver) return false;
  DrawTubes(aCanvas);
  DrawBird(aCanvas, false);
  QFont f = aCanvas.font();
  f.setPointSize(32);
  f.setBold(true);
  aCanvas.setFont(f);
  const int step = aCanvas.fontMetrics().height() + 1;
  const QStringList lines = {QStringLiteral("Score: %1").arg(FScore), QStringLiteral("Play:[SPACE]"),
                             QStringLiteral("Return:[ESC]")};
  int y = (H - 3 * step) / 2;
  for (const QString &l : lines) {
    const int x = (FBitmap.width() - aCanvas.fontMetrics().horizontalAdvance(l)) / 2;
    BorderTextOut(aCanvas, x, y, l, QColor(255, 255, 0), Qt::black, 2);
    y += step;
  }
  return true;
}

void TAnimateLogo::RenderGame(QPainter &aCanvas) {
  if (!FBitmaps[0].isNull()) aCanvas.drawImage(0, 0, FBitmaps[0]);
  // Judges the positions drawn in the previous frame, so the player sees the collision before the
  // bird and tubes freeze.
  if (CheckGameOver(aCanvas)) return;
  FY += FYa;
  FYa += GravityStep();
  const quint16 fps = FPSCurrent();
  // Rounded to whole pixels: 150 / 37 moves the tubes 4 pixels per frame. Rates of 0 and 1 both
  // move them the full 150.
  const int step = int(std::lround(FTubeSpeed / (fps < 2 ? 1 : fps)));
  for (QPoint &t : FTubes) t.rx() -= step;
  if (FTubes[0].x() + FTubeW < 0) {
    FTubes[0] = FTubes[1];
    FTubes[1] = FTubes[2];
    // The counted tube has moved down one place, so its index follows: a 1 becomes 0. Left at 1,
    // it would match the next tube and that one would earn no point.
    --FPrevTube;
    FTubes[2] = QPoint(FTubes[1].x() + FTubeW + FTubeSpace, RandomGapTop());
  }
  DrawTubes(aCanvas);
  DrawBird(aCanvas, true);
  QFont f = aCanvas.font();
  f.setPointSize(40);
  f.setBold(true);
  aCanvas.setFont(f);
  const QString score = QString::number(FScore);
  const int x = (FBitmap.width() - aCanvas.fontMetrics().horizontalAdvance(score)) / 2;
  // The score turns green once the logo has been told to stop, showing that leaving the game will
  // now let the frame close.
  BorderTextOut(aCanvas, x, 5, score, FStop ? QColor(101, 225, 139) : QColor(255, 255, 0), Qt::black, 2);
}

void TAnimateLogo::DoKeyDown(int aKey, Qt::KeyboardModifiers) {
  std::function<void()> exit;
  {
    std::lock_guard<std::recursive_mutex> g(FStateLock);
    if (!GameShown()) return;
    if (aKey == KEscape)
      exit = OnExit;
    else if (aKey == KSpace)
      StartGame();
  }
  // Copied under the lock but called after it is released, so the owner's handler does not run
  // while the state is held.
  if (exit) exit();
}

// =============================================================================================
// TWaitFrame

TWaitFrame::TWaitFrame(QWidget *aOwner) : QWidget(aOwner) {
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::black);
  setPalette(pal);
  FPaintBox = new TScenePaintBox(this);
  FPaintBox->setGeometry(rect());
  FScene = std::make_unique<TAnimateLogo>(FPaintBox, std::max(1, width()), std::max(1, height()));
  FScene->OnStoped = [this] { Stoped(); };
  // Without FExt, leaving the game simply lets the logo play on, unless it had already been told
  // to stop.
  FScene->OnExit = [this] {
    if (FExt) FScene->SetActive(false);
    FScene->SetFlappy(false);
  };
  FPaintBox->OnMouseUp = [this](QMouseEvent *e) {
    if (e->button() == Qt::LeftButton)
      KeyDown(KSpace, e->modifiers());
    else if (e->button() == Qt::RightButton)
      KeyDown(KEscape, e->modifiers());
  };
  // Started last, when the scene is fully built and its callbacks are set.
  FScene->Start();
}

TWaitFrame::~TWaitFrame() {
  // A scene asleep is woken at its first picture so that it can end.
  if (FScene->Suspended()) {
    FScene->SetSprite(0, 1);
    FScene->Resume();
  }
  // The scene goes before the base class deletes the child paint box, so it does not outlive the
  // surface it draws on.
  FScene->Stop();
  FScene.reset();
}

void TWaitFrame::Stoped() {
  if (OnHide) OnHide();
  hide();
  // Needed to end the reports: a stopped logo at picture 0 would otherwise call this again on each
  // frame.
  FScene->Suspend();
}

void TWaitFrame::SetFrameVisible(bool Value) {
  // Both states are compared because a frame running down is visible yet inactive; asking to show
  // it then must restart the logo. Hiding does not call hide here, as Stoped does that at the
  // first picture.
  if (Value == isVisible() && Value == FScene->Active()) return;
  if (Value) {
    show();
    raise();
    FScene->Resume();
  }
  FScene->SetActive(Value);
  FScene->Resize(width(), height());
}

void TWaitFrame::KeyDown(int aKey, Qt::KeyboardModifiers aShift) { FScene->GameKey(aKey, aShift); }

void TWaitFrame::resizeEvent(QResizeEvent *e) {
  FPaintBox->setGeometry(rect());
  FScene->Resize(width(), height());
  QWidget::resizeEvent(e);
}
