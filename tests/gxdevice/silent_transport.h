/*
 * Defines a transport with no device behind it and no state of its own. Operations that report
 * success return false at once, the one that reports a count returns 0, and the two void ones have
 * empty bodies. No argument is read and no reference argument is written, so callers keep whatever
 * their output variables held before. Since nothing is remembered between calls, their order has
 * no effect on the results.
 */
#pragma once
// The smallest complete transport: every operation of the interface, each failing. It proves that
// the interface can be implemented as declared, and stands for a terminal that answers nothing.
#include "uZKTransport.h"

// Each method is marked override, so a signature changed or removed in TZKTransport stops this
// class from compiling. A new pure virtual there leaves this class abstract until a stub is added,
// and code that creates an instance then fails to build. Q_OBJECT means the header has to go
// through moc, otherwise the meta-object code is missing at link time.
class TSilentTransport : public TZKTransport {
  Q_OBJECT
public:
  // Q_INVOKABLE exposes the constructor to the meta-object system, so an instance can be made from
  // a QMetaObject with newInstance, without naming the type. The argument types must match there:
  // an int, or nothing for the default of 0. The ID is only handed on to the base class.
  Q_INVOKABLE explicit TSilentTransport(int ID = 0) : TZKTransport(ID) {}

  bool ClearData(int dwMachineNumber, int DataFlag) override { return false; }
  // False doubles as a real answer here: the caller cannot tell "not such a machine" from "no
  // reply".
  bool IsTFTMachine(int dwMachineNumber) override { return false; }
  bool ClearKeeperData(int dwMachineNumber) override { return false; }
  bool SSR_DelUserTmp(int dwMachineNumber, const QString &dwEnrollNumber, int dwFingerIndex) override { return false; }
  // User numbers come in two forms across the interface, QString in some methods and int in
  // others. They are separate virtuals, so a stub for one does not cover the other.
  bool DelUserTmp(int dwMachineNumber, int dwEnrollNumber, int dwFingerIndex) override { return false; }
  bool DeleteEnrollData(int dwMachineNumber, int dwEnrollNumber, int dwEMachineNumber, int dwBackupNumber) override { return false; }
  bool DeleteUserInfoEx(int dwMachineNumber, int dwEnrollNumber) override { return false; }
  bool CancelOperation() override { return false; }
  bool SSR_StopAlarm(int dwMachineNumber) override { return false; }
  bool ClearSLog(int dwMachineNumber) override { return false; }
  bool SSR_SetUserInfo(int dwMachineNumber, const QString &dwEnrollNumber, const QString &Name, const QString &Password, int Privilege, bool Enabled) override { return false; }
  bool SetUserInfo(int dwMachineNumber, int dwEnrollNumber, const QString &Name, const QString &Password, int Privilege, bool Enabled) override { return false; }
  // Reserved is a non-const reference even though this is a setter, so the caller has to pass a
  // quint8 variable and not a literal. It stays unchanged.
  bool SetUserInfoEx(int dwMachineNumber, int dwEnrollNumber, int VerifyStyle, quint8 &Reserved) override { return false; }
  bool GetUserTZStr(int dwMachineNumber, int dwEnrollNumber, QString &TZs) override { return false; }
  bool SetUserTZStr(int dwMachineNumber, int dwEnrollNumber, const QString &TZs) override { return false; }
  // The card number is not kept, so a later GetStrCardNumber has nothing to return and leaves its
  // argument alone.
  bool SetStrCardNumber(const QString &ACardNumber) override { return false; }
  bool ClearGLog(int dwMachineNumber) override { return false; }
  bool ReadRTLog(int dwMachineNumber) override { return false; }
  // A loop that fetches records while this returns true ends before its first pass.
  bool GetRTLog(int dwMachineNumber) override { return false; }
  // Fails immediately, without opening a socket or waiting for a timeout, whatever address and
  // port are given.
  bool Connect_Net(const QString &IPAdd, int Port) override { return false; }
  bool GetDeviceInfo(int dwMachineNumber, int dwInfo, int &dwValue) override { return false; }
  bool GetSysOption(int dwMachineNumber, const QString &Option, QString &Value) override { return false; }
  // The pointer is neither filled nor reset: a null one stays null, and one that already owns a
  // list keeps it. Callers may rely on Values only after a true result.
  bool GetSysOptions(int dwMachineNumber, const QString &Options, std::unique_ptr<TStringList> &Values) override { return false; }
  bool SetSysOptions(int dwMachineNumber, const QString &Options) override { return false; }
  // Has no result to report, and can be called without a prior Connect_Net or several times in a
  // row.
  void Disconnect() override {}
  // The six date and time references are left as they were, so a caller that ignores the result
  // and did not initialise them would read indeterminate values.
  bool GetDeviceTime(int dwMachineNumber, int &dwYear, int &dwMonth, int &dwDay, int &dwHour, int &dwMinute, int &dwSecond) override { return false; }
  bool SSR_GetNewWorking(int dwMachineNumber, int &usetesmarcontrol) override { return false; }
  bool SSR_SetNewWorking(int dwMachineNumber, int usetesmarcontrol) override { return false; }
  bool SSR_GetTesmarControId(int dwMachineNumber, int usetesmarcontrol, QString &dwEnrollNumber) override { return false; }
  bool SetSysOption(int dwMachineNumber, const QString &Option, const QString &Value) override { return false; }
  bool GetProductCode(int dwMachineNumber, QString &lpszProductCode) override { return false; }
  bool GetDoorState(int MachineNumber, int &State) override { return false; }
  bool GetFirmwareVersion(int dwMachineNumber, QString &strVersion) override { return false; }
  bool GetBuildVersion(int dwMachineNumber, QString &strVersion) override { return false; }
  bool GetFireAlarmDoorState(int &State) override { return false; }
  bool FireAlarmOpenDoor() override { return false; }
  bool FireAlarmCloseDoor() override { return false; }
  bool UpdateFirmware(const QString &FirmwareFile) override { return false; }
  bool SendFile(int dwMachineNumber, const QString &FileName) override { return false; }
  bool ReadGeneralLogData(int dwMachineNumber) override { return false; }
  bool GetGeneralExtLogData(int dwMachineNumber, int &dwEnrollNumber, int &dwVerifyMode, int &dwInOutMode, int &dwYear, int &dwMonth, int &dwDay, int &dwHour, int &dwMinute, int &dwSecond, int &dwWorkCode, int &dwReserved) override { return false; }
  // Differs from GetGeneralExtLogData in its types: the user number is a QString here and an int
  // there, and there is no dwReserved output.
  bool SSR_GetGeneralLogData(int dwMachineNumber, QString &dwEnrollNumber, int &dwVerifyMode, int &dwInOutMode, int &dwYear, int &dwMonth, int &dwDay, int &dwHour, int &dwMinute, int &dwSecond, int &dwWorkCode) override { return false; }
  bool GetDeviceStatus(int dwMachineNumber, int dwStatus, int &dwValue) override { return false; }
  bool ReadSuperLogData(int dwMachineNumber) override { return false; }
  // Both overloads are overridden. Overriding just one would hide the other from calls made
  // through this class, as C++ name lookup stops at the first scope that has the name.
  bool ReadSuperLogData(int dwMachineNumber, int dwMachineType) override { return false; }
  // Params4 comes before Params1, and Params3 follows dwManipulation. These are all int
  // references, so swapped arguments would compile without complaint. The next two overloads keep
  // this order and append OpWho, then dwMachineType.
  bool GetSuperLogData2(int dwMachineNumber, int &dwTMachineNumber, int &dwSEnrollNumber, int &Params4, int &Params1, int &Params2, int &dwManipulation, int &Params3, int &dwYear, int &dwMonth, int &dwDay, int &dwHour, int &dwMinute, int &dwSecs) override { return false; }
  bool GetSuperLogData2(int dwMachineNumber, int &dwTMachineNumber, int &dwSEnrollNumber, int &Params4, int &Params1, int &Params2, int &dwManipulation, int &Params3, int &dwYear, int &dwMonth, int &dwDay, int &dwHour, int &dwMinute, int &dwSecs, QString &OpWho) override { return false; }
  bool GetSuperLogData2(int dwMachineNumber, int &dwTMachineNumber, int &dwSEnrollNumber, int &Params4, int &Params1, int &Params2, int &dwManipulation, int &Params3, int &dwYear, int &dwMonth, int &dwDay, int &dwHour, int &dwMinute, int &dwSecs, QString &OpWho, int dwMachineType) override { return false; }
  bool SSR_GetSuperLogData(int MachineNumber, int &Number, QString &Admin, QString &User, int &Manipulation, QString &Time, int &Params1, int &Params2, int &Params3) override { return false; }
  bool GetSDKVersion(QString &strVersion) override { return false; }
  bool SSR_GetAlarmState(int dwMachineNumber, int Alarm_type, int &Alarm_Status, int &Alarm_time) override { return false; }
  bool EnableDevice(int dwMachineNumber, bool bFlag) override { return false; }
  bool RefreshData(int dwMachineNumber) override { return false; }
  bool SetTZInfo(int dwMachineNumber, int TZIndex, const QString &TZ) override { return false; }
  bool SSR_DelUserTmpExt(int dwMachineNumber, const QString &dwEnrollNumber, int dwFingerIndex) override { return false; }
  bool StartEnrollEx(const QString &UserID, int FingerID, int Flag) override { return false; }
  bool StartEnrollCard() override { return false; }
  bool StartEnrollQR() override { return false; }
  bool StartEnrollSpecQR() override { return false; }
  bool StartEnroll(int UserID, int FingerID) override { return false; }
  bool SSR_DeleteEnrollData(int dwMachineNumber, const QString &dwEnrollNumber, int dwBackupNumber) override { return false; }
  bool SSR_GetUserInfo(int dwMachineNumber, const QString &dwEnrollNumber, QString &Name, QString &Password, int &Privilege, bool &Enabled) override { return false; }
  bool GetUserInfo(int dwMachineNumber, int dwEnrollNumber, QString &Name, QString &Password, int &Privilege, bool &Enabled) override { return false; }
  // The only int result in the class. With 0 a failed query looks the same as an empty table, so
  // callers get no separate sign of failure here.
  int SSR_GetDeviceDataCount(const QString &TableName, const QString &Filter, const QString &Options) override { return 0; }
  // Buffer keeps its old contents and BufferSize is not looked at.
  bool SSR_GetDeviceData(int dwMachineNumber, QString &Buffer, int BufferSize, const QString &TableName, const QString &FiledNames, const QString &Filter, const QString &Options) override { return false; }
  bool GetTZInfo(int dwMachineNumber, int TZIndex, QString &TZ) override { return false; }
  bool RestartDevice(int dwMachineNumber) override { return false; }
  bool SetDeviceTime2(int dwMachineNumber, int dwYear, int dwMonth, int dwDay, int dwHour, int dwMinute, int dwSecond) override { return false; }
  bool SetDeviceTime(int dwMachineNumber) override { return false; }
  bool ReadAllUserID(int dwMachineNumber) override { return false; }
  // Reports no user on the very first call, so an enumeration loop over users does not run its
  // body.
  bool SSR_GetAllUserInfo(int dwMachineNumber, QString &dwEnrollNumber, QString &Name, QString &Password, int &Privilege, bool &Enabled) override { return false; }
  bool GetAllUserInfo(int dwMachineNumber, int &dwEnrollNumber, QString &Name, QString &Password, int &Privilege, bool &Enabled) override { return false; }
  bool ClearSMS(int dwMachineNumber) override { return false; }
  bool BeginBatchUpdate(int dwMachineNumber, int UpdateFlag) override { return false; }
  // Fails whether or not BeginBatchUpdate came first, as no batch state is held.
  bool BatchUpdate(int dwMachineNumber) override { return false; }
  bool SSR_DeleteDeviceData(int dwMachineNumber, const QString &TableName, const QString &Datas, const QString &Options) override { return false; }
  bool SSR_SetDeviceData(int dwMachineNumber, const QString &TableName, const QString &Datas, const QString &Options) override { return false; }
  bool GetUserInfoEx(int dwMachineNumber, int dwEnrollNumber, int &VerifyStyle, quint8 &Reserved) override { return false; }
  bool GetStrCardNumber(QString &ACardNumber) override { return false; }
  bool GetUserValidDate(int dwMachineNumber, int UserID, int &StartYear, int &StartMonth, int &StartDay, int &EndYear, int &EndMonth, int &EndDay) override { return false; }
  // Leaves dwErrorCode untouched, so after a failed call the caller sees its own initial value: a
  // variable set to 0 still reads 0 although the operation returned false.
  void GetLastError(int &dwErrorCode) override {}
  bool SetUserValidDate(int dwMachineNumber, int UserID, int StartYear, int StartMonth, int StartDay, int EndYear, int EndMonth, int EndDay) override { return false; }
  bool SetUserValidDateNew(int dwMachineNumber, const QString &UserID, int Expires, int ValidCount, const QString &StartDate, const QString &EndDate) override { return false; }
  // TmpData and TmpLength both keep their earlier values, so a length left from a previous read
  // must not be taken for this one.
  bool SSR_GetUserTmpStr(int dwMachineNumber, const QString &dwEnrollNumber, int dwFingerIndex, QString &TmpData, int &TmpLength) override { return false; }
  bool GetUserTmpExStr(int dwMachineNumber, const QString &dwEnrollNumber, int dwFingerIndex, int &Flag, QString &TmpData, int &TmpLength) override { return false; }
  bool SetUserTmpStr(int dwMachineNumber, int dwEnrollNumber, int dwFingerIndex, const QString &TmpData) override { return false; }
  bool SetUserTmpExStr(int dwMachineNumber, const QString &dwEnrollNumber, int dwFingerIndex, int Flag, const QString &TmpData) override { return false; }
  bool GetUserPalmStr(int dwMachineNumber, const QString &dwEnrollNumber, QString &TmpData, int &TmpLength) override { return false; }
  bool DelUserPalm(int dwMachineNumber, const QString &dwEnrollNumber) override { return false; }
  bool SetUserPalmStr(int dwMachineNumber, const QString &dwEnrollNumber, const QString &TmpData, int TmpLength) override { return false; }
  bool GetUserPalm(int dwMachineNumber, const QString &dwEnrollNumber, QByteArray &TmpData, int &TmpLength) override { return false; }
  // The template is passed as raw bytes here, while SetUserPalmStr takes it as a QString; both
  // carry a separate length.
  bool SetUserPalm(int dwMachineNumber, const QString &dwEnrollNumber, const QByteArray &TmpData, int TmpLength) override { return false; }
  bool GetUserFaceStr(int dwMachineNumber, const QString &dwEnrollNumber, int dwFaceIndex, QString &TmpData, int &TmpLength) override { return false; }
  bool GetUserFotoStr(int dwMachineNumber, const QString &dwEnrollNumber, QString &TmpData, int &TmpLength) override { return false; }
  bool SetUserFotoStr(int dwMachineNumber, const QString &dwEnrollNumber, const QString &TmpData, int TmpLength) override { return false; }
  bool DelUserFace(int dwMachineNumber, const QString &dwEnrollNumber, int dwFaceIndex) override { return false; }
  bool SetUserFaceStr(int dwMachineNumber, const QString &dwEnrollNumber, int dwFaceIndex, const QString &TmpData, int TmpLength) override { return false; }
  bool GetUserFace(int dwMachineNumber, const QString &dwEnrollNumber, int dwFaceIndex, QByteArray &TmpData, int &TmpLength) override { return false; }
  bool SetUserFace(int dwMachineNumber, const QString &dwEnrollNumber, int dwFaceIndex, const QByteArray &TmpData, int TmpLength) override { return false; }
  bool ReadAllTemplate(int dwMachineNumber) override { return false; }
  bool SSR_SetAlarmState(int dwMachineNumber, int Alarm_type, int Alarm_Status, int Alarm_time) override { return false; }
  bool StartIdentify() override { return false; }
  bool RegEvent(int dwMachineNumber, int EventMask) override { return false; }
  bool SSR_SetTesmarControId(int dwMachineNumber, int usetesmarcontrol, const QString &dwEnrollNumber) override { return false; }
  bool GetSerialNumber(int dwMachineNumber, QString &dwSerialNumber) override { return false; }
  bool GetDeviceMAC(int dwMachineNumber, QString &sMAC) override { return false; }
  bool GetUserValidDateNew(int dwMachineNumber, const QString &UserID, int &Expires, int &ValidCount, QString &StartDate, QString &EndDate) override { return false; }
  // Returns at once instead of using up TimeOut, so a polling loop that depends on this call for
  // its pause would spin.
  bool WaitFor(int TimeOut) override { return false; }
  // Does not destroy the object; its lifetime stays with whoever created it.
  bool Die() override { return false; }
  bool GetVendor(QString &strVendor) override { return false; }
  bool ACUnlock(int dwMachineNumber, int Delay) override { return false; }
  // Fails for true and for false alike, so giving up access is reported as failed just as taking
  // it is.
  bool ExclusiveAccess(bool Value) override { return false; }
  bool SetUserSpecQRInfo(const QString &UserID, const QString &SPQR, const QString &ExpDateTime) override { return false; }
  bool SetUserAlcoholCheck(const QString &UserID, int AlcoholCheck) override { return false; }
  // The code is unsigned, so values above 2147483647 arrive without turning negative.
  bool SetUserWiegandCode(const QString &UserID, quint32 WiegandCode) override { return false; }
};
