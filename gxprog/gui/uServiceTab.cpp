// The service tab: the terminal's administrator, the standard time windows, the reset, and the
// firmware update behind the service password.
#include "uServiceTab.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTableView>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QTabWidget>
#include <QVBoxLayout>

#include "DeviceFrameUnt_Parts.h"
#include "qvkDialogs.h"
#include "uDeviceTabHost.h"
#include "uTimeWindowList.h"

using namespace devframe;

namespace {

// The parent must already have a layout: the note is appended to it, so the order of the calls in
// BuildTab is the order on the page.
QPlainTextEdit *Memo(QWidget *aParent, const char *aText) {
  auto *m = new QPlainTextEdit(QString::fromUtf8(aText), aParent);
  m->setReadOnly(true);
  m->setFixedHeight(64);
  aParent->layout()->addWidget(m);
  return m;
}

QString WindowNumbers(const QList<int> &aWindows) {
  QStringList numbers;
  for (int n : aWindows) numbers << QString::number(n);
  return numbers.join(QStringLiteral(", "));
}

// Appends a panel to the parent's layout and gives it a vertical layout of its own, without which
// the Memo calls that fill it would have nothing to add to.
QWidget *ServicePanel(QWidget *aParent, const char *aName) {
  auto *w = new QWidget(aParent);
  w->setObjectName(QString::fromLatin1(aName));
  (new QVBoxLayout(w))->setContentsMargins(0, 4, 0, 4);
  aParent->layout()->addWidget(w);
  return w;
}

} // namespace

TServiceTab::TServiceTab(TDeviceTabHost &aHost, QWidget *aParent) : TDeviceTab(aHost, aParent) { BuildTab(); }

void TServiceTab::HideFirmwareGroup() { gbUpdateFirmware->hide(); }

void TServiceTab::Entered() {
  // The buttons follow the presence of a device object, not of a connection; each handler checks
  // again for itself before it works on the terminal.
  for (QPushButton *button : {btnResetDevice, btStandardTimes, btAdminChangePass}) button->setEnabled(Device() != nullptr);
}

bool TServiceTab::ToggleFirmwareGroup() {
  if (!FHost.Capabilities().FirmwareUpdate) return false;
  QWidget *g = gbUpdateFirmware;
  // isHidden reads the group's own flag, while isVisible is also false when a parent is not on
  // screen, so the toggle works whatever the state of the page around it.
  g->setVisible(g->isHidden());
  return true;
}

// Each block appends to the layout of its parent, so moving a block in the code moves it on the
// page. The member pointers to the field, the buttons and the firmware group are set here and used
// unchecked by the other methods, so this has to run in the constructor.
void TServiceTab::BuildTab() {
  QWidget *inner = ScrollPage(this);

  auto *group = new QGroupBox(QString::fromUtf8("Начальные настройки"), inner);
  new QVBoxLayout(group);
  inner->layout()->addWidget(group);

  QWidget *reg = ShownWith(ServicePanel(group, "pnlAdminReg"), Cap<&TDeviceCapabilities::AdminRegistration>);
  auto *warn = new QLabel(QString::fromUtf8("\n\nВНИМАНИЕ!  При регистрации администратора текущая учетная запись "
                                            "администратора в приборе будет удалена!"),
                          reg);
  warn->setWordWrap(true);
  reg->layout()->addWidget(warn);
  connect(Button(reg, "btAdmin", "Зарегистрировать администратора"), &QPushButton::clicked, this,
          [this] { btAdminClick(); });
  Memo(reg, "В приборе есть учетная запись администратора с постоянным девятизначным ID. Администратор "
            "идентифицируется только по паролю; пароль по умолчанию состоит из четырех цифр.");

  QWidget *pass = ShownWith(ServicePanel(group, "pnlAdminChangePass"), Cap<&TDeviceCapabilities::AdminChangePassword>);
  QWidget *row = Row(pass, "pnlAdminPassRow", "Пароль:");
  QLineEdit *ed = edAdminPass = Edit(row, "edAdminPass");
  // One more than the 8 digits the program accepts. Pasted text does not go through the digit
  // check of eventFilter, so nine pasted digits fit here and are refused by the length check in
  // btAdminChangePassClick.
  ed->setMaxLength(9);
  ed->setEchoMode(QLineEdit::Password);
  ed->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), ed));
  ed->installEventFilter(this);
  auto *show = new TCheckBox(QString::fromUtf8("Показать пароль"), row);
  show->setObjectName(QStringLiteral("chbShowAdminPass"));
  BoxOf(row)->addWidget(show);
  connect(show, &QCheckBox::toggled, ed,
          [ed](bool aOn) { ed->setEchoMode(aOn ? QLineEdit::Normal : QLineEdit::Password); });
  btAdminChangePass = Button(pass, "btAdminChangePass", "Сменить пароль администратора");
  connect(btAdminChangePass, &QPushButton::clicked, this, [this] { btAdminChangePassClick(); });
  Memo(pass, "Пароль администратора можно изменить. Пароль должен состоять из цифр и быть не длиннее 8 символов.");

  QWidget *times = ServicePanel(group, "pnlWriteStandTimes");
  btStandardTimes = Button(times, "btStandardTimes", "Записать стандартные окна времени  в прибор");
  connect(btStandardTimes, &QPushButton::clicked, this, [this] { btStandardTimesClick(); });
  Memo(times, "Перед началом работы с прибором в него необходимо записать стандартные окна времени.");

  QWidget *reset = ServicePanel(group, "pnlResetDevice");
  Memo(reset, "Сброс удаляет из прибора все ключи, все биометрические шаблоны, протоколы событий и операций и "
              "записывает стандартные окна времени. Сетевые настройки и пароль администратора не изменяются.");
  btnResetDevice = Button(reset, "btnResetDevice", "    Сброс настроек прибора");
  connect(btnResetDevice, &QPushButton::clicked, this, [this] { btnResetDeviceClick(); });

  auto *fw = gbUpdateFirmware = new QGroupBox(QString::fromUtf8("Сервисные функции"), inner);
  fw->setObjectName(QStringLiteral("gbUpdateFirmware"));
  new QVBoxLayout(fw);
  inner->layout()->addWidget(fw);
  connect(ShownWith(Button(fw, "btUpdateFirmware", "ПЕРЕПРОШИВКА ПРИБОРА"), Cap<&TDeviceCapabilities::FirmwareUpdate>),
          &QPushButton::clicked, this,
          [this] { btUpdateFirmwareClick(); });
  fw->hide();
  // Takes up the free height below the groups and so has to be added last. The cast relies on
  // ScrollPage giving the inner widget a vertical box layout.
  static_cast<QVBoxLayout *>(inner->layout())->addStretch(1);
}

// The ninth digit typed into the administrator password is refused with the message.
bool TServiceTab::eventFilter(QObject *aWatched, QEvent *aEvent) {
  if (aEvent->type() == QEvent::KeyPress && aWatched == edAdminPass) {
    auto *ed = static_cast<QLineEdit *>(aWatched);
    const auto *key = static_cast<QKeyEvent *>(aEvent);
    // Only a single typed digit counts: Backspace, arrows and shortcuts pass through. With 8
    // digits in the field the size is above 7 and the next digit is stopped; with a selection it
    // is let in, as it replaces what is selected.
    if (key->text().size() == 1 && key->text().at(0).isDigit() && !ed->hasSelectedText() &&
        ed->text().trimmed().size() > 7) {
      Say(QString::fromUtf8("Изменение пароля"), QString::fromUtf8("Пароль не может быть более 8 символов!"),
          TqvkDialogRequest::mtWarning);
      return true;
    }
  }
  return QWidget::eventFilter(aWatched, aEvent);
}

// Registers the administrator in one of two ways, as AdminRegisteredByPassword tells: with a
// password asked for here and sent by AdminChahgePass, or through the device's own
// AdminsRegistration. Each path ends with its own result message.
void TServiceTab::btAdminClick() {
  if (!Device()) return;
  if (!AskDefaultNo(QString::fromUtf8("Обслуживание прибора"),
                    QString::fromUtf8("ВНИМАНИЕ! При регистрации администратора текущая учетная запись "
                                      "администратора в приборе будет удалена! Продолжить?"),
                    TqvkDialogRequest::mtWarning))
    return;
  const TBIODevice *d = Device().get();
  if (d->AdminRegisteredByPassword()) {
    const QString caption = QString::fromUtf8("Регистрация администратора");
    // The driver's password, as the program's settings name it.
    QString entry = d->AdminPassword();
    if (!TqvkDialogs::InputQuery(this, caption, QString::fromUtf8("Пароль:"), entry)) return;
    bool ok = false;
    // Passing through a number drops leading zeros, so "0012" is sent as "12". Empty text, letters
    // and values beyond the int range fail to parse and become -1, which the next check refuses as
    // not numeric.
    int n = entry.trimmed().toInt(&ok);
    if (!ok) n = -1;
    const QString text = QString::number(n);
    if (text == QLatin1String("-1")) {
      Say(caption, QString::fromUtf8("Пароль должен быть цифровым!"), TqvkDialogRequest::mtWarning);
      return;
    }
    // Nine digits such as 123456789 still fit an int, so the length needs its own check.
    if (text.size() > 8) {
      Say(caption, QString::fromUtf8("Пароль не может быть более 8 символов!"), TqvkDialogRequest::mtWarning);
      return;
    }
    // Stays false when the work is not run, so the message then reports a failure. The lambda
    // writes to this local, so the code counts on the work being finished when OnDevice returns.
    bool done = false;
    OnDevice(QString::fromUtf8("Регистрация администратора"), [&](TBIODevice &aDevice) { done = aDevice.AdminChahgePass(text); });
    Say(QString::fromUtf8("Изменение пароля"),
        QString::fromUtf8(done ? "Администратор успешно зарегистрирован!" : "НЕ удалось зарегистрировать администратора!"),
        done ? TqvkDialogRequest::mtInformation : TqvkDialogRequest::mtError);
    return;
  }
  bool done = false;
  OnDevice(QString::fromUtf8("Регистрация администратора"), [&done](TBIODevice &aDevice) { done = aDevice.AdminsRegistration(); });
  Say(QString::fromUtf8("Регистрация администратора"),
      QString::fromUtf8(done ? "Ключ администрора успешно зарегистрирован!"
                             : "В процессе регистрации ключа произошла ошибка, ключ не зарегистрирован!"),
      done ? TqvkDialogRequest::mtInformation : TqvkDialogRequest::mtError);
}

// Tests the text in steps and stops at the first that fails; nothing is sent to the device before
// the question is answered with yes and a leading zero is ruled out.
void TServiceTab::btAdminChangePassClick() {
  const QString caption = QString::fromUtf8("Изменение пароля");
  auto *ed = edAdminPass;
  const QString text = ed->text().trimmed();
  if (text.isEmpty()) {
    Say(caption, QString::fromUtf8("Пароль не может быть пустым!"), TqvkDialogRequest::mtWarning);
    return;
  }
  if (text.size() > 8) {
    Say(caption, QString::fromUtf8("Пароль не может быть более 8 символов!"), TqvkDialogRequest::mtWarning);
    return;
  }
  if (!Ask(caption, QString::fromUtf8("Изменить пароль админситратора?"), TqvkDialogRequest::mtWarning, true)) return;
  if (text.startsWith(QLatin1Char('0'))) {
    Say(caption, QString::fromUtf8("Пароль не может начинаться с 0!"), TqvkDialogRequest::mtWarning);
    int zeros = 0;
    while (zeros < text.size() && text.at(zeros) == QLatin1Char('0')) ++zeros;
    // Marks the leading zeros for overtyping: for "0012" the selection starts at 0 and is 2 long.
    // The start is looked up in the field's own text, since the checks ran on a trimmed copy.
    ed->setSelection(int(ed->text().indexOf(text)), zeros);
    ed->setFocus();
    return;
  }
  if (!Device()) return;
  bool done = false;
  OnDevice(caption, [&](TBIODevice &aDevice) { done = aDevice.AdminChahgePass(text); });
  Say(caption,
      QString::fromUtf8(done ? "Пароль администратора успешно изменен!" : "НЕ удалось сменить пароль администратора!"),
      done ? TqvkDialogRequest::mtInformation : TqvkDialogRequest::mtError);
}

void TServiceTab::btStandardTimesClick() {
  if (!FHost.IsDeviceConnected()) return;
  const QString caption = QString::fromUtf8("Окна времени");
  if (!AskOKCancel(caption,
                   QString::fromUtf8("Запись стандартных окон времени уничтожит\r\n всю ранее введенную информацию!\r\n"
                                     "Продолжить ?"),
                   TqvkDialogRequest::mtWarning))
    return;
  const TBIODeviceRef d = Device();
  // The helper gets OnDevice as a function, so the work it passes there runs the same way as that
  // of the other buttons. Its result keeps success, the reading back, the changed windows and the
  // text about keys apart.
  const TStandardWindows r = WriteStandardWindows(
      FHost.Runner(), [this](const QString &aText, const std::function<void(TBIODevice &)> &aWork) { return OnDevice(aText, aWork); },
      *d);
  // Keys moved to the new masks of their windows: the access tab's list follows.
  if (!r.KeysText.isEmpty() && OnKeysChanged) OnKeysChanged();
  // A failure has three endings: with Read false the terminal may hold part of the windows; with
  // Read true and changes, their numbers are listed, as "2, 5"; with Read true and no changes the
  // bare failure stands. KeysText is added in each case and turns even a success into a warning.
  QString text = QString::fromUtf8(r.Done ? "Запись стандартных окон времени завершена" : "НЕ удалось записать стандартные окона времени!");
  if (!r.Done && !r.Read)
    text += QString::fromUtf8("\r\nПрибор мог принять часть стандартных окон времени.");
  else if (!r.Done && !r.Changed.isEmpty())
    text += QString::fromUtf8("\r\nИзменены в приборе окна времени: %1.").arg(WindowNumbers(r.Changed));
  Say(caption, text + r.KeysText,
      r.Done && r.KeysText.isEmpty() ? TqvkDialogRequest::mtInformation : TqvkDialogRequest::mtWarning);
}

// Asks the terminal to clear itself and, when it confirms, empties the cache to match. Without a
// confirmation it reads the terminal again and words the outcome by what comes back: done, done in
// part, not done, or unknown.
void TServiceTab::btnResetDeviceClick() {
  if (!Device()) return;
  const QString caption = QString::fromUtf8("Сброс настроек");
  if (!Ask(caption,
           QString::fromUtf8("Из прибора будут удалены все данные и записаны стандартные окна времени.\r\nПродолжить?"),
           TqvkDialogRequest::mtConfirmation, true))
    return;
  const TBIODeviceRef d = Device();
  bool done = false;
  // The terminal's store first; the cache mirrors it only when the terminal was emptied.
  OnDevice(caption, [&done](TBIODevice &aDevice) {
    // Without a connection the clearing is not tried and done stays false, which leads on to the
    // read-back below.
    done = aDevice.Connected() && aDevice.ClearKeysOnDevice(true);
  });
  if (done) {
    // Memory first, then the file: saved before the deletion, the file would keep the old keys.
    // The access tab is told last, when the cache is already empty.
    d->KeysCash()->DeleteItems();
    d->KeysCash()->SaveKeyCashToFile();
    if (OnKeysChanged) OnKeysChanged();
    Say(caption, QString::fromUtf8("Настройки прибора успешно сброшены!"), TqvkDialogRequest::mtInformation);
    return;
  }
  // Not confirmed: a terminal that stalled may have cleared everything all the same. The
  // administrators it had go back, the cache and the window table take what it holds now, and what
  // was read says whether the reset was done.
  bool admins = false, windows = false, keys = false, standard = false;
  // -1 stands for not read, as 0 is a real count and part of the proof that the terminal is empty.
  int fingers = -1, records = -1;
  OnDevice(QString::fromUtf8("Чтение ключей и окон времени из прибора"), [&](TBIODevice &aDevice) {
    admins = aDevice.RestoreAdminKeys();
    windows = aDevice.ReadWindows();
    // The standard windows, by their masks (the names are the table's own).
    auto masks = [](const TBIOShedules &aTable) {
      QStringList m;
      for (int i = aTable.StartIndex(); i < aTable.Shedules()->Count(); ++i) m << TBIOShedules::MaskOf(aTable.Shedules()->Get(i));
      return m;
    };
    TBIOShedules defaults;
    defaults.LoadAllShedulesFromString(aDevice.DefaultWindowsText());
    // A table that was not read back proves nothing, hence the test of windows first. The lists
    // match only with the same masks in the same order and number.
    standard = windows && masks(*aDevice.SheduleCash()) == masks(defaults);
    keys = aDevice.ReadAllKeysBack();
    fingers = aDevice.DeviceStatus(3);
    records = aDevice.DeviceStatus(6);
  });
  if (OnKeysChanged) OnKeysChanged();
  // One missing answer makes the whole reading inconclusive, and the message then calls the
  // outcome unknown.
  const bool read = keys && fingers >= 0 && records >= 0;
  // All three counts must be zero: with 0 keys, 0 fingers and 5 records the reset counts as not
  // done, and the message shows these numbers.
  const bool cleared = read && d->KeysCash()->Count() == 0 && fingers == 0 && records == 0;
  QString text;
  int type = TqvkDialogRequest::mtError;
  if (cleared && standard) {
    text = QString::fromUtf8("Настройки прибора сброшены. Прибор не подтвердил сброс, но считанное из него показывает, что "
                             "сброс выполнен: в приборе нет ключей, отпечатков и записей протокола, окна времени "
                             "стандартные.");
    type = TqvkDialogRequest::mtInformation;
  } else if (cleared) {
    text = QString::fromUtf8("Сброс настроек прибора выполнен не полностью: данные прибора удалены (в нем нет ключей, "
                             "отпечатков и записей протокола), но стандартные окна времени %1.")
               .arg(QString::fromUtf8(windows ? "не записаны" : "не считаны: записаны ли они, неизвестно"));
    type = TqvkDialogRequest::mtWarning;
  } else if (read) {
    text = QString::fromUtf8("Не удалось сбросить настройки прибора: прибор не подтвердил сброс.\r\nКлючи считаны из "
                             "прибора заново: в приборе ключей — %1, отпечатков — %2, записей протокола — %3.")
               .arg(d->KeysCash()->Count())
               .arg(fingers)
               .arg(records);
    if (!windows) text += QString::fromUtf8("\r\nОкна времени прибора не считаны.");
  } else {
    // keys can be true here when only one of the counts failed; the list is then fresh, and the
    // remark about its old content is left out.
    text = QString::fromUtf8("Прибор не подтвердил сброс настроек и не ответил на чтение: выполнен ли сброс, неизвестно. "
                             "Прибор мог удалить данные, в том числе позже, когда снова будет на связи%1. Считайте ключи "
                             "из прибора, когда он будет на связи.")
               .arg(keys ? QString() : QString::fromUtf8("; список ключей показывает то, что было до сброса"));
    type = TqvkDialogRequest::mtWarning;
  }
  if (!admins)
    text += QString::fromUtf8("\r\nУчетные записи администраторов прибора не восстановлены: повторите сброс, когда "
                              "прибор будет на связи.");
  // The cache could not be refreshed, so it is marked as not matching the terminal.
  if (!keys) d->SetDataSetIsSynchronized(false);
  // Administrators that were not restored outrank the other results: even a proven reset is then
  // shown as an error.
  Say(caption, text, admins ? type : TqvkDialogRequest::mtError);
}

// The steps run in a fixed order: service password, warning, file, transfer, offer to restart.
// Leaving any of the first three ends the method before the transfer begins.
void TServiceTab::btUpdateFirmwareClick() {
  if (!FHost.IsDeviceConnected()) return;
  QString entry;
  if (!TqvkDialogs::PasswordQuery(this, QString::fromUtf8("Введите пароль"), QString::fromUtf8("Пароль"), entry)) return;
  entry = entry.trimmed();
  if (entry.isEmpty()) return;
  if (!FHost.ServicePasswordMatches(entry)) {
    // Counts over separate presses: the first and second wrong entries give a message, the third
    // ends the program. A cancelled or empty entry is not counted, and a right one does not reset
    // the count; ForgetWrongPasswords does.
    ++FWrongPasswords;
    if (FWrongPasswords < 3) {
      Say(QString::fromUtf8("Утилита настройки GXProg"), QString::fromUtf8("Попробуйте еще раз!"),
          TqvkDialogRequest::mtInformation);
    } else {
      FHost.Terminate();
    }
    return;
  }
  if (!Ask(QString::fromUtf8("Предупреждение"),
           QString::fromUtf8("Во время процесса перепрошивки не допускается отключать прибор от сети Ethernet или от "
                             "сети питания!\r\nВо время процесса перепрошивки также запрещается работа с клавиатурой "
                             "прибора!\r\nНарушение этих правил может привести к полной неисправности прибора без "
                             "возможности восстановления данных!\r\nПродолжить?"),
           TqvkDialogRequest::mtWarning, true))
    return;
  QString file;
  if (!TqvkDialogs::OpenFile(this, QString::fromUtf8("Файлы обновления прошивки"), QString(),
                             QString::fromUtf8("Файлы обновления прошивки|") + Device()->FirmwareExpansion(), file) ||
      file.isEmpty())
    return;
  bool done = false;
  QString error;
  OnDevice(QString::fromUtf8("Обновление прошивки"), [&](TBIODevice &aDevice) {
    // Caught inside the work, so a driver's std::exception becomes the reason in the message
    // instead of passing through OnDevice; done stays false.
    try {
      done = aDevice.FirmwareUpdate(file);
    } catch (const std::exception &e) {
      error = QString::fromUtf8(e.what());
    }
  });
  const QString caption = QString::fromUtf8("Обновление прошивки");
  if (done) {
    if (Ask(caption,
            QString::fromUtf8("Обновление прошивки завершено.\r\nИзменения вступят в силу после перезагрузки "
                              "прибора.\r\nПерезагрузить прибор?"),
            TqvkDialogRequest::mtConfirmation, true))
      FHost.RestartAndReconnect(2);
    return;
  }
  // A failed transfer is told, with the reason when the driver gave one.
  Say(caption, QString::fromUtf8("НЕ удалось обновить прошивку!") + (error.isEmpty() ? QString() : "\r\n" + error),
      TqvkDialogRequest::mtError);
}
