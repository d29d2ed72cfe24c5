/*
 * Runs the dialog that edits one user's key for a device: it loads the key into three parts
 * (person, access, enrolment), lets the identification type decide which fields are open, checks
 * the input and hands the result to OnSaveData. The parts work on this window, whose CurrentDevice
 * and Key must be set before it is shown, because loading happens once per showing. When rules are
 * registered, an engine ties the state of controls to properties of the device, the key and other
 * controls; otherwise states are written directly. Save, cancel and new key all end in done(),
 * which takes the window's callbacks off the device and lets the next showing load again.
 */
#include "UserOptionsUnt.h"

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
#include "BlurProgressUnt.h"
#include "DeviceFrameUnt_Parts.h"
#include "GUIControlUnt.h"
#include "ZKTecoDeviceUnt.h"
#include "ZKTecoDeviceUnt_Keys.h"
#include "kutil.h"
#include "qvkDialogs.h"
#include "uDateEdit.h"
#include "uUserAccess.h"
#include "uUserEnrol.h"
#include "uUserFoto.h"
#include "uUserEnrolSession.h"
#include "uUserPerson.h"
#include "uUserQR.h"
#include "uUserSpecQR.h"
#include "uWindowSeam.h"

namespace {

void Say(QWidget *aParent, const QString &aText) {
  TqvkDialogs::Message(aParent, QString(), aText, TqvkDialogRequest::mtWarning, false);
}

} // namespace

// =================================================================================================
// TActionProxy

TActionProxy::TActionProxy(QAction *aAction, QWidget *aParent) : QWidget(aParent), FAction(aAction) {
  // The name is copied once, so the action must have its name before its proxy is made.
  setObjectName(aAction->objectName());
  // The proxy is a widget only so that rules can set Visible and Enabled on it; with no size and
  // no mouse events it never gets in the way of the dialog.
  setFixedSize(0, 0);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  // Called on the base class so that the proxy starts hidden without hiding its action.
  QWidget::setVisible(false);
  // Qt skips a setVisible call that repeats an explicitly set state. Clearing the mark makes the
  // next call take full effect, whichever value it brings.
  setAttribute(Qt::WA_WState_ExplicitShowHide, false);
}

// The action gets the requested value, not the effective one: a proxy set visible inside a dialog
// that is not shown yet still makes its menu item visible.
void TActionProxy::setVisible(bool aVisible) {
  if (FAction) FAction->setVisible(aVisible);
  QWidget::setVisible(aVisible);
}

void TActionProxy::changeEvent(QEvent *e) {
  // WA_ForceDisabled tells whether the proxy itself was disabled. isEnabled() would also be false
  // while only a parent is disabled, and the action would then be switched off along with the
  // whole dialog.
  if (e->type() == QEvent::EnabledChange && FAction) FAction->setEnabled(!testAttribute(Qt::WA_ForceDisabled));
  QWidget::changeEvent(e);
}

// =================================================================================================
// Making the window

TfmUser::TfmUser(QWidget *aOwner, bool aGUIControl, TqvkClock &aClock) : QDialog(aOwner), FClock(aClock) {
  setObjectName(QStringLiteral("fmUser"));
  setWindowTitle(QStringLiteral("Настройки данных сотрудника"));
  // The rules refer to the controls and proxies by pointer, so the window is built before they are
  // registered.
  BuildWindow();
  if (aGUIControl) RegisterRules();
}

TfmUser::~TfmUser() { ReleaseUserQR(this); }

void TfmUser::SetDevice(TBIODeviceRef aDevice) {
  // FDevice holds the share that keeps the device alive; CurrentDevice is a plain view of the same
  // object for the code that only uses it, so the two must change together.
  FDevice = std::move(aDevice);
  CurrentDevice = FDevice.get();
}

void TfmUser::SetQRWindow(TfmUserQR *aWindow) { FQRWindow = aWindow; }

TfmUserQR *TfmUser::QRWindow() { return FQRWindow; }

void TfmUser::SetPhotoWindow(TfmUserFoto *aWindow) { FPhotoWindow = aWindow; }

// A window given by SetPhotoWindow is used and stays the caller's; without one, the editor makes
// its own on first use and frees it with itself.
TfmUserFoto *TfmUser::PhotoWindow() {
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

  // Comes after the parts are made, as the menu actions named here belong to the access and
  // enrolment parts.
  NameMenuItems();
  ConnectControls();
}

void TfmUser::NameMenuItems() {
  // Menu items: their object names, and stand-ins the rule engine can reach.
  const std::array<std::pair<QAction *, const char *>, 12> items{{{FAccess->miCardScan, "miCardScan"},
                                                                 {FAccess->miQRScan, "miQRScan"},
                                                                 {FAccess->miGenQR, "miGenQR"},
                                                                 {FAccess->miShowQR, "miShowQR"},
                                                                 {FEnrol->miFingerScan, "miFingerScan"},
                                                                 {FEnrol->miFaceScan, "miFaceScan"},
                                                                 {FEnrol->miPalmScan, "miPalmScan"},
                                                                 {FEnrol->miSetFoto, "miSetFoto"},
                                                                 {FEnrol->miRegFotoAsTemplate, "miRegFotoAsTemplate"},
                                                                 {FEnrol->miReadUserFoto, "miReadUserFoto"},
                                                                 {FEnrol->miSelectAll, "miSelectAll"},
                                                                 {FEnrol->miCopy, "miCopy"}}};
  // The table and FProxies run by the same index, so a new entry needs the array sizes to grow
  // together. Each action is named first, because the proxy copies the name when it is made.
  for (size_t i = 0; i < items.size(); ++i) {
    items[i].first->setObjectName(QString::fromLatin1(items[i].second));
    FProxies[i] = new TActionProxy(items[i].first, this);
    FProxies[i]->setVisible(true);
  }
  // This action gets a name but no proxy, so ProxyOf gives null for it and a rule cannot reach it
  // that way.
  FEnrol->miPaste->setObjectName(QStringLiteral("miPaste"));
}

void TfmUser::ConnectControls() {
  // --- the writes into the key
  connect(FAccess->cmbIdentType, &QComboBox::currentIndexChanged, this, &TfmUser::IdentTypeChange);

  // --- commands
  connect(AdvGlowButton1, &QPushButton::clicked, this, &TfmUser::SaveClick);
  connect(AdvGlowButton2, &QPushButton::clicked, this, &TfmUser::CancelClick);
  connect(btAddNewKey, &QPushButton::clicked, this, &TfmUser::AddNewKeyClick);
  connect(FEnrol->btnSpecQRCode, &QPushButton::clicked, this, &TfmUser::SpecQRCodeClick);
}

QString TfmUser::IDText() const { return FPerson->edID->text(); }

QWidget *TfmUser::ProxyOf(QAction *aAction) const {
  for (TActionProxy *p : FProxies)
    if (p && p->Action() == aAction) return p;
  return nullptr;
}

// The progress display and the runner live in the enrolment part; these calls pass straight on, so
// the editor and its other parts share that single set.
TBlurProgress *TfmUser::Progress() const { return FEnrol->Progress(); }
void TfmUser::ShowProgress(int aProgress, const QString &aText) { FEnrol->ShowProgress(aProgress, aText); }
void TfmUser::EnrollMessage(int aMsg, qint64 WParam, qint64 LParam) { FEnrol->EnrollMessage(aMsg, WParam, LParam); }
void TfmUser::CloseProgress() { FEnrol->CloseProgress(); }
TBusyRunner &TfmUser::Runner() const { return FEnrol->Runner(); }
void TfmUser::SetRunner(TBusyRunner *aRunner) { FEnrol->SetRunner(aRunner); }

// =================================================================================================
// Rules

void TfmUser::RegisterRules() {
  // In each rule the first argument names the tested property, the list holds the controls it acts
  // on, and the trigger carries the property to write and the object to test.
  GUI = std::make_unique<TGXGUIControl>(this);
  // Both objects start as null, as there is no key or device yet; showEvent puts the real ones in
  // under these same names, so the strings must match there.
  TGXGUITriggerObject *device = GUI->SetTriggerObject(QStringLiteral("CurrentDevice"), nullptr);
  TGXGUITriggerObject *key = GUI->SetTriggerObject(QStringLiteral("CurrentKey"), nullptr);
  const auto has = [](const QString &aWritten, QObject *aTested, TGXGUINotifyEvent aEvent = {}) {
    return std::make_unique<TGXGUITrigger>(aWritten, 0, aTested, QVariant(0), std::move(aEvent));
  };
  const auto copies = [](QObject *aSource) {
    return std::make_unique<TGXGUITrigger>(QStringLiteral("Enabled"), 0x10, aSource);
  };
  const QString visible = QStringLiteral("Visible"), enabled = QStringLiteral("Enabled");
  // Properties are numbered from 1 and panels from 0: Sh1 goes with pnlSh[0] and Sh4 with
  // pnlSh[3].
  for (int n = 1; n <= 4; ++n) GUI->SetTrigger(QStringLiteral("Sh%1").arg(n), {FAccess->pnlSh[n - 1]}, has(visible, key));
  // From here to the palm rule, labels and scan items are tied to the Enabled state of their entry
  // field, so IdentTypeChange need not write each label itself.
  GUI->SetTrigger(enabled, {FAccess->lbPassw}, copies(FAccess->edPin));
  GUI->SetTrigger(enabled, {FAccess->lbCard, FAccess->lbHex, FAccess->edCardHex, ProxyOf(FAccess->miCardScan), ProxyOf(FAccess->miQRScan), ProxyOf(FAccess->miShowQR), ProxyOf(FAccess->miGenQR)},
                  copies(FAccess->edCard));
  GUI->SetTrigger(enabled, {FEnrol->lbFing, FEnrol->lbFingerLen, ProxyOf(FEnrol->miFingerScan)}, copies(FEnrol->memKS));
  GUI->SetTrigger(enabled, {FEnrol->lbFace, FEnrol->lbFaceLen, ProxyOf(FEnrol->miFaceScan), ProxyOf(FEnrol->miSetFoto)}, copies(FEnrol->memFT));
  GUI->SetTrigger(enabled, {FEnrol->lbPalm, FEnrol->lbPalmLen, ProxyOf(FEnrol->miPalmScan)}, copies(FEnrol->memPT));
  GUI->SetTrigger(QStringLiteral("Enabled"), {FPerson->chbUserActiv}, has(enabled, key));
  // Handed to the two date rules below as their event, so the engine can have a picker given its
  // default date; the cast is needed because the event passes a plain object.
  const auto dateDefault = [this](QObject *aPicker) { FPerson->SetDefaultDate(qobject_cast<QDateEdit *>(aPicker)); };
  GUI->SetTrigger(QStringLiteral("Start"), {FPerson->edStart}, has(enabled, key, dateDefault));
  GUI->SetTrigger(QStringLiteral("Finish"), {FPerson->edExpire}, has(enabled, key, dateDefault));
  // These names are the device's reader properties, the same names as the callbacks cleared in
  // FormCloseQuery. They decide whether a command is offered at all, while the Enabled rules above
  // follow the chosen identification type.
  GUI->SetTrigger(QStringLiteral("OnFingerReaded"), {ProxyOf(FEnrol->miFingerScan)}, has(visible, device));
  GUI->SetTrigger(QStringLiteral("OnFaceReaded"), {ProxyOf(FEnrol->miFaceScan)}, has(visible, device));
  GUI->SetTrigger(QStringLiteral("OnFaceFotoReaded"), {FEnrol->btnFotoOperation}, has(visible, device));
  GUI->SetTrigger(QStringLiteral("OnPalmReaded"), {ProxyOf(FEnrol->miPalmScan)}, has(visible, device));
  GUI->SetTrigger(QStringLiteral("OnCardReaded"), {ProxyOf(FAccess->miCardScan)}, has(visible, device));
  GUI->SetTrigger(QStringLiteral("OnQRReaded"), {ProxyOf(FAccess->miQRScan), ProxyOf(FAccess->miShowQR), ProxyOf(FAccess->miGenQR)}, has(visible, device));
  GUI->SetTrigger(QStringLiteral("IdentType"), {FAccess->cmbIdentType}, has(enabled, device));
  GUI->SetTrigger(QStringLiteral("SpecialQRСode"), {FEnrol->btnSpecQRCode}, has(visible, device));
  // A device without the property leaves the panel as it is (hidden).
  GUI->SetTrigger(QStringLiteral("AlcoholCheck"), {FAccess->pnlAlcoholCheck},
                  std::make_unique<TGXGUITrigger>(visible, 4, device, QVariant(true)));
  // The same reader properties are tested a second time for the template tabs, which need
  // TabVisible written instead of Visible.
  const QString tabVisible = QStringLiteral("TabVisible");
  GUI->SetTrigger(QStringLiteral("OnFingerReaded"), {FEnrol->tsFinger}, has(tabVisible, device));
  GUI->SetTrigger(QStringLiteral("OnFaceReaded"), {FEnrol->tsFace}, has(tabVisible, device));
  GUI->SetTrigger(QStringLiteral("OnPalmReaded"), {FEnrol->tsPalm}, has(tabVisible, device));
  // Choosing a time group takes the window lists out of use.
  GUI->SetTrigger(QStringLiteral("Tag"), {FAccess->cmbSH[0], FAccess->cmbSH[1], FAccess->cmbSH[2], FAccess->cmbSH[3]},
                  std::make_unique<TGXGUITrigger>(enabled, 8, FAccess->acbGroupNum));
}

// Use this rather than a direct setter for states that rules also depend on: with an engine the
// change goes through it, without one it is written to the control at once. A null control, such
// as a proxy not found, is ignored.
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
  // Only adding and editing have a title of their own; any other mode keeps the title that is
  // already there.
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
  // Qt sends a show event again when a minimised window is restored. Loading then would overwrite
  // what the user has typed, so everything below runs once until done() clears the flag.
  if (FShowing) return;
  FShowing = true;
  setResult(0);
  FAccess->lbHoldCard->hide();
  if (CurrentDevice && Key) {
    devframe::TWaitCursor wait;
    // The engine gets the device and the key before LoadKey, which asks whether the type list is
    // enabled, and that state hangs on the IdentType rule for the device.
    if (GUI) {
      GUI->ChangeTriggerObject(QStringLiteral("CurrentDevice"), CurrentDevice);
      GUI->ChangeTriggerObject(QStringLiteral("CurrentKey"), Key);
    }
    LoadKey();
  }
  // Starting a new key makes sense only when an existing one is being edited, so the button is
  // hidden in the other modes.
  btAddNewKey->setVisible(FFormMode == fmEdit);
}

void TfmUser::LoadKey() {
  FEnrol->ShowVisiblePage();
  // A type list that is disabled is neither filled nor applied, so the key then keeps the
  // combination it came with.
  if (FAccess->cmbIdentType->isEnabled()) FAccess->FillIdentTypes();
  if (FAccess->cmbIdentType->isEnabled()) IdentTypeChange();
  FAccess->FillShedules();
  ShowKey();
  // Reads the combination from the key after IdentTypeChange, which may have written the list's
  // choice into it, so the page matches the type now in force.
  FEnrol->ShowTemplatePage(Key->AccessCombination());
  FAccess->SetCardCaptions();
}

void TfmUser::ShowKey() {
  FPerson->ShowKey();
  // The administrator mode stops after the person's fields: the password is shown only for
  // combination 131, and templates, card and alcohol check are not loaded.
  if (FFormMode == fmAdmin) {
    if (Key->AccessCombination() == 131) FAccess->edPin->setText(Key->Passw().trimmed().isEmpty() ? QString() : Key->Passw());
    return;
  }
  // Only a TZKKey2 has this setting; for other keys the box is left as it is.
  if (auto *k2 = qobject_cast<TZKKey2 *>(Key)) FAccess->cbAlcoholCheck->setChecked(k2->AlcoholCheck() != 0);
  FEnrol->ShowTemplates();
  // A password of blanks only is shown as an empty field, while any other is shown untrimmed:
  // three spaces give nothing, but " 12" keeps its leading space.
  FAccess->edPin->setText(Key->Passw().trimmed().isEmpty() ? QString() : Key->Passw());
  // Zero stands for no card, so the field is cleared instead of showing 0.
  const qint64 card = KeyNumberOf(Key->CodeCard(), 0);
  if (card != 0) {
    FAccess->edCard->setText(QString::number(card));
    FAccess->edCardHex->setText(OneWireCodeText(card));
  } else {
    FAccess->edCard->clear();
  }
  FEnrol->lbFingerLen->setText(QString::number(Key->Finger().size()));
}

// =================================================================================================
// Identification type and the writes into the key

void TfmUser::IdentTypeChange() {
  // An empty list has the index -1 and no data, which would turn into 0 and overwrite the key's
  // combination. Without a key or device there is nothing to apply either.
  if (!Key || !CurrentDevice || FAccess->cmbIdentType->currentIndex() < 0) return;
  // The choice goes into the key at once, not at saving, and is read back below so that the fields
  // follow what the key holds.
  Key->SetAccessCombination(quint8(FAccess->cmbIdentType->currentData().toInt()));
  const int code = Key->AccessCombination();
  // The tests are independent of each other: one code can stand for several means, and then
  // several fields open together.
  const bool passw = IsTypeOf(code, cIdentPassw), card = IsTypeOf(code, cIdentCard), qr = IsTypeOf(code, cIdentQR);
  const QString e = QStringLiteral("Enabled");
  SetControl(FAccess->edPin, e, passw);
  // Card and QR share the number field, so either of them opens it.
  SetControl(FAccess->edCard, e, qr || card);
  FEnrol->ApplyIdentType(IsTypeOf(code, cIdentFinger), IsTypeOf(code, cIdentFace), IsTypeOf(code, cIdentPalm));
  SetControl(FAccess->btReadCard, e, qr || card);
  // The edCard rule covers these same four proxies, so their own values are written after it. With
  // a card-only type the field is open, yet only miCardScan stays enabled and the three QR items
  // are switched off.
  SetControl(ProxyOf(FAccess->miCardScan), e, card);
  SetControl(ProxyOf(FAccess->miQRScan), e, qr);
  SetControl(ProxyOf(FAccess->miGenQR), e, qr);
  // Showing a code also needs a number in the field to make it from.
  SetControl(ProxyOf(FAccess->miShowQR), e, qr && !FAccess->edCard->text().isEmpty());
  // Asked last, when the enrolment part has already taken over the new type.
  SetControl(FEnrol->btnScan, e, FEnrol->ScanOffered());
}

// =================================================================================================
// Checks

bool TfmUser::RouteKeepsDates() const {
  // A device that is not a TZKDevice, or no device at all, counts as keeping dates, so only a
  // TZKDevice whose route does not carry validity gives false.
  const auto *zk = qobject_cast<const TZKDevice *>(CurrentDevice);
  return !zk || zk->RouteCarries(TZKTransport::crValidity);
}

bool TfmUser::ValidateKey() {
  // Shows the reason, moves the focus to the field at fault if one is given, and always answers
  // false, so a part's check can return its result directly.
  const TKeyRefusal fail = [this](const QString &aText, QWidget *aFocus) {
    Say(this, aText);
    if (aFocus) aFocus->setFocus();
    return false;
  };
  // The checks stop at the first refusal, so the user sees one message at a time. Their order is
  // the order of the messages: ID and filled fields first, then type, dates and card format.
  if (!FPerson->CheckID(fail) || !FPerson->CheckFilled(fail) || !FAccess->CheckTypeChosen(fail) ||
      !FAccess->CheckFilled(fail) || !FPerson->CheckDates(fail, RouteKeepsDates()) || !FAccess->CheckCardFormat(fail))
    return false;
  // Reached only when the simpler checks have passed, so the templates, uniqueness and time
  // windows are looked at last.
  return FEnrol->CheckTemplates(fail) && FAccess->CheckUnique(fail) && FAccess->CheckWindows(fail);
}

// =================================================================================================
// Save, cancel, new key

void TfmUser::SaveClick() {
  // Without a save handler, a key or a device the button does nothing; a failed check has already
  // told the user why, and the window stays open.
  if (!OnSaveData || !Key || !CurrentDevice || !ValidateKey()) return;
  int result = QDialog::Rejected;
  {
    devframe::TWaitCursor wait;
    const QString saving = QStringLiteral("Сохранение данных. Подождите!");
    // The terminal stops what it does (an enrolment) before the key goes to it. Cancelled, the
    // key is not saved and the editor stays open.
    if (!Runner().Run(CurrentDevice, saving, [](TBIODevice &aDevice) { aDevice.Abort(); })) return;
    // The save's exchanges show the runner's overlay (with its Cancel) over the editor: no second
    // overlay of the editor's own under it.
    result = OnSaveData(this) ? QDialog::Accepted : QDialog::Rejected;
  }
  // A save that OnSaveData refuses closes the window too, with Rejected; only a failed check or a
  // cancelled Abort keeps it open. The block above has ended, so the wait cursor's object is gone
  // before the window closes.
  done(result);
}

void TfmUser::CancelClick() {
  devframe::TWaitCursor wait;
  done(QDialog::Rejected);
}

void TfmUser::AddNewKeyClick() {
  // Once confirmed, the window ends with a result of its own, so the caller can tell a new key
  // from a save or a cancel; nothing is saved here.
  if (TqvkDialogs::Message(this, QStringLiteral("Новый ключ"),
                           QStringLiteral("Создать новый ключ, текущие изменения будут утеряны?"),
                           TqvkDialogRequest::mtConfirmation, true))
    done(mrNewKey);
}

void TfmUser::FormCloseQuery() {
  CloseProgress();
  // The device is shared and can outlive this window, so every callback is cleared, or a late
  // reading would call into an editor that is closed. A new reader callback set on the device
  // needs its line here as well.
  if (TBIODevice *d = CurrentDevice) {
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
  // The callbacks go before QDialog::done, because that call hides the window and lets the
  // caller's exec return.
  FormCloseQuery();
  // Without this the next showing would skip loading and still show the previous key.
  FShowing = false;
  QDialog::done(aResult);
}

// =================================================================================================
// The special QR code

void TfmUser::SpecQRCodeClick() {
  // Only a TZKKey2 stores a special QR code; for another key, or none, the click does nothing.
  auto *k2 = qobject_cast<TZKKey2 *>(Key);
  if (!k2) return;
  TfmUserSpecQR window(this, CurrentDevice);
  window.SetQRWindow(QRWindow());
  // The child window works through the editor's own runner, so both put their device exchanges
  // through the same one.
  window.SetRunner(&Runner());
  window.OnScanFinished = [this](const QString &aStatus) {
    // The overlay may be gone already, so it is tested first; if it is there, the bar is filled to
    // its maximum with the final status before it closes.
    if (TBlurProgress *p = FEnrol->Session()->BlurProgress.get()) p->Change(p->ProgressBar()->maximum(), aStatus);
    CloseProgress();
  };
  window.SetData(k2->SpQRCode());
  window.SetDateTimeExpire(k2->ExpDateTimeSpQRCode());
  // The window works on copies set above; they go back into the key only when it is accepted, so a
  // cancel leaves the code and its expiry as they were.
  if (TWindowSeam::Exec(window) == QDialog::Accepted) {
    k2->SetSpQRCode(window.Data());
    // The code is written first because this line reads it back: an emptied code also resets its
    // expiry to 0, so no date remains without a code.
    k2->SetExpDateTimeSpQRCode(k2->SpQRCode().isEmpty() ? 0 : window.DateTimeExpire());
  }
}
