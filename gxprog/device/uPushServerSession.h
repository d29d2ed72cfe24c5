#pragma once
// The utility's link to one device server, without windows: the receive poll on a thread of its
// own, the server's events and their dispatch to the push list and to the current device, the
// requests to the server, and the start and stop of a device server on this machine through the
// OS seam. It acts on the settings it was given last (Apply); the settings window shows it and
// the main window uses it. What needs a window (a question, an error box, the busy overlay) goes
// through its host (TPushSessionHost); what it has to tell goes out on its signals.
//
// Processes: the local server is started without a shell (the "Params" template split into
// arguments) and remembered by its process id. Only that process is ever stopped: asked through
// the client protocol first, killed by its id after the grace time, and reported when it still
// runs after a bounded wait. No other process is touched.
//
// Requests: the poll runs on its own thread; every other request runs through the host's RunWork
// (the window's busy runner: off the window's thread, under its overlay, cancellable), bounded in
// time (RequestTimeoutMs), one at a time. Stopping the poll aborts its request in progress.
//
// Events: the poll hands what it read (the server's state and the server's events, typed) to the
// session's thread on a queued signal; the session keeps them in order and, while connected,
// dispatches one a tick (500 ms), so that a burst is handled over several seconds, in order.
// The server's state is announced when it changes, not for every poll that confirms it; the device
// list is requested when the server has become reachable. The watchdog of "RunStartup" starts a
// server only at one of this machine's addresses, never for a server on another machine, and never
// changes the state.
//
// The dispatcher leaves its queue alone while the session is paused or the current device is in
// use by an operation (DeviceBusy): a device list loaded or a device let go meanwhile waits until
// the operation ends.
//
// Threads: everything but the poll runs on the thread that made the session (the window's).
#include <QList>
#include <QObject>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <variant>

#include "uBIOPushGXServerConnection.h"
#include "uGXProgSettings.h"
#include "uPushServerStates.h"

class QTimer;
class TBIODevice;
class TDeviceConf;
class TqvkClock;

// What the link needs of the operating system; tests replace single members.
struct TPushServerOS {
  // The machine's IPv4 addresses, loopback left out.
  std::function<QStringList()> LocalIPList;
  // Running processes of that program name.
  std::function<int(const QString &aName)> ProcessCount;
  // Starts aProgram with its arguments in aFolder, no shell; the process id in vPid.
  std::function<bool(const QString &aProgram, const QStringList &aArgs, const QString &aFolder, qint64 &vPid)>
      StartProcess;
  // Whether the process with that id still runs as the device server.
  std::function<bool(qint64 aPid)> ProcessAlive;
  // Ends the process with that id at once.
  std::function<bool(qint64 aPid)> KillProcess;
  std::function<bool(const QString &aHost, int aTimeOutMs)> Ping;

  static TPushServerOS System();
};

// One event of the device server's receive reply, as the server gave it.
struct TPushServerEvent {
  int CommandID = 0;
  // The terminal's token (0: none).
  int DeviceID = 0;
  // Kept as text: a card number may not fit 32 bits.
  QString Param;
  QString Data;
};

// What one poll hands over, in order: the server's state it saw, or an event of the reply.
using TPushPollItem = std::variant<TPushServerState, TPushServerEvent>;
using TPushPollItems = QList<TPushPollItem>;

// What the session needs of a window: none of them is required (without a host nothing is asked
// or told, and the requests run at once on the caller's thread).
class TPushSessionHost {
public:
  virtual ~TPushSessionHost() = default;
  // A question (under "Подключение через Web").
  virtual bool Ask(const QString &aText) = 0;
  // An error to show (under "Подключение через Web").
  virtual void TellError(const QString &aText) = 0;
  // Runs aWork off the caller's thread while events are processed (aOverlay: under a busy overlay
  // with aText; aCancel ends it early).
  virtual void RunWork(const QString &aText, const std::function<void()> &aWork, const std::function<void()> &aCancel,
                       bool aOverlay) = 0;
};

class TPushServerSession : public QObject {
  Q_OBJECT
public:
  // aSettings: the program's settings (they outlive the session; [PUSH] is applied at once, and
  // "Params" is read when a local server starts); aExePath: the program's folder (the local
  // server's program and working folder); aClock: the program's clock, which the waits for the
  // local server read (it outlives the session).
  TPushServerSession(TGXProgSettings &aSettings, const QString &aExePath, TqvkClock &aClock,
                     TPushServerOS aOS = TPushServerOS::System(), QObject *aParent = nullptr);
  // Stops the poll and the local server this session started (without asking).
  ~TPushServerSession() override;

  // The settings the session acts on from now: the address of its requests and of the watchdog
  // (with the proxy password, when there is one), the poll interval (the running poll's too), the
  // grace time of the local server's stop. "RunStartup" takes effect through StartWatchdog.
  void Apply(const TGXProgPushSettings &aSettings);
  const TGXProgPushSettings &Applied() const { return FApplied; }
  // The window that asks, tells and runs the requests (not owned; nullptr: none).
  void SetHost(TPushSessionHost *aHost) { FHost = aHost; }
  // True while an operation uses the current device: the dispatcher waits.
  std::function<bool()> DeviceBusy;
  // Runs between the steps of the waits for the local server (the window keeps its events moving).
  std::function<void()> WhileWaiting;

  // The push list the server's device lists go into (not owned).
  void SetPushConf(TDeviceConf *aConf) { FPushConf = aConf; }

  // --- connection
  // Starts the poll of aAddress (the watchdog and the dispatcher with it).
  void Connect(const QString &aAddress);
  // Ends the poll (the watchdog and the dispatcher with it) and tells every device lost.
  void Disconnect(const QString &aAddress);
  // A connection that could not be made: the watchdog and the dispatcher stop.
  void Halt();
  bool Receiving() const { return FPollThread.joinable() && !FPoll->Cancel.load(); }
  TPushServerState PushServerState() const { return FPushServerState; }
  // The server is being checked: not reachable until the poll says otherwise.
  void MarkUnreachable();
  // Asks the server for its device list again; false unless the server is reachable.
  bool RefreshDeviceList();
  // Stops the receive poll (the main window closes).
  void CancelReceive();
  // While set, queued server events wait (a push device is being connected).
  bool Pause() const { return FPoll->Pause.load(); }
  void SetPause(bool aPause) { FPoll->Pause = aPause; }
  // GET "receive" with the query AValue; true on status 200; vReply only when it is neither empty
  // nor "[]". False also when the bound passed or another request runs.
  bool sendCommand(const QString &AValue, QString &vReply);
  // How long one request to the server may take (ms).
  int RequestTimeoutMs() const { return FRequestTimeoutMs; }
  void SetRequestTimeoutMs(int aMs) { FRequestTimeoutMs = aMs; }
  // What the push transports of this session share (its id, set by the poll, and the client
  // settings); the devices the session serves are handed it.
  TPushSessionStateRef PushSession() const { return FPushSession; }
  // The requests of a session that goes show no overlay.
  void SetClosing() { FClosing = true; }
  bool Closing() const { return FClosing; }

  // --- the local server
  // Whether the host of aText is one of this machine's addresses.
  bool IsLocalHost(const QString &aText) const;
  // A device server runs on this machine, or one is started for the address a (a local one);
  // false with the log line when it cannot.
  bool EnsureLocalServer(const TAddress &a);
  // Stops the local server this session started (aAsk: after the question). False when the user
  // declined.
  bool StopServer(bool aAsk);
  bool GXServerDie() const { return FGXServerDie; }
  qint64 ServerPid() const { return FServerPid; }
  int KillIfNotRespondingLater() const { return FKillIfNotRespondingLater; }
  QString Params() const { return FParams; }
  // How long the stop waits for the server after the kill (ms).
  int KillWaitMs = 3000;
  // The pause after the local server was started (ms).
  int StartWaitMs = 2000;
  TqvkClock &Clock() const { return FClock; }
  TPushServerOS &OS() { return FOS; }
  const TPushServerOS &OS() const { return FOS; }
  // The watchdog of "RunStartup" (started when the setting is on).
  QTimer *Watchdog() const { return FWatchdog; }
  void StartWatchdog(bool aGXServerDie);

  // Formats the "Params" template with protocol, host and port; false when it asks for more
  // values or has a placeholder it cannot fill.
  static bool FormatParams(const QString &aTemplate, const QStringList &aValues, QString &vResult);
  // The grace time of "CloseIfNotRespondingLater" in milliseconds.
  static int GraceTimeMs(int aValue);

  // --- the events
  // Events held for dispatch (the poll's way in is its queued signal).
  int QueuedEvents() const { return int(FEvents.size()); }
  // The number the running poll's Polled carries.
  quint64 PollNumber() const { return FPollNumber; }
  // Puts what a poll read behind the events held, without dispatching them.
  void Queue(const TPushPollItem &aItem) { FEvents.push_back(aItem); }
  // Dispatches the first event held, unless the dispatcher has to wait; false when it waits or
  // none is held.
  bool DispatchOne();
  // One tick of the watchdog.
  void WatchdogTick();
  // A log line "1@..." (information) or "2@..." (errors) of the session or of its window.
  void Log(const QString &aText);

signals:
  // A log line "1@..." (information) or "2@..." (errors).
  void LogLine(const QString &aLine);
  // Token 0: every terminal (the connection changed).
  void TerminalStatusChanged(int aDeviceToken, TPushTerminalStatus aStatus);
  // The push list was loaded with at least one terminal.
  void DeviceListRead();
  // An enrolment event of the server for the current device (its transport takes it).
  void TerminalEvent(const TPushServerEvent &aEvent);
  // The poll's way to the session's thread: what poll aPoll read.
  void Polled(quint64 aPoll, const TPushPollItems &aItems);

private:
  struct TPollState {
    std::mutex Lock;
    std::condition_variable Wake;
    std::atomic<bool> Cancel{false};
    std::atomic<bool> Pause{false};
    std::atomic<int> PollInterval{TGXProgPushSettings::cDefaultPollInterval};
    std::atomic<TPushServerState> State{TPushServerState::Unknown};
    std::atomic<int> TimeoutMs{10000};
    // Set when the poll stops: its request in progress ends at once.
    std::shared_ptr<std::atomic<bool>> Abort = std::make_shared<std::atomic<bool>>(false);
  };
  static void ReceiveLoop(TPushServerSession *aSession, quint64 aPoll, std::shared_ptr<TPollState> aState,
                          TPushSessionStateRef aPushSession, QString aAddress);

  QString CurrentAddress() const;
  bool StartServerProcess(const TAddress &aAddress);
  QString GetServerParams() const;
  void StopPoll();
  void RequestDeviceList();
  bool OwnServerRunning() const;
  void TakePolled(quint64 aPoll, const TPushPollItems &aItems);
  void DispatchTick();
  void SetState(TPushServerState aState);
  void Dispatch(TPushServerState aState);
  void Dispatch(const TPushServerEvent &aEvent);
  // Waits aMs on the clock, or until aDone (true then).
  bool WaitFor(const std::function<bool()> &aDone, int aMs);

  TGXProgSettings *FSettings;
  TGXProgPushSettings FApplied;
  QString FExePath;
  TqvkClock &FClock;
  TPushServerOS FOS;
  TPushSessionHost *FHost = nullptr;
  bool FGXServerDie = false;
  qint64 FServerPid = 0;
  TPushServerState FPushServerState = TPushServerState::Unknown;
  int FKillIfNotRespondingLater = 0;
  int FRequestTimeoutMs = 10000;
  QString FParams;
  QString FPollAddress;
  TDeviceConf *FPushConf = nullptr;
  std::unique_ptr<TBIOAPIPushClient> BioApiList;
  TPushSessionStateRef FPushSession = std::make_shared<TPushSessionState>();
  std::shared_ptr<TPollState> FPoll;
  // The number of the running poll: what an earlier poll read is dropped.
  quint64 FPollNumber = 0;
  std::thread FPollThread;
  std::deque<TPushPollItem> FEvents;
  bool FRequestBusy = false;
  bool FStopping = false;
  bool FClosing = false;
  QTimer *FWatchdog = nullptr;
  QTimer *FDispatcher = nullptr;
  // The abort of sendCommand's request in progress.
  std::shared_ptr<std::atomic<bool>> FRequestAbort = std::make_shared<std::atomic<bool>>(false);
};

Q_DECLARE_METATYPE(TPushServerEvent)
Q_DECLARE_METATYPE(TPushPollItems)
