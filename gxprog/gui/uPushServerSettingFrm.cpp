#include "uPushServerSettingFrm.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QSpinBox>
#include <QTabWidget>
#include <QThread>
#include <QVBoxLayout>

#include "qvkDialogs.h"
#include "uBIOPushGXServerConnection.h"
#include "uBusyRunner.h"
#include "uClockWait.h"
#include "uGXProgSettings.h"
#include "uMaskEdits.h"
#include "uSecretStore.h"

namespace {

const QString cCaptionWeb = QStringLiteral("Подключение через Web");
const QString cCaptionList = QStringLiteral("Список Web серверов");
const QString cConnect = QStringLiteral("Подключиться к серверу");
const QString cDisconnect = QStringLiteral("Отключиться от сервера");

// A URL from its parts: protocol://[user[:password]@proxy:port/]host:port.
QString ComposeURL(const TAddress &a, bool aWithPassword) {
  QString r = a.Protocol + QStringLiteral("://");
  if (!a.Proxy.ProxyServer.isEmpty()) {
    if (!a.Proxy.ProxyUsername.trimmed().isEmpty()) {
      r += a.Proxy.ProxyUsername.trimmed();
      if (aWithPassword) r += QLatin1Char(':') + a.Proxy.ProxyPassword;
    }
    r += QLatin1Char('@') + a.Proxy.ProxyServer + QLatin1Char(':') + QString::number(a.Proxy.ProxyPort) + QLatin1Char('/');
  }
  return r + a.Host + QLatin1Char(':') + a.Port;
}

// An empty mask is no host (not ".0.0.0").
QString MaskedHost(const TIPMaskEdit *aEdit) { return aEdit->IsEmptyMask() ? QString() : aEdit->IPText(); }

bool HasProxyUser(const QString &aURL) {
  const TAddress a = TBIOAPIPushClient::parseURL(aURL);
  return !a.Proxy.ProxyServer.isEmpty() && !a.Proxy.ProxyUsername.trimmed().isEmpty();
}

} // namespace

// ------------------------------------------------------------------------------------------------

TPushServerSettingFrm::TPushServerSettingFrm(TGXProgSettings &aSettings, const QString &aExePath, TqvkClock &aClock,
                                             QWidget *aParent, TPushServerOS aOS)
    : QDialog(aParent), FSettings(&aSettings),
      FSecrets(std::make_unique<TSecretStore>(QStringLiteral("GXProg"), aSettings, QStringLiteral("SECRETS"))),
      FSession(std::make_unique<TPushServerSession>(aSettings, aExePath, aClock, std::move(aOS))) {
  setObjectName(QStringLiteral("PushServerSettingFrm"));
  FRunner = new TBusyRunner(this);
  FRunner->SetClock(aClock);
  // The window keeps painting while the session waits for the local server.
  FSession->WhileWaiting = [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 20); };
  WireSession();
  setWindowTitle(QStringLiteral("Настройки web доступа"));
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
  BuildPages();
  ConnectControls();
  LoadStored();

  FSession->StartWatchdog(FSession->Applied().RunStartup);

  PageControl1->setCurrentWidget(tsStart);
  FStartTag = 0;
  btnStart->setProperty("Tag", 0);
  CheckInput();
}

// The link asks and tells through this window, and runs its requests under its overlay; what it
// tells the main window goes on through the link.
void TPushServerSettingFrm::WireSession() {
  FSession->SetHost(this);
  connect(FSession.get(), &TPushServerSession::TerminalStatusChanged, this,
          [this](int aToken, TPushTerminalStatus aStatus) {
            if (OnDeviceAction) OnDeviceAction(aToken, aStatus);
          });
  connect(FSession.get(), &TPushServerSession::DeviceListRead, this, [this] {
    if (OnDeviceListReaded) OnDeviceListReaded();
  });
}

bool TPushServerSettingFrm::Ask(const QString &aText) {
  return TqvkDialogs::Message(this, cCaptionWeb, aText, TqvkDialogRequest::mtConfirmation, true);
}

void TPushServerSettingFrm::TellError(const QString &aText) {
  TqvkDialogs::Message(this, cCaptionWeb, aText, TqvkDialogRequest::mtError, false);
}

// On a worker under the overlay of the window the request was asked from.
void TPushServerSettingFrm::RunWork(const QString &aText, const std::function<void()> &aWork,
                                    const std::function<void()> &aCancel, bool aOverlay) {
  FRunner->SetHost(isVisible() || !parentWidget() ? static_cast<QWidget *>(this) : parentWidget());
  TBusyRunner::TScope scope(*FRunner, aText, 0, {}, true, aOverlay);
  FRunner->Run(QString(), aWork, aCancel);
}

// The settings as the window shows them now: the session acts on these.
TGXProgPushSettings TPushServerSettingFrm::Shown() const {
  TGXProgPushSettings shown = FSettings->Push;
  shown.Address = GetServerAddress();
  shown.PollInterval = sePollInterval->value();
  shown.RunStartup = chbRunStartup->isChecked();
  return shown;
}

void TPushServerSettingFrm::ApplyShown() { FSession->Apply(Shown()); }

void TPushServerSettingFrm::BuildPages() {
  PageControl1 = new QTabWidget(this);
  PageControl1->setObjectName(QStringLiteral("PageControl1"));
  tsStart = new QWidget;
  tsStart->setObjectName(QStringLiteral("tsStart"));
  tsStart->setProperty("Tag", 0);
  tsList = new QWidget;
  tsList->setObjectName(QStringLiteral("tsList"));
  tsList->setProperty("Tag", 1);
  PageControl1->addTab(tsStart, QStringLiteral("Клиент"));
  PageControl1->addTab(tsList, QStringLiteral("Сохраненные сервера"));
  BuildStartPage();
  BuildListPage();

  btnSave = new TqvkButton(QStringLiteral("Сохранить"));
  btnSave->setObjectName(QStringLiteral("btnSave"));
  btnSave->setDefault(true);
  btnSave->setEnabled(false);
  btnCancel = new TqvkButton(QStringLiteral("Закрыть"));
  btnCancel->setObjectName(QStringLiteral("btnCancel"));
  auto *buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(btnSave);
  buttons->addWidget(btnCancel);
  auto *main = new QVBoxLayout(this);
  main->addWidget(PageControl1);
  main->addLayout(buttons);
}

// "Клиент": the server's address and options, the proxy, the connect button.
void TPushServerSettingFrm::BuildStartPage() {
  meIPAddress = new TIPMaskEdit;
  meIPAddress->setObjectName(QStringLiteral("meIPAddress"));
  edPort = new TPortEdit;
  edPort->setObjectName(QStringLiteral("edPort"));
  edPort->setText(QStringLiteral("8099"));
  chbUseHTTPSProt = new TqvkCheckBox(QStringLiteral("Использовать защищенное соединение: "));
  chbUseHTTPSProt->setObjectName(QStringLiteral("chbUseHTTPSProt"));
  chbUseHTTPSProt->setLayoutDirection(Qt::RightToLeft);
  sePollInterval = new QSpinBox;
  sePollInterval->setObjectName(QStringLiteral("sePollInterval"));
  sePollInterval->setRange(TGXProgPushSettings::cLeastPollInterval, TGXProgPushSettings::cGreatestPollInterval);
  sePollInterval->setSingleStep(100);
  sePollInterval->setValue(TGXProgPushSettings::cDefaultPollInterval);
  chbRunStartup = new TqvkCheckBox(QStringLiteral("Запускать при старте программы: "));
  chbRunStartup->setObjectName(QStringLiteral("chbRunStartup"));
  chbRunStartup->setLayoutDirection(Qt::RightToLeft);
  chbRunStartup->setChecked(true);
  chbUseProxy = new TqvkCheckBox(QStringLiteral("Использовать прокси-сервер: "));
  chbUseProxy->setObjectName(QStringLiteral("chbUseProxy"));
  chbUseProxy->setLayoutDirection(Qt::RightToLeft);
  edProxyAddress = new TIPMaskEdit;
  edProxyAddress->setObjectName(QStringLiteral("edProxyAddress"));
  edProxyPort = new TPortEdit;
  edProxyPort->setObjectName(QStringLiteral("edProxyPort"));
  edProxyPort->setText(QStringLiteral("0"));
  edProxyUser = new QLineEdit;
  edProxyUser->setObjectName(QStringLiteral("edProxyUser"));
  edProxyPassw = new QLineEdit;
  edProxyPassw->setObjectName(QStringLiteral("edProxyPassw"));
  edProxyPassw->setEchoMode(QLineEdit::Password);
  btnStart = new TqvkButton(cConnect);
  btnStart->setObjectName(QStringLiteral("btnStart"));
  QFont bold = btnStart->font();
  bold.setBold(true);
  btnStart->setFont(bold);

  auto *server = new QGroupBox(QStringLiteral("Сервер"));
  auto *serverForm = new QFormLayout(server);
  serverForm->addRow(QStringLiteral("Адрес: "), meIPAddress);
  serverForm->addRow(QStringLiteral("Порт: "), edPort);
  serverForm->addRow(chbUseHTTPSProt);
  serverForm->addRow(QStringLiteral("Интервал опроса (мсек): "), sePollInterval);
  serverForm->addRow(chbRunStartup);
  auto *proxy = new QGroupBox(QStringLiteral("Прокси-сервер"));
  auto *proxyForm = new QFormLayout(proxy);
  proxyForm->addRow(chbUseProxy);
  proxyForm->addRow(QStringLiteral("Адрес: "), edProxyAddress);
  proxyForm->addRow(QStringLiteral("Порт: "), edProxyPort);
  proxyForm->addRow(QStringLiteral("Имя: "), edProxyUser);
  proxyForm->addRow(QStringLiteral("Пароль: "), edProxyPassw);
  auto *startPage = new QVBoxLayout(tsStart);
  startPage->addWidget(server);
  startPage->addWidget(proxy);
  startPage->addWidget(btnStart);
  startPage->addStretch(1);
}

// "Сохраненные сервера": the saved servers and their menu.
void TPushServerSettingFrm::BuildListPage() {
  lbServerList = new QListWidget;
  lbServerList->setObjectName(QStringLiteral("lbServerList"));
  lbServerList->setContextMenuPolicy(Qt::CustomContextMenu);
  pmServerList = new QMenu(this);
  pmServerList->setObjectName(QStringLiteral("pmServerList"));
  miSelectSrv = pmServerList->addAction(QStringLiteral("Выбрать"));
  miSelectSrv->setObjectName(QStringLiteral("miSelectSrv"));
  miDelSrv = pmServerList->addAction(QStringLiteral("Удалить"));
  miDelSrv->setObjectName(QStringLiteral("miDelSrv"));
  miClearSrvList = pmServerList->addAction(QStringLiteral("Очистить список"));
  miClearSrvList->setObjectName(QStringLiteral("miClearSrvList"));
  auto *listPage = new QVBoxLayout(tsList);
  listPage->addWidget(lbServerList);
}

void TPushServerSettingFrm::ConnectControls() {
  for (QLineEdit *e : {static_cast<QLineEdit *>(meIPAddress), static_cast<QLineEdit *>(edPort),
                       static_cast<QLineEdit *>(edProxyAddress), static_cast<QLineEdit *>(edProxyPort),
                       edProxyUser, edProxyPassw})
    connect(e, &QLineEdit::textChanged, this, [this] {
      ApplyShown();
      CheckInput();
    });
  connect(chbUseHTTPSProt, &QCheckBox::toggled, this, &TPushServerSettingFrm::ApplyShown);
  connect(chbUseProxy, &QCheckBox::toggled, this, [this](bool on) {
    for (QWidget *w : {static_cast<QWidget *>(edProxyAddress), static_cast<QWidget *>(edProxyPort),
                       static_cast<QWidget *>(edProxyUser), static_cast<QWidget *>(edProxyPassw)})
      w->setEnabled(on);
    ApplyShown();
    CheckInput();
  });
  connect(sePollInterval, &QSpinBox::valueChanged, this, &TPushServerSettingFrm::ApplyShown);
  connect(btnStart, &QPushButton::clicked, this, &TPushServerSettingFrm::PressStart);
  connect(btnSave, &QPushButton::clicked, this, [this] {
    if (PageControl1->currentWidget() == tsList) SelectServer();
    else Save();
  });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(PageControl1, &QTabWidget::currentChanged, this, [this] {
    if (PageControl1->currentWidget() == tsList) UpdateListPage();
    else {
      btnSave->SetCaption(QStringLiteral("Сохранить"));
      CheckInput();
    }
  });
  connect(lbServerList, &QListWidget::itemSelectionChanged, this, &TPushServerSettingFrm::UpdateListPage);
  connect(lbServerList, &QListWidget::itemDoubleClicked, this, [this] {
    if (btnSave->isEnabled()) SelectServer();
  });
  connect(lbServerList, &QWidget::customContextMenuRequested, this, [this](const QPoint &p) {
    UpdateListPage();
    pmServerList->popup(lbServerList->mapToGlobal(p));
  });
  connect(miSelectSrv, &QAction::triggered, this, &TPushServerSettingFrm::SelectServer);
  connect(miDelSrv, &QAction::triggered, this, &TPushServerSettingFrm::DeleteServer);
  connect(miClearSrvList, &QAction::triggered, this, &TPushServerSettingFrm::ClearServerList);
}

// The stored settings, shown and applied to the link.
void TPushServerSettingFrm::LoadStored() {
  // The grace time's key is put into an existing file for the installer to edit. A file that does
  // not take it (read-only) is shown all the same: what it holds is what the utility works with.
  const bool stored = QFileInfo::exists(FSettings->FileName());
  FSettings->WriteMissingCloseIfNotResponding();
  const TGXProgPushSettings push = stored ? FSettings->Push : TGXProgPushSettings();
  if (!push.Address.isEmpty())
    SetServerAddress(HasProxyUser(push.Address) ? UrlWithPassword(push.Address, FSecrets->Read(push.Address)) : push.Address);
  sePollInterval->setValue(push.PollInterval);
  chbRunStartup->setChecked(push.RunStartup);
  if (stored) {
    LoadServerList();
    if (lbServerList->count() == 0 && !TBIOAPIPushClient::parseURL(GetServerAddress()).Host.isEmpty())
      SaveServerIntoList(GetServerAddress());
  }
  chbUseProxy->toggled(chbUseProxy->isChecked());
  ApplyShown();
}

TPushServerSettingFrm::~TPushServerSettingFrm() {
  // The link goes first: its last requests and log lines still find the window.
  FSession.reset();
}

// ------------------------------------------------------------------------------------------------
// Addresses and settings

QString TPushServerSettingFrm::UrlWithoutPassword(const QString &aURL) {
  if (!HasProxyUser(aURL)) return aURL;
  return ComposeURL(TBIOAPIPushClient::parseURL(aURL), false);
}

QString TPushServerSettingFrm::UrlWithPassword(const QString &aURL, const QString &aPassword) {
  if (!HasProxyUser(aURL)) return aURL;
  TAddress a = TBIOAPIPushClient::parseURL(aURL);
  a.Proxy.ProxyPassword = aPassword;
  return ComposeURL(a, true);
}

QString TPushServerSettingFrm::GetServerAddress() const {
  QString r = chbUseHTTPSProt->isChecked() ? QStringLiteral("https://") : QStringLiteral("http://");
  if (chbUseProxy->isChecked()) {
    const QString user = edProxyUser->text().trimmed();
    if (!user.isEmpty()) r += user + QLatin1Char(':') + edProxyPassw->text();
    r += QLatin1Char('@') + MaskedHost(edProxyAddress) + QLatin1Char(':') + edProxyPort->text() + QLatin1Char('/');
  }
  return r + MaskedHost(meIPAddress) + QLatin1Char(':') + edPort->text();
}

void TPushServerSettingFrm::SetServerAddress(const QString &aAddress) {
  const TAddress a = TBIOAPIPushClient::parseURL(aAddress);
  chbUseHTTPSProt->setChecked(a.Protocol.compare(QLatin1String("https"), Qt::CaseInsensitive) == 0);
  meIPAddress->SetIPText(a.Host);
  edPort->setText(a.Port);
  const bool proxy = !a.Proxy.ProxyServer.isEmpty();
  chbUseProxy->setChecked(proxy);
  edProxyAddress->SetIPText(proxy ? a.Proxy.ProxyServer : QString());
  edProxyPort->setText(QString::number(proxy ? a.Proxy.ProxyPort : 0));
  edProxyUser->setText(proxy ? a.Proxy.ProxyUsername : QString());
  edProxyPassw->setText(proxy ? a.Proxy.ProxyPassword : QString());
}

void TPushServerSettingFrm::CheckInput() {
  if (PageControl1->currentWidget() == tsList) return;
  bool ok = !meIPAddress->IsEmptyMask() && IsValidIPAddress(meIPAddress->IPText()) && IsValidPort(edPort->text());
  if (ok && chbUseProxy->isChecked())
    ok = !edProxyAddress->IsEmptyMask() && IsValidIPAddress(edProxyAddress->IPText()) &&
         IsValidPort(edProxyPort->text());
  btnStart->setEnabled(ok);
  btnSave->setEnabled(ok);
}

void TPushServerSettingFrm::showEvent(QShowEvent *aEvent) {
  PageControl1->setCurrentWidget(tsStart);
  CheckInput();
  QDialog::showEvent(aEvent);
}

// ------------------------------------------------------------------------------------------------
// Saved servers

void TPushServerSettingFrm::LoadServerList() {
  lbServerList->clear();
  for (const QString &stored : FSettings->Push.ServerList) {
    const QString url = HasProxyUser(stored) ? UrlWithPassword(stored, FSecrets->Read(stored)) : stored;
    auto *item = new QListWidgetItem(TBIOAPIPushClient::normalizeURL(url, true), lbServerList);
    item->setData(Qt::UserRole, url);
  }
  UpdateListPage();
}

void TPushServerSettingFrm::WriteServerList() {
  QStringList list;
  for (const QString &url : ServerList()) {
    const QString stored = UrlWithoutPassword(url);
    if (stored != url) FSecrets->Write(stored, TBIOAPIPushClient::parseURL(url).Proxy.ProxyPassword);
    list << stored;
  }
  FSettings->Push.ServerList = list;
  FSettings->WriteServerList();
}

QStringList TPushServerSettingFrm::ServerList() const {
  QStringList r;
  for (int i = 0; i < lbServerList->count(); ++i) r << lbServerList->item(i)->data(Qt::UserRole).toString();
  return r;
}

quint8 TPushServerSettingFrm::CheckServerList(const QString &sAddress) const {
  const QStringList list = ServerList();
  if (list.contains(sAddress)) return 1;
  const TAddress a = TBIOAPIPushClient::parseURL(sAddress);
  if (a.Protocol == QLatin1String("http") && list.contains(a.Host + QLatin1Char(':') + a.Port)) return 1;
  return 0;
}

void TPushServerSettingFrm::SaveServerIntoList(const QString &aName) {
  if (aName.isEmpty() || ServerList().contains(aName)) return;
  auto *item = new QListWidgetItem(TBIOAPIPushClient::normalizeURL(aName, true), lbServerList);
  item->setData(Qt::UserRole, aName);
  WriteServerList();
  FSettings->WritePushAddressIfNone(UrlWithoutPassword(aName));
  UpdateListPage();
}

void TPushServerSettingFrm::UpdateListPage() {
  QListWidgetItem *item = lbServerList->currentItem();
  const bool selected = item && item->isSelected();
  const bool other = selected && item->data(Qt::UserRole).toString().compare(GetServerAddress(), Qt::CaseInsensitive) != 0;
  miSelectSrv->setEnabled(other);
  miDelSrv->setEnabled(selected);
  miClearSrvList->setEnabled(lbServerList->count() > 0);
  lbServerList->setEnabled(lbServerList->count() > 0);
  if (PageControl1->currentWidget() == tsList) {
    btnSave->SetCaption(QStringLiteral("Выбрать"));
    btnSave->setEnabled(other);
  }
}

void TPushServerSettingFrm::SelectServer() {
  QListWidgetItem *item = lbServerList->currentItem();
  if (!item) return;
  const QString url = item->data(Qt::UserRole).toString();
  if (Receiving()) {
    if (!TqvkDialogs::Message(this, cCaptionList,
                              QStringLiteral("Разорвать текущее подключение и выбрать сервер \"") + item->text() +
                                  QStringLiteral("\"?"),
                              TqvkDialogRequest::mtConfirmation, true))
      return;
    if (Run(GetServerAddress()) != 0) return;
  }
  SetServerAddress(url);
  PageControl1->setCurrentWidget(tsStart);
  CheckInput();
}

void TPushServerSettingFrm::DeleteServer() {
  QListWidgetItem *item = lbServerList->currentItem();
  if (!item) return;
  if (!TqvkDialogs::Message(this, cCaptionList, QStringLiteral("Удалить сервер ") + item->text() + QStringLiteral(" из списка?"),
                            TqvkDialogRequest::mtConfirmation, true))
    return;
  const QString stored = UrlWithoutPassword(item->data(Qt::UserRole).toString());
  delete item;
  if (!ServerList().contains(stored) && HasProxyUser(stored)) FSecrets->Remove(stored);
  WriteServerList();
  UpdateListPage();
}

void TPushServerSettingFrm::ClearServerList() {
  if (!TqvkDialogs::Message(this, cCaptionList, QStringLiteral("Очистить список серверов?"),
                            TqvkDialogRequest::mtConfirmation, true))
    return;
  for (const QString &url : ServerList())
    if (HasProxyUser(url) && UrlWithoutPassword(url) != UrlWithoutPassword(GetServerAddress()))
      FSecrets->Remove(UrlWithoutPassword(url));
  lbServerList->clear();
  WriteServerList();
  UpdateListPage();
}

bool TPushServerSettingFrm::Save() {
  if (PageControl1->currentWidget() == tsList) {
    SelectServer();
    return true;
  }
  SendLogMessage(QStringLiteral("1@Сохранение параметров текущего сервера"));
  const QString url = GetServerAddress();
  const QString stored = UrlWithoutPassword(url);
  if (stored != url) FSecrets->Write(stored, edProxyPassw->text());
  TGXProgPushSettings &push = FSettings->Push;
  push.Address = stored;
  push.PollInterval = sePollInterval->value();
  push.RunStartup = chbRunStartup->isChecked();
  FSettings->WritePush();
  SaveServerIntoList(url);
  if (isVisible()) {
    SendLogMessage(QStringLiteral("1@Закрытие формы настройки web доступа"));
    accept();
  }
  return true;
}

// ------------------------------------------------------------------------------------------------
// Connection

void TPushServerSettingFrm::SendLogMessage(const QString &aText) { FSession->Log(aText); }

QString TPushServerSettingFrm::StartCaption() const { return btnStart->text(); }
bool TPushServerSettingFrm::StartEnabled() const { return btnStart->isEnabled(); }

void TPushServerSettingFrm::PressStart() {
  if (Run(GetServerAddress()) == 1) Save();
}

int TPushServerSettingFrm::Run(const QString &sAddress) {
  FSession->SetPause(false);
  int result = 255;
  if (Receiving()) {
    if (!StopServer(true)) return 255;
    FSession->Disconnect(sAddress);
    result = 0;
  } else if (StartLocalServer(sAddress)) {
    FSession->Connect(sAddress);
    result = 1;
  } else {
    SendLogMessage(QStringLiteral("1@Невозможно установить подключение к GXServer по адресу ") +
                   TBIOAPIPushClient::parseURL(sAddress).Address);
    FSession->Halt();
  }
  if (result != 255) SetConnectedState(result);
  return result;
}

void TPushServerSettingFrm::SetConnectedState(int aResult) {
  btnStart->SetCaption(aResult == 1 ? cDisconnect : cConnect);
  FStartTag = aResult;
  btnStart->setProperty("Tag", aResult);
  const bool off = aResult == 0;
  for (QWidget *w : {static_cast<QWidget *>(chbUseHTTPSProt), static_cast<QWidget *>(meIPAddress),
                     static_cast<QWidget *>(edPort), static_cast<QWidget *>(chbUseProxy)})
    w->setEnabled(off);
  for (QWidget *w : {static_cast<QWidget *>(edProxyAddress), static_cast<QWidget *>(edProxyPort),
                     static_cast<QWidget *>(edProxyUser), static_cast<QWidget *>(edProxyPassw)})
    w->setEnabled(off && chbUseProxy->isChecked());
  if (off) CheckInput();
  else btnStart->setEnabled(true);
}

bool TPushServerSettingFrm::StartLocalServer(const QString &aText) {
  FSession->MarkUnreachable();
  SendLogMessage(QStringLiteral("1@Проверка адреса GXServer (") + aText + QStringLiteral(")"));
  if (aText.isEmpty()) return false;
  SetServerAddress(aText);
  const TAddress a = TBIOAPIPushClient::parseURL(aText);
  if (a.Protocol.isEmpty() || a.Host.isEmpty() || a.Port.isEmpty()) return false;
  SendLogMessage(QStringLiteral("1@Проверка необходимости запуска локального GXServer (") + aText + QStringLiteral(")"));
  if (FSession->IsLocalHost(aText)) return FSession->EnsureLocalServer(a);
  SendLogMessage(QStringLiteral("1@Проверка доступности адреса сервера: ") + a.Host);
  // The pings run on a worker: the window paints meanwhile.
  bool answered = false;
  const auto ping = FSession->OS().Ping;
  TqvkClock &clock = FSession->Clock();
  FRunner->SetHost(isVisible() || !parentWidget() ? static_cast<QWidget *>(this) : parentWidget());
  FRunner->Run(QStringLiteral("Проверка доступности адреса сервера ") + a.Host,
               [&answered, ping, &clock, host = a.Host] {
                 for (int i = 0; i < 3 && !answered; ++i) {
                   answered = ping(host, 200);
                   if (!answered) ClockWait(clock, 100);
                 }
               },
               {});
  if (answered) {
    SendLogMessage(QStringLiteral("1@Адрес сервера доступен"));
    return true;
  }
  SendLogMessage(QStringLiteral("1@Адрес сервера недоступен"));
  return TqvkDialogs::Message(this, cCaptionWeb,
                              QStringLiteral("Команда PING не может проверить подключение к серверу по адресу ") + a.Host +
                                  QStringLiteral(", попробовать подключиться?"),
                              TqvkDialogRequest::mtConfirmation, true);
}
