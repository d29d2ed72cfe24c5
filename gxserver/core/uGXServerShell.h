#pragma once
// The device server's process without its window: the command-line rules ("+"/"-" flags and the
// bracket groups that start listeners), the single-instance lock and the start-up sequence that
// creates the server root, starts listeners and sets the debug logger.
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class TCustomGXServer;
class TqvkClock;
class TqvkCustomLogger;
class TqvkParamList;

// One bracket group read: the listeners it asks for.
struct TGXServerGroup {
  QStringList Addresses;
  QStringList Ports;
  // "pt" values that are no port (not a number from 1 to 65535), as given.
  QStringList RefusedPorts;
  bool Run = true;
  // "pl=https": the listeners serve only over TLS.
  bool Https = false;
  QString RootCA;
  QString Certificate;
  QString PrivateKey;
};

// The HTTPS files a group with "pl=https" takes when it names none itself.
struct TGXServerTLSDefaults {
  QString RootCA;
  QString Certificate;
  QString PrivateKey;
  // configuration folder + "default.crt" / "default.crt" / "default.key"
  static TGXServerTLSDefaults FromConfigFolder();
};

class TGXServerShell {
public:
  // aParams: the command line without the program's own name.
  explicit TGXServerShell(const QStringList &aParams, TGXServerTLSDefaults aDefaults = TGXServerTLSDefaults::FromConfigFolder());
  ~TGXServerShell();

  bool HiddenTray() const { return FHiddenTray; }
  bool HiddenForm() const { return FHiddenForm; }
  bool ClientDie() const { return FClientDie; }
  bool DebugLog() const { return FDebugLog; }
  bool FileParam() const { return FFileParam; }
  // Parameters no rule has consumed, and parameters consumed.
  int ParamCount() const;
  int ExecCount() const;

  // Both "-form" and "-tray": the program runs without any window (and needs no display).
  static bool Headless(const QStringList &aParams);

  // A bracket group's body (between "[" and "]") as the listeners it asks for.
  static TGXServerGroup ParseGroup(const QString &aBody, const TGXServerTLSDefaults &aDefaults);

  // The start-up work: the server root, the bracket groups' listeners, the debug logger, the die
  // callback (run when a client asks the server to end, "+die" only). aClock: the server's, which
  // outlives this shell.
  void Start(TqvkClock &aClock, std::function<void()> aDieCallback);
  // Stops everything in the order the server needs (logger last, so the shutdown is logged).
  void Stop();
  // The saved listener list of the settings file, when its "Status" switch is on: run with
  // "+file", or when no parameter was consumed by any rule.
  void ApplySavedSettings();
  // The saved settings were applied at start: from then on the settings are saved again.
  bool SavedSettingsApplied() const { return FSavedSettingsApplied; }

  TCustomGXServer *Server() const { return FServer.get(); }
  TqvkCustomLogger *Logger() const { return FLogger.get(); }
  // Groups read so far (in command-line order).
  const QList<TGXServerGroup> &Groups() const { return FGroups; }
  // Why listeners of the groups did not start (also written to standard error and the log).
  const QStringList &StartErrors() const { return FStartErrors; }
  // What else the start has to say: a settings file that is there but cannot be used (also
  // written to standard error and the log).
  const QStringList &StartNotices() const { return FStartNotices; }
  // Whether a listener is running or paused (one that can serve, now or once resumed).
  bool HasListener() const;

  // SIGINT and SIGTERM reach the application's thread (a signal handler only writes a byte to a
  // socket pair) and run the signal action there; without one the event loop ends. Installed once.
  static void HandleSignals();
  // What a signal does from now on (the window: its clean end without a question); none: the
  // event loop ends, as the windowless server ends.
  static void SetSignalAction(std::function<void()> aAction);

  // The single-instance lock: an exclusive lock on a file named by the SHA-256 of the program's
  // full path, in the runtime folder. False when another copy holds it.
  static bool AcquireSingleInstance(const QString &aProgramPath, int &vHandle);
  static void ReleaseSingleInstance(int aHandle);
  static QString SingleInstanceName(const QString &aProgramPath);

private:
  void ParamFlag(const QString &aPrefix, const QString &aBody, const QString &aPostfix, bool &Success);
  void ParamServers(const QString &aPrefix, const QString &aBody, const QString &aPostfix, bool &Success);
  void StartGroup(const TGXServerGroup &aGroup);
  void ReportStartError(const QString &aText);
  void ReportStartNotice(const QString &aText);

  TGXServerTLSDefaults FDefaults;
  std::unique_ptr<TqvkParamList> FParamList;
  int FParamCount = 0;
  int FExecCount = 0;
  bool FHiddenTray = false;
  bool FHiddenForm = false;
  bool FClientDie = false;
  bool FDebugLog = false;
  bool FFileParam = false;
  bool FSavedSettingsApplied = false;
  QList<TGXServerGroup> FGroups;
  QStringList FStartErrors;
  QStringList FStartNotices;
  std::unique_ptr<TqvkCustomLogger> FLogger;
  std::unique_ptr<TCustomGXServer> FServer;
};
