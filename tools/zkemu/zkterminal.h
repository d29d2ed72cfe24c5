// The emulated standalone terminal without its sockets: users, fingerprint templates, access and
// operation logs, options, time zones, clock and door, and the command handling of a terminal as
// the public protocol describes it (session and comm-key gate, reply-number rules, bulk reads in
// slices, uploads, enrolment with its events). The network layer (zkemulator.h) feeds it one
// packet at a time per session and writes what it answers.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "zkwire.h"

namespace zkemu {

struct TUser {
  uint16_t Uid = 0;
  uint8_t Privilege = 0;   // bit 0 disabled, bits 1..3 level (0 user, 2 enroller, 6 manager, 14 admin)
  std::string Password;
  std::string Name;
  uint32_t Card = 0;
  std::string Extra;       // bytes 39..47 of the 72-byte record (28-byte record: bytes 20..23), as received
  std::string UserId;
};

struct TTemplate {
  uint16_t Uid = 0;
  uint8_t Finger = 0;
  uint8_t Flag = 1;
  std::string Data;
};

struct TAttRecord {
  uint16_t Uid = 0;
  std::string UserId;
  uint8_t Verify = 1;
  uint8_t State = 0;
  TTime Time;
  uint32_t WorkCode = 0;
};

struct TOpRecord {
  uint16_t Admin = 0;
  uint8_t Operation = 0;
  TTime Time;
  uint16_t Params[4] = {0, 0, 0, 0};
};

struct TUserTz {
  uint16_t Flag = 0;
  uint16_t Zones[3] = {0, 0, 0};
};

struct TTerminalSettings {
  int UserRecordSize = 72;          // 72 (current TCP firmware) or 28 (older)
  int AttRecordSize = 40;           // 40 or 16
  bool HasCommKey = false;
  uint32_t CommKey = 0;
  size_t InlineLimit = 1024;        // datasets up to this size come whole in one CMD_DATA
  bool FwInlineSlices = false;      // slices up to 1024 bytes as one CMD_DATA (the firmware's way)
  bool AnswerEmptySlice = false;    // answer a zero-length CMD_DATA_RDY (the firmware's way)
  // The closing CMD_ACK_OK of a slice leaves in the same write as the slice's last CMD_DATA.
  // The JavaScript clients take the first bytes that arrive after a finished slice as the answer
  // to their next command, so a closing packet that comes on its own (the firmware pauses before
  // it) shifts every answer after it; in the slice's read it is dropped with the rest.
  bool AckWithLastData = true;
  bool CheckChecksum = true;        // drop requests with a wrong checksum
  bool ReplyNumberRules = true;     // repeat / drop by reply number
  uint32_t UserCapacity = 3000;
  uint32_t FingerCapacity = 5000;
  uint32_t AttCapacity = 100000;
  std::string Version = "Ver 6.60 Apr 17 2019";
  int EnrollTouches = 3;
  uint16_t EnrollResult = ERR_OK;   // the outcome of the next enrolments
  int EventPauseMs = 30;            // between the events of one enrolment
  // The enrolment's events leave before the answer to the command that started it, as on a
  // terminal whose event channel overtakes its answers.
  bool EnrollBeforeAnswer = false;
  size_t MaxUpload = 1 << 20;       // largest upload buffer
};

// One packet to send (header + data, without the TCP wrapper) and the pause after it.
struct TOutput {
  std::string Packet;
  int PauseMs = 0;
};

// The protocol state of one session: a TCP connection or a UDP peer.
struct TSession {
  bool Tcp = true;
  uint16_t Id = 0;                  // 0 until CMD_CONNECT; only CMD_CONNECT is heard before
  bool Authenticated = false;
  uint32_t EventMask = 0;
  int LastReply = -1;
  std::vector<TOutput> LastAnswer;
  std::string Prepared;             // dataset prepared by CMD_DATA_WRRQ
  bool HasPrepared = false;
  std::string Upload;               // upload buffer of CMD_PREPARE_DATA / CMD_DATA
  uint32_t UploadSize = 0;
  bool Uploading = false;
};

struct TEnrollJob {
  std::string UserId;
  uint8_t Finger = 0;
  uint8_t Flag = 1;
};

enum class TAfter { None, EndSession, Restart, Enroll };

struct TResult {
  std::vector<TOutput> Out;
  TAfter After = TAfter::None;
  TEnrollJob Enroll;
  uint16_t Command = 0;             // the request's command (0 when the packet was not read)
  std::string Note;                 // why nothing was answered, for the packet log
};

// An event with its payload for TCP sessions and for UDP sessions (the older short forms).
struct TEvent {
  uint32_t Flag = 0;
  std::string Tcp;
  std::string Udp;
};

class TTerminal {
public:
  explicit TTerminal(TTerminalSettings aSettings = {});

  TTerminalSettings Settings() const;
  void SetEnrollResult(uint16_t aResult);
  void SetEnrollBeforeAnswer(bool aOn);
  void SetCommKey(bool aOn, uint32_t aKey);

  // Handles one request of a session; aPacingMs is the pause after each packet of a bulk answer.
  TResult Process(TSession& vSession, const std::string& aPacket, int aPacingMs);
  // The finger enrolment that follows an accepted CMD_STARTENROLL: touches, scores, result.
  void RunEnrollment(const TEnrollJob& aJob, const std::function<void(const TEvent&)>& aEmit);

  // --- data (each call takes the terminal's lock)
  void AddUser(const TUser& aUser);
  std::vector<TUser> Users() const;
  std::optional<TUser> FindUser(const std::string& aUserId) const;
  void AddTemplate(const TTemplate& aTemplate);
  std::vector<TTemplate> Templates() const;
  // A punch made at the terminal: stored, and returned as the event it raises.
  TEvent Punch(const std::string& aUserId, uint8_t aVerify, uint8_t aState, const TTime& aTime, uint32_t aWorkCode = 0);
  void AddAttRecord(const TAttRecord& aRecord);
  std::vector<TAttRecord> AttRecords() const;
  void AddOpRecord(const TOpRecord& aRecord);
  std::vector<TOpRecord> OpRecords() const;
  void SetOption(const std::string& aName, const std::string& aValue);
  std::optional<std::string> Option(const std::string& aName) const;
  std::map<std::string, std::string> Options() const;  // every option the terminal holds
  TUserTz UserTz(uint16_t aUid) const;
  void SetUserTz(uint16_t aUid, const TUserTz& aTz);      // as the terminal's own menu sets it
  uint8_t VerifyMode(uint16_t aUid) const;
  void SetVerifyMode(uint16_t aUid, uint8_t aMode);      // as the terminal's own menu sets it
  std::string TimeZone(int aIndex) const;  // the 28 day bytes
  void SetDoorState(uint8_t aState);
  uint32_t UnlockCount() const;
  uint32_t LastUnlockTime() const;
  bool Enabled() const;
  TTime Now() const;
  void SetClock(const TTime& aTime);
  int CommandCount(uint16_t aCommand) const;

private:
  std::vector<TOutput> Answer(const TSession& aSession, uint16_t aReply, uint16_t aCode, const std::string& aData = "",
                              int aSessionField = -1) const;
  std::vector<TOutput> SliceAnswer(const TSession& aSession, uint16_t aReply, const std::string& aBytes, int aPacingMs,
                                   bool aFinalSize) const;
  std::string Dataset(uint16_t aInner, uint8_t aParam, bool& vKnown) const;
  std::string EncodeUser(const TUser& aUser) const;
  bool DecodeUser(const std::string& aRecord, TUser& vUser) const;
  std::string FreeSizes() const;
  TUser* UserByUid(uint16_t aUid);
  TUser* UserById(const std::string& aUserId);
  uint16_t FreeUid() const;
  void RemoveUser(uint16_t aUid);
  int StoreTemplate(uint16_t aUid, uint8_t aFinger, uint8_t aFlag, const std::string& aData);
  bool AccessWritesAllowed() const;
  void AddOp(uint8_t aOperation, uint16_t aParam1);
  std::string EnrollEventPayload(uint16_t aResult, const std::string& aUserId, uint8_t aFinger, uint16_t aLength) const;

  mutable std::mutex FLock;
  TTerminalSettings FSettings;
  std::map<uint16_t, TUser> FUsers;                 // by uid
  std::vector<TTemplate> FTemplates;
  std::vector<TAttRecord> FAttLog;
  std::vector<TOpRecord> FOpLog;
  std::map<std::string, std::string> FOptions;
  std::map<uint16_t, TUserTz> FUserTz;
  std::map<uint16_t, uint8_t> FVerify;
  std::map<int, std::string> FTimeZones;            // 1..50, 28 bytes each
  std::map<int, std::string> FGroupTz;              // raw 8-byte group settings
  std::map<int, std::string> FUnlockGroups;         // raw 8-byte combinations
  uint8_t FDoorState = 0;
  uint32_t FUnlocks = 0;
  uint32_t FLastUnlock = 0;
  bool FEnabled = true;
  std::optional<std::chrono::steady_clock::time_point> FDisabledUntil;
  int64_t FClockOffset = 0;                         // seconds added to the host's local time
  uint16_t FNextSession = 0;
  std::map<uint16_t, int> FCommandCounts;
};

// Made-up content for manual runs and outside clients: aUsers users (IDs 1..N, names "User N",
// a card on every other, one finger template on every third) and aRecords attendance records,
// each at a moment of its own.
void FillMadeUp(TTerminal& vTerminal, int aUsers, int aRecords);

}  // namespace zkemu
