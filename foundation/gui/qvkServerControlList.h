#pragma once
// A control that shows and drives the listeners of one TCP/HTTP server: a scroll box of items,
// one per listening address and port. Each item lets the user pick a local address and a port,
// switch HTTPS on with three certificate and key files, and start, pause or stop its listener;
// its header shows the listener's status as a coloured word. The control keeps the items in
// step with the server's socket list, marks items that repeat an address and port, and asks its
// owner before it stops or removes running listeners. Its texts are English defaults that a
// subclass replaces.
//
// Status events come on the server's threads; the control only hands each one to the main
// thread there (the server's thread never waits for the window) and changes items only on the
// main thread.
#include <QLineEdit>
#include <QList>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>

#include <functional>
#include <memory>

#include "qvkPanels.h"
#include "qvkTCPServer.h"

class QLabel;
class TqvkCustomServerBox;
class TqvkServerBoxItem;

using TqvkServerSSLFieldErrorEvent = std::function<void(QObject *Sender, qint16 aCode)>;
// The item concerned (none when several are), and the permission, true on entry.
using TqvkServerBoxActionQuery = std::function<void(TqvkServerBoxItem *aItem, bool &vAllow)>;
using TqvkServerBoxOnToggle = std::function<void(TqvkCustomServerBox *Sender, TqvkServerBoxItem *aItem, bool aState)>;

// ---------------------------------------------------------------------------------------------
// A certificate or key file: a label, the file name and a "..." button. The file is checked
// after every change of its name.
class TqvkServerSSLField : public QWidget {
  Q_OBJECT
  Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
  Q_PROPERTY(QString Hint READ Hint WRITE SetHint)
public:
  explicit TqvkServerSSLField(QWidget *aParent = nullptr, const QString &aDefaultPath = QString());

  QString Caption() const { return FCaption; }
  // A caption wider than MaxTextWidth is shortened with "..." and shown whole as the label's hint.
  void SetCaption(const QString &Value);
  QString Hint() const { return FHint; }
  void SetHint(const QString &Value);
  // The edit's text completed with the default folder (a bare name is a file there).
  QString FileName() const;
  // Writes the edit's text (only when different), which runs the check.
  void SetFileName(const QString &Value);
  QString Filter() const { return FFilter; }
  void SetFilter(const QString &Value) { FFilter = Value; }
  int MaxTextWidth() const { return FMaxTextWidth; }
  void SetMaxTextWidth(int Value);
  QString DefaultPath() const { return FDefaultPath; }
  // Switches the edit and the button, and the label too when DisabledLabel is set.
  void SetFieldEnabled(bool Value);
  bool FieldEnabled() const;
  bool DisabledLabel() const { return FDisabledLabel; }
  void SetDisabledLabel(bool Value) { FDisabledLabel = Value; }
  bool IsError() const { return FIsError; }
  qint16 ErrorCode() const { return FErrorCode; }
  // Runs the check again (the file may have changed on disk).
  void Check();

  QLineEdit *Edit() const { return FEdit; }
  QToolButton *Button() const { return FButton; }
  QLabel *Label() const { return FLabel; }

  TqvkServerSSLFieldErrorEvent OnError;

  // 1: no file name; 2: no such file; else the content check.
  static qint16 CheckFile(const QString &aFullName, const QString &aBareName);
  // The PEM markers of a text file: -1 no lines, -3 no begin marker, -2 a second begin marker
  // (a composite file), -3 no end marker or the first end before the first begin, else 0.
  static qint16 CheckContent(const QString &aFileName);

protected:
  void ButtonClick();
  void UpdateLabel();

  QLabel *FLabel = nullptr;
  QLineEdit *FEdit = nullptr;
  QToolButton *FButton = nullptr;
  QString FCaption;
  QString FHint;
  QString FFilter;
  QColor FErrorColor = QColor(0xE0, 0xB8, 0xB8);
  int FMaxTextWidth = 138;
  QString FDefaultPath;
  bool FIsError = false;
  qint16 FErrorCode = 0;
  bool FDisabledLabel = false;
};

// ---------------------------------------------------------------------------------------------
class TqvkServerBoxItem : public TqvkCustomCollapsePanel {
  Q_OBJECT
public:
  explicit TqvkServerBoxItem(TqvkCustomServerBox *aBox);

  // Its index in the control; -2 outside one.
  int SelfIndex() const;
  TqvkHookServerReason Status() const { return FStatus; }
  bool IsDublicate() const { return FDublicate; }
  QString MessageShrot() const { return FShortMessage; }
  QString MessageHint() const { return FHintMessage; }
  quint16 DefaultPort() const { return FDefaultPort; }
  void SetDefaultPort(quint16 Value);
  // HTTPS on: the group of files is shown.
  bool SecurityPanel() const { return FSecurity; }
  void SetSecurityPanel(bool Value);
  // The HTTPS icon is shown.
  bool SecurityVisible() const { return ElementShown(FSecurityIndex); }
  void SetSecurityVisible(bool Value) { SetElementShown(FSecurityIndex, Value); }
  QString SSLRootCA() const;
  void SetSSLRootCA(const QString &Value);
  QString SSLInterimCA() const;
  void SetSSLInterimCA(const QString &Value);
  QString SSLPrivateKey() const;
  void SetSSLPrivateKey(const QString &Value);

  // The address chosen (empty while none is) and the port typed.
  QString Host() const;
  QString Port() const;
  // Selects a local address; false (and nothing selected) when it is not one.
  bool SelectHost(const QString &aHost);
  void SetPort(const QString &aPort);
  QString BindText() const { return TqvkTCPBlockSocket::JoinBind(Host(), Port()); }
  // The address list again: addresses gone are removed, new ones appended.
  void RefreshAddresses();

  // The status word for a listener status (13..17); any other code changes nothing.
  void ShowStatus(TqvkHookServerReason aCode, const QString &aText);
  // Why a start was refused (the files of HTTPS cannot be loaded); shown as the status word's
  // extra text until the status changes.
  void ShowRefused(const QString &aText);
  // Which controls may be used, from the status, duplicate state and files.
  void UpdateButtons();
  void SetDublicate(bool Value);
  // A file field of the HTTPS group reports an error.
  bool SSLFilesInError() const;
  // The item's height for its state (header, strips, HTTPS group).
  int ComputeHeight() const;
  void UpdateHeight();
  void UpdateCaptions();

  TqvkCustomComboBox *HostBox() const { return FHost; }
  TqvkCustomEdit *PortEdit() const { return FPort; }
  QPushButton *PauseButton() const { return FPause; }
  QPushButton *StartButton() const { return FStart; }
  QPushButton *StopButton() const { return FStop; }
  TqvkCustomCollapsePanel *ServicePanel() const { return FPanelService; }
  TqvkServerSSLField *RootCAField() const { return FRootCA; }
  TqvkServerSSLField *InterimCAField() const { return FInterimCA; }
  TqvkServerSSLField *PrivateKeyField() const { return FPrivateKey; }
  // The HTTPS icon clicked (as the header does on a release of the left button).
  void ClickSecurity();

  // S when it names a folder, else DefPath followed by S.
  static QString GetSSLPath(const QString &DefPath, const QString &S);

protected:
  void HeaderEvent(TqvkCollapsePanelEventElement aKind, Qt::MouseButton aButton, Qt::KeyboardModifiers aShift, int X,
                   int Y) override;
  void PaintSecurity(QPainter &aCanvas, int X, int Y);
  void PaintMessage(QPainter &aCanvas, int X, int Y);
  void FieldError(TqvkServerSSLField *aField, qint16 aCode);
  void SetHeaderHint(const QString &aHint);

  TqvkCustomServerBox *FBox;
  quint16 FDefaultPort = 8080;
  int FSecurityHeight = 86;
  QString FShortMessage = QStringLiteral("MISSING");
  QString FHintMessage;
  QColor FMessageBgColor = QColor(0xA0, 0xA0, 0xA4);
  QColor FMessageTextColor = Qt::white;
  int FMessageIndex = -1;
  int FSecurityIndex = -1;
  bool FDublicate = false;
  TqvkHookServerReason FStatus = SHR_Missing;
  bool FSecurity = false;
  QWidget *FPanelHostPort = nullptr;
  TqvkCustomComboBox *FHost = nullptr;
  TqvkCustomEdit *FPort = nullptr;
  QWidget *FPanelControls = nullptr;
  QPushButton *FPause = nullptr;
  QPushButton *FStop = nullptr;
  QPushButton *FStart = nullptr;
  TqvkCustomCollapsePanel *FPanelService = nullptr;
  TqvkServerSSLField *FPrivateKey = nullptr;
  TqvkServerSSLField *FRootCA = nullptr;
  TqvkServerSSLField *FInterimCA = nullptr;
};

// ---------------------------------------------------------------------------------------------
class TqvkCustomServerBox : public TqvkScrollBox {
  Q_OBJECT
  Q_PROPERTY(QString ButtonCaptionPause READ ButtonCaptionPause WRITE SetButtonCaptionPause)
  Q_PROPERTY(QString ButtonCaptionStop READ ButtonCaptionStop WRITE SetButtonCaptionStop)
  Q_PROPERTY(QString ButtonCaptionStart READ ButtonCaptionStart WRITE SetButtonCaptionStart)
  Q_PROPERTY(QString DublicateCaption READ DublicateCaption WRITE SetDublicateCaption)
  Q_PROPERTY(QString SecurityCaption READ SecurityCaption WRITE SetSecurityCaption)
  Q_PROPERTY(QString RootCACaption READ RootCACaption WRITE SetRootCACaption)
  Q_PROPERTY(QString PrivateKeyCaption READ PrivateKeyCaption WRITE SetPrivateKeyCaption)
  Q_PROPERTY(QString InterimCACaption READ InterimCACaption WRITE SetInterimCACaption)
  Q_PROPERTY(QString UseSSLHint READ UseSSLHint WRITE SetUseSSLHint)
  Q_PROPERTY(QString SSLLoadErrorCaption READ SSLLoadErrorCaption WRITE SetSSLLoadErrorCaption)
public:
  // Default files "default.key", "default.crt", "default.crt" and no default folder.
  explicit TqvkCustomServerBox(QWidget *AOwner);
  // The default folder given; the default files are left to the owner.
  TqvkCustomServerBox(QWidget *AOwner, const QString &ADefualtPath);
  ~TqvkCustomServerBox() override;

  TqvkCustomTCPServer *Server() const { return FServer; }
  // Binds the control to a server (none does nothing): one item per listener.
  void SetServer(TqvkCustomTCPServer *aServer);

  int Add(int aIpIdx, quint16 aPort);
  TqvkServerBoxItem *Get(int aIndex) const;
  int IndexOf(const TqvkServerBoxItem *aItem) const;
  // Removes one item (after OnCanDelete when its listener runs, is paused or warns); the new count.
  int Delete(int aIndex);
  // Duplicates, captions, colours and enabled controls of every item.
  void UpdateItems();

  void StartAll();
  void PauseAll();
  void StopAll();
  void DeleteAll();
  void StartSelected();
  void PauseSelected();
  void StopSelected();
  void DeleteSelected();
  void StartItem(TqvkServerBoxItem *aItem);
  void PauseItem(TqvkServerBoxItem *aItem);
  // True when allowed (nothing asked counts as allowed).
  bool StopItem(TqvkServerBoxItem *aItem, const TqvkServerBoxActionQuery &aQuestion);

  int Count() const { return int(FItems.size()); }
  // Items holding a listener.
  int PanelCount() const;
  int ServerCount() const;
  int SelectedCount() const;
  int CollapsedCount() const;
  bool SelectAll() const;
  void SetSelectAll(bool Value);
  bool CollapseAll() const;
  void SetCollapseAll(bool Value);
  bool CollapseSelected() const;
  void SetCollapseSelected(bool Value);
  // The bind text an item's listener has ("" while it has none).
  QString ItemBind(int aIndex) const;

  QString DefaultPath() const { return FDefaultPath; }
  QString DefaultRootCA() const { return FDefaultRoot; }
  void SetDefaultRootCA(const QString &Value);
  QString DefaultInterimCA() const { return FDefaultCert; }
  void SetDefaultInterimCA(const QString &Value);
  QString DefaultPrivateKey() const { return FDefaultKey; }
  void SetDefaultPrivateKey(const QString &Value);
  bool DefaultUseSSL() const { return FDefaultUseSSL; }
  void SetDefaultUseSSL(bool Value);
  quint16 DefaultPort() const { return FDefaultPort; }
  void SetDefaultPort(quint16 Value) { FDefaultPort = Value; }

  QString ButtonCaptionPause() const { return FButtonCaptionPause; }
  void SetButtonCaptionPause(const QString &Value);
  QString ButtonCaptionStop() const { return FButtonCaptionStop; }
  void SetButtonCaptionStop(const QString &Value);
  QString ButtonCaptionStart() const { return FButtonCaptionStart; }
  void SetButtonCaptionStart(const QString &Value);
  QString DublicateCaption() const { return FDublicateCaption; }
  void SetDublicateCaption(const QString &Value);
  QString SecurityCaption() const { return FSecurityCaption; }
  void SetSecurityCaption(const QString &Value);
  QString RootCACaption() const { return FRootCACaption; }
  void SetRootCACaption(const QString &Value);
  QString PrivateKeyCaption() const { return FPrivateKeyCaption; }
  void SetPrivateKeyCaption(const QString &Value);
  QString InterimCACaption() const { return FInterimCACaption; }
  void SetInterimCACaption(const QString &Value);
  QString UseSSLHint() const { return FUseSSLHint; }
  void SetUseSSLHint(const QString &Value) { FUseSSLHint = Value; }
  QString SSLLoadErrorCaption() const { return FSSLLoadErrorCaption; }
  void SetSSLLoadErrorCaption(const QString &Value) { FSSLLoadErrorCaption = Value; }
  QString SSLErrorMessage(qint16 aIndex) const { return GetSSLFieldErrorMessage(aIndex); }
  QString GetSSLFieldErrorMessage(qint16 aIndex) const;

  TqvkServerBoxActionQuery OnCanStop;
  TqvkServerBoxActionQuery OnCanDelete;
  TqvkServerBoxActionQuery OnCanSecurity;
  TqvkCollapsePanelOnToggle OnAllSelected;
  TqvkCollapsePanelOnToggle OnAllCollapsed;
  TqvkCollapsePanelOnToggle OnCollapseSelected;
  void SetOnSelected(TqvkServerBoxOnToggle Value) { FOnSelected = std::move(Value); }
  TqvkServerBoxOnToggle OnCollapsed() const { return FOnCollapsed; }
  void SetOnCollapsed(TqvkServerBoxOnToggle Value) { FOnCollapsed = std::move(Value); }

  // DefPath removed from the front of S (exact case) when S begins with it.
  static QString ReplaceDefaultPath(const QString &DefPath, const QString &S, int Flags = 0);
  // The local IPv4 addresses of the machine.
  static QStringList LocalAddresses();

  // Applies a status event (main thread): the item holding that bind text shows it.
  void SetItemStatus(const QString &aBind, const QString &aMessage, TqvkHookServerReason aReason);

  // Item hooks.
  void ItemChecked(TqvkServerBoxItem *aItem, bool aState);
  void ItemCollapsed(TqvkServerBoxItem *aItem, bool aState);

protected:
  virtual void InitDefaults();
  TqvkServerBoxItem *NewItem();
  // A default file (kept without the default folder) as a full name.
  QString DefaultFile(const QString &aName) const { return TqvkServerBoxItem::GetSSLPath(FDefaultPath, aName); }
  void RemoveItem(int aIndex);
  // The files of an HTTPS item can be turned into a TLS context; vReason says why not.
  bool TLSFilesLoad(TqvkServerBoxItem *aItem, QString &vReason) const;
  void ApplyDefaults(bool aUseSSL, const QString &aRoot, const QString &aCert, const QString &aKey);
  void Unbind();
  bool ServerHasActive() const;
  void RemoveListener(const QString &aBind);
  // Runs an item action on every item, or on the selected ones.
  void ForItems(bool aSelectedOnly, void (TqvkCustomServerBox::*aAction)(TqvkServerBoxItem *));

  struct TEntry {
    QString Bind;
    TqvkServerBoxItem *Item;
  };
  // Hands status events from the server's threads to the control on the main thread.
  struct TRelay;

  QList<TEntry> FItems;
  TqvkCustomTCPServer *FServer = nullptr;
  std::shared_ptr<TRelay> FRelay;
  quint16 FDefaultPort = 8081;
  QString FDefaultPath;
  QString FDefaultKey;
  QString FDefaultCert;
  QString FDefaultRoot;
  QString FButtonCaptionPause;
  QString FButtonCaptionStop;
  QString FButtonCaptionStart;
  QString FDublicateCaption;
  QString FSecurityCaption;
  QString FRootCACaption;
  QString FPrivateKeyCaption;
  QString FInterimCACaption;
  QString FUseSSLHint;
  QString FSSLLoadErrorCaption;
  QStringList FSSLFieldError;
  bool FDefaultUseSSL = false;
  TqvkServerBoxOnToggle FOnCollapsed;
  TqvkServerBoxOnToggle FOnSelected;
  bool FSilenced = false;
};
