#include "push_fixture.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <sqlite3.h>

#include <vector>

#include "logcapture.h"
#include "qvkHash.h"
#include "uGXZKTecoPushSDKSQLite.h"
#include "uPushZKTecoExchanger.h"

namespace {
// The layout of an upload: a row name, then TAB-separated name=value cells.
void UploadLayout(TqvkCustomColumnList &aList) {
  aList.SetNameValueSeparator(QLatin1Char(' '));
  aList.SetColumnSeparator(QLatin1Char('\t'));
  aList.SetCellNameValueSeparator(QLatin1Char('='));
}

// Adds aCount access records of 60-character work codes, a second apart from 10:00:00 on.
void AddAttRecords(TqvkCustomColumnList &vRows, int aCount) {
  for (int i = 0; i < aCount; ++i)
    vRows.Add(QStringLiteral("AttLog ID=0\tPin=%1\tAccTime=2024-01-01 10:%2:%3\tWorkCode=%4")
                  .arg(i)
                  .arg(i / 60 % 60, 2, 10, QLatin1Char('0'))
                  .arg(i % 60, 2, 10, QLatin1Char('0'))
                  .arg(QString(60, QLatin1Char('w'))));
}

// Overwrites with garbage a leaf page in the middle of aTable (by row number), found through the
// file's own page list: 1 when done, 0 when this SQLite has no page list (dbstat) to find one by,
// -1 when the file could not be read or written.
int DamageALeafPageOf(const QString &aFile, const char *aTable) {
  sqlite3 *c = nullptr;
  if (sqlite3_open_v2(aFile.toUtf8().constData(), &c, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close_v2(c);
    return -1;
  }
  int page = 0;
  sqlite3_stmt *st = nullptr;
  const std::string sql = std::string("SELECT pageno FROM dbstat WHERE name='") + aTable + "' AND pagetype='leaf' ORDER BY path";
  if (sqlite3_prepare_v2(c, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
    std::vector<int> leaves;
    while (sqlite3_step(st) == SQLITE_ROW) leaves.push_back(sqlite3_column_int(st, 0));
    if (leaves.size() >= 3) page = leaves[leaves.size() / 2];
  }
  sqlite3_finalize(st);
  sqlite3_close_v2(c);
  if (page == 0) return 0;
  QFile f(aFile);
  return f.open(QIODevice::ReadWrite) && f.seek(qint64(page - 1) * 4096) && f.write(QByteArray(4096, '\xA5')) == 4096 ? 1 : -1;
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
    auto db = TZKTecoPushSDKSQLite::Open<TZKTecoPushSDKDeviceBaseAtt>(FWorkers, path);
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
  auto db = TZKTecoPushSDKSQLite::Open<TZKTecoPushSDKDeviceBaseAtt>(FWorkers, path);
  for (const char *kept : {"OpLog", "AttLog", "OptionInfo"}) EXPECT_EQ(RowCount(db.get(), kept), 1) << kept;
  for (const char *gone : {"USER", "BioData", "Face", "FP", "FVein", "AC_STATUS"})
    EXPECT_EQ(RowCount(db.get(), gone), 0) << gone;
  EXPECT_EQ(RowCount(db.get(), "ERRORLOG"), 0);
  EXPECT_EQ(RowCount(db.get(), "BioPhoto"), 0);
}

TEST_F(PushDatabase, AccessControlHasFiftyTimeWindowsFirstAlwaysOpen) {
  auto db = TZKTecoPushSDKSQLite::Open<TZKTecoPushSDKDeviceBaseAcc>(FWorkers, DBPath("C1"));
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
  auto db = TZKTecoPushSDKSQLite::Open<TZKTecoPushSDKMasterBase>(FWorkers, GetMasterDBFileName());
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
  auto db = TZKTecoPushSDKSQLite::Open<TZKTecoPushSDKDeviceBaseAtt>(FWorkers, DBPath("A2"));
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
  auto db = TZKTecoPushSDKSQLite::Open<TZKTecoPushSDKDeviceBaseAtt>(FWorkers, DBPath("A3"));
  TqvkCustomColumnList rows;
  UploadLayout(rows);
  rows.Add("OPLOG OpType=6\tOpWho=1");
  rows.Add("FP PIN=1\tFID=0\tTmp=TEMPLATE");
  ASSERT_TRUE(db->SetRowHashes(QString(), &rows));
  EXPECT_EQ(rows.GetCellNameValue(0, "hash"), TqvkHash::SCRC32(QStringLiteral("OPLOG OpType=6\tOpWho=1")));
  EXPECT_EQ(rows.GetCellNameValue(1, "hash"), TqvkHash::SCRC32(QStringLiteral("TEMPLATE")));
}

TEST_F(PushDatabase, JournalStaysWriteAhead) {
  auto db = TZKTecoPushSDKSQLite::Open<TZKTecoPushSDKDeviceBaseAtt>(FWorkers, DBPath("A3"));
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
  auto seed = [](TZKTecoPushSDKSQLite *, QList<TqvkSQLiteStep> &vThen) {
    vThen << [](TSQLiteDatabase &c) {
      c.Exec("INSERT INTO OptionInfo(OptionName, OptionValue) VALUES('Seeded', '1')");
      return true;
    };
  };
  auto made = TZKTecoPushSDKSQLite::Open<TZKTecoPushSDKDeviceBaseAtt>(FWorkers, DBPath("made"), nullptr, seed, "test+seed");
  auto copied = TZKTecoPushSDKSQLite::Open<TZKTecoPushSDKDeviceBaseAtt>(FWorkers, DBPath("copied"), nullptr, seed, "test+seed");
  auto second = TZKTecoPushSDKSQLite::Open<TZKTecoPushSDKDeviceBaseAtt>(FWorkers, DBPath("second"), nullptr, seed, "test+seed");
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

namespace {
// Two different lines of a log table whose row texts (the upload line as the table gets it)
// have the same CRC-32: found by walking a fixed sequence of records.
QPair<QString, QString> CollidingLines(const QString &aPrefix, const QString &aPattern) {
  QHash<quint32, QString> seen;
  for (int i = 0;; ++i) {
    const QString line = aPrefix + aPattern.arg(i % 100000).arg(i / 100000);
    const quint32 crc = TqvkHash::CRC32(line);
    const auto it = seen.constFind(crc);
    if (it != seen.constEnd()) return {*it, line};
    seen.insert(crc, line);
  }
}
} // namespace

// Different records whose hashes are equal are both kept, each once however often it comes, and
// the numbers go on from the largest.
TEST_F(PushDatabase, DifferentRecordsWithTheSameHashAreBothKept) {
  const struct {
    const char *Table;
    QString Prefix, Pattern;
  } cases[] = {
      {"AttLog", "AttLog ID=0\t", "Pin=%1\tAccTime=2024-01-%2 10:00:00\tStatus=0"},
      {"OpLog", "OpLog ID=0\t", "OpType=4\tOperator=%1\tOpTime=2024-02-%2 09:00:00\tOpWho=7"},
  };
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Table);
    const auto [a, b] = CollidingLines(c.Prefix, c.Pattern);
    ASSERT_NE(a, b);
    ASSERT_EQ(TqvkHash::CRC32(a), TqvkHash::CRC32(b));
    for (const bool together : {false, true}) {
      auto db = TZKTecoPushSDKSQLite::Open<TZKTecoPushSDKDeviceBaseAtt>(FWorkers, DBPath(QStringLiteral("H%1").arg(++n)));
      if (together) {
        TqvkCustomColumnList rows;
        UploadLayout(rows);
        for (const QString &line : {a, b, a, b}) rows.Add(line);
        ASSERT_TRUE(db->ReplaceTable(QString(), &rows));
      } else
        for (const QString &line : {a, b, b, a}) Put(db.get(), line);
      EXPECT_EQ(RowCount(db.get(), c.Table), 2);
      const QString crc = TqvkHash::SCRC32(a);
      // The first under its hash, the other under the next key of the same hash.
      EXPECT_EQ(Dump(db.get(), QStringLiteral("SELECT group_concat(hash, ',') AS k FROM (SELECT hash FROM %1 ORDER BY ID)")
                                     .arg(c.Table)),
                QStringList({"k=" + crc + "," + QString::number(crc.toLongLong() + (qint64(1) << 32))}));
      EXPECT_EQ(Dump(db.get(), QStringLiteral("SELECT group_concat(ID, ',') AS i FROM (SELECT ID FROM %1 ORDER BY ID)")
                                     .arg(c.Table)),
                QStringList({together ? "i=2,3" : "i=2,4"}));
    }
  }
}

// A log row may name its columns quoted: "ID" is still the number the table gives, and a record
// sent again is still stored once.
TEST_F(PushDatabase, QuotedColumnNamesOfALogRowAreTheColumnsThemselves) {
  for (const char *table : {"AttLog", "OpLog"}) {
    SCOPED_TRACE(table);
    auto db = TZKTecoPushSDKSQLite::Open<TZKTecoPushSDKDeviceBaseAtt>(FWorkers, DBPath(QStringLiteral("Q") + table));
    const QString pattern = QString::fromLatin1(table) == "AttLog"
                                ? QStringLiteral(" \"ID\"=0\t\"Pin\"=%1\tAccTime=2024-01-01 10:00:0%1\tStatus=0")
                                : QStringLiteral(" \"ID\"=0\tOpType=4\t\"Operator\"=%1\tOpTime=2024-02-01 09:00:0%1\tOpWho=7");
    TqvkCustomColumnList rows;
    UploadLayout(rows);
    for (const int n : {1, 2, 1, 3}) rows.Add(QString::fromLatin1(table) + pattern.arg(n));
    ASSERT_TRUE(db->ReplaceTable(QString(), &rows));
    EXPECT_EQ(Dump(db.get(), QStringLiteral("SELECT group_concat(ID, ',') AS i FROM (SELECT ID FROM %1 ORDER BY ID)").arg(table)),
              QStringList({"i=2,3,4"}));
    EXPECT_TRUE(db->LastError().isEmpty()) << db->LastError().toStdString();
  }
}

// A record whose hash has every one of its keys taken by other records is left out, and said so;
// the records that hold the keys all stay.
TEST_F(PushDatabase, ARecordWhoseHashHasNoKeyLeftIsLeftOutAndSaidSo) {
  const auto [a, b] = CollidingLines("AttLog ID=0\t", "Pin=%1\tAccTime=2024-01-%2 10:00:00\tStatus=0");
  auto db = TZKTecoPushSDKSQLite::Open<TZKTecoPushSDKDeviceBaseAtt>(FWorkers, DBPath(QStringLiteral("HFULL")));
  Put(db.get(), a);
  const qint64 crc = TqvkHash::SCRC32(a).toLongLong();
  // The hash's other keys (there are 64 in all), each taken by a record of its own.
  for (int k = 1; k < 64; ++k) {
    TStringList none;
    ASSERT_TRUE(db->Query(QStringLiteral("INSERT INTO AttLog(ID, Pin, AccTime, hash) VALUES(?,?,?,?)"),
                          {1000 + k, 90000 + k, QStringLiteral("2024-03-01 10:00:00"), crc + k * (qint64(1) << 32)}, &none));
  }
  ASSERT_EQ(RowCount(db.get(), "AttLog"), 64);
  Put(db.get(), b);
  EXPECT_EQ(RowCount(db.get(), "AttLog"), 64);
  EXPECT_TRUE(db->LastError().contains(QStringLiteral("record of AttLog left out: 64 other records share its hash")))
      << db->LastError().toStdString();
}

// The records of the report: both confirmed and both stored, through the terminal's upload.
TEST_F(PushDatabase, TheReportedPairOfPunchesIsStoredTwice) {
  TZKTecoPushDevice *d = Quiet("P1", "att");
  ASSERT_TRUE(d && d->Exchanger());
  std::unique_ptr<TqvkCustomColumnList> rows;
  const QString pair = "1123\t2024-09-28 20:18:28\t4\t1\t\t0\t0\n18429\t2023-02-28 09:01:56\t3\t4\t\t0\t0";
  EXPECT_EQ(d->Exchanger()->ProcessUpload("ATTLOG", pair, 0, rows), 2);
  EXPECT_EQ(d->Exchanger()->ProcessUpload("ATTLOG", pair, 0, rows), 2);
  EXPECT_EQ(Dump(d->DB(), "SELECT group_concat(Pin, ',') AS p FROM (SELECT Pin FROM AttLog ORDER BY ID)"),
            QStringList({"p=1123,18429"}));
}

// A file written before the log tables had their index gets it when it is opened, rows kept.
TEST_F(PushDatabase, AnOlderFileGetsTheIndexesWhenOpened) {
  const QString path = DBPath("OLD");
  {
    auto db = TZKTecoPushSDKSQLite::Open<TZKTecoPushSDKDeviceBaseAtt>(FWorkers, path);
    Put(db.get(), "AttLog ID=0\tPin=5\tAccTime=2024-01-01 10:00:00");
    TStringList none;
    for (const char *index : {"AttLog_ID", "OpLog_ID"})
      db->Query(QStringLiteral("DROP INDEX \"%1\"").arg(QLatin1String(index)), &none);
    EXPECT_EQ(Dump(db.get(), "SELECT count(*) AS n FROM sqlite_master WHERE type='index' AND name LIKE '%Log_ID'"),
              QStringList({"n=0"}));
  }
  auto db = TZKTecoPushSDKSQLite::Open<TZKTecoPushSDKDeviceBaseAtt>(FWorkers, path);
  EXPECT_EQ(Dump(db.get(), "SELECT group_concat(name, ',') AS n FROM (SELECT name FROM sqlite_master WHERE "
                           "type='index' AND name LIKE '%Log_ID' ORDER BY name)"),
            QStringList({"n=AttLog_ID,OpLog_ID"}));
  EXPECT_EQ(RowCount(db.get(), "AttLog"), 1);
  // The largest number is read through the index, not by walking the table.
  EXPECT_TRUE(Dump(db.get(), "EXPLAIN QUERY PLAN SELECT IFNULL(MAX(\"ID\"),0) FROM \"AttLog\"").join(' ').contains("AttLog_ID"));
}

namespace {
// The rows of aSQL on an open file, each as its values with their types.
QStringList Rows(sqlite3 *db, const QString &aSQL) {
  QStringList out;
  sqlite3_stmt *st = nullptr;
  if (sqlite3_prepare_v2(db, aSQL.toUtf8().constData(), -1, &st, nullptr) != SQLITE_OK)
    return QStringList{QStringLiteral("cannot read: ") + aSQL};
  while (sqlite3_step(st) == SQLITE_ROW) {
    QString row;
    for (int i = 0; i < sqlite3_column_count(st); ++i) {
      const char *text = reinterpret_cast<const char *>(sqlite3_column_text(st, i));
      row += QString::number(sqlite3_column_type(st, i)) + QLatin1Char(':') +
             (text ? QString::fromUtf8(text) : QStringLiteral("NULL")) + QLatin1Char('|');
    }
    out << row;
  }
  sqlite3_finalize(st);
  return out;
}

// What aRead reads from the file aPath (opened with SQLite alone, read-only), or why nothing.
template <class F> QStringList OnFile(const QString &aPath, F aRead) {
  sqlite3 *db = nullptr;
  if (sqlite3_open_v2(QFile::encodeName(aPath).constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return {QStringLiteral("cannot open ") + aPath};
  }
  const QStringList r = aRead(db);
  sqlite3_close(db);
  return r;
}

// Everything a file holds: every schema entry (by type and name), then every table's rows
// (sorted).
QStringList FileContent(const QString &aPath) {
  return OnFile(aPath, [](sqlite3 *db) {
    QStringList r = Rows(db, "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY type, name");
    for (const QString &t : Rows(db, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name")) {
      const QString name = t.section(QLatin1Char(':'), 1).chopped(1);
      QStringList content = Rows(db, QStringLiteral("SELECT * FROM \"%1\"").arg(name));
      content.sort();
      r << QStringLiteral("== ") + name << content;
    }
    return r;
  });
}

qint64 SchemaVersion(const QString &aPath) {
  const QStringList v = OnFile(aPath, [](sqlite3 *db) { return Rows(db, "PRAGMA schema_version"); });
  return v.size() == 1 ? v.first().section(QLatin1Char(':'), 1).chopped(1).toLongLong() : -1;
}

bool RunOn(const QString &aPath, const QStringList &aSQL) {
  sqlite3 *db = nullptr;
  bool ok = sqlite3_open_v2(QFile::encodeName(aPath).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
  for (const QString &sql : aSQL)
    ok = ok && sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}
} // namespace

// Opening a terminal's database again leaves the file exactly as dropping the tables the
// terminal sends again and making them anew would: the same schema, the same rows kept, the same
// emptied; an older file gets what it lacks, and a re-sent table that differs from its fresh
// layout is made anew.
TEST_F(PushDatabase, OpeningAKnownFileEqualsDroppingAndMakingTheTablesAnew) {
  const struct {
    const char *Name;
    bool Rows;
    QStringList Change; // on the closed file, before it is opened again
    bool SchemaKept;    // the opening changes no table (the re-sent ones are emptied in place)
  } cases[] = {
      {"fresh", false, {}, true},
      {"rows", true, {}, true},
      {"added column in a re-sent table", true, {"ALTER TABLE \"USER\" ADD COLUMN Extra TEXT"}, false},
      {"index of its own on a re-sent table", true, {"CREATE INDEX FP_Tmp ON FP(Tmp)"}, false},
      {"older file", true, {"DROP TABLE AccGroup", "ALTER TABLE OpLog DROP COLUMN Value3"}, false},
      {"older re-sent table", true, {"ALTER TABLE Face DROP COLUMN Valid"}, false},
  };
  int n = 0;
  for (const int kind : {1, 2}) {
    auto open = [&](const QString &aPath) -> std::unique_ptr<TZKTecoPushSDKDeviceBase> {
      if (kind == 1) return TZKTecoPushSDKSQLite::Open<TZKTecoPushSDKDeviceBaseAtt>(FWorkers, aPath);
      return TZKTecoPushSDKSQLite::Open<TZKTecoPushSDKDeviceBaseAcc>(FWorkers, aPath);
    };
    for (const auto &c : cases) {
      SCOPED_TRACE(QStringLiteral("%1, kind %2").arg(QLatin1String(c.Name)).arg(kind).toStdString());
      const QString path = DBPath(QStringLiteral("K%1").arg(++n)), dropped = DBPath(QStringLiteral("D%1").arg(n));
      {
        auto db = open(path);
        if (c.Rows) {
          QStringList lines = {"OpLog ID=0\tOpType=4\tOpTime=2024-01-01 10:00:00",
                               "AttLog ID=0\tPin=5\tAccTime=2024-01-01 10:00:00",
                               "OptionInfo OptionName=LockOn\tOptionValue=5",
                               "USER Pin=5\tName=U",
                               "BioData Pin=5\tType=1\tNo=0\tIdx=0\tTmp=AAA",
                               "Face Pin=5\tFID=0\tTmp=BBB",
                               "FP Pin=5\tFID=0\tTmp=CCC",
                               "FVein Pin=5\tFID=0\tIdx=0\tTmp=DDD",
                               "AC_STATUS ID=0\tDoorStatus=1",
                               "PolvarMaxLogs ID=1\tAttLog=7",
                               "AccTimeZone UID=3\tSunStart=800",
                               "AccGroup ID=2\tVerify=1",
                               "AccUnlockComb UID=4\tGroup1=2"};
          if (kind == 1) lines << "ERRORLOG ErrCode=1\tErrMsg=E" << "BioPhoto Pin=5\tType=0\tContent=EEE";
          for (const QString &line : lines) Put(db.get(), line);
        }
      }
      ASSERT_TRUE(RunOn(path, c.Change));
      // The file as dropping the re-sent tables and making them anew leaves it.
      ASSERT_TRUE(QFile::copy(path, dropped));
      QStringList drops;
      for (const QString &t : TZKTecoPushSDKDeviceBase::DroppedTables(kind))
        drops << QStringLiteral("DROP TABLE IF EXISTS \"%1\"").arg(t);
      ASSERT_TRUE(RunOn(dropped, drops));
      open(dropped).reset();
      const qint64 version = SchemaVersion(path);
      open(path).reset();
      EXPECT_EQ(SchemaVersion(path) == version, c.SchemaKept) << version;
      const QStringList got = FileContent(path), want = FileContent(dropped);
      EXPECT_EQ(got, want);
      // What that means, spelt out.
      const QString all = got.join(QLatin1Char('\n'));
      EXPECT_FALSE(all.contains("Extra"));
      EXPECT_FALSE(all.contains("FP_Tmp"));
      EXPECT_TRUE(all.contains("\"Value3\" INT DEFAULT 0"));
      EXPECT_TRUE(all.contains("CREATE TABLE \"Face\"(\"Pin\" INT NOT NULL,\"FID\" INT DEFAULT 0,\"Size\" INT DEFAULT "
                               "0,\"Valid\" INT DEFAULT 0,"));
      EXPECT_TRUE(all.contains("3:table|3:AccGroup|"));
      const auto rowsOf = [&got](const char *aTable) {
        const qsizetype at = got.indexOf(QStringLiteral("== ") + QLatin1String(aTable));
        qsizetype end = at + 1;
        while (end < got.size() && !got[end].startsWith(QLatin1String("== "))) ++end;
        return at < 0 ? -1 : int(end - at - 1);
      };
      for (const char *gone : {"USER", "BioData", "Face", "FP", "FVein", "AC_STATUS"})
        EXPECT_EQ(rowsOf(gone), 0) << gone;
      for (const char *kept : {"OpLog", "AttLog", "PolvarMaxLogs", "AccUnlockComb"})
        EXPECT_EQ(rowsOf(kept), c.Rows ? 1 : 0) << kept;
      EXPECT_EQ(rowsOf("OptionInfo"), kind == 1 && c.Rows ? 1 : 0);
    }
  }
}

// A terminal's file with a page of garbage among its records' pages: opened again, it is set aside
// and a new one takes every record the damaged one still gives, those before the bad page and
// those after it; tables rebuilt at every opening are not taken, and the new file is whole.
TEST_F(PushDatabase, ADamagedFileIsSetAsideAndWhatItStillGivesIsKept) {
  const QString path = DBPath("DMG");
  constexpr int records = 600;
  {
    auto db = TZKTecoPushSDKSQLite::Open<TZKTecoPushSDKDeviceBaseAtt>(FWorkers, path);
    TqvkCustomColumnList rows;
    UploadLayout(rows);
    AddAttRecords(rows, records);
    rows.Add(QStringLiteral("USER Pin=5\tName=U"));
    rows.Add(QStringLiteral("OptionInfo OptionName=LockOn\tOptionValue=5"));
    db->ReplaceTable(QString(), &rows);
    ASSERT_EQ(RowCount(db.get(), "AttLog"), records);
  }
  // A leaf page of the records' table in the middle of it.
  const int damaged = DamageALeafPageOf(path, "AttLog");
  ASSERT_GE(damaged, 0);
  if (damaged == 0) GTEST_SKIP() << "this SQLite has no page list (dbstat) to find a leaf page by";
  auto db = TZKTecoPushSDKSQLite::Open<TZKTecoPushSDKDeviceBaseAtt>(FWorkers, path);
  ASSERT_TRUE(db->SchemaReady());
  const int kept = RowCount(db.get(), "AttLog");
  EXPECT_LT(kept, records);
  EXPECT_GT(kept, records * 3 / 4);
  // Both sides of the bad page.
  TStringList ends;
  ends.SetNameValueSeparator(QChar());
  db->Query("SELECT MIN(Pin), MAX(Pin) FROM AttLog", &ends);
  ASSERT_EQ(ends.Count(), 2);
  EXPECT_EQ(ends.Get(0), "0");
  EXPECT_EQ(ends.Get(1), QString::number(records - 1));
  EXPECT_EQ(RowCount(db.get(), "USER"), 0);
  TqvkCustomStrings option;
  db->QueryTable("OptionInfo", &option, nullptr, QString(), "OptionName=?", QVariantList{"LockOn"});
  EXPECT_EQ(option.Values("OptionValue"), "5");
  TStringList check;
  check.SetNameValueSeparator(QChar());
  db->Query("PRAGMA quick_check", &check);
  EXPECT_EQ(check.Text().trimmed(), "ok");
  // The damaged file stays beside the new one.
  const QStringList aside = QDir(GetDevicesFolder()).entryList({"DMG.db.damaged-*"}, QDir::Files);
  EXPECT_EQ(aside.filter(QRegularExpression("damaged-[0-9-]+$")).size(), 1) << aside.join(' ').toStdString();
}

// When a damaged file is set aside, the log names exactly the tables of which the new file keeps
// no column (a table of the old file's own layout under a name the new file uses otherwise), not
// those whose rows it took, nor the file's own tables it made anew.
TEST_F(PushDatabase, TheLogOfASetAsideFileNamesTheTablesOfWhichNoColumnIsKept) {
  const QString path = DBPath("DMG2");
  {
    auto db = TZKTecoPushSDKSQLite::Open<TZKTecoPushSDKDeviceBaseAtt>(FWorkers, path);
    TqvkCustomColumnList rows;
    UploadLayout(rows);
    AddAttRecords(rows, 600);
    rows.Add(QStringLiteral("OpLog ID=0\tOpType=4\tOpTime=2024-01-01 10:00:00"));
    db->ReplaceTable(QString(), &rows);
  }
  {
    // Two tables of a layout the new file does not use, one that is rebuilt at every opening (not
    // taken, so not named), one of the file's own.
    sqlite3 *c = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.toUtf8().constData(), &c, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    for (const char *sql : {"DROP TABLE OptionInfo", "CREATE TABLE OptionInfo(Foo TEXT, Bar TEXT)",
                            "INSERT INTO OptionInfo VALUES('a','b')", "DROP TABLE AccGroup",
                            "CREATE TABLE AccGroup(Other INT)", "INSERT INTO AccGroup VALUES(1)", "DROP TABLE Face",
                            "CREATE TABLE Face(Other INT)", "INSERT INTO Face VALUES(1)",
                            "CREATE TABLE Mine(A TEXT, B TEXT)", "INSERT INTO Mine VALUES('x','y')"})
      EXPECT_EQ(sqlite3_exec(c, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql << ": " << sqlite3_errmsg(c);
    sqlite3_close_v2(c);
  }
  const int damaged = DamageALeafPageOf(path, "AttLog");
  ASSERT_GE(damaged, 0);
  if (damaged == 0) GTEST_SKIP() << "this SQLite has no page list (dbstat) to find a leaf page by";
  testlog::TLogCapture log;
  auto db = TZKTecoPushSDKSQLite::Open<TZKTecoPushSDKDeviceBaseAtt>(FWorkers, path);
  ASSERT_TRUE(db->SchemaReady());
  EXPECT_EQ(RowCount(db.get(), "OpLog"), 1);
  EXPECT_EQ(RowCount(db.get(), "Mine"), 1);
  const QStringList notes = log.Lines().filter(QStringLiteral("in place of the damaged one"));
  ASSERT_EQ(notes.size(), 1) << log.Lines().join('\n').toStdString();
  static const QRegularExpression named(QStringLiteral("(\\w+): no column of it is kept by the new file"));
  QStringList tables;
  for (auto m = named.globalMatch(notes[0]); m.hasNext();) tables << m.next().captured(1);
  tables.sort();
  EXPECT_EQ(tables, (QStringList{"AccGroup", "OptionInfo"})) << notes[0].toStdString();
}
