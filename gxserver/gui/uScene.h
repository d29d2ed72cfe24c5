#pragma once
// A thread that runs the frame loop of a small animated picture: the update step runs on the
// scene's own thread, and at a capped frame rate the main thread renders the scene into a back
// buffer, lays it into an output picture of the drawing surface's size and shows it there.
// Subclasses override the update and render steps; the base renders a diagnostic picture. The
// unit also draws outlined text, blurs and rotates 24-bit pictures.
#include <QColor>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "thread.h"

class QPainter;

enum TSceneStyle : quint8 { ssNormal = 0, ssStretch = 1, ssScale = 2 };
enum TSceneProportion : quint8 { ssAuto = 0, ssHorizontal = 1, ssVertical = 2 };
enum TScenePosition : quint8 {
  spLeftTop = 0,
  spCenterTop = 1,
  spRightTop = 2,
  spLeftCenter = 3,
  spCenterCenter = 4,
  spRightCenter = 5,
  spLeftBottom = 6,
  spCenterBottom = 7,
  spRightBottom = 8,
  spPoint = 9
};

struct TSceneBackground {
  QColor Color = Qt::black;
  QImage Bitmap;
  TSceneStyle Style = ssNormal;
  TScenePosition Position = spLeftTop;
};

// The surface a scene shows its frames on: it paints the scene's output picture.
class TScenePaintBox : public QWidget {
  Q_OBJECT
public:
  explicit TScenePaintBox(QWidget *aParent = nullptr);
  void SetPicture(const QImage &aPicture);
  const QImage &Picture() const { return FPicture; }
  std::function<void(QMouseEvent *)> OnMouseUp;

protected:
  void paintEvent(QPaintEvent *) override;
  void mouseReleaseEvent(QMouseEvent *) override;

private:
  QImage FPicture;
};

class TScene : public TThread {
public:
  // aOutCanvas may be none (nothing is shown). The owner starts the thread (Start) once the
  // whole object is built: the thread calls the subclass's update step.
  TScene(TScenePaintBox *aOutCanvas, int aOutWidth, int aOutHeight);
  // The owner terminates the thread and waits for it first (Stop does both).
  ~TScene() override;

  // Ends the thread and waits for it; a frame step still queued for the main thread is dropped.
  void Stop();
  // A suspended scene runs neither the update step nor frames until resumed.
  void Suspend();
  void Resume();
  bool Suspended() const { return FSuspended.load(); }

  void KeyDown(int aKey, Qt::KeyboardModifiers aShift);
  void KeyUp(int aKey, Qt::KeyboardModifiers aShift);
  void Resize(int aWidth, int aHeight);

  quint16 FPSMax() const { return FFPSMax.load(); }
  void SetFPSMax(quint16 Value) { FFPSMax = Value > 1000 ? 1000 : Value; }
  quint16 FPSCurrent() const { return FFPSCur.load(); }
  TSceneStyle Style() const { return FOutStyle; }
  void SetStyle(TSceneStyle Value);
  void SetProportion(TSceneProportion Value);
  TScenePosition Position() const { return FOutPosition; }
  void SetPosition(TScenePosition Value);
  QRect OutRect() const { return FOutRect; }
  QRect OutBgRect() const { return FOutBgRect; }
  bool OutBgUse() const { return FOutBgUse; }
  const QImage &OutBitmap() const { return FOutBitmap; }
  bool KeyState(int aKey) const { return aKey >= 0 && aKey < 128 && FKeys[aKey]; }

  // One frame step as the loop runs it on the main thread (tests run it directly).
  void FrameStep();

  // Outlined text: S in BorderColor at every offset within Offset, then in MainColor on top.
  static void BorderTextOut(QPainter &aCanvas, int X, int Y, const QString &S, const QColor &MainColor,
                            const QColor &BorderColor, int Offset);
  // Box blur of aSize in place over a copy of the source (read while written, as the original).
  static bool BitmapBlur(const QImage &aSource, QImage &aDest, int aSize);
  // Rotation by aAngle radians about the centre; uncovered pixels take the transparent colour.
  static bool BitmapRotate(const QImage &aSource, QImage &aDest, double aAngle);
  // The colour a picture treats as transparent: its bottom-left pixel.
  static QColor TransparentColor(const QImage &aImage);

protected:
  virtual void Process() {}
  virtual void Render();
  virtual void DrawBackground();
  virtual void DoKeyUp(int aKey, Qt::KeyboardModifiers aShift) {}
  virtual void DoKeyDown(int aKey, Qt::KeyboardModifiers aShift) {}

  void Execute() override;
  void TerminatedSet() override;
  // Runs aStep on the main thread and waits for it; false when the scene ended meanwhile.
  bool Synchronize(const std::function<void()> &aStep);
  void ResizeBackBuffer(int aWidth, int aHeight);
  void UpdateLayout();

  QImage FBitmap;
  QImage FOutBitmap;
  bool FKeys[128] = {};
  Qt::KeyboardModifiers FShift;
  std::atomic<quint16> FFPSMax{60};
  std::atomic<quint16> FFPSCur{0};
  std::atomic<quint16> FFrameTime{16};
  QPointer<TScenePaintBox> FOutCanvas;
  TSceneStyle FOutStyle = ssNormal;
  TSceneProportion FOutProportion = ssAuto;
  TScenePosition FOutPosition = spLeftTop;
  QPoint FOutPosPoint;
  QRect FOutRect;
  QRect FOutBgRect;
  bool FOutBgUse = true;
  TSceneBackground FOutBg;
  quint16 FNoizeCount = 65535;
  int FFontSize = 10;

private:
  struct TSync;
  QObject FMainThread;
  std::mutex FWaitLock;
  std::condition_variable FWait;
  std::atomic<bool> FSuspended{false};
  std::shared_ptr<TSync> FPending;
};
