#pragma once
// Writing many lines to one terminal and learning, line by line, what it stored: the key
// synchronisation, the delta keys and the template writers all queue their USERINFO, FINGERTMP,
// BIODATA and BIOPHOTO lines in packages (SendCommandPackages) and collect the terminal's replies
// with a collector (TGXCoreSyncThread) that sorts them into written and failed keys and copies the
// written lines into the terminal database.
//
// A run is used in this order: create the collector with the line count, queue the lines with
// SendCommandPackages and the collector's Callback, then WaitTh. What WaitTh reports as complete
// and confirmed is exactly what the terminal said it stored: a line whose reply never came (the
// queue gave the item up, or the terminal answered fewer lines than it was sent) is counted as
// answered so that the run ends, but it is unconfirmed: never written, never copied.
//
// The long waits of a run (up to an hour for the terminal, two for the core's templates) end
// early when the run is stopped (TGXSyncStop): the server going down stops every run, a session
// that goes stops the delta batches it started.
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "qvkobject.h"
#include "qvkstrings.h"
#include "uGXServerConfig.h"
#include "uPushZKTecoCommands.h"

class TGatrixClient;
class TZKTecoPushDevice;

// ---------------------------------------------------------------------------------------------
// Key numbers as texts, in the order they came (a number may come more than once), with a
// constant-time membership test.
class TGXKeyList {
public:
  void Add(const QString &aKey);
  // Adds the key unless the list already holds it.
  void AddUnique(const QString &aKey);
  bool Contains(const QString &aKey) const { return FCount.value(aKey) > 0; }
  // Takes every occurrence of the keys out.
  void RemoveAll(const QSet<QString> &aKeys);
  void Remove(const QString &aKey) { RemoveAll({aKey}); }
  int Count() const { return int(FItems.size()); }
  bool IsEmpty() const { return FItems.isEmpty(); }
  const QStringList &Items() const { return FItems; }
  QString Last() const { return FItems.isEmpty() ? QString() : FItems.last(); }
  void Clear();
  // "[k1,k2,...]".
  QString AsJSONArray() const;

private:
  QStringList FItems;
  QHash<QString, int> FCount;
};

// ---------------------------------------------------------------------------------------------
// The stop signal of one run (a synchronisation, a delta batch) and the sleeps of its loops.
class TGXSyncStop : public TGXServerContext::TEndable {
public:
  // aContext: the server whose going down stops the run (none: one of its own).
  explicit TGXSyncStop(TGXServerContext *aContext);
  ~TGXSyncStop() override;
  TGXSyncStop(const TGXSyncStop &) = delete;
  TGXSyncStop &operator=(const TGXSyncStop &) = delete;

  static std::shared_ptr<TGXSyncStop> Create(TGXServerContext *aContext) { return std::make_shared<TGXSyncStop>(aContext); }

  void Stop();
  bool Stopped() const { return FStopped.load(); }

  // Waits until aDone() holds (true), the run is stopped, or aMs have passed by the wall or the
  // monotonic reading of the server's clock, whichever comes first (false). aMs of 0 or
  // less looks once. aDone is looked at again whenever Wake() is called and every few ms.
  bool WaitFor(const std::function<bool()> &aDone, qint64 aMs);
  // A sleep of aMs that a stop or templates arriving in the cache (NewTemplates) end early.
  void SleepForTemplates(qint64 aMs);

  // The server whose going down stops the run, and whose wakes its waits hear.
  TGXServerContext *Context() const { return FContext; }

  // Every waiting run of the server looks at its condition again (a reply was sorted).
  void Wake();
  static void Wake(TGXServerContext *aContext);
  // Templates arrived in the server's cache: its runs waiting for them look again.
  static void NewTemplates(TGXServerContext *aContext);
  // The server is going down: the run is stopped.
  void End() override { Stop(); }

private:
  TGXOwnContext FOwnContext;
  TGXServerContext *const FContext;
  std::atomic<bool> FStopped{false};
};

// ---------------------------------------------------------------------------------------------
// Cuts aLines into packages of aSize lines (0 is taken as 1) and queues each on the terminal:
// identifier aTag followed by the running count of lines taken ("SNC_USER192", "SNC_USER384",
// "SNC_USER400" for 400 lines in packages of 192), every line with aPrefix in front, each package
// with aCallback. aLines is emptied. Returns the queued items (a package the terminal would not
// take is missing).
QList<TZKTecoPushDeviceCommandItemPtr> SendCommandPackages(TZKTecoPushDevice *aDevice, QStringList &aLines,
                                                           const QString &aPrefix, const QString &aTag, int aSize,
                                                           const TZKTecoPushDeviceCommandCallback &aCallback = {});
// Takes the packages of a run that the terminal has not fetched yet off its queue (a run that
// gave up must not go on writing); those in flight cannot be called back. The lines taken back.
int WithdrawPackages(TZKTecoPushDevice *aDevice, const QList<TZKTecoPushDeviceCommandItemPtr> &aItems);

// ---------------------------------------------------------------------------------------------
// The collector of one write run on one terminal.
class TGXCoreSyncThread : public TqvkThread {
  Q_OBJECT
public:
  // aClient: the session told of every failed line (status 3010, code 12), none for no events.
  // aSuccess and aError (either may be none) receive the key number of every written and every
  // failed line; they belong to the creator, which reads them after WaitTh. Written lines are
  // copied into the terminal database whenever more than aDataSendLength x 8388608 characters
  // wait, and at the end. Starts at once; when the system starts no thread, WaitTh sorts the
  // replies itself.
  TGXCoreSyncThread(TGatrixClient *aClient, TZKTecoPushDevice *aDevice, int aCount, TGXKeyList *aSuccess,
                    TGXKeyList *aError, quint16 aDataSendLength, std::shared_ptr<TGXSyncStop> aStop = {});
  // Ends the sorting, copies what is left into the terminal database; replies that come later are
  // ignored.
  ~TGXCoreSyncThread() override;

  // The reply callback to queue the packages with. It holds what it needs, so a reply that comes
  // after the collector was freed finds nothing to touch.
  TZKTecoPushDeviceCommandCallback Callback();

  // Every line of the run has been answered (or given up by the queue).
  bool Complete() const;
  // Lines sorted so far.
  int Answered() const;
  // Lines answered without a reply of their own.
  int Unconfirmed() const;

  // Waits until the run is complete, at most WaitSeconds + 1 s (a cap on terminal waits set below
  // its default bounds it too), then frees the collector. True when the run completed; with
  // vConfirmed, whether it completed with a reply for every line.
  static bool WaitTh(std::unique_ptr<TGXCoreSyncThread> &Th, int WaitSeconds, bool *vConfirmed = nullptr);

  // The text after "PIN=" (found in any letter case) up to the next TAB; empty when none.
  static QString ExtractPin(const QString &aLine);
  // A command line as the terminal database takes it: "USERINFO" becomes "USER", "FINGERTMP"
  // becomes "FP", and everything up to the blank after "UPDATE" goes ("C:id:DATA UPDATE USERINFO
  // PIN=5" becomes "USER PIN=5"). Lines without "UPDATE" keep the rest as it is.
  static QString DataLine(const QString &aLine);

protected:
  void Execute() override;

private:
  struct TState;
  void Sort();
  void FlushData();

  TGatrixClient *FClient;
  TZKTecoPushDevice *FDevice;
  int FCount;
  TGXKeyList *FSuccess;
  TGXKeyList *FError;
  quint16 FDataSendLength;
  std::shared_ptr<TGXSyncStop> FStop;
  // The server the run's waits and wakes belong to: its stop's, else its terminal's.
  TGXOwnContext FOwnContext;
  TGXServerContext *FContext;
  std::shared_ptr<TState> FState;
  // Written lines waiting for the database, and their length in characters.
  QStringList FData;
  qint64 FDataLength = 0;
  std::atomic<int> FAnswered{0};
  std::atomic<int> FUnconfirmed{0};
};

// One whole write run: a collector for aLines, the lines queued in packages (aPrefix, aTag,
// aSize) and the wait (WaitSeconds as WaitTh). When the terminal did not answer everything in
// time, the packages it has not fetched are taken back and the keys of the lines without an
// outcome are counted as failed. Returns true when every line was answered with a reply of its
// own. aClient (may be none) hears of refused lines (status 3010, code 12).
bool WriteAndCollect(TGatrixClient *aClient, TZKTecoPushDevice *aDevice, QStringList &aLines, const QString &aPrefix,
                     const QString &aTag, int aSize, TGXKeyList *aWritten, TGXKeyList *aFailed, int WaitSeconds,
                     const std::shared_ptr<TGXSyncStop> &aStop);
