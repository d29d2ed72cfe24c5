// The secret store (the mail and proxy passwords): without a desktop store the settings file keeps the secret as hexadecimal
// UTF-8, readable by its owner only, and gives back exactly what was stored; a damaged value reads
// as none.
#include "inifile.h"
#include "uGXProgSettings.h"
#include "uSecretStore.h"

#include <QFile>
#include <QTemporaryDir>

#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// The settings of a file with the desktop's secret store left out, so that the file is tested.
struct TFileOnly : TGXProgSettings {
  explicit TFileOnly(const QString &aFileName) : TGXProgSettings(aFileName) { Keychain.Enabled = false; }
};

} // namespace

TEST(SecretStore, SettingsFileKeepsExactlyWhatWasStoredForItsOwnerOnly) {
  QTemporaryDir dir;
  const QString ini = dir.filePath(QStringLiteral("GXProg.ini"));
  TIniFile(ini).WriteString(QStringLiteral("QR"), QStringLiteral("ScaleToSave"), QStringLiteral("10"));
  QFile::setPermissions(ini, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther | QFileDevice::ReadGroup);
  TFileOnly settings(ini);
  TSecretStore store(QStringLiteral("GXProg-test"), settings, QStringLiteral("MAIL"));
  // Characters outside the ANSI code page, a line break, "=" and quotes all come back.
  const QString secret = QStringLiteral("Пароль=\"x\"\r\nü€😀 ");
  ASSERT_TRUE(store.Write(QStringLiteral("Password"), secret));
  TFileOnly again(ini);
  EXPECT_EQ(TSecretStore(QStringLiteral("GXProg-test"), again, QStringLiteral("MAIL")).Read(QStringLiteral("Password")), secret);
  EXPECT_EQ(QFile::permissions(ini) & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup |
                                       QFileDevice::WriteOther),
            QFileDevice::Permissions());
  QFile f(ini);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray content = f.readAll();
  EXPECT_FALSE(content.contains("Пароль"));
  EXPECT_FALSE(QString::fromUtf8(content).contains(QStringLiteral("Пароль")));
  // Another write to the file keeps it private.
  TIniFile(ini).WriteString(QStringLiteral("QR"), QStringLiteral("ScaleToSave"), QStringLiteral("12"));
  EXPECT_EQ(QFile::permissions(ini) & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());

  store.Remove(QStringLiteral("Password"));
  EXPECT_EQ(store.Read(QStringLiteral("Password")), QString());
  EXPECT_TRUE(TIniFile(ini).ReadSection(QStringLiteral("MAIL")).isEmpty());
}

TEST(SecretStore, DamagedValueReadsAsNone) {
  QTemporaryDir dir;
  const QString ini = dir.filePath(QStringLiteral("GXProg.ini"));
  TFileOnly settings(ini);
  TSecretStore store(QStringLiteral("GXProg-test"), settings, QStringLiteral("MAIL"));
  for (const char *stored : {"ABC", "ZZ", "D0", "C3A", "0x41", "FFFE"}) {
    SCOPED_TRACE(stored);
    TIniFile(ini).WriteString(QStringLiteral("MAIL"), TSecretStore::FileKey(QStringLiteral("Password")), QString::fromLatin1(stored));
    EXPECT_EQ(store.Read(QStringLiteral("Password")), QString());
  }
  QString out;
  EXPECT_TRUE(TSecretStore::Decode(QStringLiteral("d0bf"), out));
  EXPECT_EQ(out, QStringLiteral("п"));
}

TEST(SecretStore, WithoutAnAnsweringDesktopStoreTheFileServes) {
  QTemporaryDir dir;
  const QString ini = dir.filePath(QStringLiteral("GXProg.ini"));
  // No session bus here: the desktop store cannot answer.
  const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
  qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
  TGXProgSettings settings(ini);
  TSecretStore store(QStringLiteral("GXProg-test"), settings, QStringLiteral("MAIL"));
  ASSERT_TRUE(store.Write(QStringLiteral("Password"), QStringLiteral("тайна")));
  EXPECT_EQ(store.Read(QStringLiteral("Password")), QStringLiteral("тайна"));
  EXPECT_TRUE(TIniFile(ini).ValueExists(QStringLiteral("MAIL"), TSecretStore::FileKey(QStringLiteral("Password"))));
  // Another store of the program's settings knows it too and goes to the file at once; settings of
  // another run try the desktop's store again.
  EXPECT_FALSE(TSecretStore(QStringLiteral("GXProg-test"), settings, QStringLiteral("QR")).KeychainEnabled());
  TGXProgSettings another(ini);
  EXPECT_TRUE(TSecretStore(QStringLiteral("GXProg-test"), another, QStringLiteral("MAIL")).KeychainEnabled());
  // A read is the first to find the desktop's store silent: the file answers, and the store is not
  // asked again; a removal asks it, and the file's copy goes too.
  EXPECT_EQ(TSecretStore(QStringLiteral("GXProg-test"), another, QStringLiteral("MAIL")).Read(QStringLiteral("Password")),
            QStringLiteral("тайна"));
  EXPECT_FALSE(TSecretStore(QStringLiteral("GXProg-test"), another, QStringLiteral("MAIL")).KeychainEnabled());
  TGXProgSettings third(ini);
  TSecretStore(QStringLiteral("GXProg-test"), third, QStringLiteral("MAIL")).Remove(QStringLiteral("Password"));
  EXPECT_FALSE(TIniFile(ini).ValueExists(QStringLiteral("MAIL"), TSecretStore::FileKey(QStringLiteral("Password"))));
  if (bus.isEmpty())
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
  else
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus);
}

// The secret goes into a file that is never in place with more than its owner's rights: it
// appears (created, or renamed over the old one) owner-only, and its rights are never changed
// after it appeared. Both for a new file and for one that other settings made readable to all.
TEST(SecretStore, TheFileIsOwnerOnlyFromTheMomentItIsInPlace) {
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "existing file" : "new file");
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("GXProg.ini"));
    if (existing) {
      TIniFile(ini).WriteString(QStringLiteral("QR"), QStringLiteral("ScaleToSave"), QStringLiteral("10"));
      QFile::setPermissions(ini, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                     QFileDevice::ReadOther);
    }
    const int watch = inotify_init1(IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, QFile::encodeName(dir.path()).constData(), IN_ATTRIB | IN_CREATE | IN_MOVED_TO),
              0);
    TFileOnly settings(ini);
    TSecretStore store(QStringLiteral("GXProg-test"), settings, QStringLiteral("MAIL"));
    ASSERT_TRUE(store.Write(QStringLiteral("Password"), QStringLiteral("тайна")));
    QStringList seen;
    alignas(inotify_event) char buffer[8192];
    for (ssize_t n; (n = read(watch, buffer, sizeof buffer)) > 0;)
      for (char *p = buffer; p < buffer + n;) {
        const auto *e = reinterpret_cast<const inotify_event *>(p);
        if (e->len > 0 && QString::fromLocal8Bit(e->name) == QStringLiteral("GXProg.ini"))
          seen << QLatin1String((e->mask & IN_ATTRIB) ? "rights" : "in place");
        p += sizeof(inotify_event) + e->len;
      }
    close(watch);
    EXPECT_EQ(seen, QStringList{QStringLiteral("in place")});
    EXPECT_EQ(QFile::permissions(ini) & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup |
                                         QFileDevice::WriteOther),
              QFileDevice::Permissions());
    EXPECT_EQ(store.Read(QStringLiteral("Password")), QStringLiteral("тайна"));
  }
}

// An empty secret written over a stored one removes it: it reads back as none and the file keeps
// no key for it; written where none is stored, it leaves no key either.
TEST(SecretStore, AnEmptySecretRemovesTheStoredOne) {
  QTemporaryDir dir;
  const QString ini = dir.filePath(QStringLiteral("GXProg.ini"));
  TFileOnly settings(ini);
  TSecretStore store(QStringLiteral("GXProg-test"), settings, QStringLiteral("MAIL"));
  const QString key = TSecretStore::FileKey(QStringLiteral("Password"));
  ASSERT_TRUE(store.Write(QStringLiteral("Password"), QStringLiteral("x")));
  ASSERT_TRUE(TIniFile(ini).ValueExists(QStringLiteral("MAIL"), key));
  EXPECT_TRUE(store.Write(QStringLiteral("Password"), QString()));
  EXPECT_EQ(store.Read(QStringLiteral("Password")), QString());
  EXPECT_FALSE(TIniFile(ini).ValueExists(QStringLiteral("MAIL"), key));
  EXPECT_TRUE(store.Write(QStringLiteral("Other"), QString()));
  EXPECT_FALSE(TIniFile(ini).ValueExists(QStringLiteral("MAIL"), TSecretStore::FileKey(QStringLiteral("Other"))));
}
