#pragma once
// TZKStandaloneSDK: the transport of the standalone route. The utility talks to the terminal
// directly over TCP 4370 through its terminal control (TZKEM, our own class in place of the
// vendor's SDK control). Almost every operation is handed to the control's operation of the same
// name with the same arguments; the transport adds what the control lacks: options in bulk, the
// operation log of the models 3, 9 and 10 read through the terminal's table "oplogs", the Wiegand
// code as a user-table row, the completion wait, and the hook-up of the control's events to the
// transport's events (the sender of each is the control).
//
// Operations the terminal's route has no place for: card and QR enrolment, exclusive access and
// Die succeed without sending anything (cards reach the utility as events anyway; nothing else
// talks to the terminal through us); photos, the special QR code and the alcohol check fail with
// -100 and a log line, as every operation the control cannot carry does.
//
// Threads: the control belongs to the thread that made the transport, and its events are raised
// there; an operation may also run on the method runner's worker while that thread waits.
#include "uZKEM.h"
#include "uZKTransport.h"

#include <memory>
#include <vector>

class TZKStandaloneSDK : public TZKTransport {
  Q_OBJECT
public:
  // One operation-log entry read from the table "oplogs".
  struct TOpLogRec {
    int dwTMachineNumber = 0;
    int dwSEnrollNumber = 0;
    int dwManipulation = 0;
    int Params1 = 0, Params2 = 0, Params3 = 0, Params4 = 0;
    int dwYear = 0, dwMonth = 0, dwDay = 0, dwHour = 0, dwMinute = 0, dwSec = 0;
  };

  explicit TZKStandaloneSDK(int ID = 0, QObject *aParent = nullptr);
  ~TZKStandaloneSDK() override;

  QString GetBuildVersionParamName() const override;

  // The terminal control this transport forwards to (its time-outs, search settings, log handler).
  TZKEM *Control() const { return FZKComp.get(); }
  void SetAbortFlag(std::shared_ptr<const std::atomic<bool>> aFlag) override { FZKComp->SetAbortFlag(std::move(aFlag)); }
  void SetClock(TqvkClock &aClock) override {
    TZKTransport::SetClock(aClock);
    FZKComp->SetClock(aClock);
  }

  // The packed time of the table "oplogs": every month 31 days, every year 12 such months, from
  // 2000-01-01 00:00:00; divisions truncate.
  static void DecodeOpTime(qint64 aValue, int &vYear, int &vMonth, int &vDay, int &vHour, int &vMinute, int &vSecond);
  // The user-table row that carries a user's Wiegand code (the code as unsigned decimal).
  static QString WiegandCodeRow(const QString &aUserID, quint32 aWiegandCode);
  // Whether the driver reads the operation log of this model code through the table "oplogs".
  static bool OpLogByTable(int aMachineType);

  bool ClearData(int dwMachineNumber, int DataFlag) override;
  bool IsTFTMachine(int dwMachineNumber) override;
  bool ClearKeeperData(int dwMachineNumber) override;
  bool SSR_DelUserTmp(int dwMachineNumber, const QString &dwEnrollNumber, int dwFingerIndex) override;
  bool DelUserTmp(int dwMachineNumber, int dwEnrollNumber, int dwFingerIndex) override;
  bool DeleteEnrollData(int dwMachineNumber, int dwEnrollNumber, int dwEMachineNumber, int dwBackupNumber) override;
  bool DeleteUserInfoEx(int dwMachineNumber, int dwEnrollNumber) override;
  bool CancelOperation() override;
  bool SSR_StopAlarm(int dwMachineNumber) override;
  bool ClearSLog(int dwMachineNumber) override;
  bool SSR_SetUserInfo(int dwMachineNumber, const QString &dwEnrollNumber, const QString &Name, const QString &Password, int Privilege, bool Enabled) override;
  bool SetUserInfo(int dwMachineNumber, int dwEnrollNumber, const QString &Name, const QString &Password, int Privilege, bool Enabled) override;
  bool SetUserInfoEx(int dwMachineNumber, int dwEnrollNumber, int VerifyStyle, quint8 &Reserved) override;
  bool GetUserTZStr(int dwMachineNumber, int dwEnrollNumber, QString &TZs) override;
  bool SetUserTZStr(int dwMachineNumber, int dwEnrollNumber, const QString &TZs) override;
  bool SetStrCardNumber(const QString &ACardNumber) override;
  bool ClearGLog(int dwMachineNumber) override;
  bool ReadRTLog(int dwMachineNumber) override;
  bool GetRTLog(int dwMachineNumber) override;
  bool Connect_Net(const QString &IPAdd, int Port) override;
  bool GetDeviceInfo(int dwMachineNumber, int dwInfo, int &dwValue) override;
  bool GetSysOption(int dwMachineNumber, const QString &Option, QString &Value) override;
  bool GetSysOptions(int dwMachineNumber, const QString &Options, std::unique_ptr<TStringList> &Values) override;
  bool SetSysOptions(int dwMachineNumber, const QString &Options) override;
  void Disconnect() override;
  bool GetDeviceTime(int dwMachineNumber, int &dwYear, int &dwMonth, int &dwDay, int &dwHour, int &dwMinute, int &dwSecond) override;
  bool SSR_GetNewWorking(int dwMachineNumber, int &usetesmarcontrol) override;
  bool SSR_SetNewWorking(int dwMachineNumber, int usetesmarcontrol) override;
  bool SSR_GetTesmarControId(int dwMachineNumber, int usetesmarcontrol, QString &dwEnrollNumber) override;
  bool SetSysOption(int dwMachineNumber, const QString &Option, const QString &Value) override;
  bool GetProductCode(int dwMachineNumber, QString &lpszProductCode) override;
  bool GetDoorState(int MachineNumber, int &State) override;
  bool GetFirmwareVersion(int dwMachineNumber, QString &strVersion) override;
  bool GetBuildVersion(int dwMachineNumber, QString &strVersion) override;
  bool GetFireAlarmDoorState(int &State) override;
  bool FireAlarmOpenDoor() override;
  bool FireAlarmCloseDoor() override;
  bool UpdateFirmware(const QString &FirmwareFile) override;
  bool SendFile(int dwMachineNumber, const QString &FileName) override;
  bool ReadGeneralLogData(int dwMachineNumber) override;
  bool GetGeneralExtLogData(int dwMachineNumber, int &dwEnrollNumber, int &dwVerifyMode, int &dwInOutMode, int &dwYear, int &dwMonth, int &dwDay, int &dwHour, int &dwMinute, int &dwSecond, int &dwWorkCode, int &dwReserved) override;
  bool SSR_GetGeneralLogData(int dwMachineNumber, QString &dwEnrollNumber, int &dwVerifyMode, int &dwInOutMode, int &dwYear, int &dwMonth, int &dwDay, int &dwHour, int &dwMinute, int &dwSecond, int &dwWorkCode) override;
  bool GetDeviceStatus(int dwMachineNumber, int dwStatus, int &dwValue) override;
  bool ReadSuperLogData(int dwMachineNumber) override;
  bool ReadSuperLogData(int dwMachineNumber, int dwMachineType) override;
  bool GetSuperLogData2(int dwMachineNumber, int &dwTMachineNumber, int &dwSEnrollNumber, int &Params4, int &Params1, int &Params2, int &dwManipulation, int &Params3, int &dwYear, int &dwMonth, int &dwDay, int &dwHour, int &dwMinute, int &dwSecs) override;
  bool GetSuperLogData2(int dwMachineNumber, int &dwTMachineNumber, int &dwSEnrollNumber, int &Params4, int &Params1, int &Params2, int &dwManipulation, int &Params3, int &dwYear, int &dwMonth, int &dwDay, int &dwHour, int &dwMinute, int &dwSecs, QString &OpWho) override;
  bool GetSuperLogData2(int dwMachineNumber, int &dwTMachineNumber, int &dwSEnrollNumber, int &Params4, int &Params1, int &Params2, int &dwManipulation, int &Params3, int &dwYear, int &dwMonth, int &dwDay, int &dwHour, int &dwMinute, int &dwSecs, QString &OpWho, int dwMachineType) override;
  bool SSR_GetSuperLogData(int MachineNumber, int &Number, QString &Admin, QString &User, int &Manipulation, QString &Time, int &Params1, int &Params2, int &Params3) override;
  bool GetSDKVersion(QString &strVersion) override;
  bool SSR_GetAlarmState(int dwMachineNumber, int Alarm_type, int &Alarm_Status, int &Alarm_time) override;
  bool EnableDevice(int dwMachineNumber, bool bFlag) override;
  bool RefreshData(int dwMachineNumber) override;
  bool SetTZInfo(int dwMachineNumber, int TZIndex, const QString &TZ) override;
  bool SSR_DelUserTmpExt(int dwMachineNumber, const QString &dwEnrollNumber, int dwFingerIndex) override;
  bool StartEnrollEx(const QString &UserID, int FingerID, int Flag) override;
  bool StartEnrollCard() override;
  bool StartEnrollQR() override;
  bool StartEnrollSpecQR() override;
  bool StartEnroll(int UserID, int FingerID) override;
  bool SSR_DeleteEnrollData(int dwMachineNumber, const QString &dwEnrollNumber, int dwBackupNumber) override;
  bool SSR_GetUserInfo(int dwMachineNumber, const QString &dwEnrollNumber, QString &Name, QString &Password, int &Privilege, bool &Enabled) override;
  bool GetUserInfo(int dwMachineNumber, int dwEnrollNumber, QString &Name, QString &Password, int &Privilege, bool &Enabled) override;
  int SSR_GetDeviceDataCount(const QString &TableName, const QString &Filter, const QString &Options) override;
  bool GetDeviceDataCount(const QString &TableName, const QString &Filter, const QString &Options, int &vCount) override;
  bool SSR_GetDeviceData(int dwMachineNumber, QString &Buffer, int BufferSize, const QString &TableName, const QString &FiledNames, const QString &Filter, const QString &Options) override;
  bool GetTZInfo(int dwMachineNumber, int TZIndex, QString &TZ) override;
  bool RestartDevice(int dwMachineNumber) override;
  bool SetDeviceTime2(int dwMachineNumber, int dwYear, int dwMonth, int dwDay, int dwHour, int dwMinute, int dwSecond) override;
  bool SetDeviceTime(int dwMachineNumber) override;
  bool ReadAllUserID(int dwMachineNumber) override;
  bool SSR_GetAllUserInfo(int dwMachineNumber, QString &dwEnrollNumber, QString &Name, QString &Password, int &Privilege, bool &Enabled) override;
  bool GetAllUserInfo(int dwMachineNumber, int &dwEnrollNumber, QString &Name, QString &Password, int &Privilege, bool &Enabled) override;
  bool ClearSMS(int dwMachineNumber) override;
  bool BeginBatchUpdate(int dwMachineNumber, int UpdateFlag) override;
  bool BatchUpdate(int dwMachineNumber) override;
  bool SSR_DeleteDeviceData(int dwMachineNumber, const QString &TableName, const QString &Datas, const QString &Options) override;
  bool SSR_SetDeviceData(int dwMachineNumber, const QString &TableName, const QString &Datas, const QString &Options) override;
  bool GetUserInfoEx(int dwMachineNumber, int dwEnrollNumber, int &VerifyStyle, quint8 &Reserved) override;
  bool GetStrCardNumber(QString &ACardNumber) override;
  bool GetUserValidDate(int dwMachineNumber, int UserID, int &StartYear, int &StartMonth, int &StartDay, int &EndYear, int &EndMonth, int &EndDay) override;
  void GetLastError(int &dwErrorCode) override;
  bool SetUserValidDate(int dwMachineNumber, int UserID, int StartYear, int StartMonth, int StartDay, int EndYear, int EndMonth, int EndDay) override;
  bool SetUserValidDateNew(int dwMachineNumber, const QString &UserID, int Expires, int ValidCount, const QString &StartDate, const QString &EndDate) override;
  bool SSR_GetUserTmpStr(int dwMachineNumber, const QString &dwEnrollNumber, int dwFingerIndex, QString &TmpData, int &TmpLength) override;
  bool GetUserTmpExStr(int dwMachineNumber, const QString &dwEnrollNumber, int dwFingerIndex, int &Flag, QString &TmpData, int &TmpLength) override;
  bool SetUserTmpStr(int dwMachineNumber, int dwEnrollNumber, int dwFingerIndex, const QString &TmpData) override;
  bool SetUserTmpExStr(int dwMachineNumber, const QString &dwEnrollNumber, int dwFingerIndex, int Flag, const QString &TmpData) override;
  bool GetUserPalmStr(int dwMachineNumber, const QString &dwEnrollNumber, QString &TmpData, int &TmpLength) override;
  bool DelUserPalm(int dwMachineNumber, const QString &dwEnrollNumber) override;
  bool SetUserPalmStr(int dwMachineNumber, const QString &dwEnrollNumber, const QString &TmpData, int TmpLength) override;
  bool GetUserPalm(int dwMachineNumber, const QString &dwEnrollNumber, QByteArray &TmpData, int &TmpLength) override;
  bool SetUserPalm(int dwMachineNumber, const QString &dwEnrollNumber, const QByteArray &TmpData, int TmpLength) override;
  bool GetUserFaceStr(int dwMachineNumber, const QString &dwEnrollNumber, int dwFaceIndex, QString &TmpData, int &TmpLength) override;
  bool GetUserFotoStr(int dwMachineNumber, const QString &dwEnrollNumber, QString &TmpData, int &TmpLength) override;
  bool SetUserFotoStr(int dwMachineNumber, const QString &dwEnrollNumber, const QString &TmpData, int TmpLength) override;
  bool DelUserFace(int dwMachineNumber, const QString &dwEnrollNumber, int dwFaceIndex) override;
  bool SetUserFaceStr(int dwMachineNumber, const QString &dwEnrollNumber, int dwFaceIndex, const QString &TmpData, int TmpLength) override;
  bool GetUserFace(int dwMachineNumber, const QString &dwEnrollNumber, int dwFaceIndex, QByteArray &TmpData, int &TmpLength) override;
  bool SetUserFace(int dwMachineNumber, const QString &dwEnrollNumber, int dwFaceIndex, const QByteArray &TmpData, int TmpLength) override;
  bool ReadAllTemplate(int dwMachineNumber) override;
  bool SSR_SetAlarmState(int dwMachineNumber, int Alarm_type, int Alarm_Status, int Alarm_time) override;
  bool StartIdentify() override;
  bool RegEvent(int dwMachineNumber, int EventMask) override;
  bool SSR_SetTesmarControId(int dwMachineNumber, int usetesmarcontrol, const QString &dwEnrollNumber) override;
  bool GetSerialNumber(int dwMachineNumber, QString &dwSerialNumber) override;
  bool GetDeviceMAC(int dwMachineNumber, QString &sMAC) override;
  bool GetUserValidDateNew(int dwMachineNumber, const QString &UserID, int &Expires, int &ValidCount, QString &StartDate, QString &EndDate) override;
  bool WaitFor(int TimeOut) override;
  bool Die() override;
  bool GetVendor(QString &strVendor) override;
  bool ACUnlock(int dwMachineNumber, int Delay) override;
  bool ExclusiveAccess(bool Value) override;
  bool SetUserSpecQRInfo(const QString &UserID, const QString &SPQR, const QString &ExpDateTime) override;
  bool SetUserAlcoholCheck(const QString &UserID, int AlcoholCheck) override;
  bool SetUserWiegandCode(const QString &UserID, quint32 WiegandCode) override;
  // The public protocol has no place for validity dates or a Wiegand code.
  bool Carries(TCarried aWhat) const override;
  QString LastErrorText() const override;
  bool LastCallUnanswered() const override;

private:
  std::unique_ptr<TZKEM> FZKComp;
  // The ID given to the constructor, kept apart from the base's ID: ClearData and the Wiegand
  // row address the terminal by it.
  int FCreateID = 0;
  std::vector<TOpLogRec> aOpLog;
  int aOplogIndex = 0;
};
