#include "DeviceFrameUnt.h"

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <optional>

#include "DeviceFrameUnt_Parts.h"
#include "uAccessTab.h"
#include "uConfigTab.h"
#include "uSecurityTab.h"
#include "uServiceTab.h"
#include "uSystemTab.h"
#include "uBioTab.h"
#include "uEventsTab.h"
#include "uKeyProgress.h"
#include "uLogsTab.h"
#include "uBusyRunner.h"
#include "uDeviceAsync.h"
#include "uGXProgSettings.h"
#include "uPing.h"
#include "uPropertyAccess.h"
#include "qvkDialogs.h"
#include "uServicePassword.h"
#include "uClockWait.h"
#include "uWindowThread.h"

// =================================================================================================
// The firmware service password

QString TServicePassword::MakeHash(const QString &aPassword, const QString &aSalt) {
  return TServicePasswordCheck::MakeHash(aPassword, aSalt);
}

QString TServicePassword::DefaultHash() { return TServicePasswordCheck::DefaultHash(); }

TServicePassword::TServicePassword(const QString &aStoredHash)
    : FHash(aStoredHash.trimmed().isEmpty() ? DefaultHash() : aStoredHash.trimmed()) {}

bool TServicePassword::Matches(const QString &aPassword) const {
  return TServicePasswordCheck::Matches(StoredHash(), aPassword);
}

TDevicePage *TDeviceFrame::Create(TGXProgSettings &aSettings, TqvkClock &aClock) {
  auto *page = new TDeviceFrame(aSettings, aClock);
  page->ServicePassword = TServicePassword(aSettings.FirmwarePassword);
  return page;
}

// =================================================================================================
// Capabilities: which controls a device model gets

void TDeviceFrame::ApplyCapabilities() {
  FCaps = TDeviceCapabilities::Of(FDevice.get());
  const auto showTab = [this](QWidget *aTab, bool aShown) {
    PagerMain->setTabVisible(PagerMain->indexOf(aTab), aShown);
  };
  // A tab hidden while in front brings another one forward, which may look at what its controls
  // show (the system tab at its biometric groups): the tabs before the system tab's controls, the
  // system tab itself after them.
  showTab(FEvents, FCaps.RealtimeEvents);
  showTab(FSecurity, FCaps.ExternalRelay);
  FSystem->ShowCapabilities(FCaps);
  showTab(FSystem, FCaps.SystemOptions);
  for (TDeviceTab *tab : std::initializer_list<TDeviceTab *>{FConfig, FEvents, FService, FLogs})
    tab->ShowCapabilities(FCaps);
  FConfig->ShowAlgorithms();
}

// =================================================================================================
// Construction

TDeviceFrame::TDeviceFrame(TGXProgSettings &aSettings, TqvkClock &aClock, QWidget *aParent)
    : TDevicePage(aParent), FSettings(aSettings), FClock(aClock) {
  setFrameShape(QFrame::NoFrame);
  setObjectName(QStringLiteral("DeviceFrame"));
  Runner().SetClock(FClock);
  Ping = [](const QString &aHost, int aTimeoutMs) { return PingHost(aHost, aTimeoutMs); };
  BuildPage();
  Disabled();
}

TDeviceFrame::~TDeviceFrame() {
  if (FDevice) {
    FDevice->OnProgress = nullptr;
    FDevice->OnDoor = nullptr;
  }
}

void TDeviceFrame::BuildPage() {
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  PagerMain = new QTabWidget(this);
  PagerMain->setObjectName(QStringLiteral("PagerMain"));
  layout->addWidget(PagerMain);
  struct TTab {
    QWidget *Page;
    const char *Name;
    const char *Caption;
    int Tag;
    bool Shown;
  };
  const TTab tabs[] = {
      {FConfig = new TConfigTab(*this), "tsDeviceMain", "Конфигурация", 1, true},
      {FAccess = new TAccessTab(*this), "tsUsersMain", "Доступ", 2, true},
      {FLogs = new TLogsTab(*this), "tsLogsMain", "Протоколы", 3, true},
      {FEvents = new TEventsTab(*this, *FLogs), "tsEvents", "События", 4, false},
      {FService = new TServiceTab(*this), "tsService", "Обслуживание", 5, true},
      {FSystem = new TSystemTab(*this), "tsSystem", "Система", 8, true},
      {FSecurity = new TSecurityTab(*this), "tsTesmar", "Безопасность", 9, false},
      {FHelp = BuildHelpTab(), "tsHelp", "Руководство", 6, true},
  };
  for (const TTab &t : tabs) {
    t.Page->setObjectName(QString::fromLatin1(t.Name));
    t.Page->setProperty("Tag", t.Tag);
    const int i = PagerMain->addTab(t.Page, QString::fromUtf8(t.Caption));
    PagerMain->setTabVisible(i, t.Shown);
  }
  FLogs->OnRealtimeEvent = [this](TBIOEvent *aEvent) { FEvents->AddEvent(aEvent); };
  FService->OnKeysChanged = [this] { FAccess->FillKeyList(); };
  connect(PagerMain, &QTabWidget::currentChanged, this, [this] { PagerMainChange(); });
}

QWidget *TDeviceFrame::BuildHelpTab() {
  auto *page = new QWidget;
  auto *l = new QVBoxLayout(page);
  auto *text = new QTextBrowser(page);
  text->setObjectName(QStringLiteral("reHelp"));
  text->setReadOnly(true);
  text->setHtml(QString::fromUtf8(
      "<h3>Краткое руководство</h3>"
      "<p>Выберите прибор в списке слева и подключитесь к нему. После подключения становятся доступны "
      "вкладки настройки.</p>"
      "<ul><li><b>Конфигурация</b> — время, громкость, параметры двери, тревоги и сети прибора.</li>"
      "<li><b>Доступ</b> — ключи прибора: добавление, правка, удаление, чтение из прибора, экспорт и "
      "импорт конфигурации доступа.</li>"
      "<li><b>Протоколы</b> — протоколы доступа и операций, архивные события.</li>"
      "<li><b>Обслуживание</b> — администратор прибора, стандартные окна времени, сброс настроек.</li>"
      "<li><b>Система</b> — системные параметры и биозащита.</li></ul>"
      "<p>Операции с прибором выполняются последовательно: пока идет одна операция, страница прибора "
      "недоступна.</p>"));
  l->addWidget(text);
  return page;
}

// =================================================================================================
// Dialog helpers

bool TDeviceFrame::Ask(const QString &aCaption, const QString &aText, int aType, bool aYesNo) {
  return TqvkDialogs::Message(this, aCaption, aText, TqvkDialogRequest::TType(aType), aYesNo);
}

bool TDeviceFrame::AskDefaultNo(const QString &aCaption, const QString &aText, int aType) {
  return TqvkDialogs::Message(this, aCaption, aText, TqvkDialogRequest::TType(aType), true, TqvkDialogRequest::anNo);
}

void TDeviceFrame::Say(const QString &aCaption, const QString &aText, int aType) {
  TqvkDialogs::Message(this, aCaption, aText, TqvkDialogRequest::TType(aType), false);
}

bool TDeviceFrame::OnDevice(const QString &aText, const std::function<void(TBIODevice &)> &aWork) {
  try {
    return FDevice && Runner().Run(FDevice, aText, aWork);
  } catch (...) {
    // What the driver raised is a failed operation: the page goes on.
    return false;
  }
}

void TDeviceFrame::RunAsync(const QString &aMethod, const QVariantList &aArgs,
                            std::function<void(const QVariant &)> aOnAnswer) {
  if (!FDevice) return;
  const std::weak_ptr<TBIODevice> bound = FDevice;
  ++FAsyncPending;
  TDeviceAsync::Run(*FDevice, aMethod, aArgs, this, [this, bound, onAnswer = std::move(aOnAnswer)](const QVariant &v) {
    --FAsyncPending;
    // An answer for a device the page no longer shows connected is dropped.
    const TBIODeviceRef d = bound.lock();
    if (!d || d != FDevice || !d->Connected() || !onAnswer) return;
    onAnswer(v);
  });
}

void TDeviceFrame::ReadDoorStateAsync() {
  RunAsync(QStringLiteral("GetDoorState"), {true},
           [this](const QVariant &v) { FConfig->SetDoorState(v.isValid() ? v.toInt() : -1); });
}

bool TDeviceFrame::ChooseProtocolFile(const QString &aCaption, const QString &aName, const QString &aFilter,
                                      const QString &aReplaceQuestion, QString &vFile) {
  const QString folder = FSettings.Folder() + QStringLiteral("UserGXProtocols");
  QDir().mkpath(folder);
  vFile = folder + QLatin1Char('/') + aName;
  if (!TqvkDialogs::SaveFile(this, aCaption, vFile, aFilter, vFile)) return false;
  return !QFileInfo::exists(vFile) || TqvkDialogs::Confirm(this, aCaption, aReplaceQuestion, TqvkDialogRequest::mtWarning);
}

bool TDeviceFrame::WriteTextReported(const QString &aCaption, const QString &aFile, const QString &aText) {
  QString error;
  if (devframe::WriteAnsiFile(aFile, aText, error)) return true;
  Say(aCaption, QString::fromUtf8("Не удалось записать файл ") + aFile + QStringLiteral("\r\n") + error,
      TqvkDialogRequest::mtError);
  return false;
}

void TDeviceFrame::ClearViewsLog() { FLogs->ClearViews(); }

void TDeviceFrame::AddEvent(TBIOEvent *aEvent) { FEvents->AddEvent(aEvent); }

void TDeviceFrame::ShowArchiveEvents() { FLogs->ShowArchiveEvents(); }

// =================================================================================================
// The device list

void TDeviceFrame::DeviceListChanged(TBIODevice *aDevice) {
  if (DeviceChanged) DeviceChanged(aDevice);
  // The device list keeps the standalone terminals' numbers and addresses.
  if (aDevice->Protocol() == tpStandalone && OnSaveConfig) OnSaveConfig();
}

bool TDeviceFrame::TabShown(const QWidget *aTab) const { return PagerMain->isTabVisible(PagerMain->indexOf(aTab)); }

bool TDeviceFrame::SystemTabShown() const { return FDevice && TabShown(FSystem); }

bool TDeviceFrame::ListedDevice(TBIODevice *aDevice) const { return !IsListedDevice || IsListedDevice(aDevice); }

bool TDeviceFrame::OtherDeviceHas(TBIODevice *aDevice, const QString &aAddress) const {
  return OtherDeviceHasAddress && OtherDeviceHasAddress(aDevice, aAddress);
}

// =================================================================================================
// Binding and connection

bool TDeviceFrame::IsDeviceConnected() const { return FDevice && FDevice->Connected(); }

void TDeviceFrame::ClearDeviceGroups(bool aEnabled) {
  // What the previous terminal showed must not pass for this one's values.
  FConfig->ClearValues();
  FSystem->ClearParamEditor();
  FConfig->SetGroupsEnabled(aEnabled);
  FSystem->Bio()->setEnabled(aEnabled);
  FSecurity->SetGroupEnabled(aEnabled);
}

void TDeviceFrame::SetCurrentDevice(TBIODeviceRef Value) {
  // The windows opened on the device that goes close first, while it is still bound.
  if (FDevice && FDevice != Value) CloseDeviceWindows();
  DisconnectDevice();
  if (FDevice && FDevice != Value) {
    FDevice->OnProgress = nullptr;
    FDevice->OnDoor = nullptr;
  }
  const bool another = FDevice != Value;
  FDevice = std::move(Value);
  FCaps = TDeviceCapabilities::Of(FDevice.get());
  // The administrator the page registers gets the password of the program's settings.
  if (FDevice) FDevice->LoadAdminSettings(FSettings);
  ClearDeviceGroups(false);
  FSystem->Bio()->Clear();
  FConfig->DeviceBound();
  FAccess->DeviceBound(another);
}

void TDeviceFrame::UpdateConfigEnabled() {
  const bool read = FDevice && FDevice->ConfigurationReaded();
  FConfig->SetGroupsEnabled(read);
  if (!read) {
    PagerMain->setCurrentWidget(FConfig);
    FAccess->ClearList();
  }
  for (int i = 0; i < PagerMain->count(); ++i) PagerMain->setTabEnabled(i, true);
}

bool TDeviceFrame::ConnectAndInitDevice(bool ShowProgress) {
  FLogs->ForgetUnknownKeys();
  FService->ForgetWrongPasswords();
  if (!FDevice || Busy()) return false;
  const TBIODeviceRef d = FDevice;
  FService->HideFirmwareGroup();
  FEvents->UncheckMonitoring();
  // What the page shows follows the model's class alone: nothing the connection reads changes it.
  ApplyCapabilities();
  UpdateConfigEnabled();

  bool connected = false;
  bool read = false;
  const bool changeID = ChangeID ? ChangeID() : false;
  // Which terminal answers is known only once its serial number is read: until then the device
  // has no key cache, so nothing of the keys of a terminal that answered here before is shown.
  d->BindKeysCash(QString());
  // One operation for the user: the connection, the parameters, the reads of the configuration tab
  // and the time windows, under one overlay (none when the host shows its own).
  TBusyRunner::TScope scope(Runner(), ShowProgress ? QString::fromUtf8("Подключение к прибору ") + d->Alias() : QString(),
                            1, {}, true, ShowProgress, TBusyRunner::cConnectBlurRadius);
  // What the driver reports meanwhile goes onto the overlay, as a key write's reports do; the
  // report belongs to the page only while it connects.
  std::optional<TKeyProgress> progress(std::in_place, *d, scope);
  OnDevice(QString(), [&](TBIODevice &aDevice) {
    connected = aDevice.Connect(changeID, true);
    if (connected) read = aDevice.ReadDeviceParameters();
  });
  if (!connected) {
    progress.reset();
    Say(QString::fromUtf8("Подключение к прибору"), ConnectFailureText(d.get()), TqvkDialogRequest::mtInformation);
    UpdateConfigEnabled();
    return false;
  }
  d->OnDoor = [this](QObject *, int aType) { FConfig->DoorStateChanged(aType); };
  if (read) {
    ClearDeviceGroups(true);
    FConfig->ShowParameters();
    // Nothing of the terminal shown before stays: its logs and events, its key names among them.
    FLogs->ClearLists();
    FEvents->ClearList();
    UpdateConfigEnabled();
    FConfig->ReadAll();
    if (!d->SheduleCash()->LoadAllShedules()) OnDevice(QString(), [](TBIODevice &aDevice) { aDevice.ReadShedules(); });
    // The keys cached are the terminal's own: the cache of the serial number just read.
    d->BindKeysCash(d->GetSerialNumber());
    // The terminal's cache file says it is another terminal's: it is not used and not changed, and
    // the installer is told, since the keys then live only in this window.
    if (!d->ForeignCashOwner().isEmpty())
      Say(QString::fromUtf8("Ключи прибора"), ForeignCashText(*d), TqvkDialogRequest::mtWarning);
    // A file that cannot be opened for any other reason is said once, here: every later use of the
    // cache only finds it closed.
    else if (!d->CashFailure().isEmpty())
      Say(QString::fromUtf8("Ключи прибора"), CashFailureText(*d), TqvkDialogRequest::mtWarning);
    // The key cache is read here and only the terminal's counts on the worker: meanwhile the window
    // reads the cache (a live event's key name), which must not change under it. A count that did
    // not run to its end (cancelled) leaves the keys unsynchronised rather than whole.
    bool read = false;
    const TLoadDeviceCache cache = d->KeysCash()->LoadBIOKeysCash(&read);
    bool whole = false;
    if (!OnDevice(QString(), [&cache, &whole](TBIODevice &aDevice) { whole = aDevice.KeysMatchCash(cache); }) ||
        !read || !whole)
      d->SetDataSetIsSynchronized(false);
    FAccess->FillKeyList();
    FConfig->ShowConnected();
  } else {
    UpdateConfigEnabled();
  }
  progress.reset();
  // The outcome stays on the overlay a moment before it goes.
  scope.SetMax(1);
  scope.Step(1, read ? QString::fromUtf8("Прибор ") + d->Alias() + QString::fromUtf8(" подключен")
                     : QString::fromUtf8("Не удалось подключиться к прибору ") + d->Alias());
  ClockWait(FClock, 500, {}, LetEventsRun);
  return read;
}

QString TDeviceFrame::ForeignCashText(const TBIODevice &aDevice) {
  return QString::fromUtf8("Файл ключей «%1» принадлежит другому прибору (серийный номер %2), а подключен прибор с "
                           "серийным номером %3.\r\nФайл оставлен без изменений и не используется: ключи прибора "
                           "не сохраняются в программе между сеансами. Чтобы они сохранялись, уберите этот файл из "
                           "папки и подключитесь к прибору снова.")
      .arg(QDir::toNativeSeparators(aDevice.ForeignCashFile()), aDevice.ForeignCashOwner(), aDevice.CashSerial());
}

QString TDeviceFrame::CashFailureText(const TBIODevice &aDevice) {
  return QString::fromUtf8("Файл ключей «%1» не удалось открыть: %2.\r\nКлючи прибора не сохраняются в программе между "
                           "сеансами. Чтобы они сохранялись, исправьте или уберите этот файл и подключитесь к прибору "
                           "снова.")
      .arg(QDir::toNativeSeparators(aDevice.CashFailureFile()), aDevice.CashFailure());
}

QString TDeviceFrame::ConnectFailureText(const TBIODevice *aDevice) {
  const TLastError e = aDevice->LastError();
  return e.Code < 0 ? e.Msg
                    : QString::fromUtf8("Не удалось подключиться к прибору ") + aDevice->Alias() + QStringLiteral("\r\n") +
                          QString::fromUtf8("Проверьте настройки прибора!");
}

// =================================================================================================
// Tabs

QString TDeviceFrame::ActivePage() const {
  const int i = PagerMain->currentIndex();
  return i < 0 ? QString() : PagerMain->tabText(i);
}

void TDeviceFrame::SetActivePage(const QString &Value) {
  for (int i = 0; i < PagerMain->count(); ++i) {
    if (PagerMain->widget(i) == FHelp || !PagerMain->isTabVisible(i)) continue;
    const bool match = PagerMain->tabText(i).compare(Value, Qt::CaseInsensitive) == 0;
    PagerMain->setTabEnabled(i, match);
    if (match) PagerMain->setCurrentIndex(i);
  }
}

void TDeviceFrame::ShowLogsTab() { PagerMain->setCurrentWidget(FLogs); }

void TDeviceFrame::Disabled() {
  PagerMain->setCurrentWidget(FHelp);
  for (QWidget *tab : std::initializer_list<QWidget *>{FAccess, FSystem, FService, FLogs, FConfig})
    PagerMain->setTabEnabled(PagerMain->indexOf(tab), false);
  CloseDeviceWindows();
}

void TDeviceFrame::CloseDeviceWindows() {
  // While an operation runs no window of the program closes (the runner holds the close back):
  // they close when it has ended (a device let go by the server's notice while the editor waits
  // for it), instead of staying open on the disabled page, every control greyed.
  if (Busy()) {
    const QPointer<TDeviceFrame> self(this);
    Runner().WhenIdle([self] {
      if (self) self->CloseDeviceWindows();
    });
    return;
  }
  // The key editor and the time-window windows work on the device that went away: they close.
  for (QWidget *w : QApplication::topLevelWidgets())
    if (w->isVisible() && (w->inherits("TfmUser") || w->inherits("TfrmTimeWins") || w->inherits("TfrmGroups")))
      w->close();
}

void TDeviceFrame::PagerMainChange() {
  QWidget *page = PagerMain->currentWidget();
  if (!page) return;
  const int tag = page->property("Tag").toInt();
  static const char *const titles[] = {"",
                                       "Конфигурация и обслуживание",
                                       "Регистрация пользователей",
                                       "Просмотр протоколов",
                                       "Просмотр событий",
                                       "Начальные настройки контроллера",
                                       "Краткое руководство",
                                       "Работа с ключами",
                                       "Системные настройки",
                                       "Настройки безопасности"};
  if (tag >= 1 && tag <= 9 && OnTitle) OnTitle(QString::fromUtf8(titles[tag]));
  switch (tag) {
  case 2:
    FAccess->Entered(PagerMain->isTabEnabled(PagerMain->currentIndex()));
    break;
  case 3:
    FLogs->Entered();
    break;
  case 5:
    FService->Entered();
    break;
  case 8:
    FSystem->Entered();
    break;
  default:
    break;
  }
}

bool TDeviceFrame::ToggleFirmwareGroup() {
  return PagerMain->currentWidget() == FService && FService->ToggleFirmwareGroup();
}

void TDeviceFrame::RestartAndReconnect(int Count) {
  if (!SystemTabShown()) return;
  // The whole wait runs on the worker; a cancel ends it at the next step.
  TqvkClock &clock = FClock;
  const auto ping = Ping;
  OnDevice(QString::fromUtf8("Прибор перезагружается. Ждите..."), [Count, &clock, ping](TBIODevice &d) {
    const auto pause = [&clock, &d](int aMs) { ClockWait(clock, aMs, [&d] { return d.ExchangesAborted(); }); };
    for (int n = 0; n < Count && !d.ExchangesAborted(); ++n) {
      if (!d.Connected()) continue;
      d.Restart();
      const TBIOConnection lost = d.OnDisconnected;
      d.OnDisconnected = nullptr;
      d.Disconnect();
      d.OnDisconnected = lost;
      for (int i = 0; i < 11 && !d.ExchangesAborted(); ++i) {
        pause(1500);
        if (ping(d.IPAddr(), 200)) break;
      }
      for (int i = 0; i < 11 && !d.ExchangesAborted(); ++i) {
        pause(1500);
        if (d.Connect(false, true)) break;
      }
    }
    pause(500);
  });
}
