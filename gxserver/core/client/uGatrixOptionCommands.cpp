#include "uGatrixOptionCommands.h"

#include <QStringBuilder>

#include <climits>

#include "qvkstrings.h"
#include "uGXHiddenCallback.h"
#include "uGXZKTecoPushSDKSQLite.h"
#include "uGatrixCommandTools.h"
#include "uPushGatrix.h"
#include "uPushZKTecoAcc.h"
#include "uPushZKTecoDevice.h"
#include "uPushZKTecoExchanger.h"
#include "uTextRules.h"

using namespace GXCommands;

namespace {

const QString cIPAddress = QStringLiteral("IPAddress");
const QString cDeviceID = QStringLiteral("DeviceID");

// The terminal's rows in the session's filtered list and in the connected list follow a changed
// address (cell 4) or ID (cell 1).
void ApplyIPAddress(TGatrixClient &s, TZKTecoPushDevice *aDevice, const QString &aValue) {
  aDevice->SetIPAddress(aValue);
  s.SetDeviceListCell(aDevice, s.DeviceList(), aValue, 4);
  if (s.Parent()) s.SetDeviceListCell(aDevice, s.Parent()->ConnectedDeviceList(), aValue, 4);
}

void ApplyDeviceID(TGatrixClient &s, TZKTecoPushDevice *aDevice, const QString &aValue) {
  const int id = DecimalToIntDef(aValue, 0);
  aDevice->SetDeviceID(id);
  s.SetDeviceListCell(aDevice, s.DeviceList(), QString::number(id), 1);
  if (s.Parent()) s.SetDeviceListCell(aDevice, s.Parent()->ConnectedDeviceList(), QString::number(id), 1);
}

// Queues the write and the read-back together (so they go out on consecutive polls) and waits
// for both; the terminal's answer to the write, cNoReply when none came in time.
int WriteOptions(TZKTecoPushDevice *aDevice, const QString &aSetLine, const QString &aGetLine,
                 const std::shared_ptr<TGXHiddenCallback> &aReadBack) {
  auto write = TGXHiddenCallback::Create(aDevice, GXOptionCommands::cOptionWriteTimeout);
  TStringList set, get;
  set.Add(aSetLine);
  get.Add(aGetLine);
  if (!aDevice->AddCommand(QStringLiteral("setopt"), &set, write->Callback())) return cNoReply;
  const bool readBack = aDevice->AddCommand(QStringLiteral("getopt"), &get, aReadBack->Callback()) != nullptr;
  const int result = write->WaitReply() ? write->Return() : cNoReply;
  if (readBack) aReadBack->WaitReply();
  return result;
}

// A count of rows of the terminal database; 0 when it cannot be read.
qint64 CountRows(TZKTecoPushDevice *aDevice, const QString &aTable, const QString &aWhere = QString()) {
  if (!aDevice || !aDevice->DB()) return 0;
  std::unique_ptr<TqvkCustomColumnList> rows = NewRowList();
  aDevice->DB()->QueryTable(aTable, rows.get(), nullptr, QStringLiteral("COUNT(*) AS n"), aWhere);
  return rows->Count() > 0 ? DecimalToInt64Def(rows->GetCellNameValue(0, QStringLiteral("n")), 0) : 0;
}

// The door status after a status query of the terminal; 0 when it did not answer in time.
int QueryDoorStatus(TZKTecoPushDevice *aDevice, int aTimeoutMs) {
  auto waiter = TGXHiddenCallback::Create<TGXACStatusHiddenCallback>(aDevice, QStringList(), aTimeoutMs);
  // A terminal kind without status commands queues nothing: nothing to wait for.
  if (!aDevice->CommandControl(zkccStatus, QStringLiteral("acsts"), QString(), waiter->Callback())) return 0;
  waiter->WaitReply();
  TStringList result;
  result.AddStrings(waiter->ResultLines());
  return DecimalToIntDef(result.Values(QStringLiteral("DoorStatus")), 0);
}

QString StateData(bool aState) { return QStringLiteral("{\"State\":") + (aState ? QLatin1Char('1') : QLatin1Char('0')) + QLatin1Char('}'); }

QString ValueData(const QString &aValue) { return QStringLiteral("{\"dwValue\":") + aValue + QLatin1Char('}'); }

} // namespace

namespace GXOptionCommands {

void ReadOptionCommand(TGatrixClient &, TGatrixCommand &c, const QString &aOption, const QString &aKey) {
  if (!IsLineSafe(aOption)) return Answer(c, cParameterError);
  const QString value = GXOptions::GetOption(c.Device, aOption);
  Answer(c, 0, QStringLiteral("{") % JSONString(aKey) % QLatin1Char(':') % JSONString(value) % QLatin1Char('}'));
}

void IsTFTMachine(TGatrixClient &, TGatrixCommand &c) {
  Answer(c, DecimalToIntDef(GXOptions::GetOption(c.Device, QStringLiteral("isTFT")), INT_MIN));
}

void GetSysOptions(TGatrixClient &, TGatrixCommand &c) {
  const QString names = c.Param(QStringLiteral("Options"));
  if (!IsLineSafe(names)) return Answer(c, cParameterError);
  // Each pair escaped on its own; the pairs are joined by an escaped line break.
  QStringList pairs;
  for (const QString &p : GXOptions::GetOptionPairs(c.Device, names)) pairs << TqvkObject::NormalizeJSONString(p);
  Answer(c, 0, QStringLiteral("{\"Values\":\"") + pairs.join(QStringLiteral("\\n")) + QStringLiteral("\"}"));
}

void SetSysOption(TGatrixClient &s, TGatrixCommand &c) {
  const QString option = c.Param(QStringLiteral("Option"));
  const QString value = c.Param(QStringLiteral("Value"));
  // One option: a "," would add another one and an "=" in the name another value.
  if (!IsLineSafe(option) || !IsLineSafe(value) || option.contains(QLatin1Char(',')) ||
      option.contains(QLatin1Char('=')) || value.contains(QLatin1Char(',')))
    return Answer(c, cParameterError);
  Answer(c, WriteOption(s, c.Device, option, value));
}

int WriteOption(TGatrixClient &s, TZKTecoPushDevice *aDevice, const QString &aOption, const QString &aValue) {
  auto readBack = TGXHiddenCallback::Create<TGXSetOptionsHiddenCallback>(aDevice, QStringList(), cOptionWriteTimeout);
  const int result = WriteOptions(aDevice, QStringLiteral("SET OPTIONS ") + aOption + QLatin1Char('=') + aValue,
                                  QStringLiteral("GET OPTIONS ") + aOption, readBack);
  // The cached address and ID are applied after every write, whichever option it was.
  TqvkCustomColumnList rows;
  rows.SetColumnSeparator(QLatin1Char('\t'));
  rows.SetNameValueSeparator(QLatin1Char('\t'));
  rows.AddStrings(readBack->ResultLines());
  for (int i = 0; i < rows.Count(); ++i) {
    const QString name = rows.GetCellNameValue(i, QStringLiteral("OptionName"));
    const QString v = rows.GetCellNameValue(i, QStringLiteral("OptionValue"));
    if (name == cIPAddress)
      ApplyIPAddress(s, aDevice, v);
    else if (name == cDeviceID)
      ApplyDeviceID(s, aDevice, v);
  }
  return result;
}

void SetSysOptions(TGatrixClient &s, TGatrixCommand &c) {
  const QString options = c.Param(QStringLiteral("Options"));
  if (options.isEmpty()) return Answer(c, 0);
  if (!IsLineSafe(options)) return Answer(c, cParameterError);
  QStringList names;
  bool ip = false, id = false;
  for (const QString &pair : options.split(QLatin1Char(','))) {
    const qsizetype eq = pair.indexOf(QLatin1Char('='));
    if (eq < 0) continue;
    const QString name = pair.left(eq);
    names << name;
    ip = ip || name.compare(cIPAddress, Qt::CaseInsensitive) == 0;
    id = id || name.compare(cDeviceID, Qt::CaseInsensitive) == 0;
  }
  if (names.isEmpty()) return Answer(c, 0);
  auto readBack = TGXHiddenCallback::Create(c.Device, cOptionWriteTimeout);
  const int result = WriteOptions(c.Device, QStringLiteral("SET OPTIONS ") + options,
                                  QStringLiteral("GET OPTIONS ") + names.join(QLatin1Char(',')), readBack);
  if (TZKTecoPushDeviceExchanger *ex = c.Device->Exchanger()) {
    const QMap<QString, QString> cached = ex->ReadOptions({cIPAddress, cDeviceID});
    if (ip && cached.contains(cIPAddress)) ApplyIPAddress(s, c.Device, cached.value(cIPAddress));
    if (id && cached.contains(cDeviceID)) ApplyDeviceID(s, c.Device, cached.value(cDeviceID));
  }
  Answer(c, result);
}

void GetDeviceInfo(TGatrixClient &, TGatrixCommand &c) {
  switch (DecimalToIntDef(c.Param(QStringLiteral("dwInfo")), -1)) {
  case 1:
    return Answer(c, 0, ValueData(QStringLiteral("500")));
  case 2:
    return Answer(c, 0, ValueData(c.Token));
  default:
    // No value is known for other items: a failure rather than an empty value.
    return Answer(c, cParameterError);
  }
}

void GetDeviceStatus(TGatrixClient &, TGatrixCommand &c) {
  const int status = DecimalToIntDef(c.Param(QStringLiteral("dwStatus")), -1);
  qint64 value = -1;
  if (status >= 1 && status <= 68 && status != 65) {
    switch (status) {
    case 2:
      value = CountRows(c.Device, QStringLiteral("USER"));
      break;
    case 3:
      value = CountRows(c.Device, QStringLiteral("FP"));
      break;
    case 4:
      // Terminals write an empty card or "0" for none.
      value = CountRows(c.Device, QStringLiteral("USER"), QStringLiteral("Card<>'' AND Card<>'0'"));
      break;
    case 21:
      value = CountRows(c.Device, QStringLiteral("BioData"), QStringLiteral("Type=9 OR Type=2"));
      break;
    default:
      value = 0;
      break;
    }
  }
  Answer(c, 0, ValueData(QString::number(value)));
}

void GetDeviceTime(TGatrixClient &, TGatrixCommand &c) {
  const TDateTime t = c.Device->LastRequest();
  int y, mo, d, h, mi, sec, ms;
  DecodeDate(t, y, mo, d);
  DecodeTime(t, h, mi, sec, ms);
  Answer(c, 0,
         QStringLiteral("{\"dwYear\":%1,\"dwMonth\":%2,\"dwDay\":%3,\"dwHour\":%4,\"dwMinute\":%5,\"dwSecond\":%6}")
             .arg(y)
             .arg(mo)
             .arg(d)
             .arg(h)
             .arg(mi)
             .arg(sec));
}

void GetDoorState(TGatrixClient &, TGatrixCommand &c) {
  const int status = QueryDoorStatus(c.Device, cDoorStateTimeout);
  Answer(c, 0, StateData(status == 1 || status == 2));
}

void GetFireAlarmDoorState(TGatrixClient &, TGatrixCommand &c) {
  // The access-control kind answers no status query: it is in the free access it last confirmed.
  if (const auto *acc = dynamic_cast<const TZKTecoPushDeviceAcc *>(c.Device->Exchanger()))
    return Answer(c, 0, StateData(acc->FreeAccess()));
  const int status = QueryDoorStatus(c.Device, cFireDoorStateTimeout);
  Answer(c, 0, StateData(status == 2 || status == 3));
}

void FireAlarmDoor(TGatrixClient &, TGatrixCommand &c, bool aOpen) {
  const QString unlock = aOpen ? QStringLiteral("UNLOCKTIME=1") : QStringLiteral("UNLOCKTIME=0");
  if (dynamic_cast<const TZKTecoPushDeviceAcc *>(c.Device->Exchanger())) {
    // That kind's state is what it confirms: the answer waits for it, and says what the terminal
    // said (its refusal too).
    auto waiter = TGXHiddenCallback::Create(c.Device, cFireDoorStateTimeout);
    if (!c.Device->CommandControl(zkccFire, QStringLiteral("firedoor"), unlock, waiter->Callback())) return Answer(c, cNoReply);
    return Answer(c, waiter->WaitReply() ? waiter->Return() : cNoReply);
  }
  const bool queued = c.Device->CommandControl(zkccFire, QStringLiteral("firedoor"), unlock) != nullptr;
  Answer(c, ControlAnswer(c.Device, queued));
}

void SSR_StopAlarm(TGatrixClient &, TGatrixCommand &c) {
  Answer(c, ControlAnswer(c.Device, c.Device->CommandControl(zkccAlarm, QStringLiteral("unalrm"), QString()) != nullptr));
}

void RestartDevice(TGatrixClient &, TGatrixCommand &c) {
  Answer(c, Queue(c.Device, QStringLiteral("dcrstrt"), QStringLiteral("REBOOT")) ? 0 : cNoReply);
}

void WaitFor(TGatrixClient &, TGatrixCommand &c) {
  const qint64 seconds = DecimalToIntDef(c.Param(QStringLiteral("Timeout")), 0);
  // 0 or less has no limit of its own: the waiter bounds it by the longest wait of any command.
  const int ms = int(qBound<qint64>(0, seconds * 1000, qint64(INT_MAX)));
  // The queue sends oldest first: this reply comes after the terminal fetched everything queued
  // before it. (Each of those commands answers its own outcome to the client that sent it.)
  Answer(c, WaitForQueued(c.Device, QStringLiteral("chk") + c.Cmd, ms, {}) ? 0 : cNoReply);
}

void CoreExclusiveAccess(TGatrixClient &s, TGatrixCommand &c) {
  TZKTecoPushDevice *device = nullptr;
  if (!s.FindDevice(c.Token, device) || !s.Parent()) return Answer(c, -1);
  bool ok;
  if (c.Param(QStringLiteral("Value")) == QLatin1String("1"))
    ok = s.Parent()->AddExclusiveDevice(&s, device) >= 0;
  else
    ok = s.Parent()->DeleteExclusiveDevice(&s, device);
  Answer(c, ok ? 0 : -1);
}

} // namespace GXOptionCommands

// ---------------------------------------------------------------------------------------------

void TGatrixClient::SetDeviceListCell(TZKTecoPushDevice *aDevice, TGatrixDeviceList *aList, const QString &aValue,
                                      int aColumn) {
  if (!aDevice || !aList || !FParent) return;
  std::lock_guard<std::recursive_mutex> g(FParent->Lock());
  const int row = aList->IndexOfDevice(aDevice);
  // A disconnected terminal's row is empty and stays so.
  if (row < 0 || aList->GetCellCount(row) == 0) return;
  aList->SetCell(row, aColumn, aValue);
}
