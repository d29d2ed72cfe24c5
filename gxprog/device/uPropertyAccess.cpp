/*
 * Finds, reads and writes Qt properties by name through the meta-object. FindPublishedProperty is
 * the common lookup: it corrects one special spelling, tries the exact name and then ignores case.
 * The two PropValueSafe functions build on it and fall back to existing dynamic properties, and
 * the tag search and DisableControls go through them. A separate group sorts meta types into kinds
 * and builds integers of a wanted type.
 */
#include "uPropertyAccess.h"

#include <QMetaEnum>

std::vector<QMetaProperty> PublishedProperties(const QMetaObject *aClass) {
  std::vector<QMetaProperty> r;
  if (!aClass) return r;
  // QObject's own properties take the first indexes of every class, so starting behind them leaves
  // objectName out.
  const int first = QObject::staticMetaObject.propertyCount();
  r.reserve(size_t(std::max(0, aClass->propertyCount() - first)));
  for (int i = first; i < aClass->propertyCount(); ++i) r.push_back(aClass->property(i));
  return r;
}

std::vector<QMetaProperty> PublishedProperties(const QObject *aObject) {
  return PublishedProperties(aObject ? aObject->metaObject() : nullptr);
}

namespace {
// Published names a C++ identifier cannot spell, and the spelling their class publishes them under.
QString PublishedSpelling(const QString &aName) {
  // "SpecialQRСode" with the Cyrillic letter С.
  static const QString specialQR = QStringLiteral("SpecialQR") + QChar(0x0421) + QStringLiteral("ode");
  if (aName.compare(specialQR, Qt::CaseInsensitive) == 0) return QStringLiteral("SpecialQRCode");
  return aName;
}
} // namespace

QMetaProperty FindPublishedProperty(const QMetaObject *aClass, const QString &aAskedName) {
  const QString aName = PublishedSpelling(aAskedName);
  if (!aClass || aName.isEmpty()) return QMetaProperty();
  const QByteArray exact = aName.toLatin1();
  const int i = aClass->indexOfProperty(exact.constData());
  // One comparison covers two cases: -1 for an unknown name and a low index for QObject's own
  // property. Both go on to the search without case, which starts behind QObject's properties and
  // returns the first match.
  if (i >= QObject::staticMetaObject.propertyCount()) return aClass->property(i);
  for (int k = QObject::staticMetaObject.propertyCount(); k < aClass->propertyCount(); ++k) {
    const QMetaProperty p = aClass->property(k);
    if (QLatin1String(p.name()).compare(aName, Qt::CaseInsensitive) == 0) return p;
  }
  return QMetaProperty();
}

QMetaProperty FindPublishedProperty(const QObject *aObject, const QString &aName) {
  return FindPublishedProperty(aObject ? aObject->metaObject() : nullptr, aName);
}

bool IsPublishedProperty(const QObject *aObject, const QString &aName) {
  return FindPublishedProperty(aObject, aName).isValid();
}

void SetPropValueSafe(QObject *aObject, const QString &aName, const QVariant &aValue) {
  if (!aObject) return;
  const QMetaProperty p = FindPublishedProperty(aObject, aName);
  if (p.isValid()) {
    // A published read-only property is left alone, and the return keeps the call from trying a
    // dynamic property instead.
    if (p.isWritable()) p.write(aObject, aValue);
    return;
  }
  const QByteArray name = aName.toLatin1();
  // setProperty would create a dynamic property for an unknown name, so the name must already
  // exist.
  if (aObject->dynamicPropertyNames().contains(name)) aObject->setProperty(name.constData(), aValue);
}

QVariant GetPropValueSafe(const QObject *aObject, const QString &aName) {
  // A missing object or property gives an empty QString, not an invalid QVariant;
  // FindComponentByTag tests for exactly that.
  if (!aObject) return QString();
  const QMetaProperty p = FindPublishedProperty(aObject, aName);
  if (!p.isValid()) {
    const QByteArray name = aName.toLatin1();
    if (aObject->dynamicPropertyNames().contains(name)) return aObject->property(name.constData());
    return QString();
  }
  const QVariant v = p.read(aObject);
  if (p.isEnumType()) {
    const QMetaEnum e = p.enumerator();
    const int value = v.toInt();
    // Flags give their set names joined by "|", a plain enumeration its single name; a value
    // without a name gives an empty text.
    return e.isFlag() ? QString::fromLatin1(e.valueToKeys(value)) : QString::fromLatin1(e.valueToKey(value));
  }
  return v;
}

TTypeKind TypeKindOf(QMetaType aType) {
  switch (aType.id()) {
  case QMetaType::Int:
  case QMetaType::UInt:
  case QMetaType::Short:
  case QMetaType::UShort:
  case QMetaType::Char:
  case QMetaType::SChar:
  case QMetaType::UChar:
  case QMetaType::Long:
  case QMetaType::ULong:
    return TTypeKind::tkInteger;
  case QMetaType::LongLong:
  case QMetaType::ULongLong:
    return TTypeKind::tkInt64;
  case QMetaType::Double:
  case QMetaType::Float:
    return TTypeKind::tkFloat;
  case QMetaType::Bool:
    return TTypeKind::tkBool;
  case QMetaType::QString:
  case QMetaType::QByteArray:
  case QMetaType::QChar:
    return TTypeKind::tkString;
  default:
    // The ids of object pointer types are assigned at run time, so they are recognised by their
    // flag and not by a case.
    return aType.flags().testFlag(QMetaType::PointerToQObject) ? TTypeKind::tkObject : TTypeKind::tkOther;
  }
}

// Boolean and enumeration types do not count as ordinal here.
bool IsOrdinalType(int aTypeId) {
  const TTypeKind k = TypeKindOf(QMetaType(aTypeId));
  return k == TTypeKind::tkInteger || k == TTypeKind::tkInt64;
}

// The variant carries exactly the narrow type, so its type id suits the property it is meant for.
// Bits that do not fit are lost: 300 as UChar becomes 300 - 256 = 44.
QVariant OrdinalVariant(int aTypeId, qint64 aValue) {
  switch (aTypeId) {
  case QMetaType::UChar:
    return QVariant::fromValue(quint8(aValue));
  case QMetaType::Char:
  case QMetaType::SChar:
    return QVariant::fromValue(qint8(aValue));
  case QMetaType::Short:
    return QVariant::fromValue(qint16(aValue));
  case QMetaType::UShort:
    return QVariant::fromValue(quint16(aValue));
  case QMetaType::Int:
  case QMetaType::Long:
    return QVariant::fromValue(qint32(aValue));
  case QMetaType::UInt:
  case QMetaType::ULong:
    return QVariant::fromValue(quint32(aValue));
  case QMetaType::ULongLong:
    return QVariant::fromValue(quint64(aValue));
  default:
    return QVariant::fromValue(aValue);
  }
}

QObject *FindComponentByTag(QObject *aOwner, int aTag) {
  if (!aOwner) return nullptr;
  for (QObject *c : aOwner->children()) {
    const QVariant v = GetPropValueSafe(c, QStringLiteral("Tag"));
    bool ok = false;
    // A failed conversion yields 0, so ok is tested as well; otherwise a child with an unusable
    // Tag would match aTag 0. The comparison stands first because it is what sets ok.
    if (v.typeId() != QMetaType::QString && v.toInt(&ok) == aTag && ok) return c;
    if (v.typeId() == QMetaType::QString && !v.toString().isEmpty() && v.toInt(&ok) == aTag && ok) return c;
  }
  return nullptr;
}

void DisableControls(const QList<QObject *> &aControls) {
  // Null entries and objects without an "Enabled" property are passed over by SetPropValueSafe.
  for (QObject *o : aControls) SetPropValueSafe(o, QStringLiteral("Enabled"), false);
}
