// Each value an installer can change alone on the configuration, system and security tabs, changed
// alone and written: the terminal (the standalone emulator, read directly) then holds that value
// and every other option it held before, unchanged.
#include "devicepage_fixture.h"
#include "devicepage_terminal_values.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QTimer>
#include <QPushButton>
#include <QSlider>

#include <map>

using namespace pagetest;

namespace {

using TOptions = std::map<std::string, std::string>;

// The options that differ between two readings of the terminal, with their values after (a
// removed option as "<none>").
TOptions Changed(const TOptions &aBefore, const TOptions &aAfter) {
  TOptions out;
  for (const auto &[name, value] : aAfter) {
    const auto was = aBefore.find(name);
    if (was == aBefore.end() || was->second != value) out[name] = value;
  }
  for (const auto &[name, value] : aBefore)
    if (!aAfter.count(name)) out[name] = "<none>";
  return out;
}

std::string Text(const TOptions &aOptions) {
  std::string out;
  for (const auto &[name, value] : aOptions) out += name + "=" + value + " ";
  return out;
}

class Writes : public DevicePage {
public:
  using DevicePage::C;
  using DevicePage::Click;
  using DevicePage::Expect;
  QLineEdit *Edit(const char *aName) { return C<QLineEdit>(aName); }

protected:
  // The terminal's options before a case: every value a case changes starts elsewhere.
  void Prepare() {
    for (const auto &[name, value] : TOptions{{"~ZKFPVersion", "9"},
                                              {"VOLUME", "3"},
                                              {"DoorSensorTimeout", "11"},
                                              {"DSM", "0"},
                                              {"ERRTimes", "2"},
                                              {"ODD", "12"},
                                              {"LockOn", "4"},
                                              {"IPAddress", "192.168.1.201"},
                                              {"NetMask", "255.255.255.0"},
                                              {"GATEIPAddress", "192.168.1.1"},
                                              {"sen_flag", "0"},
                                              {"sen_time", "3"}})
      Emu->Terminal().SetOption(name, value);
  }
  // The case's change and write, with the boxes it answers; the options then changed.
  TOptions Run(const std::function<void()> &aWrite) {
    const TOptions before = Emu->Terminal().Options();
    aWrite();
    return Changed(before, Emu->Terminal().Options());
  }
};

struct TWriteCase {
  const char *Name;
  const char *Tab;
  const char *Model; // the machine type: the model whose class shows the value
  std::function<void(Writes &)> Write;
  TOptions Expected;
};

} // namespace

// The configuration tab: each value its own button writes, and the network's address, mask and
// port each typed alone.
TEST_F(Writes, EachConfigurationValueChangedAloneIsWrittenAlone) {
  const TWriteCase cases[] = {
      {"algorithm", "tsDeviceMain", "MA300",
       [](Writes &t) {
         t.C<QComboBox>("edAlgo")->setCurrentText("10");
         t.Expect(true); // "Для активации новой версии алгоритма перегрузите контроллер!"
         t.Click("btSetAlgo");
       },
       {{"~ZKFPVersion", "10"}}},
      {"volume", "tsDeviceMain", "1",
       [](Writes &t) {
         t.C<QSlider>("tbVolume")->setValue(7);
         t.Click("btWriteVol");
       },
       {{"VOLUME", "7"}}},
      {"siren pause", "tsDeviceMain", "1",
       [](Writes &t) {
         t.Edit("edBlockTime")->setText("21");
         t.Click("btBlockDoorWrite");
       },
       {{"DoorSensorTimeout", "21"}}},
      {"door contacts", "tsDeviceMain", "1",
       [](Writes &t) {
         t.C<QComboBox>("cmbDoorMode")->setCurrentIndex(1);
         t.Click("btDsenWrite");
       },
       {{"DSM", "1"}}},
      {"failed tries", "tsDeviceMain", "1",
       [](Writes &t) {
         t.Edit("edMaxFailedAccess")->setText("6");
         t.Click("btAlarmWrite");
       },
       {{"ERRTimes", "6"}}},
      {"door left open", "tsDeviceMain", "1",
       [](Writes &t) {
         t.Edit("edAlarmSD")->setText("31");
         t.Click("btDoorSDWrite");
       },
       {{"ODD", "31"}}},
      {"siren duration", "tsDeviceMain", "1",
       [](Writes &t) {
         t.Edit("edAlarmDlit")->setText("17");
         t.Click("btAlarmDlitWrite");
       },
       {{"ODD", "17"}}},
      {"lock time", "tsDeviceMain", "1",
       [](Writes &t) {
         t.Edit("edDoorOpenTimeout")->setText("8");
         t.Click("btWriteDoorConfig");
       },
       {{"LockOn", "8"}}},
      {"device ID", "tsDeviceMain", "1",
       [](Writes &t) {
         t.Edit("eddID")->setText("5");
         t.Expect(true);  // change the ID?
         t.Expect(false); // restart? no
         t.Click("btWriteID");
       },
       {{"DeviceID", "5"}}},
      {"network: the mask alone", "tsDeviceMain", "1",
       [](Writes &t) {
         t.Click("btGetLAN");
         t.Edit("edNewSubMask")->setText("255.255.0.0");
         t.Expect(false); // restart? no
         t.Click("btSetLAN");
       },
       {{"NetMask", "255.255.0.0"}}},
      {"network: the address alone", "tsDeviceMain", "1",
       [](Writes &t) {
         t.Click("btGetLAN");
         // Where the emulator listens, so that the terminal is reached again.
         t.Edit("edNewIP")->setText("127.0.0.1");
         t.Expect(false);
         t.Click("btSetLAN");
       },
       {{"IPAddress", "127.0.0.1"}}},
      {"network: the port alone", "tsDeviceMain", "1",
       [](Writes &t) {
         t.Click("btGetLAN");
         t.Edit("edNewPort")->setText("4399");
         t.Expect(false);
         t.Click("btSetLAN");
       },
       {{"UDPPort", "4399"}}},
  };
  for (const TWriteCase &c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_NO_FATAL_FAILURE(StartStandalone("F22", c.Model));
    Prepare();
    ASSERT_TRUE(BindAndConnect());
    ShowTab(c.Tab);
    const TOptions changed = Run([&] { c.Write(*this); });
    EXPECT_EQ(changed, c.Expected) << Text(changed);
    EXPECT_TRUE(FAnswers.isEmpty()) << "boxes expected and not shown: " << FAnswers.size();
    FAnswers.clear();
    Page->SetCurrentDevice(nullptr);
    Device->Disconnect();
    Device.reset();
    Emu.reset();
  }
}

// The network's "Записать": offered for a mask typed alone, off again once nothing differs from
// what the terminal holds; the page then shows what was written.
TEST_F(Writes, AMaskTypedAloneIsOfferedWrittenAndShown) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
  Prepare();
  ASSERT_TRUE(BindAndConnect());
  ShowTab("tsDeviceMain");
  Click("btGetLAN");
  auto *write = C<QPushButton>("btSetLAN");
  EXPECT_FALSE(write->isEnabled());
  Edit("edNewSubMask")->setText("255.255.254.0");
  EXPECT_TRUE(write->isEnabled());
  // The same mask typed with blanks and leading zeros is no change.
  Edit("edNewSubMask")->setText(" 255.255.255.000 ");
  EXPECT_FALSE(write->isEnabled());
  Edit("edNewSubMask")->setText("255.255.254.0");
  Expect(false); // restart? no
  write->click();
  EXPECT_EQ(Emu->Terminal().Option("NetMask"), "255.255.254.0");
  EXPECT_EQ(LastText(), QString::fromUtf8("Новые сетевые настройки прибора успешно сохранены!\rПерезагрузить прибор?"));
  EXPECT_FALSE(write->isEnabled());
  EXPECT_EQ(Edit("edNewSubMask")->text(), "255.255.254.0");
  EXPECT_EQ(Device->SubMask(), "255.255.254.0");
  // Read again from the terminal, the page shows the same.
  Edit("edNewSubMask")->clear();
  Click("btGetLAN");
  EXPECT_EQ(Edit("edNewSubMask")->text(), "255.255.254.0");
}

// The system tab: every general parameter the installer can write, through its own "Записать",
// and the external-relay buttons; the biometric protection's controls, each changed alone.
TEST_F(Writes, EachSystemParameterChangedAloneIsWrittenAlone) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22", "MA300"));
  Prepare();
  for (const TOptionValue &v : SystemParameterValues()) Emu->Terminal().SetOption(v.Option, v.First);
  ASSERT_TRUE(BindAndConnect());
  ShowTab("tsSystem");
  Click("btSysRead");
  int written = 0;
  for (const TOptionValue &v : SystemParameterValues()) {
    SCOPED_TRACE(v.Control);
    QWidget *w = C<QWidget>(v.Control);
    ASSERT_TRUE(w);
    bool read = false, write = false;
    System()->ParamMenuState(w, read, write);
    if (!write) continue;
    const std::string second = v.Second;
    if (auto *e = qobject_cast<QLineEdit *>(w))
      e->setText(QString::fromStdString(second));
    else if (auto *b = qobject_cast<QComboBox *>(w))
      b->setCurrentIndex(std::stoi(second));
    else if (auto *x = qobject_cast<QCheckBox *>(w))
      x->setChecked(second == "1");
    const TOptions changed = Run([&] { System()->WriteControlParam(w); });
    EXPECT_EQ(changed, (TOptions{{v.Option, second}})) << Text(changed);
    EXPECT_EQ(ParameterShown(w), QString::fromStdString(second));
    ++written;
  }
  // The network, the relay, the Wiegand link and the system group.
  EXPECT_GE(written, 20);

  const TOptions open = Run([&] { Click("btTesmarOpen"); });
  EXPECT_EQ(open, (TOptions{{"Usetesmarcontrol", "1"}, {"Is3678FunOn", "1"}})) << Text(open);
  const TOptions close = Run([&] { Click("btTesmarClose"); });
  EXPECT_EQ(close, (TOptions{{"Usetesmarcontrol", "0"}, {"Is3678FunOn", "0"}})) << Text(close);
}

TEST_F(Writes, EachBiometricProtectionValueChangedAloneIsWrittenAlone) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
  Prepare();
  ASSERT_TRUE(BindAndConnect());
  ShowTab("tsSystem");
  Click("btnReadBioProtection");
  auto *on = C<QCheckBox>("chbWiegandCodeFunOn");
  ASSERT_FALSE(on->isChecked());
  on->click();
  Expect(true); // "После включения режима связи с внешним контроллером…"
  TOptions changed = Run([&] { Click("btnWriteBioProtection"); });
  EXPECT_EQ(changed, (TOptions{{"sen_flag", "1"}})) << Text(changed);
  EXPECT_EQ(LastText(), QString::fromUtf8("После включения режима связи с внешним контроллером необходимо перезагрузить "
                                          "биоконтроллер!"));
  Edit("edtWiegandCodeThreshold")->setText("7");
  changed = Run([&] { Click("btnWriteBioProtection"); });
  EXPECT_EQ(changed, (TOptions{{"sen_time", "7"}})) << Text(changed);
  EXPECT_FALSE(C<QPushButton>("btnWriteBioProtection")->isEnabled());
  // A write the terminal refuses is told with what it did not take; the change stays to be
  // written, and the next write stores it.
  Edit("edtWiegandCodeThreshold")->setText("9");
  Emu->SetFault(zkemu::CMD_OPTIONS_WRQ, {zkemu::TFault::Refuse, 0, true});
  Expect(true);
  changed = Run([&] { Click("btnWriteBioProtection"); });
  Emu->ClearFaults();
  EXPECT_EQ(changed, TOptions()) << Text(changed);
  EXPECT_EQ(FAsked.last().Caption, QString::fromUtf8("Ошибка!"));
  EXPECT_EQ(LastText(), QString::fromUtf8("Прибор не принял параметры: sen_time=9"));
  EXPECT_EQ(int(FAsked.last().Type), int(TqvkDialogRequest::mtError));
  EXPECT_TRUE(C<QPushButton>("btnWriteBioProtection")->isEnabled());
  changed = Run([&] { Click("btnWriteBioProtection"); });
  EXPECT_EQ(changed, (TOptions{{"sen_time", "9"}})) << Text(changed);
  EXPECT_FALSE(C<QPushButton>("btnWriteBioProtection")->isEnabled());
}

// The security tab's protected mode: what switching it on writes on each model that has it, and
// nothing else; a step the terminal refuses ends the sequence, and switching it off writes no
// option.
TEST_F(Writes, TheProtectedModeWritesItsLinkAndNothingElse) {
  const TOptions common{{"Usetesmarcontrol", "1"},
                        {"WiegandFmt", "PEEEEEEEEEEEEOOOOOOOOOOOOP"},
                        {"ExtWiegandInFmt", "WIEGAND26"},
                        {"WGSiteCode", "-1"}};
  const struct {
    const char *Model;
    TOptions Own;
  } models[] = {{"MA300", {{"Is3677FunOn", "1"}, {"WiegandID", "1"}}},
                {"F18", {{"Is3678FunOn", "1"}, {"WiegandOutType", "1"}}}};
  for (const auto &m : models) {
    SCOPED_TRACE(m.Model);
    if (QByteArray(m.Model) == "F18")
      ASSERT_NO_FATAL_FAILURE(StartF18());
    else
      ASSERT_NO_FATAL_FAILURE(StartStandalone("F22", m.Model));
    Prepare();
    ASSERT_TRUE(BindAndConnect());
    ShowTab("tsTesmar");
    C<QCheckBox>("chbZRStatus")->setChecked(true);
    Edit("edZRID")->setText("8");
    Edit("edZRCode")->setText("123456");
    TOptions expected = common;
    expected.insert(m.Own.begin(), m.Own.end());
    TOptions changed = Run([&] { Click("btZRSetStatus"); });
    EXPECT_EQ(changed, expected) << Text(changed);
    // Switched off: the option writes are not made again.
    C<QCheckBox>("chbZRStatus")->setChecked(false);
    const int writes = Emu->Terminal().CommandCount(zkemu::CMD_OPTIONS_WRQ);
    changed = Run([&] { Click("btZRSetStatus"); });
    EXPECT_EQ(changed, TOptions()) << Text(changed);
    EXPECT_EQ(Emu->Terminal().CommandCount(zkemu::CMD_OPTIONS_WRQ), writes);
    Page->SetCurrentDevice(nullptr);
    Device->Disconnect();
    Device.reset();
    Emu.reset();
  }
}

// A parameter's own menu, as the right mouse button opens it: "Записать" writes the value shown
// and shows what the terminal then holds; "Считать" shows what the terminal holds and writes
// nothing.
TEST_F(Writes, AParameterIsWrittenAndReadThroughItsOwnMenu) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
  Emu->Terminal().SetOption("Language", "83");
  ASSERT_TRUE(BindAndConnect());
  ShowTab("tsSystem");
  Click("btSysRead");
  auto *lang = Edit("edSyslang");
  ASSERT_EQ(lang->text(), "83");
  const auto choose = [&](const char *aItem) {
    bool chosen = false;
    QTimer::singleShot(0, [&] {
      ASSERT_TRUE(WaitFor([] { return qobject_cast<QMenu *>(QApplication::activePopupWidget()) != nullptr; }));
      auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
      EXPECT_EQ(menu->objectName(), "pmSys");
      QAction *item = menu->findChild<QAction *>(QString::fromLatin1(aItem));
      ASSERT_TRUE(item);
      gxgui::ClickMenuItem(menu, item);
      chosen = true;
    });
    emit lang->customContextMenuRequested(QPoint(2, 2));
    EXPECT_TRUE(chosen) << aItem;
  };
  lang->setText("73");
  TOptions changed = Run([&] { choose("pmWriteParam"); });
  EXPECT_EQ(changed, (TOptions{{"Language", "73"}})) << Text(changed);
  EXPECT_EQ(lang->text(), "73");
  Emu->Terminal().SetOption("Language", "84");
  lang->setText("71");
  changed = Run([&] { choose("pmReadParam"); });
  EXPECT_TRUE(changed.empty()) << Text(changed);
  EXPECT_EQ(lang->text(), "84");
  // A write the terminal refuses is told, and the field shows what the terminal still holds.
  lang->setText("72");
  Emu->SetFault(zkemu::CMD_OPTIONS_WRQ, {zkemu::TFault::Refuse, 0, true});
  Expect(true);
  changed = Run([&] { choose("pmWriteParam"); });
  Emu->ClearFaults();
  EXPECT_TRUE(changed.empty()) << Text(changed);
  EXPECT_EQ(FAsked.last().Caption, QString::fromUtf8("Запись параметра"));
  EXPECT_EQ(LastText(), QString::fromUtf8("Не удалось записать значение \"72\" в параметр \"Language\"!"));
  EXPECT_EQ(lang->text(), "84");
}
