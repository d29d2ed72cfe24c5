/*
 * Turns the Q_PROPERTY values of an object and its nested objects into one JSON text and back by
 * way of Qt's meta-object data, with a few string helpers beside it. KindOf sorts each property
 * into a kind, and WriteObject and ReadObject both switch on that kind, so a new kind needs a
 * branch in each. Both walks carry the path of the objects they are inside of, which is what ends
 * a cycle. The public ObjectToJSON and ObjectFromJSON start these walks with an empty path, and
 * the file methods only add encoding and line reading around them.
 */
#include "qvkobject.h"

#include <QMetaEnum>
#include <QMetaProperty>
#include <QVarLengthArray>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "codepage.h"
#include "qvklkjson.h"
#include "stringlist.h"

namespace {

// How a published property is written and read.
enum class TPropKind { None, Integer, Int64, Char, String, Boolean, Enumeration, Set, Class, Float };

// Qt counts a flag type as an enumeration type too, so isFlagType has to be asked first; otherwise
// a set would be handled as a single identifier. long and ulong go with the 64-bit kind whatever
// their width on the platform, since values are later moved by their real size. A type that fits
// no case, such as QStringList, gives None and both walks pass over it.
TPropKind KindOf(const QMetaProperty &p) {
  if (p.isFlagType()) return TPropKind::Set;
  if (p.isEnumType()) return TPropKind::Enumeration;
  const QMetaType mt = p.metaType();
  switch (mt.id()) {
  case QMetaType::Bool: return TPropKind::Boolean;
  case QMetaType::Int:
  case QMetaType::UInt:
  case QMetaType::Short:
  case QMetaType::UShort:
  case QMetaType::Char:
  case QMetaType::SChar:
  case QMetaType::UChar: return TPropKind::Integer;
  case QMetaType::LongLong:
  case QMetaType::ULongLong:
  case QMetaType::Long:
  case QMetaType::ULong: return TPropKind::Int64;
  case QMetaType::QChar: return TPropKind::Char;
  case QMetaType::QString: return TPropKind::String;
  case QMetaType::Double:
  case QMetaType::Float: return TPropKind::Float;
  default: break;
  }
  if (mt.flags() & QMetaType::PointerToQObject) return TPropKind::Class;
  return TPropKind::None;
}

// An enumeration has no built-in type id that tells its sign, so the flag of its meta type is
// asked instead.
bool IsUnsigned(QMetaType mt) {
  switch (mt.id()) {
  case QMetaType::UInt:
  case QMetaType::UShort:
  case QMetaType::UChar:
  case QMetaType::ULong:
  case QMetaType::ULongLong: return true;
  default: return bool(mt.flags() & QMetaType::IsUnsignedEnumeration);
  }
}

// Ordinal values (integers, enumerations, flags) are moved in and out of a variant by their
// storage size, so every width and every enumeration type works the same way.
qint64 OrdinalOf(const QVariant &v) {
  // The sign decides how a narrow value is widened: the byte 0xFF gives 255 as quint8 and -1 as
  // qint8.
  const void *d = v.constData();
  const bool u = IsUnsigned(v.metaType());
  switch (v.metaType().sizeOf()) {
  case 1: return u ? qint64(*static_cast<const quint8 *>(d)) : qint64(*static_cast<const qint8 *>(d));
  case 2: return u ? qint64(*static_cast<const quint16 *>(d)) : qint64(*static_cast<const qint16 *>(d));
  case 4: return u ? qint64(*static_cast<const quint32 *>(d)) : qint64(*static_cast<const qint32 *>(d));
  // A quint64 above the range of qint64 comes out negative here with its bits intact; WriteObject
  // casts it back to quint64 before printing.
  case 8: return *static_cast<const qint64 *>(d);
  default: return 0;
  }
}

// The value truncated to the width of the type (two's complement, as an assignment would).
QVariant OrdinalVariant(QMetaType mt, qint64 aValue) {
  // The variant has the property's own type from the start and only its bytes are filled in, so an
  // enumeration needs no conversion when it is written. For a one-byte type 300 is stored as 44
  // (300 - 256).
  QVariant r(mt);
  void *d = r.data();
  switch (mt.sizeOf()) {
  case 1: *static_cast<quint8 *>(d) = quint8(aValue); break;
  case 2: *static_cast<quint16 *>(d) = quint16(aValue); break;
  case 4: *static_cast<quint32 *>(d) = quint32(aValue); break;
  case 8: *static_cast<qint64 *>(d) = aValue; break;
  default: break;
  }
  return r;
}

// Floats as the pattern "#.###########E-###" gives them: up to 12 significant digits,
// scientific, a sign in the exponent only when it is negative ("1.5E0", "2.5E-7").
QString FormatFloat(double v) {
  // JSON has no number for infinity or NaN.
  if (!std::isfinite(v)) return QStringLiteral("null");
  if (v == 0) return QStringLiteral("0");
  char buf[48];
  // One digit before the point and eleven after it make the 12 significant digits. 1.5 prints as
  // "1.50000000000e+00"; the mantissa then loses its zeros and the exponent is written anew, which
  // gives "1.5E0".
  std::snprintf(buf, sizeof buf, "%.11e", v);
  QByteArray s(buf);
  const qsizetype e = s.indexOf('e');
  QByteArray mant = s.left(e);
  // atoi takes the sign and the leading zeros along, so "-07" becomes -7 and is written below as a
  // minus and 7.
  const int exp = std::atoi(s.constData() + e + 1);
  while (mant.endsWith('0')) mant.chop(1);
  // A whole mantissa such as "2.00000000000" has shrunk to "2." by now, so its point goes as well.
  if (mant.endsWith('.')) mant.chop(1);
  mant += 'E';
  if (exp < 0) mant += '-';
  mant += QByteArray::number(std::abs(exp));
  return QString::fromLatin1(mant);
}

// The value of an identifier, letter case ignored; false when the enumeration has no such key.
bool KeyValue(const QMetaEnum &me, QStringView aName, int &vValue) {
  // The first key that matches wins; vValue is left alone when none does.
  for (int i = 0; i < me.keyCount(); ++i)
    if (aName.compare(QLatin1String(me.key(i)), Qt::CaseInsensitive) == 0) {
      vValue = me.value(i);
      return true;
    }
  return false;
}

// Looks up each bit by itself: with A = 1, B = 2 and C = 4 the value 5 gives ["A","C"], and 0
// gives []. A bit that has no identifier is left out of the text.
QString SetToString(const QMetaEnum &me, qint64 aValue) {
  QString r = QStringLiteral("[");
  bool first = true;
  for (int bit = 0; bit < 64; ++bit) {
    const qint64 mask = qint64(1) << bit;
    if (!(aValue & mask) || mask > std::numeric_limits<int>::max()) continue;
    const char *key = me.valueToKey(int(mask));
    if (!key) continue;
    if (!first) r += QLatin1Char(',');
    first = false;
    r += QLatin1Char('"') + QLatin1String(key) + QLatin1Char('"');
  }
  return r + QLatin1Char(']');
}

// Reads "[a,b]" (quotes and blanks already removed) into a set; false on an unknown identifier.
// The list ends at ']', at the end of the text, or at an empty name.
bool StringToSet(const QMetaEnum &me, const QString &aText, qint64 &vValue) {
  // For "[a,b]" the bracket is skipped, a is read, the comma skipped, b read, and after ']' the
  // next name is empty, which ends the loop with true. "[]" gives 0 the same way. After false
  // vValue holds only the names before the unknown one, so it must not be used.
  vValue = 0;
  qsizetype p = 0;
  const qsizetype n = aText.size();
  auto delimiter = [&](qsizetype i) {
    return aText[i] == QLatin1Char(',') || aText[i] == QLatin1Char(' ') || aText[i] == QLatin1Char(']');
  };
  while (p < n && aText[p] == QLatin1Char('[')) ++p;
  for (;;) {
    const qsizetype start = p;
    while (p < n && !delimiter(p)) ++p;
    const QStringView name = QStringView(aText).mid(start, p - start);
    while (p < n && delimiter(p)) ++p;
    if (name.isEmpty()) return true;
    int v;
    if (!KeyValue(me, name, v)) return false;
    vValue |= v;
  }
}

using TPath = QVarLengthArray<const QObject *, 8>;

// The published properties: everything QObject itself declares (objectName) is not one of them.
int FirstPublished() { return QObject::staticMetaObject.propertyCount(); }

// Only the objects now being written are on the path. One that two properties point to side by
// side is therefore written twice, while one that leads back to an object around it ends as "{}".
QString WriteObject(const QObject *aInstance, TPath &vPath) {
  // An object that holds one of its owners would otherwise be written without end.
  if (!aInstance || vPath.contains(aInstance)) return QStringLiteral("{}");
  vPath.append(aInstance);
  QString members;
  try {
    const QMetaObject *mo = aInstance->metaObject();
    for (int i = FirstPublished(); i < mo->propertyCount(); ++i) {
      const QMetaProperty p = mo->property(i);
      const TPropKind kind = KindOf(p);
      if (kind == TPropKind::None || !p.isReadable()) continue;
      const QVariant v = p.read(aInstance);
      QString value;
      switch (kind) {
      case TPropKind::Integer:
      case TPropKind::Int64:
        value = IsUnsigned(v.metaType()) ? QString::number(quint64(OrdinalOf(v)))
                                         : QString::number(OrdinalOf(v));
        break;
      case TPropKind::Char:
      case TPropKind::String:
        value = QLatin1Char('"') + TqvkObject::NormalizeJSONString(v.toString()) + QLatin1Char('"');
        break;
      case TPropKind::Boolean:
        value = v.toBool() ? QStringLiteral("\"True\"") : QStringLiteral("\"False\"");
        break;
      case TPropKind::Enumeration: {
        const char *key = p.enumerator().valueToKey(int(OrdinalOf(v)));
        value = QLatin1Char('"') + QLatin1String(key ? key : "") + QLatin1Char('"');
        break;
      }
      case TPropKind::Set: value = SetToString(p.enumerator(), OrdinalOf(v)); break;
      case TPropKind::Class:
        value = WriteObject(v.value<QObject *>(), vPath);
        // The name is dropped together with the empty object, so a null pointer or a reference
        // back to an owner leaves no trace in the text.
        if (value == QLatin1String("{}")) continue;
        break;
      case TPropKind::Float: value = FormatFloat(v.toDouble()); break;
      case TPropKind::None: continue;
      }
      members += QLatin1Char('"') + QLatin1String(p.name()) + QStringLiteral("\":") + value +
                 QLatin1Char(',');
    }
  } catch (...) {
    // A getter that fails ends the walk; what was collected is still written.
  }
  // Stands after the catch, so the caller gets its path back as it was even when a getter threw.
  vPath.removeLast();
  if (members.isEmpty()) return QStringLiteral("{}");
  members.chop(1);
  return QLatin1Char('{') + members + QLatin1Char('}');
}

// The properties lead the walk, not the JSON: members the object does not publish are ignored, and
// a property without a member keeps its value.
void ReadObject(const TqvkLkJSONNode *aJSON, QObject *aInstance, TPath &vPath) {
  if (!aJSON || !aInstance || vPath.contains(aInstance)) return;
  vPath.append(aInstance);
  try {
    const QMetaObject *mo = aInstance->metaObject();
    for (int i = FirstPublished(); i < mo->propertyCount(); ++i) {
      const QMetaProperty p = mo->property(i);
      const TPropKind kind = KindOf(p);
      // A pointer property needs no setter, because the nested object is filled through the
      // pointer its getter returns.
      if (kind == TPropKind::None || (!p.isWritable() && kind != TPropKind::Class)) continue;
      const TqvkLkJSONNode *m = aJSON->FindPath(QLatin1String(p.name()));
      if (!m) continue;
      // Besides an unknown identifier, a boolean text other than True or False and a number that
      // is not finite also clear this. A failure inside a nested object ends only that object,
      // whose call has its own flag.
      bool ok = true;
      switch (kind) {
      case TPropKind::Integer: p.write(aInstance, OrdinalVariant(p.metaType(), m->AsInteger())); break;
      case TPropKind::Int64: p.write(aInstance, OrdinalVariant(p.metaType(), m->AsInt64())); break;
      case TPropKind::Char: {
        const QString s = m->AsString();
        // Only the first character of a longer text is taken; an empty text gives the null
        // character.
        p.write(aInstance, QVariant::fromValue(s.isEmpty() ? QChar() : s[0]));
        break;
      }
      case TPropKind::String: p.write(aInstance, m->AsString()); break;
      case TPropKind::Boolean: {
        const QString s = m->AsString();
        if (s.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0) p.write(aInstance, true);
        else if (s.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0) p.write(aInstance, false);
        else ok = false;
        break;
      }
      case TPropKind::Enumeration: {
        int v;
        ok = KeyValue(p.enumerator(), m->AsString(), v);
        if (ok) p.write(aInstance, OrdinalVariant(p.metaType(), v));
        break;
      }
      case TPropKind::Set: {
        // The node's own JSON text is reduced to bare names, so ["A", "B"] reaches StringToSet as
        // [A,B].
        QString text = m->AsJSON();
        text.remove(QLatin1Char('"'));
        text.remove(QLatin1Char(' '));
        qint64 v;
        ok = StringToSet(p.enumerator(), text, v);
        if (ok) p.write(aInstance, OrdinalVariant(p.metaType(), v));
        break;
      }
      case TPropKind::Class: ReadObject(m, p.read(aInstance).value<QObject *>(), vPath); break;
      case TPropKind::Float: {
        // A number beyond the range of a double cannot be stored: a conversion error.
        const double v = m->AsFloat();
        ok = std::isfinite(v);
        if (ok) p.write(aInstance, QVariant(v));
        break;
      }
      case TPropKind::None: break;
      }
      // An unknown identifier ends the reading of this object; what was read stays.
      if (!ok) break;
    }
  } catch (...) {
    // A setter that fails ends the walk as well.
  }
  vPath.removeLast();
}

} // namespace

TqvkObject::TqvkObject(QObject *aParent) : QObject(aParent) {}
TqvkObject::~TqvkObject() = default;

QStringList TqvkObject::SplitString(const QString &Str, const QString &Spr) {
  // Asked before Spr, so two empty texts give one empty piece and not an empty list.
  if (Str.isEmpty()) return {QString()};
  if (Spr.isEmpty()) {
    QStringList r;
    r.reserve(Str.size());
    for (QChar c : Str) r.append(QString(c));
    return r;
  }
  return Str.split(Spr, Qt::KeepEmptyParts, Qt::CaseSensitive);
}

QString TqvkObject::JoinStringArray(const QStringList &Arr, const QString &aSeparator) {
  return Arr.join(aSeparator);
}

QString TqvkObject::NormalizeJSONString(const QString &S) {
  static const char Hex[] = "0123456789ABCDEF";
  QString r;
  r.reserve(S.size() + S.size() / 8 + 4);
  for (QChar ch : S) {
    const char16_t c = ch.unicode();
    switch (c) {
    case '\\': r += QLatin1String("\\\\"); break;
    case '"': r += QLatin1String("\\\""); break;
    case 0x08: r += QLatin1String("\\b"); break;
    case 0x09: r += QLatin1String("\\t"); break;
    case 0x0A: r += QLatin1String("\\n"); break;
    case 0x0C: r += QLatin1String("\\f"); break;
    case 0x0D: r += QLatin1String("\\r"); break;
    default:
      // U+0000 stays as it is, as it always has in the files this writes.
      if (c >= 1 && c < 32) {
        r += QLatin1String("\\u00");
        r += QLatin1Char(Hex[c >> 4]);
        r += QLatin1Char(Hex[c & 15]);
      } else {
        r += ch;
      }
    }
  }
  return r;
}

QString TqvkObject::ObjectToJSON(const QObject *Instance) {
  TPath path;
  return WriteObject(Instance, path);
}

void TqvkObject::ObjectFromJSON(const QString &JSON, QObject *Instance) {
  const std::unique_ptr<TqvkLkJSONNode> node = ParseJSON(JSON);
  ObjectFromJSON(node.get(), Instance);
}

void TqvkObject::ObjectFromJSON(const TqvkLkJSONNode *JSON, QObject *Instance) {
  TPath path;
  ReadObject(JSON, Instance, path);
}

bool TqvkObject::SaveObjectToFile(const QObject *Instance, const QString &aFileName, QString *vError) {
  return CodePage::WriteTextFile(aFileName, ObjectToJSON(Instance) + QStringLiteral("\r\n"),
                                 TTextEncoding::teAnsi, false, vError);
}

bool TqvkObject::LoadObjectFromFile(QObject *Instance, const QString &aFileName, QString *vError) {
  // Read as lines and joined again with CR LF, whatever line breaks the file has.
  TStringList lines;
  if (!lines.LoadFromFile(aFileName, vError)) return false;
  // True tells only that the file was read: a text that does not parse still gives true and leaves
  // the object as it was.
  ObjectFromJSON(lines.Text(), Instance);
  return true;
}

QString TqvkObject::StrToHex(const QByteArray &S) { return QString::fromLatin1(S.toHex().toUpper()); }

TqvkThread::TqvkThread() : QObject(nullptr), TThread(true) {}
TqvkThread::~TqvkThread() = default;

void DeleteArrayItems(QStringList &Arr, int aStart, int aCount) {
  // The end is computed as qsizetype, so a huge aCount does not overflow int: with 4 texts, aStart
  // 1 and the largest int, the minimum is 4 and everything after the first text goes.
  if (aCount <= 0 || aStart < 0 || aStart >= Arr.size()) return;
  Arr.erase(Arr.begin() + aStart, Arr.begin() + std::min<qsizetype>(Arr.size(), qsizetype(aStart) + aCount));
}
