#pragma once
// The device server's main window: two tabs (the server list and the settings), the tray icon
// and its menu, the start-up animation while the start-up thread creates the server root and
// starts the listeners, the Ctrl hot keys of the server list and two hidden key sequences, the
// interface languages. Its pages see it as a TGXServerWindow; the message boxes are
// uGXServerBoxes'. The headless part (command line, server root, logger, die callback) is the
// shell's; the window owns one.
#include <QPointer>
#include <QStringList>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QWidget>

#include <functional>
#include <memory>
#include <thread>

#include "qvkControls.h"
#include "qvkTranslate.h"
#include "uGXServerSettings.h"
#include "uGXServerWindow.h"

class QMenu;
class TCustomGXServer;
class TGXServerShell;
class TqvkPasswordList;
class TMainFrame;
class TGXServerSettingsFrame;
class TGXServerLanguageForm;
class TWaitFrame;
class TqvkClock;

class TMainForm : public QWidget, public TGXSettingsWindow, public TGXServerWindow {
  Q_OBJECT
  Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
public:
  // aClock: the server's, which outlives the window. aParams: the command line without the
  // program's name.
  TMainForm(TqvkClock &aClock, const QStringList &aParams, QWidget *aParent = nullptr);
  ~TMainForm() override;

  QString Caption() const { return windowTitle(); }
  void SetCaption(const QString &Value) { setWindowTitle(Value); }

  // Applies the current dictionary to the window, the tray menu, the server list's captions and
  // the language editor. Applying it twice restores the built-in texts.
  void TranslateLanguage();
  // The names of the available languages; "Русский" is always first.
  void SetLanguageList(const QStringList &aNames) override;
  QStringList LanguageNames() const override { return FLangNamesList; }
  // Switches the interface to a language of the language file (empty: the built-in one).
  void ChangeLanguage(const QString &aName) override;
  TGXServerLanguageForm *ShowLanguageEditor() override;
  // The die callback: ends the program as a client's stop command asks.
  void AppTerminate();
  // SIGTERM or SIGINT: the same end, without a question; a box open at that moment is closed
  // unanswered first.
  void SignalTerminate();
  // What the tray menu's first item does (also a double click on the tray icon).
  void ShowHideClick();
  // A key released with its modifiers, as the window sees every key.
  void FormKeyUp(int aQtKey, Qt::KeyboardModifiers aShift);
  void HotKeyAction(int aIndex);
  // The Windows key code of a Qt key (the key sequences are written in those); 0 for none.
  static int VirtualKey(int aQtKey);

  bool HiddenTray() const;
  bool HiddenForm() const { return FHiddenForm; }
  bool ClientDie() const;
  bool DebugLog() const;
  TCustomGXServer *Server() const override;
  TGXServerSettings *Settings() const override { return FSettings.get(); }
  TqvkLanguage *Language() const { return FLanguage.get(); }
  // The dictionary of the built-in texts (each its own translation).
  TqvkLanguage *BaseLanguage() const override { return FBaseLanguage.get(); }
  TGXServerShell *Shell() const { return FShell.get(); }
  bool StartFinished() const { return FStartFinished; }

  TMainFrame *MainFrame() const { return FMainFrame; }
  TGXServerSettingsFrame *SettingsFrame() const { return FSettingsFrame; }
  TWaitFrame *WaitFrame() const { return FWaitFrame; }
  TGXServerLanguageForm *LanguageForm() const { return FLanguageForm.get(); }
  QTabWidget *Pages() const { return pcMain; }
  TqvkTabSheet *ServersTab() const { return tsServers; }
  TqvkTabSheet *SettingsTab() const { return tsSettings; }
  QSystemTrayIcon *TrayIcon() const { return FTrayIcon; }
  TqvkAction *ShowHideItem() const { return pmbShowHideForm; }

  // Run when the program is to end (closing the window, the tray menu's exit, the die callback).
  std::function<void()> OnQuit;

  QWidget *Window() override { return this; }
  int WindowValue(TField aField) const override;
  void SetWindowValue(TField aField, int aValue) override;

protected:
  bool eventFilter(QObject *aWatched, QEvent *aEvent) override;
  void closeEvent(QCloseEvent *) override;
  void changeEvent(QEvent *) override;
  void resizeEvent(QResizeEvent *) override;

private:
  void InitHotKeys();
  void AddHiddenWord();
  void tmrStartTimer();
  void StartDone();
  void WaitFrameHide();
  void CreateMainFrame();
  void BuildPages();
  void LoadLanguage();
  void BuildBaseLanguage();
  void InitDefaultLanguage();
  void AppEventsMinimize();
  void pcMainChange(int aIndex);
  void CreateSettingsFrame();
  void FreeSettingsFrame();
  // Frees everything in the order the program needs: pages, settings (saved while the server is
  // still there), the server root, then the logger. Safe to run twice.
  void Shutdown();

  TqvkClock &FClock;
  std::unique_ptr<TGXServerShell> FShell;
  bool FHiddenForm = false;
  std::unique_ptr<TGXServerSettings> FSettings;
  bool FSettingsLoaded = false;
  std::unique_ptr<TqvkPasswordList> FPasswordList;
  QStringList FLangNamesList;
  std::unique_ptr<TqvkLanguage> FLanguage;
  std::unique_ptr<TqvkLanguage> FBaseLanguage;
  std::thread FStartThread;
  bool FStartFinished = false;
  bool FShutDone = false;
  bool FTerminating = false;
  int FPrevPage = 0;
  const QEvent *FLastKey = nullptr;
  ulong FLastKeyTime = 0;
  QPointer<QWidget> FLastKeyTarget;

  QTabWidget *pcMain = nullptr;
  TqvkTabSheet *tsServers = nullptr;
  TqvkTabSheet *tsSettings = nullptr;
  QWidget *pnlHiddenText = nullptr;
  TqvkLabel *lbShowHideForm = nullptr;
  TqvkLabel *lbMsgClose = nullptr;
  QSystemTrayIcon *FTrayIcon = nullptr;
  std::unique_ptr<QMenu> PopupMenuTray;
  TqvkAction *pmbShowHideForm = nullptr;
  TqvkAction *pmbCloseApp = nullptr;
  TMainFrame *FMainFrame = nullptr;
  TGXServerSettingsFrame *FSettingsFrame = nullptr;
  TWaitFrame *FWaitFrame = nullptr;
  std::unique_ptr<TGXServerLanguageForm> FLanguageForm;
};
