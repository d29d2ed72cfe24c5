/*
 * Collects a device's log lines in memory, writes them to numbered part files and appends events
 * to monthly archive files. The three adders differ only in their prefix and share Append, which
 * decides whether SaveLog is due and then notifies the listener. SaveLog names the file on first
 * need and moves on to the next part once the list is over its limit. The archive takes its folder
 * from the log path but bypasses the line list unless a write fails.
 */
#include "BIOClassesUnt_Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "BIOClassesUnt.h"
#include "BIOClassesUnt_Events.h"
#include "codepage.h"
#include "formatsettings.h"

TBIOLog::TBIOLog(TBIODevice &aOwner) : FOwnerDevice(&aOwner) {}

TBIOLog::~TBIOLog() = default;

TDateTime TBIOLog::Stamp() const { return FOwnerDevice->Clock().WallNow(); }

QString TBIOLog::LogFolder() { return QStringLiteral("DevConf/GX/Log/"); }

QString TBIOLog::PartFileName(const QString &aPath, int aPart) {
  if (aPart <= 1) return aPath;
  const QFileInfo fi(aPath);
  const QString suffix = fi.suffix();
  // The suffix and its dot are cut off: "7_a.log" has 7 characters and a suffix of 3, so 3 remain
  // and part 2 becomes "7_a (2).log".
  const QString stem = suffix.isEmpty() ? aPath : aPath.left(aPath.size() - suffix.size() - 1);
  return stem + QStringLiteral(" (%1)").arg(aPart) + (suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix);
}

void TBIOLog::SetFilePath(const QString &Value) {
  FFilePath = Value;
  FIndex = 1;
  if (!Value.trimmed().isEmpty()) {
    const QString folder = QFileInfo(Value).path();
    if (!QDir(folder).exists()) QDir().mkpath(folder);
  }
}

bool TBIOLog::Append(const QString &aLine, bool pSave) {
  Add(aLine);
  // Raised before the save, because SaveLog lowers it on success.
  FLogChanged = true;
  bool ok = true;
  if (pSave || Count() > cMaxLines) ok = SaveLog();
  if (OnLogChanged) OnLogChanged(this);
  return ok;
}

bool TBIOLog::AddLog(const QString &LogText, bool pSave) {
  return Append(SysUtils::DateTimeToStr(Stamp()) + QStringLiteral("  ") + LogText, pSave);
}

bool TBIOLog::AddFromCore(const QString &LogText, bool pSave) {
  return Append(QStringLiteral("-->") + SysUtils::DateTimeToStr(Stamp()) + QStringLiteral("  ") + LogText, pSave);
}

bool TBIOLog::AddToCore(const QString &LogText, bool pSave) {
  return Append(QStringLiteral("<--") + SysUtils::DateTimeToStr(Stamp()) + QStringLiteral("  ") + LogText, pSave);
}

bool TBIOLog::SaveLog() {
  // Clearing the path also resets the index to 1, and the branch below then builds a new
  // time-stamped name.
  if (FIndex > cMaxParts) SetFilePath(QString());
  if (FFilePath.isEmpty()) {
    if (!FOwnerDevice || FOwnerDevice->ID() < 0) return false;
    SetFilePath(LogFolder() + QString::number(FOwnerDevice->ID()) + QLatin1Char('_') +
                FormatDateTime(QStringLiteral("yyyy_mm_dd_hh_nn_ss"), Stamp()) + QStringLiteral(".log"));
  }
  const bool ok = SaveToFile(PartFileName(FFilePath, FIndex));
  if (Count() > cMaxLines) {
    ++FIndex;
    Clear();
  }
  if (ok) FLogChanged = false;
  return ok;
}

void TBIOLog::AddToArchive(const QString &LogText) {
  if (!FOwnerDevice) return;
  const QStringList fields = LogText.split(QLatin1Char('@'));
  bool any = false;
  for (const QString &f : fields)
    if (!f.isEmpty()) any = true;
  if (!any) return;
  TDateTime t = 0;
  // A first field that is not a time leaves t at 0, so the line is filed under the month of that
  // zero date instead of being dropped.
  if (!TBIOEvent::ParseTimeText(fields.first(), t)) t = 0;
  const QString folder = FFilePath.isEmpty() ? QDir::currentPath() : QFileInfo(FFilePath).path();
  const QString file = QDir(folder).filePath(QString::number(FOwnerDevice->ID()) + QLatin1Char('_') +
                                             FormatDateTime(QStringLiteral("yyyy_mm"), t) +
                                             QStringLiteral("_events.log"));
  QFile f(file);
  bool ok = f.open(QIODevice::WriteOnly | QIODevice::Append);
  if (ok) {
    const QByteArray bytes = CodePage::StringToAnsi(LogText + QStringLiteral("\r\n"));
    ok = f.write(bytes) == bytes.size() && f.flush();
    f.close();
  }
  if (!ok) Add(SysUtils::DateTimeToStr(Stamp()) + QStringLiteral("  Ошибка записи в файл события: ") + LogText);
}
