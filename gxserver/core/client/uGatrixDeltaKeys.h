#pragma once
// Delta keys: between synchronisations the core sends each changed key on its own
// (ZK_WRITE_DELTA_KEY, 332). Every session queues them; when no delta key has come for 3000 ms
// the queued keys are grouped by terminal and one writer thread per terminal writes them with
// their time windows and templates, reporting every key as written (event 322) or not (status
// 3010, code 13; also when no thread could be started for it).
//
// A delta key text is fields separated by "@": 0 key number, 2 name, 3 enabled flag, 5 and 6
// first and last day of validity (date-time numbers), 7 to 9 three week windows, 10 password,
// 11 card, 12 verify mode plus 128, 13 finger, 14 face (or a JPEG photo), 15 palm template, 16
// (optional) alcohol-test flag; at least 15 fields.
//
// Lifetime: the session owns its delta queue, the queue the writer threads it started.
// A session that goes stops its writers' waits and waits for them; the server going down stops
// every writer (TGatrixClientList::StopDeltaQueues) before the terminals go.
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "datetime.h"
#include "qvkClock.h"
#include "qvkobject.h"
#include "uGatrixKeyConvert.h"

class TGatrixClient;
class TGXKeyList;
class TGXSyncStop;
class TZKTecoPushDevice;
struct TGatrixCommand;

// One queued delta key.
struct TGXQueueItem {
  QString Cmd;
  TZKTecoPushDevice *Dev = nullptr;
};

// The session's delta keys, under one lock; the quiet time runs on aClock (the server's, which
// outlives the list).
class TGXQueueList {
public:
  explicit TGXQueueList(const TqvkClock &aClock);
  void Add(const TGXQueueItem &aItem);
  int GetCount() const;
  // Keys are queued and more than SendTimeout ms have passed since the last came.
  bool NeedSend() const;
  // The monotonic reading (ms) from which NeedSend holds; none (max) while no key is queued.
  std::int64_t SendDueMs() const;
  // Takes every queued key (the queue is empty afterwards), in the order they came.
  QList<TGXQueueItem> Clone();
  int SendTimeout() const { return FSendTimeout; }
  void SetSendTimeout(int aMs) { FSendTimeout = aMs; }

  static constexpr int cSendTimeout = 3000;

private:
  const TqvkClock &FClock;
  mutable std::mutex FLock;
  QList<TGXQueueItem> FItems;
  std::int64_t FLastAdd;
  int FSendTimeout = cSendTimeout;
};

class TGXCoreDeltaKeyThread;

// The session's delta keys and their writers. A session holds no thread for its life: a ticker
// thread runs only while keys wait for their batch or writers run and ends when nothing is left;
// the next key starts another. A session that never sends a delta key never starts one. The
// ticker waits on the server's clock until the batch is due (looking at least every cTickMs),
// and is woken when a writer ends or the queue shuts down.
//
// FLock guards the writers, the ticker and the shutdown flag; the key list has its own lock,
// taken under this one.
class TGXDeltaQueue {
public:
  explicit TGXDeltaQueue(TGatrixClient *aParent);
  // Stops the queue, stops its writers' waits and waits for them.
  ~TGXDeltaQueue();
  TGXDeltaQueue(const TGXDeltaQueue &) = delete;
  TGXDeltaQueue &operator=(const TGXDeltaQueue &) = delete;

  TGXQueueList *DeltaList() { return &FDeltaList; }
  // Queues a key (the ticker started when it does not run); false when the queue is shut down or
  // no thread could be started for it: then nothing is queued.
  bool Add(const TGXQueueItem &aItem);
  // One tick: when a batch is due, its keys grouped by terminal (in the order they came) and one
  // writer started per terminal (the keys of a writer the system would not start fail at once).
  // True when writers were started.
  bool DispatchQueue();
  // Ends the ticker and every writer (their waits end at once) and waits for them.
  void Shutdown();
  // Writers still running.
  int RunningWriters();
  // Whether the ticker runs.
  bool Ticking();

  static constexpr int cTickMs = 100;

private:
  void Tick();
  void Reap(bool aAll);
  // A writer ended: the ticker reaps it (and ends when nothing is left).
  void WriterEnded();

  TGatrixClient *FParent;
  TGXQueueList FDeltaList;
  std::mutex FLock;
  std::condition_variable FCond;
  std::vector<std::unique_ptr<TGXCoreDeltaKeyThread>> FWriters;
  std::thread FTicker;
  bool FTicking = false;
  bool FShutdown = false;
  bool FWoken = false;
};

// One batch for one terminal.
class TGXCoreDeltaKeyThread : public TqvkThread {
  Q_OBJECT
public:
  // Starts at once; aEnded (none: nothing) is called on the writer's thread when its batch is done.
  TGXCoreDeltaKeyThread(TGatrixClient *aParent, TZKTecoPushDevice *aDev, const QStringList &aList,
                        std::function<void()> aEnded = {});
  ~TGXCoreDeltaKeyThread() override;
  void Stop();
  // Its batch is done (it may still be on its way out of its thread).
  bool Done() const { return FDone.load(); }

protected:
  void Execute() override;
  void DoTerminate() override;

private:
  TGatrixClient *FParent;
  TZKTecoPushDevice *FDev;
  QStringList FList;
  std::shared_ptr<TGXSyncStop> FStop;
  std::function<void()> FEnded;
  std::atomic<bool> FDone{false};
};

namespace GXDeltaKeys {

constexpr int cEventWritten = 322;
constexpr int cStatusQueued = 14;
constexpr int cStatusFailed = 13;
constexpr int cMinFields = 15;

// The handler of 332 (the dispatcher has answered "[]" already).
void CoreWriteDeltaKey(TGatrixClient &s, TGatrixCommand &c);

// The terminal's 50 windows as a batch sees them, and how a key's windows get their numbers.
class TWindowTable {
public:
  // aRows: the terminal database's AccTimeZone rows (UID and the day values); none: window 1 is
  // the all-day window and the others are closed. aZeroSlotInUse: the terminal's users already
  // have the first closed window as their window of no access.
  void Load(const QList<QPair<int, QString>> &aRows);
  // The first closed window, -1 when there is none.
  int ZeroSlot() const { return FZeroSlot; }
  // The terminal's users already refer to the zero slot: it is never taken for another window.
  void ReserveZeroSlot();
  // The number of a key's window ("0000" for the closed window and for any text that is not a
  // window); a new window takes a free slot and vUpdate receives its terminal line. Empty when
  // no slot is free.
  QString Place(const QString &aWindow, QStringList &vUpdates);
  // The zero slot's number for a key without access (it is never shared with a window);
  // empty when there is none.
  QString TakeZeroSlot();
  QString Window(int aSlot) const { return FWindows.value(aSlot); }

private:
  int NextFree(int aExcept) const;

  QStringList FWindows;
  QList<bool> FFree;
  QHash<QString, int> FIndex;
  int FZeroSlot = -1;
};

} // namespace GXDeltaKeys
