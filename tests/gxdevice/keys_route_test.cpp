// Keys on the standalone route for every model that takes it, against the emulated terminal over
// 127.0.0.1: what the route has no place for (validity dates, the Wiegand code) is left out of a
// key and said per key; an import replaces the terminal's users only once its keys are there.
#include "ZKTecoDeviceUnt_Keys.h"
#include "ZKTecoDeviceUnt_Models.h"
#include "BIOClassesUnt_DataSet.h"
#include "formatsettings.h"
#include "zkem_fixture.h"
#include "qvkClock.h"

#include <QTemporaryDir>

#include <map>
#include <set>

using namespace zkemu;

namespace {

struct TModel {
  const char *MachineType; // nullptr: the terminal has no such option
  const char *Product;
  bool Tesmar;
  const char *Build;       // the firmware build the terminal reports
  const char *Class;
};

const std::vector<TModel> &StandaloneModels() {
  static const std::vector<TModel> models = {
      {nullptr, "X", true, "Ver 6.60", "TZKDeviceF18"},
      {"MA300", "F22", false, "Ver 6.60", "TZKDeviceMA300"},
      {"1", "SB101TC", false, "Ver 6.60", "TZKDeviceSB101TC"},
      {"1", "PA10", false, "Ver 6.60", "TZKDevicePA10"},
      {"1", "F22", false, "Ver 8.0.4.2-20180101", "TZKDeviceF22"},
      {"1", "F22", false, "Ver 8.0.4.3-20190101", "TZKDeviceF22"},
  };
  return models;
}

struct TReport {
  int Action;
  bool Success;
  QStringList Params;
};

} // namespace

class KeysRoute : public ::testing::Test {
protected:
  void SetUp() override {
    EnsureCoreApp();
  }
  void TearDown() override {
    if (Device) Device->Disconnect();
    Device.reset();
    Emu.reset();
  }

  // A fresh terminal that tells it is aModel, and the connected device the driver makes of it.
  void Start(const TModel &aModel, const std::function<void(TEmulatorSettings &)> &aPrepare = {}) {
    if (Device) Device->Disconnect();
    Device.reset();
    TEmulatorSettings settings = QuickEmulatorSettings();
    if (aPrepare) aPrepare(settings);
    Emu = std::make_unique<TZKEmulator>(settings);
    std::string error;
    ASSERT_TRUE(Emu->Start(&error)) << error;
    Emu->Terminal().SetOption("DeviceID", "3");
    Emu->Terminal().SetOption("~DeviceName", aModel.Product);
    Emu->Terminal().SetOption("BuildVersion", aModel.Build);
    if (aModel.MachineType) Emu->Terminal().SetOption("MachineType", aModel.MachineType);
    if (aModel.Tesmar) {
      Emu->Terminal().SetOption("Usetesmarcontrol", "1");
      Emu->Terminal().SetOption("TesmarControId", "8");
    }
    TZKDevice probe(0, Emu->Port(), QStringLiteral("127.0.0.1"), tpStandalone);
    probe.SetClock(FClock);
    std::unique_ptr<TBIODevice> made = probe.CreateCorrectBIOClass();
    ASSERT_TRUE(made);
    Device.reset(qobject_cast<TZKDevice *>(made.release()));
    ASSERT_TRUE(Device);
    Device->SetClock(FClock);
    ASSERT_STREQ(Device->metaObject()->className(), aModel.Class);
    Device->KeysCash()->SetFilePath(FDir.path() + QStringLiteral("/%1.km").arg(++FFiles));
    ASSERT_TRUE(Device->Connect(false, true)) << aModel.Product << Device->LastError().Msg.toStdString();
    Device->SheduleCash()->InitShedules();
    Device->OnProgress = [this](int, int, int aAction, bool aSuccess, const QStringList &aParams) {
      FReports.push_back({aAction, aSuccess, aParams});
    };
  }

  // A new key as the key editor makes it: validity from today for two years, a card.
  std::unique_ptr<TZKKey2> NewKey(int aID) {
    std::unique_ptr<TBIOKey> made = Device->CreateNewKey();
    std::unique_ptr<TZKKey2> k(qobject_cast<TZKKey2 *>(made.release()));
    k->SetID(aID);
    k->SetName(QStringLiteral("K%1").arg(aID));
    k->SetEnabledBool(true);
    k->SetAC(132); // card
    k->SetCodeCard(QString::number(1000 + aID));
    k->SetShedule(0, AlwaysWeekMask());
    return k;
  }

  void AddUser(uint16_t aUid, int aID, uint8_t aPrivilege = 0) {
    TUser u;
    u.Uid = aUid;
    u.UserId = std::to_string(aID);
    u.Name = "Old" + std::to_string(aID);
    u.Privilege = aPrivilege;
    Emu->Terminal().AddUser(u);
  }

  std::set<std::string> TerminalUserIDs() {
    std::set<std::string> r;
    for (const TUser &u : Emu->Terminal().Users()) r.insert(u.UserId);
    return r;
  }

  // The access configuration of keys aFrom..aTo as another terminal's export holds it: cards,
  // passwords and the window table of a fresh terminal.
  QString FileOfKeys(int aFrom, int aTo) {
    TZKDeviceF22 source;
    source.SetClock(FClock);
    source.KeysCash()->SetFilePath(FDir.path() + QStringLiteral("/%1.km").arg(++FFiles));
    source.SheduleCash()->InitShedules();
    for (int id = aFrom; id <= aTo; ++id) {
      std::unique_ptr<TZKKey2> k = NewKey(id);
      k->SetAC(133); // card and password
      k->SetPassw(QString::number(9000 + id));
      k->SetStart(0);
      k->SetFinish(0);
      source.KeysCash()->SetValue(id, k.get());
    }
    return source.ConfigToText();
  }

  // The key line of key aID in an access-configuration text, split at "@".
  static QStringList KeyLine(const QString &aText, int aID) {
    for (const QString &line : aText.section(QChar(1), 1).split(QStringLiteral("\r\n")))
      if (line.startsWith(QString::number(aID) + QLatin1Char('@'))) return line.split(QLatin1Char('@'));
    return {};
  }

  int Reports(int aAction, int aKey) const {
    int n = 0;
    for (const TReport &r : FReports)
      if (r.Action == aAction && r.Params.value(0) == QString::number(aKey)) ++n;
    return n;
  }

  // The devices' clock: their fixed pauses take no time, their dates are fixed.
  TqvkManualClock FClock{EncodeDateTime(2026, 3, 16, 10, 0, 0, 0)};
  QTemporaryDir FDir;
  int FFiles = 0;
  std::unique_ptr<TZKEmulator> Emu;
  std::unique_ptr<TZKDevice> Device;
  std::vector<TReport> FReports;
};

TEST_F(KeysRoute, ANewKeyIsWrittenWithoutItsDatesAndSaysSo) {
  for (const TModel &m : StandaloneModels()) {
    SCOPED_TRACE(std::string(m.Class) + " " + m.Build);
    Start(m);
    FReports.clear();
    std::unique_ptr<TZKKey2> k = NewKey(21);
    ASSERT_NE(k->Start(), 0);
    // A Wiegand code of its own, which the route does not carry either.
    k->SetWiegandCode(2121);
    ASSERT_TRUE(Device->WriteKey(k.get()));
    const std::optional<TUser> user = Emu->Terminal().FindUser("21");
    ASSERT_TRUE(user);
    // Everything the route carries: name, card, identification type, window.
    EXPECT_EQ(user->Name, "K21");
    EXPECT_EQ(user->Card, 1021u);
    EXPECT_EQ(Emu->Terminal().VerifyMode(user->Uid), 132);
    EXPECT_EQ(Emu->Terminal().UserTz(user->Uid).Zones[0], 1);
    // The dates the route could not carry: said for the key, where it happened.
    const QStringList left = Device->KeyLeftOut(21);
    ASSERT_FALSE(left.isEmpty());
    EXPECT_TRUE(left[0].contains(QStringLiteral("без ограничения срока"))) << left[0].toStdString();
    EXPECT_TRUE(left[0].contains(SysUtils::DateToStr(k->Finish()))) << left[0].toStdString();
    const bool wiegand = QString::fromLatin1(m.Build).startsWith(QLatin1String("Ver 8.0.4.3"));
    EXPECT_EQ(left.size(), wiegand ? 2 : 1);
    if (wiegand) {
      EXPECT_TRUE(left[1].contains(QStringLiteral("Wiegand")));
    }
    EXPECT_EQ(Reports(TZKDevice::cActionLeftOut, 21), left.size());
    EXPECT_EQ(Reports(21, 21), 0); // no validity write tried
    ASSERT_GE(Reports(26, 21), 1);
    EXPECT_TRUE(FReports.back().Success);
    // The cache holds the terminal's copy: no dates there.
    std::unique_ptr<TBIOKey> cached = Device->KeysCash()->GetValue(21);
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->Start(), 0);
    EXPECT_EQ(cached->CodeCard(), QStringLiteral("1021"));

    // The next new key reads the terminal's user list once at most.
    const int reads = Emu->Terminal().CommandCount(CMD_DATA_WRRQ);
    std::unique_ptr<TZKKey2> next = NewKey(22);
    ASSERT_TRUE(Device->WriteKey(next.get()));
    EXPECT_LE(Emu->Terminal().CommandCount(CMD_DATA_WRRQ) - reads, 1);
    EXPECT_TRUE(Emu->Terminal().FindUser("22"));

    // The keys read back with what the route carries.
    Device->KeysCash()->DeleteItems();
    TBIOKeyList *read = Device->ReadKeys(false);
    std::unique_ptr<TBIOKey> back = read->GetValue(22);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->CodeCard(), QStringLiteral("1022"));
  }
}

TEST_F(KeysRoute, AKeyWithoutDatesLeavesNothingOut) {
  Start(StandaloneModels()[4]); // F22 before 8.0.4.3
  std::unique_ptr<TZKKey2> k = NewKey(5);
  k->SetStart(0);
  k->SetFinish(0);
  ASSERT_TRUE(Device->WriteKey(k.get()));
  EXPECT_TRUE(Device->KeyLeftOut(5).isEmpty());
  EXPECT_EQ(Reports(TZKDevice::cActionLeftOut, 5), 0);
}

TEST_F(KeysRoute, BulkWritesLeaveOutWhatTheRouteCannotCarry) {
  for (const TModel &m : StandaloneModels()) {
    SCOPED_TRACE(std::string(m.Class) + " " + m.Build);
    Start(m);
    for (int id : {7, 8}) {
      std::unique_ptr<TZKKey2> k = NewKey(id);
      // One key with dates and a Wiegand code, one with neither.
      if (id == 8) {
        k->SetStart(0);
        k->SetFinish(0);
      } else {
        k->SetWiegandCode(7007);
      }
      Device->KeysCash()->SetValue(id, k.get());
      Device->KeysCash()->SetStatus(id, 1);
    }
    ASSERT_TRUE(Device->WriteAllKeys());
    EXPECT_TRUE(Emu->Terminal().FindUser("7"));
    EXPECT_TRUE(Emu->Terminal().FindUser("8"));
    const bool wiegand = QString::fromLatin1(m.Build).startsWith(QLatin1String("Ver 8.0.4.3"));
    EXPECT_EQ(Device->KeyLeftOut(7).size(), wiegand ? 2 : 1);
    EXPECT_EQ(Device->KeyLeftOut(8).size(), 0);
  }
}

TEST_F(KeysRoute, AnImportReplacesTheTerminalsUsersOnlyOnceItsKeysAreThere) {
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "the terminal refuses" : "the terminal takes them");
    Start(StandaloneModels()[4]);
    for (int i = 0; i < 20; ++i) AddUser(uint16_t(i + 1), 100 + i);
    AddUser(99, 999, 14); // an administrator
    // A user of the same number as a key of the file, with a finger the key does not use.
    AddUser(50, 20);
    TTemplate finger;
    finger.Uid = 50;
    finger.Data = std::string(400, 'f');
    Emu->Terminal().AddTemplate(finger);
    const std::set<std::string> before = TerminalUserIDs();
    for (int id = 1; id <= 20; ++id) {
      std::unique_ptr<TZKKey2> k = NewKey(id);
      Device->KeysCash()->SetValue(id, k.get());
    }
    // The file brings a window of its own.
    QString tableBefore;
    for (int i = 0; i < Device->SheduleCash()->Shedules()->Count(); ++i)
      tableBefore += Device->SheduleCash()->Shedules()->Get(i) + QStringLiteral("\r\n");
    const QString windowBefore = Device->SheduleCash()->Shedules()->Get(2);
    Device->SheduleCash()->SaveShedule(2, QString("08001700").repeated(7), QStringLiteral("Импорт"), false);
    const QString text = Device->ConfigToText();
    // The cache and the window table mirror the terminal, which holds none of it yet.
    Device->KeysCash()->DeleteItems();
    Device->SheduleCash()->LoadAllShedulesFromString(tableBefore);
    ASSERT_EQ(Device->SheduleCash()->Shedules()->Get(2), windowBefore);
    if (refused) Emu->SetFault(CMD_USER_WRQ, {TFault::Error});
    const bool imported = Device->ConfigFromText(text);
    Emu->ClearFaults();
    if (refused) {
      EXPECT_FALSE(imported);
      EXPECT_EQ(TerminalUserIDs(), before);
      EXPECT_EQ(Emu->Terminal().Templates().size(), 1u);
      // The cache and the window table still mirror the terminal.
      EXPECT_EQ(Device->KeysCash()->Count(), 0);
      EXPECT_EQ(Device->SheduleCash()->Shedules()->Get(2), windowBefore);
      continue;
    }
    EXPECT_EQ(Device->KeysCash()->Count(), 20);
    EXPECT_TRUE(Device->SheduleCash()->Shedules()->Get(2).endsWith(QStringLiteral("=Импорт")));
    ASSERT_TRUE(imported);
    std::set<std::string> expected{"999"};
    for (int id = 1; id <= 20; ++id) expected.insert(std::to_string(id));
    EXPECT_EQ(TerminalUserIDs(), expected);
    EXPECT_TRUE(Emu->Terminal().Templates().empty());
    EXPECT_EQ(Emu->Terminal().FindUser("20")->Card, 1020u);
    for (int id = 1; id <= 20; ++id) EXPECT_EQ(Device->KeyLeftOut(id).size(), 1) << id;
  }
}

TEST_F(KeysRoute, ASynchronisationThatClearsWritesFirst) {
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "the terminal refuses" : "the terminal takes them");
    Start(StandaloneModels()[3]); // PA10
    for (int i = 0; i < 20; ++i) AddUser(uint16_t(i + 1), 100 + i);
    AddUser(99, 999, 14);
    const std::set<std::string> before = TerminalUserIDs();
    // The cache mirrors the terminal's users.
    Device->ReadKeys(false);
    ASSERT_EQ(Device->KeysCash()->Count(), 20);
    // A table of keys as the Polvar core hands them over: dated, with a card.
    TBIOMemDataSet table(QStringList{"ID", "Owner", "Enabled", "Level", "AC", "Card", "Sh1", "Start", "Finish", "GType"});
    for (int id = 1; id <= 20; ++id)
      table.AppendRecord({id, QString("Key %1").arg(id), 1, 0, 132, 5000 + id, AlwaysWeekMask(), 45300.0, 47000.0, 0});
    if (refused) Emu->SetFault(CMD_USER_WRQ, {TFault::Error});
    const bool synced = Device->SyncKeysWithDataSet(&table, true);
    Emu->ClearFaults();
    if (refused) {
      EXPECT_FALSE(synced);
      EXPECT_EQ(TerminalUserIDs(), before);
      EXPECT_EQ(Device->KeysCash()->Count(), 20);
      EXPECT_TRUE(Device->KeysCash()->Contains(100));
      continue;
    }
    ASSERT_TRUE(synced);
    std::set<std::string> expected{"999"};
    for (int id = 1; id <= 20; ++id) expected.insert(std::to_string(id));
    EXPECT_EQ(TerminalUserIDs(), expected);
    EXPECT_EQ(Device->KeyLeftOut(20).size(), 1);
    EXPECT_TRUE(Device->KeysCash()->Contains(20));
    EXPECT_FALSE(Device->KeysCash()->Contains(100));
  }
}

// Users enrolled at the terminal (the group's identification type, no windows of their own) keep
// their cards, passwords, templates and group windows through an export and its import: the
// export holds what the terminal holds, and its own import changes nothing on the terminal.
TEST_F(KeysRoute, AnExportHoldsWhatTheTerminalHoldsAndItsOwnImportChangesNothing) {
  const QString workdays = QString("08001700").repeated(5) + QString("00000000").repeated(2);
  for (const TModel &m : {StandaloneModels()[0], StandaloneModels()[3], StandaloneModels()[4]}) {
    SCOPED_TRACE(std::string(m.Class) + " " + m.Build);
    Start(m);
    // 40 users: 1 an administrator, a card on every other, a password on every fifth, a finger on
    // every third; user 7 has window 2 of its own.
    FillMadeUp(Emu->Terminal(), 40, 0);
    Device->SheduleCash()->SaveShedule(2, workdays, QStringLiteral("Будни"), false);
    ASSERT_TRUE(Device->WriteShedule(2));
    ASSERT_TRUE(Device->Transport()->SetUserTZStr(Device->ID(), 7, QStringLiteral("2")));
    const std::string before = TerminalState(Emu->Terminal());

    // As the access tab synchronises its cache: the windows, then the keys with their templates.
    Device->SheduleCash()->InitShedules();
    Device->ReadShedules();
    Device->ReadKeys(true);
    ASSERT_EQ(Device->KeysCash()->Count(), 39);
    const QString text = Device->ConfigToText();
    const QStringList fields = text.section(QChar(1), 1).section(QStringLiteral("\r\n"), 0, 0).split('@');
    auto at = [&](int aID, const char *aField) { return KeyLine(text, aID).value(int(fields.indexOf(aField))); };
    EXPECT_EQ(at(4, "AC"), "0");             // the group's type
    EXPECT_EQ(at(4, "Card"), "100004");      // its card
    EXPECT_EQ(at(10, "Passw"), "1010");      // its password
    EXPECT_FALSE(at(3, "Finger").isEmpty()); // its finger
    EXPECT_EQ(at(3, "Sh1"), GroupWeekMask()); // the group's windows, not a denial
    EXPECT_EQ(at(7, "Sh1"), workdays);
    EXPECT_EQ(at(4, "Start"), "0");          // the route reads no dates: none

    FReports.clear();
    ASSERT_TRUE(Device->ConfigFromText(text)) << Device->LastError().Msg.toStdString();
    EXPECT_EQ(TerminalState(Emu->Terminal()), before);
    EXPECT_EQ(Device->ConfigToText(), text);
  }
}

// The templates of a terminal by user number, finger and flag (1 valid, 3 duress), with their bytes.
std::map<std::string, std::string> FingersOf(const TTerminal &aTerminal) {
  std::map<std::string, std::string> r;
  for (const TTemplate &t : aTerminal.Templates()) {
    std::string user = "?";
    for (const TUser &u : aTerminal.Users())
      if (u.Uid == t.Uid) user = u.UserId;
    r[user + "/" + std::to_string(t.Finger) + "/" + std::to_string(t.Flag)] = t.Data;
  }
  return r;
}

// Every finger a user has goes from one terminal to another: the export of the first holds fingers
// 0 and 1 of one user and a user's duress finger, and the second terminal holds them after the
// import, byte for byte, each as the finger it was.
TEST_F(KeysRoute, EveryFingerGoesFromOneTerminalToAnother) {
  for (const TModel &m : {StandaloneModels()[0], StandaloneModels()[3], StandaloneModels()[4]}) {
    SCOPED_TRACE(std::string(m.Class) + " " + m.Build);
    Start(m);
    // Users 2..6; user 3 has finger 0 (FillMadeUp) and finger 1, user 6 finger 0 and a duress
    // finger 4, user 5 only finger 7.
    FillMadeUp(Emu->Terminal(), 6, 0);
    Emu->Terminal().AddTemplate({3, 1, 1, std::string(480, 'b')});
    Emu->Terminal().AddTemplate({6, 4, 3, std::string(520, 'd')});
    Emu->Terminal().AddTemplate({5, 7, 1, std::string(500, 's')});
    const std::map<std::string, std::string> source = FingersOf(Emu->Terminal());
    ASSERT_EQ(source.size(), 5u);
    // The export, as the access tab makes it: read from the terminal.
    QString text;
    ASSERT_TRUE(Device->ReadConfigText(text));
    const QStringList fields = text.section(QChar(1), 1).section(QStringLiteral("\r\n"), 0, 0).split('@');
    ASSERT_TRUE(fields.contains(QStringLiteral("Fingers")));
    EXPECT_EQ(KeyLine(text, 3).value(int(fields.indexOf("Fingers"))).count(';'), 1);

    // Another terminal of the same model, with users of its own.
    Start(m);
    AddUser(40, 40);
    ASSERT_TRUE(Device->ConfigFromText(text)) << Device->LastError().Msg.toStdString();
    EXPECT_EQ(FingersOf(Emu->Terminal()), source);
    // The cache of the second holds them too, and reading the terminal again finds it in step.
    std::unique_ptr<TBIOKey> three = Device->KeysCash()->GetValue(3, false);
    ASSERT_TRUE(three);
    EXPECT_EQ(three->FingerTemplates().size(), 2u);
    Device->ReadKeys(true);
    std::unique_ptr<TBIOKey> six = Device->KeysCash()->GetValue(6, false);
    ASSERT_TRUE(six);
    EXPECT_EQ(six->FingerTemplates().size(), 2u);
    EXPECT_TRUE(six->FingerTemplates().count(20));
    EXPECT_TRUE(Device->LoadKeysCash());
  }
}

// An import that the terminal does not take whole (it is full) puts back the users whose numbers
// it shares with the terminal, removes the ones it added, leaves the cache as it was, and names
// the keys that were not written and why.
TEST_F(KeysRoute, AFailedImportPutsBackTheUsersItWroteOverAndNamesTheKeys) {
  Start(StandaloneModels()[4], [](TEmulatorSettings &s) { s.Terminal.UserCapacity = 30; });
  FillMadeUp(Emu->Terminal(), 28, 0);
  Device->ReadShedules();
  Device->ReadKeys(true);
  const QString cacheBefore = Device->KeysCash()->SaveKeysToString();
  const std::string before = TerminalState(Emu->Terminal());
  // Keys 21..35: 21..28 are on the terminal, room for two more.
  const QString text = FileOfKeys(21, 35);
  EXPECT_FALSE(Device->ConfigFromText(text));
  EXPECT_EQ(TerminalState(Emu->Terminal()), before);
  EXPECT_EQ(Device->KeysCash()->SaveKeysToString(), cacheBefore);
  EXPECT_EQ(Device->LastError().Code, -4);
  const QString message = Device->LastError().Msg;
  EXPECT_TRUE(message.contains(QStringLiteral("Не записаны ключи ID: 31–35 (прибор не принял запись")))
      << message.toStdString();
  EXPECT_TRUE(message.endsWith(QStringLiteral("Пользователи прибора оставлены без изменений."))) << message.toStdString();
}

// A synchronisation that clears the terminal and is refused leaves the users it would have removed
// as they were, windows included: the standard windows go to the terminal only with the keys.
TEST_F(KeysRoute, AFailedSynchronisationThatClearsLeavesTheKeptUsersAccess) {
  const QString workdays = QString("08001700").repeated(5) + QString("00000000").repeated(2);
  const QString nights = QString("20002359").repeated(7);
  Start(StandaloneModels()[3]); // PA10
  FillMadeUp(Emu->Terminal(), 6, 0);
  Device->SheduleCash()->SaveShedule(2, workdays, QStringLiteral("Будни"), false);
  ASSERT_TRUE(Device->WriteShedule(2));
  ASSERT_TRUE(Device->Transport()->SetUserTZStr(Device->ID(), 5, QStringLiteral("2")));
  Device->ReadKeys(true);
  const QString cacheBefore = Device->KeysCash()->SaveKeysToString();
  const QString windowsBefore = Device->SheduleCash()->AsText();
  const std::string before = TerminalState(Emu->Terminal());
  // Keys 4..9 with a window the standard table lacks.
  TBIOMemDataSet table(QStringList{"ID", "Owner", "Enabled", "Level", "AC", "Card", "Sh1", "Start", "Finish", "GType"});
  for (int id = 4; id <= 9; ++id) table.AppendRecord({id, QString("Key %1").arg(id), 1, 0, 132, 5000 + id, nights, 45300.0, 47000.0, 0});
  Emu->SetFault(CMD_USER_WRQ, {TFault::Error});
  EXPECT_FALSE(Device->SyncKeysWithDataSet(&table, true));
  Emu->ClearFaults();
  EXPECT_EQ(TerminalState(Emu->Terminal()), before);
  EXPECT_EQ(Device->SheduleCash()->AsText(), windowsBefore);
  EXPECT_EQ(Device->KeysCash()->SaveKeysToString(), cacheBefore);
  EXPECT_TRUE(Device->LastError().Msg.endsWith(QStringLiteral("Пользователи прибора оставлены без изменений.")))
      << Device->LastError().Msg.toStdString();
}

// A user of the group's type read from the terminal and renamed keeps its card, password, finger
// and group windows: only the name changes on the terminal.
TEST_F(KeysRoute, ARenameKeepsWhatAUserOfTheGroupsTypeHolds) {
  Start(StandaloneModels()[4]);
  FillMadeUp(Emu->Terminal(), 12, 0);
  Device->ReadShedules();
  Device->ReadKeys(true);
  std::string expected = TerminalState(Emu->Terminal());
  for (int id : {6, 10}) { // a card and a finger; a card and a password
    std::unique_ptr<TBIOKey> k = Device->KeysCash()->GetValue(id);
    ASSERT_TRUE(k);
    k->SetOwner(QStringLiteral("Renamed%1").arg(id));
    ASSERT_TRUE(Device->WriteKey(k.get()));
    const std::string from = "name=User " + std::to_string(id) + " ";
    expected.replace(expected.find(from), from.size(), "name=Renamed" + std::to_string(id) + " ");
  }
  EXPECT_EQ(TerminalState(Emu->Terminal()), expected);
}

// The F22 on the standalone route: the route has no permission tables, so the administrator is
// the terminal's super administrator with the new password; a change writes that one user.
TEST_F(KeysRoute, TheAdministratorPasswordChangesOnTheStandaloneRoute) {
  Start(StandaloneModels()[4]);
  FillMadeUp(Emu->Terminal(), 3, 0);
  auto admin = [this] { return Emu->Terminal().FindUser(std::to_string(cAdminUser)); };
  ASSERT_TRUE(Device->AdminChahgePass(QStringLiteral("1234")));
  ASSERT_TRUE(admin());
  EXPECT_EQ(admin()->Privilege, 14); // super administrator, not disabled
  EXPECT_EQ(admin()->Password, "1234");
  ASSERT_TRUE(Device->AdminChahgePass(QStringLiteral("4321")));
  EXPECT_EQ(admin()->Password, "4321");
  EXPECT_EQ(Emu->Terminal().Users().size(), 4u);
  EXPECT_EQ(Device->GetAdminKeysCount(), 2); // user 1 and the program's administrator
  // A registration deletes the administrator and makes it again with the default password.
  ASSERT_TRUE(Device->AdminsRegistration());
  EXPECT_EQ(admin()->Password, cDefaultAdminPassword);
  EXPECT_EQ(admin()->Privilege, 14);
}
