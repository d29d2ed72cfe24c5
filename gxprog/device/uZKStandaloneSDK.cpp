/*
 * Carries out the transport's operations on one TZKEM control that the object owns, for the most
 * part by handing the arguments on and returning the control's answer. Events run the other way:
 * the constructor hangs a forwarder on the control for each event, which calls the handler set on
 * the transport at that moment. The operation log has a route of its own: for some machine types
 * ReadSuperLogData reads it as a text table into aOpLog, and GetSuperLogData2 then hands out one
 * record per call, moving aOplogIndex on. Both must therefore be called with the same machine
 * type, the read first. Some operations that the route cannot carry go to the control's NotCarried
 * with their name, and a few with nothing to do just return true.
 */
#include "uZKStandaloneSDK.h"

#include "uClockWait.h"

#include <QStringList>

#include <chrono>
#include <climits>
#include <thread>

namespace {

// The table "oplogs" read for the models 3, 9 and 10, and the columns asked for, in the order the
// records are read back.
const char *const OpLogTable = "oplogs";
// The request separates the names by tabs, while the rows of the reply are split at commas. A
// name's position here is the index ReadSuperLogData uses: OpType is field 0, OpTime field 2,
// Value3 field 6. A column moved or added here has to be moved there too, together with its test
// for seven fields.
const char *const OpLogFields = "OpType\tOperator\tOpTime\tOpWho\tValue1\tValue2\tValue3";
// Buffer characters allowed per operation-log row.
constexpr int OpLogRowSize = 280;

// Text that is not wholly a number, is empty or does not fit an int counts as 0, so one odd column
// does not cost the whole record. The caller cannot tell such a 0 from a real one.
int NumberOr0(const QString &aText) {
  bool ok = false;
  const int v = aText.toInt(&ok);
  return ok ? v : 0;
}

} // namespace

// The ID is kept in FCreateID, apart from the machine number that callers pass with each
// operation; ClearData and SetUserWiegandCode address the terminal by it. The control has two
// owners, the QObject parent and FZKComp. That frees it once, because a child deleted first takes
// itself off its parent's list.
TZKStandaloneSDK::TZKStandaloneSDK(int ID, QObject *aParent)
    : TZKTransport(ID, aParent), FZKComp(std::make_unique<TZKEM>(this)), FCreateID(ID) {
  // The control is our child so that it lives on whatever thread we are moved to; it is still
  // freed by FZKComp, before our children go.
  // Each forwarder hands the control's arguments on unchanged, the control as sender; a handler
  // set or cleared later is seen at once.
  TZKEM *c = FZKComp.get();
  // The handler is tested when the event arrives, not when the forwarder is set up, so an event
  // nobody has a handler for is dropped. The lambda holds a bare pointer to this object, which is
  // why the control must not outlive it.
  c->OnFinger = [this](QObject *s, const QString &t) {
    if (OnFinger) OnFinger(s, t);
  };
  c->OnFingerFeature = [this](QObject *s, int aScore, const QString &t) {
    if (OnFingerFeature) OnFingerFeature(s, aScore, t);
  };
  // Here the user is an int; the Ex event below brings the user as text and adds a work code. The
  // two are wired separately and neither is made from the other, so a caller that sets one handler
  // gets just that event.
  c->OnAttTransaction = [this](QObject *s, int aEnroll, int aInvalid, int aState, int aVerify, int aYear, int aMonth,
                               int aDay, int aHour, int aMinute, int aSecond, const QString &t) {
    if (OnAttTransaction) OnAttTransaction(s, aEnroll, aInvalid, aState, aVerify, aYear, aMonth, aDay, aHour, aMinute, aSecond, t);
  };
  c->OnAttTransactionEx = [this](QObject *s, const QString &aEnroll, int aInvalid, int aState, int aVerify, int aYear,
                                 int aMonth, int aDay, int aHour, int aMinute, int aSecond, int aWorkCode,
                                 const QString &t) {
    if (OnAttTransactionEx)
      OnAttTransactionEx(s, aEnroll, aInvalid, aState, aVerify, aYear, aMonth, aDay, aHour, aMinute, aSecond, aWorkCode, t);
  };
  c->OnConnected = [this](QObject *s) {
    if (OnConnected) OnConnected(s);
  };
  c->OnDisConnected = [this](QObject *s) {
    if (OnDisConnected) OnDisConnected(s);
  };
  // The card number stays 64 bits wide on its way through, so one above 2147483647 arrives
  // unchanged; a handler that narrows it to int would lose that.
  c->OnHIDNum = [this](QObject *s, qint64 aCard, const QString &t) {
    if (OnHIDNum) OnHIDNum(s, aCard, t);
  };
  c->OnVerify = [this](QObject *s, int aUser, const QString &t) {
    if (OnVerify) OnVerify(s, aUser, t);
  };
  c->OnDoor = [this](QObject *s, int aType, const QString &t) {
    if (OnDoor) OnDoor(s, aType, t);
  };
  c->OnAlarm = [this](QObject *s, int aType, int aEnroll, int aVerified, const QString &t) {
    if (OnAlarm) OnAlarm(s, aType, aEnroll, aVerified, t);
  };
  c->OnEnrollFingerEx = [this](QObject *s, const QString &aEnroll, int aFinger, int aResult, int aLength,
                               const QString &t) {
    if (OnEnrollFingerEx) OnEnrollFingerEx(s, aEnroll, aFinger, aResult, aLength, t);
  };
}

// The control is freed in the body because the members and the base part, with the handlers in
// them, are still whole there. An event that comes in while the control is shutting down thus
// still finds them. Afterwards FZKComp is null, which LastErrorText and LastCallUnanswered test
// for.
TZKStandaloneSDK::~TZKStandaloneSDK() {
  // The control's connection thread hands events to our forwarders; it ends before they go.
  FZKComp.reset();
}

// The name depends on the route: the push transport answers "FWVersion" to the same question, so a
// caller has to ask its transport and not fix one name.
QString TZKStandaloneSDK::GetBuildVersionParamName() const {
  return QStringLiteral("BuildVersion");
}

// Unpacks a time held in one number as a mixed-radix count in which each month takes 31 day slots
// and each year 12 months. It is not a count of elapsed seconds: the difference of two values is
// no duration once a shorter month lies between them. Example: 777982830 gives second 30, minute
// 20, hour 10, day 15, month 3 and year 2024.
void TZKStandaloneSDK::DecodeOpTime(qint64 aValue, int &vYear, int &vMonth, int &vDay, int &vHour, int &vMinute,
                                    int &vSecond) {
  // Seconds are the lowest digit, so the units must be taken off in this order; each remainder is
  // read from what the division before it left. A value of 0 comes out as 2000-01-01 00:00:00.
  qint64 t = aValue;
  vSecond = int(t % 60);
  t /= 60;
  vMinute = int(t % 60);
  t /= 60;
  vHour = int(t % 24);
  t /= 24;
  // Days and months are packed from 0, hence the 1 added to both, while hours, minutes and seconds
  // are used as they are. In the example 9004 is left here: 9004 % 31 is 14, so day 15, and 290
  // goes on to the month.
  vDay = int(t % 31) + 1;
  t /= 31;
  vMonth = int(t % 12) + 1;
  // The year takes the whole rest without a modulo: 290 / 12 is 24, so 2024. Nothing checks that
  // the day exists in its month.
  vYear = int(t / 12) + 2000;
}

// Builds one row for the table write: fields parted by a tab, the row closed by CR LF. User "15"
// with code 1234 gives Pin=15, a tab, WiegandCode=1234 and the line end. The user ID goes in as it
// is, so it must hold no tab or line break, which would start another field or row. The code is
// unsigned and is written without a sign up to 4294967295.
QString TZKStandaloneSDK::WiegandCodeRow(const QString &aUserID, quint32 aWiegandCode) {
  return QStringLiteral("Pin=") + aUserID + QLatin1Char('\t') + QStringLiteral("WiegandCode=") +
         QString::number(aWiegandCode) + QStringLiteral("\r\n");
}

// The one place that decides which route the operation log takes. Reading and fetching both ask
// it, because records read by table lie in aOpLog and the others are fetched from the control; two
// differing tests would send the fetch to the wrong store.
bool TZKStandaloneSDK::OpLogByTable(int aMachineType) {
  return aMachineType == 3 || aMachineType == 9 || aMachineType == 10;
}

// ------------------------------------------------------------------------------------------------
// operations that do more or less than forward

bool TZKStandaloneSDK::ClearData(int, int DataFlag) {
  // The terminal is addressed by the ID the transport was made with.
  return FZKComp->ClearData(FCreateID, DataFlag);
}

// The output is emptied first, so that a call which leaves it untouched shows an empty value and
// not the text of an earlier option.
bool TZKStandaloneSDK::GetSysOption(int dwMachineNumber, const QString &Option, QString &Value) {
  Value.clear();
  return FZKComp->GetSysOption(dwMachineNumber, Option, Value);
}

// Asks for each name of a comma-separated list in a request of its own and collects lines of the
// form "Name=Value". True says that the list was not blank, not that something was found: if "A,B"
// is asked and B alone is known, Values holds one line; if neither is known, the result is still
// true and Values is null. A caller has to test the pointer before using it.
bool TZKStandaloneSDK::GetSysOptions(int dwMachineNumber, const QString &Options, std::unique_ptr<TStringList> &Values) {
  Values.reset();
  if (Options.trimmed().isEmpty()) return false;
  // Empty parts are skipped, so "A,,B" makes two requests and a trailing comma adds none.
  for (const QString &name : Options.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
    QString value;
    if (!FZKComp->GetSysOption(dwMachineNumber, name, value)) continue; // a name the terminal does not know
    // The list is made at the first answered name, which is what lets a null pointer mean that no
    // name was answered.
    if (!Values) Values = std::make_unique<TStringList>();
    Values->Add(name + QLatin1Char('=') + value);
  }
  return true;
}

// Writes a comma-separated list of "Name=Value" items one by one. "A=1,B=x=y,C" sets A to "1" and
// B to "x=y" and passes over C, which does not turn the result false. A comma always ends an item,
// so a value containing one has to go through SetSysOption.
bool TZKStandaloneSDK::SetSysOptions(int dwMachineNumber, const QString &Options) {
  const QString text = Options.trimmed();
  if (text.isEmpty()) return false;
  // Every item is offered to the terminal; true only when it took them all.
  bool all = true;
  for (const QString &item : text.split(QLatin1Char(','))) {
    // The first "=" is the divider; later ones belong to the value.
    const int eq = item.indexOf(QLatin1Char('='));
    // An item without "=" has no name, and is left out.
    const QString name = eq < 0 ? QString() : item.left(eq).trimmed();
    if (name.isEmpty()) continue;
    // A refusal is noted and the loop goes on. Options taken before or after it stay set, so false
    // can mean a partly applied list; nothing is rolled back.
    if (!FZKComp->SetSysOption(dwMachineNumber, name, item.mid(eq + 1).trimmed())) all = false;
  }
  return all;
}

// Goes to the control's GetDeviceFirmwareVersion, which is a different call from the one
// GetFirmwareVersion below forwards to; the two are not interchangeable here.
bool TZKStandaloneSDK::GetBuildVersion(int dwMachineNumber, QString &strVersion) {
  return FZKComp->GetDeviceFirmwareVersion(dwMachineNumber, strVersion);
}

// Without a machine type the reading is left to the control and aOpLog is not touched. The records
// are then to be fetched by a GetSuperLogData2 without a machine type.
bool TZKStandaloneSDK::ReadSuperLogData(int dwMachineNumber) {
  return FZKComp->ReadSuperLogData(dwMachineNumber);
}

// For the table types it asks for the row count, sizes the buffer from it, reads the whole table
// as text and turns each usable row into a record of aOpLog. Other types go to the control as in
// the overload above.
bool TZKStandaloneSDK::ReadSuperLogData(int dwMachineNumber, int dwMachineType) {
  if (!OpLogByTable(dwMachineType)) return FZKComp->ReadSuperLogData(dwMachineNumber);
  // The old records and the position go before the terminal is asked, so a count that fails leaves
  // nothing of an earlier read to be handed out as new.
  aOpLog.clear();
  aOplogIndex = 0;
  const int count = FZKComp->SSR_GetDeviceDataCount(QLatin1String(OpLogTable), QStringLiteral("*"), QString());
  // A failed count and an empty log both end here with false; the caller is not told which it was.
  if (count <= 0) return false;
  QString buffer;
  // The limit is tested by division because the product itself could overflow an int. 100 rows ask
  // for 28000 characters; 7669584 rows ask for 2147483520, and one row more is held at INT_MAX.
  const int size = count > INT_MAX / OpLogRowSize ? INT_MAX : count * OpLogRowSize;
  if (FZKComp->SSR_GetDeviceData(dwMachineNumber, buffer, size, QLatin1String(OpLogTable), QLatin1String(OpLogFields),
                                 QString(), QString())) {
    // Each row ends with CR LF; skipping empty parts keeps the last line end from adding an empty
    // row.
    const QStringList lines = buffer.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    for (int i = 1; i < lines.size(); ++i) { // line 0 holds the column names
      const QStringList f = lines[i].split(QLatin1Char(','));
      if (f.size() < 7) continue; // a cut line would put values in the wrong fields
      TOpLogRec r;
      r.dwTMachineNumber = dwMachineNumber;
      // From here the fields follow the column order of OpLogFields, not the order of the record.
      // OpWho (field 3) lands in Params1 and Value1 to Value3 in Params2 to Params4. The row
      // "30,1,777982830,5,0,0,0" gives manipulation 30 by user 1 with Params1 5, at 2024-03-15
      // 10:20:30.
      r.dwSEnrollNumber = NumberOr0(f[1]);
      r.dwManipulation = NumberOr0(f[0]);
      r.Params1 = NumberOr0(f[3]);
      r.Params2 = NumberOr0(f[4]);
      r.Params3 = NumberOr0(f[5]);
      r.Params4 = NumberOr0(f[6]);
      bool ok = false;
      // The time is read as 64 bits, separately from NumberOr0. If it cannot be read, the record
      // is kept with packed time 0, which shows as the first moment of 2000.
      const qint64 packed = f[2].toLongLong(&ok);
      DecodeOpTime(ok ? packed : 0, r.dwYear, r.dwMonth, r.dwDay, r.dwHour, r.dwMinute, r.dwSec);
      aOpLog.push_back(r);
    }
  }
  // True says that the count found rows. How many records were really kept shows when
  // GetSuperLogData2 runs out of them.
  return true;
}

// Params4 stands before Params1 and dwManipulation before Params3, here and in the two overloads
// below. Since these are all int references, a swapped pair would compile without a word, so the
// order has to be kept as it is.
bool TZKStandaloneSDK::GetSuperLogData2(int dwMachineNumber, int &dwTMachineNumber, int &dwSEnrollNumber, int &Params4,
                                        int &Params1, int &Params2, int &dwManipulation, int &Params3, int &dwYear,
                                        int &dwMonth, int &dwDay, int &dwHour, int &dwMinute, int &dwSecs) {
  return FZKComp->GetSuperLogData2(dwMachineNumber, dwTMachineNumber, dwSEnrollNumber, Params4, Params1, Params2,
                                   dwManipulation, Params3, dwYear, dwMonth, dwDay, dwHour, dwMinute, dwSecs);
}

// The control's call has no output for OpWho; it is emptied here and stays empty whatever the
// result.
bool TZKStandaloneSDK::GetSuperLogData2(int dwMachineNumber, int &dwTMachineNumber, int &dwSEnrollNumber, int &Params4,
                                        int &Params1, int &Params2, int &dwManipulation, int &Params3, int &dwYear,
                                        int &dwMonth, int &dwDay, int &dwHour, int &dwMinute, int &dwSecs,
                                        QString &OpWho) {
  OpWho.clear();
  return FZKComp->GetSuperLogData2(dwMachineNumber, dwTMachineNumber, dwSEnrollNumber, Params4, Params1, Params2,
                                   dwManipulation, Params3, dwYear, dwMonth, dwDay, dwHour, dwMinute, dwSecs);
}

// For the table types each call hands out the next record of the last read, until false says there
// are no more. dwMachineNumber is not looked at then: the number given back is the one the read
// was made with. OpWho stays empty on both routes; for table records that column comes back in
// Params1.
bool TZKStandaloneSDK::GetSuperLogData2(int dwMachineNumber, int &dwTMachineNumber, int &dwSEnrollNumber, int &Params4,
                                        int &Params1, int &Params2, int &dwManipulation, int &Params3, int &dwYear,
                                        int &dwMonth, int &dwDay, int &dwHour, int &dwMinute, int &dwSecs,
                                        QString &OpWho, int dwMachineType) {
  OpWho.clear();
  if (!OpLogByTable(dwMachineType))
    return FZKComp->GetSuperLogData2(dwMachineNumber, dwTMachineNumber, dwSEnrollNumber, Params4, Params1, Params2,
                                     dwManipulation, Params3, dwYear, dwMonth, dwDay, dwHour, dwMinute, dwSecs);
  // At the end the position stays where it is, so further calls keep returning false until the
  // next read. The number outputs are then left as the caller had them.
  if (aOplogIndex < 0 || aOplogIndex >= int(aOpLog.size())) return false;
  // The position moves on before the fields are copied. The reference stays good, because nothing
  // here changes aOpLog itself.
  const TOpLogRec &r = aOpLog[size_t(aOplogIndex++)];
  dwTMachineNumber = r.dwTMachineNumber;
  dwSEnrollNumber = r.dwSEnrollNumber;
  Params4 = r.Params4;
  Params1 = r.Params1;
  Params2 = r.Params2;
  dwManipulation = r.dwManipulation;
  Params3 = r.Params3;
  dwYear = r.dwYear;
  dwMonth = r.dwMonth;
  dwDay = r.dwDay;
  dwHour = r.dwHour;
  dwMinute = r.dwMinute;
  dwSecs = r.dwSec;
  return true;
}

// Card and QR reads reach the utility as terminal events without a command.
bool TZKStandaloneSDK::StartEnrollCard() { return true; }
bool TZKStandaloneSDK::StartEnrollQR() { return true; }
bool TZKStandaloneSDK::StartEnrollSpecQR() { return true; }

// The outputs are set to an empty photo of length 0 first, so a caller that looks at them whatever
// the result finds no photo of a user asked for earlier.
bool TZKStandaloneSDK::GetUserFotoStr(int, const QString &, QString &TmpData, int &TmpLength) {
  TmpData.clear();
  TmpLength = 0;
  return FZKComp->NotCarried(QStringLiteral("GetUserFotoStr"));
}

bool TZKStandaloneSDK::SetUserFotoStr(int, const QString &, const QString &, int) {
  return FZKComp->NotCarried(QStringLiteral("SetUserFotoStr"));
}

// Nothing else speaks to the terminal through this route, and there is no server to stop.
bool TZKStandaloneSDK::Die() { return true; }
// The flag is not looked at: taking and giving up access both succeed, in whatever order they
// come.
bool TZKStandaloneSDK::ExclusiveAccess(bool) { return true; }

// Neither has a place in the terminal's public protocol; a success here would confirm a code the
// terminal never got.
bool TZKStandaloneSDK::SetUserSpecQRInfo(const QString &, const QString &, const QString &) {
  return FZKComp->NotCarried(QStringLiteral("SetUserSpecQRInfo"));
}

bool TZKStandaloneSDK::SetUserAlcoholCheck(const QString &, int) {
  return FZKComp->NotCarried(QStringLiteral("SetUserAlcoholCheck"));
}

// The signature has no machine number, so the ID from the constructor is used. The code travels as
// a row of the table "user", built by WiegandCodeRow.
bool TZKStandaloneSDK::SetUserWiegandCode(const QString &UserID, quint32 WiegandCode) {
  return FZKComp->SSR_SetDeviceData(FCreateID, QStringLiteral("user"), WiegandCodeRow(UserID, WiegandCode), QString());
}

// TimeOut counts seconds: 5 waits 5000 ms, while 180 goes straight to the confirmation and is not
// cut down to 179. The bounds also keep the product small enough for an int.
bool TZKStandaloneSDK::WaitFor(int TimeOut) {
  // The caller's thread waits (a wait asked for outside 1..179 s is none). Nothing is queued on
  // this route, so what the wait confirms is that the terminal took every write since the last
  // confirmation and still answers.
  if (TimeOut > 0 && TimeOut < 180) ClockWait(Clock(), TimeOut * 1000);
  // The result comes from the confirmation alone. It has to follow the wait, so that it speaks for
  // the terminal's state after the pause.
  return FZKComp->ConfirmWrites();
}

// The public protocol carries a user's identification type and group, not its dates, Wiegand code
// or the permission tables.
bool TZKStandaloneSDK::Carries(TCarried aWhat) const { return aWhat == crVerifyStyle || aWhat == crGroups; }
// The control is missing once the destructor has reset it; the text is empty then.
QString TZKStandaloneSDK::LastErrorText() const { return FZKComp ? FZKComp->LastErrorText() : QString(); }
// A missing control counts as unanswered, since no terminal can have replied through it.
bool TZKStandaloneSDK::LastCallUnanswered() const { return !FZKComp || FZKComp->LastCallUnanswered(); }

// The raw template buffers: TmpLength bytes of the caller's buffer.
bool TZKStandaloneSDK::GetUserPalm(int dwMachineNumber, const QString &dwEnrollNumber, QByteArray &TmpData,
                                   int &TmpLength) {
  // TmpLength goes in as the room wanted and is handed to the control by reference. A negative one
  // becomes 0.
  if (TmpLength < 0) TmpLength = 0;
  // The control gets a bare pointer, so the array has to be at least TmpLength bytes long before
  // data() is taken; a later resize could move it. An array of 100 bytes with TmpLength 2048 grows
  // to 2048, and one of 4096 is left as it is. The bytes added have no defined content, so the
  // array's size says nothing about how much template it holds.
  if (TmpData.size() < TmpLength) TmpData.resize(TmpLength);
  return FZKComp->GetUserPalm(dwMachineNumber, dwEnrollNumber, reinterpret_cast<quint8 *>(TmpData.data()), TmpLength);
}

bool TZKStandaloneSDK::SetUserPalm(int dwMachineNumber, const QString &dwEnrollNumber, const QByteArray &TmpData,
                                   int TmpLength) {
  // The length is held between 0 and the bytes present, so that the control is not told to read
  // past the array: 2048 asked with 1500 bytes present passes 1500, and a negative length passes
  // 0.
  return FZKComp->SetUserPalm(dwMachineNumber, dwEnrollNumber, reinterpret_cast<const quint8 *>(TmpData.constData()),
                              qBound(0, TmpLength, int(TmpData.size())));
}

bool TZKStandaloneSDK::GetUserFace(int dwMachineNumber, const QString &dwEnrollNumber, int dwFaceIndex,
                                   QByteArray &TmpData, int &TmpLength) {
  if (TmpLength < 0) TmpLength = 0;
  // The same preparation as for a palm: grown when too short, never shrunk, and done before the
  // pointer is taken.
  if (TmpData.size() < TmpLength) TmpData.resize(TmpLength);
  return FZKComp->GetUserFace(dwMachineNumber, dwEnrollNumber, dwFaceIndex, reinterpret_cast<quint8 *>(TmpData.data()),
                              TmpLength);
}

bool TZKStandaloneSDK::SetUserFace(int dwMachineNumber, const QString &dwEnrollNumber, int dwFaceIndex,
                                   const QByteArray &TmpData, int TmpLength) {
  // The length is limited to the array as in SetUserPalm; an array shorter than TmpLength is sent
  // as far as it goes.
  return FZKComp->SetUserFace(dwMachineNumber, dwEnrollNumber, dwFaceIndex,
                              reinterpret_cast<const quint8 *>(TmpData.constData()),
                              qBound(0, TmpLength, int(TmpData.size())));
}

// ------------------------------------------------------------------------------------------------
// forwarded as they are (string outputs emptied first where the control's may keep old text)

bool TZKStandaloneSDK::IsTFTMachine(int dwMachineNumber) {
  return FZKComp->IsTFTMachine(dwMachineNumber);
}

bool TZKStandaloneSDK::ClearKeeperData(int dwMachineNumber) {
  return FZKComp->ClearKeeperData(dwMachineNumber);
}

// The user is text here and an int in DelUserTmp below. Each goes to its own control method and
// nothing is converted between them, so a number such as "007" keeps its zeros only in the text
// form.
bool TZKStandaloneSDK::SSR_DelUserTmp(int dwMachineNumber, const QString &dwEnrollNumber, int dwFingerIndex) {
  return FZKComp->SSR_DelUserTmp(dwMachineNumber, dwEnrollNumber, dwFingerIndex);
}

bool TZKStandaloneSDK::DelUserTmp(int dwMachineNumber, int dwEnrollNumber, int dwFingerIndex) {
  return FZKComp->DelUserTmp(dwMachineNumber, dwEnrollNumber, dwFingerIndex);
}

// Four ints in a row, two of them machine numbers; the compiler does not notice a swap, so callers
// have to mind the order.
bool TZKStandaloneSDK::DeleteEnrollData(int dwMachineNumber, int dwEnrollNumber, int dwEMachineNumber, int dwBackupNumber) {
  return FZKComp->DeleteEnrollData(dwMachineNumber, dwEnrollNumber, dwEMachineNumber, dwBackupNumber);
}

bool TZKStandaloneSDK::DeleteUserInfoEx(int dwMachineNumber, int dwEnrollNumber) {
  return FZKComp->DeleteUserInfoEx(dwMachineNumber, dwEnrollNumber);
}

bool TZKStandaloneSDK::CancelOperation() {
  return FZKComp->CancelOperation();
}

bool TZKStandaloneSDK::SSR_StopAlarm(int dwMachineNumber) {
  return FZKComp->SSR_StopAlarm(dwMachineNumber);
}

bool TZKStandaloneSDK::ClearSLog(int dwMachineNumber) {
  return FZKComp->ClearSLog(dwMachineNumber);
}

bool TZKStandaloneSDK::SSR_SetUserInfo(int dwMachineNumber, const QString &dwEnrollNumber, const QString &Name, const QString &Password, int Privilege, bool Enabled) {
  return FZKComp->SSR_SetUserInfo(dwMachineNumber, dwEnrollNumber, Name, Password, Privilege, Enabled);
}

bool TZKStandaloneSDK::SetUserInfo(int dwMachineNumber, int dwEnrollNumber, const QString &Name, const QString &Password, int Privilege, bool Enabled) {
  return FZKComp->SetUserInfo(dwMachineNumber, dwEnrollNumber, Name, Password, Privilege, Enabled);
}

// Reserved is a reference although this is a write, so the caller must supply a variable, and the
// control is able to change it.
bool TZKStandaloneSDK::SetUserInfoEx(int dwMachineNumber, int dwEnrollNumber, int VerifyStyle, quint8 &Reserved) {
  return FZKComp->SetUserInfoEx(dwMachineNumber, dwEnrollNumber, VerifyStyle, Reserved);
}

// TZs is not emptied here; after false it holds whatever the control left in it, so read it only
// after true.
bool TZKStandaloneSDK::GetUserTZStr(int dwMachineNumber, int dwEnrollNumber, QString &TZs) {
  return FZKComp->GetUserTZStr(dwMachineNumber, dwEnrollNumber, TZs);
}

bool TZKStandaloneSDK::SetUserTZStr(int dwMachineNumber, int dwEnrollNumber, const QString &TZs) {
  return FZKComp->SetUserTZStr(dwMachineNumber, dwEnrollNumber, TZs);
}

// Neither a machine nor a user is passed, here or in GetStrCardNumber, so whose card is meant
// rests with the control. Moving this call past calls that deal with a user can change that.
bool TZKStandaloneSDK::SetStrCardNumber(const QString &ACardNumber) {
  return FZKComp->SetStrCardNumber(ACardNumber);
}

bool TZKStandaloneSDK::ClearGLog(int dwMachineNumber) {
  return FZKComp->ClearGLog(dwMachineNumber);
}

// Neither this nor GetRTLog has an output for a record; the caller gets just the control's yes or
// no.
bool TZKStandaloneSDK::ReadRTLog(int dwMachineNumber) {
  return FZKComp->ReadRTLog(dwMachineNumber);
}

bool TZKStandaloneSDK::GetRTLog(int dwMachineNumber) {
  return FZKComp->GetRTLog(dwMachineNumber);
}

// The address and port are not kept here. The connection is the control's state, and the other
// forwarders work on it.
bool TZKStandaloneSDK::Connect_Net(const QString &IPAdd, int Port) {
  return FZKComp->Connect_Net(IPAdd, Port);
}

bool TZKStandaloneSDK::GetDeviceInfo(int dwMachineNumber, int dwInfo, int &dwValue) {
  return FZKComp->GetDeviceInfo(dwMachineNumber, dwInfo, dwValue);
}

// Operation-log records already read by table are not dropped: GetSuperLogData2 can go on handing
// them out after this call.
void TZKStandaloneSDK::Disconnect() {
  FZKComp->Disconnect();
}

bool TZKStandaloneSDK::GetDeviceTime(int dwMachineNumber, int &dwYear, int &dwMonth, int &dwDay, int &dwHour, int &dwMinute, int &dwSecond) {
  return FZKComp->GetDeviceTime(dwMachineNumber, dwYear, dwMonth, dwDay, dwHour, dwMinute, dwSecond);
}

bool TZKStandaloneSDK::SSR_GetNewWorking(int dwMachineNumber, int &usetesmarcontrol) {
  return FZKComp->SSR_GetNewWorking(dwMachineNumber, usetesmarcontrol);
}

bool TZKStandaloneSDK::SSR_SetNewWorking(int dwMachineNumber, int usetesmarcontrol) {
  return FZKComp->SSR_SetNewWorking(dwMachineNumber, usetesmarcontrol);
}

bool TZKStandaloneSDK::SSR_GetTesmarControId(int dwMachineNumber, int usetesmarcontrol, QString &dwEnrollNumber) {
  dwEnrollNumber.clear();
  return FZKComp->SSR_GetTesmarControId(dwMachineNumber, usetesmarcontrol, dwEnrollNumber);
}

// Option and value go through whole, without the trimming and splitting of SetSysOptions, so a
// value may hold commas or blanks at its ends.
bool TZKStandaloneSDK::SetSysOption(int dwMachineNumber, const QString &Option, const QString &Value) {
  return FZKComp->SetSysOption(dwMachineNumber, Option, Value);
}

bool TZKStandaloneSDK::GetProductCode(int dwMachineNumber, QString &lpszProductCode) {
  lpszProductCode.clear();
  return FZKComp->GetProductCode(dwMachineNumber, lpszProductCode);
}

bool TZKStandaloneSDK::GetDoorState(int MachineNumber, int &State) {
  return FZKComp->GetDoorState(MachineNumber, State);
}

bool TZKStandaloneSDK::GetFirmwareVersion(int dwMachineNumber, QString &strVersion) {
  return FZKComp->GetFirmwareVersion(dwMachineNumber, strVersion);
}

bool TZKStandaloneSDK::GetFireAlarmDoorState(int &State) {
  return FZKComp->GetFireAlarmDoorState(State);
}

bool TZKStandaloneSDK::FireAlarmOpenDoor() {
  return FZKComp->FireAlarmOpenDoor();
}

bool TZKStandaloneSDK::FireAlarmCloseDoor() {
  return FZKComp->FireAlarmCloseDoor();
}

bool TZKStandaloneSDK::UpdateFirmware(const QString &FirmwareFile) {
  return FZKComp->UpdateFirmware(FirmwareFile);
}

bool TZKStandaloneSDK::SendFile(int dwMachineNumber, const QString &FileName) {
  return FZKComp->SendFile(dwMachineNumber, FileName);
}

// No attendance records are stored on this side, unlike the table route of the operation log; the
// two getters below ask the control on each call.
bool TZKStandaloneSDK::ReadGeneralLogData(int dwMachineNumber) {
  return FZKComp->ReadGeneralLogData(dwMachineNumber);
}

bool TZKStandaloneSDK::GetGeneralExtLogData(int dwMachineNumber, int &dwEnrollNumber, int &dwVerifyMode, int &dwInOutMode, int &dwYear, int &dwMonth, int &dwDay, int &dwHour, int &dwMinute, int &dwSecond, int &dwWorkCode, int &dwReserved) {
  return FZKComp->GetGeneralExtLogData(dwMachineNumber, dwEnrollNumber, dwVerifyMode, dwInOutMode, dwYear, dwMonth, dwDay, dwHour, dwMinute, dwSecond, dwWorkCode, dwReserved);
}

bool TZKStandaloneSDK::SSR_GetGeneralLogData(int dwMachineNumber, QString &dwEnrollNumber, int &dwVerifyMode, int &dwInOutMode, int &dwYear, int &dwMonth, int &dwDay, int &dwHour, int &dwMinute, int &dwSecond, int &dwWorkCode) {
  dwEnrollNumber.clear();
  return FZKComp->SSR_GetGeneralLogData(dwMachineNumber, dwEnrollNumber, dwVerifyMode, dwInOutMode, dwYear, dwMonth, dwDay, dwHour, dwMinute, dwSecond, dwWorkCode);
}

bool TZKStandaloneSDK::GetDeviceStatus(int dwMachineNumber, int dwStatus, int &dwValue) {
  return FZKComp->GetDeviceStatus(dwMachineNumber, dwStatus, dwValue);
}

// Does not look at aOpLog. Records that ReadSuperLogData took by table come back through
// GetSuperLogData2 with the machine type, not through here.
bool TZKStandaloneSDK::SSR_GetSuperLogData(int MachineNumber, int &Number, QString &Admin, QString &User, int &Manipulation, QString &Time, int &Params1, int &Params2, int &Params3) {
  Admin.clear();
  User.clear();
  Time.clear();
  return FZKComp->SSR_GetSuperLogData(MachineNumber, Number, Admin, User, Manipulation, Time, Params1, Params2, Params3);
}

bool TZKStandaloneSDK::GetSDKVersion(QString &strVersion) {
  return FZKComp->GetSDKVersion(strVersion);
}

bool TZKStandaloneSDK::SSR_GetAlarmState(int dwMachineNumber, int Alarm_type, int &Alarm_Status, int &Alarm_time) {
  return FZKComp->SSR_GetAlarmState(dwMachineNumber, Alarm_type, Alarm_Status, Alarm_time);
}

bool TZKStandaloneSDK::EnableDevice(int dwMachineNumber, bool bFlag) {
  return FZKComp->EnableDevice(dwMachineNumber, bFlag);
}

bool TZKStandaloneSDK::RefreshData(int dwMachineNumber) {
  return FZKComp->RefreshData(dwMachineNumber);
}

bool TZKStandaloneSDK::SetTZInfo(int dwMachineNumber, int TZIndex, const QString &TZ) {
  return FZKComp->SetTZInfo(dwMachineNumber, TZIndex, TZ);
}

bool TZKStandaloneSDK::SSR_DelUserTmpExt(int dwMachineNumber, const QString &dwEnrollNumber, int dwFingerIndex) {
  return FZKComp->SSR_DelUserTmpExt(dwMachineNumber, dwEnrollNumber, dwFingerIndex);
}

// The result tells how the control took the start. The outcome of an enrolment has a result value
// of its own in the OnEnrollFingerEx event.
bool TZKStandaloneSDK::StartEnrollEx(const QString &UserID, int FingerID, int Flag) {
  return FZKComp->StartEnrollEx(UserID, FingerID, Flag);
}

bool TZKStandaloneSDK::StartEnroll(int UserID, int FingerID) {
  return FZKComp->StartEnroll(UserID, FingerID);
}

bool TZKStandaloneSDK::SSR_DeleteEnrollData(int dwMachineNumber, const QString &dwEnrollNumber, int dwBackupNumber) {
  return FZKComp->SSR_DeleteEnrollData(dwMachineNumber, dwEnrollNumber, dwBackupNumber);
}

bool TZKStandaloneSDK::SSR_GetUserInfo(int dwMachineNumber, const QString &dwEnrollNumber, QString &Name, QString &Password, int &Privilege, bool &Enabled) {
  // Just the two texts are emptied; Privilege and Enabled keep the caller's values unless the
  // control sets them, so they mean something only after true.
  Name.clear();
  Password.clear();
  return FZKComp->SSR_GetUserInfo(dwMachineNumber, dwEnrollNumber, Name, Password, Privilege, Enabled);
}

bool TZKStandaloneSDK::GetUserInfo(int dwMachineNumber, int dwEnrollNumber, QString &Name, QString &Password, int &Privilege, bool &Enabled) {
  return FZKComp->GetUserInfo(dwMachineNumber, dwEnrollNumber, Name, Password, Privilege, Enabled);
}

// Gives the count as the return value, while GetDeviceDataCount below keeps success and count
// apart. Use that one where an empty table must be told from a failed question.
int TZKStandaloneSDK::SSR_GetDeviceDataCount(const QString &TableName, const QString &Filter, const QString &Options) {
  return FZKComp->SSR_GetDeviceDataCount(TableName, Filter, Options);
}

bool TZKStandaloneSDK::GetDeviceDataCount(const QString &TableName, const QString &Filter, const QString &Options,
                                          int &vCount) {
  return FZKComp->GetDeviceDataCount(TableName, Filter, Options, vCount);
}

// BufferSize is passed on unchecked and is not taken from Buffer, which is emptied. The caller has
// to work it out from the expected rows, as ReadSuperLogData does with 280 characters for each.
bool TZKStandaloneSDK::SSR_GetDeviceData(int dwMachineNumber, QString &Buffer, int BufferSize, const QString &TableName, const QString &FiledNames, const QString &Filter, const QString &Options) {
  Buffer.clear();
  return FZKComp->SSR_GetDeviceData(dwMachineNumber, Buffer, BufferSize, TableName, FiledNames, Filter, Options);
}

bool TZKStandaloneSDK::GetTZInfo(int dwMachineNumber, int TZIndex, QString &TZ) {
  return FZKComp->GetTZInfo(dwMachineNumber, TZIndex, TZ);
}

bool TZKStandaloneSDK::RestartDevice(int dwMachineNumber) {
  return FZKComp->RestartDevice(dwMachineNumber);
}

// The caller supplies the time here, whereas SetDeviceTime below passes none and so leaves the
// choice of time to the control.
bool TZKStandaloneSDK::SetDeviceTime2(int dwMachineNumber, int dwYear, int dwMonth, int dwDay, int dwHour, int dwMinute, int dwSecond) {
  return FZKComp->SetDeviceTime2(dwMachineNumber, dwYear, dwMonth, dwDay, dwHour, dwMinute, dwSecond);
}

bool TZKStandaloneSDK::SetDeviceTime(int dwMachineNumber) {
  return FZKComp->SetDeviceTime(dwMachineNumber);
}

bool TZKStandaloneSDK::ReadAllUserID(int dwMachineNumber) {
  return FZKComp->ReadAllUserID(dwMachineNumber);
}

bool TZKStandaloneSDK::SSR_GetAllUserInfo(int dwMachineNumber, QString &dwEnrollNumber, QString &Name, QString &Password, int &Privilege, bool &Enabled) {
  // Here the user number is an output too: the control picks the user. Emptying all three texts
  // keeps a caller that loops from taking the previous user's data for the next one's.
  dwEnrollNumber.clear();
  Name.clear();
  Password.clear();
  return FZKComp->SSR_GetAllUserInfo(dwMachineNumber, dwEnrollNumber, Name, Password, Privilege, Enabled);
}

bool TZKStandaloneSDK::GetAllUserInfo(int dwMachineNumber, int &dwEnrollNumber, QString &Name, QString &Password, int &Privilege, bool &Enabled) {
  return FZKComp->GetAllUserInfo(dwMachineNumber, dwEnrollNumber, Name, Password, Privilege, Enabled);
}

bool TZKStandaloneSDK::ClearSMS(int dwMachineNumber) {
  return FZKComp->ClearSMS(dwMachineNumber);
}

// Whether a batch is open is not tracked here, so pairing this with BatchUpdate is up to the
// caller.
bool TZKStandaloneSDK::BeginBatchUpdate(int dwMachineNumber, int UpdateFlag) {
  return FZKComp->BeginBatchUpdate(dwMachineNumber, UpdateFlag);
}

bool TZKStandaloneSDK::BatchUpdate(int dwMachineNumber) {
  return FZKComp->BatchUpdate(dwMachineNumber);
}

bool TZKStandaloneSDK::SSR_DeleteDeviceData(int dwMachineNumber, const QString &TableName, const QString &Datas, const QString &Options) {
  return FZKComp->SSR_DeleteDeviceData(dwMachineNumber, TableName, Datas, Options);
}

// Datas is sent as it stands, so the caller must have laid out the rows already; WiegandCodeRow
// shows the form used for the table "user".
bool TZKStandaloneSDK::SSR_SetDeviceData(int dwMachineNumber, const QString &TableName, const QString &Datas, const QString &Options) {
  return FZKComp->SSR_SetDeviceData(dwMachineNumber, TableName, Datas, Options);
}

bool TZKStandaloneSDK::GetUserInfoEx(int dwMachineNumber, int dwEnrollNumber, int &VerifyStyle, quint8 &Reserved) {
  return FZKComp->GetUserInfoEx(dwMachineNumber, dwEnrollNumber, VerifyStyle, Reserved);
}

bool TZKStandaloneSDK::GetStrCardNumber(QString &ACardNumber) {
  ACardNumber.clear();
  return FZKComp->GetStrCardNumber(ACardNumber);
}

bool TZKStandaloneSDK::GetUserValidDate(int dwMachineNumber, int UserID, int &StartYear, int &StartMonth, int &StartDay, int &EndYear, int &EndMonth, int &EndDay) {
  return FZKComp->GetUserValidDate(dwMachineNumber, UserID, StartYear, StartMonth, StartDay, EndYear, EndMonth, EndDay);
}

// Gives the control's number for the error; the wording comes from LastErrorText.
void TZKStandaloneSDK::GetLastError(int &dwErrorCode) {
  FZKComp->GetLastError(dwErrorCode);
}

// Carries answers no for a user's dates on this route. The call is handed on all the same, and the
// control's answer is what the caller gets.
bool TZKStandaloneSDK::SetUserValidDate(int dwMachineNumber, int UserID, int StartYear, int StartMonth, int StartDay, int EndYear, int EndMonth, int EndDay) {
  return FZKComp->SetUserValidDate(dwMachineNumber, UserID, StartYear, StartMonth, StartDay, EndYear, EndMonth, EndDay);
}

bool TZKStandaloneSDK::SetUserValidDateNew(int dwMachineNumber, const QString &UserID, int Expires, int ValidCount, const QString &StartDate, const QString &EndDate) {
  return FZKComp->SetUserValidDateNew(dwMachineNumber, UserID, Expires, ValidCount, StartDate, EndDate);
}

bool TZKStandaloneSDK::SSR_GetUserTmpStr(int dwMachineNumber, const QString &dwEnrollNumber, int dwFingerIndex, QString &TmpData, int &TmpLength) {
  // The length is not reset along with the text, so use TmpLength only after true.
  TmpData.clear();
  return FZKComp->SSR_GetUserTmpStr(dwMachineNumber, dwEnrollNumber, dwFingerIndex, TmpData, TmpLength);
}

bool TZKStandaloneSDK::GetUserTmpExStr(int dwMachineNumber, const QString &dwEnrollNumber, int dwFingerIndex, int &Flag, QString &TmpData, int &TmpLength) {
  TmpData.clear();
  return FZKComp->GetUserTmpExStr(dwMachineNumber, dwEnrollNumber, dwFingerIndex, Flag, TmpData, TmpLength);
}

bool TZKStandaloneSDK::SetUserTmpStr(int dwMachineNumber, int dwEnrollNumber, int dwFingerIndex, const QString &TmpData) {
  return FZKComp->SetUserTmpStr(dwMachineNumber, dwEnrollNumber, dwFingerIndex, TmpData);
}

bool TZKStandaloneSDK::SetUserTmpExStr(int dwMachineNumber, const QString &dwEnrollNumber, int dwFingerIndex, int Flag, const QString &TmpData) {
  return FZKComp->SetUserTmpExStr(dwMachineNumber, dwEnrollNumber, dwFingerIndex, Flag, TmpData);
}

// Text needs no room made beforehand, unlike the raw buffer of GetUserPalm. Both outputs go in as
// the caller left them and count only after true.
bool TZKStandaloneSDK::GetUserPalmStr(int dwMachineNumber, const QString &dwEnrollNumber, QString &TmpData, int &TmpLength) {
  return FZKComp->GetUserPalmStr(dwMachineNumber, dwEnrollNumber, TmpData, TmpLength);
}

bool TZKStandaloneSDK::DelUserPalm(int dwMachineNumber, const QString &dwEnrollNumber) {
  return FZKComp->DelUserPalm(dwMachineNumber, dwEnrollNumber);
}

// TmpLength is passed unchanged, not limited as in SetUserPalm, so the caller has to keep it in
// step with TmpData.
bool TZKStandaloneSDK::SetUserPalmStr(int dwMachineNumber, const QString &dwEnrollNumber, const QString &TmpData, int TmpLength) {
  return FZKComp->SetUserPalmStr(dwMachineNumber, dwEnrollNumber, TmpData, TmpLength);
}

bool TZKStandaloneSDK::GetUserFaceStr(int dwMachineNumber, const QString &dwEnrollNumber, int dwFaceIndex, QString &TmpData, int &TmpLength) {
  return FZKComp->GetUserFaceStr(dwMachineNumber, dwEnrollNumber, dwFaceIndex, TmpData, TmpLength);
}

bool TZKStandaloneSDK::DelUserFace(int dwMachineNumber, const QString &dwEnrollNumber, int dwFaceIndex) {
  return FZKComp->DelUserFace(dwMachineNumber, dwEnrollNumber, dwFaceIndex);
}

bool TZKStandaloneSDK::SetUserFaceStr(int dwMachineNumber, const QString &dwEnrollNumber, int dwFaceIndex, const QString &TmpData, int TmpLength) {
  return FZKComp->SetUserFaceStr(dwMachineNumber, dwEnrollNumber, dwFaceIndex, TmpData, TmpLength);
}

bool TZKStandaloneSDK::ReadAllTemplate(int dwMachineNumber) {
  return FZKComp->ReadAllTemplate(dwMachineNumber);
}

bool TZKStandaloneSDK::SSR_SetAlarmState(int dwMachineNumber, int Alarm_type, int Alarm_Status, int Alarm_time) {
  return FZKComp->SSR_SetAlarmState(dwMachineNumber, Alarm_type, Alarm_Status, Alarm_time);
}

bool TZKStandaloneSDK::StartIdentify() {
  return FZKComp->StartIdentify();
}

// The mask goes to the control alone. The forwarders are in place from the constructor on,
// whatever is asked for here.
bool TZKStandaloneSDK::RegEvent(int dwMachineNumber, int EventMask) {
  return FZKComp->RegEvent(dwMachineNumber, EventMask);
}

bool TZKStandaloneSDK::SSR_SetTesmarControId(int dwMachineNumber, int usetesmarcontrol, const QString &dwEnrollNumber) {
  return FZKComp->SSR_SetTesmarControId(dwMachineNumber, usetesmarcontrol, dwEnrollNumber);
}

bool TZKStandaloneSDK::GetSerialNumber(int dwMachineNumber, QString &dwSerialNumber) {
  dwSerialNumber.clear();
  return FZKComp->GetSerialNumber(dwMachineNumber, dwSerialNumber);
}

bool TZKStandaloneSDK::GetDeviceMAC(int dwMachineNumber, QString &sMAC) {
  return FZKComp->GetDeviceMAC(dwMachineNumber, sMAC);
}

bool TZKStandaloneSDK::GetUserValidDateNew(int dwMachineNumber, const QString &UserID, int &Expires, int &ValidCount, QString &StartDate, QString &EndDate) {
  // Both dates are emptied so that a call which does not fill them leaves no dates of another
  // user; Expires and ValidCount are not reset.
  StartDate.clear();
  EndDate.clear();
  return FZKComp->GetUserValidDateNew(dwMachineNumber, UserID, Expires, ValidCount, StartDate, EndDate);
}

bool TZKStandaloneSDK::GetVendor(QString &strVendor) {
  return FZKComp->GetVendor(strVendor);
}

// Delay is handed on without conversion, so it has to be in the unit the control expects.
bool TZKStandaloneSDK::ACUnlock(int dwMachineNumber, int Delay) {
  return FZKComp->ACUnlock(dwMachineNumber, Delay);
}
