#include "uGatrixControlCommands.h"

#include <QStringBuilder>

#include "qvkstrings.h"
#include "uGXHiddenCallback.h"
#include "uGatrixAccLines.h"
#include "uGatrixCommandTools.h"
#include "uGatrixLogCommands.h"
#include "uGatrixOptionCommands.h"
#include "uPushGatrix.h"
#include "uPushGatrixConstants.h"
#include "uPushZKTecoDevice.h"
#include "uTextRules.h"
#include "uLineSeparators.h"

using lineseparators::cAt;

using namespace GXCommands;

namespace {

// The value of the body line Param of a POST command; empty without a body.
QString BodyParam(const TGatrixCommand &c, bool &vHasBody) {
  const QStringList lines = BodyLines(c);
  vHasBody = !lines.isEmpty();
  TStringList body;
  body.AddStrings(lines);
  return body.Values(QStringLiteral("Param"));
}

// "name=value" pieces separated by "@", the empty ones left out.
QStringList Pieces(const QString &aParam) { return aParam.split(cAt, Qt::SkipEmptyParts); }

QString DoorLine(TZKTecoPushDevice *aDevice, int aNumber, const char *aCodeAndWord) {
  return GXControlCommands::DoorEventTime(aDevice->Context()->Clock().WallNow()) % cAt % QString::number(aDevice->DeviceID()) %
         cAt % QString::number(aNumber) % cAt % QLatin1String(aCodeAndWord);
}

// Failure of a door command the terminal's kind cannot take, or that the terminal refused or
// left unanswered: the event with the code as its Result and Param.
void DoorFailed(TGatrixClient &s, TZKTecoPushDevice *aDevice, int aCommand, int aReturn) {
  s.EventList()->Add(aCommand, aDevice->Token(), aReturn, QString::number(aReturn));
}

} // namespace

namespace GXControlCommands {

QString DoorEventTime(TDateTime aNow) { return FormatDateTime(QStringLiteral("dd-mm-yyyy-hh:nn:ss"), aNow); }

void WriteDefaultTimeZones(TZKTecoPushDevice *aDevice) {
  static const char *const days[7] = {"Sun", "Mon", "Tues", "Wed", "Thurs", "Fri", "Sat"};
  QStringList lines;
  if (GXAccLines::IsAccessKind(aDevice)) {
    // That kind's own lines: window 1 always, the others closed.
    for (int uid = 1; uid <= 50; ++uid)
      lines << GXAccLines::TimeZoneLine(QString::number(uid), (uid == 1 ? QStringLiteral("00002359") : QStringLiteral("00000000")).repeated(7));
    QueueAll(aDevice, {{QStringLiteral("dflttz"), lines}, {QStringLiteral("rdtz"), {GXAccLines::QueryTimeZoneLine(QString())}}});
    return;
  }
  for (int uid = 1; uid <= 50; ++uid) {
    const QString end = uid == 1 ? QStringLiteral("2359") : QStringLiteral("0000");
    QString line = QStringLiteral("DATA UPDATE AccTimeZone UID=") + QString::number(uid);
    for (const char *day : days)
      line += QStringLiteral("\t") % QLatin1String(day) % QStringLiteral("Start=0000\t") % QLatin1String(day) %
              QStringLiteral("End=") % end;
    lines << line;
  }
  QueueAll(aDevice, {{QStringLiteral("dflttz"), lines}, {QStringLiteral("rdtz"), {QStringLiteral("DATA QUERY AccTimeZone")}}});
}

void CoreDeviceRestart(TGatrixClient &s, TGatrixCommand &c) {
  if (TZKTecoPushDevice *d = CoreDevice(s, c, "CoreDeviceRestart")) Queue(d, QStringLiteral("dcrstrt"), QStringLiteral("REBOOT"));
}

void CoreClearDevice(TGatrixClient &s, TGatrixCommand &c) {
  TZKTecoPushDevice *d = CoreDevice(s, c, "CoreClearDevice");
  if (!d) return;
  // A clear the terminal's queue does not take leaves the logs and time zones as they are.
  if (!TGatrixClient::ClearDeviceData(d, true)) return;
  // The logs start again from their first record: their read positions with them, or the new
  // records would be taken for ones already read.
  GXLogCommands::ClearLocalLogs(s, d, true, true);
  WriteDefaultTimeZones(d);
}

void CoreDeleteKey(TGatrixClient &s, TGatrixCommand &c) {
  const int key = DecimalToIntDef(c.Param(QStringLiteral("Param")), 0);
  TZKTecoPushDevice *d = CoreDevice(s, c, "CoreDeleteKey");
  // A deletion the terminal's queue does not take is reported as not done.
  if (d && key > 0 && TGatrixClient::DeleteDeviceUser(d, key, true)) {
    s.AddEventInt(d->Token(), ZK_DELETE_KEY, key);
  } else {
    s.AddStatusEvent(c.TokenValue(), 9, key);
  }
}

void CoreOpenDoor(TGatrixClient &s, TGatrixCommand &c, bool aOpen) {
  TZKTecoPushDevice *d = CoreDevice(s, c, "CoreOpenDoor");
  if (!d) return;
  if (!aOpen) {
    if (d->CommandControl(zkccFire, QStringLiteral("dr_cls"), QStringLiteral("UNLOCKTIME=0")))
      s.AddEventInt(d->Token(), ZK_DOOR_CLOSED, 0);
    else
      DoorFailed(s, d, ZK_DOOR_CLOSED, cNoReply);
    return;
  }
  int tag = DecimalToIntDef(c.Param(QStringLiteral("Param")), 0);
  if (tag == 0) tag = -2;
  d->SetTag(tag);
  // The door is announced open once the terminal has opened it (Return 0); anything else is
  // reported as the failure it is.
  TGatrixClientPtr self = s.shared_from_this();
  // The key of this opening, not the terminal's Tag when it answers (a later opening has set it).
  const auto opened = [self, tag](TZKTecoPushDeviceCommandListItem *aItem, TZKTecoPushDevice *aDevice, TqvkCustomStrings *) {
    if (!aDevice) return;
    int ret = cNoReply;
    if (aItem) {
      std::lock_guard<std::recursive_mutex> g(aItem->ItemLock());
      if (const TZKTecoPushDeviceCommandReply *reply = aItem->GetCommandReply(0)) ret = reply->Return();
    }
    if (ret != 0) return DoorFailed(*self, aDevice, ZK_OPEN_DOOR_COMMAND, ret);
    self->AddEventText(aDevice->Token(), GX_EVENT_PASSAGE, DoorLine(aDevice, tag, "28@door_open"));
    self->AddEventInt(aDevice->Token(), ZK_OPEN_DOOR_COMMAND, 0);
    self->DoorOpenDone(aDevice, tag);
  };
  if (!d->CommandControl(zkccDoor, QStringLiteral("dr_opn"), QString(), opened)) DoorFailed(s, d, ZK_OPEN_DOOR_COMMAND, cNoReply);
}

void CoreFireDoor(TGatrixClient &s, TGatrixCommand &c, bool aOpen) {
  TZKTecoPushDevice *d = CoreDevice(s, c, "CoreFireDoor");
  if (!d) return;
  const int number = DecimalToIntDef(c.Param(QStringLiteral("Param")), -1);
  const bool queued = d->CommandControl(zkccFire, aOpen ? QStringLiteral("fr_opn") : QStringLiteral("fr_cls"),
                                        aOpen ? QStringLiteral("UNLOCKTIME=1") : QStringLiteral("UNLOCKTIME=0"),
                                        aOpen ? s.FireOpenDoneCallback() : s.FireCloseDoneCallback()) != nullptr;
  // A terminal kind without door commands has not changed its doors: no line says it has.
  if (queued)
    s.AddEventText(d->Token(), GX_EVENT_PASSAGE, DoorLine(d, number, aOpen ? "219@fire_access" : "30@restore_access"));
}

void CoreUnAlarm(TGatrixClient &s, TGatrixCommand &c) {
  if (TZKTecoPushDevice *d = CoreDevice(s, c, "CoreUnAlarm")) d->CommandControl(zkccAlarm, QStringLiteral("unalrm"), QString());
}

void CoreWriteParams(TGatrixClient &s, TGatrixCommand &c) {
  TZKTecoPushDevice *d = CoreDevice(s, c, "CoreWriteParams");
  const qint64 requested = DecimalToIntDef(c.Param(QStringLiteral("DeviceID")), -1);
  auto answer = [&](int aResult) { s.EventList()->Add(ZK_WRITE_PARAMS, d ? d->Token() : requested, aResult); };
  bool body = false;
  const QStringList pieces = Pieces(BodyParam(c, body));
  if (!d || !body || pieces.isEmpty()) return answer(cParameterError);
  QStringList names;
  for (const QString &p : pieces) {
    // Each piece is one option of the line: a "," would add another of the client's choosing.
    if (!IsLineSafe(p) || p.contains(QLatin1Char(','))) return answer(cParameterError);
    const qsizetype eq = p.indexOf(QLatin1Char('='));
    if (eq >= 0) names << p.left(eq);
  }
  auto waiter = TGXHiddenCallback::Create(d, cWriteParamsTimeout);
  TStringList set;
  set.Add(QStringLiteral("SET OPTIONS ") + pieces.join(QLatin1Char(',')));
  if (!d->AddCommand(QStringLiteral("cwp"), &set, waiter->Callback())) return answer(cNoReply);
  // The read-back refreshes the option cache.
  if (!names.isEmpty()) Queue(d, QStringLiteral("rwp"), QStringLiteral("GET OPTIONS ") + names.join(QLatin1Char(',')));
  answer(waiter->WaitReply() ? waiter->Return() : cNoReply);
}

void CoreIPID(TGatrixClient &s, TGatrixCommand &c) {
  TZKTecoPushDevice *d = CoreDevice(s, c, "CoreIPID");
  if (!d) return;
  bool body = false;
  const QStringList parts = BodyParam(c, body).split(QLatin1Char('='));
  for (int i = 0; i < parts.size() && i < 2; ++i) {
    const QString &part = parts[i];
    if (TGatrixClient::IsIPv4(part)) {
      if (!TGatrixClient::SameIPv4(part, d->IPAddress()))
        GXOptionCommands::WriteOption(s, d, QStringLiteral("IPAddress"), part);
    } else if (const int id = DecimalToIntDef(part, 0); id > 0 && id != d->DeviceID()) {
      GXOptionCommands::WriteOption(s, d, QStringLiteral("DeviceID"), QString::number(id));
    }
  }
}

void CoreWriteParamsDrivers(TGatrixClient &s, TGatrixCommand &c) {
  const qint64 requested = DecimalToIntDef(c.Param(QStringLiteral("DeviceID")), -1);
  TZKTecoPushDevice *d = CoreDevice(s, c, "CoreWriteParamsDrivers");
  bool body = false;
  const QString param = BodyParam(c, body);
  if (!d || !body || param.isEmpty()) return s.EventList()->Add(ZK_WRITE_PARAMS_DRIVERS, requested, cParameterError);
  TStringList settings;
  settings.SetCaseSensitive(false);
  settings.AddStrings(Pieces(param));
  // One byte each on the terminal object's side.
  auto flag = [&](const char *aName) {
    return (DecimalToIntDef(TqvkCustomStrings::Trim(settings.Values(QLatin1String(aName))), 1) & 0xFF) != 0;
  };
  d->SetUseDoorContacts(flag("UseDoorContacts"));
  d->SetShowDoorState(flag("ShowDoorState"));
  s.EventList()->Add(ZK_WRITE_PARAMS_DRIVERS, d->Token(), 0);
}

} // namespace GXControlCommands
