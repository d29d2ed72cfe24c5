#include "uPushServerSettingFrm.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QProcess>
#include <QSpinBox>
#include <QTabWidget>
#include <QThread>
#include <QVBoxLayout>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

#include "DeviceConfUnt.h"
#include "ZKTecoDeviceUnt.h"
#include "codepage.h"
#include "kutil.h"
#include "qvkDialogs.h"
#include "uBIOPushGXServerConnection.h"
#include "uBusyRunner.h"
#include "uGXProgSettings.h"
#include "uMaskEdits.h"
#include "uSecretStore.h"
#include "uZKPushSDK.h"

namespace {

const QString cServerName = QStringLiteral("gxserver");
const QString cCaptionWeb = QStringLiteral("Подключение через Web");
const QString cCaptionList = QStringLiteral("Список Web серверов");
const QString cConnect = QStringLiteral("Подключиться к серверу");
const QString cDisconnect = QStringLiteral("Отключиться от сервера");
constexpr int ZK_PUSH_DEVICE_LIST = 4096;
constexpr int ZK_DIE = 53;

QString ProcComm(qint64 aPid) {
  QFile f(QStringLiteral("/proc/%1/comm").arg(aPid));
  if (!f.open(QIODevice::ReadOnly)) return QString();
  return QString::fromLocal8Bit(f.readAll()).trimmed();
}

// An ended process that nobody has reaped yet still has its entry: it runs no more.
bool IsZombie(qint64 aPid) {
  QFile f(QStringLiteral("/proc/%1/stat").arg(aPid));
  if (!f.open(QIODevice::ReadOnly)) return true;
  const QByteArray stat = f.readAll();
  const qsizetype close = stat.lastIndexOf(')');
  return close < 0 || close + 2 >= stat.size() || stat[close + 2] == 'Z' || stat[close + 2] == 'X';
}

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

TPushServerOS TPushServerOS::System() {
  TPushServerOS os;
  os.LocalIPList = [] {
    QStringList r;
    for (const QString &a : GetLocalIPList())
      if (!a.startsWith(QLatin1String("127."))) r << a;
    return r;
  };
  os.ProcessCount = [](const QString &aName) { return GetProcessCount(aName); };
  os.StartProcess = [](const QString &aProgram, const QStringList &aArgs, const QString &aFolder, qint64 &vPid) {
    return QProcess::startDetached(aProgram, aArgs, aFolder, &vPid);
  };
  os.ProcessAlive = [](qint64 aPid) {
    if (aPid <= 0 || ::kill(pid_t(aPid), 0) != 0 || IsZombie(aPid)) return false;
    // A reused id of another program is not the server.
    return ProcComm(aPid).compare(cServerName, Qt::CaseInsensitive) == 0;
  };
  os.KillProcess = [](qint64 aPid) { return aPid > 0 && ::kill(pid_t(aPid), SIGKILL) == 0; };
  os.Ping = [](const QString &aHost, int aMs) { return PingHost(aHost, aMs); };
  return os;
}

QString PushEventLine(int aCommandID, int aDeviceID, const QString &aParam, const QString &aData) {
  return QString::number(aCommandID) + QChar(0) + QString::number(aDeviceID) + QChar(0) + aParam + QLatin1Char('=') + aData;
}

// ------------------------------------------------------------------------------------------------

TPushServerSettingFrm::TPushServerSettingFrm(TGXProgSettings &aSettings, const QString &aExePath, QWidget *aParent,
                                             TPushServerOS aOS)
    : QDialog(aParent), FSettings(&aSettings), FExePath(aExePath), FOS(std::move(aOS)),
      FSecrets(std::make_unique<TSecretStore>(QStringLiteral("GXProg"), aSettings, QStringLiteral("SECRETS"))),
      FPoll(std::make_shared<TPollState>()) {
  setObjectName(QStringLiteral("PushServerSettingFrm"));
  FRunner = new TBusyRunner(this);
  setWindowTitle(QStringLiteral("Настройки web доступа"));
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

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
  sePollInterval->setRange(1000, 10000);
  sePollInterval->setSingleStep(100);
  sePollInterval->setValue(2000);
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

  for (QLineEdit *e : {static_cast<QLineEdit *>(meIPAddress), static_cast<QLineEdit *>(edPort),
                       static_cast<QLineEdit *>(edProxyAddress), static_cast<QLineEdit *>(edProxyPort),
                       edProxyUser, edProxyPassw})
    connect(e, &QLineEdit::textChanged, this, &TPushServerSettingFrm::CheckInput);
  connect(chbUseProxy, &QCheckBox::toggled, this, [this](bool on) {
    for (QWidget *w : {static_cast<QWidget *>(edProxyAddress), static_cast<QWidget *>(edProxyPort),
                       static_cast<QWidget *>(edProxyUser), static_cast<QWidget *>(edProxyPassw)})
      w->setEnabled(on);
    CheckInput();
  });
  connect(sePollInterval, &QSpinBox::valueChanged, this, [this](int v) { FPoll->PollInterval = v; });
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

  // Creation: the stored settings.
  const TGXProgPushSettings &push = FSettings->Push;
  // The grace time's key is put into an existing file for the installer to edit.
  if (FSettings->WriteMissingCloseIfNotResponding()) {
    const QString stored = push.Address;
    if (!stored.isEmpty()) SetServerAddress(HasProxyUser(stored) ? UrlWithPassword(stored, FSecrets->Read(stored)) : stored);
    sePollInterval->setValue(push.PollInterval);
    chbRunStartup->setChecked(push.RunStartup);
    FKillIfNotRespondingLater = GraceTimeMs(push.CloseIfNotRespondingLater);
    LoadServerList();
    if (lbServerList->count() == 0 && !TBIOAPIPushClient::parseURL(GetServerAddress()).Host.isEmpty())
      SaveServerIntoList(GetServerAddress());
  } else {
    chbRunStartup->setChecked(false);
  }
  FPoll->PollInterval = sePollInterval->value();
  chbUseProxy->toggled(chbUseProxy->isChecked());

  tmrTimer = new QTimer(this);
  tmrTimer->setObjectName(QStringLiteral("tmrTimer"));
  tmrTimer->setInterval(500);
  connect(tmrTimer, &QTimer::timeout, this, &TPushServerSettingFrm::WatchdogTick);
  FGXServerDie = chbRunStartup->isChecked();
  if (chbRunStartup->isChecked()) tmrTimer->start();
  tmrListReceive = new QTimer(this);
  tmrListReceive->setObjectName(QStringLiteral("tmrListReceive"));
  tmrListReceive->setInterval(500);
  connect(tmrListReceive, &QTimer::timeout, this, &TPushServerSettingFrm::DispatchOne);

  PageControl1->setCurrentWidget(tsStart);
  FPushServerState = 0;
  FStartTag = 0;
  btnStart->setProperty("Tag", 0);
  CheckInput();
}

TPushServerSettingFrm::~TPushServerSettingFrm() {
  // The last requests of a window that goes show no overlay.
  FClosing = true;
  tmrTimer->stop();
  tmrListReceive->stop();
  StopPoll();
  StopServer(false);
  BioApiList.reset();
}

// ------------------------------------------------------------------------------------------------
// Addresses and settings

int TPushServerSettingFrm::GraceTimeMs(int aValue) {
  int ms = aValue < 0 ? 0 : aValue < 1000 ? aValue * 1000 : aValue;
  return ms > 10000 ? 5000 : ms;
}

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

QString TPushServerSettingFrm::GetServerParams() const {
  // The template is put into an existing file for the installer to edit.
  return FSettings->WriteMissingParams() ? FSettings->Push.Params : TGXProgPushSettings::DefaultParams();
}

bool TPushServerSettingFrm::FormatParams(const QString &aTemplate, const QStringList &aValues, QString &vResult) {
  vResult.clear();
  int next = 0;
  for (int i = 0; i < aTemplate.size(); ++i) {
    const QChar c = aTemplate[i];
    if (c != QLatin1Char('%')) {
      vResult += c;
      continue;
    }
    if (i + 1 >= aTemplate.size()) return false;
    const QChar k = aTemplate[++i].toLower();
    if (k == QLatin1Char('%')) vResult += c;
    else if (k == QLatin1Char('s') && next < aValues.size()) vResult += aValues[next++];
    else return false;
  }
  return true;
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

void TPushServerSettingFrm::SendLogMessage(const QString &aText) {
  if (OnLogLine) OnLogLine(aText);
}

QString TPushServerSettingFrm::StartCaption() const { return btnStart->text(); }
bool TPushServerSettingFrm::StartEnabled() const { return btnStart->isEnabled(); }

void TPushServerSettingFrm::PressStart() {
  if (Run(GetServerAddress()) == 1) Save();
}

bool TPushServerSettingFrm::Pause() const { return FPoll->Pause.load(); }
void TPushServerSettingFrm::SetPause(bool aPause) { FPoll->Pause = aPause; }

int TPushServerSettingFrm::Run(const QString &sAddress) {
  const TAddress a = TBIOAPIPushClient::parseURL(sAddress);
  FPoll->Pause = false;
  int result = 255;
  if (Receiving()) {
    if (!StopServer(true)) return 255;
    tmrTimer->stop();
    StopPoll();
    BioApiList.reset();
    FPushServerState = 250;
    FPoll->State = 250;
    SendLogMessage(QStringLiteral("1@Соединение с GXServer (") + a.Address + QStringLiteral(") прервано"));
    if (OnDeviceAction) OnDeviceAction(0, 250);
    result = 0;
  } else if (StartLocalServer(sAddress)) {
    SendLogMessage(QStringLiteral("1@Соединение с GXServer (") + a.Address + QStringLiteral(") устанавливается"));
    StopPoll();
    FPoll = std::make_shared<TPollState>();
    FPoll->PollInterval = sePollInterval->value();
    FPoll->State = FPushServerState;
    FPoll->TimeoutMs = FRequestTimeoutMs;
    FPollAddress = sAddress;
    FPollThread = std::thread(&TPushServerSettingFrm::ReceiveLoop, FPoll, sAddress);
    result = 1;
  } else {
    SendLogMessage(QStringLiteral("1@Невозможно установить подключение к GXServer по адресу ") + a.Address);
  }
  if (result == 1) {
    tmrTimer->start();
    tmrListReceive->start();
  } else {
    tmrTimer->stop();
    tmrListReceive->stop();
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

bool TPushServerSettingFrm::IsLocalHost(const QString &aText) const {
  const TAddress a = TBIOAPIPushClient::parseURL(aText);
  return !a.Host.isEmpty() && FOS.LocalIPList().contains(a.Host);
}

bool TPushServerSettingFrm::StartServerProcess(const TAddress &a) {
  QString params;
  if (!FormatParams(GetServerParams(), {a.Protocol, a.Host, a.Port}, params)) {
    TqvkDialogs::Message(this, cCaptionWeb,
                         QStringLiteral("Ошибка обработки параметров командной строки. Запуск GXServer невозможен!"),
                         TqvkDialogRequest::mtError, false);
    return false;
  }
  FParams = params;
  SendLogMessage(QStringLiteral("1@Запуск локального GXServer"));
  const QString program = QDir(FExePath).filePath(cServerName);
  qint64 pid = 0;
  if (QFileInfo(program).isExecutable() && FOS.StartProcess(program, QProcess::splitCommand(params), FExePath, pid)) {
    SendLogMessage(QStringLiteral("1@Программный модуль GXServer успешно запущен"));
    FServerPid = pid;
    WaitProcessing([] { return false; }, StartWaitMs);
    FGXServerDie = true;
    return true;
  }
  // The codes of the system's program start: 2 the program file is missing, 0 any other failure.
  const int code = QFileInfo::exists(program) ? 0 : 2;
  SendLogMessage(QStringLiteral("1@В процесссе запуска GXServer произошла ошибка, код - ") + QString::number(code));
  return false;
}

bool TPushServerSettingFrm::StartLocalServer(const QString &aText) {
  FPushServerState = 250;
  FPoll->State = 250;
  SendLogMessage(QStringLiteral("1@Проверка адреса GXServer (") + aText + QStringLiteral(")"));
  if (aText.isEmpty()) return false;
  SetServerAddress(aText);
  const TAddress a = TBIOAPIPushClient::parseURL(aText);
  if (a.Protocol.isEmpty() || a.Host.isEmpty() || a.Port.isEmpty()) return false;
  SendLogMessage(QStringLiteral("1@Проверка необходимости запуска локального GXServer (") + aText + QStringLiteral(")"));
  if (IsLocalHost(aText)) return FOS.ProcessCount(cServerName) > 0 || StartServerProcess(a);
  SendLogMessage(QStringLiteral("1@Проверка доступности адреса сервера: ") + a.Host);
  // The pings run on a worker: the window paints meanwhile.
  bool answered = false;
  const auto ping = FOS.Ping;
  FRunner->SetHost(isVisible() || !parentWidget() ? static_cast<QWidget *>(this) : parentWidget());
  FRunner->Run(QStringLiteral("Проверка доступности адреса сервера ") + a.Host,
               [&answered, ping, host = a.Host] {
                 for (int i = 0; i < 3 && !answered; ++i) {
                   answered = ping(host, 200);
                   if (!answered) QThread::msleep(100);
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

void TPushServerSettingFrm::WatchdogTick() {
  tmrTimer->stop();
  // Only a server of this machine is started here, and the state shown stays as it is: a server
  // on another machine is neither started nor checked by the watchdog.
  const QString address = GetServerAddress();
  if (FGXServerDie && !FStopping && IsLocalHost(address) && FOS.ProcessCount(cServerName) == 0)
    StartServerProcess(TBIOAPIPushClient::parseURL(address));
  if (!FStopping) tmrTimer->start();
}

bool TPushServerSettingFrm::OwnServerRunning() const { return FServerPid > 0 && FOS.ProcessAlive(FServerPid); }

bool TPushServerSettingFrm::StopServer(bool aAsk) {
  SendLogMessage(QStringLiteral("1@Завершение работы с GXServer"));
  // Only the process this utility started is stopped, and only while it runs.
  if (!FGXServerDie || !OwnServerRunning()) return true;
  if (aAsk && !TqvkDialogs::Message(this, cCaptionWeb, QStringLiteral("Завершить работу сервера?"),
                                    TqvkDialogRequest::mtConfirmation, true))
    return false;
  // The watchdog must not start the server again while it ends.
  FStopping = true;
  tmrTimer->stop();
  QString reply;
  sendCommand(QStringLiteral("CommandID=") + QString::number(ZK_DIE), reply);
  bool ended = true;
  if (FKillIfNotRespondingLater > 0) {
    const qint64 pid = FServerPid;
    ended = WaitProcessing([this, pid] { return !FOS.ProcessAlive(pid); }, FKillIfNotRespondingLater);
    if (!ended) {
      FOS.KillProcess(pid);
      ended = WaitProcessing([this, pid] { return !FOS.ProcessAlive(pid); }, KillWaitMs);
    }
    if (!ended) {
      const QString text = QStringLiteral("Не удалось завершить работу GXServer (процесс %1).").arg(pid);
      SendLogMessage(QStringLiteral("2@") + text);
      if (aAsk) TqvkDialogs::Message(this, cCaptionWeb, text, TqvkDialogRequest::mtError, false);
    }
  }
  if (ended) FServerPid = 0;
  FGXServerDie = false;
  FStopping = false;
  return true;
}

bool TPushServerSettingFrm::WaitProcessing(const std::function<bool()> &aDone, int aMs) {
  QElapsedTimer t;
  t.start();
  for (;;) {
    if (aDone()) return true;
    if (t.elapsed() >= aMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
}

// ------------------------------------------------------------------------------------------------
// Requests

bool TPushServerSettingFrm::sendCommand(const QString &AValue, QString &vReply) {
  if (FRequestBusy) return false;
  FRequestBusy = true;
  const QString address = GetServerAddress();
  if (BioApiList && !address.contains(BioApiList->ServerAddress())) BioApiList.reset();
  if (!BioApiList) BioApiList = std::make_unique<TBIOAPIPushClient>(QStringLiteral("GXprog"), address, PushSessionID());
  BioApiList->SetTimeout(FRequestTimeoutMs);
  BioApiList->SetAbortFlag(FRequestAbort);
  FRequestAbort->store(false);
  TBIOAPIPushClient *client = BioApiList.get();
  bool sent = false;
  int status = 0;
  QString reply;
  // On a worker under the overlay of the window it was asked from; the client's own time-out or
  // the overlay's Cancel ends the request.
  FRunner->SetHost(isVisible() || !parentWidget() ? static_cast<QWidget *>(this) : parentWidget());
  {
    TBusyRunner::TScope scope(*FRunner, QStringLiteral("Запрос к GXServer"), 0, {}, true, !FClosing);
    FRunner->Run(QString(), [&] { sent = client->Send(smReceive, AValue, reply, status); },
                 [abort = FRequestAbort] { abort->store(true); });
  }
  FRequestBusy = false;
  if (!sent || status != 200) return false;
  const QString t = reply.trimmed();
  if (!t.isEmpty() && t != QLatin1String("[]")) vReply = reply;
  return true;
}

bool TPushServerSettingFrm::RefreshDeviceList() {
  if (FPushServerState != 251) return false;
  Queue(PushEventLine(4099, 0, QStringLiteral("0"), QString()));
  return true;
}

void TPushServerSettingFrm::RequestDeviceList() {
  QString reply;
  if (sendCommand(QStringLiteral("CommandID=") + QString::number(ZK_PUSH_DEVICE_LIST), reply) && FPushConf) {
    if (FPushConf->LoadConfigFromString(reply, true, tpPush) > 0 && OnDeviceListReaded) OnDeviceListReaded();
  }
}

void TPushServerSettingFrm::Queue(const QString &aLine) {
  std::lock_guard<std::mutex> g(FPoll->Lock);
  FPoll->ListCommand << aLine;
}

int TPushServerSettingFrm::QueuedLines() const {
  std::lock_guard<std::mutex> g(FPoll->Lock);
  return int(FPoll->ListCommand.size());
}

void TPushServerSettingFrm::StopPoll() {
  FPoll->Cancel = true;
  FPoll->Abort->store(true);
  FPoll->Wake.notify_all();
  if (FPollThread.joinable()) FPollThread.join();
  std::lock_guard<std::mutex> g(FPoll->Lock);
  FPoll->ListCommand.clear();
}

void TPushServerSettingFrm::CancelReceive() {
  tmrListReceive->stop();
  StopPoll();
}

void TPushServerSettingFrm::ReceiveLoop(std::shared_ptr<TPollState> aState, QString aAddress) {
  if (aState->Pause) return;
  TBIOAPIPushClient client(QStringLiteral("GXprog"), aAddress, QString());
  client.SetTimeout(aState->TimeoutMs);
  client.SetAbortFlag(aState->Abort);
  SetPushSessionID(client.SessionID());
  auto queue = [&aState](const QString &aLine) {
    std::lock_guard<std::mutex> g(aState->Lock);
    aState->ListCommand << aLine;
  };
  for (;;) {
    {
      std::unique_lock<std::mutex> g(aState->Lock);
      aState->Wake.wait_for(g, std::chrono::milliseconds(aState->PollInterval.load()),
                            [&aState] { return aState->Cancel.load(); });
    }
    if (aState->Cancel) return;
    QString reply;
    int status = 0;
    const bool sent = client.Send(smReceive, QString(), reply, status);
    if (aState->Cancel) return;
    if (sent && status == 200) {
      if (aState->State != 251) queue(PushEventLine(311, 0, QStringLiteral("251"), QString()));
    } else if (aState->State != 250) {
      queue(PushEventLine(311, 0, QStringLiteral("250"), QString()));
    }
    const QString t = reply.trimmed();
    if (!t.isEmpty() && t != QLatin1String("[]")) {
      TTZKPushRespoceList list(reply);
      for (int i = 0; i < list.Count(); ++i) {
        const TZKPushRespoce *e = list.GetItem(i);
        queue(PushEventLine(e->CommandID(), e->DeviceID(), e->Param(), e->Data()));
      }
    }
  }
}

// ------------------------------------------------------------------------------------------------
// Dispatcher

void TPushServerSettingFrm::DispatchOne() {
  // While the current device is in use, a device list loaded or a device let go would pull it from
  // under the operation: the lines wait for its end.
  if (FPoll->Pause || (DeviceBusy && DeviceBusy())) return;
  tmrListReceive->stop();
  QString line;
  {
    std::lock_guard<std::mutex> g(FPoll->Lock);
    if (!FPoll->ListCommand.isEmpty()) line = FPoll->ListCommand.takeFirst();
  }
  if (!line.isEmpty()) {
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    const QString head = eq < 0 ? line : line.left(eq);
    const QString data = eq < 0 ? QString() : line.mid(eq + 1);
    const QStringList parts = head.split(QChar(0));
    bool ok = false;
    const int command = parts.size() == 3 ? parts[0].toInt(&ok) : 0;
    const int param = ok ? parts[2].toInt() : 0;
    // The poll tells the state after every answer until it is seen: only a change is announced.
    if (command == 311 && param == FPushServerState) ok = false;
    if (ok && command > 0) {
      const int deviceID = parts[1].toInt();
      SendLogMessage(command == 3000 ? QStringLiteral("1@Сообщение: ") + parts[2]
                                     : QStringLiteral("1@Обработка команды - ") + QString::number(command));
      // Held for the tick: whatever the handlers below do to the lists, the device stays.
      const std::shared_ptr<TBIODevice> current = CurrentDevice ? CurrentDevice() : nullptr;
      switch (command) {
      case 7:
      case 17:
      case 18:
      case 41:
      case 141:
      case 142:
        // Enrolment results go to the current device's transport; the Param text is passed whole
        // (a card number may not fit 32 bits).
        if (current) DispatchPushEvent(current.get(), command, parts[2], data);
        break;
      case 31: {
        const int status = param & 0xFFFF;
        int row = 0;
        if (status == 250 && FPushConf && FPushConf->FindDeviceByToken(deviceID, row)) {
          TBIODevice *d = FPushConf->ConfigList()->Object(row);
          SendLogMessage(QStringLiteral("1@Потеряна связь с прибором: ") + (d ? d->Alias() : QString()));
          // The low 16 bits carry the status; the build number above them is not an action.
          if (OnDeviceAction) OnDeviceAction(deviceID, status);
        } else if (status == 251 && FPushConf) {
          if (FPushConf->LoadConfigFromString(data, false, tpPush) > 0 && OnDeviceListReaded) OnDeviceListReaded();
        }
        break;
      }
      case 311:
        if (param == 250) {
          SendLogMessage(QStringLiteral("1@GXServer отключен"));
          FPushServerState = 250;
          FPoll->State = 250;
          if (OnDeviceAction) OnDeviceAction(0, 250);
        } else if (param == 251) {
          SendLogMessage(QStringLiteral("1@GXServer подключен"));
          FPushServerState = 251;
          FPoll->State = 251;
          RequestDeviceList();
        }
        break;
      case 4099:
        RequestDeviceList();
        break;
      default:
        break;
      }
    }
  }
  if (Receiving()) tmrListReceive->start();
}
