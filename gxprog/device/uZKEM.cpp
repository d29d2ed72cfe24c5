/*
 * Drives one terminal over ZKProto packets sent through FSession. A public call takes the
 * operation lock, checks its arguments, exchanges packets and leaves its outcome as the last
 * error. Transact gets a reply, Command also demands CMD_ACK_OK, and ReadDataset collects the
 * large tables. The user and template lists are cached and marked out of date when an unanswered
 * request or an enrolment event may have changed the terminal. The read-all calls fill a snapshot
 * that the get-next calls walk with a cursor, so the read comes first. Events take a separate path
 * through a queue with its own lock.
 */
#include "uZKEM.h"

#include "codepage.h"
#include "datetime.h"
#include "uZKEMSession.h"
#include "uZKEMTable.h"

#include <QDateTime>
#include <QMetaObject>
#include <QStringList>
#include <QThread>
#include <QtDebug>

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <set>
#include <sys/socket.h>
#include <unistd.h>

using namespace ZKProto;

namespace {

// A dataset larger than this is not fetched: no terminal holds that much, and the size word
// comes from the terminal.
constexpr quint32 MaxDataset = 64u << 20;
// Bytes per upload packet (what public clients send; every firmware takes it).
constexpr int UploadPiece = 1024;
// Answers SearchDevice keeps at most from one broadcast.
constexpr int MaxSearchAnswers = 1024;

// One call of the control: holds the operation lock while it lives and names the call in its
// failures (converts to the name).
class TOperation {
public:
  // The lock is recursive because calls nest: SetDeviceTime holds it while SetDeviceTime2 takes it
  // again. The name is kept as a bare pointer and must outlive the object; the calls here pass
  // string literals.
  TOperation(std::recursive_mutex &aLock, const char *aName) : FGuard(aLock), FName(aName) {}
  operator const char *() const { return FName; }

private:
  std::lock_guard<std::recursive_mutex> FGuard;
  const char *const FName;
};

QString StampText(const TqvkClock &aClock) {
  return DateTimeToQDateTime(aClock.WallNow()).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

QString ReplyName(quint16 aCommand) {
  switch (aCommand) {
  case CMD_ACK_OK: return QStringLiteral("CMD_ACK_OK");
  case CMD_ACK_ERROR: return QStringLiteral("CMD_ACK_ERROR");
  case CMD_ACK_DATA: return QStringLiteral("CMD_ACK_DATA");
  case CMD_ACK_RETRY: return QStringLiteral("CMD_ACK_RETRY");
  case CMD_ACK_REPEAT: return QStringLiteral("CMD_ACK_REPEAT");
  case CMD_ACK_UNAUTH: return QStringLiteral("CMD_ACK_UNAUTH");
  case CMD_ACK_UNKNOWN: return QStringLiteral("CMD_ACK_UNKNOWN");
  case CMD_PREPARE_DATA: return QStringLiteral("CMD_PREPARE_DATA");
  case CMD_DATA: return QStringLiteral("CMD_DATA");
  default: return QString::number(aCommand);
  }
}

// Level of the privilege byte (bits 1..3) as the vendor numbers it: 0 user, 1 enroller,
// 2 administrator, 3 super administrator.
int LevelOf(quint8 aPrivilege) {
  // Bit 0 is the disabled flag and is shifted out first. A byte of 6 gives bits 3 and level 2, a
  // byte of 14 gives bits 7 and level 3; the values between the named steps fall to the lower
  // level, so bits 5 is still level 2.
  const int bits = (aPrivilege >> 1) & 7;
  if (bits >= 7) return 3;
  if (bits >= 3) return 2;
  if (bits >= 1) return 1;
  return 0;
}

quint8 PrivilegeByte(int aLevel, bool aEnabled) {
  // The reverse of LevelOf. Level 2 for a disabled user is (3 << 1) | 1 = 7. The level indexes the
  // table directly, so it must be 0..3; WriteUser checks that before it calls.
  static const quint8 Bits[4] = {0, 1, 3, 7};
  return quint8((Bits[aLevel] << 1) | (aEnabled ? 0 : 1));
}

void SplitTime(const TZKTime &aTime, int &vYear, int &vMonth, int &vDay, int &vHour, int &vMinute, int &vSecond) {
  vYear = aTime.Year;
  vMonth = aTime.Month;
  vDay = aTime.Day;
  vHour = aTime.Hour;
  vMinute = aTime.Minute;
  vSecond = aTime.Second;
}

quint32 TemplateKey(quint16 aUid, quint8 aFinger) {
  // The finger takes the low eight bits and the user number the bits above, so no two pairs share
  // a key: user 5, finger 3 gives 0x0503.
  return (quint32(aUid) << 8) | aFinger;
}

// Option names of the vendor's numbered device parameters (GetDeviceInfo), and the codes whose
// value the vendor gives without asking the terminal.
QString DeviceInfoOption(int aInfo) {
  // An empty name tells GetDeviceInfo that the code is not known. Codes 10, 11 and 12 are missing
  // here because GetDeviceInfo answers them itself before it asks this table.
  switch (aInfo) {
  case 2: return QStringLiteral("DeviceID");
  case 3: return QStringLiteral("NewLng");
  case 4: return QStringLiteral("IdleMinute");
  case 5: return QStringLiteral("LockOn");
  case 6: return QStringLiteral("AlarmAttLog");
  case 7: return QStringLiteral("AlarmOpLog");
  case 8: return QStringLiteral("AlarmReRec");
  case 9: return QStringLiteral("RS232BaudRate");
  case 13: return QStringLiteral("NetworkOn");
  case 14: return QStringLiteral("RS232On");
  case 15: return QStringLiteral("RS485On");
  case 16: return QStringLiteral("VoiceOn");
  case 17: return QStringLiteral("MSpeed");
  case 18: return QStringLiteral("IdlePower");
  case 19: return QStringLiteral("AutoPowerOff");
  case 20: return QStringLiteral("AutoPowerOn");
  case 21: return QStringLiteral("AutoPowerSuspend");
  case 22: return QStringLiteral("AutoAlarm1");
  case 23: return QStringLiteral("MThreshold");
  case 24: return QStringLiteral("EThreshold");
  case 25: return QStringLiteral("VThreshold");
  case 26: return QStringLiteral("ShowScore");
  case 27: return QStringLiteral("UnlockPerson");
  case 28: return QStringLiteral("OnlyPINCard");
  case 29: return QStringLiteral("HiSpeedNet");
  case 30: return QStringLiteral("MustEnroll");
  case 31: return QStringLiteral("TOState");
  case 33: return QStringLiteral("TOMenu");
  case 34: return QStringLiteral("DtFmt");
  case 35: return QStringLiteral("Must1To1");
  case 36: return QStringLiteral("AutoAlarm2");
  case 37: return QStringLiteral("AutoAlarm3");
  case 38: return QStringLiteral("AutoAlarm4");
  case 39: return QStringLiteral("AutoAlarm5");
  case 40: return QStringLiteral("AutoAlarm6");
  case 69: return QStringLiteral("TCPPort");
  case 70: return QStringLiteral("UDPPort");
  case 71: return QStringLiteral("~ZKFPVersion");
  case 72: return QStringLiteral("ZKFaceVersion");
  case 74: return QStringLiteral("FaceFunOn");
  case 75: return QStringLiteral("~PIN2Width");
  default: return QString();
  }
}

} // namespace

TZKEM::TZKEM(QObject *aParent) : QObject(aParent) {}

TZKEM::~TZKEM() {
  // The reader thread reaches into this object; it ends before any member goes.
  if (FSession) FSession.reset();
}

// ------------------------------------------------------------------------------------------------
// failures, logging, requests

void TZKEM::Log(const QString &aLine) {
  // Lines reach the handler on the owning thread only, like events: the connection's reader
  // thread and a worker thread hand theirs over.
  if (QThread::currentThread() != thread()) {
    // The line is copied into the posted call. When that call runs, Log finds itself on the owning
    // thread and goes on to the handler. With this object as context, a call still waiting when
    // the object is destroyed is dropped.
    QMetaObject::invokeMethod(this, [this, aLine] { Log(aLine); }, Qt::QueuedConnection);
    return;
  }
  if (OnLog)
    OnLog(aLine);
  else
    qInfo().noquote() << aLine;
}

namespace {

// The operations that store something on the terminal: a failure of one of them is a write the
// terminal did not take, which a batch or a confirmation reports.
bool StoresOnTerminal(const char *aOperation) {
  // The comparison is by the name given to TOperation, so the spelling here and there must agree.
  // A call that passes its work on is counted once, under the name that fails: SetUserTmpStr
  // counts its own argument check, while a failure further down is counted as SetUserTmpExStr.
  static const std::set<QByteArray> writes{
      "SSR_SetUserInfo", "SetUserInfo",    "SetUserInfoEx",     "SetUserTZStr",   "SetTZInfo",
      "SetUserTmpStr",   "SetUserTmpExStr", "SSR_SetDeviceData", "SetUserValidDate", "SetUserValidDateNew",
      "SetUserFace",     "SetUserFaceStr", "SetUserPalm",       "SetUserPalmStr"};
  return writes.count(QByteArray(aOperation)) > 0;
}

} // namespace

// Returns false so that a caller can leave with "return Fail(...)". The refused-write counter is
// only raised here; BatchUpdate and ConfirmWrites compare it with a remembered mark instead of
// resetting it, so the two can count independently. With aLog false the error is recorded without
// a log line, which suits the ordinary end of a walk.
bool TZKEM::Fail(const char *aOperation, int aCode, const QString &aText, bool aLog) {
  if (StoresOnTerminal(aOperation)) ++FRefusedWrites;
  FLastError = aCode;
  FLastErrorText = aText;
  if (aLog) Log(QStringLiteral("ZKEM@%1@%2").arg(QLatin1String(aOperation), aText));
  return false;
}

bool TZKEM::Refuse(const char *aOperation) {
  return Fail(aOperation, ZKE_FAILED,
              QStringLiteral("not available on the standalone route: the terminal's public protocol does not carry it"));
}

// For an operation that has no method of its own here. The refusal is counted as a refused write
// when the name is on the list of StoresOnTerminal, so a batch that contained it fails at
// BatchUpdate. The temporary byte array lives until Refuse has returned, which keeps the name
// pointer valid.
bool TZKEM::NotCarried(const QString &aOperation) {
  std::lock_guard<std::recursive_mutex> lock(FOpLock);
  return Refuse(aOperation.toLatin1().constData());
}

QString TZKEM::LastErrorText() const {
  std::lock_guard<std::recursive_mutex> lock(FOpLock);
  return FLastErrorText;
}

// ZKE_NOT_CONNECTED covers more than a closed connection: a time-out, a cancelled wait, a lost
// connection and a CMD_ACK_UNAUTH reply all leave this code.
bool TZKEM::LastCallUnanswered() const {
  std::lock_guard<std::recursive_mutex> lock(FOpLock);
  return FLastError == ZKE_NOT_CONNECTED;
}

// Both conditions are needed. The session is alive as soon as it is open, before the terminal has
// accepted the connection, while FConnected is set at the end of Connect_Net and is cleared by
// ConnectionLost without the operation lock.
bool TZKEM::Connected() const {
  std::lock_guard<std::recursive_mutex> lock(FOpLock);
  return FConnected.load() && FSession && FSession->Alive();
}

bool TZKEM::EnsureConnected(const char *aOperation) {
  if (FSession && FSession->Alive() && FConnected.load()) return true;
  FConnected = false;
  return Fail(aOperation, ZKE_NOT_CONNECTED, QStringLiteral("not connected"));
}

// True means that a reply came, even a refusal; the caller must look at vReply.Command. Callers
// that need to tell a refusal apart, such as PutUser and ReadTemplate, use this instead of
// Command. False means that there was no reply, and the failure is already recorded.
bool TZKEM::Transact(const char *aOperation, quint16 aCommand, const QByteArray &aData, TZKPacket &vReply) {
  if (!EnsureConnected(aOperation)) return false;
  const auto result = FSession->Request(aCommand, aData, vReply, FTimeoutMs);
  if (result == TZKEMSession::TResult::Ok) return true;
  // A request that went out without an answer may still be carried out (a terminal that stalls
  // and resumes): the users and templates we know are no longer known to be the terminal's.
  ForgetTerminalLists();
  // Only a lost session clears FConnected. After a time-out the session stays usable and the next
  // call may go through it.
  if (result == TZKEMSession::TResult::Lost) {
    FConnected = false;
    return Fail(aOperation, ZKE_NOT_CONNECTED, QStringLiteral("connection lost: %1").arg(FSession->ErrorText()));
  }
  return Fail(aOperation, ZKE_NOT_CONNECTED, QStringLiteral("command %1: %2").arg(aCommand).arg(NoAnswer()));
}

QString TZKEM::NoAnswer() const {
  // The session says whether the wait ran out or was cancelled: a cancel logged as a time-out
  // would send the installer after a terminal that never failed.
  const QString why = FSession ? FSession->ErrorText() : QString();
  // FTimeoutMs is named only when the session gives no reason of its own.
  return why.isEmpty() ? QStringLiteral("no answer within %1 ms").arg(FTimeoutMs) : why;
}

bool TZKEM::TransferStopped(const char *aOperation, qint64 aDone, quint32 aSize) {
  // A cancel logged as a stall would send the installer after a terminal that never failed.
  if (FSession && FSession->WaitCancelled())
    return Fail(aOperation, ZKE_NOT_CONNECTED, QStringLiteral("transfer stopped after %1 of %2 bytes: cancelled").arg(aDone).arg(aSize));
  return Fail(aOperation, ZKE_NOT_CONNECTED, QStringLiteral("transfer stalled after %1 of %2 bytes").arg(aDone).arg(aSize));
}

// In a reply the packet's session field is read as a sub-code that narrows the refusal. An
// unauthorised answer is classed as not connected, so LastCallUnanswered is true for it, unlike
// the other refusals.
bool TZKEM::Refused(const char *aOperation, const TZKPacket &aReply) {
  const QString text = QStringLiteral("the terminal answered %1 (sub-code %2)")
                           .arg(ReplyName(aReply.Command))
                           .arg(aReply.Session);
  if (aReply.Command == CMD_ACK_UNAUTH) return Fail(aOperation, ZKE_NOT_CONNECTED, text);
  return Fail(aOperation, ZKE_FAILED, text);
}

// The reply is handed over before it is judged, so vReply is filled for a refusal too. It stays
// untouched when no reply came.
bool TZKEM::Command(const char *aOperation, quint16 aCommand, const QByteArray &aData, TZKPacket *vReply) {
  TZKPacket reply;
  if (!Transact(aOperation, aCommand, aData, reply)) return false;
  if (vReply) *vReply = reply;
  if (reply.Command != CMD_ACK_OK) return Refused(aOperation, reply);
  return true;
}

// Takes the reply the caller already has and completes it. CMD_ACK_OK or CMD_DATA carries the
// answer itself. CMD_PREPARE_DATA announces a size, after which CMD_DATA packets follow until
// CMD_ACK_OK closes the transfer. Anything else is a refusal. vData is written only on success.
bool TZKEM::ReadAnswerData(const char *aOperation, const TZKPacket &aFirst, QByteArray &vData) {
  if (aFirst.Command == CMD_ACK_OK || aFirst.Command == CMD_DATA) {
    vData = aFirst.Data;
    return true;
  }
  if (aFirst.Command != CMD_PREPARE_DATA) return Refused(aOperation, aFirst);
  if (aFirst.Data.size() < 4) return Fail(aOperation, ZKE_BAD_LENGTH, QStringLiteral("announcement without a size"));
  const quint32 size = GetU32(aFirst.Data, 0);
  if (size > MaxDataset)
    return Fail(aOperation, ZKE_BAD_LENGTH, QStringLiteral("announced %1 bytes, above the limit").arg(size));
  QByteArray data;
  for (;;) {
    TZKPacket packet;
    const auto result = FSession->Next(packet, FTimeoutMs);
    if (result == TZKEMSession::TResult::Lost) {
      FConnected = false;
      return Fail(aOperation, ZKE_NOT_CONNECTED,
                  QStringLiteral("connection lost during a transfer: %1").arg(FSession->ErrorText()));
    }
    if (result == TZKEMSession::TResult::Timeout) return TransferStopped(aOperation, data.size(), size);
    if (packet.Command == CMD_DATA) {
      // The announced size must be met exactly. With 1000 bytes announced, packets of 600 and 500
      // fail here at the second one, while 600 followed by CMD_ACK_OK fails at the end check
      // below.
      if (quint32(data.size()) + quint32(packet.Data.size()) > size)
        return Fail(aOperation, ZKE_BAD_LENGTH, QStringLiteral("the terminal sent more than the %1 bytes it announced").arg(size));
      data.append(packet.Data);
      continue;
    }
    if (packet.Command == CMD_ACK_OK) {
      if (quint32(data.size()) != size)
        return Fail(aOperation, ZKE_BAD_LENGTH,
                    QStringLiteral("transfer ended after %1 of %2 bytes").arg(data.size()).arg(size));
      break;
    }
    return Refused(aOperation, packet);
  }
  vData = data;
  // The terminal keeps the prepared buffer until it is released.
  TZKPacket ignored;
  // The answer is not looked at: the data is complete by now, and a failed release does not turn
  // the read into a failure.
  FSession->Request(CMD_FREE_DATA, QByteArray(), ignored, FTimeoutMs);
  return true;
}

// Reads a whole table of the terminal. The request is 11 bytes: a 1, the inner command in two
// bytes, the parameter and seven zeros. A CMD_DATA reply holds the dataset at once; CMD_ACK_OK
// gives a total size, and the dataset is then fetched slice by slice. SplitDataset takes the table
// out of the collected bytes at the end.
bool TZKEM::ReadDataset(const char *aOperation, quint16 aInner, quint8 aParam, QByteArray &vArea) {
  QByteArray request;
  request.append(char(1));
  PutU16(request, aInner);
  request.append(char(aParam));
  request.append(QByteArray(7, '\0'));
  TZKPacket reply;
  if (!Transact(aOperation, CMD_DATA_WRRQ, request, reply)) return false;
  QByteArray dataset;
  if (reply.Command == CMD_DATA) {
    dataset = reply.Data; // small datasets come whole at once
  } else if (reply.Command == CMD_ACK_OK) {
    // The size is a 32-bit word after one leading byte, so at least five bytes are needed.
    if (reply.Data.size() < 5)
      return Fail(aOperation, ZKE_BAD_LENGTH, QStringLiteral("dataset answer of %1 bytes").arg(reply.Data.size()));
    const quint32 size = GetU32(reply.Data, 1);
    if (size > MaxDataset)
      return Fail(aOperation, ZKE_BAD_LENGTH, QStringLiteral("dataset of %1 bytes above the limit").arg(size));
    dataset.reserve(qsizetype(size));
    // Slices are MaxSlice bytes except the last, which takes the rest: a size of two slices and
    // 100 bytes gives three requests, the last for 100. With a size of 0 nothing is requested and
    // the empty dataset goes on to SplitDataset.
    for (quint32 offset = 0; offset < size;) {
      const quint32 length = qMin<quint32>(MaxSlice, size - offset);
      QByteArray slice;
      TZKPacket first;
      if (!Transact(aOperation, CMD_DATA_RDY, U32(offset) + U32(length), first)) return false;
      if (first.Command == CMD_DATA) {
        slice = first.Data;
      } else if (first.Command == CMD_PREPARE_DATA) {
        // The announcement has to repeat the length just requested. Another size would move the
        // following slices away from their offsets.
        if (first.Data.size() < 4 || GetU32(first.Data, 0) != length)
          return Fail(aOperation, ZKE_BAD_LENGTH, QStringLiteral("slice announced with another size"));
        for (;;) {
          TZKPacket packet;
          const auto result = FSession->Next(packet, FTimeoutMs);
          if (result == TZKEMSession::TResult::Lost) {
            FConnected = false;
            return Fail(aOperation, ZKE_NOT_CONNECTED,
                        QStringLiteral("connection lost after %1 of %2 bytes: %3")
                            .arg(offset + slice.size())
                            .arg(size)
                            .arg(FSession->ErrorText()));
          }
          if (result == TZKEMSession::TResult::Timeout) return TransferStopped(aOperation, offset + slice.size(), size);
          if (packet.Command == CMD_DATA) {
            if (quint32(slice.size()) + quint32(packet.Data.size()) > length)
              return Fail(aOperation, ZKE_BAD_LENGTH, QStringLiteral("slice longer than announced"));
            slice.append(packet.Data);
          } else if (packet.Command == CMD_ACK_OK) {
            break;
          } else {
            return Refused(aOperation, packet);
          }
        }
      } else {
        return Refused(aOperation, first);
      }
      // Also covers a slice that came in a single CMD_DATA packet, whose length nothing has
      // compared yet. A short slice must not be appended, because offset moves on by the requested
      // length.
      if (quint32(slice.size()) != length)
        return Fail(aOperation, ZKE_BAD_LENGTH,
                    QStringLiteral("slice at %1 holds %2 of %3 bytes").arg(offset).arg(slice.size()).arg(length));
      dataset.append(slice);
      offset += length;
    }
    TZKPacket ignored;
    // Releases the buffer the terminal prepared for the slices. The one-packet answer above skips
    // this step.
    FSession->Request(CMD_FREE_DATA, QByteArray(), ignored, FTimeoutMs);
  } else {
    return Refused(aOperation, reply);
  }
  QString error;
  // The bytes are complete in number at this point; whether they form a dataset is decided here,
  // and the error text of SplitDataset becomes the failure of the calling operation.
  if (!SplitDataset(dataset, vArea, error)) return Fail(aOperation, ZKE_BAD_LENGTH, error);
  return true;
}

// Announces the total size, then sends the bytes in pieces, each of which must be acknowledged
// before the next goes out: 2500 bytes go as 1024, 1024 and 452. The data then waits in the
// terminal's buffer for the command that uses it, and WriteTemplate releases it afterwards.
bool TZKEM::Upload(const char *aOperation, const QByteArray &aData) {
  if (!Command(aOperation, CMD_PREPARE_DATA, U32(quint32(aData.size())))) return false;
  for (qsizetype offset = 0; offset < aData.size(); offset += UploadPiece)
    if (!Command(aOperation, CMD_DATA, aData.mid(offset, UploadPiece))) return false;
  return true;
}

bool TZKEM::ReadFreeSizes(const char *aOperation, QByteArray &vTable) {
  TZKPacket reply;
  if (!Command(aOperation, CMD_GET_FREE_SIZES, QByteArray(), &reply)) return false;
  vTable = reply.Data;
  return true;
}

// Asks for a record count that helps to choose between record sizes; -1 means not known. The
// request goes to the session directly, so a missing answer neither records a failure nor marks
// the lists out of date, and the read that wanted the hint goes on without it.
int TZKEM::CountHint(int aStatusCode) {
  int count = -1;
  TZKPacket reply;
  if (FSession && FSession->Alive() &&
      FSession->Request(CMD_GET_FREE_SIZES, QByteArray(), reply, FTimeoutMs) == TZKEMSession::TResult::Ok &&
      reply.Command == CMD_ACK_OK)
    FreeSizeValue(reply.Data, aStatusCode, count);
  return count;
}

// Sends the name with a closing NUL and expects "name=value" back, so "NetworkOn=1" gives "1". An
// equals sign or a NUL inside the name would break that form and is refused before anything is
// sent. vValue changes only on success.
bool TZKEM::ReadOption(const char *aOperation, const QString &aName, QString &vValue) {
  const QByteArray name = CodePage::StringToAnsi(aName);
  if (name.isEmpty() || name.contains('=') || name.contains('\0'))
    return Fail(aOperation, ZKE_PARAM, QStringLiteral("option name \"%1\" not acceptable").arg(aName));
  TZKPacket reply;
  if (!Command(aOperation, CMD_OPTIONS_RRQ, name + QByteArray(1, '\0'), &reply)) return false;
  const QByteArray text = FieldText(reply.Data, 0, int(reply.Data.size()));
  // The answer must begin with the requested name, otherwise the text of some other option would
  // be returned as this one's value.
  if (!text.startsWith(name + '='))
    return Fail(aOperation, ZKE_BAD_LENGTH, QStringLiteral("the answer does not name the option %1").arg(aName));
  vValue = CodePage::AnsiToString(text.mid(name.size() + 1));
  return true;
}

// Puts everything learned from one terminal back to its start. Connect_Net, Disconnect and
// RestartDevice call it, because a later connection may lead to another terminal. FUsersLock
// guards the user list and its two indexes; the other members rely on the operation lock the
// callers hold.
void TZKEM::ResetConnectionState() {
  FIsTFT.reset();
  FPendingCard.reset();
  FCurrentCard.reset();
  {
    std::lock_guard<std::mutex> lock(FUsersLock);
    FUsers.clear();
    FByUserID.clear();
    FByUid.clear();
    FUsersLoaded = false;
  }
  FUsersStale = false;
  FKnownAbsent.clear();
  // The counter itself goes on, so the mark is brought level with it. Writes refused on the
  // previous connection are then not reported by the first ConfirmWrites on the new one.
  FConfirmedMark = FRefusedWrites;
  FBatchMark.reset();
  FUserWalk.clear();
  FUserWalkValid = false;
  FTemplates.clear();
  FTemplatesLoaded = false;
  FAttLog.clear();
  FAttLogValid = false;
  FOpLog.clear();
  FOpLogValid = false;
  // Assumed until LoadUsers has seen a user list that is not empty.
  FUserRecordSize = UserSize72;
}

// ------------------------------------------------------------------------------------------------
// connection

bool TZKEM::SetCommPassword(int CommKey) {
  const TOperation Op(FOpLock, "SetCommPassword");
  if (CommKey < 0) return Fail(Op, ZKE_PARAM, QStringLiteral("a communication key is not negative"));
  // Only remembered here. It is used by the next Connect_Net, and there only when the terminal
  // answers the connection request with CMD_ACK_UNAUTH.
  FCommKey = quint32(CommKey);
  Succeeded();
  return true;
}

// Any earlier session is closed and its cached state dropped before the new one opens. The order
// is then fixed: CMD_CONNECT, adopting the session number from the reply, CMD_AUTH if the terminal
// asks for it, the announcement, and last FConnected. A failure on the way leaves FConnected
// false.
bool TZKEM::Connect_Net(const QString &IPAdd, int Port) {
  const TOperation Op(FOpLock, "Connect_Net");
  // The connection's waits read the clock this control was handed.
  TqvkClock &clock = Clock();
  if (FSession) FSession->Close();
  FConnected = false;
  ResetConnectionState();
  FSession = std::make_unique<TZKEMSession>(clock, [this](const TZKPacket &aPacket) { EventArrived(aPacket); },
                                            [this](const QString &aReason) { ConnectionLost(aReason); },
                                            [this](const QString &aLine) { Log(aLine); });
  FSession->SetAbortFlag(FAbort);
  QString error;
  if (!FSession->Open(IPAdd, Port, FTimeoutMs, error)) return Fail(Op, ZKE_NOT_CONNECTED, error);
  TZKPacket reply;
  auto result = FSession->Request(CMD_CONNECT, QByteArray(), reply, FTimeoutMs);
  if (result != TZKEMSession::TResult::Ok) {
    error = FSession->ErrorText();
    FSession->Close();
    return Fail(Op, ZKE_NOT_CONNECTED, QStringLiteral("no answer to the connection request: %1").arg(error));
  }
  // Must come before any further request. The answer to CMD_AUTH is computed from the key together
  // with this same number, so the two have to match.
  FSession->SetSessionId(reply.Session);
  if (reply.Command == CMD_ACK_UNAUTH) {
    TZKPacket auth;
    result = FSession->Request(CMD_AUTH, CommKeyToken(FCommKey, reply.Session), auth, FTimeoutMs);
    if (result != TZKEMSession::TResult::Ok || auth.Command != CMD_ACK_OK) {
      FSession->Close();
      return Fail(Op, ZKE_NOT_CONNECTED, QStringLiteral("the terminal refused the communication key"));
    }
  } else if (reply.Command != CMD_ACK_OK) {
    FSession->Close();
    return Fail(Op, ZKE_NOT_CONNECTED,
                QStringLiteral("the terminal refused the connection (%1)").arg(ReplyName(reply.Command)));
  }
  // The vendor's control announces itself this way after connecting; the answer changes nothing.
  TZKPacket ignored;
  FSession->Request(CMD_OPTIONS_WRQ, QByteArrayLiteral("SDKBuild=1") + QByteArray(1, '\0'), ignored, FTimeoutMs);
  // The result of the announcement is ignored, but the connection may have ended during it; this
  // check keeps such a connection from being reported as made.
  if (!FSession->Alive()) return Fail(Op, ZKE_NOT_CONNECTED, QStringLiteral("connection lost: %1").arg(FSession->ErrorText()));
  FConnected = true;
  // Queued, so the handler runs later from the owning thread's event loop and not inside this call
  // while the operation lock is held. The handler is looked up when the posted call runs.
  QMetaObject::invokeMethod(
      this, [this] { if (OnConnected) OnConnected(this); }, Qt::QueuedConnection);
  Succeeded();
  return true;
}

void TZKEM::Disconnect() {
  const TOperation Op(FOpLock, "Disconnect");
  Q_UNUSED(Op);
  if (FSession) {
    if (FSession->Alive()) {
      TZKPacket ignored;
      // The farewell waits two seconds at most: a time-out of 5000 ms is cut to 2000, one of 1000
      // ms stays. The answer is ignored, as the session is closed either way.
      FSession->Request(CMD_EXIT, QByteArray(), ignored, qMin(FTimeoutMs, 2000));
    }
    FSession->Close();
  }
  FConnected = false;
  ResetConnectionState();
}

void TZKEM::GetLastError(int &dwErrorCode) {
  std::lock_guard<std::recursive_mutex> lock(FOpLock);
  dwErrorCode = FLastError;
}

bool TZKEM::GetSDKVersion(QString &strVersion) {
  const TOperation Op(FOpLock, "GetSDKVersion");
  Q_UNUSED(Op);
  strVersion = QString::fromLatin1(SDKVersion);
  Succeeded();
  return true;
}

bool TZKEM::RegEvent(int, int EventMask) {
  const TOperation Op(FOpLock, "RegEvent");
  if (!Command(Op, CMD_REG_EVENT, U32(quint32(EventMask)))) return false;
  Succeeded();
  return true;
}

bool TZKEM::ReadRTLog(int) {
  const TOperation Op(FOpLock, "ReadRTLog");
  // Nothing is fetched: events arrive by themselves and wait in the queue that GetRTLog takes them
  // from. This call only confirms that there is a connection.
  if (!EnsureConnected(Op)) return false;
  Succeeded();
  return true;
}

bool TZKEM::GetRTLog(int) {
  // Takes the oldest waiting event and raises it on the calling thread. The queue is shared with
  // DeliverQueued, so an event is raised by one of the two and not by both. The queue lock is
  // released before Raise, and this method takes the operation lock only to record its outcome, so
  // a handler is free to call the control.
  TEvent event;
  bool have = false;
  {
    std::lock_guard<std::mutex> lock(FEventsLock);
    if (!FEvents.empty()) {
      event = std::move(FEvents.front());
      FEvents.pop_front();
      have = true;
    }
  }
  if (!have) {
    std::lock_guard<std::recursive_mutex> opLock(FOpLock);
    // An empty queue is the normal end of a polling loop, so it is not logged.
    return Fail("GetRTLog", ZKE_NOT_FOUND, QStringLiteral("no event waiting"), false);
  }
  Raise(event);
  std::lock_guard<std::recursive_mutex> opLock(FOpLock);
  Succeeded();
  return true;
}

// ------------------------------------------------------------------------------------------------
// identity, options, status

bool TZKEM::IsTFTMachine(int) {
  const TOperation Op(FOpLock, "IsTFTMachine");
  // Read once per connection and then kept in FIsTFT. The result false has two meanings, not a TFT
  // machine or option not read; the last error tells them apart.
  if (!FIsTFT) {
    QString platform;
    if (!ReadOption(Op, QStringLiteral("~Platform"), platform)) return false;
    FIsTFT = platform.contains(QStringLiteral("TFT"), Qt::CaseInsensitive);
  }
  Succeeded();
  return *FIsTFT;
}

bool TZKEM::GetDeviceInfo(int, int dwInfo, int &dwValue) {
  const TOperation Op(FOpLock, "GetDeviceInfo");
  if (!EnsureConnected(Op)) return false;
  // Parity, stop bit and date separator are fixed values of the vendor's control.
  if (dwInfo == 10 || dwInfo == 11 || dwInfo == 12) {
    // Given without a request, though the connection check above still applies: codes 10 and 11
    // give 0, code 12 gives 1.
    dwValue = dwInfo == 12 ? 1 : 0;
    Succeeded();
    return true;
  }
  const QString option = DeviceInfoOption(dwInfo);
  if (option.isEmpty()) return Fail(Op, ZKE_PARAM, QStringLiteral("information code %1 not known").arg(dwInfo));
  QString text;
  if (!ReadOption(Op, option, text)) return false;
  bool ok = false;
  const int value = text.trimmed().toInt(&ok);
  // An option that holds text is a failure and not a 0, and dwValue keeps what the caller had in
  // it.
  if (!ok) return Fail(Op, ZKE_BAD_LENGTH, QStringLiteral("option %1 holds \"%2\", not a number").arg(option, text));
  dwValue = value;
  Succeeded();
  return true;
}

bool TZKEM::GetDeviceStatus(int, int dwStatus, int &dwValue) {
  const TOperation Op(FOpLock, "GetDeviceStatus");
  QByteArray table;
  if (!ReadFreeSizes(Op, table)) return false;
  int value = 0;
  if (!FreeSizeValue(table, dwStatus, value)) {
    int probe = 0;
    // Finds out why the lookup failed. A code that works on a 92-byte table of zeros is a known
    // one, so the terminal's table was too short; a code that fails here as well is not known at
    // all.
    if (!FreeSizeValue(QByteArray(92, '\0'), dwStatus, probe))
      return Fail(Op, ZKE_PARAM, QStringLiteral("status code %1 not known").arg(dwStatus));
    return Fail(Op, ZKE_BAD_LENGTH, QStringLiteral("status table of %1 bytes too short").arg(table.size()));
  }
  dwValue = value;
  Succeeded();
  return true;
}

bool TZKEM::GetSysOption(int, const QString &Option, QString &Value) {
  const TOperation Op(FOpLock, "GetSysOption");
  QString value;
  if (!ReadOption(Op, Option, value)) return false;
  Value = value;
  Succeeded();
  return true;
}

bool TZKEM::SetSysOption(int, const QString &Option, const QString &Value) {
  const TOperation Op(FOpLock, "SetSysOption");
  const QByteArray name = CodePage::StringToAnsi(Option);
  const QByteArray value = CodePage::StringToAnsi(Value);
  if (name.isEmpty() || name.contains('=') || name.contains('\0') || name.contains('\r') || name.contains('\n'))
    return Fail(Op, ZKE_PARAM, QStringLiteral("option name \"%1\" not acceptable").arg(Option));
  // The whole request is closed by a NUL, so one inside the value would end it early. An equals
  // sign in the value is let through, since ReadOption takes everything after the name and the
  // first sign as the value.
  if (value.contains('\0')) return Fail(Op, ZKE_PARAM, QStringLiteral("option value holds a NUL"));
  TZKPacket reply;
  if (!Command(Op, CMD_OPTIONS_WRQ, name + '=' + value + QByteArray(1, '\0'), &reply)) return false;
  // IsTFTMachine keeps its answer from this option and has to read it again after the change.
  if (Option == QStringLiteral("~Platform")) FIsTFT.reset();
  Succeeded();
  return true;
}

// The method's name also becomes the operation name in its failures. The output parameter is
// assigned after the read has succeeded, so a failure leaves the caller's text alone.
#define ZK_OPTION_GETTER(aMethod, aOption, aOut)                                                                      \
  bool TZKEM::aMethod(int, QString &aOut) {                                                                            \
    const TOperation Op(FOpLock, #aMethod);                                                                            \
    QString value;                                                                                                     \
    if (!ReadOption(Op, QStringLiteral(aOption), value)) return false;                                                 \
    aOut = value;                                                                                                      \
    Succeeded();                                                                                                       \
    return true;                                                                                                       \
  }

ZK_OPTION_GETTER(GetProductCode, "~DeviceName", lpszProductCode)
ZK_OPTION_GETTER(GetSerialNumber, "~SerialNumber", dwSerialNumber)
ZK_OPTION_GETTER(GetDeviceMAC, "MAC", sMAC)
ZK_OPTION_GETTER(GetDeviceFirmwareVersion, "BuildVersion", strVersion)

bool TZKEM::GetVendor(QString &strVendor) {
  // Written out because it takes no machine number, which the macro's signature has.
  const TOperation Op(FOpLock, "GetVendor");
  QString value;
  if (!ReadOption(Op, QStringLiteral("~OEMVendor"), value)) return false;
  strVendor = value;
  Succeeded();
  return true;
}

bool TZKEM::GetFirmwareVersion(int, QString &strVersion) {
  const TOperation Op(FOpLock, "GetFirmwareVersion");
  TZKPacket reply;
  // The version comes from a command of its own and not from an option, so the reply is bare text
  // without a name in front.
  if (!Command(Op, CMD_GET_VERSION, QByteArray(), &reply)) return false;
  strVersion = CodePage::AnsiToString(FieldText(reply.Data, 0, int(reply.Data.size())));
  Succeeded();
  return true;
}

// ------------------------------------------------------------------------------------------------
// time

bool TZKEM::GetDeviceTime(int, int &dwYear, int &dwMonth, int &dwDay, int &dwHour, int &dwMinute, int &dwSecond) {
  const TOperation Op(FOpLock, "GetDeviceTime");
  TZKPacket reply;
  if (!Command(Op, CMD_GET_TIME, QByteArray(), &reply)) return false;
  // The whole date and time is packed into one 32-bit word, which DecodeTime takes apart.
  if (reply.Data.size() < 4) return Fail(Op, ZKE_BAD_LENGTH, QStringLiteral("time answer of %1 bytes").arg(reply.Data.size()));
  SplitTime(DecodeTime(GetU32(reply.Data, 0)), dwYear, dwMonth, dwDay, dwHour, dwMinute, dwSecond);
  Succeeded();
  return true;
}

bool TZKEM::SetDeviceTime2(int, int dwYear, int dwMonth, int dwDay, int dwHour, int dwMinute, int dwSecond) {
  const TOperation Op(FOpLock, "SetDeviceTime2");
  const TZKTime t{dwYear, dwMonth, dwDay, dwHour, dwMinute, dwSecond};
  // Checked before EncodeTime, because the packed word has no room to show that a field was out of
  // range.
  if (!ValidTime(t))
    return Fail(Op, ZKE_PARAM, QStringLiteral("%1 is not a time the terminal can hold").arg(TimeText(t)));
  if (!Command(Op, CMD_SET_TIME, U32(EncodeTime(t)))) return false;
  // The terminal takes the new clock into its tables with a refresh.
  TZKPacket ignored;
  // The outcome is not looked at: the clock is already set once CMD_SET_TIME has been accepted,
  // and the call reports success.
  Transact(Op, CMD_REFRESHDATA, QByteArray(), ignored);
  Succeeded();
  return true;
}

bool TZKEM::SetDeviceTime(int dwMachineNumber) {
  const TOperation Op(FOpLock, "SetDeviceTime");
  Q_UNUSED(Op);
  // Read after the operation lock was obtained, so time spent waiting for another call does not
  // make the value old. Milliseconds are dropped. Failures carry the name SetDeviceTime2, which
  // does the work and takes the lock once more.
  const TDateTime now = Clock().WallNow();
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
  DecodeDate(now, y, mo, d);
  DecodeTime(now, h, mi, s, ms);
  return SetDeviceTime2(dwMachineNumber, y, mo, d, h, mi, s);
}

// ------------------------------------------------------------------------------------------------
// device control

bool TZKEM::EnableDevice(int, bool bFlag) {
  const TOperation Op(FOpLock, "EnableDevice");
  if (!Command(Op, bFlag ? CMD_ENABLEDEVICE : CMD_DISABLEDEVICE, QByteArray())) return false;
  // An operation of the caller ends here: its refused writes were its own to look at.
  if (bFlag) FConfirmedMark = FRefusedWrites;
  Succeeded();
  return true;
}

bool TZKEM::RefreshData(int) {
  const TOperation Op(FOpLock, "RefreshData");
  // A card number set but not written by a user write belongs to nobody once the caller moved on;
  // it must not land on the next user written.
  if (FPendingCard) {
    Log(QStringLiteral("ZKEM@RefreshData@card number %1 set but not written, dropped").arg(*FPendingCard));
    FPendingCard.reset();
  }
  if (!Command(Op, CMD_REFRESHDATA, QByteArray())) return false;
  Succeeded();
  return true;
}

bool TZKEM::RestartDevice(int) {
  const TOperation Op(FOpLock, "RestartDevice");
  if (!EnsureConnected(Op)) return false;
  TZKPacket reply;
  // Sent through the session directly, because Transact would report a lost connection as a
  // failure, and here it counts as success. A time-out is a failure, since nothing shows that the
  // terminal went down.
  const auto result = FSession->Request(CMD_RESTART, QByteArray(), reply, FTimeoutMs);
  if (result == TZKEMSession::TResult::Timeout) return Fail(Op, ZKE_NOT_CONNECTED, NoAnswer());
  // Some firmware goes down before it answers; a connection that ends here is the restart.
  if (result == TZKEMSession::TResult::Ok && reply.Command != CMD_ACK_OK) return Refused(Op, reply);
  // The session does not survive the restart. After this the caller needs a new Connect_Net, and
  // everything cached has to be read again.
  FSession->Close();
  FConnected = false;
  ResetConnectionState();
  Succeeded();
  return true;
}

bool TZKEM::ClearData(int, int DataFlag) {
  const TOperation Op(FOpLock, "ClearData");
  // The kind travels as a single byte, hence the limit of 255. Zero is refused as well.
  if (DataFlag < 1 || DataFlag > 255) return Fail(Op, ZKE_PARAM, QStringLiteral("data kind %1 not known").arg(DataFlag));
  if (!Command(Op, CMD_CLEAR_DATA, QByteArray(1, char(DataFlag)))) return false;
  // Other kinds do not touch what is cached here. The lists are dropped only after the terminal
  // has accepted the command.
  if (DataFlag == FCT_USER || DataFlag == FCT_FINGERTMP) ForgetTerminalLists();
  Succeeded();
  return true;
}

bool TZKEM::ClearKeeperData(int) {
  const TOperation Op(FOpLock, "ClearKeeperData");
  // The same command as in ClearData but without the byte that names a kind. Both cached lists are
  // given up afterwards.
  if (!Command(Op, CMD_CLEAR_DATA, QByteArray())) return false;
  ForgetTerminalLists();
  Succeeded();
  return true;
}

// The two lists are treated differently. Users are only flagged: the old list goes on giving names
// for user numbers until LookupUser reads it anew. Templates are dropped at once, and ReadTemplate
// then asks the terminal for the one it needs.
void TZKEM::ForgetTerminalLists() {
  FUsersStale = true;
  FTemplates.clear();
  FTemplatesLoaded = false;
}

bool TZKEM::ClearGLog(int) {
  const TOperation Op(FOpLock, "ClearGLog");
  if (!Command(Op, CMD_CLEAR_ATTLOG, QByteArray())) return false;
  Succeeded();
  return true;
}

bool TZKEM::ClearSLog(int) {
  const TOperation Op(FOpLock, "ClearSLog");
  if (!Command(Op, CMD_CLEAR_OPLOG, QByteArray())) return false;
  Succeeded();
  return true;
}

bool TZKEM::ClearSMS(int dwMachineNumber) {
  const TOperation Op(FOpLock, "ClearSMS");
  Q_UNUSED(Op);
  return ClearData(dwMachineNumber, FCT_SMS);
}

bool TZKEM::BeginBatchUpdate(int, int) {
  const TOperation Op(FOpLock, "BeginBatchUpdate");
  if (!EnsureConnected(Op)) return false;
  // The batch upload format of the terminal is not public: writes made in a batch go out one by
  // one at once, each with its own result; BatchUpdate then says whether all of them were taken.
  FBatchMark = FRefusedWrites;
  Succeeded();
  return true;
}

bool TZKEM::BatchUpdate(int) {
  const TOperation Op(FOpLock, "BatchUpdate");
  // Without a BeginBatchUpdate before it there is no mark, and nothing counts as refused. The mark
  // is cleared before the connection check, so a batch that ends on a dead connection does not run
  // on into the next one.
  const int refused = FBatchMark ? FRefusedWrites - *FBatchMark : 0;
  FBatchMark.reset();
  if (!EnsureConnected(Op)) return false;
  if (refused > 0) return Fail(Op, ZKE_FAILED, QStringLiteral("the terminal did not take %1 write(s) of the batch").arg(refused));
  Succeeded();
  return true;
}

bool TZKEM::ConfirmWrites() {
  const TOperation Op(FOpLock, "ConfirmWrites");
  const int refused = FRefusedWrites - FConfirmedMark;
  // Moved before the refresh is sent, so the same refused writes are not counted again by the next
  // confirmation, whatever comes of this one. EnableDevice with true moves the mark too.
  FConfirmedMark = FRefusedWrites;
  if (!EnsureConnected(Op) || !Command(Op, CMD_REFRESHDATA, QByteArray())) return false;
  if (refused > 0)
    return Fail(Op, ZKE_FAILED, QStringLiteral("the terminal did not take %1 write(s) since the last confirmation").arg(refused));
  Succeeded();
  return true;
}

// ------------------------------------------------------------------------------------------------
// users

bool TZKEM::ValidUserID(const QString &aText, QByteArray &vUserID) const {
  // At most 23 characters, which leaves a zero byte in the 24-byte ID fields of the commands. The
  // range 0x21 to 0x7E shuts out blanks, control characters and non-ASCII letters, so the
  // conversion to Latin-1 below loses nothing.
  if (aText.isEmpty() || aText.size() > 23) return false;
  for (QChar c : aText)
    if (c.unicode() < 0x21 || c.unicode() > 0x7E) return false;
  // The terminal refuses an empty user ID and the ID 0.
  if (aText == QStringLiteral("0")) return false;
  vUserID = aText.toLatin1();
  return true;
}

// Replaces the cached user list with the terminal's. The count from CountHint and the length of
// the table decide which record layout was sent. Must be called with the operation lock held and
// FUsersLock free, as it takes the latter itself.
bool TZKEM::LoadUsers(const char *aOperation) {
  // The user count breaks a tie between record sizes; a terminal without it still loads.
  const int count = CountHint(2);
  QByteArray area;
  if (!ReadDataset(aOperation, CMD_USERTEMP_RRQ, FCT_USER, area)) return false;
  const int size = GuessRecordSize(area.size(), {UserSize72, UserSize28}, count);
  if (size == 0)
    return Fail(aOperation, ZKE_BAD_LENGTH, QStringLiteral("user list of %1 bytes fits no record size").arg(area.size()));
  std::vector<TZKUser> users;
  users.reserve(size_t(area.size() / size));
  for (qsizetype pos = 0; pos + size <= area.size(); pos += size) {
    TZKUser user;
    // A record that cannot be decoded is left out; it does not spoil the rest of the list.
    if (DecodeUser(area.mid(pos, size), size, user)) users.push_back(std::move(user));
  }
  {
    std::lock_guard<std::mutex> lock(FUsersLock);
    // The list was built aside and is exchanged under the lock together with its indexes, because
    // the indexes hold positions in the vector. A reader on another thread sees either the old set
    // or the new one.
    FUsers = std::move(users);
    FByUserID.clear();
    FByUid.clear();
    for (int i = 0; i < int(FUsers.size()); ++i) {
      FByUserID.insert(FUsers[i].UserID, i);
      FByUid.insert(FUsers[i].Uid, i);
    }
    FUsersLoaded = true;
  }
  // An empty table fits any record size and proves nothing, so the size known so far is kept.
  if (!area.isEmpty()) FUserRecordSize = size;
  FKnownAbsent.clear();
  // The flag is read and cleared in one step. If it was set, whatever made the users out of date
  // may have changed templates too, and they are dropped with it.
  if (FUsersStale.exchange(false)) {
    FTemplates.clear();
    FTemplatesLoaded = false;
  }
  return true;
}

// The return value and vFound answer different questions: false means that the list could not be
// read, while true with vFound false means that the user is not there. The list is read at most
// once per call, either at the start when it is missing or out of date, or after a miss.
bool TZKEM::LookupUser(const char *aOperation, const QByteArray &aUserID, TZKUser &vUser, bool &vFound,
                       bool aReloadOnMiss) {
  vFound = false;
  bool loadedNow = false;
  if (!FUsersLoaded || FUsersStale.load()) {
    if (!LoadUsers(aOperation)) return false;
    loadedNow = true;
  }
  // With a usable list the first pass searches the cache. A miss leads to a fresh read, and the
  // second pass searches that. If the list was read just above, one pass is enough.
  for (int attempt = 0; attempt < 2; ++attempt) {
    {
      std::lock_guard<std::mutex> lock(FUsersLock);
      const auto it = FByUserID.constFind(aUserID);
      if (it != FByUserID.constEnd()) {
        vUser = FUsers[size_t(*it)];
        vFound = true;
        return true;
      }
    }
    // Someone may have added the user at the terminal since the list was read; a user a fresh
    // read already showed absent is not read for again (the terminal reports its own enrolments,
    // and a write of ours that meets the user held elsewhere reads the list anyway).
    if (loadedNow || attempt == 1) break;
    // Two reasons to accept the miss without a read: the caller asked for none, as PutUser does,
    // or an earlier fresh read has already shown this ID absent.
    if (!aReloadOnMiss || FKnownAbsent.contains(aUserID)) return true;
    if (!LoadUsers(aOperation)) return false;
    loadedNow = true;
  }
  // Noted only after a fresh read, since a miss in an older list proves nothing. LoadUsers empties
  // the set and StoreUser takes out the ID it stores.
  if (loadedNow) FKnownAbsent.insert(aUserID);
  return true;
}

// Turns an absent user into a ZKE_NOT_FOUND failure, for operations that cannot go on without the
// user's number.
bool TZKEM::FindUser(const char *aOperation, const QByteArray &aUserID, TZKUser &vUser) {
  bool found = false;
  if (!LookupUser(aOperation, aUserID, vUser, found)) return false;
  if (!found)
    return Fail(aOperation, ZKE_NOT_FOUND, QStringLiteral("user %1 is not on the terminal").arg(QString::fromLatin1(aUserID)));
  return true;
}

bool TZKEM::FindUser(const char *aOperation, int aEnrollNumber, TZKUser &vUser) {
  if (aEnrollNumber <= 0) return Fail(aOperation, ZKE_PARAM, QStringLiteral("user number %1 not acceptable").arg(aEnrollNumber));
  // The number is looked up as plain decimal text: 7 finds the user ID "7" but not "007".
  return FindUser(aOperation, QByteArray::number(aEnrollNumber), vUser);
}

// Mirrors a write the terminal has accepted, which saves reading the whole list again. The record
// is found by its user number and replaced in place, so the positions of the others stay valid.
// The old ID is taken out of the index first, because the write may have changed it.
void TZKEM::StoreUser(const TZKUser &aUser) {
  std::lock_guard<std::mutex> lock(FUsersLock);
  FKnownAbsent.remove(aUser.UserID);
  const auto it = FByUid.constFind(aUser.Uid);
  if (it != FByUid.constEnd()) {
    TZKUser &old = FUsers[size_t(*it)];
    FByUserID.remove(old.UserID);
    old = aUser;
    FByUserID.insert(aUser.UserID, *it);
    return;
  }
  FUsers.push_back(aUser);
  FByUid.insert(aUser.Uid, int(FUsers.size() - 1));
  FByUserID.insert(aUser.UserID, int(FUsers.size() - 1));
}

// Erasing a record moves all later ones down by one, so both indexes are rebuilt from the start.
// The templates of fingers 0 to 9 are dropped even when the user was not in the list.
void TZKEM::ForgetUser(quint16 aUid) {
  {
    std::lock_guard<std::mutex> lock(FUsersLock);
    const auto it = FByUid.constFind(aUid);
    if (it != FByUid.constEnd()) {
      FUsers.erase(FUsers.begin() + *it);
      FByUserID.clear();
      FByUid.clear();
      for (int i = 0; i < int(FUsers.size()); ++i) {
        FByUserID.insert(FUsers[i].UserID, i);
        FByUid.insert(FUsers[i].Uid, i);
      }
    }
  }
  for (int finger = 0; finger < 10; ++finger) FTemplates.remove(TemplateKey(aUid, quint8(finger)));
}

quint16 TZKEM::FreeUid() const {
  std::lock_guard<std::mutex> lock(FUsersLock);
  // The lowest number not in use: with 1, 2 and 4 taken the result is 3. Zero is no user number
  // and says that none is left. The counter is 32 bits wide because a 16-bit one would wrap at
  // 0xFFFF and the loop would not end.
  for (quint32 uid = 1; uid <= 0xFFFF; ++uid)
    if (!FByUid.contains(quint16(uid))) return quint16(uid);
  return 0;
}

// An unknown user number is given back as decimal text, so a log record still names something.
// Callers that must know the difference pass vKnown.
QString TZKEM::UserIDOfUid(quint16 aUid, bool *vKnown) const {
  std::lock_guard<std::mutex> lock(FUsersLock);
  const auto it = FByUid.constFind(aUid);
  if (vKnown) *vKnown = it != FByUid.constEnd();
  if (it == FByUid.constEnd()) return QString::number(aUid);
  return QString::fromLatin1(FUsers[size_t(*it)].UserID);
}

int TZKEM::NumberOfUid(quint16 aUid) const {
  bool known = false;
  const QString id = UserIDOfUid(aUid, &known);
  bool ok = false;
  const int number = id.toInt(&ok);
  // User number 7 with the ID "1001" gives 1001. With the ID "A12", or when the number is not in
  // the list, it gives 7 itself.
  return known && ok ? number : int(aUid);
}

// Reads, changes and writes one user record. aApply fills in the caller's fields on top of the
// cached record or of a new one; it can run twice, so it must give the same result from a fresh
// record, and when it returns false it must have reported the failure itself. The cache is updated
// only after the terminal has accepted the record.
bool TZKEM::PutUser(const char *aOperation, const QByteArray &aUserID,
                    const std::function<bool(TZKUser &vUser, bool aFound)> &aApply) {
  if (!EnsureConnected(aOperation)) return false;
  for (int attempt = 0; attempt < 2; ++attempt) {
    TZKUser user;
    bool found = false;
    // A user missing from our list is written as new: should the terminal hold it after all, it
    // refuses the new record and the list is read again below.
    if (!LookupUser(aOperation, aUserID, user, found, false)) return false;
    if (!found) {
      user = TZKUser();
      user.Uid = FreeUid();
      if (user.Uid == 0) return Fail(aOperation, ZKE_NO_SPACE, QStringLiteral("no free user number left"));
      user.UserID = aUserID;
      // New users are in group 1, as the terminal itself makes them.
      if (FUserRecordSize == UserSize72) user.Extra = QByteArray(1, '\x01') + QByteArray(8, '\0');
    }
    if (!aApply(user, found)) return false;
    QByteArray record;
    // The record layout in use limits which IDs and values can be written; one that does not fit
    // is refused before anything is sent.
    if (!EncodeUser(user, FUserRecordSize, record))
      return Fail(aOperation, ZKE_PARAM,
                  QStringLiteral("user %1 does not fit the terminal's %2-byte user record")
                      .arg(QString::fromLatin1(aUserID))
                      .arg(FUserRecordSize));
    TZKPacket reply;
    if (!Transact(aOperation, CMD_USER_WRQ, record, reply)) return false;
    if (reply.Command == CMD_ACK_OK) {
      StoreUser(user);
      return true;
    }
    // Only for a user taken as new, and only once. After the fresh read the second pass either
    // finds the user and changes its record, or chooses another free number. For a user already in
    // the list the error goes on to the sub-codes below.
    if (reply.Command == CMD_ACK_ERROR && !found && attempt == 0) {
      // The user number we picked may have been taken at the terminal since the list was read.
      if (!LoadUsers(aOperation)) return false;
      continue;
    }
    if (reply.Command == CMD_ACK_ERROR && reply.Session == 1)
      return Fail(aOperation, ZKE_EXISTS, QStringLiteral("the user ID is held by another user number"));
    if (reply.Command == CMD_ACK_ERROR && reply.Session == 2)
      return Fail(aOperation, ZKE_NO_SPACE, QStringLiteral("the terminal could not store the user"));
    return Refused(aOperation, reply);
  }
  return Fail(aOperation, ZKE_FAILED, QStringLiteral("the terminal refused the new user"));
}

bool TZKEM::WriteUser(const char *aOperation, const QByteArray &aUserID, const QString &Name, const QString &Password,
                      int Privilege, bool Enabled) {
  if (Privilege < 0 || Privilege > 3) return Fail(aOperation, ZKE_PARAM, QStringLiteral("privilege %1 not known").arg(Privilege));
  const bool written = PutUser(aOperation, aUserID, [&](TZKUser &user, bool) {
    // The layout sets the widths: eight password bytes and 23 name bytes in the wide record, five
    // and eight in the other. It is looked up inside the callback because PutUser may read the
    // user list first and learn another layout while doing so.
    const bool wide = FUserRecordSize == UserSize72;
    const QByteArray password = CodePage::StringToAnsi(Password);
    // A password cut short would lock the user out: refuse it instead.
    if (password.size() > (wide ? 8 : 5) || password.contains('\0'))
      return Fail(aOperation, ZKE_PARAM, QStringLiteral("password longer than the terminal holds"));
    QByteArray name = CodePage::StringToAnsi(Name);
    // The name ends at its first NUL, if it has one. The widths count bytes of the ANSI text and
    // not characters of the original string.
    name.truncate(name.indexOf('\0') >= 0 ? name.indexOf('\0') : name.size());
    const int nameWidth = wide ? 23 : 8;
    if (name.size() > nameWidth) {
      Log(QStringLiteral("ZKEM@%1@name of user %2 cut to the terminal's %3 characters")
              .arg(QLatin1String(aOperation), QString::fromLatin1(aUserID))
              .arg(nameWidth));
      name.truncate(nameWidth);
    }
    user.Privilege = PrivilegeByte(Privilege, Enabled);
    user.Password = password;
    user.Name = name;
    // Without a pending card the user keeps the number in its record. A pending 0, set by an empty
    // text in SetStrCardNumber, removes it.
    if (FPendingCard) user.Card = *FPendingCard;
    return true;
  });
  // The card number was set for this write, done or not: one that failed (refused, cut off, its
  // answer late) must not hand it to the next user written, who may come without a card of its own.
  FPendingCard.reset();
  return written;
}

// The common end of the calls that give out a user. It also keeps the card number aside, because
// their signatures have no place for it; GetStrCardNumber then gives the card of the user read
// last.
bool TZKEM::ReadUser(const char *, const TZKUser &aUser, QString &Name, QString &Password, int &Privilege,
                     bool &Enabled) {
  Name = CodePage::AnsiToString(aUser.Name);
  Password = CodePage::AnsiToString(aUser.Password);
  Privilege = LevelOf(aUser.Privilege);
  Enabled = (aUser.Privilege & 1) == 0;
  FCurrentCard = aUser.Card;
  Succeeded();
  return true;
}

bool TZKEM::SSR_SetUserInfo(int, const QString &dwEnrollNumber, const QString &Name, const QString &Password,
                            int Privilege, bool Enabled) {
  const TOperation Op(FOpLock, "SSR_SetUserInfo");
  QByteArray id;
  if (!ValidUserID(dwEnrollNumber, id))
    return Fail(Op, ZKE_PARAM, QStringLiteral("user ID \"%1\" not acceptable").arg(dwEnrollNumber));
  if (!WriteUser(Op, id, Name, Password, Privilege, Enabled)) return false;
  Succeeded();
  return true;
}

bool TZKEM::SetUserInfo(int, int dwEnrollNumber, const QString &Name, const QString &Password, int Privilege,
                        bool Enabled) {
  const TOperation Op(FOpLock, "SetUserInfo");
  if (dwEnrollNumber <= 0) return Fail(Op, ZKE_PARAM, QStringLiteral("user number %1 not acceptable").arg(dwEnrollNumber));
  // The number becomes its decimal text and takes the same path as a text ID. It needs no further
  // check, because the digits of a positive int fit the ID field.
  if (!WriteUser(Op, QByteArray::number(dwEnrollNumber), Name, Password, Privilege, Enabled)) return false;
  Succeeded();
  return true;
}

bool TZKEM::SSR_GetUserInfo(int, const QString &dwEnrollNumber, QString &Name, QString &Password, int &Privilege,
                            bool &Enabled) {
  const TOperation Op(FOpLock, "SSR_GetUserInfo");
  QByteArray id;
  if (!ValidUserID(dwEnrollNumber, id))
    return Fail(Op, ZKE_PARAM, QStringLiteral("user ID \"%1\" not acceptable").arg(dwEnrollNumber));
  TZKUser user;
  // The connection is checked first because FindUser may answer from the cached list without
  // sending a packet, and a lost connection would then go unnoticed.
  if (!EnsureConnected(Op) || !FindUser(Op, id, user)) return false;
  return ReadUser(Op, user, Name, Password, Privilege, Enabled);
}

bool TZKEM::GetUserInfo(int, int dwEnrollNumber, QString &Name, QString &Password, int &Privilege, bool &Enabled) {
  const TOperation Op(FOpLock, "GetUserInfo");
  TZKUser user;
  if (!EnsureConnected(Op) || !FindUser(Op, dwEnrollNumber, user)) return false;
  return ReadUser(Op, user, Name, Password, Privilege, Enabled);
}

bool TZKEM::ReadAllUserID(int) {
  const TOperation Op(FOpLock, "ReadAllUserID");
  // Cleared before the read, so a failed one leaves no older walk to go on with.
  FUserWalkValid = false;
  if (!EnsureConnected(Op) || !LoadUsers(Op)) return false;
  {
    std::lock_guard<std::mutex> lock(FUsersLock);
    // The walk gets a copy of its own. Users written or deleted between two steps change FUsers
    // but do not shift the cursor.
    FUserWalk = FUsers;
  }
  FUserCursor = 0;
  FUserWalkValid = true;
  Succeeded();
  return true;
}

bool TZKEM::SSR_GetAllUserInfo(int, QString &dwEnrollNumber, QString &Name, QString &Password, int &Privilege,
                               bool &Enabled) {
  const TOperation Op(FOpLock, "SSR_GetAllUserInfo");
  if (!FUserWalkValid || FUserCursor >= FUserWalk.size())
    return Fail(Op, ZKE_NOT_FOUND, QStringLiteral("no more users"), false);
  // The cursor moves on before the user is given out. SSR_GetAllUserInfo and GetAllUserInfo share
  // it, so calls to either continue the same walk.
  const TZKUser user = FUserWalk[FUserCursor++];
  dwEnrollNumber = QString::fromLatin1(user.UserID);
  return ReadUser(Op, user, Name, Password, Privilege, Enabled);
}

bool TZKEM::GetAllUserInfo(int, int &dwEnrollNumber, QString &Name, QString &Password, int &Privilege, bool &Enabled) {
  const TOperation Op(FOpLock, "GetAllUserInfo");
  // Goes on until a user with a positive numeric ID is found: after "12", "A7" and "15" the caller
  // has received 12 and 15, and the next call ends the walk.
  while (FUserWalkValid && FUserCursor < FUserWalk.size()) {
    const TZKUser user = FUserWalk[FUserCursor++];
    bool ok = false;
    const int number = user.UserID.toInt(&ok);
    if (!ok || number <= 0) {
      // A user ID that is not a number has no place in the numeric form; the next one may.
      Log(QStringLiteral("ZKEM@GetAllUserInfo@user ID \"%1\" is not a number, skipped").arg(QString::fromLatin1(user.UserID)));
      continue;
    }
    dwEnrollNumber = number;
    return ReadUser(Op, user, Name, Password, Privilege, Enabled);
  }
  return Fail(Op, ZKE_NOT_FOUND, QStringLiteral("no more users"), false);
}

bool TZKEM::SetUserInfoEx(int, int dwEnrollNumber, int VerifyStyle, quint8 &) {
  const TOperation Op(FOpLock, "SetUserInfoEx");
  if (VerifyStyle < 0 || VerifyStyle > 255)
    return Fail(Op, ZKE_PARAM, QStringLiteral("verify style %1 not acceptable").arg(VerifyStyle));
  TZKUser user;
  if (!EnsureConnected(Op) || !FindUser(Op, dwEnrollNumber, user)) return false;
  // The record is 24 bytes: the user number in two, the style in one and 21 zeros.
  // DeleteUserInfoEx sends the same length with the style zero.
  QByteArray data = U16(user.Uid);
  data.append(char(VerifyStyle));
  data.append(QByteArray(21, '\0'));
  if (!Command(Op, CMD_VERIFY_WRQ, data)) return false;
  Succeeded();
  return true;
}

bool TZKEM::GetUserInfoEx(int, int dwEnrollNumber, int &VerifyStyle, quint8 &Reserved) {
  const TOperation Op(FOpLock, "GetUserInfoEx");
  TZKUser user;
  if (!EnsureConnected(Op) || !FindUser(Op, dwEnrollNumber, user)) return false;
  TZKPacket reply;
  if (!Command(Op, CMD_VERIFY_RRQ, U16(user.Uid), &reply)) return false;
  if (reply.Data.size() < 3) return Fail(Op, ZKE_BAD_LENGTH, QStringLiteral("verify answer of %1 bytes").arg(reply.Data.size()));
  // The style follows the two bytes of the user number, in the same place where SetUserInfoEx
  // writes it. Three bytes are therefore the least a usable answer has.
  VerifyStyle = quint8(reply.Data[2]);
  Reserved = 0;
  Succeeded();
  return true;
}

bool TZKEM::DeleteUserInfoEx(int, int dwEnrollNumber) {
  const TOperation Op(FOpLock, "DeleteUserInfoEx");
  TZKUser user;
  if (!EnsureConnected(Op) || !FindUser(Op, dwEnrollNumber, user)) return false;
  // The extended record holds the user's own verify style; without it the group's style applies.
  QByteArray data = U16(user.Uid);
  // Fills the record up to the 24 bytes that SetUserInfoEx sends, with style 0.
  data.append(QByteArray(22, '\0'));
  if (!Command(Op, CMD_VERIFY_WRQ, data)) return false;
  Succeeded();
  return true;
}

// Holds a card number for the next user write, as the write calls have no parameter for it.
// WriteUser takes it and then clears it; RefreshData drops one that was not used.
bool TZKEM::SetStrCardNumber(const QString &ACardNumber) {
  const TOperation Op(FOpLock, "SetStrCardNumber");
  const QString text = ACardNumber.trimmed();
  if (text.isEmpty()) {
    // A pending 0 is not the same as nothing pending: it makes the next write remove the user's
    // card, while no pending value leaves the card as it is.
    FPendingCard = 0;
    Succeeded();
    return true;
  }
  bool ok = false;
  const qulonglong value = text.toULongLong(&ok);
  bool digits = true;
  for (QChar c : text) digits = digits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
  // The digit test refuses signs and the like, so "+5" is not accepted. The number has to fit 32
  // bits: 4294967295 passes and 4294967296 does not.
  if (!ok || !digits || value > 0xFFFFFFFFull)
    return Fail(Op, ZKE_PARAM, QStringLiteral("card number \"%1\" not acceptable").arg(ACardNumber));
  FPendingCard = quint32(value);
  Succeeded();
  return true;
}

bool TZKEM::GetStrCardNumber(QString &ACardNumber) {
  const TOperation Op(FOpLock, "GetStrCardNumber");
  if (!FCurrentCard) return Fail(Op, ZKE_NOT_FOUND, QStringLiteral("no user read yet"));
  // Card 0 means that the user has none and is given as an empty text, the same form
  // SetStrCardNumber takes for it.
  ACardNumber = *FCurrentCard == 0 ? QString() : QString::number(*FCurrentCard);
  Succeeded();
  return true;
}

// Deletes by user ID, so the user list need not be read. Finger 13 stands for all fingers of the
// user. The cached copies are keyed by user number, which is looked up in the list only after the
// terminal has accepted the deletion.
bool TZKEM::DeleteTemplate(const char *aOperation, const QByteArray &aUserID, int aFinger) {
  QByteArray data;
  PutField(data, aUserID, 24);
  data.append(char(aFinger));
  if (!Command(aOperation, CMD_SSRDELETE_USERTEMP, data)) return false;
  bool known = false;
  quint16 uid = 0;
  {
    std::lock_guard<std::mutex> lock(FUsersLock);
    const auto it = FByUserID.constFind(aUserID);
    if (it != FByUserID.constEnd()) {
      uid = FUsers[size_t(*it)].Uid;
      known = true;
    }
  }
  if (known)
    for (int finger = 0; finger < 10; ++finger)
      if (aFinger == 13 || aFinger == finger) FTemplates.remove(TemplateKey(uid, quint8(finger)));
  // Without the user number the matching cache entries cannot be found, so the template cache as a
  // whole is no longer used and ReadTemplate asks the terminal.
  if (!known) FTemplatesLoaded = false;
  return true;
}

// The backup number chooses what goes: 0 to 9 one finger, 10 the password, 11 all fingers, and 12
// the user with everything. Fingers are deleted by ID alone; 10 and 12 first need the user's
// record or number from the list.
bool TZKEM::DeleteEnroll(const char *aOperation, const QString &aEnrollNumber, int aBackupNumber) {
  QByteArray id;
  if (!ValidUserID(aEnrollNumber, id))
    return Fail(aOperation, ZKE_PARAM, QStringLiteral("user ID \"%1\" not acceptable").arg(aEnrollNumber));
  if (aBackupNumber < 0 || aBackupNumber > 12)
    return Fail(aOperation, ZKE_PARAM, QStringLiteral("backup number %1 not known").arg(aBackupNumber));
  if (!EnsureConnected(aOperation)) return false;
  if (aBackupNumber <= 9) return DeleteTemplate(aOperation, id, aBackupNumber);
  // The terminal's command names all fingers by 13, while the caller's numbering uses 11.
  if (aBackupNumber == 11) return DeleteTemplate(aOperation, id, 13);
  TZKUser user;
  if (!FindUser(aOperation, id, user)) return false;
  if (aBackupNumber == 10) {
    // There is no command for the password alone: the user's whole record is written again with an
    // empty one, and its other fields go back as they were cached.
    user.Password.clear();
    QByteArray record;
    if (!EncodeUser(user, FUserRecordSize, record)) return Fail(aOperation, ZKE_PARAM, QStringLiteral("user record"));
    if (!Command(aOperation, CMD_USER_WRQ, record)) return false;
    StoreUser(user);
    return true;
  }
  // 12: the user with everything enrolled for it.
  TZKPacket ignored;
  // The fingers are deleted before the user. The reply is not judged, because the outcome of the
  // call is decided by the deletion of the user that follows.
  Transact(aOperation, CMD_SSRDELETE_USERTEMP, [&] {
    QByteArray data;
    PutField(data, id, 24);
    data.append(char(13));
    return data;
  }(), ignored);
  if (!Command(aOperation, CMD_DELETE_USER, U16(user.Uid))) return false;
  // Frees the user number in the cached list, so FreeUid can give it to a new user.
  ForgetUser(user.Uid);
  return true;
}

bool TZKEM::SSR_DeleteEnrollData(int, const QString &dwEnrollNumber, int dwBackupNumber) {
  const TOperation Op(FOpLock, "SSR_DeleteEnrollData");
  if (!DeleteEnroll(Op, dwEnrollNumber, dwBackupNumber)) return false;
  Succeeded();
  return true;
}

bool TZKEM::DeleteEnrollData(int, int dwEnrollNumber, int, int dwBackupNumber) {
  const TOperation Op(FOpLock, "DeleteEnrollData");
  if (dwEnrollNumber <= 0) return Fail(Op, ZKE_PARAM, QStringLiteral("user number %1 not acceptable").arg(dwEnrollNumber));
  if (!DeleteEnroll(Op, QString::number(dwEnrollNumber), dwBackupNumber)) return false;
  Succeeded();
  return true;
}

// ------------------------------------------------------------------------------------------------
// templates

bool TZKEM::ReadTemplate(const char *aOperation, const QString &aEnrollNumber, int aFinger, TZKTemplate &vTemplate) {
  QByteArray id;
  if (!ValidUserID(aEnrollNumber, id))
    return Fail(aOperation, ZKE_PARAM, QStringLiteral("user ID \"%1\" not acceptable").arg(aEnrollNumber));
  if (aFinger < 0 || aFinger > 9) return Fail(aOperation, ZKE_PARAM, QStringLiteral("finger index %1 not acceptable").arg(aFinger));
  TZKUser user;
  if (!EnsureConnected(aOperation) || !FindUser(aOperation, id, user)) return false;
  // The cache is filled by ReadAllTemplate. Only a hit is taken from it: a finger missing there,
  // perhaps removed after a write, is asked for at the terminal.
  if (FTemplatesLoaded) {
    const auto it = FTemplates.constFind(TemplateKey(user.Uid, quint8(aFinger)));
    if (it != FTemplates.constEnd()) {
      vTemplate = *it;
      return true;
    }
  }
  QByteArray request = U16(user.Uid);
  request.append(char(aFinger));
  TZKPacket first;
  // Transact and not Command, because two kinds of reply need care: CMD_ACK_ERROR is reported as a
  // missing template, and a large template arrives as an announced transfer that ReadAnswerData
  // completes.
  if (!Transact(aOperation, CMD_USERTEMP_EX_RRQ, request, first)) return false;
  if (first.Command == CMD_ACK_ERROR)
    return Fail(aOperation, ZKE_NOT_FOUND, QStringLiteral("user %1 has no template %2").arg(aEnrollNumber).arg(aFinger));
  QByteArray data;
  if (!ReadAnswerData(aOperation, first, data)) return false;
  // The last byte is the flag, so an answer of one byte or none holds no template.
  if (data.size() < 2) return Fail(aOperation, ZKE_NOT_FOUND, QStringLiteral("user %1 has no template %2").arg(aEnrollNumber).arg(aFinger));
  // This command answers the template followed by its flag byte.
  vTemplate.Uid = user.Uid;
  vTemplate.Finger = quint8(aFinger);
  vTemplate.Flag = quint8(data.back());
  // An answer of 513 bytes gives 512 bytes of template, with the flag taken from the last one.
  vTemplate.Data = data.chopped(1);
  return true;
}

bool TZKEM::SSR_GetUserTmpStr(int, const QString &dwEnrollNumber, int dwFingerIndex, QString &TmpData, int &TmpLength) {
  const TOperation Op(FOpLock, "SSR_GetUserTmpStr");
  TZKTemplate t;
  if (!ReadTemplate(Op, dwEnrollNumber, dwFingerIndex, t)) return false;
  TmpData = QString::fromLatin1(t.Data.toBase64());
  // The length counts the bytes of the template and not the characters of its text: 512 bytes come
  // with a Base64 text of 684 characters.
  TmpLength = int(t.Data.size());
  Succeeded();
  return true;
}

bool TZKEM::GetUserTmpExStr(int, const QString &dwEnrollNumber, int dwFingerIndex, int &Flag, QString &TmpData,
                            int &TmpLength) {
  const TOperation Op(FOpLock, "GetUserTmpExStr");
  TZKTemplate t;
  if (!ReadTemplate(Op, dwEnrollNumber, dwFingerIndex, t)) return false;
  Flag = t.Flag;
  TmpData = QString::fromLatin1(t.Data.toBase64());
  TmpLength = int(t.Data.size());
  Succeeded();
  return true;
}

bool TZKEM::SetUserTmpExStr(int, const QString &dwEnrollNumber, int dwFingerIndex, int Flag, const QString &TmpData) {
  const TOperation Op(FOpLock, "SetUserTmpExStr");
  QByteArray id;
  if (!ValidUserID(dwEnrollNumber, id))
    return Fail(Op, ZKE_PARAM, QStringLiteral("user ID \"%1\" not acceptable").arg(dwEnrollNumber));
  if (dwFingerIndex < 0 || dwFingerIndex > 9)
    return Fail(Op, ZKE_PARAM, QStringLiteral("finger index %1 not acceptable").arg(dwFingerIndex));
  if (Flag < 0 || Flag > 3) return Fail(Op, ZKE_PARAM, QStringLiteral("template flag %1 not acceptable").arg(Flag));
  QByteArray bytes;
  // An empty template is refused together with a damaged text, since Upload would announce zero
  // bytes and send nothing.
  if (!ZKTable::DecodeBase64(TmpData, bytes) || bytes.isEmpty())
    return Fail(Op, ZKE_PARAM, QStringLiteral("template text is not Base64"));
  // WriteTemplate gives the size to the terminal in 16 bits; a longer template would be announced
  // with a wrapped size.
  if (bytes.size() > 0xFFFF) return Fail(Op, ZKE_PARAM, QStringLiteral("template of %1 bytes too long").arg(bytes.size()));
  TZKUser user;
  if (!EnsureConnected(Op) || !FindUser(Op, id, user)) return false;
  if (!WriteTemplate(Op, user.Uid, dwFingerIndex, Flag, bytes)) return false;
  Succeeded();
  return true;
}

bool TZKEM::WriteTemplate(const char *aOperation, quint16 aUid, int aFinger, int aFlag, const QByteArray &aBytes) {
  // Templates of the current algorithm go through the upload buffer; the write command then
  // names user, finger, flag and size.
  if (!Upload(aOperation, aBytes)) return false;
  QByteArray request = U16(aUid);
  request.append(char(aFinger));
  request.append(char(aFlag));
  PutU16(request, quint16(aBytes.size()));
  // The size in the request must be that of the data uploaded just before. The result is kept
  // aside so that the buffer is released below whether or not the terminal took the template.
  const bool written = Command(aOperation, CMD_USERTEMP_EX_WRQ, request);
  TZKPacket ignored;
  FSession->Request(CMD_FREE_DATA, QByteArray(), ignored, FTimeoutMs);
  if (!written) return false;
  // The cached copy is removed and not replaced, so the next read gets what the terminal actually
  // holds.
  FTemplates.remove(TemplateKey(aUid, quint8(aFinger)));
  return true;
}

bool TZKEM::SetUserTmpStr(int dwMachineNumber, int dwEnrollNumber, int dwFingerIndex, const QString &TmpData) {
  const TOperation Op(FOpLock, "SetUserTmpStr");
  if (dwEnrollNumber <= 0) return Fail(Op, ZKE_PARAM, QStringLiteral("user number %1 not acceptable").arg(dwEnrollNumber));
  // Goes through the text form with flag 1. Failures found there carry the name SetUserTmpExStr.
  return SetUserTmpExStr(dwMachineNumber, QString::number(dwEnrollNumber), dwFingerIndex, 1, TmpData);
}

bool TZKEM::SSR_DelUserTmp(int, const QString &dwEnrollNumber, int dwFingerIndex) {
  const TOperation Op(FOpLock, "SSR_DelUserTmp");
  QByteArray id;
  if (!ValidUserID(dwEnrollNumber, id))
    return Fail(Op, ZKE_PARAM, QStringLiteral("user ID \"%1\" not acceptable").arg(dwEnrollNumber));
  // Besides the ten fingers, 13 is accepted and passed on; DeleteTemplate treats it as all fingers
  // of the user.
  if (dwFingerIndex < 0 || (dwFingerIndex > 9 && dwFingerIndex != 13))
    return Fail(Op, ZKE_PARAM, QStringLiteral("finger index %1 not acceptable").arg(dwFingerIndex));
  if (!DeleteTemplate(Op, id, dwFingerIndex)) return false;
  Succeeded();
  return true;
}

bool TZKEM::SSR_DelUserTmpExt(int dwMachineNumber, const QString &dwEnrollNumber, int dwFingerIndex) {
  // Takes no lock here, as the other method does so. An error is recorded under the name
  // SSR_DelUserTmp.
  return SSR_DelUserTmp(dwMachineNumber, dwEnrollNumber, dwFingerIndex);
}

bool TZKEM::DelUserTmp(int, int dwEnrollNumber, int dwFingerIndex) {
  const TOperation Op(FOpLock, "DelUserTmp");
  if (dwFingerIndex < 0 || dwFingerIndex > 9)
    return Fail(Op, ZKE_PARAM, QStringLiteral("finger index %1 not acceptable").arg(dwFingerIndex));
  TZKUser user;
  // This command names the user by number, so the user must be in the list, unlike SSR_DelUserTmp,
  // which sends the ID itself.
  if (!EnsureConnected(Op) || !FindUser(Op, dwEnrollNumber, user)) return false;
  QByteArray data = U16(user.Uid);
  data.append(char(dwFingerIndex));
  if (!Command(Op, CMD_DELETE_USERTEMP, data)) return false;
  FTemplates.remove(TemplateKey(user.Uid, quint8(dwFingerIndex)));
  Succeeded();
  return true;
}

bool TZKEM::ReadAllTemplate(int) {
  const TOperation Op(FOpLock, "ReadAllTemplate");
  QByteArray area;
  if (!EnsureConnected(Op) || !ReadDataset(Op, CMD_DB_RRQ, FCT_FINGERTMP, area)) return false;
  std::vector<TZKTemplate> list;
  QString error;
  // Decoded into a list of its own. A damaged answer therefore leaves the earlier cache in place,
  // and the cache is replaced as a whole after success.
  if (!DecodeTemplates(area, list, error)) return Fail(Op, ZKE_BAD_LENGTH, error);
  FTemplates.clear();
  for (auto &t : list) FTemplates.insert(TemplateKey(t.Uid, t.Finger), t);
  FTemplatesLoaded = true;
  Succeeded();
  return true;
}

// ------------------------------------------------------------------------------------------------
// time zones

bool TZKEM::GetUserTZStr(int, int dwEnrollNumber, QString &TZs) {
  const TOperation Op(FOpLock, "GetUserTZStr");
  TZKUser user;
  if (!EnsureConnected(Op) || !FindUser(Op, dwEnrollNumber, user)) return false;
  TZKPacket reply;
  if (!Command(Op, CMD_USERTZ_RRQ, U32(user.Uid), &reply)) return false;
  if (reply.Data.size() < 8) return Fail(Op, ZKE_BAD_LENGTH, QStringLiteral("time-zone answer of %1 bytes").arg(reply.Data.size()));
  QStringList zones;
  for (int i = 0; i < 3; ++i) {
    // The three zones are 16-bit words at bytes 2, 4 and 6, which is why eight bytes are required.
    // Zeros are places not in use and are left out: 1, 0, 3 gives "1:3".
    const quint16 zone = GetU16(reply.Data, 2 + 2 * i);
    if (zone != 0) zones << QString::number(zone);
  }
  TZs = zones.join(QLatin1Char(':'));
  Succeeded();
  return true;
}

bool TZKEM::SetUserTZStr(int, int dwEnrollNumber, const QString &TZs) {
  const TOperation Op(FOpLock, "SetUserTZStr");
  std::vector<quint32> zones;
  for (const QString &part : TZs.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
    bool ok = false;
    const int zone = part.trimmed().toInt(&ok);
    // The size test stands before the append, so a fourth zone is refused and not cut off.
    if (!ok || zone < 0 || zone > 50 || zones.size() == 3)
      return Fail(Op, ZKE_PARAM, QStringLiteral("time-zone list \"%1\" not acceptable").arg(TZs));
    zones.push_back(quint32(zone));
  }
  // Unused places are filled with zeros: "1:3" becomes 1, 3, 0. An empty text gives three zeros,
  // which WriteUserZones sends as a user without zones of its own.
  zones.resize(3, 0);
  TZKUser user;
  if (!EnsureConnected(Op) || !FindUser(Op, dwEnrollNumber, user)) return false;
  if (!WriteUserZones(Op, user.Uid, zones.data())) return false;
  Succeeded();
  return true;
}

bool TZKEM::WriteUserZones(const char *aOperation, quint16 aUid, const quint32 aZones[3]) {
  // The flag says the user keeps zones of its own; without any, the group's zones apply.
  const bool own = aZones[0] || aZones[1] || aZones[2];
  // Five 32-bit words, 20 bytes in all. The layout differs from the answer to CMD_USERTZ_RRQ,
  // where the zones are read as 16-bit words.
  const QByteArray data = U32(aUid) + U32(own ? 1 : 0) + U32(aZones[0]) + U32(aZones[1]) + U32(aZones[2]);
  return Command(aOperation, CMD_USERTZ_WRQ, data);
}

// A refusal or a short answer is read as three zeros and still returns true; false is kept for a
// missing reply. GetUserTZStr is stricter and fails in both cases.
bool TZKEM::ReadUserZones(const char *aOperation, quint16 aUid, quint16 vZones[3]) {
  TZKPacket reply;
  if (!Transact(aOperation, CMD_USERTZ_RRQ, U32(aUid), reply)) return false;
  for (int i = 0; i < 3; ++i)
    vZones[i] = reply.Command == CMD_ACK_OK && reply.Data.size() >= 8 ? GetU16(reply.Data, 2 + 2 * i) : 0;
  return true;
}

bool TZKEM::ReadUserVerify(const char *aOperation, quint16 aUid, quint8 &vStyle) {
  TZKPacket reply;
  if (!Transact(aOperation, CMD_VERIFY_RRQ, U16(aUid), reply)) return false;
  // As in ReadUserZones, a refused or short answer counts as style 0 and not as a failure.
  vStyle = reply.Command == CMD_ACK_OK && reply.Data.size() >= 3 ? quint8(reply.Data[2]) : 0;
  return true;
}

bool TZKEM::GetTZInfo(int, int TZIndex, QString &TZ) {
  const TOperation Op(FOpLock, "GetTZInfo");
  if (TZIndex < 1 || TZIndex > 50) return Fail(Op, ZKE_PARAM, QStringLiteral("time zone %1 not in 1..50").arg(TZIndex));
  TZKPacket reply;
  if (!Command(Op, CMD_TZ_RRQ, U32(quint32(TZIndex)), &reply)) return false;
  // The zone's bytes are read from offset 2, and at least 28 have to follow the two in front.
  if (reply.Data.size() < 30) return Fail(Op, ZKE_BAD_LENGTH, QStringLiteral("time-zone answer of %1 bytes").arg(reply.Data.size()));
  TZ = TimeZoneFromBytes(reply.Data, 2);
  Succeeded();
  return true;
}

bool TZKEM::SetTZInfo(int, int TZIndex, const QString &TZ) {
  const TOperation Op(FOpLock, "SetTZInfo");
  if (TZIndex < 1 || TZIndex > 50) return Fail(Op, ZKE_PARAM, QStringLiteral("time zone %1 not in 1..50").arg(TZIndex));
  QByteArray days;
  // The text is converted before anything is sent, so a malformed zone leaves the terminal's one
  // as it is.
  if (!TimeZoneToBytes(TZ, days)) return Fail(Op, ZKE_PARAM, QStringLiteral("time-zone text \"%1\" not acceptable").arg(TZ));
  if (!Command(Op, CMD_TZ_WRQ, U32(quint32(TZIndex)) + days)) return false;
  Succeeded();
  return true;
}

// ------------------------------------------------------------------------------------------------
// logs

bool TZKEM::ReadGeneralLogData(int) {
  const TOperation Op(FOpLock, "ReadGeneralLogData");
  // The old log is given up before the read, so after a failure the get-next calls report no more
  // records instead of walking old ones.
  FAttLogValid = false;
  FAttLog.clear();
  if (!EnsureConnected(Op)) return false;
  // The length alone may not settle the record size: 80 bytes could be two records of 40, five of
  // 16 or ten of 8. The count the terminal gives is passed on to decide between them.
  const int count = CountHint(6);
  QByteArray area;
  if (!ReadDataset(Op, CMD_ATTLOG_RRQ, 0, area)) return false;
  const int size = GuessRecordSize(area.size(), {40, 16, 8}, count);
  if (size == 0) return Fail(Op, ZKE_BAD_LENGTH, QStringLiteral("access log of %1 bytes fits no record size").arg(area.size()));
  // The oldest record form names users by their internal number only.
  if (size == 8 && !area.isEmpty() && !LoadUsers(Op)) return false;
  for (qsizetype pos = 0; pos + size <= area.size(); pos += size) {
    TZKAttRecord record;
    if (!DecodeAttRecord(area.mid(pos, size), size, record)) continue;
    // Puts the user ID in place of the internal number, so the get-next calls need not know which
    // form was read. A number missing from the list stays as its decimal text.
    if (size == 8) record.UserID = UserIDOfUid(record.Uid).toLatin1();
    FAttLog.push_back(std::move(record));
  }
  FAttCursor = 0;
  FAttLogValid = true;
  Succeeded();
  return true;
}

bool TZKEM::SSR_GetGeneralLogData(int, QString &dwEnrollNumber, int &dwVerifyMode, int &dwInOutMode, int &dwYear,
                                  int &dwMonth, int &dwDay, int &dwHour, int &dwMinute, int &dwSecond,
                                  int &dwWorkCode) {
  const TOperation Op(FOpLock, "SSR_GetGeneralLogData");
  if (!FAttLogValid || FAttCursor >= FAttLog.size()) return Fail(Op, ZKE_NOT_FOUND, QStringLiteral("no more records"), false);
  // The cursor is shared with GetGeneralExtLogData, so a record given out by one of the two is not
  // given again by the other. The reference stays valid because the operation lock is held.
  const TZKAttRecord &r = FAttLog[FAttCursor++];
  dwEnrollNumber = QString::fromLatin1(r.UserID);
  dwVerifyMode = r.VerifyType;
  dwInOutMode = r.State;
  SplitTime(r.Time, dwYear, dwMonth, dwDay, dwHour, dwMinute, dwSecond);
  dwWorkCode = int(r.WorkCode);
  Succeeded();
  return true;
}

bool TZKEM::GetGeneralExtLogData(int, int &dwEnrollNumber, int &dwVerifyMode, int &dwInOutMode, int &dwYear,
                                 int &dwMonth, int &dwDay, int &dwHour, int &dwMinute, int &dwSecond, int &dwWorkCode,
                                 int &dwReserved) {
  const TOperation Op(FOpLock, "GetGeneralExtLogData");
  if (!FAttLogValid || FAttCursor >= FAttLog.size()) return Fail(Op, ZKE_NOT_FOUND, QStringLiteral("no more records"), false);
  const TZKAttRecord &r = FAttLog[FAttCursor++];
  bool ok = false;
  const int number = r.UserID.toInt(&ok);
  // The record is still given out, with user 0, so the count of records stays right;
  // GetAllUserInfo skips such users instead.
  if (!ok) Log(QStringLiteral("ZKEM@GetGeneralExtLogData@user ID \"%1\" is not a number, given as 0").arg(QString::fromLatin1(r.UserID)));
  dwEnrollNumber = ok ? number : 0;
  dwVerifyMode = r.VerifyType;
  dwInOutMode = r.State;
  SplitTime(r.Time, dwYear, dwMonth, dwDay, dwHour, dwMinute, dwSecond);
  dwWorkCode = int(r.WorkCode);
  dwReserved = 0;
  Succeeded();
  return true;
}

bool TZKEM::ReadSuperLogData(int) {
  const TOperation Op(FOpLock, "ReadSuperLogData");
  FOpLogValid = false;
  FOpLog.clear();
  if (!EnsureConnected(Op) || !ReadOpLog(Op, FOpLog)) return false;
  FOpCursor = 0;
  FOpLogValid = true;
  Succeeded();
  return true;
}

bool TZKEM::ReadOpLog(const char *aOperation, std::vector<TZKOpRecord> &vRecords) {
  QByteArray area;
  if (!ReadDataset(aOperation, CMD_OPLOG_RRQ, 0, area)) return false;
  // Operation records have one fixed size, so a remainder means a damaged table; there is no size
  // to choose, as there is for the access log.
  if (area.size() % OpRecordSize != 0)
    return Fail(aOperation, ZKE_BAD_LENGTH,
                QStringLiteral("operation log of %1 bytes is no whole number of records").arg(area.size()));
  // Records name users by their internal number; the list gives their IDs. Without it the
  // numbers are given as they are.
  if (!area.isEmpty() && !LoadUsers(aOperation))
    Log(QStringLiteral("ZKEM@%1@user list not read, users given by internal number").arg(QLatin1String(aOperation)));
  vRecords.clear();
  for (qsizetype pos = 0; pos < area.size(); pos += OpRecordSize) {
    TZKOpRecord record;
    // A record that cannot be decoded is skipped, and the rest of the log is still given.
    if (DecodeOpRecord(area.mid(pos, OpRecordSize), record)) vRecords.push_back(record);
  }
  return true;
}

bool TZKEM::GetSuperLogData2(int dwMachineNumber, int &dwTMachineNumber, int &dwSEnrollNumber, int &Params4,
                             int &Params1, int &Params2, int &dwManipulation, int &Params3, int &dwYear, int &dwMonth,
                             int &dwDay, int &dwHour, int &dwMinute, int &dwSecs) {
  const TOperation Op(FOpLock, "GetSuperLogData2");
  if (!FOpLogValid || FOpCursor >= FOpLog.size()) return Fail(Op, ZKE_NOT_FOUND, QStringLiteral("no more records"), false);
  const TZKOpRecord &r = FOpLog[FOpCursor++];
  dwTMachineNumber = dwMachineNumber;
  // Administrator 0 means that nobody is named and is kept as 0. Passing it to NumberOfUid would
  // search the list for a user that cannot exist.
  dwSEnrollNumber = r.Admin == 0 ? 0 : NumberOfUid(r.Admin);
  // For some operations the first parameter is a user's internal number, and it is then exchanged
  // for the user's own number. For the others, and for 0, it is passed on unchanged.
  Params1 = OpParamIsUser(r.Operation) && r.Params[0] != 0 ? NumberOfUid(r.Params[0]) : r.Params[0];
  Params2 = r.Params[1];
  Params3 = r.Params[2];
  Params4 = r.Params[3];
  dwManipulation = r.Operation;
  SplitTime(r.Time, dwYear, dwMonth, dwDay, dwHour, dwMinute, dwSecs);
  Succeeded();
  return true;
}

bool TZKEM::SSR_GetSuperLogData(int MachineNumber, int &Number, QString &Admin, QString &User, int &Manipulation,
                                QString &Time, int &Params1, int &Params2, int &Params3) {
  const TOperation Op(FOpLock, "SSR_GetSuperLogData");
  if (!FOpLogValid || FOpCursor >= FOpLog.size()) return Fail(Op, ZKE_NOT_FOUND, QStringLiteral("no more records"), false);
  const TZKOpRecord &r = FOpLog[FOpCursor++];
  Number = MachineNumber;
  // Nobody is an empty text here, where GetSuperLogData2 gives 0. Both calls move the same cursor
  // through the log.
  Admin = r.Admin == 0 ? QString() : UserIDOfUid(r.Admin);
  User = OpParamIsUser(r.Operation) && r.Params[0] != 0 ? UserIDOfUid(r.Params[0]) : QString::number(r.Params[0]);
  Manipulation = r.Operation;
  Time = TimeText(r.Time);
  // The numbering is shifted by one against GetSuperLogData2: the record's first parameter went
  // into User, so Params1 to Params3 hold its second to fourth.
  Params1 = r.Params[1];
  Params2 = r.Params[2];
  Params3 = r.Params[3];
  Succeeded();
  return true;
}

// ------------------------------------------------------------------------------------------------
// door, enrolment, identification

bool TZKEM::GetDoorState(int, int &State) {
  const TOperation Op(FOpLock, "GetDoorState");
  TZKPacket reply;
  if (!Command(Op, CMD_DOORSTATE_RRQ, QByteArray(), &reply)) return false;
  if (reply.Data.isEmpty()) return Fail(Op, ZKE_BAD_LENGTH, QStringLiteral("door state answer without data"));
  State = quint8(reply.Data[0]);
  Succeeded();
  return true;
}

bool TZKEM::ACUnlock(int, int Delay) {
  const TOperation Op(FOpLock, "ACUnlock");
  // The time is sent as an unsigned word, in which a negative value would become a very long one.
  if (Delay < 0) return Fail(Op, ZKE_PARAM, QStringLiteral("unlock time %1 not acceptable").arg(Delay));
  if (!Command(Op, CMD_UNLOCK, U32(quint32(Delay)))) return false;
  Succeeded();
  return true;
}

bool TZKEM::StartEnrollEx(const QString &UserID, int FingerID, int Flag) {
  const TOperation Op(FOpLock, "StartEnrollEx");
  QByteArray id;
  if (!ValidUserID(UserID, id)) return Fail(Op, ZKE_PARAM, QStringLiteral("user ID \"%1\" not acceptable").arg(UserID));
  if (FingerID < 0 || FingerID > 255 || Flag < 0 || Flag > 255)
    return Fail(Op, ZKE_PARAM, QStringLiteral("finger %1 / flag %2 not acceptable").arg(FingerID).arg(Flag));
  // The request is 26 bytes: the ID in a field of 24, then finger and flag in one byte each, which
  // is why both are limited to 255.
  QByteArray data;
  PutField(data, id, 24);
  data.append(char(FingerID));
  data.append(char(Flag));
  TZKPacket reply;
  if (!Transact(Op, CMD_STARTENROLL, data, reply)) return false;
  if (reply.Command != CMD_ACK_OK) {
    // Sub-codes have their meaning per command: 2 is an existing enrolment here, while PutUser
    // reads 2 as a user that could not be stored.
    if (reply.Command == CMD_ACK_ERROR && reply.Session == 2)
      return Fail(Op, ZKE_EXISTS, QStringLiteral("finger %1 of user %2 is already enrolled").arg(FingerID).arg(UserID));
    if (reply.Command == CMD_ACK_ERROR && reply.Session == 1)
      return Fail(Op, ZKE_PARAM, QStringLiteral("the terminal refused the enrolment parameters"));
    return Refused(Op, reply);
  }
  Succeeded();
  return true;
}

bool TZKEM::StartEnroll(int UserID, int FingerID) {
  const TOperation Op(FOpLock, "StartEnroll");
  if (UserID <= 0) return Fail(Op, ZKE_PARAM, QStringLiteral("user number %1 not acceptable").arg(UserID));
  // Uses flag 1, the same one SetUserTmpStr gives to a template.
  return StartEnrollEx(QString::number(UserID), FingerID, 1);
}

bool TZKEM::StartIdentify() {
  const TOperation Op(FOpLock, "StartIdentify");
  if (!Command(Op, CMD_STARTVERIFY, QByteArray())) return false;
  Succeeded();
  return true;
}

bool TZKEM::CancelOperation() {
  const TOperation Op(FOpLock, "CancelOperation");
  if (!Command(Op, CMD_CANCELCAPTURE, QByteArray())) return false;
  Succeeded();
  return true;
}

// ------------------------------------------------------------------------------------------------
// search

bool TZKEM::SearchDevice(const QString &commType, const QString &address, int BufferSize, QString &Buffer) {
  const TOperation Op(FOpLock, "SearchDevice");
  // The answers are collected until a time on the clock this control was handed.
  const TqvkClock &clock = Clock();
  if (commType.compare(QStringLiteral("UDP"), Qt::CaseInsensitive) != 0)
    return Fail(Op, ZKE_PARAM, QStringLiteral("search over \"%1\" not known").arg(commType));
  if (BufferSize <= 0) return Fail(Op, ZKE_PARAM, QStringLiteral("buffer size %1").arg(BufferSize));
  QString host = address.trimmed();
  int port = FSearchPort;
  const int colon = host.lastIndexOf(QLatin1Char(':'));
  // A number after the last colon replaces the default port. A colon in the first place is left in
  // the host, which the address check below then refuses.
  if (colon > 0) {
    bool ok = false;
    port = host.mid(colon + 1).toInt(&ok);
    if (!ok) return Fail(Op, ZKE_PARAM, QStringLiteral("address \"%1\" not acceptable").arg(address));
    host.truncate(colon);
  }
  in_addr target{};
  // The host must be a numeric IPv4 address; names are not resolved. The port is checked here
  // once, whether it came from the text or from the setting.
  if (port <= 0 || port > 65535 || inet_pton(AF_INET, host.toLatin1().constData(), &target) != 1)
    return Fail(Op, ZKE_PARAM, QStringLiteral("address \"%1\" not acceptable").arg(address));

  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(Op, ZKE_FAILED, QStringLiteral("no UDP socket"));
  // Closes the socket on each way out below, the failed send included.
  struct TCloser {
    int Fd;
    ~TCloser() { ::close(Fd); }
  } closer{fd};
  int one = 1;
  // Without this option the system refuses to send to a broadcast address.
  setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof(one));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(quint16(port));
  to.sin_addr = target;
  // Every terminal serves its protocol on UDP as well: a connection request sent to the broadcast
  // address is answered by each terminal that hears it, from its own address and port.
  const QByteArray probe = EncodePacket(CMD_CONNECT, 0, 0);
  if (::sendto(fd, probe.constData(), size_t(probe.size()), 0, reinterpret_cast<sockaddr *>(&to), sizeof(to)) < 0)
    return Fail(Op, ZKE_FAILED, QStringLiteral("the search request could not be sent to %1").arg(address));

  struct TFound {
    QString Address;
    int Port;
  };
  std::vector<TFound> found;
  std::set<std::pair<quint32, quint16>> seen;
  // One deadline for the whole collection, in nanoseconds. Answers that keep coming do not extend
  // it.
  const std::int64_t deadline = clock.MonotonicNs() + std::int64_t(FSearchTimeoutMs) * 1000000;
  char buffer[2048];
  for (;;) {
    const std::int64_t left = deadline - clock.MonotonicNs();
    // With less than a millisecond left the wait would round down to 0 and the loop would spin
    // until the deadline, so it ends here. The second test bounds how many answers are kept.
    if (left < 1000000 || int(found.size()) >= MaxSearchAnswers) break;
    pollfd p{fd, POLLIN, 0};
    // The wait is cut into slices by the clock, so its time is looked at again in between. A slice
    // without an answer or an interrupted poll just goes back to the deadline check.
    if (::poll(&p, 1, int(clock.SliceNs(left) / 1000000)) <= 0) continue;
    sockaddr_in from{};
    socklen_t fromLen = sizeof(from);
    const ssize_t n = ::recvfrom(fd, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr *>(&from), &fromLen);
    if (n <= 0) continue;
    TZKPacket packet;
    // Accepts only a sound reply with number 0, the number the probe was sent with. A terminal
    // that asks for a communication key answers CMD_ACK_UNAUTH and counts as found too.
    if (!DecodePacket(QByteArray(buffer, int(n)), packet) || !packet.ChecksumOk || packet.ReplyNumber != 0 ||
        (packet.Command != CMD_ACK_OK && packet.Command != CMD_ACK_UNAUTH))
      continue;
    // A terminal that answers twice is listed once. The port is part of the key, so two terminals
    // behind one address are both kept.
    if (!seen.insert({from.sin_addr.s_addr, from.sin_port}).second) continue;
    char text[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &from.sin_addr, text, sizeof(text));
    found.push_back({QString::fromLatin1(text), ntohs(from.sin_port)});
    // The probe opened a session on that terminal; it is closed again at once.
    const QByteArray bye = EncodePacket(CMD_EXIT, packet.Session, 1);
    ::sendto(fd, bye.constData(), size_t(bye.size()), 0, reinterpret_cast<sockaddr *>(&from), fromLen);
  }
  QString result;
  for (const TFound &f : found) {
    const QString line = QStringLiteral("tcpip=%1\tport=%2\r\n").arg(f.Address).arg(f.Port);
    // Only whole lines are put in, and the listing stops at the first one that does not fit, so
    // the caller does not get half an address. The limit counts characters.
    if (result.size() + line.size() > BufferSize) {
      Log(QStringLiteral("ZKEM@SearchDevice@buffer of %1 characters full, %2 answers not listed")
              .arg(BufferSize)
              .arg(found.size()));
      break;
    }
    result += line;
  }
  Buffer = result;
  Succeeded();
  return true;
}

// ------------------------------------------------------------------------------------------------
// events

void TZKEM::EventArrived(const TZKPacket &aPacket) {
  // Called by the session when a packet of its own accord arrives. It takes the queue lock but not
  // the operation lock, so an event need not wait for a call in progress. In an event packet the
  // session field holds the kind of event. The arrival time is stored now, since the event may be
  // raised much later.
  TEvent event;
  event.Flag = aPacket.Session;
  event.Data = aPacket.Data;
  event.ReceivedAt = StampText(Clock());
  // An enrolment on the terminal adds users and templates our lists do not know yet.
  if (event.Flag == EF_ENROLLFINGER || event.Flag == EF_ENROLLUSER) FUsersStale = true;
  bool post = false;
  {
    std::lock_guard<std::mutex> lock(FEventsLock);
    // When nobody collects the events, the oldest is dropped for the new one, so the queue stays
    // bounded.
    if (FEvents.size() >= MaxQueuedEvents) FEvents.pop_front();
    FEvents.push_back(std::move(event));
    // One posted call serves a burst: ten events that arrive before the owning thread gets to them
    // cause one delivery, which raises all ten.
    if (!FDeliveryPosted) {
      FDeliveryPosted = true;
      post = true;
    }
  }
  if (post) QMetaObject::invokeMethod(this, [this] { DeliverQueued(); }, Qt::QueuedConnection);
}

// Runs without the operation lock and so touches neither the session nor the cached lists; the
// next call finds the flag down. The handler is called later on the owning thread.
void TZKEM::ConnectionLost(const QString &aReason) {
  FConnected = false;
  Log(QStringLiteral("ZKEM@Connection@%1").arg(aReason));
  QMetaObject::invokeMethod(
      this, [this] { if (OnDisConnected) OnDisConnected(this); }, Qt::QueuedConnection);
}

void TZKEM::DeliverQueued() {
  {
    std::lock_guard<std::mutex> lock(FEventsLock);
    // Lowered before the queue is emptied. An event that arrives during the loop then posts a new
    // delivery and cannot be left lying; at worst that delivery finds the queue empty.
    FDeliveryPosted = false;
  }
  for (;;) {
    TEvent event;
    {
      std::lock_guard<std::mutex> lock(FEventsLock);
      if (FEvents.empty()) return;
      // The event is moved out and the lock released before it is raised. A handler may take long
      // or call GetRTLog, which needs the same lock.
      event = std::move(FEvents.front());
      FEvents.pop_front();
    }
    Raise(event);
  }
}

// Decodes one event and calls the matching handler. A branch that returns has dealt with the
// event, even when no handler is set; a branch that breaks could not read the data and reaches the
// log line at the end.
void TZKEM::Raise(const TEvent &aEvent) {
  const QByteArray &d = aEvent.Data;
  switch (aEvent.Flag) {
  case EF_ATTLOG: {
    TZKAttEvent e;
    if (!DecodeAttEvent(d, e)) break;
    const QString time = TimeText(e.Time);
    // The form of the record decides the handler: a text ID goes to OnAttTransactionEx, a number
    // to OnAttTransaction. If that one is not set, the event is not passed to the other.
    if (e.TextForm) {
      if (OnAttTransactionEx)
        OnAttTransactionEx(this, QString::fromLatin1(e.UserID), 0, e.State, e.VerifyType, e.Time.Year, e.Time.Month,
                           e.Time.Day, e.Time.Hour, e.Time.Minute, e.Time.Second, int(e.WorkCode), time);
    } else if (OnAttTransaction) {
      OnAttTransaction(this, int(e.Number), 0, e.State, e.VerifyType, e.Time.Year, e.Time.Month, e.Time.Day,
                       e.Time.Hour, e.Time.Minute, e.Time.Second, time);
    }
    return;
  }
  case EF_FINGER:
    if (OnFinger) OnFinger(this, aEvent.ReceivedAt);
    return;
  case EF_ENROLLFINGER: {
    TZKEnrollEvent e;
    if (!DecodeEnrollEvent(d, e)) break;
    if (OnEnrollFingerEx)
      OnEnrollFingerEx(this, QString::fromLatin1(e.UserID), e.Finger, e.Result, e.TemplateLength, aEvent.ReceivedAt);
    return;
  }
  case EF_VERIFY: {
    if (d.size() < 4) break;
    const quint32 uid = GetU32(d, 0);
    // 0xFFFFFFFF becomes -1. A value up to 0xFFFF is an internal number and is exchanged for the
    // user's own; a larger one cannot be in the list and is passed on as it is.
    const int user = uid == 0xFFFFFFFFu ? -1 : (uid <= 0xFFFF ? NumberOfUid(quint16(uid)) : int(uid));
    if (OnVerify) OnVerify(this, user, aEvent.ReceivedAt);
    return;
  }
  case EF_FPFTR:
    if (d.isEmpty()) break;
    if (OnFingerFeature) OnFingerFeature(this, quint8(d[0]), aEvent.ReceivedAt);
    return;
  case EF_ALARM: {
    // 4 bytes: a cause (53 exit button, 55 tamper, 58 misoperation); 8 bytes: the door closed;
    // 12 bytes: FF FF FF FF, alarm type, user, match type (duress, anti-passback).
    if (d.size() >= 12 && GetU32(d, 0) == 0xFFFFFFFFu) {
      const quint16 uid = GetU16(d, 6);
      if (OnAlarm) OnAlarm(this, GetU16(d, 4), uid == 0 ? 0 : NumberOfUid(uid), int(GetU32(d, 8)), aEvent.ReceivedAt);
      return;
    }
    if (d.size() >= 8) {
      // This form brings no cause byte that is read, so the fixed code 54 tells the handler that
      // the door closed.
      if (OnDoor) OnDoor(this, 54, aEvent.ReceivedAt);
      return;
    }
    if (d.size() >= 4) {
      const int cause = quint8(d[0]);
      // Cause 53 goes to the door handler; the other causes are alarms and carry neither a user
      // nor a match type, so zeros are given.
      if (cause == 53) {
        if (OnDoor) OnDoor(this, cause, aEvent.ReceivedAt);
      } else if (OnAlarm) {
        OnAlarm(this, cause, 0, 0, aEvent.ReceivedAt);
      }
      return;
    }
    break;
  }
  case EF_HIDNUM:
    if (d.size() < 4) break;
    // Widened to 64 bits so that card numbers above 2147483647 stay positive.
    if (OnHIDNum) OnHIDNum(this, qint64(GetU32(d, 0)), aEvent.ReceivedAt);
    return;
  default:
    Log(QStringLiteral("ZKEM@Event@event %1 with %2 bytes has no handler").arg(aEvent.Flag).arg(d.size()));
    return;
  }
  Log(QStringLiteral("ZKEM@Event@event %1 with %2 bytes cannot be read").arg(aEvent.Flag).arg(d.size()));
}

// ------------------------------------------------------------------------------------------------
// operations the public protocol does not cover

#define ZK_REFUSED(aSignature, aName, aResult)                                                                         \
  aSignature {                                                                                                         \
    const TOperation Op(FOpLock, aName);                                                                               \
    Refuse(Op);                                                                                                        \
    return aResult;                                                                                                    \
  }

// These methods record a refusal and leave their output parameters untouched. The name matters:
// SetUserFace, SetUserPalm, SetUserValidDate and the others listed in StoresOnTerminal also count
// as refused writes, so a batch that used one fails at BatchUpdate, and ConfirmWrites reports it
// too.
ZK_REFUSED(bool TZKEM::SSR_StopAlarm(int), "SSR_StopAlarm", false)
ZK_REFUSED(bool TZKEM::SSR_GetAlarmState(int, int, int &, int &), "SSR_GetAlarmState", false)
ZK_REFUSED(bool TZKEM::SSR_SetAlarmState(int, int, int, int), "SSR_SetAlarmState", false)
ZK_REFUSED(bool TZKEM::SSR_GetNewWorking(int, int &), "SSR_GetNewWorking", false)
ZK_REFUSED(bool TZKEM::SSR_SetNewWorking(int, int), "SSR_SetNewWorking", false)
ZK_REFUSED(bool TZKEM::SSR_GetTesmarControId(int, int, QString &), "SSR_GetTesmarControId", false)
ZK_REFUSED(bool TZKEM::SSR_SetTesmarControId(int, int, const QString &), "SSR_SetTesmarControId", false)
ZK_REFUSED(bool TZKEM::GetFireAlarmDoorState(int &), "GetFireAlarmDoorState", false)
ZK_REFUSED(bool TZKEM::FireAlarmOpenDoor(), "FireAlarmOpenDoor", false)
ZK_REFUSED(bool TZKEM::FireAlarmCloseDoor(), "FireAlarmCloseDoor", false)
ZK_REFUSED(bool TZKEM::UpdateFirmware(const QString &), "UpdateFirmware", false)
ZK_REFUSED(bool TZKEM::SendFile(int, const QString &), "SendFile", false)
ZK_REFUSED(bool TZKEM::SSR_DeleteDeviceData(int, const QString &, const QString &, const QString &),
           "SSR_DeleteDeviceData", false)
ZK_REFUSED(bool TZKEM::GetUserValidDate(int, int, int &, int &, int &, int &, int &, int &), "GetUserValidDate", false)
ZK_REFUSED(bool TZKEM::SetUserValidDate(int, int, int, int, int, int, int, int), "SetUserValidDate", false)
ZK_REFUSED(bool TZKEM::SetUserValidDateNew(int, const QString &, int, int, const QString &, const QString &),
           "SetUserValidDateNew", false)
ZK_REFUSED(bool TZKEM::GetUserValidDateNew(int, const QString &, int &, int &, QString &, QString &),
           "GetUserValidDateNew", false)
ZK_REFUSED(bool TZKEM::GetUserPalmStr(int, const QString &, QString &, int &), "GetUserPalmStr", false)
ZK_REFUSED(bool TZKEM::DelUserPalm(int, const QString &), "DelUserPalm", false)
ZK_REFUSED(bool TZKEM::SetUserPalmStr(int, const QString &, const QString &, int), "SetUserPalmStr", false)
ZK_REFUSED(bool TZKEM::GetUserPalm(int, const QString &, quint8 *, int &), "GetUserPalm", false)
ZK_REFUSED(bool TZKEM::SetUserPalm(int, const QString &, const quint8 *, int), "SetUserPalm", false)
ZK_REFUSED(bool TZKEM::GetUserFaceStr(int, const QString &, int, QString &, int &), "GetUserFaceStr", false)
ZK_REFUSED(bool TZKEM::DelUserFace(int, const QString &, int), "DelUserFace", false)
ZK_REFUSED(bool TZKEM::SetUserFaceStr(int, const QString &, int, const QString &, int), "SetUserFaceStr", false)
ZK_REFUSED(bool TZKEM::GetUserFace(int, const QString &, int, quint8 *, int &), "GetUserFace", false)
ZK_REFUSED(bool TZKEM::SetUserFace(int, const QString &, int, const quint8 *, int), "SetUserFace", false)
