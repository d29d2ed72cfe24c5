// The device page's frame and configuration tab: connecting, the reads that follow, what each
// model is shown, the clamps and refusals of the write buttons.
#include "devicepage_fixture.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>
#include <QTreeWidget>

#include "codepage.h"
#include "uConfigTab.h"
#include "zkwire.h"

using namespace pagetest;

namespace {

bool TabShown(TDeviceFrame *aPage, const char *aName) {
  auto *pager = aPage->findChild<QTabWidget *>(QStringLiteral("PagerMain"));
  return pager->isTabVisible(pager->indexOf(aPage->findChild<QWidget *>(QString::fromLatin1(aName))));
}

bool Shown(TDeviceFrame *aPage, const char *aName) {
  QWidget *w = aPage->findChild<QWidget *>(QString::fromLatin1(aName));
  return w && !w->isHidden();
}

} // namespace

TEST_F(DevicePage, ConnectingReadsTheConfigurationWithoutAClick) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
  Emu->Terminal().SetOption("LockOn", "6");
  // Before any device: only the manual.
  EXPECT_EQ(Page->ActivePage(), QString::fromUtf8("Руководство"));
  auto *pager = C<QTabWidget>("PagerMain");
  EXPECT_FALSE(pager->isTabEnabled(pager->indexOf(C<QWidget>("tsDeviceMain"))));

  ASSERT_TRUE(BindAndConnect());
  EXPECT_TRUE(pager->isTabEnabled(pager->indexOf(C<QWidget>("tsDeviceMain"))));
  EXPECT_TRUE(C<QWidget>("pnlConfigMain")->isEnabled());
  EXPECT_FALSE(C<QLineEdit>("edTime")->text().isEmpty());
  EXPECT_EQ(C<QLineEdit>("eddID")->text(), "3");
  EXPECT_EQ(C<QLineEdit>("edID")->text(), "3");
  EXPECT_EQ(C<QLineEdit>("edDoorOpenTimeout")->text(), "6");
  EXPECT_EQ(C<QLineEdit>("edFirmWare")->text(), "Ver 6.60 Apr 17 2019");
  // The access mode is checked in the background.
  EXPECT_TRUE(WaitFor([this] { return C<QLabel>("lbDoorState")->text() == QString::fromUtf8("ДОСТУП ПО ИДЕНТИФИКАТОРАМ"); }));
}

TEST_F(DevicePage, AFailedConnectionIsToldAndReadsNothing) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
  Emu.reset(); // the terminal is gone
  Expect(true);
  EXPECT_FALSE(BindAndConnect());
  EXPECT_EQ(FAsked.last().Caption, QString::fromUtf8("Подключение к прибору"));
  EXPECT_TRUE(C<QLineEdit>("edTime")->text().isEmpty());
  EXPECT_FALSE(C<QWidget>("pnlConfigMain")->isEnabled());
}

// The configuration's reads ask only a connected terminal: once the device is no longer connected a
// read button changes no field and the terminal hears nothing (the driver would otherwise connect
// again by itself).
TEST_F(DevicePage, AReadOfADeviceNoLongerConnectedAsksTheTerminalNothing) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
  Emu->Terminal().SetOption("VOLUME", "3");
  Emu->Terminal().SetOption("DoorSensorTimeout", "11");
  ASSERT_TRUE(BindAndConnect());
  ShowTab("tsDeviceMain");
  ASSERT_EQ(C<QLineEdit>("edBlockTime")->text(), "11");
  const int volume = C<QSlider>("tbVolume")->value();
  Device->Disconnect();
  ASSERT_FALSE(Device->Connected());
  Emu->Terminal().SetOption("VOLUME", "9");
  Emu->Terminal().SetOption("DoorSensorTimeout", "17");
  const int reads = Emu->Terminal().CommandCount(zkemu::CMD_OPTIONS_RRQ);
  for (const char *button : {"btReadVol", "btBlockDoorRead"}) Click(button);
  EXPECT_EQ(C<QSlider>("tbVolume")->value(), volume);
  EXPECT_EQ(C<QLineEdit>("edBlockTime")->text(), "11");
  EXPECT_EQ(Emu->Terminal().CommandCount(zkemu::CMD_OPTIONS_RRQ), reads);
  EXPECT_FALSE(Device->Connected());
}

// Which groups a model gets follows the properties its class publishes.
TEST_F(DevicePage, EachModelShowsWhatItsClassPublishes) {
  struct TCase {
    const char *Product, *MachineType, *Class;
    bool Algo, Alarm, Relay, SensorDelay;
  };
  const TCase cases[] = {
      {"F22", "1", "TZKDeviceF22", false, true, true, false},
      {"F22", "MA300", "TZKDeviceMA300", true, true, false, false},
  };
  for (const TCase &c : cases) {
    Page->SetCurrentDevice(nullptr);
    Device.reset();
    ASSERT_NO_FATAL_FAILURE(StartStandalone(c.Product, c.MachineType));
    ASSERT_STREQ(Device->metaObject()->className(), c.Class);
    ASSERT_TRUE(BindAndConnect()) << c.Class;
    EXPECT_EQ(Shown(Page.get(), "pnlAlgo"), c.Algo) << c.Class;
    EXPECT_EQ(Shown(Page.get(), "gbAlarm"), c.Alarm) << c.Class;
    EXPECT_EQ(Shown(Page.get(), "cbRelayByDoorContact"), c.Relay) << c.Class;
    EXPECT_EQ(Shown(Page.get(), "pnlDoorSensorDelay"), c.SensorDelay) << c.Class;
    // No model class publishes these three: the events tab, the administrator registration
    // and the door-state panel stay hidden for every model.
    EXPECT_FALSE(TabShown(Page.get(), "tsEvents")) << c.Class;
    EXPECT_FALSE(Shown(Page.get(), "pnlAdminReg")) << c.Class;
    EXPECT_FALSE(Shown(Page.get(), "pnlDoorState")) << c.Class;
    EXPECT_TRUE(TabShown(Page.get(), "tsSystem")) << c.Class;
  }
}

// Each tab shows the members its model has and hides those it lacks, on both routes: one row per
// kind, read from the page's real controls after connecting to the emulated terminal.
TEST_F(DevicePage, EachKindShowsItsTabsMembers) {
  struct TMember {
    const char *Name;
    bool Tab; // a page of the tabs rather than a control
  };
  const TMember members[] = {{"pnlAdminChangePass", false}, {"btStopAlarm", false},      {"btUpdateFirmware", false},
                             {"cbUseFingerRider", false},   {"lbUseFaceRider", false},   {"cbUseFaceRider", false},
                             {"cbUsePalmRider", false},     {"cbUseCardRider", false},   {"pnlAlgo", false},
                             {"grpHard", false},            {"tsTesmar", true},          {"grpTemperature", false},
                             {"grpMask", false},            {"grpWiegandCode", false},   {"grpAlcoCheck", false},
                             {"lbRelayByDoorContact", false}, {"gbAlarm", false},        {"chbRTEvents", false}};
  struct TKind {
    const char *Class;
    bool Push;
    const char *Product;
    // In the order of members.
    std::vector<bool> Shown;
  };
  const TKind kinds[] = {
      {"TZKDeviceF22", false, "F22", {1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 1, 1, 0}},
      {"TZKDeviceMA300", false, "F22", {0, 1, 1, 1, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 1, 0}},
      // Through the server: no alarm parameters, whatever the model keeps.
      {"TZKDeviceF22", true, "VeskGX F22", {1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0}},
      {"TZKDeviceSF10T", true, "VeskGX SF10T", {1, 0, 0, 1, 1, 1, 0, 1, 0, 0, 0, 1, 1, 1, 0, 1, 0, 0}},
  };
  for (const TKind &k : kinds) {
    if (k.Push) {
      Page->SetCurrentDevice(nullptr);
      Device.reset();
      const bool f22 = k.Class == std::string("TZKDeviceF22");
      ASSERT_NO_FATAL_FAILURE(StartPush(f22 ? "GXKINDS00001" : "GXKINDS00002", f22 ? 12 : 13, k.Product));
    } else {
      Page->SetCurrentDevice(nullptr);
      Device.reset();
      ASSERT_NO_FATAL_FAILURE(StartStandalone(k.Product, k.Class == std::string("TZKDeviceMA300") ? "MA300" : "1"));
    }
    ASSERT_STREQ(Device->metaObject()->className(), k.Class);
    ASSERT_TRUE(BindAndConnect()) << k.Class;
    for (size_t i = 0; i < std::size(members); ++i)
      EXPECT_EQ(members[i].Tab ? TabShown(Page.get(), members[i].Name) : Shown(Page.get(), members[i].Name), k.Shown[i])
          << k.Class << " " << members[i].Name;
  }
}

TEST_F(DevicePage, TheDoorTimesAreClamped) {
  ASSERT_NO_FATAL_FAILURE(StartPush("GXCLAMP00001", 12, "VeskGX SF10T"));
  ASSERT_TRUE(BindAndConnect());
  struct TCase {
    const char *Typed;
    const char *Written;
  };
  for (const TCase &c : {TCase{"0", "1"}, TCase{"300", "255"}, TCase{"abc", "5"}, TCase{"255", "255"}, TCase{"1", "1"}}) {
    C<QLineEdit>("edAlarmSD")->setText(QString::fromLatin1(c.Typed));
    Click("btDoorSDWrite");
    EXPECT_EQ(C<QLineEdit>("edAlarmSD")->text(), QString::fromLatin1(c.Written)) << c.Typed;
  }
  const int max = Device->LockPeriodVolumeMax();
  ASSERT_GT(max, 1);
  C<QLineEdit>("edDoorOpenTimeout")->setText(QString::number(max + 1));
  Click("btWriteDoorConfig");
  EXPECT_EQ(C<QLineEdit>("edDoorOpenTimeout")->text(), QString::number(max));
  EXPECT_EQ(Device->GetLockPeriod(), max);
  C<QLineEdit>("edDoorOpenTimeout")->setText(QStringLiteral("0"));
  Click("btWriteDoorConfig");
  EXPECT_EQ(Device->GetLockPeriod(), 1);
}

// The slider's range is the model's (a face terminal's volume goes to 15); its position (the volume
// read) is shown as percent of the range.
TEST_F(DevicePage, TheVolumeShowsPercentOfTheModelsMaximum) {
  const struct {
    bool Push;
    int Max, Volume;
    const char *Shown;
  } models[] = {{false, 100, 67, "67%"}, {true, 15, 9, "60%"}};
  for (const auto &m : models) {
    SCOPED_TRACE(m.Push ? "SF10T" : "F22");
    if (m.Push) {
      ASSERT_NO_FATAL_FAILURE(StartPush("GXBIO0000009", 19, "VeskGX SF10T"));
    } else {
      ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
      Emu->Terminal().SetOption("VOLUME", std::to_string(m.Volume));
    }
    ASSERT_TRUE(BindAndConnect());
    auto *tb = C<QSlider>("tbVolume");
    EXPECT_EQ(tb->maximum(), m.Max);
    EXPECT_EQ(tb->minimum(), 0);
    // The standalone terminal's volume is read on connecting.
    if (!m.Push) EXPECT_EQ(tb->value(), m.Volume);
    tb->setValue(m.Volume);
    EXPECT_EQ(C<QLabel>("lbVolValue")->text(), QString::fromLatin1(m.Shown));
    Page->SetCurrentDevice(nullptr);
    Device->Disconnect();
    Device.reset();
    Emu.reset();
  }
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
  ASSERT_TRUE(BindAndConnect());
  auto *tb = C<QSlider>("tbVolume");
  tb->setMaximum(200);
  tb->setValue(100);
  EXPECT_EQ(C<QLabel>("lbVolValue")->text(), "50%");
  tb->setValue(199);
  EXPECT_EQ(C<QLabel>("lbVolValue")->text(), "99%");
}

// "Задать" without a chosen version writes nothing (the terminal would get -1).
TEST_F(DevicePage, SettingTheAlgorithmWithoutASelectionDoesNothing) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22", "MA300"));
  ASSERT_TRUE(BindAndConnect());
  const int before = Device->GetAlgoVersion();
  ASSERT_GE(before, 0);
  auto *cb = C<QComboBox>("edAlgo");
  ASSERT_GT(cb->count(), 1);
  cb->setCurrentIndex(-1);
  Click("btSetAlgo");
  EXPECT_TRUE(FAsked.isEmpty());
  EXPECT_EQ(Device->GetAlgoVersion(), before);
  // With a selection that differs, the version is written and the restart advice shown.
  const QString other = cb->itemText(cb->itemText(0) == QString::number(before) ? 1 : 0);
  cb->setCurrentIndex(cb->findText(other));
  Expect(true);
  Click("btSetAlgo");
  EXPECT_EQ(LastText(), QString::fromUtf8("Для активации новой версии алгоритма перегрузите контроллер!"));
  EXPECT_EQ(Device->GetAlgoVersion(), other.toInt());
}

TEST_F(DevicePage, ADeviceIdThatIsNotANumberIsRefused) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
  ASSERT_TRUE(BindAndConnect());
  for (const char *typed : {"12a", "-4", "99999999999"}) {
    C<QLineEdit>("eddID")->setText(QString::fromLatin1(typed));
    Expect(true);
    Click("btWriteID");
    EXPECT_EQ(LastText(), QString::fromUtf8("ID прибора должен быть целым положительным числом!")) << typed;
  }
  EXPECT_EQ(Device->ID(), 3);
  EXPECT_EQ(Emu->Terminal().Option("DeviceID"), "3");
  // The shown ID, or 0, asks nothing.
  for (const char *typed : {"3", "0"}) {
    C<QLineEdit>("eddID")->setText(QString::fromLatin1(typed));
    Click("btWriteID");
  }
  EXPECT_EQ(FAsked.size(), 3);
}

// Binding another terminal clears what the previous one showed and disables the groups until
// the new one is read.
TEST_F(DevicePage, AnotherDeviceStartsWithClearedDisabledGroups) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
  ASSERT_TRUE(BindAndConnect());
  ASSERT_FALSE(C<QLineEdit>("edTime")->text().isEmpty());
  ASSERT_FALSE(C<QLineEdit>("edDoorOpenTimeout")->text().isEmpty());
  const auto other = std::make_shared<TZKDeviceF22>(tpStandalone);
  other->SetClock(TqvkClock::System());
  other->SetDeviceID(7);
  Page->SetCurrentDevice(other);
  EXPECT_TRUE(C<QLineEdit>("edTime")->text().isEmpty());
  EXPECT_TRUE(C<QLineEdit>("edDoorOpenTimeout")->text().isEmpty());
  EXPECT_TRUE(C<QLineEdit>("edSerialNumber")->text().isEmpty());
  EXPECT_TRUE(C<QLabel>("lbDoorState")->text().isEmpty());
  EXPECT_EQ(C<QComboBox>("cmbDoorMode")->currentIndex(), -1);
  EXPECT_FALSE(C<QWidget>("pnlConfigMain")->isEnabled());
  EXPECT_EQ(C<QLineEdit>("eddID")->text(), "7");
  Page->SetCurrentDevice(Device);
  ASSERT_TRUE(Page->ConnectAndInitDevice(false));
  EXPECT_TRUE(C<QWidget>("pnlConfigMain")->isEnabled());
  EXPECT_FALSE(C<QLineEdit>("edTime")->text().isEmpty());
}

// The volume and the algorithm version of the previous terminal do not pass for another one's:
// bound, and after a connection that failed, it shows none, and "Задать" writes none; its own are
// shown once it is read.
TEST_F(DevicePage, AnotherTerminalShowsNoVolumeOrAlgorithmOfThePrevious) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22", "MA300"));
  Emu->Terminal().SetOption("VOLUME", "67");
  Emu->Terminal().SetOption("~ZKFPVersion", "10");
  ASSERT_TRUE(BindAndConnect());
  ASSERT_EQ(C<QLabel>("lbVolValue")->text(), "67%");
  ASSERT_EQ(C<QComboBox>("edAlgo")->currentText(), "10");
  const std::unique_ptr<zkemu::TZKEmulator> first = std::move(Emu);
  const std::shared_ptr<TZKDevice> firstDevice = Device;

  // The second terminal, an MA300 whose algorithm is 9, first as it is bound, then after a
  // connection that failed (it does not answer), then read.
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22", "MA300"));
  Emu->Terminal().SetOption("VOLUME", "20");
  Emu->Terminal().SetOption("~ZKFPVersion", "9");
  const auto nothingShown = [this](const char *aWhen) {
    EXPECT_TRUE(C<QLabel>("lbVolValue")->text().isEmpty()) << aWhen;
    EXPECT_EQ(C<QSlider>("tbVolume")->value(), C<QSlider>("tbVolume")->minimum()) << aWhen;
    EXPECT_EQ(C<QComboBox>("edAlgo")->currentIndex(), -1) << aWhen;
    EXPECT_TRUE(C<QComboBox>("edAlgo")->currentText().isEmpty()) << aWhen;
  };
  Page->SetCurrentDevice(Device);
  nothingShown("bound");
  Emu->SetFault(zkemu::CMD_CONNECT, {zkemu::TFault::Refuse, 0, true});
  Expect(true); // the connection failed
  EXPECT_FALSE(Page->ConnectAndInitDevice(false));
  nothingShown("connection failed");
  ShowTab("tsDeviceMain");
  Screenshot(Page.get(), QStringLiteral("devicepage_config_another_terminal.png"));
  ASSERT_TRUE(Page->ConnectAndInitDevice(false));
  EXPECT_EQ(C<QLabel>("lbVolValue")->text(), "20%");
  EXPECT_EQ(C<QComboBox>("edAlgo")->currentText(), "9");
  // Read again, the shown version stays what was read.
  Click("btGetAlgo");
  EXPECT_EQ(C<QComboBox>("edAlgo")->currentText(), "9");

  // A volume not shown (as after a connection whose reads were cancelled) is not written: the
  // terminal keeps its own.
  Page->findChild<TConfigTab *>()->ClearValues();
  Click("btWriteVol");
  EXPECT_EQ(Emu->Terminal().Option("VOLUME"), "20");
  firstDevice->Disconnect();
}

TEST_F(DevicePage, ActivePageLeavesTheNamedTabAndTheManual) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
  ASSERT_TRUE(BindAndConnect());
  Page->SetActivePage(QString::fromUtf8("пРОТОКОЛЫ"));
  EXPECT_EQ(Page->ActivePage(), QString::fromUtf8("Протоколы"));
  auto *pager = C<QTabWidget>("PagerMain");
  for (int i = 0; i < pager->count(); ++i) {
    if (!pager->isTabVisible(i)) continue;
    const QString name = pager->widget(i)->objectName();
    EXPECT_EQ(pager->isTabEnabled(i), name == "tsLogsMain" || name == "tsHelp") << name.toStdString();
  }
}

TEST_F(DevicePage, AReadOnlyCheckBoxIgnoresClicks) {
  TCheckBox box(QStringLiteral("x"));
  box.SetReadOnly(true);
  box.click();
  EXPECT_FALSE(box.isChecked());
  box.setChecked(true);
  EXPECT_TRUE(box.isChecked());
  box.SetReadOnly(false);
  box.click();
  EXPECT_FALSE(box.isChecked());
}

// Every tab of a standalone and of a push model, saved for a look.
TEST_F(DevicePage, ScreenshotsOfAStandaloneModel) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
  for (int i = 1; i <= 12; ++i) {
    zkemu::TUser u;
    u.Uid = uint16_t(i);
    u.UserId = std::to_string(i);
    u.Name = CodePage::StringToAnsi(QString::fromUtf8("Сотрудник %1").arg(i)).toStdString();
    u.Card = i % 2 ? 0 : 1000 + i;
    Emu->Terminal().AddUser(u);
    zkemu::TAttRecord r;
    r.Uid = uint16_t(i);
    r.UserId = std::to_string(i);
    r.Time = {2024, 7, 28, 9, i, 0};
    Emu->Terminal().AddAttRecord(r);
  }
  ASSERT_TRUE(BindAndConnect());
  Click("btReadKeyFull");
  Click("btnReadAllLogs");
  // Key 4 clicked in the list, as the installer picks it.
  auto *keys = C<QTreeWidget>("lstViewKey");
  const QList<QTreeWidgetItem *> four = keys->findItems(QStringLiteral("0004 "), Qt::MatchStartsWith);
  ASSERT_EQ(four.size(), 1);
  keys->setCurrentItem(four.first());
  Device->SetDataSetIsSynchronized(true);
  for (const char *tab : {"tsDeviceMain", "tsUsersMain", "tsLogsMain", "tsService", "tsSystem", "tsHelp"}) {
    ShowTab(tab);
    Screenshot(Page.get(), QStringLiteral("devicepage_standalone_%1.png").arg(QString::fromLatin1(tab)));
  }
}

TEST_F(DevicePage, PushModelConnectsThroughTheServer) {
  ASSERT_NO_FATAL_FAILURE(StartPush("GXPAGE000001", 12, "VeskGX SF10T"));
  ASSERT_STREQ(Device->metaObject()->className(), "TZKDeviceSF10T");
  ASSERT_TRUE(BindAndConnect());
  EXPECT_FALSE(C<QLineEdit>("edTime")->text().isEmpty());
  EXPECT_EQ(C<QLineEdit>("edSerialNumber")->text(), "GXPAGE000001");
  // Terminals behind the server take no alarm parameters.
  EXPECT_FALSE(Shown(Page.get(), "gbAlarm"));
  for (const char *tab : {"tsDeviceMain", "tsUsersMain", "tsLogsMain", "tsService", "tsSystem", "tsHelp"}) {
    ShowTab(tab);
    Screenshot(Page.get(), QStringLiteral("devicepage_push_%1.png").arg(QString::fromLatin1(tab)));
  }
}

// "Синхронизировать" sets the terminal's clock to the computer's and shows the time read back.
TEST_F(DevicePage, SynchronizingSetsTheTerminalsClockAndReadsItBack) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
  Emu->Terminal().SetClock({2020, 1, 1, 12, 0, 0});
  ASSERT_TRUE(BindAndConnect());
  ShowTab("tsDeviceMain");
  const QString before = C<QLineEdit>("edTime")->text();
  ASSERT_TRUE(before.contains("2020")) << before.toStdString();
  Click("btSetTime");
  const zkemu::TTime now = Emu->Terminal().Now();
  EXPECT_EQ(now.Year, 2026);
  EXPECT_EQ(now.Month, 3);
  EXPECT_EQ(now.Day, 16);
  EXPECT_EQ(now.Hour, 10);
  EXPECT_TRUE(C<QLineEdit>("edTime")->text().contains("2026")) << C<QLineEdit>("edTime")->text().toStdString();
  EXPECT_TRUE(FAsked.isEmpty());
}

// A new device number the terminal does not take is told as an error; the terminal and the page
// keep the old one.
TEST_F(DevicePage, ADeviceIdTheTerminalRefusesIsToldAndKept) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
  ASSERT_TRUE(BindAndConnect());
  ShowTab("tsDeviceMain");
  C<QLineEdit>("eddID")->setText("5");
  Emu->SetFault(zkemu::CMD_OPTIONS_WRQ, {zkemu::TFault::Refuse, 0, true});
  Expect(true);
  Expect(true);
  Click("btWriteID");
  ASSERT_EQ(FAsked.size(), 2);
  EXPECT_EQ(FAsked.last().Caption, QString::fromUtf8("Ошибка!"));
  EXPECT_EQ(FAsked.last().Text, QString::fromUtf8("Не удалось изменить значение приборного ID!"));
  EXPECT_EQ(Emu->Terminal().Option("DeviceID"), "3");
  EXPECT_EQ(Device->ID(), 3);
  EXPECT_EQ(C<QLineEdit>("edID")->text(), "3");
}

// New network settings: a terminal the list does not hold is refused before anything is written;
// one the terminal does not take is told as an error and leaves it as it was.
TEST_F(DevicePage, NetworkSettingsOfAnUnlistedOrRefusingTerminal) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
  Emu->Terminal().SetOption("IPAddress", "192.168.1.201");
  ASSERT_TRUE(BindAndConnect());
  ShowTab("tsDeviceMain");
  Click("btGetLAN");
  ASSERT_EQ(C<QLineEdit>("edNewIP")->text().remove(' '), "192.168.1.201");
  C<QLineEdit>("edNewIP")->setText(QStringLiteral("192.168.1.202"));
  Page->IsListedDevice = [](TBIODevice *) { return false; };
  Expect(true);
  Click("btSetLAN");
  ASSERT_EQ(FAsked.size(), 1);
  EXPECT_EQ(FAsked.last().Caption, QString::fromUtf8("Настройки сети"));
  EXPECT_EQ(FAsked.last().Text, QString::fromUtf8("Прибор 127.0.0.1 в списке не найден!"));
  EXPECT_EQ(Emu->Terminal().Option("IPAddress"), "192.168.1.201");
  Page->IsListedDevice = nullptr;
  Emu->SetFault(zkemu::CMD_OPTIONS_WRQ, {zkemu::TFault::Refuse, 0, true});
  Expect(true);
  Click("btSetLAN");
  ASSERT_EQ(FAsked.size(), 2);
  EXPECT_EQ(FAsked.last().Text, QString::fromUtf8("В процессе изменения сетевых настроек произошла ошибка!"));
  EXPECT_EQ(Emu->Terminal().Option("IPAddress"), "192.168.1.201");
  EXPECT_TRUE(C<QPushButton>("btSetLAN")->isEnabled()) << "the change is still to be made";
}

// A siren duration that is no number is not written: the field shows what the terminal holds again.
TEST_F(DevicePage, ASirenDurationThatIsNoNumberShowsTheTerminalsAgain) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
  ASSERT_TRUE(BindAndConnect());
  ShowTab("tsDeviceMain");
  Emu->Terminal().SetOption("ODD", "23");
  const int writes = Emu->Terminal().CommandCount(zkemu::CMD_OPTIONS_WRQ);
  for (const char *typed : {"x5", "-3"}) {
    C<QLineEdit>("edAlarmDlit")->setText(QString::fromLatin1(typed));
    Click("btAlarmDlitWrite");
    EXPECT_EQ(C<QLineEdit>("edAlarmDlit")->text(), "23") << typed;
  }
  EXPECT_EQ(Emu->Terminal().CommandCount(zkemu::CMD_OPTIONS_WRQ), writes);
  EXPECT_EQ(Emu->Terminal().Option("ODD"), "23");
  EXPECT_TRUE(FAsked.isEmpty());
}
