/*
 * Lays the settings file's values over the built-in defaults and runs the state that one server's
 * threads share. The loggers are atomic pointers, so logging needs no lock except for database
 * reports, which may have to be held back until a log exists. Probes, endables and terminal runs
 * are guarded by a mutex per group. End and Cancel are called with their group's mutex held, so
 * they must not call back into the same registry.
 */
#include "uGXServerConfig.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "qvklkjson.h"
#include "qvklogger.h"
#include "uGXServerConstants.h"

namespace {

// The file's one rule for numbers (see the header).
template <class T> void TakeNumber(const TqvkLkJSONNode &aRoot, const char *aKey, T aLeast, T &vValue) {
  const TqvkLkJSONNode *n = aRoot.FindPath(QLatin1String(aKey));
  if (!n || n->JSONType() != jtNumber) return;
  const long double v = static_cast<const TqvkLkJSONNumber *>(n)->Number();
  // 2.5 is refused as a fraction, and -1 is refused where the least is 0; the default then stays.
  if (!std::isfinite(v) || v != std::floor(v) || v < static_cast<long double>(aLeast)) return;
  constexpr T cLargest = std::numeric_limits<T>::max();
  // The bound is tested before the cast, because casting a value out of range is undefined. For an
  // int, 3000000000 becomes 2147483647.
  vValue = v >= static_cast<long double>(cLargest) ? cLargest : static_cast<T>(v);
}

// A text key is taken when it holds a string that is not empty.
void TakeText(const TqvkLkJSONNode &aRoot, const char *aKey, QString &vValue) {
  const TqvkLkJSONNode *n = aRoot.FindPath(QLatin1String(aKey));
  if (n && n->JSONType() == jtString && !n->AsString().isEmpty()) vValue = n->AsString();
}

} // namespace

TGXServerConfig TGXServerConfig::Load(const QString &aFileName, QString *vProblem) {
  TGXServerConfig config;
  if (const std::unique_ptr<TqvkLkJSONNode> root = ReadSettingsJSON(aFileName, vProblem)) config.Apply(*root);
  return config;
}

void TGXServerConfig::Apply(const TqvkLkJSONNode &aRoot) {
  TakeText(aRoot, "ClientAgent", ClientAgent);
  TakeText(aRoot, "ClientSaltConstant", ClientSaltConstant);
  TakeText(aRoot, "TestPassword", TestPassword);
  TakeNumber(aRoot, "ClientMaxWaitTime", 1, ClientMaxWaitTime);
  TakeNumber(aRoot, "TestMaxLines", 1, TestMaxLines);
  TakeNumber(aRoot, "CommandTimeout", 0, CommandTimeout);
  // The type is spelled out because the literal 0 would deduce int and clash with the qint64
  // field.
  TakeNumber<qint64>(aRoot, "MaxCommandQueueSize", 0, MaxCommandQueueSize);
  TakeNumber(aRoot, "MaxAddedColumns", 0, MaxAddedColumns);
  TakeNumber(aRoot, "HeadTimeout", 0, HeadTimeout);
  TakeNumber(aRoot, "MinBodyRate", 0, MinBodyRate);
  TakeNumber<qint64>(aRoot, "MaxUploadSize", 1, MaxUploadSize);
  TakeNumber<qint64>(aRoot, "MaxRequestSize", 1, MaxRequestSize);
  TakeNumber<qint64>(aRoot, "MaxBodiesInFlight", 0, MaxBodiesInFlight);
  TakeNumber<qint64>(aRoot, "MaxHeadsInFlight", 0, MaxHeadsInFlight);
  TakeNumber<qint64>(aRoot, "MaxAnswersInFlight", 0, MaxAnswersInFlight);
  TakeNumber<qint64>(aRoot, "MaxLogFolderSize", 0, MaxLogFolderSize);
}

bool TGXServerContext::WaitUntil(std::condition_variable &aCond, std::unique_lock<std::mutex> &aLock,
                                 std::int64_t aDeadlineMs, const std::function<bool()> &aDone) const {
  // Milliseconds become the clock's nanoseconds: 1500 turns into 1500000000.
  return FClock.WaitUntil(aLock, aCond, aDeadlineMs * 1000000, aDone);
}

void TGXServerContext::SetPushLogger(TqvkCustomLogger *aLogger) {
  // AddDatabaseReport takes the same lock, so a report arriving now is either in the early list
  // before it is written out or goes straight to the new log.
  std::lock_guard<std::mutex> g(FDatabaseReportLock);
  FPushLogger = aLogger;
  if (!aLogger) return;
  // The exchange empties the list, so setting another logger later does not write these reports
  // again.
  for (const QString &text : std::exchange(FEarlyDatabaseReports, {})) aLogger->Add(QStringList{QStringLiteral("Database"), text});
}

void TGXServerContext::AddDatabaseReport(const QString &aText) {
  std::lock_guard<std::mutex> g(FDatabaseReportLock);
  if (TqvkCustomLogger *l = FPushLogger.load())
    l->Add(QStringList{QStringLiteral("Database"), aText});
  else if (FEarlyDatabaseReports.size() < cEarlyDatabaseReports)
    FEarlyDatabaseReports << aText;
}

void TGXServerContext::AddPushLog(const QStringList &aValues) const {
  // The pointer is loaded once, so the test and the call use the same logger. No lock is held, so
  // a logger must outlive calls still using it after it is replaced.
  if (TqvkCustomLogger *l = FPushLogger.load()) l->Add(aValues);
}

void TGXServerContext::SetClientLogger(TqvkCustomLogger *aLogger) { FClientLogger = aLogger; }

void TGXServerContext::AddClientLog(const QString &aText) const {
  if (TqvkCustomLogger *l = FClientLogger.load()) l->Add(aText);
}

void TGXServerContext::AddClientLog(const QStringList &aTexts) const {
  if (TqvkCustomLogger *l = FClientLogger.load()) l->Add(aTexts);
}

qint64 TGXServerContext::HeavyBacklog() const {
  TBacklogProbe probe, records;
  {
    // The probes are copied under the lock and called outside it, so a slow probe does not hold up
    // SetBacklogProbe.
    std::lock_guard<std::mutex> g(FProbeLock);
    probe = FBacklogProbe;
    records = FRecordProbe;
  }
  // The two counts are read one after the other and may not match: 3 waiting and 4 with records
  // gives 0, not -1.
  return std::max<qint64>(0, (probe ? probe() : 0) - (records ? records() : 0));
}

void TGXServerContext::SetBacklogProbe(TBacklogProbe aProbe, TBacklogProbe aRecords) {
  std::lock_guard<std::mutex> g(FProbeLock);
  FBacklogProbe = std::move(aProbe);
  FRecordProbe = std::move(aRecords);
}

void TGXServerContext::Register(TEndable *aItem) {
  std::lock_guard<std::mutex> g(FLock);
  FEndables.insert(aItem);
  // The flag is read under the lock EndAll holds, so an item is either in the set when EndAll
  // walks it or is ended here.
  if (FEnding.load()) aItem->End();
}

void TGXServerContext::Unregister(TEndable *aItem) {
  // Waits for an EndAll in progress; after the return, EndAll no longer reaches the item and its
  // owner may destroy it.
  std::lock_guard<std::mutex> g(FLock);
  FEndables.erase(aItem);
}

void TGXServerContext::EndAll() {
  std::lock_guard<std::mutex> g(FLock);
  FEnding = true;
  for (TEndable *e : FEndables) e->End();
}

void TGXServerContext::AddTerminalRun(const TZKTecoPushDevice *aDevice, const std::shared_ptr<TTerminalRun> &aRun) {
  std::lock_guard<std::mutex> g(FRunsLock);
  FRuns.insert(aDevice, aRun);
}

void TGXServerContext::RemoveTerminalRun(const TZKTecoPushDevice *aDevice, const std::shared_ptr<TTerminalRun> &aRun) {
  std::lock_guard<std::mutex> g(FRunsLock);
  // Removes this device and run pair; other runs on the same device stay.
  FRuns.remove(aDevice, aRun);
}

void TGXServerContext::CancelTerminalRuns(const TZKTecoPushDevice *aDevice, int aBy) {
  std::lock_guard<std::mutex> g(FRunsLock);
  // Entries with equal keys lie next to each other in a QMultiHash, so the walk stops at the first
  // other device.
  for (auto it = FRuns.constFind(aDevice); it != FRuns.cend() && it.key() == aDevice; ++it) (*it)->Cancel(aBy);
}
