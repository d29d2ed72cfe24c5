// What the configuration and system tabs show of a terminal whose settings all differ from the
// emulators' defaults: each field as the connection reads it, again after the terminal changed and
// its button was pressed, and left alone when the terminal gives no value; the alarm parameters by
// type, the door, the algorithm and the network; the system tab's parameters and the biometric
// protection this model has.
#include "devicepage_fixture.h"
#include "devicepage_terminal_values.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>

#include <map>

#include "datetime.h"
#include "formatsettings.h"
#include "uZKStandaloneSDK.h"
#include "zkwire.h"

using namespace pagetest;

namespace {

// The alarm states of a terminal that keeps them (the public protocol of TCP 4370 carries none):
// the standalone transport to the emulated terminal, with the alarm table answered here. By type:
// status and time.
class TAlarmKeepingSDK : public TZKStandaloneSDK {
public:
  TAlarmKeepingSDK(int aID, std::map<int, std::pair<int, int>> *aAlarms) : TZKStandaloneSDK(aID), FAlarms(aAlarms) {}
  bool SSR_GetAlarmState(int, int aType, int &vStatus, int &vTime) override {
    const auto it = FAlarms->find(aType);
    if (it == FAlarms->end()) return false;
    vStatus = it->second.first;
    vTime = it->second.second;
    return true;
  }
  bool SSR_SetAlarmState(int, int aType, int aStatus, int aTime) override {
    (*FAlarms)[aType] = {aStatus, aTime};
    return true;
  }

private:
  std::map<int, std::pair<int, int>> *FAlarms;
};

class TerminalValues : public DevicePage {
protected:
  QString Text(const char *aName) { return C<QLineEdit>(aName)->text(); }
  int Index(const char *aName) { return C<QComboBox>(aName)->currentIndex(); }
  bool Checked(const char *aName) { return C<QCheckBox>(aName)->isChecked(); }
  bool Enabled(const char *aName) { return C<QWidget>(aName)->isEnabled(); }
  void SetOption(const char *aName, const char *aValue) { Emu->Terminal().SetOption(aName, aValue); }

  void ExpectVolume(int aValue) { ExpectVolumeShown(C<QSlider>("tbVolume"), C<QLabel>("lbVolValue"), aValue); }

  // The device's clock as the time field shows it: aTime, or a few seconds after it.
  void ExpectTime(const zkemu::TTime &aTime) {
    TDateTime shown = 0;
    ASSERT_TRUE(SysUtils::TryStrToDateTime(Text("edTime"), shown)) << Text("edTime").toStdString();
    const TDateTime set = EncodeDateTime(aTime.Year, aTime.Month, aTime.Day, aTime.Hour, aTime.Minute, aTime.Second, 0);
    EXPECT_GE(shown, set - 1.0 / 86400) << Text("edTime").toStdString();
    EXPECT_LE(shown, set + 120.0 / 86400) << Text("edTime").toStdString();
  }
};

} // namespace

// Connecting reads every setting of the hardware group; each read button reads its own again once
// the terminal changed it (0 is a value); an option the terminal leaves empty changes no field.
TEST_F(TerminalValues, TheHardwareSettingsOfAStandaloneTerminal) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
  for (const THardwareNumber &n : HardwareNumbers()) SetOption(n.Option, n.First);
  SetOption("VOLUME", "33");
  SetOption("DSM", "0");
  const zkemu::TTime first{2031, 11, 23, 17, 45, 6};
  Emu->Terminal().SetClock(first);
  ASSERT_TRUE(BindAndConnect());
  // The connection itself puts the door sensor's option right on this model: read by its buttons.
  for (const THardwareNumber &n : HardwareNumbers())
    if (std::string(n.Option) != "ODD") EXPECT_EQ(Text(n.Edit), n.First) << n.Edit;
  SetOption("ODD", "23");
  Click("btAlarmDlitRead");
  EXPECT_EQ(Text("edAlarmDlit"), "23");
  Click("btDoorSDRead");
  EXPECT_EQ(Text("edAlarmSD"), "23");
  ExpectVolume(33);
  EXPECT_EQ(Index("cmbDoorMode"), 0);
  ExpectTime(first);

  for (const THardwareNumber &n : HardwareNumbers()) {
    SetOption(n.Option, n.Second);
    Click(n.Button);
    EXPECT_EQ(Text(n.Edit), n.Second) << n.Edit;
  }
  SetOption("VOLUME", "81");
  Click("btReadVol");
  ExpectVolume(81);
  SetOption("DSM", "1");
  Click("btDSenRead");
  EXPECT_EQ(Index("cmbDoorMode"), 1);
  SetOption("DSM", "0");
  Click("btDSenRead");
  EXPECT_EQ(Index("cmbDoorMode"), 0);
  const zkemu::TTime second{2027, 2, 3, 4, 5, 59};
  Emu->Terminal().SetClock(second);
  Click("btGetTime");
  ExpectTime(second);

  // No value from the terminal: the field keeps what it showed.
  for (const THardwareNumber &n : HardwareNumbers()) {
    if (std::string(n.Option) == "LockOn") continue; // an empty lock time reads as the model's default
    SetOption(n.Option, "");
    Click(n.Button);
    EXPECT_EQ(Text(n.Edit), n.Second) << n.Edit;
  }
}

// The algorithm version is read on connecting from a model that has one.
TEST_F(TerminalValues, TheAlgorithmOfAStandaloneTerminal) {
  for (const char *version : {"9", "10"}) {
    Page->SetCurrentDevice(nullptr);
    Device.reset();
    ASSERT_NO_FATAL_FAILURE(StartStandalone("F22", "MA300"));
    SetOption("~ZKFPVersion", version);
    ASSERT_TRUE(BindAndConnect());
    EXPECT_EQ(C<QComboBox>("edAlgo")->currentText(), version);
    // Read again by its button after the field was changed by hand.
    C<QComboBox>("edAlgo")->setCurrentIndex(-1);
    Click("btGetAlgo");
    EXPECT_EQ(C<QComboBox>("edAlgo")->currentText(), version);
  }
}

// What the terminal tells of itself and of its network, as connecting reads it; "Считать" of the
// network group reads the network again; a terminal on DHCP shows where it is reached and takes no
// typed address or mask.
TEST_F(TerminalValues, TheSystemInformationAndTheNetworkOfAStandaloneTerminal) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22", "1", [](zkemu::TEmulatorSettings &s) { s.Terminal.Version = "Ver 6.71 Mar 2 2023"; }));
  SetOption("MAC", "00:17:61:AB:CD:EF");
  SetOption("~SerialNumber", "GXVAL0000042");
  SetOption("BuildVersion", "Ver 6.71 Mar 2 2023 build 4.2.7");
  SetOption("IPAddress", "10.20.30.40");
  SetOption("NetMask", "255.255.254.0");
  SetOption("GATEIPAddress", "10.20.30.1");
  SetOption("UDPPort", "4377");
  ASSERT_TRUE(BindAndConnect());
  EXPECT_EQ(Text("edMac"), "00:17:61:AB:CD:EF");
  EXPECT_EQ(Text("edSerialNumber"), "GXVAL0000042");
  EXPECT_EQ(Text("edFirmWare"), "Ver 6.71 Mar 2 2023");
  EXPECT_EQ(Text("edBuildVersion"), "Ver 6.71 Mar 2 2023 build 4.2.7");
  EXPECT_EQ(Text("edSDK"), Device->GetSDKVersion());
  EXPECT_FALSE(Text("edSDK").isEmpty());
  EXPECT_EQ(Text("edID"), "3");
  const auto control = [this](const char *aName) { return C<QWidget>(aName); };
  ExpectNetworkShown(control, {"10.20.30.40", "4377", "255.255.254.0", "10.20.30.1"});

  // The terminal's network changed (as its own menu does it).
  SetOption("IPAddress", "10.20.31.41");
  SetOption("NetMask", "255.255.0.0");
  SetOption("GATEIPAddress", "10.20.0.254");
  SetOption("UDPPort", "4388");
  Click("btGetLAN");
  const TNetworkShown changed{"10.20.31.41", "4388", "255.255.0.0", "10.20.0.254"};
  ExpectNetworkShown(control, changed);
  SetOption("DHCP", "1");
  Click("btGetLAN");
  ExpectNetworkShown(control, {"127.0.0.1", "4388", "255.255.0.0", "10.20.0.254"}, false);
  SetOption("DHCP", "0");
  Click("btGetLAN");
  ExpectNetworkShown(control, changed);
}

// "Состояние двери" by the door sensor and the contacts' kind; the terminal's door events.
TEST_F(TerminalValues, TheDoorOfAStandaloneTerminal) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
  ASSERT_TRUE(BindAndConnect());
  auto *door = C<QLabel>("lbDoor");
  struct TCase {
    const char *Contacts;
    uint8_t Sensor;
    const char *Shown;
  };
  for (const TCase &c : {TCase{"1", 1, "Открыта"}, TCase{"1", 0, "Закрыта"}, TCase{"0", 0, "Открыта"},
                         TCase{"0", 1, "Закрыта"}}) {
    SetOption("DSM", c.Contacts);
    Emu->Terminal().SetDoorState(c.Sensor);
    Click("btDoorState");
    EXPECT_EQ(door->text(), QString::fromUtf8(c.Shown)) << c.Contacts << " " << int(c.Sensor);
  }
  // The door forced open, as the terminal reports it.
  ASSERT_TRUE(WaitFor([&] { return Page->AsyncPending() == 0; }));
  Emu->PushEvent({zkemu::EF_ALARM, std::string(8, '\0'), ""});
  EXPECT_TRUE(WaitFor([&] { return door->text() == QString::fromUtf8("Взломана"); })) << door->text().toStdString();
  // The terminal's door codes by what they mean; the exit button is no door state.
  struct TEvent {
    int Code;
    const char *Shown;
  };
  for (const TEvent &e : {TEvent{101, "Открыта"}, TEvent{5, "Закрыта"}, TEvent{4, "Заблокирована"},
                          TEvent{54, "Взломана"}, TEvent{53, "Взломана"}, TEvent{100, "Закрыта"},
                          TEvent{103, "Заблокирована"}}) {
    Device->DoDoor(nullptr, e.Code, QString());
    EXPECT_EQ(door->text(), QString::fromUtf8(e.Shown)) << e.Code;
  }
}

// The alarm parameters of each type, read into the window by the selected type; a type the
// terminal has no record of leaves the fields empty; a negative time is shown but not editable.
TEST_F(TerminalValues, TheAlarmParametersByType) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
  std::map<int, std::pair<int, int>> alarms = {{1, {1, 11}}, {2, {0, 22}}, {3, {1, 33}}};
  Device->SetTransportClass(tpStandalone, [&alarms](int aID) -> std::unique_ptr<TZKTransport> {
    return std::make_unique<TAlarmKeepingSDK>(aID, &alarms);
  });
  ASSERT_TRUE(BindAndConnect());
  ASSERT_FALSE(C<QWidget>("gbAlarm")->isHidden());
  auto *type = C<QComboBox>("cmbAlarmType");
  auto *status = C<QComboBox>("cmbAlarmStatus");
  EXPECT_FALSE(C<QPushButton>("btReadAlarmParams")->isEnabled());
  // Each type in turn, and back: every read shows its own type's record.
  for (int index : {0, 1, 2, 1, 0, 2}) {
    type->setCurrentIndex(index);
    EXPECT_TRUE(C<QPushButton>("btReadAlarmParams")->isEnabled());
    Click("btReadAlarmParams");
    EXPECT_EQ(Text("edAlarmTime"), QString::number(alarms[index + 1].second)) << index;
    EXPECT_EQ(status->currentIndex(), alarms[index + 1].first) << index;
    EXPECT_TRUE(Enabled("edAlarmTime")) << index;
  }
  Screenshot(Page.get(), QStringLiteral("devicepage_standalone_alarm_params.png"));

  // Written for the selected type only, then read back.
  type->setCurrentIndex(1);
  status->setCurrentIndex(1);
  C<QLineEdit>("edAlarmTime")->setText(QStringLiteral("45"));
  Click("btWriteAlarmParams");
  EXPECT_EQ(alarms[2], std::make_pair(1, 45));
  EXPECT_EQ(alarms[1], std::make_pair(1, 11));
  EXPECT_EQ(alarms[3], std::make_pair(1, 33));
  EXPECT_EQ(Text("edAlarmTime"), "45");
  EXPECT_EQ(status->currentIndex(), 1);

  alarms[3] = {0, -1};
  type->setCurrentIndex(2);
  Click("btReadAlarmParams");
  EXPECT_EQ(Text("edAlarmTime"), "-1");
  EXPECT_EQ(status->currentIndex(), 0);
  EXPECT_FALSE(Enabled("edAlarmTime"));
  // The terminal keeps no record of the third type: nothing is shown for it.
  alarms.erase(3);
  Click("btReadAlarmParams");
  EXPECT_TRUE(Text("edAlarmTime").isEmpty());
  EXPECT_EQ(status->currentIndex(), -1);
  type->setCurrentIndex(0);
  Click("btReadAlarmParams");
  EXPECT_EQ(Text("edAlarmTime"), "11");
  EXPECT_EQ(status->currentIndex(), 1);
}

// "Считать приборные настройки" shows each general parameter as the terminal holds it, again after
// the terminal changed them, and nothing for an option the terminal holds empty.
TEST_F(TerminalValues, TheSystemParametersOfAStandaloneTerminal) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
  ASSERT_TRUE(BindAndConnect());
  ShowTab("tsSystem");
  const std::vector<TOptionValue> &values = SystemParameterValues();
  const auto control = [this](const char *aName) { return C<QWidget>(aName); };
  for (TOptionRound round : {&TOptionValue::First, &TOptionValue::Second, TOptionRound()}) {
    for (const auto &[name, value] : OptionsOfRound(values, round)) SetOption(name.c_str(), value.c_str());
    Click("btSysRead");
    ExpectParametersShown(control, values, round);
    EXPECT_EQ(Text("edSysID"), "3");
    if (round == &TOptionValue::First) Screenshot(Page.get(), QStringLiteral("devicepage_standalone_values_tsSystem.png"));
  }
}

// The external controller's group, the one of the biometric protection this model has: each
// control shows its own option, in two rounds that swap the values (0 is a value), and nothing for
// an option the terminal holds empty.
TEST_F(TerminalValues, TheExternalControllerOfAStandaloneTerminal) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
  ASSERT_TRUE(BindAndConnect());
  ShowTab("tsSystem");
  ASSERT_FALSE(C<QWidget>("grpWiegandCode")->isHidden());
  const std::vector<TOptionValue> values = {{"sen_flag", "chbWiegandCodeFunOn", "1", "0"},
                                            {"sen_time", "edtWiegandCodeThreshold", "7", "0"}};
  const auto control = [this](const char *aName) { return C<QWidget>(aName); };
  for (TOptionRound round : {&TOptionValue::First, &TOptionValue::Second, TOptionRound()}) {
    for (const auto &[name, value] : OptionsOfRound(values, round)) SetOption(name.c_str(), value.c_str());
    Click("btnReadBioProtection");
    ExpectParametersShown(control, values, round);
    EXPECT_FALSE(C<QPushButton>("btnWriteBioProtection")->isEnabled());
    if (round == &TOptionValue::First) Screenshot(Page.get(), QStringLiteral("devicepage_standalone_values_bio_F22.png"));
  }
}
