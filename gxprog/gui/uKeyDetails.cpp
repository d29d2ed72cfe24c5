/*
 * Shows one key in read-only fields by means of trigger rules. ShowKey takes ownership of the key
 * and puts it behind the "CurrentKey" trigger object; the rules then call the handlers that fill
 * the fields. The identification type enables the edits, and each caption that follows an edit
 * brings in that edit's text. A mass edit reuses the same box: BeginMultiEdit opens the expiry
 * picker and the active box, the buttons emit signals for the owner to act on, and EndMultiEdit
 * closes them again.
 */
#include "uKeyDetails.h"

#include <QApplication>
#include <QClipboard>
#include <QDateEdit>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

#include "DeviceFrameUnt_Parts.h"
#include "uRuleEngine.h"
#include "datetime.h"
#include "uChecksums.h"
#include "uAccessTabTexts.h"
#include "uDeviceTabHost.h"
#include "uZKDriverSeam.h"

using namespace devframe;

namespace {

// A control's own Enabled flag, whatever its parents are.
bool OwnEnabled(const QObject *aControl) {
  // isEnabled() would also be false when just a parent is disabled. WA_ForceDisabled is set by
  // disabling the widget itself, which is what the rules do. A null pointer or an object that is
  // not a widget counts as disabled.
  const auto *w = qobject_cast<const QWidget *>(aControl);
  return w && !w->testAttribute(Qt::WA_ForceDisabled);
}

// The identification-type bits of the edits the type shows.
constexpr int cBitPassword = 1, cBitCard = 2, cBitFinger = 4, cBitFace = 8, cBitPalm = 16, cBitQR = 32;

QString U(const char *aText) { return QString::fromUtf8(aText); }

// A control shown for some keys only keeps its room while hidden: the buttons under the details
// stay where they are whichever key is selected.
void KeepPlaceWhenHidden(QWidget *aControl) {
  QSizePolicy policy = aControl->sizePolicy();
  policy.setRetainSizeWhenHidden(true);
  aControl->setSizePolicy(policy);
}

} // namespace

TKeyDetails::TKeyDetails(TDeviceTabHost &aHost, QWidget *aParent)
    : QGroupBox(QString::fromUtf8("  Ключ  "), aParent), FHost(aHost) {
  setObjectName(QStringLiteral("gbKeyDetails"));
  // The widgets must exist before BuildRules, which hands their pointers to the rules.
  Build();
  BuildRules();
}

TKeyDetails::~TKeyDetails() = default;

QLabel *TKeyDetails::Caption(const char *aName, const char *aText) {
  auto *label = aName ? Named<QLabel>(this, aName) : new QLabel(this);
  label->setText(U(aText));
  return label;
}

void TKeyDetails::Build() {
  auto *dl = new QGridLayout(this);
  // The rows a key may not use keep their room (the buttons below stay put): a little less space
  // between rows keeps the column as high as a page under the web panel's log.
  dl->setVerticalSpacing(4);
  int r = 0;
  // Caption and widget share row r; the counter moves on in the second call only.
  const auto addRow = [&](QLabel *aCaption, QWidget *aWidget) {
    dl->addWidget(aCaption, r, 0);
    dl->addWidget(aWidget, r++, 1);
  };
  addRow(Caption(nullptr, "Идентификация"), lbIdentType = Named<QLabel>(this, "lbIdentType"));
  addRow(lbPIN = Caption("lbPIN", "PIN"), edPIN = Named<QLineEdit>(this, "edPIN"));
  addRow(lbCard = Caption("lbCard", "Код карты"), edCard = Named<QLineEdit>(this, "edCard"));
  addRow(lbHex = Caption("lbHex", "HEX - код"), edHex = Named<QLineEdit>(this, "edHex"));
  addRow(lbWiegandCode = Caption("lbWiegandCode", "WGD - код"), edWiegandCode = Named<QLineEdit>(this, "edWiegandCode"));
  KeepPlaceWhenHidden(lbWiegandCode);
  KeepPlaceWhenHidden(edWiegandCode);
  // The template lengths on one line, and the windows on one line: the column stays as high as a
  // page under the web panel's log.
  auto *lengths = Named<QWidget>(this, "pnlTemplateLengths");
  auto *ll = new QHBoxLayout(lengths);
  ll->setContentsMargins(0, 0, 0, 0);
  // The last two members of each tuple are the addresses of the fields, so the loop stores every
  // label and edit it makes where the rules and handlers look for them.
  for (const auto &[label, caption, edit, labelVar, editVar] :
       {std::tuple{"lbFingLen", "палец", "edFingerLength", &lbFingLen, &edFingerLength},
        std::tuple{"lbFaceLen", "лицо", "edFaceLength", &lbFaceLen, &edFaceLength},
        std::tuple{"lbPalmLen", "ладонь", "edPalmLength", &lbPalmLen, &edPalmLength}}) {
    auto *l = *labelVar = Named<QLabel>(lengths, label);
    l->setText(U(caption));
    ll->addWidget(l);
    auto *e = *editVar = Named<QLineEdit>(lengths, edit);
    e->setMinimumWidth(36);
    ll->addWidget(e, 1);
  }
  addRow(Caption(nullptr, "Шаблоны"), lengths);
  auto *windows = Named<QWidget>(this, "pnlKeyShedules");
  auto *wl = new QHBoxLayout(windows);
  wl->setContentsMargins(0, 0, 0, 0);
  for (int n = 1; n <= 4; ++n) {
    // The names "sh1" to "sh4" are more than labels: ShowKeyTimeWindow reads the key's property of
    // the same name, so renaming one loses its window.
    FWindows[size_t(n - 1)] = Named<QLabel>(windows, qPrintable(QStringLiteral("sh%1").arg(n)));
    wl->addWidget(FWindows[size_t(n - 1)]);
  }
  wl->addStretch(1);
  addRow(Caption(nullptr, "Окна времени"), windows);
  // The validity in a group of its own, both dates on one line (the column stays as high as a
  // page under the web panel's log); a date picker takes its edit's place in a mass edit.
  auto *validity = new QGroupBox(U("  Сроки действия ключа  "), this);
  validity->setObjectName(QStringLiteral("gbKeyValidity"));
  auto *vl = new QGridLayout(validity);
  vl->setContentsMargins(6, 2, 6, 4);
  int column = 0;
  // The edit and its picker share one cell. The first pass uses column 0 for the caption and 1 for
  // the pair, the second 2 and 3; columns 1 and 3 share the spare width.
  for (const auto &[caption, edit, picker, editVar, pickerVar] :
       {std::tuple{"с:", "edStart", "dtStart", &edStart, &dtStart},
        std::tuple{"по:", "edExpire", "dtExpire", &edExpire, &dtExpire}}) {
    vl->addWidget(new QLabel(U(caption), validity), 0, column++);
    auto *text = *editVar = Named<QLineEdit>(validity, edit);
    vl->addWidget(text, 0, column);
    auto *dt = *pickerVar = Named<QDateEdit>(validity, picker);
    dt->setCalendarPopup(true);
    // The lowest date allowed is the one PickerChanged shows as empty text, so a key without a
    // date can still be set in the picker.
    dt->setMinimumDate(QDate(1899, 12, 30));
    // The picker takes the edit's place in a mass edit: the row is as high as either.
    KeepPlaceWhenHidden(text);
    KeepPlaceWhenHidden(dt);
    dt->hide();
    vl->addWidget(dt, 0, column);
    vl->setColumnStretch(column++, 1);
    // The picker feeds the edit even while it is hidden, so the edit's text always comes from
    // PickerChanged.
    connect(dt, &QDateEdit::dateChanged, this, [this, dt] { PickerChanged(dt); });
  }
  dl->addWidget(validity, r++, 0, 1, 2);
  // The mass edit's buttons beside "Активный", on a line of their own kept while they are hidden.
  auto *active = chbUserActiv = new TCheckBox(U("Активный"), this);
  active->setObjectName(QStringLiteral("chbUserActiv"));
  // Read-only until BeginMultiEdit lifts it: outside a mass edit the box only shows the key's
  // state.
  active->SetReadOnly(true);
  dl->addWidget(active, r, 0);
  for (QLineEdit *e : {edPIN, edCard, edHex, edWiegandCode, edFingerLength, edFaceLength, edPalmLength, edStart, edExpire})
    e->setReadOnly(true);
  QWidget *multi = Row(this, "pnlMultiEdit");
  dl->addWidget(multi, r++, 1);
  btnSaveMultiEdit = Button(multi, "btnSaveMultiEdit", "Сохранить");
  btnCancelMultiEdit = Button(multi, "btnCancelMultiEdit", "Отмена");
  for (QPushButton *b : {btnSaveMultiEdit, btnCancelMultiEdit}) {
    KeepPlaceWhenHidden(b);
    b->hide();
  }
  connect(btnSaveMultiEdit, &QPushButton::clicked, this, &TKeyDetails::MultiEditSaved);
  connect(btnCancelMultiEdit, &QPushButton::clicked, this, &TKeyDetails::MultiEditCancelled);
  // "Сохранить" is shown while a mass edit runs, also with another tab in front.
  connect(dtExpire, &QDateEdit::dateChanged, btnSaveMultiEdit, [this] {
    // isHidden() reads the button's own state; isVisible() would also be false while a parent is
    // hidden.
    if (!btnSaveMultiEdit->isHidden()) btnSaveMultiEdit->setEnabled(true);
  });
  connect(chbUserActiv, &QCheckBox::clicked, btnSaveMultiEdit, [this] {
    if (btnSaveMultiEdit->isHidden()) return;
    // The owner hears of the click before the save button is enabled; outside a mass edit neither
    // happens.
    emit MultiActiveClicked();
    btnSaveMultiEdit->setEnabled(true);
  });

  // The tool tip holds the decimal number as ShowKeyWiegandCode set it, while the text may show
  // either form. Both display actions therefore start from the tool tip, and switching back and
  // forth loses nothing.
  auto *wiegand = edWiegandCode;
  pmHEX_DEC = Named<QMenu>(wiegand, "pmHEX_DEC");
  QAction *hex = miShowHEX = pmHEX_DEC->addAction(U("Отобразить HEX"));
  hex->setObjectName(QStringLiteral("miShowHEX"));
  QAction *dec = miShowDEC = pmHEX_DEC->addAction(U("Отобразить число"));
  dec->setObjectName(QStringLiteral("miShowDEC"));
  QAction *copy = miCopyWC = pmHEX_DEC->addAction(U("Копировать"));
  copy->setObjectName(QStringLiteral("miCopyWC"));
  connect(pmHEX_DEC, &QMenu::aboutToShow, this, &TKeyDetails::pmHEX_DECPopup);
  connect(hex, &QAction::triggered, this, [wiegand] {
    wiegand->setText(OneWireCodeText(wiegand->toolTip().toLongLong()));
  });
  connect(dec, &QAction::triggered, this, [wiegand] { wiegand->setText(wiegand->toolTip()); });
  connect(copy, &QAction::triggered, this, [wiegand] {
    wiegand->selectAll();
    // Copies the text in the form now shown, hex or decimal.
    QApplication::clipboard()->setText(wiegand->text());
  });
  // The custom policy replaces the line edit's standard context menu with this one.
  wiegand->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(wiegand, &QWidget::customContextMenuRequested, this,
          [this, wiegand](const QPoint &aAt) { pmHEX_DEC->popup(wiegand->mapToGlobal(aAt)); });
}

void TKeyDetails::BuildRules() {
  FGUI = std::make_unique<TGXGUIControl>(this);
  // No key is bound yet; ShowKey puts one behind this name later, and the rules below test the
  // object through it.
  TGXGUITriggerObject *key = FGUI->SetTriggerObject(QStringLiteral("CurrentKey"), nullptr);
  const QString visible = QStringLiteral("Visible"), enabled = QStringLiteral("Enabled");
  const auto rule = [](const QString &aWritten, quint8 aAction, QObject *aTested, TGXGUINotifyEvent aEvent = {}) {
    return std::make_unique<TGXGUITrigger>(aWritten, aAction, aTested, QVariant(0), std::move(aEvent));
  };
  // Wraps a member handler as a rule event, so that the rule passes the control it acts on as the
  // sender.
  const auto event = [this](void (TKeyDetails::*aEvent)(QObject *)) {
    return [this, aEvent](QObject *aSender) { (this->*aEvent)(aSender); };
  };
  for (int n = 1; n <= 4; ++n)
    FGUI->SetTrigger(QStringLiteral("Sh%1").arg(n), {FWindows[size_t(n - 1)]},
                     rule(visible, 0, key, event(&TKeyDetails::ShowKeyTimeWindow)));
  // ShowKeyValidity looks at the Enabled flag this rule writes to decide whether the key's date or
  // a default goes into the picker.
  FGUI->SetTrigger(QStringLiteral("Start"), {dtStart}, rule(enabled, 0, key, event(&TKeyDetails::ShowKeyValidity)));
  FGUI->SetTrigger(QStringLiteral("Finish"), {dtExpire}, rule(enabled, 0, key, event(&TKeyDetails::ShowKeyValidity)));
  FGUI->SetTrigger(enabled, {chbUserActiv}, rule(QStringLiteral("Checked"), 0x10, key));
  // This rule leads the ones below: ShowKeyIdentType changes Enabled on the edits, and those are
  // the objects the caption rules test.
  FGUI->SetTrigger(QStringLiteral("AC"), {lbIdentType}, rule(enabled, 0, key, event(&TKeyDetails::ShowKeyIdentType)));
  // Each caption follows its edit, which the identification type enables.
  const auto follows = [&](QWidget *aLabel, QWidget *aEdit, TGXGUINotifyEvent aEvent) {
    FGUI->SetTrigger(enabled, {aLabel}, rule(enabled, 0x10, aEdit, std::move(aEvent)));
  };
  follows(lbPIN, edPIN, event(&TKeyDetails::ShowKeyPassword));
  follows(lbCard, edCard, event(&TKeyDetails::ShowKeyCard));
  // FKey is read when the event runs, not when the rule is made, so the length belongs to the key
  // shown then. Without a key the template is empty and so is the field.
  follows(lbFingLen, edFingerLength, [this](QObject *s) { ShowKeyTemplateLength(s, edFingerLength, FKey ? FKey->Finger() : QString()); });
  follows(lbFaceLen, edFaceLength, [this](QObject *s) { ShowKeyTemplateLength(s, edFaceLength, FKey ? FKey->Face() : QString()); });
  follows(lbPalmLen, edPalmLength, [this](QObject *s) { ShowKeyTemplateLength(s, edPalmLength, FKey ? FKey->Palm() : QString()); });
  follows(lbWiegandCode, edWiegandCode, event(&TKeyDetails::ShowKeyWiegandCode));
}

void TKeyDetails::BeginMultiEdit(const QDate &aExpire, bool aActive) {
  edExpire->hide();
  // The date is set while the save button is still hidden, so the dateChanged handler does not
  // enable it.
  dtExpire->setDate(aExpire);
  dtExpire->show();
  chbUserActiv->SetReadOnly(false);
  chbUserActiv->setChecked(aActive);
  btnSaveMultiEdit->show();
  // Disabled until the user changes the date or clicks the active box, so an untouched mass edit
  // cannot be saved.
  btnSaveMultiEdit->setEnabled(false);
  btnCancelMultiEdit->show();
}

// Only the controls are put back. The picker and the box keep their last values, so MultiExpire
// and MultiActive still return them until a key is shown again.
void TKeyDetails::EndMultiEdit() {
  edExpire->show();
  dtExpire->hide();
  chbUserActiv->SetReadOnly(true);
  btnSaveMultiEdit->hide();
  btnCancelMultiEdit->hide();
}

QDate TKeyDetails::MultiExpire() const { return dtExpire->date(); }

bool TKeyDetails::MultiActive() const { return chbUserActiv->isChecked(); }

void TKeyDetails::ShowKey(std::unique_ptr<TBIOKey> aKey) {
  // Null stands for "no key": a blank one is made by the bound device, or by NewZKKey when there
  // is no device or it returns none. Its zero dates and type 128 replace whatever the new key came
  // with, and the rules always have an object to read.
  if (!aKey) {
    aKey = FHost.Device() ? FHost.Device()->CreateNewKey() : nullptr;
    if (!aKey) aKey = NewZKKey();
    aKey->SetAC(128);
    aKey->SetStart(0);
    aKey->SetFinish(0);
  }
  // The key shown before stays alive until the rules have let go of it.
  std::unique_ptr<TBIOKey> before = std::move(FKey);
  FKey = std::move(aKey);
  FGUI->ChangeTriggerObject(QStringLiteral("CurrentKey"), FKey.get());
}

void TKeyDetails::changeEvent(QEvent *aEvent) {
  QGroupBox::changeEvent(aEvent);
  // The rules run again when the box becomes enabled, so the fields match the key once more. FKey
  // and FGUI are null until the first ShowKey and BuildRules, and such an event may come earlier.
  if (aEvent->type() == QEvent::EnabledChange && isEnabled() && FKey && FGUI)
    FGUI->ChangeTriggerObject(QStringLiteral("CurrentKey"), FKey.get());
}

// =================================================================================================
// Rule events

void TKeyDetails::ShowKeyIdentType(QObject *aSender) {
  auto *label = lbIdentType;
  // Nothing is decided for another sender, a disabled label or a missing key; the edits then keep
  // their state.
  if (aSender != label || !OwnEnabled(label) || !FKey) return;
  const quint8 code = FKey->AC();
  const TIdentTypes *types = FHost.Device() ? FHost.Device()->IdentType() : nullptr;
  const TIdentObject *type = types ? types->GetItem(code) : nullptr;
  label->setText(type ? type->Description : U("не определен"));
  // Tells whether the key's type code is in the set the table gives for these bits. Without a
  // table every answer is false, so the PIN, card, finger, face and palm edits are all disabled.
  const auto in = [types, code](int aBits) { return types && types->toSetOf(quint8(aBits)).test(code); };
  FGUI->Change(edPIN, QStringLiteral("Enabled"), in(cBitPassword));
  // A QR code is shown in the card field, so either type enables it.
  FGUI->Change(edCard, QStringLiteral("Enabled"), in(cBitCard) || in(cBitQR));
  FGUI->Change(edFingerLength, QStringLiteral("Enabled"), in(cBitFinger));
  FGUI->Change(edFaceLength, QStringLiteral("Enabled"), in(cBitFace));
  FGUI->Change(edPalmLength, QStringLiteral("Enabled"), in(cBitPalm));
  // This depends on the key itself and not on its identification type.
  FGUI->Change(edWiegandCode, QStringLiteral("Enabled"), FKey && FKey->HasWiegandCode());
}

void TKeyDetails::ShowKeyPassword(QObject *aSender) {
  auto *edit = edPIN;
  // The sender is the caption; when it is disabled the PIN is emptied, so the previous key's PIN
  // does not stay on screen.
  edit->setText(OwnEnabled(aSender) && FKey ? FKey->Passw() : QString());
}

void TKeyDetails::ShowKeyCard(QObject *aSender) {
  const bool on = OwnEnabled(aSender);
  // The hex pair has no rule of its own and follows the card caption here.
  lbHex->setEnabled(on);
  edHex->setEnabled(on);
  // A key without a card holds no number, or 0.
  const qint64 card = on && FKey ? FKey->CodeCard().trimmed().toLongLong() : 0;
  // Text that is not a number converts to 0 and leaves both fields empty, as "0" does; " 00123 "
  // is shown as 123, and the hex field gets the same number.
  edCard->setText(card > 0 ? QString::number(card) : QString());
  edHex->setText(card > 0 ? OneWireCodeText(card) : QString());
}

void TKeyDetails::ShowKeyTemplateLength(QObject *aSender, QLineEdit *aEdit, const QString &aTemplate) {
  const bool on = OwnEnabled(aSender) && FKey && !aTemplate.isEmpty();
  // The length is the number of characters in the template's stored text.
  aEdit->setText(on ? QString::number(aTemplate.size()) : QString());
}

void TKeyDetails::ShowKeyWiegandCode(QObject *aSender) {
  auto *label = lbWiegandCode;
  auto *edit = edWiegandCode;
  const bool on = OwnEnabled(aSender);
  label->setEnabled(on);
  edit->setEnabled(on);
  // Both are emptied first: the text decides at the end whether the row is visible, and an empty
  // tool tip keeps the context menu's actions off.
  edit->clear();
  edit->setToolTip(QString());
  if (on && FKey && FKey->WiegandCode() > 0) {
    edit->setText(QString::number(FKey->WiegandCode()));
    edit->setToolTip(edit->text());
  }
  label->setVisible(!edit->text().isEmpty());
  edit->setVisible(!edit->text().isEmpty());
}

void TKeyDetails::ShowKeyValidity(QObject *aSender) {
  auto *picker = qobject_cast<QDateEdit *>(aSender);
  if (!picker) return;
  const bool start = picker == dtStart;
  // Without the blocker each setDate below could emit dateChanged, and during a mass edit that
  // would enable the save button without the user. PickerChanged is called by hand at the end
  // instead, once, with the final date.
  const QSignalBlocker quiet(picker);
  const QDate today = DateTimeToQDateTime(FHost.Clock().WallNow()).date();
  // The defaults for a picker without a usable key date: today for the start, 30 days on for the
  // end, so 1 June gives 1 July. Today comes from the program's clock.
  picker->setDate(start ? today : today.addDays(30));
  if (OwnEnabled(picker) && FKey) picker->setDate(DateTimeToQDateTime(start ? FKey->Start() : FKey->Finish()).date());
  PickerChanged(picker);
}

void TKeyDetails::PickerChanged(QObject *aPicker) {
  auto *picker = qobject_cast<QDateEdit *>(aPicker);
  const bool start = picker == dtStart;
  // 30 December 1899 is day zero of the date values and means no date: the edit stays empty. Other
  // dates take the locale's short form.
  const QDate date = picker->date();
  (start ? edStart : edExpire)
      ->setText(date == QDate(1899, 12, 30) ? QString() : QLocale().toString(date, QLocale::ShortFormat));
}

void TKeyDetails::ShowKeyTimeWindow(QObject *aSender) {
  auto *label = qobject_cast<QLabel *>(aSender);
  // A label hidden by its own rule is left as it is; hiding a parent does not count.
  if (!label || label->isHidden() || !FKey) return;
  const QString mask = GUIProps::Get(FKey.get(), label->objectName()).toString();
  const TBIODevice *device = FHost.Device().get();
  // The lookup gives a mask's name from the device's window table. With no device, no table or no
  // matching row the index is -1 and the name stays empty.
  label->setText(AccessTabTexts::KeyWindowText(mask, [device](const QString &aMask) {
    QString sh, name;
    const TBIOShedules *table = device ? device->SheduleCash() : nullptr;
    const int index = table ? table->GetSheduleIndex(aMask) : -1;
    if (index >= 0) table->LoadShedule(index, sh, name);
    return name;
  }));
}

void TKeyDetails::pmHEX_DECPopup() {
  QLineEdit *edit = edWiegandCode;
  QAction *hex = miShowHEX, *dec = miShowDEC, *copy = miCopyWC;
  // All three start disabled, so a hidden field or one without a number leaves nothing to choose.
  for (QAction *a : {hex, dec, copy}) a->setEnabled(false);
  const QString hint = edit->toolTip();
  if (edit->isHidden() || hint.isEmpty()) return;
  copy->setEnabled(true);
  // Text equal to the tool tip means the decimal form is shown. With "123" in both, only the
  // switch to hex is offered; once the hex text is shown, only the switch back.
  hex->setEnabled(edit->text() == hint);
  dec->setEnabled(edit->text() != hint);
}
