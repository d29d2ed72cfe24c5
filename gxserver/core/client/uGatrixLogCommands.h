#pragma once
// The transmit commands that answer the SDK's log reads from the terminal database the server
// keeps (4136 access log, 4140 operation log; the record-by-record reads 4137, 4138, 4141 and
// 4142 have nothing to give), and the commands that clear logs and user data on the terminal
// and in that database (4100, 4102, 4109, 4116).
//
// The log translation for the core reads AttLog and OpLog from the positions it keeps in
// PolvarMaxLogs (row ID 0) and in its sessions' terminal rows. Clearing a log table restarts its
// numbering, so clearing resets that table's position (and only that one: the other log was not
// cleared and must not be delivered again), in the same statement queue after the deletion.
#include <QString>

class TGatrixClient;
class TqvkCustomColumnList;
class TZKTecoPushDevice;
struct TGatrixCommand;

namespace GXLogCommands {

// 4136 (aAccessLog) and 4140: every row of AttLog / OpLog as an array of SDK records.
void ReadLogData(TGatrixClient &s, TGatrixCommand &c, bool aAccessLog);
// 4137 and 4138, 4141, 4142: no log record is kept for the client to fetch one by one; Result -1.
void GetGeneralExtLogData(TGatrixClient &s, TGatrixCommand &c);
void GetSuperLogData2(TGatrixClient &s, TGatrixCommand &c);
void SSR_GetSuperLogData(TGatrixClient &s, TGatrixCommand &c);
// 4100 (DataFlag 1 logs, 5 user data and logs), 4102 (user data and logs), 4109 (access log),
// 4116 (operation log, locally only).
void ClearData(TGatrixClient &s, TGatrixCommand &c);
void ClearKeeperData(TGatrixClient &s, TGatrixCommand &c);
void ClearSLog(TGatrixClient &s, TGatrixCommand &c);
void ClearGLog(TGatrixClient &s, TGatrixCommand &c);

// The SDK records of log rows (cells name=value): {"dwEnrollNumber":..}, {"dwTMachineNumber":..}.
QString AttLogRecord(const TqvkCustomColumnList &aRows, int aRow);
QString OpLogRecord(const TqvkCustomColumnList &aRows, int aRow, int aDeviceID);

// Deletes the local rows of the access log and/or the operation log and resets their read
// positions (queued on the terminal database, not waited for).
void ClearLocalLogs(TGatrixClient &s, TZKTecoPushDevice *aDevice, bool aAccessLog, bool aOperationLog);

} // namespace GXLogCommands
