#pragma once
// Two tables a terminal model fills once in its constructor: the identification (verify) modes it
// supports, and how its own event codes map to the system's general event codes per event group,
// with the handlers that receive them. Both iterate in ascending key order, so the first match of
// a search is the one with the lowest key.
#include <QObject>
#include <QString>
#include <QStringList>

#include <bitset>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "BIOClassesUnt_Types.h"
#include "stringlist.h"

// ------------------------------------------------------------------------------------------------
// Identification types

// One verify mode: the terminal's code (the access combination of a key, 128..165), the display
// name, the mask of credentials it needs (1 password, 2 card, 4 finger, 8 face, 16 palm, 32 QR),
// whether selection lists offer it, and the system's code (its key in TIdentTypes).
class TIdentObject : public QObject {
  Q_OBJECT
public:
  TIdentObject(qint8 IdtID, const QString &Desc, quint8 GrpID, quint8 GenID, bool inLst);
  TIdentObject(qint8 IdtID, const QString &Desc, quint8 GrpID, bool inLst);
  TIdentObject(qint8 IdtID, const QString &Desc, bool inLst);
  TIdentObject(qint8 IdtID, const QString &Desc);

  quint8 ID = 0;
  QString Description; // at most 255 characters
  quint8 GroupID = 0;
  bool inList = false;
  quint8 GeneralID = 0;
};

enum TIdentObjectFlag { iofAll, iofID, iofDescription, iofGroupID, iofInList };
using TIdentObjectFlags = TEnumSet<TIdentObjectFlag>;
// A set of GeneralIDs.
using TIdentSetOfGroup = std::bitset<256>;

class TIdentTypes {
public:
  TIdentTypes() = default;
  TIdentTypes(const TIdentTypes &) = delete;
  TIdentTypes &operator=(const TIdentTypes &) = delete;

  void AddItem(quint8 GeneralID, quint8 IdentID, const QString &Description, quint8 GroupID, bool inList);
  // Stores IdentObj under GeneralID (the table owns it). Without iofAll, the fields whose flags are
  // absent come from the entry it replaces.
  void SetItem(quint8 GeneralID, std::unique_ptr<TIdentObject> IdentObj, const TIdentObjectFlags &IdentFlags);
  // Sets the terminal code of an entry, creating one (description = the decimal GeneralID) when
  // there is none.
  void SetItem(quint8 GeneralID, quint8 Value);
  void DeleteItem(quint8 GeneralID);
  void DeleteItems(const std::vector<quint8> &GeneralIDs);
  TIdentObject *GetItem(quint8 GeneralID) const;
  // The first entry whose terminal code is IdentID; nullptr when none.
  TIdentObject *GetItemByAC(quint8 IdentID) const;
  // The first entry matching IdentObj: all four fields with iofAll, else the flagged ones.
  TIdentObject *GetItem(const TIdentObject *IdentObj, const TIdentObjectFlags &IdentFlags) const;
  // Descriptions with their entries as objects (the list must not own them); the number added.
  quint8 toList(TStringList *Lst, bool showNotInList) const;
  // GeneralIDs of the entries whose mask holds every bit of groupID (0: every entry).
  TIdentSetOfGroup toSetOf(quint8 groupID) const;
  TIdentSetOfGroup toSetOf(const std::vector<quint8> &groupID) const;

  int Count() const { return int(FItems.size()); }
  const std::map<quint8, std::unique_ptr<TIdentObject>> &Items() const { return FItems; }

private:
  std::map<quint8, std::unique_ptr<TIdentObject>> FItems;
};

// ------------------------------------------------------------------------------------------------
// Events

enum TBIOEventFlag { befAll, befGrpID, befGenID, befEvtID, befDevID, befKeyID, befTime, befMess, befKind };
using TBIOEventFlags = TEnumSet<TBIOEventFlag>;

class TBIOEvent {
public:
  TBIOEvent() = default;
  // DeviceID, GeneralID, KeyID and EventTime set, everything else zero.
  static std::unique_ptr<TBIOEvent> CreateEvent(int DeviceID, int GeneralID, int KeyID, TDateTime EventTime);
  virtual ~TBIOEvent() = default;

  // The selected fields (all with befAll: group, general code, event code, device, key, time
  // text, message, kind), each after the next separator of the list, cycling; separators the
  // last field did not reach are appended in order.
  virtual QString AsString(const TBIOEventFlags &thatReturns, const QStringList &separators) const;
  virtual void CopyProps(const TBIOEvent *Source, const TBIOEventFlags &thatCopys);
  virtual bool EqualProps(const TBIOEvent *Source, const TBIOEventFlags &thatEqual) const;
  virtual std::unique_ptr<TBIOEvent> Clone() const;
  // Splits at Separator (empty pieces dropped) and reads the pieces into the listed fields in order.
  void FromString(const QString &inputString, const std::vector<TBIOEventFlag> &fields, QChar Separator);

  // "dd-mm-yyyy-hh:nn:ss", or "время_неизвестно" when the time cannot be decoded.
  static QString TimeText(TDateTime aTime);
  // Reads the time text; false when it does not read.
  static bool ParseTimeText(const QString &aText, TDateTime &vTime);

  int EventGroupID() const { return FEventGroupID; }
  void SetEventGroupID(int Value) { FEventGroupID = Value; }
  int GeneralID() const { return FGeneralID; }
  void SetGeneralID(int Value) { FGeneralID = Value; }
  int EventID() const { return FEventID; }
  void SetEventID(int Value) { FEventID = Value; }
  int DeviceID() const { return FDeviceID; }
  void SetDeviceID(int Value) { FDeviceID = Value; }
  TDateTime EventTime() const { return FEventTime; }
  void SetEventTime(TDateTime Value) { FEventTime = Value; }
  int KeyID() const { return FKeyID; }
  void SetKeyID(int Value) { FKeyID = Value; }
  QString EventMes() const { return FEventMes; }
  void SetEventMes(const QString &Value) { FEventMes = Value; }
  int Kind() const { return FKind; }
  void SetKind(int Value) { FKind = Value; }

protected:
  int FEventGroupID = 0;
  int FGeneralID = 0;
  int FEventID = 0;
  int FDeviceID = 0;
  TDateTime FEventTime = 0;
  int FKeyID = 0;
  QString FEventMes;
  int FKind = 0;
};

using TBIOEventData = std::function<void(TBIOEvent *BioEvent)>;

// The terminal codes of one event group. Lookups answer with the group's one event object, so a
// caller that keeps an event keeps a Clone.
class TBIOEventGroup {
public:
  explicit TBIOEventGroup(int aGroupID);

  void AddItem(int EventID, int GeneralID, bool UseCallback);
  void AddItem(const std::vector<int> &EventIDs, int GeneralID, bool UseCallback);
  TBIOEvent *GetItemByEventID(int EventID);
  TBIOEvent *GetItem(int EventID, int GeneralID);
  TBIOEvent *GetItemByGeneralID(int GeneralID);
  void SetUseCallback(int GeneralID, bool Value);
  // Whether the general code has a flag, and the flag.
  bool UseCallback(int GeneralID, bool &vValue) const;
  TBIOEvent *Event() const { return FEvent.get(); }

private:
  std::unique_ptr<TBIOEvent> FEvent;
  std::map<int, int> FGenerals;    // terminal code -> general code
  std::map<int, bool> FExceptions; // general code -> handlers called
};

class TBIOEvents {
public:
  TBIOEvents();
  TBIOEvents(const TBIOEvents &) = delete;
  TBIOEvents &operator=(const TBIOEvents &) = delete;

  void AddItem(int EventID, int GeneralID, int EventGroup, bool UseCallback);
  void AddItem(const std::vector<int> &EventIDs, int GeneralID, int EventGroup, bool UseCallback);
  TBIOEvent *GetItem(int EventID, int GeneralID, int EventGroup);
  TBIOEvent *GetItemByEventID(int EventID, int EventGroup);
  TBIOEvent *GetItemByGeneralID(int GeneralID, int EventGroup);
  void SetUseCallback(int EventGroup, int GeneralID, bool Value);
  TBIOEventGroup *Group(int EventGroup) const;

  // Dispatch of one decoded event to OnEvent (which also keeps LastEvent), OnOperation, OnAccess.
  void AddEvent(const TBIOEvent *BioEvent);
  void AddOperation(const TBIOEvent *BioEvent);
  void AddAccess(const TBIOEvent *BioEvent);

  TBIOEventData OnEvent;
  TBIOEventData OnOperation;
  TBIOEventData OnAccess;
  TBIOEvent *LastEvent() const { return FLastEvent.get(); }
  bool ReadOperationsWihtoutDecode() const { return FReadWihtoutDecode; }
  void SetReadOperationsWihtoutDecode(bool Value) { FReadWihtoutDecode = Value; }
  bool ReadOperationsOnlyAccess() const { return FReadOnlyAccess; }
  void SetReadOperationsOnlyAccess(bool Value) { FReadOnlyAccess = Value; }
  bool ClearOperationAfterRead() const { return FClearOperationAfterRead; }
  void SetClearOperationAfterRead(bool Value) { FClearOperationAfterRead = Value; }

private:
  // The group's event object filled from BioEvent with the mapped general code, when a handler
  // is to receive it; nullptr otherwise.
  TBIOEvent *Prepare(const TBIOEvent *BioEvent, const TBIOEventData &aHandler);

  std::map<int, std::unique_ptr<TBIOEventGroup>> FGroups;
  std::unique_ptr<TBIOEvent> FLastEvent;
  bool FReadWihtoutDecode = false;
  bool FReadOnlyAccess = false;
  bool FClearOperationAfterRead = false;
};
