#include "uFileUtil.h"

#include <QDir>

bool DeleteDirectory(const QString &aFolder, bool aDeleteOnly) {
  bool result = true;
  QDir dir(aFolder);
  // Deleted outright: the desktop trash is not reliably where a library can find it (a sandbox
  // without a mount table put it into the current directory), and a tree dropped somewhere
  // unexpected is worse than one that cannot be restored.
  if (dir.exists()) result = dir.removeRecursively();
  if (result && !aDeleteOnly) result = QDir().mkpath(aFolder);
  return result;
}
