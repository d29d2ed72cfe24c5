// Replacing a terminal's keys (an import) and reading back what it took; putting it back when not
// all keys went. The writes themselves are TZKKeyWriter's.
#include "uZKKeyImport.h"

#include <algorithm>
#include <set>

#include "BIOClassesUnt_DataSet.h"
#include "uKeyProgressCodes.h"
#include "uZKKeyWriter.h"
#include "formatsettings.h"
#include "uDriverText.h"

using drivertext::IDList;
using drivertext::Num;

namespace {

// A job over many users while it lives: the terminal's first silence stops its exchanges.
class TSilenceWatch {
public:
  explicit TSilenceWatch(TZKKeyImportHost &aHost) : FHost(aHost) { FHost.WatchSilence(true); }
  ~TSilenceWatch() { FHost.WatchSilence(false); }
  TSilenceWatch(const TSilenceWatch &) = delete;
  TSilenceWatch &operator=(const TSilenceWatch &) = delete;

private:
  TZKKeyImportHost &FHost;
};

} // namespace

TZKKeyImport::TZKKeyImport(TZKKeyImportHost &aHost) : FHost(aHost) {}

std::set<int> TZKKeyImport::UsersNotAsHeld(const std::set<int> &aIDs,
                                        const std::map<int, std::unique_ptr<TBIOKey>> &aHeld) {
  std::map<int, std::unique_ptr<TBIOKey>> now;
  // Users that cannot be read back are not known to be as they were.
  if (!FHost.ReadTerminalKeys(true, [&](std::unique_ptr<TBIOKey> aKey) {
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

bool TZKKeyImport::SameOnTerminal(const TBIOKey &a, const TBIOKey &b) {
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

bool TZKKeyImport::ConfirmKeysOnTerminal(const std::set<int> &aIDs, QMap<int, QString> &vNamesCut) {
  vNamesCut.clear();
  if (aIDs.empty()) return true;
  std::map<int, std::unique_ptr<TBIOKey>> now;
  if (!FHost.ReadTerminalKeys(true, [&](std::unique_ptr<TBIOKey> aKey) {
        if (aIDs.count(aKey->ID())) now[aKey->ID()] = std::move(aKey);
      })) {
    FHost.Record().Refusal = QStringLiteral("записанные ключи не удалось прочитать из прибора");
    return false;
  }
  const TSupportBiometricType bio = FHost.SupportBiometricType();
  // Faces and palms go only to the models that take them from the program (the bulk writers).
  const bool faces = FHost.Traits().TableModel && bio.isFaceAvailable && (FHost.Traits().BinaryFaces || FHost.Traits().FaceModel);
  const bool palms = FHost.Traits().TableModel && bio.isPalmVeinAvailable;
  bool all = true;
  for (int id : aIDs) {
    const std::unique_ptr<TBIOKey> sent = FHost.KeyCache().GetValue(id, false);
    if (!sent) continue;
    // F8, F18 and MA300 take no key that uses none of finger, card and password: the bulk writer
    // leaves such a key out, and says so here.
    if (FHost.Traits().OldModel && sent->AC() != 0 && !FHost.Uses(sent.get(), 4) && !FHost.Uses(sent.get(), 2) && !FHost.Uses(sent.get(), 1)) {
      FHost.LeaveOut(id, {QStringLiteral("ключ не записан: прибор не принимает его тип идентификации")}, 0, 0);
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
    FHost.Record().KeyFailed(id, missing.join(QStringLiteral(", ")) + QStringLiteral(": прибор не подтвердил запись"));
  }
  return all;
}

bool TZKKeyImport::ReplaceKeysOnDevice(const QString &aWindows) {
  FHost.DebugLog(QStringLiteral("ReplaceKeysOnDevice@"));
  TSilenceWatch watch(FHost);
  TBIOKeyList *cache = &FHost.KeyCache();
  TBIOShedules *table = &FHost.WindowTable();
  FHost.Record().LeftOut.clear();
  FHost.Record().Failed.clear();
  FHost.Record().Refusal.clear();
  FHost.Record().WindowsWritten.clear();
  FHost.Record().UserCapacity = 0;
  FInterruptedImport.reset();
  FImportMessage.clear();
  auto st = std::make_unique<TImportState>();
  st->TableBefore = table->AsText();
  auto refuse = [&](const QString &aWhy) {
    cache->CancelUpdate();
    FHost.DoProgress(1, 1, kbStatus, true, {aWhy});
    ImportSays(-4, aWhy);
    return false;
  };
  // Users that cannot be listed could not be told apart from the new keys: nothing is written.
  if (!FHost.ReadTerminalUsers(st->Before))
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
  if (!st->Over.empty() && !FHost.ReadTerminalKeys(true, [&](std::unique_ptr<TBIOKey> aKey) {
        if (st->Over.count(aKey->ID())) st->Held[aKey->ID()] = std::move(aKey);
      }))
    return refuse(QStringLiteral("Не удалось прочитать пользователей прибора, которых заменяют ключи: ключи не записаны "
                                 "в прибор."));
  // The keys that write over them, as the file has them.
  for (int id : st->Over)
    if (std::unique_ptr<TBIOKey> k = cache->GetValue(id, false)) st->Brought[id] = std::move(k);

  if (!aWindows.isEmpty()) table->LoadAllShedulesFromString(aWindows);
  std::vector<TBulkKey> keys = TZKKeyWriter::MarkedKeys(*cache);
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
      if (maskOf(was, n) != maskOf(*table, n)) FHost.Record().WindowsWritten.insert(n);
    if (!FHost.WriteShedules()) {
      FHost.Record().Refusal = QStringLiteral("окна времени: ") + FHost.TerminalRefusal();
      FHost.NoteSilence();
      ok = false;
    }
  }
  if (ok) {
    for (const TBulkKey &p : keys) st->Sent.insert(p.Key->ID());
    ok = keys.empty() || TZKKeyWriter(FHost).WriteKeysInBulk(keys);
    // Where the writer tells which keys went out (the user rows sent in parts), only those may be
    // on the terminal.
    if (FHost.Record().Sent) std::erase_if(st->Sent, [this](int id) { return !FHost.Record().Sent->count(id); });
    st->Confirmed = FHost.Record().Confirmed;
  }
  ok = ok && marked() == wanted;
  // Only what the terminal gives back counts as written: a route that queues the writes (the
  // device server) learns of a refused package only so. A name the terminal cut is no failure:
  // the key is there, and the cache takes the name the terminal holds.
  QMap<int, QString> namesCut;
  if (ok && !ConfirmKeysOnTerminal(wanted, namesCut)) {
    FHost.NoteSilence();
    ok = false;
  }
  if (!ok && !FHost.ExchangesAborted()) PutBackImport(*st, true);
  if (!ok && FHost.ExchangesAborted()) {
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
      TZKKeyWriter(FHost).DropTemplatesNotHeld(h.first, *k, *h.second);
  // (A terminal that fell silent here leaves the rest in doubt at once: each delete fails without
  // waiting, and the page reads those users back.)
  std::set<int> kept;
  for (auto it = st->Before.constBegin(); it != st->Before.constEnd(); ++it)
    if (!wanted.count(it.key()) && !it.value() && !FHost.DeleteKeyOnDevice(it.key(), false, false)) kept.insert(it.key());
  const bool all = kept.empty();
  FHost.Refresh();
  cache->EndUpdate();
  for (auto it = namesCut.cbegin(); it != namesCut.cend(); ++it) {
    const std::unique_ptr<TBIOKey> k = cache->GetValue(it.key(), false);
    if (!k) continue;
    FHost.LeaveOut(it.key(), {QStringLiteral("имя «%1» сокращено прибором до «%2»").arg(k->Name(), it.value())}, 0, 0);
    cache->SetName(it.key(), it.value());
  }
  if (!all) {
    FHost.DoProgress(1, 1, kbStatus, true, {QStringLiteral("Не все прежние ключи удалены из прибора")});
    ImportSays(-4, FHost.ExchangesAborted()
                       ? QStringLiteral("Ключи записаны в прибор, но %1: неизвестно, удалены ли прежние пользователи "
                                        "прибора ID: %2.")
                             .arg(FHost.Silenced() ? QStringLiteral("прибор перестал отвечать")
                                             : QStringLiteral("удаление прежних пользователей прервано"),
                                  IDList(kept))
                       : QStringLiteral("Ключи записаны в прибор, но не все прежние пользователи прибора удалены."));
  }
  return all;
}

void TZKKeyImport::ImportSays(int aCode, const QString &aText) {
  FImportMessage = aText;
  FHost.SetLastError(aCode, aText.left(255));
}

QString TZKKeyImport::InterruptedLead(const TImportState &st) {
  return st.Silent ? QStringLiteral("Прибор перестал отвечать во время импорта: импорт не завершен.")
                   : QStringLiteral("Импорт прерван.");
}

void TZKKeyImport::InterruptImport(std::unique_ptr<TImportState> st) {
  // The cache and the window table are what they were.
  FHost.KeyCache().CancelUpdate();
  FHost.WindowTable().LoadAllShedulesFromString(st->TableBefore);
  st->Failed = FHost.Record().Failed;
  st->Refusal = FHost.Record().Refusal;
  st->WindowsWritten = FHost.Record().WindowsWritten;
  st->Silent = st->Silent || FHost.Silenced();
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
  for (int id : i.Sent) FHost.KeyCache().SetInDoubt(id, true);
  FHost.DoProgress(1, 1, kbStatus, true, {why});
  ImportSays(-5, why);
}

bool TZKKeyImport::PutBackInterruptedImport() {
  if (!FInterruptedImport) return true;
  FHost.DebugLog(QStringLiteral("PutBackInterruptedImport@"));
  TSilenceWatch watch(FHost);
  std::unique_ptr<TImportState> st = std::move(FInterruptedImport);
  // What the terminal holds of the keys sent is not known: the words that say so.
  auto unknown = [](const TImportState &aState) {
    return aState.Sent.empty()
               ? QStringLiteral("ключи из файла в прибор не переданы.")
               : QStringLiteral("неизвестно, какие ключи из файла он содержит (ID: %1).").arg(IDList(aState.Sent));
  };
  // The cancel (or the silence) may have cost the connection: the terminal is reached again first.
  if (FHost.Route() == tpStandalone && (!FHost.Connected() || FHost.DeviceStatus(2) < 0) && !FHost.RefreshConnect()) {
    FInterruptedImport = std::move(st);
    ImportSays(-5, InterruptedLead(*FInterruptedImport) + QStringLiteral(" Прибор не отвечает: ") +
                       unknown(*FInterruptedImport) +
                       QStringLiteral(" Другие пользователи прибора не удалены. Считайте ключи из прибора, когда он "
                                      "будет на связи."));
    return false;
  }
  FHost.Record().Failed = st->Failed;
  FHost.Record().Refusal = st->Silent ? QStringLiteral("прибор перестал отвечать") : QStringLiteral("импорт прерван");
  FHost.Record().WindowsWritten = st->WindowsWritten;
  // Every key of the file that was sent counts as not written: the import was stopped.
  for (int id : st->Sent) FHost.Record().KeyFailed(id, FHost.Record().Refusal);
  const bool back = PutBackImport(*st, false);
  if (FHost.ExchangesAborted()) {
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

bool TZKKeyImport::PutBackImport(TImportState &st, bool aCacheInUpdate) {
  TBIOKeyList *cache = &FHost.KeyCache();
  TBIOShedules *table = &FHost.WindowTable();
  const std::set<int> &wanted = st.Wanted;
  QMap<int, bool> after;
  const bool listed = FHost.ReadTerminalUsers(after);
  if (!listed) FHost.NoteSilence();
  // Which keys did not go, and why.
  QMap<QString, std::set<int>> byReason;
  for (auto it = FHost.Record().Failed.cbegin(); it != FHost.Record().Failed.cend(); ++it) byReason[it.value()].insert(it.key());
  const QString refusal = FHost.Record().Refusal.isEmpty() ? QStringLiteral("прибор не подтвердил запись") : FHost.Record().Refusal;
  for (int id : wanted)
    if (!FHost.Record().Failed.contains(id) && listed && !after.contains(id)) byReason[refusal].insert(id);
  if (byReason.isEmpty()) byReason[refusal] = wanted;
  // The users this run added go again, with all they hold (the windows stay for the others); the
  // keys of the file that stay are not the terminal's users.
  std::vector<int> added;
  for (int id : wanted)
    if (!st.Before.contains(id) && (!listed || after.contains(id))) added.push_back(id);
  std::set<int> leftOn;
  const int count = int(added.size());
  for (int i = 0; i < count; ++i) {
    if (!FHost.DeleteKeyOnDevice(added[size_t(i)], false, false)) leftOn.insert(added[size_t(i)]);
    if (count > 1 && ((i + 1) % 50 == 0 || i + 1 == count))
      FHost.DoProgress(i + 1, count, kbStatus, true,
                 {QStringLiteral("Удаление записанных ключей из прибора: %1 из %2").arg(i + 1).arg(count)});
  }
  // The windows it made are freed.
  table->LoadAllShedulesFromString(st.TableBefore);
  for (int n : FHost.Record().WindowsWritten) {
    const QString mask = n < table->Shedules()->Count() ? TBIOShedules::MaskOf(table->Shedules()->Get(n)) : QString();
    FHost.SetTimeWindow(n, mask.isEmpty() ? DenyWeekMask() : mask);
  }
  // The users it wrote over and left otherwise than they were get their copies back, and lose
  // the templates the keys brought.
  const QMap<int, QString> failedKeys = FHost.Record().Failed;
  std::set<int> differ = UsersNotAsHeld(st.Over, st.Held);
  if (!differ.empty()) {
    std::vector<TBulkKey> back;
    for (int id : differ) {
      if (!st.Held.count(id)) continue;
      std::unique_ptr<TBIOKey> copy = st.Held[id]->NewOfSameClass();
      copy->CopyValue(st.Held[id].get());
      back.push_back({std::move(copy), false});
    }
    FHost.Record().Failed.clear();
    if (!back.empty()) TZKKeyWriter(FHost).WriteKeysInBulk(back);
    for (int id : differ) {
      if (!st.Held.count(id)) continue;
      const auto brought = st.Brought.find(id);
      if (brought != st.Brought.end()) TZKKeyWriter(FHost).DropTemplatesNotHeld(id, *st.Held[id], *brought->second);
    }
    differ = UsersNotAsHeld(differ, st.Held);
  }
  FHost.Record().Failed = failedKeys;
  FHost.Record().LeftOut.clear();
  FHost.Refresh();
  // The terminal fell silent (or the put-back was cancelled): what it holds now is not known, and
  // the caller says so.
  if (FHost.ExchangesAborted()) return false;

  QStringList lines{QStringLiteral("Ключи не записаны в прибор.")};
  for (auto it = byReason.cbegin(); it != byReason.cend(); ++it)
    lines << QStringLiteral("Не записаны ключи ID: %1 (%2).").arg(IDList(it.value()), it.key());
  if (!leftOn.empty())
    lines << QStringLiteral("Прибор не удалил записанные в него ключи из файла ID: %1.").arg(IDList(leftOn));
  // A full terminal: how many users it takes, and how many it holds now.
  if (FHost.Record().UserCapacity > 0 && listed)
    lines << QStringLiteral("Пользователей в приборе: %1 из %2 возможных, ключей в файле: %3.")
                 .arg(after.size() - int(std::count_if(added.begin(), added.end(),
                                                        [&](int id) { return !leftOn.count(id); })))
                 .arg(FHost.Record().UserCapacity)
                 .arg(wanted.size());
  lines << (!differ.empty() ? QStringLiteral("Не удалось восстановить пользователей прибора ID: %1.").arg(IDList(differ))
            : leftOn.empty() ? QStringLiteral("Пользователи прибора оставлены без изменений.")
                             : QStringLiteral("Прежние пользователи прибора оставлены без изменений."));
  const QString message = lines.join(QStringLiteral("\r\n"));
  FHost.DoProgress(1, 1, kbStatus, true, {lines.first() + QLatin1Char(' ') + lines.last()});
  ImportSays(-4, message);
  // The cache is what it was, but for the users and keys that could not be put back: those as the
  // terminal holds them now (read back; what cannot be read stays in doubt).
  if (aCacheInUpdate) cache->CancelUpdate();
  QList<int> readBack;
  for (int id : leftOn) readBack << id;
  for (int id : differ) readBack << id;
  for (int id : st.Sent)
    if (!leftOn.count(id) && !differ.count(id)) cache->SetInDoubt(id, false);
  if (!readBack.isEmpty()) FHost.ReadKeysBack(readBack);
  if (!table->FilePath().isEmpty()) table->SaveToFile();
  return false;
}

bool TZKKeyImport::SyncKeysWithDataSet(TBIODataSet *Mark, bool ClearKeys) {
  if (!FHost.Connected()) return false;
  TBIOKeyList *cache = &FHost.KeyCache();
  cache->OpenCash();
  int added = 0, updated = 0, skipped = 0;
  int before = cache->Count();
  bool ok = true;
  FHost.SetBusy(true);
  FHost.DisableDevice();
  struct TEnd {
    TZKKeyImportHost *D;
    int &Added, &Before, &Updated, &Skipped;
    bool &Ok;
    ~TEnd() {
      try {
        const int updated = std::max(0, Updated - Added);
        if (!Ok) D->DoProgress(1, 1, kbStatus, true, {QStringLiteral("Не все ключи записаны в прибор")});
        D->DoProgress(1, 1, kbSyncDone, Ok, {Num(Added), Num(Before), Num(updated), Num(Skipped), Num(D->MachineNumber())});
        D->SetBusy(false);
        D->EnableDevice();
      } catch (...) {
      }
    }
  } end{&FHost, added, before, updated, skipped, ok};
  try {
    FHost.DoProgress(1, 1, kbStatus, true, {QStringLiteral("Шаг 1 из 3. Удаление ключей из прибора")});
    const bool empty = !Mark || Mark->IsEmpty();
    if (empty && !ClearKeys) {
      FHost.DoProgress(1, 1, kbStatus, true, {QStringLiteral("Нет ключей для записи в прибор")});
      return true;
    }
    if (FHost.IsTFT() && FHost.GetAdminKeysCount() == 0) FHost.DoProgress(5, 100, kbNoAdminKey, true, {});
    FHost.DoProgress(1, 1, kbStatus, true, {QStringLiteral("Шаг 2 из 3. Чтение ключей из таблицы")});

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
      const TSupportBiometricType bio = FHost.SupportBiometricType();
      std::unique_ptr<TBIOKey> key = FHost.CreateNewKey();
      if (!empty) {
        for (Mark->First(); !Mark->Eof(); Mark->Next()) {
          key->Empty();
          if (!cache->GetKeyFromPolvarRecord(Mark, key.get()) || !FHost.CheckCompatibilityKeyAndDevice(key.get()) ||
              (FHost.Traits().NoGroup1Keys && FHost.Uses(key.get(), 1))) {
            ++skipped;
            continue;
          }
          if (!FHost.Uses(key.get(), 1)) key->SetPassw(QString());
          // The bulk writers send what a key holds: a card its type does not use stays out.
          if (!FHost.Uses(key.get(), 2) && !FHost.Uses(key.get(), 32)) key->SetCodeCard(QString());
          if (!FHost.Uses(key.get(), 4)) {
            key->SetFinger(QString());
          } else {
            const QString finger = key->Finger();
            if (!bio.isFingerAvailable || finger.size() < 100) {
              ++skipped;
              continue;
            }
            const bool algo9 = finger.startsWith(QLatin1String("oco"));
            if (algo9 != (FHost.GetAlgoVersion() == 9)) {
              FHost.DoProgress(1, 1, kbWrongAlgorithm, true,
                         {Num(key->ID()), key->Owner(), Num(FHost.GetAlgoVersion()), algo9 ? QStringLiteral("9") : QStringLiteral("10")});
              ++skipped;
              continue;
            }
          }
          if (FHost.Uses(key.get(), 8)) {
            if (!bio.isFaceAvailable || key->Face().isEmpty()) {
              ++skipped;
              continue;
            }
          } else {
            key->SetFace(QString());
          }
          if (FHost.Uses(key.get(), 16)) {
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
        FHost.DoProgress(1, 1, kbStatus, true, {QStringLiteral("Шаг 3 из 3. Запись ключей в прибор")});
        // The standard windows replace the old ones only when the terminal's keys are replaced,
        // and only once the data set's keys are on it: until then the terminal's users still
        // point at theirs. The terminal's other users go only then as well.
        if (ClearKeys) {
          update.Ended = true;
          if (!ReplaceKeysOnDevice(FHost.DefaultWindowsText())) ok = false;
        } else if (!FHost.WriteAllKeys()) {
          ok = false;
        }
      }
    }
  } catch (...) {
    ok = false;
  }
  return ok;
}
