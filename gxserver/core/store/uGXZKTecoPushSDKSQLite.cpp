#include "uGXZKTecoPushSDKSQLite.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <limits>
#include <QHash>
#include <QSet>

#include <sqlite3.h>

#include "qvkHash.h"
#include "uGXServerConstants.h"

void SetZKTecoRowSeparators(TqvkCustomColumnList &aList, QChar aRowNameSeparator) {
  aList.SetNameValueSeparator(aRowNameSeparator);
  aList.SetColumnSeparator(QLatin1Char('\t'));
  aList.SetCellNameValueSeparator(QLatin1Char('='));
}

std::unique_ptr<TqvkCustomColumnList> ZKTecoRowList(QChar aRowNameSeparator) {
  auto rows = std::make_unique<TqvkCustomColumnList>();
  SetZKTecoRowSeparators(*rows, aRowNameSeparator);
  return rows;
}

namespace {

QString IntCol(const char *aName) { return QString::fromLatin1(aName) + QStringLiteral("=INT DEFAULT 0"); }
QString TextCol(const char *aName) { return QString::fromLatin1(aName) + QStringLiteral("=TEXT DEFAULT ''"); }
QString VarCol(const char *aName, int aSize) {
  return QString::fromLatin1(aName) + QStringLiteral("=VARCHAR(%1) DEFAULT ''").arg(aSize);
}
QString Col(const char *aName, const char *aType) { return QString::fromLatin1(aName) + QLatin1Char('=') + QLatin1String(aType); }

QStringList IntCols(std::initializer_list<const char *> aNames) {
  QStringList r;
  for (const char *n : aNames) r << IntCol(n);
  return r;
}

const QString cHash = QStringLiteral("hash=INT DEFAULT 0");
const QString cLogHash = QStringLiteral("hash=INT PRIMARY KEY NOT NULL");

QStringList ErrorLogSchema() {
  return {VarCol("ErrCode", 96), TextCol("ErrMsg"), Col("DataOrigin", "TEXT DEFAULT 0"), TextCol("CmdId"),
          TextCol("Additional"), cHash};
}
QStringList ACStatusSchema() { return {Col("ID", "INT PRIMARY KEY NOT NULL"), IntCol("DoorStatus"), cHash}; }
QStringList PolvarMaxLogsSchema() { return {Col("ID", "INT PRIMARY KEY NOT NULL"), IntCol("AttLog"), IntCol("OpLog")}; }
QStringList UserAttSchema() {
  return {Col("Pin", "INT PRIMARY KEY NOT NULL"),
          VarCol("Name", 96),
          IntCol("Pri"),
          VarCol("Passwd", 32),
          VarCol("Card", 48),
          IntCol("Grp"),
          VarCol("TZ", 32),
          IntCol("Verify"),
          IntCol("Expires"),
          VarCol("ViceCard", 48),
          VarCol("StartDatetime", 48),
          VarCol("EndDatetime", 48),
          VarCol("QRCode", 512),
          VarCol("ExpDateTimeQRCode", 48),
          IntCol("VaildCount"),
          IntCol("AlcoholCheck"),
          Col("WiegandCode", "BIGINT DEFAULT 0"),
          cHash};
}
QStringList UserAccSchema() {
  return {Col("Pin", "INT PRIMARY KEY NOT NULL"),
          VarCol("Name", 96),
          IntCol("Pri"),
          VarCol("Passwd", 32),
          VarCol("Card", 48),
          IntCol("Grp"),
          Col("TZ", "VARCHAR(32) DEFAULT '0000000100000000'"),
          IntCol("Verify"),
          IntCol("Disable"),
          VarCol("ViceCard", 48),
          VarCol("StartDatetime", 48),
          VarCol("EndDatetime", 48),
          cHash};
}
// The validity an attendance-kind terminal confirmed for a user: its own user records carry no
// dates, and its user table here is filled again from them at every start.
QStringList UserValiditySchema() {
  return {Col("Pin", "INT PRIMARY KEY NOT NULL"), VarCol("StartDatetime", 48), VarCol("EndDatetime", 48), cHash};
}
// The time zones an access-control-kind terminal lets a user pass in (its table userauthorize).
QStringList UserAuthorizeSchema() {
  return {Col("Pin", "INT NOT NULL"), IntCol("AuthorizeTimezoneId"), Col("AuthorizeDoorId", "INT DEFAULT 1"), cHash,
          Col("CONSTRAINT pk_uni_id", "PRIMARY KEY(Pin,AuthorizeTimezoneId)")};
}
QStringList AccTimeZoneSchema() {
  return QStringList{Col("UID", "INT PRIMARY KEY NOT NULL")} +
         IntCols({"SunStart", "SunEnd", "MonStart", "MonEnd", "TuesStart", "TuesEnd", "WedStart", "WedEnd",
                  "ThursStart", "ThursEnd", "FriStart", "FriEnd", "SatStart", "SatEnd"}) +
         QStringList{cHash};
}
QStringList AccGroupSchema() {
  return {Col("ID", "INT PRIMARY KEY NOT NULL"), IntCol("Verify"), IntCol("ValidHoliday"), VarCol("TZ", 32), cHash};
}
QStringList AccUnlockCombSchema() {
  return QStringList{Col("UID", "INT PRIMARY KEY NOT NULL")} +
         IntCols({"Group1", "Group2", "Group3", "Group4", "Group5"}) + QStringList{cHash};
}
QStringList BioDataSchema() {
  return QStringList{Col("Pin", "INT NOT NULL")} +
         IntCols({"Valid", "Duress", "Type", "MajorVer", "MinorVer", "Format", "No", "Idx"}) +
         QStringList{TextCol("Tmp"), cHash, Col("CONSTRAINT pk_uni_id", "PRIMARY KEY(Pin,Type,No,Idx)")};
}
QStringList BioPhotoSchema() {
  return {Col("Pin", "INT NOT NULL"), TextCol("FileName"), IntCol("Type"), IntCol("Size"), IntCol("Format"),
          TextCol("Content"), cHash, Col("CONSTRAINT pk_uni_id", "PRIMARY KEY(Pin,Type)")};
}
QStringList FVeinSchema() {
  return {Col("Pin", "INT NOT NULL"), IntCol("FID"), IntCol("Idx"), IntCol("Size"), IntCol("Valid"), TextCol("Tmp"),
          cHash, Col("CONSTRAINT pk_uni_id", "PRIMARY KEY(Pin,FID,Idx)")};
}
QStringList FaceSchema() {
  return {Col("Pin", "INT NOT NULL"), IntCol("FID"),  IntCol("Size"), IntCol("Valid"),
          TextCol("Tmp"),             cHash, Col("CONSTRAINT pk_uni_id", "PRIMARY KEY(Pin,FID)")};
}
QStringList OptionInfoSchema() {
  return {Col("OptionName", "VARCHAR(128) PRIMARY KEY NOT NULL"), VarCol("OptionValue", 128), cHash};
}
QStringList OpLogSchema() {
  return {Col("ID", "INTEGER"),    IntCol("OpType"), VarCol("Operator", 48), VarCol("OpTime", 48),
          VarCol("OpWho", 48),     IntCol("Value1"), IntCol("Value2"),       IntCol("Value3"),
          cLogHash};
}
QStringList AttLogAttSchema() {
  return {Col("ID", "INTEGER"),
          IntCol("Pin"),
          VarCol("AccTime", 48),
          IntCol("Status"),
          IntCol("Verify"),
          VarCol("WorkCode", 48),
          IntCol("SensorNo"),
          IntCol("AttFlag"),
          Col("MaskFlag", "INT DEFAULT 255"),
          Col("TemperatureHun", "REAL DEFAULT 255"),
          Col("TemperatureTen", "REAL DEFAULT 255"),
          VarCol("AlcoValue", 8),
          cLogHash};
}
QStringList AttLogAccSchema() {
  return {Col("ID", "INTEGER"), IntCol("Pin"),      VarCol("AccTime", 48),
          IntCol("Status"),     IntCol("Verify"),   VarCol("WorkCode", 48),
          IntCol("SensorNo"),   IntCol("AttFlag"),  IntCol("Idx"),
          IntCol("SiteCode"),   IntCol("LinkID"),   IntCol("MaskFlag"),
          Col("Temperature", "REAL DEFAULT 0"),     cLogHash};
}

QString WholeText(const TStringList *S) {
  QString r;
  for (int i = 0; i < S->Count(); ++i) r += S->Get(i) + S->LineBreak();
  return r;
}

QString CellValueAnyCase(const TqvkCustomColumnList *aList, int aRow, const QString &aName) {
  QStringList names, values;
  if (!aList->GetCells(aRow, names, values)) return {};
  for (qsizetype i = 0; i < names.size(); ++i)
    if (names[i].compare(aName, Qt::CaseInsensitive) == 0) return values[i];
  return {};
}

} // namespace

// =============================================================================================

void TZKTecoPushSDKSQLite::Init() {
  TqvkCustomSQLite::Init();
  FHashColumnName = QStringLiteral("hash");
  // A damaged file is found when it opens, not by the records that would go into it.
  SetCheckOnOpen(true);
}

void TZKTecoPushSDKSQLite::FileLost() {
  FSchemaReady = false;
  ++FFilesLost;
}

namespace {

// A connection of its own to a file set aside, for reading only; closed by scope.
struct TReadOnlyFile {
  sqlite3 *DB = nullptr;
  explicit TReadOnlyFile(const QString &aFile) {
    if (sqlite3_open_v2(QFile::encodeName(aFile).constData(), &DB, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      sqlite3_close_v2(DB);
      DB = nullptr;
    }
  }
  ~TReadOnlyFile() { sqlite3_close_v2(DB); }
  TReadOnlyFile(const TReadOnlyFile &) = delete;
  TReadOnlyFile &operator=(const TReadOnlyFile &) = delete;
};

// A statement of a raw connection, finalised by scope.
struct TRawStatement {
  sqlite3_stmt *St = nullptr;
  TRawStatement(sqlite3 *aDB, const QString &aSQL) {
    if (sqlite3_prepare_v2(aDB, aSQL.toUtf8().constData(), -1, &St, nullptr) != SQLITE_OK) {
      sqlite3_finalize(St);
      St = nullptr;
    }
  }
  ~TRawStatement() { sqlite3_finalize(St); }
  TRawStatement(const TRawStatement &) = delete;
  TRawStatement &operator=(const TRawStatement &) = delete;
};

QStringList ColumnNames(sqlite3 *aDB, const QString &aTable) {
  QStringList r;
  TRawStatement st(aDB, QStringLiteral("PRAGMA table_info(") + TqvkSQLiteAliases::QuoteName(aTable) + QLatin1Char(')'));
  while (st.St && sqlite3_step(st.St) == SQLITE_ROW)
    r << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st.St, 1)));
  return r;
}

// What is taken from a file set aside.
struct TKept {
  qint64 Rows = 0;
  QStringList Problems;
};

// Copies the rows of aTable that aOld still gives into the same table of aNew, in the order of
// their row numbers; where a page cannot be read, the rows after it are read from the other end.
void KeepTable(sqlite3 *aOld, sqlite3 *aNew, const QString &aTable, TKept &vKept) {
  const QStringList oldCols = ColumnNames(aOld, aTable);
  QStringList newCols = ColumnNames(aNew, aTable);
  if (newCols.isEmpty()) {
    // A table of the file's own (its rejected lines): made as it was, when its text is a table's.
    TRawStatement def(aOld, QStringLiteral("SELECT sql FROM sqlite_master WHERE type='table' AND name=?"));
    if (def.St) sqlite3_bind_text(def.St, 1, aTable.toUtf8().constData(), -1, SQLITE_TRANSIENT);
    if (def.St && sqlite3_step(def.St) == SQLITE_ROW) {
      const QString sql = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(def.St, 0)));
      if (sql.startsWith(QLatin1String("CREATE TABLE"), Qt::CaseInsensitive) && !sql.contains(QLatin1Char(';')))
        sqlite3_exec(aNew, sql.toUtf8().constData(), nullptr, nullptr, nullptr);
    }
    newCols = ColumnNames(aNew, aTable);
  }
  QStringList cols;
  for (const QString &c : oldCols)
    for (const QString &n : newCols)
      if (c.compare(n, Qt::CaseInsensitive) == 0) {
        cols << TqvkSQLiteAliases::QuoteName(n);
        break;
      }
  if (cols.isEmpty()) {
    if (!oldCols.isEmpty()) vKept.Problems << aTable + QStringLiteral(": no column of it is kept by the new file");
    return;
  }
  const QString table = TqvkSQLiteAliases::QuoteName(aTable);
  QStringList marks;
  for (qsizetype i = 0; i < cols.size(); ++i) marks << QStringLiteral("?");
  TRawStatement insert(aNew, QStringLiteral("INSERT OR REPLACE INTO ") + table + QLatin1Char('(') + cols.join(QLatin1Char(',')) +
                                 QStringLiteral(") VALUES(") + marks.join(QLatin1Char(',')) + QLatin1Char(')'));
  if (!insert.St) {
    vKept.Problems << aTable + QStringLiteral(": ") + QString::fromUtf8(sqlite3_errmsg(aNew));
    return;
  }
  const QString select = QStringLiteral("SELECT rowid,") + cols.join(QLatin1Char(',')) + QStringLiteral(" FROM ") + table;
  qint64 last = 0;
  bool lastSet = false;
  int lost = 0;
  // Forwards from the first row; when a page stops it, backwards from the last row down to it.
  for (const bool backwards : {false, true}) {
    TRawStatement read(aOld, backwards ? select + QStringLiteral(" WHERE rowid>? ORDER BY rowid DESC")
                                       : select + QStringLiteral(" ORDER BY rowid"));
    if (!read.St) {
      vKept.Problems << aTable + QStringLiteral(": ") + QString::fromUtf8(sqlite3_errmsg(aOld));
      return;
    }
    if (backwards) sqlite3_bind_int64(read.St, 1, lastSet ? last : std::numeric_limits<qint64>::min());
    int rc;
    while ((rc = sqlite3_step(read.St)) == SQLITE_ROW) {
      if (!backwards) {
        last = sqlite3_column_int64(read.St, 0);
        lastSet = true;
      }
      sqlite3_reset(insert.St);
      for (int i = 0; i < int(cols.size()); ++i) sqlite3_bind_value(insert.St, i + 1, sqlite3_column_value(read.St, i + 1));
      if (sqlite3_step(insert.St) == SQLITE_DONE)
        ++vKept.Rows;
      else
        ++lost;
    }
    if (rc == SQLITE_DONE) break;
    vKept.Problems << aTable + QStringLiteral(": ") + QString::fromUtf8(sqlite3_errmsg(aOld)) +
                          (backwards ? QStringLiteral(" (read backwards)") : QString());
  }
  if (lost > 0) vKept.Problems << aTable + QStringLiteral(": %1 row(s) not taken by the new file").arg(lost);
}

} // namespace

void TZKTecoPushSDKSQLite::KeepFromSetAside() {
  if (SetAsideFile().isEmpty() || !SchemaReady()) return;
  const QString aside = TakeSetAsideFile();
  const QStringList rebuilt = RebuiltTables();
  TKept kept;
  auto step = [&aside, &rebuilt, &kept](TSQLiteDatabase &c) {
    // What SQLite reports of the damaged file is not a report of this one.
    std::atomic<bool> damaged{false};
    const qvksqlite::TDamageWatch watch(damaged);
    const TReadOnlyFile old(aside);
    if (!old.DB) {
      kept.Problems << QStringLiteral("it cannot be opened");
      return true;
    }
    QStringList tables;
    {
      TRawStatement list(old.DB, QStringLiteral("SELECT name FROM sqlite_master WHERE type='table' AND substr(name,1,7)<>'sqlite_'"));
      int rc = SQLITE_ERROR;
      while (list.St && (rc = sqlite3_step(list.St)) == SQLITE_ROW)
        tables << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(list.St, 0)));
      if (rc != SQLITE_DONE) kept.Problems << QStringLiteral("its tables cannot be listed: ") + QString::fromUtf8(sqlite3_errmsg(old.DB));
    }
    for (const QString &t : tables)
      if (!rebuilt.contains(t, Qt::CaseInsensitive)) KeepTable(old.DB, c.Handle(), t, kept);
    return true;
  };
  const bool ran = RunSteps(QStringLiteral("-- rows kept from ") + aside, {step});
  LogNote(QStringLiteral("a new database file is started in place of the damaged one; ") +
          (ran ? QStringLiteral("%1 row(s) kept from it").arg(kept.Rows) : QStringLiteral("nothing could be kept from it")) +
          (kept.Problems.isEmpty() ? QString() : QStringLiteral(" (not read: ") + kept.Problems.join(QStringLiteral("; ")) + QLatin1Char(')')) +
          QStringLiteral("; it stays as ") + aside);
}

bool TZKTecoPushSDKSQLite::UpdateTable(const QString &Table, TStringList *S, TStringList *Aliases, bool) {
  if (!SetRowHashes(Table, S)) return false;
  return TqvkCustomSQLite::UpdateTable(Table, S, Aliases, false);
}

bool TZKTecoPushSDKSQLite::ReplaceTable(const QString &Table, TStringList *S, TStringList *Aliases, bool) {
  if (!SetRowHashes(Table, S)) return false;
  return TqvkCustomSQLite::ReplaceTable(Table, S, Aliases, false);
}

bool TZKTecoPushSDKSQLite::GetRowText(const QString &, const TStringList *S, int Row, QString &vText) const {
  if (!S) return false;
  if (Row >= 0 && dynamic_cast<const TqvkCustomColumnList *>(S)) {
    if (Row >= S->Count()) return false;
    vText = S->Get(Row);
  } else
    vText = WholeText(S);
  return true;
}

QString TZKTecoPushSDKSQLite::HashText(const QString &aText) const {
  return QString::number(qint32(TqvkHash::CRC32(aText)));
}

bool TZKTecoPushSDKSQLite::SetRowHashes(const QString &Table, TStringList *S) const {
  if (!S) return false;
  QString text;
  if (auto *cl = dynamic_cast<TqvkCustomColumnList *>(S)) {
    for (int r = 0; r < cl->Count(); ++r) {
      if (!GetRowText(Table, cl, r, text)) continue;
      cl->SetCellNameValue(r, FHashColumnName, HashText(text));
    }
  } else if (S->Count() > 0 && GetRowText(Table, S, -1, text))
    S->SetValues(FHashColumnName, HashText(text));
  return true;
}

bool TZKTecoPushSDKSQLite::WriteFromTemplate(const QString &aFileName, const QString &aKey,
                                             const std::function<bool(const QString &aFile)> &aMake) {
  if (QFileInfo::exists(aFileName)) return false;
  static std::mutex lock;
  static QHash<QString, QByteArray> images;
  QByteArray image;
  {
    std::lock_guard<std::mutex> g(lock);
    auto it = images.constFind(aKey);
    if (it == images.constEnd()) {
      // Made once, on a file of its own; closed, so that its journal is in the file.
      QTemporaryDir dir;
      const QString file = dir.filePath(QStringLiteral("template.db"));
      QByteArray made;
      if (dir.isValid() && aMake(file)) {
        QFile f(file);
        if (f.open(QIODevice::ReadOnly)) made = f.readAll();
      }
      // A database of fewer bytes than its header cannot be one: no copies then.
      it = images.insert(aKey, made.size() >= 100 ? made : QByteArray());
    }
    image = *it;
  }
  if (image.isEmpty()) return false;
  // Written whole under another name first: a half-written file never stands under its own.
  const QString partial = aFileName + QStringLiteral(".new");
  if (TqvkCustomSQLite::CreateEmptyDB(partial) < 0) return false;
  QFile f(partial);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(image) != image.size() || !f.flush()) {
    f.remove();
    return false;
  }
  f.close();
  if (::rename(QFile::encodeName(partial).constData(), QFile::encodeName(aFileName).constData()) != 0) {
    QFile::remove(partial);
    return false;
  }
  return true;
}

void TZKTecoPushSDKSQLite::CreateSchema(const QStringList &aEmptied, const QList<QPair<QString, QStringList>> &aSchemas,
                                        TStringList *aAliases, const QStringList &aStatements,
                                        const QList<TqvkSQLiteStep> &aThen) {
  // All tables in one call, with what the opening does after them: a database costs one wait
  // and one commit to open, and what an older file lacks is added in that same transaction.
  QList<bool> done;
  RunSteps(QStringLiteral("PRAGMA table_info(") + (aSchemas.isEmpty() ? QString() : aSchemas.first().first) +
               QStringLiteral(");"),
           QList<TqvkSQLiteStep>{CreateTableSetStep(aSchemas, aAliases, aStatements, aEmptied)} + aThen, &done);
  // The steps after the schema (seed rows, reads) do not decide it: only that every table was
  // made and the call committed (a call that did not commit gives every step false).
  FSchemaReady = !done.isEmpty() && done.first();
}

TqvkSQLiteStep TZKTecoPushSDKSQLite::ReadStep(const TRead &aRead, bool *vOk) {
  TqvkSQLiteStep read = QueryStep(aRead);
  if (vOk) *vOk = false;
  return [read, aRead, vOk](TSQLiteDatabase &c) {
    bool ok = false;
    try {
      ok = read(c);
    } catch (...) {
      if (aRead.S) aRead.S->Clear();
      throw;
    }
    if (vOk) *vOk = ok;
    if (!ok && aRead.S) aRead.S->Clear();
    return ok;
  };
}

// =============================================================================================

TZKTecoPushSDKMasterBase::~TZKTecoPushSDKMasterBase() {
  FlushDeviceRows();
  // The queued writer refers to the members below.
  Terminate();
}

int TZKTecoPushSDKMasterBase::TokenOf(const QString &aSerialNumber, const QString &aName) {
  return qint32(TqvkHash::CRC32(aSerialNumber + QLatin1Char('\t') + aName));
}

void TZKTecoPushSDKMasterBase::QueueDeviceRow(const QString &aKey, const QStringList &aLines) {
  {
    std::lock_guard<std::mutex> g(FRows->Lock);
    if (!FRows->Rows.contains(aKey)) FRows->Order << aKey;
    FRows->Rows.insert(aKey, aLines);
  }
  // Not ready (a full disk at start, its file gone): the rows wait here, not in a queue that no
  // connection takes.
  if (EnsureReady()) SendRows();
}

void TZKTecoPushSDKMasterBase::TRows::PutBack(const QHash<QString, QStringList> &aRows, const QStringList &aOrder) {
  std::lock_guard<std::mutex> g(Lock);
  for (qsizetype i = aOrder.size() - 1; i >= 0; --i) {
    const QString &key = aOrder[i];
    if (Rows.contains(key)) continue;
    Rows.insert(key, aRows.value(key));
    Order.prepend(key);
  }
}

void TZKTecoPushSDKMasterBase::SendRows() {
  {
    std::lock_guard<std::mutex> g(FRows->Lock);
    if (FRows->Queued || FRows->Order.isEmpty()) return;
    FRows->Queued = true;
  }
  // One writer statement is queued at a time; it takes every row queued until it runs. Its rows
  // are put back unless its work stands (committed whole).
  auto flight = std::make_shared<TFlight>();
  const std::shared_ptr<TRows> rows = FRows;
  auto end = [rows, flight](bool aOk) {
    if (!flight->Ran) {
      // Freed without running: the next row queued sends another.
      std::lock_guard<std::mutex> g(rows->Lock);
      rows->Queued = false;
    }
    if (aOk) return;
    rows->Failed = true;
    rows->PutBack(flight->Rows, flight->Order);
  };
  SendNotified(QStringLiteral("-- terminal rows"),
               [this, flight](TSQLiteDatabase &c, TqvkSQLiteQuery &) { return WriteQueuedRows(c, *flight); }, end);
}

int TZKTecoPushSDKMasterBase::RowsNotWritten() const {
  std::lock_guard<std::mutex> g(FRows->Lock);
  return int(FRows->Order.size());
}

bool TZKTecoPushSDKMasterBase::EnsureReady(bool aNow) {
  if (SchemaReady()) return true;
  std::lock_guard<std::mutex> g(FReopenLock);
  if (SchemaReady()) return true;
  const qint64 now = Workers().Clock().MonotonicMs();
  if (!aNow && FReopened && now - FLastReopenMs < ReopenEveryMs) return false;
  FReopened = true;
  FLastReopenMs = now;
  // A file found damaged at this opening is set aside: the next opening makes a new one.
  for (int attempt = 0; attempt < 2 && !GetConnected(); ++attempt) SetConnected(true);
  if (GetConnected()) CreateTables(nullptr, {});
  if (!SchemaReady()) return false;
  KeepFromSetAside();
  LogNote(QStringLiteral("the terminal list is open"));
  return true;
}

std::int64_t TZKTecoPushSDKMasterBase::NextReopenMs() {
  if (SchemaReady()) return std::numeric_limits<std::int64_t>::max();
  std::lock_guard<std::mutex> g(FReopenLock);
  // Never tried again: now.
  return FReopened ? FLastReopenMs + ReopenEveryMs : Workers().Clock().MonotonicMs();
}

void TZKTecoPushSDKMasterBase::SetOnFileLost(std::function<void()> aCall) {
  std::lock_guard<std::mutex> g(FFileLostLock);
  FOnFileLost = std::move(aCall);
}

void TZKTecoPushSDKMasterBase::FileLost() {
  TZKTecoPushSDKSQLite::FileLost();
  // Under the lock, so that clearing the call waits for one under way.
  std::lock_guard<std::mutex> g(FFileLostLock);
  if (FOnFileLost) FOnFileLost();
}

bool TZKTecoPushSDKMasterBase::KeepRowsWritten() {
  const bool pending = RowsNotWritten() > 0;
  if (!pending && SchemaReady()) return true;
  const bool ready = EnsureReady();
  if (ready && pending) SendRows();
  return ready;
}

bool TZKTecoPushSDKMasterBase::WriteQueuedRows(TSQLiteDatabase &aConnection, TFlight &vFlight) {
  {
    // Rows queued from now on go with the next writer.
    std::lock_guard<std::mutex> g(FRows->Lock);
    vFlight.Ran = true;
    vFlight.Rows.swap(FRows->Rows);
    vFlight.Order.swap(FRows->Order);
    FRows->Queued = false;
  }
  bool ok = true;
  for (const QString &key : vFlight.Order) {
    TStringList lines;
    lines.AddStrings(vFlight.Rows.value(key));
    TqvkSQLiteSyncCallbacks calls(QStringLiteral("Devices"), &lines, nullptr, OnAddLog(),
                                  [this](const QString &E) { LogError(E); }, TableInfoCache());
    calls.SetMaxAddedColumns(MaxAddedColumns());
    try {
      TSQLiteSavepoint row(aConnection);
      if (calls.BuildUpsert(aConnection, QStringLiteral("Devices"), &lines))
        row.Release();
      else
        ok = false;
    } catch (const ESQLiteError &e) {
      LogError(e.Message() + QStringLiteral(" in the row of ") + key);
      ok = false;
    }
  }
  // A row that failed fails the writer: its rows are put back when it ends (rows written are
  // written again then, the same).
  return ok;
}

bool TZKTecoPushSDKMasterBase::FlushDeviceRows() {
  if (EnsureReady(true)) SendRows();
  // The statements of one database run in their order: once this one has run, so has every
  // writer queued before it.
  TStringList done;
  Query(QStringLiteral("SELECT 1"), &done);
  const int left = RowsNotWritten();
  if (left > 0)
    LogError(QStringLiteral("%1 row(s) of the terminal list could not be written").arg(left));
  return !FRows->Failed.exchange(false) && left == 0;
}

void TZKTecoPushSDKMasterBase::Init() {
  TZKTecoPushSDKSQLite::Init();
  FHashColumnName = QStringLiteral("Token");
}

bool TZKTecoPushSDKMasterBase::GetRowText(const QString &, const TStringList *S, int Row, QString &vText) const {
  if (!S) return false;
  if (auto *cl = dynamic_cast<const TqvkCustomColumnList *>(S); cl && Row >= 0) {
    if (Row >= cl->Count()) return false;
    vText = CellValueAnyCase(cl, Row, QStringLiteral("SN")) + QLatin1Char('\t') +
            CellValueAnyCase(cl, Row, QStringLiteral("DeviceName"));
  } else
    vText = S->Values(QStringLiteral("SN")) + QLatin1Char('\t') + S->Values(QStringLiteral("DeviceName"));
  return true;
}

QStringList TZKTecoPushSDKMasterBase::DevicesSchema() {
  return {Col("SN", "VARCHAR(64) PRIMARY KEY NOT NULL"),
          IntCol("Token"),
          IntCol("DeviceType"),
          VarCol("DeviceName", 64),
          IntCol("DeviceID"),
          VarCol("IPAddr", 30),
          VarCol("DateAddons", 48),
          Col("gxsrvEnabled", "INT DEFAULT 1"),
          VarCol("pushver", 24),
          VarCol("options", 6),
          IntCol("language"),
          IntCol("PushOptionsFlag"),
          // The spelling of the serial number the terminal's requests carry (the SN is kept in
          // upper case): another spelling is another terminal's.
          VarCol("SNAsSent", 64)};
}

bool TZKTecoPushSDKMasterBase::IsServerOwnedColumn(const QString &aName) {
  const QString name = aName.trimmed();
  return name.compare(QLatin1String("Token"), Qt::CaseInsensitive) == 0 ||
         name.compare(QLatin1String("gxsrvEnabled"), Qt::CaseInsensitive) == 0 ||
         name.compare(QLatin1String("SNAsSent"), Qt::CaseInsensitive) == 0;
}

void TZKTecoPushSDKMasterBase::CreateTables(TStringList *Aliases, const QList<TqvkSQLiteStep> &aThen) {
  CreateSchema({}, {{QStringLiteral("Devices"), DevicesSchema()}}, Aliases, {}, aThen);
}

// =============================================================================================

QString TZKTecoPushSDKDeviceBase::HashText(const QString &aText) const { return TqvkHash::SCRC32(aText); }

bool TZKTecoPushSDKDeviceBase::GetRowText(const QString &Table, const TStringList *S, int Row, QString &vText) const {
  if (!S) return false;
  auto *cl = dynamic_cast<const TqvkCustomColumnList *>(S);
  if (!cl || Row < 0) {
    vText = WholeText(S);
    return true;
  }
  if (Row >= cl->Count()) return false;
  QString key = Table.toUpper();
  QString rowName;
  // Each row by its own table: an upload may mix operation records with templates, and a
  // template's hash must not depend on what came before it.
  if (key.isEmpty() && cl->HasRowNames() && cl->CheckName(Row, rowName)) key = rowName.toUpper();
  if (key == QLatin1String("BIODATA") || key == QLatin1String("FACE") || key == QLatin1String("FP") ||
      key == QLatin1String("FVEIN"))
    vText = cl->GetCellNameValue(Row, QStringLiteral("Tmp"));
  else if (key == QLatin1String("BIOPHOTO"))
    vText = cl->GetCellNameValue(Row, QStringLiteral("Content"));
  else
    vText = cl->Get(Row);
  return true;
}

bool TZKTecoPushSDKDeviceBase::SetRowHashes(const QString &Table, TStringList *S) const {
  return TZKTecoPushSDKSQLite::SetRowHashes(Table, S);
}

namespace {

// The log table a row goes to ("AttLog", "OpLog"; the row name names it when the call names
// none), empty for any other table.
QString LogTableOf(const QString &aTable, const TqvkCustomColumnList &aList, int aRow) {
  const QString table = (aTable.isEmpty() && aList.HasRowNames() ? aList.GetName(aRow) : aTable).trimmed();
  if (table.compare(QLatin1String("AttLog"), Qt::CaseInsensitive) == 0) return QStringLiteral("AttLog");
  if (table.compare(QLatin1String("OpLog"), Qt::CaseInsensitive) == 0) return QStringLiteral("OpLog");
  return {};
}

// Writes the records of the log tables by their key, the row hash: a record already stored under
// its key is not written again (it keeps its number), and a different record whose hash is taken
// is stored under the next free key of the same hash (the hash plus a multiple of 2^32), so that
// no record ever stands in for another. Every other row is written as the layer writes it.
class TLogRowWriter : public TqvkSQLiteSyncCallbacks {
public:
  using TqvkSQLiteSyncCallbacks::TqvkSQLiteSyncCallbacks;

  static constexpr qint64 KeyStep = qint64(1) << 32;
  // Records of one hash that differ from each other; beyond, the record is refused (reported).
  static constexpr int MaxKeysPerHash = 64;

protected:
  bool WriteOwnRow(TSQLiteDatabase &aConnection, const TPreparedRow &aRow, const TqvkSQLiteTableInfo &aInfo,
                   bool &vOk) override {
    if (!IsNamed(aRow.Table, "AttLog") && !IsNamed(aRow.Table, "OpLog")) return false;
    const TqvkSQLiteColumnInfo *keyColumn = aInfo.Find(QStringLiteral("hash"));
    if (!keyColumn || keyColumn->Pk != 1) return false;
    int hashAt = -1, idAt = -1;
    for (qsizetype i = 0; i < aRow.Columns.size(); ++i) {
      if (IsNamed(aRow.Columns[i], "hash"))
        hashAt = int(i);
      else if (IsNamed(aRow.Columns[i], "ID"))
        idAt = int(i);
    }
    if (hashAt < 0 || aRow.Values[hashAt].IsExpression()) return false;
    bool isNumber = false;
    const qint64 hash = aRow.Values[hashAt].Value.toLongLong(&isNumber);
    if (!isNumber) return false;

    try {
      // The auto-number: the table's largest number when the call began plus the row's offset
      // among the records this call stores (a record already stored takes no number).
      const QString tableKey = aRow.Table.toLower();
      auto base = FBase.constFind(tableKey);
      if (base == FBase.constEnd()) {
        TSQLiteStatement &max = aConnection.Cached(QStringLiteral("SELECT IFNULL(MAX(\"ID\"),0) FROM ") + aRow.Table);
        max.Reset();
        qint64 m = 0;
        if (max.Step()) m = max.ColumnInt64(0);
        max.Reset();
        base = FBase.insert(tableKey, m + FFirstOffset);
      }
      // The statement's text, built in one piece: it is the key of the connection's compiled
      // statements, looked up for every record.
      QVariantList values;
      values.reserve(aRow.Columns.size());
      qsizetype length = 64 + aRow.Table.size();
      for (qsizetype i = 0; i < aRow.Columns.size(); ++i)
        length += aRow.Columns[i].size() + aRow.Values[i].Expression.size() + 3;
      QString sql;
      sql.reserve(length);
      sql.append(QLatin1String("INSERT INTO ")).append(aRow.Table).append(QLatin1Char('('));
      for (qsizetype i = 0; i < aRow.Columns.size(); ++i) {
        if (i) sql.append(QLatin1Char(','));
        sql.append(aRow.Columns[i]);
      }
      sql.append(QLatin1String(") VALUES("));
      for (qsizetype i = 0; i < aRow.Columns.size(); ++i) {
        if (i) sql.append(QLatin1Char(','));
        const bool bound = i == idAt || !aRow.Values[i].IsExpression();
        if (bound)
          sql.append(QLatin1Char('?'));
        else
          sql.append(aRow.Values[i].Expression);
        if (i == idAt)
          values << QVariant(*base);
        else if (bound)
          values << aRow.Values[i].Value;
      }
      sql.append(QLatin1String(") ON CONFLICT(\"hash\") DO NOTHING"));
      const int hashParam = BoundIndex(aRow, hashAt, idAt);
      TSQLiteStatement &insert = aConnection.Cached(sql);
      QVariantList sameParams;
      for (int k = 0; k < MaxKeysPerHash; ++k) {
        const qint64 key = hash + k * KeyStep;
        values[hashParam] = key;
        insert.Reset();
        insert.ClearBindings();
        insert.Bind(values);
        insert.Run();
        const bool stored = aConnection.Changes() > 0;
        insert.Reset();
        if (stored) {
          ++*FBase.find(tableKey);
          return true;
        }
        // The key is taken: by this very record (sent again), or by another one.
        if (k == 0) sameParams = SameRecordParams(aRow, aInfo, idAt, hashAt);
        TSQLiteStatement &same = aConnection.Cached(SameRecordSQL(aRow, aInfo, idAt, hashAt));
        QVariantList params = sameParams;
        params.prepend(key);
        same.Reset();
        same.ClearBindings();
        same.Bind(params);
        const bool found = same.Step();
        same.Reset();
        if (found) return true;
      }
      Error(QStringLiteral("record of %1 left out: %2 other records share its hash %3")
                .arg(TqvkSQLiteAliases::UnquoteName(aRow.Table))
                .arg(MaxKeysPerHash)
                .arg(hash));
      vOk = false;
    } catch (const ESQLiteError &e) {
      Error(e.Message() + QStringLiteral(" in: ") + e.SQL());
      vOk = false;
    }
    return true;
  }

private:
  // The place of the hash among the bound values of the insert.
  static int BoundIndex(const TPreparedRow &aRow, int aHashAt, int aIdAt) {
    int n = 0;
    for (int i = 0; i < aHashAt; ++i)
      if (i == aIdAt || !aRow.Values[i].IsExpression()) ++n;
    return n;
  }
  // Whether the record under a key (the first value) holds what this row would store: every
  // column but the number and the key, the row's values where it has them, the defaults where
  // it has not.
  static QString SameRecordSQL(const TPreparedRow &aRow, const TqvkSQLiteTableInfo &aInfo, int aIdAt, int aHashAt) {
    QString sql = QStringLiteral("SELECT 1 FROM ") + aRow.Table + QStringLiteral(" WHERE \"hash\"=?");
    for (const TqvkSQLiteColumnInfo &col : aInfo.Columns) {
      if (col.Name.compare(QLatin1String("hash"), Qt::CaseInsensitive) == 0 ||
          col.Name.compare(QLatin1String("ID"), Qt::CaseInsensitive) == 0)
        continue;
      const int at = ColumnOf(aRow, col.Name, aIdAt, aHashAt);
      // A default computed at insert time cannot be compared.
      if (at < 0 && ColumnDefault(col).IsExpression()) continue;
      const QString quoted = TqvkSQLiteAliases::QuoteName(col.Name);
      if (at >= 0 && aRow.Values[at].IsExpression())
        sql += QStringLiteral(" AND ") + quoted + QStringLiteral(" IS ") + aRow.Values[at].Expression;
      else
        sql += QStringLiteral(" AND ") + quoted + QStringLiteral(" IS ?");
    }
    return sql;
  }
  static QVariantList SameRecordParams(const TPreparedRow &aRow, const TqvkSQLiteTableInfo &aInfo, int aIdAt,
                                       int aHashAt) {
    QVariantList r;
    for (const TqvkSQLiteColumnInfo &col : aInfo.Columns) {
      if (col.Name.compare(QLatin1String("hash"), Qt::CaseInsensitive) == 0 ||
          col.Name.compare(QLatin1String("ID"), Qt::CaseInsensitive) == 0)
        continue;
      const int at = ColumnOf(aRow, col.Name, aIdAt, aHashAt);
      if (at >= 0) {
        if (!aRow.Values[at].IsExpression()) r << aRow.Values[at].Value;
      } else if (!ColumnDefault(col).IsExpression())
        r << ColumnDefault(col).Value;
    }
    return r;
  }
  // Whether a (possibly quoted) name is aName, in any case, without copying it.
  static bool IsNamed(const QString &aQuoted, const char *aName) {
    QStringView v(aQuoted);
    if (v.size() >= 2 && v.front() == QLatin1Char('"') && v.back() == QLatin1Char('"')) v = v.mid(1, v.size() - 2);
    return v.compare(QLatin1String(aName), Qt::CaseInsensitive) == 0;
  }
  static int ColumnOf(const TPreparedRow &aRow, const QString &aName, int aIdAt, int aHashAt) {
    for (qsizetype i = 0; i < aRow.Columns.size(); ++i)
      if (i != aIdAt && i != aHashAt &&
          TqvkSQLiteAliases::UnquoteName(aRow.Columns[i]).compare(aName, Qt::CaseInsensitive) == 0)
        return int(i);
    return -1;
  }
  // The next number of each table.
  QHash<QString, qint64> FBase;

public:
  // The first record's offset: 2 in a replacing call, 1 in an updating one (as the layer numbers
  // them).
  int FFirstOffset = 2;
};

} // namespace

bool TZKTecoPushSDKDeviceBase::UpdateTable(const QString &Table, TStringList *S, TStringList *Aliases, bool) {
  if (!SetRowHashes(Table, S)) return false;
  auto *rows = dynamic_cast<TqvkCustomColumnList *>(S);
  if (!rows || !HasLogRecords(Table, *rows)) return TqvkCustomSQLite::UpdateTable(Table, S, Aliases, false);
  return WriteRows(Table, rows, Aliases, true);
}

bool TZKTecoPushSDKDeviceBase::ReplaceTable(const QString &Table, TStringList *S, TStringList *Aliases, bool) {
  if (!SetRowHashes(Table, S)) return false;
  auto *rows = dynamic_cast<TqvkCustomColumnList *>(S);
  if (!rows || !HasLogRecords(Table, *rows)) return TqvkCustomSQLite::ReplaceTable(Table, S, Aliases, false);
  return WriteRows(Table, rows, Aliases, false);
}

bool TZKTecoPushSDKDeviceBase::HasLogRecords(const QString &Table, const TqvkCustomColumnList &aList) {
  for (int r = 0; r < aList.Count(); ++r)
    if (!LogTableOf(Table, aList, r).isEmpty()) return true;
  return false;
}

namespace {

// One list of rows written by a call's writer: the log records by their key, the others
// replaced, or (aUpsert) updated.
bool WriteRowList(TLogRowWriter &aCalls, TSQLiteDatabase &c, const QString &Table, TqvkCustomColumnList *aRows,
                  bool aUpsert) {
  if (!aUpsert) return aCalls.BuildReplace(c, aRows);
  // The log records by their key; the other rows as an update writes them.
  auto part = [aRows]() {
    auto l = std::make_unique<TqvkCustomColumnList>();
    l->SetColumnSeparator(aRows->ColumnSeparator());
    l->SetNameValueSeparator(aRows->NameValueSeparator());
    l->SetCellNameValueSeparator(aRows->CellNameValueSeparator());
    return l;
  };
  std::unique_ptr<TqvkCustomColumnList> logs = part(), others = part();
  for (int r = 0; r < aRows->Count(); ++r)
    (LogTableOf(Table, *aRows, r).isEmpty() ? others : logs)->Add(aRows->Get(r));
  bool ok = true;
  if (others->Count() > 0)
    ok = aCalls.ForEachRow(c, others.get(), [&aCalls](TSQLiteDatabase &c2, const QString &t, TStringList *l) {
      return aCalls.BuildUpsert(c2, t, l);
    });
  if (logs->Count() > 0) ok = aCalls.BuildReplace(c, logs.get()) && ok;
  return ok;
}

} // namespace

TqvkSQLiteStep TZKTecoPushSDKDeviceBase::RowsStep(const QString &Table, TqvkCustomColumnList *aRows,
                                                 TStringList *Aliases, bool aUpsert,
                                                 TqvkSQLiteSyncCallbacks::TRecording *vRecording) {
  return [this, Table, aRows, Aliases, aUpsert, vRecording](TSQLiteDatabase &c) {
    TLogRowWriter calls(Table, aRows, Aliases, OnAddLog(), [this](const QString &E) { LogError(E); }, TableInfoCache());
    calls.SetMaxAddedColumns(MaxAddedColumns());
    calls.FFirstOffset = aUpsert ? 1 : 2;
    calls.SetRecording(vRecording);
    return WriteRowList(calls, c, Table, aRows, aUpsert);
  };
}

bool TZKTecoPushSDKDeviceBase::WriteRows(const QString &Table, TqvkCustomColumnList *aRows, TStringList *Aliases,
                                         bool aUpsert) {
  if (!GetConnected()) return false;
  const TqvkSQLiteStep write = RowsStep(Table, aRows, Aliases, aUpsert);
  auto callback = [&write](TSQLiteDatabase &c, TqvkSQLiteQuery &) { return write(c); };
  return SendAndWait(QStringLiteral("-- terminal records"), {}, callback, false, aRows->Count() <= 8);
}

TqvkSQLiteStep TZKTecoPushSDKDeviceBase::RecordedWriteStep(TqvkSQLiteRecordedWrite &aRecord, const QString &Table,
                                                           std::shared_ptr<TqvkCustomColumnList> aRows,
                                                           TStringList *Aliases, bool aUpsert) {
  return [this, &aRecord, Table, aRows, Aliases, aUpsert](TSQLiteDatabase &c) {
    // A database that logs its statements writes through the row writer, which logs them.
    const bool logged = bool(OnAddLog());
    bool ok = true;
    if (!logged && aRecord.Run(c, *TableInfoCache(), ok, [this](const QString &E) { LogError(E); })) return ok;
    TqvkSQLiteSyncCallbacks::TRecording recording;
    ok = RowsStep(Table, aRows.get(), Aliases, aUpsert, logged ? nullptr : &recording)(c);
    if (ok && !logged) aRecord.Keep(c, *TableInfoCache(), std::move(recording));
    return ok;
  };
}

bool TZKTecoPushSDKDeviceBase::WriteRowParts(const QString &Table, TStringList *Aliases, bool aUpsert,
                                             const TRowPartSource &aNext, bool aHere, const TRowRefused &aRefused) {
  if (!GetConnected() || !aNext) return false;
  // One writer for all parts: the log records are numbered on from one part to the next.
  TLogRowWriter calls(Table, nullptr, Aliases, OnAddLog(), [this](const QString &E) { LogError(E); },
                      TableInfoCache());
  calls.SetMaxAddedColumns(MaxAddedColumns());
  calls.FFirstOffset = aUpsert ? 1 : 2;
  auto callback = [&](TSQLiteDatabase &c, TqvkSQLiteQuery &) {
    bool ok = true;
    while (TqvkCustomColumnList *part = aNext(c, ok)) {
      // An update builds its statements apart from the rows read for writing: its rows are
      // checked before. A replacing write reads each row once and refuses it there.
      if (aRefused && aUpsert) TakeUnwritableRows(c, Aliases, part, aRefused);
      if (part->Count() == 0) continue;
      // The lines as given (their hashes are added next), for the rows the writer refuses.
      QStringList given;
      QList<int> refused;
      if (aRefused && !aUpsert) {
        given = part->ToStringList();
        calls.SetOnRowRefused(
            [&](int aRow, const QString &aWhy) {
              refused << aRow;
              aRefused(given.value(aRow), aWhy);
            },
            FHashColumnName);
      }
      if (!SetRowHashes(Table, part))
        ok = false;
      else
        ok = WriteRowList(calls, c, Table, part, aUpsert) && ok;
      calls.SetOnRowRefused({}, QString());
      for (qsizetype i = refused.size() - 1; i >= 0; --i) part->Delete(refused[i]);
    }
    return ok;
  };
  return SendAndWait(QStringLiteral("-- terminal records"), {}, callback, false, aHere);
}

void TZKTecoPushSDKDeviceBase::TakeUnwritableRows(TSQLiteDatabase &aConnection, TStringList *Aliases,
                                                  TqvkCustomColumnList *aRows, const TRowRefused &aRefused) {
  if (!aRows) return;
  QString reason;
  TqvkSQLiteSyncCallbacks calls(QString(), nullptr, Aliases, {}, [&reason](const QString &E) { reason = E; },
                                TableInfoCache());
  for (int r = 0; r < aRows->Count();) {
    reason.clear();
    if (calls.RowWritable(aConnection, aRows, r, FHashColumnName)) {
      ++r;
      continue;
    }
    aRefused(aRows->Get(r), reason);
    aRows->Delete(r);
  }
}

QStringList TZKTecoPushSDKDeviceBase::DroppedTables(int aDeviceType) {
  QStringList r{QStringLiteral("USER"), QStringLiteral("BioData"), QStringLiteral("FVein"), QStringLiteral("Face"),
                QStringLiteral("FP")};
  if (aDeviceType == 2) r << QStringLiteral("OptionInfo") << QStringLiteral("UserAuthorize");
  r << QStringLiteral("AC_STATUS");
  return r;
}

QStringList TZKTecoPushSDKDeviceBase::Indexes() {
  // The log tables are numbered from their largest number and read from a position on: both
  // by their number, which must not cost a walk of the whole table.
  return {QStringLiteral("CREATE INDEX IF NOT EXISTS \"AttLog_ID\" ON \"AttLog\"(\"ID\")"),
          QStringLiteral("CREATE INDEX IF NOT EXISTS \"OpLog_ID\" ON \"OpLog\"(\"ID\")")};
}

QList<QPair<QString, QStringList>> TZKTecoPushSDKDeviceBase::Schemas(int aDeviceType) {
  // The same at every opening of a terminal's database: made once for each kind.
  static const QList<QPair<QString, QStringList>> att = MakeSchemas(true), acc = MakeSchemas(false);
  return aDeviceType != 2 ? att : acc;
}

QList<QPair<QString, QStringList>> TZKTecoPushSDKDeviceBase::MakeSchemas(bool aAtt) {
  const bool att = aAtt;
  QList<QPair<QString, QStringList>> r;
  if (att) r.append({QStringLiteral("ERRORLOG"), ErrorLogSchema()});
  r.append({QStringLiteral("AC_STATUS"), ACStatusSchema()});
  r.append({QStringLiteral("PolvarMaxLogs"), PolvarMaxLogsSchema()});
  r.append({QStringLiteral("USER"), att ? UserAttSchema() : UserAccSchema()});
  r.append(att ? QPair<QString, QStringList>{QStringLiteral("UserValidity"), UserValiditySchema()}
               : QPair<QString, QStringList>{QStringLiteral("UserAuthorize"), UserAuthorizeSchema()});
  r.append({QStringLiteral("AccTimeZone"), AccTimeZoneSchema()});
  r.append({QStringLiteral("AccGroup"), AccGroupSchema()});
  r.append({QStringLiteral("AccUnlockComb"), AccUnlockCombSchema()});
  r.append({QStringLiteral("BioData"), BioDataSchema()});
  if (att) r.append({QStringLiteral("BioPhoto"), BioPhotoSchema()});
  r.append({QStringLiteral("FVein"), FVeinSchema()});
  r.append({QStringLiteral("Face"), FaceSchema()});
  r.append({QStringLiteral("FP"), FaceSchema()});
  r.append({QStringLiteral("OptionInfo"), OptionInfoSchema()});
  r.append({QStringLiteral("OpLog"), OpLogSchema()});
  r.append({QStringLiteral("AttLog"), att ? AttLogAttSchema() : AttLogAccSchema()});
  return r;
}

void TZKTecoPushSDKDeviceBase::CreateKindTables(int aDeviceType, TStringList *aAliases,
                                                const QList<TqvkSQLiteStep> &aThen) {
  // The tables the terminal sends again are emptied before the first creation.
  CreateSchema(DroppedTables(aDeviceType), Schemas(aDeviceType), aAliases, Indexes(), aThen);
}

void TZKTecoPushSDKDeviceBaseAtt::CreateTables(TStringList *Aliases, const QList<TqvkSQLiteStep> &aThen) {
  CreateKindTables(1, Aliases, aThen);
}

namespace {
// An empty list of rows as the terminal sends them ("TABLE name=value<TAB>name=value").
std::unique_ptr<TqvkCustomColumnList> TimeZoneRowList() { return ZKTecoRowList(QLatin1Char(' ')); }
} // namespace

std::unique_ptr<TqvkCustomColumnList> TZKTecoPushSDKDeviceBaseAcc::DefaultTimeZones() {
  std::unique_ptr<TqvkCustomColumnList> rows = TimeZoneRowList();
  QString first = QStringLiteral("AccTimeZone UID=1");
  for (const char *day : {"Sun", "Mon", "Tues", "Wed", "Thurs", "Fri", "Sat"})
    first += QStringLiteral("\t%1Start=0000\t%1End=2359").arg(QLatin1String(day));
  rows->Add(first);
  for (int uid = 2; uid <= 50; ++uid) rows->Add(QStringLiteral("AccTimeZone UID=%1").arg(uid));
  return rows;
}

std::shared_ptr<TqvkCustomColumnList> TZKTecoPushSDKDeviceBaseAcc::HashedDefaultTimeZones() const {
  // The same rows and hashes at every opening of every terminal's database: hashed once.
  static const QStringList hashed = [this] {
    const std::unique_ptr<TqvkCustomColumnList> rows = DefaultTimeZones();
    SetRowHashes(QString(), rows.get());
    return rows->ToStringList();
  }();
  std::shared_ptr<TqvkCustomColumnList> rows = TimeZoneRowList();
  rows->AddStrings(hashed);
  return rows;
}

TqvkSQLiteRecordedWrite &TZKTecoPushSDKDeviceBaseAcc::DefaultTimeZonesWrite() {
  // Never freed: database workers may still open a terminal while the program ends.
  static auto *write = new TqvkSQLiteRecordedWrite();
  return *write;
}

void TZKTecoPushSDKDeviceBaseAcc::CreateTables(TStringList *Aliases, const QList<TqvkSQLiteStep> &aThen) {
  // Window 1 always open, windows 2 to 50 present, written right after the schema.
  CreateKindTables(
      2, Aliases,
      QList<TqvkSQLiteStep>{RecordedWriteStep(DefaultTimeZonesWrite(), QString(), HashedDefaultTimeZones(), nullptr, true)} +
          aThen);
}
