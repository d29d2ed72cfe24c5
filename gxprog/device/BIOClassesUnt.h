#pragma once
// The abstract model of one access-control terminal. Apart from the network search, the user
// interface reaches a terminal only through this class; the ZKTeco driver TZKDevice is its
// concrete descendant, with the model classes below it.
//
// A device holds its identity (number, address, port, route, token at the device server, alias)
// and connection state; owns its companions (key cache KeysCash, time-window table SheduleCash,
// identification types IdentType, event table Events, device log LogList); declares the whole
// operation set of a terminal as virtual operations, nearly all doing nothing here; and does the
// few things that need no hardware: default naming, ping, cloning, the access-configuration text
// and reading one key from the Polvar core's shared memory.
//
// Defaults: an operation with a Boolean, integer or object result returns false, 0 or nullptr and
// does nothing; a text result is empty; a procedure does nothing. Exceptions: Abort gives true;
// SyncKeysWithDataSet has no body (a descendant supplies it; calling the base throws).
//
// Capabilities are published properties (Q_PROPERTY): the GUI rule engine tests whether the class
// publishes a property of a given name. This class publishes Connected, IsLost,
// ConfigurationReaded and Busy. Every model class declares Q_OBJECT and a Q_INVOKABLE
// parameterless constructor, so that Clone makes an object of the same model.
//
// The methods the method runner calls by name (WriteKey, ReadKeys, ReadShedules, Abort,
// GetUserFoto, SetUserFoto) are Q_INVOKABLE; overrides need not repeat the mark (the call is
// virtual).
//
// Where the original's procedures report nothing but the access-configuration import must know
// whether the terminal took the data, ClearDevice, WriteAllKeys, WriteShedules and WriteShedule
// (one window: the window list must not show a window the terminal refused) return true only
// when every write they made succeeded; so does SyncKeysWithDataSet, whose caller must learn of
// keys that did not reach the terminal.
//
// No locks: one device object is used by one thread at a time; background work uses a Clone. The
// one exception is AbortExchanges, which the window calls while a worker uses the device.
//
// Lifetime: the windows hold a device through TBIODeviceRef (shared ownership): the list that
// made it, the window that shows it and a worker that uses it each keep it, so a list that is
// reloaded or a row that is removed never frees a device still in use.
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <set>
#include <vector>

#include "BIOClassesUnt_DataSet.h"
#include "BIOClassesUnt_Events.h"
#include "BIOClassesUnt_Key.h"
#include "BIOClassesUnt_KeyList.h"
#include "BIOClassesUnt_Log.h"
#include "BIOClassesUnt_Shedules.h"
#include "BIOClassesUnt_Types.h"
#include "qvkClock.h"
#include "stringlist.h"

class TZKTransport;
class TBIODevice;
class TPushSessionState;
class TGXProgSettings;

using TBIODeviceRef = std::shared_ptr<TBIODevice>;

class TBIODevice : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool Connected READ Connected WRITE AssignConnected)
  Q_PROPERTY(bool IsLost READ IsLost WRITE SetIsLost)
  Q_PROPERTY(bool ConfigurationReaded READ ConfigurationReaded WRITE SetConfigurationReaded)
  Q_PROPERTY(bool Busy READ Busy WRITE SetBusy)
public:
  // ID 0, port 4370, address "192.168.1.70", standalone route.
  Q_INVOKABLE TBIODevice();
  explicit TBIODevice(TTransportProtocol TranspProt);
  TBIODevice(int aID, int aPort, const QString &aIPAddr, TTransportProtocol TranspProt);
  ~TBIODevice() override;

  TBIODevice(const TBIODevice &) = delete;
  TBIODevice &operator=(const TBIODevice &) = delete;

  // A new object of t's model (its parameterless constructor) with t's route, ID, token,
  // address, polling flag, alias, port, server address, date added, connection flag and the file
  // paths of its window table and key cache; its RefreshConnect is called before the connection
  // flag is copied. Without t: a new object of this object's class with nothing copied. The
  // caller owns the clone; it shares no companion with the source. With aConnect false the clone
  // is left unconnected (no RefreshConnect, the flag false): a copy made on one thread that a
  // worker connects (RefreshConnect) and uses on its own.
  std::unique_ptr<TBIODevice> Clone(const TBIODevice *t = nullptr, bool aConnect = true) const;
  // Reads key KeyID from the shared memory "polvarkeys<KeyID>" into KR and its windows from the
  // additions block "polvarkeysadd<ID>". True only when the key's entry was found in the block
  // (KR may have been filled all the same).
  bool GetKeyFromMemory(int KeyID, TBIOKeyRec &KR);
  // Records a failure; logged (with the save flag) in debug mode when Code is above 0.
  void SetLastError(int Code, const QString &Msg);

  // --- published
  bool Connected() const { return FConnected; }
  void AssignConnected(bool Value) { FConnected = Value; }
  bool IsLost() const { return FIsLost; }
  void SetIsLost(bool Value) { FIsLost = Value; }
  // Another client's hold on a push terminal as the device server last listed it: the holder's
  // name and when the hold ends unless that holder goes on working (local time); an empty name
  // when the list told of none.
  QString HeldBy() const { return FHeldBy; }
  TDateTime HeldUntil() const { return FHeldUntil; }
  void SetHold(const QString &aHolder, TDateTime aUntil) {
    FHeldBy = aHolder;
    FHeldUntil = aUntil;
  }
  bool ConfigurationReaded() const { return FConfigurationReaded; }
  void SetConfigurationReaded(bool Value) { FConfigurationReaded = Value; }
  bool Busy() const { return FBusy; }
  void SetBusy(bool Value) { FBusy = Value; }

  // --- read and written as fields
  QString Alias() const { return FAlias; }
  void SetAlias(const QString &Value) { FAlias = Value; }
  int Port() const { return FPort; }
  void SetPort(int Value) { FPort = Value; }
  TDateTime DateAddons() const { return FDateAddons; }
  void SetDateAddons(TDateTime Value) { FDateAddons = Value; }
  QString IPAddr() const { return FIPAddr; }
  void AssignIPAddr(const QString &Value) { FIPAddr = Value; }
  bool DHCP() const { return FDHCP; }
  void AssignDHCP(bool Value) { FDHCP = Value; }
  QString SubMask() const { return FSubMask; }
  void AssignSubMask(const QString &Value) { FSubMask = Value; }
  QString GateWay() const { return FGateWay; }
  void SetGateWay(const QString &Value) { FGateWay = Value; }
  QString MACAddr() const { return FMACAddr; }
  void SetMACAddr(const QString &Value) { FMACAddr = Value; }
  // What the terminal says of its own network ("IPAddress", "UDPPort"): read by
  // GetDeviceNetInfo, changed by SetNetwork. It is shown, never connected to: a terminal behind a
  // port forward, or one misreporting, is reached only where its list entry says (IPAddr, Port).
  QString NetIPAddr() const { return FNetIPAddr; }
  void AssignNetIPAddr(const QString &Value) { FNetIPAddr = Value; }
  int NetPort() const { return FNetPort; }
  void SetNetPort(int Value) { FNetPort = Value; }
  TBIOKeyList *KeysCash() const { return FFKeyList.get(); }
  // The folder where the key caches of terminals are kept (empty: the cache's path is whatever its
  // owner set). With a folder, a device's cache is its terminal's: see BindKeysCash.
  QString CashFolder() const { return FCashFolder; }
  void SetCashFolder(const QString &Value) { FCashFolder = Value; }
  // The key cache file of the terminal with serial number aSerial reached as device number aID:
  // aFolder, the number, "_" and the serial (or, for a serial that is no plain file name, a hash of
  // it), with the extension ".km" that the cache turns into ".db".
  static QString KeysCashPath(const QString &aFolder, int aID, const QString &aSerial);
  // Points the key cache at the file of the terminal with serial number aSerial (in CashFolder,
  // nothing without one). The file records whose it is: a file made now records aSerial; a file
  // that names another terminal is not used. An empty serial, or such a file, leaves the cache
  // closed, so nothing of another terminal's keys is shown or written. A device whose cache was
  // another terminal's before is no longer taken as synchronised. True when the cache is now
  // aSerial's.
  bool BindKeysCash(const QString &aSerial);
  // After a BindKeysCash that found the terminal's cache file recording another serial number:
  // that number, and the file (left as it was); empty otherwise.
  QString ForeignCashOwner() const { return FForeignCashOwner; }
  QString ForeignCashFile() const { return FForeignCashFile; }
  // After a BindKeysCash whose file could not be opened or written for any other reason: the file
  // and why (in the installer's words); empty otherwise.
  QString CashFailureFile() const { return FCashFailureFile; }
  QString CashFailure() const { return FCashFailure; }
  // The serial number of the terminal last bound (empty before one was).
  QString CashSerial() const { return FCashSerial; }
  TBIOShedules *SheduleCash() const { return FShedules.get(); }
  // The serial number the device server lists the terminal under (the push list; empty in a list
  // that does not carry one). What the terminal itself says is the driver's SerialNumber.
  QString ListSerialNumber() const { return FListSerialNumber; }
  void SetListSerialNumber(const QString &Value) { FListSerialNumber = Value; }
  bool IsOpros() const { return FIsOpros; }
  void SetIsOpros(bool Value) { FIsOpros = Value; }
  bool Pinged() const { return FPinged; }
  void SetPinged(bool Value) { FPinged = Value; }
  quint8 Mode() const { return FMode; }
  void SetMode(quint8 Value) { FMode = Value; }
  TSupportBiometricType SupportBiometricType() const { return FSupportBiometricType; }
  void SetSupportBiometricType(const TSupportBiometricType &Value) { FSupportBiometricType = Value; }
  quint8 VolumeMin() const { return FVolumeMin; }
  void SetVolumeMin(quint8 Value) { FVolumeMin = Value; }
  quint8 VolumeMax() const { return FVolumeMax; }
  void SetVolumeMax(quint8 Value) { FVolumeMax = Value; }
  TIdentTypes *IdentType() const { return FIdentTypes.get(); }
  quint16 MaxKeyCount() const { return FMaxKeyCount; }
  void SetMaxKeyCount(quint16 Value) { FMaxKeyCount = Value; }
  quint8 FingerReadTouchCount() const { return FFingerReadTouchCount; }
  void SetFingerReadTouchCount(quint8 Value) { FFingerReadTouchCount = Value; }
  quint8 MaxNameLength() const { return FMaxNameLength; }
  void SetMaxNameLength(quint8 Value) { FMaxNameLength = Value; }
  quint8 LockPeriodVolumeMax() const { return FLockPeriodVolumeMax; }
  void SetLockPeriodVolumeMax(quint8 Value) { FLockPeriodVolumeMax = Value; }
  TBIOLog *LogList() const { return FLogList.get(); }
  bool UseTesmarControl() const { return FUseTesmarControl; }
  void SetUseTesmarControl(bool Value) { FUseTesmarControl = Value; }
  int TesmarControlID() const { return FTesmarControId; }
  void SetTesmarControlID(int Value) { FTesmarControId = Value; }
  bool rwSystemOption() const { return FrwSystemOption; }
  void SetrwSystemOption(bool Value) { FrwSystemOption = Value; }
  bool rNetworkOnOption() const { return FrNetworkOnOption; }
  void SetrNetworkOnOption(bool Value) { FrNetworkOnOption = Value; }
  int NumKeysInPolvar() const { return FNumKeysInPolvar; }
  void SetNumKeysInPolvar(int Value) { FNumKeysInPolvar = Value; }
  bool DataSetIsSynchronized() const { return FDataSetIsSynchronized; }
  void SetDataSetIsSynchronized(bool Value) { FDataSetIsSynchronized = Value; }
  // May be set from another thread while a bulk operation runs; read between keys.
  bool CancelOperation() const { return FCancelOperation.load(); }
  void SetCancelOperation(bool Value) { FCancelOperation = Value; }
  // From any thread: the exchange with the terminal (or the device server for it) in progress
  // ends soon as a failure, and every later one fails at once, until ResumeExchanges. A stalled
  // terminal or server so holds a cancelled operation for a moment, not for its time-out.
  void AbortExchanges() { FExchangeAbort->store(true); }
  void ResumeExchanges() { FExchangeAbort->store(false); }
  bool ExchangesAborted() const { return FExchangeAbort->load(); }
  // The clock every date stamp and fixed wait of the device reads: the program's, handed down by
  // whoever made the device (the system clock until then); a clone reads its source's. Set before
  // the device is used on another thread; the clock outlives the device.
  TqvkClock &Clock() const { return TqvkClock::Required(FClock, "TBIODevice"); }
  bool HasClock() const { return FClock != nullptr; }
  virtual void SetClock(TqvkClock &aClock) { FClock = &aClock; }
  // A fixed wait of aMs on the device's clock, on the calling thread; it ends early (false) once
  // the exchanges are aborted.
  bool Pause(int aMs) const;
  // The last reading of the access or operation log did not run to the end of the log (the
  // terminal did not answer or went away): its count tells only what arrived before that.
  bool LogReadFailed() const { return FLogReadFailed; }
  void SetLogReadFailed(bool Value) { FLogReadFailed = Value; }
  bool ShowDoorState() const { return FShowDoorState; }
  void SetShowDoorState(bool Value) { FShowDoorState = Value; }
  bool UseDoorContacts() const { return FUseDoorContacts; }
  void SetUseDoorContacts(bool Value) { FUseDoorContacts = Value; }
  bool DebugMode() const { return FDebugMode; }
  void SetDebugMode(bool Value) { FDebugMode = Value; }

  TBIOFingerReaded OnPalmReaded;
  TBIOFingerReaded OnFaceReaded;
  TBIOFingerReaded OnFaceFotoReaded;
  TBIOFingerReaded OnFingerReaded;
  TBIOFingerReaded OnCardReaded;
  TBIOFingerReaded OnQRReaded;
  TBIOProgressSetter OnProgress;
  // None: the exchanges a terminal's event asks for (the end of an enrolment, the stop after a
  // missed touch, the stop and go-on around a card or QR number) run where the event came.
  TBIOEventWork OnEventWork;
  TBIOConnection OnConnected;
  TBIOConnection OnDisconnected;
  TZKOnDoor OnDoor;

  // --- read from a field, written through a virtual operation
  int ID() const { return FID; }
  QString ServerAddress() const { return FServerAddress; }
  // The device server's session a push terminal is reached through (none: a session of its own).
  std::shared_ptr<TPushSessionState> PushSession() const { return FPushSession; }
  int Token() const { return FToken; }
  bool EnabledDevice() const { return FEnabledDevice; }
  bool RealtimeMode() const { return FRealtimeMode; }
  TTransportProtocol Protocol() const { return FTranspProt; }

  // --- read-only fields
  TLastError LastError() const { return FLastError; }
  TBIOEvents *Events() const { return FEvents.get(); }
  QString FirmwareExpansion() const { return FFirmwareExp; }
  bool AdminRegistration() const { return FAdminReg; }
  bool AdminChangePassword() const { return FAdminChangePass; }
  // The base class's transport reference; carried, not used (the driver keeps its own).
  TZKTransport *BaseTransport() const { return FTransport; }

  // --- read through virtual operations
  QString TypeName() const { return GetTypeName(); }
  QString ShortTypeName() const { return GetShortTypeName(); }
  // Reading these two runs the operation.
  bool Synchronization() { return Synchronize(); }
  bool RestartDevice() { return Restart(); }

  // The view of the shared key-additions block, kept once mapped (nullptr until then).
  const TBIOAdds *pKeyDeviceInfo = nullptr;

  // ==============================================================================================
  // Virtual operations
  virtual void DoProgress(int Step, int StepCount, int ActionID, bool Success, const QStringList &ParamArr);
  virtual void SetFirmwareExp(const QString &Value);
  virtual void SetAdminReg(bool Value);
  virtual void SetAdminChangePass(bool Value);

  virtual QString GetFirmwareVersion();
  virtual QString GetFirmwareBuild();
  virtual QString GetSerialNumber();
  virtual QString GetSDKVersion();
  virtual int GetDeviceVersion();
  virtual void SetConnected(bool Value);
  virtual QString GetTypeName() const;
  virtual QString GetShortTypeName() const;
  virtual void SetIPAddr(const QString &Value);
  virtual void SetDHCP(bool Value);
  virtual void SetSubMask(const QString &Value);
  virtual QString GetBuildVersion();

  virtual int GetLockPeriod();
  virtual void SetLockPeriod(int Value);
  virtual int GetSpeakerVolume();
  virtual void SetSpeakerVolume(int Value);
  virtual void SetFireFreeAccess(bool Value);
  virtual bool GetFireFreeAccess();
  virtual void SetDoorRelayMode(bool Value);
  virtual bool GetDoorRelayMode();
  virtual int GetAlarmErrorTimes();
  virtual void SetAlarmErrorTimes(int Value);
  virtual int GetAlarmDuration();
  virtual void SetAlarmDuration(int Value);
  virtual int GetDoorSensorDelay();
  virtual void SetDoorSensorDelay(int Value);
  virtual bool GetStopAlarm();
  virtual ArrayOfAlarmRec GetAlarmsParams();
  virtual void SetAlarmsParams(const ArrayOfAlarmRec &Value);
  virtual int GetDoorSensorTimeout();
  virtual void SetDoorSensorTimeout(int Value);
  virtual void SetDoorState(bool Value);
  virtual bool GetDoorState();
  virtual QString GetDeviceTime();
  virtual int GetReadAccessProtocol();
  virtual bool GetReadEvents();
  virtual int GetReadOperationProtocol();
  virtual void SetRealtimeMode(bool Value);
  virtual void SetProtocol(TTransportProtocol Value);
  virtual int GetAlgoVersion();
  virtual void SetAlgoVersion(int Value);
  virtual QStringList GetAlgoList();
  virtual void SetEnabledDevice(bool Value);
  virtual void SetExclusiveAccess(bool Value);
  virtual bool GetExclusiveAccess();
  // The writer of the property ID (the operation SetID below changes the terminal's number).
  virtual void SetDeviceID(int Value);
  virtual void SetServerAddress(const QString &Value);
  virtual void SetPushSession(std::shared_ptr<TPushSessionState> aSession);
  virtual void SetToken(int Value);

  // Key-cache notifications, wired to the cache's events by the constructor.
  virtual void KeyListAdded(TBIOKey *K);
  virtual void KeyListChange(TBIOKey *K);
  virtual void KeyListDelete(int id);
  virtual void KeyListClear();
  virtual void KeyListEndUpdate();

  // --- connection and device
  virtual bool RefreshConnect();
  virtual bool Connect(bool ChangeID, bool bSetRealTimeMode);
  virtual std::unique_ptr<TBIODevice> CreateCorrectBIOClass();
  virtual bool Disconnect();
  // One echo request to IPAddr with a 200 ms time-out; the result is also kept in Pinged.
  virtual bool Ping();
  virtual bool Restart();
  virtual bool ClearDevice();
  virtual bool GetDeviceNetInfo();
  virtual bool ReadDeviceParameters();
  virtual bool Synchronize();
  virtual bool SetID(int newID);
  // The terminal's own number, over a connection of its own when the device is not connected (a
  // terminal about to be listed): written (true when the terminal confirmed the write), and read
  // back (-1 when it could not be read).
  virtual bool WriteTerminalNumber(int aNewID);
  virtual int ReadTerminalNumber();
  virtual bool SetNetwork(const QString &aIP, const QString &aMask, int aPort);
  // A count the terminal keeps (2 users, 3 finger templates, ...); -1 when it could not be read.
  virtual int DeviceStatus(int dwInfo);
  Q_INVOKABLE virtual bool Abort();
  virtual bool Refresh();
  virtual bool FreeAccess();
  virtual bool RestoreAccess();
  virtual bool CheckSDKVersion();
  virtual bool ReadAlarmParam(int &aType, int &aTime, int &aStat);
  virtual bool WriteAlarmParam(int aType, int aTime, int aStat);
  virtual bool OpenDoor();
  virtual bool OpenDoor(int TimeDelay);
  virtual bool CloseDoor();

  // --- keys
  virtual bool DeleteKey(int KeyId);
  virtual bool DeleteKey(TBIOKey *K);
  virtual void DeleteKeys();
  virtual void ClearKeys();
  virtual void ClearKeeperData();
  virtual std::unique_ptr<TBIOKey> ReadKey(int KeyId);
  // The keys aIDs as the terminal holds them now, into the cache (a key it does not hold leaves
  // the cache): what a write or a delete that was not confirmed left there. Every read must be
  // answered; the IDs whose read was not stay in doubt (TBIOKeyList::SetInDoubt) and are
  // returned. Here: nothing is read, every ID is returned.
  virtual QList<int> ReadKeysBack(const QList<int> &aIDs);
  // The values of aWanted that the terminal's copy aHeld does not have, in the installer's words
  // ("имя", "номер карты", ...), leaving out what the route does not carry. Here: none.
  virtual QStringList KeyDifferences(const TBIOKey &aWanted, const TBIOKey &aHeld) const;
  Q_INVOKABLE virtual TBIOKeyList *ReadKeys();
  Q_INVOKABLE virtual TBIOKeyList *ReadKeys(bool ReadFingers);
  Q_INVOKABLE virtual bool WriteKey(TBIOKey *K);
  virtual void WriteKeys(TBIOKeyList *KeyList);
  virtual bool WriteAllKeys();
  // The terminal's keys become the cache keys marked for writing (administrators stay), the cache
  // being in a batch of changes that holds them (BeginUpdate): the batch is kept when the keys
  // are on the terminal and undone when not. aWindows, when not empty, is the window table the
  // keys refer to: it replaces the table, and the terminal's windows once the keys are there.
  // Here: the terminal is cleared, then written. A driver that can do better writes first and
  // removes the other users only once the keys are on the terminal.
  virtual bool ReplaceKeysOnDevice(const QString &aWindows);
  virtual int GetAdminKeysCount();
  virtual bool GetAdminKeys(QString &Value);
  virtual bool SetAdminKeys(const QString &Value);
  virtual bool BlockKey(TBIOKey *K, bool Blocked);
  virtual bool CheckCompatibilityKeyAndDevice(TBIOKey *K);
  // A new key of the device's key class (a plain TBIOKey here); the caller owns it.
  virtual std::unique_ptr<TBIOKey> CreateNewKey();
  virtual void SyncKeysWithCash(TBIODataSet *fieldsDS);
  virtual bool SyncKeysWithDataSet(TBIODataSet *Mark, bool ClearKeys);
  // Whether the key cache is the terminal's keys: the cache's counts (a local read) compared with
  // the terminal's.
  virtual bool LoadKeysCash();
  // The terminal's half of LoadKeysCash, for a caller that reads the cache itself: whether the
  // terminal's counts are aCache's. Only exchanges with the terminal: nothing of the cache is read
  // or written, so it may run on a worker while the window shows the cache.
  virtual bool KeysMatchCash(const TLoadDeviceCache &aCache);
  // The cache holds the terminal's keys now (read or written whole; aCache: its counts): what the
  // terminal counts beyond them (its administrators, which are no keys, and their passwords, cards
  // and fingers) is noted, so that a later KeysMatchCash of the terminal as it is now matches.
  // Exchanges with the terminal only, as KeysMatchCash.
  virtual void NoteKeysWhole(const TLoadDeviceCache &aCache);
  // Replaces the key cache by a key text (IDs from the text); false for an empty or bad text.
  virtual bool LoadKeysCashFromString(const QString &DataSet);

  // --- enrolment and templates
  virtual bool ReadNewPalm(int KeyID);
  virtual bool ReadNewFace(int KeyID);
  virtual bool ReadNewFinger(int KeyID);
  virtual bool ReadNewCard(int KeyID);
  virtual bool ReadNewQR(int KeyID);
  virtual bool ReadNewSpecQR(int KeyID);
  virtual int GetUserFinger(int KeyID, QString &sFinger);
  virtual int GetUserPalm(int KeyID, QString &sPalm);
  virtual int GetUserFace(int KeyID, QString &sFace);
  Q_INVOKABLE virtual bool SetUserFoto(int KeyID, const QString &sFoto);
  Q_INVOKABLE virtual int GetUserFoto(int KeyID, QString &sFoto);

  // --- time windows
  virtual quint8 WriteKeyShedule(TBIOKey *Key, const std::vector<quint8> &ShedIDArray, bool Write);
  virtual bool SetTimeWindow(int WindowID, const QString &sWindow);
  Q_INVOKABLE virtual void ReadShedules();
  // ReadShedules, telling whether the terminal answered every read (the table keeps what was
  // read either way). Here: ReadShedules, and false.
  virtual bool ReadWindows();
  virtual bool WriteShedules();
  // True only when the terminal took the window.
  virtual bool WriteShedule(quint16 SID);
  virtual void RemoveUnusedShedule(const QString &sh);

  // --- naming, logs, configuration
  virtual QString DisplayName();
  // The model part of the type name (from its first blank on), "_" and the ID, "_" and the
  // address; the ID alone starts the name when the type name has no blank.
  virtual QString GetDefaultName();
  virtual bool ClearOperationProtocol();
  virtual bool ClearAccessProtocol();
  virtual bool ClearEvents();
  // The window table's lines (each with CR LF), the character 1, and the key text of the cache.
  virtual QString ConfigToText();
  // The same of what the terminal holds now: its windows and keys read from it, the cache taking
  // them. False when the terminal could not be read whole (nothing is taken then). Here: the
  // cache's text.
  virtual bool ReadConfigText(QString &vText);
  // Reads an access-configuration text and writes it to the terminal. The whole text is checked
  // first (both pieces present, 51 window lines with their masks, every key line readable with a
  // positive ID); a text that fails changes nothing. Then the cache takes the keys, the window
  // table its lines, and the terminal is cleared and written. True only when every write
  // succeeded.
  virtual bool ConfigFromText(const QString &aText);

  // --- options
  virtual QString GetSystemOption(const QString &Name);
  virtual std::unique_ptr<TStringList> GetSystemOptions(const QString &Names);
  virtual bool SetSystemOption(const QString &Name, const QString &Value);
  virtual bool SetSystemOptions(const QString &Options);
  virtual QString GetSystemOptionLocal(const QString &Name);
  virtual bool SetSystemOptionLocal(const QString &Name, const QString &Value);

  // --- family controller
  virtual bool GetNewWorking(int &usetesmarcontrol);
  virtual bool SetNewWorking(int usetesmarcontrol);
  virtual bool GetTesmarControId(int usetesmarcontrol, QString &dwEnrollNumber);
  virtual bool SetTesmarControId(int usetesmarcontrol, const QString &dwEnrollNumber);

  // --- service
  virtual bool FirmwareUpdate(const QString &aFilePath);
  virtual bool WriteDefaultShedules();
  virtual bool AdminChahgePass(const QString &aPass);
  virtual bool AdminsRegistration();
  virtual bool StartIdentify();

  // The routes a model of this device type can use; none here.
  virtual TTransportProtocolSetOfGroup getTransportProtocols(const QString &ADeviceType) const;
  // The routes this device's own model can use (getTransportProtocols of its class name).
  TTransportProtocolSetOfGroup TransportProtocols() const;

  // --- what the utility's windows ask of a terminal beyond the common model (each "Here:" is the
  // answer of a device without it)
  // The model code of the driver's model table. Here: 0.
  virtual quint8 Model() const;
  // The administrator's password the terminal is registered with, and its setting in the program's
  // settings. Here: none, and nothing is taken.
  virtual QString AdminPassword() const;
  virtual void LoadAdminSettings(const TGXProgSettings &aSettings);
  // The model registers its administrator by that password. Here: no.
  virtual bool AdminRegisteredByPassword() const;
  // The models of the newer generation (their log codes). Here: no.
  virtual bool NewGeneration() const;
  // The model stamps the identifier-search event a second early. Here: no.
  virtual bool StampsSearchEventEarly() const;
  // The model hands its whole log over only as the events' buffer. Here: no.
  virtual bool ReadsLogsBuffered() const;
  // The route carries a key's validity dates. Here: yes.
  virtual bool RouteKeepsKeyDates() const;
  // The window number kept as "deny" (not offered to edit); -1: none. Here: none.
  virtual int ReservedDenyWindow() const;
  // Window 1 is the terminal's own "always" window, not offered to edit. Here: no.
  virtual bool FirstWindowFixed() const;
  // The terminal can be blocked and unblocked from the utility (EnabledDevice). Here: yes.
  virtual bool CanBeBlocked() const;
  // The model's name as the add-device dialog reports it. Here: the class name.
  virtual QString ModelName() const;
  // The standard window table as text. Here: empty.
  virtual QString DefaultWindowsText() const;
  // Clears the terminal (aFullReset: its settings too); true once it confirmed. Here: false.
  virtual bool ClearKeysOnDevice(bool aFullReset);
  // The administrators a clear took put back; true when none is missing. Here: nothing to put back.
  virtual bool RestoreAdminKeys();
  // The cache takes every key the terminal holds; true when the whole list was read. Here: false.
  virtual bool ReadAllKeysBack();
  // The keys the last write left out or the terminal refused, by reason. Here: none.
  virtual const QMap<int, QStringList> &KeysLeftOut() const;
  // The configuration import: whether it lists the terminal's users it removes first
  // (UsersAnImportRemoves: the users listed, their IDs without a key in aText in vIDs, -1 when
  // the list could not be read), whether it was cut off (by the terminal's silence) and left to
  // be put back, its put-back, and what it has to say. Here: no list, never cut off.
  virtual bool NamesImportRemovals() const;
  virtual int UsersAnImportRemoves(const QString &aText, std::set<int> &vIDs);
  virtual bool ImportInterrupted() const;
  virtual bool ImportInterruptedBySilence() const;
  virtual bool PutBackInterruptedImport();
  virtual QString ImportMessage() const;

  // Checks an access-configuration window piece: MaxIndex + 1 lines, each window line a 56-digit
  // mask followed by "=" and a name.
  bool IsValidShedulesText(const QString &aText) const;

protected:
  // Logs "aTag@aDetails" with the save flag when DebugMode is on; a failing log never stops the
  // operation.
  void DebugLog(const QString &aText, bool aSave = true);

  int FNumKeysInPolvar = 0;
  int FID = 0;
  QString FServerAddress;
  std::shared_ptr<TPushSessionState> FPushSession;
  int FToken = 0;
  QString FAlias;
  int FPort = 4370;
  bool FDHCP = false;
  QString FIPAddr;
  QString FMACAddr;
  QString FNetIPAddr;
  int FNetPort = 0;
  QString FSubMask;
  QString FGateWay;
  TLastError FLastError;
  bool FLogReadFailed = false;
  bool FConfigurationReaded = false;
  TDateTime FDateAddons = 0;
  bool FrwSystemOption = false;
  bool FrNetworkOnOption = false;
  bool FConnected = false;
  bool FIsOpros = true;
  bool FIsLost = false;
  QString FHeldBy;
  TDateTime FHeldUntil = 0;
  bool FPinged = false;
  quint8 FMode = 0;
  bool FBusy = false;
  QString FFirmwareExp;
  bool FAdminReg = false;
  bool FAdminChangePass = false;
  std::atomic<bool> FCancelOperation{false};
  // Shared with the transport, which may outlive a replaced one.
  std::shared_ptr<std::atomic<bool>> FExchangeAbort = std::make_shared<std::atomic<bool>>(false);
  TqvkClock *FClock = nullptr;
  bool FDataSetIsSynchronized = false;
  // What the terminal counted beyond its keys when the cache last held them whole (NoteKeysWhole);
  // none until then, and again once the cache is another terminal's.
  TLoadDeviceCache FCountsBeyondKeys;
  quint8 FVolumeMin = 0;
  quint8 FVolumeMax = 0;
  quint8 FLockPeriodVolumeMax = 0;
  quint16 FMaxKeyCount = 0;
  quint8 FMaxNameLength = 0;
  quint8 FFingerReadTouchCount = 0;
  bool FEnabledDevice = false;
  bool FExclusiveAccess = false;
  std::unique_ptr<TIdentTypes> FIdentTypes;
  std::unique_ptr<TBIOKeyList> FFKeyList;
  QString FCashFolder;
  QString FListSerialNumber;
  QString FForeignCashOwner, FForeignCashFile;
  QString FCashFailureFile, FCashFailure;
  // The terminal whose cache was bound last (kept while the cache is closed between connections).
  QString FCashSerial;
  std::unique_ptr<TBIOShedules> FShedules;
  bool FRealtimeMode = false;
  std::unique_ptr<TBIOEvents> FEvents;
  std::unique_ptr<TBIOLog> FLogList;
  TSupportBiometricType FSupportBiometricType;
  bool FUseTesmarControl = false;
  int FTesmarControId = 0;
  bool FShowDoorState = false;
  bool FUseDoorContacts = false;
  bool FDebugMode = false;
  TTransportProtocol FTranspProt = tpStandalone;
  TZKTransport *FTransport = nullptr;

private:
  // The mapping of the additions block, unmapped with the device.
  size_t FKeyDeviceInfoSize = 0;
};
