/*
 * Builds and runs a message box that can close itself after a number of seconds. TaskMessageDlg
 * either hands the question to TqvkDialogs::Message, without building a dialog, or gets a dialog
 * from NewTaskMessageDlg, sets its handlers and runs it modally. Showing the dialog notes the
 * clock and starts a timer; each timeout passes the elapsed milliseconds to Tick, which calls
 * OnTimer and ends the dialog as mrCancel when the time is up. A button goes through Clicked,
 * where OnButtonClicked may keep the dialog open.
 */
#include "uTaskDialogEx.h"

#include <QApplication>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "qvkDialogs.h"

QString TaskDialogCaption(const QString &aCaption, TMsgDlgType aType) {
  if (!aCaption.isEmpty()) return aCaption;
  switch (aType) {
  case mtWarning: return QStringLiteral("Предупреждение");
  case mtError: return QStringLiteral("Ошибка");
  case mtInformation: return QStringLiteral("Информация");
  case mtConfirmation: return QStringLiteral("Подтверждение");
  default: return QString();
  }
}

TTaskDialogEx::TTaskDialogEx(const QString &aCaption, const QString &aTitle, const QString &aText, TMsgDlgType aType,
                             unsigned aButtons, QWidget *aOwner, TqvkClock &aClock)
    : QDialog(aOwner), FClock(aClock) {
  setObjectName(QStringLiteral("TaskDialogEx"));
  setWindowTitle(TaskDialogCaption(aCaption, aType));
  // As wide as a system task dialog: a short message stays on one line.
  setMinimumWidth(360);
  auto *lay = new QVBoxLayout(this);
  auto *top = new QHBoxLayout;
  // SP_CustomBase stands for "no icon": mtCustom leaves it as it is, and the picture label is then
  // not created.
  QStyle::StandardPixmap icon = QStyle::SP_CustomBase;
  switch (aType) {
  case mtWarning: icon = QStyle::SP_MessageBoxWarning; break;
  case mtError: icon = QStyle::SP_MessageBoxCritical; break;
  case mtInformation: icon = QStyle::SP_MessageBoxInformation; break;
  case mtConfirmation: icon = QStyle::SP_MessageBoxQuestion; break;
  default: break;
  }
  if (icon != QStyle::SP_CustomBase) {
    auto *pic = new QLabel(this);
    pic->setPixmap(style()->standardIcon(icon).pixmap(32, 32));
    pic->setAlignment(Qt::AlignTop);
    top->addWidget(pic);
  }
  auto *texts = new QVBoxLayout;
  auto *title = new QLabel(aTitle, this);
  title->setObjectName(QStringLiteral("Title"));
  QFont tf = title->font();
  tf.setBold(true);
  tf.setPointSize(tf.pointSize() + 2);
  title->setFont(tf);
  title->setWordWrap(true);
  title->setVisible(!aTitle.isEmpty());
  auto *text = new QLabel(aText, this);
  text->setObjectName(QStringLiteral("Text"));
  text->setWordWrap(true);
  texts->addWidget(title);
  texts->addWidget(text);
  top->addLayout(texts, 1);
  lay->addLayout(top);
  FExpandedLabel = new QLabel(this);
  FExpandedLabel->setObjectName(QStringLiteral("ExpandedText"));
  FExpandedLabel->hide();
  auto *bottom = new QHBoxLayout;
  FExpand = new QToolButton(this);
  FExpand->setObjectName(QStringLiteral("btExpand"));
  FExpand->setText(QStringLiteral("Подробнее"));
  FExpand->setCheckable(true);
  FExpand->hide();
  connect(FExpand, &QToolButton::toggled, this, &TTaskDialogEx::SetExpanded);
  bottom->addWidget(FExpand);
  FButtons = new QDialogButtonBox(this);
  // Holds the bit, the Qt button and the modal result. mbYes | mbNo is 3 and matches the second
  // and third entries, giving Yes and No; a bit with no entry adds no button.
  const std::pair<unsigned, std::pair<QDialogButtonBox::StandardButton, int>> map[] = {
      {mbOK, {QDialogButtonBox::Ok, mrOk}},         {mbYes, {QDialogButtonBox::Yes, mrYes}},
      {mbNo, {QDialogButtonBox::No, mrNo}},         {mbCancel, {QDialogButtonBox::Cancel, mrCancel}},
      {mbRetry, {QDialogButtonBox::Retry, mrRetry}}, {mbClose, {QDialogButtonBox::Close, mrClose}}};
  for (const auto &m : map)
    if (aButtons & m.first) {
      QPushButton *b = FButtons->addButton(m.second.first);
      const int result = m.second.second;
      connect(b, &QPushButton::clicked, this, [this, result] { Clicked(result); });
    }
  bottom->addWidget(FButtons, 1);
  lay->addLayout(bottom);
  lay->addWidget(FExpandedLabel);
  FTimer = new QTimer(this);
  FTimer->setInterval(200);
  connect(FTimer, &QTimer::timeout, this,
          [this] { Tick(unsigned(FClock.MonotonicMs() - FOpened)); });
}

void TTaskDialogEx::SetCloseAfter(unsigned aSeconds) {
  FCloseAfter = aSeconds;
  if (aSeconds > 0) {
    FExpandedLabel->setText(QStringLiteral("Окно закроется через ") + QString::number(aSeconds) +
                            QStringLiteral(" секунд"));
    FExpand->show();
  }
}

void TTaskDialogEx::SetExpanded(bool aValue) {
  FExpanded = aValue;
  FExpandedLabel->setVisible(aValue);
  // The button's toggled signal calls this method, and setChecked sends that signal when the state
  // changes. The exchange ends once both agree.
  if (FExpand->isChecked() != aValue) FExpand->setChecked(aValue);
}

QString TTaskDialogEx::ExpandedText() const { return FExpandedLabel->text(); }

// Counting starts when the dialog appears, not when it is built; showing it again starts the time
// anew.
void TTaskDialogEx::showEvent(QShowEvent *aEvent) {
  QDialog::showEvent(aEvent);
  FOpened = FClock.MonotonicMs();
  FTimer->start();
}

void TTaskDialogEx::Tick(unsigned aTickCount) {
  bool reset = false;
  if (OnTimer) OnTimer(this, aTickCount, reset);
  // A reset takes effect from the next timeout: this call goes on with the aTickCount it was
  // given.
  if (reset) FOpened = FClock.MonotonicMs();
  if (FCloseAfter == 0) return;
  // Signed: a tick that comes late (past the whole time) closes the dialog too.
  const qint64 remaining = (qint64(FCloseAfter) * 1000 - qint64(aTickCount)) / 1000;
  // With FCloseAfter 5, a tick at 200 ms gives 4800 / 1000 = 4 and one at 4000 gives 1; at 4200
  // the 800 left divide to 0 and the dialog closes. The label is rewritten only while expanded.
  if (remaining > 0) {
    if (FExpanded)
      FExpandedLabel->setText(QStringLiteral("Окно закроется через ") + QString::number(remaining) +
                              QStringLiteral(" секунд(ы)"));
    return;
  }
  FOpened = FClock.MonotonicMs();
  FTimer->stop();
  done(mrCancel);
}

void TTaskDialogEx::Clicked(int aResult) {
  bool canClose = true;
  if (OnButtonClicked) OnButtonClicked(this, aResult, canClose);
  if (canClose) done(aResult);
}

int TaskMessageDlg(const QString &Caption, const QString &Title, const QString &Text, TMsgDlgType DlgType,
                   unsigned Buttons, unsigned CloseAfter, TTaskDialogEx::TTimerEvent OnTimer,
                   TTaskDialogEx::TButtonClicked OnButtonClicked, TqvkClock &aClock) {
  const QString platform = QGuiApplication::platformName();
  if (TqvkDialogs::HasHandler() || platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) {
    // Answered through the seam: Yes/No when both are there, else OK or cancel.
    const bool yesNo = (Buttons & mbYes) && (Buttons & mbNo);
    // Indexed by DlgType, so the order has to follow TMsgDlgType from mtWarning = 0 on; the fifth
    // entry shows mtCustom as information.
    static const TqvkDialogRequest::TType types[] = {TqvkDialogRequest::mtWarning, TqvkDialogRequest::mtError,
                                                     TqvkDialogRequest::mtInformation,
                                                     TqvkDialogRequest::mtConfirmation,
                                                     TqvkDialogRequest::mtInformation};
    const QString text = Title.isEmpty() ? Text : Title + QStringLiteral("\r\n") + Text;
    const bool ok = TqvkDialogs::Message(QApplication::activeWindow(), TaskDialogCaption(Caption, DlgType), text,
                                         types[DlgType], yesNo);
    if (yesNo) return ok ? mrYes : mrNo;
    // The answer is only yes or no, so a result is picked from the buttons asked for: mbRetry |
    // mbCancel gives mrRetry on yes and mrCancel on no, and Buttons of 0 counts as mbOK.
    if (ok) return (Buttons & mbOK) || !Buttons ? mrOk : (Buttons & mbRetry ? mrRetry : mrClose);
    return mrCancel;
  }
  const std::unique_ptr<TTaskDialogEx> d = NewTaskMessageDlg(Caption, Title, Text, DlgType, Buttons, CloseAfter, aClock);
  // The handlers are set before the dialog runs, so the first tick already finds them.
  d->OnTimer = std::move(OnTimer);
  d->OnButtonClicked = std::move(OnButtonClicked);
  const int r = TqvkDialogs::Exec(*d);
  // Escape and the window's close button end a QDialog with Rejected, which is 0 and not the
  // result of a button; the caller gets mrCancel for it.
  return r == QDialog::Rejected ? mrCancel : r;
}

std::unique_ptr<TTaskDialogEx> NewTaskMessageDlg(const QString &Caption, const QString &Title, const QString &Text,
                                                 TMsgDlgType DlgType, unsigned Buttons, unsigned CloseAfter,
                                                 TqvkClock &aClock) {
  auto d = std::make_unique<TTaskDialogEx>(Caption, Title, Text, DlgType, Buttons, QApplication::activeWindow(), aClock);
  d->SetCloseAfter(CloseAfter);
  return d;
}
