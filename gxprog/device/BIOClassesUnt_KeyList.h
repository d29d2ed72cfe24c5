#pragma once
// The key cache of one terminal: one SQLite file per terminal (the cache's FilePath with its
// extension changed to ".db"), and in memory the list of the key IDs it holds, in the order they
// were added.
//
// Tables: Marks (one row per key; Flag marks the delete sweep), BioTemplates (template texts of the
// keys that have any; since version 5 with the column "fingers", the key's Fingers: every finger
// of a user who has more than finger 0), Schedules (created, unused), Terminal (the serial number
// of the terminal whose keys these are). Columns and key properties meet by name,
// without regard to case. Dates are stored as text "yyyy-mm-dd hh:nn:ss". The schema is created
// and migrated on every connect; each migration step runs in a transaction of its own, so a step
// that fails leaves the cache as it was at the version reached.
//
// Update mode (BeginUpdate / BeginBatchUpdate ... EndUpdate) runs in one transaction; writes then
// record IDs in ModifiedKeyList and DeviceKeyList instead of raising OnAdded and OnChange.
//
// A cache serves one device object on one thread at a time. Database errors raise ESQLiteError to
// the caller, except where an operation says otherwise; an operation on a closed cache (no
// FilePath) answers with its neutral result.
#include <QHash>
#include <QList>
#include <QSet>
#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <vector>

#include "BIOClassesUnt_DataSet.h"
#include "BIOClassesUnt_Key.h"
#include "BIOClassesUnt_Types.h"
#include "qvkSQLite.h"

using TBIOKeyListChange = std::function<void(TBIOKey *K)>;
using TBIOKeyListDelete = std::function<void(int id)>;
using TBIOKeyListClear = std::function<void()>;
using TBIOKeyListEndUpdate = std::function<void()>;

enum TLocateOption { loCaseInsensitive, loPartialKey };
using TLocateOptions = TEnumSet<TLocateOption>;

class TBIOKeyList : public QObject {
  Q_OBJECT
public:
  static constexpr int cSchemaVersion = 5;

  explicit TBIOKeyList(TBIODevice *Parent);
  ~TBIOKeyList() override;

  TBIOKeyList(const TBIOKeyList &) = delete;
  TBIOKeyList &operator=(const TBIOKeyList &) = delete;

  // --- the ID list
  int Count() const { return int(FItems.size()); }
  int operator[](int aIndex) const { return FItems.at(aIndex); }
  int IndexOf(int aID) const { return int(FItems.indexOf(aID)); }
  bool Contains(int aID) const { return FItems.contains(aID); }
  const QList<int> &Items() const { return FItems; }

  QString FilePath() const { return FFilePath; }
  // Another path closes the file open so far (the cache is then another file's: its ID list
  // starts empty until the new file is read).
  void SetFilePath(const QString &Value);
  // The serial number of the terminal the cache belongs to; empty when the file does not say (a
  // file of an older version, or one just made) or the cache cannot be opened.
  QString OwnerSerial();
  // Records the terminal the cache belongs to; false when the cache cannot be opened or written.
  bool SetOwnerSerial(const QString &aSerial);
  // The serial number the database file aDBFile records, read without writing to the file (no
  // table made, nothing migrated): empty when there is no file or it names no terminal. False when
  // the file is there but cannot be read.
  static bool ReadOwnerSerial(const QString &aDBFile, QString &vSerial);
  // The database file: FilePath with the extension ".db".
  QString DataBaseFileName() const;
  const QList<int> &ModifiedKeyList() const { return FModifiedKeys; }
  const QList<int> &DeviceKeyList() const { return FKeys; }
  // A snapshot of the Marks table (rows in table order) when the cache opens; else nullptr.
  std::unique_ptr<TBIODataSet> DeviceKeys();
  bool UpdateMode() const { return FUpdateMode; }

  TBIOKeyListChange OnAdded;
  TBIOKeyListChange OnChange;
  TBIOKeyListDelete OnDelete;
  TBIOKeyListClear OnClear;
  TBIOKeyListEndUpdate OnEndUpdate;

  // --- keys by ID
  // A new key of the device's key class filled from the cache; nullptr when the ID has no row.
  // With aReadMissing the templates its access combination needs but the cache lacks are read from
  // the terminal (an exchange: on a worker); without, the key is what the cache holds.
  std::unique_ptr<TBIOKey> GetValue(int KeyID, bool aReadMissing = true);
  // Stores K (StoreKey) and appends its ID to the list when it is not there yet.
  void SetValue(int KeyID, TBIOKey *K);
  // The name alone, as the terminal holds it (a store keeps a longer name the cache already has).
  void SetName(int KeyID, const QString &aName);
  TBIOKeyRecPac GetValuePac(int KeyID);
  // The compact records of every listed key, read in one pass over the cache (a list of ten
  // thousand keys costs one query, not one each); in the cache's row order.
  std::vector<TBIOKeyRecPac> GetValuesPac();
  void SetValuePac(int KeyID, const TBIOKeyRecPac &Value);
  // In memory only; -1 when none. Status 1 marks a key the bulk write is to send.
  int GetStatus(int KeyID) const;
  void SetStatus(int KeyID, int Value);

  // --- operations
  bool OpenCash();
  // Why the file could not be opened or written the last time it failed, in the installer's
  // words; empty when it has not failed since its path was set.
  QString FailureReason() const { return FFailure; }
  // An SQLite error (its code, its own words) as the installer is told it.
  static QString SQLiteFailureText(int aCode, const QString &aMessage);
  bool Connected() const { return FDB.IsOpen(); }
  // Writes K with a replacing insert; raises OnAdded (new ID) or OnChange. False for no key or an
  // ID that is not positive (nothing is written or listed then).
  bool AddKey(TBIOKey *K);
  // Deletes the key's rows, raises OnDelete once and drops the ID; nothing when it is not listed.
  void DeleteItem(int KeyId);
  // OnClear, then Clear(false).
  void DeleteItems();
  // Nothing while closed; empties both tables unless bOnlyList, then the ID list.
  virtual void Clear(bool bOnlyList);
  // MinID for an empty list; -1 when MaxID < MinID or every ID of the range is taken; else the
  // first ID from MinID on that the list does not hold and that is not in doubt.
  int GetFirstUnicID(quint32 MinID, quint32 MaxID);
  // Keys whose state on the terminal is not known: a write or a delete was sent and not confirmed,
  // and the terminal has not been read back since. Such an ID is not offered to a new key, and
  // what the cache holds for it is not taken for the terminal's copy. In memory only; an ID
  // leaves it when the key is stored or deleted as the terminal confirmed or gave it (SetInDoubt
  // false, DeleteItem), or when the whole content goes (Clear without bOnlyList).
  void SetInDoubt(int KeyID, bool aInDoubt);
  bool InDoubt(int KeyID) const { return FInDoubt.contains(KeyID); }
  QList<int> KeysInDoubt() const;
  bool isDeviceKey(int KeyID) const;
  bool isModifiedKey(int KeyID) const;
  // Finds the first Marks row whose columns (";"-separated names) hold the values (one value or a
  // list), and makes it the current row. Unknown column names find nothing.
  bool FindKey(const QString &KeyFields, const QVariant &KeyValues, const TLocateOptions &Options = {});
  // The ID of that row; -1 when none.
  int LookupKey(const QString &KeyFields, const QVariant &KeyValues, const TLocateOptions &Options = {});
  // False while closed; the cache writes through, so there is nothing pending to post.
  bool SaveKeyCashToFile();

  // --- the key text
  // The field-name line, then CR LF and the key line of every readable row, trimmed.
  QString SaveKeysToString();
  // Reads a key text: the first line names the fields, each further line is one key. Every line
  // is read first; a text with no lines, no field names or any line that does not read (a wrong
  // value count, a value that does not convert, a key ID that is not positive when the IDs come
  // from the text) changes nothing and gives false. Then, in one transaction: with bOwerwrite the
  // cache is emptied first and the IDs come from the text, otherwise each key gets the first free
  // ID from 2; every key is stored with status 1. Keys are made of K's class.
  bool LoadBIOKeysCashFromString(const QString &sDataSet, TBIOKey *K, bool bOwerwrite);
  // The reading half of LoadBIOKeysCashFromString: every key line of the text as a key of
  // aOfClass's class (the device's key class when null). False, with vKeys empty, when any line
  // does not read; with aIDsFromText a key ID that is not positive does not read either.
  bool ParseKeysText(const QString &sDataSet, const TBIOKey *aOfClass, bool aIDsFromText,
                     std::vector<std::unique_ptr<TBIOKey>> &vKeys);
  // The writing half: in one transaction (a savepoint inside an open batch) the cache is emptied
  // when bOwerwrite is set, else each key gets the first free ID from 2; every key is stored with
  // status 1. On failure nothing of it stays and the result is false.
  bool StoreParsedKeys(std::vector<std::unique_ptr<TBIOKey>> &aKeys, bool bOwerwrite);
  // The six counts and a fresh ID list. A count that cannot be read is -1 (never 0) and vOk is
  // false; the ID list is replaced only when the IDs could be read.
  TLoadDeviceCache LoadBIOKeysCash(bool *vOk = nullptr);

  // --- batches
  void BeginUpdate();
  void BeginBatchUpdate();
  void EndUpdate();
  // Leaves update mode undoing it: the file, the ID list and the write marks are as they were at
  // BeginUpdate (for a batch whose keys could not be written after all). OnEndUpdate is not raised.
  void CancelUpdate();

  // --- rows and records
  // K emptied and filled from the current row of Marks and its templates; templates the access
  // combination needs but the cache lacks are read from the terminal (not without aReadMissing).
  // False on any failure.
  bool GetKeyFromRecord(TBIOKey *K, bool aReadMissing = true);
  // K filled from the current record of DS by column names; false on any error.
  bool GetKeyFromPolvarRecord(TBIODataSet *DS, TBIOKey *K);
  TBIOKeyRecPac KeyToCash(TBIOKey *K);
  bool CashToKey(TBIOKey *K, const TBIOKeyRecPac &CashKey);

  // --- the delete sweep
  void SelectAllKeys();
  // Deletes the keys still marked (and drops their IDs from the list).
  void DeleteSelectedKeys();

  // The key class the cache makes keys of (the parent's CreateNewKey).
  TBIOKey *Prototype();

private:
  void CreateTables();
  void Migrate();
  bool MigrationStep(int aVersion);
  int QueryInt(const QString &aSQL, const QVariantList &aParams = {});
  int UserVersion();
  void ReadColumns();
  // Reads the Marks row of an ID into K (not emptied first); false when there is none.
  bool ReadMarksRow(int aID, TBIOKey *K);
  bool ReadBioRow(int aID, TBIOKey *K);
  void WriteBioRow(TBIOKey *K, bool aExists);
  void StoreKey(TBIOKey *K);
  // The "fingers" column of a key's template row; empty when there is none.
  QString StoredFingers(int aID);
  bool ReplaceKey(TBIOKey *K);
  void RebuildIDList();
  QList<int> ReadIDs();
  void AddOnce(QList<int> &aList, int aID) {
    if (!aList.contains(aID)) aList.append(aID);
  }
  std::unique_ptr<TBIOKey> NewKey(const TBIOKey *aOfClass);

  QList<int> FItems;
  QString FFilePath;
  QString FFailure;
  bool FUpdateMode = false;
  bool FBatchMode = false;
  std::unique_ptr<TBIOKey> FFBIOKey;
  QList<int> FModifiedKeys;
  QList<int> FKeys;
  TBIODevice *FParentDevice;
  QHash<int, int> FKeyStatus;
  QSet<int> FInDoubt;
  int FCurrentID = 0;
  bool FHasCurrent = false;
  QStringList FMarksColumns;
  QStringList FBioColumns;
  TSQLiteDatabase FDB;
  // The open transaction of update mode; declared after the connection so it ends first.
  std::unique_ptr<TSQLiteTransactionScope> FUpdateTransaction;
  // The ID list and the write marks at BeginUpdate, for CancelUpdate.
  QList<int> FItemsAtUpdate;
  QHash<int, int> FKeyStatusAtUpdate;
};
