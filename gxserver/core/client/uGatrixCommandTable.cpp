#include "uGatrixCommandTable.h"

#include <cstddef>
#include <mutex>

#include "qvkHTTPMessages.h"
#include "uGatrixControlCommands.h"
#include "uGatrixDeltaKeys.h"
#include "uGatrixEnrollCommands.h"
#include "uGatrixLogCommands.h"
#include "uGatrixOptionCommands.h"
#include "uGatrixSyncCommands.h"
#include "uGatrixTableCommands.h"
#include "uGatrixTemplateCache.h"
#include "uGatrixUserCommands.h"
#include "uPushGatrix.h"
#include "uPushGatrixConstants.h"

namespace {

using namespace GXControlCommands;
using namespace GXEnrollCommands;

// About what one terminal's entry of the list takes (some 160 bytes with its serial number).
constexpr qint64 cListBytesPerTerminal = 200;

void ShowDeviceList(TGatrixClient &s, TGatrixCommand &c) {
  // The list of a large fleet is a large answer: while the answers that clients have not taken
  // yet fill their room, this one waits before it is made rather than being made and kept; when
  // the room stays full for the send time-out (clients that do not read), the client is asked to
  // come back, as with a request that finds no room for its body.
  qint64 expected;
  {
    std::lock_guard<std::recursive_mutex> g(s.Parent()->Lock());
    expected = qint64(s.Parent()->ConnectedDeviceList()->Count()) * cListBytesPerTerminal + 256;
  }
  if (c.Sender && !c.Sender->WaitOutputRoom(expected, c.Sender->SendTimeout())) {
    if (c.Data)
      c.Data->Refuse(c.Sender, QStringLiteral("the terminal list while the answers under way fill their room"),
                     "503 Service Unavailable", "Retry-After: 5\r\n");
    c.Reply.clear();
    return;
  }
  std::lock_guard<std::recursive_mutex> g(s.Parent()->Lock());
  c.Reply = s.Parent()->ConnectedDeviceList()->ListAsJSON(s.ID(), c.Token);
}

void FilterDevices(TGatrixClient &s, TGatrixCommand &c) {
  s.SetDeviceFilter(c.Sender, c.Data ? c.Data->Request() : nullptr, c.Reply);
}

void CancelEnroll(TGatrixClient &s, TGatrixCommand &c, int aEvent, const char *aText) {
  GXEnrollCommands::CoreEnrollCancel(s, c);
  s.AddEventText(c.TokenValue(), aEvent, QLatin1String(aText));
}

// "/gatrix/receive" with a query string.
const TGatrixEntry cGetTable[] = {
    {ZK_RESET, "ZK_RESET", CoreDeviceRestart},
    {ZK_READ_FINGER, "ZK_READ_FINGER", CoreEnrollFinger},
    {ZK_READ_FACE, "ZK_READ_FACE", CoreEnrollFace},
    {ZK_READ_PALM, "ZK_READ_PALM", CoreEnrollPalm},
    {ZK_READ_FOTO, "ZK_READ_FOTO", CoreEnrollFace},
    {ZK_CLEAR_DEVICE, "ZK_CLEAR_DEVICE", CoreClearDevice},
    {ZK_DELETE_KEY, "ZK_DELETE_KEY", CoreDeleteKey},
    {ZK_DOOR_CLOSED, "ZK_DOOR_CLOSED", [](TGatrixClient &s, TGatrixCommand &c) { CoreOpenDoor(s, c, false); }},
    {ZK_FREE_ACCESS, "ZK_FREE_ACCESS", [](TGatrixClient &s, TGatrixCommand &c) { CoreFireDoor(s, c, true); }},
    {ZK_RESTORE_ACCESS, "ZK_RESTORE_ACCESS", [](TGatrixClient &s, TGatrixCommand &c) { CoreFireDoor(s, c, false); }},
    {ZK_READ_CARD, "ZK_READ_CARD", CoreEnrollCard},
    {ZK_STOP_SIREN, "ZK_STOP_SIREN", CoreUnAlarm},
    {ZK_OPEN_DOOR_COMMAND, "ZK_OPEN_DOOR_COMMAND", [](TGatrixClient &s, TGatrixCommand &c) { CoreOpenDoor(s, c, true); }},
    {ZK_CANCEL_FINGER, nullptr,
     [](TGatrixClient &s, TGatrixCommand &c) { CancelEnroll(s, c, ZK_READ_FINGER, "finger_cancel"); }},
    {ZK_CANCEL_FACE, nullptr, [](TGatrixClient &s, TGatrixCommand &c) { CancelEnroll(s, c, ZK_READ_FACE, "face_cancel"); }},
    {ZK_CANCEL_PALM, nullptr, [](TGatrixClient &s, TGatrixCommand &c) { CancelEnroll(s, c, ZK_READ_PALM, "palm_cancel"); }},
    {ZK_PUSH_DEVICE_LIST, "ZK_PUSH_DEVICE_LIST", ShowDeviceList},
    {ZK_PUSH_DEVICE_TYPE, "ZK_PUSH_DEVICE_TYPE", FilterDevices},
};

void SyncKeys(TGatrixClient &s, TGatrixCommand &c, bool aDiff) {
  s.AddStatusEvent(c.TokenValue(), GXSync::cStatusStarted, 0);
  if (GXSync::CoreSyncKeysDiff(s, c, aDiff)) s.AddStatusEvent(c.TokenValue(), GXSync::cStatusDone, 0);
}

// "/gatrix/receive" by POST (the body belongs to the handler).
const TGatrixEntry cPostTable[] = {
    {ZK_SYNC_KEYS, "ZK_SYNC_KEYS", [](TGatrixClient &s, TGatrixCommand &c) { SyncKeys(s, c, false); }, true},
    {ZK_SYNC_KEYS_DIFF, "ZK_SYNC_KEYS_DIFF", [](TGatrixClient &s, TGatrixCommand &c) { SyncKeys(s, c, true); }, true},
    {ZK_CANCEL_FINGER, nullptr,
     [](TGatrixClient &s, TGatrixCommand &c) { s.AddEventText(c.TokenValue(), ZK_READ_FINGER, QStringLiteral("finger_cancel")); }},
    {ZK_CANCEL_FACE, nullptr,
     [](TGatrixClient &s, TGatrixCommand &c) { s.AddEventText(c.TokenValue(), ZK_READ_FACE, QStringLiteral("face_cancel")); }},
    {ZK_WRITE_DELTA_KEY, "ZK_WRITE_DELTA_KEY", GXDeltaKeys::CoreWriteDeltaKey, true},
    {ZK_WRITE_PARAMS, "ZK_WRITE_PARAMS", CoreWriteParams, true},
    {ZK_WRITE_IP_ID_DEV, "ZK_WRITE_IP_ID_DEV",
     [](TGatrixClient &s, TGatrixCommand &c) {
       CoreIPID(s, c);
       QString reply;
       s.SetDeviceFilter(c.Sender, nullptr, reply);
     },
     true},
    {ZK_WRITE_PARAMS_DRIVERS, "ZK_WRITE_PARAMS_DRIVERS", CoreWriteParamsDrivers, true},
    {ZK_CASH_PACK_PALM, "ZK_CASH_PACK_PALM/ZK_CASH_PACK_FACE/ZK_CASH_PACK_FINGER", GXTemplates::StoreTemplatePackage,
     true},
    {ZK_CASH_PACK_FACE, "ZK_CASH_PACK_PALM/ZK_CASH_PACK_FACE/ZK_CASH_PACK_FINGER", GXTemplates::StoreTemplatePackage,
     true},
    {ZK_CASH_PACK_FINGER, "ZK_CASH_PACK_PALM/ZK_CASH_PACK_FACE/ZK_CASH_PACK_FINGER", GXTemplates::StoreTemplatePackage,
     true},
    {ZK_PUSH_DEVICE_LIST, "ZK_PUSH_DEVICE_LIST", ShowDeviceList},
    {ZK_PUSH_DEVICE_TYPE, "ZK_PUSH_DEVICE_TYPE", FilterDevices},
};

#define GX_OPTION(num, name, option, key)                                                                              \
  {num, name, [](TGatrixClient &s, TGatrixCommand &c) {                                                              \
     GXOptionCommands::ReadOptionCommand(s, c, QStringLiteral(option), QStringLiteral(key));                         \
   }}

using namespace GXUserCommands;
using namespace GXOptionCommands;
using namespace GXTableCommands;
using namespace GXLogCommands;

// "/gatrix/transmit": the commands for a terminal the session sees connected.
const TGatrixEntry cTransmitTable[] = {
    // users, credentials and enrolment
    {ZKFN_SSR_DelUserTmp, "ZKFN_SSR_DelUserTmp",
     [](TGatrixClient &s, TGatrixCommand &c) {
       DeleteUserByIndex(s, c, c.Param(QStringLiteral("dwEnrollNumber")), c.Param(QStringLiteral("dwFingerIndex")));
     }},
    {ZKFN_DeleteUserInfoEx, "ZKFN_DeleteUserInfoEx",
     [](TGatrixClient &s, TGatrixCommand &c) {
       DeleteUserByIndex(s, c, c.Param(QStringLiteral("dwEnrollNumber")), QStringLiteral("12"));
     }},
    {ZKFN_CancelOperation, "ZKFN_CancelOperation", CancelOperation},
    {ZKFN_SSR_SetUserInfo, "ZKFN_SSR_SetUserInfo", SSR_SetUserInfo},
    {ZKFN_SetUserInfoEx, "ZKFN_SetUserInfoEx", SetUserInfoEx},
    {ZKFN_SetUserTZStr, "ZKFN_SetUserTZStr", SetUserTZStr},
    {ZKFN_SetTZInfo, "ZKFN_SetTZInfo", SetTZInfo},
    {ZKFN_StartEnrollEx, "ZKFN_StartEnrollEx", StartEnrollEx},
    {ZKFN_SSR_DeleteEnrollData, "ZKFN_SSR_DeleteEnrollData",
     [](TGatrixClient &s, TGatrixCommand &c) {
       DeleteUserByIndex(s, c, c.Param(QStringLiteral("dwEnrollNumber")), c.Param(QStringLiteral("dwBackupNumber")));
     }},
    {ZKFN_SSR_SetDeviceData, "ZKFN_SSR_SetDeviceData", SSR_SetDeviceData},
    {ZKFN_SetUserValidDate, "ZKFN_SetUserValidDate", SetUserValidDate},
    {ZKFN_SetUserValidDateNew, "ZKFN_SetUserValidDateNew", SetUserValidDateNew},
    {ZKFN_SetUserTmpExStr, "ZKFN_SetUserTmpExStr", SetUserTmpExStr},
    {ZKFN_GetUserPalmStr, "ZKFN_GetUserPalmStr", GetUserPalmStr},
    {ZKFN_DelUserPalm, "ZKFN_DelUserPalm", DelUserPalm},
    {ZKFN_SetUserPalmStr, "ZKFN_SetUserPalmStr", SetUserPalmStr},
    {ZKFN_GetUserFaceStr, "ZKFN_GetUserFaceStr", GetUserFaceStr},
    {ZKFN_DelUserFace, "ZKFN_DelUserFace", DelUserFace},
    {ZKFN_SetUserFaceStr, "ZKFN_SetUserFaceStr", SetUserFaceStr},
    {ZKFN_GetUserFotoStr, "ZKFN_GetUserFotoStr", GetUserFotoStr},
    {ZKFN_SetUserFotoStr, "ZKFN_SetUserFotoStr", SetUserFotoStr},
    {ZKFN_StartEnrollCard, "ZKFN_StartEnrollCard", StartEnrollCard},
    {ZKFN_StartEnrollQR, "ZKFN_StartEnrollQR", StartEnrollQR},
    {ZKFN_StartEnrollSpecQR, "ZKFN_StartEnrollSpecQR", StartEnrollSpecQR},
    {ZKFN_SetUserSpecQRInfo, "ZKFN_SetUserSpecQRInfo", SetUserSpecQRInfo},
    {ZKFN_SetUserAlcoholCheck, "ZKFN_SetUserAlcoholCheck", SetUserAlcoholCheck},
    {ZKFN_SetUserWiegandCode, "ZKFN_SetUserWiegandCode", SetUserWiegandCode},
    // options, state, door, logs and tables
    {ZKFN_ClearData, "ZKFN_ClearData", ClearData},
    {ZKFN_IsTFTMachine, "ZKFN_IsTFTMachine", IsTFTMachine},
    {ZKFN_ClearKeeperData, "ZKFN_ClearKeeperData", ClearKeeperData},
    {ZKFN_SSR_StopAlarm, "ZKFN_SSR_StopAlarm", SSR_StopAlarm},
    {ZKFN_ClearSLog, "ZKFN_ClearSLog", ClearSLog},
    {ZKFN_ClearGLog, "ZKFN_ClearGLog", ClearGLog},
    {ZKFN_GetDeviceInfo, "ZKFN_GetDeviceInfo", GetDeviceInfo},
    {ZKFN_GetSysOption, "ZKFN_GetSysOption",
     [](TGatrixClient &s, TGatrixCommand &c) {
       ReadOptionCommand(s, c, c.Param(QStringLiteral("Option")), QStringLiteral("Value"));
     }},
    {ZKFN_GetDeviceTime, "ZKFN_GetDeviceTime", GetDeviceTime},
    {ZKFN_SetSysOption, "ZKFN_SetSysOption", SetSysOption},
    GX_OPTION(ZKFN_GetProductCode, "ZKFN_GetProductCode", "~DeviceName", "lpszProductCode"),
    {ZKFN_GetDoorState, "ZKFN_GetDoorState", GetDoorState},
    GX_OPTION(ZKFN_GetFirmwareVersion, "ZKFN_GetFirmwareVersion", "PushVersion", "strVersion"),
    {ZKFN_GetFireAlarmDoorState, "ZKFN_GetFireAlarmDoorState", GetFireAlarmDoorState},
    {ZKFN_FireAlarmOpenDoor, "ZKFN_FireAlarmOpenDoor", [](TGatrixClient &s, TGatrixCommand &c) { FireAlarmDoor(s, c, true); }},
    {ZKFN_FireAlarmCloseDoor, "ZKFN_FireAlarmCloseDoor",
     [](TGatrixClient &s, TGatrixCommand &c) { FireAlarmDoor(s, c, false); }},
    {ZKFN_ReadGeneralLogData, "ZKFN_ReadGeneralLogData", [](TGatrixClient &s, TGatrixCommand &c) { ReadLogData(s, c, true); }},
    {ZKFN_GetGeneralExtLogData, "ZKFN_GetGeneralExtLogData", GetGeneralExtLogData},
    {ZKFN_SSR_GetGeneralLogData, "ZKFN_SSR_GetGeneralLogData", GetGeneralExtLogData},
    {ZKFN_GetDeviceStatus, "ZKFN_GetDeviceStatus", GetDeviceStatus},
    {ZKFN_ReadSuperLogData, "ZKFN_ReadSuperLogData", [](TGatrixClient &s, TGatrixCommand &c) { ReadLogData(s, c, false); }},
    {ZKFN_GetSuperLogData2, "ZKFN_GetSuperLogData2", GetSuperLogData2},
    {ZKFN_SSR_GetSuperLogData, "ZKFN_SSR_GetSuperLogData", SSR_GetSuperLogData},
    GX_OPTION(ZKFN_GetSDKVersion, "ZKFN_GetSDKVersion", "PushVersion", "strVersion"),
    {ZKFN_EnableDevice, "ZKFN_EnableDevice", [](TGatrixClient &s, TGatrixCommand &c) { s.EnableDevice(c); }},
    {ZKFN_SSR_GetDeviceDataCount, "ZKFN_SSR_GetDeviceDataCount", SSR_GetDeviceDataCount},
    {ZKFN_SSR_GetDeviceData, "ZKFN_SSR_GetDeviceData", SSR_GetDeviceData},
    {ZKFN_RestartDevice, "ZKFN_RestartDevice", RestartDevice},
    GX_OPTION(ZKFN_GetSerialNumber, "ZKFN_GetSerialNumber", "~SerialNumber", "dwSerialNumber"),
    GX_OPTION(ZKFN_GetDeviceMAC, "ZKFN_GetDeviceMAC", "MAC", "sMAC"),
    {ZKFN_WaitFor, "ZKFN_WaitFor", WaitFor},
    GX_OPTION(ZKFN_GetVendor, "ZKFN_GetVendor", "~OEMVendor", "strVendor"),
    {ZKFN_ACUnlock, "ZKFN_ACUnlock", [](TGatrixClient &s, TGatrixCommand &c) { s.ACUnlock(c); }},
    {ZKFN_GetSysOptions, "ZKFN_GetSysOptions", GetSysOptions},
    {ZKFN_SetSysOptions, "ZKFN_SetSysOptions", SetSysOptions},
};

#undef GX_OPTION

// "/gatrix/transmit" without the terminal check: the hold is taken or released by the handler,
// which looks the terminal up itself.
const TGatrixEntry cTransmitAnyTerminalTable[] = {
    {ZKFN_DeviceExclusiveAccess, "ZKFN_DeviceExclusiveAccess", CoreExclusiveAccess},
};

template <std::size_t N> const TGatrixEntry *Find(const TGatrixEntry (&aTable)[N], int aCommand) {
  for (const TGatrixEntry &e : aTable)
    if (e.Command == aCommand) return &e;
  return nullptr;
}

} // namespace

namespace GXCommandTable {

const TGatrixEntry *FindGet(int aCommand) { return Find(cGetTable, aCommand); }
const TGatrixEntry *FindPost(int aCommand) { return Find(cPostTable, aCommand); }
const TGatrixEntry *FindTransmit(int aCommand) { return Find(cTransmitTable, aCommand); }
const TGatrixEntry *FindTransmitAnyTerminal(int aCommand) { return Find(cTransmitAnyTerminalTable, aCommand); }

} // namespace GXCommandTable
