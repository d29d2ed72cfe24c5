// Terminal driver: options, network, clock, fingerprint algorithm, lock period, volume, door,
// alarms, fire free access, firmware, device control and the options every connect normalises.
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>

#include "ZKTecoDeviceUnt.h"
#include "formatsettings.h"

namespace {

// Surrounding blanks are ignored; empty or non-numeric text gives aDefault. Callers choose a
// default that shows the failure, such as -1, or one that stands for the usual setting.
int IntOr(const QString &aText, int aDefault) { return SysUtils::StrToIntDef(aText.trimmed(), aDefault); }

// 1..12 for an English short month name (any case), else 0.
int MonthFromShortName(const QString &aName) {
  // The locale is fixed, so the names do not depend on the language of the computer the program
  // runs on.
  const QLocale en(QLocale::English, QLocale::UnitedStates);
  for (int m = 1; m <= 12; ++m)
    if (en.monthName(m, QLocale::ShortFormat).compare(aName, Qt::CaseInsensitive) == 0) return m;
  // No calendar month is 0, so TryEncodeDate refuses the date and the caller needs no separate
  // check.
  return 0;
}

} // namespace

// =================================================================================================
// Options

QString TZKDevice::GetSystemOption(const QString &Name) {
  // A failed read and an option that is really empty both come back as empty text. Code that must
  // tell them apart calls GetSysOption itself, as ReadDHCP and GetLockPeriod do.
  QString v;
  return T() && T()->GetSysOption(FID, Name, v) ? v : QString();
}

// Names is a comma-separated list read in one request. A null result means the read failed, so
// callers test the pointer before using the list, which they then own.
std::unique_ptr<TStringList> TZKDevice::GetSystemOptions(const QString &Names) {
  std::unique_ptr<TStringList> list;
  if (!T() || !T()->GetSysOptions(FID, Names, list)) return nullptr;
  return list;
}

// A blank name is refused before anything is sent. The value is not checked, so empty text is
// passed on as a value.
bool TZKDevice::SetSystemOption(const QString &Name, const QString &Value) {
  if (Name.trimmed().isEmpty() || !T()) return false;
  return T()->SetSysOption(FID, Name, Value);
}

// Options holds name=value pairs joined by commas, without a comma at the end; NormalizeOptions
// builds its text in this form.
bool TZKDevice::SetSystemOptions(const QString &Options) {
  if (Options.trimmed().isEmpty() || !T()) return false;
  return T()->SetSysOptions(FID, Options);
}

// By default a local option is the terminal's own option. A model that keeps such options
// elsewhere overrides both methods together.
QString TZKDevice::GetSystemOptionLocal(const QString &Name) { return GetSystemOption(Name); }
bool TZKDevice::SetSystemOptionLocal(const QString &Name, const QString &Value) { return SetSystemOption(Name, Value); }

// =================================================================================================
// Network

bool TZKDevice::SetNetwork(const QString &aIP, const QString &aMask, int aPort) {
  // Works only on an open connection. With DHCP on, the address and mask are passed over and just
  // the port can change; an empty text or a port of 0 leaves that setting as it is.
  if (!Connected() || !T()) return false;
  bool result = true;
  if (!DHCP()) {
    if (!aIP.isEmpty()) {
      if (!SetSystemOption(QStringLiteral("IPAddress"), aIP)) return false;
      // Must come before the reconnect, because IPAddr() may change here and Connect_Net dials
      // what it returns.
      TakeNetAddress(aIP);
      // The open connection was made before the address changed, so it is dropped and dialled
      // again. If the terminal does not answer, the mask and port are not attempted.
      T()->Disconnect();
      SetConnected(T()->Connect_Net(IPAddr(), Port()));
      if (!Connected()) return false;
    }
    if (!aMask.isEmpty()) {
      if (!SetSystemOption(QStringLiteral("NetMask"), aMask)) return false;
      AssignSubMask(aMask);
      T()->Disconnect();
      SetConnected(T() && T()->Connect_Net(IPAddr(), Port()));
      result = Connected();
    }
  }
  // The port comes last and no reconnect follows it. The present connection stays as it is, and
  // the new port counts from the next time Port() is dialled.
  if (aPort <= 0) return result;
  result = SetSystemOption(QStringLiteral("UDPPort"), QString::number(aPort));
  if (result) TakeNetPort(aPort);
  return result;
}

// The device is reached where its list entry says. That entry follows a new address or port the
// terminal took only where it was the terminal's own (reached directly); through a port forward
// or a router the entry names the forward, which the terminal's settings do not move.
void TZKDevice::TakeNetAddress(const QString &aIP) {
  // The comparison has to come first, since the next line overwrites the old address it needs. An
  // empty address means the terminal's own was not known, and the list entry then stays.
  if (!NetIPAddr().isEmpty() && IPAddr() == NetIPAddr()) AssignIPAddr(aIP);
  AssignNetIPAddr(aIP);
}

void TZKDevice::TakeNetPort(int aPort) {
  // With entry and terminal both at 5000, a change to 6000 moves both. With the entry at 9000
  // forwarding to 5000, the entry stays at 9000 and only the terminal's own port becomes 6000. A
  // port of 0 means unknown and matches nothing.
  if (NetPort() > 0 && Port() == NetPort()) SetPort(aPort);
  SetNetPort(aPort);
}

bool TZKDevice::GetDeviceNetInfo() {
  bool result = Connected();
  // A connection opened here is left open afterwards.
  if (!Connected()) result = Connect(false, FRealtimeMode);
  if (Connected() && T()) {
    std::unique_ptr<TStringList> list = GetSystemOptions(QStringLiteral("DHCP,IPAddress,NetMask,GATEIPAddress,UDPPort"));
    if (!list) {
      result = false;
    } else {
      // Tells a missing option from an empty one: a missing name marks the whole reading as
      // incomplete and leaves its field alone, while an empty value is taken. The remaining
      // options are still read.
      auto option = [&](const char *aName, QString &vValue) {
        if (list->IndexOfName(QLatin1String(aName)) < 0) {
          result = false;
          return false;
        }
        vValue = list->Values(QLatin1String(aName));
        return true;
      };
      QString mac;
      if (T()->GetDeviceMAC(FID, mac))
        SetMACAddr(mac);
      else
        result = false;
      // What the terminal says of its network is kept apart from where it is reached: a terminal
      // behind a port forward tells its own port, and another terminal may answer at that one.
      QString v;
      // DHCP must be taken first, because the next test uses it. With DHCP on, the address being
      // used to reach the terminal is recorded as its own, and a missing IPAddress does not spoil
      // the result.
      if (option("DHCP", v)) AssignDHCP(v == QLatin1String("1"));
      if (DHCP())
        AssignNetIPAddr(IPAddr());
      else if (option("IPAddress", v))
        AssignNetIPAddr(v);
      if (option("NetMask", v)) AssignSubMask(v);
      if (option("GATEIPAddress", v)) SetGateWay(v);
      // Text that is no number becomes 0, which TakeNetPort treats as an unknown port.
      if (option("UDPPort", v)) SetNetPort(IntOr(v, 0));
    }
  } else {
    result = false;
  }
  // An incomplete reading clears the flag, so the next DeviceNetReaded tries again.
  FNetDeviceReaded = result;
  return result;
}

// A complete earlier reading is enough. Otherwise this simple question may open a connection and
// read the terminal.
bool TZKDevice::DeviceNetReaded() { return FNetDeviceReaded ? true : GetDeviceNetInfo(); }

void TZKDevice::SetIPAddr(const QString &Value) {
  // The local record follows only after the terminal took the value. Unlike SetNetwork, this does
  // not reconnect.
  if (SetSystemOption(QStringLiteral("IPAddress"), Value)) TakeNetAddress(Value);
}

void TZKDevice::SetSubMask(const QString &Value) {
  if (SetSystemOption(QStringLiteral("NetMask"), Value)) AssignSubMask(Value);
}

void TZKDevice::SetDHCP(bool Value) {
  if (SetSystemOption(QStringLiteral("DHCP"), Value ? QStringLiteral("1") : QStringLiteral("0"))) AssignDHCP(Value);
}

bool TZKDevice::ReadDHCP() {
  QString v;
  if (!T() || !T()->GetSysOption(FID, QStringLiteral("DHCP"), v)) return false;
  // AssignDHCP only records the value; SetDHCP would write it back to the terminal. After a failed
  // read the earlier value stays.
  AssignDHCP(v == QLatin1String("1"));
  return true;
}

bool TZKDevice::SetID(int newID) {
  if (newID < 0) return false;
  // The request still goes out under the old number. Only when the terminal has accepted it does
  // the device object take the new one, so a refusal leaves the two in agreement.
  if (!SetSystemOption(QStringLiteral("DeviceID"), QString::number(newID))) return false;
  SetDeviceID(newID);
  return true;
}

namespace {

// aWork's result on the device's connection: the open one, or one of its own that ends with it (the
// standalone route then takes a fresh terminal control, as after every disconnect); aUnreached
// when no connection could be made.
template <class TResult, class TWork>
TResult OnOwnConnection(TZKDevice &aDevice, TZKTransport &aTransport, TResult aUnreached, TWork aWork) {
  // A connection that was already open belongs to the caller and is left open.
  if (aDevice.Connected()) return aWork(aTransport);
  // Dials the transport directly instead of calling the device's Connect, so the additional steps
  // of a full connect do not run around a small job.
  if (!aTransport.Connect_Net(aDevice.IPAddr(), aDevice.Port())) return aUnreached;
  aDevice.AssignConnected(true);
  // The result is kept before Disconnect, since the work needs the connection and the caller gets
  // its answer only after it has ended.
  const TResult r = aWork(aTransport);
  aDevice.Disconnect();
  return r;
}

} // namespace

bool TZKDevice::WriteTerminalNumber(int aNewID) {
  DebugLog(QStringLiteral("WriteTerminalNumber@%1").arg(aNewID));
  // Only the standalone route is served. Unlike SetID, this leaves the number held by the device
  // object as it is, so the caller has to update that separately.
  if (aNewID < 0 || !T() || FTranspProt != tpStandalone) return false;
  return OnOwnConnection(*this, *T(), false, [this, aNewID](TZKTransport &aT) {
    if (!aT.SetSysOption(FID, QStringLiteral("DeviceID"), QString::number(aNewID))) return false;
    // As a connection that changes the number does it: the terminal takes up what was written.
    aT.RefreshData(FID);
    return true;
  });
}

int TZKDevice::ReadTerminalNumber() {
  // -1 stands for another route, no connection or an unreadable number. 0 is a possible terminal
  // number and cannot be used for this.
  if (!T() || FTranspProt != tpStandalone) return -1;
  const int n = OnOwnConnection(*this, *T(), -1, [](TZKTransport &aT) {
    int v = -1;
    // Asks under number 0 instead of FID, so the answer does not rest on the number held here,
    // which may differ from the terminal's. A negative answer is treated like a failed read.
    return aT.GetDeviceInfo(0, 2, v) && v >= 0 ? v : -1;
  });
  DebugLog(QStringLiteral("ReadTerminalNumber@%1").arg(n));
  return n;
}

int TZKDevice::DeviceInfo(int dwInfo) {
  // A value that could not be read comes back as 0, unlike in DeviceStatus, so callers cannot tell
  // it from a real 0.
  int v = 0;
  if (T()) T()->GetDeviceInfo(FID, dwInfo, v);
  return v;
}

int TZKDevice::DeviceStatus(int dwInfo) {
  // A count that could not be read is no count of 0: a caller would take it for an empty terminal.
  int v = 0;
  if (!T() || !T()->GetDeviceStatus(FID, dwInfo, v)) return -1;
  return v;
}

// =================================================================================================
// Identity, versions, clock

bool TZKDevice::ReadDeviceParameters() {
  bool ok = GetDeviceInfoZK();
  // The network is read only if the device information was; the flag is set only when both
  // succeeded.
  if (ok) ok = GetDeviceNetInfo();
  SetConfigurationReaded(ok);
  return ok;
}

QString TZKDevice::GetFirmwareVersion() {
  // Asked once and then kept. A failed read stores nothing, so the next call asks again.
  if (FFirmwareVersion.isEmpty() && T()) {
    QString v;
    if (T()->GetFirmwareVersion(FID, v)) FFirmwareVersion = v;
  }
  return FFirmwareVersion;
}

QString TZKDevice::GetBuildVersion() {
  QString v;
  return T() && T()->GetBuildVersion(FID, v) ? v : QString();
}

QString TZKDevice::GetFirmwareBuild() {
  const QString version = GetFirmwareVersion();
  // One or two blanks are allowed before the day, which covers a one-digit day padded with a
  // blank. The expression is static and so is built only once.
  static const QRegularExpression re(
      QStringLiteral("(Ver \\d{1,}.\\d{1,}) ([A-Z,a-z,А-Я,а-я]{1,3})\\s{1,2}(\\d{1,2}) (\\d{2,4})"));
  const QRegularExpressionMatch m = re.match(version);
  if (!m.hasMatch()) return QStringLiteral("0");
  TDateTime d = 0;
  if (!TryEncodeDate(m.captured(4).toInt(), MonthFromShortName(m.captured(2)), m.captured(3).toInt(), d))
    return QStringLiteral("0");
  // Month without a leading zero, then two digits of the year: "Ver 6.60 Apr 9 2010" gives "410"
  // and a build of December 2019 gives "1219". The day only has to make a valid date. Text that
  // does not fit gives "0".
  return FormatDateTime(QStringLiteral("myy"), d);
}

int TZKDevice::GetDeviceVersion() {
  // 0 means not yet known. Without a connection or an answer it stays 0 and is asked again later;
  // once set, it is kept.
  if (FVersion == 0 && Connected() && T()) {
    QString platform;
    if (T()->GetSysOption(FID, QStringLiteral("~Platform"), platform)) {
      // The value for a platform name that is not listed below, so an unknown terminal still gets
      // a version.
      FVersion = 2010;
      if (platform == QLatin1String("ZEM760_TFT"))
        FVersion = 2013;
      else if (platform == QLatin1String("ZEM500"))
        FVersion = 2010;
      else if (platform == QLatin1String("ZEM560"))
        FVersion = 2016;
      else if (platform == QLatin1String("ZMM220_TFT") || platform == QLatin1String("ZLM60_TFT"))
        FVersion = 2019;
    }
  }
  return FVersion;
}

QString TZKDevice::GetDeviceTime() {
  int y, mo, d, h, mi, s;
  if (!T() || !T()->GetDeviceTime(FID, y, mo, d, h, mi, s)) return QString();
  TDateTime date, time;
  // A terminal can report fields that make no real date or time; the result is then empty text, as
  // when it does not answer.
  if (!TryEncodeDate(y, mo, d, date) || !TryEncodeTime(h, mi, s, 0, time)) return QString();
  return SysUtils::DateTimeToStr(date + time);
}

bool TZKDevice::Synchronize() {
  if (!T()) return false;
  if (IsTFT()) {
    int y, mo, d, h, mi, s, ms;
    // Date and time are split from one reading of the clock, so they cannot fall on different
    // sides of midnight.
    const TDateTime now = Clock().WallNow();
    DecodeDate(now, y, mo, d);
    DecodeTime(now, h, mi, s, ms);
    return T()->SetDeviceTime2(FID, y, mo, d, h, mi, s);
  }
  // The older terminals are given no time here; the transport call supplies it.
  return T()->SetDeviceTime(FID);
}

int TZKDevice::GetUserPrivilege(int UserID) {
  if (!T()) return 0;
  QString name, password;
  int privilege = 0;
  bool enabled = false;
  // TFT terminals identify a user by text, the older ones by an integer, hence the two calls. A
  // failed read gives 0, the same as a user whose privilege is 0.
  const bool ok = IsTFT() ? T()->SSR_GetUserInfo(FID, QString::number(UserID), name, password, privilege, enabled)
                          : T()->GetUserInfo(FID, UserID, name, password, privilege, enabled);
  return ok ? privilege : 0;
}

// =================================================================================================
// Fingerprint algorithm, lock period, volume

int TZKDevice::GetAlgoVersion() {
  DebugLog(QStringLiteral("Algo@"));
  // -1 marks a version not asked for yet. After the first question the value is kept, and an empty
  // answer or "9" counts as 9, other text as 10.
  if (FAlgo == -1) {
    const QString v = GetSystemOption(QStringLiteral("~ZKFPVersion"));
    FAlgo = v.isEmpty() || v == QLatin1String("9") ? 9 : 10;
  }
  return FAlgo;
}

void TZKDevice::SetAlgoVersion(int Value) {
  // Saves a write when nothing changes. FAlgo follows only a write the terminal accepted.
  if (Value == FAlgo) return;
  if (SetSystemOption(QStringLiteral("~ZKFPVersion"), QString::number(Value))) FAlgo = Value;
}

QStringList TZKDevice::GetAlgoList() { return {QStringLiteral("9"), QStringLiteral("10")}; }

int TZKDevice::GetLockPeriod() {
  QString v;
  if (!T() || !T()->GetSysOption(FID, QStringLiteral("LockOn"), v)) return 0;
  // TFT terminals store the period directly. For the others the stored number is divided by 25:
  // 125 gives 5, and 80 gives 3.2, rounded to 3. Both defaults therefore mean 5; a failed read
  // gives 0 instead.
  if (Traits().TFT) return IntOr(v, 5);
  // Older terminals count in 1/25 s.
  return int(SysUtils::RoundHalfEven(IntOr(v, 125) / 25.0));
}

void TZKDevice::SetLockPeriod(int Value) {
  // The reverse of GetLockPeriod: a period of 3 is stored as 3 on a TFT terminal and as 75 on an
  // older one.
  const int stored = IsTFT() ? Value : Value * 25;
  if (SetSystemOption(QStringLiteral("LockOn"), QString::number(stored))) FLockPeriod = Value;
}

int TZKDevice::GetSpeakerVolume() {
  QString v;
  // A failed read returns the lowest volume but leaves the remembered FSpeakerVolume untouched.
  if (!T() || !T()->GetSysOption(FID, QStringLiteral("VOLUME"), v)) return VolumeMin();
  FSpeakerVolume = IntOr(v, VolumeMin());
  return FSpeakerVolume;
}

void TZKDevice::SetSpeakerVolume(int Value) { SetSystemOption(QStringLiteral("VOLUME"), QString::number(Value)); }

// =================================================================================================
// Door

bool TZKDevice::GetDoorRelayMode() {
  QString v;
  // Only a readable 1 counts as on; the default -1 makes unreadable text count as off.
  return T() && T()->GetSysOption(FID, QStringLiteral("DSM"), v) && IntOr(v, -1) == 1;
}

void TZKDevice::SetDoorRelayMode(bool Value) {
  SetSystemOption(QStringLiteral("DSM"), Value ? QStringLiteral("1") : QStringLiteral("0"));
}

bool TZKDevice::GetDoorState() {
  DebugLog(QStringLiteral("DoorState@"));
  int state = 0;
  if (!T() || !T()->GetDoorState(FID, state)) return false;
  // For these models the raw state alone decides, and the relay mode is not asked for.
  if (Traits().SF6POptions) return state == 1;
  // The relay mode decides how the raw state is read: with the mode on, state 1 gives true; with
  // it off, state 0 does. This costs a further request on each call.
  const bool relay = GetDoorRelayMode();
  return (state == 1 && relay) || (state == 0 && !relay);
}

void TZKDevice::SetDoorState(bool) {}

int TZKDevice::GetDoorSensorTimeout() {
  QString v;
  // -1 covers both a failed read and text that is no number, so it must not be written back as a
  // timeout.
  return T() && T()->GetSysOption(FID, QStringLiteral("DoorSensorTimeout"), v) ? IntOr(v, -1) : -1;
}

void TZKDevice::SetDoorSensorTimeout(int Value) {
  SetSystemOption(QStringLiteral("DoorSensorTimeout"), QString::number(Value));
}

int TZKDevice::GetDoorSensorDelay() {
  QString v;
  return T() && T()->GetSysOption(FID, QStringLiteral("ODD"), v) ? IntOr(v, -1) : -1;
}

void TZKDevice::SetDoorSensorDelay(int Value) { SetSystemOption(QStringLiteral("ODD"), QString::number(Value)); }
// Alarm duration and door sensor delay are one terminal option, ODD, under two names: setting
// either changes what the other returns.
int TZKDevice::GetAlarmDuration() { return GetDoorSensorDelay(); }
void TZKDevice::SetAlarmDuration(int Value) { SetDoorSensorDelay(Value); }

bool TZKDevice::OpenDoor() {
  DebugLog(QStringLiteral("OpenDoor@"));
  // Uses the fire alarm call and gives no duration, unlike the overload with a delay. It is the
  // same call that SetFireFreeAccess(true) makes.
  return T() && T()->FireAlarmOpenDoor();
}

bool TZKDevice::CloseDoor() {
  DebugLog(QStringLiteral("CloseDoor@"));
  return T() && T()->FireAlarmCloseDoor();
}

// Unlocks for a limited time. A TimeDelay of 5 is sent as 5000 to a Classic terminal and as 5 to
// the others.
bool TZKDevice::OpenDoor(int TimeDelay) {
  DebugLog(QStringLiteral("OpenDoor@") + QString::number(TimeDelay));
  // The oldest terminals count the delay in milliseconds.
  const int delay = Traits().Classic ? TimeDelay * 1000 : TimeDelay;
  return T() && T()->ACUnlock(FID, delay);
}

bool TZKDevice::GetFireFreeAccess() {
  int state = 0;
  return T() && T()->GetFireAlarmDoorState(state) && state == 1;
}

void TZKDevice::SetFireFreeAccess(bool Value) {
  if (!T()) return;
  if (Value) {
    T()->FireAlarmOpenDoor();
    return;
  }
  // The additional steps are for one kind of model on the standalone route, and only once the
  // terminal has accepted the close. A short unlock follows, then the open option is cleared so
  // that CheckFireAlarmOptions does not find it set at a later check.
  if (T()->FireAlarmCloseDoor() && Traits().SB101TCOptions && FTranspProt == tpStandalone) {
    T()->ACUnlock(FID, 1);
    SetSystemOption(QStringLiteral("FireAlarmOpenDoor"), QStringLiteral("0"));
  }
}

bool TZKDevice::FreeAccess() {
  // The answer of the call is not used. After half a second the state is read back, so the result
  // tells what the terminal reports and not merely that the command was sent.
  if (T()) T()->FireAlarmOpenDoor();
  Pause(500);
  return GetFireFreeAccess();
}

bool TZKDevice::RestoreAccess() {
  if (T()) T()->FireAlarmCloseDoor();
  Pause(500);
  return !GetFireFreeAccess();
}

// =================================================================================================
// Alarms

bool TZKDevice::ReadAlarmParam(int &aType, int &aTime, int &aStat) {
  try {
    // Read into locals first, so a failed call leaves the caller's time and status as they were.
    // The transport takes status before time, the reverse of this method's order. Exceptions also
    // end as false.
    int status = 0, time = 0;
    if (!T() || !T()->SSR_GetAlarmState(FID, aType, status, time)) return false;
    aTime = time;
    aStat = status;
    return true;
  } catch (...) {
    return false;
  }
}

bool TZKDevice::WriteAlarmParam(int aType, int aTime, int aStat) {
  // Refuses a type below 1, a negative time and a status other than 0 or 1 before anything is
  // sent. Status and time change places in the call below.
  if (aType < 1 || aTime < 0 || (aStat != 0 && aStat != 1) || !T()) return false;
  return T()->SSR_SetAlarmState(FID, aType, aStat, aTime);
}

ArrayOfAlarmRec TZKDevice::GetAlarmsParams() {
  ArrayOfAlarmRec r;
  for (int type = 1; type <= 3; ++type) {
    TAlarmRec a;
    a.TypeNum = type;
    // Stops at the first type that cannot be read, so there are no gaps: element 0 is type 1, and
    // if type 2 fails the result holds one element.
    if (!ReadAlarmParam(a.TypeNum, a.Time, a.Status)) break;
    r.push_back(a);
  }
  return r;
}

void TZKDevice::SetAlarmsParams(const ArrayOfAlarmRec &Value) {
  // Each record is written on its own; one that is refused does not keep the later ones from being
  // written.
  for (const TAlarmRec &a : Value) WriteAlarmParam(a.TypeNum, a.Time, a.Status);
}

int TZKDevice::GetAlarmErrorTimes() {
  QString v;
  return T() && T()->GetSysOption(FID, QStringLiteral("ERRTimes"), v) ? IntOr(v, -1) : -1;
}

void TZKDevice::SetAlarmErrorTimes(int Value) { SetSystemOption(QStringLiteral("ERRTimes"), QString::number(Value)); }

// Has an effect although it is a property getter: reading StopAlarm sends the stop command. Code
// that lists property values for display should leave it out.
bool TZKDevice::GetStopAlarm() {
  DebugLog(QStringLiteral("AlarmStop@"));
  return T() && T()->SSR_StopAlarm(FID);
}

// =================================================================================================
// Tesmar controller binding

bool TZKDevice::GetNewWorking(int &usetesmarcontrol) { return T() && T()->SSR_GetNewWorking(FID, usetesmarcontrol); }
bool TZKDevice::SetNewWorking(int usetesmarcontrol) { return T() && T()->SSR_SetNewWorking(FID, usetesmarcontrol); }

bool TZKDevice::GetTesmarControId(int usetesmarcontrol, QString &dwEnrollNumber) {
  // Cleared first, so a failed read cannot leave the caller with the number of an earlier one.
  dwEnrollNumber.clear();
  return T() && T()->SSR_GetTesmarControId(FID, usetesmarcontrol, dwEnrollNumber);
}

bool TZKDevice::SetTesmarControId(int usetesmarcontrol, const QString &dwEnrollNumber) {
  return T() && T()->SSR_SetTesmarControId(FID, usetesmarcontrol, dwEnrollNumber);
}

// =================================================================================================
// Device control

bool TZKDevice::EnableDevice() {
  DebugLog(QStringLiteral("EnableDevice@"));
  const bool ok = T() && T()->EnableDevice(FID, true);
  // Most work on the terminal begins and ends with these two: a job over many users sees its
  // silence here, whatever the step.
  if (!ok) NoteSilence();
  return ok;
}

// A caller must follow this with EnableDevice on each way out, as ClearDevice does, or the
// terminal stays disabled.
bool TZKDevice::DisableDevice() {
  DebugLog(QStringLiteral("DisableDevice@"));
  const bool ok = T() && T()->EnableDevice(FID, false);
  if (!ok) NoteSilence();
  return ok;
}

void TZKDevice::SetEnabledDevice(bool Value) {
  TBIODevice::SetEnabledDevice(Value);
  if (Value)
    EnableDevice();
  else
    DisableDevice();
}

void TZKDevice::SetExclusiveAccess(bool Value) {
  // The transport is told only of a change, so repeated calls with the same value cost nothing.
  if (Value == FExclusiveAccess) return;
  FExclusiveAccess = Value;
  if (T()) T()->ExclusiveAccess(Value);
}

bool TZKDevice::GetExclusiveAccess() { return FExclusiveAccess; }

bool TZKDevice::Refresh() { return T() && T()->RefreshData(FID); }

bool TZKDevice::Restart() {
  DebugLog(QStringLiteral("Restart@"));
  return T() && T()->RestartDevice(FID);
}

bool TZKDevice::Abort() {
  DebugLog(QStringLiteral("Abort@"));
  // If the terminal refuses the cancel, the read modes and the temporary user are kept, since the
  // reading may still be going on. After a cancel the user is removed, the modes are cleared and
  // the terminal is enabled again.
  if (!T() || !T()->CancelOperation()) return false;
  DeleteTempUser();
  FModeReadFing = FModeReadFace = FModeReadPalm = FModeReadCard = FModeReadQR = false;
  EnableDevice();
  return true;
}

bool TZKDevice::ClearDevice() {
  DebugLog(QStringLiteral("ClearDevice@"));
  DisableDevice();
  // The outcome is kept while the terminal is refreshed and enabled again, which happens even when
  // the clearing failed.
  const bool cleared = ClearKeysOnDevice(false);
  Refresh();
  EnableDevice();
  return cleared;
}

void TZKDevice::ClearKeeperData() {
  DebugLog(QStringLiteral("ClearKeeperData@"));
  // The cache mirrors the terminal: it is emptied only when the terminal's store was.
  if (!ClearKeysOnDevice(true)) return;
  KeysCash()->DeleteItems();
  // Saved after the items are gone, so the file does not bring them back at the next load.
  KeysCash()->SaveKeyCashToFile();
}

bool TZKDevice::StartIdentify() { return Connected() && T() && T()->StartIdentify(); }

// =================================================================================================
// Firmware

bool TZKDevice::FirmwareUpdate(const QString &aFilePath) {
  try {
    const QFileInfo file(aFilePath);
    if (!file.exists() || !T()) return false;
    SetSystemOption(QStringLiteral("~ExtendFmt"), QStringLiteral("1"));
    // Lower case, so the ending is recognised however the file name is written. A .zk file is
    // refused, a .cfg file goes through UpdateFirmware and other files are sent as they are.
    const QString name = file.fileName().toLower();
    bool ok;
    if (name.endsWith(QLatin1String(".zk")))
      return false;
    else if (name.endsWith(QLatin1String(".cfg")))
      ok = T()->UpdateFirmware(aFilePath);
    else
      ok = T()->SendFile(FID, aFilePath);
    // The terminal is refreshed only after a transfer it accepted.
    if (ok) Refresh();
    return ok;
  } catch (...) {
    return false;
  }
}

// =================================================================================================
// The options every connect puts right

void TZKDevice::NormalizeOptions() {
  // One request reads the options and at most one writes the differences, so a terminal already in
  // order gets no write. If the read fails nothing is changed, as there is nothing to compare
  // with.
  std::unique_ptr<TStringList> list =
      GetSystemOptions(QStringLiteral("~UserExtFmt,OnlyPINCard,SaveFailedLog,OverValidTime,StateMode,FaceBreak,"
                                      "UserValidTimeFun,FingerFunOn,FaceFunOn,PvFunOn,ODD,LockOn,~MIFAREID,MngCardFunOn"));
  if (!list) return;
  // A missing option reads as empty text. It therefore differs from the wanted value and is
  // written, except for FaceBreak, which is corrected only when it is 1.
  auto v = [&list](const char *aName) { return list->Values(QLatin1String(aName)).trimmed(); };
  const bool tft = IsTFT();
  const TSupportBiometricType bio = SupportBiometricType();
  const TZKModelTraits &model = Traits();
  QString fix;
  if (list->Values(QStringLiteral("~UserExtFmt")) != QLatin1String("1")) fix += QStringLiteral("~UserExtFmt=1,");
  if (v("OnlyPINCard") != QLatin1String("0")) fix += QStringLiteral("OnlyPINCard=0,");
  if (tft) {
    // The wanted value depends on the model: 63 here, 15 for the other TFT terminals. The branches
    // must stay exclusive, or the two values would replace each other.
    if (model.SF6POptions) {
      if (v("SaveFailedLog") != QLatin1String("63")) fix += QStringLiteral("SaveFailedLog=63,");
    } else if (v("SaveFailedLog") != QLatin1String("15")) {
      fix += QStringLiteral("SaveFailedLog=15,");
    }
    if (v("OverValidTime") != QLatin1String("1")) fix += QStringLiteral("OverValidTime=1,");
    if (v("StateMode") != QLatin1String("0")) fix += QStringLiteral("StateMode=0,");
    if (model.SB101TCOptions && v("FaceBreak") == QLatin1String("1")) fix += QStringLiteral("FaceBreak=0,");
    if (v("UserValidTimeFun") != QLatin1String("1")) fix += QStringLiteral("UserValidTimeFun=1,");
    // Both the model and the terminal's reported biometrics must include the finger before its
    // function is switched on; face and palm below follow the same rule.
    if (model.FingerOption && bio.isFingerAvailable &&
        v("FingerFunOn") != QLatin1String("1"))
      fix += QStringLiteral("FingerFunOn=1,");
    if (model.FaceModel && bio.isFaceAvailable && v("FaceFunOn") != QLatin1String("1"))
      fix += QStringLiteral("FaceFunOn=1,");
    if (model.SF6POptions && bio.isPalmPrintsAvailable && v("PvFunOn") != QLatin1String("1"))
      fix += QStringLiteral("PvFunOn=1,");
    // For these models ODD is held at 1, so another door sensor delay or alarm duration lasts only
    // until this runs again.
    if (model.CardOptions) {
      if (v("ODD") != QLatin1String("1")) fix += QStringLiteral("ODD=1,");
      if (v("~MIFAREID") != QLatin1String("1")) fix += QStringLiteral("~MIFAREID=1,");
    }
  } else if (v("MngCardFunOn") != QLatin1String("0")) {
    fix += QStringLiteral("MngCardFunOn=0,");
  }
  // Each correction ends with a comma, so the last one is cut off: "OnlyPINCard=0,StateMode=0," is
  // sent without its final comma. With no corrections nothing is sent.
  if (fix.size() > 1) {
    fix.chop(1);
    SetSystemOptions(fix);
  }
}

void TZKDevice::CheckFireAlarmOptions() {
  if (!IsTFT()) return;
  std::unique_ptr<TStringList> list = GetSystemOptions(QStringLiteral("FireAlarmOpenDoor,FireAlarmCloseDoor"));
  if (!list) return;
  // There is nothing to settle unless the open option is on.
  if (list->Values(QStringLiteral("FireAlarmOpenDoor")).trimmed() != QLatin1String("1")) return;
  if (list->Values(QStringLiteral("FireAlarmCloseDoor")).trimmed() != QLatin1String("1")) {
    // Open is on but its counterpart is not, so the open option is switched off.
    SetSystemOption(QStringLiteral("FireAlarmOpenDoor"), QStringLiteral("0"));
  } else if (!GetFireFreeAccess()) {
    // Both options are on, yet the terminal does not report free access. The commands are sent
    // afresh, close before open, so that the door ends in the open state.
    CloseDoor();
    OpenDoor();
  }
}
