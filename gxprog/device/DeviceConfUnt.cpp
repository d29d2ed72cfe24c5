/*
 * Keeps the list of terminals in a table model and turns it into JSON and back. On loading, the
 * file's bytes become text, each entry fills a TDeviceInfo, its driver class picks a factory, and
 * the device made there goes into a grid row beside its cell texts. Grid row 0 holds the headings,
 * so devices start at row 1 and a model row is the grid row minus one. A file that could not be
 * read whole is remembered in FUnreadFile, and SaveConfig refuses to write over it until
 * PutUnreadFileAside has renamed it.
 */
#include "DeviceConfUnt.h"

#include <QCollator>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

#include <algorithm>
#include <cmath>

#include "codepage.h"
#include "formatsettings.h"
#include "uTextUtil.h"
#include "qvklkjson.h"

// ================================================================================================
// TDeviceGrid

TDeviceGrid::TDeviceGrid(const QStringList &aHeaders, QObject *aParent)
    : QAbstractTableModel(aParent), FHeaders(aHeaders) {
  // The heading row exists from the start, and SetRowCount and RemoveRow never take it away, so
  // RowCount() - 1 is never negative.
  FRows.resize(1);
  FRows[0].Cells = aHeaders;
}

TDeviceGrid::~TDeviceGrid() = default;

// Within an update nothing is sent, because the reset opened by BeginUpdate is still running and
// its end refreshes the views.
void TDeviceGrid::Changed() {
  if (FUpdateCount == 0) {
    beginResetModel();
    endResetModel();
  }
}

// Updates may nest: only the outermost pair opens and closes the model reset, so each BeginUpdate
// needs its EndUpdate.
void TDeviceGrid::BeginUpdate() {
  if (FUpdateCount++ == 0) beginResetModel();
}

void TDeviceGrid::EndUpdate() {
  // The count is tested before it is lowered, so a surplus EndUpdate does nothing and cannot drive
  // it below zero.
  if (FUpdateCount > 0 && --FUpdateCount == 0) endResetModel();
}

// A count under 1 becomes 1, which keeps the headings. Shrinking drops the last rows together with
// their device references; new rows start without texts or device.
void TDeviceGrid::SetRowCount(int aCount) {
  aCount = std::max(aCount, 1);
  if (aCount == RowCount()) return;
  if (FUpdateCount == 0) beginResetModel();
  FRows.resize(size_t(aCount));
  if (FUpdateCount == 0) endResetModel();
}

QString TDeviceGrid::Cell(int aCol, int aRow) const {
  if (aRow < 0 || aRow >= RowCount()) return QString();
  // value() gives an empty string for a column the row has no cell for, so short rows read as
  // blank.
  return FRows[size_t(aRow)].Cells.value(aCol);
}

// Missing cells up to aCol are added as empty texts, so columns may be filled in any order; a
// negative column or an unknown row is ignored.
void TDeviceGrid::SetCell(int aCol, int aRow, const QString &aText) {
  if (aRow < 0 || aRow >= RowCount() || aCol < 0) return;
  QStringList &cells = FRows[size_t(aRow)].Cells;
  while (cells.size() <= aCol) cells << QString();
  cells[aCol] = aText;
  // Headings are held twice, in row 0 and in FHeaders, and both must change together because
  // ColumnByHeader and headerData read only FHeaders.
  if (aRow == 0) {
    // Taken before FHeaders grows: a new heading changes the number of columns and needs a full
    // reset, a renamed one only a header signal.
    const bool added = FHeaders.size() <= aCol;
    while (FHeaders.size() <= aCol) FHeaders << QString();
    FHeaders[aCol] = aText;
    if (added)
      Changed();
    else if (FUpdateCount == 0)
      emit headerDataChanged(Qt::Horizontal, aCol, aCol);
    return;
  }
  // One cell changed: the views keep their selection and current row (a reset would drop both).
  if (FUpdateCount == 0 && aCol < ColCount()) emit dataChanged(index(aRow - 1, aCol), index(aRow - 1, aCol));
}

// The bare pointer is for use while the row keeps its device; Device gives a copy of the row's
// reference instead.
TBIODevice *TDeviceGrid::Object(int aRow) const {
  if (aRow < 0 || aRow >= RowCount()) return nullptr;
  return FRows[size_t(aRow)].Device.get();
}

TBIODeviceRef TDeviceGrid::Device(int aRow) const {
  if (aRow < 0 || aRow >= RowCount()) return nullptr;
  return FRows[size_t(aRow)].Device;
}

// Sets the reference only: cell texts stay as they are and no signal goes out, so the caller fills
// the cells itself.
void TDeviceGrid::SetObject(int aRow, TBIODeviceRef aDevice) {
  if (aRow < 0 || aRow >= RowCount()) return;
  FRows[size_t(aRow)].Device = std::move(aDevice);
}

// Rows and their texts remain, and Object returns null for each of them afterwards.
void TDeviceGrid::FreeObjects() {
  for (TRow &r : FRows) r.Device.reset();
}

void TDeviceGrid::RemoveRow(int aRow) {
  // Row 0 is refused, as removing it would make the first device row the headings.
  if (aRow < 1 || aRow >= RowCount()) return;
  // Grid row 3 is model row 2, hence the minus one. Inside an update the open reset already covers
  // the removal.
  if (FUpdateCount == 0) beginRemoveRows(QModelIndex(), aRow - 1, aRow - 1);
  FRows.erase(FRows.begin() + aRow);
  if (FUpdateCount == 0) endRemoveRows();
}

// Texts and device move together as one row, so row numbers found earlier no longer hold after
// sorting. With fewer than three rows there is at most one device and nothing to order.
void TDeviceGrid::SortRows(int aCol, bool aDescending) {
  if (aCol < 0 || RowCount() < 3) return;
  QCollator collator;
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  // Digits compare as numbers, so "F8" comes before "F18".
  collator.setNumericMode(true);
  BeginUpdate();
  // Rows with equal texts keep their order in both directions, because descending uses c > 0
  // instead of reversing the ascending result.
  std::stable_sort(FRows.begin() + 1, FRows.end(), [&](const TRow &a, const TRow &b) {
    const int c = collator.compare(a.Cells.value(aCol), b.Cells.value(aCol));
    return aDescending ? c > 0 : c < 0;
  });
  EndUpdate();
}

// A row below 1 stands for all device rows; otherwise one row is signalled, for example grid row 3
// as model row 2. A row past the end is ignored.
void TDeviceGrid::RepaintRow(int aRow) {
  if (rowCount() == 0 || columnCount() == 0) return;
  const int first = aRow < 1 ? 0 : aRow - 1;
  const int last = aRow < 1 ? rowCount() - 1 : aRow - 1;
  if (last >= rowCount()) return;
  emit dataChanged(index(first, 0), index(last, columnCount() - 1));
}

// The heading must match exactly, letter case included; the result is -1 when there is none, which
// callers test before using the column.
int TDeviceGrid::ColumnByHeader(const QString &aHeader) const { return int(FHeaders.indexOf(aHeader)); }

// Cells of a table have no children, so a valid parent yields 0 here and in columnCount.
int TDeviceGrid::rowCount(const QModelIndex &aParent) const { return aParent.isValid() ? 0 : RowCount() - 1; }

int TDeviceGrid::columnCount(const QModelIndex &aParent) const { return aParent.isValid() ? 0 : ColCount(); }

QVariant TDeviceGrid::data(const QModelIndex &aIndex, int aRole) const {
  if (!aIndex.isValid() || (aRole != Qt::DisplayRole && aRole != Qt::EditRole)) return QVariant();
  return Cell(aIndex.column(), aIndex.row() + 1);
}

QVariant TDeviceGrid::headerData(int aSection, Qt::Orientation aOrientation, int aRole) const {
  if (aRole != Qt::DisplayRole) return QVariant();
  if (aOrientation == Qt::Horizontal) return FHeaders.value(aSection);
  // Numbering the rows from 1 makes the number shown equal to the grid row.
  return aSection + 1;
}

// ================================================================================================
// Model classes

namespace {

// Takes what follows the first blank: "VeskGX F18" gives "F18", and a name without a blank comes
// back unchanged.
QString ShortName(const QString &aTypeName) {
  const int blank = int(aTypeName.indexOf(QLatin1Char(' ')));
  return blank < 0 ? aTypeName : aTypeName.mid(blank).trimmed();
}

// The bytes of the file as text: UTF-8 when they are valid UTF-8, else the ANSI code page.
QString DecodeListFile(const QByteArray &aBytes) {
  QByteArray bytes = aBytes;
  if (bytes.startsWith("\xEF\xBB\xBF")) bytes.remove(0, 3);
  // Stateless makes a character cut off at the end count as an error too, so such bytes also go to
  // the ANSI reading.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString text = utf8.decode(bytes);
  if (!utf8.hasError()) return text;
  return CodePage::AnsiToString(bytes);
}

// Rows that would read the same (a terminal and its replacement with the same number and address,
// both under the default name) are told apart by the serial number the list gives, after the name.
void TellApartSameNames(TDeviceGrid *aGrid, int aColAlias) {
  if (aColAlias < 0) return;
  // Rows are gathered first and renamed afterwards. Renaming the first of two twins at once would
  // make the second look unique and leave it without its serial number.
  std::vector<int> same;
  for (int r = 1; r < aGrid->RowCount(); ++r) {
    const TBIODevice *d = aGrid->Object(r);
    // A row without a serial number keeps its name, yet still counts as a twin for the others.
    if (!d || d->ListSerialNumber().isEmpty()) continue;
    for (int o = 1; o < aGrid->RowCount(); ++o)
      if (o != r && aGrid->Object(o) && aGrid->Cell(aColAlias, o) == aGrid->Cell(aColAlias, r)) {
        same.push_back(r);
        break;
      }
  }
  for (int r : same) {
    TBIODevice *d = aGrid->Object(r);
    // Two rows named "F18" with serials A1 and A2 become "F18 [A1]" and "F18 [A2]". The device
    // gets the name as well as the cell, since DeviceToJSON saves the device's alias.
    d->SetAlias(d->Alias() + QStringLiteral(" [") + d->ListSerialNumber() + QLatin1Char(']'));
    aGrid->SetCell(aColAlias, r, d->Alias());
  }
}

} // namespace

// Expects u in upper case, as the table is written. The first rule that fits wins, and without a
// match both outputs stay untouched.
bool TDeviceConf::MatchModelClass(const QString &u, QString &vClassName, bool &vWithProtocol) {
  struct TRule {
    QStringList Exact;
    const char *Contains;
    const char *Class;
    bool WithProtocol;
  };
  // Order matters: a name with "SF10T" also contains "SF10", so the SF10T rule must stand before
  // the SF10 one. A null Contains means that only whole names count.
  static const TRule rules[] = {
      {{QStringLiteral("TZKDEVICEMA300"), QStringLiteral("MA300")}, nullptr, "TZKDeviceMA300", false},
      {{QStringLiteral("TZKDEVICEF8"), QStringLiteral("F8")}, nullptr, "TZKDeviceF8", false},
      {{QStringLiteral("TZKDEVICEF18"), QStringLiteral("F18")}, nullptr, "TZKDeviceF18", false},
      {{QStringLiteral("TZKDEVICESILKBIO")}, "SB101TC", "TZKDeviceSB101TC", true},
      {{QStringLiteral("TZKDEVICEPA10"), QStringLiteral("PA10")}, nullptr, "TZKDevicePA10", true},
      {{QStringLiteral("TZKDEVICEF22"), QStringLiteral("F22")}, nullptr, "TZKDeviceF22", true},
      {{QStringLiteral("TZKDEVICESF10T")}, "SF10T", "TZKDeviceSF10T", false},
      {{QStringLiteral("TZKDEVICEFACEDEP"), QStringLiteral("TZKDEVICESF10"), QStringLiteral("VESKGX-SF10")}, "SF10",
       "TZKDeviceSF10", false},
      {{QStringLiteral("TZKDEVICESF6P"), QStringLiteral("VESKGX-SF6P")}, "SF6P", "TZKDeviceSF6P", false},
      {{QStringLiteral("TZKDEVICESF50"), QStringLiteral("VESKGX-SF50")}, "SF50", "TZKDeviceSF50", false},
  };
  for (const TRule &r : rules) {
    if (r.Exact.contains(u) || (r.Contains && u.contains(QLatin1String(r.Contains)))) {
      vClassName = QLatin1String(r.Class);
      vWithProtocol = r.WithProtocol;
      return true;
    }
  }
  return false;
}

bool TDeviceConf::DriverClassToModelClass(const QString &aDriverClass, QString &vClassName, bool &vWithProtocol) {
  const QString u = aDriverClass.toUpper();
  if (MatchModelClass(u, vClassName, vWithProtocol)) return true;
  // The list stores the terminal's type name ("VeskGX F18"); its model part names the class of the
  // models whose rows compare whole names, so such a terminal is not lost from a saved list.
  const QString model = ShortName(u);
  // "VeskGX F18" fits no rule as "VESKGX F18", but its model part "F18" does. The comparison with
  // u saves a second identical search when the name has no blank.
  return model != u && MatchModelClass(model, vClassName, vWithProtocol);
}

// Returns null when no rule fits the name or when no factory is registered for the class, so
// callers must test the result.
std::unique_ptr<TBIODevice> TDeviceConf::CreateDevice(const QString &aDriverClass, TTransportProtocol tpProtocol) const {
  QString className;
  bool withProtocol = false;
  if (!DriverClassToModelClass(aDriverClass, className, withProtocol)) return nullptr;
  const auto it = FClasses.find(className);
  if (it == FClasses.end() || !it->second) return nullptr;
  // Only classes marked WithProtocol get the protocol; the others receive null. The pointer refers
  // to this call's own parameter, so a factory must not keep it.
  std::unique_ptr<TBIODevice> made = it->second(withProtocol ? &tpProtocol : nullptr);
  if (made) made->SetClock(FClock);
  return made;
}

// ================================================================================================
// TDeviceConf

TDeviceConf::TDeviceConf(TDeviceClasses aClasses, TqvkClock &aClock)
    : FClasses(std::move(aClasses)), FClock(aClock), FProcList(std::make_unique<TStringList>()) {}

TDeviceConf::~TDeviceConf() {
  // Only the device references are released; the grid and its texts stay.
  if (FConfigList) FConfigList->FreeObjects();
}

QString TDeviceConf::DeviceToJSON(TBIODevice *aDevice) {
  if (!aDevice) return QStringLiteral("{}");
  auto o = TqvkLkJSONObject::Generate();
  o->Add(QStringLiteral("ID"), aDevice->ID());
  o->Add(QStringLiteral("IPAddr"), aDevice->IPAddr());
  o->Add(QStringLiteral("Port"), aDevice->Port());
  o->Add(QStringLiteral("IsOpros"), aDevice->IsOpros());
  o->Add(QStringLiteral("Alias"), aDevice->Alias());
  // The type name is stored, not the class name; DriverClassToModelClass finds the class again on
  // loading.
  o->Add(QStringLiteral("DriverClass"), aDevice->TypeName());
  o->Add(QStringLiteral("DateAddons"), SysUtils::DateTimeToStr(aDevice->DateAddons()));
  return TqvkLkJSON::GenerateText(o.get());
}

// A field the object lacks leaves its value in vInfo as it was, so the defaults of TDeviceInfo
// survive. Status is the exception and falls back to 0.
void TDeviceConf::ReadDevice(const TqvkLkJSONNode *aObject, TDeviceInfo &vInfo, bool aReadDate) const {
  const auto *o = dynamic_cast<const TqvkLkJSONObject *>(aObject);
  if (!o) return;
  auto field = [&](const char *aName) { return o->Field(QLatin1String(aName)); };
  if (auto *n = field("ID")) vInfo.ID = n->AsInteger();
  if (auto *n = field("Token")) vInfo.Token = n->AsInteger();
  if (auto *n = field("IPAddr")) vInfo.IPAddr = n->AsString();
  if (auto *n = field("Port")) vInfo.Port = n->AsInteger();
  if (auto *n = field("IsOpros")) vInfo.IsOpros = n->AsBoolean();
  if (auto *n = field("DriverClass")) vInfo.DriverClass = n->AsString();
  if (auto *n = field("SN")) vInfo.SerialNumber = n->AsString().trimmed();
  vInfo.Status = 0;
  if (auto *n = field("Status")) vInfo.Status = n->AsInteger();
  if (auto *n = field("HeldBy")) vInfo.HeldBy = n->AsString();
  // The range, 0 to 366 days in seconds, is checked before the cast, so a negative, huge or
  // non-numeric value never reaches HoldSeconds.
  if (const auto *n = dynamic_cast<const TqvkLkJSONNumber *>(field("HoldSeconds")))
    if (n->Number() >= 0 && n->Number() <= 366.0 * 86400) vInfo.HoldSeconds = qint64(n->Number());
  // "Aliace" goes first when it has text; an empty or missing one gives way to "Alias".
  const auto *aliace = field("Aliace");
  if (aliace && !aliace->AsString().isEmpty())
    vInfo.Alias = aliace->AsString();
  else if (auto *n = field("Alias"))
    vInfo.Alias = n->AsString();
  // A missing or blank date becomes the present time, while a text that cannot be read as a date
  // leaves DateAddons alone.
  if (aReadDate) {
    const QString date = field("DateAddons") ? field("DateAddons")->AsString() : QString();
    TDateTime d = 0;
    if (date.trimmed().isEmpty())
      vInfo.DateAddons = FClock.WallNow();
    else if (SysUtils::TryStrToDateTime(date, d))
      vInfo.DateAddons = d;
  }
}

void TDeviceConf::ReadDeviceObject(const TqvkLkJSONNode *aObject, TDeviceInfo &vInfo) const {
  const auto *o = dynamic_cast<const TqvkLkJSONObject *>(aObject);
  // The date is read only for objects that have an "Aliace" field; for others DateAddons keeps its
  // default instead of becoming the present time.
  ReadDevice(aObject, vInfo, o && o->Field(QStringLiteral("Aliace")));
}

void TDeviceConf::ReadDeviceText(const QString &aText, TDeviceInfo &vInfo) const {
  const std::unique_ptr<TqvkLkJSONNode> node = ParseJSON(aText);
  const auto *o = dynamic_cast<const TqvkLkJSONObject *>(node.get());
  if (!o) return;
  // The date is asked for only when the field exists, since ReadDevice would turn its absence into
  // the present time.
  ReadDevice(o, vInfo, o->Field(QStringLiteral("DateAddons")) != nullptr);
}

// A hold needs all three: status Lost, a named holder and a duration that is not negative.
// Anything else clears an earlier hold. Times count in days, so 43200 seconds add 0.5 to the
// present time.
void TDeviceConf::SetHold(TBIODevice &aDevice, const TDeviceInfo &aInfo) const {
  if (aInfo.Status == int(TPushTerminalStatus::Lost) && !aInfo.HeldBy.isEmpty() && aInfo.HoldSeconds >= 0)
    aDevice.SetHold(aInfo.HeldBy, FClock.WallNow() + double(aInfo.HoldSeconds) / 86400.0);
  else
    aDevice.SetHold(QString(), 0);
}

// Returns the number of rows added, or -1 when there is no grid or the text is no JSON object.
// Duplicates and skipped entries do not count, so 0 can still be a good load; vWhole tells
// separately whether everything listed was understood.
int TDeviceConf::LoadConfigFromString(const QString &_ConfigString, bool bClearRows, TTransportProtocol tpProtocol,
                                      bool *vWhole) {
  bool whole = false;
  if (vWhole) *vWhole = false;
  // Old rows go even when the new text then proves unusable.
  if (bClearRows && FConfigList) FConfigList->SetRowCount(1);
  if (!FConfigList || _ConfigString.trimmed().isEmpty()) return -1;
  const std::unique_ptr<TqvkLkJSONNode> root = ParseJSON(_ConfigString);
  const auto *list = dynamic_cast<const TqvkLkJSONObject *>(root.get());
  if (!list) return -1;
  // A whole list counts its entries with a whole number no larger than what the object holds.
  int count = -1;
  if (const auto *n = dynamic_cast<const TqvkLkJSONNumber *>(list->Field(QStringLiteral("Count"))))
    if (n->Number() >= 0 && n->Number() <= list->Count() && n->Number() == std::floor(n->Number()))
      count = int(n->Number());
  whole = count >= 0;

  TDeviceGrid *grid = FConfigList;
  // The whole load is one reset for the views. Nothing may return between here and EndUpdate, or
  // the model would stay in its reset.
  grid->BeginUpdate();
  grid->AutoSize = false;
  if (bClearRows) grid->SetRowCount(1);
  // Columns are found by their heading text, so renaming a heading in the grid means changing it
  // here too. A column that is absent gives -1 and its cells are skipped.
  const int colType = grid->ColumnByHeader(QStringLiteral("Тип"));
  const int colIP = grid->ColumnByHeader(QStringLiteral("IP"));
  const int colID = grid->ColumnByHeader(QStringLiteral("ID"));
  const int colAlias = grid->ColumnByHeader(QStringLiteral("Прибор"));

  int added = 0;
  // The entries "Device0", "Device1", ... in the order of their numbers, looked for among the
  // fields the object has. A Count that is no whole number, or one that does not name exactly the
  // entries there are (a damaged or hostile file), is not counted up to: the entries the object
  // holds are read all the same, and the list is not whole.
  std::map<int, const TqvkLkJSONNode *> entries;
  for (int f = 0; f < list->Count(); ++f) {
    const QString name = list->NameOf(f);
    bool ok = false;
    const int i = name.startsWith(QLatin1String("Device")) ? name.mid(6).toInt(&ok) : -1;
    // Building the name again rejects other spellings of a number: "Device01" reads as 1 but is
    // not "Device1". The map orders by number, so Device10 follows Device9.
    if (ok && i >= 0 && name == QStringLiteral("Device") + QString::number(i)) entries.emplace(i, list->Field(name));
  }
  // The keys are distinct and not negative, so the right size and the right last key together
  // exclude gaps. With Count 3, the entries 0, 1 and 3 have the right size, but the last key is 3
  // instead of 2.
  if (whole && (int(entries.size()) != count || (count > 0 && entries.rbegin()->first != count - 1))) whole = false;
  for (const auto &item : entries) {
    const TqvkLkJSONNode *entry = item.second;
    if (!entry) {
      whole = false;
      continue;
    }
    TDeviceInfo info;
    // An entry may be a JSON object or a string holding JSON text; SaveConfig writes the string
    // form.
    if (entry->JSONType() == jtObject) {
      ReadDeviceObject(entry, info);
    } else {
      const QString text = entry->AsString();
      const std::unique_ptr<TqvkLkJSONNode> parsed = ParseJSON(text);
      // Text that is no JSON object is skipped here, because ReadDeviceText would silently leave
      // info at its defaults.
      if (text.trimmed().isEmpty() || !dynamic_cast<const TqvkLkJSONObject *>(parsed.get())) {
        whole = false;
        continue;
      }
      ReadDeviceText(text, info);
    }

    // Duplicates are looked for only when adding to existing rows, and not for tpPull. Entries
    // added earlier in the same load are compared as well.
    if (!bClearRows && tpProtocol != tpPull) {
      bool duplicate = false;
      for (int r = 1; r < grid->RowCount() && !duplicate; ++r) {
        TBIODevice *d = grid->Object(r);
        // Outside tpPush the ID decides, compared as cell text. With tpPush it is the token, or
        // the normalized address when the entry's token is 0.
        if (tpProtocol != tpPush)
          duplicate = colID >= 0 && QString::number(info.ID) == grid->Cell(colID, r);
        else if (info.Token != 0)
          // The server knows a terminal by its token: terminals behind one address (a router's,
          // or several on one machine) are told apart by it.
          duplicate = d && d->Token() == info.Token;
        else
          duplicate = colIP >= 0 && NormalizeIPAddress(info.IPAddr) == grid->Cell(colIP, r);
        if (duplicate && d) {
          // The entry tells the terminal's state now: held by another client, or free.
          d->SetIsLost(info.Status == int(TPushTerminalStatus::Lost));
          // Called also when the entry names no holder, because that clears a hold which has
          // ended.
          SetHold(*d, info);
        }
      }
      if (duplicate) continue;
    }

    std::unique_ptr<TBIODevice> device = CreateDevice(info.DriverClass, tpProtocol);
    if (!device) {
      // An entry of an unknown model has no row and would vanish at the next save, so the list
      // counts as not whole.
      whole = false;
      continue;
    }
    device->SetDeviceID(info.ID);
    device->SetToken(info.Token);
    device->AssignIPAddr(info.IPAddr);
    device->SetIsOpros(info.IsOpros);
    // A blank alias, spaces included, is replaced by the device's default name.
    device->SetAlias(info.Alias.trimmed().isEmpty() ? device->GetDefaultName() : info.Alias);
    device->SetPort(info.Port);
    device->SetDateAddons(info.DateAddons);
    device->SetListSerialNumber(info.SerialNumber);
    // For a new device, a status other than these two leaves the lost flag as the device was made.
    if (info.Status == int(TPushTerminalStatus::Lost) || info.Status == int(TPushTerminalStatus::Online))
      device->SetIsLost(info.Status == int(TPushTerminalStatus::Lost));
    SetHold(*device, info);

    int row;
    // A last row without a device is filled instead of adding another, but never row 0, which has
    // no device either.
    if (grid->RowCount() <= 1 || grid->Object(grid->RowCount() - 1)) {
      grid->SetRowCount(grid->RowCount() + 1);
    }
    row = grid->RowCount() - 1;
    if (colType >= 0) grid->SetCell(colType, row, ShortName(device->TypeName()));
    if (colIP >= 0) grid->SetCell(colIP, row, device->IPAddr());
    if (colID >= 0) grid->SetCell(colID, row, QString::number(device->ID()));
    if (colAlias >= 0) grid->SetCell(colAlias, row, device->Alias());
    // Must come last: the move empties device, from which the cells above are read.
    grid->SetObject(row, std::move(device));
    ++added;
  }
  // Twins show only once all rows are in, and rows kept from before take part too.
  TellApartSameNames(grid, colAlias);
  grid->EndUpdate();
  if (vWhole) *vWhole = whole;
  return added;
}

// Returns true only when the whole file was understood. A missing file gives false without setting
// FUnreadFile, so SaveConfig may still create it.
bool TDeviceConf::LoadConfig(const QString &_FileName) {
  FUnreadFile.clear();
  if (FConfigList) FConfigList->SetRowCount(1);
  if (!FConfigList || !QFile::exists(_FileName)) return false;
  QFile f(_FileName);
  // Stays false when the file exists but cannot be opened, so that file is protected from saving
  // as well.
  bool whole = false;
  if (f.open(QIODevice::ReadOnly)) {
    FProcList->SetText(DecodeListFile(f.readAll()));
    QString text;
    for (int i = 0; i < FProcList->Count(); ++i) text += FProcList->Get(i);
    // A file without a byte of text lists nothing, and nothing is lost by writing it.
    whole = text.trimmed().isEmpty();
    if (!whole) LoadConfigFromString(text, true, tpStandalone, &whole);
  }
  // What could not be read must not be written over: the terminals it names would be lost.
  if (!whole) FUnreadFile = QFileInfo(_FileName).absoluteFilePath();
  return whole;
}

// Returns the new path, or an empty string when no file is marked, the renaming fails or all names
// are taken. On failure the mark stays and saving remains blocked.
QString TDeviceConf::PutUnreadFileAside() {
  if (FUnreadFile.isEmpty()) return QString();
  const QString base = FUnreadFile + QStringLiteral(".damaged-") + DateTimeToQDateTime(FClock.WallNow()).toString(QStringLiteral("yyMMddhhmmss"));
  // Tries the plain name first, then the endings -1 to -99, until one is free.
  for (int i = 0; i < 100; ++i) {
    const QString aside = i == 0 ? base : base + QLatin1Char('-') + QString::number(i);
    if (QFile::exists(aside)) continue;
    if (!QFile::rename(FUnreadFile, aside)) return QString();
    FUnreadFile.clear();
    return aside;
  }
  return QString();
}

// Directory and name are simply joined, so _DirPath must end with a separator.
bool TDeviceConf::SaveConfig(const QString &_DirPath, const QString &_FileName) {
  if (!FConfigList) return false;
  // The refusal holds only while the marked file is still there; once it is gone, nothing can be
  // overwritten.
  if (!FUnreadFile.isEmpty() && QFileInfo(_DirPath + _FileName).absoluteFilePath() == FUnreadFile &&
      QFile::exists(FUnreadFile))
    return false;
  try {
    auto o = TqvkLkJSONObject::Generate();
    const int rows = FConfigList->RowCount() - 1;
    o->Add(QStringLiteral("Count"), rows);
    // Grid row 1 becomes "Device0", which gives the unbroken numbering that loading checks against
    // Count.
    for (int r = 1; r <= rows; ++r)
      o->Add(QStringLiteral("Device") + QString::number(r - 1), DeviceToJSON(FConfigList->Object(r)));
    if (!QDir().mkpath(_DirPath)) return false;
    // QSaveFile writes to a temporary file and replaces the old one only in commit(), so a return
    // before that leaves the old list intact.
    QSaveFile f(_DirPath + _FileName);
    if (!f.open(QIODevice::WriteOnly)) return false;
    const QByteArray bytes = (TqvkLkJSON::GenerateText(o.get()) + QStringLiteral("\r\n")).toUtf8();
    if (f.write(bytes) != bytes.size()) return false;
    return f.commit();
  } catch (...) {
    return false;
  }
}

// Compares the text of the ID column and gives the first match. On failure iRecNo is 0, the
// heading row, so the return value must be tested.
bool TDeviceConf::FindDeviceByID(int ID, int &iRecNo) const {
  iRecNo = 0;
  if (!FConfigList) return false;
  const int col = FConfigList->ColumnByHeader(QStringLiteral("ID"));
  if (col < 0) return false;
  for (int r = 1; r < FConfigList->RowCount(); ++r)
    if (FConfigList->Cell(col, r) == QString::number(ID)) {
      iRecNo = r;
      return true;
    }
  return false;
}

bool ListedAt(const TBIODevice &aDevice, const QString &aIP, int aPort) {
  // A port of 0 or less counts as 4370, so a device listed with port 0 matches a search for 4370
  // at the same address.
  const auto port = [](int aValue) { return aValue > 0 ? aValue : 4370; };
  return aDevice.IPAddr() == aIP && port(aDevice.Port()) == port(aPort);
}

// The address is compared as plain text and not normalized here, so sIP must have the form the
// grid shows. Where several terminals share an address, the first row is given.
bool TDeviceConf::FindDeviceByIP(const QString &sIP, int &iRecNo) const {
  iRecNo = 0;
  if (!FConfigList) return false;
  const int col = FConfigList->ColumnByHeader(QStringLiteral("IP"));
  if (col < 0) return false;
  for (int r = 1; r < FConfigList->RowCount(); ++r)
    if (FConfigList->Cell(col, r) == sIP) {
      iRecNo = r;
      return true;
    }
  return false;
}

// Asks the devices themselves, as tokens have no column here; rows without a device are passed
// over.
bool TDeviceConf::FindDeviceByToken(int Token, int &iRecNo) const {
  iRecNo = 0;
  if (!FConfigList) return false;
  for (int r = 1; r < FConfigList->RowCount(); ++r)
    if (TBIODevice *d = FConfigList->Object(r); d && d->Token() == Token) {
      iRecNo = r;
      return true;
    }
  return false;
}
