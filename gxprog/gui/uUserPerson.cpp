/*
 * Binds the person's controls to the key being edited: ShowKey fills them by the editor's mode,
 * and the handlers connected in the constructor write each later change back into FContext.Key.
 * ShowKey leaves the date pickers alone; they are filled by SetDefaultDate, which the rules from
 * RegisterRules call. Before saving, CheckID, CheckFilled and CheckDates read the controls rather
 * than the key and report through the caller's refusal function. The handlers tolerate a missing
 * key, while ShowKey and CheckID need one, together with a current device when a key is added.
 */
#include "uUserPerson.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <cmath>

#include "BIOClassesUnt.h"
#include "DeviceFrameUnt_Parts.h"
#include "uRuleEngine.h"
#include "uDateEdit.h"
#include "uKeyEditorContext.h"

namespace {

// Day 0 of the date-time values: a picker shows it as an empty date.
const QDate cDayZero = TDateEdit::NoDate();

} // namespace

TDateTime DaysOfDate(const QDate &aDate) { return aDate == cDayZero ? 0 : TDateTime(cDayZero.daysTo(aDate)); }

TUserPersonPart::TUserPersonPart(const TKeyEditorContext &aContext, QWidget *aParent) : QWidget(aParent), FContext(aContext) {
  // The controls must exist before they are connected. Filling the privilege list here also
  // changes its index, and with no handler connected yet that does not touch the key.
  Build();
  // The writes into the key.
  connect(edID, &QLineEdit::textChanged, this, [this](const QString &aText) {
    // Text that is empty or too large for an int puts 0 into the key for the time being; CheckID
    // reads the field again before saving.
    bool ok = false;
    const int id = aText.trimmed().toInt(&ok);
    if (FContext.Key) FContext.Key->SetID(ok ? id : 0);
  });
  connect(edUserName, &QLineEdit::textChanged, this, [this](const QString &aText) {
    if (FContext.Key) FContext.Key->SetOwner(aText);
  });
  connect(cmbUserPrivelege, &QComboBox::currentIndexChanged, this, &TUserPersonPart::PrivilegeChange);
  // clicked comes from a press and not from setChecked, so ShowKey has to call ActiveClick itself
  // after setting the box.
  connect(chbUserActiv, &QCheckBox::clicked, this, &TUserPersonPart::ActiveClick);
  connect(edStart, &QDateEdit::dateChanged, this, [this](const QDate &aDate) {
    if (FContext.Key) FContext.Key->SetStart(DaysOfDate(aDate));
  });
  connect(edExpire, &QDateEdit::dateChanged, this, [this](const QDate &aDate) {
    if (FContext.Key) FContext.Key->SetFinish(DaysOfDate(aDate));
  });
}

QString TUserPersonPart::IDText() const { return edID->text(); }

void TUserPersonPart::RegisterRules(const TKeyEditorRules &aRules) {
  const QString enabled = QStringLiteral("Enabled");
  aRules.GUI.SetTrigger(enabled, {chbUserActiv}, TKeyEditorRules::Has(enabled, aRules.Key));
  // The cast gives null for an object that is not a date picker, and SetDefaultDate ignores null.
  const auto dateDefault = [this](QObject *aPicker) { SetDefaultDate(qobject_cast<QDateEdit *>(aPicker)); };
  aRules.GUI.SetTrigger(QStringLiteral("Start"), {edStart}, TKeyEditorRules::Has(enabled, aRules.Key, dateDefault));
  aRules.GUI.SetTrigger(QStringLiteral("Finish"), {edExpire}, TKeyEditorRules::Has(enabled, aRules.Key, dateDefault));
}

void TUserPersonPart::Build() {
  using devframe::Named;
  auto *root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  auto *person = new QGroupBox(QStringLiteral("  Сотрудник  "), this);
  auto *pg = new QGridLayout(person);
  edID = Named<QLineEdit>(person, "edID");
  // Digits only, but an empty field passes and no range is tested here; CheckID does that.
  edID->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\d*")), edID));
  edID->setMaximumWidth(110);
  edUserName = Named<QLineEdit>(person, "edUserName");
  edUserName->setMaxLength(8);
  cmbUserPrivelege = Named<QComboBox>(person, "cmbUserPrivelege");
  cmbUserPrivelege->addItems({QStringLiteral("Стандартный"), QStringLiteral("Администратор")});
  // While the list is disabled CheckFilled passes over it.
  cmbUserPrivelege->setEnabled(false);
  chbUserActiv = Named<QCheckBox>(person, "chbUserActiv");
  chbUserActiv->setText(QStringLiteral("Активный"));
  pg->addWidget(new QLabel(QStringLiteral("ID:"), person), 0, 0);
  pg->addWidget(edID, 0, 1);
  pg->addWidget(chbUserActiv, 0, 2);
  pg->addWidget(new QLabel(QStringLiteral("Имя:"), person), 1, 0);
  pg->addWidget(edUserName, 1, 1, 1, 2);
  pg->addWidget(new QLabel(QStringLiteral("Привилегии:"), person), 2, 0);
  pg->addWidget(cmbUserPrivelege, 2, 1, 1, 2);
  pg->setColumnStretch(1, 1);
  root->addWidget(person);

  auto *validity = new QGroupBox(QStringLiteral("  Срок действия ключа  "), this);
  auto *vl = new QHBoxLayout(validity);
  auto *start = Named<TDateEdit>(validity, "edStart");
  auto *expire = Named<TDateEdit>(validity, "edExpire");
  // The pickers get the same clock that SetDefaultDate and CheckDates read, so that all agree on
  // what today is.
  start->SetClock(FContext.Clock());
  expire->SetClock(FContext.Clock());
  edStart = start;
  edExpire = expire;
  vl->addWidget(new QLabel(QStringLiteral("с"), validity));
  vl->addWidget(edStart, 1);
  vl->addWidget(new QLabel(QStringLiteral("по"), validity));
  vl->addWidget(edExpire, 1);
  root->addWidget(validity);
}

void TUserPersonPart::SetDefaultDate(QDateEdit *aPicker) {
  if (!aPicker) return;
  // Without the block the default date would go through dateChanged into the key and overwrite the
  // very date that is read from the key below.
  const QSignalBlocker block(aPicker);
  const bool expire = aPicker == edExpire;
  const QDate today = DateTimeToQDateTime(FContext.Clock().WallNow()).date();
  // On 1 March the start shows 1 March and the expiry 31 March. A disabled picker stays at this
  // default, and the key keeps its own date.
  aPicker->setDate(expire ? today.addDays(30) : today);
  if (aPicker->isEnabled() && FContext.Key) aPicker->setDate(TDateEdit::DateOf(expire ? FContext.Key->Finish() : FContext.Key->Start()));
}

int TUserPersonPart::MaxNameLength() const { return edUserName->maxLength(); }

void TUserPersonPart::SetMaxNameLength(int aValue) {
  if (aValue > 0) edUserName->setMaxLength(aValue);
}

// Setting the texts runs the handlers, so the key receives back what the controls hold. QLineEdit
// cuts a name longer than its limit, so SetMaxNameLength belongs before this call.
void TUserPersonPart::ShowKey() {
  TBIOKey *key = FContext.Key;
  // Noted from the key itself before anyone can edit the dates; CheckDates later accepts two empty
  // dates on the strength of it.
  FOpenedWithoutDates = FContext.FormMode() == fmEdit && key && key->Start() == 0 && key->Finish() == 0;
  cmbUserPrivelege->setEnabled(false);
  if (FContext.FormMode() == fmAdmin) {
    chbUserActiv->setEnabled(false);
    edID->setEnabled(false);
    // An administrator's key keeps its number when it has one and otherwise gets 1.
    edID->setText(key->ID() > 0 ? QString::number(key->ID()) : QStringLiteral("1"));
    chbUserActiv->setChecked(true);
    edUserName->setText(QStringLiteral("Админ"));
    cmbUserPrivelege->setCurrentIndex(1);
    // The index signal comes only when the index changes. The explicit call writes the level even
    // if the list already stood there.
    PrivilegeChange();
    ActiveClick();
    return;
  }
  if (FContext.FormMode() == fmEdit) {
    edUserName->setText(key->Owner());
    edID->setText(QString::number(key->ID()));
    edID->setEnabled(false);
    // Any level other than 0 shows as the second entry, which PrivilegeChange writes back as 3.
    cmbUserPrivelege->setCurrentIndex(key->Level() != 0 ? 1 : 0);
  } else {
    cmbUserPrivelege->setCurrentIndex(0);
    // The bounds leave out 1, the number the administrator mode falls back to, and
    // cTempEnrollUser. A result of 7 proposes the name "User7".
    const int id = FContext.CurrentDevice->KeysCash()->GetFirstUnicID(2, cTempEnrollUser - 1);
    edID->setText(QString::number(id));
    edUserName->setText(QStringLiteral("User") + QString::number(id));
    edID->setEnabled(true);
  }
  PrivilegeChange();
  chbUserActiv->setChecked(key->Enabled() != 0);
  ActiveClick();
}

void TUserPersonPart::PrivilegeChange() {
  // Index 0 gives level 0 and index 1 gives level 3; no selection (-1) counts as 0.
  if (FContext.Key) FContext.Key->SetLevel(std::max(0, cmbUserPrivelege->currentIndex()) * 3);
}

void TUserPersonPart::ActiveClick() {
  if (FContext.Key) FContext.Key->SetEnabledBool(chbUserActiv->isChecked());
}

bool TUserPersonPart::CheckID(const TKeyRefusal &aRefuse) {
  qint64 id = KeyNumberOf(edID->text(), -1);
  // The highest number belongs to the temporary enrolment user.
  if (id >= cTempEnrollUser) id = -1;
  // A key with ID 0 would be written to the terminal but never listed: the IDs start at 1.
  if (id < 1) return aRefuse(QStringLiteral("Некорректный номер идентификатора"), nullptr);
  TBIOKeyList *cache = FContext.CurrentDevice->KeysCash();
  // Only a new key can clash. When an existing key is edited, the cache entry with this number is
  // that key itself.
  if (FContext.FormMode() == fmAdd && cache->Contains(int(id))) {
    // Its name as the cache holds it: a check talks to no terminal.
    std::unique_ptr<TBIOKey> other = cache->GetValue(int(id), false);
    return aRefuse(QStringLiteral("ID: \"") + edID->text() + QStringLiteral("\" используется в ключе: \"") +
                       (other ? other->Owner() : QString()) + QStringLiteral("\""),
                   nullptr);
  }
  // Reached only with a number from 1 to cTempEnrollUser - 1; a refusal above leaves the key's ID
  // as it was.
  FContext.Key->SetID(int(id));
  return true;
}

// Stops at the first empty control and passes it on for the focus, so the user fills them one at a
// time.
bool TUserPersonPart::CheckFilled(const TKeyRefusal &aRefuse) {
  const std::pair<QWidget *, const char *> required[] = {{edID, "Не задан номер идентификатора"},
                                                         {edUserName, "Не заполнено имя сотрудника"},
                                                         {cmbUserPrivelege, "Не заданы привилегии пользователя"}};
  for (const auto &r : required) {
    // isHidden is true only for a control hidden on its own account, so one whose window is merely
    // not shown yet is still checked. The ID is disabled in edit mode and is passed over there.
    if (r.first->isHidden() || !r.first->isEnabled()) continue;
    // A line edit has a "text" property; the combo box lacks it and is read through "currentText".
    const QString text = GUIProps::Get(r.first, QStringLiteral("text")).isValid() ? r.first->property("text").toString()
                                                                                  : r.first->property("currentText").toString();
    const QString t = text.trimmed();
    if (t.isEmpty() || t == QLatin1String(".  .")) return aRefuse(QString::fromUtf8(r.second), r.first);
  }
  return true;
}

bool TUserPersonPart::CheckDates(const TKeyRefusal &aRefuse, bool aRouteKeepsDates) {
  const TDateTime start = DaysOfDate(edStart->date()), end = DaysOfDate(edExpire->date());
  // A route that keeps no dates takes a key without any: it is what the terminal holds. So does a
  // key the terminal gave without dates: it is saved as it came.
  const bool noDates = start == 0 && end == 0 && (!aRouteKeepsDates || FOpenedWithoutDates);
  // One date without the other is refused on every route. The focus goes to the start when it is
  // the missing one, otherwise to the expiry.
  if ((start == 0 || end == 0) && !noDates)
    return aRefuse(QStringLiteral("Срок действия ключа не может быть пустым!"), start == 0 ? edStart : edExpire);
  // Equal dates pass. For reversed dates today decides which one is blamed: on day 100 with start
  // 120, an end of 90 has already passed, so the expiry gets the focus, while an end of 110 is
  // still ahead and the start gets it. The floor drops the time of day, so a key that ends today
  // does not count as past.
  if (!noDates && end < start) {
    if (std::floor(FContext.Clock().WallNow()) > end)
      return aRefuse(QStringLiteral("Дата окончания срока действия ключа не может быть меньше даты начала действия!"),
                     edExpire);
    return aRefuse(QStringLiteral("Дата начала не может быть больше даты окончания срока действия ключа!"), edStart);
  }
  return true;
}
