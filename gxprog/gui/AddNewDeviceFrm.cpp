/*
 * Finds a terminal by address and port and hands a new device object for it to the FAddNewDevice
 * hook. In the dialog, a check pings the address, makes a probe and starts a worker on it; the
 * worker's result lands in FDetected, is compared with the device list and reported, and only then
 * can the add button open. AddNewDevice goes the same way without the input fields or the ping,
 * running the probe through FRunner. FDetected and FProbe are shared by both ways, and a worker
 * must be dropped before its probe is replaced.
 */
#include "AddNewDeviceFrm.h"

#include <QApplication>
#include <QClipboard>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QTextEdit>
#include <QVBoxLayout>

#include "DeviceConfUnt.h"
#include "uZKDriverSeam.h"
#include "uPing.h"
#include "uBusyRunner.h"
#include "qvkDialogs.h"
#include "uCorrectBIOClass.h"
#include "uMaskEdits.h"

namespace {

const QString cCaptionAdd = QStringLiteral("Добавить прибор");
const QString cCaptionEdit = QStringLiteral("Редактировать прибор");

// WaitTick finds the current frame by comparing the label with these texts, so they must differ
// from one another. They are padded to the same 16 characters to keep the centred label steady.
const char *const cWaitTexts[] = {"Идет поиск      ", "Идет поиск .    ", "Идет поиск . .  ", "Идет поиск . . ."};

// The terminals' own port (TCP 4370), "Стандартный".
constexpr int cStandardPort = 4370;

// Text that is no integer gives the standard port. That includes the empty text btnPingClick
// passes while the standard port is ticked: "" gives 4370, " 4371 " gives 4371.
int PortOf(const QString &aText) {
  bool ok = false;
  const int port = aText.trimmed().toInt(&ok);
  return ok ? port : cStandardPort;
}

// Names and addresses go into a rich text report, where an unescaped "<" would be read as markup.
QString Html(const QString &aText) { return aText.toHtmlEscaped(); }
// Escapes its text itself, so pass it plain text. Bullet, in contrast, takes finished HTML, and
// its callers escape first.
QString Coloured(const QString &aText, const char *aColour) {
  return QStringLiteral("<span style=\"color:%1\">%2</span>").arg(QLatin1String(aColour), Html(aText));
}
QString Bullet(const QString &aHtml) { return QStringLiteral("&#8226;&nbsp;") + aHtml; }

// NewDeviceFrom builds its object for the standalone protocol, so the dialog offers to add only a
// device that lists this protocol.
bool HasDirectRoute(const TBIODevice &aDevice) { return aDevice.TransportProtocols().Contains(tpStandalone); }

} // namespace

// ------------------------------------------------------------------------------------------------
// TAddNewDevice

TAddNewDevice::TAddNewDevice(QWidget *aParent, TqvkClock &aClock) : QDialog(aParent), FClock(aClock) {
  setObjectName(QStringLiteral("AddNewDevice"));
  setWindowTitle(cCaptionAdd);
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

  lbPing = new TqvkLabel(QString(), this);
  lbPing->setObjectName(QStringLiteral("lbPing"));
  lbPing->setAlignment(Qt::AlignCenter);
  edAlias = new QLineEdit(this);
  edAlias->setObjectName(QStringLiteral("edAlias"));
  meIP = new TIPMaskEdit(this);
  meIP->setObjectName(QStringLiteral("meIP"));
  edPort = new TPortEdit(this);
  edPort->setObjectName(QStringLiteral("edPort"));
  // Switched off by hand to match the ticked box below: the handler that ties the two together is
  // connected later and does not see this first state.
  edPort->setEnabled(false);
  chbDefPort = new TqvkCheckBox(QStringLiteral("Стандартный"), this);
  chbDefPort->setObjectName(QStringLiteral("chbDefPort"));
  chbDefPort->setChecked(true);
  TextInfo = new QTextEdit(this);
  TextInfo->setObjectName(QStringLiteral("TextInfo"));
  TextInfo->setReadOnly(true);
  TextInfo->setFrameShape(QFrame::NoFrame);
  TextInfo->setFocusPolicy(Qt::NoFocus);
  TextInfo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  TextInfo->viewport()->setAutoFillBackground(false);
  btnPing = new TqvkButton(QStringLiteral("Проверить соединение"), this);
  btnPing->setObjectName(QStringLiteral("btnPing"));
  btnAddDevice = new TqvkButton(cCaptionAdd, this);
  btnAddDevice->setObjectName(QStringLiteral("btnAddDevice"));
  btnAddDevice->setDefault(true);
  btnAddDevice->setEnabled(false);
  btnCancel = new TqvkButton(QStringLiteral("Отмена"), this);
  btnCancel->setObjectName(QStringLiteral("btnCancel"));
  tmrWait = new QTimer(this);
  tmrWait->setObjectName(QStringLiteral("tmrWait"));
  tmrWait->setInterval(350);
  FRunner = new TBusyRunner(this);
  FRunner->SetClock(FClock);

  pmMaskEdit = new QMenu(this);
  pmMaskEdit->setObjectName(QStringLiteral("pmMaskEdit"));
  QAction *cut = pmMaskEdit->addAction(QStringLiteral("Вырезать"));
  QAction *copy = pmMaskEdit->addAction(QStringLiteral("Копировать"));
  QAction *paste = pmMaskEdit->addAction(QStringLiteral("Вставить"));
  QAction *del = pmMaskEdit->addAction(QStringLiteral("Удалить"));
  pmMaskEdit->addSeparator();
  QAction *all = pmMaskEdit->addAction(QStringLiteral("Выделить все"));
  connect(cut, &QAction::triggered, meIP, &QLineEdit::cut);
  connect(copy, &QAction::triggered, meIP, &QLineEdit::copy);
  connect(paste, &QAction::triggered, this, [this] {
    meIP->PrepareClipboard();
    meIP->SetIPText(QApplication::clipboard()->text().remove(QLatin1Char(' ')));
  });
  connect(del, &QAction::triggered, meIP, [this] { meIP->clear(); });
  connect(all, &QAction::triggered, meIP, &QLineEdit::selectAll);
  // Offers "select all" only while part of the text is unselected; with an empty field 0 < 0 is
  // false, so it is greyed.
  connect(pmMaskEdit, &QMenu::aboutToShow, this,
          [this, all] { all->setEnabled(meIP->selectedText().size() < meIP->text().size()); });
  meIP->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(meIP, &QWidget::customContextMenuRequested, this,
          [this](const QPoint &p) { pmMaskEdit->popup(meIP->mapToGlobal(p)); });

  auto *grid = new QGridLayout;
  grid->addWidget(new TqvkLabel(QStringLiteral("Название"), this), 0, 0);
  grid->addWidget(edAlias, 0, 1, 1, 2);
  grid->addWidget(new TqvkLabel(QStringLiteral("IP-адрес"), this), 1, 0);
  grid->addWidget(meIP, 1, 1, 1, 2);
  grid->addWidget(new TqvkLabel(QStringLiteral("Port"), this), 2, 0);
  grid->addWidget(edPort, 2, 1);
  grid->addWidget(chbDefPort, 2, 2);
  auto *buttons = new QHBoxLayout;
  buttons->addWidget(btnAddDevice);
  buttons->addWidget(btnCancel);
  auto *main = new QVBoxLayout(this);
  main->addWidget(lbPing);
  main->addLayout(grid);
  main->addWidget(TextInfo, 1);
  main->addWidget(btnPing);
  main->addLayout(buttons);

  // Every change of address or port runs CheckInput, which closes the add button. A result thus
  // cannot be added after its input was edited without a new check.
  connect(meIP, &QLineEdit::textChanged, this, &TAddNewDevice::CheckInput);
  connect(edPort, &QLineEdit::textChanged, this, &TAddNewDevice::CheckInput);
  connect(chbDefPort, &QCheckBox::toggled, this, [this](bool on) {
    edPort->setEnabled(!on);
    CheckInput();
  });
  connect(btnPing, &QPushButton::clicked, this, &TAddNewDevice::btnPingClick);
  connect(btnAddDevice, &QPushButton::clicked, this, &TAddNewDevice::btnAddDeviceClick);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(tmrWait, &QTimer::timeout, this, &TAddNewDevice::WaitTick);
  // The filter catches Enter in the three input fields before the dialog passes it to its default
  // button.
  for (QWidget *w : {static_cast<QWidget *>(edAlias), static_cast<QWidget *>(meIP), static_cast<QWidget *>(edPort)})
    w->installEventFilter(this);

  // The original's 263 x 255 client area, grown to fit the report in this style's fonts.
  setMinimumSize(263, 255);
  resize(290, 330);
  setSizeGripEnabled(false);
}

TAddNewDevice::~TAddNewDevice() = default;

// The list is borrowed, not owned; its owner calls ForgetDeviceList before the list goes away.
// aCurrentRow tells which row is being edited and is asked only in edit mode.
void TAddNewDevice::SetDeviceList(TDeviceGrid *aList, std::function<int()> aCurrentRow) {
  FDeviceList = aList;
  FCurrentRow = std::move(aCurrentRow);
}

// A call for a list other than the current one changes nothing, so a late call for an old list
// leaves its successor in place.
void TAddNewDevice::ForgetDeviceList(const TDeviceGrid *aList) {
  if (FDeviceList != aList) return;
  FDeviceList = nullptr;
  FCurrentRow = nullptr;
}

// Returns a bit mask: 1 for a listed device at this address, 2 for one with this ID. The result 3
// may come from two different rows, one sharing the address and another the ID. An empty address,
// a negative ID or no list gives 0.
quint8 TAddNewDevice::CheckDeviceList(const QString &AIPAddr, int AID, TActType _ActType, int APort) const {
  if (AIPAddr.isEmpty() || AID < 0 || !FDeviceList) return 0;
  // The edited row must not conflict with itself. Without one, skip is -1, which matches no row.
  const int skip = _ActType == acEdit && FCurrentRow ? FCurrentRow() : -1;
  quint8 result = 0;
  for (int row = FDeviceList->FixedRows(); row < FDeviceList->RowCount(); ++row) {
    if (row == skip) continue;
    const TBIODevice *d = FDeviceList->Object(row);
    if (!d) continue;
    if (ListedAt(*d, AIPAddr, APort)) result |= 1;
    // The loop goes on after a match, because a later row may add the other bit.
    if (d->ID() == AID) result |= 2;
  }
  return result;
}

quint8 TAddNewDevice::CheckDeviceList(const TBIODevice *_Device, TActType _ActType) const {
  return _Device ? CheckDeviceList(_Device->IPAddr(), _Device->ID(), _ActType, _Device->Port()) : 0;
}

// Copies identity, address, alias and clock into a separate object of the same model, so the list
// never shares the detected one. The copy is stamped with the clock's present time and starts out
// as not connected, whatever the state of the detected device.
std::unique_ptr<TBIODevice> TAddNewDevice::NewDeviceFrom(const TBIODevice &aDetected) {
  std::unique_ptr<TBIODevice> d = CreateModelObject(aDetected.Model(), tpStandalone);
  d->SetDeviceID(aDetected.ID());
  d->SetPort(aDetected.Port());
  d->AssignIPAddr(aDetected.IPAddr());
  d->SetAlias(aDetected.Alias());
  d->SetClock(aDetected.Clock());
  d->SetDateAddons(aDetected.Clock().WallNow());
  d->AssignConnected(false);
  return d;
}

void TAddNewDevice::NewProbe(const QString &aIP, const QString &aPortText) {
  FWorker.reset(); // a worker still using the old probe ends first
  FProbe = NewZKProbe(0, PortOf(aPortText), aIP, tpStandalone);
  FProbe->SetClock(FClock);
}

// Searches without the dialog's fields and returns one of the an... codes. An empty address ends
// as anNotFound before anything runs, and so does a found terminal when no hook is set. anRefused
// means the hook was called and returned false.
int TAddNewDevice::AddNewDevice(const QString &DeviceIP, const QString &DevicePort, QWidget *aOver) {
  const QString ip = DeviceIP.trimmed();
  if (ip.isEmpty()) return anNotFound;
  NewProbe(ip, DevicePort);
  FDetected.reset();
  // The run holds its own reference to the probe: a next add that replaces it frees nothing the
  // worker still uses.
  std::unique_ptr<TBIODevice> found;
  FRunner->SetHost(aOver ? aOver : this);
  const bool done = FRunner->Run(FProbe, QStringLiteral("Поиск прибора ") + ip,
                                 [&found](TBIODevice &aProbe) {
                                   found = aProbe.CreateCorrectBIOClass();
                                   // Made on the worker, used on the window's thread.
                                   if (found) found->moveToThread(QCoreApplication::instance()->thread());
                                 });
  if (!done) return anCancelled;
  // Reached only after a completed run, so a cancelled one leaves FDetected empty.
  FDetected = std::move(found);
  if (!FDetected || !FAddNewDevice) return anNotFound;
  // The list gets an object of its own: the detected one stays with the dialog, which frees it at
  // its next check or showing.
  std::unique_ptr<TBIODevice> fresh = NewDeviceFrom(*FDetected);
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const bool taken = FAddNewDevice(fresh);
  QApplication::restoreOverrideCursor();
  return taken ? anAdded : anRefused;
}

QString TAddNewDevice::ReportText() const { return TextInfo->toPlainText(); }
QString TAddNewDevice::PingText() const { return lbPing->text(); }

void TAddNewDevice::TypeAddress(const QString &aIP) { meIP->SetIPText(aIP); }
void TAddNewDevice::UseStandardPort(bool aOn) { chbDefPort->setChecked(aOn); }
// Sets the text even while the field is disabled, but the check uses it only when the standard
// port is unticked.
void TAddNewDevice::TypePort(const QString &aPort) { edPort->setText(aPort); }
void TAddNewDevice::TypeAlias(const QString &aAlias) { edAlias->setText(aAlias); }
// The Press methods click the real buttons, so a disabled button does nothing, just as for the
// user.
void TAddNewDevice::PressCheck() { btnPing->click(); }
void TAddNewDevice::PressAdd() { btnAddDevice->click(); }
void TAddNewDevice::PressCancel() { btnCancel->click(); }
bool TAddNewDevice::CanCheck() const { return btnPing->isEnabled(); }
bool TAddNewDevice::CanAdd() const { return btnAddDevice->isEnabled(); }
bool TAddNewDevice::StandardPort() const { return chbDefPort->isChecked(); }
bool TAddNewDevice::PortOpen() const { return edPort->isEnabled(); }
QString TAddNewDevice::PortText() const { return edPort->text(); }
QString TAddNewDevice::AliasText() const { return edAlias->text(); }
bool TAddNewDevice::AddressEmpty() const { return meIP->IsEmptyMask(); }

// Each showing starts from cleared fields, or from the edited device's data in edit mode.
void TAddNewDevice::showEvent(QShowEvent *aEvent) {
  ResetDialog();
  QDialog::showEvent(aEvent);
}

void TAddNewDevice::StopCheck() {
  FWorker.reset();
  tmrWait->stop();
}

// Esc, the window's close button and the cancel button all come through here, since reject is
// virtual. A running check is therefore ended before the dialog closes.
void TAddNewDevice::reject() {
  StopCheck();
  QDialog::reject();
}

// Ends a running check first, so its result cannot land in the cleared fields. Clearing FDetected
// means that even an edited device must be checked again before it can be changed.
void TAddNewDevice::ResetDialog() {
  StopCheck();
  meIP->clear();
  edPort->clear();
  edAlias->clear();
  chbDefPort->setChecked(true);
  TextInfo->clear();
  lbPing->setText(QString());
  btnPing->setEnabled(false);
  btnAddDevice->setEnabled(false);
  FDetected.reset();
  if (FActType == acEdit) {
    setWindowTitle(cCaptionEdit);
    btnAddDevice->SetCaption(QStringLiteral("Изменить прибор"));
    if (FEditDevice) {
      meIP->SetIPText(FEditDevice->IPAddr());
      edAlias->setText(FEditDevice->Alias());
      // A terminal on a port of its own is checked there, not on the standard one.
      const int port = FEditDevice->Port();
      if (port > 0 && port != cStandardPort) {
        chbDefPort->setChecked(false);
        edPort->setText(QString::number(port));
      }
    }
  } else {
    // The count appears from the second added device on: 0 and 1 give the plain caption, 2 gives
    // "(2)".
    setWindowTitle(FAddedDevices < 2 ? cCaptionAdd : cCaptionAdd + QStringLiteral(" (%1)").arg(FAddedDevices));
    btnAddDevice->SetCaption(cCaptionAdd);
  }
  // Sets the buttons by the final texts; in edit mode the filled-in address opens the check button
  // right away.
  CheckInput();
  meIP->setFocus();
}

// The add button is only closed here. ShowFound alone opens it, after a successful check.
void TAddNewDevice::CheckInput() {
  btnPing->setEnabled(false);
  btnAddDevice->setEnabled(false);
  if (meIP->IsEmptyMask()) return;
  btnPing->setEnabled(IsValidIPAddress(meIP->IPText()));
}

bool TAddNewDevice::eventFilter(QObject *aObject, QEvent *aEvent) {
  if (aEvent->type() == QEvent::KeyPress) {
    const auto *k = static_cast<QKeyEvent *>(aEvent);
    if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) {
      if (btnPing->isEnabled()) btnPingClick();
      // Enter is swallowed even while the check button is disabled; otherwise it would go on to
      // the dialog and could press the default button.
      return true;
    }
  }
  return QDialog::eventFilter(aObject, aEvent);
}

// Moves to the frame after the one shown, the last wrapping to the first: (3 + 1) % 4 = 0. Any
// other text, such as an earlier ping result, starts at frame 0.
void TAddNewDevice::WaitTick() {
  const QString now = lbPing->text();
  int next = 0;
  for (int i = 0; i < 4; ++i)
    if (now == QString::fromUtf8(cWaitTexts[i])) next = (i + 1) % 4;
  lbPing->setText(QString::fromUtf8(cWaitTexts[next]));
}

// Drops the earlier result before anything else, then checks in two steps: a ping made right here,
// and, if the address answers, a search for the terminal on a worker. Both outcomes end in
// ShowFound or ShowNotFound, which stop the waiting text and open the check button again.
void TAddNewDevice::btnPingClick() {
  FDetected.reset();
  btnAddDevice->setEnabled(false);
  TextInfo->clear();
  lbPing->setStyleSheet(QStringLiteral("color: green"));
  tmrWait->start();
  btnPing->setEnabled(false);
  const QString ip = meIP->IPText();
  const QString port = chbDefPort->isChecked() ? QString() : edPort->text();
  // A Ping function, when set, takes the place of PingHost. Without an answer no probe is made.
  if (!(Ping ? Ping(ip, 200) : PingHost(ip, 200))) {
    ShowNotFound(false);
    return;
  }
  NewProbe(ip, port);
  // The callback takes ownership of the found device; a null one means that no terminal was
  // recognised.
  FWorker = std::make_unique<TCorrectBIOClass>(FProbe, [this](std::unique_ptr<TBIODevice> aDevice) {
    FDetected = std::move(aDevice);
    OnDeviceDetected();
  });
}

void TAddNewDevice::OnDeviceDetected() {
  if (FDetected) {
    // Must come before ShowFound: a changed port text fires CheckInput, which closes the add
    // button that ShowFound may then open.
    edPort->setText(QString::number(FDetected->Port()));
    ShowFound();
    btnPing->setEnabled(true);
  } else {
    ShowNotFound(true);
  }
}

void TAddNewDevice::ShowFound() {
  tmrWait->stop();
  TBIODevice &d = *FDetected;
  // A name typed by the user is kept; only a blank one is replaced by the device's default.
  if (edAlias->text().trimmed().isEmpty()) edAlias->setText(d.GetDefaultName());
  lbPing->setText(QStringLiteral("Ping: OK"));
  lbPing->setStyleSheet(QStringLiteral("color: green"));
  TextInfo->clear();
  // With f = 1 only the address gets a note, with 2 only the ID, and with 3 both do, the ID note
  // then having its own wording.
  const quint8 f = CheckDeviceList(&d, FActType);
  const bool add = FActType == acAdd;
  QString ipNote, idNote;
  if (f & 1) ipNote = QStringLiteral(" (в списке уже есть прибор с данным IP-адресом, добавление прибора невозможно)");
  if (f == 2) idNote = QStringLiteral(" (в списке уже есть прибор с данным ID, будет предложено сменить ID текущему прибору)");
  if (f == 3) idNote = QStringLiteral(" (в списке уже есть прибор с данным ID и IP-адресом, возможно этот прибор уже добавлен)");
  const char *green = "green";
  const char *red = "red";
  auto value = [&](const QString &aValue, bool aNote) {
    // Conflicts are coloured only when adding. In edit mode the values stay plain, though the
    // notes still follow them.
    return add ? Coloured(aValue, aNote ? red : green) : Html(aValue);
  };
  QStringList lines;
  lines << Coloured(QStringLiteral("Параметры прибора:"), add && f != 0 ? red : green);
  lines << Bullet(QStringLiteral("Модель: ") + Html(d.ModelName()) + QStringLiteral(";"));
  lines << Bullet(QStringLiteral("IP-адрес: ") + value(d.IPAddr(), !ipNote.isEmpty()) + Html(ipNote) + QStringLiteral(";"));
  lines << Bullet(QStringLiteral("ID: ") + value(QString::number(d.ID()), !idNote.isEmpty()) + Html(idNote) +
                  QStringLiteral(";"));
  lines << Bullet(QStringLiteral("Порт: ") + Html(QString::number(d.Port())) + QStringLiteral(";"));
  if (f == 3) {
    lines << Coloured(QStringLiteral("Подсказка:"), red);
    lines << Bullet(Html(QStringLiteral("если вы хотите заменить старый прибор новым, то можно воспользоваться функцией "
                                        "\"Редактировать прибор\" или удалить старый прибор из списка и добавить новый;")) +
                    QStringLiteral("<br>") +
                    Html(QStringLiteral("если вы хотите добавить новый прибор, то необходимо сменить IP-адрес одному из "
                                        "конфликтующих приборов.")));
  }
  TextInfo->setLineWrapMode(QTextEdit::NoWrap);
  TextInfo->setHtml(lines.join(QStringLiteral("<br>")));
  TextInfo->setLineWrapMode(QTextEdit::WidgetWidth);
  // A shared address closes the way in both modes, while a shared ID alone does not: f = 2 leaves
  // the button open, f = 1 or 3 closes it.
  btnAddDevice->setEnabled(!(f & 1) && HasDirectRoute(d));
}

// Answered is true when the ping succeeded but no terminal was recognised; the advice then turns
// to port and device instead of the network.
void TAddNewDevice::ShowNotFound(bool Answered) {
  tmrWait->stop();
  btnPing->setEnabled(true);
  btnAddDevice->setEnabled(false);
  lbPing->setText(QStringLiteral("Ping: НЕТ ОТВЕТА"));
  lbPing->setStyleSheet(QStringLiteral("color: red"));
  QStringList lines;
  lines << Coloured(QStringLiteral("Внимание!"), "red");
  if (Answered) {
    lines << Bullet(Html(QStringLiteral("Проверьте IP-адрес и Порт.")));
    // This hint makes sense only if the standard port was the one tried.
    if (chbDefPort->isChecked()) lines << Bullet(Html(QStringLiteral("Возмозно прибор использует не стандартный Порт.")));
    lines << Bullet(Html(QStringLiteral("Возможно данный IP-адрес занят другим прибором.")));
    lines << Bullet(Html(QStringLiteral("Возможно нужно перезагрузить прибор вручную.")));
  } else {
    lines << Bullet(Html(QStringLiteral("В сети нет прибора с данным IP-адресом.")));
  }
  TextInfo->setHtml(lines.join(QStringLiteral("<br>")));
}

void TAddNewDevice::btnAddDeviceClick() {
  if (!FDetected || !HasDirectRoute(*FDetected)) return;
  // Frees the device refused at the previous press; a refusal below puts the new one in its place.
  FRefused.reset();
  std::unique_ptr<TBIODevice> d = NewDeviceFrom(*FDetected);
  const QString name = edAlias->text().trimmed();
  if (!name.isEmpty()) d->SetAlias(name);
  // Read before the hook runs, because the hook gets the pointer itself and may take the object,
  // leaving d empty for the message below.
  const QString alias = d->Alias();
  // What the hook asks of the terminal (a new number) runs over this dialog.
  FRunner->SetHost(this);
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // A missing hook counts as a refusal, and the dialog stays open with its result.
  const bool accepted = FAddNewDevice && FAddNewDevice(d);
  QApplication::restoreOverrideCursor();
  if (!accepted) {
    FRefused = std::move(d);
    return;
  }
  // An edit concerns one device, so it closes at the first success. Adding counts the device and
  // asks whether to go on; agreeing resets the dialog for the next one.
  if (FActType == acEdit) {
    accept();
    return;
  }
  ++FAddedDevices;
  if (TqvkDialogs::Message(this, QStringLiteral("Добавление прибора"),
                           QStringLiteral("Прибор ") + alias + QStringLiteral(" успешно добавлен в список!\r") +
                               QStringLiteral("Продолжить добавление приборов?"),
                           TqvkDialogRequest::mtConfirmation, true))
    ResetDialog();
  else
    accept();
}
