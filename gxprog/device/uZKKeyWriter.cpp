// Writing keys to a ZKTeco-based terminal: the parts (templates, validity), one key by stages, and
// the bulk writers. The TFT models get all user rows in one table write and all finger templates in
// a second; F8, F18 and MA300 collect the main fields in the terminal's batch.
#include "uZKKeyWriter.h"

#include <zlib.h>

#include <algorithm>
#include <functional>

#include "ZKTecoDeviceUnt_Keys.h"
#include "uKeyProgressCodes.h"
#include "formatsettings.h"
#include "uDriverText.h"

using drivertext::Num;

namespace {

constexpr int cStepCount = 25;
constexpr int cFaceIndex = 50;
constexpr int cFaceBuffer = 31000;
// Rows of a table write over TCP 4370 in one part (each row is some commands of its own).
constexpr int cRowsPerWrite = 50;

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

TZKKeyWriter::TZKKeyWriter(TZKKeyWriterHost &aHost)
    : FHost(aHost), FCache(aHost.KeyCache()), FTraits(aHost.Traits()) {}

// =================================================================================================
// Templates and validity

bool TZKKeyWriter::DeleteFingerTemplate(int KeyID) {
  if (!T()) return false;
  const QString id = Num(KeyID);
  if (FTraits.OldModel) return T()->DelUserTmp(FHost.MachineNumber(), KeyID, 0);
  if (!FTraits.TableModel) return false;
  const bool deleted = T()->SSR_DeleteEnrollData(FHost.MachineNumber(), id, 11);
  if (!FTraits.LateFingerDelete) return deleted;
  // These two answer a finger delete before it is done: what counts is that no finger is left.
  // The device server reads only the filter, so the user goes there.
  if (FHost.Route() == tpPush)
    return T()->SSR_GetDeviceDataCount(QStringLiteral("Pers_Biotemplate"), QStringLiteral("Type=1\tPin=") + id, QString()) == 0;
  return T()->SSR_GetDeviceDataCount(QStringLiteral("Pers_Biotemplate"), QStringLiteral("Type=1"), QStringLiteral("pin=") + id) == 0;
}

bool TZKKeyWriter::DeleteOneFingerTemplate(int KeyID, int aFinger) {
  if (!T()) return false;
  const QString id = Num(KeyID);
  if (FTraits.OldModel) return T()->DelUserTmp(FHost.MachineNumber(), KeyID, aFinger);
  if (!FTraits.TableModel) return false;
  // The user's fingers as the terminal (or the device server's copy of it) counts them.
  auto fingers = [&] {
    return FHost.Route() == tpPush
               ? T()->SSR_GetDeviceDataCount(QStringLiteral("Pers_Biotemplate"), QStringLiteral("Type=1\tPin=") + id, QString())
               : T()->SSR_GetDeviceDataCount(QStringLiteral("Pers_Biotemplate"), QStringLiteral("Type=1"), QStringLiteral("pin=") + id);
  };
  const int before = FTraits.LateFingerDelete ? fingers() : -1;
  if (before == 0) return true;
  const bool deleted = T()->SSR_DelUserTmp(FHost.MachineNumber(), id, aFinger);
  if (!FTraits.LateFingerDelete) return deleted;
  // These two answer a finger delete before it is done: what counts is that the finger is gone.
  return fingers() < before;
}

bool TZKKeyWriter::WriteFingerTemplate(int KeyID, const QString &Template, int aFinger) {
  if (!T() || !TBIOKey::IsFingerNumber(aFinger)) return false;
  // A duress finger (its number + 16) is the finger with the duress flag (3).
  const bool duress = aFinger >= 16;
  const int finger = duress ? aFinger - 16 : aFinger;
  if (!FHost.IsTFT() && FHost.Version() == 2010) return !duress && T()->SetUserTmpStr(FHost.MachineNumber(), KeyID, finger, Template);
  return T()->SetUserTmpExStr(FHost.MachineNumber(), Num(KeyID), finger, duress ? 3 : 0, Template);
}

bool TZKKeyWriter::DeleteFaceTemplate(int KeyID) {
  TZKDisabledScope disabled(FHost);
  return T() && T()->DelUserFace(FHost.MachineNumber(), Num(KeyID), cFaceIndex);
}

bool TZKKeyWriter::WriteFaceTemplate(int KeyID, const QString &Template) {
  TZKDisabledScope disabled(FHost);
  return T() && T()->SetUserFaceStr(FHost.MachineNumber(), Num(KeyID), cFaceIndex, Template, int(Template.toLatin1().size()));
}

bool TZKKeyWriter::WriteFaceTemplateBinary(int KeyID, const QString &Template) {
  TZKDisabledScope disabled(FHost);
  if (!T()) return false;
  const QByteArray raw = Inflate(QByteArray::fromBase64(Template.toLatin1()), cFaceBuffer);
  // A template that does not unpack into the terminal's buffer is not sent.
  if (raw.isEmpty()) return false;
  if (T()->SetUserFace(FHost.MachineNumber(), Num(KeyID), cFaceIndex, raw, int(raw.size()))) return true;
  int error = 0;
  T()->GetLastError(error);
  return false;
}

bool TZKKeyWriter::DeletePalmTemplate(int KeyID) {
  TZKDisabledScope disabled(FHost);
  return T() && T()->DelUserPalm(FHost.MachineNumber(), Num(KeyID));
}

bool TZKKeyWriter::WritePalmTemplate(int KeyID, const QString &Template) {
  TZKDisabledScope disabled(FHost);
  return T() && T()->SetUserPalmStr(FHost.MachineNumber(), Num(KeyID), Template, int(Template.toLatin1().size()));
}

void TZKKeyWriter::DropTemplatesNotHeld(int KeyID, const TBIOKey &aNow, const TBIOKey &aWas) {
  const TSupportBiometricType bio = FHost.SupportBiometricType();
  if (bio.isFingerAvailable) {
    const TFingerTemplates was = aWas.FingerTemplates(), now = aNow.FingerTemplates();
    if (!was.empty() && now.empty()) {
      DeleteFingerTemplate(KeyID);
    } else {
      // A finger the user had that the key does not bring goes alone (a duress finger is its
      // finger with the duress flag).
      for (const auto &f : was)
        if (!now.count(f.first) && !now.count(f.first >= 16 ? f.first - 16 : f.first + 16))
          DeleteOneFingerTemplate(KeyID, f.first >= 16 ? f.first - 16 : f.first);
    }
  }
  if (bio.isFaceAvailable && !aWas.Face().isEmpty() && aNow.Face().isEmpty()) DeleteFaceTemplate(KeyID);
  if (bio.isPalmVeinAvailable && !aWas.Palm().isEmpty() && aNow.Palm().isEmpty()) DeletePalmTemplate(KeyID);
}

bool TZKKeyWriter::WriteUserValidDate(int KeyID, TDateTime Start, TDateTime Finish) {
  if (!T()) return false;
  int sy, sm, sd, ey, em, ed;
  DecodeDate(Start, sy, sm, sd);
  DecodeDate(Finish, ey, em, ed);
  return T()->SetUserValidDate(FHost.MachineNumber(), KeyID, sy, sm, sd, ey, em, ed);
}

bool TZKKeyWriter::WriteUserValidDateNew(const QString &UserID, int Expires, int ValidCount, TDateTime Start,
                                         TDateTime Finish) {
  if (Expires < 0 || Expires > 3 || ValidCount < 0 || ValidCount > 1000 || !T()) return false;
  const QString start = FormatDateTime(QStringLiteral("yyyy-m-d"), Start) + QStringLiteral(" 0:0:0");
  const QString end = FormatDateTime(QStringLiteral("yyyy-m-d"), Finish) + QStringLiteral(" 23:59:59");
  return T()->SetUserValidDateNew(FHost.MachineNumber(), UserID, Expires, Expires <= 1 ? 0 : ValidCount, start, end);
}

// =================================================================================================
// One key

void TZKKeyWriter::Progress(int aStep, TKeyWriteAction aActionID, bool aSuccess, const QStringList &aParams) {
  FHost.DoProgress(aStep, cStepCount, aActionID, aSuccess, aParams);
}

bool TZKKeyWriter::Changed(const char *aName) const {
  const int i = IndexOfName(FHost.ComparedNames(), QLatin1String(aName));
  return i >= 0 && FHost.ChangedFlags()[size_t(i)];
}

bool TZKKeyWriter::Refuse(const TKeyWrite &w) {
  Progress(cStepCount, kwRefused, true, {w.Sid});
  return false;
}

bool TZKKeyWriter::WriteKey(TBIOKey *K) {
  FHost.DebugLog(QStringLiteral("WriteKey@"));
  if (!K) return false;
  if (!FHost.EnsureConnected()) return false;
  if (FHost.Route() == tpStandalone) FHost.DeleteTempUser();
  TKeyWrite w;
  w.K = K;
  w.Id = K->ID();
  w.Sid = Num(w.Id);
  w.Dev = Num(FHost.MachineNumber());
  FHost.Record().LeftOut.remove(w.Id);
  if (K->Deleted()) {
    Progress(cStepCount, kwDeleted, true, {w.Sid});
    return true;
  }
  if (const std::optional<bool> done = TakeHeldCopy(w)) return *done;
  Progress(w.Step, kwStart, true, {w.Sid, w.Dev});

  // A window this call made stays when the key does not get written: the user record may already
  // refer to it (a write cut off after its assignment), and freeing it would take that access.
  struct TFinal {
    TZKKeyWriterHost *D;
    ~TFinal() {
      try {
        D->DeleteTempUser();
        D->EnableDevice();
      } catch (...) {
      }
    }
  } final{&FHost};

  if (!HasWhatTypeNeeds(K)) return Refuse(w);
  DecideRemovals(w);
  DecideChanges(w);
  if (const std::optional<bool> done = DecideSlots(w)) return *done;
  if (const std::optional<bool> done = SkipUnchanged(w)) return *done;
  if (FTraits.NoGroup1Keys && FHost.Uses(K, 1)) return false;

  // From the first write on, until the terminal confirms the last, what it holds of the key is
  // not known.
  FCache.SetInDoubt(w.Id, true);
  return WriteRecord(w) && RemoveUnused(w) && WriteValidity(w) && MakeWindows(w) && AssignWindows(w) &&
         WriteTemplates(w) && Confirm(w);
}

std::optional<bool> TZKKeyWriter::TakeHeldCopy(TKeyWrite &w) {
  // A key whose last write or delete was not confirmed is read back first: what the cache holds
  // for it is not the terminal's copy.
  if (FCache.InDoubt(w.Id) && !FHost.ReadKeysBack({w.Id}).isEmpty()) {
    Progress(cStepCount, kwResult, false, {w.Sid});
    return false;
  }
  w.W = FCache.GetValue(w.Id);
  w.Cached = w.W != nullptr;
  // A key without a Wiegand code of its own has the one the terminal's copy was given.
  auto *k2 = qobject_cast<TZKKey2 *>(w.K);
  auto *w2 = qobject_cast<TZKKey2 *>(w.W.get());
  if (k2 && w2 && k2->WiegandCode() <= 0 && w2->WiegandCode() > 0) k2->SetWiegandCode(w2->WiegandCode());
  if (w.W) {
    // The records leave the name out; a renamed key is written all the same.
    if (w.W->ToKeyRec() == w.K->ToKeyRec() && w.W->Owner() == w.K->Owner()) {
      Progress(cStepCount, kwUnchanged, true, {w.Sid});
      return true;
    }
  } else {
    w.W = FHost.CreateNewKey();
    w.W->SetStart(0);
    w.W->SetFinish(0);
  }
  w.W->SetID(w.Id);
  return std::nullopt;
}

bool TZKKeyWriter::HasWhatTypeNeeds(const TBIOKey *K) const {
  // A type of alternatives requires none in particular: the key goes with what it holds (as the
  // terminal gave it).
  if (FHost.Needs(K, 4) && K->Finger().isEmpty()) return false;
  if ((FHost.Needs(K, 2) || FHost.Needs(K, 32)) && K->CodeCard().isEmpty()) return false;
  if (FHost.Needs(K, 8) && K->Face().isEmpty()) return false;
  if (FHost.Needs(K, 16) && K->Palm().isEmpty()) return false;
  return true;
}

void TZKKeyWriter::DecideRemovals(TKeyWrite &w) {
  // What must go from the terminal: what a new identification type no longer uses. A key whose
  // type stays keeps what it holds, and the group's type (0) may use anything.
  w.Step = 2;
  TBIOKey *K = w.K;
  const TBIOKey *W = w.W.get();
  const bool typeDrops = K->AC() != W->AC() && K->AC() != 0;
  auto drops = [&](quint8 aGroup, bool aHeld) { return typeDrops && !FHost.Uses(K, aGroup) && aHeld; };
  if (drops(1, !W->Passw().isEmpty())) K->SetPassw(QString());
  w.CardClear = drops(2, !W->CodeCard().isEmpty()) && !FHost.Uses(K, 32);
  w.FingerDelete = drops(4, !W->Finger().isEmpty());
  w.FaceDelete = drops(8, !W->Face().isEmpty());
  w.PalmDelete = drops(16, !W->Palm().isEmpty());
}

void TZKKeyWriter::DecideChanges(TKeyWrite &w) {
  TBIOKey *K = w.K;
  TBIOKey *W = w.W.get();
  const QStringList &props = FHost.ComparedNames();
  for (int i = 0; i < props.size(); ++i) FHost.ChangedFlags()[size_t(i)] = !K->EqualValue(W, {props[i]});
  // What the route has no place for is decided before anything is written: the terminal's copy
  // keeps the dates the terminal has, and the key is written without them.
  const TDateTime heldStart = W->Start(), heldFinish = W->Finish();
  w.DatesLeftOut = (Changed("Start") || Changed("Finish")) && !FHost.RouteCarries(TZKTransport::crValidity);
  W->CopyValue(K, FHost.CopiedNames());
  if (w.DatesLeftOut) {
    W->SetStart(heldStart);
    W->SetFinish(heldFinish);
    for (const char *name : {"Start", "Finish"}) {
      const int i = IndexOfName(props, QLatin1String(name));
      if (i >= 0) FHost.ChangedFlags()[size_t(i)] = false;
    }
  }
  w.Deny = DenyWeekMask();
  w.Group = GroupWeekMask();
  K->InvalidateShedules(w.Deny);
  W->InvalidateShedules(w.Deny);
  if (K->GetShedule(0).isEmpty()) K->SetShedule(0, w.Deny);
}

std::optional<bool> TZKKeyWriter::DecideSlots(TKeyWrite &w) {
  TBIOKey *K = w.K;
  TBIOKey *W = w.W.get();
  std::vector<int> taken;
  for (int j = 0; j < 3; ++j) {
    TSlot &s = w.Slots[j];
    s.OldMask = W->GetShedule(quint8(j));
    const QString name = QStringLiteral("sh") + Num(j + 1);
    const int flag = IndexOfName(FHost.ComparedNames(), name);
    const bool slotChanged = !K->EqualValue(W, {name});
    if (flag >= 0) FHost.ChangedFlags()[size_t(flag)] = slotChanged;
    if (slotChanged) W->SetShedule(quint8(j), K->GetShedule(quint8(j)));
    s.Mask = K->GetShedule(quint8(j));
    // The group's windows are no window of the table: the user has none of its own.
    if (K->GetShedule(0) == w.Group) continue;
    if (j > 0 && (s.Mask.isEmpty() || s.Mask == w.Deny)) continue;
    s.Number = FHost.WindowIndexOf(s.Mask);
    // A key without access needs the deny window; without one it is not written.
    if (s.Mask == w.Deny && s.Number < 0) return Refuse(w);
    s.New = s.Number < 0;
    if (!s.New) continue;
    s.Number = FHost.NewWindowIndex(taken);
    if (s.Number < 1 || s.Number > FHost.WindowTable().MaxIndex()) return false;
    taken.push_back(s.Number);
    w.AnyNew = true;
  }
  return std::nullopt;
}

std::optional<bool> TZKKeyWriter::SkipUnchanged(TKeyWrite &w) {
  bool anyChanged = false;
  for (bool f : FHost.ChangedFlags()) anyChanged = anyChanged || f;
  // The Wiegand code goes with a key that is written; the dates only when they changed.
  FHost.LeaveOut(w.Id, FHost.LeftOutOf(w.K, w.DatesLeftOut, anyChanged || w.AnyNew, Changed("AC")), w.Step, cStepCount);
  if (anyChanged || w.AnyNew) return std::nullopt;
  Progress(2, kwUnchanged, true, {w.Sid, w.Dev});
  return true;
}

bool TZKKeyWriter::WriteRecord(TKeyWrite &w) {
  // The main fields, with the card the key keeps, in one write: a user record written without its
  // card blanks the card on some routes until a second write brings it back, and a save cut off
  // between the two would leave the user without it.
  TBIOKey *W = w.W.get();
  if (w.CardClear) {
    W->SetCodeCard(QString());
    Progress(w.Step, kwCardCleared, true, {});
  }
  const QString card = W->CodeCard();
  w.CardGoes = w.CardClear || !card.isEmpty();
  if ((FHost.Needs(W, 2) || FHost.Needs(W, 32)) && card.isEmpty() && !w.CardClear) {
    Progress(cStepCount, kwCard, false, {card});
    return false;
  }
  if (w.CardGoes && (!T() || !T()->SetStrCardNumber(card))) {
    Progress(cStepCount, kwCard, false, {w.CardClear ? w.K->CodeCard() : card});
    return false;
  }
  if (!FHost.WriteUserInfo(w.Id, W->Owner(), W->Passw(), W->Level(), W->EnabledBool(), W->AC())) {
    Progress(cStepCount, kwMainFields, false, {w.Sid});
    return false;
  }
  Progress(w.Step, kwMainFields, true, {w.Sid});
  w.TypeWritten = FHost.RouteCarries(TZKTransport::crVerifyStyle);
  FHost.Refresh();
  if (w.CardGoes && !w.CardClear) Progress(cStepCount, kwCard, true, {card});
  return true;
}

bool TZKKeyWriter::RemoveUnused(TKeyWrite &w) {
  // What the type no longer uses.
  w.Step += 2;
  struct TRemoval {
    bool Due;
    TKeyWriteAction Start, Failed;
    QString Template;
    bool (TZKKeyWriter::*Delete)(int);
    void (TBIOKey::*Clear)(const QString &);
  };
  const TRemoval removals[] = {
      {w.FingerDelete, kwFinger, kwFingerNotDeleted, w.K->Finger(), &TZKKeyWriter::DeleteFingerTemplate, &TBIOKey::SetFinger},
      {w.FaceDelete, kwFace, kwFaceNotDeleted, w.K->Face(), &TZKKeyWriter::DeleteFaceTemplate, &TBIOKey::SetFace},
      {w.PalmDelete, kwPalm, kwPalmNotDeleted, w.K->Palm(), &TZKKeyWriter::DeletePalmTemplate, &TBIOKey::SetPalm},
  };
  for (const TRemoval &r : removals) {
    w.Step += 1;
    if (!r.Due) continue;
    Progress(w.Step, r.Start, true, {r.Template});
    if (!(this->*r.Delete)(w.Id)) {
      Progress(cStepCount, r.Failed, false, {r.Template});
      return false;
    }
    (w.W.get()->*r.Clear)(QString());
  }
  // Every finger went with it.
  if (w.FingerDelete) w.W->SetFingers(QString());

  FHost.Refresh();
  if (w.CardGoes && !w.CardClear) w.Step += 1;
  return true;
}

bool TZKKeyWriter::WriteValidity(TKeyWrite &w) {
  w.Step += 1;
  if (!Changed("Start") && !Changed("Finish")) return true;
  const TBIOKey *W = w.W.get();
  const bool ok = FTraits.ValidDateNew ? WriteUserValidDateNew(w.Sid, 1, 0, W->Start(), W->Finish())
                                       : WriteUserValidDate(w.Id, W->Start(), W->Finish());
  Progress(ok ? w.Step : cStepCount, kwValidity, ok,
           {w.Sid, w.Dev, SysUtils::DateTimeToStr(W->Start()), SysUtils::DateTimeToStr(W->Finish())});
  return ok;
}

bool TZKKeyWriter::MakeWindow(const TKeyWrite &w, const TSlot &s) {
  // A new window goes into the table once the terminal took it.
  const bool ok = FHost.SetTimeWindow(s.Number, s.Mask);
  Progress(w.Step, kwNewWindow, ok, {s.Mask, Num(s.Number)});
  if (!ok) return false;
  FHost.WindowTable().SaveShedule(s.Number, s.Mask, QStringLiteral("Окно ") + Num(s.Number), true);
  return true;
}

bool TZKKeyWriter::MakeWindows(TKeyWrite &w) {
  w.Step += 1;
  if (w.Slots[0].New && !MakeWindow(w, w.Slots[0])) return false;
  w.Step += 1;
  for (int j = 1; j < 3; ++j) {
    const TSlot &s = w.Slots[j];
    if (s.New && !s.Mask.isEmpty() && s.Mask != w.Deny) {
      if (!MakeWindow(w, s)) return false;
    } else {
      w.Step += 1;
    }
  }
  return true;
}

bool TZKKeyWriter::AssignWindows(TKeyWrite &w) {
  w.Step += 1;
  const TSlot *s = w.Slots;
  const QString numbers = Num(s[0].Number) + QLatin1Char(':') + Num(s[1].Number) + QLatin1Char(':') + Num(s[2].Number);
  const bool slotsChanged = Changed("sh1") || Changed("sh2") || Changed("sh3");
  // The terminal keeps a user's windows through every other write: they go out for a key new to
  // the terminal and when they changed, never because another value did (a key disabled with
  // "use the group's windows" would otherwise come back with the deny window).
  if (w.Cached && !w.AnyNew && !slotsChanged) return true;
  const std::vector<quint8> ids{quint8(s[0].Number), quint8(s[1].Number), quint8(s[2].Number)};
  quint8 reserved = 0;
  // A user that stays on its group's windows keeps them untouched.
  const bool keepGroup = w.K->GetShedule(0) == w.Group && !slotsChanged;
  if (!keepGroup && FHost.WriteKeyShedule(w.K, ids, true) == 0) {
    Progress(cStepCount, kwWindows, false, {w.Sid, numbers});
    return false;
  }
  Progress(w.Step, kwWindows, true, {w.Sid, numbers});
  FHost.Refresh();
  // Over TCP 4370 a user's windows and its type share one record of the terminal's: the type goes
  // again after the windows. The device server writes the windows as a field of their own, and the
  // type went with the main fields of this write: once is enough there.
  const bool typeAgain = FHost.RouteCarries(TZKTransport::crVerifyStyle) &&
                         !(w.TypeWritten && FHost.Route() == tpPush);
  if (!T() || (typeAgain && !T()->SetUserInfoEx(FHost.MachineNumber(), w.Id, w.W->AC(), reserved))) {
    Progress(cStepCount, kwWindows, false, {w.Sid, numbers});
    return false;
  }
  return true;
}

bool TZKKeyWriter::WriteTemplates(TKeyWrite &w) {
  struct TWrite {
    quint8 Group;
    const char *Flag;
    TKeyWriteAction Action;
    bool Available;
    QString Template;
  };
  const TSupportBiometricType bio = FHost.SupportBiometricType();
  const TWrite writes[] = {
      {4, "Finger", kwFinger, bio.isFingerAvailable, w.W->Finger()},
      {8, "Face", kwFace, bio.isFaceAvailable, w.W->Face()},
      {16, "Palm", kwPalm, bio.isPalmVeinAvailable, w.W->Palm()},
  };
  for (const TWrite &t : writes) {
    w.Step += 1;
    // A template the key holds goes when it changed, whether or not the type uses it (the group's
    // type may); one the type needs must be there.
    const bool uses = FHost.Needs(w.W.get(), t.Group);
    if (!Changed(t.Flag) || (!uses && (t.Template.isEmpty() || !t.Available))) continue;
    if (!t.Available || t.Template.isEmpty()) {
      Progress(cStepCount, t.Action, false, {w.Sid});
      return false;
    }
    const std::optional<bool> ok = WriteTemplate(w, t.Group, t.Template);
    if (!ok) continue;
    Progress(*ok ? w.Step : cStepCount, t.Action, *ok, {w.Sid});
    if (!*ok) return false;
  }
  return true;
}

std::optional<bool> TZKKeyWriter::WriteTemplate(TKeyWrite &w, quint8 aGroup, const QString &aTemplate) {
  if (aGroup == 4) {
    // The key's finger is the terminal's finger 0: only that one is replaced, the user's other
    // fingers stay.
    DeleteOneFingerTemplate(w.Id, 0);
    FHost.Refresh();
    const bool ok = WriteFingerTemplate(w.Id, aTemplate);
    // The user's fingers as the terminal now holds them: this one as finger 0, the others kept.
    if (ok) w.W->SetFingerTemplates(w.W->FingerTemplates());
    return ok;
  }
  if (aGroup == 8) {
    // Only these models take faces from the program.
    if (!FTraits.BinaryFaces && !FTraits.FaceModel) return std::nullopt;
    DeleteFaceTemplate(w.Id);
    FHost.Refresh();
    return FTraits.BinaryFaces ? WriteFaceTemplateBinary(w.Id, aTemplate) : WriteFaceTemplate(w.Id, aTemplate);
  }
  DeletePalmTemplate(w.Id);
  FHost.Refresh();
  return WritePalmTemplate(w.Id, aTemplate);
}

bool TZKKeyWriter::Confirm(TKeyWrite &w) {
  FHost.Refresh();
  FHost.WriteKeyExtra(w.W.get());
  // The terminal has it all once it answered the wait.
  if (!T() || !T()->WaitFor(0)) {
    Progress(cStepCount, kwResult, false, {w.Sid});
    return false;
  }
  if (w.W->Level() < 2) FCache.SetValue(w.Id, w.W.get());
  FCache.SetInDoubt(w.Id, false);
  Progress(cStepCount, kwResult, true, {w.Sid, w.Dev});
  // Windows the key left behind are freed once no cached key needs them.
  for (int j = 0; j < 3; ++j)
    if (w.Slots[j].OldMask != w.W->GetShedule(quint8(j))) FHost.RemoveUnusedShedule(w.Slots[j].OldMask);
  FHost.DebugLog(QStringLiteral("WriteKey@True"));
  return true;
}

// =================================================================================================
// Many keys

namespace {

using TPending = TZKKeyWriter::TBulkKey;

// A copy whose repeated and empty slots are the deny mask.
std::unique_ptr<TBIOKey> SlotCopy(const TBIOKey *aKey) {
  std::unique_ptr<TBIOKey> c = aKey->NewOfSameClass();
  c->CopyValue(aKey);
  c->InvalidateShedules(DenyWeekMask());
  return c;
}

// A value that would split a table row: TAB, CR or LF.
bool SplitsRow(const QString &aValue) {
  return aValue.contains(QLatin1Char('\t')) || aValue.contains(QLatin1Char('\r')) || aValue.contains(QLatin1Char('\n'));
}

QString CardText(const TBIOKey *aKey) { return aKey->Card() > 0 ? Num(aKey->Card()) : QString(); }

// The window numbers of a key's three slots (0 for an empty or deny slot 2 or 3; all three 0 for a
// key that keeps its group's windows on the terminal).
enum TWindowsOfKey { wkFound, wkNoDenyWindow, wkMissing };

TWindowsOfKey WindowNumbers(const TZKKeyWriterHost &d, const TBIOKey *aCopy, int vNumbers[3]) {
  const QString deny = DenyWeekMask();
  if (aCopy->GetShedule(0) == GroupWeekMask()) {
    for (quint8 j = 0; j < 3; ++j) vNumbers[j] = 0;
    return wkFound;
  }
  for (quint8 j = 0; j < 3; ++j) {
    const QString mask = aCopy->GetShedule(j);
    vNumbers[j] = 0;
    if (j > 0 && (mask.isEmpty() || mask == deny)) continue;
    vNumbers[j] = d.WindowIndexOf(mask);
    if (vNumbers[j] < 1) return j == 0 && (mask.isEmpty() || mask == deny) ? wkNoDenyWindow : wkMissing;
  }
  return wkFound;
}

// The same on a copy of the key whose slots are made complete, with the report (kbKeyFailed) of a key whose
// windows are not all there.
TWindowsOfKey WindowsOfKey(TZKKeyWriterHost &d, const TBIOKey *aKey, std::unique_ptr<TBIOKey> &vCopy, int vNumbers[3]) {
  vCopy = SlotCopy(aKey);
  const TWindowsOfKey found = WindowNumbers(d, vCopy.get(), vNumbers);
  if (found != wkFound) {
    d.DoProgress(0, 0, kbKeyFailed, false, {Num(aKey->ID())});
    d.Record().KeyFailed(aKey->ID(), found == wkMissing ? QStringLiteral("окна времени ключа нет в таблице окон")
                                               : QStringLiteral("в таблице окон нет окна запрета (50) для ключа без доступа"));
  }
  return found;
}

} // namespace

std::vector<TZKKeyWriter::TBulkKey> TZKKeyWriter::MarkedKeys(TBIOKeyList &aCache) {
  std::vector<TBulkKey> r;
  const QList<int> ids = aCache.Items();
  for (int id : ids) {
    if (aCache.GetStatus(id) != 1) continue;
    std::unique_ptr<TBIOKey> k = aCache.GetValue(id);
    if (k && !k->Deleted()) r.push_back({std::move(k), false});
  }
  return r;
}

bool TZKKeyWriter::WriteKeysInBulk(std::vector<TBulkKey> &aKeys) {
  FHost.Record().Sent.reset();
  FHost.Record().Confirmed.clear();
  FHost.DisableDevice();
  FHost.SetCancelOperation(false);
  bool ok = false;
  try {
    if (FTraits.OldModel)
      ok = WriteAllKeysBW(aKeys);
    else if (FTraits.TableModel)
      ok = WriteAllKeysTFT(aKeys);
  } catch (...) {
    ok = false;
  }
  FHost.EnableDevice();
  // (A terminal that fell silent is not connected to again here: whoever goes on with it does.)
  if (FHost.Connected() && FHost.Route() == tpStandalone && !FHost.ExchangesAborted()) FHost.RefreshConnect();
  return ok;
}

// The window phase of both bulk writers: every mask a key needs that the table does not have
// yet becomes a window, in the table once the terminal took it. A key for which no window is
// left is reported (kbNoFreeWindow) and leaves the cache.
void TZKKeyWriter::WriteWindowsOfKeys(std::vector<TBulkKey> &aKeys, bool aStopOnCancel) {
  FHost.DoProgress(1, 1, kbStatus, true, {QStringLiteral("Проверка и запись окон времени ключей в прибор")});
  const QString deny = DenyWeekMask();
  TBIOShedules *table = &FHost.WindowTable();
  for (TBulkKey &p : aKeys) {
    if (aStopOnCancel && FHost.CancelOperation()) return;
    const std::unique_ptr<TBIOKey> c = SlotCopy(p.Key.get());
    for (quint8 j = 0; j < 3; ++j) {
      const QString mask = c->GetShedule(j);
      if (mask.isEmpty() || mask == deny || mask == GroupWeekMask() || table->GetSheduleIndex(mask) >= table->StartIndex())
        continue;
      const int n = FHost.NewWindowIndex({});
      if (n < 1 || n > table->MaxIndex()) {
        FHost.DoProgress(0, 0, kbNoFreeWindow, false, {Num(p.Key->ID()), p.Key->Owner()});
        FHost.Record().KeyFailed(p.Key->ID(), QStringLiteral("в приборе не осталось свободного окна времени"));
        FCache.DeleteItem(p.Key->ID());
        p.Dropped = true;
        break;
      }
      FHost.Record().WindowsWritten.insert(n);
      if (FHost.SetTimeWindow(n, mask))
        table->SaveShedule(n, mask, QStringLiteral("Окно ") + Num(n), true);
      else
        FHost.NoteSilence();
    }
  }
}

// What the TFT writer sends: the user rows, the finger rows, what each key leaves out, and the
// faces and palms that go one by one.
struct TZKKeyWriter::TRowBatch {
  QStringList Users, Fingers;
  // The key of each user row, and of each finger row.
  std::vector<int> UserIDs, FingerIDs;
  std::vector<std::pair<int, QStringList>> LeftOut;
  std::vector<std::pair<int, QString>> Faces, Palms;
  bool AllKeys = true;
};

bool TZKKeyWriter::WriteAllKeysTFT(std::vector<TBulkKey> &keys) {
  FHost.DebugLog(QStringLiteral("WriteAllKeysTFT@"));
  if (keys.empty()) return true;
  if (!T()) return false;
  WriteWindowsOfKeys(keys, true);
  if (FHost.CancelOperation()) return false;

  FHost.DoProgress(1, 1, kbStatus, true, {QStringLiteral("Подготовка ключей к записи в прибор")});
  TRowBatch batch;
  if (!CollectRows(keys, batch)) return false;
  if (FHost.CancelOperation()) return false;
  if (batch.Users.isEmpty()) return false;
  return SendRows(keys, batch);
}

bool TZKKeyWriter::CollectRows(std::vector<TBulkKey> &keys, TRowBatch &vBatch) {
  // Columns the route has no place for are left out of every row, and each key says so.
  const bool dates = FHost.RouteCarries(TZKTransport::crValidity);
  for (TPending &p : keys) {
    if (FHost.CancelOperation()) return false;
    if (p.Dropped) {
      vBatch.AllKeys = false;
      continue;
    }
    TBIOKey *k = p.Key.get();
    std::unique_ptr<TBIOKey> c;
    int n[3];
    const TWindowsOfKey found = WindowsOfKey(FHost, k, c, n);
    if (found != wkFound) {
      // A key without access is left out while there is no deny window; a window missing for a
      // key with access ends the run before anything is sent.
      if (found == wkMissing) return false;
      vBatch.AllKeys = false;
      continue;
    }
    // What the key holds goes, whatever its type uses: the terminal's user keeps what its key has,
    // every finger of it.
    const TFingerTemplates keyFingers = k->FingerTemplates();
    bool splits = SplitsRow(k->Passw());
    for (const auto &f : keyFingers) splits = splits || SplitsRow(f.second);
    if (splits) {
      FHost.DoProgress(0, 0, kbKeyFailed, false, {Num(k->ID())});
      FHost.Record().KeyFailed(k->ID(), QStringLiteral("пароль или шаблон ключа содержит табуляцию или перевод строки"));
      vBatch.AllKeys = false;
      continue;
    }
    vBatch.Users << UserRow(k, n, dates);
    vBatch.UserIDs.push_back(k->ID());
    vBatch.LeftOut.push_back({k->ID(), FHost.LeftOutOf(k, true, true, true)});
    // A row per finger: its number in "No", a duress finger (number + 16) marked "Duress=1".
    for (const auto &f : keyFingers) {
      const bool duress = f.first >= 16;
      vBatch.Fingers << QStringLiteral("Pin=") + Num(k->ID()) + QStringLiteral("\tValid=1\tDuress=") + (duress ? QStringLiteral("1") : QStringLiteral("0")) +
                            QStringLiteral("\tType=1\tMajorVer=10\tMinorVer=0\tFormat=0\tNo=") + Num(duress ? f.first - 16 : f.first) +
                            QStringLiteral("\tIndex=0\tTmp=") + f.second + QLatin1Char('\t');
      vBatch.FingerIDs.push_back(k->ID());
    }
    // A template the key lacks is never sent empty (a type of several or any factors, "ЛЮБОЙ",
    // holds only those the user has).
    if (!k->Face().isEmpty()) vBatch.Faces.push_back({k->ID(), k->Face()});
    if (!k->Palm().isEmpty()) vBatch.Palms.push_back({k->ID(), k->Palm()});
  }
  return true;
}

QString TZKKeyWriter::UserRow(TBIOKey *k, const int aWindows[3], bool aDates) {
  const int level = k->Level();
  const bool active = k->EnabledBool();
  const int pri = level == 3 ? (active ? 14 : 15) : (active ? 0 : 1);
  const int type = k->AC();
  QString row;
  auto add = [&row](const char *aName, const QString &aValue) {
    row += QLatin1String(aName) + QLatin1Char('=') + aValue + QLatin1Char('\t');
  };
  add("Pin", Num(k->ID()));
  add("Name", QString::fromLatin1(k->Owner().toUtf8().toBase64()));
  add("Password", k->Passw());
  add("CardNo", CardText(k));
  add("Group", QStringLiteral("1"));
  add("TZ", QString());
  add("Pri", Num(pri));
  add("f", QStringLiteral("0"));
  add("h", QStringLiteral("0"));
  add("IsGroupTz", QStringLiteral("0"));
  add("verified", type == 0 ? QStringLiteral("4294967295") : Num(type - 128));
  add("valid", QStringLiteral("1"));
  add("VaildCount", QStringLiteral("0"));
  // A key without dates sends none (a date of 1899 would be an expired user).
  if (aDates && (k->Start() != 0 || k->Finish() != 0)) {
    add("StartDatetime", FormatDateTime(QStringLiteral("yyyy-mm-dd"), k->Start()) + QStringLiteral("T00:00:00"));
    add("EndDatetime", FormatDateTime(QStringLiteral("yyyy-mm-dd"), k->Finish()) + QStringLiteral("T23:59:59"));
  }
  add("Timezone1", Num(aWindows[0]));
  add("Timezone2", Num(aWindows[1]));
  add("Timezone3", Num(aWindows[2]));
  FHost.UserRowExtra(row, k);
  return row;
}

bool TZKKeyWriter::WriteRows(const QString &aTable, const QStringList &aRows, const std::vector<int> &aIDs,
                             const QString &aStatus, std::set<int> *vSent, std::set<int> *vConfirmed) {
  const int total = int(aRows.size());
  FHost.DoProgress(1, 1, kbStatus, true, {aStatus});
  // Through the device server all rows go in one request. Over TCP 4370 every row is a command of
  // its own anyway: the rows go in parts, so that the bar moves, a cancel stops between parts,
  // and a terminal that falls silent is seen at the part it fell in (the parts before it are
  // confirmed, those after it never sent).
  const int part = FHost.Route() == tpStandalone ? cRowsPerWrite : std::max(1, total);
  for (int from = 0; from < total; from += part) {
    const int n = std::min(part, total - from);
    if (vSent)
      for (int i = from; i < from + n; ++i) vSent->insert(aIDs[size_t(i)]);
    if (!T()->SSR_SetDeviceData(FHost.MachineNumber(), aTable, aRows.mid(from, n).join(QStringLiteral("\r\n")), QString()))
      return false;
    if (vConfirmed)
      for (int i = from; i < from + n; ++i) vConfirmed->insert(aIDs[size_t(i)]);
    if (n < total)
      FHost.DoProgress(from + n, total, kbStatus, true,
                         {aStatus + QStringLiteral(": %1 из %2").arg(from + n).arg(total)});
  }
  return true;
}

bool TZKKeyWriter::SendRows(std::vector<TBulkKey> &keys, const TRowBatch &aBatch) {
  // A refused table write may have taken some rows: which keys the terminal lacks is for the caller
  // to see; the reason is the terminal's.
  FHost.Record().Sent.emplace();
  if (!WriteRows(QStringLiteral("user"), aBatch.Users, aBatch.UserIDs,
                 QStringLiteral("Запись основной информации о ключах в прибор"), &*FHost.Record().Sent,
                 &FHost.Record().Confirmed)) {
    FHost.NoteSilence();
    FHost.Record().Refusal = FHost.TerminalRefusal();
    return false;
  }
  for (const auto &l : aBatch.LeftOut) FHost.LeaveOut(l.first, l.second, 0, 0);
  bool ok = aBatch.AllKeys;
  if (!aBatch.Fingers.isEmpty() &&
      !WriteRows(QStringLiteral("Pers_Biotemplate"), aBatch.Fingers, aBatch.FingerIDs,
                 QStringLiteral("Запись шаблонов отпечатков пальцев в прибор"), nullptr, nullptr)) {
    FHost.NoteSilence();
    const QString why = QStringLiteral("шаблон отпечатка: ") + FHost.TerminalRefusal();
    for (const TBulkKey &p : keys)
      if (!p.Dropped && !p.Key->FingerTemplates().empty()) FHost.Record().KeyFailed(p.Key->ID(), why);
    ok = false;
  }
  WriteOneByOne(aBatch.Faces, QStringLiteral("Запись шаблонов лиц в прибор"), QStringLiteral("шаблонов лиц в прибор"),
                true, ok);
  WriteOneByOne(aBatch.Palms, QStringLiteral("Запись шаблонов ладоней в прибор"),
                QStringLiteral("шаблонов ладоней в прибор"), false, ok);
  // The writes are queued on the way; the terminal has them once it answered the wait.
  if (!T()->WaitFor(0)) {
    FHost.NoteSilence();
    FHost.Record().Refusal = FHost.TerminalRefusal();
    return false;
  }
  return ok;
}

// Faces (aFaces) or palms go one by one, with a count every few.
void TZKKeyWriter::WriteOneByOne(const std::vector<std::pair<int, QString>> &aList, const QString &aTitle,
                                 const QString &aWhat, bool aFaces, bool &vOk) {
  auto write = [&](int aID, const QString &aTemplate) {
    if (!aFaces) return WritePalmTemplate(aID, aTemplate);
    if (FTraits.BinaryFaces) return WriteFaceTemplateBinary(aID, aTemplate);
    if (FTraits.FaceModel) return WriteFaceTemplate(aID, aTemplate);
    return true;
  };
  const int n = int(aList.size());
  if (n > 1) FHost.DoProgress(1, 1, kbStatus, true, {aTitle});
  const int every = n - 1 > 10 ? (n - 1) / 10 : 3;
  for (int i = 0; i < n; ++i) {
    if (!write(aList[size_t(i)].first, aList[size_t(i)].second)) {
      FHost.NoteSilence();
      FHost.DoProgress(0, 0, kbKeyFailed, false, {Num(aList[size_t(i)].first)});
      FHost.Record().KeyFailed(aList[size_t(i)].first, aWhat + QStringLiteral(": ") + FHost.TerminalRefusal());
      vOk = false;
    }
    if (i > 0 && i % every == 0)
      FHost.DoProgress(1, 1, kbStatus, true, {QStringLiteral("Записано %1 из %2 ").arg(i).arg(n - 1) + aWhat});
  }
}

bool TZKKeyWriter::WriteAllKeysBW(std::vector<TBulkKey> &keys) {
  FHost.DebugLog(QStringLiteral("WriteAllKeysBW@"));
  if (keys.empty()) return true;
  if (!FHost.Connected() || !T()) return false;
  struct TIdle {
    TZKKeyWriterHost *D;
    ~TIdle() { D->SetBusy(false); }
  } idle{&FHost};
  WriteWindowsOfKeys(keys, false);
  T()->BeginBatchUpdate(FHost.MachineNumber(), 1);
  bool ok = true;
  if (!WriteBatchOfMainFields(keys, ok)) return false;
  FHost.DoProgress(1, 1, kbStatus, true, {QStringLiteral("Запись основных параметров ключей в прибор")});
  if (!T()->BatchUpdate(FHost.MachineNumber())) {
    FHost.NoteSilence();
    FHost.Record().Refusal = FHost.TerminalRefusal();
    ok = false;
  }
  FHost.DoProgress(1, 1, kbStatus, true, {QStringLiteral("Запись дополнительных параметров ключей в прибор")});
  if (!WriteExtrasOneByOne(keys, ok)) return false;
  return ok;
}

bool TZKKeyWriter::SkippedByBW(const TBulkKey &p) const {
  // A key of the group's type may use any of them; a key whose own type uses none of finger, card
  // and password is not for these terminals.
  const TBIOKey *k = p.Key.get();
  return p.Dropped || (k->AC() != 0 && !FHost.Uses(k, 4) && !FHost.Uses(k, 2) && !FHost.Uses(k, 1));
}

// The user records, cards and fingers into the terminal's batch; false when cancelled.
bool TZKKeyWriter::WriteBatchOfMainFields(std::vector<TBulkKey> &keys, bool &vOk) {
  const int dev = FHost.MachineNumber();
  const bool tft = FHost.IsTFT();
  auto fail = [&](TPending &p, const QString &aWhat) {
    FHost.NoteSilence();
    FHost.DoProgress(0, 0, kbKeyFailed, false, {Num(p.Key->ID())});
    FHost.Record().KeyFailed(p.Key->ID(), aWhat + QStringLiteral(": ") + FHost.TerminalRefusal());
    p.Dropped = true;
    vOk = false;
    T()->DeleteUserInfoEx(dev, p.Key->ID());
  };
  for (TPending &p : keys) {
    if (FHost.CancelOperation()) return false;
    if (SkippedByBW(p)) continue;
    TBIOKey *k = p.Key.get();
    // The card and the finger the key holds go with it (a key of the group's type may use them).
    if ((FHost.Uses(k, 2) || k->Card() > 0) && !T()->SetStrCardNumber(CardText(k))) {
      fail(p, QStringLiteral("карта"));
      continue;
    }
    const bool user = tft ? T()->SSR_SetUserInfo(dev, Num(k->ID()), k->Owner(), k->Passw(), 0, k->EnabledBool())
                          : T()->SetUserInfo(dev, k->ID(), k->Owner(), k->Passw(), 0, k->EnabledBool());
    if (!user) {
      fail(p, QStringLiteral("пользователь"));
      continue;
    }
    // Every finger the key holds.
    const TFingerTemplates keyFingers = k->FingerTemplates();
    bool fingersWritten = !keyFingers.empty();
    for (const auto &f : keyFingers)
      if (fingersWritten && !WriteFingerTemplate(k->ID(), f.second, f.first)) fingersWritten = false;
    if ((FHost.Uses(k, 4) || !keyFingers.empty()) && !fingersWritten) fail(p, QStringLiteral("шаблон отпечатка"));
  }
  return !FHost.CancelOperation();
}

// Windows, identification type and validity, key by key after the batch; false when cancelled or
// a window a key with access needs is missing.
bool TZKKeyWriter::WriteExtrasOneByOne(std::vector<TBulkKey> &keys, bool &vOk) {
  for (TPending &p : keys) {
    if (FHost.CancelOperation()) return false;
    if (SkippedByBW(p)) continue;
    TBIOKey *k = p.Key.get();
    std::unique_ptr<TBIOKey> c;
    int n[3];
    const TWindowsOfKey found = WindowsOfKey(FHost, k, c, n);
    if (found != wkFound) {
      if (found == wkMissing) return false;
      vOk = false;
      continue;
    }
    quint8 reserved = 0;
    auto refused = [&](const char *aWhat) {
      FHost.NoteSilence();
      FHost.Record().KeyFailed(k->ID(), QLatin1String(aWhat) + QStringLiteral(": ") + FHost.TerminalRefusal());
      vOk = false;
    };
    if (FHost.WriteKeyShedule(c.get(), {quint8(n[0]), quint8(n[1]), quint8(n[2])}, true) == 0) refused("окна времени");
    if (!T()->SetUserInfoEx(FHost.MachineNumber(), k->ID(), k->AC(), reserved)) refused("тип идентификации");
    // Dates the route cannot carry are left out, not failed.
    if (FHost.RouteCarries(TZKTransport::crValidity)) {
      if (!WriteUserValidDate(k->ID(), k->Start(), k->Finish())) refused("срок действия");
    } else {
      FHost.LeaveOut(k->ID(), FHost.LeftOutOf(k, true, false, true), 0, 0);
    }
  }
  return true;
}
