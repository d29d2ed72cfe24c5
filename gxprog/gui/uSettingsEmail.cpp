/*
 * Moves the mail server settings between the program's settings, the secret store and the fields
 * of a dialog. Each show event reloads the fields through LoadSettings, so edits that were not
 * saved are lost. Text changes go through EditChanged, which decides whether the save button is
 * open. A press runs SaveClick, which closes the dialog only when SaveSettings reports success.
 */
#include "uSettingsEmail.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include "qvkDialogs.h"
#include "uDialogButtons.h"
#include "uMailSender.h"
#include "uGXProgSettings.h"
#include "uSecretStore.h"

namespace {

const QString cSection = QStringLiteral("MAIL");
const QString cSettings = QStringLiteral("Settings");
const QString cPassword = QStringLiteral("Password");

// Reading and writing both go through here, so the password is looked up under the same program
// name and section it was stored under.
TSecretStore MailSecrets(TGXProgSettings &aSettings) { return TSecretStore(QStringLiteral("GXProg"), aSettings, cSection); }

// Made without a parent: the field gets one when its form joins the dialog's layout. The limit of
// 200 characters also cuts text set by the program.
QLineEdit *Edit(const char *aName, QLineEdit::EchoMode aEcho = QLineEdit::Normal) {
  auto *e = new QLineEdit;
  e->setObjectName(QString::fromLatin1(aName));
  e->setMaxLength(200);
  e->setEchoMode(aEcho);
  e->setMinimumWidth(260);
  return e;
}

} // namespace

TfmSettingsEmail::TfmSettingsEmail(TGXProgSettings &aSettings, QWidget *aParent) : QDialog(aParent), FSettings(&aSettings) {
  setObjectName(QStringLiteral("fmSettingsEmail"));
  setWindowTitle(QStringLiteral("Сервер исходящей почты"));
  auto *root = new QVBoxLayout(this);
  auto *form = new QFormLayout;
  edServerName = Edit("edServerName");
  edLogin = Edit("edLogin");
  edPassword = Edit("edPassword", QLineEdit::Password);
  edPort = Edit("edPort");
  cbShifr = new QComboBox;
  cbShifr->setObjectName(QStringLiteral("cbShifr"));
  cbShifr->addItems({QStringLiteral("С шифрованием"), QStringLiteral("Без шифрования")});
  cbShifr->setCurrentIndex(1);
  edSentToEmail = Edit("edSentToEmail");
  form->addRow(QStringLiteral("Имя сервера:"), edServerName);
  form->addRow(QStringLiteral("Логин:"), edLogin);
  form->addRow(QStringLiteral("Пароль:"), edPassword);
  form->addRow(QStringLiteral("Порт:"), edPort);
  form->addRow(QStringLiteral("Тип шифрования:"), cbShifr);
  form->addRow(QStringLiteral("Адрес отправителя:"), edSentToEmail);
  root->addLayout(form);
  // Sets both buttons, which are null until here, so their names and connections have to come
  // after it.
  root->addLayout(SaveCloseRow(nullptr, btnSave, btnCancel));
  btnSave->setObjectName(QStringLiteral("btnSave"));
  btnCancel->setObjectName(QStringLiteral("btnCancel"));
  for (QLineEdit *e : {edServerName, edLogin, edPassword, edPort, edSentToEmail})
    connect(e, &QLineEdit::textChanged, this, &TfmSettingsEmail::EditChanged);
  connect(btnSave, &QPushButton::clicked, this, &TfmSettingsEmail::SaveClick);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

TfmSettingsEmail::~TfmSettingsEmail() = default;


QString TfmSettingsEmail::ServerName() const { return edServerName->text(); }
void TfmSettingsEmail::SetServerName(const QString &Value) { edServerName->setText(Value); }
QString TfmSettingsEmail::Login() const { return edLogin->text(); }
void TfmSettingsEmail::SetLogin(const QString &Value) { edLogin->setText(Value); }
QString TfmSettingsEmail::Password() const { return edPassword->text(); }
void TfmSettingsEmail::SetPassword(const QString &Value) { edPassword->setText(Value); }
bool TfmSettingsEmail::CanSave() const { return btnSave->isEnabled(); }
void TfmSettingsEmail::PressSave() { btnSave->click(); }
void TfmSettingsEmail::PressCancel() { btnCancel->click(); }

QString TfmSettingsEmail::Port() const { return edPort->text(); }
// Rewrites the number in plain form: " 0587 " becomes "587". Empty text, as from a missing stored
// value, gives 25.
void TfmSettingsEmail::SetPort(const QString &Value) {
  bool ok = false;
  const int port = Value.trimmed().toInt(&ok);
  edPort->setText(QString::number(ok ? port : 25));
}
int TfmSettingsEmail::Shifr() const { return cbShifr->currentIndex(); }
void TfmSettingsEmail::SetShifr(int Value) {
  if (Value == 0 || Value == 1) cbShifr->setCurrentIndex(Value);
}
QString TfmSettingsEmail::EmailFrom() const { return edSentToEmail->text(); }
void TfmSettingsEmail::SetEmailFrom(const QString &Value) { edSentToEmail->setText(Value); }

void TfmSettingsEmail::LoadSettings() {
  QString text;
  // With nothing stored, text stays empty: the fields come up blank, the port as 25 and the
  // encryption choice as 1. The password is read only when this decoding worked.
  const bool stored = FSettings->IsStored(cSection, cSettings) &&
                      TSecretStore::Decode(FSettings->Stored(cSection, cSettings), text);
  QHash<QString, QString> values;
  for (const QString &line : text.split(QRegularExpression(QStringLiteral("[\r\n]")), Qt::SkipEmptyParts)) {
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    // Splits at the first "=" only, so "Login=a=b" keeps "a=b". Lines without a name are skipped,
    // and of two with the same name the first wins.
    if (eq > 0 && !values.contains(line.left(eq))) values.insert(line.left(eq), line.mid(eq + 1));
  }
  SetServerName(values.value(QStringLiteral("ServerName")));
  SetLogin(values.value(QStringLiteral("Login")));
  SetPort(values.value(QStringLiteral("Port")));
  bool ok = false;
  const int shifr = values.value(QStringLiteral("Shifr")).toInt(&ok);
  // Reset first, because SetShifr ignores other numbers: a stored 7 would otherwise leave the
  // choice from the last showing.
  cbShifr->setCurrentIndex(1);
  if (ok) SetShifr(shifr);
  SetEmailFrom(values.value(QStringLiteral("SentToEmail")));
  SetPassword(stored ? MailSecrets(*FSettings).Read(cPassword) : QString());
}

bool TfmSettingsEmail::SaveSettings() {
  const QString text = QStringLiteral("ServerName=") + ServerName() + QLatin1Char('\r') + QStringLiteral("Login=") +
                       Login() + QLatin1Char('\r') + QStringLiteral("Port=") + Port() + QLatin1Char('\r') +
                       QStringLiteral("Shifr=") + QString::number(Shifr()) + QLatin1Char('\r') +
                       QStringLiteral("SentToEmail=") + EmailFrom();
  // Written first and its result kept, so the plain settings are still stored when the password is
  // not; either failure gives false.
  const bool passwordKept = MailSecrets(*FSettings).Write(cPassword, Password());
  return FSettings->Store(cSection, cSettings, TSecretStore::Encode(text), false) && passwordKept;
}

void TfmSettingsEmail::showEvent(QShowEvent *e) {
  QDialog::showEvent(e);
  LoadSettings();
  edPort->setValidator(new QIntValidator(0, 2147483647, edPort));
  // Has to come last: filling the fields fires EditChanged, which can open the button although the
  // user has edited nothing.
  btnSave->setEnabled(false);
}

// All five fields are required, the password included, and a text of blanks counts as empty.
void TfmSettingsEmail::EditChanged() {
  bool all = true;
  for (QLineEdit *e : {edServerName, edLogin, edPassword, edPort, edSentToEmail})
    if (e->text().trimmed().isEmpty()) all = false;
  btnSave->setEnabled(all && IsValidMailAddress(edSentToEmail->text().trimmed()));
}

void TfmSettingsEmail::SaveClick() {
  if (!btnSave->isEnabled()) return;
  if (!SaveSettings()) {
    // The dialog stays open with its values, so the save can be tried again.
    TqvkDialogs::Message(this, QStringLiteral("Ошибка"), QStringLiteral("Не удалось сохранить параметры сервера исходящей почты!"),
                         TqvkDialogRequest::mtError, false);
    return;
  }
  accept();
}
