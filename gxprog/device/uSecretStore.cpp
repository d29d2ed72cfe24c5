/*
 * Stores a named secret through a keychain job and falls back to hexadecimal text in the ini file
 * when that job does not succeed. Write and Read try the two places in the same order and build
 * the same key with EntryName, so a value is found again only with the same ini file, section and
 * name. RunJob turns the asynchronous job into a blocking call and must run on the application's
 * thread. The switch gDesktopStore is shared by the whole process.
 */
#include "uSecretStore.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QStringDecoder>
#include <QThread>
#include <QTimer>

#include <qt6keychain/keychain.h>

#include <atomic>

#include "inifile.h"

namespace {

std::atomic<bool> gDesktopStore{true};

// A desktop store that does not answer within this time counts as absent.
constexpr int cStoreTimeoutMs = 5000;

// Runs a keychain job to its end on the calling thread. False when there is no application event
// loop to run it on, or the store did not answer in time.
bool RunJob(QKeychain::Job &aJob) {
  if (!QCoreApplication::instance() || QThread::currentThread() != QCoreApplication::instance()->thread())
    return false;
  // The job lives on the caller's stack, so it must not delete itself when it ends.
  aJob.setAutoDelete(false);
  QEventLoop loop;
  bool finished = false;
  QObject::connect(&aJob, &QKeychain::Job::finished, &loop, [&] {
    finished = true;
    loop.quit();
  });
  QTimer::singleShot(cStoreTimeoutMs, &loop, &QEventLoop::quit);
  aJob.start();
  // A job may finish inside start(). A quit() given before exec() is lost, and the loop would then
  // sit until the time-out.
  if (!finished) loop.exec();
  return finished;
}

void OwnerOnly(const QString &aFile) {
  QFile::setPermissions(aFile, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

} // namespace

TSecretStore::TSecretStore(const QString &aService, const QString &aIniFile, const QString &aSection)
    : FService(aService), FIniFile(aIniFile), FSection(aSection) {}

void TSecretStore::SetDesktopStoreEnabled(bool aEnabled) { gDesktopStore = aEnabled; }
bool TSecretStore::DesktopStoreEnabled() { return gDesktopStore; }

// File "a.ini", section "Mail" and name "Pwd" give the key "a.ini#Mail/Pwd".
QString TSecretStore::EntryName(const QString &aName) const { return FIniFile + QLatin1Char('#') + FSection + QLatin1Char('/') + aName; }

QString TSecretStore::Encode(const QString &aSecret) { return QString::fromLatin1(aSecret.toUtf8().toHex().toUpper()); }

bool TSecretStore::Decode(const QString &aStored, QString &vSecret) {
  const QString t = aStored.trimmed();
  if (t.size() % 2 != 0) return false;
  // QByteArray::fromHex skips foreign characters instead of failing, so they are looked for
  // beforehand.
  for (QChar c : t)
    if (!c.isDigit() && !(c >= QLatin1Char('a') && c <= QLatin1Char('f')) &&
        !(c >= QLatin1Char('A') && c <= QLatin1Char('F')))
      return false;
  const QByteArray bytes = QByteArray::fromHex(t.toLatin1());
  // Stateless makes a sequence cut off at the end an error instead of a remainder kept for a next
  // call.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString text = utf8(bytes);
  if (utf8.hasError()) return false;
  vSecret = text;
  return true;
}

bool TSecretStore::Write(const QString &aName, const QString &aSecret) {
  TIniFile ini(FIniFile);
  if (gDesktopStore) {
    QKeychain::WritePasswordJob job(FService);
    job.setKey(EntryName(aName));
    job.setTextData(aSecret);
    if (RunJob(job) && job.error() == QKeychain::NoError) {
      // The desktop's store holds it now; no copy stays in the file.
      ini.DeleteKey(FSection, aName);
      return true;
    }
  }
  if (!ini.WriteString(FSection, aName, Encode(aSecret))) return false;
  OwnerOnly(FIniFile);
  return true;
}

QString TSecretStore::Read(const QString &aName, bool *vFound) const {
  if (vFound) *vFound = false;
  if (gDesktopStore) {
    QKeychain::ReadPasswordJob job(FService);
    job.setKey(EntryName(aName));
    // Any failure here, a missing entry included, leads on to the settings file.
    if (RunJob(job) && job.error() == QKeychain::NoError) {
      if (vFound) *vFound = true;
      return job.textData();
    }
  }
  const TIniFile ini(FIniFile);
  if (!ini.ValueExists(FSection, aName)) return QString();
  QString secret;
  if (!Decode(ini.ReadString(FSection, aName, QString()), secret)) return QString();
  if (vFound) *vFound = true;
  return secret;
}

bool TSecretStore::Remove(const QString &aName) {
  if (gDesktopStore) {
    QKeychain::DeletePasswordJob job(FService);
    job.setKey(EntryName(aName));
    RunJob(job);
  }
  TIniFile ini(FIniFile);
  return ini.DeleteKey(FSection, aName);
}
