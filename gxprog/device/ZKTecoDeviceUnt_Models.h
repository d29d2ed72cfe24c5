/*
 * Declares a family of terminal drivers that differ from one another mostly in what their
 * meta-objects expose, so a caller holding a plain TZKDevice can ask by property name what the
 * connected model can do. The property accessors and most of the work are inherited; a class
 * overrides a virtual only where its terminal departs from the common behaviour. For user data,
 * UpdateKeyListTFT_Extra takes a table row into a key, while WriteAllKeysTFT_Extra and
 * WriteKey_Extra go the other way, so a change to one usually needs the others changed too. One
 * model must be connected before its key fields are settled, because its firmware version decides
 * them.
 */
#pragma once
// The ten terminal models. Each fixes its model code and default route, the identification types
// the key editor offers, a few limits, the extra user-table columns and key fields of the newer
// models, and publishes the capabilities the user interface tests by name. A capability a model
// lacks is not published by its class.
//
// Published names: those of TZKDevice, then the model's own in the order below (names TZKDevice
// already publishes, Synchronization and EnabledDevice, are not repeated). The special-QR flag of
// the SF6P is named "SpecialQRСode" with the Cyrillic letter С; a C++ identifier cannot hold it, so
// the class publishes SpecialQRCode and the property lookup by name (uPropertyAccess) takes either spelling.
//
// Every class is in the device lists' table by its class name (ZKDeviceClasses), and makes TZKKey2
// keys.
#include "ZKTecoDeviceUnt.h"
#include "uZKDriverSeam.h"

// Publishes no AdminChangePassword, so a lookup by that name finds nothing here. It is also the
// one model in this header that overrides the local option pair; the others inherit the base
// behaviour, where a local option is simply an option of the terminal.
class TZKDeviceMA300 : public TZKDevice {
  Q_OBJECT
  Q_PROPERTY(ArrayOfAlarmRec AlarmsParams READ GetAlarmsParams WRITE SetAlarmsParams)
  Q_PROPERTY(int AlgoVersion READ GetAlgoVersion WRITE SetAlgoVersion)
  Q_PROPERTY(bool UseTesmarControl READ UseTesmarControl WRITE SetUseTesmarControl)
  Q_PROPERTY(int TesmarControlID READ TesmarControlID WRITE SetTesmarControlID)
  Q_PROPERTY(int AlarmErrorTimes READ GetAlarmErrorTimes WRITE SetAlarmErrorTimes)
  Q_PROPERTY(bool StopAlarm READ GetStopAlarm)
  Q_PROPERTY(TBIOFingerReaded OnCardReaded READ GetOnCardReaded WRITE SetOnCardReaded)
  Q_PROPERTY(TBIOFingerReaded OnFingerReaded READ GetOnFingerReaded WRITE SetOnFingerReaded)
  Q_PROPERTY(QString FirmwareExpansion READ FirmwareExpansion)
  Q_PROPERTY(int AlarmDuration READ GetAlarmDuration WRITE SetAlarmDuration)
public:
  // Q_INVOKABLE on a constructor without arguments lets QMetaObject::newInstance build the object
  // from its meta-object, which a creation by class name needs. Dropping the macro still compiles,
  // but such a creation then returns null.
  Q_INVOKABLE TZKDeviceMA300();
  // The base version asks the terminal through GetSystemOption. Callers that want a local option
  // must use this method, since GetSystemOption would still go to the terminal.
  QString GetSystemOptionLocal(const QString &Name) override;
  // Must stay in step with GetSystemOptionLocal: a value written here has to be found by that
  // method under the same name.
  bool SetSystemOptionLocal(const QString &Name, const QString &Value) override;
  // The file of this terminal's local options: "gx_<ID>.ini" in the program's folder.
  QString LocalOptionsFile() const;
  // The program's folder (ending with a separator); until one is set, the running program's.
  void SetLocalOptionsFolder(const QString &aFolder) { FLocalOptionsFolder = aFolder; }

private:
  // Empty means not set, which is the state a new object starts in.
  QString FLocalOptionsFolder;
};

// The same capabilities as TZKDeviceMA300 without the two Tesmar properties. AlarmDuration is read
// and written through the base accessors, which use the same terminal option as the door sensor
// delay.
class TZKDeviceF8 : public TZKDevice {
  Q_OBJECT
  Q_PROPERTY(ArrayOfAlarmRec AlarmsParams READ GetAlarmsParams WRITE SetAlarmsParams)
  Q_PROPERTY(int AlgoVersion READ GetAlgoVersion WRITE SetAlgoVersion)
  Q_PROPERTY(int AlarmErrorTimes READ GetAlarmErrorTimes WRITE SetAlarmErrorTimes)
  Q_PROPERTY(bool StopAlarm READ GetStopAlarm)
  Q_PROPERTY(TBIOFingerReaded OnFingerReaded READ GetOnFingerReaded WRITE SetOnFingerReaded)
  Q_PROPERTY(TBIOFingerReaded OnCardReaded READ GetOnCardReaded WRITE SetOnCardReaded)
  Q_PROPERTY(QString FirmwareExpansion READ FirmwareExpansion)
  Q_PROPERTY(int AlarmDuration READ GetAlarmDuration WRITE SetAlarmDuration)
public:
  // The class overrides no virtual, so whatever sets this model apart at run time has to be set up
  // in this constructor or come from the base.
  Q_INVOKABLE TZKDeviceF8();
};

// Publishes what TZKDeviceMA300 does and AdminChangePassword besides. That property only announces
// the ability; the work is done by the administrator methods below.
class TZKDeviceF18 : public TZKDevice {
  Q_OBJECT
  Q_PROPERTY(bool AdminChangePassword READ AdminChangePassword)
  Q_PROPERTY(ArrayOfAlarmRec AlarmsParams READ GetAlarmsParams WRITE SetAlarmsParams)
  Q_PROPERTY(int AlgoVersion READ GetAlgoVersion WRITE SetAlgoVersion)
  Q_PROPERTY(bool UseTesmarControl READ UseTesmarControl WRITE SetUseTesmarControl)
  Q_PROPERTY(int TesmarControlID READ TesmarControlID WRITE SetTesmarControlID)
  Q_PROPERTY(int AlarmErrorTimes READ GetAlarmErrorTimes WRITE SetAlarmErrorTimes)
  Q_PROPERTY(bool StopAlarm READ GetStopAlarm)
  Q_PROPERTY(TBIOFingerReaded OnFingerReaded READ GetOnFingerReaded WRITE SetOnFingerReaded)
  Q_PROPERTY(TBIOFingerReaded OnCardReaded READ GetOnCardReaded WRITE SetOnCardReaded)
  Q_PROPERTY(QString FirmwareExpansion READ FirmwareExpansion)
  Q_PROPERTY(int AlarmDuration READ GetAlarmDuration WRITE SetAlarmDuration)
public:
  Q_INVOKABLE TZKDeviceF18();
  // The administrator as a user of privilege 3; its keys text is only its password.
  int GetAdminKeysCount() override;
  // Value is an output, so a caller should look at the returned flag before using the text.
  bool GetAdminKeys(QString &Value) override;
  // Takes the text in the form GetAdminKeys gives it, so that a value read from one terminal can
  // be written to another.
  bool SetAdminKeys(const QString &Value) override;
  // The spelling is that of the virtual in the base. Because of override, renaming it here alone
  // stops the build.
  bool AdminChahgePass(const QString &aPass) override;
};

// The model whose key layout depends on its firmware: KeysHaveWiegandCode changes its answer once
// Connect has read the version. Code that lays out user rows should therefore run after Connect,
// not before.
class TZKDeviceF22 : public TZKDevice {
  Q_OBJECT
  Q_PROPERTY(bool AdminChangePassword READ AdminChangePassword)
  Q_PROPERTY(ArrayOfAlarmRec AlarmsParams READ GetAlarmsParams WRITE SetAlarmsParams)
  Q_PROPERTY(int AlarmErrorTimes READ GetAlarmErrorTimes WRITE SetAlarmErrorTimes)
  Q_PROPERTY(bool StopAlarm READ GetStopAlarm)
  Q_PROPERTY(bool RelayByDoorContact READ RelayByDoorContact)
  Q_PROPERTY(bool WiegandCode READ GetWiegandCode)
  Q_PROPERTY(TBIOFingerReaded OnFingerReaded READ GetOnFingerReaded WRITE SetOnFingerReaded)
  Q_PROPERTY(TBIOFingerReaded OnCardReaded READ GetOnCardReaded WRITE SetOnCardReaded)
  Q_PROPERTY(QString FirmwareExpansion READ FirmwareExpansion)
public:
  Q_INVOKABLE TZKDeviceF22();
  // Chooses the route explicitly instead of taking the default one. It is not Q_INVOKABLE, so
  // creation through the meta-object cannot reach it; explicit keeps a bare TTransportProtocol
  // from turning into a device unnoticed.
  explicit TZKDeviceF22(TTransportProtocol TranspProt);
  // Replaces the base setter, which writes the LockOn option and remembers the period only if the
  // terminal accepted it.
  void SetLockPeriod(int Value) override;
  // Besides connecting, this is where FMainstreamVersion gets its value, so an override further
  // down must still call it.
  bool Connect(bool ChangeID, bool bSetRealTimeMode) override;
  // ACols is the source row and ABioKey the key to be filled. The column positions must agree with
  // the order in which WriteAllKeysTFT_Extra puts the extra fields.
  void UpdateKeyListTFT_Extra(TBIOKey *ABioKey, const QStringList &ACols) override;
  bool ReadUserTable(const QString &Filter, int Count, QStringList &Lines) override;
  // Changes ARow in place, so the row must already hold the common columns when this is called.
  void WriteAllKeysTFT_Extra(QString &ARow, TBIOKey *AKey) override;
  // 8042 gives false and 8043 gives true. Before Connect the version is 0, so the answer is false
  // even for a terminal that has the field.
  bool KeysHaveWiegandCode() const override { return FMainstreamVersion >= 8043; }
  bool WriteKey_Extra(TBIOKey *AKey) override;
  // The firmware's main version as a number (8.0.4.3 gives 8043); 0 until Connect read it.
  int MainstreamVersion() const { return FMainstreamVersion; }
  // Static, so a version text can be converted without a device object. The threshold in
  // KeysHaveWiegandCode relies on this numbering.
  static int MainstreamVersionOf(const QString &aBuildVersion);

private:
  // The start value 0 lies below the version threshold, so an unread version counts as old
  // firmware.
  int FMainstreamVersion = 0;
};

// Finger, face and card events, but none for a face photo, palm or QR code. It publishes no
// WiegandCode and adds no user-table handling of its own.
class TZKDeviceSB101TC : public TZKDevice {
  Q_OBJECT
  Q_PROPERTY(bool AdminChangePassword READ AdminChangePassword)
  Q_PROPERTY(ArrayOfAlarmRec AlarmsParams READ GetAlarmsParams WRITE SetAlarmsParams)
  Q_PROPERTY(int AlarmErrorTimes READ GetAlarmErrorTimes WRITE SetAlarmErrorTimes)
  Q_PROPERTY(bool StopAlarm READ GetStopAlarm)
  Q_PROPERTY(TBIOFingerReaded OnFingerReaded READ GetOnFingerReaded WRITE SetOnFingerReaded)
  Q_PROPERTY(TBIOFingerReaded OnFaceReaded READ GetOnFaceReaded WRITE SetOnFaceReaded)
  Q_PROPERTY(TBIOFingerReaded OnCardReaded READ GetOnCardReaded WRITE SetOnCardReaded)
  Q_PROPERTY(QString FirmwareExpansion READ FirmwareExpansion)
public:
  Q_INVOKABLE TZKDeviceSB101TC();
  explicit TZKDeviceSB101TC(TTransportProtocol TranspProt);
};

// The same list as TZKDeviceSB101TC with the palm event in place of the face event.
class TZKDevicePA10 : public TZKDevice {
  Q_OBJECT
  Q_PROPERTY(bool AdminChangePassword READ AdminChangePassword)
  Q_PROPERTY(ArrayOfAlarmRec AlarmsParams READ GetAlarmsParams WRITE SetAlarmsParams)
  Q_PROPERTY(int AlarmErrorTimes READ GetAlarmErrorTimes WRITE SetAlarmErrorTimes)
  Q_PROPERTY(bool StopAlarm READ GetStopAlarm)
  Q_PROPERTY(TBIOFingerReaded OnFingerReaded READ GetOnFingerReaded WRITE SetOnFingerReaded)
  Q_PROPERTY(TBIOFingerReaded OnPalmReaded READ GetOnPalmReaded WRITE SetOnPalmReaded)
  Q_PROPERTY(TBIOFingerReaded OnCardReaded READ GetOnCardReaded WRITE SetOnCardReaded)
  Q_PROPERTY(QString FirmwareExpansion READ FirmwareExpansion)
public:
  Q_INVOKABLE TZKDevicePA10();
  explicit TZKDevicePA10(TTransportProtocol TranspProt);
};

// Publishes no finger or card event, and neither StopAlarm nor AlarmsParams, so callers must look
// these names up before using them.
class TZKDeviceSF10 : public TZKDevice {
  Q_OBJECT
  Q_PROPERTY(bool CheckMask READ CheckMask)
  Q_PROPERTY(int AlarmErrorTimes READ GetAlarmErrorTimes WRITE SetAlarmErrorTimes)
  Q_PROPERTY(bool AdminChangePassword READ AdminChangePassword)
  Q_PROPERTY(bool RelayByDoorContact READ RelayByDoorContact)
  Q_PROPERTY(bool WiegandCode READ GetWiegandCode)
  Q_PROPERTY(TBIOFingerReaded OnFaceReaded READ GetOnFaceReaded WRITE SetOnFaceReaded)
  Q_PROPERTY(TBIOFingerReaded OnFaceFotoReaded READ GetOnFaceFotoReaded WRITE SetOnFaceFotoReaded)
  Q_PROPERTY(TBIOFingerReaded OnQRReaded READ GetOnQRReaded WRITE SetOnQRReaded)
  Q_PROPERTY(int DoorSensorDelay READ GetDoorSensorDelay WRITE SetDoorSensorDelay)
public:
  Q_INVOKABLE TZKDeviceSF10();
  // Has to store the mode where GetDoorRelayMode of this class reads it; the base pair uses the
  // DSM option.
  void SetDoorRelayMode(bool Value) override;
  // The base GetDoorState calls this virtual to interpret the raw door state, so a wrong answer
  // here can also reverse the reported door state.
  bool GetDoorRelayMode() override;
  void UpdateKeyListTFT_Extra(TBIOKey *ABioKey, const QStringList &ACols) override;
  void WriteAllKeysTFT_Extra(QString &ARow, TBIOKey *AKey) override;
  // Constant, unlike TZKDeviceF22: the answer does not depend on the firmware and is valid before
  // a connection.
  bool KeysHaveWiegandCode() const override { return true; }
  bool WriteKey_Extra(TBIOKey *AKey) override;
};

// The capabilities of TZKDeviceSF10 plus TemperatureScreening and the finger and card events.
class TZKDeviceSF10T : public TZKDevice {
  Q_OBJECT
  Q_PROPERTY(bool CheckMask READ CheckMask)
  Q_PROPERTY(bool TemperatureScreening READ TemperatureScreening)
  Q_PROPERTY(int AlarmErrorTimes READ GetAlarmErrorTimes WRITE SetAlarmErrorTimes)
  Q_PROPERTY(bool AdminChangePassword READ AdminChangePassword)
  Q_PROPERTY(bool WiegandCode READ GetWiegandCode)
  Q_PROPERTY(bool RelayByDoorContact READ RelayByDoorContact)
  Q_PROPERTY(TBIOFingerReaded OnFingerReaded READ GetOnFingerReaded WRITE SetOnFingerReaded)
  Q_PROPERTY(TBIOFingerReaded OnFaceReaded READ GetOnFaceReaded WRITE SetOnFaceReaded)
  Q_PROPERTY(TBIOFingerReaded OnFaceFotoReaded READ GetOnFaceFotoReaded WRITE SetOnFaceFotoReaded)
  Q_PROPERTY(TBIOFingerReaded OnCardReaded READ GetOnCardReaded WRITE SetOnCardReaded)
  Q_PROPERTY(TBIOFingerReaded OnQRReaded READ GetOnQRReaded WRITE SetOnQRReaded)
  Q_PROPERTY(int DoorSensorDelay READ GetDoorSensorDelay WRITE SetDoorSensorDelay)
public:
  Q_INVOKABLE TZKDeviceSF10T();
  void SetDoorRelayMode(bool Value) override;
  bool GetDoorRelayMode() override;
  void UpdateKeyListTFT_Extra(TBIOKey *ABioKey, const QStringList &ACols) override;
  void WriteAllKeysTFT_Extra(QString &ARow, TBIOKey *AKey) override;
  bool KeysHaveWiegandCode() const override { return true; }
  bool WriteKey_Extra(TBIOKey *AKey) override;
};

// TZKDeviceSF10T without TemperatureScreening and WiegandCode. In line with that it overrides none
// of the extra key methods and keeps the base answer for KeysHaveWiegandCode.
class TZKDeviceSF50 : public TZKDevice {
  Q_OBJECT
  Q_PROPERTY(bool CheckMask READ CheckMask)
  Q_PROPERTY(int AlarmErrorTimes READ GetAlarmErrorTimes WRITE SetAlarmErrorTimes)
  Q_PROPERTY(bool AdminChangePassword READ AdminChangePassword)
  Q_PROPERTY(bool RelayByDoorContact READ RelayByDoorContact)
  Q_PROPERTY(TBIOFingerReaded OnFingerReaded READ GetOnFingerReaded WRITE SetOnFingerReaded)
  Q_PROPERTY(TBIOFingerReaded OnFaceReaded READ GetOnFaceReaded WRITE SetOnFaceReaded)
  Q_PROPERTY(TBIOFingerReaded OnFaceFotoReaded READ GetOnFaceFotoReaded WRITE SetOnFaceFotoReaded)
  Q_PROPERTY(TBIOFingerReaded OnCardReaded READ GetOnCardReaded WRITE SetOnCardReaded)
  Q_PROPERTY(TBIOFingerReaded OnQRReaded READ GetOnQRReaded WRITE SetOnQRReaded)
  Q_PROPERTY(int DoorSensorDelay READ GetDoorSensorDelay WRITE SetDoorSensorDelay)
public:
  Q_INVOKABLE TZKDeviceSF50();
  void SetDoorRelayMode(bool Value) override;
  bool GetDoorRelayMode() override;
};

// Adds the palm event, AlcoholCheck, SpecialQRCode and StopAlarm to what TZKDeviceSF10T offers,
// and leaves out TemperatureScreening.
class TZKDeviceSF6P : public TZKDevice {
  Q_OBJECT
  Q_PROPERTY(bool CheckMask READ CheckMask)
  Q_PROPERTY(bool SpecialQRCode READ SpecialQRCode)
  Q_PROPERTY(bool AlcoholCheck READ GetAlcoholCheck)
  Q_PROPERTY(bool WiegandCode READ GetWiegandCode)
  Q_PROPERTY(bool RelayByDoorContact READ RelayByDoorContact)
  Q_PROPERTY(int AlarmErrorTimes READ GetAlarmErrorTimes WRITE SetAlarmErrorTimes)
  Q_PROPERTY(bool AdminChangePassword READ AdminChangePassword)
  Q_PROPERTY(bool StopAlarm READ GetStopAlarm)
  Q_PROPERTY(TBIOFingerReaded OnFingerReaded READ GetOnFingerReaded WRITE SetOnFingerReaded)
  Q_PROPERTY(TBIOFingerReaded OnFaceReaded READ GetOnFaceReaded WRITE SetOnFaceReaded)
  Q_PROPERTY(TBIOFingerReaded OnFaceFotoReaded READ GetOnFaceFotoReaded WRITE SetOnFaceFotoReaded)
  Q_PROPERTY(TBIOFingerReaded OnPalmReaded READ GetOnPalmReaded WRITE SetOnPalmReaded)
  Q_PROPERTY(TBIOFingerReaded OnCardReaded READ GetOnCardReaded WRITE SetOnCardReaded)
  Q_PROPERTY(TBIOFingerReaded OnQRReaded READ GetOnQRReaded WRITE SetOnQRReaded)
  Q_PROPERTY(int DoorSensorDelay READ GetDoorSensorDelay WRITE SetDoorSensorDelay)
public:
  Q_INVOKABLE TZKDeviceSF6P();
  void SetDoorRelayMode(bool Value) override;
  bool GetDoorRelayMode() override;
  void UpdateKeyListTFT_Extra(TBIOKey *ABioKey, const QStringList &ACols) override;
  void WriteAllKeysTFT_Extra(QString &ARow, TBIOKey *AKey) override;
  bool KeysHaveWiegandCode() const override { return true; }
  bool WriteKey_Extra(TBIOKey *AKey) override;
};
