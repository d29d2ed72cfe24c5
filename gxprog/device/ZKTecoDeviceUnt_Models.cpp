/*
 * Describes how the terminal models differ from the common driver. Constructors set a model's
 * switches, and a few methods replace the base's neutral steps for extra user fields, the door
 * relay and the lock time. Extra fields travel three ways: UpdateKeyListTFT_Extra takes them from
 * a user line into a TZKKey2, WriteAllKeysTFT_Extra appends them to a bulk row, and WriteKey_Extra
 * sends them for a single key. The positions read must match the order in which the columns were
 * added. Two makers at the end create a model by its code or by its class name.
 */
#include "ZKTecoDeviceUnt_Models.h"

#include <QHash>
#include <QRegularExpression>

#include "DeviceConfUnt.h"
#include "ZKTecoDeviceUnt_Keys.h"
#include "formatsettings.h"
#include "inifile.h"
#include "uChecksums.h"
#include "programfolder.h"

namespace {

// Identification types every model leaves out of the key editor's list: faces, palms and QR.
const std::vector<int> cNoFace{143, 144, 145, 146, 147, 148};
const std::vector<int> cNoPalm{153, 154, 155, 156, 165};
const std::vector<int> cNoQR{158, 159, 160, 161, 162};

// Puts the lists one after another in the order given; repeated numbers are kept.
std::vector<int> Join(std::initializer_list<std::vector<int>> aLists) {
  std::vector<int> r;
  for (const auto &l : aLists) r.insert(r.end(), l.begin(), l.end());
  return r;
}

// Only the number 1 counts as on. An empty or unreadable value becomes 0, so it gives false, as
// does "2".
bool IntOption(TZKDevice &aDevice, const QString &aName) {
  return SysUtils::StrToIntDef(aDevice.GetSystemOption(aName).trimmed(), 0) == 1;
}

QString DeviceDateText(TDateTime aValue) {
  // The form that ParseDeviceDateTime reads back. The T is quoted to stay a letter, and minutes
  // are "nn" because "mm" means months.
  return FormatDateTime(QStringLiteral("yyyy-mm-dd'T'hh:nn:ss"), aValue);
}

} // namespace

// =================================================================================================
// Shared parts of the driver that the models bring

bool TZKDevice::GetWiegandCode() {
  QString v;
  return T() && T()->GetSysOption(FID, QStringLiteral("sen_flag"), v) && SysUtils::StrToIntDef(v.trimmed(), 0) == 1;
}

bool TZKDevice::GetAlcoholCheck() {
  QString v;
  return T() && T()->GetSysOption(FID, QStringLiteral("AlcoholCheckFunOn"), v) &&
         SysUtils::StrToIntDef(v.trimmed(), 0) == 1;
}

// Reads texts such as "2024-03-07T09:05:00", with blanks around them allowed. Whatever does not
// fit gives 0, so 0 means "no date" to callers. The pattern checks only the shape:
// "2024-02-30T10:00:00" passes it and is refused by TryEncodeDate.
TDateTime TZKDevice::ParseDeviceDateTime(const QString &aText) {
  static const QRegularExpression re(QStringLiteral("^\\s*(\\d{1,4})-(\\d{1,2})-(\\d{1,2})T(\\d{1,2}):(\\d{1,2}):(\\d{1,2})\\s*$"));
  const QRegularExpressionMatch m = re.match(aText);
  if (!m.hasMatch()) return 0;
  TDateTime date, time;
  if (!TryEncodeDate(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(), date) ||
      !TryEncodeTime(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(), 0, time))
    return 0;
  return date + time;
}

// Returns the key's code and makes one when it has none: a CRC32 over the text of the fields in
// FKeyFiledNames. The code is stored in the key, so calling this may change the key, and a later
// change of those fields does not change a code once made. A key of another class gives 0.
qint64 TZKDevice::KeyWiegandCode(TBIOKey *K) {
  auto *key = qobject_cast<TZKKey2 *>(K);
  if (!key) return 0;
  if (key->WiegandCode() <= 0) key->SetWiegandCode(SysUtils::StrToInt64Def(CRC32Text(key->AsText(FKeyFiledNames)), 0));
  return key->WiegandCode();
}

// The base has no extra fields. This and the two empty steps below let the common code call them
// for a model without such fields.
void TZKDevice::UpdateKeyListTFT_Extra(TBIOKey *, const QStringList &) {}

bool TZKDevice::ReadUserTable(const QString &Filter, int Count, QStringList &Lines) {
  QString buffer;
  // The buffer is sized at 280 per user, so 10 users ask for 2800. When the read fails, Lines
  // keeps what the caller had in it.
  if (!T() || !T()->SSR_GetDeviceData(FID, buffer, Count * 280, QStringLiteral("user"), FFiledNames, Filter, QString()))
    return false;
  Lines = buffer.split(QStringLiteral("\r\n"));
  return true;
}

void TZKDevice::WriteAllKeysTFT_Extra(QString &, TBIOKey *) {}
// False says that nothing was sent, which need not be an error.
bool TZKDevice::WriteKey_Extra(TBIOKey *) { return false; }

namespace {

// The Wiegand code of a key read from a user line (value 11), 0 when it is not a number.
void ReadWiegand(TBIOKey *ABioKey, const QStringList &ACols, int aAt) {
  auto *key = qobject_cast<TZKKey2 *>(ABioKey);
  // A line too short for the column leaves the key's code as it was instead of setting it to 0.
  if (key && ACols.size() > aAt) key->SetWiegandCode(SysUtils::StrToInt64Def(ACols[aAt].trimmed(), 0));
}

// Only looks, unlike KeyWiegandCode, which makes a code. 0 means either no code or a key of
// another class.
qint64 WiegandOf(TBIOKey *AKey) {
  auto *key = qobject_cast<TZKKey2 *>(AKey);
  return key ? key->WiegandCode() : 0;
}

// After the extra fields of a key's write, its identification type once more where a write of them
// may change it. Through the device server each goes as a field of its own and the type went with
// the key's main fields in the same write: it is not sent twice.
void TypeAfterExtras(TZKDevice &aDevice, TBIOKey *AKey) {
  TZKTransport *t = aDevice.Transport();
  if (!t || !AKey || aDevice.Protocol() == tpPush) return;
  quint8 reserved = 0;
  t->SetUserInfoEx(aDevice.ID(), AKey->ID(), AKey->AC(), reserved);
}

// Writes the key's Wiegand code and, when the terminal took it, the key's identification type.
bool SendWiegand(TZKDevice &aDevice, TBIOKey *AKey) {
  TZKTransport *t = aDevice.Transport();
  // A route without the code: left out, as the key's write has said.
  if (!t || !AKey || !aDevice.RouteCarries(TZKTransport::crWiegandCode)) return false;
  // May create the code and store it in the key before the terminal has accepted it.
  const qint64 code = aDevice.KeyWiegandCode(AKey);
  const bool ok = t->SetUserWiegandCode(QString::number(AKey->ID()), quint32(code));
  if (ok) TypeAfterExtras(aDevice, AKey);
  return ok;
}

void UpdateSFExtra(TBIOKey *ABioKey, const QStringList &ACols) {
  // The value with index 11 is the twelfth, hence the 12. A shorter line comes without the code
  // and changes nothing.
  if (ACols.size() >= 12) ReadWiegand(ABioKey, ACols, 11);
}

void WriteSFExtra(TZKDevice &aDevice, QString &ARow, TBIOKey *AKey) {
  // The column is left out as a whole. A "WiegandCode=0" would instead be a value in the row.
  if (!aDevice.RouteCarries(TZKTransport::crWiegandCode)) return;
  // Writes the stored code as it is, 0 included; no code is made here, unlike in the F22's row.
  ARow += QStringLiteral("WiegandCode=") + QString::number(WiegandOf(AKey)) + QLatin1Char('\t');
}

bool WriteSFKeyExtra(TZKDevice &aDevice, TBIOKey *AKey) {
  // A key that has its code already keeps the one the terminal holds.
  if (!AKey || WiegandOf(AKey) > 0) return false;
  // Reached only without a stored code, so SendWiegand makes one, stores it in the key and sends
  // it.
  return SendWiegand(aDevice, AKey);
}

} // namespace

// =================================================================================================
// F8, F18, MA300

TZKDeviceF8::TZKDeviceF8() : TZKDevice(tpStandalone) {
  // F8, F18 and MA300 are built for the standalone route and offer no constructor that takes
  // another.
  SetModel(zkmF8);
  SetrNetworkOnOption(true);
  SetAdminChangePass(false);
  SetInList(Join({cNoFace, cNoPalm, cNoQR}), false);
}

TZKDeviceF18::TZKDeviceF18() : TZKDevice(tpStandalone) {
  SetModel(zkmF18);
  SetrNetworkOnOption(true);
  SetDataSetIsSynchronized(true);
  SetAdminChangePass(false);
  SetInList(Join({cNoFace, cNoPalm, cNoQR}), false);
}

TZKDeviceMA300::TZKDeviceMA300() : TZKDevice(tpStandalone) {
  SetModel(zkmMA300);
  SetrNetworkOnOption(true);
  SetAdminChangePass(false);
  SetInList(Join({{131, 133, 135, 137, 139, 140}, cNoFace, cNoPalm, cNoQR}), false);
}

QString TZKDeviceMA300::LocalOptionsFile() const {
  // One file per terminal number: number 5 uses "gx_5.ini". A terminal given another number
  // therefore reads another file.
  return ProgramFolder(FLocalOptionsFolder) + QStringLiteral("gx_") + QString::number(ID()) + QStringLiteral(".ini");
}

// Keeps an option in a file on the computer; the terminal is not asked. An exception becomes
// false, so callers need only look at the result.
bool TZKDeviceMA300::SetSystemOptionLocal(const QString &Name, const QString &Value) {
  try {
    return TIniFile(LocalOptionsFile()).WriteString(QStringLiteral("OPTIONS"), Name, Value.trimmed());
  } catch (...) {
    return false;
  }
}

QString TZKDeviceMA300::GetSystemOptionLocal(const QString &Name) {
  try {
    // A missing option gives an empty text, and so does an exception, so the caller cannot tell
    // the two apart.
    return TIniFile(LocalOptionsFile()).ReadString(QStringLiteral("OPTIONS"), Name, QString());
  } catch (...) {
    return QString();
  }
}

// =================================================================================================
// SB101TC, PA10

TZKDeviceSB101TC::TZKDeviceSB101TC() : TZKDeviceSB101TC(tpStandalone) {}

// The caller chooses the route here; the constructor without a parameter passes on the standalone
// one. PA10 and F22 are built the same way, which is what WithRoute below relies on.
TZKDeviceSB101TC::TZKDeviceSB101TC(TTransportProtocol TranspProt) : TZKDevice(TranspProt) {
  SetModel(zkmSB101TC);
  FAlgo = 10;
  SetInList(Join({cNoPalm, cNoQR}), false);
}

TZKDevicePA10::TZKDevicePA10() : TZKDevicePA10(tpStandalone) {}

TZKDevicePA10::TZKDevicePA10(TTransportProtocol TranspProt) : TZKDevice(TranspProt) {
  SetModel(zkmPA10);
  FAlgo = 10;
  SetAdminChangePass(true);
  SetInList(Join({cNoFace, cNoQR}), false);
}

// =================================================================================================
// F22

TZKDeviceF22::TZKDeviceF22() : TZKDeviceF22(tpStandalone) {}

TZKDeviceF22::TZKDeviceF22(TTransportProtocol TranspProt) : TZKDevice(TranspProt) {
  SetModel(zkmF22);
  FAlgo = 10;
  FRelayByDoorContact = false;
  SetAdminChangePass(true);
  SetInList(Join({cNoFace, cNoPalm, cNoQR}), false);
}

int TZKDeviceF22::MainstreamVersionOf(const QString &aBuildVersion) {
  const QString text = aBuildVersion.trimmed();
  if (text.isEmpty()) return 0;
  static const QRegularExpression re(QStringLiteral("Ver (\\d\\.\\d\\.\\d\\.\\d)-([\\w\\s\\-\\.]*)"));
  const QRegularExpressionMatch m = re.match(text);
  if (!m.hasMatch() || m.lastCapturedIndex() < 2) return 0;
  QString digits = m.captured(1);
  digits.remove(QLatin1Char('.'));
  return SysUtils::StrToIntDef(digits, 8037);
}

void TZKDeviceF22::SetLockPeriod(int Value) {
  TZKDevice::SetLockPeriod(Value);
  // From 8043 on the option "ODD" follows the lock time, as Connect also sees to. On older
  // versions it stays at the "1" that Connect sets.
  if (FMainstreamVersion >= 8043) SetSystemOption(QStringLiteral("ODD"), QString::number(Value));
}

// Connects through the base and then sets up what depends on the firmware. The version can be read
// only from a connected terminal, and the other methods of this class branch on it, so it is
// fetched before anything else.
bool TZKDeviceF22::Connect(bool ChangeID, bool bSetRealTimeMode) {
  TZKDevice::Connect(ChangeID, bSetRealTimeMode);
  if (!Connected()) return false;
  FMainstreamVersion = MainstreamVersionOf(GetBuildVersion());
  if (FMainstreamVersion < 8043) {
    // Read first and written only when it differs, which saves a write at each connection.
    if (GetSystemOption(QStringLiteral("ODD")) != QLatin1String("1")) SetSystemOption(QStringLiteral("ODD"), QStringLiteral("1"));
    return true;
  }
  // Added here and not in the constructor, because only now is it known that the firmware has the
  // column.
  AddExtraColumn(QStringLiteral("WiegandCode"), {QStringLiteral("WiegandCode")});
  const QString odd = GetSystemOption(QStringLiteral("ODD")).trimmed();
  const QString lockOn = GetSystemOption(QStringLiteral("LockOn")).trimmed();
  // Brings "ODD" back in line when the lock time was changed on the terminal or by another
  // program.
  if (odd != lockOn) SetSystemOption(QStringLiteral("ODD"), lockOn);
  return true;
}

void TZKDeviceF22::UpdateKeyListTFT_Extra(TBIOKey *ABioKey, const QStringList &ACols) {
  DebugLog(QStringLiteral("UpdateKeyListTFT_Extra@"));
  // On older firmware the column was not added, so value 11 is not read as a code.
  if (FMainstreamVersion >= 8043 && ACols.size() >= 12) ReadWiegand(ABioKey, ACols, 11);
}

// Reads the users' fields, on the standalone route in several requests whose answers are joined by
// user number. With fields Pin, Name and Card the requests are Pin with Name and Pin with Card.
// "1,A" from the first and "1,555" from the second become "1,A,555". On other routes one request
// carries the whole field list.
bool TZKDeviceF22::ReadUserTable(const QString &Filter, int Count, QStringList &Lines) {
  if (!T()) return false;
  const QStringList fields = FiledNames().split(QLatin1Char('\t'));
  QList<QStringList> requests;
  if (Protocol() == tpStandalone) {
    // One column at a time beside the user number: the terminal's buffer stays small.
    for (int i = 1; i < fields.size(); ++i) requests << QStringList{fields[0], fields[i]};
    // With the user number as the only field the loop above makes no request, so it is asked for
    // alone.
    if (fields.size() == 1) requests << QStringList{fields[0]};
  } else {
    requests << fields;
  }
  bool result = false;
  for (int i = 0; i < requests.size(); ++i) {
    QString buffer;
    result = T()->SSR_GetDeviceData(FID, buffer, Count * 280, QStringLiteral("user"),
                                    requests[i].join(QLatin1Char('\t')).trimmed(), Filter, QString());
    // Lines may already hold the first columns at this point, so it is of use only when the result
    // is true.
    if (!result) return false;
    const QStringList lines = buffer.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    if (i == 0) {
      // The first answer fixes which users there are and their order. A user who appears only in a
      // later answer is not added.
      Lines = lines;
    } else {
      // Each answer lists the users in its own order, and may leave one out: its values join the
      // line of the same user number (the header's "Pin" included).
      QHash<QString, QString> byPin;
      for (const QString &line : lines) {
        const int comma = int(line.indexOf(QLatin1Char(',')));
        // The value keeps its leading comma and can be appended as it is. If a user number comes
        // twice, the later line wins; a line without a number or a comma is passed over.
        if (comma > 0) byPin.insert(line.left(comma).trimmed(), line.mid(comma));
      }
      // One comma for each value the request should have brought. A user left out of an answer
      // gets an empty value, and the columns that follow stay in their places.
      const QString missing = QString(QLatin1Char(',')).repeated(requests[i].size() - 1);
      for (QString &line : Lines) line += byPin.value(line.section(QLatin1Char(','), 0, 0).trimmed(), missing);
    }
  }
  return result;
}

void TZKDeviceF22::WriteAllKeysTFT_Extra(QString &ARow, TBIOKey *AKey) {
  // KeyWiegandCode makes a code for a key that has none, so writing the row may change the key.
  DebugLog(QStringLiteral("WriteAllKeysTFT_Extra@"));
  // A route without the column leaves it out; the bulk writer says so per key.
  if (KeysHaveWiegandCode() && RouteCarries(TZKTransport::crWiegandCode))
    ARow += QStringLiteral("WiegandCode=") + QString::number(KeyWiegandCode(AKey)) + QLatin1Char('\t');
}

bool TZKDeviceF22::WriteKey_Extra(TBIOKey *AKey) {
  // Older firmware has no such field: nothing is sent, and the false says so.
  if (FMainstreamVersion < 8043) return false;
  return SendWiegand(*this, AKey);
}

// =================================================================================================
// The face terminals

namespace {

void FaceTerminalCommon(TZKDevice &d) {
  d.SetrNetworkOnOption(true);
  d.SetFingerReadTouchCount(1);
  d.SetVolumeMax(15);
  d.SetLockPeriodVolumeMax(254);
}

} // namespace

TZKDeviceSF10::TZKDeviceSF10() : TZKDevice(tpPush) {
  SetModel(zkmSF10);
  FaceTerminalCommon(*this);
  FRelayByDoorContact = false;
  FCheckMask = true;
  FIsSupportedPUSH = true;
  // The matching value is read at index 11 by UpdateSFExtra, so a column added before this one
  // would shift it.
  AddExtraColumn(QStringLiteral("WiegandCode"), {QStringLiteral("WiegandCode")});
  SetInList({129, 132, 133, 135, 137, 138, 139, 140, 144, 146, 147, 148, 153, 154, 155, 156, 161, 162, 165}, false);
}

TZKDeviceSF10T::TZKDeviceSF10T() : TZKDevice(tpPush) {
  SetModel(zkmSF10T);
  FaceTerminalCommon(*this);
  FAlgo = 10;
  FTemperatureScreening = true;
  FCheckMask = true;
  FIsSupportedPUSH = true;
  FRelayByDoorContact = false;
  AddExtraColumn(QStringLiteral("WiegandCode"), {QStringLiteral("WiegandCode")});
  SetInList({153, 154, 155, 156, 162, 165}, false);
}

TZKDeviceSF6P::TZKDeviceSF6P() : TZKDevice(tpPush) {
  SetModel(zkmSF6P);
  FaceTerminalCommon(*this);
  FAlgo = 10;
  FSpecialQRCode = true;
  FRelayByDoorContact = false;
  FCheckMask = true;
  FIsSupportedPUSH = true;
  // The order of these four is the order in which UpdateKeyListTFT_Extra reads the values 11 to
  // 14. Adding, removing or moving one needs the same change there.
  AddExtraColumn(QStringLiteral("QRCode"), {QStringLiteral("SpQRCode")});
  AddExtraColumn(QStringLiteral("ExpDateTimeQRCode"), {QStringLiteral("ExpDateTimeSpQRCode")});
  AddExtraColumn(QStringLiteral("AlcoholCheck"), {QStringLiteral("AlcoholCheck")});
  AddExtraColumn(QStringLiteral("WiegandCode"), {QStringLiteral("WiegandCode")});
}

TZKDeviceSF50::TZKDeviceSF50() : TZKDevice(tpPush) {
  SetModel(zkmSF50);
  FaceTerminalCommon(*this);
  FAlgo = 10;
  FCheckMask = true;
  FRelayByDoorContact = false;
  SetInList({153, 154, 155, 156, 162, 165}, false);
}

// Door relay: the SF10, SF10T and SF50 use "DSM" 2 for the relay by the door contact and 1 without.
namespace {
void SetRelay21(TZKDevice &d, bool Value) {
  d.SetSystemOption(QStringLiteral("DSM"), Value ? QStringLiteral("2") : QStringLiteral("1"));
}
bool GetRelay21(TZKDevice &d) {
  const QString v = d.GetSystemOption(QStringLiteral("DSM")).trimmed();
  // An option that cannot be read is empty and gives false, the same answer as "1".
  return !v.isEmpty() && SysUtils::StrToIntDef(v, 0) == 2;
}
} // namespace

void TZKDeviceSF10::SetDoorRelayMode(bool Value) { SetRelay21(*this, Value); }
bool TZKDeviceSF10::GetDoorRelayMode() { return GetRelay21(*this); }
void TZKDeviceSF10T::SetDoorRelayMode(bool Value) { SetRelay21(*this, Value); }
bool TZKDeviceSF10T::GetDoorRelayMode() { return GetRelay21(*this); }
void TZKDeviceSF50::SetDoorRelayMode(bool Value) { SetRelay21(*this, Value); }
bool TZKDeviceSF50::GetDoorRelayMode() { return GetRelay21(*this); }

void TZKDeviceSF6P::SetDoorRelayMode(bool Value) {
  // This model uses 1 and 0. The value "1" means on here but off for the models that go through
  // SetRelay21, so the two pairs must not be mixed.
  SetSystemOption(QStringLiteral("DSM"), Value ? QStringLiteral("1") : QStringLiteral("0"));
}

bool TZKDeviceSF6P::GetDoorRelayMode() { return IntOption(*this, QStringLiteral("DSM")); }

void TZKDeviceSF10::UpdateKeyListTFT_Extra(TBIOKey *ABioKey, const QStringList &ACols) {
  DebugLog(QStringLiteral("UpdateKeyListTFT_Extra@"));
  UpdateSFExtra(ABioKey, ACols);
}

void TZKDeviceSF10T::UpdateKeyListTFT_Extra(TBIOKey *ABioKey, const QStringList &ACols) {
  DebugLog(QStringLiteral("UpdateKeyListTFT_Extra@"));
  UpdateSFExtra(ABioKey, ACols);
}

void TZKDeviceSF10::WriteAllKeysTFT_Extra(QString &ARow, TBIOKey *AKey) {
  DebugLog(QStringLiteral("WriteAllKeysTFT_Extra@"));
  WriteSFExtra(*this, ARow, AKey);
}

void TZKDeviceSF10T::WriteAllKeysTFT_Extra(QString &ARow, TBIOKey *AKey) {
  DebugLog(QStringLiteral("WriteAllKeysTFT_Extra@"));
  WriteSFExtra(*this, ARow, AKey);
}

// False also comes back for a key that already has a code, so it does not by itself mean that the
// terminal refused.
bool TZKDeviceSF10::WriteKey_Extra(TBIOKey *AKey) { return WriteSFKeyExtra(*this, AKey); }
bool TZKDeviceSF10T::WriteKey_Extra(TBIOKey *AKey) { return WriteSFKeyExtra(*this, AKey); }

void TZKDeviceSF6P::UpdateKeyListTFT_Extra(TBIOKey *ABioKey, const QStringList &ACols) {
  DebugLog(QStringLiteral("UpdateKeyListTFT_Extra@"));
  auto *key = qobject_cast<TZKKey2 *>(ABioKey);
  // A line without the twelfth value carries none of the extra fields, and the key keeps what it
  // has. The later values are tested one by one, so a shorter line still fills the fields it has.
  if (!key || ACols.size() < 12) return;
  // The code travels as Base64 of its UTF-8 text, the reverse of what WriteAllKeysTFT_Extra does.
  QString qr = QString::fromUtf8(QByteArray::fromBase64(ACols[11].trimmed().toLatin1()));
  qr.replace(QLatin1Char('&'), QLatin1Char(' '));
  key->SetSpQRCode(qr.trimmed());
  if (ACols.size() > 12)
    key->SetExpDateTimeSpQRCode(ACols[12].trimmed().isEmpty() ? 0 : ParseDeviceDateTime(ACols[12]));
  // Anything but "1" is taken as 0.
  if (ACols.size() > 13) key->SetAlcoholCheck(ACols[13].trimmed() == QLatin1String("1") ? 1 : 0);
  if (ACols.size() > 14) key->SetWiegandCode(SysUtils::StrToInt64Def(ACols[14].trimmed(), 0));
}

void TZKDeviceSF6P::WriteAllKeysTFT_Extra(QString &ARow, TBIOKey *AKey) {
  DebugLog(QStringLiteral("WriteAllKeysTFT_Extra@"));
  auto *key = qobject_cast<TZKKey2 *>(AKey);
  if (!key) return;
  // Base64 keeps tabs and line breaks of the code out of the row, where a tab ends the field.
  ARow += QStringLiteral("QRCode=") + QString::fromLatin1(key->SpQRCode().toUtf8().toBase64()) + QLatin1Char('\t');
  ARow += QStringLiteral("ExpDateTimeQRCode=") + DeviceDateText(key->ExpDateTimeSpQRCode()) + QLatin1Char('\t');
  ARow += QStringLiteral("AlcoholCheck=") + QString::number(key->AlcoholCheck()) + QLatin1Char('\t');
  // The stored code goes out as it is; one is made only in WriteKey_Extra.
  ARow += QStringLiteral("WiegandCode=") + QString::number(key->WiegandCode()) + QLatin1Char('\t');
}

bool TZKDeviceSF6P::WriteKey_Extra(TBIOKey *AKey) {
  auto *key = qobject_cast<TZKKey2 *>(AKey);
  if (!key || !T()) return false;
  const QString id = QString::number(key->ID());
  bool last = T()->SetUserSpecQRInfo(id, key->SpQRCode(), DeviceDateText(key->ExpDateTimeSpQRCode()));
  last = T()->SetUserAlcoholCheck(id, key->AlcoholCheck());
  // A key that already has a code is not sent one; for the others KeyWiegandCode makes and stores
  // it at this moment.
  if (key->WiegandCode() <= 0 && RouteCarries(TZKTransport::crWiegandCode))
    last = T()->SetUserWiegandCode(id, quint32(KeyWiegandCode(key)));
  if (last) TypeAfterExtras(*this, key);
  return last;
}

// =================================================================================================
// Making models

std::unique_ptr<TBIODevice> CreateModelObject(quint8 aModel, TTransportProtocol aProtocol) {
  // Only SB101TC, PA10 and F22 take the wanted route. The other models ignore aProtocol and use
  // the one their constructor sets. An unknown code gives an F8, so the result is not null.
  switch (aModel) {
  case zkmF18: return std::make_unique<TZKDeviceF18>();
  case zkmMA300: return std::make_unique<TZKDeviceMA300>();
  case zkmSB101TC: return std::make_unique<TZKDeviceSB101TC>(aProtocol);
  case zkmPA10: return std::make_unique<TZKDevicePA10>(aProtocol);
  case zkmF22: return std::make_unique<TZKDeviceF22>(aProtocol);
  case zkmSF10: return std::make_unique<TZKDeviceSF10>();
  case zkmSF10T: return std::make_unique<TZKDeviceSF10T>();
  case zkmSF6P: return std::make_unique<TZKDeviceSF6P>();
  case zkmSF50: return std::make_unique<TZKDeviceSF50>();
  default: return std::make_unique<TZKDeviceF8>();
  }
}

namespace {

// For models with a fixed route: the protocol passed in is ignored.
template <class T> TDeviceClassFactory Plain() {
  return [](const TTransportProtocol *) -> std::unique_ptr<TBIODevice> { return std::make_unique<T>(); };
}

template <class T> TDeviceClassFactory WithRoute() {
  return [](const TTransportProtocol *aProtocol) -> std::unique_ptr<TBIODevice> {
    // A null pointer means that no route was asked for, and the class's own default applies. T
    // needs both constructors, one without a parameter and one that takes the protocol.
    return aProtocol ? std::make_unique<T>(*aProtocol) : std::make_unique<T>();
  };
}

} // namespace

TDeviceClasses ZKDeviceClasses() {
  // The names are plain texts, so renaming a class does not change them. A new model needs an
  // entry here and a case in CreateModelObject, since the two lists do not know of each other.
  return {{QStringLiteral("TZKDeviceF8"), Plain<TZKDeviceF8>()},
          {QStringLiteral("TZKDeviceF18"), Plain<TZKDeviceF18>()},
          {QStringLiteral("TZKDeviceMA300"), Plain<TZKDeviceMA300>()},
          {QStringLiteral("TZKDeviceSB101TC"), WithRoute<TZKDeviceSB101TC>()},
          {QStringLiteral("TZKDevicePA10"), WithRoute<TZKDevicePA10>()},
          {QStringLiteral("TZKDeviceF22"), WithRoute<TZKDeviceF22>()},
          {QStringLiteral("TZKDeviceSF10"), Plain<TZKDeviceSF10>()},
          {QStringLiteral("TZKDeviceSF10T"), Plain<TZKDeviceSF10T>()},
          {QStringLiteral("TZKDeviceSF6P"), Plain<TZKDeviceSF6P>()},
          {QStringLiteral("TZKDeviceSF50"), Plain<TZKDeviceSF50>()}};
}
