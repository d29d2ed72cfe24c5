// Terminal driver: reading keys into the key cache (one user, or all users through the user table
// of the TFT models or user by user), deleting one key, all keys or the whole key store, blocking a
// key, and the photos of the face terminals.
#include <QHash>

#include <climits>
#include <vector>

#include "ZKTecoDeviceUnt.h"
#include "codepage.h"
#include "formatsettings.h"
#include "uDriverText.h"

using drivertext::Num;
using drivertext::BoolText;

namespace {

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

// The finger rows of a template table text (a header line, then one line per template) by user
// number. The finger is "No" where the terminal numbers it there (the standalone route) and
// "Index" where the device server does; a duress finger is marked "Duress=1" (the standalone
// route), "Valid=3" (the attendance kind) or counted from 16 (the access-control kind). A row
// whose finger is none of 0 to 9 is left out.
QHash<QString, TFingerTemplates> FingerRows(const QString &aBuffer) {
  QHash<QString, TFingerTemplates> r;
  const QStringList rows = aBuffer.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
  if (rows.isEmpty()) return r;
  const QStringList header = rows[0].split(QLatin1Char(','));
  auto column = [&header](const char *aName, int aDefault) {
    for (int i = 0; i < header.size(); ++i)
      if (header[i].trimmed().compare(QLatin1String(aName), Qt::CaseInsensitive) == 0) return i;
    return aDefault;
  };
  const int cPin = column("Pin", 0), cValid = column("Valid", 1), cDuress = column("Duress", 2), cNo = column("No", 7),
            cIndex = column("Index", 8), cTmp = column("Tmp", 9);
  for (int i = 1; i < rows.size(); ++i) {
    const QStringList v = rows[i].split(QLatin1Char(','));
    auto at = [&v](int aCol) { return aCol >= 0 && aCol < v.size() ? v[aCol].trimmed() : QString(); };
    const QString pin = at(cPin), tpl = at(cTmp);
    if (pin.isEmpty() || tpl.isEmpty()) continue;
    const int no = SysUtils::StrToIntDef(at(cNo), 0), index = SysUtils::StrToIntDef(at(cIndex), 0);
    int finger = no > 0 ? no : index;
    bool duress = at(cDuress) == QLatin1String("1") || at(cValid) == QLatin1String("3");
    if (finger >= 16) {
      finger -= 16;
      duress = true;
    }
    if (finger < 0 || finger > 9) continue;
    TFingerTemplates &user = r[pin];
    const int number = finger + (duress ? 16 : 0);
    if (!user.count(number)) user[number] = tpl;
  }
  return r;
}

} // namespace

bool TZKDevice::ReadFingerTable(const QString &aPin, QHash<QString, TFingerTemplates> &vFingers) {
  vFingers.clear();
  if (!T()) return false;
  QString filter = QStringLiteral("Type=1");
  if (!aPin.isEmpty()) filter += QStringLiteral("\tPin=") + aPin;
  int count = 0;
  if (!T()->GetDeviceDataCount(QStringLiteral("Pers_Biotemplate"), filter, QString(), count)) return false;
  if (count == 0) return true;
  QString buffer;
  const int size = count > INT_MAX / 3500 ? INT_MAX : count * 3500;
  if (!T()->SSR_GetDeviceData(FID, buffer, size, QStringLiteral("Pers_Biotemplate"), QStringLiteral("*"), filter, QString()))
    return false;
  vFingers = FingerRows(buffer);
  return true;
}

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
  // A user without windows of its own keeps its group's: that is no denial. A terminal without
  // groups lets such a user in nowhere.
  if (parts.isEmpty()) {
    Key->SetShedule(0, !T() || RouteCarries(TZKTransport::crGroups) ? GroupWeekMask() : DenyWeekMask());
    return;
  }
  const TStringList *lines = SheduleCash()->Shedules();
  for (int i = 0; i < parts.size() && i < 3; ++i) {
    const int n = SysUtils::StrToIntDef(parts[i].trimmed(), 0);
    Key->SetShedule(quint8(i), n <= 0 || n >= lines->Count() ? DenyWeekMask() : TBIOShedules::MaskOf(lines->Get(n)));
  }
}

void TZKDevice::FillKeyFromTerminal(TBIOKey *aKey, int aID, const QString &aName, const QString &aPassword,
                                    int aPrivilege, bool aEnabled, bool aTemplates, bool aCheckSupport,
                                    const QHash<QString, TFingerTemplates> *aFingers) {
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
    // Every finger the user has: from the table read for all users, else from the user's rows;
    // a terminal that gives no rows gives finger 0.
    QHash<QString, TFingerTemplates> own;
    if (aFingers)
      aKey->SetFingerTemplates(aFingers->value(Num(aID)));
    else if (ReadFingerTable(Num(aID), own) && !own.value(Num(aID)).empty())
      aKey->SetFingerTemplates(own.value(Num(aID)));
    else if (GetUserFinger(aID, t) > 0)
      aKey->SetFinger(t);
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

TZKDevice::TKeyHeld TZKDevice::ReadHeldKey(int aID, std::unique_ptr<TBIOKey> &vKey) {
  vKey.reset();
  if (!T() || aID <= 0) return khUnknown;
  const QString pin = Num(aID);
  if (!IsTableModel()) {
    // User by user: a user the terminal says it does not have is absent; any other failure is no
    // answer about it.
    QString name, password;
    int privilege = 0;
    bool enabled = false;
    const bool user = IsTFT() ? T()->SSR_GetUserInfo(FID, pin, name, password, privilege, enabled)
                              : T()->GetUserInfo(FID, aID, name, password, privilege, enabled);
    if (!user) {
      int code = -1;
      if (FTranspProt == tpStandalone) T()->GetLastError(code);
      return code == 0 ? khAbsent : khUnknown;
    }
    if (privilege != 0) return khAbsent; // an administrator is no key
    vKey = CreateNewKey();
    FillKeyFromTerminal(vKey.get(), aID, name, password, privilege, enabled, true, true);
    return khHeld;
  }
  // The user's line of the user table, and its templates: each read answered, or nothing is known.
  QStringList lines;
  if (!ReadUserTable(QStringLiteral("Pin=") + pin, 4, lines)) return khUnknown;
  const TUserColumns columns = UserColumns(lines.value(0));
  for (int i = 1; i < lines.size() && !vKey; ++i) {
    const QStringList v = lines[i].split(QLatin1Char(','));
    if (UserCell(v, columns.Pin) == pin) vKey = KeyOfUserLine(columns, v);
  }
  if (!vKey) return khAbsent;
  auto templateOf = [&](int aType, QString &vTemplate) {
    // The device server reads only the filter; the terminal takes the user as an option.
    const bool push = FTranspProt == tpPush;
    const QString type = QStringLiteral("Type=") + Num(aType);
    QString buffer;
    if (!T()->SSR_GetDeviceData(FID, buffer, 10 * 3500, QStringLiteral("Pers_Biotemplate"), QStringLiteral("*"),
                                push ? type + QStringLiteral("\tPin=") + pin : type,
                                push ? QString() : QStringLiteral("pin=") + pin))
      return !T()->LastCallUnanswered();
    QHash<QString, QString> found;
    AddTemplateRows(buffer, pin, found);
    vTemplate = found.value(pin);
    return true;
  };
  const TSupportBiometricType bio = SupportBiometricType();
  QString t;
  if (!templateOf(1, t)) return khUnknown;
  vKey->SetFinger(t);
  t.clear();
  if (bio.isFaceAvailable) {
    if (!templateOf(IsFaceModel() ? 9 : 2, t)) return khUnknown;
    if (t.isEmpty() && Uses(vKey.get(), 8)) GetUserFace(aID, t);
    vKey->SetFace(t);
  }
  t.clear();
  if (bio.isPalmVeinAvailable) {
    if (Traits().SF6POptions && !templateOf(8, t)) return khUnknown;
    if (t.isEmpty() && Uses(vKey.get(), 16)) GetUserPalm(aID, t);
    vKey->SetPalm(t);
  }
  return khHeld;
}

QList<int> TZKDevice::ReadKeysBack(const QList<int> &aIDs) {
  DebugLog(QStringLiteral("ReadKeysBack@") + QString::number(aIDs.size()));
  TBIOKeyList *cache = KeysCash();
  QList<int> unknown;
  const bool connected = Connected() || Connect(false, true);
  for (int id : aIDs) {
    std::unique_ptr<TBIOKey> held;
    const TKeyHeld state = connected ? ReadHeldKey(id, held) : khUnknown;
    if (state == khUnknown) {
      cache->SetInDoubt(id, true);
      unknown << id;
      continue;
    }
    // The cache follows the terminal: its copy of the key, or none (administrators are not kept).
    if (state == khHeld && held->Level() < 2)
      cache->SetValue(id, held.get());
    else
      cache->DeleteItem(id);
    cache->SetInDoubt(id, false);
  }
  cache->SaveKeyCashToFile();
  return unknown;
}

TZKDevice::TUserColumns TZKDevice::UserColumns(const QString &aHeader) const {
  // By the header's names; the request's order where a name is missing.
  const QStringList header = aHeader.split(QLatin1Char(','));
  const QStringList fields = FFiledNames.split(QLatin1Char('\t'));
  auto column = [&](const char *aName) {
    for (int i = 0; i < header.size(); ++i)
      if (header[i].trimmed().compare(QLatin1String(aName), Qt::CaseInsensitive) == 0) return i;
    return int(fields.indexOf(QLatin1String(aName)));
  };
  return {column("Pin"),     column("Name"),          column("Password"),    column("CardNo"),
          column("Pri"),     column("verified"),      column("StartDatetime"), column("EndDatetime"),
          column("Timezone1"), column("Timezone2"),   column("Timezone3")};
}

QString TZKDevice::UserCell(const QStringList &aValues, int aColumn) {
  return aColumn >= 0 && aColumn < aValues.size() ? aValues[aColumn].trimmed() : QString();
}

std::unique_ptr<TBIOKey> TZKDevice::KeyOfUserLine(const TUserColumns &c, const QStringList &v) {
  const QString pri = UserCell(v, c.Pri);
  if (pri != QLatin1String("0") && pri != QLatin1String("1")) return nullptr;
  std::unique_ptr<TBIOKey> key = CreateNewKey();
  try {
    key->SetID(SysUtils::StrToIntDef(UserCell(v, c.Pin), 0));
    key->SetName(NameOfColumn(UserCell(v, c.Name)));
    key->SetEnabledBool(pri == QLatin1String("0"));
    key->SetLevel(0);
    key->SetPassw(UserCell(v, c.Password));
    key->SetAC(TypeOfVerified(UserCell(v, c.Verified)));
    key->SetStart(DateOfColumn(UserCell(v, c.Start)));
    key->SetFinish(DateOfColumn(UserCell(v, c.End)));
    QStringList windows;
    for (int col : {c.Tz1, c.Tz2, c.Tz3}) {
      const QString w = UserCell(v, col);
      if (!w.isEmpty() && w != QLatin1String("0")) windows << w;
    }
    SetKeyShedulesFromText(key.get(), windows.join(QLatin1Char(':')));
    // The key holds what the terminal holds for the user, whatever its type uses: a user of the
    // group's type (enrolled at the terminal) may use its card and templates all the same, and an
    // export of the key must carry them.
    key->SetCodeCard(UserCell(v, c.Card));
    UpdateKeyListTFT_Extra(key.get(), v);
  } catch (...) {
    // The key is kept as far as it was read.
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

void TZKDevice::ReplaceCachedKeys(std::vector<std::unique_ptr<TBIOKey>> &aKeys) {
  TBIOKeyList *cache = KeysCash();
  cache->OpenCash();
  cache->Clear(false);
  if (aKeys.empty()) return;
  cache->BeginBatchUpdate();
  try {
    for (const std::unique_ptr<TBIOKey> &k : aKeys) cache->AddKey(k.get());
  } catch (...) {
    cache->EndUpdate();
    throw;
  }
  cache->EndUpdate();
}

quint8 TZKDevice::UpdateKeyListTFT(bool ReadFingers) {
  DebugLog(QStringLiteral("UpdateKeyListTFT@"));
  if (!Connected() && !Connect(false, true)) return 0;
  if (!T()) return 0;
  // The cache takes the terminal's keys only once all of them were read: a read that stalls or is
  // cancelled half-way leaves it as it was, not holding part of the terminal.
  std::vector<std::unique_ptr<TBIOKey>> keys;
  const quint8 result = ReadUsersTFT(ReadFingers, true, [&](std::unique_ptr<TBIOKey> aKey) { keys.push_back(std::move(aKey)); });
  if (result == 1 || (result == 0 && !CancelOperation())) ReplaceCachedKeys(keys);
  DebugLog(QStringLiteral("UpdateKeyListTFT@") + Num(result));
  return result;
}

void TZKDevice::ReportKeysNotRead() {
  // A read the user stopped is no error of the terminal's.
  if (CancelOperation()) return;
  try {
    LogList()->AddToCore(QStringLiteral("Ошибка чтения ключей из прибора"), false);
  } catch (...) {
  }
  DoProgress(0, 0, krKeysNotRead, true, {});
}

void TZKDevice::AddTemplateRows(const QString &aRows, const QString &aPin, QHash<QString, QString> &vByPin) {
  const QStringList rows = aRows.split(QStringLiteral("\r\n"));
  for (int i = 1; i < rows.size(); ++i) {
    const QStringList v = rows[i].split(QLatin1Char(','));
    if (v.size() < 10) continue;
    const QString pin = v[0].trimmed();
    if ((aPin.isEmpty() || pin == aPin) && !vByPin.contains(pin)) vByPin.insert(pin, v[9].trimmed());
  }
}

quint8 TZKDevice::ReadUsersTFT(bool ReadFingers, bool aReportEmpty, const TKeySink &aSink) {
  SetCancelOperation(false);
  // A count that could not be read (no answer, a refusal) is no terminal without users: nothing is
  // said of its users.
  int active = 0, inactive = 0;
  if (!T()->GetDeviceDataCount(QStringLiteral("user"), QStringLiteral("Pri=0"), QString(), active) ||
      !T()->GetDeviceDataCount(QStringLiteral("user"), QStringLiteral("Pri=1"), QString(), inactive)) {
    if (aReportEmpty) ReportKeysNotRead();
    return 3;
  }
  const int n = active + inactive;
  if (n <= 0) {
    if (aReportEmpty) {
      try {
        LogList()->AddToCore(QStringLiteral("В приборе нет ключей"), false);
      } catch (...) {
      }
      DoProgress(0, 0, krNoKeys, true, {});
    }
    return 0;
  }
  // The device server reads only name=value conditions: there every user comes, and the privilege
  // of each line picks the keys.
  const QString filter = FTranspProt == tpPush ? QStringLiteral("*") : QStringLiteral("Pri<2");
  QStringList lines;
  if (!ReadUserTable(filter, n, lines)) return 2;

  // user number -> template; only a user's first face or palm template counts. A type the route
  // refuses has none; one the terminal did not answer for leaves the keys unread (they would lose
  // templates).
  bool unanswered = false;
  auto templates = [this, &unanswered](int aType) {
    QHash<QString, QString> r;
    const QString filter = QStringLiteral("Type=") + Num(aType);
    const int count = T()->SSR_GetDeviceDataCount(QStringLiteral("Pers_Biotemplate"), filter, QString());
    unanswered = unanswered || T()->LastCallUnanswered();
    QString buffer;
    if (count <= 0 || unanswered) return r;
    if (!T()->SSR_GetDeviceData(FID, buffer, count > INT_MAX / 3500 ? INT_MAX : count * 3500,
                                QStringLiteral("Pers_Biotemplate"), QStringLiteral("*"), filter, QString())) {
      unanswered = unanswered || T()->LastCallUnanswered();
      return r;
    }
    AddTemplateRows(buffer, QString(), r);
    return r;
  };
  // Every finger of every user; a finger table that could not be read fails the read (keys without
  // their fingers would be taken for keys without fingers).
  QHash<QString, TFingerTemplates> fingers;
  QHash<QString, QString> faces, palms;
  if (ReadFingers) {
    if (!ReadFingerTable(QString(), fingers)) {
      if (aReportEmpty) ReportKeysNotRead();
      return 3;
    }
    faces = templates(IsFaceModel() ? 9 : 2);
    if (Traits().SF6POptions) palms = templates(8);
  }
  if (unanswered) {
    if (aReportEmpty) ReportKeysNotRead();
    return 3;
  }

  const TUserColumns columns = UserColumns(lines.value(0));
  const TSupportBiometricType bio = SupportBiometricType();
  for (int i = 1; i < lines.size(); ++i) {
    const QStringList v = lines[i].split(QLatin1Char(','));
    if (std::unique_ptr<TBIOKey> key = KeyOfUserLine(columns, v)) {
      try {
        const QString pin = UserCell(v, columns.Pin);
        if (ReadFingers) key->SetFingerTemplates(fingers.value(pin));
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
  std::vector<std::unique_ptr<TBIOKey>> keys;
  const bool ok = ReadUsersBW(ReadFingers, true, [&](std::unique_ptr<TBIOKey> aKey) { keys.push_back(std::move(aKey)); });
  // As for the table read: the cache changes only with a whole list.
  if (ok && !CancelOperation()) ReplaceCachedKeys(keys);
  if (ok) DebugLog(QStringLiteral("UpdateKeyListBW@True"));
  return ok;
}

bool TZKDevice::ReadUsersBW(bool ReadFingers, bool aReport, const TKeySink &aSink) {
  const int users = DeviceStatus(2);
  if (users <= 0) {
    // No count (-1) because no answer or a refusal: the read failed (it is said), it did not find
    // the terminal empty.
    if (aReport && users < 0) ReportKeysNotRead();
    return false;
  }
  // Every finger of every user, in one read of the template table (before the walk over the users
  // is prepared); a finger count that could not be read fails the read as a failed template read
  // does: keys without their fingers would be taken for keys without fingers.
  QHash<QString, TFingerTemplates> fingers;
  const int templates = ReadFingers ? DeviceStatus(3) : 0;
  if (templates < 0 || (templates > 0 && !ReadFingerTable(QString(), fingers))) {
    if (aReport) {
      try {
        LogList()->AddToCore(QStringLiteral("Ошибка чтения отпечатков из прибора"), false);
      } catch (...) {
      }
      DoProgress(0, 0, krFingersNotRead, true, {});
    }
    return false;
  }
  if (!T()->ReadAllUserID(FID)) {
    if (aReport) ReportKeysNotRead();
    return false;
  }
  SetCancelOperation(false);
  // At most as many users as the terminal counts: a route that answers every read (the device
  // server's) must not keep the loop going.
  for (int read = 0; read < users; ++read) {
    QString name, password;
    int privilege, id;
    bool enabled;
    if (!NextTerminalUser(id, name, password, privilege, enabled)) {
      // A walk the terminal stopped answering in is no list of its users.
      if (!T()->LastCallUnanswered()) break;
      if (aReport) ReportKeysNotRead();
      return false;
    }
    if (id > 0 && id != cTempEnrollUser && privilege == 0) {
      std::unique_ptr<TBIOKey> key = CreateNewKey();
      try {
        FillKeyFromTerminal(key.get(), id, name, password, privilege, enabled, ReadFingers, true, &fingers);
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
  // A count of 0 is a terminal without users (one the terminal could not give is -1).
  auto empty = [this] { return DeviceStatus(2) == 0; };
  if (IsOldModel()) return ReadUsersBW(ReadFingers, false, aSink) || empty();
  if (!IsTableModel()) return false;
  const quint8 r = ReadUsersTFT(ReadFingers, false, aSink);
  if (r == 3) return false;
  if (r == 2) return ReadUsersBW(ReadFingers, false, aSink) || empty();
  // A terminal without users answers 0 as a cancelled read does.
  return r == 1 || (r == 0 && !CancelOperation());
}

bool TZKDevice::ReadAllKeysBack() {
  DebugLog(QStringLiteral("ReadAllKeysBack@"));
  if (!Connected() && !Connect(false, true)) return false;
  SetCancelOperation(false);
  std::vector<std::unique_ptr<TBIOKey>> keys;
  if (!ReadTerminalKeys(true, [&keys](std::unique_ptr<TBIOKey> aKey) { keys.push_back(std::move(aKey)); }))
    return false;
  ReplaceCachedKeys(keys);
  KeysCash()->SaveKeyCashToFile();
  return true;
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
  // Until the terminal confirms the delete, whether it still holds the key is not known.
  KeysCash()->SetInDoubt(KeyId, true);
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
    // Through the device server either delete removes the user with all it holds, once the
    // terminal carried it out: the server answers as it queues it, and the wait behind it says
    // the terminal answered everything queued before. Over TCP 4370 the second call only clears
    // the user's own verify style: the user is gone only when the whole delete was confirmed
    // (after a stalled delete the lookup behind it can still succeed).
    if (FTranspProt == tpStandalone)
      deleted = whole;
    else
      deleted = (whole || user) && T()->WaitFor(0);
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
  const bool tft = IsTFT();
  // Without an answer it is not known whether the terminal keeps administrators among its users:
  // a clear then could lose them.
  if (!tft && T()->LastCallUnanswered()) return false;
  const bool keepAdmins = FTranspProt == tpStandalone && tft;
  // Administrators a clear before this one took and did not get back go back first.
  if (!RestoreAdminKeys()) return false;
  QString admins;
  // Administrators that cannot be read first would be lost: nothing is cleared then.
  if (keepAdmins && !GetAdminKeys(admins)) return false;
  // Kept until the terminal took them back: a clear that got no answer may have been done.
  FAdminsToRestore = admins.trimmed();
  auto fullReset = [this] {
    if (!T()->ClearKeeperData(FID)) return false;
    // The table holds the standard windows only once the terminal took them.
    const QString windows = SheduleCash()->AsText();
    SheduleCash()->InitShedules();
    if (WriteShedules()) return true;
    SheduleCash()->LoadAllShedulesFromString(windows);
    return false;
  };
  bool ok;
  if (FullReset) {
    ok = fullReset();
  } else {
    ok = T()->ClearData(FID, 5);
    if (ok && Traits().ResetAfterClear && IsTFT()) ok = fullReset();
  }
  if (!RestoreAdminKeys()) ok = false;
  return ok;
}

bool TZKDevice::RestoreAdminKeys() {
  if (FAdminsToRestore.isEmpty()) return true;
  if (!SetAdminKeys(FAdminsToRestore)) return false;
  FAdminsToRestore.clear();
  return true;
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
