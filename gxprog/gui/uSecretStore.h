#pragma once
// Secrets the utility keeps (the proxy password of a device server): in the desktop's secret store
// through Qt Keychain where one answers, otherwise in the settings file, which is then made
// readable by its owner only. In the file a secret is the hexadecimal form of its UTF-8 bytes, so
// it comes back exactly as stored whatever the file's code page; a damaged value there (odd length,
// a character that is no hexadecimal digit, bytes that are no UTF-8) reads as no secret. Reading looks in the secret store first, then in the file, so a
// secret written while no secret store answered is still found. A secret stored in the secret
// store leaves no copy in the file.
//
// Every call waits for the secret store at most a bounded time; once it did not answer, the file
// serves for the rest of the run (the settings object's Keychain state, shared by every store made
// over it: whether the desktop's store is tried at all, the time-out, whether it failed).
#include <QString>

class TGXProgSettings;

class TSecretStore {
public:
  // aService names the secrets in the secret store; aSection of the settings file aSettings is
  // where they go when none answers (aSettings outlives the store).
  TSecretStore(const QString &aService, TGXProgSettings &aSettings, const QString &aSection);

  // An empty secret removes it. False when it could be stored nowhere.
  bool Write(const QString &aKey, const QString &aSecret);
  QString Read(const QString &aKey) const;
  void Remove(const QString &aKey);

  // Whether the desktop's secret store is tried: it is enabled and has not failed to answer.
  bool KeychainEnabled() const;
  // The file's form of a text (upper-case hexadecimal of its UTF-8 bytes) and back; Decode gives
  // false for a damaged form.
  static QString Encode(const QString &aText);
  static bool Decode(const QString &aStored, QString &vText);
  // The file's key of a secret (the secret's name hashed: names may hold characters a key cannot).
  static QString FileKey(const QString &aKey);

private:
  QString FService;
  TGXProgSettings *FSettings;
  QString FSection;
};
