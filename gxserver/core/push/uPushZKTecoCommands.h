#pragma once
// A terminal's command queue. The server cannot call a PUSH terminal; it answers the terminal's
// polls. Whoever needs the terminal to do something queues an item (one or more command lines
// under one ID, with a reply callback); a poll sends the next item, and the terminal's post to
// "/devicecmd" is matched to the item in flight, attached to its lines and handed to the
// callback.
//
// Lifetime: items are shared. The queue holds one reference; the poll, the reply handling and a
// client thread that removes the item in flight each hold their own while they use it, so an item
// is never freed under anyone. A callback runs at most once per item.
#include <QList>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "datetime.h"
#include "qvkobject.h"
#include "qvkstrings.h"
#include "uGXServerConfig.h"
#include "uPushZKTecoDeviceHost.h"

class TZKTecoPushDevice;
class TZKTecoPushDeviceCommandList;
class TZKTecoPushDeviceCommandListItem;

enum TZKTecoPushDeviceCommandItemStatus { zkCustom = 0, zkWaiting = 1, zkPerforming = 2, zkCompleted = 3 };

using TZKTecoPushDeviceCommandCallback =
    std::function<void(TZKTecoPushDeviceCommandListItem *Sender, TZKTecoPushDevice *aDevice, TqvkCustomStrings *aData)>;
using TZKTecoPushDeviceCommandItemPtr = std::shared_ptr<TZKTecoPushDeviceCommandListItem>;

// A reply callback that someone waits for until a known time (a reply waiter of the client side):
// queued with it, an item in flight is not given up before that wait has ended, however long it
// is (see GetTimedOut). It is a TZKTecoPushDeviceCommandCallback like any other. The time is the
// server clock's monotonic reading in ms: a wall clock put right must not end a wait early or
// make it last an hour longer.
class TZKTecoPushDeviceAwaitedCallback {
public:
  TZKTecoPushDeviceAwaitedCallback(TZKTecoPushDeviceCommandCallback aCallback, std::int64_t aWaitEndMs)
      : FCallback(std::move(aCallback)), FWaitEnd(aWaitEndMs) {}
  void operator()(TZKTecoPushDeviceCommandListItem *Sender, TZKTecoPushDevice *aDevice, TqvkCustomStrings *aData) const {
    if (FCallback) FCallback(Sender, aDevice, aData);
  }
  std::int64_t WaitEnd() const { return FWaitEnd; }

private:
  TZKTecoPushDeviceCommandCallback FCallback;
  std::int64_t FWaitEnd;
};

// When the wait on aCallback ends (monotonic ms); 0 when it is no TZKTecoPushDeviceAwaitedCallback.
std::int64_t AwaitedUntil(const TZKTecoPushDeviceCommandCallback &aCallback);

// One reply line of a terminal: "ID=" id "&Return=" code "&CMD=" command.
class TZKTecoPushDeviceCommandReply : public TqvkObject {
  Q_OBJECT
public:
  TZKTecoPushDeviceCommandReply(const QString &aID, const QString &aCmd, int aReturn);

  QString ID() const { return FID; }
  QString Cmd() const { return FCmd; }
  int Return() const { return FReturn; }
  // The text of a return code: "Successful" for 0 and up, the terminal's failure texts, empty
  // for an unknown negative code.
  static QString ReturnText(int aReturn);

  // S begins with "ID=" and holds "&Return=" and then "&CMD=". vR and vC are the 1-based
  // positions of "&Return=" and "&CMD=" (0 when absent).
  static bool CheckReplyString(const QString &S);
  static bool CheckReplyString(const QString &S, int &vR, int &vC);
  // A reply from a reply line; none when S is not one. A Return that is no number reads as
  // -2147483648.
  static std::unique_ptr<TZKTecoPushDeviceCommandReply> CreateFromString(const QString &S);
  // The terminal is done with an enrolment command: a final answer (not the interim -5000) to an
  // ENROLL_ command, its cancel included.
  bool EndsEnrollment() const;

private:
  QString FID;
  QString FCmd;
  int FReturn;
};

// The command lines of one queued item ("C:" id ":" command), line break LF. The object of line j
// is the terminal's reply to that line once it came.
class TZKTecoPushDeviceCommandListItem : public TqvkCustomStrings {
  Q_OBJECT
public:
  explicit TZKTecoPushDeviceCommandListItem(QObject *aParent = nullptr);

  TZKTecoPushDeviceCommandItemStatus Status() const { return FStatus.load(); }
  void SetStatus(TZKTecoPushDeviceCommandItemStatus Value) { FStatus = Value; }
  // Waiting -> in flight, for exactly one of several polls; false when the item was not waiting.
  // aNowMs: the server clock's monotonic reading.
  bool BeginSend(std::int64_t aNowMs);
  QString CommandID() const { return GetCommandID(); }
  virtual QString GetCommandID() const;
  void SetCommandID(const QString &Value);
  TZKTecoPushDeviceCommandList *Parent() const { return FParent; }
  void SetParent(TZKTecoPushDeviceCommandList *Value) { FParent = Value; }

  TZKTecoPushDeviceCommandCallback Callback() const;
  void SetCallback(TZKTecoPushDeviceCommandCallback Value);

  // The reply attached to line Index; none outside the lines or before the reply came.
  virtual TZKTecoPushDeviceCommandReply *GetCommandReply(int Index) const;
  // Attaches aReply to line Index (replacing an earlier one); false outside the lines.
  bool SetCommandReply(int Index, std::unique_ptr<TZKTecoPushDeviceCommandReply> aReply);

  // Runs the callback once (later calls do nothing) with aDevice's terminal. Errors of the callback
  // are caught and logged through the terminal.
  virtual void DoCallback(TZKTecoPushDeviceHost *aDevice, TqvkCustomStrings *aData);
  bool CallbackDone() const { return FCallbackDone.load(); }

  // From another item: the list settings, lines and a copy of each reply; not the ID, callback
  // or status. Any other list is copied as a plain list.
  void Assign(const TStringList &Source) override;

  // When the item was last sent to the terminal (or last heard of with an interim answer), on
  // the server clock's monotonic reading (ms).
  std::int64_t SentAt() const { return FSentAt.load(); }
  void SetSentAt(std::int64_t Value) { FSentAt = Value; }
  // Set when the item failed because its reply did not come in time.
  bool TimedOut() const { return FTimedOut.load(); }
  void SetTimedOut(bool Value) { FTimedOut = Value; }
  // Until when someone waits for the item's reply (its callback's AwaitedUntil, monotonic ms); 0
  // for nobody.
  std::int64_t AwaitedUntil() const { return FAwaitedUntil.load(); }
  // The number of the terminal's enrolment the item belongs to (TZKTecoPushDevice::Enrollment);
  // 0 for none. Set before the item is queued.
  int Enrollment() const { return FEnrollment.load(); }
  void SetEnrollment(int Value) { FEnrollment = Value; }
  // Its first line is an enrolment command (ENROLL_...).
  bool IsEnrollCommand() const;
  // The characters of its lines: what it costs the queue that holds it.
  qint64 TextSize() const;
  // It may go to the terminal in the same poll answer as the items before it that may too (the
  // writes of one key): the terminal carries out the lines in order and answers each.
  bool Joinable() const { return FJoinable.load(); }
  void SetJoinable(bool Value) { FJoinable = Value; }

  // Guards the lines and replies where two threads may touch them (a poll reads, a reply
  // attaches, an enrolment cancel rewrites).
  std::recursive_mutex &ItemLock() const { return FItemLock; }

private:
  mutable std::mutex FCallbackLock;
  TZKTecoPushDeviceCommandCallback FCallback;
  std::atomic<TZKTecoPushDeviceCommandItemStatus> FStatus{zkWaiting};
  TZKTecoPushDeviceCommandList *FParent = nullptr;
  QString FCommandID;
  std::atomic<bool> FCallbackDone{false};
  std::atomic<std::int64_t> FSentAt{0};
  std::atomic<bool> FTimedOut{false};
  std::atomic<std::int64_t> FAwaitedUntil{0};
  std::atomic<int> FEnrollment{0};
  std::atomic<bool> FJoinable{false};
  // What the queue counted for the item when it took it.
  qint64 FQueuedSize = 0;
  friend class TZKTecoPushDeviceCommandList;
  mutable std::recursive_mutex FItemLock;
};

// The queue, under one lock. Position 0 is the back; the item at the last position is the next
// to send (the "near" command).
class TZKTecoPushDeviceCommandList {
public:
  // aCommandTimeout (ms): how long an item may stay in flight before it fails (0 or less: never);
  // aMaxSize: characters of command lines the queue may hold (0 or less: no bound). A client
  // cannot make the server hold more for a terminal than that, however much it sends.
  explicit TZKTecoPushDeviceCommandList(int aCommandTimeout = TGXServerConfig::cDefaultCommandTimeout,
                                        qint64 aMaxSize = TGXServerConfig::cDefaultMaxCommandQueueSize);
  virtual ~TZKTecoPushDeviceCommandList();
  TZKTecoPushDeviceCommandList(const TZKTecoPushDeviceCommandList &) = delete;
  TZKTecoPushDeviceCommandList &operator=(const TZKTecoPushDeviceCommandList &) = delete;

  // Builds a complete item (lines "C:" aID ":" line, callback, status waiting) and places it
  // after aItm (at the back without one). None for an empty ID or no lines. The text form is
  // trimmed and split at its line breaks.
  virtual TZKTecoPushDeviceCommandItemPtr AddCommand(const QString &aID, const QString &aCmd,
                                                     TZKTecoPushDeviceCommandCallback aCallback = {});
  virtual TZKTecoPushDeviceCommandItemPtr AddCommand(const QString &aID, const TStringList *aCmd,
                                                     TZKTecoPushDeviceCommandCallback aCallback = {});
  virtual TZKTecoPushDeviceCommandItemPtr AddAfter(const QString &aID, const QString &aCmd,
                                                   const TZKTecoPushDeviceCommandListItem *aItm,
                                                   TZKTecoPushDeviceCommandCallback aCallback = {});
  virtual TZKTecoPushDeviceCommandItemPtr AddAfter(const QString &aID, const TStringList *aCmd,
                                                   const TZKTecoPushDeviceCommandListItem *aItm,
                                                   TZKTecoPushDeviceCommandCallback aCallback = {});
  // Places aItm (a new item when none) with ID aID so that it is sent right after aAnchor (at the
  // back when aAnchor is none; right at the back, position 0, when aAnchor is not queued).
  virtual TZKTecoPushDeviceCommandItemPtr InsertAfterItem(const QString &aID,
                                                          const TZKTecoPushDeviceCommandListItem *aAnchor,
                                                          TZKTecoPushDeviceCommandItemPtr aItm = {});
  virtual TZKTecoPushDeviceCommandItemPtr InsertCommand(int Index, const QString &aID,
                                                        TZKTecoPushDeviceCommandItemPtr aItm = {});
  virtual TZKTecoPushDeviceCommandItemPtr GetNearCommand() const;
  virtual void DeleteNearCommand();
  // Removes the item when it is queued (the item itself lives while others hold it).
  virtual void DeleteByObject(const TZKTecoPushDeviceCommandListItem *aObj);
  // Removes the item aObj only while it is still the near command; true when it did.
  bool DeleteNearIf(const TZKTecoPushDeviceCommandListItem *aObj);
  // Queues complete items (NewItem) at the back, in their order, all or none: none when together
  // they would take the queue beyond MaxSize. False then.
  bool AddCommands(const QList<TZKTecoPushDeviceCommandItemPtr> &aItems);

  static TZKTecoPushDeviceCommandItemPtr ObjectCreator();
  // A complete item, not queued: lines "C:" aID ":" line, the callback, status waiting. None for
  // an empty ID or no lines.
  static TZKTecoPushDeviceCommandItemPtr NewItem(const QString &aID, const TStringList *aCmd,
                                                 TZKTecoPushDeviceCommandCallback aCallback);

  // The cancel of enrolment aEnrollment: its commands still waiting leave the queue (their
  // replies could only end some later enrolment); its command at the near position, the one the
  // terminal may be carrying out, becomes the single line "C:" id ":ENROLL_CANCEL" with
  // aCallback, waiting to be sent again. That item, or none when the near command is not the
  // enrolment's (an ENROLL_ command that belongs to no enrolment counts as the enrolment's). The
  // items taken out go to vWithdrawn, in queue order from the near end.
  TZKTecoPushDeviceCommandItemPtr CancelEnrollment(int aEnrollment, TZKTecoPushDeviceCommandCallback aCallback,
                                                   QList<TZKTecoPushDeviceCommandItemPtr> *vWithdrawn = nullptr);

  // What one poll answer may carry of joined items.
  static constexpr int cBatchLines = 256;
  static constexpr qint64 cBatchChars = 512 * 1024;
  // The items a poll answer sends, nearest first, each marked in flight at aNowMs (the clock's monotonic reading): none while an
  // item is in flight or the near item is not waiting; else the near item and, when it is
  // joinable, the joinable waiting items right after it, up to cBatchLines lines and cBatchChars
  // characters in all.
  QList<TZKTecoPushDeviceCommandItemPtr> BeginBatch(std::int64_t aNowMs);
  // The items in flight, nearest first.
  QList<TZKTecoPushDeviceCommandItemPtr> InFlight() const;

  int Count() const;
  // The items from the back (position 0) to the near one.
  QList<TZKTecoPushDeviceCommandItemPtr> Items() const;
  // Whether any queued item satisfies aPred.
  bool Any(const std::function<bool(const TZKTecoPushDeviceCommandListItem &)> &aPred) const;
  void Clear();

  // What the queue may hold: characters of command lines, 0 or less for no bound. An item that
  // would take it beyond is not queued (the adding operation gives none).
  qint64 MaxSize() const { return FMaxSize.load(); }
  void SetMaxSize(qint64 Value) { FMaxSize = Value; }
  // What it holds now.
  qint64 Size() const;
  // What it may still take (the largest number without a bound).
  qint64 Room() const;

  // How long an item may stay in flight (ms); 0 or less: forever.
  int CommandTimeout() const { return FCommandTimeout.load(); }
  void SetCommandTimeout(int Value) { FCommandTimeout = Value; }
  // The nearest item in flight for at least CommandTimeout by aNowMs whose reply nobody waits for
  // any more (its AwaitedUntil has passed); none otherwise.
  TZKTecoPushDeviceCommandItemPtr GetTimedOut(std::int64_t aNowMs) const;

private:
  int IndexOf(const TZKTecoPushDeviceCommandListItem *aObj) const;
  // Under FLock: whether aSize more characters fit.
  bool FitsLocked(qint64 aSize) const;
  // Under FLock: places aItm at Index and counts it; takes an item out and uncounts it.
  void InsertLocked(int Index, const TZKTecoPushDeviceCommandItemPtr &aItm, qint64 aSize);
  TZKTecoPushDeviceCommandItemPtr TakeLocked(int Index);

  mutable std::mutex FLock;
  QList<TZKTecoPushDeviceCommandItemPtr> FItems;
  qint64 FSize = 0;
  std::atomic<qint64> FMaxSize;
  std::atomic<int> FCommandTimeout;
};
