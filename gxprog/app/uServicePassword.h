#pragma once
// The firmware service password's check: the settings keep a salted SHA-256, never the password.
#include <QString>

class TServicePasswordCheck {
public:
  // "salt$hex": the digest of the salt followed by the password's UTF-8 bytes.
  static QString MakeHash(const QString &aPassword, const QString &aSalt);
  // The stored form of the default password.
  static QString DefaultHash();
  // Whether aPassword is the one aStoredHash ("salt$hex") keeps; the default one for a blank hash.
  static bool Matches(const QString &aStoredHash, const QString &aPassword);
};
