#pragma once
// The transport of a terminal in push mode. The terminal talks only to the device server; each
// SDK-shaped operation becomes one numbered client-protocol command POSTed to "/gatrix/transmit",
// which the server relays to the terminal or answers from its own copy of the terminal's data.
// Operations with no meaning on this route are answered here without a request.
//
// A command is accepted only when the request went through with status 200, the reply is a JSON
// array whose first object echoes the terminal's token and the command number, and its "Result"
// is 0. Everything else is a failure (false), never an exception.
//
// Parameters travel as one body line each ("Name=Value"). A value is sent exactly as it is: an
// "&" or a quote in a user's name stays part of that name. A line break cannot be part of a line,
// so a value holding one is refused and the operation fails without sending anything; only the
// rows of a table write travel as lines of their own.
//
// The server keeps the user table; the per-user reads (name, windows, verify style, validity,
// card) are answered from one user's row, read once and kept until any command that may change
// the terminal's data goes out.
//
// The polled events of the device server do not pass through here; the utility's dispatcher
// (DispatchPushEvent of the driver) calls this transport's event handlers.
#include <QString>
#include <QStringList>

#include <initializer_list>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "datetime.h"
#include "uBIOPushGXServerConnection.h"
#include "uZKTransport.h"

class TqvkLkJSONNode;

// One reply object of the device server.
class TZKPushRespoce : public QObject {
  Q_OBJECT
  Q_PROPERTY(int CommandID READ CommandID)
  Q_PROPERTY(int DeviceID READ DeviceID)
  Q_PROPERTY(int Result READ Result)
  Q_PROPERTY(QString Param READ Param)
  Q_PROPERTY(QString Data READ Data)
  Q_PROPERTY(int ItemIndex READ ItemIndex WRITE SetItemIndex)
  Q_PROPERTY(int Count READ getCount)
public:
  Q_INVOKABLE TZKPushRespoce();
  ~TZKPushRespoce() override;

  // Reads the first element of a JSON array reply (only when it is an object). What was read
  // before a parse error stays.
  void ParseResponce(const QString &sResponce);
  // True when "Data" (the object, or the element at ItemIndex when it is an array) has the member
  // with a value of that kind; the value is stored then.
  bool getString(const QString &sName, QString &vValue);
  bool getBoolean(const QString &sName, bool &vValue);
  bool getInteger(const QString &sName, int &vValue);
  // Elements of "Data"; 0 when it is empty or "[]".
  int getCount();
  // Copies the writable published properties (ItemIndex).
  void CopyValue(const TZKPushRespoce &Source);

  int CommandID() const { return FCommandID; }
  int DeviceID() const { return FDeviceID; }
  int Result() const { return FResult; }
  QString Param() const { return FParam; }
  QString Data() const { return FData; }
  int ItemIndex() const { return FItemIndex; }
  void SetItemIndex(int Value) { FItemIndex = Value; }

  // The JSON text of the number, string and Boolean members of an object, in their order; of an
  // array, its object elements so written.
  static QString FlattenData(const TqvkLkJSONNode *aData);

private:
  friend class TTZKPushRespoceList;
  // The object the getters look in; nullptr when there is none.
  const TqvkLkJSONNode *Current();

  int FResult = 0;
  int FDeviceID = 0;
  int FCommandID = 0;
  QString FData;
  QString FParam = QStringLiteral("-1");
  std::unique_ptr<TqvkLkJSONNode> FJSONData;
  bool FParsed = false;
  int FItemIndex = -1;
};

// The events of one poll: one item per object of the JSON array.
class TTZKPushRespoceList {
public:
  TTZKPushRespoceList() = default;
  explicit TTZKPushRespoceList(const QString &sResponce) { ParseResponce(sResponce); }
  TTZKPushRespoceList(const TTZKPushRespoceList &) = delete;
  TTZKPushRespoceList &operator=(const TTZKPushRespoceList &) = delete;

  // "CommandID", "DeviceID", "Param" and "Data" (an object as its JSON text, else the string) of
  // every object element; a parse error keeps the items made so far.
  void ParseResponce(const QString &sResponce);
  void Clear();
  int Count() const { return int(FItems.size()); }
  int ItemIndex() const { return FItemIndex; }
  void SetItemIndex(int Value) { FItemIndex = Value; }
  // nullptr outside 0..Count-1.
  TZKPushRespoce *GetItem(int Index) const;

private:
  int FItemIndex = -1;
  std::vector<std::unique_ptr<TZKPushRespoce>> FItems;
};

class TZKPushSDK : public TZKTransport {
  Q_OBJECT
public:
  // The one user row the per-user reads are answered from; ID -1 when none is held.
  struct TKey {
    int ID = -1;
    QString Name;
    int Enabled = -1;
    qint64 CardNo = -1;
    int KeyLevel = -1;
    int AccessCombination = -1;
    QString CodePassw;
    int TZ1 = -1;
    int TZ2 = -1;
    int TZ3 = -1;
    TDateTime StartTime = 0;
    TDateTime EndTime = 0;
  };

  // The device server at 127.0.0.1:8099 (plain http) until ServerAddress is set.
  Q_INVOKABLE explicit TZKPushSDK(int ID = 0);
  ~TZKPushSDK() override;

  void SetID(int Value) override;
  int GetID() const override { return FID; }
  void SetToken(int Value) override;
  int GetToken() const override { return FToken; }
  // Replaces the HTTP client.
  void SetServerAddress(const QString &Value) override;
  // Replaces the HTTP client: it and every later one sign with the session's id and settings
  // (none: a session id of its own, the default settings).
  void SetPushSession(std::shared_ptr<TPushSessionState> aSession) override;
  // Handed to every HTTP client this transport makes.
  void SetAbortFlag(std::shared_ptr<const std::atomic<bool>> aFlag) override;
  QString GetServerAddress() const override { return FAdressPushServer; }
  QString GetBuildVersionParamName() const override { return QStringLiteral("FWVersion"); }

  // The command core: CommandID and DeviceID, then aParams as body lines. With vReply the parsed
  // reply of an accepted command is handed over.
  bool SendCommand(int aCommand, const QList<std::pair<QString, QString>> &aParams,
                   std::unique_ptr<TZKPushRespoce> *vReply = nullptr);

  TBIOAPIPushClient *BioApi() const { return FBioApi.get(); }
  // Why the last command failed (empty after an accepted one).
  QString LastError() const { return FLastError; }
  QString LastErrorText() const override { return FLastError; }
  bool LastCallUnanswered() const override { return FUnanswered; }
  // An access-control-kind terminal (its option "DeviceType" is "acc", asked once per connection)
  // takes no validity dates, identification type or Wiegand code of a user; the attendance kind
  // takes all.
  bool Carries(TCarried aWhat) const override;
  bool AccessKind() const;
  bool Restarted() const { return FRestarted; }
  const TKey &CachedUser() const { return FKey; }

  // --- the operations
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


private:
  void NewClient();
  // The user's row into FKey; false when it cannot be read.
  bool ReadUserRow(int aPin);
  // Reads one access-log or operation-log record from a buffer into the named outputs.
  static bool NextRecord(TZKPushRespoce *aBuffer, const std::initializer_list<std::pair<const char *, int *>> &aFields);

  std::unique_ptr<TBIOAPIPushClient> FBioApi;
  std::shared_ptr<const std::atomic<bool>> FAbort;
  std::shared_ptr<TPushSessionState> FSession;
  QString FAdressPushServer;
  QString FCardNumber;
  bool FNewCard = false;
  TKey FKey;
  std::unique_ptr<TZKPushRespoce> FPRAttLog;
  std::unique_ptr<TZKPushRespoce> FPROpLog;
  bool FRestarted = false;
  mutable std::optional<bool> FAccessKind;
  QString FLastError;
  // The last command got no answer of the device server's (a failed or cut-off request).
  bool FUnanswered = false;
};
