// Terminal driver: writing one key. The key is compared with the terminal's copy in the key cache
// and only what changed goes out: the main fields, the card, what the new identification type no
// longer uses, the validity, the windows the key needs, its window assignment and its templates.
// Every stage reports its progress (25 steps).
#include <zlib.h>

#include "ZKTecoDeviceUnt.h"
#include "ZKTecoDeviceUnt_Keys.h"
#include "formatsettings.h"

namespace {

constexpr int cStepCount = 25;
constexpr int cFaceIndex = 50;
constexpr int cFaceBuffer = 31000;

QString Num(qint64 aValue) { return QString::number(aValue); }

int IndexOfName(const QStringList &aNames, const QString &aName) {
  for (int i = 0; i < aNames.size(); ++i)
    if (aNames[i].compare(aName, Qt::CaseInsensitive) == 0) return i;
  return -1;
}

// One zlib stream into at most aLimit bytes; empty when it does not inflate or does not fit.
QByteArray Inflate(const QByteArray &aPacked, int aLimit) {
  QByteArray out(aLimit, '\0');
  uLongf size = uLongf(aLimit);
  if (aPacked.isEmpty() ||
      uncompress(reinterpret_cast<Bytef *>(out.data()), &size, reinterpret_cast<const Bytef *>(aPacked.constData()),
                 uLong(aPacked.size())) != Z_OK)
    return {};
  out.truncate(qsizetype(size));
  return out;
}

} // namespace

bool TZKDevice::Uses(const TBIOKey *K, quint8 aGroup) const {
  return K && IdentType() && IdentType()->toSetOf(aGroup).test(K->AC());
}

bool TZKDevice::CheckCompatibilityKeyAndDevice(TBIOKey *K) {
  if (!K) return false;
  const int g = K->GType();
  return (g & 0xFF) != 16 && ((g >> 8) & 0xFF) != 16;
}

// =================================================================================================
// Templates and validity

bool TZKDevice::DeleteFingerTemplate(int KeyID) {
  if (!T()) return false;
  const QString id = Num(KeyID);
  if (IsOldModel()) return T()->DelUserTmp(FID, KeyID, 0);
  if (!IsTableModel()) return false;
  const bool deleted = T()->SSR_DeleteEnrollData(FID, id, 11);
  if (!Traits().LateFingerDelete) return deleted;
  // These two answer a finger delete before it is done: what counts is that no finger is left.
  // The device server reads only the filter, so the user goes there.
  if (FTranspProt == tpPush)
    return T()->SSR_GetDeviceDataCount(QStringLiteral("Pers_Biotemplate"), QStringLiteral("Type=1\tPin=") + id, QString()) == 0;
  return T()->SSR_GetDeviceDataCount(QStringLiteral("Pers_Biotemplate"), QStringLiteral("Type=1"), QStringLiteral("pin=") + id) == 0;
}

bool TZKDevice::DeleteOneFingerTemplate(int KeyID, int aFinger) {
  if (!T()) return false;
  const QString id = Num(KeyID);
  if (IsOldModel()) return T()->DelUserTmp(FID, KeyID, aFinger);
  if (!IsTableModel()) return false;
  // The user's fingers as the terminal (or the device server's copy of it) counts them.
  auto fingers = [&] {
    return FTranspProt == tpPush
               ? T()->SSR_GetDeviceDataCount(QStringLiteral("Pers_Biotemplate"), QStringLiteral("Type=1\tPin=") + id, QString())
               : T()->SSR_GetDeviceDataCount(QStringLiteral("Pers_Biotemplate"), QStringLiteral("Type=1"), QStringLiteral("pin=") + id);
  };
  const int before = Traits().LateFingerDelete ? fingers() : -1;
  if (before == 0) return true;
  const bool deleted = T()->SSR_DelUserTmp(FID, id, aFinger);
  if (!Traits().LateFingerDelete) return deleted;
  // These two answer a finger delete before it is done: what counts is that the finger is gone.
  return fingers() < before;
}

bool TZKDevice::WriteFingerTemplate(int KeyID, const QString &Template) {
  if (!T()) return false;
  if (!IsTFT() && Version() == 2010) return T()->SetUserTmpStr(FID, KeyID, 0, Template);
  return T()->SetUserTmpExStr(FID, Num(KeyID), 0, 0, Template);
}


bool TZKDevice::DeleteFaceTemplate(int KeyID) {
  TZKDisabledScope disabled(*this);
  return T() && T()->DelUserFace(FID, Num(KeyID), cFaceIndex);
}

bool TZKDevice::WriteFaceTemplate(int KeyID, const QString &Template) {
  TZKDisabledScope disabled(*this);
  return T() && T()->SetUserFaceStr(FID, Num(KeyID), cFaceIndex, Template, int(Template.toLatin1().size()));
}

bool TZKDevice::WriteFaceTemplateBinary(int KeyID, const QString &Template) {
  TZKDisabledScope disabled(*this);
  if (!T()) return false;
  const QByteArray raw = Inflate(QByteArray::fromBase64(Template.toLatin1()), cFaceBuffer);
  // A template that does not unpack into the terminal's buffer is not sent.
  if (raw.isEmpty()) return false;
  if (T()->SetUserFace(FID, Num(KeyID), cFaceIndex, raw, int(raw.size()))) return true;
  int error = 0;
  T()->GetLastError(error);
  return false;
}

bool TZKDevice::DeletePalmTemplate(int KeyID) {
  TZKDisabledScope disabled(*this);
  return T() && T()->DelUserPalm(FID, Num(KeyID));
}

bool TZKDevice::WritePalmTemplate(int KeyID, const QString &Template) {
  TZKDisabledScope disabled(*this);
  return T() && T()->SetUserPalmStr(FID, Num(KeyID), Template, int(Template.toLatin1().size()));
}

bool TZKDevice::WriteUserValidDate(int KeyID, TDateTime Start, TDateTime Finish) {
  if (!T()) return false;
  int sy, sm, sd, ey, em, ed;
  DecodeDate(Start, sy, sm, sd);
  DecodeDate(Finish, ey, em, ed);
  return T()->SetUserValidDate(FID, KeyID, sy, sm, sd, ey, em, ed);
}

bool TZKDevice::WriteUserValidDateNew(const QString &UserID, int Expires, int ValidCount, TDateTime Start,
                                      TDateTime Finish) {
  if (Expires < 0 || Expires > 3 || ValidCount < 0 || ValidCount > 1000 || !T()) return false;
  const QString start = FormatDateTime(QStringLiteral("yyyy-m-d"), Start) + QStringLiteral(" 0:0:0");
  const QString end = FormatDateTime(QStringLiteral("yyyy-m-d"), Finish) + QStringLiteral(" 23:59:59");
  return T()->SetUserValidDateNew(FID, UserID, Expires, Expires <= 1 ? 0 : ValidCount, start, end);
}

// =================================================================================================
// What a route leaves out

bool TZKDevice::RouteCarries(TZKTransport::TCarried aWhat) const { return T() && T()->Carries(aWhat); }

QStringList TZKDevice::LeftOutOf(const TBIOKey *K, bool aDates, bool aWritten) const {
  QStringList r;
  if (!K) return r;
  if (aDates && (K->Start() != 0 || K->Finish() != 0) && !RouteCarries(TZKTransport::crValidity))
    r << QStringLiteral("Срок действия ключа (%1 - %2) не записан в прибор: прибор при этом подключении не принимает "
                        "сроки действия, в приборе ключ действует без ограничения срока")
             .arg(SysUtils::DateToStr(K->Start()), SysUtils::DateToStr(K->Finish()));
  if (aWritten && KeysHaveWiegandCode() && !RouteCarries(TZKTransport::crWiegandCode))
    r << QStringLiteral("Код Wiegand ключа не записан в прибор: прибор при этом подключении не принимает код Wiegand");
  if (aWritten && K->AC() != 0 && !RouteCarries(TZKTransport::crVerifyStyle))
    r << QStringLiteral("Тип идентификации ключа не записан в прибор: прибор контроля доступа не принимает тип "
                        "идентификации пользователя, действует тип идентификации прибора");
  return r;
}

void TZKDevice::LeaveOut(int KeyID, const QStringList &aWhat, int aStep, int aStepCount) {
  if (aWhat.isEmpty()) return;
  FKeysLeftOut[KeyID] += aWhat;
  for (const QString &what : aWhat) DoProgress(aStep, aStepCount, cActionLeftOut, true, {Num(KeyID), what});
}

// =================================================================================================
// WriteKey

namespace {

// What one call decided about a window slot.
struct TSlot {
  int Number = 0;       // the window in the table; 0 none
  bool New = false;     // the window is made by this call
  QString OldMask;      // the terminal copy's mask before the call
  QString Mask;         // the key's mask
};

} // namespace

bool TZKDevice::WriteKey(TBIOKey *K) {
  DebugLog(QStringLiteral("WriteKey@"));
  if (!K) return false;
  if (!Connected() && !Connect(false, true)) return false;
  if (FTranspProt == tpStandalone) DeleteTempUser();
  const int id = K->ID();
  const QString sid = Num(id);
  const QString dev = Num(FID);
  FKeysLeftOut.remove(id);
  if (K->Deleted()) {
    DoProgress(cStepCount, cStepCount, 13, true, {sid});
    return true;
  }

  std::unique_ptr<TBIOKey> W = KeysCash()->GetValue(id);
  const bool cached = W != nullptr;
  // A key without a Wiegand code of its own has the one the terminal's copy was given.
  auto *k2 = qobject_cast<TZKKey2 *>(K);
  auto *w2 = qobject_cast<TZKKey2 *>(W.get());
  if (k2 && w2 && k2->WiegandCode() <= 0 && w2->WiegandCode() > 0) k2->SetWiegandCode(w2->WiegandCode());
  if (W) {
    // The records leave the name out; a renamed key is written all the same.
    if (W->ToKeyRec() == K->ToKeyRec() && W->Owner() == K->Owner()) {
      DoProgress(cStepCount, cStepCount, 17, true, {sid});
      return true;
    }
  } else {
    W = CreateNewKey();
    W->SetStart(0);
    W->SetFinish(0);
  }
  W->SetID(id);

  int step = 1;
  DoProgress(step, cStepCount, 18, true, {sid, dev});

  // Windows this call made; freed again when the key does not get written.
  std::vector<QString> made;
  bool written = false;
  struct TFinal {
    TZKDevice *D;
    std::vector<QString> *Made;
    bool *Written;
    ~TFinal() {
      try {
        if (!*Written)
          for (const QString &m : *Made) D->RemoveUnusedShedule(m);
        D->DeleteTempUser();
        D->EnableDevice();
      } catch (...) {
      }
    }
  } final{this, &made, &written};

  // --- the key's own configuration
  auto refuse = [&] {
    DoProgress(cStepCount, cStepCount, 19, true, {sid});
    return false;
  };
  if (Uses(K, 4) && K->Finger().isEmpty()) return refuse();
  if ((Uses(K, 2) || Uses(K, 32)) && K->CodeCard().isEmpty()) return refuse();
  if (Uses(K, 8) && K->Face().isEmpty()) return refuse();
  if (Uses(K, 16) && K->Palm().isEmpty()) return refuse();

  // --- what must go from the terminal: what a new identification type no longer uses. A key whose
  // type stays keeps what it holds, and the group's type (0) may use anything.
  step = 2;
  const bool typeDrops = K->AC() != W->AC() && K->AC() != 0;
  auto drops = [&](quint8 aGroup, bool aHeld) { return typeDrops && !Uses(K, aGroup) && aHeld; };
  if (drops(1, !W->Passw().isEmpty())) K->SetPassw(QString());
  const bool cardClear = drops(2, !W->CodeCard().isEmpty()) && !Uses(K, 32);
  const bool fingerDelete = drops(4, !W->Finger().isEmpty());
  const bool faceDelete = drops(8, !W->Face().isEmpty());
  const bool palmDelete = drops(16, !W->Palm().isEmpty());

  // --- what changed
  for (int i = 0; i < FpropArr.size(); ++i) FNewPropArr[size_t(i)] = !K->EqualValue(W.get(), {FpropArr[i]});
  auto changed = [this](const char *aName) {
    const int i = IndexOfName(FpropArr, QLatin1String(aName));
    return i >= 0 && FNewPropArr[size_t(i)];
  };
  // What the route has no place for is decided before anything is written: the terminal's copy
  // keeps the dates the terminal has, and the key is written without them.
  const TDateTime heldStart = W->Start(), heldFinish = W->Finish();
  const bool datesLeftOut = (changed("Start") || changed("Finish")) && !RouteCarries(TZKTransport::crValidity);
  W->CopyValue(K, FKeyFiledNames);
  if (datesLeftOut) {
    W->SetStart(heldStart);
    W->SetFinish(heldFinish);
    for (const char *name : {"Start", "Finish"}) {
      const int i = IndexOfName(FpropArr, QLatin1String(name));
      if (i >= 0) FNewPropArr[size_t(i)] = false;
    }
  }
  const QString deny = DenyWeekMask();
  const QString group = GroupWeekMask();
  K->InvalidateShedules(deny);
  W->InvalidateShedules(deny);
  if (K->GetShedule(0).isEmpty()) K->SetShedule(0, deny);

  TSlot keySlots[3];
  std::vector<int> taken;
  bool anyNew = false;
  for (int j = 0; j < 3; ++j) {
    TSlot &s = keySlots[j];
    s.OldMask = W->GetShedule(quint8(j));
    const QString name = QStringLiteral("sh") + Num(j + 1);
    const int flag = IndexOfName(FpropArr, name);
    const bool slotChanged = !K->EqualValue(W.get(), {name});
    if (flag >= 0) FNewPropArr[size_t(flag)] = slotChanged;
    if (slotChanged) W->SetShedule(quint8(j), K->GetShedule(quint8(j)));
    s.Mask = K->GetShedule(quint8(j));
    // The group's windows are no window of the table: the user has none of its own.
    if (K->GetShedule(0) == group) continue;
    if (j > 0 && (s.Mask.isEmpty() || s.Mask == deny)) continue;
    s.Number = WindowIndexOf(s.Mask);
    // A key without access needs the deny window; without one it is not written.
    if (s.Mask == deny && s.Number < 0) return refuse();
    s.New = s.Number < 0;
    if (!s.New) continue;
    s.Number = NewWindowIndex(taken);
    if (s.Number < 1 || s.Number > SheduleCash()->MaxIndex()) return false;
    taken.push_back(s.Number);
    anyNew = true;
  }

  bool anyChanged = false;
  for (bool f : FNewPropArr) anyChanged = anyChanged || f;
  // The Wiegand code goes with a key that is written; the dates only when they changed.
  LeaveOut(id, LeftOutOf(K, datesLeftOut, anyChanged || anyNew), step, cStepCount);
  if (!anyChanged && !anyNew) {
    DoProgress(2, cStepCount, 17, true, {sid, dev});
    return true;
  }

  if (Traits().NoGroup1Keys && Uses(K, 1)) return false;

  // --- main fields
  auto mainFields = [&] {
    if (WriteUserInfo(id, W->Owner(), W->Passw(), W->Level(), W->EnabledBool(), W->AC())) {
      DoProgress(step, cStepCount, 16, true, {sid});
      Refresh();
      return true;
    }
    DoProgress(cStepCount, cStepCount, 16, false, {sid});
    return false;
  };
  if (!mainFields()) return false;

  // --- what the type no longer uses
  step += 2;
  if (cardClear) {
    W->SetCodeCard(QString());
    DoProgress(step, cStepCount, 23, true, {});
    if (!T() || !T()->SetStrCardNumber(QString())) {
      DoProgress(cStepCount, cStepCount, 22, false, {K->CodeCard()});
      return false;
    }
    if (!mainFields()) return false;
  }
  struct TRemoval {
    bool Due;
    int Start, Failed;
    QString Template;
    bool (TZKDevice::*Delete)(int);
    void (TBIOKey::*Clear)(const QString &);
  };
  const TRemoval removals[] = {
      {fingerDelete, 24, 25, K->Finger(), &TZKDevice::DeleteFingerTemplate, &TBIOKey::SetFinger},
      {faceDelete, 36, 37, K->Face(), &TZKDevice::DeleteFaceTemplate, &TBIOKey::SetFace},
      {palmDelete, 38, 39, K->Palm(), &TZKDevice::DeletePalmTemplate, &TBIOKey::SetPalm},
  };
  for (const TRemoval &r : removals) {
    step += 1;
    if (!r.Due) continue;
    DoProgress(step, cStepCount, r.Start, true, {r.Template});
    if (!(this->*r.Delete)(id)) {
      DoProgress(cStepCount, cStepCount, r.Failed, false, {r.Template});
      return false;
    }
    (W.get()->*r.Clear)(QString());
  }

  // --- card: the one the key holds goes with its record (a key of the group's type may use it; a
  // record written without it loses it on some routes)
  Refresh();
  if (Uses(W.get(), 2) || Uses(W.get(), 32) || !W->CodeCard().isEmpty()) {
    const QString card = W->CodeCard();
    if (card.isEmpty() || !T() || !T()->SetStrCardNumber(card)) {
      DoProgress(cStepCount, cStepCount, 22, false, {card});
      return false;
    }
    DoProgress(cStepCount, cStepCount, 22, true, {card});
    if (!mainFields()) return false;
    step += 1;
  }

  // --- validity
  step += 1;
  if (changed("Start") || changed("Finish")) {
    const bool ok = Traits().ValidDateNew ? WriteUserValidDateNew(sid, 1, 0, W->Start(), W->Finish())
                                          : WriteUserValidDate(id, W->Start(), W->Finish());
    DoProgress(ok ? step : cStepCount, cStepCount, 21, ok,
               {sid, dev, SysUtils::DateTimeToStr(W->Start()), SysUtils::DateTimeToStr(W->Finish())});
    if (!ok) return false;
  }

  // --- new windows: into the table once the terminal took them
  auto makeWindow = [&](TSlot &s) {
    const bool ok = SetTimeWindow(s.Number, s.Mask);
    DoProgress(step, cStepCount, 32, ok, {s.Mask, Num(s.Number)});
    if (!ok) return false;
    SheduleCash()->SaveShedule(s.Number, s.Mask, QStringLiteral("Окно ") + Num(s.Number), true);
    made.push_back(s.Mask);
    return true;
  };
  step += 1;
  if (keySlots[0].New && !makeWindow(keySlots[0])) return false;
  step += 1;
  for (int j = 1; j < 3; ++j) {
    TSlot &s = keySlots[j];
    if (s.New && !s.Mask.isEmpty() && s.Mask != deny) {
      if (!makeWindow(s)) return false;
    } else {
      step += 1;
    }
  }

  // --- window assignment
  step += 1;
  const QString numbers = Num(keySlots[0].Number) + QLatin1Char(':') + Num(keySlots[1].Number) + QLatin1Char(':') + Num(keySlots[2].Number);
  // The terminal keeps a user's windows through every other write: they go out for a key new to
  // the terminal and when they changed, never because another value did (a key disabled with
  // "use the group's windows" would otherwise come back with the deny window).
  if (!cached || anyNew || changed("sh1") || changed("sh2") || changed("sh3")) {
    const std::vector<quint8> ids{quint8(keySlots[0].Number), quint8(keySlots[1].Number), quint8(keySlots[2].Number)};
    quint8 reserved = 0;
    // A user that stays on its group's windows keeps them untouched.
    const bool keepGroup = K->GetShedule(0) == group && !changed("sh1") && !changed("sh2") && !changed("sh3");
    if (!keepGroup && WriteKeyShedule(K, ids, true) == 0) {
      DoProgress(cStepCount, cStepCount, 20, false, {sid, numbers});
      return false;
    }
    DoProgress(step, cStepCount, 20, true, {sid, numbers});
    Refresh();
    if (!T() || (RouteCarries(TZKTransport::crVerifyStyle) && !T()->SetUserInfoEx(FID, id, W->AC(), reserved))) {
      DoProgress(cStepCount, cStepCount, 20, false, {sid, numbers});
      return false;
    }
  }

  // --- templates
  struct TWrite {
    quint8 Group;
    const char *Flag;
    int Action;
    bool Available;
    QString Template;
  };
  const TSupportBiometricType bio = SupportBiometricType();
  const TWrite writes[] = {
      {4, "Finger", 24, bio.isFingerAvailable, W->Finger()},
      {8, "Face", 36, bio.isFaceAvailable, W->Face()},
      {16, "Palm", 38, bio.isPalmVeinAvailable, W->Palm()},
  };
  for (const TWrite &w : writes) {
    step += 1;
    // A template the key holds goes when it changed, whether or not the type uses it (the group's
    // type may); one the type needs must be there.
    const bool uses = Uses(W.get(), w.Group);
    if (!changed(w.Flag) || (!uses && (w.Template.isEmpty() || !w.Available))) continue;
    if (!w.Available || w.Template.isEmpty()) {
      DoProgress(cStepCount, cStepCount, w.Action, false, {sid});
      return false;
    }
    bool ok;
    if (w.Group == 4) {
      // The key's finger is the terminal's finger 0: only that one is replaced, the user's other
      // fingers stay.
      DeleteOneFingerTemplate(id, 0);
      Refresh();
      ok = WriteFingerTemplate(id, w.Template);
    } else if (w.Group == 8) {
      // Only these models take faces from the program.
      if (!Traits().BinaryFaces && !IsFaceModel()) continue;
      DeleteFaceTemplate(id);
      Refresh();
      ok = Traits().BinaryFaces ? WriteFaceTemplateBinary(id, w.Template) : WriteFaceTemplate(id, w.Template);
    } else {
      DeletePalmTemplate(id);
      Refresh();
      ok = WritePalmTemplate(id, w.Template);
    }
    DoProgress(ok ? step : cStepCount, cStepCount, w.Action, ok, {sid});
    if (!ok) return false;
  }

  Refresh();
  WriteKey_Extra(W.get());

  // --- the terminal has it all
  if (!T() || !T()->WaitFor(0)) {
    DoProgress(cStepCount, cStepCount, 26, false, {sid});
    return false;
  }
  written = true;
  if (W->Level() < 2) KeysCash()->SetValue(id, W.get());
  DoProgress(cStepCount, cStepCount, 26, true, {sid, dev});
  // Windows the key left behind are freed once no cached key needs them.
  for (const TSlot &s : keySlots)
    if (s.OldMask != W->GetShedule(quint8(&s - keySlots))) RemoveUnusedShedule(s.OldMask);
  DebugLog(QStringLiteral("WriteKey@True"));
  return true;
}
