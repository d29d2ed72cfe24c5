#pragma once
// The access and operation records of the terminals, as the core learns them: every record a
// terminal uploads to its AttLog or OpLog table becomes one event 30 of the core's session, whose
// text is an event line "dd-mm-yyyy-hh:nn:ss@<terminal ID>@<key>@<code>@<name>". A run reads the
// records after the session's read positions, maps them to the core's event codes, orders them
// by time, adds the lines the door and wrong-code rules call for (passages, blocked doors,
// brute-force) and queues them.
//
// Read positions. Each terminal has one AttLog and one OpLog position in its database (table
// PolvarMaxLogs, row ID 0), which a restarted server reads again, and each session caches them in
// cells 7 and 8 of the terminal's row in its filtered list. A run stores the new positions before
// it queues the lines; the positions and the lines of one run go together, so a record is handed
// on once. Clearing a log resets its position (uGatrixLogCommands) and bumps the terminal's reset
// count under the client list's lock; a run that read its positions before such a reset writes
// nothing back and hands nothing on, and the next run reads the positions again.
//
// The same unit answers the terminal's replies to the enrolment queries (EnrollReply).
#include <QList>
#include <QString>

#include "datetime.h"

class TGatrixClient;
class TZKTecoPushDevice;
class TZKTecoPushDeviceCommandListItem;

namespace GXCoreEvents {

// One line of a run: its sort key (the record's time as a number) and its event line.
struct TCoreLogLine {
  double Key = 0;
  QString Line;
};
using TCoreLogLines = QList<TCoreLogLine>;

// Event codes of the lines.
constexpr int cCodeBruteKey = 14;
constexpr int cCodeDoorOpened = 15;
constexpr int cCodeDenied = 26;
constexpr int cCodeDoorBroken = 27;
constexpr int cCodeAllowed = 28;
constexpr int cCodeDeniedKey = 29;
constexpr int cCodeDoorClosed = 31;
constexpr int cCodePassage = 32;
constexpr int cCodeDoorBlocked = 33;
constexpr int cCodeDoorButton = 270;
constexpr int cCodeButtonPassage = 271;
// The key of a passage through the door button.
constexpr int cButtonKey = -2147483647 - 1;

// "yyyy-mm-dd hh:nn:ss" as "dd-mm-yyyy-hh:nn:ss"; empty for a text of another form.
QString EventTimeText(const QString &aText);
// "dd-mm-yyyy-hh:nn:ss" (also with "." or blanks) to a date-time; 0 for anything else.
TDateTime ParseEventTime(const QString &aText);
// The sort key of a terminal time: the date-time as 15 significant digits; 0 for no valid time.
double SortKey(const QString &aDeviceTime);

// The code and name of an access record ("@28@ACCESS_ALLOWED"); vKey becomes -3 for an allowed
// access without a key. Every record has a line.
QString AttLogEventPart(int aStatus, int aPin, int aAlcoValue, int &vKey);
// The code and name of an operation record; empty for one the core is not told of.
QString OpLogEventPart(const QString &aOpType, const QString &aValue1);

// The records after the positions, as lines appended to vLines; the positions move to the last
// record read (also past records without a line). True when the position moved.
bool AttLogEvents(TZKTecoPushDevice *aDevice, qint64 &vPosition, TCoreLogLines &vLines);
bool OpLogEvents(TZKTecoPushDevice *aDevice, qint64 &vPosition, TCoreLogLines &vLines);

// Selection sort by key, swapping as it goes (so equal keys may change places); false for none.
bool CoreLogsSort(TCoreLogLines &vLines);
// The door, passage and wrong-code rules over sorted lines; reads and changes the terminal's door
// values. False for no lines.
bool CoreLogsFilter(TZKTecoPushDevice *aDevice, TCoreLogLines &vLines);

// One run for the session (see TGatrixClient::CoreLogs).
bool CoreLogs(TGatrixClient &s);

// The terminal answered an enrolment query whose ID is the enrolment's number in hexadecimal.
void EnrollReply(TGatrixClient &s, TZKTecoPushDeviceCommandListItem *aItem, TZKTecoPushDevice *aDevice);

} // namespace GXCoreEvents
