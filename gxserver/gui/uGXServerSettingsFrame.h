#pragma once
// The settings page on the main window's second tab: whether the settings file is used, the
// window's size and position and the list of running servers are kept, the HTTPS defaults of new
// servers with their three files (checked as they are typed), and, in the extended mode, the
// interface language and the language editor.
#include <QComboBox>
#include <QScrollArea>
#include <QTabWidget>
#include <QWidget>

#include <memory>

#include "qvkControls.h"
#include "qvkServerControlList.h"

class TGXServerWindow;
class TGXServerSettings;

class TGXServerSettingsFrame : public QWidget {
  Q_OBJECT
public:
  // Bound to the main window's settings when aMain is given; otherwise the page only carries its
  // texts.
  TGXServerSettingsFrame(QWidget *AOwner, TGXServerWindow *aMain);
  ~TGXServerSettingsFrame() override;

  bool ExtendedMode() const { return !gbLanguage->isHidden(); }
  void SetExtendedMode(bool Value) { gbLanguage->setVisible(Value); }

  // The comparisons with the values the page was opened with.
  bool NeedUpdateRootCA() const;
  bool NeedUpdateCertificate() const;
  bool NeedUpdatePrivateKey() const;
  bool NeedUpdateUseSSL() const;

  // The language names of the main window; the settings' language selected.
  void UpdateLanguageList();

  TqvkCheckBox *UseSettingsBox() const { return cbUseSettings; }
  TqvkCheckBox *WindowBox() const { return cbWindow; }
  TqvkCheckBox *ServerStatusBox() const { return cbServerStatus; }
  TqvkCheckBox *DefaultUseHTTPSBox() const { return cbDefaultUseHTTPS; }
  QComboBox *LanguageBox() const { return cbLanguage; }
  TqvkButton *LanguageButton() const { return btnLanguage; }
  TqvkServerSSLField *RootField() const { return FRootField; }
  TqvkServerSSLField *CertField() const { return FCertField; }
  TqvkServerSSLField *KeyField() const { return FKeyField; }
  QScrollArea *MainBox() const { return sbMain; }
  TqvkGroupBox *ServerGroup() const { return gbServer; }

private:
  TqvkServerSSLField *CreateSSLField(const QString &aCaption, const QString &aFilter, const QString &aValue,
                                     const QString &aDefaultName);
  void UpdateSSLFields();
  void SetTreeEnabled(bool aEnabled);
  bool GetServersActive() const;
  void cbUseSettingsClick();
  void OptionClick(TqvkCheckBox *aBox);
  void SSLFieldError(TqvkServerSSLField *aField, qint16 aCode);
  void ShowSecurityNotice();
  void cbLanguageChange();
  void btnLanguageClick();

  bool FShowSecurityMessage = false;
  TGXServerWindow *FMain = nullptr;
  TGXServerSettings *FSettings = nullptr;
  std::unique_ptr<TGXServerSettings> FPrevSettings;
  TqvkServerSSLField *FRootField = nullptr;
  TqvkServerSSLField *FCertField = nullptr;
  TqvkServerSSLField *FKeyField = nullptr;
  bool FChecking = false;

  QTabWidget *pcSettings = nullptr;
  TqvkTabSheet *tsMain = nullptr;
  TqvkCheckBox *cbUseSettings = nullptr;
  QScrollArea *sbMain = nullptr;
  TqvkGroupBox *gbLanguage = nullptr;
  QComboBox *cbLanguage = nullptr;
  TqvkButton *btnLanguage = nullptr;
  TqvkGroupBox *gbWindow = nullptr;
  TqvkCheckBox *cbWindow = nullptr;
  TqvkGroupBox *gbServer = nullptr;
  TqvkCheckBox *cbServerStatus = nullptr;
  TqvkCheckBox *cbDefaultUseHTTPS = nullptr;
  QWidget *pnlHiddenText = nullptr;
  TqvkLabel *lbMsgSecurity = nullptr;
  // The field error texts by code (1, 2, -1, -2, -3).
  TqvkLabel *lbFieldError[5] = {};
};
