#pragma once
// The key editor's enrolment of fingers, faces and palms at the terminal: the start (the terminal
// stopped, the enrolment begun, on the busy runner's worker), the device's progress and result
// events, the enrolment's overlay (BlurProgress) with its Cancel, the watchdog and the repeat of a
// failed scan. The enrolment part (TUserEnrolPart) owns it, with the widgets the results go into,
// and is its host (TUserEnrolHost).
//
// Threads: the GUI thread; a device event raised elsewhere is handed to it before it touches the
// session.
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QTimer;
class QWidget;
class TBIODevice;
class TBlurProgress;
class TBusyRunner;
class TKeyEditorContext;

// What the session needs of the part that owns it.
class TUserEnrolHost {
public:
  virtual ~TUserEnrolHost() = default;
  // The part itself: the session is its child, and the session's boxes and overlay go over its
  // window.
  virtual QWidget &HostWidget() = 0;
  // The runner of every exchange with the terminal.
  virtual TBusyRunner &Runner() const = 0;
  // A template read (0 finger, 1 face, 2 palm) into its page, and so into the edited key.
  virtual void PutTemplate(int aKind, const QString &aText) = 0;
  // The page of aKind shown.
  virtual void ShowTemplatePageOf(int aKind) = 0;
};

class TUserEnrolSession : public QObject {
  Q_OBJECT
public:
  TUserEnrolSession(TKeyEditorContext &aContext, TUserEnrolHost &aPart);
  ~TUserEnrolSession() override;

  // aKind: 0 finger, 1 face, 2 palm.
  void StartScan(int aKind);
  // The end of an enrolment (0 finger, 1 face, 2 palm) with its template, empty when none was read:
  // the template into its page, or the scan started again unless it was stopped.
  void TemplateReaded(int aKind, const QString &aText);

  // --- the busy overlays
  // A new overlay (the previous one freed) shown over the editor.
  TBlurProgress *NewProgress(bool aCancel, int aMax, const QString &aText, bool aMarquee);
  // The enrolment's overlay, else that of the runner's operation under way; none between operations.
  TBlurProgress *Progress() const;
  // The overlay's bar (left as it is when negative) and text, painted at once.
  void ShowProgress(int aProgress, const QString &aText);
  // The overlay's side of the enrolment messages.
  void EnrollMessage(int aMsg, qint64 WParam, qint64 LParam);
  // The operation ends: the overlay goes (after a short wait when shown), its timers stop.
  void CloseProgress();

  // The enrolment's overlay; none between operations.
  std::unique_ptr<TBlurProgress> BlurProgress;
  // Set by the user's cancel and by the watchdog; while set a failed scan is not repeated.
  bool bAbort = false;
  // The watchdog of a scan: running, its period, and its expiry as the timer brings it; a failed scan
  // waiting to be started again.
  bool WatchdogRunning() const;
  int WatchdogInterval() const;
  void ExpireWatchdog();
  bool RepeatPending() const;

private:
  QTimer *WatchdogTimer = nullptr;
  // Tag ("Tag" property) 0 finger, 1 face, 2 palm.
  QTimer *tmrRepeatScan = nullptr;
  // Frees the overlay (none afterwards).
  void FreeProgress();
  void FingReadCancel();
  // The device's result and progress events of an enrolment of aKind to this session, or unhooked.
  void HookScan(int aKind);
  void UnhookScan(int aKind);
  // The exchanges that end an enrolment (the terminal's last event asked for them) on the runner.
  void FinishOnRunner(const std::function<void()> &aWork);
  void ScanProgress(int Step, int StepCount, int ActionID, bool Success, const QStringList &ParamArr);
  void FingerReaded(TBIODevice *aDevice, const QString &aText);
  void FaceReaded(TBIODevice *aDevice, const QString &aText);
  void PalmReaded(TBIODevice *aDevice, const QString &aText);
  void WatchdogTimerTimer();
  // The overlay goes and the terminal stops the enrolment nobody finished.
  void WatchdogAbort();
  void tmrRepeatScanTimer();

  TKeyEditorContext &FContext;
  TUserEnrolHost &FPart;
};
