/*
 * Keeps the code and its expiry in FData, FDateExpire and FTimeExpire, with the edits as mirrors:
 * the setters write a field and refresh its edit with signals blocked, while typing comes back
 * through textChanged, DateEdited and TimeEdited. Scan stops the terminal, hooks the device's
 * callbacks and starts a read, whose result travels through SpecQRReaded to SetData. The hint
 * label doubles as the flag that a scan is waiting, which Unhook and done() test. Saving and
 * closing both pass through done(); deleting goes straight to the base class.
 */
#include "uUserSpecQR.h"

#include <QAction>
#include <QDateEdit>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>
#include <QTimeEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

#include "BIOClassesUnt.h"
#include "qvkDialogs.h"
#include "uBusyRunner.h"
#include "uDateEdit.h"
#include "uUserPerson.h"
#include "uDialogButtons.h"
#include "uKeyEditorContext.h"
#include "uUserQR.h"
#include "uWindowThread.h"

namespace {

// Rounds to the millisecond: 0.75 gives 64800000 ms, 18:00. The clamp keeps 1.0 at 23:59:59.999,
// where addMSecs would wrap to midnight.
QTime TimeOf(TDateTime aFraction) {
  const int ms = int(std::llround(aFraction * 86400000.0));
  return QTime(0, 0).addMSecs(std::clamp(ms, 0, 86399999));
}
TDateTime FractionOf(const QTime &aTime) { return QTime(0, 0).msecsTo(aTime) / 86400000.0; }

// A runner handed in covers this window while one of its exchanges runs, then its host again.
class THostedHere {
public:
  // FWas is read before the body calls SetHost, so it holds the previous host. Being a QPointer,
  // it turns null if that host dies meanwhile, and no dangling pointer is handed back.
  THostedHere(TBusyRunner &aRunner, QWidget *aHost) : FRunner(aRunner), FWas(aRunner.Host()) { FRunner.SetHost(aHost); }
  ~THostedHere() { FRunner.SetHost(FWas); }
  THostedHere(const THostedHere &) = delete;
  THostedHere &operator=(const THostedHere &) = delete;

private:
  TBusyRunner &FRunner;
  QPointer<QWidget> FWas;
};

} // namespace

TfmUserSpecQR::TfmUserSpecQR(QWidget *aParent, TBIODevice *aDevice, TqvkClock &aClock)
    : QDialog(aParent), FDevice(aDevice), FClock(aClock) {
  FOwnRunner = FRunner = new TBusyRunner(this);
  FRunner->SetClock(aClock);
  // As the key editor's: shown at once.
  FRunner->OverlayDelayMs = 0;
  setObjectName(QStringLiteral("fmUserSpecQR"));
  setWindowTitle(QStringLiteral("Специальный QR-код"));
  auto *root = new QVBoxLayout(this);
  auto *codeRow = new QHBoxLayout;
  codeRow->addWidget(new QLabel(QStringLiteral("Значение: ")));
  edSpecQRCode = new QLineEdit;
  edSpecQRCode->setObjectName(QStringLiteral("edSpecQRCode"));
  edSpecQRCode->setMinimumWidth(260);
  // A comma cannot be part of the code.
  edSpecQRCode->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[^,]*")), edSpecQRCode));
  codeRow->addWidget(edSpecQRCode, 1);
  root->addLayout(codeRow);

  auto *group = new QGroupBox(QStringLiteral("  Срок действия до "));
  auto *form = new QFormLayout(group);
  auto *dateExpire = new TDateEdit;
  dateExpire->SetClock(Clock());
  edDateExpire = dateExpire;
  edDateExpire->setObjectName(QStringLiteral("edDateExpire"));
  edTimeExpire = new QTimeEdit;
  edTimeExpire->setObjectName(QStringLiteral("edTimeExpire"));
  edTimeExpire->setDisplayFormat(QStringLiteral("HH:mm:ss"));
  // Wrapping lets the hour step from 23 to 0 and back, the jump TimeEdited turns into a change of
  // date.
  edTimeExpire->setWrapping(true);
  form->addRow(QStringLiteral("дата окончания: "), edDateExpire);
  form->addRow(QStringLiteral("время окончания: "), edTimeExpire);
  root->addWidget(group);

  lbHoldSpecQR = new QLabel(QStringLiteral("поднесите QR-код"));
  lbHoldSpecQR->setObjectName(QStringLiteral("lbHoldSpecQR"));
  lbHoldSpecQR->setStyleSheet(QStringLiteral("color: green; font-weight: bold;"));
  lbHoldSpecQR->setAlignment(Qt::AlignCenter);
  lbHoldSpecQR->hide();
  root->addWidget(lbHoldSpecQR);

  btActionPicture = NewActionButton();
  root->addLayout(SaveCloseRow(btActionPicture, btSave, btClose));

  pmAction = new QMenu(this);
  miScanQR = pmAction->addAction(QStringLiteral("Сканировать"));
  miShowQR = pmAction->addAction(QStringLiteral("Показать"));
  pmAction->addSeparator();
  miDelQR = pmAction->addAction(QStringLiteral("Удалить"));
  miScanQR->setObjectName(QStringLiteral("miScanQR"));
  miShowQR->setObjectName(QStringLiteral("miShowQR"));
  miDelQR->setObjectName(QStringLiteral("miDelQR"));
  btActionPicture->setMenu(pmAction);
  connect(pmAction, &QMenu::aboutToShow, this, [this] { miShowQR->setEnabled(!Data().isEmpty()); });
  connect(miScanQR, &QAction::triggered, this, &TfmUserSpecQR::Scan);
  connect(miShowQR, &QAction::triggered, this, &TfmUserSpecQR::ShowQR);
  connect(miDelQR, &QAction::triggered, this, &TfmUserSpecQR::DeleteQR);

  // accept() and reject() both reach the overridden done(), so saving during a waiting scan asks
  // the same question as closing.
  connect(btSave, &QPushButton::clicked, this, &QDialog::accept);
  connect(btClose, &QPushButton::clicked, this, &QDialog::reject);
  connect(edSpecQRCode, &QLineEdit::textChanged, this, [this](const QString &aText) {
    FData = aText.trimmed();
    UpdateSaveButton();
  });
  connect(edDateExpire, &QDateEdit::dateChanged, this, &TfmUserSpecQR::DateEdited);
  connect(edTimeExpire, &QTimeEdit::timeChanged, this, &TfmUserSpecQR::TimeEdited);
  ShowDate();
  ShowTime();
  UpdateSaveButton();
}

// Unhook reads the hint label, which still exists here; the base destructor deletes it later with
// the other children.
TfmUserSpecQR::~TfmUserSpecQR() {
  ReleaseUserQR(this);
  Unhook();
}

// A hint that is not hidden is the sign that Scan's handlers are installed, so call this before
// hiding it. isHidden() reads the label's own flag and works even when the window itself is not on
// screen.
void TfmUserSpecQR::Unhook() {
  if (FDevice && !lbHoldSpecQR->isHidden()) {
    FDevice->OnQRReaded = nullptr;
    FDevice->OnEventWork = nullptr;
  }
}

void TfmUserSpecQR::SetData(const QString &aValue) {
  FData = aValue;
  // Without the block textChanged would fire and write the trimmed text over FData.
  const QSignalBlocker block(edSpecQRCode);
  edSpecQRCode->setText(aValue);
  UpdateSaveButton();
}

void TfmUserSpecQR::ShowDate() {
  const QSignalBlocker block(edDateExpire);
  edDateExpire->setDate(FDateExpire > 0 ? TDateEdit::DateOf(FDateExpire) : TDateEdit::NoDate());
}

void TfmUserSpecQR::ShowTime() {
  const QSignalBlocker block(edTimeExpire);
  edTimeExpire->setTime(TimeOf(FTimeExpire));
}

void TfmUserSpecQR::SetDateExpire(TDateTime aValue) {
  FDateExpire = aValue;
  ShowDate();
  UpdateSaveButton();
}

void TfmUserSpecQR::SetTimeExpire(TDateTime aValue) {
  FTimeExpire = aValue;
  ShowTime();
}

TDateTime TfmUserSpecQR::DateTimeExpire() const {
  if (FDateExpire <= 0) return 0;
  return std::trunc(FDateExpire) + FTimeExpire;
}

// Splits a combined value: 45000.75 becomes day 45000 and time 0.75, 18:00. fabs keeps the time
// positive for a negative value, -1.25 giving day -1 and 0.25.
void TfmUserSpecQR::SetDateTimeExpire(TDateTime aValue) {
  const TDateTime days = std::trunc(aValue);
  SetTimeExpire(std::fabs(aValue - days));
  SetDateExpire(days);
}

void TfmUserSpecQR::UpdateSaveButton() { btSave->setEnabled(!Data().isEmpty() && FDateExpire != 0); }

void TfmUserSpecQR::DateEdited() {
  FDateExpire = DaysOfDate(edDateExpire->date());
  UpdateSaveButton();
}

void TfmUserSpecQR::TimeEdited() {
  // FTimeExpire must keep the old time until the date is settled, as the two hours are compared.
  // From 00:30 on day 45000, one hour down gives 23:30 on day 44999; from 23:30, one hour up gives
  // 00:30 on the next day. Only a jump between hours 0 and 23 counts, and a date of 0 stays 0.
  const int oldHour = TimeOf(FTimeExpire).hour();
  const int newHour = edTimeExpire->time().hour();
  // Rolling the time over midnight moves the date with it.
  if (FDateExpire != 0 && oldHour == 0 && newHour == 23)
    SetDateExpire(FDateExpire - 1);
  else if (FDateExpire != 0 && oldHour == 23 && newHour == 0)
    SetDateExpire(FDateExpire + 1);
  FTimeExpire = FractionOf(edTimeExpire->time());
  UpdateSaveButton();
}

void TfmUserSpecQR::showEvent(QShowEvent *e) {
  QDialog::showEvent(e);
  lbHoldSpecQR->hide();
  // Only a window with neither date nor code gets the default, the end of tomorrow by the given
  // clock; an expiry handed in before showing stays.
  if (FDateExpire == 0 && Data().isEmpty()) {
    SetDateExpire(DaysOfDate(DateTimeToQDateTime(Clock().WallNow()).date().addDays(1)));
    SetTimeExpire(FractionOf(QTime(23, 59, 59)));
  }
  UpdateSaveButton();
}

void TfmUserSpecQR::SetRunner(TBusyRunner *aRunner) { FRunner = aRunner ? aRunner : FOwnRunner; }

void TfmUserSpecQR::Scan() {
  if (!FDevice) return;
  bool aborted = false, cancelled = false;
  {
    const THostedHere hosted(*FRunner, this);
    // The terminal stops what it does, then starts the read.
    TBusyRunner::TScope scope(*FRunner, lbHoldSpecQR->text());
    FRunner->Run(FDevice, QString(), [&aborted](TBIODevice &aDevice) { aborted = aDevice.Abort(); });
    if (aborted && !scope.Cancelled()) {
      lbHoldSpecQR->show();
      // A result raised on the connection's thread is handled on the window's.
      const QPointer<TfmUserSpecQR> self(this);
      // What the result asks of the terminal goes on a worker too, under the overlay.
      FDevice->OnEventWork = RunnerEventWork(*FRunner, FDevice, QStringLiteral("Чтение QR-кода"));
      // Installed before the read is started, so that a quick result finds its handler.
      FDevice->OnQRReaded = [self](TBIODevice *aDevice, const QString &aText) {
        InWindowThread(self, [self, aDevice, aText] { self->SpecQRReaded(aDevice, aText); });
      };
      FRunner->Run(FDevice, QString(), [](TBIODevice &aDevice) { aDevice.ReadNewSpecQR(-1); });
    }
    cancelled = scope.Cancelled();
  }
  // Unhook must come before hide(), or it would find the hint hidden and leave the handlers
  // installed.
  if (cancelled) {
    // Whatever the terminal began is not waited for: a late result changes nothing.
    Unhook();
    lbHoldSpecQR->hide();
    return;
  }
  if (!aborted)
    TqvkDialogs::Message(this, QStringLiteral("Отмена операции"),
                         QStringLiteral("Невозможно прервать операцию, воспользуйтесь меню прибора или повторите попытку позднее!"),
                         TqvkDialogRequest::mtInformation, false);
}

void TfmUserSpecQR::SpecQRReaded(TBIODevice *, const QString &aText) {
  lbHoldSpecQR->hide();
  const QString code = aText.trimmed();
  // Blank text and "0" both count as a failed read and leave the current code alone.
  const bool read = !code.isEmpty() && code != QLatin1String("0");
  if (OnScanFinished) OnScanFinished(read ? QStringLiteral("QR-код считан!") : QStringLiteral("Ошибка чтения QR-кода!"));
  if (!read || aText == edSpecQRCode->text()) return;
  // setText does not consult the edit's validator, so a scanned comma has to be caught here.
  if (aText.contains(QLatin1Char(','))) {
    TqvkDialogs::Message(this, QStringLiteral("Регистрация специального QR-кода"),
                         QStringLiteral("QR-код \"") + aText + QStringLiteral("\" не должен содержать символ (,)!"),
                         TqvkDialogRequest::mtInformation, false);
    return;
  }
  SetData(aText);
}

void TfmUserSpecQR::SetQRWindow(TfmUserQR *aWindow) { FQRWindow = aWindow; }

// Leaves signals on, unlike SetData, so the text runs through textChanged into FData as typing
// does.
void TfmUserSpecQR::TypeCode(const QString &aCode) { edSpecQRCode->setText(aCode); }
QString TfmUserSpecQR::CodeText() const { return edSpecQRCode->text(); }
void TfmUserSpecQR::ChooseScan() { miScanQR->trigger(); }
void TfmUserSpecQR::ChooseShow() { miShowQR->trigger(); }
void TfmUserSpecQR::ChooseDelete() { miDelQR->trigger(); }
bool TfmUserSpecQR::CanSave() const { return btSave->isEnabled(); }
void TfmUserSpecQR::PressSave() { btSave->click(); }
bool TfmUserSpecQR::ScanHintShown() const { return !lbHoldSpecQR->isHidden(); }

void TfmUserSpecQR::ShowQR() {
  if (Data().isEmpty()) return;
  ShowUserQR(FQRWindow, this, Data());
}

// The way to hand back an empty code, since the save button is disabled without one: the fields
// are cleared and the window ends as Accepted.
void TfmUserSpecQR::DeleteQR() {
  if (!TqvkDialogs::Message(this, QStringLiteral("Подтверждение"), QStringLiteral("Удалить специальный QR-код для ключа?"),
                            TqvkDialogRequest::mtConfirmation, true))
    return;
  SetData(QString());
  SetDateExpire(0);
  SetTimeExpire(0);
  // Calling the base class directly skips the question done() asks about a waiting scan.
  QDialog::done(QDialog::Accepted);
}

// Declining the question keeps the window open and the scan waiting.
void TfmUserSpecQR::done(int aResult) {
  if (!lbHoldSpecQR->isHidden()) {
    if (!TqvkDialogs::Message(this, QStringLiteral("Подтверждение"), QStringLiteral("Запущена регистрация QR-кода, закрыть форму?"),
                              TqvkDialogRequest::mtConfirmation, true))
      return;
    if (FDevice) {
      // Cleared first, so a code read during the stop finds no handler.
      FDevice->OnQRReaded = nullptr;
      // Closed whether or not the terminal took the stop (or the stop was cancelled).
      const THostedHere hosted(*FRunner, this);
      FRunner->Run(FDevice, QStringLiteral("Отмена чтения . . ."), [](TBIODevice &aDevice) { aDevice.Abort(); });
    }
    lbHoldSpecQR->hide();
  }
  QDialog::done(aResult);
}
