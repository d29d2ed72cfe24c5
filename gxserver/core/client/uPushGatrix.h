#pragma once
// The client protocol ("/gatrix/receive", "/gatrix/transmit"): how the configuration utility and
// the Polvar core reach the push-mode terminals. TGatrixDomain checks every request's signature
// and finds or creates the client session (TGatrixClient) by its session id; the session's
// dispatchers run the command and answer in the same HTTP reply, or later through the session's
// event queue (TGatrixClientEventList), which the client polls.
//
// Locking. The client domain's lists are guarded by ONE recursive lock, TGatrixClientList::Lock():
// the session list, the exclusive-hold list, the connected terminal list, and every session's
// filter entries, filtered terminal list, presence, last request time and hold end. Connection
// threads, the disconnector and the terminal status events all take it. It is held only for list
// work, never while a handler waits for a terminal or for the network. Lock order: this lock,
// then the PUSH terminal list's lock (terminal getters take that one); the PUSH side never calls in
// here while holding its own. Each event queue has its own lock, which may be taken under this one.
//
// Lifetime. Sessions are shared: the list holds one reference and every request that runs for a
// session holds another, so a session that the disconnector drops while one of its long commands
// still runs stays alive until that command ends. Terminals are never freed while the PUSH domain
// lives, so the lists keep plain pointers to them.
#include <QHash>
#include <QString>
#include <QStringList>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "datetime.h"
#include "qvkobject.h"
#include "qvkstrings.h"
#include "uGXServerConfig.h"
#include "uGXTicker.h"
#include "uPushZKTecoCommands.h"

class TqvkCustomHTTPServer;
class TqvkCustomLogger;
class TqvkSQLiteWorkers;
class TqvkTCPBlockSocket;
class TqvkHTTPData;
class TqvkHTTPClientHeader;
class TqvkHTTPServerHeader;
class TZKTecoPushDevice;
class TGatrixClient;
class TGatrixClientList;
class TGatrixDomain;
class TGatrixSQL;
class TGXDeltaQueue;

// --- reply texts
// [{"CommandID":<cmd>,"DeviceID":<token>,"Result":<n>[,"Data":<data>]}]; Data is JSON, inserted
// as it is.
QString MakeCommandResult(const QString &aCmd, const QString &aToken, int aResult, const QString &aData = QString());
// The same, logged ("Gatrix", "Событие ядра: ", the text) in the client log of aContext's server.
QString MakeCommandResult(const TGXServerContext *aContext, const QString &aCmd, const QString &aToken, int aResult,
                          const QString &aData = QString());
// "0" in front until the text is at least aWidth long.
QString PadWithZeros(const QString &aText, int aWidth);
// A base64 JPEG: longer than 4 characters and beginning "/9j/".
bool IsBase64JPEG(const QString &aText);
// A session id as others may see it: its first 4 characters and an ellipsis. The id is the
// session's credential.
QString MaskSessionID(const QString &aID);

// ---------------------------------------------------------------------------------------------
// A session's event queue: one JSON object per event, drained as one array by the poll.
class TGatrixClientEventList {
public:
  // {"CommandID":c,"DeviceID":d,"Result":r[,"Param":p][,"Data":x]}; Param and Data are inserted
  // as they are (a text Param arrives quoted).
  static QString MakeEvent(int aCommand, qint64 aDeviceID, int aResult, const QString &aParam, const QString &aData);

  void Add(int aCommand, qint64 aDeviceID, int aResult, const QString &aParam = QString(), const QString &aData = QString());
  // Offered an event for a position; it queues nothing (the terminal filter offers it its list,
  // and clients do not expect that event).
  void Insert(int aIndex, int aCommand, qint64 aDeviceID, int aResult, const QString &aParam = QString(),
              const QString &aData = QString());
  // Takes every queued event, oldest first, as "[e1,e2,...]"; "[]" when none.
  QString GetText();
  int Count() const;

private:
  mutable std::mutex FLock;
  QStringList FItems;
};

// ---------------------------------------------------------------------------------------------
// Terminals as the sessions see them: one row per terminal ("token TAB id TAB type TAB date TAB
// ip TAB", the alias cell never written), the row's object the terminal. A terminal that is not
// connected keeps its row with an empty text, which lookups and the JSON skip. Guarded by the
// client list's lock.
class TGatrixDeviceList : public TqvkCustomColumnList {
  Q_OBJECT
public:
  explicit TGatrixDeviceList(TGatrixClientList *aClientList = nullptr);

  TGatrixClientList *ClientList() const { return FClientList; }
  void SetClientList(TGatrixClientList *Value) { FClientList = Value; }

  // The part of the model name after its last "-", the whole name without one, "-1" for none.
  static QString GetDeviceType(const QString &aModel);
  static QString RowText(TZKTecoPushDevice *aDevice);

  // Adds the terminal when it is missing; a connected terminal's row is refreshed, a disconnected
  // one's emptied.
  virtual void UpdateFromDevice(TZKTecoPushDevice *aDevice);
  // {"Count":n,"Device0":{...},...}; only the terminal aToken, or all for "0". Status 250 when a
  // session other than aSessionID holds the terminal, else 251.
  virtual QString ListAsJSON(const QString &aSessionID, const QString &aToken) const;
  TZKTecoPushDevice *GetDevice(const QString &aToken) const;
  TZKTecoPushDevice *GetDevice(const QString &aToken, int &vIndex) const;
  bool FindDevice(const QString &aToken, TZKTecoPushDevice *&vDevice) const;
  int IndexOfDevice(const TZKTecoPushDevice *aDevice) const;
  TZKTecoPushDevice *Device(int aIndex) const;
  // The row of the token (rows with an empty text never match); -1 when none.
  int IndexOfToken(const QString &aToken) const;

private:
  QString DeviceJSON(int aIndex, const QString &aSessionID) const;

  TGatrixClientList *FClientList = nullptr;
};

// ---------------------------------------------------------------------------------------------
// One command of a client as the handlers see it.
struct TGatrixCommand {
  TqvkTCPBlockSocket *Sender = nullptr;
  TqvkHTTPData *Data = nullptr;
  // The terminal found by the token: set for the transmit commands that need one; the core
  // handlers look their terminal up themselves.
  TZKTecoPushDevice *Device = nullptr;
  int Command = 0;
  QString Cmd;   // the command number as text
  QString Token; // the normalised token text ("0" when none was given)
  // The body's name=value lines (transmit) or the query parameters (receive); never none.
  TqvkCustomStrings *Params = nullptr;
  // The reply: "[]" at first; a handler that answered the client itself leaves it empty.
  QString Reply = QStringLiteral("[]");
  // The server of the session the command came from (its values and logs).
  const TGXServerContext *Context = nullptr;

  QString Param(const QString &aName) const;
  int TokenValue() const;
};

// ---------------------------------------------------------------------------------------------
// One client session.
class TGatrixClient : public TqvkObject, public std::enable_shared_from_this<TGatrixClient> {
  Q_OBJECT
public:
  explicit TGatrixClient(TGatrixClientList *aParent, const QString &aID, const QString &aName);
  ~TGatrixClient() override;

  QString ID() const { return FID; }
  QString Name() const { return FName; }
  TGatrixClientList *Parent() const { return FParent; }
  // The server's values, log hooks and waits: the list's (one of its own without a list).
  TGXServerContext *Context() const;
  // The client side's log of the server: whether it is on.
  bool IsLogging() const { return Context()->ClientLogging(); }
  TGatrixClientEventList *EventList() const { return FEventList.get(); }
  // The session's filtered terminal list; none until it sets a filter. Under the list's lock.
  TGatrixDeviceList *DeviceList() const { return FDeviceList.get(); }
  TqvkCustomStrings *DeviceInitList() const { return FDeviceInitList.get(); }
  // The template cache of the session list.
  TGatrixSQL *GetDB() const;
  // The session's delta-key queue (uGatrixDeltaKeys); none once the session is going.
  TGXDeltaQueue *DeltaQueue() const { return FDeltaQueue.get(); }
  // Ends the delta-key queue and waits for the writers it started (the server is going down).
  // Defined with the queue (uGatrixDeltaKeys), as are its making and its end below.
  void StopDeltaQueue();

  // Presence, last request and hold end: changed under the list's lock, readable anywhere. The
  // last request is kept twice: as a date-time stamp (what the session list shows) and on the
  // clock's monotonic reading (ms), from which idleness is counted; the hold's end is a monotonic
  // reading (0: no hold). A wall clock put right moves neither rule.
  TDateTime LastRequest() const { return FLastRequest.load(); }
  std::int64_t LastRequestMs() const { return FLastRequestMs.load(); }
  void SetLastRequest(TDateTime aWall, std::int64_t aMonotonicMs) {
    FLastRequestMs = aMonotonicMs;
    FLastRequest = aWall;
  }
  bool Connected() const { return FConnected.load(); }
  void SetConnected(bool Value) { FConnected = Value; }
  std::int64_t ExclusiveAccessEnd() const { return FExclusiveAccessEnd.load(); }
  void SetExclusiveAccessEnd(std::int64_t aMonotonicMs) { FExclusiveAccessEnd = aMonotonicMs; }
  void SetCheckCoreEvent(bool Value) { FCheckCoreEvent = Value; }

  // --- terminals as this session sees them (each takes the list's lock)
  // In the filtered list when the session has one, else in the connected list; found and connected.
  virtual bool FindDevice(const QString &aToken, TZKTecoPushDevice *&vDevice);
  // Sets the session's filter from the request's query parameters (aHeader), or again from its
  // current entries without one. The reply stays "[]".
  virtual void SetDeviceFilter(TqvkTCPBlockSocket *Sender, const TqvkHTTPClientHeader *aHeader, QString &vReply);
  virtual void SendDeviceStatus(TZKTecoPushDevice *aDevice);
  virtual bool MatchFilterEntry(TZKTecoPushDevice *aDevice, int &vIndex);
  // Param of event 31: the code, with the terminal's firmware build (the third "-" part of
  // "FWVersion", dots removed) in the upper 16 bits.
  static QString DeviceStatusMessage(TZKTecoPushDevice *aDevice, std::uint16_t aCode);

  static std::optional<std::array<std::uint8_t, 4>> ParseIPv4(const QString &aText);
  static bool IsIPv4(const QString &aText);
  static bool SameIPv4(const QString &aText1, const QString &aText2);

  // Completions of the core's door commands (command-list callbacks; they hold the session). A
  // door opening names the key it was given when it was queued: the terminal's Tag may belong to
  // a later opening by the time the terminal answers.
  TZKTecoPushDeviceCommandCallback DoorOpenDoneCallback(int aKey);
  TZKTecoPushDeviceCommandCallback FireOpenDoneCallback();
  TZKTecoPushDeviceCommandCallback FireCloseDoneCallback();
  virtual void DoorOpenDone(TZKTecoPushDevice *aDevice, int aKey);
  virtual void FireOpenDone(TZKTecoPushDevice *aDevice);
  virtual void FireCloseDone(TZKTecoPushDevice *aDevice);

  // --- events (Result 0, no Data)
  // Event 3010 with Param (value << 16) | code.
  virtual void AddStatusEvent(qint64 aToken, std::uint16_t aCode, int aValue);
  void AddEventInt(qint64 aToken, int aCommand, int aValue);
  // The text escaped and quoted.
  void AddEventText(qint64 aToken, int aCommand, const QString &aText);

  // --- replies
  // 200 OK, "Server: GXServer/0.1.1" first, "Connection: close", the current Date; no Content-Type.
  virtual std::unique_ptr<TqvkHTTPServerHeader> DefaultHeader() const;
  // The reply with its Content-Length, the text in the ANSI code page.
  virtual void SendToClient(TqvkTCPBlockSocket *Sender, TqvkHTTPData *Data, const QString &aText) const;
  static QByteArray ReplyBytes(TqvkHTTPServerHeader &aHeader, const QString &aText);
  // "[Gatrix]", the name, the masked session id, then the items (when logging).
  void Log(const QStringList &aItems) const;

  // --- dispatchers (with the command tables, uGatrixCommandTable)
  virtual void ReceiveGet(TqvkTCPBlockSocket *Sender, TqvkHTTPData *Data);
  virtual void ReceivePost(TqvkTCPBlockSocket *Sender, TqvkHTTPData *Data);
  virtual void Transmit(TqvkTCPBlockSocket *Sender, TqvkHTTPData *Data);

  // --- handlers of the dispatchers themselves
  virtual void ACUnlock(TGatrixCommand &c);
  virtual void EnableDevice(TGatrixCommand &c);
  virtual void TestCommand(TGatrixCommand &c);

  // --- option reads through the terminal database's cache (ask the terminal for what is missing)
  QString GetOption(TZKTecoPushDevice *aDevice, const QString &aName);
  QString GetOptions(TZKTecoPushDevice *aDevice, const QString &aNames);

  // --- operations the command handlers share (their units: uGatrixUserCommands,
  // uGatrixOptionCommands, uGatrixLogCommands)
  // Deletes a user with its templates and photo on the terminal ("DEL_USR") and, with
  // aDeleteLocal, from the local tables; false (nothing done) without a terminal, for a PIN
  // not above 0, or when the terminal's queue does not take the deletion.
  static bool DeleteDeviceUser(TZKTecoPushDevice *aDevice, int aPIN, bool aDeleteLocal);
  // "CLEAR DATA" on the terminal and the local user and template tables emptied; with
  // aKeepAdmins the administrators (Pri above 13) are written back to both. False, with nothing
  // cleared, when the terminal's queue does not take the clear with its administrators.
  static bool ClearDeviceData(TZKTecoPushDevice *aDevice, bool aKeepAdmins);
  // Cell aColumn of the terminal's row in aList, when the list has a non-empty row for it.
  void SetDeviceListCell(TZKTecoPushDevice *aDevice, TGatrixDeviceList *aList, const QString &aValue, int aColumn);

  // --- the log translation for the core (uGatrixCoreEvents): the access and operation records of
  // the session's terminals since the last run, as events 30; true when it queued events.
  virtual bool CoreLogs();
  // Claims the run for this session; false while another run of it is going on.
  bool BeginCoreLogs() { return !FCheckCoreEvent.exchange(true); }
  // The terminal's answer to an enrolment query: events 7, 17, 18, 41, 141 or 142.
  virtual void EnrollReply(TZKTecoPushDeviceCommandListItem *aItem, TZKTecoPushDevice *aDevice);
  // EnrollReply as a command-list callback (it holds the session).
  TZKTecoPushDeviceCommandCallback EnrollReplyCallback();

protected:
  // The list this session sees its terminals in (filtered or connected); under the lock.
  TGatrixDeviceList *VisibleList() const;
  // "Принята команда: " + name, number.
  void LogAccepted(const QString &aName, int aCommand) const;
  void LogResult(int aCommand, const QString &aReply) const;
  // Sends "[]" and closes the connection; the command then goes on without a client.
  void ReplyEarly(TGatrixCommand &c);
  void FinishReply(TGatrixCommand &c, int aLogNumber);
  void TestDeviceCommand(TGatrixCommand &c, const QString &aBody, int aPackSize, int aFrom, int aTo, int aTimeout,
                         int &vResult, QString &vData);

private:
  // The delta-key queue's unit makes and ends it: its writers use the session, which knows the
  // queue only by name.
  struct TDeltaQueueEnd {
    void operator()(TGXDeltaQueue *aQueue) const;
  };
  using TDeltaQueuePtr = std::unique_ptr<TGXDeltaQueue, TDeltaQueueEnd>;
  static TDeltaQueuePtr NewDeltaQueue(TGatrixClient *aSession);

  const QString FID;
  const QString FName;
  std::atomic<TDateTime> FLastRequest{0};
  std::atomic<std::int64_t> FLastRequestMs{0};
  TGatrixClientList *FParent;
  TGXOwnContext FOwnContext;
  std::unique_ptr<TqvkCustomStrings> FDeviceInitList;
  std::unique_ptr<TGatrixDeviceList> FDeviceList;
  std::unique_ptr<TGatrixClientEventList> FEventList;
  std::atomic<bool> FCheckCoreEvent{false};
  std::atomic<bool> FConnected{false};
  std::atomic<std::int64_t> FExclusiveAccessEnd{0};
  // Created last and stopped first: its writers use the session's event queue and lists.
  TDeltaQueuePtr FDeltaQueue;
};

using TGatrixClientPtr = std::shared_ptr<TGatrixClient>;
using TGatrixDieCallback = std::function<void()>;

// ---------------------------------------------------------------------------------------------
// The sessions, the exclusive holds, the connected terminal list and the template cache.
class TGatrixClientList : public TqvkObject {
  Q_OBJECT
public:
  // Opens the template cache (aDBFileName, "PolvarCore.db" in the configuration folder when empty)
  // on aWorkers, which must outlive the list. aContext: the server's values and clock (required).
  explicit TGatrixClientList(TqvkSQLiteWorkers &aWorkers, TGXServerContextPtr aContext,
                             const QString &aDBFileName = QString());
  ~TGatrixClientList() override;

  TGXServerContext *Context() const { return FContext.get(); }

  // The one lock of the client domain (see the top of this file).
  std::recursive_mutex &Lock() const { return FLock; }

  int Count() const;
  // Finds the session by id or creates it (queueing event 4099); stamps it present now.
  virtual int AddClient(const QString &aID, TGatrixClientPtr &vClient, const QString &aName);
  TGatrixClientPtr GetClient(int aIndex) const;
  bool GetClient(int aIndex, TGatrixClientPtr &vClient) const;
  TGatrixClientPtr FindClient(const QString &aID) const;
  QList<TGatrixClientPtr> Clients() const;
  // Deletes the session from the list (it lives on while a request still holds it).
  void DeleteClient(int aIndex);
  // Called under the lock when a session is added: a pass that waited for a list with sessions
  // may be due. It must take no lock of the list. Cleared (empty) before the one who set it goes.
  void SetOnSessionAdded(std::function<void()> aCall);

  TGatrixDeviceList *ConnectedDeviceList() const { return FConnectedDeviceList.get(); }
  TGatrixSQL *DB() const { return FDB.get(); }

  // --- exclusive holds
  virtual bool FindExclusiveDevice(const TZKTecoPushDevice *aDevice, QString &vSessionID) const;
  // The hold's index; -1 without both, or when another session holds the terminal. Taking the
  // terminal already held returns the same hold; taking another releases the old one first.
  virtual int AddExclusiveDevice(TGatrixClient *aClient, TZKTecoPushDevice *aDevice);
  int AddExclusiveDevice(const QString &aSessionID, TZKTecoPushDevice *aDevice);
  // Only the holder releases; true when a hold went.
  virtual bool DeleteExclusiveDevice(TGatrixClient *aClient, TZKTecoPushDevice *aDevice);
  bool DeleteExclusiveDevice(const QString &aSessionID, TZKTecoPushDevice *aDevice);
  bool DeleteExclusiveSession(const QString &aSessionID);
  bool DeleteExclusiveSession(TGatrixClient *aClient);
  bool DeleteExclusiveSession(TGatrixClient *aClient, TZKTecoPushDevice *&vDevice);
  int ExclusiveCount() const;
  // The name of the session holding aDevice and the whole seconds, from now, until the server ends
  // that hold unless the session goes on sending requests (its hold's time ran out, or it went
  // idle, each seen at the next check); false when none holds it.
  bool HoldOf(const TZKTecoPushDevice *aDevice, QString &vHolder, qint64 &vSeconds) const;
  // What HoldOf reckons with: how long a session may stay idle (s) and how often the holds are
  // checked (s); the domain's disconnector sets them.
  void SetHoldChecks(int aIdleTime, int aCheckInterval) {
    FIdleTime = aIdleTime;
    FCheckInterval = aCheckInterval;
  }
  void SetExclusiveAccessLiveTime(quint32 Value) { FExclusiveAccessLiveTime = Value; }

  // --- idle sessions: marks sessions idle for more than aDisconnectTime s absent (ending their
  // holds), ends holds past their time, deletes sessions found absent.
  virtual void RetireClients(int aDisconnectTime);

  // --- the server is going down: every session's delta-key writers end (before the terminals go)
  void StopDeltaQueues();

  // --- synchronisations under way. The server's end stops each and waits for it to tell its
  // session how it ended (event 62) and for the session to fetch that, while the listeners still
  // serve; a synchronisation that ended so (aStoppedByEnd) is waited for.
  void SyncBegun();
  void SyncEnded(const QString &aSessionID, bool aStoppedByEnd);
  // Waits at most aMs in all: until no synchronisation runs, then until every session told of a
  // stopped one has taken its events. False when the time ran out first.
  bool WaitSyncReports(int aMs);
  // How long the server's end waits for that (ms).
  static constexpr int cStopReportWaitMs = 5000;

  // --- the log translation's read positions of a terminal: the cached ones of every session
  // are dropped, so that the next translation reads them again from the terminal database.
  void ResetLogPositions(TZKTecoPushDevice *aDevice);
  // How many times the terminal's read positions were reset; a translation that read positions
  // before a reset does not write them back (compare under Lock()).
  quint64 LogResetCount(const TZKTecoPushDevice *aDevice) const;

  // --- a client asks the server to end
  void SetDieCallback(TGatrixDieCallback aCallback);
  // Runs the die callback (none: nothing happens). The callback must be safe on any thread; the
  // shell's hands the quit to the main thread.
  void ClientDie();

  // {"Count":n,"List":[{"Session":..,"Name":..,"RequestTime":..[,"Devices":{..}]},..]}; ids other
  // than aAskingID are masked.
  QString GetText(const QString &aAskingID = QString()) const;
  // A terminal's state changed: the connected list and every session hear of it.
  virtual void UpdateDeviceList(TZKTecoPushDevice *aDevice);

  // The hidden test command's password word (setting "TestPassword").
  QString TestPassword() const { return FContext->Config().TestPassword; }
  // The most lines one test command's series may have (setting "TestMaxLines").
  int TestMaxLines() const { return FContext->Config().TestMaxLines; }

private:
  struct THold {
    QString SessionID;
    TZKTecoPushDevice *Device;
  };
  int IndexOfHoldBySession(const QString &aSessionID) const;
  int IndexOfHoldByDevice(const TZKTecoPushDevice *aDevice) const;
  int IndexOfClient(const QString &aID) const;
  // The server ended a hold: event 4203 and 314 for the session.
  void HoldEnded(TGatrixClient *aClient, TZKTecoPushDevice *aDevice);

  const TGXServerContextPtr FContext;
  mutable std::recursive_mutex FLock;
  QList<TGatrixClientPtr> FClients;
  std::unique_ptr<TGatrixDeviceList> FConnectedDeviceList;
  QList<THold> FExclusiveDeviceList;
  quint32 FExclusiveAccessLiveTime = 3600;
  std::atomic<int> FIdleTime{300};
  std::atomic<int> FCheckInterval{15};
  TGatrixDieCallback FDieCallback;
  std::function<void()> FOnSessionAdded;
  QHash<const TZKTecoPushDevice *, quint64> FLogResets;
  std::unique_ptr<TGatrixSQL> FDB;
  // Synchronisations under way, and the sessions told of one stopped by the server's end.
  std::mutex FSyncLock;
  std::condition_variable FSyncCond;
  int FSyncsRunning = 0;
  QStringList FToldAtEnd;
};

// ---------------------------------------------------------------------------------------------
// Makes the idle pass of its domain until told to stop: on the server's clock when the next pass is
// due (at least every cPaceMs), and at once when woken (a session added, the interval changed).
class TGatrixClientDisconnector : public TGXTicker {
  Q_OBJECT
public:
  static constexpr std::int64_t cPaceMs = 10;

  explicit TGatrixClientDisconnector(TGatrixDomain *aParent);
  ~TGatrixClientDisconnector() override;
  bool CanBeDestroyed() const { return FCanBeDestroyed.load(); }

protected:
  void Execute() override;
  void Pass() override;
  std::int64_t NextDueMs() const override;

private:
  TGatrixDomain *FParent;
  std::atomic<bool> FCanBeDestroyed{false};
};

// ---------------------------------------------------------------------------------------------
// The client domain. Its settings are its server's (TGXServerConfig).
class TGatrixDomain : public TqvkObject {
  Q_OBJECT
public:
  static constexpr int actGatrix = 256;
  static constexpr int actReceive = 257;
  static constexpr int actTransmit = 258;

  // Creates the session list (opening the template cache; aDBFileName as there) and starts the
  // disconnector. The template cache runs on aWorkers, which must outlive the domain. aContext:
  // the server's values and clock (required).
  explicit TGatrixDomain(TqvkSQLiteWorkers &aWorkers, TGXServerContextPtr aContext,
                         const QString &aDBFileName = QString());
  ~TGatrixDomain() override;

  TGatrixClientList *ClientList() const { return FClientList.get(); }

  TGXServerContext *Context() const { return FClientList->Context(); }
  QString ClientAgent() const { return Context()->Config().ClientAgent; }
  QString ClientSaltConstant() const { return Context()->Config().ClientSaltConstant; }
  QString TestPassword() const { return Context()->Config().TestPassword; }
  // The cap of every wait for a terminal (ms).
  int ClientMaxWaitTime() const { return Context()->Config().ClientMaxWaitTime; }

  int Timeout() const { return FTimeout; }
  void SetTimeout(int Value) { FTimeout = Value; }
  int DisconnectorInterval() const { return FDisconnectorInterval; }
  void SetDisconnectorInterval(int Value);
  int DeviceDisconnectTime() const { return FDeviceDisconnectTime; }
  void SetDeviceDisconnectTime(int Value) {
    FDeviceDisconnectTime = Value;
    FClientList->SetHoldChecks(FDeviceDisconnectTime, FDisconnectorInterval);
  }
  // When the last pass over the sessions ran, on the clock's monotonic reading (ms).
  std::int64_t DeviceDisconnectLast() const { return FDeviceDisconnectLast.load(); }

  // Checks the request's signature (see the session check) and finds or creates its session.
  virtual bool CheckSession(const TqvkHTTPClientHeader *aHeader, int &vIndex, TGatrixClientPtr &vClient);
  // One pass of the idle check (at most every DisconnectorInterval s).
  virtual void CheckClients();
  // When the next pass over the sessions is due, on the clock's monotonic reading (ms).
  std::int64_t NextCheckMs() const;
  // Registers "gatrix" with "/receive" and "/transmit" under "/" of GET and POST.
  virtual bool SetServer(TqvkCustomHTTPServer *aServer);
  static bool CheckAction(int aAction) { return aAction == actReceive || aAction == actTransmit; }
  // The session of a request to one of the domain's actions whose signature holds; null otherwise.
  TGatrixClientPtr RequestSession(TqvkHTTPData *Data, int aAction);
  virtual bool EventGET(TqvkTCPBlockSocket *Sender, TqvkHTTPData *Data, int aAction);
  virtual bool EventPOST(TqvkTCPBlockSocket *Sender, TqvkHTTPData *Data, int aAction);
  // A listener's TLS warning: event 3000 with the text for every session.
  virtual void ServerStatusEvent(const QString &aMessage);
  // A terminal connected or disconnected.
  virtual void DeviceListStatus(TZKTecoPushDevice *aDevice);
  // Event 314 for the session: 219 while the terminal's fire unlock is on, else 30.
  static void SendFireAccessStatus(TGatrixClient *aClient, TZKTecoPushDevice *aDevice);

  // Run when a client asks the server to end; none: the request is ignored. Safe on any thread.
  void SetDieCallback(std::function<void()> aCallback);
  // The server is going down: every wait of its own for a terminal ends now.
  void Shutdown();

  // The signature of a request: SHA-256 (upper-case hex) over the ANSI bytes of user, session id,
  // the signing time "yyyy.mm.dd hh:nn:ss:zzz" and the salt constant.
  static QString SessionHash(const QString &aUser, const QString &aPass, TDateTime aSigningTime,
                             const QString &aSaltConstant);

private:
  int FTimeout = 200;
  int FAllowDiffTime = 1800;
  TqvkCustomHTTPServer *FServer = nullptr;
  std::unique_ptr<TGatrixClientList> FClientList;
  std::atomic<int> FDisconnectorInterval{15};
  int FDeviceDisconnectTime = 300;
  std::atomic<std::int64_t> FDeviceDisconnectLast{0};
  std::unique_ptr<TGatrixClientDisconnector> FDisconnector;
};
