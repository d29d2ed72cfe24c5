// What the device page shows of a push terminal reached through the real device server, whose
// settings all differ from the emulators' defaults: the hardware settings as connecting reads them
// and again by their buttons once the terminal reported a change (0 is a value), left alone when
// the terminal reports none; the system information and the network; the system tab's parameters;
// the biometric protection of both face models; the door's state as the terminal answers it. The server answers option reads from what the
// terminal last reported, so a change made on the terminal reaches the window once the terminal
// has told the server, as a real one does after its menu changed a setting.
#include "devicepage_fixture.h"
#include "devicepage_terminal_values.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>

#include <atomic>

#include "datetime.h"
#include "formatsettings.h"

using namespace pagetest;

namespace {

using TReportedOptions = std::vector<std::pair<std::string, std::string>>;

class PushTerminalValues : public DevicePage {
protected:
  pushemu::TPushTerminalEmulator &Terminal() { return *FTerminals.back(); }
  QString Text(const char *aName) { return C<QLineEdit>(aName)->text(); }

  // The terminal's menu changed aOptions, and the terminal reported them to the server; done once
  // the server answers them.
  void Report(const TReportedOptions &aOptions) {
    std::string body;
    QStringList names, wanted;
    for (const auto &[name, value] : aOptions) {
      Terminal().SetOption(name, value);
      body += (body.empty() ? "" : ",") + name + "=" + value;
      names << QString::fromStdString(name);
      wanted << QString::fromStdString(name + "=" + value);
    }
    Terminal().AddCustomUpload("table=options", body);
    ASSERT_TRUE(WaitFor([&] { return Terminal().PendingUploads() == 0; }, 60000));
    QStringList held;
    ASSERT_TRUE(WaitFor(
        [&] {
          std::unique_ptr<TStringList> list = Device->GetSystemOptions(names.join(QLatin1Char(',')));
          held.clear();
          for (const QString &n : names) held << n + QLatin1Char('=') + (list ? list->Values(n) : QStringLiteral("?"));
          return held == wanted;
        },
        60000))
        << held.join(QLatin1Char(' ')).toStdString();
  }

  void ExpectVolume(int aValue) { ExpectVolumeShown(C<QSlider>("tbVolume"), C<QLabel>("lbVolValue"), aValue); }

  // The terminal's clock as the server tells it (the time of the terminal's last request): between
  // aBefore and now.
  void ExpectTimeSince(const QDateTime &aBefore) {
    TDateTime shown = 0;
    ASSERT_TRUE(SysUtils::TryStrToDateTime(Text("edTime"), shown)) << Text("edTime").toStdString();
    const QDateTime at = DateTimeToQDateTime(shown);
    EXPECT_GE(at, aBefore.addSecs(-2)) << Text("edTime").toStdString();
    EXPECT_LE(at, QDateTime::currentDateTime().addSecs(2)) << Text("edTime").toStdString();
  }

  QWidget *Control(const char *aName) { return C<QWidget>(aName); }
};

} // namespace

// Connecting reads every setting of the hardware group; each read button reads its own again once
// the terminal reported a change (0 is a value); an option the terminal reports empty changes no
// field.
TEST_F(PushTerminalValues, TheHardwareSettingsOfAPushTerminal) {
  ASSERT_NO_FATAL_FAILURE(StartPush("GXVALHW00001", 21, "VeskGX SF10T", [](pushemu::TPushTerminalSettings &s) {
    for (const THardwareNumber &n : HardwareNumbers()) s.Options.emplace_back(n.Option, n.First);
    s.Options.emplace_back("VOLUME", "7");
    // This model's relay by the door contact.
    s.Options.emplace_back("DSM", "2");
  }));
  const QDateTime before = QDateTime::currentDateTime();
  ASSERT_TRUE(BindAndConnect());
  // The connection itself puts the door sensor's option right on this model: read by its buttons.
  for (const THardwareNumber &n : HardwareNumbers())
    if (std::string(n.Option) != "ODD") EXPECT_EQ(Text(n.Edit), n.First) << n.Edit;
  ExpectVolume(7);
  EXPECT_EQ(C<QComboBox>("cmbDoorMode")->currentIndex(), 1);
  ExpectTimeSince(before);
  ASSERT_NO_FATAL_FAILURE(Report({{"ODD", "23"}}));
  Click("btAlarmDlitRead");
  EXPECT_EQ(Text("edAlarmDlit"), "23");
  Click("btDoorSDRead");
  EXPECT_EQ(Text("edAlarmSD"), "23");
  ShowTab("tsDeviceMain");
  Screenshot(Page.get(), QStringLiteral("devicepage_push_values_tsDeviceMain.png"));

  for (const THardwareNumber &n : HardwareNumbers()) {
    ASSERT_NO_FATAL_FAILURE(Report({{n.Option, n.Second}}));
    Click(n.Button);
    EXPECT_EQ(Text(n.Edit), n.Second) << n.Edit;
  }
  for (const char *volume : {"12", "0"}) {
    ASSERT_NO_FATAL_FAILURE(Report({{"VOLUME", volume}}));
    Click("btReadVol");
    ExpectVolume(QString::fromLatin1(volume).toInt());
  }
  // Without the relay by the door contact, and with it again.
  for (const auto &[dsm, index] : {std::pair{"1", 0}, std::pair{"2", 1}}) {
    ASSERT_NO_FATAL_FAILURE(Report({{"DSM", dsm}}));
    Click("btDSenRead");
    EXPECT_EQ(C<QComboBox>("cmbDoorMode")->currentIndex(), index) << dsm;
  }
  C<QLineEdit>("edTime")->clear();
  const QDateTime again = QDateTime::currentDateTime();
  Click("btGetTime");
  ExpectTimeSince(again);

  // No value from the terminal: the field keeps what it showed.
  for (const THardwareNumber &n : HardwareNumbers()) {
    if (std::string(n.Option) == "LockOn") continue; // an empty lock time reads as the model's default
    ASSERT_NO_FATAL_FAILURE(Report({{n.Option, ""}}));
    Click(n.Button);
    EXPECT_EQ(Text(n.Edit), n.Second) << n.Edit;
  }
}

// What the terminal tells of itself and of its network, as connecting reads it; "Считать" of the
// network group reads the network again once the terminal reported a change; a terminal on DHCP
// shows where it is reached and takes no typed address or mask.
TEST_F(PushTerminalValues, TheSystemInformationAndTheNetworkOfAPushTerminal) {
  ASSERT_NO_FATAL_FAILURE(StartPush("GXVALSI00042", 22, "VeskGX SF10T", [](pushemu::TPushTerminalSettings &s) {
    s.MAC = "00:17:61:AB:CD:EF";
    s.FirmwareVersion = "Ver 8.0.5.2-20230302";
    s.Options = {{"PushVersion", "2.2.17"},
                 {"IPAddress", "10.20.30.40"},
                 {"NetMask", "255.255.254.0"},
                 {"GATEIPAddress", "10.20.30.1"},
                 {"UDPPort", "4377"}};
  }));
  ASSERT_TRUE(BindAndConnect());
  EXPECT_EQ(Text("edMac"), "00:17:61:AB:CD:EF");
  EXPECT_EQ(Text("edSerialNumber"), "GXVALSI00042");
  // The server names the terminal's push version as its firmware, its firmware as the build.
  EXPECT_EQ(Text("edFirmWare"), "2.2.17");
  EXPECT_EQ(Text("edBuildVersion"), "Ver 8.0.5.2-20230302");
  EXPECT_EQ(Text("edSDK"), "1");
  EXPECT_EQ(Text("edID"), "22");
  EXPECT_EQ(Text("eddID"), "22");
  const auto control = [this](const char *aName) { return C<QWidget>(aName); };
  ExpectNetworkShown(control, {"10.20.30.40", "4377", "255.255.254.0", "10.20.30.1"});

  ASSERT_NO_FATAL_FAILURE(Report(
      {{"IPAddress", "10.20.31.41"}, {"NetMask", "255.255.0.0"}, {"GATEIPAddress", "10.20.0.254"}, {"UDPPort", "4388"}}));
  Click("btGetLAN");
  const TNetworkShown changed{"10.20.31.41", "4388", "255.255.0.0", "10.20.0.254"};
  ExpectNetworkShown(control, changed);
  ASSERT_NO_FATAL_FAILURE(Report({{"DHCP", "1"}}));
  Click("btGetLAN");
  ExpectNetworkShown(control, {"127.0.0.1", "4388", "255.255.0.0", "10.20.0.254"}, false);
  ASSERT_NO_FATAL_FAILURE(Report({{"DHCP", "0"}}));
  Click("btGetLAN");
  ExpectNetworkShown(control, changed);
  ShowTab("tsDeviceMain");
  Screenshot(Page.get(), QStringLiteral("devicepage_push_values_sysinfo_network.png"));
}

// "Считать приборные настройки" shows each general parameter as the terminal reported it, again
// after it reported other values, and nothing for an option it reports empty; so do one
// parameter's own "Считать" and the free parameter editor.
TEST_F(PushTerminalValues, TheSystemParametersOfAPushTerminal) {
  ASSERT_NO_FATAL_FAILURE(StartPush("GXVALSYS0001", 23, "VeskGX SF10T"));
  ASSERT_TRUE(BindAndConnect());
  ShowTab("tsSystem");
  const std::vector<TOptionValue> &values = SystemParameterValues();
  const auto control = [this](const char *aName) { return Control(aName); };
  for (TOptionRound round : {&TOptionValue::First, &TOptionValue::Second, TOptionRound()}) {
    ASSERT_NO_FATAL_FAILURE(Report(OptionsOfRound(values, round)));
    Click("btSysRead");
    ExpectParametersShown(control, values, round);
    EXPECT_EQ(Text("edSysID"), "23");
    if (round == &TOptionValue::First) Screenshot(Page.get(), QStringLiteral("devicepage_push_values_tsSystem.png"));
    if (!round) continue;
    // One parameter through its menu's "Считать", and the free parameter editor, read the same.
    const auto valueOf = [&](const char *aOption) {
      for (const TOptionValue &v : values)
        if (std::string(v.Option) == aOption) return QString::fromLatin1(v.*round);
      return QString();
    };
    C<QLineEdit>("edSysTCPAddress")->clear();
    System()->ReadControlParam(C<QLineEdit>("edSysTCPAddress"));
    EXPECT_EQ(Text("edSysTCPAddress"), valueOf("IPAddress"));
    C<QLineEdit>("edParamName")->clear();
    C<QLineEdit>("edParamName")->setText(QStringLiteral("WiegandFmt"));
    Click("btnReadParam");
    EXPECT_EQ(Text("edParamValue"), valueOf("WiegandFmt"));
  }
}

// Each control of the biometric protection shows its own option as the terminal reported it, in
// two rounds that swap every value (0 is a value), and nothing for an option reported empty. (With
// the external controller on, strangers are refused whatever the terminal says: the rounds keep
// that box off then.)
TEST_F(PushTerminalValues, TheBiometricProtectionOfBothFaceModels) {
  struct TModel {
    const char *SN, *Name;
    int ID;
    std::vector<TOptionValue> Values;
    const char *Shot;
  };
  const TModel models[] = {
      {"GXVALBIO0001",
       "VeskGX SF10T",
       24,
       {{"EnalbeIRTempDetection", "chbTemperatureScreening", "1", "0"},
        {"IRTempThreshold", "edtHighTemperatureThresholdValue", "3650", "3725"},
        {"EnableNormalIRTempPass", "chbTemperatureOverThresholdAccessDenided", "0", "1"},
        {"EnableShowTemp", "chbEnableShowTemp", "1", "0"},
        {"IRTempDetectDistance", "cmbIRTempDetectDistance", "2", "0"},
        {"EnalbeMaskDetection", "chbCheckMask", "0", "1"},
        {"EnableWearMaskPass", "chbDenyAccessWithoutMask", "1", "0"},
        {"EnableUnregisterPass", "chbEnableUnregisterPass", "1", "0"},
        {"sen_flag", "chbWiegandCodeFunOn", "0", "1"},
        {"sen_time", "edtWiegandCodeThreshold", "7", "0"}},
       "devicepage_push_values_bio_SF10T.png"},
      {"GXVALBIO0002",
       "VeskGX SF6P",
       25,
       {{"CheckQRCode", "chbCheckSpecQR", "1", "0"},
        {"AllowBlankQRCode", "chbDenyAccessWithoutSpecQR", "0", "1"},
        {"AlcoholCheckFunOn", "chbAlcoholCheckFunOn", "1", "0"},
        {"Allow_drunk_pass", "chbAllowDrunkPass", "0", "1"},
        {"AlcoholCheckThreshold", "edtAlcoholCheckThreshold", "37", "0"},
        {"AlcoholWaitTime", "edtAlcoholWaitTime", "12", "45"},
        {"EnalbeMaskDetection", "chbCheckMask", "1", "0"},
        {"EnableWearMaskPass", "chbDenyAccessWithoutMask", "0", "1"},
        {"EnableUnregisterPass", "chbEnableUnregisterPass", "0", "1"},
        {"sen_flag", "chbWiegandCodeFunOn", "1", "0"},
        {"sen_time", "edtWiegandCodeThreshold", "9", "3"}},
       "devicepage_push_values_bio_SF6P.png"},
  };
  for (const TModel &m : models) {
    SCOPED_TRACE(m.Name);
    Page->SetCurrentDevice(nullptr);
    Device.reset();
    FTerminals.clear();
    gxtest::StopGXServer(FServer);
    ASSERT_NO_FATAL_FAILURE(StartPush(m.SN, m.ID, m.Name));
    ASSERT_TRUE(BindAndConnect());
    ShowTab("tsSystem");
    // The SF10T is not blocked from here; the SF6P is.
    const bool blockable = std::string(m.Name) != "VeskGX SF10T";
    EXPECT_EQ(C<QPushButton>("btDisable")->isEnabled(), blockable);
    EXPECT_EQ(C<QPushButton>("btEnable")->isEnabled(), blockable);
    const auto control = [this](const char *aName) { return Control(aName); };
    for (TOptionRound round : {&TOptionValue::First, &TOptionValue::Second, TOptionRound()}) {
      ASSERT_NO_FATAL_FAILURE(Report(OptionsOfRound(m.Values, round)));
      Click("btnReadBioProtection");
      ExpectParametersShown(control, m.Values, round);
      // What was read counts as unchanged: nothing to write.
      EXPECT_FALSE(C<QPushButton>("btnWriteBioProtection")->isEnabled());
      if (round == &TOptionValue::First) Screenshot(Page.get(), QString::fromLatin1(m.Shot));
    }
  }
}

// "Состояние двери" of the face terminals as the server learns it from the terminal's status
// answer: the door sensor read by the kind of the door contacts (the SF6P's sensor alone).
TEST_F(PushTerminalValues, TheDoorOfAPushTerminal) {
  struct TCase {
    const char *Model, *DSM;
    int Status;
    const char *Shown;
  };
  const TCase cases[] = {{"VeskGX SF10T", "2", 1, "Открыта"}, {"VeskGX SF10T", "2", 0, "Закрыта"},
                         {"VeskGX SF10T", "1", 0, "Открыта"}, {"VeskGX SF10T", "1", 1, "Закрыта"},
                         {"VeskGX SF6P", "0", 1, "Открыта"},  {"VeskGX SF6P", "1", 0, "Закрыта"}};
  std::string model;
  std::atomic<int> status{0};
  for (const TCase &c : cases) {
    SCOPED_TRACE(std::string(c.Model) + " DSM=" + c.DSM + " status " + std::to_string(c.Status));
    if (model != c.Model) {
      model = c.Model;
      Page->SetCurrentDevice(nullptr);
      Device.reset();
      FTerminals.clear();
      gxtest::StopGXServer(FServer);
      ASSERT_NO_FATAL_FAILURE(StartPush(model == "VeskGX SF6P" ? "GXVALDOOR002" : "GXVALDOOR001", 26, model));
      // The terminal answers a status query with its door's state, uploaded before the reply.
      Terminal().SetCommandHandler([&status](const pushemu::TPushCommand &aCommand) -> std::optional<pushemu::TCommandAnswer> {
        if (aCommand.Text.rfind("AC_STATUS", 0) != 0) return std::nullopt;
        pushemu::TCommandAnswer answer;
        answer.Uploads.push_back({"AC_STATUS", {std::to_string(status.load())}});
        return answer;
      });
      ASSERT_TRUE(BindAndConnect());
      ShowTab("tsDeviceMain");
    }
    status = c.Status;
    ASSERT_NO_FATAL_FAILURE(Report({{"DSM", c.DSM}}));
    C<QLabel>("lbDoor")->setText(QStringLiteral("?"));
    Click("btDoorState");
    EXPECT_EQ(C<QLabel>("lbDoor")->text(), QString::fromUtf8(c.Shown));
  }
}
