#pragma once
// Attendance-kind terminals ("DeviceType" 1, the default): the options text of the first "/cdata"
// GET, the initial command sequence that fills the terminal database, uploads converted and
// filtered before they are stored, and door commands.
#include <atomic>
#include <memory>
#include <optional>

#include "qvkSQLite.h"
#include "uPushZKTecoExchanger.h"

// Stands between a door command and the caller's callback: runs the door-state update first,
// then the caller's callback. It lives as long as the command item holds it (shared).
class TACUnlockFilterCallback : public TqvkObject {
  Q_OBJECT
public:
  using TUpdater = std::function<void(QObject *Sender)>;
  TACUnlockFilterCallback(TUpdater aUpdater, TZKTecoPushDeviceCommandCallback aCallback, int aTimeout);

  virtual void Callback(TZKTecoPushDeviceCommandListItem *Sender, TZKTecoPushDevice *aDevice, TqvkCustomStrings *aData);
  int Timeout() const { return FTimeout; }
  bool Done() const { return FDone.load(); }

  // An item callback that holds the relay.
  static TZKTecoPushDeviceCommandCallback Make(TUpdater aUpdater, TZKTecoPushDeviceCommandCallback aCallback,
                                               int aTimeout = 60000);

private:
  int FTimeout;
  TZKTecoPushDeviceCommandCallback FCallback;
  TUpdater FUpdater;
  std::atomic<bool> FDone{false};
};

class TZKTecoPushDeviceAtt : public TZKTecoPushDeviceExchanger {
  Q_OBJECT
public:
  // Opens the attendance database at aDBPath, seeds the option table, queues the initial sequence.
  TZKTecoPushDeviceAtt(TZKTecoPushDeviceHost *aParent, TqvkSQLiteWorkers &aWorkers, const QString &aDBPath);
  ~TZKTecoPushDeviceAtt() override;

  int DeviceType() const override { return zkDEV_TYPE_ATT; }
  TStringList *Aliases() const override { return FAliases; }

  // The 65 option names seeded with empty values.
  static QStringList OptionSeedNames();
  void InitOptionList() override;
  // The option seed list written to aDB (what InitOptionList writes).
  static void SeedOptions(TZKTecoPushSDKDeviceBase *aDB);
  // Its rows: the names with empty values.
  static std::shared_ptr<TqvkCustomColumnList> OptionSeedRows();
  // The same with their hashes, as aDB sets them (for every terminal's database alike).
  static std::shared_ptr<TqvkCustomColumnList> HashedOptionSeedRows(const TZKTecoPushSDKDeviceBase &aDB);
  // The seed rows' write as the first opening of this process wrote it (see RecordedWriteStep).
  static TqvkSQLiteRecordedWrite &OptionSeedWrite();
  void ServerInitCommands() override;
  void UserQueryCallback(TZKTecoPushDeviceCommandListItem *Sender, TZKTecoPushDevice *aDevice,
                         TqvkCustomStrings *aData) override;
  // The terminal refused the short users query ("USERINFO_ONLY"): its users are asked for whole.
  // Known from its start-up on, so that a read-back after a write is one query that a wait behind
  // it covers, not a refusal and a second query made only once the refusal came.
  bool RefusesShortUsersQuery() const { return FShortUsersQueryRefused; }
  void SetRefusesShortUsersQuery() { FShortUsersQueryRefused = true; }

  // The reply to the first "/cdata" GET.
  QString OptionsText() const;
  void InitInfoExchange(TqvkTCPBlockSocket *Sender, TqvkHTTPData *Data) override;

  QChar UploadRowNameSeparator(const QString &aTable) const override;
  void ConvertUploadPart(TZKTecoUpload &aUpload, std::unique_ptr<TqvkCustomColumnList> &vRows,
                         TZKTecoRejectedLines &vRejected) override;
  bool StoreUploadParts(const std::function<TqvkCustomColumnList *(TSQLiteDatabase &, bool &)> &aNext,
                        const std::function<void(const QString &, const QString &)> &aRefused, bool aHere) override;
  void FinishUpload(const TZKTecoUpload &aUpload, bool aStored) override;
  virtual void FilterAttLog(TqvkCustomColumnList *aRows);
  // Operation records are converted when the upload's first row is one (aFirstRowName); the
  // rows of other kinds it carries stay as sent.
  virtual void FilterOperLog(TqvkCustomColumnList *aRows, const QString &aFirstRowName);
  virtual void ConvertAccEvents(TqvkCustomColumnList *aRows);
  void QueryDataUrl(TqvkTCPBlockSocket *Sender, TqvkHTTPData *Data) override;

  TZKTecoPushDeviceCommandItemPtr CommandControl(int aCmdType, const QString &aID, const QString &aCmd,
                                                 TZKTecoPushDeviceCommandCallback aCallback = {}) override;
  using TZKTecoPushDeviceExchanger::CommandControl;
  bool HasControlCommands() const override { return true; }

protected:
  void CompleteSchema() override;
  void StoreOptionRows(TqvkCustomColumnList *aRows) override;
  void LogCommandReply(TZKTecoPushDeviceCommandListItem *aItem, TqvkCustomColumnList *aRows) override;

private:
  // The option names the database holds (OptionInfo, in the order it answers).
  QStringList StoredOptionNames();
  // The read of those names into vNames.
  static TqvkCustomSQLite::TRead OptionNamesRead(TqvkCustomColumnList *vNames);

  TStringList *FAliases; // shared (see SharedAliases)
  // The database is the class's empty one still, just written: its answers are those of any
  // other such copy.
  bool FFreshCopy = false;
  // While the constructor runs: the database was opened just now (the tables the start-up
  // empties were made anew), and the option names it held then, when they were read.
  bool FJustOpened = false;
  std::optional<QStringList> FOpenedOptionNames;
  std::atomic<bool> FShortUsersQueryRefused{false};
};
