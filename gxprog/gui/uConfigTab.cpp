// The configuration tab: the terminal's device settings read and written one at a time.
#include "uConfigTab.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSlider>
#include <QThread>

#include "DeviceFrameUnt_Parts.h"
#include "uTextUtil.h"
#include "qvkDialogs.h"
#include "uClockWait.h"
#include "uDeviceTabHost.h"
#include "uTaskDialogEx.h"

using namespace devframe;

namespace {

using TCaps = TDeviceCapabilities;

// The layout is created with the box as its parent and so becomes the box's own layout. The
// builders below count on it when they call layout()->addWidget on a group.
QGroupBox *Group(QWidget *aParent, const char *aName, const char *aTitle) {
  auto *g = new QGroupBox(QString::fromUtf8(aTitle), aParent);
  g->setObjectName(QString::fromLatin1(aName));
  new QVBoxLayout(g);
  return g;
}

// A read row of the hardware settings: caption, edit, "Считать" and "Записать".
struct TSettingRow {
  // The whole row, which is what ShownWith takes so that caption, edit and buttons come and go
  // together.
  QWidget *Panel;
  QLineEdit *Edit;
  // SettingRow connects neither button. The read one gets its handler in BuildTab by way of
  // ReadButtons, the write one from the table that ends BuildSettingsGroup.
  QPushButton *Read, *Write;
};
// The widgets are created in the order the row shows them: caption, edit, read, write. The read
// button is made in a statement of its own before the return, so it precedes the write button.
TSettingRow SettingRow(QWidget *aGroup, const char *aPanel, const char *aCaption, const char *aEdit, const char *aRead,
                       const char *aWrite) {
  QWidget *row = Row(aGroup, aPanel, aCaption);
  QLineEdit *e = Edit(row, aEdit);
  e->setMaximumWidth(80);
  QPushButton *read = Button(row, aRead, "Считать");
  return {row, e, read, Button(row, aWrite, "Записать")};
}

const QRegularExpression &DottedQuad() {
  static const QRegularExpression re(QStringLiteral(
      "^(25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\\.(25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\\."
      "(25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\\.(25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)$"));
  return re;
}

} // namespace

// The page is complete when the constructor returns, but it holds no terminal's values yet: those
// arrive through DeviceBound, ShowCapabilities and ShowParameters.
TConfigTab::TConfigTab(TDeviceTabHost &aHost, QWidget *aParent) : TDeviceTab(aHost, aParent) { BuildTab(); }

bool TConfigTab::IsDeviceConnected() const { return FHost.IsDeviceConnected(); }

void TConfigTab::BuildTab() {
  QWidget *main = pnlConfigMain = ScrollPage(this);
  main->setObjectName(QStringLiteral("pnlConfigMain"));
  // Two columns of groups packed to the top; on a page too narrow for both, the right one goes
  // under the left.
  auto *flow = new TFlowLayout;
  flow->setSpacing(6);
  main->layout()->addItem(flow);
  // The stretch below the flow takes the spare height, which keeps the groups at the top of the
  // page.
  qobject_cast<QVBoxLayout *>(main->layout())->addStretch(1);
  QVBoxLayout *columns[2];
  // The loop variable is a reference to the array's pointer, so the assignment below fills columns
  // itself.
  for (QVBoxLayout *&c : columns) {
    auto *column = new QWidget(main);
    c = new QVBoxLayout(column);
    c->setContentsMargins(0, 0, 0, 0);
    flow->addWidget(column);
  }
  columns[0]->addWidget(BuildDeviceGroup(main));
  columns[0]->addWidget(BuildFreeAccessGroup(main));
  columns[0]->addWidget(BuildTimeGroup(main));
  // The alarm parameters go under the hardware settings (the left column is the longer one).
  columns[1]->addWidget(BuildAlarmGroup(main));
  columns[0]->addWidget(BuildSysInfoGroup(main));
  // Inserted at position 0, above the alarm group that was added to this column earlier.
  columns[1]->insertWidget(0, BuildSettingsGroup(main));
  columns[1]->addWidget(BuildNetworkGroup(main));
  // The stretch has to come after the last group of each column, or the groups added later would
  // be pushed to the bottom.
  for (QVBoxLayout *c : columns) c->addStretch(1);
  // A read button asks for its one value.
  for (QPushButton *read : ReadButtons())
    connect(read, &QPushButton::clicked, this, [this, read] { RunConfigReads({read}); });
}

QGroupBox *TConfigTab::BuildDeviceGroup(QWidget *aParent) {
  QGroupBox *gbDevice = Group(aParent, "gbDevice", "  Прибор  ");
  QWidget *algo = ShownWith(Row(gbDevice, "pnlAlgo", "Версия алгоритма"), Cap<&TCaps::AlgoVersion>);
  auto *cb = edAlgo = Named<QComboBox>(algo, "edAlgo");
  // A starting list only: ShowAlgorithms replaces it with the versions the bound terminal names.
  cb->addItems({QStringLiteral("9"), QStringLiteral("10")});
  BoxOf(algo)->addWidget(cb);
  btGetAlgo = Button(algo, "btGetAlgo", "Считать");
  connect(Button(algo, "btSetAlgo", "Задать"), &QPushButton::clicked, this, [this] { btSetAlgoClick(); });
  QWidget *rv = Row(gbDevice, "pnlRstrtVlm");
  QWidget *restart = ShownWith(Row(rv, "pnlRestart"), Cap<&TCaps::Restart>);
  connect(Button(restart, "btRestart", "Перегрузить"), &QPushButton::clicked, this, [this] { FHost.RestartAndReconnect(1); });
  BoxOf(rv)->setAlignment(restart, Qt::AlignTop);
  // The volume in two lines (the level, then its buttons), so the slider keeps its room in a
  // column half the page wide.
  auto *vol = ShownWith(Named<QWidget>(rv, "pnlVolume"), Cap<&TCaps::SpeakerVolume>);
  auto *vl = new QGridLayout(vol);
  vl->setContentsMargins(0, 0, 0, 0);
  BoxOf(rv)->addWidget(vol, 1);
  vl->addWidget(new QLabel(QString::fromUtf8("Громкость"), vol), 0, 0);
  auto *lb = lbVolValue = Named<QLabel>(vol, "lbVolValue");
  lb->setMinimumWidth(40);
  vl->addWidget(lb, 0, 1);
  auto *tb = tbVolume = Named<QSlider>(vol, "tbVolume", Qt::Horizontal);
  // The range holds until ShowCapabilities puts the model's own limits in its place.
  tb->setRange(0, 100);
  tb->setTickInterval(10);
  tb->setTickPosition(QSlider::TicksBelow);
  // Squeezed below its natural length the slider no longer shows its position.
  tb->setMinimumWidth(tb->sizeHint().width());
  vl->addWidget(tb, 0, 2);
  vl->setColumnStretch(2, 1);
  // valueChanged comes for a drag and for setValue alike, but not when the value stays the same.
  // Code that needs the percentage shown in that case too has to call tbVolumeChange itself, as
  // the volume read does.
  connect(tb, &QSlider::valueChanged, this, [this] { tbVolumeChange(); });
  auto *vb = new QHBoxLayout;
  // The buttons take the second line across the three columns of the grid, so they use none of the
  // slider's width.
  vl->addLayout(vb, 1, 0, 1, 3);
  auto *read = btReadVol = Named<QPushButton>(vol, "btReadVol", QString::fromUtf8("Считать"));
  auto *write = Named<QPushButton>(vol, "btWriteVol", QString::fromUtf8("Задать"));
  vb->addWidget(read);
  vb->addWidget(write);
  connect(write, &QPushButton::clicked, this, [this] { btWriteVolClick(); });
  // The order matters: ShowCapabilities goes through the list from the front, and the group can be
  // judged only after the row inside it has been shown or hidden.
  FHiddenWhenEmpty << rv << gbDevice;
  return gbDevice;
}

// The three buttons share btFireOpenDoorClick and differ in the number they pass: 1 opens free
// access, 2 returns to the normal mode, 3 asks for the current mode.
QGroupBox *TConfigTab::BuildFreeAccessGroup(QWidget *aParent) {
  QGroupBox *gbFreeAccess = Group(aParent, "gbFreeAccess", "  Аварийный доступ  ");
  QWidget *p = ShownWith(Row(gbFreeAccess, "pnlFreeAccess"), Cap<&TCaps::FreeAccess>);
  connect(Button(p, "btFireOpenDoor", "    Свободный доступ"), &QPushButton::clicked, this,
          [this] { btFireOpenDoorClick(1); });
  connect(Button(p, "btFireCloseDoor", "     Штатный режим"), &QPushButton::clicked, this,
          [this] { btFireOpenDoorClick(2); });
  QWidget *m = ShownWith(Row(gbFreeAccess, "pnlDoorMode"), Cap<&TCaps::FreeAccess>);
  connect(Button(m, "btCheckDoorMode", "Текущий режим доступа"), &QPushButton::clicked, this,
          [this] { btFireOpenDoorClick(3); });
  auto *st = lbDoorState = ShownWith(Named<QLabel>(gbFreeAccess, "lbDoorState"), Cap<&TCaps::FreeAccess>);
  st->setStyleSheet(QStringLiteral("font-weight: bold"));
  gbFreeAccess->layout()->addWidget(st);
  FHiddenWhenEmpty << gbFreeAccess;
  return gbFreeAccess;
}

// Reading the time and synchronizing it hang on two different capabilities, so a model can show
// one row without the other. The group goes when neither is left.
QGroupBox *TConfigTab::BuildTimeGroup(QWidget *aParent) {
  QGroupBox *gbTime = Group(aParent, "gbTime", "  Время  ");
  QWidget *p = ShownWith(Row(gbTime, "pnlGetTime"), Cap<&TCaps::DeviceTime>);
  btGetTime = Button(p, "btGetTime", "Прочитать время");
  edTime = Edit(p, "edTime", true);
  QWidget *s = ShownWith(Row(gbTime, "pnlSynchro"), Cap<&TCaps::Synchronization>);
  connect(Button(s, "btSetTime", "Синхронизировать"), &QPushButton::clicked, this, [this] { btSetTimeClick(); });
  FHiddenWhenEmpty << gbTime;
  return gbTime;
}

QGroupBox *TConfigTab::BuildAlarmGroup(QWidget *aParent) {
  // The group as a whole depends on one capability, so it needs no entry in FHiddenWhenEmpty. The
  // alarm handlers test whether it is hidden to learn that the model has no such parameters.
  gbAlarm = ShownWith(Group(aParent, "gbAlarm", "  Параметры тревоги  "), Cap<&TCaps::AlarmParams>);
  QWidget *t = Row(gbAlarm, "pnlAlarmType", "Тип");
  auto *type = cmbAlarmType = Named<QComboBox>(t, "cmbAlarmType");
  // The order of the items is part of the exchange with the terminal: the index plus 1 is the
  // TypeNum read and written, so the first item stands for type 1 and the third for type 3.
  type->addItems({QString::fromUtf8("Взлом корпуса"), QString::fromUtf8("Ошибка верификации"),
                  QString::fromUtf8("Взлом двери")});
  type->setCurrentIndex(-1);
  BoxOf(t)->addWidget(type);
  QWidget *s = Row(gbAlarm, "pnlAlarmStatus", "Статус");
  auto *status = cmbAlarmStatus = Named<QComboBox>(s, "cmbAlarmStatus");
  // Here the index itself is the Status of the alarm record: 0 for the first item, 1 for the
  // second. Reordering the items would change what is written.
  status->addItems({QString::fromUtf8("Запрещена"), QString::fromUtf8("Разрешена")});
  status->setCurrentIndex(-1);
  BoxOf(s)->addWidget(status);
  QWidget *d = Row(gbAlarm, "pnlAlarmDur", "Длительность, сек");
  edAlarmTime = Edit(d, "edAlarmTime");
  edAlarmTime->setMaximumWidth(80);
  btReadAlarmParams = Button(d, "btReadAlarmParams", "Считать");
  btWriteAlarmParams = Button(d, "btWriteAlarmParams", "Задать");
  connect(btReadAlarmParams, &QPushButton::clicked, this, [this] { btReadAlarmParamsClick(); });
  connect(btWriteAlarmParams, &QPushButton::clicked, this, [this] { btWriteAlarmParamsClick(); });
  // Connected after both lists were filled and set to no selection, so building them does not run
  // the handler.
  connect(type, &QComboBox::currentIndexChanged, this, [this] { cmbAlarmTypeChange(); });
  connect(status, &QComboBox::currentIndexChanged, this, [this] { cmbAlarmTypeChange(); });
  return gbAlarm;
}

QGroupBox *TConfigTab::BuildSysInfoGroup(QWidget *aParent) {
  QGroupBox *gbSysInfo = Group(aParent, "gbSysInfo", "  Системная информация  ");
  const struct {
    const char *Panel, *Caption, *Edit;
    // The address of the member that is to hold this row's edit; the loop stores the edit it
    // creates through it. A new line of information needs a new entry here and a member of its
    // own.
    QLineEdit **Var;
    TCapabilityTest Shown;
  } rows[] = {{"pnlSI_SDK", "Версия SDK", "edSDK", &edSDK, Cap<&TCaps::SDKVersion>},
              {"pnlSI_SN", "Серийный №", "edSerialNumber", &edSerialNumber, Cap<&TCaps::SerialNumber>},
              {"pnlSI_FW", "Версия прошивки", "edFirmWare", &edFirmWare, Cap<&TCaps::FirmwareVersion>},
              {"pnlSI_MAC", "MAC-адрес", "edMac", &edMac, Cap<&TCaps::MACAddress>},
              {"pnlSI_ID", "ID прибора", "edID", &edID, Cap<&TCaps::DeviceID>},
              {"pnlBuildVersion", "Версия сборки", "edBuildVersion", &edBuildVersion, Cap<&TCaps::BuildVersion>}};
  for (const auto &r : rows) {
    QWidget *row = ShownWith(Row(gbSysInfo, r.Panel, r.Caption), r.Shown);
    // This counts on the caption being the second child of the row. If Row came to create its
    // children in another order, the cast would give null or the width would go to the wrong
    // label. The common width lines the edits up under one another.
    qobject_cast<QLabel *>(row->children().at(1))->setMinimumWidth(120);
    *r.Var = Edit(row, r.Edit, true);
  }
  FHiddenWhenEmpty << gbSysInfo;
  return gbSysInfo;
}

QGroupBox *TConfigTab::BuildSettingsGroup(QWidget *aParent) {
  QGroupBox *gbSettings = Group(aParent, "gbDeviceSettings", "  Аппаратные настройки  ");
  auto *note = new QLabel(
      QString::fromUtf8("Для применения новых настроек после задания параметров необходимо перезагрузить контроллер !"),
      gbSettings);
  note->setWordWrap(true);
  gbSettings->layout()->addWidget(note);
  // The ID row stands directly in the group, while the settings after it go into a panel of their
  // own.
  const TSettingRow id = SettingRow(gbSettings, "pnlSetID", "ID прибора", "eddID", "btReadID", "btWriteID");
  ShownWith(id.Panel, Cap<&TCaps::DeviceID>);
  eddID = id.Edit;
  btReadID = id.Read;
  // Zero stands for "nothing entered": btWriteIDClick returns without a word when it finds it.
  eddID->setText(QStringLiteral("0"));
  // These two buttons are created inside the blocks below but are needed in the table at the end,
  // so they are declared out here.
  QPushButton *dsenWrite = nullptr, *tryCountWrite = nullptr;
  auto *more = new QWidget(gbSettings);
  more->setObjectName(QStringLiteral("pnlMoreSettings"));
  (new QVBoxLayout(more))->setContentsMargins(0, 0, 0, 0);
  gbSettings->layout()->addWidget(more);
  FHiddenWhenEmpty << more;
  const TSettingRow delay =
      SettingRow(more, "pnlAlarmDelay", "Пауза до вкл сирены, с", "edBlockTime", "btBlockDoorRead", "btBlockDoorWrite");
  ShownWith(delay.Panel, Cap<&TCaps::DoorSensorTimeout>);
  edBlockTime = delay.Edit;
  btBlockDoorRead = delay.Read;
  {
    QWidget *row = ShownWith(Row(more, "pnlRelayType", "Контакты двери"), Cap<&TCaps::DoorRelayMode>);
    auto *cb = cmbDoorMode = Named<QComboBox>(row, "cmbDoorMode");
    // The index is the relay mode as a bool: the first item is false, the second true, both when
    // the mode is read and when it is written.
    cb->addItems({QString::fromUtf8("норм.разом"), QString::fromUtf8("норм.зам")});
    cb->setCurrentIndex(-1);
    BoxOf(row)->addWidget(cb);
    btDSenRead = Button(row, "btDSenRead", "Считать");
    dsenWrite = Button(row, "btDsenWrite", "Записать");
  }
  {
    // The count stands inside its caption: "Вкл. сирену после " [count] "попыток".
    const TSettingRow count = SettingRow(more, "pnlAlarmTryCount", "Вкл. сирену после ", "edMaxFailedAccess",
                                         "btAlarmRead", "btAlarmWrite");
    ShownWith(count.Panel, Cap<&TCaps::AlarmErrorTimes>);
    QLineEdit *tries = edMaxFailedAccess = count.Edit;
    btAlarmRead = count.Read;
    tryCountWrite = count.Write;
    QWidget *row = tries->parentWidget();
    auto *after = Named<QLabel>(row, "lbAlarmTryCountAfter");
    after->setText(QString::fromUtf8("попыток"));
    // SettingRow has already put the buttons behind the edit, so the label is inserted right after
    // the edit's index and not appended. The row then reads caption, count, label, read, write.
    BoxOf(row)->insertWidget(BoxOf(row)->indexOf(tries) + 1, after);
  }
  const TSettingRow sensor =
      SettingRow(more, "pnlDoorSensorDelay", "Дверь оставлена открытой, с", "edAlarmSD", "btDoorSDRead", "btDoorSDWrite");
  ShownWith(sensor.Panel, Cap<&TCaps::DoorSensorDelay>);
  edAlarmSD = sensor.Edit;
  btDoorSDRead = sensor.Read;
  const TSettingRow siren =
      SettingRow(more, "pnlAlarmTime", "Длительность сирены, с", "edAlarmDlit", "btAlarmDlitRead", "btAlarmDlitWrite");
  ShownWith(siren.Panel, Cap<&TCaps::AlarmDuration>);
  edAlarmDlit = siren.Edit;
  btAlarmDlitRead = siren.Read;
  {
    QWidget *row = ShownWith(Row(more, "pnlDoorState"), Cap<&TCaps::DoorState>);
    auto *lb = lbDoor = Named<QLabel>(row, "lbDoor");
    lb->setText(QStringLiteral("?"));
    lb->setMinimumWidth(100);
    BoxOf(row)->addWidget(lb);
    connect(Button(row, "btDoorState", "Состояние двери"), &QPushButton::clicked, this, [this] { btDoorStateClick(); });
  }
  {
    QWidget *row = Row(more, "pnlStopAlarm");
    connect(ShownWith(Button(row, "btStopAlarm", "ВЫКЛЮЧИТЬ СИРЕНУ"), Cap<&TCaps::StopAlarm>), &QPushButton::clicked,
            this, [this] { btStopAlarmClick(); });
  }
  const TSettingRow lock = SettingRow(more, "pnlDoorTime", "Время управления замком,  с", "edDoorOpenTimeout",
                                      "btReadDoorConfig", "btWriteDoorConfig");
  ShownWith(lock.Panel, Cap<&TCaps::LockPeriod>);
  edDoorOpenTimeout = lock.Edit;
  btReadDoorConfig = lock.Read;
  // Pairs the write buttons of this group with their handlers. The read buttons are not here,
  // because BuildTab connects them.
  const struct {
    QPushButton *Button;
    void (TConfigTab::*Handler)();
  } buttons[] = {{id.Write, &TConfigTab::btWriteIDClick},
                 {delay.Write, &TConfigTab::btBlockDoorWriteClick},
                 {dsenWrite, &TConfigTab::btDsenWriteClick},
                 {tryCountWrite, &TConfigTab::btAlarmWriteClick},
                 {sensor.Write, &TConfigTab::btDoorSDWriteClick},
                 {siren.Write, &TConfigTab::btAlarmDlitWriteClick},
                 {lock.Write, &TConfigTab::btWriteDoorConfigClick}};
  for (const auto &b : buttons) {
    // The handler is copied out of the entry because the table is local to this method and is gone
    // by the time a button is clicked.
    auto handler = b.Handler;
    connect(b.Button, &QPushButton::clicked, this, [this, handler] { (this->*handler)(); });
  }
  return gbSettings;
}

QGroupBox *TConfigTab::BuildNetworkGroup(QWidget *aParent) {
  QGroupBox *gbNet = Group(aParent, "gbNetwork", "  Сеть  ");
  QWidget *ip = Row(gbNet, "pnlNewIP", "IP-адрес");
  edNewIP = Edit(ip, "edNewIP");
  QWidget *port = Row(gbNet, "pnlNewPort", "Порт");
  QLineEdit *p = edNewPort = Edit(port, "edNewPort");
  p->setMaxLength(5);
  // Lets digits alone be typed, and also an empty field while the user edits. Whether the port can
  // be written is decided by edNewIPChange, which asks for two digits at least.
  p->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,5}")), p));
  QWidget *mask = Row(gbNet, "pnlNewMask", "Маска подсети");
  edNewSubMask = Edit(mask, "edNewSubMask");
  QLineEdit *gw = edNewGateway = Edit(gbNet, "edNewGateway");
  // The gateway is kept in a hidden edit: ShowParameters and btGetLANClick fill it, but
  // btSetLANClick does not pass it to the terminal.
  gw->hide();
  QWidget *b = Row(gbNet, "pnlLANButtons");
  connect(Button(b, "btGetLAN", "Считать"), &QPushButton::clicked, this, [this] { btGetLANClick(); });
  QPushButton *set = btSetLAN = Button(b, "btSetLAN", "Записать");
  // Stays disabled until edNewIPChange finds the fields valid and different from the terminal's
  // own settings.
  set->setEnabled(false);
  connect(set, &QPushButton::clicked, this, [this] { btSetLANClick(); });
  for (QLineEdit *edit : {edNewIP, edNewPort, edNewSubMask})
    connect(edit, &QLineEdit::textChanged, this, [this] { edNewIPChange(); });
  return gbNet;
}

// =================================================================================================
// The page's calls

void TConfigTab::DeviceBound() {
  // Fills the page from what the device object holds already, with no run on the worker, so this
  // works before a connection. The address and port are those the terminal is reached at;
  // ShowParameters later puts the terminal's own network settings over them.
  TBIODevice *d = Device().get();
  if (!d) return;
  edID->setText(QString::number(d->ID()));
  edSDK->setText(d->GetSDKVersion());
  edNewIP->setText(d->IPAddr());
  // A port of 0 means none is known here, and the field is left empty instead of showing a zero.
  edNewPort->setText(d->Port() > 0 ? QString::number(d->Port()) : QString());
  eddID->setText(QString::number(d->ID()));
}

// Removes the previous terminal's values. The fields that DeviceBound fills (both ID edits, the
// SDK version, the address and the port) are not cleared here. A combo set to -1 shows no
// selection, and the write handlers take that as nothing to write.
void TConfigTab::ClearValues() {
  for (QLineEdit *e : {edTime, edAlarmTime, edBlockTime, edMaxFailedAccess, edAlarmSD, edAlarmDlit, edDoorOpenTimeout,
                       edMac, edFirmWare, edBuildVersion, edSerialNumber, edNewSubMask, edNewGateway})
    e->clear();
  lbDoorState->clear();
  for (QComboBox *c : {cmbAlarmType, cmbAlarmStatus, cmbDoorMode, edAlgo}) c->setCurrentIndex(-1);
  lbDoor->setText(QStringLiteral("?"));
  // No volume until this terminal's is read: the bar at its start, no percentage shown.
  const QSignalBlocker quiet(tbVolume);
  // The signals are blocked because a move of the bar would otherwise run tbVolumeChange and write
  // "0%" into the label, as if a volume had been read.
  tbVolume->setValue(tbVolume->minimum());
  // The empty label also serves as a flag: btWriteVolClick sends nothing while it is empty.
  lbVolValue->clear();
}

void TConfigTab::ShowCapabilities(const TDeviceCapabilities &aCaps) {
  // The loop at the end looks at which rows are hidden, so it has to come after the base class's
  // call.
  TDeviceTab::ShowCapabilities(aCaps);
  // The volume bar's range is the model's (the top first: the bar keeps its bottom under it).
  if (aCaps.VolumeMax) tbVolume->setMaximum(*aCaps.VolumeMax);
  // A limit the model does not name leaves that end of the bar as it was.
  if (aCaps.VolumeMin) tbVolume->setMinimum(*aCaps.VolumeMin);
  // A row or group left with nothing to show goes (a row before the group that holds it).
  for (QWidget *w : std::as_const(FHiddenWhenEmpty)) {
    bool any = false;
    // The children include the layout, which is no widget and is passed over, as are child
    // windows. isHidden is used and not isVisible because it tells whether the row itself was
    // hidden: isVisible would be false for every row while the page is not on the screen.
    for (QObject *o : w->children()) {
      const auto *child = o->isWidgetType() ? static_cast<QWidget *>(o) : nullptr;
      any = any || (child && !child->isWindow() && !child->isHidden());
    }
    // Sets the state both ways, so a group hidden for one model comes back for the next one that
    // has something in it.
    w->setVisible(any);
  }
}

// Replaces the list of versions with the bound terminal's own. It does nothing without a device or
// when the model has no algorithm version to show.
void TConfigTab::ShowAlgorithms() {
  auto *algo = edAlgo;
  if (!Device() || !FHost.Capabilities().AlgoVersion) return;
  // A list filled anew selects its first item by itself: the version stays what was read, or none.
  const QString read = algo->currentText();
  algo->clear();
  algo->addItems(Device()->GetAlgoList());
  // findText gives -1 when the new list lacks the version read before, and that again leaves no
  // selection. With "10" read and a list of "9" and "10" the index becomes 1.
  algo->setCurrentIndex(read.isEmpty() ? -1 : algo->findText(read));
}

// Shows what the device object holds after its parameters were read; nothing is asked of the
// terminal here. A device must be bound, since the pointer is used without a test.
void TConfigTab::ShowParameters() {
  TBIODevice *d = Device().get();
  const auto show = [](QLineEdit *edit, const QString &aText) {
    edit->setText(aText);
    // A value longer than its field shows its start (a build version is read from the left).
    edit->setCursorPosition(0);
  };
  show(edID, QString::number(d->ID()));
  show(edMac, d->MACAddr());
  show(edFirmWare, d->GetFirmwareVersion());
  show(edBuildVersion, d->GetBuildVersion());
  show(edSerialNumber, d->GetSerialNumber());
  show(edSDK, d->GetSDKVersion());
  // The network group shows what the terminal says of its network, not where it is reached.
  show(edNewIP, d->NetIPAddr());
  show(edNewPort, QString::number(d->NetPort()));
  show(edNewSubMask, d->SubMask());
  show(edNewGateway, d->GateWay());
}

// Passes the buttons in one call, so the reads share one run and one overlay. They are carried out
// in the order of the table in RunConfigReads, not in the order given here.
void TConfigTab::ReadAll() {
  RunConfigReads({btReadVol, btGetAlgo, btGetTime, btReadDoorConfig, btReadID, btBlockDoorRead, btDSenRead,
                  btAlarmRead, btAlarmDlitRead, btDoorSDRead});
  // The access mode is checked in the background, as its button does.
  btFireOpenDoorClick(3);
}

// Needs a bound device. With DHCP on, the address and the mask are not the user's to set, so both
// edits are disabled; the port stays editable.
void TConfigTab::ShowConnected() {
  cmbAlarmTypeChange();
  edNewIP->setEnabled(!Device()->DHCP());
  edNewSubMask->setEnabled(!Device()->DHCP());
}

// =================================================================================================
// Read buttons

namespace {

// The numeric read buttons show a value only when the terminal gave one (0 or more).
void ShowIfRead(QLineEdit *aEdit, const QVariant &aValue) {
  // An answer below 0 leaves the field as it was and does not clear it: 0 is shown as "0", while
  // -1 keeps the old text.
  if (aValue.isValid() && aValue.toInt() >= 0) aEdit->setText(QString::number(aValue.toInt()));
}

const char *const cReadText = "Чтение настроек прибора";
const char *const cWriteText = "Запись настроек прибора";
// The emergency access by the button's Tag (1 open, 2 normal mode, 3 the check): the text when the
// terminal is as wanted, and the other one.
const char *const cFreeAccessTexts[3][2] = {{"ОТКРЫТ СВОБОДНЫЙ ДОСТУП", "Не удалось открыть дверь!"},
                                            {"ДОСТУП ПО ИДЕНТИФИКАТОРАМ", "Не удалось закрыть дверь!"},
                                            {"ОТКРЫТ СВОБОДНЫЙ ДОСТУП", "ДОСТУП ПО ИДЕНТИФИКАТОРАМ"}};

} // namespace

// BuildTab connects the buttons named here to RunConfigReads, which looks them up in its own
// table. A button added here needs an entry there too, or a click on it does nothing. The alarm,
// network and door state reads have handlers of their own and are not listed.
QList<QPushButton *> TConfigTab::ReadButtons() const {
  return {btGetAlgo,       btReadVol,  btGetTime,   btReadDoorConfig, btReadID,
          btBlockDoorRead, btDSenRead, btAlarmRead, btAlarmDlitRead,  btDoorSDRead};
}

// Works in three steps: the reads that apply are picked on the GUI thread, the worker asks them
// one after another and stores the answers, and the GUI thread then shows them. The answers go
// through a plain vector so that the worker touches no widget.
void TConfigTab::RunConfigReads(const QList<QPushButton *> &aButtons) {
  // One read: whether it applies to the bound device (checked here), what it asks the device (on
  // the worker) and how its answer is shown (here again).
  struct TRead {
    // Used only to recognize the read among the buttons asked for; it is not pressed.
    QPushButton *Button;
    // The capability the read needs; none: every model has it.
    bool TDeviceCapabilities::*Capability;
    // Runs on the worker, so it may use the device it is given and nothing of the page.
    std::function<QVariant(TBIODevice &)> Ask;
    std::function<void(const QVariant &)> Show;
  };
  // The order of the entries is the order of the exchanges, whatever order the caller lists the
  // buttons in.
  const std::vector<TRead> reads = {
      {btReadVol, &TCaps::SpeakerVolume, [](TBIODevice &d) { return QVariant(d.GetSpeakerVolume()); },
       [this](const QVariant &v) {
         // When the volume read equals the bar's position, setValue sends no signal. With the bar
         // at 0 after ClearValues and a volume of 0, the label would stay empty and the volume
         // could not be written, so the handler is called directly as well.
         tbVolume->setValue(v.toInt());
         tbVolumeChange();
       }},
      {btGetAlgo, &TCaps::AlgoVersion, [](TBIODevice &d) { return QVariant(d.GetAlgoVersion()); },
       [this](const QVariant &v) {
         auto *cb = edAlgo;
         // A version that is not in the list gives index -1, which clears the selection.
         cb->setCurrentIndex(cb->findText(QString::number(v.toInt())));
       }},
      {btGetTime, nullptr, [](TBIODevice &d) { return QVariant(d.GetDeviceTime()); },
       [this](const QVariant &v) { edTime->setText(v.toString()); }},
      {btReadDoorConfig, nullptr, [](TBIODevice &d) { return QVariant(d.GetLockPeriod()); },
       [this](const QVariant &v) { ShowIfRead(edDoorOpenTimeout, v); }},
      {btReadID, nullptr, [](TBIODevice &d) { return QVariant(d.ID()); },
       [this](const QVariant &v) {
         // The editable field and the one in the system information get the same number, so
         // btWriteIDClick sees no change until the user types another.
         eddID->setText(QString::number(v.toInt()));
         edID->setText(QString::number(v.toInt()));
       }},
      {btBlockDoorRead, nullptr, [](TBIODevice &d) { return QVariant(d.GetDoorSensorTimeout()); },
       [this](const QVariant &v) { ShowIfRead(edBlockTime, v); }},
      {btDSenRead, nullptr, [](TBIODevice &d) { return QVariant(d.GetDoorRelayMode()); },
       [this](const QVariant &v) { cmbDoorMode->setCurrentIndex(v.toBool() ? 1 : 0); }},
      {btAlarmRead, nullptr, [](TBIODevice &d) { return QVariant(d.GetAlarmErrorTimes()); },
       [this](const QVariant &v) { ShowIfRead(edMaxFailedAccess, v); }},
      {btAlarmDlitRead, nullptr, [](TBIODevice &d) { return QVariant(d.GetAlarmDuration()); },
       [this](const QVariant &v) { ShowIfRead(edAlarmDlit, v); }},
      {btDoorSDRead, nullptr, [](TBIODevice &d) { return QVariant(d.GetDoorSensorDelay()); },
       [this](const QVariant &v) { ShowIfRead(edAlarmSD, v); }},
  };
  if (!IsDeviceConnected()) return;
  // Holds pointers into reads, which stay valid because that vector is const and lives until the
  // method ends.
  std::vector<const TRead *> wanted;
  for (const TRead &r : reads)
    if (aButtons.contains(r.Button) && (!r.Capability || FHost.Capabilities().*r.Capability)) wanted.push_back(&r);
  // With nothing to ask, no run is started and no overlay appears.
  if (wanted.empty()) return;
  // Made at its full size beforehand: an entry that is still an invalid QVariant marks a read that
  // did not take place.
  std::vector<QVariant> answers(wanted.size());
  // The work refers to local variables, so this depends on OnDevice returning only after the
  // worker is done with them.
  OnDevice(QString::fromUtf8(cReadText), [&wanted, &answers](TBIODevice &d) {
    // The abort is checked before each question. If Cancel comes during the third of ten reads,
    // the other seven are not asked and their fields keep what they show.
    for (size_t i = 0; i < wanted.size() && !d.ExchangesAborted(); ++i) answers[i] = wanted[i]->Ask(d);
  });
  // A cancelled read shows what was read before it.
  for (size_t i = 0; i < wanted.size(); ++i)
    if (answers[i].isValid()) wanted[i]->Show(answers[i]);
}

void TConfigTab::tbVolumeChange() {
  auto *tb = tbVolume;
  const int max = tb->maximum() % 256;
  const int pos = tb->value() % 256;
  // The percentage is a share of the maximum, with the fraction dropped: position 7 of 15 gives
  // 700 / 15, shown as 46%. A maximum of 0 shows 0% and avoids a division by zero.
  lbVolValue->setText(QString::number(max > 0 ? pos * 100 / max : 0) + QLatin1Char('%'));
}

// =================================================================================================
// Write buttons

void TConfigTab::btSetAlgoClick() {
  if (!IsDeviceConnected()) return;
  auto *cb = edAlgo;
  // Without a selection there is no version to write (the terminal would get -1).
  if (cb->currentIndex() < 0) return;
  bool ok = false;
  const int wanted = cb->currentText().toInt(&ok);
  if (!ok) return;
  bool written = false;
  OnDevice(QString::fromUtf8(cWriteText), [wanted, &written](TBIODevice &d) {
    // The terminal's version is read first. When it equals the wanted one or cannot be read (below
    // 0), nothing is written and the user is not told to restart.
    const int current = d.GetAlgoVersion();
    if (current >= 0 && current != wanted) {
      d.SetAlgoVersion(wanted);
      // The flag carries the result out of the worker, so that the message is shown on the GUI
      // thread.
      written = true;
    }
  });
  if (written)
    Say(QString(), QString::fromUtf8("Для активации новой версии алгоритма перегрузите контроллер!"),
        TqvkDialogRequest::mtInformation);
}

void TConfigTab::btWriteVolClick() {
  // A volume not shown (not read, not chosen) is not written.
  if (!IsDeviceConnected() || lbVolValue->text().isEmpty()) return;
  // The value is taken before the run, since the worker may not read the slider. It is the bar's
  // own number and not the percentage shown: at 7 of 15 the terminal gets 7, not 46.
  const int v = tbVolume->value();
  OnDevice(QString::fromUtf8(cWriteText), [v](TBIODevice &d) { d.SetSpeakerVolume(v); });
}

void TConfigTab::btSetTimeClick() {
  if (!IsDeviceConnected()) return;
  bool synchronized = false;
  OnDevice(QString::fromUtf8(cWriteText), [&synchronized](TBIODevice &d) { synchronized = d.Synchronize(); });
  // The time is read back only when the terminal reported success, so the field shows its new
  // clock and not the computer's.
  if (synchronized) RunConfigReads({btGetTime});
}

// A number written to the device with aWrite and read back with the read button aRead.
void TConfigTab::WriteConfigNumber(int aValue, void (TBIODevice::*aWrite)(int), QPushButton *aRead) {
  // A cancelled write is not read back.
  if (OnDevice(QString::fromUtf8(cWriteText), [aValue, aWrite](TBIODevice &d) { (d.*aWrite)(aValue); }) && aRead)
    RunConfigReads({aRead});
}

// Writes the pause and reads it back, so the field ends up with what the terminal holds. Text that
// is no number and values below 0 are dropped without a message; 0 is written.
void TConfigTab::btBlockDoorWriteClick() {
  if (!Device()) return;
  bool ok = false;
  const int v = ToInt(edBlockTime->text(), -1, &ok);
  if (!ok || v < 0) return;
  WriteConfigNumber(v, &TBIODevice::SetDoorSensorTimeout, btBlockDoorRead);
}

void TConfigTab::btDsenWriteClick() {
  auto *cb = cmbDoorMode;
  if (!Device() || cb->currentIndex() < 0) return;
  // The second item stands for true, the same mapping the read uses to select it. This setting is
  // not read back after the write.
  const bool mode = cb->currentIndex() == 1;
  OnDevice(QString::fromUtf8(cWriteText), [mode](TBIODevice &d) { d.SetDoorRelayMode(mode); });
}

// Follows the same rules as btBlockDoorWriteClick: 0 or more is written and read back, anything
// else is ignored.
void TConfigTab::btAlarmWriteClick() {
  if (!Device()) return;
  bool ok = false;
  const int v = ToInt(edMaxFailedAccess->text(), -1, &ok);
  if (!ok || v < 0) return;
  WriteConfigNumber(v, &TBIODevice::SetAlarmErrorTimes, btAlarmRead);
}

// Unlike the two number handlers above, a wrong entry is not simply ignored: the terminal's value
// is read again and replaces it.
void TConfigTab::btAlarmDlitWriteClick() {
  if (!Device()) return;
  bool ok = false;
  const int v = ToInt(edAlarmDlit->text(), -1, &ok);
  if (ok && v >= 0)
    WriteConfigNumber(v, &TBIODevice::SetAlarmDuration, btAlarmDlitRead);
  else
    RunConfigReads({btAlarmDlitRead});
}

void TConfigTab::btDoorSDWriteClick() {
  if (!Device()) return;
  // Every entry is brought into 1 to 255: 0 becomes 1, 300 becomes 255, and text that is no number
  // falls back to 5. The read after the write then shows the value that was used.
  const int v = std::clamp(ToInt(edAlarmSD->text(), 5), 1, 255);
  WriteConfigNumber(v, &TBIODevice::SetDoorSensorDelay, btDoorSDRead);
}

void TConfigTab::btWriteDoorConfigClick() {
  if (!Device()) return;
  // The limit is raised to 1 at least, because std::clamp needs its lower bound to be no greater
  // than the upper one.
  const int max = std::max<int>(1, Device()->LockPeriodVolumeMax());
  const int v = std::clamp(ToInt(edDoorOpenTimeout->text(), 5), 1, max);
  // The corrected value goes back into the field, so the user sees what is sent: with a limit of
  // 10, an entry of 50 turns into 10. That is why the write below asks for no read back.
  edDoorOpenTimeout->setText(QString::number(v));
  if (IsDeviceConnected()) WriteConfigNumber(v, &TBIODevice::SetLockPeriod, nullptr);
}

// =================================================================================================
// Alarm parameters

void TConfigTab::cmbAlarmTypeChange() {
  if (!Device() || gbAlarm->isHidden()) return;
  const bool type = cmbAlarmType->currentIndex() >= 0;
  const bool status = cmbAlarmStatus->currentIndex() >= 0;
  // A read needs only the type of alarm, while a write also needs a status to send.
  btReadAlarmParams->setEnabled(type);
  btWriteAlarmParams->setEnabled(type && status);
}

void TConfigTab::btReadAlarmParamsClick() {
  const int type = cmbAlarmType->currentIndex();
  if (!Device() || type < 0 || gbAlarm->isHidden()) return;
  auto *time = edAlarmTime;
  // Emptied before the run, so a failed or cancelled read leaves no values of another type on the
  // page. Dropping the status also disables the write button, through cmbAlarmTypeChange, until a
  // status has been read or chosen.
  time->clear();
  cmbAlarmStatus->setCurrentIndex(-1);
  std::vector<TAlarmRec> params;
  OnDevice(QString::fromUtf8(cReadText), [&params](TBIODevice &d) { params = d.GetAlarmsParams(); });
  for (const TAlarmRec &r : params) {
    // The terminal returns the records of several types and counts them from 1, while the list
    // counts from 0: index 2 looks for TypeNum 3. If no record matches, the fields stay empty.
    if (r.TypeNum != type + 1) continue;
    time->setText(QString::number(r.Time));
    // A negative time locks the field for this type; a later read that gives 0 or more unlocks it.
    time->setEnabled(r.Time >= 0);
    cmbAlarmStatus->setCurrentIndex(r.Status);
    break;
  }
}

void TConfigTab::btWriteAlarmParamsClick() {
  const int type = cmbAlarmType->currentIndex();
  const int status = cmbAlarmStatus->currentIndex();
  if (!Device() || type < 0 || status < 0 || gbAlarm->isHidden()) return;
  TAlarmRec r;
  r.TypeNum = type + 1;
  // Text that is no number is written as a duration of 5.
  r.Time = ToInt(edAlarmTime->text(), 5);
  r.Status = status;
  // The record is copied into the work, and a write that ended normally is followed by a read, so
  // the page shows what the terminal kept.
  if (OnDevice(QString::fromUtf8(cWriteText), [r](TBIODevice &d) { d.SetAlarmsParams({r}); })) btReadAlarmParamsClick();
}

// =================================================================================================
// Emergency access, door

void TConfigTab::btFireOpenDoorClick(int Tag) {
  const auto &texts = cFreeAccessTexts;
  if (!IsDeviceConnected() || Tag < 1 || Tag > 3) return;
  // The state the terminal's answer is compared with: free access on for 1 and 3, off for 2. For
  // the plain check, a match gives the "free access" text and a mismatch the "by identifiers"
  // text.
  const bool wanted = Tag != 2;
  lbDoorState->clear();
  if (Tag != 3) {
    TqvkClock &clock = FHost.Clock();
    // The change and the wait after it run on the worker, and the wait is given the abort as its
    // condition to stop, so Cancel does not have to sit it out. If the run fails or is cancelled,
    // the label stays empty and the state is not asked for.
    if (!OnDevice(QString::fromUtf8(cWriteText), [wanted, &clock](TBIODevice &d) {
          d.SetFireFreeAccess(wanted);
          ClockWait(clock, 500, [&d] { return d.ExchangesAborted(); });
        }))
      return;
  }
  // What the terminal now says is read in the background, through a session of its own.
  FHost.RunAsync(QStringLiteral("CompareFireFreeAccessStatus"),
                 {QString::fromUtf8(texts[Tag - 1][0]), QString::fromUtf8(texts[Tag - 1][1]), wanted, Tag},
                 [this, Tag](const QVariant &v) { ShowFreeAccess(Tag, v.toString()); });
}

// Receives the answer to the background check. The answer is one of the two texts handed to it, so
// comparing it with the first of them tells whether the terminal is in the wanted state.
void TConfigTab::ShowFreeAccess(int aTag, const QString &aText) {
  auto *label = lbDoorState;
  label->clear();
  // An empty answer leaves the label blank, so the page claims no state it does not know.
  if (aText.isEmpty()) return;
  // A plain check shows either answer; a change that did not take is a warning.
  const bool taken = aTag == 3 || aText == QString::fromUtf8(cFreeAccessTexts[aTag - 1][0]);
  if (taken) {
    label->setText(aText);
    return;
  }
  // For example, after 2 the answer "Не удалось закрыть дверь!" differs from the first text of
  // that row and is shown in a box, while the label stays empty.
  TaskMessageDlg(QString::fromUtf8("Предупреждение"), QString::fromUtf8("Аварийный доступ"), aText, mtWarning, mbOK, 10, {},
                 {}, FHost.Clock());
}

void TConfigTab::btDoorStateClick() {
  if (!Device()) return;
  bool open = false;
  // The flag is used only when the run succeeded. After a failure or Cancel the label keeps the
  // last state known.
  if (OnDevice(QString::fromUtf8(cReadText), [&open](TBIODevice &d) { open = d.GetDoorState(); }))
    SetDoorState(open ? 1 : 0);
}

// Disabling the page's main widget disables everything inside it, and Qt gives back the controls'
// own states when it is enabled again. The write button of the network group therefore needs no
// special care.
void TConfigTab::SetGroupsEnabled(bool aEnabled) { pnlConfigMain->setEnabled(aEnabled); }

// Takes 1 for open and 0 for closed; any other number shows "?", the same as before the first
// read.
void TConfigTab::SetDoorState(int AValue) {
  auto *lb = lbDoor;
  lb->setText(QStringLiteral("?"));
  if (AValue == 1) lb->setText(QString::fromUtf8("Открыта"));
  if (AValue == 0) lb->setText(QString::fromUtf8("Закрыта"));
}

// Updates the label from the terminal's events, without asking it anything. Two of the texts, for
// a forced and for a blocked door, can come from here alone, since SetDoorState knows just open
// and closed.
void TConfigTab::DoorStateChanged(int EventType) {
  const char *text = nullptr;
  switch (EventType) {
  case 15: text = "Открыта"; break;
  case 27: text = "Взломана"; break;
  case 31: text = "Закрыта"; break;
  case 33: text = "Заблокирована"; break;
  // An event that is not about the door leaves the label alone.
  default: return;
  }
  lbDoor->setText(QString::fromUtf8(text));
}

void TConfigTab::btStopAlarmClick() {
  if (!IsDeviceConnected()) return;
  bool stopped = false;
  // Despite the "Get" in its name, this call is what turns the siren off; its result says whether
  // that worked.
  OnDevice(QString::fromUtf8(cWriteText), [&stopped](TBIODevice &d) { stopped = d.GetStopAlarm(); });
  // The siren is off: its delay ("Пауза до вкл сирены") is read again.
  if (stopped) RunConfigReads({btBlockDoorRead});
}

// =================================================================================================
// Device ID

void TConfigTab::btWriteIDClick() {
  if (!Device()) return;
  const QString text = eddID->text().trimmed();
  // Nothing is done for the initial "0" or for the number the terminal already has, so the user is
  // not asked to confirm a change that is none.
  if (text == QLatin1String("0") || text == edID->text().trimmed()) return;
  const QString caption = QString::fromUtf8("Конфигурация прибора");
  bool ok = false;
  const int newID = text.toInt(&ok);
  // toInt also fails for a number too large for an int, so such an entry gets the same message as
  // a letter or a negative number.
  if (!ok || newID <= 0) {
    Say(caption, QString::fromUtf8("ID прибора должен быть целым положительным числом!"), TqvkDialogRequest::mtWarning);
    return;
  }
  if (!AskOKCancel(caption,
                   QString::fromUtf8("ID прибора должен совпадать с ID, под которым прибор известен внешней системе "
                                     "контроля доступа. Изменить ID прибора?"),
                   TqvkDialogRequest::mtWarning))
    return;
  // The reference keeps the device alive through the run and the dialogs below, even if the list
  // drops it meanwhile, and makes the rest of the method work on the same terminal.
  const TBIODeviceRef d = Device();
  bool changed = false;
  OnDevice(QString::fromUtf8(cWriteText), [newID, &changed](TBIODevice &aDevice) { changed = aDevice.SetID(newID); });
  // The flag starts as false, so a run that was cancelled before the ID was set ends here as well.
  if (!changed) {
    Say(QString::fromUtf8("Ошибка!"), QString::fromUtf8("Не удалось изменить значение приборного ID!"),
        TqvkDialogRequest::mtError);
    return;
  }
  // Brings the new number into both ID fields, so a second click on the write button finds nothing
  // to change.
  RunConfigReads({btReadID});
  // The list shows the terminal under the default name of its new number.
  d->SetAlias(d->GetDefaultName());
  // Called after the new alias is set, so the list is refreshed with the new name.
  FHost.DeviceListChanged(d.get());
  if (Ask(caption, QString::fromUtf8("Значение приборного ID успешно изменено!\rПерезагрузить прибор?"),
          TqvkDialogRequest::mtInformation, true))
    FHost.RestartAndReconnect(1);
}


// =================================================================================================
// Network

void TConfigTab::btGetLANClick() {
  bool read = false;
  // The worker loads the settings into the device object, and the lines below copy them to the
  // page on the GUI thread. Both conditions are needed: the run has to end normally and the
  // terminal has to have answered.
  if (!OnDevice(QString::fromUtf8(cReadText), [&read](TBIODevice &d) { read = d.GetDeviceNetInfo(); }) || !read) return;
  edNewIP->setText(Device()->NetIPAddr());
  edNewPort->setText(QString::number(Device()->NetPort()));
  edNewSubMask->setText(Device()->SubMask());
  edNewGateway->setText(Device()->GateWay());
  edNewIP->setEnabled(!Device()->DHCP());
  edNewSubMask->setEnabled(!Device()->DHCP());
}

// Runs on each change of the address, port or mask, whether typed or set by code, and decides
// whether the settings can be written.
void TConfigTab::edNewIPChange() {
  auto *set = btSetLAN;
  if (!set) return;
  // Disabled first, so that every early return below leaves it that way.
  set->setEnabled(false);
  if (!IsDeviceConnected()) return;
  const QString ip = NormalizeIPAddress(edNewIP->text().trimmed());
  const QString mask = NormalizeIPAddress(edNewSubMask->text().trimmed());
  const QString port = edNewPort->text().trimmed();
  // From two to five digits: "80" passes, "7" and an empty field do not.
  static const QRegularExpression portRe(QStringLiteral("^[0-9]{2,5}$"));
  if (!DottedQuad().match(ip).hasMatch() || !DottedQuad().match(mask).hasMatch() || !portRe.match(port).hasMatch())
    return;
  // One difference from the settings the terminal reported is enough. After a read the fields
  // match those settings, and there is nothing to write.
  set->setEnabled(ip != Device()->NetIPAddr() || mask != Device()->SubMask() ||
                  port != QString::number(Device()->NetPort()));
}

void TConfigTab::btSetLANClick() {
  if (!IsDeviceConnected()) return;
  // Held for the whole method, since dialogs and a run on the worker come before its last use.
  const TBIODeviceRef d = Device();
  const QString ipEdit = NormalizeIPAddress(edNewIP->text().trimmed());
  const QString maskEdit = NormalizeIPAddress(edNewSubMask->text().trimmed());
  const QString portEdit = edNewPort->text().trimmed();
  // A part that has not changed is passed as an empty string, or as 0 for the port. If only the
  // port was edited from 5005 to 5010, SetNetwork gets two empty strings and 5010.
  const QString ip = ipEdit != d->NetIPAddr() ? ipEdit : QString();
  const QString mask = maskEdit != d->SubMask() ? maskEdit : QString();
  const int port = portEdit != QString::number(d->NetPort()) ? ToInt(portEdit, 0) : 0;
  if (ip.isEmpty() && mask.isEmpty() && port == 0) return;
  const QString caption = QString::fromUtf8("Настройки сети");
  // These checks concern an address set by hand, so they are left out when the terminal gets its
  // address by DHCP.
  if (!d->DHCP()) {
    if (!FHost.ListedDevice(d.get())) {
      Say(caption, QString::fromUtf8("Прибор ") + d->IPAddr() + QString::fromUtf8(" в списке не найден!"),
          TqvkDialogRequest::mtWarning);
      return;
    }
    // A second device with the same address in the list is a warning and not a refusal: the user
    // may go on. It is looked for only when the address itself changes.
    if (!ip.isEmpty() && FHost.OtherDeviceHas(d.get(), ip) &&
        !AskOKCancel(caption,
                     QString::fromUtf8("В списке приборов уже есть прибор с данным IP адресом!\r\nЭто может привести к "
                                       "конфликту IP адресов в сети.\r\nПродолжить ?"),
                     TqvkDialogRequest::mtWarning))
      return;
  }
  bool ok = false;
  // Taken before the write, because the default name may change with the settings. It is needed
  // afterwards to tell a name the user gave from the default one.
  const QString oldDefault = d->GetDefaultName();
  OnDevice(QString::fromUtf8(cWriteText), [&](TBIODevice &aDevice) { ok = aDevice.SetNetwork(ip, mask, port); });
  if (!ok) {
    Say(caption, QString::fromUtf8("В процессе изменения сетевых настроек произошла ошибка!"), TqvkDialogRequest::mtError);
    return;
  }
  btSetLAN->setEnabled(false);
  // Only a device still under its old default name is renamed; an alias of the user's own is kept.
  // btWriteIDClick, in contrast, renames in any case.
  if (d->Alias() == oldDefault) d->SetAlias(d->GetDefaultName());
  FHost.DeviceListChanged(d.get());
  // The fields are filled from the device object again, so they show the settings it now holds.
  // Each change of text runs edNewIPChange, which compares the fields with those same settings.
  edNewIP->setText(d->NetIPAddr());
  edNewSubMask->setText(d->SubMask());
  edNewPort->setText(QString::number(d->NetPort()));
  // The callback is optional, hence the test. It is called by hand here, after the list and the
  // fields have been brought up to date.
  if (d->OnConnected) d->OnConnected(d.get());
  // The settings are already stored at this point, so a "no" only puts off the restart.
  if (Ask(caption, QString::fromUtf8("Новые сетевые настройки прибора успешно сохранены!\rПерезагрузить прибор?"),
          TqvkDialogRequest::mtInformation, true))
    FHost.RestartAndReconnect(1);
}

