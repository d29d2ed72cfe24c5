#include "programfolder.h"

#include <QCoreApplication>
#include <QDir>

#include <mutex>

namespace {
std::mutex GLock;
QString GFolder;
} // namespace

QString ProgramFolder() {
  std::lock_guard<std::mutex> g(GLock);
  QString folder = GFolder;
  if (folder.isEmpty())
    folder = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QDir::currentPath();
  if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
  return folder;
}

void SetProgramFolder(const QString &aFolder) {
  std::lock_guard<std::mutex> g(GLock);
  GFolder = aFolder;
}
