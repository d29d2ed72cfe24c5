#pragma once
// What the parts of the key editor share: the key and terminal being edited, the editor's mode,
// the fixed waits, the one way a control's state is changed (through the rule engine when there is
// one), the rule engine's stand-ins of menu items and the busy overlay of the running terminal
// operation. The editor (TfmUser) is the one implementation; each part knows only this.
#include <QPointer>
#include <QString>
#include <QVariant>

#include <functional>

class QAction;
class QObject;
class QToolButton;
class QWidget;
class TBIODevice;
class TBIOKey;
class TBlurProgress;
class TfmUserFoto;
class TfmUserQR;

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
  // The fixed waits (500 ms before an overlay goes); tests make them immediate.
  std::function<void(int aMs)> Pause;

  TFormMode FormMode() const { return FFormMode; }
  // Codes of the device's identification types whose group mask has any of aBits.
  bool IsTypeOf(int aCode, int aBits) const;

  // The key's number as typed in the ID field.
  virtual QString IDText() const = 0;
  // Change through the rule engine when there is one, else directly.
  virtual void SetControl(QObject *aControl, const QString &aProp, const QVariant &aValue) = 0;
  // The rule engine's stand-in of a menu item.
  virtual QWidget *ProxyOf(QAction *aAction) const = 0;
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

protected:
  TFormMode FFormMode = fmAdd;
};

// The box when the terminal will not stop what it is doing.
QString CannotAbortText();
// The integer of a key's number field, aDefault when it is none.
qint64 KeyNumberOf(const QString &aText, qint64 aDefault);
// A drop-down button wide enough that its arrow, drawn in the corner, keeps clear of the text.
void FitMenuButton(QToolButton *aButton);
// Runs aWork on aWindow's thread while aWindow lives: at once when called there, else queued (a
// device's result events may be raised on its connection thread).
void InWindowThread(QObject *aWindow, const std::function<void()> &aWork);
