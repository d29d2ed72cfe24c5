#pragma once
// The key classes of the terminal driver. Every terminal class creates TZKKey2 keys, so the key
// caches and access-configuration files of the system carry its 26 properties.
//
// TZKKey publishes, in this order: ID, GType, Owner, Enabled, Level, Start, Finish, Finger, Face,
// Palm, Passw, Card, AC, Sh1, Sh2, Sh3, Hash, FingerHash, FaceHash, PalmHash, ShedulesCount;
// TZKKey2 adds SpQRCode, ExpDateTimeSpQRCode, AlcoholCheck, WiegandCode and Fingers (every finger
// of a user who has more than finger 0; last, so that a program that does not know it reads a key
// line all the same and an older file, without it, reads as before). The names are the field
// names of the key text form and the key cache's columns.
#include <QObject>
#include <QString>
#include <QStringList>

#include "BIOClassesUnt_Key.h"

class TqvkClock;

class TZKKey : public TBIOKey {
  Q_OBJECT
  Q_PROPERTY(int ID READ ID WRITE SetID)
  Q_PROPERTY(int GType READ GType WRITE SetGType)
  Q_PROPERTY(QString Owner READ Owner WRITE SetOwner)
  Q_PROPERTY(int Enabled READ Enabled WRITE SetEnabled)
  Q_PROPERTY(int Level READ Level WRITE SetLevel)
  Q_PROPERTY(double Start READ Start WRITE SetStart)
  Q_PROPERTY(double Finish READ Finish WRITE SetFinish)
  Q_PROPERTY(QString Finger READ Finger WRITE SetFinger)
  Q_PROPERTY(QString Face READ Face WRITE SetFace)
  Q_PROPERTY(QString Palm READ Palm WRITE SetPalm)
  Q_PROPERTY(QString Passw READ Passw WRITE SetPassw)
  Q_PROPERTY(qint64 Card READ Card WRITE SetCard)
  Q_PROPERTY(quint8 AC READ AC WRITE SetAC)
  Q_PROPERTY(QString Sh1 READ Sh1 WRITE SetSh1)
  Q_PROPERTY(QString Sh2 READ Sh2 WRITE SetSh2)
  Q_PROPERTY(QString Sh3 READ Sh3 WRITE SetSh3)
  Q_PROPERTY(QString Hash READ Hash)
  Q_PROPERTY(qint64 FingerHash READ FingerHash WRITE SetFingerHash)
  Q_PROPERTY(qint64 FaceHash READ FaceHash WRITE SetFaceHash)
  Q_PROPERTY(qint64 PalmHash READ PalmHash WRITE SetPalmHash)
  Q_PROPERTY(quint8 ShedulesCount READ ShedulesCount WRITE SetShedulesCount)
public:
  // Three window slots, valid from today (on aClock) for 730 days. Without a clock (as the meta-object
  // factory makes a key to copy or read into): no dates.
  Q_INVOKABLE TZKKey();
  explicit TZKKey(const TqvkClock &aClock);

  QString Sh1() const { return GetShedule(0); }
  void SetSh1(const QString &Value) { SetShedule(0, Value); }
  QString Sh2() const { return GetShedule(1); }
  void SetSh2(const QString &Value) { SetShedule(1, Value); }
  QString Sh3() const { return GetShedule(2); }
  void SetSh3(const QString &Value) { SetShedule(2, Value); }

  // Five CRC-32 texts run together: active flag and type; the three masks (slot 1 not 56
  // characters becomes the always mask, slots 2 and 3 the deny mask, on the key itself); the
  // start and the rounded end date; finger and card, and password, face and palm, each as the
  // type uses them.
  QString GetHash() override;
  using TBIOKey::FromText;
  // The fixed-position text: ID, GType, name (UTF-8), Enabled, Level, start, end, Sh1..Sh3,
  // password, card, type, finger, face, palm; false with fewer than 16 parts (nothing changes).
  bool FromText(const QString &sKey) override;

protected:
  // The parts of a fixed-position text; false (nothing set) with fewer than 16.
  bool ReadFixedParts(const QStringList &aParts);
  static QStringList FixedParts(const QString &sKey);
};

class TZKKey2 : public TZKKey {
  Q_OBJECT
  Q_PROPERTY(QString SpQRCode READ SpQRCode WRITE SetSpQRCode)
  Q_PROPERTY(double ExpDateTimeSpQRCode READ ExpDateTimeSpQRCode WRITE SetExpDateTimeSpQRCode)
  Q_PROPERTY(int AlcoholCheck READ AlcoholCheck WRITE SetAlcoholCheck)
  Q_PROPERTY(qint64 WiegandCode READ WiegandCode WRITE SetWiegandCode)
  Q_PROPERTY(QString Fingers READ Fingers WRITE SetFingers)
public:
  Q_INVOKABLE TZKKey2();
  explicit TZKKey2(const TqvkClock &aClock);

  bool HasSpecialQR() const override { return true; }
  QString SpQRCode() const override { return FSpQRCode; }
  void SetSpQRCode(const QString &Value) override;
  TDateTime ExpDateTimeSpQRCode() const override { return FExpDateTimeSpQRCode; }
  void SetExpDateTimeSpQRCode(TDateTime Value) override { FExpDateTimeSpQRCode = Value; }
  bool HasAlcoholCheck() const override { return true; }
  int AlcoholCheck() const override { return FAlcoholCheck; }
  void SetAlcoholCheck(int Value) override { FAlcoholCheck = Value; }
  bool HasWiegandCode() const override { return true; }
  qint64 WiegandCode() const override { return FWiegandCode; }
  void SetWiegandCode(qint64 Value) override { FWiegandCode = Value; }

  using TBIOKey::FromText;
  // As TZKKey's, then AlcoholCheck (more than 16 parts), SpQRCode (more than 17) and
  // ExpDateTimeSpQRCode (at least 19).
  bool FromText(const QString &sKey) override;

private:
  QString FSpQRCode;
  TDateTime FExpDateTimeSpQRCode = 0;
  int FAlcoholCheck = 0;
  qint64 FWiegandCode = 0;
};

// Two array operations of the column-by-column user table read.
class TArrayExt {
public:
  TArrayExt() = delete;
  // The values from position Start to the end; throws std::out_of_range unless the array is not
  // empty and 1 <= Start < its length.
  static QStringList Slice(const QStringList &Values, int Start);
  // A list as long as Lines: for each position of Extra, Lines[i] and "," followed by Extra[i]'s
  // comma-separated values from the second on; positions beyond Extra stay empty.
  static QStringList ColumnMerge(const QStringList &Lines, const QStringList &Extra);
};
