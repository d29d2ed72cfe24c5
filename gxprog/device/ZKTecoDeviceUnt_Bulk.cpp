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

using TPending = TZKDevice::TBulkKey;

// The keys a bulk write sends, read from the cache once.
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
  FKeysFailed.clear();
  std::vector<TBulkKey> keys = KeysToWrite(KeysCash());
  return WriteKeysInBulk(keys);
}

bool TZKDevice::WriteKeysInBulk(std::vector<TBulkKey> &aKeys) {
  DisableDevice();
  SetCancelOperation(false);
  bool ok = false;
  try {
    if (IsOldModel())
      ok = WriteAllKeysBW(aKeys);
    else if (IsTableModel())
      ok = WriteAllKeysTFT(aKeys);
  } catch (...) {
    ok = false;
  }
  EnableDevice();
  if (Connected() && FTranspProt == tpStandalone) RefreshConnect();
  return ok;
}

void TZKDevice::KeyFailed(int KeyID, const QString &aWhy) {
  if (!FKeysFailed.contains(KeyID)) FKeysFailed.insert(KeyID, aWhy);
}

QString TZKDevice::TerminalRefusal() const {
  const QString text = T() ? T()->LastErrorText().trimmed() : QString();
  return text.isEmpty() ? QStringLiteral("прибор не принял запись")
                        : QStringLiteral("прибор не принял запись (%1)").arg(text);
}

// The window phase of both bulk writers: every mask a key needs that the table does not have
// yet becomes a window, in the table once the terminal took it. A key for which no window is
// left is reported (22) and leaves the cache.
void TZKDevice::WriteWindowsOfKeys(std::vector<TBulkKey> &aKeys, bool aStopOnCancel) {
  DoProgress(1, 1, 314, true, {QStringLiteral("Проверка и запись окон времени ключей в прибор")});
  const QString deny = DenyWeekMask();
  TBIOShedules *table = SheduleCash();
  for (TBulkKey &p : aKeys) {
    if (aStopOnCancel && CancelOperation()) return;
    const std::unique_ptr<TBIOKey> c = SlotCopy(p.Key.get());
    for (quint8 j = 0; j < 3; ++j) {
      const QString mask = c->GetShedule(j);
      if (mask.isEmpty() || mask == deny || mask == GroupWeekMask() || table->GetSheduleIndex(mask) >= table->StartIndex())
        continue;
      const int n = NewWindowIndex();
      if (n < 1 || n > table->MaxIndex()) {
        DoProgress(0, 0, 22, false, {Num(p.Key->ID()), p.Key->Owner()});
        KeyFailed(p.Key->ID(), QStringLiteral("в приборе не осталось свободного окна времени"));
        KeysCash()->DeleteItem(p.Key->ID());
        p.Dropped = true;
        break;
      }
      FWindowsWritten.insert(n);
      if (SetTimeWindow(n, mask)) table->SaveShedule(n, mask, QStringLiteral("Окно ") + Num(n), true);
    }
  }
}

namespace {

// The window numbers of a key's three slots (0 for an empty or deny slot 2 or 3; all three 0 for a
// key that keeps its group's windows on the terminal).
enum TWindowsOfKey { wkFound, wkNoDenyWindow, wkMissing };

TWindowsOfKey WindowNumbers(const TZKDevice &d, const TBIOKey *aCopy, int vNumbers[3]) {
  const QString deny = DenyWeekMask();
  if (aCopy->GetShedule(0) == GroupWeekMask()) {
    for (quint8 j = 0; j < 3; ++j) vNumbers[j] = 0;
    return wkFound;
  }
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
  if (found != wkFound) {
    d.DoProgress(0, 0, 12, false, {Num(aKey->ID())});
    d.KeyFailed(aKey->ID(), found == wkMissing ? QStringLiteral("окна времени ключа нет в таблице окон")
                                               : QStringLiteral("в таблице окон нет окна запрета (50) для ключа без доступа"));
  }
  return found;
}

} // namespace

bool TZKDevice::WriteAllKeysTFT(std::vector<TBulkKey> &keys) {
  DebugLog(QStringLiteral("WriteAllKeysTFT@"));
  if (keys.empty()) return true;
  if (!T()) return false;
  WriteWindowsOfKeys(keys, true);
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
    // What the key holds goes, whatever its type uses: the terminal's user keeps what its key has.
    const bool finger = !k->Finger().isEmpty();
    if (SplitsRow(k->Passw()) || (finger && SplitsRow(k->Finger()))) {
      DoProgress(0, 0, 12, false, {Num(k->ID())});
      KeyFailed(k->ID(), QStringLiteral("пароль или шаблон ключа содержит табуляцию или перевод строки"));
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
    add("CardNo", CardText(k));
    add("Group", QStringLiteral("1"));
    add("TZ", QString());
    add("Pri", Num(pri));
    add("f", QStringLiteral("0"));
    add("h", QStringLiteral("0"));
    add("IsGroupTz", QStringLiteral("0"));
    add("verified", type == 0 ? QStringLiteral("4294967295") : Num(type - 128));
    add("valid", QStringLiteral("1"));
    add("VaildCount", QStringLiteral("0"));
    // A key without dates sends none (a date of 1899 would be an expired user).
    if (dates && (k->Start() != 0 || k->Finish() != 0)) {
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
    // A template the key lacks is never sent empty (a type of several or any factors, "ЛЮБОЙ",
    // holds only those the user has).
    if (!k->Face().isEmpty()) faces.push_back({k->ID(), k->Face()});
    if (!k->Palm().isEmpty()) palms.push_back({k->ID(), k->Palm()});
  }
  if (CancelOperation()) return false;
  if (users.isEmpty()) return false;

  DoProgress(1, 1, 314, true, {QStringLiteral("Запись основной информации о ключах в прибор")});
  // A refused table write may have taken some rows: which keys the terminal lacks is for the caller
  // to see; the reason is the terminal's.
  if (!T()->SSR_SetDeviceData(FID, QStringLiteral("user"), users.join(QStringLiteral("\r\n")), QString())) {
    FBulkRefusal = TerminalRefusal();
    return false;
  }
  for (const auto &l : leftOut) LeaveOut(l.first, l.second);
  bool ok = allKeys;
  if (!fingers.isEmpty()) {
    DoProgress(1, 1, 314, true, {QStringLiteral("Запись шаблонов отпечатков пальцев в прибор")});
    if (!T()->SSR_SetDeviceData(FID, QStringLiteral("Pers_Biotemplate"), fingers.join(QStringLiteral("\r\n")), QString())) {
      const QString why = QStringLiteral("шаблон отпечатка: ") + TerminalRefusal();
      for (const TBulkKey &p : keys)
        if (!p.Dropped && !p.Key->Finger().isEmpty()) KeyFailed(p.Key->ID(), why);
      ok = false;
    }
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
        KeyFailed(aList[size_t(i)].first, aWhat + QStringLiteral(": ") + TerminalRefusal());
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
  if (!T()->WaitFor(0)) {
    FBulkRefusal = TerminalRefusal();
    return false;
  }
  return ok;
}

bool TZKDevice::WriteAllKeysBW(std::vector<TBulkKey> &keys) {
  DebugLog(QStringLiteral("WriteAllKeysBW@"));
  if (keys.empty()) return true;
  if (!Connected() || !T()) return false;
  struct TIdle {
    TZKDevice *D;
    ~TIdle() { D->SetBusy(false); }
  } idle{this};
  WriteWindowsOfKeys(keys, false);
  T()->BeginBatchUpdate(FID, 1);
  const bool tft = IsTFT();
  bool ok = true;
  auto fail = [&](TPending &p, const QString &aWhat) {
    DoProgress(0, 0, 12, false, {Num(p.Key->ID())});
    KeyFailed(p.Key->ID(), aWhat + QStringLiteral(": ") + TerminalRefusal());
    p.Dropped = true;
    ok = false;
    T()->DeleteUserInfoEx(FID, p.Key->ID());
  };
  // A key of the group's type may use any of them; a key whose own type uses none of finger, card
  // and password is not for these terminals.
  auto skipped = [this](const TPending &p) {
    const TBIOKey *k = p.Key.get();
    return p.Dropped || (k->AC() != 0 && !Uses(k, 4) && !Uses(k, 2) && !Uses(k, 1));
  };
  for (TPending &p : keys) {
    if (CancelOperation()) return false;
    if (skipped(p)) continue;
    TBIOKey *k = p.Key.get();
    // The card and the finger the key holds go with it (a key of the group's type may use them).
    if ((Uses(k, 2) || k->Card() > 0) && !T()->SetStrCardNumber(CardText(k))) {
      fail(p, QStringLiteral("карта"));
      continue;
    }
    const bool user = tft ? T()->SSR_SetUserInfo(FID, Num(k->ID()), k->Owner(), k->Passw(), 0, k->EnabledBool())
                          : T()->SetUserInfo(FID, k->ID(), k->Owner(), k->Passw(), 0, k->EnabledBool());
    if (!user) {
      fail(p, QStringLiteral("пользователь"));
      continue;
    }
    const bool finger = Uses(k, 4) || !k->Finger().isEmpty();
    if (finger && (k->Finger().isEmpty() || !WriteFingerTemplate(k->ID(), k->Finger())))
      fail(p, QStringLiteral("шаблон отпечатка"));
  }
  if (CancelOperation()) return false;
  DoProgress(1, 1, 314, true, {QStringLiteral("Запись основных параметров ключей в прибор")});
  if (!T()->BatchUpdate(FID)) {
    FBulkRefusal = TerminalRefusal();
    ok = false;
  }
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
    auto refused = [&](const char *aWhat) {
      KeyFailed(k->ID(), QLatin1String(aWhat) + QStringLiteral(": ") + TerminalRefusal());
      ok = false;
    };
    if (WriteKeyShedule(c.get(), {quint8(n[0]), quint8(n[1]), quint8(n[2])}, true) == 0) refused("окна времени");
    if (!T()->SetUserInfoEx(FID, k->ID(), k->AC(), reserved)) refused("тип идентификации");
    // Dates the route cannot carry are left out, not failed.
    if (RouteCarries(TZKTransport::crValidity)) {
      if (!WriteUserValidDate(k->ID(), k->Start(), k->Finish())) refused("срок действия");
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
  // A count that cannot be read is no empty terminal.
  int count = 0;
  if (!T()->GetDeviceStatus(FID, 2, count) || count < 0) return false;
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

namespace {

// "1, 2, 5" of a list of user numbers; a run of three or more as "7–12" (an import of thousands
// of keys stays readable).
QString IDList(const std::set<int> &aIDs) {
  QStringList r;
  for (auto it = aIDs.begin(); it != aIDs.end();) {
    auto last = it;
    while (std::next(last) != aIDs.end() && *std::next(last) == *last + 1) ++last;
    if (std::distance(it, last) >= 2)
      r << Num(*it) + QChar(0x2013) + Num(*last);
    else
      for (auto i = it; i != std::next(last); ++i) r << Num(*i);
    it = std::next(last);
  }
  return r.join(QStringLiteral(", "));
}

} // namespace

std::set<int> TZKDevice::UsersNotAsHeld(const std::set<int> &aIDs,
                                        const std::map<int, std::unique_ptr<TBIOKey>> &aHeld) {
  std::map<int, std::unique_ptr<TBIOKey>> now;
  // Users that cannot be read back are not known to be as they were.
  if (!ReadTerminalKeys(true, [&](std::unique_ptr<TBIOKey> aKey) {
        if (aIDs.count(aKey->ID())) now[aKey->ID()] = std::move(aKey);
      }))
    return aIDs;
  std::set<int> r;
  for (int id : aIDs) {
    const auto h = aHeld.find(id);
    const auto n = now.find(id);
    if (h == aHeld.end() || n == now.end() || !SameOnTerminal(*h->second, *n->second)) r.insert(id);
  }
  return r;
}

bool TZKDevice::SameOnTerminal(const TBIOKey &a, const TBIOKey &b) {
  // Compared as the terminal takes them: slots left empty are denials (reading a key's record
  // completes its slots, so each side is completed first on a copy).
  auto record = [](const TBIOKey &aKey) {
    std::unique_ptr<TBIOKey> c = aKey.NewOfSameClass();
    c->CopyValue(&aKey);
    c->InvalidateShedules(DenyWeekMask());
    return c->ToKeyRec();
  };
  return record(a) == record(b) && a.Owner() == b.Owner() && a.Finger() == b.Finger() && a.Face() == b.Face() &&
         a.Palm() == b.Palm();
}

bool TZKDevice::ConfirmKeysOnTerminal(const std::set<int> &aIDs, QMap<int, QString> &vNamesCut) {
  vNamesCut.clear();
  if (aIDs.empty()) return true;
  std::map<int, std::unique_ptr<TBIOKey>> now;
  if (!ReadTerminalKeys(true, [&](std::unique_ptr<TBIOKey> aKey) {
        if (aIDs.count(aKey->ID())) now[aKey->ID()] = std::move(aKey);
      })) {
    FBulkRefusal = QStringLiteral("записанные ключи не удалось прочитать из прибора");
    return false;
  }
  const TSupportBiometricType bio = SupportBiometricType();
  // Faces and palms go only to the models that take them from the program (the bulk writers).
  const bool faces = IsTableModel() && bio.isFaceAvailable && (Traits().BinaryFaces || IsFaceModel());
  const bool palms = IsTableModel() && bio.isPalmVeinAvailable;
  bool all = true;
  for (int id : aIDs) {
    const std::unique_ptr<TBIOKey> sent = KeysCash()->GetValue(id, false);
    if (!sent) continue;
    // F8, F18 and MA300 take no key that uses none of finger, card and password: the bulk writer
    // leaves such a key out, and says so here.
    if (IsOldModel() && sent->AC() != 0 && !Uses(sent.get(), 4) && !Uses(sent.get(), 2) && !Uses(sent.get(), 1)) {
      LeaveOut(id, {QStringLiteral("ключ не записан: прибор не принимает его тип идентификации")});
      continue;
    }
    const auto n = now.find(id);
    QStringList missing;
    if (n == now.end()) {
      missing << QStringLiteral("пользователь");
    } else {
      const TBIOKey &held = *n->second;
      if (sent->Card() != held.Card()) missing << QStringLiteral("карта");
      if (!sent->Finger().isEmpty() && sent->Finger() != held.Finger()) missing << QStringLiteral("шаблон отпечатка");
      if (faces && !sent->Face().isEmpty() && sent->Face() != held.Face()) missing << QStringLiteral("шаблон лица");
      if (palms && !sent->Palm().isEmpty() && sent->Palm() != held.Palm()) missing << QStringLiteral("шаблон ладони");
      const QString name = held.Name();
      if (!name.isEmpty() && name != sent->Name() && sent->Name().startsWith(name)) vNamesCut.insert(id, name);
    }
    if (missing.isEmpty()) continue;
    all = false;
    KeyFailed(id, missing.join(QStringLiteral(", ")) + QStringLiteral(": прибор не подтвердил запись"));
  }
  return all;
}

void TZKDevice::DropTemplatesNotHeld(int KeyID, const TBIOKey &aNow, const TBIOKey &aWas) {
  const TSupportBiometricType bio = SupportBiometricType();
  if (bio.isFingerAvailable && !aWas.Finger().isEmpty() && aNow.Finger().isEmpty()) DeleteFingerTemplate(KeyID);
  if (bio.isFaceAvailable && !aWas.Face().isEmpty() && aNow.Face().isEmpty()) DeleteFaceTemplate(KeyID);
  if (bio.isPalmVeinAvailable && !aWas.Palm().isEmpty() && aNow.Palm().isEmpty()) DeletePalmTemplate(KeyID);
}

bool TZKDevice::ReplaceKeysOnDevice(const QString &aWindows) {
  DebugLog(QStringLiteral("ReplaceKeysOnDevice@"));
  TBIOKeyList *cache = KeysCash();
  TBIOShedules *table = SheduleCash();
  FKeysLeftOut.clear();
  FKeysFailed.clear();
  FBulkRefusal.clear();
  FWindowsWritten.clear();
  FInterruptedImport.reset();
  FImportMessage.clear();
  auto st = std::make_unique<TImportState>();
  st->TableBefore = table->AsText();
  auto refuse = [&](const QString &aWhy) {
    cache->CancelUpdate();
    DoProgress(1, 1, 314, true, {aWhy});
    ImportSays(-4, aWhy);
    return false;
  };
  // Users that cannot be listed could not be told apart from the new keys: nothing is written.
  if (!ReadTerminalUsers(st->Before))
    return refuse(QStringLiteral("Не удалось прочитать список пользователей прибора: ключи не записаны в прибор."));
  auto marked = [cache] {
    std::set<int> ids;
    for (int id : cache->Items())
      if (cache->GetStatus(id) == 1) ids.insert(id);
    return ids;
  };
  st->Wanted = marked();
  const std::set<int> &wanted = st->Wanted;
  // The terminal's copies of the users the keys write over, read whole (with the windows they
  // refer to now) to be put back should the keys not all go.
  for (int id : wanted)
    if (st->Before.contains(id)) st->Over.insert(id);
  if (!st->Over.empty() && !ReadTerminalKeys(true, [&](std::unique_ptr<TBIOKey> aKey) {
        if (st->Over.count(aKey->ID())) st->Held[aKey->ID()] = std::move(aKey);
      }))
    return refuse(QStringLiteral("Не удалось прочитать пользователей прибора, которых заменяют ключи: ключи не записаны "
                                 "в прибор."));
  // The keys that write over them, as the file has them.
  for (int id : st->Over)
    if (std::unique_ptr<TBIOKey> k = cache->GetValue(id, false)) st->Brought[id] = std::move(k);

  if (!aWindows.isEmpty()) table->LoadAllShedulesFromString(aWindows);
  std::vector<TBulkKey> keys = KeysToWrite(cache);
  // A key the terminal already holds as it is, in the same windows, needs no write (an export
  // imported again changes nothing on the terminal).
  TBIOShedules was;
  was.LoadAllShedulesFromString(st->TableBefore);
  auto window = [](const TBIOShedules &aTable, const QString &aMask) {
    if (aMask != DenyWeekMask()) return aTable.GetSheduleIndex(aMask);
    const int last = aTable.MaxIndex();
    return last < aTable.Shedules()->Count() && TBIOShedules::MaskOf(aTable.Shedules()->Get(last)) == aMask ? last : -1;
  };
  auto sameWindows = [&](const TBIOKey &aKey) {
    for (quint8 j = 0; j < aKey.ShedulesCount(); ++j) {
      const QString mask = aKey.GetShedule(j);
      if (!mask.isEmpty() && mask != GroupWeekMask() && window(was, mask) != window(*table, mask)) return false;
    }
    return true;
  };
  std::erase_if(keys, [&](const TBulkKey &p) {
    const auto h = st->Held.find(p.Key->ID());
    return h != st->Held.end() && SameOnTerminal(*p.Key, *h->second) && sameWindows(*p.Key);
  });
  for (const TBulkKey &p : keys) st->Sent.insert(p.Key->ID());
  bool ok = keys.empty() || WriteKeysInBulk(keys);
  ok = ok && marked() == wanted;
  if (ok && !aWindows.isEmpty() && !WriteShedules()) {
    FBulkRefusal = QStringLiteral("окна времени: ") + TerminalRefusal();
    ok = false;
  }
  // Only what the terminal gives back counts as written: a route that queues the writes (the
  // device server) learns of a refused package only so. A name the terminal cut is no failure:
  // the key is there, and the cache takes the name the terminal holds.
  QMap<int, QString> namesCut;
  if (ok && !ConfirmKeysOnTerminal(wanted, namesCut)) ok = false;
  if (!ok && ExchangesAborted()) {
    // Cancelled (or the program ends): no exchange goes out now. The cache and the window table
    // are what they were; the terminal is put back by PutBackInterruptedImport, in a run of its own.
    cache->CancelUpdate();
    table->LoadAllShedulesFromString(st->TableBefore);
    st->Failed = FKeysFailed;
    st->Refusal = FBulkRefusal;
    st->WindowsWritten = FWindowsWritten;
    FInterruptedImport = std::move(st);
    const QString why = QStringLiteral("Импорт прерван. Прибор может содержать ключи из файла ID: %1.")
                            .arg(IDList(FInterruptedImport->Sent));
    DoProgress(1, 1, 314, true, {why});
    ImportSays(-5, why);
    return false;
  }
  if (!ok) return PutBackImport(*st, true);

  // --- the keys are there: the users they wrote over keep only the templates the keys hold, and
  // the terminal's other users go.
  for (const auto &h : st->Held)
    if (const std::unique_ptr<TBIOKey> k = cache->GetValue(h.first)) DropTemplatesNotHeld(h.first, *k, *h.second);
  bool all = true;
  for (auto it = st->Before.constBegin(); it != st->Before.constEnd(); ++it)
    if (!wanted.count(it.key()) && !it.value() && !DeleteKeyOnDevice(it.key(), false, false)) all = false;
  Refresh();
  cache->EndUpdate();
  for (auto it = namesCut.cbegin(); it != namesCut.cend(); ++it) {
    const std::unique_ptr<TBIOKey> k = cache->GetValue(it.key(), false);
    if (!k) continue;
    LeaveOut(it.key(), {QStringLiteral("имя «%1» сокращено прибором до «%2»").arg(k->Name(), it.value())});
    cache->SetName(it.key(), it.value());
  }
  if (!all) {
    DoProgress(1, 1, 314, true, {QStringLiteral("Не все прежние ключи удалены из прибора")});
    ImportSays(-4, QStringLiteral("Ключи записаны в прибор, но не все прежние пользователи прибора удалены."));
  }
  return all;
}

void TZKDevice::ImportSays(int aCode, const QString &aText) {
  FImportMessage = aText;
  SetLastError(aCode, aText.left(255));
}

bool TZKDevice::ReadConfigText(QString &vText) {
  DebugLog(QStringLiteral("ReadConfigText@"));
  if (!Connected() || !T()) return false;
  SetCancelOperation(false);
  ReadShedules();
  if (ExchangesAborted()) return false;
  std::vector<std::unique_ptr<TBIOKey>> keys;
  if (!ReadTerminalKeys(true, [&](std::unique_ptr<TBIOKey> aKey) { keys.push_back(std::move(aKey)); }) ||
      CancelOperation() || ExchangesAborted())
    return false;
  // A read that brought no key is taken only from a terminal whose list has no user.
  if (keys.empty()) {
    QMap<int, bool> users;
    if (!ReadTerminalUsers(users)) return false;
    for (auto it = users.cbegin(); it != users.cend(); ++it)
      if (!it.value()) return false;
  }
  TBIOKeyList *cache = KeysCash();
  if (!cache->OpenCash()) return false;
  cache->BeginBatchUpdate();
  try {
    cache->Clear(false);
    for (const std::unique_ptr<TBIOKey> &k : keys) cache->AddKey(k.get());
    cache->EndUpdate();
  } catch (...) {
    cache->CancelUpdate();
    return false;
  }
  vText = ConfigToText();
  return true;
}

int TZKDevice::UsersAnImportRemoves(const QString &aText, std::set<int> &vIDs) {
  vIDs.clear();
  const QStringList pieces = aText.split(QChar(1));
  std::vector<std::unique_ptr<TBIOKey>> keys;
  std::unique_ptr<TBIOKey> proto = CreateNewKey();
  if (pieces.size() < 2 || pieces[0].isEmpty() || !IsValidShedulesText(pieces[0]) ||
      !KeysCash()->ParseKeysText(pieces[1], proto.get(), true, keys))
    return 0;
  QMap<int, bool> users;
  if (!ReadTerminalUsers(users)) return -1;
  std::set<int> file;
  for (const std::unique_ptr<TBIOKey> &k : keys) file.insert(k->ID());
  for (auto it = users.cbegin(); it != users.cend(); ++it)
    if (!it.value() && !file.count(it.key())) vIDs.insert(it.key());
  return 1;
}

bool TZKDevice::PutBackInterruptedImport() {
  if (!FInterruptedImport) return true;
  DebugLog(QStringLiteral("PutBackInterruptedImport@"));
  std::unique_ptr<TImportState> st = std::move(FInterruptedImport);
  // The cancel may have cost the connection: the terminal is reached again first.
  if (FTranspProt == tpStandalone && (!Connected() || DeviceStatus(2) < 0) && !RefreshConnect()) {
    FInterruptedImport = std::move(st);
    const QString why = QStringLiteral("Импорт прерван. Прибор не отвечает: неизвестно, какие ключи из файла он содержит "
                                       "(ID: %1). Проверьте прибор и считайте ключи из прибора.")
                            .arg(IDList(FInterruptedImport->Sent));
    ImportSays(-5, why);
    return false;
  }
  FKeysFailed = st->Failed;
  FBulkRefusal = st->Refusal.isEmpty() ? QStringLiteral("импорт прерван") : st->Refusal;
  FWindowsWritten = st->WindowsWritten;
  // Every key of the file that was sent counts as not written: the import was stopped.
  for (int id : st->Sent) KeyFailed(id, QStringLiteral("импорт прерван"));
  const bool back = PutBackImport(*st, false);
  if (ExchangesAborted()) {
    // Stopped again: what the terminal holds is not known.
    FInterruptedImport = std::move(st);
    ImportSays(-5, QStringLiteral("Импорт прерван. Прибор не возвращен в прежнее состояние: неизвестно, какие ключи из "
                                    "файла он содержит (ID: %1). Считайте ключи из прибора.")
                         .arg(IDList(FInterruptedImport->Sent)));
    return false;
  }
  return back;
}

bool TZKDevice::PutBackImport(TImportState &st, bool aCacheInUpdate) {
  TBIOKeyList *cache = KeysCash();
  TBIOShedules *table = SheduleCash();
  const std::set<int> &wanted = st.Wanted;
  QMap<int, bool> after;
  const bool listed = ReadTerminalUsers(after);
  // Which keys did not go, and why.
  QMap<QString, std::set<int>> byReason;
  for (auto it = FKeysFailed.cbegin(); it != FKeysFailed.cend(); ++it) byReason[it.value()].insert(it.key());
  const QString refusal = FBulkRefusal.isEmpty() ? QStringLiteral("прибор не подтвердил запись") : FBulkRefusal;
  for (int id : wanted)
    if (!FKeysFailed.contains(id) && listed && !after.contains(id)) byReason[refusal].insert(id);
  if (byReason.isEmpty()) byReason[refusal] = wanted;
  std::set<int> changed;
  // The users this run added go again, with all they hold (the windows stay for the others).
  for (int id : wanted)
    if (!st.Before.contains(id) && (!listed || after.contains(id)) && !DeleteKeyOnDevice(id, false, false))
      changed.insert(id);
  // The windows it made are freed.
  table->LoadAllShedulesFromString(st.TableBefore);
  for (int n : FWindowsWritten) {
    const QString mask = n < table->Shedules()->Count() ? TBIOShedules::MaskOf(table->Shedules()->Get(n)) : QString();
    SetTimeWindow(n, mask.isEmpty() ? DenyWeekMask() : mask);
  }
  // The users it wrote over and left otherwise than they were get their copies back, and lose
  // the templates the keys brought.
  const QMap<int, QString> failedKeys = FKeysFailed;
  std::set<int> differ = UsersNotAsHeld(st.Over, st.Held);
  if (!differ.empty()) {
    std::vector<TBulkKey> back;
    for (int id : differ) {
      if (!st.Held.count(id)) continue;
      std::unique_ptr<TBIOKey> copy = st.Held[id]->NewOfSameClass();
      copy->CopyValue(st.Held[id].get());
      back.push_back({std::move(copy), false});
    }
    FKeysFailed.clear();
    if (!back.empty()) WriteKeysInBulk(back);
    for (int id : differ) {
      if (!st.Held.count(id)) continue;
      const auto brought = st.Brought.find(id);
      if (brought != st.Brought.end()) DropTemplatesNotHeld(id, *st.Held[id], *brought->second);
    }
    differ = UsersNotAsHeld(differ, st.Held);
  }
  changed.insert(differ.begin(), differ.end());
  FKeysFailed = failedKeys;
  FKeysLeftOut.clear();
  Refresh();

  QStringList lines{QStringLiteral("Ключи не записаны в прибор.")};
  for (auto it = byReason.cbegin(); it != byReason.cend(); ++it)
    lines << QStringLiteral("Не записаны ключи ID: %1 (%2).").arg(IDList(it.value()), it.key());
  lines << (changed.empty() ? QStringLiteral("Пользователи прибора оставлены без изменений.")
                            : QStringLiteral("Не удалось восстановить пользователей прибора ID: %1.").arg(IDList(changed)));
  const QString message = lines.join(QStringLiteral("\r\n"));
  DoProgress(1, 1, 314, true, {lines.first() + QLatin1Char(' ') + lines.last()});
  ImportSays(-4, message);
  // The cache is what it was, but for the users that could not be put back: those as the
  // terminal holds them now.
  if (aCacheInUpdate) cache->CancelUpdate();
  QMap<int, bool> now;
  const bool nowListed = !changed.empty() && ReadTerminalUsers(now);
  for (int id : changed) {
    if (nowListed && !now.contains(id))
      cache->DeleteItem(id);
    else
      ReadKey(id);
  }
  if (!table->FilePath().isEmpty()) table->SaveToFile();
  return false;
}

// =================================================================================================
// Comparing and synchronising

bool TZKDevice::LoadKeysCash() {
  bool read = false;
  const TLoadDeviceCache cache = KeysCash()->LoadBIOKeysCash(&read);
  if (!Connected() || !T()) return true;
  return read && KeysMatchCash(cache);
}

bool TZKDevice::KeysMatchCash(const TLoadDeviceCache &aCache) {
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
    device.CountCards = aCache.CountCards;
    device.CountPalms = 0;
  }
  return device == aCache;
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

QString TZKDevice::DefaultWindowsText() const {
  TBIOShedules defaults;
  defaults.SetMaxIndex(SheduleCash()->MaxIndex());
  defaults.SetStartIndex(SheduleCash()->StartIndex());
  defaults.InitShedules();
  return defaults.AsText();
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
        bool Ended = false; // the replacement of the terminal's keys ended it
        ~TUpdate() {
          try {
            if (!Ended) C->EndUpdate();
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
          // The bulk writers send what a key holds: a card its type does not use stays out.
          if (!Uses(key.get(), 2) && !Uses(key.get(), 32)) key->SetCodeCard(QString());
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
        // The standard windows replace the old ones only when the terminal's keys are replaced,
        // and only once the data set's keys are on it: until then the terminal's users still
        // point at theirs. The terminal's other users go only then as well.
        if (ClearKeys) {
          update.Ended = true;
          if (!ReplaceKeysOnDevice(DefaultWindowsText())) ok = false;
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
