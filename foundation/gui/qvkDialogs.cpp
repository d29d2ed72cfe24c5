/*
 * Shows the program's messages, input boxes, check lists and file dialogs through one function,
 * Ask, which takes a request and returns an answer. The public helpers fill a request, call Ask
 * and translate the answer, writing the caller's variable only on acceptance. Ask gives a
 * registered handler the first say, then refuses when the platform has no display, and otherwise
 * builds the dialog and runs its modal loop through Exec. Exec counts the open loops, which is
 * what Showing reports. The handler is shared under a mutex, while the dialogs and the count
 * belong to the GUI thread.
 */
#include "qvkDialogs.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <QApplication>
#include <QCoreApplication>
#include <QFileDialog>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QMutex>
#include <QTranslator>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <mutex>

namespace {

// Guards gHandler alone.
QMutex gLock;
TqvkDialogHandler gHandler;
// Dialogs shown whose loops have not returned (the GUI thread's alone).
int gShowing = 0;

// The Windows filter form "Name|*.a;*.b|Other|*.*" as Qt wants it: "Name (*.a *.b);;Other (*.*)".
QString QtFilter(const QString &aFilter) {
  const QStringList parts = aFilter.split(QLatin1Char('|'));
  QStringList out;
  // Names and patterns are taken in pairs; a last name without a pattern is dropped, so a filter
  // with no '|' gives an empty string.
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString patterns = parts[i + 1];
    patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
    out << parts[i] + QStringLiteral(" (") + patterns + QLatin1Char(')');
  }
  return out.join(QStringLiteral(";;"));
}

// A text taller than half the screen scrolls inside the box, in a list of fixed size where the
// box's text stood: the box then fits the screen and its buttons stay on it, however many lines
// the text has. The box's own label keeps the text (the box's text()) and is hidden.
void FitTextToScreen(QMessageBox &aBox) {
  // This is the object name Qt gives the text label inside a message box. If the label, the grid
  // or a screen is not found, the box keeps its ordinary layout.
  auto *label = aBox.findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
  auto *grid = qobject_cast<QGridLayout *>(aBox.layout());
  const QScreen *screen = aBox.screen() ? aBox.screen() : QGuiApplication::primaryScreen();
  if (!label || !grid || !screen) return;
  const QRect area = screen->availableGeometry();
  // On an available area of 1920 x 1080 this gives a width of 560 and a room of 540; an area 700
  // wide gives 500. The lower bounds of 200 and 120 keep the text readable on very small screens.
  const int width = std::max(200, std::min(560, area.width() - 200));
  const int room = std::max(120, area.height() / 2);
  const QFontMetrics fm(label->font());
  // The practically unlimited height lets the wrapped text report its full extent, which is then
  // compared with the room.
  const int height = fm.boundingRect(QRect(0, 0, width, INT_MAX), Qt::TextWordWrap, label->text()).height();
  if (height <= room) return;
  auto *scroll = new QScrollArea(&aBox);
  scroll->setObjectName(QStringLiteral("scrollText"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setWidgetResizable(true);
  auto *text = new QLabel(label->text(), scroll);
  text->setObjectName(QStringLiteral("lbText"));
  text->setTextFormat(Qt::PlainText);
  text->setWordWrap(true);
  text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  text->setTextInteractionFlags(Qt::TextSelectableByMouse);
  scroll->setWidget(text);
  // The scroll bar's width is added so that the text keeps about the width it was measured with.
  scroll->setFixedSize(width + scroll->verticalScrollBar()->sizeHint().width(), room);
  // replaceWidget hands over the label's old layout item, which has to be deleted here; the label
  // itself stays a child of the box. A null result means nothing was replaced, so the scroll area
  // is removed again together with its text.
  if (QLayoutItem *was = grid->replaceWidget(label, scroll)) {
    delete was;
    label->hide();
  } else {
    delete scroll;
  }
}

// Asks for the platform plugin actually running, whereas DisplayAvailable judges from environment
// variables and needs no application object.
bool Headless() {
  const QString platform = QGuiApplication::platformName();
  return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}

} // namespace

void TqvkDialogs::SetHandler(TqvkDialogHandler aHandler) {
  QMutexLocker g(&gLock);
  // Replaces the earlier handler for later calls; an Ask that has already taken its copy still
  // uses the old one. An empty handler brings the real dialogs back.
  gHandler = std::move(aHandler);
}

bool TqvkDialogs::HasHandler() {
  QMutexLocker g(&gLock);
  return bool(gHandler);
}

bool TqvkDialogs::DisplayAvailable() {
  const bool x11 = !qEnvironmentVariableIsEmpty("DISPLAY");
  const bool wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
  const QString platforms = qEnvironmentVariable("QT_QPA_PLATFORM").trimmed();
  // With no platform named, either display variable is enough.
  if (platforms.isEmpty()) return x11 || wayland;
  // The list is tried in order until one entry is usable. For "wayland;xcb" with DISPLAY alone
  // set, the first entry is passed over and the second gives true.
  for (const QString &item : platforms.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
    // "name:option=value,..." names the plugin before the colon.
    const QString name = item.section(QLatin1Char(':'), 0, 0).trimmed().toLower();
    if (name == QLatin1String("xcb")) {
      if (x11) return true;
    } else if (name.startsWith(QLatin1String("wayland"))) {
      if (wayland) return true;
    } else if (!name.isEmpty()) {
      // Other plugins, such as offscreen, depend on neither variable, so true here does not mean
      // that a user can see a dialog.
      return true;
    }
  }
  return false;
}

bool TqvkDialogs::UseRussianTexts() {
  static std::once_flag once;
  static bool loaded = false;
  // The attempt is made once per process and its result kept. The application object must exist by
  // the first call, since a call without it uses up the attempt and later ones return false.
  std::call_once(once, [] {
    QCoreApplication *app = QCoreApplication::instance();
    if (!app) return;
    auto *translator = new QTranslator(app);
    // The translator is installed only if its file loaded; it then stays with the application as
    // its parent. After a failure it is deleted, so nothing half-loaded remains.
    loaded = translator->load(QStringLiteral("qtbase_ru"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
             QCoreApplication::installTranslator(translator);
    if (!loaded) delete translator;
  });
  return loaded;
}

std::unique_ptr<QMessageBox> TqvkDialogs::NewMessageBox(QWidget *aParent, const TqvkDialogRequest &aRequest) {
  // Comes before the box is built, so that the texts Qt supplies are already translated.
  UseRussianTexts();
  QMessageBox::Icon icon = QMessageBox::Information;
  switch (aRequest.Type) {
  case TqvkDialogRequest::mtWarning: icon = QMessageBox::Warning; break;
  case TqvkDialogRequest::mtError: icon = QMessageBox::Critical; break;
  case TqvkDialogRequest::mtInformation: icon = QMessageBox::Information; break;
  case TqvkDialogRequest::mtConfirmation: icon = QMessageBox::Question; break;
  }
  const QMessageBox::StandardButton first = aRequest.YesNo ? QMessageBox::Yes : QMessageBox::Ok;
  QMessageBox::StandardButtons buttons = first;
  if (aRequest.YesNo) buttons |= QMessageBox::No;
  if (aRequest.Cancel) buttons |= QMessageBox::Cancel;
  auto box = std::make_unique<QMessageBox>(icon, aRequest.Caption, aRequest.Text, buttons, aParent);
  // The buttons say the same where Qt's translations are not installed.
  const std::pair<QMessageBox::StandardButton, const char16_t *> texts[] = {
      {QMessageBox::Yes, u"Да"}, {QMessageBox::No, u"Нет"}, {QMessageBox::Ok, u"ОК"}, {QMessageBox::Cancel, u"Отмена"}};
  // The table covers every button a request can ask for; button() gives null for those this box
  // lacks, and they are skipped.
  for (const auto &[button, text] : texts)
    if (QAbstractButton *b = box->button(button)) b->setText(QString::fromUtf16(text));
  // Esc and the close button: Cancel where there is one, else No, else OK.
  const QMessageBox::StandardButton escape =
      aRequest.Cancel ? QMessageBox::Cancel : aRequest.YesNo ? QMessageBox::No : QMessageBox::Ok;
  box->setEscapeButton(escape);
  // A default the box lacks (No of an OK box, Cancel without one) falls back as Windows does: No
  // of OK/Cancel is its Cancel, anything else the first button.
  QMessageBox::StandardButton def = first;
  if (aRequest.Default == TqvkDialogRequest::anNo)
    def = aRequest.YesNo ? QMessageBox::No : aRequest.Cancel ? QMessageBox::Cancel : first;
  else if (aRequest.Default == TqvkDialogRequest::anCancel && aRequest.Cancel)
    def = QMessageBox::Cancel;
  box->setDefaultButton(def);
  // Done last because it measures and replaces the label that already holds the text.
  FitTextToScreen(*box);
  return box;
}

// Reduces Qt's button codes to three answers. OK counts as Yes, and a code not listed counts as
// No, so an unexpected result is never taken as consent.
TqvkDialogRequest::TAnswer TqvkDialogs::AnswerOf(int aButton) {
  switch (aButton) {
  case QMessageBox::Yes:
  case QMessageBox::Ok: return TqvkDialogRequest::anYes;
  case QMessageBox::Cancel: return TqvkDialogRequest::anCancel;
  default: return TqvkDialogRequest::anNo;
  }
}

// Builds the box without showing it. The kind of field depends on Items: a drop-down list when
// there are choices, a text line when there are none. Ask finds the field again by its object
// name, so the names set here and looked up there must agree. The child widgets belong to the box
// and go with it.
std::unique_ptr<QDialog> TqvkDialogs::NewInputBox(QWidget *aParent, const TqvkDialogRequest &aRequest) {
  UseRussianTexts();
  auto box = std::make_unique<QDialog>(aParent);
  box->setWindowTitle(aRequest.Caption);
  // The sizes are in the font's average character: a quarter of its width, an eighth of its height.
  const QFontMetrics fm(box->font());
  // The average is taken over the 52 letters. With w = 6 and h = 16, x(164) is 246 pixels and
  // y(14) is 28; the integer division rounds down.
  const int w = fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) / 52;
  const int h = fm.height();
  const auto x = [w](int aUnits) { return aUnits * w / 4; };
  const auto y = [h](int aUnits) { return aUnits * h / 8; };
  auto *prompt = new QLabel(aRequest.Text, box.get());
  prompt->setObjectName(QStringLiteral("lbPrompt"));
  prompt->setWordWrap(true);
  const int width = x(164);
  // The prompt wraps, so its height follows from the width; the field, the buttons and the box
  // height are all placed from it.
  prompt->setGeometry(x(8), y(8), width, prompt->heightForWidth(width));
  QWidget *field = nullptr;
  if (!aRequest.Items.isEmpty()) {
    auto *list = new QComboBox(box.get());
    list->setObjectName(QStringLiteral("cmbValue"));
    list->addItems(aRequest.Items);
    // A value that is not among the choices gives -1, which is raised to 0 and selects the first
    // item.
    list->setCurrentIndex(std::max<qsizetype>(0, aRequest.Items.indexOf(aRequest.Value)));
    field = list;
  } else {
    auto *edit = new QLineEdit(box.get());
    edit->setObjectName(QStringLiteral("edValue"));
    // Zero or less leaves the line edit's own limit in place.
    if (aRequest.MaxLength > 0) edit->setMaxLength(aRequest.MaxLength);
    // The pattern also matches an empty text, so Digits does not force the user to type something.
    // A validator restrains typing, not the text set by setText below.
    if (aRequest.Digits)
      edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\d*")), edit));
    if (aRequest.Password) edit->setEchoMode(QLineEdit::Password);
    edit->setToolTip(aRequest.Hint);
    edit->setText(aRequest.Value);
    // With the proposed text selected, the first key typed replaces it.
    edit->selectAll();
    field = edit;
  }
  field->setGeometry(x(8), prompt->y() + prompt->height() + 5, width, field->sizeHint().height());
  const int top = field->y() + field->height() + 15;
  auto *ok = new QPushButton(aRequest.AcceptText.isEmpty() ? QStringLiteral("ОК") : aRequest.AcceptText, box.get());
  ok->setObjectName(QStringLiteral("btOK"));
  ok->setDefault(true);
  ok->setGeometry(x(38), top, x(50), y(14));
  auto *cancel =
      new QPushButton(aRequest.RejectText.isEmpty() ? QStringLiteral("Отмена") : aRequest.RejectText, box.get());
  cancel->setObjectName(QStringLiteral("btCancel"));
  cancel->setGeometry(x(92), top, x(50), y(14));
  QObject::connect(ok, &QPushButton::clicked, box.get(), &QDialog::accept);
  QObject::connect(cancel, &QPushButton::clicked, box.get(), &QDialog::reject);
  // The size is fixed because the children are placed by hand and no layout would move them.
  box->setFixedSize(x(180), top + y(14) + 13);
  field->setFocus();
  return box;
}

// The result is an int with two origins: messages return a TAnswer, while the other kinds return
// true or false. Callers compare both with anYes, so anYes has to stay equal to true, that is 1.
// vValue is written only on acceptance, unless a handler decides otherwise.
int TqvkDialogs::Ask(QWidget *aParent, const TqvkDialogRequest &aRequest, QString &vValue) {
  TqvkDialogHandler handler;
  {
    // The handler is copied under the lock and called after it is released. It can therefore open
    // another dialog or set a new handler without blocking on the mutex.
    QMutexLocker g(&gLock);
    handler = gHandler;
  }
  // Comes before the display check, so a handler can answer on a headless platform. It gets the
  // request but not the parent widget.
  if (handler) return handler(aRequest, vValue);
  if (Headless()) {
    // Nobody could answer a modal dialog here; it would wait for ever.
    // Named by the program that could not show it.
    std::fprintf(stderr, "%s: dialog not shown without a display: %s\n",
                 qPrintable(QCoreApplication::applicationName()), qPrintable(aRequest.Text));
    // Counts as a refusal, and vValue stays as the caller passed it.
    return TqvkDialogRequest::anNo;
  }
  // The two box builders do this themselves; here it covers the check list and the file dialogs,
  // which are built in place.
  UseRussianTexts();
  switch (aRequest.Kind) {
  case TqvkDialogRequest::dkMessage: {
    const std::unique_ptr<QMessageBox> box = NewMessageBox(aParent, aRequest);
    return AnswerOf(Exec(*box));
  }
  case TqvkDialogRequest::dkInput: {
    const std::unique_ptr<QDialog> box = NewInputBox(aParent, aRequest);
    if (Exec(*box) != QDialog::Accepted) return false;
    // The box holds one of the two fields, so finding the list decides which to read. This must
    // happen before box goes out of scope and takes the field with it.
    if (const auto *list = box->findChild<QComboBox *>(QStringLiteral("cmbValue")))
      vValue = list->currentText();
    else
      vValue = box->findChild<QLineEdit *>(QStringLiteral("edValue"))->text();
    return true;
  }
  case TqvkDialogRequest::dkCheckList: {
    QDialog box(aParent);
    box.setWindowTitle(aRequest.Caption);
    auto *layout = new QVBoxLayout(&box);
    layout->addWidget(new QLabel(aRequest.Text, &box));
    auto *list = new QListWidget(&box);
    list->setObjectName(QStringLiteral("CheckList"));
    list->setFixedWidth(345);
    // Holds one mark per row, in row order, and is the real state; the check boxes merely display
    // it. The click handler refers to it directly, which works because clicks arrive while Exec
    // runs in this same scope.
    QList<bool> marks;
    for (const QString &item : aRequest.Items) {
      // Not user-checkable: a click anywhere on the row toggles it once, the box included.
      auto *row = new QListWidgetItem(item, list);
      row->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
      row->setCheckState(Qt::Unchecked);
      marks << false;
    }
    const bool allRow = aRequest.AllRow;
    QObject::connect(list, &QListWidget::itemClicked, &box, [list, &marks, allRow](QListWidgetItem *aItem) {
      const int row = list->row(aItem);
      if (allRow)
        ToggleWithAllRow(marks, row);
      else
        marks[row] = !marks[row];
      // All rows are redrawn because one click can change many marks when the first row stands for
      // all.
      for (int i = 0; i < list->count(); ++i) list->item(i)->setCheckState(marks[i] ? Qt::Checked : Qt::Unchecked);
    });
    layout->addWidget(list);
    auto *buttons = new QDialogButtonBox(&box);
    buttons->addButton(aRequest.AcceptText.isEmpty() ? QStringLiteral("ОК") : aRequest.AcceptText,
                       QDialogButtonBox::AcceptRole);
    buttons->addButton(aRequest.RejectText.isEmpty() ? QStringLiteral("Отмена") : aRequest.RejectText,
                       QDialogButtonBox::RejectRole);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &box, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &box, &QDialog::reject);
    layout->addWidget(buttons);
    if (Exec(box) != QDialog::Accepted) return false;
    QStringList marked;
    for (int i = 0; i < list->count(); ++i)
      if (marks[i]) marked << list->item(i)->text();
    // The marked texts travel in one string with a line break between them, and CheckList splits
    // it again. An item must therefore contain no line break itself, or it will not be recognised
    // on the way back.
    vValue = marked.join(QLatin1Char('\n'));
    return true;
  }
  case TqvkDialogRequest::dkOpenFile:
  case TqvkDialogRequest::dkSaveFile: {
    QFileDialog box(aParent, aRequest.Caption, aRequest.Value, QtFilter(aRequest.Filter));
    if (aRequest.Kind == TqvkDialogRequest::dkOpenFile) {
      box.setAcceptMode(QFileDialog::AcceptOpen);
      box.setFileMode(QFileDialog::ExistingFile);
    } else {
      box.setAcceptMode(QFileDialog::AcceptSave);
      // A file to be saved need not exist yet, while opening demands one that does.
      box.setFileMode(QFileDialog::AnyFile);
    }
    if (Exec(box) != QDialog::Accepted || box.selectedFiles().isEmpty()) return false;
    vValue = box.selectedFiles().constFirst();
    return true;
  }
  }
  return false;
}

int TqvkDialogs::Exec(QDialog &aDialog) {
  // A count rather than a flag, because a dialog can open another: with two open it is 2, and when
  // the inner one returns it is 1, so Showing still says true. Requests answered by a handler or
  // refused for lack of a display never reach it.
  ++gShowing;
  const int r = aDialog.exec();
  --gShowing;
  return r;
}

bool TqvkDialogs::Showing() { return gShowing > 0; }

void TqvkDialogs::CancelShowing() {
  // Innermost first; a dialog that will not close ends the walk.
  while (auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget())) {
    // Rejecting hides the dialog at once, so the next one out becomes the active modal widget
    // within this same loop. The Exec calls themselves return later, when control gets back to
    // their event loops. A modal widget that is not a QDialog also ends the walk.
    dialog->reject();
    if (QApplication::activeModalWidget() == dialog) break;
  }
}

bool TqvkDialogs::Message(QWidget *aParent, const QString &aCaption, const QString &aText,
                          TqvkDialogRequest::TType aType, bool aYesNo, TqvkDialogRequest::TAnswer aDefault) {
  TqvkDialogRequest r;
  r.Caption = aCaption;
  r.Text = aText;
  r.Type = aType;
  r.YesNo = aYesNo;
  r.Default = aDefault;
  // With a plain OK box, Esc and the close button count as OK, so the result is true for them as
  // well.
  return Question(aParent, r) == TqvkDialogRequest::anYes;
}

bool TqvkDialogs::Confirm(QWidget *aParent, const QString &aCaption, const QString &aText,
                          TqvkDialogRequest::TType aType) {
  TqvkDialogRequest r;
  r.Caption = aCaption;
  r.Text = aText;
  r.Type = aType;
  // The Cancel button also becomes the target of Esc and the close button, so dismissing the box
  // gives false.
  r.Cancel = true;
  return Question(aParent, r) == TqvkDialogRequest::anYes;
}

TqvkDialogRequest::TAnswer TqvkDialogs::Question(QWidget *aParent, const TqvkDialogRequest &aRequest) {
  // Works on a copy so that Kind can be forced to a message whatever the caller had set.
  TqvkDialogRequest r = aRequest;
  r.Kind = TqvkDialogRequest::dkMessage;
  QString unused;
  const int answer = Ask(aParent, r, unused);
  // A box without a Cancel button has none to answer with: what it has for "not yes" is No.
  if (answer == TqvkDialogRequest::anYes) return TqvkDialogRequest::anYes;
  // If a handler answers anCancel to a Yes/No box, the caller receives anNo. Any number that is
  // neither Yes nor Cancel becomes No too.
  return answer == TqvkDialogRequest::anCancel && r.Cancel ? TqvkDialogRequest::anCancel : TqvkDialogRequest::anNo;
}

bool TqvkDialogs::InputQuery(QWidget *aParent, const QString &aCaption, const QString &aPrompt, QString &vValue) {
  return AskText(aParent, aCaption, aPrompt, false, vValue);
}

bool TqvkDialogs::AskText(QWidget *aParent, const QString &aCaption, const QString &aPrompt, bool aPassword,
                          QString &vValue, const QStringList &aItems, const QString &aAccept, const QString &aReject) {
  TqvkDialogRequest r;
  r.Caption = aCaption;
  r.Text = aPrompt;
  r.Password = aPassword;
  r.Items = aItems;
  r.AcceptText = aAccept;
  r.RejectText = aReject;
  return Input(aParent, r, vValue);
}

bool TqvkDialogs::Input(QWidget *aParent, const TqvkDialogRequest &aRequest, QString &vValue) {
  TqvkDialogRequest r = aRequest;
  r.Kind = TqvkDialogRequest::dkInput;
  // The caller's variable supplies the starting text, replacing any Value in the request. The
  // answer goes into a separate copy, so a refusal leaves vValue unchanged.
  r.Value = vValue;
  QString answer = vValue;
  // With choices, only one of them counts as an answer.
  if (Ask(aParent, r, answer) != TqvkDialogRequest::anYes || (!r.Items.isEmpty() && !r.Items.contains(answer)))
    return false;
  // The check against Items matters for handlers, which can return any text; the drop-down list
  // itself offers nothing else.
  vValue = answer;
  return true;
}

bool TqvkDialogs::AskFile(QWidget *aParent, TqvkDialogRequest::TKind aKind, const QString &aCaption,
                          const QString &aValue, const QString &aFilter, QString &vFileName) {
  TqvkDialogRequest r;
  r.Kind = aKind;
  r.Caption = aCaption;
  r.Value = aValue;
  r.Filter = aFilter;
  QString answer;
  // Acceptance with an empty name is treated as a refusal, so true guarantees a non-empty
  // vFileName.
  if (Ask(aParent, r, answer) != TqvkDialogRequest::anYes || answer.isEmpty()) return false;
  vFileName = answer;
  return true;
}

bool TqvkDialogs::OpenFile(QWidget *aParent, const QString &aCaption, const QString &aFolder,
                           const QString &aFilter, QString &vFileName) {
  return AskFile(aParent, TqvkDialogRequest::dkOpenFile, aCaption, aFolder, aFilter, vFileName);
}

bool TqvkDialogs::SaveFile(QWidget *aParent, const QString &aCaption, const QString &aFileName,
                           const QString &aFilter, QString &vFileName) {
  return AskFile(aParent, TqvkDialogRequest::dkSaveFile, aCaption, aFileName, aFilter, vFileName);
}

bool TqvkDialogs::ChooseItem(QWidget *aParent, const QString &aCaption, const QString &aPrompt,
                             const QStringList &aItems, const QString &aAccept, const QString &aReject,
                             QString &vValue) {
  // vValue chooses the item selected at first and receives the chosen one. With an empty aItems
  // the user gets a free text field instead of a list.
  return AskText(aParent, aCaption, aPrompt, false, vValue, aItems, aAccept, aReject);
}

// Row 0 stands for all the others. From off, on, off, toggling row 2 turns every other row on, so
// row 0 follows: on, on, on. Toggling row 1 then gives off, off, on. An index outside the list
// changes nothing.
void TqvkDialogs::ToggleWithAllRow(QList<bool> &vMarks, int aRow) {
  if (aRow < 0 || aRow >= vMarks.size()) return;
  vMarks[aRow] = !vMarks[aRow];
  if (aRow == 0) {
    for (qsizetype i = 1; i < vMarks.size(); ++i) vMarks[i] = vMarks[0];
    // Returns early so that row 0 keeps its new state; in a list of one row the check below would
    // find nothing unmarked and always turn it on.
    return;
  }
  bool all = true;
  for (qsizetype i = 1; i < vMarks.size(); ++i) all = all && vMarks[i];
  vMarks[0] = all;
}

bool TqvkDialogs::CheckList(QWidget *aParent, const QString &aCaption, const QString &aPrompt,
                            const QStringList &aItems, bool aAllRow, const QString &aAccept, const QString &aReject,
                            QList<bool> &vMarked) {
  TqvkDialogRequest r;
  r.Kind = TqvkDialogRequest::dkCheckList;
  r.Caption = aCaption;
  r.Text = aPrompt;
  r.Items = aItems;
  r.AcceptText = aAccept;
  r.RejectText = aReject;
  r.AllRow = aAllRow;
  QString answer;
  if (Ask(aParent, r, answer) != TqvkDialogRequest::anYes) return false;
  // Splitting an empty answer would otherwise give one empty part. Accepting with nothing marked
  // thus yields an empty list, and CheckList still returns true.
  const QStringList marked = answer.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  vMarked.clear();
  // Gives one mark per item in the order of aItems, the row for all included. Items are matched by
  // text, so two with the same text get the same mark.
  for (const QString &item : aItems) vMarked << marked.contains(item);
  return true;
}

bool TqvkDialogs::PasswordQuery(QWidget *aParent, const QString &aCaption, const QString &aPrompt, QString &vValue) {
  // Nothing is proposed: a password box never shows what was typed before.
  QString typed;
  if (!AskText(aParent, aCaption, aPrompt, true, typed)) return false;
  // Reached on acceptance alone, so cancelling keeps the caller's earlier password; an accepted
  // empty entry replaces it.
  vValue = typed;
  return true;
}
