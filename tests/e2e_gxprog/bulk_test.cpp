// Writing the whole key cache and synchronising it with an outside table of keys, through the push
// route.
#include "keys_fixture.h"

#include "BIOClassesUnt_DataSet.h"

#include <set>

using namespace gxe2e;

namespace {

bool HasStatus(const std::vector<TProgress> &aProgress, const QString &aText) {
  for (const TProgress &p : aProgress)
    if (p.Action == 314 && p.Params == QStringList{aText}) return true;
  return false;
}

// A table of keys as the Polvar core hands them over.
std::unique_ptr<TBIOMemDataSet> KeyTable() {
  return std::make_unique<TBIOMemDataSet>(
      QStringList{"ID", "Owner", "Enabled", "Level", "AC", "Passw", "Card", "Finger", "Face", "Sh1", "Start", "Finish", "GType"});
}

void AddKeyRow(TBIOMemDataSet &t, int aID, quint8 aAC, const QString &aPassw, qint64 aCard, const QString &aFinger,
               const QString &aSh1 = AlwaysWeekMask(), int aGType = 0, const QString &aFace = QString()) {
  t.AppendRecord({aID, QString("Key %1").arg(aID), 1, 0, aAC, aPassw, aCard, aFinger, aFace, aSh1, 45300.0, 47000.0, aGType});
}

} // namespace

TEST_F(GXProgKeys, WriteAllKeysSendsTheMarkedKeysInBulk) {
  StartServer();
  std::unique_ptr<TZKDeviceSF10T> d = Terminal<TZKDeviceSF10T>("GXBULK000001", 61, "VeskGX SF10T");
  TBIOKeyList *cache = d->KeysCash();
  ASSERT_TRUE(cache->OpenCash());
  EXPECT_TRUE(d->WriteAllKeys()); // an empty cache: nothing to do

  const QString shift = WorkdayMask("0600", "1400");
  struct TCase {
    int ID;
    quint8 AC;
    int Level;
    bool Enabled;
    const char *Sh1; // nullptr: always; "": no access; else the shift
  } cases[] = {
      {1, 129, 0, true, nullptr}, {2, 132, 0, true, "shift"}, {3, 131, 3, true, nullptr}, {4, 131, 3, false, nullptr},
      {5, 131, 0, false, ""},     {6, 143, 0, true, nullptr}, {7, 144, 0, true, "shift"}, {8, 0, 0, true, nullptr},
  };
  for (const TCase &c : cases) {
    std::unique_ptr<TZKKey2> k = Key(c.ID, QString("Bulk %1").arg(c.ID), c.AC);
    k->SetLevel(c.Level);
    k->SetEnabledBool(c.Enabled);
    k->SetPassw("4" + QString::number(c.ID));
    k->SetCodeCard(QString::number(7000 + c.ID));
    k->SetFinger(TemplateText(c.ID));
    k->SetFace(TemplateText(100 + c.ID));
    if (c.Sh1) k->SetShedule(0, QString(c.Sh1).isEmpty() ? DenyWeekMask() : shift);
    cache->SetValue(c.ID, k.get());
    cache->SetStatus(c.ID, 1);
  }
  // Not marked: not written.
  std::unique_ptr<TZKKey2> other = Key(9, "Other", 131);
  other->SetPassw("99");
  cache->SetValue(9, other.get());

  ASSERT_TRUE(d->WriteAllKeys());
  for (const TCase &c : cases) EXPECT_TRUE(FTerminal->FindUser(std::to_string(c.ID))) << c.ID;
  EXPECT_FALSE(FTerminal->FindUser("9"));
  EXPECT_EQ(UserField("3", "Pri"), "14");
  EXPECT_EQ(UserField("4", "Pri"), "15");
  EXPECT_EQ(UserField("5", "Pri"), "1");
  EXPECT_EQ(UserField("1", "Pri"), "0");
  EXPECT_EQ(UserField("2", "Card"), "7002");
  // What a key holds goes, whatever its type uses: the terminal's user keeps what its key has.
  EXPECT_EQ(UserField("1", "Card"), "7001");
  EXPECT_EQ(UserField("8", "Verify"), "4294967295");
  EXPECT_EQ(UserField("1", "Verify"), "1");
  // The shift got window 2; the key without access the deny window.
  EXPECT_EQ(d->SheduleCash()->GetSheduleIndex(shift), 2);
  EXPECT_EQ(UserField("2", "TZ"), "0001000200000000");
  EXPECT_EQ(UserField("5", "TZ"), "0001005000000000");
  EXPECT_EQ(UserField("1", "TZ"), "0001000100000000");
  EXPECT_EQ(WindowField(2, "MonStart"), "0600");
  // Fingers in one table write, faces one by one.
  EXPECT_EQ(Templates("1", pushemu::btFinger), 1);
  EXPECT_EQ(Templates("7", pushemu::btFinger), 1);
  EXPECT_EQ(Templates("2", pushemu::btFinger), 1);
  EXPECT_TRUE(WaitUntil([&] { return Templates("6", pushemu::btVisibleFace) == 1 && Templates("7", pushemu::btVisibleFace) == 1; }));
  for (const char *s : {"Проверка и запись окон времени ключей в прибор", "Подготовка ключей к записи в прибор",
                        "Запись основной информации о ключах в прибор", "Запись шаблонов отпечатков пальцев в прибор",
                        "Запись шаблонов лиц в прибор"})
    EXPECT_TRUE(HasStatus(FProgress, s)) << s;
  // The statuses stay as they were.
  EXPECT_EQ(cache->GetStatus(1), 1);
  EXPECT_EQ(cache->GetStatus(9), -1);
}

TEST_F(GXProgKeys, SyncWithADataSetClearsOnlyWhenAsked) {
  StartServer();
  std::unique_ptr<TZKDeviceSF10T> d = Terminal<TZKDeviceSF10T>("GXSYNC000001", 62, "VeskGX SF10T");
  for (int id : {1, 2}) {
    std::unique_ptr<TZKKey2> k = Key(id, "Old", 131);
    k->SetPassw("11");
    ASSERT_TRUE(d->WriteKey(k.get()));
  }
  ASSERT_EQ(d->KeysCash()->Count(), 2);

  // Nothing in the table and no clearing asked: nothing changes.
  std::unique_ptr<TBIOMemDataSet> table = KeyTable();
  FProgress.clear();
  EXPECT_TRUE(d->SyncKeysWithDataSet(table.get(), false));
  EXPECT_TRUE(HasStatus(FProgress, "Нет ключей для записи в прибор"));
  ASSERT_TRUE(Last(128));
  EXPECT_EQ(Last(128)->Params, QStringList({"0", "2", "0", "0", "62"}));
  EXPECT_TRUE(Last(128)->Success);

  // Every incoming key refused (a short finger, an incompatible group, a finger of the other
  // algorithm): the terminal keeps its keys.
  AddKeyRow(*table, 10, 129, "", 0, "short");
  AddKeyRow(*table, 11, 131, "12", 0, QString(), AlwaysWeekMask(), 16);
  AddKeyRow(*table, 12, 129, "", 0, "oco" + TemplateText(12));
  FProgress.clear();
  EXPECT_TRUE(d->SyncKeysWithDataSet(table.get(), false));
  EXPECT_EQ(Last(128)->Params, QStringList({"0", "2", "0", "3", "62"}));
  ASSERT_TRUE(Last(21));
  EXPECT_EQ(Last(21)->Params, QStringList({"12", "Key 12", "10", "9"}));
  EXPECT_TRUE(FTerminal->FindUser("1"));
  EXPECT_TRUE(FTerminal->FindUser("2"));
  EXPECT_EQ(d->KeysCash()->Count(), 2);

  // Keys accepted, no clearing: they join the terminal's keys.
  AddKeyRow(*table, 13, 131, "1313", 0, QString(), WorkdayMask("0800", "1600"));
  AddKeyRow(*table, 2, 132, "", 2222, QString());
  FProgress.clear();
  EXPECT_TRUE(d->SyncKeysWithDataSet(table.get(), false));
  EXPECT_EQ(Last(128)->Params, QStringList({"1", "2", "0", "3", "62"}));
  EXPECT_TRUE(FTerminal->FindUser("1"));
  EXPECT_EQ(UserField("13", "Passwd"), "1313");
  EXPECT_EQ(UserField("2", "Card"), "2222");
  EXPECT_EQ(d->KeysCash()->Count(), 3);

  // Clearing asked: the terminal holds the table's keys only.
  FProgress.clear();
  EXPECT_TRUE(d->SyncKeysWithDataSet(table.get(), true));
  EXPECT_TRUE(WaitUntil([&] { return !FTerminal->FindUser("1"); }));
  EXPECT_TRUE(FTerminal->FindUser("13"));
  EXPECT_TRUE(FTerminal->FindUser("2"));
  EXPECT_EQ(d->KeysCash()->Count(), 2);
  EXPECT_EQ(Last(128)->Params, QStringList({"2", "3", "0", "3", "62"}));
  EXPECT_FALSE(d->Busy());
}

TEST_F(GXProgKeys, SyncReportsWritesTheTerminalDidNotTake) {
  WriteSettings("{\"ClientMaxWaitTime\":3000,\"CommandTimeout\":2000}");
  StartServer();
  std::unique_ptr<TZKDeviceSF10T> d = Terminal<TZKDeviceSF10T>("GXSYNC000002", 63, "VeskGX SF10T");
  // The terminal stops answering: the writes are queued, but never confirmed.
  FTerminal->SetCommandPolicy("NOCOMMAND", pushemu::TCommandPolicy::NoAnswer());
  std::unique_ptr<TBIOMemDataSet> table = KeyTable();
  AddKeyRow(*table, 5, 131, "55", 0, QString());
  FProgress.clear();
  EXPECT_FALSE(d->SyncKeysWithDataSet(table.get(), false));
  ASSERT_TRUE(Last(128));
  EXPECT_FALSE(Last(128)->Success);
  EXPECT_TRUE(HasStatus(FProgress, "Не все ключи записаны в прибор"));
  EXPECT_FALSE(d->Busy());
}

TEST_F(GXProgKeys, SyncKeysWithCashTakesTheTerminalsUserNumbers) {
  StartServer();
  std::unique_ptr<TZKDeviceF22> d = Terminal<TZKDeviceF22>("GXSYNC000003", 64, "F22/ID");
  for (int id : {11, 12}) {
    std::unique_ptr<TZKKey2> k = Key(id, "x", 131);
    k->SetPassw(QString::number(id));
    ASSERT_TRUE(d->WriteKey(k.get()));
  }
  // A key the cache holds but the terminal does not: the cache takes the terminal's numbers.
  std::unique_ptr<TZKKey2> stale = Key(3, "x", 131);
  d->KeysCash()->SetValue(3, stale.get());
  d->SyncKeysWithCash(nullptr);
  QList<int> ids = d->KeysCash()->Items();
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (QList<int>{11, 12}));
}

TEST_F(GXProgKeys, AnImportReplacesTheTerminalsUsersOnlyOnceItsKeysAreThere) {
  StartServer();
  std::unique_ptr<TZKDeviceSF10T> d = Terminal<TZKDeviceSF10T>("GXSYNC000004", 65, "VeskGX SF10T");
  // Twenty users of the terminal's own and an administrator, known to the server.
  for (int i = 0; i < 21; ++i) {
    pushemu::TPushUser u;
    u.Pin = std::to_string(i < 20 ? 100 + i : 999);
    u.Name = "Old";
    u.Privilege = i < 20 ? "0" : "14";
    FTerminal->AddUser(u, true);
  }
  // The server's copy holds the twenty users and the administrator.
  QMap<int, bool> known;
  ASSERT_TRUE(WaitUntil([&] { return d->ReadTerminalUsers(known) && known.size() == 21; }));
  EXPECT_FALSE(known.value(100));
  EXPECT_TRUE(known.value(999));
  for (int id = 1; id <= 20; ++id) {
    std::unique_ptr<TZKKey2> k = Key(id, QString("K%1").arg(id), 131);
    k->SetPassw(QString::number(1000 + id));
    d->KeysCash()->SetValue(id, k.get());
  }
  ASSERT_TRUE(d->ConfigFromText(d->ConfigToText())) << d->LastError().Msg.toStdString();
  auto pins = [&] {
    std::set<std::string> r;
    for (const pushemu::TPushUser &u : FTerminal->Users()) r.insert(u.Pin);
    return r;
  };
  std::set<std::string> expected{"999"};
  for (int id = 1; id <= 20; ++id) expected.insert(std::to_string(id));
  EXPECT_TRUE(WaitUntil([&] { return pins() == expected; })) << pins().size();
  // The route carries the dates: nothing was left out.
  EXPECT_TRUE(d->KeysLeftOut().isEmpty());
  EXPECT_EQ(UserField("7", "StartDatetime"), "2024-01-10T00:00:00");
}

namespace {

// What a push terminal holds of its users and templates, to compare before and after a job.
std::string PushState(const pushemu::TPushTerminalEmulator &aTerminal) {
  std::vector<std::string> lines;
  for (const pushemu::TPushUser &u : aTerminal.Users()) {
    std::string line = "user " + u.Pin + " name=" + u.Name + " pri=" + u.Privilege + " pw=" + u.Password + " card=" +
                       u.Card + " tz=" + u.TimeZones + " verify=" + u.Verify;
    for (const auto &f : u.Extra)
      if (f.first == "StartDatetime" || f.first == "EndDatetime") line += " " + f.first + "=" + f.second;
    lines.push_back(line);
  }
  for (const pushemu::TPushTemplate &t : aTerminal.Templates())
    lines.push_back("template " + t.Pin + " type=" + std::to_string(t.Type) + " no=" + std::to_string(t.No) +
                    " tmp=" + std::to_string(std::hash<std::string>()(t.Tmp)));
  std::sort(lines.begin(), lines.end());
  std::string r;
  for (const std::string &l : lines) r += l + "\n";
  return r;
}

} // namespace

// The push route imports its own export: users enrolled at the terminal (the group's type, no
// dates) with fingers, faces and cards come back as they are, at once, and nothing is sent that
// the terminal did not hold (no empty finger, no face for a user without one).
TEST_F(GXProgKeys, ThePushRouteImportsItsOwnExport) {
  StartServer();
  std::unique_ptr<TZKDeviceSF10T> d = Terminal<TZKDeviceSF10T>("GXSYNC000009", 66, "VeskGX SF10T");
  for (int i = 1; i <= 12; ++i) {
    pushemu::TPushUser u;
    u.Pin = std::to_string(i);
    u.Name = "User " + std::to_string(i);
    if (i % 2 == 0) u.Card = std::to_string(5000 + i);
    if (i % 5 == 0) u.Password = std::to_string(100 + i);
    FTerminal->AddUser(u, true);
    if (i % 3 == 0) {
      pushemu::TPushTemplate t;
      t.Pin = u.Pin;
      t.Tmp = TemplateText(i).toStdString();
      FTerminal->AddTemplate(t, true);
    }
    if (i % 4 == 0) {
      pushemu::TPushTemplate t;
      t.Pin = u.Pin;
      t.Type = pushemu::btVisibleFace;
      t.MajorVer = "40";
      t.Tmp = TemplateText(200 + i).toStdString();
      FTerminal->AddTemplate(t, true);
    }
  }
  QMap<int, bool> known;
  ASSERT_TRUE(WaitUntil([&] { return d->ReadTerminalUsers(known) && known.size() == 12; }));
  d->ReadShedules();
  ASSERT_TRUE(WaitUntil([&] {
    d->ReadKeys(true);
    std::unique_ptr<TBIOKey> face = d->KeysCash()->GetValue(8);
    return d->KeysCash()->Count() == 12 && face && !face->Face().isEmpty();
  }));
  const std::string before = PushState(*FTerminal);
  const QString text = d->ConfigToText();
  // Keys without dates are exported without dates.
  const QStringList header = text.section(QChar(1), 1).section(QStringLiteral("\r\n"), 0, 0).split('@');
  for (const QString &line : text.section(QChar(1), 1).split(QStringLiteral("\r\n")).mid(1))
    EXPECT_EQ(line.split('@').value(int(header.indexOf("Start"))), "0") << line.toStdString();

  const size_t commands = CommandCount();
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(d->ConfigFromText(text)) << d->LastError().Msg.toStdString();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  // Nothing the terminal did not hold went to it (the clean-up of the enrolment user left from the
  // connection aside).
  const std::vector<pushemu::TCommandRecord> sent = FTerminal->Commands();
  for (size_t i = commands; i < sent.size(); ++i) {
    if (sent[i].Text.find("PIN=21474836") != std::string::npos || sent[i].Text.find("Pin=21474836") != std::string::npos)
      continue;
    EXPECT_EQ(sent[i].Text.find("USERINFO PIN="), std::string::npos) << sent[i].Text;
    EXPECT_EQ(sent[i].Text.find("FINGERTMP PIN="), std::string::npos) << sent[i].Text;
    EXPECT_EQ(sent[i].Text.find("BIODATA Pin="), std::string::npos) << sent[i].Text;
  }
  EXPECT_EQ(PushState(*FTerminal), before);

  // The export changed in two keys: those two change on the terminal, at once, and nothing else.
  QStringList lines = text.split(QStringLiteral("\r\n"));
  for (QString &line : lines) {
    if (line.startsWith("3@")) line.replace("@User 3@", QString::fromUtf8("@Иванов@"));
    if (line.startsWith("4@")) line.replace("@5004@", "@7004@");
  }
  const auto again = std::chrono::steady_clock::now();
  ASSERT_TRUE(d->ConfigFromText(lines.join(QStringLiteral("\r\n")))) << d->LastError().Msg.toStdString();
  EXPECT_LT(std::chrono::steady_clock::now() - again, std::chrono::seconds(20));
  std::string expected = before;
  expected.replace(expected.find("name=User 3 "), 12, "name=Иванов ");
  expected.replace(expected.find("card=5004 "), 10, "card=7004 ");
  EXPECT_TRUE(WaitUntil([&] { return PushState(*FTerminal) == expected; })) << PushState(*FTerminal);
}

// An import into a terminal that refuses every fingerprint package is no success: the keys whose
// fingers the terminal does not give back are named, the users the import added go again, and the
// terminal's user that the file does not hold (77) stays.
TEST_F(GXProgKeys, AnImportWhoseFingersTheTerminalRefusesSaysSoAndKeepsItsUsers) {
  StartServer();
  std::unique_ptr<TZKDeviceSF10T> d = Terminal<TZKDeviceSF10T>("GXSYNC000011", 67, "VeskGX SF10T");
  pushemu::TPushUser kept;
  kept.Pin = "77";
  kept.Name = "Kept";
  FTerminal->AddUser(kept, true);
  QMap<int, bool> known;
  ASSERT_TRUE(WaitUntil([&] { return d->ReadTerminalUsers(known) && known.size() == 1; }));
  for (int id = 1; id <= 8; ++id) {
    std::unique_ptr<TZKKey2> k = Key(id, QString("F%1").arg(id), id <= 6 ? 129 : 131);
    if (id <= 6) k->SetFinger(TemplateText(300 + id));
    else k->SetPassw(QString::number(4000 + id));
    d->KeysCash()->SetValue(id, k.get());
  }
  const QString text = d->ConfigToText();
  // The cache as the terminal has it before the import.
  d->ReadKeys(true);
  ASSERT_EQ(d->KeysCash()->Items(), QList<int>{77});
  FTerminal->SetCommandPolicy("DATA UPDATE FINGERTMP", pushemu::TCommandPolicy::Fail(-1));
  EXPECT_FALSE(d->ConfigFromText(text));
  const QString message = d->LastError().Msg;
  EXPECT_TRUE(message.contains(QString::fromUtf8("Не записаны ключи ID: 1–6 (шаблон отпечатка: прибор не "
                                                 "подтвердил запись)")))
      << message.toStdString();
  EXPECT_TRUE(message.endsWith(QString::fromUtf8("Пользователи прибора оставлены без изменений."))) << message.toStdString();
  auto pins = [&] {
    std::set<std::string> r;
    for (const pushemu::TPushUser &u : FTerminal->Users()) r.insert(u.Pin);
    return r;
  };
  EXPECT_TRUE(WaitUntil([&] { return pins() == std::set<std::string>{"77"}; })) << pins().size() << message.toStdString();
  EXPECT_EQ(Templates("1", pushemu::btFinger), 0);
  // The cache is the terminal's: key 77, none of the file's.
  EXPECT_EQ(d->KeysCash()->Items(), QList<int>{77}) << d->KeysCash()->Count();
}
