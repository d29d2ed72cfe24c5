/*
 * Makes and checks the "salt$hex" form of the service password: Matches takes the salt from the
 * stored text, has MakeHash hash the typed password with it and compares the two whole texts.
 */
#include "uServicePassword.h"

#include <QCryptographicHash>

namespace {

// The default service password's stored form (salt "gxprog-fw", password "30071985").
constexpr char cDefaultServiceSalt[] = "gxprog-fw";
constexpr char cDefaultServicePassword[] = "30071985";

} // namespace

QString TServicePasswordCheck::MakeHash(const QString &aPassword, const QString &aSalt) {
  const QByteArray digest =
      QCryptographicHash::hash(aSalt.toUtf8() + aPassword.toUtf8(), QCryptographicHash::Sha256).toHex();
  return aSalt + QLatin1Char('$') + QString::fromLatin1(digest);
}

QString TServicePasswordCheck::DefaultHash() {
  return MakeHash(QString::fromLatin1(cDefaultServicePassword), QString::fromLatin1(cDefaultServiceSalt));
}

bool TServicePasswordCheck::Matches(const QString &aStoredHash, const QString &aPassword) {
  const QString stored = aStoredHash.trimmed().isEmpty() ? DefaultHash() : aStoredHash.trimmed();
  // The salt ends at the first "$", so a salt must not contain one itself; a text without "$"
  // matches no password.
  const qsizetype dollar = stored.indexOf(QLatin1Char('$'));
  if (dollar < 0) return false;
  const QByteArray want = MakeHash(aPassword, stored.left(dollar)).toLatin1();
  const QByteArray have = stored.toLatin1();
  // The loop below indexes both arrays up to the size of want, so the sizes must be equal before
  // it starts.
  if (want.size() != have.size()) return false;
  // Compared in constant time: the hash is the only secret the settings hold.
  unsigned char diff = 0;
  for (qsizetype i = 0; i < want.size(); ++i) diff |= static_cast<unsigned char>(want[i] ^ have[i]);
  return diff == 0;
}
