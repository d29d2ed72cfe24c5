// The ten model classes: what each publishes and offers, their settings, their own overrides, and
// how the device list and model detection make them.
#include <QFile>

#include <gtest/gtest.h>

#include "DeviceConfUnt.h"
#include "ZKTecoDeviceUnt_Keys.h"
#include "ZKTecoDeviceUnt_Models.h"
#include "gxdevice_fixture.h"
#include "uChecksums.h"
#include "uPropertyAccess.h"
#include "memory_transport.h"

namespace {

// The names a model publishes beyond those of TZKDevice.
QStringList OwnNames(const QObject &aDevice) {
  // enclosingMetaObject() is the class that declares the property. Comparing it with the object's
  // own class drops what is inherited, so a property moved from a model up into a shared base
  // disappears from this list.
  QStringList names;
  for (const QMetaProperty &p : PublishedProperties(&aDevice))
    if (p.enclosingMetaObject() == aDevice.metaObject()) names << QLatin1String(p.name());
  return names;
}

// The codes come out in the order Items() yields them, and the callers compare them with sorted
// lists. The check therefore holds only while Items() runs in ascending order of code.
std::vector<int> NotOffered(TZKDevice &d) {
  std::vector<int> r;
  for (const auto &[code, item] : d.IdentType()->Items())
    if (!item->inList) r.push_back(code);
  return r;
}

// Modes TZKDevice never offers.
const std::vector<int> cBase{0, 128, 133, 134, 135, 140, 147, 148};

// A sorted union: the codes of b are appended, then sort brings equal codes together so that
// unique can drop the repeats. Without the sort, unique would miss repeats that are not
// neighbours. Naming a code that a already holds does no harm.
std::vector<int> With(std::vector<int> a, std::initializer_list<int> b) {
  a.insert(a.end(), b.begin(), b.end());
  std::sort(a.begin(), a.end());
  a.erase(std::unique(a.begin(), a.end()), a.end());
  return a;
}

} // namespace

TEST(Models, PublishedCapabilities) {
  // The routes are declared before the devices, so they are destroyed after them and are still
  // there while the devices are torn down.
  TMemoryRoute standalone;
  TMemoryRoute push(true);
  struct TCase {
    std::unique_ptr<TZKDevice> Device;
    QStringList Names;
  };
  // The order of these cases matters: the checks at the end take cases[6] as the SF10 and
  // cases.back() as the SF6P. A model inserted before the SF10 or added after the SF6P would shift
  // them.
  std::vector<TCase> cases;
  cases.push_back({std::make_unique<TZKDeviceMA300>(),
                   {"AlarmsParams", "AlgoVersion", "UseTesmarControl", "TesmarControlID", "AlarmErrorTimes", "StopAlarm",
                    "OnCardReaded", "OnFingerReaded", "FirmwareExpansion", "AlarmDuration"}});
  cases.push_back({std::make_unique<TZKDeviceF8>(),
                   {"AlarmsParams", "AlgoVersion", "AlarmErrorTimes", "StopAlarm", "OnFingerReaded", "OnCardReaded",
                    "FirmwareExpansion", "AlarmDuration"}});
  cases.push_back({std::make_unique<TZKDeviceF18>(),
                   {"AdminChangePassword", "AlarmsParams", "AlgoVersion", "UseTesmarControl", "TesmarControlID",
                    "AlarmErrorTimes", "StopAlarm", "OnFingerReaded", "OnCardReaded", "FirmwareExpansion", "AlarmDuration"}});
  cases.push_back({std::make_unique<TZKDeviceF22>(),
                   {"AdminChangePassword", "AlarmsParams", "AlarmErrorTimes", "StopAlarm", "RelayByDoorContact",
                    "WiegandCode", "OnFingerReaded", "OnCardReaded", "FirmwareExpansion"}});
  cases.push_back({std::make_unique<TZKDeviceSB101TC>(),
                   {"AdminChangePassword", "AlarmsParams", "AlarmErrorTimes", "StopAlarm", "OnFingerReaded",
                    "OnFaceReaded", "OnCardReaded", "FirmwareExpansion"}});
  cases.push_back({std::make_unique<TZKDevicePA10>(),
                   {"AdminChangePassword", "AlarmsParams", "AlarmErrorTimes", "StopAlarm", "OnFingerReaded",
                    "OnPalmReaded", "OnCardReaded", "FirmwareExpansion"}});
  cases.push_back({std::make_unique<TZKDeviceSF10>(),
                   {"CheckMask", "AlarmErrorTimes", "AdminChangePassword", "RelayByDoorContact", "WiegandCode",
                    "OnFaceReaded", "OnFaceFotoReaded", "OnQRReaded", "DoorSensorDelay"}});
  cases.push_back({std::make_unique<TZKDeviceSF10T>(),
                   {"CheckMask", "TemperatureScreening", "AlarmErrorTimes", "AdminChangePassword", "WiegandCode",
                    "RelayByDoorContact", "OnFingerReaded", "OnFaceReaded", "OnFaceFotoReaded", "OnCardReaded",
                    "OnQRReaded", "DoorSensorDelay"}});
  cases.push_back({std::make_unique<TZKDeviceSF50>(),
                   {"CheckMask", "AlarmErrorTimes", "AdminChangePassword", "RelayByDoorContact", "OnFingerReaded",
                    "OnFaceReaded", "OnFaceFotoReaded", "OnCardReaded", "OnQRReaded", "DoorSensorDelay"}});
  cases.push_back({std::make_unique<TZKDeviceSF6P>(),
                   {"CheckMask", "SpecialQRCode", "AlcoholCheck", "WiegandCode", "RelayByDoorContact", "AlarmErrorTimes",
                    "AdminChangePassword", "StopAlarm", "OnFingerReaded", "OnFaceReaded", "OnFaceFotoReaded",
                    "OnPalmReaded", "OnCardReaded", "OnQRReaded", "DoorSensorDelay"}});
  for (const TCase &c : cases) Routed(*c.Device, standalone, push);
  for (const TCase &c : cases) {
    // Compared as lists, so the order of declaration in the class counts as well as the names. The
    // size check that follows adds the shared 45: the SF10 with its 9 own names must publish 54.
    EXPECT_EQ(OwnNames(*c.Device), c.Names) << c.Device->metaObject()->className();
    // Every terminal publishes the four of the bare model and the 41 of the driver.
    EXPECT_EQ(int(PublishedProperties(c.Device.get()).size()), 45 + int(c.Names.size()));
    // None of these five is in a model's own list above, so they must reach the model by
    // inheritance.
    for (const char *name : {"Synchronization", "EnabledDevice", "ReadAccessProtocol", "OnDoor", "Connected"})
      EXPECT_TRUE(IsPublishedProperty(c.Device.get(), name)) << name;
  }
  // The Cyrillic spelling of the special-QR flag finds it, on the SF6P only.
  const QString cyrillic = QStringLiteral("SpecialQR") + QChar(0x0421) + QStringLiteral("ode");
  // U+0421 looks like the Latin C but is a different character, while the name published above is
  // spelled with the Latin one. A plain comparison of names would fail here, so the lookup has to
  // accept both spellings, and reading the value must work through the same spelling.
  EXPECT_TRUE(IsPublishedProperty(cases.back().Device.get(), cyrillic));
  EXPECT_TRUE(GetPropValueSafe(cases.back().Device.get(), cyrillic).toBool());
  EXPECT_FALSE(IsPublishedProperty(cases[6].Device.get(), cyrillic));
  EXPECT_FALSE(IsPublishedProperty(cases[6].Device.get(), "TemperatureScreening"));
}

TEST(Models, SettingsAndOfferedModes) {
  TMemoryRoute standalone;
  TMemoryRoute push(true);
  TZKDeviceF8 f8;
  TZKDeviceF18 f18;
  TZKDeviceMA300 ma300;
  TZKDeviceSB101TC sb;
  TZKDevicePA10 pa10;
  TZKDeviceF22 f22;
  TZKDeviceSF10 sf10;
  TZKDeviceSF10T sf10t;
  TZKDeviceSF6P sf6p;
  TZKDeviceSF50 sf50;
  for (TZKDevice *d : std::initializer_list<TZKDevice *>{&f8, &f18, &ma300, &sb, &pa10, &f22, &sf10, &sf10t, &sf6p, &sf50})
    Routed(*d, standalone, push);
  // Codes of the face, palm and QR modes, grouped because most models lack a whole group. 147 and
  // 148 are also in cBase, which is why the lists are merged without repeats.
  const std::vector<int> face{143, 144, 145, 146, 147, 148}, palm{153, 154, 155, 156, 165}, qr{158, 159, 160, 161, 162};
  // Merges cBase with whole groups and gives the sorted list that NotOffered is compared with. For
  // the MA300 the first group is just the three extra codes 131, 137 and 139.
  auto all = [&](std::initializer_list<std::vector<int>> aLists) {
    std::vector<int> r = cBase;
    for (const auto &l : aLists) r.insert(r.end(), l.begin(), l.end());
    std::sort(r.begin(), r.end());
    r.erase(std::unique(r.begin(), r.end()), r.end());
    return r;
  };
  EXPECT_EQ(NotOffered(f8), all({face, palm, qr}));
  EXPECT_EQ(NotOffered(f18), all({face, palm, qr}));
  EXPECT_EQ(NotOffered(ma300), all({{131, 137, 139}, face, palm, qr}));
  EXPECT_EQ(NotOffered(sb), all({palm, qr}));
  EXPECT_EQ(NotOffered(pa10), all({face, qr}));
  EXPECT_EQ(NotOffered(f22), all({face, palm, qr}));
  // The SF10 splits the groups, so its codes are listed singly: 143 and 145 are offered but 144
  // and 146 are not, and 158 to 160 are offered but 161 and 162 are not.
  EXPECT_EQ(NotOffered(sf10), With(cBase, {129, 132, 137, 138, 139, 144, 146, 153, 154, 155, 156, 161, 162, 165}));
  EXPECT_EQ(NotOffered(sf10t), With(cBase, {153, 154, 155, 156, 162, 165}));
  // The SF6P withholds nothing beyond the shared base, so it offers the palm modes and 162, which
  // the SF10T and SF50 leave out.
  EXPECT_EQ(NotOffered(sf6p), cBase);
  EXPECT_EQ(NotOffered(sf50), With(cBase, {153, 154, 155, 156, 162, 165}));

  // The expected state of a new device. Route and Push are separate facts: the SF50 row has the
  // route tpPush while IsSupportedPUSH() is false. Relay does not follow the route either: the F22
  // is standalone and has it off.
  struct TSetting {
    TZKDevice *Device;
    quint8 Model;
    TTransportProtocol Route;
    int Touches, VolumeMax, LockMax;
    bool AdminPassword, Push, Network, Relay;
  } settings[] = {
      {&f8, zkmF8, tpStandalone, 3, 100, 15, false, false, true, true},
      {&f18, zkmF18, tpStandalone, 3, 100, 15, false, false, true, true},
      {&ma300, zkmMA300, tpStandalone, 3, 100, 15, false, false, true, true},
      {&sb, zkmSB101TC, tpStandalone, 3, 100, 15, false, false, false, true},
      {&pa10, zkmPA10, tpStandalone, 3, 100, 15, true, false, false, true},
      {&f22, zkmF22, tpStandalone, 3, 100, 15, true, false, false, false},
      {&sf10, zkmSF10, tpPush, 1, 15, 254, false, true, true, false},
      {&sf10t, zkmSF10T, tpPush, 1, 15, 254, false, true, true, false},
      {&sf6p, zkmSF6P, tpPush, 1, 15, 254, false, true, true, false},
      {&sf50, zkmSF50, tpPush, 1, 15, 254, false, false, true, false},
  };
  TqvkManualClock clock;
  for (const TSetting &s : settings) s.Device->SetClock(clock);
  for (const TSetting &s : settings) {
    const char *name = s.Device->metaObject()->className();
    EXPECT_EQ(s.Device->Model(), s.Model) << name;
    EXPECT_EQ(s.Device->Protocol(), s.Route) << name;
    EXPECT_EQ(s.Device->FingerReadTouchCount(), s.Touches) << name;
    EXPECT_EQ(s.Device->VolumeMax(), s.VolumeMax) << name;
    EXPECT_EQ(s.Device->LockPeriodVolumeMax(), s.LockMax) << name;
    EXPECT_EQ(s.Device->AdminChangePassword(), s.AdminPassword) << name;
    EXPECT_EQ(s.Device->IsSupportedPUSH(), s.Push) << name;
    EXPECT_EQ(s.Device->rNetworkOnOption(), s.Network) << name;
    EXPECT_EQ(s.Device->RelayByDoorContact(), s.Relay) << name;
    EXPECT_EQ(s.Device->MaxKeyCount(), 2000) << name;
    EXPECT_TRUE(s.Device->AdminRegistration()) << name;
    EXPECT_EQ(s.Device->FirmwareExpansion(), "*.tar.gz;*main.tgz;mtdblock.tgz;emfw.cfg") << name;
    // The two lists must stay equally long. A model that adds a column to one has to add it to the
    // other, as the SF10 does with its WiegandCode.
    EXPECT_EQ(s.Device->PropArr().size(), qsizetype(s.Device->NewPropArr().size())) << name;
    EXPECT_STREQ(s.Device->CreateNewKey()->metaObject()->className(), "TZKKey2") << name;
    // True for just three models, the same ones whose rows in the model table carry the Old trait.
    EXPECT_EQ(s.Device->ZKOldGeneration(), s.Model == zkmF8 || s.Model == zkmF18 || s.Model == zkmMA300) << name;
    // A clone is of the same model.
    EXPECT_STREQ(s.Device->Clone()->metaObject()->className(), name);
  }
  // The algorithm is fixed at 10 on the newer models without asking the terminal.
  for (TZKDevice *d : std::vector<TZKDevice *>{&sb, &pa10, &f22, &sf10t, &sf6p, &sf50}) EXPECT_EQ(d->GetAlgoVersion(), 10);
  // The first 11 columns, 0 to 10, are skipped so that only the model's additions are compared.
  // KeyFiledNames has 13 entries before the additions and PropArr has 15, hence the different
  // offsets below. The order matters, as the extra fields of a key row are read by position.
  EXPECT_EQ(sf6p.FiledNames().split('\t').mid(11), (QStringList{"QRCode", "ExpDateTimeQRCode", "AlcoholCheck", "WiegandCode"}));
  EXPECT_EQ(sf6p.KeyFiledNames().mid(13), (QStringList{"SpQRCode", "ExpDateTimeSpQRCode", "WiegandCode"}));
  EXPECT_EQ(sf10.FiledNames().split('\t').mid(11), QStringList{"WiegandCode"});
  EXPECT_EQ(sf10.PropArr().mid(15), QStringList{"WiegandCode"});
  // Before connecting, the F22 has just the 11 common columns. WiegandCode joins them only after
  // Connect has read a suitable build version, which F22MainstreamVersion checks.
  EXPECT_EQ(f22.FiledNames().split('\t').size(), 11);
  EXPECT_EQ(sf6p.TypeName(), "VeskGX SF6P");
  EXPECT_EQ(sf6p.ShortTypeName(), "SF6P");
  EXPECT_EQ(sf6p.GetDefaultName(), "SF6P_0_192.168.1.70");
}

TEST(Models, NamesRoutesAndMaking) {
  TMemoryRoute standalone;
  TMemoryRoute push(true);
  struct TCase {
    quint8 Code;
    const char *Name, *Route, *Class;
  } cases[] = {
      {0, "F8", "Standalone", "TZKDeviceF8"},       {1, "F18", "Standalone", "TZKDeviceF18"},
      {2, "MA300", "Standalone", "TZKDeviceMA300"}, {3, "SB101TC", "Standalone", "TZKDeviceSB101TC"},
      {9, "PA10", "Standalone", "TZKDevicePA10"},   {10, "F22", "Standalone", "TZKDeviceF22"},
      {11, "SF10", "PUSH", "TZKDeviceSF10"},        {12, "SF10T", "PUSH", "TZKDeviceSF10T"},
      {14, "SF6P", "PUSH", "TZKDeviceSF6P"},        {15, "SF50", "PUSH", "TZKDeviceSF50"},
  };
  for (const TCase &c : cases) {
    // A marker that shows whether ModelCodeToName wrote to its argument. Known codes replace it;
    // for the unknown code 4 below the caller's text must survive.
    QString name = "kept";
    ModelCodeToName(c.Code, name);
    EXPECT_EQ(name, c.Name);
    EXPECT_EQ(ModelDefaultProtocol(c.Code), c.Route);
    // tpPush is passed for the standalone models too, so this shows that the class follows from
    // the code alone and not from the route.
    std::unique_ptr<TBIODevice> made = CreateModelObject(c.Code, tpPush);
    Routed(*qobject_cast<TZKDevice *>(made.get()), standalone, push);
    EXPECT_STREQ(made->metaObject()->className(), c.Class);
    EXPECT_EQ(made->TypeName(), QString("VeskGX ") + c.Name);
    // The device list makes the class its DriverClass names.
    std::unique_ptr<TBIODevice> listed = TDeviceConf(ZKDeviceClasses(), TqvkClock::System()).CreateDevice(QString("VeskGX ") + c.Name, tpPush);
    // ASSERT, because the next line dereferences the pointer; a type name the list does not know
    // must stop the test here rather than crash it.
    ASSERT_TRUE(listed) << c.Name;
    Routed(*qobject_cast<TZKDevice *>(listed.get()), standalone, push);
    EXPECT_STREQ(listed->metaObject()->className(), c.Class);
  }
  QString unknown = "kept";
  ModelCodeToName(4, unknown);
  EXPECT_EQ(unknown, "kept");
  EXPECT_EQ(ModelDefaultProtocol(4), "");
  // An unknown code still gives an object, of the F8 class, although its name and default route
  // are left unset. A caller cannot take a non-null result as proof that the code is known.
  EXPECT_STREQ(CreateModelObject(4, tpPush)->metaObject()->className(), "TZKDeviceF8");
  // The models made with a route take the caller's.
  EXPECT_EQ(CreateModelObject(zkmF22, tpPush)->Protocol(), tpPush);
  const TDeviceConf list(ZKDeviceClasses(), TqvkClock::System());
  EXPECT_EQ(list.CreateDevice("TZKDevicePA10", tpPush)->Protocol(), tpPush);
  // The SF10 keeps tpPush although tpStandalone was asked for, while the PA10 above takes the
  // route it is given.
  EXPECT_EQ(list.CreateDevice("TZKDeviceSF10", tpStandalone)->Protocol(), tpPush);
  // Routes by type text.
  EXPECT_TRUE(TZKDevice::getTransportProtocolsOf("VeskGX SF50").IsEmpty());
  // An empty set, although ModelDefaultProtocol gives a route for both the F8 and the SF50. The
  // type text is accepted with or without the VeskGX prefix and, as the last of these checks
  // shows, in any case.
  EXPECT_TRUE(TZKDevice::getTransportProtocolsOf("F8").IsEmpty());
  EXPECT_EQ(TZKDevice::getTransportProtocolsOf("F22"), TTransportProtocolSetOfGroup{tpStandalone});
  EXPECT_EQ(TZKDevice::getTransportProtocolsOf("veskgx sf10t"), TTransportProtocolSetOfGroup{tpPush});
  // Changing the route replaces the transport; the same route keeps it.
  TZKDeviceF22 f22;
  Routed(f22, standalone, push);
  f22.SetDeviceID(6);
  f22.SetToken(99);
  // The tag marks this one transport object: 1234 still there means the object was kept, 0 means a
  // new one was made. The ID and token are set on the device beforehand to show that they are
  // carried over to the new transport.
  f22.Transport()->SetTag(1234);
  f22.SetProtocol(tpStandalone);
  EXPECT_EQ(f22.Transport()->Tag(), 1234);
  f22.SetProtocol(tpPush);
  EXPECT_EQ(f22.Transport()->Tag(), 0);
  EXPECT_EQ(f22.Protocol(), tpPush);
  EXPECT_EQ(f22.Transport()->GetID(), 6);
  EXPECT_EQ(f22.Transport()->GetToken(), 99);
  // tpPull leaves the device without a transport. Connect and GetSystemOption must then fail
  // quietly, with false and an empty string, instead of following the null pointer.
  f22.SetProtocol(tpPull);
  EXPECT_EQ(f22.Transport(), nullptr);
  EXPECT_FALSE(f22.Connect(false, true));
  EXPECT_EQ(f22.GetSystemOption("X"), "");
}

// What the windows ask of a terminal without knowing its class: the model name the add-device
// dialog reports, whether it may be added there (the direct route), whether window 1 is the
// terminal's own and whether the system tab may block the terminal; by model, the plain driver and
// a device without one.
TEST(Models, WhatTheWindowsAskOfEachModel) {
  TMemoryRoute standalone;
  TMemoryRoute push(true);
  const TTransportProtocolSetOfGroup direct{tpStandalone}, viaServer{tpPush}, none;
  struct TCase {
    int Code; // -1: the plain driver, -2: no driver
    const char *Name;
    TTransportProtocolSetOfGroup Routes;
    bool FirstWindowFixed, CanBeBlocked;
  } cases[] = {
      {zkmF8, "F8", none, true, true},           {zkmF18, "F18", direct, true, true},
      {zkmMA300, "MA300", direct, true, true},   {zkmSB101TC, "SB101TC", direct, true, true},
      {zkmPA10, "PA10", direct, true, true},     {zkmF22, "F22", direct, true, true},
      {zkmSF10, "SF10", viaServer, true, false}, {zkmSF10T, "SF10T", viaServer, true, false},
      {zkmSF6P, "SF6P", viaServer, true, true},  {zkmSF50, "SF50", none, true, true},
      {-1, "", none, true, true},                {-2, "TBIODevice", none, false, true},
  };
  for (const TCase &c : cases) {
    std::unique_ptr<TBIODevice> d;
    // Negative codes must be sorted out before the cast: quint8(-1) is 255, which would ask the
    // factory for a model instead of making the plain driver.
    if (c.Code >= 0)
      d = CreateModelObject(quint8(c.Code), tpPush);
    else if (c.Code == -1)
      d = std::make_unique<TZKDevice>();
    else
      d = std::make_unique<TBIODevice>();
    // The cast gives null for the bare TBIODevice, which has no driver to route, so that case goes
    // on without a transport. The questions below must be answerable in that state.
    if (auto *zk = qobject_cast<TZKDevice *>(d.get())) Routed(*zk, standalone, push);
    EXPECT_EQ(d->ModelName().toStdString(), c.Name);
    EXPECT_EQ(d->TransportProtocols(), c.Routes) << c.Name;
    EXPECT_EQ(d->FirstWindowFixed(), c.FirstWindowFixed) << c.Name;
    EXPECT_EQ(d->CanBeBlocked(), c.CanBeBlocked) << c.Name;
  }
}

TEST(Models, DoorRelayAndTerminalFlags) {
  TMemoryRoute push(true);
  TZKDeviceSF10 sf10;
  TZKDeviceSF6P sf6p;
  TZKDeviceSF50 sf50;
  for (TZKDevice *d : std::initializer_list<TZKDevice *>{&sf10, &sf6p, &sf50}) push.Use(*d);
  sf10.SetDoorRelayMode(true);
  // On the SF10 and SF50 the relay mode is stored as 2 for on and 1 for off. The getter must read
  // the same coding back.
  EXPECT_EQ(TMemoryRoute::Of(sf10)->Options["DSM"], "2");
  EXPECT_TRUE(sf10.GetDoorRelayMode());
  sf10.SetDoorRelayMode(false);
  EXPECT_EQ(TMemoryRoute::Of(sf10)->Options["DSM"], "1");
  EXPECT_FALSE(sf10.GetDoorRelayMode());
  sf50.SetDoorRelayMode(true);
  EXPECT_EQ(TMemoryRoute::Of(sf50)->Options["DSM"], "2");
  sf6p.SetDoorRelayMode(true);
  // The SF6P uses 1 for on and 0 for off, so a stored 1 means on here but off on the SF10. Sharing
  // one setter or getter between them would invert or lose the state.
  EXPECT_EQ(TMemoryRoute::Of(sf6p)->Options["DSM"], "1");
  EXPECT_TRUE(sf6p.GetDoorRelayMode());
  sf6p.SetDoorRelayMode(false);
  EXPECT_EQ(TMemoryRoute::Of(sf6p)->Options["DSM"], "0");
  // The SF6P's door state is its own reading, whatever the relay.
  TMemoryRoute::Of(sf6p)->DoorState = 1;
  // DSM is still 0 from the switch-off above, and is 1 for the next reading. Both give true, as
  // only DoorState decides.
  EXPECT_TRUE(sf6p.GetDoorState());
  TMemoryRoute::Of(sf6p)->Options["DSM"] = "1";
  EXPECT_TRUE(sf6p.GetDoorState());
  TMemoryRoute::Of(sf6p)->DoorState = 0;
  EXPECT_FALSE(sf6p.GetDoorState());
  // Wiegand and alcohol flags are the terminal's options.
  EXPECT_FALSE(sf6p.GetWiegandCode());
  TMemoryRoute::Of(sf6p)->Options["sen_flag"] = " 1";
  TMemoryRoute::Of(sf6p)->Options["AlcoholCheckFunOn"] = "2";
  // The space in " 1" must not spoil the flag, and for the alcohol check 2 does not count as on,
  // so a simple test for non-zero would be wrong there.
  EXPECT_TRUE(sf6p.GetWiegandCode());
  EXPECT_FALSE(sf6p.GetAlcoholCheck());
}

TEST(Models, MA300KeepsLocalOptionsBesideTheProgram) {
  TMemoryRoute standalone;
  TTempDir dir;
  TZKDeviceMA300 d;
  // Points the options file at the temporary folder, so the test leaves nothing beside the
  // program. It has to come before the first write.
  d.SetLocalOptionsFolder(dir.Path());
  standalone.Use(d);
  // The ID is part of the file name: 7 gives gx_7.ini. Set after the write, it would leave the
  // option in another device's file.
  d.SetDeviceID(7);
  EXPECT_TRUE(d.SetSystemOptionLocal("Volume", "  80 "));
  EXPECT_TRUE(QFile::exists(dir.File("gx_7.ini")));
  // The value comes back trimmed, and the option's name is matched without regard to case. An
  // option that was not written reads as empty.
  EXPECT_EQ(d.GetSystemOptionLocal("volume"), "80");
  EXPECT_EQ(d.GetSystemOptionLocal("Other"), "");
  // The terminal is not asked.
  EXPECT_EQ(TMemoryRoute::Of(d)->CallCount("SetSysOption"), 0);
  // Other models keep their options on the terminal.
  TZKDeviceF18 f18;
  standalone.Use(f18);
  EXPECT_TRUE(f18.SetSystemOptionLocal("Volume", "80"));
  EXPECT_EQ(TMemoryRoute::Of(f18)->Options["Volume"], "80");
}

TEST(Models, F22MainstreamVersion) {
  struct TCase {
    const char *Build;
    int Version;
  } cases[] = {{"Ver 8.0.4.3-20200101", 8043}, {" Ver 8.0.3.7-x y.z ", 8037}, {"Ver 10.0.4.3-1", 0},
               {"8.0.4.3", 0},                 {"", 0},                       {"Ver 9.9.9.9-", 9999}};
  for (const TCase &c : cases) EXPECT_EQ(TZKDeviceF22::MainstreamVersionOf(c.Build), c.Version) << c.Build;

  TMemoryRoute standalone;
  // The options are prepared before Use and Connect, because connecting reads the build version
  // and decides from it what the device offers.
  standalone.Setup([](TMemoryTransport &t) {
    t.Options["BuildVersion"] = "Ver 8.0.4.3-20200101";
    t.Options["ODD"] = "5";
    t.Options["LockOn"] = " 7 ";
  });
  TZKDeviceF22 recent;
  standalone.Use(recent);
  recent.SetDeviceID(1);
  ASSERT_TRUE(recent.Connect(false, true));
  EXPECT_EQ(recent.MainstreamVersion(), 8043);
  EXPECT_TRUE(recent.FiledNames().endsWith("	WiegandCode"));
  EXPECT_EQ(recent.PropArr().last(), "WiegandCode");
  // On this version connecting copies LockOn into ODD: " 7 " is trimmed and replaces the 5 set
  // above.
  EXPECT_EQ(TMemoryRoute::Of(recent)->Options["ODD"], "7");
  // Connecting again does not add the column twice.
  ASSERT_TRUE(recent.Connect(false, true));
  EXPECT_EQ(recent.FiledNames().count("WiegandCode"), 1);
  // The lock period is mirrored into ODD as well, so the two options stay in step after
  // connecting.
  recent.SetLockPeriod(9);
  EXPECT_EQ(TMemoryRoute::Of(recent)->Options["ODD"], "9");

  standalone.Setup([](TMemoryTransport &t) { t.Options["BuildVersion"] = "no version here"; });
  TZKDeviceF22 older;
  standalone.Use(older);
  older.SetDeviceID(1);
  ASSERT_TRUE(older.Connect(false, true));
  EXPECT_EQ(older.MainstreamVersion(), 0);
  EXPECT_FALSE(older.FiledNames().contains("WiegandCode"));
  // Without a recognised version the link is absent: ODD stands at 1 after connecting, and the
  // lock period of 9 set next does not change it.
  EXPECT_EQ(TMemoryRoute::Of(older)->Options["ODD"], "1");
  older.SetLockPeriod(9);
  EXPECT_EQ(TMemoryRoute::Of(older)->Options["ODD"], "1");
}

TEST(Models, KeyExtras) {
  TMemoryRoute push(true);
  TZKDeviceSF10 sf10;
  push.Use(sf10);
  sf10.SetDeviceID(1);
  TZKKey2 key;
  key.SetID(5);
  key.SetName("Ann");
  key.SetAC(143);
  // Worked out before the write, because WriteKey_Extra stores the code it makes in the key
  // itself. The text is built from the device's own key columns, so a change to KeyFiledNames
  // changes the code too.
  const qint64 expected = CRC32Text(key.AsText(sf10.KeyFiledNames())).toLongLong();
  // A key without a code gets one made from its text. Through the device server the code is a
  // field of its own: the key's type, which went with its main fields, does not go again.
  EXPECT_TRUE(sf10.WriteKey_Extra(&key));
  EXPECT_EQ(key.WiegandCode(), expected);
  EXPECT_EQ(TMemoryRoute::Of(sf10)->Calls.filter("SetUser"),
            (QStringList{QString("SetUserWiegandCode(5,%1)").arg(quint32(expected))}));
  // Written again, the key keeps its code and nothing goes out.
  TMemoryRoute::Of(sf10)->Calls.clear();
  // False means that nothing had to be sent. The call log is cleared first, so the empty check
  // that follows sees this second write alone.
  EXPECT_FALSE(sf10.WriteKey_Extra(&key));
  EXPECT_TRUE(TMemoryRoute::Of(sf10)->Calls.isEmpty());
  QString row;
  sf10.WriteAllKeysTFT_Extra(row, &key);
  EXPECT_EQ(row, QString("WiegandCode=%1	").arg(expected));
  TZKKey2 read;
  // The code is field 11 counted from 0, the place WiegandCode has in FiledNames.
  sf10.UpdateKeyListTFT_Extra(&read, QString("5,QQ==,,,0,0,,,0,0,0,123").split(','));
  EXPECT_EQ(read.WiegandCode(), 123);
  // This row ends at field 10. The missing field must be noticed before it is read, and the key
  // keeps its earlier 123 instead of being reset to 0.
  sf10.UpdateKeyListTFT_Extra(&read, QString("5,QQ==,,,0,0,,,0,0,0").split(','));
  EXPECT_EQ(read.WiegandCode(), 123);

  TZKDeviceSF6P sf6p;
  push.Use(sf6p);
  TZKKey2 qr;
  qr.SetID(8);
  qr.SetAC(158);
  qr.SetSpQRCode("Код 1");
  qr.SetExpDateTimeSpQRCode(EncodeDateTime(2025, 3, 4, 5, 6, 7, 0));
  qr.SetAlcoholCheck(1);
  qr.SetWiegandCode(77);
  QString sfRow;
  sf6p.WriteAllKeysTFT_Extra(sfRow, &qr);
  // In a bulk row the QR text travels as Base64 of its UTF-8 bytes, so Cyrillic letters, tabs or
  // separators in it cannot break the row. Each field ends with a tab, the last one included.
  EXPECT_EQ(sfRow, "QRCode=" + QString::fromLatin1(QString("Код 1").toUtf8().toBase64()) +
                       "	ExpDateTimeQRCode=2025-03-04T05:06:07	AlcoholCheck=1	WiegandCode=77	");
  // Sent singly, the QR text goes out as it is, together with its expiry, and the alcohol flag has
  // a call of its own. The code 77 that the key already carries causes no call.
  EXPECT_TRUE(sf6p.WriteKey_Extra(&qr));
  EXPECT_EQ(TMemoryRoute::Of(sf6p)->Calls.filter("SetUser"),
            (QStringList{"SetUserSpecQRInfo(8,Код 1,2025-03-04T05:06:07)", "SetUserAlcoholCheck(8,1)"}));
  TZKKey2 back;
  // Base64 contains no comma, so splitting the row keeps the text whole in field 11. Once decoded,
  // the ampersand becomes a space and the space at the end is trimmed: "A&B " is read as "A B".
  const QString b64 = QString::fromLatin1(QString("A&B ").toUtf8().toBase64());
  sf6p.UpdateKeyListTFT_Extra(&back, QString("8,x,,,0,0,,,0,0,0," + b64 + ",2025-03-04T05:06:07,1,42").split(','));
  EXPECT_EQ(back.SpQRCode(), "A B");
  EXPECT_EQ(back.ExpDateTimeSpQRCode(), EncodeDateTime(2025, 3, 4, 5, 6, 7, 0));
  EXPECT_EQ(back.AlcoholCheck(), 1);
  EXPECT_EQ(back.WiegandCode(), 42);
  // Text that is not a valid date gives 0: here the month is 13, and in the next check a space
  // stands where the T is required.
  EXPECT_EQ(TZKDevice::ParseDeviceDateTime("2025-13-04T05:06:07"), 0);
  EXPECT_EQ(TZKDevice::ParseDeviceDateTime("2025-03-04 05:06:07"), 0);
}
