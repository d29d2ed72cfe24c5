/*
 * Keeps two lookup tables, verify modes and event codes, and passes decoded events to handlers. An
 * incoming event is looked up by group and then by terminal code; the group's single event object
 * gets the mapped general code, is filled from the incoming event and handed to the handler. That
 * object is reused by the next lookup in the same group, so results must be used or cloned before
 * then. Events also turn to and from text, with a flag set or an ordered field list choosing the
 * fields.
 */
#include "BIOClassesUnt_Events.h"

#include <QRegularExpression>

#include <cmath>

#include "formatsettings.h"

// ------------------------------------------------------------------------------------------------
// TIdentObject

TIdentObject::TIdentObject(qint8 IdtID, const QString &Desc, quint8 GrpID, quint8 GenID, bool inLst)
    : ID(quint8(IdtID)), Description(Desc.left(255)), GroupID(GrpID), inList(inLst), GeneralID(GenID) {}

// IdtID is signed, so codes above 127 arrive as negative numbers and the cast to quint8 in the
// full constructor restores them: 129 comes in as -127 and is stored as 129.
TIdentObject::TIdentObject(qint8 IdtID, const QString &Desc, quint8 GrpID, bool inLst)
    : TIdentObject(IdtID, Desc, GrpID, 0, inLst) {}

TIdentObject::TIdentObject(qint8 IdtID, const QString &Desc, bool inLst) : TIdentObject(IdtID, Desc, 0, 0, inLst) {}

TIdentObject::TIdentObject(qint8 IdtID, const QString &Desc) : TIdentObject(IdtID, Desc, 0, 0, false) {}

// ------------------------------------------------------------------------------------------------
// TIdentTypes

void TIdentTypes::AddItem(quint8 GeneralID, quint8 IdentID, const QString &Description, quint8 GroupID, bool inList) {
  // With iofAll nothing is carried over from an entry already under this GeneralID.
  SetItem(GeneralID, std::make_unique<TIdentObject>(qint8(IdentID), Description, GroupID, GeneralID, inList),
          TIdentObjectFlags{iofAll});
}

// A null IdentObj leaves the table as it was. Otherwise the passed object becomes the entry, and
// the object it replaces is destroyed, so pointers that GetItem or toList gave out for this code
// must not be used afterwards.
void TIdentTypes::SetItem(quint8 GeneralID, std::unique_ptr<TIdentObject> IdentObj, const TIdentObjectFlags &IdentFlags) {
  if (!IdentObj) return;
  auto it = FItems.find(GeneralID);
  if (it != FItems.end() && !IdentFlags.Contains(iofAll)) {
    // The old object is still owned by the map here; its fields have to be taken before the
    // assignment at the end destroys it.
    const TIdentObject *old = it->second.get();
    if (!IdentFlags.Contains(iofID)) IdentObj->ID = old->ID;
    if (!IdentFlags.Contains(iofDescription)) IdentObj->Description = old->Description;
    if (!IdentFlags.Contains(iofGroupID)) IdentObj->GroupID = old->GroupID;
    if (!IdentFlags.Contains(iofInList)) IdentObj->inList = old->inList;
  }
  // The key wins over whatever GeneralID the object was built with, which keeps toSetOf in step
  // with the map.
  IdentObj->GeneralID = GeneralID;
  FItems[GeneralID] = std::move(IdentObj);
}

// Puts a new object in place instead of changing ID on the old one, so earlier pointers to this
// entry become invalid although only the code differs.
void TIdentTypes::SetItem(quint8 GeneralID, quint8 Value) {
  auto it = FItems.find(GeneralID);
  std::unique_ptr<TIdentObject> entry;
  if (it != FItems.end()) {
    const TIdentObject *old = it->second.get();
    entry = std::make_unique<TIdentObject>(qint8(Value), old->Description, old->GroupID, GeneralID, old->inList);
  } else {
    entry = std::make_unique<TIdentObject>(qint8(Value), QString::number(GeneralID), 0, GeneralID, false);
  }
  FItems[GeneralID] = std::move(entry);
}

void TIdentTypes::DeleteItem(quint8 GeneralID) { FItems.erase(GeneralID); }

void TIdentTypes::DeleteItems(const std::vector<quint8> &GeneralIDs) {
  for (quint8 g : GeneralIDs) DeleteItem(g);
}

TIdentObject *TIdentTypes::GetItem(quint8 GeneralID) const {
  auto it = FItems.find(GeneralID);
  return it == FItems.end() ? nullptr : it->second.get();
}

TIdentObject *TIdentTypes::GetItemByAC(quint8 IdentID) const {
  for (const auto &[key, obj] : FItems)
    if (obj->ID == IdentID) return obj.get();
  return nullptr;
}

TIdentObject *TIdentTypes::GetItem(const TIdentObject *IdentObj, const TIdentObjectFlags &IdentFlags) const {
  if (!IdentObj) return nullptr;
  for (const auto &[key, obj] : FItems) {
    bool match;
    // iofAll overrides the other flags. With an empty flag set each condition below passes, so the
    // first entry of the table is returned.
    if (IdentFlags.Contains(iofAll))
      match = obj->ID == IdentObj->ID && obj->Description == IdentObj->Description &&
              obj->GroupID == IdentObj->GroupID && obj->inList == IdentObj->inList;
    else
      match = (!IdentFlags.Contains(iofID) || obj->ID == IdentObj->ID) &&
              (!IdentFlags.Contains(iofDescription) || obj->Description == IdentObj->Description) &&
              (!IdentFlags.Contains(iofGroupID) || obj->GroupID == IdentObj->GroupID) &&
              (!IdentFlags.Contains(iofInList) || obj->inList == IdentObj->inList);
    if (match) return obj.get();
  }
  return nullptr;
}

quint8 TIdentTypes::toList(TStringList *Lst, bool showNotInList) const {
  if (!Lst) return 0;
  quint8 n = 0;
  for (const auto &[key, obj] : FItems) {
    if (!showNotInList && !obj->inList) continue;
    Lst->AddObject(obj->Description, obj.get());
    ++n;
  }
  return n;
}

// The test is for a full mask, not an overlap. An entry with mask 5 (password and finger) is found
// for groupID 4, since 5 & 4 = 4, but not for 6, since 5 & 6 = 4.
TIdentSetOfGroup TIdentTypes::toSetOf(quint8 groupID) const {
  TIdentSetOfGroup r;
  for (const auto &[key, obj] : FItems)
    if ((obj->GroupID & groupID) == groupID) r.set(obj->GeneralID);
  return r;
}

// Unites the sets of the single masks: {1, 2} gives modes with a password or a card, while
// toSetOf(3) asks for both in one mode. An empty list gives an empty set.
TIdentSetOfGroup TIdentTypes::toSetOf(const std::vector<quint8> &groupID) const {
  TIdentSetOfGroup r;
  for (quint8 g : groupID) r |= toSetOf(g);
  return r;
}

// ------------------------------------------------------------------------------------------------
// TBIOEvent

std::unique_ptr<TBIOEvent> TBIOEvent::CreateEvent(int DeviceID, int GeneralID, int KeyID, TDateTime EventTime) {
  // Group and terminal code stay 0 here. Prepare looks events up by those two, so they must be set
  // before the event is passed to AddEvent, AddOperation or AddAccess.
  auto e = std::make_unique<TBIOEvent>();
  e->FDeviceID = DeviceID;
  e->FGeneralID = GeneralID;
  e->FKeyID = KeyID;
  e->FEventTime = EventTime;
  return e;
}

// The limits are day numbers counted from 30-12-1899: -693593 is 01-01-0001, and 2958466 is the
// day after 31-12-9999, hence the exclusive upper bound.
QString TBIOEvent::TimeText(TDateTime aTime) {
  // Years 1 to 9999 decode; anything else (and NaN) does not.
  if (!std::isfinite(aTime) || aTime < -693593.0 || aTime >= 2958466.0) return QStringLiteral("время_неизвестно");
  return FormatDateTime(QStringLiteral("dd-mm-yyyy-hh:nn:ss"), aTime);
}

// The time of day may be missing, and so may its seconds: "05-03-2024 08:15" reads as 08:15:00,
// because the empty sixth capture converts to 0. A space or a hyphen may stand before the hour. On
// failure vTime keeps its old value.
bool TBIOEvent::ParseTimeText(const QString &aText, TDateTime &vTime) {
  static const QRegularExpression re(
      QStringLiteral("^\\s*(\\d{1,2})-(\\d{1,2})-(\\d{1,4})(?:[- ](\\d{1,2}):(\\d{1,2})(?::(\\d{1,2}))?)?\\s*$"));
  const QRegularExpressionMatch m = re.match(aText);
  if (!m.hasMatch()) return false;
  TDateTime d = 0, t = 0;
  if (!TryEncodeDate(m.captured(3).toInt(), m.captured(2).toInt(), m.captured(1).toInt(), d)) return false;
  if (m.capturedLength(4) > 0 &&
      !TryEncodeTime(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(), 0, t))
    return false;
  // In a TDateTime the fraction counts forward within the day even when the day number is
  // negative. Day -2 at 06:00 is therefore -2.25; adding 0.25 would give -1.75, which is 18:00 on
  // day -1.
  vTime = d >= 0 ? d + t : d - t;
  return true;
}

QString TBIOEvent::AsString(const TBIOEventFlags &thatReturns, const QStringList &separators) const {
  const bool all = thatReturns.Contains(befAll);
  QStringList texts;
  if (all || thatReturns.Contains(befGrpID)) texts << QString::number(FEventGroupID);
  if (all || thatReturns.Contains(befGenID)) texts << QString::number(FGeneralID);
  if (all || thatReturns.Contains(befEvtID)) texts << QString::number(FEventID);
  if (all || thatReturns.Contains(befDevID)) texts << QString::number(FDeviceID);
  if (all || thatReturns.Contains(befKeyID)) texts << QString::number(FKeyID);
  if (all || thatReturns.Contains(befTime)) texts << TimeText(FEventTime);
  if (all || thatReturns.Contains(befMess)) texts << FEventMes;
  if (all || thatReturns.Contains(befKind)) texts << QString::number(FKind);
  if (texts.isEmpty()) return QString();
  const int n = int(separators.size());
  QString r;
  int used = 0;
  for (const QString &t : texts) {
    // A separator goes before each text, the first one included. With "[", "|", "]" and the texts
    // 5 and 7 this loop builds "[5|7".
    if (n > 0) r += separators[used % n];
    r += t;
    ++used;
  }
  // Closes a cycle that was begun. In the example used is 2 and n is 3, so "]" is added and the
  // result is "[5|7]". After three texts used % n is 0 and nothing is added.
  if (n > 0)
    for (int i = used % n; i != 0 && i < n; ++i) r += separators[i];
  return r;
}

// Fields whose flags are absent keep their values, which is how Prepare protects the mapped
// general code. A null Source changes nothing.
void TBIOEvent::CopyProps(const TBIOEvent *Source, const TBIOEventFlags &thatCopys) {
  if (!Source) return;
  const bool all = thatCopys.Contains(befAll);
  if (all || thatCopys.Contains(befGrpID)) FEventGroupID = Source->FEventGroupID;
  if (all || thatCopys.Contains(befGenID)) FGeneralID = Source->FGeneralID;
  if (all || thatCopys.Contains(befEvtID)) FEventID = Source->FEventID;
  if (all || thatCopys.Contains(befDevID)) FDeviceID = Source->FDeviceID;
  if (all || thatCopys.Contains(befKeyID)) FKeyID = Source->FKeyID;
  if (all || thatCopys.Contains(befTime)) FEventTime = Source->FEventTime;
  if (all || thatCopys.Contains(befMess)) FEventMes = Source->FEventMes;
  if (all || thatCopys.Contains(befKind)) FKind = Source->FKind;
}

bool TBIOEvent::EqualProps(const TBIOEvent *Source, const TBIOEventFlags &thatEqual) const {
  if (!Source) return false;
  const bool all = thatEqual.Contains(befAll);
  // Each line reads "not selected, or equal", so an empty flag set gives true for a non-null
  // Source. Times are compared exactly as floating-point numbers, without tolerance.
  return (!(all || thatEqual.Contains(befGrpID)) || FEventGroupID == Source->FEventGroupID) &&
         (!(all || thatEqual.Contains(befGenID)) || FGeneralID == Source->FGeneralID) &&
         (!(all || thatEqual.Contains(befEvtID)) || FEventID == Source->FEventID) &&
         (!(all || thatEqual.Contains(befDevID)) || FDeviceID == Source->FDeviceID) &&
         (!(all || thatEqual.Contains(befKeyID)) || FKeyID == Source->FKeyID) &&
         (!(all || thatEqual.Contains(befTime)) || FEventTime == Source->FEventTime) &&
         (!(all || thatEqual.Contains(befMess)) || FEventMes == Source->FEventMes) &&
         (!(all || thatEqual.Contains(befKind)) || FKind == Source->FKind);
}

// Builds a plain TBIOEvent. A subclass with fields of its own has to override this, or its clones
// lose them.
std::unique_ptr<TBIOEvent> TBIOEvent::Clone() const {
  auto e = std::make_unique<TBIOEvent>();
  e->CopyProps(this, TBIOEventFlags{befAll});
  return e;
}

void TBIOEvent::FromString(const QString &inputString, const std::vector<TBIOEventFlag> &fields, QChar Separator) {
  if (Separator.unicode() == 0 || inputString.trimmed().isEmpty() || fields.empty()) return;
  // Pieces are matched to fields by position after the empty ones are gone: "5;;7" gives two
  // pieces, and 7 goes to the second field. An empty piece therefore cannot stand for a missing
  // value. The separator must not occur in the time text or the message, or they would be cut.
  const QStringList pieces = inputString.split(Separator, Qt::SkipEmptyParts);
  // Fields beyond the last piece keep their values and surplus pieces are ignored.
  for (size_t i = 0; i < fields.size() && i < size_t(pieces.size()); ++i) {
    const QString &p = pieces[qsizetype(i)];
    switch (fields[i]) {
    case befGrpID:
      FEventGroupID = SysUtils::StrToIntDef(p, 0);
      break;
    case befGenID:
      FGeneralID = SysUtils::StrToIntDef(p, 0);
      break;
    case befEvtID:
      FEventID = SysUtils::StrToIntDef(p, 0);
      break;
    case befDevID:
      FDeviceID = SysUtils::StrToIntDef(p, 0);
      break;
    case befKeyID:
      FKeyID = SysUtils::StrToIntDef(p, 0);
      break;
    case befKind:
      FKind = SysUtils::StrToIntDef(p, 0);
      break;
    case befTime: {
      TDateTime t = 0;
      // Text that does not parse, such as the unknown-time text TimeText writes, resets the time
      // to 0 instead of keeping the old one.
      FEventTime = ParseTimeText(p, t) ? t : 0;
      break;
    }
    case befMess:
      FEventMes = p;
      break;
    // befAll names no single field, but its piece is still used up.
    case befAll:
      break;
    }
  }
}

// ------------------------------------------------------------------------------------------------
// TBIOEventGroup

TBIOEventGroup::TBIOEventGroup(int aGroupID) : FEvent(std::make_unique<TBIOEvent>()) {
  FEvent->SetEventGroupID(aGroupID);
}

// The callback flag belongs to the general code, not to the terminal code. After AddItem(1, 10,
// true), AddItem(2, 10, false) also stops callbacks for terminal code 1. Adding a terminal code
// again remaps it.
void TBIOEventGroup::AddItem(int EventID, int GeneralID, bool UseCallback) {
  FGenerals[EventID] = GeneralID;
  FExceptions[GeneralID] = UseCallback;
}

void TBIOEventGroup::AddItem(const std::vector<int> &EventIDs, int GeneralID, bool UseCallback) {
  for (int e : EventIDs) FGenerals[e] = GeneralID;
  FExceptions[GeneralID] = UseCallback;
}

// Only the two codes of the shared event change; device, key, time and message remain from its
// previous use until CopyProps overwrites them.
TBIOEvent *TBIOEventGroup::GetItemByEventID(int EventID) {
  auto it = FGenerals.find(EventID);
  if (it == FGenerals.end()) return nullptr;
  FEvent->SetEventID(EventID);
  FEvent->SetGeneralID(it->second);
  return FEvent.get();
}

TBIOEvent *TBIOEventGroup::GetItem(int EventID, int GeneralID) {
  auto it = FGenerals.find(EventID);
  // The mapping is checked before the shared event is touched, so a mismatch leaves it unchanged.
  if (it == FGenerals.end() || it->second != GeneralID) return nullptr;
  return GetItemByEventID(EventID);
}

TBIOEvent *TBIOEventGroup::GetItemByGeneralID(int GeneralID) {
  for (const auto &[eventID, general] : FGenerals)
    if (general == GeneralID) return GetItemByEventID(eventID);
  return nullptr;
}

// A general code that AddItem has not registered is ignored, so a flag cannot be created here.
void TBIOEventGroup::SetUseCallback(int GeneralID, bool Value) {
  auto it = FExceptions.find(GeneralID);
  if (it != FExceptions.end()) it->second = Value;
}

bool TBIOEventGroup::UseCallback(int GeneralID, bool &vValue) const {
  auto it = FExceptions.find(GeneralID);
  if (it == FExceptions.end()) return false;
  vValue = it->second;
  return true;
}

// ------------------------------------------------------------------------------------------------
// TBIOEvents

TBIOEvents::TBIOEvents() : FLastEvent(std::make_unique<TBIOEvent>()) {}

TBIOEventGroup *TBIOEvents::Group(int EventGroup) const {
  auto it = FGroups.find(EventGroup);
  return it == FGroups.end() ? nullptr : it->second.get();
}

void TBIOEvents::AddItem(int EventID, int GeneralID, int EventGroup, bool UseCallback) {
  // Indexing creates an empty slot for a new group number, which the next line fills; Group then
  // finds a real object.
  auto &g = FGroups[EventGroup];
  if (!g) g = std::make_unique<TBIOEventGroup>(EventGroup);
  g->AddItem(EventID, GeneralID, UseCallback);
}

void TBIOEvents::AddItem(const std::vector<int> &EventIDs, int GeneralID, int EventGroup, bool UseCallback) {
  auto &g = FGroups[EventGroup];
  if (!g) g = std::make_unique<TBIOEventGroup>(EventGroup);
  g->AddItem(EventIDs, GeneralID, UseCallback);
}

TBIOEvent *TBIOEvents::GetItem(int EventID, int GeneralID, int EventGroup) {
  TBIOEventGroup *g = Group(EventGroup);
  return g ? g->GetItem(EventID, GeneralID) : nullptr;
}

TBIOEvent *TBIOEvents::GetItemByEventID(int EventID, int EventGroup) {
  TBIOEventGroup *g = Group(EventGroup);
  return g ? g->GetItemByEventID(EventID) : nullptr;
}

TBIOEvent *TBIOEvents::GetItemByGeneralID(int GeneralID, int EventGroup) {
  TBIOEventGroup *g = Group(EventGroup);
  return g ? g->GetItemByGeneralID(GeneralID) : nullptr;
}

void TBIOEvents::SetUseCallback(int EventGroup, int GeneralID, bool Value) {
  if (TBIOEventGroup *g = Group(EventGroup)) g->SetUseCallback(GeneralID, Value);
}

// Returns an event only when its group and terminal code are registered, the general code's flag
// is on and a handler is set. The result still belongs to the group.
TBIOEvent *TBIOEvents::Prepare(const TBIOEvent *BioEvent, const TBIOEventData &aHandler) {
  if (!BioEvent) return nullptr;
  TBIOEventGroup *g = Group(BioEvent->EventGroupID());
  if (!g) return nullptr;
  TBIOEvent *found = g->GetItemByEventID(BioEvent->EventID());
  if (!found) return nullptr;
  bool use = false;
  // The handler is tested here because calling an empty std::function throws.
  if (!g->UseCallback(found->GeneralID(), use) || !use || !aHandler) return nullptr;
  // befGenID is left out on purpose: GetItemByEventID has just set the mapped code, and copying
  // the incoming one, or using befAll, would overwrite it.
  found->CopyProps(BioEvent, TBIOEventFlags{befGrpID, befEvtID, befDevID, befKeyID, befTime, befMess, befKind});
  return found;
}

void TBIOEvents::AddEvent(const TBIOEvent *BioEvent) {
  TBIOEvent *e = Prepare(BioEvent, OnEvent);
  if (!e) return;
  // The handler runs before LastEvent changes, so inside it LastEvent is still the previous event.
  // Changes the handler makes to the event end up in the new LastEvent.
  OnEvent(e);
  // A clone is needed because the next lookup in the group rewrites e.
  FLastEvent = e->Clone();
}

// Operations and accesses pass the same checks as events but leave LastEvent alone.
void TBIOEvents::AddOperation(const TBIOEvent *BioEvent) {
  if (TBIOEvent *e = Prepare(BioEvent, OnOperation)) OnOperation(e);
}

void TBIOEvents::AddAccess(const TBIOEvent *BioEvent) {
  if (TBIOEvent *e = Prepare(BioEvent, OnAccess)) OnAccess(e);
}
