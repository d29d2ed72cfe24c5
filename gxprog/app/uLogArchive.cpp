/*
 * Finds, joins and deletes monthly log files through one naming rule. FileOf builds a name from a
 * month and Months reads the month back out of the names on disk, so a change to the pattern must
 * be made in both. Join and Remove take a list of months and skip those without a file.
 */
#include "uLogArchive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <algorithm>

TLogArchive::TLogArchive(const QString &aFolder, int aDeviceID) : FFolder(aFolder), FDeviceID(aDeviceID) {}

QString TLogArchive::FileOf(const QDate &aMonth) const {
  // The folder is joined as it stands, so it must end with a separator.
  return FFolder + QString::number(FDeviceID) + QLatin1Char('_') + aMonth.toString(QStringLiteral("yyyy_MM")) +
         QStringLiteral("_events.log");
}

std::vector<QDate> TLogArchive::Months() const {
  std::vector<QDate> months;
  // The underscore ends the ID, so device 7 doesn't pick up the files of device 70.
  const QString prefix = QString::number(FDeviceID) + QLatin1Char('_');
  const QStringList files = QDir(FFolder).entryList({prefix + QStringLiteral("*_events.log")}, QDir::Files);
  for (const QString &name : files) {
    const QStringList parts = name.split(QLatin1Char('_'));
    bool okY = false, okM = false;
    // "7_2025_01_events.log" splits into "7", "2025", "01", "events.log". value() gives an empty
    // string for a part that isn't there, which fails toInt and drops the name.
    const int y = parts.value(1).toInt(&okY), m = parts.value(2).toInt(&okM);
    const QDate first(y, m, 1);
    if (okY && okM && first.isValid()) months.push_back(first);
  }
  std::sort(months.begin(), months.end(), std::greater<>());
  return months;
}

QString TLogArchive::MonthText(const QDate &aMonth) {
  // The month's own name as a calendar heads its page: "Январь 2025".
  QString name = QLocale().standaloneMonthName(aMonth.month());
  if (!name.isEmpty()) name[0] = name[0].toUpper();
  return name + QLatin1Char(' ') + QString::number(aMonth.year());
}

bool TLogArchive::AppendFileContents(const QString &aSource, const QString &aTarget) {
  if (aTarget.trimmed().isEmpty() || !QFileInfo::exists(aSource)) return false;
  QFile in(aSource), out(aTarget);
  if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::Append)) return false;
  const QByteArray bytes = in.readAll();
  // flush() pushes the buffered bytes out before the result is given, so a late write error still
  // returns false.
  return in.error() == QFileDevice::NoError && out.write(bytes) == bytes.size() && out.flush();
}

TLogArchive::TJoin TLogArchive::Join(const std::vector<QDate> &aMonths, const QString &aTemporary,
                                     const QString &aTarget) const {
  int taken = 0;
  bool written = true;
  for (const QDate &m : aMonths) {
    const QString file = FileOf(m);
    if (!QFileInfo::exists(file)) continue;
    if (taken++ == 0) {
      // QFile::copy doesn't overwrite, so a temporary file left from an earlier join has to go
      // before the first month is copied.
      QFile::remove(aTemporary);
      written = QFile::copy(file, aTemporary);
    } else {
      written = AppendFileContents(file, aTemporary);
    }
    if (!written) break;
  }
  if (taken == 0) return jNothing;
  // The order matters: an existing aTarget is removed only after every part was written, and it
  // must be gone because QFile::rename doesn't overwrite either.
  if (!written || (QFileInfo::exists(aTarget) && !QFile::remove(aTarget)) || !QFile::rename(aTemporary, aTarget)) {
    QFile::remove(aTemporary);
    return jFailed;
  }
  return jJoined;
}

int TLogArchive::Remove(const std::vector<QDate> &aMonths, QStringList &vFailed) const {
  int deleted = 0;
  for (const QDate &m : aMonths) {
    const QString file = FileOf(m);
    // A month without a file is neither counted nor reported as failed.
    if (!QFileInfo::exists(file)) continue;
    if (QFile::remove(file))
      ++deleted;
    else
      vFailed << QFileInfo(file).fileName();
  }
  return deleted;
}
