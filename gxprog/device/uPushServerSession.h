#pragma once
// The utility's link to one device server, without windows: the receive poll on a thread of its
// own, the queue of the server's events and their dispatch to the push list and to the current
// device's push transport, the requests to the server, and the start and stop of a device server
// on this machine through the OS seam. The settings window shows it and the main window uses it;
// what needs a window (a question, an error box, the busy overlay) goes through the hooks below.
//
// Processes: the local server is started without a shell (the "Params" template split into
// arguments) and remembered by its process id. Only that process is ever stopped: asked through
// the client protocol first, killed by its id after the grace time, and reported when it still
// runs after a bounded wait. No other process is touched.
//
// Requests: the poll runs on its own thread; every other request runs through RunWork (the
// window's busy runner: off the window's thread, under its overlay, cancellable), bounded in
// time (RequestTimeoutMs), one at a time. Stopping the poll aborts its request in progress.
//
// The server's state (250 not reachable, 251 reachable) is announced when it changes, not for
// every poll that confirms it; the device list is requested when the server has become reachable.
// The watchdog of "RunStartup" starts a server only at one of this machine's addresses, never for
// a server on another machine, and never changes the state.
//
// The dispatcher leaves its queue alone while the current device is in use by an operation
// (DeviceBusy): a device list loaded or a device let go meanwhile waits until the operation ends.
//
// Threads: everything but the poll runs on the thread that made the session (the window's).
#include <QObject>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "uBIOPushGXServerConnection.h"

class QTimer;
class TBIODevice;
class TDeviceConf;
class TGXProgSettings;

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

// The event line of the poll: CommandID, NUL, DeviceID, NUL, Param, "=", Data.
QString PushEventLine(int aCommandID, int aDeviceID, const QString &aParam, const QString &aData);

class TPushServerSession : public QObject {
  // A plain QObject: the owner of the two timers, no signals of its own.
public:
  // aSettings: the program's settings ([PUSH]; they outlive the session); aExePath: the program's
  // folder (the local server's program and working folder).
  TPushServerSession(TGXProgSettings &aSettings, const QString &aExePath, TPushServerOS aOS = TPushServerOS::System(),
                     QObject *aParent = nullptr);
  // Stops the poll and the local server this session started (without asking).
  ~TPushServerSession() override;

  // --- hooks (none is needed; without them nothing is asked, told or shown)
  // The address the user has chosen now (the watchdog and the requests go there); none: the
  // address of the last connection.
  std::function<QString()> Address;
  // A question (under "Подключение через Web"); none: yes.
  std::function<bool(const QString &aText)> Ask;
  // An error to show (under "Подключение через Web").
  std::function<void(const QString &aText)> TellError;
  // Runs aWork off the caller's thread while events are processed (aOverlay: under a busy overlay
  // with aText; aCancel ends it early); none: aWork runs at once on the caller's thread.
  std::function<void(const QString &aText, const std::function<void()> &aWork, const std::function<void()> &aCancel,
                     bool aOverlay)>
      RunWork;
  // Log lines "1@..." (information) and "2@..." (errors).
  std::function<void(const QString &aLine)> OnLogLine;
  std::function<std::shared_ptr<TBIODevice>()> CurrentDevice;
  // True while an operation uses the current device: the dispatcher waits.
  std::function<bool()> DeviceBusy;
  // Token 0: every device (the connection changed); Action 250 marks devices lost.
  std::function<void(int aDeviceToken, int aAction)> OnDeviceAction;
  // The push list was loaded with at least one device.
  std::function<void()> OnDeviceListReaded;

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
  // 0 not yet known, 250 not reachable, 251 reachable.
  int PushServerState() const { return FPushServerState; }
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
  // Waits while the caller's thread keeps processing events until aDone or aMs passed.
  static bool WaitProcessing(const std::function<bool()> &aDone, int aMs);

  // --- the events
  // Queued event lines not yet dispatched; the poll's way in (one event line, PushEventLine).
  int QueuedLines() const;
  void Queue(const QString &aLine);
  // One tick of the dispatcher and of the watchdog.
  void DispatchOne();
  void WatchdogTick();
  // The poll interval (ms) of the next connection and of the running poll.
  void SetPollInterval(int aMs);

private:
  struct TPollState {
    std::mutex Lock;
    QStringList ListCommand;
    std::condition_variable Wake;
    std::atomic<bool> Cancel{false};
    std::atomic<bool> Pause{false};
    std::atomic<int> PollInterval{2000};
    std::atomic<int> State{0};
    std::atomic<int> TimeoutMs{10000};
    // Set when the poll stops: its request in progress ends at once.
    std::shared_ptr<std::atomic<bool>> Abort = std::make_shared<std::atomic<bool>>(false);
  };
  static void ReceiveLoop(std::shared_ptr<TPollState> aState, TPushSessionStateRef aSession, QString aAddress);

  QString CurrentAddress() const;
  bool StartServerProcess(const TAddress &aAddress);
  QString GetServerParams() const;
  void StopPoll();
  void RequestDeviceList();
  void Log(const QString &aText);
  bool OwnServerRunning() const;

  TGXProgSettings *FSettings;
  QString FExePath;
  TPushServerOS FOS;
  bool FGXServerDie = false;
  qint64 FServerPid = 0;
  int FPushServerState = 0;
  int FKillIfNotRespondingLater = 0;
  int FRequestTimeoutMs = 10000;
  int FPollInterval = 2000;
  QString FParams;
  QString FPollAddress;
  TDeviceConf *FPushConf = nullptr;
  std::unique_ptr<TBIOAPIPushClient> BioApiList;
  TPushSessionStateRef FPushSession = std::make_shared<TPushSessionState>();
  std::shared_ptr<TPollState> FPoll;
  std::thread FPollThread;
  bool FRequestBusy = false;
  bool FStopping = false;
  bool FClosing = false;
  QTimer *FWatchdog = nullptr;
  QTimer *FDispatcher = nullptr;
  // The abort of sendCommand's request in progress.
  std::shared_ptr<std::atomic<bool>> FRequestAbort = std::make_shared<std::atomic<bool>>(false);
};
