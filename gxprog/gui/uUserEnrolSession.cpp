// The key editor's enrolment at the terminal: its start, the device's progress and result events,
// the overlay with its Cancel, the watchdog and the repeat of a failed scan.
//
// The device's result events may be raised on another thread (the standalone route's connection
// thread); they are handed to the window's thread before they touch the session, queued so that a
// terminal event never waits on a window that itself waits on the terminal.
#include "uUserEnrolSession.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

#include "BIOClassesUnt.h"
#include "uClockWait.h"
#include "uBusyOverlay.h"
#include "qvkDialogs.h"
#include "uBoxes.h"
#include "uBusyRunner.h"
#include "uKeyEditorContext.h"
#include "uWindowThread.h"

namespace {

// The watchdog of a finger enrolment, and of a face or palm enrolment (ms).
constexpr int cFingerWatchdogMs = 45000;
constexpr int cBioWatchdogMs = 60000;


using TMsg = TKeyEditorContext;
constexpr int cmFingerProgress = TMsg::cmFingerProgress, cmFingerReaded = TMsg::cmFingerReaded,
              cmCloseProgress = TMsg::cmCloseProgress, cmFaceReaded = TMsg::cmFaceReaded,
              cmPalmReaded = TMsg::cmPalmReaded, cmQRReaded = TMsg::cmQRReaded;

// What the enrolment of each kind is called in its messages.
struct TScanKind {
  int Readed;             // the overlay message of its result
  const char *Failed;     // the box when the terminal refuses to start
  const char *Caption;
};
const TScanKind cScanKinds[3] = {
    {TKeyEditorContext::cmFingerReaded, "Процедура регистрации отпечатка пальца отменена!", "Регистрация пальца"},
    {TKeyEditorContext::cmFaceReaded, "Процедура регистрации шаблона лица отменена!", "Регистрация лица"},
    {TKeyEditorContext::cmPalmReaded, "Процедура регистрации шаблона ладони отменена!", "Регистрация ладони"},
};

} // namespace

TUserEnrolSession::TUserEnrolSession(TKeyEditorContext &aContext, TUserEnrolHost &aPart)
    : QObject(&aPart.HostWidget()), FContext(aContext), FPart(aPart) {
  WatchdogTimer = new QTimer(this);
  WatchdogTimer->setObjectName(QStringLiteral("WatchdogTimer"));
  WatchdogTimer->setSingleShot(false);
  tmrRepeatScan = new QTimer(this);
  tmrRepeatScan->setObjectName(QStringLiteral("tmrRepeatScan"));
  tmrRepeatScan->setInterval(500);
  connect(WatchdogTimer, &QTimer::timeout, this, &TUserEnrolSession::WatchdogTimerTimer);
  connect(tmrRepeatScan, &QTimer::timeout, this, &TUserEnrolSession::tmrRepeatScanTimer);
}

TUserEnrolSession::~TUserEnrolSession() = default;

TBlurProgress *TUserEnrolSession::NewProgress(bool aCancel, int aMax, const QString &aText, bool aMarquee) {
  BlurProgress.reset();
  BlurProgress = std::make_unique<TBlurProgress>(FPart.HostWidget().window(), FContext.Clock());
  BlurProgress->SetAnimationSpeed(0);
  BlurProgress->SetBlurRadius(3.0);
  BlurProgress->CancelButton()->setVisible(aCancel);
  if (aCancel) connect(BlurProgress->CancelButton(), &QPushButton::clicked, this, [this] { FingReadCancel(); });
  BlurProgress->ProgressBar()->setRange(0, aMarquee ? 0 : std::max(1, aMax));
  BlurProgress->Show(FPart.HostWidget().window(), 0, aText);
  return BlurProgress.get();
}

TBlurProgress *TUserEnrolSession::Progress() const { return BlurProgress ? BlurProgress.get() : FPart.Runner().Overlay(); }

// =================================================================================================
// The overlay

void TUserEnrolSession::CloseProgress() {
  if (TBlurProgress *shown = BlurProgress.get()) {
    if (shown->isVisible()) ClockWait(FContext.Clock(), 500, {}, LetEventsRun);
    // The wait lets events run: free only the overlay that was there before it.
    if (BlurProgress.get() == shown) FreeProgress();
  }
  if (FContext.CurrentDevice) FContext.CurrentDevice->OnProgress = nullptr;
  WatchdogTimer->stop();
  tmrRepeatScan->stop();
  QCoreApplication::processEvents();
}

// Its Cancel button may be the one whose click is being handled: the overlay goes once the click
// is over.
void TUserEnrolSession::FreeProgress() {
  if (!BlurProgress) return;
  BlurProgress->hide();
  BlurProgress.release()->deleteLater();
}

void TUserEnrolSession::EnrollMessage(int aMsg, qint64 WParam, qint64 LParam) {
  if (aMsg == cmCloseProgress) {
    CloseProgress();
    return;
  }
  TBlurProgress *p = Progress();
  if (!p) return;
  QString text;
  int progress = -1;
  switch (aMsg) {
  case cmFingerProgress: {
    progress = int(WParam);
    const QString counts = QStringLiteral("Снято отпечатков: %1\r\nОсталось: %2").arg(WParam).arg(LParam);
    if (LParam > 0) {
      static const char *const ordinals[] = {"второй", "третий", "четвертый"};
      const QString ordinal = WParam >= 1 && WParam <= 3 ? QString::fromUtf8(ordinals[WParam - 1]) : QString();
      text = QStringLiteral("Приложите палец к считывателю ") + ordinal + QStringLiteral(" раз.\r\n\r\n") + counts;
    } else {
      text = QStringLiteral("\r\n\r\n") + counts;
    }
    break;
  }
  case cmFingerReaded:
    progress = p->ProgressBar()->maximum();
    text = WParam > 0 ? QStringLiteral("Отпечаток считан!")
                      : QStringLiteral("Не удалось считать отпечаток!\r\nПовторный запуск процедуры сканирования.");
    break;
  case cmFaceReaded:
    text = WParam > 0 ? QStringLiteral("Шаблон лица считан!")
                      : QStringLiteral("Не удалось считать шаблон лица!\r\nПовторный запуск процедуры сканирования.");
    break;
  case cmPalmReaded:
    text = WParam > 0 ? QStringLiteral("Шаблон ладони считан!")
                      : QStringLiteral("Не удалось считать шаблон ладони!\r\nПовторный запуск процедуры сканирования.");
    break;
  case cmQRReaded:
    text = WParam == 1 ? QStringLiteral("QR-код считан!") : QStringLiteral("Ошибка чтения QR-кода!");
    break;
  default:
    return;
  }
  ShowProgress(progress, text);
}

void TUserEnrolSession::ShowProgress(int aProgress, const QString &aText) {
  TBlurProgress *p = Progress();
  if (!p) return;
  // Painted before the overlay's layout lets events run (the next touch among them), and so
  // before the terminal call that usually follows keeps the window busy.
  p->TextLabel()->setText(aText);
  if (aProgress >= 0) p->ProgressBar()->setValue(aProgress);
  p->repaint();
  if (aProgress < 0)
    p->Change(aText);
  else
    p->Change(aProgress, aText);
}

// =================================================================================================
// Enrolment of fingers, faces and palms

bool TUserEnrolSession::WatchdogRunning() const { return WatchdogTimer->isActive(); }
int TUserEnrolSession::WatchdogInterval() const { return WatchdogTimer->interval(); }
void TUserEnrolSession::ExpireWatchdog() { QMetaObject::invokeMethod(WatchdogTimer, "timeout"); }
bool TUserEnrolSession::RepeatPending() const { return tmrRepeatScan->isActive(); }

void TUserEnrolSession::StartScan(int aKind) {
  TBIODevice *d = FContext.CurrentDevice;
  if (!d || aKind < 0 || aKind > 2) return;
  CloseProgress();
  WatchdogTimer->setInterval(aKind == 0 ? cFingerWatchdogMs : cBioWatchdogMs);
  int maximum = 1;
  QString text = QStringLiteral("Следуйте командам считывателя.");
  if (aKind == 0) {
    maximum = d->FingerReadTouchCount();
    if (d->Protocol() == tpPush || maximum < 2)
      text = QStringLiteral("Приложите палец к считывателю.");
    else
      text = QStringLiteral("Приложите палец к считывателю первый раз.\r\n\r\nКоличество чтений: 0\r\nОсталось: ") +
             QString::number(maximum);
  }
  bool aborted = false, started = false, cancelled = false;
  {
    // What the terminal reports while the start still runs waits for the overlay and the watchdog.
    TKeyEditorContext::THoldResults held(FContext);
    {
      // The terminal stops what it does, then starts the enrolment; the overlay tells what to do
      // from the first moment.
      TBusyRunner::TScope scope(FPart.Runner(), text, maximum);
      FPart.Runner().Run(d, QString(), [&aborted](TBIODevice &aDevice) { aborted = aDevice.Abort(); });
      if (aborted && !scope.Cancelled()) {
        bAbort = false;
        HookScan(aKind);
        FPart.Runner().Run(d, QString(), [&started, aKind](TBIODevice &aDevice) {
          started = aKind == 0 ? aDevice.ReadNewFinger(-1) : aKind == 1 ? aDevice.ReadNewFace(-1) : aDevice.ReadNewPalm(-1);
        });
      }
      cancelled = scope.Cancelled();
    }
    if (started && !cancelled) {
      NewProgress(true, maximum, text, false);
      WatchdogTimer->start();
      return;
    }
  }
  if (cancelled) {
    // Whatever the terminal began is not waited for: a late result changes nothing.
    bAbort = true;
    UnhookScan(aKind);
    // Through the device server the start's lines stay queued and reach the terminal after the
    // cancel (the enrolment under way, its temporary user): they are taken away in a run of their
    // own once the cancelled one has let the device go. A terminal reached directly that stalled
    // would stall that stop too; a temporary user it took goes with the next stop.
    if (d->Protocol() == tpPush) {
      const QPointer<TUserEnrolSession> self(this);
      FPart.Runner().WhenIdle([self] {
        if (!self) return;
        if (TBIODevice *device = self->FContext.CurrentDevice)
          self->FPart.Runner().Run(device, QStringLiteral("Отмена чтения . . ."), [](TBIODevice &aDevice) { aDevice.Abort(); });
      });
    }
    return;
  }
  if (!aborted) {
    Tell(FPart.HostWidget().window(), QStringLiteral("Отмена операции"), CannotAbortText(), TqvkDialogRequest::mtInformation);
    return;
  }
  CloseProgress();
  Tell(FPart.HostWidget().window(), QString::fromUtf8(cScanKinds[aKind].Caption), QString::fromUtf8(cScanKinds[aKind].Failed),
       TqvkDialogRequest::mtError);
}

void TUserEnrolSession::HookScan(int aKind) {
  TBIODevice *d = FContext.CurrentDevice;
  const QPointer<TUserEnrolSession> self(this);
  // The terminal's last event comes on the window's thread; what it asks of the terminal then
  // goes on a worker, in order after the results before it and once the start has ended.
  TKeyEditorContext *context = &FContext;
  // With the session gone the work runs where the event came, as it does without a session.
  d->OnEventWork = [self, context](std::function<void()> aWork) {
    const auto finish = [self, aWork] {
      if (self)
        self->FinishOnRunner(aWork);
      else
        aWork();
    };
    if (!self) {
      finish();
      return;
    }
    context->DeliverResult([self, finish] {
      if (self)
        self->FPart.Runner().WhenIdle(finish);
      else
        finish();
    });
  };
  auto pumpOnly = [](int, int, int, bool, const QStringList &) { QCoreApplication::processEvents(); };
  switch (aKind) {
  case 0: {
    d->OnFingerReaded = ResultHandler(FContext, this, &TUserEnrolSession::FingerReaded);
    d->OnProgress = [self, context](int aStep, int aCount, int aAction, bool aSuccess, const QStringList &aParams) {
      InWindowThread(self, [self, context, aStep, aCount, aAction, aSuccess, aParams] {
        context->DeliverResult([self, aStep, aCount, aAction, aSuccess, aParams] {
          if (self) self->ScanProgress(aStep, aCount, aAction, aSuccess, aParams);
        });
      });
    };
    break;
  }
  case 1:
    d->OnFaceReaded = ResultHandler(FContext, this, &TUserEnrolSession::FaceReaded);
    d->OnFaceFotoReaded = nullptr;
    d->OnProgress = pumpOnly;
    break;
  default:
    d->OnPalmReaded = ResultHandler(FContext, this, &TUserEnrolSession::PalmReaded);
    d->OnProgress = pumpOnly;
    break;
  }
}

void TUserEnrolSession::UnhookScan(int aKind) {
  TBIODevice *d = FContext.CurrentDevice;
  if (!d) return;
  d->OnProgress = nullptr;
  d->OnEventWork = nullptr;
  if (aKind == 0) d->OnFingerReaded = nullptr;
  if (aKind == 1) d->OnFaceReaded = nullptr;
  if (aKind == 2) d->OnPalmReaded = nullptr;
}

void TUserEnrolSession::FinishOnRunner(const std::function<void()> &aWork) {
  // A scan stopped meanwhile: its stop tells the terminal what is needed (the enrolment's user
  // deleted, the identify mode).
  if (bAbort) return;
  TBIODevice *d = FContext.CurrentDevice;
  if (!d) {
    aWork();
    return;
  }
  const QPointer<TUserEnrolSession> self(this);
  // The enrolment's own overlay stays up with its Cancel, which ends this as well; without it the
  // runner's shows. A cancel stops the scan: nothing starts again.
  const bool own = BlurProgress && BlurProgress->isVisible();
  TBusyRunner::TScope scope(FPart.Runner(), QString(), 0, [self] {
    if (self) self->bAbort = true;
    return true;
  }, true, !own);
  FPart.Runner().Run(d, QString(), [aWork](TBIODevice &) { aWork(); });
}

void TUserEnrolSession::ScanProgress(int Step, int StepCount, int ActionID, bool Success, const QStringList &) {
  if (ActionID != 33) return;
  if (!Success) {
    FingerReaded(FContext.CurrentDevice, QString());
    return;
  }
  if (StepCount - Step >= 0) EnrollMessage(cmFingerProgress, Step, StepCount - Step);
}

void TUserEnrolSession::TemplateReaded(int aKind, const QString &aText) {
  if (aText.isEmpty()) {
    // Nothing read: the key keeps what it had. The scan starts again unless it was stopped.
    if (bAbort) {
      EnrollMessage(cmCloseProgress, 0, 0);
      return;
    }
    EnrollMessage(cScanKinds[aKind].Readed, 0, 0);
    tmrRepeatScan->setProperty("Tag", aKind);
    tmrRepeatScan->start();
    return;
  }
  FPart.PutTemplate(aKind, aText);
  EnrollMessage(cScanKinds[aKind].Readed, aText.size(), 0);
  FPart.ShowTemplatePageOf(aKind);
  EnrollMessage(cmCloseProgress, 0, 0);
}

void TUserEnrolSession::FingerReaded(TBIODevice *, const QString &aText) { TemplateReaded(0, aText); }
void TUserEnrolSession::FaceReaded(TBIODevice *, const QString &aText) { TemplateReaded(1, aText); }
void TUserEnrolSession::PalmReaded(TBIODevice *, const QString &aText) { TemplateReaded(2, aText); }

void TUserEnrolSession::tmrRepeatScanTimer() {
  tmrRepeatScan->stop();
  // An exchange under way (a save's) is not entered: the scan starts when it has ended.
  const QPointer<TUserEnrolSession> self(this);
  const int kind = tmrRepeatScan->property("Tag").toInt();
  FPart.Runner().WhenIdle([self, kind] {
    // Stopped meanwhile by the user or the watchdog.
    if (self && !self->bAbort) self->StartScan(kind);
  });
}

void TUserEnrolSession::WatchdogTimerTimer() {
  WatchdogTimer->stop();
  tmrRepeatScan->stop();
  const QPointer<TUserEnrolSession> self(this);
  FPart.Runner().WhenIdle([self] {
    if (self) self->WatchdogAbort();
  });
}

void TUserEnrolSession::WatchdogAbort() {
  // Set before anything waits: a result that comes meanwhile starts nothing again.
  bAbort = true;
  const QString text = QStringLiteral("Операция автоматически прервана по timeout . . .");
  if (BlurProgress) {
    ShowProgress(BlurProgress->ProgressBar()->maximum(), text);
    ClockWait(FContext.Clock(), 500, {}, LetEventsRun);
    FreeProgress();
  } else {
    Tell(FPart.HostWidget().window(), QString(), QStringLiteral("Операция автоматически прервана по timeout!"), TqvkDialogRequest::mtWarning);
  }
  if (TBIODevice *d = FContext.CurrentDevice) {
    d->OnProgress = nullptr;
    FPart.Runner().Run(d, text, [](TBIODevice &aDevice) { aDevice.Abort(); });
  }
}

void TUserEnrolSession::FingReadCancel() {
  WatchdogTimer->stop();
  tmrRepeatScan->stop();
  // Set before anything waits: a result or an enrolment's end that comes meanwhile is not taken
  // and starts nothing again.
  bAbort = true;
  // The end of an enrolment still being read from the terminal stops first.
  if (FPart.Runner().Busy()) FPart.Runner().Cancel();
  const QString text = QStringLiteral("Отмена чтения . . .");
  if (BlurProgress) {
    ShowProgress(BlurProgress->ProgressBar()->maximum(), text);
    ClockWait(FContext.Clock(), 500, {}, LetEventsRun);
    if (BlurProgress) BlurProgress->Hide();
  }
  const QPointer<TUserEnrolSession> self(this);
  FPart.Runner().WhenIdle([self, text] {
    if (!self) return;
    if (TBIODevice *d = self->FContext.CurrentDevice)
      self->FPart.Runner().Run(d, text, [](TBIODevice &aDevice) {
        aDevice.Abort();
        aDevice.StartIdentify();
      });
  });
}

