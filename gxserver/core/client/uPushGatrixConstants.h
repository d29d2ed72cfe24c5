#pragma once
// Numbers of the client protocol ("/gatrix/"): the command numbers of the three dispatchers, the
// event numbers the sessions receive, and the verify modes of the terminals' users (TGXBioIdent).
#include <QChar>
#include <QString>

#include <cstdint>
#include <vector>

// --- core commands on "/gatrix/receive" (GET: query string; POST: query string and body)
constexpr int ZK_RESET = 4;
constexpr int ZK_READ_FINGER = 7;
constexpr int ZK_READ_FACE = 17;
constexpr int ZK_READ_PALM = 18;
constexpr int ZK_READ_FOTO = 19;
constexpr int ZK_CLEAR_DEVICE = 25;
constexpr int ZK_DELETE_KEY = 26;
constexpr int ZK_DOOR_CLOSED = 37;
constexpr int ZK_FREE_ACCESS = 39;
constexpr int ZK_RESTORE_ACCESS = 40;
constexpr int ZK_READ_CARD = 41;
constexpr int ZK_STOP_SIREN = 43;
constexpr int ZK_DIE = 53;
constexpr int ZK_OPEN_DOOR_COMMAND = 55;
constexpr int ZK_SYNC_KEYS = 88;
constexpr int ZK_SYNC_KEYS_DIFF = 89;
// Enrolment cancels of the core (never logged by name).
constexpr int ZK_CANCEL_FINGER = 241;
constexpr int ZK_CANCEL_FACE = 242;
constexpr int ZK_CANCEL_PALM = 243;
constexpr int ZK_WRITE_DELTA_KEY = 332;
constexpr int ZK_WRITE_PARAMS = 334;
constexpr int ZK_WRITE_IP_ID_DEV = 335;
constexpr int ZK_WRITE_PARAMS_DRIVERS = 336;
constexpr int ZK_CASH_PACK_PALM = 4093;
constexpr int ZK_CASH_PACK_FACE = 4094;
constexpr int ZK_CASH_PACK_FINGER = 4095;
constexpr int ZK_PUSH_DEVICE_LIST = 4096;
constexpr int ZK_PUSH_DEVICE_TYPE = 4098;

// --- SDK-shaped commands on "/gatrix/transmit"
constexpr int ZKFN_ClearData = 4100;
constexpr int ZKFN_IsTFTMachine = 4101;
constexpr int ZKFN_ClearKeeperData = 4102;
constexpr int ZKFN_SSR_DelUserTmp = 4103;
constexpr int ZKFN_DeleteUserInfoEx = 4106;
constexpr int ZKFN_CancelOperation = 4107;
constexpr int ZKFN_SSR_StopAlarm = 4108;
constexpr int ZKFN_ClearSLog = 4109;
constexpr int ZKFN_SSR_SetUserInfo = 4110;
constexpr int ZKFN_SetUserInfoEx = 4112;
constexpr int ZKFN_SetUserTZStr = 4114;
constexpr int ZKFN_ClearGLog = 4116;
constexpr int ZKFN_GetDeviceInfo = 4120;
constexpr int ZKFN_GetSysOption = 4121;
constexpr int ZKFN_GetDeviceTime = 4123;
constexpr int ZKFN_SetSysOption = 4127;
constexpr int ZKFN_GetProductCode = 4128;
constexpr int ZKFN_GetDoorState = 4129;
constexpr int ZKFN_GetFirmwareVersion = 4130;
constexpr int ZKFN_GetFireAlarmDoorState = 4131;
constexpr int ZKFN_FireAlarmOpenDoor = 4132;
constexpr int ZKFN_FireAlarmCloseDoor = 4133;
constexpr int ZKFN_ReadGeneralLogData = 4136;
constexpr int ZKFN_GetGeneralExtLogData = 4137;
constexpr int ZKFN_SSR_GetGeneralLogData = 4138;
constexpr int ZKFN_GetDeviceStatus = 4139;
constexpr int ZKFN_ReadSuperLogData = 4140;
constexpr int ZKFN_GetSuperLogData2 = 4141;
constexpr int ZKFN_SSR_GetSuperLogData = 4142;
constexpr int ZKFN_GetSDKVersion = 4143;
constexpr int ZKFN_EnableDevice = 4145;
constexpr int ZKFN_SetTZInfo = 4147;
constexpr int ZKFN_StartEnrollEx = 4149;
constexpr int ZKFN_SSR_DeleteEnrollData = 4151;
constexpr int ZKFN_SSR_GetDeviceDataCount = 4154;
constexpr int ZKFN_SSR_GetDeviceData = 4155;
constexpr int ZKFN_RestartDevice = 4157;
constexpr int ZKFN_SSR_SetDeviceData = 4166;
constexpr int ZKFN_SetUserValidDate = 4171;
constexpr int ZKFN_SetUserValidDateNew = 4172;
constexpr int ZKFN_SetUserTmpExStr = 4176;
constexpr int ZKFN_GetUserPalmStr = 4177;
constexpr int ZKFN_DelUserPalm = 4178;
constexpr int ZKFN_SetUserPalmStr = 4179;
constexpr int ZKFN_GetUserFaceStr = 4182;
constexpr int ZKFN_DelUserFace = 4183;
constexpr int ZKFN_SetUserFaceStr = 4184;
constexpr int ZKFN_GetSerialNumber = 4192;
constexpr int ZKFN_GetDeviceMAC = 4193;
constexpr int ZKFN_WaitFor = 4197;
constexpr int ZKFN_GetVendor = 4198;
constexpr int ZKFN_GetUserFotoStr = 4199;
constexpr int ZKFN_SetUserFotoStr = 4200;
constexpr int ZKFN_StartEnrollCard = 4201;
constexpr int ZKFN_ACUnlock = 4202;
constexpr int ZKFN_DeviceExclusiveAccess = 4203;
constexpr int ZKFN_StartEnrollQR = 4204;
constexpr int ZKFN_StartEnrollSpecQR = 4205;
constexpr int ZKFN_SetUserSpecQRInfo = 4206;
constexpr int ZKFN_GetSysOptions = 4207;
constexpr int ZKFN_SetSysOptions = 4208;
constexpr int ZKFN_SetUserAlcoholCheck = 4209;
constexpr int ZKFN_SetUserWiegandCode = 4210;
constexpr int ZKFN_TesmarTest = 65535;

// --- events queued for the sessions
constexpr int GX_EVENT_PASSAGE = 30;          // a door-open command of the core completed
constexpr int GX_EVENT_DEVICE_STATUS = 31;    // a terminal became (un)available to the session
constexpr int GX_EVENT_FIRE_ACCESS = 314;     // fire unlock state of a terminal
constexpr int GX_EVENT_MESSAGE = 3000;        // a server message (quoted text)
constexpr int GX_EVENT_SYNC_STATUS = 3010;    // status of a key synchronisation
constexpr int GX_EVENT_FILTER_MATCH = 4098;   // a terminal matched the session's filter
constexpr int GX_EVENT_NEW_SESSION = 4099;    // the session is new
constexpr int GX_EVENT_HOLD_ENDED = 4203;     // the server ended the session's exclusive hold

// Terminal status codes of the terminal list and of event 31.
constexpr int GX_STATUS_UNAVAILABLE = 250;
constexpr int GX_STATUS_AVAILABLE = 251;
// Param of event 314.
constexpr int GX_FIRE_UNLOCK_ACTIVE = 219;
constexpr int GX_FIRE_UNLOCK_INACTIVE = 30;

// ---------------------------------------------------------------------------------------------
// Verify modes: which credentials a terminal user's verify mode asks for. One table of 27 codes
// (not in code order) and, per kind, ranges of indices into it.
using TGXBytes = std::vector<std::uint8_t>;

struct TBioIdentMoveRec {
  int Index;
  int Count;
};
using TBioIdentMove = std::vector<TBioIdentMoveRec>;

class TGXBioIdent {
public:
  TGXBioIdent() = delete;

  static constexpr int TableSize = 27;
  static std::uint8_t Code(int aIndex);

  static const TBioIdentMove &FingerMoves();
  static const TBioIdentMove &FaceMoves();
  static const TBioIdentMove &PalmMoves();
  static const TBioIdentMove &CardMoves();
  static const TBioIdentMove &QRMoves();

  // The kind's codes in the order of its ranges.
  static TGXBytes Finger();
  static TGXBytes Face();
  static TGXBytes Palm();
  static TGXBytes Card();
  static TGXBytes QR();

  // Whether the code is among the kind's codes; a negative code never is, and a text that is not
  // a decimal number reads as -1.
  static bool CheckFinger(int aCode);
  static bool CheckFinger(const QString &aCode);
  static bool CheckFace(int aCode);
  static bool CheckFace(const QString &aCode);
  static bool CheckPalm(int aCode);
  static bool CheckPalm(const QString &aCode);
  static bool CheckCard(int aCode);
  static bool CheckCard(const QString &aCode);
  static bool CheckQR(int aCode);
  static bool CheckQR(const QString &aCode);

  // The codes of one range (stopping at the table's end); true when there is at least one.
  static bool Copy(int aIndex, int aCount, TGXBytes &vBytes);
  // The values as decimal joined by aSeparator; empty for no values.
  static QString BytesToStr(const TGXBytes &aBytes, QChar aSeparator);

  static TGXBytes Codes(const TBioIdentMove &aMoves);
  static bool Contains(const TBioIdentMove &aMoves, int aCode);
};
