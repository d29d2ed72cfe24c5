#pragma once
// The statement queue of one database: queued statements, each with its caller's waiter.
#include <QString>
#include <QVariantList>

#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

#include "qvkOutcome.h"
#include "qvkSQLiteHandles.h"

// A statement callback runs on the worker. It throws (ESQLiteError or anything else) when the
// call failed as a whole, which undoes the call's changes; it returns false when some part
// failed and was reported while the rest stands.
using TqvkSQLiteTransactionCallback = std::function<bool(TSQLiteDatabase &aConnection, TqvkSQLiteQuery &aQuery)>;
using TqvkSQLiteOnAddLog = std::function<void(const QString &S)>;

// The end of one call, as its caller sees it: wakes the waiting caller once, with the result,
// and tells aOnEnd (when given; on the thread that ends the call) as well.
class TqvkSQLiteWaiter {
public:
  explicit TqvkSQLiteWaiter(std::function<void(bool aOk)> aOnEnd = {}) : FOnEnd(std::move(aOnEnd)) {}
  void Finish(bool aOk);
  // Blocks until Finish; its result.
  bool Wait();
  bool Done() const;

private:
  mutable std::mutex FLock;
  std::condition_variable FCond;
  bool FDone = false;
  bool FOk = false;
  std::function<void(bool aOk)> FOnEnd;
};

// One queued statement. Freed without having run (database destroyed or not openable), it ends
// its caller's wait with failure. A plain object, not a QObject: it is made on the caller's
// thread and freed on the worker, and nothing persists it.
class TqvkSQLiteTransaction {
public:
  TqvkSQLiteTransaction(const QString &aStr, const QVariantList &aParams, TqvkSQLiteTransactionCallback aCallback,
                        std::shared_ptr<TqvkSQLiteWaiter> aWaiter = {});
  ~TqvkSQLiteTransaction();
  TqvkSQLiteTransaction(const TqvkSQLiteTransaction &) = delete;
  TqvkSQLiteTransaction &operator=(const TqvkSQLiteTransaction &) = delete;

  QString Text() const { return FStr; }
  const QVariantList &Params() const { return FParams; }
  const TqvkSQLiteTransactionCallback &Callback() const { return FCallback; }
  bool HasWaiter() const { return bool(FWaiter); }
  void Finish(bool aOk);
  // Confirmed outside only once on disk: set when the files holding its commit are flushed
  // (false when it failed, or never ran).
  const TqvkOutcomePtr &Durable() const { return FDurable; }
  void SetDurable(TqvkOutcomePtr aOutcome) { FDurable = std::move(aOutcome); }

private:
  QString FStr;
  QVariantList FParams;
  TqvkSQLiteTransactionCallback FCallback;
  std::shared_ptr<TqvkSQLiteWaiter> FWaiter;
  TqvkOutcomePtr FDurable;
};

// The statement queue, under its own lock. Priority statements run first, the newest first;
// the others in the order they were sent.
class TqvkCustomSQLiteTransactionList {
public:
  TqvkCustomSQLiteTransactionList() = default;
  ~TqvkCustomSQLiteTransactionList();
  TqvkCustomSQLiteTransactionList(const TqvkCustomSQLiteTransactionList &) = delete;
  TqvkCustomSQLiteTransactionList &operator=(const TqvkCustomSQLiteTransactionList &) = delete;

  // -1 for an empty or blank statement (nothing queued), else 0.
  int Add(const QString &S, const TqvkSQLiteTransactionCallback &aCallback, bool aPriority);
  int Add(const QString &S, const QVariantList &aParams, const TqvkSQLiteTransactionCallback &aCallback,
          bool aPriority, std::shared_ptr<TqvkSQLiteWaiter> aWaiter = {}, TqvkOutcomePtr aDurable = {});
  // The next statement to run, taken off the queue; null when the queue is empty.
  std::unique_ptr<TqvkSQLiteTransaction> Get();
  // Waits until aCanRun() holds and a statement is queued (then takes it), or until aStop()
  // holds (then null). Wake() makes it look at both again.
  std::unique_ptr<TqvkSQLiteTransaction> WaitGet(const std::function<bool()> &aCanRun,
                                                 const std::function<bool()> &aStop);
  void Wake();
  // Puts a taken statement back as the next one to run.
  void PutBack(std::unique_ptr<TqvkSQLiteTransaction> aItem);
  int Count() const;
  // Frees every queued statement without running it (their callers get failure).
  void Clear();
  // The same for the statements a caller waits for; the others stay queued.
  void ClearWaited();
  // Clears and refuses every later statement (Add gives -1).
  void Close();

private:
  mutable std::mutex FLock;
  std::condition_variable FCond;
  bool FClosed = false;
  // The back is the next to run. A list: empty, it holds no memory (a deque keeps a block of
  // half a kilobyte, for each of thousands of databases).
  std::list<std::unique_ptr<TqvkSQLiteTransaction>> FItems;
};

