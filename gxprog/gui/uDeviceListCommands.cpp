/*
 * Carries out the device list commands by joining four parts: the lists hold the devices, the
 * panel tells which row is meant, the connection guards and runs exchanges, and the dialogs gather
 * input. The constructor wires the menu hooks, the dialog hooks and the server events to methods
 * here. A command typically picks a row, refuses if the page is busy, works on a held device
 * reference, then saves the lists and refreshes the buttons. Message boxes and dialogs let events
 * run, so state read before one may be stale after it.
 */
#include "uDeviceListCommands.h"

#include <QTableView>
#include <QTimer>
#include <QToolButton>

#include "AddNewDeviceFrm.h"
#include "bwTypesGUI.h"
#include "uPing.h"
#include "qvkDialogs.h"
#include "uAddNewPUSHDevice.h"
#include "uBusyRunner.h"
#include "uZKDriverSeam.h"
#include "uDeviceConnection.h"
#include "uDeviceListMenus.h"
#include "uDeviceListPanel.h"
#include "uDeviceLists.h"
#include "uDevicePage.h"
#include "uGXProgSettings.h"
#include "uPushServerSettingFrm.h"
#include "uSearchDevices.h"
#include "uWindowSeam.h"

// The order of creation matters: the settings form comes first because the web device dialog and
// the search dialog receive raw pointers to it, and the search also receives both add dialogs. The
// hooks capture this object, so it must outlive their use by the lists and the menus.
TDeviceListCommands::TDeviceListCommands(QWidget &aWindow, TGXProgSettings &aSettings, const QString &aExePath,
                                         TDeviceLists &aLists, TDeviceListPanel &aPanel, TDeviceListMenus &aMenus,
                                         TDeviceConnection &aConnection)
    : FWindow(aWindow), FLists(aLists), FPanel(aPanel), FConnection(aConnection) {
  FPushSettings = std::make_unique<TPushServerSettingFrm>(aSettings, aExePath, FLists.Clock(), &aWindow);
  FPushSettings->SetPushConf(FLists.DevicePushConf());
  // The server's enrolment events go to the current device; every event waits while an operation
  // uses that device.
  TPushServerSession &session = FPushSettings->Session();
  session.DeviceBusy = [this] { return FConnection.Page() && FConnection.Page()->Busy(); };
  connect(&session, &TPushServerSession::TerminalEvent, this, [this](const TPushServerEvent &aEvent) {
    // Held for the event: whatever its handlers do to the lists, the device stays.
    const TBIODeviceRef current = FConnection.Current();
    if (current) DispatchPushEvent(current.get(), aEvent.CommandID, aEvent.Param, aEvent.Data);
  });

  FAddNewDeviceDlg = std::make_unique<TAddNewDevice>(&aWindow, FLists.Clock());
  // The lists call back here when a device's number has to be changed in the terminal itself,
  // since the exchange needs the add dialog's runner.
  FLists.WriteTerminalID = [this](TBIODevice &aDevice, int aNewID) { return WriteTerminalID(aDevice, aNewID); };
  FAddNewDeviceDlg->SetDeviceList(FLists.Grid(), [this] { return FPanel.CurrentRow(FPanel.sgDeviceList()); });
  FAddNewPUSHDevice = std::make_unique<TAddNewPUSHDevice>(FPushSettings.get(), &aWindow);

  FSearchDevices = std::make_unique<TSearchDevices>(FPushSettings.get(), FAddNewDeviceDlg.get(), FAddNewPUSHDevice.get(), FLists.Clock(), &aWindow);
  FSearchDevices->Settings = SearchSettingsOf(aSettings.Search);
  // The hook gets the search's own pointer by reference and moves out of it, so the search holds
  // no device afterwards, even when the list refuses it.
  FSearchDevices->AddNewDeviceHook = [this](std::unique_ptr<TBIODevice> &vDevice) { return AddNewDevice(std::move(vDevice)); };
  FSearchDevices->SaveConfiguration = [this] { return FLists.SaveConfiguration(); };

  aMenus.OnDelete = [this] { DeleteSelected(); };
  aMenus.OnRename = [this] { RenameSelected(); };
  aMenus.OnSynchronizeAll = [this] { SynchronizeAll(); };
  aMenus.OnArchiveEvents = [this] { OnArchiveEvents(); };
  aMenus.OnAdd = [this] { OnAddDevice(); };
  aMenus.OnEditParams = [this] { OnEditDevice(); };
  aMenus.OnServerSettings = [this] { ShowPushServerSettings(); };
  connect(FPanel.SearchButton(), &QToolButton::clicked, this, &TDeviceListCommands::OnSearch);
}

TDeviceListCommands::~TDeviceListCommands() = default;

// Returns true only when the list accepted the device. The pointer from Add serves to find the row
// again, because sorting may have moved it.
bool TDeviceListCommands::AddNewDevice(std::unique_ptr<TBIODevice> _Device) {
  if (!_Device) return false;
  const TBIODevice *listed = FLists.Add(std::move(_Device));
  if (!listed) return false;
  QTableView *view = FPanel.sgDeviceList();
  FPanel.Resort(view);
  // The new entry's row (another entry may share its address, on another port).
  TDeviceGrid *grid = FLists.Grid();
  // Row 0 is the header, so device rows start at 1.
  for (int r = 1; r < grid->RowCount(); ++r)
    if (grid->Object(r) == listed) {
      view->clearSelection();
      FPanel.SelectRow(view, r);
    }
  return true;
}

// Success is decided by the number read back, not by what the write reported. The write's outcome
// only chooses the wording of the message.
bool TDeviceListCommands::WriteTerminalID(TBIODevice &aDevice, int aNewID) {
  const int before = aDevice.ID();
  TBusyRunner &runner = FAddNewDeviceDlg->Runner();
  // Over the window the installer sees: the add dialog or the search that handed the terminal
  // over, else the main window.
  if (!runner.Host() || !runner.Host()->isVisible()) runner.SetHost(&FWindow);
  bool written = false;
  const bool ran = runner.Run(&aDevice, QStringLiteral("Запись ID %1 в прибор").arg(aNewID),
                              [&written, aNewID](TBIODevice &d) { written = d.WriteTerminalNumber(aNewID); });
  // Read back over a connection of its own, whatever the write said: a write cut off (a stall,
  // Cancel) may have been done, and a confirmed one is trusted only once the terminal tells it.
  int held = -1;
  {
    QTimer bound;
    bound.setSingleShot(true);
    connect(&bound, &QTimer::timeout, &runner, [&runner] { runner.Cancel(); });
    bound.start(cNumberReadBoundMs);
    runner.Run(&aDevice, QStringLiteral("Чтение ID прибора"), [&held](TBIODevice &d) { held = d.ReadTerminalNumber(); });
  }
  if (held == aNewID) return true;
  // With old number 1 and new number 5: reading 5 has already returned true, -1 means no answer
  // and an unknown state, 1 means the old number stayed and the reason is added, and 7 reports the
  // unexpected number as it is.
  QString text;
  if (held < 0)
    text = QStringLiteral("Неизвестно, установлен ли прибору ID %1: прибор не ответил на чтение ID.\r\nПроверьте ID "
                          "прибора, когда он снова будет на связи.")
               .arg(aNewID);
  else if (held == before)
    text = QStringLiteral("Не удалось установить прибору ID %1: %2, в приборе по-прежнему ID %3.")
               .arg(aNewID)
               .arg(!ran       ? QStringLiteral("запись прервана")
                    : written ? QStringLiteral("прибор не сохранил его")
                              : QStringLiteral("прибор не принял запись"))
               .arg(held);
  else
    text = QStringLiteral("Не удалось установить прибору ID %1: в приборе ID %2.").arg(aNewID).arg(held);
  MsgBox(text, QStringLiteral("Внимание!"), MB_OK | MB_ICONWARNING);
  return false;
}

// Takes a plain pointer because the edited copy stays with the dialog; only its values are passed
// on. The target is the list's current row, which OnEditDevice narrowed to one selected row before
// opening the dialog.
bool TDeviceListCommands::EditDevice(TBIODevice *_Device) {
  return _Device && FLists.Edit(_Device, FPanel.CurrentRow(FPanel.sgDeviceList()));
}

void TDeviceListCommands::ShowPushServerSettings() { TWindowSeam::Exec(*FPushSettings); }

// The same dialog serves adding and editing, so its mode, edited device and hook are set afresh
// before each opening. Here the hook moves the new device into the list.
void TDeviceListCommands::OnAddDevice() {
  FAddNewDeviceDlg->SetActType(acAdd);
  FAddNewDeviceDlg->SetEditDevice(nullptr);
  FAddNewDeviceDlg->SetOnAddNewDevice([this](std::unique_ptr<TBIODevice> &vDevice) { return AddNewDevice(std::move(vDevice)); });
  TWindowSeam::Exec(*FAddNewDeviceDlg);
  if (FLists.IsChanges()) FLists.SaveConfiguration();
}

void TDeviceListCommands::OnEditDevice() {
  if (FConnection.RefusedWhileBusy(QStringLiteral("Редактирование параметров"))) return;
  // The held reference keeps the device alive while the dialog works with the raw pointer taken
  // from it below.
  const TBIODeviceRef d = FLists.Grid()->Device(FPanel.KeepOneSelectedRow(FPanel.sgDeviceList()));
  if (!d) return;
  const TBIODeviceRef &current = FConnection.Current();
  TDevicePage *page = FConnection.Page();
  // Another entry with the same ID may be the one connected on the page; it is disconnected too
  // before the parameters change.
  if (current && current != d && current->ID() == d->ID() && current->Connected()) page->DisconnectDevice();
  // The page disconnects its own device itself; any other connected device is disconnected by an
  // exchange through the connection.
  if (d == current) page->DisconnectDevice();
  else if (d->Connected()) FConnection.RunOnDevice(d, QStringLiteral("Отключение от прибора"), [](TBIODevice &aDevice) { aDevice.Disconnect(); });
  FAddNewDeviceDlg->SetActType(acEdit);
  FAddNewDeviceDlg->SetEditDevice(d.get());
  FAddNewDeviceDlg->SetOnAddNewDevice([this](std::unique_ptr<TBIODevice> &vDevice) { return EditDevice(vDevice.get()); });
  TWindowSeam::Exec(*FAddNewDeviceDlg);
  // The dialog must not keep the raw pointer once the local reference goes out of scope.
  FAddNewDeviceDlg->SetEditDevice(nullptr);
  if (FLists.IsChanges()) FLists.SaveConfiguration();
  FConnection.UpdateButtons();
}

void TDeviceListCommands::OnSearch() {
  if (MsgBoxResult(QStringLiteral("Выполнить поиск новых биометрических контроллеров?\rПоиск осуществляется по UDP "
                                  "протоколу и может занять длительное время."),
                   QStringLiteral("Поиск новых приборов"), MB_YESNO | MB_ICONQUESTION) != IDYES)
    return;
  FSearchDevices->btnSearchClick();
}

void TDeviceListCommands::DeleteSelected() {
  QTableView *g = FPanel.sgDeviceList();
  const QList<int> rows = FPanel.SelectedRows(g);
  if (rows.isEmpty()) return;
  const QString q = rows.size() > 1 ? QStringLiteral("Удалить выбранные приборы?")
                                    : QStringLiteral("Удалить выбранный прибор?");
  const QString caption = QStringLiteral("Удаление прибора");
  // Asked before the question too, so the user is not made to confirm a deletion that would be
  // refused anyway.
  if (FConnection.RefusedWhileBusy(caption)) return;
  if (MsgBoxResult(q, caption, MB_YESNO | MB_ICONQUESTION) != IDYES) return;
  // The question lets events run: an operation may have begun meanwhile.
  if (FConnection.RefusedWhileBusy(caption)) return;
  TDeviceGrid *grid = FLists.Grid();
  // Going from the end keeps the remaining row numbers valid, given ascending rows. With rows 2
  // and 5, removing 5 leaves row 2 in place; removing 2 first would turn row 5 into row 4.
  for (int i = int(rows.size()) - 1; i >= 0; --i) {
    const int r = rows[i];
    // Held for the whole step, so the device can still be disconnected after it stops being the
    // current one.
    const TBIODeviceRef d = grid->Device(r);
    // The page lets go of its device before the row disappears. For a standalone current device, a
    // row with the same ID counts as that device even when it is another object.
    const TBIODeviceRef &current = FConnection.Current();
    if (d && current && (d == current || (current->Protocol() == tpStandalone && d->ID() == current->ID())))
      FConnection.SetCurrent(nullptr);
    if (d && d->Connected()) FConnection.RunOnDevice(d, QStringLiteral("Отключение от прибора"), [](TBIODevice &aDevice) { aDevice.Disconnect(); });
    grid->RemoveRow(r);
  }
  FLists.SaveConfiguration();
  FConnection.UpdateButtons();
}

// Works on whichever list is active, unlike the commands bound to the standard list. The name goes
// both into the cell and into the device's alias, so the two stay equal.
void TDeviceListCommands::RenameSelected() {
  QTableView *g = FPanel.ActiveGrid();
  const int row = FPanel.KeepOneSelectedRow(g);
  TDeviceGrid *grid = FPanel.GridOf(g);
  TBIODevice *d = grid->Object(row);
  if (!d) return;
  const int col = grid->ColumnByHeader(DeviceColumns::Name);
  QString name = grid->Cell(col, row);
  TqvkDialogRequest ask;
  ask.Caption = QStringLiteral("Изменение имени");
  ask.Text = QStringLiteral("Введите новое имя прибора:");
  ask.AcceptText = QStringLiteral("Сохранить");
  ask.RejectText = QStringLiteral("Отмена");
  if (!TqvkDialogs::Input(&FWindow, ask, name)) return;
  name = name.trimmed();
  // A name of blanks only, or one equal to the old after trimming, changes nothing and saves
  // nothing.
  if (name.isEmpty() || name == grid->Cell(col, row)) return;
  grid->SetCell(col, row, name);
  d->SetAlias(name);
  FLists.SaveConfiguration();
  // Sorting may move the renamed row, so the row number from above is no longer used and the row
  // is found by its new name.
  FPanel.Resort(g);
  FPanel.SelectRowWith(g, DeviceColumns::Name, name);
}

void TDeviceListCommands::SynchronizeAll() {
  const QString caption = QStringLiteral("Синхронизация приборного времени");
  if (MsgBoxResult(QStringLiteral("Синхронизировать время у всех приборов?"), caption, MB_YESNO | MB_ICONQUESTION) !=
      IDYES)
    return;
  if (FConnection.RefusedWhileBusy(caption)) return;
  int count = 0, devices = 0;
  TDevicePage *page = FConnection.Page();
  {
    // The scope keeps the page's runner taken for the whole loop and gives one cancel flag for it.
    // Cancelling stops the loop before the next device; those already done stay counted.
    TBusyRunner::TScope scope(page->Runner(), caption);
    page->DisconnectDevice();
    QTableView *g = FPanel.sgDeviceList();
    TDeviceGrid *grid = FLists.Grid();
    const int previous = FPanel.CurrentRow(g);
    for (int r = 1; r < grid->RowCount() && !scope.Cancelled(); ++r) {
      const TBIODeviceRef d = grid->Device(r);
      if (!d) continue;
      // Counts the devices tried, reached or not. With five tried and three synchronized the
      // message says 3; only zero tried gives the message that there is nothing to synchronize.
      ++devices;
      FPanel.SelectRow(g, r);
      bool synchronized = false;
      FConnection.RunOnDevice(d, QString(), [&synchronized](TBIODevice &aDevice) {
        // A terminal that does not answer the ping is skipped without a connection attempt, and
        // its flag stays false.
        if (!PingHost(aDevice.IPAddr(), 200)) return;
        aDevice.Connect(false, true);
        synchronized = aDevice.Synchronize();
        aDevice.Disconnect();
      });
      if (synchronized) ++count;
    }
    FPanel.SelectRow(g, previous);
  }
  // The page's device was disconnected before the loop, so it is connected again here, after the
  // scope has released the runner.
  if (FConnection.Current() && !FConnection.Current()->Connected()) page->ConnectAndInitDevice(true);
  if (devices == 0)
    MsgBox(QStringLiteral("Нет приборов для синхронизации!"), caption, MB_OK | MB_ICONINFORMATION);
  else
    MsgBox(QStringLiteral("Время синхронизированно у ") + QString::number(count) + QStringLiteral(" приборов!"),
           caption, MB_OK | MB_ICONINFORMATION);
}

// A device already current and connected keeps its session. Any other one first becomes the
// current device, with the log page opened and its views cleared, so that no earlier device's
// records remain beside its archive.
void TDeviceListCommands::OnArchiveEvents() {
  if (FConnection.RefusedWhileBusy(QStringLiteral("Архивные события"))) return;
  const TBIODeviceRef d = FLists.Grid()->Device(FPanel.KeepOneSelectedRow(FPanel.sgDeviceList()));
  if (!d) return;
  TDevicePage *page = FConnection.Page();
  if (d == FConnection.Current() && d->Connected()) {
    // Only the tab changes: the other tabs of the connected device stay usable.
    page->ShowLogsTab();
  } else {
    FConnection.SetCurrent(d);
    page->SetActivePage(QStringLiteral("Протоколы"));
    page->ClearViewsLog();
  }
  page->ShowArchiveEvents();
}
