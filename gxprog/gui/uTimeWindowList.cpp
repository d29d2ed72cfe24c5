#include "uTimeWindowList.h"

#include <QAction>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "BIOClassesUnt.h"
#include "qvkDialogs.h"
#include "uBusyRunner.h"
#include "uTimeWinText.h"
#include "uTimeWins.h"
#include "uWindowSeam.h"

namespace {

const QString cDeny = DenyWeekMask();
const QString cEditCaption = QStringLiteral("Изменение окна вренени");

void Warn(QWidget *aParent, const QString &aCaption, const QString &aText) {
  TqvkDialogs::Message(aParent, aCaption, aText, TqvkDialogRequest::mtWarning, false);
}

QString Numbers(const QList<int> &aWindows) {
  QStringList numbers;
  for (int n : aWindows) numbers << QString::number(n);
  return numbers.join(QStringLiteral(", "));
}

// What a run that stopped part way left on the terminal: the windows it confirmed and the one
// whose write was cut off (0: none), which the terminal may or may not have taken.
QString LeftOnTerminal(const QList<int> &aWritten, int aCutOff) {
  QStringList lines;
  if (!aWritten.isEmpty()) lines << QStringLiteral("Записаны в прибор окна времени: ") + Numbers(aWritten) + QLatin1Char('.');
  if (aCutOff > 0) lines << QStringLiteral("Окно времени %1 прибор мог принять.").arg(aCutOff);
  if (lines.isEmpty()) lines << QStringLiteral("Окна времени в приборе не изменены.");
  return lines.join(QStringLiteral("\r\n"));
}

// The masks of the device's window table by window number.
QStringList Masks(const TBIODevice &aDevice) {
  QStringList masks;
  const TStringList *lines = aDevice.SheduleCash()->Shedules();
  for (int n = 0; n < lines->Count(); ++n) masks << TBIOShedules::MaskOf(lines->Get(n));
  return masks;
}

} // namespace

QList<int> MoveKeysToMask(TBIODevice &aDevice, const QString &aOld, const QString &aNew) {
  QList<int> moved;
  if (aOld.isEmpty() || aOld == cDeny || aOld == aNew) return moved;
  int slotCount = 0;
  {
    std::unique_ptr<TBIOKey> fresh = aDevice.CreateNewKey();
    slotCount = fresh ? fresh->ShedulesCount() : 0;
  }
  TBIOKeyList *cache = aDevice.KeysCash();
  if (!cache->OpenCash()) return moved;
  for (int s = 1; s <= slotCount; ++s) {
    const QString slot = QStringLiteral("sh%1").arg(s);
    // Each pass moves one key off the old mask; a key that would not move ends the slot.
    for (int guard = cache->Count() + 1; guard > 0; --guard) {
      const int id = cache->LookupKey(slot, aOld, TLocateOptions{loCaseInsensitive});
      if (id < 0) break;
      // As the cache holds it: only its window changes.
      std::unique_ptr<TBIOKey> key = cache->GetValue(id, false);
      if (!key || !key->SetShedule(quint8(s - 1), aNew)) break;
      cache->SetValue(id, key.get());
      cache->SaveKeyCashToFile();
      if (!moved.contains(id)) moved << id;
    }
  }
  return moved;
}

TStandardWindows WriteStandardWindows(TBusyRunner &aRunner, const TOnDeviceRun &aOnDevice, TBIODevice &aDevice) {
  TStandardWindows r;
  TBIOShedules *table = aDevice.SheduleCash();
  const QString saved = table->Shedules()->Text();
  const QStringList before = Masks(aDevice);
  {
    TBusyRunner::TScope scope(aRunner, QStringLiteral("Запись стандартных окон времени в прибор"));
    aOnDevice(QString(), [&r](TBIODevice &d) { r.Done = d.WriteDefaultShedules(); });
    r.Cancelled = scope.Cancelled();
  }
  // Not all taken: the table goes back to what it was, and what the terminal holds now is read
  // over it, so that a window the read does not reach keeps its old line rather than the
  // standard one the terminal may never have taken.
  if (!r.Done) table->LoadAllShedulesFromString(saved);
  // Either way the table then holds what the terminal holds.
  aOnDevice(QStringLiteral("Чтение окон времени из прибора"), [&r](TBIODevice &d) { r.Read = d.ReadWindows(); });
  if (!r.Read && !r.Done) return r;
  const QStringList now = Masks(aDevice);
  // The keys that use a changed window: their users refer to its number, so they now have what
  // the window now gives (the standard windows other than the first give no access).
  QStringList lines;
  for (int n = table->StartIndex(); n <= table->MaxIndex() && n < now.size(); ++n) {
    if (now[n] == before.value(n)) continue;
    r.Changed << n;
    QString mask, name;
    table->LoadShedule(n, mask, name);
    name = table->Shedules()->ValueFromIndex(n);
    for (int id : MoveKeysToMask(aDevice, before.value(n), now[n])) {
      const std::unique_ptr<TBIOKey> key = aDevice.KeysCash()->GetValue(id, false);
      lines << QStringLiteral("ID %1 (%2): окно %3 — теперь «%4»%5")
                   .arg(id)
                   .arg(key ? key->Name() : QString())
                   .arg(n)
                   .arg(name)
                   .arg(now[n] == cDeny ? QStringLiteral(", доступа по нему нет") : QString());
    }
  }
  if (!lines.isEmpty())
    r.KeysText = QStringLiteral("\r\n\r\nИзменены окна времени, назначенные ключам:\r\n") + lines.join(QStringLiteral("\r\n"));
  return r;
}

TfrmGroups::TfrmGroups(QWidget *aParent) : QDialog(aParent) {
  setObjectName(QStringLiteral("frmGroups"));
  setWindowTitle(QStringLiteral("Настройка окон времени"));
  FOwnRunner = FRunner = new TBusyRunner(this);
  auto *root = new QVBoxLayout(this);
  auto *title = new QLabel(QStringLiteral("Окна времени"));
  QFont tf = title->font();
  tf.setBold(true);
  title->setFont(tf);
  root->addWidget(title);
  lbDeviceName = new QLabel;
  lbDeviceName->setObjectName(QStringLiteral("lbDeviceName"));
  lbDeviceName->hide();
  root->addWidget(lbDeviceName);

  lbShedules = new QListWidget;
  lbShedules->setObjectName(QStringLiteral("lbShedules"));
  lbShedules->setSelectionMode(QAbstractItemView::ExtendedSelection);
  lbShedules->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  lbShedules->setContextMenuPolicy(Qt::CustomContextMenu);
  lbShedules->setMinimumSize(760, 360);
  root->addWidget(lbShedules, 1);

  auto *buttons = new QHBoxLayout;
  btnSheduleActions = new QToolButton;
  btnSheduleActions->setObjectName(QStringLiteral("btnSheduleActions"));
  btnSheduleActions->setText(QStringLiteral("Окна времени"));
  btnSheduleActions->setPopupMode(QToolButton::InstantPopup);
  btnSheduleActions->setToolButtonStyle(Qt::ToolButtonTextOnly);
  buttons->addWidget(btnSheduleActions);
  buttons->addStretch(1);
  btClose = new QPushButton(QStringLiteral("Закрыть"));
  btClose->setObjectName(QStringLiteral("btClose"));
  buttons->addWidget(btClose);
  root->addLayout(buttons);
  connect(btClose, &QPushButton::clicked, this, &QDialog::accept);

  pmActions = new QMenu(this);
  miLoadTimeFromDevice = pmActions->addAction(QStringLiteral("Считать из прибора"));
  miWriteStandardTimes = pmActions->addAction(QStringLiteral("Записать стандартные окна времени  в прибор"));
  pmActions->addSeparator();
  miClearShedules = pmActions->addAction(QStringLiteral("Очистить выделенные окна времени"));
  miEditTimeWin = pmActions->addAction(QStringLiteral("Редактировать окно времени"));
  btnSheduleActions->setMenu(pmActions);
  pmList = new QMenu(this);
  pmList->setObjectName(QStringLiteral("pmList"));
  miEditTimeWin2 = pmList->addAction(QStringLiteral("Редактировать окно времени"));
  miClearShedule = pmList->addAction(QStringLiteral("Очистить окно времени"));
  miLoadTimeFromDevice->setObjectName(QStringLiteral("miLoadTimeFromDevice"));
  miWriteStandardTimes->setObjectName(QStringLiteral("miWriteStandardTimes"));
  miClearShedules->setObjectName(QStringLiteral("miClearShedules"));
  miEditTimeWin->setObjectName(QStringLiteral("miEditTimeWin"));
  miEditTimeWin2->setObjectName(QStringLiteral("miEditTimeWin2"));
  miClearShedule->setObjectName(QStringLiteral("miClearShedule"));
  connect(pmActions, &QMenu::aboutToShow, this, &TfrmGroups::UpdateMenus);
  connect(pmList, &QMenu::aboutToShow, this, &TfrmGroups::UpdateMenus);
  connect(lbShedules, &QListWidget::customContextMenuRequested, this,
          [this](const QPoint &aAt) { pmList->exec(lbShedules->viewport()->mapToGlobal(aAt)); });

  connect(miLoadTimeFromDevice, &QAction::triggered, this, &TfrmGroups::ReadFromDevice);
  connect(miWriteStandardTimes, &QAction::triggered, this, &TfrmGroups::WriteStandard);
  connect(miClearShedules, &QAction::triggered, this, &TfrmGroups::ClearSelected);
  connect(miClearShedule, &QAction::triggered, this, &TfrmGroups::ClearSelected);
  auto editCurrent = [this] {
    if (lbShedules->currentRow() >= 0) EditShedule(lbShedules->currentRow() + 1);
  };
  connect(miEditTimeWin, &QAction::triggered, this, editCurrent);
  connect(miEditTimeWin2, &QAction::triggered, this, editCurrent);
  connect(lbShedules, &QListWidget::itemDoubleClicked, this,
          [this](QListWidgetItem *aItem) { EditShedule(lbShedules->row(aItem) + 1); });
}

void TfrmGroups::showEvent(QShowEvent *e) {
  // Its own runner's overlay reads the clock of the device the list works on.
  if (CurrentDevice) FOwnRunner->SetClock(CurrentDevice->Clock());
  QDialog::showEvent(e);
  if (CurrentDevice) {
    lbDeviceName->setText(CurrentDevice->DisplayName());
    btnSheduleActions->setEnabled(CurrentDevice->Connected());
    ShowShedules();
  }
  ShedulesChanged = false;
}

bool TfrmGroups::IsReservedDenyWindow(int n) const {
  return CurrentDevice && CurrentDevice->ReservedDenyWindow() >= 0 && n == CurrentDevice->ReservedDenyWindow();
}

bool TfrmGroups::IsFixedWindow(int n) const {
  if (!CurrentDevice) return false;
  if (n == 1 && CurrentDevice->FirstWindowFixed()) return true;
  return IsReservedDenyWindow(n);
}

void TfrmGroups::ShowShedules() {
  lbShedules->clear();
  if (!CurrentDevice) return;
  const TBIOShedules *table = CurrentDevice->SheduleCash();
  for (int n = table->StartIndex(); n <= table->MaxIndex(); ++n) {
    QString mask, name;
    if (!table->LoadShedule(n, mask, name)) continue;
    // The line's own name, not that of an earlier window with the same mask.
    name = table->Shedules()->ValueFromIndex(n);
    auto *line = new QListWidgetItem(TimeWinText::ListLine(n, mask, name), lbShedules);
    // Keys without access point at this window: a mask in it would let them in.
    if (IsReservedDenyWindow(n)) {
      line->setForeground(palette().color(QPalette::Disabled, QPalette::Text));
      line->setToolTip(QStringLiteral("Окно зарезервировано для ключей без доступа и не изменяется"));
    }
  }
}

void TfrmGroups::UpdateMenus() {
  for (QAction *a : {miLoadTimeFromDevice, miClearShedules, miEditTimeWin, miEditTimeWin2, miClearShedule})
    a->setEnabled(false);
  const QList<QListWidgetItem *> selected = lbShedules->selectedItems();
  const int count = int(selected.size());
  const bool oneNotFirst = count == 1 && lbShedules->row(selected.first()) != 0;
  const bool oneEditable = oneNotFirst && !IsFixedWindow(lbShedules->row(selected.first()) + 1);
  if (CurrentDevice) {
    miClearShedules->setEnabled(count > 1 || oneEditable);
    miClearShedule->setEnabled(count > 1 || oneEditable);
    miLoadTimeFromDevice->setEnabled(true);
    miEditTimeWin->setEnabled(oneEditable);
    miEditTimeWin2->setEnabled(oneEditable);
  }
  if (count > 0) {
    const QString text = count == 1 ? QStringLiteral("Очистить окно времени") : QStringLiteral("Очистить выделенные окна времени");
    miClearShedules->setText(text);
    miClearShedule->setText(text);
  }
  miWriteStandardTimes->setEnabled(true);
}

void TfrmGroups::ChooseReadFromDevice() { miLoadTimeFromDevice->trigger(); }
void TfrmGroups::PressClose() { btClose->click(); }
int TfrmGroups::LineCount() const { return lbShedules->count(); }
QString TfrmGroups::LineText(int aRow) const {
  const QListWidgetItem *line = lbShedules->item(aRow);
  return line ? line->text() : QString();
}

void TfrmGroups::SetRunner(TBusyRunner *aRunner) {
  FRunner = aRunner ? aRunner : FOwnRunner;
  FRunner->SetHost(this);
}

void TfrmGroups::SetDevice(TBIODeviceRef aDevice) {
  FDevice = std::move(aDevice);
  CurrentDevice = FDevice.get();
}

bool TfrmGroups::OnDevice(const QString &aText, const std::function<void(TBIODevice &)> &aWork) {
  try {
    // The run holds the device too while its worker uses it.
    if (FDevice && FDevice.get() == CurrentDevice) return FRunner->Run(FDevice, aText, aWork);
    return FRunner->Run(CurrentDevice, aText, aWork);
  } catch (...) {
    // What the driver raised is a failed exchange; the caller judges by what the work reported.
    return false;
  }
}

bool TfrmGroups::ReadFromDevice() {
  if (!CurrentDevice) return false;
  lbShedules->clear();
  btnSheduleActions->setEnabled(false);
  // A cancelled read changes nothing on the terminal; the list shows what the table holds.
  bool read = false;
  OnDevice(QStringLiteral("Чтение окон времени из прибора"), [&read](TBIODevice &d) { read = d.ReadWindows(); });
  btnSheduleActions->setEnabled(true);
  ShowShedules();
  return read;
}

void TfrmGroups::WriteStandard() {
  if (!CurrentDevice || !CurrentDevice->Connected()) return;
  if (!TqvkDialogs::Confirm(this, QStringLiteral("Окна времени"),
                            QStringLiteral("Запись стандартных окон времени уничтожит все ранее введенные окна!\r\nПродолжить ?"),
                            TqvkDialogRequest::mtWarning))
    return;
  btnSheduleActions->setEnabled(false);
  const TStandardWindows r = WriteStandardWindows(
      *FRunner, [this](const QString &aText, const std::function<void(TBIODevice &)> &aWork) { return OnDevice(aText, aWork); },
      *CurrentDevice);
  btnSheduleActions->setEnabled(true);
  // The list shows what the terminal holds now, and the page's key list follows moved keys.
  ShowShedules();
  if (!r.KeysText.isEmpty()) ShedulesChanged = true;
  if (r.Done) {
    // The keys that lost the windows they had are named: they may have lost their access.
    TqvkDialogs::Message(this, QStringLiteral("Окна вренени"), QStringLiteral("Запись стандартных окон времени завершена!") + r.KeysText,
                         r.KeysText.isEmpty() ? TqvkDialogRequest::mtInformation : TqvkDialogRequest::mtWarning, false);
    return;
  }
  QString text = r.Cancelled ? QStringLiteral("Запись стандартных окон времени прервана.")
                             : QStringLiteral("НЕ удалось записать стандартные окона времени!");
  if (!r.Read)
    text += QStringLiteral("\r\nПрибор мог принять часть стандартных окон времени.");
  else if (!r.Changed.isEmpty())
    text += QStringLiteral("\r\nИзменены в приборе окна времени: ") + Numbers(r.Changed) + QLatin1Char('.');
  else if (r.Cancelled)
    text += QStringLiteral("\r\n") + LeftOnTerminal({}, 0);
  Warn(this, QStringLiteral("Окна вренени"), text + r.KeysText);
}

void TfrmGroups::btSaveTimesClick() {
  if (!CurrentDevice) return;
  btnSheduleActions->setEnabled(false);
  // Bound to no control, it reports nothing.
  OnDevice(QStringLiteral("Запись окон времени в прибор"), [](TBIODevice &d) { d.WriteShedules(); });
  btnSheduleActions->setEnabled(true);
}

bool TfrmGroups::WriteWindow(int n, const QString &aOldMask, const QString &aOldName, bool &vCancelled) {
  bool written = false;
  {
    TBusyRunner::TScope scope(*FRunner, QStringLiteral("Запись окна времени %1 в прибор").arg(n));
    // The terminal's own answer decides: a cancel that comes after it changes nothing.
    OnDevice(QString(), [n, &written](TBIODevice &d) { written = d.WriteShedule(quint16(n)); });
    vCancelled = !written && scope.Cancelled();
  }
  if (written) return true;
  // The terminal did not confirm the window: the table keeps the old one.
  CurrentDevice->SheduleCash()->SaveShedule(n, aOldMask, aOldName, true);
  return false;
}

bool TfrmGroups::ReadBackWindow(int n, const QString &aOldMask, const QString &aNewMask) {
  // A write cut off or refused may still have been taken: the terminal says what it holds.
  if (!ReadFromDevice()) return false;
  QString mask, name;
  if (aNewMask == aOldMask || !CurrentDevice->SheduleCash()->LoadShedule(n, mask, name) || mask != aNewMask) return false;
  ReplaceKeysShedule(aOldMask, aNewMask);
  return true;
}

void TfrmGroups::EditShedule(int n) {
  if (!CurrentDevice || n < 1 || IsFixedWindow(n)) return;
  TBIOShedules *table = CurrentDevice->SheduleCash();
  TfrmTimeWins editor(this, CurrentDevice->Clock());
  try {
    QString oldMask, name;
    if (!table->LoadShedule(n, oldMask, name)) throw std::runtime_error("no window");
    name = table->Shedules()->ValueFromIndex(n);
    editor.CurShedule = oldMask;
    editor.CurSheduleName = name;
    editor.SetWindowName(name);
    editor.SetWindowNumber(QString::number(n));
    if (TWindowSeam::Exec(editor) != QDialog::Accepted) return;
    const QString newMask = editor.CurShedule;
    const QString newName = editor.WindowName();
    if (newMask != cDeny) {
      const int other = table->GetSheduleIndex(newMask);
      if (other >= table->StartIndex() && other != n) {
        Warn(this, cEditCaption, QStringLiteral("Окно времени уже присутствует в приборе!"));
        return;
      }
    }
    if (!table->SaveShedule(n, newMask, newName, true)) {
      Warn(this, cEditCaption, QStringLiteral("Ошибка сохранения окна времени!"));
      return;
    }
    bool cancelled = false;
    const bool written = WriteWindow(n, oldMask, name, cancelled);
    const bool taken = !written && ReadBackWindow(n, oldMask, newMask);
    ShowShedules();
    if (n - 1 > 0 && n - 1 < lbShedules->count()) lbShedules->setCurrentRow(n - 1);
    if (written)
      ReplaceKeysShedule(oldMask, newMask);
    else if (cancelled)
      Warn(this, cEditCaption,
           QStringLiteral("Запись окна времени %1 прервана.\r\n").arg(n) + (taken ? LeftOnTerminal({n}, 0) : LeftOnTerminal({}, n)));
    else
      Warn(this, cEditCaption, QStringLiteral("Не удалось записать окно времени %1 в прибор!").arg(n));
  } catch (...) {
    TqvkDialogs::Message(this, QStringLiteral("Окна вренени"), QStringLiteral("Неверный формат времени!"),
                         TqvkDialogRequest::mtError, false);
  }
}

void TfrmGroups::ClearSelected() {
  if (!CurrentDevice) return;
  QList<int> rows;
  for (QListWidgetItem *item : lbShedules->selectedItems()) rows << lbShedules->row(item);
  if (rows.isEmpty()) return;
  std::sort(rows.begin(), rows.end());
  const bool one = rows.size() == 1;
  if (!TqvkDialogs::Message(this, QStringLiteral("Окна времени"),
                            one ? QStringLiteral("Очистить окно времени?") : QStringLiteral("Очистить выделенные окна времени?"),
                            TqvkDialogRequest::mtWarning, true))
    return;
  const int focused = lbShedules->currentRow();
  TBIOShedules *table = CurrentDevice->SheduleCash();
  // What the terminal took, the window whose write failed or was cut off, and why the run ended.
  QList<int> cleared;
  int failed = 0, cutOff = 0;
  bool unsaved = false, stopped = false;
  lbShedules->setUpdatesEnabled(false);
  {
    TBusyRunner::TScope scope(*FRunner, one ? QStringLiteral("Очистка окна времени") : QStringLiteral("Очистка окон времени"),
                              int(rows.size()));
    for (int i = 0; i < rows.size(); ++i) {
      // A cancel between two windows: the next one is not begun.
      if ((stopped = scope.Cancelled())) break;
      scope.Step(i);
      const int n = rows[i] + 1;
      // The reserved deny window keeps its mask; window 1 is cleared to "always" below.
      if (IsReservedDenyWindow(n)) continue;
      QString oldMask, oldName;
      table->LoadShedule(n, oldMask, oldName);
      oldName = table->Shedules()->ValueFromIndex(n);
      const bool always = n == 1;
      const QString mask = always ? AlwaysWeekMask() : cDeny;
      if (!table->SaveShedule(n, mask, always ? QStringLiteral("Всегда") : QStringLiteral("Запрет"), true)) {
        unsaved = true;
        break;
      }
      bool cancelled = false;
      if (!WriteWindow(n, oldMask, oldName, cancelled)) {
        if (cancelled) cutOff = n;
        else failed = n;
        stopped = cancelled;
        break;
      }
      cleared << n;
      ReplaceKeysShedule(oldMask, mask);
    }
  }
  // The window whose write was cut off or refused: the terminal says what it holds.
  if (const int n = cutOff > 0 ? cutOff : failed; n > 0) {
    const QString oldMask = TBIOShedules::MaskOf(table->Shedules()->Get(n));
    if (ReadBackWindow(n, oldMask, n == 1 ? AlwaysWeekMask() : cDeny) && cutOff > 0) {
      cleared << cutOff;
      cutOff = 0;
    }
  }
  lbShedules->setUpdatesEnabled(true);
  ShowShedules();
  if (focused > 0 && focused < lbShedules->count()) lbShedules->setCurrentRow(focused);
  // Earlier windows of the run stay cleared: the message names them.
  const QString taken = cleared.isEmpty() ? QString() : QStringLiteral("\r\n") + LeftOnTerminal(cleared, 0);
  if (unsaved)
    Warn(this, cEditCaption, QStringLiteral("Ошибка сохранения окна времени!") + taken);
  else if (failed > 0)
    Warn(this, cEditCaption, QStringLiteral("Не удалось записать окно времени %1 в прибор!").arg(failed) + taken);
  else if (stopped)
    Warn(this, cEditCaption, QStringLiteral("Очистка окон времени прервана.\r\n") + LeftOnTerminal(cleared, cutOff));
}

void TfrmGroups::ReplaceKeysShedule(const QString &aOld, const QString &aNew) {
  if (CurrentDevice && !MoveKeysToMask(*CurrentDevice, aOld, aNew).isEmpty()) ShedulesChanged = true;
}
