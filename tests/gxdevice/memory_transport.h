/*
 * Answers transport calls from public fields that a test fills in, and keeps a text form of the
 * calls so the test can see what the driver asked for. TMemoryRoute gives a device a factory that
 * makes such a transport and runs the test's setup on it before the device receives it. Logs and
 * users are handed out one per call through private cursors, so the matching bulk read has to come
 * first to start a new pass. Options, user windows and time zones that are written can be read
 * back, while other writes are recorded without changing what later reads give.
 */
#pragma once
// A terminal held in memory behind the transport interface, for the driver's own rules (decoding,
// conversions, model branches) where a real terminal cannot be made to give the exact answer: its
// options, logs and answers are set by the test, and every call the driver makes is recorded by
// name. It is installed as the standalone route's transport class for the lifetime of a scope.
#include <QRegularExpression>
#include <QStringList>

#include <functional>
#include <map>
#include <set>
#include <vector>

#include "ZKTecoDeviceUnt.h"
#include "silent_transport.h"
#include "uZKPushSDK.h"
#include "uZKStandaloneSDK.h"

// Q_OBJECT is needed for the qobject_cast in TMemoryRoute::Of. Operations not overridden here
// behave as in TSilentTransport.
class TMemoryTransport : public TSilentTransport {
  Q_OBJECT
public:
  // The default date parts are all different, 2024-01-02 03:04:05, so a driver that swaps two of
  // them is noticed.
  struct TAttRecord {
    QString User;
    int Verify = 1, InOut = 0, Year = 2024, Month = 1, Day = 2, Hour = 3, Minute = 4, Second = 5, WorkCode = 0;
  };
  struct TOpRecord {
    int Manipulation = 0, P1 = 0, P2 = 0, P3 = 0, P4 = 0, User = 0;
    int Year = 2024, Month = 1, Day = 2, Hour = 3, Minute = 4, Second = 5;
  };

  explicit TMemoryTransport(int ID = 0) : TSilentTransport(ID) {}

  // --- the terminal
  QString SDKVersion = QStringLiteral("6.3.1.34");
  // Picks the driver's model branch through IsTFTMachine.
  bool TFT = true;
  int Number = 1;
  // Keys are the exact option names, including a leading tilde where there is one.
  std::map<QString, QString> Options;
  // Bare names without arguments, matched exactly: "SetSysOption" does not refuse SetSysOptions.
  QStringList Refuse;                 // names of operations that fail
  std::vector<TAttRecord> AttLog;
  std::vector<TOpRecord> OpLog;
  int DoorState = 0;
  int FireState = 0;
  std::map<int, std::pair<int, int>> Alarms; // type -> (status, time)
  QString Template;                           // what the template reads give
  QByteArray BinaryTemplate;
  // --- what the driver did
  QStringList Calls;

  // The name has to be followed by a bracket or the end, so "SetSysOption" counts
  // "SetSysOption(A=1)" but not "SetSysOptions(A=1)". It goes into the pattern unescaped, so pass
  // a plain operation name.
  int CallCount(const QString &aName) const { return int(Calls.filter(QRegularExpression("^" + aName + "(\\(|$)")).size()); }

  // Also kept here, when set: the calls of every transport a device made in turn.
  QStringList *Log = nullptr;

  // Records the call before deciding, so refused calls are counted too. The text is cut at the
  // first bracket for the lookup: "ACUnlock(5)" is refused by "ACUnlock".
  bool Ok(const QString &aCall) {
    Calls << aCall;
    // The list is not owned and has to outlive the transport. Only calls that come through this
    // method are copied to it.
    if (Log) *Log << aCall;
    return !Refuse.contains(aCall.section(QLatin1Char('('), 0, 0));
  }

  // An empty version makes the call fail. It is neither recorded nor subject to Refuse.
  bool GetSDKVersion(QString &v) override {
    v = SDKVersion;
    return !SDKVersion.isEmpty();
  }
  bool IsTFTMachine(int) override { return TFT; }
  bool Connect_Net(const QString &, int) override { return Ok("Connect_Net"); }
  void Disconnect() override { Calls << QStringLiteral("Disconnect"); }
  // The same number is given whichever item is asked for, and it is set before the refusal is
  // decided, so it is filled in even when the call fails.
  bool GetDeviceInfo(int, int, int &v) override {
    v = Number;
    return Ok("GetDeviceInfo");
  }
  // An option the test has not set fails and leaves Value as it was, which is how a terminal
  // without that option is imitated.
  bool GetSysOption(int, const QString &Option, QString &Value) override {
    Calls << QStringLiteral("GetSysOption(%1)").arg(Option);
    auto it = Options.find(Option);
    if (it == Options.end() || Refuse.contains(QStringLiteral("GetSysOption"))) return false;
    Value = it->second;
    return true;
  }
  // Unknown names are left out without failing the call: asking for "A,B" when only B is set to 2
  // gives the single line "B=2". Values is created only if the call is not refused.
  bool GetSysOptions(int, const QString &Names, std::unique_ptr<TStringList> &Values) override {
    if (!Ok(QStringLiteral("GetSysOptions(%1)").arg(Names))) return false;
    Values = std::make_unique<TStringList>();
    for (const QString &n : Names.split(','))
      if (Options.count(n)) Values->Add(n + '=' + Options[n]);
    return true;
  }
  bool SetSysOption(int, const QString &Option, const QString &Value) override {
    if (!Ok(QStringLiteral("SetSysOption(%1=%2)").arg(Option, Value))) return false;
    Options[Option] = Value;
    return true;
  }
  // Each pair is split at its first equals sign, so "A=1=2" stores "1=2" under A. A comma always
  // ends a pair and cannot be part of a value.
  bool SetSysOptions(int, const QString &Opts) override {
    if (!Ok(QStringLiteral("SetSysOptions(%1)").arg(Opts))) return false;
    for (const QString &p : Opts.split(',')) Options[p.section('=', 0, 0)] = p.section('=', 1);
    return true;
  }
  // An option that is not set gives an empty text, yet the call still succeeds; use Refuse to make
  // it fail. The next four reads work the same way.
  bool GetSerialNumber(int, QString &v) override {
    v = Options[QStringLiteral("~SerialNumber")];
    return Ok("GetSerialNumber");
  }
  bool GetFirmwareVersion(int, QString &v) override {
    v = Options[QStringLiteral("FWVersionText")];
    return Ok("GetFirmwareVersion");
  }
  bool GetBuildVersion(int, QString &v) override {
    v = Options[QStringLiteral("BuildVersion")];
    return Ok("GetBuildVersion");
  }
  bool GetProductCode(int, QString &v) override {
    v = Options[QStringLiteral("~DeviceName")];
    return Ok("GetProductCode");
  }
  bool GetDeviceMAC(int, QString &v) override {
    v = Options[QStringLiteral("MAC")];
    return Ok("GetDeviceMAC");
  }
  bool GetDoorState(int, int &State) override {
    State = DoorState;
    return Ok("GetDoorState");
  }
  bool GetFireAlarmDoorState(int &State) override {
    State = FireState;
    return Ok("GetFireAlarmDoorState");
  }
  bool FireAlarmOpenDoor() override { return Ok("FireAlarmOpenDoor"); }
  bool FireAlarmCloseDoor() override { return Ok("FireAlarmCloseDoor"); }
  bool ACUnlock(int, int Delay) override { return Ok(QStringLiteral("ACUnlock(%1)").arg(Delay)); }
  // Failure is arranged by leaving the type out of Alarms, since Refuse is not consulted here.
  bool SSR_GetAlarmState(int, int type, int &status, int &time) override {
    Calls << QStringLiteral("SSR_GetAlarmState(%1)").arg(type);
    auto it = Alarms.find(type);
    if (it == Alarms.end()) return false;
    status = it->second.first;
    time = it->second.second;
    return true;
  }
  // Only recorded: Alarms keeps what the test put there, so a later read does not show the new
  // state.
  bool SSR_SetAlarmState(int, int t, int s, int tm) override {
    return Ok(QStringLiteral("SSR_SetAlarmState(%1,%2,%3)").arg(t).arg(s).arg(tm));
  }
  bool UpdateFirmware(const QString &) override { return Ok("UpdateFirmware"); }
  bool SendFile(int, const QString &) override { return Ok("SendFile"); }
  // The flag is recorded as 1 or 0, for example "EnableDevice(0)".
  bool EnableDevice(int, bool b) override { return Ok(QStringLiteral("EnableDevice(%1)").arg(b)); }
  bool RefreshData(int) override { return Ok("RefreshData"); }
  bool RegEvent(int, int mask) override { return Ok(QStringLiteral("RegEvent(%1)").arg(mask)); }
  bool CancelOperation() override { return Ok("CancelOperation"); }
  bool StartIdentify() override { return Ok("StartIdentify"); }
  bool StartEnrollCard() override { return Ok("StartEnrollCard"); }
  bool StartEnrollQR() override { return Ok("StartEnrollQR"); }
  bool StartEnrollSpecQR() override { return Ok("StartEnrollSpecQR"); }
  bool StartEnrollEx(const QString &UserID, int FingerID, int) override {
    return Ok(QStringLiteral("StartEnrollEx(%1,%2)").arg(UserID).arg(FingerID));
  }
  bool StartEnroll(int UserID, int FingerID) override { return Ok(QStringLiteral("StartEnroll(%1,%2)").arg(UserID).arg(FingerID)); }
  bool SSR_DelUserTmp(int, const QString &n, int i) override { return Ok(QStringLiteral("SSR_DelUserTmp(%1,%2)").arg(n).arg(i)); }
  bool SSR_DelUserTmpExt(int, const QString &n, int i) override {
    return Ok(QStringLiteral("SSR_DelUserTmpExt(%1,%2)").arg(n).arg(i));
  }
  bool DelUserTmp(int, int n, int i) override { return Ok(QStringLiteral("DelUserTmp(%1,%2)").arg(n).arg(i)); }
  // The unnamed argument is left out of the record, which holds the user number and the last
  // argument.
  bool DeleteEnrollData(int, int n, int, int b) override { return Ok(QStringLiteral("DeleteEnrollData(%1,%2)").arg(n).arg(b)); }
  bool SSR_DeleteEnrollData(int, const QString &n, int b) override {
    return Ok(QStringLiteral("SSR_DeleteEnrollData(%1,%2)").arg(n).arg(b));
  }
  bool DeleteUserInfoEx(int, int n) override { return Ok(QStringLiteral("DeleteUserInfoEx(%1)").arg(n)); }
  // The password is left out of the record, so a test cannot check it through Calls.
  bool SSR_SetUserInfo(int, const QString &n, const QString &name, const QString &, int pri, bool en) override {
    return Ok(QStringLiteral("SSR_SetUserInfo(%1,%2,%3,%4)").arg(n, name).arg(pri).arg(en));
  }
  bool SetUserInfoEx(int, int n, int style, quint8 &) override {
    return Ok(QStringLiteral("SetUserInfoEx(%1,%2)").arg(n).arg(style));
  }
  bool SetUserWiegandCode(const QString &n, quint32 code) override {
    return Ok(QStringLiteral("SetUserWiegandCode(%1,%2)").arg(n).arg(code));
  }
  bool SetUserSpecQRInfo(const QString &n, const QString &qr, const QString &exp) override {
    return Ok(QStringLiteral("SetUserSpecQRInfo(%1,%2,%3)").arg(n, qr, exp));
  }
  bool SetUserAlcoholCheck(const QString &n, int a) override { return Ok(QStringLiteral("SetUserAlcoholCheck(%1,%2)").arg(n).arg(a)); }
  // An empty Template stands for a user without one and fails the call; the length is counted in
  // characters of the text.
  bool GetUserTmpExStr(int, const QString &n, int, int &, QString &t, int &l) override {
    if (!Ok(QStringLiteral("GetUserTmpExStr(%1)").arg(n))) return false;
    t = Template;
    l = int(Template.size());
    return !Template.isEmpty();
  }
  bool SSR_GetUserTmpStr(int, const QString &n, int, QString &t, int &l) override {
    if (!Ok(QStringLiteral("SSR_GetUserTmpStr(%1)").arg(n))) return false;
    t = Template;
    l = int(Template.size());
    return !Template.isEmpty();
  }
  // Unlike the fingerprint reads above, this succeeds with an empty Template and a length of 0, as
  // does the palm read below.
  bool GetUserFaceStr(int, const QString &n, int, QString &t, int &l) override {
    if (!Ok(QStringLiteral("GetUserFaceStr(%1)").arg(n))) return false;
    t = Template;
    l = int(Template.size());
    return true;
  }
  bool GetUserPalmStr(int, const QString &n, QString &t, int &l) override {
    if (!Ok(QStringLiteral("GetUserPalmStr(%1)").arg(n))) return false;
    t = Template;
    l = int(Template.size());
    return true;
  }
  // Gives a fixed text that does not depend on Template, so a photo can be told apart from the
  // other reads.
  bool GetUserFotoStr(int, const QString &n, QString &t, int &l) override {
    if (!Ok(QStringLiteral("GetUserFotoStr(%1)").arg(n))) return false;
    t = QStringLiteral("PHOTO");
    l = 5;
    return true;
  }
  // Copies into the caller's buffer, which has to be large enough beforehand or the call fails
  // with the buffer untouched. The buffer keeps its size and l gives the used part: 3 bytes read
  // into a buffer of 10 leave its size at 10 and set l to 3.
  bool GetUserFace(int, const QString &n, int, QByteArray &d, int &l) override {
    if (!Ok(QStringLiteral("GetUserFace(%1)").arg(n)) || BinaryTemplate.size() > d.size()) return false;
    d.replace(0, BinaryTemplate.size(), BinaryTemplate);
    l = int(BinaryTemplate.size());
    return true;
  }
  bool ReadGeneralLogData(int) override {
    // Rewound before the refusal is decided, so even a refused read starts the pass again.
    FAtt = 0;
    return Ok("ReadGeneralLogData");
  }
  bool SSR_GetGeneralLogData(int, QString &u, int &v, int &io, int &y, int &mo, int &d, int &h, int &mi, int &s,
                             int &w) override {
    // At the end the outputs are left alone and the call keeps failing until ReadGeneralLogData
    // rewinds the cursor. These reads are not recorded.
    if (FAtt >= AttLog.size()) return false;
    const TAttRecord &r = AttLog[FAtt++];
    u = r.User;
    v = r.Verify, io = r.InOut, y = r.Year, mo = r.Month, d = r.Day, h = r.Hour, mi = r.Minute, s = r.Second;
    w = r.WorkCode;
    return true;
  }
  // Shares the cursor of the text form, so mixing the two in one pass splits the records between
  // them. A user number that is not numeric becomes 0.
  bool GetGeneralExtLogData(int m, int &n, int &v, int &io, int &y, int &mo, int &d, int &h, int &mi, int &s, int &w,
                            int &) override {
    QString u;
    if (!SSR_GetGeneralLogData(m, u, v, io, y, mo, d, h, mi, s, w)) return false;
    n = u.toInt();
    return true;
  }
  bool ReadSuperLogData(int, int) override {
    FOp = 0;
    return Ok("ReadSuperLogData");
  }
  // The outputs do not follow the order of the record's fields: p4 comes before p1, and m stands
  // between p2 and p3.
  bool GetSuperLogData2(int, int &tm, int &who, int &p4, int &p1, int &p2, int &m, int &p3, int &y, int &mo, int &d,
                        int &h, int &mi, int &s, QString &, int) override {
    if (FOp >= OpLog.size()) return false;
    const TOpRecord &r = OpLog[FOp++];
    tm = 1, who = r.User, p4 = r.P4, p1 = r.P1, p2 = r.P2, m = r.Manipulation, p3 = r.P3;
    y = r.Year, mo = r.Month, d = r.Day, h = r.Hour, mi = r.Minute, s = r.Second;
    return true;
  }
  bool ClearSLog(int) override { return Ok("ClearSLog"); }
  // Clearing is only recorded; AttLog and OpLog keep their records, and another pass gives them
  // again.
  bool ClearGLog(int) override { return Ok("ClearGLog"); }
  bool ClearData(int, int f) override { return Ok(QStringLiteral("ClearData(%1)").arg(f)); }
  bool ReadRTLog(int) override { return Ok("ReadRTLog"); }
  bool GetRTLog(int) override { return Ok("GetRTLog"); }
  bool SetDeviceTime(int) override { return Ok("SetDeviceTime"); }
  bool SetDeviceTime2(int, int, int, int, int, int, int) override { return Ok("SetDeviceTime2"); }
  // Leaves the caller's error code unchanged.
  void GetLastError(int &) override { Calls << QStringLiteral("GetLastError"); }

  // --- keys and windows
  std::map<QString, QString> Tables;  // "table|fields|filter" -> what SSR_GetDeviceData gives
  std::map<QString, int> Counts;      // "table|filter" -> what SSR_GetDeviceDataCount gives
  std::map<QString, QString> Written; // table -> the rows of the last SSR_SetDeviceData
  std::map<int, int> Statuses;        // GetDeviceStatus
  std::set<int> RefusedStatuses;      // the GetDeviceStatus codes that fail
  std::map<int, QString> TimeZones;   // window -> terminal form
  // One value for all users: windows written for user 7 are also read back for user 8.
  QString UserWindows;                // what GetUserTZStr gives
  struct TUser {
    QString Number, Name, Password;
    int Privilege = 0;
    bool Enabled = true;
  };
  std::vector<TUser> AllUsers;
  bool EndlessUsers = false; // every user read succeeds with no user, as the device server's do

  // A missing entry counts as 0 rows rather than an error, and Refuse has no effect.
  int SSR_GetDeviceDataCount(const QString &t, const QString &f, const QString &) override {
    Calls << QStringLiteral("SSR_GetDeviceDataCount(%1|%2)").arg(t, f);
    auto it = Counts.find(t + '|' + f);
    return it == Counts.end() ? 0 : it->second;
  }
  bool SSR_GetDeviceData(int, QString &b, int, const QString &t, const QString &fields, const QString &f,
                         const QString &) override {
    if (!Ok(QStringLiteral("SSR_GetDeviceData(%1|%2|%3)").arg(t, fields, f))) return false;
    // The key keeps its bars even when a part is empty: table T, fields "A,B" and no filter look
    // up "T|A,B|". A missing key fails the call, so a filter worded differently from the test's
    // shows up as a failed read.
    auto it = Tables.find(t + '|' + fields + '|' + f);
    if (it == Tables.end()) return false;
    b = it->second;
    return true;
  }
  // Each write replaces the table's earlier rows in Written and does not touch Tables, so a read
  // still gives what the test prepared. The rows are not part of the recorded call.
  bool SSR_SetDeviceData(int, const QString &t, const QString &d, const QString &) override {
    if (!Ok(QStringLiteral("SSR_SetDeviceData(%1)").arg(t))) return false;
    Written[t] = d;
    return true;
  }
  bool SSR_DeleteDeviceData(int, const QString &t, const QString &d, const QString &) override {
    return Ok(QStringLiteral("SSR_DeleteDeviceData(%1|%2)").arg(t, d));
  }
  bool ClearKeeperData(int) override { return Ok("ClearKeeperData"); }
  bool GetDeviceStatus(int, int s, int &v) override {
    v = Statuses.count(s) ? Statuses[s] : 0;
    // RefusedStatuses fails single codes while the others still answer. Ok stands first so that
    // the call is recorded in either case.
    return Ok(QStringLiteral("GetDeviceStatus(%1)").arg(s)) && !RefusedStatuses.count(s);
  }
  bool GetUserTZStr(int, int n, QString &tz) override {
    if (!Ok(QStringLiteral("GetUserTZStr(%1)").arg(n))) return false;
    tz = UserWindows;
    return true;
  }
  bool SetUserTZStr(int, int n, const QString &tz) override {
    if (!Ok(QStringLiteral("SetUserTZStr(%1,%2)").arg(n).arg(tz))) return false;
    UserWindows = tz;
    return true;
  }
  bool SetTZInfo(int, int i, const QString &tz) override {
    if (!Ok(QStringLiteral("SetTZInfo(%1,%2)").arg(i).arg(tz))) return false;
    TimeZones[i] = tz;
    return true;
  }
  bool GetTZInfo(int, int i, QString &tz) override {
    // A window that was neither set by the test nor written by the driver fails the read, but the
    // attempt is still recorded.
    if (!Ok(QStringLiteral("GetTZInfo(%1)").arg(i)) || !TimeZones.count(i)) return false;
    tz = TimeZones[i];
    return true;
  }
  bool ReadAllUserID(int) override {
    FUser = 0;
    return Ok("ReadAllUserID");
  }
  bool ReadAllTemplate(int) override { return Ok("ReadAllTemplate"); }
  bool SSR_GetAllUserInfo(int, QString &n, QString &name, QString &pw, int &pri, bool &en) override {
    // Recorded on every read, including the one that finds no more users: two users read to the
    // end give three entries.
    Calls << QStringLiteral("SSR_GetAllUserInfo");
    // Leaves the outputs untouched and never reaches the end, so the driver needs its own way to
    // stop.
    if (EndlessUsers) return true;
    if (FUser >= AllUsers.size()) return false;
    const TUser &u = AllUsers[FUser++];
    n = u.Number, name = u.Name, pw = u.Password, pri = u.Privilege, en = u.Enabled;
    return true;
  }
  // Goes through the text form, so Calls shows SSR_GetAllUserInfo. With an empty number n keeps
  // the caller's value instead of becoming 0.
  bool GetAllUserInfo(int m, int &n, QString &name, QString &pw, int &pri, bool &en) override {
    QString number;
    if (!SSR_GetAllUserInfo(m, number, name, pw, pri, en)) return false;
    if (!number.isEmpty()) n = number.toInt();
    return true;
  }
  bool GetUserInfoEx(int, int n, int &style, quint8 &) override {
    style = 0;
    return Ok(QStringLiteral("GetUserInfoEx(%1)").arg(n));
  }
  bool BeginBatchUpdate(int, int f) override { return Ok(QStringLiteral("BeginBatchUpdate(%1)").arg(f)); }
  bool BatchUpdate(int) override { return Ok("BatchUpdate"); }
  bool SetStrCardNumber(const QString &c) override { return Ok(QStringLiteral("SetStrCardNumber(%1)").arg(c)); }
  // Written users are not added to AllUsers, so a later reading still gives only the users the
  // test listed.
  bool SetUserInfo(int, int n, const QString &name, const QString &, int pri, bool en) override {
    return Ok(QStringLiteral("SetUserInfo(%1,%2,%3,%4)").arg(n).arg(name).arg(pri).arg(en));
  }
  bool SetUserTmpExStr(int, const QString &n, int f, int, const QString &) override {
    return Ok(QStringLiteral("SetUserTmpExStr(%1,%2)").arg(n).arg(f));
  }
  bool SetUserTmpStr(int, int n, int f, const QString &) override {
    return Ok(QStringLiteral("SetUserTmpStr(%1,%2)").arg(n).arg(f));
  }
  // Dates are recorded without padding: user 7 from 2 January to 31 December 2024 gives
  // "SetUserValidDate(7,2024-1-2,2024-12-31)".
  bool SetUserValidDate(int, int n, int sy, int sm, int sd, int ey, int em, int ed) override {
    return Ok(QStringLiteral("SetUserValidDate(%1,%2-%3-%4,%5-%6-%7)").arg(n).arg(sy).arg(sm).arg(sd).arg(ey).arg(em).arg(ed));
  }
  bool SetUserValidDateNew(int, const QString &n, int e, int c, const QString &s, const QString &f) override {
    return Ok(QStringLiteral("SetUserValidDateNew(%1,%2,%3,%4,%5)").arg(n).arg(e).arg(c).arg(s, f));
  }
  // Returns at once; the requested time is recorded but not waited for.
  bool WaitFor(int t) override { return Ok(QStringLiteral("WaitFor(%1)").arg(t)); }
  bool SetUserFaceStr(int, const QString &n, int, const QString &, int) override {
    return Ok(QStringLiteral("SetUserFaceStr(%1)").arg(n));
  }
  bool DelUserFace(int, const QString &n, int) override { return Ok(QStringLiteral("DelUserFace(%1)").arg(n)); }
  bool SetUserPalmStr(int, const QString &n, const QString &, int) override {
    return Ok(QStringLiteral("SetUserPalmStr(%1)").arg(n));
  }
  bool DelUserPalm(int, const QString &n) override { return Ok(QStringLiteral("DelUserPalm(%1)").arg(n)); }

private:
  // Index of the next record to give, one for each list. Replacing a list does not reset its
  // cursor; the matching bulk read does.
  size_t FUser = 0;
  size_t FAtt = 0;
  size_t FOp = 0;
};

// TMemoryTransport as the transport of the standalone route (and of the push route with aPush) of
// the devices it is used on, and of every device made from them.
class TMemoryRoute {
public:
  explicit TMemoryRoute(bool aPush = false) : FPush(aPush) {}
  template <class D> D &Use(D &aDevice) {
    // The factory holds its own share of the setup slot and looks into it each time a transport is
    // made, so Setup also works after Use, for transports not yet made.
    aDevice.SetTransportClass(FPush ? tpPush : tpStandalone, [setup = FSetup](int ID) -> std::unique_ptr<TZKTransport> {
      auto t = std::make_unique<TMemoryTransport>(ID);
      // Without a setup the slot holds an empty function, and calling that would throw.
      if (*setup) (*setup)(*t);
      return t;
    });
    return aDevice;
  }
  // Preferred over the general form when given a unique_ptr, which must not be null because it is
  // dereferenced.
  template <class D> D &Use(std::unique_ptr<D> &aDevice) { return Use(*aDevice); }
  // Runs on every transport made from now on.
  void Setup(std::function<void(TMemoryTransport &)> aSetup) { *FSetup = std::move(aSetup); }
  // Gives null when the transport is of another class. The pointer does not own the transport.
  static TMemoryTransport *Of(TZKDevice &aDevice) { return qobject_cast<TMemoryTransport *>(aDevice.Transport()); }

private:
  // Chooses which one of the two routes Use replaces; covering both takes two TMemoryRoute
  // objects.
  bool FPush;
  // Shared with the devices' transport classes, which may outlive the route.
  std::shared_ptr<std::function<void(TMemoryTransport &)>> FSetup = std::make_shared<std::function<void(TMemoryTransport &)>>();
};

// Every route given is used on the device.
template <class D, class... R> D &Routed(D &aDevice, R &...aRoutes) {
  (aRoutes.Use(aDevice), ...);
  // The routes were applied from left to right; with none given the device is returned as it came.
  return aDevice;
}
