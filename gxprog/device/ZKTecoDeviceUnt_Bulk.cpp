// Terminal driver: writing the cache's keys at once, the terminal's user list, and comparing or
// rebuilding the key cache. The bulk writes send the cache keys marked for writing (status 1)
// through TZKKeyWriter (uZKKeyWriter); replacing the terminal's keys (an import) and the
// synchronisation with an outside table of keys are TZKKeyImport's (uZKKeyImport).
#include <algorithm>
#include <set>

#include "ZKTecoDeviceUnt.h"
#include "uZKEM.h"
#include "uZKKeyImport.h"
#include "uZKKeyWriter.h"
#include "formatsettings.h"
#include "uDriverText.h"

using drivertext::IDList;
using drivertext::Num;

void TZKDevice::WriteKeys(TBIOKeyList *KeyList) {
  if (!KeyList) return;
  const QList<int> ids = KeyList->Items();
  for (int id : ids)
    if (std::unique_ptr<TBIOKey> k = KeyList->GetValue(id)) WriteKey(k.get());
}

bool TZKDevice::WriteAllKeys() {
  DebugLog(QStringLiteral("WriteAllKeys@"));
  if (KeysCash()->Count() == 0) return true;
  FWrites.LeftOut.clear();
  FWrites.Failed.clear();
  std::vector<TBulkKey> keys = TZKKeyWriter::MarkedKeys(*KeysCash());
  return TZKKeyWriter(KeysHost()).WriteKeysInBulk(keys);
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
      FWrites.UserCapacity = capacity;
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
// Replacing the terminal's keys: the import's (uZKKeyImport)

bool TZKDevice::ReplaceKeysOnDevice(const QString &aWindows) { return Import().ReplaceKeysOnDevice(aWindows); }

bool TZKDevice::SyncKeysWithDataSet(TBIODataSet *Mark, bool ClearKeys) {
  return Import().SyncKeysWithDataSet(Mark, ClearKeys);
}

bool TZKDevice::PutBackInterruptedImport() { return Import().PutBackInterruptedImport(); }

bool TZKDevice::ImportInterrupted() const { return FImport && FImport->ImportInterrupted(); }

bool TZKDevice::ImportInterruptedBySilence() const { return FImport && FImport->ImportInterruptedBySilence(); }

QString TZKDevice::ImportMessage() const { return FImport ? FImport->ImportMessage() : QString(); }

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
