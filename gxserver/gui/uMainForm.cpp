#include "uMainForm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "qvkDialogs.h"
#include "qvkPasswordList.h"
#include "uGXServerBoxes.h"
#include "uGXServerConstants.h"
#include "uGXServerLanguage.h"
#include "uGXServerMain.h"
#include "uGXServerSettingsFrame.h"
#include "uGXServerShell.h"
#include "uMainFrame.h"
#include "uPushGatrix.h"
#include "uWaitFrame.h"

namespace {

// The arrow keys and X, Z as Windows key codes: Left Left Right Right Up Down Up Down X Z.
const QString KSettingsSequence = QStringLiteral("%%''&(&(XZ");
constexpr int KHotKeyCount = 8;

// The tray icon: a fingerprint on a dark square.
QIcon TrayPicture() {
  QPixmap pix(32, 32);
  pix.fill(Qt::transparent);
  QPainter p(&pix);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x12, 0x30, 0x4F));
  p.drawRoundedRect(QRectF(0.5, 0.5, 31, 31), 6, 6);
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(QColor(0x37, 0xD4, 0xFF), 2, Qt::SolidLine, Qt::RoundCap));
  for (int k = 0; k < 4; ++k) {
    const double rx = 3 + 3.2 * k, ry = rx * 1.3;
    p.drawArc(QRectF(16 - rx, 17 - ry * 0.8, 2 * rx, 2 * ry), (-60 + 12 * (k % 3)) * 16, (300 - 28 * (k % 2)) * 16);
  }
  return QIcon(pix);
}

} // namespace

TMainForm::TMainForm(TqvkClock &aClock, const QStringList &aParams, QWidget *aParent) : QWidget(aParent), FClock(aClock) {
  setWindowTitle(QStringLiteral("GXServer"));
  QFont f(QStringLiteral("Courier New"), 9);
  f.setStyleHint(QFont::TypeWriter);
  setFont(f);
  setMinimumSize(380, 245);
  setMaximumWidth(404);

  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  pcMain = new QTabWidget(this);
  layout->addWidget(pcMain);
  tsServers = new TqvkTabSheet(QStringLiteral("Управление сервером"));
  tsSettings = new TqvkTabSheet(QStringLiteral("Настройки"));
  pcMain->addTab(tsServers, tsServers->Caption());
  pcMain->addTab(tsSettings, tsSettings->Caption());
  for (TqvkTabSheet *t : {tsServers, tsSettings}) {
    auto *l = new QVBoxLayout(t);
    l->setContentsMargins(0, 0, 0, 0);
  }
  pcMain->setCurrentIndex(0);

  pnlHiddenText = new QWidget(this);
  pnlHiddenText->hide();
  lbShowHideForm = new TqvkLabel(QStringLiteral("Показать"), pnlHiddenText, QStringLiteral("Скрыть"));
  lbMsgClose = new TqvkLabel(QStringLiteral("Выход из программы требует остановки серверов."), pnlHiddenText,
                             QStringLiteral("Остановить и выйти?"));

  // The tray menu is no child of the window: the dictionaries translate its items on their own.
  PopupMenuTray = std::make_unique<QMenu>();
  pmbShowHideForm = new TqvkAction(QStringLiteral("Показать"), PopupMenuTray.get());
  pmbCloseApp = new TqvkAction(QStringLiteral("Выход"), PopupMenuTray.get());
  pmbCloseApp->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  pmbCloseApp->setShortcutContext(Qt::WidgetShortcut);
  PopupMenuTray->addAction(pmbShowHideForm);
  PopupMenuTray->addSeparator();
  PopupMenuTray->addAction(pmbCloseApp);
  connect(pmbShowHideForm, &QAction::triggered, this, [this] { ShowHideClick(); });
  connect(pmbCloseApp, &QAction::triggered, this, [this] { close(); });
  FTrayIcon = new QSystemTrayIcon(TrayPicture(), this);
  FTrayIcon->setToolTip(QStringLiteral("GXServer"));
  FTrayIcon->setContextMenu(PopupMenuTray.get());
  connect(FTrayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
    if (r == QSystemTrayIcon::DoubleClick) ShowHideClick();
  });
  setWindowIcon(TrayPicture());

  // Placement: a tenth of the width from the left; on a screen higher than 480 pixels, 506
  // pixels high and a tenth of that from the top.
  const QScreen *screen = QGuiApplication::primaryScreen();
  const int screenHeight = screen ? screen->availableGeometry().height() : 768;
  resize(380, screenHeight > 480 ? 476 : 442);
  move(width() * 10 / 100, screenHeight > 480 ? 506 * 10 / 100 : 0);

  // The command line: the flags now, the bracket groups in the start-up thread.
  FShell = std::make_unique<TGXServerShell>(aParams);
  // A signal ends the window's way: quitting the application alone would ask the window, and the
  // window would ask the user.
  TGXServerShell::SetSignalAction([this] { SignalTerminate(); });
  FHiddenForm = FShell->HiddenForm();
  FSettings = std::make_unique<TGXServerSettings>(this, nullptr);
  FSettings->SetNotSave(true);
  InitHotKeys();
  if (!FShell->HiddenTray()) FTrayIcon->show();

  if (FShell->FileParam()) {
    FSettingsLoaded = FSettings->LoadSettings();
    // The settings file is what "+file" asks for: made from the current values when missing.
    if (!FSettingsLoaded) FSettings->SetUseSettings(true);
  } else if (FShell->ParamCount() == 0) {
    FSettingsLoaded = FSettings->LoadSettings();
  }

  if (!(FShell->HiddenForm() && FShell->HiddenTray())) {
    pcMain->setEnabled(false);
    FWaitFrame = new TWaitFrame(this);
    FWaitFrame->setGeometry(rect());
    FWaitFrame->raise();
    FWaitFrame->OnHide = [this] { WaitFrameHide(); };
  }
  connect(pcMain, &QTabWidget::currentChanged, this, [this](int i) { pcMainChange(i); });
  qApp->installEventFilter(this);
  QTimer::singleShot(1, this, [this] { tmrStartTimer(); });

  FStartThread = std::thread([this] {
    FShell->Start(FClock, [this] {
      // A client's stop command arrives on a connection thread: the window ends on its own.
      QMetaObject::invokeMethod(this, [this] { AppTerminate(); }, Qt::QueuedConnection);
    });
    QMetaObject::invokeMethod(this, [this] { StartDone(); }, Qt::QueuedConnection);
  });
}

TMainForm::~TMainForm() {
  TGXServerShell::SetSignalAction(nullptr);
  Shutdown();
}

bool TMainForm::HiddenTray() const { return FShell && FShell->HiddenTray(); }
bool TMainForm::ClientDie() const { return FShell && FShell->ClientDie(); }
bool TMainForm::DebugLog() const { return FShell && FShell->DebugLog(); }

TCustomGXServer *TMainForm::Server() const { return FStartFinished && FShell ? FShell->Server() : nullptr; }

int TMainForm::WindowValue(TField aField) const {
  switch (aField) {
  case wfWidth: return width();
  case wfHeight: return height();
  case wfTop: return y();
  case wfLeft: return x();
  }
  return 0;
}

void TMainForm::SetWindowValue(TField aField, int aValue) {
  switch (aField) {
  case wfWidth: resize(aValue, height()); break;
  case wfHeight: resize(width(), aValue); break;
  case wfTop: move(x(), aValue); break;
  case wfLeft: move(aValue, y()); break;
  }
}

// ---------------------------------------------------------------------------------------------
// Start-up

void TMainForm::tmrStartTimer() {
  if (FShutDone) return;
  if (FHiddenForm) {
    AppEventsMinimize();
    return;
  }
  showNormal();
  raise();
  activateWindow();
}

void TMainForm::StartDone() {
  if (FStartThread.joinable()) FStartThread.join();
  if (FShutDone) return;
  FStartFinished = true;
  if (FShell->SavedSettingsApplied()) {
    // Saving turns on only now; settings that were never read from the file are read first, so
    // that saving cannot replace what is stored with defaults.
    if (!FSettingsLoaded) FSettingsLoaded = FSettings->LoadSettings();
    FSettings->SetNotSave(false);
    FSettings->SetServer(FShell->Server());
  }
  AddHiddenWord();
  if (FWaitFrame) {
    FWaitFrame->SetAutoHide(true);
    FWaitFrame->SetFrameVisible(false);
  }
}

void TMainForm::WaitFrameHide() {
  if (!FHiddenForm) BuildPages();
  pcMain->setEnabled(true);
}

void TMainForm::BuildPages() {
  if (FMainFrame || !FStartFinished || FShutDone) return;
  CreateMainFrame();
  LoadLanguage();
  if (FSettings->NotSave()) tsSettings->SetTabVisible(false);
}

void TMainForm::CreateMainFrame() {
  FMainFrame = new TMainFrame(tsServers, this);
  tsServers->layout()->addWidget(FMainFrame);
  FMainFrame->show();
}

// ---------------------------------------------------------------------------------------------
// Languages

void TMainForm::BuildBaseLanguage() {
  // The built-in texts, collected while the window still shows them.
  auto base = std::make_unique<TqvkLanguage>();
  base->FromObject(tsServers, {QStringLiteral("Caption")}, false);
  base->FromObject(tsSettings, KTextProps, true);
  base->FromObject(pnlHiddenText, KTextProps, true);
  base->FromObject(pmbCloseApp, KTextProps, false);
  base->FromObject(pmbShowHideForm, KTextProps, false);
  if (FMainFrame) {
    base->FromObject(FMainFrame->MenuPanel(), KTextProps, true);
    base->FromObject(FMainFrame->HiddenTextPanel(), KTextProps, true);
    base->FromObject(FMainFrame->ServerList(),
                     {QStringLiteral("ButtonCaptionPause"), QStringLiteral("ButtonCaptionStop"),
                      QStringLiteral("ButtonCaptionStart"), QStringLiteral("DublicateCaption")},
                     false);
  }
  {
    TGXServerSettingsFrame page(nullptr, nullptr);
    base->FromObject(&page, KTextProps, true);
  }
  {
    TGXServerLanguageFrame page(nullptr, nullptr);
    base->FromObject(&page, KTextProps, true);
  }
  {
    TGXServerLanguageForm form(nullptr);
    base->FromObject(&form, {QStringLiteral("Caption")}, false);
  }
  base->Sort();
  FBaseLanguage = std::move(base);
}

void TMainForm::InitDefaultLanguage() {
  FLangNamesList = QStringList{KBuiltIn};
  FSettings->SetLanguage(QString());
  FLanguage = std::make_unique<TqvkLanguage>();
  FLanguage->Assign(*FBaseLanguage);
  FSettings->SaveSettings();
}

void TMainForm::LoadLanguage() {
  BuildBaseLanguage();
  const std::unique_ptr<TqvkLanguageList> list = TGXServerLanguageFrame::GetLaguageList();
  TqvkLanguage *chosen = nullptr;
  if (!FSettings->Language().isEmpty() && list) list->Check(FSettings->Language(), chosen);
  if (!chosen) {
    InitDefaultLanguage();
    // The languages of the file stay on offer even while the built-in one is used.
    if (list) SetLanguageList(list->ToStringList());
    return;
  }
  SetLanguageList(list->ToStringList());
  FLanguage = std::make_unique<TqvkLanguage>();
  FLanguage->Assign(*chosen);
  TranslateLanguage();
}

void TMainForm::SetLanguageList(const QStringList &aNames) {
  FLangNamesList = aNames;
  if (FLangNamesList.isEmpty() || FLangNamesList.first() != KBuiltIn) FLangNamesList.prepend(KBuiltIn);
  // The language in use was deleted: the window goes back to the built-in texts.
  const QString current = FSettings ? FSettings->Language() : QString();
  if (!current.isEmpty() && !FLangNamesList.contains(current, Qt::CaseInsensitive)) ChangeLanguage(QString());
  if (FSettingsFrame) FSettingsFrame->UpdateLanguageList();
}

void TMainForm::TranslateLanguage() {
  if (!FLanguage) return;
  FLanguage->ToObject(this, KTextProps, true);
  FLanguage->ToObject(pmbCloseApp, KTextProps, false);
  FLanguage->ToObject(pmbShowHideForm, KTextProps, false);
  if (FMainFrame)
    FLanguage->ToObject(FMainFrame->ServerList(),
                        {QStringLiteral("ButtonCaptionPause"), QStringLiteral("ButtonCaptionStop"),
                         QStringLiteral("ButtonCaptionStart"), QStringLiteral("DublicateCaption")},
                        false);
  if (FLanguageForm) FLanguage->ToObject(FLanguageForm.get(), KTextProps, true);
  if (FMainFrame) FMainFrame->RefreshLabel();
}

void TMainForm::ChangeLanguage(const QString &aName) {
  if (!FLanguage || !FBaseLanguage) return;
  // Back to the built-in texts first: a dictionary applied twice restores them.
  TranslateLanguage();
  std::unique_ptr<TqvkLanguage> next;
  if (aName.isEmpty()) {
    next = std::make_unique<TqvkLanguage>();
    next->Assign(*FBaseLanguage);
  } else {
    next = TGXServerLanguageFrame::GetLaguage(aName);
  }
  if (next) {
    FSettings->SetLanguage(aName);
    FLanguage = std::move(next);
  }
  TranslateLanguage();
}

TGXServerLanguageForm *TMainForm::ShowLanguageEditor() {
  if (!FLanguageForm) {
    FLanguageForm = std::make_unique<TGXServerLanguageForm>(this);
    if (FLanguage) FLanguage->ToObject(FLanguageForm.get(), KTextProps, true);
  }
  FLanguageForm->showNormal();
  FLanguageForm->raise();
  FLanguageForm->activateWindow();
  return FLanguageForm.get();
}

// ---------------------------------------------------------------------------------------------
// Keys

int TMainForm::VirtualKey(int aQtKey) {
  if ((aQtKey >= Qt::Key_A && aQtKey <= Qt::Key_Z) || (aQtKey >= Qt::Key_0 && aQtKey <= Qt::Key_9)) return aQtKey;
  switch (aQtKey) {
  case Qt::Key_Plus:
  case Qt::Key_Equal: return 0xBB;
  case Qt::Key_Minus:
  case Qt::Key_Underscore: return 0xBD;
  case Qt::Key_Left: return 0x25;
  case Qt::Key_Up: return 0x26;
  case Qt::Key_Right: return 0x27;
  case Qt::Key_Down: return 0x28;
  case Qt::Key_Space: return 0x20;
  case Qt::Key_Escape: return 0x1B;
  case Qt::Key_Return:
  case Qt::Key_Enter: return 0x0D;
  default: return 0;
  }
}

void TMainForm::InitHotKeys() {
  FPasswordList = std::make_unique<TqvkPasswordList>();
  FPasswordList->SetCaseSensitive(true);
  for (const int vk : {0xBB, 0xBD, int('W'), int('E'), int('R'), int('P'), int('T'), int('Q')})
    FPasswordList->Add(QString(QChar(vk)));
  FPasswordList->Add(KSettingsSequence, [this](bool &) {
    if (FSettingsFrame) FSettingsFrame->SetExtendedMode(true);
  });
}

void TMainForm::AddHiddenWord() {
  // The same word the hidden test command's password begins with: one setting for both.
  TCustomGXServer *root = FShell->Server();
  if (!root || !root->GatrixDomain()) return;
  const QString word = root->GatrixDomain()->TestPassword().toUpper();
  if (word.isEmpty()) return;
  FPasswordList->Add(word, [this](bool &) {
    if (!FWaitFrame) return;
    if (!FWaitFrame->FrameVisible()) FWaitFrame->SetFrameVisible(true);
    FWaitFrame->SetExtendedMode(true);
    pcMain->setEnabled(false);
  });
}

void TMainForm::HotKeyAction(int aIndex) {
  if (!FMainFrame || (FWaitFrame && FWaitFrame->FrameVisible())) return;
  switch (aIndex) {
  case 0: FMainFrame->btnAddClick(nullptr); break;
  case 1: FMainFrame->btnDeleteClick(nullptr); break;
  case 2: FMainFrame->btnSelectClick(nullptr); break;
  case 3: FMainFrame->btnCollapseClick(nullptr); break;
  case 4: FMainFrame->btnStartClick(nullptr); break;
  case 5: FMainFrame->btnPauseClick(nullptr); break;
  case 6: FMainFrame->btnStopClick(nullptr); break;
  case 7: close(); break;
  default: break;
  }
}

void TMainForm::FormKeyUp(int aQtKey, Qt::KeyboardModifiers aShift) {
  if (FShutDone) return;
  const int vk = VirtualKey(aQtKey);
  if (FWaitFrame) FWaitFrame->KeyDown(vk, aShift);
  if (!(aShift & Qt::ControlModifier) || !FPasswordList) return;
  // The modifier keys themselves are no part of a sequence.
  if (aQtKey == Qt::Key_Control || aQtKey == Qt::Key_Shift || aQtKey == Qt::Key_Alt || aQtKey == Qt::Key_Meta) return;
  const int i = FPasswordList->PressKey(QChar(vk));
  if (i >= 0 && i < KHotKeyCount) HotKeyAction(i);
}

bool TMainForm::eventFilter(QObject *aWatched, QEvent *aEvent) {
  if (aEvent->type() == QEvent::KeyRelease) {
    auto *ke = static_cast<QKeyEvent *>(aEvent);
    auto *w = qobject_cast<QWidget *>(aWatched);
    // Every key of the window, whatever control has the focus. An event a control passes on to
    // its parents is the same event seen again by an ancestor: it counts once.
    const bool passedOn = aEvent == FLastKey && ke->timestamp() == FLastKeyTime && FLastKeyTarget && w &&
                          w != FLastKeyTarget && w->isAncestorOf(FLastKeyTarget);
    if (w && w->window() == this && !ke->isAutoRepeat() && !passedOn) {
      FLastKey = aEvent;
      FLastKeyTime = ke->timestamp();
      FLastKeyTarget = w;
      FormKeyUp(ke->key(), ke->modifiers());
    }
  }
  return QWidget::eventFilter(aWatched, aEvent);
}

// ---------------------------------------------------------------------------------------------
// Tray, minimising and closing

void TMainForm::AppEventsMinimize() {
  if (HiddenTray() && !FHiddenForm) return;
  hide();
  pmbShowHideForm->SetCaption(lbShowHideForm->Caption());
}

void TMainForm::changeEvent(QEvent *e) {
  QWidget::changeEvent(e);
  if (e->type() == QEvent::WindowStateChange && isMinimized() && isVisible()) AppEventsMinimize();
}

void TMainForm::ShowHideClick() {
  if (isMinimized() || !isVisible()) {
    showNormal();
    raise();
    activateWindow();
    FHiddenForm = false;
    pmbShowHideForm->SetCaption(lbShowHideForm->Hint());
    // A window that started in the tray gets its pages when first shown.
    if (!FWaitFrame || FWaitFrame->isHidden()) BuildPages();
  } else {
    showMinimized();
    if (isVisible()) AppEventsMinimize();
  }
}

void TMainForm::closeEvent(QCloseEvent *e) {
  auto accept = [this, e] {
    e->accept();
    if (OnQuit) OnQuit();
  };
  if (FTerminating || ClientDie() || (FWaitFrame && FWaitFrame->FrameVisible())) return accept();
  if (FLanguageForm && FLanguageForm->isVisible()) {
    FLanguageForm->close();
    if (FLanguageForm->isVisible()) {
      e->ignore();
      return;
    }
    FLanguageForm.reset();
  }
  TCustomGXServer *root = Server();
  TqvkTCPServerSocketList *list = root ? root->Server()->SocketList() : nullptr;
  if (!FMainFrame || !list || (list->RunnedCount() == 0 && list->PausedCount() == 0)) return accept();
  if (GXServerBoxes::MsgYesNo(this, QStringLiteral("%s\r\n%s"), {lbMsgClose->Caption(), lbMsgClose->Hint()}, 3)) return accept();
  e->ignore();
}

void TMainForm::resizeEvent(QResizeEvent *e) {
  QWidget::resizeEvent(e);
  if (FWaitFrame) FWaitFrame->setGeometry(rect());
}

// ---------------------------------------------------------------------------------------------
// Pages

void TMainForm::pcMainChange(int aIndex) {
  const int settings = pcMain->indexOf(tsSettings);
  if (FPrevPage == settings && aIndex != settings) FreeSettingsFrame();
  if (aIndex == settings) CreateSettingsFrame();
  FPrevPage = aIndex;
}

void TMainForm::CreateSettingsFrame() {
  if (FSettingsFrame) return;
  FSettingsFrame = new TGXServerSettingsFrame(tsSettings, this);
  tsSettings->layout()->addWidget(FSettingsFrame);
  FSettingsFrame->show();
  if (FLanguage) FLanguage->ToObject(FSettingsFrame, KTextProps, true);
  FSettingsFrame->UpdateLanguageList();
}

void TMainForm::FreeSettingsFrame() {
  if (FMainFrame) {
    // The HTTPS defaults reach the server list; only those changed when the page was open.
    TGXServerBox *box = FMainFrame->ServerList();
    const bool all = !FSettingsFrame;
    if (all || FSettingsFrame->NeedUpdateRootCA()) box->SetDefaultRootCA(FSettings->RootCA());
    if (all || FSettingsFrame->NeedUpdateCertificate()) box->SetDefaultInterimCA(FSettings->Certificate());
    if (all || FSettingsFrame->NeedUpdatePrivateKey()) box->SetDefaultPrivateKey(FSettings->PrivateKey());
    if (all || FSettingsFrame->NeedUpdateUseSSL()) box->SetDefaultUseSSL(FSettings->UseSSL());
  }
  delete FSettingsFrame;
  FSettingsFrame = nullptr;
  if (FLanguageForm && !FLanguageForm->isVisible()) FLanguageForm.reset();
}

// ---------------------------------------------------------------------------------------------
// The end

void TMainForm::AppTerminate() {
  FTerminating = true;
  Shutdown();
  if (OnQuit) OnQuit();
}

void TMainForm::SignalTerminate() {
  FTerminating = true;
  TqvkDialogs::CancelShowing();
  // The window ends once the box's loop has returned: what opened the box is not freed under it.
  if (TqvkDialogs::Showing()) {
    QTimer::singleShot(10, this, [this] { SignalTerminate(); });
    return;
  }
  AppTerminate();
}

void TMainForm::Shutdown() {
  if (FShutDone) return;
  FShutDone = true;
  qApp->removeEventFilter(this);
  // The start-up thread works on the server root and the settings: it finishes first.
  if (FStartThread.joinable()) FStartThread.join();
  FPasswordList.reset();
  FLanguageForm.reset();
  delete FSettingsFrame;
  FSettingsFrame = nullptr;
  // The server list gives the server back its own status handler.
  delete FMainFrame;
  FMainFrame = nullptr;
  delete FWaitFrame;
  FWaitFrame = nullptr;
  // Saved while the server root is still there: the file keeps its list of listeners.
  FSettings.reset();
  // The server root, then the logger: nothing writes to the log once it is gone.
  if (FShell) FShell->Stop();
  FLanguage.reset();
  FBaseLanguage.reset();
  FLangNamesList.clear();
  if (FTrayIcon) FTrayIcon->hide();
}
