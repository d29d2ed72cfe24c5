/*
 * Builds the access section of a user editor and keeps it in step with the key held by the shared
 * context. Edits go straight into that key: the password, the card or QR number, the alcohol check
 * and the window masks are written as their controls change. The fill and show methods go the
 * other way, from key and device to controls, and read the visibility and enabled states set by
 * the rules of RegisterRules and by ApplyIdentType. Before a save the Check methods test the
 * input, and CheckWindows also assigns the chosen windows to the key. Card and QR reads are
 * asynchronous: StartCardRead installs a handler on the device, and the result arrives later in
 * CardReaded or QRReaded.
 */
#include "uUserAccess.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QToolButton>
#include <QVBoxLayout>

#include "BIOClassesUnt.h"
#include "uBusyOverlay.h"
#include "DeviceFrameUnt_Parts.h"
#include "uRuleEngine.h"
#include "uChecksums.h"
#include "qvkDialogs.h"
#include "uBoxes.h"
#include "uBusyRunner.h"
#include "uKeyEditorContext.h"
#include "uUserQR.h"

namespace {

// The mask ShedChange writes when a row has no window chosen or the chosen window cannot be
// loaded.
const QString cDenyMask = QString(56, QLatin1Char('0'));
// The first window row's item of a user that keeps its group's windows on the terminal.
constexpr int cGroupWindows = -2;

} // namespace

// Build must come first, because Connect uses the widgets and menu actions it creates. The
// handlers made in Connect also miss the changes Build makes while it sets the controls up.
TUserAccessPart::TUserAccessPart(TKeyEditorContext &aContext, QWidget *aParent) : QWidget(aParent), FContext(aContext) {
  Build();
  Connect();
}

void TUserAccessPart::Connect() {
  connect(cmbIdentType, &QComboBox::currentIndexChanged, this, &TUserAccessPart::IdentTypeChanged);
  // The writes into the key.
  connect(edPin, &QLineEdit::textChanged, this, [this](const QString &aText) {
    // textChanged also fires for setText, so a password put in by ShowKey passes through here and
    // is written back to the key.
    if (FContext.Key) FContext.Key->SetPassw(aText);
  });
  connect(edCard, &QLineEdit::textChanged, this, &TUserAccessPart::CardChange);
  // The clicked signal comes from the user only. ShowAlcoholCheck calls setChecked, which does not
  // emit it, so showing a key never writes to it.
  connect(cbAlcoholCheck, &QCheckBox::clicked, this, [this](bool aChecked) {
    if (FContext.Key) FContext.Key->SetAlcoholCheck(aChecked ? 1 : 0);
  });
  // The commands.
  connect(miGenQR, &QAction::triggered, this, &TUserAccessPart::GenerateQRClick);
  connect(miShowQR, &QAction::triggered, this, &TUserAccessPart::ShowQRClick);
  connect(miCardScan, &QAction::triggered, this, &TUserAccessPart::miCardScanClick);
  connect(miQRScan, &QAction::triggered, this, &TUserAccessPart::miQRScanClick);
  connect(btReadCard, &QToolButton::clicked, this, [this] {
    // Only a card reader without QR gets a plain button that reads a card.
    if (!btReadCard->menu()) miCardScanClick();
  });
}

// Rebuilds the list of types for the current key and device, both of which must be set. Signals
// are blocked, so IdentTypeChanged does not run for the rows that are current for a moment, nor
// for the final choice.
void TUserAccessPart::FillIdentTypes() {
  const QSignalBlocker block(cmbIdentType);
  cmbIdentType->clear();
  const int own = FContext.Key->AccessCombination();
  for (const auto &item : FContext.CurrentDevice->IdentType()->Items()) {
    // The key's own type is shown and kept whether or not the editor offers it (a type the
    // terminal gave, "ЛЮБОЙ" or the group's): saving the key must not change how the person is
    // let in.
    if (!item.second->inList && int(item.first) != own) continue;
    cmbIdentType->addItem(item.second->Description, int(item.first));
  }
  cmbIdentType->model()->sort(0);
  // The row is looked up by its code because the sort has moved the rows. A type the device does
  // not list gives -1: the box stays without a choice, ChosenIdentType returns -1 and
  // CheckTypeChosen refuses the save.
  cmbIdentType->setCurrentIndex(cmbIdentType->findData(int(FContext.Key->AccessCombination())));
}

bool TUserAccessPart::IdentTypeOffered() const { return cmbIdentType->isEnabled(); }

int TUserAccessPart::ChosenIdentType() const {
  return cmbIdentType->currentIndex() < 0 ? -1 : cmbIdentType->currentData().toInt();
}

// The card field serves both cards and QR codes, so either one enables it. It is set before the
// menu items because the rule on its Enabled state in RegisterRules covers their proxies too; the
// later calls then narrow them. For a card type without QR, the field ends enabled and the three
// QR commands disabled.
void TUserAccessPart::ApplyIdentType(bool aPassw, bool aCard, bool aQR) {
  const QString e = QStringLiteral("Enabled");
  FContext.SetControl(edPin, e, aPassw);
  FContext.SetControl(edCard, e, aQR || aCard);
  FContext.SetControl(btReadCard, e, aQR || aCard);
  FContext.SetControl(FContext.ProxyOf(miCardScan), e, aCard);
  FContext.SetControl(FContext.ProxyOf(miQRScan), e, aQR);
  FContext.SetControl(FContext.ProxyOf(miGenQR), e, aQR);
  FContext.SetControl(FContext.ProxyOf(miShowQR), e, aQR && !edCard->text().isEmpty());
}

// Puts the key's password and card number into the fields. For an administrator the card is left
// alone and the password is shown for type 131 only. Filling the card field runs CardChange with
// its uniqueness check, so the key, the device and the ID should be in place before.
void TUserAccessPart::ShowKey(bool aAdmin) {
  const TBIOKey *key = FContext.Key;
  if (aAdmin) {
    if (key->AccessCombination() == 131) edPin->setText(key->Passw().trimmed().isEmpty() ? QString() : key->Passw());
    return;
  }
  edPin->setText(key->Passw().trimmed().isEmpty() ? QString() : key->Passw());
  // Zero stands for no card, both as a stored number and as the fallback for a code that is not a
  // number.
  const qint64 card = KeyNumberOf(key->CodeCard(), 0);
  if (card != 0) {
    edCard->setText(QString::number(card));
    edCardHex->setText(OneWireCodeText(card));
  } else {
    edCard->clear();
  }
}

void TUserAccessPart::ShowAlcoholCheck() {
  if (FContext.Key && FContext.Key->HasAlcoholCheck()) cbAlcoholCheck->setChecked(FContext.Key->AlcoholCheck() != 0);
}

void TUserAccessPart::HideHoldCard() { lbHoldCard->hide(); }

// The menu items are actions, not widgets, so the rules and SetControl reach them through proxies.
// RegisterRules, ApplyIdentType and CardChange all ask for these proxies.
void TUserAccessPart::AddMenuProxies() {
  for (QAction *item : {miCardScan, miQRScan, miGenQR, miShowQR}) FContext.AddProxy(item);
}

// Each SetTrigger call names a property, the widgets it drives, and a trigger that says which of
// their properties follows which source. The visibility set here is used elsewhere: FillShedules
// and ApplyShedules skip hidden window rows, and SetCardCaptions chooses its texts by which scan
// commands are visible.
void TUserAccessPart::RegisterRules(const TKeyEditorRules &aRules) {
  using R = TKeyEditorRules;
  TGXGUIControl &gui = aRules.GUI;
  const QString visible = QStringLiteral("Visible"), enabled = QStringLiteral("Enabled");
  for (int n = 1; n <= 4; ++n) gui.SetTrigger(QStringLiteral("Sh%1").arg(n), {pnlSh[n - 1]}, R::Has(visible, aRules.Key));
  gui.SetTrigger(enabled, {lbPassw}, R::CopiesEnabled(edPin));
  gui.SetTrigger(enabled,
                 {lbCard, lbHex, edCardHex, FContext.ProxyOf(miCardScan), FContext.ProxyOf(miQRScan),
                  FContext.ProxyOf(miShowQR), FContext.ProxyOf(miGenQR)},
                 R::CopiesEnabled(edCard));
  gui.SetTrigger(QStringLiteral("OnCardReaded"), {FContext.ProxyOf(miCardScan)}, R::Has(visible, aRules.Device));
  gui.SetTrigger(QStringLiteral("OnQRReaded"),
                 {FContext.ProxyOf(miQRScan), FContext.ProxyOf(miShowQR), FContext.ProxyOf(miGenQR)},
                 R::Has(visible, aRules.Device));
  gui.SetTrigger(QStringLiteral("IdentType"), {cmbIdentType}, R::Has(enabled, aRules.Device));
  // A device without the property leaves the panel as it is (hidden).
  gui.SetTrigger(QStringLiteral("AlcoholCheck"), {pnlAlcoholCheck},
                 std::make_unique<TGXGUITrigger>(visible, 4, aRules.Device, QVariant(true)));
  // Choosing a time group takes the window lists out of use.
  gui.SetTrigger(QStringLiteral("Tag"), {cmbSH[0], cmbSH[1], cmbSH[2], cmbSH[3]},
                 std::make_unique<TGXGUITrigger>(enabled, 8, acbGroupNum));
}

int TUserAccessPart::MaxPasswordLength() const { return edPin->maxLength(); }

// Zero or a negative value leaves the present limit, which is 5 after Build. The limit should be
// set before ShowKey: a QLineEdit cuts text that is too long, and the cut password would be
// written to the key by the textChanged handler.
void TUserAccessPart::SetMaxPasswordLength(int aValue) {
  if (aValue > 0) edPin->setMaxLength(aValue);
}

// The Check methods hand back what aRefuse returns. Its second argument is the field the refusal
// is about, or nullptr when there is none to point at.
bool TUserAccessPart::CheckTypeChosen(const TKeyRefusal &aRefuse) {
  if (cmbIdentType->currentIndex() < 0) return aRefuse(QStringLiteral("Не задан тип идентификатора (палец, карта, пароль)"), nullptr);
  return true;
}

bool TUserAccessPart::CheckFilled(const TKeyRefusal &aRefuse) {
  // A type of alternatives needs none of them in particular.
  if (!FContext.RequiresEachFactor()) return true;
  // isHidden looks at the widget's own flag, so it also works while the window is not on screen,
  // where isVisible would be false for every field. A field that ApplyIdentType disabled is not
  // required.
  const auto usable = [](QWidget *w) { return !w->isHidden() && w->isEnabled(); };
  const bool qr = FContext.IsTypeOf(FContext.Key->AccessCombination(), cIdentQR);
  if (usable(edPin) && edPin->text().isEmpty()) return aRefuse(QStringLiteral("Пустой пароль"), edPin);
  if (usable(edCard) && edCard->text().isEmpty())
    return aRefuse(qr ? QStringLiteral("Пустой QR-код") : QStringLiteral("Пустой номер карты"), edCard);
  return true;
}

bool TUserAccessPart::CheckCardFormat(const TKeyRefusal &aRefuse) {
  const bool qr = FContext.IsTypeOf(FContext.Key->AccessCombination(), cIdentQR);
  // One to nine digits are accepted: 123456789 passes, a tenth digit does not. An empty field is
  // an error only when the type requires each factor; with a type of alternatives it may stay
  // empty, but whatever is entered must still be well formed.
  if (!edCard->isHidden() && edCard->isEnabled() && (FContext.RequiresEachFactor() || !edCard->text().isEmpty()) &&
      !QRegularExpression(QStringLiteral("^\\d{1,9}$")).match(edCard->text()).hasMatch())
    return aRefuse(qr ? QStringLiteral("Некорректный QR-код!") : QStringLiteral("Некорректный номер карты!"), edCard);
  return true;
}

bool TUserAccessPart::CheckUnique(const TKeyRefusal &aRefuse) {
  TBIOKey *key = FContext.Key;
  const int code = key->AccessCombination();
  // The card and QR checks are called with aSilent false and tell the user themselves, so a plain
  // false is returned instead of a second message through aRefuse.
  if ((code == 132 || code == 139) && !CheckCardUnique(edCard->text(), FContext.IDText(), false)) return false;
  if (code >= 158 && code <= 162 && !CheckQRUnique(edCard->text(), FContext.IDText(), false)) return false;
  if (code == 131) {
    // Passwords are compared among keys of type 131 only. Finding the key's own record is no
    // conflict, so a user can be saved again with the password unchanged.
    const int other = FContext.CurrentDevice->KeysCash()->LookupKey(QStringLiteral("passw;ac"), QVariantList{key->Passw(), 131});
    if (other > 0 && other != key->ID()) return aRefuse(QStringLiteral("Пароль ") + key->Passw() + QStringLiteral(" уже используется!"), nullptr);
  }
  return true;
}

bool TUserAccessPart::CheckWindows(const TKeyRefusal &aRefuse) {
  // Code 2 is the only success. ApplyShedules itself answers 2 when the group's windows are kept
  // and 16 when the first row has no window; any other code comes from WriteKeyShedule. Codes not
  // listed here stop the save without a message from this method.
  switch (ApplyShedules()) {
  case 2: return true;
  case 16: return aRefuse(QStringLiteral("Не установлено окно времени!"), nullptr);
  case 32:
    // Build leaves this panel hidden; running out of windows brings it up so that a ready group
    // can be chosen instead. Tag 0 is the value for no group chosen.
    pnlTimeGroup->show();
    Say(window(), QStringLiteral("Закончилась память окон!\r\nИспользуйте готовые комбинации."));
    acbGroupNum->setFocus();
    FContext.SetControl(acbGroupNum, QStringLiteral("Tag"), 0);
    return false;
  default: return false;
  }
}

void TUserAccessPart::Build() {
  using devframe::Named;
  auto *left = new QVBoxLayout(this);
  left->setContentsMargins(0, 0, 0, 0);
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
  // Connected after the list is filled, so that filling sets no Tag. The Tag is the row plus one:
  // -1, no choice, becomes 0, and the first row, group 1, becomes 1.
  connect(acbGroupNum, &QComboBox::currentIndexChanged, this,
          [this](int aIndex) { FContext.SetControl(acbGroupNum, QStringLiteral("Tag"), aIndex + 1); });
  al->addWidget(pnlTimeGroup, r++, 0, 1, 3);

  lbPassw = Named<QLabel>(access, "lbPassw");
  lbPassw->setText(QStringLiteral("Пароль:"));
  edPin = Named<QLineEdit>(access, "edPin");
  edPin->setMaxLength(5);
  // The validator limits what can be typed to digits and allows an empty field. It does not filter
  // text set by setText.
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
  miCardScan->setObjectName(QStringLiteral("miCardScan"));
  miQRScan = pmCard->addAction(QStringLiteral("Считать QR-код"));
  miQRScan->setObjectName(QStringLiteral("miQRScan"));
  miGenQR = pmCard->addAction(QStringLiteral("Создать QR-код"));
  miGenQR->setObjectName(QStringLiteral("miGenQR"));
  miShowQR = pmCard->addAction(QStringLiteral("Показать QR-код"));
  miShowQR->setObjectName(QStringLiteral("miShowQR"));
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
void TUserAccessPart::BuildWindowRows(QWidget *aBox, QGridLayout *aGrid, int &vRow) {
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
      // The row number is captured by value, since the loop variable is gone by the time the
      // button is clicked.
      connect(clear, &QPushButton::clicked, this, [this, n] { ClearShedClick(n); });
    } else {
      // Row 1 has no clear button. The gap equals the button's width plus the layout's spacing,
      // which keeps its list as wide as the others.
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

// Fits the button and the caption to the scan commands that are visible, so it has to run after
// the device rules have set them. The menu is put back first because an earlier call for a
// card-only device may have taken it away. With neither command visible the texts stay as they
// were.
void TUserAccessPart::SetCardCaptions() {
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

// Fills the visible window rows from the device's table and selects the window whose mask the key
// holds. The rows must have been shown or hidden by the rules before. Signals are blocked so that
// ShedChange does not overwrite the key's masks while the lists are rebuilt.
void TUserAccessPart::FillShedules() {
  TBIOShedules *table = FContext.CurrentDevice->SheduleCash();
  for (int n = 1; n <= 4; ++n) {
    if (pnlSh[n - 1]->isHidden()) continue;
    QComboBox *list = cmbSH[n - 1];
    const QSignalBlocker block(list);
    list->clear();
    TSheduleItemList items;
    table->LoadShedulesToList(&items, false, true);
    for (const TSheduleItem &it : items) {
      // Row 1 does not offer entries with a negative index, as ApplyShedules would answer 16 for
      // them.
      if (n == 1 && it.Index < 0) continue;
      list->addItem(it.Text, it.Index);
    }
    const QString mask = GUIProps::Get(FContext.Key, QStringLiteral("Sh%1").arg(n)).toString();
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

// Runs on every change of the number, typed or set by program. The hex code and the QR command
// follow at once, but the key takes the number only after the uniqueness check has passed.
void TUserAccessPart::CardChange() {
  const QString text = edCard->text();
  edCardHex->setText(text.isEmpty() ? QString() : OneWireCodeText(KeyNumberOf(text, 0)));
  const int code = FContext.Key ? FContext.Key->AccessCombination() : 0;
  FContext.SetControl(FContext.ProxyOf(miShowQR), QStringLiteral("Enabled"), FContext.IsTypeOf(code, cIdentQR) && !text.isEmpty());
  const bool unique = FContext.IsTypeOf(code, cIdentQR)     ? CheckQRUnique(text, FContext.IDText(), false)
                      : FContext.IsTypeOf(code, cIdentCard) ? CheckCardUnique(text, FContext.IDText(), false)
                                              : true;
  // Only typed or pasted text can be undone, because setText clears the undo history. Code that
  // sets the field should therefore test the number first, as GenerateQRClick, CardReaded and
  // QRReaded do.
  if (!unique) {
    // The undone text comes back through here, so the key and the hex code follow it.
    if (edCard->isUndoAvailable()) edCard->undo();
    return;
  }
  if (FContext.Key) FContext.Key->SetCodeCard(text);
}

void TUserAccessPart::ShedChange(int n) {
  if (!FContext.Key || !FContext.CurrentDevice) return;
  QComboBox *list = cmbSH[n - 1];
  // Negative values are not table windows: -1 is a row without a choice and cGroupWindows keeps
  // the group's mask. Only an index of 0 or more is loaded from the table.
  const int index = list->currentIndex() < 0 ? -1 : list->currentData().toInt();
  QString mask = index == cGroupWindows ? GroupWeekMask() : cDenyMask;
  if (index >= 0) {
    QString sh, alias;
    if (FContext.CurrentDevice->SheduleCash()->LoadShedule(index, sh, alias)) mask = TBIOShedules::MaskOf(sh);
  }
  GUIProps::Set(FContext.Key, QStringLiteral("Sh%1").arg(n), mask);
}

void TUserAccessPart::ClearShedClick(int n) {
  // ShedChange is called directly because setCurrentIndex is not enough: row 4 listens to
  // activated, which a change by program does not emit, and rows 2 and 3 emit nothing when item 0
  // was already current.
  cmbSH[n - 1]->setCurrentIndex(0);
  ShedChange(n);
}

bool TUserAccessPart::CheckQRUnique(const QString &aText, const QString &aIDText, bool aSilent) {
  if (aText.isEmpty() || !FContext.CurrentDevice) return true;
  // An ID that is not a number becomes -1, which equals no found key, so every hit then counts as
  // taken.
  const int own = int(KeyNumberOf(aIDText, -1));
  TBIOKeyList *cache = FContext.CurrentDevice->KeysCash();
  // The number must be free under each of the types 158 to 162. If it is found under 160 with key
  // 12, it is refused for key 15 but accepted for key 12 itself.
  for (int code = 158; code <= 162; ++code) {
    const int id = cache->LookupKey(QStringLiteral("card;ac"), QVariantList{aText, code});
    if (id >= 0 && id != own) {
      if (!aSilent) Say(window(), QStringLiteral("QR-код с номером ") + aText + QStringLiteral(" уже зарегистрирован!"));
      return false;
    }
  }
  return true;
}

bool TUserAccessPart::CheckCardUnique(const QString &aText, const QString &aIDText, bool aSilent) {
  if (aText.isEmpty() || !FContext.CurrentDevice) return true;
  const int own = int(KeyNumberOf(aIDText, -1));
  TBIOKeyList *cache = FContext.CurrentDevice->KeysCash();
  std::vector<int> codes{132};
  // How far the check reaches depends on the type of the edited key. A key of type 132 must not
  // share its card with keys of type 132, 138, 139, 146 or 154, while a key of another type is
  // compared with type 132 only.
  if (FContext.Key && FContext.Key->AccessCombination() == 132) codes.insert(codes.end(), {138, 139, 146, 154});
  for (int code : codes) {
    const int id = cache->LookupKey(QStringLiteral("card;ac"), QVariantList{aText, code});
    if (id >= 0 && id != own) {
      if (!aSilent) Say(window(), QStringLiteral("Карта с номером ") + aText + QStringLiteral(" уже зарегистрирована!"));
      return false;
    }
  }
  return true;
}

// Collects the chosen windows of the visible rows and assigns them to the key. With window 3 in
// row 1, nothing in row 2 and window 7 in row 3, the device gets 3 and 7. An empty later row is
// skipped, but a visible row 1 must have a window.
quint8 TUserAccessPart::ApplyShedules() {
  std::vector<quint8> windows;
  for (int n = 1; n <= 4; ++n) {
    if (pnlSh[n - 1]->isHidden()) continue;
    QComboBox *list = cmbSH[n - 1];
    // A filled list without a choice falls back to its first item. In rows 1 to 3 this change also
    // runs ShedChange, which writes the mask to the key.
    if (list->currentIndex() < 0 && list->count() > 0) list->setCurrentIndex(0);
    const int index = list->currentIndex() < 0 ? -1 : list->currentData().toInt();
    // The group's windows stay the key's: no window of the table is assigned.
    if (n == 1 && index == cGroupWindows) return 2;
    if (index >= 0)
      windows.push_back(quint8(index));
    else if (n == 1)
      return 16;
  }
  return FContext.CurrentDevice->WriteKeyShedule(FContext.Key, windows, false);
}

void TUserAccessPart::GenerateQRClick() {
  const QString idText = FContext.IDText();
  // Candidates are tested silently, as a taken number only means trying another. Events are
  // processed during the search to keep the window responsive, and the ID is taken beforehand so
  // that all candidates are tested against the same one.
  const qint64 number = GenerateQRNumber([this, idText](qint64 aValue) { return CheckQRUnique(QString::number(aValue), idText, true); },
                                         [] { QCoreApplication::processEvents(); });
  if (number < 0) {
    TqvkDialogs::Message(window(), QStringLiteral("Ошибка!"), QStringLiteral("Ошибка создания уникального QR!"),
                         TqvkDialogRequest::mtError, false);
    return;
  }
  // Setting the field runs CardChange, which stores the number in the key. ShowQRClick reads the
  // field, so it has to come after.
  edCard->setText(QString::number(number));
  ShowQRClick();
}

void TUserAccessPart::ShowQRClick() { ShowUserQR(FContext.QRWindow(), window(), edCard->text()); }

// Stops the terminal's current work, starts a card or QR read and shows the prompt. It returns
// before anything is read. Without a numeric ID other than -1, or without a device, it does
// nothing.
void TUserAccessPart::StartCardRead(bool aQR) {
  bool number = false;
  const int id = FContext.IDText().toInt(&number);
  TBIODevice *d = FContext.CurrentDevice;
  if (!number || id == -1 || !d) return;
  const QString hold = aQR ? QStringLiteral("поднесите QR-код") : QStringLiteral("поднесите карту");
  bool aborted = false, cancelled = false;
  {
    // What the terminal reports while the read still starts waits for the prompt.
    TKeyEditorContext::THoldResults held(FContext);
    {
      // The terminal stops what it does, then starts the read.
      TBusyRunner::TScope scope(FContext.Runner(), hold);
      FContext.Runner().Run(d, QString(), [&aborted](TBIODevice &aDevice) { aborted = aDevice.Abort(); });
      // The read starts only if the terminal confirmed the stop and the user has not cancelled
      // meanwhile.
      if (aborted && !scope.Cancelled()) {
        // What the result asks of the terminal goes on a worker too, under the overlay.
        d->OnEventWork = RunnerEventWork(FContext.Runner(), d, aQR ? QStringLiteral("Чтение QR-кода") : QStringLiteral("Чтение карты"));
        // The handler is installed before the read is started, so a result that comes at once
        // already has a receiver.
        if (aQR)
          d->OnQRReaded = ResultHandler(FContext, this, &TUserAccessPart::QRReaded);
        else
          d->OnCardReaded = ResultHandler(FContext, this, &TUserAccessPart::CardReaded);
        FContext.Runner().Run(d, QString(), [aQR](TBIODevice &aDevice) { aQR ? aDevice.ReadNewQR(-1) : aDevice.ReadNewCard(-1); });
      }
      // Taken while the scope still exists, since the code below it has to tell a cancelled start
      // from a terminal that would not stop.
      cancelled = scope.Cancelled();
    }
    // The prompt is shown while results are still held back. Both result handlers hide it, so a
    // result delivered earlier would be followed by a prompt that nothing removes.
    if (aborted && !cancelled) {
      lbHoldCard->setText(hold);
      lbHoldCard->show();
      return;
    }
  }
  if (cancelled) {
    // Whatever the terminal began is not waited for: a late result changes nothing.
    (aQR ? d->OnQRReaded : d->OnCardReaded) = nullptr;
    return;
  }
  // Reached only when the terminal did not confirm the stop and the user did not cancel.
  Tell(window(), QStringLiteral("Отмена операции"), CannotAbortText(), TqvkDialogRequest::mtInformation);
}

void TUserAccessPart::miCardScanClick() { StartCardRead(false); }

void TUserAccessPart::miQRScanClick() { StartCardRead(true); }

void TUserAccessPart::CardReaded(TBIODevice *, const QString &aText) {
  const QString text = aText.trimmed();
  bool isNumber = false;
  // Text that is not a number, or is too large for an int such as 3000000000, becomes 0 and is
  // treated like a cancelled read.
  int number = text.toInt(&isNumber);
  if (!isNumber) number = 0;
  if (FContext.Progress() && FContext.Progress()->isVisible())
    FContext.ShowProgress(-1, number > 0 ? QStringLiteral("Карта считана!") : QStringLiteral("Ошибка чтения карты!"));
  FContext.CloseProgress();
  // Reading the same card again changes nothing. For a card that belongs to another key,
  // CheckCardUnique tells the user and the field keeps its old number.
  if (text != edCard->text() && number > 0 && CheckCardUnique(text, FContext.IDText(), false)) edCard->setText(text);
  lbHoldCard->hide();
  if (number <= 0)
    Tell(window(), QStringLiteral("Регистрация карты"), QStringLiteral("Процедура регистрации карты отменена!"),
         TqvkDialogRequest::mtError);
}

void TUserAccessPart::QRReaded(TBIODevice *, const QString &aText) {
  const QString text = aText.trimmed();
  // An empty text or "0" means that no code was read.
  const bool read = !text.isEmpty() && text != QLatin1String("0");
  FContext.EnrollMessage(TKeyEditorContext::cmQRReaded, read ? 1 : 0, 0);
  FContext.EnrollMessage(TKeyEditorContext::cmCloseProgress, 0, 0);
  // Only codes of 7 or 8 characters are taken: "1234567" goes into the field if it is free, while
  // "123456" leaves the field as it was.
  if (read && text != edCard->text() && (text.size() == 7 || text.size() == 8) && CheckQRUnique(text, FContext.IDText(), false))
    edCard->setText(text);
  lbHoldCard->hide();
}
