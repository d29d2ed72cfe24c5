// Terminal driver: writing many keys at once and comparing or rebuilding the key cache. The bulk
// writers send the cache keys marked for writing (status 1): the TFT models get all user rows in
// one table write and all finger templates in a second; F8, F18 and MA300 collect the main fields
// in the terminal's batch. The synchronisations rebuild the cache from the terminal's user list or
// from an outside table of keys.
#include <set>

#include "ZKTecoDeviceUnt.h"
#include "formatsettings.h"

namespace {

QString Num(qint64 aValue) { return QString::number(aValue); }

// The keys a bulk write sends, read from the cache once.
struct TPending {
  std::unique_ptr<TBIOKey> Key;
  bool Dropped = false;  // no window for it, or it failed in an earlier phase
};

std::vector<TPending> KeysToWrite(TBIOKeyList *aCache) {
  std::vector<TPending> r;
  const QList<int> ids = aCache->Items();
  for (int id : ids) {
    if (aCache->GetStatus(id) != 1) continue;
    std::unique_ptr<TBIOKey> k = aCache->GetValue(id);
    if (k && !k->Deleted()) r.push_back({std::move(k), false});
  }
  return r;
}

// A copy whose repeated and empty slots are the deny mask.
std::unique_ptr<TBIOKey> SlotCopy(const TBIOKey *aKey) {
  std::unique_ptr<TBIOKey> c = aKey->NewOfSameClass();
  c->CopyValue(aKey);
  c->InvalidateShedules(DenyWeekMask());
  return c;
}

// A value that would split a table row: TAB, CR or LF.
bool SplitsRow(const QString &aValue) {
  return aValue.contains(QLatin1Char('\t')) || aValue.contains(QLatin1Char('\r')) || aValue.contains(QLatin1Char('\n'));
}

QString CardText(const TBIOKey *aKey) { return aKey->Card() > 0 ? Num(aKey->Card()) : QString(); }

} // namespace

void TZKDevice::WriteKeys(TBIOKeyList *KeyList) {
  if (!KeyList) return;
  const QList<int> ids = KeyList->Items();
  for (int id : ids)
    if (std::unique_ptr<TBIOKey> k = KeyList->GetValue(id)) WriteKey(k.get());
}

bool TZKDevice::WriteAllKeys() {
  DebugLog(QStringLiteral("WriteAllKeys@"));
  if (KeysCash()->Count() == 0) return true;
  FKeysLeftOut.clear();
  DisableDevice();
  SetCancelOperation(false);
  bool ok = false;
  try {
    if (IsOldModel())
      ok = WriteAllKeysBW();
    else if (IsTableModel())
      ok = WriteAllKeysTFT();
  } catch (...) {
    ok = false;
  }
  EnableDevice();
  if (Connected() && FTranspProt == tpStandalone) RefreshConnect();
  return ok;
}

namespace {

// The window phase of both bulk writers: every mask a key needs that the table does not have
// yet becomes a window, in the table once the terminal took it. A key for which no window is
// left is reported (22) and leaves the cache.
void WriteWindowsOfKeys(TZKDevice &d, std::vector<TPending> &aKeys, bool aStopOnCancel) {
  d.DoProgress(1, 1, 314, true, {QStringLiteral("Проверка и запись окон времени ключей в прибор")});
  const QString deny = DenyWeekMask();
  TBIOShedules *table = d.SheduleCash();
  for (TPending &p : aKeys) {
    if (aStopOnCancel && d.CancelOperation()) return;
    const std::unique_ptr<TBIOKey> c = SlotCopy(p.Key.get());
    for (quint8 j = 0; j < 3; ++j) {
      const QString mask = c->GetShedule(j);
      if (mask.isEmpty() || mask == deny || table->GetSheduleIndex(mask) >= table->StartIndex()) continue;
      const int n = d.NewWindowIndex();
      if (n < 1 || n > table->MaxIndex()) {
        d.DoProgress(0, 0, 22, false, {Num(p.Key->ID()), p.Key->Owner()});
        d.KeysCash()->DeleteItem(p.Key->ID());
        p.Dropped = true;
        break;
      }
      if (d.SetTimeWindow(n, mask)) table->SaveShedule(n, mask, QStringLiteral("Окно ") + Num(n), true);
    }
  }
}

// The window numbers of a key's three slots (0 for an empty or deny slot 2 or 3).
enum TWindowsOfKey { wkFound, wkNoDenyWindow, wkMissing };

TWindowsOfKey WindowNumbers(const TZKDevice &d, const TBIOKey *aCopy, int vNumbers[3]) {
  const QString deny = DenyWeekMask();
  for (quint8 j = 0; j < 3; ++j) {
    const QString mask = aCopy->GetShedule(j);
    vNumbers[j] = 0;
    if (j > 0 && (mask.isEmpty() || mask == deny)) continue;
    vNumbers[j] = d.WindowIndexOf(mask);
    if (vNumbers[j] < 1) return j == 0 && (mask.isEmpty() || mask == deny) ? wkNoDenyWindow : wkMissing;
  }
  return wkFound;
}

// The same on a copy of the key whose slots are made complete, with the report (12) of a key whose
// windows are not all there.
TWindowsOfKey WindowsOfKey(TZKDevice &d, const TBIOKey *aKey, std::unique_ptr<TBIOKey> &vCopy, int vNumbers[3]) {
  vCopy = SlotCopy(aKey);
  const TWindowsOfKey found = WindowNumbers(d, vCopy.get(), vNumbers);
  if (found != wkFound) d.DoProgress(0, 0, 12, false, {Num(aKey->ID())});
  return found;
}

} // namespace

bool TZKDevice::WriteAllKeysTFT() {
  DebugLog(QStringLiteral("WriteAllKeysTFT@"));
  std::vector<TPending> keys = KeysToWrite(KeysCash());
  if (keys.empty()) return true;
  if (!T()) return false;
  WriteWindowsOfKeys(*this, keys, true);
  if (CancelOperation()) return false;

  DoProgress(1, 1, 314, true, {QStringLiteral("Подготовка ключей к записи в прибор")});
  // Columns the route has no place for are left out of every row, and each key says so.
  const bool dates = RouteCarries(TZKTransport::crValidity);
  QStringList users, fingers;
  std::vector<std::pair<int, QStringList>> leftOut;
  std::vector<std::pair<int, QString>> faces, palms;
  bool allKeys = true;
  for (TPending &p : keys) {
    if (CancelOperation()) return false;
    if (p.Dropped) {
      allKeys = false;
      continue;
    }
    TBIOKey *k = p.Key.get();
    std::unique_ptr<TBIOKey> c;
    int n[3];
    const TWindowsOfKey found = WindowsOfKey(*this, k, c, n);
    if (found != wkFound) {
      // A key without access is left out while there is no deny window; a window missing for a
      // key with access ends the run before anything is sent.
      if (found == wkMissing) return false;
      allKeys = false;
      continue;
    }
    const bool finger = Uses(k, 4);
    if (SplitsRow(k->Passw()) || (finger && SplitsRow(k->Finger()))) {
      DoProgress(0, 0, 12, false, {Num(k->ID())});
      allKeys = false;
      continue;
    }
    const int level = k->Level();
    const bool active = k->EnabledBool();
    const int pri = level == 3 ? (active ? 14 : 15) : (active ? 0 : 1);
    const int type = k->AC();
    QString row;
    auto add = [&row](const char *aName, const QString &aValue) {
      row += QLatin1String(aName) + QLatin1Char('=') + aValue + QLatin1Char('\t');
    };
    add("Pin", Num(k->ID()));
    add("Name", QString::fromLatin1(k->Owner().toUtf8().toBase64()));
    add("Password", k->Passw());
    add("CardNo", Uses(k, 2) || Uses(k, 32) ? CardText(k) : QString());
    add("Group", QStringLiteral("1"));
    add("TZ", QString());
    add("Pri", Num(pri));
    add("f", QStringLiteral("0"));
    add("h", QStringLiteral("0"));
    add("IsGroupTz", QStringLiteral("0"));
    add("verified", type == 0 ? QStringLiteral("4294967295") : Num(type - 128));
    add("valid", QStringLiteral("1"));
    add("VaildCount", QStringLiteral("0"));
    if (dates) {
      add("StartDatetime", FormatDateTime(QStringLiteral("yyyy-mm-dd"), k->Start()) + QStringLiteral("T00:00:00"));
      add("EndDatetime", FormatDateTime(QStringLiteral("yyyy-mm-dd"), k->Finish()) + QStringLiteral("T23:59:59"));
    }
    add("Timezone1", Num(n[0]));
    add("Timezone2", Num(n[1]));
    add("Timezone3", Num(n[2]));
    WriteAllKeysTFT_Extra(row, k);
    users << row;
    leftOut.push_back({k->ID(), LeftOutOf(k, true, true)});
    if (finger)
      fingers << QStringLiteral("Pin=") + Num(k->ID()) +
                     QStringLiteral("\tValid=1\tDuress=0\tType=1\tMajorVer=10\tMinorVer=0\tFormat=0\tNo=0\tIndex=0\tTmp=") +
                     k->Finger() + QLatin1Char('\t');
    if (Uses(k, 8)) faces.push_back({k->ID(), k->Face()});
    if (Uses(k, 16)) palms.push_back({k->ID(), k->Palm()});
  }
  if (CancelOperation()) return false;
  if (users.isEmpty()) return false;

  DoProgress(1, 1, 314, true, {QStringLiteral("Запись основной информации о ключах в прибор")});
  if (!T()->SSR_SetDeviceData(FID, QStringLiteral("user"), users.join(QStringLiteral("\r\n")), QString())) return false;
  for (const auto &l : leftOut) LeaveOut(l.first, l.second);
  bool ok = allKeys;
  if (!fingers.isEmpty()) {
    DoProgress(1, 1, 314, true, {QStringLiteral("Запись шаблонов отпечатков пальцев в прибор")});
    if (!T()->SSR_SetDeviceData(FID, QStringLiteral("Pers_Biotemplate"), fingers.join(QStringLiteral("\r\n")), QString()))
      ok = false;
  }
  // Faces and palms go one by one, with a count every few.
  auto oneByOne = [&](const std::vector<std::pair<int, QString>> &aList, const QString &aTitle, const QString &aWhat,
                      const std::function<bool(int, const QString &)> &aWrite) {
    const int n = int(aList.size());
    if (n > 1) DoProgress(1, 1, 314, true, {aTitle});
    const int every = n - 1 > 10 ? (n - 1) / 10 : 3;
    for (int i = 0; i < n; ++i) {
      if (!aWrite(aList[size_t(i)].first, aList[size_t(i)].second)) {
        DoProgress(0, 0, 12, false, {Num(aList[size_t(i)].first)});
        ok = false;
      }
      if (i > 0 && i % every == 0)
        DoProgress(1, 1, 314, true, {QStringLiteral("Записано %1 из %2 ").arg(i).arg(n - 1) + aWhat});
    }
  };
  oneByOne(faces, QStringLiteral("Запись шаблонов лиц в прибор"), QStringLiteral("шаблонов лиц в прибор"),
           [this](int aID, const QString &aTemplate) {
             if (Traits().BinaryFaces) return WriteFaceTemplateBinary(aID, aTemplate);
             if (IsFaceModel()) return WriteFaceTemplate(aID, aTemplate);
             return true;
           });
  oneByOne(palms, QStringLiteral("Запись шаблонов ладоней в прибор"), QStringLiteral("шаблонов ладоней в прибор"),
           [this](int aID, const QString &aTemplate) { return WritePalmTemplate(aID, aTemplate); });
  // The writes are queued on the way; the terminal has them once it answered the wait.
  return T()->WaitFor(0) && ok;
}

bool TZKDevice::WriteAllKeysBW() {
  DebugLog(QStringLiteral("WriteAllKeysBW@"));
  std::vector<TPending> keys = KeysToWrite(KeysCash());
  if (keys.empty()) return true;
  if (!Connected() || !T()) return false;
  struct TIdle {
    TZKDevice *D;
    ~TIdle() { D->SetBusy(false); }
  } idle{this};
  WriteWindowsOfKeys(*this, keys, false);
  T()->BeginBatchUpdate(FID, 1);
  const bool tft = IsTFT();
  bool ok = true;
  auto fail = [&](TPending &p) {
    DoProgress(0, 0, 12, false, {Num(p.Key->ID())});
    p.Dropped = true;
    ok = false;
    T()->DeleteUserInfoEx(FID, p.Key->ID());
  };
  auto skipped = [this](const TPending &p) {
    return p.Dropped || (!Uses(p.Key.get(), 4) && !Uses(p.Key.get(), 2) && !Uses(p.Key.get(), 1));
  };
  for (TPending &p : keys) {
    if (CancelOperation()) return false;
    if (skipped(p)) continue;
    TBIOKey *k = p.Key.get();
    if (Uses(k, 2) && !T()->SetStrCardNumber(CardText(k))) {
      fail(p);
      continue;
    }
    const bool user = tft ? T()->SSR_SetUserInfo(FID, Num(k->ID()), k->Owner(), k->Passw(), 0, k->EnabledBool())
                          : T()->SetUserInfo(FID, k->ID(), k->Owner(), k->Passw(), 0, k->EnabledBool());
    if (!user || (Uses(k, 4) && (k->Finger().isEmpty() || !WriteFingerTemplate(k->ID(), k->Finger())))) fail(p);
  }
  if (CancelOperation()) return false;
  DoProgress(1, 1, 314, true, {QStringLiteral("Запись основных параметров ключей в прибор")});
  if (!T()->BatchUpdate(FID)) ok = false;
  DoProgress(1, 1, 314, true, {QStringLiteral("Запись дополнительных параметров ключей в прибор")});
  for (TPending &p : keys) {
    if (CancelOperation()) return false;
    if (skipped(p)) continue;
    TBIOKey *k = p.Key.get();
    std::unique_ptr<TBIOKey> c;
    int n[3];
    const TWindowsOfKey found = WindowsOfKey(*this, k, c, n);
    if (found != wkFound) {
      if (found == wkMissing) return false;
      ok = false;
      continue;
    }
    quint8 reserved = 0;
    if (WriteKeyShedule(c.get(), {quint8(n[0]), quint8(n[1]), quint8(n[2])}, true) == 0) ok = false;
    if (!T()->SetUserInfoEx(FID, k->ID(), k->AC(), reserved)) ok = false;
    // Dates the route cannot carry are left out, not failed.
    if (RouteCarries(TZKTransport::crValidity)) {
      if (!WriteUserValidDate(k->ID(), k->Start(), k->Finish())) ok = false;
    } else {
      LeaveOut(k->ID(), LeftOutOf(k, true, false));
    }
  }
  return ok;
}

// =================================================================================================
// Replacing the terminal's keys

bool TZKDevice::ReadTerminalUsers(QMap<int, bool> &vAdminByID) {
  vAdminByID.clear();
  if (!Connected() || !T()) return false;
  const int count = DeviceStatus(2);
  if (count < 0) return false;
  if (!IsTFT()) {
    if (count == 0) return true;
    if (!T()->ReadAllUserID(FID)) return false;
    for (int i = 0; i < count; ++i) {
      QString name, password;
      int privilege, id;
      bool enabled;
      if (!NextTerminalUser(id, name, password, privilege, enabled)) break;
      if (id > 0) vAdminByID.insert(id, privilege != 0);
    }
    return true;
  }
  QString buffer;
  if (!T()->SSR_GetDeviceData(FID, buffer, (count + 1) * 280, QStringLiteral("user"), QStringLiteral("Pin\tPri"),
                              QString(), QString()))
    return count == 0;
  const QStringList lines = buffer.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
  if (lines.isEmpty()) return true; // no users: not even a header
  const QStringList header = lines.value(0).split(QLatin1Char(','));
  int pin = -1, pri = -1;
  for (int c = 0; c < header.size(); ++c) {
    if (header[c].trimmed().compare(QLatin1String("Pin"), Qt::CaseInsensitive) == 0) pin = c;
    if (header[c].trimmed().compare(QLatin1String("Pri"), Qt::CaseInsensitive) == 0) pri = c;
  }
  if (pin < 0 || pri < 0) return false;
  for (int i = 1; i < lines.size(); ++i) {
    const QStringList cells = lines[i].split(QLatin1Char(','));
    const int id = SysUtils::StrToIntDef(cells.value(pin).trimmed(), 0);
    // Privileges 0 and 1 are users (active or not); the others administer the terminal.
    if (id > 0) vAdminByID.insert(id, SysUtils::StrToIntDef(cells.value(pri).trimmed(), 0) >= 2);
  }
  return true;
}

bool TZKDevice::ReplaceKeysOnDevice() {
  DebugLog(QStringLiteral("ReplaceKeysOnDevice@"));
  QMap<int, bool> before;
  // Users that cannot be listed could not be told apart from the new keys: nothing is written.
  if (!ReadTerminalUsers(before)) {
    DoProgress(1, 1, 314, true, {QStringLiteral("Не удалось прочитать список пользователей прибора: ключи не записаны")});
    return false;
  }
  auto marked = [this] {
    std::set<int> ids;
    for (int id : KeysCash()->Items())
      if (KeysCash()->GetStatus(id) == 1) ids.insert(id);
    return ids;
  };
  const std::set<int> wanted = marked();
  const bool written = WriteAllKeys();
  const std::set<int> kept = marked();
  bool ok = written && kept == wanted;
  if (!ok) {
    // The users this run added go again (with all they hold, and from the cache); the terminal's
    // own stay as they were.
    for (int id : wanted)
      if (!before.contains(id)) DeleteKeyOnDevice(id, false);
    Refresh();
    DoProgress(1, 1, 314, true,
               {QStringLiteral("Ключи не записаны в прибор: пользователи прибора оставлены без изменений")});
    return false;
  }
  const TSupportBiometricType bio = SupportBiometricType();
  for (auto it = before.constBegin(); it != before.constEnd(); ++it) {
    if (!wanted.count(it.key())) {
      if (!it.value() && !DeleteKeyOnDevice(it.key(), false)) ok = false;
      continue;
    }
    // A user the run wrote over keeps no template its new key does not use (the bulk writers
    // send only the templates a key uses).
    const std::unique_ptr<TBIOKey> k = KeysCash()->GetValue(it.key());
    if (!k) continue;
    if (bio.isFingerAvailable && !Uses(k.get(), 4)) DeleteFingerTemplate(it.key());
    if (bio.isFaceAvailable && !Uses(k.get(), 8)) DeleteFaceTemplate(it.key());
    if (bio.isPalmVeinAvailable && !Uses(k.get(), 16)) DeletePalmTemplate(it.key());
  }
  Refresh();
  if (!ok) DoProgress(1, 1, 314, true, {QStringLiteral("Не все прежние ключи удалены из прибора")});
  return ok;
}

// =================================================================================================
// Comparing and synchronising

bool TZKDevice::LoadKeysCash() {
  bool read = false;
  const TLoadDeviceCache cache = KeysCash()->LoadBIOKeysCash(&read);
  if (!Connected() || !T()) return true;
  TLoadDeviceCache device = TLoadDeviceCache::Empty();
  device.CountKeys = DeviceStatus(2);
  auto count = [this](const char *aTable, const QString &aFilter) {
    return std::max(0, T()->SSR_GetDeviceDataCount(QLatin1String(aTable), aFilter, QString()));
  };
  const bool push = FTranspProt == tpPush;
  // The device server counts users with a card for "CardNo=" and with a password for "Password=".
  device.CountPasswords = push ? count("user", QStringLiteral("Password=")) : DeviceStatus(4);
  if (IsTFT()) {
    device.CountCards = push ? count("user", QStringLiteral("CardNo="))
                             : std::max(0, device.CountKeys - count("user", QStringLiteral("CardNo=")));
    device.CountPalms = count("Pers_Biotemplate", QStringLiteral("Type=8"));
    device.CountFaces = count("Pers_Biotemplate", IsFaceModel() ? QStringLiteral("Type=9") : QStringLiteral("Type=2"));
    device.CountFingers = count("Pers_Biotemplate", QStringLiteral("Type=1"));
  } else {
    device.CountFingers = DeviceStatus(3);
    device.CountFaces = DeviceStatus(21);
    device.CountCards = cache.CountCards;
    device.CountPalms = 0;
  }
  return read && device == cache;
}

void TZKDevice::SyncKeysWithCash(TBIODataSet *) {
  // The terminal's list is read first: a list that cannot be read leaves the cache as it was.
  QMap<int, bool> users;
  if (!ReadTerminalUsers(users)) return;
  TBIOKeyList *cache = KeysCash();
  cache->DeleteItems();
  for (auto it = users.constBegin(); it != users.constEnd(); ++it) {
    try {
      std::unique_ptr<TBIOKey> key = CreateNewKey();
      key->SetID(it.key());
      cache->SetValue(it.key(), key.get());
    } catch (...) {
    }
  }
}

bool TZKDevice::SyncKeysWithDataSet(TBIODataSet *Mark, bool ClearKeys) {
  if (!Connected()) return false;
  TBIOKeyList *cache = KeysCash();
  cache->OpenCash();
  int added = 0, updated = 0, skipped = 0;
  int before = cache->Count();
  bool ok = true;
  SetBusy(true);
  DisableDevice();
  struct TEnd {
    TZKDevice *D;
    int &Added, &Before, &Updated, &Skipped;
    bool &Ok;
    ~TEnd() {
      try {
        const int updated = std::max(0, Updated - Added);
        if (!Ok) D->DoProgress(1, 1, 314, true, {QStringLiteral("Не все ключи записаны в прибор")});
        D->DoProgress(1, 1, 128, Ok, {Num(Added), Num(Before), Num(updated), Num(Skipped), Num(D->ID())});
        D->SetBusy(false);
        D->EnableDevice();
      } catch (...) {
      }
    }
  } end{this, added, before, updated, skipped, ok};
  try {
    DoProgress(1, 1, 314, true, {QStringLiteral("Шаг 1 из 3. Удаление ключей из прибора")});
    const bool empty = !Mark || Mark->IsEmpty();
    if (empty && !ClearKeys) {
      DoProgress(1, 1, 314, true, {QStringLiteral("Нет ключей для записи в прибор")});
      return true;
    }
    if (IsTFT() && GetAdminKeysCount() == 0) DoProgress(5, 100, 15, true, {});
    DoProgress(1, 1, 314, true, {QStringLiteral("Шаг 2 из 3. Чтение ключей из таблицы")});

    std::set<int> accepted;
    {
      // The cache's changes stand once the terminal took the keys that replace its users; else
      // the cache stays the mirror of the terminal it was.
      struct TUpdate {
        TBIOKeyList *C;
        bool Cancel = false;
        ~TUpdate() {
          try {
            if (Cancel)
              C->CancelUpdate();
            else
              C->EndUpdate();
          } catch (...) {
          }
        }
      };
      cache->BeginUpdate();
      TUpdate update{cache};
      // Only a synchronisation asked to clear the terminal starts the cache afresh; otherwise the
      // terminal's other keys stay, and so do their cache copies.
      if (ClearKeys) cache->Clear(false);
      const TSupportBiometricType bio = SupportBiometricType();
      std::unique_ptr<TBIOKey> key = CreateNewKey();
      if (!empty) {
        for (Mark->First(); !Mark->Eof(); Mark->Next()) {
          key->Empty();
          if (!cache->GetKeyFromPolvarRecord(Mark, key.get()) || !CheckCompatibilityKeyAndDevice(key.get()) ||
              (Traits().NoGroup1Keys && Uses(key.get(), 1))) {
            ++skipped;
            continue;
          }
          if (!Uses(key.get(), 1)) key->SetPassw(QString());
          if (!Uses(key.get(), 4)) {
            key->SetFinger(QString());
          } else {
            const QString finger = key->Finger();
            if (!bio.isFingerAvailable || finger.size() < 100) {
              ++skipped;
              continue;
            }
            const bool algo9 = finger.startsWith(QLatin1String("oco"));
            if (algo9 != (GetAlgoVersion() == 9)) {
              DoProgress(1, 1, 21, true,
                         {Num(key->ID()), key->Owner(), Num(GetAlgoVersion()), algo9 ? QStringLiteral("9") : QStringLiteral("10")});
              ++skipped;
              continue;
            }
          }
          if (Uses(key.get(), 8)) {
            if (!bio.isFaceAvailable || key->Face().isEmpty()) {
              ++skipped;
              continue;
            }
          } else {
            key->SetFace(QString());
          }
          if (Uses(key.get(), 16)) {
            if (!bio.isPalmVeinAvailable || key->Palm().isEmpty()) {
              ++skipped;
              continue;
            }
          } else {
            key->SetPalm(QString());
          }
          if (cache->Contains(key->ID()))
            ++updated;
          else
            ++added;
          cache->SetValue(key->ID(), key.get());
          cache->SetStatus(key->ID(), 1);
          accepted.insert(key->ID());
        }
      }
      // Only the data set's keys are written.
      for (int id : cache->Items())
        if (!accepted.count(id)) cache->SetStatus(id, 0);

      if (!accepted.empty() || ClearKeys) {
        DoProgress(1, 1, 314, true, {QStringLiteral("Шаг 3 из 3. Запись ключей в прибор")});
        // The standard windows replace the old ones only when the terminal's keys are replaced:
        // kept keys still point at theirs. The terminal's other users go only once the data
        // set's keys are on it.
        if (ClearKeys && !WriteDefaultShedules()) ok = false;
        if (ClearKeys) {
          update.Cancel = !ReplaceKeysOnDevice();
          if (update.Cancel) ok = false;
        } else if (!WriteAllKeys()) {
          ok = false;
        }
      }
    }
  } catch (...) {
    ok = false;
  }
  return ok;
}
