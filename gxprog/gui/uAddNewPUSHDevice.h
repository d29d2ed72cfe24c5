#pragma once
// The push-device setup dialog ("Настройка подключения к прибору через Web"): for a terminal the
// search found, its own address, the device server it shall report to and whether that uses HTTPS.
// The dialog collects and checks the values and records the server in the saved servers of the
// device-server settings; the search dialog writes them into the terminal.
#include <QDialog>
#include <QStringList>

#include "qvkControls.h"

class QComboBox;
class QPlainTextEdit;
class TIPMaskEdit;
class TPushServerSettingFrm;

// Both addresses as typed split at "."; the first three parts equal as texts.
bool IsSameSubnet(const QString &aFirst, const QString &aSecond);

class TAddNewPUSHDevice : public QDialog {
  Q_OBJECT
public:
  explicit TAddNewPUSHDevice(TPushServerSettingFrm *aSettings, QWidget *aParent = nullptr);

  // The found terminal's record (name=value lines), set before the dialog is shown; not owned.
  void SetCurrentDevice(const QStringList *aRecord) { FCurrentDevice = aRecord; }
  QString IPAddress() const;
  QString CloudIPAddress() const;
  QString CloudSSLSupport() const;
  QString CloudPort() const { return QStringLiteral("8099"); }

  void CheckInput();
  void btnSaveSettingClick();

  // What the installer does here: the server's address typed, HTTPS chosen, "Сохранить" pressed
  // (ignored while disabled); and what the dialog shows.
  void TypeServerAddress(const QString &aIP);
  void UseHTTPS(bool aOn);
  void PressSave();
  bool CanSave() const;
  QString ModelName() const;

  void done(int aResult) override;

protected:
  void showEvent(QShowEvent *aEvent) override;

private:
  void ChooseServer(int aIndex);

  TqvkLabel *lModelName = nullptr;
  TqvkLabel *lSerialNumber = nullptr;
  TIPMaskEdit *meIP = nullptr;
  TIPMaskEdit *meCloudIPAddress = nullptr;
  TqvkCheckBox *chbUseHTTPSProt = nullptr;
  QComboBox *cmbGXServerList = nullptr;
  TqvkLabel *lbServerList = nullptr;
  QPlainTextEdit *memPushHint = nullptr;
  TqvkButton *btnSaveSetting = nullptr;
  TqvkButton *btnCancel = nullptr;

  TPushServerSettingFrm *FSettings;
  const QStringList *FCurrentDevice = nullptr;
  bool FClosingOK = false;
};
