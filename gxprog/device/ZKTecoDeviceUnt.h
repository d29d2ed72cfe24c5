#pragma once
// The driver of one ZKTeco-based terminal. It reaches the terminal only through its transport (the
// SDK-shaped operation set of uZKTransport): the standalone transport over TCP 4370, or the push
// transport through the device server. Every operation blocks the calling thread; the driver has
// no thread of its own and no lock (one device object is used by one thread at a time).
//
// Units of the driver, one file each beside this one:
//   ZKTecoDeviceUnt.cpp            construction, connection, SDK version, model detection, names,
//                                  route, identity
//   ZKTecoDeviceUnt_Params.cpp     options, network, clock, door, alarms, firmware, device control
//   ZKTecoDeviceUnt_Logs.cpp       access and operation logs, real-time log, clearing
//   ZKTecoDeviceUnt_Enroll.cpp     enrolment, live events, the push event dispatch
//   ZKTecoDeviceUnt_Templates.cpp  single template and photo reads (the enrolment's results)
//   ZKTecoDeviceUnt_WriteKey.cpp   what a key write compares and leaves out; the writing
//                                  itself, single and bulk, is TZKKeyWriter's (uZKKeyWriter)
//   ZKTecoDeviceUnt_ReadKeys.cpp   reading keys into the cache, deleting, clearing, blocking,
//                                  photos
//   ZKTecoDeviceUnt_Windows.cpp    the 50 time windows on the terminal
//   ZKTecoDeviceUnt_Admins.cpp     the administrator the program registers, the terminal's
//                                  administrators around a clearing
//   ZKTecoDeviceUnt_Bulk.cpp       writing the whole cache, the terminal's user list, comparing
//                                  and synchronising the cache; replacing the terminal's keys (an
//                                  import) and synchronising with a table of keys are
//                                  TZKKeyImport's (uZKKeyImport)
//   ZKTecoDeviceUnt_KeysHost.cpp   what the key writer and the import are handed of the device
//                                  (TZKKeyImportHost, uZKKeyImport.h)
//   ZKTecoDeviceUnt_Models.*       the ten model classes
//   ZKTecoDeviceUnt_Keys.*         the key classes
//
// Time windows and keys without access. A key whose first window is the deny mask ("Запрет") is
// given the reserved deny window, the table's last window (50): new windows are never made in it,
// so a key without access cannot gain access when a later key needs a new window. New windows take
// the first free window below it. A window goes into the table only after the terminal took it,
// and a window no cached key needs any more is freed on the terminal and in the table.
//
// Failures of the driver's own are kept in LastError: -1 the SDK version is not supported, -2 the
// model is unknown (model code 0), -3 the terminal's number differs from ID (these three by
// Connect); -4 keys of an import or a synchronisation were not written (the message names them,
// why, and which of the terminal's users could not be put back).
#include <QHash>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "BIOClassesUnt.h"
#include "ZKTecoModels.h"
#include "uKeyProgressCodes.h"
#include "uZKKeyWriterHost.h"
#include "uZKTransport.h"

Q_DECLARE_METATYPE(TLastError)
Q_DECLARE_METATYPE(TSupportBiometricType)
Q_DECLARE_METATYPE(ArrayOfAlarmRec)
Q_DECLARE_METATYPE(TIdentTypes *)
Q_DECLARE_METATYPE(TBIOFingerReaded)
Q_DECLARE_METATYPE(TBIOProgressSetter)
Q_DECLARE_METATYPE(TZKOnDoor)


// Through the device server that number is the server's own enrolment user, which it keeps out of
// every table it answers; the utility enrols there into this one, or, while a key of the terminal
// has it, into the next lower number no key has.
constexpr int cTempPushEnrollUser = 214748364;
// The user number of the administrator the program registers on a terminal.
constexpr int cAdminUser = 999999999;
// The password a newly registered administrator gets unless the settings name another.
inline constexpr char cDefaultAdminPassword[] = "5860";

class TGXProgSettings;
class TZKKeyImport;

// The short model name of a code ("F18"); other codes leave vName unchanged.
void ModelCodeToName(quint8 aCode, QString &vName);
// "Standalone" or "PUSH"; empty for other codes.
QString ModelDefaultProtocol(quint8 aCode);

class TZKDevice : public TBIODevice {
  Q_OBJECT
  Q_PROPERTY(int ID READ ID WRITE SetDeviceID)
  Q_PROPERTY(QString ServerAddress READ ServerAddress WRITE SetServerAddress)
  Q_PROPERTY(int Token READ Token WRITE SetToken)
  Q_PROPERTY(int Port READ Port WRITE SetPort)
  Q_PROPERTY(QString IPAddr READ IPAddr WRITE AssignIPAddr)
  Q_PROPERTY(bool DHCP READ DHCP WRITE AssignDHCP)
  Q_PROPERTY(QString MACAddr READ MACAddr WRITE SetMACAddr)
  Q_PROPERTY(QString SerialNumber READ GetSerialNumber)
  Q_PROPERTY(QString FirmwareVersion READ GetFirmwareVersion)
  Q_PROPERTY(QString FirmwareBuild READ GetFirmwareBuild)
  Q_PROPERTY(int DeviceVersion READ GetDeviceVersion)
  Q_PROPERTY(QString BuildVersion READ GetBuildVersion)
  Q_PROPERTY(QString SDKVersion READ GetSDKVersion)
  Q_PROPERTY(QString SubMask READ SubMask WRITE AssignSubMask)
  Q_PROPERTY(QString GateWay READ GateWay WRITE SetGateWay)
  Q_PROPERTY(TLastError LastError READ LastError)
  Q_PROPERTY(QString DeviceTime READ GetDeviceTime)
  Q_PROPERTY(bool Synchronization READ Synchronization)
  Q_PROPERTY(int SpeakerVolume READ GetSpeakerVolume WRITE SetSpeakerVolume)
  Q_PROPERTY(TBIOKeyList *KeysCash READ KeysCash)
  Q_PROPERTY(TIdentTypes *IdentType READ IdentType)
  Q_PROPERTY(quint8 VolumeMin READ VolumeMin WRITE SetVolumeMin)
  Q_PROPERTY(quint8 VolumeMax READ VolumeMax WRITE SetVolumeMax)
  Q_PROPERTY(quint8 LockPeriodVolumeMax READ LockPeriodVolumeMax WRITE SetLockPeriodVolumeMax)
  Q_PROPERTY(TSupportBiometricType SupportBiometricType READ SupportBiometricType WRITE SetSupportBiometricType)
  Q_PROPERTY(bool DataSetIsSynchronized READ DataSetIsSynchronized WRITE SetDataSetIsSynchronized)
  Q_PROPERTY(bool CancelOperation READ CancelOperation WRITE SetCancelOperation)
  Q_PROPERTY(int LockPeriod READ GetLockPeriod WRITE SetLockPeriod)
  Q_PROPERTY(bool FireFreeAccess READ GetFireFreeAccess WRITE SetFireFreeAccess)
  Q_PROPERTY(bool RestartDevice READ RestartDevice)
  Q_PROPERTY(int DoorSensorTimeout READ GetDoorSensorTimeout WRITE SetDoorSensorTimeout)
  Q_PROPERTY(bool DoorRelayMode READ GetDoorRelayMode WRITE SetDoorRelayMode)
  Q_PROPERTY(bool EnabledDevice READ EnabledDevice WRITE SetEnabledDevice)
  Q_PROPERTY(bool ExclusiveAccess READ GetExclusiveAccess WRITE SetExclusiveAccess)
  Q_PROPERTY(bool rwSystemOption READ rwSystemOption WRITE SetrwSystemOption)
  Q_PROPERTY(bool rNetworkOnOption READ rNetworkOnOption WRITE SetrNetworkOnOption)
  Q_PROPERTY(int ReadAccessProtocol READ GetReadAccessProtocol)
  Q_PROPERTY(int ReadOperationProtocol READ GetReadOperationProtocol)
  Q_PROPERTY(bool ReadEvents READ GetReadEvents)
  Q_PROPERTY(TBIOProgressSetter OnProgress READ GetOnProgress WRITE SetOnProgress)
  Q_PROPERTY(TZKOnDoor OnDoor READ GetOnDoor WRITE SetOnDoor)
public:
  // ID 0, port 4370, address "192.168.1.70", standalone route.
  Q_INVOKABLE TZKDevice();
  explicit TZKDevice(TTransportProtocol TranspProt);
  TZKDevice(int aID, int aPort, const QString &aIPAddr, TTransportProtocol TranspProt);
  ~TZKDevice() override;

  // How this device makes the transport of a route: both routes are built in; a class given here
  // takes the route's place (tests put a transport of their own in), and the device on that route
  // gets a transport of it at once. A device made from this one (CreateCorrectBIOClass) makes its
  // transports the same way. The pull route gets no transport, and every operation that needs one
  // fails.
  void SetTransportClass(TTransportProtocol aProtocol, TZKTransportClass aClass);
  // The transport reads the device's clock too.
  void SetClock(TqvkClock &aClock) override;

  // --- state
  TZKTransport *Transport() const { return FZKComp.get(); }
  bool IsSupportedPUSH() const { return FIsSupportedPUSH; }
  void SetIsSupportedPUSH(bool Value) { FIsSupportedPUSH = Value; }
  quint8 Model() const override { return FModel; }
  // What the model does differently (ZKTecoModels.h).
  const TZKModelTraits &Traits() const { return ZKModelTraits(FModel); }
  // F8, F18 and MA300 take keys and windows item by item through the vendor's calls; the TFT
  // models (SB101TC, PA10, F22 and the face terminals) through their tables.
  bool IsOldModel() const { return Traits().OldModel; }
  bool IsTableModel() const { return Traits().TableModel; }
  // SF10, SF10T, SF6P, SF50: faces as text, photos.
  bool IsFaceModel() const { return Traits().FaceModel; }
  int Version() const { return FVersion; }
  // FDeviceReaded, or the identity read (GetDeviceInfoZK) when it has not succeeded yet.
  bool DeviceReaded();
  bool DeviceNetReaded();
  // MA300, F18 and F8 (and their descendants).
  bool ZKOldGeneration() const;
  // The milliseconds without a finger touch after which an enrolment reports a stall.
  int TouchTimeout() const { return FTouchTimeoutMs; }
  void SetTouchTimeout(int Value) { FTouchTimeoutMs = Value; }
  TBIOProgressSetter GetOnProgress() const { return OnProgress; }
  void SetOnProgress(const TBIOProgressSetter &Value) { OnProgress = Value; }
  TZKOnDoor GetOnDoor() const { return OnDoor; }
  void SetOnDoor(const TZKOnDoor &Value) { OnDoor = Value; }
  // The result events as the model classes publish them.
  TBIOFingerReaded GetOnFingerReaded() const { return OnFingerReaded; }
  void SetOnFingerReaded(const TBIOFingerReaded &Value) { OnFingerReaded = Value; }
  TBIOFingerReaded GetOnCardReaded() const { return OnCardReaded; }
  void SetOnCardReaded(const TBIOFingerReaded &Value) { OnCardReaded = Value; }
  TBIOFingerReaded GetOnFaceReaded() const { return OnFaceReaded; }
  void SetOnFaceReaded(const TBIOFingerReaded &Value) { OnFaceReaded = Value; }
  TBIOFingerReaded GetOnFaceFotoReaded() const { return OnFaceFotoReaded; }
  void SetOnFaceFotoReaded(const TBIOFingerReaded &Value) { OnFaceFotoReaded = Value; }
  TBIOFingerReaded GetOnPalmReaded() const { return OnPalmReaded; }
  void SetOnPalmReaded(const TBIOFingerReaded &Value) { OnPalmReaded = Value; }
  TBIOFingerReaded GetOnQRReaded() const { return OnQRReaded; }
  void SetOnQRReaded(const TBIOFingerReaded &Value) { OnQRReaded = Value; }
  // Fixed features of the face terminals, set by their constructors.
  bool RelayByDoorContact() const { return FRelayByDoorContact; }
  bool CheckMask() const { return FCheckMask; }
  bool TemperatureScreening() const { return FTemperatureScreening; }
  bool SpecialQRCode() const { return FSpecialQRCode; }
  // The terminal's options "sen_flag" and "AlcoholCheckFunOn" read as 1.
  bool GetWiegandCode();
  bool GetAlcoholCheck();
  // The user-table field list (TAB-separated), the copied and the compared key property names
  // with one changed flag per compared name.
  QString FiledNames() const { return FFiledNames; }
  const QStringList &KeyFiledNames() const { return FKeyFiledNames; }
  const QStringList &PropArr() const { return FpropArr; }
  const std::vector<bool> &NewPropArr() const { return FNewPropArr; }
  // The routes a model of this device type text can use.
  static TTransportProtocolSetOfGroup getTransportProtocolsOf(const QString &ADeviceType);

  // ==============================================================================================
  // Overrides of TBIODevice
  QString GetFirmwareVersion() override;
  QString GetFirmwareBuild() override;
  QString GetSerialNumber() override;
  QString GetSDKVersion() override;
  int GetDeviceVersion() override;
  QString GetTypeName() const override;
  QString GetShortTypeName() const override;
  void SetIPAddr(const QString &Value) override;
  void SetDHCP(bool Value) override;
  void SetSubMask(const QString &Value) override;
  QString GetBuildVersion() override;

  int GetLockPeriod() override;
  void SetLockPeriod(int Value) override;
  int GetSpeakerVolume() override;
  void SetSpeakerVolume(int Value) override;
  void SetFireFreeAccess(bool Value) override;
  bool GetFireFreeAccess() override;
  void SetDoorRelayMode(bool Value) override;
  bool GetDoorRelayMode() override;
  int GetAlarmErrorTimes() override;
  void SetAlarmErrorTimes(int Value) override;
  int GetAlarmDuration() override;
  void SetAlarmDuration(int Value) override;
  int GetDoorSensorDelay() override;
  void SetDoorSensorDelay(int Value) override;
  bool GetStopAlarm() override;
  ArrayOfAlarmRec GetAlarmsParams() override;
  void SetAlarmsParams(const ArrayOfAlarmRec &Value) override;
  int GetDoorSensorTimeout() override;
  void SetDoorSensorTimeout(int Value) override;
  void SetDoorState(bool Value) override;
  bool GetDoorState() override;
  QString GetDeviceTime() override;
  int GetReadAccessProtocol() override;
  bool GetReadEvents() override;
  int GetReadOperationProtocol() override;
  void SetRealtimeMode(bool Value) override;
  void SetProtocol(TTransportProtocol Value) override;
  int GetAlgoVersion() override;
  void SetAlgoVersion(int Value) override;
  QStringList GetAlgoList() override;
  void SetEnabledDevice(bool Value) override;
  void SetExclusiveAccess(bool Value) override;
  bool GetExclusiveAccess() override;
  void SetDeviceID(int Value) override;
  void SetServerAddress(const QString &Value) override;
  void SetPushSession(std::shared_ptr<TPushSessionState> aSession) override;
  void SetToken(int Value) override;

  // The driver does not react to changes of its key cache.
  void KeyListAdded(TBIOKey *K) override;
  void KeyListChange(TBIOKey *K) override;
  void KeyListDelete(int id) override;
  void KeyListClear() override;
  void KeyListEndUpdate() override;

  bool RefreshConnect() override;
  bool Connect(bool ChangeID, bool bSetRealTimeMode) override;
  std::unique_ptr<TBIODevice> CreateCorrectBIOClass() override;
  bool Disconnect() override;
  bool Restart() override;
  bool ClearDevice() override;
  bool GetDeviceNetInfo() override;
  bool ReadDeviceParameters() override;
  bool Synchronize() override;
  bool SetID(int newID) override;
  bool WriteTerminalNumber(int aNewID) override;
  int ReadTerminalNumber() override;
  bool SetNetwork(const QString &aIP, const QString &aMask, int aPort) override;
  int DeviceStatus(int dwInfo) override;
  bool Abort() override;
  bool Refresh() override;
  bool FreeAccess() override;
  bool RestoreAccess() override;
  bool CheckSDKVersion() override;
  bool ReadAlarmParam(int &aType, int &aTime, int &aStat) override;
  bool WriteAlarmParam(int aType, int aTime, int aStat) override;
  bool OpenDoor() override;
  bool OpenDoor(int TimeDelay) override;
  bool CloseDoor() override;
  void ClearKeeperData() override;
  std::unique_ptr<TBIOKey> CreateNewKey() override;

  bool ReadNewPalm(int KeyID) override;
  bool ReadNewFace(int KeyID) override;
  bool ReadNewFinger(int KeyID) override;
  bool ReadNewCard(int KeyID) override;
  bool ReadNewQR(int KeyID) override;
  bool ReadNewSpecQR(int KeyID) override;
  int GetUserFinger(int KeyID, QString &sFinger) override;
  int GetUserPalm(int KeyID, QString &sPalm) override;
  int GetUserFace(int KeyID, QString &sFace) override;
  int GetUserFoto(int KeyID, QString &sFoto) override;

  bool ClearOperationProtocol() override;
  bool ClearAccessProtocol() override;
  bool ClearEvents() override;

  QString GetSystemOption(const QString &Name) override;
  std::unique_ptr<TStringList> GetSystemOptions(const QString &Names) override;
  bool SetSystemOption(const QString &Name, const QString &Value) override;
  bool SetSystemOptions(const QString &Options) override;
  QString GetSystemOptionLocal(const QString &Name) override;
  bool SetSystemOptionLocal(const QString &Name, const QString &Value) override;

  bool GetNewWorking(int &usetesmarcontrol) override;
  bool SetNewWorking(int usetesmarcontrol) override;
  bool GetTesmarControId(int usetesmarcontrol, QString &dwEnrollNumber) override;
  bool SetTesmarControId(int usetesmarcontrol, const QString &dwEnrollNumber) override;

  bool FirmwareUpdate(const QString &aFilePath) override;
  bool StartIdentify() override;

  // --- keys (ZKTecoDeviceUnt_WriteKey, _ReadKeys, _Bulk)
  using TBIODevice::DeleteKey;
  using TBIODevice::GetUserFoto;
  bool WriteKey(TBIOKey *K) override;
  void WriteKeys(TBIOKeyList *KeyList) override;
  bool WriteAllKeys() override;
  // The keys marked for writing go to the terminal first; only once all of them are there do the
  // terminal's other users go (administrators stay), and a user the keys wrote over keeps only the
  // templates its key holds. When they cannot all be written, the terminal is put back: the users
  // this run added go again, the users it wrote over get the copies read before the write, the
  // windows it made are freed. The last error then names the keys that were not written and why,
  // and the users that could not be put back; the cache is read again for those.
  bool ReplaceKeysOnDevice(const QString &aWindows) override;
  bool ReadConfigText(QString &vText) override;
  // The keys the last ReadConfigText read without a template their identification type needs
  // (the terminal did not give it), and what each lacks.
  const QMap<int, QStringList> &TemplatesNotRead() const { return FTemplatesNotRead; }
  // The users of the terminal an import of aText would remove (those the text has no key for; not
  // the administrators). 1 when known; 0 when the text is no access configuration; -1 when the
  // terminal's user list cannot be read.
  int UsersAnImportRemoves(const QString &aText, std::set<int> &vIDs) override;
  bool NamesImportRemovals() const override { return true; }
  std::unique_ptr<TBIOKey> ReadKey(int KeyId) override;
  QList<int> ReadKeysBack(const QList<int> &aIDs) override;
  QStringList KeyDifferences(const TBIOKey &aWanted, const TBIOKey &aHeld) const override;
  TBIOKeyList *ReadKeys() override;
  TBIOKeyList *ReadKeys(bool ReadFingers) override;
  bool DeleteKey(int KeyId) override;
  void DeleteKeys() override;
  void ClearKeys() override;
  bool BlockKey(TBIOKey *K, bool Blocked) override;
  bool CheckCompatibilityKeyAndDevice(TBIOKey *K) override;
  void SyncKeysWithCash(TBIODataSet *fieldsDS) override;
  bool SyncKeysWithDataSet(TBIODataSet *Mark, bool ClearKeys) override;
  bool LoadKeysCash() override;
  bool KeysMatchCash(const TLoadDeviceCache &aCache) override;
  void NoteKeysWhole(const TLoadDeviceCache &aCache) override;
  bool SetUserFoto(int KeyID, const QString &sFoto) override;
  // The photo text; empty when there is none.
  QString GetUserFoto(int KeyID);

  // --- time windows (ZKTecoDeviceUnt_Windows)
  quint8 WriteKeyShedule(TBIOKey *Key, const std::vector<quint8> &ShedIDArray, bool Write) override;
  bool SetTimeWindow(int WindowID, const QString &sWindow) override;
  void ReadShedules() override;
  bool ReadWindows() override;
  bool WriteShedules() override;
  bool WriteShedule(quint16 SID) override;
  void RemoveUnusedShedule(const QString &sh) override;
  bool WriteDefaultShedules() override;

  // --- administrators (ZKTecoDeviceUnt_Admins)
  bool AdminsRegistration() override;
  bool AdminChahgePass(const QString &aPass) override;
  int GetAdminKeysCount() override;
  bool GetAdminKeys(QString &Value) override;
  bool SetAdminKeys(const QString &Value) override;

  TTransportProtocolSetOfGroup getTransportProtocols(const QString &ADeviceType) const override;

  // ==============================================================================================
  // Operations of the driver's own
  bool EnableDevice();
  bool DisableDevice();
  int DeviceInfo(int dwInfo);
  // The privilege of one user; 0 when it cannot be read.
  int GetUserPrivilege(int UserID);
  // The identity read of model detection: number, serial number, versions, model code.
  bool GetDeviceInfoZK();
  bool ReadDHCP();
  void NormalizeOptions();
  void CheckFireAlarmOptions();
  bool DeleteTempUser();
  // The number for a temporary enrolment user: on the push route the highest from
  // cTempPushEnrollUser down that neither the key cache nor the terminal (the device server's
  // copy) has; -1 when none is free or the terminal could not be asked.
  int FreeTempUserID();
  bool WriteUserInfo(int ID, const QString &Name, const QString &Password, int Level, bool Enabled, int AC);
  // "yyyy-m-d h:n:s" of a time text; a year in the future becomes this year; the current time when
  // the text does not read.
  QString FixEventTime(const QString &aTime) const;
  std::unique_ptr<TBIOEvent> MakeEvent(int aGroup, int aEventID, int aKeyID, int aKind, const QString &aTime,
                                       const QString &aMessage) const;

  // "yyyy-mm-ddThh:nn:ss" as the terminals write dates; 0 when the text does not read.
  static TDateTime ParseDeviceDateTime(const QString &aText);
  // The key's Wiegand code, computed from its text (the copied properties) when it has none yet
  // and stored in the key; 0 for a key that carries no Wiegand code.
  qint64 KeyWiegandCode(TBIOKey *K);

  // Template and photo reads of single users.
  int ReadFaceTemplateText(int KeyID, QString &Template, int &Length);
  int ReadPalmTemplateText(int KeyID, QString &Template, int &Length);
  int ReadFotoText(int KeyID, QString &Template, int &Length);
  int ReadFaceTemplateBinary(int KeyID, QString &Template);
  int ReadPalmTemplateBinary(int KeyID, QString &Template);

  // The slots the model classes fill (key extras of the newer models).
  virtual void UpdateKeyListTFT_Extra(TBIOKey *ABioKey, const QStringList &ACols);
  virtual bool ReadUserTable(const QString &Filter, int Count, QStringList &Lines);
  virtual void WriteAllKeysTFT_Extra(QString &ARow, TBIOKey *AKey);
  virtual bool WriteKey_Extra(TBIOKey *AKey);

  // The whole-store clear of the terminal's users: FullReset clears everything and writes the
  // standard windows, otherwise the users go and the administrators stay. On a TFT terminal
  // reached directly, the administrators are read first and written back. True only when every
  // step the terminal was asked for succeeded.
  bool ClearKeysOnDevice(bool FullReset) override;
  // The administrators a clear read before it and could not yet write back (the clear or the
  // write got no answer) go to the terminal; true when none is left to go. A clear that is not
  // known to have been done may still have been: the rows read before it change nothing where it
  // was not.
  bool RestoreAdminKeys() override;
  // The cache becomes the terminal's keys, read whole with their templates; false, the cache
  // unchanged, when they could not all be read.
  bool ReadAllKeysBack() override;

  // ==============================================================================================
  // Keys: the parts of writing, reading and deleting
  // Whether the key's identification type uses a factor group (1 password, 2 card, 4 finger,
  // 8 face, 16 palm, 32 QR): its code is among the device's types whose mask holds every bit.
  bool Uses(const TBIOKey *K, quint8 aGroup) const;
  // Whether the key's type lets any one of its factors identify the user ("ЛЮБОЙ", "... ИЛИ
  // ..."): then none of them is required, and the key holds what the terminal gave it.
  static bool TakesAnyOf(const TBIOKey *K);
  // Whether the key's type requires the factor group: it uses it, and not as one of alternatives.
  bool Needs(const TBIOKey *K, quint8 aGroup) const { return Uses(K, aGroup) && !TakesAnyOf(K); }
  bool ReadUserValidDate(int KeyID, TDateTime &Start, TDateTime &Finish);
  // The key's window slots from a ":"-separated list of window numbers.
  void SetKeyShedulesFromText(TBIOKey *Key, const QString &Text);
  // 0 not connected, empty or cancelled; 1 done; 2 the user table could not be read; 3 the
  // terminal did not answer or its counts or templates could not be read. The cache takes the keys
  // only when they were all read (1) or the terminal has none.
  quint8 UpdateKeyListTFT(bool ReadFingers);
  bool UpdateKeyListBW(bool ReadFingers);
  // The terminal's users (not its administrators) as keys, each handed to the sink as it is read,
  // with their templates when ReadFingers: through the user table (TFT models; 0 empty or
  // cancelled, 1 done, 2 the table could not be read, 3 the terminal did not answer or a count or a
  // template table could not be read; with
  // aReportEmpty a terminal without users is reported, krNoKeys, and one that did not answer, krKeysNotRead) or
  // user by user (false when the list could not be read; with aReport the failure is reported,
  // krKeysNotRead and krFingersNotRead). The cancel flag stops both.
  using TKeySink = std::function<void(std::unique_ptr<TBIOKey> aKey)>;
  quint8 ReadUsersTFT(bool ReadFingers, bool aReportEmpty, const TKeySink &aSink);
  bool ReadUsersBW(bool ReadFingers, bool aReport, const TKeySink &aSink);
  // Every finger of the terminal's users (of user aPin alone when it is not empty) by user number,
  // from the template table; false when it could not be read.
  bool ReadFingerTable(const QString &aPin, QHash<QString, TFingerTemplates> &vFingers);
  // "Ошибка чтения ключей из прибора" to the log and as krKeysNotRead (not for a read the user
  // cancelled).
  void ReportKeysNotRead();
  // The cache's keys become aKeys, in one batch.
  void ReplaceCachedKeys(std::vector<std::unique_ptr<TBIOKey>> &aKeys);
  // The columns of a user-table read, by the header's names (the request's order where a name
  // is missing), and the value of one column of a line (trimmed; empty when the line is short).
  struct TUserColumns {
    int Pin, Name, Password, Card, Pri, Verified, Start, End, Tz1, Tz2, Tz3;
  };
  TUserColumns UserColumns(const QString &aHeader) const;
  static QString UserCell(const QStringList &aValues, int aColumn);
  // One line of the user table as a key, templates aside; nullptr for a line that is no key (an
  // administrator).
  std::unique_ptr<TBIOKey> KeyOfUserLine(const TUserColumns &aColumns, const QStringList &aValues);
  // The templates of a template-table read by user number (the user aPin only, unless empty);
  // a user's first template counts.
  static void AddTemplateRows(const QString &aRows, const QString &aPin, QHash<QString, QString> &vByPin);
  // One user as the terminal holds it now: a key (khHeld), none (khAbsent: no such user, or an
  // administrator), or khUnknown when a read was not answered.
  enum TKeyHeld { khAbsent, khHeld, khUnknown };
  TKeyHeld ReadHeldKey(int aID, std::unique_ptr<TBIOKey> &vKey);
  // The same by the model's way, without a word to the user: false when the users could not be
  // read (a terminal without users is read).
  bool ReadTerminalKeys(bool ReadFingers, const TKeySink &aSink);
  // Deletes the user with everything it holds; true when the terminal took the delete. The cache
  // drops the key only then, and the windows no cached key needs any more are freed (unless
  // aFreeWindows is false).
  bool DeleteKeyOnDevice(int KeyId, bool SaveCache, bool aFreeWindows = true);
  bool DeleteKeyFinger(int KeyID);
  // One key of a bulk write (TZKKeyWriter::WriteKeysInBulk).
  using TBulkKey = TZKBulkKey;
  // The keys the last bulk write could not write, with why, in the installer's words.
  const QMap<int, QString> &KeysFailed() const { return FWrites.Failed; }
  // Why the terminal did not take the last write, in the installer's words: "прибор не ответил",
  // or "прибор не принял запись" with the route's reason when it tells one (a full terminal: its
  // capacity, read from it then).
  QString TerminalRefusal();
  // A job over many users stops at the terminal's first silence: once one of its calls went
  // unanswered (a time-out or a cut connection, not a cancel), every later exchange of the job
  // fails at once, as after a cancel (AbortExchanges), instead of waiting a time-out per user.
  // True when the last call went unanswered. The job lets exchanges go again (EndSilence) before
  // it returns; Silenced says whether the terminal fell silent since.
  // Such a job watches the silence while it lives (TZKKeyImportHost::WatchSilence; they nest):
  // NoteSilence stops its exchanges only then, and the last to end lets them go again.
  bool NoteSilence();
  bool Silenced() const { return FSilenced; }
  void EndSilence();
  // The standard window table (window 1 always, the others free) as text.
  QString DefaultWindowsText() const override;
  // An import whose writes were stopped (cancelled, or the program ending) before it could put the
  // terminal back: whether one waits, and putting the terminal back as it was before the import,
  // in a run of its own (true when it is; LastError says otherwise what the terminal may hold).
  bool ImportInterrupted() const override;
  // ... because the terminal stopped answering (not a cancel).
  bool ImportInterruptedBySilence() const override;
  // What the last import (or its putting back) has to say, whole (the last error keeps 255
  // characters of it); empty when it wrote everything.
  QString ImportMessage() const override;
  bool PutBackInterruptedImport() override;
  // What the key writer (TZKKeyWriter) is handed of this device, for the device's whole life.
  TZKKeyWriterHost &KeysHost();
  // The numbers of the terminal's users and whether each is an administrator; false when the
  // list could not be read.
  bool ReadTerminalUsers(QMap<int, bool> &vAdminByID);

  // ==============================================================================================
  // What a key write left out. A route that has no place for a value (validity dates and the
  // Wiegand code on the standalone route) does not fail the key: the value is left out before the
  // first write, the rest is written, and the key's entry here says what was left out, in the
  // installer's words. WriteKey replaces the entry of its key; the bulk writers start with an
  // empty list. Each entry is also reported as it is decided (kwLeftOut, parameters: key
  // number and the text).
  static constexpr int cActionLeftOut = kwLeftOut;
  const QMap<int, QStringList> &KeysLeftOut() const override { return FWrites.LeftOut; }
  QStringList KeyLeftOut(int KeyID) const { return FWrites.LeftOut.value(KeyID); }
  // Whether the route carries the value (no transport: it does not).
  bool RouteCarries(TZKTransport::TCarried aWhat) const;
  bool RouteKeepsKeyDates() const override { return RouteCarries(TZKTransport::crValidity); }
  // Whether the model gives its keys a Wiegand code of their own.
  virtual bool KeysHaveWiegandCode() const { return false; }
  // The texts of what a key's write leaves out on this route: its validity dates (aDates, and only
  // when the key has any: a key limited in time becomes unlimited on the terminal), and, when the
  // key is written (aWritten), its Wiegand code (when it has one) and its own identification type
  // (when it was set, aTypeSet, and is one the terminal does not act by anyway: not "ЛЮБОЙ", not
  // the group's).
  QStringList LeftOutOf(const TBIOKey *K, bool aDates, bool aWritten, bool aTypeSet = true) const;
  // Records and reports what was left out of the key (nothing for an empty list).
  void LeaveOut(int KeyID, const QStringList &aWhat, int aStep = 0, int aStepCount = 0);

  // ==============================================================================================
  // Time windows: the parts
  // The readers: true when the terminal answered every read.
  bool ReadShedulesBW();
  bool ReadShedulesTFT();
  bool WriteShedulesBW();
  bool WriteShedulesTFT();
  // The window kept for keys without access: the table's last (50). No other mask is made in it,
  // and the window list shows it read-only.
  int ReservedDenyWindow() const override;
  // The window a key without access is given: the reserved window while it holds the deny mask;
  // -1 when it does not (the key is then not written).
  int DenyWindowIndex() const;
  // The first free window for a new mask, other than the deny window and the windows in aTaken;
  // -1 when there is none.
  int NewWindowIndex(const std::vector<int> &aTaken = {}) const;
  // The window a slot's mask stands in: the deny window for the deny mask, else the table's
  // window with that mask; -1 when there is none.
  int WindowIndexOf(const QString &aMask) const;
  // "ID=n" and the 14 day values of one window as the terminal's table "acctimezone" has them.
  static QString TimeZoneRow(int aWindow, const QString &aMask);
  // A 56-digit mask in the terminal's order (Sunday first) and back.
  static QString ToTerminalWindow(const QString &aMask);
  static QString FromTerminalWindow(const QString &aTerminal);

  // ==============================================================================================
  // Administrators: the parts
  bool AdminPermitions();
  // The password a new registration of this device gives the administrator: the setting
  // [DEVICES] "AdminPassword" of the program's settings file, "5860" unless it names another.
  QString AdminPassword() const override { return FAdminPassword; }
  // An empty one is the default.
  void SetAdminPassword(const QString &aPassword);
  void LoadAdminSettings(const TGXProgSettings &aSettings) override;
  // The model traits the windows ask for, by the model's class.
  bool AdminRegisteredByPassword() const override;
  bool NewGeneration() const override;
  bool StampsSearchEventEarly() const override;
  bool ReadsLogsBuffered() const override;
  bool CanBeBlocked() const override;
  // Window 1 of every model is the terminal's "always" window.
  bool FirstWindowFixed() const override { return true; }
  // The class name without "TZKDevice" (the plain driver's is empty).
  QString ModelName() const override;
  // A password a terminal keeps: 1 to 8 decimal digits.
  static bool IsValidAdminPassword(const QString &aPassword);
  // The administrator's user-table row (SB101TC, PA10, F22), of privilege 17 unless told.
  static QString AdminUserRow(const QString &aPassword, int aPrivilege = 17);

  // Decoding steps of the logs (public for the tests of their rules).
  // The group and event code of an access record: TFT terminals and the others.
  void AccessEventCode(int aInOutMode, const QString &aUser, int &vGroup, int &vEvent) const;
  // One operation record; may change the code, group, key text and message and add an event.
  void DecodeOperation(int dwManipulation, int Params1, int Params2, int Params3, int Params4, const QString &OpWho,
                       const QString &aUser, const QString &aTime, int &vEvent, int &vGroup, QString &vKey,
                       QString &vMessage);
  // A log's open call said false because the terminal did not answer, not because the log is
  // empty.
  bool LogOpenFailed();

  // ==============================================================================================
  // Transport events (public so that the dispatch of the push route and the tests reach them).
  void DoFingerFeature(QObject *ASender, int Score, const QString &Time);
  void DoEnrollFingerEx(QObject *ASender, const QString &EnrollNumber, int FingerIndex, int ActionResult,
                        int TemplateLength, const QString &Time);
  void DoAttTransaction(QObject *ASender, int EnrollNumber, int IsInValid, int AttState, int VerifyMethod, int Year,
                        int Month, int Day, int Hour, int Minute, int Second, const QString &Time);
  void DoAttTransactionEx(QObject *ASender, const QString &EnrollNumber, int IsInValid, int AttState,
                          int VerifyMethod, int Year, int Month, int Day, int Hour, int Minute, int Second,
                          int WorkCode, const QString &Time);
  void DoVerify(QObject *ASender, int UserID, const QString &Time);
  void DoAlarm(QObject *ASender, int AlarmType, int EnrollNumber, int Verified, const QString &Time);
  void DoDoor(QObject *ASender, int EventType, const QString &Time);
  void DoHIDNum(QObject *ASender, qint64 CardNumber, const QString &Time);
  void DoQRValue(QObject *ASender, const QString &QRValue, const QString &Time);
  void DoConnected(QObject *ASender);
  void DoDisconnected(QObject *ASender);
  void TouchTimeoutEvent();

  // Enrolment state (for the dispatcher and the tests).
  int TempKeyID() const { return FTempKeyID; }
  // The temporary enrolment user's number on this device's route: the one the last enrolment
  // without a key took.
  int TempUserID() const {
    return FTempUserID > 0 ? FTempUserID : FTranspProt == tpPush ? cTempPushEnrollUser : cTempEnrollUser;
  }
  bool ModeReadFing() const { return FModeReadFing; }
  bool ModeReadFace() const { return FModeReadFace; }
  bool ModeReadPalm() const { return FModeReadPalm; }
  bool ModeReadCard() const { return FModeReadCard; }
  bool ModeReadQR() const { return FModeReadQR; }
  int TouchCount() const { return FTouchCount; }
  bool DoorOpen() const { return isDoorOpen; }

protected:
  void SetModel(quint8 aModel) { FModel = aModel; }
  // Appends a user-table column with the key property names it brings (copied and compared).
  void AddExtraColumn(const QString &aColumn, const QStringList &aKeyProps);
  void SetInList(const std::vector<int> &aCodes, bool aInList);
  bool IsTFT();
  // The terminal's counts as KeysMatchCash compares them with the cache's (aCache); vRead false when
  // a count that decides could not be read.
  TLoadDeviceCache TerminalCounts(const TLoadDeviceCache &aCache, bool &vRead);
  // The transport or nullptr; every operation checks it.
  TZKTransport *T() const { return FZKComp.get(); }

  bool FIsSupportedPUSH = false;
  bool FDeviceReaded = false;
  bool FNetDeviceReaded = false;
  int FSpeakerVolume = 0;
  int FLockPeriod = 0;
  QString FSerialNumber;
  QString FFirmwareVersion;
  int FTempKeyID = -1;
  // This object put the temporary enrolment user on the terminal and has not deleted it yet.
  bool FTempUserMade = false;
  int FTempUserID = 0;
  // Set by the start (often on a worker), read where the terminal's events are taken.
  std::atomic<bool> FModeReadFing = false;
  std::atomic<bool> FModeReadFace = false;
  std::atomic<bool> FModeReadPalm = false;
  quint8 FTouchCount = 0;
  bool FModeReadCard = false;
  bool FModeReadQR = false;
  QString FFiledNames;
  QStringList FKeyFiledNames;
  std::vector<bool> FNewPropArr;
  QStringList FpropArr;
  // What the key writes left behind: left out, failed, refused, the windows made, the keys sent.
  TZKWriteRecord FWrites;
  QMap<int, QStringList> FTemplatesNotRead;
  // The administrators' user-table rows a clear took and has not yet written back.
  QString FAdminsToRestore;
  bool FSilenced = false;
  int FSilenceWatches = 0;
  int FVersion = 0;
  quint8 FModel = zkmF8;
  int FAlgo = -1;
  bool isDoorOpen = false;
  QString FSDKVersion;
  bool FRelayByDoorContact = true;
  bool FCheckMask = false;
  bool FTemperatureScreening = false;
  bool FSpecialQRCode = false;

private:
  // What the key writer and the import are handed of the device (ZKTecoDeviceUnt_KeysHost.cpp).
  class TKeysHost;
  TZKKeyImport &Import();

  void Construct();
  void NewTransport(TTransportProtocol aProtocol, int aID);
  // The terminal took a new address or port of its own (NetIPAddr, NetPort); the device's own
  // (where it is reached) follows only where it was the terminal's.
  void TakeNetAddress(const QString &aIP);
  void TakeNetPort(int aPort);
  // FSDKVersion from the transport (the part before a "-"); kept when it does not tell.
  void ReadSDKVersion();
  // A device made from this one makes its transports as this one does.
  void PassTransportClasses(TBIODevice *aMade) const;
  void DetachEvents();
  void DoFingerRead();
  // The exchanges that end a finger enrolment and hand its template on.
  void FinishFingerRead();
  void RunEventWork(std::function<void()> aWork);
  void DoPalmRead();
  void DoFaceRead();
  // Starts a finger, face or palm enrolment's temporary user (KeyID -1) or takes the key.
  bool PrepareEnrollUser(int KeyID, int aAC);
  // Starts a card or QR read (logs aTag, then aResultTag with the result): false without a
  // receiver of the result or while such a read runs (vRunning).
  bool StartRead(const QString &aTag, const QString &aResultTag, bool aReceiver, bool &vRunning,
                 bool (TZKTransport::*aStart)());
  int ReadTemplateBinary(int KeyID, bool aPalm, QString &Template);
  // The next user of the walk ReadAllUserID prepared; false when there is none.
  bool NextTerminalUser(int &vID, QString &vName, QString &vPassword, int &vPrivilege, bool &vEnabled);
  // A key from the user's record and what the terminal keeps about the user beside it: verify
  // style, validity, windows, card and, with aTemplates, its finger and the face and palm its type
  // uses (those only where the terminal has them, with aCheckSupport).
  // aFingers: every user's fingers, read beforehand (nullptr: this user's are read here).
  void FillKeyFromTerminal(TBIOKey *aKey, int aID, const QString &aName, const QString &aPassword, int aPrivilege,
                           bool aEnabled, bool aTemplates, bool aCheckSupport,
                           const QHash<QString, TFingerTemplates> *aFingers = nullptr);

  // Lets the current transport go. One whose events are delivered on another thread (the window's)
  // is freed there, after the events already on their way to it: freeing it on a worker could pull
  // it from under an event being delivered to it.
  void RetireTransport();

  std::unique_ptr<TZKTransport> FZKComp;
  // Transports retired from a worker, waiting to be freed on their own thread; the device frees
  // the ones still waiting when it goes, so no late event of theirs reaches a freed device.
  struct TRetiredTransports;
  std::shared_ptr<TRetiredTransports> FRetired;
  // The routes' transport classes given in place of the built-in ones.
  std::map<int, TZKTransportClass> FTransportClasses;
  std::unique_ptr<QTimer> tmrWaitingTouch;
  int FTouchTimeoutMs = 7000;
  QString FAdminPassword = QLatin1String(cDefaultAdminPassword);
  // Made on first use; the import keeps an interrupted import's state between runs.
  std::shared_ptr<TKeysHost> FKeysHost;
  std::shared_ptr<TZKKeyImport> FImport;
};

