/*
 * Turns the attendance and operation records kept for a terminal into the "@"-separated event
 * lines the core reads, and reports finished enrolments to the client. A run goes terminal by
 * terminal: take the read positions from the session's cache or the database, read newer records,
 * store the new positions, sort the lines by time, apply the door and wrong-code rules, queue what
 * remains. Those rules keep part of their state on the terminal object, so one run affects the
 * next. Positions are compared and saved under the client list's lock, while the record queries
 * run outside it.
 */
#include "uGatrixCoreEvents.h"

#include <QRegularExpression>
#include <QStringBuilder>

#include <climits>
#include <cstdlib>
#include <mutex>

#include "formatsettings.h"
#include "qvkstrings.h"
#include "uGXZKTecoPushSDKSQLite.h"
#include "uGatrixCommandTools.h"
#include "uGatrixEnrollCommands.h"
#include "uGatrixTableCommands.h"
#include "uPushGatrix.h"
#include "uPushGatrixConstants.h"
#include "uPushZKTecoDevice.h"
#include "uPushZKTecoExchanger.h"
#include "uTextRules.h"
#include "uLineSeparators.h"

using lineseparators::cAt;

using namespace GXCommands;

namespace {

const QString cEventTimeFormat = QStringLiteral("dd-mm-yyyy-hh:nn:ss");
// Cells of a session's terminal row that cache the read positions.
constexpr int cAttLogCell = 7;
constexpr int cOpLogCell = 8;

// A value from a terminal placed in an event line: an "@" inside it would shift the fields the
// core reads (a forged code or name), so it cannot stand there.
QString LineField(const QString &aText) {
  // One character is replaced by one, so the text keeps its length: "7@28" becomes "7_28" and
  // stays a single field.
  QString r = aText;
  r.replace(cAt, QLatin1Char('_'));
  return r;
}

bool AllowedStatus(int aStatus) { return aStatus == GXCoreEvents::cCodeAllowed || aStatus == -GXCoreEvents::cCodeAllowed; }

// The codes that the filter treats as an access attempt. The plain numbers are those
// AttLogEventPart writes, so a new access code there needs a case here too, or its line goes to
// OtherLine and leaves the terminal's last-access tag unchanged.
bool AccessCode(int aCode) {
  switch (aCode) {
  case GXCoreEvents::cCodeDenied:
  case GXCoreEvents::cCodeAllowed:
  case GXCoreEvents::cCodeDeniedKey:
  case 65565:
  case 524317:
  case 1048605:
  case 16777245:
  case 33554461:
  case 67108893:
  case 134217757:
    return true;
  default:
    return false;
  }
}

std::unique_ptr<TqvkCustomColumnList> QueryRows(TZKTecoPushDevice *aDevice, const QString &aSQL,
                                                const QVariantList &aParams = {}) {
  // A missing terminal or database gives an empty list rather than null, so callers need only test
  // Count().
  std::unique_ptr<TqvkCustomColumnList> rows = NewRowList();
  if (aDevice && aDevice->DB()) aDevice->DB()->Query(aSQL, aParams, rows.get());
  return rows;
}

bool HasColumn(TZKTecoPushDevice *aDevice, const QString &aTable, const QString &aColumn) {
  std::unique_ptr<TqvkCustomColumnList> rows =
      QueryRows(aDevice, QStringLiteral("SELECT name FROM pragma_table_info(?) WHERE name=? COLLATE NOCASE"), {aTable, aColumn});
  return rows->Count() > 0;
}

// The ID of the last row read (aDefault when it is no number).
qint64 LastID(const TqvkCustomColumnList &aRows, qint64 aDefault) {
  // The last row holds the highest ID only because the record queries end in ORDER BY ID.
  return aRows.Count() == 0 ? aDefault : DecimalToInt64Def(aRows.GetCellNameValue(aRows.Count() - 1, QStringLiteral("ID")), aDefault);
}

} // namespace

namespace GXCoreEvents {

// =============================================================================================
// Times

QString EventTimeText(const QString &aText) {
  static const QRegularExpression separators(QStringLiteral("[- ]"));
  // "2024-01-31 08:15:00" splits into 2024, 01, 31 and 08:15:00 and comes back as
  // "31-01-2024-08:15:00". Text with any other number of parts gives an empty string.
  const QStringList p = aText.split(separators);
  if (p.size() != 4) return QString();
  return p[2] % QLatin1Char('-') % p[1] % QLatin1Char('-') % p[0] % QLatin1Char('-') % p[3];
}

// Reads back the form EventTimeText writes: "31-01-2024-08:15:00" gives six numbers, day first. 0
// stands for no valid time; a fraction of a second makes a seventh part and so gives 0 too.
TDateTime ParseEventTime(const QString &aText) {
  if (TqvkCustomStrings::Trim(aText).isEmpty()) return 0;
  static const QRegularExpression separators(QStringLiteral("[. :-]"));
  const QStringList p = aText.split(separators);
  if (p.size() != 6) return 0;
  static const int lo[6] = {1, 1, 0, 0, 0, 0};
  static const int hi[6] = {31, 12, 65535, 23, 59, 59};
  int v[6];
  for (int i = 0; i < 6; ++i) {
    v[i] = DecimalToIntDef(p[i], -1);
    // Text that is no number became -1, below every lower bound, so this one test refuses it too.
    // A day the month does not have, such as 31-02, passes here and is refused by TryEncodeDate.
    if (v[i] < lo[i] || v[i] > hi[i]) return 0;
  }
  TDateTime date, time;
  if (!TryEncodeDate(v[2], v[1], v[0], date) || !TryEncodeTime(v[3], v[4], v[5], 0, time)) return 0;
  return date + time;
}

double SortKey(const QString &aDeviceTime) {
  const TDateTime t = TZKTecoPushDeviceExchanger::DeviceTimeToDateTimeDef(aDeviceTime);
  // The trip through 15 significant digits removes differences in the last bits of the double, so
  // times that agree to that precision get equal keys.
  return QString::number(t, 'g', 15).toDouble();
}

// =============================================================================================
// Mapping

QString AttLogEventPart(int aStatus, int aPin, int aAlcoValue, int &vKey) {
  // The result starts at the code field, and vKey is the key the caller puts in front of it. It is
  // the Pin except for an allowed access without one: status 255 with Pin 0 gives key -3 and
  // "@28@ACCESS_ALLOWED".
  vKey = aPin;
  switch (aStatus) {
  case 14:
    return QStringLiteral("@14@BRUTE_KEY");
  case 68:
    return QStringLiteral("@16777245@ACCESS_DENIED_TEMP");
  case 69:
    return QStringLiteral("@33554461@ACCESS_DENIED_MASK");
  case 70:
    return QStringLiteral("@67108893@ACCESS_DENIED_ALCO_EXCEEDED");
  case 71:
  case 73:
    return QStringLiteral("@134217757@ACCESS_DENIED_ALCO_NO_SIGNAL");
  case 72:
  case 255:
    if (aPin == 0) vKey = -3;
    return QStringLiteral("@28@ACCESS_ALLOWED");
  case 164:
  case 253:
    return QStringLiteral("@65565@ACCESS_DENIED");
  case 252:
    return aPin > 0 ? QStringLiteral("@524317@ACCESS_DENIED") : QStringLiteral("@26@ACCESS_DENIED");
  case 254:
    return QStringLiteral("@1048605@ACCESS_DENIED");
  default:
    if (aPin <= 0) return QStringLiteral("@26@ACCESS_DENIED");
    // Reached only with a Pin above 0. Status 0 with an alcohol value of -2 gets the no-signal
    // code; with any other value it becomes code 29.
    if (aStatus == 0 && aAlcoValue == -2) return QStringLiteral("@134217757@ACCESS_DENIED_ALCO_NO_SIGNAL");
    return QStringLiteral("@29@ACCESS_DENIED");
  }
}

QString OpLogEventPart(const QString &aOpType, const QString &aValue1) {
  bool number = false;
  // An empty result means the record is no event for the core. Type 3 is told apart by its first
  // value: 55 there gives "@149@Device_broken", while an unlisted value gives nothing.
  const int op = TqvkCustomStrings::Trim(aOpType).toInt(&number);
  if (!number) return QString();
  switch (op) {
  case 0:
    return QStringLiteral("@203@startup");
  case 3:
    switch (DecimalToIntDef(TqvkCustomStrings::Trim(aValue1), 0)) {
    case 54:
      return QStringLiteral("@27@Door_broken");
    case 55:
      return QStringLiteral("@149@Device_broken");
    case 56:
      return QStringLiteral("@152@Device_restored");
    case 65535:
      return QStringLiteral("@8301@Alarm_canceled");
    default:
      return QString();
    }
  case 4:
    return QStringLiteral("@84@Local_prog");
  case 54:
    return QStringLiteral("@27@Door_broken");
  case 100:
    return QStringLiteral("@31@Door_closed");
  case 101:
    return QStringLiteral("@15@Door_opened");
  case 102:
    return QStringLiteral("@270@Door_button");
  default:
    return QString();
  }
}

// =============================================================================================
// Reading the records

bool AttLogEvents(TZKTecoPushDevice *aDevice, qint64 &vPosition, TCoreLogLines &vLines) {
  // vPosition is the highest ID already handled. It changes only when the result is true, so a
  // failed or empty read leaves the caller's position where it was.
  const qint64 n = vPosition;
  // A normal access (status 0) with the verify mode the user has and a non-negative alcohol
  // value is not an event for the core. The access-control kind keeps no alcohol value: there
  // the alcohol test is left out, and a normal access is still no event.
  const bool alcohol = HasColumn(aDevice, QStringLiteral("AttLog"), QStringLiteral("AlcoValue"));
  // The inner query collects the normal accesses to leave out, the outer one takes the other
  // records after the position; both placeholders get the same n. The position moves to the last
  // row returned: with 11 an event and 12 a normal access it becomes 11, and 12 is examined again
  // next time.
  const QString sql = QStringLiteral("SELECT ID,Pin,AccTime,Status") %
                      (alcohol ? QStringLiteral(",AlcoValue") : QString()) %
                      QStringLiteral(" FROM AttLog WHERE ID NOT IN (SELECT L.ID FROM AttLog AS L INNER JOIN USER AS U "
                                     "ON L.Pin=U.Pin WHERE L.Status = 0 AND L.Verify = U.Verify AND L.ID>?") %
                      (alcohol ? QStringLiteral(" AND L.AlcoValue >= 0") : QString()) %
                      QStringLiteral(") AND ID>? ORDER BY ID");
  std::unique_ptr<TqvkCustomColumnList> rows = QueryRows(aDevice, sql, {n, n});
  const qint64 m = LastID(*rows, n);
  if (rows->Count() == 0 || m <= n) return false;
  vPosition = m;
  const QString id = QString::number(aDevice->DeviceID());
  for (int r = 0; r < rows->Count(); ++r) {
    auto v = [&](const char *aName) { return rows->GetCellNameValue(r, QLatin1String(aName)); };
    const QString time = v("AccTime");
    int key = 0;
    // An unreadable status becomes INT_MIN, which matches no case, instead of 0, which would pass
    // for a normal access. The alcohol default 0 cannot be mistaken for the -2 of a missing
    // signal.
    const QString part = AttLogEventPart(DecimalToIntDef(v("Status"), INT_MIN), DecimalToIntDef(v("Pin"), 0),
                                         DecimalToIntDef(v("AlcoValue"), 0), key);
    // The field order is what the filter splits again: time, DeviceID, key, code, text, as in
    // "31-01-2024-08:15:00@5@12@28@ACCESS_ALLOWED".
    vLines.append({SortKey(time), LineField(EventTimeText(time)) % cAt % id % cAt % QString::number(key) % part});
  }
  return true;
}

bool OpLogEvents(TZKTecoPushDevice *aDevice, qint64 &vPosition, TCoreLogLines &vLines) {
  const qint64 n = vPosition;
  std::unique_ptr<TqvkCustomColumnList> rows =
      QueryRows(aDevice, QStringLiteral("SELECT ID,OpType,OpTime,Operator,Value1 FROM OpLog WHERE ID>? ORDER BY ID"), {n});
  const qint64 m = LastID(*rows, n);
  if (rows->Count() == 0 || m <= n) return false;
  // The position passes records that make no line too. The result can therefore be true with
  // nothing appended, and the caller must still store the position, or those records would be read
  // in every run.
  vPosition = m;
  const QString id = QString::number(aDevice->DeviceID());
  for (int r = 0; r < rows->Count(); ++r) {
    auto v = [&](const char *aName) { return rows->GetCellNameValue(r, QLatin1String(aName)); };
    const QString part = OpLogEventPart(v("OpType"), v("Value1"));
    if (part.isEmpty()) continue;
    const QString time = v("OpTime");
    vLines.append({SortKey(time), LineField(EventTimeText(time)) % cAt % id % cAt % LineField(v("Operator")) % part});
  }
  return true;
}

// =============================================================================================
// Sorting and the door rules

bool CoreLogsSort(TCoreLogLines &vLines) {
  // Attendance lines are appended before operation lines, so the list arrives as two runs of
  // records. The filter compares each door line with the access before it and needs them merged by
  // time. The result is false only for an empty list.
  if (vLines.isEmpty()) return false;
  for (qsizetype i = 0; i + 1 < vLines.size(); ++i) {
    qsizetype best = i;
    for (qsizetype j = i + 1; j < vLines.size(); ++j)
      if (vLines[j].Key < vLines[best].Key) best = j;
    if (best != i) vLines.swapItemsAt(i, best);
  }
  return true;
}

namespace {

// One pass of the door and wrong-code rules.
class TCoreLogsFilter {
public:
  TCoreLogsFilter(TZKTecoPushDevice *aDevice, TCoreLogLines &aLines) : D(aDevice), L(aLines) {}

  void Run() {
    while (I < L.size()) {
      // value() gives an empty string for a field that is not there, so a short line gets code 0
      // and takes the branch for other lines.
      const QStringList parts = L[I].Line.split(cAt);
      T = parts.value(0);
      Id = parts.value(1);
      K = parts.value(2);
      C = DecimalToIntDef(parts.value(3), 0);
      Time = ParseEventTime(T);
      // Only denied lines in an unbroken row count towards the wrong-code limit. The count is held
      // by the terminal, so a row may continue from one run into the next.
      if (C != cCodeDenied) D->SetBruteKeyTag(0);
      if (C == cCodeDoorOpened || C == cCodeDoorBroken)
        DoorLine();
      else if (AccessCode(C))
        AccessLine();
      else if (C == cCodeDoorButton)
        ButtonLine();
      else
        OtherLine();
    }
  }

private:
  // The line stays; the lines inserted after it are passed over.
  void Keep(int aInserted) {
    // Inserted lines must be skipped: examined as lines of their own they would go through the
    // rules and change the state a second time.
    I += 1 + aInserted;
    Prev = C;
    HasPrev = true;
  }
  void Drop() { L.removeAt(I); }
  void Insert(qsizetype aAt, const QString &aLine) { L.insert(aAt, {L[I].Key, aLine}); }
  // The passage has the time of the line being examined, which for a door line is when the door
  // opened and not when access was given.
  QString PassageLine(int aPin) const {
    return T % cAt % Id % cAt % QString::number(aPin) % cAt %
           QString::number(aPin == cButtonKey ? cCodeButtonPassage : cCodePassage) % QStringLiteral("@passage");
  }
  // True when the last access accounts for the door opening: an allowed one at most DoorOpenTime
  // milliseconds away, before or after, or, under fire unlock, one with any key but 0.
  bool Explained() const {
    const TZKTecoAttFilter tag = D->AttTag();
    const bool byAccess = std::llabs(MilliSecondsBetween(tag.DateTime, Time)) <= D->DoorOpenTime() && AllowedStatus(tag.Status);
    return byAccess || (D->FireUnlock() && tag.Pin != 0);
  }

  void DoorLine() {
    const TZKTecoAttFilter tag = D->AttTag();
    if (Explained()) {
      // The access tag is left as it is here, so the same access can still account for a door line
      // that follows.
      if (C == cCodeDoorBroken && AllowedStatus(tag.Status)) {
        // The door was forced just after an allowed access: nothing to tell.
        D->SetDoorBlock(0);
        Drop();
        Prev = cCodeDoorBroken;
        HasPrev = true;
        return;
      }
      // Starts the open-door timer that OtherLine and TerminalLogs compare with DoorOpenTimeout.
      D->SetDoorBlock(Time);
      int inserted = 0;
      // Without door contacts AccessLine or ButtonLine has already added the passage, so a second
      // one here would report the same person twice.
      if (D->UseDoorContacts()) {
        Insert(I + 1, PassageLine(tag.Pin));
        inserted = 1;
      }
      // Uses the access up: with key and status 0 it cannot account for another door line. Its
      // time is kept.
      D->SetAttTag(0, 0, tag.DateTime);
      if (D->ShowDoorState() || (DoorBroken && C == cCodeDoorBroken)) return Keep(inserted);
      // The passage takes the door line's place.
      Drop();
      I += inserted;
      return;
    }
    // From here on no access accounts for the door. A forced line directly after an opened line
    // tells of the same opening and is left out.
    if (HasPrev && Prev == cCodeDoorOpened && C == cCodeDoorBroken) return Drop();
    if (C == cCodeDoorOpened && (DoorBroken || (D->FireUnlock() && !D->ShowDoorState()))) return Drop();
    if (C == cCodeDoorBroken) {
      // DoorBroken lasts for this pass only; the terminal's Tag carries the fact into later runs,
      // where it keeps the door-closed line from being dropped.
      DoorBroken = true;
      D->SetTag(1);
    }
    Keep(0);
  }

  void AccessLine() {
    const int pin = DecimalToIntDef(K, 0);
    // Denied codes are stored too, so a refusal after an allowed access replaces it, and a later
    // door line is no longer covered by the earlier permission.
    D->SetAttTag(pin, C, Time);
    int inserted = 0;
    if (C == cCodeAllowed && !D->UseDoorContacts()) {
      Insert(I + 1, PassageLine(pin));
      ++inserted;
    }
    if (D->BruteKeyCount() > 0 && C == cCodeDenied) {
      D->SetBruteKeyTag(D->BruteKeyTag() + 1);
      // With a limit of 3 the third denied line in a row adds the BRUTE_KEY line and sets the
      // count back to 0, so the next one comes after three more. A limit of 0 turns the rule off.
      if (D->BruteKeyTag() == D->BruteKeyCount()) {
        Insert(I + 1, FormatDateTime(cEventTimeFormat, Time) % cAt % Id % QStringLiteral("@-1@14@@BRUTE_KEY"));
        D->SetBruteKeyTag(0);
        ++inserted;
      }
    }
    Keep(inserted);
  }

  void ButtonLine() {
    // The exit button counts as an allowed access with a key of its own, so the door line after it
    // is accounted for like any other.
    D->SetAttTag(cButtonKey, cCodeAllowed, Time);
    int inserted = 0;
    if (!D->UseDoorContacts()) {
      Insert(I + 1, PassageLine(cButtonKey));
      inserted = 1;
    }
    Keep(inserted);
  }

  void OtherLine() {
    const TDateTime block = D->DoorBlock();
    // Time here is the line's own, not the clock's. A door opened at 10:00:00 with a timeout of
    // 30000 gets its blocked line dated 10:00:30, placed before the first such line later than
    // that.
    if (block != 0 && std::llabs(MilliSecondsBetween(block, Time)) > D->DoorOpenTimeout()) {
      Insert(I, FormatDateTime(cEventTimeFormat, block + double(D->DoorOpenTimeout()) / double(MSecsPerDay)) % cAt % Id %
                    QStringLiteral("@0@33@door_blocked"));
      ++I;
      const bool deleted = DoorClosedCheck(true);
      D->SetDoorBlock(0);
      if (!deleted) ++I;
    } else if (!DoorClosedCheck(D->Tag() != 0)) {
      // Tag is not 0 after a forced or blocked door, and also after CoreOpenDoor, which puts the
      // key or -2 there. In those cases the closing is kept even when door states are not shown.
      ++I;
    }
    Prev = C;
    HasPrev = true;
  }

  // A door-closed line; true when it deleted line I.
  bool DoorClosedCheck(bool aFlag) {
    if (C != cCodeDoorClosed) return false;
    bool deleted = false;
    // A closing is dropped only when nothing announced the door as forced, blocked or opened by
    // command. The access tag is cleared with it, so an access from before the closing does not
    // cover a later opening.
    if (!D->ShowDoorState() && !DoorBroken && !aFlag) {
      D->SetAttTag(0, 0, D->AttTag().DateTime);
      Drop();
      deleted = true;
    }
    DoorBroken = false;
    D->SetDoorBlock(0);
    if (aFlag) D->SetTag(0);
    return deleted;
  }

  TZKTecoPushDevice *D;
  TCoreLogLines &L;
  // Index of the line being examined; insertions and removals shift the list under it.
  qsizetype I = 0;
  bool DoorBroken = false;
  bool HasPrev = false;
  // Code of the last line kept or handled, meaningful only once HasPrev is set.
  int Prev = 0;
  // The line examined.
  QString T, Id, K;
  // These are copies, so they stay valid after the line itself has been dropped.
  int C = 0;
  TDateTime Time = 0;
};

} // namespace

// True means only that the rules ran: they may have removed every line, so the caller checks for
// an empty list again.
bool CoreLogsFilter(TZKTecoPushDevice *aDevice, TCoreLogLines &vLines) {
  if (vLines.isEmpty() || !aDevice) return false;
  TCoreLogsFilter(aDevice, vLines).Run();
  return true;
}

// =============================================================================================
// The run

namespace {

// The last record ID handled in each table. 0 reads from the first record, since the queries ask
// for IDs above it.
struct TPositions {
  qint64 AttLog = 0;
  qint64 OpLog = 0;
};

// The session's cached positions of the terminal; false when the cache holds none (cell 7 not a
// number) or the terminal has no row with a text any more.
bool CachedPositions(TGatrixDeviceList *aList, TZKTecoPushDevice *aDevice, TPositions &vPos, bool &vRow) {
  const int row = aList->IndexOfDevice(aDevice);
  // vRow separates the two reasons for a false result: without a row the terminal is skipped, with
  // a row but no usable number the caller reads the stored positions.
  vRow = row >= 0 && !aList->Get(row).isEmpty();
  if (!vRow) return false;
  bool number = false;
  vPos.AttLog = aList->GetCell(row, cAttLogCell).toLongLong(&number);
  if (!number || vPos.AttLog < 0) return false;
  vPos.OpLog = DecimalToInt64Def(aList->GetCell(row, cOpLogCell), 0);
  return true;
}

void CachePositions(TGatrixDeviceList *aList, TZKTecoPushDevice *aDevice, const TPositions &aPos) {
  const int row = aList->IndexOfDevice(aDevice);
  // A disconnected terminal's row stays empty; its positions are read again when it comes back.
  if (row < 0 || aList->Get(row).isEmpty()) return;
  aList->SetCell(row, cAttLogCell, QString::number(aPos.AttLog));
  aList->SetCell(row, cOpLogCell, QString::number(aPos.OpLog));
}

TPositions StoredPositions(TZKTecoPushDevice *aDevice) {
  // Each terminal's database has its positions in the single row with ID 0; without that row both
  // start at 0.
  std::unique_ptr<TqvkCustomColumnList> rows =
      QueryRows(aDevice, QStringLiteral("SELECT AttLog,OpLog FROM PolvarMaxLogs WHERE ID=0"));
  TPositions p;
  if (rows->Count() > 0) {
    p.AttLog = DecimalToInt64Def(rows->GetCellNameValue(0, QStringLiteral("AttLog")), 0);
    p.OpLog = DecimalToInt64Def(rows->GetCellNameValue(0, QStringLiteral("OpLog")), 0);
  }
  return p;
}

// One terminal of a run; true when it queued events.
bool TerminalLogs(TGatrixClient &s, TGatrixClientList &aParent, TZKTecoPushDevice *d) {
  QString holder;
  // Emptying the cell is what marks the cache as unusable: an empty text is no number, so
  // CachedPositions fails next time and the stored positions are read.
  if (aParent.FindExclusiveDevice(d, holder) && holder != s.ID()) {
    // Another session works with the terminal (and may clear its logs): read the positions again
    // once it is done.
    std::lock_guard<std::recursive_mutex> g(aParent.Lock());
    if (TGatrixDeviceList *list = s.DeviceList()) {
      const int row = list->IndexOfDevice(d);
      if (row >= 0 && !list->Get(row).isEmpty()) list->SetCell(row, cAttLogCell, QString());
    }
    return false;
  }
  TPositions pos;
  quint64 resets;
  bool cached, row;
  {
    std::lock_guard<std::recursive_mutex> g(aParent.Lock());
    TGatrixDeviceList *list = s.DeviceList();
    if (!list) return false;
    // Taken under the same lock as the cached positions, so both describe the same state of the
    // logs. A different count later means the logs were cleared while the queries ran without the
    // lock.
    resets = aParent.LogResetCount(d);
    cached = CachedPositions(list, d, pos, row);
  }
  if (!row) return false;
  if (!cached) {
    pos = StoredPositions(d);
    std::lock_guard<std::recursive_mutex> g(aParent.Lock());
    // The positions just read may belong to logs that are gone. Nothing is cached, and the next
    // run starts afresh.
    if (aParent.LogResetCount(d) != resets) return false;
    if (TGatrixDeviceList *list = s.DeviceList()) CachePositions(list, d, pos);
  }

  TCoreLogLines lines;
  TPositions next = pos;
  // Two separate statements on purpose: joined by || in one condition, the operation records would
  // not be read whenever there were attendance records.
  const bool att = AttLogEvents(d, next.AttLog, lines);
  const bool op = OpLogEvents(d, next.OpLog, lines);
  if (att || op) {
    // The positions go with the lines: stored (in the database's statement queue, before any
    // later reset) and cached together, or neither when a reset came in between.
    std::lock_guard<std::recursive_mutex> g(aParent.Lock());
    // Returning here also discards the lines, which were made from records of before the reset.
    if (aParent.LogResetCount(d) != resets) return false;
    d->DB()->Send(QStringLiteral("INSERT OR REPLACE INTO PolvarMaxLogs(ID,AttLog,OpLog)VALUES(0,?,?)"),
                  {next.AttLog, next.OpLog});
    if (TGatrixDeviceList *list = s.DeviceList()) CachePositions(list, d, next);
  }

  bool queued = false;
  // Sorting has to come before filtering, and && keeps that order.
  if (CoreLogsSort(lines) && CoreLogsFilter(d, lines) && !lines.isEmpty()) {
    if (s.IsLogging()) {
      QStringList text;
      for (const TCoreLogLine &l : lines) text << QString::number(l.Key, 'g', 15) + QChar(1) + l.Line;
      s.Log({QStringLiteral("CoreLogs"), QStringLiteral("DeviceID:") + QString::number(d->DeviceID()),
             QStringLiteral("SN:") + d->SerialNumber(), QStringLiteral("EVENT LIST: "), text.join(QStringLiteral("\r\n"))});
    }
    for (const TCoreLogLine &l : lines) s.AddEventText(d->Token(), GX_EVENT_PASSAGE, l.Line);
    queued = true;
  }

  // A door open since an earlier record and past its time: blocked, as of when the time ran out.
  const TDateTime block = d->DoorBlock();
  // Checked even when no new record came, since a door left open produces none. Clearing the block
  // makes this a single report, and Tag 1 keeps the door-closed line that will follow.
  if (block != 0 && std::llabs(MilliSecondsBetween(block, s.Context()->Clock().WallNow())) > d->DoorOpenTimeout()) {
    s.AddEventText(d->Token(), GX_EVENT_PASSAGE,
                   FormatDateTime(cEventTimeFormat, block + double(d->DoorOpenTimeout()) / double(MSecsPerDay)) % cAt %
                       QString::number(d->DeviceID()) % QStringLiteral("@0@33@door_blocked"));
    d->SetTag(1);
    d->SetDoorBlock(0);
    queued = true;
  }
  return queued;
}

} // namespace

bool CoreLogs(TGatrixClient &s) {
  TGatrixClientList *parent = s.Parent();
  // A refused start returns before the guard below exists, so it does not clear the flag for a run
  // it did not begin.
  if (!parent || !s.BeginCoreLogs()) return false;
  // Clears the check flag on every way out from here, an early return or an exception included.
  struct TEnd {
    TGatrixClient &S;
    ~TEnd() { S.SetCheckCoreEvent(false); }
  } end{s};
  QList<TZKTecoPushDevice *> devices;
  {
    // The terminals are collected first so that the lock is not held through the whole run;
    // TerminalLogs takes it again for short stretches.
    std::lock_guard<std::recursive_mutex> g(parent->Lock());
    TGatrixDeviceList *list = s.DeviceList();
    if (!list) return false;
    for (int i = 0; i < list->Count(); ++i)
      if (TZKTecoPushDevice *d = list->Device(i); d && !list->Get(i).isEmpty()) devices << d;
  }
  bool result = false;
  try {
    for (TZKTecoPushDevice *d : devices)
      if (d->DB() && TerminalLogs(s, *parent, d)) result = true;
  } catch (...) {
    // What was stored stays stored; the terminals not visited wait for the next run.
    s.Log({QStringLiteral("CoreLogs"), QStringLiteral("EXCEPTION!!!")});
  }
  return result;
}

// =============================================================================================
// Enrolment replies

void EnrollReply(TGatrixClient &s, TZKTecoPushDeviceCommandListItem *aItem, TZKTecoPushDevice *aDevice) {
  if (!aItem || !aDevice) return;
  // The leading "$" makes the command ID read as hexadecimal: "10000" is 65536. An ID that is not
  // hexadecimal gives -1 and is ignored with all numbers below 65535.
  const int number = SysUtils::StrToIntDef(QLatin1Char('$') + aItem->CommandID(), -1);
  if (number < 65535) return;
  // Stays the answer when the item holds no reply.
  int ret = GXCommands::cNoReply;
  {
    std::lock_guard<std::recursive_mutex> g(aItem->ItemLock());
    if (const TZKTecoPushDeviceCommandReply *reply = aItem->GetCommandReply(0)) ret = reply->Return();
  }
  // The enrolment is over before the client hears of it: its next one may start at once. Only
  // this one: a cancelled enrolment's late answer ends no later enrolment.
  aDevice->EnrollFinishOf(aItem->Enrollment());
  const int token = aDevice->Token();
  TGatrixClientEventList *events = s.EventList();
  using namespace GXEnrollCommands;
  switch (number) {
  case cEnrollPalmNumber:
    events->Add(ZK_READ_PALM, token, ret);
    break;
  case cEnrollFaceNumber:
    events->Add(ZK_READ_FACE, token, ret);
    break;
  case cEnrollFingerNumber:
    events->Add(ZK_READ_FINGER, token, ret);
    break;
  case cEnrollCardNumber:
  case cEnrollQRNumber:
  case cEnrollSpecQRNumber: {
    const bool qr = number == cEnrollSpecQRNumber;
    // Read before the deletions below, which remove the enrolment user from the terminal and from
    // the USER table here. Only the special QR enrolment uses the QRCode value; the other two take
    // Card.
    const QString value = ReadEnrollUserValue(aDevice, qr ? QStringLiteral("QRCode") : QStringLiteral("Card"));
    Queue(aDevice, QStringLiteral("usrdel"), QStringLiteral("DATA DELETE USERINFO PIN=") + EnrollPIN());
    if (aDevice->DB()) aDevice->DB()->DeleteFromTable(QStringLiteral("USER"), QStringLiteral("Pin=?"), {GXTableCommands::cEnrollUserPIN});
    if (qr) {
      // The QR text is the terminal's: quoted and escaped as a JSON string.
      events->Add(cEventSpecQR, token, ret, QStringLiteral("0"), JSONString(value));
    } else {
      // Card numbers of ten digits pass 2^31: the number as it is.
      events->Add(number == cEnrollCardNumber ? ZK_READ_CARD : cEventQR, token, ret,
                  QString::number(DecimalToInt64Def(TqvkCustomStrings::Trim(value), 0)));
    }
    break;
  }
  default:
    break;
  }
}

} // namespace GXCoreEvents

// ---------------------------------------------------------------------------------------------

bool TGatrixClient::CoreLogs() { return GXCoreEvents::CoreLogs(*this); }

void TGatrixClient::EnrollReply(TZKTecoPushDeviceCommandListItem *aItem, TZKTecoPushDevice *aDevice) {
  GXCoreEvents::EnrollReply(*this, aItem, aDevice);
}

TZKTecoPushDeviceCommandCallback TGatrixClient::EnrollReplyCallback() {
  // The callback holds a shared pointer, so the session stays alive until the queued command lets
  // go of it. The session must itself be owned by a shared pointer for this call to work.
  TGatrixClientPtr self = shared_from_this();
  return [self](TZKTecoPushDeviceCommandListItem *aItem, TZKTecoPushDevice *aDevice, TqvkCustomStrings *) {
    self->EnrollReply(aItem, aDevice);
  };
}
