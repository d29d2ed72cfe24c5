// Terminal driver: the 50 time windows on the terminal. F8, F18 and MA300 take them window by
// window through the vendor's time-zone calls; the TFT models keep them in the table
// "acctimezone", one row per window with the day times as hours * 100 + minutes.
#include <algorithm>

#include "ZKTecoDeviceUnt.h"

namespace {

const char *const cDays[] = {"Sun", "Mon", "Tues", "Wed", "Thurs", "Fri", "Sat"};

bool IsWeekMask(const QString &aMask) {
  if (aMask.size() != 56) return false;
  for (QChar c : aMask)
    if (!c.isDigit()) return false;
  return true;
}

// One time of a table row as the four digits of a mask; empty when it is not a time of day.
QString MaskTime(const QString &aValue) {
  bool ok = false;
  const int v = aValue.trimmed().toInt(&ok);
  if (!ok || v < 0 || v > 2400 || v % 100 > 59) return QString();
  return QStringLiteral("%1").arg(v, 4, 10, QLatin1Char('0'));
}

} // namespace

// =================================================================================================
// Terminal forms

QString TZKDevice::ToTerminalWindow(const QString &aMask) { return aMask.right(8) + aMask.left(48); }

QString TZKDevice::FromTerminalWindow(const QString &aTerminal) { return aTerminal.mid(8) + aTerminal.left(8); }

QString TZKDevice::TimeZoneRow(int aWindow, const QString &aMask) {
  const QString mask = IsWeekMask(aMask) ? aMask : DenyWeekMask();
  // The mask runs Monday to Sunday; the row Sunday to Saturday.
  auto value = [&mask](int aDay, int aEnd) {
    const int monFirst = (aDay + 6) % 7;
    return QString::number(mask.mid(monFirst * 8 + aEnd * 4, 4).toInt());
  };
  QString row = QStringLiteral("ID=") + QString::number(aWindow);
  for (int d = 0; d < 7; ++d) {
    row += QLatin1Char('\t') + QLatin1String(cDays[d]) + QStringLiteral("Start=") + value(d, 0);
    row += QLatin1Char('\t') + QLatin1String(cDays[d]) + QStringLiteral("End=") + value(d, 1);
  }
  return row;
}

// =================================================================================================
// Which window a key's slot stands in

int TZKDevice::ReservedDenyWindow() const { return SheduleCash()->MaxIndex(); }

int TZKDevice::DenyWindowIndex() const {
  const TBIOShedules *t = SheduleCash();
  const int n = ReservedDenyWindow();
  if (n < t->StartIndex() || n >= t->Shedules()->Count()) return -1;
  return TBIOShedules::MaskOf(t->Shedules()->Get(n)) == DenyWeekMask() ? n : -1;
}

int TZKDevice::NewWindowIndex(const std::vector<int> &aTaken) const {
  const TBIOShedules *t = SheduleCash();
  const QString deny = DenyWeekMask();
  // The last window stays the deny window whether or not it is free now: a key without access
  // may point at it.
  for (int i = t->StartIndex(); i < ReservedDenyWindow() && i < t->Shedules()->Count(); ++i) {
    if (TBIOShedules::MaskOf(t->Shedules()->Get(i)) != deny) continue;
    if (std::find(aTaken.begin(), aTaken.end(), i) != aTaken.end()) continue;
    return i;
  }
  return -1;
}

int TZKDevice::WindowIndexOf(const QString &aMask) const {
  if (aMask.isEmpty() || aMask == DenyWeekMask()) return DenyWindowIndex();
  const int n = SheduleCash()->GetSheduleIndex(aMask);
  return n >= SheduleCash()->StartIndex() ? n : -1;
}

// =================================================================================================
// Reading

namespace {

// The name a read gives window n: "Всегда", "Запрет", the name the table has for that window while
// it holds a mask, else "Окно n".
QString ReadName(const TBIOShedules *aTable, int n, const QString &aMask) {
  if (aMask == AlwaysWeekMask()) return QStringLiteral("Всегда");
  if (aMask.isEmpty() || aMask == DenyWeekMask()) return QStringLiteral("Запрет");
  if (n < aTable->Shedules()->Count()) {
    const QString line = aTable->Shedules()->Get(n);
    const QString name = aTable->Shedules()->ValueFromIndex(n);
    if (TBIOShedules::MaskOf(line) != DenyWeekMask() && !name.isEmpty()) return name;
  }
  return QStringLiteral("Окно ") + QString::number(n);
}

void PrepareTable(TBIOShedules *aTable) {
  if (aTable->Shedules()->Count() != aTable->MaxIndex() + 1) aTable->InitShedules();
}

} // namespace

void TZKDevice::ReadShedules() { ReadWindows(); }

bool TZKDevice::ReadWindows() {
  DebugLog(QStringLiteral("ReadShedules@"));
  if (!Connected()) return false;
  if (IsOldModel()) return ReadShedulesBW();
  if (IsTableModel()) return ReadShedulesTFT();
  return false;
}

bool TZKDevice::ReadShedulesBW() {
  DebugLog(QStringLiteral("ReadShedulesBW@"));
  TBIOShedules *table = SheduleCash();
  PrepareTable(table);
  bool whole = true;
  for (int n = table->StartIndex(); n <= table->MaxIndex() && T(); ++n) {
    QString tz;
    // A failing read, or an answer that is no window, ends the read; what was read stays.
    if (!T()->GetTZInfo(FID, n, tz) || !IsWeekMask(tz)) {
      whole = false;
      break;
    }
    const QString mask = FromTerminalWindow(tz);
    table->SaveShedule(n, mask, ReadName(table, n, mask), false);
  }
  if (!table->FilePath().isEmpty()) table->SaveToFile();
  return whole && T();
}

bool TZKDevice::ReadShedulesTFT() {
  DebugLog(QStringLiteral("ReadShedulesTFT@"));
  TBIOShedules *table = SheduleCash();
  PrepareTable(table);
  if (!Connected() || !T()) return false;
  const int count = T()->SSR_GetDeviceDataCount(QStringLiteral("acctimezone"), QStringLiteral("*"), QString());
  // No answer is no empty table.
  if (count <= 0) return !T()->LastCallUnanswered();
  QString buffer;
  if (!T()->SSR_GetDeviceData(FID, buffer, count * 160, QStringLiteral("acctimezone"), QStringLiteral("*"),
                              QStringLiteral("*"), QString()))
    return false;
  const QStringList lines = buffer.split(QStringLiteral("\r\n"));
  for (int i = 1; i < lines.size(); ++i) {
    const QStringList v = lines[i].split(QLatin1Char(','));
    if (v.size() < 15) continue;
    QString mask;
    for (int k : {3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 1, 2}) mask += MaskTime(v[k]);
    if (!IsWeekMask(mask)) continue;
    // The row names its window; a row without a readable number stands where it stands.
    bool numbered = false;
    int n = v[0].trimmed().toInt(&numbered);
    if (!numbered || n < table->StartIndex() || n > table->MaxIndex()) n = i;
    table->SaveShedule(n, mask, ReadName(table, n, mask), false);
  }
  if (!table->FilePath().isEmpty()) table->SaveToFile();
  return true;
}

// =================================================================================================
// Writing

bool TZKDevice::SetTimeWindow(int WindowID, const QString &sWindow) {
  if (sWindow.isEmpty() || !IsWeekMask(sWindow) || WindowID < 1 || !T()) return false;
  return T()->SetTZInfo(FID, WindowID, ToTerminalWindow(sWindow));
}

bool TZKDevice::WriteShedule(quint16 SID) {
  QString mask, alias;
  return SheduleCash()->LoadShedule(SID, mask, alias) && SetTimeWindow(SID, mask);
}

bool TZKDevice::WriteShedules() {
  DebugLog(QStringLiteral("WriteShedules@"));
  if (IsOldModel()) return WriteShedulesBW();
  if (IsTableModel()) return WriteShedulesTFT();
  return false;
}

bool TZKDevice::WriteShedulesBW() {
  DebugLog(QStringLiteral("WriteShedulesBW@"));
  const TBIOShedules *table = SheduleCash();
  bool ok = true;
  for (int n = table->StartIndex(); n <= table->MaxIndex(); ++n) {
    QString mask, alias;
    if (!table->LoadShedule(n, mask, alias) || !SetTimeWindow(n, mask)) ok = false;
  }
  return ok;
}

bool TZKDevice::WriteShedulesTFT() {
  DebugLog(QStringLiteral("WriteShedulesTFT@"));
  if (!Connected() || !T()) return false;
  const TBIOShedules *table = SheduleCash();
  QStringList rows;
  for (int n = table->StartIndex(); n <= table->MaxIndex(); ++n) {
    QString mask, alias;
    if (!table->LoadShedule(n, mask, alias)) mask = DenyWeekMask();
    rows << TimeZoneRow(n, mask);
  }
  // All windows go in one request; the wait then tells whether the terminal took them.
  const bool sent = T()->SSR_SetDeviceData(FID, QStringLiteral("acctimezone"), rows.join(QStringLiteral("\r\n")), QString());
  return sent && T()->WaitFor(0);
}

bool TZKDevice::WriteDefaultShedules() {
  try {
    SheduleCash()->InitShedules();
    return WriteShedules();
  } catch (...) {
    return false;
  }
}

quint8 TZKDevice::WriteKeyShedule(TBIOKey *Key, const std::vector<quint8> &ShedIDArray, bool Write) {
  if (!Key) return 0;
  const TStringList *lines = SheduleCash()->Shedules();
  QStringList numbers;
  for (size_t p = 0; p < ShedIDArray.size(); ++p) {
    const int n = ShedIDArray[p];
    if (n == 0 || n >= lines->Count()) continue;
    numbers << QString::number(n);
    Key->SetShedule(quint8(p), TBIOShedules::MaskOf(lines->Get(n)));
  }
  if (!Write) return 2;
  return T() && T()->SetUserTZStr(FID, Key->ID(), numbers.join(QLatin1Char(':'))) ? 1 : 0;
}

void TZKDevice::RemoveUnusedShedule(const QString &sh) {
  if (sh.isEmpty() || sh == AlwaysWeekMask() || sh == DenyWeekMask()) return;
  TBIOShedules *table = SheduleCash();
  const int n = table->GetSheduleIndex(sh);
  if (n < table->StartIndex()) return;
  // Without the cache nobody can tell which keys still need the window: it stays.
  TBIOKeyList *cache = KeysCash();
  if (!cache->OpenCash()) return;
  for (const char *slot : {"sh1", "sh2", "sh3"})
    if (cache->FindKey(QLatin1String(slot), sh)) return;
  // The table follows the terminal: the window is free only once the terminal has freed it.
  if (!T() || !T()->SetTZInfo(FID, n, ToTerminalWindow(DenyWeekMask()))) return;
  table->SaveShedule(n, QString(), QString(), true);
}
