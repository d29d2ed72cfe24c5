// Connecting to push terminals through the device server, detecting their models, and reading and
// changing their parameters.
#include "gxprog_fixture.h"

#include <QRegularExpression>

#include "inifile.h"
#include "uGXProgSettings.h"

using namespace gxe2e;

namespace {

struct TModelCase {
  const char *SN;
  int ID;
  const char *DeviceName;
  const char *MachineType; // nullptr: the terminal's own
  const char *Class;
};

const TModelCase cModels[] = {
    {"GXSF10000001", 11, "VeskGX-SF10", nullptr, "TZKDeviceSF10"},
    {"GXSF10T00001", 12, "VeskGX SF10T", nullptr, "TZKDeviceSF10T"},
    {"GXSF6P000001", 14, "sf6p face", nullptr, "TZKDeviceSF6P"},
    {"GXSF50000001", 15, "VESKGX-SF50", nullptr, "TZKDeviceSF50"},
    {"GXF220000001", 10, "F22/ID", nullptr, "TZKDeviceF22"},
    {"GXPA10000001", 9, "PA10", nullptr, "TZKDevicePA10"},
    {"GX101TC00001", 3, "SB101TC", nullptr, "TZKDeviceSB101TC"},
    {"GXMA30000001", 2, "anything", "MA300", "TZKDeviceMA300"},
    {"GXUNKN000001", 20, "Other terminal", nullptr, "TZKDeviceF8"},
};

} // namespace

TEST_F(GXProgPush, DetectsEveryPushModel) {
  StartServer();
  for (const TModelCase &c : cModels)
    StartTerminal(c.SN, c.ID, [&c](pushemu::TPushTerminalSettings &s) {
      s.DeviceName = c.DeviceName;
      if (c.MachineType) s.Options.push_back({"MachineType", c.MachineType});
    });
  for (const TModelCase &c : cModels) {
    // The add-device dialog's scratch device: the route, the terminal's number and token.
    std::unique_ptr<TZKDevice> scratch = Device<TZKDevice>(c.ID, tpPush);
    scratch->AssignIPAddr("127.0.0.1");
    std::unique_ptr<TBIODevice> made = scratch->CreateCorrectBIOClass();
    ASSERT_TRUE(made) << c.SN;
    EXPECT_STREQ(made->metaObject()->className(), c.Class) << c.SN;
    EXPECT_EQ(made->ID(), c.ID) << c.SN;
    EXPECT_EQ(scratch->GetSerialNumber(), c.SN);
    EXPECT_EQ(scratch->GetFirmwareVersion(), "2.2.14");
    EXPECT_EQ(scratch->GetDeviceVersion(), 2019);
    if (made->Protocol() == tpPush) {
      // A terminal found through the server stays reachable there.
      EXPECT_EQ(made->Token(), scratch->Token()) << c.SN;
      EXPECT_EQ(made->ServerAddress(), Address()) << c.SN;
    }
  }
}

TEST_F(GXProgPush, ConnectsAndReadsParameters) {
  StartServer();
  pushemu::TPushTerminalEmulator &terminal = StartTerminal("GXPARAM00001", 4, [](pushemu::TPushTerminalSettings &s) {
    s.DeviceName = "VeskGX SF10T";
    s.Options.push_back({"BiometricType", "0110000001"});
    s.Options.push_back({"VOLUME", "60"});
    s.Options.push_back({"IclockSvrFun", "1"});
  });
  std::unique_ptr<TZKDeviceSF10T> d = Device<TZKDeviceSF10T>(4);
  int connected = 0;
  d->OnConnected = [&connected](TBIODevice *) { ++connected; };
  ASSERT_TRUE(d->Connect(false, true)) << d->LastError().Msg.toStdString();
  EXPECT_EQ(d->LastError().Code, 0);
  EXPECT_EQ(connected, 1);
  EXPECT_TRUE(d->SupportBiometricType().isFingerAvailable);
  EXPECT_TRUE(d->SupportBiometricType().isFaceAvailable);
  // The options every connect puts right reached the terminal.
  EXPECT_TRUE(WaitUntil([&] { return terminal.Option("~UserExtFmt") == "1" && terminal.Option("StateMode") == "0"; }));
  EXPECT_EQ(terminal.Option("UserValidTimeFun"), "1");
  EXPECT_EQ(terminal.Option("FaceFunOn"), "1");

  ASSERT_TRUE(d->ReadDeviceParameters());
  EXPECT_TRUE(d->ConfigurationReaded());
  EXPECT_EQ(d->GetSerialNumber(), "GXPARAM00001");
  EXPECT_EQ(d->MACAddr(), "00:17:61:00:00:01");
  // What the terminal says of its network; the device is still reached as its entry says.
  EXPECT_EQ(d->NetIPAddr(), "127.0.0.1");
  EXPECT_EQ(d->SubMask(), "255.255.255.0");
  EXPECT_EQ(d->NetPort(), 4370);
  EXPECT_EQ(d->IPAddr(), "192.168.1.70");
  EXPECT_FALSE(d->DHCP());
  EXPECT_EQ(d->GetSystemOption("~OEMVendor"), "ZKTeco Inc.");
  EXPECT_EQ(d->GetBuildVersion(), "Ver 8.0.4.1-20180102");
  EXPECT_EQ(d->GetSpeakerVolume(), 60);
  EXPECT_EQ(d->GetLockPeriod(), 5);
  EXPECT_EQ(d->GetAlarmErrorTimes(), 3);
  EXPECT_EQ(d->GetAlgoVersion(), 10);
  const std::unique_ptr<TStringList> options = d->GetSystemOptions("LockOn,ERRTimes,Missing");
  ASSERT_TRUE(options);
  EXPECT_EQ(options->Values("LockOn"), "5");
  EXPECT_EQ(options->Values("Missing"), "");
  // The terminal's clock as of its last request: today.
  EXPECT_TRUE(QRegularExpression("^\\d\\d\\.\\d\\d\\.\\d{4} \\d{1,2}:\\d\\d:\\d\\d$").match(d->GetDeviceTime()).hasMatch())
      << d->GetDeviceTime().toStdString();
  EXPECT_EQ(d->DeviceStatus(2), 0);

  // Writes reach the terminal and are read back.
  d->SetLockPeriod(7);
  d->SetSpeakerVolume(33);
  d->SetAlarmErrorTimes(4);
  EXPECT_TRUE(WaitUntil([&] { return terminal.Option("LockOn") == "7" && terminal.Option("VOLUME") == "33"; }));
  EXPECT_TRUE(WaitUntil([&] { return d->GetLockPeriod() == 7 && d->GetSpeakerVolume() == 33; }));
  EXPECT_TRUE(d->SetSystemOptions("ERRTimes=5,VOLUME=40"));
  EXPECT_TRUE(WaitUntil([&] { return terminal.Option("ERRTimes") == "5" && terminal.Option("VOLUME") == "40"; }));
  d->SetDoorRelayMode(true);
  EXPECT_TRUE(WaitUntil([&] { return terminal.Option("DSM") == "2"; }));
  EXPECT_TRUE(WaitUntil([&] { return d->GetDoorRelayMode(); }));

  // Held exclusively, released, and restarted.
  d->SetExclusiveAccess(true);
  EXPECT_TRUE(d->GetExclusiveAccess());
  d->SetExclusiveAccess(false);
  EXPECT_TRUE(d->Restart());
  EXPECT_TRUE(WaitUntil([&] { return terminal.RebootCount() == 1; }));
  EXPECT_TRUE(d->Disconnect());
  EXPECT_FALSE(d->Connected());
}

TEST_F(GXProgPush, ATerminalTheServerDoesNotKnowFails) {
  StartServer();
  StartTerminal("GXKNOWN00001", 5);
  Session();
  WaitToken(5);
  TZKDeviceSF10 d;
  d.SetDeviceID(5);
  d.SetToken(12345);
  d.SetPushSession(FPushSession);
  d.SetServerAddress(Address());
  // The route itself stands (the server is there), but nothing of the terminal answers.
  EXPECT_TRUE(d.Connect(false, true));
  EXPECT_EQ(d.GetSystemOption("DeviceID"), "");
  EXPECT_FALSE(d.GetDeviceInfoZK());
  EXPECT_FALSE(Push(d)->LastError().isEmpty());
}

TEST_F(GXProgPush, SignsWithTheUtilitysSettings) {
  WriteSettings("{\"ClientAgent\":\"Agent/Test 7\",\"ClientSaltConstant\":\"ABCDEFGHIJ\"}");
  StartServer();
  StartTerminal("GXSIGN000001", 6);
  // With the defaults the server does not answer the session at all.
  TBIOAPIPushClient defaults("GXprog", Address(), QString());
  QString reply;
  int status = 0;
  EXPECT_FALSE(defaults.Send(smReceive, "CommandID=4096", reply, status));
  // The same values in the utility's settings file are taken.
  TIniFile ini(FDir.filePath("GXProg.ini"));
  ASSERT_TRUE(ini.WriteString("PUSH", "ClientAgent", "Agent/Test 7"));
  ASSERT_TRUE(ini.WriteString("PUSH", "ClientSaltConstant", "ABCDEFGHIJ"));
  TBIOAPIClientSettings settings;
  settings.Load(TGXProgSettings(ini.FileName()).Push);
  FPushSession->SetSettings(settings);
  EXPECT_NE(WaitToken(6), 0);
  std::unique_ptr<TZKDeviceSF10> d = Device<TZKDeviceSF10>(6);
  ASSERT_TRUE(d->Connect(false, true));
  EXPECT_EQ(d->GetSystemOption("DeviceID"), "6");
}
