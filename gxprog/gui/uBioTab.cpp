// The biometric protection of the newer face terminals on the system tab: body temperature, mask,
// special QR code, alcohol check and the external-controller link. Each group is a set of
// parameter controls (the option each one shows is named in its hint) that is read from the
// terminal, edited, and written back with only the values the user changed; the values last read
// or written are remembered to tell which ones those are.
#include "uBioTab.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QRegularExpressionValidator>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

#include "DeviceFrameUnt_Parts.h"
#include "qvkDialogs.h"
#include "uBusyRunner.h"
#include "uClockWait.h"
#include "uDeviceTabHost.h"
#include "uParamHint.h"
#include "uWindowThread.h"

using namespace devframe;

namespace {

// The kind decides which widget BuildGroups makes: a check box, a field for digits, a field for
// decimals or a list of three distances. Later code no longer sees the kind and goes by the
// widget's class and its Tag.
enum TBioKind { bkCheck, bkEdit, bkTemperature, bkCombo };

// Shown points to a bool member of the capabilities, so ShowCapabilities can test the right one
// for each row without a switch. Tags must be above zero, because the read menu takes zero for an
// item without a group.
struct TBioGroup {
  int Tag;
  const char *Name;
  const char *Title;
  // The model's capability the group needs.
  bool TDeviceCapabilities::*Shown;
};

// Top down as the tab shows them.
const TBioGroup cBioGroups[] = {
    {TParamControls::tgTemperature, "grpTemperature", "Измерение температуры", &TDeviceCapabilities::Temperature},
    {TParamControls::tgMask, "grpMask", "Контроль маски", &TDeviceCapabilities::Mask},
    {TParamControls::tgSpecialQR, "grpSpecialQRCode", "Специальный QR-код", &TDeviceCapabilities::SpecialQR},
    {TParamControls::tgWiegand, "grpWiegandCode", "Внешний контроллер", &TDeviceCapabilities::Wiegand},
    {TParamControls::tgAlcohol, "grpAlcoCheck", "Проверка на алкоголь", &TDeviceCapabilities::Alcohol}};

// Used where the controls of all groups are gathered or updated together. A new group has to be
// added here as well as to cBioGroups, or Clear and the test for changes pass over it; reading and
// writing walk tag lists of their own.
const QList<int> &AllBioTags() {
  static const QList<int> tags = {TParamControls::tgMask, TParamControls::tgTemperature, TParamControls::tgSpecialQR,
                                  TParamControls::tgAlcohol, TParamControls::tgWiegand};
  return tags;
}

// The value a control holds, as the remembered values keep it.
QString ValueText(const QWidget *aControl) {
  // These texts are compared only with earlier results of this same function, so they need not
  // match what the terminal receives. A field is kept exactly as typed: after "37.1" was
  // remembered, "37,1" counts as a change.
  if (auto *e = qobject_cast<const QLineEdit *>(aControl)) return e->text();
  if (auto *c = qobject_cast<const QCheckBox *>(aControl)) return QLatin1String(c->isChecked() ? "1" : "0");
  if (auto *c = qobject_cast<const QComboBox *>(aControl)) return QString::number(c->currentIndex());
  return QString();
}

} // namespace

// =================================================================================================
// Building

TBioTab::TBioTab(TDeviceTabHost &aHost, QWidget *aTab, QWidget *aParent)
    : QGroupBox(QString::fromUtf8("Биозащита"), aParent), FHost(aHost), FTab(aTab), FParams(aHost, this) {
  setObjectName(QStringLiteral("grpBioProtection"));
  // The layout must exist before BuildGroups, which fetches it through layout() and casts it to
  // this type.
  auto *bl = new QVBoxLayout(this);
  BuildGroups();
  bl->addWidget(BuildButtons());
  bl->addStretch(1);
  hide();
}

bool TBioTab::AnyGroupShown() const {
  // isHidden reports whether the group itself was hidden. isVisible would also be false for a
  // shown group while this box or its tab is not on screen.
  for (const auto &[tag, box] : FGroups)
    if (!box->isHidden()) return true;
  return false;
}

void TBioTab::ShowCapabilities(const TDeviceCapabilities &aCaps) {
  // at() throws for an unknown tag, which cannot happen here since BuildGroups filled the map from
  // the same table.
  for (const TBioGroup &g : cBioGroups) FGroups.at(g.Tag)->setVisible(aCaps.*g.Shown);
}

bool TBioTab::SystemTabShown() const { return FHost.Device() && FHost.TabShown(FTab); }

void TBioTab::BuildGroups() {
  QGroupBox *bio = this;
  auto *bl = static_cast<QVBoxLayout *>(layout());
  for (const TBioGroup &g : cBioGroups) {
    auto *box = FGroups[g.Tag] = new QGroupBox(QString::fromUtf8(g.Title), bio);
    box->setObjectName(QString::fromLatin1(g.Name));
    box->setProperty("Tag", g.Tag);
    // Given the box as parent, the grid installs itself as the box's layout; the loop over the
    // controls gets it back from there.
    new QGridLayout(box);
    // Nothing of a group is usable before its first read.
    box->setEnabled(false);
    box->hide();
    bl->addWidget(box);
  }
  // The groups' controls top down, each kept in its member.
  struct TBioControl {
    int Tag;
    const char *Caption;
    const char *Name;
    TBioKind Kind;
    // The tooltip is also data: ControlParamText parses this JSON back for the name, the limits
    // and the messages. param_name is sent letter for letter, so a spelling such as
    // "EnalbeMaskDetection" must not be tidied up.
    const char *Hint;
    // A check box's member; another control's, and its caption's.
    TCheckBox *TBioTab::*Check;
    QWidget *TBioTab::*Value;
    QLabel *TBioTab::*Label;
  };
  // The order of the rows within a group is the order of its controls on the tab.
  static const TBioControl cBioControls[] = {
      {TParamControls::tgTemperature, "Включено", "chbTemperatureScreening", bkCheck, R"({"param_name":"EnalbeIRTempDetection"})", &TBioTab::chbTemperatureScreening, nullptr, nullptr},
      {TParamControls::tgTemperature, "Пороговое значение:", "edtHighTemperatureThresholdValue", bkTemperature,
       R"({"param_name":"IRTempThreshold","min":35,"max":41,"default":"37.1"})", nullptr, &TBioTab::edtHighTemperatureThresholdValue, &TBioTab::lbHighTemperatureThresholdValue},
      {TParamControls::tgTemperature, "Запретить доступ с высокой температурой", "chbTemperatureOverThresholdAccessDenided",
       bkCheck, R"({"param_name":"EnableNormalIRTempPass"})", &TBioTab::chbTemperatureOverThresholdAccessDenided, nullptr, nullptr},
      {TParamControls::tgTemperature, "Отображение температуры тела", "chbEnableShowTemp", bkCheck,
       R"({"param_name":"EnableShowTemp"})", &TBioTab::chbEnableShowTemp, nullptr, nullptr},
      {TParamControls::tgTemperature, "Расстояние измерения температуры", "cmbIRTempDetectDistance", bkCombo,
       R"({"param_name":"IRTempDetectDistance"})", nullptr, &TBioTab::cmbIRTempDetectDistance, &TBioTab::lbIRTempDetectDistance},
      {TParamControls::tgMask, "Включен", "chbCheckMask", bkCheck, R"({"param_name":"EnalbeMaskDetection"})", &TBioTab::chbCheckMask, nullptr, nullptr},
      {TParamControls::tgMask, "Запретить доступ без маски", "chbDenyAccessWithoutMask", bkCheck,
       R"({"param_name":"EnableWearMaskPass"})", &TBioTab::chbDenyAccessWithoutMask, nullptr, nullptr},
      {TParamControls::tgMask, "Разрешить  доступ незарегистрированным", "chbEnableUnregisterPass", bkCheck,
       R"({"param_name":"EnableUnregisterPass"})", &TBioTab::chbEnableUnregisterPass, nullptr, nullptr},
      {TParamControls::tgSpecialQR, "Включен", "chbCheckSpecQR", bkCheck, R"({"param_name":"CheckQRCode"})", &TBioTab::chbCheckSpecQR, nullptr, nullptr},
      {TParamControls::tgSpecialQR, "Разрешить доступ с \nпустым QR-кодом", "chbDenyAccessWithoutSpecQR", bkCheck,
       R"({"param_name":"AllowBlankQRCode"})", &TBioTab::chbDenyAccessWithoutSpecQR, nullptr, nullptr},
      {TParamControls::tgAlcohol, "Включен", "chbAlcoholCheckFunOn", bkCheck, R"({"param_name":"AlcoholCheckFunOn"})", &TBioTab::chbAlcoholCheckFunOn, nullptr, nullptr},
      {TParamControls::tgAlcohol, "Разрешить доступ с превышением", "chbAllowDrunkPass", bkCheck,
       R"({"param_name":"Allow_drunk_pass"})", &TBioTab::chbAllowDrunkPass, nullptr, nullptr},
      {TParamControls::tgAlcohol, "Пороговое значение                (мг/л * 0,01):", "edtAlcoholCheckThreshold", bkEdit,
       R"({"param_name":"AlcoholCheckThreshold","min":0,"max":200,"default":"16"})", nullptr, &TBioTab::edtAlcoholCheckThreshold, &TBioTab::lbAlcoholCheckThreshold},
      {TParamControls::tgAlcohol, "Время ожидания (сек.):", "edtAlcoholWaitTime", bkEdit,
       R"({"param_name":"AlcoholWaitTime","min":1,"max":60,"default":"5"})", nullptr, &TBioTab::edtAlcoholWaitTime, &TBioTab::lbAlcoholWaitTime},
      {TParamControls::tgWiegand, "Включен", "chbWiegandCodeFunOn", bkCheck,
       R"({"param_name":"sen_flag","after_checked":"После включения режима связи с внешним контроллером необходимо )"
       R"(перезагрузить биоконтроллер!","after_unchecked":"После выключения режима связи с внешним контроллером )"
       R"(необходимо перезагрузить биоконтроллер!"})", &TBioTab::chbWiegandCodeFunOn, nullptr, nullptr},
      {TParamControls::tgWiegand, "Время ожидания (сек.):", "edtWiegandCodeThreshold", bkEdit,
       R"({"param_name":"sen_time","min":1,"max":10,"default":"2"})", nullptr, &TBioTab::edtWiegandCodeThreshold, &TBioTab::lbWiegandCodeThreshold},
  };
  static const QRegularExpression digits(QStringLiteral("^[0-9]*$"));
  // Takes a comma or a point, so both "37,1" and "37.1" can be typed. Both patterns also let an
  // empty text through and know nothing of limits; the range is tested only when writing.
  static const QRegularExpression decimal(QStringLiteral("^[0-9]*([.,][0-9]*)?$"));
  for (const TBioControl &c : cBioControls) {
    QGroupBox *box = FGroups.at(c.Tag);
    auto *grid = static_cast<QGridLayout *>(box->layout());
    // Read once before anything is added, so a caption and its control share a row and the next
    // control gets a new one.
    const int row = grid->rowCount();
    QWidget *control = nullptr;
    if (c.Kind == bkCheck) {
      auto *check = this->*c.Check = new TCheckBox(QString::fromUtf8(c.Caption), box);
      // clicked comes from the user, not from setChecked, so values set by a read or by
      // UpdateBioProtectionState do not run the handler again.
      connect(check, &QCheckBox::clicked, this, [this, check] { BioControlChanged(check); });
      grid->addWidget(check, row, 0, 1, 2);
      control = check;
    } else {
      auto *label = this->*c.Label = new QLabel(QString::fromUtf8(c.Caption), box);
      // Replaces the three-letter prefix: "edtAlcoholWaitTime" gives "lbAlcoholWaitTime".
      label->setObjectName(QStringLiteral("lb") + QString::fromLatin1(c.Name).mid(3));
      grid->addWidget(label, row, 0);
      if (c.Kind == bkCombo) {
        auto *combo = new QComboBox(box);
        // The position in the list is the value sent to the terminal: 0, 1 and 2 in this order.
        // Reordering or inserting an entry changes what gets written.
        combo->addItems({QString::fromUtf8("Близко"), QString::fromUtf8("Нормально"), QString::fromUtf8("Далеко")});
        // Selected before the signal is connected. The handler ends in btnWriteBioProtection,
        // which BuildButtons creates only after all groups are built.
        combo->setCurrentIndex(1);
        connect(combo, &QComboBox::currentIndexChanged, this, [this, combo] { BioControlChanged(combo); });
        control = combo;
      } else {
        auto *edit = new QLineEdit(box);
        edit->setValidator(new QRegularExpressionValidator(c.Kind == bkTemperature ? decimal : digits, edit));
        edit->setMaximumWidth(80);
        // Unlike the check boxes' signal, this one also fires while a read or Clear fills the
        // field, so a field may be marked as changed for a moment. Those methods put the state
        // right afterwards.
        connect(edit, &QLineEdit::textChanged, this, [this, edit] { BioControlChanged(edit); });
        control = edit;
      }
      this->*c.Value = control;
      FParams.SetLabel(control, label);
      grid->addWidget(control, row, 1, Qt::AlignLeft);
    }
    control->setObjectName(QString::fromLatin1(c.Name));
    control->setToolTip(QString::fromUtf8(c.Hint));
    control->setProperty("Tag", c.Tag);
    if (c.Kind == bkCombo) FParams.AttachMenu(control);
  }
}

QWidget *TBioTab::BuildButtons() {
  auto *buttons = new QWidget(this);
  buttons->setObjectName(QStringLiteral("pnlButtons"));
  auto *hl = new QHBoxLayout(buttons);
  hl->setContentsMargins(0, 0, 0, 0);
  auto *read = Named<QToolButton>(buttons, "btnReadBioProtection");
  read->setText(QString::fromUtf8("Считать"));
  // A click on the button itself reads all shown groups; its arrow opens the menu for reading a
  // single one.
  read->setPopupMode(QToolButton::MenuButtonPopup);
  auto *menu = new QMenu(read);
  menu->setObjectName(QStringLiteral("pmBioProtection"));
  QAction *all = menu->addAction(QString::fromUtf8("Считать все"));
  all->setObjectName(QStringLiteral("miReadAllBioProtection"));
  connect(all, &QAction::triggered, this, [this] { btnReadBioProtectionClick(); });
  const struct {
    int Tag;
    const char *Name, *Text;
  } items[] = {{TParamControls::tgTemperature, "miTemperature", "Измерение температуры"},
               {TParamControls::tgMask, "miMask", "Контроль маски"},
               {TParamControls::tgSpecialQR, "miSpecialQRCode", "Специальный QR-код"},
               {TParamControls::tgWiegand, "miWiegandCode", "Внешний контроллер"},
               {TParamControls::tgAlcohol, "miAlcoCheck", "Проверка на алкоголь"}};
  for (const auto &i : items) {
    QAction *a = menu->addAction(QString::fromUtf8(i.Text));
    a->setObjectName(QString::fromLatin1(i.Name));
    a->setProperty("Tag", i.Tag);
    // Copied so that the action owns its tag; the items array is gone by the time the menu is
    // used.
    const int tag = i.Tag;
    connect(a, &QAction::triggered, this, [this, tag] { miTemperatureClick(tag); });
  }
  // Each group's item only while the group is shown.
  connect(menu, &QMenu::aboutToShow, this, [this, menu] {
    for (QAction *a : menu->actions()) {
      // The item for reading everything has no Tag property, which converts to 0, so it is skipped
      // below and stays visible.
      const int tag = a->property("Tag").toInt();
      if (tag <= 0) continue;
      for (const TBioGroup &g : cBioGroups)
        if (g.Tag == tag) a->setVisible(!FGroups.at(g.Tag)->isHidden());
    }
  });
  read->setMenu(menu);
  connect(read, &QToolButton::clicked, this, [this] { btnReadBioProtectionClick(); });
  hl->addWidget(read);
  auto *write = btnWriteBioProtection = Button(buttons, "btnWriteBioProtection", "Записать");
  write->setEnabled(false);
  connect(write, &QPushButton::clicked, this, [this] { btnWriteBioProtectionClick(); });
  hl->addStretch(1);
  return buttons;
}

void TBioTab::Clear() {
  // Setting a value can mark the field as changed, because the old terminal's values are still
  // remembered at this point. The mark is therefore removed after the value is set, and the write
  // button is disabled last of all.
  for (int tag : AllBioTags())
    for (QWidget *w : FParams.Controls(tag)) {
      FParams.SetValue(w, QString());
      FParams.PaintChanged(w, false);
    }
  for (const auto &[tag, box] : FGroups) box->setEnabled(false);
  // The values remembered were another terminal's: nothing counts as changed until a read.
  FPendingValues.clear();
  btnWriteBioProtection->setEnabled(false);
}

// =================================================================================================
// The parameter machinery

QString TBioTab::ControlParamText(QWidget *aControl) {
  // Builds "name=value" from the control and the hint in its tooltip, for example
  // "EnableShowTemp=1". It is meant for writing only, since it also removes the changed mark, may
  // show a message and may throw. A hint that cannot be parsed gives an empty text, which
  // WriteParamGroup leaves out.
  TParamAttribute a;
  if (!TParamAttribute::Parse(aControl->toolTip(), a)) return QString();
  const QString name = a.ParamName.trimmed() + QLatin1Char('=');
  if (auto *check = qobject_cast<QCheckBox *>(aControl)) {
    // The message depends on the new state and appears while the values are being collected,
    // before anything of this group is sent. As unchanged controls never get here, it shows only
    // when the setting was really switched.
    const QString after = check->isChecked() ? a.AfterChecked : a.AfterUnchecked;
    if (!after.isEmpty())
      FHost.Say(QString::fromUtf8("Редактирование параметров"), after, TqvkDialogRequest::mtWarning);
    FParams.PaintChanged(check, false);
    return name + QLatin1String(check->isChecked() ? "1" : "0");
  }
  if (auto *edit = qobject_cast<QLineEdit *>(aControl)) {
    // The group's tag stands for the number format, so another whole-number field in the
    // temperature group would be treated as a temperature as well.
    const bool temperature = edit->property("Tag").toInt() == TParamControls::tgTemperature;
    const double value = temperature ? TemperatureTyped(edit->text()) : ToInt(edit->text(), 0);
    // Throwing leaves WriteParamGroup before its send, so one value out of range keeps the whole
    // group from being written.
    if (const QString refusal = a.RangeError(value, edit->text()); !refusal.isEmpty()) throw TParamRangeError(refusal);
    FParams.PaintChanged(edit, false);
    return name + (temperature ? TemperatureStored(value) : QString::number(int(value)));
  }
  if (auto *combo = qobject_cast<QComboBox *>(aControl)) return name + QString::number(combo->currentIndex());
  return QString();
}

void TBioTab::WriteParamGroup(int aTag) {
  const QList<QWidget *> controls = FParams.Controls(aTag);
  QStringList texts;
  for (QWidget *w : controls) {
    // Only the control's value counts, not whether it is enabled. The pass for the unregistered,
    // switched off and disabled because of the external controller, is thus still written as 0 if
    // it was 1 before.
    if (ValuesUnchanged({w})) continue;
    const QString t = ControlParamText(w).trimmed();
    if (!t.isEmpty()) texts << t;
  }
  if (!texts.isEmpty() && FHost.Device()) {
    // The changed values of a group travel in one call, such as
    // "EnalbeMaskDetection=1,EnableWearMaskPass=0". The flag starts as false, so a call that never
    // gets as far as the terminal counts as refused too.
    bool stored = false;
    FHost.OnDevice(QString(), [&](TBIODevice &d) { stored = d.SetSystemOptions(texts.join(QLatin1Char(','))); });
    // The exception also keeps the caller from remembering the values, so they still count as
    // changed and can be written again.
    if (!stored)
      throw std::runtime_error(QString::fromUtf8("Прибор не принял параметры: %1").arg(texts.join(QStringLiteral(", "))).toStdString());
  }
}

void TBioTab::RememberValues(const QList<QWidget *> &aControls, bool aClear) {
  // Reading everything starts from an empty map. Reading or writing one group only replaces its
  // own entries, so edits waiting in other groups are still recognized as changes.
  if (aClear) FPendingValues.clear();
  for (QWidget *w : aControls)
    if (qobject_cast<QLineEdit *>(w) || qobject_cast<QCheckBox *>(w) || qobject_cast<QComboBox *>(w))
      FPendingValues.insert(w->objectName(), ValueText(w));
}

bool TBioTab::ValuesUnchanged(const QList<QWidget *> &aControls) const {
  // With nothing remembered there is nothing to compare with, so before the first read no value
  // counts as changed. The same holds below for a single control without an entry.
  if (FPendingValues.isEmpty()) return true;
  for (QWidget *w : aControls) {
    const auto it = FPendingValues.constFind(w->objectName());
    if (it != FPendingValues.constEnd() && *it != ValueText(w)) return false;
  }
  return true;
}

// =================================================================================================
// The groups' state

void TBioTab::UpdateBioProtectionState(const QList<int> &aTags) {
  // Hidden groups are left untouched throughout. A child enabled inside a disabled group box stays
  // unusable until the box is enabled, so its state can be set here in advance.
  const auto shown = [this](int aTag) { return !FGroups.at(aTag)->isHidden(); };
  const auto checked = [](const QCheckBox *aCheck) { return aCheck->isChecked(); };
  const auto enable = [](std::initializer_list<QWidget *> aControls, bool aOn) {
    for (QWidget *w : aControls) w->setEnabled(aOn);
  };
  QCheckBox *unregistered = chbEnableUnregisterPass;
  // The external controller decides on strangers itself: no pass for the unregistered then.
  const auto externalRules = [&] {
    // Returns true when the controller has taken the option over, so that the caller does not
    // enable it again. setChecked sends no clicked signal and so causes no second pass, but the
    // new value is included in the test for the write button at the end.
    if (shown(TParamControls::tgWiegand) && checked(chbWiegandCodeFunOn)) {
      unregistered->setEnabled(false);
      unregistered->setChecked(false);
      return true;
    }
    return false;
  };
  for (int tag : aTags) {
    switch (tag) {
    case TParamControls::tgTemperature:
      if (!shown(TParamControls::tgTemperature)) break;
      // The group's own switch stays usable while it is off, since otherwise it could not be
      // switched on again.
      enable({chbTemperatureScreening}, true);
      enable({edtHighTemperatureThresholdValue, lbHighTemperatureThresholdValue,
              chbTemperatureOverThresholdAccessDenided, chbEnableShowTemp, cmbIRTempDetectDistance,
              lbIRTempDetectDistance},
             checked(chbTemperatureScreening));
      break;
    case TParamControls::tgSpecialQR:
      if (!shown(TParamControls::tgSpecialQR)) break;
      enable({chbCheckSpecQR}, true);
      enable({chbDenyAccessWithoutSpecQR}, checked(chbCheckSpecQR));
      break;
    case TParamControls::tgMask:
      if (!shown(TParamControls::tgMask)) break;
      enable({chbCheckMask}, true);
      enable({chbDenyAccessWithoutMask}, checked(chbCheckMask));
      // Without the controller the option simply follows the mask check. Only its usability is
      // restored: a tick that the controller removed does not come back.
      if (!externalRules()) unregistered->setEnabled(checked(chbCheckMask));
      break;
    case TParamControls::tgAlcohol:
      if (!shown(TParamControls::tgAlcohol)) break;
      enable({chbAlcoholCheckFunOn}, true);
      enable({chbAllowDrunkPass, edtAlcoholCheckThreshold, lbAlcoholCheckThreshold, edtAlcoholWaitTime,
              lbAlcoholWaitTime},
             checked(chbAlcoholCheckFunOn));
      break;
    case TParamControls::tgWiegand:
      if (!shown(TParamControls::tgWiegand)) break;
      enable({chbWiegandCodeFunOn}, true);
      enable({edtWiegandCodeThreshold, lbWiegandCodeThreshold}, checked(chbWiegandCodeFunOn));
      // The order of the tests matters because externalRules changes the option as it answers: a
      // mask group that is hidden or not yet read must not be touched. If the controller is off,
      // the option becomes usable again only while the mask check is on.
      if (shown(TParamControls::tgMask) && FGroups.at(TParamControls::tgMask)->isEnabled() && !externalRules() &&
          checked(chbCheckMask))
        unregistered->setEnabled(true);
      break;
    default: break;
    }
  }
  // All groups are compared, not just those passed in, so undoing an edit in one group leaves the
  // button enabled while another still has changes.
  QList<QWidget *> all;
  for (int tag : AllBioTags()) all << FParams.Controls(tag);
  btnWriteBioProtection->setEnabled(!ValuesUnchanged(all));
}

// Typing 18 over a remembered 16 marks the field and enables writing; typing 16 again takes both
// back. Lists enable writing in the same way but are not marked.
void TBioTab::BioControlChanged(QWidget *aControl) {
  UpdateBioProtectionState({aControl->property("Tag").toInt()});
  if (!qobject_cast<QComboBox *>(aControl)) FParams.PaintChanged(aControl, !ValuesUnchanged({aControl}));
}

// =================================================================================================
// Reading and writing

void TBioTab::btnReadBioProtectionClick() {
  if (!SystemTabShown()) return;
  QList<QWidget *> all;
  for (int tag : AllBioTags()) all << FParams.Controls(tag);
  if (!ValuesUnchanged(all) &&
      !FHost.Ask(QString::fromUtf8("Параметры биозащиты"),
           QString::fromUtf8("Параметры конфигурации были изменены!\rПри повторном считывании изменения будут утеряны, "
                             "считать параметры?"),
           TqvkDialogRequest::mtConfirmation, true))
    return;
  TBusyRunner::TScope scope(FHost.Runner(), QString::fromUtf8("Считывание настроек биозащиты."), 1);
  // Hidden groups are not read, as the model lacks what they need. The order is that of this list,
  // not that of the tab.
  for (const int tag : {TParamControls::tgTemperature, TParamControls::tgMask, TParamControls::tgSpecialQR, TParamControls::tgAlcohol, TParamControls::tgWiegand})
    for (const TBioGroup &g : cBioGroups)
      if (g.Tag == tag && !FGroups.at(g.Tag)->isHidden()) FParams.ReadGroup(tag);
  for (const TBioGroup &g : cBioGroups) FGroups.at(g.Tag)->setEnabled(true);
  // Has to follow the reads, as it takes the values from the controls, and precede the update,
  // which compares against them to set the write button.
  RememberValues(all, true);
  // Runs after the boxes were enabled: the branch for the external controller asks whether the
  // mask group is enabled.
  UpdateBioProtectionState(AllBioTags());
  ClockWait(FHost.Clock(), 500, {}, LetEventsRun);
}

// Serves the menu items of all groups, with the tag choosing the group. An unknown tag or a hidden
// group ends it without a read.
void TBioTab::miTemperatureClick(int aTag) {
  const TBioGroup *group = nullptr;
  for (const TBioGroup &g : cBioGroups)
    if (g.Tag == aTag) group = &g;
  if (!group || !SystemTabShown()) return;
  QWidget *box = FGroups.at(group->Tag);
  if (box->isHidden()) return;
  const QList<QWidget *> controls = FParams.Controls(aTag);
  // Only edits in this group would be lost, so changes elsewhere raise no question.
  if (!ValuesUnchanged(controls) &&
      !FHost.Ask(QString::fromUtf8("Параметры биозащиты"),
           QString::fromUtf8("Параметры конфигурации были изменены!\rПри повторном считывании изменения будут утеряны, "
                             "считать параметры?"),
           TqvkDialogRequest::mtConfirmation, true))
    return;
  TBusyRunner::TScope scope(FHost.Runner(),
                            QString::fromUtf8("Считывание настроек биозащиты (") + QString::fromUtf8(group->Title) +
                                QStringLiteral(")."),
                            1);
  FParams.ReadGroup(aTag);
  // Passing false keeps what is remembered of the other groups, and with it their unsaved edits.
  RememberValues(controls, false);
  box->setEnabled(true);
  UpdateBioProtectionState({aTag});
  ClockWait(FHost.Clock(), 500, {}, LetEventsRun);
}

void TBioTab::btnWriteBioProtectionClick() {
  if (!SystemTabShown()) return;
  // Kept until the busy scope below has ended, so the error is shown only after that.
  QString error;
  {
    TBusyRunner::TScope scope(FHost.Runner(), QString::fromUtf8("Запись настроек биозащиты."), 1);
    try {
      // The first failure ends the whole pass. Groups already written stay written, and those
      // after the failed one are not sent.
      for (const int tag : {TParamControls::tgMask, TParamControls::tgTemperature, TParamControls::tgSpecialQR, TParamControls::tgAlcohol, TParamControls::tgWiegand})
        for (const TBioGroup &g : cBioGroups) {
          QWidget *box = FGroups.at(g.Tag);
          // A group that is still disabled has not been read, so its controls say nothing about
          // the terminal and must not be written to it.
          if (g.Tag != tag || box->isHidden() || !box->isEnabled()) continue;
          WriteParamGroup(tag);
          // Done group by group, so that after a later failure the next attempt sends only what
          // has not been stored yet.
          RememberValues(FParams.Controls(tag), false);
        }
      // Reached only if no group failed; after an error the button keeps its state, so the user
      // can correct the value and try again.
      btnWriteBioProtection->setEnabled(false);
    } catch (const TParamRangeError &e) {
      // The range error carries its text as a QString of its own, while other exceptions are
      // converted from what().
      error = e.Text;
    } catch (const std::exception &e) {
      error = QString::fromStdString(e.what());
    }
    ClockWait(FHost.Clock(), 500, {}, LetEventsRun);
  }
  if (!error.isEmpty()) FHost.Say(QString::fromUtf8("Ошибка!"), error, TqvkDialogRequest::mtError);
}
