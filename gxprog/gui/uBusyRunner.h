#pragma once
// The busy runner: every exchange with a terminal or the device server runs on a worker thread,
// while the window that asked for it keeps painting under the busy overlay (TBlurProgress) and
// takes no input, and the overlay's Cancel ends the work.
//
// One runner serves one window (the host widget's window). A scope (TScope) is one operation as
// the user sees it: one overlay for any number of runs inside it (a connection and the reads after
// it; a walk over many keys). Scopes nest and share the overlay. The overlay is shown when the
// work lasts longer than OverlayDelayMs; the window takes no input from the first moment until the
// overlay has faded out.
//
// Lifetime: a run holds the device it works on (TBIODeviceRef) until the worker has ended, so a
// list that drops the device meanwhile frees nothing the worker still uses. While the runner is
// Busy, whatever would remove or rebind that device (a list reload, a delete, another connection)
// waits or is refused by its owner; the window's input is held back and its close refused.
//
// One job a device at a time, whichever window asks: a job for a device that a worker works on
// already (asked from an event the window's wait lets through, or by another window's runner)
// waits for that worker to end, under its own overlay, and runs then; Cancel ends the wait and the
// job does not run.
//
// Cancel: the scope's own handler is asked first (a walk over keys asks whether to stop), then the
// exchange in progress is aborted (TBIODevice::AbortExchanges, or the abort a server request
// names): the worker's call fails within a moment instead of waiting for its time-out, and the
// later runs of a cancelled scope do not start. Once the worker has ended the device takes
// exchanges again. The program quitting (QCoreApplication::exit, as at a SIGTERM) ends the loop
// the window waits in: the operation in progress is then cancelled the same way, without asking,
// and a run begun while the program quits is cancelled at once.
//
// Threads: the runner, its scopes and the overlay belong to the GUI thread; the work runs on a
// worker, and nothing it does may touch a widget.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

#include "BIOClassesUnt.h"

class TBlurProgress;
class QTimer;

class TBusyRunner : public QObject {
  Q_OBJECT
public:
  explicit TBusyRunner(QWidget *aHost);
  ~TBusyRunner() override;

  // An operation runs, or its overlay still fades out: the device it uses must stay bound, and
  // what waits for its end starts only after the overlay has gone (one caption at a time).
  bool Busy() const { return FDepth > 0 || FFading; }
  // The widget whose window the next operation covers (taken when an operation begins).
  void SetHost(QWidget *aHost) { FHost = aHost; }
  QWidget *Host() const { return FHost; }

private:
  struct TLevel;

public:
  class TScope {
  public:
    // aMax: the bar's maximum (0: a bar without an end). aOnCancel: asked first when Cancel is
    // pressed; false keeps the operation going (the user said no), true (or no handler) ends it:
    // the exchange in progress is aborted and no later run of the scope starts. aCancellable
    // false: no Cancel button. aOverlay false: the caller shows its own busy display (a
    // TBlurProgress: its button stays usable; the window still takes no input). aBlurRadius: how
    // much the overlay blurs the window (cBlurRadius, or cConnectBlurRadius for a connection).
    TScope(TBusyRunner &aRunner, const QString &aText, int aMax = 0, std::function<bool()> aOnCancel = {},
           bool aCancellable = true, bool aOverlay = true, double aBlurRadius = cBlurRadius);
    ~TScope();
    TScope(const TScope &) = delete;
    TScope &operator=(const TScope &) = delete;
    // The bar's position (when within range) and the caption (when not empty).
    void Step(int aValue, const QString &aText = QString());
    // The bar's maximum (0: a bar without an end); the position stays within it.
    void SetMax(int aMax);
    bool Cancelled() const;

  private:
    TBusyRunner &FRunner;
    TLevel *FLevel = nullptr;
  };

  // Runs aWork with aDevice on a worker, in a scope of its own when none is open. True when the
  // work ran to its end and nothing cancelled it; false at once without a device or in a
  // cancelled scope. An exception of the work is raised here.
  bool Run(const TBIODeviceRef &aDevice, const QString &aText, const std::function<void(TBIODevice &)> &aWork);
  // The same with a device the caller keeps alive until the run has ended (a modal window's).
  bool Run(TBIODevice *aDevice, const QString &aText, const std::function<void(TBIODevice &)> &aWork);
  // Work that is not a device's (a request to the device server); aAbort ends it early (called on
  // the GUI thread; it must be safe while the work runs).
  bool Run(const QString &aText, const std::function<void()> &aWork, const std::function<void()> &aAbort);

  // aCall now when no operation runs, else as soon as the running one has ended (in order): what
  // would use or rebind the device meanwhile waits for it.
  void WhenIdle(std::function<void()> aCall);

  // The overlay's blur: the page's operations, and the connection of a terminal, which blurs the
  // main window more (as the main window's own overlays do).
  static constexpr double cBlurRadius = 3.0;
  static constexpr double cConnectBlurRadius = 4.0;
  // How long work may last before the overlay is shown (ms); 0: shown at once.
  int OverlayDelayMs = 150;
  // The program's clock, which the overlays read (it outlives the runner): given by whoever makes
  // or binds the runner, before its first overlay shows.
  void SetClock(TqvkClock &aClock) { FClock = &aClock; }
  // The overlay once it has faded in, until the operation ends; else nullptr.
  TBlurProgress *Overlay() const;
  // The window's busy state changed (the host dims nothing: the overlay shows it).
  std::function<void(bool aBusy)> OnBusyChanged;

  // The cancel of the innermost open scope, as the overlay's button does it.
  void Cancel();

signals:
  // A run's worker has started: its exchange is under way (a bound on the exchange counts from
  // here, not from before the overlay faded in).
  void WorkStarted();

protected:
  bool eventFilter(QObject *aWatched, QEvent *aEvent) override;

private:
  void Open(const QString &aText, int aMax, std::function<bool()> aOnCancel, bool aCancellable, bool aOverlay,
            double aBlurRadius);
  void Close();
  void ShowOverlay();
  // The overlay shows the innermost level that has a caption.
  void ShowInnermost();
  // aDevice (none for a server request): the device the work uses, taken for it until the worker
  // has ended.
  bool RunWorker(const std::function<void()> &aWork, const std::function<void()> &aAbort,
                 const TBIODevice *aDevice = nullptr);
  // Waits until no worker works on aDevice; false when the operation was cancelled meanwhile.
  bool AwaitDevice(const TBIODevice *aDevice);
  bool IsHeldBack(QObject *aWatched, QEvent *aEvent) const;

  QPointer<QWidget> FHost;
  QPointer<QWidget> FWindow;
  TqvkClock *FClock = nullptr;
  int FDepth = 0;
  bool FCancelled = false;
  bool FAsking = false;
  std::vector<std::unique_ptr<TLevel>> FLevels;
  std::unique_ptr<TBlurProgress> FOverlay;
  bool FOverlayShown = false;
  // The overlay of the operation that has ended, while it fades out.
  TBlurProgress *FFading = nullptr;
  QTimer *FDelay = nullptr;
  // The abort of the run in progress (the device's, or the server request's).
  std::function<void()> FAbortRun;
  std::vector<std::function<void()>> FWhenIdle;
};

// The program ends at once, as at a SIGTERM: aWindow is closed (a window busy with a terminal
// refuses that) and every event loop ends (QCoreApplication::exit), which nothing can refuse; the
// operation in progress is cancelled on the way out, and a run begun afterwards at once. From then
// on ProgramEnding() is true: what the program would still say in a box is kept for its next start
// instead (uStartNotices.h), and nothing more is asked of a terminal.
void EndProgram(QWidget *aWindow);
bool ProgramEnding();

// What a terminal's event asks of the terminal (TBIODevice::OnEventWork) runs on aRunner: after
// the operation in progress, on a worker under the overlay captioned aText, cancellable. With the
// runner gone it runs where the event came. aDevice is kept alive by the caller (a modal window's).
TBIOEventWork RunnerEventWork(TBusyRunner &aRunner, TBIODevice *aDevice, const QString &aText);
// The same for a device held by shared ownership: work that comes after it was freed is dropped.
TBIOEventWork RunnerEventWork(TBusyRunner &aRunner, const TBIODeviceRef &aDevice, const QString &aText);
