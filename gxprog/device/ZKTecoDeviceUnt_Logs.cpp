// Terminal driver: the access and operation logs, the real-time log buffer and their clearing.
// Every record becomes a TBIOEvent handed to the device's event table, which maps it to a general
// event code and calls the logs tab's handler.
#include "ZKTecoDeviceUnt.h"
#include "formatsettings.h"
#include "uTextUtil.h"

namespace {

// Stands for "no event". DecodeOperation leaves it in place for records without a meaning, and
// GetReadOperationProtocol then hands no event on. The access log differs: there the value goes
// out in an event of group 128.
constexpr int cNoEvent = 2147483647;

QString Pad2(int aValue) { return IntToStrPadded(aValue, 2, QLatin1Char('0')); }

// Builds the one text form both log readers use: 2024, 3, 7, 9, 5, 0 gives "2024-03-07 09:05:00".
// The numbers are not checked here.
QString RecordTime(int y, int mo, int d, int h, int mi, int s) {
  return QString::number(y) + QLatin1Char('-') + Pad2(mo) + QLatin1Char('-') + Pad2(d) + QLatin1Char(' ') + Pad2(h) +
         QLatin1Char(':') + Pad2(mi) + QLatin1Char(':') + Pad2(s);
}

} // namespace

// Builds a filled event that the caller owns. The callers here pass its raw pointer to the event
// table and free the event at the end of their block, right after that call. The time comes as
// text and is parsed here.
std::unique_ptr<TBIOEvent> TZKDevice::MakeEvent(int aGroup, int aEventID, int aKeyID, int aKind, const QString &aTime,
                                                const QString &aMessage) const {
  auto e = std::make_unique<TBIOEvent>();
  e->SetEventGroupID(aGroup);
  e->SetEventID(aEventID);
  e->SetDeviceID(ID());
  e->SetEventTime(ParseDateTimeText(aTime));
  e->SetKeyID(aKeyID);
  e->SetEventMes(aMessage);
  e->SetKind(aKind);
  return e;
}

// =================================================================================================
// Access log

void TZKDevice::AccessEventCode(int aInOutMode, const QString &aUser, int &vGroup, int &vEvent) const {
  // Group 1 holds for each case that returns; only a mode that no case knows falls through to
  // group 128 at the end.
  vGroup = 1;
  if (Traits().TFT) {
    switch (aInOutMode) {
    // On TFT terminals the user decides here: mode 0 with user "0" gives 125, with user "57" it
    // gives 0.
    case 0: vEvent = aUser == QLatin1String("0") ? 125 : 0; return;
    case 1: vEvent = 0; return;
    case 7: vEvent = -1; return;
    case 14: case 68: case 69: case 70: case 71: case 72: case 75: case 164: case 221: case 223:
    case 224: case 225: case 226: case 227: case 252: case 254:
      vEvent = aInOutMode;
      return;
    case 253: vEvent = aUser == QLatin1String("999999999") ? 1039 : 125; return;
    case 255: vEvent = Traits().F18Codes ? 255 : 0; return;
    default: break;
    }
  } else {
    // The other terminals number their modes differently, so the two tables must not be merged:
    // mode 125 becomes 255 here, while the event 125 comes from mode 123.
    switch (aInOutMode) {
    case 0: case 1: vEvent = 0; return;
    case 7: vEvent = -1; return;
    case 123: vEvent = 125; return;
    case 124: vEvent = 126; return;
    case 125: vEvent = 255; return;
    default: break;
    }
  }
  vGroup = 128;
  vEvent = cNoEvent;
}

bool TZKDevice::LogOpenFailed() {
  // The vendor's open calls say false for a log with nothing in it too: then the error number is
  // 0 ("no data"), where a terminal that did not answer gives one below 0. The device server
  // answers an empty log itself, so through it every refusal is a failure (and its error number
  // would be one more exchange with a server that may not answer).
  if (!T() || FTranspProt == tpPush) return true;
  // Starts below 0, so if the call leaves the number untouched the log counts as failed and not as
  // empty.
  int code = -1;
  T()->GetLastError(code);
  return code < 0;
}

// Opens the access log, then takes record after record until the read call says false. The result
// is the number of records read. 0 may mean an empty log, a mode other than 0 or a failed opening,
// and the flag set by SetLogReadFailed tells the failure apart.
int TZKDevice::GetReadAccessProtocol() {
  // Cleared before the first return, so a failure of an earlier read does not stick to this one.
  SetLogReadFailed(false);
  if (Mode() != 0) return 0;
  DebugLog(QStringLiteral("getAccessProtocol@"));
  int count = 0;
  if (!T() || !T()->ReadGeneralLogData(FID)) {
    SetLogReadFailed(LogOpenFailed());
    return 0;
  }
  const bool tft = Traits().TFT;
  for (;;) {
    QString user;
    int verify = 0, inout = 0, y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, work = 0;
    // The two calls differ in the user: text on TFT terminals, a number on the others. The number
    // is turned into text, so the code below serves both.
    if (tft) {
      if (!T()->SSR_GetGeneralLogData(FID, user, verify, inout, y, mo, d, h, mi, s, work)) break;
    } else {
      int number = 0, reserved = 0;
      if (!T()->GetGeneralExtLogData(FID, number, verify, inout, y, mo, d, h, mi, s, work, reserved)) break;
      user = QString::number(number);
    }
    // Counted before the record is worked on: one whose event fails below is still in the result.
    ++count;
    // The try covers a single record. An exception is logged and the loop goes on with the next
    // one, so one bad record does not cost the rest of the log.
    try {
      int group, code;
      AccessEventCode(inout, user, group, code);
      // The work code goes into the event for these four modes of TFT terminals; otherwise the
      // kind is 0.
      const int kind = tft && (inout == 70 || inout == 71 || inout == 72 || inout == 75) ? work : 0;
      const QString time = RecordTime(y, mo, d, h, mi, s);
      DebugLog(QStringLiteral("getAccessProtocol@GrpID: %1@EvnID:%2@sDT: %3@Y: %4@MO: %5@D: %6@H: %7@M: %8@S: %9")
                   .arg(group)
                   .arg(code)
                   .arg(time)
                   .arg(y)
                   .arg(mo)
                   .arg(d)
                   .arg(h)
                   .arg(mi)
                   .arg(s) +
               QStringLiteral("@sUserID: %1@VerifyMode: %2@WorkCode: %3@InOutMode: %4").arg(user).arg(verify).arg(work).arg(inout));
      int key = 0;
      // A user that is no integer, such as "12a", ends in the handler below: the record is logged
      // and counted but gives no event.
      if (!SysUtils::TryStrToInt(user, key)) throw EConvertError(("'" + user + "' is not a valid integer value").toStdString());
      const std::unique_ptr<TBIOEvent> e = MakeEvent(group, code, key, kind, time, QString::number(inout));
      Events()->AddAccess(e.get());
    } catch (const std::exception &ex) {
      DebugLog(QStringLiteral("getAccessProtocol@Exception@") + QString::fromStdString(ex.what()));
    } catch (...) {
      DebugLog(QStringLiteral("getAccessProtocol@Exception@"));
    }
    // With the connection gone the rest of the log is unread. The flag tells the caller that the
    // count covers a part of it.
    if (!Connected()) {
      SetLogReadFailed(true);
      break;
    }
  }
  return count;
}

// =================================================================================================
// Operation log

void TZKDevice::DecodeOperation(int m, int P1, int P2, int P3, int P4, const QString &OpWho, const QString &aUser,
                                const QString &aTime, int &vEvent, int &vGroup, QString &vKey, QString &vMessage) {
  if (Events()->ReadOperationsWihtoutDecode()) return;
  // Only terminals with the extended event form get the door tracking below. It rests on
  // isDoorOpen, which belongs to the device and so carries over from one log read to the next.
  const bool old = Traits().Events == TZKEventForm::Extended;
  // Door-open records repeat while the door stays open; only the first one counts.
  auto doorLogic = [&] {
    // The order matters. Under free access the record is dropped and isDoorOpen stays as it was.
    // With the door already open the record becomes 103. Otherwise the code set before the call
    // stands, and the door is marked open.
    if (GetFireFreeAccess())
      vEvent = cNoEvent;
    else if (isDoorOpen)
      vEvent = 103;
    else
      isDoorOpen = true;
  };
  // With P2 1, P3 0 and P4 2 the tail is ":1:0:2".
  const QString tail = QLatin1Char(':') + QString::number(P2) + QLatin1Char(':') + QString::number(P3) +
                       QLatin1Char(':') + QString::number(P4);
  switch (m) {
  case 3:
    if (P2 == 54) {
      vEvent = 54;
      vGroup = 2;
      if (old) doorLogic();
    } else if (P2 == 55 || P2 == 56) {
      vEvent = P2;
      vGroup = 3;
    }
    // Tested after P2 and independently of it, so a known P1 overrides what P2 chose: P2 55 with
    // P1 58 ends as event 58 of group 1. An unknown P1 leaves the choice of P2.
    if (P1 == 53) {
      vEvent = 271;
      vGroup = 2;
      if (old && GetFireFreeAccess()) SetFireFreeAccess(true);
    } else if (P1 == 54) {
      vEvent = 54;
      vGroup = 2;
      if (old) doorLogic();
    } else if (P1 == 55 || P1 == 56 || P1 == 65535) {
      vEvent = P1;
      vGroup = 3;
    } else if (P1 == 58) {
      vEvent = 58;
      vGroup = 1;
    }
    break;
  case 4:
    vEvent = 4;
    vKey = QString::number(P1);
    break;
  case 5:
    vEvent = 5;
    // Replaces the caller's message. The operator's name goes in when the terminal gave one, else
    // the number P1.
    vMessage = OpWho.isEmpty() ? QStringLiteral("5:№ ") + QString::number(P1) + tail : QStringLiteral("5:") + OpWho + tail;
    break;
  case 6:
    if (P4 == 2) vEvent = 1064;
    break;
  case 7: case 8: case 9: case 10: case 11: case 12: case 30:
    vEvent = m;
    vKey = QString::number(P1);
    break;
  case 26:
    // P3 picks the event, and another value leaves the switch before the key is set, so such a
    // record gives no event.
    if (P3 == 0)
      vEvent = 1024;
    else if (P3 == 1 || P3 == 2)
      vEvent = 1025;
    else if (P3 == 3)
      vEvent = 1026;
    else
      break;
    vKey = QString::number(P1);
    break;
  case 29:
    vEvent = 29;
    vGroup = 2;
    break;
  case 32:
    if (P1 == 0) {
      vEvent = 1032;
    } else if (P1 == 1) {
      vEvent = 1033;
      vKey = aUser;
    }
    break;
  case 33:
    // Five neighbouring values map to five neighbouring codes: P1 20 gives 1034, P1 24 gives 1038.
    if (P1 >= 20 && P1 <= 24) vEvent = 1034 + (P1 - 20);
    break;
  case 54:
    vEvent = 54;
    vGroup = 2;
    break;
  case 80:
    // With the door already marked open the record adds nothing: vEvent stays cNoEvent and the
    // caller drops it.
    if (!old || isDoorOpen) break;
    isDoorOpen = true;
    vEvent = 101;
    vGroup = 2;
    break;
  case 81:
    if (!old) break;
    vGroup = 2;
    if (!isDoorOpen && !GetFireFreeAccess()) {
      // The terminal logged the door closing without its opening: the opening is put one second
      // before, so the pair stays complete.
      const TDateTime t = ParseDateTimeText(aTime) - 1.0 / 86400;
      // Key -1 stands for no key. This event is handed on here, while the closing is handed on by
      // the caller after the return, so the opening reaches the table first.
      const std::unique_ptr<TBIOEvent> extra =
          MakeEvent(2, 54, -1, 0, FormatDateTime(QStringLiteral("yyyy-m-d h:n:s"), t), vMessage);
      Events()->AddOperation(extra.get());
    }
    // Set whether or not an opening was added. Clearing isDoorOpen lets the next opening count as
    // a first one again.
    vEvent = 100;
    isDoorOpen = false;
    break;
  case 100: vEvent = 100; vGroup = 2; break;
  case 101: vEvent = 101; vGroup = 2; break;
  case 102: vEvent = 271; vGroup = 2; break;
  case 103: vEvent = 103; vGroup = 2; break;
  // Passed on under their own number in group 128, as are negative codes below. A positive code
  // without a case stays cNoEvent.
  case 0: case 1: case 13: case 21: case 22: case 24: case 25: case 27: case 28: case 31:
    vEvent = m;
    vGroup = 128;
    break;
  default:
    if (m < 0) {
      vEvent = m;
      vGroup = 128;
    }
    break;
  }
}

// Reads the operation log record by record, decodes each into an event code and hands on those
// that got one. Records that decode to nothing are counted too, while those dropped by the date or
// by the access filter are not.
int TZKDevice::GetReadOperationProtocol() {
  SetLogReadFailed(false);
  if (Mode() != 0) return 0;
  DebugLog(QStringLiteral("getOperationProtocol@"));
  int count = 0;
  int counter = 0;
  bool failedRecord = false;
  bool stopped = false;
  // Kept because the end of the method needs it twice: to tell a refused opening from an empty
  // log, and to clear the log only if it was opened.
  const bool opened = T() && T()->ReadSuperLogData(FID, FModel);
  if (opened) {
    for (;;) {
      int tm = 0, who = 0, p1 = 0, p2 = 0, p3 = 0, p4 = 0, m = 0, y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
      QString opWho;
      if (!T()->GetSuperLogData2(FID, tm, who, p4, p1, p2, m, p3, y, mo, d, h, mi, s, opWho, FModel)) break;
      try {
        const bool raw = Events()->ReadOperationsWihtoutDecode();
        TDateTime date = 0, time = 0;
        // An impossible date or time becomes 0, which the next check drops unless the records are
        // wanted undecoded.
        if (!TryEncodeDate(y, mo, d, date) || !TryEncodeTime(h, mi, s, 0, time)) date = 0;
        else date += time;
        // The time of day is already added, so 36526 matches that day at midnight and no later
        // moment of it.
        if (!raw && (date == 0 || date == 36526)) continue;
        // The running number goes behind the seconds, as in "2024-03-07 09:05:00,001", so
        // neighbouring records of the same second get different texts. It moves on before the
        // access filter, so filtered records use up numbers.
        counter = counter < 1000 ? counter + 1 : 0;
        const QString timeText = RecordTime(y, mo, d, h, mi, s) + QLatin1Char(',') + IntToStrPadded(counter, 3, QLatin1Char('0'));
        if (!raw && Events()->ReadOperationsOnlyAccess() && m != 3 && m != 29 && m != 32 && m != 34) continue;
        QString key;
        // These presets are what a record without a matching case keeps: no event, group 128 and
        // the raw numbers as the message, for example "4:12:0:0:0".
        int code = cNoEvent;
        int group = 128;
        QString message = QStringLiteral("%1:%2:%3:%4:%5").arg(m).arg(p1).arg(p2).arg(p3).arg(p4);
        DecodeOperation(m, p1, p2, p3, p4, opWho, QString::number(who), timeText, code, group, key, message);
        DebugLog(QStringLiteral("getOperationProtocol@dwMachineNumber: %1@dwTMachineNumber: %2@dwSEnrollNumber: %3"
                                "@Params4: %4@Params1: %5@Params2: %6@dwManipulation: %7@Params3: %8")
                     .arg(FID)
                     .arg(tm)
                     .arg(who)
                     .arg(p4)
                     .arg(p1)
                     .arg(p2)
                     .arg(m)
                     .arg(p3) +
                 QStringLiteral("@dwYear: %1@dwMonth: %2@dwDay: %3@dwHour: %4@dwMinute: %5@dwSec: %6")
                     .arg(y)
                     .arg(mo)
                     .arg(d)
                     .arg(h)
                     .arg(mi)
                     .arg(s));
        if (code != cNoEvent) {
          int keyID = -1;
          // Most cases leave the key text empty. That is no number, so the event gets -1.
          if (!SysUtils::TryStrToInt(key, keyID)) keyID = -1;
          const std::unique_ptr<TBIOEvent> e = MakeEvent(group, code, keyID, 0, timeText, message);
          Events()->AddOperation(e.get());
        }
        ++count;
      } catch (const std::exception &ex) {
        DebugLog(QStringLiteral("getOperationProtocol@Exception@") + QString::fromStdString(ex.what()));
        count = -1;
        failedRecord = true;
      } catch (...) {
        DebugLog(QStringLiteral("getOperationProtocol@Exception@"));
        count = -1;
        failedRecord = true;
      }
      if (!Connected()) {
        stopped = true;
        break;
      }
    }
  }
  // LogOpenFailed is asked only after a refused opening, since its error number belongs to that
  // call.
  SetLogReadFailed(stopped || (!opened && LogOpenFailed()));
  // Records are cleared from the terminal only once every one of them was read and handed on.
  if (Events()->ClearOperationAfterRead() && opened && !failedRecord && !stopped) T()->ClearSLog(FID);
  return count;
}

// =================================================================================================
// Real-time log and clearing

bool TZKDevice::GetReadEvents() {
  DebugLog(QStringLiteral("getEvents@"));
  try {
    if (!T() || !T()->ReadRTLog(FID)) return false;
    // At most 19 GetRTLog calls for one read of the buffer, which bounds the time spent here. A
    // refusal ends the loop early and still counts as success; a lost connection gives false.
    for (int i = 0; i < 19; ++i) {
      if (!Connected()) return false;
      if (!T()->GetRTLog(FID)) break;
    }
    return true;
  } catch (...) {
    return false;
  }
}

// Clears the access log; the operation log has its own call, ClearSLog. Without a transport the
// answer is false.
bool TZKDevice::ClearAccessProtocol() {
  DebugLog(QStringLiteral("ClearAccessProtocol@"));
  return T() && T()->ClearGLog(FID);
}

bool TZKDevice::ClearOperationProtocol() {
  DebugLog(QStringLiteral("ClearOperationProtocol@"));
  return T() && T()->ClearSLog(FID);
}

bool TZKDevice::ClearEvents() {
  DebugLog(QStringLiteral("ClearEvents@"));
  if (!T()) return false;
  if (!T()->ClearSLog(FID)) {
    T()->ClearData(FID, 1);
    return false;
  }
  // Up to nine rounds of reading the buffer, taking from it and clearing the log again. The first
  // refusal ends them, and the result stays true because the clearing before the loop succeeded.
  for (int i = 0; i < 9; ++i)
    if (!T()->ReadRTLog(FID) || !T()->GetRTLog(FID) || !T()->ClearSLog(FID)) break;
  return true;
}
