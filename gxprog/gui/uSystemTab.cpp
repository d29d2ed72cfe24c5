// The system tab: the terminal's raw options shown by parameter controls (each names its option in
// the JSON of its tool tip), the free parameter editor, blocking and restarting.
#include "uSystemTab.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollArea>
#include <QStyle>
#include <QStyleOption>
#include <QVBoxLayout>

#include <iterator>

#include "DeviceFrameUnt_Parts.h"
#include "qvkDialogs.h"
#include "uBioTab.h"
#include "uDeviceTabHost.h"
#include "uBusyRunner.h"
#include "uClockWait.h"
#include "uWindowThread.h"

using namespace devframe;

namespace {

// The tag BuildParamRows puts on each control of cParams and the one btSysRead hands to ReadGroup.
// The two have to agree, as the tag is all that names the group in that call.
constexpr int cGeneralTag = TParamControls::tgGeneral;

enum TParamKind { pkEdit, pkReadOnlyEdit, pkCombo, pkReadOnlyCheck, pkHeading };

// The tab's groups, as TSystemTab::FGroups holds them.
enum TParamGroup { pgInterfaces, pgEthernet, pgSystem, pgHard };

// One entry of the tab's parameter list. The entries of a group appear in the order of the list,
// and an entry without a caption lands in the row of the entry just before it whatever its Group
// says, so it has to stay right behind an entry of the same group.
struct TParamRow {
  TParamGroup Group;
  // None: the control goes beside the one before it, in that row.
  const char *Caption;
  // Becomes the widget's object name and is also the key into cLongestValues and noMenu: a control
  // renamed here has to be renamed there too, or it loses its width or gains a menu. Null only for
  // a heading.
  const char *Control;
  const char *Label; // the caption's own name where the model decides whether the row shows
  TParamKind Kind;
  const char *Hint;
  const char *Items; // combo items separated by '|'
  // Whether the row shows for a model; none: always.
  TCapabilityTest Shown = nullptr;
};

using TCaps = TDeviceCapabilities;

std::optional<bool> NetworkSwitchShown(const TCaps &aCaps) { return aCaps.NetworkOn; }

// A null caption and an empty one differ: null joins the row before, "" starts a new row with a
// blank label. So edTesmar2 begins a row, and edIs3677FunOn and edIs3212FunOn follow in it, three
// edits side by side.
const TParamRow cParams[] = {
    {pgInterfaces, "ID прибора", "edSysID", nullptr, pkEdit, R"({"param_name":"DeviceID"})", nullptr},
    {pgEthernet, "TCP-порт", "edSysTCPPort", nullptr, pkEdit, R"({"param_name":"UDPPort"})", nullptr},
    {pgEthernet, "TCP-адрес", "edSysTCPAddress", nullptr, pkEdit, R"({"param_name":"IPAddress"})", nullptr},
    {pgEthernet, "TCP-маска", "edSysTCPMask", nullptr, pkEdit, R"({"param_name":"NetMask"})", nullptr},
    {pgEthernet, "TCP-шлюз", "edSysTCPGW", nullptr, pkEdit, R"({"param_name":"GATEIPAddress"})", nullptr},
    {pgEthernet, "MAC", "edSysmac", nullptr, pkEdit, R"({"param_name":"MAC","readonly":true})", nullptr},
    {pgEthernet, "Включен", "cmbEthernet", "lbEthernet", pkCombo, R"({"param_name":"~NetworkFunOn"})", "Нет|Да",
     NetworkSwitchShown},
    {pgEthernet, "Использовать RFID ридер", "cbUseCardRider", "lbUseCardRider", pkCombo,
     R"({"param_name":"~RFCardOn","readonly":true})", "Нет|Да", Cap<&TCaps::CardReader>},
    {pgEthernet, "Использовать Finger ридер", "cbUseFingerRider", "lbUseFingerRider", pkCombo,
     R"({"param_name":"FingerFunOn","readonly":true})", "Нет|Да", Cap<&TCaps::FingerReader>},
    {pgEthernet, "Использовать Face ридер", "cbUseFaceRider", "lbUseFaceRider", pkCombo,
     R"({"param_name":"FaceFunOn","readonly":true})", "Нет|Да", Cap<&TCaps::FaceReader>},
    {pgEthernet, "Использовать Palm ридер", "cbUsePalmRider", "lbUsePalmRider", pkCombo,
     R"({"param_name":"PvFunOn","readonly":true})", "Нет|Да", Cap<&TCaps::PalmReader>},
    {pgHard, "Режим внешнего реле", "edTesmar1", nullptr, pkEdit, R"({"param_name":"Usetesmarcontrol"})", nullptr},
    {pgHard, "ID ключа  управления", "edTesmarID", nullptr, pkEdit, R"({"param_name":"TesmarControId"})", nullptr},
    {pgHard, "WiegandID", "edWiegandID", nullptr, pkEdit, R"({"param_name":"WiegandID"})", nullptr},
    // "Wiegand" heads its rows; a row's further controls follow under no caption of their own.
    {pgHard, "Wiegand", nullptr, nullptr, pkHeading, nullptr, nullptr},
    {pgHard, "Формат", "edWiegandFmt", nullptr, pkEdit, R"({"param_name":"WiegandFmt"})", nullptr},
    {pgHard, nullptr, "edExtWGInBitsCount", nullptr, pkEdit, R"({"param_name":"ExtWGInBitsCount"})", nullptr},
    {pgHard, nullptr, "edExtWiegandInFmt", nullptr, pkEdit, R"({"param_name":"ExtWiegandInFmt"})", nullptr},
    {pgHard, "Тип OUT", "edWiegandOutType", nullptr, pkEdit, R"({"param_name":"WiegandOutType"})", nullptr},
    {pgHard, nullptr, "edWGOutputType", nullptr, pkEdit, R"({"param_name":"WGOutputType"})", nullptr},
    {pgHard, "SiteCode", "edWGSiteCode", nullptr, pkEdit, R"({"param_name":"WGSiteCode"})", nullptr},
    {pgHard, "", "edTesmar2", nullptr, pkEdit, R"({"param_name":"Is3678FunOn"})", nullptr},
    {pgHard, nullptr, "edIs3677FunOn", nullptr, pkEdit, R"({"param_name":"Is3677FunOn"})", nullptr},
    {pgHard, nullptr, "edIs3212FunOn", nullptr, pkEdit, R"({"param_name":"Is3212FunOn"})", nullptr},
    {pgSystem, "Язык системы", "edSyslang", nullptr, pkEdit, R"({"param_name":"Language"})", nullptr},
    {pgSystem, "Громкость", "edSysVol", nullptr, pkEdit, R"({"param_name":"VOLUME"})", nullptr},
    {pgSystem, "Платформа", "edSysPlatform", nullptr, pkReadOnlyEdit, R"({"param_name":"~Platform"})", nullptr},
    {pgSystem, "Алгоритм", "edSysAlg", nullptr, pkEdit, R"({"param_name":"~ZKFPVersion"})", nullptr},
    {pgSystem, "Звук включен", "chbSysSound", nullptr, pkReadOnlyCheck, R"({"param_name":"VoiceOn"})", nullptr},
    {pgSystem, "Max число  отпечатков", "edSysmaxFinger", nullptr, pkReadOnlyEdit,
     R"({"param_name":"LimitFpCount"})", nullptr},
    {pgSystem, "Реле по контактам двери", "cbRelayByDoorContact", "lbRelayByDoorContact", pkCombo,
     R"({"param_name":"EnableDoorContactLock","readonly":false})", "Нет|Да", Cap<&TCaps::RelayByDoorContact>},
};

// The longest value an edit shows (the network's addresses, the MAC, the platform's name): the edit
// takes the width of it whole, and where the page is too narrow for the three columns of groups at
// those widths, the third goes under the other two rather than the values being cut.
constexpr std::pair<const char *, const char *> cLongestValues[] = {{"edSysTCPAddress", "255.255.255.255"},
                                                                    {"edSysTCPMask", "255.255.255.255"},
                                                                    {"edSysTCPGW", "255.255.255.255"},
                                                                    {"edSysmac", "00:00:00:00:00:00"},
                                                                    {"edSysPlatform", "ZMM220_TFT_00"}};

// Looks the control up by its object name; one that is not in cLongestValues keeps the width Qt
// gives it. The text is measured with the font the edit has at this moment, while the tab is being
// built.
void FitLongestValue(QLineEdit *aEdit, const char *aName) {
  for (const auto &[name, longest] : cLongestValues) {
    if (qstrcmp(name, aName) != 0) continue;
    QStyleOptionFrame option;
    option.initFrom(aEdit);
    // initFrom fills in what is common to QStyleOption, not the frame's width, so that is set by
    // hand; with it left at 0, sizeFromContents could come out too narrow by the frame.
    option.lineWidth = aEdit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, aEdit);
    const QMargins margins = aEdit->textMargins();
    // (2 pixels each side: the edit's own margin around its text.)
    const QSize text(aEdit->fontMetrics().horizontalAdvance(QString::fromLatin1(longest)) + 4 + margins.left() +
                         margins.right(),
                     aEdit->fontMetrics().height());
    // With no text margins, a value 100 pixels wide asks for 104, and the style adds its frame to
    // that. Being a minimum, it still lets the layout make the edit wider.
    aEdit->setMinimumWidth(aEdit->style()->sizeFromContents(QStyle::CT_LineEdit, &option, text, aEdit).width());
  }
}

} // namespace

// FParams is initialised before the body runs, which BuildTab needs: BuildParamRows attaches the
// controls' menus through it.
TSystemTab::TSystemTab(TDeviceTabHost &aHost, QWidget *aParent)
    : TDeviceTab(aHost, aParent), FParams(aHost, this) {
  BuildTab();
}

bool TSystemTab::SystemTabShown() const { return FHost.Device() && FHost.TabShown(this); }

void TSystemTab::ParamMenuState(QWidget *aControl, bool &vRead, bool &vWrite) const {
  FParams.MenuState(aControl, vRead, vWrite);
}

void TSystemTab::ReadControlParam(QWidget *aControl) { FParams.ReadOne(aControl); }

void TSystemTab::WriteControlParam(QWidget *aControl) { FParams.WriteOne(aControl); }

void TSystemTab::ClearParamEditor() {
  // Clearing a name that was filled in emits textChanged, whose handler in BuildParamEditor
  // switches off both buttons, so their state needs no reset here.
  edParamName->clear();
  edParamValue->clear();
}

void TSystemTab::ShowCapabilities(const TDeviceCapabilities &aCaps) {
  TDeviceTab::ShowCapabilities(aCaps);
  FBio->ShowCapabilities(aCaps);
}

void TSystemTab::Entered() {
  FBio->setVisible(FBio->AnyGroupShown());
  const TBIODevice *d = FHost.Device().get();
  // Without a device both buttons stay enabled; their click handlers then return before doing
  // anything. With one, CanBeBlocked decides for both together.
  const bool blockable = !d || d->CanBeBlocked();
  for (QPushButton *button : {btDisable, btEnable}) button->setEnabled(blockable);
}

void TSystemTab::BuildTab() {
  QWidget *inner = ScrollPage(this);
  // A widget takes only one layout: with the one from ScrollPage still in place, Qt would refuse
  // the new grid.
  delete inner->layout();
  auto *grid = new QGridLayout(inner);
  // Three columns of groups, each packed to the top; the external-relay group (MA300, F18) and
  // the biometric protection (the face terminals) share the third: no model has both. Where the
  // page is too narrow for the three, the third goes under the other two.
  auto *flow = new TFlowLayout;
  flow->setSpacing(grid->horizontalSpacing());
  grid->addLayout(flow, 0, 0, 1, 3);
  QVBoxLayout *columns[3];
  for (int c = 0; c < 3; ++c) {
    auto *column = new QWidget(inner);
    columns[c] = new QVBoxLayout(column);
    columns[c]->setContentsMargins(0, 0, 0, 0);
    flow->addWidget(column);
  }
  // In the order of TParamGroup.
  const struct {
    const char *Name, *Title;
    int Column;
  } groups[] = {{"grpInterfaces", "Приборные интерфейсы", 0},
                {"grpEthernet", "Ethernet", 0},
                {"grpSystem", "Системные", 1},
                {"grpHard", "Безопасность", 2}};
  // FGroups is later indexed by TParamGroup, so this list, that enum and the array's size of 4
  // have to change together. Interfaces and Ethernet both name column 0 and so stand one above the
  // other.
  for (size_t i = 0; i < FGroups.size(); ++i) {
    const auto &g = groups[i];
    auto *box = FGroups[i] = new QGroupBox(QString::fromUtf8(g.Title), columns[g.Column]->parentWidget());
    box->setObjectName(QString::fromLatin1(g.Name));
    new QGridLayout(box);
    columns[g.Column]->addWidget(box);
  }
  BuildParamRows();
  // The free parameter editor.
  QGroupBox *sys = FGroups[pgSystem];
  BuildParamEditor(sys);
  auto *block = new QWidget(sys);
  block->setObjectName(QStringLiteral("pnlBlock"));
  new QHBoxLayout(block);
  btDisable = ShownWith(Button(block, "btDisable", "Заблокировать"), Cap<&TCaps::EnableDevice>);
  connect(btDisable, &QPushButton::clicked, this, [this] { btDisable2Click(); });
  btEnable = ShownWith(Button(block, "btEnable", "Разблокировать"), Cap<&TCaps::EnableDevice>);
  connect(btEnable, &QPushButton::clicked, this, [this] { btEnable2Click(); });
  // The item count serves as the row number; it lies past the rows in use because a captioned row
  // brings two items, its label and its control or line. The seven system rows make 14 items, so
  // the editor went to row 14 and, as the 15th item, puts this panel in row 15.
  static_cast<QGridLayout *>(sys->layout())->addWidget(block, sys->layout()->count(), 0, 1, 2);

  // The external controller's link: the protected mode switched on and off.
  QGroupBox *hard = ShownWith(FGroups[pgHard], Cap<&TCaps::ExternalRelay>);
  auto *tesmar = new QWidget(hard);
  new QHBoxLayout(tesmar);
  tesmar->layout()->setContentsMargins(0, 0, 0, 0);
  connect(Button(tesmar, "btTesmarOpen", "Разрешить режим внешнего управления"), &QPushButton::clicked, this,
          [this] { SetTesmarOptions(true); });
  connect(Button(tesmar, "btTesmarClose", "Запретить режим внешнего управления"), &QPushButton::clicked, this,
          [this] { SetTesmarOptions(false); });
  static_cast<QGridLayout *>(hard->layout())->addWidget(tesmar, hard->layout()->count(), 0, 1, 2);
  // The group starts hidden: it is meant for models with ExternalRelay, and no model has been
  // looked at while the tab is being built.
  hard->hide();

  // The biometric protection: its groups shown by the model's capabilities.
  FBio = new TBioTab(FHost, this, columns[2]->parentWidget());
  columns[2]->addWidget(FBio);
  // The stretch goes in last, after FBio: it takes the column's spare height, and put in earlier
  // it would push FBio to the bottom.
  for (QVBoxLayout *c : columns) c->addStretch(1);

  auto *bottom = new QWidget(inner);
  new QHBoxLayout(bottom);
  connect(Button(bottom, "btRebootSys", "Перегрузить прибор"), &QPushButton::clicked, this,
          [this] { FHost.RestartAndReconnect(1); });
  connect(Button(bottom, "btSysRead", "Считать приборные настройки"), &QPushButton::clicked, this, [this] {
    if (!SystemTabShown()) return;
    // Lives until the lambda ends, so it spans the reading and the wait after it.
    TBusyRunner::TScope scope(FHost.Runner(), QString::fromUtf8("Считывание системных настроек."), 1);
    FParams.ReadGroup(cGeneralTag);
    btnWriteParam->setEnabled(false);
    btnReadParam->setEnabled(false);
    // The overlay stays a moment: a quick read is seen to have happened.
    ClockWait(FHost.Clock(), 500, {}, LetEventsRun);
  });
  grid->addWidget(bottom, 1, 0, 1, 3);
  grid->setRowStretch(2, 1);
}

// Turns cParams into widgets in one pass. An entry that is no heading makes its control, names and
// tags it, and then either joins the open row in shared or opens a new row with a label in column
// 0 and the control in column 1.
void TSystemTab::BuildParamRows() {
  const int count = int(std::size(cParams));
  QHBoxLayout *shared = nullptr; // the row that takes further controls without a caption
  for (int i = 0; i < count; ++i) {
    const TParamRow &p = cParams[i];
    QGroupBox *box = FGroups[p.Group];
    auto *gl = static_cast<QGridLayout *>(box->layout());
    if (p.Kind == pkHeading) {
      auto *heading = new QLabel(QString::fromUtf8(p.Caption), box);
      QFont bold = heading->font();
      bold.setBold(true);
      heading->setFont(bold);
      gl->addWidget(heading, gl->rowCount(), 0, 1, 2);
      shared = nullptr;
      continue;
    }
    QWidget *control;
    switch (p.Kind) {
    case pkCombo: {
      auto *cb = new QComboBox(box);
      cb->addItems(QString::fromUtf8(p.Items).split(QLatin1Char('|')));
      // addItems makes the first item current; -1 clears that, so the combo does not show "Нет"
      // for an option that has not been read.
      cb->setCurrentIndex(-1);
      control = cb;
      break;
    }
    case pkReadOnlyCheck: {
      auto *check = new TCheckBox(QString(), box);
      check->SetReadOnly(true);
      control = check;
      break;
    }
    default: {
      auto *e = new QLineEdit(box);
      // Concerns typing only. The "readonly" in a hint is a separate mark: edSysmac is a plain
      // pkEdit and has it set to true, while edSysPlatform is read-only without it.
      e->setReadOnly(p.Kind == pkReadOnlyEdit);
      FitLongestValue(e, p.Control);
      control = e;
      break;
    }
    }
    control->setObjectName(QString::fromLatin1(p.Control));
    control->setToolTip(QString::fromLatin1(p.Hint));
    control->setProperty("Tag", cGeneralTag);
    // Each parameter is read and written on its own through its menu (not the three shown only).
    static const QStringList noMenu = {"edSysID", "edSysPlatform", "edSysmaxFinger"};
    if (!noMenu.contains(QString::fromLatin1(p.Control))) FParams.AttachMenu(control);
    // The control moves into the open row and the rest is skipped, so Shown and Label have no
    // effect on such an entry; none in the table sets them. Without an open row it falls through
    // and gets a row with an empty label.
    if (!p.Caption && shared) {
      shared->addWidget(control);
      continue;
    }
    // rowCount() is one past the last row, so this entry starts a new one. It is read once, before
    // the label goes in, because adding the label raises the count and the control would land a
    // row lower.
    const int row = gl->rowCount();
    auto *label = new QLabel(QString::fromUtf8(p.Caption ? p.Caption : ""), box);
    if (p.Label) label->setObjectName(QString::fromLatin1(p.Label));
    if (p.Shown) {
      ShownWith(control, p.Shown);
      ShownWith(label, p.Shown);
    }
    // A long caption ("Использовать Finger ридер") goes onto two lines before a value is cut.
    label->setWordWrap(true);
    gl->addWidget(label, row, 0);
    // A row whose next entry has no caption of its own holds its controls side by side.
    if (i + 1 < count && !cParams[i + 1].Caption && cParams[i + 1].Kind != pkHeading) {
      // Example: "Формат" is followed by two entries without a caption, so edWiegandFmt opens the
      // line and the next two passes add edExtWGInBitsCount and edExtWiegandInFmt. "Тип OUT" has a
      // caption, so it replaces shared with a line of its own, which then takes edWGOutputType.
      auto *line = new QWidget(box);
      shared = new QHBoxLayout(line);
      shared->setContentsMargins(0, 0, 0, 0);
      shared->addWidget(control);
      gl->addWidget(line, row, 1);
    } else {
      shared = nullptr;
      gl->addWidget(control, row, 1);
    }
  }
}

void TSystemTab::BuildParamEditor(QWidget *aSystemGroup) {
  QWidget *sys = aSystemGroup;
  auto *params = new QGroupBox(QString::fromUtf8("Параметры"), sys);
  auto *ppl = new QGridLayout(params);
  ppl->addWidget(new QLabel(QString::fromUtf8("Имя"), params), 0, 0);
  auto *name = edParamName = Named<QLineEdit>(params, "edParamName");
  ppl->addWidget(name, 0, 1);
  ppl->addWidget(new QLabel(QString::fromUtf8("Значение"), params), 1, 0);
  auto *value = edParamValue = Named<QLineEdit>(params, "edParamValue");
  ppl->addWidget(value, 1, 1);
  auto *write = btnWriteParam = Named<QPushButton>(params, "btnWriteParam", QString::fromUtf8("Записать"));
  auto *read = btnReadParam = Named<QPushButton>(params, "btnReadParam", QString::fromUtf8("Считать"));
  ppl->addWidget(write, 2, 0);
  ppl->addWidget(read, 2, 1);
  write->setEnabled(false);
  read->setEnabled(false);
  static_cast<QGridLayout *>(sys->layout())->addWidget(params, sys->layout()->count(), 0, 1, 2);
  connect(name, &QLineEdit::textChanged, this, [write, read](const QString &aText) {
    write->setEnabled(!aText.trimmed().isEmpty());
    read->setEnabled(!aText.trimmed().isEmpty());
  });
  connect(read, &QPushButton::clicked, this, [this, name, value] {
    // The buttons depend on the name only, so a click can come without a device.
    if (!FHost.Device() || name->text().trimmed().isEmpty()) return;
    // The old value goes first: if the read fails, the field stays empty and does not show a value
    // that belongs to another option.
    value->clear();
    const QString option = name->text();
    QString read;
    // The lambda writes to a local by reference and the result is used on the next line, so this
    // relies on OnDevice having run it by the time it returns.
    FHost.OnDevice(QString::fromUtf8("Чтение параметра прибора"), [&](TBIODevice &d) { read = d.GetSystemOption(option); });
    value->setText(read);
  });
  connect(write, &QPushButton::clicked, this, [this, name, value] {
    if (!FHost.Device() || name->text().trimmed().isEmpty()) return;
    if (!FHost.AskDefaultNo(QString::fromUtf8("Предупреждение"),
             QString::fromUtf8("Записать значение \"") + value->text() + QString::fromUtf8("\" в параметр \"") +
                 name->text() + QString::fromUtf8(", это может привести к неисправности прибора!\rПродолжить?"),
             TqvkDialogRequest::mtWarning))
      return;
    // What the terminal holds afterwards is shown, whether or not it took the value.
    const QString option = name->text();
    FParams.WriteOptionReported(option, value->text());
    QString held;
    // Unlike the read button, a failed read here keeps the text that was typed, as the field is
    // set only when OnDevice reports success.
    if (FHost.OnDevice(QString::fromUtf8("Чтение параметра прибора"), [&](TBIODevice &d) { held = d.GetSystemOption(option); }))
      value->setText(held);
  });
}

// Writes the same value to both options within one OnDevice call, so they are switched as a pair.
// edTesmar1 and edTesmar2, which show these options, are not rewritten here.
void TSystemTab::SetTesmarOptions(bool aOn) {
  if (!SystemTabShown()) return;
  const QString v = QLatin1String(aOn ? "1" : "0");
  FHost.OnDevice(QString::fromUtf8("Запись параметра прибора"), [v](TBIODevice &d) {
    d.SetSystemOption(QStringLiteral("Usetesmarcontrol"), v);
    d.SetSystemOption(QStringLiteral("Is3678FunOn"), v);
  });
}

// =================================================================================================
// Blocking

void TSystemTab::btDisable2Click() {
  if (!FHost.Device()) return;
  if (AskOKCancel(QString::fromUtf8("Блокировка прибора"),
                  QString::fromUtf8("Прибор будет заблокирован! Реакции на пароли,  карточки, и любые биометрические "
                                    "идентификаторы будут невозможны! Продолжить?"),
                  TqvkDialogRequest::mtWarning))
    FHost.OnDevice(QString::fromUtf8("Запись настроек прибора"), [](TBIODevice &d) { d.SetEnabledDevice(false); });
}

void TSystemTab::btEnable2Click() {
  if (!FHost.Device()) return;
  FHost.OnDevice(QString::fromUtf8("Запись настроек прибора"), [](TBIODevice &d) {
    // Enabling comes before StartIdentify, and both share one OnDevice call, so identification is
    // asked for only after the request to lift the block.
    d.SetEnabledDevice(true);
    d.StartIdentify();
  });
  FHost.Say(QString::fromUtf8("Блокировка прибора"), QString::fromUtf8("Прибор разблокирован, включен режим аутентификации!"),
      TqvkDialogRequest::mtInformation);
}
