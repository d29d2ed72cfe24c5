/*
 * Shows the listeners of a TCP server as a scrolling list of folding panels and lets the user
 * start, pause, stop and delete them. The box keeps one entry for each panel: the panel itself and
 * the bind text of its listener, which is empty while it has none. Commands run from a panel's
 * buttons through the box to the server; results come back as status events on the server's side,
 * are queued to the GUI thread and matched to a panel by bind text. After changes to addresses or
 * entries, UpdateItems works out duplicates, captions, colours and enabled buttons again. The
 * certificate fields check their files on each text change, and their error state decides whether
 * an HTTPS listener may be started.
 */
#include "qvkServerControlList.h"

#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QPainter>
#include <QPainterPath>
#include <QSet>
#include <QTextStream>
#include <QToolTip>
#include <QVBoxLayout>

#include <mutex>

#include "codepage.h"
#include "qvkDialogs.h"

namespace {

// The marks are searched for inside a line and carry no label, so certificates and private keys of
// every PEM kind pass the same check.
const QString KMarkBegin = QStringLiteral("-----BEGIN");
const QString KMarkEnd = QStringLiteral("-----END");

// The statuses for which the user is asked before a listener is stopped or deleted. An item in
// error or without a listener goes without a question.
bool IsActive(TqvkHookServerReason aStatus) {
  return aStatus == SHR_Runned || aStatus == SHR_Paused || aStatus == SHR_Warning;
}

// The TypeWriter hint makes Qt look for a similar monospaced font where the named family is not
// installed.
QFont NamedFont(const QString &aFamily, int aPoints, bool aBold = false) {
  QFont f(aFamily, aPoints);
  f.setStyleHint(QFont::TypeWriter);
  f.setBold(aBold);
  return f;
}

} // namespace

// =============================================================================================
// TqvkServerSSLField

TqvkServerSSLField::TqvkServerSSLField(QWidget *aParent, const QString &aDefaultPath)
    : QWidget(aParent), FDefaultPath(aDefaultPath) {
  setFixedHeight(20);
  auto *row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(2);
  FLabel = new QLabel(this);
  FLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  FEdit = new QLineEdit(this);
  FEdit->setAutoFillBackground(true);
  FButton = new QToolButton(this);
  FButton->setText(QStringLiteral("..."));
  FButton->setFont(QFont(QStringLiteral("Tahoma"), 8));
  FButton->setFixedSize(20, 20);
  row->addWidget(FLabel);
  row->addWidget(FEdit, 1);
  row->addWidget(FButton);
  UpdateLabel();
  // Typing, SetFileName and the file dialog all end in textChanged, so this one connection covers
  // each way the text can change.
  connect(FEdit, &QLineEdit::textChanged, this, [this] { Check(); });
  connect(FButton, &QToolButton::clicked, this, [this] { ButtonClick(); });
}

// A negative maximum width means no limit: the label takes its natural width. Otherwise the label
// has exactly that width, and a caption too long for it is cut. If 10 characters fit, 7 are kept
// and "..." is added; if fewer than 3 fit, only the dots remain. The tool tip is emptied again
// when the caption fits, or an old one would stay.
void TqvkServerSSLField::UpdateLabel() {
  if (FMaxTextWidth < 0) {
    FLabel->setMinimumWidth(0);
    FLabel->setMaximumWidth(QWIDGETSIZE_MAX);
    FLabel->setText(FCaption);
    FLabel->setToolTip(QString());
    return;
  }
  FLabel->setFixedWidth(FMaxTextWidth);
  const QFontMetrics fm(FLabel->font());
  if (fm.horizontalAdvance(FCaption) <= FMaxTextWidth) {
    FLabel->setText(FCaption);
    FLabel->setToolTip(QString());
    return;
  }
  // As many characters as fit, less three, then "...": the whole caption is the label's hint.
  qsizetype fit = 0;
  while (fit < FCaption.size() && fm.horizontalAdvance(FCaption.left(fit + 1)) <= FMaxTextWidth) ++fit;
  FLabel->setText(FCaption.left(std::max<qsizetype>(0, fit - 3)) + QStringLiteral("..."));
  FLabel->setToolTip(FCaption);
}

void TqvkServerSSLField::SetCaption(const QString &Value) {
  FCaption = Value;
  UpdateLabel();
}

void TqvkServerSSLField::SetMaxTextWidth(int Value) {
  FMaxTextWidth = Value;
  UpdateLabel();
}

void TqvkServerSSLField::SetHint(const QString &Value) {
  FHint = Value;
  FEdit->setToolTip(Value);
  setToolTip(Value);
}

// Gives the name with its folder, while the edit field may show only the bare name. An empty field
// stays empty and does not turn into the default folder.
QString TqvkServerSSLField::FileName() const {
  const QString text = FEdit->text();
  return text.isEmpty() ? text : TqvkServerBoxItem::GetSSLPath(FDefaultPath, text);
}

void TqvkServerSSLField::SetFileName(const QString &Value) {
  if (FEdit->text() != Value)
    FEdit->setText(Value);
}

// The label is greyed only if SetDisabledLabel asked for it; the edit field and the button always
// follow the value.
void TqvkServerSSLField::SetFieldEnabled(bool Value) {
  FEdit->setEnabled(Value);
  FButton->setEnabled(Value);
  if (FDisabledLabel) FLabel->setEnabled(Value);
}

// Asks only about the state inside this field: a disabled panel further out does not make the
// answer false.
bool TqvkServerSSLField::FieldEnabled() const { return FEdit->isEnabledTo(const_cast<TqvkServerSSLField *>(this)); }

// Returns 0 for a file with exactly one BEGIN line and a first END line after it, -1 for an
// unreadable or empty file, -2 as soon as a second BEGIN line appears, and -3 if a mark is missing
// or END comes first. Only the marks are looked at, not the data between them, so 0 does not mean
// that the file can be loaded; TLSFilesLoad finds that out before a start.
qint16 TqvkServerSSLField::CheckContent(const QString &aFileName) {
  QString text;
  if (!CodePage::ReadTextFile(aFileName, text)) return -1;
  const QStringList lines = text.split(QRegularExpression(QStringLiteral("\r\n|\n|\r")));
  // A final line break leaves no line after it.
  qsizetype count = lines.size();
  // Splitting "a\n" gives "a" and an empty string, so the count drops from 2 to 1. An empty file
  // gives a single empty string, and the count becomes 0.
  if (count > 0 && lines.last().isEmpty()) --count;
  if (count == 0) return -1;
  qsizetype begin = -1, end = -1;
  for (qsizetype i = 0; i < count; ++i) {
    const QString &l = lines[i];
    if (l.contains(KMarkBegin)) {
      if (begin >= 0) return -2;
      begin = i;
    } else if (end < 0 && l.contains(KMarkEnd)) {
      end = i;
    }
  }
  if (begin < 0) return -3;
  if (end < 0 || end < begin) return -3;
  return 0;
}

// Positive codes concern the name (1 none, 2 no such file), negative ones the content. The bare
// name is tested first, since a path that ends in a slash names a folder and no file.
qint16 TqvkServerSSLField::CheckFile(const QString &aFullName, const QString &aBareName) {
  if (aBareName.isEmpty()) return 1;
  if (!QFileInfo(aFullName).isFile()) return 2;
  return CheckContent(aFullName);
}

// The error state is stored before OnError runs, because the item's handler calls UpdateButtons,
// which reads IsError to decide about the start button. OnError is called for code 0 as well; that
// is how the hint of an earlier error gets cleared.
void TqvkServerSSLField::Check() {
  const QString bare = QFileInfo(FEdit->text()).fileName();
  const qint16 code = CheckFile(FileName(), bare);
  FErrorCode = code;
  FIsError = code != 0;
  QPalette pal = FEdit->palette();
  // The normal colour comes from this widget's own palette, as the edit field's palette may still
  // hold the error colour of the previous check.
  pal.setColor(QPalette::Base, FIsError ? FErrorColor : palette().color(QPalette::Base));
  FEdit->setPalette(pal);
  if (OnError) OnError(this, code);
}

// The dialog opens in the folder of the current file, or in the default folder if the field is
// empty. A cancelled dialog changes nothing. A file chosen below the default folder is entered
// without that prefix.
void TqvkServerSSLField::ButtonClick() {
  const QString current = FileName();
  const QString folder = current.isEmpty() ? FDefaultPath : QFileInfo(current).absolutePath();
  QString chosen;
  if (!TqvkDialogs::OpenFile(this, FCaption, folder, FFilter, chosen)) return;
  SetFileName(TqvkCustomServerBox::ReplaceDefaultPath(FDefaultPath, chosen));
}

// =============================================================================================
// TqvkServerBoxItem

TqvkServerBoxItem::TqvkServerBoxItem(TqvkCustomServerBox *aBox) : TqvkCustomCollapsePanel(nullptr), FBox(aBox) {
  // The fixed width only gives the item its first size; the next two calls lift the limits again
  // so that the layout can stretch or shrink it.
  setFixedWidth(353);
  setMinimumWidth(0);
  setMaximumWidth(QWIDGETSIZE_MAX);
  // From the left: chevron, HTTPS icon, selection check box; the status word at the right.
  ClearHeaderItems();
  AddChevron(eaLeft, true);
  // The 12 by 12 size matches the shield PaintSecurity draws. The returned index is kept so that
  // the icon can be hidden for duplicates.
  FSecurityIndex = AddHeaderItem(
      eaLeft, 12, true, 12, [this](QPainter &c, int x, int y) { PaintSecurity(c, x, y); },
      [this](TqvkCollapsePanelEventElement k, Qt::MouseButton b, Qt::KeyboardModifiers, int, int) {
        if (k == cpeeEnter) SetHeaderHint(FBox->UseSSLHint());
        if (k == cpeeUp && b == Qt::LeftButton) ClickSecurity();
      });
  // Registered hidden: HeaderEvent shows the box while the mouse is over the header and leaves it
  // visible while it is checked.
  AddCheckBox(eaLeft, false);
  // The 100 by 18 size has to agree with the rectangle PaintMessage fills. A click on the status
  // word folds the item as the free header does.
  FMessageIndex = AddHeaderItem(
      eaRight, 100, true, 18, [this](QPainter &c, int x, int y) { PaintMessage(c, x, y); },
      [this](TqvkCollapsePanelEventElement k, Qt::MouseButton b, Qt::KeyboardModifiers, int, int) {
        if (k == cpeeEnter)
          SetHeaderHint(FHintMessage.isEmpty() ? QString() : FShortMessage + QLatin1Char('\n') + FHintMessage);
        if (k == cpeeUp && b == Qt::LeftButton) SetCollapsed(!Collapsed());
      });
  OnChecked = [this](QObject *, bool aState) { FBox->ItemChecked(this, aState); };
  OnCollapsed = [this](QObject *, bool aState) { FBox->ItemCollapsed(this, aState); };

  auto *column = new QVBoxLayout(FBody);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  FPanelHostPort = new QWidget(FBody);
  FPanelHostPort->setFixedHeight(42);
  FPanelHostPort->setFont(NamedFont(QStringLiteral("Courier New"), 18));
  auto *hostRow = new QHBoxLayout(FPanelHostPort);
  hostRow->setContentsMargins(4, 4, 4, 4);
  hostRow->setSpacing(4);
  FHost = new TqvkCustomComboBox(FPanelHostPort);
  FHost->setMinimumWidth(120);
  FPort = new TqvkCustomEdit(FPanelHostPort);
  FPort->setFixedWidth(91);
  FPort->setMaxLength(5);
  FPort->SetMinNumber(1);
  FPort->SetMaxNumber(65535);
  hostRow->addWidget(FHost, 1);
  hostRow->addWidget(FPort);
  column->addWidget(FPanelHostPort);

  FPanelControls = new QWidget(FBody);
  FPanelControls->setFixedHeight(40);
  FPanelControls->setFont(NamedFont(QStringLiteral("Lucida Console"), 10));
  auto *buttons = new QHBoxLayout(FPanelControls);
  buttons->setContentsMargins(4, 3, 4, 3);
  buttons->setSpacing(6);
  FPause = new QPushButton(FPanelControls);
  FPause->setFixedSize(91, 22);
  FStart = new QPushButton(FPanelControls);
  FStart->setMinimumWidth(100);
  FStart->setFixedHeight(33);
  FStop = new QPushButton(FPanelControls);
  FStop->setFixedSize(91, 22);
  buttons->addWidget(FPause);
  buttons->addWidget(FStart, 1);
  buttons->addWidget(FStop);
  column->addWidget(FPanelControls);

  FPanelService = new TqvkCustomCollapsePanel(FBody);
  FPanelService->SetHeaderHeight(20);
  FPanelService->SetHeaderColors(QColor(0xF8, 0xFC, 0x1F), QColor(0xE4, 0xE9, 0x03));
  FPanelService->setFont(NamedFont(QStringLiteral("Lucida Console"), 8));
  auto *files = new QVBoxLayout(FPanelService->Body());
  files->setContentsMargins(4, 1, 4, 1);
  files->setSpacing(2);
  const QString certFilter = QStringLiteral("SSL Certificate|*.pem;*.crt;*cer|All files|*.*");
  // Certificate, root certificate, private key.
  FInterimCA = new TqvkServerSSLField(FPanelService->Body(), FBox->DefaultPath());
  FInterimCA->SetFilter(certFilter);
  FRootCA = new TqvkServerSSLField(FPanelService->Body(), FBox->DefaultPath());
  FRootCA->SetFilter(certFilter);
  FPrivateKey = new TqvkServerSSLField(FPanelService->Body(), FBox->DefaultPath());
  FPrivateKey->SetFilter(QStringLiteral("Private Key|*.key|All files|*.*"));
  // The handler keeps the field itself, so that FieldError can put the message on the field that
  // failed.
  for (TqvkServerSSLField *f : {FInterimCA, FRootCA, FPrivateKey}) {
    f->SetMaxTextWidth(110);
    f->SetDisabledLabel(true);
    files->addWidget(f);
    f->OnError = [this, f](QObject *, qint16 aCode) { FieldError(f, aCode); };
  }
  FPanelService->SetExHeight(FSecurityHeight);
  FPanelService->OnCollapsed = [this](QObject *, bool) { UpdateHeight(); };
  FPanelService->hide();
  column->addWidget(FPanelService);
  column->addStretch(1);

  // The list and the port get their first values before the change handlers below are attached, so
  // building an item does not make the box update its entries.
  FDefaultPort = aBox->DefaultPort();
  RefreshAddresses();
  FPort->setText(QString::number(FDefaultPort));
  // Runs on gaining and on losing the focus, so the list picks up addresses that appeared or
  // vanished since it was last used.
  FHost->OnFocusChanged = [this](bool aFocused) {
    // While the list has the focus the wheel moves through it, not the window.
    FBox->SetUseMouseWheelScroll(!aFocused);
    RefreshAddresses();
  };
  connect(FHost, &QComboBox::currentIndexChanged, this, [this] { FBox->UpdateItems(); });
  FPort->OnChange = [this] { FBox->UpdateItems(); };
  // Leaving the field empty brings the default port back; a default of 0 would mean there is none
  // to bring back.
  FPort->OnExit = [this] {
    if (FPort->text().isEmpty() && FDefaultPort != 0) FPort->setText(QString::number(FDefaultPort));
  };
  connect(FStart, &QPushButton::clicked, this, [this] { FBox->StartItem(this); });
  connect(FPause, &QPushButton::clicked, this, [this] { FBox->PauseItem(this); });
  // The question handler is read from the box at the click, so one assigned after the item was
  // built is still used.
  connect(FStop, &QPushButton::clicked, this, [this] { FBox->StopItem(this, FBox->OnCanStop); });
  UpdateCaptions();
  ShowStatus(SHR_Missing, QString());
  UpdateHeight();
}

// Gives -2 without a box and -1 if the box does not list the item, which is the case while it is
// being built and after its removal.
int TqvkServerBoxItem::SelfIndex() const { return FBox ? FBox->IndexOf(this) : -2; }

// Changes only the port an emptied field falls back to, not the one shown now. 0 is ignored.
void TqvkServerBoxItem::SetDefaultPort(quint16 Value) {
  if (Value != 0) FDefaultPort = Value;
}

// A name without a slash belongs to the default folder: with "/srv/ssl/" the name "a.crt" becomes
// "/srv/ssl/a.crt". The parts are simply joined, so the default path has to end with its
// separator.
QString TqvkServerBoxItem::GetSSLPath(const QString &DefPath, const QString &S) {
  return S.contains(QLatin1Char('/')) ? S : DefPath + S;
}

QString TqvkServerBoxItem::SSLRootCA() const { return FRootCA->FileName(); }
QString TqvkServerBoxItem::SSLInterimCA() const { return FInterimCA->FileName(); }
QString TqvkServerBoxItem::SSLPrivateKey() const { return FPrivateKey->FileName(); }

void TqvkServerBoxItem::SetSSLRootCA(const QString &Value) {
  FRootCA->SetFileName(TqvkCustomServerBox::ReplaceDefaultPath(FBox->DefaultPath(), Value));
}

void TqvkServerBoxItem::SetSSLInterimCA(const QString &Value) {
  FInterimCA->SetFileName(TqvkCustomServerBox::ReplaceDefaultPath(FBox->DefaultPath(), Value));
}

void TqvkServerBoxItem::SetSSLPrivateKey(const QString &Value) {
  FPrivateKey->SetFileName(TqvkCustomServerBox::ReplaceDefaultPath(FBox->DefaultPath(), Value));
}

QString TqvkServerBoxItem::Host() const { return FHost->currentIndex() < 0 ? QString() : FHost->currentText(); }

QString TqvkServerBoxItem::Port() const { return FPort->text(); }

// An address that is not in the list clears the selection and gives false. Host() is then empty,
// and an item without a listener cannot be started.
bool TqvkServerBoxItem::SelectHost(const QString &aHost) {
  const int i = FHost->findText(aHost, Qt::MatchFixedString);
  FHost->setCurrentIndex(i);
  return i >= 0;
}

void TqvkServerBoxItem::SetPort(const QString &aPort) { FPort->setText(aPort); }

// Brings the list in line with the machine's current addresses. Vanished ones are removed from the
// end so that the indexes still to be visited stay valid, and new ones are appended. Removing rows
// shifts indexes, so the selection is remembered by its text and looked up again; if that address
// is gone, nothing is selected. Signals are blocked because the passing selections would otherwise
// make the box update its items each time.
void TqvkServerBoxItem::RefreshAddresses() {
  const QStringList now = TqvkCustomServerBox::LocalAddresses();
  const QString selected = Host();
  QSignalBlocker block(FHost);
  for (int i = FHost->count() - 1; i >= 0; --i)
    if (!now.contains(FHost->itemText(i))) FHost->removeItem(i);
  for (const QString &ip : now)
    if (FHost->findText(ip, Qt::MatchFixedString) < 0) FHost->addItem(ip);
  const int keep = selected.isEmpty() ? -1 : FHost->findText(selected, Qt::MatchFixedString);
  FHost->setCurrentIndex(keep);
}

void TqvkServerBoxItem::SetSecurityPanel(bool Value) {
  if (FSecurity == Value) return;
  FSecurity = Value;
  FPanelService->setVisible(Value);
  UpdateHeight();
  UpdateButtons();
  update();
}

bool TqvkServerBoxItem::SSLFilesInError() const {
  return FRootCA->IsError() || FInterimCA->IsError() || FPrivateKey->IsError();
}

// With a header of 24 the plain item is 24 + 42 + 40 = 106 high. With HTTPS on and the certificate
// panel folded to its header of 20, 28 is added, which gives 134. Both cases leave 4 pixels more
// than the height UpdateHeight gives that panel, so the two methods have to be changed together.
int TqvkServerBoxItem::ComputeHeight() const {
  int h = HeaderHeight() + FPanelHostPort->height() + FPanelControls->height();
  if (FSecurity)
    h += FPanelService->Collapsed() ? FPanelService->HeaderHeight() + 8 : FSecurityHeight + 4;
  return h;
}

// Has to run whenever HTTPS is switched or the certificate panel is folded, because both heights
// are fixed numbers that no layout works out.
void TqvkServerBoxItem::UpdateHeight() {
  const int h = ComputeHeight();
  FPanelService->setFixedHeight(FPanelService->Collapsed() ? FPanelService->HeaderHeight() + 4 : FSecurityHeight);
  SetExHeight(h);
}

void TqvkServerBoxItem::UpdateCaptions() {
  FPause->setText(FBox->ButtonCaptionPause());
  FStop->setText(FBox->ButtonCaptionStop());
  FStart->setText(FBox->ButtonCaptionStart());
  FPanelService->SetCaption(FBox->SecurityCaption());
  FRootCA->SetCaption(FBox->RootCACaption());
  FInterimCA->SetCaption(FBox->InterimCACaption());
  FPrivateKey->SetCaption(FBox->PrivateKeyCaption());
}

// Setting an empty tool tip does not close one that is already on the screen, so it is hidden as
// well.
void TqvkServerBoxItem::SetHeaderHint(const QString &aHint) {
  setToolTip(aHint);
  if (aHint.isEmpty()) QToolTip::hideText();
}

// Enter and leave are handled here and do not reach the inherited handler; moves and clicks do, so
// the free header still folds the item. A move over the free header clears the hint that an
// element set when the mouse entered it.
void TqvkServerBoxItem::HeaderEvent(TqvkCollapsePanelEventElement aKind, Qt::MouseButton aButton,
                                    Qt::KeyboardModifiers aShift, int X, int Y) {
  // The header as a whole shows the selection check box while the mouse is over it.
  if (aKind == cpeeEnter) {
    SetCheckBoxVisible(true);
    return;
  }
  if (aKind == cpeeLeave) {
    if (!Checked()) SetCheckBoxVisible(false);
    SetHeaderHint(QString());
    return;
  }
  if (aKind == cpeeMove) SetHeaderHint(QString());
  TqvkCustomCollapsePanel::HeaderEvent(aKind, aButton, aShift, X, Y);
}

// HTTPS cannot be switched under a listener, so it is stopped first, after OnCanSecurity was asked
// if it is active. A refusal leaves both the listener and the switch as they were.
void TqvkServerBoxItem::ClickSecurity() {
  if (!SecurityVisible()) return;
  const bool allowed = FBox->StopItem(this, FBox->OnCanSecurity);
  if (allowed) SetSecurityPanel(!FSecurity);
}

// Draws the shield in the header's current pen, with a check mark inside while HTTPS is on. The
// painter is saved and restored because smoothing and the thicker pen must not carry over to the
// elements drawn next.
void TqvkServerBoxItem::PaintSecurity(QPainter &aCanvas, int X, int Y) {
  aCanvas.save();
  aCanvas.setRenderHint(QPainter::Antialiasing, true);
  QPainterPath shield;
  shield.moveTo(X + 6, Y + 0.5);
  shield.lineTo(X + 11, Y + 2.5);
  shield.cubicTo(X + 11, Y + 7, X + 9, Y + 10, X + 6, Y + 11.5);
  shield.cubicTo(X + 3, Y + 10, X + 1, Y + 7, X + 1, Y + 2.5);
  shield.closeSubpath();
  aCanvas.setBrush(Qt::NoBrush);
  aCanvas.drawPath(shield);
  if (FSecurity) {
    QPen pen = aCanvas.pen();
    pen.setWidthF(2);
    aCanvas.setPen(pen);
    aCanvas.drawPolyline(QPolygonF({QPointF(X + 3.5, Y + 5.5), QPointF(X + 5.5, Y + 8), QPointF(X + 8.5, Y + 3.5)}));
  }
  aCanvas.restore();
}

void TqvkServerBoxItem::PaintMessage(QPainter &aCanvas, int X, int Y) {
  const QRect r(X, Y, 100, 18);
  aCanvas.fillRect(r, FMessageBgColor);
  aCanvas.setPen(FMessageTextColor);
  aCanvas.setFont(NamedFont(QStringLiteral("Lucida Console"), 9, true));
  // 4 pixels of the width stay free, so a longer word is shortened to 96 pixels.
  aCanvas.drawText(r, Qt::AlignCenter, aCanvas.fontMetrics().elidedText(FShortMessage, Qt::ElideRight, r.width() - 4));
}

// Looks the status up in the table and takes over word, colours and, where marked, the text as
// hint; a code that is not in the table changes nothing. A warning shows the same word and colours
// as a running listener, so only its hint tells them apart. FStatus is set before UpdateButtons
// because the buttons are chosen by it.
void TqvkServerBoxItem::ShowStatus(TqvkHookServerReason aCode, const QString &aText) {
  struct TLook {
    TqvkHookServerReason Code;
    const char *Word;
    QRgb Background;
    QRgb Text;
    // The event's text goes with the word (an error's or a warning's reason).
    bool WithText;
  };
  static const TLook KLooks[] = {{SHR_Error, "ERROR", 0x800000, 0xFFFFFF, true},
                                 {SHR_Missing, "MISSING", 0xA0A0A4, 0xFFFFFF, false},
                                 {SHR_Runned, "RUNNED", 0x008000, 0xFFFFFF, false},
                                 {SHR_Paused, "PAUSED", 0xFFFF00, 0x000000, false},
                                 {SHR_Warning, "RUNNED", 0x008000, 0xFFFFFF, true}};
  // An error stays until the listener is gone.
  if (FStatus == SHR_Error && aCode != SHR_Missing && aCode != SHR_Error) return;
  for (const TLook &l : KLooks) {
    if (l.Code != aCode) continue;
    FShortMessage = QLatin1String(l.Word);
    // QColor ignores the alpha byte of an RGB number, so 0x800000 is an opaque colour here.
    FMessageBgColor = QColor(l.Background);
    FMessageTextColor = QColor(l.Text);
    FHintMessage = l.WithText ? aText : QString();
    FStatus = aCode;
    UpdateButtons();
    update();
    return;
  }
}

// Reports a start that was not even tried: the status and its word stay, only the hint changes. It
// lasts until ShowStatus next accepts a status. The tool tip is set at once because the hint is
// otherwise only shown when the mouse enters the status word.
void TqvkServerBoxItem::ShowRefused(const QString &aText) {
  FHintMessage = aText;
  setToolTip(FShortMessage + QLatin1Char('\n') + aText);
  update();
}

void TqvkServerBoxItem::SetDublicate(bool Value) { FDublicate = Value; }

// Derives the enabled state of all controls from the duplicate mark, the status and the input.
// Host and port can be edited only without a listener, so the fields cannot drift away from the
// address it is bound to. The start button's state is also the rule StartItem goes by, so a change
// here affects Start all as well.
void TqvkServerBoxItem::UpdateButtons() {
  auto set = [this](bool aHostPort, bool aPause, bool aStart, bool aStop, bool aFiles) {
    FHost->setEnabled(aHostPort);
    FPort->setEnabled(aHostPort);
    FPause->setEnabled(aPause);
    FStart->setEnabled(aStart);
    FStop->setEnabled(aStop);
    for (TqvkServerSSLField *f : {FRootCA, FInterimCA, FPrivateKey}) f->SetFieldEnabled(aFiles);
  };
  // A duplicate has no listener of its own, so only its address and port stay open, which is what
  // has to be changed. The HTTPS icon is hidden, which also makes ClickSecurity do nothing.
  if (FDublicate) {
    set(true, false, false, false, false);
    SetSecurityVisible(false);
    return;
  }
  SetSecurityVisible(true);
  switch (FStatus) {
  case SHR_Error: set(false, false, false, true, false); break;
  case SHR_Missing: {
    // Nothing to start without an address and a port, nor with HTTPS files in error.
    const bool can = !(FSecurity && SSLFilesInError()) && !Host().isEmpty() && !Port().isEmpty();
    set(true, false, can, false, true);
    break;
  }
  case SHR_Runned: set(false, true, false, true, false); break;
  case SHR_Paused: set(false, false, true, true, false); break;
  default: break;
  }
}

// Runs for success too: code 0 empties the hint, and the start button may become available again.
void TqvkServerBoxItem::FieldError(TqvkServerSSLField *aField, qint16 aCode) {
  aField->SetHint(aCode == 0 ? QString() : FBox->SSLErrorMessage(aCode));
  UpdateButtons();
}

// =============================================================================================
// TqvkCustomServerBox

struct TqvkCustomServerBox::TRelay {
  // Guards both members below. The relay is shared by the box and the handler installed in the
  // server, so a handler still running after the box has let go finds a valid object with an empty
  // target.
  std::mutex Lock;
  // Cleared (under the lock) before the control goes, so nothing is posted to it afterwards.
  QPointer<TqvkCustomServerBox> Target;
  // The handler the server had before this box was attached. It is called ahead of the box's own
  // work and put back by Unbind.
  TqvkTCPOnStatus Kept;
};

TqvkCustomServerBox::TqvkCustomServerBox(QWidget *AOwner) : TqvkScrollBox(AOwner) {
  InitDefaults();
  FDefaultKey = QStringLiteral("default.key");
  FDefaultCert = QStringLiteral("default.crt");
  FDefaultRoot = QStringLiteral("default.crt");
}

TqvkCustomServerBox::TqvkCustomServerBox(QWidget *AOwner, const QString &ADefualtPath)
    : TqvkScrollBox(AOwner), FDefaultPath(ADefualtPath) {
  InitDefaults();
}

// Detaches from the server first; otherwise its handler would stay installed after the box is
// gone. The listeners are not stopped.
TqvkCustomServerBox::~TqvkCustomServerBox() { Unbind(); }

void TqvkCustomServerBox::InitDefaults() {
  FDefaultPort = 8081;
  FDefaultUseSSL = false;
  FButtonCaptionPause = QStringLiteral("Pause");
  FButtonCaptionStop = QStringLiteral("Stop");
  FButtonCaptionStart = QStringLiteral("Start");
  FDublicateCaption = QStringLiteral("Duplicate addresses!");
  FSecurityCaption = QStringLiteral("Security settings");
  FRootCACaption = QStringLiteral("Root CA");
  FInterimCACaption = QStringLiteral("Interim certificate");
  FPrivateKeyCaption = QStringLiteral("Private key");
  FUseSSLHint = QStringLiteral("Use HTTPS protocol");
  FSSLLoadErrorCaption = QStringLiteral("The certificate files cannot be loaded");
  // Each entry is a code of TqvkServerSSLField::CheckFile, an equals sign and the text.
  // GetSSLFieldErrorMessage relies on this form, so replacement texts have to keep the codes.
  FSSLFieldError = {QStringLiteral("-1=Empty file"), QStringLiteral("-2=Composite file is not supported!"),
                    QStringLiteral("-3=Invalid file format!"), QStringLiteral("1=Enter the file name!"),
                    QStringLiteral("2=File not found!")};
  OnCanStop = nullptr;
  OnCanDelete = nullptr;
  OnCanSecurity = nullptr;
  setMinimumSize(0, 0);
  resize(380, 260);
}

// For -2 the key is "-2=", and the text after it is returned. The equals sign belongs to the key
// so that 1 cannot match an entry for 10. An unknown code gives an empty text.
QString TqvkCustomServerBox::GetSSLFieldErrorMessage(qint16 aIndex) const {
  const QString key = QString::number(aIndex) + QLatin1Char('=');
  for (const QString &l : FSSLFieldError)
    if (l.startsWith(key)) return l.mid(key.size());
  return QString();
}

// The counterpart of GetSSLPath: with "/srv/ssl/" the path "/srv/ssl/a.crt" becomes "a.crt". A
// path outside the default folder, or any path while no folder is set, comes back unchanged.
QString TqvkCustomServerBox::ReplaceDefaultPath(const QString &DefPath, const QString &S, int) {
  if (!DefPath.isEmpty() && S.startsWith(DefPath)) return S.mid(DefPath.size());
  return S;
}

QStringList TqvkCustomServerBox::LocalAddresses() {
  return TqvkTCPBlockSocket::GetLocalIPList(iplsIPv4)->ToStringList();
}

void TqvkCustomServerBox::Unbind() {
  if (FRelay) {
    TqvkTCPOnStatus kept;
    {
      // The lock is released before SetOnStatus is called. That call waits for a running status
      // event, and the event itself needs this lock, so holding it here would let the two wait for
      // each other for ever.
      std::lock_guard<std::mutex> g(FRelay->Lock);
      FRelay->Target = nullptr;
      kept = FRelay->Kept;
    }
    // The server gets its own handler back; a status event running now finishes first (the
    // server changes handlers under its listener guard).
    if (FServer) FServer->SetOnStatus(kept);
    FRelay.reset();
  }
  FServer = nullptr;
}

// Attaches the box to a server and builds one item for each of its listeners. Null is ignored and
// leaves the present server in place. The old items go without a question, and their listeners
// keep running.
void TqvkCustomServerBox::SetServer(TqvkCustomTCPServer *aServer) {
  if (!aServer) return;
  Unbind();
  while (!FItems.isEmpty()) RemoveItem(int(FItems.size()) - 1);
  FServer = aServer;
  FRelay = std::make_shared<TRelay>();
  FRelay->Target = this;
  FRelay->Kept = aServer->OnStatus();
  std::shared_ptr<TRelay> relay = FRelay;
  // Runs wherever the server raises its status events. The earlier handler is copied under the
  // lock but called outside it, so it may take its time or detach the box. The range test leaves
  // out reasons that are no item status and depends on the order of the enumeration.
  aServer->SetOnStatus([relay](TqvkTCPBlockSocket *Sender, TqvkHookServerReason Reason, const QString &Value) {
    TqvkTCPOnStatus kept;
    {
      std::lock_guard<std::mutex> g(relay->Lock);
      kept = relay->Kept;
    }
    if (kept) kept(Sender, Reason, Value);
    if (Reason < SHR_Error || Reason > SHR_Warning || !Sender) return;
    const QString bind = Sender->IDTag();
    std::lock_guard<std::mutex> g(relay->Lock);
    if (!relay->Target) return;
    // Applied on the main thread later; the server's thread does not wait for it.
    TqvkCustomServerBox *box = relay->Target.data();
    // The texts are captured by value, as they have to outlive this call. Qt drops the queued call
    // if the box is destroyed before it is delivered.
    QMetaObject::invokeMethod(
        box, [box, bind, Value, Reason] { box->SetItemStatus(bind, Value, Reason); }, Qt::QueuedConnection);
  });
  // Keeps the set of listeners still while the items are built. The handler is already installed,
  // so a status change from now on is queued and reaches the items after they exist.
  std::lock_guard<TqvkListenerGuard> g(aServer->Guard());
  TqvkTCPServerSocketList *list = aServer->SocketList();
  for (int i = 0; list && i < list->Count(); ++i) {
    const QString bind = list->Get(i);
    TqvkServerBoxItem *item = NewItem();
    QString host, port;
    TqvkTCPBlockSocket::SplitBind(bind, host, port);
    item->SelectHost(host);
    item->SetPort(port);
    // The bind text is stored exactly as the server lists it. It remains the key for status events
    // even if its host is not among the local addresses and the item shows no selection.
    FItems.append({bind, item});
    if (TqvkTCPServerSocket *s = list->GetItem(i)) {
      item->ShowStatus(s->Status(), QString());
      TCustomSSL *ssl = s->SSL();
      item->SetSSLRootCA(ssl->CertCAFile());
      item->SetSSLInterimCA(ssl->CertificateFile());
      item->SetSSLPrivateKey(ssl->PrivateKeyFile());
      // The listener's VerifyCert flag tells whether it runs with HTTPS; TLSFilesLoad sets the
      // same flag for its trial.
      item->SetSecurityPanel(ssl->VerifyCert());
    }
  }
  UpdateItems();
  update();
}

// The new item is in the layout but not yet in FItems. The caller has to append it, or no later
// command or status would find it.
TqvkServerBoxItem *TqvkCustomServerBox::NewItem() {
  auto *item = new TqvkServerBoxItem(this);
  item->SetDefaultPort(FDefaultPort);
  AddControl(item);
  return item;
}

// Removes only the panel: stopping the listener and calling UpdateItems are left to the caller.
// Deletion is put off to the event loop because the call may come from one of the item's own
// handlers.
void TqvkCustomServerBox::RemoveItem(int aIndex) {
  if (aIndex < 0 || aIndex >= FItems.size()) return;
  TqvkServerBoxItem *item = FItems[aIndex].Item;
  FItems.removeAt(aIndex);
  item->hide();
  item->deleteLater();
}

// Adds an item without a listener and returns its index. An address index out of range picks the
// last address: with 3 addresses both -1 and 3 give 2, and with none at all nothing is selected.
// An address already in use is accepted, and UpdateItems then marks the item as a duplicate.
int TqvkCustomServerBox::Add(int aIpIdx, quint16 aPort) {
  TqvkServerBoxItem *item = NewItem();
  item->SetPort(QString::number(aPort));
  FItems.append({QString(), item});
  const int n = item->HostBox()->count();
  item->HostBox()->setCurrentIndex(aIpIdx < 0 || aIpIdx >= n ? n - 1 : aIpIdx);
  // The files always start as the defaults, so that switching HTTPS on later finds them there.
  item->SetSSLRootCA(DefaultFile(FDefaultRoot));
  item->SetSSLInterimCA(DefaultFile(FDefaultCert));
  item->SetSSLPrivateKey(DefaultFile(FDefaultKey));
  if (FDefaultUseSSL) item->SetSecurityPanel(true);
  UpdateItems();
  return int(FItems.size()) - 1;
}

TqvkServerBoxItem *TqvkCustomServerBox::Get(int aIndex) const {
  return aIndex >= 0 && aIndex < FItems.size() ? FItems[aIndex].Item : nullptr;
}

int TqvkCustomServerBox::IndexOf(const TqvkServerBoxItem *aItem) const {
  for (int i = 0; i < FItems.size(); ++i)
    if (FItems[i].Item == aItem) return i;
  return -1;
}

QString TqvkCustomServerBox::ItemBind(int aIndex) const {
  return aIndex >= 0 && aIndex < FItems.size() ? FItems[aIndex].Bind : QString();
}

// Counts only the items that have a listener; ServerCount asks the server itself and includes
// listeners this box has no item for.
int TqvkCustomServerBox::PanelCount() const {
  int n = 0;
  for (const TEntry &e : FItems) n += !e.Bind.isEmpty();
  return n;
}

int TqvkCustomServerBox::ServerCount() const {
  if (!FServer || !FServer->SocketList()) return 0;
  std::lock_guard<TqvkListenerGuard> g(FServer->Guard());
  return FServer->SocketList()->Count();
}

int TqvkCustomServerBox::SelectedCount() const {
  int n = 0;
  for (const TEntry &e : FItems) n += e.Item->Checked();
  return n;
}

int TqvkCustomServerBox::CollapsedCount() const {
  int n = 0;
  for (const TEntry &e : FItems) n += e.Item->Collapsed();
  return n;
}

// Works in two passes. The first reserves the addresses of items with listeners, so those are
// never marked, wherever they stand in the list. The second goes through the others in order, and
// the first to claim a free address keeps it. If three items share an address and the second has
// the listener, the first and third turn red; if none has one, the second and third do.
void TqvkCustomServerBox::UpdateItems() {
  if (FItems.isEmpty()) return;
  QSet<QString> taken;
  for (const TEntry &e : FItems)
    if (!e.Bind.isEmpty()) taken.insert(e.Item->BindText());
  for (const TEntry &e : FItems) {
    bool dublicate = false;
    if (e.Bind.isEmpty()) {
      const QString bind = e.Item->BindText();
      if (taken.contains(bind))
        dublicate = true;
      else
        taken.insert(bind);
    }
    TqvkServerBoxItem *item = e.Item;
    item->SetDublicate(dublicate);
    if (dublicate) {
      item->SetHeaderColors(QColor(0xC6, 0x06, 0x06), QColor(0xA8, 0x06, 0x06));
      item->SetFontColor(Qt::white);
      item->SetCaption(FDublicateCaption);
    } else {
      item->SetHeaderColors(QColor(0xF0, 0xF0, 0xF0), QColor(0xC0, 0xC0, 0xC0));
      item->SetFontColor(Qt::black);
      const QString bind = e.Bind.isEmpty() ? item->BindText() : e.Bind;
      item->SetCaption(QString(bind).replace(QLatin1Char('\t'), QLatin1Char(':')));
    }
    const QColor text = item->FontColor();
    item->SetChevronColor(text);
    // Flipping the top bit of each channel gives a mid grey on either header: black becomes
    // 0x808080 and white 0x7F7F7F.
    item->SetChevronHotColor(QColor::fromRgb(text.rgb() ^ 0x808080));
    item->UpdateButtons();
  }
}

// Delivered through the event loop, so the item may have been freed or removed since the event;
// its bind text is then no longer found and the event is dropped. A repeated status is ignored,
// including a new text that comes with it.
void TqvkCustomServerBox::SetItemStatus(const QString &aBind, const QString &aMessage, TqvkHookServerReason aReason) {
  for (TEntry &e : FItems) {
    if (e.Bind != aBind) continue;
    if (e.Item->Status() == aReason) return;
    const TqvkHookServerReason was = e.Item->Status();
    e.Item->ShowStatus(aReason, aMessage);
    // Reaching "not listening" means the listener is gone: the item is free again.
    if (aReason == SHR_Missing && was != SHR_Missing) e.Bind.clear();
    UpdateItems();
    return;
  }
}

// Tries the item's files in a temporary TLS context, which finds faults the BEGIN and END check
// cannot see. If no certificate is given, the root file takes its place. On failure vReason gets
// the box's message followed by the library's text.
bool TqvkCustomServerBox::TLSFilesLoad(TqvkServerBoxItem *aItem, QString &vReason) const {
  // The same files the listener would load, in the same roles.
  TCustomSSL ssl;
  const QString root = aItem->SSLRootCA();
  const QString cert = aItem->SSLInterimCA();
  ssl.SetCertCAFile(root);
  ssl.SetCertificateFile(cert.trimmed().isEmpty() ? root : cert);
  ssl.SetPrivateKeyFile(aItem->SSLPrivateKey());
  ssl.SetVerifyCert(true);
  unsigned long code = 0;
  QString text;
  if (ssl.ServerContext(code, text)) return true;
  vReason = FSSLLoadErrorCaption + QStringLiteral(": ") + text;
  return false;
}

void TqvkCustomServerBox::StartItem(TqvkServerBoxItem *aItem) {
  // The button's enabled state is the gate, so StartAll and StartSelected skip duplicates, running
  // items and incomplete input in the same way as a click. Only states within the item count: a
  // disabled window around it does not block the start.
  if (!FServer || !aItem || !aItem->StartButton()->isEnabledTo(aItem)) return;
  const QString host = aItem->Host();
  const QString port = aItem->Port();
  // These stay empty without HTTPS, so the files shown in a hidden certificate panel are not
  // passed to the server.
  QString root, cert, key;
  if (aItem->SecurityPanel()) {
    QString reason;
    // A TLS listener whose files cannot be loaded would refuse every connection: none is made.
    if (!TLSFilesLoad(aItem, reason)) {
      aItem->ShowRefused(reason);
      return;
    }
    root = aItem->SSLRootCA();
    cert = aItem->SSLInterimCA();
    key = aItem->SSLPrivateKey();
  }
  const qint8 r = FServer->Start(host, port, root, cert, key);
  if (r != 0 || !FServer->GetItem(host, port)) return;
  const int i = IndexOf(aItem);
  // Set only once the server really has the listener. Its first status events are queued and
  // handled after this method has returned to the event loop, by which time they find the item
  // through this text.
  if (i >= 0) FItems[i].Bind = TqvkTCPBlockSocket::JoinBind(host, port);
  UpdateItems();
}

// Changes nothing in the item itself; the new look comes with the status event.
void TqvkCustomServerBox::PauseItem(TqvkServerBoxItem *aItem) {
  if (!FServer || !aItem || !aItem->PauseButton()->isEnabledTo(aItem)) return;
  FServer->Pause(aItem->Host(), aItem->Port());
}

// Returns whether the stop was allowed, not whether something was stopped: without a server or a
// listener the answer is still true, and ClickSecurity depends on that. The question is asked only
// for an active item, and a missing handler counts as consent.
bool TqvkCustomServerBox::StopItem(TqvkServerBoxItem *aItem, const TqvkServerBoxActionQuery &aQuestion) {
  if (!aItem) return false;
  bool allow = true;
  if (IsActive(aItem->Status()) && aQuestion) aQuestion(aItem, allow);
  if (!allow) return false;
  if (FServer) {
    const int i = IndexOf(aItem);
    QString host = aItem->Host(), port = aItem->Port();
    // The stored bind text names the listener even when the address is no longer selectable in the
    // drop-down list; the input fields only serve items without one.
    if (i >= 0 && !FItems[i].Bind.isEmpty()) TqvkTCPBlockSocket::SplitBind(FItems[i].Bind, host, port);
    FServer->Stop(host, port);
  }
  return true;
}

bool TqvkCustomServerBox::ServerHasActive() const {
  if (!FServer || !FServer->SocketList()) return false;
  TqvkTCPServerSocketList *list = FServer->SocketList();
  return list->RunnedCount() > 0 || list->PausedCount() > 0;
}

// Stops without asking, so callers have to put their question first. An empty bind text means
// there is no listener and does nothing.
void TqvkCustomServerBox::RemoveListener(const QString &aBind) {
  if (!FServer || aBind.isEmpty()) return;
  QString host, port;
  if (TqvkTCPBlockSocket::SplitBind(aBind, host, port)) FServer->Stop(host, port);
}

void TqvkCustomServerBox::ForItems(bool aSelectedOnly, void (TqvkCustomServerBox::*aAction)(TqvkServerBoxItem *)) {
  // A copy: an action's status changes may touch the list.
  const QList<TEntry> items = FItems;
  for (const TEntry &e : items)
    if (!aSelectedOnly || e.Item->Checked()) (this->*aAction)(e.Item);
}

void TqvkCustomServerBox::StartAll() { ForItems(false, &TqvkCustomServerBox::StartItem); }
void TqvkCustomServerBox::PauseAll() { ForItems(false, &TqvkCustomServerBox::PauseItem); }
void TqvkCustomServerBox::StartSelected() { ForItems(true, &TqvkCustomServerBox::StartItem); }
void TqvkCustomServerBox::PauseSelected() { ForItems(true, &TqvkCustomServerBox::PauseItem); }

// Asks once for the whole server, with a null item. The server's list is cleared as a whole, so
// listeners without an item here go too.
void TqvkCustomServerBox::StopAll() {
  if (!FServer || ServerCount() == 0) return;
  bool allow = true;
  if (ServerHasActive() && OnCanStop) OnCanStop(nullptr, allow);
  if (!allow) return;
  FServer->SocketList()->Clear();
  UpdateItems();
}

// One question covers all selected items and is asked if at least one of them is active. Items
// without a listener pass through without effect.
void TqvkCustomServerBox::StopSelected() {
  if (!FServer || ServerCount() == 0 || FItems.isEmpty()) return;
  bool ask = false;
  for (const TEntry &e : FItems) ask = ask || (e.Item->Checked() && IsActive(e.Item->Status()));
  bool allow = true;
  if (ask && OnCanStop) OnCanStop(nullptr, allow);
  if (!allow) return;
  for (int i = int(FItems.size()) - 1; i >= 0; --i) {
    const TEntry e = FItems[i];
    if (e.Item->Checked() && !e.Item->IsDublicate()) RemoveListener(e.Bind);
  }
  UpdateItems();
}

// The question depends on whether the server has any listener, active or not. The items are
// removed even without a server, and status events that arrive later no longer match an entry.
void TqvkCustomServerBox::DeleteAll() {
  bool allow = true;
  if (ServerCount() > 0 && OnCanDelete) OnCanDelete(nullptr, allow);
  if (!allow) return;
  if (FServer && ServerCount() > 0) FServer->SocketList()->Clear();
  while (!FItems.isEmpty()) RemoveItem(int(FItems.size()) - 1);
  UpdateItems();
}

void TqvkCustomServerBox::DeleteSelected() {
  bool allow = true;
  if (ServerCount() > 0 && !FItems.isEmpty() && OnCanDelete) OnCanDelete(nullptr, allow);
  if (!allow) return;
  // Goes backwards because RemoveItem shifts the entries behind it; going forwards, the item after
  // each deleted one would be skipped.
  for (int i = int(FItems.size()) - 1; i >= 0; --i) {
    const TEntry e = FItems[i];
    if (!e.Item->Checked()) continue;
    if (!e.Item->IsDublicate()) RemoveListener(e.Bind);
    RemoveItem(i);
  }
  UpdateItems();
}

// Returns the number of items left. Of 3 items a deletion leaves 2, while a refusal or a wrong
// index returns 3, so the caller can tell by comparing.
int TqvkCustomServerBox::Delete(int aIndex) {
  TqvkServerBoxItem *item = Get(aIndex);
  if (!item) return Count();
  bool allow = true;
  if (IsActive(item->Status()) && OnCanDelete) OnCanDelete(item, allow);
  if (!allow) return Count();
  RemoveListener(FItems[aIndex].Bind);
  RemoveItem(aIndex);
  UpdateItems();
  return Count();
}

// False for an empty list, where the two counts would otherwise be equal at 0.
bool TqvkCustomServerBox::SelectAll() const { return !FItems.isEmpty() && SelectedCount() == Count(); }

// The per-item events are silenced and replaced by a single one at the end. The check boxes are
// shown or hidden here as well, because normally only the mouse over a header brings them up.
void TqvkCustomServerBox::SetSelectAll(bool Value) {
  FSilenced = true;
  for (const TEntry &e : FItems) {
    e.Item->SetChecked(Value);
    e.Item->SetCheckBoxVisible(Value);
  }
  FSilenced = false;
  if (OnAllSelected) OnAllSelected(this, Value);
}

bool TqvkCustomServerBox::CollapseAll() const { return !FItems.isEmpty() && CollapsedCount() == Count(); }

void TqvkCustomServerBox::SetCollapseAll(bool Value) {
  FSilenced = true;
  for (const TEntry &e : FItems) e.Item->SetCollapsed(Value);
  FSilenced = false;
  if (OnAllCollapsed) OnAllCollapsed(this, Value);
}

// True if no checked item is expanded, and so also when nothing is checked.
bool TqvkCustomServerBox::CollapseSelected() const {
  for (const TEntry &e : FItems)
    if (e.Item->Checked() && !e.Item->Collapsed()) return false;
  return true;
}

// Touches only the checked items that differ, and reports once, only if at least one of them
// changed.
void TqvkCustomServerBox::SetCollapseSelected(bool Value) {
  FSilenced = true;
  bool changed = false;
  for (const TEntry &e : FItems)
    if (e.Item->Checked() && e.Item->Collapsed() != Value) {
      e.Item->SetCollapsed(Value);
      changed = true;
    }
  FSilenced = false;
  if (changed && OnCollapseSelected) OnCollapseSelected(this, Value);
}

// Each single change also reports whether all items are now checked, so a control for the whole
// list can follow it.
void TqvkCustomServerBox::ItemChecked(TqvkServerBoxItem *aItem, bool aState) {
  if (FSilenced) return;
  if (FOnSelected) FOnSelected(this, aItem, aState);
  if (OnAllSelected) OnAllSelected(this, SelectAll());
}

void TqvkCustomServerBox::ItemCollapsed(TqvkServerBoxItem *aItem, bool aState) {
  if (FSilenced) return;
  if (FOnCollapsed) FOnCollapsed(this, aItem, aState);
  const int collapsed = CollapsedCount();
  // Reported only when the last item joins the others: with 3 items a count of 3 or 0 is reported,
  // 1 or 2 is not.
  if ((collapsed == 0 || collapsed == Count()) && OnAllCollapsed) OnAllCollapsed(this, aState);
}

// Compares each item's files with the defaults still stored, so the setters for the files call it
// before they store the new name; the other way round no item would match. If "default.crt" is
// replaced by "site.crt", an item with "default.crt" changes and one with "own.crt" keeps its
// file. Both sides are shortened first, so a full path in the default folder equals its bare name.
void TqvkCustomServerBox::ApplyDefaults(bool aUseSSL, const QString &aRoot, const QString &aCert, const QString &aKey) {
  // Items without a listener follow the defaults; those that still hold an old default file take
  // the new one. Items with listeners keep what they run with.
  for (const TEntry &e : FItems) {
    TqvkServerBoxItem *item = e.Item;
    if (item->Status() != SHR_Missing) continue;
    item->SetSecurityPanel(aUseSSL);
    if (ReplaceDefaultPath(FDefaultPath, item->SSLRootCA()) == ReplaceDefaultPath(FDefaultPath, FDefaultRoot))
      item->SetSSLRootCA(DefaultFile(aRoot));
    if (ReplaceDefaultPath(FDefaultPath, item->SSLInterimCA()) == ReplaceDefaultPath(FDefaultPath, FDefaultCert))
      item->SetSSLInterimCA(DefaultFile(aCert));
    if (ReplaceDefaultPath(FDefaultPath, item->SSLPrivateKey()) == ReplaceDefaultPath(FDefaultPath, FDefaultKey))
      item->SetSSLPrivateKey(DefaultFile(aKey));
  }
}

void TqvkCustomServerBox::SetDefaultRootCA(const QString &Value) {
  const QString v = ReplaceDefaultPath(FDefaultPath, Value);
  if (v == FDefaultRoot) return;
  ApplyDefaults(FDefaultUseSSL, v, FDefaultCert, FDefaultKey);
  FDefaultRoot = v;
}

void TqvkCustomServerBox::SetDefaultInterimCA(const QString &Value) {
  const QString v = ReplaceDefaultPath(FDefaultPath, Value);
  if (v == FDefaultCert) return;
  ApplyDefaults(FDefaultUseSSL, FDefaultRoot, v, FDefaultKey);
  FDefaultCert = v;
}

void TqvkCustomServerBox::SetDefaultPrivateKey(const QString &Value) {
  const QString v = ReplaceDefaultPath(FDefaultPath, Value);
  if (v == FDefaultKey) return;
  ApplyDefaults(FDefaultUseSSL, FDefaultRoot, FDefaultCert, v);
  FDefaultKey = v;
}

void TqvkCustomServerBox::SetDefaultUseSSL(bool Value) {
  if (Value == FDefaultUseSSL) return;
  // May be stored before the call, unlike the file names, because ApplyDefaults does not compare
  // against it.
  FDefaultUseSSL = Value;
  ApplyDefaults(FDefaultUseSSL, FDefaultRoot, FDefaultCert, FDefaultKey);
}

// Each setter stores the text and lets every item read all its captions again. New items read them
// when they are built, so an empty list needs nothing more.
#define GX_CAPTION_SETTER(Name, Field)                                                                              \
  void TqvkCustomServerBox::Set##Name(const QString &Value) {                                                       \
    Field = Value;                                                                                                  \
    for (const TEntry &e : FItems) e.Item->UpdateCaptions();                                                        \
  }
GX_CAPTION_SETTER(ButtonCaptionPause, FButtonCaptionPause)
GX_CAPTION_SETTER(ButtonCaptionStop, FButtonCaptionStop)
GX_CAPTION_SETTER(ButtonCaptionStart, FButtonCaptionStart)
GX_CAPTION_SETTER(SecurityCaption, FSecurityCaption)
GX_CAPTION_SETTER(RootCACaption, FRootCACaption)
GX_CAPTION_SETTER(PrivateKeyCaption, FPrivateKeyCaption)
GX_CAPTION_SETTER(InterimCACaption, FInterimCACaption)
#undef GX_CAPTION_SETTER

void TqvkCustomServerBox::SetDublicateCaption(const QString &Value) {
  // This text stands in the headers of duplicates, which UpdateItems writes, so UpdateCaptions
  // would not bring it up to date.
  FDublicateCaption = Value;
  UpdateItems();
}
