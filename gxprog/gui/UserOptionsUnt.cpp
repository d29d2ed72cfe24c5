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
#include <QTimer>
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
#include "uBusyRunner.h"
#include "qvkDialogs.h"
#include "uDateEdit.h"
#include "uUserAccess.h"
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
  setObjectName(aAction->objectName());
  setFixedSize(0, 0);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  QWidget::setVisible(false);
  setAttribute(Qt::WA_WState_ExplicitShowHide, false);
}

void TActionProxy::setVisible(bool aVisible) {
  if (FAction) FAction->setVisible(aVisible);
  QWidget::setVisible(aVisible);
}

void TActionProxy::changeEvent(QEvent *e) {
  if (e->type() == QEvent::EnabledChange && FAction) FAction->setEnabled(!testAttribute(Qt::WA_ForceDisabled));
  QWidget::changeEvent(e);
}

// =================================================================================================
// Making the window

TfmUser::TfmUser(QWidget *aOwner, bool aGUIControl) : QDialog(aOwner) {
  setObjectName(QStringLiteral("fmUser"));
  setWindowTitle(QStringLiteral("Настройки данных сотрудника"));
  Pause = [](int aMs) {
    QTimer t;
    t.setSingleShot(true);
    QEventLoop loop;
    QObject::connect(&t, &QTimer::timeout, &loop, &QEventLoop::quit);
    t.start(aMs);
    loop.exec();
  };
  FRunner = new TBusyRunner(this);
  // The editor's overlay always showed at once.
  FRunner->OverlayDelayMs = 0;
  BuildWindow();
  if (aGUIControl) RegisterRules();
  ScanPager->setCurrentWidget(tsFinger);
}

TfmUser::~TfmUser() { ReleaseUserQR(this); }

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
  BuildEnrolTools(right);
  BuildTemplatePages(right);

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

  WatchdogTimer = new QTimer(this);
  WatchdogTimer->setObjectName(QStringLiteral("WatchdogTimer"));
  WatchdogTimer->setSingleShot(false);
  tmrRepeatScan = new QTimer(this);
  tmrRepeatScan->setObjectName(QStringLiteral("tmrRepeatScan"));
  tmrRepeatScan->setInterval(500);
  connect(WatchdogTimer, &QTimer::timeout, this, &TfmUser::WatchdogTimerTimer);
  connect(tmrRepeatScan, &QTimer::timeout, this, &TfmUser::tmrRepeatScanTimer);

  NameMenuItems();
  ConnectControls();
}



void TfmUser::BuildEnrolTools(QVBoxLayout *aColumn) {
  using devframe::Named;
  QVBoxLayout *right = aColumn;
  auto *tools = new QHBoxLayout;
  btnScan = Named<QToolButton>(this, "btnScan");
  btnScan->setText(QStringLiteral("   Сканировать"));
  btnScan->setPopupMode(QToolButton::InstantPopup);
  pmScan = new QMenu(btnScan);
  miFingerScan = pmScan->addAction(QStringLiteral("Палец"));
  miFaceScan = pmScan->addAction(QStringLiteral("Лицо"));
  miPalmScan = pmScan->addAction(QStringLiteral("Ладонь"));
  btnScan->setMenu(pmScan);
  btnFotoOperation = Named<QToolButton>(this, "btnFotoOperation");
  btnFotoOperation->setText(QStringLiteral("   Операции с фото"));
  btnFotoOperation->setPopupMode(QToolButton::InstantPopup);
  pmFoto = new QMenu(btnFotoOperation);
  miSetFoto = pmFoto->addAction(QStringLiteral("Создать шаблон из фото"));
  miRegFotoAsTemplate = pmFoto->addAction(QStringLiteral("Использовать фото как шаблон"));
  miReadUserFoto = pmFoto->addAction(QStringLiteral("Считать фото из прибора"));
  btnFotoOperation->setMenu(pmFoto);
  btnSpecQRCode = Named<QPushButton>(this, "btnSpecQRCode");
  btnSpecQRCode->setText(QStringLiteral(" Специальный QR-код"));
  FitMenuButton(btnScan);
  FitMenuButton(btnFotoOperation);
  tools->addWidget(btnScan);
  tools->addWidget(btnFotoOperation);
  tools->addWidget(btnSpecQRCode);
  tools->addStretch(1);
  right->addLayout(tools);
}

void TfmUser::BuildTemplatePages(QVBoxLayout *aColumn) {
  using devframe::Named;
  QVBoxLayout *right = aColumn;
  ScanPager = Named<QTabWidget>(this, "ScanPager");
  pmTemplate = new QMenu(this);
  miSelectAll = pmTemplate->addAction(QStringLiteral("Выделить все"));
  miCopy = pmTemplate->addAction(QStringLiteral("Копировать"));
  miPaste = pmTemplate->addAction(QStringLiteral("Вставить"));
  connect(pmTemplate, &QMenu::aboutToShow, this, &TfmUser::UpdateTemplateMenu);
  connect(miSelectAll, &QAction::triggered, this, &TfmUser::miSelectAllClick);
  connect(miCopy, &QAction::triggered, this, &TfmUser::miCopyClick);
  connect(miPaste, &QAction::triggered, this, &TfmUser::miPasteClick);
  struct TPage {
    const char *Page, *Caption, *Memo, *Label, *Len;
    QWidget **PageVar;
    QPlainTextEdit **MemoVar;
    QLabel **LabelVar, **LenVar;
  };
  const TPage pages[] = {
      {"tsFinger", " Палец ", "memKS", "lbFing", "lbFingerLen", &tsFinger, &memKS, &lbFing, &lbFingerLen},
      {"tsFace", " Лицо ", "memFT", "lbFace", "lbFaceLen", &tsFace, &memFT, &lbFace, &lbFaceLen},
      {"tsPalm", "Ладонь", "memPT", "lbPalm", "lbPalmLen", &tsPalm, &memPT, &lbPalm, &lbPalmLen},
  };
  for (int i = 0; i < 3; ++i) {
    const TPage &p = pages[i];
    auto *page = Named<QWidget>(ScanPager, p.Page);
    auto *pl = new QVBoxLayout(page);
    auto *memo = Named<QPlainTextEdit>(page, p.Memo);
    memo->setReadOnly(true);
    memo->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(memo, &QWidget::customContextMenuRequested, this,
            [this, memo](const QPoint &aAt) { pmTemplate->popup(memo->mapToGlobal(aAt)); });
    connect(memo, &QPlainTextEdit::textChanged, this, [this, i] { TemplateChange(i); });
    pl->addWidget(memo, 1);
    auto *lr = new QHBoxLayout;
    auto *label = Named<QLabel>(page, p.Label);
    label->setText(QStringLiteral("Длина шаблона:"));
    auto *len = Named<QLabel>(page, p.Len);
    len->setText(QStringLiteral("0"));
    lr->addWidget(label);
    lr->addWidget(len);
    lr->addStretch(1);
    pl->addLayout(lr);
    ScanPager->addTab(page, QString::fromUtf8(p.Caption));
    *p.PageVar = page;
    *p.MemoVar = memo;
    *p.LabelVar = label;
    *p.LenVar = len;
  }
  ScanPager->setMinimumSize(360, 260);
  right->addWidget(ScanPager, 1);
}

void TfmUser::NameMenuItems() {
  // Menu items: their object names, and stand-ins the rule engine can reach.
  const std::array<std::pair<QAction *, const char *>, 12> items{{{FAccess->miCardScan, "miCardScan"},
                                                                 {FAccess->miQRScan, "miQRScan"},
                                                                 {FAccess->miGenQR, "miGenQR"},
                                                                 {FAccess->miShowQR, "miShowQR"},
                                                                 {miFingerScan, "miFingerScan"},
                                                                 {miFaceScan, "miFaceScan"},
                                                                 {miPalmScan, "miPalmScan"},
                                                                 {miSetFoto, "miSetFoto"},
                                                                 {miRegFotoAsTemplate, "miRegFotoAsTemplate"},
                                                                 {miReadUserFoto, "miReadUserFoto"},
                                                                 {miSelectAll, "miSelectAll"},
                                                                 {miCopy, "miCopy"}}};
  for (size_t i = 0; i < items.size(); ++i) {
    items[i].first->setObjectName(QString::fromLatin1(items[i].second));
    FProxies[i] = new TActionProxy(items[i].first, this);
    FProxies[i]->setVisible(true);
  }
  miPaste->setObjectName(QStringLiteral("miPaste"));
}

void TfmUser::ConnectControls() {
  // --- the writes into the key
  connect(FAccess->cmbIdentType, &QComboBox::currentIndexChanged, this, &TfmUser::IdentTypeChange);

  // --- commands
  connect(AdvGlowButton1, &QPushButton::clicked, this, &TfmUser::SaveClick);
  connect(AdvGlowButton2, &QPushButton::clicked, this, &TfmUser::CancelClick);
  connect(btAddNewKey, &QPushButton::clicked, this, &TfmUser::AddNewKeyClick);
  connect(btnSpecQRCode, &QPushButton::clicked, this, &TfmUser::SpecQRCodeClick);
  connect(miFingerScan, &QAction::triggered, this, &TfmUser::miFingerScanClick);
  connect(miFaceScan, &QAction::triggered, this, &TfmUser::miFaceScanClick);
  connect(miPalmScan, &QAction::triggered, this, &TfmUser::miPalmScanClick);
  connect(miSetFoto, &QAction::triggered, this, &TfmUser::miSetFotoClick);
  connect(miRegFotoAsTemplate, &QAction::triggered, this, &TfmUser::miRegFotoAsTemplateClick);
  connect(miReadUserFoto, &QAction::triggered, this, &TfmUser::miReadUserFotoClick);
}

QString TfmUser::IDText() const { return FPerson->edID->text(); }

QWidget *TfmUser::ProxyOf(QAction *aAction) const {
  for (TActionProxy *p : FProxies)
    if (p && p->Action() == aAction) return p;
  return nullptr;
}

TBlurProgress *TfmUser::Progress() const { return BlurProgress ? BlurProgress.get() : FRunner->Overlay(); }

QPlainTextEdit *TfmUser::TemplateMemo(int aPage) const {
  switch (aPage) {
  case 0: return memKS;
  case 1: return memFT;
  case 2: return memPT;
  default: return nullptr;
  }
}

// =================================================================================================
// Rules

void TfmUser::RegisterRules() {
  GUI = std::make_unique<TGXGUIControl>(this);
  TGXGUITriggerObject *device = GUI->SetTriggerObject(QStringLiteral("CurrentDevice"), nullptr);
  TGXGUITriggerObject *key = GUI->SetTriggerObject(QStringLiteral("CurrentKey"), nullptr);
  const auto has = [](const QString &aWritten, QObject *aTested, TGXGUINotifyEvent aEvent = {}) {
    return std::make_unique<TGXGUITrigger>(aWritten, 0, aTested, QVariant(0), std::move(aEvent));
  };
  const auto copies = [](QObject *aSource) {
    return std::make_unique<TGXGUITrigger>(QStringLiteral("Enabled"), 0x10, aSource);
  };
  const QString visible = QStringLiteral("Visible"), enabled = QStringLiteral("Enabled");
  for (int n = 1; n <= 4; ++n) GUI->SetTrigger(QStringLiteral("Sh%1").arg(n), {FAccess->pnlSh[n - 1]}, has(visible, key));
  GUI->SetTrigger(enabled, {FAccess->lbPassw}, copies(FAccess->edPin));
  GUI->SetTrigger(enabled, {FAccess->lbCard, FAccess->lbHex, FAccess->edCardHex, ProxyOf(FAccess->miCardScan), ProxyOf(FAccess->miQRScan), ProxyOf(FAccess->miShowQR), ProxyOf(FAccess->miGenQR)},
                  copies(FAccess->edCard));
  GUI->SetTrigger(enabled, {lbFing, lbFingerLen, ProxyOf(miFingerScan)}, copies(memKS));
  GUI->SetTrigger(enabled, {lbFace, lbFaceLen, ProxyOf(miFaceScan), ProxyOf(miSetFoto)}, copies(memFT));
  GUI->SetTrigger(enabled, {lbPalm, lbPalmLen, ProxyOf(miPalmScan)}, copies(memPT));
  GUI->SetTrigger(QStringLiteral("Enabled"), {FPerson->chbUserActiv}, has(enabled, key));
  const auto dateDefault = [this](QObject *aPicker) { FPerson->SetDefaultDate(qobject_cast<QDateEdit *>(aPicker)); };
  GUI->SetTrigger(QStringLiteral("Start"), {FPerson->edStart}, has(enabled, key, dateDefault));
  GUI->SetTrigger(QStringLiteral("Finish"), {FPerson->edExpire}, has(enabled, key, dateDefault));
  GUI->SetTrigger(QStringLiteral("OnFingerReaded"), {ProxyOf(miFingerScan)}, has(visible, device));
  GUI->SetTrigger(QStringLiteral("OnFaceReaded"), {ProxyOf(miFaceScan)}, has(visible, device));
  GUI->SetTrigger(QStringLiteral("OnFaceFotoReaded"), {btnFotoOperation}, has(visible, device));
  GUI->SetTrigger(QStringLiteral("OnPalmReaded"), {ProxyOf(miPalmScan)}, has(visible, device));
  GUI->SetTrigger(QStringLiteral("OnCardReaded"), {ProxyOf(FAccess->miCardScan)}, has(visible, device));
  GUI->SetTrigger(QStringLiteral("OnQRReaded"), {ProxyOf(FAccess->miQRScan), ProxyOf(FAccess->miShowQR), ProxyOf(FAccess->miGenQR)}, has(visible, device));
  GUI->SetTrigger(QStringLiteral("IdentType"), {FAccess->cmbIdentType}, has(enabled, device));
  GUI->SetTrigger(QStringLiteral("SpecialQRСode"), {btnSpecQRCode}, has(visible, device));
  // A device without the property leaves the panel as it is (hidden).
  GUI->SetTrigger(QStringLiteral("AlcoholCheck"), {FAccess->pnlAlcoholCheck},
                  std::make_unique<TGXGUITrigger>(visible, 4, device, QVariant(true)));
  const QString tabVisible = QStringLiteral("TabVisible");
  GUI->SetTrigger(QStringLiteral("OnFingerReaded"), {tsFinger}, has(tabVisible, device));
  GUI->SetTrigger(QStringLiteral("OnFaceReaded"), {tsFace}, has(tabVisible, device));
  GUI->SetTrigger(QStringLiteral("OnPalmReaded"), {tsPalm}, has(tabVisible, device));
  // Choosing a time group takes the window lists out of use.
  GUI->SetTrigger(QStringLiteral("Tag"), {FAccess->cmbSH[0], FAccess->cmbSH[1], FAccess->cmbSH[2], FAccess->cmbSH[3]},
                  std::make_unique<TGXGUITrigger>(enabled, 8, FAccess->acbGroupNum));
}

void TfmUser::SetControl(QObject *aControl, const QString &aProp, const QVariant &aValue) {
  if (!aControl) return;
  if (GUI)
    GUI->Change(aControl, aProp, aValue);
  else
    GUIProps::Set(aControl, aProp, aValue);
}

bool TfmUser::EnabledOf(QAction *aAction) const { return aAction->isEnabled(); }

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
  if (FShowing) return;
  FShowing = true;
  setResult(0);
  FAccess->lbHoldCard->hide();
  if (CurrentDevice && Key) {
    devframe::TWaitCursor wait;
    if (GUI) {
      GUI->ChangeTriggerObject(QStringLiteral("CurrentDevice"), CurrentDevice);
      GUI->ChangeTriggerObject(QStringLiteral("CurrentKey"), Key);
    }
    const auto firstVisibleTab = [this](std::initializer_list<QWidget *> aOrder) {
      for (QWidget *p : aOrder)
        if (ScanPager->isTabVisible(ScanPager->indexOf(p))) {
          ScanPager->setCurrentWidget(p);
          return;
        }
    };
    if (!ScanPager->isTabVisible(ScanPager->currentIndex())) firstVisibleTab({tsFinger, tsFace, tsPalm});
    if (FAccess->cmbIdentType->isEnabled()) FAccess->FillIdentTypes();
    if (FAccess->cmbIdentType->isEnabled()) IdentTypeChange();
    FAccess->FillShedules();
    ShowKey();
    if (!memKS->toPlainText().isEmpty())
      ScanPager->setCurrentWidget(tsFinger);
    else if (!memFT->toPlainText().isEmpty())
      ScanPager->setCurrentWidget(tsFace);
    else if (!memPT->toPlainText().isEmpty())
      ScanPager->setCurrentWidget(tsPalm);
    if (!ScanPager->isTabVisible(ScanPager->currentIndex())) firstVisibleTab({tsPalm, tsFace, tsFinger});
    const int code = Key->AccessCombination();
    if (IsTypeOf(code, cIdentPalm))
      ScanPager->setCurrentWidget(tsPalm);
    else if (IsTypeOf(code, cIdentFace))
      ScanPager->setCurrentWidget(tsFace);
    else if (IsTypeOf(code, cIdentFinger))
      ScanPager->setCurrentWidget(tsFinger);
    FAccess->SetCardCaptions();
  }
  btAddNewKey->setVisible(FFormMode == fmEdit);
}



void TfmUser::ShowKey() {
  FPerson->ShowKey();
  if (FFormMode == fmAdmin) {
    if (Key->AccessCombination() == 131) FAccess->edPin->setText(Key->Passw().trimmed().isEmpty() ? QString() : Key->Passw());
    return;
  }
  if (auto *k2 = qobject_cast<TZKKey2 *>(Key)) FAccess->cbAlcoholCheck->setChecked(k2->AlcoholCheck() != 0);

  const TAccessCombination bio = Key->Biometric();
  const auto load = [this](int aPage, bool aUsed, QString aTemplate, int (TBIODevice::*aRead)(int, QString &)) {
    if (aUsed && aTemplate.isEmpty() && FFormMode == fmEdit) (CurrentDevice->*aRead)(Key->ID(), aTemplate);
    if (aPage == 1)
      SetFaceText(aTemplate);
    else
      TemplateMemo(aPage)->setPlainText(aTemplate);
  };
  load(0, bio.acFinger, Key->Finger(), &TBIODevice::GetUserFinger);
  load(1, bio.acFace, Key->Face(), &TBIODevice::GetUserFace);
  load(2, bio.acPalm, Key->Palm(), &TBIODevice::GetUserPalm);

  FAccess->edPin->setText(Key->Passw().trimmed().isEmpty() ? QString() : Key->Passw());
  const qint64 card = KeyNumberOf(Key->CodeCard(), 0);
  if (card != 0) {
    FAccess->edCard->setText(QString::number(card));
    FAccess->edCardHex->setText(OneWireCodeText(card));
  } else {
    FAccess->edCard->clear();
  }
  lbFingerLen->setText(QString::number(Key->Finger().size()));
}

// =================================================================================================
// Identification type and the writes into the key

void TfmUser::IdentTypeChange() {
  if (!Key || !CurrentDevice || FAccess->cmbIdentType->currentIndex() < 0) return;
  Key->SetAccessCombination(quint8(FAccess->cmbIdentType->currentData().toInt()));
  const int code = Key->AccessCombination();
  const bool passw = IsTypeOf(code, cIdentPassw), card = IsTypeOf(code, cIdentCard), qr = IsTypeOf(code, cIdentQR),
             finger = IsTypeOf(code, cIdentFinger), face = IsTypeOf(code, cIdentFace), palm = IsTypeOf(code, cIdentPalm);
  const QString e = QStringLiteral("Enabled");
  SetControl(FAccess->edPin, e, passw);
  SetControl(FAccess->edCard, e, qr || card);
  SetControl(memKS, e, finger);
  SetControl(ProxyOf(miFingerScan), e, finger);
  SetControl(memFT, e, face);
  SetControl(btnFotoOperation, e, face);
  SetControl(ProxyOf(miReadUserFoto), e, face && !memFT->toPlainText().isEmpty());
  SetControl(ProxyOf(miRegFotoAsTemplate), e, face);
  SetControl(memPT, e, palm);
  SetControl(ProxyOf(miPalmScan), e, palm);
  SetControl(FAccess->btReadCard, e, qr || card);
  SetControl(ProxyOf(FAccess->miCardScan), e, card);
  SetControl(ProxyOf(FAccess->miQRScan), e, qr);
  SetControl(ProxyOf(FAccess->miGenQR), e, qr);
  SetControl(ProxyOf(FAccess->miShowQR), e, qr && !FAccess->edCard->text().isEmpty());
  SetControl(btnScan, e, EnabledOf(miPalmScan) || EnabledOf(miFaceScan) || EnabledOf(miFingerScan));
}

void TfmUser::TemplateChange(int aPage) {
  QPlainTextEdit *memo = TemplateMemo(aPage);
  const QString text = memo->toPlainText();
  if (Key) {
    if (aPage == 0) Key->SetFinger(text);
    if (aPage == 1) Key->SetFace(text);
    if (aPage == 2) Key->SetPalm(text);
  }
  QLabel *len[] = {lbFingerLen, lbFaceLen, lbPalmLen};
  len[aPage]->setText(QString::number(text.size()));
  if (aPage == 1 && Key)
    SetControl(ProxyOf(miReadUserFoto), QStringLiteral("Enabled"),
               IsTypeOf(Key->AccessCombination(), cIdentFace) && !text.isEmpty());
}




// =================================================================================================
// Checks




bool TfmUser::RouteKeepsDates() const {
  const auto *zk = qobject_cast<const TZKDevice *>(CurrentDevice);
  return !zk || zk->RouteCarries(TZKTransport::crValidity);
}

bool TfmUser::ValidateKey() {
  const TKeyRefusal fail = [this](const QString &aText, QWidget *aFocus) {
    Say(this, aText);
    if (aFocus) aFocus->setFocus();
    return false;
  };
  if (!FPerson->CheckID(fail) || !FPerson->CheckFilled(fail) || !FAccess->CheckTypeChosen(fail) ||
      !FAccess->CheckFilled(fail) || !FPerson->CheckDates(fail, RouteKeepsDates()) || !FAccess->CheckCardFormat(fail))
    return false;
  const int code = Key->AccessCombination();
  if (IsTypeOf(code, cIdentFinger) && Key->Finger().isEmpty()) return fail(QStringLiteral("Отсутствует шаблон отпечатка пальца!"), nullptr);
  if (IsTypeOf(code, cIdentFace) && Key->Face().isEmpty()) return fail(QStringLiteral("Отсутствует шаблон лица!"), nullptr);
  if (IsTypeOf(code, cIdentPalm) && Key->Palm().isEmpty()) return fail(QStringLiteral("Отсутствует шаблон ладони!"), nullptr);
  return FAccess->CheckUnique(fail) && FAccess->CheckWindows(fail);
}

// =================================================================================================
// Save, cancel, new key

TBlurProgress *TfmUser::NewProgress(bool aCancel, int aMax, const QString &aText, bool aMarquee) {
  BlurProgress.reset();
  BlurProgress = std::make_unique<TBlurProgress>(this);
  BlurProgress->SetAnimationSpeed(0);
  BlurProgress->SetBlurRadius(3.0);
  BlurProgress->CancelButton()->setVisible(aCancel);
  if (aCancel) connect(BlurProgress->CancelButton(), &QPushButton::clicked, this, [this] { FingReadCancel(this); });
  BlurProgress->ProgressBar()->setRange(0, aMarquee ? 0 : std::max(1, aMax));
  BlurProgress->Show(this, 0, aText);
  return BlurProgress.get();
}

void TfmUser::SaveClick() {
  if (!OnSaveData || !Key || !CurrentDevice || !ValidateKey()) return;
  int result = QDialog::Rejected;
  {
    devframe::TWaitCursor wait;
    NewProgress(false, 1, QStringLiteral("Сохранение данных. Подождите!"), true);
    CurrentDevice->Abort();
    result = OnSaveData(this) ? QDialog::Accepted : QDialog::Rejected;
    if (BlurProgress) BlurProgress->Hide();
    BlurProgress.reset();
  }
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

void TfmUser::closeEvent(QCloseEvent *e) { QDialog::closeEvent(e); }

void TfmUser::done(int aResult) {
  FormCloseQuery();
  FShowing = false;
  QDialog::done(aResult);
}

void TfmUser::CancelOperation(bool Async) {
  if (!CurrentDevice) return;
  if (!Async) {
    CurrentDevice->Abort();
    return;
  }
  // The clone is made and used on the worker: the bound device stays free for the window.
  TBIODevice *d = CurrentDevice;
  devframe::RunOnWorker([d] {
    std::unique_ptr<TBIODevice> clone = d->Clone(d);
    if (!clone) return;
    clone->Abort();
    clone->Disconnect();
  });
}

// =================================================================================================
// QR numbers and the special QR code



void TfmUser::SpecQRCodeClick() {
  auto *k2 = qobject_cast<TZKKey2 *>(Key);
  if (!k2) return;
  TfmUserSpecQR window(this, CurrentDevice);
  window.OnScanFinished = [this](const QString &aStatus) {
    if (BlurProgress) BlurProgress->Change(BlurProgress->ProgressBar()->maximum(), aStatus);
    CloseProgress();
  };
  window.SetData(k2->SpQRCode());
  window.SetDateTimeExpire(k2->ExpDateTimeSpQRCode());
  if (TWindowSeam::Exec(window) == QDialog::Accepted) {
    k2->SetSpQRCode(window.Data());
    k2->SetExpDateTimeSpQRCode(k2->SpQRCode().isEmpty() ? 0 : window.DateTimeExpire());
  }
}
