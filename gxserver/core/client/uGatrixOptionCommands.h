#pragma once
// The transmit commands that read and write a terminal's options, report its identity, time,
// counters and door state, switch fire unlock and the alarm, restart it, take or release
// exclusive access, and wait until the terminal has fetched everything queued before.
#include <QString>

class TGatrixClient;
class TZKTecoPushDevice;
struct TGatrixCommand;

namespace GXOptionCommands {

// Timings of the terminal (ms).
constexpr int cOptionWriteTimeout = 120000;
constexpr int cDoorStateTimeout = 60000;
constexpr int cFireDoorStateTimeout = 10000;

// One option through the terminal database's cache, answered as {aKey:"value"}: 4121 (the
// option the request names), 4128, 4130, 4143, 4192, 4193, 4198.
void ReadOptionCommand(TGatrixClient &s, TGatrixCommand &c, const QString &aOption, const QString &aKey);
// 4101: the cached "isTFT" as the Result.
void IsTFTMachine(TGatrixClient &s, TGatrixCommand &c);
// 4207: several options as name=value lines.
void GetSysOptions(TGatrixClient &s, TGatrixCommand &c);
// 4127 and 4208: write options; the Result is the terminal's answer to the write (-1: none in time).
void SetSysOption(TGatrixClient &s, TGatrixCommand &c);
// Writes one option (SET, then GET, waiting up to cOptionWriteTimeout) and re-applies the cached
// IPAddress and DeviceID to the terminal and the session's lists; the terminal's answer to the
// write, -1 when none came in time. The name and value must already be checked.
int WriteOption(TGatrixClient &s, TZKTecoPushDevice *aDevice, const QString &aOption, const QString &aValue);
void SetSysOptions(TGatrixClient &s, TGatrixCommand &c);
// 4120, 4139, 4123: identity values, counters of the terminal database, the terminal's time.
void GetDeviceInfo(TGatrixClient &s, TGatrixCommand &c);
void GetDeviceStatus(TGatrixClient &s, TGatrixCommand &c);
void GetDeviceTime(TGatrixClient &s, TGatrixCommand &c);
// 4129 and 4131: the door state after a status query.
void GetDoorState(TGatrixClient &s, TGatrixCommand &c);
void GetFireAlarmDoorState(TGatrixClient &s, TGatrixCommand &c);
// 4132/4133 fire unlock on and off, 4108 alarm off, 4157 restart.
void FireAlarmDoor(TGatrixClient &s, TGatrixCommand &c, bool aOpen);
void SSR_StopAlarm(TGatrixClient &s, TGatrixCommand &c);
void RestartDevice(TGatrixClient &s, TGatrixCommand &c);
// 4197: the reply to a line queued behind everything else; Timeout in s (0 or less: the longest
// wait of any client command).
void WaitFor(TGatrixClient &s, TGatrixCommand &c);
// 4203: Value 1 takes the terminal for this session, anything else releases it.
void CoreExclusiveAccess(TGatrixClient &s, TGatrixCommand &c);

} // namespace GXOptionCommands
