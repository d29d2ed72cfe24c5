// Terminal driver: enrolment of fingers, faces, palms, cards and QR codes, the live events the
// transport delivers, and the dispatch of the device server's polled events on the push route.
#include <QDateTime>

#include "ZKTecoDeviceUnt.h"
#include "uZKDriverSeam.h"
#include "formatsettings.h"
#include "uTextUtil.h"
#include "uDriverText.h"

using drivertext::BoolText;

namespace {

QString StampText(const TqvkClock &aClock) { return FormatDateTime(QStringLiteral("yyyy-m-d h:n:s"), aClock.WallNow()); }

} // namespace

// =================================================================================================
// Real-time mode

void TZKDevice::DetachEvents() {
  TZKTransport *t = T();
  if (!t) return;
  t->OnFingerFeature = nullptr;
  t->OnEnrollFingerEx = nullptr;
  t->OnAttTransaction = nullptr;
  t->OnAttTransactionEx = nullptr;
  t->OnVerify = nullptr;
  t->OnAlarm = nullptr;
  t->OnDoor = nullptr;
  t->OnHIDNum = nullptr;
  t->OnQRValue = nullptr;
  t->OnConnected = nullptr;
  t->OnDisConnected = nullptr;
}

void TZKDevice::SetRealtimeMode(bool Value) {
  FRealtimeMode = Value;
  EnableDevice();
  DetachEvents();
  TZKTransport *t = T();
  if (t) {
    auto fingerFeature = [this](QObject *s, int score, const QString &time) { DoFingerFeature(s, score, time); };
    auto enrollEx = [this](QObject *s, const QString &n, int f, int r, int l, const QString &time) {
      DoEnrollFingerEx(s, n, f, r, l, time);
    };
    auto att = [this](QObject *s, int n, int inv, int st, int vm, int y, int mo, int d, int h, int mi, int sec,
                      const QString &time) { DoAttTransaction(s, n, inv, st, vm, y, mo, d, h, mi, sec, time); };
    auto attEx = [this](QObject *s, const QString &n, int inv, int st, int vm, int y, int mo, int d, int h, int mi,
                        int sec, int wc, const QString &time) {
      DoAttTransactionEx(s, n, inv, st, vm, y, mo, d, h, mi, sec, wc, time);
    };
    auto verify = [this](QObject *s, int id, const QString &time) { DoVerify(s, id, time); };
    auto alarm = [this](QObject *s, int type, int n, int v, const QString &time) { DoAlarm(s, type, n, v, time); };
    auto door = [this](QObject *s, int type, const QString &time) { DoDoor(s, type, time); };
    const TZKEventForm form = Traits().Events;
    const bool newer = form == TZKEventForm::Full;
    const bool older = IsOldModel();
    if (older) t->OnFingerFeature = fingerFeature;
    if (newer) {
      t->OnFingerFeature = fingerFeature;
      t->OnEnrollFingerEx = enrollEx;
      t->OnDoor = door;
    }
    if (Value) {
      if (form == TZKEventForm::Verify) {
        t->OnAttTransaction = att;
        t->OnVerify = verify;
      } else if (form == TZKEventForm::Extended) {
        t->OnAttTransactionEx = attEx;
        t->OnAlarm = alarm;
      } else if (newer) {
        t->OnAttTransaction = att;
        t->OnAttTransactionEx = attEx;
        t->OnVerify = verify;
      }
      t->OnConnected = [this](QObject *s) { DoConnected(s); };
      t->OnDisConnected = [this](QObject *s) { DoDisconnected(s); };
      t->OnHIDNum = [this](QObject *s, qint64 card, const QString &time) { DoHIDNum(s, card, time); };
      t->OnQRValue = [this](QObject *s, const QString &qr, const QString &time) { DoQRValue(s, qr, time); };
      t->SetTag(FID);
      t->RegEvent(FID, 65535);
    } else {
      t->RegEvent(FID, 0);
    }
  }
  TBIODevice::SetRealtimeMode(Value);
}

// =================================================================================================
// Users of an enrolment

bool TZKDevice::WriteUserInfo(int ID, const QString &Name, const QString &Password, int Level, bool Enabled, int AC) {
  DebugLog(QStringLiteral("WriteUser@"));
  if (!T()) return false;
  const bool written = IsTFT() ? T()->SSR_SetUserInfo(FID, QString::number(ID), Name, Password, Level, Enabled)
                               : T()->SetUserInfo(FID, ID, Name, Password, Level, Enabled);
  if (!written) return false;
  // A route that keeps no identification type of a user's own leaves it out (said by the key's
  // write).
  quint8 reserved = 0;
  const bool styled = !RouteCarries(TZKTransport::crVerifyStyle) || T()->SetUserInfoEx(FID, ID, AC, reserved);
  Refresh();
  return styled;
}

bool TZKDevice::DeleteTempUser() {
  // Nothing to clean up unless an enrolment of this object made the user: every deletion below
  // names it by its number, and a terminal without it is left alone.
  if (!FTempUserMade) return true;
  DebugLog(QStringLiteral("DeleteTempUser@"));
  if (!T()) return true;
  const TZKModelTraits &model = Traits();
  if (FTranspProt == tpPush) {
    // Through the device server one deletion takes the user with all it holds.
    if (T()->DeleteUserInfoEx(FID, TempUserID())) FTempUserMade = false;
    return true;
  }
  if (model.Classic) {
    T()->DelUserTmp(FID, TempUserID(), 0);
    T()->DeleteEnrollData(FID, TempUserID(), FID, 12);
  } else if (model.FaceText) {
    T()->SSR_DelUserTmp(FID, QString::number(TempUserID()), 12);
  } else if (model.TFT) {
    T()->SSR_DelUserTmp(FID, QString::number(TempUserID()), 0);
    T()->SSR_DeleteEnrollData(FID, QString::number(TempUserID()), 12);
  }
  T()->DeleteUserInfoEx(FID, TempUserID());
  // A clean-up cut short (the user stopped the work) keeps the note: the user may still be on the
  // terminal, and the stop that follows deletes it.
  if (!ExchangesAborted()) FTempUserMade = false;
  return true;
}

int TZKDevice::FreeTempUserID() {
  if (FTranspProt != tpPush) return KeysCash()->Contains(cTempEnrollUser) ? -1 : cTempEnrollUser;
  if (!T()) return -1;
  for (int n = cTempPushEnrollUser; n > cTempPushEnrollUser - 100; --n) {
    if (KeysCash()->Contains(n)) continue;
    QString name, password;
    int privilege = 0;
    bool enabled = false;
    if (T()->SSR_GetUserInfo(FID, QString::number(n), name, password, privilege, enabled)) continue;
    // Not known to be free when the terminal's copy could not be read.
    return T()->LastErrorText().isEmpty() ? n : -1;
  }
  return -1;
}

bool TZKDevice::PrepareEnrollUser(int KeyID, int aAC) {
  if (KeyID == -1) {
    // A key holding the number is never enrolled into, nor deleted afterwards.
    const int temp = FreeTempUserID();
    if (temp < 1) {
      FTempKeyID = -1;
      return false;
    }
    FTempUserID = temp;
    FTempKeyID = temp;
    // Made here on the standalone route, by the enrolment itself on the push route (into a number
    // the terminal does not have: nothing to delete first).
    FTempUserMade = true;
    if (FTranspProt != tpPush) WriteUserInfo(temp, QStringLiteral("temp"), QString(), 0, false, aAC);
  } else {
    FTempKeyID = KeyID;
  }
  return FTempKeyID > 0;
}

// =================================================================================================
// Starting an enrolment

bool TZKDevice::StartRead(const QString &aTag, const QString &aResultTag, bool aReceiver, bool &vRunning,
                          bool (TZKTransport::*aStart)()) {
  DebugLog(aTag);
  if (!aReceiver || vRunning) return false;
  vRunning = true;
  SetRealtimeMode(FRealtimeMode);
  const bool r = T() && (T()->*aStart)();
  DebugLog(aResultTag + BoolText(r));
  return r;
}

bool TZKDevice::ReadNewCard(int) {
  const QString tag = QStringLiteral("ReadNewCard@");
  return StartRead(tag, tag, bool(OnCardReaded), FModeReadCard, &TZKTransport::StartEnrollCard);
}

bool TZKDevice::ReadNewQR(int) {
  const QString tag = QStringLiteral("ReadNewQR@");
  return StartRead(tag, tag, bool(OnQRReaded), FModeReadQR, &TZKTransport::StartEnrollQR);
}

// Its result goes into the log under the plain QR tag.
bool TZKDevice::ReadNewSpecQR(int) {
  return StartRead(QStringLiteral("ReadNewSpecQR@"), QStringLiteral("ReadNewQR@"), bool(OnQRReaded), FModeReadQR,
                   &TZKTransport::StartEnrollSpecQR);
}

bool TZKDevice::ReadNewFinger(int KeyID) {
  DebugLog(QStringLiteral("ReadNewFinger@"));
  if (!OnFingerReaded || !T()) return false;
  if (!PrepareEnrollUser(KeyID, 129)) return false;
  SetRealtimeMode(FRealtimeMode);
  T()->CancelOperation();
  const QString id = QString::number(FTempKeyID);
  // The start usually runs on a worker while the window's thread takes the terminal's events: the
  // first touches can be taken before the start's answer is, so the enrolment is counted from
  // before it is asked for.
  FTouchCount = 0;
  FModeReadFing = true;
  bool r;
  if (Traits().FingerEnroll == TZKFingerEnroll::F18) {
    T()->SSR_DelUserTmpExt(FID, id, 0);
    r = T()->StartEnrollEx(id, 0, 0);
  } else if (Traits().FingerEnroll == TZKFingerEnroll::MA300) {
    T()->DelUserTmp(FID, FTempKeyID, 0);
    r = T()->StartEnroll(FTempKeyID, 0);
  } else {
    if (FTranspProt == tpStandalone) T()->SSR_DeleteEnrollData(FID, id, 11);
    r = T()->StartEnrollEx(id, 0, 0);
  }
  if (!r) FModeReadFing = false;
  DebugLog(QStringLiteral("ReadNewFinger@") + BoolText(r));
  return r;
}

bool TZKDevice::ReadNewPalm(int KeyID) {
  DebugLog(QStringLiteral("ReadNewPalm@"));
  if (!OnPalmReaded || !T()) return false;
  if (!PrepareEnrollUser(KeyID, 153)) return false;
  SetRealtimeMode(FRealtimeMode);
  bool r = false;
  if (Traits().PalmEnroll) {
    const QString id = QString::number(FTempKeyID);
    T()->CancelOperation();
    if (FTranspProt == tpStandalone) T()->DelUserPalm(FID, id);
    FModeReadPalm = true; // taken from before the answer, as a finger's
    r = T()->StartEnrollEx(id, 112, 0);
    if (!r) FModeReadPalm = false;
  }
  DebugLog(QStringLiteral("ReadNewPalm@") + BoolText(r));
  return r;
}

bool TZKDevice::ReadNewFace(int KeyID) {
  DebugLog(QStringLiteral("ReadNewFace@"));
  if ((!OnFaceReaded && !OnFaceFotoReaded) || !T()) return false;
  if (!PrepareEnrollUser(KeyID, 143)) return false;
  bool r = false;
  if (SupportBiometricType().isFaceAvailable) {
    const QString id = QString::number(FTempKeyID);
    T()->CancelOperation();
    if (FTranspProt == tpStandalone) T()->DelUserFace(FID, id, 50);
    FModeReadFace = true; // taken from before the answer, as a finger's
    r = T()->StartEnrollEx(id, 111, 0);
    if (!r) FModeReadFace = false;
  }
  DebugLog(QStringLiteral("ReadNewFace@") + BoolText(r));
  return r;
}

// =================================================================================================
// The end of an enrolment

void TZKDevice::DoFingerFeature(QObject *, int, const QString &) {
  if (FModeReadFing) DoFingerRead();
}

void TZKDevice::DoEnrollFingerEx(QObject *, const QString &, int, int, int, const QString &) {
  // A palm or face enrolment ends with its one event: the next one belongs to none.
  if (FModeReadPalm) {
    FModeReadPalm = false;
    RunEventWork([this] { DoPalmRead(); });
  }
  if (FModeReadFace) {
    FModeReadFace = false;
    RunEventWork([this] { DoFaceRead(); });
  }
  if (FModeReadFing) DoFingerRead();
}

void TZKDevice::DoFingerRead() {
  DebugLog(QStringLiteral("_ZKFingerRead@"));
  if (!tmrWaitingTouch) {
    // A child of the device, by name: the tests find it.
    tmrWaitingTouch = std::make_unique<QTimer>(this);
    tmrWaitingTouch->setObjectName(QStringLiteral("tmrWaitingTouch"));
    tmrWaitingTouch->setInterval(FTouchTimeoutMs);
    QObject::connect(tmrWaitingTouch.get(), &QTimer::timeout, this, [this] { TouchTimeoutEvent(); });
  }
  tmrWaitingTouch->stop();
  ++FTouchCount;
  DoProgress(FTouchCount, FingerReadTouchCount(), krFingerTouch, true, {});
  // The progress handler may let events run, the next touches among them: an enrolment that
  // they ended is over here too.
  if (!FModeReadFing || !tmrWaitingTouch) return;
  tmrWaitingTouch->start();
  // The newer models count one touch more than they ask for (the last one confirms).
  const bool complete = Traits().TableModel ? FTouchCount > FingerReadTouchCount() : FTouchCount >= FingerReadTouchCount();
  if (!complete) return;
  // The touches that follow belong to no enrolment; the touch timer is this thread's.
  FModeReadFing = false;
  FTouchCount = 0;
  tmrWaitingTouch.reset();
  RunEventWork([this] { FinishFingerRead(); });
}

void TZKDevice::RunEventWork(std::function<void()> aWork) {
  if (OnEventWork)
    OnEventWork(std::move(aWork));
  else
    aWork();
}

void TZKDevice::FinishFingerRead() {
  QString finger;
  const QString id = QString::number(FTempKeyID);
  if (T()) {
    if (Traits().FingerEnroll == TZKFingerEnroll::F18) {
      if (T()->StartIdentify()) {
        Pause(1000);
        if (GetUserFinger(FTempKeyID, finger) == 0 || FTempKeyID == TempUserID()) T()->SSR_DelUserTmpExt(FID, id, 0);
      }
    } else if (T()->StartIdentify()) {
      Refresh();
      EnableDevice();
      Pause(1000);
      if (GetUserFinger(FTempKeyID, finger) == 0) {
        T()->CancelOperation();
        T()->DelUserTmp(FID, FTempKeyID, 0);
      }
    }
  }
  if (FTempKeyID == TempUserID()) DeleteTempUser();
  if (OnFingerReaded) OnFingerReaded(this, finger);
  Refresh();
  EnableDevice();
  if (T()) T()->RegEvent(FID, 65535);
}

void TZKDevice::TouchTimeoutEvent() {
  if (tmrWaitingTouch) tmrWaitingTouch->stop();
  if (!FModeReadFing) return;
  // An exchange: it goes where the enrolment's other exchanges go.
  RunEventWork([this] {
    if (T()) T()->CancelOperation();
  });
  DoProgress(FTouchCount, FingerReadTouchCount(), krFingerTouch, false, {});
}

void TZKDevice::DoPalmRead() {
  DebugLog(QStringLiteral("_ZKPalmRead@"));
  QString palm;
  if (Traits().PalmEnroll && T()) {
    T()->StartIdentify();
    Refresh();
    EnableDevice();
    Pause(1000);
    if (GetUserPalm(FTempKeyID, palm) == 0) T()->DelUserTmp(FID, FTempKeyID, 0);
  }
  if (FTempKeyID == TempUserID()) DeleteTempUser();
  if (OnPalmReaded) OnPalmReaded(this, palm);
  Refresh();
  EnableDevice();
  if (T()) T()->RegEvent(FID, 65535);
}

void TZKDevice::DoFaceRead() {
  DebugLog(QStringLiteral("_ZKFaceRead@"));
  QString face, photo;
  if (SupportBiometricType().isFaceAvailable && T()) {
    T()->StartIdentify();
    Pause(1000);
    if (OnFaceReaded) {
      int length = 0;
      if (Traits().FaceText)
        ReadFaceTemplateText(FTempKeyID, face, length);
      else
        GetUserFace(FTempKeyID, face);
    }
    if (OnFaceFotoReaded) {
      int length = 0;
      ReadFotoText(FTempKeyID, photo, length);
    }
    if (face.isEmpty()) T()->DelUserTmp(FID, FTempKeyID, 0);
  }
  if (FTempKeyID == TempUserID()) DeleteTempUser();
  if (OnFaceReaded) OnFaceReaded(this, face);
  if (OnFaceFotoReaded) OnFaceFotoReaded(this, photo);
  Refresh();
  EnableDevice();
  if (T()) T()->RegEvent(FID, 65535);
}

void TZKDevice::DoHIDNum(QObject *, qint64 CardNumber, const QString &) {
  if (!FModeReadCard && !FModeReadQR) return;
  // 999999999 is the terminal's "no card"; a negative number is the device server's code for an
  // enrolment that could not start. Neither is a card.
  const QString text = CardNumber == 999999999 || CardNumber < 0 ? QString() : QString::number(CardNumber);
  // The read is over whatever happens below: the next number belongs to none.
  const bool card = FModeReadCard, qr = FModeReadQR;
  FModeReadCard = FModeReadQR = false;
  RunEventWork([this, card, qr, text] {
    DisableDevice();
    try {
      if (card && OnCardReaded) OnCardReaded(this, text);
      if (qr && OnQRReaded) OnQRReaded(this, text);
    } catch (...) {
      EnableDevice();
      throw;
    }
  });
  // A run of its own: the terminal takes input again even when the one above was cancelled.
  RunEventWork([this] { EnableDevice(); });
}

void TZKDevice::DoQRValue(QObject *, const QString &QRValue, const QString &) {
  if (!FModeReadQR) return;
  FModeReadQR = false;
  if (OnQRReaded) OnQRReaded(this, QRValue);
}

// =================================================================================================
// Live events

QString TZKDevice::FixEventTime(const QString &aTime) const {
  TDateTime t = ParseDateTimeText(aTime);
  if (t == 0) return StampText(Clock());
  int y, mo, d, nowY, nowMo, nowD;
  DecodeDate(t, y, mo, d);
  DecodeDate(Clock().WallNow(), nowY, nowMo, nowD);
  if (y > nowY) {
    // A terminal whose clock ran ahead: the year is put back, the rest kept.
    TDateTime date;
    if (!TryEncodeDate(nowY, mo, d, date)) return StampText(Clock());
    t = date + (t - std::floor(t));
  }
  return FormatDateTime(QStringLiteral("yyyy-m-d h:n:s"), t);
}

void TZKDevice::DoConnected(QObject *) {
  const std::unique_ptr<TBIOEvent> e = MakeEvent(255, 1, 0, 1, StampText(Clock()), QString());
  Events()->AddEvent(e.get());
}

void TZKDevice::DoDisconnected(QObject *) {
  const std::unique_ptr<TBIOEvent> e = MakeEvent(255, 0, 0, 1, StampText(Clock()), QString());
  Events()->AddEvent(e.get());
}

void TZKDevice::DoVerify(QObject *, int UserID, const QString &Time) {
  DebugLog(QStringLiteral("ZKVerify@UserID: %1@Time: %2").arg(UserID).arg(Time));
  if (Traits().Events == TZKEventForm::Extended) return;
  const int code = UserID == 999999999 || UserID == -1 ? -1 : 0;
  const std::unique_ptr<TBIOEvent> e = MakeEvent(1, code, UserID, 0, FixEventTime(Time), QString());
  Events()->AddEvent(e.get());
}

namespace {

// The record's own date when its parts form one.
bool RecordDate(int y, int mo, int d, int h, int mi, int s, QString &vText) {
  TDateTime date, time;
  if (!TryEncodeDate(y, mo, d, date) || !TryEncodeTime(h, mi, s, 0, time)) return false;
  vText = FormatDateTime(QStringLiteral("yyyy-m-d h:n:s"), date + time);
  return true;
}

// The debug line of an attendance event.
QString AttTransactionLine(const char *aTag, const QString &aEnrollNumber, int aIsInValid, int aAttState,
                           int aVerifyMethod, int y, int mo, int d, int h, int mi, int s) {
  return QLatin1String(aTag) +
         QStringLiteral("@EnrollNumber: %1@IsInValid: %2@AttState: %3@VerifyMethod: %4@%5-%6-%7 %8:%9")
             .arg(aEnrollNumber)
             .arg(aIsInValid)
             .arg(aAttState)
             .arg(aVerifyMethod)
             .arg(y)
             .arg(mo)
             .arg(d)
             .arg(h)
             .arg(mi) +
         QStringLiteral(":%1").arg(s);
}

} // namespace

void TZKDevice::DoAttTransaction(QObject *, int EnrollNumber, int IsInValid, int AttState, int VerifyMethod, int Year,
                                 int Month, int Day, int Hour, int Minute, int Second, const QString &Time) {
  DebugLog(AttTransactionLine("ZKAttTransaction", QString::number(EnrollNumber), IsInValid, AttState, VerifyMethod, Year,
                              Month, Day, Hour, Minute, Second));
  try {
    const int code = IsInValid == 0 ? 0 : IsInValid == -8 ? 13 : IsInValid == -5 ? 12 : 4;
    QString time;
    if (!RecordDate(Year, Month, Day, Hour, Minute, Second, time)) time = Time;
    const std::unique_ptr<TBIOEvent> e = MakeEvent(1, code, EnrollNumber, 0, FixEventTime(time), QString());
    Events()->AddEvent(e.get());
  } catch (const std::exception &ex) {
    DebugLog(QStringLiteral("ZKAttTransaction@Exception@") + QString::fromStdString(ex.what()));
  }
}

void TZKDevice::DoAttTransactionEx(QObject *, const QString &EnrollNumber, int IsInValid, int AttState,
                                   int VerifyMethod, int Year, int Month, int Day, int Hour, int Minute, int Second,
                                   int WorkCode, const QString &Time) {
  Q_UNUSED(WorkCode);
  QString time;
  if (!RecordDate(Year, Month, Day, Hour, Minute, Second, time)) {
    if (EnrollNumber.isEmpty() || EnrollNumber == QLatin1String("0") || EnrollNumber == QLatin1String("-1")) return;
    int n;
    if (!SysUtils::TryStrToInt(EnrollNumber, n) || !KeysCash()->Contains(n)) return;
    time = Time;
  }
  time = FixEventTime(time);
  constexpr int cNone = -2147483647 - 1;
  int code;
  bool event = true;
  if (EnrollNumber == QLatin1String("999999999")) {
    code = 1039;
  } else if (Traits().F18Codes) {
    switch (AttState) {
    case 0: case 14: case 126: event = false; code = 0; break;
    case 4: case 12: case 13: case 32: case 36: case 124: case 125: case 164: case 252: case 254: case 255:
    case 16: case 64: case 80: case 96: case 112: case 180:
      code = 4;
      break;
    default: code = cNone; break;
    }
  } else {
    switch (AttState) {
    case 0: code = EnrollNumber == QLatin1String("0") ? 125 : 0; break;
    case 14: case 126: code = AttState; break;
    case 1: code = 1; break;
    case 4: case 12: case 13: case 32: case 36: case 124: case 125: case 164: case 252: case 254: case 255:
      code = AttState;
      break;
    default: code = cNone; break;
    }
  }
  DebugLog(AttTransactionLine("ZKAttTransactionEx", EnrollNumber, IsInValid, AttState, VerifyMethod, Year, Month, Day,
                              Hour, Minute, Second) +
           QLatin1Char('@') + time);
  if (!event) return;
  int key;
  if (!SysUtils::TryStrToInt(EnrollNumber, key)) key = -1;
  const std::unique_ptr<TBIOEvent> e = MakeEvent(1, code, key, 0, time, QString());
  Events()->AddEvent(e.get());
}

void TZKDevice::DoAlarm(QObject *, int AlarmType, int EnrollNumber, int, const QString &Time) {
  if (AlarmType != 55) return;
  const std::unique_ptr<TBIOEvent> e = MakeEvent(3, 55, EnrollNumber == 0 ? -1 : EnrollNumber, 0, FixEventTime(Time), QString());
  Events()->AddEvent(e.get());
}

void TZKDevice::DoDoor(QObject *ASender, int EventType, const QString &) {
  if (!OnDoor) return;
  TBIOEventGroup *g = Events()->Group(2);
  TBIOEvent *e = g ? g->GetItemByEventID(EventType) : nullptr;
  if (e) OnDoor(ASender, e->GeneralID());
}

// =================================================================================================
// The device server's events on the push route

bool DispatchPushEvent(TBIODevice *aCurrent, int aCommandID, const QString &aParam, const QString &aData) {
  auto *device = qobject_cast<TZKDevice *>(aCurrent);
  TZKTransport *t = device ? device->Transport() : nullptr;
  if (!t) return false;
  const QString now = FormatDateTime(QStringLiteral("yyyy-mm-dd hh:nn:ss"), device->Clock().WallNow());
  switch (aCommandID) {
  case 7:
    if (!t->OnFingerFeature) return false;
    // The server reports a finished finger enrolment once: that one report completes it.
    device->SetFingerReadTouchCount(0);
    t->OnFingerFeature(nullptr, 61, now);
    return true;
  case 17:
  case 18:
    if (!t->OnEnrollFingerEx) return false;
    t->OnEnrollFingerEx(nullptr, aCommandID == 17 ? QStringLiteral("111") : QStringLiteral("112"), 0, 1, 1, now);
    return true;
  case 41:
  case 141:
    if (!t->OnHIDNum) return false;
    t->OnHIDNum(nullptr, SysUtils::StrToInt64Def(aParam, 0), now);
    return true;
  case 142:
    if (!t->OnQRValue) return false;
    t->OnQRValue(nullptr, aData, now);
    return true;
  default:
    return false;
  }
}
