#pragma once
// The protocol engine of one terminal, common to both kinds: it owns the terminal's database and
// command queue, builds the replies (the header, "OK", "OK:" with a count, command texts), turns
// reported option values into option-table rows, keeps the door state and door times, ends the
// initial command sequence and offers typed option commands. The kinds derive from it
// (uPushZKTecoAtt, uPushZKTecoAcc).
//
// Every protocol step has a socket-free core that tests drive directly (PollAnswer,
// ProcessCommandReply, ProcessUpload, ...); the (Sender, Data) steps read the request, call the
// core and send its answer.
#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>

#include "datetime.h"
#include "qvkobject.h"
#include "qvkstrings.h"
#include "uPushZKTecoCommands.h"
#include "uPushZKTecoRejected.h"
#include "uPushZKTecoDevice.h"
#include "uTextRules.h"

class TqvkHTTPServerHeader;
class TSQLiteDatabase;
class TZKTecoPushSDKDeviceBase;

// An upload being read and stored in parts: its table, what was read and stored so far.
struct TZKTecoUpload {
  QString Table;
  int ContentLength = 0;
  // Rows handed to the database so far (the answer's count).
  int Rows = 0;
  // Lines rejected so far and the first reasons (for the log).
  int RejectedCount = 0;
  QStringList FirstRejected;
  // The first row that was not rejected has been seen, and its row name.
  bool HasFirstRow = false;
  QString FirstRowName;
};

struct TZKTecoOperFilter {
  QList<quint32> Hashes;
  TDateTime DateTime = 0;
};

// What a step answers: whether to answer at all, and the text.
struct TZKTecoPushAnswer {
  bool Send = false;
  QString Text;
};

class TZKTecoPushDeviceExchanger : public TqvkObject {
  Q_OBJECT
public:
  explicit TZKTecoPushDeviceExchanger(TZKTecoPushDevice *aParent);
  ~TZKTecoPushDeviceExchanger() override;

  // The door times and limits before the terminal reports its own.
  static constexpr int cInitialDoorOpenTime = 5000;
  static constexpr int cInitialBruteKeyCount = 3;
  static QStringList InitialFaceVersion() { return {QStringLiteral("5"), QStringLiteral("620")}; }
  static QStringList InitialPalmVersion() { return {QStringLiteral("12"), QStringLiteral("0")}; }

  TZKTecoPushDevice *Parent() const { return FParent; }
  // The wall reading of the server's clock: every date this exchanger stamps or sends.
  TDateTime WallNow() const;
  TZKTecoPushSDKDeviceBase *DB() const { return FDB.get(); }
  // Gives the start-up place of its list back, if the sequence holds one (it is taken again at
  // the next poll that would send a start-up item).
  void LeaveStartUpPlace();
  TZKTecoPushDeviceCommandList *CommandList() const { return FCommandList.get(); }
  // 1 attendance, 2 access control.
  virtual int DeviceType() const = 0;
  // The kind's alias table for its uploads and option rows.
  virtual TStringList *Aliases() const = 0;
  // The common terminal alias table (model prefixes stripped from option values).
  TStringList *CommonAliases() const { return FCommonAliases; }

  TZKTecoPushDeviceDataCallback OnData() const;
  void SetOnData(TZKTecoPushDeviceDataCallback aCallback);

  // --- door state and times (single values read by the client side without a lock)
  bool SensorState() const { return FSensorState.load(); }
  bool FireUnlock() const { return FFireUnlock.load(); }
  TDateTime DoorBlock() const { return FDoorBlock.load(); }
  void SetDoorBlock(TDateTime Value) { FDoorBlock = Value; }
  int DoorOpenTime() const { return FDoorOpenTime.load(); }
  int DoorOpenTimeout() const { return FDoorOpenTimeout.load(); }
  int BruteKeyCount() const { return FBruteKeyCount.load(); }
  bool Unalarmed() const { return FUnalarmed.load(); }
  QStringList FaceVersion() const;
  QStringList PalmVersion() const;
  int AttFilterTime() const { return FAttFilterTime; }
  int OperFilterTime() const { return FOperFilterTime; }

  virtual void SetUnalarmed(QObject *Sender = nullptr);
  // The door status of AC_STATUS row 0, raised to the fire-alarm states when FireAlarmFlag is 1.
  virtual void UpdateDoorState(QObject *Sender = nullptr);
  // The first cell of the first row as the door status; the rows become the single AC_STATUS row.
  virtual bool ReadACStatus(TqvkCustomColumnList *aData);
  int GetPackageSize(const QString &aTable) const;

  // --- the initial sequence
  virtual void ServerInitCommands() = 0;
  virtual void InitOptionList() {}
  // "GET OPTIONS" in packages of the OptionInfo size, IDs "auth_001", ...; the next number.
  int QueueOptionQueries(const QStringList &aNames);
  // An item of the initial sequence is still queued or in flight.
  bool HasInitialCommands() const;
  static bool IsInitialCommandID(const QString &aID);
  // "auth_" and at least three upper-case hexadecimal digits.
  static QString InitialCommandID(int aNumber);
  virtual void InfoCallback(TZKTecoPushDeviceCommandListItem *Sender, TZKTecoPushDevice *aDevice,
                            TqvkCustomStrings *aData);
  virtual void AuthFinishCallback(TZKTecoPushDeviceCommandListItem *Sender, TZKTecoPushDevice *aDevice,
                                  TqvkCustomStrings *aData);
  virtual void UserQueryCallback(TZKTecoPushDeviceCommandListItem *, TZKTecoPushDevice *, TqvkCustomStrings *) {}

  // --- replies
  // The kind's reply header: status 200 "OK" and the kind's fields, the server clock's date.
  virtual std::unique_ptr<TqvkHTTPServerHeader> DefaultHeader() const;
  // The common reply header, dated aNow.
  static std::unique_ptr<TqvkHTTPServerHeader> BaseHeader(TDateTime aNow);
  // The kind's header, Content-Length of the ANSI text, header and text.
  void SendToDevice(TqvkTCPBlockSocket *Sender, TqvkHTTPData *Data, const QString &aText);
  void SendOK(TqvkTCPBlockSocket *Sender, TqvkHTTPData *Data, int aCount);
  static QString OKText(int aCount);
  // The answer that makes a terminal keep what it sent and send it again (anything but 200 "OK"),
  // dated aNow; without a date, by the server's clock. "503" with "ERROR".
  static QByteArray RetryBytes(TDateTime aNow);
  static void SendRetry(TqvkTCPBlockSocket *Sender, TDateTime aNow);
  void SendRetry(TqvkTCPBlockSocket *Sender) const { SendRetry(Sender, WallNow()); }
  // The whole reply as bytes (header text and body), for a header and a text.
  static QByteArray ReplyBytes(TqvkHTTPServerHeader &aHeader, const QString &aText);
  // ReplyBytes of the common header (BaseHeader, dated aNow) and aText. The header changes only
  // with the clock's second, so its bytes are made once a second (on each thread) and reused.
  static QByteArray BaseReplyBytes(const QString &aText, TDateTime aNow);
  // ReplyBytes of the kind's header (DefaultHeader) and aText, made the same way.
  virtual QByteArray KindReplyBytes(const QString &aText) const;
  // The bytes of a header that depends only on the time, for the second they were made in: the
  // text up to the Content-Length value, the text after it, and the text without that field (for
  // an empty body, which has none).
  // One per kind of header for the whole process: it is made again once a second, not once a
  // second on every connection thread.
  struct TCachedHead {
    std::mutex Lock;
    qint64 Second = std::numeric_limits<qint64>::min();
    QByteArray Before, After, Empty;
  };
  // The reply of the header aMake builds and aText, through vCache; aNow: the time the header
  // carries (its second picks the cached bytes).
  static QByteArray CachedReplyBytes(TCachedHead &vCache, TDateTime aNow,
                                     const std::function<std::unique_ptr<TqvkHTTPServerHeader>()> &aMake,
                                     const QString &aText);

  // --- the poll
  // Fails the item in flight when its reply is overdue: every line without a reply gets Return
  // -1, the callback runs, the item leaves the queue. True when one failed.
  bool CheckCommandTimeout();
  // An item that will get no reply (overdue, or taken out by an enrolment cancel): every line
  // without a reply gets Return -1, the item is marked timed out, aWhy is logged and the callback
  // runs, so that whoever waits for it learns it failed.
  void GiveUp(const TZKTecoPushDeviceCommandItemPtr &aItem, const QString &aWhy);
  // The answer to a poll: the next waiting item's lines (now in flight), or "OK". Not connected
  // and nothing to send: no answer, and the initial sequence is queued again unless one is
  // still pending.
  TZKTecoPushAnswer PollAnswer();
  // A start-up item is not sent (the poll gets "OK") while more heavy requests than
  // cStartUpBacklog wait for the server's threads: terminals switched on together then take their
  // turns, instead of making every terminal's requests (polls included: each waiting request
  // holds a connection) wait behind all their start-ups. Commands of clients are not held back.
  // One limit for a sequence's first item and for the rest: a sequence is a dozen polls long, one
  // item a poll, and every item held back puts its end off by a whole poll interval. A lower limit
  // for the first item held most of a fleet switched on together back a poll or more while the
  // backlog it waited for drained within that poll. The items that have the terminal send a table
  // back ("DATA QUERY": the users, the templates) come last and cost the most; they are bounded
  // as the rest are.
  static constexpr qint64 cStartUpBacklog = 3072;
  // That backlog is the terminal's server's (TGXServerContext::HeavyBacklog).
  void UploadUpdateInfo(TqvkTCPBlockSocket *Sender, TqvkHTTPData *Data);
  void SendCommand(TqvkTCPBlockSocket *Sender, TqvkHTTPData *Data, const TZKTecoPushAnswer &aAnswer);

  // --- command replies
  // Matches the reply lines of aBody to the items in flight (the near item when it is alone) by
  // their IDs, each item's lines in order; the items answered, nearest first. The other lines
  // stay in vOtherData.
  QList<TZKTecoPushDeviceCommandItemPtr> ParseDevicecmd(const QString &aBody, std::unique_ptr<TqvkCustomColumnList> &vOtherData);
  // Option lines to "OptionInfo" rows; an empty list becomes none.
  void PrepareOptions(std::unique_ptr<TqvkCustomColumnList> &aData);
  // The whole reply handling but the answer: match, store option rows, callback, remove.
  void ProcessCommandReply(const QString &aBody);
  virtual void CommandReply(TqvkTCPBlockSocket *Sender, TqvkHTTPData *Data);

  // --- the database's schema
  // Whether the terminal's database is open with its whole schema. One opened on a full disk may
  // be closed or lack a table: it is opened again and its schema completed here (the first access
  // after the disk has room), and then the start-up runs again, since what the terminal answered
  // meanwhile found no table. False while that cannot be done: nothing is stored or confirmed.
  bool EnsureSchema();

  // --- uploads
  // Upload rows of a body: lines at LF, cells at TAB, cells name=value, the row name before the
  // first blank (aRowNameSeparator).
  static std::unique_ptr<TqvkCustomColumnList> LoadUploadRows(const QString &aBody, QChar aRowNameSeparator = QLatin1Char(' '));
  // An upload is read, converted and stored in parts of at most this many lines (and about
  // cUploadPartChars characters), all in one transaction: its rows are never all held at once.
  static constexpr int cUploadPartLines = 2048;
  static constexpr qsizetype cUploadPartChars = 256 * 1024;
  // The part size in lines: the server's UploadPartLines (tests make it small to cut small
  // uploads into several parts).
  int UploadPartLines() const;
  // Tables whose uploads are read as one part: their rows depend on each other.
  static bool IsWholeUploadTable(const QString &aTable);
  // The row name separator of an upload of aTable (blank, or TAB for event rows).
  virtual QChar UploadRowNameSeparator(const QString &aTable) const = 0;
  // One part's rows (as LoadUploadRows made them) turned into the rows to store, as the kind
  // reads aUpload's table; the lines that are no readable record go to vRejected. vRows may be
  // left empty or none. The first part is read on the caller's thread, the others on the thread
  // that writes them while the caller waits (it must take no terminal list lock).
  virtual void ConvertUploadPart(TZKTecoUpload &aUpload, std::unique_ptr<TqvkCustomColumnList> &vRows,
                                 TZKTecoRejectedLines &vRejected) = 0;
  // Writes the parts aNext gives as the kind does, the rows its database can never take to
  // aRefused (see TZKTecoPushSDKDeviceBase::WriteRowParts).
  virtual bool StoreUploadParts(const std::function<TqvkCustomColumnList *(TSQLiteDatabase &, bool &)> &aNext,
                                const std::function<void(const QString &, const QString &)> &aRefused, bool aHere) = 0;
  // After an upload: what the kind does then (aStored: every row was stored).
  virtual void FinishUpload(const TZKTecoUpload &, bool) {}
  // Reads, converts and stores an upload of aTable from aLines in parts; the count to answer
  // with ("OK" for 0), or cNotStored when not every row could be stored: the upload must not be
  // confirmed. The rejected lines are stored with the rows. vKept (when given) receives every
  // row handed to the database, as stored.
  static constexpr int cNotStored = -1;
  int StoreUpload(const QString &aTable, TTextLineReader &aLines, int aContentLength, TqvkCustomColumnList *vKept);
  // StoreUpload of a body text; vRows: the rows handed to the database (none when there were none).
  int ProcessUpload(const QString &aTable, QString aBody, int aContentLength,
                    std::unique_ptr<TqvkCustomColumnList> &vRows);
  virtual void UploadingData(TqvkTCPBlockSocket *Sender, TqvkHTTPData *Data);
  virtual void QueryDataUrl(TqvkTCPBlockSocket *Sender, TqvkHTTPData *Data);
  virtual void InitInfoExchange(TqvkTCPBlockSocket *Sender, TqvkHTTPData *Data) = 0;
  // Steps of the access-control variant; the attendance kind does not take them (no reply).
  virtual void Registration(TqvkTCPBlockSocket *Sender, TqvkHTTPData *Data);
  virtual void DownloadConfParam(TqvkTCPBlockSocket *Sender, TqvkHTTPData *Data);

  // --- commands
  virtual TZKTecoPushDeviceCommandItemPtr CommandOption(int aCmdType, const QString &aID, const QString &aCmd,
                                                        TZKTecoPushDeviceCommandCallback aCallback = {});
  TZKTecoPushDeviceCommandItemPtr CommandOption(int aCmdType, const QString &aID, const TStringList *aCmd,
                                                TZKTecoPushDeviceCommandCallback aCallback = {});
  virtual TZKTecoPushDeviceCommandItemPtr CommandControl(int aCmdType, const QString &aID, const QString &aCmd,
                                                         TZKTecoPushDeviceCommandCallback aCallback = {});
  // The kind has door and device commands: CommandControl queues them (none when the queue is full).
  virtual bool HasControlCommands() const { return false; }
  TZKTecoPushDeviceCommandItemPtr CommandControl(int aCmdType, const QString &aID, const TStringList *aCmd,
                                                 TZKTecoPushDeviceCommandCallback aCallback = {});
  virtual TZKTecoPushDeviceCommandItemPtr CommandEnrollCancel(TZKTecoPushDeviceCommandCallback aCallback = {});

  // --- terminal times
  // "yyyy-mm-dd hh:nn:ss" (split at "-", blank and ":"): 0 unless six numbers within range;
  // throws EConvertError for numbers in range that make no calendar date.
  static TDateTime DeviceTimeToDateTime(const QString &S);
  // The same, but a date that is no calendar date gives 0 and vBadDate true.
  static TDateTime DeviceTimeToDateTimeDef(const QString &S, bool *vBadDate = nullptr);
  // Whether S is a real date and time in that form (vTime: it, else 0; vBadDate: numbers in
  // range that make no calendar date).
  static bool ReadDeviceTime(const QString &S, TDateTime &vTime, bool *vBadDate = nullptr);

  // --- helpers of the kinds
  // Option values by name from OptionInfo (names that have no row are missing from the map).
  QMap<QString, QString> ReadOptions(const QStringList &aNames, TStringList *aAliases = nullptr) const;
  // Option values of Names (read through Aliases) as ReadOptions gives them, for ReadStored.
  struct TOptionRead {
    QStringList Names;
    TStringList *Aliases = nullptr;
    QMap<QString, QString> Values;
  };
  // Each of aOptions and, with vDoorStatus, the stored door status (0 when none), read in one
  // call: a step of the start-up waits for its database once.
  void ReadStored(const QList<TOptionRead *> &aOptions, int *vDoorStatus = nullptr) const;
  // Request values.
  static QString QueryParam(TqvkHTTPData *Data, const QString &aName);
  static QString CookieValue(TqvkHTTPData *Data, const QString &aName);
  static QString BodyText(TqvkHTTPData *Data);
  QString SerialNumber() const;
  void WriteLog(const QStringList &aValues) const;
  // The terminal's server's PUSH log: whether it is on, an entry as it is.
  bool IsLogging() const;
  void AddLog(const QStringList &aValues) const;
  // The log entry of a step that failed by an exception: serial number, aStep, "ERROR!!!",
  // "EXCEPTION!!!" and what failed (aReason).
  void LogStepError(const QString &aStep, const QString &aReason) const;
  // The text of the exception being handled; only inside a catch block.
  static QString CaughtText();

protected:
  // Creates the kind's schema on the open database again, with what its opening writes after it.
  virtual void CompleteSchema();
  // The one alias table of class T in the process: every terminal of a kind reads the same one,
  // and lookups only read it (thousands of terminals kept a copy each). Never freed: terminals
  // may outlive any object freed at exit.
  template <class T> static TStringList *SharedAliases() {
    static T *const table = new T();
    return table;
  }
  // Writes option rows as the kind does (replace or update).
  virtual void StoreOptionRows(TqvkCustomColumnList *aRows) = 0;
  // What the conversions of uploads remember of the records kept (the last record of each filter,
  // the door and alarm flags that decide whether an event is a record): it speaks of what the
  // terminal's database holds, so it is taken back when an upload is not stored (the terminal
  // sends the same records again, which must not be taken for repetitions of themselves), and
  // forgotten when the database's file went (what it held is in no file now).
  struct TKeptRecordsMemory {
    TZKTecoAttFilter AttFilter;
    TZKTecoOperFilter OperFilter;
    bool SensorState = false;
    bool Unalarmed = false;
  };
  TKeptRecordsMemory KeptRecordsMemory() const;
  void RestoreKeptRecordsMemory(const TKeptRecordsMemory &aBefore);
  void ForgetKeptRecords();
  // The log entries of the attendance kind around a command reply.
  virtual void LogCommandReply(TZKTecoPushDeviceCommandListItem *, TqvkCustomColumnList *) {}
  void RaiseOnData(TqvkCustomStrings *aRows);
  // Notes the row name of the upload's first row that was not rejected (the first of aRows,
  // unless one was noted already).
  static void NoteFirstRow(TZKTecoUpload &aUpload, const TqvkCustomColumnList &aRows);
  void ApplyDoorStatus(int aStatus);
  // The door times and the wrong-code limit from option values (old values when no number).
  void ApplyOptionValue(const QString &aName, const QString &aValue);

  std::unique_ptr<TZKTecoPushSDKDeviceBase> FDB;
  std::unique_ptr<TZKTecoPushDeviceCommandList> FCommandList;
  TZKTecoPushDevice *FParent;
  // Shared by every terminal (see SharedAliases).
  TStringList *FCommonAliases;
  mutable std::mutex FEventLock;
  TZKTecoPushDeviceDataCallback FOnData;
  // While an upload is written in parts (under FEventLock): the terminal's serial number and log
  // prefix, read before, so that a part read on a database worker takes no terminal list lock.
  struct TUploadTerminal {
    QString SerialNumber, LogPrefix;
  };
  std::optional<TUploadTerminal> FUploadTerminal;
  TqvkCustomNameValueList FPackageSizeList;
  std::atomic<bool> FSensorState{false};
  std::atomic<TDateTime> FDoorBlock{0};
  std::atomic<int> FDoorOpenTime{cInitialDoorOpenTime};
  std::atomic<int> FDoorOpenTimeout{0};
  TZKTecoAttFilter FAttFilter;
  int FAttFilterTime = 5000;
  TZKTecoOperFilter FOperFilter;
  int FOperFilterTime = 3000;
  // The database's files lost when an upload last looked (see ForgetKeptRecords).
  int FFilesLostSeen = 0;
  std::atomic<bool> FFireUnlock{false};
  std::atomic<int> FBruteKeyCount{cInitialBruteKeyCount};
  std::atomic<bool> FUnalarmed{false};
  mutable std::mutex FVersionLock;
  QStringList FFaceVersion = InitialFaceVersion();
  QStringList FPalmVersion = InitialPalmVersion();
  // One restart of the initial sequence at a time.
  std::mutex FInitLock;
  // One completion of the database's schema at a time.
  std::mutex FSchemaLock;
  // The sequence holds one of its list's start-up places (until no start-up item is left).
  std::atomic<bool> FStartUpPlace{false};
  // One upload or reply of this terminal at a time touches the filters and door flags.
  std::mutex FStepLock;
};

// Helpers shared by the kinds' row conversions.
namespace ZKTecoRows {
// The cells of a row (after its row name).
QStringList Cells(const TqvkCustomColumnList *aRows, int aRow);
// The row name (the text before the list's name separator when that comes before the first
// cell separator); empty when the row has none.
QString RowName(const TqvkCustomColumnList *aRows, int aRow);
// The value of the cell named aName (any case); aFound false when there is none.
QString CellValue(const QStringList &aCells, const QString &aName, bool *aFound = nullptr);
QString CellName(const QString &aCell);
QString CellValueOf(const QString &aCell);
// "name=value" with the cell's value under a new name.
QString Renamed(const QString &aCell, const QString &aName);
QString Renamed(const QString &aCell, QLatin1String aName);
// An operation-log row from event cells: the fourth cell dropped, at most seven kept, "OpLog
// ID=0" in front; OpTime, OpWho and Value3 named, Value1/Value2 "0", OpType and Operator left to
// the caller (cells 4 and 2 of the result).
QStringList OpLogCells(const QStringList &aCells);
} // namespace ZKTecoRows
