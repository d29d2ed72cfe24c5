/*
 * Turns text commands into items a terminal can fetch, keeps them in a bounded queue and matches
 * the terminal's reply lines to them. New items normally enter at index 0 and the last entry is
 * the next to go out, so the list reads backwards compared with the sending order. BeginBatch
 * moves items from waiting to performing, replies are attached to an item line by line, and
 * DoCallback then runs the item's callback once. Queue order and total size are guarded by the
 * queue's lock, while an item's lines and its callback have locks of their own. Items are shared
 * pointers, so one taken from the queue stays usable for whoever still holds it.
 */
#include "uPushZKTecoCommands.h"

#include "qvklogger.h"

#include <algorithm>
#include <exception>
#include <limits>

#include "uTextRules.h"

// =============================================================================================
// Reply

TZKTecoPushDeviceCommandReply::TZKTecoPushDeviceCommandReply(const QString &aID, const QString &aCmd, int aReturn)
    : FID(aID), FCmd(aCmd), FReturn(aReturn) {}

// Zero and above count as success. An unlisted negative code gives a null string, which lets the
// caller tell it from a known failure.
QString TZKTecoPushDeviceCommandReply::ReturnText(int aReturn) {
  if (aReturn >= 0) return QStringLiteral("Successful");
  switch (aReturn) {
  case -1: return QStringLiteral("The parameter is incorrect");
  case -2: return QStringLiteral("The transmited user photo data does not match the given size");
  case -3: return QStringLiteral("Reading or writing is incorrect");
  case -9: return QStringLiteral("The transmited template data does not match the given size");
  case -10: return QStringLiteral("The user specifed by Pin does not exist in the equipment");
  case -11: return QStringLiteral("The fingerprint template format is illegal");
  case -12: return QStringLiteral("The fingerprint template is illegal");
  case -1001: return QStringLiteral("Limited capacity");
  case -1002: return QStringLiteral("Not supported by the equipment");
  case -1003: return QStringLiteral("Command execution timeout");
  case -1004: return QStringLiteral("The data and equipment configuration are inconsistent");
  case -1005: return QStringLiteral("The equipment is busy");
  case -1006: return QStringLiteral("The data is too long");
  case -1007: return QStringLiteral("Memory error");
  case -1008: return QStringLiteral("Fail to obtain server data");
  default: return QString();
  }
}

bool TZKTecoPushDeviceCommandReply::CheckReplyString(const QString &S) {
  int r = 0, c = 0;
  return CheckReplyString(S, r, c);
}

// Gives both marker positions counted from 1, with 0 for a marker that is absent. For
// "ID=5&Return=0&CMD=X" they are 5 and 14. The lower bounds 3 and 11 are what "ID=" alone and
// "ID=&Return=" take up, so an empty ID or an empty return value still passes.
bool TZKTecoPushDeviceCommandReply::CheckReplyString(const QString &S, int &vR, int &vC) {
  vR = int(S.indexOf(QLatin1String("&Return="))) + 1;
  vC = int(S.indexOf(QLatin1String("&CMD="))) + 1;
  // The fields come in this order; a line with "&CMD=" first is no reply line.
  return S.startsWith(QLatin1String("ID=")) && vR > 3 && vC > 11 && vC > vR;
}

// Cuts the line at the positions CheckReplyString found, or returns null if it is no reply line.
// With "ID=5&Return=0&CMD=X", r is 5 and c is 14: the ID is 1 character from offset 3, the return
// value 1 character from offset 12, and the command starts at offset 18.
std::unique_ptr<TZKTecoPushDeviceCommandReply> TZKTecoPushDeviceCommandReply::CreateFromString(const QString &S) {
  int r = 0, c = 0;
  if (!CheckReplyString(S, r, c)) return nullptr;
  QString id = S.mid(3, r - 1 - 3);
  // A doubled prefix is tolerated: "ID=ID=5" yields "5", so the reply can still be matched to its
  // command.
  const qsizetype p = id.indexOf(QLatin1String("ID="));
  if (p >= 0) id.remove(p, 3);
  const QString cmd = S.mid(c - 1 + 5);
  const int ret = DecimalToIntDef(S.mid(r - 1 + 8, c - r - 8), INT32_MIN);
  return std::make_unique<TZKTecoPushDeviceCommandReply>(id, cmd, ret);
}

// An enrolment reply with -5000 leaves the enrolment open. Only for ENROLL_CANCEL itself does that
// code end it as well.
bool TZKTecoPushDeviceCommandReply::EndsEnrollment() const {
  return FCmd.startsWith(QLatin1String("ENROLL_")) && (FReturn != -5000 || FCmd == QLatin1String("ENROLL_CANCEL"));
}

// =============================================================================================
// Item

TZKTecoPushDeviceCommandListItem::TZKTecoPushDeviceCommandListItem(QObject *aParent) : TqvkCustomStrings(aParent) {
  SetLineBreak(QStringLiteral("\n"));
  // The replies are attached to the lines as objects, and the item owns them.
  SetOwnsObjects(true);
}

QString TZKTecoPushDeviceCommandListItem::GetCommandID() const { return FCommandID; }

// The compare-and-exchange lets exactly one of several concurrent polls take a waiting item. The
// others get false and must not send it.
bool TZKTecoPushDeviceCommandListItem::BeginSend(std::int64_t aNowMs) {
  TZKTecoPushDeviceCommandItemStatus expected = zkWaiting;
  if (!FStatus.compare_exchange_strong(expected, zkPerforming)) return false;
  FSentAt = aNowMs;
  return true;
}

// Lines already built keep the ID they were given, and IsEnrollCommand compares them with this
// one, so both have to agree.
void TZKTecoPushDeviceCommandListItem::SetCommandID(const QString &Value) { FCommandID = Value; }

// Counts characters without line breaks: "C:1:AB" and "C:1:CD" make 12. The queue's size limit is
// measured in this unit.
qint64 TZKTecoPushDeviceCommandListItem::TextSize() const {
  std::lock_guard<std::recursive_mutex> g(FItemLock);
  qint64 n = 0;
  for (int i = 0; i < Count(); ++i) n += Get(i).size();
  return n;
}

// Looks at the first line only, past its "C:<id>:" head. With ID 7, "C:7:ENROLL_X" matches; an
// item without lines does not.
bool TZKTecoPushDeviceCommandListItem::IsEnrollCommand() const {
  std::lock_guard<std::recursive_mutex> g(FItemLock);
  if (Count() == 0) return false;
  const QString head = QStringLiteral("C:") + FCommandID + QLatin1Char(':');
  const QString line = Get(0);
  return line.startsWith(head) && QStringView(line).mid(head.size()).startsWith(QLatin1String("ENROLL_"));
}

TZKTecoPushDeviceCommandCallback TZKTecoPushDeviceCommandListItem::Callback() const {
  std::lock_guard<std::mutex> g(FCallbackLock);
  return FCallback;
}

// target() finds the awaited callback only when it is stored directly in the function object.
// Wrapped in a lambda, it would give 0, meaning that nobody waits.
std::int64_t AwaitedUntil(const TZKTecoPushDeviceCommandCallback &aCallback) {
  const auto *awaited = aCallback.target<TZKTecoPushDeviceAwaitedCallback>();
  return awaited ? awaited->WaitEnd() : 0;
}

void TZKTecoPushDeviceCommandListItem::SetCallback(TZKTecoPushDeviceCommandCallback Value) {
  std::lock_guard<std::mutex> g(FCallbackLock);
  // The wait end must be read before the move below empties Value. The leading "::" is needed
  // because the member of the same name hides the free function.
  FAwaitedUntil = ::AwaitedUntil(Value);
  FCallback = std::move(Value);
  // A new callback (an enrolment cancel re-arms the item) may run again.
  FCallbackDone = false;
}

// Null means either an index out of range or a line not yet answered. The reply stays the property
// of the item.
TZKTecoPushDeviceCommandReply *TZKTecoPushDeviceCommandListItem::GetCommandReply(int Index) const {
  std::lock_guard<std::recursive_mutex> g(FItemLock);
  if (Index < 0 || Index >= Count()) return nullptr;
  return qobject_cast<TZKTecoPushDeviceCommandReply *>(GetObject(Index));
}

// Ownership passes to the item only after the index check. When the index is out of range, the
// reply is destroyed with aReply.
bool TZKTecoPushDeviceCommandListItem::SetCommandReply(int Index, std::unique_ptr<TZKTecoPushDeviceCommandReply> aReply) {
  std::lock_guard<std::recursive_mutex> g(FItemLock);
  if (Index < 0 || Index >= Count()) return false;
  PutObject(Index, aReply.release());
  return true;
}

void TZKTecoPushDeviceCommandListItem::DoCallback(TZKTecoPushDeviceHost *aDevice, TqvkCustomStrings *aData) {
  TZKTecoPushDeviceCommandCallback callback;
  {
    std::lock_guard<std::mutex> g(FCallbackLock);
    // The flag is taken and the callback copied under one lock, so a concurrent SetCallback cannot
    // slip between them. Later calls leave here, before the log entry too.
    if (FCallbackDone.exchange(true)) return;
    callback = FCallback;
  }
  // Runs outside the callback lock, which is not recursive: a callback that sets a new one on this
  // item would otherwise deadlock.
  if (callback) {
    try {
      callback(this, aDevice ? aDevice->HostDevice() : nullptr, aData);
    } catch (...) {
      // What failed goes with the entry.
      QString what;
      try {
        // Throwing again inside the handler recovers the exception's type, so one place can read
        // the text of a standard exception and still accept others.
        throw;
      } catch (const std::exception &e) {
        what = QString::fromLocal8Bit(e.what());
      } catch (...) {
        what = QStringLiteral("unknown exception");
      }
      // Without a terminal there is no server whose log would take it.
      try {
        if (aDevice)
          aDevice->WriteLog({QStringLiteral("EXCEPT ERROR!!!"), QStringLiteral("CommandListItem.DoCallback"),
                             NormalizeJSONString(what)});
      } catch (...) {
      }
    }
  }
  if (aDevice && aDevice->IsLogging()) {
    // The commands and the reply by their size and first characters: a package of thousands of
    // lines would otherwise stay in the log's memory whole.
    QString itemText;
    {
      std::lock_guard<std::recursive_mutex> g(FItemLock);
      itemText = TqvkCustomLogger::Excerpt(*this);
    }
    aDevice->WriteLog({QStringLiteral("DeviceCommandCallback"), QStringLiteral("Item=") + NormalizeJSONString(itemText),
                       aData ? QStringLiteral("Data=") + NormalizeJSONString(TqvkCustomLogger::Excerpt(*aData))
                             : QStringLiteral("Data=null")});
  }
}

// Copies lines, list settings and replies. The command ID, status and callback of this item stay
// as they are. A source of another kind goes through the base class.
void TZKTecoPushDeviceCommandListItem::Assign(const TStringList &Source) {
  if (&Source == this) return;
  auto *src = qobject_cast<const TZKTecoPushDeviceCommandListItem *>(&Source);
  if (!src) {
    TqvkCustomStrings::Assign(Source);
    return;
  }
  // Both locks are taken together, so two items assigned to each other at the same time cannot
  // deadlock. They are recursive, which lets GetCommandReply lock the source again below.
  std::scoped_lock g(FItemLock, src->FItemLock);
  BeginUpdate();
  Clear();
  SetNameValueSeparator(src->NameValueSeparator());
  SetLineBreak(src->LineBreak());
  SetQuoteChar(src->QuoteChar());
  SetDelimiter(src->Delimiter());
  SetStrictDelimiter(src->StrictDelimiter());
  SetCaseSensitive(src->CaseSensitive());
  SetDuplicates(src->Duplicates());
  // Sorting stays off while lines are added, so that they keep the source's order, and is switched
  // to the source's setting at the end.
  SetSorted(false);
  SetOwnsObjects(src->OwnsObjects());
  SetTrimText(src->TrimText());
  for (int i = 0; i < src->Count(); ++i) {
    TObject *copy = nullptr;
    // Each reply is cloned, since two owning lists must not hold the same object.
    if (auto *r = src->GetCommandReply(i)) copy = new TZKTecoPushDeviceCommandReply(r->ID(), r->Cmd(), r->Return());
    AddObject(src->Get(i), copy);
  }
  SetSorted(src->Sorted());
  EndUpdate();
}

// =============================================================================================
// Queue

TZKTecoPushDeviceCommandList::TZKTecoPushDeviceCommandList(int aCommandTimeout, qint64 aMaxSize)
    : FMaxSize(aMaxSize), FCommandTimeout(aCommandTimeout) {}

// The caller holds FLock. A limit of 0 or less means none, and filling it exactly is allowed: with
// 90 of 100 used, 10 more fit and 11 do not.
bool TZKTecoPushDeviceCommandList::FitsLocked(qint64 aSize) const {
  const qint64 max = FMaxSize.load();
  return max <= 0 || FSize + aSize <= max;
}

void TZKTecoPushDeviceCommandList::InsertLocked(int Index, const TZKTecoPushDeviceCommandItemPtr &aItm, qint64 aSize) {
  // The size is remembered as booked, because the text can change while the item is queued.
  // TakeLocked subtracts this same number: an item booked with 40 characters and rewritten to 20
  // still gives back 40, and FSize stays balanced.
  aItm->FQueuedSize = aSize;
  FSize += aSize;
  FItems.insert(qBound(0, Index, int(FItems.size())), aItm);
}

// The caller holds FLock and passes a valid index. The returned pointer lets the caller release
// the item after unlocking.
TZKTecoPushDeviceCommandItemPtr TZKTecoPushDeviceCommandList::TakeLocked(int Index) {
  TZKTecoPushDeviceCommandItemPtr item = FItems.takeAt(Index);
  FSize -= item->FQueuedSize;
  return item;
}

qint64 TZKTecoPushDeviceCommandList::Size() const {
  std::lock_guard<std::mutex> g(FLock);
  return FSize;
}

qint64 TZKTecoPushDeviceCommandList::Room() const {
  const qint64 max = FMaxSize.load();
  if (max <= 0) return std::numeric_limits<qint64>::max();
  std::lock_guard<std::mutex> g(FLock);
  // The limit may lie below what is already queued, hence the floor of 0.
  return std::max<qint64>(0, max - FSize);
}

// All items go in or none does: the total is checked once, under the same lock as the inserts.
bool TZKTecoPushDeviceCommandList::AddCommands(const QList<TZKTecoPushDeviceCommandItemPtr> &aItems) {
  QList<qint64> sizes;
  qint64 total = 0;
  for (const TZKTecoPushDeviceCommandItemPtr &item : aItems) {
    if (!item) return false;
    item->SetParent(this);
    sizes << item->TextSize();
    total += sizes.last();
  }
  std::lock_guard<std::mutex> g(FLock);
  if (!FitsLocked(total)) return false;
  // Each insert at index 0 pushes the earlier ones towards the sending end. A, B, C added to [X]
  // give [C, B, A, X], sent as X, A, B, C.
  for (int i = 0; i < aItems.size(); ++i) InsertLocked(0, aItems[i], sizes[i]);
  return true;
}

TZKTecoPushDeviceCommandList::~TZKTecoPushDeviceCommandList() { Clear(); }

TZKTecoPushDeviceCommandItemPtr TZKTecoPushDeviceCommandList::ObjectCreator() {
  return std::make_shared<TZKTecoPushDeviceCommandListItem>();
}

// Takes no lock itself, so the caller must hold FLock.
int TZKTecoPushDeviceCommandList::IndexOf(const TZKTecoPushDeviceCommandListItem *aObj) const {
  for (int i = 0; i < FItems.size(); ++i)
    if (FItems[i].get() == aObj) return i;
  return -1;
}

TZKTecoPushDeviceCommandItemPtr TZKTecoPushDeviceCommandList::AddCommand(const QString &aID, const QString &aCmd,
                                                                         TZKTecoPushDeviceCommandCallback aCallback) {
  // Without an anchor the item goes to index 0 and is sent after everything already queued.
  return AddAfter(aID, aCmd, nullptr, std::move(aCallback));
}

TZKTecoPushDeviceCommandItemPtr TZKTecoPushDeviceCommandList::AddCommand(const QString &aID, const TStringList *aCmd,
                                                                         TZKTecoPushDeviceCommandCallback aCallback) {
  return AddAfter(aID, aCmd, nullptr, std::move(aCallback));
}

TZKTecoPushDeviceCommandItemPtr TZKTecoPushDeviceCommandList::AddAfter(const QString &aID, const QString &aCmd,
                                                                       const TZKTecoPushDeviceCommandListItem *aItm,
                                                                       TZKTecoPushDeviceCommandCallback aCallback) {
  TStringList lines;
  lines.AddStrings(SplitTextLines(TqvkCustomStrings::Trim(aCmd)));
  return AddAfter(aID, &lines, aItm, std::move(aCallback));
}

TZKTecoPushDeviceCommandItemPtr TZKTecoPushDeviceCommandList::AddAfter(const QString &aID, const TStringList *aCmd,
                                                                       const TZKTecoPushDeviceCommandListItem *aItm,
                                                                       TZKTecoPushDeviceCommandCallback aCallback) {
  // The item is complete before a poll can see it.
  TZKTecoPushDeviceCommandItemPtr item = NewItem(aID, aCmd, std::move(aCallback));
  return item ? InsertAfterItem(aID, aItm, item) : nullptr;
}

TZKTecoPushDeviceCommandItemPtr TZKTecoPushDeviceCommandList::NewItem(const QString &aID, const TStringList *aCmd,
                                                                      TZKTecoPushDeviceCommandCallback aCallback) {
  // A blank ID or a list without lines gives no item, and AddAfter passes that null on.
  if (!aCmd || TqvkCustomStrings::Trim(aID).isEmpty() || aCmd->Count() == 0) return nullptr;
  TZKTecoPushDeviceCommandItemPtr item = ObjectCreator();
  item->SetCommandID(aID);
  // Every line carries the same ID: for ID 12, "CHECK" becomes "C:12:CHECK".
  for (int i = 0; i < aCmd->Count(); ++i)
    item->Add(QStringLiteral("C:") + aID + QLatin1Char(':') + aCmd->Get(i));
  item->SetCallback(std::move(aCallback));
  item->SetStatus(zkWaiting);
  return item;
}

// Turns the next item to go out into a cancel command if it belongs to this enrolment, and takes
// the enrolment's other items out of the queue. Their callbacks are not run here; the caller
// receives the items through vWithdrawn, even when the result is null.
TZKTecoPushDeviceCommandItemPtr TZKTecoPushDeviceCommandList::CancelEnrollment(
    int aEnrollment, TZKTecoPushDeviceCommandCallback aCallback, QList<TZKTecoPushDeviceCommandItemPtr> *vWithdrawn) {
  TZKTecoPushDeviceCommandItemPtr near;
  QList<TZKTecoPushDeviceCommandItemPtr> gone;
  {
    std::lock_guard<std::mutex> g(FLock);
    if (!FItems.isEmpty()) {
      const TZKTecoPushDeviceCommandItemPtr &last = FItems.last();
      const int of = last->Enrollment();
      // An item with no enrolment number still counts if its text is an enrolment command.
      if (of == aEnrollment || (of == 0 && last->IsEnrollCommand())) near = last;
    }
    // Going backwards keeps the remaining indexes valid after a removal and lists the withdrawn
    // items in sending order.
    for (int i = int(FItems.size()) - 1; i >= 0; --i)
      if (FItems[i] != near && FItems[i]->Enrollment() == aEnrollment) gone << TakeLocked(i);
  }
  if (vWithdrawn) *vWithdrawn = gone;
  if (!near) return nullptr;
  std::lock_guard<std::recursive_mutex> g(near->ItemLock());
  const QStringList parts = near->Get(0).split(QLatin1Char(':'));
  // The original ID is kept, so the reply still finds this item: "C:7:ENROLL_X" becomes
  // "C:7:ENROLL_CANCEL".
  const QString line = parts.value(0) + QLatin1Char(':') + parts.value(1) + QStringLiteral(":ENROLL_CANCEL");
  near->Clear();
  near->Add(line);
  near->SetCallback(std::move(aCallback));
  near->SetTimedOut(false);
  // Set last, because from here a poll may take the item again, even if it had been sent before.
  // By then the new line and callback must be in place.
  near->SetStatus(zkWaiting);
  return near;
}

TZKTecoPushDeviceCommandItemPtr TZKTecoPushDeviceCommandList::InsertAfterItem(
    const QString &aID, const TZKTecoPushDeviceCommandListItem *aAnchor, TZKTecoPushDeviceCommandItemPtr aItm) {
  if (!aAnchor) return InsertCommand(0, aID, std::move(aItm));
  if (!aItm) aItm = ObjectCreator();
  aItm->SetParent(this);
  aItm->SetCommandID(aID);
  const qint64 size = aItm->TextSize();
  std::lock_guard<std::mutex> g(FLock);
  if (!FitsLocked(size)) return nullptr;
  // In front of the anchor, from the sender's side: right after it.
  InsertLocked(qMax(0, IndexOf(aAnchor)), aItm, size);
  return aItm;
}

TZKTecoPushDeviceCommandItemPtr TZKTecoPushDeviceCommandList::InsertCommand(int Index, const QString &aID,
                                                                            TZKTecoPushDeviceCommandItemPtr aItm) {
  if (!aItm) aItm = ObjectCreator();
  aItm->SetParent(this);
  aItm->SetCommandID(aID);
  const qint64 size = aItm->TextSize();
  std::lock_guard<std::mutex> g(FLock);
  // A full queue returns null, and the caller must not expect a reply.
  if (!FitsLocked(size)) return nullptr;
  InsertLocked(Index, aItm, size);
  return aItm;
}

TZKTecoPushDeviceCommandItemPtr TZKTecoPushDeviceCommandList::GetNearCommand() const {
  std::lock_guard<std::mutex> g(FLock);
  return FItems.isEmpty() ? nullptr : FItems.last();
}

void TZKTecoPushDeviceCommandList::DeleteNearCommand() {
  // Declared before the guard and so destroyed after it: if this is the last reference, the item
  // and its callback are released with the queue unlocked. The other removing methods do the same.
  TZKTecoPushDeviceCommandItemPtr gone;
  std::lock_guard<std::mutex> g(FLock);
  if (!FItems.isEmpty()) gone = TakeLocked(int(FItems.size()) - 1);
}

void TZKTecoPushDeviceCommandList::DeleteByObject(const TZKTecoPushDeviceCommandListItem *aObj) {
  if (!aObj) return;
  TZKTecoPushDeviceCommandItemPtr gone;
  std::lock_guard<std::mutex> g(FLock);
  const int i = IndexOf(aObj);
  if (i >= 0) gone = TakeLocked(i);
}

// Comparing and removing under one lock ensures that a different item, which has become the next
// one meanwhile, is not removed by mistake.
bool TZKTecoPushDeviceCommandList::DeleteNearIf(const TZKTecoPushDeviceCommandListItem *aObj) {
  TZKTecoPushDeviceCommandItemPtr gone;
  std::lock_guard<std::mutex> g(FLock);
  if (FItems.isEmpty() || FItems.last().get() != aObj) return false;
  gone = TakeLocked(int(FItems.size()) - 1);
  return true;
}

int TZKTecoPushDeviceCommandList::Count() const {
  std::lock_guard<std::mutex> g(FLock);
  return int(FItems.size());
}

QList<TZKTecoPushDeviceCommandItemPtr> TZKTecoPushDeviceCommandList::Items() const {
  std::lock_guard<std::mutex> g(FLock);
  return FItems;
}

// The predicate runs on a snapshot without the queue lock, so it may call the queue, but an item
// it sees may already have left.
bool TZKTecoPushDeviceCommandList::Any(const std::function<bool(const TZKTecoPushDeviceCommandListItem &)> &aPred) const {
  for (const auto &item : Items())
    if (aPred(*item)) return true;
  return false;
}

void TZKTecoPushDeviceCommandList::Clear() {
  QList<TZKTecoPushDeviceCommandItemPtr> gone;
  std::lock_guard<std::mutex> g(FLock);
  gone.swap(FItems);
  FSize = 0;
}

// Returns the first overdue item in sending order and changes nothing. With a timeout of 60000 and
// a send time of 1000, it is overdue from 61000 on; if someone waits until 90000, only from then.
// A timeout of 0 or less turns the check off.
TZKTecoPushDeviceCommandItemPtr TZKTecoPushDeviceCommandList::GetTimedOut(std::int64_t aNowMs) const {
  const int timeout = CommandTimeout();
  if (timeout <= 0) return nullptr;
  const std::int64_t now = aNowMs;
  for (const TZKTecoPushDeviceCommandItemPtr &item : InFlight()) {
    if (now - item->SentAt() < timeout) continue;
    // A command someone still waits for is not given up before that wait has ended.
    const std::int64_t awaited = item->AwaitedUntil();
    if (awaited != 0 && now < awaited) continue;
    return item;
  }
  return nullptr;
}

QList<TZKTecoPushDeviceCommandItemPtr> TZKTecoPushDeviceCommandList::InFlight() const {
  QList<TZKTecoPushDeviceCommandItemPtr> r;
  std::lock_guard<std::mutex> g(FLock);
  // Walks from the sending end, so the result is in the order of sending.
  for (qsizetype i = FItems.size() - 1; i >= 0; --i)
    if (FItems[i]->Status() == zkPerforming) r << FItems[i];
  return r;
}

QList<TZKTecoPushDeviceCommandItemPtr> TZKTecoPushDeviceCommandList::BeginBatch(std::int64_t aNowMs) {
  QList<TZKTecoPushDeviceCommandItemPtr> items;
  {
    std::lock_guard<std::mutex> g(FLock);
    // One batch at a time: while any item is still performing, nothing more goes out.
    for (const TZKTecoPushDeviceCommandItemPtr &item : FItems)
      if (item->Status() == zkPerforming) return {};
    items = FItems;
  }
  QList<TZKTecoPushDeviceCommandItemPtr> batch;
  // The lock is already released, so two polls can both reach this point. BeginSend on the same
  // last item lets one through, and the other returns an empty batch.
  if (items.isEmpty() || !items.last()->BeginSend(aNowMs)) return batch;
  batch << items.last();
  if (!items.last()->Joinable()) return batch;
  // The first item goes out whatever its size. The limits below only decide how many others join
  // it.
  int lines = items.last()->Count();
  qint64 chars = items.last()->TextSize();
  for (qsizetype i = items.size() - 2; i >= 0; --i) {
    const TZKTecoPushDeviceCommandItemPtr &item = items[i];
    // An item that may not travel with others, or would make the answer too large, ends it.
    if (!item->Joinable() || item->Status() != zkWaiting) break;
    lines += item->Count();
    chars += item->TextSize();
    // The limits are tested before BeginSend, so an item that does not fit stays waiting for the
    // next batch. The totals include it already: 3 lines taken and 4 in this item are tested as 7.
    if (lines > cBatchLines || chars > cBatchChars || !item->BeginSend(aNowMs)) break;
    batch << item;
  }
  return batch;
}
