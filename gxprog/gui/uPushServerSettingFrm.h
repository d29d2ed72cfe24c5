#pragma once
// The device-server settings ("Настройки web доступа"): the server address and its options in
// [PUSH] of "GXProg.ini", the saved servers, and the connect button of the device-server link
// (TPushServerSession: the poll, the events, the local server), which this window shows and which
// the main window uses through TPushServerLink. The link acts on the settings as this window shows
// them (each change is applied to it); the window asks the link's questions, shows its errors and
// runs its requests under the busy overlay (TBusyRunner) of the window they were asked from, which
// keeps painting; the overlay's Cancel ends them.
//
// Secrets: the stored URLs ("Addres", "SrvList") never hold the proxy password; it is kept per URL
// in the secret store (TSecretStore) and put back into the URL when it is read.
#include <QDialog>
#include <QTimer>

#include <functional>
#include <memory>

#include "qvkControls.h"
#include "uPushServerLink.h"
#include "uPushServerSession.h"

class QCheckBox;
class QLineEdit;
class QListWidget;
class QMenu;
class QAction;
class QSpinBox;
class QTabWidget;
class TBIOAPIPushClient;
class TBIODevice;
class TBusyRunner;
class TDeviceConf;
class TGXProgSettings;
class TIPMaskEdit;
class TPortEdit;
class TSecretStore;
struct TAddress;

class TPushServerSettingFrm : public QDialog, public TPushServerLink, private TPushSessionHost {
  Q_OBJECT
public:
  // aSettings: the program's settings ([PUSH]; they outlive the window); aExePath: the program's
  // folder (the local server's program and working folder); aClock: the program's clock (it
  // outlives the window).
  TPushServerSettingFrm(TGXProgSettings &aSettings, const QString &aExePath, TqvkClock &aClock,
                        QWidget *aParent = nullptr, TPushServerOS aOS = TPushServerOS::System());
  ~TPushServerSettingFrm() override;

  // --- TPushServerLink
  int Run(const QString &sAddress) override;
  bool RefreshDeviceList() override { return FSession->RefreshDeviceList(); }
  QString ServerAddress() const override { return GetServerAddress(); }
  void SetServerAddress(const QString &aAddress) override;
  std::shared_ptr<TPushSessionState> PushSession() const override { return FSession->PushSession(); }
  TPushServerState PushServerState() const override { return FSession->PushServerState(); }
  void SetPause(bool aPause) override { FSession->SetPause(aPause); }
  QString StartCaption() const override;
  bool StartEnabled() const override;
  int StartTag() const override { return FStartTag; }
  void PressStart() override;
  QStringList ServerList() const override;
  void CancelReceive() override { FSession->CancelReceive(); }

  // 1 when sAddress is a saved server, or (http only) its host:port is; else 0.
  quint8 CheckServerList(const QString &sAddress) const;
  void SaveServerIntoList(const QString &aName);
  // GET "receive" with the query AValue; true on status 200; vReply only when it is neither empty
  // nor "[]". False also when the bound passed or another request runs.
  bool sendCommand(const QString &AValue, QString &vReply) { return FSession->sendCommand(AValue, vReply); }
  // Stops the local server this utility started (aAsk: after the question). False when the user
  // declined.
  bool StopServer(bool aAsk) { return FSession->StopServer(aAsk); }
  bool Save();

  // The link this window shows.
  TPushServerSession &Session() const { return *FSession; }
  bool GXServerDie() const { return FSession->GXServerDie(); }
  qint64 ServerPid() const { return FSession->ServerPid(); }
  bool Pause() const { return FSession->Pause(); }
  bool Receiving() const { return FSession->Receiving(); }
  int KillIfNotRespondingLater() const { return FSession->KillIfNotRespondingLater(); }
  QString Params() const { return FSession->Params(); }
  static bool FormatParams(const QString &aTemplate, const QStringList &aValues, QString &vResult) {
    return TPushServerSession::FormatParams(aTemplate, aValues, vResult);
  }
  // The URL with the proxy password taken out, and put back.
  static QString UrlWithoutPassword(const QString &aURL);
  static QString UrlWithPassword(const QString &aURL, const QString &aPassword);
  static int GraceTimeMs(int aValue) { return TPushServerSession::GraceTimeMs(aValue); }
  int RequestTimeoutMs() const { return FSession->RequestTimeoutMs(); }
  void SetRequestTimeoutMs(int aMs) { FSession->SetRequestTimeoutMs(aMs); }
  TPushServerOS &OS() { return FSession->OS(); }

  // The main window's push list.
  void SetPushConf(TDeviceConf *aConf) { FSession->SetPushConf(aConf); }
  TBusyRunner &Runner() const { return *FRunner; }

protected:
  void showEvent(QShowEvent *aEvent) override;

private:
  void WireSession();
  // --- TPushSessionHost
  bool Ask(const QString &aText) override;
  void TellError(const QString &aText) override;
  void RunWork(const QString &aText, const std::function<void()> &aWork, const std::function<void()> &aCancel,
               bool aOverlay) override;
  TGXProgPushSettings Shown() const;
  void ApplyShown();
  void BuildPages();
  void BuildStartPage();
  void BuildListPage();
  void ConnectControls();
  void LoadStored();
  void CheckInput();
  void SelectServer();
  void DeleteServer();
  void ClearServerList();
  QString GetServerAddress() const;
  bool StartLocalServer(const QString &aText);
  void SetConnectedState(int aResult);
  void SendLogMessage(const QString &aText);
  void LoadServerList();
  void WriteServerList();
  void UpdateListPage();

  // Controls (object names as the window has always had them).
  QTabWidget *PageControl1 = nullptr;
  QWidget *tsStart = nullptr;
  QWidget *tsList = nullptr;
  TIPMaskEdit *meIPAddress = nullptr;
  TPortEdit *edPort = nullptr;
  TqvkCheckBox *chbUseHTTPSProt = nullptr;
  QSpinBox *sePollInterval = nullptr;
  TqvkCheckBox *chbRunStartup = nullptr;
  TqvkCheckBox *chbUseProxy = nullptr;
  TIPMaskEdit *edProxyAddress = nullptr;
  TPortEdit *edProxyPort = nullptr;
  QLineEdit *edProxyUser = nullptr;
  QLineEdit *edProxyPassw = nullptr;
  TqvkButton *btnStart = nullptr;
  QListWidget *lbServerList = nullptr;
  QMenu *pmServerList = nullptr;
  QAction *miSelectSrv = nullptr;
  QAction *miDelSrv = nullptr;
  QAction *miClearSrvList = nullptr;
  TqvkButton *btnSave = nullptr;
  TqvkButton *btnCancel = nullptr;

  TGXProgSettings *FSettings;
  std::unique_ptr<TSecretStore> FSecrets;
  int FStartTag = 0;
  TBusyRunner *FRunner = nullptr;
  std::unique_ptr<TPushServerSession> FSession;
};
