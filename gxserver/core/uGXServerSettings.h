#pragma once
// The device server's settings object: the interface language, whether the window's size and
// position and the list of listeners are kept, and the HTTPS defaults of new listeners. It is
// stored as one line of JSON in the settings file, whose existence is itself the switch that
// turns the file on. The file also carries keys that other parts of the server read (the client
// protocol's secrets, time-outs); saving keeps every key this object does not own exactly as
// the file has it, and writes the whole file or nothing.
#include <QString>

#include "qvkobject.h"
#include "uGXServerMain.h"

// What the settings object needs of a window: its size and position, read and applied. The
// window itself lives in the GUI; the core sees only this.
class TGXSettingsWindow {
public:
  enum TField { wfWidth, wfHeight, wfTop, wfLeft };
  virtual ~TGXSettingsWindow() = default;
  virtual int WindowValue(TField aField) const = 0;
  virtual void SetWindowValue(TField aField, int aValue) = 0;
};

class TGXServerSettings : public TqvkObject {
  Q_OBJECT
  Q_PROPERTY(QString Language READ Language WRITE SetLanguage)
  Q_PROPERTY(bool Window READ Window WRITE SetWindow)
  Q_PROPERTY(int Width READ Width WRITE SetWidth)
  Q_PROPERTY(int Height READ Height WRITE SetHeight)
  Q_PROPERTY(int Top READ Top WRITE SetTop)
  Q_PROPERTY(int Left READ Left WRITE SetLeft)
  Q_PROPERTY(bool Status READ Status WRITE SetStatus)
  Q_PROPERTY(bool UseSSL READ UseSSL WRITE SetUseSSL)
  Q_PROPERTY(QString RootCA READ RootCA WRITE SetRootCA)
  Q_PROPERTY(QString PrivateKey READ PrivateKey WRITE SetPrivateKey)
  Q_PROPERTY(QString Certificate READ Certificate WRITE SetCertificate)
  Q_PROPERTY(TCustomGXServer *Server READ Server)
public:
  // Either may be none. aFileName: the settings file (GetSettingsFileName() when empty).
  TGXServerSettings(TGXSettingsWindow *aForm, TCustomGXServer *aServer, const QString &aFileName = QString());
  // Saves first (when the file exists and saving is on).
  ~TGXServerSettings() override;

  QString FileName() const { return FFileName; }

  // Writes the whole object to the file when it exists and saving is on; false otherwise or when
  // the file could not be written (the old file then stays as it was).
  virtual bool SaveSettings();
  // Reads the file into the object when it exists; false without a file or when it cannot be read.
  virtual bool LoadSettings();
  virtual void SetServer(TCustomGXServer *aServer);
  void SetForm(TGXSettingsWindow *aForm) { FForm = aForm; }
  TGXSettingsWindow *Form() const { return FForm; }
  // Copies every field of another settings object (saving flag, window, server root, values).
  void Assign(const TGXServerSettings &Source);

  // Reading: whether the file exists. True when it does not: the file is written from the
  // current values (saving flag or not). False when it does: the file is deleted.
  bool UseSettings() const;
  void SetUseSettings(bool Value);
  bool NotSave() const { return FNotSave; }
  void SetNotSave(bool Value) { FNotSave = Value; }

  QString Language() const { return FLanguage; }
  void SetLanguage(const QString &Value) { FLanguage = Value; }
  bool Window() const { return FWindow; }
  void SetWindow(bool Value) { FWindow = Value; }
  int Width() const { return WindowValue(TGXSettingsWindow::wfWidth); }
  void SetWidth(int Value) { SetWindowValue(TGXSettingsWindow::wfWidth, Value); }
  int Height() const { return WindowValue(TGXSettingsWindow::wfHeight); }
  void SetHeight(int Value) { SetWindowValue(TGXSettingsWindow::wfHeight, Value); }
  int Top() const { return WindowValue(TGXSettingsWindow::wfTop); }
  void SetTop(int Value) { SetWindowValue(TGXSettingsWindow::wfTop, Value); }
  int Left() const { return WindowValue(TGXSettingsWindow::wfLeft); }
  void SetLeft(int Value) { SetWindowValue(TGXSettingsWindow::wfLeft, Value); }
  bool Status() const { return FSaveServer; }
  void SetStatus(bool Value) { FSaveServer = Value; }
  bool UseSSL() const { return FUseSSL; }
  void SetUseSSL(bool Value) { FUseSSL = Value; }
  QString RootCA() const { return FRootCA; }
  void SetRootCA(const QString &Value) { FRootCA = Value; }
  QString PrivateKey() const { return FKey; }
  void SetPrivateKey(const QString &Value) { FKey = Value; }
  QString Certificate() const { return FCert; }
  void SetCertificate(const QString &Value) { FCert = Value; }
  // The bound server root while the listener list is kept (Status), else none.
  TCustomGXServer *Server() const { return FSaveServer ? FServer : nullptr; }

  // The object's own JSON followed by every member of aFileText's top-level object that the
  // object does not write itself, in the file's order and exactly as the file has them.
  QString MergedJSON(const QString &aFileText) const;

private:
  int WindowValue(TGXSettingsWindow::TField aField) const;
  void SetWindowValue(TGXSettingsWindow::TField aField, int aValue);
  // Writes the file whatever the saving flag says.
  bool WriteFile();

  bool FNotSave = false;
  TGXSettingsWindow *FForm = nullptr;
  TCustomGXServer *FServer = nullptr;
  QString FLanguage;
  bool FWindow = false;
  bool FSaveServer = false;
  bool FUseSSL = false;
  QString FRootCA;
  QString FCert;
  QString FKey;
  QString FFileName;
  // The file's text as last read or written: its other readers' keys survive a file that was
  // deleted (the option switched off) and is written again.
  QString FLastFileText;
};
