/*
 * Turns the late reply of a terminal into a blocking wait, and reads terminal options through a
 * database cache on top of it. The requesting thread sleeps in WaitReply while the delivering
 * thread enters DoCallback, which runs the ProcessReply of the waiter's kind and wakes the
 * sleeper. Both sides share the result and the flags under FLock, and FWait goes false once, so a
 * second reply is ignored. The option functions look in the cache, ask the terminal for what is
 * missing through such a waiter, then read the cache again.
 */
#include "uGXHiddenCallback.h"

#include "uGXZKTecoPushSDKSQLite.h"
#include "uPushZKTecoDevice.h"
#include "uPushZKTecoExchanger.h"

namespace {

// Stands between a command line and its reply fields, so that a result list can split the two as
// name and value.
const QChar cFormFeed(12);

} // namespace

// With a cap of 60000, both 0 and 90000 give 60000, while 5000 stays 5000.
int TGXHiddenCallback::EffectiveTimeout(int aMs, int aCap) { return aMs <= 0 || aMs > aCap ? aCap : aMs; }

// The flag is set under FLock, so a waiter about to sleep cannot miss the wake-up. If no reply
// came first, WaitReply then records a time-out.
void TGXHiddenCallback::End() {
  std::lock_guard<std::mutex> wl(FLock);
  FCancelled = true;
  FCond.notify_all();
}

// The initialisers rely on the declaration order in the class: FOwnContext, FContext, FTimeout,
// then FDeadlineMs. The limit runs from construction, so time spent queueing the command counts
// towards it.
TGXHiddenCallback::TGXHiddenCallback(TZKTecoPushDevice *aDevice, int aTimeout)
    : FContext(aDevice ? aDevice->Context() : FOwnContext.Get()),
      FTimeout(EffectiveTimeout(aTimeout, FContext->Config().ClientMaxWaitTime)), FStart(FContext->Clock().WallNow()),
      FDeadlineMs(FContext->Clock().MonotonicMs() + FTimeout) {}

TGXHiddenCallback::TGXHiddenCallback(TZKTecoPushDevice *aDevice, const QStringList &aResultLines, int aTimeout)
    : TGXHiddenCallback(aDevice, aTimeout) {
  // Without this list no reply lines are kept and ResultLines stays empty.
  FResult = std::make_unique<TqvkCustomStrings>();
  FResult->AddStrings(aResultLines);
}

TGXHiddenCallback::~TGXHiddenCallback() = default;

TZKTecoPushDeviceCommandCallback TGXHiddenCallback::Callback() {
  // The waiter must already be held by a shared_ptr, as Create makes it; otherwise
  // shared_from_this throws.
  std::shared_ptr<TGXHiddenCallback> self = shared_from_this();
  // The queue keeps a command this waiter waits for in flight until the wait ends, however long.
  return TZKTecoPushDeviceAwaitedCallback(
      [self](TZKTecoPushDeviceCommandListItem *aItem, TZKTecoPushDevice *aDevice, TqvkCustomStrings *aData) {
        self->DoCallback(aItem, aDevice, aData);
      },
      FDeadlineMs);
}

void TGXHiddenCallback::DoCallback(TZKTecoPushDeviceCommandListItem *aItem, TZKTecoPushDevice *aDevice,
                                   TqvkCustomStrings *aData) {
  std::lock_guard<std::mutex> g(FLock);
  // FWait stays true after a time-out, so a late first reply still passes here. FReleased then
  // keeps it out of the result list, but an enrolment it finishes is still reported to the device.
  if (!FWait) return;
  try {
    if (aItem && aItem->TimedOut()) {
      // The terminal never answered: the queue gave the item up. That is no reply.
      FIsTimeout = true;
    } else {
      ProcessReply(aItem, aDevice, aData);
    }
  } catch (...) {
    // An exception must not leave the handler blocked until the deadline. It is logged, a failure
    // of the logging is dropped, and the wait ends below as for a reply, possibly with Return
    // still at -1.
    try {
      LogError(aItem, aDevice, aData);
    } catch (...) {
    }
  }
  FWait = false;
  FCond.notify_all();
}

void TGXHiddenCallback::ProcessReply(TZKTecoPushDeviceCommandListItem *aItem, TZKTecoPushDevice *aDevice,
                                     TqvkCustomStrings *) {
  if (!aItem) return;
  bool enrollmentDone = false;
  {
    // The waiter's lock is already held here, so the order is waiter first, then item; the reverse
    // order elsewhere could deadlock.
    std::lock_guard<std::recursive_mutex> ig(aItem->ItemLock());
    const bool keep = FResult && !FReleased;
    if (keep) {
      FResult->Clear();
      FResult->SetNameValueSeparator(cFormFeed);
    }
    // The last negative Return wins: replies of 0, -3 and 0 give -3. Without a negative one the
    // outcome is 0, even when lines have no reply.
    int outcome = 0;
    for (int j = 0; j < aItem->Count(); ++j) {
      QString line = aItem->Get(j);
      if (const TZKTecoPushDeviceCommandReply *reply = aItem->GetCommandReply(j)) {
        // The line "GET" answered with ID "7", Return 0 and Cmd "DATA" becomes GET, form feed, 7,
        // tab, 0, tab, DATA.
        line += cFormFeed + reply->ID() + QLatin1Char('\t') + QString::number(reply->Return()) + QLatin1Char('\t') + reply->Cmd();
        if (reply->Return() < 0) outcome = reply->Return();
      } else {
        // The separator is kept so that an unanswered line still reads as a name with an empty
        // value.
        line += cFormFeed;
      }
      if (keep) FResult->Add(line);
    }
    FReturn = outcome;
    if (aItem->Count() > 0) {
      const TZKTecoPushDeviceCommandReply *last = aItem->GetCommandReply(aItem->Count() - 1);
      // Only the last line's reply decides. The device is told while FLock is still held, so that
      // call must not come back to this waiter's locking methods.
      enrollmentDone = last && last->EndsEnrollment();
    }
  }
  // The item's own enrolment, not one started since (and never under the item's lock).
  if (aDevice && enrollmentDone) aDevice->EnrollFinishOf(aItem->Enrollment());
}

void TGXHiddenCallback::LogError(TZKTecoPushDeviceCommandListItem *aItem, TZKTecoPushDevice *aDevice,
                                 TqvkCustomStrings *aData) {
  // DoCallback calls this with FLock held, so locking getters such as Return must not be used
  // here.
  if (!FContext->ClientLogging()) return;
  QString item = QStringLiteral("Item=null");
  if (aItem) {
    std::lock_guard<std::recursive_mutex> ig(aItem->ItemLock());
    item = QStringLiteral("Item=") + NormalizeJSONString(aItem->Text());
  }
  const QString data = aData ? QStringLiteral("Data=") + NormalizeJSONString(aData->Text()) : QStringLiteral("Data=null");
  FContext->AddClientLog({QStringLiteral("[Gatrix]"), QString::fromLatin1(metaObject()->className()),
                aDevice ? aDevice->SerialNumber() : QStringLiteral("NULL DEVICE"), item, data, QStringLiteral("Callback"),
                QStringLiteral("ERROR!!!"), QStringLiteral("EXCEPTION!!!")});
}

bool TGXHiddenCallback::WaitReply() {
  // Register and Unregister are called without FLock, because End takes that lock from the
  // server's side.
  FContext->Register(this);
  bool replied;
  {
    std::unique_lock<std::mutex> l(FLock);
    // A reply processed before this call is not lost: FWait is already false, so the condition
    // holds from the start.
    FContext->WaitUntil(FCond, l, FDeadlineMs, [this] { return !FWait || FCancelled; });
    // Judged by the flags and not by how the wait ended, so a reply processed right at the
    // deadline still counts, while an item the queue gave up does not.
    replied = !FWait && !FIsTimeout;
    if (FWait) FIsTimeout = true;
    // Set under the same lock as the verdict, so no reply can slip in between and alter the list
    // the handler is about to read.
    FReleased = true;
  }
  FContext->Unregister(this);
  return replied;
}

bool TGXHiddenCallback::Wait() {
  std::lock_guard<std::mutex> g(FLock);
  // The flag is never taken back: after a poll past the limit, WaitReply returns false even if a
  // reply follows.
  if (FContext->Clock().MonotonicMs() >= FDeadlineMs || FCancelled) FIsTimeout = true;
  return FWait && !FIsTimeout;
}

bool TGXHiddenCallback::Waiting() const {
  std::lock_guard<std::mutex> g(FLock);
  return FWait;
}

bool TGXHiddenCallback::IsTimeout() const {
  std::lock_guard<std::mutex> g(FLock);
  return FIsTimeout;
}

int TGXHiddenCallback::Return() const {
  std::lock_guard<std::mutex> g(FLock);
  return FReturn;
}

QStringList TGXHiddenCallback::ResultLines() const {
  std::lock_guard<std::mutex> g(FLock);
  return FResult ? FResult->ToStringList() : QStringList();
}

QString TGXHiddenCallback::ResultText() const {
  std::lock_guard<std::mutex> g(FLock);
  return FResult ? FResult->Text() : QString();
}

// ---------------------------------------------------------------------------------------------

void TGXACStatusHiddenCallback::ProcessReply(TZKTecoPushDeviceCommandListItem *, TZKTecoPushDevice *aDevice,
                                             TqvkCustomStrings *) {
  // FLock is held, so the flag is read through TimedOutLocked; IsTimeout would lock again. The
  // reply's content is ignored and Return stays -1.
  if (TimedOutLocked() || FReleased || !FResult || !aDevice || !aDevice->DB()) return;
  FResult->Clear();
  aDevice->DB()->QueryTable(QStringLiteral("AC_STATUS"), FResult.get(), nullptr, QStringLiteral("DoorStatus"), QString());
}

void TGXSetOptionsHiddenCallback::ProcessReply(TZKTecoPushDeviceCommandListItem *aItem, TZKTecoPushDevice *aDevice,
                                               TqvkCustomStrings *aData) {
  if (!aData || aData->Count() == 0 || !aItem || FReleased || !FResult || !aDevice || !aDevice->DB()) return;
  {
    std::lock_guard<std::recursive_mutex> ig(aItem->ItemLock());
    if (aItem->Count() == 0) return;
    const TZKTecoPushDeviceCommandReply *first = aItem->GetCommandReply(0);
    // Only the first line's reply is examined. A failed check leaves the starting lines in the
    // result list.
    if (!first || first->ID() != QLatin1String("getopt") || first->Return() != 0) return;
  }
  // A column list takes every row (a plain list would keep the first record only).
  TqvkCustomColumnList rows;
  SetZKTecoRowSeparators(rows, QLatin1Char('\t'));
  aDevice->DB()->QueryTable(QStringLiteral("OptionInfo"), &rows, nullptr, QStringLiteral("OptionName,OptionValue"),
                            QStringLiteral("OptionName IN (?,?)"), {QStringLiteral("DeviceID"), QStringLiteral("IPAddress")});
  FResult->Clear();
  FResult->AddStrings(rows);
}

// Return stays -1 here even when the command succeeded.
void TGXCoreSyncHiddenCallback::ProcessReply(TZKTecoPushDeviceCommandListItem *, TZKTecoPushDevice *, TqvkCustomStrings *) {}

void TGXEnrollCancellHiddenCallback::ProcessReply(TZKTecoPushDeviceCommandListItem *aItem, TZKTecoPushDevice *,
                                                  TqvkCustomStrings *) {
  if (!aItem) return;
  std::lock_guard<std::recursive_mutex> ig(aItem->ItemLock());
  if (aItem->Count() == 0) return;
  // The value is taken as it is, positive ones included, where the base class keeps only negative
  // ones.
  if (const TZKTecoPushDeviceCommandReply *reply = aItem->GetCommandReply(0)) FReturn = reply->Return();
}

// =============================================================================================
// Options through the cache

namespace {

QMap<QString, QString> CachedOptions(TZKTecoPushDevice *aDevice, const QStringList &aNames) {
  TZKTecoPushDeviceExchanger *ex = aDevice ? aDevice->Exchanger() : nullptr;
  return ex ? ex->ReadOptions(aNames) : QMap<QString, QString>();
}

// Asks the terminal and waits for its answer (its options land in the cache on the way).
void AskTerminal(TZKTecoPushDevice *aDevice, const QStringList &aNames) {
  auto waiter = TGXHiddenCallback::Create(aDevice, GXOptions::cOptionTimeout);
  // A command that was not queued gets no reply, so waiting would only use up the time limit. The
  // outcome is not passed on; callers read the cache again.
  if (aDevice->AddCommand(QStringLiteral("getopt"), QStringLiteral("GET OPTIONS ") + aNames.join(QLatin1Char(',')),
                          waiter->Callback()))
    waiter->WaitReply();
}

// Caches the names with empty values: what the terminal does not report is not asked again.
void CacheEmpty(TZKTecoPushDevice *aDevice, const QStringList &aNames) {
  if (!aDevice->DB() || aNames.isEmpty()) return;
  QStringList rows;
  QVariantList params;
  // Names "A" and "B" give "(?,''),(?,'')" with A and B bound as parameters, never joined into the
  // SQL.
  for (const QString &n : aNames) {
    rows << QStringLiteral("(?,'')");
    params << n;
  }
  aDevice->DB()->Send(QStringLiteral("REPLACE INTO OptionInfo (OptionName, OptionValue) VALUES ") + rows.join(QLatin1Char(',')),
                      params);
}

// Moves the cached names out of vNames into vResult, in the order of vNames.
void TakeCached(const QMap<QString, QString> &aCached, QStringList &vNames, QStringList &vResult) {
  // The index stays put after a removal, since the next name moves into its place. With A, B, C
  // and only B cached, vResult gains B's pair and vNames keeps A, C.
  for (int i = 0; i < vNames.size();) {
    const auto it = aCached.find(vNames[i]);
    if (it == aCached.end()) {
      ++i;
      continue;
    }
    vResult << vNames[i] + QLatin1Char('=') + it.value();
    vNames.removeAt(i);
  }
}

} // namespace

QString GXOptions::GetOption(TZKTecoPushDevice *aDevice, const QString &aName) {
  if (!aDevice || !aDevice->DB()) return QString();
  QMap<QString, QString> cached = CachedOptions(aDevice, {aName});
  // Tested by presence and not by value, because a cached empty value is an answer too.
  if (cached.contains(aName)) return cached.value(aName);
  AskTerminal(aDevice, {aName});
  cached = CachedOptions(aDevice, {aName});
  const QString value = cached.value(aName);
  aDevice->DB()->Send(QStringLiteral("REPLACE INTO OptionInfo (OptionName, OptionValue) VALUES (?,?)"), {aName, value});
  return value;
}

QString GXOptions::GetOptions(TZKTecoPushDevice *aDevice, const QString &aNames) {
  return GetOptionPairs(aDevice, aNames).join(QStringLiteral("\\n"));
}

QStringList GXOptions::GetOptionPairs(TZKTecoPushDevice *aDevice, const QString &aNames) {
  if (aNames.isEmpty() || !aDevice || !aDevice->DB()) return {};
  // Pieces are not trimmed: "A, B" asks for "A" and " B".
  QStringList names = aNames.split(QLatin1Char(','));
  QStringList result;
  TakeCached(CachedOptions(aDevice, names), names, result);
  if (!names.isEmpty()) {
    AskTerminal(aDevice, names);
    // With A cached, B reported and C unknown, the three passes give A's pair, B's pair and then
    // "C=".
    TakeCached(CachedOptions(aDevice, names), names, result);
    if (!names.isEmpty()) {
      CacheEmpty(aDevice, names);
      TakeCached(CachedOptions(aDevice, names), names, result);
      // A cache that cannot be written still answers every name.
      for (const QString &n : names) result << n + QLatin1Char('=');
    }
  }
  return result;
}
