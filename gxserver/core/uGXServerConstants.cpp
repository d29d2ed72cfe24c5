/*
 * Derives the paths of the server's files from one program file name and reads the settings file
 * behind strict checks. The name is resolved on first use and cached, so replacing it moves every
 * path computed afterwards; paths handed out earlier stay as they were. Text passes from the file
 * checks through decoding to the JSON parser, and each stage reports a refusal by its return value
 * and an optional reason.
 */
#include "uGXServerConstants.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QFile>
#include <QMutex>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "codepage.h"
#include "qvklkjson.h"

namespace {
// Guards gExeFileName. It is not recursive, so code holding it must not call GetExeFileName() or
// SetExeFileName().
QMutex gLock;
QString gExeFileName;

QString ReadSelfExe() {
  if (QCoreApplication::instance()) return QCoreApplication::applicationFilePath();
  return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}
} // namespace

QString GetExeFileName() {
  QMutexLocker g(&gLock);
  // An empty name means not resolved yet, so setting an empty one makes the next call look the
  // program up again.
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
  // With the program /opt/gx/gxserver this gives /opt/gx/DevConf/gxserver/, and the settings file
  // in it is gxserver.cfg.
  return QFileInfo(GetExeFileName()).absolutePath() + QStringLiteral("/DevConf/") + GetExeBaseName() +
         QLatin1Char('/');
}

QString GetMasterDBFileName() { return GetConfigFolder() + QStringLiteral("gxdevices.db"); }
QString GetDevicesFolder() { return GetConfigFolder() + QStringLiteral("gxdevices/"); }
QString GetSettingsFileName() { return GetConfigFolder() + GetExeBaseName() + QStringLiteral(".cfg"); }
QString GetLanguageFileName() { return GetConfigFolder() + GetExeBaseName() + QStringLiteral(".lng"); }

bool ReadSettingsText(const QString &aFileName, QString &vText, QString *vWhy) {
  vText.clear();
  auto refuse = [vWhy](const QString &aWhy) {
    if (vWhy) *vWhy = aWhy;
    return false;
  };
  if (vWhy) vWhy->clear();
  const QByteArray path = QFile::encodeName(aFileName);
  struct stat link {};
  // lstat does not follow links, so only a name that is really absent returns with no reason. A
  // dangling link passes here and fails at stat below with one, which keeps
  // TGXServerSettings::WriteFile from replacing it.
  if (::lstat(path.constData(), &link) != 0)
    return errno == ENOENT || errno == ENOTDIR ? false : refuse(QString::fromLocal8Bit(std::strerror(errno)));
  struct stat st {};
  if (::stat(path.constData(), &st) != 0) return refuse(QString::fromLocal8Bit(std::strerror(errno)));
  auto kind = [](mode_t aMode) {
    if (S_ISDIR(aMode)) return QStringLiteral("a folder, not a file");
    if (S_ISFIFO(aMode)) return QStringLiteral("a FIFO, not a file");
    if (S_ISSOCK(aMode)) return QStringLiteral("a socket, not a file");
    if (S_ISCHR(aMode) || S_ISBLK(aMode)) return QStringLiteral("a device, not a file");
    return QStringLiteral("not a regular file");
  };
  if (!S_ISREG(st.st_mode)) return refuse(kind(st.st_mode));
  // Opened without blocking and looked at again through the descriptor: what was a file a moment
  // ago may have been replaced by a FIFO meanwhile.
  const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return refuse(QString::fromLocal8Bit(std::strerror(errno)));
  QByteArray bytes;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  QString why = ok ? QString() : kind(st.st_mode);
  char buffer[65536];
  while (ok) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      bytes.append(buffer, n);
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      // Taken before close, which may change errno.
      why = QString::fromLocal8Bit(std::strerror(errno));
      ok = false;
    }
  }
  ::close(fd);
  if (!ok) return refuse(why);
  // Blank text counts as empty too: a file of only spaces and line breaks is refused.
  if (bytes.trimmed().isEmpty()) return refuse(QStringLiteral("the file is empty"));
  vText = CodePage::DecodeText(bytes);
  return true;
}

std::unique_ptr<TqvkLkJSONNode> ReadSettingsJSON(const QString &aFileName, QString *vWhy) {
  QString text;
  if (!ReadSettingsText(aFileName, text, vWhy)) return nullptr;
  std::unique_ptr<TqvkLkJSONNode> root = ParseJSON(text);
  // Valid JSON of another kind, such as [1], is refused like text that does not parse.
  if (!root || root->JSONType() != jtObject) {
    if (vWhy) *vWhy = QStringLiteral("its text is no JSON object");
    return nullptr;
  }
  return root;
}
