#pragma once
// The standalone terminal's binary protocol on port 4370, as pure functions from bytes to values
// and back: packet header and checksum, the TCP wrapper (cut from a byte stream that may hold part
// of a packet or several), the packed time, the comm-key token, and the record layouts of users,
// access and operation logs, fingerprint templates, free sizes and event payloads.
//
// Nothing here touches a socket. Every length that comes from the terminal is checked against the
// bytes that are really there; a bad frame or record is a result, never a read past the end.
#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <vector>

namespace ZKProto {

// --- command and reply codes the client uses
enum TZKCommand : quint16 {
  CMD_DB_RRQ = 7,
  CMD_USER_WRQ = 8,
  CMD_USERTEMP_RRQ = 9,
  CMD_OPTIONS_RRQ = 11,
  CMD_OPTIONS_WRQ = 12,
  CMD_ATTLOG_RRQ = 13,
  CMD_CLEAR_DATA = 14,
  CMD_CLEAR_ATTLOG = 15,
  CMD_DELETE_USER = 18,
  CMD_DELETE_USERTEMP = 19,
  CMD_USERTZ_RRQ = 23,
  CMD_USERTZ_WRQ = 24,
  CMD_TZ_RRQ = 27,
  CMD_TZ_WRQ = 28,
  CMD_UNLOCK = 31,
  CMD_CLEAR_OPLOG = 33,
  CMD_OPLOG_RRQ = 34,
  CMD_GET_FREE_SIZES = 50,
  CMD_STARTVERIFY = 60,
  CMD_STARTENROLL = 61,
  CMD_CANCELCAPTURE = 62,
  CMD_DOORSTATE_RRQ = 75,
  CMD_VERIFY_WRQ = 79,
  CMD_VERIFY_RRQ = 80,
  CMD_USERTEMP_EX_WRQ = 87,
  CMD_USERTEMP_EX_RRQ = 88,
  CMD_SSRDELETE_USERTEMP = 134,
  CMD_GET_TIME = 201,
  CMD_SET_TIME = 202,
  CMD_REG_EVENT = 500,
  CMD_CONNECT = 1000,
  CMD_EXIT = 1001,
  CMD_ENABLEDEVICE = 1002,
  CMD_DISABLEDEVICE = 1003,
  CMD_RESTART = 1004,
  CMD_REFRESHDATA = 1013,
  CMD_REFRESHOPTION = 1014,
  CMD_GET_VERSION = 1100,
  CMD_AUTH = 1102,
  CMD_PREPARE_DATA = 1500,
  CMD_DATA = 1501,
  CMD_FREE_DATA = 1502,
  CMD_DATA_WRRQ = 1503,
  CMD_DATA_RDY = 1504,
  CMD_ACK_OK = 2000,
  CMD_ACK_ERROR = 2001,
  CMD_ACK_DATA = 2002,
  CMD_ACK_RETRY = 2003,
  CMD_ACK_REPEAT = 2004,
  CMD_ACK_UNAUTH = 2005,
  CMD_ACK_UNKNOWN = 0xFFFF,
};

// Event flags (CMD_REG_EVENT masks and the session field of event packets).
enum TZKEventFlag : quint32 {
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

// Data-type bytes of CMD_CLEAR_DATA and the bulk reads.
enum TZKDataType : quint8 { FCT_ATTLOG = 1, FCT_FINGERTMP = 2, FCT_OPLOG = 4, FCT_USER = 5, FCT_SMS = 6 };

constexpr int HeaderSize = 8;
constexpr int TcpWrapperSize = 8;
// Largest packet (header + data) accepted from a terminal. Terminals keep packets below 64 KB; a
// length far beyond that is broken or hostile firmware, and is refused before anything is buffered.
constexpr int MaxPacketSize = 1 << 20;
// Largest slice requested per CMD_DATA_RDY over TCP (what the public clients use).
constexpr int MaxSlice = 65472;

// --- little-endian helpers (reads are bounds-checked by the callers' length tests)
quint16 GetU16(const QByteArray &aData, int aOffset);
quint32 GetU32(const QByteArray &aData, int aOffset);
void PutU16(QByteArray &vData, quint16 aValue);
void PutU32(QByteArray &vData, quint32 aValue);
// The value's little-endian bytes.
QByteArray U16(quint16 aValue);
QByteArray U32(quint32 aValue);

// --- packets
struct TZKPacket {
  quint16 Command = 0;
  quint16 Checksum = 0;
  quint16 Session = 0;
  quint16 ReplyNumber = 0;
  QByteArray Data;
  bool ChecksumOk = true;
};

// Internet-style checksum over little-endian words of header (checksum field taken as 0) and
// data; an odd last byte is the low byte of a final word; carries folded until none is left.
quint16 Checksum(const QByteArray &aHeaderAndData);
// Header + data with the checksum filled in (the UDP datagram form).
QByteArray EncodePacket(quint16 aCommand, quint16 aSession, quint16 aReplyNumber, const QByteArray &aData = QByteArray());
// The same behind the 8-byte TCP wrapper.
QByteArray EncodeTcp(quint16 aCommand, quint16 aSession, quint16 aReplyNumber, const QByteArray &aData = QByteArray());
// One packet (header + data) into its fields; false when shorter than a header.
bool DecodePacket(const QByteArray &aBytes, TZKPacket &vPacket);

enum class TDecodeResult { Ok, Incomplete, Bad };
// One TCP-wrapped packet from aStream starting at aOffset. Ok: vPacket filled, vConsumed bytes
// used. Incomplete: more bytes are needed (nothing consumed). Bad: the stream cannot be framed
// (wrong magic, a length below a header or above MaxPacketSize); vError says why.
TDecodeResult DecodeTcp(const QByteArray &aStream, qsizetype aOffset, TZKPacket &vPacket, qsizetype &vConsumed,
                        QString &vError);

// --- time: local wall-clock time packed with 31-day months and 12-month years from 2000
struct TZKTime {
  int Year = 2000, Month = 1, Day = 1, Hour = 0, Minute = 0, Second = 0;
  bool operator==(const TZKTime &) const = default;
};
quint32 EncodeTime(const TZKTime &aTime);
TZKTime DecodeTime(quint32 aValue);
// The 6-byte event form yy mm dd hh mi ss (yy = year - 2000); false when fewer than 6 bytes.
bool DecodeEventTime(const QByteArray &aData, int aOffset, TZKTime &vTime);
// "yyyy-mm-dd hh:nn:ss".
QString TimeText(const TZKTime &aTime);
// True for a date that exists and a time of day within range (years 2000..2099).
bool ValidTime(const TZKTime &aTime);

// --- comm key: the 4-byte CMD_AUTH token for a numeric key and a session id
QByteArray CommKeyToken(quint32 aKey, quint16 aSession, quint8 aTicks = 50);

// --- records
// A user as the terminal stores it. Text fields are the terminal's raw bytes, cut at the first NUL.
struct TZKUser {
  quint16 Uid = 0;
  quint8 Privilege = 0;   // bit 0: disabled; bits 1..3: level
  QByteArray Password;    // at most 8 bytes (5 in the 28-byte form)
  QByteArray Name;        // at most 24 bytes (8 in the 28-byte form)
  quint32 Card = 0;
  QByteArray Extra;       // bytes 39..47 of the 72-byte form, kept as the terminal gave them
  QByteArray UserID;      // the enrolment number as text
};
constexpr int UserSize72 = 72;
constexpr int UserSize28 = 28;
// The record of aSize bytes (72 or 28); false when a field does not fit the layout (a 28-byte
// record needs a numeric user ID within 32 bits).
bool EncodeUser(const TZKUser &aUser, int aSize, QByteArray &vRecord);
bool DecodeUser(const QByteArray &aRecord, int aSize, TZKUser &vUser);

struct TZKAttRecord {
  quint16 Uid = 0;
  QByteArray UserID;      // text; for the short forms the number as decimal text
  quint8 VerifyType = 0;
  quint8 State = 0;
  TZKTime Time;
  quint32 WorkCode = 0;
};
// 40-byte (current TCP firmware), 16-byte and 8-byte forms.
bool DecodeAttRecord(const QByteArray &aRecord, int aSize, TZKAttRecord &vRecord);

struct TZKOpRecord {
  quint16 Admin = 0;
  quint8 Operation = 0;
  TZKTime Time;
  quint16 Params[4] = {0, 0, 0, 0};
};
constexpr int OpRecordSize = 16;
bool DecodeOpRecord(const QByteArray &aRecord, TZKOpRecord &vRecord);
// Operation codes whose first parameter is the internal number of the user operated on.
bool OpParamIsUser(int aOperation);

struct TZKTemplate {
  quint16 Uid = 0;
  quint8 Finger = 0;
  quint8 Flag = 0;
  QByteArray Data;
};
// The entries of a template dataset's record area; false (vError set) when an entry's size is
// below its 6-byte head or runs past the area.
bool DecodeTemplates(const QByteArray &aArea, std::vector<TZKTemplate> &vTemplates, QString &vError);

// A bulk dataset: u32 byte length of the records, then the records. vArea gets the records; false
// when the length word is missing or claims more bytes than there are.
bool SplitDataset(const QByteArray &aDataset, QByteArray &vArea, QString &vError);
// The record size of an area among aSizes (largest first): the only one that divides it, or, when
// several do, the one that matches aCountHint records (-1: none known). 0 when none fits.
int GuessRecordSize(qsizetype aAreaSize, const std::vector<int> &aSizes, qint64 aCountHint);

// --- free sizes (CMD_GET_FREE_SIZES): the value of a vendor status code (1..12, 21, 22) from
// the reply's table of u32 values; false when the code is unknown or the table too short.
bool FreeSizeValue(const QByteArray &aTable, int aStatusCode, int &vValue);

// --- time-zone strings: 56 digits HHMMHHMM per day, Sunday first, against the 28 wire bytes
bool TimeZoneToBytes(const QString &aText, QByteArray &vBytes);
QString TimeZoneFromBytes(const QByteArray &aBytes, int aOffset);

// --- event payloads
struct TZKAttEvent {
  bool TextForm = false;   // the 32-byte and longer form that carries the user ID as text
  QByteArray UserID;
  quint32 Number = 0;      // the short forms: the user number
  quint8 VerifyType = 0;
  quint8 State = 0;
  TZKTime Time;
  quint32 WorkCode = 0;
};
bool DecodeAttEvent(const QByteArray &aData, TZKAttEvent &vEvent);

struct TZKEnrollEvent {
  quint16 Result = 0;          // ERR_* code, 0 = success
  quint16 TemplateLength = 0;
  QByteArray UserID;
  quint8 Finger = 0;
};
bool DecodeEnrollEvent(const QByteArray &aData, TZKEnrollEvent &vEvent);

// Reads a NUL-terminated text field of at most aMax bytes at aOffset (fewer when the data ends).
QByteArray FieldText(const QByteArray &aData, int aOffset, int aMax);
// A text field of exactly aWidth bytes, NUL-padded; false when the text does not fit.
bool PutField(QByteArray &vData, const QByteArray &aText, int aWidth);

} // namespace ZKProto
