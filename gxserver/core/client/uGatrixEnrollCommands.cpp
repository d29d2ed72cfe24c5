#include "uGatrixEnrollCommands.h"

#include <QHash>
#include <QStringBuilder>

#include <functional>
#include <memory>
#include <mutex>

#include "qvkHash.h"
#include "qvkstrings.h"
#include "uGXHiddenCallback.h"
#include "uGatrixAccLines.h"
#include "uGXZKTecoPushSDKSQLite.h"
#include "uGatrixCommandTools.h"
#include "uGatrixTableCommands.h"
#include "uPushGatrix.h"
#include "uPushGatrixConstants.h"
#include "uPushZKTecoDevice.h"
#include "uTextRules.h"
#include "uLineSeparators.h"

using lineseparators::cTab;

using namespace GXCommands;

namespace {

// --- the core's enrolments now running, so that a cancel can end their waits

enum TCancelBy { cbNone = 0, cbCore, cbClient };

struct TRunningEnrollment : TGXServerContext::TTerminalRun {
  std::mutex Lock;
  std::shared_ptr<TGXHiddenCallback> Waiter; // the step waited for now
  TCancelBy Cancelled = cbNone;

  // A cancelled enrolment is not answered any more (its command was turned into the cancel or
  // removed): the step waited for ends now.
  void Cancel(int aBy) override {
    std::lock_guard<std::mutex> r(Lock);
    Cancelled = TCancelBy(aBy);
    if (Waiter) Waiter->DoCallback(nullptr, nullptr, nullptr);
  }
};

// Registered with the terminal's server while it runs, so that a cancel can end its waits.
class TRunningScope {
public:
  explicit TRunningScope(const TZKTecoPushDevice *aDevice)
      : FDevice(aDevice), FContext(aDevice->Context()), FRun(std::make_shared<TRunningEnrollment>()) {
    FContext->AddTerminalRun(FDevice, FRun);
  }
  ~TRunningScope() { FContext->RemoveTerminalRun(FDevice, FRun); }
  TRunningEnrollment &Run() { return *FRun; }

private:
  const TZKTecoPushDevice *FDevice;
  TGXServerContext *FContext;
  std::shared_ptr<TRunningEnrollment> FRun;
};

// Ends the waits of the core's enrolments on the terminal.
void EndRunning(const TZKTecoPushDevice *aDevice, TCancelBy aBy) { aDevice->Context()->CancelTerminalRuns(aDevice, aBy); }

// One waited step of enrolment aEnrollment of the core; false when the enrolment was cancelled.
bool Step(TRunningEnrollment &aRun, TZKTecoPushDevice *aDevice, int aEnrollment, const QString &aTag, const QString &aLine,
          const std::shared_ptr<TGXHiddenCallback> &aWaiter) {
  {
    std::lock_guard<std::mutex> g(aRun.Lock);
    if (aRun.Cancelled != cbNone) return false;
    aRun.Waiter = aWaiter;
  }
  // Not queued: the enrolment is being cancelled.
  if (!aDevice->AddEnrollCommand(aEnrollment, aTag, aLine, aWaiter->Callback())) {
    std::lock_guard<std::mutex> g(aRun.Lock);
    aRun.Waiter.reset();
    return false;
  }
  aWaiter->WaitReply();
  std::lock_guard<std::mutex> g(aRun.Lock);
  aRun.Waiter.reset();
  return aRun.Cancelled == cbNone;
}

// The Return of the terminal's reply to the first line of a waiter with a result list; none
// when no reply came.
std::optional<int> FirstReturn(const TGXHiddenCallback &aWaiter) {
  const QStringList lines = aWaiter.ResultLines();
  if (lines.isEmpty()) return std::nullopt;
  const QString reply = lines.first().section(QChar(12), 1);
  if (reply.isEmpty()) return std::nullopt;
  bool number = false;
  const int r = reply.section(cTab, 1, 1).toInt(&number);
  return number ? std::optional<int>(r) : std::nullopt;
}

QString FirstValue(TZKTecoPushDevice *aDevice, const QString &aSQL, const QString &aColumn) {
  if (!aDevice || !aDevice->DB()) return QString();
  std::unique_ptr<TqvkCustomColumnList> rows = NewRowList();
  aDevice->DB()->Query(aSQL, {GXTableCommands::cEnrollUserPIN}, rows.get());
  return rows->Count() > 0 ? rows->GetCellNameValue(0, aColumn) : QString();
}

// --- the lines of the two kinds of terminal
//
// The access-control kind refuses the attendance kind's lines (its users are rows of "user", its
// fingers of "templatev10", its queries name the table) and starts every enrolment with
// ENROLL_BIO, whose finger type is 1; it has no command that reads a card into a user.

bool Access(const TZKTecoPushDevice *aDevice) { return GXAccLines::IsAccessKind(aDevice); }

QString QueryUser(const TZKTecoPushDevice *aDevice, const QString &aPin) {
  return Access(aDevice) ? GXAccLines::QueryUserLine(aPin) : QStringLiteral("DATA QUERY USERINFO PIN=") + aPin;
}

// The start of a finger's enrolment into aPin (aRetry tries at the terminal).
QString StartFinger(const TZKTecoPushDevice *aDevice, const QString &aPin, int aFinger, int aRetry) {
  if (Access(aDevice))
    return QStringLiteral("ENROLL_BIO type=1\tno=") % QString::number(aFinger) % QStringLiteral("\tpin=") % aPin %
           QStringLiteral("\tcardno=0\tretry=") % QString::number(aRetry) % QStringLiteral("\toverwrite=1");
  return QStringLiteral("ENROLL_FP PIN=") % aPin % QStringLiteral("\tFID=") % QString::number(aFinger) % QStringLiteral("\tRETRY=") %
         QString::number(aRetry) % QStringLiteral("\tOVERWRITE=1");
}

// The query that brings the finger (every finger of the user when aFinger < 0) back.
QString QueryFinger(const TZKTecoPushDevice *aDevice, const QString &aPin, int aFinger) {
  const QString finger = aFinger < 0 ? QString() : QString::number(aFinger);
  if (Access(aDevice))
    return GXAccLines::QueryFingersLine(aPin) + (finger.isEmpty() ? QString() : QStringLiteral("\tFingerID=") + finger);
  return QStringLiteral("DATA QUERY FINGERTMP PIN=") + aPin + (finger.isEmpty() ? QString() : QStringLiteral("\tFID=") + finger);
}

// The start of a face (9) or palm (8) enrolment, and the query of its templates.
QString StartBio(const TZKTecoPushDevice *aDevice, const QString &aPin, const QString &aType) {
  if (Access(aDevice))
    return QStringLiteral("ENROLL_BIO type=") % aType % QStringLiteral("\tno=0\tpin=") % aPin %
           QStringLiteral("\tcardno=0\tretry=1\toverwrite=1");
  return QStringLiteral("ENROLL_BIO TYPE=") % aType % QStringLiteral("\tNO=0\tPIN=") % aPin %
         QStringLiteral("\tCardNo=0\tRETRY=1\tOVERWRITE=1");
}

QString QueryBio(const TZKTecoPushDevice *aDevice, const QString &aPin, const QString &aType, bool aTyped) {
  if (Access(aDevice)) return GXAccLines::QueryBioDataLine(aPin, aType);
  return QStringLiteral("DATA QUERY BIODATA Pin=") + aPin + (aTyped ? QStringLiteral("\tTYPE=") + aType : QString());
}

// --- the core's enrolment kinds

struct TCoreKind {
  const char *Name; // finger, face, palm, card
  QString StartTag, StartLine, QueryTag, QueryLine;
  bool NeedsStartReturn; // face and palm go on only after the terminal started the capture
  // The captured value in the terminal database; empty for none.
  std::function<QString(TZKTecoPushDevice *)> Value;
  // The success text of a value.
  std::function<QString(const QString &)> Success;
};

QString Checked(const char *aKind, const QString &aValue, const QString &aQuality) {
  return QLatin1String(aKind) % QStringLiteral("_ok@") % aValue % QLatin1Char('@') % TqvkHash::SCRC32(aValue) %
         QLatin1Char('@') % aQuality;
}

TCoreKind FingerKind(const TZKTecoPushDevice *aDevice) {
  const QString pin = GXEnrollCommands::EnrollPIN();
  return {"finger",
          QStringLiteral("enrll_fr"),
          StartFinger(aDevice, pin, 0, 3),
          QStringLiteral("que"),
          QueryFinger(aDevice, pin, -1),
          false,
          [](TZKTecoPushDevice *d) { return FirstValue(d, QStringLiteral("SELECT Tmp FROM FP WHERE Pin=? AND FID=0"), QStringLiteral("Tmp")); },
          [](const QString &v) {
            // The template's length as a quality out of 2500 characters.
            return Checked("finger", v, QString::number(qRound(double(v.size()) * 100.0 / 2500.0)));
          }};
}

TCoreKind FaceKind(const TZKTecoPushDevice *aDevice, bool aPhoto) {
  const QString pin = GXEnrollCommands::EnrollPIN();
  TCoreKind k{"face",
              QStringLiteral("enrll_fc"),
              StartBio(aDevice, pin, QStringLiteral("9")),
              QStringLiteral("usr_que"),
              QueryBio(aDevice, pin, QStringLiteral("9"), false),
              true,
              [](TZKTecoPushDevice *d) {
                return FirstValue(d, QStringLiteral("SELECT Tmp FROM BioData WHERE Pin=? AND Type=9"), QStringLiteral("Tmp"));
              },
              [](const QString &v) { return Checked("face", v, QStringLiteral("100")); }};
  if (aPhoto) {
    k.QueryLine = QStringLiteral("DATA QUERY BIOPHOTO PIN=") + pin;
    k.Value = [](TZKTecoPushDevice *d) {
      return FirstValue(d, QStringLiteral("SELECT Content FROM BioPhoto WHERE Pin=? AND Type=9"), QStringLiteral("Content"));
    };
  }
  return k;
}

TCoreKind PalmKind(const TZKTecoPushDevice *aDevice) {
  const QString pin = GXEnrollCommands::EnrollPIN();
  return {"palm",
          QStringLiteral("enrll_pm"),
          StartBio(aDevice, pin, QStringLiteral("8")),
          QStringLiteral("usr_que"),
          QueryBio(aDevice, pin, QStringLiteral("8"), false),
          true,
          [](TZKTecoPushDevice *d) {
            // The pieces of the palm in their order.
            return FirstValue(d,
                              QStringLiteral("SELECT group_concat(Tmp,'') AS Tmp FROM (SELECT Tmp FROM BioData WHERE "
                                             "Type=8 AND Pin=? ORDER BY No,Idx)"),
                              QStringLiteral("Tmp"));
          },
          [](const QString &v) { return Checked("palm", v, QStringLiteral("100")); }};
}

TCoreKind CardKind(const TZKTecoPushDevice *aDevice) {
  const QString pin = GXEnrollCommands::EnrollPIN();
  return {"card",
          QStringLiteral("enrll_cd"),
          // None on the access-control kind: it has no card enrolment.
          Access(aDevice) ? QString() : QStringLiteral("ENROLL_MF PIN=") + pin + QStringLiteral("\tRETRY=3"),
          QStringLiteral("que"),
          QueryUser(aDevice, pin),
          false,
          [](TZKTecoPushDevice *d) {
            const qint64 card = DecimalToInt64Def(TqvkCustomStrings::Trim(GXEnrollCommands::ReadEnrollUserValue(d, QStringLiteral("Card"))), 0);
            return card == 0 ? QString() : QString::number(card);
          },
          [](const QString &v) { return GXEnrollCommands::TouchMemoryText(v.toLongLong()); }};
}

void CoreEnroll(TGatrixClient &s, TGatrixCommand &c, const std::function<TCoreKind(const TZKTecoPushDevice *)> &aKind,
                const char *aHandler) {
  TZKTecoPushDevice *d = CoreDevice(s, c, aHandler);
  // The kind's lines are those of the terminal's kind.
  const TCoreKind k = aKind(d);
  QString outcome = QLatin1String(k.Name) + QStringLiteral("_cancel");
  auto fail = [&](TZKTecoPushDevice *d) {
    s.AddEventText(c.TokenValue(), c.Command, outcome);
    if (d) GXEnrollCommands::DeleteEnrollUser(d, GXTableCommands::cEnrollUserPIN);
  };
  // A kind the terminal cannot enrol is refused before anything is sent to it.
  if (!d || k.StartLine.isEmpty()) return fail(nullptr);
  // Another enrolment runs on the terminal: this one ends without a word.
  const int enrollment = d->ClaimEnrollment();
  if (enrollment == 0) return;
  TRunningScope running(d);
  const int created = GXEnrollCommands::CreateEnrollUser(d, GXEnrollCommands::EnrollPIN());
  if (created < 0) {
    d->EnrollFinishOf(enrollment);
    return fail(d);
  }
  auto cancelled = [&] {
    std::lock_guard<std::mutex> g(running.Run().Lock);
    return running.Run().Cancelled;
  };
  auto start = k.NeedsStartReturn ? TGXHiddenCallback::Create(d, QStringList(), GXEnrollCommands::cEnrollCaptureTimeout)
                                  : TGXHiddenCallback::Create(d, GXEnrollCommands::cEnrollCaptureTimeout);
  bool going = Step(running.Run(), d, enrollment, k.StartTag, k.StartLine, start);
  if (going && k.NeedsStartReturn) {
    if (FirstReturn(*start) != std::optional<int>(0)) return fail(d);
    s.AddEventText(d->Token(), GXEnrollCommands::cEventCaptureStarted, QStringLiteral("0"));
  }
  if (going)
    going = Step(running.Run(), d, enrollment, k.QueryTag, k.QueryLine, TGXHiddenCallback::Create(d, GXEnrollCommands::cEnrollQueryTimeout));
  if (!going) {
    // Cancelled: the core's own cancel reports it; another client's cancel is reported here.
    if (cancelled() == cbCore) return GXEnrollCommands::DeleteEnrollUser(d, GXTableCommands::cEnrollUserPIN);
    // A step the queue did not take leaves the terminal free.
    d->EnrollFinishOf(enrollment);
    return fail(d);
  }
  const QString value = k.Value(d);
  if (value.isEmpty()) {
    outcome = QLatin1String(k.Name) + QStringLiteral("_error");
    return fail(d);
  }
  s.AddEventText(d->Token(), c.Command, k.Success(value));
  GXEnrollCommands::DeleteEnrollUser(d, GXTableCommands::cEnrollUserPIN);
}

// The terminal has the user: its row in the terminal database, asked of the terminal when the
// database does not hold it.
bool UserExists(TZKTecoPushDevice *aDevice, const QString &aPIN) {
  auto stored = [&] {
    std::unique_ptr<TqvkCustomColumnList> rows = NewRowList();
    if (aDevice->DB()) aDevice->DB()->Query(QStringLiteral("SELECT Pin FROM USER WHERE Pin=?"), {aPIN.toLongLong()}, rows.get());
    return rows->Count() > 0;
  };
  if (stored()) return true;
  SendAndWait(aDevice, QStringLiteral("chku0"), {QueryUser(aDevice, aPIN)},
              GXEnrollCommands::cEnrollUserTimeout);
  return stored();
}

void StartCardFamily(TGatrixClient &s, TGatrixCommand &c, const QString &aStartTag, const QString &aVerb, int aNumber,
                     int aEvent) {
  TZKTecoPushDevice *d = c.Device;
  // The access-control kind reads no card or code into a user: refused before anything is sent,
  // the terminal left as it is.
  if (d && Access(d) && !d->EnrollActive()) {
    s.EventList()->Add(aEvent, d->Token(), GXAccLines::cNotTaken, QString::number(GXAccLines::cNotTaken));
    return;
  }
  const int enrollment = d ? d->ClaimEnrollment() : 0;
  if (enrollment == 0) return;
  const QString pin = GXEnrollCommands::EnrollPIN();
  const int created = GXEnrollCommands::CreateEnrollUser(d, pin);
  if (created < 0) {
    d->EnrollFinishOf(enrollment);
    s.EventList()->Add(aEvent, d->Token(), created, QString::number(created));
    return;
  }
  // A cancel that came meanwhile (or a full queue) keeps the query back too.
  if (d->AddEnrollCommand(enrollment, aStartTag, aVerb + QStringLiteral(" PIN=") + pin + QStringLiteral("\tRETRY=3")))
    d->AddEnrollCommand(enrollment, GXEnrollCommands::EnrollQueryID(aNumber), QueryUser(d, pin),
                        s.EnrollReplyCallback());
  else
    d->EnrollFinishOf(enrollment);
}

// Cancels the terminal's enrolment: its waiting commands leave the queue, the one the terminal
// holds becomes the enrolment cancel, and its answer is waited for. The answer's Return, -1 when
// none came (the cancel is then removed); 0 when the terminal held none of the enrolment's
// commands (nothing to cancel there).
int CancelEnrollment(TZKTecoPushDevice *aDevice, TCancelBy aBy) {
  auto waiter = TGXHiddenCallback::Create<TGXEnrollCancellHiddenCallback>(aDevice, GXEnrollCommands::cEnrollCancelTimeout);
  const TZKTecoPushDeviceCommandItemPtr cancel = aDevice->CommandEnrollCancel(waiter->Callback());
  int result = 0;
  if (cancel) {
    const bool replied = waiter->WaitReply();
    // Only the command that was cancelled goes, never one queued after it meanwhile.
    TZKTecoPushDeviceCommandList *queue = aDevice->CommandList();
    if (!replied && queue) queue->DeleteNearIf(cancel.get());
    result = replied ? waiter->Return() : cNoReply;
  }
  EndRunning(aDevice, aBy);
  return result;
}

} // namespace

namespace GXEnrollCommands {

QString EnrollPIN() { return QString::number(GXTableCommands::cEnrollUserPIN); }

QString EnrollQueryID(int aNumber) { return QStringLiteral("%1").arg(aNumber, 8, 16, QLatin1Char('0')).toUpper(); }

int CreateEnrollUser(TZKTecoPushDevice *aDevice, const QString &aPIN) {
  // Disabled, privilege 0: in the access-control kind's user row, the "Disable" flag.
  const QString line = Access(aDevice) ? GXAccLines::UserLine(aPIN, QString(), QString(), QString(), 1).Text()
                                       : QStringLiteral("DATA UPDATE USERINFO PIN=") + aPIN + QStringLiteral("\tPri=1\tExpires=4");
  const int r = SendAndWait(aDevice, QStringLiteral("USR_TMP"), {line}, cEnrollUserTimeout);
  // The copy knows the user the terminal took: it is removed from there, and only while it is there.
  if (r >= 0 && aDevice && aDevice->DB()) {
    std::unique_ptr<TqvkCustomColumnList> rows = NewRowList();
    rows->Add(QStringLiteral("Pin=") + aPIN + QStringLiteral("\tPri=1\tExpires=4"));
    aDevice->DB()->UpdateTable(QStringLiteral("USER"), rows.get());
  }
  return r;
}

void DeleteEnrollUser(TZKTecoPushDevice *aDevice, int aPIN) {
  if (aDevice) TGatrixClient::DeleteDeviceUser(aDevice, aPIN, true);
}

QString ReadEnrollUserValue(TZKTecoPushDevice *aDevice, const QString &aColumn) {
  return FirstValue(aDevice, QStringLiteral("SELECT ") + TqvkSQLiteAliases::QuoteName(aColumn) + QStringLiteral(" FROM USER WHERE Pin=?"),
                    aColumn);
}

std::uint64_t CardToTouchMemory(std::int64_t aCard) {
  std::uint8_t bytes[8] = {0x01};
  for (int i = 1; i <= 6; ++i) bytes[i] = std::uint8_t(std::uint64_t(aCard) >> (8 * (i - 1)));
  // Dallas/Maxim CRC-8: x^8 + x^5 + x^4 + 1, least significant bit first, start 0.
  std::uint8_t crc = 0;
  for (int i = 0; i < 7; ++i) {
    std::uint8_t b = bytes[i];
    for (int bit = 0; bit < 8; ++bit) {
      const bool mix = (crc ^ b) & 1;
      crc >>= 1;
      if (mix) crc ^= 0x8C;
      b >>= 1;
    }
  }
  bytes[7] = crc;
  std::uint64_t r = 0;
  for (int i = 7; i >= 0; --i) r = (r << 8) | bytes[i];
  return r;
}

QString TouchMemoryText(std::int64_t aCard) {
  return QStringLiteral("%1").arg(CardToTouchMemory(aCard), 16, 16, QLatin1Char('0')).toUpper();
}

void StartEnrollEx(TGatrixClient &s, TGatrixCommand &c) {
  TZKTecoPushDevice *d = c.Device;
  if (!d || d->EnrollActive()) return;
  const int user = DecimalToIntDef(c.Param(QStringLiteral("UserID")), -1);
  const int finger = DecimalToIntDef(c.Param(QStringLiteral("FingerID")), -1);
  int number;
  QString start, query;
  const QString pin = QString::number(user);
  if (finger >= 0 && finger <= 9) {
    number = cEnrollFingerNumber;
    start = StartFinger(d, pin, finger, 0);
    query = QueryFinger(d, pin, finger);
  } else if (finger == 111 || finger == 112) {
    const QString type = finger == 111 ? QStringLiteral("9") : QStringLiteral("8");
    number = finger == 111 ? cEnrollFaceNumber : cEnrollPalmNumber;
    start = StartBio(d, pin, type);
    query = QueryBio(d, pin, type, true);
  } else {
    return Answer(c, cParameterError);
  }
  // A request that names no user is refused before the terminal is claimed: it must not keep
  // other enrolments off the terminal.
  if (user < 1) return Answer(c, cParameterError);
  const int enrollment = d->ClaimEnrollment();
  if (enrollment == 0) return;
  // An existing user keeps its record; only a new one is created, disabled, to enrol into.
  if (!UserExists(d, pin)) {
    const int created = CreateEnrollUser(d, pin);
    if (created < 0) {
      d->EnrollFinishOf(enrollment);
      return Answer(c, created);
    }
  }
  // Cancelled meanwhile, or the queue is full: nothing of it goes to the terminal, which is free.
  if (!d->AddEnrollCommand(enrollment, QStringLiteral("enrll") + QString::number(number), start)) {
    d->EnrollFinishOf(enrollment);
    return Answer(c, cNoReply);
  }
  d->AddEnrollCommand(enrollment, EnrollQueryID(number), query, s.EnrollReplyCallback());
  Answer(c, 0);
}

void StartEnrollCard(TGatrixClient &s, TGatrixCommand &c) {
  StartCardFamily(s, c, QStringLiteral("enrlcrd"), QStringLiteral("ENROLL_MF"), cEnrollCardNumber, ZK_READ_CARD);
}

void StartEnrollQR(TGatrixClient &s, TGatrixCommand &c) {
  StartCardFamily(s, c, QStringLiteral("enrlqr"), QStringLiteral("ENROLL_QR"), cEnrollQRNumber, cEventQR);
}

void StartEnrollSpecQR(TGatrixClient &s, TGatrixCommand &c) {
  StartCardFamily(s, c, QStringLiteral("enrlexp"), QStringLiteral("ENROLL_EXP_QR"), cEnrollSpecQRNumber, cEventSpecQR);
}

void CancelOperation(TGatrixClient &, TGatrixCommand &c) {
  if (!c.Device || !c.Device->EnrollActive()) return Answer(c, 0);
  Answer(c, CancelEnrollment(c.Device, cbClient));
}

void CoreEnrollFinger(TGatrixClient &s, TGatrixCommand &c) { CoreEnroll(s, c, FingerKind, "CoreEnrollFinger"); }

void CoreEnrollFace(TGatrixClient &s, TGatrixCommand &c) {
  const bool photo = c.Command == ZK_READ_FOTO;
  CoreEnroll(s, c, [photo](const TZKTecoPushDevice *d) { return FaceKind(d, photo); }, "CoreEnrollFace");
}

void CoreEnrollPalm(TGatrixClient &s, TGatrixCommand &c) { CoreEnroll(s, c, PalmKind, "CoreEnrollPalm"); }

void CoreEnrollCard(TGatrixClient &s, TGatrixCommand &c) { CoreEnroll(s, c, CardKind, "CoreEnrollCard"); }

void CoreEnrollCancel(TGatrixClient &s, TGatrixCommand &c) {
  TZKTecoPushDevice *d = CoreDevice(s, c, "CoreEnrollCancel");
  if (!d || !d->EnrollActive()) return;
  CancelEnrollment(d, cbCore);
}

} // namespace GXEnrollCommands
