#pragma once
// Where the utility keeps the passwords it must remember (the mail server's login): the desktop's
// secret store (Secret Service or KWallet, through Qt Keychain) when one answers; otherwise the
// settings file, as hexadecimal UTF-8 (so every character comes back as it was stored, whatever
// the file's code page), with the file made readable by its owner only.
//
// A stored value that is damaged (odd length, a character that is no hexadecimal digit, bytes that
// are no UTF-8) reads as no value. Secrets are never written to a log.
#include <QString>

class TSecretStore {
public:
  // aService names the program in the desktop's store; aIniFile and aSection are the fallback
  // place and also qualify the entry's name in the desktop's store.
  TSecretStore(const QString &aService, const QString &aIniFile, const QString &aSection);

  // False when neither place took the value.
  bool Write(const QString &aName, const QString &aSecret);
  // The stored value; empty, with vFound false, when there is none or it is damaged.
  QString Read(const QString &aName, bool *vFound = nullptr) const;
  // Removes the value from both places; false when the settings file could not be written.
  bool Remove(const QString &aName);

  // Whether the desktop's store is asked at all (on by default). Tests turn it off so that only
  // the settings file serves.
  static void SetDesktopStoreEnabled(bool aEnabled);
  static bool DesktopStoreEnabled();

  // The fallback's encoding: hexadecimal of the UTF-8 bytes; Decode gives false for a damaged text.
  static QString Encode(const QString &aSecret);
  static bool Decode(const QString &aStored, QString &vSecret);

private:
  QString EntryName(const QString &aName) const;

  QString FService;
  QString FIniFile;
  QString FSection;
};
