#pragma once
// The busy overlay: a frame laid over a whole window while a long operation runs, showing a
// blurred snapshot of the window, a caption in large black letters on a white outline, a progress
// bar and an optional Cancel button. It fades in when shown and out when hidden; the fades and
// layouts let the window's events run, so a Cancel click is seen meanwhile.
//
// The same unit holds the hidden snake game drawn with progress bars on the overlay. While a game
// is shown the game has the keys of the window; when the game closes (Esc, game over, the overlay
// hidden or freed) the window has them back.
#include <QFrame>
#include <QImage>
#include <QPointer>

#include <memory>
#include <vector>

#include "qvkClock.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class TPBSnake;

// Separable Gaussian blur of a 24-bit picture (radius 0 leaves it unchanged), the kernel cut where
// the dropped tail weight reaches 1/510.
void GaussianBlur(QImage &vImage, double aRadius);
// The taps -j..j of the kernel, normalised to sum 1.
std::vector<float> GaussianKernel(double aRadius);
// Each channel = (Q * (256 - w)) >> 8 + (P * w) / 256, w in 0..255.
QImage BlendBitmaps(int aWeight, const QImage &aP, const QImage &aQ);

class TBlurProgress : public QFrame {
  Q_OBJECT
public:
  // aClock: the program's clock, which the animation's pauses and the game's time read (it
  // outlives the overlay).
  TBlurProgress(QWidget *aOwner, TqvkClock &aClock);
  TqvkClock &Clock() const { return FClock; }
  ~TBlurProgress() override;

  void Show(QWidget *aParent, int CurrentProgress, const QString &MessageText);
  void Hide();
  void Change(int Progress, const QString &MessageText);
  void Change(const QString &MessageText);
  void ShowSnake(QWidget *aParent);

  QString Text() const;
  void SetText(const QString &aText);
  int Progress() const;
  int AnimationSpeed() const { return FAS; }
  void SetAnimationSpeed(int aMs) { FAS = aMs; }
  double BlurRadius() const { return FBR; }
  void SetBlurRadius(double aRadius) { FBR = aRadius; }

  QProgressBar *ProgressBar() const { return FProgressBar; }
  QPushButton *CancelButton() const { return FCancelButton; }
  QLabel *TextLabel() const { return FTextLabel; }
  QLabel *Shadow(int i) const { return FShadow[i]; }
  TPBSnake *Snake() const { return FSnake.get(); }
  // The picture shown now (blurred snapshot after the fade in).
  const QImage &Bitmap() const { return FBitmap; }
  const QImage &DefBitmap() const { return FDefBmp; }
  // Lays the frame out again (every Show, and every change of the caption or the bar).
  void DoLayout();

protected:
  void paintEvent(QPaintEvent *aEvent) override;

private:
  // Each lets events run, which may free the overlay: false when it is gone (then nothing of it
  // may be touched any more).
  bool TakeSnapshot(QWidget *aParent);
  bool FadeIn();
  bool FadeOut();
  bool PaintNow();
  void Pump(int aMs);

  QImage FBitmap;
  QImage FDefBmp;
  int FAS = 0;
  TqvkClock &FClock;
  double FBR = 2.0;
  QWidget *FLeft, *FCenter, *FRight, *FBottom;
  QLabel *FTextLabel;
  QLabel *FShadow[4];
  QProgressBar *FProgressBar;
  QPushButton *FCancelButton;
  std::unique_ptr<TPBSnake> FSnake;
};

// The hidden game: the board is the overlay's client area in cells of 35 x 35 pixels.
class TPBSnake : public QObject {
  Q_OBJECT
public:
  explicit TPBSnake(TBlurProgress *aParent);
  ~TPBSnake() override;

  // The game's keys; true when the key was the game's.
  bool SnakeKey(int aKey);
  void NewGame();
  void Tick();
  void PlaceFood();
  // Takes the window's keys while the game is shown; gives them back when it closes.
  void Grab(QWidget *aWindow);
  void Release();
  bool Grabbed() const { return FGrabbed; }

  QTimer *Timer() const { return FTimer; }
  const std::vector<class QProgressBar *> &Segments() const { return FSnakeArr; }
  QProgressBar *Food() const { return FFood; }
  int shX = 35, shY = 0;
  int FFoodLife = 0;
  unsigned FScore = 0;
  unsigned CFF = 0;
  bool GameOver = false;
  int RedEat = 0, YelEat = 0, NotEat = 0;
  qint64 StrtTime = 0;
  bool FoodRed = false;
  // The end-of-game statistics as shown in the message.
  QString Statistics() const;

protected:
  bool eventFilter(QObject *aWatched, QEvent *aEvent) override;

private:
  void EndGame();
  QProgressBar *NewSegment(int x, int y, bool aHorizontal);
  TBlurProgress *FParent;
  QTimer *FTimer;
  std::vector<QProgressBar *> FSnakeArr;
  QProgressBar *FFood;
  QPointer<QWidget> FWindow;
  bool FGrabbed = false;
};
