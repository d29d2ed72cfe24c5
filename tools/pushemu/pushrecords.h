// What an emulated push terminal holds (users, templates, logs, door state) and the exact line
// formats in which real terminals upload those records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pushcommand.h"

namespace pushemu {

struct TPushUser {
  std::string Pin;
  std::string Name;
  std::string Privilege = "0";                  // Pri: 0 user, 2 enroller, 6 administrator, 14 super administrator
  std::string Password;
  std::string Card;
  std::string Group = "1";
  std::string TimeZones = "0000000000000000";   // TZ of the attendance family
  std::string Verify = "0";
  std::string ViceCard;
  std::string StartTime = "0";                  // access-control family validity
  std::string EndTime = "0";
  std::string Disable = "0";
  std::string Uid;                              // access-control family record number; given on insert when empty
  TFieldList Extra;                             // every other field the server sent, kept as sent
};

// Biometric type index shared by both families.
enum TBioType { btCommon = 0, btFinger = 1, btFace = 2, btVein = 7, btPalm = 8, btVisibleFace = 9 };

struct TPushTemplate {
  std::string Pin;
  int Type = btFinger;
  int No = 0;          // finger 0-9, face 0
  int Index = 0;       // template number within that body part
  int Valid = 1;
  int Duress = 0;
  std::string MajorVer = "10";
  std::string MinorVer = "0";
  int Format = 0;
  std::string Tmp;     // base64
};

struct TPushAttRecord {
  std::string Pin;
  std::string Time;                 // "YYYY-MM-DD hh:mm:ss"; empty = the terminal's clock when added
  int Status = 0;
  int Verify = 1;
  std::string WorkCode = "0";
  std::vector<std::string> Extra = {};  // fields after the two reserved ones (mask flag, temperature, ...)
};

struct TPushOperRecord {
  int Op = 0;
  std::string Operator = "0";
  std::string Time;                 // empty = the terminal's clock when added
  std::string Object = "0";
  std::string Value1 = "0";
  std::string Value2 = "0";
  std::string Value3 = "0";
};

struct TPushRtEvent {
  std::string Time;                 // empty = the terminal's clock when added
  std::string Pin = "0";
  std::string CardNo = "0";
  int EventAddr = 1;
  int Event = 0;
  int InOutStatus = 0;
  int VerifyType = 0;
  int Index = 0;                    // 0: numbered by the terminal
  std::string SiteCode = "0";
  std::string LinkId = "0";
};

struct TPushDoorState {
  std::string Time;                 // empty = the terminal's clock when sent
  std::string Sensor = "00";
  std::string Relay = "00";
  std::string Alarm = "0000000000000000";
};

// Line layout of attendance uploads: documents use LF; real terminals CR LF and a trailing TAB.
struct TLineStyle {
  bool CrLf = false;
  bool TrailingTab = false;
};

std::string AttLogLine(const TPushAttRecord& aRec);
std::string OperLogLine(const TPushOperRecord& aRec);
std::string AttUserLine(const TPushUser& aUser);
// "FP ...", "FACE ...", "FVEIN ..." or "BIODATA ..." by the template's type; aUnified forces BIODATA.
std::string AttTemplateLine(const TPushTemplate& aTmp, bool aUnified);
std::string AccUserLine(const TPushUser& aUser);
std::string AccTemplateV10Line(const TPushTemplate& aTmp, const std::string& aUid);
std::string AccBioDataLine(const TPushTemplate& aTmp);
std::string RtLogLine(const TPushRtEvent& aEvent, bool aSiteCode);
std::string RtStateLine(const TPushDoorState& aState);
std::string TransactionLine(const TPushRtEvent& aEvent, const std::string& aDeviceId);
std::string JoinLines(const std::vector<std::string>& aLines, TLineStyle aStyle);

// The vendor's seconds: every month counted as 31 days from 2000-01-01.
int64_t VendorSeconds(const std::string& aTime);
std::string VendorSecondsToText(int64_t aSeconds);

std::string Base64Encode(const std::string& aData);
// The bytes of a base64 text; empty for a text with characters outside the alphabet.
std::string Base64Decode(const std::string& aText);
std::string Md5Hex(const std::string& aData);   // lower-case hex

}  // namespace pushemu
