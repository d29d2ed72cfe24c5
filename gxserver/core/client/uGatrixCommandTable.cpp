/*
 * Routes client requests to the functions that carry them out: the number read from a request
 * picks an entry from a constant table, and the entry's function leaves its answer in the Reply of
 * a TGatrixCommand that the dispatcher keeps on its stack. ReceiveGet, ReceivePost and Transmit
 * fill that command, read its numbers, look up the entry, log it, run it and hand over to
 * FinishReply. An early entry departs from this order: its answer goes out before the function
 * runs, and FinishReply is skipped. A number that the route's tables lack reaches FinishReply with
 * an empty reply. The test command is also carried out here, from its checks to its timed series
 * of lines.
 */
#include "uGatrixCommandTable.h"

#include <cstddef>
#include <mutex>

#include "qvkHTTPMessages.h"
#include "qvkMemory.h"
#include "qvkTCPServer.h"
#include "uGXHiddenCallback.h"
#include "uGatrixCommandTools.h"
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
#include "uPushZKTecoDevice.h"
#include "uTextRules.h"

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
    // This scope ends before the wait below, so a client that reads slowly does not keep the
    // parent's lock. The count is an estimate that may be out of date by then: 1000 terminals give
    // 1000 * 200 + 256 = 200256 bytes.
    std::lock_guard<std::recursive_mutex> g(s.Parent()->Lock());
    expected = qint64(s.Parent()->ConnectedDeviceList()->Count()) * cListBytesPerTerminal + 256;
  }
  if (c.Sender && !c.Sender->WaitOutputRoom(expected, c.Sender->SendTimeout())) {
    // Without Data there is nothing to refuse through, and the command ends with an empty reply
    // alone.
    if (c.Data)
      c.Data->Refuse(c.Sender, QStringLiteral("the terminal list while the answers under way fill their room"),
                     "503 Service Unavailable", "Retry-After: 5\r\n");
    // The refusal is already the answer; the dispatcher still calls FinishReply after this, so no
    // list may be left in the reply.
    c.Reply.clear();
    return;
  }
  // Taken anew after the wait: the list is made from the terminals present now, not from those
  // counted above.
  std::lock_guard<std::recursive_mutex> g(s.Parent()->Lock());
  c.Reply = s.Parent()->ConnectedDeviceList()->ListAsJSON(s.ID(), c.Token);
}

// The filter writes its answer straight into c.Reply, which the dispatcher then passes to
// FinishReply. With no Data it gets a null request, as it also does from ZK_WRITE_IP_ID_DEV below.
void FilterDevices(TGatrixClient &s, TGatrixCommand &c) {
  s.SetDeviceFilter(c.Sender, c.Data ? c.Data->Request() : nullptr, c.Reply);
}

// The event carries the number of the enrolment that was cancelled, not that of the cancel
// command: ZK_CANCEL_FINGER adds an event for ZK_READ_FINGER. The cancel runs first, so the event
// is not in the list before the work is done.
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

// Both forms of the sync are early entries, so the client learns how they go from status events.
// The started event is added before any work, and the done event just when CoreSyncKeysDiff
// returns true; on false nothing more is added here.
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
       // The client has had its answer by now, as this entry is early, so what the filter says is
       // put in a local string and dropped.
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

// An entry holds a plain function pointer, and a lambda converts to one only if it captures
// nothing. So the option and the key cannot be passed in at run time and are pasted into a lambda
// of their own; both must be string literals for QStringLiteral. ZKFN_GetDeviceMAC, for example,
// becomes a lambda that calls ReadOptionCommand with "MAC" and "sMAC".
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
       // Three commands share DeleteUserByIndex and differ in where the index comes from:
       // dwFingerIndex here, the fixed text "12" for ZKFN_DeleteUserInfoEx, and dwBackupNumber for
       // ZKFN_SSR_DeleteEnrollData.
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
       // Here the request names the option, where the GX_OPTION entries have it fixed in the
       // table.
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

// Walks the table from the top, so of two entries with the same number the later one would not be
// reached. The array is taken by reference, which lets the compiler supply its length when entries
// are added. The pointer returned leads into a static table and stays valid while the program
// runs.
template <std::size_t N> const TGatrixEntry *Find(const TGatrixEntry (&aTable)[N], int aCommand) {
  for (const TGatrixEntry &e : aTable)
    if (e.Command == aCommand) return &e;
  return nullptr;
}

} // namespace

namespace GXCommandTable {

// A number may stand in several tables with different work behind it, so a dispatcher must ask the
// table of its own route. ZK_CANCEL_FINGER by GET cancels the enrolment and adds an event; by POST
// it adds the event alone.
const TGatrixEntry *FindGet(int aCommand) { return Find(cGetTable, aCommand); }
const TGatrixEntry *FindPost(int aCommand) { return Find(cPostTable, aCommand); }
const TGatrixEntry *FindTransmit(int aCommand) { return Find(cTransmitTable, aCommand); }
const TGatrixEntry *FindTransmitAnyTerminal(int aCommand) { return Find(cTransmitAnyTerminalTable, aCommand); }

} // namespace GXCommandTable

// =============================================================================================
// The session's dispatchers: they read a request's command, find it in the tables and run it.
// They live here, with the tables, so that the session's own unit knows no handler.

namespace {

const QString cEmptyReply = QStringLiteral("[]");

// The outer quotes are added after the normalizing, so they are not treated as part of the text.
QString Quoted(const QString &S) { return QLatin1Char('"') + TqvkObject::NormalizeJSONString(S) + QLatin1Char('"'); }

// CommandID and DeviceID as the dispatchers read them.
void ReadNumbers(TGatrixCommand &c, const TStringList &aParams) {
  // Cmd and Token are made again from the parsed numbers, so replies repeat a number rather than
  // whatever text the client sent. A CommandID that is missing or does not parse becomes -1, and
  // such a DeviceID becomes "0".
  c.Command = DecimalToIntDef(aParams.Values(QStringLiteral("CommandID")), -1);
  c.Cmd = QString::number(c.Command);
  c.Token = QString::number(DecimalToIntDef(aParams.Values(QStringLiteral("DeviceID")), 0));
}

// A command over Sender's request: its parameters (aNone when there is no request).
void BeginCommand(TGatrixCommand &c, const TGXServerContext *aContext, TqvkTCPBlockSocket *Sender, TqvkHTTPData *Data,
                  TqvkCustomStrings &aNone) {
  c.Context = aContext;
  c.Sender = Sender;
  c.Data = Data;
  TqvkHTTPClientHeader *request = Data ? Data->Request() : nullptr;
  // Params is a borrowed pointer, into the request or to the caller's empty list. The caller must
  // keep that list alive as long as c, which is why the dispatchers declare it as a local beside
  // c.
  c.Params = request ? static_cast<TqvkCustomStrings *>(request->Params()) : &aNone;
}

} // namespace

// A GET without parameters is a poll and takes the waiting events; one with parameters is a
// command. The Early flag is not looked at on this route, so setting it in cGetTable would have no
// effect.
void TGatrixClient::ReceiveGet(TqvkTCPBlockSocket *Sender, TqvkHTTPData *Data) {
  TGatrixCommand c;
  TqvkCustomStrings none;
  BeginCommand(c, Context(), Sender, Data, none);
  if (c.Params->Count() == 0) {
    // The poll.
    c.Reply = FEventList->GetText();
    // A text of fewer than three characters, such as "[]", counts as no events. CoreLogs is then
    // called, and if it returns true the list is read again, so that events it added go out with
    // this poll instead of the next.
    if (c.Reply.size() < 3 && CoreLogs()) c.Reply = FEventList->GetText();
    FinishReply(c, 0);
    return;
  }
  ReadNumbers(c, *c.Params);
  if (c.Command == ZK_DIE) {
    LogAccepted(QStringLiteral("ZK_DIE"), c.Command);
    // The answer is sent before ClientDie is called, and the method returns right after it without
    // touching the session again. Keep this order if anything is added here.
    SendToClient(Sender, Data, cEmptyReply);
    if (FParent) FParent->ClientDie();
    return;
  }
  if (const TGatrixEntry *e = GXCommandTable::FindGet(c.Command)) {
    // Entries without a name, such as the cancels, run without being logged.
    if (e->Name) LogAccepted(QLatin1String(e->Name), c.Command);
    e->Run(*this, c);
  }
  FinishReply(c, c.Command);
}

// The numbers come from the request's own parameters and not from the body, which is left unread
// for the handler. Transmit does the opposite and takes its parameters from the body.
void TGatrixClient::ReceivePost(TqvkTCPBlockSocket *Sender, TqvkHTTPData *Data) {
  TGatrixCommand c;
  TqvkCustomStrings none;
  BeginCommand(c, Context(), Sender, Data, none);
  ReadNumbers(c, *c.Params);
  if (const TGatrixEntry *e = GXCommandTable::FindPost(c.Command)) {
    if (e->Name) LogAccepted(QLatin1String(e->Name), c.Command);
    // From here the client no longer waits, so an early handler may take long. It still gets
    // c.Data, and it has to report through events, since a text it leaves in c.Reply is not sent.
    if (e->Early) ReplyEarly(c);
    e->Run(*this, c);
    // ReplyEarly has already answered, so FinishReply must not answer a second time.
    if (e->Early) return;
  }
  FinishReply(c, c.Command);
}

// The body's lines are the parameters, looked up by name. They are put in a local list that
// c.Params points to, so handlers may use them until this method returns.
void TGatrixClient::Transmit(TqvkTCPBlockSocket *Sender, TqvkHTTPData *Data) {
  TGatrixCommand c;
  c.Context = Context();
  c.Sender = Sender;
  c.Data = Data;
  TqvkCustomStrings lines;
  c.Params = &lines;
  // Line by line: the body is never held as one whole text beside its bytes and its lines.
  QStringList body = Data ? DecodeTextLines(Data->Bytes()) : QStringList();
  if (body.isEmpty()) {
    // An empty body is answered as command 0 for terminal 0. It does not pass through ReadNumbers,
    // which would make the command -1.
    c.Command = 0;
    c.Cmd = QStringLiteral("0");
    c.Token = QStringLiteral("0");
    FinishReply(c, 0);
    return;
  }
  // Made to measure: a list grown a line at a time holds up to twice the room it needs.
  lines.SetCapacity(int(body.size()));
  lines.AddStrings(body);
  // The handlers read from lines, so this second list need not live on while a command runs, which
  // may take as long as a terminal's reply.
  body.clear();
  ReadNumbers(c, lines);
  // A client that has gone by now gave the request up (its wait ran out, or its user cancelled):
  // carried out late, it would change a terminal after the client went on as if it had not, and
  // after what the client did next.
  if (Sender && Sender->PeerGone()) {
    Log({QStringLiteral("Команда не выполнена: клиент не дождался ответа"), c.Cmd});
    // There is no FinishReply here, as nobody is left to read it. The test stands before the
    // switch so that it holds for ZK_DIE and the test command too.
    return;
  }
  switch (c.Command) {
  case ZK_DIE:
    LogAccepted(QStringLiteral("ZK_DIE"), c.Command);
    SendToClient(Sender, Data, cEmptyReply);
    if (FParent) FParent->ClientDie();
    return;
  case ZKFN_TesmarTest:
    // The result is not tested, because a test of type "sys" needs no terminal. TestDeviceCommand
    // reports a missing one itself.
    FindDevice(c.Token, c.Device);
    LogAccepted(QStringLiteral("ZKFN_TesmarTest"), c.Command);
    TestCommand(c);
    break;
  default:
    // This table is asked first because its commands must run even when FindDevice would find no
    // terminal. For the others FindDevice also fills c.Device for the handler, and is called just
    // when the number is known. A known command whose terminal is not found is neither logged nor
    // run, and its reply stays empty. The names are used without a null test, so entries of both
    // tables need one.
    if (const TGatrixEntry *e = GXCommandTable::FindTransmitAnyTerminal(c.Command)) {
      LogAccepted(QLatin1String(e->Name), c.Command);
      e->Run(*this, c);
    } else if (const TGatrixEntry *e = GXCommandTable::FindTransmit(c.Command); e && FindDevice(c.Token, c.Device)) {
      LogAccepted(QLatin1String(e->Name), c.Command);
      e->Run(*this, c);
    }
    break;
  }
  FinishReply(c, c.Command);
}

// =============================================================================================
// Handlers of the dispatchers

void TGatrixClient::ACUnlock(TGatrixCommand &c) {
  // A Delay of 5 gives "UNLOCKTIME=5". A delay that is missing, unreadable, zero or negative sends
  // the opening with an empty argument.
  const int delay = DecimalToIntDef(c.Param(QStringLiteral("Delay")), 0);
  const QString argument = delay > 0 ? QStringLiteral("UNLOCKTIME=") + QString::number(delay) : QString();
  // A door the queue did not take an opening for stays shut.
  const bool queued = c.Device && c.Device->CommandControl(zkccDoor, QStringLiteral("opendoor"), argument);
  // Nothing here waits for the terminal: the result tells whether the opening was queued, not
  // whether the door opened.
  c.Reply = MakeCommandResult(c.Context, c.Cmd, c.Token, GXCommands::ControlAnswer(c.Device, queued));
}

// Reports success without sending the terminal anything; FindDevice has already found it by the
// time this runs.
void TGatrixClient::EnableDevice(TGatrixCommand &c) { c.Reply = MakeCommandResult(c.Context, c.Cmd, c.Token, 0); }

namespace {

// The Hint member is left out altogether when there is no hint: ErrorObject("Device not found!")
// gives {"Error":"Device not found!"}.
QString ErrorObject(const char *aError, const char *aHint = nullptr) {
  QString r = QStringLiteral("{\"Error\":") + Quoted(QLatin1String(aError));
  if (aHint) r += QStringLiteral(",\"Hint\":") + Quoted(QLatin1String(aHint));
  return r + QLatin1Char('}');
}

// "hh:mm:ss" of whole seconds (hours may pass 99).
QString TotalTime(qint64 aSeconds) {
  // A negative span counts as zero. For 3725 seconds: 3725 / 3600 = 1 hour, the remaining 125 / 60
  // = 2 minutes, and 3725 % 60 = 5 seconds, so "01:02:05".
  if (aSeconds < 0) aSeconds = 0;
  return PadWithZeros(QString::number(aSeconds / 3600), 2) + QLatin1Char(':') +
         PadWithZeros(QString::number(aSeconds % 3600 / 60), 2) + QLatin1Char(':') +
         PadWithZeros(QString::number(aSeconds % 60), 2);
}

// The markers are found in any letter case and as often as they occur. With number 7,
// "ID=[$i][$ht]No=[$I]" becomes "ID=7", a tab and "No=7".
QString ExpandTestLine(const QString &aBody, int aNumber) {
  QString r = aBody;
  r.replace(QStringLiteral("[$i]"), QString::number(aNumber), Qt::CaseInsensitive);
  r.replace(QStringLiteral("[$ht]"), QStringLiteral("\t"), Qt::CaseInsensitive);
  r.replace(QStringLiteral("[$lf]"), QStringLiteral("\n"), Qt::CaseInsensitive);
  return r;
}

} // namespace

// Sends the body once for each number from aFrom to aTo and waits for the reply to the last line.
// Both results are set on each way out: -1 with an error object when there is no terminal,
// otherwise 0 or -1 depending on whether that reply came.
void TGatrixClient::TestDeviceCommand(TGatrixCommand &c, const QString &aBody, int aPackSize, int aFrom, int aTo,
                                      int aTimeout, int &vResult, QString &vData) {
  if (!c.Device) {
    vResult = -1;
    vData = ErrorObject("Device not found!");
    return;
  }
  QStringList lines;
  // The counter is wider than aTo, so the loop also ends when aTo is the largest int; an int
  // counter would overflow there.
  for (qint64 i = aFrom; i <= aTo; ++i) lines << ExpandTestLine(aBody, int(i));
  const QString id = QStringLiteral("tst") + c.Cmd;
  // The wall clock gives the times shown in the answer and the monotonic one the duration, which a
  // change of the system time would otherwise distort.
  const TDateTime start = Context()->Clock().WallNow();
  const std::int64_t startMs = Context()->Clock().MonotonicMs();
  // Every line but the last goes in packages; the last one is timed on its own, and since the
  // terminal runs its commands in order, its reply means the whole series was done.
  if (lines.size() > 1) {
    TStringList package;
    for (int i = 0; i < lines.size() - 1; ++i) {
      package.Add(lines[i]);
      // The second condition sends the rest that does not fill a package. Seven lines with a pack
      // size of 4 go as packages of 4 and 2, with IDs ending in 4 and 6, and the seventh line
      // follows alone under the bare ID.
      if (package.Count() >= aPackSize || i == lines.size() - 2) {
        c.Device->AddCommand(id + QString::number(i + 1), &package);
        package.Clear();
      }
    }
  }
  const QString last = lines.isEmpty() ? QString() : lines.last();
  // The waiter is made first because its callback enters the queue together with the line. If the
  // queue does not take the line, the wait is skipped and the outcome is the same as for no reply.
  auto waiter = TGXHiddenCallback::Create(c.Device, QStringList{last}, aTimeout);
  bool replied = false;
  if (c.Device->AddCommand(id, last, waiter->Callback()))
    replied = waiter->WaitReply();
  const TDateTime finish = Context()->Clock().WallNow();
  vResult = replied ? 0 : -1;
  // Both openings start the same object; the one for no reply adds its Error member and a comma
  // before TimeStart. The total is cut to whole seconds, so 1999 ms shows as "00:00:01".
  vData = (replied ? QStringLiteral("{") : QStringLiteral("{\"Error\":\"Timeout\",")) +
          QStringLiteral("\"TimeStart\":") + Quoted(FormatDateTime(QStringLiteral("yyyy.mm.dd hh:nn:ss"), start)) +
          QStringLiteral(",\"TimeFinish\":") + Quoted(FormatDateTime(QStringLiteral("yyyy.mm.dd hh:nn:ss"), finish)) +
          QStringLiteral(",\"TimeTotal\":") + Quoted(TotalTime((Context()->Clock().MonotonicMs() - startMs) / 1000)) +
          QStringLiteral(",\"Answer\":") + Quoted(waiter->ResultText()) + QLatin1Char('}');
}

// The checks run in order and the first that fails sets the reply and returns, before anything is
// sent to a terminal. The password is checked first, so without it a client learns nothing about
// the other parameters.
void TGatrixClient::TestCommand(TGatrixCommand &c) {
  auto fail = [this, &c](const QString &aData) { c.Reply = MakeCommandResult(c.Context, c.Cmd, c.Token, -1, aData); };
  const QString password = Context()->Config().TestPassword;
  // An empty TestPassword in the configuration turns the command off. Otherwise the parameter must
  // be that password, a colon and the terminal's number, so what is accepted for terminal 12 ends
  // in ":12" and does not fit another terminal.
  if (password.isEmpty() || c.Param(QStringLiteral("Password")) != password + QLatin1Char(':') + c.Token)
    return fail(ErrorObject("Access denied!"));
  const QString body = c.Param(QStringLiteral("Body"));
  if (TqvkCustomStrings::Trim(body).isEmpty()) return fail(ErrorObject("'Body' parameter does not exists!"));

  const QString typeText = c.Param(QStringLiteral("Type")).toLower();
  // The type may be a number or a word judged by its first letters: "2" and "Database" do not both
  // work, but "2" and "db" do, and "device" counts as "dev". A number above 2 passes the check
  // below and ends in the default branch of the switch.
  int type = DecimalToIntDef(typeText, -1);
  if (type < 0) {
    if (typeText.startsWith(QLatin1String("dev")))
      type = 0;
    else if (typeText.startsWith(QLatin1String("sys")))
      type = 1;
    else if (typeText.startsWith(QLatin1String("db")))
      type = 2;
  }
  if (type < 0) return fail(ErrorObject("'Type' parameter does not valid!", "Use values: dev, sys, db"));
  const int packSize = DecimalToIntDef(c.Param(QStringLiteral("PackSize")), 1);
  if (packSize < 1 || packSize > 255)
    return fail(ErrorObject("'PackSize' parameter does not valid!", "Use values from 1 to 255"));
  const int from = DecimalToIntDef(c.Param(QStringLiteral("From")), 1);
  if (from <= 0) return fail(ErrorObject("'From' parameter does not valid!", "Use value > 0"));
  const int to = DecimalToIntDef(c.Param(QStringLiteral("To")), from);
  if (to < from) return fail(ErrorObject("'From' parameter does not valid!", "Use value >= 'From' parameter value"));
  // Every line of the series is built and queued at once: the count is bounded.
  const int maxLines = Context()->Config().TestMaxLines;
  // Both ends count: From 5 and To 14 make 14 - 5 + 1 = 10 lines.
  if (qint64(to) - from + 1 > maxLines)
    return fail(ErrorObject("'To' parameter does not valid!", "Use at most TestMaxLines lines from 'From'"));
  const int timeout = DecimalToIntDef(c.Param(QStringLiteral("Timeout")), 0);
  const QString asEventText = c.Param(QStringLiteral("AsEvent"));
  // Besides "true", a number whose low byte is not zero asks for an event: 1 does, while 256 does
  // not, as 256 & 0xFF is 0.
  const bool asEvent = asEventText.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 ||
                       (DecimalToIntDef(asEventText, 0) & 0xFF) != 0;

  if (asEvent) {
    // The client is let go before the test runs, so it does not wait through the series. The
    // closed socket means that the outcome can reach it just through the event list.
    SendToClient(c.Sender, c.Data,
                 MakeCommandResult(c.Context, c.Cmd, c.Token, 0, QStringLiteral("{\"Hint\":\"The result will be returned as an event!\"}")));
    if (c.Sender) c.Sender->CloseSocket();
  }
  // Failure is the starting value, so the branches that set nothing but an error text report -1.
  int result = -1;
  QString data;
  switch (type) {
  case 0:
    TestDeviceCommand(c, body, packSize, from, to, timeout, result, data);
    // The series' lines are gone once the terminal took them: their memory goes back too.
    qvkReleaseFreeMemory();
    break;
  case 1:
    // The one system test there is: it returns the parent's text made for this session's ID, and
    // needs a parent to ask.
    if (TqvkCustomStrings::Trim(body).compare(QLatin1String("clients"), Qt::CaseInsensitive) == 0 && FParent) {
      result = 0;
      data = FParent->GetText(FID);
    } else {
      data = ErrorObject("Unknow command!");
    }
    break;
  default:
    // No database test is defined.
    data = ErrorObject("Unknow command!");
    break;
  }
  if (asEvent) {
    FEventList->Add(c.Command, c.TokenValue(), result, QString(), data);
    // The hint was already sent as the answer, so nothing may be left for the FinishReply that
    // Transmit calls next.
    c.Reply.clear();
  } else {
    c.Reply = MakeCommandResult(c.Context, c.Cmd, c.Token, result, data);
  }
}
