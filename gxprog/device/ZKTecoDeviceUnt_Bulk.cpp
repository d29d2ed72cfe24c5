// Terminal driver: writing the cache's keys at once, replacing the terminal's keys (an import) and
// comparing or rebuilding the key cache. The bulk writes send the cache keys marked for writing
// (status 1) through TZKKeyWriter (uZKKeyWriter). The synchronisations rebuild the cache from the
// terminal's user list or from an outside table of keys.
#include <algorithm>
#include <set>

#include "ZKTecoDeviceUnt.h"
#include "uZKEM.h"
#include "uZKKeyWriter.h"
#include "formatsettings.h"
#include "uDriverText.h"

using drivertext::IDList;
using drivertext::Num;

namespace {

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
  return TZKKeyWriter(*this).WriteKeysInBulk(keys);
}

void TZKDevice::KeyFailed(int KeyID, const QString &aWhy) {
  if (!FKeysFailed.contains(KeyID)) FKeysFailed.insert(KeyID, aWhy);
}

TZKDevice::TSilenceWatch::TSilenceWatch(TZKDevice &aDevice) : FDevice(aDevice) { ++FDevice.FSilenceWatches; }

TZKDevice::TSilenceWatch::~TSilenceWatch() {
  if (--FDevice.FSilenceWatches == 0) FDevice.EndSilence();
}

QString TZKDevice::TerminalRefusal() {
  const QString refused = QStringLiteral("прибор не принял запись");
  if (!T()) return refused;
  if (T()->LastCallUnanswered()) return QStringLiteral("прибор не ответил");
  // The reason travels as a number on the standalone route only (the device server would be
  // asked another request for it); the route's own text is for the log, not for the installer.
  if (FTranspProt != tpStandalone) return refused;
  int code = 1;
  T()->GetLastError(code);
  switch (code) {
  case TZKEM::ZKE_NO_SPACE: {
    int capacity = 0;
    if (T()->GetDeviceStatus(FID, 8, capacity) && capacity > 0) {
      FUserCapacity = capacity;
      return refused + QStringLiteral(": в приборе нет места, он вмещает не более %1 пользователей").arg(capacity);
    }
    return refused + QStringLiteral(": в приборе нет места");
  }
  case TZKEM::ZKE_EXISTS: return refused + QStringLiteral(": номер пользователя в приборе занят другим пользователем");
  case TZKEM::ZKE_PARAM: return refused + QStringLiteral(": значение ключа не подходит прибору");
  default: return refused;
  }
}

bool TZKDevice::NoteSilence() {
  if (FSilenceWatches == 0 || !T() || !T()->LastCallUnanswered()) return false;
  if (!ExchangesAborted()) {
    DebugLog(QStringLiteral("NoteSilence@"));
    FSilenced = true;
    AbortExchanges();
  }
  return true;
}

void TZKDevice::EndSilence() {
  if (!FSilenced) return;
  FSilenced = false;
  ResumeExchanges();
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
  return record(a) == record(b) && a.Owner() == b.Owner() && a.FingerTemplates() == b.FingerTemplates() &&
         a.Face() == b.Face() && a.Palm() == b.Palm();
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
      // Every finger the key brings, each where it was sent.
      const TFingerTemplates heldFingers = held.FingerTemplates();
      for (const auto &f : sent->FingerTemplates()) {
        const auto h = heldFingers.find(f.first);
        if (h == heldFingers.end() || h->second != f.second) {
          missing << QStringLiteral("шаблон отпечатка");
          break;
        }
      }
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

bool TZKDevice::ReplaceKeysOnDevice(const QString &aWindows) {
  DebugLog(QStringLiteral("ReplaceKeysOnDevice@"));
  TSilenceWatch watch(*this);
  TBIOKeyList *cache = KeysCash();
  TBIOShedules *table = SheduleCash();
  FKeysLeftOut.clear();
  FKeysFailed.clear();
  FBulkRefusal.clear();
  FWindowsWritten.clear();
  FUserCapacity = 0;
  FInterruptedImport.reset();
  FImportMessage.clear();
  auto st = std::make_unique<TImportState>();
  st->TableBefore = table->AsText();
  auto refuse = [&](const QString &aWhy) {
    cache->CancelUpdate();
    DoProgress(1, 1, kbStatus, true, {aWhy});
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
  // The windows go before the keys: a user or an authorisation that names a window the terminal
  // does not hold yet would meanwhile be let in by whatever that window held (or by none). Should
  // the import not be done, the windows the file changes are those put back.
  bool ok = true;
  if (!aWindows.isEmpty()) {
    auto maskOf = [](const TBIOShedules &aTable, int n) {
      return n < aTable.Shedules()->Count() ? TBIOShedules::MaskOf(aTable.Shedules()->Get(n)) : QString();
    };
    for (int n = table->StartIndex(); n <= table->MaxIndex(); ++n)
      if (maskOf(was, n) != maskOf(*table, n)) FWindowsWritten.insert(n);
    if (!WriteShedules()) {
      FBulkRefusal = QStringLiteral("окна времени: ") + TerminalRefusal();
      NoteSilence();
      ok = false;
    }
  }
  if (ok) {
    for (const TBulkKey &p : keys) st->Sent.insert(p.Key->ID());
    ok = keys.empty() || TZKKeyWriter(*this).WriteKeysInBulk(keys);
    // Where the writer tells which keys went out (the user rows sent in parts), only those may be
    // on the terminal.
    if (FBulkSent) std::erase_if(st->Sent, [this](int id) { return !FBulkSent->count(id); });
    st->Confirmed = FBulkConfirmed;
  }
  ok = ok && marked() == wanted;
  // Only what the terminal gives back counts as written: a route that queues the writes (the
  // device server) learns of a refused package only so. A name the terminal cut is no failure:
  // the key is there, and the cache takes the name the terminal holds.
  QMap<int, QString> namesCut;
  if (ok && !ConfirmKeysOnTerminal(wanted, namesCut)) {
    NoteSilence();
    ok = false;
  }
  if (!ok && !ExchangesAborted()) PutBackImport(*st, true);
  if (!ok && ExchangesAborted()) {
    // Cancelled, the terminal silent (or the program ends): no exchange goes out now. The
    // terminal is put back by PutBackInterruptedImport, in a run of its own.
    InterruptImport(std::move(st));
    return false;
  }
  if (!ok) return false;

  // --- the keys are there: the users they wrote over keep only the templates the keys hold, and
  // the terminal's other users go.
  for (const auto &h : st->Held)
    if (const std::unique_ptr<TBIOKey> k = cache->GetValue(h.first))
      TZKKeyWriter(*this).DropTemplatesNotHeld(h.first, *k, *h.second);
  // (A terminal that fell silent here leaves the rest in doubt at once: each delete fails without
  // waiting, and the page reads those users back.)
  std::set<int> kept;
  for (auto it = st->Before.constBegin(); it != st->Before.constEnd(); ++it)
    if (!wanted.count(it.key()) && !it.value() && !DeleteKeyOnDevice(it.key(), false, false)) kept.insert(it.key());
  const bool all = kept.empty();
  Refresh();
  cache->EndUpdate();
  for (auto it = namesCut.cbegin(); it != namesCut.cend(); ++it) {
    const std::unique_ptr<TBIOKey> k = cache->GetValue(it.key(), false);
    if (!k) continue;
    LeaveOut(it.key(), {QStringLiteral("имя «%1» сокращено прибором до «%2»").arg(k->Name(), it.value())});
    cache->SetName(it.key(), it.value());
  }
  if (!all) {
    DoProgress(1, 1, kbStatus, true, {QStringLiteral("Не все прежние ключи удалены из прибора")});
    ImportSays(-4, ExchangesAborted()
                       ? QStringLiteral("Ключи записаны в прибор, но %1: неизвестно, удалены ли прежние пользователи "
                                        "прибора ID: %2.")
                             .arg(Silenced() ? QStringLiteral("прибор перестал отвечать")
                                             : QStringLiteral("удаление прежних пользователей прервано"),
                                  IDList(kept))
                       : QStringLiteral("Ключи записаны в прибор, но не все прежние пользователи прибора удалены."));
  }
  return all;
}

void TZKDevice::ImportSays(int aCode, const QString &aText) {
  FImportMessage = aText;
  SetLastError(aCode, aText.left(255));
}

bool TZKDevice::ReadConfigText(QString &vText) {
  DebugLog(QStringLiteral("ReadConfigText@"));
  FTemplatesNotRead.clear();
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
  // A key whose type needs a template the terminal did not give: the file would hold the key
  // without it.
  const TSupportBiometricType bio = SupportBiometricType();
  for (const std::unique_ptr<TBIOKey> &k : keys) {
    QStringList lacks;
    if (bio.isFingerAvailable && Needs(k.get(), 4) && k->Finger().isEmpty()) lacks << QStringLiteral("отпечаток пальца");
    if (bio.isFaceAvailable && Needs(k.get(), 8) && k->Face().isEmpty()) lacks << QStringLiteral("шаблон лица");
    if (bio.isPalmVeinAvailable && Needs(k.get(), 16) && k->Palm().isEmpty()) lacks << QStringLiteral("шаблон ладони");
    if (!lacks.isEmpty()) FTemplatesNotRead[k->ID()] = lacks;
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

QString TZKDevice::InterruptedLead(const TImportState &st) {
  return st.Silent ? QStringLiteral("Прибор перестал отвечать во время импорта: импорт не завершен.")
                   : QStringLiteral("Импорт прерван.");
}

void TZKDevice::InterruptImport(std::unique_ptr<TImportState> st) {
  // The cache and the window table are what they were.
  KeysCash()->CancelUpdate();
  SheduleCash()->LoadAllShedulesFromString(st->TableBefore);
  st->Failed = FKeysFailed;
  st->Refusal = FBulkRefusal;
  st->WindowsWritten = FWindowsWritten;
  st->Silent = st->Silent || FSilenced;
  FInterruptedImport = std::move(st);
  const TImportState &i = *FInterruptedImport;
  // What the terminal may hold, exactly: the keys that were sent (those it confirmed, and those
  // whose write it did not answer), of which the users it held before may have been written over;
  // no other user was removed yet.
  std::set<int> overSent, unsure;
  for (int id : i.Sent) {
    if (i.Over.count(id)) overSent.insert(id);
    if (!i.Confirmed.count(id)) unsure.insert(id);
  }
  std::set<int> confirmed;
  for (int id : i.Confirmed)
    if (i.Sent.count(id)) confirmed.insert(id);
  QString why = InterruptedLead(i);
  if (!confirmed.empty()) why += QStringLiteral(" Прибор принял ключи из файла ID: %1.").arg(IDList(confirmed));
  if (!unsure.empty()) why += QStringLiteral(" Прибор может содержать ключи из файла ID: %1.").arg(IDList(unsure));
  if (i.Sent.empty()) why += QStringLiteral(" Ключи из файла в прибор не переданы.");
  if (!overSent.empty())
    why += QStringLiteral(" Из них пользователи прибора ID: %1 могли быть заменены ключами из файла.").arg(IDList(overSent));
  if (!i.WindowsWritten.empty())
    why += QStringLiteral(" Окна времени %1 могли быть изменены.").arg(IDList(i.WindowsWritten));
  why += QStringLiteral(" Другие пользователи прибора не удалены.");
  // Until the terminal is put back or read, the keys it may hold are in doubt: their numbers are
  // not offered to new keys, and a save of one reads it from the terminal first.
  for (int id : i.Sent) KeysCash()->SetInDoubt(id, true);
  DoProgress(1, 1, kbStatus, true, {why});
  ImportSays(-5, why);
}

bool TZKDevice::PutBackInterruptedImport() {
  if (!FInterruptedImport) return true;
  DebugLog(QStringLiteral("PutBackInterruptedImport@"));
  TSilenceWatch watch(*this);
  std::unique_ptr<TImportState> st = std::move(FInterruptedImport);
  // What the terminal holds of the keys sent is not known: the words that say so.
  auto unknown = [](const TImportState &aState) {
    return aState.Sent.empty()
               ? QStringLiteral("ключи из файла в прибор не переданы.")
               : QStringLiteral("неизвестно, какие ключи из файла он содержит (ID: %1).").arg(IDList(aState.Sent));
  };
  // The cancel (or the silence) may have cost the connection: the terminal is reached again first.
  if (FTranspProt == tpStandalone && (!Connected() || DeviceStatus(2) < 0) && !RefreshConnect()) {
    FInterruptedImport = std::move(st);
    ImportSays(-5, InterruptedLead(*FInterruptedImport) + QStringLiteral(" Прибор не отвечает: ") +
                       unknown(*FInterruptedImport) +
                       QStringLiteral(" Другие пользователи прибора не удалены. Считайте ключи из прибора, когда он "
                                      "будет на связи."));
    return false;
  }
  FKeysFailed = st->Failed;
  FBulkRefusal = st->Silent ? QStringLiteral("прибор перестал отвечать") : QStringLiteral("импорт прерван");
  FWindowsWritten = st->WindowsWritten;
  // Every key of the file that was sent counts as not written: the import was stopped.
  for (int id : st->Sent) KeyFailed(id, FBulkRefusal);
  const bool back = PutBackImport(*st, false);
  if (ExchangesAborted()) {
    // Stopped again: what the terminal holds is not known.
    FInterruptedImport = std::move(st);
    ImportSays(-5, InterruptedLead(*FInterruptedImport) +
                       QStringLiteral(" Прибор не возвращен в прежнее состояние (он не отвечает или восстановление "
                                      "прервано): ") +
                       unknown(*FInterruptedImport) + QStringLiteral(" Считайте ключи из прибора, когда он будет на связи."));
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
  if (!listed) NoteSilence();
  // Which keys did not go, and why.
  QMap<QString, std::set<int>> byReason;
  for (auto it = FKeysFailed.cbegin(); it != FKeysFailed.cend(); ++it) byReason[it.value()].insert(it.key());
  const QString refusal = FBulkRefusal.isEmpty() ? QStringLiteral("прибор не подтвердил запись") : FBulkRefusal;
  for (int id : wanted)
    if (!FKeysFailed.contains(id) && listed && !after.contains(id)) byReason[refusal].insert(id);
  if (byReason.isEmpty()) byReason[refusal] = wanted;
  // The users this run added go again, with all they hold (the windows stay for the others); the
  // keys of the file that stay are not the terminal's users.
  std::vector<int> added;
  for (int id : wanted)
    if (!st.Before.contains(id) && (!listed || after.contains(id))) added.push_back(id);
  std::set<int> leftOn;
  const int count = int(added.size());
  for (int i = 0; i < count; ++i) {
    if (!DeleteKeyOnDevice(added[size_t(i)], false, false)) leftOn.insert(added[size_t(i)]);
    if (count > 1 && ((i + 1) % 50 == 0 || i + 1 == count))
      DoProgress(i + 1, count, kbStatus, true,
                 {QStringLiteral("Удаление записанных ключей из прибора: %1 из %2").arg(i + 1).arg(count)});
  }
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
    if (!back.empty()) TZKKeyWriter(*this).WriteKeysInBulk(back);
    for (int id : differ) {
      if (!st.Held.count(id)) continue;
      const auto brought = st.Brought.find(id);
      if (brought != st.Brought.end()) TZKKeyWriter(*this).DropTemplatesNotHeld(id, *st.Held[id], *brought->second);
    }
    differ = UsersNotAsHeld(differ, st.Held);
  }
  FKeysFailed = failedKeys;
  FKeysLeftOut.clear();
  Refresh();
  // The terminal fell silent (or the put-back was cancelled): what it holds now is not known, and
  // the caller says so.
  if (ExchangesAborted()) return false;

  QStringList lines{QStringLiteral("Ключи не записаны в прибор.")};
  for (auto it = byReason.cbegin(); it != byReason.cend(); ++it)
    lines << QStringLiteral("Не записаны ключи ID: %1 (%2).").arg(IDList(it.value()), it.key());
  if (!leftOn.empty())
    lines << QStringLiteral("Прибор не удалил записанные в него ключи из файла ID: %1.").arg(IDList(leftOn));
  // A full terminal: how many users it takes, and how many it holds now.
  if (FUserCapacity > 0 && listed)
    lines << QStringLiteral("Пользователей в приборе: %1 из %2 возможных, ключей в файле: %3.")
                 .arg(after.size() - int(std::count_if(added.begin(), added.end(),
                                                        [&](int id) { return !leftOn.count(id); })))
                 .arg(FUserCapacity)
                 .arg(wanted.size());
  lines << (!differ.empty() ? QStringLiteral("Не удалось восстановить пользователей прибора ID: %1.").arg(IDList(differ))
            : leftOn.empty() ? QStringLiteral("Пользователи прибора оставлены без изменений.")
                             : QStringLiteral("Прежние пользователи прибора оставлены без изменений."));
  const QString message = lines.join(QStringLiteral("\r\n"));
  DoProgress(1, 1, kbStatus, true, {lines.first() + QLatin1Char(' ') + lines.last()});
  ImportSays(-4, message);
  // The cache is what it was, but for the users and keys that could not be put back: those as the
  // terminal holds them now (read back; what cannot be read stays in doubt).
  if (aCacheInUpdate) cache->CancelUpdate();
  QList<int> readBack;
  for (int id : leftOn) readBack << id;
  for (int id : differ) readBack << id;
  for (int id : st.Sent)
    if (!leftOn.count(id) && !differ.count(id)) cache->SetInDoubt(id, false);
  if (!readBack.isEmpty()) ReadKeysBack(readBack);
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
  bool read = true;
  const TLoadDeviceCache device = TerminalCounts(aCache, read);
  // The terminal counts its administrators too, which are no keys: what it counted beyond the
  // keys when the cache last held them whole is no difference.
  return read && device - aCache == FCountsBeyondKeys;
}

void TZKDevice::NoteKeysWhole(const TLoadDeviceCache &aCache) {
  if (!Connected() || !T()) return;
  bool read = true;
  const TLoadDeviceCache device = TerminalCounts(aCache, read);
  if (read) FCountsBeyondKeys = device - aCache;
}

TLoadDeviceCache TZKDevice::TerminalCounts(const TLoadDeviceCache &aCache, bool &vRead) {
  TLoadDeviceCache device = TLoadDeviceCache::Empty();
  // A count of users or fingers that could not be read says nothing of the cache: the keys are not
  // known to match (a 0 taken for it would match an empty cache). The other counts are 0 where the
  // route carries none (faces and palms on the standalone route).
  bool read = true;
  auto status = [this, &read](int aInfo, bool aStrict = false) {
    const int n = DeviceStatus(aInfo);
    if (n < 0 && aStrict) read = false;
    return std::max(0, n);
  };
  auto count = [this, &read](const char *aTable, const QString &aFilter, bool aStrict = false) {
    int n = 0;
    if (!T()->GetDeviceDataCount(QLatin1String(aTable), aFilter, QString(), n) && aStrict) read = false;
    return std::max(0, n);
  };
  device.CountKeys = status(2, true);
  const bool push = FTranspProt == tpPush;
  // The device server counts users with a card for "CardNo=" and with a password for "Password=".
  device.CountPasswords = push ? count("user", QStringLiteral("Password=")) : status(4);
  if (IsTFT()) {
    device.CountCards = push ? count("user", QStringLiteral("CardNo="))
                             : std::max(0, device.CountKeys - count("user", QStringLiteral("CardNo=")));
    device.CountPalms = count("Pers_Biotemplate", QStringLiteral("Type=8"));
    device.CountFaces = count("Pers_Biotemplate", IsFaceModel() ? QStringLiteral("Type=9") : QStringLiteral("Type=2"));
    device.CountFingers = count("Pers_Biotemplate", QStringLiteral("Type=1"), true);
  } else {
    device.CountFingers = status(3, true);
    device.CountFaces = status(21);
    device.CountCards = aCache.CountCards;
    device.CountPalms = 0;
  }
  vRead = read;
  return device;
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
        if (!Ok) D->DoProgress(1, 1, kbStatus, true, {QStringLiteral("Не все ключи записаны в прибор")});
        D->DoProgress(1, 1, kbSyncDone, Ok, {Num(Added), Num(Before), Num(updated), Num(Skipped), Num(D->ID())});
        D->SetBusy(false);
        D->EnableDevice();
      } catch (...) {
      }
    }
  } end{this, added, before, updated, skipped, ok};
  try {
    DoProgress(1, 1, kbStatus, true, {QStringLiteral("Шаг 1 из 3. Удаление ключей из прибора")});
    const bool empty = !Mark || Mark->IsEmpty();
    if (empty && !ClearKeys) {
      DoProgress(1, 1, kbStatus, true, {QStringLiteral("Нет ключей для записи в прибор")});
      return true;
    }
    if (IsTFT() && GetAdminKeysCount() == 0) DoProgress(5, 100, kbNoAdminKey, true, {});
    DoProgress(1, 1, kbStatus, true, {QStringLiteral("Шаг 2 из 3. Чтение ключей из таблицы")});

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
              DoProgress(1, 1, kbWrongAlgorithm, true,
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
        DoProgress(1, 1, kbStatus, true, {QStringLiteral("Шаг 3 из 3. Запись ключей в прибор")});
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
