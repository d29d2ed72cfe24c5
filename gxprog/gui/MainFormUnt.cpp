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
#include "uDeviceListView.h"
#include "uGXProgSettings.h"
#include "uAddNewPUSHDevice.h"
#include "uBusyRunner.h"
#include "uPushServerLink.h"
#include "uPushServerSettingFrm.h"
#include "uSearchDevices.h"
#include "uTrackMenu.h"

namespace {

const QString KType = QStringLiteral("Тип");
const QString KIP = QStringLiteral("IP");
const QString KID = QStringLiteral("ID");
const QString KName = QStringLiteral("Прибор");
const QString KCaptionConnect = QStringLiteral("Подключение к прибору");
const QString KCaptionAttention = QStringLiteral("Внимание!");
const QString KCaptionError = QStringLiteral("Ошибка!");
constexpr int KTagKeepOpen = 777;

// The columns a list has.
QStringList HeadersOf(bool aPush) {
  return aPush ? QStringList{KName, KID, KIP, KType} : QStringList{KName, KIP, KType};
}

// A picture of a terminal model, drawn: a body, a screen and the model's name.
QPixmap ModelPixmap(const QString &aText, bool aBlank) {
  QPixmap pm(86, 86);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(aBlank ? QColor(0xc8, 0xc8, 0xc8) : QColor(0x3a, 0x4a, 0x5c));
  p.drawRoundedRect(18, 2, 50, 82, 8, 8);
  p.setBrush(aBlank ? QColor(0xe6, 0xe6, 0xe6) : QColor(0x9f, 0xd3, 0xf0));
  p.drawRoundedRect(24, 9, 38, 28, 3, 3);
  p.setBrush(aBlank ? QColor(0xb0, 0xb0, 0xb0) : QColor(0x20, 0x20, 0x20));
  p.drawEllipse(QPoint(43, 62), 11, 11);
  if (!aText.isEmpty()) {
    QFont f = p.font();
    f.setPixelSize(10);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::black);
    p.drawText(QRect(24, 9, 38, 28), Qt::AlignCenter, aText);
  }
  return pm;
}

void WaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }

void RestoreCursor() {
  while (QGuiApplication::overrideCursor()) QGuiApplication::restoreOverrideCursor();
}

// The hourglass for the scope of a command.
class THourGlass {
public:
  THourGlass() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
  ~THourGlass() { QGuiApplication::restoreOverrideCursor(); }
};

QString ShortType(const QString &aTypeName) {
  const int blank = int(aTypeName.indexOf(QLatin1Char(' ')));
  return blank < 0 ? aTypeName : aTypeName.mid(blank).trimmed();
}

bool EndsWithNoCase(const QString &aText, const char *aTail) {
  return aText.endsWith(QLatin1String(aTail), Qt::CaseInsensitive);
}

} // namespace

// ================================================================================================
// Construction

QString TMainForm::SettingsFileName() const { return TGXProgSettings::FileIn(FExePath); }

TMainForm::TMainForm(const QStringList &aParams, QWidget *aParent) : QMainWindow(aParent), FParams(aParams) {
  setObjectName(QStringLiteral("MainForm"));
  RegisterZKDeviceClasses();
  FExePath = ProgramFolder();
  FCashPath = FExePath + QStringLiteral("DevConf/GX/");
  FSettings = std::make_unique<TGXProgSettings>(SettingsFileName());
  DeleteDirectory(FExePath + QStringLiteral("Temp"), true);
  FDeviceConf = std::make_unique<TDeviceConf>();
  FDevicePushConf = std::make_unique<TDeviceConf>();
  ScreenAreas = [] {
    QList<QRect> areas;
    for (QScreen *s : QGuiApplication::screens()) areas << s->availableGeometry();
    return areas;
  };
  ReadSettings();
  // Step 2.7: with device parameters the lists are not shown.
  if (StartedFromCore()) {
    FCoreShrink = FDevicesMain->width();
    FDevicesMain->hide();
  } else {
    bChangeIDDefaultValue = FSettingsExist && FSettings->ChangeID;
    if (!FSettingsExist) FSettings->WriteChangeID();
  }
  CreateDialogs();
}

TMainForm::~TMainForm() {
  if (FDetector) delete FDetector.data();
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

QLabel *TMainForm::MakeModelPicture(const QString &aName, const QString &aText) {
  auto *l = new QLabel;
  l->setObjectName(aName);
  l->setFixedSize(86, 86);
  l->setPixmap(ModelPixmap(aText, aName == QLatin1String("imBlankDevice")));
  l->setVisible(aName == QLatin1String("imBlankDevice"));
  FPictures << l;
  return l;
}

void TMainForm::BuildControls() {
  auto *central = new QWidget(this);
  setCentralWidget(central);
  auto *outer = new QHBoxLayout(central);
  outer->setContentsMargins(4, 4, 4, 4);
  FSplitter = new QSplitter(Qt::Horizontal, central);
  outer->addWidget(FSplitter);

  // Left: the list area.
  FDevicesMain = new QWidget(FSplitter);
  FDevicesMain->setObjectName(QStringLiteral("pnlDevicesMain"));
  // Narrower, the panel captions of the list area would be cut.
  FDevicesMain->setMinimumWidth(250);
  auto *left = new QVBoxLayout(FDevicesMain);
  left->setContentsMargins(0, 0, 0, 0);
  left->setSpacing(4);
  auto button = [this](const char *aName, const QString &aText) {
    auto *b = new QToolButton(FDevicesMain);
    b->setObjectName(QLatin1String(aName));
    b->setText(aText);
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    b->setMinimumHeight(26);
    return b;
  };
  auto *buttons = new QGridLayout;
  buttons->setSpacing(3);
  FBtSettingsDevice = button("btSettingsDevice", QStringLiteral("  Прибор"));
  FBtSettingsDevice->setToolButtonStyle(Qt::ToolButtonTextOnly);
  FBtSettingsDevice->setText(QStringLiteral("  Прибор ▾"));
  FBtConnectLan = button("btConnectLan", QStringLiteral("  Подключить"));
  FBtDisconnectLan = button("btDisconnectLan", QStringLiteral("  Отключить"));
  FBtSearchDevices = button("btSearchDevices", QStringLiteral("  Поиск "));
  FBtConnectLan->setEnabled(false);
  FBtDisconnectLan->setEnabled(false);
  buttons->addWidget(FBtSettingsDevice, 0, 0);
  buttons->addWidget(FBtSearchDevices, 0, 1);
  buttons->addWidget(FBtConnectLan, 1, 0);
  buttons->addWidget(FBtDisconnectLan, 1, 1);
  left->addLayout(buttons);

  FInsp = new QToolBox(FDevicesMain);
  FInsp->setObjectName(QStringLiteral("inspDeviceList"));
  // The panel captions fit the list area at its default width.
  FInsp->setStyleSheet(QStringLiteral("QToolBox::tab { background: palette(button); border: 1px solid palette(mid); border-radius: 2px; padding-left: 4px; }"));
  FListStd = new TDeviceListView(QStringLiteral("sgDeviceList"), FDeviceGrid, FInsp);
  auto *pushPage = new QWidget(FInsp);
  auto *pushLay = new QVBoxLayout(pushPage);
  pushLay->setContentsMargins(0, 0, 0, 0);
  pushLay->setSpacing(3);
  FListPush = new TDeviceListView(QStringLiteral("sgDeviceListPush"), FDevicePushGrid, pushPage);
  pushLay->addWidget(FListPush, 1);
  FBtSettingPushServers = new QToolButton(pushPage);
  FBtSettingPushServers->setObjectName(QStringLiteral("btSettingPushServers"));
  FBtSettingPushServers->setText(QStringLiteral("  Web cервер "));
  FBtSettingPushServers->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  FBtSettingPushServers->setMinimumHeight(26);
  FBtSettingPushServers->setPopupMode(QToolButton::InstantPopup);
  pushLay->addWidget(FBtSettingPushServers);
  FInsp->addItem(FListStd, QStringLiteral("Стандартное подключение"));
  FInsp->addItem(pushPage, QStringLiteral("Подключение через Web"));
  left->addWidget(FInsp, 1);

  // Right: captions, model picture, the device page and the server's log.
  auto *right = new QWidget(FSplitter);
  right->setObjectName(QStringLiteral("pnlRight"));
  auto *rl = new QVBoxLayout(right);
  rl->setContentsMargins(0, 0, 0, 0);
  rl->setSpacing(4);
  auto *head = new QHBoxLayout;
  auto *pictures = new QWidget(right);
  pictures->setObjectName(QStringLiteral("pnlPictures"));
  pictures->setFixedSize(86, 86);
  auto *stack = new QGridLayout(pictures);
  stack->setContentsMargins(0, 0, 0, 0);
  const std::pair<const char *, const char *> models[] = {
      {"imF8", "F8"},     {"imF22", "F22"},     {"imF18", "F18"},     {"imFace", "SB101TC"},
      {"imMA300", "MA300"}, {"imPalm", "PA10"}, {"imW1", "W1"},       {"imW2", "W2"},
      {"imSF10", "SF10"}, {"imSF10T", "SF10T"}, {"imSF50", "SF50"},   {"imSF6P", "SF6P"},
      {"imBlankDevice", ""}};
  for (const auto &m : models) stack->addWidget(MakeModelPicture(QLatin1String(m.first), QLatin1String(m.second)), 0, 0);
  head->addWidget(pictures);
  auto *captions = new QVBoxLayout;
  FAslDevice = new QLabel(right);
  FAslDevice->setObjectName(QStringLiteral("aslDevice"));
  QFont cf = FAslDevice->font();
  cf.setPointSize(cf.pointSize() + 3);
  cf.setBold(true);
  FAslDevice->setFont(cf);
  FAslTitle = new QLabel(QStringLiteral("Краткое руководство"), right);
  FAslTitle->setObjectName(QStringLiteral("aslTitle"));
  captions->addWidget(FAslDevice);
  captions->addWidget(FAslTitle);
  captions->addStretch(1);
  head->addLayout(captions, 1);
  rl->addLayout(head);
  FDeviceOptions = new QWidget(right);
  FDeviceOptions->setObjectName(QStringLiteral("pnlDeviceOptions"));
  auto *pageLay = new QVBoxLayout(FDeviceOptions);
  pageLay->setContentsMargins(0, 0, 0, 0);
  rl->addWidget(FDeviceOptions, 1);
  FPUSHLog = new QWidget(right);
  FPUSHLog->setObjectName(QStringLiteral("pnlPUSHLog"));
  auto *logLay = new QVBoxLayout(FPUSHLog);
  logLay->setContentsMargins(0, 0, 0, 0);
  FTextInfo = new QPlainTextEdit(FPUSHLog);
  FTextInfo->setObjectName(QStringLiteral("TextInfo"));
  FTextInfo->setReadOnly(true);
  FTextInfo->setFixedHeight(110);
  logLay->addWidget(FTextInfo);
  FPUSHLog->hide();
  rl->addWidget(FPUSHLog);
  FSplitter->addWidget(FDevicesMain);
  FSplitter->addWidget(right);
  FSplitter->setStretchFactor(1, 1);
  FSplitter->setChildrenCollapsible(false);

  // The hidden word's edits lie outside the window.
  FEasterEgg = new QLineEdit(central);
  FEasterEgg->setObjectName(QStringLiteral("edEasterEgg"));
  FEasterEgg->setGeometry(-500, -500, 80, 20);
  FEggFocus = new QLineEdit(central);
  FEggFocus->setObjectName(QStringLiteral("edEggFocus"));
  FEggFocus->setGeometry(-500, -460, 80, 20);
  connect(FEasterEgg, &QLineEdit::textChanged, this, &TMainForm::EasterEggChanged);
  FEasterEgg->installEventFilter(this);
  FEggFocus->installEventFilter(this);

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

  FTmrStartFromCore = new QTimer(this);
  FTmrStartFromCore->setObjectName(QStringLiteral("tmrStartFromCore"));
  FTmrStartFromCore->setInterval(50);
  FTmrStartFromCore->setSingleShot(true);
  connect(FTmrStartFromCore, &QTimer::timeout, this, &TMainForm::StartFromCore);
  FTmrConnectDeviceByPUSH = new QTimer(this);
  FTmrConnectDeviceByPUSH->setObjectName(QStringLiteral("tmrConnectDeviceByPUSH"));
  FTmrConnectDeviceByPUSH->setInterval(3000);
  FTmrConnectDeviceByPUSH->setSingleShot(true);
  connect(FTmrConnectDeviceByPUSH, &QTimer::timeout, this, &TMainForm::ConnectPushDevice);

  for (TDeviceListView *v : {FListStd, FListPush}) {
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
      PreparePmDevices(0);
      FPmDevices->popup(g->viewport()->mapToGlobal(aAt));
    });
    connect(g->horizontalHeader(), &QHeaderView::sectionClicked, this, [this, g](int aSection) {
      const QString header = GridOf(g)->headerData(aSection, Qt::Horizontal).toString();
      const bool desc = SortedField(g) == header ? !SortedDescending(g) : false;
      SortGrid(g, header, desc);
    });
    g->installEventFilter(this);
  }
  connect(FInsp, &QToolBox::currentChanged, this, &TMainForm::OnPanelChanged);
  connect(FBtConnectLan, &QToolButton::clicked, this, [this] { lbDeviceListDblClick(ActiveGrid()); });
  connect(FBtDisconnectLan, &QToolButton::clicked, this, &TMainForm::DisconnectCurrent);
  connect(FBtSettingsDevice, &QToolButton::clicked, this, [this] {
    PreparePmDevices(1);
    FPmDevices->popup(FBtSettingsDevice->mapToGlobal(QPoint(0, FBtSettingsDevice->height())));
  });

  SetDevicePage(TDeviceFrame::Create(*FSettings));
}

void TMainForm::BuildMenus() {
  FPmDevices = new TTrackMenu(this);
  FPmDevices->setObjectName(QStringLiteral("pmDevices"));
  FPmDevices->SetTrackMenu(true);
  // The "Вид" switches (Tag 777) keep the menu open.
  FPmDevices->OnTrackMenuNotify = [](QMenu *, QAction *aItem, bool &vCanClose) {
    if (aItem && aItem->property("Tag").toInt() == KTagKeepOpen) vCanClose = false;
  };
  auto item = [](QMenu *aMenu, const char *aName, const QString &aText, int aTag = 0) {
    QAction *a = aMenu->addAction(aText);
    a->setObjectName(QLatin1String(aName));
    a->setProperty("Tag", aTag);
    return a;
  };
  auto action = [this](const char *aName, const QString &aText) {
    auto *a = new QAction(aText, this);
    a->setObjectName(QLatin1String(aName));
    return a;
  };
  acAddDevice = action("acAddDevice", QStringLiteral("Добавить устройство"));
  acDeleteDevice = action("acDeleteDevice", QStringLiteral("Удалить устройство"));
  acEditParams = action("acEditParams", QStringLiteral("Редактировать параметры"));
  acAllSynchronization = action("acAllSynchronization", QStringLiteral("Синхронизировать все"));
  acEditName = action("acEditName", QStringLiteral("Изменить имя"));
  connect(acDeleteDevice, &QAction::triggered, this, &TMainForm::DeleteSelected);
  connect(acEditName, &QAction::triggered, this, &TMainForm::RenameSelected);
  connect(acAllSynchronization, &QAction::triggered, this, &TMainForm::SynchronizeAll);

  TTrackMenu *m = FPmDevices;
  miRunGXServer = item(m, "miRunGXServer", QStringLiteral("Подключиться к Web серверу"));
  miRefreshDeviceList = item(m, "miRefreshDeviceList", QStringLiteral("Обновить список приборов"));
  connect(miRefreshDeviceList, &QAction::triggered, this, [this] {
    if (FPushServer) FPushServer->RefreshDeviceList();
  });
  NServer = m->addSeparator();
  miAddDevice = item(m, "miAddDevice", QStringLiteral("Добавить прибор"));
  connect(miAddDevice, &QAction::triggered, acAddDevice, &QAction::trigger);
  NAdd = m->addSeparator();
  miDelDevice = item(m, "miDelDevice", QStringLiteral("Удалить прибор"));
  connect(miDelDevice, &QAction::triggered, acDeleteDevice, &QAction::trigger);
  miChangeName = item(m, "miChangeName", QStringLiteral("Изменить имя"));
  connect(miChangeName, &QAction::triggered, acEditName, &QAction::trigger);
  miEditConnectSettings = item(m, "miEditConnectSettings", QStringLiteral("Редактировать параметры"));
  connect(miEditConnectSettings, &QAction::triggered, acEditParams, &QAction::trigger);
  N8 = m->addSeparator();
  N8->setObjectName(QStringLiteral("N8"));
  miConnectLan = item(m, "miConnectLan", QStringLiteral("Подключить"));
  connect(miConnectLan, &QAction::triggered, this, [this] { lbDeviceListDblClick(ActiveGrid()); });
  miDisconnectLan = item(m, "miDisconnectLan", QStringLiteral("Отключить"));
  connect(miDisconnectLan, &QAction::triggered, this, &TMainForm::DisconnectCurrent);
  miReconnect = item(m, "miReconnect", QStringLiteral("Переподключить"));
  connect(miReconnect, &QAction::triggered, this, &TMainForm::Reconnect);
  N4 = m->addSeparator();
  N4->setObjectName(QStringLiteral("N4"));
  miArchiveEvents = item(m, "miArchiveEvents", QStringLiteral("Архив событий"));
  connect(miArchiveEvents, &QAction::triggered, this, &TMainForm::OnArchiveEvents);
  miAllSynchronization = item(m, "miAllSynchronization", QStringLiteral("Синхронизировать все"));
  connect(miAllSynchronization, &QAction::triggered, acAllSynchronization, &QAction::trigger);
  N6 = m->addSeparator();
  N6->setObjectName(QStringLiteral("N6"));
  TTrackMenu *sort = m->AddTrackMenu(QStringLiteral("Сортировка"));
  sort->setObjectName(QStringLiteral("miSortedFieldMenu"));
  miSortedField = sort->menuAction();
  miSortedField->setObjectName(QStringLiteral("miSortedField"));
  miSortByDate = item(sort, "miSortByDate", QStringLiteral("По дате создания"), 1);
  miSortByDate->setVisible(false);
  miSortByAlpha = item(sort, "miSortByAlpha", QStringLiteral("По названию"), 2);
  miSortByIP = item(sort, "miSortByIP", QStringLiteral("По IP адресу"), 3);
  miSortByID = item(sort, "miSortByID", QStringLiteral("По ID"), 4);
  miSortByType = item(sort, "miSortByType", QStringLiteral("По типу"), 5);
  for (QAction *a : {miSortByDate, miSortByAlpha, miSortByIP, miSortByID, miSortByType}) {
    a->setCheckable(true);
    connect(a, &QAction::triggered, this, [this, a] { ToggleSort(a->property("Tag").toInt()); });
  }
  NSort = m->addSeparator();
  TTrackMenu *view = m->AddTrackMenu(QStringLiteral("Вид"));
  view->setObjectName(QStringLiteral("miViewColumnsMenu"));
  miViewColumns = view->menuAction();
  miViewColumns->setObjectName(QStringLiteral("miViewColumns"));
  pmShowAllFields = item(view, "pmShowAllFields", QStringLiteral("Отображать все поля"), KTagKeepOpen);
  connect(pmShowAllFields, &QAction::triggered, this, [this] {
    QTableView *g = ActiveGrid();
    for (int c = 0; c < GridOf(g)->ColCount(); ++c) g->setColumnHidden(c, false);
    InvalidateFields(g);
  });
  pmShowFieldType = item(view, "pmShowFieldType", QStringLiteral("Тип"), KTagKeepOpen);
  pmShowFieldIP = item(view, "pmShowFieldIP", QStringLiteral("IP адрес"), KTagKeepOpen);
  pmShowFieldID = item(view, "pmShowFieldID", QStringLiteral("ID прибора"), KTagKeepOpen);
  pmShowFieldDevice = item(view, "pmShowFieldDevice", QStringLiteral("Прибор"), KTagKeepOpen);
  const std::pair<QAction *, QString> fields[] = {
      {pmShowFieldType, KType}, {pmShowFieldIP, KIP}, {pmShowFieldID, KID}, {pmShowFieldDevice, KName}};
  for (const auto &f : fields) {
    QAction *a = f.first;
    a->setCheckable(true);
    a->setToolTip(f.second);
    a->setProperty("Hint", f.second);
    connect(a, &QAction::triggered, this, [this, a](bool aChecked) {
      setVisibleField(ActiveGrid(), a->property("Hint").toString(), aChecked);
      PreparePmDevices(FMenuFrom);
    });
  }
  view->addSeparator();
  miCloseMenu = item(view, "miCloseMenu", QStringLiteral("Закрыть меню"));
  connect(miRunGXServer, &QAction::triggered, this, [this] { BuildServerItems(nullptr, miRunGXServer); });

  FPmWebServer = new QMenu(this);
  FPmWebServer->setObjectName(QStringLiteral("pmWebServer"));
  miRunGXServer2 = item(FPmWebServer, "miRunGXServer2", QStringLiteral("Подключиться к Web серверу"));
  miSettingsGXServer = item(FPmWebServer, "miSettingsGXServer", QStringLiteral("Настройка"));
  connect(miRunGXServer2, &QAction::triggered, this, [this] { BuildServerItems(nullptr, miRunGXServer2); });
  connect(FPmWebServer, &QMenu::aboutToShow, this, &TMainForm::PreparePmWebServer);
  FBtSettingPushServers->setMenu(FPmWebServer);
}

// ================================================================================================
// Settings

void TMainForm::ReadSettings() {
  FSettingsExist = FSettings->Existed();
  FDeviceGrid = new TDeviceGrid(FSettings->List.Order.split(QLatin1Char('$')), this);
  FDevicePushGrid = new TDeviceGrid(FSettings->PushList.Order.split(QLatin1Char('$')), this);
  FDeviceConf->SetConfigList(FDeviceGrid);
  FDevicePushConf->SetConfigList(FDevicePushGrid);
  BuildControls();
  BuildMenus();
  FSplitter->setSizes({195, 855});
  resize(1050, 735);
  if (FSettingsExist) {
    FDebugMode = FSettings->DebugMode;
    ReadGridSettings(FSettings->List, sgDeviceList());
    ReadGridSettings(FSettings->PushList, sgDeviceListPush());
    FSavedBounds = FSettings->Bounds;
    const int list = FSettings->ListWidth;
    FSplitter->setSizes({list, std::max(100, width() - list)});
  } else {
    for (QTableView *g : {sgDeviceList(), sgDeviceListPush()}) {
      for (int c = 0; c < GridOf(g)->ColCount(); ++c)
        g->setColumnHidden(c, GridOf(g)->headerData(c, Qt::Horizontal).toString() != KName);
      InvalidateFields(g);
    }
  }
  // Step 2.4: the standard list.
  FIsChanges = !FDeviceConf->LoadConfig(FCashPath + QStringLiteral("devices.bio"));
  if (!FDeviceConf->UnreadFile().isEmpty()) ReportUnreadDeviceList();
  if (FSettingsExist) {
    for (const auto &[grid, list] : {std::pair{sgDeviceList(), &FSettings->List}, std::pair{sgDeviceListPush(), &FSettings->PushList}})
      if (!list->SortedField.isEmpty()) SortGrid(grid, list->SortedField, list->SortedDescending);
  }
  FDevicePage->Disabled();
  FProbeDevice = std::make_shared<TZKDevice>();
}

void TMainForm::ReportUnreadDeviceList() {
  const QString file = QDir::toNativeSeparators(FDeviceConf->UnreadFile());
  const QString aside = FDeviceConf->PutUnreadFileAside();
  QString text = QStringLiteral("Не удалось прочитать список приборов из файла \"") + file +
                 QStringLiteral("\": файл поврежден.\r\n");
  text += aside.isEmpty()
              ? QStringLiteral("Файл не удалось переименовать; список приборов не будет сохраняться, пока этот файл не "
                               "будет исправлен или удален.")
              : QStringLiteral("Файл сохранен под именем \"") + QDir::toNativeSeparators(aside) +
                    QStringLiteral("\", в списке показаны приборы, которые удалось прочитать.");
  TqvkDialogs::Message(this, QStringLiteral("Список приборов"), text, TqvkDialogRequest::mtError, false);
}

void TMainForm::ReadGridSettings(const TGXProgDeviceList &aList, QTableView *aGrid) {
  TDeviceGrid *grid = GridOf(aGrid);
  for (const QString &header : HeadersOf(aGrid == sgDeviceListPush())) {
    const int col = grid->ColumnByHeader(header);
    const TGXProgColumn &c = aList.Column(header);
    aGrid->setColumnWidth(col, c.Width);
    aGrid->setColumnHidden(col, !c.Visible.value_or(header == KName));
  }
  InvalidateFields(aGrid);
}

void TMainForm::WriteGridSettings(TGXProgDeviceList &vList, QTableView *aGrid) {
  TDeviceGrid *grid = GridOf(aGrid);
  QStringList order;
  QHeaderView *h = aGrid->horizontalHeader();
  for (int v = 0; v < h->count(); ++v) order << grid->headerData(h->logicalIndex(v), Qt::Horizontal).toString();
  vList.Order = order.join(QLatin1Char('$'));
  for (const QString &header : HeadersOf(aGrid == sgDeviceListPush())) {
    const int col = grid->ColumnByHeader(header);
    TGXProgColumn &c = vList.Column(header);
    c.Width = aGrid->columnWidth(col);
    c.Visible = !aGrid->isColumnHidden(col);
  }
  vList.SortedField = SortedField(aGrid);
  vList.SortedDescending = SortedDescending(aGrid);
}

namespace {

// The saved bounds (left, top, width, height) where they lie on a screen: on the screen that holds
// the saved top-left corner (else on the first one, at the default place); a width or height
// beyond that screen or below what the window needs becomes the default one (at most the
// screen's); the window is moved as far as it takes to lie on that screen whole.
QRect FittedWindowRect(const std::array<int, 4> &aSaved, const QList<QRect> &aScreens) {
  const QRect byDefault(350, 150, 1050, 735);
  const QSize least(400, 300);
  if (aScreens.isEmpty()) return byDefault;
  QPoint at(aSaved[0], aSaved[1]);
  QRect screen;
  for (const QRect &s : aScreens)
    if (s.contains(at)) {
      screen = s;
      break;
    }
  if (screen.isNull()) {
    screen = aScreens.first();
    at = byDefault.topLeft();
  }
  const auto fit = [](int aValue, int aLeast, int aMost, int aDefault) {
    return aValue >= aLeast && aValue <= aMost ? aValue : std::min(aDefault, aMost);
  };
  const int w = fit(aSaved[2], least.width(), screen.width(), byDefault.width());
  const int h = fit(aSaved[3], least.height(), screen.height(), byDefault.height());
  const int x = std::clamp(at.x(), screen.left(), std::max(screen.left(), screen.right() + 1 - w));
  const int y = std::clamp(at.y(), screen.top(), std::max(screen.top(), screen.bottom() + 1 - h));
  return QRect(x, y, w, h);
}

} // namespace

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
  WriteGridSettings(FSettings->List, sgDeviceList());
  WriteGridSettings(FSettings->PushList, sgDeviceListPush());
  FSettings->ListWidth = FDevicesMain->width();
  FSettings->Bounds = std::array<int, 4>{x(), y(), width(), height()};
  FSettings->WriteMainWindow();
}

// ================================================================================================
// Grids

QTableView *TMainForm::sgDeviceList() const { return FListStd->Grid(); }
QTableView *TMainForm::sgDeviceListPush() const { return FListPush->Grid(); }

int TMainForm::ActivePanel() const { return FInsp->currentIndex(); }
void TMainForm::SetActivePanel(int aPanel) { FInsp->setCurrentIndex(aPanel); }

QTableView *TMainForm::ActiveGrid() const { return ActivePanel() == 1 ? sgDeviceListPush() : sgDeviceList(); }

TDeviceGrid *TMainForm::GridOf(QTableView *aView) const {
  return aView == sgDeviceListPush() ? FDevicePushGrid : FDeviceGrid;
}

TDeviceListView *TMainForm::ListViewOf(QTableView *aView) const {
  return aView == sgDeviceListPush() ? FListPush : FListStd;
}

int TMainForm::CurrentRow(QTableView *aView) const {
  const QModelIndex i = aView->currentIndex();
  return i.isValid() ? i.row() + 1 : 0;
}

QList<int> TMainForm::SelectedRows(QTableView *aView) const {
  QList<int> rows;
  for (const QModelIndex &i : aView->selectionModel()->selectedRows()) rows << i.row() + 1;
  std::sort(rows.begin(), rows.end());
  return rows;
}

void TMainForm::SelectRow(QTableView *aView, int aRow) {
  if (aRow < 1 || aRow >= GridOf(aView)->RowCount()) return;
  aView->selectRow(aRow - 1);
  aView->setCurrentIndex(aView->model()->index(aRow - 1, 0));
}

int TMainForm::KeepOneSelectedRow(QTableView *aView) {
  const QList<int> rows = SelectedRows(aView);
  if (rows.size() > 1) {
    aView->clearSelection();
    SelectRow(aView, rows.first());
    return rows.first();
  }
  if (rows.isEmpty()) return 0;
  return rows.first();
}

void TMainForm::InvalidateFields(QTableView *sgList) {
  int visible = 0, last = -1;
  for (int c = 0; c < GridOf(sgList)->ColCount(); ++c)
    if (!sgList->isColumnHidden(c)) {
      ++visible;
      last = c;
    }
  QHeaderView *h = sgList->horizontalHeader();
  if (visible == 1) {
    for (int c = 0; c < GridOf(sgList)->ColCount(); ++c)
      h->setSectionResizeMode(c, c == last ? QHeaderView::Stretch : QHeaderView::Interactive);
  } else {
    for (int c = 0; c < GridOf(sgList)->ColCount(); ++c) h->setSectionResizeMode(c, QHeaderView::Interactive);
    h->setStretchLastSection(false);
  }
}

void TMainForm::setVisibleField(QTableView *sgList, const QString &sFieldName, bool bVisible) {
  const int col = GridOf(sgList)->ColumnByHeader(sFieldName);
  if (col < 0) return;
  sgList->setColumnHidden(col, !bVisible);
  if (bVisible && sgList->columnWidth(col) < 10) sgList->setColumnWidth(col, 64);
  InvalidateFields(sgList);
}

void TMainForm::SortGrid(QTableView *sgList, const QString &aHeader, bool aDescending) {
  TDeviceGrid *grid = GridOf(sgList);
  const int col = grid->ColumnByHeader(aHeader);
  if (col < 0) return;
  TBIODevice *selected = grid->Object(CurrentRow(sgList));
  grid->SortRows(col, aDescending);
  sgList->setProperty("SortedField", aHeader);
  sgList->setProperty("SortedDescending", aDescending);
  sgList->horizontalHeader()->setSortIndicatorShown(true);
  sgList->horizontalHeader()->setSortIndicator(col, aDescending ? Qt::DescendingOrder : Qt::AscendingOrder);
  for (int r = 1; selected && r < grid->RowCount(); ++r)
    if (grid->Object(r) == selected) SelectRow(sgList, r);
}

QString TMainForm::SortedField(QTableView *sgList) const { return sgList->property("SortedField").toString(); }

bool TMainForm::SortedDescending(QTableView *sgList) const { return sgList->property("SortedDescending").toBool(); }

void TMainForm::ToggleSort(int aTag) {
  static const QString headers[] = {QString(), QString(), KName, KIP, KID, KType};
  if (aTag < 2 || aTag > 5) return;
  QTableView *g = ActiveGrid();
  const QString h = headers[aTag];
  SortGrid(g, h, SortedField(g) == h ? !SortedDescending(g) : false);
}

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

bool TMainForm::SaveConfiguration() {
  const bool saved = FDeviceConf->SaveConfig(FCashPath, QStringLiteral("devices.bio"));
  FIsChanges = !saved;
  return saved;
}

int TMainForm::GetFreeDeviceID() const {
  QSet<int> used;
  for (int r = 1; r < FDeviceGrid->RowCount(); ++r)
    if (TBIODevice *d = FDeviceGrid->Object(r)) used.insert(d->ID());
  int id = 1;
  while (used.contains(id)) ++id;
  return id;
}

TDeviceGrid *TMainForm::GridOfDevice(TBIODevice *aDevice) const {
  if (!aDevice) return nullptr;
  if (aDevice->Protocol() == tpStandalone) return FDeviceGrid;
  if (aDevice->Protocol() == tpPush) return FDevicePushGrid;
  return nullptr;
}

int TMainForm::FindDevice(TBIODevice *ACurrentDevice) const {
  if (!ACurrentDevice) return -1;
  return FindDeviceByIP(ACurrentDevice, ACurrentDevice->IPAddr(), -1);
}

int TMainForm::FindDeviceByIP(TBIODevice *ACurrentDevice, const QString &IPAddress, int StartFrom) const {
  TDeviceGrid *grid = GridOfDevice(ACurrentDevice);
  if (!grid) return -1;
  const int col = grid->ColumnByHeader(KIP);
  for (int r = std::max(1, StartFrom + 1); r < grid->RowCount(); ++r)
    if (grid->Cell(col, r) == IPAddress) return r;
  return -1;
}

bool TMainForm::changeInfo(TBIODevice *ACurrentDevice, const QString &IPAddr, const QString &ColumnName,
                           const QString &NewValue) {
  TDeviceGrid *grid = GridOfDevice(ACurrentDevice);
  if (!grid) return false;
  const int col = grid->ColumnByHeader(ColumnName);
  const int colIP = grid->ColumnByHeader(KIP);
  if (col < 0) return false;
  for (int r = 1; r < grid->RowCount(); ++r)
    if (grid->Cell(colIP, r) == IPAddr) {
      grid->SetCell(col, r, NewValue);
      return true;
    }
  return false;
}

void TMainForm::ShowDeviceRow(TBIODevice *aDevice) {
  TDeviceGrid *grid = GridOfDevice(aDevice);
  if (!grid) return;
  for (int r = 1; r < grid->RowCount(); ++r) {
    if (grid->Object(r) != aDevice) continue;
    const std::pair<const QString &, QString> cells[] = {
        {KName, aDevice->Alias()}, {KIP, aDevice->IPAddr()}, {KID, QString::number(aDevice->ID())}};
    for (const auto &[header, text] : cells)
      if (const int col = grid->ColumnByHeader(header); col >= 0) grid->SetCell(col, r, text);
  }
  if (aDevice == FCurrentDevice.get()) FAslDevice->setText(aDevice->Alias());
}

bool TMainForm::ZKNewGeneration() const {
  if (!FCurrentDevice) return false;
  for (const char *cls : {"TZKDeviceF22", "TZKDeviceSB101TC", "TZKDeviceSF10", "TZKDeviceSF10T", "TZKDevicePA10"})
    if (FCurrentDevice->inherits(cls)) return true;
  return false;
}

namespace {
const QString KUniqueIDQuestion = QStringLiteral(
    "Подключаемый контроллер имеет номер,\r\nсовпадающий с ID одного из зарегистрированных\r\nприборов!%1Для "
    "подключения контроллера необходимо установить\r\nуникальный ID.\r\nУстановить прибору уникальный ID "
    "автоматически?");
}

// The question on a duplicate ID: No refuses, Yes gives the device a free ID (and, when it had its
// default name, the default name for that ID).
bool TMainForm::CheckUniqueID(TBIODevice *aDevice, int aSkipRow, bool aTwoBlanks) {
  for (int r = 1; r < FDeviceGrid->RowCount(); ++r) {
    TBIODevice *d = FDeviceGrid->Object(r);
    if (r == aSkipRow || !d || d->ID() != aDevice->ID()) continue;
    const QString q = KUniqueIDQuestion.arg(aTwoBlanks ? QStringLiteral("  ") : QStringLiteral(" "));
    if (MsgBoxResult(q, KCaptionAttention, MB_YESNO | MB_ICONQUESTION) != IDYES) return false;
    const bool defaultName = aDevice->Alias() == aDevice->GetDefaultName();
    aDevice->SetDeviceID(GetFreeDeviceID());
    if (defaultName) aDevice->SetAlias(aDevice->GetDefaultName());
  }
  return true;
}

bool TMainForm::AddNewDevice(std::unique_ptr<TBIODevice> _Device) {
  if (!_Device) return false;
  const int colName = FDeviceGrid->ColumnByHeader(KName);
  bool ok = true;
  for (int r = 1; ok && r < FDeviceGrid->RowCount(); ++r)
    if (FDeviceGrid->Cell(colName, r) == _Device->Alias()) ok = false;
  if (ok)
    for (int r = 1; r < FDeviceGrid->RowCount(); ++r) {
      TBIODevice *d = FDeviceGrid->Object(r);
      if (d && d->IPAddr() == _Device->IPAddr()) {
        MsgBox(QStringLiteral("Регистрируемый контроллер имеет IP-адрес,\r\nсовпадающий с адресом одного из уже "
                              "зарегистрированных\r\nприборов! Регистрация невозможна."),
               KCaptionAttention, MB_OK | MB_ICONWARNING);
        ok = false;
        break;
      }
    }
  if (ok) ok = CheckUniqueID(_Device.get(), -1, true);
  if (!ok) {
    MsgBox(QStringLiteral("Не удалось добавить прибор!"), KCaptionError, MB_OK | MB_ICONERROR);
    return false;
  }
  FIsChanges = true;
  const int row = FDeviceGrid->RowCount();
  const QString ip = _Device->IPAddr();
  FDeviceGrid->BeginUpdate();
  FDeviceGrid->SetRowCount(row + 1);
  FDeviceGrid->SetCell(FDeviceGrid->ColumnByHeader(KType), row, ShortType(_Device->TypeName()));
  FDeviceGrid->SetCell(FDeviceGrid->ColumnByHeader(KIP), row, ip);
  FDeviceGrid->SetCell(colName, row, _Device->Alias());
  FDeviceGrid->SetObject(row, std::move(_Device));
  FDeviceGrid->EndUpdate();
  if (!SortedField(sgDeviceList()).isEmpty())
    SortGrid(sgDeviceList(), SortedField(sgDeviceList()), SortedDescending(sgDeviceList()));
  for (int r = 1; r < FDeviceGrid->RowCount(); ++r)
    if (FDeviceGrid->Cell(FDeviceGrid->ColumnByHeader(KIP), r) == ip) {
      sgDeviceList()->clearSelection();
      SelectRow(sgDeviceList(), r);
      break;
    }
  return true;
}

bool TMainForm::EditDevice(TBIODevice *_Device) {
  if (!_Device) return false;
  const int row = CurrentRow(sgDeviceList());
  for (int r = 1; r < FDeviceGrid->RowCount(); ++r) {
    TBIODevice *d = FDeviceGrid->Object(r);
    if (r == row || !d) continue;
    if (d->IPAddr() == _Device->IPAddr()) {
      MsgBox(QStringLiteral("Указанный IP-адрес уже принадлежит одному из контроллеров"), KCaptionError,
             MB_OK | MB_ICONERROR);
      return false;
    }
  }
  if (!CheckUniqueID(_Device, row, false)) return false;
  if (TBIODevice *listed = FDeviceGrid->Object(row)) {
    listed->SetDeviceID(_Device->ID());
    listed->SetPort(_Device->Port());
    listed->AssignIPAddr(_Device->IPAddr());
    listed->SetAlias(_Device->Alias());
    FDeviceGrid->SetCell(FDeviceGrid->ColumnByHeader(KIP), row, _Device->IPAddr());
  }
  FDeviceGrid->SetCell(FDeviceGrid->ColumnByHeader(KName), row, _Device->Alias());
  SaveConfiguration();
  return true;
}

void TMainForm::DeleteSelected() {
  QTableView *g = sgDeviceList();
  const QList<int> rows = SelectedRows(g);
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
  const int row = KeepOneSelectedRow(g);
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
  if (!SortedField(g).isEmpty()) SortGrid(g, SortedField(g), SortedDescending(g));
  for (int r = 1; r < grid->RowCount(); ++r)
    if (grid->Cell(col, r) == name) {
      g->clearSelection();
      SelectRow(g, r);
      break;
    }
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
      SelectRow(sgDeviceList(), r);
      bool synchronized = false;
      RunOnDevice(d, QString(), [&synchronized](TBIODevice &aDevice) {
        if (!PingHost(aDevice.IPAddr(), 200)) return;
        aDevice.Connect(false, true);
        synchronized = aDevice.Synchronize();
        aDevice.Disconnect();
      });
      if (synchronized) ++count;
    }
    SelectRow(sgDeviceList(), previous);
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
  const TBIODeviceRef d = FDeviceGrid->Device(KeepOneSelectedRow(g));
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
    FAslDevice->clear();
    return;
  }
  FCurrentDevice = aDevice;
  const QString cash = FExePath + QStringLiteral("DevConf/GX/DeviceCash/");
  QDir().mkpath(cash);
  if (aDevice->SheduleCash()) aDevice->SheduleCash()->SetFilePath(QString());
  if (aDevice->KeysCash()) aDevice->KeysCash()->SetFilePath(cash + QString::number(aDevice->ID()) + QStringLiteral(".km"));
  FDevicePage->OnSaveConfig = [this] { return SaveConfiguration(); };
  FDevicePage->SetCurrentDevice(aDevice);
  FAslDevice->setText(aDevice->Alias());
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
  setWindowTitle(StartedFromCore() && !property("CoreCaption").toString().isEmpty() ? property("CoreCaption").toString()
                                                                                    : DefaultFormCaption());
  FStatus[2]->setText(QStringLiteral(" Текущий прибор: нет подключения"));
  ShowModelPictures(QString());
  FDevicePage->Disabled();
  FDeviceGrid->RepaintRow();
  FDevicePushGrid->RepaintRow();
}

void TMainForm::ShowModelPictures(const QString &aTypeName) {
  for (QLabel *l : FPictures) l->hide();
  if (aTypeName.isEmpty()) {
    ModelPicture(QStringLiteral("imBlankDevice"))->show();
    return;
  }
  const QString &t = aTypeName;
  const std::pair<bool, const char *> tests[] = {
      {t.contains(QLatin1String("F22")), "imF22"},     {t.contains(QLatin1String("F18")), "imF18"},
      {t.contains(QLatin1String("F8")), "imF8"},       {t.contains(QLatin1String("MA300")), "imMA300"},
      {EndsWithNoCase(t, "SF10"), "imSF10"},           {EndsWithNoCase(t, "SF10T"), "imSF10T"},
      {EndsWithNoCase(t, "SF50"), "imSF50"},           {t.contains(QLatin1String("SB101TC")), "imFace"},
      {t.contains(QLatin1String("PA10")), "imPalm"},   {t.contains(QLatin1String("W1")), "imW1"},
      {t.contains(QLatin1String("W2")), "imW2"},       {t.contains(QLatin1String("SF6P")), "imSF6P"}};
  for (const auto &test : tests)
    if (test.first) ModelPicture(QLatin1String(test.second))->show();
}

QLabel *TMainForm::ModelPicture(const QString &aName) const {
  for (QLabel *l : FPictures)
    if (l->objectName() == aName) return l;
  return nullptr;
}

QString TMainForm::VisibleModelPicture() const {
  QStringList shown;
  for (QLabel *l : FPictures)
    if (!l->isHidden()) shown << l->objectName();
  return shown.join(QLatin1Char(','));
}

QLabel *TMainForm::StatusPanel(int aIndex) const { return aIndex >= 0 && aIndex < 3 ? FStatus[aIndex] : nullptr; }

void TMainForm::lbDeviceListDblClick(QTableView *aGrid) {
  if (RefusedWhileBusy(KCaptionConnect)) return;
  THourGlass hourglass;
  if (KeepOneSelectedRow(aGrid) == 0 && CurrentRow(aGrid) == 0) return;
  if (SelectedRows(aGrid).size() != 1) return;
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
  FBtConnectLan->setEnabled(!d->Connected());
  FBtDisconnectLan->setEnabled(d->Connected());
  if (d->Connected()) FDevicePage->ReadDoorStateAsync();
  GridOf(aGrid)->RepaintRow();
}

void TMainForm::DisconnectCurrent() {
  if (RefusedWhileBusy(KCaptionConnect)) return;
  FDevicePage->DisconnectDevice();
  FBtDisconnectLan->setEnabled(false);
  FBtConnectLan->setEnabled(true);
}

void TMainForm::Reconnect() {
  if (!FCurrentDevice || !FCurrentDevice->Connected() || RefusedWhileBusy(KCaptionConnect)) return;
  THourGlass hourglass;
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
  FBtConnectLan->setEnabled(false);
  const int row = CurrentRow(aView);
  if (row == 0 || SelectedRows(aView).isEmpty()) return;
  TBIODevice *d = GridOf(aView)->Object(row);
  if (FCurrentDevice) {
    FBtConnectLan->setEnabled(d != FCurrentDevice.get() || !FCurrentDevice->Connected());
    FBtDisconnectLan->setEnabled(FCurrentDevice->Connected());
  } else {
    FBtConnectLan->setEnabled(true);
  }
}

void TMainForm::UpdateButtons() {
  const bool connected = FCurrentDevice && FCurrentDevice->Connected();
  FBtDisconnectLan->setEnabled(connected);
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
    TDeviceGrid *grid = GridOfDevice(aDevice);
    for (int r = FindDeviceByIP(aDevice, aIP, -1); grid && r > 0; r = FindDeviceByIP(aDevice, aIP, r))
      if (grid->Object(r) != aDevice) return true;
    return false;
  };
  aPage->DeviceChanged = [this](TBIODevice *aDevice) { ShowDeviceRow(aDevice); };
  aPage->OnTitle = [this](const QString &aTitle) { FAslTitle->setText(aTitle); };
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

void TMainForm::LogMessage(const QByteArray &aPayload) {
  const QString text = CodePage::AnsiToString(aPayload.left(254));
  const QStringList parts = text.split(QLatin1Char('@'));
  if (parts.size() != 2 || (parts[0] != QLatin1String("1") && parts[0] != QLatin1String("2"))) return;
  if (FTextInfo->document()->blockCount() > FLogSaveAt) {
    const QString folder = FExePath + QStringLiteral("DevConf/GX/Log/");
    QDir().mkpath(folder);
    const QString name = folder + QStringLiteral("GXServer_log_") +
                         QDateTime::currentDateTime().toString(QStringLiteral("yy_MM_dd_hh_mm_ss")) +
                         QStringLiteral(".log");
    // The lines leave the window only once they are in the file; a failed save keeps them, says
    // so, and is tried again after as many lines more.
    if (CodePage::WriteTextFile(name, FTextInfo->toPlainText().replace(QLatin1Char('\n'), QStringLiteral("\r\n")))) {
      FTextInfo->clear();
      FLogSaveAt = cLogLines;
    } else {
      FLogSaveAt = FTextInfo->document()->blockCount() + cLogLines;
      AddLogLine(QStringLiteral("ERROR: Не удалось сохранить журнал в файл \"") + name +
                 QStringLiteral("\", строки журнала оставлены в окне"));
    }
  }
  AddLogLine((parts[0] == QLatin1String("2") ? QStringLiteral("ERROR: ") : QString()) + parts[1]);
}

void TMainForm::AddLogLine(const QString &aText) {
  const QChar sep = SysUtils::FormatSettings().DateSeparator;
  const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yy") + sep + QStringLiteral("MM") + sep +
                                                              QStringLiteral("dd hh:mm:ss > "));
  const QString line = stamp + aText;
  if (FTextInfo->document()->isEmpty()) {
    FTextInfo->setPlainText(line);
  } else {
    QTextCursor c(FTextInfo->document());
    c.movePosition(QTextCursor::Start);
    c.insertText(line + QLatin1Char('\n'));
  }
}

// ================================================================================================
// Menus

void TMainForm::PreparePmDevices(int aFrom) {
  FMenuFrom = aFrom;
  QTableView *g = ActiveGrid();
  TDeviceGrid *grid = GridOf(g);
  const bool standard = ActivePanel() == 0;
  const int row = CurrentRow(g);
  const QList<int> sel = SelectedRows(g);
  acDeleteDevice->setEnabled(row > 0 && !sel.isEmpty() && grid->Object(row));
  acEditParams->setEnabled(acDeleteDevice->isEnabled() && sel.size() == 1);
  acEditName->setEnabled(acDeleteDevice->isEnabled() && sel.size() == 1);
  acAllSynchronization->setEnabled(row > 0);
  miDelDevice->setEnabled(acDeleteDevice->isEnabled());
  miEditConnectSettings->setEnabled(acEditParams->isEnabled());
  miChangeName->setEnabled(acEditName->isEnabled());
  miAllSynchronization->setEnabled(acAllSynchronization->isEnabled());
  miConnectLan->setEnabled(FBtConnectLan->isEnabled() || !sel.isEmpty());
  miDisconnectLan->setEnabled(FBtDisconnectLan->isEnabled());
  miReconnect->setEnabled(miDisconnectLan->isEnabled());
  bool archive = false;
  if (TBIODevice *d = grid->Object(row))
    archive = !QDir(FExePath + QStringLiteral("DevConf/GX/Log/"))
                   .entryList({QString::number(d->ID()) + QStringLiteral("_*_events.log")}, QDir::Files)
                   .isEmpty();
  miArchiveEvents->setEnabled(archive);
  for (QAction *a : {miEditConnectSettings, miDelDevice, miAddDevice, miArchiveEvents, NAdd}) a->setVisible(standard);
  miRefreshDeviceList->setVisible(!standard);
  miRefreshDeviceList->setEnabled(FPushServer && FPushServer->PushServerState() == 251);
  miRunGXServer->setVisible(!standard);
  NServer->setVisible(true);
  miSortedField->setVisible(true);
  miAllSynchronization->setVisible(standard);
  if (aFrom == 0) {
    for (QAction *a : {miConnectLan, miDisconnectLan, miReconnect, miSortedField, miChangeName, N8, N4, N6})
      a->setVisible(true);
  } else {
    // From the "Прибор" button: no server item, no sort, no synchronisation; the connect items as
    // the buttons allow.
    miRunGXServer->setVisible(false);
    miSortedField->setVisible(false);
    NSort->setVisible(false);
    miAllSynchronization->setVisible(false);
    miConnectLan->setVisible(FBtConnectLan->isEnabled());
    miDisconnectLan->setVisible(FBtDisconnectLan->isEnabled());
    miReconnect->setVisible(FBtDisconnectLan->isEnabled());
  }
  if (miRunGXServer->isVisible()) BuildServerItems(FPmDevices, miRunGXServer);
  // Sorting.
  const QString sorted = SortedField(g);
  const bool hasRows = grid->RowCount() > 1;
  const std::pair<QAction *, QString> sorts[] = {
      {miSortByAlpha, KName}, {miSortByIP, KIP}, {miSortByID, KID}, {miSortByType, KType}};
  for (const auto &s : sorts) {
    s.first->setEnabled(hasRows);
    s.first->setChecked(s.second == sorted);
    s.first->setIcon(s.second == sorted ? style()->standardIcon(SortedDescending(g) ? QStyle::SP_ArrowDown
                                                                                     : QStyle::SP_ArrowUp)
                                        : QIcon());
  }
  miSortByDate->setEnabled(hasRows);
  miSortByID->setVisible(!standard);
  // Columns.
  bool anyHidden = false;
  const std::pair<QAction *, QString> fields[] = {
      {pmShowFieldType, KType}, {pmShowFieldIP, KIP}, {pmShowFieldID, KID}, {pmShowFieldDevice, KName}};
  for (const auto &f : fields) {
    const int col = grid->ColumnByHeader(f.second);
    const bool shown = col >= 0 && !g->isColumnHidden(col);
    f.first->setChecked(shown);
    if (col >= 0 && !shown) anyHidden = true;
  }
  pmShowFieldID->setVisible(!standard);
  pmShowAllFields->setEnabled(anyHidden);
}

void TMainForm::PreparePmWebServer() { BuildServerItems(FPmWebServer, miRunGXServer2); }

// The server item mirrors the settings' connect button: while connected it disconnects; else with
// one saved server it connects to it, with more (or none) it offers one sub-item per server.
void TMainForm::BuildServerItems(QMenu *aMenu, QAction *aItem) {
  if (!FPushServer) {
    aItem->setEnabled(false);
    return;
  }
  if (aMenu) {
    aItem->setText(FPushServer->StartCaption());
    aItem->setEnabled(FPushServer->StartEnabled());
    const QStringList servers = FPushServer->ServerList();
    if (FPushServer->StartTag() == 1 || servers.size() == 1) {
      aItem->setMenu(nullptr);
    } else {
      auto *sub = new QMenu(aMenu);
      for (int i = 0; i < servers.size(); ++i) {
        QAction *s = sub->addAction(servers[i]);
        s->setProperty("Tag", i + 1);
        s->setCheckable(true);
        const bool current = servers[i].compare(FPushServer->ServerAddress(), Qt::CaseInsensitive) == 0;
        s->setChecked(current);
        if (current) sub->setDefaultAction(s);
        const QString address = servers[i];
        connect(s, &QAction::triggered, this, [this, address] {
          FPushServer->SetServerAddress(address);
          FPushServer->PressStart();
        });
      }
      QMenu *old = aItem->menu();
      aItem->setMenu(servers.isEmpty() ? nullptr : sub);
      if (old) old->deleteLater();
    }
    return;
  }
  // A click on the item itself.
  if (FPushServer->StartTag() == 1 || FPushServer->ServerList().size() <= 1) FPushServer->PressStart();
}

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
        PreparePmDevices(0);
        if (acDeleteDevice->isEnabled() && view == sgDeviceList()) acDeleteDevice->trigger();
        return true;
      }
      if (k->key() == Qt::Key_Insert && mods == Qt::NoModifier) {
        acAddDevice->trigger();
        return true;
      }
      if (k->key() == Qt::Key_F1) {
        ShowAbout();
        return true;
      }
    }
    if (aWatched == FEggFocus) return false;
  } else if (aEvent->type() == QEvent::KeyRelease && aWatched == FEggFocus) {
    FEggFocus->clear();
  } else if (aWatched == FEasterEgg &&
             (aEvent->type() == QEvent::FocusIn || aEvent->type() == QEvent::FocusOut ||
              aEvent->type() == QEvent::MouseButtonPress)) {
    ToggleStatusBlank();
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

void TMainForm::EasterEggChanged(const QString &aText) {
  if (aText.toLower() != QLatin1String("wobum")) return;
  StartSnake();
}

void TMainForm::StartSnake() {
  FOverlay.reset();
  FOverlay = std::make_unique<TBlurProgress>();
  FOverlay->SetBlurRadius(4);
  FOverlay->SetAnimationSpeed(0);
  FOverlay->ShowSnake(this);
  FEasterEgg->clear();
  FEggFocus->setFocus();
}

void TMainForm::OnPanelChanged(int aPanel) {
  FPUSHLog->setVisible(aPanel == 1);
  ListViewOf(aPanel == 1 ? sgDeviceList() : sgDeviceListPush())->ShowFooter(false);
  ListViewOf(aPanel == 1 ? sgDeviceListPush() : sgDeviceList())->ShowFooter(true);
  InvalidateFields(ActiveGrid());
}

void TMainForm::showEvent(QShowEvent *aEvent) {
  QMainWindow::showEvent(aEvent);
  if (property("Shown").toBool()) return;
  setProperty("Shown", true);
  setWindowTitle(DefaultFormCaption());
  FListStd->ShowFooter(true);
  if (StartedFromCore()) FTmrStartFromCore->start();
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
  RestoreCursor();
  if (OnQuit) {
    OnQuit();
    return;
  }
  close();
  QCoreApplication::quit();
}

void TMainForm::StartFromCore() {
  QHash<QString, QString> p;
  for (const QString &arg : FParams) {
    const int eq = int(arg.indexOf(QLatin1Char('=')));
    if (eq > 0) p.insert(arg.left(eq).trimmed().toLower(), arg.mid(eq + 1).trimmed());
  }
  const bool web = p.value(QStringLiteral("typedevconnection")) == QLatin1String("1");
  const int id = SysUtils::StrToIntDef(p.value(QStringLiteral("devid")), 0);
  const QString ip = p.value(QStringLiteral("devip"));
  const int port = SysUtils::StrToIntDef(p.value(QStringLiteral("bsport")), web ? 8099 : 4370);
  const QString bsip = p.value(QStringLiteral("bsip"));
  FProbeDevice->SetDeviceID(id);
  FProbeDevice->AssignIPAddr(ip);
  FProbeDevice->SetPort(port);
  setProperty("CoreID", id);
  setProperty("CoreIP", ip);
  const QString caption =
      web ? QStringLiteral("Запуск GXProg из ядра. Конфигурирование прибора ID: ") + QString::number(id) +
                QStringLiteral(" (сервер: ") + bsip + QLatin1Char(':') + QString::number(port) + QLatin1Char(')')
          : QStringLiteral("Запуск GXProg из ядра. Конфигурирование прибора IP: ") + ip;
  setProperty("CoreCaption", caption);
  setWindowTitle(caption);
  WaitCursor();
  bChangeIDDefaultValue = true;
  if (!web) {
    // The terminal is looked for at its own address.
    ShowOverlay(QStringLiteral("Поиск устройства ") + ip + QStringLiteral(" в сети"), 5);
    FDetector = new TCorrectBIOClass(FProbeDevice, [this](std::unique_ptr<TBIODevice> aDevice) {
      DeviceDetected(TBIODeviceRef(std::move(aDevice)));
    }, this);
    return;
  }
  const QString server = bsip + QLatin1Char(':') + QString::number(port);
  ShowOverlay(QStringLiteral("Подключение к серверу ") + server, 5);
  if (FPushServer) FPushServer->OnDeviceListReaded = [this] { DeviceListReaded(); };
  if (!FPushServer || FPushServer->Run(server) != 1) {
    if (FPushServer) FPushServer->OnDeviceListReaded = nullptr;
    FOverlay->Change(QStringLiteral("Не удалось подключиться к серверу ") + server);
    RestoreCursor();
    MsgBox(QStringLiteral("Не удалось подключиться к серверу ") + server, KCaptionConnect, MB_OK | MB_ICONERROR);
    Quit();
    return;
  }
  // A server that lists no device at all never sends a list: the wait is bounded, and ends as an
  // unlisted ID does.
  QTimer::singleShot(CoreListWaitMs, this, [this] {
    if (FQuitting || FTmrConnectDeviceByPUSH->isActive() || FConnectPushRow != 0 || !FOverlay) return;
    DeviceListReaded();
  });
}

void TMainForm::DeviceDetected(TBIODeviceRef aDevice) {
  if (FDetector) FDetector->deleteLater();
  if (!aDevice) {
    // No terminal answered at that address: said so, and the run ends.
    const QString ip = property("CoreIP").toString();
    if (FOverlay) FOverlay->Change(QStringLiteral("Прибор ") + ip + QStringLiteral(" не найден"));
    RestoreCursor();
    MsgBox(QStringLiteral("Прибор с IP: ") + ip + QStringLiteral(" не найден!"), KCaptionConnect, MB_OK | MB_ICONERROR);
    Quit();
    return;
  }
  SetCurrentDevice(aDevice);
  const QString ip = aDevice->IPAddr();
  FOverlay->Change(2, QStringLiteral("Подключение к прибору ") + ip);
  aDevice->SetDebugMode(FDebugMode);
  const bool ok = FDevicePage->ConnectAndInitDevice(false);
  if (ok) {
    FOverlay->Change(FOverlay->ProgressBar()->maximum(), QStringLiteral("Прибор ") + ip + QStringLiteral(" подключен"));
    QTimer::singleShot(1000, this, [this] {
      if (FOverlay) FOverlay->Hide();
      FOverlay.reset();
      RestoreCursor();
      UpdateButtons();
    });
  } else {
    const QString text = QStringLiteral("Не удалось подключиться к прибору ") + ip;
    FOverlay->Change(text);
    QTimer::singleShot(1000, this, [this, text, aDevice] {
      // Why, when the driver knows it.
      const QString why = aDevice->LastError().Msg;
      RestoreCursor();
      MsgBox(why.isEmpty() ? text : text + QStringLiteral("\r\n") + why, KCaptionConnect, MB_OK | MB_ICONERROR);
      Quit();
    });
  }
}

void TMainForm::DeviceListReaded() {
  if (!StartedFromCore()) return;
  const int id = property("CoreID").toInt();
  const QString ip = property("CoreIP").toString();
  const int colIP = FDevicePushGrid->ColumnByHeader(KIP);
  for (int r = 1; r < FDevicePushGrid->RowCount(); ++r) {
    TBIODevice *d = FDevicePushGrid->Object(r);
    if (d && d->ID() == id && (ip.isEmpty() || FDevicePushGrid->Cell(colIP, r) == ip)) {
      FConnectPushRow = r;
      FTmrConnectDeviceByPUSH->setProperty("Tag", r);
      FTmrConnectDeviceByPUSH->start();
      return;
    }
  }
  RestoreCursor();
  MsgBox(QStringLiteral("Прибор с ID: ") + QString::number(id) + QStringLiteral(" не найден!"), KCaptionConnect,
         MB_OK | MB_ICONERROR);
  Quit();
}

void TMainForm::ConnectPushDevice() {
  if (FPushServer) FPushServer->OnDeviceListReaded = nullptr;
  SetActivePanel(1);
  sgDeviceListPush()->clearSelection();
  SelectRow(sgDeviceListPush(), FTmrConnectDeviceByPUSH->property("Tag").toInt());
  FOverlay->Change(2, QStringLiteral("Подключение к прибору ID: ") + QString::number(property("CoreID").toInt()));
  lbDeviceListDblClick(sgDeviceListPush());
  if (FCurrentDevice && FCurrentDevice->Connected()) {
    FOverlay->Hide();
    FOverlay.reset();
    RestoreCursor();
  } else {
    Quit();
  }
}
