#include "uGatrixSyncPackages.h"

#include <QDebug>
#include <QStringBuilder>

#include <chrono>
#include <optional>
#include <set>

#include "ZKTecoPushSDKAliases.h"
#include "datetime.h"
#include "uGXHiddenCallback.h"
#include "uGXZKTecoPushSDKSQLite.h"
#include "uPushGatrix.h"
#include "uPushZKTecoDevice.h"
#include "uTextRules.h"

// =============================================================================================
// Key lists

void TGXKeyList::Add(const QString &aKey) {
  FItems << aKey;
  ++FCount[aKey];
}

void TGXKeyList::AddUnique(const QString &aKey) {
  if (!Contains(aKey)) Add(aKey);
}

void TGXKeyList::RemoveAll(const QSet<QString> &aKeys) {
  if (aKeys.isEmpty() || FItems.isEmpty()) return;
  bool any = false;
  for (const QString &k : aKeys)
    if (FCount.remove(k)) any = true;
  if (any) FItems.removeIf([&aKeys](const QString &k) { return aKeys.contains(k); });
}

void TGXKeyList::Clear() {
  FItems.clear();
  FCount.clear();
}

QString TGXKeyList::AsJSONArray() const { return QLatin1Char('[') + FItems.join(QLatin1Char(',')) + QLatin1Char(']'); }

// =============================================================================================
// Stop signal and sleeps

namespace {

// Waits are looked at again at least this often, so that a moved clock is noticed.
constexpr int cWaitSliceMs = 20;
// The longest the collector of a terminal's replies waits without looking at its run.
constexpr std::int64_t cLookNs = 100000000;

} // namespace

TGXSyncStop::TGXSyncStop(TGXServerContext *aContext) : FContext(aContext ? aContext : FOwnContext.Get()) {
  FContext->Register(this);
}

TGXSyncStop::~TGXSyncStop() { FContext->Unregister(this); }

void TGXSyncStop::Stop() {
  FStopped = true;
  Wake();
}

void TGXSyncStop::Wake() { Wake(FContext); }

void TGXSyncStop::Wake(TGXServerContext *aContext) {
  // Every run of the server sleeps on one condition: all of them look at their own conditions again.
  TGXServerContext::TSyncWake &wake = aContext->SyncWake();
  {
    std::lock_guard<std::mutex> g(wake.Lock);
    ++wake.Count;
  }
  wake.Cond.notify_all();
}

bool TGXSyncStop::WaitFor(const std::function<bool()> &aDone, qint64 aMs) {
  // Counted on the monotonic reading alone: a wall clock put right by an hour must neither end a
  // wait for the terminal's answer at once (a synchronisation would stop after its clearing
  // without writing the keys) nor make it last an hour longer.
  const TqvkClock &clock = FContext->Clock();
  TGXServerContext::TSyncWake &wake = FContext->SyncWake();
  const std::int64_t deadline = clock.MonotonicNs() + std::max<qint64>(0, aMs) * 1000000;
  for (;;) {
    quint64 seen;
    {
      std::lock_guard<std::mutex> g(wake.Lock);
      seen = wake.Count;
    }
    // Asked without the wake's lock: what aDone looks at may itself wake the runs (Wake takes
    // that lock), so the clock's wait below looks only at the count of wakes.
    if (aDone && aDone()) return true;
    if (Stopped()) return false;
    if (clock.MonotonicNs() >= deadline) return false;
    std::unique_lock<std::mutex> l(wake.Lock);
    // One wake or one look's time, then aDone is asked again.
    int looks = 0;
    clock.WaitUntil(l, wake.Cond, deadline, [&] { return wake.Count != seen || looks++ > 0; },
                    std::int64_t(cWaitSliceMs) * 1000000);
  }
}

void TGXSyncStop::SleepForTemplates(qint64 aMs) {
  const std::atomic<quint64> &templates = FContext->SyncWake().Templates;
  const quint64 seen = templates.load();
  WaitFor([&templates, seen] { return templates.load() != seen; }, aMs);
}

void TGXSyncStop::NewTemplates(TGXServerContext *aContext) {
  ++aContext->SyncWake().Templates;
  Wake(aContext);
}

// =============================================================================================
// Packages

QList<TZKTecoPushDeviceCommandItemPtr> SendCommandPackages(TZKTecoPushDevice *aDevice, QStringList &aLines,
                                                           const QString &aPrefix, const QString &aTag, int aSize,
                                                           const TZKTecoPushDeviceCommandCallback &aCallback) {
  QList<TZKTecoPushDeviceCommandItemPtr> items;
  const int size = aSize <= 0 ? 1 : aSize;
  TStringList package;
  package.SetLineBreak(QStringLiteral("\n"));
  const int count = int(aLines.size());
  for (int i = 0; i < count; ++i) {
    package.Add(aPrefix + aLines[i]);
    aLines[i].clear();
    const int n = i + 1;
    if (n % size != 0 && n != count) continue;
    const QString id = aTag + QString::number(n);
    TZKTecoPushDeviceCommandItemPtr item = aDevice ? aDevice->AddCommand(id, &package, aCallback) : nullptr;
    if (item) {
      items << item;
    } else if (aCallback) {
      // A package the terminal cannot take is answered at once as given up, so that whoever
      // collects the replies is not left waiting for it.
      TZKTecoPushDeviceCommandItemPtr lost = TZKTecoPushDeviceCommandList::ObjectCreator();
      lost->SetCommandID(id);
      for (int j = 0; j < package.Count(); ++j) lost->Add(QStringLiteral("C:") + id + QLatin1Char(':') + package.Get(j));
      lost->SetTimedOut(true);
      aCallback(lost.get(), aDevice, nullptr);
    }
    package.Clear();
  }
  aLines.clear();
  return items;
}

int WithdrawPackages(TZKTecoPushDevice *aDevice, const QList<TZKTecoPushDeviceCommandItemPtr> &aItems) {
  TZKTecoPushDeviceCommandList *queue = aDevice ? aDevice->CommandList() : nullptr;
  if (!queue) return 0;
  int lines = 0;
  for (const TZKTecoPushDeviceCommandItemPtr &item : aItems)
    if (item && item->Status() == zkWaiting) {
      lines += item->Count();
      queue->DeleteByObject(item.get());
    }
  return lines;
}

// =============================================================================================
// Collector

namespace {

// One answered package as the collector keeps it: its lines in database form and each line's
// Return (none: no reply of its own).
struct TAnsweredPackage {
  QStringList Lines;
  QList<std::optional<int>> Returns;
};

const TStringList *AttAliases() {
  static const TZKTecoPushDeviceAttDBAliases aliases;
  return &aliases;
}

// Characters of written lines that may wait for the database, per step of the size setting.
constexpr qint64 cDataStep = 8388608;

} // namespace

struct TGXCoreSyncThread::TState {
  std::mutex Lock;
  std::condition_variable Cond;
  QList<TAnsweredPackage> Items;
  bool Closed = false;
};

TGXCoreSyncThread::TGXCoreSyncThread(TGatrixClient *aClient, TZKTecoPushDevice *aDevice, int aCount,
                                     TGXKeyList *aSuccess, TGXKeyList *aError, quint16 aDataSendLength,
                                     std::shared_ptr<TGXSyncStop> aStop)
    : FClient(aClient), FDevice(aDevice), FCount(aCount), FSuccess(aSuccess), FError(aError),
      FDataSendLength(aDataSendLength), FStop(std::move(aStop)),
      FContext(FStop ? FStop->Context() : aDevice ? aDevice->Context() : FOwnContext.Get()),
      FState(std::make_shared<TState>()) {
  Start();
}

TGXCoreSyncThread::~TGXCoreSyncThread() {
  {
    std::lock_guard<std::mutex> g(FState->Lock);
    FState->Closed = true;
  }
  Terminate();
  FState->Cond.notify_all();
  WaitFor();
  // Replies that came in before the end are sorted too: what the terminal said it stored is
  // never dropped.
  Sort();
  FlushData();
}

TZKTecoPushDeviceCommandCallback TGXCoreSyncThread::Callback() {
  std::shared_ptr<TState> state = FState;
  return [state](TZKTecoPushDeviceCommandListItem *Sender, TZKTecoPushDevice *, TqvkCustomStrings *) {
    if (!Sender) return;
    TAnsweredPackage package;
    {
      std::lock_guard<std::recursive_mutex> ig(Sender->ItemLock());
      const bool givenUp = Sender->TimedOut();
      for (int j = 0; j < Sender->Count(); ++j) {
        package.Lines << DataLine(Sender->Get(j));
        const TZKTecoPushDeviceCommandReply *reply = givenUp ? nullptr : Sender->GetCommandReply(j);
        package.Returns << (reply ? std::optional<int>(reply->Return()) : std::nullopt);
      }
    }
    if (package.Lines.isEmpty()) return;
    {
      std::lock_guard<std::mutex> g(state->Lock);
      if (state->Closed) return;
      state->Items << std::move(package);
    }
    state->Cond.notify_all();
  };
}

bool TGXCoreSyncThread::Complete() const { return FAnswered.load() >= FCount; }

int TGXCoreSyncThread::Answered() const { return FAnswered.load(); }

int TGXCoreSyncThread::Unconfirmed() const { return FUnconfirmed.load(); }

QString TGXCoreSyncThread::ExtractPin(const QString &aLine) {
  const qsizetype p = aLine.indexOf(QLatin1String("PIN="), 0, Qt::CaseInsensitive);
  if (p < 0) return QString();
  const qsizetype start = p + 4;
  const qsizetype end = aLine.indexOf(QLatin1Char('\t'), start);
  return end < 0 ? aLine.mid(start) : aLine.mid(start, end - start);
}

QString TGXCoreSyncThread::DataLine(const QString &aLine) {
  QString s = aLine;
  qsizetype p = s.indexOf(QLatin1String("USERINFO"));
  if (p >= 0) s.replace(p, 8, QStringLiteral("USER"));
  p = s.indexOf(QLatin1String("FINGERTMP"));
  if (p >= 0) s.replace(p, 9, QStringLiteral("FP"));
  p = s.indexOf(QLatin1String("UPDATE"));
  if (p >= 0) {
    const qsizetype blank = s.indexOf(QLatin1Char(' '), p);
    s = blank < 0 ? QString() : s.mid(blank + 1);
  }
  return s;
}

void TGXCoreSyncThread::Execute() {
  while (!Terminated() && !Complete()) {
    {
      // Replies and the end wake it; it looks again after 100 ms of the server's clock besides.
      const TqvkClock &clock = FContext->Clock();
      std::unique_lock<std::mutex> l(FState->Lock);
      clock.WaitUntil(l, FState->Cond, clock.MonotonicNs() + cLookNs,
                      [this] { return !FState->Items.isEmpty() || FState->Closed || Terminated(); });
    }
    Sort();
  }
}

void TGXCoreSyncThread::Sort() {
  QList<TAnsweredPackage> items;
  {
    std::lock_guard<std::mutex> g(FState->Lock);
    items.swap(FState->Items);
  }
  if (items.isEmpty()) return;
  const qint64 token = FDevice ? FDevice->Token() : 0;
  const qint64 flushAt = qint64(FDataSendLength) * cDataStep;
  for (const TAnsweredPackage &package : items) {
    int answered = 0;
    for (qsizetype j = package.Lines.size() - 1; j >= 0; --j) {
      const QString &line = package.Lines[j];
      const QString pin = ExtractPin(line);
      const std::optional<int> ret = package.Returns[j];
      if (!ret || *ret < 0) {
        if (FError && !pin.isEmpty()) FError->Add(pin);
        // A reply that never came is no refusal by the terminal: only refusals are reported.
        if (ret && FClient) FClient->AddStatusEvent(token, 12, DecimalToIntDef(pin, 0));
        if (!ret) ++FUnconfirmed;
      } else {
        if (FSuccess && !pin.isEmpty()) FSuccess->Add(pin);
        FData << line;
        FDataLength += line.size();
        if (FDataLength > flushAt) FlushData();
      }
      ++answered;
    }
    FAnswered += answered;
  }
  TGXSyncStop::Wake(FContext);
}

void TGXCoreSyncThread::FlushData() {
  if (FData.isEmpty() || !FDevice || !FDevice->DB()) {
    FData.clear();
    FDataLength = 0;
    return;
  }
  TqvkCustomColumnList rows;
  SetZKTecoRowSeparators(rows, QLatin1Char(' '));
  rows.SetCaseSensitive(false);
  rows.AddStrings(FData);
  FDevice->DB()->ReplaceTable(QString(), &rows, const_cast<TStringList *>(AttAliases()));
  FData.clear();
  FDataLength = 0;
}

bool TGXCoreSyncThread::WaitTh(std::unique_ptr<TGXCoreSyncThread> &Th, int WaitSeconds, bool *vConfirmed) {
  if (vConfirmed) *vConfirmed = false;
  if (!Th) return false;
  qint64 ms = (qint64(WaitSeconds) + 1) * 1000;
  // The hour-long limits of the protocol stand unless the installation bounds terminal waits
  // more tightly.
  TGXServerContext *context = Th->FContext;
  const int cap = context->Config().ClientMaxWaitTime;
  if (cap < TGXHiddenCallback::cDefaultMaxTimeout) ms = std::min<qint64>(ms, cap);
  const std::shared_ptr<TGXSyncStop> stop = Th->FStop ? Th->FStop : TGXSyncStop::Create(context);
  TGXCoreSyncThread *run = Th.get();
  // A collector whose thread the system would not start has its replies sorted here, by the
  // thread that waits for them (looked at every few ms): the run goes on without a thread.
  const bool sortsHere = !run->Started();
  const bool done = stop->WaitFor(
      [run, sortsHere] {
        if (sortsHere) run->Sort();
        return run->Complete();
      },
      ms);
  const bool confirmed = done && run->Unconfirmed() == 0;
  Th.reset();
  if (vConfirmed) *vConfirmed = confirmed;
  return done;
}

bool WriteAndCollect(TGatrixClient *aClient, TZKTecoPushDevice *aDevice, QStringList &aLines, const QString &aPrefix,
                     const QString &aTag, int aSize, TGXKeyList *aWritten, TGXKeyList *aFailed, int WaitSeconds,
                     const std::shared_ptr<TGXSyncStop> &aStop) {
  if (aLines.isEmpty()) return true;
  QStringList keys;
  keys.reserve(aLines.size());
  for (const QString &line : aLines) keys << TGXCoreSyncThread::ExtractPin(line);
  TGXKeyList written, failed;
  TGXKeyList *w = aWritten ? aWritten : &written;
  TGXKeyList *f = aFailed ? aFailed : &failed;
  auto collector = std::make_unique<TGXCoreSyncThread>(aClient, aDevice, int(aLines.size()), w, f, 2, aStop);
  const QList<TZKTecoPushDeviceCommandItemPtr> items =
      SendCommandPackages(aDevice, aLines, aPrefix, aTag, aSize, collector->Callback());
  bool confirmed = false;
  const bool complete = TGXCoreSyncThread::WaitTh(collector, WaitSeconds, &confirmed);
  if (!complete) {
    const int unsent = WithdrawPackages(aDevice, items);
    for (const QString &k : keys)
      if (!k.isEmpty() && !w->Contains(k)) f->AddUnique(k);
    TGXServerContext *context = aDevice ? aDevice->Context() : nullptr;
    if (context && context->Ending()) {
      // Stopped by the server's end: what the terminal never got is said, to standard error too.
      const QString text = QStringLiteral("Terminal %1: the server is going down; of %2 line(s) of %3, %4 not sent "
                                          "(taken back from its queue)")
                               .arg(aDevice->SerialNumber(), QString::number(keys.size()), aTag, QString::number(unsent));
      qWarning().noquote() << text;
      context->AddPushLog({aDevice->SerialNumber(), QStringLiteral("WriteAndCollect"), QStringLiteral("ERROR!!!"), text});
    }
  }
  return confirmed;
}
