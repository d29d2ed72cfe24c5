#pragma once
// The main window as its pages see it (the server list, the settings page, the language editor):
// the settings, the server root, the interface languages, and the window their message boxes
// belong to. The main window (uMainForm) implements it and includes the pages; the pages know it
// only through this.
#include <QString>
#include <QStringList>

class QWidget;
class TCustomGXServer;
class TGXServerLanguageForm;
class TGXServerSettings;
class TqvkLanguage;

class TGXServerWindow {
public:
  virtual ~TGXServerWindow() = default;

  // The window itself: what the pages' message boxes belong to.
  virtual QWidget *Window() = 0;
  virtual TGXServerSettings *Settings() const = 0;
  // The server root once the start-up has made it; none before.
  virtual TCustomGXServer *Server() const = 0;
  // The dictionary of the built-in texts (each its own translation).
  virtual TqvkLanguage *BaseLanguage() const = 0;
  // The names of the available languages; "Русский" is always first.
  virtual QStringList LanguageNames() const = 0;
  virtual void SetLanguageList(const QStringList &aNames) = 0;
  // Switches the interface to a language of the language file (empty: the built-in one).
  virtual void ChangeLanguage(const QString &aName) = 0;
  virtual TGXServerLanguageForm *ShowLanguageEditor() = 0;
};

// The window a page's message boxes belong to: aWindow's, none without one (a box of its own).
inline QWidget *BoxOwner(TGXServerWindow *aWindow) { return aWindow ? aWindow->Window() : nullptr; }
