#include "uStartNotices.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

// A file no notice would ever reach this size; anything beyond is not read (a damaged or foreign
// file is not shown whole).
constexpr qint64 cMaxNoticesSize = 256 * 1024;

QByteArray ReadNotices(const QString &aFile) {
  QFile in(aFile);
  if (!in.open(QIODevice::ReadOnly)) return QByteArray();
  return in.read(cMaxNoticesSize);
}

} // namespace

QString StartNoticesFile(const QString &aFolder) { return aFolder + QStringLiteral("DevConf/GX/StartNotices.txt"); }

bool KeepForNextStart(const QString &aFolder, const QString &aText) {
  const QString file = StartNoticesFile(aFolder);
  if (!QDir().mkpath(QFileInfo(file).absolutePath())) return false;
  QByteArray all = ReadNotices(file);
  all += aText.trimmed().toUtf8() + "\r\n\r\n";
  // Written whole through a rename: a program killed meanwhile leaves the notices it had.
  QSaveFile out(file);
  if (!out.open(QIODevice::WriteOnly)) return false;
  if (out.write(all) != all.size()) {
    out.cancelWriting();
    return false;
  }
  return out.commit();
}

QString StartNotices(const QString &aFolder) { return QString::fromUtf8(ReadNotices(StartNoticesFile(aFolder))).trimmed(); }

void DropStartNotices(const QString &aFolder) { QFile::remove(StartNoticesFile(aFolder)); }
