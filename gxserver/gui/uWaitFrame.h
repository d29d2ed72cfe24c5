#pragma once
// The start-up animation: a frame over the main window's client area that plays the logo while
// the server starts and hides itself once the start-up work is done. The logo is 54 pictures
// played back and forth in a fixed pattern; told to stop, it runs down to the first picture and
// reports. Behind it hides a small one-button game drawn with six sprites.
#include <QImage>
#include <QPointF>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <mutex>

#include "uScene.h"

class TAnimateLogo : public TScene {
public:
  static constexpr int KFrameCount = 54;

  TAnimateLogo(TScenePaintBox *aOutCanvas, int aOutWidth, int aOutHeight);
  ~TAnimateLogo() override;

  // True while not stopping. Setting true restarts at the first picture going up (and leaves
  // the game); false makes the logo run down to the first picture and report.
  bool Active() const;
  void SetActive(bool Value);
  // The game mode; switched on with the sprites loaded, a new game waits for SPACE.
  bool Flappy() const;
  void SetFlappy(bool Value);
  std::function<void()> OnStoped;
  std::function<void()> OnExit;

  // Hooks of the frame: a key for the game.
  void GameKey(int aKey, Qt::KeyboardModifiers aShift) { DoKeyDown(aKey, aShift); }

  // State, for the frame and for tests.
  int CurrentSprite() const;
  int Direction() const;
  int RepeatCounter() const;
  bool FlappyLoaded() const;
  bool GameShown() const;
  bool GameOver() const;
  int Score() const;
  // Sets the picture index and direction (a frame that is freed runs down from the first).
  void SetSprite(int aIndex, int aDirection);
  // The game's state for tests: bird position and speed, and the tubes.
  void SetBird(double aY, double aSpeed);
  void SetTube(int aIndex, int aX, int aGapTop);
  QSize BirdSize() const;

  // The picture of a frame index (0..53) as the program carries it.
  static QImage LoadFrame(int aIndex);
  // The six sprites, deciphered: background, tube cap, tube body and three bird frames (the
  // birds enlarged four times, magenta transparent). Empty pictures when they cannot be read.
  static QList<QImage> LoadSprites();

protected:
  void Process() override;
  void Render() override;
  void DoKeyDown(int aKey, Qt::KeyboardModifiers aShift) override;

  void InitLogo();
  // One step of the logo; true when it reached the first picture while stopping.
  bool StepLogo(QPainter &aCanvas);
  void LoadHiddenSprite();
  double GravityStep() const;
  bool CheckGameOver(QPainter &aCanvas);
  void StartGame();
  void ResetGame();
  bool HitsTube();
  static double MapRange(double aValue, double aInLow, double aInHigh, double aOutLow, double aOutHigh);
  void RenderGame(QPainter &aCanvas);
  void DrawTubes(QPainter &aCanvas);
  void DrawBird(QPainter &aCanvas, bool aAnimate);
  int RandomGapTop();

  // Guards the logo and game state between the scene thread (loading) and the main thread.
  mutable std::recursive_mutex FStateLock;
  QImage FJpg;
  qint8 FCurrSprite = 0;
  qint8 FDirection = 1;
  qint8 FRepeatCounter = 0;
  bool FStop = false;
  bool FNeedNew = true;
  bool FFlappy = false;
  bool FFlappyLoaded = false;
  qint32 FLoadIdx = 0;
  QStringList FList;
  QImage FBFrames[3];
  quint8 FBFrame = 0;
  quint8 FBFrameCount = 0;
  double FBAngle = 0;
  QImage FBitmaps[3];
  qint32 FX = 0;
  double FY = 0;
  double FYa = 0;
  double FG = 29.4;
  qint32 FTubeW = 0;
  qint32 FTubeH = 0;
  QPoint FTubes[3];
  qint32 FTubeSpace = 0;
  double FTubeSpeed = 150;
  bool FFlappyOver = true;
  qint32 FScore = 0;
  qint32 FPrevTube = -1;
  quint32 FSeed = 0;
};

class TWaitFrame : public QWidget {
  Q_OBJECT
public:
  explicit TWaitFrame(QWidget *aOwner);
  ~TWaitFrame() override;

  // Showing resumes the animation; hiding lets it run down, and the frame hides itself then.
  bool FrameVisible() const { return isVisible(); }
  void SetFrameVisible(bool Value);
  bool ExtendedMode() const { return FScene->Flappy(); }
  void SetExtendedMode(bool Value) { FScene->SetFlappy(Value); }
  void SetAutoHide(bool Value) { FExt = Value; }
  std::function<void()> OnHide;

  // A key for the game (Windows key codes: SPACE 32, ESC 27).
  void KeyDown(int aKey, Qt::KeyboardModifiers aShift);
  TAnimateLogo *Scene() const { return FScene.get(); }
  TScenePaintBox *PaintBox() const { return FPaintBox; }

protected:
  void resizeEvent(QResizeEvent *) override;
  void Stoped();

private:
  TScenePaintBox *FPaintBox = nullptr;
  bool FExt = false;
  bool FWantVisible = true;
  std::unique_ptr<TAnimateLogo> FScene;
};
