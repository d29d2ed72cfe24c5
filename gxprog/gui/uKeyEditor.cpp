#include "uKeyEditor.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

#include "BIOClassesUnt.h"
#include "uBusyOverlay.h"
#include "DeviceFrameUnt_Parts.h"
#include "uRuleEngine.h"
#include "qvkDialogs.h"
#include "uBoxes.h"
#include "uDateEdit.h"
#include "uUserAccess.h"
#include "uUserEnrol.h"
#include "uUserFoto.h"
#include "uUserEnrolSession.h"
#include "uUserPerson.h"
#include "uUserQR.h"
#include "uUserSpecQR.h"
#include "uWindowSeam.h"

// =================================================================================================
// TActionProxy

TActionProxy::TActionProxy(QAction *aAction, QWidget *aParent) : QWidget(aParent), FAction(aAction) {
  setObjectName(aAction->objectName());
  setFixedSize(0, 0);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  QWidget::setVisible(false);
  // The hidden state just set is a starting state, so the mark of an explicit show or hide is
  // taken back. With the mark left on, Qt would skip a later setVisible(false) as no change.
  setAttribute(Qt::WA_WState_ExplicitShowHide, false);
}

void TActionProxy::setVisible(bool aVisible) {
  if (FAction) FAction->setVisible(aVisible);
  QWidget::setVisible(aVisible);
}

void TActionProxy::changeEvent(QEvent *e) {
  // WA_ForceDisabled is the widget's own flag, while isEnabled also turns false when a parent is
  // disabled. Disabling the whole editor therefore leaves the item's own enabled state as it was.
  if (e->type() == QEvent::EnabledChange && FAction) FAction->setEnabled(!testAttribute(Qt::WA_ForceDisabled));
  QWidget::changeEvent(e);
}

// =================================================================================================
// Making the window

TfmUser::TfmUser(QWidget *aOwner, bool aGUIControl, TqvkClock &aClock) : QDialog(aOwner), FClock(aClock) {
  setObjectName(QStringLiteral("fmUser"));
  setWindowTitle(QStringLiteral("Настройки данных сотрудника"));
  BuildWindow();
  if (aGUIControl) RegisterRules();
}

// This runs before the QWidget destructor deletes the child widgets, so the QR window can still be
// moved out of the editor in time.
TfmUser::~TfmUser() { ReleaseUserQR(this); }

void TfmUser::SetDevice(TBIODeviceRef aDevice) {
  // The reference is stored first and CurrentDevice is taken from it, so the plain pointer used
  // across the editor and its parts stays valid as long as FDevice holds the device. Set the two
  // together.
  FDevice = std::move(aDevice);
  CurrentDevice = FDevice.get();
}

void TfmUser::SetQRWindow(TfmUserQR *aWindow) { FQRWindow = aWindow; }

TfmUserQR *TfmUser::QRWindow() { return FQRWindow; }

void TfmUser::SetPhotoWindow(TfmUserFoto *aWindow) { FPhotoWindow = aWindow; }

TfmUserFoto *TfmUser::PhotoWindow() {
  // FPhotoWindow is a QPointer: if the caller's window has been deleted it is null again, and the
  // editor makes its own here instead of using a dead pointer.
  if (!FPhotoWindow) {
    // A window of its own, as the caller's is: not held over the editor.
    FOwnPhotoWindow = std::make_unique<TfmUserFoto>();
    FPhotoWindow = FOwnPhotoWindow.get();
  }
  return FPhotoWindow;
}

void TfmUser::BuildWindow() {
  using devframe::Named;
  auto *root = new QVBoxLayout(this);
  auto *body = new QHBoxLayout;
  root->addLayout(body, 1);

  // --- left: the person, validity, identification, windows, password and card
  auto *left = new QVBoxLayout;
  body->addLayout(left);
  // The editor is passed twice: as the context through which the part reaches key, device and
  // overlay, and as the Qt parent that deletes it.
  FPerson = new TUserPersonPart(*this, this);
  left->addWidget(FPerson);

  FAccess = new TUserAccessPart(*this, this);
  left->addWidget(FAccess);
  left->addStretch(1);

  // --- right: enrolment, photos, templates
  auto *right = new QVBoxLayout;
  body->addLayout(right, 1);
  FEnrol = new TUserEnrolPart(*this, this);
  right->addWidget(FEnrol, 1);

  // --- bottom: buttons
  auto *buttons = new QHBoxLayout;
  btAddNewKey = Named<QPushButton>(this, "btAddNewKey");
  btAddNewKey->setText(QStringLiteral("Создать новый ключ"));
  AdvGlowButton1 = Named<QPushButton>(this, "AdvGlowButton1");
  AdvGlowButton1->setText(QStringLiteral("Сохранить"));
  AdvGlowButton1->setDefault(true);
  AdvGlowButton2 = Named<QPushButton>(this, "AdvGlowButton2");
  AdvGlowButton2->setText(QStringLiteral("Отмена"));
  buttons->addWidget(btAddNewKey);
  buttons->addStretch(1);
  buttons->addWidget(AdvGlowButton1);
  buttons->addWidget(AdvGlowButton2);
  root->addLayout(buttons);

  NameMenuItems();
  ConnectControls();
}

void TfmUser::NameMenuItems() {
  // The parts' menu items with stand-ins the rule engine can reach.
  FAccess->AddMenuProxies();
  FEnrol->AddMenuProxies();
}

void TfmUser::AddProxy(QAction *aAction) {
  auto *proxy = new TActionProxy(aAction, this);
  proxy->setVisible(true);
  FProxies.push_back(proxy);
}

void TfmUser::ConnectControls() {
  // --- the writes into the key
  connect(FAccess, &TUserAccessPart::IdentTypeChanged, this, &TfmUser::IdentTypeChange);

  // --- commands
  connect(AdvGlowButton1, &QPushButton::clicked, this, &TfmUser::SaveClick);
  connect(AdvGlowButton2, &QPushButton::clicked, this, &TfmUser::CancelClick);
  connect(btAddNewKey, &QPushButton::clicked, this, &TfmUser::AddNewKeyClick);
  connect(FEnrol, &TUserEnrolPart::SpecQRCodeClicked, this, &TfmUser::SpecQRCodeClick);
}

QString TfmUser::IDText() const { return FPerson->IDText(); }

QWidget *TfmUser::ProxyOf(QAction *aAction) const {
  for (TActionProxy *p : FProxies)
    if (p && p->Action() == aAction) return p;
  return nullptr;
}

// The enrolment part owns the overlay and the runner. These forwards let the other parts reach the
// same ones through the context instead of making their own.
TBlurProgress *TfmUser::Progress() const { return FEnrol->Progress(); }
void TfmUser::ShowProgress(int aProgress, const QString &aText) { FEnrol->ShowProgress(aProgress, aText); }
void TfmUser::EnrollMessage(int aMsg, qint64 WParam, qint64 LParam) { FEnrol->EnrollMessage(aMsg, WParam, LParam); }
void TfmUser::CloseProgress() { FEnrol->CloseProgress(); }
TBusyRunner &TfmUser::Runner() const { return FEnrol->Runner(); }
void TfmUser::SetRunner(TBusyRunner *aRunner) { FEnrol->SetRunner(aRunner); }

void TfmUser::PressSave() { AdvGlowButton1->click(); }
void TfmUser::PressCancel() { AdvGlowButton2->click(); }
void TfmUser::PressAddNewKey() { btAddNewKey->click(); }
// isHidden reads the button's own flag, so the answer holds even while the editor itself is not on
// screen, when isVisible would be false.
bool TfmUser::AddNewKeyShown() const { return !btAddNewKey->isHidden(); }

// =================================================================================================
// Rules

void TfmUser::RegisterRules() {
  GUI = std::make_unique<TGXGUIControl>(this);
  // Both slots start empty; showEvent fills them once a device and a key are there. The parts all
  // get the same two slots, so one change of key reaches the rules of each.
  const TKeyEditorRules rules{*GUI, GUI->SetTriggerObject(QStringLiteral("CurrentDevice"), nullptr),
                              GUI->SetTriggerObject(QStringLiteral("CurrentKey"), nullptr)};
  FAccess->RegisterRules(rules);
  FEnrol->RegisterRules(rules);
  FPerson->RegisterRules(rules);
}

void TfmUser::SetControl(QObject *aControl, const QString &aProp, const QVariant &aValue) {
  if (!aControl) return;
  if (GUI)
    GUI->Change(aControl, aProp, aValue);
  else
    GUIProps::Set(aControl, aProp, aValue);
}

// =================================================================================================
// Mode and limits

void TfmUser::SetFormMode(TFormMode Value) {
  FFormMode = Value;
  if (Value == fmAdd) setWindowTitle(QStringLiteral("Добавление нового пользователя"));
  if (Value == fmEdit) setWindowTitle(QStringLiteral("Редактирование данных пользователя"));
}

int TfmUser::MaxNameLength() const { return FPerson->MaxNameLength(); }
void TfmUser::SetMaxNameLength(int Value) { FPerson->SetMaxNameLength(Value); }
int TfmUser::MaxPasswordLength() const { return FAccess->MaxPasswordLength(); }
void TfmUser::SetMaxPasswordLength(int Value) { FAccess->SetMaxPasswordLength(Value); }

// =================================================================================================
// Showing the window and loading the key

void TfmUser::showEvent(QShowEvent *e) {
  QDialog::showEvent(e);
  // Show events can come more than once while the window is open. Loading again would refill the
  // controls from the key, so later ones are ignored until done clears the flag.
  if (FShowing) return;
  FShowing = true;
  setResult(0);
  FAccess->HideHoldCard();
  if (CurrentDevice && Key) {
    devframe::TWaitCursor wait;
    if (GUI) {
      // The rules get the device and the key before LoadKey fills the controls.
      GUI->ChangeTriggerObject(QStringLiteral("CurrentDevice"), CurrentDevice);
      GUI->ChangeTriggerObject(QStringLiteral("CurrentKey"), Key);
    }
    LoadKey();
  }
  btAddNewKey->setVisible(FFormMode == fmEdit);
}

void TfmUser::LoadKey() {
  FEnrol->ShowVisiblePage();
  if (FAccess->IdentTypeOffered()) FAccess->FillIdentTypes();
  // Writes the type chosen in the list into the key even though the user has clicked nothing yet.
  // It precedes ShowTemplatePage, which reads the access combination back from the key.
  if (FAccess->IdentTypeOffered()) IdentTypeChange();
  FAccess->FillShedules();
  ShowKey();
  FEnrol->ShowTemplatePage(Key->AccessCombination());
  FAccess->SetCardCaptions();
}

void TfmUser::ShowKey() {
  FPerson->ShowKey();
  // In admin mode only the person and the access part are shown, the latter told so by true;
  // alcohol check, templates and finger length are left out.
  if (FFormMode == fmAdmin) {
    FAccess->ShowKey(true);
    return;
  }
  FAccess->ShowAlcoholCheck();
  FEnrol->ShowTemplates();
  FAccess->ShowKey(false);
  FEnrol->ShowFingerLength();
}

// =================================================================================================
// Identification type and the writes into the key

void TfmUser::IdentTypeChange() {
  const int chosen = FAccess->ChosenIdentType();
  // A negative choice means no type is selected; the key then keeps its combination and the parts
  // are not touched.
  if (!Key || !CurrentDevice || chosen < 0) return;
  // The combination is one byte: 128 is stored as 128, but a code over 255 would lose its upper
  // bits, 261 becoming 5. The parts are therefore set from the value read back from the key.
  Key->SetAccessCombination(quint8(chosen));
  const int code = Key->AccessCombination();
  FAccess->ApplyIdentType(IsTypeOf(code, cIdentPassw), IsTypeOf(code, cIdentCard), IsTypeOf(code, cIdentQR));
  FEnrol->ApplyIdentType(IsTypeOf(code, cIdentFinger), IsTypeOf(code, cIdentFace), IsTypeOf(code, cIdentPalm));
}

// =================================================================================================
// Checks

bool TfmUser::RouteKeepsDates(const TBIODevice *aDevice) {
  // With no device the dates count as kept.
  return !aDevice || aDevice->RouteKeepsKeyDates();
}

bool TfmUser::ValidateKey() {
  // Shows the reason, moves the focus to the offending control if one is given, and returns false,
  // so a check can refuse in a single return statement.
  const TKeyRefusal fail = [this](const QString &aText, QWidget *aFocus) {
    Say(this, aText);
    if (aFocus) aFocus->setFocus();
    return false;
  };
  // The chain stops at the first refusal, so the user sees one message at a time. The order of the
  // calls is thus the order in which problems are reported.
  if (!FPerson->CheckID(fail) || !FPerson->CheckFilled(fail) || !FAccess->CheckTypeChosen(fail) ||
      !FAccess->CheckFilled(fail) || !FPerson->CheckDates(fail, RouteKeepsDates()) || !FAccess->CheckCardFormat(fail))
    return false;
  return FEnrol->CheckTemplates(fail) && FAccess->CheckUnique(fail) && FAccess->CheckWindows(fail);
}

// =================================================================================================
// Save, cancel, new key

void TfmUser::SaveClick() {
  // ValidateKey stands last because it may show a message; without a handler, key or device the
  // click does nothing at all.
  if (!OnSaveData || !Key || !CurrentDevice || !ValidateKey()) return;
  int result = QDialog::Rejected;
  {
    devframe::TWaitCursor wait;
    const QString saving = QStringLiteral("Сохранение данных. Подождите!");
    // The terminal stops what it does (an enrolment) before the key goes to it. Cancelled, the
    // key is not saved (nothing of it went to the terminal), the installer is told so, and the
    // editor stays open.
    if (!Runner().Run(CurrentDevice, saving, [](TBIODevice &aDevice) { aDevice.Abort(); })) {
      TqvkDialogs::Message(this, QStringLiteral("Сохранение ключа"),
                           QStringLiteral("Ключ ID:%1 не сохранен: сохранение прервано до записи ключа в прибор.")
                               .arg(Key->ID()),
                           TqvkDialogRequest::mtInformation, false);
      return;
    }
    // The save's exchanges show the runner's overlay (with its Cancel) over the editor: no second
    // overlay of the editor's own under it.
    result = OnSaveData(this) ? QDialog::Accepted : QDialog::Rejected;
  }
  // Outside the block, so the wait cursor's object is gone before the window closes. A handler
  // that returns false also closes the editor, with Rejected.
  done(result);
}

void TfmUser::CancelClick() {
  devframe::TWaitCursor wait;
  done(QDialog::Rejected);
}

void TfmUser::AddNewKeyClick() {
  if (TqvkDialogs::Message(this, QStringLiteral("Новый ключ"),
                           QStringLiteral("Создать новый ключ, текущие изменения будут утеряны?"),
                           TqvkDialogRequest::mtConfirmation, true))
    done(mrNewKey);
}

void TfmUser::FormCloseQuery() {
  CloseProgress();
  if (TBIODevice *d = CurrentDevice) {
    // The device can outlive the editor, and a handler left on it could call into a window that no
    // longer exists. A new device event hooked for the editor needs its line here.
    d->OnProgress = nullptr;
    d->OnEventWork = nullptr;
    d->OnFingerReaded = nullptr;
    d->OnFaceReaded = nullptr;
    d->OnFaceFotoReaded = nullptr;
    d->OnPalmReaded = nullptr;
    d->OnCardReaded = nullptr;
    d->OnQRReaded = nullptr;
  }
}

void TfmUser::done(int aResult) {
  // Closing by the title bar or Escape also ends here, since QDialog turns both into a rejection.
  // Unhooking comes before the base call, which hides the window and announces the result.
  FormCloseQuery();
  FShowing = false;
  QDialog::done(aResult);
}

// =================================================================================================
// The special QR code

void TfmUser::SpecQRCodeClick() {
  // The pointer is taken once, so the code and expiry go back to the key they were read from,
  // whatever happens while the modal window runs.
  TBIOKey *key = Key;
  if (!key || !key->HasSpecialQR()) return;
  TfmUserSpecQR window(this, CurrentDevice, CurrentDevice ? CurrentDevice->Clock() : FClock);
  window.SetQRWindow(QRWindow());
  window.SetRunner(&Runner());
  window.OnScanFinished = [this](const QString &aStatus) {
    // The overlay shown while the result is taken (the editor's own, or its runner's over the
    // terminal's calls the result asks for) ends with the outcome.
    if (TBlurProgress *p = Progress(); p && p->isVisible()) ShowProgress(p->ProgressBar()->maximum(), aStatus);
    CloseProgress();
  };
  window.SetData(key->SpQRCode());
  window.SetDateTimeExpire(key->ExpDateTimeSpQRCode());
  if (TWindowSeam::Exec(window) == QDialog::Accepted) {
    key->SetSpQRCode(window.Data());
    // Tests the code as the key now holds it: an empty code gets expiry 0, so no date stays behind
    // for a code that was removed.
    key->SetExpDateTimeSpQRCode(key->SpQRCode().isEmpty() ? 0 : window.DateTimeExpire());
  }
}
