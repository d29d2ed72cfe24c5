#pragma once
// The search sweep of the device search dialog without its window: a task that starts one short
// worker per broadcast address, at most MaxWorkers at once, each running the search of that
// address (TZKDevices::SearchDevice) and appending the records it finds to one shared,
// lock-guarded result list that the dialog drains on a timer. When the sweep has started all its
// workers and the last of them has ended, OnFinish is raised once on the thread that made the
// sweep (through its event loop). The wait for a free place and every search read the clock the
// sweep is handed (the program's, which outlives the sweep).
//
// The broadcast addresses are a setting. Without one, they are made from the machine's IPv4
// addresses as the dialog has always searched: a.b.c.255 of every address first, then a.b.X.255
// for X = 0..254 of the first address, skipping the a.b.c already searched. Loopback addresses
// take no part: nothing answers a broadcast there, and a first address 127.0.0.1 would turn the
// sweep to 127.0.X.255 instead of the local network.
#include "qvkClock.h"
#include "uZKDriverSeam.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

// Found-device records not yet shown (each one the CR-separated fields of one terminal).
class TSearchResults {
public:
  void Add(const QString &aRecord);
  // The records in the order they came, leaving the list empty.
  QStringList TakeAll();
  void Clear();
  int Count() const;

private:
  mutable std::mutex FLock;
  QStringList FItems;
};

struct TSearchSettings {
  // Search addresses ("a.b.c.255", or "host:port" for a terminal on another port); empty: from the
  // machine's addresses (see above).
  QStringList Addresses;
  TZKSearchSettings Search;
  // Workers at once at most, and how long the sweep waits for a free place before it gives up
  // starting more.
  int MaxWorkers = 65;
  int WorkerWaitMs = 30000;
};

// One worker: runs its work on its argument on a thread of its own, hands the result to the
// callback on that thread, then calls the termination handler; Done after both.
class TSearchThread {
public:
  using TWork = std::function<QString(const QString &aValue)>;
  using TCallBack = std::function<void(const QString &aResult)>;

  TSearchThread(TWork aProc, const QString &aValue, TCallBack aCallBackProc, std::function<void()> aOnTerminate);
  ~TSearchThread(); // waits for the thread
  TSearchThread(const TSearchThread &) = delete;
  TSearchThread &operator=(const TSearchThread &) = delete;

  bool Done() const { return FDone.load(); }
  QString Result() const;
  void WaitFor();

private:
  std::thread FThread;
  mutable std::mutex FLock;
  QString FResult;
  std::atomic<bool> FDone{false};
};

class TSearchDevice : public QObject {
  Q_OBJECT
public:
  using TNotifyEvent = std::function<void(QObject *Sender)>;

  TSearchDevice(std::shared_ptr<TSearchResults> aResults, TqvkClock &aClock, TSearchSettings aSettings = {},
                QObject *aParent = nullptr);
  // Cancels the sweep and waits for it and its workers (each ends within its search and
  // connection time-outs).
  ~TSearchDevice() override;

  // Raised once on the owning thread when the sweep has started its workers and all have ended.
  // The owner frees the sweep afterwards (not from inside the handler: deleteLater).
  TNotifyEvent OnFinish;

  // Starts the sweep as a task of its own and returns at once; always true. A second call while a
  // sweep runs changes nothing.
  bool doSearchDevice();
  // The sweep starts no further worker; those running end on their own, and OnFinish follows.
  void Cancel();
  bool Cancelled() const { return FCancelled.load(); }

  // Workers started and not yet ended; whether the sweep has started all it will.
  int iCounter() const { return FCounter.load(); }
  bool bWaitFinishing() const { return FWaitFinishing.load(); }
  bool Finished() const { return FFinished; }
  // Workers started in all.
  int Started() const { return FStarted.load(); }

  // The broadcast addresses the sweep searches when none are set, in order.
  static QStringList SweepAddresses(const QStringList &aLocalAddresses);
  // A worker's result: each non-empty record (trimmed) goes to the result list.
  void AddResult(const QString &aResult);

private:
  void Sweep();
  // False when the sweep is to stop: cancelled, or no place came free in time.
  bool StartWorker(const QString &aAddress);
  void ThreadDone();
  void CheckFinished();

  std::shared_ptr<TSearchResults> FResults;
  TqvkClock &FClock;
  TSearchSettings FSettings;
  std::thread FTask;
  std::atomic<bool> FCancelled{false};
  std::atomic<int> FCounter{0};
  std::atomic<int> FStarted{0};
  std::atomic<bool> FWaitFinishing{false};
  bool FFinished = false;
  bool FRunning = false;

  std::mutex FWorkersLock;
  std::condition_variable FWorkerEnded;
  std::list<std::unique_ptr<TSearchThread>> FWorkers;
};
