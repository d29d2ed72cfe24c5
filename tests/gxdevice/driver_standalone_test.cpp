// The terminal driver through the standalone route, end to end: a TZKDevice whose transport is the
// standalone transport on its terminal control, against the emulated terminal over 127.0.0.1 -
// model detection, connection, parameters, logs, live events and finger enrolment.
#include "ZKTecoDeviceUnt_Models.h"
#include "uZKStandaloneSDK.h"
#include "zkem_fixture.h"
#include "qvkClock.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <thread>

using namespace zkemu;

namespace {

struct TSeenOnTerminal {
  int Group, Event, Key;
  QString Message;
};

} // namespace

class DriverStandalone : public ::testing::Test {
protected:
  void SetUp() override {
    EnsureCoreApp();
    Emu = StartQuickEmulator();
    ASSERT_TRUE(Emu);
    Emu->Terminal().SetOption("DeviceID", "3");
  }

  // The terminal tells it is an F22.
  void BeF22() {
    Emu->Terminal().SetOption("MachineType", "1");
    Emu->Terminal().SetOption("~DeviceName", "VeskGX-F22");
  }

  void TearDown() override {
    if (Device) Device->Disconnect();
    Device.reset();
    Emu.reset();
  }

  // The device of the model the terminal is, as the add-device dialog makes it.
  void Detect() {
    Device.reset();
    TZKDevice probe(0, Emu->Port(), QStringLiteral("127.0.0.1"), tpStandalone);
    probe.SetClock(FClock);
    std::unique_ptr<TBIODevice> made = probe.CreateCorrectBIOClass();
    ASSERT_TRUE(made);
    Device.reset(qobject_cast<TZKDevice *>(made.release()));
    ASSERT_TRUE(Device);
    // The driver's fixed pauses (a second after an enrolment) cost nothing here.
    Device->SetClock(FClock);
  }

  TZKStandaloneSDK *Sdk() const { return qobject_cast<TZKStandaloneSDK *>(Device->Transport()); }

  void Capture() {
    auto keep = [](std::vector<TSeenOnTerminal> &aList) {
      return [&aList](TBIOEvent *e) { aList.push_back({e->EventGroupID(), e->EventID(), e->KeyID(), e->EventMes()}); };
    };
    Device->Events()->OnAccess = keep(Access);
    Device->Events()->OnOperation = keep(Operations);
    Device->Events()->OnEvent = keep(Live);
  }

  // The devices' clock: their fixed pauses take no time, their dates are fixed.
  TqvkManualClock FClock{EncodeDateTime(2026, 3, 16, 10, 0, 0, 0)};
  std::unique_ptr<TZKEmulator> Emu;
  std::unique_ptr<TZKDevice> Device;
  std::vector<TSeenOnTerminal> Access, Operations, Live;
};

TEST_F(DriverStandalone, ModelDetectedAndConnected) {
  BeF22();
  Detect();
  EXPECT_STREQ(Device->metaObject()->className(), "TZKDeviceF22");
  EXPECT_EQ(Device->ID(), 3);
  EXPECT_EQ(Device->Port(), Emu->Port());
  EXPECT_EQ(Device->Protocol(), tpStandalone);
  ASSERT_TRUE(Sdk()); // the standalone route's transport
  EXPECT_FALSE(Device->Connected());

  ASSERT_TRUE(Device->Connect(false, true)) << Device->LastError().Msg.toStdString();
  EXPECT_EQ(Device->LastError().Code, 0);
  EXPECT_TRUE(Device->SupportBiometricType().isFingerAvailable);
  EXPECT_FALSE(Device->SupportBiometricType().isFaceAvailable);
  EXPECT_EQ(Device->GetSDKVersion(), QStringLiteral("6.3.1.34"));
  // Real-time events are registered for the device's session.
  EXPECT_TRUE(Emu->WaitUntil([&] { return Emu->RegisteredSessions() == 1; }, 2000));
  ASSERT_TRUE(Device->Disconnect());
  EXPECT_FALSE(Device->Connected());
  ASSERT_TRUE(Sdk()); // a fresh control after a disconnect

  // A terminal whose number is not the device's: refused, or rewritten when asked to.
  Device->SetDeviceID(5);
  EXPECT_FALSE(Device->Connect(false, true));
  EXPECT_EQ(Device->LastError().Code, -3);
  EXPECT_EQ(Device->LastError().Msg, QStringLiteral("ID 3 прибора F22 не соответсвует настройкам!"));
  EXPECT_FALSE(Device->Connected());
  ASSERT_TRUE(Device->Connect(true, true));
  EXPECT_EQ(Emu->Terminal().Option("DeviceID").value_or(""), "5");
}

TEST_F(DriverStandalone, EveryModelDetected) {
  struct TCase {
    const char *MachineType; // nullptr: the terminal has no such option
    const char *Product;
    bool Tesmar;
    const char *Class;
  };
  const std::vector<TCase> cases = {
      {"1", "SB101TC", false, "TZKDeviceSB101TC"}, {"1", "PA10", false, "TZKDevicePA10"},
      {"1", "F22", false, "TZKDeviceF22"},         {"MA300", "F22", false, "TZKDeviceMA300"},
      {nullptr, "X", true, "TZKDeviceF18"},        {"1", "SF10T", false, "TZKDeviceSF10T"},
      {"1", "SF6P", false, "TZKDeviceSF6P"},       {nullptr, "X", false, "TZKDeviceF8"}, // last: used below
  };
  for (const TCase &c : cases) {
    TearDown();
    SetUp();
    Emu->Terminal().SetOption("~DeviceName", c.Product);
    if (c.MachineType) Emu->Terminal().SetOption("MachineType", c.MachineType);
    if (c.Tesmar) {
      Emu->Terminal().SetOption("Usetesmarcontrol", "1");
      Emu->Terminal().SetOption("TesmarControId", "8");
    }
    Detect();
    EXPECT_STREQ(Device->metaObject()->className(), c.Class) << c.Product;
    EXPECT_EQ(Device->ID(), 3) << c.Product;
  }
  // A model the driver cannot tell does not connect.
  ASSERT_STREQ(Device->metaObject()->className(), "TZKDeviceF8");
  EXPECT_FALSE(Device->Connect(false, true));
  EXPECT_EQ(Device->LastError().Code, -2);
}

TEST_F(DriverStandalone, Parameters) {
  BeF22();
  Detect();
  ASSERT_TRUE(Device->Connect(false, true));
  ASSERT_TRUE(Device->ReadDeviceParameters());
  EXPECT_EQ(Device->GetSerialNumber(), QStringLiteral("GXEMU0000001"));
  EXPECT_EQ(Device->GetFirmwareVersion(), QStringLiteral("Ver 6.60 Apr 17 2019"));
  EXPECT_EQ(Device->MACAddr(), QStringLiteral("00:17:61:12:34:56"));
  EXPECT_EQ(Device->IPAddr(), QStringLiteral("127.0.0.1"));
  EXPECT_FALSE(Device->GetDeviceTime().isEmpty());

  Device->SetSpeakerVolume(40);
  EXPECT_EQ(Emu->Terminal().Option("VOLUME").value_or(""), "40");
  EXPECT_EQ(Device->GetSpeakerVolume(), 40);
  ASSERT_TRUE(Device->SetSystemOption(QStringLiteral("ERRTimes"), QStringLiteral("4")));
  EXPECT_EQ(Device->GetSystemOption(QStringLiteral("ERRTimes")), QStringLiteral("4"));
  const std::unique_ptr<TStringList> options = Device->GetSystemOptions(QStringLiteral("~SerialNumber,MAC"));
  ASSERT_TRUE(options);
  EXPECT_EQ(options->Values(QStringLiteral("MAC")), QStringLiteral("00:17:61:12:34:56"));

  Emu->Terminal().SetDoorState(1);
  EXPECT_TRUE(Device->GetDoorState());
  ASSERT_TRUE(Device->OpenDoor(3));
  EXPECT_EQ(Emu->Terminal().UnlockCount(), 1u);
  EXPECT_EQ(Device->DeviceStatus(2), 0); // users
}

TEST_F(DriverStandalone, AccessAndOperationLogs) {
  for (int i = 0; i < 3; ++i) {
    TAttRecord r;
    r.Uid = uint16_t(i + 1);
    r.UserId = std::to_string(100 + i);
    r.Verify = 1;
    r.State = 0;
    r.Time = {2024, 7, 28, 1, 25, 24 + i};
    Emu->Terminal().AddAttRecord(r);
  }
  TUser u;
  u.Uid = 7;
  u.UserId = "1001";
  Emu->Terminal().AddUser(u);
  // The F22 reads its operation log through the table "oplogs".
  Emu->Terminal().AddOpRecord(OpRecord(7, 29, {2024, 7, 28, 1, 25, 24}, 7)); // unlock
  BeF22();
  Detect();
  Capture();
  ASSERT_TRUE(Device->Connect(false, true));
  EXPECT_EQ(Device->GetReadAccessProtocol(), 3);
  ASSERT_EQ(Access.size(), 3u);
  EXPECT_EQ(Access[0].Key, 100);
  EXPECT_EQ(Access[2].Key, 102);
  EXPECT_EQ(Device->GetReadOperationProtocol(), 1);
  ASSERT_TRUE(Device->ClearAccessProtocol());
  EXPECT_TRUE(Emu->Terminal().AttRecords().empty());
  EXPECT_EQ(Device->GetReadAccessProtocol(), 0);
}

TEST_F(DriverStandalone, LiveEvents) {
  BeF22();
  Detect();
  Capture();
  ASSERT_TRUE(Device->Connect(false, true));
  ASSERT_TRUE(Emu->WaitUntil([&] { return Emu->RegisteredSessions() == 1; }, 2000));
  // The connection itself is an event of group 255.
  ASSERT_TRUE(WaitFor([&] { return !Live.empty(); }));
  EXPECT_EQ(Live[0].Group, 255);
  Emu->Punch("1001", 1, 0, {2024, 7, 28, 1, 25, 24});
  ASSERT_TRUE(WaitFor([&] { return Live.size() == 2; })) << "no live access event";
  EXPECT_EQ(Live[1].Group, 1);
  EXPECT_EQ(Live[1].Key, 1001);
  // The exit button reaches the device's door handler as its general code.
  int door = 0;
  Device->SetOnDoor([&](QObject *, int aGeneral) { door = aGeneral; });
  Emu->PushEvent({EF_ALARM, Payload({53, 0, 0, 0}), ""});
  ASSERT_TRUE(WaitFor([&] { return door != 0; })) << "no door event";
  EXPECT_EQ(door, 270);
  // The terminal goes away: a connection event again.
  Emu->DropConnections();
  ASSERT_TRUE(WaitFor([&] { return Live.size() == 3; }));
  EXPECT_EQ(Live[2].Group, 255);
}

// The window connects and disconnects on background workers: the terminal control made again by
// a disconnect there still brings its events to this thread, and the one it replaces is freed only
// after the events already sent to it.
TEST_F(DriverStandalone, LiveEventsOfAConnectionMadeAgainOnAWorker) {
  BeF22();
  Detect();
  Capture();
  bool first = false, again = false;
  std::thread worker([&] {
    first = Device->Connect(false, true);
    Device->Disconnect();
    again = Device->Connect(false, true);
  });
  worker.join();
  ASSERT_TRUE(first);
  ASSERT_TRUE(again);
  ASSERT_TRUE(Emu->WaitUntil([&] { return Emu->RegisteredSessions() == 1; }, 2000));
  Emu->Punch("1002", 1, 0, {2024, 7, 28, 1, 25, 24});
  ASSERT_TRUE(WaitFor([&] {
    return std::any_of(Live.begin(), Live.end(), [](const TSeenOnTerminal &s) { return s.Group == 1 && s.Key == 1002; });
  })) << "no live access event after the reconnect";
  EXPECT_EQ(Sdk()->thread(), QCoreApplication::instance()->thread());
  EXPECT_EQ(Sdk()->Control()->thread(), QCoreApplication::instance()->thread());
}

TEST_F(DriverStandalone, FingerEnrolment) {
  // A key whose number is the first nine digits of the temporary user's.
  TUser nine;
  nine.Uid = 8;
  nine.UserId = "214748364";
  Emu->Terminal().AddUser(nine);
  BeF22();
  Detect();
  ASSERT_TRUE(Device->Connect(false, true));
  QString read;
  bool done = false;
  Device->SetOnFingerReaded([&](TBIODevice *, const QString &aTemplate) {
    read = aTemplate;
    done = true;
  });
  ASSERT_TRUE(Device->ReadNewFinger(-1)); // the temporary enrolment user
  ASSERT_TRUE(WaitFor([&] { return done; }, 10000));
  EXPECT_EQ(QByteArray::fromBase64(read.toLatin1()).size(), 512);
  // The temporary user is gone again, and only it.
  EXPECT_FALSE(Emu->Terminal().FindUser("2147483647"));
  EXPECT_TRUE(Emu->Terminal().FindUser("214748364"));
}

TEST_F(DriverStandalone, FingerEnrolmentOfAKeyAndOneThatFails) {
  TUser u;
  u.Uid = 9;
  u.UserId = "55";
  Emu->Terminal().AddUser(u);
  BeF22();
  Detect();
  ASSERT_TRUE(Device->Connect(false, true));
  QStringList read;
  Device->SetOnFingerReaded([&](TBIODevice *, const QString &aTemplate) { read << aTemplate; });
  ASSERT_TRUE(Device->ReadNewFinger(55));
  ASSERT_TRUE(WaitFor([&] { return read.size() == 1; }, 10000));
  EXPECT_EQ(QByteArray::fromBase64(read[0].toLatin1()).size(), 512);
  // The key keeps its new template on the terminal.
  const auto templates = Emu->Terminal().Templates();
  ASSERT_EQ(templates.size(), 1u);
  EXPECT_EQ(templates[0].Uid, 9);

  // An enrolment the terminal gives up on hands back no template.
  Emu->Terminal().SetEnrollResult(ERR_FAIL);
  ASSERT_TRUE(Device->ReadNewFinger(-1));
  ASSERT_TRUE(WaitFor([&] { return read.size() == 2; }, 15000));
  EXPECT_TRUE(read[1].isEmpty());
  EXPECT_FALSE(Emu->Terminal().FindUser("2147483647"));
}
