#include "push_fixture.h"

#include "qvkHash.h"
#include "uGXZKTecoPushSDKSQLite.h"

namespace {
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
    rows.SetNameValueSeparator(QLatin1Char(' '));
    rows.SetColumnSeparator(QLatin1Char('\t'));
    rows.SetCellNameValueSeparator(QLatin1Char('='));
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
  faces.SetNameValueSeparator(QLatin1Char(' '));
  faces.SetColumnSeparator(QLatin1Char('\t'));
  faces.SetCellNameValueSeparator(QLatin1Char('='));
  faces.Add("Face Pin=5\tFID=0\tTmp=TEMPLATE");
  faces.Add("Face Pin=5\tFID=1\tTmp=TEMPLATE");
  ASSERT_TRUE(db->SetRowHashes(QString(), &faces));
  const QString want = TqvkHash::SCRC32(QStringLiteral("TEMPLATE"));
  EXPECT_EQ(faces.GetCellNameValue(0, "hash"), want);
  EXPECT_EQ(faces.GetCellNameValue(1, "hash"), want);
  // Any other table hashes the whole line, as unsigned decimal.
  TqvkCustomColumnList user;
  user.SetNameValueSeparator(QLatin1Char(' '));
  user.SetColumnSeparator(QLatin1Char('\t'));
  user.SetCellNameValueSeparator(QLatin1Char('='));
  user.Add("USER Pin=5\tName=U");
  db->SetRowHashes(QString(), &user);
  EXPECT_EQ(user.GetCellNameValue(0, "hash"), TqvkHash::SCRC32(QStringLiteral("USER Pin=5\tName=U")));
  EXPECT_FALSE(db->SetRowHashes(QString(), nullptr));
}

TEST_F(PushDatabase, JournalStaysWriteAhead) {
  auto db = TZKTecoPushSDKSQLite::Open<TZKTecoPushSDKDeviceBaseAtt>(DBPath("A3"));
  TStringList mode;
  mode.SetNameValueSeparator(QChar());
  db->Query("PRAGMA journal_mode", &mode);
  ASSERT_EQ(mode.Count(), 1);
  EXPECT_EQ(mode.Get(0).toLower(), "wal");
}
