/*
 * Keeps the standard and web device lists, each a grid paired with a configuration object, and
 * applies the rules for adding and editing devices. A device's protocol decides which grid the
 * lookup and cell methods use, while Add, Edit and the ID checks work on the standard grid alone.
 * Add and Edit refuse an occupied address first and then go through CheckUniqueID, which may ask
 * the user and write a new ID to the terminal. FIsChanges tells that the standard list differs
 * from its saved file: Add sets it and a successful save clears it.
 */
#include "uDeviceLists.h"

#include <QSet>

#include <algorithm>

#include "bwTypesGUI.h"
#include "uDeviceListPanel.h"
#include "uMainWindowRules.h"
#include "uZKDriverSeam.h"

namespace {

using namespace DeviceColumns;

const QString KCaptionAttention = QStringLiteral("Внимание!");
const QString KCaptionError = QStringLiteral("Ошибка!");
// %1 takes the blanks between the two sentences, one or two, as CheckUniqueID's aTwoBlanks asks.
const QString KUniqueIDQuestion = QStringLiteral(
    "Подключаемый контроллер имеет номер,\r\nсовпадающий с ID одного из зарегистрированных\r\nприборов!%1Для "
    "подключения контроллера необходимо установить\r\nуникальный ID.\r\nУстановить прибору уникальный ID "
    "автоматически?");

} // namespace

TDeviceLists::TDeviceLists(const QStringList &aOrder, const QStringList &aPushOrder, const QString &aCashPath,
                           TqvkClock &aClock, QObject *aParent)
    : QObject(aParent), FCashPath(aCashPath), FClock(aClock), FDeviceConf(std::make_unique<TDeviceConf>(ZKDeviceClasses(), aClock)),
      FDevicePushConf(std::make_unique<TDeviceConf>(ZKDeviceClasses(), aClock)) {
  // The grids become children of aParent, not of this object, so their lifetime follows the
  // parent's.
  FGrid = new TDeviceGrid(aOrder, aParent);
  FPushGrid = new TDeviceGrid(aPushOrder, aParent);
  FDeviceConf->SetConfigList(FGrid);
  FDevicePushConf->SetConfigList(FPushGrid);
}

TDeviceLists::~TDeviceLists() = default;

// A failed load leaves the list marked as changed. The file name is appended directly, so
// FCashPath must end with a separator.
void TDeviceLists::Load() { FIsChanges = !FDeviceConf->LoadConfig(FCashPath + QStringLiteral("devices.bio")); }

bool TDeviceLists::SaveConfiguration() {
  const bool saved = FDeviceConf->SaveConfig(FCashPath, QStringLiteral("devices.bio"));
  // A failed save keeps the mark, so the changes still count as unsaved.
  FIsChanges = !saved;
  return saved;
}

// Returns the smallest unused ID from 1 up: with 1, 2 and 4 taken it gives 3. Only the standard
// list is looked at, and rows without a device are skipped.
int TDeviceLists::GetFreeDeviceID() const {
  QSet<int> used;
  for (int r = 1; r < FGrid->RowCount(); ++r)
    if (TBIODevice *d = FGrid->Object(r)) used.insert(d->ID());
  int id = 1;
  while (used.contains(id)) ++id;
  return id;
}

TDeviceGrid *TDeviceLists::GridOfDevice(TBIODevice *aDevice) const {
  // No device, or a protocol other than these two, gives null, which callers treat as nothing
  // found.
  if (!aDevice) return nullptr;
  if (aDevice->Protocol() == tpStandalone) return FGrid;
  if (aDevice->Protocol() == tpPush) return FPushGrid;
  return nullptr;
}

int TDeviceLists::FindDeviceByIP(TBIODevice *ACurrentDevice, const QString &IPAddress, int StartFrom) const {
  TDeviceGrid *grid = GridOfDevice(ACurrentDevice);
  if (!grid) return -1;
  const int col = grid->ColumnByHeader(IP);
  // The search begins after StartFrom, so a caller passes the last hit to get the next one. Both
  // -1 and 0 begin at row 1, past the header.
  for (int r = std::max(1, StartFrom + 1); r < grid->RowCount(); ++r)
    if (grid->Cell(col, r) == IPAddress) return r;
  return -1;
}

bool TDeviceLists::changeInfo(TBIODevice *ACurrentDevice, const QString &IPAddr, const QString &ColumnName,
                              const QString &NewValue) {
  TDeviceGrid *grid = GridOfDevice(ACurrentDevice);
  if (!grid) return false;
  const int col = grid->ColumnByHeader(ColumnName);
  const int colIP = grid->ColumnByHeader(IP);
  if (col < 0) return false;
  for (int r = 1; r < grid->RowCount(); ++r)
    if (grid->Cell(colIP, r) == IPAddr) {
      grid->SetCell(col, r, NewValue);
      return true;
    }
  return false;
}

bool TDeviceLists::OtherDeviceHasAddress(TBIODevice *aDevice, const QString &aIP) const {
  TDeviceGrid *grid = GridOfDevice(aDevice);
  // Walks all rows with the address, because the first hit may be aDevice itself: with it in row 2
  // and another device in row 5, the second step finds row 5. Devices are compared by pointer, so
  // aDevice has to be the listed object, not a copy.
  for (int r = FindDeviceByIP(aDevice, aIP, -1); grid && r > 0; r = FindDeviceByIP(aDevice, aIP, r))
    if (grid->Object(r) != aDevice) return true;
  return false;
}

void TDeviceLists::ShowDeviceCells(TBIODevice *aDevice) {
  TDeviceGrid *grid = GridOfDevice(aDevice);
  if (!grid) return;
  for (int r = 1; r < grid->RowCount(); ++r) {
    if (grid->Object(r) != aDevice) continue;
    const std::pair<const QString &, QString> cells[] = {
        {Name, aDevice->Alias()}, {IP, aDevice->IPAddr()}, {ID, QString::number(aDevice->ID())}};
    for (const auto &[header, text] : cells)
      if (const int col = grid->ColumnByHeader(header); col >= 0) grid->SetCell(col, r, text);
  }
}

bool TDeviceLists::CheckUniqueID(TBIODevice *aDevice, int aSkipRow, bool aTwoBlanks) {
  bool clash = false;
  for (int r = 1; r < FGrid->RowCount() && !clash; ++r) {
    TBIODevice *d = FGrid->Object(r);
    // aSkipRow leaves out the row being edited, whose device naturally has the same ID. Add passes
    // -1, which matches no row.
    clash = r != aSkipRow && d && d->ID() == aDevice->ID();
  }
  if (!clash) return true;
  // A free ID the terminal could not be given is not offered.
  if (!WriteTerminalID) return false;
  const QString q = KUniqueIDQuestion.arg(aTwoBlanks ? QStringLiteral("  ") : QStringLiteral(" "));
  if (MsgBoxResult(q, KCaptionAttention, MB_YESNO | MB_ICONQUESTION) != IDYES) return false;
  const int id = GetFreeDeviceID();
  // The terminal gets the ID before the object does; if the write fails, the object keeps its old
  // ID and the check fails.
  if (!WriteTerminalID(*aDevice, id)) return false;
  // Must be tested before the ID changes, since the default name is asked for again afterwards. A
  // name the user chose is kept.
  const bool defaultName = aDevice->Alias() == aDevice->GetDefaultName();
  aDevice->SetDeviceID(id);
  if (defaultName) aDevice->SetAlias(aDevice->GetDefaultName());
  return true;
}

TBIODevice *TDeviceLists::Add(std::unique_ptr<TBIODevice> aDevice) {
  const int colName = FGrid->ColumnByHeader(Name);
  bool ok = true;
  for (int r = 1; ok && r < FGrid->RowCount(); ++r)
    if (FGrid->Cell(colName, r) == aDevice->Alias()) ok = false;
  if (ok)
    for (int r = 1; r < FGrid->RowCount(); ++r) {
      TBIODevice *d = FGrid->Object(r);
      if (d && ListedAt(*d, aDevice->IPAddr(), aDevice->Port())) {
        MsgBox(QStringLiteral("Регистрируемый контроллер имеет IP-адрес,\r\nсовпадающий с адресом одного из уже "
                              "зарегистрированных\r\nприборов! Регистрация невозможна."),
               KCaptionAttention, MB_OK | MB_ICONWARNING);
        ok = false;
        break;
      }
    }
  // Runs last because it can write to the terminal, which should not happen for a device refused
  // over its name or address.
  if (ok) ok = CheckUniqueID(aDevice.get(), -1, true);
  if (!ok) {
    MsgBox(QStringLiteral("Не удалось добавить прибор!"), KCaptionError, MB_OK | MB_ICONERROR);
    // The device is destroyed on return, as aDevice still owns it; the caller must not keep a
    // pointer to it.
    return nullptr;
  }
  FIsChanges = true;
  // A listed terminal reads the program's clock, whoever made it.
  aDevice->SetClock(FClock);
  // RowCount includes the header, so it is also the number of the new last row: with three devices
  // it is 4, and the grid grows to 5.
  const int row = FGrid->RowCount();
  // Taken before the move below empties aDevice. From then on the grid holds the device and the
  // caller gets a plain pointer.
  TBIODevice *listed = aDevice.get();
  FGrid->BeginUpdate();
  FGrid->SetRowCount(row + 1);
  FGrid->SetCell(FGrid->ColumnByHeader(Type), row, ShortTypeName(aDevice->TypeName()));
  FGrid->SetCell(FGrid->ColumnByHeader(IP), row, aDevice->IPAddr());
  FGrid->SetCell(colName, row, aDevice->Alias());
  FGrid->SetObject(row, std::move(aDevice));
  FGrid->EndUpdate();
  return listed;
}

bool TDeviceLists::Edit(TBIODevice *aEdited, int aRow) {
  for (int r = 1; r < FGrid->RowCount(); ++r) {
    TBIODevice *d = FGrid->Object(r);
    if (r == aRow || !d) continue;
    if (ListedAt(*d, aEdited->IPAddr(), aEdited->Port())) {
      MsgBox(QStringLiteral("Указанный IP-адрес уже принадлежит одному из контроллеров"), KCaptionError,
             MB_OK | MB_ICONERROR);
      return false;
    }
  }
  // Comes before the copying below because it may give aEdited a new ID and a new default name,
  // and both must reach the listed device.
  if (!CheckUniqueID(aEdited, aRow, false)) return false;
  // aEdited only carries the new values; the listed object stays in its row and takes them over,
  // so pointers to it remain valid.
  if (TBIODevice *listed = FGrid->Object(aRow)) {
    listed->SetDeviceID(aEdited->ID());
    listed->SetPort(aEdited->Port());
    listed->AssignIPAddr(aEdited->IPAddr());
    listed->SetAlias(aEdited->Alias());
    FGrid->SetCell(FGrid->ColumnByHeader(IP), aRow, aEdited->IPAddr());
  }
  FGrid->SetCell(FGrid->ColumnByHeader(Name), aRow, aEdited->Alias());
  // Unlike Add, an edit is saved at once. True means the values were accepted; a failed save shows
  // only in FIsChanges.
  SaveConfiguration();
  return true;
}
