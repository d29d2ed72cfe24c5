/*
 * Keeps the whole state of one emulated terminal in memory and turns each request packet into the
 * packets that answer it. Process checks the packet against the session, runs the command and
 * returns a TResult; sending, pausing, ending the session and running an enrolment are left to the
 * caller. Records go through EncodeUser, DecodeUser and Dataset, while long answers go through
 * SliceAnswer. The terminal's tables are shared by its sessions under FLock: the entry points take
 * it, and helpers such as UserById, Dataset, StoreTemplate and AddOp rely on it being held
 * already. The setters, getters and FillMadeUp reach the same tables without a packet.
 */
#include "zkterminal.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <thread>

namespace zkemu {

namespace {

// Largest payload of one CMD_DATA packet over TCP: 100000 bytes go out as 65472 and 34528.
constexpr size_t TcpSlice = 65472;
// The same limit for a UDP session: 2500 bytes go out as 1024, 1024 and 452.
constexpr size_t UdpPiece = 1024;

// The explicit length 4 is needed because the literal starts with a zero byte and would otherwise
// make an empty string. Seven times four gives the 28 bytes that CMD_TZ_RRQ and CMD_TZ_WRQ expect
// of a zone.
std::string AlwaysZone() {
  std::string z;
  for (int d = 0; d < 7; ++d) z += std::string("\x00\x00\x17\x3B", 4);
  return z;
}

// The terminal's clock is the host's clock plus an offset in seconds, so a clock that was set
// keeps running without a timer. localtime_r fills a buffer of the caller's, so threads do not
// share a result.
TTime LocalNow(int64_t aOffset) {
  const std::time_t now = std::time(nullptr) + aOffset;
  std::tm tm{};
  localtime_r(&now, &tm);
  TTime t;
  // A tm counts years from 1900 and months from 0, while TTime holds the plain calendar numbers.
  t.Year = tm.tm_year + 1900;
  t.Month = tm.tm_mon + 1;
  t.Day = tm.tm_mday;
  t.Hour = tm.tm_hour;
  t.Minute = tm.tm_min;
  t.Second = tm.tm_sec;
  return t;
}

// The reverse of LocalNow: the fields are read as local time of the host's zone, so the difference
// to time() can serve as an offset.
int64_t ToEpoch(const TTime& aTime) {
  std::tm tm{};
  tm.tm_year = aTime.Year - 1900;
  tm.tm_mon = aTime.Month - 1;
  tm.tm_mday = aTime.Day;
  tm.tm_hour = aTime.Hour;
  tm.tm_min = aTime.Minute;
  tm.tm_sec = aTime.Second;
  // Lets mktime find out itself whether daylight saving applies; with 0 a summer time would come
  // out an hour off in zones that have it.
  tm.tm_isdst = -1;
  return int64_t(std::mktime(&tm));
}

// A made-up but stable fingerprint template for a user's finger.
std::string FakeTemplate(const std::string& aUserId, uint8_t aFinger, size_t aSize) {
  std::string t(aSize, '\0');
  // An FNV-1a hash of the user ID, mixed with the finger, seeds the generator below, so the same
  // user and finger give the same bytes on every run.
  uint32_t x = 2166136261u;
  for (char c : aUserId) x = (x ^ uint8_t(c)) * 16777619u;
  x ^= aFinger;
  for (size_t i = 0; i < aSize; ++i) {
    // A linear congruential step. The byte is taken from bits 16 to 23, because the low bits of
    // such a generator repeat after a short period.
    x = x * 1103515245u + 12345u;
    t[i] = char((x >> 16) & 0xFF);
  }
  // Writes byte 0 whatever the size, so aSize must be at least 1; the callers here pass 512.
  t[0] = 'Z';  // never all zeros
  return t;
}

}  // namespace

TTerminal::TTerminal(TTerminalSettings aSettings) : FSettings(std::move(aSettings)) {
  // Most entries are just served by CMD_OPTIONS_RRQ, but three steer other code: "~Platform" is a
  // possible answer to CMD_GET_VERSION, "~PIN2Width" sets the width of the user ID in enrolment
  // events, and "LockFunOn" decides whether access settings may be written.
  FOptions = {
      {"~SerialNumber", "GXEMU0000001"},
      {"~Platform", "ZMM220_TFT"},
      {"~DeviceName", "SF10"},
      {"~OEMVendor", "ZKTeco Inc."},
      {"~ProductTime", "2019-04-17 10:00:00"},
      {"MAC", "00:17:61:12:34:56"},
      {"~OS", "1"},
      {"~ZKFPVersion", "10"},
      {"ZKFaceVersion", "0"},
      {"FaceFunOn", "0"},
      {"FingerFunOn", "1"},
      {"WorkCode", "0"},
      {"~PIN2Width", "9"},
      {"~SSR", "1"},
      {"~ExtendFmt", "1"},
      {"~UserExtFmt", "1"},
      {"CompatOldFirmware", "0"},
      {"IPAddress", "127.0.0.1"},
      {"NetMask", "255.0.0.0"},
      {"GATEIPAddress", "0.0.0.0"},
      {"DHCP", "0"},
      {"TCPPort", "4370"},
      {"UDPPort", "4370"},
      {"DeviceID", "1"},
      {"LockOn", "5"},
      {"VOLUME", "67"},
      {"DSM", "1"},
      {"ODD", "10"},
      {"LockFunOn", "2"},
      {"BiometricType", "01000000000"},
      {"IclockSvrFun", "0"},
      {"~IsOnlyRFMachine", "0"},
      {"~RFCardOn", "1"},
      {"BuildVersion", "Ver 6.60 Apr 17 2019 build 3.4.1"},
      {"SDKBuild", "0"},
  };
  // Zone 1 exists from the start, and CMD_CLEAR_ACC puts it back.
  FTimeZones[1] = AlwaysZone();
  // Starts from the low 16 bits of the clock, so that terminals created at different seconds tend
  // to hand out different ids. CMD_CONNECT advances the number before using it.
  FNextSession = uint16_t(std::time(nullptr) & 0xFFFF);
}

TTerminalSettings TTerminal::Settings() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FSettings;
}

// RunEnrollment reads the result once at its start, so a change made while an enrolment runs
// counts from the next one on.
void TTerminal::SetEnrollResult(uint16_t aResult) {
  std::lock_guard<std::mutex> lock(FLock);
  FSettings.EnrollResult = aResult;
}

void TTerminal::SetEnrollBeforeAnswer(bool aOn) {
  std::lock_guard<std::mutex> lock(FLock);
  FSettings.EnrollBeforeAnswer = aOn;
}

// Both fields change under one lock, so Process cannot see a new flag with an old key. Sessions
// already open are affected too: one that has not passed CMD_AUTH gets CMD_ACK_UNAUTH from its
// next command on.
void TTerminal::SetCommKey(bool aOn, uint32_t aKey) {
  std::lock_guard<std::mutex> lock(FLock);
  FSettings.HasCommKey = aOn;
  FSettings.CommKey = aKey;
}

// ------------------------------------------------------------------------------------------------
// records

std::string TTerminal::EncodeUser(const TUser& u) const {
  // Writes the fields in the order DecodeUser reads them; the two must change together. A setting
  // of 28 picks the short layout, and any other value the 72-byte one.
  std::string r;
  AddU16(r, u.Uid);
  r.push_back(char(u.Privilege));
  if (FSettings.UserRecordSize == 28) {
    // 2 + 1 + 5 + 8 + 4 + 4 + 4 = 28 bytes.
    AddField(r, u.Password, 5);
    AddField(r, u.Name, 8);
    AddU32(r, u.Card);
    AddField(r, u.Extra, 4);
    // This layout holds the user ID as a number: strtoul stops at the first character that is no
    // digit, so "12a" becomes 12 and "abc" becomes 0.
    AddU32(r, uint32_t(std::strtoul(u.UserId.c_str(), nullptr, 10)));
  } else {
    // 2 + 1 + 8 + 24 + 4 + 9 + 24 = 72 bytes, with the user ID as text.
    AddField(r, u.Password, 8);
    AddField(r, u.Name, 24);
    AddU32(r, u.Card);
    AddField(r, u.Extra, 9);
    AddField(r, u.UserId, 24);
  }
  return r;
}

bool TTerminal::DecodeUser(const std::string& aRecord, TUser& u) const {
  // The exact length is required first, since the fixed offsets below count on it. vUser fields
  // stay as they were when the record is refused.
  if (int(aRecord.size()) != FSettings.UserRecordSize) return false;
  u.Uid = U16At(aRecord, 0);
  u.Privilege = uint8_t(aRecord[2]);
  if (FSettings.UserRecordSize == 28) {
    u.Password = FieldAt(aRecord, 3, 5);
    u.Name = FieldAt(aRecord, 8, 8);
    u.Card = U32At(aRecord, 16);
    // Taken as raw bytes, zeros included. Its first byte is what CMD_USERGRP_RRQ and
    // CMD_USERGRP_WRQ read and change.
    u.Extra = aRecord.substr(20, 4);
    // Leading zeros do not survive the numeric form: an ID "007" written by EncodeUser comes back
    // as "7".
    u.UserId = std::to_string(U32At(aRecord, 24));
  } else {
    u.Password = FieldAt(aRecord, 3, 8);
    u.Name = FieldAt(aRecord, 11, 24);
    u.Card = U32At(aRecord, 35);
    u.Extra = aRecord.substr(39, 9);
    u.UserId = FieldAt(aRecord, 48, 24);
  }
  return true;
}

// Builds a whole table as it goes over the wire: a 32-bit byte count, then the records. Two
// 72-byte users give the count 144 and 148 bytes in all. An empty table is still known and gives
// four zero bytes, which differs from the empty string with vKnown false for an unsupported
// combination.
std::string TTerminal::Dataset(uint16_t aInner, uint8_t aParam, bool& vKnown) const {
  vKnown = true;
  std::string records;
  if (aInner == CMD_USERTEMP_RRQ && aParam == 5) {
    for (const auto& [uid, user] : FUsers) records += EncodeUser(user);
  } else if (aInner == CMD_ATTLOG_RRQ) {
    for (const TAttRecord& a : FAttLog) {
      // The short record takes 4 + 4 + 1 + 1 + 2 + 4 = 16 bytes, the other 2 + 24 + 1 + 4 + 1 + 8
      // = 40. State and verify stand in a different order in the two, and only the short one
      // carries the work code.
      if (FSettings.AttRecordSize == 16) {
        AddU32(records, uint32_t(std::strtoul(a.UserId.c_str(), nullptr, 10)));
        AddU32(records, PackTime(a.Time));
        records.push_back(char(a.State));
        records.push_back(char(a.Verify));
        AddU16(records, 0);
        AddU32(records, a.WorkCode);
      } else {
        AddU16(records, a.Uid);
        AddField(records, a.UserId, 24);
        records.push_back(char(a.Verify));
        AddU32(records, PackTime(a.Time));
        records.push_back(char(a.State));
        records += std::string("\x00\x00\x00\x00\xFF\x00\x00\x00", 8);
      }
    }
  } else if ((aInner == CMD_DB_RRQ || aInner == CMD_USERTEMP_RRQ) && aParam == 2) {
    for (const TTemplate& t : FTemplates) {
      // The size counts its own 6-byte head, so a reader can step from record to record: 512 bytes
      // of template give 518.
      AddU16(records, uint16_t(6 + t.Data.size()));
      AddU16(records, t.Uid);
      records.push_back(char(t.Finger));
      records.push_back(char(t.Flag));
      records += t.Data;
    }
  } else if (aInner == CMD_OPLOG_RRQ || (aInner == CMD_DB_RRQ && aParam == 4)) {
    for (const TOpRecord& o : FOpLog) {
      AddU16(records, o.Admin);
      records.push_back(char(o.Operation));
      records.push_back('\0');
      AddU32(records, PackTime(o.Time));
      for (uint16_t p : o.Params) AddU16(records, p);
    }
  } else if (aInner == CMD_DB_RRQ && aParam == 1) {
    // Another way to ask for the same table. The inner call has already put the byte count in
    // front, so its result is returned as it is.
    return Dataset(CMD_ATTLOG_RRQ, 0, vKnown);
  } else if (aInner == CMD_DB_RRQ && aParam == 5) {
    return Dataset(CMD_USERTEMP_RRQ, 5, vKnown);
  } else {
    vKnown = false;
    return std::string();
  }
  std::string dataset;
  AddU32(dataset, uint32_t(records.size()));
  return dataset + records;
}

// Builds 23 32-bit numbers, 92 bytes; slots not set below stay 0. CMD_GET_FREE_SIZES can cut a
// single slot out by its index, so the positions matter.
std::string TTerminal::FreeSizes() const {
  uint32_t v[23] = {};
  uint32_t admins = 0, passwords = 0;
  for (const auto& [uid, u] : FUsers) {
    // Bits 1 to 3 of the privilege make an administrator, and bit 0 is ignored: 14 counts, 1 does
    // not.
    if ((u.Privilege >> 1) & 7) ++admins;
    if (!u.Password.empty()) ++passwords;
  }
  v[4] = uint32_t(FUsers.size());
  v[6] = uint32_t(FTemplates.size());
  v[8] = uint32_t(FAttLog.size());
  v[10] = uint32_t(FOpLog.size());
  v[12] = admins;
  v[13] = passwords;
  v[14] = FSettings.FingerCapacity;
  v[15] = FSettings.UserCapacity;
  v[16] = FSettings.AttCapacity;
  // The comparison keeps the unsigned subtraction from wrapping. AddUser and AddAttRecord check no
  // capacity, so a count may exceed its limit; the free number is then 0.
  v[17] = FSettings.FingerCapacity > v[6] ? FSettings.FingerCapacity - v[6] : 0;
  v[18] = FSettings.UserCapacity > v[4] ? FSettings.UserCapacity - v[4] : 0;
  v[19] = FSettings.AttCapacity > v[8] ? FSettings.AttCapacity - v[8] : 0;
  std::string table;
  for (uint32_t x : v) AddU32(table, x);
  return table;
}

// The pointer leads into FUsers, so it may be used only under the lock and until that user is
// erased.
TUser* TTerminal::UserByUid(uint16_t aUid) {
  auto it = FUsers.find(aUid);
  return it == FUsers.end() ? nullptr : &it->second;
}

// A linear search by exact text: "7" and "007" are different users here. The pointer obeys the
// same limits as that of UserByUid.
TUser* TTerminal::UserById(const std::string& aUserId) {
  for (auto& [uid, u] : FUsers)
    if (u.UserId == aUserId) return &u;
  return nullptr;
}

// Returns the lowest unused number from 1 up, or 0 when all 65535 are taken. The counter is 32
// bits wide because a 16-bit one would wrap to 0 and the loop could never end.
uint16_t TTerminal::FreeUid() const {
  for (uint32_t uid = 1; uid <= 0xFFFF; ++uid)
    if (!FUsers.count(uint16_t(uid))) return uint16_t(uid);
  return 0;
}

// Takes everything keyed by the number along with the user; otherwise the next user given this
// number would inherit the old zones, verify mode and fingers. Attendance records stay.
void TTerminal::RemoveUser(uint16_t aUid) {
  FUsers.erase(aUid);
  FUserTz.erase(aUid);
  FVerify.erase(aUid);
  FTemplates.erase(std::remove_if(FTemplates.begin(), FTemplates.end(), [&](const TTemplate& t) { return t.Uid == aUid; }),
                   FTemplates.end());
}

int TTerminal::StoreTemplate(uint16_t aUid, uint8_t aFinger, uint8_t aFlag, const std::string& aData) {
  // The flag keeps its low two bits; 0 (invalid) is stored as 1, as the firmware does.
  uint8_t flag = aFlag & 3;
  // The result tells the caller what happened: 0 for a replaced template, 1 for an added one, -1
  // for a full store.
  if (flag == 0) flag = 1;
  for (TTemplate& t : FTemplates)
    if (t.Uid == aUid && t.Finger == aFinger) {
      t.Flag = flag;
      t.Data = aData;
      return 0;
    }
  // The limit is checked after the search, so a stored finger can still be replaced when the store
  // is full.
  if (FTemplates.size() >= FSettings.FingerCapacity) return -1;
  FTemplates.push_back({aUid, aFinger, flag, aData});
  return 1;
}

// Gate for the commands that write zones, groups and verify modes. A missing option or one that is
// no number refuses, as does "1"; "2" and above allow. The option can be changed at run time with
// CMD_OPTIONS_WRQ or SetOption.
bool TTerminal::AccessWritesAllowed() const {
  const auto it = FOptions.find("LockFunOn");
  return it != FOptions.end() && std::atoi(it->second.c_str()) >= 2;
}

// The entry is stamped with the terminal's own clock, not the host's, so it follows CMD_SET_TIME.
void TTerminal::AddOp(uint8_t aOperation, uint16_t aParam1) {
  TOpRecord o;
  o.Operation = aOperation;
  o.Time = LocalNow(FClockOffset);
  o.Params[0] = aParam1;
  o.Params[1] = 1;
  FOpLog.push_back(o);
}

// ------------------------------------------------------------------------------------------------
// answers

std::vector<TOutput> TTerminal::Answer(const TSession& aSession, uint16_t aReply, uint16_t aCode,
                                       const std::string& aData, int aSessionField) const {
  // The header's session field can carry a result value instead of the session id. The sign
  // selects between them because 0 is a valid value there, as CMD_STATE_RRQ shows.
  const uint16_t session = aSessionField >= 0 ? uint16_t(aSessionField) : aSession.Id;
  return {TOutput{BuildPacket(aCode, session, aReply, aData), 0}};
}

std::vector<TOutput> TTerminal::SliceAnswer(const TSession& aSession, uint16_t aReply, const std::string& aBytes,
                                            int aPacingMs, bool aFinalSize) const {
  // Makes a sequence of packets: CMD_PREPARE_DATA with the total and the piece size, the pieces in
  // CMD_DATA, then CMD_ACK_OK. All carry the reply number of the request. Empty data gives the
  // first and the last packet alone.
  std::vector<TOutput> out;
  const size_t piece = aSession.Tcp ? TcpSlice : UdpPiece;
  std::string prepare;
  AddU32(prepare, uint32_t(aBytes.size()));
  AddU32(prepare, uint32_t(piece));
  out.push_back({BuildPacket(CMD_PREPARE_DATA, aSession.Id, aReply, prepare), aPacingMs});
  // In CMD_DATA the session field holds the number of the piece. 150000 bytes over TCP become
  // pieces 0, 1 and 2 of 65472, 65472 and 19056 bytes.
  uint16_t index = 0;
  for (size_t pos = 0; pos < aBytes.size(); pos += piece)
    out.push_back({BuildPacket(CMD_DATA, index++, aReply, aBytes.substr(pos, piece)), aPacingMs});
  // Drops the pause after the last piece so that the closing acknowledgement follows directly. The
  // size test leaves the pause of CMD_PREPARE_DATA alone when there are no pieces.
  if (FSettings.AckWithLastData && aSession.Tcp && out.size() > 1) out.back().PauseMs = 0;
  // Only the low 16 bits of the size fit the field: 70000 is sent as 4464.
  const uint16_t last = aFinalSize ? uint16_t(aBytes.size() & 0xFFFF) : aSession.Id;
  out.push_back({BuildPacket(CMD_ACK_OK, last, aReply, ""), aPacingMs});
  return out;
}

// The checks run in a fixed order: header, session, checksum, reply number, and only then the
// command. A refusal by one of the first checks leaves Out empty and gives the reason in Note. The
// session is the caller's and is changed here.
TResult TTerminal::Process(TSession& s, const std::string& aBytes, int aPacingMs) {
  // Held for the whole command, so commands of different sessions run one after the other. Nothing
  // called from here may lock FLock again, as std::mutex is not recursive.
  std::lock_guard<std::mutex> lock(FLock);
  TResult result;
  TPacket p;
  if (!ParsePacket(aBytes, p)) {
    result.Note = "shorter than a header";
    return result;
  }
  result.Command = p.Command;
  // Id 0 means the session has not connected yet. CMD_CONNECT is let through because it is what
  // assigns the id.
  if (p.Command != CMD_CONNECT && (s.Id == 0 || p.Session != s.Id)) {
    result.Note = "no such session";
    return result;
  }
  if (FSettings.CheckChecksum && Checksum(aBytes) != p.Sum) {
    result.Note = "checksum wrong";
    return result;
  }
  const uint16_t r = p.Reply;
  // A repeated number gets the stored answer without running the command twice, so a repeated
  // delete does not fail on a user already gone. With 41 served last, 41 is a repeat, 40 is stale
  // and 42 is new. LastReply is negative before the first command. CMD_DATA is exempt and has its
  // own order check.
  if (FSettings.ReplyNumberRules && p.Command != CMD_DATA && p.Command != CMD_ACK_OK && s.LastReply >= 0) {
    if (int(r) == s.LastReply && !s.LastAnswer.empty()) {
      result.Out = s.LastAnswer;
      result.Note = "repeated request, stored answer sent again";
      return result;
    }
    // Numbers wrap after 65535, so a smaller one is accepted right after it.
    if (int(r) < s.LastReply && s.LastReply != 0xFFFF) {
      result.Note = "stale reply number";
      return result;
    }
  }
  if (p.Command == CMD_ACK_OK) {  // an event acknowledgement: never answered
    result.Note = "acknowledgement";
    return result;
  }
  // Counts what got past the checks above: repeats answered from the store and stale requests are
  // left out, while commands refused below for lack of the key are included.
  ++FCommandCounts[p.Command];
  // Until the key has been accepted only CMD_CONNECT and CMD_AUTH get further; even CMD_EXIT is
  // refused.
  if (FSettings.HasCommKey && !s.Authenticated && p.Command != CMD_AUTH && p.Command != CMD_CONNECT) {
    result.Out = Answer(s, r, CMD_ACK_UNAUTH);
  } else {
    const std::string& d = p.Data;
    // ok and error merely fill in result.Out; they do not leave the case. Every branch has to
    // break after them so that the session's last answer is recorded at the end.
    auto ok = [&](const std::string& aData = "", int aField = -1) { result.Out = Answer(s, r, CMD_ACK_OK, aData, aField); };
    auto error = [&](int aField = -1) { result.Out = Answer(s, r, CMD_ACK_ERROR, "", aField); };
    switch (p.Command) {
    case CMD_CONNECT: {
      // A second connect on an open session keeps its id and its authentication.
      if (s.Id == 0) {
        // A clock-like id, never 0, never one that is open elsewhere (ids advance per session).
        do {
          ++FNextSession;
        } while (FNextSession == 0);
        s.Id = FNextSession;
        s.Authenticated = false;
      }
      // The answer carries the new id even when it asks for the key, because the key check in
      // CMD_AUTH depends on that id.
      result.Out = Answer(s, r, FSettings.HasCommKey && !s.Authenticated ? CMD_ACK_UNAUTH : CMD_ACK_OK);
      break;
    }
    case CMD_AUTH:
      // Without a key set, any data is accepted and the session counts as authenticated.
      if (FSettings.HasCommKey && !CommKeyMatches(FSettings.CommKey, s.Id, d)) {
        result.Out = Answer(s, r, CMD_ACK_UNAUTH);
      } else {
        s.Authenticated = true;
        ok();
      }
      break;
    case CMD_EXIT:
      ok();
      result.After = TAfter::EndSession;
      break;
    case CMD_ENABLEDEVICE:
      FEnabled = true;
      FDisabledUntil.reset();
      ok();
      break;
    case CMD_DISABLEDEVICE: {
      FEnabled = false;
      // A missing or zero duration disables the terminal with no end. Otherwise the deadline is
      // only noted, and Enabled() compares it with the clock when asked. The steady clock keeps
      // changes of the host's time out of it.
      const uint32_t seconds = d.size() >= 4 ? U32At(d, 0) : 0;
      if (seconds) FDisabledUntil = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
      else FDisabledUntil.reset();
      ok();
      break;
    }
    case CMD_RESTART:
    case CMD_POWEROFF:
      ok();
      result.After = TAfter::Restart;
      break;
    // Acknowledged without any change of state.
    case CMD_SLEEP:
    case CMD_REFRESHDATA:
    case CMD_REFRESHOPTION:
    case CMD_CLEAR_LCD:
    case CMD_WRITE_LCD:
    case CMD_ENABLE_CLOCK:
    case CMD_TESTVOICE:
    case CMD_CHANGE_SPEED:
    case CMD_CANCELCAPTURE:
      ok();
      break;
    case CMD_STATE_RRQ:
      // Sends 0 in the session field; the default would put the session id there.
      ok("", 0);
      break;
    case CMD_GET_VERSION:
      // A request of a single zero byte asks for the platform name, and any other request for the
      // version.
      if (d.size() == 1 && d[0] == '\0') ok(FOptions["~Platform"] + std::string(1, '\0'));
      else ok(FSettings.Version + std::string(1, '\0'));
      break;
    case CMD_GET_PINWIDTH: {
      const int width = std::atoi(FOptions["~PIN2Width"].c_str());
      ok(std::string(1, char(width > 0 ? width : 9)));
      break;
    }
    case CMD_GET_TIME: {
      std::string t;
      AddU32(t, PackTime(LocalNow(FClockOffset)));
      ok(t);
      break;
    }
    case CMD_SET_TIME:
      if (d.size() < 4) {
        error();
      } else {
        // Stores the difference to the host's clock: a time one hour ahead gives 3600.
        FClockOffset = ToEpoch(UnpackTime(U32At(d, 0))) - int64_t(std::time(nullptr));
        ok();
      }
      break;
    case CMD_OPTIONS_RRQ: {
      // The name ends at the first zero byte, or at the end of the data when there is none.
      std::string name = d.substr(0, d.find('\0'));
      const auto it = FOptions.find(name);
      if (d.size() == 2 || name.empty() || it == FOptions.end()) error();
      else ok(name + "=" + it->second + std::string(1, '\0'));
      break;
    }
    case CMD_OPTIONS_WRQ: {
      const std::string text = d.substr(0, d.find('\0'));
      const size_t eq = text.find('=');
      // Splits at the first '=', so a value may itself contain one. "=5" is refused for its empty
      // name, while "A=" stores an empty value.
      if (eq == std::string::npos || eq == 0) {
        error(1);
      } else {
        FOptions[text.substr(0, eq)] = text.substr(eq + 1);
        ok();
      }
      break;
    }
    case CMD_GET_FREE_SIZES: {
      const std::string table = FreeSizes();
      // One byte below 23 selects a single slot: 4 returns bytes 16 to 19, the number of users.
      // Otherwise the whole table goes out.
      if (d.size() == 1 && size_t(uint8_t(d[0])) < 23) ok(table.substr(size_t(uint8_t(d[0])) * 4, 4));
      else ok(table);
      break;
    }
    case CMD_REG_EVENT:
      // Replaces the registration; data shorter than four bytes ends it. CMD_STARTVERIFY and
      // CMD_STARTENROLL only add flags to it.
      s.EventMask = d.size() >= 4 ? U32At(d, 0) : 0;
      ok();
      break;
    case CMD_STARTVERIFY:
      s.EventMask |= EF_VERIFY | EF_FINGER;
      ok();
      break;
    case CMD_STARTENROLL: {
      TEnrollJob job;
      // The length tells three forms apart: 26 bytes or more with a text ID, finger and flag; 5
      // bytes with a numeric ID and finger; 4 bytes with the internal number and finger. The
      // shorter forms keep the flag's default.
      if (d.size() >= 26) {
        job.UserId = FieldAt(d, 0, 24);
        job.Finger = uint8_t(d[24]);
        job.Flag = uint8_t(d[25]);
      } else if (d.size() == 5) {
        job.UserId = std::to_string(U32At(d, 0));
        job.Finger = uint8_t(d[4]);
      } else if (d.size() == 4) {
        const TUser* u = UserByUid(U16At(d, 0));
        job.UserId = u ? u->UserId : std::string();
        job.Finger = uint8_t(U16At(d, 2));
      }
      // Also catches other lengths and an internal number with no user, as both leave the ID
      // empty.
      if (job.UserId.empty() || job.UserId == "0" || job.Finger > 9) {
        error(ERR_PARAM);
        break;
      }
      // An unknown ID is no error here, since RunEnrollment creates that user. Only a finger that
      // already has a template is refused.
      const TUser* u = UserById(job.UserId);
      bool enrolled = false;
      if (u)
        for (const TTemplate& t : FTemplates) enrolled = enrolled || (t.Uid == u->Uid && t.Finger == job.Finger);
      if (enrolled) {
        error(ERR_ENROLLED);
        break;
      }
      s.EventMask |= EF_FINGER | EF_FPFTR;
      // The job is handed to the caller. RunEnrollment takes FLock itself, so calling it from here
      // would deadlock.
      result.After = TAfter::Enroll;
      result.Enroll = job;
      ok();
      break;
    }
    case CMD_DOORSTATE_RRQ:
      ok(std::string(1, char(FDoorState)));
      break;
    case CMD_UNLOCK:
      if (d.size() < 2) {
        error();
      } else {
        ++FUnlocks;
        FLastUnlock = d.size() >= 4 ? U32At(d, 0) : U16At(d, 0);
        ok();
      }
      break;
    case CMD_CLEAR_DATA:
      if (d.empty()) {
        FUsers.clear();
        FTemplates.clear();
        FAttLog.clear();
        FOpLog.clear();
        FUserTz.clear();
        FVerify.clear();
        // Written after the clearing, so the operation log afterwards holds exactly this entry.
        AddOp(13, 0);
        ok();
      } else {
        bool known = true;
        // The first byte selects one kind of data. Clearing users takes their templates, zones and
        // verify modes along; 6, 7 and 8 are accepted with nothing to clear.
        switch (uint8_t(d[0])) {
        case 1: FAttLog.clear(); break;
        case 2: FTemplates.clear(); break;
        case 4: FOpLog.clear(); break;
        case 5:
          FUsers.clear();
          FTemplates.clear();
          FUserTz.clear();
          FVerify.clear();
          break;
        case 6: case 7: case 8: break;
        default: known = false; break;
        }
        if (known) ok();
        else error();
      }
      break;
    case CMD_CLEAR_ATTLOG:
      FAttLog.clear();
      AddOp(23, 0);
      ok();
      break;
    case CMD_CLEAR_OPLOG:
      FOpLog.clear();
      ok();
      break;
    case CMD_CLEAR_ADMIN:
      // Keeps bit 0 alone, so a privilege of 14 becomes 0 and FreeSizes counts no administrators.
      // The users themselves stay.
      for (auto& [uid, u] : FUsers) u.Privilege &= 1;
      ok();
      break;
    case CMD_USER_WRQ: {
      TUser u;
      if (!DecodeUser(d, u) || u.UserId.empty() || u.UserId == "0") {
        error();
        break;
      }
      // A known ID must keep its internal number, and a new ID needs a number that is free and not
      // 0. Otherwise two IDs could share one number, or one ID could have two.
      TUser* same = UserById(u.UserId);
      if (same && same->Uid != u.Uid) {
        error(1);
        break;
      }
      if (!same) {
        if (FUsers.count(u.Uid) || u.Uid == 0) {
          error(1);
          break;
        }
        // The limit applies to new users only; rewriting one works in a full terminal.
        if (FUsers.size() >= FSettings.UserCapacity) {
          error(2);
          break;
        }
      }
      FUsers[u.Uid] = u;
      ok();
      break;
    }
    case CMD_DELETE_USER: {
      const uint16_t uid = U16At(d, 0);
      if (d.size() < 2 || !FUsers.count(uid)) {
        error();
        break;
      }
      RemoveUser(uid);
      ok();
      break;
    }
    case CMD_SSRDELETE_USER: {
      TUser* u = UserById(FieldAt(d, 0, 24));
      if (!u) {
        error();
        break;
      }
      // The number is passed by value, which matters because u points at nothing once the user is
      // erased.
      RemoveUser(u->Uid);
      ok();
      break;
    }
    case CMD_DELETE_USERTEMP: {
      if (d.size() < 3) {
        error(1);
        break;
      }
      const uint16_t uid = U16At(d, 0);
      const uint8_t finger = uint8_t(d[2]);
      // The count before and after tells whether anything was removed.
      const size_t before = FTemplates.size();
      FTemplates.erase(std::remove_if(FTemplates.begin(), FTemplates.end(),
                                      [&](const TTemplate& t) { return t.Uid == uid && t.Finger == finger; }),
                       FTemplates.end());
      if (FTemplates.size() == before) error(2);
      else ok();
      break;
    }
    case CMD_SSRDELETE_USERTEMP: {
      if (d.size() < 25) {
        error();
        break;
      }
      const TUser* u = UserById(FieldAt(d, 0, 24));
      if (!u) {
        error();
        break;
      }
      const uint8_t finger = uint8_t(d[24]);
      const uint16_t uid = u->Uid;
      const size_t before = FTemplates.size();
      FTemplates.erase(std::remove_if(FTemplates.begin(), FTemplates.end(),
                                      [&](const TTemplate& t) { return t.Uid == uid && (finger == 13 || t.Finger == finger); }),
                       FTemplates.end());
      // Finger 13 above matches every finger of the user. Finding nothing to delete still gives
      // CMD_ACK_OK, with 2 in the session field, unlike CMD_DELETE_USERTEMP, which answers with an
      // error.
      ok("", FTemplates.size() == before ? 2 : -1);
      break;
    }
    case CMD_USERTEMP_RRQ:
    case CMD_USERTEMP_EX_RRQ: {
      if (p.Command == CMD_USERTEMP_RRQ && d.size() == 1) {  // the older direct read of a whole data type
        bool known = false;
        const std::string data = Dataset(CMD_DB_RRQ, uint8_t(d[0]), known);
        if (!known) error();
        else result.Out = SliceAnswer(s, r, data, aPacingMs, true);
        break;
      }
      if (d.size() < 3) {
        error();
        break;
      }
      const uint16_t uid = U16At(d, 0);
      const uint8_t finger = uint8_t(d[2]);
      const TTemplate* found = nullptr;
      for (const TTemplate& t : FTemplates)
        if (t.Uid == uid && t.Finger == finger) found = &t;
      if (!found) {
        error();
        break;
      }
      std::string data = found->Data;
      // The extended read appends the flag, which counts towards the size: a 512-byte template is
      // announced as 513.
      if (p.Command == CMD_USERTEMP_EX_RRQ) data.push_back(char(found->Flag));
      // A short answer carries its byte count in the session field; a longer one goes out in
      // pieces and closes with the session id.
      if (data.size() <= FSettings.InlineLimit) ok(data, int(data.size() & 0xFFFF));
      else result.Out = SliceAnswer(s, r, data, aPacingMs, false);
      break;
    }
    case CMD_USERTEMP_WRQ: {
      if (d.size() < 5) {
        error();
        break;
      }
      const uint16_t uid = U16At(d, 0);
      const uint8_t finger = uint8_t(d[2]);
      const uint16_t length = U16At(d, 3);
      std::string tmpl;
      // The template follows the 5-byte head directly or was uploaded before with CMD_PREPARE_DATA
      // and CMD_DATA. The length in the head decides how much of the upload is used.
      if (d.size() >= 5u + length && length > 0) tmpl = d.substr(5, length);
      else if (length > 0 && s.Upload.size() >= length) tmpl = s.Upload.substr(0, length);
      // StoreTemplate has to stand last: the conditions before it stop the evaluation, so nothing
      // is stored for an unknown user or a finger above 9.
      if (tmpl.empty() || !FUsers.count(uid) || finger > 9 || StoreTemplate(uid, finger, 1, tmpl) < 0) error();
      else ok();
      break;
    }
    case CMD_USERTEMP_EX_WRQ:
    case CMD_SSRUSERTEMP_WRQ: {
      uint16_t uid = 0;
      uint8_t finger = 0, flag = 1;
      uint16_t length = 0;
      size_t inlineAt = 0;
      // The two commands differ in their head, 6 bytes with the internal number or 28 with the
      // text ID, and share the storing below.
      if (p.Command == CMD_USERTEMP_EX_WRQ) {
        if (d.size() < 6) {
          error();
          break;
        }
        uid = U16At(d, 0);
        finger = uint8_t(d[2]);
        flag = uint8_t(d[3]);
        length = U16At(d, 4);
        inlineAt = 6;
      } else {
        if (d.size() < 28) {
          error();
          break;
        }
        const TUser* u = UserById(FieldAt(d, 0, 24));
        // An unknown ID leaves uid at 0, which CMD_USER_WRQ never gives out, so the check below
        // refuses it.
        uid = u ? u->Uid : 0;
        finger = uint8_t(d[24]);
        flag = uint8_t(d[25]);
        length = U16At(d, 26);
        inlineAt = 28;
      }
      std::string tmpl;
      if (length > 0 && d.size() >= inlineAt + length) tmpl = d.substr(inlineAt, length);
      else if (length > 0 && s.Upload.size() >= length) tmpl = s.Upload.substr(0, length);
      if (tmpl.empty() || !FUsers.count(uid) || finger > 9 || StoreTemplate(uid, finger, flag, tmpl) < 0) error();
      else ok();
      break;
    }
    case CMD_PREPARE_DATA: {
      // Opens an upload of the announced size and drops what an earlier one left. Data too short
      // to hold a size counts as 0 and is refused.
      const uint32_t size = d.size() >= 4 ? U32At(d, 0) : 0;
      if (size == 0 || size > FSettings.MaxUpload) {
        error();
        break;
      }
      s.Upload.clear();
      s.UploadSize = size;
      s.Uploading = true;
      ok();
      break;
    }
    case CMD_DATA: {
      // Upload packets must follow each other by exactly one reply number.
      const bool next = s.LastReply < 0 || r == uint16_t(s.LastReply + 1);
      // Pieces may not add up to more than was announced: after 2000, pieces of 1024 and 976 fit
      // and one more byte is refused.
      if (!s.Uploading || !next || s.Upload.size() + d.size() > s.UploadSize) {
        error();
        break;
      }
      s.Upload += d;
      ok();
      break;
    }
    case CMD_FREE_DATA:
      // Ends a prepared read and an upload alike, so a template write that relies on the upload
      // has to come before this.
      s.Prepared.clear();
      s.HasPrepared = false;
      s.Upload.clear();
      s.Uploading = false;
      ok();
      break;
    case CMD_DATA_WRRQ: {
      if (d.size() != 11) {
        error();
        break;
      }
      bool known = false;
      const std::string dataset = Dataset(U16At(d, 1), uint8_t(d[3]), known);
      if (!known) {
        error();
        break;
      }
      // A small table is the answer itself, in one CMD_DATA packet; nothing is kept for
      // CMD_DATA_RDY.
      if (dataset.size() <= FSettings.InlineLimit) {
        result.Out = Answer(s, r, CMD_DATA, dataset);
        break;
      }
      // The session keeps a copy of the table, so offsets stay valid while it is read in slices
      // even if records are added meanwhile.
      s.Prepared = dataset;
      s.HasPrepared = true;
      // The description is 1 + 4 + 4 + 4 = 13 bytes, with the size given twice.
      std::string info(1, '\0');
      AddU32(info, uint32_t(dataset.size()));
      AddU32(info, uint32_t(dataset.size()));
      AddU32(info, 0);  // the buffer's hash: its algorithm is not public
      ok(info);
      break;
    }
    case CMD_DATA_RDY: {
      if (d.size() != 8 || !s.HasPrepared) {
        error();
        break;
      }
      const uint32_t offset = U32At(d, 0), length = U32At(d, 4);
      // Added in 64 bits, since in 32 bits an offset of 4294967295 plus a length of 2 would wrap
      // to 1 and pass.
      if (uint64_t(offset) + length > s.Prepared.size()) {
        error();
        break;
      }
      if (length == 0 && !FSettings.AnswerEmptySlice) {
        result.Note = "zero-length slice not answered";
        // Returns before LastReply is updated, so the same request sent again is processed afresh.
        return result;
      }
      const std::string slice = s.Prepared.substr(offset, length);
      if (FSettings.FwInlineSlices && length <= 1024) result.Out = Answer(s, r, CMD_DATA, slice);
      else result.Out = SliceAnswer(s, r, slice, aPacingMs, false);
      break;
    }
    case CMD_ATTLOG_RRQ:
    case CMD_DB_RRQ: {
      bool known = false;
      // CMD_DB_RRQ without data asks for type 0, which Dataset does not know, and ends in an
      // error.
      const std::string data = p.Command == CMD_ATTLOG_RRQ ? Dataset(CMD_ATTLOG_RRQ, 0, known)
                                                           : Dataset(CMD_DB_RRQ, d.empty() ? 0 : uint8_t(d[0]), known);
      if (!known) error();
      else result.Out = SliceAnswer(s, r, data, aPacingMs, true);
      break;
    }
    case CMD_USERGRP_RRQ: {
      TUser* u = d.size() >= 2 ? UserByUid(U16At(d, 0)) : nullptr;
      if (!u) error();
      else ok(std::string(1, u->Extra.empty() ? '\1' : u->Extra[0]));
      break;
    }
    case CMD_USERGRP_WRQ: {
      TUser* u = d.size() >= 5 ? UserByUid(U16At(d, 0)) : nullptr;
      if (!u || !AccessWritesAllowed()) {
        error();
        break;
      }
      if (u->Extra.empty()) u->Extra.assign(1, '\0');
      // The group is the first byte of Extra; bytes 2 and 3 of the request are not looked at.
      u->Extra[0] = d[4];
      ok();
      break;
    }
    case CMD_USERTZ_RRQ: {
      const uint16_t uid = U16At(d, 0);
      if (d.size() < 2 || !FUsers.count(uid)) {
        error();
        break;
      }
      // A user without an entry is answered with the default TUserTz, and no entry is created.
      const TUserTz tz = FUserTz.count(uid) ? FUserTz[uid] : TUserTz{};
      std::string out;
      AddU16(out, tz.Flag);
      for (uint16_t z : tz.Zones) AddU16(out, z);
      ok(out);
      break;
    }
    case CMD_USERTZ_WRQ: {
      const uint16_t uid = U16At(d, 0);
      // The request holds the number at 0, the flag at 4 and three zones at 8, 12 and 16, each in
      // four bytes, though the read answers in 16-bit numbers.
      if (d.size() < 20 || !FUsers.count(uid) || !AccessWritesAllowed()) {
        error();
        break;
      }
      TUserTz tz;
      tz.Flag = uint16_t(U32At(d, 4));
      bool valid = true;
      for (int i = 0; i < 3; ++i) {
        const uint32_t z = U32At(d, size_t(8 + 4 * i));
        // Checked before the narrowing: 65537 would otherwise be stored as zone 1.
        valid = valid && z <= 50;
        tz.Zones[i] = uint16_t(z);
      }
      if (!valid) {
        error();
        break;
      }
      FUserTz[uid] = tz;
      ok();
      break;
    }
    case CMD_TZ_RRQ: {
      // Valid zones are 1 to 50; a request too short to hold the index gives 0 and is refused with
      // the rest.
      const uint32_t index = d.size() >= 4 ? U32At(d, 0) : 0;
      if (index < 1 || index > 50) {
        error();
        break;
      }
      std::string out;
      // The answer is 2 + 28 + 2 = 32 bytes; a zone that was never set reads as zeros.
      AddU16(out, uint16_t(index));
      const auto it = FTimeZones.find(int(index));
      out += it == FTimeZones.end() ? std::string(28, '\0') : it->second;
      out += std::string("\0\0", 2);
      ok(out);
      break;
    }
    case CMD_TZ_WRQ: {
      const uint32_t index = d.size() >= 32 ? U32At(d, 0) : 0;
      if (index < 1 || index > 50 || !AccessWritesAllowed()) {
        error();
        break;
      }
      FTimeZones[int(index)] = d.substr(4, 28);
      ok();
      break;
    }
    case CMD_GRPTZ_RRQ:
    case CMD_ULG_RRQ: {
      if (d.empty()) {
        error();
        break;
      }
      // Both tables have the same form, eight bytes per entry with the entry's number first, so
      // they share the code for reading and for writing.
      auto& table = p.Command == CMD_GRPTZ_RRQ ? FGroupTz : FUnlockGroups;
      const auto it = table.find(uint8_t(d[0]));
      std::string out = it == table.end() ? std::string(8, '\0') : it->second;
      // Puts the number into an entry that is not stored, whose bytes are otherwise zero.
      out[0] = d[0];
      ok(out);
      break;
    }
    case CMD_GRPTZ_WRQ:
    case CMD_ULG_WRQ:
      if (d.size() < 8 || !AccessWritesAllowed()) {
        error();
        break;
      }
      (p.Command == CMD_GRPTZ_WRQ ? FGroupTz : FUnlockGroups)[uint8_t(d[0])] = d.substr(0, 8);
      ok();
      break;
    case CMD_CLEAR_ACC:
      // Verify modes are kept, and LockFunOn is not consulted here, unlike for the single writes.
      FTimeZones.clear();
      FTimeZones[1] = AlwaysZone();
      FGroupTz.clear();
      FUnlockGroups.clear();
      FUserTz.clear();
      ok();
      break;
    case CMD_VERIFY_WRQ: {
      const uint16_t uid = U16At(d, 0);
      if (d.size() < 3 || !FUsers.count(uid) || !AccessWritesAllowed()) {
        error();
        break;
      }
      FVerify[uid] = uint8_t(d[2]);
      ok();
      break;
    }
    case CMD_VERIFY_RRQ: {
      const uint16_t uid = U16At(d, 0);
      if (d.size() < 2 || !FUsers.count(uid)) {
        error();
        break;
      }
      std::string out;
      // The answer is 2 + 1 + 21 = 24 bytes; a user without a mode of their own reads as 0.
      AddU16(out, uid);
      out.push_back(char(FVerify.count(uid) ? FVerify[uid] : 0));
      out += std::string(21, '\0');
      ok(out);
      break;
    }
    default:
      result.Out = Answer(s, r, CMD_ACK_UNKNOWN);
      break;
    }
  }
  // Reached by the commands that went through the switch and by those refused for the key. The
  // stored packets are what a repeated reply number gets back.
  s.LastReply = r;
  s.LastAnswer = result.Out;
  return result;
}

// Plays the whole enrolment and blocks for its duration. FLock is taken for two short stretches
// only; events and pauses run without it, so commands are served meanwhile and aEmit may use the
// terminal.
void TTerminal::RunEnrollment(const TEnrollJob& aJob, const std::function<void(const TEvent&)>& aEmit) {
  int touches = 3, pause = 30;
  uint16_t outcome = ERR_OK;
  {
    std::lock_guard<std::mutex> lock(FLock);
    touches = FSettings.EnrollTouches;
    pause = FSettings.EventPauseMs;
    outcome = FSettings.EnrollResult;
  }
  const auto sleep = [pause] { std::this_thread::sleep_for(std::chrono::milliseconds(pause)); };
  // Each touch sends two events with a pause after each: three touches at 30 ms take about 180 ms.
  for (int i = 0; i < touches; ++i) {
    aEmit({EF_FINGER, "", ""});
    sleep();
    aEmit({EF_FPFTR, std::string(1, char(100)), std::string(1, char(100))});
    sleep();
  }
  std::string payload;
  {
    // The user is looked up only now, since commands served during the touches may have added or
    // deleted them.
    std::lock_guard<std::mutex> lock(FLock);
    uint16_t length = 0;
    if (outcome == ERR_OK) {
      TUser* u = UserById(aJob.UserId);
      if (!u) {
        // An enrolment for a user ID the terminal does not know creates the user.
        TUser created;
        created.Uid = FreeUid();
        created.UserId = aJob.UserId;
        created.Extra = std::string(1, '\1');
        FUsers[created.Uid] = created;
        u = &FUsers[created.Uid];
      }
      const std::string tmpl = FakeTemplate(aJob.UserId, aJob.Finger, 512);
      if (StoreTemplate(u->Uid, aJob.Finger, aJob.Flag, tmpl) < 0) {
        // A full store turns the success into a failure before the payload is built; a user
        // created just above stays.
        outcome = ERR_SAVE;
      } else {
        length = uint16_t(tmpl.size());
        AddOp(6, u->Uid);
      }
    }
    payload = EnrollEventPayload(outcome, aJob.UserId, aJob.Finger, length);
  }
  // Sent after the lock is released, with the same bytes for TCP and UDP.
  aEmit({EF_ENROLLFINGER, payload, payload});
}

std::string TTerminal::EnrollEventPayload(uint16_t aResult, const std::string& aUserId, uint8_t aFinger,
                                          uint16_t aLength) const {
  std::string p;
  AddU16(p, aResult);
  // A failure is the two-byte result alone. A success with an ID width of 9 takes 2 + 2 + 9 + 1 =
  // 14 bytes.
  if (aResult != ERR_OK) return p;
  AddU16(p, aLength);
  const auto it = FOptions.find("~PIN2Width");
  int width = it == FOptions.end() ? 9 : std::atoi(it->second.c_str());
  // A width outside 1 to 24, or an option that is no number, falls back to 9.
  if (width <= 0 || width > 24) width = 9;
  AddField(p, aUserId, size_t(width));
  p.push_back(char(aFinger));
  return p;
}

// ------------------------------------------------------------------------------------------------
// data

void TTerminal::AddUser(const TUser& aUser) {
  // Uid 0 asks for the lowest free number; a number in use is overwritten. The checks of
  // CMD_USER_WRQ for capacity and repeated IDs are not made here.
  std::lock_guard<std::mutex> lock(FLock);
  TUser u = aUser;
  if (u.Uid == 0) u.Uid = FreeUid();
  if (u.Extra.empty()) u.Extra = std::string(1, '\1');
  FUsers[u.Uid] = u;
}

std::vector<TUser> TTerminal::Users() const {
  std::lock_guard<std::mutex> lock(FLock);
  std::vector<TUser> list;
  for (const auto& [uid, u] : FUsers) list.push_back(u);
  return list;
}

// Returns a copy, as a pointer into FUsers could not be used once the lock is released.
std::optional<TUser> TTerminal::FindUser(const std::string& aUserId) const {
  std::lock_guard<std::mutex> lock(FLock);
  for (const auto& [uid, u] : FUsers)
    if (u.UserId == aUserId) return u;
  return std::nullopt;
}

// Goes through StoreTemplate, so the same rules for the flag, replacement and capacity apply.
void TTerminal::AddTemplate(const TTemplate& aTemplate) {
  std::lock_guard<std::mutex> lock(FLock);
  StoreTemplate(aTemplate.Uid, aTemplate.Finger, aTemplate.Flag, aTemplate.Data);
}

std::vector<TTemplate> TTerminal::Templates() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FTemplates;
}

// Stores the record and builds its event in one locked step; sending is left to the caller. An
// unknown user ID is recorded too, with the default number.
TEvent TTerminal::Punch(const std::string& aUserId, uint8_t aVerify, uint8_t aState, const TTime& aTime,
                        uint32_t aWorkCode) {
  std::lock_guard<std::mutex> lock(FLock);
  TAttRecord a;
  a.UserId = aUserId;
  if (const TUser* u = UserById(aUserId)) a.Uid = u->Uid;
  a.Verify = aVerify;
  a.State = aState;
  a.Time = aTime;
  a.WorkCode = aWorkCode;
  FAttLog.push_back(a);
  TEvent e;
  e.Flag = EF_ATTLOG;
  // The TCP form names the user by the 24-byte text ID and adds the work code if it is not 0; the
  // UDP form has the 16-bit number and no work code.
  AddField(e.Tcp, aUserId, 24);
  e.Tcp.push_back(char(aVerify));
  e.Tcp.push_back(char(aState));
  e.Tcp += EventTime(aTime);
  if (aWorkCode) AddU32(e.Tcp, aWorkCode);
  AddU16(e.Udp, a.Uid);
  e.Udp.push_back(char(aVerify));
  e.Udp.push_back(char(aState));
  e.Udp += EventTime(aTime);
  return e;
}

void TTerminal::AddAttRecord(const TAttRecord& aRecord) {
  std::lock_guard<std::mutex> lock(FLock);
  FAttLog.push_back(aRecord);
}

std::vector<TAttRecord> TTerminal::AttRecords() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FAttLog;
}

void TTerminal::AddOpRecord(const TOpRecord& aRecord) {
  std::lock_guard<std::mutex> lock(FLock);
  FOpLog.push_back(aRecord);
}

std::vector<TOpRecord> TTerminal::OpRecords() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FOpLog;
}

// Takes effect at once for the code that reads options, such as AccessWritesAllowed.
void TTerminal::SetOption(const std::string& aName, const std::string& aValue) {
  std::lock_guard<std::mutex> lock(FLock);
  FOptions[aName] = aValue;
}

std::optional<std::string> TTerminal::Option(const std::string& aName) const {
  std::lock_guard<std::mutex> lock(FLock);
  const auto it = FOptions.find(aName);
  if (it == FOptions.end()) return std::nullopt;
  return it->second;
}

std::map<std::string, std::string> TTerminal::Options() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FOptions;
}

TUserTz TTerminal::UserTz(uint16_t aUid) const {
  std::lock_guard<std::mutex> lock(FLock);
  const auto it = FUserTz.find(aUid);
  return it == FUserTz.end() ? TUserTz{} : it->second;
}

void TTerminal::SetUserTz(uint16_t aUid, const TUserTz& aTz) {
  std::lock_guard<std::mutex> lock(FLock);
  FUserTz[aUid] = aTz;
}

// Does not ask whether the user exists or whether access writes are allowed, unlike
// CMD_VERIFY_WRQ.
void TTerminal::SetVerifyMode(uint16_t aUid, uint8_t aMode) {
  std::lock_guard<std::mutex> lock(FLock);
  FVerify[aUid] = aMode;
}

uint8_t TTerminal::VerifyMode(uint16_t aUid) const {
  std::lock_guard<std::mutex> lock(FLock);
  const auto it = FVerify.find(aUid);
  return it == FVerify.end() ? 0 : it->second;
}

std::string TTerminal::TimeZone(int aIndex) const {
  std::lock_guard<std::mutex> lock(FLock);
  const auto it = FTimeZones.find(aIndex);
  return it == FTimeZones.end() ? std::string(28, '\0') : it->second;
}

void TTerminal::SetDoorState(uint8_t aState) {
  std::lock_guard<std::mutex> lock(FLock);
  FDoorState = aState;
}

uint32_t TTerminal::UnlockCount() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FUnlocks;
}

uint32_t TTerminal::LastUnlockTime() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FLastUnlock;
}

bool TTerminal::Enabled() const {
  std::lock_guard<std::mutex> lock(FLock);
  // A timed disable ends here, by comparison: FEnabled itself stays false, but after a disable for
  // 10 seconds the answer is true once they have passed.
  if (!FEnabled && FDisabledUntil && std::chrono::steady_clock::now() >= *FDisabledUntil) return true;
  return FEnabled;
}

TTime TTerminal::Now() const {
  std::lock_guard<std::mutex> lock(FLock);
  return LocalNow(FClockOffset);
}

// Does what CMD_SET_TIME does, without the packet.
void TTerminal::SetClock(const TTime& aTime) {
  std::lock_guard<std::mutex> lock(FLock);
  FClockOffset = ToEpoch(aTime) - int64_t(std::time(nullptr));
}

int TTerminal::CommandCount(uint16_t aCommand) const {
  std::lock_guard<std::mutex> lock(FLock);
  const auto it = FCommandCounts.find(aCommand);
  return it == FCommandCounts.end() ? 0 : it->second;
}

namespace {

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar, and back.
int DaysFromCivil(int aYear, int aMonth, int aDay) {
  // The year is counted from March, which puts the leap day at its end, so month lengths before it
  // do not depend on the year. January and February belong to the year before.
  const int y = aYear - (aMonth <= 2 ? 1 : 0);
  // Eras are 400 years or 146097 days. Division truncates towards zero, so negative years are
  // shifted first to round down.
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  const int doy = (153 * (aMonth + (aMonth > 2 ? -3 : 9)) + 2) / 5 + aDay - 1;
  // For 1970-01-01: y is 1969, era 4, yoe 369, doy 306 and doe 135080; 584388 + 135080 - 719468
  // gives 0.
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int aDays, int& vYear, int& vMonth, int& vDay) {
  const int z = aDays + 719468;
  const int era = (z >= 0 ? z : z - 146096) / 146097;
  const int doe = z - era * 146097;
  // Takes out the leap days before dividing by 365. Day 0 gives doe 135080, then 134991 / 365 =
  // 369, the year within the era.
  const int yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Month counted from March: for day 0 doy is 306, so mp is 10, which becomes day 1 of month 1,
  // and the year moves on to 1970.
  const int mp = (5 * doy + 2) / 153;
  vDay = doy - (153 * mp + 2) / 5 + 1;
  vMonth = mp + (mp < 10 ? 3 : -9);
  vYear = yoe + era * 400 + (vMonth <= 2 ? 1 : 0);
}

}  // namespace

void FillMadeUp(TTerminal& vTerminal, int aUsers, int aRecords) {
  // The pattern is fixed, so tests can predict it: user 1 is an administrator, every second has a
  // card, every third a template, every fifth a password. User 30 has card 100030, password "1030"
  // and a template. Numbers are 16 bits wide, so aUsers should not exceed 65535.
  for (int i = 1; i <= aUsers; ++i) {
    TUser u;
    u.Uid = uint16_t(i);
    u.UserId = std::to_string(i);
    u.Name = "User " + std::to_string(i);
    u.Privilege = i == 1 ? 14 : 0;
    u.Password = i % 5 == 0 ? std::to_string(1000 + i) : std::string();
    u.Card = i % 2 == 0 ? uint32_t(100000 + i) : 0;
    vTerminal.AddUser(u);
    if (i % 3 == 0) vTerminal.AddTemplate({uint16_t(i), 0, 1, FakeTemplate(u.UserId, 0, 512)});
  }
  // Every record at a moment of its own, so that a log of N records holds N different ones: from
  // 2024-01-01 on, eight a day between 08:00 and 16:00, more a day where that would run past what
  // the packed time holds (the years up to 2099).
  const int days = DaysFromCivil(2093, 12, 31) - DaysFromCivil(2024, 1, 1) + 1;
  // Rounds up. The span has 25568 days, so up to 204544 records keep eight a day, and one more
  // makes it nine.
  const int perDay = std::max(8, (aRecords + days - 1) / days);
  for (int i = 0; i < aRecords; ++i) {
    TAttRecord a;
    // Records go round the users in turn; without users they all belong to ID 1.
    const int user = aUsers > 0 ? 1 + i % aUsers : 1;
    a.Uid = uint16_t(user);
    a.UserId = std::to_string(user);
    a.Verify = 1;
    a.State = uint8_t(i % 2);
    const int slot = i % perDay;
    // With eight a day each slot has its own hour: record 10 is slot 2 of the second day, 36000 +
    // 600 + 10 seconds, so 10:10:10. With more, the slots divide the eight hours evenly: with nine
    // a day, slot 1 is 3200 seconds after 08:00, at 08:53:20.
    const int second = perDay == 8 ? (8 + slot) * 3600 + (i * 7) % 60 * 60 + (i * 13) % 60
                                   : 8 * 3600 + int(int64_t(slot) * 8 * 3600 / perDay);
    int y = 0, m = 0, d = 0;
    CivilFromDays(DaysFromCivil(2024, 1, 1) + i / perDay, y, m, d);
    a.Time = {y, m, d, second / 3600, second / 60 % 60, second % 60};
    vTerminal.AddAttRecord(a);
  }
}

}  // namespace zkemu
