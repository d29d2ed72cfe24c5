// The terminal driver's own rules over a terminal held in memory: the SDK version test, the
// connection steps, conversions of parameters, the decoding of logs and live events, and the
// enrolment sequence.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

#include "ZKTecoDeviceUnt_Models.h"
#include "gxdevice_fixture.h"
#include "memory_transport.h"
#include "qvkClock.h"
#include "uZKDriverSeam.h"

namespace {

QCoreApplication *App() {
  static int argc = 1;
  static char name[] = "test_gxdevice";
  static char *argv[] = {name, nullptr};
  static QCoreApplication *app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
  return app ? app : QCoreApplication::instance();
}

class Driver : public ::testing::Test {
protected:
  void SetUp() override { App(); }
  TMemoryRoute Route;
};

// A terminal telling a network of its own: 10.0.0.9, port 4371, without DHCP.
void TerminalAt10009(TMemoryTransport &t) {
  t.Options = {{"DHCP", "0"}, {"IPAddress", "10.0.0.9"}, {"NetMask", "255.255.0.0"}, {"GATEIPAddress", "10.0.0.1"},
               {"UDPPort", "4371"}, {"MAC", "00:11"}};
}

// Events that reached the event table's handlers.
struct TSeen {
  int Group, Event, General, Key, Kind;
  QString Time, Message;
};

void Capture(TZKDevice &d, std::vector<TSeen> &vAccess, std::vector<TSeen> &vOperations, std::vector<TSeen> &vEvents) {
  auto keep = [](std::vector<TSeen> &aList) {
    return [&aList](TBIOEvent *e) {
      aList.push_back({e->EventGroupID(), e->EventID(), e->GeneralID(), e->KeyID(), e->Kind(),
                       FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", e->EventTime()), e->EventMes()});
    };
  };
  d.Events()->OnAccess = keep(vAccess);
  d.Events()->OnOperation = keep(vOperations);
  d.Events()->OnEvent = keep(vEvents);
}

} // namespace

// =================================================================================================
// Connection

TEST_F(Driver, SDKVersionIsComparedNumberByNumber) {
  struct TCase {
    const char *Version;
    bool Supported;
  } cases[] = {
      {"6.3.1.34", true},  {"6.3.1.4", false},   {"6.4.1.34", true},  {"6.10.1.34", true},
      {"6.3.1.34-beta", true}, {"6.3.1.33", false}, {"6.2.99.99", false}, {"7", true},
      {"6.3", true},       {"", false},          {"5.99.1.34", false}, {"6.3.1.100", true},
      {"7.0.0.0", true},   {"6.4.1.4", true},    {"6.3.2.0", true},    {"6.03.1.34", true},
  };
  for (const TCase &c : cases) {
    Route.Setup([&c](TMemoryTransport &t) { t.SDKVersion = c.Version; });
    TZKDeviceF18 d;
    Route.Use(d);
    EXPECT_EQ(d.CheckSDKVersion(), c.Supported) << c.Version;
    d.SetDeviceID(1);
    EXPECT_EQ(d.Connect(false, true), c.Supported) << c.Version;
    if (!c.Supported) {
      EXPECT_EQ(d.LastError().Code, -1) << c.Version;
      EXPECT_EQ(d.LastError().Msg, QString("Версия SDK %1 не поддерживается!").arg(QString(c.Version).section('-', 0, 0)));
    }
  }
  // The push route needs version 1, which its transport reports.
  TZKDeviceSF10 push;
  Route.Use(push);
  EXPECT_TRUE(push.CheckSDKVersion());
}

TEST_F(Driver, ConnectRefusesTheUnknownModelAndAForeignNumber) {
  TZKDeviceF8 f8;
  Route.Use(f8);
  EXPECT_FALSE(f8.Connect(false, true));
  EXPECT_EQ(f8.LastError().Code, -2);
  EXPECT_EQ(f8.LastError().Msg, "Версия SDK F8 не поддерживается!");
  EXPECT_EQ(TMemoryRoute::Of(f8)->CallCount("Connect_Net"), 0);

  Route.Setup([](TMemoryTransport &t) { t.Number = 5; });
  TZKDeviceF18 d;
  Route.Use(d);
  d.SetDeviceID(1);
  EXPECT_FALSE(d.Connect(false, true));
  EXPECT_EQ(d.LastError().Code, -3);
  EXPECT_EQ(d.LastError().Msg, "ID 5 прибора F18 не соответсвует настройкам!");
  EXPECT_FALSE(d.Connected());

  TZKDeviceF18 change;
  Route.Use(change);
  change.SetDeviceID(1);
  EXPECT_TRUE(change.Connect(true, true));
  EXPECT_TRUE(change.Connected());
  EXPECT_EQ(TMemoryRoute::Of(change)->Options["DeviceID"], "1");
  // Connected already: the terminal is not connected again.
  EXPECT_TRUE(change.Connect(true, true));
  EXPECT_EQ(TMemoryRoute::Of(change)->CallCount("Connect_Net"), 1);
}

TEST_F(Driver, BiometricTypeAndConnectSteps) {
  struct TCase {
    const char *Text;
    bool Finger, Face, Palm, PalmVein;
  } cases[] = {
      {"0110000000", true, false, false, false},
      {"01", true, false, false, false},
      {"0010000001", false, true, false, false},
      {"001", false, true, false, false},
      {"000000101", false, false, true, true},
      {"", false, false, false, false},
  };
  for (const TCase &c : cases) {
    Route.Setup([&c](TMemoryTransport &t) {
      t.Options["BiometricType"] = c.Text;
      t.Options["IclockSvrFun"] = "1";
      t.Options["DHCP"] = "2";
    });
    TZKDeviceF22 d;
    Route.Use(d);
    d.SetDeviceID(1);
    ASSERT_TRUE(d.Connect(false, true));
    const TSupportBiometricType b = d.SupportBiometricType();
    EXPECT_EQ(b.isFingerAvailable, c.Finger) << c.Text;
    EXPECT_EQ(b.isFaceAvailable, c.Face) << c.Text;
    EXPECT_EQ(b.isPalmPrintsAvailable, c.Palm) << c.Text;
    EXPECT_EQ(b.isPalmVeinAvailable, c.PalmVein) << c.Text;
    // "DHCP" other than "1" is off; the F22 with push support learns its route.
    EXPECT_FALSE(d.DHCP());
    EXPECT_TRUE(d.IsSupportedPUSH());
    EXPECT_EQ(TMemoryRoute::Of(d)->Options["push_or_standalone"], "0");
    EXPECT_EQ(d.MaxNameLength(), 16);
  }
}

TEST_F(Driver, ModelDetectionByOptions) {
  struct TCase {
    const char *MachineType;
    const char *Product;
    bool PalmVein;
    const char *Class;
  } cases[] = {
      {"MA300", "x", false, "TZKDeviceMA300"},   {"", "VeskGX-101TC", false, "TZKDeviceSB101TC"},
      {"", "F22/ID", false, "TZKDeviceF22"},     {"", "pa10", false, "TZKDevicePA10"},
      {"", "SF10T", false, "TZKDeviceSF10T"},    {"", "VESKGX-SF10", false, "TZKDeviceSF10"},
      {"", "SF6P", false, "TZKDeviceSF6P"},      {"", "SF50", false, "TZKDeviceSF50"},
      {"", "unknown", false, "TZKDeviceF8"},     {nullptr, "SF10", false, "TZKDeviceF8"},
  };
  for (const TCase &c : cases) {
    Route.Setup([&c](TMemoryTransport &t) {
      if (c.MachineType) t.Options["MachineType"] = c.MachineType;
      t.Options["~DeviceName"] = c.Product;
      t.Options["~SerialNumber"] = "SN1";
      t.Options["FWVersionText"] = "Ver 6.60 Apr 17 2019";
      t.Number = 4;
    });
    TZKDevice scratch;
    scratch.SetClock(TqvkClock::System());
    Route.Use(scratch);
    scratch.AssignIPAddr("10.1.2.3");
    scratch.SetPort(4371);
    std::unique_ptr<TBIODevice> made = scratch.CreateCorrectBIOClass();
    ASSERT_TRUE(made) << c.Product;
    EXPECT_STREQ(made->metaObject()->className(), c.Class) << c.Product;
    EXPECT_EQ(made->ID(), 4);
    EXPECT_EQ(made->IPAddr(), "10.1.2.3");
    EXPECT_EQ(made->Port(), 4371);
    EXPECT_EQ(made->Alias(), made->GetDefaultName());
    EXPECT_EQ(scratch.GetSerialNumber(), "SN1");
  }
  // F18: no machine type, but the controller options of a TFT terminal.
  Route.Setup([](TMemoryTransport &t) {
    t.Options["Usetesmarcontrol"] = "1";
    t.Options["TesmarControId"] = "7";
  });
  TZKDevice scratch;
  scratch.SetClock(TqvkClock::System());
  Route.Use(scratch);
  EXPECT_STREQ(scratch.CreateCorrectBIOClass()->metaObject()->className(), "TZKDeviceF18");
}

// =================================================================================================
// Parameters

TEST_F(Driver, LockPeriodAndOptionConversions) {
  struct TCase {
    const char *LockOn;
    int Read;
  } ma300[] = {{"130", 5}, {"137", 5}, {"138", 6}, {"62", 2}, {"63", 3}, {"x", 5}};
  for (const TCase &c : ma300) {
    Route.Setup([&c](TMemoryTransport &t) {
      t.Options["LockOn"] = c.LockOn;
      t.TFT = false;
    });
    TZKDeviceMA300 d;
    Route.Use(d);
    EXPECT_EQ(d.GetLockPeriod(), c.Read) << c.LockOn;
  }
  Route.Setup([](TMemoryTransport &t) { t.TFT = false; });
  TZKDeviceMA300 old;
  Route.Use(old);
  old.SetLockPeriod(4);
  EXPECT_EQ(TMemoryRoute::Of(old)->Options["LockOn"], "100");
  EXPECT_EQ(old.GetLockPeriod(), 4);
  TZKDeviceMA300 none;
  Route.Use(none);
  TMemoryRoute::Of(none)->Options.erase("LockOn");
  EXPECT_EQ(none.GetLockPeriod(), 0);

  Route.Setup([](TMemoryTransport &t) { t.Options["LockOn"] = "x"; });
  TZKDeviceF18 tft;
  Route.Use(tft);
  EXPECT_EQ(tft.GetLockPeriod(), 5);
  tft.SetLockPeriod(4);
  EXPECT_EQ(TMemoryRoute::Of(tft)->Options["LockOn"], "4");

  // Algorithm: empty and "9" are 9, anything else 10; cached after the first read.
  for (auto [value, algo] : std::vector<std::pair<const char *, int>>{{"", 9}, {"9", 9}, {"12", 10}, {"10", 10}}) {
    Route.Setup([value](TMemoryTransport &t) { t.Options["~ZKFPVersion"] = value; });
    TZKDeviceF18 d;
    Route.Use(d);
    EXPECT_EQ(d.GetAlgoVersion(), algo) << value;
    TMemoryRoute::Of(d)->Options["~ZKFPVersion"] = "9";
    EXPECT_EQ(d.GetAlgoVersion(), algo);
  }
  Route.Setup(nullptr);
  TZKDeviceF18 d;
  Route.Use(d);
  TMemoryTransport *t = TMemoryRoute::Of(d);
  t->Options["VOLUME"] = "x";
  EXPECT_EQ(d.GetSpeakerVolume(), d.VolumeMin());
  t->Options["VOLUME"] = "70";
  EXPECT_EQ(d.GetSpeakerVolume(), 70);
  EXPECT_EQ(d.GetDoorSensorTimeout(), -1);
  t->Options["ODD"] = "12";
  EXPECT_EQ(d.GetAlarmDuration(), 12);
  EXPECT_EQ(d.GetDoorSensorDelay(), 12);
  t->Options["ERRTimes"] = "abc";
  EXPECT_EQ(d.GetAlarmErrorTimes(), -1);
  // Option writers refuse an empty name without contacting the terminal.
  const int calls = int(t->Calls.size());
  EXPECT_FALSE(d.SetSystemOption("  ", "1"));
  EXPECT_FALSE(d.SetSystemOptions(" "));
  EXPECT_FALSE(d.SetID(-1));
  EXPECT_EQ(int(t->Calls.size()), calls);
  EXPECT_TRUE(d.SetID(7));
  EXPECT_EQ(d.ID(), 7);
  EXPECT_EQ(t->GetID(), 7);
}

TEST_F(Driver, DoorAlarmsAndFirmware) {
  TZKDeviceF18 d;
  Route.Use(d);
  TMemoryTransport *t = TMemoryRoute::Of(d);
  // Door state follows the relay mode on all but the SF6P.
  t->DoorState = 1;
  t->Options["DSM"] = "1";
  EXPECT_TRUE(d.GetDoorState());
  t->Options["DSM"] = "0";
  EXPECT_FALSE(d.GetDoorState());
  t->DoorState = 0;
  EXPECT_TRUE(d.GetDoorState());
  // Alarms: bad values are refused without the terminal; reading stops at the first gap.
  const int calls = int(t->Calls.size());
  EXPECT_FALSE(d.WriteAlarmParam(0, 1, 0));
  EXPECT_FALSE(d.WriteAlarmParam(1, -1, 0));
  EXPECT_FALSE(d.WriteAlarmParam(1, 1, 2));
  EXPECT_EQ(int(t->Calls.size()), calls);
  EXPECT_TRUE(d.WriteAlarmParam(2, 0, 1));
  t->Alarms = {{1, {1, 10}}, {2, {0, 20}}, {4, {1, 40}}};
  const ArrayOfAlarmRec alarms = d.GetAlarmsParams();
  ASSERT_EQ(alarms.size(), 2u);
  EXPECT_EQ(alarms[1].TypeNum, 2);
  EXPECT_EQ(alarms[1].Time, 20);
  // Firmware: the extension decides, compared in lower case.
  QTemporaryDir dir;
  for (const char *name : {"firmware.ZK", "emfw.cfg", "main.tgz"}) {
    QFile f(dir.filePath(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  EXPECT_FALSE(d.FirmwareUpdate(dir.filePath("firmware.ZK")));
  EXPECT_FALSE(d.FirmwareUpdate(dir.filePath("missing.tgz")));
  EXPECT_TRUE(d.FirmwareUpdate(dir.filePath("emfw.cfg")));
  EXPECT_TRUE(d.FirmwareUpdate(dir.filePath("main.tgz")));
  EXPECT_EQ(t->CallCount("UpdateFirmware"), 1);
  EXPECT_EQ(t->CallCount("SendFile"), 1);
  EXPECT_EQ(t->Options["~ExtendFmt"], "1");
  // The version date in "myy".
  t->Options["FWVersionText"] = "Ver 6.60 Apr 17 2019";
  EXPECT_EQ(d.GetFirmwareBuild(), "419");
  // Open with a delay: seconds, milliseconds on the oldest models.
  EXPECT_TRUE(d.OpenDoor(3));
  EXPECT_EQ(t->Calls.last(), "ACUnlock(3)");
  TZKDeviceMA300 ma300;
  Route.Use(ma300);
  EXPECT_TRUE(ma300.OpenDoor(3));
  EXPECT_EQ(TMemoryRoute::Of(ma300)->Calls.last(), "ACUnlock(3000)");
}

TEST_F(Driver, NetworkReadsOnceAndWritesOnlyWhenConnected) {
  Route.Setup(TerminalAt10009);
  TZKDeviceF18 d;
  Route.Use(d);
  d.SetDeviceID(1);
  EXPECT_FALSE(d.SetNetwork("1.2.3.4", "", 0));
  EXPECT_EQ(TMemoryRoute::Of(d)->CallCount("SetSysOption"), 0);
  ASSERT_TRUE(d.Connect(false, true));
  ASSERT_TRUE(d.DeviceNetReaded());
  // What the terminal says of its network is shown; where it is reached stays the list's.
  EXPECT_EQ(d.NetIPAddr(), "10.0.0.9");
  EXPECT_EQ(d.NetPort(), 4371);
  EXPECT_EQ(d.IPAddr(), "192.168.1.70");
  EXPECT_EQ(d.Port(), 4370);
  EXPECT_EQ(d.SubMask(), "255.255.0.0");
  EXPECT_EQ(d.GateWay(), "10.0.0.1");
  EXPECT_EQ(d.MACAddr(), "00:11");
  const int reads = TMemoryRoute::Of(d)->CallCount("GetSysOptions");
  EXPECT_TRUE(d.DeviceNetReaded());
  EXPECT_EQ(TMemoryRoute::Of(d)->CallCount("GetSysOptions"), reads);
  // With DHCP on only the port is written.
  d.AssignDHCP(true);
  EXPECT_TRUE(d.SetNetwork("1.2.3.4", "255.0.0.0", 5000));
  EXPECT_EQ(TMemoryRoute::Of(d)->Options["IPAddress"], "10.0.0.9");
  EXPECT_EQ(TMemoryRoute::Of(d)->Options["UDPPort"], "5000");
  EXPECT_EQ(d.NetPort(), 5000);
  // The terminal was reached through a forward (not at its own port): the list's port stays.
  EXPECT_EQ(d.Port(), 4370);
}

// A new address or port written to the terminal moves where the device is reached only where the
// terminal was reached at its own (directly); behind a port forward the list's entry stays.
TEST_F(Driver, TheConnectionFollowsANetworkWriteOnlyWhereItWasTheTerminalsOwn) {
  struct TCase {
    const char *Name;
    QString EntryIP;
    int EntryPort;
    QString NewIP;
    int NewPort;
    QString WantIP;
    int WantPort;
  };
  const TCase cases[] = {
      {"direct: address and port follow", "10.0.0.9", 4371, "10.0.0.20", 4380, "10.0.0.20", 4380},
      {"forwarded port: the address follows, the port stays", "10.0.0.9", 14371, "10.0.0.20", 4380, "10.0.0.20", 14371},
      {"routed address: the port follows, the address stays", "172.16.0.1", 4371, "10.0.0.20", 4380, "172.16.0.1", 4380},
      {"only the port written", "10.0.0.9", 4371, "", 4380, "10.0.0.9", 4380},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    Route.Setup(TerminalAt10009);
    TZKDeviceF18 d;
    Route.Use(d);
    d.SetDeviceID(1);
    d.AssignIPAddr(c.EntryIP);
    d.SetPort(c.EntryPort);
    ASSERT_TRUE(d.Connect(false, true));
    ASSERT_TRUE(d.GetDeviceNetInfo());
    EXPECT_EQ(d.IPAddr(), c.EntryIP);
    EXPECT_EQ(d.Port(), c.EntryPort);
    ASSERT_TRUE(d.SetNetwork(c.NewIP, "", c.NewPort));
    EXPECT_EQ(d.IPAddr(), c.WantIP);
    EXPECT_EQ(d.Port(), c.WantPort);
    EXPECT_EQ(d.NetIPAddr(), c.NewIP.isEmpty() ? QString("10.0.0.9") : c.NewIP);
    EXPECT_EQ(d.NetPort(), c.NewPort);
  }
}

TEST_F(Driver, NormalizedOptionsOnConnect) {
  TMemoryRoute push(true);
  push.Setup([](TMemoryTransport &t) {
    t.Options = {{"~UserExtFmt", "0"}, {"OnlyPINCard", " 0 "}, {"SaveFailedLog", "1"}, {"OverValidTime", "1"},
                 {"StateMode", "2"},   {"FaceBreak", "1"},      {"UserValidTimeFun", "1"}, {"FaceFunOn", "0"},
                 {"BiometricType", "0010000001"}, {"LockOn", "3"}};
  });
  TZKDeviceSF10 d;
  Routed(d, Route, push);
  d.SetDeviceID(1);
  ASSERT_TRUE(d.Connect(false, true));
  const QStringList sets = TMemoryRoute::Of(d)->Calls.filter("SetSysOptions");
  ASSERT_EQ(sets.size(), 1);
  EXPECT_EQ(sets[0], "SetSysOptions(~UserExtFmt=1,SaveFailedLog=15,StateMode=0,FaceFunOn=1)");
}

// =================================================================================================
// Logs

TEST_F(Driver, AccessLogDecoding) {
  struct TCase {
    const char *Class;
    const char *User;
    int InOut;
    int Group, Event;
  } cases[] = {
      {"SF10", "0", 0, 1, 125},         {"SF10", "17", 0, 1, 0},      {"SF10", "17", 1, 1, 0},
      {"SF10", "17", 7, 1, -1},         {"SF10", "17", 221, 1, 221},  {"SF10", "999999999", 253, 1, 1039},
      {"SF10", "17", 253, 1, 125},      {"SF10", "17", 255, 1, 0},    {"F18", "17", 255, 1, 255},
      {"SF10", "17", 99, 128, 2147483647}, {"MA300", "17", 123, 1, 125}, {"MA300", "17", 124, 1, 126},
      {"MA300", "17", 125, 1, 255},     {"MA300", "17", 1, 1, 0},     {"MA300", "17", 14, 128, 2147483647},
  };
  for (const TCase &c : cases) {
    std::unique_ptr<TZKDevice> d;
    if (QString(c.Class) == "SF10")
      d = std::make_unique<TZKDeviceSF10>();
    else if (QString(c.Class) == "F18")
      d = std::make_unique<TZKDeviceF18>();
    else
      d = std::make_unique<TZKDeviceMA300>();
    Route.Use(*d);
    int group, event;
    d->AccessEventCode(c.InOut, c.User, group, event);
    EXPECT_EQ(group, c.Group) << c.Class << " " << c.User << " " << c.InOut;
    EXPECT_EQ(event, c.Event) << c.Class << " " << c.User << " " << c.InOut;
  }
}

TEST_F(Driver, AccessLogRead) {
  TMemoryRoute push(true);
  TZKDeviceSF10 d;
  Routed(d, Route, push);
  d.SetDeviceID(3);
  d.AssignConnected(true);
  TMemoryTransport *t = TMemoryRoute::Of(d);
  t->AttLog = {{"17", 15, 1, 2024, 5, 6, 7, 8, 9, 0}, {"x", 1, 0}, {"18", 1, 70, 2024, 5, 6, 7, 8, 10, 44}};
  std::vector<TSeen> access, ops, events;
  Capture(d, access, ops, events);
  EXPECT_EQ(d.GetReadAccessProtocol(), 3);
  // The record whose user is not a number is counted but handed on to nobody.
  ASSERT_EQ(access.size(), 2u);
  EXPECT_EQ(access[0].Event, 0);
  EXPECT_EQ(access[0].General, 28);
  EXPECT_EQ(access[0].Key, 17);
  EXPECT_EQ(access[0].Time, "2024-05-06 07:08:09.000");
  EXPECT_EQ(access[0].Message, "1");
  EXPECT_EQ(access[1].Event, 70);
  EXPECT_EQ(access[1].General, 0x0400001D);
  EXPECT_EQ(access[1].Kind, 44);
  // A mode other than 0 reads nothing.
  d.SetMode(1);
  EXPECT_EQ(d.GetReadAccessProtocol(), 0);
}

TEST_F(Driver, OperationLogDecoding) {
  TZKDeviceMA300 d;
  Route.Use(d);
  d.AssignConnected(true);
  TMemoryTransport *t = TMemoryRoute::Of(d);
  t->FireState = 0;
  t->OpLog = {
      {5, 12, 2, 3, 4, 0, 2024, 1, 2, 3, 4, 5},     // operator unknown: "5:№ 12:..."
      {0, 0, 0, 0, 0, 0, 2000, 1, 1, 0, 0, 0},      // the terminal's empty date: skipped, not counted
      {4, 33, 0, 0, 0, 0, 2024, 1, 2, 3, 4, 5},     // same second as the first: suffix 002
      {80, 0, 0, 0, 0, 0, 2024, 1, 2, 3, 5, 0},     // door opened
      {80, 0, 0, 0, 0, 0, 2024, 1, 2, 3, 5, 1},     // still open: nothing
      {81, 0, 0, 0, 0, 0, 2024, 1, 2, 3, 6, 0},     // door closed
      {81, 0, 0, 0, 0, 0, 2024, 1, 2, 3, 7, 0},     // closed without an opening: one made a second before
      {26, 9, 0, 2, 0, 0, 2024, 1, 2, 3, 8, 0},
      {32, 1, 0, 0, 0, 44, 2024, 1, 2, 3, 9, 0},
      {99, 0, 0, 0, 0, 0, 2024, 1, 2, 3, 9, 1},     // no event, counted
  };
  std::vector<TSeen> access, ops, events;
  Capture(d, access, ops, events);
  EXPECT_EQ(d.GetReadOperationProtocol(), 9);
  ASSERT_EQ(ops.size(), 8u);
  EXPECT_EQ(ops[0].Event, 5);
  EXPECT_EQ(ops[0].Message, "5:№ 12:2:3:4");
  EXPECT_EQ(ops[0].Time, "2024-01-02 03:04:05.001");
  EXPECT_EQ(ops[1].Event, 4);
  EXPECT_EQ(ops[1].Key, 33);
  EXPECT_EQ(ops[1].Time, "2024-01-02 03:04:05.002");
  EXPECT_EQ(ops[2].Event, 101);
  EXPECT_EQ(ops[3].Event, 100);
  EXPECT_EQ(ops[4].Event, 54);
  EXPECT_EQ(ops[4].Key, -1);
  EXPECT_EQ(ops[4].Time, "2024-01-02 03:06:59.000");
  EXPECT_EQ(ops[5].Event, 100);
  EXPECT_EQ(ops[6].Event, 1025);
  EXPECT_EQ(ops[6].Key, 9);
  EXPECT_EQ(ops[7].Event, 1033);
  EXPECT_EQ(ops[7].Key, 44);
  EXPECT_FALSE(d.DoorOpen());
}

TEST_F(Driver, OperationLogOnlyAccessAndRaw) {
  TMemoryRoute push(true);
  TZKDeviceSF10 d;
  Routed(d, Route, push);
  d.AssignConnected(true);
  TMemoryTransport *t = TMemoryRoute::Of(d);
  t->OpLog = {{4, 1}, {29}, {32, 0}, {0, 0, 0, 0, 0, 0, 2000, 1, 1, 0, 0, 0}};
  std::vector<TSeen> access, ops, events;
  Capture(d, access, ops, events);
  d.Events()->SetReadOperationsOnlyAccess(true);
  EXPECT_EQ(d.GetReadOperationProtocol(), 2);
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_EQ(ops[0].Event, 29);
  EXPECT_EQ(ops[1].Event, 1032);
  // Without decoding every record counts, the empty date too, and none is an event.
  ops.clear();
  d.Events()->SetReadOperationsWihtoutDecode(true);
  EXPECT_EQ(d.GetReadOperationProtocol(), 4);
  EXPECT_TRUE(ops.empty());
}

TEST_F(Driver, ClearingAfterAReadOnlyWhenTheReadSucceeded) {
  TZKDeviceF18 d;
  Route.Use(d);
  d.AssignConnected(true);
  TMemoryTransport *t = TMemoryRoute::Of(d);
  d.Events()->SetClearOperationAfterRead(true);
  t->OpLog = {{4, 1}};
  EXPECT_EQ(d.GetReadOperationProtocol(), 1);
  EXPECT_EQ(t->CallCount("ClearSLog"), 1);
  // A log that could not be read is not cleared: its records would be lost unread.
  t->Refuse << "ReadSuperLogData";
  EXPECT_EQ(d.GetReadOperationProtocol(), 0);
  EXPECT_EQ(t->CallCount("ClearSLog"), 1);
  // Nor one whose read stopped before the end.
  t->Refuse.clear();
  t->OpLog = {{4, 1}, {4, 2}};
  d.Events()->OnOperation = [&d](TBIOEvent *) { d.AssignConnected(false); };
  EXPECT_EQ(d.GetReadOperationProtocol(), 1);
  EXPECT_EQ(t->CallCount("ClearSLog"), 1);

  // Each Clear operation clears the log its name says.
  EXPECT_TRUE(d.ClearAccessProtocol());
  EXPECT_EQ(t->Calls.last(), "ClearGLog");
  EXPECT_TRUE(d.ClearOperationProtocol());
  EXPECT_EQ(t->Calls.last(), "ClearSLog");
  // Clearing events falls back to clearing the data when the log refuses.
  t->Refuse << "ClearSLog";
  EXPECT_FALSE(d.ClearEvents());
  EXPECT_EQ(t->Calls.last(), "ClearData(1)");
}

// =================================================================================================
// Enrolment and live events

TEST_F(Driver, CardAndQRReads) {
  TZKDeviceF18 d;
  Route.Use(d);
  TMemoryTransport *t = TMemoryRoute::Of(d);
  QStringList cards;
  d.OnCardReaded = [&](TBIODevice *, const QString &v) { cards << v; };
  EXPECT_TRUE(d.ReadNewCard(-1));
  EXPECT_TRUE(d.ModeReadCard());
  // A second start while one runs is refused without the terminal.
  const int starts = t->CallCount("StartEnrollCard");
  EXPECT_FALSE(d.ReadNewCard(-1));
  EXPECT_EQ(t->CallCount("StartEnrollCard"), starts);
  ASSERT_TRUE(t->OnHIDNum);
  t->OnHIDNum(t, 999999999, QString());
  EXPECT_FALSE(d.ModeReadCard());
  // The server's code of a start that failed is no card either.
  EXPECT_TRUE(d.ReadNewCard(-1));
  t->OnHIDNum(t, -5, QString());
  EXPECT_TRUE(d.ReadNewCard(-1));
  t->OnHIDNum(t, 1234567, QString());
  EXPECT_EQ(cards, (QStringList{"", "", "1234567"}));
  // A card number beyond 31 bits is a card like any other.
  EXPECT_TRUE(d.ReadNewCard(-1));
  t->OnHIDNum(t, 4294967294LL, QString());
  EXPECT_EQ(cards.last(), "4294967294");
  cards.removeLast();
  // Without a handler nothing starts; a number with no read running is dropped.
  d.OnCardReaded = nullptr;
  EXPECT_FALSE(d.ReadNewCard(-1));
  t->OnHIDNum(t, 42, QString());
  EXPECT_EQ(cards.size(), 3);

  QStringList qrs;
  d.OnQRReaded = [&](TBIODevice *, const QString &v) { qrs << v; };
  EXPECT_TRUE(d.ReadNewSpecQR(-1));
  t->OnQRValue(t, "SPECIAL&QR", QString());
  EXPECT_EQ(qrs, QStringList{"SPECIAL&QR"});
}

TEST_F(Driver, FingerEnrolmentCompletesOnTheModelsTouchCount) {
  struct TCase {
    bool Push;
    int Touches;   // events until the template is delivered
  } cases[] = {{false, 3}, {true, 2}};
  for (const TCase &c : cases) {
    TMemoryRoute push(true);
    TqvkManualClock clock;
    std::unique_ptr<TZKDevice> d;
    if (c.Push)
      d = std::make_unique<TZKDeviceSF10>();
    else
      d = std::make_unique<TZKDeviceMA300>();
    Routed(*d, Route, push);
    d->SetClock(clock);
    d->SetDeviceID(1);
    TMemoryTransport *t = TMemoryRoute::Of(*d);
    t->Template = "FINGER-TPL";
    t->TFT = c.Push;
    QStringList got;
    std::vector<std::pair<int, bool>> progress;
    d->OnFingerReaded = [&](TBIODevice *, const QString &v) { got << v; };
    d->OnProgress = [&](int step, int, int action, bool ok, const QStringList &) {
      EXPECT_EQ(action, 33);
      progress.push_back({step, ok});
    };
    ASSERT_TRUE(d->ReadNewFinger(-1));
    EXPECT_EQ(d->TempKeyID(), d->TempUserID());
    for (int i = 1; i < c.Touches; ++i) {
      t->OnFingerFeature(t, 50, QString());
      EXPECT_TRUE(got.isEmpty()) << "touch " << i;
    }
    t->OnFingerFeature(t, 50, QString());
    EXPECT_EQ(got, QStringList{"FINGER-TPL"});
    EXPECT_EQ(int(progress.size()), c.Touches);
    EXPECT_FALSE(d->ModeReadFing());
    // The temporary user was deleted before the result was delivered.
    EXPECT_GE(t->CallCount("DeleteUserInfoEx"), 1);
  }
}

TEST_F(Driver, AStalledFingerEnrolmentReportsOnce) {
  App();
  TZKDeviceF18 d;
  Route.Use(d);
  TMemoryTransport *t = TMemoryRoute::Of(d);
  d.SetTouchTimeout(50);
  std::vector<bool> results;
  d.OnFingerReaded = [](TBIODevice *, const QString &) {};
  d.OnProgress = [&](int, int, int, bool ok, const QStringList &) { results.push_back(ok); };
  ASSERT_TRUE(d.ReadNewFinger(9));
  t->OnFingerFeature(t, 50, QString());
  QElapsedTimer waited;
  waited.start();
  while (results.size() < 2 && waited.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  ASSERT_EQ(results, (std::vector<bool>{true, false}));
  EXPECT_TRUE(d.ModeReadFing());
  EXPECT_EQ(t->Calls.last(), "CancelOperation");
}

TEST_F(Driver, PushEventsCompleteTheEnrolment) {
  TMemoryRoute push(true);
  // The driver's pauses (a second after each enrolment step) pass on a clock of the test's.
  TqvkManualClock clock;
  TZKDeviceSF6P d;
  Routed(d, Route, push);
  d.SetClock(clock);
  const qint64 start = clock.MonotonicMs();
  d.SetDeviceID(1);
  d.SetSupportBiometricType({true, true, false, false, false, false, true, true});
  TMemoryTransport *t = TMemoryRoute::Of(d);
  t->Template = "T";
  d.SetRealtimeMode(true);
  QStringList got;
  d.OnFingerReaded = [&](TBIODevice *, const QString &v) { got << "finger:" + v; };
  d.OnFaceReaded = [&](TBIODevice *, const QString &v) { got << "face:" + v; };
  d.OnFaceFotoReaded = [&](TBIODevice *, const QString &v) { got << "photo:" + v; };
  d.OnPalmReaded = [&](TBIODevice *, const QString &v) { got << "palm:" + v; };
  d.OnCardReaded = [&](TBIODevice *, const QString &v) { got << "card:" + v; };
  d.OnQRReaded = [&](TBIODevice *, const QString &v) { got << "qr:" + v; };

  ASSERT_TRUE(d.ReadNewFinger(5));
  EXPECT_TRUE(DispatchPushEvent(&d, 7, "", ""));
  ASSERT_TRUE(d.ReadNewFace(5));
  EXPECT_TRUE(DispatchPushEvent(&d, 17, "", ""));
  ASSERT_TRUE(d.ReadNewPalm(5));
  EXPECT_TRUE(DispatchPushEvent(&d, 18, "", ""));
  d.ReadNewCard(5);
  EXPECT_TRUE(DispatchPushEvent(&d, 41, "123456", ""));
  d.ReadNewQR(5);
  EXPECT_TRUE(DispatchPushEvent(&d, 141, "777", ""));
  // Numbers beyond 31 bits come through whole.
  d.ReadNewCard(5);
  EXPECT_TRUE(DispatchPushEvent(&d, 41, "3000000000", ""));
  d.ReadNewQR(5);
  EXPECT_TRUE(DispatchPushEvent(&d, 141, "98765432101", ""));
  d.ReadNewSpecQR(5);
  EXPECT_TRUE(DispatchPushEvent(&d, 142, "0", "QR-TEXT"));
  EXPECT_EQ(got, (QStringList{"finger:T", "face:T", "photo:PHOTO", "palm:T", "card:123456", "qr:777", "card:3000000000",
                               "qr:98765432101", "qr:QR-TEXT"}));
  EXPECT_EQ(t->Calls.filter("StartEnrollEx"), (QStringList{"StartEnrollEx(5,0)", "StartEnrollEx(5,111)", "StartEnrollEx(5,112)"}));
  // The device's own pause, a second after each of the three enrolments.
  EXPECT_EQ(clock.MonotonicMs() - start, 3000);
  // Other events, or a device of another kind, are not dispatched.
  EXPECT_FALSE(DispatchPushEvent(&d, 31, "251", ""));
  TTestTerminal other;
  EXPECT_FALSE(DispatchPushEvent(&other, 41, "1", ""));
  EXPECT_FALSE(DispatchPushEvent(nullptr, 41, "1", ""));
}

TEST_F(Driver, LiveEvents) {
  TqvkManualClock clock(EncodeDateTime(2026, 3, 16, 10, 0, 0, 0));
  TZKDeviceSF10 d;
  Route.Use(d);
  d.SetClock(clock);
  std::vector<TSeen> access, ops, events;
  Capture(d, access, ops, events);
  d.KeysCash()->SetFilePath(QString());
  // 999999999 is always 1039, whatever the state.
  d.DoAttTransactionEx(nullptr, "999999999", 0, 14, 1, 2024, 5, 6, 7, 8, 9, 0, "");
  d.DoAttTransactionEx(nullptr, "17", 0, 1, 1, 2024, 5, 6, 7, 8, 9, 0, "");
  d.DoAttTransactionEx(nullptr, "17", 0, 16, 1, 2024, 5, 6, 7, 8, 9, 0, "");  // no general code
  // Without a valid date and not in the key cache: dropped.
  d.DoAttTransactionEx(nullptr, "17", 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, "2024-05-06 07:08:09");
  d.DoAttTransaction(nullptr, 5, -8, 0, 1, 2024, 5, 6, 7, 8, 9, "");
  d.DoVerify(nullptr, 999999999, "2024-05-06 07:08:09");
  d.DoConnected(nullptr);
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[0].Event, 1039);
  EXPECT_EQ(events[0].General, 26);
  EXPECT_EQ(events[1].Event, 1);
  EXPECT_EQ(events[2].Event, 13);
  EXPECT_EQ(events[2].Key, 5);
  EXPECT_EQ(events[3].Event, -1);
  EXPECT_EQ(events[3].General, 29);
  EXPECT_EQ(events[4].Group, 255);
  EXPECT_EQ(events[4].General, 1111);

  // Door events reach OnDoor only for codes of group 2.
  std::vector<int> doors;
  d.OnDoor = [&](QObject *, int general) { doors.push_back(general); };
  d.DoDoor(nullptr, 101, "");
  d.DoDoor(nullptr, 28, "");
  EXPECT_EQ(doors, std::vector<int>{15});
  // A time ahead of this year (on the device's clock) is brought back to it; the time of a text
  // that does not read is the clock's.
  EXPECT_EQ(d.FixEventTime("2999-05-06 07:08:09"), "2026-5-6 7:8:9");
  EXPECT_EQ(d.FixEventTime("2027-01-02 03:04:05"), "2026-1-2 3:4:5");
  EXPECT_EQ(d.FixEventTime("2026-12-31 23:59:59"), "2026-12-31 23:59:59");
  EXPECT_EQ(d.FixEventTime("2020-05-06 07:08:09"), "2020-5-6 7:8:9");
  EXPECT_EQ(d.FixEventTime("not a time"), "2026-3-16 10:0:0");
}
