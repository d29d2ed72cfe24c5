#pragma once
// The PUSH terminals the server knows: one TZKTecoPushDevice per terminal, held by the terminal
// list TZKTecoPushDeviceList. The list is a column list whose rows are the terminals' records
// (cells name=value separated by TAB, the first "SN=" and the serial number) and whose objects
// are the terminal objects; it mirrors table Devices of the master database and loads it at start.
// A terminal owns its exchanger (the protocol engine of its kind), which owns the terminal's
// database and command queue.
//
// Locking: the list has one recursive lock, Lock(). Every operation of this unit that reads or
// changes rows takes it (lookups, registration, row getters and setters of a terminal); the
// inherited string-list operations do not, so a caller that walks the list itself holds Lock()
// meanwhile. Terminals are never removed while the list lives, so a terminal pointer handed out
// stays valid. Status events (OnStatus) are raised without the lock held; do not hold Lock()
// while changing a terminal's Connected.
//
// Scale: a terminal is found by its serial number through an index (constant time), and knows its
// own row. A terminal loaded at start is only its row until something needs more: its exchanger
// (with its database and command queue) is made at its first request or when the client side
// asks for its database or queue. A row is written to the master database when it has changed,
// in the background: changes are queued, and a row changed again before it was written is
// written once; the token is computed here, not read back.
//
// The PUSH side's debug log is the server's (TGXServerContext::AddPushLog).
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <limits>
#include <functional>
#include <memory>
#include <mutex>

#include "datetime.h"
#include "qvkobject.h"
#include "qvkstrings.h"
#include "uGXServerConfig.h"
#include "uGXServerConstants.h"
#include "uPushZKTecoCommands.h"
#include "uPushZKTecoDeviceHost.h"
#include "uTextRules.h"

class TqvkCustomLogger;
class TqvkTCPBlockSocket;
class TqvkHTTPData;
class TZKTecoPushDevice;
class TZKTecoPushDeviceList;
class TZKTecoPushDeviceExchanger;
class TZKTecoPushSDKDeviceBase;
class TZKTecoPushSDKMasterBase;
class TqvkSQLiteWorkers;

// One registered terminal. Its exchanger and command queue see it as a TZKTecoPushDeviceHost.
class TZKTecoPushDevice : public TqvkObject, public TZKTecoPushDeviceHost {
  Q_OBJECT
public:
  explicit TZKTecoPushDevice(QObject *aParent = nullptr);
  // A terminal of no list (a test's): its context of its own runs on aClock.
  explicit TZKTecoPushDevice(TqvkClock &aClock, QObject *aParent = nullptr);
  ~TZKTecoPushDevice() override;

  // --- state
  // The last request as a date-time stamp (what clients are told); during an enrolment (at most
  // EnrollTimeout s) the current time.
  TDateTime LastRequest() { return GetLastRequest(); }
  virtual TDateTime GetLastRequest();
  // The stamp alone; Touch stamps a request now, on both of the clock's readings.
  void SetLastRequest(TDateTime Value) { FLastRequest = Value; }
  void Touch();
  // How long the terminal has been silent, in ms of the clock's monotonic reading (which a wall
  // clock put right does not move); 0 during an enrolment (at most EnrollTimeout s).
  std::int64_t SilentMs();
  bool Connected() const { return FConnected.load(); }
  // Raises OnStatus on a change.
  virtual void SetConnected(bool Value);
  bool Enabled() const { return GetEnabled(); }
  virtual bool GetEnabled() const { return FEnabled.load(); }
  // On a change: writes "gxsrvEnabled" and the master database.
  virtual void SetEnabled(bool Value);
  int EnrollTimeout() const { return FEnrollTimeout; }
  bool EnrollActive() const { return FStartEnroll.load() != 0; }
  // A new enrolment (its own number) whether one runs or not; EnrollFinish ends whichever runs.
  virtual void EnrollStart();
  virtual void EnrollFinish();
  // Enrolments are numbered: a command queued for one (AddEnrollCommand) carries its number, so
  // that its answer ends that enrolment and no later one, and a cancel finds all its commands.
  // The running enrolment's number; 0 for none.
  int Enrollment() const;
  // Starts an enrolment unless one runs (one step); its number, 0 when one runs.
  int ClaimEnrollment();
  // Ends enrolment aEnrollment when it still runs (0: whichever runs); true when it did.
  bool EnrollFinishOf(int aEnrollment);
  // The running enrolment is being cancelled: none of its commands is queued from now on. Its
  // number, 0 when none runs.
  int BeginEnrollCancel();

  // --- the row
  QString SerialNumber() const { return GetSerialNumber(); }
  virtual QString GetSerialNumber() const;
  // The row's "Token" (CRC-32 of serial number, TAB, name), 0 when not a number.
  int Token() const { return GetToken(); }
  virtual int GetToken() const;
  QString Model() const { return GetModel(); }
  virtual QString GetModel() const;
  virtual void SetModel(const QString &Value);
  int DeviceID() const { return GetDeviceID(); }
  virtual int GetDeviceID() const;
  virtual void SetDeviceID(int Value);
  QString PushVersion() const { return GetPushVersion(); }
  virtual QString GetPushVersion() const;
  QString IPAddress() const { return GetIPAddress(); }
  virtual QString GetIPAddress() const;
  virtual void SetIPAddress(const QString &Value);
  QString DateAddons() const { return GetDateAddons(); }
  virtual QString GetDateAddons() const;
  virtual void SetDateAddons(const QString &Value);
  // The exchanger's kind: 1 attendance, 2 access control, 0 none.
  int DeviceType() const { return GetDeviceType(); }
  virtual int GetDeviceType() const;
  // The terminal's row index in its list, -1 outside a list.
  int SelfIndex() const { return GetSelfIndex(); }
  virtual int GetSelfIndex() const;
  // A cell of the terminal's row; empty outside a list.
  virtual QString GetRowValue(const QString &aName) const;
  // Sets (adds) a cell of the row when the terminal is in a list.
  virtual void SetRowValue(const QString &aName, const QString &aValue);
  TZKTecoPushDeviceList *Parent() const { return FParent; }
  // The spelling of the serial number this terminal's requests carry. Requests find a terminal
  // whatever the letter case of the serial number they send (the row keeps it in upper case),
  // but a terminal's database and commands are its own: the first spelling seen is kept (in the
  // row's column SNAsSent, so that it holds after a restart), and requests in another spelling
  // come from another terminal. True when aSent is the kept spelling (or is kept now, being the
  // first); vHeld: the kept spelling.
  bool ClaimSerialSpelling(const QString &aSent, QString *vHeld = nullptr);
  // Whether a request of spelling aSent refused by ClaimSerialSpelling is the first of that
  // spelling refused (to be said once).
  bool FirstRefusalOf(const QString &aSent);
  static QString SerialSpellingColumn() { return QStringLiteral("SNAsSent"); }
  // The values, log hooks and waits of the terminal's server: its list's; one of its own with the
  // defaults while it is in no list.
  TGXServerContext *Context() const;
  // Once: stores the list, reads "gxsrvEnabled" and creates the exchanger of the row's kind (a
  // terminal loaded at start gets it when it is first needed).
  virtual void SetParent(TZKTecoPushDeviceList *aList);
  // Writes the terminal's row to the master database.
  virtual void UpdateMasterDB();

  // --- what its exchanger needs of it beyond the above (TZKTecoPushDeviceHost)
  TZKTecoPushDevice *HostDevice() override { return this; }
  bool HasStartUpPlaces() const override { return FParent != nullptr; }
  bool TryBeginStartUp() override;
  void EndStartUp() override;

  // --- the exchanger and what it keeps
  // The exchanger, made now when the terminal has none yet but can have one (its row names a
  // known kind and its serial number is a valid file name part); none otherwise.
  TZKTecoPushDeviceExchanger *Exchanger() const;
  // The exchanger when it has been made; never makes it.
  TZKTecoPushDeviceExchanger *ExistingExchanger() const { return FExchangerPtr.load(); }
  // Creates the exchanger of kind aType (1 or 2) when there is none of a known kind and the
  // serial number is a valid file name part (IsValidSerialNumber).
  virtual void CreateExchanger(int aType);
  TZKTecoPushSDKDeviceBase *DB() const;
  TZKTecoPushDeviceCommandList *CommandList() const;
  TZKTecoPushDeviceDataCallback OnData() const;
  virtual void SetOnData(TZKTecoPushDeviceDataCallback aCallback);
  TZKTecoPushDeviceStatusCallback OnStatus() const;
  void SetOnStatus(TZKTecoPushDeviceStatusCallback aCallback);
  bool FireUnlock() const;
  bool SensorState() const;
  int DoorOpenTime() const;
  int DoorOpenTimeout() const;
  TDateTime DoorBlock() const;
  void SetDoorBlock(TDateTime Value);
  int BruteKeyCount() const;
  QString FaceMajorVer() const;
  QString FaceMinorVer() const;
  QString PalmMajorVer() const;
  QString PalmMinorVer() const;

  // --- free values of the client side
  int Tag() const { return FTag.load(); }
  void SetTag(int Value) { FTag = Value; }
  TZKTecoAttFilter AttTag() const;
  void SetAttTag(const TZKTecoAttFilter &Value);
  void SetAttTag(int aPin, int aStatus, TDateTime aTime);
  int BruteKeyTag() const { return FBruteKeyTag.load(); }
  void SetBruteKeyTag(int Value) { FBruteKeyTag = Value; }
  bool UseDoorContacts() const { return FUseDoorContacts.load(); }
  void SetUseDoorContacts(bool Value) { FUseDoorContacts = Value; }
  bool ShowDoorState() const { return FShowDoorState.load(); }
  void SetShowDoorState(bool Value) { FShowDoorState = Value; }

  // --- protocol steps, handed to the exchanger (a terminal without one answers nothing)
  virtual void InitInfoExchange(TqvkTCPBlockSocket *Sender, TqvkHTTPData *Data);
  virtual void UploadingData(TqvkTCPBlockSocket *Sender, TqvkHTTPData *Data);
  virtual void CommandReply(TqvkTCPBlockSocket *Sender, TqvkHTTPData *Data);
  virtual void UploadUpdateInfo(TqvkTCPBlockSocket *Sender, TqvkHTTPData *Data);
  virtual void Registration(TqvkTCPBlockSocket *Sender, TqvkHTTPData *Data);
  virtual void DownloadConfParam(TqvkTCPBlockSocket *Sender, TqvkHTTPData *Data);
  virtual void QueryDataUrl(TqvkTCPBlockSocket *Sender, TqvkHTTPData *Data);

  // --- commands
  // Logs and queues the command; none without an exchanger or for an empty ID or command.
  virtual TZKTecoPushDeviceCommandItemPtr AddCommand(const QString &aID, const QString &aCmd,
                                                     TZKTecoPushDeviceCommandCallback aCallback = {});
  virtual TZKTecoPushDeviceCommandItemPtr AddCommand(const QString &aID, const TStringList *aCmd,
                                                     TZKTecoPushDeviceCommandCallback aCallback = {});
  // Door and device commands (attendance kind only; others queue nothing).
  virtual TZKTecoPushDeviceCommandItemPtr CommandControl(int aCmdType, const QString &aID, const QString &aCmd,
                                                         TZKTecoPushDeviceCommandCallback aCallback = {});
  virtual TZKTecoPushDeviceCommandItemPtr CommandControl(int aCmdType, const QString &aID, const TStringList *aCmd,
                                                         TZKTecoPushDeviceCommandCallback aCallback = {});
  // Queues a command of enrolment aEnrollment (logged as AddCommand); none once that enrolment
  // was cancelled (its steps after the terminal's answer, such as the query of what was read, are
  // still its own).
  TZKTecoPushDeviceCommandItemPtr AddEnrollCommand(int aEnrollment, const QString &aID, const QString &aCmd,
                                                   TZKTecoPushDeviceCommandCallback aCallback = {});
  // Cancels the running enrolment: its waiting commands leave the queue and its command in flight
  // becomes "ENROLL_CANCEL" with aCallback; that item, none when the terminal holds none of its
  // commands (the enrolment has then ended).
  virtual TZKTecoPushDeviceCommandItemPtr CommandEnrollCancel(TZKTecoPushDeviceCommandCallback aCallback = {});
  // Not used by this system's terminals: queue nothing, return none.
  virtual TZKTecoPushDeviceCommandItemPtr CommandData(int, const QString &, const QString &,
                                                      TZKTecoPushDeviceCommandCallback = {}) { return nullptr; }
  virtual TZKTecoPushDeviceCommandItemPtr CommandOption(int, const QString &, const QString &,
                                                        TZKTecoPushDeviceCommandCallback = {}) { return nullptr; }
  virtual TZKTecoPushDeviceCommandItemPtr CommandEnroll(int, const QString &, const QString &,
                                                        TZKTecoPushDeviceCommandCallback = {}) { return nullptr; }
  virtual TZKTecoPushDeviceCommandItemPtr CommandSystem(int, const QString &, const QString &,
                                                        TZKTecoPushDeviceCommandCallback = {}) { return nullptr; }
  virtual TZKTecoPushDeviceCommandItemPtr CommandFile(int, const QString &, const QString &,
                                                      TZKTecoPushDeviceCommandCallback = {}) { return nullptr; }

  // With a logger: serial number, TAB, model and TAB before the first value, then AddLog.
  void WriteLog(const QStringList &aValues) const;
  // Whether the server's PUSH log is on; an entry for it as it is (see WriteLog for the prefix).
  bool IsLogging() const { return Context()->PushLogging(); }
  void AddLog(const QStringList &aValues) const { Context()->AddPushLog(aValues); }

private:
  friend class TZKTecoPushDeviceList;
  // The kind the exchanger will have when it is made on demand (0: none can be made).
  int DeferredKind() const;
  // A new enrolment under FEnrollLock; its number.
  int StartEnrollLocked();
  // An enrolment begun at aStartMs still keeps the terminal active at aNowMs.
  bool EnrollHolds(std::int64_t aStartMs, std::int64_t aNowMs) const;

  std::atomic<bool> FEnabled{false};
  std::atomic<bool> FConnected{false};
  std::atomic<TDateTime> FLastRequest{0};
  std::atomic<TDateTime> FStartEnroll{0};
  // The same two on the clock's monotonic reading (ms): what the disconnect and enrolment rules
  // count from. FStartEnrollMs is stored before FStartEnroll, so that whoever sees an enrolment
  // sees its start.
  std::atomic<std::int64_t> FLastRequestMs{0};
  std::atomic<std::int64_t> FStartEnrollMs{0};
  // The enrolment state below and FStartEnroll change together under this lock; nothing else is
  // taken while it is held but the command queue's own lock.
  mutable std::mutex FEnrollLock;
  int FEnrollment = 0;
  int FEnrollCount = 0;
  // The last enrolment cancelled: it queues nothing more.
  int FEnrollCancelled = 0;
  int FEnrollTimeout = 600;
  std::atomic<int> FTag{0};
  mutable std::mutex FTagLock;
  TZKTecoAttFilter FAttTag;
  std::atomic<int> FBruteKeyTag{0};
  std::atomic<bool> FUseDoorContacts{true};
  std::atomic<bool> FShowDoorState{true};
  // Made once (under FExchangerLock), then read without a lock through FExchangerPtr.
  mutable std::unique_ptr<TZKTecoPushDeviceExchanger> FExchanger;
  std::atomic<TZKTecoPushDeviceExchanger *> FExchangerPtr{nullptr};
  mutable std::recursive_mutex FExchangerLock;
  // Made on demand: the row's kind at loading time.
  std::atomic<int> FDeferredKind{0};
  TZKTecoPushDeviceList *FParent = nullptr;
  TGXOwnContext FOwnContext;
  // The row's index in the list as last seen (checked before use).
  mutable std::atomic<int> FRowIndex{-1};
  mutable std::mutex FEventLock;
  TZKTecoPushDeviceStatusCallback FOnStatus;
  TZKTecoPushDeviceDataCallback FPendingOnData;
  // The kept spelling of the serial number once read from the row or claimed, and the spelling
  // last refused (see ClaimSerialSpelling).
  std::mutex FSpellingLock;
  bool FSpellingKnown = false;
  QString FSpelling, FRefusedSpelling;
};

// The terminal list (see the top of this file for its lock).
class TZKTecoPushDeviceList : public TqvkCustomColumnList {
  Q_OBJECT
public:
  // Opens the master database (GetMasterDBFileName) and loads every stored terminal, each with
  // its exchanger and database. Every database of the list runs on aWorkers, which must outlive
  // the list; aContext: the server's values and clock (required).
  explicit TZKTecoPushDeviceList(TqvkSQLiteWorkers &aWorkers, TGXServerContextPtr aContext,
                                 QObject *aParent = nullptr);
  ~TZKTecoPushDeviceList() override;

  std::recursive_mutex &Lock() const { return FLock; }
  TZKTecoPushSDKMasterBase *DB() const { return FDB.get(); }
  TGXServerContext *Context() const { return FContext.get(); }
  TqvkSQLiteWorkers &Workers() const { return FWorkers; }
  // Start-up sequences under way in this list, at most as many as databases may stay open at
  // once: a sequence writes to its terminal's database at most of its exchanges, and with more
  // terminals starting than that, every exchange would close another terminal's database and
  // open its own again. The others get "OK" to their polls until a place is free.
  // TryBeginStartUp: false when the places are taken; every true is matched by EndStartUp.
  bool TryBeginStartUp();
  void EndStartUp();
  int StartUpsUnderWay() const { return FStartUps.load(); }
  // Terminals loaded at start whose exchanger (and database) is not made yet: their first
  // request opens the database, so it is no request answered from memory.
  bool HasDeferred() const { return FDeferred.load() > 0; }
  bool Deferred(const QString &aSerialNumber) const;

  TZKTecoPushDeviceStatusCallback OnStatus() const { return GetOnStatus(); }
  virtual TZKTecoPushDeviceStatusCallback GetOnStatus() const;
  virtual TZKTecoPushDeviceDataCallback GetOnData() const;
  // Stored and copied into every terminal (the data event into their exchangers).
  virtual void SetOnStatus(TZKTecoPushDeviceStatusCallback aCallback);
  virtual void SetOnData(TZKTecoPushDeviceDataCallback aCallback);

  int AddObject(const QString &S, TObject *AObject) override;
  void InsertObject(int Index, const QString &S, TObject *AObject) override;
  virtual int AddDevice(int Index, const QString &S, TObject *AObject);
  // Adds or updates a terminal from name=value lines (through the master alias table); its index,
  // -1 for no lines, no serial number or a failed write.
  virtual int UpdateFromStrings(const TStringList *aSL);
  virtual bool UpdateRow(const TStringList *aSL, int &vIndex, const TStringList *aAliases = nullptr);
  // The first row of serial number aSerialNumber (any case); a hit stamps its LastRequest.
  virtual bool CheckInList(const QString &aSerialNumber, int &vIndex, TZKTecoPushDevice *&vDevice);
  // The same without the stamp: none when no row has that serial number.
  TZKTecoPushDevice *FindDevice(const QString &aSerialNumber, int &vIndex) const;
  bool CheckInList(const QString &aSerialNumber, int &vIndex);
  bool CheckInList(const QString &aSerialNumber);
  virtual TZKTecoPushDevice *GetDevice(int aIndex) const;
  // All terminals, in row order.
  QList<TZKTecoPushDevice *> Devices() const;
  // Sets row aIndex's token (every row's for a negative index) and, when the row changed since
  // it was last written, queues it for table Devices (see the top of this file).
  virtual void UpdateDB(int aIndex);
  // Waits until every queued row is in the master database.
  void FlushDB();
  // For a caller that comes by now and then (the disconnector): rows of the master database not
  // written yet are sent again, and a master database that is not ready (started on a full disk,
  // its file gone) is opened again; once it opens after a start without it, the terminals it
  // holds that the list lacks are loaded; once it opens on a new file after its file went, every
  // row is written again.
  void KeepDBWritten();
  // The monotonic reading (ms) of the database workers' clock from which KeepDBWritten tries
  // again what it could not do (open the master database, read its terminals); none (max) when
  // nothing waits for time.
  std::int64_t KeepDueMs() const;
  // Work for the caller of KeepDBWritten that does not wait for time: a terminal added (a pass
  // that waited for a list with terminals), the master database's file lost (every row to write
  // again). aWake is called on the thread that made the work, maybe under the list's or its
  // database's locks; it must take no lock of either. Cleared (empty) before the one who set it
  // goes.
  void SetOnKeeperWork(std::function<void()> aWake);
  // The token of a serial number and a name, as the master database computes it.
  static int TokenOf(const QString &aSerialNumber, const QString &aName);

  static std::unique_ptr<QObject> NewDevice() { return std::make_unique<TZKTecoPushDevice>(); }

  // The row index of a terminal (under Lock()); -1 when it is not in the list.
  int IndexOfDevice(const TZKTecoPushDevice *aDevice) const;
  // The stored terminals are being loaded (their exchangers are made on demand).
  bool Loading() const { return FLoading.load(); }

  void Put(int Index, const QString &S) override;
  void PutObject(int Index, TObject *AObject) override;
  void Delete(int Index) override;
  void Clear() override;

protected:
  void InsertItem(int Index, const QString &S, TObject *AObject) override;

private:
  void UpdateDBRow(int aIndex);
  // Under FLock: the terminal of the row whose serial number is aKey exactly; none when there is
  // no such row.
  TZKTecoPushDevice *FindBySerialNumber(const QString &aKey) const;
  // The key a terminal's serial number is looked up by (requests may send it in any case).
  static QString SerialKey(const QString &aSerialNumber);
  void RebuildIndex() const;
  static QString SerialOfRow(const QString &aRow);
  static QStringView SerialViewOfRow(QStringView aRow);

  const TGXServerContextPtr FContext;
  mutable std::recursive_mutex FLock;
  TqvkSQLiteWorkers &FWorkers;
  std::atomic<int> FStartUps{0};
  std::atomic<int> FDeferred{0};
  friend class TZKTecoPushDevice;
  std::unique_ptr<TZKTecoPushSDKMasterBase> FDB;
  // Serial number -> terminal, rebuilt after any change that is not an appended row.
  mutable QHash<QString, TZKTecoPushDevice *> FIndex;
  mutable bool FIndexValid = true;
  // Terminals loaded at start get their exchanger on demand.
  std::atomic<bool> FLoading{false};
  // The stored terminals were read (false while the master database could not be read).
  std::atomic<bool> FStoredLoaded{false};
  // The master database's files lost when every row was last written (see KeepDBWritten).
  std::atomic<int> FWrittenForFile{0};
  // Every row queued again when the master database's file went since they were written.
  void RewriteIfFileLost();
  std::mutex FLoadStoredLock;
  std::atomic<qint64> FLastLoadTryMs{std::numeric_limits<qint64>::min() / 2};
  // Reads the stored terminals and adds those the list lacks; whether they could be read.
  bool LoadStored();
  // Rows as last queued for the master database, by serial number.
  QHash<QString, QString> FWritten;
  // Calls the keeper's wake, when one is set.
  void KeeperWork();
  mutable std::mutex FEventLock;
  std::function<void()> FOnKeeperWork;
  TZKTecoPushDeviceStatusCallback FOnStatus;
  TZKTecoPushDeviceDataCallback FOnData;
};
