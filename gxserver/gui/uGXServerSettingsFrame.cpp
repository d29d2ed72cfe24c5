/*
 * Builds the settings page and writes the user's changes straight into the settings object that
 * the main window owns, so the page must be deleted before that object. The constructor creates
 * the controls, copies the settings as they stand, fills the controls and connects the signals
 * last. The three file fields report each check to SSLFieldError, which stores a name only when
 * the check passed. When the page is left, the main window asks the NeedUpdate methods, which
 * compare the live settings with the copy, and passes on only what differs.
 */
#include "uGXServerSettingsFrame.h"

#include <QApplication>
#include <QVBoxLayout>

#include "uGXServerBoxes.h"
#include "uGXServerConstants.h"
#include "uGXServerMain.h"
#include "uGXServerSettings.h"
#include "uGXServerWindow.h"

namespace {
// Runs parallel to lbFieldError: the text for a code has the same index as the code here. Code 0
// means success and so has no entry.
const qint16 KErrorCodes[5] = {1, 2, -1, -2, -3};
const QString KCertFilter = QStringLiteral("SSL Certificate|*.pem;*.crt;*cer|All files|*.*");
const QString KKeyFilter = QStringLiteral("Private Key|*.key|All files|*.*");
} // namespace

TGXServerSettingsFrame::TGXServerSettingsFrame(QWidget *AOwner, TGXServerWindow *aMain) : QWidget(AOwner), FMain(aMain) {
  resize(320, 390);
  // The options read better in the system's proportional font than in the window's fixed one.
  QFont f = QApplication::font();
  f.setPointSize(8);
  setFont(f);
  auto *outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  pcSettings = new QTabWidget(this);
  outer->addWidget(pcSettings);
  tsMain = new TqvkTabSheet(QStringLiteral("Основные"));
  pcSettings->addTab(tsMain, tsMain->Caption());
  auto *page = new QVBoxLayout(tsMain);
  page->setContentsMargins(4, 6, 4, 4);
  // Placed outside sbMain, because SetTreeEnabled disables everything in there and this box must
  // stay clickable to turn the options on again.
  cbUseSettings = new TqvkCheckBox(QStringLiteral("Использовать файл настроек"), tsMain);
  cbUseSettings->Tag = -1;
  page->addWidget(cbUseSettings);
  sbMain = new QScrollArea(tsMain);
  sbMain->setFrameShape(QFrame::NoFrame);
  sbMain->setWidgetResizable(true);
  sbMain->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  page->addWidget(sbMain, 1);
  auto *content = new QWidget;
  auto *groups = new QVBoxLayout(content);
  groups->setContentsMargins(0, 0, 2, 0);

  gbLanguage = new TqvkGroupBox(QStringLiteral("Язык"), content);
  auto *lang = new QHBoxLayout(gbLanguage);
  cbLanguage = new QComboBox(gbLanguage);
  cbLanguage->addItem(QStringLiteral("Русский"));
  btnLanguage = new TqvkButton(QStringLiteral("Управление языками"), gbLanguage);
  lang->addWidget(cbLanguage, 1);
  lang->addWidget(btnLanguage);
  // Hidden explicitly, since ExtendedMode() reads this very flag; SetExtendedMode(true) brings the
  // group back.
  gbLanguage->hide();
  groups->addWidget(gbLanguage);

  gbWindow = new TqvkGroupBox(QStringLiteral("Окно"), content);
  auto *window = new QVBoxLayout(gbWindow);
  window->setContentsMargins(6, 4, 6, 4);
  cbWindow = new TqvkCheckBox(QStringLiteral("Сохранять размер и положение окна"), gbWindow);
  cbWindow->Tag = 0;
  window->addWidget(cbWindow);
  groups->addWidget(gbWindow);

  gbServer = new TqvkGroupBox(QStringLiteral("Сервер"), content);
  auto *server = new QVBoxLayout(gbServer);
  server->setSpacing(4);
  server->setContentsMargins(6, 4, 6, 4);
  cbServerStatus = new TqvkCheckBox(QStringLiteral("Сохранять список работающих серверов"), gbServer);
  cbServerStatus->Tag = 1;
  cbDefaultUseHTTPS = new TqvkCheckBox(QStringLiteral("Использовать защищенное соединение по умолчанию"), gbServer);
  cbDefaultUseHTTPS->Tag = 2;
  server->addWidget(cbServerStatus);
  server->addWidget(cbDefaultUseHTTPS);
  groups->addWidget(gbServer);
  groups->addStretch(1);
  // Qt wants the layout of the content set before this call. The scroll area owns the widget from
  // here on.
  sbMain->setWidget(content);

  // Never shown: it only keeps message texts where the dictionaries can reach them as the page's
  // children. Handlers read the labels at the moment of use and so get the translated text.
  pnlHiddenText = new QWidget(this);
  pnlHiddenText->hide();
  lbMsgSecurity = new TqvkLabel(QStringLiteral("Изменение не повлияет на запущенные серверы!"), pnlHiddenText,
                                QStringLiteral("Для применения изменений к уже запущенным серверам перезапустите их."));
  const QString errors[5] = {QStringLiteral("Введите имя файла!"), QStringLiteral("Файл не найден!"),
                             QStringLiteral("Пустой файл!"),
                             QStringLiteral("Составной файл сертификата не поддерживается!"),
                             QStringLiteral("Неверный формат файла!")};
  for (int i = 0; i < 5; ++i) lbFieldError[i] = new TqvkLabel(errors[i], pnlHiddenText);

  // A page without settings serves only as a source of texts. No signal gets connected on this
  // path, which is why the click handlers can use FSettings without a null check.
  if (!FMain || !FMain->Settings()) {
    // The texts of the three fields belong to the page's dictionary too.
    FCertField = CreateSSLField(QStringLiteral("Сертификат"), KCertFilter, QString(), QString());
    FRootField = CreateSSLField(QStringLiteral("Корневой сертификат"), KCertFilter, QString(), QString());
    FKeyField = CreateSSLField(QStringLiteral("Приватный ключ"), KKeyFilter, QString(), QString());
    UpdateSSLFields();
    return;
  }

  // Must be set before the fields are created, as CreateSSLField fills in a file name only when
  // FSettings is there.
  FSettings = FMain->Settings();
  // A copy for comparison only: it never writes the file.
  FPrevSettings = std::make_unique<TGXServerSettings>(nullptr, nullptr);
  FPrevSettings->Assign(*FSettings);
  // Done after Assign, so that the copy ends up with no form and with saving off, whatever Assign
  // carries over.
  FPrevSettings->SetForm(nullptr);
  FPrevSettings->SetNotSave(true);

  // Until this is cleared, a passed check leaves the settings alone, while a failed one still puts
  // its text in the field's hint.
  FChecking = true;
  FCertField = CreateSSLField(QStringLiteral("Сертификат"), KCertFilter, FSettings->Certificate(), QStringLiteral("default.crt"));
  FRootField = CreateSSLField(QStringLiteral("Корневой сертификат"), KCertFilter, FSettings->RootCA(), QStringLiteral("default.crt"));
  FKeyField = CreateSSLField(QStringLiteral("Приватный ключ"), KKeyFilter, FSettings->PrivateKey(), QStringLiteral("default.key"));
  FChecking = false;

  cbUseSettings->setChecked(FSettings->UseSettings());
  cbWindow->setChecked(FSettings->Window());
  cbServerStatus->setChecked(FSettings->Status());
  cbDefaultUseHTTPS->setChecked(FSettings->UseSSL());
  UpdateSSLFields();
  // Hooked only now, so that taking the values above raises nothing.
  connect(cbUseSettings, &QCheckBox::clicked, this, [this] { cbUseSettingsClick(); });
  for (TqvkCheckBox *b : {cbWindow, cbServerStatus, cbDefaultUseHTTPS})
    connect(b, &QCheckBox::clicked, this, [this, b] { OptionClick(b); });
  connect(cbLanguage, &QComboBox::currentIndexChanged, this, [this] { cbLanguageChange(); });
  connect(btnLanguage, &QPushButton::clicked, this, [this] { btnLanguageClick(); });
  SetTreeEnabled(FSettings->UseSettings());
  // Taken once, when the page opens: a server started later does not bring up the notice on this
  // page.
  FShowSecurityMessage = GetServersActive();
}

// Defined here because the header only declares TGXServerSettings, and destroying the unique_ptr
// needs the complete type.
TGXServerSettingsFrame::~TGXServerSettingsFrame() = default;

TqvkServerSSLField *TGXServerSettingsFrame::CreateSSLField(const QString &aCaption, const QString &aFilter,
                                                           const QString &aValue, const QString &aDefaultName) {
  const QString folder = GetConfigFolder();
  auto *f = new TqvkServerSSLField(gbServer, folder);
  f->SetCaption(aCaption);
  f->SetFilter(aFilter);
  f->SetDisabledLabel(true);
  // Called for success too, with code 0. It is set before SetFileName so that the first check is
  // reported, and it captures f because the member for this field is assigned only after the
  // return.
  f->OnError = [this, f](QObject *, qint16 aCode) { SSLFieldError(f, aCode); };
  gbServer->layout()->addWidget(f);
  if (FSettings) {
    // A file in the configuration folder shows as its bare name; the check runs at once.
    const QString shown = aValue.isEmpty() ? aDefaultName : TqvkCustomServerBox::ReplaceDefaultPath(folder, aValue);
    f->SetFileName(shown);
  }
  return f;
}

void TGXServerSettingsFrame::UpdateSSLFields() {
  const bool on = FSettings ? FSettings->UseSSL() : false;
  // 66 pixels hold the two check boxes alone, 144 also the three file fields.
  gbServer->setFixedHeight(on ? 144 : 66);
  for (TqvkServerSSLField *f : {FCertField, FRootField, FKeyField})
    if (f) f->setVisible(on);
}

// The file fields lie inside sbMain as well; their own call comes second and so has the last word
// on their state.
void TGXServerSettingsFrame::SetTreeEnabled(bool aEnabled) {
  qvkSetTreeEnabled(sbMain, aEnabled);
  for (TqvkServerSSLField *f : {FCertField, FRootField, FKeyField})
    if (f) f->SetFieldEnabled(aEnabled);
}

// Paused servers count as active. No window, no server root yet, no list or an exception all give
// false, which merely leaves the notice out.
bool TGXServerSettingsFrame::GetServersActive() const {
  try {
    TCustomGXServer *root = FMain ? FMain->Server() : nullptr;
    TqvkTCPServerSocketList *list = root ? root->Server()->SocketList() : nullptr;
    return list && (list->RunnedCount() > 0 || list->PausedCount() > 0);
  } catch (...) {
    return false;
  }
}

void TGXServerSettingsFrame::cbUseSettingsClick() {
  if (cbUseSettings->isChecked()) {
    // The settings take over both boxes before their use is switched on, so they already match the
    // page at that moment.
    FSettings->SetWindow(cbWindow->isChecked());
    FSettings->SetStatus(cbServerStatus->isChecked());
  }
  FSettings->SetUseSettings(cbUseSettings->isChecked());
  // Follows the value the settings now hold, not the check box.
  SetTreeEnabled(FSettings->UseSettings());
}

// The Tag given in the constructor selects the setting; an unknown one returns before anything is
// saved.
void TGXServerSettingsFrame::OptionClick(TqvkCheckBox *aBox) {
  switch (aBox->Tag) {
  case 0: FSettings->SetWindow(aBox->isChecked()); break;
  case 1: FSettings->SetStatus(aBox->isChecked()); break;
  case 2:
    FSettings->SetUseSSL(aBox->isChecked());
    // Reads UseSSL back from the settings, so it has to follow SetUseSSL.
    UpdateSSLFields();
    ShowSecurityNotice();
    break;
  default: return;
  }
  FSettings->SaveSettings();
}

void TGXServerSettingsFrame::SSLFieldError(TqvkServerSSLField *aField, qint16 aCode) {
  if (aCode == 0) {
    aField->SetHint(QString());
    // The page's first check of each field changes no setting.
    if (FChecking || !FSettings) return;
    const QString file = aField->FileName();
    if (aField == FKeyField)
      FSettings->SetPrivateKey(file);
    else if (aField == FRootField)
      FSettings->SetRootCA(file);
    else if (aField == FCertField)
      FSettings->SetCertificate(file);
    ShowSecurityNotice();
    return;
  }
  // Code -1 is at index 2 and gives "Пустой файл!". An unknown code leaves the hint as it was, and
  // on any error the settings keep their previous file name.
  for (int i = 0; i < 5; ++i)
    if (KErrorCodes[i] == aCode) aField->SetHint(lbFieldError[i]->Caption());
}

// Appears at most once per page, at the first HTTPS change or accepted file, and only if servers
// were active at opening.
void TGXServerSettingsFrame::ShowSecurityNotice() {
  if (!FShowSecurityMessage) return;
  GXServerBoxes::MsgOk(BoxOwner(FMain), QStringLiteral("%s\r\n%s"), {lbMsgSecurity->Caption(), lbMsgSecurity->Hint()}, 2);
  FShowSecurityMessage = false;
}

void TGXServerSettingsFrame::UpdateLanguageList() {
  if (!FMain || !FSettings) return;
  // Refilling the list changes the current index, which would otherwise reach cbLanguageChange and
  // switch the interface language.
  QSignalBlocker block(cbLanguage);
  cbLanguage->clear();
  cbLanguage->addItems(FMain->LanguageNames());
  // MatchFixedString compares whole names without regard to case: with "Русский" and "English"
  // listed, a stored "english" gives 1. A stored name not in the list is cleared below and the
  // first entry, the built-in language, is selected.
  const int i = FSettings->Language().isEmpty() ? -1 : cbLanguage->findText(FSettings->Language(), Qt::MatchFixedString);
  if (i < 0) {
    if (!FSettings->Language().isEmpty()) FSettings->SetLanguage(QString());
    cbLanguage->setCurrentIndex(cbLanguage->count() > 0 ? 0 : -1);
  } else {
    cbLanguage->setCurrentIndex(i);
  }
}

void TGXServerSettingsFrame::cbLanguageChange() {
  if (!FMain || cbLanguage->currentIndex() < 0) return;
  // Index 0 is the built-in language, which ChangeLanguage expects as an empty name.
  FMain->ChangeLanguage(cbLanguage->currentIndex() == 0 ? QString() : cbLanguage->currentText());
}

void TGXServerSettingsFrame::btnLanguageClick() {
  if (FMain) FMain->ShowLanguageEditor();
}

// The copy and FSettings are set together, so testing the copy covers both. A value changed and
// then changed back counts as unchanged.
bool TGXServerSettingsFrame::NeedUpdateRootCA() const { return FPrevSettings && FSettings->RootCA() != FPrevSettings->RootCA(); }
bool TGXServerSettingsFrame::NeedUpdateCertificate() const {
  return FPrevSettings && FSettings->Certificate() != FPrevSettings->Certificate();
}
bool TGXServerSettingsFrame::NeedUpdatePrivateKey() const {
  return FPrevSettings && FSettings->PrivateKey() != FPrevSettings->PrivateKey();
}
bool TGXServerSettingsFrame::NeedUpdateUseSSL() const { return FPrevSettings && FSettings->UseSSL() != FPrevSettings->UseSSL(); }
