#pragma once
// One user of a terminal (a key): identity, validity, credentials and time-window slots, with
// the setter rules (password and card normalisation, template hashes, the credential flags of an
// access combination), the generic operations that work through the published properties (copy,
// compare, empty, the '@'-separated text form) and the packed records.
//
// TBIOKey publishes no property itself; the driver's key classes publish their selection
// (ZKTecoDeviceUnt_Keys.h), and the text form, the records and the key cache go by those names.
// Every key class declares a Q_INVOKABLE parameterless constructor, so that a key of the same
// class can be made from any key (NewOfSameClass).
#include <QMetaProperty>
#include <QObject>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>

#include "BIOClassesUnt_Types.h"

// Every finger template of a user by the terminal's finger number: 0 to 9, and a duress finger
// (one that raises the duress alarm when it is used) as its number + 16, 16 to 25, as the
// access-control terminals count them.
using TFingerTemplates = std::map<int, QString>;

class TBIOKey : public QObject {
  Q_OBJECT
public:
  Q_INVOKABLE TBIOKey();
  ~TBIOKey() override;

  TBIOKey(const TBIOKey &) = delete;
  TBIOKey &operator=(const TBIOKey &) = delete;

  // A new key of this object's run-time class (its parameterless constructor).
  std::unique_ptr<TBIOKey> NewOfSameClass() const;

  // --- properties
  int ID() const { return FID; }
  void SetID(int Value) { FID = Value; }
  int GType() const { return FGType; }
  void SetGType(int Value) { FGType = Value; }
  QString Name() const { return FName; }
  void SetName(const QString &Value);
  QString Owner() const { return FName; }
  void SetOwner(const QString &Value) { SetName(Value); }
  bool EnabledBool() const { return FEnabled; }
  void SetEnabledBool(bool Value) { FEnabled = Value; }
  int Enabled() const { return FEnabled ? 1 : 0; }
  void SetEnabled(int Value) { FEnabled = Value != 0; }
  int KeyLevel() const { return FKeyLevel; }
  void SetKeyLevel(int Value) { FKeyLevel = Value; }
  int Level() const { return FKeyLevel; }
  void SetLevel(int Value) { FKeyLevel = Value; }
  TDateTime StartTime() const { return FStartTime; }
  void SetStartTime(TDateTime Value) { FStartTime = Value; }
  TDateTime Start() const { return FStartTime; }
  void SetStart(TDateTime Value) { FStartTime = Value; }
  TDateTime EndTime() const { return FEndTime; }
  void SetEndTime(TDateTime Value) { FEndTime = Value; }
  TDateTime Finish() const { return FEndTime; }
  void SetFinish(TDateTime Value) { FEndTime = Value; }
  QString CodePassw() const { return FCodePassw; }
  // Trimmed; empty unless it reads as a non-negative 32-bit decimal number; at most 8 characters.
  void SetCodePassw(const QString &Value);
  QString Passw() const { return FCodePassw; }
  void SetPassw(const QString &Value) { SetCodePassw(Value); }
  QString CodeCard() const { return FCodeCard; }
  // Trimmed; "0" is stored as empty.
  void SetCodeCard(const QString &Value);
  // The card text as a number (0 when empty or not a number); 0 is stored as empty text.
  qint64 Card() const;
  void SetCard(qint64 Value);
  quint8 AccessCombination() const { return FAccessCombination; }
  // Stores the code and sets the Biometric flags it implies.
  void SetAccessCombination(quint8 Value);
  quint8 AC() const { return FAccessCombination; }
  void SetAC(quint8 Value) { SetAccessCombination(Value); }
  int IdGroup() const { return FidGroup; }
  void SetIdGroup(int Value) { FidGroup = Value; }
  // Templates: trimmed; the matching hash is 0 for an empty text, else the CRC-32 of its bytes.
  QString Finger() const { return FFingerTemplate; }
  void SetFinger(const QString &Value);
  QString Face() const { return FFaceTemplate; }
  void SetFace(const QString &Value);
  QString Palm() const { return FPalmTemplate; }
  void SetPalm(const QString &Value);
  // Every finger the user has, as text: "number:template" joined by ";", by number. Empty when the
  // user has no finger but finger 0 as Finger has it; otherwise it holds finger 0 too.
  // Entries that are no finger (a number out of range, an empty template, one with a separator or
  // a blank in it) are dropped.
  QString Fingers() const { return FFingers; }
  void SetFingers(const QString &Value);
  // The user's fingers: those of Fingers, with Finger as finger 0 when it is none of them (Finger
  // alone: finger 0).
  TFingerTemplates FingerTemplates() const;
  // Sets both: Finger becomes finger 0 (the lowest number when there is none), Fingers the rest
  // as above.
  void SetFingerTemplates(const TFingerTemplates &aFingers);
  static bool IsFingerNumber(int aNumber) { return (aNumber >= 0 && aNumber <= 9) || (aNumber >= 16 && aNumber <= 25); }
  static QString FingersText(const TFingerTemplates &aFingers);
  static TFingerTemplates FingersOfText(const QString &aText);
  qint64 FingerHash() const { return FFingerHash; }
  void SetFingerHash(qint64 Value) { FFingerHash = Value; }
  qint64 FaceHash() const { return FFaceHash; }
  void SetFaceHash(qint64 Value) { FFaceHash = Value; }
  qint64 PalmHash() const { return FPalmHash; }
  void SetPalmHash(qint64 Value) { FPalmHash = Value; }
  bool Deleted() const { return FDeleted; }
  void SetDeleted(bool Value) { FDeleted = Value; }
  TAccessCombination Biometric() const { return FBiometric; }
  QString Hash() { return GetHash(); }
  quint8 ShedulesCount() const { return quint8(FShedules.size()); }
  // A non-zero count resizes the slots (existing ones keep their masks); 0 changes nothing.
  void SetShedulesCount(quint8 Value);

  // --- virtual operations
  // The change hash; empty here, the driver's key class computes it.
  virtual QString GetHash();
  // False when idx is not below ShedulesCount; an empty value stores the deny mask.
  virtual bool SetShedule(quint8 idx, const QString &Value);
  // The slot's mask; the deny mask for an index out of range.
  virtual QString GetShedule(quint8 idx) const;
  // Every published property of Source's class that this key has and can write.
  virtual void CopyValue(const TBIOKey *Source);
  // Only the named properties (all with an empty list).
  virtual void CopyValue(const TBIOKey *Source, const QStringList &props);
  // False for an empty list, else whether no named property that both have differs.
  virtual bool EqualValue(const TBIOKey *Source, const QStringList &props) const;
  // As EqualValue, but an empty list gives true.
  virtual bool EqualValueOr(const TBIOKey *Source, const QStringList &props) const;
  // The fixed-position text reader of the driver's key classes; false here.
  virtual bool FromText(const QString &sKey);

  // --- what only some key classes carry: a special QR code with its expiry, an alcohol check
  // before access, the number the terminal gives the user on its Wiegand output. Whether this
  // key's class carries each; a key that does not reads 0 or empty and ignores a write.
  virtual bool HasSpecialQR() const { return false; }
  virtual QString SpQRCode() const { return {}; }
  virtual void SetSpQRCode(const QString &) {}
  virtual TDateTime ExpDateTimeSpQRCode() const { return 0; }
  virtual void SetExpDateTimeSpQRCode(TDateTime) {}
  virtual bool HasAlcoholCheck() const { return false; }
  virtual int AlcoholCheck() const { return 0; }
  virtual void SetAlcoholCheck(int) {}
  virtual bool HasWiegandCode() const { return false; }
  // 0 or less: not yet assigned.
  virtual qint64 WiegandCode() const { return 0; }
  virtual void SetWiegandCode(qint64) {}

  // --- further operations
  // Repeated slots (j > i with the mask of i) and then empty slots become Invalidator.
  void InvalidateShedules(const QString &Invalidator);
  // The published property names joined by "@".
  QString PropInfoAsText() const;
  // The key line: an empty first slot becomes the always mask and other empty slots the deny
  // mask, then every published property's value and "@".
  QString AsText();
  // Only the named properties, in that order, without the final "@"; all with an empty list.
  QString AsText(const QStringList &Order);
  // Reads a key line with the field names of its header. False for no names, no values, or a
  // value count that differs from the name count (nothing is set then). A value that cannot be
  // converted throws EConvertError (the properties before it are set).
  bool FromText(const QString &sKey, const QStringList &props);
  TBIOKeyRec ToKeyRec() const;
  void FromKeyRec(const TBIOKeyRec &KR);
  // Clears every writable published property: numbers to 0, texts to empty.
  void Empty();

  // The pieces of a key line: split at "@"; a final "@" adds no empty piece.
  static QStringList SplitKeyLine(const QString &aLine);

protected:
  bool FDeleted = false;
  int FID = 0;
  int FGType = 0;
  QString FName;
  bool FEnabled = false;
  int FKeyLevel = 0;
  TDateTime FStartTime = 0;
  TDateTime FEndTime = 0;
  QString FFingerTemplate;
  QString FFaceTemplate;
  QString FPalmTemplate;
  QString FFingers;
  QString FCodePassw;
  QString FCodeCard;
  quint8 FAccessCombination = 0;
  int FidGroup = -1;
  QStringList FShedules;
  qint64 FFingerHash = 0;
  qint64 FFaceHash = 0;
  qint64 FPalmHash = 0;
  TAccessCombination FBiometric;
};

// The value of a published property as the key text form writes it: integers in decimal,
// floating point in the general format of the regional settings, texts as they are. False for
// any other kind (nothing is written for it).
bool PropertyValueToText(const QObject *aObject, const QMetaProperty &aProperty, QString &vText);
// Writes a text to a property by the property's type; throws EConvertError when it does not read.
void PropertyValueFromText(QObject *aObject, const QMetaProperty &aProperty, const QString &aText);
