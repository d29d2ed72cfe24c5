#include "MainFormUnt.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QThread>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QTableView>
#include <QTimer>
#include <QToolBox>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "About.h"
#include "AddNewDeviceFrm.h"
#include "BlurProgressUnt.h"
#include "DeviceFrameUnt.h"
#include "ZKTecoDeviceUnt.h"
#include "ZKTecoDeviceUnt_Models.h"
#include "bwTypesGUI.h"
#include "codepage.h"
#include "formatsettings.h"
#include "kutil.h"
#include "programfolder.h"
#include "qvkDialogs.h"
#include "uCorrectBIOClass.h"
#include "uDeviceHeader.h"
#include "uDeviceListMenus.h"
#include "uDeviceLists.h"
#include "uDeviceListPanel.h"
#include "uDeviceListView.h"
#include "uGXProgSettings.h"
#include "uHiddenWord.h"
#include "uMainWindowRules.h"
#include "uOneDeviceStart.h"
#include "uServerLogView.h"
#include "uAddNewPUSHDevice.h"
#include "uBusyRunner.h"
#include "uPushServerLink.h"
#include "uPushServerSettingFrm.h"
#include "uSearchDevices.h"
#include "uTrackMenu.h"
#include "uWaitCursor.h"

namespace {

const QString &KType = DeviceColumns::Type;
const QString &KIP = DeviceColumns::IP;
const QString &KID = DeviceColumns::ID;
const QString &KName = DeviceColumns::Name;
const QString KCaptionConnect = QStringLiteral("Подключение к прибору");


} // namespace

// ================================================================================================
// Construction

QString TMainForm::SettingsFileName() const { return TGXProgSettings::FileIn(FExePath); }

TMainForm::TMainForm(const QString &aFolder, const QStringList &aParams, QWidget *aParent)
    : QMainWindow(aParent), FParams(aParams) {
  setObjectName(QStringLiteral("MainForm"));
  FExePath = ProgramFolder(aFolder);
  FCashPath = FExePath + QStringLiteral("DevConf/GX/");
  FSettings = std::make_unique<TGXProgSettings>(SettingsFileName());
  DeleteDirectory(FExePath + QStringLiteral("Temp"), true);
  ScreenAreas = [] {
    QList<QRect> areas;
    for (QScreen *s : QGuiApplication::screens()) areas << s->availableGeometry();
    return areas;
  };
  ReadSettings();
  // With device parameters the lists are not shown.
  if (StartedFromCore()) {
    FCoreShrink = FListPanel->width();
    FListPanel->hide();
  } else {
    bChangeIDDefaultValue = FSettingsExist && FSettings->ChangeID;
    if (!FSettingsExist) FSettings->WriteChangeID();
  }
  CreateDialogs();
}

TMainForm::~TMainForm() {
  FCoreStart->StopSearch();
  FOverlay.reset();
  WriteSettings();
  // The page lets its device go (disconnecting it) before the lists drop theirs.
  if (FDevicePage) FDevicePage->SetCurrentDevice(nullptr);
  FCurrentDevice.reset();
  // The add-device check walks this list; it goes with the window.
  FAddNewDeviceDlg->ForgetDeviceList(FDeviceGrid);
  FDeviceGrid->FreeObjects();
  FDevicePushGrid->FreeObjects();
}

QString TMainForm::DefaultFormCaption() const {
  return QStringLiteral("Утилита настройки Gatrix - версия ") + TfrmAbout::getProductVersion();
}

void TMainForm::BuildControls() {
  auto *central = new QWidget(this);
  setCentralWidget(central);
  auto *outer = new QHBoxLayout(central);
  outer->setContentsMargins(4, 4, 4, 4);
  FSplitter = new QSplitter(Qt::Horizontal, central);
  outer->addWidget(FSplitter);

  // Left: the list area.
  FListPanel = new TDeviceListPanel(FDeviceGrid, FDevicePushGrid, FSplitter);

  // Right: captions, model picture, the device page and the server's log.
  auto *right = new QWidget(FSplitter);
  right->setObjectName(QStringLiteral("pnlRight"));
  auto *rl = new QVBoxLayout(right);
  rl->setContentsMargins(0, 0, 0, 0);
  rl->setSpacing(4);
  FHeader = new TDeviceHeader(right);
  rl->addWidget(FHeader);
  FDeviceOptions = new QWidget(right);
  FDeviceOptions->setObjectName(QStringLiteral("pnlDeviceOptions"));
  auto *pageLay = new QVBoxLayout(FDeviceOptions);
  pageLay->setContentsMargins(0, 0, 0, 0);
  rl->addWidget(FDeviceOptions, 1);
  FPUSHLog = new TServerLogView(FExePath + QStringLiteral("DevConf/GX/Log/"), right);
  FPUSHLog->hide();
  rl->addWidget(FPUSHLog);
  FSplitter->addWidget(FListPanel);
  FSplitter->addWidget(right);
  FSplitter->setStretchFactor(1, 1);
  FSplitter->setChildrenCollapsible(false);

  // The hidden word's edits lie outside the window.
  FHiddenWord = new THiddenWord(central, this);
  FHiddenWord->OnWord = [this] { StartSnake(); };
  FHiddenWord->OnTouched = [this] { ToggleStatusBlank(); };

  // Status bar: a caption, the mode, the current device.
  for (int i = 0; i < 3; ++i) {
    FStatus[i] = new QLabel(this);
    FStatus[i]->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
  }
  FStatus[0]->setText(QStringLiteral(" GXProg (Gatrix)"));
  FStatus[1]->setText(QStringLiteral("Режим работы"));
  FStatus[2]->setText(QStringLiteral(" Текущий прибор: нет подключения"));
  statusBar()->setObjectName(QStringLiteral("StatusBar"));
  statusBar()->addWidget(FStatus[0]);
  statusBar()->addWidget(FStatus[1]);
  statusBar()->addWidget(FStatus[2], 1);

  FCoreStart = new TOneDeviceStart(*this, FParams);

  ConnectListViews();
  SetDevicePage(TDeviceFrame::Create(*FSettings));
}

void TMainForm::ConnectListViews() {
  for (TDeviceListView *v : {FListPanel->ListStd(), FListPanel->ListPush()}) {
    QTableView *g = v->Grid();
    v->Style()->Style = [this, g](int aRow, int aRole) { return RowStyle(g, aRow, aRole); };
    connect(g, &QTableView::doubleClicked, this, [this, g](const QModelIndex &) {
      const bool push = g == sgDeviceListPush();
      if (push && FPushServer) FPushServer->SetPause(true);
      lbDeviceListDblClick(g);
      if (push && FPushServer) FPushServer->SetPause(false);
    });
    connect(g, &QTableView::clicked, this, [this, g] { OnGridClicked(g); });
    connect(g->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this, g] { OnGridClicked(g); });
    // A row selected from code (a device added, renamed or found) is selected after it became the
    // current row: the buttons follow the selection as well.
    connect(g->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this, g] {
      if (g == ActiveGrid()) OnGridClicked(g);
    });
    connect(g, &QTableView::customContextMenuRequested, this, [this, g](const QPoint &aAt) {
      FMenus->Popup(0, g->viewport()->mapToGlobal(aAt));
    });
    g->installEventFilter(this);
  }
  connect(FListPanel, &TDeviceListPanel::PanelChanged, this, &TMainForm::OnPanelChanged);
  connect(FListPanel->ConnectButton(), &QToolButton::clicked, this, [this] { lbDeviceListDblClick(ActiveGrid()); });
  connect(FListPanel->DisconnectButton(), &QToolButton::clicked, this, &TMainForm::DisconnectCurrent);
  QToolButton *settings = FListPanel->SettingsButton();
  connect(settings, &QToolButton::clicked, this, [this, settings] {
    FMenus->Popup(1, settings->mapToGlobal(QPoint(0, settings->height())));
  });
}

void TMainForm::BuildMenus() {
  FMenus = new TDeviceListMenus(this, *FListPanel, [this] { return FPushServer; },
                                FExePath + QStringLiteral("DevConf/GX/Log/"));
  FMenus->OnDelete = [this] { DeleteSelected(); };
  FMenus->OnRename = [this] { RenameSelected(); };
  FMenus->OnSynchronizeAll = [this] { SynchronizeAll(); };
  FMenus->OnConnect = [this] { lbDeviceListDblClick(ActiveGrid()); };
  FMenus->OnDisconnect = [this] { DisconnectCurrent(); };
  FMenus->OnReconnect = [this] { Reconnect(); };
  FMenus->OnArchiveEvents = [this] { OnArchiveEvents(); };
}

TTrackMenu *TMainForm::pmDevices() const { return FMenus->pmDevices(); }
QMenu *TMainForm::pmWebServer() const { return FMenus->pmWebServer(); }

// ================================================================================================
// Settings

void TMainForm::ReadSettings() {
  FSettingsExist = FSettings->Existed();
  FLists = new TDeviceLists(FSettings->List.Order.split(QLatin1Char('$')),
                            FSettings->PushList.Order.split(QLatin1Char('$')), FCashPath, this);
  FDeviceGrid = FLists->Grid();
  FDevicePushGrid = FLists->PushGrid();
  BuildControls();
  BuildMenus();
  FSplitter->setSizes({195, 855});
  resize(1050, 735);
  if (FSettingsExist) {
    FDebugMode = FSettings->DebugMode;
    FListPanel->ReadGridSettings(FSettings->List, sgDeviceList());
    FListPanel->ReadGridSettings(FSettings->PushList, sgDeviceListPush());
    FSavedBounds = FSettings->Bounds;
    const int list = FSettings->ListWidth;
    FSplitter->setSizes({list, std::max(100, width() - list)});
  } else {
    FListPanel->ShowNamesOnly();
  }
  // The standard list.
  FLists->Load();
  if (!DeviceConf()->UnreadFile().isEmpty()) ReportUnreadDeviceList();
  if (FSettingsExist) {
    for (const auto &[grid, list] : {std::pair{sgDeviceList(), &FSettings->List}, std::pair{sgDeviceListPush(), &FSettings->PushList}})
      if (!list->SortedField.isEmpty()) FListPanel->SortGrid(grid, list->SortedField, list->SortedDescending);
  }
  FDevicePage->Disabled();
  FProbeDevice = std::make_shared<TZKDevice>();
}

void TMainForm::ReportUnreadDeviceList() {
  const QString file = QDir::toNativeSeparators(DeviceConf()->UnreadFile());
  const QString aside = DeviceConf()->PutUnreadFileAside();
  QString text = QStringLiteral("Не удалось прочитать список приборов из файла \"") + file +
                 QStringLiteral("\": файл поврежден.\r\n");
  text += aside.isEmpty()
              ? QStringLiteral("Файл не удалось переименовать; список приборов не будет сохраняться, пока этот файл не "
                               "будет исправлен или удален.")
              : QStringLiteral("Файл сохранен под именем \"") + QDir::toNativeSeparators(aside) +
                    QStringLiteral("\", в списке показаны приборы, которые удалось прочитать.");
  TqvkDialogs::Message(this, QStringLiteral("Список приборов"), text, TqvkDialogRequest::mtError, false);
}

void TMainForm::PlaceWindow() {
  if (FPlaced) return;
  FPlaced = true;
  // A file edited by hand, or a monitor unplugged since, must not put the window where nobody
  // sees it (nor have that written back).
  if (FSavedBounds) {
    const QRect r = FittedWindowRect(*FSavedBounds, ScreenAreas ? ScreenAreas() : QList<QRect>());
    resize(r.size());
    move(r.topLeft());
  }
  if (StartedFromCore()) resize(std::max(400, width() - FCoreShrink), height());
}

void TMainForm::setVisible(bool aVisible) {
  if (aVisible) PlaceWindow();
  QMainWindow::setVisible(aVisible);
}

void TMainForm::WriteSettings() {
  // Started with device parameters, the utility leaves the settings as they were; errors while
  // writing are of no consequence here. Written once (on close, or when the window goes).
  if (StartedFromCore() || property("SettingsWritten").toBool()) return;
  setProperty("SettingsWritten", true);
  PlaceWindow();
  FListPanel->WriteGridSettings(FSettings->List, sgDeviceList());
  FListPanel->WriteGridSettings(FSettings->PushList, sgDeviceListPush());
  FSettings->ListWidth = FListPanel->width();
  FSettings->Bounds = std::array<int, 4>{x(), y(), width(), height()};
  FSettings->WriteMainWindow();
}

// ================================================================================================
// Grids

QTableView *TMainForm::sgDeviceList() const { return FListPanel->sgDeviceList(); }
QTableView *TMainForm::sgDeviceListPush() const { return FListPanel->sgDeviceListPush(); }

int TMainForm::ActivePanel() const { return FListPanel->ActivePanel(); }
void TMainForm::SetActivePanel(int aPanel) { FListPanel->SetActivePanel(aPanel); }
QTableView *TMainForm::ActiveGrid() const { return FListPanel->ActiveGrid(); }
TDeviceGrid *TMainForm::GridOf(QTableView *aView) const { return FListPanel->GridOf(aView); }
int TMainForm::CurrentRow(QTableView *aView) const { return FListPanel->CurrentRow(aView); }
QString TMainForm::SortedField(QTableView *sgList) const { return FListPanel->SortedField(sgList); }
bool TMainForm::SortedDescending(QTableView *sgList) const { return FListPanel->SortedDescending(sgList); }

QVariant TMainForm::RowStyle(QTableView *aView, int aRow, int aRole) const {
  TDeviceGrid *grid = GridOf(aView);
  TBIODevice *d = grid->Object(aRow);
  if (!d) return QVariant();
  const bool push = aView == sgDeviceListPush();
  if (aRole == Qt::ForegroundRole && push && d->IsLost()) return QColor(Qt::red);
  if (aRole == Qt::BackgroundRole && FCurrentDevice && FCurrentDevice->Connected()) {
    const int colIP = grid->ColumnByHeader(KIP), colName = grid->ColumnByHeader(KName);
    if (grid->Cell(colIP, aRow) == FCurrentDevice->IPAddr() && grid->Cell(colName, aRow) == FCurrentDevice->Alias())
      return QColor(0x00, 0xB9, 0x00);
  }
  if (aRole == Qt::UserRole) return push && d->IsLost();
  return QVariant();
}

// ================================================================================================
// Lists

bool TMainForm::SaveConfiguration() { return FLists->SaveConfiguration(); }
TDeviceConf *TMainForm::DeviceConf() const { return FLists->DeviceConf(); }
TDeviceConf *TMainForm::DevicePushConf() const { return FLists->DevicePushConf(); }
bool TMainForm::IsChanges() const { return FLists->IsChanges(); }
int TMainForm::GetFreeDeviceID() const { return FLists->GetFreeDeviceID(); }

int TMainForm::FindDevice(TBIODevice *ACurrentDevice) const {
  if (!ACurrentDevice) return -1;
  return FindDeviceByIP(ACurrentDevice, ACurrentDevice->IPAddr(), -1);
}

int TMainForm::FindDeviceByIP(TBIODevice *ACurrentDevice, const QString &IPAddress, int StartFrom) const {
  return FLists->FindDeviceByIP(ACurrentDevice, IPAddress, StartFrom);
}

bool TMainForm::changeInfo(TBIODevice *ACurrentDevice, const QString &IPAddr, const QString &ColumnName,
                           const QString &NewValue) {
  return FLists->changeInfo(ACurrentDevice, IPAddr, ColumnName, NewValue);
}

void TMainForm::ShowDeviceRow(TBIODevice *aDevice) {
  FLists->ShowDeviceCells(aDevice);
  if (aDevice == FCurrentDevice.get()) FHeader->SetDeviceName(aDevice->Alias());
}

bool TMainForm::ZKNewGeneration() const {
  if (!FCurrentDevice) return false;
  for (const char *cls : {"TZKDeviceF22", "TZKDeviceSB101TC", "TZKDeviceSF10", "TZKDeviceSF10T", "TZKDevicePA10"})
    if (FCurrentDevice->inherits(cls)) return true;
  return false;
}

bool TMainForm::AddNewDevice(std::unique_ptr<TBIODevice> _Device) {
  if (!_Device) return false;
  const std::optional<QString> ip = FLists->Add(std::move(_Device));
  if (!ip) return false;
  FListPanel->Resort(sgDeviceList());
  FListPanel->SelectRowWith(sgDeviceList(), KIP, *ip);
  return true;
}

bool TMainForm::EditDevice(TBIODevice *_Device) {
  return _Device && FLists->Edit(_Device, CurrentRow(sgDeviceList()));
}

void TMainForm::DeleteSelected() {
  QTableView *g = sgDeviceList();
  const QList<int> rows = FListPanel->SelectedRows(g);
  if (rows.isEmpty()) return;
  const QString q = rows.size() > 1 ? QStringLiteral("Удалить выбранные приборы?")
                                    : QStringLiteral("Удалить выбранный прибор?");
  const QString caption = QStringLiteral("Удаление прибора");
  if (RefusedWhileBusy(caption)) return;
  if (MsgBoxResult(q, caption, MB_YESNO | MB_ICONQUESTION) != IDYES) return;
  // The question lets events run: an operation may have begun meanwhile.
  if (RefusedWhileBusy(caption)) return;
  for (int i = int(rows.size()) - 1; i >= 0; --i) {
    const int r = rows[i];
    const TBIODeviceRef d = FDeviceGrid->Device(r);
    if (d && FCurrentDevice && (d == FCurrentDevice || (FCurrentDevice->Protocol() == tpStandalone &&
                                                        d->ID() == FCurrentDevice->ID())))
      SetCurrentDevice(nullptr);
    if (d && d->Connected()) RunOnDevice(d, QStringLiteral("Отключение от прибора"), [](TBIODevice &aDevice) { aDevice.Disconnect(); });
    FDeviceGrid->RemoveRow(r);
  }
  SaveConfiguration();
  UpdateButtons();
}

void TMainForm::RenameSelected() {
  QTableView *g = ActiveGrid();
  const int row = FListPanel->KeepOneSelectedRow(g);
  TDeviceGrid *grid = GridOf(g);
  TBIODevice *d = grid->Object(row);
  if (!d) return;
  const int col = grid->ColumnByHeader(KName);
  QString name = grid->Cell(col, row);
  if (!TqvkDialogs::InputQuery(this, QStringLiteral("Изменение имени"), QStringLiteral("Введите новое имя прибора:"),
                               name))
    return;
  name = name.trimmed();
  if (name.isEmpty() || name == grid->Cell(col, row)) return;
  grid->SetCell(col, row, name);
  d->SetAlias(name);
  SaveConfiguration();
  FListPanel->Resort(g);
  FListPanel->SelectRowWith(g, KName, name);
}

void TMainForm::SynchronizeAll() {
  const QString caption = QStringLiteral("Синхронизация приборного времени");
  if (MsgBoxResult(QStringLiteral("Синхронизировать время у всех приборов?"), caption, MB_YESNO | MB_ICONQUESTION) !=
      IDYES)
    return;
  if (RefusedWhileBusy(caption)) return;
  int count = 0, devices = 0;
  {
    TBusyRunner::TScope scope(FDevicePage->Runner(), caption);
    FDevicePage->DisconnectDevice();
    const int previous = CurrentRow(sgDeviceList());
    for (int r = 1; r < FDeviceGrid->RowCount() && !scope.Cancelled(); ++r) {
      const TBIODeviceRef d = FDeviceGrid->Device(r);
      if (!d) continue;
      ++devices;
      FListPanel->SelectRow(sgDeviceList(), r);
      bool synchronized = false;
      RunOnDevice(d, QString(), [&synchronized](TBIODevice &aDevice) {
        if (!PingHost(aDevice.IPAddr(), 200)) return;
        aDevice.Connect(false, true);
        synchronized = aDevice.Synchronize();
        aDevice.Disconnect();
      });
      if (synchronized) ++count;
    }
    FListPanel->SelectRow(sgDeviceList(), previous);
  }
  if (FCurrentDevice && !FCurrentDevice->Connected()) FDevicePage->ConnectAndInitDevice(true);
  if (devices == 0)
    MsgBox(QStringLiteral("Нет приборов для синхронизации!"), caption, MB_OK | MB_ICONINFORMATION);
  else
    MsgBox(QStringLiteral("Время синхронизированно у ") + QString::number(count) + QStringLiteral(" приборов!"),
           caption, MB_OK | MB_ICONINFORMATION);
}

void TMainForm::OnArchiveEvents() {
  if (RefusedWhileBusy(QStringLiteral("Архивные события"))) return;
  QTableView *g = sgDeviceList();
  const TBIODeviceRef d = FDeviceGrid->Device(FListPanel->KeepOneSelectedRow(g));
  if (!d) return;
  if (d == FCurrentDevice && d->Connected()) {
    FDevicePage->SetActivePage(QStringLiteral("Протоколы"));
  } else {
    SetCurrentDevice(d);
    FDevicePage->SetActivePage(QStringLiteral("Протоколы"));
    FDevicePage->ClearViewsLog();
  }
  FDevicePage->ShowArchiveEvents();
}

// ================================================================================================
// Current device and connection

bool TMainForm::RefusedWhileBusy(const QString &aCaption) {
  if (!FDevicePage || !FDevicePage->Busy()) return false;
  MsgBox(QStringLiteral("Дождитесь окончания операции с прибором."), aCaption, MB_OK | MB_ICONWARNING);
  return true;
}

bool TMainForm::RunOnDevice(const TBIODeviceRef &aDevice, const QString &aText,
                            const std::function<void(TBIODevice &)> &aWork) {
  try {
    return FDevicePage->Runner().Run(aDevice, aText, aWork);
  } catch (...) {
    return false;
  }
}

void TMainForm::SetCurrentDevice(TBIODeviceRef aDevice) {
  // The page lets the previous device go first (disconnecting it on the worker).
  if (!aDevice) {
    FDevicePage->SetCurrentDevice(nullptr);
    FCurrentDevice.reset();
    FHeader->SetDeviceName(QString());
    return;
  }
  FCurrentDevice = aDevice;
  const QString cash = FExePath + QStringLiteral("DevConf/GX/DeviceCash/");
  QDir().mkpath(cash);
  if (aDevice->SheduleCash()) aDevice->SheduleCash()->SetFilePath(QString());
  if (aDevice->KeysCash()) aDevice->KeysCash()->SetFilePath(cash + QString::number(aDevice->ID()) + QStringLiteral(".km"));
  FDevicePage->OnSaveConfig = [this] { return SaveConfiguration(); };
  FDevicePage->SetCurrentDevice(aDevice);
  FHeader->SetDeviceName(aDevice->Alias());
  // The handlers run on the window's thread; the page's events reach the page while it lives. A
  // device that is no longer the current one keeps its handler: its events stop here, or the page
  // would show them as the bound device's, with that device's key names. (The handler holds no
  // share of its own device.)
  if (aDevice->Events())
    aDevice->Events()->OnEvent = [this, raw = aDevice.get()](TBIOEvent *e) {
      if (raw == FCurrentDevice.get()) FDevicePage->AddEvent(e);
    };
  aDevice->OnConnected = [this](TBIODevice *d) { DeviceConnected(d); };
  aDevice->OnDisconnected = [this](TBIODevice *d) { DeviceDisconnected(d); };
}

void TMainForm::DeviceConnected(TBIODevice *aDevice) {
  if (QThread::currentThread() != thread()) {
    QMetaObject::invokeMethod(this, [this, aDevice] { DeviceConnected(aDevice); }, Qt::QueuedConnection);
    return;
  }
  if (aDevice != FCurrentDevice.get()) return;
  setWindowTitle(DefaultFormCaption() + QStringLiteral(" : ") + aDevice->Alias());
  FStatus[2]->setText(QStringLiteral(" Текущий прибор: ") + aDevice->ShortTypeName().trimmed() + QStringLiteral(" [ID: ") +
                      QString::number(aDevice->ID()) + QStringLiteral("; IP: ") + aDevice->IPAddr() +
                      QStringLiteral("]"));
  ShowModelPictures(aDevice->TypeName());
  FDeviceGrid->RepaintRow();
  FDevicePushGrid->RepaintRow();
}

void TMainForm::DeviceDisconnected(TBIODevice *aDevice) {
  if (QThread::currentThread() != thread()) {
    QMetaObject::invokeMethod(this, [this, aDevice] { DeviceDisconnected(aDevice); }, Qt::QueuedConnection);
    return;
  }
  if (aDevice != FCurrentDevice.get()) return;
  setWindowTitle(StartedFromCore() && !FCoreStart->Caption().isEmpty() ? FCoreStart->Caption() : DefaultFormCaption());
  FStatus[2]->setText(QStringLiteral(" Текущий прибор: нет подключения"));
  ShowModelPictures(QString());
  FDevicePage->Disabled();
  FDeviceGrid->RepaintRow();
  FDevicePushGrid->RepaintRow();
}

void TMainForm::ShowModelPictures(const QString &aTypeName) { FHeader->ShowModelPictures(aTypeName); }

QLabel *TMainForm::ModelPicture(const QString &aName) const { return FHeader->ModelPicture(aName); }

QString TMainForm::VisibleModelPicture() const { return FHeader->VisibleModelPicture(); }

QLabel *TMainForm::StatusPanel(int aIndex) const { return aIndex >= 0 && aIndex < 3 ? FStatus[aIndex] : nullptr; }

void TMainForm::lbDeviceListDblClick(QTableView *aGrid) {
  if (RefusedWhileBusy(KCaptionConnect)) return;
  TWaitCursor hourglass;
  if (FListPanel->KeepOneSelectedRow(aGrid) == 0 && CurrentRow(aGrid) == 0) return;
  if (FListPanel->SelectedRows(aGrid).size() != 1) return;
  const int row = CurrentRow(aGrid);
  const TBIODeviceRef d = GridOf(aGrid)->Device(row);
  if (d && d == FCurrentDevice && d->Connected()) return;
  FDevicePage->DisconnectDevice();
  if (!d) return;
  SetCurrentDevice(d);
  const QString again = QStringLiteral("Проверьте что прибор включен и подключен к сети!");
  bool answered = true;
  if (d->Protocol() == tpStandalone)
    RunOnDevice(d, QString(), [&answered](TBIODevice &aDevice) { answered = PingHost(aDevice.IPAddr(), 200); });
  if (!answered) {
    MsgBox(QStringLiteral("Прибор ") + d->Alias() + QStringLiteral(" не отвечает на запросы.\r\n") + again,
           KCaptionConnect, MB_OK | MB_ICONWARNING);
    return;
  }
  d->SetExclusiveAccess(false);
  if (d->Protocol() == tpPush) {
    if (FPushServer) d->SetPushSession(FPushServer->PushSession());
    if (FPushServer) d->SetServerAddress(FPushServer->ServerAddress());
    if (d->IsLost()) {
      MsgBox(QStringLiteral("Прибор ") + d->Alias() + QStringLiteral(" не подключен.\r\n") + again, KCaptionConnect,
             MB_OK | MB_ICONWARNING);
      return;
    }
  }
  if (auto *zk = qobject_cast<TZKDevice *>(d.get()); zk && !zk->CheckSDKVersion()) {
    MsgBox(QStringLiteral("Версия SDK ") + zk->GetSDKVersion() + QStringLiteral(" не поддерживается!"), KCaptionConnect,
           MB_OK | MB_ICONWARNING);
    return;
  }
  d->SetDebugMode(FDebugMode);
  if (d->LogList()) d->LogList()->OnLogChanged = nullptr;
  FDevicePage->ChangeID = [this] { return bChangeIDDefaultValue; };
  FDevicePage->ConnectAndInitDevice(true);
  if (d->Connected()) d->SetExclusiveAccess(true);
  FListPanel->ConnectButton()->setEnabled(!d->Connected());
  FListPanel->DisconnectButton()->setEnabled(d->Connected());
  if (d->Connected()) FDevicePage->ReadDoorStateAsync();
  GridOf(aGrid)->RepaintRow();
}

void TMainForm::DisconnectCurrent() {
  if (RefusedWhileBusy(KCaptionConnect)) return;
  FDevicePage->DisconnectDevice();
  FListPanel->DisconnectButton()->setEnabled(false);
  FListPanel->ConnectButton()->setEnabled(true);
}

void TMainForm::Reconnect() {
  if (!FCurrentDevice || !FCurrentDevice->Connected() || RefusedWhileBusy(KCaptionConnect)) return;
  TWaitCursor hourglass;
  FDevicePage->DisconnectDevice();
  if (!FDevicePage->ConnectAndInitDevice(true)) {
    const TLastError e = FCurrentDevice->LastError();
    MsgBox(e.Code < 0 ? e.Msg
                      : QStringLiteral("Не удалось подключиться к прибору ") + FCurrentDevice->Alias() +
                            QStringLiteral("\r\nПроверьте настройки прибора!"),
           KCaptionConnect, MB_OK | MB_ICONWARNING);
  }
  UpdateButtons();
}

void TMainForm::OnGridClicked(QTableView *aView) {
  FListPanel->ConnectButton()->setEnabled(false);
  const int row = CurrentRow(aView);
  if (row == 0 || FListPanel->SelectedRows(aView).isEmpty()) return;
  TBIODevice *d = GridOf(aView)->Object(row);
  if (FCurrentDevice) {
    FListPanel->ConnectButton()->setEnabled(d != FCurrentDevice.get() || !FCurrentDevice->Connected());
    FListPanel->DisconnectButton()->setEnabled(FCurrentDevice->Connected());
  } else {
    FListPanel->ConnectButton()->setEnabled(true);
  }
}

void TMainForm::UpdateButtons() {
  const bool connected = FCurrentDevice && FCurrentDevice->Connected();
  FListPanel->DisconnectButton()->setEnabled(connected);
  OnGridClicked(ActiveGrid());
}

// ================================================================================================
// Device page

void TMainForm::SetDevicePage(TDevicePage *aPage) {
  if (FDevicePage) {
    FDevicePage->SetCurrentDevice(nullptr);
    delete FDevicePage;
  }
  FDevicePage = aPage;
  aPage->setParent(FDeviceOptions);
  FDeviceOptions->layout()->addWidget(aPage);
  aPage->ChangeID = [this] { return bChangeIDDefaultValue; };
  aPage->OnSaveConfig = [this] { return SaveConfiguration(); };
  aPage->IsListedDevice = [this](TBIODevice *aDevice) { return FindDevice(aDevice) > 0; };
  aPage->OtherDeviceHasAddress = [this](TBIODevice *aDevice, const QString &aIP) {
    return FLists->OtherDeviceHasAddress(aDevice, aIP);
  };
  aPage->DeviceChanged = [this](TBIODevice *aDevice) { ShowDeviceRow(aDevice); };
  aPage->OnTitle = [this](const QString &aTitle) { FHeader->SetTitle(aTitle); };
  aPage->OnTerminate = [this] { Quit(); };
  aPage->installEventFilter(this);
  if (FCurrentDevice) aPage->SetCurrentDevice(FCurrentDevice);
  aPage->Disabled();
}

// ================================================================================================
// Device server

void TMainForm::SetPushServer(TPushServerLink *aLink) {
  FPushServer = aLink;
  if (!aLink) return;
  aLink->OnDeviceAction = [this](int aToken, int aAction) { DeviceAction(aToken, aAction); };
}

void TMainForm::DeviceAction(int DeviceToken, int Action) {
  // The device of an operation that runs now is let go when that operation has ended.
  if (FDevicePage->Busy()) {
    FDevicePage->Runner().WhenIdle([this, DeviceToken, Action] { DeviceAction(DeviceToken, Action); });
    return;
  }
  if (DeviceToken == 0 && FCurrentDevice && FCurrentDevice->Protocol() == tpPush && FCurrentDevice->Connected())
    FDevicePage->DisconnectDevice();
  for (int r = 1; r < FDevicePushGrid->RowCount(); ++r) {
    TBIODevice *d = FDevicePushGrid->Object(r);
    if (!d || (DeviceToken != 0 && d->Token() != DeviceToken)) continue;
    if (d == FCurrentDevice.get() && d->Connected()) FDevicePage->DisconnectDevice();
    d->SetIsLost(Action == 250);
    FDevicePushGrid->RepaintRow(r);
  }
}

void TMainForm::PostLogMessage(const QByteArray &aPayload) {
  QMetaObject::invokeMethod(this, [this, aPayload] { LogMessage(aPayload); }, Qt::QueuedConnection);
}

void TMainForm::LogMessage(const QByteArray &aPayload) { FPUSHLog->LogMessage(aPayload); }

void TMainForm::AddLogLine(const QString &aText) { FPUSHLog->AddLogLine(aText); }

QPlainTextEdit *TMainForm::TextInfo() const { return FPUSHLog->TextInfo(); }

// ================================================================================================
// Menus

TfrmAbout *TMainForm::About() {
  if (!FAbout) FAbout = new TfrmAbout(this);
  return FAbout;
}

void TMainForm::ShowAbout() {
  if (About()->isVisible()) return;
  About()->open();
}

// ================================================================================================
// Keys and panels

void TMainForm::keyPressEvent(QKeyEvent *aEvent) {
  if (aEvent->key() == Qt::Key_F1) {
    ShowAbout();
    return;
  }
  if (aEvent->key() == Qt::Key_Insert && (aEvent->modifiers() & Qt::ControlModifier) &&
      (aEvent->modifiers() & Qt::ShiftModifier)) {
    FDevicePage->ToggleFirmwareGroup();
    return;
  }
  QMainWindow::keyPressEvent(aEvent);
}

bool TMainForm::eventFilter(QObject *aWatched, QEvent *aEvent) {
  if (aEvent->type() == QEvent::KeyPress) {
    auto *k = static_cast<QKeyEvent *>(aEvent);
    // The page's keys go to the window's key handler.
    if (aWatched == FDevicePage && (k->key() == Qt::Key_F1 || k->key() == Qt::Key_Insert)) {
      keyPressEvent(k);
      return k->isAccepted();
    }
    auto *view = qobject_cast<QTableView *>(aWatched);
    if (view && (view == sgDeviceList() || view == sgDeviceListPush())) {
      const Qt::KeyboardModifiers mods = k->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier);
      if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) {
        lbDeviceListDblClick(view);
        return true;
      }
      if (k->key() == Qt::Key_Delete && mods == Qt::ShiftModifier) {
        FMenus->DeleteFromKey(view == sgDeviceList());
        return true;
      }
      if (k->key() == Qt::Key_Insert && mods == Qt::NoModifier) {
        FMenus->AddFromKey();
        return true;
      }
      if (k->key() == Qt::Key_F1) {
        ShowAbout();
        return true;
      }
    }
  }
  return QMainWindow::eventFilter(aWatched, aEvent);
}

void TMainForm::ToggleStatusBlank() {
  QString t = FStatus[0]->text();
  const int p = int(t.indexOf(QLatin1Char(')')));
  if (p < 0) return;
  if (t.mid(p + 1, 1) == QLatin1String(" "))
    t.remove(p + 1, 1);
  else
    t.insert(p + 1, QLatin1Char(' '));
  FStatus[0]->setText(t);
}

void TMainForm::StartSnake() {
  FOverlay.reset();
  FOverlay = std::make_unique<TBlurProgress>();
  FOverlay->SetBlurRadius(4);
  FOverlay->SetAnimationSpeed(0);
  FOverlay->ShowSnake(this);
}

void TMainForm::OnPanelChanged(int aPanel) {
  FPUSHLog->setVisible(aPanel == 1);
}

void TMainForm::showEvent(QShowEvent *aEvent) {
  QMainWindow::showEvent(aEvent);
  if (property("Shown").toBool()) return;
  setProperty("Shown", true);
  setWindowTitle(DefaultFormCaption());
  FListPanel->ListStd()->ShowFooter(true);
  if (StartedFromCore()) FCoreStart->Begin();
}

void TMainForm::closeEvent(QCloseEvent *aEvent) {
  if (FPushServer) FPushServer->CancelReceive();
  if (FCurrentDevice && FCurrentDevice->Connected()) FCurrentDevice->SetExclusiveAccess(false);
  WriteSettings();
  QMainWindow::closeEvent(aEvent);
}

// ================================================================================================
// One-device start

void TMainForm::ShowOverlay(const QString &aText, int aMax) {
  FOverlay.reset();
  FOverlay = std::make_unique<TBlurProgress>();
  FOverlay->SetBlurRadius(4);
  FOverlay->SetAnimationSpeed(0);
  FOverlay->ProgressBar()->setMaximum(aMax);
  FOverlay->Show(this, 0, aText);
}

void TMainForm::Quit() {
  FQuitting = true;
  RestoreAllCursors();
  if (OnQuit) {
    OnQuit();
    return;
  }
  close();
  QCoreApplication::quit();
}

void TMainForm::DeviceListReaded() {
  if (StartedFromCore()) FCoreStart->DeviceListReaded();
}

QTimer *TMainForm::tmrStartFromCore() const { return FCoreStart->tmrStartFromCore(); }
QTimer *TMainForm::tmrConnectDeviceByPUSH() const { return FCoreStart->tmrConnectDeviceByPUSH(); }
QLineEdit *TMainForm::edEasterEgg() const { return FHiddenWord->edEasterEgg(); }
QLineEdit *TMainForm::edEggFocus() const { return FHiddenWord->edEggFocus(); }
