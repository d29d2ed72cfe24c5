#include "qvklogger.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "codepage.h"
#include "qvkMemory.h"

namespace {

// The longest the thread sleeps without looking at the clock, so that a clock that is moved
// (or set forward by the system) is noticed soon.
constexpr int MaxSleepMs = 100;

// The regional short date and long time of the target systems, for an empty DateTimeFormat.
const QString DefaultDateTimeFormat = QStringLiteral("dd.mm.yyyy hh:nn:ss");

// Each line followed by CR LF, in the ANSI code page without byte-order mark.
bool WriteLines(const QString &aFileName, const QStringList &aLines, QString *vError) {
  QString text = aLines.join(QStringLiteral("\r\n"));
  if (!aLines.isEmpty()) text += QStringLiteral("\r\n");
  return CodePage::WriteTextFile(aFileName, text, TTextEncoding::teAnsi, false, vError);
}

} // namespace

// --- TqvkLoggerList

bool TqvkLoggerList::Add(const QString &S) {
  std::lock_guard<std::mutex> g(FLock);
  if (FIndex.contains(S)) return false;
  FIndex.insert(S);
  FLines.push_back({FNextMark++, S});
  return true;
}

int TqvkLoggerList::Count() const {
  std::lock_guard<std::mutex> g(FLock);
  return int(FLines.size());
}

void TqvkLoggerList::Clear() {
  std::lock_guard<std::mutex> g(FLock);
  FLines.clear();
  FIndex.clear();
}

bool TqvkLoggerList::ClearIfFull(int aLimit) {
  std::lock_guard<std::mutex> g(FLock);
  if (aLimit <= 0 || FLines.size() < std::size_t(aLimit)) return false;
  FLines.clear();
  FIndex.clear();
  return true;
}

QStringList TqvkLoggerList::Copy(std::uint64_t *vMark) const {
  std::lock_guard<std::mutex> g(FLock);
  QStringList r;
  r.reserve(qsizetype(FLines.size()));
  for (const auto &l : FLines) r.append(l.Text);
  if (vMark) *vMark = FLines.empty() ? 0 : FLines.back().Mark;
  return r;
}

void TqvkLoggerList::RemoveUpTo(std::uint64_t aMark) {
  std::lock_guard<std::mutex> g(FLock);
  // Marks only grow, so the copied lines still here are at the front.
  while (!FLines.empty() && FLines.front().Mark <= aMark) {
    FIndex.remove(FLines.front().Text);
    FLines.pop_front();
  }
}

bool TqvkLoggerList::SaveToFile(const QString &aFileName, QString *vError) const {
  return WriteLines(aFileName, Copy(), vError);
}

// --- TqvkCustomLogger

TqvkCustomLogger::TqvkCustomLogger(TqvkClock &aClock) : FClock(aClock), FLastSaveNs(aClock.MonotonicNs()) {
  // Without its thread the log is still saved when it is freed (and whenever SaveLog is called).
  if (!Start()) qWarning("The log's saving thread could not be started: the log is saved only at the end");
}

TqvkCustomLogger::~TqvkCustomLogger() {
  Terminate();
  WaitFor();
  if (FSaveBeforeDestroy) SaveLog();
}

QString TqvkCustomLogger::FileName() const {
  std::lock_guard<std::mutex> g(FPropLock);
  return FFileName;
}

void TqvkCustomLogger::SetFileName(const QString &Value) {
  std::lock_guard<std::mutex> g(FPropLock);
  FFileName = Value;
}

QString TqvkCustomLogger::DateTimeFormat() const {
  std::lock_guard<std::mutex> g(FPropLock);
  return FDateTimeFormat;
}

void TqvkCustomLogger::SetDateTimeFormat(const QString &Value) {
  std::lock_guard<std::mutex> g(FPropLock);
  FDateTimeFormat = Value;
}

QString TqvkCustomLogger::Excerpt(QStringView aText, qsizetype aKeep) {
  if (aText.size() <= aKeep) return aText.toString();
  return aText.left(aKeep).toString() + QStringLiteral("\u2026 (%1 characters)").arg(aText.size());
}

QString TqvkCustomLogger::Excerpt(const TStringList &aLines, qsizetype aKeep) {
  const QString lineBreak = aLines.LineBreak();
  QString head;
  qsizetype total = 0;
  for (int i = 0; i < aLines.Count(); ++i) {
    const QString &line = aLines.Get(i);
    if (i > 0) total += lineBreak.size();
    total += line.size();
    if (head.size() <= aKeep) {
      if (i > 0) head += lineBreak;
      head += QStringView(line).left(aKeep + 1 - std::min(aKeep, head.size()));
    }
  }
  if (total <= aKeep) return head;
  return head.left(aKeep) + QStringLiteral("\u2026 (%1 characters)").arg(total);
}

void TqvkCustomLogger::Add(const QString &aText) {
  // Cut before it is stamped or kept: a body that reaches the log whole is held here until the
  // next save, and at once by every line that carries one.
  QString line = aText.size() > cMaxLineChars ? Excerpt(aText, cMaxLineChars) : aText;
  if (FAddDateTime) {
    const QString format = DateTimeFormat();
    line = FormatDateTime(format.isEmpty() ? DefaultDateTimeFormat : format, Now()) +
           QLatin1Char('\t') + line;
  }
  FList.Add(line);
  if (FSaveWhenAdding) SaveLog();
  FList.ClearIfFull(FClearLimit);
}

void TqvkCustomLogger::Add(const QStringList &aTexts) { Add(aTexts.join(QLatin1Char('\t'))); }

QString TqvkCustomLogger::ResolveFileName(const QString &aTemplate, TDateTime aTime) {
  QString r = aTemplate;
  qsizetype from = 0;
  for (;;) {
    const qsizetype open = r.indexOf(QLatin1Char('<'), from);
    if (open < 0) break;
    const qsizetype close = r.indexOf(QLatin1Char('>'), open + 1);
    if (close < 0) break;
    const QString stamp = FormatDateTime(r.mid(open + 1, close - open - 1), aTime);
    r.replace(open, close - open + 1, stamp);
    from = open + stamp.size();
  }
  return r;
}

bool TqvkCustomLogger::SaveLog() {
  std::lock_guard<std::mutex> g(FSaveLock);
  const QString fileTemplate = FileName();
  if (fileTemplate.isEmpty() || FList.Count() == 0) return true;

  std::uint64_t mark = 0;
  QStringList lines = FList.Copy(&mark);
  const QString name = ResolveFileName(fileTemplate, Now());
  QString error;
  const QString folder = QFileInfo(name).path();
  bool ok = QDir().mkpath(folder);
  if (!ok) error = QStringLiteral("cannot create the folder");
  ok = ok && WriteLines(name, lines, &error);
  if (!ok) {
    // A full disk or a missing permission must not flood stderr at every save.
    if (!FFailureReported)
      std::fprintf(stderr, "Log file \"%s\" cannot be written: %s\n",
                   QDir::toNativeSeparators(name).toLocal8Bit().constData(),
                   error.toLocal8Bit().constData());
    FFailureReported = true;
    return false;
  }
  FFailureReported = false;
  if (FClearAfterSave) FList.RemoveUpTo(mark);
  if (FFolderLimit.load() > 0) PruneFolder(fileTemplate, name);
  qint64 chars = 0;
  for (const QString &l : lines) chars += l.size();
  // What a large save held (the lines, their copy, the file's text) goes back to the system.
  if (FClearAfterSave && chars * 2 >= TqvkMemoryRoom::cReleaseAfter) {
    lines.clear();
    qvkReleaseFreeMemory();
  }
  return true;
}

void TqvkCustomLogger::PruneFolder(const QString &aTemplate, const QString &aWritten) {
  // The files this log makes: its template's file name with every "<format>" part as a wildcard.
  const QFileInfo written(aWritten);
  QString pattern = QFileInfo(aTemplate).fileName();
  for (qsizetype open = pattern.indexOf(QLatin1Char('<')); open >= 0; open = pattern.indexOf(QLatin1Char('<'), open + 1)) {
    const qsizetype close = pattern.indexOf(QLatin1Char('>'), open + 1);
    if (close < 0) break;
    pattern.replace(open, close - open + 1, QLatin1Char('*'));
  }
  const QDir folder = written.absoluteDir();
  QFileInfoList files = folder.entryInfoList({pattern}, QDir::Files | QDir::NoSymLinks, QDir::Unsorted);
  // Oldest first; files of the same moment by name (their stamps).
  std::sort(files.begin(), files.end(), [](const QFileInfo &a, const QFileInfo &b) {
    const QDateTime ta = a.lastModified(), tb = b.lastModified();
    return ta != tb ? ta < tb : a.fileName() < b.fileName();
  });
  qint64 total = 0;
  for (const QFileInfo &f : files) total += f.size();
  const qint64 limit = FFolderLimit.load();
  for (const QFileInfo &f : files) {
    if (total <= limit) break;
    if (f.absoluteFilePath() == written.absoluteFilePath()) continue;
    if (QFile::remove(f.absoluteFilePath())) total -= f.size();
  }
}

void TqvkCustomLogger::Execute() {
  constexpr std::int64_t NsPerMs = 1000000;
  while (!Terminated()) {
    const std::int64_t now = FClock.MonotonicNs();
    // Looked at again at least this often, so that a changed interval takes hold soon.
    std::int64_t deadline = now + MaxSleepMs * NsPerMs;
    const std::uint32_t interval = FSaveInterval;
    if (interval != 0) {
      const std::int64_t intervalNs = std::int64_t(interval) * NsPerMs;
      if (now - FLastSaveNs >= intervalNs) {
        SaveLog();
        // The moment of the decision, not of the end of the write: a slow save must not push
        // the next one later.
        FLastSaveNs = now;
      }
      deadline = std::min(deadline, FLastSaveNs + intervalNs);
    }
    // Terminate notifies the condition this waits on, so a stop ends the wait at once.
    if (WaitTerminatedOn([&](std::unique_lock<std::mutex> &aLock, std::condition_variable &aCond,
                             const std::function<bool()> &aStopped) {
          FClock.WaitUntil(aLock, aCond, deadline, aStopped);
        }))
      break;
  }
}
