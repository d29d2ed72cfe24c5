/*
 * Builds the utility's main window and joins the helper objects that do the real work: device
 * lists, list panel, connection, device page, menus, log and dialogs. The constructor reads the
 * settings and builds the lists, controls and menus before the dialogs, because each stage takes
 * pointers or references made by an earlier one. User actions come in through signals, callbacks
 * and the event filter, mostly end in FConnection or FCommands, and come back as changes to the
 * title, header and status panels. Closing the window and destroying it share one time limit for
 * letting the terminal go and one write of the settings.
 */
#include "MainFormUnt.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "About.h"
#include "AddNewDeviceFrm.h"
#include "uBusyOverlay.h"
#include "DeviceFrameUnt.h"
#include "uZKDriverSeam.h"
#include "bwTypesGUI.h"
#include "codepage.h"
#include "uFileUtil.h"
#include "programfolder.h"
#include "qvkDialogs.h"
#include "uBusyRunner.h"
#include "uDeviceConnection.h"
#include "uDeviceHeader.h"
#include "uDeviceListCommands.h"
#include "uDeviceListMenus.h"
#include "uDeviceLists.h"
#include "uDeviceListPanel.h"
#include "uDeviceListView.h"
#include "uGXProgSettings.h"
#include "uHiddenWord.h"
#include "uMainWindowRules.h"
#include "uOneDeviceStart.h"
#include "uServerLogView.h"
#include "uStartNotices.h"
#include "uStatusPanels.h"
#include "uPushServerLink.h"
#include "uPushServerSettingFrm.h"
#include "uSearchDevices.h"
#include "uTrackMenu.h"
#include "uWaitCursor.h"

// ================================================================================================
// Construction

QString TMainForm::SettingsFileName() const { return TGXProgSettings::FileIn(FExePath); }

// The window is fully built here but not placed or shown. Saved bounds wait for PlaceWindow, and
// the one-device start waits for the first showEvent.
TMainForm::TMainForm(const QString &aFolder, const QStringList &aParams, TqvkClock &aClock, QWidget *aParent)
    : QMainWindow(aParent), FParams(aParams), FClock(aClock) {
  setObjectName(QStringLiteral("MainForm"));
  // All later paths are made by plain appending, so this folder has to end with a separator.
  FExePath = ProgramFolder(aFolder);
  FCashPath = FExePath + QStringLiteral("DevConf/GX/");
  FSettings = std::make_unique<TGXProgSettings>(SettingsFileName());
  DeleteDirectory(FExePath + QStringLiteral("Temp"), true);
  // Kept as a replaceable function and called only when the window is placed, so the screens are
  // those present at that moment. availableGeometry leaves out taskbars and similar reserved
  // areas.
  ScreenAreas = [] {
    QList<QRect> areas;
    for (QScreen *s : QGuiApplication::screens()) areas << s->availableGeometry();
    return areas;
  };
  ReadSettings();
  // With device parameters the lists are not shown.
  if (StartedFromCore()) {
    // The width is remembered before the panel is hidden, so that PlaceWindow can take the same
    // amount off the window.
    FCoreShrink = FListPanel->width();
    FListPanel->hide();
  } else {
    // Without existing settings the value is false, and the next line then has the settings write
    // their ChangeID entry.
    bChangeIDDefaultValue = FSettingsExist && FSettings->ChangeID;
    if (!FSettingsExist) FSettings->WriteChangeID();
  }
  // Comes last because the command object takes references to the lists, panel, menus and
  // connection, all made during ReadSettings.
  CreateDialogs();
}

// The body runs while the child widgets still exist; Qt deletes them in the base class destructor.
// Anything that touches the panel, the connection or the grids therefore has to be done here.
TMainForm::~TMainForm() {
  FCoreStart->StopSearch();
  FOverlay.reset();
  // Does nothing if closeEvent has already written the settings; it covers a window destroyed
  // without being closed.
  WriteSettings();
  // The page lets its device go (disconnecting it) before the lists drop theirs; the program ends,
  // so a stalled terminal or server holds it no longer than the close's hold release does.
  FConnection->SetCurrent(nullptr, CloseTimeLeftMs());
  // The add-device check walks this list; it goes with the window.
  AddNewDeviceDialog()->ForgetDeviceList(FDeviceGrid);
  // The lists free their devices only after the connection and the add-device dialog have stopped
  // using them. Moving this up would leave those two working with freed objects.
  FDeviceGrid->FreeObjects();
  FDevicePushGrid->FreeObjects();
}

QString TMainForm::DefaultFormCaption() const {
  return QStringLiteral("Утилита настройки Gatrix - версия ") + TfrmAbout::getProductVersion();
}

// Needs both grids from FLists, so ReadSettings calls it only after creating them. The order
// inside matters too: the header and list panel must exist before ConnectListViews hands them to
// the connection.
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
  FPUSHLog = new TServerLogView(FExePath + QStringLiteral("DevConf/GX/Log/"), FClock, right);
  // Hidden until OnPanelChanged reports panel 1.
  FPUSHLog->hide();
  rl->addWidget(FPUSHLog);
  // The order of these two calls fixes the splitter indexes: the list is 0 and the right side is
  // 1. The stretch factor below and the setSizes calls in ReadSettings rely on that.
  FSplitter->addWidget(FListPanel);
  FSplitter->addWidget(right);
  // Only the right side has a stretch factor, so extra window width goes to the device page and
  // the list keeps its width.
  FSplitter->setStretchFactor(1, 1);
  // Keeps the user from dragging either side down to nothing.
  FSplitter->setChildrenCollapsible(false);

  // The hidden word's edits lie outside the window.
  FHiddenWord = new THiddenWord(central, this);
  FHiddenWord->OnWord = [this] { StartSnake(); };
  FHiddenWord->OnTouched = [this] { FStatus->ToggleBlank(); };

  FStatus = new TStatusPanels(*this);

  // Only takes the start parameters here; showEvent calls Begin once the window is up.
  FCoreStart = new TOneDeviceStart(*this, FParams);

  // Creates FConnection, which SetDevicePage uses at once, so these two calls cannot be swapped.
  ConnectListViews();
  SetDevicePage(TDeviceFrame::Create(*FSettings, FClock));
}

void TMainForm::ConnectListViews() {
  FConnection = new TDeviceConnection(*FListPanel, *FHeader, FExePath + QStringLiteral("DevConf/GX/DeviceCash/"), this);
  // These callbacks read the members when called, not now. FPushServer is set only later, in
  // CreateDialogs, and a copy taken here would miss it.
  FConnection->PushServer = [this] { return FPushServer; };
  FConnection->DebugMode = [this] { return FDebugMode; };
  FConnection->ChangeID = [this] { return bChangeIDDefaultValue; };
  FConnection->SaveConfig = [this] { return SaveConfiguration(); };
  // Read on each call, so a changed CloseReleaseWaitMs takes effect without touching the
  // connection.
  FConnection->ReleaseBoundMs = [this] { return CloseReleaseWaitMs; };
  connect(FConnection, &TDeviceConnection::Connected, this, &TMainForm::DeviceConnected);
  connect(FConnection, &TDeviceConnection::Disconnected, this, &TMainForm::DeviceDisconnected);
  for (QTableView *g : {sgDeviceList(), sgDeviceListPush()}) {
    // For a scroll area such as a table the reported position is in viewport coordinates, hence
    // the mapping through the viewport and not the view. FMenus does not exist yet at this point;
    // the handler reads it only when a menu is asked for.
    connect(g, &QTableView::customContextMenuRequested, this, [this, g](const QPoint &aAt) {
      FMenus->Popup(0, g->viewport()->mapToGlobal(aAt));
    });
    // Lets eventFilter see Enter, Shift+Delete, Insert and F1 before the table handles them.
    g->installEventFilter(this);
  }
  connect(FListPanel, &TDeviceListPanel::PanelChanged, this, &TMainForm::OnPanelChanged);
  QToolButton *settings = FListPanel->SettingsButton();
  connect(settings, &QToolButton::clicked, this, [this, settings] {
    // Opens the menu at the button's lower left corner.
    FMenus->Popup(1, settings->mapToGlobal(QPoint(0, settings->height())));
  });
}

void TMainForm::BuildMenus() {
  // Needs FListPanel, so it follows BuildControls. The server link is passed as a function because
  // it is set after the menus are built.
  FMenus = new TDeviceListMenus(this, *FListPanel, [this] { return FPushServer; },
                                FExePath + QStringLiteral("DevConf/GX/Log/"));
  // The grid is chosen at the moment of the click, so the command acts on the panel that is active
  // then.
  FMenus->OnConnect = [this] { FConnection->ConnectSelected(ActiveGrid()); };
  FMenus->OnDisconnect = [this] { FConnection->DisconnectCurrent(); };
  FMenus->OnReconnect = [this] { FConnection->Reconnect(); };
}

TTrackMenu *TMainForm::pmDevices() const { return FMenus->pmDevices(); }
QMenu *TMainForm::pmWebServer() const { return FMenus->pmWebServer(); }

// ================================================================================================
// Settings

void TMainForm::ReadSettings() {
  FSettingsExist = FSettings->Existed();
  // The saved order is one string with '$' between entries. Empty parts are kept: "A$$B" gives
  // three entries, the middle one empty.
  FLists = new TDeviceLists(FSettings->List.Order.split(QLatin1Char('$')),
                            FSettings->PushList.Order.split(QLatin1Char('$')), FCashPath, FClock, this);
  FDeviceGrid = FLists->Grid();
  FDevicePushGrid = FLists->PushGrid();
  BuildControls();
  BuildMenus();
  // Default layout: 195 + 855 fills the 1050 pixels set on the next line. Saved settings, if there
  // are any, replace the split below.
  FSplitter->setSizes({195, 855});
  resize(1050, 735);
  if (FSettingsExist) {
    FDebugMode = FSettings->DebugMode;
    FListPanel->ReadGridSettings(FSettings->List, sgDeviceList());
    FListPanel->ReadGridSettings(FSettings->PushList, sgDeviceListPush());
    // Only remembered here; PlaceWindow fits the bounds to the screens just before the window is
    // first shown.
    FSavedBounds = FSettings->Bounds;
    const int list = FSettings->ListWidth;
    // The right side gets what the list leaves, but at least 100. At the width of 1050 a list of
    // 300 leaves 750, while a list of 1000 would leave 50 and gets 100 instead.
    FSplitter->setSizes({list, std::max(100, width() - list)});
  } else {
    FListPanel->ShowNamesOnly();
  }
  // The standard list.
  FLists->Load();
  // Can be asked only after Load, which is what tries to read the file.
  if (!DeviceConf()->UnreadFile().isEmpty()) RecoverUnreadDeviceList();
  if (FSettingsExist) {
    // Sorting waits until the devices are loaded, and a list saved without a sort field keeps the
    // order it was loaded in.
    for (const auto &[grid, list] : {std::pair{sgDeviceList(), &FSettings->List}, std::pair{sgDeviceListPush(), &FSettings->PushList}})
      if (!list->SortedField.isEmpty()) FListPanel->SortGrid(grid, list->SortedField, list->SortedDescending);
  }
  FDevicePage->Disabled();
  FProbeDevice = NewZKProbe(0, 4370, QStringLiteral("192.168.1.70"), tpStandalone);
  FProbeDevice->SetClock(FClock);
}

void TMainForm::RecoverUnreadDeviceList() {
  // The name is taken before the file is put aside, because the messages below quote the original
  // place.
  const QString file = QDir::toNativeSeparators(DeviceConf()->UnreadFile());
  // An empty result means the file could not be renamed. It is then left where it is, and
  // SaveConfiguration is not called from here.
  const QString aside = DeviceConf()->PutUnreadFileAside();
  QString text = QStringLiteral("Не удалось прочитать список приборов из файла \"") + file +
                 QStringLiteral("\": файл поврежден.\r\n");
  if (aside.isEmpty()) {
    text += QStringLiteral("Файл не удалось переименовать; список приборов не будет сохраняться, пока этот файл не "
                           "будет исправлен или удален.");
  } else {
    text += QStringLiteral("Файл сохранен под именем \"") + QDir::toNativeSeparators(aside) +
            QStringLiteral("\", в списке показаны приборы, которые удалось прочитать.");
    // What could be read takes the damaged file's place at once: the next start shows the same
    // list, whether or not this run changes it.
    if (!SaveConfiguration())
      text += QStringLiteral("\r\nСписок приборов не удалось записать в файл \"") + file +
              QStringLiteral("\": он будет записан при следующем изменении списка.");
  }
  // Told once the window is up: a box opened while the window is being made would hold the
  // program before it takes its signals (SIGTERM would wait for the box).
  FUnreadListText = text;
}

void TMainForm::ReportUnreadDeviceList() {
  // Takes the text and clears the member in one step, so the message cannot be shown twice.
  const QString text = std::exchange(FUnreadListText, QString());
  if (text.isEmpty()) return;
  TqvkDialogs::Message(this, QStringLiteral("Список приборов"), text, TqvkDialogRequest::mtError, false);
}

void TMainForm::PlaceWindow() {
  // Runs once. Later shows must not move a window that the user has since moved or resized.
  if (FPlaced) return;
  FPlaced = true;
  // A file edited by hand, or a monitor unplugged since, must not put the window where nobody
  // sees it (nor have that written back).
  if (FSavedBounds) {
    const QRect r = FittedWindowRect(*FSavedBounds, ScreenAreas ? ScreenAreas() : QList<QRect>());
    resize(r.size());
    move(r.topLeft());
  }
  // The window gives up the width of the hidden list but stays at least 400 wide. With 195 to take
  // off, 1050 becomes 855, while 500 becomes 400 and not 305.
  if (StartedFromCore()) resize(std::max(400, width() - FCoreShrink), height());
}

void TMainForm::setVisible(bool aVisible) {
  // Placing before the base call means the window appears in its final position and does not jump
  // there.
  if (aVisible) PlaceWindow();
  QMainWindow::setVisible(aVisible);
}

void TMainForm::WriteSettings() {
  // Started with device parameters, the utility leaves the settings as they were; errors while
  // writing are of no consequence here. Written once (on close, or when the window goes).
  if (StartedFromCore() || property("SettingsWritten").toBool()) return;
  // Marked before the work, so that the later call from the destructor returns early.
  setProperty("SettingsWritten", true);
  // A window that was never shown still has its default size. Placing it first keeps the saved
  // bounds from being overwritten with that default.
  PlaceWindow();
  FListPanel->WriteGridSettings(FSettings->List, sgDeviceList());
  FListPanel->WriteGridSettings(FSettings->PushList, sgDeviceListPush());
  FSettings->ListWidth = FListPanel->width();
  // x() and y() count the window frame while width() and height() do not. move() and resize() in
  // PlaceWindow use the same terms, so the window does not drift from run to run.
  FSettings->Bounds = std::array<int, 4>{x(), y(), width(), height()};
  FSettings->WriteMainWindow();
}

// ================================================================================================
// Grids

QTableView *TMainForm::sgDeviceList() const { return FListPanel->sgDeviceList(); }
QTableView *TMainForm::sgDeviceListPush() const { return FListPanel->sgDeviceListPush(); }

void TMainForm::SetActivePanel(int aPanel) { FListPanel->SetActivePanel(aPanel); }
QTableView *TMainForm::ActiveGrid() const { return FListPanel->ActiveGrid(); }
QString TMainForm::SortedField(QTableView *sgList) const { return FListPanel->SortedField(sgList); }
bool TMainForm::SortedDescending(QTableView *sgList) const { return FListPanel->SortedDescending(sgList); }

// ================================================================================================
// Lists

bool TMainForm::SaveConfiguration() { return FLists->SaveConfiguration(); }
TDeviceConf *TMainForm::DeviceConf() const { return FLists->DeviceConf(); }
TDeviceConf *TMainForm::DevicePushConf() const { return FLists->DevicePushConf(); }
int TMainForm::GetFreeDeviceID() const { return FLists->GetFreeDeviceID(); }

int TMainForm::FindDevice(TBIODevice *ACurrentDevice) const {
  // No device gives -1, the value IsListedDevice in SetDevicePage treats as not listed.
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
  // The header shows the current device only, so a change to another row must not touch it.
  if (aDevice == CurrentDevice()) FHeader->SetDeviceName(aDevice->Alias());
}

// Ownership of the device passes on to the command object; the caller's pointer is empty
// afterwards.
bool TMainForm::AddNewDevice(std::unique_ptr<TBIODevice> _Device) { return FCommands->AddNewDevice(std::move(_Device)); }
bool TMainForm::EditDevice(TBIODevice *_Device) { return FCommands->EditDevice(_Device); }

// ================================================================================================
// Current device and connection

const TBIODeviceRef &TMainForm::CurrentDeviceRef() const { return FConnection->Current(); }
// Sets no time limit of its own, unlike the call in the destructor, which passes the time left for
// closing.
void TMainForm::SetCurrentDevice(TBIODeviceRef aDevice) { FConnection->SetCurrent(std::move(aDevice)); }
void TMainForm::UpdateButtons() { FConnection->UpdateButtons(); }
void TMainForm::DeviceAction(int DeviceToken, TPushTerminalStatus Action) { FConnection->DeviceAction(DeviceToken, Action); }

// Sets the title, status panels and model picture together; DeviceDisconnected resets the same
// three, so anything added here needs its counterpart there.
void TMainForm::DeviceConnected(TBIODevice *aDevice) {
  setWindowTitle(DefaultFormCaption() + QStringLiteral(" : ") + aDevice->Alias());
  FStatus->ShowDevice(aDevice);
  FHeader->ShowModelPictures(aDevice->TypeName());
}

void TMainForm::DeviceDisconnected() {
  setWindowTitle(DefaultFormCaption());
  FStatus->ShowNoDevice();
  FHeader->ShowModelPictures(QString());
}


QString TMainForm::VisibleModelPicture() const { return FHeader->VisibleModelPicture(); }

QLabel *TMainForm::StatusPanel(int aIndex) const { return FStatus->Panel(aIndex); }

// ================================================================================================
// Device page

void TMainForm::SetDevicePage(TDevicePage *aPage) {
  if (FDevicePage) {
    // The old page lets go of its device before it is deleted.
    FDevicePage->SetCurrentDevice(nullptr);
    delete FDevicePage;
  }
  FDevicePage = aPage;
  // Given to the connection straight away, so that it does not keep a pointer to the page just
  // deleted.
  FConnection->SetPage(aPage);
  // From here on FDeviceOptions owns the page and deletes it with the window, unless another
  // SetDevicePage does so first.
  aPage->setParent(FDeviceOptions);
  FDeviceOptions->layout()->addWidget(aPage);
  aPage->ChangeID = [this] { return bChangeIDDefaultValue; };
  aPage->OnSaveConfig = [this] { return SaveConfiguration(); };
  // Only a row above 0 counts as listed; both 0 and the -1 for no device answer false.
  aPage->IsListedDevice = [this](TBIODevice *aDevice) { return FindDevice(aDevice) > 0; };
  aPage->OtherDeviceHasAddress = [this](TBIODevice *aDevice, const QString &aIP) {
    return FLists->OtherDeviceHasAddress(aDevice, aIP);
  };
  aPage->DeviceChanged = [this](TBIODevice *aDevice) { ShowDeviceRow(aDevice); };
  aPage->OnTitle = [this](const QString &aTitle) { FHeader->SetTitle(aTitle); };
  aPage->OnTerminate = [this] { Quit(); };
  // Lets F1 and Ctrl+Shift+Insert work while the page has the focus.
  aPage->installEventFilter(this);
  // On the first call, from BuildControls, this test and the callbacks above depend on FConnection
  // already being there.
  if (CurrentDevice()) aPage->SetCurrentDevice(CurrentDeviceRef());
  aPage->Disabled();
}

// ================================================================================================
// Device server

void TMainForm::SetPushServer(TPushServerLink *aLink) {
  // A null link just clears the pointer. Users of FPushServer must therefore test it, as
  // closeEvent does.
  FPushServer = aLink;
  if (!aLink) return;
  aLink->OnDeviceAction = [this](int aToken, TPushTerminalStatus aStatus) { DeviceAction(aToken, aStatus); };
}

void TMainForm::LogMessage(const QByteArray &aPayload) { FPUSHLog->LogMessage(aPayload); }

void TMainForm::AddLogLine(const QString &aText) { FPUSHLog->AddLogLine(aText); }

QPlainTextEdit *TMainForm::TextInfo() const { return FPUSHLog->TextInfo(); }

// ================================================================================================
// Menus

TfrmAbout *TMainForm::About() {
  // Created on first use and then kept; the window owns it as its parent.
  if (!FAbout) FAbout = new TfrmAbout(this);
  return FAbout;
}

void TMainForm::ShowAbout() {
  // F1 can arrive again while the box is open. open() does not block, so the caller continues at
  // once.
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
  // Both modifiers are required; a plain Insert goes to the base class here, and in the lists
  // eventFilter uses it to add a device.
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
      // The result depends on whether the handler accepted the key. QWidget's default handling
      // ignores it, so F1 and Ctrl+Shift+Insert stop here, while a plain Insert still reaches the
      // page.
      keyPressEvent(k);
      return k->isAccepted();
    }
    auto *view = qobject_cast<QTableView *>(aWatched);
    if (view && (view == sgDeviceList() || view == sgDeviceListPush())) {
      // Only Shift and Ctrl are compared. Other flags, such as the one Qt sets for numeric keypad
      // keys, do not stop a match, but Ctrl+Shift+Delete does not count as Shift+Delete.
      const Qt::KeyboardModifiers mods = k->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier);
      if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) {
        // Uses the table that received the key, not the active panel; returning true keeps the
        // table from handling Enter as well.
        FConnection->ConnectSelected(view);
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

void TMainForm::StartSnake() {
  // The old overlay is destroyed before the new one is made. Assignment alone would build the
  // second while the first still covers the window.
  FOverlay.reset();
  FOverlay = std::make_unique<TBlurProgress>(nullptr, FClock);
  FOverlay->SetBlurRadius(4);
  FOverlay->SetAnimationSpeed(0);
  FOverlay->ShowSnake(this);
}

void TMainForm::OnPanelChanged(int aPanel) {
  FPUSHLog->setVisible(aPanel == 1);
}

void TMainForm::showEvent(QShowEvent *aEvent) {
  QMainWindow::showEvent(aEvent);
  // A window gets a show event each time it is shown again, so the start-up steps below are
  // guarded to run once.
  if (property("Shown").toBool()) return;
  setProperty("Shown", true);
  setWindowTitle(DefaultFormCaption());
  FListPanel->ListStd()->ShowFooter(true);
  // Delayed to the event loop so that showEvent returns before the message box opens.
  if (!FUnreadListText.isEmpty()) QTimer::singleShot(0, this, &TMainForm::ReportUnreadDeviceList);
  if (StartedFromCore()) FCoreStart->Begin();
  // Over the window, from its event loop (a signal ends the box and the program).
  QTimer::singleShot(0, this, [this] { ReportStartNotices(); });
}

void TMainForm::ReportStartNotices() {
  const QString text = StartNotices(FExePath);
  if (text.isEmpty()) return;
  TqvkDialogs::Message(this, QStringLiteral("Утилита настройки GXProg"), text, TqvkDialogRequest::mtWarning, false);
  // Ended while the box was open: it is shown again next time.
  if (!ProgramEnding()) DropStartNotices(FExePath);
}

int TMainForm::CloseTimeLeftMs() const {
  // A run cut off at once still ends its exchange within a moment.
  if (!FCloseDeadline) return CloseReleaseWaitMs;
  // Time left until the deadline, held between 1 and the full wait. With a wait of 5000, a
  // deadline at 15000 and the clock at 12000 it gives 3000; at 16000 it gives 1 and not -1000. The
  // inner max keeps the upper limit from falling below the lower one, which std::clamp requires.
  return int(std::clamp<qint64>(*FCloseDeadline - FClock.MonotonicMs(), 1, std::max(1, CloseReleaseWaitMs)));
}

void TMainForm::closeEvent(QCloseEvent *aEvent) {
  if (FPushServer) FPushServer->CancelReceive();
  // One bound for everything the program's end asks of a terminal or the server, from the first
  // close on: a close asked again, and the disconnect when the window goes, wait no longer than
  // what is left of it (a stalled server would otherwise hold the program's end for each).
  if (!FCloseDeadline) FCloseDeadline = FClock.MonotonicMs() + CloseReleaseWaitMs;
  // The hold on the terminal ends on the worker, under the overlay: the window closes after it,
  // after a Cancel, or after the wait's bound, never after the transport's time-out.
  if (const TBIODeviceRef d = CurrentDeviceRef(); d && d->Connected() &&
      !FConnection->SetExclusiveAccess(d, false, QStringLiteral("Отключение от прибора"), CloseTimeLeftMs())) {
    // Cut off by the bound (or a Cancel): whether the server let the terminal go is not known.
    const QString text = QStringLiteral("Прибор «") + d->Alias() + QStringLiteral("» (ID ") + QString::number(d->ID()) +
                         QStringLiteral("): GXServer не подтвердил освобождение прибора при закрытии программы. Прибор "
                                        "может оставаться занятым этим сеансом, пока GXServer не завершит сеанс.");
    // A failed release is only reported; the close goes on and the settings are still written.
    AddLogLine(text);
    // The text goes in as an argument and not as the format, since a device name may contain a
    // percent sign.
    qWarning("GXProg: %s", qUtf8Printable(text));
  }
  WriteSettings();
  QMainWindow::closeEvent(aEvent);
}

// ================================================================================================
// One-device start

void TMainForm::ShowOverlay(const QString &aText, int aMax) {
  FOverlay.reset();
  FOverlay = std::make_unique<TBlurProgress>(nullptr, FClock);
  FOverlay->SetBlurRadius(4);
  FOverlay->SetAnimationSpeed(0);
  // The maximum is set before Show, so the bar has the right scale from its first appearance.
  FOverlay->ProgressBar()->setMaximum(aMax);
  FOverlay->Show(this, 0, aText);
}

void TMainForm::CloseOverlay() {
  // Safe to call with no overlay, so callers need not track whether one is up.
  if (FOverlay) FOverlay->Hide();
  FOverlay.reset();
}

void TMainForm::ConnectSelected(QTableView *aView) { FConnection->ConnectSelected(aView); }

void TMainForm::Quit() {
  FQuitting = true;
  RestoreAllCursors();
  // A handler set in OnQuit replaces the normal ending completely: neither close() nor quit() is
  // called here then.
  if (OnQuit) {
    OnQuit();
    return;
  }
  // closeEvent runs inside this call, so the terminal's release and the writing of settings are
  // finished before the event loop is told to end.
  close();
  QCoreApplication::quit();
}

QTimer *TMainForm::tmrConnectDeviceByPUSH() const { return FCoreStart->tmrConnectDeviceByPUSH(); }
QLineEdit *TMainForm::edEasterEgg() const { return FHiddenWord->edEasterEgg(); }
QLineEdit *TMainForm::edEggFocus() const { return FHiddenWord->edEggFocus(); }

// ================================================================================================
// Dialogs

void TMainForm::CreateDialogs() {
  FCommands = std::make_unique<TDeviceListCommands>(*this, *FSettings, FExePath, *FLists, *FListPanel, *FMenus, *FConnection);
  TPushServerSettingFrm *link = FCommands->PushServerSettings();
  // The session gives text while LogMessage takes bytes, so each line is converted to the ANSI
  // code page first. With this window as the context object, Qt drops the connection when the
  // window goes.
  connect(&link->Session(), &TPushServerSession::LogLine, this,
          [this](const QString &aLine) { LogMessage(CodePage::StringToAnsi(aLine)); });
  SetPushServer(link);
  SearchDevices()->OnShowBusy = [this](QWidget *aOver, const QString &aText, std::function<void()> aOnCancel) {
    // An overlay that is already up is reused, so a repeated call changes its text and cancel
    // action without rebuilding it.
    if (!FOverlay) {
      FOverlay = std::make_unique<TBlurProgress>(nullptr, FClock);
      FOverlay->SetBlurRadius(3);
      FOverlay->SetAnimationSpeed(0);
    }
    // A range of 0 to 0 turns a QProgressBar into a busy indicator with no percentage.
    FOverlay->ProgressBar()->setRange(0, 0);
    FOverlay->CancelButton()->show();
    // Removes the handlers of earlier calls. On a reused overlay one click would otherwise also
    // run the previous aOnCancel.
    QObject::disconnect(FOverlay->CancelButton(), &QPushButton::clicked, nullptr, nullptr);
    connect(FOverlay->CancelButton(), &QPushButton::clicked, this, [aOnCancel] { aOnCancel(); });
    // Covers the given widget, or the whole window when none is given.
    FOverlay->Show(aOver ? aOver : this, 0, aText);
  };
  SearchDevices()->OnHideBusy = [this] {
    if (FOverlay) FOverlay->Hide();
    FOverlay.reset();
  };
}

TPushServerSettingFrm *TMainForm::PushServerSettings() const { return FCommands->PushServerSettings(); }
TSearchDevices *TMainForm::SearchDevices() const { return FCommands->SearchDevices(); }
TAddNewPUSHDevice *TMainForm::AddNewPUSHDevice() const { return FCommands->AddNewPUSHDevice(); }
TAddNewDevice *TMainForm::AddNewDeviceDialog() const { return FCommands->AddNewDeviceDialog(); }
