#pragma once
// The task dialog that closes itself: a caption, a title in bold, the text, the icon of its kind,
// the common buttons asked for, and an expandable area where, with CloseAfter seconds set, it
// counts down ("Окно закроется через N секунд(ы)") until it closes as a cancel.
//
// TaskMessageDlg goes through the one dialog seam when a handler answers (tests) or no display is
// there; the countdown itself is TTaskDialogEx's, driven by its timer (Tick takes the elapsed
// milliseconds, so the rules are tested without waiting).
#include <QDialog>

#include <functional>
#include <memory>

#include "qvkClock.h"

class QDialogButtonBox;
class QLabel;
class QTimer;
class QToolButton;

// The message-dialog kinds and buttons the utility passes.
enum TMsgDlgType { mtWarning = 0, mtError = 1, mtInformation = 2, mtConfirmation = 3, mtCustom = 4 };
enum TMsgDlgBtn : unsigned { mbYes = 1, mbNo = 2, mbOK = 4, mbCancel = 8, mbAbort = 16, mbRetry = 32,
                             mbIgnore = 64, mbAll = 128, mbClose = 256 };
// The modal results.
enum TModalResult : int { mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5, mrYes = 6,
                          mrNo = 7, mrClose = 8 };

class TTaskDialogEx : public QDialog {
  Q_OBJECT
public:
  using TTimerEvent = std::function<void(TTaskDialogEx *Sender, unsigned TickCount, bool &Reset)>;
  using TButtonClicked = std::function<void(TTaskDialogEx *Sender, int ModalResult, bool &CanClose)>;

  // aClock: the program's clock, which the count-down reads (it outlives the dialog).
  TTaskDialogEx(const QString &aCaption, const QString &aTitle, const QString &aText, TMsgDlgType aType,
                unsigned aButtons, QWidget *aOwner, TqvkClock &aClock);

  unsigned CloseAfter() const { return FCloseAfter; }
  void SetCloseAfter(unsigned aSeconds);
  bool Expanded() const { return FExpanded; }
  void SetExpanded(bool aValue);
  QString ExpandedText() const;
  // One timer tick, aTickCount milliseconds after the dialog opened (or after the last reset).
  void Tick(unsigned aTickCount);
  TTimerEvent OnTimer;
  TButtonClicked OnButtonClicked;

protected:
  void showEvent(QShowEvent *aEvent) override;

private:
  void Clicked(int aResult);
  unsigned FCloseAfter = 0;
  bool FExpanded = false;
  TqvkClock &FClock;
  // When the count-down began, on the clock's monotonic reading (ms).
  qint64 FOpened = 0;
  QLabel *FExpandedLabel;
  QToolButton *FExpand;
  QDialogButtonBox *FButtons;
  QTimer *FTimer;
};

// The caption a kind gets when none is given.
QString TaskDialogCaption(const QString &aCaption, TMsgDlgType aType);
// The dialog TaskMessageDlg shows (parent: the active window).
std::unique_ptr<TTaskDialogEx> NewTaskMessageDlg(const QString &Caption, const QString &Title, const QString &Text,
                                                 TMsgDlgType DlgType, unsigned Buttons, unsigned CloseAfter,
                                                 TqvkClock &aClock);
// Shows the dialog modally; its modal result, or 0 when it could not be shown.
int TaskMessageDlg(const QString &Caption, const QString &Title, const QString &Text, TMsgDlgType DlgType,
                   unsigned Buttons, unsigned CloseAfter, TTaskDialogEx::TTimerEvent OnTimer,
                   TTaskDialogEx::TButtonClicked OnButtonClicked, TqvkClock &aClock);
