// Terminal driver: reading keys into the key cache (one user, or all users through the user table
// of the TFT models or user by user), deleting one key, all keys or the whole key store, blocking a
// key, and the photos of the face terminals.
#include <QHash>

#include "ZKTecoDeviceUnt.h"
#include "codepage.h"
#include "formatsettings.h"

namespace {

QString Num(qint64 aValue) { return QString::number(aValue); }
QString BoolText(bool aValue) { return aValue ? QStringLiteral("True") : QStringLiteral("False"); }

// The identification type of a user-table "verified" value: the code minus 128 is stored; the
// group mode (4294967295, -1 or nothing) is type 0.
quint8 TypeOfVerified(const QString &aVerified) {
  const QString v = aVerified.trimmed();
  if (v.isEmpty() || v == QLatin1String("4294967295") || v == QLatin1String("-1")) return 0;
  return quint8((SysUtils::StrToInt64Def(v, 0) + 128) & 0xFF);
}

// A user-table name: Base64 of the UTF-8 name; a copy that holds the ANSI code page instead is
// read as that. Every "&" becomes a blank.
QString NameOfColumn(const QString &aBase64) {
  QString name = CodePage::DecodeUtf8OrAnsi(QByteArray::fromBase64(aBase64.trimmed().toLatin1()));
  name.replace(QLatin1Char('&'), QLatin1Char(' '));
  return name.trimmed();
}

// A user-table date; the device server's copy writes a blank where terminals write "T". A date
// before the terminals' clocks begin (the device server gives 1970-01-01 for a user without
// dates) is none: the key has no dates.
TDateTime DateOfColumn(const QString &aText) {
  QString t = aText.trimmed();
  if (t.size() > 10 && t[10] == QLatin1Char(' ')) t[10] = QLatin1Char('T');
  const TDateTime date = TZKDevice::ParseDeviceDateTime(t);
  TDateTime first = 0;
  TryEncodeDate(2000, 1, 1, first);
  return date < first ? 0 : date;
}

} // namespace

// =================================================================================================
// One key

bool TZKDevice::ReadUserValidDate(int KeyID, TDateTime &Start, TDateTime &Finish) {
  if (KeyID == cTempEnrollUser || !T()) return false;
  int sy = 0, sm = 0, sd = 0, ey = 0, em = 0, ed = 0;
  if (!T()->GetUserValidDate(FID, KeyID, sy, sm, sd, ey, em, ed)) return false;
  TDateTime start = 0, finish = 0;
  if (TryEncodeDate(sy, sm, sd, start)) {
    Start = start;
    if (TryEncodeDate(ey, em, ed, finish)) Finish = finish;
  }
  return true;
}

void TZKDevice::SetKeyShedulesFromText(TBIOKey *Key, const QString &Text) {
  if (!Key) return;
  const QStringList parts = Text.split(QLatin1Char(':'), Qt::SkipEmptyParts);
  // A user without windows of its own keeps its group's: that is no denial.
  if (parts.isEmpty()) {
    Key->SetShedule(0, GroupWeekMask());
    return;
  }
  const TStringList *lines = SheduleCash()->Shedules();
  for (int i = 0; i < parts.size() && i < 3; ++i) {
    const int n = SysUtils::StrToIntDef(parts[i].trimmed(), 0);
    Key->SetShedule(quint8(i), n <= 0 || n >= lines->Count() ? DenyWeekMask() : TBIOShedules::MaskOf(lines->Get(n)));
  }
}

void TZKDevice::FillKeyFromTerminal(TBIOKey *aKey, int aID, const QString &aName, const QString &aPassword,
                                    int aPrivilege, bool aEnabled, bool aTemplates, bool aCheckSupport) {
  int style = 0;
  quint8 reserved = 0;
  if (!T()->GetUserInfoEx(FID, aID, style, reserved)) style = 0;
  aKey->SetID(aID);
  aKey->SetName(aName);
  aKey->SetEnabledBool(aEnabled);
  aKey->SetLevel(aPrivilege);
  aKey->SetAC(quint8(style & 0xFF));
  aKey->SetPassw(aPassword);
  // A new key starts today; a user whose dates the route does not read has none.
  TDateTime start = 0, finish = 0;
  ReadUserValidDate(aID, start, finish);
  aKey->SetStart(start);
  aKey->SetFinish(finish);
  QString windows;
  if (T()->GetUserTZStr(FID, aID, windows) && windows.startsWith(QLatin1Char(':'))) windows.remove(0, 1);
  // The card and the finger are the user's whatever its type uses (a user of the group's type
  // may use both): the key holds what the terminal holds.
  QString card;
  if (T()->GetStrCardNumber(card)) aKey->SetCodeCard(card);
  if (aTemplates) {
    const TSupportBiometricType bio = SupportBiometricType();
    QString t;
    if (GetUserFinger(aID, t) > 0) aKey->SetFinger(t);
    t.clear();
    if ((!aCheckSupport || bio.isFaceAvailable) && Uses(aKey, 8) && GetUserFace(aID, t) > 0) aKey->SetFace(t);
    t.clear();
    if ((!aCheckSupport || bio.isPalmVeinAvailable) && Uses(aKey, 16) && GetUserPalm(aID, t) > 0) aKey->SetPalm(t);
  }
  SetKeyShedulesFromText(aKey, windows);
}

std::unique_ptr<TBIOKey> TZKDevice::ReadKey(int KeyId) {
  std::unique_ptr<TBIOKey> key = CreateNewKey();
  key->SetID(KeyId);
  if (!T()) return key;
  try {
    QString name, password;
    int privilege = 0;
    bool enabled = false;
    const bool user = IsTFT() ? T()->SSR_GetUserInfo(FID, Num(KeyId), name, password, privilege, enabled)
                              : T()->GetUserInfo(FID, KeyId, name, password, privilege, enabled);
    // A user the terminal does not have is not put into the cache.
    if (!user) return key;
    FillKeyFromTerminal(key.get(), KeyId, name, password, privilege, enabled, true, false);
    KeysCash()->SetValue(KeyId, key.get());
    KeysCash()->SaveKeyCashToFile();
  } catch (...) {
    // The key stays as far as it was read.
  }
  return key;
}

bool TZKDevice::NextTerminalUser(int &vID, QString &vName, QString &vPassword, int &vPrivilege, bool &vEnabled) {
  vID = 0;
  vPrivilege = -1;
  vEnabled = false;
  if (!IsTFT()) return T()->GetAllUserInfo(FID, vID, vName, vPassword, vPrivilege, vEnabled);
  QString number;
  if (!T()->SSR_GetAllUserInfo(FID, number, vName, vPassword, vPrivilege, vEnabled)) return false;
  vID = SysUtils::StrToIntDef(number.trimmed(), 0);
  return true;
}

// =================================================================================================
// All keys

TBIOKeyList *TZKDevice::ReadKeys() { return ReadKeys(true); }

TBIOKeyList *TZKDevice::ReadKeys(bool ReadFingers) {
  DebugLog(QStringLiteral("ReadKeys@"));
  if (!Connected()) return KeysCash();
  SetCancelOperation(false);
  bool ok = false;
  if (IsOldModel()) {
    ok = UpdateKeyListBW(ReadFingers);
  } else if (IsTableModel()) {
    const quint8 r = UpdateKeyListTFT(ReadFingers);
    ok = r == 2 ? UpdateKeyListBW(ReadFingers) : r == 1;
  }
  DebugLog(QStringLiteral("ReadKeys@") + BoolText(ok));
  if (ReadFingers && ok && !CancelOperation() && FTranspProt == tpStandalone && Connected()) RefreshConnect();
  SetCancelOperation(false);
  return KeysCash();
}

namespace {

// The cache's batch ends on every path out of a read, keeping the keys read so far.
class TBatch {
public:
  explicit TBatch(TBIOKeyList *aCache) : FCache(aCache) { FCache->BeginBatchUpdate(); }
  ~TBatch() {
    try {
      FCache->EndUpdate();
    } catch (...) {
    }
  }

private:
  TBIOKeyList *FCache;
};

} // namespace

quint8 TZKDevice::UpdateKeyListTFT(bool ReadFingers) {
  DebugLog(QStringLiteral("UpdateKeyListTFT@"));
  if (!Connected() && !Connect(false, true)) return 0;
  if (!T()) return 0;
  TBIOKeyList *cache = KeysCash();
  cache->OpenCash();
  cache->Clear(false);
  std::unique_ptr<TBatch> batch;
  const quint8 result = ReadUsersTFT(ReadFingers, true, [&](std::unique_ptr<TBIOKey> aKey) {
    if (!batch) batch = std::make_unique<TBatch>(cache);
    cache->AddKey(aKey.get());
  });
  batch.reset();
  DebugLog(QStringLiteral("UpdateKeyListTFT@") + Num(result));
  return result;
}

quint8 TZKDevice::ReadUsersTFT(bool ReadFingers, bool aReportEmpty, const TKeySink &aSink) {
  SetCancelOperation(false);
  const int n = T()->SSR_GetDeviceDataCount(QStringLiteral("user"), QStringLiteral("Pri=0"), QString()) +
                T()->SSR_GetDeviceDataCount(QStringLiteral("user"), QStringLiteral("Pri=1"), QString());
  if (n <= 0) {
    if (aReportEmpty) {
      try {
        LogList()->AddToCore(QStringLiteral("В приборе нет ключей"), false);
      } catch (...) {
      }
      DoProgress(0, 0, 19, true, {});
    }
    return 0;
  }
  // The device server reads only name=value conditions: there every user comes, and the privilege
  // of each line picks the keys.
  const QString filter = FTranspProt == tpPush ? QStringLiteral("*") : QStringLiteral("Pri<2");
  QStringList lines;
  if (!ReadUserTable(filter, n, lines)) return 2;

  // user number -> template; only a user's first template counts
  auto templates = [this](int aType) {
    QHash<QString, QString> r;
    const QString filter = QStringLiteral("Type=") + Num(aType);
    const int count = T()->SSR_GetDeviceDataCount(QStringLiteral("Pers_Biotemplate"), filter, QString());
    QString buffer;
    if (count <= 0 || !T()->SSR_GetDeviceData(FID, buffer, count * 3500, QStringLiteral("Pers_Biotemplate"),
                                              QStringLiteral("*"), filter, QString()))
      return r;
    const QStringList rows = buffer.split(QStringLiteral("\r\n"));
    for (int i = 1; i < rows.size(); ++i) {
      const QStringList v = rows[i].split(QLatin1Char(','));
      if (v.size() >= 10 && !r.contains(v[0].trimmed())) r.insert(v[0].trimmed(), v[9].trimmed());
    }
    return r;
  };
  QHash<QString, QString> fingers, faces, palms;
  if (ReadFingers) {
    fingers = templates(1);
    faces = templates(IsFaceModel() ? 9 : 2);
    if (Traits().SF6POptions) palms = templates(8);
  }

  // Columns by the header's names; the request's order where a name is missing.
  const QStringList header = lines.value(0).split(QLatin1Char(','));
  const QStringList fields = FFiledNames.split(QLatin1Char('\t'));
  auto column = [&](const char *aName) {
    for (int i = 0; i < header.size(); ++i)
      if (header[i].trimmed().compare(QLatin1String(aName), Qt::CaseInsensitive) == 0) return i;
    return int(fields.indexOf(QLatin1String(aName)));
  };
  const int cPin = column("Pin"), cName = column("Name"), cPassword = column("Password"), cCard = column("CardNo"),
            cPri = column("Pri"), cVerified = column("verified"), cStart = column("StartDatetime"),
            cEnd = column("EndDatetime"), cTz1 = column("Timezone1"), cTz2 = column("Timezone2"),
            cTz3 = column("Timezone3");
  const TSupportBiometricType bio = SupportBiometricType();
  for (int i = 1; i < lines.size(); ++i) {
    const QStringList v = lines[i].split(QLatin1Char(','));
    auto at = [&v](int aCol) { return aCol >= 0 && aCol < v.size() ? v[aCol].trimmed() : QString(); };
    const QString pri = at(cPri);
    if (pri == QLatin1String("0") || pri == QLatin1String("1")) {
      std::unique_ptr<TBIOKey> key = CreateNewKey();
      try {
        key->SetID(SysUtils::StrToIntDef(at(cPin), 0));
        key->SetName(NameOfColumn(at(cName)));
        key->SetEnabledBool(pri == QLatin1String("0"));
        key->SetLevel(0);
        key->SetPassw(at(cPassword));
        key->SetAC(TypeOfVerified(at(cVerified)));
        key->SetStart(DateOfColumn(at(cStart)));
        key->SetFinish(DateOfColumn(at(cEnd)));
        QStringList windows;
        for (int c : {cTz1, cTz2, cTz3}) {
          const QString w = at(c);
          if (!w.isEmpty() && w != QLatin1String("0")) windows << w;
        }
        SetKeyShedulesFromText(key.get(), windows.join(QLatin1Char(':')));
        // The key holds what the terminal holds for the user, whatever its type uses: a user of
        // the group's type (enrolled at the terminal) may use its card and templates all the
        // same, and an export of the key must carry them.
        key->SetCodeCard(at(cCard));
        UpdateKeyListTFT_Extra(key.get(), v);
        const QString pin = at(cPin);
        if (ReadFingers) key->SetFinger(fingers.value(pin));
        QString t;
        if (ReadFingers && bio.isFaceAvailable) {
          if (faces.contains(pin))
            key->SetFace(faces.value(pin));
          else if (Uses(key.get(), 8) && GetUserFace(key->ID(), t) > 0)
            key->SetFace(t);
        }
        t.clear();
        if (ReadFingers && bio.isPalmVeinAvailable) {
          if (palms.contains(pin))
            key->SetPalm(palms.value(pin));
          else if (Uses(key.get(), 16) && GetUserPalm(key->ID(), t) > 0)
            key->SetPalm(t);
        }
      } catch (...) {
        // The key is kept as far as it was read.
      }
      if (key->ID() != cTempEnrollUser) aSink(std::move(key));
    }
    if (i % 5 == 0 && CancelOperation()) return 0;
  }
  return 1;
}

bool TZKDevice::UpdateKeyListBW(bool ReadFingers) {
  DebugLog(QStringLiteral("UpdateKeyListBW@"));
  if (!Connected() && !Connect(false, true)) return false;
  if (!T()) return false;
  TBIOKeyList *cache = KeysCash();
  cache->OpenCash();
  cache->Clear(false);
  std::unique_ptr<TBatch> batch;
  const bool ok = ReadUsersBW(ReadFingers, true, [&](std::unique_ptr<TBIOKey> aKey) {
    if (!batch) batch = std::make_unique<TBatch>(cache);
    cache->SetValue(aKey->ID(), aKey.get());
  });
  batch.reset();
  if (ok) DebugLog(QStringLiteral("UpdateKeyListBW@True"));
  return ok;
}

bool TZKDevice::ReadUsersBW(bool ReadFingers, bool aReport, const TKeySink &aSink) {
  const int users = DeviceStatus(2);
  if (users <= 0) return false;
  if (!T()->ReadAllUserID(FID)) {
    if (aReport) {
      try {
        LogList()->AddToCore(QStringLiteral("Ошибка чтения ключей из прибора"), false);
      } catch (...) {
      }
      DoProgress(0, 0, 18, true, {});
    }
    return false;
  }
  if (ReadFingers && DeviceStatus(3) > 0 && !T()->ReadAllTemplate(FID)) {
    if (aReport) {
      try {
        LogList()->AddToCore(QStringLiteral("Ошибка чтения отпечатков из прибора"), false);
      } catch (...) {
      }
      DoProgress(0, 0, 17, true, {});
    }
    return false;
  }
  SetCancelOperation(false);
  // At most as many users as the terminal counts: a route that answers every read (the device
  // server's) must not keep the loop going.
  for (int read = 0; read < users; ++read) {
    QString name, password;
    int privilege, id;
    bool enabled;
    if (!NextTerminalUser(id, name, password, privilege, enabled)) break;
    if (id > 0 && id != cTempEnrollUser && privilege == 0) {
      std::unique_ptr<TBIOKey> key = CreateNewKey();
      try {
        FillKeyFromTerminal(key.get(), id, name, password, privilege, enabled, ReadFingers, true);
      } catch (...) {
      }
      aSink(std::move(key));
    }
    if (read % 3 == 2 && CancelOperation()) break;
  }
  return true;
}

bool TZKDevice::ReadTerminalKeys(bool ReadFingers, const TKeySink &aSink) {
  if (!Connected() || !T()) return false;
  if (IsOldModel()) return ReadUsersBW(ReadFingers, false, aSink) || DeviceStatus(2) == 0;
  if (!IsTableModel()) return false;
  const quint8 r = ReadUsersTFT(ReadFingers, false, aSink);
  if (r == 2) return ReadUsersBW(ReadFingers, false, aSink) || DeviceStatus(2) == 0;
  // A terminal without users answers 0 as a cancelled read does.
  return r == 1 || (r == 0 && !CancelOperation());
}

// =================================================================================================
// Deleting

bool TZKDevice::DeleteKey(int KeyId) {
  DebugLog(QStringLiteral("ClearKeeperData@ID: ") + Num(KeyId));
  if (KeyId == -1) return DeleteTempUser();
  return DeleteKeyOnDevice(KeyId, true);
}

bool TZKDevice::DeleteKeyOnDevice(int KeyId, bool SaveCache, bool aFreeWindows) {
  if (!T()) return false;
  // The windows the key used, freed afterwards when no other key needs them.
  QStringList masks;
  if (KeysCash()->Contains(KeyId))
    if (std::unique_ptr<TBIOKey> cached = KeysCash()->GetValue(KeyId))
      for (quint8 j = 0; j < cached->ShedulesCount(); ++j) masks << cached->GetShedule(j);
  bool deleted;
  {
    TZKDisabledScope disabled(*this);
    const QString id = Num(KeyId);
    bool whole = false;
    if (Traits().Classic) {
      T()->DelUserTmp(FID, KeyId, 0);
      whole = T()->DeleteEnrollData(FID, KeyId, FID, 12);
    } else if (Traits().TFT) {
      T()->SSR_DelUserTmp(FID, id, 0);
      whole = T()->SSR_DeleteEnrollData(FID, id, 12);
    }
    const bool user = T()->DeleteUserInfoEx(FID, KeyId);
    // Either delete removes the user with all it holds.
    deleted = whole || user;
  }
  DebugLog(QStringLiteral("DeleteKeyOnDevice@") + Num(KeyId) + QLatin1Char(' ') + BoolText(deleted));
  if (!deleted) return false;
  KeysCash()->DeleteItem(KeyId);
  if (SaveCache) KeysCash()->SaveKeyCashToFile();
  if (aFreeWindows)
    for (const QString &m : masks) RemoveUnusedShedule(m);
  return true;
}

void TZKDevice::DeleteKeys() {
  const QList<int> ids = KeysCash()->Items();
  for (int id : ids) DeleteKeyOnDevice(id, false);
  KeysCash()->SaveKeyCashToFile();
}

void TZKDevice::ClearKeys() {
  DebugLog(QStringLiteral("ClearKeys@"));
  // The cache mirrors the terminal: it is emptied only when the terminal's users were.
  if (!ClearKeysOnDevice(false)) return;
  KeysCash()->DeleteItems();
  KeysCash()->SaveKeyCashToFile();
}

bool TZKDevice::ClearKeysOnDevice(bool FullReset) {
  DebugLog(QStringLiteral("ClearKeysOnDevice@") + BoolText(FullReset));
  if (!T()) return false;
  const bool keepAdmins = FTranspProt == tpStandalone && IsTFT();
  QString admins;
  // Administrators that cannot be read first would be lost: nothing is cleared then.
  if (keepAdmins && !GetAdminKeys(admins)) return false;
  auto fullReset = [this] {
    if (!T()->ClearKeeperData(FID)) return false;
    SheduleCash()->InitShedules();
    return WriteShedules();
  };
  bool ok;
  if (FullReset) {
    ok = fullReset();
  } else {
    ok = T()->ClearData(FID, 5);
    if (ok && Traits().ResetAfterClear && IsTFT()) ok = fullReset();
  }
  if (keepAdmins && !admins.trimmed().isEmpty() && !SetAdminKeys(admins)) ok = false;
  return ok;
}

bool TZKDevice::DeleteKeyFinger(int KeyID) {
  if (!T()) return false;
  if (Traits().Classic) return T()->DelUserTmp(FID, KeyID, 0);
  return T()->SSR_DelUserTmp(FID, Num(KeyID), 0);
}

// =================================================================================================
// Blocking

bool TZKDevice::BlockKey(TBIOKey *K, bool Blocked) {
  if (!K || !T()) return false;
  const int id = K->ID();
  // The windows as the terminal holds them, to be written back whole after the user record.
  QString windows;
  const bool haveWindows = T()->GetUserTZStr(FID, id, windows);
  if (windows.startsWith(QLatin1Char(':'))) windows.remove(0, 1);
  K->SetEnabledBool(!Blocked);
  // The user record goes with the card it has, so that the block does not take the card away.
  if (Uses(K, 2) || Uses(K, 32)) T()->SetStrCardNumber(K->CodeCard());
  const bool blocked = WriteUserInfo(id, K->Owner(), K->Passw(), K->Level(), K->EnabledBool(), K->AC());
  if (blocked && haveWindows && !windows.isEmpty() && !T()->SetUserTZStr(FID, id, windows))
    DebugLog(QStringLiteral("BlockKey@windows of %1 not written back").arg(id));
  Refresh();
  EnableDevice();
  return blocked;
}

// =================================================================================================
// Photos

bool TZKDevice::SetUserFoto(int KeyID, const QString &sFoto) {
  if (!IsFaceModel() || !T()) return false;
  if (KeyID == -1) {
    // Never a key's number.
    const int temp = FreeTempUserID();
    if (temp < 1) return false;
    FTempUserID = temp;
    FTempUserMade = true;
    if (!WriteUserInfo(temp, QStringLiteral("temp"), QString(), 0, false, 143)) return false;
  }
  const QString id = Num(KeyID == -1 ? TempUserID() : KeyID);
  const bool sent = T()->SetUserFotoStr(FID, id, sFoto, int(sFoto.toLatin1().size()));
  return sent && T()->WaitFor(0);
}

QString TZKDevice::GetUserFoto(int KeyID) {
  QString foto;
  return GetUserFoto(KeyID, foto) > 0 ? foto : QString();
}
