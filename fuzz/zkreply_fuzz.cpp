// Fuzzes what the utility reads from a standalone terminal on TCP 4370: the byte stream cut into
// packets as the session's reader cuts it, and each packet's data read by every record layout
// the driver applies to replies and events (users, access and operation logs, templates, bulk
// datasets, free sizes, time zones, event payloads, text fields).
//
// Checks: a frame is never taken past the bytes there are; a packet that was read encodes back
// to the same bytes; a record that was read writes back to one that reads the same.
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

#include "fuzz_common.h"
#include "uZKEMProtocol.h"

using namespace ZKProto;

namespace {

bool SameUser(const TZKUser &a, const TZKUser &b) {
  return a.Uid == b.Uid && a.Privilege == b.Privilege && a.Password == b.Password && a.Name == b.Name &&
         a.Card == b.Card && a.UserID == b.UserID;
}

void ReadRecords(const QByteArray &aData) {
  // Users in both layouts, written back and read again.
  for (int size : {UserSize72, UserSize28}) {
    TZKUser user;
    if (!DecodeUser(aData.left(size), size, user)) continue;
    QByteArray record;
    if (!EncodeUser(user, size, record)) continue;
    TZKUser again;
    if (!DecodeUser(record, size, again) || !SameUser(user, again)) GX_FUZZ_FAIL("a user record does not read back");
  }
  for (int size : {40, 16, 8}) {
    TZKAttRecord r;
    (void)DecodeAttRecord(aData.left(size), size, r);
    (void)TimeText(r.Time);
  }
  TZKOpRecord op;
  if (DecodeOpRecord(aData.left(OpRecordSize), op)) (void)OpParamIsUser(op.Operation);

  // A bulk dataset: its area, the record size guessed as the driver does, every record read.
  QByteArray area;
  QString error;
  if (SplitDataset(aData, area, error)) {
    const qint64 hint = aData.isEmpty() ? -1 : qint64(uchar(aData.back())) - 1;
    if (int size = GuessRecordSize(area.size(), {UserSize72, UserSize28}, hint); size > 0)
      for (qsizetype pos = 0; pos + size <= area.size(); pos += size) {
        TZKUser user;
        (void)DecodeUser(area.mid(pos, size), size, user);
      }
    if (int size = GuessRecordSize(area.size(), {40, 16, 8}, hint); size > 0)
      for (qsizetype pos = 0; pos + size <= area.size(); pos += size) {
        TZKAttRecord r;
        (void)DecodeAttRecord(area.mid(pos, size), size, r);
      }
    for (qsizetype pos = 0; pos + OpRecordSize <= area.size(); pos += OpRecordSize) {
      TZKOpRecord r;
      (void)DecodeOpRecord(area.mid(pos, OpRecordSize), r);
    }
    std::vector<TZKTemplate> templates;
    (void)DecodeTemplates(area, templates, error);
  }
  std::vector<TZKTemplate> templates;
  (void)DecodeTemplates(aData, templates, error);

  for (int code : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 21, 22, 0, 13, -1}) {
    int value = 0;
    (void)FreeSizeValue(aData, code, value);
  }
  (void)TimeZoneFromBytes(aData, 2);
  (void)TimeZoneFromBytes(aData, 0);
  TZKAttEvent att;
  if (DecodeAttEvent(aData, att)) (void)TimeText(att.Time);
  TZKEnrollEvent enroll;
  (void)DecodeEnrollEvent(aData, enroll);
  TZKTime t;
  (void)DecodeEventTime(aData, 0, t);
  for (int at : {0, 2, 8, 24}) (void)FieldText(aData, at, 24);
  if (aData.size() >= 4) {
    const TZKTime packed = DecodeTime(GetU32(aData, 0));
    if (ValidTime(packed) && DecodeTime(EncodeTime(packed)) != packed) GX_FUZZ_FAIL("a packed time does not read back");
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  gxfuzz::QuietLogs();
  const QByteArray stream(reinterpret_cast<const char *>(Data), qsizetype(Size));
  // The stream as the session's reader cuts it: packets one after another until one is bad or
  // the bytes end.
  qsizetype offset = 0;
  for (;;) {
    TZKPacket packet;
    qsizetype used = 0;
    QString error;
    const TDecodeResult r = DecodeTcp(stream, offset, packet, used, error);
    if (r != TDecodeResult::Ok) break;
    if (used <= 0 || offset + used > stream.size()) GX_FUZZ_FAIL("a frame beyond the bytes received");
    const QByteArray bytes = stream.mid(offset + TcpWrapperSize, used - TcpWrapperSize);
    offset += used;
    if (packet.ChecksumOk &&
        EncodePacket(packet.Command, packet.Session, packet.ReplyNumber, packet.Data) != bytes)
      GX_FUZZ_FAIL("a packet does not encode back to its bytes");
    ReadRecords(packet.Data);
  }
  // The bytes as one packet's data (UDP datagrams and the data of any reply).
  TZKPacket single;
  if (DecodePacket(stream, single)) ReadRecords(single.Data);
  ReadRecords(stream);
  return 0;
}
