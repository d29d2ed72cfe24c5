#pragma once
// Waiting for a terminal's reply within one client request. A PUSH terminal runs a command only on
// its next poll and reports the outcome in a later "/devicecmd" request; a handler that must answer
// with that outcome creates a reply waiter, queues the command with the waiter's Callback, and
// blocks its connection thread in WaitReply until the reply arrives or the time limit passes.
//
// Lifetime: waiters are shared. The command's callback holds its own reference, so a reply that
// comes after the handler gave up finds a live waiter; once WaitReply has returned, such a late
// reply no longer changes the waiter's result. The waiter owns its result list.
//
// Every wait is bounded: a time limit of 0 or less, or one above the cap of the terminal's server
// (its ClientMaxWaitTime), waits the cap.
#include <QString>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "datetime.h"
#include "qvkobject.h"
#include "qvkstrings.h"
#include "uGXServerConfig.h"
#include "uPushZKTecoCommands.h"

class TZKTecoPushDevice;

class TGXHiddenCallback : public TqvkObject,
                          public std::enable_shared_from_this<TGXHiddenCallback>,
                          public TGXServerContext::TEndable {
  Q_OBJECT
public:
  // A wait for a reply of aDevice (its server caps the time limit and may end the wait), aTimeout
  // in ms. With aResultLines the waiter keeps a result list, starting with those lines.
  TGXHiddenCallback(TZKTecoPushDevice *aDevice, int aTimeout);
  TGXHiddenCallback(TZKTecoPushDevice *aDevice, const QStringList &aResultLines, int aTimeout);
  ~TGXHiddenCallback() override;

  template <class T = TGXHiddenCallback, class... TArgs> static std::shared_ptr<T> Create(TArgs &&...aArgs) {
    return std::make_shared<T>(std::forward<TArgs>(aArgs)...);
  }

  // The command-list callback: runs the reply processing of the waiter's kind and ends the wait.
  // The function holds the waiter.
  TZKTecoPushDeviceCommandCallback Callback();
  // The same processing, called directly.
  void DoCallback(TZKTecoPushDeviceCommandListItem *aItem, TZKTecoPushDevice *aDevice, TqvkCustomStrings *aData);

  // Blocks until the reply has been processed or the time limit has passed; true when the reply
  // came in time. Afterwards a late reply changes nothing.
  bool WaitReply();
  // Without blocking: true while no reply has been processed and the limit has not passed. Sets
  // the time-out flag once the limit has passed.
  bool Wait();

  bool Waiting() const;
  bool IsTimeout() const;
  // The outcome: -1 until a reply sets it (and for the kinds that do not set it).
  int Return() const;
  // The time limit after capping, ms.
  int Timeout() const { return FTimeout; }
  TDateTime Start() const { return FStart; }
  QStringList ResultLines() const;
  // The result list as one text, each line followed by a line break (CR LF).
  QString ResultText() const;

  // aMs as a waiter uses it under cap aCap: 0 or less, or above the cap, is the cap.
  static int EffectiveTimeout(int aMs, int aCap);
  // Ends the wait now running as timed out: the server is going down and no connection thread
  // may stay blocked on a terminal.
  void End() override;

  // The default cap: long enough for the longest wait of the protocol (faces derived from photos).
  static constexpr int cDefaultMaxTimeout = TGXServerConfig::cDefaultClientMaxWaitTime;

protected:
  // The reply processing of this kind (called with the waiter's lock held, result list present
  // only when the handler is still waiting).
  virtual void ProcessReply(TZKTecoPushDeviceCommandListItem *aItem, TZKTecoPushDevice *aDevice, TqvkCustomStrings *aData);
  virtual void LogError(TZKTecoPushDeviceCommandListItem *aItem, TZKTecoPushDevice *aDevice, TqvkCustomStrings *aData);
  // True when the handler's wait has ended by its time limit.
  bool TimedOutLocked() const { return FIsTimeout; }

  // A waiter of no terminal (a test's) waits on a server of its own.
  TGXOwnContext FOwnContext;
  TGXServerContext *const FContext;
  mutable std::mutex FLock;
  std::condition_variable FCond;
  bool FWait = true;
  int FTimeout;
  TDateTime FStart;
  // The end of the wait by the monotonic reading of the server's clock (ms).
  std::int64_t FDeadlineMs;
  bool FIsTimeout = false;
  std::unique_ptr<TqvkCustomStrings> FResult;
  int FReturn = -1;
  // WaitReply has returned: the result belongs to the handler now.
  bool FReleased = false;
  bool FCancelled = false;
};

// Door status: copies the terminal's AC_STATUS "DoorStatus" into the result list.
class TGXACStatusHiddenCallback : public TGXHiddenCallback {
  Q_OBJECT
public:
  using TGXHiddenCallback::TGXHiddenCallback;

protected:
  void ProcessReply(TZKTecoPushDeviceCommandListItem *aItem, TZKTecoPushDevice *aDevice, TqvkCustomStrings *aData) override;
};

// Option write: after a successful "getopt" reply, the cached DeviceID and IPAddress rows, one
// result line each ("OptionName=<name>" TAB "OptionValue=<value>").
class TGXSetOptionsHiddenCallback : public TGXACStatusHiddenCallback {
  Q_OBJECT
public:
  using TGXACStatusHiddenCallback::TGXACStatusHiddenCallback;

protected:
  void ProcessReply(TZKTecoPushDeviceCommandListItem *aItem, TZKTecoPushDevice *aDevice, TqvkCustomStrings *aData) override;
};

// Only ends the wait.
class TGXCoreSyncHiddenCallback : public TGXACStatusHiddenCallback {
  Q_OBJECT
public:
  using TGXACStatusHiddenCallback::TGXACStatusHiddenCallback;

protected:
  void ProcessReply(TZKTecoPushDeviceCommandListItem *aItem, TZKTecoPushDevice *aDevice, TqvkCustomStrings *aData) override;
};

// Enrolment cancel: the Return of the first line's reply.
class TGXEnrollCancellHiddenCallback : public TGXCoreSyncHiddenCallback {
  Q_OBJECT
public:
  using TGXCoreSyncHiddenCallback::TGXCoreSyncHiddenCallback;

protected:
  void ProcessReply(TZKTecoPushDeviceCommandListItem *aItem, TZKTecoPushDevice *aDevice, TqvkCustomStrings *aData) override;
};

// Terminal options through the terminal database's cache; only what is missing is asked of the
// terminal (10000 ms), and what it does not report is cached empty.
namespace GXOptions {
constexpr int cOptionTimeout = 10000;
// One option's value.
QString GetOption(TZKTecoPushDevice *aDevice, const QString &aName);
// Names separated by ","; pairs "name=value" separated by the two characters backslash and n.
QString GetOptions(TZKTecoPushDevice *aDevice, const QString &aNames);
// The same pairs as a list, cached ones first, then those the terminal was asked for.
QStringList GetOptionPairs(TZKTecoPushDevice *aDevice, const QString &aNames);
} // namespace GXOptions
