#include "uGXServerConstants.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMutex>

#include "codepage.h"
#include "qvklkjson.h"

namespace {
QMutex gLock;
QString gExeFileName;

QString ReadSelfExe() {
  if (QCoreApplication::instance()) return QCoreApplication::applicationFilePath();
  return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}
} // namespace

QString GetExeFileName() {
  QMutexLocker g(&gLock);
  if (gExeFileName.isEmpty()) gExeFileName = ReadSelfExe();
  return gExeFileName;
}

void SetExeFileName(const QString &aFileName) {
  QMutexLocker g(&gLock);
  gExeFileName = aFileName;
}

QString GetExeBaseName() {
  const QFileInfo fi(GetExeFileName());
  QString name = fi.fileName();
  const QString ext = fi.suffix().isEmpty() ? QString() : QLatin1Char('.') + fi.suffix();
  // Only the first occurrence of the extension goes: "gxserver.exe.exe" keeps "gxserver.exe".
  if (!ext.isEmpty()) {
    const qsizetype p = name.indexOf(ext);
    if (p >= 0) name.remove(p, ext.size());
  }
  return name;
}

QString GetConfigFolder() {
  return QFileInfo(GetExeFileName()).absolutePath() + QStringLiteral("/DevConf/") + GetExeBaseName() +
         QLatin1Char('/');
}

QString GetMasterDBFileName() { return GetConfigFolder() + QStringLiteral("gxdevices.db"); }
QString GetDevicesFolder() { return GetConfigFolder() + QStringLiteral("gxdevices/"); }
QString GetSettingsFileName() { return GetConfigFolder() + GetExeBaseName() + QStringLiteral(".cfg"); }
QString GetLanguageFileName() { return GetConfigFolder() + GetExeBaseName() + QStringLiteral(".lng"); }

std::unique_ptr<TqvkLkJSONNode> ReadSettingsJSON(const QString &aFileName) {
  QString text;
  if (!CodePage::ReadTextFile(aFileName, text)) return nullptr;
  std::unique_ptr<TqvkLkJSONNode> root = ParseJSON(text);
  if (!root || root->JSONType() != jtObject) return nullptr;
  return root;
}
