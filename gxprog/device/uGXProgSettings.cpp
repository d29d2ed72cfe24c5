/*
 * Loads an INI file into public fields once, at construction, and writes them back in groups when
 * a Write method is called. Read notes first whether the file exists, because ReadList and the
 * window values depend on that, and then passes numbers through one range check. A field changed
 * in memory stays there until its group's Write method runs. Each writer opens the file anew and
 * sets its own keys. Stored, IsStored, Store and Unstore bypass the fields and work on the file
 * directly.
 */
#include "uGXProgSettings.h"

#include <QFileInfo>
#include <QRegularExpression>

#include "codepage.h"
#include "inifile.h"

namespace {

const QString cDevices = QStringLiteral("DEVICES");
const QString cMainForm = QStringLiteral("MAINFORM");
const QString cPush = QStringLiteral("PUSH");
const QString cSearch = QStringLiteral("SEARCH");
const QString cQR = QStringLiteral("QR");
const QString cMail = QStringLiteral("MAIL");
const QString cLan = QStringLiteral("LAN");
const QString cChangeID = QStringLiteral("ChangeID");
// The spelling is part of the file format: correcting it would leave the address in existing files
// unread.
const QString cAddress = QStringLiteral("Addres");
const QString cServerList = QStringLiteral("SrvList");
const QString cGrace = QStringLiteral("CloseIfNotRespondingLater");
const QString cParams = QStringLiteral("Params");
const QString cMailClient = QStringLiteral("MailClient");

// These headers are also the parts of a stored column order and the argument of Column, so
// changing one makes saved orders unusable and resets them to the default.
const QString cType = QStringLiteral("Тип");
const QString cIP = QStringLiteral("IP");
const QString cID = QStringLiteral("ID");
const QString cName = QStringLiteral("Прибор");

// The full int range: the key still has to hold an integer, but its size is not limited.
constexpr TGXProgSettings::TRange cAny{};
constexpr TGXProgSettings::TRange cFlag{0, 1};
constexpr TGXProgSettings::TRange cColumnWidth{10, 10000};
constexpr TGXProgSettings::TRange cListWidth{0, 100000};
constexpr TGXProgSettings::TRange cTimeout{1, 3600000};
constexpr TGXProgSettings::TRange cColor{0, 0xFFFFFF};

// The keys of one list's columns: the push list's end in "Push".
struct TColumnKeys {
  // Header picks the column through TGXProgDeviceList::Column; Width and Visible are key names in
  // [DEVICES], not values.
  QString Header, Width, Visible;
};

// Reading and writing both walk this list, so a column added here is handled by both. Its sequence
// does not set the display order, which is kept in Order.
QList<TColumnKeys> ColumnKeys(bool aPush) {
  const QString s = aPush ? QStringLiteral("Push") : QString();
  QList<TColumnKeys> keys{{cType, QStringLiteral("FieldTypeWidth") + s, QStringLiteral("FieldTypeVisible") + s},
                          {cIP, QStringLiteral("FieldIPWidth") + s, QStringLiteral("FieldIPVisible") + s},
                          {cName, QStringLiteral("FieldNameWidth") + s, QStringLiteral("FieldNameVisible") + s}};
  // Only the push list has an ID column, so its keys carry the ending in full and no unsuffixed
  // form exists.
  if (aPush) keys.insert(1, {cID, QStringLiteral("FieldIDWidthPush"), QStringLiteral("FieldIDVisiblePush")});
  return keys;
}

QString Suffix(bool aPush) { return aPush ? QStringLiteral("Push") : QString(); }
QString OrderKey(bool aPush) { return QStringLiteral("FieldsOrder") + Suffix(aPush); }
// Serves both as the fallback and as the set of headers UsableOrder asks for.
QString DefaultOrder(bool aPush) {
  return aPush ? QStringLiteral("Прибор$ID$IP$Тип") : QStringLiteral("Прибор$IP$Тип");
}

// An order names every header of its list.
bool UsableOrder(const QString &aOrder, bool aPush) {
  // Only absence is tested: for the main list "Тип$IP$Прибор" passes in its own sequence, while
  // "Прибор$IP" fails for want of "Тип".
  const QStringList parts = aOrder.split(QLatin1Char('$'));
  for (const QString &h : DefaultOrder(aPush).split(QLatin1Char('$')))
    if (!parts.contains(h)) return false;
  return true;
}

// An integer key's value when it is one (ReadInteger's reading): two different defaults agree.
std::optional<int> IntegerOf(const TIniFile &aIni, const QString &aSection, const QString &aKey) {
  // A key without an integer returns whatever default it is given, so the two reads give 0 and 1
  // and differ. A stored "0" gives 0 both times and is told apart from a missing key.
  const int a = aIni.ReadInteger(aSection, aKey, 0);
  if (a != aIni.ReadInteger(aSection, aKey, 1)) return std::nullopt;
  return a;
}

} // namespace

// ------------------------------------------------------------------------------------------------

TGXProgColumn &TGXProgDeviceList::Column(const QString &aHeader) {
  // A header that matches none of the three falls through to the name column, so the result is
  // always a real column.
  return aHeader == cType ? Type : aHeader == cIP ? IP : aHeader == cID ? ID : Name;
}

const TGXProgColumn &TGXProgDeviceList::Column(const QString &aHeader) const {
  // The other overload only selects a member and changes nothing, so the cast modifies no const
  // object; the result is const again on return.
  return const_cast<TGXProgDeviceList *>(this)->Column(aHeader);
}

// The fields' initialisers have run before Read starts, and Read uses several of them as defaults.
TGXProgSettings::TGXProgSettings(const QString &aFileName) : FFileName(aFileName) { Read(); }

TGXProgSettings::~TGXProgSettings() = default;

QString TGXProgSettings::FileIn(const QString &aFolder) { return aFolder + QStringLiteral("GXProg.ini"); }

QString TGXProgSettings::Folder() const {
  // The text before the file's name as it was given, so the folder reads as the program has it.
  const qsizetype slash = FFileName.lastIndexOf(QLatin1Char('/'));
  // The slash is kept: "conf/GXProg.ini" gives "conf/", and a bare file name gives "./".
  return slash < 0 ? QStringLiteral("./") : FFileName.left(slash + 1);
}

int TGXProgSettings::Number(const TIniFile &aIni, const QString &aSection, const QString &aKey, int aDefault,
                            TRange aRange) {
  const std::optional<int> v = IntegerOf(aIni, aSection, aKey);
  // A number out of range is replaced by the default, not clamped: a poll interval of 500 becomes
  // 2000, not the least value 1000.
  return v && *v >= aRange.Least && *v <= aRange.Greatest ? *v : aDefault;
}

void TGXProgSettings::Read() {
  // Must come before ReadList, which returns early on this flag and may itself write to the file.
  FExisted = QFileInfo::exists(FFileName);
  TIniFile ini(FFileName);
  ReadList(ini, false);
  ReadList(ini, true);
  if (FExisted) {
    // With cFlag a stored 2 is out of range and reads as off, whereas ChangeID below takes every
    // nonzero integer as on.
    DebugMode = Number(ini, QStringLiteral("DEBUG"), QStringLiteral("DebugMode"), 0, cFlag) == 1;
    ChangeID = Number(ini, cLan, cChangeID, 0, cAny) != 0;
    // WriteMainWindow relies on this sequence: Left, Top, Width, Height at indexes 0 to 3. A key
    // that is not usable falls back by itself, without discarding the other three.
    Bounds = std::array<int, 4>{Number(ini, cMainForm, QStringLiteral("Left"), 350, cAny),
                                Number(ini, cMainForm, QStringLiteral("Top"), 150, cAny),
                                Number(ini, cMainForm, QStringLiteral("Width"), 1050, cAny),
                                Number(ini, cMainForm, QStringLiteral("Height"), 735, cAny)};
    ListWidth = Number(ini, cDevices, QStringLiteral("ListWidth"), 195, cListWidth);
  }
  FirmwarePassword = ini.ReadString(QStringLiteral("SERVICE"), QStringLiteral("FirmwarePassword"), QString()).trimmed();
  AdminPassword = ini.ReadString(cDevices, QStringLiteral("AdminPassword"), QString()).trimmed();

  Push.Address = ini.ReadString(cPush, cAddress, QString());
  Push.PollInterval = Number(ini, cPush, QStringLiteral("PollInterval"), TGXProgPushSettings::cDefaultPollInterval,
                             {TGXProgPushSettings::cLeastPollInterval, TGXProgPushSettings::cGreatestPollInterval});
  Push.RunStartup = Number(ini, cPush, QStringLiteral("RunStartup"), 0, cAny) != 0;
  Push.CloseIfNotRespondingLater = Number(ini, cPush, cGrace, 0, {0, INT_MAX});
  Push.Params = ini.ReadString(cPush, cParams, TGXProgPushSettings::DefaultParams());
  // The list is stored as the hexadecimal digits of its ANSI bytes, each URL followed by CR LF.
  // "610D0A" decodes to "a" and a line end; SkipEmptyParts drops the empty piece after that last
  // line end.
  const QByteArray hex = QByteArray::fromHex(ini.ReadString(cPush, cServerList, QString()).toLatin1());
  Push.ServerList = CodePage::AnsiToString(hex).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
  Push.ClientAgent = ini.ReadString(cPush, QStringLiteral("ClientAgent"), QString());
  Push.ClientSaltConstant = ini.ReadString(cPush, QStringLiteral("ClientSaltConstant"), QString());
  Push.ServerCertFingerprint = ini.ReadString(cPush, QStringLiteral("ServerCertFingerprint"), QString());
  Push.ServerCAFile = ini.ReadString(cPush, QStringLiteral("ServerCAFile"), QString());

  static const QRegularExpression separators(QStringLiteral("[,;]"));
  // Commas and semicolons both separate, and blank pieces are dropped: "a, b; ;c" gives a, b and
  // c.
  for (const QString &a : ini.ReadString(cSearch, QStringLiteral("Addresses"), QString()).split(separators, Qt::SkipEmptyParts))
    if (!a.trimmed().isEmpty()) Search.Addresses << a.trimmed();
  // The field's own initial value is passed as the default, so the defaults of this group and of
  // the QR group are changed in the header alone.
  Search.SearchTimeoutMs = Number(ini, cSearch, QStringLiteral("SearchTimeout"), Search.SearchTimeoutMs, cTimeout);
  Search.ConnectTimeoutMs = Number(ini, cSearch, QStringLiteral("ConnectTimeout"), Search.ConnectTimeoutMs, cTimeout);

  QR.ScaleToSave = Number(ini, cQR, QStringLiteral("ScaleToSave"), QR.ScaleToSave, {1, 10000});
  QR.BackgroundColor = Number(ini, cQR, QStringLiteral("BackgroundColor"), QR.BackgroundColor, cColor);
  QR.ForegroundColor = Number(ini, cQR, QStringLiteral("ForegroundColor"), QR.ForegroundColor, cColor);
  QR.CornerThickness = Number(ini, cQR, QStringLiteral("CornerThickness"), QR.CornerThickness, {0, 10000});
  QR.MailClient = Number(ini, cMail, cMailClient, QR.MailClient, {0, 2});
}

void TGXProgSettings::ReadList(TIniFile &aIni, bool aPush) {
  TGXProgDeviceList &list = aPush ? PushList : List;
  // Set before the early return, so a list has a usable order even without a file.
  list.Order = DefaultOrder(aPush);
  if (!FExisted) return;
  // An order or a width the list cannot use is put right in the file as well.
  const QString order = aIni.ReadString(cDevices, OrderKey(aPush), DefaultOrder(aPush));
  if (UsableOrder(order, aPush)) list.Order = order;
  else aIni.WriteString(cDevices, OrderKey(aPush), list.Order);
  for (const TColumnKeys &k : ColumnKeys(aPush)) {
    TGXProgColumn &c = list.Column(k.Header);
    c.Width = Number(aIni, cDevices, k.Width, 64, cColumnWidth);
    // Only an integer out of range is replaced in the file: a width of 5 is read as 64 and 64 is
    // written. A text that is no integer also gives 64 in memory, but stays in the file as it is.
    if (aIni.ValueExists(cDevices, k.Width) && IntegerOf(aIni, cDevices, k.Width) && c.Width != *IntegerOf(aIni, cDevices, k.Width))
      aIni.WriteInteger(cDevices, k.Width, c.Width);
    // Without an integer Visible stays unset, which lets WriteList apply the column's own default.
    if (const std::optional<int> v = IntegerOf(aIni, cDevices, k.Visible)) c.Visible = *v != 0;
  }
  list.SortedField = aIni.ReadString(cDevices, QStringLiteral("SortedField") + Suffix(aPush), QString());
  list.SortedDescending = Number(aIni, cDevices, QStringLiteral("SortedDirection") + Suffix(aPush), 0, cAny) != 0;
}

// ------------------------------------------------------------------------------------------------
// Writing

void TGXProgSettings::WriteList(TIniFile &aIni, bool aPush) {
  const TGXProgDeviceList &list = aPush ? PushList : List;
  aIni.WriteString(cDevices, OrderKey(aPush), list.Order);
  for (const TColumnKeys &k : ColumnKeys(aPush)) {
    const TGXProgColumn &c = list.Column(k.Header);
    aIni.WriteInteger(cDevices, k.Width, c.Width);
    // An unset flag is written as shown for the name column and hidden for the others, so the next
    // read finds a definite value.
    aIni.WriteBool(cDevices, k.Visible, c.Visible.value_or(k.Header == cName));
  }
  // Without a sort field neither key is touched, and a pair already in the file stays.
  if (!list.SortedField.isEmpty()) {
    aIni.WriteString(cDevices, QStringLiteral("SortedField") + Suffix(aPush), list.SortedField);
    aIni.WriteInteger(cDevices, QStringLiteral("SortedDirection") + Suffix(aPush), list.SortedDescending ? 1 : 0);
  }
}

bool TGXProgSettings::WriteMainWindow() {
  TIniFile ini(FFileName);
  WriteList(ini, false);
  WriteList(ini, true);
  bool ok = ini.WriteInteger(cDevices, QStringLiteral("ListWidth"), ListWidth);
  // Bounds is unset when no file was read, unless the caller has filled it since; then the
  // position keys are left alone.
  if (Bounds) {
    // The write stands left of "&& ok" so that it still runs after an earlier one has failed.
    ok = ini.WriteInteger(cMainForm, QStringLiteral("Width"), (*Bounds)[2]) && ok;
    ok = ini.WriteInteger(cMainForm, QStringLiteral("Height"), (*Bounds)[3]) && ok;
    ok = ini.WriteInteger(cMainForm, QStringLiteral("Left"), (*Bounds)[0]) && ok;
    ok = ini.WriteInteger(cMainForm, QStringLiteral("Top"), (*Bounds)[1]) && ok;
  }
  return ok;
}

bool TGXProgSettings::WriteChangeID() { return TIniFile(FFileName).WriteBool(cLan, cChangeID, ChangeID); }

bool TGXProgSettings::WritePush() {
  TIniFile ini(FFileName);
  bool ok = ini.WriteString(cPush, cAddress, Push.Address);
  ok = ini.WriteInteger(cPush, QStringLiteral("PollInterval"), Push.PollInterval) && ok;
  return ini.WriteBool(cPush, QStringLiteral("RunStartup"), Push.RunStartup) && ok;
}

bool TGXProgSettings::WritePushAddressIfNone(const QString &aAddress) {
  TIniFile ini(FFileName);
  // An existing key wins: the call succeeds, and neither the file nor Push.Address changes.
  if (ini.ValueExists(cPush, cAddress)) return true;
  if (!ini.WriteString(cPush, cAddress, aAddress)) return false;
  // Updated only after the write succeeded, so a failure leaves the field as it was.
  Push.Address = aAddress;
  return true;
}

bool TGXProgSettings::WriteServerList() {
  QString text;
  // The last URL gets a line end too, matching what Read splits on: "a" and "b" become
  // 610D0A620D0A. The hexadecimal form keeps the line breaks out of the INI value, which must fit
  // on one line.
  for (const QString &url : Push.ServerList) text += url + QStringLiteral("\r\n");
  return TIniFile(FFileName).WriteString(cPush, cServerList,
                                         QString::fromLatin1(CodePage::StringToAnsi(text).toHex().toUpper()));
}

bool TGXProgSettings::WriteMissingQR() {
  TIniFile ini(FFileName);
  const std::pair<const char *, int> values[] = {{"ScaleToSave", QR.ScaleToSave},
                                                 {"BackgroundColor", QR.BackgroundColor},
                                                 {"ForegroundColor", QR.ForegroundColor},
                                                 {"CornerThickness", QR.CornerThickness}};
  bool ok = true;
  // A key that is present is kept even if Read rejected its number: a ScaleToSave of 0 stays in
  // the file while the field holds 10.
  for (const auto &[name, value] : values)
    if (!ini.ValueExists(cQR, QString::fromLatin1(name))) ok = ini.WriteInteger(cQR, QString::fromLatin1(name), value) && ok;
  return ok;
}

bool TGXProgSettings::WriteMailClient() { return TIniFile(FFileName).WriteInteger(cMail, cMailClient, QR.MailClient); }

bool TGXProgSettings::WriteMissingCloseIfNotResponding() {
  // Asks the disk now instead of using FExisted, and returns before a write could create the file.
  if (!QFileInfo::exists(FFileName)) return false;
  TIniFile ini(FFileName);
  // A key already there counts as success and is not overwritten; otherwise the field's current
  // value is written.
  return ini.ValueExists(cPush, cGrace) || ini.WriteInteger(cPush, cGrace, Push.CloseIfNotRespondingLater);
}

bool TGXProgSettings::WriteMissingParams() {
  if (!QFileInfo::exists(FFileName)) return false;
  TIniFile ini(FFileName);
  return ini.ValueExists(cPush, cParams) || ini.WriteString(cPush, cParams, Push.Params);
}

// ------------------------------------------------------------------------------------------------
// Coded texts

QString TGXProgSettings::Stored(const QString &aSection, const QString &aKey) const {
  // Gives an empty text for a missing key as well; IsStored tells the two cases apart.
  return TIniFile(FFileName).ReadString(aSection, aKey, QString());
}

bool TGXProgSettings::IsStored(const QString &aSection, const QString &aKey) const {
  return TIniFile(FFileName).ValueExists(aSection, aKey);
}

bool TGXProgSettings::Store(const QString &aSection, const QString &aKey, const QString &aText, bool aOwnerOnly) {
  return TIniFile(FFileName, aOwnerOnly).WriteString(aSection, aKey, aText);
}

bool TGXProgSettings::Unstore(const QString &aSection, const QString &aKey) {
  // The owner-only flag is always set here, while Store leaves it to its caller.
  TIniFile ini(FFileName, true);
  // A missing key is already the wanted state, so a repeated call succeeds without deleting.
  return !ini.ValueExists(aSection, aKey) || ini.DeleteKey(aSection, aKey);
}
