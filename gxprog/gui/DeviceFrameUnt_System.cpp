// The system tab: the terminal's raw options shown by parameter controls (each names its option in
// the JSON of its tool tip), the free parameter editor, blocking and restarting.
#include "DeviceFrameUnt.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollArea>
#include <QVBoxLayout>

#include "DeviceFrameUnt_Parts.h"
#include "qvkDialogs.h"
#include "uBusyRunner.h"
#include "stringlist.h"

using namespace devframe;

namespace {

// Set as the "Tag" property of each control made from cParams and passed to ReadParamGroup by the
// read button; both places must use the same value.
constexpr int cGeneralTag = 665;

// Picks the widget built for a row. It is separate from "readonly" in the hint: MAC is a pkEdit,
// so its field accepts typing, while its hint keeps the menu from writing it.
enum TParamKind { pkEdit, pkReadOnlyEdit, pkCombo, pkCheck };

// One parameter of the terminal and the control that shows it. Group has to name one of the group
// boxes made in BuildSystemTab, because the box found by that name is used without a check.
struct TParamRow {
  const char *Group;
  const char *Caption;
  const char *Control;
  const char *Label; // the caption's own name where a rule shows it
  TParamKind Kind;
  // The JSON that becomes the tool tip; reading and writing through the menu take the option's
  // name from there.
  const char *Hint;
  // The order matters: the index of the chosen item is the value written, so "Нет|Да" stands for 0
  // and 1. Null for the other kinds, and required for pkCombo.
  const char *Items; // combo items separated by '|'
};

// Rows appear inside their group in the order given here. A new parameter needs only a new line,
// as long as its group exists and its control name is not taken.
const TParamRow cParams[] = {
    {"grpInterfaces", "ID прибора", "edSysID", nullptr, pkEdit, R"({"param_name":"DeviceID"})", nullptr},
    {"grpEthernet", "TCP-порт", "edSysTCPPort", nullptr, pkEdit, R"({"param_name":"UDPPort"})", nullptr},
    {"grpEthernet", "TCP-адрес", "edSysTCPAddress", nullptr, pkEdit, R"({"param_name":"IPAddress"})", nullptr},
    {"grpEthernet", "TCP-маска", "edSysTCPMask", nullptr, pkEdit, R"({"param_name":"NetMask"})", nullptr},
    {"grpEthernet", "TCP-шлюз", "edSysTCPGW", nullptr, pkEdit, R"({"param_name":"GATEIPAddress"})", nullptr},
    {"grpEthernet", "MAC", "edSysmac", nullptr, pkEdit, R"({"param_name":"MAC","readonly":true})", nullptr},
    {"grpEthernet", "Включен", "cmbEthernet", "Label49", pkCombo, R"({"param_name":"~NetworkFunOn"})", "Нет|Да"},
    {"grpEthernet", "Использовать RFID ридер", "cbUseCardRider", "Label9", pkCombo,
     R"({"param_name":"~RFCardOn","readonly":true})", "Нет|Да"},
    {"grpEthernet", "Использовать Finger ридер", "cbUseFingerRider", "Label14", pkCombo,
     R"({"param_name":"FingerFunOn","readonly":true})", "Нет|Да"},
    {"grpEthernet", "Использовать Face ридер", "cbUseFaceRider", "Label36", pkCombo,
     R"({"param_name":"FaceFunOn","readonly":true})", "Нет|Да"},
    {"grpEthernet", "Использовать Palm ридер", "cbUsePalmRider", "Label48", pkCombo,
     R"({"param_name":"PvFunOn","readonly":true})", "Нет|Да"},
    {"grpHard", "Режим внешнего реле", "edTesmar1", nullptr, pkEdit, R"({"param_name":"Usetesmarcontrol"})", nullptr},
    {"grpHard", "ID ключа  управления", "edTesmarID", nullptr, pkEdit, R"({"param_name":"TesmarControId"})", nullptr},
    {"grpHard", "WiegandID", "Edit17", nullptr, pkEdit, R"({"param_name":"WiegandID"})", nullptr},
    {"grpHard", "Wiegand: Формат", "Edit7", nullptr, pkEdit, R"({"param_name":"WiegandFmt"})", nullptr},
    {"grpHard", "Бит на входе", "Edit8", nullptr, pkEdit, R"({"param_name":"ExtWGInBitsCount"})", nullptr},
    {"grpHard", "Формат входа", "Edit10", nullptr, pkEdit, R"({"param_name":"ExtWiegandInFmt"})", nullptr},
    {"grpHard", "Тип OUT", "Edit11", nullptr, pkEdit, R"({"param_name":"WiegandOutType"})", nullptr},
    {"grpHard", "Тип выхода", "Edit12", nullptr, pkEdit, R"({"param_name":"WGOutputType"})", nullptr},
    {"grpHard", "SiteCode", "Edit14", nullptr, pkEdit, R"({"param_name":"WGSiteCode"})", nullptr},
    {"grpHard", "Функция 3678", "edTesmar2", nullptr, pkEdit, R"({"param_name":"Is3678FunOn"})", nullptr},
    {"grpHard", "Функция 3677", "Edit15", nullptr, pkEdit, R"({"param_name":"Is3677FunOn"})", nullptr},
    {"grpHard", "Функция 3212", "Edit16", nullptr, pkEdit, R"({"param_name":"Is3212FunOn"})", nullptr},
    {"grpSystem", "Язык системы", "edSyslang", nullptr, pkEdit, R"({"param_name":"Language"})", nullptr},
    {"grpSystem", "Громкость", "edSysVol", nullptr, pkEdit, R"({"param_name":"VOLUME"})", nullptr},
    {"grpSystem", "Платформа", "edSysPlatform", nullptr, pkReadOnlyEdit, R"({"param_name":"~Platform"})", nullptr},
    {"grpSystem", "Алгоритм", "edSysAlg", nullptr, pkEdit, R"({"param_name":"~ZKFPVersion"})", nullptr},
    {"grpSystem", "Звук включен", "chbSysSound", nullptr, pkCheck, R"({"param_name":"VoiceOn"})", nullptr},
    {"grpSystem", "Max число  отпечатков", "edSysmaxFinger", nullptr, pkReadOnlyEdit,
     R"({"param_name":"LimitFpCount"})", nullptr},
    {"grpSystem", "Реле по контактам двери", "cbRelayByDoorContact", "Label50", pkCombo,
     R"({"param_name":"EnableDoorContactLock","readonly":false})", "Нет|Да"},
};

} // namespace

// Builds the tab from the outside in: scroll page, columns, empty groups, then the parameter rows,
// which look their group up by name. The panels added by hand come after the rows, since they are
// placed below whatever the group already holds.
QWidget *TDeviceFrame::BuildSystemTab() {
  auto *page = new QWidget;
  QWidget *inner = ScrollPage(page);
  // ScrollPage gives the inner widget a vertical layout, and a widget accepts a second one only
  // after the first is gone.
  delete inner->layout();
  auto *grid = new QGridLayout(inner);
  // Three columns of groups, each packed to the top; the external-relay group (MA300, F18) and
  // the biometric protection (the face terminals) share the third: no model has both. Where the
  // page is too narrow for the three, the third goes under the other two.
  auto *flow = new TFlowLayout;
  // The flow layout takes the grid's own spacing, so its columns stand as far apart as the grid's
  // cells would.
  flow->setSpacing(grid->horizontalSpacing());
  grid->addLayout(flow, 0, 0, 1, 3);
  QVBoxLayout *columns[3];
  for (int c = 0; c < 3; ++c) {
    auto *column = new QWidget(inner);
    columns[c] = new QVBoxLayout(column);
    columns[c]->setContentsMargins(0, 0, 0, 0);
    flow->addWidget(column);
  }
  const struct {
    const char *Name, *Title;
    int Column;
  } groups[] = {{"grpInterfaces", "Приборные интерфейсы", 0},
                {"grpEthernet", "Ethernet", 0},
                {"grpSystem", "Системные", 1},
                {"grpHard", "Безопасность", 2}};
  for (const auto &g : groups) {
    // The box is made a child of its column's widget, which still lies under inner, so the search
    // by name below finds it.
    auto *box = new QGroupBox(QString::fromUtf8(g.Title), columns[g.Column]->parentWidget());
    box->setObjectName(QString::fromLatin1(g.Name));
    new QGridLayout(box);
    columns[g.Column]->addWidget(box);
  }
  for (const TParamRow &p : cParams) {
    auto *box = inner->findChild<QGroupBox *>(QString::fromLatin1(p.Group));
    auto *gl = static_cast<QGridLayout *>(box->layout());
    // rowCount grows as widgets are added, so each parameter lands on a fresh row below the
    // previous one.
    const int row = gl->rowCount();
    auto *label = new QLabel(QString::fromUtf8(p.Caption), box);
    if (p.Label) label->setObjectName(QString::fromLatin1(p.Label));
    QWidget *control;
    switch (p.Kind) {
    case pkCombo: {
      auto *cb = new QComboBox(box);
      cb->addItems(QString::fromUtf8(p.Items).split(QLatin1Char('|')));
      // Nothing is chosen until a value has been read, so the box does not claim a "Нет" the
      // terminal never gave.
      cb->setCurrentIndex(-1);
      control = cb;
      break;
    }
    case pkCheck: control = new TCheckBox(QString(), box); break;
    default: {
      auto *e = new QLineEdit(box);
      // The default branch serves both kinds of edit; they differ in this flag alone.
      e->setReadOnly(p.Kind == pkReadOnlyEdit);
      control = e;
      break;
    }
    }
    control->setObjectName(QString::fromLatin1(p.Control));
    control->setToolTip(QString::fromLatin1(p.Hint));
    control->setProperty("Tag", cGeneralTag);
    // Each parameter is read and written on its own through its menu (not the three shown only).
    static const QStringList noMenu = {"edSysID", "edSysPlatform", "edSysmaxFinger"};
    // The three names left out still carry the tag and the hint, so they differ from the rest only
    // in having no menu of their own.
    if (!noMenu.contains(QString::fromLatin1(p.Control))) AttachParamMenu(control);
    gl->addWidget(label, row, 0);
    gl->addWidget(control, row, 1);
  }
  // The free parameter editor.
  auto *sys = inner->findChild<QGroupBox *>(QStringLiteral("grpSystem"));
  auto *params = new QGroupBox(QString::fromUtf8("Параметры"), sys);
  auto *ppl = new QGridLayout(params);
  ppl->addWidget(new QLabel(QString::fromUtf8("Имя"), params), 0, 0);
  auto *name = Named<QLineEdit>(params, "edParamName");
  ppl->addWidget(name, 0, 1);
  ppl->addWidget(new QLabel(QString::fromUtf8("Значение"), params), 1, 0);
  auto *value = Named<QLineEdit>(params, "edParamValue");
  ppl->addWidget(value, 1, 1);
  auto *write = Named<QPushButton>(params, "btnWriteParam", QString::fromUtf8("Записать"));
  auto *read = Named<QPushButton>(params, "btnReadParam", QString::fromUtf8("Считать"));
  ppl->addWidget(write, 2, 0);
  ppl->addWidget(read, 2, 1);
  write->setEnabled(false);
  read->setEnabled(false);
  // The row is the number of items already in the grid. Each parameter adds two, a label and a
  // control, so the seven parameters of grpSystem give row 14, safely past the last one used. The
  // rows skipped between stay empty.
  static_cast<QGridLayout *>(sys->layout())->addWidget(params, sys->layout()->count(), 0, 1, 2);
  // Both buttons follow the name: with nothing but blanks in it there is no option to address.
  // They start disabled because the field starts empty.
  connect(name, &QLineEdit::textChanged, this, [write, read](const QString &aText) {
    write->setEnabled(!aText.trimmed().isEmpty());
    read->setEnabled(!aText.trimmed().isEmpty());
  });
  connect(read, &QPushButton::clicked, this, [this, name, value] {
    if (!FDevice || name->text().trimmed().isEmpty()) return;
    // Cleared before the exchange, so that a failed or cancelled reading leaves an empty field and
    // not the value of the option read before.
    value->clear();
    const QString option = name->text();
    QString read;
    // The worker fills a local string and the widget is set only after OnDevice has returned,
    // since widgets belong to the GUI thread.
    OnDevice(QString::fromUtf8("Чтение параметра прибора"), [&](TBIODevice &d) { read = d.GetSystemOption(option); });
    value->setText(read);
  });
  connect(write, &QPushButton::clicked, this, [this, name, value] {
    if (!FDevice || name->text().trimmed().isEmpty()) return;
    // Any option can be named here, including one the terminal needs to work, so the write waits
    // for a yes; a no leaves both the terminal and the fields as they were.
    if (!Ask(QString::fromUtf8("Предупреждение"),
             QString::fromUtf8("Записать значение \"") + value->text() + QString::fromUtf8("\" в параметр \"") +
                 name->text() + QString::fromUtf8(", это может привести к неисправности прибора!\rПродолжить?"),
             TqvkDialogRequest::mtWarning, true))
      return;
    // What the terminal holds afterwards is shown, whether or not it took the value.
    const QString option = name->text();
    // The result is not needed here: a failure has already been told to the user, and the reading
    // below runs either way. If the terminal keeps "0" after "1" was sent, the field goes back to
    // "0".
    WriteOptionReported(option, value->text());
    QString held;
    // When this reading fails, the typed value stays in the field.
    if (OnDevice(QString::fromUtf8("Чтение параметра прибора"), [&](TBIODevice &d) { held = d.GetSystemOption(option); }))
      value->setText(held);
  });
  auto *block = new QWidget(sys);
  block->setObjectName(QStringLiteral("pnlBlock"));
  new QHBoxLayout(block);
  connect(Button(block, "btDisable", "Заблокировать"), &QPushButton::clicked, this, [this] { btDisable2Click(); });
  connect(Button(block, "btEnable", "Разблокировать"), &QPushButton::clicked, this, [this] { btEnable2Click(); });
  // The item count again gives the row; it now includes the parameter editor, so the panel comes
  // right below it at row 15.
  static_cast<QGridLayout *>(sys->layout())->addWidget(block, sys->layout()->count(), 0, 1, 2);

  // The external controller's link: the protected mode switched on and off.
  auto *hard = inner->findChild<QGroupBox *>(QStringLiteral("grpHard"));
  auto *tesmar = new QWidget(hard);
  new QHBoxLayout(tesmar);
  tesmar->layout()->setContentsMargins(0, 0, 0, 0);
  connect(Button(tesmar, "btTesmarOpen", "Включить режим"), &QPushButton::clicked, this, [this] { btTesmarOpenClick(); });
  connect(Button(tesmar, "btTesmarClose", "Выключить режим"), &QPushButton::clicked, this, [this] { btTesmarCloseClick(); });
  // Below the group's twelve parameters, at row 24 by the same item count.
  static_cast<QGridLayout *>(hard->layout())->addWidget(tesmar, hard->layout()->count(), 0, 1, 2);
  // Starts hidden, so the group takes no room in the third column until it is shown.
  hard->hide();

  // The biometric protection: its groups shown by the model's capabilities.
  columns[2]->addWidget(BuildBioProtection(columns[2]->parentWidget()));
  // The stretch must be the last item of each column: it takes the spare height and keeps the
  // groups packed at the top. A group added after it would be pushed to the bottom.
  for (QVBoxLayout *c : columns) c->addStretch(1);

  auto *bottom = new QWidget(inner);
  new QHBoxLayout(bottom);
  connect(Button(bottom, "btRebootSys", "Перегрузить прибор"), &QPushButton::clicked, this,
          [this] { RestartAndReconnect(1); });
  connect(Button(bottom, "btSysRead", "Считать приборные настройки"), &QPushButton::clicked, this, [this] {
    // Nothing is read while the tab is not shown.
    if (!SystemTabShown()) return;
    // The busy state lasts as long as this object, that is until the end of the handler, and so
    // covers the whole reading of the group.
    TBusyRunner::TScope scope(Runner(), QString::fromUtf8("Считывание системных настроек."), 1);
    ReadParamGroup(cGeneralTag);
    // The free editor's buttons go off after a reading of the group; the next change of the name's
    // text sets them again.
    Control<QPushButton>("btnWriteParam")->setEnabled(false);
    Control<QPushButton>("btnReadParam")->setEnabled(false);
  });
  grid->addWidget(bottom, 1, 0, 1, 3);
  // The empty third row takes the spare height, so the buttons stay right under the columns.
  grid->setRowStretch(2, 1);
  return page;
}

void TDeviceFrame::btTesmarOpenClick() { SetTesmarOptions(true); }
void TDeviceFrame::btTesmarCloseClick() { SetTesmarOptions(false); }

// Writes the two options that the rows edTesmar1 and edTesmar2 name, both with the same "1" or
// "0", in one exchange, so that no other operation of the page comes between them. The text is
// captured by value and belongs to the work itself.
void TDeviceFrame::SetTesmarOptions(bool aOn) {
  if (!SystemTabShown()) return;
  const QString v = QLatin1String(aOn ? "1" : "0");
  OnDevice(QString::fromUtf8("Запись параметра прибора"), [v](TBIODevice &d) {
    d.SetSystemOption(QStringLiteral("Usetesmarcontrol"), v);
    d.SetSystemOption(QStringLiteral("Is3678FunOn"), v);
  });
}

// =================================================================================================
// One parameter through its menu

void TDeviceFrame::ParamMenuState(QWidget *aControl, bool &vRead, bool &vWrite) const {
  // isVisible is true only when the control's parents are shown too, so a control on a tab that is
  // not in front offers neither action.
  vRead = vWrite = aControl->isEnabled() && aControl->isVisible();
  TParamAttribute a;
  // Only a hint that parses and says so takes writing away: MAC, with "readonly":true, can be read
  // but not written, while cbRelayByDoorContact, with false, allows both.
  if (TParamAttribute::Parse(aControl->toolTip(), a) && a.ReadOnly) vWrite = false;
}

// The tool tip decides which option is read: for edSysVol it is "VOLUME". Without a connected
// device or a hint that parses nothing happens.
void TDeviceFrame::ReadControlParam(QWidget *aControl) {
  TParamAttribute a;
  if (!IsDeviceConnected() || !TParamAttribute::Parse(aControl->toolTip(), a)) return;
  const QString option = a.ParamName.trimmed();
  QString read;
  // A failed or cancelled exchange leaves the control as it was, rather than showing an empty
  // value.
  if (OnDevice(QString::fromUtf8("Чтение параметра прибора"), [&](TBIODevice &d) { read = d.GetSystemOption(option); }))
    SetControlParam(aControl, read);
}

// Turns the control's state into the text the option takes. A control is at most one of the three
// kinds, so at most one cast succeeds: an edit gives its text, a combo its index ("Да" is "1"), a
// check box "1" or "0".
void TDeviceFrame::WriteControlParam(QWidget *aControl) {
  TParamAttribute a;
  if (!IsDeviceConnected() || !TParamAttribute::Parse(aControl->toolTip(), a)) return;
  QString v;
  if (auto *edit = qobject_cast<QLineEdit *>(aControl)) v = edit->text();
  if (auto *combo = qobject_cast<QComboBox *>(aControl)) v = QString::number(combo->currentIndex());
  // A TCheckBox passes this cast as well, being derived from QCheckBox.
  if (auto *check = qobject_cast<QCheckBox *>(aControl)) v = QLatin1String(check->isChecked() ? "1" : "0");
  WriteOptionReported(a.ParamName.trimmed(), v);
}

// True only when the device itself confirmed the write. An exchange that fails or is cancelled
// before that leaves written false, so it ends in the same message as a refused value.
bool TDeviceFrame::WriteOptionReported(const QString &aName, const QString &aValue) {
  bool written = false;
  OnDevice(QString::fromUtf8("Запись параметра прибора"), [&](TBIODevice &d) { written = d.SetSystemOption(aName, aValue); });
  if (written) return true;
  // Both texts go in through one arg call: with two calls in a row, a value containing "%2" would
  // have the name put into it.
  Say(QString::fromUtf8("Запись параметра"),
      QString::fromUtf8("Не удалось записать значение \"%1\" в параметр \"%2\"!").arg(aValue, aName),
      TqvkDialogRequest::mtError);
  return false;
}
