/*
 * Collects the addresses that tie one terminal to a device server. Showing the dialog loads the
 * fields from the terminal's record and offers server URLs; an edit of either address, or a pick
 * from the list, ends in CheckInput, which decides whether saving is possible. Saving asks for
 * confirmation, records the URL in the settings, sets FClosingOK and accepts. Accepting and
 * rejecting both pass through done, which uses that flag to tell a confirmed save from another way
 * of closing. The caller then reads the results from the controls through the getters.
 */
#include "uAddNewPUSHDevice.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "uLocalAddresses.h"
#include "qvkDialogs.h"
#include "uBIOPushGXServerConnection.h"
#include "uMaskEdits.h"
#include "uPushServerSettingFrm.h"

namespace {

const QString cCaption = QStringLiteral("Настройка прибора");

QString Value(const QStringList *aRecord, const QString &aName) {
  if (!aRecord) return QString();
  for (const QString &line : *aRecord)
    if (line.startsWith(aName + QLatin1Char('='))) return line.mid(aName.size() + 1);
  return QString();
}

} // namespace

bool IsSameSubnet(const QString &aFirst, const QString &aSecond) {
  const QStringList a = QString(aFirst).remove(QLatin1Char(' ')).split(QLatin1Char('.'));
  const QStringList b = QString(aSecond).remove(QLatin1Char(' ')).split(QLatin1Char('.'));
  if (a.size() < 3 || b.size() < 3) return false;
  for (int i = 0; i < 3; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

TAddNewPUSHDevice::TAddNewPUSHDevice(TPushServerSettingFrm *aSettings, QWidget *aParent)
    : QDialog(aParent), FSettings(aSettings) {
  setObjectName(QStringLiteral("AddNewPUSHDevice"));
  setWindowTitle(QStringLiteral("Настройка подключения к прибору через Web"));
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

  auto *device = new TqvkGroupBox(QStringLiteral("  Настройки Ethernet прибора  "), this);
  lModelName = new TqvkLabel(QString(), this);
  lModelName->setObjectName(QStringLiteral("lModelName"));
  lSerialNumber = new TqvkLabel(QString(), this);
  lSerialNumber->setObjectName(QStringLiteral("lSerialNumber"));
  meIP = new TIPMaskEdit(this);
  meIP->setObjectName(QStringLiteral("meIP"));
  meIP->setAlignment(Qt::AlignCenter);
  auto *deviceForm = new QFormLayout(device);
  deviceForm->addRow(QStringLiteral("Модель:"), lModelName);
  deviceForm->addRow(QStringLiteral("Серийный номер:"), lSerialNumber);
  deviceForm->addRow(QStringLiteral("IP-адрес:"), meIP);

  auto *cloud = new TqvkGroupBox(QStringLiteral("  Настройка облачного Web сервера  "), this);
  meCloudIPAddress = new TIPMaskEdit(this);
  meCloudIPAddress->setObjectName(QStringLiteral("meCloudIPAddress"));
  meCloudIPAddress->setAlignment(Qt::AlignCenter);
  chbUseHTTPSProt = new TqvkCheckBox(QStringLiteral("Использовать защищенное соединение: "), this);
  chbUseHTTPSProt->setObjectName(QStringLiteral("chbUseHTTPSProt"));
  chbUseHTTPSProt->setLayoutDirection(Qt::RightToLeft);
  lbServerList = new TqvkLabel(QStringLiteral("Ранее настроенные web серверы:"), this);
  lbServerList->setObjectName(QStringLiteral("lbServerList"));
  cmbGXServerList = new QComboBox(this);
  cmbGXServerList->setObjectName(QStringLiteral("cmbGXServerList"));
  auto *cloudForm = new QFormLayout(cloud);
  cloudForm->addRow(QStringLiteral("IP-адрес:"), meCloudIPAddress);
  cloudForm->addRow(chbUseHTTPSProt);
  cloudForm->addRow(lbServerList);
  cloudForm->addRow(cmbGXServerList);

  memPushHint = new QPlainTextEdit(this);
  memPushHint->setObjectName(QStringLiteral("memPushHint"));
  memPushHint->setReadOnly(true);
  memPushHint->setPlainText(QStringLiteral(
      "Для подключения прибора к GXProg по протоколу PUSH необходимо задать три параметра: IP-адрес прибора, "
      "IP-адрес облачного сервера и протокол обмена (HTTP или HTTPS).\n"
      "IP-адрес прибора и IP-адрес сервера должны находиться в одной подсети.\n"
      "После изменения настроек подключения прибор будет перезагружен.\n"
      "После перезагрузки прибора подключите web сервер через меню \"Web сервер\\Подключиться к серверу\"."));

  btnSaveSetting = new TqvkButton(QStringLiteral("Сохранить"), this);
  btnSaveSetting->setObjectName(QStringLiteral("btnSaveSetting"));
  btnCancel = new TqvkButton(QStringLiteral("Отмена"), this);
  btnCancel->setObjectName(QStringLiteral("btnCancel"));
  auto *buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(btnSaveSetting);
  buttons->addWidget(btnCancel);
  auto *main = new QVBoxLayout(this);
  main->addWidget(device);
  main->addWidget(cloud);
  main->addWidget(memPushHint, 1);
  main->addLayout(buttons);
  resize(430, 520);

  // textChanged also fires when code changes the text, so an address filled in by ChooseServer is
  // checked like a typed one.
  connect(meIP, &QLineEdit::textChanged, this, &TAddNewPUSHDevice::CheckInput);
  connect(meCloudIPAddress, &QLineEdit::textChanged, this, &TAddNewPUSHDevice::CheckInput);
  // activated fires only on a choice by the user. Filling the list and selecting its first entry
  // in showEvent therefore leaves the address from the terminal's record alone.
  connect(cmbGXServerList, &QComboBox::activated, this, &TAddNewPUSHDevice::ChooseServer);
  connect(btnSaveSetting, &QPushButton::clicked, this, &TAddNewPUSHDevice::btnSaveSettingClick);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

QString TAddNewPUSHDevice::IPAddress() const { return QString(meIP->displayText()).remove(QLatin1Char(' ')); }
QString TAddNewPUSHDevice::CloudIPAddress() const {
  return QString(meCloudIPAddress->displayText()).remove(QLatin1Char(' '));
}
QString TAddNewPUSHDevice::CloudSSLSupport() const {
  return chbUseHTTPSProt->isChecked() ? QStringLiteral("1") : QStringLiteral("0");
}

void TAddNewPUSHDevice::TypeServerAddress(const QString &aIP) { meCloudIPAddress->SetIPText(aIP); }
void TAddNewPUSHDevice::UseHTTPS(bool aOn) { chbUseHTTPSProt->setChecked(aOn); }
void TAddNewPUSHDevice::PressSave() { btnSaveSetting->click(); }
bool TAddNewPUSHDevice::CanSave() const { return btnSaveSetting->isEnabled(); }
QString TAddNewPUSHDevice::ModelName() const { return lModelName->text(); }

void TAddNewPUSHDevice::showEvent(QShowEvent *aEvent) {
  // A flag left from an earlier save would let an accept that did not come from the save button
  // pass done without the question.
  FClosingOK = false;
  cmbGXServerList->clear();
  const QStringList saved = FSettings ? FSettings->ServerList() : QStringList();
  if (!saved.isEmpty()) {
    lbServerList->SetCaption(QStringLiteral("Ранее настроенные web серверы:"));
    // The normalized URL is only what the list shows; ChooseServer parses the item data, which
    // keeps the URL as it was saved.
    for (const QString &url : saved) cmbGXServerList->addItem(TBIOAPIPushClient::normalizeURL(url, true), url);
  } else {
    lbServerList->SetCaption(QStringLiteral("Локальные web интерфейсы:"));
    // The machine's own interfaces, as the search sweeps them: a terminal cannot report to loopback.
    for (const QString &ip : WithoutLoopback(FSettings ? FSettings->OS().LocalIPList() : GetLocalIPList())) {
      const QString url = QStringLiteral("http://") + ip + QStringLiteral(":8099");
      cmbGXServerList->addItem(url, url);
    }
  }
  if (cmbGXServerList->count() > 0) cmbGXServerList->setCurrentIndex(0);
  if (FCurrentDevice) {
    lSerialNumber->SetCaption(Value(FCurrentDevice, QStringLiteral("SerialNumber")));
    lModelName->SetCaption(Value(FCurrentDevice, QStringLiteral("Type")));
    meIP->SetIPText(Value(FCurrentDevice, QStringLiteral("IP")));
    meCloudIPAddress->SetIPText(Value(FCurrentDevice, QStringLiteral("CloudSrvIP")));
    // Only the exact text "1" switches HTTPS on; a record without this line switches it off.
    // CloudSSLSupport gives the choice back in the same form.
    chbUseHTTPSProt->setChecked(Value(FCurrentDevice, QStringLiteral("SupportSSL")) == QLatin1String("1"));
  }
  // Needed even when the fields were just set: a text that stays the same sends no textChanged, so
  // on a first show with empty addresses the save button would keep its initial enabled state.
  CheckInput();
  QDialog::showEvent(aEvent);
}

void TAddNewPUSHDevice::ChooseServer(int aIndex) {
  if (aIndex < 0) return;
  const TAddress a = TBIOAPIPushClient::parseURL(cmbGXServerList->itemData(aIndex).toString());
  meCloudIPAddress->SetIPText(a.Host);
  chbUseHTTPSProt->setChecked(a.Protocol.compare(QLatin1String("https"), Qt::CaseInsensitive) == 0);
}

void TAddNewPUSHDevice::CheckInput() {
  // Disabled first, so that the early return for an unfilled address leaves saving impossible.
  btnSaveSetting->setEnabled(false);
  if (meIP->IsEmptyMask() || meCloudIPAddress->IsEmptyMask()) return;
  btnSaveSetting->setEnabled(IsValidIPAddress(meIP->IPText()) && IsValidIPAddress(meCloudIPAddress->IPText()) &&
                             IsSameSubnet(IPAddress(), CloudIPAddress()));
}

void TAddNewPUSHDevice::btnSaveSettingClick() {
  if (!TqvkDialogs::Message(this, cCaption, QStringLiteral("Сохранить изменения?"), TqvkDialogRequest::mtConfirmation, true))
    return;
  const QString url = (chbUseHTTPSProt->isChecked() ? QStringLiteral("https://") : QStringLiteral("http://")) +
                      CloudIPAddress() + QStringLiteral(":8099");
  if (FSettings && !FSettings->ServerList().contains(url)) {
    FSettings->SaveServerIntoList(url);
    FSettings->SetServerAddress(url);
  }
  // Must come before accept, which calls done, where the flag is tested.
  FClosingOK = true;
  accept();
}

// Returning without calling QDialog::done keeps the dialog open, which is how a refused
// cancellation goes back to editing. An accept without the flag is treated as a cancellation too,
// and the caller then gets Rejected.
void TAddNewPUSHDevice::done(int aResult) {
  if (aResult != QDialog::Accepted || !FClosingOK) {
    if (!TqvkDialogs::Message(this, cCaption, QStringLiteral("Отменить подключение прибора?"),
                              TqvkDialogRequest::mtConfirmation, true))
      return;
    aResult = QDialog::Rejected;
  }
  QDialog::done(aResult);
}
