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
#include "qvkDialogs.h"
#include "uDateEdit.h"
#include "uUserPerson.h"
#include "uUserQR.h"
#include "uUserSpecQR.h"
#include "uWindowSeam.h"

namespace {

const QString cDenyMask = QString(56, QLatin1Char('0'));
// The first window row's item of a user that keeps its group's windows on the terminal.
constexpr int cGroupWindows = -2;

// Identification type bits of the group mask.
constexpr int cPassw = 1, cCard = 2, cFinger = 4, cFace = 8, cPalm = 16, cQR = 32;

// The key's number in an edit: the integer of the text, aDefault when it is none.
qint64 NumberOf(const QString &aText, qint64 aDefault) {
  bool ok = false;
  const qint64 v = aText.trimmed().toLongLong(&ok);
  return ok ? v : aDefault;
}

// A drop-down button wide enough that its arrow, drawn in the corner, keeps clear of the text.
void FitMenuButton(QToolButton *aButton) {
  aButton->setMinimumWidth(0);
  aButton->setMinimumWidth(aButton->sizeHint().width() + (aButton->menu() ? 18 : 0));
}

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

  BuildAccess(left);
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

void TfmUser::BuildAccess(QVBoxLayout *aColumn) {
  using devframe::Named;
  QVBoxLayout *left = aColumn;
  auto *access = new QGroupBox(QStringLiteral("  Доступ  "), this);
  auto *al = new QGridLayout(access);
  int r = 0;
  al->addWidget(new QLabel(QStringLiteral("Тип идентификации:"), access), r, 0);
  cmbIdentType = Named<QComboBox>(access, "cmbIdentType");
  cmbIdentType->setMinimumWidth(220);
  al->addWidget(cmbIdentType, r++, 1, 1, 2);
  BuildWindowRows(access, al, r);
  pnlTimeGroup = new QWidget(access);
  pnlTimeGroup->setObjectName(QStringLiteral("pnlTimeGroup"));
  auto *tgl = new QHBoxLayout(pnlTimeGroup);
  tgl->setContentsMargins(0, 0, 0, 0);
  tgl->addWidget(new QLabel(QStringLiteral("Временная группа:"), pnlTimeGroup));
  acbGroupNum = Named<QComboBox>(pnlTimeGroup, "acbGroupNum");
  acbGroupNum->setPlaceholderText(QStringLiteral("Нет"));
  for (int i = 1; i <= 16; ++i) acbGroupNum->addItem(QString::number(i));
  acbGroupNum->setItemData(0, QColor(Qt::green), Qt::BackgroundRole);
  acbGroupNum->setCurrentIndex(-1);
  tgl->addWidget(acbGroupNum, 1);
  pnlTimeGroup->hide();
  connect(acbGroupNum, &QComboBox::currentIndexChanged, this,
          [this](int aIndex) { SetControl(acbGroupNum, QStringLiteral("Tag"), aIndex + 1); });
  al->addWidget(pnlTimeGroup, r++, 0, 1, 3);

  lbPassw = Named<QLabel>(access, "lbPassw");
  lbPassw->setText(QStringLiteral("Пароль:"));
  edPin = Named<QLineEdit>(access, "edPin");
  edPin->setMaxLength(5);
  edPin->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\d*")), edPin));
  al->addWidget(lbPassw, r, 0);
  al->addWidget(edPin, r++, 1, 1, 2);
  lbCard = Named<QLabel>(access, "lbCard");
  lbCard->setText(QStringLiteral("Код карты (QR)"));
  edCard = Named<QLineEdit>(access, "edCard");
  edCard->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\d*")), edCard));
  btReadCard = Named<QToolButton>(access, "btReadCard");
  btReadCard->setText(QStringLiteral("Считать карту/QR"));
  btReadCard->setPopupMode(QToolButton::InstantPopup);
  btReadCard->setToolButtonStyle(Qt::ToolButtonTextOnly);
  pmCard = new QMenu(btReadCard);
  miCardScan = pmCard->addAction(QStringLiteral("Считать карту"));
  miQRScan = pmCard->addAction(QStringLiteral("Считать QR-код"));
  miGenQR = pmCard->addAction(QStringLiteral("Создать QR-код"));
  miShowQR = pmCard->addAction(QStringLiteral("Показать QR-код"));
  btReadCard->setMenu(pmCard);
  FitMenuButton(btReadCard);
  al->addWidget(lbCard, r, 0);
  al->addWidget(edCard, r, 1);
  al->addWidget(btReadCard, r++, 2);
  lbHex = Named<QLabel>(access, "lbHex");
  lbHex->setText(QStringLiteral("HEX -код"));
  edCardHex = Named<QLineEdit>(access, "edCardHex");
  edCardHex->setReadOnly(true);
  al->addWidget(lbHex, r, 0);
  al->addWidget(edCardHex, r++, 1, 1, 2);
  lbHoldCard = Named<QLabel>(access, "lbHoldCard");
  lbHoldCard->setStyleSheet(QStringLiteral("color: green; font-weight: bold;"));
  lbHoldCard->setText(QStringLiteral("поднесите карту"));
  lbHoldCard->hide();
  al->addWidget(lbHoldCard, r++, 1, 1, 2);
  al->setColumnStretch(1, 1);
  left->addWidget(access);

  pnlAlcoholCheck = new QWidget(this);
  pnlAlcoholCheck->setObjectName(QStringLiteral("pnlAlcoholCheck"));
  auto *acl = new QHBoxLayout(pnlAlcoholCheck);
  acl->setContentsMargins(0, 0, 0, 0);
  cbAlcoholCheck = Named<QCheckBox>(pnlAlcoholCheck, "cbAlcoholCheck");
  cbAlcoholCheck->setText(QStringLiteral("Проверять содержание алкоголя"));
  acl->addWidget(cbAlcoholCheck);
  pnlAlcoholCheck->hide();
  left->addWidget(pnlAlcoholCheck);
}

// Window rows 1..4: a list of the terminal's windows each, rows 2..4 with a button that clears it.
void TfmUser::BuildWindowRows(QWidget *aBox, QGridLayout *aGrid, int &vRow) {
  QWidget *access = aBox;
  QGridLayout *al = aGrid;
  int &r = vRow;
  for (int n = 1; n <= 4; ++n) {
    auto *row = new QWidget(access);
    row->setObjectName(QStringLiteral("pnlSh%1").arg(n));
    auto *rl = new QHBoxLayout(row);
    rl->setContentsMargins(0, 0, 0, 0);
    auto *caption = new QLabel(QStringLiteral("Окно %1").arg(n), row);
    caption->setMinimumWidth(60);
    rl->addWidget(caption);
    auto *list = new QComboBox(row);
    list->setObjectName(QStringLiteral("cmbSH%1").arg(n));
    rl->addWidget(list, 1);
    if (n > 1) {
      auto *clear = new QPushButton(QStringLiteral("✕"), row);
      clear->setObjectName(QStringLiteral("btnClearSH%1").arg(n));
      clear->setToolTip(QStringLiteral("Удалить привязку к окну"));
      clear->setFixedWidth(28);
      rl->addWidget(clear);
      btnClearSH[n - 1] = clear;
      connect(clear, &QPushButton::clicked, this, [this, n] { ClearShedClick(n); });
    } else {
      rl->addSpacing(28 + rl->spacing());
    }
    pnlSh[n - 1] = row;
    cmbSH[n - 1] = list;
    // Row 4 writes on a click only, as the window has it.
    if (n < 4)
      connect(list, &QComboBox::currentIndexChanged, this, [this, n] { ShedChange(n); });
    else
      connect(list, &QComboBox::activated, this, [this, n] { ShedChange(n); });
    al->addWidget(row, r++, 0, 1, 3);
  }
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
  const std::array<std::pair<QAction *, const char *>, 12> items{{{miCardScan, "miCardScan"},
                                                                 {miQRScan, "miQRScan"},
                                                                 {miGenQR, "miGenQR"},
                                                                 {miShowQR, "miShowQR"},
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
  connect(edPin, &QLineEdit::textChanged, this, [this](const QString &aText) {
    if (Key) Key->SetPassw(aText);
  });
  connect(edCard, &QLineEdit::textChanged, this, &TfmUser::CardChange);
  connect(cbAlcoholCheck, &QCheckBox::clicked, this, [this](bool aChecked) {
    if (auto *k2 = qobject_cast<TZKKey2 *>(Key)) k2->SetAlcoholCheck(aChecked ? 1 : 0);
  });
  connect(cmbIdentType, &QComboBox::currentIndexChanged, this, &TfmUser::IdentTypeChange);

  // --- commands
  connect(AdvGlowButton1, &QPushButton::clicked, this, &TfmUser::SaveClick);
  connect(AdvGlowButton2, &QPushButton::clicked, this, &TfmUser::CancelClick);
  connect(btAddNewKey, &QPushButton::clicked, this, &TfmUser::AddNewKeyClick);
  connect(btnSpecQRCode, &QPushButton::clicked, this, &TfmUser::SpecQRCodeClick);
  connect(miGenQR, &QAction::triggered, this, &TfmUser::GenerateQRClick);
  connect(miShowQR, &QAction::triggered, this, &TfmUser::ShowQRClick);
  connect(miCardScan, &QAction::triggered, this, &TfmUser::miCardScanClick);
  connect(miQRScan, &QAction::triggered, this, &TfmUser::miQRScanClick);
  connect(miFingerScan, &QAction::triggered, this, &TfmUser::miFingerScanClick);
  connect(miFaceScan, &QAction::triggered, this, &TfmUser::miFaceScanClick);
  connect(miPalmScan, &QAction::triggered, this, &TfmUser::miPalmScanClick);
  connect(miSetFoto, &QAction::triggered, this, &TfmUser::miSetFotoClick);
  connect(miRegFotoAsTemplate, &QAction::triggered, this, &TfmUser::miRegFotoAsTemplateClick);
  connect(miReadUserFoto, &QAction::triggered, this, &TfmUser::miReadUserFotoClick);
  connect(btReadCard, &QToolButton::clicked, this, [this] {
    // Only a card reader without QR gets a plain button that reads a card.
    if (!btReadCard->menu()) miCardScanClick();
  });
}

QWidget *TfmUser::ProxyOf(QAction *aAction) const {
  for (TActionProxy *p : FProxies)
    if (p && p->Action() == aAction) return p;
  return nullptr;
}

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
  for (int n = 1; n <= 4; ++n) GUI->SetTrigger(QStringLiteral("Sh%1").arg(n), {pnlSh[n - 1]}, has(visible, key));
  GUI->SetTrigger(enabled, {lbPassw}, copies(edPin));
  GUI->SetTrigger(enabled, {lbCard, lbHex, edCardHex, ProxyOf(miCardScan), ProxyOf(miQRScan), ProxyOf(miShowQR), ProxyOf(miGenQR)},
                  copies(edCard));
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
  GUI->SetTrigger(QStringLiteral("OnCardReaded"), {ProxyOf(miCardScan)}, has(visible, device));
  GUI->SetTrigger(QStringLiteral("OnQRReaded"), {ProxyOf(miQRScan), ProxyOf(miShowQR), ProxyOf(miGenQR)}, has(visible, device));
  GUI->SetTrigger(QStringLiteral("IdentType"), {cmbIdentType}, has(enabled, device));
  GUI->SetTrigger(QStringLiteral("SpecialQRСode"), {btnSpecQRCode}, has(visible, device));
  // A device without the property leaves the panel as it is (hidden).
  GUI->SetTrigger(QStringLiteral("AlcoholCheck"), {pnlAlcoholCheck},
                  std::make_unique<TGXGUITrigger>(visible, 4, device, QVariant(true)));
  const QString tabVisible = QStringLiteral("TabVisible");
  GUI->SetTrigger(QStringLiteral("OnFingerReaded"), {tsFinger}, has(tabVisible, device));
  GUI->SetTrigger(QStringLiteral("OnFaceReaded"), {tsFace}, has(tabVisible, device));
  GUI->SetTrigger(QStringLiteral("OnPalmReaded"), {tsPalm}, has(tabVisible, device));
  // Choosing a time group takes the window lists out of use.
  GUI->SetTrigger(QStringLiteral("Tag"), {cmbSH[0], cmbSH[1], cmbSH[2], cmbSH[3]},
                  std::make_unique<TGXGUITrigger>(enabled, 8, acbGroupNum));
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
int TfmUser::MaxPasswordLength() const { return edPin->maxLength(); }
void TfmUser::SetMaxPasswordLength(int Value) {
  if (Value > 0) edPin->setMaxLength(Value);
}

bool TfmUser::IsTypeOf(int aCode, int aBits) const {
  if (!CurrentDevice || aCode < 0 || aCode > 255) return false;
  for (int bit = 1; bit <= 32; bit <<= 1)
    if ((aBits & bit) && CurrentDevice->IdentType()->toSetOf(quint8(bit)).test(size_t(aCode))) return true;
  return false;
}

// =================================================================================================
// Showing the window and loading the key

void TfmUser::showEvent(QShowEvent *e) {
  QDialog::showEvent(e);
  if (FShowing) return;
  FShowing = true;
  setResult(0);
  lbHoldCard->hide();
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
    if (cmbIdentType->isEnabled()) {
      const QSignalBlocker block(cmbIdentType);
      cmbIdentType->clear();
      for (const auto &item : CurrentDevice->IdentType()->Items()) {
        if (!item.second->inList) continue;
        cmbIdentType->addItem(item.second->Description, int(item.first));
      }
      cmbIdentType->model()->sort(0);
      cmbIdentType->setCurrentIndex(cmbIdentType->findData(int(Key->AccessCombination())));
    }
    if (cmbIdentType->isEnabled()) IdentTypeChange();
    FillShedules();
    ShowKey();
    if (!memKS->toPlainText().isEmpty())
      ScanPager->setCurrentWidget(tsFinger);
    else if (!memFT->toPlainText().isEmpty())
      ScanPager->setCurrentWidget(tsFace);
    else if (!memPT->toPlainText().isEmpty())
      ScanPager->setCurrentWidget(tsPalm);
    if (!ScanPager->isTabVisible(ScanPager->currentIndex())) firstVisibleTab({tsPalm, tsFace, tsFinger});
    const int code = Key->AccessCombination();
    if (IsTypeOf(code, cPalm))
      ScanPager->setCurrentWidget(tsPalm);
    else if (IsTypeOf(code, cFace))
      ScanPager->setCurrentWidget(tsFace);
    else if (IsTypeOf(code, cFinger))
      ScanPager->setCurrentWidget(tsFinger);
    SetCardCaptions();
  }
  btAddNewKey->setVisible(FFormMode == fmEdit);
}

void TfmUser::SetCardCaptions() {
  const bool card = miCardScan->isVisible(), qr = miQRScan->isVisible();
  btReadCard->setMenu(pmCard);
  btReadCard->setPopupMode(QToolButton::InstantPopup);
  if (card && qr) {
    btReadCard->setText(QStringLiteral("Считать карту/QR"));
    lbCard->setText(QStringLiteral("Код карты (QR)"));
  } else if (card) {
    btReadCard->setText(QStringLiteral("Считать карту"));
    lbCard->setText(QStringLiteral("Код карты"));
    // A plain button: a click reads a card.
    btReadCard->setMenu(nullptr);
  } else if (qr) {
    btReadCard->setText(QStringLiteral("Считать QR-код"));
    lbCard->setText(QStringLiteral("QR код"));
  }
  FitMenuButton(btReadCard);
}

void TfmUser::FillShedules() {
  TBIOShedules *table = CurrentDevice->SheduleCash();
  for (int n = 1; n <= 4; ++n) {
    if (pnlSh[n - 1]->isHidden()) continue;
    QComboBox *list = cmbSH[n - 1];
    const QSignalBlocker block(list);
    list->clear();
    TSheduleItemList items;
    table->LoadShedulesToList(&items, false, true);
    for (const TSheduleItem &it : items) {
      if (n == 1 && it.Index < 0) continue;
      list->addItem(it.Text, it.Index);
    }
    const QString mask = GUIProps::Get(Key, QStringLiteral("Sh%1").arg(n)).toString();
    // A user read with no windows of its own keeps its group's until another window is chosen.
    if (n == 1 && mask == GroupWeekMask()) {
      list->insertItem(0, QStringLiteral("Окна группы в приборе"), cGroupWindows);
      list->setCurrentIndex(0);
    } else if (mask.isEmpty())
      list->setCurrentIndex(0);
    else
      list->setCurrentIndex(list->findData(table->GetSheduleIndex(mask)));
  }
}

void TfmUser::ShowKey() {
  FPerson->ShowKey();
  if (FFormMode == fmAdmin) {
    if (Key->AccessCombination() == 131) edPin->setText(Key->Passw().trimmed().isEmpty() ? QString() : Key->Passw());
    return;
  }
  if (auto *k2 = qobject_cast<TZKKey2 *>(Key)) cbAlcoholCheck->setChecked(k2->AlcoholCheck() != 0);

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

  edPin->setText(Key->Passw().trimmed().isEmpty() ? QString() : Key->Passw());
  const qint64 card = NumberOf(Key->CodeCard(), 0);
  if (card != 0) {
    edCard->setText(QString::number(card));
    edCardHex->setText(OneWireCodeText(card));
  } else {
    edCard->clear();
  }
  lbFingerLen->setText(QString::number(Key->Finger().size()));
}

// =================================================================================================
// Identification type and the writes into the key

void TfmUser::IdentTypeChange() {
  if (!Key || !CurrentDevice || cmbIdentType->currentIndex() < 0) return;
  Key->SetAccessCombination(quint8(cmbIdentType->currentData().toInt()));
  const int code = Key->AccessCombination();
  const bool passw = IsTypeOf(code, cPassw), card = IsTypeOf(code, cCard), qr = IsTypeOf(code, cQR),
             finger = IsTypeOf(code, cFinger), face = IsTypeOf(code, cFace), palm = IsTypeOf(code, cPalm);
  const QString e = QStringLiteral("Enabled");
  SetControl(edPin, e, passw);
  SetControl(edCard, e, qr || card);
  SetControl(memKS, e, finger);
  SetControl(ProxyOf(miFingerScan), e, finger);
  SetControl(memFT, e, face);
  SetControl(btnFotoOperation, e, face);
  SetControl(ProxyOf(miReadUserFoto), e, face && !memFT->toPlainText().isEmpty());
  SetControl(ProxyOf(miRegFotoAsTemplate), e, face);
  SetControl(memPT, e, palm);
  SetControl(ProxyOf(miPalmScan), e, palm);
  SetControl(btReadCard, e, qr || card);
  SetControl(ProxyOf(miCardScan), e, card);
  SetControl(ProxyOf(miQRScan), e, qr);
  SetControl(ProxyOf(miGenQR), e, qr);
  SetControl(ProxyOf(miShowQR), e, qr && !edCard->text().isEmpty());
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
               IsTypeOf(Key->AccessCombination(), cFace) && !text.isEmpty());
}

void TfmUser::CardChange() {
  const QString text = edCard->text();
  edCardHex->setText(text.isEmpty() ? QString() : OneWireCodeText(NumberOf(text, 0)));
  const int code = Key ? Key->AccessCombination() : 0;
  SetControl(ProxyOf(miShowQR), QStringLiteral("Enabled"), IsTypeOf(code, cQR) && !text.isEmpty());
  const bool unique = IsTypeOf(code, cQR)     ? CheckQRUnique(text, FPerson->edID->text(), false)
                      : IsTypeOf(code, cCard) ? CheckCardUnique(text, FPerson->edID->text(), false)
                                              : true;
  if (!unique) {
    // The undone text comes back through here, so the key and the hex code follow it.
    if (edCard->isUndoAvailable()) edCard->undo();
    return;
  }
  if (Key) Key->SetCodeCard(text);
}

void TfmUser::ShedChange(int n) {
  if (!Key || !CurrentDevice) return;
  QComboBox *list = cmbSH[n - 1];
  const int index = list->currentIndex() < 0 ? -1 : list->currentData().toInt();
  QString mask = index == cGroupWindows ? GroupWeekMask() : cDenyMask;
  if (index >= 0) {
    QString sh, alias;
    if (CurrentDevice->SheduleCash()->LoadShedule(index, sh, alias)) mask = TBIOShedules::MaskOf(sh);
  }
  GUIProps::Set(Key, QStringLiteral("Sh%1").arg(n), mask);
}

void TfmUser::ClearShedClick(int n) {
  cmbSH[n - 1]->setCurrentIndex(0);
  ShedChange(n);
}

// =================================================================================================
// Checks

bool TfmUser::CheckQRUnique(const QString &aText, const QString &aIDText, bool aSilent) {
  if (aText.isEmpty() || !CurrentDevice) return true;
  const int own = int(NumberOf(aIDText, -1));
  TBIOKeyList *cache = CurrentDevice->KeysCash();
  for (int code = 158; code <= 162; ++code) {
    const int id = cache->LookupKey(QStringLiteral("card;ac"), QVariantList{aText, code});
    if (id >= 0 && id != own) {
      if (!aSilent) Say(this, QStringLiteral("QR-код с номером ") + aText + QStringLiteral(" уже зарегистрирован!"));
      return false;
    }
  }
  return true;
}

bool TfmUser::CheckCardUnique(const QString &aText, const QString &aIDText, bool aSilent) {
  if (aText.isEmpty() || !CurrentDevice) return true;
  const int own = int(NumberOf(aIDText, -1));
  TBIOKeyList *cache = CurrentDevice->KeysCash();
  std::vector<int> codes{132};
  if (Key && Key->AccessCombination() == 132) codes.insert(codes.end(), {138, 139, 146, 154});
  for (int code : codes) {
    const int id = cache->LookupKey(QStringLiteral("card;ac"), QVariantList{aText, code});
    if (id >= 0 && id != own) {
      if (!aSilent) Say(this, QStringLiteral("Карта с номером ") + aText + QStringLiteral(" уже зарегистрирована!"));
      return false;
    }
  }
  return true;
}

quint8 TfmUser::ApplyShedules() {
  std::vector<quint8> windows;
  for (int n = 1; n <= 4; ++n) {
    if (pnlSh[n - 1]->isHidden()) continue;
    QComboBox *list = cmbSH[n - 1];
    if (list->currentIndex() < 0 && list->count() > 0) list->setCurrentIndex(0);
    const int index = list->currentIndex() < 0 ? -1 : list->currentData().toInt();
    // The group's windows stay the key's: no window of the table is assigned.
    if (n == 1 && index == cGroupWindows) return 2;
    if (index >= 0)
      windows.push_back(quint8(index));
    else if (n == 1)
      return 16;
  }
  return CurrentDevice->WriteKeyShedule(Key, windows, false);
}

bool TfmUser::RouteKeepsDates() const {
  const auto *zk = qobject_cast<const TZKDevice *>(CurrentDevice);
  return !zk || zk->RouteCarries(TZKTransport::crValidity);
}

bool TfmUser::ValidateKey() {
  const auto fail = [this](const QString &aText, QWidget *aFocus = nullptr) {
    Say(this, aText);
    if (aFocus) aFocus->setFocus();
    return false;
  };
  const auto usable = [](QWidget *w) { return !w->isHidden() && w->isEnabled(); };
  if (!FPerson->CheckID(fail) || !FPerson->CheckFilled(fail)) return false;
  if (cmbIdentType->currentIndex() < 0) return fail(QStringLiteral("Не задан тип идентификатора (палец, карта, пароль)"));
  const int code = Key->AccessCombination();
  const bool qr = IsTypeOf(code, cQR);
  if (usable(edPin) && edPin->text().isEmpty()) return fail(QStringLiteral("Пустой пароль"), edPin);
  if (usable(edCard) && edCard->text().isEmpty())
    return fail(qr ? QStringLiteral("Пустой QR-код") : QStringLiteral("Пустой номер карты"), edCard);
  if (!FPerson->CheckDates(fail, RouteKeepsDates())) return false;
  if (usable(edCard) && !QRegularExpression(QStringLiteral("^\\d{1,9}$")).match(edCard->text()).hasMatch())
    return fail(qr ? QStringLiteral("Некорректный QR-код!") : QStringLiteral("Некорректный номер карты!"), edCard);
  if (IsTypeOf(code, cFinger) && Key->Finger().isEmpty()) return fail(QStringLiteral("Отсутствует шаблон отпечатка пальца!"));
  if (IsTypeOf(code, cFace) && Key->Face().isEmpty()) return fail(QStringLiteral("Отсутствует шаблон лица!"));
  if (IsTypeOf(code, cPalm) && Key->Palm().isEmpty()) return fail(QStringLiteral("Отсутствует шаблон ладони!"));
  if ((code == 132 || code == 139) && !CheckCardUnique(edCard->text(), FPerson->edID->text(), false)) return false;
  if (code >= 158 && code <= 162 && !CheckQRUnique(edCard->text(), FPerson->edID->text(), false)) return false;
  if (code == 131) {
    const int other = CurrentDevice->KeysCash()->LookupKey(QStringLiteral("passw;ac"), QVariantList{Key->Passw(), 131});
    if (other > 0 && other != Key->ID())
      return fail(QStringLiteral("Пароль ") + Key->Passw() + QStringLiteral(" уже используется!"));
  }
  switch (ApplyShedules()) {
  case 2: return true;
  case 16: return fail(QStringLiteral("Не установлено окно времени!"));
  case 32:
    pnlTimeGroup->show();
    Say(this, QStringLiteral("Закончилась память окон!\r\nИспользуйте готовые комбинации."));
    acbGroupNum->setFocus();
    SetControl(acbGroupNum, QStringLiteral("Tag"), 0);
    return false;
  default: return false;
  }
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

void TfmUser::GenerateQRClick() {
  const QString idText = FPerson->edID->text();
  const qint64 number = GenerateQRNumber([this, idText](qint64 aValue) { return CheckQRUnique(QString::number(aValue), idText, true); },
                                         [] { QCoreApplication::processEvents(); });
  if (number < 0) {
    TqvkDialogs::Message(this, QStringLiteral("Ошибка!"), QStringLiteral("Ошибка создания уникального QR!"),
                         TqvkDialogRequest::mtError, false);
    return;
  }
  edCard->setText(QString::number(number));
  ShowQRClick();
}

void TfmUser::ShowQRClick() { ShowUserQR(this, edCard->text()); }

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
