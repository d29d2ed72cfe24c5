// Keys as the terminals hold them, through the real device server and the emulated push terminals
// of both kinds (and the standalone terminal where the key editor meets the group's type): every
// terminal is seeded before it first meets the server with what installers find on them (fingers
// 0 to 9 with duress fingers, faces, disabled users, a user without windows, types the editor does
// not offer). What the window says is checked against what the terminals hold afterwards.
#include "devicepage_fixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTreeWidget>

#include <algorithm>
#include <map>
#include <set>

#include "uKeyEditor.h"
#include "bwTypes.h"
#include "uKeysLeftOut.h"
#include "uUserAccess.h"
#include "uUserPerson.h"

using namespace pagetest;

namespace {

// The user numbers of the seed and what each stands for.
enum : int {
  cFingers = 1,    // fingers 0 to 9, 2 and 5 of them duress fingers; type "ПАЛЕЦ"
  cFace = 2,       // a face; type "ЛИЦО"
  cDisabled3 = 3,  // disabled, a card
  cAny4 = 4,       // finger 0 and a face; type "ЛЮБОЙ"
  cDisabled6 = 6,  // disabled, a password
  cGroup8 = 8,     // a card; the group's type ("ГРУППА")
  cAny9 = 9,       // a card and a password; type "ЛЮБОЙ"
  cNoWindows = 77  // no windows of its own; a card
};
const int cSeedUsers[] = {cFingers, cFace, cDisabled3, cAny4, cDisabled6, cGroup8, cAny9, cNoWindows};

std::string Tmp(int aPin, int aType, int aNo) {
  // A template text of its own per user, type and finger, as long as real ones start.
  std::string t = "TUlTU1NB" + std::to_string(aPin) + "x" + std::to_string(aType) + "x" + std::to_string(aNo);
  while (t.size() < 160) t += "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo";
  return t.substr(0, 160);
}

class TerminalKeys : public DevicePage {
protected:
  void TearDown() override {
    if (FOther) FOther->Disconnect();
    FOther.reset();
    DevicePage::TearDown();
  }

  static void TuneKind(pushemu::TTerminalKind aKind, pushemu::TPushTerminalSettings &s) {
    pushemu::TPushTerminalSettings k = pushemu::TPushTerminalSettings::For(aKind, s.SerialNumber);
    k.Port = s.Port;
    k.DeviceID = s.DeviceID;
    k.DeviceName = s.DeviceName;
    // An SF10T: fingers and visible-light faces.
    k.Options = {{"BiometricType", "0100000001"}, {"FaceFunOn", "1"}};
    s = k;
  }

  // What the terminal holds before it meets the server.
  static void Seed(pushemu::TPushTerminalEmulator &t, bool aAcc) {
    auto user = [&](int aPin, const std::string &aName, const std::string &aVerify) {
      pushemu::TPushUser u;
      u.Pin = std::to_string(aPin);
      u.Name = aName;
      u.Verify = aVerify;
      // Zone 1 for all but the user without windows.
      if (!aAcc && aPin != cNoWindows) u.TimeZones = "0001000100000000";
      return u;
    };
    pushemu::TPushUser u = user(cFingers, "Finger1", "1");
    t.AddUser(u);
    t.AddUser(user(cFace, "Face2", "15"));
    u = user(cDisabled3, "Dis3", "4");
    u.Card = "3000003";
    (aAcc ? u.Disable : u.Privilege) = "1";
    t.AddUser(u);
    t.AddUser(user(cAny4, "Any4", "0"));
    u = user(cDisabled6, "Dis6", "3");
    u.Password = "6666";
    (aAcc ? u.Disable : u.Privilege) = "1";
    t.AddUser(u);
    u = user(cGroup8, "Group8", "-1");
    u.Card = "8000008";
    t.AddUser(u);
    u = user(cAny9, "Any9", "0");
    u.Card = "9000009";
    u.Password = "9999";
    t.AddUser(u);
    u = user(cNoWindows, "NoWin77", "4");
    u.Card = "7700077";
    t.AddUser(u);
    for (int f = 0; f <= 9; ++f) {
      pushemu::TPushTemplate tpl;
      tpl.Pin = std::to_string(cFingers);
      tpl.No = f;
      tpl.Duress = f == 2 || f == 5;
      tpl.Tmp = Tmp(cFingers, 1, f);
      t.AddTemplate(tpl);
    }
    pushemu::TPushTemplate finger;
    finger.Pin = std::to_string(cAny4);
    finger.Tmp = Tmp(cAny4, 1, 0);
    t.AddTemplate(finger);
    for (int pin : {cFace, cAny4}) {
      pushemu::TPushTemplate face;
      face.Pin = std::to_string(pin);
      face.Type = pushemu::btVisibleFace;
      face.MajorVer = "5";
      face.Tmp = Tmp(pin, 9, 0);
      t.AddTemplate(face);
    }
    // Window 1: always.
    if (aAcc) {
      pushemu::TFieldList zone{{"TimezoneId", "1"}};
      for (const char *day : {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"})
        zone.push_back({std::string(day) + "Time1", "2359"});
      t.SetTableRow("timezone", zone);
      for (int pin : cSeedUsers)
        if (pin != cNoWindows)
          t.SetTableRow("userauthorize",
                        {{"Pin", std::to_string(pin)}, {"AuthorizeTimezoneId", "1"}, {"AuthorizeDoorId", "1"}});
    } else {
      pushemu::TFieldList zone{{"UID", "1"}};
      for (const char *day : {"Sun", "Mon", "Tues", "Wed", "Thurs", "Fri", "Sat"}) {
        zone.push_back({std::string(day) + "Start", "0"});
        zone.push_back({std::string(day) + "End", "2359"});
      }
      t.SetTableRow("AccTimeZone", zone);
    }
  }

  // The terminal's start-up with the server is over: every query of it was answered.
  static bool StartedUp(const pushemu::TPushTerminalEmulator &t) {
    for (const char *id : {"auth_end", "auth_fin"})
      if (const auto c = t.FindCommand(id); c && c->Answered) return true;
    return false;
  }

  // A terminal of aKind (an SF10T) holding the seed (aSeed false: nothing), connected and its keys
  // read into the list. aTune: the terminal as a test wants it besides.
  void StartKind(pushemu::TTerminalKind aKind, const std::string &aSN, int aID, bool aSeed = true,
                 const TPushSeed &aTune = {}) {
    const bool acc = aKind == pushemu::TTerminalKind::Acc;
    ASSERT_NO_FATAL_FAILURE(StartPush(
        aSN, aID, "VeskGX SF10T", [aKind](pushemu::TPushTerminalSettings &s) { TuneKind(aKind, s); },
        [aSeed, acc, aTune](pushemu::TPushTerminalEmulator &t) {
          if (aSeed) Seed(t, acc);
          if (aTune) aTune(t);
        }));
    ASSERT_TRUE(WaitFor([&] { return StartedUp(Terminal()); }, 60000));
    ASSERT_NO_FATAL_FAILURE(ConnectAndRead(Device));
  }

  // A second terminal of aKind on the same server, empty, connected on the page instead.
  void StartOther(pushemu::TTerminalKind aKind, const std::string &aSN, int aID) {
    ASSERT_NO_FATAL_FAILURE(AddPush(aSN, aID, "VeskGX SF10T", [aKind](pushemu::TPushTerminalSettings &s) { TuneKind(aKind, s); },
                                    {}, FOther));
    ASSERT_TRUE(WaitFor([&] { return StartedUp(*FTerminals.back()); }, 60000));
    ASSERT_NO_FATAL_FAILURE(ConnectAndRead(FOther));
  }

  void ConnectAndRead(const std::shared_ptr<TZKDevice> &aDevice) {
    Page->SetCurrentDevice(aDevice);
    ASSERT_TRUE(Page->ConnectAndInitDevice(false)) << aDevice->LastError().Msg.toStdString();
    aDevice->SetDataSetIsSynchronized(true);
    ShowTab("tsUsersMain");
    ReadKeys();
  }

  void ReadKeys() {
    Expect(true); // whatever the read says, if anything
    Click("btReadKeyFull");
    FAnswers.clear();
    FAsked.clear();
  }

  pushemu::TPushTerminalEmulator &Terminal(size_t i = 0) { return *FTerminals.at(i); }
  QString Active(int aID) {
    QTreeWidgetItem *r = Row(aID);
    return r ? r->text(2) : QStringLiteral("<no row>");
  }

  static bool Disabled(const pushemu::TPushUser &u) {
    return u.Disable == "1" || (std::atoi(u.Privilege.c_str()) & 1) == 1;
  }
  // Every field of a user the terminal keeps, but whether it is active.
  static std::string Fields(const pushemu::TPushUser &u) {
    return u.Pin + " " + u.Name + " pw=" + u.Password + " card=" + u.Card + " tz=" + u.TimeZones + " verify=" + u.Verify +
           " start=" + u.StartTime + " end=" + u.EndTime + " pri=" + std::to_string(std::atoi(u.Privilege.c_str()) & ~1);
  }

  // The access-configuration file of the page's terminal, through the page's button.
  void Export(const QString &aFile, const char *aShot = nullptr) {
    Expect(true, aFile);
    Expect(true); // the outcome
    Click("AdvGlowButton1");
    if (aShot) Screenshot(Page.get(), QString::fromLatin1(aShot));
  }
  void Import(const QString &aFile) {
    Expect(true, aFile);
    Expect(true); // the outcome
    Click("AdvGlowButton2");
  }

  // The keys of an access-configuration file, read as the program reads them.
  std::map<int, std::unique_ptr<TBIOKey>> FileKeys(const QString &aFile) {
    std::map<int, std::unique_ptr<TBIOKey>> r;
    QFile in(aFile);
    if (!in.open(QIODevice::ReadOnly)) return r;
    const QStringList pieces = CodePage::DecodeUtf8OrAnsi(in.readAll()).split(QChar(1));
    EXPECT_EQ(pieces.size(), 2);
    if (pieces.size() < 2) return r;
    std::vector<std::unique_ptr<TBIOKey>> keys;
    EXPECT_TRUE(Device->KeysCash()->ParseKeysText(pieces[1], nullptr, true, keys));
    for (auto &k : keys) r[k->ID()] = std::move(k);
    return r;
  }

  // Key aID opened in the editor ("Править"), which shows aType; "Активный" cleared and saved, with
  // no box at all. aShot: the editor as it opened.
  void SaveInactive(int aID, const char *aType, const QString &aShot) {
    List()->setCurrentItem(Row(aID));
    bool seen = false;
    ExpectWindow<TfmUser>(
        [&](TfmUser *e) {
          EXPECT_EQ(Find<QComboBox>(e->Access(), QStringLiteral("cmbIdentType"))->currentText(), QString::fromUtf8(aType));
          Screenshot(e, aShot);
          Find<QCheckBox>(e, QStringLiteral("chbUserActiv"))->click();
          e->PressSave();
          if (e->isVisible()) e->reject();
        },
        &seen);
    Click("btChangeKey");
    ASSERT_TRUE(seen);
    EXPECT_TRUE(FAsked.isEmpty()) << FAsked.last().Text.toStdString();
    FAsked.clear();
  }

  std::shared_ptr<TZKDevice> FOther;
};

class TerminalKeysOfKind : public TerminalKeys, public ::testing::WithParamInterface<pushemu::TTerminalKind> {
protected:
  bool Acc() const { return GetParam() == pushemu::TTerminalKind::Acc; }
};

} // namespace

// The access-control kind keeps a disabled user as "Disable=1": the key read shows such keys
// inactive, after a mass edit too, the export writes them inactive, and an import into another
// terminal of that kind leaves them disabled there. The mass edit names nothing it did not set.
TEST_F(TerminalKeys, DisabledAccessControlKeysStayDisabledThroughReadExportAndImport) {
  ASSERT_NO_FATAL_FAILURE(StartKind(pushemu::TTerminalKind::Acc, "GXH79ACC0001", 61));
  ASSERT_EQ(List()->topLevelItemCount(), int(std::size(cSeedUsers)));
  EXPECT_EQ(Active(cDisabled3), QString::fromUtf8("Нет"));
  EXPECT_EQ(Active(cDisabled6), QString::fromUtf8("Нет"));
  EXPECT_EQ(Active(cFingers), QString::fromUtf8("Да"));
  EXPECT_EQ(Active(cAny9), QString::fromUtf8("Да"));

  // Keys 1 and 9 made inactive by a mass edit.
  std::vector<std::string> before;
  for (const pushemu::TPushUser &u : Terminal().Users()) before.push_back(Fields(u));
  List()->setCurrentItem(Row(cFingers));
  Row(cAny9)->setSelected(true);
  Expect(true); // "Выделено несколько ключей..."
  Click("btChangeKey");
  C<QCheckBox>("chbUserActiv")->click();
  Expect(true); // "Применить сделанные изменения ...?"
  Expect(true); // the outcome
  Click("btnSaveMultiEdit");
  // Only the active flag was set, and the terminal took it: nothing is named as left out.
  EXPECT_EQ(LastText(), QString::fromUtf8("Ключи успешно изменены!"));
  ASSERT_TRUE(WaitFor([&] {
    const auto a = Terminal().FindUser("1"), b = Terminal().FindUser("9");
    return a && b && a->Disable == "1" && b->Disable == "1";
  }));
  std::vector<std::string> after;
  for (const pushemu::TPushUser &u : Terminal().Users()) after.push_back(Fields(u));
  EXPECT_EQ(after, before);
  for (int id : {cFingers, cDisabled3, cDisabled6, cAny9}) EXPECT_EQ(Active(id), QString::fromUtf8("Нет")) << id;
  ReadKeys();
  for (int id : {cFingers, cDisabled3, cDisabled6, cAny9}) EXPECT_EQ(Active(id), QString::fromUtf8("Нет")) << id;
  for (int id : {cFace, cAny4, cGroup8, cNoWindows}) EXPECT_EQ(Active(id), QString::fromUtf8("Да")) << id;
  Screenshot(Page.get(), QStringLiteral("push_acc_disabled_keys.png"));

  const QString file = Path(QStringLiteral("acc_disabled.conf"));
  Export(file);
  EXPECT_EQ(LastText(), QString::fromUtf8("Экспорт успешно завершен."));
  const std::map<int, std::unique_ptr<TBIOKey>> keys = FileKeys(file);
  ASSERT_EQ(keys.size(), std::size(cSeedUsers));
  for (const auto &[id, k] : keys) {
    const bool off = id == cFingers || id == cDisabled3 || id == cDisabled6 || id == cAny9;
    EXPECT_EQ(k->Enabled(), off ? 0 : 1) << id;
  }

  ASSERT_NO_FATAL_FAILURE(StartOther(pushemu::TTerminalKind::Acc, "GXH79ACC0002", 62));
  Import(file);
  EXPECT_TRUE(LastText().startsWith(QString::fromUtf8("Импорт успешно завершен."))) << LastText().toStdString();
  pushemu::TPushTerminalEmulator &target = Terminal(1);
  ASSERT_EQ(target.Users().size(), std::size(cSeedUsers));
  for (const pushemu::TPushUser &u : target.Users()) {
    const int id = std::atoi(u.Pin.c_str());
    const bool off = id == cFingers || id == cDisabled3 || id == cDisabled6 || id == cAny9;
    EXPECT_EQ(Disabled(u), off) << u.Pin;
  }
}

// A user the access-control terminal lets in nowhere (no authorisation) stays so on the terminal a
// file of it is imported into: it is given no window that opens. The time zones the users name
// are written before the users and their authorisations. The import names nothing as left out
// that the file did not set (no Wiegand code, the terminal's own type).
TEST_F(TerminalKeys, AnAccessControlImportKeepsAUserWithoutWindowsWithoutAccess) {
  ASSERT_NO_FATAL_FAILURE(StartKind(pushemu::TTerminalKind::Acc, "GXH79ACC0003", 63));
  const QString file = Path(QStringLiteral("acc_windows.conf"));
  Export(file);
  EXPECT_EQ(LastText(), QString::fromUtf8("Экспорт успешно завершен."));

  ASSERT_NO_FATAL_FAILURE(StartOther(pushemu::TTerminalKind::Acc, "GXH79ACC0004", 64));
  pushemu::TPushTerminalEmulator &target = Terminal(1);
  const size_t from = target.Commands().size();
  Import(file);
  // Left out may be named only what the file set and the terminal does not take: no Wiegand code
  // (none was set), no type of the keys of the terminal's own types.
  const QString said = LastText();
  EXPECT_TRUE(said.startsWith(QString::fromUtf8("Импорт успешно завершен."))) << said.toStdString();
  EXPECT_FALSE(said.contains(QStringLiteral("Wiegand"))) << said.toStdString();
  for (int id : {cAny4, cGroup8, cAny9})
    EXPECT_FALSE(said.contains(QString::fromUtf8("Ключ ID %1:").arg(id))) << said.toStdString();
  ASSERT_TRUE(target.FindUser(std::to_string(cNoWindows)).has_value());

  // The zones that open, by number.
  std::set<std::string> opening;
  for (const pushemu::TFieldList &zone : target.TableRows("timezone")) {
    std::string id;
    bool opens = false;
    for (const auto &[name, value] : zone) {
      if (name == "TimezoneId") id = value;
      else if (name.find("Time") != std::string::npos && value != "0") opens = true;
    }
    if (opens) opening.insert(id);
  }
  bool others = false;
  for (const pushemu::TFieldList &row : target.TableRows("userauthorize")) {
    std::string pin, zone;
    for (const auto &[name, value] : row) {
      if (name == "Pin") pin = value;
      if (name == "AuthorizeTimezoneId") zone = value;
    }
    if (pin == std::to_string(cNoWindows))
      EXPECT_FALSE(opening.count(zone)) << "user 77 let in by zone " << zone;
    else
      others = others || zone == "1";
  }
  EXPECT_TRUE(others) << "the users with window 1 lost it";

  // The import's commands: every zone before the first user or authorisation.
  const std::vector<pushemu::TCommandRecord> commands = target.Commands();
  size_t firstZone = commands.size(), firstUser = commands.size();
  for (size_t i = from; i < commands.size(); ++i) {
    const std::string &t = commands[i].Text;
    if (t.rfind("DATA UPDATE timezone", 0) == 0) firstZone = std::min(firstZone, i);
    if (t.rfind("DATA UPDATE user", 0) == 0) firstUser = std::min(firstUser, i);
  }
  ASSERT_LT(firstZone, commands.size());
  ASSERT_LT(firstUser, commands.size());
  EXPECT_LT(firstZone, firstUser);
}

// The attendance kind, enrolled before it met the server: the export holds every template the
// terminal holds, each finger under its number (duress ones marked) and the faces.
TEST_F(TerminalKeys, AnAttendanceExportHoldsEveryTemplateTheTerminalHolds) {
  ASSERT_NO_FATAL_FAILURE(StartKind(pushemu::TTerminalKind::Att, "GXH79ATT0001", 71));
  const QString file = Path(QStringLiteral("att_templates.conf"));
  Export(file);
  EXPECT_EQ(LastText(), QString::fromUtf8("Экспорт успешно завершен."));
  const std::map<int, std::unique_ptr<TBIOKey>> keys = FileKeys(file);
  ASSERT_EQ(keys.size(), std::size(cSeedUsers));
  int templates = 0;
  for (const pushemu::TPushTemplate &t : Terminal().Templates()) {
    ++templates;
    const auto k = keys.find(std::atoi(t.Pin.c_str()));
    ASSERT_NE(k, keys.end()) << t.Pin;
    if (t.Type == pushemu::btFinger) {
      const TFingerTemplates fingers = k->second->FingerTemplates();
      const auto f = fingers.find(t.No + (t.Duress ? 16 : 0));
      ASSERT_NE(f, fingers.end()) << "user " << t.Pin << " finger " << t.No;
      EXPECT_EQ(f->second.toStdString(), t.Tmp);
    } else {
      EXPECT_EQ(k->second->Face().toStdString(), t.Tmp) << t.Pin;
    }
  }
  EXPECT_EQ(templates, 13);
}

// The same terminal whose templates the server could not read (the terminal refused the template
// queries): the export names the keys that lack the templates their type needs and does not say it
// succeeded.
TEST_F(TerminalKeys, AnAttendanceExportNamesTheKeysWhoseTemplatesItCouldNotRead) {
  ASSERT_NO_FATAL_FAILURE(StartKind(pushemu::TTerminalKind::Att, "GXH79ATT0002", 72, true, [](pushemu::TPushTerminalEmulator &t) {
    t.SetCommandPolicy("DATA QUERY FINGERTMP", pushemu::TCommandPolicy::Fail(-1));
    t.SetCommandPolicy("DATA QUERY BIODATA", pushemu::TCommandPolicy::Fail(-1));
  }));
  const QString file = Path(QStringLiteral("att_no_templates.conf"));
  Export(file);
  const QString said = LastText();
  EXPECT_FALSE(said.contains(QString::fromUtf8("успешно"))) << said.toStdString();
  // Keys 1 (a finger's type) and 2 (a face's); not 4 or 9, whose type takes any of its factors.
  EXPECT_TRUE(said.contains(QString::fromUtf8("ID: 1, 2."))) << said.toStdString();
  ASSERT_FALSE(FAsked.isEmpty());
  std::unique_ptr<QMessageBox> box = TqvkDialogs::NewMessageBox(Page.get(), FAsked.last());
  box->show();
  Screenshot(box.get(), QStringLiteral("push_att_export_templates_missing.png"));
}

// A key of a type the terminal gave and the editor does not offer ("ЛЮБОЙ") is shown with it and
// saved with it: clearing "Активный" changes that flag alone on the terminal.
TEST_P(TerminalKeysOfKind, TheKeyEditorKeepsTheTypeTheTerminalGave) {
  ASSERT_NO_FATAL_FAILURE(StartKind(GetParam(), Acc() ? "GXH79ACC0005" : "GXH79ATT0005", Acc() ? 65 : 75));
  const struct {
    int ID;
    const char *Type, *Shot;
  } keys[] = {{cAny9, "ЛЮБОЙ", "keyeditor_push_type_any"}, {cGroup8, "ГРУППА", "keyeditor_push_type_group"}};
  for (const auto &k : keys) {
    SCOPED_TRACE(k.Type);
    std::vector<std::string> before;
    for (const pushemu::TPushUser &u : Terminal().Users()) before.push_back(Fields(u));
    ASSERT_NO_FATAL_FAILURE(
        SaveInactive(k.ID, k.Type, QString::fromLatin1(k.Shot) + (Acc() ? QStringLiteral("_acc.png") : QStringLiteral("_att.png"))));
    const std::string pin = std::to_string(k.ID);
    ASSERT_TRUE(WaitFor([&] { return Terminal().FindUser(pin) && Disabled(*Terminal().FindUser(pin)); }));
    std::vector<std::string> after;
    for (const pushemu::TPushUser &u : Terminal().Users()) after.push_back(Fields(u));
    EXPECT_EQ(after, before);
    EXPECT_EQ(Active(k.ID), QString::fromUtf8("Нет"));
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, TerminalKeysOfKind, ::testing::Values(pushemu::TTerminalKind::Att, pushemu::TTerminalKind::Acc),
                         [](const ::testing::TestParamInfo<pushemu::TTerminalKind> &i) {
                           return i.param == pushemu::TTerminalKind::Acc ? "AccessControl" : "Attendance";
                         });

// The same on the standalone route for a user of the group's type ("ГРУППА").
TEST_F(TerminalKeys, TheKeyEditorKeepsTheGroupsTypeOnTheStandaloneRoute) {
  ASSERT_NO_FATAL_FAILURE(StartStandalone("F22"));
  zkemu::TUser u;
  u.Uid = 5;
  u.UserId = "5";
  u.Name = "Group5";
  u.Card = 5000005;
  Emu->Terminal().AddUser(u);
  Emu->Terminal().SetVerifyMode(5, 0);
  ASSERT_NO_FATAL_FAILURE(ConnectAndRead(Device));
  ASSERT_TRUE(Row(5));
  const zkemu::TUserTz tz = Emu->Terminal().UserTz(5);
  ASSERT_NO_FATAL_FAILURE(SaveInactive(5, "ГРУППА", QStringLiteral("keyeditor_standalone_type_group.png")));
  const std::optional<zkemu::TUser> now = Emu->Terminal().FindUser("5");
  ASSERT_TRUE(now);
  EXPECT_EQ(now->Privilege & 1, 1);
  EXPECT_EQ(now->Privilege & ~1, u.Privilege & ~1);
  EXPECT_EQ(now->Name, u.Name);
  EXPECT_EQ(now->Card, u.Card);
  EXPECT_EQ(now->Password, u.Password);
  EXPECT_EQ(Emu->Terminal().VerifyMode(5), 0);
  EXPECT_EQ(Emu->Terminal().UserTz(5).Flag, tz.Flag);
}

// An attendance key save writes the key's type once, not once more with its windows.
TEST_F(TerminalKeys, AnAttendanceKeySaveWritesTheTypeOnce) {
  ASSERT_NO_FATAL_FAILURE(StartKind(pushemu::TTerminalKind::Att, "GXH79ATT0003", 73, false));
  std::unique_ptr<TBIOKey> key = Device->CreateNewKey();
  key->SetID(cAny9);
  key->SetName("Card9");
  key->SetAC(132);
  key->SetCodeCard("9000009");
  key->SetEnabled(1);
  key->SetShedule(0, AlwaysWeekMask());
  EXPECT_TRUE(SaveNewKey(key.get())) << LastText().toStdString();
  ASSERT_TRUE(WaitFor([&] { return Terminal().FindUser("9").has_value(); }));
  int styles = 0;
  for (const pushemu::TCommandRecord &c : Terminal().Commands())
    if (c.Text.rfind("DATA UPDATE USERINFO PIN=9\t", 0) == 0 && c.Text.find("Verify=4") != std::string::npos) ++styles;
  EXPECT_EQ(styles, 1);
  EXPECT_EQ(Terminal().FindUser("9")->Verify, "4");
}

// A long list of keys written without some of their values scrolls inside a box that fits the
// screen; the box's OK stays on it.
TEST_F(TerminalKeys, ALongOutcomeScrollsInsideABoxThatFitsTheScreen) {
  QMap<int, QStringList> leftOut;
  for (int id = 1; id <= 40; ++id)
    leftOut[id] = {QString::fromUtf8("Срок действия ключа (01.01.2026 - 31.12.2027) не записан в прибор: прибор при этом "
                                     "подключении не принимает сроки действия, в приборе ключ действует без ограничения "
                                     "срока"),
                   QString::fromUtf8("Тип идентификации ключа не записан в прибор: прибор контроля доступа не принимает тип "
                                     "идентификации пользователя, действует тип идентификации прибора")};
  TqvkDialogRequest r;
  r.Caption = QString::fromUtf8("Утилита настройки GXProg");
  r.Text = QString::fromUtf8("Импорт успешно завершен.") + KeysLeftOutText(leftOut);
  r.Type = TqvkDialogRequest::mtWarning;
  std::unique_ptr<QMessageBox> box = TqvkDialogs::NewMessageBox(Page.get(), r);
  box->show();
  ASSERT_TRUE(WaitFor([&] { return box->isVisible(); }));
  guitest::Settle(50);
  const QRect screen = box->screen()->availableGeometry();
  EXPECT_LE(box->frameGeometry().height(), screen.height());
  EXPECT_LE(box->frameGeometry().width(), screen.width());
  QAbstractButton *ok = box->button(QMessageBox::Ok);
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->isVisible());
  const QRect okAt(ok->mapToGlobal(QPoint(0, 0)), ok->size());
  EXPECT_TRUE(screen.contains(okAt)) << okAt.y() << " of " << screen.height();
  // The whole text is there, in a list that scrolls.
  auto *scroll = box->findChild<QScrollArea *>();
  ASSERT_TRUE(scroll);
  EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
  auto *label = scroll->findChild<QLabel *>();
  ASSERT_TRUE(label);
  EXPECT_EQ(label->text(), r.Text);
  Screenshot(box.get(), QStringLiteral("outcome_box_long_list.png"));
  // A short outcome stays a plain box.
  r.Text = QString::fromUtf8("Импорт успешно завершен.");
  std::unique_ptr<QMessageBox> plain = TqvkDialogs::NewMessageBox(Page.get(), r);
  EXPECT_FALSE(plain->findChild<QScrollArea *>());
}
