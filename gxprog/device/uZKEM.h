#pragma once
// TZKEM: our own terminal control in place of the vendor's SDK control (a Windows COM component).
// It offers the vendor's operations under their names, parameters and meanings (machine number
// first where the operation has one) and speaks the terminal's binary protocol on TCP port 4370
// itself. Every operation returns true on success and fills its out-parameters only then; after a
// failure GetLastError gives a vendor-style error number:
//
//    1  success                          0  data not found (also: end of a read cursor)
//   -1  not connected / connection lost or no answer in time (reconnect)
//   -4  no room on the terminal          -5  data already exists
//  -10  the terminal sent a length or record that does not fit
// -100  the terminal refused the command, or the operation is not available on this route
//    4  a parameter is not acceptable
//
// The terminal tables of TFT terminals (SSR_GetDeviceDataCount, SSR_GetDeviceData,
// SSR_SetDeviceData) are served from the records the public protocol carries: "user" (user
// records, their verify style and time zones), "Pers_Biotemplate" (fingerprint templates),
// "acctimezone" (the 50 time zones) and "oplogs" (operation records, read only). Columns the
// protocol does not carry (Wiegand code, special QR code, alcohol check, validity dates in a
// write, face and palm templates) and every other table fail with -100 and a log line naming
// them; a write checks all its rows before it sends the first.
//
// Operations the public protocol does not cover (validity dates, faces, palms, alarms, fire-alarm
// door, firmware and file transfer, the Tesmar binding, table deletes) fail with -100 and a log
// line naming the operation; none of them pretends success.
//
// Users are addressed by their user ID (enrolment number); the terminal's own user numbers come
// from its user list, read when first needed and kept in step with our writes.
//
// Threads: the object belongs to the thread that made it; an operation may also run on a worker
// while that thread waits (operations are serialised by a lock). Terminal events are raised on
// the owning thread through its event loop, or synchronously by GetRTLog on the caller's thread.
#include "qvkClock.h"
#include "uZKEMProtocol.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QObject>
#include <QString>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class TZKEMSession;

class TZKEM : public QObject {
  Q_OBJECT
public:
  // Vendor-style error numbers of GetLastError.
  enum TZKError : int {
    ZKE_OK = 1,
    ZKE_NOT_FOUND = 0,
    ZKE_NOT_CONNECTED = -1,
    ZKE_NO_SPACE = -4,
    ZKE_EXISTS = -5,
    ZKE_BAD_LENGTH = -10,
    ZKE_FAILED = -100,
    ZKE_PARAM = 4,
  };

  // The version text GetSDKVersion reports; the driver checks it against its minimum.
  static constexpr const char *SDKVersion = "6.3.1.34";

  // --- events: the sender first, the time text ("yyyy-mm-dd hh:nn:ss") last
  using TOnNotify = std::function<void(QObject *Sender)>;
  using TOnFinger = std::function<void(QObject *Sender, const QString &Time)>;
  using TOnFingerFeature = std::function<void(QObject *Sender, int Score, const QString &Time)>;
  using TOnAttTransaction =
      std::function<void(QObject *Sender, int EnrollNumber, int IsInValid, int AttState, int VerifyMethod, int Year,
                         int Month, int Day, int Hour, int Minute, int Second, const QString &Time)>;
  using TOnAttTransactionEx =
      std::function<void(QObject *Sender, const QString &EnrollNumber, int IsInValid, int AttState, int VerifyMethod,
                         int Year, int Month, int Day, int Hour, int Minute, int Second, int WorkCode,
                         const QString &Time)>;
  using TOnHIDNum = std::function<void(QObject *Sender, qint64 CardNumber, const QString &Time)>;
  using TOnVerify = std::function<void(QObject *Sender, int UserID, const QString &Time)>;
  using TOnDoor = std::function<void(QObject *Sender, int EventType, const QString &Time)>;
  using TOnAlarm = std::function<void(QObject *Sender, int AlarmType, int EnrollNumber, int Verified, const QString &Time)>;
  using TOnEnrollFingerEx = std::function<void(QObject *Sender, const QString &EnrollNumber, int FingerIndex,
                                               int ActionResult, int TemplateLength, const QString &Time)>;
  using TLogHandler = std::function<void(const QString &aLine)>;

  TOnFinger OnFinger;
  TOnFingerFeature OnFingerFeature;
  TOnAttTransaction OnAttTransaction;
  TOnAttTransactionEx OnAttTransactionEx;
  TOnNotify OnConnected;
  TOnNotify OnDisConnected;
  TOnHIDNum OnHIDNum;
  TOnVerify OnVerify;
  TOnDoor OnDoor;
  TOnAlarm OnAlarm;
  TOnEnrollFingerEx OnEnrollFingerEx;
  // Log lines "ZKEM@<operation>@<details>", handed to the owning thread like the events;
  // without a handler they go to Qt's info log.
  TLogHandler OnLog;

  explicit TZKEM(QObject *aParent = nullptr);
  ~TZKEM() override;

  // --- settings of this layer (not vendor operations)
  int Timeout() const { return FTimeoutMs; }
  void SetTimeout(int aMs) { FTimeoutMs = aMs > 0 ? aMs : 1; }
  // How long SearchDevice collects answers, and the UDP port it asks when the address names none.
  int SearchTimeout() const { return FSearchTimeoutMs; }
  void SetSearchTimeout(int aMs) { FSearchTimeoutMs = aMs > 0 ? aMs : 1; }
  int SearchPort() const { return FSearchPort; }
  void SetSearchPort(int aPort) { FSearchPort = aPort; }
  // Text of the last failure, for logs.
  QString LastErrorText() const;
  // Whether the last operation failed for want of an answer (no connection, a time-out, a cut
  // connection or a cancel): a count of 0 is then no count.
  bool LastCallUnanswered() const;
  bool Connected() const;

  // --- connection
  bool SetCommPassword(int CommKey);
  // Handed to every connection made from now on (TZKEMSession::SetAbortFlag); set before
  // Connect_Net, from the thread that uses the control.
  void SetAbortFlag(std::shared_ptr<const std::atomic<bool>> aFlag) { FAbort = std::move(aFlag); }
  // The clock it stamps events and sets the terminal's time by (it outlives the object). Set
  // before the connection; read before it is set, it throws.
  TqvkClock &Clock() const { return TqvkClock::Required(FClock, "TZKEM"); }
  void SetClock(TqvkClock &aClock) { FClock = &aClock; }
  bool Connect_Net(const QString &IPAdd, int Port);
  void Disconnect();
  void GetLastError(int &dwErrorCode);
  bool GetSDKVersion(QString &strVersion);
  bool RegEvent(int dwMachineNumber, int EventMask);
  bool ReadRTLog(int dwMachineNumber);
  bool GetRTLog(int dwMachineNumber);

  // --- identity, options, status
  bool IsTFTMachine(int dwMachineNumber);
  bool GetDeviceInfo(int dwMachineNumber, int dwInfo, int &dwValue);
  bool GetDeviceStatus(int dwMachineNumber, int dwStatus, int &dwValue);
  bool GetSysOption(int dwMachineNumber, const QString &Option, QString &Value);
  bool SetSysOption(int dwMachineNumber, const QString &Option, const QString &Value);
  bool GetProductCode(int dwMachineNumber, QString &lpszProductCode);
  bool GetSerialNumber(int dwMachineNumber, QString &dwSerialNumber);
  bool GetDeviceMAC(int dwMachineNumber, QString &sMAC);
  bool GetVendor(QString &strVendor);
  bool GetFirmwareVersion(int dwMachineNumber, QString &strVersion);
  bool GetDeviceFirmwareVersion(int dwMachineNumber, QString &strVersion);

  // --- time
  bool GetDeviceTime(int dwMachineNumber, int &dwYear, int &dwMonth, int &dwDay, int &dwHour, int &dwMinute,
                     int &dwSecond);
  bool SetDeviceTime2(int dwMachineNumber, int dwYear, int dwMonth, int dwDay, int dwHour, int dwMinute, int dwSecond);
  bool SetDeviceTime(int dwMachineNumber);

  // --- device control
  bool EnableDevice(int dwMachineNumber, bool bFlag);
  bool RefreshData(int dwMachineNumber);
  bool RestartDevice(int dwMachineNumber);
  bool ClearData(int dwMachineNumber, int DataFlag);
  bool ClearKeeperData(int dwMachineNumber);
  bool ClearGLog(int dwMachineNumber);
  bool ClearSLog(int dwMachineNumber);
  bool ClearSMS(int dwMachineNumber);
  // The terminal's batch format is not public: writes inside a batch go out at once, each with
  // its own result, and BatchUpdate sends nothing more. It fails when the terminal refused a
  // write made since BeginBatchUpdate, as the vendor's batch does when the terminal refused part
  // of it.
  bool BeginBatchUpdate(int dwMachineNumber, int UpdateFlag);
  bool BatchUpdate(int dwMachineNumber);
  // Whether the terminal took every write since the last confirmation (or since it was last
  // enabled) and still answers: a round trip, then the count of writes refused meanwhile. Not a
  // vendor operation; the standalone transport's WaitFor is this.
  bool ConfirmWrites();

  // --- users
  bool SSR_SetUserInfo(int dwMachineNumber, const QString &dwEnrollNumber, const QString &Name, const QString &Password,
                       int Privilege, bool Enabled);
  bool SetUserInfo(int dwMachineNumber, int dwEnrollNumber, const QString &Name, const QString &Password, int Privilege,
                   bool Enabled);
  bool SSR_GetUserInfo(int dwMachineNumber, const QString &dwEnrollNumber, QString &Name, QString &Password,
                       int &Privilege, bool &Enabled);
  bool GetUserInfo(int dwMachineNumber, int dwEnrollNumber, QString &Name, QString &Password, int &Privilege,
                   bool &Enabled);
  bool ReadAllUserID(int dwMachineNumber);
  bool SSR_GetAllUserInfo(int dwMachineNumber, QString &dwEnrollNumber, QString &Name, QString &Password,
                          int &Privilege, bool &Enabled);
  bool GetAllUserInfo(int dwMachineNumber, int &dwEnrollNumber, QString &Name, QString &Password, int &Privilege,
                      bool &Enabled);
  bool SetUserInfoEx(int dwMachineNumber, int dwEnrollNumber, int VerifyStyle, quint8 &Reserved);
  bool GetUserInfoEx(int dwMachineNumber, int dwEnrollNumber, int &VerifyStyle, quint8 &Reserved);
  bool DeleteUserInfoEx(int dwMachineNumber, int dwEnrollNumber);
  // The card number of the next user write, which takes it; a refresh or a disconnect drops one
  // that no user write took, so it never lands on another user. Empty: no card.
  bool SetStrCardNumber(const QString &ACardNumber);
  // The card of the user read or walked last (empty when it has none).
  bool GetStrCardNumber(QString &ACardNumber);
  bool SSR_DeleteEnrollData(int dwMachineNumber, const QString &dwEnrollNumber, int dwBackupNumber);
  bool DeleteEnrollData(int dwMachineNumber, int dwEnrollNumber, int dwEMachineNumber, int dwBackupNumber);

  // --- fingerprint templates (text form: Base64 of the terminal's template bytes)
  bool SSR_GetUserTmpStr(int dwMachineNumber, const QString &dwEnrollNumber, int dwFingerIndex, QString &TmpData,
                         int &TmpLength);
  bool GetUserTmpExStr(int dwMachineNumber, const QString &dwEnrollNumber, int dwFingerIndex, int &Flag,
                       QString &TmpData, int &TmpLength);
  bool SetUserTmpExStr(int dwMachineNumber, const QString &dwEnrollNumber, int dwFingerIndex, int Flag,
                       const QString &TmpData);
  bool SetUserTmpStr(int dwMachineNumber, int dwEnrollNumber, int dwFingerIndex, const QString &TmpData);
  bool SSR_DelUserTmp(int dwMachineNumber, const QString &dwEnrollNumber, int dwFingerIndex);
  bool SSR_DelUserTmpExt(int dwMachineNumber, const QString &dwEnrollNumber, int dwFingerIndex);
  bool DelUserTmp(int dwMachineNumber, int dwEnrollNumber, int dwFingerIndex);
  bool ReadAllTemplate(int dwMachineNumber);

  // --- user time zones and the time-zone table (56 digits HHMMHHMM per day, Sunday first)
  bool GetUserTZStr(int dwMachineNumber, int dwEnrollNumber, QString &TZs);
  bool SetUserTZStr(int dwMachineNumber, int dwEnrollNumber, const QString &TZs);
  bool GetTZInfo(int dwMachineNumber, int TZIndex, QString &TZ);
  bool SetTZInfo(int dwMachineNumber, int TZIndex, const QString &TZ);

  // --- access and operation logs (read once, then walked record by record)
  bool ReadGeneralLogData(int dwMachineNumber);
  bool SSR_GetGeneralLogData(int dwMachineNumber, QString &dwEnrollNumber, int &dwVerifyMode, int &dwInOutMode,
                             int &dwYear, int &dwMonth, int &dwDay, int &dwHour, int &dwMinute, int &dwSecond,
                             int &dwWorkCode);
  bool GetGeneralExtLogData(int dwMachineNumber, int &dwEnrollNumber, int &dwVerifyMode, int &dwInOutMode, int &dwYear,
                            int &dwMonth, int &dwDay, int &dwHour, int &dwMinute, int &dwSecond, int &dwWorkCode,
                            int &dwReserved);
  bool ReadSuperLogData(int dwMachineNumber);
  bool GetSuperLogData2(int dwMachineNumber, int &dwTMachineNumber, int &dwSEnrollNumber, int &Params4, int &Params1,
                        int &Params2, int &dwManipulation, int &Params3, int &dwYear, int &dwMonth, int &dwDay,
                        int &dwHour, int &dwMinute, int &dwSecs);
  bool SSR_GetSuperLogData(int MachineNumber, int &Number, QString &Admin, QString &User, int &Manipulation,
                           QString &Time, int &Params1, int &Params2, int &Params3);

  // --- door, enrolment, identification
  bool GetDoorState(int MachineNumber, int &State);
  bool ACUnlock(int dwMachineNumber, int Delay);
  bool StartEnrollEx(const QString &UserID, int FingerID, int Flag);
  bool StartEnroll(int UserID, int FingerID);
  bool StartIdentify();
  bool CancelOperation();

  // --- network search over UDP: aAddress may carry ":port" (otherwise SearchPort)
  bool SearchDevice(const QString &commType, const QString &address, int BufferSize, QString &Buffer);

  // --- terminal tables (uZKEMTables.cpp). Filter and Options hold conditions "column<op>value"
  // joined by TAB or AND ("*" or empty: every row); column names in any letter case. The answer
  // is a header line of column names and one line per row, values joined by ",", lines by CR LF;
  // it must fit BufferSize characters. Columns of "*", in order:
  //   user:             Pin, Name (Base64 of UTF-8), Password, CardNo, Pri (the privilege byte:
  //                     0 user, 1 disabled user, 14 administrator, 15 disabled administrator),
  //                     Group, verified (own verify style - 128; 4294967295: none),
  //                     StartDatetime, EndDatetime (always empty: not carried), Timezone1..3
  //   Pers_Biotemplate: Pin, Valid, Duress, Type (1: finger), MajorVer, MinorVer, Format, No
  //                     (finger index), Index, Tmp (Base64 of the template)
  //   acctimezone:      ID, SunStart, SunEnd, MonStart, ... SatEnd (hours * 100 + minutes)
  //   oplogs:           OpType, Operator, OpTime (packed time), OpWho, Value1, Value2, Value3
  // A write takes rows "column=value" joined by TAB, one per line; it refuses the whole text
  // when one row asks for what the terminal cannot hold.
  int SSR_GetDeviceDataCount(const QString &TableName, const QString &Filter, const QString &Options);
  // The same, false when the count could not be read.
  bool GetDeviceDataCount(const QString &TableName, const QString &Filter, const QString &Options, int &vCount);
  bool SSR_GetDeviceData(int dwMachineNumber, QString &Buffer, int BufferSize, const QString &TableName,
                         const QString &FiledNames, const QString &Filter, const QString &Options);
  bool SSR_SetDeviceData(int dwMachineNumber, const QString &TableName, const QString &Datas, const QString &Options);

  // Fails with -100 and the log line of an operation this route cannot carry; for the layers
  // above that offer operations of their own that have no place in the protocol.
  bool NotCarried(const QString &aOperation);

  // --- operations the public protocol does not cover: each fails with -100 and a log line
  bool SSR_StopAlarm(int dwMachineNumber);
  bool SSR_GetAlarmState(int dwMachineNumber, int Alarm_type, int &Alarm_Status, int &Alarm_time);
  bool SSR_SetAlarmState(int dwMachineNumber, int Alarm_type, int Alarm_Status, int Alarm_time);
  bool SSR_GetNewWorking(int dwMachineNumber, int &usetesmarcontrol);
  bool SSR_SetNewWorking(int dwMachineNumber, int usetesmarcontrol);
  bool SSR_GetTesmarControId(int dwMachineNumber, int usetesmarcontrol, QString &dwEnrollNumber);
  bool SSR_SetTesmarControId(int dwMachineNumber, int usetesmarcontrol, const QString &dwEnrollNumber);
  bool GetFireAlarmDoorState(int &State);
  bool FireAlarmOpenDoor();
  bool FireAlarmCloseDoor();
  bool UpdateFirmware(const QString &FirmwareFile);
  bool SendFile(int dwMachineNumber, const QString &FileName);
  bool SSR_DeleteDeviceData(int dwMachineNumber, const QString &TableName, const QString &Datas,
                            const QString &Options);
  bool GetUserValidDate(int dwMachineNumber, int UserID, int &StartYear, int &StartMonth, int &StartDay, int &EndYear,
                        int &EndMonth, int &EndDay);
  bool SetUserValidDate(int dwMachineNumber, int UserID, int StartYear, int StartMonth, int StartDay, int EndYear,
                        int EndMonth, int EndDay);
  bool SetUserValidDateNew(int dwMachineNumber, const QString &UserID, int Expires, int ValidCount,
                           const QString &StartDate, const QString &EndDate);
  bool GetUserValidDateNew(int dwMachineNumber, const QString &UserID, int &Expires, int &ValidCount,
                           QString &StartDate, QString &EndDate);
  bool GetUserPalmStr(int dwMachineNumber, const QString &dwEnrollNumber, QString &TmpData, int &TmpLength);
  bool DelUserPalm(int dwMachineNumber, const QString &dwEnrollNumber);
  bool SetUserPalmStr(int dwMachineNumber, const QString &dwEnrollNumber, const QString &TmpData, int TmpLength);
  bool GetUserPalm(int dwMachineNumber, const QString &dwEnrollNumber, quint8 *TmpData, int &TmpLength);
  bool SetUserPalm(int dwMachineNumber, const QString &dwEnrollNumber, const quint8 *TmpData, int TmpLength);
  bool GetUserFaceStr(int dwMachineNumber, const QString &dwEnrollNumber, int dwFaceIndex, QString &TmpData,
                      int &TmpLength);
  bool DelUserFace(int dwMachineNumber, const QString &dwEnrollNumber, int dwFaceIndex);
  bool SetUserFaceStr(int dwMachineNumber, const QString &dwEnrollNumber, int dwFaceIndex, const QString &TmpData,
                      int TmpLength);
  bool GetUserFace(int dwMachineNumber, const QString &dwEnrollNumber, int dwFaceIndex, quint8 *TmpData,
                   int &TmpLength);
  bool SetUserFace(int dwMachineNumber, const QString &dwEnrollNumber, int dwFaceIndex, const quint8 *TmpData,
                   int TmpLength);

private:
  TqvkClock *FClock = nullptr;
  struct TEvent {
    quint32 Flag = 0;
    QByteArray Data;
    QString ReceivedAt;
  };

  // --- failures and logging
  bool Fail(const char *aOperation, int aCode, const QString &aText, bool aLog = true);
  bool Refuse(const char *aOperation);
  void Log(const QString &aLine);
  void Succeeded() { FLastError = ZKE_OK; }

  // --- requests
  bool EnsureConnected(const char *aOperation);
  // One request; true when it was answered CMD_ACK_OK (vReply then holds the answer). Any other
  // answer, a time-out or a lost connection fails with the matching error.
  bool Command(const char *aOperation, quint16 aCommand, const QByteArray &aData, ZKProto::TZKPacket *vReply = nullptr);
  // One request whose answer the caller judges; false only when no answer came.
  bool Transact(const char *aOperation, quint16 aCommand, const QByteArray &aData, ZKProto::TZKPacket &vReply);
  // Fails with the error that a refusing answer stands for.
  bool Refused(const char *aOperation, const ZKProto::TZKPacket &aReply);
  // Why the last wait for an answer ended without one: cancelled, or the time-out.
  QString NoAnswer() const;
  // A multi-packet answer whose next packet did not come: a stall, or the user's cancel.
  bool TransferStopped(const char *aOperation, qint64 aDone, quint32 aSize);
  void ResetConnectionState();
  // Users and templates changed at the terminal as a whole: read them again when next needed.
  void ForgetTerminalLists();
  bool LookupUser(const char *aOperation, const QByteArray &aUserID, ZKProto::TZKUser &vUser, bool &vFound,
                  bool aReloadOnMiss = true);
  // A bulk dataset (u32 length + records) prepared by CMD_DATA_WRRQ and fetched in slices.
  bool ReadDataset(const char *aOperation, quint16 aInner, quint8 aParam, QByteArray &vArea);
  // The data of an answer that may come inline or as PREPARE_DATA / DATA... / ACK_OK.
  bool ReadAnswerData(const char *aOperation, const ZKProto::TZKPacket &aFirst, QByteArray &vData);
  bool Upload(const char *aOperation, const QByteArray &aData);
  bool ReadFreeSizes(const char *aOperation, QByteArray &vTable);
  // A count of the status table (vendor status code) to size records by; -1 when not read.
  int CountHint(int aStatusCode);
  bool ReadOption(const char *aOperation, const QString &aName, QString &vValue);

  // --- users
  bool LoadUsers(const char *aOperation);
  bool FindUser(const char *aOperation, const QByteArray &aUserID, ZKProto::TZKUser &vUser);
  bool FindUser(const char *aOperation, int aEnrollNumber, ZKProto::TZKUser &vUser);
  bool ValidUserID(const QString &aText, QByteArray &vUserID) const;
  void StoreUser(const ZKProto::TZKUser &aUser);
  void ForgetUser(quint16 aUid);
  quint16 FreeUid() const;
  QString UserIDOfUid(quint16 aUid, bool *vKnown = nullptr) const;
  int NumberOfUid(quint16 aUid) const;
  bool WriteUser(const char *aOperation, const QByteArray &aUserID, const QString &Name, const QString &Password,
                 int Privilege, bool Enabled);
  bool ReadUser(const char *aOperation, const ZKProto::TZKUser &aUser, QString &Name, QString &Password,
                int &Privilege, bool &Enabled);
  bool DeleteEnroll(const char *aOperation, const QString &aEnrollNumber, int aBackupNumber);
  // Writes one user record: the terminal's copy (or a new record with a free user number) is
  // handed to aApply, which may refuse it; a new user whose number was taken meanwhile is tried
  // once more with the list read again.
  bool PutUser(const char *aOperation, const QByteArray &aUserID,
               const std::function<bool(ZKProto::TZKUser &vUser, bool aFound)> &aApply);
  // The user's own verify style byte (0: none; a terminal that refuses to tell keeps none).
  bool ReadUserVerify(const char *aOperation, quint16 aUid, quint8 &vStyle);
  // The user's three time zones (0: unused; a terminal that refuses to tell gives none).
  bool ReadUserZones(const char *aOperation, quint16 aUid, quint16 vZones[3]);
  bool WriteUserZones(const char *aOperation, quint16 aUid, const quint32 aZones[3]);
  bool ReadOpLog(const char *aOperation, std::vector<ZKProto::TZKOpRecord> &vRecords);
  bool WriteTemplate(const char *aOperation, quint16 aUid, int aFinger, int aFlag, const QByteArray &aBytes);

  // --- templates
  bool ReadTemplate(const char *aOperation, const QString &aEnrollNumber, int aFinger, ZKProto::TZKTemplate &vTemplate);
  bool DeleteTemplate(const char *aOperation, const QByteArray &aUserID, int aFinger);

  // --- tables (uZKEMTables.cpp)
  struct TTableQuery;
  bool SelectTable(const char *aOperation, const QString &aTable, const QString &aFields, const QString &aFilter,
                   const QString &aOptions, bool aCountOnly, TTableQuery &vQuery);
  bool SelectUsers(const char *aOperation, TTableQuery &vQuery);
  bool SelectTemplates(const char *aOperation, TTableQuery &vQuery);
  bool SelectTimeZones(const char *aOperation, TTableQuery &vQuery);
  bool SelectOpLogs(const char *aOperation, TTableQuery &vQuery);
  bool WriteUserRows(const char *aOperation, const QString &aDatas);
  bool WriteTemplateRows(const char *aOperation, const QString &aDatas);
  bool WriteTimeZoneRows(const char *aOperation, const QString &aDatas);

  // --- events
  void EventArrived(const ZKProto::TZKPacket &aPacket);
  void ConnectionLost(const QString &aReason);
  void DeliverQueued();
  void Raise(const TEvent &aEvent);

  std::shared_ptr<const std::atomic<bool>> FAbort;
  mutable std::recursive_mutex FOpLock; // one operation at a time
  std::unique_ptr<TZKEMSession> FSession;
  std::atomic<bool> FConnected{false};
  int FLastError = ZKE_OK;
  QString FLastErrorText;
  int FTimeoutMs = 5000;
  int FSearchTimeoutMs = 2000;
  int FSearchPort = 4370;
  quint32 FCommKey = 0;

  // Writes of users, templates, windows and tables the terminal refused (or that failed on the
  // way): the count so far, where the last confirmation and the open batch started.
  int FRefusedWrites = 0;
  int FConfirmedMark = 0;
  std::optional<int> FBatchMark;
  // Users a fresh read of the list showed absent: a miss of one of them does not read the list
  // again until the terminal reported a change or we wrote that user.
  QSet<QByteArray> FKnownAbsent;

  // Terminal-side facts of this connection.
  std::optional<bool> FIsTFT;
  int FUserRecordSize = ZKProto::UserSize72;
  std::optional<quint32> FPendingCard;
  std::optional<quint32> FCurrentCard;

  // The user list: loaded on demand, kept in step with our own writes, reloaded when a user is
  // missing or the terminal reported a change (enrolment).
  mutable std::mutex FUsersLock;
  std::vector<ZKProto::TZKUser> FUsers;
  QHash<QByteArray, int> FByUserID;
  QHash<quint16, int> FByUid;
  bool FUsersLoaded = false;
  std::atomic<bool> FUsersStale{false};
  // The list ReadAllUserID took, walked by SSR_GetAllUserInfo / GetAllUserInfo.
  std::vector<ZKProto::TZKUser> FUserWalk;
  size_t FUserCursor = 0;
  bool FUserWalkValid = false;

  // Templates read by ReadAllTemplate, by (uid << 8 | finger).
  QHash<quint32, ZKProto::TZKTemplate> FTemplates;
  bool FTemplatesLoaded = false;

  std::vector<ZKProto::TZKAttRecord> FAttLog;
  size_t FAttCursor = 0;
  bool FAttLogValid = false;
  std::vector<ZKProto::TZKOpRecord> FOpLog;
  size_t FOpCursor = 0;
  bool FOpLogValid = false;

  // Events wait here until the owning thread (or GetRTLog) raises them.
  static constexpr size_t MaxQueuedEvents = 10000;
  std::mutex FEventsLock;
  std::deque<TEvent> FEvents;
  bool FDeliveryPosted = false;
};
