/*
 * Searches the local networks for devices by sending one search to each broadcast address, several
 * at a time on worker threads. doSearchDevice starts a sweep thread, which works out the addresses
 * and starts a worker per address as places come free. A worker puts its records into the shared,
 * locked TSearchResults, then gives its place back and posts CheckFinished to the object's thread.
 * OnFinish is called there once starting is over and no worker is counted, so that thread needs a
 * running event loop.
 */
#include "uSearchDevicesSweep.h"

#include "ZKTecoDeviceUnt_Search.h"
#include "uLocalAddresses.h"

#include <QMetaObject>
#include <QRegularExpression>
#include <QSet>


// ------------------------------------------------------------------------------------------------
// results

void TSearchResults::Add(const QString &aRecord) {
  std::lock_guard<std::mutex> lock(FLock);
  FItems << aRecord;
}

QStringList TSearchResults::TakeAll() {
  // The swap empties the list under the same lock that reads it, so a record added meanwhile is
  // neither lost nor handed out twice.
  std::lock_guard<std::mutex> lock(FLock);
  QStringList items;
  items.swap(FItems);
  return items;
}

void TSearchResults::Clear() {
  std::lock_guard<std::mutex> lock(FLock);
  FItems.clear();
}

int TSearchResults::Count() const {
  std::lock_guard<std::mutex> lock(FLock);
  return int(FItems.size());
}

// ------------------------------------------------------------------------------------------------
// worker

TSearchThread::TSearchThread(TWork aProc, const QString &aValue, TCallBack aCallBackProc,
                             std::function<void()> aOnTerminate) {
  FThread = std::thread([this, proc = std::move(aProc), value = aValue, callBack = std::move(aCallBackProc),
                         onTerminate = std::move(aOnTerminate)] {
    QString result;
    try {
      if (proc) result = proc(value);
    } catch (...) {
      // A search that broke off has found nothing; the worker still ends and is counted off.
      result.clear();
    }
    {
      std::lock_guard<std::mutex> lock(FLock);
      FResult = result;
    }
    // The records are delivered before the worker is counted off, so OnFinish finds them in place.
    // Both callbacks run outside the try and must not throw: an exception leaving a thread's
    // function ends the program.
    if (callBack) callBack(result);
    if (onTerminate) onTerminate();
    // Last: whoever lets a done worker go joins a thread that has nothing left to do.
    FDone = true;
  });
}

TSearchThread::~TSearchThread() {
  WaitFor();
}

QString TSearchThread::Result() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FResult;
}

void TSearchThread::WaitFor() {
  // A worker that gets here on its own thread must not join itself.
  if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id()) FThread.join();
}

// ------------------------------------------------------------------------------------------------
// sweep

TSearchDevice::TSearchDevice(std::shared_ptr<TSearchResults> aResults, TqvkClock &aClock, TSearchSettings aSettings,
                             QObject *aParent)
    : QObject(aParent), FResults(aResults ? std::move(aResults) : std::make_shared<TSearchResults>()), FClock(aClock),
      FSettings(std::move(aSettings)) {
  // With 0 the test for a free place (0 < 0) would never hold, and the first worker would wait out
  // its time.
  if (FSettings.MaxWorkers < 1) FSettings.MaxWorkers = 1;
}

TSearchDevice::~TSearchDevice() {
  Cancel();
  // The sweep thread is joined first, since it could still add workers to the list.
  if (FTask.joinable()) FTask.join();
  // Workers post to this object; every one has ended before the object goes.
  std::list<std::unique_ptr<TSearchThread>> workers;
  {
    // The list is moved out because clearing it joins the workers, and ThreadDone needs this lock
    // to end.
    std::lock_guard<std::mutex> lock(FWorkersLock);
    workers.swap(FWorkers);
  }
  workers.clear();
}

QStringList TSearchDevice::SweepAddresses(const QStringList &aLocalAddresses) {
  static const QRegularExpression dotted(QStringLiteral("^(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})$"));
  QStringList addresses;
  QStringList remembered;
  QString first;
  for (const QString &local : aLocalAddresses) {
    const QRegularExpressionMatch m = dotted.match(local.trimmed());
    if (!m.hasMatch() || IsLoopbackIPv4(local)) continue;
    const QString net = QStringLiteral("%1.%2.%3").arg(m.captured(1), m.captured(2), m.captured(3));
    if (first.isEmpty()) first = QStringLiteral("%1.%2").arg(m.captured(1), m.captured(2));
    remembered << net;
    addresses << net + QStringLiteral(".255");
  }
  if (first.isEmpty()) return addresses;
  for (int x = 0; x <= 254; ++x) {
    const QString net = QStringLiteral("%1.%2").arg(first).arg(x);
    if (remembered.contains(net)) continue;
    addresses << net + QStringLiteral(".255");
  }
  return addresses;
}

bool TSearchDevice::doSearchDevice() {
  if (FRunning) return true;
  FRunning = true;
  FCancelled = false;
  FTask = std::thread([this] { Sweep(); });
  return true;
}

void TSearchDevice::Cancel() {
  FCancelled = true;
  // Taking the lock before notifying keeps the wake-up from falling between StartWorker's check
  // and its sleep. Searches already running are not interrupted.
  std::lock_guard<std::mutex> lock(FWorkersLock);
  FWorkerEnded.notify_all();
}

void TSearchDevice::Sweep() {
  FCounter = 0;
  FWaitFinishing = false;
  const QStringList addresses =
      FSettings.Addresses.isEmpty() ? SweepAddresses(GetLocalInterfaceList()) : FSettings.Addresses;
  // A cancel, or no free place within WorkerWaitMs, ends the sweep here; the remaining addresses
  // are not searched.
  for (const QString &address : addresses)
    if (!StartWorker(address)) break;
  // Until this is set, a count of 0 may only mean that the early workers ended before the next one
  // started.
  FWaitFinishing = true;
  // The workers may all have ended already: the end is looked for once more now.
  QMetaObject::invokeMethod(this, [this] { CheckFinished(); }, Qt::QueuedConnection);
}

bool TSearchDevice::StartWorker(const QString &aAddress) {
  std::unique_lock<std::mutex> lock(FWorkersLock);
  // Widened to 64 bits before multiplying: 5000 ms is 5,000,000,000 ns, too much for 32 bits.
  const bool place =
      FClock.WaitUntil(lock, FWorkerEnded, FClock.MonotonicNs() + std::int64_t(FSettings.WorkerWaitMs) * 1000000,
                       [this] { return FCancelled.load() || FCounter.load() < FSettings.MaxWorkers; });
  if (FCancelled.load() || !place) return false;
  // Workers that have ended are let go here, so a long sweep holds only the running ones.
  FWorkers.remove_if([](const std::unique_ptr<TSearchThread> &w) { return w->Done(); });
  // Counted before the thread exists, so a worker that ends at once cannot take the count below
  // zero.
  ++FCounter;
  ++FStarted;
  const TZKSearchSettings search = FSettings.Search;
  TqvkClock *clock = &FClock;
  FWorkers.push_back(std::make_unique<TSearchThread>(
      [search, clock](const QString &aAddress) { return TZKDevices::SearchDevice(aAddress, *clock, search); }, aAddress,
      [this](const QString &aResult) { AddResult(aResult); }, [this] { ThreadDone(); }));
  return true;
}

void TSearchDevice::AddResult(const QString &aResult) {
  for (const QString &record : aResult.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
    if (!record.trimmed().isEmpty()) FResults->Add(record.trimmed());
}

void TSearchDevice::ThreadDone() {
  {
    std::lock_guard<std::mutex> lock(FWorkersLock);
    --FCounter;
    FWorkerEnded.notify_all();
  }
  QMetaObject::invokeMethod(this, [this] { CheckFinished(); }, Qt::QueuedConnection);
}

void TSearchDevice::CheckFinished() {
  // Several queued calls can find the count at 0; FFinished lets only the first one report.
  if (FFinished || !FWaitFinishing.load() || FCounter.load() > 0) return;
  FFinished = true;
  if (OnFinish) OnFinish(this);
}
