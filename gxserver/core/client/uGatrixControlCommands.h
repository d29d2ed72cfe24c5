#pragma once
// The core's device-control commands on "/gatrix/receive": restart (4), clearing keys and logs
// (25), deleting one key (26), the door (55 open, 37 closed), fire access (39 on, 40 off), the
// siren (43), terminal parameters (334), the IP address and DeviceID (335) and the server-side door
// settings (336). The terminal is found in the session's filtered list by the request's token,
// connected or not: its commands wait in its queue until it polls. The core learns the outcome
// from events, never from the reply.
#include <QString>

#include "datetime.h"

class TGatrixClient;
class TZKTecoPushDevice;
struct TGatrixCommand;

namespace GXControlCommands {

// Timings (ms).
constexpr int cWriteParamsTimeout = 10000;

// The time of a door event line: aNow, the server clock's local time.
QString DoorEventTime(TDateTime aNow);

void CoreDeviceRestart(TGatrixClient &s, TGatrixCommand &c);
void CoreClearDevice(TGatrixClient &s, TGatrixCommand &c);
void CoreDeleteKey(TGatrixClient &s, TGatrixCommand &c);
// 55 (aOpen) and 37.
void CoreOpenDoor(TGatrixClient &s, TGatrixCommand &c, bool aOpen);
// 39 (aOpen) and 40.
void CoreFireDoor(TGatrixClient &s, TGatrixCommand &c, bool aOpen);
void CoreUnAlarm(TGatrixClient &s, TGatrixCommand &c);
// The POST commands (run after the early reply).
void CoreWriteParams(TGatrixClient &s, TGatrixCommand &c);
void CoreIPID(TGatrixClient &s, TGatrixCommand &c);
void CoreWriteParamsDrivers(TGatrixClient &s, TGatrixCommand &c);

// Time zone 1 open all day and 2 to 50 closed, then a query of the time zones.
void WriteDefaultTimeZones(TZKTecoPushDevice *aDevice);

} // namespace GXControlCommands
