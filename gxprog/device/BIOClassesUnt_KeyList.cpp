/*
 * Keeps a terminal's users in an SQLite file and converts them between table rows, key objects,
 * key text and packed records. Columns are paired with a key's published properties by name, so
 * key classes with different properties share the same statements. OpenCash opens the file on
 * demand, creates and migrates the tables and reads the real column lists from which writes are
 * built. FItems mirrors the IDs in memory and is rebuilt by LoadBIOKeysCash. A batch runs from
 * BeginUpdate to EndUpdate or CancelUpdate and collects seen and modified IDs on the way. A delete
 * sweep flags all rows, lets stores clear the flag, then removes the rows still flagged.
 */
#include "BIOClassesUnt_KeyList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaProperty>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <climits>
#include <memory>
#include <stdexcept>

#include <sqlite3.h>

#include "BIOClassesUnt.h"
#include "BIOClassesUnt_Shedules.h"
#include "formatsettings.h"
#include "uChecksums.h"
#include "uPropertyAccess.h"
#include "uDriverText.h"

using drivertext::PascalTrim;

namespace {

// The schema, statement for statement as every cache file has been created.
const char *const cCreateStatements[] = {
    "CREATE TABLE if not exists Marks (ID INTEGER PRIMARY KEY UNIQUE, gtype INTEGER,  Owner STRING (125) NOT NULL, "
    "Enabled INTEGER NOT NULL, Flag INTEGER DEFAULT (0), level INTEGER, Start DATE NOT NULL, Finish DATE NOT NULL, "
    "sh1 TEXT (56) NOT NULL, sh2 TEXT (56), sh3 TEXT (56), AC INTEGER NOT NULL, Passw TEXT (16), Card BIGINT, "
    "FingerHash BIGINT, FaceHash BIGINT, PalmHash BIGINT) ",
    "CREATE INDEX if not exists idxFlag ON Marks (ID, Flag);",
    "CREATE INDEX if not exists PasswIdx ON Marks (ID, Passw);",
    "CREATE INDEX if not exists CardIdx ON Marks (ID, Card);",
    "CREATE INDEX if not exists FaceIdx ON Marks (ID, FaceHash);",
    "CREATE INDEX if not exists FingerIdx ON Marks (ID, FingerHash);",
    "CREATE INDEX if not exists PalmIdx ON Marks (ID, PalmHash);",
    "CREATE TABLE if not exists BioTemplates (ID INTEGER NOT NULL PRIMARY KEY, finger TEXT, face TEXT, palm TEXT);",
    "CREATE TABLE if not exists Schedules (ID INTEGER PRIMARY KEY NOT NULL UNIQUE, Schedule STRING (56) NOT NULL);",
    // Whose keys these are: many terminals keep the factory number, so the number alone does not
    // tell one terminal's cache from another's.
    "CREATE TABLE if not exists Terminal (SerialNumber TEXT NOT NULL);",
    "PRAGMA journal_mode=WAL;",
};

// Migration step 0 runs this right after dropping the old Marks, hence no "if not exists". It
// holds only the columns of version 1; the later ones are added by the steps that follow.
const char *const cRebuildMarks =
    "CREATE TABLE Marks (     ID         INTEGER      PRIMARY KEY                            UNIQUE,     gtype      "
    "INTEGER,     Owner      STRING (125) NOT NULL,     Enabled    INTEGER      NOT NULL,     Flag       INTEGER      "
    "DEFAULT (0),     level      INTEGER,     Start      DATE         NOT NULL,     Finish     DATE         NOT NULL,   "
    "  sh1        TEXT (56)    NOT NULL,     sh2        TEXT (56),     sh3        TEXT (56),     AC         INTEGER      "
    "NOT NULL,     Passw      TEXT (16),     Card       BIGINT,     FingerHash BIGINT,     FaceHash   BIGINT,     "
    "PalmHash   BIGINT ); ";

// Dropping Marks drops its indexes as well, so step 0 has to create them again.
const char *const cRebuildIndexes[] = {
    "CREATE INDEX idxFlag ON Marks (ID, Flag); ",       "CREATE INDEX PasswIdx ON Marks (ID, Passw); ",
    "CREATE INDEX CardIdx ON Marks (ID, Card); ",       "CREATE INDEX FaceIdx ON Marks (ID, FaceHash); ",
    "CREATE INDEX FingerIdx ON Marks (ID, FingerHash); ", "CREATE INDEX PalmIdx ON Marks (ID, PalmHash); ",
};

QString S(const char *aText) { return QString::fromLatin1(aText); }

// In this format "nn" is minutes. Milliseconds are lost, and 0 still gives text, 1899-12-30 at
// midnight, which the NOT NULL columns Start and Finish need.
QString DBDateText(TDateTime aValue) { return FormatDateTime(QStringLiteral("yyyy-mm-dd hh:nn:ss"), aValue); }

// A stored date: "yyyy-mm-dd", optionally with the time (seconds and milliseconds optional), or a
// number of days as the date-time itself.
bool DBDateValue(const QVariant &aValue, TDateTime &vValue) {
  // A date column can hold numbers as well as text, so the type of the value itself decides, not
  // the column.
  if (aValue.typeId() == QMetaType::Double || aValue.typeId() == QMetaType::LongLong) {
    vValue = aValue.toDouble();
    return true;
  }
  // Groups 1 to 3 are the date, 4 to 7 the time, all of it optional. Being static, the expression
  // is compiled once.
  static const QRegularExpression re(QStringLiteral(
      "^\\s*(\\d{1,4})-(\\d{1,2})-(\\d{1,2})(?:[ T](\\d{1,2}):(\\d{1,2})(?::(\\d{1,2})(?:[.,](\\d{1,3}))?)?)?\\s*$"));
  const QRegularExpressionMatch m = re.match(aValue.toString());
  if (!m.hasMatch()) return false;
  TDateTime d = 0, t = 0;
  // The pattern checks digits only; a date such as 2023-02-30 matches it and is refused here.
  // vValue is left untouched on each failure.
  if (!TryEncodeDate(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(), d)) return false;
  if (m.capturedLength(4) > 0) {
    // The fraction is padded on the right to milliseconds: ".5" becomes 500 and ".25" becomes 250.
    // Without padding ".5" would count as 5 ms. A missing fraction or missing seconds read as 0.
    QString ms = m.captured(7);
    while (!ms.isEmpty() && ms.size() < 3) ms += QLatin1Char('0');
    if (!TryEncodeTime(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(), ms.toInt(), t))
      return false;
  }
  // Before day 0 the time of day counts away from zero: day -1 at 06:00 is -1.25. Adding 0.25
  // would give -0.75, which reads as day 0 at 18:00.
  vValue = d >= 0 ? d + t : d - t;
  return true;
}

// The value a column receives from a key property: integers as integers, floating point and
// date-time as date text, Booleans as 0 or 1, strings as text (never NULL).
QVariant PropertyToDB(const QObject *aKey, const QMetaProperty &aProp) {
  const QVariant v = aProp.read(aKey);
  const int id = aProp.metaType().id();
  // SQLite integers are signed 64-bit, so an unsigned 64-bit value passes through qint64 and is
  // stored negative above the signed maximum.
  if (IsOrdinalType(id)) return id == QMetaType::ULongLong ? QVariant(qint64(v.toULongLong())) : QVariant(v.toLongLong());
  if (id == QMetaType::Double || id == QMetaType::Float) return DBDateText(v.toDouble());
  if (id == QMetaType::Bool) return QVariant(qint64(v.toBool() ? 1 : 0));
  QString s = v.toString();
  // A null QString is replaced by an empty one, because columns such as Owner and sh1 refuse NULL.
  if (s.isNull()) s = QStringLiteral("");
  return s;
}

// Writes a stored value to a key property by the property's type; NULL leaves it as it is.
void PropertyFromDB(QObject *aKey, const QMetaProperty &aProp, const QVariant &aValue) {
  // Since NULL changes nothing, a key that is reused for several rows must be emptied before each,
  // or it keeps values of the row before.
  if (!aValue.isValid() || aValue.isNull() || !aProp.isWritable()) return;
  const int id = aProp.metaType().id();
  if (IsOrdinalType(id)) {
    // Text found where an integer is expected is parsed, and text that is no number counts as 0.
    const qint64 n = aValue.typeId() == QMetaType::QString ? SysUtils::StrToInt64Def(aValue.toString(), 0) : aValue.toLongLong();
    aProp.write(aKey, OrdinalVariant(id, n));
    return;
  }
  if (id == QMetaType::Double || id == QMetaType::Float) {
    TDateTime d = 0;
    // Text that does not read as a date leaves the property as it was, just as NULL does.
    if (DBDateValue(aValue, d)) aProp.write(aKey, d);
    return;
  }
  if (id == QMetaType::Bool) {
    aProp.write(aKey, aValue.toLongLong() != 0);
    return;
  }
  aProp.write(aKey, aValue.toString());
}

// SQLite types each cell, not the column, so two rows can give different variant types for the
// same column. The readers above therefore test the variant's type. Blobs take the text branch.
QVariant ColumnValue(TSQLiteStatement &st, int c) {
  switch (sqlite3_column_type(st.Handle(), c)) {
  case SQLITE_INTEGER:
    return QVariant(qint64(sqlite3_column_int64(st.Handle(), c)));
  case SQLITE_FLOAT:
    return QVariant(sqlite3_column_double(st.Handle(), c));
  case SQLITE_NULL:
    return QVariant();
  default:
    return st.ColumnText(c);
  }
}

// A whole result in memory; each row has one value per entry of Columns, in the same order.
struct TRows {
  QStringList Columns;
  std::vector<QVariantList> Rows;
};

// Reads every row before returning, so callers can change the same tables while they loop over the
// result. SQLite errors are thrown, not returned.
TRows Select(TSQLiteDatabase &aDB, const QString &aSQL, const QVariantList &aParams = {}) {
  TRows r;
  TSQLiteStatement st(aDB.Handle(), aSQL);
  // An unbound parameter would count as NULL and quietly match nothing, so a wrong count is an
  // error.
  if (st.Bind(aParams) != aParams.size()) throw ESQLiteError(SQLITE_RANGE, QStringLiteral("parameter count"), aSQL);
  for (int c = 0; c < st.ColumnCount(); ++c) r.Columns << st.ColumnName(c);
  while (st.Step()) {
    QVariantList row;
    row.reserve(r.Columns.size());
    for (int c = 0; c < r.Columns.size(); ++c) row << ColumnValue(st, c);
    r.Rows.push_back(std::move(row));
  }
  return r;
}

QString Quote(const QString &aName) { return TqvkSQLiteAliases::QuoteName(aName); }

// A dot counts only after the last slash of either kind: "/data.d/keys" has its dot before the
// slash and becomes "/data.d/keys.db", while "keys.dat" becomes "keys.db".
QString ChangeFileExt(const QString &aPath, const QString &aExt) {
  const int slash = int(std::max(aPath.lastIndexOf(QLatin1Char('/')), aPath.lastIndexOf(QLatin1Char('\\'))));
  const int dot = int(aPath.lastIndexOf(QLatin1Char('.')));
  return (dot > slash ? aPath.left(dot) : aPath) + aExt;
}

const TDateTime cUnixDay = 25569.0; // 1970-01-01

} // namespace

// ================================================================================================

TBIOKeyList::TBIOKeyList(TBIODevice *Parent) : FParentDevice(Parent) {}

TBIOKeyList::~TBIOKeyList() {
  // Whatever a batch left open is kept: the rows it wrote are whole keys.
  if (FUpdateTransaction) {
    // An exception must not leave a destructor. If the commit fails, the reset below ends the
    // transaction uncommitted.
    try {
      FUpdateTransaction->Commit();
    } catch (...) {
    }
    // The scope works on FDB, so it is ended here explicitly, whatever the order in which the
    // members are destroyed.
    FUpdateTransaction.reset();
  }
}

TBIOKey *TBIOKeyList::Prototype() {
  // Made on first use, not in the constructor: the device's own key class is known only once the
  // device is constructed.
  if (!FFBIOKey && FParentDevice) FFBIOKey = FParentDevice->CreateNewKey();
  return FFBIOKey.get();
}

// aOfClass supplies only the class, none of its values. Without it the device's key class is used.
// The result is null when there is neither, so callers have to test it.
std::unique_ptr<TBIOKey> TBIOKeyList::NewKey(const TBIOKey *aOfClass) {
  const TBIOKey *cls = aOfClass ? aOfClass : Prototype();
  return cls ? cls->NewOfSameClass() : nullptr;
}

// Setting the same path again changes nothing, not even a running batch. A new path drops an open
// batch without committing it, and FItems stays empty until the list is loaded or keys are stored.
void TBIOKeyList::SetFilePath(const QString &Value) {
  if (Value == FFilePath) return;
  // The transaction belongs to the open connection and has to end before Close.
  FUpdateTransaction.reset();
  FUpdateMode = false;
  FBatchMode = false;
  FDB.Close();
  FItems.clear();
  FKeyStatus.clear();
  FModifiedKeys.clear();
  FKeys.clear();
  FHasCurrent = false;
  FFilePath = Value;
  FFailure.clear();
}

// Empty both when the cache cannot be opened and when no serial has been stored.
QString TBIOKeyList::OwnerSerial() {
  if (!OpenCash()) return QString();
  const TRows r = Select(FDB, QStringLiteral("select SerialNumber from Terminal limit 1"));
  return r.Rows.empty() || r.Rows.front().isEmpty() ? QString() : r.Rows.front().front().toString();
}

bool TBIOKeyList::SetOwnerSerial(const QString &aSerial) {
  if (!OpenCash()) return false;
  try {
    // Delete and insert form one unit, which keeps the table at no more than one row. Release is
    // reached only when both have succeeded.
    TSQLiteSavepoint sp(FDB);
    FDB.Exec(QStringLiteral("delete from Terminal"));
    FDB.Exec(QStringLiteral("insert into Terminal (SerialNumber) values (?)"), {aSerial});
    sp.Release();
  } catch (const ESQLiteError &e) {
    FFailure = SQLiteFailureText(e.Code(), e.Message());
    return false;
  } catch (...) {
    FFailure = SQLiteFailureText(SQLITE_ERROR, QString());
    return false;
  }
  return true;
}

QString TBIOKeyList::SQLiteFailureText(int aCode, const QString &aMessage) {
  // Extended result codes carry the primary code in their low byte: 266, a read error, gives 266 &
  // 255 = 10, which is SQLITE_IOERR. The default text shows the full code.
  switch (aCode & 0xff) {
  case SQLITE_NOTADB: return QStringLiteral("файл не является базой данных ключей");
  case SQLITE_CORRUPT: return QStringLiteral("файл поврежден");
  case SQLITE_CANTOPEN: return QStringLiteral("файл не удалось открыть (нет доступа к файлу или к его папке)");
  case SQLITE_READONLY: return QStringLiteral("файл доступен только для чтения");
  case SQLITE_PERM:
  case SQLITE_AUTH: return QStringLiteral("нет прав доступа к файлу");
  case SQLITE_BUSY:
  case SQLITE_LOCKED: return QStringLiteral("файл занят другой программой");
  case SQLITE_FULL: return QStringLiteral("на диске нет места");
  case SQLITE_IOERR: return QStringLiteral("ошибка чтения или записи диска");
  default:
    return QStringLiteral("ошибка SQLite %1").arg(aCode) +
           (aMessage.isEmpty() ? QString() : QStringLiteral(" (") + aMessage + QLatin1Char(')'));
  }
}

// Uses a read-only connection of its own, so asking creates no file and migrates nothing. True
// with an empty vSerial means that no owner is recorded: no file, no table, no row or a NULL.
// False means that the owner could not be determined, and must not be taken for "no owner".
bool TBIOKeyList::ReadOwnerSerial(const QString &aDBFile, QString &vSerial) {
  vSerial.clear();
  if (!QFileInfo::exists(aDBFile)) return true;
  TSQLiteDatabase::ConfigureLibrary();
  sqlite3 *db = nullptr;
  const int opened = sqlite3_open_v2(QFile::encodeName(aDBFile).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
  // SQLite can hand out a handle even when opening fails, and it still has to be closed. The
  // holder therefore takes it before the result is tested; closing a null handle does nothing.
  const std::unique_ptr<sqlite3, int (*)(sqlite3 *)> hold(db, sqlite3_close_v2);
  if (opened != SQLITE_OK) return false;
  sqlite3_busy_timeout(db, 10000);
  // A file without the table (an older version's, or one just made) names no terminal.
  sqlite3_stmt *table = nullptr;
  // A failed prepare leaves the statement null, so the early return has nothing to finalize.
  if (sqlite3_prepare_v2(db, "select 1 from sqlite_master where type='table' and name='Terminal'", -1, &table, nullptr) !=
      SQLITE_OK)
    return false;
  const int found = sqlite3_step(table);
  sqlite3_finalize(table);
  if (found == SQLITE_DONE) return true;
  if (found != SQLITE_ROW) return false;
  sqlite3_stmt *st = nullptr;
  if (sqlite3_prepare_v2(db, "select SerialNumber from Terminal limit 1", -1, &st, nullptr) != SQLITE_OK) return false;
  const int step = sqlite3_step(st);
  // The text belongs to the statement and is valid only until finalize, so it is copied into
  // vSerial first.
  if (step == SQLITE_ROW && sqlite3_column_type(st, 0) != SQLITE_NULL)
    vSerial = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
  sqlite3_finalize(st);
  return step == SQLITE_ROW || step == SQLITE_DONE;
}

QString TBIOKeyList::DataBaseFileName() const { return ChangeFileExt(FFilePath, QStringLiteral(".db")); }

// The gate in front of database work: calling it again on an open database costs nothing. An empty
// path gives false without a failure text; the other failures leave their reason in FFailure.
bool TBIOKeyList::OpenCash() {
  if (FDB.IsOpen()) return true;
  if (FFilePath.trimmed().isEmpty()) return false;
  const QString file = DataBaseFileName();
  const QString folder = QFileInfo(file).absolutePath();
  if (!QDir(folder).exists() && !QDir().mkpath(folder)) {
    FFailure = QStringLiteral("не удалось создать папку «%1»").arg(QDir::toNativeSeparators(folder));
    return false;
  }
  try {
    FDB.Open(file);
    // Set before CreateTables, whose statements may have to wait up to 10 seconds for another
    // connection's lock.
    sqlite3_busy_timeout(FDB.Handle(), 10000);
    CreateTables();
  } catch (const ESQLiteError &e) {
    // Closing again makes the next call start afresh; otherwise IsOpen would pass off a
    // half-prepared database as ready.
    FDB.Close();
    FFailure = SQLiteFailureText(e.Code(), e.Message());
    return false;
  } catch (...) {
    FDB.Close();
    FFailure = SQLiteFailureText(SQLITE_ERROR, QString());
    return false;
  }
  return true;
}

// The order matters: Migrate needs Marks to exist, and ReadColumns must see the columns the
// migration has added. A failed migration does not stop the opening, because Migrate keeps its
// errors to itself.
void TBIOKeyList::CreateTables() {
  for (const char *s : cCreateStatements) FDB.Exec(S(s));
  Migrate();
  ReadColumns();
}

// No row and NULL both give 0, so a caller cannot tell them from a real zero.
int TBIOKeyList::QueryInt(const QString &aSQL, const QVariantList &aParams) {
  const TRows r = Select(FDB, aSQL, aParams);
  if (r.Rows.empty() || r.Rows.front().isEmpty()) return 0;
  return int(r.Rows.front().front().toLongLong());
}

int TBIOKeyList::UserVersion() { return QueryInt(QStringLiteral("PRAGMA user_version")); }

void TBIOKeyList::Migrate() {
  int version = UserVersion();
  // A new file starts at version 0 and runs through every step too. A file whose version is
  // already cSchemaVersion or higher is left alone.
  while (version < cSchemaVersion) {
    bool ok = false;
    try {
      // Each step is one transaction: a step that fails (or a crash inside it) leaves the cache
      // exactly as the previous step left it, the rows of Marks included.
      TSQLiteTransactionScope t(FDB);
      ok = MigrationStep(version);
      if (ok) t.Commit();
    } catch (...) {
      ok = false;
    }
    if (!ok) break;
    // The version is read back from the database, where the step itself has written it. If it has
    // not risen, the loop ends instead of repeating the same step for ever.
    const int next = UserVersion();
    if (next <= version) break;
    version = next;
  }
}

bool TBIOKeyList::MigrationStep(int aVersion) {
  // Adding a column that exists is an error in SQLite, so its presence is checked first.
  auto addColumn = [&](const char *aColumn, const char *aAlter) {
    const QString count = QStringLiteral("SELECT COUNT(*) AS CNTFLD FROM PRAGMA_TABLE_INFO('") + QStringLiteral("Marks") +
                          QStringLiteral("'") + QStringLiteral(") WHERE name=") + QStringLiteral("'") + S(aColumn) +
                          QStringLiteral("'");
    if (QueryInt(count) != 1) FDB.Exec(S(aAlter));
  };
  switch (aVersion) {
  case 0: {
    // Rebuilds Marks with the expected definition. The rows wait in tmp_table, which keeps names
    // and values but no constraints.
    FDB.Exec(QStringLiteral("DROP TABLE IF EXISTS tmp_table; "));
    FDB.Exec(QStringLiteral("CREATE TABLE tmp_table AS SELECT * FROM Marks; "));
    FDB.Exec(QStringLiteral("DROP TABLE IF EXISTS Marks; "));
    FDB.Exec(S(cRebuildMarks));
    // Gives the names found in both tables as one string, such as "ID,Owner,Card". The same string
    // serves as the insert list and the select list, so values stay with their columns whatever
    // the order in the old table. Columns the new table lacks are dropped.
    const QString common = QStringLiteral("SELECT GROUP_CONCAT(name) as name from (SELECT t1.name FROM PRAGMA_TABLE_INFO('") +
                           QStringLiteral("tmp_table") + QStringLiteral("'") +
                           QStringLiteral(") as t1 inner join (SELECT name FROM PRAGMA_TABLE_INFO(") +
                           QStringLiteral("'") + QStringLiteral("Marks") + QStringLiteral("'") +
                           QStringLiteral(")) as t2 on t1.name = t2.name)");
    const TRows r = Select(FDB, common);
    const QString list = r.Rows.empty() || r.Rows.front().isEmpty() ? QString() : r.Rows.front().front().toString();
    if (!list.isEmpty())
      FDB.Exec(QStringLiteral("INSERT INTO Marks (") + list + QStringLiteral(") SELECT ") + list +
               QStringLiteral(" FROM tmp_table"));
    for (const char *s : cRebuildIndexes) FDB.Exec(S(s));
    FDB.Exec(QStringLiteral("DROP TABLE tmp_table; "));
    FDB.Exec(QStringLiteral("PRAGMA user_version = 1;"));
    return true;
  }
  case 1:
    addColumn("SpQRCode", "ALTER TABLE Marks ADD COLUMN SpQRCode TEXT(256);");
    addColumn("ExpDateTimeSpQRCode", "ALTER TABLE Marks ADD COLUMN ExpDateTimeSpQRCode DATETIME;");
    FDB.Exec(QStringLiteral("PRAGMA user_version = 2;"));
    return true;
  case 2:
    addColumn("AlcoholCheck", "ALTER TABLE Marks ADD COLUMN AlcoholCheck INTEGER;");
    FDB.Exec(QStringLiteral("PRAGMA user_version = 3;"));
    return true;
  case 3:
    addColumn("WiegandCode", "ALTER TABLE Marks ADD COLUMN WiegandCode BIGINT;");
    FDB.Exec(QStringLiteral("PRAGMA user_version = 4;"));
    return true;
  case 4:
    // Every finger of a user; the rows of an older cache have none beyond "finger" (NULL here).
    // A program that knows only version 4 reads such a cache as before.
    if (QueryInt(QStringLiteral("SELECT COUNT(*) FROM PRAGMA_TABLE_INFO('BioTemplates') WHERE name='fingers'")) != 1)
      FDB.Exec(QStringLiteral("ALTER TABLE BioTemplates ADD COLUMN fingers TEXT;"));
    FDB.Exec(QStringLiteral("PRAGMA user_version = 5;"));
    return true;
  default:
    return false;
  }
}

// Asks the database rather than relying on the schema version. If migration stopped early, the
// columns still absent are not listed here, and so no statement names them.
void TBIOKeyList::ReadColumns() {
  FMarksColumns.clear();
  FBioColumns.clear();
  // In the rows of table_info, value 1 is the column name.
  for (const auto &row : Select(FDB, QStringLiteral("pragma table_info(Marks);")).Rows) FMarksColumns << row.value(1).toString();
  for (const auto &row : Select(FDB, QStringLiteral("pragma table_info(BioTemplates);")).Rows)
    FBioColumns << row.value(1).toString();
}

// ------------------------------------------------------------------------------------------------
// Rows

bool TBIOKeyList::ReadMarksRow(int aID, TBIOKey *K) {
  // Expects K to be emptied by the caller, since NULL cells change nothing. Columns for which the
  // key class publishes no property are passed over.
  const TRows r = Select(FDB, QStringLiteral("select * from Marks where ID = ?"), {aID});
  if (r.Rows.empty()) return false;
  for (int c = 0; c < r.Columns.size(); ++c) {
    const QMetaProperty p = FindPublishedProperty(K, r.Columns[c]);
    if (p.isValid()) PropertyFromDB(K, p, r.Rows.front()[c]);
  }
  return true;
}

bool TBIOKeyList::ReadBioRow(int aID, TBIOKey *K) {
  const TRows r = Select(FDB, QStringLiteral("select * from BioTemplates where ID = ?"), {aID});
  if (r.Rows.empty()) return false;
  for (int c = 0; c < r.Columns.size(); ++c) {
    // K already carries the ID the row was searched by.
    if (r.Columns[c].compare(QLatin1String("ID"), Qt::CaseInsensitive) == 0) continue;
    const QMetaProperty p = FindPublishedProperty(K, r.Columns[c]);
    if (p.isValid()) PropertyFromDB(K, p, r.Rows.front()[c]);
  }
  return true;
}

// The caller has to know whether the row exists: an insert over an existing ID breaks the primary
// key, and an update of a missing row changes nothing without an error.
void TBIOKeyList::WriteBioRow(TBIOKey *K, bool aExists) {
  QStringList cols, marks;
  QVariantList values;
  for (const QString &c : FBioColumns) {
    const QMetaProperty p = FindPublishedProperty(K, c);
    if (!p.isValid() || !p.isReadable()) continue;
    cols << Quote(c);
    values << PropertyToDB(K, p);
  }
  if (cols.isEmpty()) return;
  if (aExists) {
    QStringList sets;
    for (const QString &c : cols) sets << c + QStringLiteral(" = ?");
    // The ID goes last because the placeholder of the where clause follows those of the set list.
    values << K->ID();
    FDB.Exec(QStringLiteral("update BioTemplates set ") + sets.join(QStringLiteral(", ")) + QStringLiteral(" where ID = ?"),
             values);
  } else {
    for (int i = 0; i < cols.size(); ++i) marks << QStringLiteral("?");
    FDB.Exec(QStringLiteral("insert into BioTemplates (") + cols.join(QStringLiteral(", ")) + QStringLiteral(") values (") +
                 marks.join(QStringLiteral(", ")) + QStringLiteral(")"),
             values);
  }
}

// StoreKey needs this separate read because its comparison key is filled from Marks alone and
// holds no template texts. A missing column, a missing row and NULL all give an empty text.
QString TBIOKeyList::StoredFingers(int aID) {
  if (!FBioColumns.contains(QLatin1String("fingers"), Qt::CaseInsensitive)) return QString();
  const TRows r = Select(FDB, QStringLiteral("select fingers from BioTemplates where ID = ?"), {aID});
  return r.Rows.empty() || r.Rows.front().isEmpty() ? QString() : r.Rows.front().front().toString();
}

// Compares K with the stored row and writes what differs, in both tables. Errors are thrown to the
// caller. K itself can change: it may take over the stored name.
void TBIOKeyList::StoreKey(TBIOKey *K) {
  // Keeps the rows of Marks and BioTemplates in step; inside a batch it nests in the batch's
  // transaction.
  TSQLiteSavepoint sp(FDB);
  const int id = K->ID();
  // The comparison key has the class of K, so both fill their records in the same way. The
  // device's class is the fallback.
  std::unique_ptr<TBIOKey> stored = NewKey(K);
  if (!stored) stored = NewKey(nullptr);
  if (!stored) throw std::logic_error("the key class has no parameterless constructor");
  // After Empty, NULL columns compare as zero or empty text.
  stored->Empty();
  const bool exists = ReadMarksRow(id, stored.get());

  // Flag is left out here because it gets its own update further down. That update runs even when
  // the row has not changed, so an unchanged key survives a delete sweep too.
  auto markColumns = [&](QStringList &vCols, QVariantList &vValues) {
    for (const QString &c : FMarksColumns) {
      if (c.compare(QLatin1String("Flag"), Qt::CaseInsensitive) == 0) continue;
      const QMetaProperty p = FindPublishedProperty(K, c);
      if (!p.isValid() || !p.isReadable()) continue;
      vCols << Quote(c);
      vValues << PropertyToDB(K, p);
    }
  };

  if (exists) {
    // The name is mended before the columns are collected, so the row keeps the long form. With
    // "Storeroom keeper" stored and "Storeroom" arriving, the new name is shorter and contained in
    // the old one, and K gets "Storeroom keeper". An empty name is replaced in the same way.
    if (stored->ToKeyRec() != K->ToKeyRec()) {
      // A terminal cuts names to its own length; the cache keeps the full one.
      if (K->Name().size() < stored->Name().size() && stored->Name().contains(K->Name())) K->SetName(stored->Name());
      QStringList cols;
      QVariantList values;
      markColumns(cols, values);
      QStringList sets;
      for (const QString &c : cols) sets << c + QStringLiteral(" = ?");
      values << id;
      if (!sets.isEmpty())
        FDB.Exec(QStringLiteral("update Marks set ") + sets.join(QStringLiteral(", ")) + QStringLiteral(" where ID = ?"), values);
      // In a batch the ID is only noted for isModifiedKey and no event is raised. Outside one the
      // event comes before the templates are written and before the savepoint is released, so a
      // handler cannot count on finding them stored.
      if (FUpdateMode)
        AddOnce(FModifiedKeys, id);
      else if (OnChange)
        OnChange(K);
    }
  } else {
    QStringList cols, marks;
    QVariantList values;
    markColumns(cols, values);
    for (int i = 0; i < cols.size(); ++i) marks << QStringLiteral("?");
    FDB.Exec(QStringLiteral("insert into Marks (") + cols.join(QStringLiteral(", ")) + QStringLiteral(") values (") +
                 marks.join(QStringLiteral(", ")) + QStringLiteral(")"),
             values);
    if (FUpdateMode)
      AddOnce(FModifiedKeys, id);
    else if (OnAdded)
      OnAdded(K);
  }
  if (FMarksColumns.contains(QLatin1String("Flag"), Qt::CaseInsensitive))
    FDB.Exec(QStringLiteral("update Marks set Flag=? where ID=?"), {0, id});

  const bool hasTemplate = !K->Finger().isEmpty() || !K->Face().isEmpty() || !K->Palm().isEmpty() ||
                           !K->Fingers().isEmpty();
  const bool bioExists = QueryInt(QStringLiteral("select count(*) from BioTemplates where ID = ?"), {id}) > 0;
  if (hasTemplate) {
    // Templates are long texts, so an existing row is rewritten only if a hash or the finger list
    // differs.
    if (bioExists) {
      // The other fingers count as the hashes do: a finger added or gone beside finger 0 is stored.
      if (exists && (K->FingerHash() != stored->FingerHash() || K->FaceHash() != stored->FaceHash() ||
                     K->PalmHash() != stored->PalmHash() || K->Fingers() != StoredFingers(id)))
        WriteBioRow(K, true);
    } else
      WriteBioRow(K, false);
  } else if (exists && ((K->FingerHash() == 0 && stored->FingerHash() != 0) ||
                        (K->FaceHash() == 0 && stored->FaceHash() != 0) || (K->PalmHash() == 0 && stored->PalmHash() != 0))) {
    // Reached only when K has no template text and some hash has gone from non-zero to 0. A key
    // without texts whose hashes are still set, as SetValuePac makes it, keeps its stored
    // templates.
    FDB.Exec(QStringLiteral("delete from BioTemplates where ID = ?"), {id});
  }
  // Notes every key stored during the batch, changed or not; isDeviceKey answers from this set
  // until the batch ends.
  if (FUpdateMode) AddOnce(FKeys, id);
  sp.Release();
}

// Writes the row without comparing it first, which spares the reads of StoreKey. Null keys and IDs
// below 1 are refused before anything is written.
bool TBIOKeyList::ReplaceKey(TBIOKey *K) {
  if (!K || K->ID() <= 0) return false;
  // REPLACE deletes the row with the same ID and inserts a new one. A column not named in the
  // statement falls back to its default, which for Flag is 0.
  auto replaceInto = [&](const QString &aTable, const QStringList &aColumns) {
    QStringList cols, marks;
    QVariantList values;
    for (const QString &c : aColumns) {
      const QMetaProperty p = FindPublishedProperty(K, c);
      if (!p.isValid() || !p.isReadable()) continue;
      cols << Quote(c);
      marks << QStringLiteral("?");
      values << PropertyToDB(K, p);
    }
    if (cols.isEmpty()) return;
    // Values are bound; the statement text depends only on the columns, so it is compiled once
    // per batch and reused for every key.
    TSQLiteStatement &st = FDB.Cached(QStringLiteral("REPLACE INTO ") + aTable + QStringLiteral(" (") +
                                      cols.join(QStringLiteral(", ")) + QStringLiteral(") VALUES (") +
                                      marks.join(QStringLiteral(", ")) + QStringLiteral(")"));
    st.Bind(values);
    st.Run();
  };
  // The rows of both tables and the flag take effect together, on Release.
  TSQLiteSavepoint sp(FDB);
  replaceInto(QStringLiteral("Marks"), FMarksColumns);
  if (!K->Finger().isEmpty() || !K->Face().isEmpty() || !K->Palm().isEmpty() || !K->Fingers().isEmpty())
    replaceInto(QStringLiteral("BioTemplates"), FBioColumns);
  if (!FUpdateMode && FMarksColumns.contains(QLatin1String("Flag"), Qt::CaseInsensitive))
    FDB.Exec(QStringLiteral("update Marks set Flag=? where ID=?"), {0, K->ID()});
  sp.Release();
  return true;
}

// ------------------------------------------------------------------------------------------------
// Keys by ID

std::unique_ptr<TBIOKey> TBIOKeyList::GetValue(int KeyID, bool aReadMissing) {
  // Null stands for an unopened cache, a missing key class, an unknown ID or a failed read alike.
  if (!OpenCash()) return nullptr;
  std::unique_ptr<TBIOKey> K = NewKey(nullptr);
  if (!K) return nullptr;
  if (QueryInt(QStringLiteral("select count(*) from Marks where ID = ?"), {KeyID}) == 0) return nullptr;
  // The key found also becomes the current one, which is what GetKeyFromRecord reads.
  FCurrentID = KeyID;
  FHasCurrent = true;
  if (!GetKeyFromRecord(K.get(), aReadMissing)) return nullptr;
  return K;
}

void TBIOKeyList::SetValue(int KeyID, TBIOKey *K) {
  // The row is chosen by the ID in K; the argument has no influence.
  Q_UNUSED(KeyID);
  if (!K || !OpenCash()) return;
  StoreKey(K);
  // Listed only after StoreKey has returned, so a store that throws adds no ID.
  if (!FItems.contains(K->ID())) FItems.append(K->ID());
}

// Changes the Owner column alone: no event is raised and the key is not noted as modified. An
// unknown ID changes nothing.
void TBIOKeyList::SetName(int KeyID, const QString &aName) {
  if (!OpenCash()) return;
  FDB.Exec(QStringLiteral("update Marks set Owner = ? where ID = ?"), {aName, KeyID});
}

// Reads Marks only; the hashes of the record come from its columns, not from the templates.
TBIOKeyRecPac TBIOKeyList::GetValuePac(int KeyID) {
  if (!OpenCash()) return TBIOKeyRecPac::Empty();
  std::unique_ptr<TBIOKey> K = NewKey(nullptr);
  if (!K) return TBIOKeyRecPac::Empty();
  K->Empty();
  if (!ReadMarksRow(KeyID, K.get())) return TBIOKeyRecPac::Empty();
  return KeyToCash(K.get());
}

std::vector<TBIOKeyRecPac> TBIOKeyList::GetValuesPac() {
  std::vector<TBIOKeyRecPac> out;
  if (!OpenCash()) return out;
  std::unique_ptr<TBIOKey> K = NewKey(nullptr);
  if (!K) return out;
  const TRows r = Select(FDB, QStringLiteral("select * from Marks"));
  std::vector<QMetaProperty> props;
  // The properties are looked up once for all rows. Columns without one keep an invalid entry, so
  // that index c stays the same in props and in each row.
  for (const QString &c : r.Columns) props.push_back(FindPublishedProperty(K.get(), c));
  out.reserve(r.Rows.size());
  for (const QVariantList &row : r.Rows) {
    // One key object serves all rows, and NULL cells would otherwise show the values of the
    // previous one.
    K->Empty();
    for (size_t c = 0; c < props.size(); ++c)
      if (props[c].isValid()) PropertyFromDB(K.get(), props[c], row[int(c)]);
    if (Contains(K->ID())) out.push_back(KeyToCash(K.get()));
  }
  return out;
}

// A record holds hashes but no template texts, and at most 18 characters of the name. StoreKey
// allows for both: it keeps the stored templates while the hashes are set, and the longer stored
// name.
void TBIOKeyList::SetValuePac(int KeyID, const TBIOKeyRecPac &Value) {
  std::unique_ptr<TBIOKey> K = NewKey(nullptr);
  if (!K) return;
  CashToKey(K.get(), Value);
  SetValue(KeyID, K.get());
}

// -1 means that no status was set for the key. Statuses live in memory only and are not written to
// the database.
int TBIOKeyList::GetStatus(int KeyID) const { return FKeyStatus.value(KeyID, -1); }

void TBIOKeyList::SetStatus(int KeyID, int Value) { FKeyStatus.insert(KeyID, Value); }

// ------------------------------------------------------------------------------------------------
// Operations

bool TBIOKeyList::AddKey(TBIOKey *K) {
  // Unlike StoreKey, this raises its events during a batch as well, and whether a key is new is
  // decided by FItems, not by the table.
  if (!OpenCash()) return false;
  if (!ReplaceKey(K)) return false;
  if (FUpdateMode) AddOnce(FModifiedKeys, K->ID());
  if (!FItems.contains(K->ID())) {
    // The event comes before the ID is listed, so a handler can still see from FItems that the key
    // is new.
    if (OnAdded) OnAdded(K);
    FItems.append(K->ID());
  } else if (OnChange)
    OnChange(K);
  return true;
}

void TBIOKeyList::DeleteItem(int KeyId) {
  // The key is known to be gone, listed or not.
  FInDoubt.remove(KeyId);
  // The rows are deleted only for a listed key; for another ID just the doubt is removed.
  if (!FItems.contains(KeyId) || !OpenCash()) return;
  {
    TSQLiteSavepoint sp(FDB);
    FDB.Exec(QStringLiteral("delete from Marks where ID = ?"), {KeyId});
    FDB.Exec(QStringLiteral("delete from BioTemplates where ID = ?"), {KeyId});
    sp.Release();
  }
  // By now the rows are gone but the ID is still listed.
  if (OnDelete) OnDelete(KeyId);
  FItems.removeAll(KeyId);
}

void TBIOKeyList::DeleteItems() {
  // Raised first, while the rows and the list are still there to be read.
  if (OnClear) OnClear();
  Clear(false);
}

// With bOnlyList the rows stay and only the ID list is emptied. On a database that is not open
// nothing happens, not even to the list.
void TBIOKeyList::Clear(bool bOnlyList) {
  if (!FDB.IsOpen()) return;
  if (!bOnlyList) {
    TSQLiteSavepoint sp(FDB);
    FDB.Exec(QStringLiteral("delete from Marks"));
    FDB.Exec(QStringLiteral("delete from BioTemplates"));
    sp.Release();
    FInDoubt.clear();
  }
  FItems.clear();
}

int TBIOKeyList::GetFirstUnicID(quint32 MinID, quint32 MaxID) {
  // With no ID taken, or no cache to ask, the lowest ID is the answer.
  if (!OpenCash() || (FItems.isEmpty() && FInDoubt.isEmpty())) return int(MinID);
  if (MaxID < MinID) return -1;
  // With 2, 3 and 5 listed and 4 in doubt, a search from 2 returns 6. The set keeps each test
  // cheap even with many keys.
  QSet<int> taken(FItems.begin(), FItems.end());
  // A key the terminal may hold is not offered again: a new key would overwrite it.
  taken.unite(FInDoubt);
  // The 64-bit counter lets the loop end when MaxID is the largest 32-bit value, where a 32-bit
  // counter would wrap to 0. INT_MAX is a second limit because IDs are int.
  for (quint64 id = MinID; id <= MaxID && id <= quint64(INT_MAX); ++id)
    if (!taken.contains(int(id))) return int(id);
  return -1;
}

void TBIOKeyList::SetInDoubt(int KeyID, bool aInDoubt) {
  if (aInDoubt)
    FInDoubt.insert(KeyID);
  else
    FInDoubt.remove(KeyID);
}

// Sorted because a QSet has no dependable order.
QList<int> TBIOKeyList::KeysInDoubt() const {
  QList<int> ids(FInDoubt.begin(), FInDoubt.end());
  std::sort(ids.begin(), ids.end());
  return ids;
}

// During a batch this means "stored since BeginUpdate", so it is false for every key at first;
// outside one it means "listed".
bool TBIOKeyList::isDeviceKey(int KeyID) const { return FUpdateMode ? FKeys.contains(KeyID) : FItems.contains(KeyID); }

// Always false outside a batch, because the set is meaningful only within one.
bool TBIOKeyList::isModifiedKey(int KeyID) const { return FUpdateMode && FModifiedKeys.contains(KeyID); }

// Takes names joined by ";" with one value each, such as "Owner;AC" with a list of two. Returns
// the lowest matching ID, or -1 for no match, an unknown column or unequal counts.
int TBIOKeyList::LookupKey(const QString &KeyFields, const QVariant &KeyValues, const TLocateOptions &Options) {
  if (!OpenCash()) return -1;
  const QStringList fields = KeyFields.split(QLatin1Char(';'), Qt::SkipEmptyParts);
  QVariantList values;
  if (KeyValues.typeId() == QMetaType::QVariantList)
    values = KeyValues.toList();
  else
    values << KeyValues;
  if (fields.isEmpty() || fields.size() != values.size()) return -1;
  QStringList where;
  QVariantList params;
  for (int i = 0; i < fields.size(); ++i) {
    const QString name = fields[i].trimmed();
    QString column;
    for (const QString &c : FMarksColumns)
      if (c.compare(name, Qt::CaseInsensitive) == 0) column = c;
    if (column.isEmpty()) return -1; // only the table's own columns are ever named in the statement
    // A null value needs IS NULL, as "= NULL" matches nothing in SQL. A partial search binds its
    // text twice, once for the length and once for the comparison: "Sto" compares the first 3
    // characters. NOCASE folds ASCII letters only.
    const QVariant &v = values[i];
    const QString collate = Options.Contains(loCaseInsensitive) ? QStringLiteral(" COLLATE NOCASE") : QString();
    if (!v.isValid() || v.isNull()) {
      where << Quote(column) + QStringLiteral(" IS NULL");
    } else if (Options.Contains(loPartialKey)) {
      where << QStringLiteral("substr(") + Quote(column) + QStringLiteral(", 1, length(?)) = ?") + collate;
      params << v.toString() << v.toString();
    } else {
      where << Quote(column) + QStringLiteral(" = ?") + collate;
      params << v;
    }
  }
  const TRows r = Select(FDB,
                         QStringLiteral("select ID from Marks where ") + where.join(QStringLiteral(" and ")) +
                             QStringLiteral(" order by rowid limit 1"),
                         params);
  if (r.Rows.empty()) return -1;
  return int(r.Rows.front().front().toLongLong());
}

// The current key moves only on a hit; after a miss the earlier one stays current.
bool TBIOKeyList::FindKey(const QString &KeyFields, const QVariant &KeyValues, const TLocateOptions &Options) {
  const int id = LookupKey(KeyFields, KeyValues, Options);
  if (id == -1) return false;
  FCurrentID = id;
  FHasCurrent = true;
  return true;
}

// Writes nothing itself, since stores go straight to the database; the answer is only whether that
// database is open.
bool TBIOKeyList::SaveKeyCashToFile() { return FDB.IsOpen(); }

// The data set is a copy of the rows at this moment and does not follow later changes. It is null
// when the cache cannot be opened.
std::unique_ptr<TBIODataSet> TBIOKeyList::DeviceKeys() {
  if (!OpenCash()) return nullptr;
  const TRows r = Select(FDB, QStringLiteral("select * from Marks order by rowid"));
  auto ds = std::make_unique<TBIOMemDataSet>(r.Columns);
  for (const auto &row : r.Rows) ds->AppendRecord(row);
  ds->First();
  return ds;
}

// ------------------------------------------------------------------------------------------------
// Key text

QString TBIOKeyList::SaveKeysToString() {
  if (!OpenCash()) return QString();
  TBIOKey *proto = Prototype();
  if (!proto) return QString();
  // The header and all key lines come from the same class, so the names and the values agree in
  // number and order.
  QString r = proto->PropInfoAsText();
  // The IDs come from the table, not from FItems, so keys that are not listed are written too.
  // Afterwards the last key is the current one.
  for (int id : ReadIDs()) {
    std::unique_ptr<TBIOKey> K = proto->NewOfSameClass();
    FCurrentID = id;
    FHasCurrent = true;
    if (K && GetKeyFromRecord(K.get())) r += QStringLiteral("\r\n") + K->AsText();
  }
  return PascalTrim(r);
}

bool TBIOKeyList::ParseKeysText(const QString &sDataSet, const TBIOKey *aOfClass, bool aIDsFromText,
                                std::vector<std::unique_ptr<TBIOKey>> &vKeys) {
  vKeys.clear();
  // Any kind of line end is accepted and empty lines are skipped. The first line holds the
  // property names, the others one key each.
  QStringList lines = PascalTrim(sDataSet).split(QRegularExpression(QStringLiteral("\r\n|\r|\n")), Qt::SkipEmptyParts);
  if (lines.isEmpty() || PascalTrim(lines.first()).isEmpty()) return false;
  const QStringList names = lines.takeFirst().split(QLatin1Char('@'));
  if (names.isEmpty()) return false;
  std::vector<std::unique_ptr<TBIOKey>> keys;
  keys.reserve(size_t(lines.size()));
  for (const QString &line : lines) {
    std::unique_ptr<TBIOKey> k = NewKey(aOfClass);
    if (!k) return false;
    // Fields the header does not name stay at zero or empty.
    k->Empty();
    try {
      if (!k->FromText(line, names)) return false;
    } catch (...) {
      return false;
    }
    // An ID from the text is used as the row's key and has to be positive. Otherwise it does not
    // matter, because StoreParsedKeys assigns a new one.
    if (aIDsFromText && k->ID() <= 0) return false;
    keys.push_back(std::move(k));
  }
  // The result is handed over only when every line has been read; on failure vKeys stays empty.
  vKeys = std::move(keys);
  return true;
}

bool TBIOKeyList::StoreParsedKeys(std::vector<std::unique_ptr<TBIOKey>> &aKeys, bool bOwerwrite) {
  if (!OpenCash()) return false;
  // The savepoint covers the database only, so the lists in memory need copies of their own.
  const QList<int> itemsBefore = FItems;
  const QHash<int, int> statusBefore = FKeyStatus;
  try {
    TSQLiteSavepoint sp(FDB);
    if (bOwerwrite) DeleteItems();
    for (auto &k : aKeys) {
      if (!bOwerwrite) {
        // SetValue lists each ID it stores, so the next search passes over it: with 2 and 3 taken,
        // two new keys get 4 and 5.
        const int id = GetFirstUnicID(2, 2147483647);
        if (id < 0) throw ESQLiteError(SQLITE_FULL, QStringLiteral("no free key ID"));
        k->SetID(id);
      }
      SetValue(k->ID(), k.get());
      SetStatus(k->ID(), 1);
    }
    sp.Release();
  } catch (...) {
    // The savepoint has already gone out of scope here, so the ID list is read from the table as
    // it now stands. The copy serves only if that read fails too.
    FKeyStatus = statusBefore;
    try {
      RebuildIDList();
    } catch (...) {
      FItems = itemsBefore;
    }
    return false;
  }
  return true;
}

// K has two roles: its class is used for the keys that are read, and on success it receives the
// values of the last one. With null the device's key class is used.
bool TBIOKeyList::LoadBIOKeysCashFromString(const QString &sDataSet, TBIOKey *K, bool bOwerwrite) {
  if (!OpenCash()) return false;
  // Every line is read before anything changes, so a damaged text leaves the cache as it was.
  std::vector<std::unique_ptr<TBIOKey>> keys;
  // Overwriting keeps the IDs of the text; adding ignores them and takes free ones.
  if (!ParseKeysText(sDataSet, K, bOwerwrite, keys)) return false;
  if (!StoreParsedKeys(keys, bOwerwrite)) return false;
  if (K && !keys.empty()) K->CopyValue(keys.back().get());
  return true;
}

QList<int> TBIOKeyList::ReadIDs() {
  QList<int> ids;
  for (const auto &row : Select(FDB, QStringLiteral("select ID from Marks order by rowid")).Rows)
    ids << int(row.front().toLongLong());
  return ids;
}

void TBIOKeyList::RebuildIDList() { FItems = ReadIDs(); }

TLoadDeviceCache TBIOKeyList::LoadBIOKeysCash(bool *vOk) {
  TLoadDeviceCache r;
  if (!OpenCash()) {
    if (vOk) *vOk = false;
    return r;
  }
  bool ok = true;
  // Each count has its own guard, so one that fails does not keep the others from being read.
  auto count = [&](const char *aSQL, int &vField) {
    try {
      vField = QueryInt(S(aSQL));
    } catch (...) {
      // A count that cannot be read is unknown, not zero: a zero here would read as an empty
      // cache and invite emptying it.
      vField = -1;
      ok = false;
    }
  };
  count("select count(ID) as Count from Marks", r.CountKeys);
  count("select count(ID) as Count from Marks where Card > 0", r.CountCards);
  count("select count(ID) as Count from Marks where Length(Passw) > 0", r.CountPasswords);
  // Templates, as the terminals count them: a user's every finger (finger 0 alone when the row
  // lists none).
  if (FBioColumns.contains(QLatin1String("fingers"), Qt::CaseInsensitive))
    count("select coalesce(sum(case when coalesce(b.fingers, '') = '' then 1 else length(b.fingers) - "
          "length(replace(b.fingers, ';', '')) + 1 end), 0) from Marks m inner join BioTemplates b on m.id = b.id "
          "where finger <> ''",
          r.CountFingers);
  else
    count("select count(m.ID) from Marks m inner join BioTemplates b on m.id = b.id where finger <> ''", r.CountFingers);
  // A user has one face and one palm text, so rows are counted here. A finger list is counted by
  // its separators: "0:a;1:b;16:c" has two and gives 3. The join leaves out template rows without
  // a key.
  count("select count(m.ID) from Marks m inner join BioTemplates b on m.id = b.id where Face <> ''", r.CountFaces);
  count("select count(m.ID) from Marks m inner join BioTemplates b on m.id = b.id where Palm <> ''", r.CountPalms);
  try {
    // Makes FItems agree with the table; if it fails, the old list stays and vOk tells the caller.
    RebuildIDList();
  } catch (...) {
    ok = false;
  }
  if (vOk) *vOk = ok;
  return r;
}

// ------------------------------------------------------------------------------------------------
// Batches

void TBIOKeyList::BeginUpdate() {
  FModifiedKeys.clear();
  FKeys.clear();
  // CancelUpdate puts these copies back, because a rollback does not reach the lists in memory.
  FItemsAtUpdate = FItems;
  FKeyStatusAtUpdate = FKeyStatus;
  FUpdateMode = true;
  // If a transaction is already open, the batch works inside it and FUpdateTransaction stays null;
  // committing is then left to whoever opened it.
  if (OpenCash() && !FUpdateTransaction && !FDB.InTransaction())
    FUpdateTransaction = std::make_unique<TSQLiteTransactionScope>(FDB);
}

void TBIOKeyList::BeginBatchUpdate() {
  // Differs from a plain update only at the end, where EndUpdate clears Flag for the modified
  // keys.
  BeginUpdate();
  FBatchMode = true;
}

void TBIOKeyList::EndUpdate() {
  // Raised first, while isModifiedKey and isDeviceKey still answer for the batch and the
  // transaction is still open.
  if (OnEndUpdate) OnEndUpdate();
  // Leaves update mode on every way out, also when a statement or the commit throws. In that case
  // the reset ends the transaction uncommitted.
  struct TLeave {
    TBIOKeyList *L;
    ~TLeave() {
      L->FUpdateMode = false;
      L->FBatchMode = false;
      L->FModifiedKeys.clear();
      L->FKeys.clear();
      L->FUpdateTransaction.reset();
    }
  } leave{this};
  if (FUpdateTransaction) {
    // ReplaceKey does not update Flag during a batch, so it is done here for all modified keys at
    // once, before the commit.
    if (FBatchMode && FMarksColumns.contains(QLatin1String("Flag"), Qt::CaseInsensitive))
      for (int id : FModifiedKeys) FDB.Exec(QStringLiteral("update Marks set Flag=? where ID=?"), {0, id});
    FUpdateTransaction->Commit();
  }
}

// Needs an earlier BeginUpdate, because the copies are put back whatever they hold. Events already
// raised are not taken back.
void TBIOKeyList::CancelUpdate() {
  FUpdateMode = false;
  FBatchMode = false;
  FModifiedKeys.clear();
  FKeys.clear();
  FUpdateTransaction.reset(); // not committed: rolled back
  FItems = FItemsAtUpdate;
  FKeyStatus = FKeyStatusAtUpdate;
}

// ------------------------------------------------------------------------------------------------
// Rows and records

bool TBIOKeyList::GetKeyFromRecord(TBIOKey *K, bool aReadMissing) {
  // Reads the current key, chosen by FindKey, GetValue or SaveKeysToString. Any exception ends in
  // false, and K may then be partly filled.
  if (!K || !FHasCurrent) return false;
  try {
    if (!OpenCash()) return false;
    K->Empty();
    if (!ReadMarksRow(FCurrentID, K)) return false;
    // The result is ignored because a user without templates has no row there.
    ReadBioRow(K->ID(), K);
    bool read = false;
    if (FParentDevice && aReadMissing) {
      // The terminal is asked only for a template that the key's access combination uses and the
      // cache lacks. An empty answer leaves the key as it is.
      const TAccessCombination b = K->Biometric();
      QString s;
      if (b.acFinger && K->Finger().isEmpty()) {
        s.clear();
        FParentDevice->GetUserFinger(K->ID(), s);
        if (!s.isEmpty()) {
          K->SetFinger(s);
          read = true;
        }
      }
      if (b.acFace && K->Face().isEmpty()) {
        s.clear();
        FParentDevice->GetUserFace(K->ID(), s);
        if (!s.isEmpty()) {
          K->SetFace(s);
          read = true;
        }
      }
      if (b.acPalm && K->Palm().isEmpty()) {
        s.clear();
        FParentDevice->GetUserPalm(K->ID(), s);
        if (!s.isEmpty()) {
          K->SetPalm(s);
          read = true;
        }
      }
    }
    if (read)
      WriteBioRow(K, QueryInt(QStringLiteral("select count(*) from BioTemplates where ID = ?"), {K->ID()}) > 0);
    return true;
  } catch (...) {
    return false;
  }
}

// Takes the record the data set stands on and does not move it. K is not emptied here, so NULL
// fields keep whatever K held before.
bool TBIOKeyList::GetKeyFromPolvarRecord(TBIODataSet *DS, TBIOKey *K) {
  if (!DS || !K || DS->Eof()) return false;
  try {
    for (int f = 0; f < DS->FieldCount(); ++f) {
      const QMetaProperty p = FindPublishedProperty(K, DS->FieldName(f));
      if (p.isValid()) PropertyFromDB(K, p, DS->FieldValue(f));
    }
    return true;
  } catch (...) {
    return false;
  }
}

namespace {
// The compact record counts whole days from 1970 in 16 bits. A key without a date (0) or
// one before 1970 is day 0 there, and day 0 is "no date" again on the way back: a plain
// cast would wrap it to 2079 and a key read back from the cache would then start in 2079.
std::uint16_t CashDay(TDateTime aDate) {
  if (aDate <= 0) return 0;
  // Day 45292 less 25569 gives 19723. The time of day is rounded, not cut: 45292.75 gives 19724,
  // the next day. Days beyond 65535 are held at that limit.
  const double days = SysUtils::RoundHalfEven(aDate - cUnixDay);
  return days <= 0 ? 0 : days >= 0xFFFF ? 0xFFFF : std::uint16_t(days);
}

// The way back gives midnight: 19723 becomes 45292.
TDateTime KeyDay(std::uint16_t aDays) { return aDays == 0 ? TDateTime(0) : cUnixDay + aDays; }
} // namespace

TBIOKeyRecPac TBIOKeyList::KeyToCash(TBIOKey *K) {
  TBIOKeyRecPac r = TBIOKeyRecPac::Empty();
  if (!K) return r;
  r.ID = K->ID();
  r.Name.Assign(K->Name().left(18));
  r.Enabled = std::uint8_t(K->Enabled());
  r.StartTime = CashDay(K->StartTime());
  r.EndTime = CashDay(K->EndTime());
  TBIOShedules *table = FParentDevice ? FParentDevice->SheduleCash() : nullptr;
  std::uint8_t *windowSlots[3] = {&r.sh1, &r.sh2, &r.sh3};
  QString joined;
  for (quint8 i = 0; i < 3; ++i) {
    const QString mask = K->GetShedule(i);
    joined += mask;
    // Slot codes: 0 for a mask that is not of full length, meaning no window; 255 for a full mask
    // that the schedule table does not have, or when there is no table; otherwise the index in the
    // table.
    if (mask.size() == cWeekMaskLength) {
      const int idx = table ? table->GetSheduleIndex(mask) : -1;
      *windowSlots[i] = idx < 0 ? 255 : std::uint8_t(idx);
    } else
      *windowSlots[i] = 0;
  }
  // Taken over the masks themselves, so two different masks that both got code 255 still lead to
  // different hashes.
  r.shHash = qint64(CRC32(joined));
  r.AccessCombination = K->AccessCombination();
  r.CodePassw.Assign(K->CodePassw().left(18));
  r.CodeCard = K->Card();
  r.FingerHash = K->FingerHash();
  r.FaceHash = K->FaceHash();
  r.PalmHash = K->PalmHash();
  return r;
}

bool TBIOKeyList::CashToKey(TBIOKey *K, const TBIOKeyRecPac &CashKey) {
  if (!K) return false;
  K->SetID(CashKey.ID);
  K->SetName(CashKey.Name.Text());
  K->SetEnabled(CashKey.Enabled);
  K->SetStartTime(KeyDay(CashKey.StartTime));
  K->SetEndTime(KeyDay(CashKey.EndTime));
  TBIOShedules *table = FParentDevice ? FParentDevice->SheduleCash() : nullptr;
  const std::uint8_t windowSlots[3] = {CashKey.sh1, CashKey.sh2, CashKey.sh3};
  // Code 255 reaches no line in a table of 255 lines or fewer, so such a slot comes back as the
  // deny mask and not as the mask it once had. SetShedule refuses slots the key does not have.
  for (quint8 i = 0; i < 3; ++i) {
    // Index 0 is "no window": the deny mask, not the reserved line 0 of the table.
    QString mask = DenyWeekMask();
    if (table && windowSlots[i] > 0 && windowSlots[i] < table->Shedules()->Count())
      mask = TBIOShedules::MaskOf(table->Shedules()->Get(windowSlots[i]));
    K->SetShedule(i, mask);
  }
  K->SetAccessCombination(CashKey.AccessCombination);
  K->SetCodePassw(CashKey.CodePassw.Text());
  K->SetCard(CashKey.CodeCard);
  // The record carries no templates to compute hashes from, so they are set directly; template
  // texts already in K are not touched.
  K->SetFingerHash(CashKey.FingerHash);
  K->SetFaceHash(CashKey.FaceHash);
  K->SetPalmHash(CashKey.PalmHash);
  return true;
}

// ------------------------------------------------------------------------------------------------
// Delete sweep

void TBIOKeyList::SelectAllKeys() {
  if (!OpenCash()) return;
  // Starts the sweep. Every key the terminal reports must be stored after this and before
  // DeleteSelectedKeys, which removes whatever is still flagged; after an incomplete read it would
  // remove valid keys.
  FDB.Exec(QStringLiteral("update Marks set Flag = 1"));
}

void TBIOKeyList::DeleteSelectedKeys() {
  if (!OpenCash()) return;
  // The IDs are collected before the rows go, because FItems is cleaned from them afterwards.
  QList<int> marked;
  for (const auto &row : Select(FDB, QStringLiteral("select ID from Marks where Flag = 1")).Rows)
    marked << int(row.front().toLongLong());
  TSQLiteSavepoint sp(FDB);
  // The templates go first, since the subquery finds them through the flagged rows of Marks.
  FDB.Exec(QStringLiteral("delete from BioTemplates where id in (select id from Marks where Marks.Flag = 1)"));
  FDB.Exec(QStringLiteral("delete from Marks where Flag = 1"));
  sp.Release();
  // The list changes only after the release, so a failed delete leaves it whole. No OnDelete event
  // is raised for these keys.
  for (int id : marked) FItems.removeAll(id);
}
