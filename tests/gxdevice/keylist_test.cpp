#include <QFile>
#include <QRegularExpression>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include "BIOClassesUnt.h"
#include "gxdevice_fixture.h"
#include "uChecksums.h"
#include "qvkSQLite.h"

namespace {

const QString Work = QStringLiteral("08001700").repeated(7);
const char *const cOldMarks = "CREATE TABLE Marks (ID INTEGER PRIMARY KEY, Owner TEXT, Enabled INTEGER, Flag INTEGER, "
                              "Start DATE, Finish DATE, sh1 TEXT, AC INTEGER, Passw TEXT, Card BIGINT, FingerHash BIGINT, "
                              "FaceHash BIGINT, PalmHash BIGINT)";

// A device with its key cache in a temporary folder, "<ID>.km" as the main window names it.
class KeyCacheTest : public ::testing::Test {
protected:
  KeyCacheTest() {
    QDir().mkpath(FDir.File(QStringLiteral("DeviceCash")));
    FDevice.KeysCash()->SetFilePath(FDir.File(QStringLiteral("DeviceCash/5.km")));
    FDevice.SheduleCash()->InitShedules();
    FDevice.KeysCash()->OnAdded = [this](TBIOKey *K) { FEvents << QStringLiteral("added %1").arg(K->ID()); };
    FDevice.KeysCash()->OnChange = [this](TBIOKey *K) { FEvents << QStringLiteral("change %1").arg(K->ID()); };
    FDevice.KeysCash()->OnDelete = [this](int id) { FEvents << QStringLiteral("delete %1").arg(id); };
    FDevice.KeysCash()->OnClear = [this]() { FEvents << QStringLiteral("clear"); };
  }
  TBIOKeyList *Cache() { return FDevice.KeysCash(); }
  std::unique_ptr<TZKKey2> Key(int aID, const QString &aName = QStringLiteral("Ключ")) {
    auto k = std::make_unique<TZKKey2>();
    k->SetID(aID);
    k->SetOwner(aName);
    k->SetEnabled(1);
    k->SetStart(EncodeDate(2024, 1, 1));
    k->SetFinish(EncodeDate(2026, 1, 1));
    k->SetSh1(Always);
    k->SetSh2(Deny);
    k->SetSh3(Deny);
    k->SetAC(131);
    k->SetPassw(QStringLiteral("1234"));
    return k;
  }
  // A second connection to the cache file, as another program (or a test) sees it.
  TSQLiteDatabase &Raw() {
    if (!FRaw.IsOpen()) FRaw.Open(FDir.File(QStringLiteral("DeviceCash/5.db")));
    return FRaw;
  }
  QString RawText(const QString &aSQL) {
    TSQLiteStatement st(Raw().Handle(), aSQL);
    return st.Step() ? st.ColumnText(0) : QStringLiteral("<none>");
  }

  TTempDir FDir;
  TTestTerminal FDevice;
  QStringList FEvents;
  TSQLiteDatabase FRaw;
};

} // namespace

TEST_F(KeyCacheTest, ClosedCacheAnswersNeutrally) {
  TTestTerminal d;
  TBIOKeyList *c = d.KeysCash();
  EXPECT_FALSE(c->OpenCash());
  EXPECT_EQ(c->GetValue(1), nullptr);
  EXPECT_EQ(c->GetValuePac(1), TBIOKeyRecPac::Empty());
  EXPECT_EQ(c->GetFirstUnicID(2, 10), 2);
  EXPECT_EQ(c->LookupKey(QStringLiteral("ID"), 1), -1);
  EXPECT_FALSE(c->SaveKeyCashToFile());
  EXPECT_EQ(c->SaveKeysToString(), QString());
  EXPECT_EQ(c->DeviceKeys(), nullptr);
  bool ok = true;
  EXPECT_EQ(c->LoadBIOKeysCash(&ok), TLoadDeviceCache::Empty());
  EXPECT_FALSE(ok);
  auto k = Key(3);
  EXPECT_FALSE(c->AddKey(k.get()));
  c->SetFilePath(QStringLiteral("   "));
  EXPECT_FALSE(c->OpenCash());
}

TEST_F(KeyCacheTest, FreshFileGetsTheWholeSchemaOnce) {
  ASSERT_TRUE(Cache()->OpenCash());
  EXPECT_TRUE(QFile::exists(FDir.File(QStringLiteral("DeviceCash/5.db"))));
  EXPECT_EQ(RawText(QStringLiteral("PRAGMA user_version")), QStringLiteral("5"));
  EXPECT_EQ(RawText(QStringLiteral("PRAGMA journal_mode")), QStringLiteral("wal"));
  for (const char *col : {"SpQRCode", "ExpDateTimeSpQRCode", "AlcoholCheck", "WiegandCode", "Flag", "sh3"})
    EXPECT_EQ(RawText(QStringLiteral("SELECT COUNT(*) FROM PRAGMA_TABLE_INFO('Marks') WHERE name='%1'").arg(QLatin1String(col))),
              QStringLiteral("1"))
        << col;
  EXPECT_EQ(RawText(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE name IN ('BioTemplates','Schedules','idxFlag',"
                                   "'PasswIdx','CardIdx','FaceIdx','FingerIdx','PalmIdx')")),
            QStringLiteral("8"));
  EXPECT_EQ(RawText(QStringLiteral("SELECT COUNT(*) FROM PRAGMA_TABLE_INFO('BioTemplates') WHERE name='fingers'")),
            QStringLiteral("1"));
  EXPECT_EQ(RawText(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE name = 'tmp_table'")), QStringLiteral("0"));
  // The rebuilt table is the one the migration writes.
  EXPECT_TRUE(RawText(QStringLiteral("SELECT sql FROM sqlite_master WHERE name = 'Marks'"))
                  .startsWith(QLatin1String("CREATE TABLE Marks (     ID         INTEGER      PRIMARY KEY")));

  // Opening again runs no step: a row written meanwhile and the schema stay as they are.
  auto k = Key(9);
  Cache()->SetValue(9, k.get());
  TTestTerminal again;
  again.KeysCash()->SetFilePath(FDir.File(QStringLiteral("DeviceCash/5.km")));
  ASSERT_TRUE(again.KeysCash()->OpenCash());
  EXPECT_EQ(RawText(QStringLiteral("PRAGMA user_version")), QStringLiteral("5"));
  EXPECT_NE(again.KeysCash()->GetValue(9), nullptr);
}

TEST_F(KeyCacheTest, VersionZeroFileKeepsItsRowsAndCommonColumns) {
  {
    TSQLiteDatabase &db = Raw();
    // An older layout: no group type, level, second and third window, and a column the new table
    // does not have.
    db.Exec(QStringLiteral("CREATE TABLE Marks (ID INTEGER PRIMARY KEY, Owner TEXT NOT NULL, Enabled INTEGER NOT NULL, "
                           "Flag INTEGER, Start DATE NOT NULL, Finish DATE NOT NULL, sh1 TEXT NOT NULL, AC INTEGER NOT NULL, "
                           "Passw TEXT, Card BIGINT, FingerHash BIGINT, FaceHash BIGINT, PalmHash BIGINT, Obsolete TEXT)"));
    db.Exec(QStringLiteral("INSERT INTO Marks (ID, Owner, Enabled, Start, Finish, sh1, AC, Passw, Obsolete) VALUES "
                           "(2, 'O''Hara', 1, '2024-01-01 00:00:00', '2025-01-01 00:00:00', ?, 131, '77', 'dropped')"),
            {Always});
    db.Exec(QStringLiteral("INSERT INTO Marks (ID, Owner, Enabled, Start, Finish, sh1, AC, Passw, Obsolete) VALUES "
                           "(3, 'Второй', 0, '2024-02-01', '2025-02-01', ?, 132, '', 'x')"),
            {Always});
    db.Close();
  }
  ASSERT_TRUE(Cache()->OpenCash());
  EXPECT_EQ(RawText(QStringLiteral("PRAGMA user_version")), QStringLiteral("5"));
  EXPECT_EQ(RawText(QStringLiteral("SELECT COUNT(*) FROM Marks")), QStringLiteral("2"));
  EXPECT_EQ(RawText(QStringLiteral("SELECT COUNT(*) FROM PRAGMA_TABLE_INFO('Marks') WHERE name='Obsolete'")),
            QStringLiteral("0"));
  Cache()->LoadBIOKeysCash();
  EXPECT_EQ(Cache()->Items(), (QList<int>{2, 3}));
  auto k = Cache()->GetValue(2);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->Owner(), QStringLiteral("O'Hara"));
  EXPECT_EQ(k->Passw(), QStringLiteral("77"));
  EXPECT_EQ(k->Start(), EncodeDate(2024, 1, 1));
  auto k3 = Cache()->GetValue(3);
  ASSERT_NE(k3, nullptr);
  EXPECT_EQ(k3->Owner(), QStringLiteral("Второй"));
  EXPECT_EQ(k3->Finish(), EncodeDate(2025, 2, 1));
}

TEST_F(KeyCacheTest, FailedMigrationStepLosesNothing) {
  // An older table whose rows the rebuilt Marks refuses (an owner without a name): the step fails.
  // It runs in one transaction, so the old table and its rows stay, and no half-built table
  // is left behind.
  {
    TSQLiteDatabase &db = Raw();
    db.Exec(QString::fromLatin1(cOldMarks));
    db.Exec(QStringLiteral("INSERT INTO Marks (ID, Owner, Enabled, Start, Finish, sh1, AC) VALUES "
                           "(4, NULL, 1, '2024-01-01', '2025-01-01', ?, 131)"),
            {Always});
    db.Exec(QStringLiteral("INSERT INTO Marks (ID, Owner, Enabled, Start, Finish, sh1, AC) VALUES "
                           "(5, 'ok', 1, '2024-01-01', '2025-01-01', ?, 131)"),
            {Always});
    db.Close();
  }
  ASSERT_TRUE(Cache()->OpenCash());
  EXPECT_EQ(RawText(QStringLiteral("PRAGMA user_version")), QStringLiteral("0"));
  EXPECT_EQ(RawText(QStringLiteral("SELECT COUNT(*) FROM Marks")), QStringLiteral("2"));
  EXPECT_EQ(RawText(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE name = 'tmp_table'")), QStringLiteral("0"));
  EXPECT_EQ(RawText(QStringLiteral("SELECT sql FROM sqlite_master WHERE name = 'Marks'")), QLatin1String(cOldMarks));
  // The cache still reads its keys at the version reached.
  Cache()->LoadBIOKeysCash();
  EXPECT_EQ(Cache()->Count(), 2);
  auto k = Cache()->GetValue(5);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->Owner(), QStringLiteral("ok"));
}

// A cache of the version before (4) keeps its keys and their templates, and takes every finger of
// a user from then on; the column a program of that version reads ("finger") holds finger 0 as
// before. The counts count templates, as the terminals do.
TEST_F(KeyCacheTest, AVersionFourCacheKeepsItsKeysAndTakesEveryFinger) {
  {
    TSQLiteDatabase &db = Raw();
    // As the program of version 4 made it.
    TTestTerminal old;
    old.KeysCash()->SetFilePath(FDir.File(QStringLiteral("DeviceCash/5.km")));
    ASSERT_TRUE(old.KeysCash()->OpenCash());
    auto k = Key(7);
    k->SetFinger(QStringLiteral("F0"));
    old.KeysCash()->SetValue(7, k.get());
    db.Exec(QStringLiteral("ALTER TABLE BioTemplates DROP COLUMN fingers"));
    db.Exec(QStringLiteral("PRAGMA user_version = 4"));
    db.Close();
  }
  ASSERT_TRUE(Cache()->OpenCash());
  EXPECT_EQ(RawText(QStringLiteral("PRAGMA user_version")), QStringLiteral("5"));
  Cache()->LoadBIOKeysCash();
  std::unique_ptr<TBIOKey> k7 = Cache()->GetValue(7, false);
  ASSERT_TRUE(k7);
  EXPECT_EQ(k7->Finger(), QStringLiteral("F0"));
  EXPECT_EQ(k7->Fingers(), QString());
  EXPECT_EQ(k7->FingerTemplates(), (TFingerTemplates{{0, QStringLiteral("F0")}}));

  // Fingers 0 and 1 and a duress finger 3: stored, and read back as they were.
  const TFingerTemplates three{{0, QStringLiteral("F0")}, {1, QStringLiteral("F1")}, {19, QStringLiteral("D3")}};
  k7->SetFingerTemplates(three);
  Cache()->SetValue(7, k7.get());
  std::unique_ptr<TBIOKey> back = Cache()->GetValue(7, false);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->FingerTemplates(), three);
  EXPECT_EQ(RawText(QStringLiteral("SELECT finger FROM BioTemplates WHERE ID = 7")), QStringLiteral("F0"));
  bool ok = false;
  EXPECT_EQ(Cache()->LoadBIOKeysCash(&ok).CountFingers, 3);
  EXPECT_TRUE(ok);

  // A finger gone beside finger 0 (the hash of finger 0 unchanged) is stored too.
  back->SetFingerTemplates({{0, QStringLiteral("F0")}});
  Cache()->SetValue(7, back.get());
  EXPECT_EQ(Cache()->GetValue(7, false)->FingerTemplates(), (TFingerTemplates{{0, QStringLiteral("F0")}}));
  EXPECT_EQ(Cache()->LoadBIOKeysCash().CountFingers, 1);

  // The same through the bulk read's batch.
  auto k8 = Key(8);
  k8->SetFingerTemplates({{2, QStringLiteral("F2")}, {5, QStringLiteral("F5")}});
  Cache()->BeginBatchUpdate();
  Cache()->AddKey(k8.get());
  Cache()->EndUpdate();
  EXPECT_EQ(Cache()->GetValue(8, false)->FingerTemplates(), (TFingerTemplates{{2, QStringLiteral("F2")}, {5, QStringLiteral("F5")}}));
  EXPECT_EQ(Cache()->LoadBIOKeysCash().CountFingers, 3);
}

TEST_F(KeyCacheTest, FirstUniqueID) {
  ASSERT_TRUE(Cache()->OpenCash());
  EXPECT_EQ(Cache()->GetFirstUnicID(2, 2147483647), 2);
  for (int id : {2, 3, 5}) {
    auto k = Key(id);
    Cache()->SetValue(id, k.get());
  }
  EXPECT_EQ(Cache()->GetFirstUnicID(2, 2147483647), 4);
  EXPECT_EQ(Cache()->GetFirstUnicID(5, 4), -1);
  EXPECT_EQ(Cache()->GetFirstUnicID(2, 3), -1);
  EXPECT_EQ(Cache()->GetFirstUnicID(5, 6), 6);
  EXPECT_EQ(Cache()->GetFirstUnicID(3, 3), -1);
}

TEST_F(KeyCacheTest, StoreKeyEventsAndTheShorterName) {
  auto k = Key(7, QStringLiteral("Иванов Иван Иванович"));
  Cache()->SetValue(7, k.get());
  EXPECT_EQ(FEvents, QStringList{QStringLiteral("added 7")});
  EXPECT_EQ(Cache()->Items(), QList<int>{7});

  // Only the name differs: the row stays and nothing fires.
  auto same = Key(7, QStringLiteral("Другое имя"));
  Cache()->SetValue(7, same.get());
  EXPECT_EQ(FEvents.size(), 1);
  EXPECT_EQ(RawText(QStringLiteral("select Owner from Marks where ID = 7")), QStringLiteral("Иванов Иван Иванович"));

  // A changed key whose name is a shorter part of the stored one keeps the stored name.
  auto cut = Key(7, QStringLiteral("Иванов Иван"));
  cut->SetPassw(QStringLiteral("9999"));
  Cache()->SetValue(7, cut.get());
  EXPECT_EQ(FEvents.last(), QStringLiteral("change 7"));
  EXPECT_EQ(cut->Owner(), QStringLiteral("Иванов Иван Иванович"));
  EXPECT_EQ(RawText(QStringLiteral("select Owner || '|' || Passw || '|' || Flag from Marks where ID = 7")),
            QStringLiteral("Иванов Иван Иванович|9999|0"));
  EXPECT_EQ(Cache()->Items(), QList<int>{7});
}

TEST_F(KeyCacheTest, TemplatesFollowTheKey) {
  auto k = Key(8);
  k->SetAC(129);
  k->SetFinger(QStringLiteral("FINGER-ONE"));
  Cache()->SetValue(8, k.get());
  EXPECT_EQ(RawText(QStringLiteral("select finger from BioTemplates where ID = 8")), QStringLiteral("FINGER-ONE"));
  auto back = Cache()->GetValue(8);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->Finger(), QStringLiteral("FINGER-ONE"));
  EXPECT_EQ(back->FingerHash(), k->FingerHash());

  k->SetFinger(QStringLiteral("FINGER-TWO"));
  Cache()->SetValue(8, k.get());
  EXPECT_EQ(RawText(QStringLiteral("select finger from BioTemplates where ID = 8")), QStringLiteral("FINGER-TWO"));

  // All templates removed: the template row goes.
  k->SetFinger(QString());
  Cache()->SetValue(8, k.get());
  EXPECT_EQ(RawText(QStringLiteral("select count(*) from BioTemplates where ID = 8")), QStringLiteral("0"));
}

TEST_F(KeyCacheTest, EveryChangedTemplateIsRewritten) {
  struct TKind {
    const char *Column;
    void (TBIOKey::*Set)(const QString &);
    QString (TBIOKey::*Get)() const;
  };
  const std::vector<TKind> kinds = {{"finger", &TBIOKey::SetFinger, &TBIOKey::Finger},
                                    {"face", &TBIOKey::SetFace, &TBIOKey::Face},
                                    {"palm", &TBIOKey::SetPalm, &TBIOKey::Palm}};
  int id = 20;
  for (const TKind &kind : kinds) {
    SCOPED_TRACE(kind.Column);
    auto k = Key(++id);
    // Another template beside it: the row stays while this one changes.
    k->SetFinger(QStringLiteral("OTHER"));
    (k.get()->*kind.Set)(QStringLiteral("ONE"));
    Cache()->SetValue(id, k.get());
    (k.get()->*kind.Set)(QStringLiteral("TWO"));
    Cache()->SetValue(id, k.get());
    const QString query = QStringLiteral("select %1 from BioTemplates where ID = %2").arg(QLatin1String(kind.Column)).arg(id);
    EXPECT_EQ(RawText(query), QStringLiteral("TWO"));
    auto back = Cache()->GetValue(id);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ((back.get()->*kind.Get)(), QStringLiteral("TWO"));
  }
}

TEST_F(KeyCacheTest, MissingTemplateIsReadFromTheTerminal) {
  struct TFingerTerminal : TTestTerminal {
    int Reads = 0;
    int GetUserFinger(int KeyID, QString &sFinger) override {
      ++Reads;
      sFinger = QStringLiteral("FROM-TERMINAL-%1").arg(KeyID);
      return 1;
    }
  } d;
  d.KeysCash()->SetFilePath(FDir.File(QStringLiteral("other/6.km")));
  auto k = Key(6);
  k->SetAC(129); // finger, but no template in the cache
  d.KeysCash()->SetValue(6, k.get());
  auto back = d.KeysCash()->GetValue(6);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->Finger(), QStringLiteral("FROM-TERMINAL-6"));
  EXPECT_EQ(d.Reads, 1);
  // Kept in the cache: the next read does not reach the terminal.
  back = d.KeysCash()->GetValue(6);
  EXPECT_EQ(d.Reads, 1);
  EXPECT_EQ(back->Finger(), QStringLiteral("FROM-TERMINAL-6"));
}

TEST_F(KeyCacheTest, KeyTextRoundTripReplacing) {
  for (int id : {3, 10}) {
    auto k = Key(id, QStringLiteral("Имя %1").arg(id));
    k->SetAC(138);
    k->SetFinger(QStringLiteral("FP%1").arg(id));
    k->SetCard(1000 + id);
    Cache()->SetValue(id, k.get());
  }
  const QString text = Cache()->SaveKeysToString();
  const QStringList lines = text.split(QStringLiteral("\r\n"));
  ASSERT_EQ(lines.size(), 3);
  EXPECT_EQ(lines[0], Cache()->Prototype()->PropInfoAsText());
  EXPECT_FALSE(text.endsWith(QLatin1Char('\n')));

  TTestTerminal other;
  other.KeysCash()->SetFilePath(FDir.File(QStringLiteral("copy/9.km")));
  auto seed = Key(44);
  other.KeysCash()->SetValue(44, seed.get());
  ASSERT_TRUE(other.LoadKeysCashFromString(text));
  EXPECT_EQ(other.KeysCash()->Items(), (QList<int>{3, 10}));
  EXPECT_EQ(other.KeysCash()->SaveKeysToString(), text);
  EXPECT_EQ(other.KeysCash()->GetStatus(3), 1);
  EXPECT_EQ(other.KeysCash()->GetStatus(44), -1);
  EXPECT_EQ(other.KeysCash()->GetValue(44), nullptr);
}

TEST_F(KeyCacheTest, KeyTextAddingGetsFreeIDs) {
  for (int id : {2, 3}) {
    auto k = Key(id);
    Cache()->SetValue(id, k.get());
  }
  TZKKey2 buffer;
  const QString text = Cache()->Prototype()->PropInfoAsText() + QStringLiteral("\r\n") + Key(3, QStringLiteral("A"))->AsText() +
                       QStringLiteral("\r\n\r\n") + Key(900, QStringLiteral("B"))->AsText();
  ASSERT_TRUE(Cache()->LoadBIOKeysCashFromString(text, &buffer, false));
  EXPECT_EQ(Cache()->Items(), (QList<int>{2, 3, 4, 5}));
  EXPECT_EQ(Cache()->GetValue(4)->Owner(), QStringLiteral("A"));
  EXPECT_EQ(Cache()->GetValue(5)->Owner(), QStringLiteral("B"));
  EXPECT_EQ(Cache()->GetValue(3)->Owner(), QStringLiteral("Ключ"));
  EXPECT_EQ(Cache()->GetStatus(4), 1);
}

TEST_F(KeyCacheTest, BadImportChangesNothing) {
  for (int id : {2, 3}) {
    auto k = Key(id);
    Cache()->SetValue(id, k.get());
  }
  const QString before = Cache()->SaveKeysToString();
  const QString header = Cache()->Prototype()->PropInfoAsText();
  const QString good = Key(20, QStringLiteral("Good"))->AsText();
  QStringList shortLine = TBIOKey::SplitKeyLine(Key(21)->AsText());
  shortLine.removeLast();
  const QString badStart = good;
  QStringList conv = TBIOKey::SplitKeyLine(good);
  conv[5] = QStringLiteral("not a date");
  QStringList zero = TBIOKey::SplitKeyLine(good);
  zero[0] = QStringLiteral("0");
  const QString cases[] = {
      QString(),
      QStringLiteral("\r\n\r\n"),
      header + QStringLiteral("\r\n") + good + QStringLiteral("\r\n") + shortLine.join(QLatin1Char('@')) + QLatin1Char('@'),
      header + QStringLiteral("\r\n") + good + QStringLiteral("\r\n") + conv.join(QLatin1Char('@')) + QLatin1Char('@'),
      // A key that would be stored as the phantom key 0.
      header + QStringLiteral("\r\n") + zero.join(QLatin1Char('@')) + QLatin1Char('@'),
      // No ID column at all: every key would be 0.
      QStringLiteral("Owner@Passw\r\nA@1\r\n"),
  };
  TZKKey2 buffer;
  for (const QString &text : cases) {
    FEvents.clear();
    EXPECT_FALSE(Cache()->LoadBIOKeysCashFromString(text, &buffer, true)) << text.left(60).toStdString();
    EXPECT_EQ(Cache()->SaveKeysToString(), before);
    EXPECT_EQ(Cache()->Items(), (QList<int>{2, 3}));
    EXPECT_TRUE(FEvents.isEmpty());
  }
  EXPECT_EQ(RawText(QStringLiteral("select count(*) from Marks where ID = 0")), QStringLiteral("0"));
}

TEST_F(KeyCacheTest, BatchedBulkReadInOneTransaction) {
  ASSERT_TRUE(Cache()->OpenCash());
  int ended = 0;
  Cache()->OnEndUpdate = [&] { ++ended; };
  Cache()->BeginBatchUpdate();
  for (int id = 1; id <= 300; ++id) {
    auto k = Key(id, id == 17 ? QStringLiteral("O'Brien; DROP TABLE Marks;--") : QStringLiteral("K%1").arg(id));
    if (id % 3 == 0) k->SetFinger(QStringLiteral("T%1").arg(id));
    ASSERT_TRUE(Cache()->AddKey(k.get()));
  }
  EXPECT_EQ(Cache()->ModifiedKeyList().size(), 300);
  // Nothing is visible to another connection before the batch ends.
  EXPECT_EQ(RawText(QStringLiteral("select count(*) from Marks")), QStringLiteral("0"));
  Cache()->EndUpdate();
  EXPECT_EQ(ended, 1);
  EXPECT_FALSE(Cache()->UpdateMode());
  EXPECT_TRUE(Cache()->ModifiedKeyList().isEmpty());
  EXPECT_EQ(RawText(QStringLiteral("select count(*) from Marks")), QStringLiteral("300"));
  EXPECT_EQ(RawText(QStringLiteral("select count(*) from BioTemplates")), QStringLiteral("100"));
  EXPECT_EQ(RawText(QStringLiteral("select Owner from Marks where ID = 17")), QStringLiteral("O'Brien; DROP TABLE Marks;--"));
  EXPECT_EQ(FEvents.size(), 300);
  EXPECT_EQ(FEvents.first(), QStringLiteral("added 1"));
  auto zero = Key(0);
  EXPECT_FALSE(Cache()->AddKey(zero.get()));
  EXPECT_FALSE(Cache()->AddKey(nullptr));
  EXPECT_FALSE(Cache()->Contains(0));
}

TEST_F(KeyCacheTest, UpdateModeRecordsInsteadOfEvents) {
  auto a = Key(1);
  Cache()->SetValue(1, a.get());
  FEvents.clear();
  Cache()->BeginUpdate();
  auto b = Key(2);
  Cache()->SetValue(2, b.get());
  a->SetPassw(QStringLiteral("55"));
  Cache()->SetValue(1, a.get());
  EXPECT_TRUE(FEvents.isEmpty());
  EXPECT_TRUE(Cache()->isModifiedKey(2));
  EXPECT_TRUE(Cache()->isDeviceKey(1));
  EXPECT_FALSE(Cache()->isDeviceKey(3));
  Cache()->EndUpdate();
  EXPECT_FALSE(Cache()->isModifiedKey(2));
  EXPECT_TRUE(Cache()->isDeviceKey(2));
}

TEST_F(KeyCacheTest, DeleteItemsAndTheSweep) {
  for (int id : {1, 2, 3, 4}) {
    auto k = Key(id);
    k->SetFace(QStringLiteral("F%1").arg(id));
    k->SetAC(143);
    Cache()->SetValue(id, k.get());
  }
  FEvents.clear();
  Cache()->DeleteItem(9);
  EXPECT_TRUE(FEvents.isEmpty());
  Cache()->DeleteItem(2);
  EXPECT_EQ(FEvents, QStringList{QStringLiteral("delete 2")});
  EXPECT_EQ(Cache()->Items(), (QList<int>{1, 3, 4}));
  EXPECT_EQ(RawText(QStringLiteral("select count(*) from BioTemplates")), QStringLiteral("3"));

  Cache()->SelectAllKeys();
  auto again = Key(3);
  again->SetFace(QStringLiteral("F3"));
  again->SetAC(143);
  ASSERT_TRUE(Cache()->AddKey(again.get())); // written again: no longer marked
  Cache()->DeleteSelectedKeys();
  EXPECT_EQ(Cache()->Items(), QList<int>{3});
  EXPECT_EQ(RawText(QStringLiteral("select group_concat(ID) from Marks")), QStringLiteral("3"));
  EXPECT_EQ(RawText(QStringLiteral("select group_concat(ID) from BioTemplates")), QStringLiteral("3"));

  Cache()->DeleteItems();
  EXPECT_EQ(FEvents.last(), QStringLiteral("clear"));
  EXPECT_EQ(Cache()->Count(), 0);
  EXPECT_EQ(RawText(QStringLiteral("select count(*) from Marks")), QStringLiteral("0"));
}

TEST_F(KeyCacheTest, CountsAndAFailedCount) {
  for (int id : {1, 2, 3}) {
    auto k = Key(id);
    k->SetCard(id == 1 ? 0 : 500 + id);
    k->SetPassw(id == 3 ? QString() : QStringLiteral("12"));
    k->SetAC(id == 1 ? 129 : 143);
    if (id == 1) k->SetFinger(QStringLiteral("FP"));
    else k->SetFace(QStringLiteral("FACE"));
    Cache()->SetValue(id, k.get());
  }
  bool ok = false;
  TLoadDeviceCache c = Cache()->LoadBIOKeysCash(&ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(c.CountKeys, 3);
  EXPECT_EQ(c.CountCards, 2);
  EXPECT_EQ(c.CountPasswords, 2);
  EXPECT_EQ(c.CountFingers, 1);
  EXPECT_EQ(c.CountFaces, 2);
  EXPECT_EQ(c.CountPalms, 0);

  // Another program takes the template table away: those counts cannot be read. They come back
  // as unknown (-1), never as 0, and the key list is not emptied.
  Raw().Exec(QStringLiteral("DROP TABLE BioTemplates"));
  c = Cache()->LoadBIOKeysCash(&ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(c.CountKeys, 3);
  EXPECT_EQ(c.CountFingers, -1);
  EXPECT_EQ(c.CountFaces, -1);
  EXPECT_EQ(c.CountPalms, -1);
  EXPECT_EQ(Cache()->Items(), (QList<int>{1, 2, 3}));
}

TEST_F(KeyCacheTest, CompactRecordsGoThroughTheWindowTable) {
  FDevice.SheduleCash()->SaveShedule(6, Work, QStringLiteral("Днём"), false);
  auto k = Key(12, QStringLiteral("Очень длинное имя ключа"));
  k->SetSh2(Work);
  k->SetSh3(QStringLiteral("12001300").repeated(7)); // not in the table
  k->SetStart(EncodeDate(1970, 1, 11) + 0.5);        // 10.5 days rounds to 10
  k->SetFinish(EncodeDate(1970, 1, 12) + 0.5);       // 11.5 days rounds to 12
  const TBIOKeyRecPac p = Cache()->KeyToCash(k.get());
  EXPECT_EQ(p.ID, 12);
  EXPECT_EQ(p.Name.Text(), QStringLiteral("Очень длинное имя "));
  EXPECT_EQ(p.StartTime, 10);
  EXPECT_EQ(p.EndTime, 12);
  EXPECT_EQ(p.sh1, 1);
  EXPECT_EQ(p.sh2, 6);
  EXPECT_EQ(p.sh3, 255);
  EXPECT_EQ(p.shHash, qint64(CRC32(Always + Work + QStringLiteral("12001300").repeated(7))));
  EXPECT_EQ(p.CodePassw.Text(), QStringLiteral("1234"));
  EXPECT_EQ(Cache()->KeyToCash(nullptr), TBIOKeyRecPac::Empty());
  k->SetSh3(QStringLiteral("0800")); // not a whole mask: no window
  EXPECT_EQ(Cache()->KeyToCash(k.get()).sh3, 0);

  TZKKey2 back;
  ASSERT_TRUE(Cache()->CashToKey(&back, p));
  EXPECT_EQ(back.Sh2(), Work);
  EXPECT_EQ(back.Sh3(), Deny); // index beyond the table
  EXPECT_EQ(back.Start(), EncodeDate(1970, 1, 11));
  EXPECT_EQ(back.Passw(), QStringLiteral("1234"));
  TBIOKeyRecPac none = p;
  none.sh2 = 0;
  Cache()->CashToKey(&back, none);
  EXPECT_EQ(back.Sh2(), Deny); // no window, not the reserved line
  EXPECT_FALSE(Cache()->CashToKey(nullptr, p));

  const TBIOKeyRecPac stored = Cache()->KeyToCash(&back);
  Cache()->SetValuePac(12, stored);
  EXPECT_EQ(Cache()->GetValuePac(12), stored);
  EXPECT_EQ(Cache()->GetValuePac(13), TBIOKeyRecPac::Empty());
}

// A key without dates (or dated before 1970) keeps no date through the cache instead of
// wrapping to a day in 2079; dates past the 16-bit range stop at its end.
TEST_F(KeyCacheTest, DatesOutsideTheCompactRangeDoNotWrap) {
  const TDateTime cUnixDay = EncodeDate(1970, 1, 1);
  struct Case {
    TDateTime Date;
    int Days;
    TDateTime Back;
  };
  const Case cases[] = {
      {0, 0, 0},
      {EncodeDate(1960, 5, 1), 0, 0},
      {EncodeDate(1970, 1, 2), 1, EncodeDate(1970, 1, 2)},
      {cUnixDay + 0xFFFE, 0xFFFE, cUnixDay + 0xFFFE},
      {cUnixDay + 0xFFFF + 400, 0xFFFF, cUnixDay + 0xFFFF},
  };
  for (const Case &c : cases) {
    auto k = Key(5, QStringLiteral("Без срока"));
    k->SetStart(c.Date);
    k->SetFinish(c.Date);
    const TBIOKeyRecPac p = Cache()->KeyToCash(k.get());
    EXPECT_EQ(p.StartTime, c.Days) << c.Date;
    EXPECT_EQ(p.EndTime, c.Days) << c.Date;
    TZKKey2 back;
    ASSERT_TRUE(Cache()->CashToKey(&back, p));
    EXPECT_EQ(back.Start(), c.Back) << c.Date;
    EXPECT_EQ(back.Finish(), c.Back) << c.Date;
  }
}

// The list's one-pass read gives each listed key the record the per-key read gives.
TEST_F(KeyCacheTest, AllCompactRecordsInOnePass) {
  EXPECT_TRUE(Cache()->GetValuesPac().empty());
  for (int id : {4, 9, 2}) Cache()->SetValue(id, Key(id, QStringLiteral("Ключ %1").arg(id)).get());
  Cache()->DeleteItem(9);
  const std::vector<TBIOKeyRecPac> all = Cache()->GetValuesPac();
  ASSERT_EQ(all.size(), 2u);
  for (const TBIOKeyRecPac &p : all) {
    EXPECT_EQ(p, Cache()->GetValuePac(p.ID)) << p.ID;
    EXPECT_EQ(p.Name.Text(), QStringLiteral("Ключ %1").arg(p.ID));
  }
  EXPECT_NE(all[0].ID, all[1].ID);
}

TEST_F(KeyCacheTest, LookupByColumns) {
  auto a = Key(2);
  a->SetCard(777);
  a->SetAC(132);
  Cache()->SetValue(2, a.get());
  auto b = Key(3, QStringLiteral("Smith"));
  b->SetPassw(QStringLiteral("4321"));
  Cache()->SetValue(3, b.get());
  EXPECT_EQ(Cache()->LookupKey(QStringLiteral("card;ac"), QVariantList{777, 132}), 2);
  EXPECT_EQ(Cache()->LookupKey(QStringLiteral("card;ac"), QVariantList{QStringLiteral("777"), 132}), 2);
  EXPECT_EQ(Cache()->LookupKey(QStringLiteral("passw;ac"), QVariantList{QStringLiteral("4321"), 131}), 3);
  EXPECT_EQ(Cache()->LookupKey(QStringLiteral("passw;ac"), QVariantList{QStringLiteral("4321"), 132}), -1);
  EXPECT_EQ(Cache()->LookupKey(QStringLiteral("sh1"), Always), 2);
  EXPECT_EQ(Cache()->LookupKey(QStringLiteral("owner"), QStringLiteral("smith"), TLocateOptions{loCaseInsensitive}), 3);
  EXPECT_EQ(Cache()->LookupKey(QStringLiteral("owner"), QStringLiteral("Smi"), TLocateOptions{loPartialKey}), 3);
  EXPECT_EQ(Cache()->LookupKey(QStringLiteral("owner"), QStringLiteral("smith")), -1);
  // Only the table's own columns can be named.
  EXPECT_EQ(Cache()->LookupKey(QStringLiteral("1=1 or ID"), 2), -1);
  EXPECT_EQ(Cache()->LookupKey(QStringLiteral("card;ac"), 777), -1);
  ASSERT_TRUE(Cache()->FindKey(QStringLiteral("passw"), QStringLiteral("4321")));
  TZKKey2 current;
  ASSERT_TRUE(Cache()->GetKeyFromRecord(&current));
  EXPECT_EQ(current.ID(), 3);
  EXPECT_FALSE(Cache()->FindKey(QStringLiteral("passw"), QStringLiteral("0")));

  std::unique_ptr<TBIODataSet> ds = Cache()->DeviceKeys();
  ASSERT_NE(ds, nullptr);
  EXPECT_EQ(ds->RecordCount(), 2);
  EXPECT_EQ(ds->FieldByName(QStringLiteral("id")).toInt(), 2);
}

TEST_F(KeyCacheTest, KeysFromAnOutsideTable) {
  TBIOMemDataSet ds({QStringLiteral("ID"), QStringLiteral("Owner"), QStringLiteral("Start"), QStringLiteral("AC"),
                     QStringLiteral("finger"), QStringLiteral("Flag"), QStringLiteral("Card")});
  ds.AppendRecord({55, QStringLiteral("Извне"), QStringLiteral("2024-05-06 07:08:09"), 129, QStringLiteral("TPL"), 1,
                   QStringLiteral("321")});
  ds.First();
  TZKKey2 k;
  ASSERT_TRUE(Cache()->GetKeyFromPolvarRecord(&ds, &k));
  EXPECT_EQ(k.ID(), 55);
  EXPECT_EQ(k.Owner(), QStringLiteral("Извне"));
  EXPECT_EQ(k.Start(), EncodeDateTime(2024, 5, 6, 7, 8, 9, 0));
  EXPECT_TRUE(k.Biometric().acFinger);
  EXPECT_EQ(k.FingerHash(), qint64(CRC32(QStringLiteral("TPL"))));
  EXPECT_EQ(k.Card(), 321);
  ds.Next();
  EXPECT_FALSE(Cache()->GetKeyFromPolvarRecord(&ds, &k));
  EXPECT_FALSE(Cache()->GetKeyFromPolvarRecord(nullptr, &k));
}

// A terminal's cache is its own file, named by the device number and its serial number, and
// records whose it is: terminals that keep the factory number share none, a file that says it is
// another terminal's is not used, and the cache of the number alone (an older version's) is left
// as it is.
TEST_F(KeyCacheTest, EachTerminalHasACacheOfItsOwn) {
  const QString folder = FDir.File(QStringLiteral("DeviceCash/"));
  TTestTerminal d;
  d.SetDeviceID(1);
  // Before a folder is given, binding changes nothing.
  d.KeysCash()->SetFilePath(FDir.File(QStringLiteral("DeviceCash/mine.km")));
  EXPECT_FALSE(d.BindKeysCash(QStringLiteral("AAA1")));
  EXPECT_EQ(d.KeysCash()->FilePath(), FDir.File(QStringLiteral("DeviceCash/mine.km")));
  d.SetCashFolder(folder);
  // The cache of the number alone, as an older version kept it.
  {
    TTestTerminal old;
    old.KeysCash()->SetFilePath(folder + QStringLiteral("1.km"));
    auto k = Key(7, QStringLiteral("Старый"));
    ASSERT_TRUE(old.KeysCash()->AddKey(k.get()));
  }
  const QByteArray oldBytes = [&] {
    QFile f(folder + QStringLiteral("1.db"));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }();

  ASSERT_TRUE(d.BindKeysCash(QStringLiteral("AAA1")));
  EXPECT_EQ(d.KeysCash()->FilePath(), folder + QStringLiteral("1_AAA1.km"));
  EXPECT_EQ(d.KeysCash()->OwnerSerial(), QStringLiteral("AAA1"));
  EXPECT_EQ(d.KeysCash()->Count(), 0);
  auto a = Key(2, QStringLiteral("Ключ А"));
  ASSERT_TRUE(d.KeysCash()->AddKey(a.get()));
  d.SetDataSetIsSynchronized(true);

  // Another terminal answers as number 1: a cache of its own, empty, not synchronised.
  ASSERT_TRUE(d.BindKeysCash(QStringLiteral("BBB2")));
  EXPECT_EQ(d.KeysCash()->FilePath(), folder + QStringLiteral("1_BBB2.km"));
  EXPECT_EQ(d.KeysCash()->Count(), 0);
  EXPECT_EQ(d.KeysCash()->GetValue(2), nullptr);
  EXPECT_FALSE(d.DataSetIsSynchronized());

  // The first terminal again: its keys are there.
  ASSERT_TRUE(d.BindKeysCash(QStringLiteral("AAA1")));
  bool read = false;
  EXPECT_EQ(d.KeysCash()->LoadBIOKeysCash(&read).CountKeys, 1);
  EXPECT_TRUE(read);
  ASSERT_NE(d.KeysCash()->GetValue(2), nullptr);
  EXPECT_EQ(d.KeysCash()->GetValue(2)->Name(), QStringLiteral("Ключ А"));
  // Binding the same terminal again keeps the mark.
  d.SetDataSetIsSynchronized(true);
  ASSERT_TRUE(d.BindKeysCash(QStringLiteral("AAA1")));
  EXPECT_TRUE(d.DataSetIsSynchronized());

  // No serial: no cache at all, nothing of the last terminal's keys is reachable.
  EXPECT_FALSE(d.BindKeysCash(QString()));
  EXPECT_TRUE(d.KeysCash()->FilePath().isEmpty());
  EXPECT_FALSE(d.KeysCash()->OpenCash());
  EXPECT_EQ(d.KeysCash()->Count(), 0);

  // A file under a terminal's name that says it is another's is not used.
  {
    TTestTerminal other;
    other.KeysCash()->SetFilePath(folder + QStringLiteral("1_CCC3.km"));
    ASSERT_TRUE(other.KeysCash()->SetOwnerSerial(QStringLiteral("DDD4")));
  }
  EXPECT_FALSE(d.BindKeysCash(QStringLiteral("CCC3")));
  EXPECT_TRUE(d.KeysCash()->FilePath().isEmpty());

  // The older version's cache is neither used nor changed.
  QFile f(folder + QStringLiteral("1.db"));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), oldBytes);
}

// A cache file that records another terminal's serial is named with that serial (what the window
// tells the installer) and left as it was; the cache stays closed, and a new key goes nowhere. The
// next binding, of a terminal whose file is its own, forgets that name, and the serial bound is
// the terminal's, whatever file was found.
TEST_F(KeyCacheTest, AFileOfAnotherTerminalIsNamedAndForgottenOnTheNextBinding) {
  const QString folder = FDir.File(QStringLiteral("DeviceCash/"));
  TTestTerminal d;
  d.SetDeviceID(4);
  d.SetCashFolder(folder);
  EXPECT_TRUE(d.CashSerial().isEmpty());
  {
    TTestTerminal other;
    other.KeysCash()->SetFilePath(folder + QStringLiteral("4_EEE5.km"));
    ASSERT_TRUE(other.KeysCash()->SetOwnerSerial(QStringLiteral("FFF6")));
    auto k = Key(3, QStringLiteral("Чужой"));
    ASSERT_TRUE(other.KeysCash()->AddKey(k.get()));
  }
  const QString file = folder + QStringLiteral("4_EEE5.db");
  const QByteArray before = [&] {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }();
  ASSERT_FALSE(before.isEmpty());

  EXPECT_FALSE(d.BindKeysCash(QStringLiteral(" EEE5 ")));
  EXPECT_EQ(d.ForeignCashOwner(), QStringLiteral("FFF6"));
  EXPECT_EQ(d.ForeignCashFile(), file);
  EXPECT_EQ(d.CashSerial(), QStringLiteral("EEE5"));
  EXPECT_FALSE(d.KeysCash()->OpenCash());
  EXPECT_EQ(d.KeysCash()->GetValue(3), nullptr);
  auto mine = Key(8, QStringLiteral("Новый"));
  EXPECT_FALSE(d.KeysCash()->AddKey(mine.get()));
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), before);
  f.close();

  // A terminal whose file is its own (made now): nothing foreign is named any more.
  ASSERT_TRUE(d.BindKeysCash(QStringLiteral("GGG7")));
  EXPECT_TRUE(d.ForeignCashOwner().isEmpty());
  EXPECT_TRUE(d.ForeignCashFile().isEmpty());
  EXPECT_EQ(d.CashSerial(), QStringLiteral("GGG7"));
  EXPECT_EQ(d.KeysCash()->OwnerSerial(), QStringLiteral("GGG7"));
  // No serial: the last terminal's stays the one bound, and nothing is named.
  EXPECT_FALSE(d.BindKeysCash(QString()));
  EXPECT_EQ(d.CashSerial(), QStringLiteral("GGG7"));
  EXPECT_TRUE(d.ForeignCashOwner().isEmpty());
}

// The serial number comes from the terminal: one that is no plain name cannot lead the cache's
// file out of its folder or onto another terminal's.
TEST_F(KeyCacheTest, ASerialThatIsNoPlainNameStaysInTheFolder) {
  const QString folder = QStringLiteral("/f/");
  EXPECT_EQ(TBIODevice::KeysCashPath(folder, 3, QStringLiteral("GX-01_a")), QStringLiteral("/f/3_GX-01_a.km"));
  for (const char *serial : {"../../etc/x", "a/b", "a b", "..", "ключ", "A*", "x\\y"}) {
    const QString path = TBIODevice::KeysCashPath(folder, 3, QString::fromUtf8(serial));
    SCOPED_TRACE(serial);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^/f/3_h[0-9a-f]{32}\\.km$")).match(path).hasMatch()) << path.toStdString();
  }
  EXPECT_NE(TBIODevice::KeysCashPath(folder, 3, QStringLiteral("a/b")), TBIODevice::KeysCashPath(folder, 3, QStringLiteral("a b")));
  // 64 plain characters are a name; 65 are hashed.
  EXPECT_EQ(TBIODevice::KeysCashPath(folder, 3, QString(64, 'A')), QStringLiteral("/f/3_") + QString(64, 'A') + QStringLiteral(".km"));
  EXPECT_TRUE(TBIODevice::KeysCashPath(folder, 3, QString(65, 'A')).startsWith(QStringLiteral("/f/3_h")));
}
