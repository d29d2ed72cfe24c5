#pragma once
// The databases of the PUSH terminals: the master database with the list of known terminals
// ("gxdevices.db") and one database per terminal (serial number + ".db" in the terminals folder)
// with its users, templates, time windows, options, door status and logs.
//
// Every row written carries a hash column: the CRC-32 of the row's text. In the log tables the
// hash is the primary key, so an upload the terminal repeats is stored once. For templates and
// photos only the template or photo content counts, so a template's hash does not change with
// its finger number. The master's hash column is "Token": the signed CRC-32 of the serial number,
// a TAB and the terminal's name, the key clients know a terminal by.
//
// The journal stays as the SQLite layer sets it (write-ahead): uploads are many small writes,
// and a crash must not cost the terminal's records.
#include <QHash>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "qvkSQLite.h"

// Rows as terminals send them and as they are read back: cells "name=value" separated by TAB, the
// row name (the table's, in an upload) before aRowNameSeparator.
void SetZKTecoRowSeparators(TqvkCustomColumnList &aList, QChar aRowNameSeparator);
std::unique_ptr<TqvkCustomColumnList> ZKTecoRowList(QChar aRowNameSeparator);

class TZKTecoPushSDKSQLite : public TqvkCustomSQLite {
  Q_OBJECT
public:
  void Init() override;

  // The caller's list gets its hashes first (kept in the list); then the layer writes it, always
  // in the normal lane (aPriority is not passed on: a hashed upload keeps its place among the
  // writes). False when S is absent.
  bool UpdateTable(const QString &Table, TStringList *S, TStringList *Aliases = nullptr,
                   bool aPriority = false) override;
  bool ReplaceTable(const QString &Table, TStringList *S, TStringList *Aliases = nullptr,
                    bool aPriority = false) override;

  // The text a row's hash covers; Row -1 for a list that is not a column list.
  virtual bool GetRowText(const QString &Table, const TStringList *S, int Row, QString &vText) const;
  // Writes the hash of every row (or of the whole list) into the hash column's cell (value).
  // False when S is absent; an empty list gets no hash.
  virtual bool SetRowHashes(const QString &Table, TStringList *S) const;
  // Creates the class's schema, then runs aThen, all in one call (one wait): what an opening
  // writes and reads after the schema costs no wait of its own.
  virtual void CreateTables(TStringList *Aliases, const QList<TqvkSQLiteStep> &aThen) = 0;


  // Opens the file (creating its folder) and creates the schema; the usual way to open any of
  // these databases. Throws std::runtime_error when the folder cannot be created.
  //
  // A file that does not exist yet is written as a copy of the class's empty database, made once
  // per run the same way (schema and seed) under aTemplateKey: thousands of new terminals then
  // cost a file each, not their schema's statements. FromTemplate() tells.
  // aSeed, when given, adds the steps that run after the schema in the same call (on the
  // database it is given: the empty one, or this one when it is not a copy).
  // The database runs on aWorkers.
  template <class T>
  static std::unique_ptr<T> Open(TqvkSQLiteWorkers &aWorkers, const QString &aFileName, TStringList *aAliases = nullptr,
                                 const std::function<void(T *aDB, QList<TqvkSQLiteStep> &vThen)> &aSeed = {},
                                 const QString &aTemplateKey = QString()) {
    const QString key = aTemplateKey.isEmpty() ? QString::fromLatin1(T::staticMetaObject.className()) : aTemplateKey;
    auto create = [&aSeed](T *aDB, TStringList *aTableAliases) {
      QList<TqvkSQLiteStep> then;
      if (aSeed) aSeed(aDB, then);
      aDB->CreateTables(aTableAliases, then);
    };
    auto makeBlank = [&create, &aWorkers](const QString &aFile) {
      std::unique_ptr<T> blank = TqvkCustomSQLite::Create<T>(aWorkers, aFile, true);
      create(blank.get(), nullptr);
      return blank->GetConnected();
    };
    bool copied = !aAliases && WriteFromTemplate(aFileName, key, makeBlank);
    std::unique_ptr<T> db = TqvkCustomSQLite::Create<T>(aWorkers, aFileName, true, copied);
    if (!copied && !db->GetConnected() && !db->SetAsideFile().isEmpty()) {
      // The file was damaged and is set aside: a new one is started as a new terminal's is (its
      // name set again marks it as made just now), and what the damaged one still gives is kept.
      db->SetFileName(aFileName);
      copied = !aAliases && WriteFromTemplate(aFileName, key, makeBlank);
      db->SetConnected(true);
    }
    if (copied && db->GetConnected()) {
      // The copy was written whole (under another name first) or not at all.
      db->FFromTemplate = true;
      db->FSchemaReady = true;
    } else
      create(db.get(), aAliases);
    db->KeepFromSetAside();
    return db;
  }
  // Whether the database is open with its whole schema: the copy it was written as, or a schema
  // creation that was committed whole. A database opened on a full disk may lack a table (its
  // creation stopped part way) or be closed: it is no place to keep records until CreateTables
  // has run again with success.
  bool SchemaReady() const { return FSchemaReady.load() && GetConnected(); }
  // A step for aSeed: one read as QueryTable reads it; vOk (when given) tells whether it worked
  // (a read that failed leaves aRead.S empty).
  TqvkSQLiteStep ReadStep(const TRead &aRead, bool *vOk = nullptr);
  // The file was written from the class's empty database (schema and seed in place already).
  bool FromTemplate() const { return FFromTemplate; }
  // How often the file went under the database (deleted, replaced, set aside): a new file holds
  // nothing of what was written before.
  int FilesLost() const { return FFilesLost.load(); }
  // With the schema in place: when a damaged file was set aside, the rows it still gives of every
  // table but those rebuilt at each opening are written into this one (a row the new file holds
  // under the same key is replaced), and the log says how many and what could not be read. Nothing
  // is confirmed into a damaged file, but what was confirmed before stays with the terminal.
  void KeepFromSetAside();

protected:
  // The file went (deleted, replaced, set aside): its schema must be made again before any record
  // is kept.
  void FileLost() override;
  // Tables the database rebuilds at every opening: nothing of them is taken from a file set aside.
  virtual QStringList RebuiltTables() const { return {}; }
  // Writes aFileName as a copy of the empty database of aKey (made by aMake on a file of its own
  // at the first use, where it gives whether it worked). False when aFileName exists already or
  // no copy can be made; then nothing is written.
  static bool WriteFromTemplate(const QString &aFileName, const QString &aKey,
                                const std::function<bool(const QString &aFile)> &aMake);
  // The hash of a row's text in the ANSI code page, as this database writes it.
  virtual QString HashText(const QString &aText) const;
  // Empties the tables aEmptied (as dropping them and making them anew would), creates every
  // table of aSchemas (table name, then its column lines) in order, runs aStatements (indexes),
  // then aThen: one call, one wait, one transaction. SchemaReady tells whether every table stands.
  void CreateSchema(const QStringList &aEmptied, const QList<QPair<QString, QStringList>> &aSchemas,
                    TStringList *aAliases, const QStringList &aStatements, const QList<TqvkSQLiteStep> &aThen);

  QString FHashColumnName;
  bool FFromTemplate = false;
  std::atomic<bool> FSchemaReady{false};
  std::atomic<int> FFilesLost{0};
};

// The master database, table Devices.
class TZKTecoPushSDKMasterBase : public TZKTecoPushSDKSQLite {
  Q_OBJECT
public:
  // Writes what is still queued first.
  ~TZKTecoPushSDKMasterBase() override;
  void Init() override;
  // SN, TAB, DeviceName of the row.
  bool GetRowText(const QString &Table, const TStringList *S, int Row, QString &vText) const override;
  void CreateTables(TStringList *Aliases, const QList<TqvkSQLiteStep> &aThen) override;

  static QStringList DevicesSchema();
  // The cells of a terminal's row that only the server sets (Token, gxsrvEnabled, SNAsSent), by
  // name in any letter case.
  static bool IsServerOwnedColumn(const QString &aName);
  // The token of a terminal's serial number and name: what the Token column of its row gets.
  static int TokenOf(const QString &aSerialNumber, const QString &aName);

  // Queues the row aLines (name=value, the token already in them) of terminal aKey for table
  // Devices, without waiting. Rows are written in the background, in the order they were first
  // queued; a row queued again before it was written is written once, as last queued. Each row
  // is written on its own: one that fails is reported and does not keep the others out, and is
  // kept to be written again (by the next row queued or KeepRowsWritten).
  void QueueDeviceRow(const QString &aKey, const QStringList &aLines);
  // Waits until every row queued so far is written (opening the database again first when it
  // is not ready); false when one of them was not.
  bool FlushDeviceRows();
  // Rows not written yet (a full disk, the file gone) are sent again, the database opened again
  // and its table made first when needed (at most once in ReopenEveryMs); for a caller that comes
  // by now and then. Whether the database is ready.
  bool KeepRowsWritten();
  // Opens the database again and makes its table when it is not ready (at start on a full disk,
  // its file gone or set aside), at most once in ReopenEveryMs unless aNow; whether it is ready.
  bool EnsureReady(bool aNow = false);
  int RowsNotWritten() const;
  static constexpr int ReopenEveryMs = 2000;
  // The monotonic reading (ms) from which EnsureReady opens the database again when it is not
  // ready; none (max) while it is ready.
  std::int64_t NextReopenMs();
  // Called when the file went (on the thread that found it): every row is to be written again.
  // Empty for none. It must take no lock of this database.
  void SetOnFileLost(std::function<void()> aCall);

protected:
  void FileLost() override;

private:
  // The rows not written yet. Shared with the writer on its way, whose end (on whatever thread,
  // even while this database goes) puts back the rows whose write does not stand.
  struct TRows {
    std::mutex Lock;
    QHash<QString, QStringList> Rows;
    QStringList Order;
    bool Queued = false;
    std::atomic<bool> Failed{false};
    // Puts back aRows in aOrder ahead of the others, but those of a terminal queued again since.
    void PutBack(const QHash<QString, QStringList> &aRows, const QStringList &aOrder);
  };
  // The rows one writer took (once it ran).
  struct TFlight {
    bool Ran = false;
    QHash<QString, QStringList> Rows;
    QStringList Order;
  };
  bool WriteQueuedRows(TSQLiteDatabase &aConnection, TFlight &vFlight);
  // Sends the writer for the rows kept, when none is on its way.
  void SendRows();

  std::shared_ptr<TRows> FRows = std::make_shared<TRows>();
  std::mutex FReopenLock;
  qint64 FLastReopenMs = 0;
  bool FReopened = false;
  std::mutex FFileLostLock;
  std::function<void()> FOnFileLost;
};

// One terminal's database: unsigned hashes, templates hashed by their content alone.
class TZKTecoPushSDKDeviceBase : public TZKTecoPushSDKSQLite {
  Q_OBJECT
public:
  bool GetRowText(const QString &Table, const TStringList *S, int Row, QString &vText) const override;
  bool SetRowHashes(const QString &Table, TStringList *S) const override;
  // As the base, except for the log records (AttLog, OpLog), written by their key, the row hash:
  // a record already stored is not written again (it keeps the number it was stored with, which
  // the log translation reads its positions by, so a record the terminal sends again is not taken
  // for a new one), and a different record with the same hash is stored under the next free key
  // of that hash (hash + k * 2^32), never over the other. The caller's list keeps every row.
  bool UpdateTable(const QString &Table, TStringList *S, TStringList *Aliases = nullptr,
                   bool aPriority = false) override;
  bool ReplaceTable(const QString &Table, TStringList *S, TStringList *Aliases = nullptr,
                    bool aPriority = false) override;

  // Where the rows of a write in parts come from. Called on the connection that writes them (in
  // the write's one transaction, on whichever thread runs it): the next part, or none when all
  // were given; a part is written before the next is asked for, and the source may then reuse or
  // free it. The source may write rows of its own on the connection and clear vOk when something
  // of it was not stored.
  using TRowPartSource = std::function<TqvkCustomColumnList *(TSQLiteDatabase &aConnection, bool &vOk)>;
  // Each row of a part this database can never take (a table it does not have, a key that is
  // missing or no number; see RowWritable): its line as the part gave it, and why.
  using TRowRefused = std::function<void(const QString &aLine, const QString &aWhy)>;
  // Writes every part as ReplaceTable (aUpsert: UpdateTable) writes one list, hashes included,
  // all in one call and one transaction, so that a large upload never has to be held whole.
  // Whether every row was written. aHere: a small write, which may run on the calling thread.
  // aRefused, when given, gets the rows the database can never take, in order, on the writing
  // connection; they are taken out of their part and are no failure of the write. Without it
  // such a row fails the write.
  bool WriteRowParts(const QString &Table, TStringList *Aliases, bool aUpsert, const TRowPartSource &aNext,
                     bool aHere, const TRowRefused &aRefused = {});
  // A step (for Open's seed) that writes aRows, which carry their hashes already (a row's hash
  // is of its text: hashing a row again would hash the hash too), as ReplaceTable (aUpsert:
  // UpdateTable) writes them, for rows written alike into every database of a kind (the same
  // rows, the same aliases): written once through the row writer and recorded in aRecord, then
  // run from it wherever the tables read the same.
  TqvkSQLiteStep RecordedWriteStep(TqvkSQLiteRecordedWrite &aRecord, const QString &Table,
                                   std::shared_ptr<TqvkCustomColumnList> aRows, TStringList *Aliases,
                                   bool aUpsert);

  // The tables rebuilt empty at every opening and the schemas, by kind.
  static QStringList DroppedTables(int aDeviceType);
  static QList<QPair<QString, QStringList>> Schemas(int aDeviceType);
  // The indexes every terminal database has (made when missing at every opening).
  static QStringList Indexes();

protected:
  QString HashText(const QString &aText) const override;
  static bool HasLogRecords(const QString &Table, const TqvkCustomColumnList &aList);
  // One call writing aRows: the log records by their key, the others replaced (aUpsert: updated).
  bool WriteRows(const QString &Table, TqvkCustomColumnList *aRows, TStringList *Aliases, bool aUpsert);
  // On the writing connection: the rows of aRows this database can never take, taken out of
  // aRows and handed to aRefused, in order.
  void TakeUnwritableRows(TSQLiteDatabase &aConnection, TStringList *Aliases, TqvkCustomColumnList *aRows,
                          const TRowRefused &aRefused);
  // The writing of WriteRows, on the connection (recorded into vRecording when given).
  TqvkSQLiteStep RowsStep(const QString &Table, TqvkCustomColumnList *aRows, TStringList *Aliases, bool aUpsert,
                          TqvkSQLiteSyncCallbacks::TRecording *vRecording = nullptr);
  // Empties the tables rebuilt at every opening, creates the kind's schema, then runs aThen (one
  // call).
  void CreateKindTables(int aDeviceType, TStringList *aAliases, const QList<TqvkSQLiteStep> &aThen);

private:
  static QList<QPair<QString, QStringList>> MakeSchemas(bool aAtt);
};

// An attendance-kind terminal's database.
class TZKTecoPushSDKDeviceBaseAtt : public TZKTecoPushSDKDeviceBase {
  Q_OBJECT
public:
  void CreateTables(TStringList *Aliases, const QList<TqvkSQLiteStep> &aThen) override;

protected:
  QStringList RebuiltTables() const override { return DroppedTables(1); }
};

// An access-control-kind terminal's database; time window 1 is reset to always open and windows
// 2 to 50 exist at every opening.
class TZKTecoPushSDKDeviceBaseAcc : public TZKTecoPushSDKDeviceBase {
  Q_OBJECT
public:
  void CreateTables(TStringList *Aliases, const QList<TqvkSQLiteStep> &aThen) override;
  // The 50 rows of AccTimeZone written at every opening.
  static std::unique_ptr<TqvkCustomColumnList> DefaultTimeZones();
  // DefaultTimeZones with their hashes, made once (and their write as first recorded).
  std::shared_ptr<TqvkCustomColumnList> HashedDefaultTimeZones() const;
  static TqvkSQLiteRecordedWrite &DefaultTimeZonesWrite();

protected:
  QStringList RebuiltTables() const override { return DroppedTables(2); }
};
