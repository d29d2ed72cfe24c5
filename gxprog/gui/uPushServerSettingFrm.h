#pragma once
// The device-server settings ("Настройки web доступа"): the server address and its options in
// [PUSH] of "GXProg.ini", the saved servers, the start of a device server on this machine when the
// address is one of the machine's own, the receive poll and the dispatch of its events to the main
// window's push list and to the current device's push transport, and the stop of the server this
// utility started.
//
// Processes: the local server is started without a shell (QProcess::startDetached with the
// "Params" template split into arguments) and remembered by its process id. Only that process is
// ever stopped: asked through the client protocol first, killed by its id after the grace time,
// and reported when it still runs after a bounded wait. No other process is touched.
//
// Requests: the poll runs on a thread of its own; every other request to the server runs on a
// worker under the busy overlay (TBusyRunner) of the window it was asked from, which keeps
// painting, and the overlay's Cancel ends it. Each is bounded in time (RequestTimeoutMs); one such
// request at a time. Stopping the poll aborts its request in progress.
//
// The server's state (250 not reachable, 251 reachable) is announced when it changes, not for
// every poll that confirms it; the device list is requested when the server has become reachable.
// The watchdog of "RunStartup" starts a server only at one of this machine's addresses, never for
// a server on another machine, and never changes the state.
//
// The dispatcher leaves its queue alone while the current device is in use by an operation
// (DeviceBusy): a device list loaded or a device let go meanwhile waits until the operation ends.
//
// Secrets: the stored URLs ("Addres", "SrvList") never hold the proxy password; it is kept per URL
// in the secret store (TSecretStore) and put back into the URL when it is read.
#include <QDialog>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "qvkControls.h"
#include "uPushServerLink.h"

class QCheckBox;
class QLineEdit;
class QListWidget;
class QMenu;
class QAction;
class QSpinBox;
class QTabWidget;
class TBIOAPIPushClient;
class TBIODevice;
class TBusyRunner;
class TDeviceConf;
class TGXProgSettings;
class TIPMaskEdit;
class TPortEdit;
class TSecretStore;
struct TAddress;

// What the window needs of the operating system; tests replace single members.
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

class TPushServerSettingFrm : public QDialog, public TPushServerLink {
  Q_OBJECT
public:
  // aSettings: the program's settings ([PUSH]; they outlive the window); aExePath: the program's
  // folder (the local server's program and working folder).
  TPushServerSettingFrm(TGXProgSettings &aSettings, const QString &aExePath, QWidget *aParent = nullptr,
                        TPushServerOS aOS = TPushServerOS::System());
  ~TPushServerSettingFrm() override;

  // --- TPushServerLink
  int Run(const QString &sAddress) override;
  bool RefreshDeviceList() override;
  QString ServerAddress() const override { return GetServerAddress(); }
  void SetServerAddress(const QString &aAddress) override;
  int PushServerState() const override { return FPushServerState; }
  void SetPause(bool aPause) override;
  QString StartCaption() const override;
  bool StartEnabled() const override;
  int StartTag() const override { return FStartTag; }
  void PressStart() override;
  QStringList ServerList() const override;
  void CancelReceive() override;

  // 1 when sAddress is a saved server, or (http only) its host:port is; else 0.
  quint8 CheckServerList(const QString &sAddress) const;
  void SaveServerIntoList(const QString &aName);
  // GET "receive" with the query AValue; true on status 200; vReply only when it is neither empty
  // nor "[]". False also when the bound passed or another request runs.
  bool sendCommand(const QString &AValue, QString &vReply);
  // Stops the local server this utility started (aAsk: after the question). False when the user
  // declined.
  bool StopServer(bool aAsk);
  bool Save();

  bool GXServerDie() const { return FGXServerDie; }
  qint64 ServerPid() const { return FServerPid; }
  bool Pause() const;
  bool Receiving() const { return FPollThread.joinable() && !FPoll->Cancel.load(); }
  int KillIfNotRespondingLater() const { return FKillIfNotRespondingLater; }
  QString Params() const { return FParams; }
  // Formats the "Params" template with protocol, host and port; false when it asks for more
  // values or has a placeholder it cannot fill.
  static bool FormatParams(const QString &aTemplate, const QStringList &aValues, QString &vResult);
  // The URL with the proxy password taken out, and put back.
  static QString UrlWithoutPassword(const QString &aURL);
  static QString UrlWithPassword(const QString &aURL, const QString &aPassword);
  // The grace time of "CloseIfNotRespondingLater" in milliseconds.
  static int GraceTimeMs(int aValue);

  // How long one request to the server may take (ms).
  int RequestTimeoutMs() const { return FRequestTimeoutMs; }
  void SetRequestTimeoutMs(int aMs) { FRequestTimeoutMs = aMs; }
  // How long the stop waits for the server after the kill (ms).
  int KillWaitMs = 3000;
  // The pause after the local server was started (ms).
  int StartWaitMs = 2000;
  TPushServerOS &OS() { return FOS; }

  // The main window's push list, its current device, and where log lines go ("1@..." / "2@...").
  void SetPushConf(TDeviceConf *aConf) { FPushConf = aConf; }
  std::function<std::shared_ptr<TBIODevice>()> CurrentDevice;
  // True while an operation uses the current device: the dispatcher waits.
  std::function<bool()> DeviceBusy;
  TBusyRunner &Runner() const { return *FRunner; }
  std::function<void(const QString &aLine)> OnLogLine;

  // Queued event lines not yet dispatched; the poll's way in (one event line, PushEventLine).
  int QueuedLines() const;
  void Queue(const QString &aLine);

  // Controls by their names.
  QTabWidget *PageControl1 = nullptr;
  QWidget *tsStart = nullptr;
  QWidget *tsList = nullptr;
  TIPMaskEdit *meIPAddress = nullptr;
  TPortEdit *edPort = nullptr;
  TqvkCheckBox *chbUseHTTPSProt = nullptr;
  QSpinBox *sePollInterval = nullptr;
  TqvkCheckBox *chbRunStartup = nullptr;
  TqvkCheckBox *chbUseProxy = nullptr;
  TIPMaskEdit *edProxyAddress = nullptr;
  TPortEdit *edProxyPort = nullptr;
  QLineEdit *edProxyUser = nullptr;
  QLineEdit *edProxyPassw = nullptr;
  TqvkButton *btnStart = nullptr;
  QListWidget *lbServerList = nullptr;
  QMenu *pmServerList = nullptr;
  QAction *miSelectSrv = nullptr;
  QAction *miDelSrv = nullptr;
  QAction *miClearSrvList = nullptr;
  TqvkButton *btnSave = nullptr;
  TqvkButton *btnCancel = nullptr;
  QTimer *tmrListReceive = nullptr;
  QTimer *tmrTimer = nullptr;

  void CheckInput();
  void SelectServer();
  void DeleteServer();
  void ClearServerList();
  // One tick of the dispatcher and of the watchdog.
  void DispatchOne();
  void WatchdogTick();

protected:
  void showEvent(QShowEvent *aEvent) override;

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
  static void ReceiveLoop(std::shared_ptr<TPollState> aState, QString aAddress);

  QString GetServerAddress() const;
  bool StartLocalServer(const QString &aText);
  // Whether the host of aText is one of this machine's addresses.
  bool IsLocalHost(const QString &aText) const;
  // Starts the server program for the address aText (a local one); false with the log line when
  // it cannot.
  bool StartServerProcess(const TAddress &aAddress);
  QString GetServerParams() const;
  void StopPoll();
  void RequestDeviceList();
  void SetConnectedState(int aResult);
  void SendLogMessage(const QString &aText);
  void LoadServerList();
  void WriteServerList();
  void UpdateListPage();
  bool OwnServerRunning() const;
  // Waits while the window keeps processing events until aDone or aMs passed.
  static bool WaitProcessing(const std::function<bool()> &aDone, int aMs);

  TGXProgSettings *FSettings;
  QString FExePath;
  TPushServerOS FOS;
  std::unique_ptr<TSecretStore> FSecrets;
  bool FGXServerDie = false;
  qint64 FServerPid = 0;
  int FPushServerState = 0;
  int FStartTag = 0;
  int FKillIfNotRespondingLater = 0;
  int FRequestTimeoutMs = 10000;
  QString FParams;
  QString FPollAddress;
  TDeviceConf *FPushConf = nullptr;
  std::unique_ptr<TBIOAPIPushClient> BioApiList;
  std::shared_ptr<TPollState> FPoll;
  std::thread FPollThread;
  bool FRequestBusy = false;
  bool FStopping = false;
  bool FClosing = false;
  TBusyRunner *FRunner = nullptr;
  // The abort of sendCommand's request in progress.
  std::shared_ptr<std::atomic<bool>> FRequestAbort = std::make_shared<std::atomic<bool>>(false);
};
