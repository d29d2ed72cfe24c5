/*
 * Takes the given folder, else the application's, or the current one while no QCoreApplication
 * exists, ending in '/'.
 */
#include "programfolder.h"

#include <QCoreApplication>
#include <QDir>

QString ProgramFolder(const QString &aChosen) {
  QString folder = aChosen;
  if (folder.isEmpty())
    folder = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QDir::currentPath();
  if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
  return folder;
}
