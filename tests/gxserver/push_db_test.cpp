#include "push_fixture.h"

#include "qvkHash.h"
#include "uGXZKTecoPushSDKSQLite.h"

namespace {
// The layout of an upload: a row name, then TAB-separated name=value cells.
void UploadLayout(TqvkCustomColumnList &aList) {
  aList.SetNameValueSeparator(QLatin1Char(' '));
  aList.SetColumnSeparator(QLatin1Char('\t'));
  aList.SetCellNameValueSeparator(QLatin1Char('='));
}

class PushDatabase : public PushFixture {
protected:
  QString DBPath(const QString &aName) { return GetDevicesFolder() + aName + QStringLiteral(".db"); }

  static int RowCount(TqvkCustomSQLite *aDB, const QString &aTable) {
    TStringList rows;
    rows.SetNameValueSeparator(QChar());
    aDB->QueryTable(aTable, &rows, nullptr, QStringLiteral("COUNT(*) AS n"), QString());
    return rows.Count() > 0 ? rows.Get(0).toInt() : -1;
  }
  static void Put(TZKTecoPushSDKSQLite *aDB, const QString &aLine) {
    TqvkCustomColumnList rows;
    UploadLayout(rows);
    rows.Add(aLine);
    aDB->ReplaceTable(QString(), &rows);
  }
};

} // namespace

TEST_F(PushDatabase, AttendanceReopenKeepsLogsAndEmptiesTheRest) {
  const QString path = DBPath("A1");
  {
    auto db = TZKTecoPushSDKSQLite::Open<TZKTecoPushSDKDeviceBaseAtt>(path);
    Put(db.get(), "OpLog ID=0\tOpType=4\tOpTime=2024-01-01 10:00:00");
    Put(db.get(), "AttLog ID=0\tPin=5\tAccTime=2024-01-01 10:00:00");
    Put(db.get(), "OptionInfo OptionName=LockOn\tOptionValue=5");
    Put(db.get(), "USER Pin=5\tName=U");
    Put(db.get(), "BioData Pin=5\tType=1\tNo=0\tIdx=0\tTmp=AAA");
    Put(db.get(), "Face Pin=5\tFID=0\tTmp=BBB");
    Put(db.get(), "FP Pin=5\tFID=0\tTmp=CCC");
    Put(db.get(), "FVein Pin=5\tFID=0\tIdx=0\tTmp=DDD");
    Put(db.get(), "AC_STATUS ID=0\tDoorStatus=1");
    EXPECT_EQ(RowCount(db.get(), "USER"), 1);
  }
  auto db = TZKTecoPushSDKSQLite::Open<TZKTecoPushSDKDeviceBaseAtt>(path);
  for (const char *kept : {"OpLog", "AttLog", "OptionInfo"}) EXPECT_EQ(RowCount(db.get(), kept), 1) << kept;
  for (const char *gone : {"USER", "BioData", "Face", "FP", "FVein", "AC_STATUS"})
    EXPECT_EQ(RowCount(db.get(), gone), 0) << gone;
  EXPECT_EQ(RowCount(db.get(), "ERRORLOG"), 0);
  EXPECT_EQ(RowCount(db.get(), "BioPhoto"), 0);
}

TEST_F(PushDatabase, AccessControlHasFiftyTimeWindowsFirstAlwaysOpen) {
  auto db = TZKTecoPushSDKSQLite::Open<TZKTecoPushSDKDeviceBaseAcc>(DBPath("C1"));
  EXPECT_EQ(RowCount(db.get(), "AccTimeZone"), 50);
  TqvkCustomStrings row;
  db->QueryTable("AccTimeZone", &row, nullptr, QString(), "UID=?", QVariantList{1});
  for (const char *day : {"Sun", "Mon", "Tues", "Wed", "Thurs", "Fri", "Sat"}) {
    EXPECT_EQ(row.Values(QString::fromLatin1(day) + "Start"), "0") << day;
    EXPECT_EQ(row.Values(QString::fromLatin1(day) + "End"), "2359") << day;
  }
  // No attendance-only tables in this kind.
  auto exists = [&](const char *aTable) {
    TStringList n;
    n.SetNameValueSeparator(QChar());
    db->Query("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name=?", QVariantList{aTable}, &n);
    return n.Count() == 1 && n.Get(0) == "1";
  };
  EXPECT_FALSE(exists("BioPhoto"));
  EXPECT_FALSE(exists("ERRORLOG"));
  EXPECT_TRUE(exists("AccTimeZone"));
}

TEST_F(PushDatabase, MasterTokenIsSignedCrcOfSerialTabName) {
  auto db = TZKTecoPushSDKSQLite::Open<TZKTecoPushSDKMasterBase>(GetMasterDBFileName());
  TqvkCustomStrings row;
  row.Add("SN=A1");
  row.Add("DeviceName=Gate");
  db->UpdateTable("Devices", &row);
  const QString want = QString::number(qint32(TqvkHash::CRC32(QStringLiteral("A1\tGate"))));
  EXPECT_EQ(row.Values("Token"), want);
  TqvkCustomStrings back;
  db->QueryTable("Devices", &back, nullptr, "Token", "SN=?", QVariantList{"A1"});
  EXPECT_EQ(back.Values("Token"), want);
}

TEST_F(PushDatabase, RepeatedLogLineIsStoredOnceAndTemplatesHashTheirContent) {
  auto db = TZKTecoPushSDKSQLite::Open<TZKTecoPushSDKDeviceBaseAtt>(DBPath("A2"));
  Put(db.get(), "AttLog ID=0\tPin=5\tAccTime=2024-01-01 10:00:00\tStatus=0");
  Put(db.get(), "AttLog ID=0\tPin=5\tAccTime=2024-01-01 10:00:00\tStatus=0");
  EXPECT_EQ(RowCount(db.get(), "AttLog"), 1);

  TqvkCustomColumnList faces;
  UploadLayout(faces);
  faces.Add("Face Pin=5\tFID=0\tTmp=TEMPLATE");
  faces.Add("Face Pin=5\tFID=1\tTmp=TEMPLATE");
  ASSERT_TRUE(db->SetRowHashes(QString(), &faces));
  const QString want = TqvkHash::SCRC32(QStringLiteral("TEMPLATE"));
  EXPECT_EQ(faces.GetCellNameValue(0, "hash"), want);
  EXPECT_EQ(faces.GetCellNameValue(1, "hash"), want);
  // Any other table hashes the whole line, as unsigned decimal.
  TqvkCustomColumnList user;
  UploadLayout(user);
  user.Add("USER Pin=5\tName=U");
  db->SetRowHashes(QString(), &user);
  EXPECT_EQ(user.GetCellNameValue(0, "hash"), TqvkHash::SCRC32(QStringLiteral("USER Pin=5\tName=U")));
  EXPECT_FALSE(db->SetRowHashes(QString(), nullptr));
}

TEST_F(PushDatabase, MixedUploadHashesEachRowByItsOwnTable) {
  auto db = TZKTecoPushSDKSQLite::Open<TZKTecoPushSDKDeviceBaseAtt>(DBPath("A3"));
  TqvkCustomColumnList rows;
  UploadLayout(rows);
  rows.Add("OPLOG OpType=6\tOpWho=1");
  rows.Add("FP PIN=1\tFID=0\tTmp=TEMPLATE");
  ASSERT_TRUE(db->SetRowHashes(QString(), &rows));
  EXPECT_EQ(rows.GetCellNameValue(0, "hash"), TqvkHash::SCRC32(QStringLiteral("OPLOG OpType=6\tOpWho=1")));
  EXPECT_EQ(rows.GetCellNameValue(1, "hash"), TqvkHash::SCRC32(QStringLiteral("TEMPLATE")));
}

TEST_F(PushDatabase, JournalStaysWriteAhead) {
  auto db = TZKTecoPushSDKSQLite::Open<TZKTecoPushSDKDeviceBaseAtt>(DBPath("A3"));
  TStringList mode;
  mode.SetNameValueSeparator(QChar());
  db->Query("PRAGMA journal_mode", &mode);
  ASSERT_EQ(mode.Count(), 1);
  EXPECT_EQ(mode.Get(0).toLower(), "wal");
}

namespace {
QStringList Dump(TqvkCustomSQLite *aDB, const QString &aSQL) {
  TStringList rows;
  EXPECT_TRUE(aDB->Query(aSQL, &rows)) << aSQL.toStdString();
  QStringList r;
  for (int i = 0; i < rows.Count(); ++i) r << rows.Get(i);
  return r;
}
} // namespace

TEST_F(PushDatabase, ANewFileCopiedFromTheEmptyDatabaseEqualsOneMadeByItsStatements) {
  // A file that stands already (empty) is made by the schema's statements; a new one is copied.
  ASSERT_TRUE(QDir().mkpath(GetDevicesFolder()));
  QFile empty(DBPath("made"));
  ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
  empty.close();
  auto seed = [](TZKTecoPushSDKDeviceBaseAtt *aDB) {
    TStringList none;
    aDB->Query("INSERT INTO OptionInfo(OptionName, OptionValue) VALUES('Seeded', '1')", &none);
  };
  auto made = TZKTecoPushSDKSQLite::Open<TZKTecoPushSDKDeviceBaseAtt>(DBPath("made"), nullptr, seed, "test+seed");
  auto copied = TZKTecoPushSDKSQLite::Open<TZKTecoPushSDKDeviceBaseAtt>(DBPath("copied"), nullptr, seed, "test+seed");
  auto second = TZKTecoPushSDKSQLite::Open<TZKTecoPushSDKDeviceBaseAtt>(DBPath("second"), nullptr, seed, "test+seed");
  EXPECT_FALSE(made->FromTemplate());
  EXPECT_TRUE(copied->FromTemplate());
  EXPECT_TRUE(second->FromTemplate());
  // (a query answers its first row, one line a column: the rows joined into one value)
  const QString schema = "SELECT group_concat(type || '|' || name || '|' || tbl_name || '|' || ifnull(sql, ''), "
                         "char(10)) AS s FROM (SELECT * FROM sqlite_master ORDER BY type, name)";
  ASSERT_EQ(Dump(made.get(), schema).size(), 1);
  EXPECT_GT(Dump(made.get(), schema).first().count('\n'), 10);
  EXPECT_EQ(Dump(copied.get(), schema), Dump(made.get(), schema));
  const QString options = "SELECT group_concat(OptionName || '=' || OptionValue, ',') AS s FROM OptionInfo";
  EXPECT_TRUE(Dump(made.get(), options).first().contains("Seeded=1"));
  EXPECT_EQ(Dump(copied.get(), options), Dump(made.get(), options));
  EXPECT_EQ(Dump(copied.get(), "PRAGMA journal_mode"), QStringList({"journal_mode=wal"}));
  // A copy is a database of its own.
  Put(copied.get(), "AttLog ID=0\tPin=5\tAccTime=2024-01-01 10:00:00");
  EXPECT_EQ(RowCount(copied.get(), "AttLog"), 1);
  EXPECT_EQ(RowCount(second.get(), "AttLog"), 0);
  EXPECT_FALSE(QFileInfo::exists(DBPath("copied") + ".new"));
}
