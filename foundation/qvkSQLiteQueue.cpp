/*
 * Hands queued statements over to whoever runs them and brings each result back to its caller. The
 * list owns an item until Get or WaitGet moves it out; the holder then finishes it, puts it back
 * or frees it, and freeing an unfinished item counts as failure. One mutex guards both the items
 * and the closed flag. Items are freed only after it is released, since freeing one can run a
 * caller's end callback.
 */
#include "qvkSQLiteQueue.h"

#include "qvkInnerWait.h"

#include "qvkSQLiteText.h"
#include "qvkstrings.h"

using namespace qvksqlite;

// ================================================================================================
// Queue

void TqvkSQLiteWaiter::Finish(bool aOk) {
  {
    std::lock_guard<std::mutex> g(FLock);
    // The first result stands: after Finish(true), the Finish(false) from the transaction's
    // destructor stops here, so FOnEnd runs at most once.
    if (FDone) return;
    FDone = true;
    FOk = aOk;
    FCond.notify_all();
  }
  // Called with FLock released, so the callback can use Done or Wait on this waiter without
  // deadlock.
  if (FOnEnd) FOnEnd(aOk);
}

bool TqvkSQLiteWaiter::Wait() {
  const TqvkInnerWait inner;
  std::unique_lock<std::mutex> g(FLock);
  // The condition also covers a Finish that came before Wait: FDone is already true and the call
  // returns at once.
  FCond.wait(g, [this] { return FDone; });
  return FOk;
}

bool TqvkSQLiteWaiter::Done() const {
  std::lock_guard<std::mutex> g(FLock);
  return FDone;
}

TqvkSQLiteTransaction::TqvkSQLiteTransaction(const QString &aStr, const QVariantList &aParams,
                                             TqvkSQLiteTransactionCallback aCallback,
                                             std::shared_ptr<TqvkSQLiteWaiter> aWaiter)
    : FStr(aStr), FParams(aParams), FCallback(std::move(aCallback)), FWaiter(std::move(aWaiter)) {}

TqvkSQLiteTransaction::~TqvkSQLiteTransaction() {
  // Never ran (or its result was never given): the caller must not wait for it any longer.
  Finish(false);
  // Handed on to a flush, its outcome is set there; otherwise nothing of it reached the disk.
  if (FDurable) FDurable->Set(false);
}

void TqvkSQLiteTransaction::Finish(bool aOk) {
  if (FWaiter) FWaiter->Finish(aOk);
}

TqvkCustomSQLiteTransactionList::~TqvkCustomSQLiteTransactionList() { Clear(); }

int TqvkCustomSQLiteTransactionList::Add(const QString &S, const TqvkSQLiteTransactionCallback &aCallback,
                                         bool aPriority) {
  return Add(S, {}, aCallback, aPriority);
}

int TqvkCustomSQLiteTransactionList::Add(const QString &S, const QVariantList &aParams,
                                         const TqvkSQLiteTransactionCallback &aCallback, bool aPriority,
                                         std::shared_ptr<TqvkSQLiteWaiter> aWaiter, TqvkOutcomePtr aDurable) {
  const QString text = TqvkCustomStrings::Trim(S);
  if (text.isEmpty()) {
    // No item is made for blank text, so no destructor would settle this outcome.
    if (aDurable) aDurable->Set(false);
    return -1;
  }
  auto item = std::make_unique<TqvkSQLiteTransaction>(text, aParams, aCallback, std::move(aWaiter));
  item->SetDurable(std::move(aDurable));
  {
    std::lock_guard<std::mutex> g(FLock);
    if (FClosed) return -1; // item's destructor fails its waiter
    // The back runs next. Queue A, then B, then priority P and Q: the list is B, A, P, Q and they
    // leave as Q, P, A, B.
    if (aPriority)
      FItems.push_back(std::move(item));
    else
      FItems.push_front(std::move(item));
  }
  FCond.notify_all();
  return 0;
}

std::unique_ptr<TqvkSQLiteTransaction> TqvkCustomSQLiteTransactionList::Get() {
  std::lock_guard<std::mutex> g(FLock);
  if (FItems.empty()) return {};
  auto item = std::move(FItems.back());
  FItems.pop_back();
  return item;
}

std::unique_ptr<TqvkSQLiteTransaction>
TqvkCustomSQLiteTransactionList::WaitGet(const std::function<bool()> &aCanRun, const std::function<bool()> &aStop) {
  std::unique_lock<std::mutex> g(FLock);
  // Both functions run with FLock held, so they must not call this list's locking methods. A stop
  // wins even when statements are queued.
  FCond.wait(g, [&] { return aStop() || (!FItems.empty() && aCanRun()); });
  if (aStop() || FItems.empty()) return {};
  auto item = std::move(FItems.back());
  FItems.pop_back();
  return item;
}

void TqvkCustomSQLiteTransactionList::Wake() {
  // Taking the lock orders the wake-up after a waiter's look at its conditions.
  { std::lock_guard<std::mutex> g(FLock); }
  FCond.notify_all();
}

void TqvkCustomSQLiteTransactionList::PutBack(std::unique_ptr<TqvkSQLiteTransaction> aItem) {
  if (!aItem) return;
  {
    std::lock_guard<std::mutex> g(FLock);
    if (FClosed) return;
    // Goes ahead of everything, even priority statements added while it was out.
    FItems.push_back(std::move(aItem));
  }
  FCond.notify_all();
}

int TqvkCustomSQLiteTransactionList::Count() const {
  std::lock_guard<std::mutex> g(FLock);
  return int(FItems.size());
}

void TqvkCustomSQLiteTransactionList::Clear() {
  std::list<std::unique_ptr<TqvkSQLiteTransaction>> dropped;
  {
    std::lock_guard<std::mutex> g(FLock);
    dropped.swap(FItems);
  }
  // Freed outside the lock: freeing wakes their callers.
}

void TqvkCustomSQLiteTransactionList::ClearWaited() {
  std::list<std::unique_ptr<TqvkSQLiteTransaction>> dropped;
  {
    std::lock_guard<std::mutex> g(FLock);
    for (auto it = FItems.begin(); it != FItems.end();)
      if ((*it)->HasWaiter()) {
        // The node left behind holds null, so erasing it frees no statement under the lock.
        dropped.push_back(std::move(*it));
        it = FItems.erase(it);
      } else
        ++it;
  }
}

void TqvkCustomSQLiteTransactionList::Close() {
  {
    std::lock_guard<std::mutex> g(FLock);
    // Set before Clear, so that no Add can slip a statement in after the list is emptied.
    FClosed = true;
  }
  Clear();
}

