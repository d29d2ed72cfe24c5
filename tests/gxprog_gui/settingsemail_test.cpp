// The mail settings: first start, the save button's rule, storing and loading every field (the
// password through the secret store, never in clear in the settings file), a damaged value.
#include "gxprog_fixture.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include "inifile.h"
#include "uGXProgSettings.h"
#include "uSecretStore.h"
#include "uSettingsEmail.h"

using namespace gxgui;

class SettingsEmail : public GXProgTest {
protected:
  // The window's secrets go to the settings file, not to the desktop's store.
  static void FileOnly(TfmSettingsEmail &aWindow) { aWindow.Settings().Keychain.Enabled = false; }
};

TEST_F(SettingsEmail, FirstStartAndTheSaveButton) {
  TGXProgSettings values(SettingsFile());
  TfmSettingsEmail w(values);
  FileOnly(w);
  w.show();
  ASSERT_TRUE(WaitFor([&] { return w.isVisible(); }));
  EXPECT_EQ(w.windowTitle(), QStringLiteral("Сервер исходящей почты"));
  EXPECT_EQ(w.ServerName(), QString());
  EXPECT_EQ(w.Port(), QStringLiteral("25"));
  EXPECT_EQ(Find<QComboBox>(&w, QStringLiteral("cbShifr"))->currentText(), QStringLiteral("Без шифрования"));
  EXPECT_FALSE(w.CanSave());
  w.SetServerName(QStringLiteral("smtp.example.ru"));
  w.SetLogin(QStringLiteral("user"));
  w.SetPassword(QStringLiteral("secret"));
  w.SetEmailFrom(QStringLiteral("not an address"));
  EXPECT_FALSE(w.CanSave());
  w.SetEmailFrom(QStringLiteral("gx@example.ru"));
  EXPECT_TRUE(w.CanSave());
  EXPECT_EQ(Find<QLineEdit>(&w, QStringLiteral("edPassword"))->echoMode(), QLineEdit::Password);
  Screenshot(&w, QStringLiteral("gxprog_mail_settings.png"));
  w.SetLogin(QStringLiteral("  "));
  EXPECT_FALSE(w.CanSave());
  // The encryption list alone does not enable saving.
  w.SetShifr(0);
  EXPECT_FALSE(w.CanSave());
  w.SetShifr(7);
  EXPECT_EQ(w.Shifr(), 0);
  w.PressCancel();
  EXPECT_FALSE(TIniFile(SettingsFile()).ValueExists(QStringLiteral("MAIL"), QStringLiteral("Settings")));
}

TEST_F(SettingsEmail, EveryFieldComesBackAndThePasswordIsNotInTheFileInClear) {
  const QString password = QStringLiteral("Пароль 😀 ü=\"x\";");
  {
    TGXProgSettings values(SettingsFile());
    TfmSettingsEmail w(values);
    FileOnly(w);
    w.show();
    w.SetServerName(QStringLiteral("smtp.example.ru"));
    w.SetLogin(QStringLiteral("логин"));
    w.SetPassword(password);
    w.SetPort(QStringLiteral("587"));
    w.SetShifr(0);
    w.SetEmailFrom(QStringLiteral("gx@example.ru"));
    ASSERT_TRUE(w.CanSave());
    w.PressSave();
    EXPECT_EQ(w.result(), QDialog::Accepted);
  }
  TGXProgSettings rValues(SettingsFile());
  TfmSettingsEmail r(rValues);
  FileOnly(r);
  r.LoadSettings();
  EXPECT_EQ(r.ServerName(), QStringLiteral("smtp.example.ru"));
  EXPECT_EQ(r.Login(), QStringLiteral("логин"));
  EXPECT_EQ(r.Password(), password);
  EXPECT_EQ(r.Port(), QStringLiteral("587"));
  EXPECT_EQ(r.Shifr(), 0);
  EXPECT_EQ(r.EmailFrom(), QStringLiteral("gx@example.ru"));
  const QString file = ReadFile(QStringLiteral("GXProg.ini"));
  EXPECT_FALSE(file.contains(QStringLiteral("Пароль")));
  EXPECT_FALSE(file.contains(TSecretStore::Encode(password)) && file.contains(QStringLiteral("Password=")));
  EXPECT_EQ(QFile::permissions(SettingsFile()) & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
            QFileDevice::Permissions());

  // A port typed that is no number loads as 25.
  Find<QLineEdit>(&r, QStringLiteral("edPort"))->setText(QStringLiteral("abc"));
  ASSERT_TRUE(r.SaveSettings());
  r.LoadSettings();
  EXPECT_EQ(r.Port(), QStringLiteral("25"));
}

TEST_F(SettingsEmail, DamagedStoredValueCountsAsNone) {
  for (const char *stored : {"ABC", "XYZ0", "C3"}) {
    SCOPED_TRACE(stored);
    TIniFile(SettingsFile()).WriteString(QStringLiteral("MAIL"), QStringLiteral("Settings"), QString::fromLatin1(stored));
    TGXProgSettings values(SettingsFile());
    TfmSettingsEmail w(values);
    FileOnly(w);
    w.SetServerName(QStringLiteral("left over"));
    w.LoadSettings();
    EXPECT_EQ(w.ServerName(), QString());
    EXPECT_EQ(w.Password(), QString());
    EXPECT_EQ(w.Port(), QStringLiteral("25"));
    EXPECT_EQ(w.Shifr(), 1);
  }
}
