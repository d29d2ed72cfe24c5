#pragma once
// Base classes of nearly every object and worker thread of the system, with persistence of
// published properties as one line of compact JSON, to and from text and files.
//
// Published properties are the Q_PROPERTY declarations of the class and its ancestors (ancestors
// first, each in declaration order; QObject's own objectName is not one of them). How a property
// is written depends on its kind:
//   int, uint, short, ushort, char-width integers      decimal number
//   qint64, quint64 (long, ulong)                       decimal number
//   QString, QChar                                      escaped text in double quotes
//   bool                                                "True" / "False"
//   Q_ENUM                                              the identifier in double quotes
//   Q_FLAG (values 1 << ordinal)                        array of identifiers
//   pointer to a QObject subclass                       nested object, left out when it is "{}"
//   double, float                                       number "#.###########E-###"
//   anything else                                       not written, not read
// Reading fills nested objects in place (it never creates them) and stops the reading of an
// object at the first unknown enumeration or set identifier.
#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include "thread.h"

class TqvkLkJSONNode;

class TqvkObject : public QObject {
  Q_OBJECT
public:
  explicit TqvkObject(QObject *aParent = nullptr);
  ~TqvkObject() override;

  // Pieces of Str between successive occurrences of Spr (case-sensitive); an empty Str gives one
  // empty piece, an empty Spr one piece per character. Nothing is trimmed.
  static QStringList SplitString(const QString &Str, const QString &Spr);
  static QString JoinStringArray(const QStringList &Arr, const QString &aSeparator);
  // S escaped for use between double quotes in JSON ('/' and non-ASCII stay as they are).
  static QString NormalizeJSONString(const QString &S);

  // "{}" when Instance is missing or publishes nothing that can be written.
  static QString ObjectToJSON(const QObject *Instance);
  // A text that does not parse changes nothing.
  static void ObjectFromJSON(const QString &JSON, QObject *Instance);
  static void ObjectFromJSON(const TqvkLkJSONNode *JSON, QObject *Instance);

  // One line in Windows-1251 without a byte-order mark, CR LF after it; an existing file is
  // replaced. False with the reason in vError when the file cannot be written.
  static bool SaveObjectToFile(const QObject *Instance, const QString &aFileName,
                               QString *vError = nullptr);
  // Honours UTF-8 and UTF-16 byte-order marks, else Windows-1251. False with the reason in
  // vError when the file is missing or cannot be read (the object is then left unchanged).
  static bool LoadObjectFromFile(QObject *Instance, const QString &aFileName,
                                 QString *vError = nullptr);

  // Two upper-case hexadecimal digits per byte.
  static QString StrToHex(const QByteArray &S);

  QString AsJSON() const { return ObjectToJSON(this); }
  void FromJSON(const QString &aJSON) { ObjectFromJSON(aJSON, this); }
  bool SaveToJSON(const QString &aFileName, QString *vError = nullptr) const {
    return SaveObjectToFile(this, aFileName, vError);
  }
  bool LoadFromJSON(const QString &aFileName, QString *vError = nullptr) {
    return LoadObjectFromFile(this, aFileName, vError);
  }

  TqvkObject *This() { return this; }
  const TqvkObject *This() const { return this; }
};

// A worker thread whose published properties persist as those of TqvkObject do. Subclasses
// override Execute, call Start themselves, and stop the thread in their own destructor
// (see thread.h).
class TqvkThread : public QObject, public TThread {
  Q_OBJECT
public:
  TqvkThread();
  ~TqvkThread() override;

  static QStringList SplitString(const QString &Str, const QString &Spr) {
    return TqvkObject::SplitString(Str, Spr);
  }
  static QString JoinStringArray(const QStringList &Arr, const QString &aSeparator) {
    return TqvkObject::JoinStringArray(Arr, aSeparator);
  }
  static QString NormalizeJSONString(const QString &S) { return TqvkObject::NormalizeJSONString(S); }
  static QString ObjectToJSON(const QObject *Instance) { return TqvkObject::ObjectToJSON(Instance); }
  static void ObjectFromJSON(const QString &JSON, QObject *Instance) {
    TqvkObject::ObjectFromJSON(JSON, Instance);
  }
  static void ObjectFromJSON(const TqvkLkJSONNode *JSON, QObject *Instance) {
    TqvkObject::ObjectFromJSON(JSON, Instance);
  }
  static bool SaveObjectToFile(const QObject *Instance, const QString &aFileName,
                               QString *vError = nullptr) {
    return TqvkObject::SaveObjectToFile(Instance, aFileName, vError);
  }
  static bool LoadObjectFromFile(QObject *Instance, const QString &aFileName,
                                 QString *vError = nullptr) {
    return TqvkObject::LoadObjectFromFile(Instance, aFileName, vError);
  }

  QString AsJSON() const { return ObjectToJSON(this); }
  void FromJSON(const QString &aJSON) { ObjectFromJSON(aJSON, this); }
  bool SaveToJSON(const QString &aFileName, QString *vError = nullptr) const {
    return SaveObjectToFile(this, aFileName, vError);
  }
  bool LoadFromJSON(const QString &aFileName, QString *vError = nullptr) {
    return LoadObjectFromFile(this, aFileName, vError);
  }

  TqvkThread *This() { return this; }
  const TqvkThread *This() const { return this; }
};

// Removes aCount texts from aStart on, only when aCount is positive and aStart lies inside the
// array; the removal stops at the array's end.
void DeleteArrayItems(QStringList &Arr, int aStart, int aCount);
