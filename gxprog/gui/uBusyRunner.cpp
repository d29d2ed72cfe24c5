#include "uBusyRunner.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QHash>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <exception>

#include "uBusyOverlay.h"

struct TBusyRunner::TLevel {
  QString Text;
  int Max = 0;
  int Progress = 0;
  std::function<bool()> OnCancel;
  bool Cancellable = true;
  bool Overlay = true;
  double BlurRadius = TBusyRunner::cBlurRadius;
};

namespace {

// The devices a worker works on now, whichever runner started it, each with its job's number (the
// window's thread only); and the waits for one of them to be free.
struct TDeviceTurns {
  QHash<const TBIODevice *, quint64> AtWork;
  quint64 LastJob = 0;
  struct TWaiter {
    QEventLoop *Loop;
    bool Woken;
  };
  QList<TWaiter *> Waiting;

  static TDeviceTurns &Get() {
    static TDeviceTurns turns;
    return turns;
  }
  quint64 Take(const TBIODevice *aDevice) {
    AtWork.insert(aDevice, ++LastJob);
    return LastJob;
  }
  // Only the job that took the device frees it: a late notice of an ended job frees nothing of
  // the job that took it since.
  void Free(const TBIODevice *aDevice, quint64 aJob) {
    const auto it = AtWork.constFind(aDevice);
    if (it == AtWork.cend() || it.value() != aJob) return;
    AtWork.erase(it);
    for (TWaiter *w : Waiting) {
      w->Woken = true;
      w->Loop->quit();
    }
  }
};

} // namespace

TBusyRunner::TBusyRunner(QWidget *aHost) : QObject(aHost), FHost(aHost) {
  FDelay = new QTimer(this);
  FDelay->setSingleShot(true);
  connect(FDelay, &QTimer::timeout, this, [this] { ShowOverlay(); });
}

TBusyRunner::~TBusyRunner() {
  if (FDepth > 0) qApp->removeEventFilter(this);
}

TBlurProgress *TBusyRunner::Overlay() const { return FOverlayShown && FOverlay ? FOverlay.get() : nullptr; }

// ------------------------------------------------------------------------------------------------
// Scopes

TBusyRunner::TScope::TScope(TBusyRunner &aRunner, const QString &aText, int aMax, std::function<bool()> aOnCancel,
                            bool aCancellable, bool aOverlay, double aBlurRadius)
    : FRunner(aRunner) {
  FRunner.Open(aText, aMax, std::move(aOnCancel), aCancellable, aOverlay, aBlurRadius);
  FLevel = FRunner.FLevels.back().get();
}

TBusyRunner::TScope::~TScope() { FRunner.Close(); }

// A scope's own level changes, also while a run inside it has a level of its own (one without a
// caption of its own shows this one's).
void TBusyRunner::TScope::SetMax(int aMax) {
  FLevel->Max = std::max(aMax, 0);
  if (FLevel->Max > 0 && FLevel->Progress > FLevel->Max) FLevel->Progress = FLevel->Max;
  FRunner.ShowInnermost();
}

void TBusyRunner::TScope::Step(int aValue, const QString &aText) {
  if (aValue >= 0 && (FLevel->Max <= 0 || aValue <= FLevel->Max)) FLevel->Progress = aValue;
  if (!aText.isEmpty()) FLevel->Text = aText;
  FRunner.ShowInnermost();
}

bool TBusyRunner::TScope::Cancelled() const { return FRunner.FCancelled; }

void TBusyRunner::Open(const QString &aText, int aMax, std::function<bool()> aOnCancel, bool aCancellable,
                       bool aOverlay, double aBlurRadius) {
  auto level = std::make_unique<TLevel>();
  level->Text = aText;
  level->Max = aMax;
  level->OnCancel = std::move(aOnCancel);
  level->Cancellable = aCancellable;
  level->Overlay = aOverlay;
  level->BlurRadius = aBlurRadius;
  FLevels.push_back(std::move(level));
  if (FDepth++ == 0) {
    FCancelled = false;
    // An operation begun while the last one's overlay fades (by whatever did not wait for it):
    // that overlay goes at once, so no caption is drawn over another.
    if (FFading) FFading->hide();
    FWindow = FHost ? FHost->window() : nullptr;
    // From the first moment nothing reaches the window: no second operation starts on top of
    // this one, and the window is not closed under it.
    qApp->installEventFilter(this);
    if (OnBusyChanged) OnBusyChanged(true);
    if (OverlayDelayMs > 0)
      FDelay->start(OverlayDelayMs);
    else
      ShowOverlay();
  } else if (FOverlay && !aText.isEmpty()) {
    FOverlay->ProgressBar()->setRange(0, std::max(aMax, 0));
    FOverlay->Change(0, aText);
  }
}

void TBusyRunner::Close() {
  if (FLevels.empty()) return;
  FLevels.pop_back();
  if (--FDepth > 0) {
    ShowInnermost();
    return;
  }
  FDelay->stop();
  std::unique_ptr<TBlurProgress> overlay = std::move(FOverlay);
  FOverlayShown = false;
  if (overlay) {
    // The window stays busy (and takes no input) while the overlay fades out: what waits for the
    // operation's end starts after it, under an overlay of its own, never over this one.
    FFading = overlay.get();
    overlay->Hide();
    FFading = nullptr;
  }
  overlay.reset();
  // Another operation began while the overlay faded: the window is its now.
  if (FDepth > 0) return;
  qApp->removeEventFilter(this);
  if (OnBusyChanged) OnBusyChanged(false);
  // What waited for the operation, unless another one has begun meanwhile.
  while (FDepth == 0 && !FWhenIdle.empty()) {
    const std::function<void()> call = std::move(FWhenIdle.front());
    FWhenIdle.erase(FWhenIdle.begin());
    call();
  }
}

void TBusyRunner::ShowInnermost() {
  if (!FOverlay) return;
  for (auto it = FLevels.rbegin(); it != FLevels.rend(); ++it)
    if (!(*it)->Text.isEmpty()) {
      FOverlay->ProgressBar()->setRange(0, std::max((*it)->Max, 0));
      FOverlay->Change((*it)->Progress, (*it)->Text);
      return;
    }
}

void TBusyRunner::WhenIdle(std::function<void()> aCall) {
  if (!aCall) return;
  if (!Busy() && FWhenIdle.empty()) {
    aCall();
    return;
  }
  FWhenIdle.push_back(std::move(aCall));
}

void TBusyRunner::ShowOverlay() {
  if (FDepth == 0 || FOverlay || !FWindow || !FLevels.front()->Overlay) return;
  // What the user sees is the innermost caption; the Cancel button is the operation's (the
  // outermost level's).
  const TLevel *shown = nullptr;
  for (auto it = FLevels.rbegin(); it != FLevels.rend() && !shown; ++it)
    if (!(*it)->Text.isEmpty()) shown = it->get();
  const TLevel &outer = *FLevels.front();
  FOverlay = std::make_unique<TBlurProgress>(nullptr, TqvkClock::Required(FClock, "TBusyRunner"));
  FOverlay->setObjectName(QStringLiteral("BusyOverlay"));
  FOverlay->SetBlurRadius(outer.BlurRadius);
  FOverlay->SetAnimationSpeed(0);
  FOverlay->ProgressBar()->setRange(0, shown ? std::max(shown->Max, 0) : 0);
  FOverlay->CancelButton()->setVisible(outer.Cancellable);
  connect(FOverlay->CancelButton(), &QPushButton::clicked, this, [this] { Cancel(); });
  FOverlay->Show(FWindow, shown ? shown->Progress : 0, shown ? shown->Text : QString());
  // The work may have ended while it faded in.
  FOverlayShown = FOverlay != nullptr;
}

void TBusyRunner::Cancel() {
  if (FDepth == 0 || FCancelled) return;
  TLevel &outer = *FLevels.front();
  if (!outer.Cancellable || FAsking) return;
  if (outer.OnCancel) {
    // The question may take a while; the worker goes on meanwhile, and a second press waits.
    FAsking = true;
    const bool stands = outer.OnCancel();
    FAsking = false;
    if (!stands || FDepth == 0) return;
  }
  FCancelled = true;
  if (FOverlay) FOverlay->CancelButton()->setEnabled(false);
  if (FAbortRun) FAbortRun();
}

// ------------------------------------------------------------------------------------------------
// Runs

bool TBusyRunner::Run(const TBIODeviceRef &aDevice, const QString &aText,
                      const std::function<void(TBIODevice &)> &aWork) {
  if (!aDevice) return false;
  // The worker's own hold: whatever drops the device meanwhile, it lives until the work ends.
  const TBIODeviceRef device = aDevice;
  return Run(device.get(), aText, aWork);
}

bool TBusyRunner::Run(TBIODevice *aDevice, const QString &aText, const std::function<void(TBIODevice &)> &aWork) {
  if (!aDevice) return false;
  TScope scope(*this, aText);
  if (FCancelled || !AwaitDevice(aDevice)) return false;
  aDevice->ResumeExchanges();
  // The worker has ended when RunWorker returns (or throws): a cancel stops nothing after it, and
  // the device takes exchanges again - those made outside the runner too (an enrolment).
  struct TResume {
    TBIODevice *Device;
    ~TResume() { Device->ResumeExchanges(); }
  } resume{aDevice};
  return RunWorker([aDevice, &aWork] { aWork(*aDevice); }, [aDevice] { aDevice->AbortExchanges(); }, aDevice);
}

bool TBusyRunner::AwaitDevice(const TBIODevice *aDevice) {
  TDeviceTurns &turns = TDeviceTurns::Get();
  while (turns.AtWork.contains(aDevice)) {
    if (FCancelled) return false;
    QEventLoop loop;
    TDeviceTurns::TWaiter waiter{&loop, false};
    turns.Waiting.append(&waiter);
    // Cancel ends the wait, and the run of this operation it came from (the job the wait is for,
    // when that is this operation's own).
    const std::function<void()> outerAbort = FAbortRun;
    FAbortRun = [&waiter, &outerAbort] {
      waiter.Woken = true;
      waiter.Loop->quit();
      if (outerAbort) outerAbort();
    };
    loop.exec();
    FAbortRun = outerAbort;
    turns.Waiting.removeOne(&waiter);
    // Ended from outside: the program is quitting (see RunWorker).
    if (!waiter.Woken) FCancelled = true;
  }
  return !FCancelled;
}

bool TBusyRunner::Run(const QString &aText, const std::function<void()> &aWork, const std::function<void()> &aAbort) {
  TScope scope(*this, aText);
  if (FCancelled) return false;
  return RunWorker(aWork, aAbort);
}

bool TBusyRunner::RunWorker(const std::function<void()> &aWork, const std::function<void()> &aAbort,
                            const TBIODevice *aDevice) {
  std::exception_ptr error;
  bool done = false;
  QThread *worker = QThread::create([&] {
    try {
      aWork();
      done = true;
    } catch (...) {
      error = std::current_exception();
    }
  });
  const std::function<void()> outerAbort = FAbortRun;
  FAbortRun = aAbort;
  // The device is free the moment the worker has ended, even while this wait is not the innermost
  // one (a job that waits for the device runs inside it).
  const quint64 job = aDevice ? TDeviceTurns::Get().Take(aDevice) : 0;
  if (aDevice)
    connect(worker, &QThread::finished, this, [aDevice, job] { TDeviceTurns::Get().Free(aDevice, job); },
            Qt::QueuedConnection);
  {
    QEventLoop loop;
    // Queued: a worker that ends before the loop runs still ends it.
    connect(worker, &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    worker->start();
    emit WorkStarted();
    loop.exec();
  }
  if (!worker->isFinished()) {
    // The loop was ended from outside: the program is quitting (a quit ends every loop it runs,
    // and a loop started after it ends at once). The work is cancelled as Cancel does it, without
    // asking, so the way out waits a moment for the worker instead of the exchange's time-out.
    FCancelled = true;
    if (FAbortRun) FAbortRun();
  }
  worker->wait();
  if (aDevice) TDeviceTurns::Get().Free(aDevice, job);
  delete worker;
  FAbortRun = outerAbort;
  if (error) std::rethrow_exception(error);
  return done && !FCancelled;
}

// ------------------------------------------------------------------------------------------------
// The program's end

namespace {
std::atomic<bool> GProgramEnding{false};
} // namespace

void EndProgram(QWidget *aWindow) {
  GProgramEnding = true;
  if (aWindow) aWindow->close();
  QCoreApplication::exit(0);
}

bool ProgramEnding() { return GProgramEnding; }

// ------------------------------------------------------------------------------------------------
// Input held back

bool TBusyRunner::IsHeldBack(QObject *aWatched, QEvent *aEvent) const {
  switch (aEvent->type()) {
  case QEvent::MouseButtonPress:
  case QEvent::MouseButtonRelease:
  case QEvent::MouseButtonDblClick:
  case QEvent::Wheel:
  case QEvent::KeyPress:
  case QEvent::KeyRelease:
  case QEvent::ShortcutOverride:
  case QEvent::Shortcut:
  case QEvent::ContextMenu:
  case QEvent::Drop:
  case QEvent::Close:
    break;
  default:
    return false;
  }
  QWidget *w = qobject_cast<QWidget *>(aWatched);
  if (!w) {
    // A shortcut is delivered to its action: held back when the action belongs to the window.
    if (auto *a = qobject_cast<QAction *>(aWatched))
      for (QObject *o : a->associatedObjects())
        if (auto *aw = qobject_cast<QWidget *>(o); aw && aw->window() == FWindow) return true;
    return false;
  }
  if (!FWindow || w->window() != FWindow) return false;
  // An operation whose caller shows its own overlay keeps that overlay's button usable.
  if (!FLevels.empty() && !FLevels.front()->Overlay)
    for (QWidget *up = w; up; up = up->parentWidget())
      if (qobject_cast<TBlurProgress *>(up)) return false;
  // The overlay's own button stays usable.
  return !(FOverlay && (w == FOverlay.get() || FOverlay->isAncestorOf(w)));
}

bool TBusyRunner::eventFilter(QObject *aWatched, QEvent *aEvent) {
  if (!Busy() || !IsHeldBack(aWatched, aEvent)) return false;
  // A key that could be a shortcut is taken by the focus widget, so no shortcut fires either.
  if (aEvent->type() == QEvent::ShortcutOverride) aEvent->accept();
  else aEvent->ignore();
  return true;
}

namespace {

using TRunOn = std::function<void(TBusyRunner &, const std::function<void(TBIODevice &)> &)>;

TBIOEventWork EventWorkOn(TBusyRunner &aRunner, TRunOn aRun) {
  const QPointer<TBusyRunner> runner(&aRunner);
  return [runner, aRun](std::function<void()> aWork) {
    if (!runner) {
      aWork();
      return;
    }
    runner->WhenIdle([runner, aRun, aWork] {
      if (runner) aRun(*runner, [aWork](TBIODevice &) { aWork(); });
    });
  };
}

}  // namespace

TBIOEventWork RunnerEventWork(TBusyRunner &aRunner, TBIODevice *aDevice, const QString &aText) {
  return EventWorkOn(aRunner, [aDevice, aText](TBusyRunner &aOn, const std::function<void(TBIODevice &)> &aWork) {
    aOn.Run(aDevice, aText, aWork);
  });
}

TBIOEventWork RunnerEventWork(TBusyRunner &aRunner, const TBIODeviceRef &aDevice, const QString &aText) {
  const std::weak_ptr<TBIODevice> weak(aDevice);
  return EventWorkOn(aRunner, [weak, aText](TBusyRunner &aOn, const std::function<void(TBIODevice &)> &aWork) {
    if (const TBIODeviceRef device = weak.lock()) aOn.Run(device, aText, aWork);
  });
}
