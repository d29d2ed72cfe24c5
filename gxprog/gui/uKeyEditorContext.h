#pragma once
// What the parts of the key editor share: the key and terminal being edited, the editor's mode,
// the fixed waits, the one way a control's state is changed (through the rule engine when there is
// one), the rule engine's stand-ins of menu items, the busy overlay of the running terminal
// operation and the busy runner every exchange with the terminal goes through. The editor
// (TfmUser) is the one implementation; each part knows only this.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <vector>

#include "uRuleEngine.h"
#include "uWindowThread.h"

class QAction;
class QToolButton;
class QWidget;
class TBIODevice;
class TBIOKey;
class TBlurProgress;
class TfmUserFoto;
class TBusyRunner;
class TfmUserQR;
class TqvkClock;

enum TFormMode { fmAdd, fmEdit, fmAdmin };

// Identification type bits of a device's group masks.
constexpr int cIdentPassw = 1, cIdentCard = 2, cIdentFinger = 4, cIdentFace = 8, cIdentPalm = 16, cIdentQR = 32;

class TKeyEditorContext {
public:
  virtual ~TKeyEditorContext() = default;

  // Window messages of the enrolment handlers to the busy overlay (sent synchronously).
  enum : int {
    cmFingerProgress = 0x155D, // WParam scans taken, LParam scans still needed
    cmFingerReaded = 0x155E,   // WParam template length, 0 = failure
    cmCloseProgress = 0x155F,
    cmFaceReaded = 0x1560,
    cmPalmReaded = 0x1561,
    cmQRReaded = 0x1562 // WParam 1 = code read
  };

  TBIODevice *CurrentDevice = nullptr; // not owned
  TBIOKey *Key = nullptr;              // not owned

  // The program's clock: the fixed waits (500 ms before an overlay goes) run on it (ClockWait), with
  // the window's events let run (LetEventsRun).
  virtual TqvkClock &Clock() const = 0;

  TFormMode FormMode() const { return FFormMode; }
  // Codes of the device's identification types whose group mask has any of aBits.
  bool IsTypeOf(int aCode, int aBits) const;
  // Whether the key's type requires each factor it uses: not a type of alternatives ("ЛЮБОЙ",
  // "... ИЛИ ..."), which any one of its factors passes, nor the group's (0). Such a type comes
  // from the terminal, and the key keeps what the terminal gave it.
  bool RequiresEachFactor() const;

  // The key's number as typed in the ID field.
  virtual QString IDText() const = 0;
  // Change through the rule engine when there is one, else directly.
  virtual void SetControl(QObject *aControl, const QString &aProp, const QVariant &aValue) = 0;
  // The rule engine's stand-in of a menu item.
  virtual QWidget *ProxyOf(QAction *aAction) const = 0;
  // Gives a menu item of a part its stand-in (the item named first).
  virtual void AddProxy(QAction *aAction) = 0;
  // The QR window a key's QR symbol is shown in (null: none is shown).
  virtual TfmUserQR *QRWindow() = 0;
  // The photo window a user's photo read from the terminal is shown in.
  virtual TfmUserFoto *PhotoWindow() = 0;

  // --- the busy overlay of the running operation (none between operations)
  virtual TBlurProgress *Progress() const = 0;
  // The overlay's bar (left as it is when negative) and text, painted at once.
  virtual void ShowProgress(int aProgress, const QString &aText) = 0;
  // The overlay's side of an enrolment message.
  virtual void EnrollMessage(int aMsg, qint64 WParam, qint64 LParam) = 0;
  // The operation ends: the overlay goes (after a short wait when shown), its timers stop.
  virtual void CloseProgress() = 0;

  // --- the exchanges with the terminal: each on the runner's worker, under its overlay,
  // cancellable
  virtual TBusyRunner &Runner() const = 0;
  // While one lives (the start of an enrolment or a read runs on the worker), the device's results
  // wait, and reach the editor in order once the last one has ended and the window's events turn
  // again: the editor has set up what they end (the overlay, the watchdog) by then, as when the
  // start held the window's thread.
  class THoldResults {
  public:
    explicit THoldResults(TKeyEditorContext &aContext);
    ~THoldResults();
    THoldResults(const THoldResults &) = delete;
    THoldResults &operator=(const THoldResults &) = delete;

  private:
    TKeyEditorContext &FContext;
  };
  // A device's result: handled at once, or when no start holds it any longer.
  void DeliverResult(std::function<void()> aCall);

protected:
  TFormMode FFormMode = fmAdd;

private:
  void HandHeldResults();

  int FHoldingResults = 0;
  std::vector<std::function<void()>> FHeldResults;
  // The held results' queued hand-over ends with the context.
  QObject FHeldLife;
};

// What a part's rules are made with: the engine and its two slots, the terminal and the key.
struct TKeyEditorRules {
  TGXGUIControl &GUI;
  TGXGUITriggerObject *Device;
  TGXGUITriggerObject *Key;
  // aWritten of a control follows whether aTested's object has the rule's property.
  static std::unique_ptr<TGXGUITrigger> Has(const QString &aWritten, QObject *aTested, TGXGUINotifyEvent aEvent = {});
  // A control enabled as aSource is.
  static std::unique_ptr<TGXGUITrigger> CopiesEnabled(QObject *aSource);
};

// The box when the terminal will not stop what it is doing.
QString CannotAbortText();
// The integer of a key's number field, aDefault when it is none.
qint64 KeyNumberOf(const QString &aText, qint64 aDefault);
// A drop-down button wide enough that its arrow, drawn in the corner, keeps clear of the text.
void FitMenuButton(QToolButton *aButton);

// A device result event that reaches aHandler of aPart on the window's thread while the part
// lives, through aContext's DeliverResult.
template <class TPart>
std::function<void(TBIODevice *, const QString &)> ResultHandler(TKeyEditorContext &aContext, TPart *aPart,
                                                                 void (TPart::*aHandler)(TBIODevice *, const QString &)) {
  const QPointer<TPart> self(aPart);
  // The part is the editor's child: while it lives, so does the editor (the context).
  TKeyEditorContext *context = &aContext;
  return [self, context, aHandler](TBIODevice *aDevice, const QString &aText) {
    InWindowThread(self, [self, context, aHandler, aDevice, aText] {
      context->DeliverResult([self, aHandler, aDevice, aText] {
        if (self) (self.data()->*aHandler)(aDevice, aText);
      });
    });
  };
}
