/*
 * Takes user keys from the core, holds them until additions pause, then writes them to each
 * terminal as one batch. CoreWriteDeltaKey puts a key into the session's TGXDeltaQueue, whose
 * ticker thread hands the waiting keys to one TGXCoreDeltaKeyThread per terminal. That thread runs
 * a TDeltaBatch, which turns the key texts into terminal commands, sends them in a fixed order and
 * reports written and failed keys to the core. The queue's FLock guards the ticker and writer
 * bookkeeping, so no thread may be joined under it while that thread can still need the lock.
 */
#include "uGatrixDeltaKeys.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <QStringBuilder>

#include "formatsettings.h"
#include "qvkHTTPMessages.h"
#include "qvkHash.h"
#include "uGXZKTecoPushSDKSQLite.h"
#include "uGatrixCommandTools.h"
#include "uGatrixSQL.h"
#include "uGatrixSyncCommands.h"
#include "uGatrixSyncPackages.h"
#include "uGatrixTemplateCache.h"
#include "uPushGatrix.h"
#include "uPushGatrixConstants.h"
#include "uPushZKTecoDevice.h"
#include "uPushZKTecoExchanger.h"
#include "uTextRules.h"

// =============================================================================================
// Queue

TGXQueueList::TGXQueueList(const TqvkClock &aClock) : FClock(aClock), FLastAdd(aClock.MonotonicMs()) {}

// Each addition restarts the quiet period, so a steady stream of keys keeps growing one batch
// instead of starting many small ones.
void TGXQueueList::Add(const TGXQueueItem &aItem) {
  std::lock_guard<std::mutex> g(FLock);
  FItems << aItem;
  FLastAdd = FClock.MonotonicMs();
}

int TGXQueueList::GetCount() const {
  std::lock_guard<std::mutex> g(FLock);
  return int(FItems.size());
}

bool TGXQueueList::NeedSend() const {
  std::lock_guard<std::mutex> g(FLock);
  return !FItems.isEmpty() && FClock.MonotonicMs() - FLastAdd > FSendTimeout;
}

// The added 1 matches the strict comparison in NeedSend: with a last add at 1000 and a timeout of
// 5000 this gives 6001, the first millisecond at which 5001 > 5000 holds. An empty list gives the
// largest value, so the minimum taken in Tick ignores it.
std::int64_t TGXQueueList::SendDueMs() const {
  std::lock_guard<std::mutex> g(FLock);
  return FItems.isEmpty() ? std::numeric_limits<std::int64_t>::max() : FLastAdd + FSendTimeout + 1;
}

// Empties the queue as well as returning its items: the swap under the lock hands each item to
// exactly one caller, and keys added afterwards belong to the next batch.
QList<TGXQueueItem> TGXQueueList::Clone() {
  std::lock_guard<std::mutex> g(FLock);
  QList<TGXQueueItem> items;
  items.swap(FItems);
  return items;
}

// The session's queue, made, stopped and ended here (uPushGatrix knows it only by name).
TGatrixClient::TDeltaQueuePtr TGatrixClient::NewDeltaQueue(TGatrixClient *aSession) {
  return TDeltaQueuePtr(new TGXDeltaQueue(aSession));
}

void TGatrixClient::TDeltaQueueEnd::operator()(TGXDeltaQueue *aQueue) const { delete aQueue; }

// The queue object is kept after the stop, so a key that arrives later is refused by Add and
// reported to the core as failed.
void TGatrixClient::StopDeltaQueue() {
  if (FDeltaQueue) FDeltaQueue->Shutdown();
}

TGXDeltaQueue::TGXDeltaQueue(TGatrixClient *aParent)
    : FParent(aParent), FDeltaList(aParent->Context()->Clock()) {}

TGXDeltaQueue::~TGXDeltaQueue() { Shutdown(); }

// Accepts a key and makes sure a ticker is there to send it. False means the key was not stored,
// because of a shutdown or because no thread could be started, and the caller must report it.
bool TGXDeltaQueue::Add(const TGXQueueItem &aItem) {
  std::lock_guard<std::mutex> g(FLock);
  if (FShutdown) return false;
  if (!FTicking) {
    // The ticker before it has left its loop (it said so under this lock).
    if (FTicker.joinable()) FTicker.join();
    try {
      // The new thread blocks on FLock until this call returns, so when Tick first looks, FTicking
      // is set and the key is in the list.
      FTicker = std::thread([this] { Tick(); });
    } catch (const std::system_error &) {
      return false;
    }
    FTicking = true;
  }
  FDeltaList.Add(aItem);
  return true;
}

// Sleeps until the batch is due, a writer ends or the queue shuts down, but no longer than
// cTickMs. The lock is released around DispatchQueue and Reap because both take it themselves.
void TGXDeltaQueue::Tick() {
  const TqvkClock &clock = FParent->Context()->Clock();
  std::unique_lock<std::mutex> l(FLock);
  for (;;) {
    // A key added meanwhile only moves the batch later: it needs no wake.
    const std::int64_t dueMs = std::min(clock.MonotonicMs() + cTickMs, FDeltaList.SendDueMs());
    clock.WaitUntil(l, FCond, dueMs * 1000000, [this] { return FShutdown || FWoken; });
    FWoken = false;
    if (FShutdown) break;
    l.unlock();
    DispatchQueue();
    Reap(false);
    l.lock();
    // Nothing waits and nothing runs: the thread ends here, and a key added from now on starts
    // another.
    if (FDeltaList.GetCount() == 0 && FWriters.empty()) break;
  }
  // Still under the lock that covered the check for remaining work. Add therefore either stored
  // its key before that check, and the loop went on, or sees false here and starts a new ticker.
  FTicking = false;
}

// The flag is set first so that neither Add nor DispatchQueue starts anything new. The ticker is
// joined without the lock, which it needs in order to see the flag, and only then are the
// remaining writers reaped, as no one can add to them any more. Keys still waiting are not
// dispatched. A second call, such as the destructor's, finds nothing left to join.
void TGXDeltaQueue::Shutdown() {
  {
    std::lock_guard<std::mutex> g(FLock);
    FShutdown = true;
    for (auto &w : FWriters) w->Stop();
  }
  FCond.notify_all();
  if (FTicker.joinable()) FTicker.join();
  Reap(true);
}

// Called on the writer's own thread. FWoken is set under the lock so that the ticker cannot miss
// the wake between testing its condition and going to sleep.
void TGXDeltaQueue::WriterEnded() {
  {
    std::lock_guard<std::mutex> g(FLock);
    FWoken = true;
  }
  FCond.notify_all();
}

bool TGXDeltaQueue::Ticking() {
  std::lock_guard<std::mutex> g(FLock);
  return FTicking;
}

// Moves the ended writers, or all of them, out of the list under the lock and destroys them after
// releasing it. Their destructor waits for the thread, and that thread may be in WriterEnded
// waiting for the same lock, so joining inside the lock would deadlock.
void TGXDeltaQueue::Reap(bool aAll) {
  std::vector<std::unique_ptr<TGXCoreDeltaKeyThread>> done;
  {
    std::lock_guard<std::mutex> g(FLock);
    for (auto it = FWriters.begin(); it != FWriters.end();) {
      if (aAll || (*it)->Done()) {
        done.push_back(std::move(*it));
        it = FWriters.erase(it);
      } else {
        ++it;
      }
    }
  }
  done.clear(); // joins outside the lock
}

int TGXDeltaQueue::RunningWriters() {
  std::lock_guard<std::mutex> g(FLock);
  int n = 0;
  for (auto &w : FWriters)
    if (!w->Finished()) ++n;
  return n;
}

// Starts one writer for each terminal that has keys in the batch, keeping each terminal's keys in
// the order they were added. A writer that ends at once waits in WriterEnded for this lock, so it
// is in FWriters before the ticker hears of it. True when at least one writer started.
bool TGXDeltaQueue::DispatchQueue() {
  // Taking the keys and starting their writers is one step for anyone who counts the writers.
  std::lock_guard<std::mutex> g(FLock);
  if (FShutdown || !FDeltaList.NeedSend()) return false;
  const QList<TGXQueueItem> items = FDeltaList.Clone();
  QList<TZKTecoPushDevice *> devices;
  QHash<TZKTecoPushDevice *, QStringList> keys;
  for (const TGXQueueItem &item : items) {
    if (!keys.contains(item.Dev)) devices << item.Dev;
    keys[item.Dev] << item.Cmd;
  }
  bool started = false;
  for (TZKTecoPushDevice *d : devices) {
    auto writer = std::make_unique<TGXCoreDeltaKeyThread>(FParent, d, keys[d], [this] { WriterEnded(); });
    if (writer->Started()) {
      FWriters.push_back(std::move(writer));
      started = true;
      continue;
    }
    // No thread for this batch: its keys are not written, and the core hears so.
    if (FParent)
      for (const QString &k : keys[d])
        FParent->AddStatusEvent(d->Token(), GXDeltaKeys::cStatusFailed, DecimalToIntDef(k.section(QLatin1Char('@'), 0, 0), 0));
  }
  return started;
}

// =============================================================================================
// Windows

namespace GXDeltaKeys {

using namespace GXWeekWindow;

// Builds the slot table from (UID, window) rows; slot index i stands for window i + 1. Rows
// outside 1 to cWindows are skipped. Closed slots count as free, and the first of them becomes the
// zero slot, the one given to keys without access. When two slots hold the same window, the index
// keeps the lower one.
void TWindowTable::Load(const QList<QPair<int, QString>> &aRows) {
  FWindows = QStringList(cWindows, cClosed);
  if (aRows.isEmpty()) FWindows[0] = cAllDay;
  bool first = false;
  for (const auto &row : aRows) {
    if (row.first < 1 || row.first > cWindows) continue;
    FWindows[row.first - 1] = row.second;
    if (row.first == 1) first = true;
  }
  // Window 1 is the terminal's always-open window, whether or not its row came back.
  if (!first) FWindows[0] = cAllDay;
  FFree.clear();
  FIndex.clear();
  FZeroSlot = -1;
  for (int i = 0; i < cWindows; ++i) {
    const bool closed = FWindows[i] == cClosed;
    FFree << closed;
    if (closed && FZeroSlot < 0) FZeroSlot = i;
    if (!closed && !FIndex.contains(FWindows[i])) FIndex.insert(FWindows[i], i);
  }
}

// Keeps Place from putting an open window into the zero slot when users on the terminal already
// refer to it; otherwise those users would gain access.
void TWindowTable::ReserveZeroSlot() {
  if (FZeroSlot >= 0) FFree[FZeroSlot] = false;
}

int TWindowTable::NextFree(int aExcept) const {
  for (int i = 0; i < FFree.size(); ++i)
    if (FFree[i] && i != aExcept) return i;
  return -1;
}

// Returns the four-digit number of a slot holding this window, "0000" for an invalid window, or an
// empty text when no slot is free. Only a newly filled slot adds an update line, so later keys of
// the batch with the same window reuse it. Example: with window 1 open and 2 and 3 closed, a new
// window goes to slot 1 and returns "0002", and the zero slot moves to window 3.
QString TWindowTable::Place(const QString &aWindow, QStringList &vUpdates) {
  if (!IsValid(aWindow)) return QStringLiteral("0000");
  const auto it = FIndex.constFind(aWindow);
  if (it != FIndex.constEnd()) return PadWithZeros(QString::number(it.value() + 1), 4);
  const int slot = NextFree(-1);
  if (slot < 0) return QString();
  FWindows[slot] = aWindow;
  FFree[slot] = false;
  FIndex.insert(aWindow, slot);
  // A key without access must not come to share this window: the zero slot moves on.
  if (slot == FZeroSlot) FZeroSlot = NextFree(slot);
  vUpdates << QStringLiteral("DATA UPDATE AccTimeZone UID=") + QString::number(slot + 1) + DayFields(aWindow);
  return PadWithZeros(QString::number(slot + 1), 4);
}

// Marks the slot as used but leaves FZeroSlot in place, so the batch's keys without access all
// share one closed window. No update line is needed because the slot is already closed.
QString TWindowTable::TakeZeroSlot() {
  if (FZeroSlot < 0) return QString();
  FFree[FZeroSlot] = false;
  return PadWithZeros(QString::number(FZeroSlot + 1), 4);
}

} // namespace GXDeltaKeys

// =============================================================================================
// One batch

namespace {

using namespace GXDeltaKeys;

// The last day a date field of a terminal's line can hold ("yyyy-mm-dd"): 9999-12-31.
constexpr double cLastDeltaDay = 2958465;

// A date-time number of the core (days since 1899-12-30, the server's decimal separator) as
// "yyyy-mm-dd" in vDate; 1899-12-30 when it is not a number. False for a number outside the
// days from 1899-12-30 to 9999-12-31, one too large to convert included (such a date has no
// four-digit year, and the terminal would keep whatever its conversion made of it).
bool DeltaDate(const QString &aValue, QString &vDate) {
  const QString text = TqvkCustomStrings::Trim(aValue);
  double d = 0;
  if (!SysUtils::TryStrToFloat(text, d)) {
    QString number = text;
    number.replace(SysUtils::FormatSettings().DecimalSeparator, QLatin1Char('.'));
    // Only an overflow converts to an infinity; any other text is no number.
    d = std::isinf(number.toDouble()) ? HUGE_VAL : 0;
  }
  // The limit is the start of the day after the last one, so a time on the last day still passes:
  // 2958465.5 is accepted and 2958466 is not. The time is dropped, so 45292.75 becomes
  // "2024-01-01".
  if (!std::isfinite(d) || d < 0 || d >= cLastDeltaDay + 1) return false;
  vDate = FormatDateTime(QStringLiteral("yyyy-mm-dd"), d);
  return true;
}

// The work on one terminal's keys. OneKey only sorts each key into the lists below, and Write then
// sends the lists, so the keys share packages and window slots. An object serves a single Write,
// as the lists are not cleared.
class TDeltaBatch {
public:
  TDeltaBatch(TGatrixClient &s, TZKTecoPushDevice *aDev, std::shared_ptr<TGXSyncStop> aStop)
      : FSession(s), FDev(aDev), FToken(aDev->Token()), FStop(std::move(aStop)) {}
  void Write(const QStringList &aKeys);

private:
  void LoadWindows();
  void OneKey(const QString &aText);
  void Failed(int aKey) { FSession.AddStatusEvent(FToken, cStatusFailed, aKey); }
  void DeleteLocal(const QString &aTable, const QString &aWhere, const QString &aKey) {
    if (FDev->DB()) FDev->DB()->DeleteFromTable(aTable, aWhere, {aKey.toLongLong()});
  }
  // Writes one kind's lines (keys taken from the lines) and moves its failures to the failed list.
  void WriteKind(QStringList &aLines, const QString &aTag, int aSize, TGXKeyList *aWritten, int aWaitSeconds);

  TGatrixClient &FSession;
  TZKTecoPushDevice *FDev;
  qint64 FToken;
  std::shared_ptr<TGXSyncStop> FStop;
  bool FFingerOn = false, FFaceOn = false, FPalmOn = false;
  TWindowTable FWindows;
  QStringList FWindowUpdates, FDeletions, FUsers;
  TGXKeyLines FFingers, FFaces, FPalms, FPhotos;
  QList<TGatrixSQL::TTemplate> FFingerCache, FFaceCache, FPalmCache;
  // Keys by outcome. Keys refused in OneKey are in neither list, because Failed has already
  // reported them.
  TGXKeyList FWritten, FFailed, FPhotosWritten;
};

// Fills the window table from the terminal's database. Without a database the table loads as if
// empty, with window 1 open all day and the others closed.
void TDeltaBatch::LoadWindows() {
  QList<QPair<int, QString>> rows;
  if (TZKTecoPushSDKDeviceBase *db = FDev->DB()) {
    std::unique_ptr<TqvkCustomColumnList> list = GXCommands::NewRowList();
    db->QueryTable(QStringLiteral("AccTimeZone"), list.get(), nullptr,
                   QStringLiteral("UID,MonStart,MonEnd,TuesStart,TuesEnd,WedStart,WedEnd,ThursStart,ThursEnd,FriStart,"
                                  "FriEnd,SatStart,SatEnd,SunStart,SunEnd"),
                   QStringLiteral("UID > 0 ORDER BY UID"));
    // The values go to FromDayValues in this order, Monday first and start before end, so the
    // order decides the window text.
    static const char *const cDays[] = {"MonStart", "MonEnd",   "TuesStart", "TuesEnd", "WedStart", "WedEnd", "ThursStart",
                                        "ThursEnd", "FriStart", "FriEnd",    "SatStart", "SatEnd",  "SunStart", "SunEnd"};
    for (int r = 0; r < list->Count(); ++r) {
      QStringList values;
      for (const char *day : cDays) values << list->GetCellNameValue(r, QLatin1String(day));
      rows << qMakePair(DecimalToIntDef(list->GetCellNameValue(r, QStringLiteral("UID")), 0), GXWeekWindow::FromDayValues(values));
    }
  }
  FWindows.Load(rows);
  const int zero = FWindows.ZeroSlot();
  if (zero < 0 || !FDev->DB()) return;
  // Counts the users whose first window after the leading "0001" is the zero slot, which is where
  // OneKey puts it. With zero at index 4 the pattern is "00010005%".
  std::unique_ptr<TqvkCustomColumnList> count = GXCommands::NewRowList();
  FDev->DB()->QueryTable(QStringLiteral("USER"), count.get(), nullptr, QStringLiteral("COUNT(pin) AS n"),
                         QStringLiteral("TZ LIKE ?"),
                         {QStringLiteral("0001") + PadWithZeros(QString::number(zero + 1), 4) + QLatin1Char('%')});
  if (DecimalToIntDef(count->GetCellNameValue(0, QStringLiteral("n")), 0) > 0) FWindows.ReserveZeroSlot();
}

// Checks one "@"-separated key and spreads it over the batch's lists. The checks that can refuse
// the key come before its user line and templates are added, so a failed key leaves none of these
// behind.
void TDeltaBatch::OneKey(const QString &aText) {
  QStringList f = aText.split(QLatin1Char('@'));
  if (f.size() < cMinFields) {
    Failed(f.isEmpty() ? 0 : DecimalToIntDef(f[0], 0));
    return;
  }
  const QString pin = f[0].trimmed();
  bool isNumber = false;
  const int key = pin.toInt(&isNumber);
  // The key number names the user on the terminal and in its database; every value must stay
  // inside its field of the terminal's line.
  if (!isNumber || !GXCommands::AreLineSafe(f)) {
    Failed(isNumber ? key : 0);
    return;
  }
  // Written back from the number, so " 0042" and "42" both name user 42 in each command and
  // database call.
  const QString keyText = QString::number(key);
  QString start, end;
  // Checked before the windows are placed, so a key with a bad date takes no window slot.
  if (!DeltaDate(f[5], start) || !DeltaDate(f[6], end)) {
    Failed(key);
    return;
  }

  QString windows;
  // The three windows become twelve digits. If the first is found at slot index 2 and the others
  // are invalid, the result is "000300000000" and the line carries TZ=0001000300000000.
  for (int i = 7; i <= 9; ++i) {
    const QString n = FWindows.Place(f[i], FWindowUpdates);
    if (n.isEmpty()) {
      Failed(key);
      return;
    }
    windows += n;
  }
  // With no valid window the key is pointed at a closed one instead: a zero slot at index 4 gives
  // "000500000000". The key fails when the terminal has no closed window left.
  if (windows == QStringLiteral("000000000000")) {
    const QString zero = FWindows.TakeZeroSlot();
    if (zero.isEmpty()) {
      Failed(key);
      return;
    }
    windows = zero + QStringLiteral("00000000");
  }

  // Any value but "0" counts as enabled. A disabled key is still written, with Pri=1 and
  // Expires=4.
  const bool enabled = f[3] != QLatin1String("0");
  // The number is used only for the test; the field's own text is sent, so its leading zeros are
  // kept. A password must be above zero and a card not zero, otherwise the field goes out empty.
  const QString password = DecimalToInt64Def(f[10], -1) > 0 ? f[10] : QString();
  const QString card = DecimalToInt64Def(f[11], 0) != 0 ? f[11] : QString();
  // "131" gives Verify=3; a text that is no number counts as 0 and gives -128.
  const int mode = DecimalToIntDef(f[12], 0) - 128;
  QString line = QStringLiteral("USERINFO PIN=") % keyText % QStringLiteral("\tName=") % f[2] % QStringLiteral("\tPri=") %
                 (enabled ? QStringLiteral("0") : QStringLiteral("1")) % QStringLiteral("\tGrp=1\tTZ=0001") % windows %
                 QStringLiteral("\tPasswd=") % password % QStringLiteral("\tCard=") % card % QStringLiteral("\tVerify=") %
                 QString::number(mode) % QStringLiteral("\tExpires=") % (enabled ? QStringLiteral("1") : QStringLiteral("4")) %
                 QStringLiteral("\tStartDatetime=") % start % QStringLiteral("\tEndDatetime=") % end;
  // Index 16 exists only from 17 fields on; for a shorter key AlcoholCheck is left out of the
  // line.
  if (f.size() >= 17) line += QStringLiteral("\tAlcoholCheck=") + f[16];
  FUsers << line;

  const QString finger = f[13], face = f[14], palm = f[15];
  // The three template kinds follow one pattern: if the terminal has the function on and the key
  // brings a template, it is listed for writing and for the session's cache. Otherwise the user's
  // template of that kind is deleted from the terminal and from its database, so an emptied field
  // removes what was there before.
  if (FFingerOn && !finger.isEmpty()) {
    FFingers << TGXKeyLine{key, GXTemplates::FingerLine(keyText, finger)};
    FFingerCache << TGatrixSQL::TTemplate{key, TqvkHash::SCRC32(finger), finger};
  } else {
    FDeletions << QStringLiteral("FINGERTMP PIN=") + keyText;
    DeleteLocal(QStringLiteral("FP"), QStringLiteral("PIN=?"), keyText);
  }
  if (FFaceOn && !face.isEmpty()) {
    // The face field holds either a JPEG photo or a face template. The two need different
    // commands, but both are cached as the key's face.
    if (IsBase64JPEG(face))
      FPhotos << TGXKeyLine{key, GXTemplates::PhotoLine(keyText, face)};
    else
      FFaces << TGXKeyLine{key, GXTemplates::FaceLine(keyText, face, FDev->FaceMajorVer(), FDev->FaceMinorVer())};
    FFaceCache << TGatrixSQL::TTemplate{key, TqvkHash::SCRC32(face), face};
  } else {
    FDeletions << QStringLiteral("BIODATA Pin=") + keyText + QStringLiteral("\tType=9")
               << QStringLiteral("BIOPHOTO PIN=") + keyText;
    DeleteLocal(QStringLiteral("BIODATA"), QStringLiteral("Pin=? AND Type=9"), keyText);
    if (FDev->DeviceType() != zkDEV_TYPE_ACC) DeleteLocal(QStringLiteral("BIOPHOTO"), QStringLiteral("Pin=?"), keyText);
  }
  if (FPalmOn && !palm.isEmpty()) {
    // One palm template becomes several lines for the same key, but it is cached once as a whole.
    for (const QString &l : GXTemplates::PalmLines(keyText, palm, FDev->PalmMajorVer(), FDev->PalmMinorVer()))
      FPalms << TGXKeyLine{key, l};
    FPalmCache << TGatrixSQL::TTemplate{key, TqvkHash::SCRC32(palm), palm};
  } else {
    FDeletions << QStringLiteral("BIODATA Pin=") + keyText + QStringLiteral("\tType=8");
    DeleteLocal(QStringLiteral("BIODATA"), QStringLiteral("Pin=? AND Type=8"), keyText);
  }
}

// Passes null for aWritten where the user step has already put the keys into FWritten. Failures
// are moved from there to FFailed, so a key whose user was accepted but whose template was refused
// is reported as failed only.
void TDeltaBatch::WriteKind(QStringList &aLines, const QString &aTag, int aSize, TGXKeyList *aWritten, int aWaitSeconds) {
  if (aLines.isEmpty()) return;
  TGXKeyList failures;
  WriteAndCollect(nullptr, FDev, aLines, QStringLiteral("DATA UPDATE "), aTag, aSize, aWritten, &failures, aWaitSeconds,
                  FStop);
  GXSync::MoveIDs(FWritten, FFailed, failures);
}

// Sends the batch in dependent steps: windows, deletions, users, templates, then the reports and
// the cache.
void TDeltaBatch::Write(const QStringList &aKeys) {
  const QMap<QString, QString> options =
      FDev->Exchanger() ? FDev->Exchanger()->ReadOptions({QStringLiteral("FingerFunOn"), QStringLiteral("FaceFunOn"),
                                                          QStringLiteral("PvFunOn")})
                        : QMap<QString, QString>();
  // An option that does not come back as "1" counts as off, as do all three when there is no
  // exchanger; OneKey then lists deletions for that kind instead of writes.
  FFingerOn = options.value(QStringLiteral("FingerFunOn")) == QLatin1String("1");
  FFaceOn = options.value(QStringLiteral("FaceFunOn")) == QLatin1String("1");
  FPalmOn = options.value(QStringLiteral("PvFunOn")) == QLatin1String("1");
  LoadWindows();
  for (const QString &k : aKeys) OneKey(k);

  // Goes ahead of the users because their TZ fields refer to these windows by number. The query
  // after it has the terminal send its window table back.
  if (!FWindowUpdates.isEmpty()) {
    GXCommands::Queue(FDev, QStringLiteral("TZ_UPD"), FWindowUpdates);
    GXCommands::Queue(FDev, QStringLiteral("TZ_GET"), QStringLiteral("DATA QUERY AccTimeZone"));
  }
  if (!FDeletions.isEmpty())
    SendCommandPackages(FDev, FDeletions, QStringLiteral("DATA DELETE "), QStringLiteral("DEL_UNN"), GXSync::cDeletePackage);

  // The outcome is needed before the next step: FFailed decides which templates are dropped, and
  // FWritten is what later failures are moved out of.
  WriteAndCollect(nullptr, FDev, FUsers, QStringLiteral("DATA UPDATE "), QStringLiteral("SNC_USER"), GXSync::cUserPackage,
                  &FWritten, &FFailed, GXSync::cAnswerSeconds, FStop);
  // The templates of keys the terminal did not take are not sent.
  for (TGXKeyLines *kind : {&FFingers, &FFaces, &FPalms, &FPhotos}) GXSync::DropFailedKeys(FFailed, *kind);
  auto texts = [](const TGXKeyLines &aLines) {
    QStringList r;
    for (const TGXKeyLine &l : aLines) r << l.Text;
    return r;
  };
  QStringList fingers = texts(FFingers), faces = texts(FFaces), palms = texts(FPalms), photos = texts(FPhotos);
  WriteKind(fingers, QStringLiteral("SNC_FNGR"), GXTemplates::cTemplatePackage, nullptr, GXSync::cAnswerSeconds);
  WriteKind(faces, QStringLiteral("SNC_FACE"), GXTemplates::cTemplatePackage, nullptr, GXSync::cAnswerSeconds);
  WriteKind(palms, QStringLiteral("SNC_PALM"), GXTemplates::cPalmPackage, nullptr, GXSync::cAnswerSeconds);
  // Photos get their own list of written keys, as only those are followed by a query for the faces
  // made from them, and twice the answer time of the other kinds.
  WriteKind(photos, QStringLiteral("SNC_PHT"), GXTemplates::cPhotoPackage, &FPhotosWritten, 2 * GXSync::cAnswerSeconds);

  // Runs after the last WriteKind, since until then a key can still move from FWritten to FFailed.
  for (const QString &k : FFailed.Items()) Failed(DecimalToIntDef(k, 0));
  GXTemplates::QueryFacesFromPhotos(&FSession, FDev, FPhotosWritten, GXTemplates::cFaceQueryLimit, FStop);
  for (const QString &k : FWritten.Items()) FSession.AddEventInt(FToken, cEventWritten, DecimalToIntDef(k, 0));

  // These lists are not trimmed by DropFailedKeys, so the templates are cached whatever the
  // terminal answered.
  if (TGatrixSQL *cache = FSession.GetDB()) {
    if (!FFingerCache.isEmpty()) cache->StoreTemplates(QStringLiteral("Finger"), FFingerCache);
    if (!FFaceCache.isEmpty()) cache->StoreTemplates(QStringLiteral("Face"), FFaceCache);
    if (!FPalmCache.isEmpty()) cache->StoreTemplates(QStringLiteral("Palm"), FPalmCache);
  }
}

} // namespace

TGXCoreDeltaKeyThread::TGXCoreDeltaKeyThread(TGatrixClient *aParent, TZKTecoPushDevice *aDev, const QStringList &aList,
                                             std::function<void()> aEnded)
    : FParent(aParent), FDev(aDev), FList(aList), FStop(TGXSyncStop::Create(aDev ? aDev->Context() : nullptr)),
      FEnded(std::move(aEnded)) {
  // Comes last, as Execute may run at once and reads the members set above.
  Start();
}

// Asks the writer to stop before waiting for it, so that destroying it does not sit out the full
// answer times.
TGXCoreDeltaKeyThread::~TGXCoreDeltaKeyThread() {
  Stop();
  WaitFor();
}

// FStop is the object the batch passes to its waits for answers, so stopping it reaches a writer
// that is waiting and could not look at the terminate flag.
void TGXCoreDeltaKeyThread::Stop() {
  Terminate();
  FStop->Stop();
}

void TGXCoreDeltaKeyThread::Execute() {
  if (FParent && FDev) {
    TDeltaBatch batch(*FParent, FDev, FStop);
    batch.Write(FList);
  }
}

// FDone is set before FEnded wakes the ticker, so the Reap that follows can find this writer done
// and need not leave it for a later tick.
void TGXCoreDeltaKeyThread::DoTerminate() {
  TqvkThread::DoTerminate();
  FDone = true;
  // Last: the one it tells may reap this thread once told.
  if (FEnded) FEnded();
}

// =============================================================================================
// The handler

void GXDeltaKeys::CoreWriteDeltaKey(TGatrixClient &s, TGatrixCommand &c) {
  const qint64 token = c.TokenValue();
  TZKTecoPushDevice *device = nullptr;
  QString param;
  if (s.FindDevice(c.Token, device) && c.Data && c.Data->Size() > 0) {
    TqvkCustomStrings lines;
    lines.AddStrings(DecodeTextLines(c.Data->Bytes()));
    param = lines.Values(QStringLiteral("Param"));
  }
  if (device && !param.isEmpty() && s.DeltaQueue()) {
    if (s.DeltaQueue()->Add({param, device})) {
      // This status carries the command's ID, or the command code if the ID is no number, whereas
      // the failure below carries the key: a text starting "42@" reports 42.
      s.AddStatusEvent(token, cStatusQueued, DecimalToIntDef(c.Param(QStringLiteral("CommandID")), c.Command));
      return;
    }
    // No thread could be started to write it: the key is not written, and the core hears which.
    s.AddStatusEvent(token, cStatusFailed, DecimalToIntDef(param.section(QLatin1Char('@'), 0, 0), 0));
    return;
  }
  s.AddStatusEvent(token, cStatusFailed, 0);
}
