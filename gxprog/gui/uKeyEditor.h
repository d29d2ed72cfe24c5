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
// validity dates), the credentials and time windows (TUserAccessPart, uUserAccess: identification
// type, window rows, time group, password, card or QR number with its reading and QR symbol,
// alcohol check) and the enrolment and photos (TUserEnrolPart, uUserEnrol: finger, face and palm
// enrolment, the photo operations, the template pages and the busy overlays). They share the key,
// the device and the busy overlay through TKeyEditorContext, which the window implements. The
// window holds its rules, loading the key, the identification type's effect on every part, the
// checks before saving, the special QR code and the QR window its parts show.
//
// Threads: the window runs on the GUI thread, every exchange with the terminal on the busy
// runner's worker (under its overlay, cancellable); a device event raised elsewhere is handed to
// the GUI thread before it touches the window.
#include <QDialog>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <vector>
#include <functional>
#include <memory>

#include "BIOClassesUnt.h"
#include "qvkClock.h"
#include "uKeyEditorContext.h"

class QAction;
class QPushButton;
class TBlurProgress;
class TGXGUIControl;
class TfmUser;
class TfmUserFoto;
class TfmUserQR;
class TUserAccessPart;
class TUserEnrolPart;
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
  // aClock: the program's clock (it outlives the window).
  TfmUser(QWidget *aOwner, bool aGUIControl, TqvkClock &aClock);
  ~TfmUser() override;

  // --- what the caller sets before showing the window (the key and the device: the context's)
  // The terminal the key is edited on, held by the editor while it lives: a list reload or a
  // removal that lets the device go meanwhile frees nothing the editor or its workers still use.
  void SetDevice(TBIODeviceRef aDevice);
  // fmAdd and fmEdit set the caption; fmAdmin leaves it.
  void SetFormMode(TFormMode Value);
  TNotifyInfo OnSaveData;
  int MaxNameLength() const;
  void SetMaxNameLength(int Value);
  int MaxPasswordLength() const;
  void SetMaxPasswordLength(int Value);
  // The QR window the editor shows a key's QR symbol in: the caller's, which outlives the editor
  // (one window for the run; it works on the program's settings). Without one no QR symbol is
  // shown. While the editor is open the window is the editor's child; when the editor goes, a
  // window still shown is handed to the window that opened the editor.
  void SetQRWindow(TfmUserQR *aWindow);
  TfmUserQR *QRWindow() override;
  // The photo window the same way: the caller's (one for the run), or, when none is handed in, one
  // the editor makes on first use and that goes with it.
  void SetPhotoWindow(TfmUserFoto *aWindow);
  TfmUserFoto *PhotoWindow() override;
  // The busy runner the editor's exchanges with the terminal go through: the caller's (the device
  // page's, whose work on the device waits for them), over the editor while it is open; nullptr:
  // one of the editor's own. The caller hosts it again when the editor has closed.
  void SetRunner(TBusyRunner *aRunner);

  // Present only when made with rules.
  std::unique_ptr<TGXGUIControl> GUI;

  // Whether the route to the terminal keeps validity dates (the standalone route does not: a key
  // read from it has none, and one saved there is written without them).
  bool RouteKeepsDates() const { return RouteKeepsDates(CurrentDevice); }
  static bool RouteKeepsDates(const TBIODevice *aDevice);

  // --- the parts
  TUserPersonPart *Person() const { return FPerson; }
  TUserAccessPart *Access() const { return FAccess; }
  TUserEnrolPart *Enrol() const { return FEnrol; }

  // The installer's buttons: "Сохранить", "Отмена", "Создать новый ключ" (shown in edit mode only);
  // a press on a disabled one is ignored.
  void PressSave();
  void PressCancel();
  void PressAddNewKey();
  bool AddNewKeyShown() const;

  // --- the context
  QWidget *ProxyOf(QAction *aAction) const override;
  void AddProxy(QAction *aAction) override;
  QString IDText() const override;
  // Change through the rule engine when there is one, else directly.
  void SetControl(QObject *aControl, const QString &aProp, const QVariant &aValue) override;
  TBlurProgress *Progress() const override;
  void ShowProgress(int aProgress, const QString &aText) override;
  void EnrollMessage(int aMsg, qint64 WParam, qint64 LParam) override;
  void CloseProgress() override;
  TBusyRunner &Runner() const override;
  TqvkClock &Clock() const override { return FClock; }

  // Every way the window closes passes here (the device's events unhooked first).
  void done(int aResult) override;

protected:
  void showEvent(QShowEvent *e) override;

private:
  QPushButton *AdvGlowButton1 = nullptr; // "Сохранить"
  QPushButton *AdvGlowButton2 = nullptr; // "Отмена"
  QPushButton *btAddNewKey = nullptr;
  TqvkClock &FClock;
  void BuildWindow();
  // Menu items named, with stand-ins the rule engine can reach.
  void NameMenuItems();
  // The writes into the key and the commands.
  void ConnectControls();
  void RegisterRules();
  // The key into every part, as the window shows it.
  void LoadKey();
  void ShowKey();
  void IdentTypeChange();
  bool ValidateKey();
  void SaveClick();
  void CancelClick();
  void AddNewKeyClick();
  void SpecQRCodeClick();
  // Closing: the overlay goes, the device's events are unhooked.
  void FormCloseQuery();

  TUserPersonPart *FPerson = nullptr;
  TUserAccessPart *FAccess = nullptr;
  TUserEnrolPart *FEnrol = nullptr;
  std::vector<TActionProxy *> FProxies;
  QPointer<TfmUserQR> FQRWindow;
  QPointer<TfmUserFoto> FPhotoWindow;
  std::unique_ptr<TfmUserFoto> FOwnPhotoWindow;
  bool FShowing = false;
  TBIODeviceRef FDevice;
};
