/*
 * Turns the emulated terminal's records into tab-separated upload lines, and holds the time,
 * base64 and MD5 conversions beside them. Each line builder takes one record and returns a line
 * without its line end; JoinLines then adds the ends and forms one body. Key spelling and letter
 * case differ between the formats and are part of the output. No state is kept between calls.
 */
#include "pushrecords.h"

#include <openssl/evp.h>

#include <cstdio>

namespace pushemu {

namespace {

std::string Num(int aValue) {
  return std::to_string(aValue);
}

}  // namespace

// The two literal zeros stand even when Extra is empty, so extra values start at the eighth field.
std::string AttLogLine(const TPushAttRecord& aRec) {
  std::string line = aRec.Pin + "\t" + aRec.Time + "\t" + Num(aRec.Status) + "\t" + Num(aRec.Verify) + "\t" +
                     aRec.WorkCode + "\t0\t0";
  for (const auto& e : aRec.Extra)
    line += "\t" + e;
  return line;
}

// A space, not a tab, follows the keyword; the seven values after it are told apart by position
// alone, so their order matters.
std::string OperLogLine(const TPushOperRecord& aRec) {
  return "OPLOG " + Num(aRec.Op) + "\t" + aRec.Operator + "\t" + aRec.Time + "\t" + aRec.Object + "\t" +
         aRec.Value1 + "\t" + aRec.Value2 + "\t" + aRec.Value3;
}

// Leaves out StartTime, EndTime, Disable, Uid and Extra; all but Extra appear in AccUserLine
// instead.
std::string AttUserLine(const TPushUser& aUser) {
  return "USER PIN=" + aUser.Pin + "\tName=" + aUser.Name + "\tPri=" + aUser.Privilege + "\tPasswd=" +
         aUser.Password + "\tCard=" + aUser.Card + "\tGrp=" + aUser.Group + "\tTZ=" + aUser.TimeZones +
         "\tVerify=" + aUser.Verify + "\tViceCard=" + aUser.ViceCard;
}

std::string AttTemplateLine(const TPushTemplate& aTmp, bool aUnified) {
  // Length of the base64 text, not of the decoded bytes: "TWE=" counts as 4, though it holds 2
  // bytes.
  const std::string size = std::to_string(aTmp.Tmp.size());
  // This line has no duress key, so a duress finger is marked by Valid=3, whatever Valid holds.
  if (!aUnified && aTmp.Type == btFinger)
    return "FP PIN=" + aTmp.Pin + "\tFID=" + Num(aTmp.No) + "\tSize=" + size + "\tValid=" +
           Num(aTmp.Duress ? 3 : aTmp.Valid) + "\tTMP=" + aTmp.Tmp;
  // FID comes from Index here, while the finger and vein lines take it from No.
  if (!aUnified && aTmp.Type == btFace)
    return "FACE PIN=" + aTmp.Pin + "\tFID=" + Num(aTmp.Index) + "\tSIZE=" + size + "\tVALID=" + Num(aTmp.Valid) +
           "\tTMP=" + aTmp.Tmp;
  if (!aUnified && aTmp.Type == btVein)
    return "FVEIN Pin=" + aTmp.Pin + "\tFID=" + Num(aTmp.No) + "\tIndex=" + Num(aTmp.Index) + "\tSize=" + size +
           "\tValid=" + Num(aTmp.Valid) + "\tTmp=" + aTmp.Tmp;
  // Also reached by types without a line of their own, such as btPalm. Duress has its own key, so
  // Valid goes out unchanged.
  return "BIODATA Pin=" + aTmp.Pin + "\tNo=" + Num(aTmp.No) + "\tIndex=" + Num(aTmp.Index) + "\tValid=" +
         Num(aTmp.Valid) + "\tDuress=" + Num(aTmp.Duress) + "\tType=" + Num(aTmp.Type) + "\tMajorVer=" +
         aTmp.MajorVer + "\tMinorVer=" + aTmp.MinorVer + "\tFormat=" + Num(aTmp.Format) + "\tTmp=" + aTmp.Tmp;
}

std::string AccUserLine(const TPushUser& aUser) {
  return "user uid=" + aUser.Uid + "\tcardno=" + aUser.Card + "\tpin=" + aUser.Pin + "\tpassword=" +
         aUser.Password + "\tgroup=" + aUser.Group + "\tstarttime=" + aUser.StartTime + "\tendtime=" +
         aUser.EndTime + "\tname=" + aUser.Name + "\tprivilege=" + aUser.Privilege + "\tdisable=" + aUser.Disable +
         "\tverify=" + aUser.Verify;
}

// The uid is a parameter because the template record carries only the pin. Duress finger 3 goes
// out as fingerid=19.
std::string AccTemplateV10Line(const TPushTemplate& aTmp, const std::string& aUid) {
  // Duress fingers are reported as finger number + 16 with valid=1.
  const int finger = aTmp.Duress ? aTmp.No + 16 : aTmp.No;
  return "templatev10 size=" + std::to_string(aTmp.Tmp.size()) + "\tuid=" + aUid + "\tpin=" + aTmp.Pin +
         "\tfingerid=" + Num(finger) + "\tvalid=" + Num(aTmp.Duress ? 1 : aTmp.Valid) + "\ttemplate=" + aTmp.Tmp +
         "\tresverd=\tendtag=";
}

// Same fields and order as the BIODATA line, but with lower-case keys.
std::string AccBioDataLine(const TPushTemplate& aTmp) {
  return "biodata pin=" + aTmp.Pin + "\tno=" + Num(aTmp.No) + "\tindex=" + Num(aTmp.Index) + "\tvalid=" +
         Num(aTmp.Valid) + "\tduress=" + Num(aTmp.Duress) + "\ttype=" + Num(aTmp.Type) + "\tmajorver=" +
         aTmp.MajorVer + "\tminorver=" + aTmp.MinorVer + "\tformat=" + Num(aTmp.Format) + "\ttmp=" + aTmp.Tmp;
}

// With aSiteCode, the two additional fields go between cardno and eventaddr rather than at the
// end.
std::string RtLogLine(const TPushRtEvent& aEvent, bool aSiteCode) {
  std::string line = "time=" + aEvent.Time + "\tpin=" + aEvent.Pin + "\tcardno=" + aEvent.CardNo;
  if (aSiteCode)
    line += "\tsitecode=" + aEvent.SiteCode + "\tlinkid=" + aEvent.LinkId;
  line += "\teventaddr=" + Num(aEvent.EventAddr) + "\tevent=" + Num(aEvent.Event) + "\tinoutstatus=" +
          Num(aEvent.InOutStatus) + "\tverifytype=" + Num(aEvent.VerifyType) + "\tindex=" + Num(aEvent.Index);
  return line;
}

std::string RtStateLine(const TPushDoorState& aState) {
  return "time=" + aState.Time + "\tsensor=" + aState.Sensor + "\trelay=" + aState.Relay + "\talarm=" + aState.Alarm;
}

// Reports the same event type as RtLogLine under other keys: EventAddr becomes doorid and
// VerifyType becomes verified. A time that VendorSeconds cannot read goes out as 0.
std::string TransactionLine(const TPushRtEvent& aEvent, const std::string& aDeviceId) {
  return "transaction cardno=" + aEvent.CardNo + "\tpin=" + aEvent.Pin + "\tverified=" + Num(aEvent.VerifyType) +
         "\tdoorid=" + Num(aEvent.EventAddr) + "\teventtype=" + Num(aEvent.Event) + "\tinoutstate=" +
         Num(aEvent.InOutStatus) + "\ttime_second=" + std::to_string(VendorSeconds(aEvent.Time)) + "\tindex=" +
         Num(aEvent.Index) + "\tsitecode=" + aEvent.SiteCode + "\tdevid=" + aDeviceId;
}

// The last line gets its end too, and an empty list gives "". With both style flags on, "a"
// becomes "a\t\r\n".
std::string JoinLines(const std::vector<std::string>& aLines, TLineStyle aStyle) {
  std::string body;
  for (const auto& line : aLines) {
    body += line;
    if (aStyle.TrailingTab)
      body += '\t';
    body += aStyle.CrLf ? "\r\n" : "\n";
  }
  return body;
}

// "2000-02-01 00:00:00" gives 31 days * 86400 = 2678400. All six numbers must be present, else the
// result is 0, which is also the value of 2000-01-01 00:00:00.
int64_t VendorSeconds(const std::string& aTime) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  if (std::sscanf(aTime.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s) != 6)
    return 0;
  return ((int64_t(y - 2000) * 12 * 31 + (mo - 1) * 31 + (d - 1)) * 86400) + (h * 60 + mi) * 60 + s;
}

// Peels off the units from seconds up to years, the reverse of VendorSeconds, and expects a
// non-negative count. 2678400 leaves 31 days after the time of day: 31 % 31 + 1 is day 1, 31 / 31
// = 1 makes month 2. Day and month are stored from 0, hence the + 1.
std::string VendorSecondsToText(int64_t aSeconds) {
  const int s = int(aSeconds % 60);
  aSeconds /= 60;
  const int mi = int(aSeconds % 60);
  aSeconds /= 60;
  const int h = int(aSeconds % 24);
  aSeconds /= 24;
  const int d = int(aSeconds % 31) + 1;
  aSeconds /= 31;
  const int mo = int(aSeconds % 12) + 1;
  aSeconds /= 12;
  const int y = int(aSeconds) + 2000;
  char buffer[32];
  std::snprintf(buffer, sizeof(buffer), "%04d-%02d-%02d %02d:%02d:%02d", y, mo, d, h, mi, s);
  return buffer;
}

std::string Base64Encode(const std::string& aData) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < aData.size(); i += 3) {
    // The casts keep bytes above 127 from sign-extending into their neighbours' bits.
    const unsigned v = (unsigned char)aData[i] << 16 | (unsigned char)aData[i + 1] << 8 | (unsigned char)aData[i + 2];
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  // One or two bytes may be left over; padding fills the group to four characters. "M" gives
  // "TQ==" and "Ma" gives "TWE=".
  if (i + 1 == aData.size()) {
    const unsigned v = (unsigned char)aData[i] << 16;
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == aData.size()) {
    const unsigned v = (unsigned char)aData[i] << 16 | (unsigned char)aData[i + 1] << 8;
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// Collects 6 bits per character and emits a byte once 8 are pending. Decoding stops at the first
// "="; a line break or space counts as outside the alphabet and empties the result.
std::string Base64Decode(const std::string& aText) {
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (char c : aText) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else if (c == '=') break;
    else return std::string();
    // Only the lowest count bits are still pending; older ones drop off the top of the unsigned
    // value.
    bits = bits << 6 | unsigned(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += char((bits >> count) & 0xFF);
    }
  }
  return out;
}

// The digest has 16 bytes, so the text has 32 characters, high half of each byte first.
std::string Md5Hex(const std::string& aData) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(aData.data(), aData.size(), digest, &length, EVP_md5(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < length; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

}  // namespace pushemu
