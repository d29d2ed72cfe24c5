// The wire level of the standalone terminal protocol (port 4370) as the emulated terminal sees
// it: codes, little-endian fields, the checksum, the TCP wrapper, packed times and the comm-key
// check. Bytes are std::string; nothing here knows sockets.
#pragma once

#include <cstdint>
#include <string>

namespace zkemu {

enum : uint16_t {
  CMD_DB_RRQ = 7,
  CMD_USER_WRQ = 8,
  CMD_USERTEMP_RRQ = 9,
  CMD_USERTEMP_WRQ = 10,
  CMD_OPTIONS_RRQ = 11,
  CMD_OPTIONS_WRQ = 12,
  CMD_ATTLOG_RRQ = 13,
  CMD_CLEAR_DATA = 14,
  CMD_CLEAR_ATTLOG = 15,
  CMD_DELETE_USER = 18,
  CMD_DELETE_USERTEMP = 19,
  CMD_CLEAR_ADMIN = 20,
  CMD_USERGRP_RRQ = 21,
  CMD_USERGRP_WRQ = 22,
  CMD_USERTZ_RRQ = 23,
  CMD_USERTZ_WRQ = 24,
  CMD_GRPTZ_RRQ = 25,
  CMD_GRPTZ_WRQ = 26,
  CMD_TZ_RRQ = 27,
  CMD_TZ_WRQ = 28,
  CMD_ULG_RRQ = 29,
  CMD_ULG_WRQ = 30,
  CMD_UNLOCK = 31,
  CMD_CLEAR_ACC = 32,
  CMD_CLEAR_OPLOG = 33,
  CMD_OPLOG_RRQ = 34,
  CMD_GET_FREE_SIZES = 50,
  CMD_ENABLE_CLOCK = 57,
  CMD_STARTVERIFY = 60,
  CMD_STARTENROLL = 61,
  CMD_CANCELCAPTURE = 62,
  CMD_STATE_RRQ = 64,
  CMD_WRITE_LCD = 66,
  CMD_CLEAR_LCD = 67,
  CMD_GET_PINWIDTH = 69,
  CMD_DOORSTATE_RRQ = 75,
  CMD_VERIFY_WRQ = 79,
  CMD_VERIFY_RRQ = 80,
  CMD_USERTEMP_EX_WRQ = 87,
  CMD_USERTEMP_EX_RRQ = 88,
  CMD_SSRUSERTEMP_WRQ = 132,
  CMD_SSRDELETE_USER = 133,
  CMD_SSRDELETE_USERTEMP = 134,
  CMD_GET_TIME = 201,
  CMD_SET_TIME = 202,
  CMD_REG_EVENT = 500,
  CMD_CONNECT = 1000,
  CMD_EXIT = 1001,
  CMD_ENABLEDEVICE = 1002,
  CMD_DISABLEDEVICE = 1003,
  CMD_RESTART = 1004,
  CMD_POWEROFF = 1005,
  CMD_SLEEP = 1006,
  CMD_REFRESHDATA = 1013,
  CMD_REFRESHOPTION = 1014,
  CMD_TESTVOICE = 1017,
  CMD_GET_VERSION = 1100,
  CMD_CHANGE_SPEED = 1101,
  CMD_AUTH = 1102,
  CMD_PREPARE_DATA = 1500,
  CMD_DATA = 1501,
  CMD_FREE_DATA = 1502,
  CMD_DATA_WRRQ = 1503,
  CMD_DATA_RDY = 1504,
  CMD_ACK_OK = 2000,
  CMD_ACK_ERROR = 2001,
  CMD_ACK_UNAUTH = 2005,
  CMD_ACK_UNKNOWN = 0xFFFF,
};

enum : uint32_t {
  EF_ATTLOG = 1,
  EF_FINGER = 2,
  EF_ENROLLUSER = 4,
  EF_ENROLLFINGER = 8,
  EF_BUTTON = 16,
  EF_UNLOCK = 32,
  EF_VERIFY = 128,
  EF_FPFTR = 256,
  EF_ALARM = 512,
  EF_HIDNUM = 1024,
};

// Result codes of enrolment and verification.
enum : uint16_t { ERR_OK = 0, ERR_PARAM = 1, ERR_ENROLLED = 2, ERR_SAVE = 3, ERR_FAIL = 4, ERR_REPEAT = 5, ERR_CANCEL = 6, ERR_STATE = 8 };

uint16_t U16At(const std::string& aData, size_t aOffset);
uint32_t U32At(const std::string& aData, size_t aOffset);
void AddU16(std::string& vData, uint16_t aValue);
void AddU32(std::string& vData, uint32_t aValue);
// A text field of aWidth bytes, NUL-padded (cut when longer).
void AddField(std::string& vData, const std::string& aText, size_t aWidth);
// The text of a field up to its first NUL.
std::string FieldAt(const std::string& aData, size_t aOffset, size_t aWidth);

// Checksum of header (checksum field counted as 0) and data.
uint16_t Checksum(const std::string& aPacket);

struct TPacket {
  uint16_t Command = 0;
  uint16_t Sum = 0;
  uint16_t Session = 0;
  uint16_t Reply = 0;
  std::string Data;
};
bool ParsePacket(const std::string& aBytes, TPacket& vPacket);
// Header + data with a correct checksum.
std::string BuildPacket(uint16_t aCommand, uint16_t aSession, uint16_t aReply, const std::string& aData);
// The 8-byte TCP wrapper in front of a packet.
std::string Wrap(const std::string& aPacket);
// The first request of a TCP stream: Packet (its wrapper and packet taken off vStream, the packet
// in vPacket), More (wait for more bytes), Bad (no packet marker, or a length below a header or
// above aMax; vError says why and the stream cannot go on).
enum class TFrame { Packet, More, Bad };
TFrame TakeFrame(std::string& vStream, size_t aMax, std::string& vPacket, std::string& vError);

// Time packed with 31-day months and 12-month years from 2000.
struct TTime {
  int Year = 2000, Month = 1, Day = 1, Hour = 0, Minute = 0, Second = 0;
};
uint32_t PackTime(const TTime& aTime);
TTime UnpackTime(uint32_t aValue);
// The 6-byte event form: yy mm dd hh mi ss.
std::string EventTime(const TTime& aTime);

// The terminal's check of a CMD_AUTH token against its key and the session id.
bool CommKeyMatches(uint32_t aKey, uint16_t aSession, const std::string& aToken);
std::string CommKeyFor(uint32_t aKey, uint16_t aSession, uint8_t aTicks);

std::string HexDump(const std::string& aBytes, size_t aMax = 64);

}  // namespace zkemu
