#pragma once
// The outgoing mail server settings the QR window mails its pictures with: server name, login,
// password, port, encryption choice and sender address, in "GXProg.ini" beside the program.
//
// [MAIL] Settings holds the five plain values as the hexadecimal form of their UTF-8 text (lines
// "ServerName=", "Login=", "Port=", "Shifr=", "SentToEmail=", separated by carriage returns);
// the password is kept apart in the secret store (the desktop's, or the same file readable by its
// owner only). A damaged stored value reads as no settings.
#include <QDialog>
#include <QString>

#include <memory>

class QComboBox;
class TGXProgSettings;
class QLineEdit;
class QPushButton;

class TfmSettingsEmail : public QDialog {
  Q_OBJECT
  Q_PROPERTY(QString ServerName READ ServerName WRITE SetServerName)
  Q_PROPERTY(QString Login READ Login WRITE SetLogin)
  Q_PROPERTY(QString Password READ Password WRITE SetPassword)
  Q_PROPERTY(QString Port READ Port WRITE SetPort)
  Q_PROPERTY(int Shifr READ Shifr WRITE SetShifr)
  Q_PROPERTY(QString EmailFrom READ EmailFrom WRITE SetEmailFrom)
public:
  // aSettings: the program's settings (outliving the window).
  explicit TfmSettingsEmail(TGXProgSettings &aSettings, QWidget *aParent = nullptr);
  ~TfmSettingsEmail() override;

  QString ServerName() const;
  void SetServerName(const QString &Value);
  QString Login() const;
  void SetLogin(const QString &Value);
  QString Password() const;
  void SetPassword(const QString &Value);
  QString Port() const;
  // The integer value of the text; 25 when it is not a number.
  void SetPort(const QString &Value);
  // 0 "С шифрованием", 1 "Без шифрования".
  int Shifr() const;
  // Only 0 and 1 are taken.
  void SetShifr(int Value);
  QString EmailFrom() const;
  void SetEmailFrom(const QString &Value);

  void LoadSettings();
  // False when the settings file or the secret store did not take the values.
  bool SaveSettings();

  TGXProgSettings &Settings() const { return *FSettings; }

  // "Сохранить" open to a press; the two buttons pressed (a disabled one ignores it).
  bool CanSave() const;
  void PressSave();
  void PressCancel();

protected:
  void showEvent(QShowEvent *e) override;

private:
  QLineEdit *edServerName = nullptr;
  QLineEdit *edLogin = nullptr;
  QLineEdit *edPassword = nullptr;
  QLineEdit *edPort = nullptr;
  QComboBox *cbShifr = nullptr;
  QLineEdit *edSentToEmail = nullptr;
  QPushButton *btnSave = nullptr;
  QPushButton *btnCancel = nullptr;

  void EditChanged();
  void SaveClick();

  TGXProgSettings *FSettings = nullptr;
};
