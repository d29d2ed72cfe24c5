#include "uSecretStore.h"

#include <QCryptographicHash>
#include <QEventLoop>
#include <QFile>
#include <QStringDecoder>
#include <QTimer>

#include <memory>

#include <qt6keychain/keychain.h>

#include "uGXProgSettings.h"

namespace {

struct TJobResult {
  bool Done = false;
  // A failure until the job answers: NoError says the job answered and did its work.
  QKeychain::Error Error = QKeychain::OtherError;
  QString Text;
};

// Runs a job and waits for it at most the time-out; the job frees itself when it ends.
std::shared_ptr<TJobResult> RunJob(QKeychain::Job *aJob, TGXProgKeychainState &vState) {
  auto result = std::make_shared<TJobResult>();
  QEventLoop loop;
  QObject::connect(aJob, &QKeychain::Job::finished, &loop, [result, &loop](QKeychain::Job *j) {
    result->Done = true;
    result->Error = j->error();
    if (auto *r = qobject_cast<QKeychain::ReadPasswordJob *>(j)) result->Text = r->textData();
    loop.quit();
  });
  aJob->setAutoDelete(true);
  QTimer::singleShot(vState.TimeoutMs, &loop, &QEventLoop::quit);
  aJob->start();
  if (!result->Done) loop.exec(QEventLoop::ExcludeUserInputEvents);
  // A late answer finds the loop gone (its connection ends with it) and changes nothing.
  if (!result->Done) vState.Failed = true;
  return result;
}

bool Unanswered(const TJobResult &aResult) {
  return !aResult.Done || aResult.Error == QKeychain::NoBackendAvailable || aResult.Error == QKeychain::NotImplemented ||
         aResult.Error == QKeychain::OtherError || aResult.Error == QKeychain::AccessDeniedByUser ||
         aResult.Error == QKeychain::AccessDenied;
}

} // namespace

TSecretStore::TSecretStore(const QString &aService, TGXProgSettings &aSettings, const QString &aSection)
    : FService(aService), FSettings(&aSettings), FSection(aSection) {}

bool TSecretStore::KeychainEnabled() const { return FSettings->Keychain.Enabled && !FSettings->Keychain.Failed; }

QString TSecretStore::FileKey(const QString &aKey) {
  return QStringLiteral("Secret") +
         QString::fromLatin1(QCryptographicHash::hash(aKey.toUtf8(), QCryptographicHash::Sha256).toHex().left(32));
}

QString TSecretStore::Encode(const QString &aText) { return QString::fromLatin1(aText.toUtf8().toHex().toUpper()); }

bool TSecretStore::Decode(const QString &aStored, QString &vText) {
  const QString t = aStored.trimmed();
  if (t.size() % 2 != 0) return false;
  for (QChar c : t) {
    const char16_t u = c.unicode();
    if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F'))) return false;
  }
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString text = utf8(QByteArray::fromHex(t.toLatin1()));
  if (utf8.hasError()) return false;
  vText = text;
  return true;
}

bool TSecretStore::Write(const QString &aKey, const QString &aSecret) {
  if (aSecret.isEmpty()) {
    Remove(aKey);
    return true;
  }
  if (KeychainEnabled()) {
    auto *job = new QKeychain::WritePasswordJob(FService);
    job->setKey(aKey);
    job->setTextData(aSecret);
    const auto r = RunJob(job, FSettings->Keychain);
    if (r->Error == QKeychain::NoError) {
      FSettings->Unstore(FSection, FileKey(aKey));
      return true;
    }
    if (Unanswered(*r)) FSettings->Keychain.Failed = true;
  }
  // The settings file is shared with the rest of the program; once it holds a secret it is the
  // owner's alone, written so from the start.
  return FSettings->Store(FSection, FileKey(aKey), Encode(aSecret), true);
}

QString TSecretStore::Read(const QString &aKey) const {
  if (KeychainEnabled()) {
    auto *job = new QKeychain::ReadPasswordJob(FService);
    job->setKey(aKey);
    const auto r = RunJob(job, FSettings->Keychain);
    if (r->Error == QKeychain::NoError) return r->Text;
    if (Unanswered(*r)) FSettings->Keychain.Failed = true;
  }
  QString secret;
  if (!Decode(FSettings->Stored(FSection, FileKey(aKey)), secret)) return QString();
  return secret;
}

void TSecretStore::Remove(const QString &aKey) {
  if (KeychainEnabled()) {
    auto *job = new QKeychain::DeletePasswordJob(FService);
    job->setKey(aKey);
    RunJob(job, FSettings->Keychain);
  }
  FSettings->Unstore(FSection, FileKey(aKey));
}
