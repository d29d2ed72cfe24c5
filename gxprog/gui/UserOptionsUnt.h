#pragma once
// The key editor: the modal window in which one key (one user of a terminal) is made or changed -
// ID, name, privilege, active flag, validity, identification type, password, card or QR number,
// finger, face and palm templates, photo, time windows, alcohol check and special QR code.
//
// The editor works on the caller's key in place: every change of a control is written into the
// key at once, so the caller's object holds the edits whether or not the window is saved. Saving
// runs the checks and then the caller's save handler (OnSaveData), which writes the key to the
// terminal; the editor itself talks to the terminal only to enrol credentials there, to read a
// key's templates and photo and to turn a photo into a face template.
//
// The window composes its parts, each owning its controls, their writes into the key and their
// checks before saving: the person (TUserPersonPart, uUserPerson: ID, name, privilege, active flag,
// validity dates) and the credentials and time windows (TUserAccessPart, uUserAccess:
// identification type, window rows, time group, password, card or QR number with its reading and
// QR symbol, alcohol check). They share the key, the device and the busy overlay through
// TKeyEditorContext, which the window implements. UserOptionsUnt.cpp holds the window, its rules,
// loading the key, the identification type's effect on every part, the checks before saving and
// the special QR code; UserOptionsUnt_Enroll.cpp holds enrolment of fingers, faces and palms, the
// busy overlay's progress messages, the photo operations and the template texts.
//
// Threads: everything runs on the GUI thread; a device event raised elsewhere is handed to the
// GUI thread before it touches the window.
#include <QDialog>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <array>
#include <functional>
#include <memory>

#include "uBusyRunner.h"
#include "uKeyEditorContext.h"

class QAction;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QGridLayout;
class QImage;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTimer;
class QToolButton;
class QVBoxLayout;
class TBIODevice;
class TBIOKey;
class TBlurProgress;
class TGXGUIControl;
class TfmUser;
class TUserAccessPart;
class TUserPersonPart;

// The caller's save handler: true when the key was stored.
using TNotifyInfo = std::function<bool(TfmUser *Sender)>;

// A menu item as the rule engine sees it: a sizeless widget of the item's object name whose
// Visible and Enabled flags are written through to the item. The item's flags are set through its
// stand-in (TfmUser::ProxyOf), never on the item itself, so the two cannot part.
class TActionProxy : public QWidget {
  Q_OBJECT
public:
  TActionProxy(QAction *aAction, QWidget *aParent);
  QAction *Action() const { return FAction; }
  void setVisible(bool aVisible) override;

protected:
  void changeEvent(QEvent *e) override;

private:
  // The item may go before its stand-in when the window is torn down.
  QPointer<QAction> FAction;
};

class TfmUser : public QDialog, public TKeyEditorContext {
  Q_OBJECT
public:
  // The modal result of "Создать новый ключ".
  static constexpr int mrNewKey = 100;

  // With aGUIControl the rule engine is made and the rules registered.
  explicit TfmUser(QWidget *aOwner, bool aGUIControl = false);
  ~TfmUser() override;

  // --- what the caller sets before showing the window (the key and the device: the context's)
  // fmAdd and fmEdit set the caption; fmAdmin leaves it.
  void SetFormMode(TFormMode Value);
  TNotifyInfo OnSaveData;
  int MaxNameLength() const;
  void SetMaxNameLength(int Value);
  int MaxPasswordLength() const;
  void SetMaxPasswordLength(int Value);

  // Present only when made with rules.
  std::unique_ptr<TGXGUIControl> GUI;
  // The busy overlay of the running operation; none between operations.
  std::unique_ptr<TBlurProgress> BlurProgress;
  // Set by the user's cancel and by the watchdog; while set a failed scan is not repeated.
  bool bAbort = false;

  // The runner of the editor's exchanges with the terminal that are not an enrolment (the photo
  // operations): on a worker, under its overlay, which shows at once and whose Cancel ends the
  // work.
  TBusyRunner &Runner() const { return *FRunner; }

  // Abort on the current device; with Async on a clone of it, on a worker.
  void CancelOperation(bool Async);

  // --- loading and writing the key (UserOptionsUnt.cpp)
  void ShowKey();
  void IdentTypeChange();
  bool ValidateKey();
  // Whether the route to the terminal keeps validity dates (the standalone route does not: a key
  // read from it has none, and one saved there is written without them).
  bool RouteKeepsDates() const;
  void SaveClick();
  void CancelClick();
  void AddNewKeyClick();
  void SpecQRCodeClick();
  // A new overlay (the previous one freed) shown over the editor.
  TBlurProgress *NewProgress(bool aCancel, int aMax, const QString &aText, bool aMarquee);

  // --- enrolment, photos and template texts (UserOptionsUnt_Enroll.cpp)
  void CloseProgress() override;
  void FingReadCancel(QObject *Sender = nullptr);
  // aKind: 0 finger, 1 face, 2 palm.
  void StartScan(int aKind);
  void miFingerScanClick() { StartScan(0); }
  void miFaceScanClick() { StartScan(1); }
  void miPalmScanClick() { StartScan(2); }
  void ScanProgress(int Step, int StepCount, int ActionID, bool Success, const QStringList &ParamArr);
  void FingerReaded(TBIODevice *aDevice, const QString &aText);
  void FaceReaded(TBIODevice *aDevice, const QString &aText);
  void PalmReaded(TBIODevice *aDevice, const QString &aText);
  void WatchdogTimerTimer();
  void tmrRepeatScanTimer();
  // The overlay's side of the enrolment messages.
  void EnrollMessage(int aMsg, qint64 WParam, qint64 LParam) override;
  // Takes a JPEG as it is, shrunk (and turned by its EXIF orientation) or not at all; false when
  // refused.
  bool CheckPhotoSize(QByteArray &vJpeg);
  // The open box and the checks of a chosen photo; false when nothing was chosen or it is no JPEG.
  bool ChoosePhoto(QByteArray &vJpeg);
  void miRegFotoAsTemplateClick();
  void miSetFotoClick();
  void miReadUserFotoClick();
  void FotoReaded(TBIODevice *aDevice, const QString &aText);
  void SetFaceText(const QString &aText);
  // Cut after the first "==" (or "="), then only A-Z, a-z, 0-9, "+", "/" and "=".
  static QString CleanTemplateText(const QString &aText);
  void UpdateTemplateMenu();
  void miSelectAllClick();
  void miCopyClick();
  void miPasteClick();
  // Closing: the overlay goes, the device's events are unhooked, the cursor is restored.
  void FormCloseQuery();
  // The overlay's bar (left as it is when negative) and text, painted at once.
  void ShowProgress(int aProgress, const QString &aText) override;
  // Frees the overlay (none afterwards).
  void FreeProgress();

  // --- the parts
  TUserPersonPart *Person() const { return FPerson; }
  TUserAccessPart *Access() const { return FAccess; }

  // --- controls (object names as the window's)
  QToolButton *btnScan = nullptr;
  QMenu *pmScan = nullptr;
  QAction *miFingerScan = nullptr;
  QAction *miFaceScan = nullptr;
  QAction *miPalmScan = nullptr;
  QToolButton *btnFotoOperation = nullptr;
  QMenu *pmFoto = nullptr;
  QAction *miSetFoto = nullptr;
  QAction *miRegFotoAsTemplate = nullptr;
  QAction *miReadUserFoto = nullptr;
  QPushButton *btnSpecQRCode = nullptr;
  QTabWidget *ScanPager = nullptr;
  QWidget *tsFinger = nullptr;
  QWidget *tsFace = nullptr;
  QWidget *tsPalm = nullptr;
  QPlainTextEdit *memKS = nullptr;
  QPlainTextEdit *memFT = nullptr;
  QPlainTextEdit *memPT = nullptr;
  QLabel *lbFing = nullptr;
  QLabel *lbFace = nullptr;
  QLabel *lbPalm = nullptr;
  QLabel *lbFingerLen = nullptr;
  QLabel *lbFaceLen = nullptr;
  QLabel *lbPalmLen = nullptr;
  // The template popup of the three pages.
  QMenu *pmTemplate = nullptr;
  QAction *miSelectAll = nullptr;
  QAction *miCopy = nullptr;
  QAction *miPaste = nullptr;
  QPushButton *AdvGlowButton1 = nullptr; // "Сохранить"
  QPushButton *AdvGlowButton2 = nullptr; // "Отмена"
  QPushButton *btAddNewKey = nullptr;
  QTimer *WatchdogTimer = nullptr;
  // Tag ("Tag" property) 0 finger, 1 face, 2 palm.
  QTimer *tmrRepeatScan = nullptr;

  // The memo of a page (0 finger, 1 face, 2 palm).
  QPlainTextEdit *TemplateMemo(int aPage) const;
  // The rule engine's stand-in of a menu item.
  QWidget *ProxyOf(QAction *aAction) const override;
  // The enrolment's overlay, else that of the runner's operation under way.
  TBlurProgress *Progress() const override;
  QString IDText() const override;
  // Change through the rule engine when there is one, else directly.
  void SetControl(QObject *aControl, const QString &aProp, const QVariant &aValue) override;

protected:
  void showEvent(QShowEvent *e) override;
  void closeEvent(QCloseEvent *e) override;

public:
  // Every way the window closes passes here (FormCloseQuery first).
  void done(int aResult) override;

private:
  void BuildWindow();
  // The pieces of the window, in the order BuildWindow lays them out.
  void BuildEnrolTools(QVBoxLayout *aColumn);
  void BuildTemplatePages(QVBoxLayout *aColumn);
  // Menu items named, with stand-ins the rule engine can reach.
  void NameMenuItems();
  // The writes into the key and the commands.
  void ConnectControls();
  void RegisterRules();
  // Writes a memo's text into the key's template (0 finger, 1 face, 2 palm).
  void TemplateChange(int aPage);
  bool EnabledOf(QAction *aAction) const;
  // A device result event that reaches aHandler on the window's thread while the window lives.
  std::function<void(TBIODevice *, const QString &)> DeviceHandler(void (TfmUser::*aHandler)(TBIODevice *, const QString &));
  // The end of an enrolment (0 finger, 1 face, 2 palm) with its template, empty when none was read.
  void TemplateReaded(int aKind, const QString &aText);
  // A step of the runner's operation shown on its overlay.
  void ShowStep(TBusyRunner::TScope &aScope, const QString &aText);
  // The overlay's last text left a moment to be read.
  void Linger();

  TUserPersonPart *FPerson = nullptr;
  TUserAccessPart *FAccess = nullptr;
  TBusyRunner *FRunner = nullptr;
  std::array<TActionProxy *, 12> FProxies{};
  bool FShowing = false;
};
