/*
 * Answers log requests from the server's own copy of a terminal's tables and clears logs or all
 * user data, on the terminal and in that copy. Reading turns the rows of AttLog or OpLog into one
 * JSON array. Clearing that involves the terminal queues its commands first and touches the local
 * tables only once the queue has taken them, so a refused clear leaves both sides as they were.
 * ClearLocalLogs also resets the stored log positions, and ClearDeviceData, which leaves the logs
 * alone, writes administrators back.
 */
#include "uGatrixLogCommands.h"

#include <QStringBuilder>

#include "qvkstrings.h"
#include "uGXZKTecoPushSDKSQLite.h"
#include "uGatrixAccLines.h"
#include "uGatrixCommandTools.h"
#include "uPushGatrix.h"
#include "uPushZKTecoDevice.h"
#include "uPushZKTecoExchanger.h"
#include "uTextRules.h"

using namespace GXCommands;

namespace {

// Without a device or database the list stays empty, so callers can loop over the result without
// testing for that.
std::unique_ptr<TqvkCustomColumnList> ReadTable(TZKTecoPushDevice *aDevice, const QString &aTable,
                                                const QString &aWhere = QString()) {
  std::unique_ptr<TqvkCustomColumnList> rows = NewRowList();
  if (aDevice && aDevice->DB()) aDevice->DB()->QueryTable(aTable, rows.get(), nullptr, QString(), aWhere);
  return rows;
}

// The date and time parts of "yyyy-mm-dd hh:nn:ss" as the records carry them (leading zeros kept).
QString TimeParts(const QString &aTime, const char *const aKeys[6]) {
  // Offset and length of each part: in "2025-01-31 08:05:09" the month is the two characters from
  // 5. JSONNumberText then writes it as 1, and a part missing from a short text as an empty JSON
  // string.
  static const int from[6] = {0, 5, 8, 11, 14, 17};
  static const int size[6] = {4, 2, 2, 2, 2, 2};
  QString r;
  // Each part brings its own leading comma, so the result can only follow another field of the
  // object.
  for (int i = 0; i < 6; ++i)
    r += QStringLiteral(",\"") % QLatin1String(aKeys[i]) % QStringLiteral("\":") % JSONNumberText(aTime.mid(from[i], size[i]));
  return r;
}

// The terminal's in/out state as the SDK reports it.
QString InOutMode(const QString &aStatus, const QString &aPin) {
  QString s = aStatus;
  // Has to come before the next step, which produces 253 itself; the other way round that new 253
  // would end as 164.
  if (s == QLatin1String("253")) s = QStringLiteral("164");
  // Without a user number, 0 and 252 both become 253. With pin 12 a 252 stays as it is, and a 0
  // falls through to the last step and becomes 7.
  if ((s == QLatin1String("252") || s == QLatin1String("0")) && DecimalToIntDef(aPin, 0) == 0) s = QStringLiteral("253");
  if (s == QLatin1String("0")) s = QStringLiteral("7");
  return s;
}

// The records are finished JSON objects and are only joined; without any the answer is "[]".
QString LogArray(const QStringList &aRecords) {
  return QLatin1Char('[') + aRecords.join(QLatin1Char(',')) + QLatin1Char(']');
}

} // namespace

namespace GXLogCommands {

// The pin is written as a JSON string, so its leading zeros survive, while the other values go out
// as numbers where they are integers. A WorkCode that cannot be read becomes 0, but an AlcoValue
// -1, which keeps it apart from a measured 0.
QString AttLogRecord(const TqvkCustomColumnList &aRows, int aRow) {
  static const char *const keys[6] = {"dwYear", "dwMonth", "dwDay", "dwHour", "dwMinute", "dwSecond"};
  auto v = [&](const char *aName) { return aRows.GetCellNameValue(aRow, QLatin1String(aName)); };
  const QString pin = v("Pin");
  return QStringLiteral("{\"dwEnrollNumber\":") % JSONString(pin) % QStringLiteral(",\"dwVerifyMode\":") %
         JSONNumberText(v("Verify")) % QStringLiteral(",\"dwInOutMode\":") % JSONNumberText(InOutMode(v("Status"), pin)) %
         TimeParts(v("AccTime"), keys) % QStringLiteral(",\"dwWorkCode\":") %
         QString::number(DecimalToIntDef(v("WorkCode"), 0)) % QStringLiteral(",\"dwAlcoValue\":") %
         QString::number(DecimalToIntDef(v("AlcoValue"), -1)) % QLatin1Char('}');
}

// OpWho goes out twice: as a number in dwSEnrollNumber, where text that is no number becomes 0,
// and unchanged as a string at the end. The key for the seconds is dwSecs here, not dwSecond as in
// AttLogRecord.
QString OpLogRecord(const TqvkCustomColumnList &aRows, int aRow, int aDeviceID) {
  static const char *const keys[6] = {"dwYear", "dwMonth", "dwDay", "dwHour", "dwMinute", "dwSecs"};
  auto v = [&](const char *aName) { return aRows.GetCellNameValue(aRow, QLatin1String(aName)); };
  const QString who = v("OpWho");
  return QStringLiteral("{\"dwTMachineNumber\":") % QString::number(aDeviceID) % QStringLiteral(",\"dwSEnrollNumber\":") %
         QString::number(DecimalToIntDef(who, 0)) % QStringLiteral(",\"Params4\":") % JSONNumberText(v("Operator")) %
         QStringLiteral(",\"Params1\":") % JSONNumberText(v("Value1")) % QStringLiteral(",\"Params2\":") %
         JSONNumberText(v("Value2")) % QStringLiteral(",\"Params3\":") % JSONNumberText(v("Value3")) %
         QStringLiteral(",\"dwManipulation\":") % JSONNumberText(v("OpType")) % TimeParts(v("OpTime"), keys) %
         QStringLiteral(",\"OpWho\":") % JSONString(who) % QLatin1Char('}');
}

void ReadLogData(TGatrixClient &, TGatrixCommand &c, bool aAccessLog) {
  std::unique_ptr<TqvkCustomColumnList> rows = ReadTable(c.Device, aAccessLog ? QStringLiteral("AttLog") : QStringLiteral("OpLog"));
  QStringList records;
  // Needs c.Device to be set, for either log, although ReadTable would accept none.
  const int id = c.Device->DeviceID();
  for (int i = 0; i < rows->Count(); ++i) records << (aAccessLog ? AttLogRecord(*rows, i) : OpLogRecord(*rows, i, id));
  Answer(c, 0, LogArray(records));
}

void GetGeneralExtLogData(TGatrixClient &, TGatrixCommand &c) { Answer(c, -1); }
void GetSuperLogData2(TGatrixClient &s, TGatrixCommand &c) { GetGeneralExtLogData(s, c); }
void SSR_GetSuperLogData(TGatrixClient &s, TGatrixCommand &c) { GetGeneralExtLogData(s, c); }

// Works on the server's copy only; telling the terminal is up to the caller, who does it
// beforehand.
void ClearLocalLogs(TGatrixClient &s, TZKTecoPushDevice *aDevice, bool aAccessLog, bool aOperationLog) {
  // With neither log chosen, the column list would be empty and the statement below malformed.
  if (!aDevice || !aDevice->DB() || (!aAccessLog && !aOperationLog)) return;
  // The deletion, the reset and the new reset count go together under the client list's lock:
  // a translation that read positions before them stores none after them (uGatrixCoreEvents).
  std::unique_lock<std::recursive_mutex> g;
  // The mutex is recursive, so a caller that already holds it can come here. Without a parent
  // there is no lock and no position reset.
  if (s.Parent()) g = std::unique_lock<std::recursive_mutex>(s.Parent()->Lock());
  QStringList columns;
  if (aAccessLog) {
    aDevice->DB()->DeleteFromTable(QStringLiteral("AttLog"), QString());
    columns << QStringLiteral("AttLog");
  }
  if (aOperationLog) {
    aDevice->DB()->DeleteFromTable(QStringLiteral("OpLog"), QString());
    columns << QStringLiteral("OpLog");
  }
  // Only the cleared logs start again; the position of the other one stays where it is.
  QStringList sets;
  for (const QString &col : columns) sets << col + QStringLiteral("=0");
  // One row with ID 0 holds the positions, created on first use and updated afterwards. For the
  // access log alone this gives INSERT INTO PolvarMaxLogs(ID,AttLog)VALUES(0,0) ON CONFLICT(ID) DO
  // UPDATE SET AttLog=0; each further log adds a column, a zero and an assignment.
  aDevice->DB()->Send(QStringLiteral("INSERT INTO PolvarMaxLogs(ID,") + columns.join(QLatin1Char(',')) +
                      QStringLiteral(")VALUES(0") + QStringLiteral(",0").repeated(columns.size()) +
                      QStringLiteral(") ON CONFLICT(ID) DO UPDATE SET ") + sets.join(QLatin1Char(',')));
  // Still under the lock taken above, so deletion and reset appear as one step to others that take
  // it.
  if (s.Parent()) s.Parent()->ResetLogPositions(aDevice);
}

// A clear the terminal's queue does not take fails, and nothing is cleared here either.
void ClearData(TGatrixClient &s, TGatrixCommand &c) {
  // 1 clears both logs, 5 the user data as well, with the administrators kept. Any other value, or
  // one that is no number, clears nothing and is still answered with 0.
  switch (DecimalToIntDef(c.Param(QStringLiteral("DataFlag")), 0)) {
  case 1:
    if (!Queue(c.Device, QStringLiteral("cleardt"), QStringLiteral("CLEAR LOG"))) return Answer(c, cNoReply);
    ClearLocalLogs(s, c.Device, true, true);
    break;
  case 5:
    if (!TGatrixClient::ClearDeviceData(c.Device, true)) return Answer(c, cNoReply);
    ClearLocalLogs(s, c.Device, true, true);
    break;
  default:
    break;
  }
  Answer(c, 0);
}

void ClearKeeperData(TGatrixClient &s, TGatrixCommand &c) {
  // Same steps as DataFlag 5 in ClearData: the user data goes first, and if the queue refuses
  // that, the logs stay too.
  if (!TGatrixClient::ClearDeviceData(c.Device, true)) return Answer(c, cNoReply);
  ClearLocalLogs(s, c.Device, true, true);
  Answer(c, 0);
}

void ClearSLog(TGatrixClient &s, TGatrixCommand &c) {
  if (!Queue(c.Device, QStringLiteral("cleardt"), QStringLiteral("CLEAR LOG"))) return Answer(c, cNoReply);
  // Only the AttLog copy and its position are reset; the local OpLog rows stay.
  ClearLocalLogs(s, c.Device, true, false);
  Answer(c, 0);
}

void ClearGLog(TGatrixClient &s, TGatrixCommand &c) {
  // Local only: nothing is queued for the terminal, so there is no failure to answer.
  ClearLocalLogs(s, c.Device, false, true);
  Answer(c, 0);
}

} // namespace GXLogCommands

// ---------------------------------------------------------------------------------------------

namespace {

// The access-control kind's clearing: its user tables emptied (it knows no "CLEAR DATA"), the
// administrators written back in its own lines with the zones they had, and the copy read back.
bool ClearAccessKindData(TZKTecoPushDevice *aDevice, TqvkCustomColumnList &aAdmins) {
  // Read before anything is deleted, since UserAuthorize is among the tables emptied at the end.
  std::unique_ptr<TqvkCustomColumnList> zones = ReadTable(aDevice, QStringLiteral("UserAuthorize"));
  QStringList lines;
  int count = 0;
  for (int i = 0; i < aAdmins.Count(); ++i) {
    const QString pin = aAdmins.GetCellNameValue(i, QStringLiteral("Pin"));
    // The privilege sent includes the disabled state: Pri 14 with Disable 1 goes out as 15.
    const TGXCommandLine user = GXAccLines::UserLine(
        pin, aAdmins.GetCellNameValue(i, QStringLiteral("Name")), aAdmins.GetCellNameValue(i, QStringLiteral("Passwd")),
        aAdmins.GetCellNameValue(i, QStringLiteral("Card")),
        DecimalToIntDef(aAdmins.GetCellNameValue(i, QStringLiteral("Pri")), 0) +
            (aAdmins.GetCellNameValue(i, QStringLiteral("Disable")) == QLatin1String("1") ? 1 : 0));
    // An administrator without a pin, or whose line fails the IsSafe test, is not written back and
    // not counted.
    if (pin.isEmpty() || !user.IsSafe()) continue;
    QStringList own;
    // Collects the zones of this pin only, so each administrator gets back the ones held before.
    for (int z = 0; z < zones->Count(); ++z)
      if (zones->GetCellNameValue(z, QStringLiteral("Pin")) == pin)
        own << zones->GetCellNameValue(z, QStringLiteral("AuthorizeTimezoneId"));
    lines << user.Text() << GXAccLines::AuthorizeLines(pin, own);
    // Counts administrators, not lines, because one of them can take several lines.
    ++count;
  }
  QList<QPair<QString, QStringList>> commands{{QStringLiteral("cleardt"), GXAccLines::ClearUserLines()}};
  if (!lines.isEmpty()) commands.append({QStringLiteral("admusr") + QString::number(count), lines});
  // Both queries are queued after the clear and the administrators' return, so their answers
  // describe the new state and can refill the tables emptied below.
  commands.append({QStringLiteral("chku0"), {GXAccLines::QueryUserLine(QString())}});
  commands.append({QStringLiteral("chku0"), {GXAccLines::QueryAuthorizeLine(QString())}});
  if (!QueueAll(aDevice, commands)) return false;
  for (const char *table : {"USER", "BioData", "FVein", "Face", "FP", "UserAuthorize"})
    aDevice->DB()->DeleteFromTable(QLatin1String(table), QString());
  return true;
}

} // namespace

// True means that the commands were queued and the local tables emptied, not that the terminal has
// carried them out. The logs are not touched; callers clear them with ClearLocalLogs.
bool TGatrixClient::ClearDeviceData(TZKTecoPushDevice *aDevice, bool aKeepAdmins) {
  if (!aDevice || !aDevice->DB()) return false;
  // Has to be read before the tables are emptied. The condition covers 14 and also 15, the value a
  // disabled administrator of level 14 has. Without aKeepAdmins the list is empty and nobody is
  // written back.
  std::unique_ptr<TqvkCustomColumnList> admins =
      aKeepAdmins ? ReadTable(aDevice, QStringLiteral("USER"), QStringLiteral("Pri>13")) : NewRowList();
  if (GXAccLines::IsAccessKind(aDevice)) return ClearAccessKindData(aDevice, *admins);
  // The administrators go back to the terminal and into the table, without the server's own
  // row hash (found by name: rows leave out empty columns, so positions differ from row to row).
  std::unique_ptr<TqvkCustomColumnList> rows = NewRowList();
  QStringList lines;
  for (int i = 0; i < admins->Count(); ++i) {
    QStringList names, values;
    // A row that cannot be read, or has a value that would break the command line, is left out on
    // both sides.
    if (!admins->GetCells(i, names, values) || names.isEmpty() || !AreLineSafe(values)) continue;
    QStringList cells;
    for (qsizetype j = 0; j < names.size(); ++j) {
      if (names[j].compare(QLatin1String("hash"), Qt::CaseInsensitive) == 0) continue;
      // The first column is sent as PIN whatever the table calls it, so the pin has to be the
      // first cell of a row.
      cells << (j == 0 ? QStringLiteral("PIN") : names[j]) + QLatin1Char('=') + values[j];
    }
    // The same cells serve the local table and the terminal's line, so both end up with the same
    // administrators.
    rows->Add(cells.join(QLatin1Char('\t')));
    lines << QStringLiteral("DATA UPDATE USERINFO ") + cells.join(QLatin1Char('\t'));
  }
  // The clear and the administrators' return go to the terminal together or not at all: a clear
  // without them would leave the terminal without its administrators.
  QList<QPair<QString, QStringList>> commands{{QStringLiteral("cleardt"), {QStringLiteral("CLEAR DATA")}}};
  if (!lines.isEmpty()) commands.append({QStringLiteral("admusr") + QString::number(lines.size()), lines});
  if (!QueueAll(aDevice, commands)) return false;
  // Reached only after the queue took the commands; emptying earlier would lose the local users
  // when it refuses.
  for (const char *table : {"USER", "BioData", "FVein", "Face", "FP"})
    aDevice->DB()->DeleteFromTable(QLatin1String(table), QString());
  if (lines.isEmpty()) return true;
  TZKTecoPushDeviceExchanger *ex = aDevice->Exchanger();
  // The rows carry the terminal's field names, such as PIN, so the exchanger's aliases are passed
  // along when there is an exchanger.
  aDevice->DB()->UpdateTable(QStringLiteral("USER"), rows.get(), ex ? ex->Aliases() : nullptr);
  return true;
}
