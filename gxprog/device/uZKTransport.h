#pragma once
// The SDK-shaped operation set through which the ZKTeco terminal driver talks to one terminal. It
// keeps the names, parameter lists and meanings of the vendor's terminal SDK, so the driver is
// written once against that vocabulary and does not know which route carries a call: the
// standalone transport speaks to the terminal over TCP 4370, the push transport sends each
// operation as a numbered client-protocol command to the device server.
//
// The contract every implementation keeps:
//  1. An operation blocks until it is done and returns true only when the terminal (or the device
//     server for it) carried it out. Out and ref parameters mean something only after true.
//  2. The driver passes its terminal number as dwMachineNumber / MachineNumber.
//  3. After a failure the driver may call GetLastError for the terminal's error number.
//  4. Sequential reads keep a cursor inside the transport: ReadGeneralLogData prepares the access
//     log and each SSR_GetGeneralLogData / GetGeneralExtLogData returns the next record, false
//     after the last and until the log is prepared again; ReadSuperLogData(dwMachineNumber,
//     dwMachineType) prepares the operation log for GetSuperLogData2 (the overloads with OpWho);
//     ReadAllUserID and ReadAllTemplate prepare the user list that SSR_GetAllUserInfo /
//     GetAllUserInfo walk. dwMachineType is the driver's model code.
//  5. Templates travel as text in the ...Str operations and as raw bytes in GetUserPalm,
//     SetUserPalm, GetUserFace and SetUserFace (a byte buffer of TmpLength bytes).
//  6. Events are raised on the thread that delivers them; the driver assigns and clears the
//     handlers itself.
// Failures are results, never exceptions: false, or a count of 0 from SSR_GetDeviceDataCount
// (GetDeviceDataCount tells that failure from a count of 0).
//
// A transport serves one device and one thread at a time; it has no lock of its own.
//
// Types: "string" of the SDK is QString; a "list" out parameter is a name=value string list made
// by the callee and owned by the caller afterwards. The overloads of ReadSuperLogData and
// GetSuperLogData2 are all pure: an implementation that overrides some of them brings the others
// into scope with a using-declaration.
#include <QByteArray>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

#include "qvkClock.h"
#include "stringlist.h"

class TZKTransport;
class TPushSessionState;

// Terminal events. The first parameter is the sender, the last the time text.
using TNotifyEvent = std::function<void(QObject *Sender)>;
using TCZKEMOnFinger = std::function<void(QObject *ASender, const QString &Time)>;
using TCZKEMOnFingerFeature = std::function<void(QObject *ASender, int Score, const QString &Time)>;
using TCZKEMOnAttTransaction =
    std::function<void(QObject *ASender, int EnrollNumber, int IsInValid, int AttState, int VerifyMethod, int Year,
                       int Month, int Day, int Hour, int Minute, int Second, const QString &Time)>;
using TCZKEMOnAttTransactionEx =
    std::function<void(QObject *ASender, const QString &EnrollNumber, int IsInValid, int AttState, int VerifyMethod,
                       int Year, int Month, int Day, int Hour, int Minute, int Second, int WorkCode,
                       const QString &Time)>;
// Card numbers are 32-bit unsigned on the terminal and wider on the device server: 64 bits here.
using TCZKEMOnHIDNum = std::function<void(QObject *ASender, qint64 CardNumber, const QString &Time)>;
// The vendor control has no QR event; the push route delivers QR reads through this one.
using TCZKEMOnQRValue = std::function<void(QObject *ASender, const QString &QRValue, const QString &Time)>;
using TCZKEMOnVerify = std::function<void(QObject *ASender, int UserID, const QString &Time)>;
using TCZKEMOnDoor = std::function<void(QObject *ASender, int EventType, const QString &Time)>;
using TCZKEMOnAlarm =
    std::function<void(QObject *ASender, int AlarmType, int EnrollNumber, int Verified, const QString &Time)>;
using TCZKEMOnEnrollFingerEx = std::function<void(QObject *ASender, const QString &EnrollNumber, int FingerIndex,
                                                  int ActionResult, int TemplateLength, const QString &Time)>;

class TZKTransport : public QObject {
  Q_OBJECT
  Q_PROPERTY(int ID READ GetID WRITE SetID)
  Q_PROPERTY(int Token READ GetToken WRITE SetToken)
  Q_PROPERTY(QString ServerAddress READ GetServerAddress WRITE SetServerAddress)
  Q_PROPERTY(QString BuildVersionParamName READ GetBuildVersionParamName)
  Q_PROPERTY(qintptr Tag READ Tag WRITE SetTag)
public:
  // The driver creates the transport of the device's route with an ID and sets ID, Token and,
  // on the push route, the session and ServerAddress afterwards. The base stores nothing here.
  explicit TZKTransport(int ID = 0, QObject *aParent = nullptr);
  ~TZKTransport() override;

  TZKTransport(const TZKTransport &) = delete;
  TZKTransport &operator=(const TZKTransport &) = delete;

  // --- identity (plain values here; an implementation may act on a change)
  virtual void SetServerAddress(const QString &Value);
  virtual QString GetServerAddress() const;
  // The device server's session the push route signs its requests with; here: not looked at.
  virtual void SetPushSession(std::shared_ptr<TPushSessionState> aSession);
  // Name of the terminal option that holds the firmware build: empty here.
  virtual QString GetBuildVersionParamName() const;
  virtual void SetID(int Value);
  virtual int GetID() const;
  virtual void SetToken(int Value);
  virtual int GetToken() const;

  qintptr Tag() const { return FTag; }
  void SetTag(qintptr Value) { FTag = Value; }
  // The clock the transport stamps and sets the terminal's time by: its device's, given when the
  // device makes it; it outlives the transport. Read before it is given, it throws.
  TqvkClock &Clock() const { return TqvkClock::Required(FClock, "TZKTransport"); }
  virtual void SetClock(TqvkClock &aClock) { FClock = &aClock; }

  // The device's abort flag (TBIODevice::AbortExchanges): while it is set, an exchange in
  // progress ends soon and every later one fails at once. The flag is the one thing another
  // thread touches while a worker uses the transport. Here: not looked at.
  virtual void SetAbortFlag(std::shared_ptr<const std::atomic<bool>> aFlag);

  // --- events (read and written directly)
  TCZKEMOnFinger OnFinger;
  TCZKEMOnFingerFeature OnFingerFeature;
  TCZKEMOnAttTransaction OnAttTransaction;
  TCZKEMOnAttTransactionEx OnAttTransactionEx;
  TNotifyEvent OnConnected;
  TNotifyEvent OnDisConnected;
  TCZKEMOnHIDNum OnHIDNum;
  TCZKEMOnQRValue OnQRValue;
  TCZKEMOnVerify OnVerify;
  TCZKEMOnDoor OnDoor;
  TCZKEMOnAlarm OnAlarm;
  TCZKEMOnEnrollFingerEx OnEnrollFingerEx;

  // --- the operations (the two transports declare theirs through uZKTransportOperations.inc)
  virtual bool ClearData(int dwMachineNumber, int DataFlag) = 0;
  virtual bool IsTFTMachine(int dwMachineNumber) = 0;
  virtual bool ClearKeeperData(int dwMachineNumber) = 0;
  virtual bool SSR_DelUserTmp(int dwMachineNumber, const QString &dwEnrollNumber, int dwFingerIndex) = 0;
  virtual bool DelUserTmp(int dwMachineNumber, int dwEnrollNumber, int dwFingerIndex) = 0;
  virtual bool DeleteEnrollData(int dwMachineNumber, int dwEnrollNumber, int dwEMachineNumber, int dwBackupNumber) = 0;
  virtual bool DeleteUserInfoEx(int dwMachineNumber, int dwEnrollNumber) = 0;
  virtual bool CancelOperation() = 0;
  virtual bool SSR_StopAlarm(int dwMachineNumber) = 0;
  virtual bool ClearSLog(int dwMachineNumber) = 0;
  virtual bool SSR_SetUserInfo(int dwMachineNumber, const QString &dwEnrollNumber, const QString &Name, const QString &Password, int Privilege, bool Enabled) = 0;
  virtual bool SetUserInfo(int dwMachineNumber, int dwEnrollNumber, const QString &Name, const QString &Password, int Privilege, bool Enabled) = 0;
  virtual bool SetUserInfoEx(int dwMachineNumber, int dwEnrollNumber, int VerifyStyle, quint8 &Reserved) = 0;
  virtual bool GetUserTZStr(int dwMachineNumber, int dwEnrollNumber, QString &TZs) = 0;
  virtual bool SetUserTZStr(int dwMachineNumber, int dwEnrollNumber, const QString &TZs) = 0;
  virtual bool SetStrCardNumber(const QString &ACardNumber) = 0;
  virtual bool ClearGLog(int dwMachineNumber) = 0;
  virtual bool ReadRTLog(int dwMachineNumber) = 0;
  virtual bool GetRTLog(int dwMachineNumber) = 0;
  virtual bool Connect_Net(const QString &IPAdd, int Port) = 0;
  virtual bool GetDeviceInfo(int dwMachineNumber, int dwInfo, int &dwValue) = 0;
  virtual bool GetSysOption(int dwMachineNumber, const QString &Option, QString &Value) = 0;
  virtual bool GetSysOptions(int dwMachineNumber, const QString &Options, std::unique_ptr<TStringList> &Values) = 0;
  virtual bool SetSysOptions(int dwMachineNumber, const QString &Options) = 0;
  virtual void Disconnect() = 0;
  virtual bool GetDeviceTime(int dwMachineNumber, int &dwYear, int &dwMonth, int &dwDay, int &dwHour, int &dwMinute, int &dwSecond) = 0;
  virtual bool SSR_GetNewWorking(int dwMachineNumber, int &usetesmarcontrol) = 0;
  virtual bool SSR_SetNewWorking(int dwMachineNumber, int usetesmarcontrol) = 0;
  virtual bool SSR_GetTesmarControId(int dwMachineNumber, int usetesmarcontrol, QString &dwEnrollNumber) = 0;
  virtual bool SetSysOption(int dwMachineNumber, const QString &Option, const QString &Value) = 0;
  virtual bool GetProductCode(int dwMachineNumber, QString &lpszProductCode) = 0;
  virtual bool GetDoorState(int MachineNumber, int &State) = 0;
  virtual bool GetFirmwareVersion(int dwMachineNumber, QString &strVersion) = 0;
  virtual bool GetBuildVersion(int dwMachineNumber, QString &strVersion) = 0;
  virtual bool GetFireAlarmDoorState(int &State) = 0;
  virtual bool FireAlarmOpenDoor() = 0;
  virtual bool FireAlarmCloseDoor() = 0;
  virtual bool UpdateFirmware(const QString &FirmwareFile) = 0;
  virtual bool SendFile(int dwMachineNumber, const QString &FileName) = 0;
  virtual bool ReadGeneralLogData(int dwMachineNumber) = 0;
  virtual bool GetGeneralExtLogData(int dwMachineNumber, int &dwEnrollNumber, int &dwVerifyMode, int &dwInOutMode, int &dwYear, int &dwMonth, int &dwDay, int &dwHour, int &dwMinute, int &dwSecond, int &dwWorkCode, int &dwReserved) = 0;
  virtual bool SSR_GetGeneralLogData(int dwMachineNumber, QString &dwEnrollNumber, int &dwVerifyMode, int &dwInOutMode, int &dwYear, int &dwMonth, int &dwDay, int &dwHour, int &dwMinute, int &dwSecond, int &dwWorkCode) = 0;
  virtual bool GetDeviceStatus(int dwMachineNumber, int dwStatus, int &dwValue) = 0;
  virtual bool ReadSuperLogData(int dwMachineNumber) = 0;
  virtual bool ReadSuperLogData(int dwMachineNumber, int dwMachineType) = 0;
  virtual bool GetSuperLogData2(int dwMachineNumber, int &dwTMachineNumber, int &dwSEnrollNumber, int &Params4, int &Params1, int &Params2, int &dwManipulation, int &Params3, int &dwYear, int &dwMonth, int &dwDay, int &dwHour, int &dwMinute, int &dwSecs) = 0;
  virtual bool GetSuperLogData2(int dwMachineNumber, int &dwTMachineNumber, int &dwSEnrollNumber, int &Params4, int &Params1, int &Params2, int &dwManipulation, int &Params3, int &dwYear, int &dwMonth, int &dwDay, int &dwHour, int &dwMinute, int &dwSecs, QString &OpWho) = 0;
  virtual bool GetSuperLogData2(int dwMachineNumber, int &dwTMachineNumber, int &dwSEnrollNumber, int &Params4, int &Params1, int &Params2, int &dwManipulation, int &Params3, int &dwYear, int &dwMonth, int &dwDay, int &dwHour, int &dwMinute, int &dwSecs, QString &OpWho, int dwMachineType) = 0;
  virtual bool SSR_GetSuperLogData(int MachineNumber, int &Number, QString &Admin, QString &User, int &Manipulation, QString &Time, int &Params1, int &Params2, int &Params3) = 0;
  virtual bool GetSDKVersion(QString &strVersion) = 0;
  virtual bool SSR_GetAlarmState(int dwMachineNumber, int Alarm_type, int &Alarm_Status, int &Alarm_time) = 0;
  virtual bool EnableDevice(int dwMachineNumber, bool bFlag) = 0;
  virtual bool RefreshData(int dwMachineNumber) = 0;
  virtual bool SetTZInfo(int dwMachineNumber, int TZIndex, const QString &TZ) = 0;
  virtual bool SSR_DelUserTmpExt(int dwMachineNumber, const QString &dwEnrollNumber, int dwFingerIndex) = 0;
  virtual bool StartEnrollEx(const QString &UserID, int FingerID, int Flag) = 0;
  virtual bool StartEnrollCard() = 0;
  virtual bool StartEnrollQR() = 0;
  virtual bool StartEnrollSpecQR() = 0;
  virtual bool StartEnroll(int UserID, int FingerID) = 0;
  virtual bool SSR_DeleteEnrollData(int dwMachineNumber, const QString &dwEnrollNumber, int dwBackupNumber) = 0;
  virtual bool SSR_GetUserInfo(int dwMachineNumber, const QString &dwEnrollNumber, QString &Name, QString &Password, int &Privilege, bool &Enabled) = 0;
  virtual bool GetUserInfo(int dwMachineNumber, int dwEnrollNumber, QString &Name, QString &Password, int &Privilege, bool &Enabled) = 0;
  virtual int SSR_GetDeviceDataCount(const QString &TableName, const QString &Filter, const QString &Options) = 0;
  virtual bool SSR_GetDeviceData(int dwMachineNumber, QString &Buffer, int BufferSize, const QString &TableName, const QString &FiledNames, const QString &Filter, const QString &Options) = 0;
  virtual bool GetTZInfo(int dwMachineNumber, int TZIndex, QString &TZ) = 0;
  virtual bool RestartDevice(int dwMachineNumber) = 0;
  virtual bool SetDeviceTime2(int dwMachineNumber, int dwYear, int dwMonth, int dwDay, int dwHour, int dwMinute, int dwSecond) = 0;
  virtual bool SetDeviceTime(int dwMachineNumber) = 0;
  virtual bool ReadAllUserID(int dwMachineNumber) = 0;
  virtual bool SSR_GetAllUserInfo(int dwMachineNumber, QString &dwEnrollNumber, QString &Name, QString &Password, int &Privilege, bool &Enabled) = 0;
  virtual bool GetAllUserInfo(int dwMachineNumber, int &dwEnrollNumber, QString &Name, QString &Password, int &Privilege, bool &Enabled) = 0;
  virtual bool ClearSMS(int dwMachineNumber) = 0;
  virtual bool BeginBatchUpdate(int dwMachineNumber, int UpdateFlag) = 0;
  virtual bool BatchUpdate(int dwMachineNumber) = 0;
  virtual bool SSR_DeleteDeviceData(int dwMachineNumber, const QString &TableName, const QString &Datas, const QString &Options) = 0;
  virtual bool SSR_SetDeviceData(int dwMachineNumber, const QString &TableName, const QString &Datas, const QString &Options) = 0;
  virtual bool GetUserInfoEx(int dwMachineNumber, int dwEnrollNumber, int &VerifyStyle, quint8 &Reserved) = 0;
  virtual bool GetStrCardNumber(QString &ACardNumber) = 0;
  virtual bool GetUserValidDate(int dwMachineNumber, int UserID, int &StartYear, int &StartMonth, int &StartDay, int &EndYear, int &EndMonth, int &EndDay) = 0;
  virtual void GetLastError(int &dwErrorCode) = 0;
  virtual bool SetUserValidDate(int dwMachineNumber, int UserID, int StartYear, int StartMonth, int StartDay, int EndYear, int EndMonth, int EndDay) = 0;
  virtual bool SetUserValidDateNew(int dwMachineNumber, const QString &UserID, int Expires, int ValidCount, const QString &StartDate, const QString &EndDate) = 0;
  virtual bool SSR_GetUserTmpStr(int dwMachineNumber, const QString &dwEnrollNumber, int dwFingerIndex, QString &TmpData, int &TmpLength) = 0;
  virtual bool GetUserTmpExStr(int dwMachineNumber, const QString &dwEnrollNumber, int dwFingerIndex, int &Flag, QString &TmpData, int &TmpLength) = 0;
  virtual bool SetUserTmpStr(int dwMachineNumber, int dwEnrollNumber, int dwFingerIndex, const QString &TmpData) = 0;
  virtual bool SetUserTmpExStr(int dwMachineNumber, const QString &dwEnrollNumber, int dwFingerIndex, int Flag, const QString &TmpData) = 0;
  virtual bool GetUserPalmStr(int dwMachineNumber, const QString &dwEnrollNumber, QString &TmpData, int &TmpLength) = 0;
  virtual bool DelUserPalm(int dwMachineNumber, const QString &dwEnrollNumber) = 0;
  virtual bool SetUserPalmStr(int dwMachineNumber, const QString &dwEnrollNumber, const QString &TmpData, int TmpLength) = 0;
  virtual bool GetUserPalm(int dwMachineNumber, const QString &dwEnrollNumber, QByteArray &TmpData, int &TmpLength) = 0;
  virtual bool SetUserPalm(int dwMachineNumber, const QString &dwEnrollNumber, const QByteArray &TmpData, int TmpLength) = 0;
  virtual bool GetUserFaceStr(int dwMachineNumber, const QString &dwEnrollNumber, int dwFaceIndex, QString &TmpData, int &TmpLength) = 0;
  virtual bool GetUserFotoStr(int dwMachineNumber, const QString &dwEnrollNumber, QString &TmpData, int &TmpLength) = 0;
  virtual bool SetUserFotoStr(int dwMachineNumber, const QString &dwEnrollNumber, const QString &TmpData, int TmpLength) = 0;
  virtual bool DelUserFace(int dwMachineNumber, const QString &dwEnrollNumber, int dwFaceIndex) = 0;
  virtual bool SetUserFaceStr(int dwMachineNumber, const QString &dwEnrollNumber, int dwFaceIndex, const QString &TmpData, int TmpLength) = 0;
  virtual bool GetUserFace(int dwMachineNumber, const QString &dwEnrollNumber, int dwFaceIndex, QByteArray &TmpData, int &TmpLength) = 0;
  virtual bool SetUserFace(int dwMachineNumber, const QString &dwEnrollNumber, int dwFaceIndex, const QByteArray &TmpData, int TmpLength) = 0;
  virtual bool ReadAllTemplate(int dwMachineNumber) = 0;
  virtual bool SSR_SetAlarmState(int dwMachineNumber, int Alarm_type, int Alarm_Status, int Alarm_time) = 0;
  virtual bool StartIdentify() = 0;
  virtual bool RegEvent(int dwMachineNumber, int EventMask) = 0;
  virtual bool SSR_SetTesmarControId(int dwMachineNumber, int usetesmarcontrol, const QString &dwEnrollNumber) = 0;
  virtual bool GetSerialNumber(int dwMachineNumber, QString &dwSerialNumber) = 0;
  virtual bool GetDeviceMAC(int dwMachineNumber, QString &sMAC) = 0;
  virtual bool GetUserValidDateNew(int dwMachineNumber, const QString &UserID, int &Expires, int &ValidCount, QString &StartDate, QString &EndDate) = 0;
  virtual bool WaitFor(int TimeOut) = 0;
  virtual bool Die() = 0;
  virtual bool GetVendor(QString &strVendor) = 0;
  virtual bool ACUnlock(int dwMachineNumber, int Delay) = 0;
  virtual bool ExclusiveAccess(bool Value) = 0;
  virtual bool SetUserSpecQRInfo(const QString &UserID, const QString &SPQR, const QString &ExpDateTime) = 0;
  virtual bool SetUserAlcoholCheck(const QString &UserID, int AlcoholCheck) = 0;
  virtual bool SetUserWiegandCode(const QString &UserID, quint32 WiegandCode) = 0;

  // --- what the route carries besides the operations every terminal takes. The driver asks
  // before it writes a key, so that a value the route has no place for is left out (and said so)
  // rather than failing the key half-way through.
  // crPermissions: the terminal's permission tables ("app_permission", "func_permission") and the
  // administrator level (17) they give menus to. crVerifyStyle: a user's own identification type.
  // crGroups: a user's group, whose windows a user without windows of its own has; where there is
  // none, such a user is let in nowhere.
  enum TCarried { crValidity, crWiegandCode, crPermissions, crVerifyStyle, crGroups };
  virtual bool Carries(TCarried aWhat) const;
  // SSR_GetDeviceDataCount that tells a count it could not read (false) from a count of 0. Here:
  // the count, taken as read.
  virtual bool GetDeviceDataCount(const QString &TableName, const QString &Filter, const QString &Options, int &vCount);
  // Why the last operation failed, in the route's own words; empty when it does not tell.
  virtual QString LastErrorText() const;
  // Whether the last operation failed for want of an answer (a time-out, a cut connection, a
  // cancel, no connection): what it asked may yet be done, and what it read is not known. A count
  // of 0 from SSR_GetDeviceDataCount is an empty table or no answer; only this tells them apart.
  // Here: false.
  virtual bool LastCallUnanswered() const;

protected:
  int FID = 0;
  int FToken = 0;
  QString FServerAddress;
  qintptr FTag = 0;
  TqvkClock *FClock = nullptr;
};

// How the driver makes the transport of a route: a function from the ID to a new transport.
using TZKTransportClass = std::function<std::unique_ptr<TZKTransport>(int ID)>;
