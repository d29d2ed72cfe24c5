#pragma once
// Property access by name on objects: the run-time type information the rule engine, the key text
// form and the key cache go through.
//
// Published properties are the Q_PROPERTY declarations of a class and its ancestors, ancestors
// first, each in declaration order; QObject's own objectName is not one of them. Names are found
// without regard to case, as the class library finds them.
#include <QList>
#include <QMetaProperty>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QVariant>

#include <vector>

std::vector<QMetaProperty> PublishedProperties(const QMetaObject *aClass);
std::vector<QMetaProperty> PublishedProperties(const QObject *aObject);
// The published property of that name (any letter case); an invalid QMetaProperty when none. The
// name "SpecialQRСode" (Cyrillic С) finds the property its class publishes as SpecialQRCode.
QMetaProperty FindPublishedProperty(const QMetaObject *aClass, const QString &aName);
QMetaProperty FindPublishedProperty(const QObject *aObject, const QString &aName);
bool IsPublishedProperty(const QObject *aObject, const QString &aName);
// Sets the property only when the object publishes one of that name (a dynamic property of that
// exact name counts too); otherwise nothing.
void SetPropValueSafe(QObject *aObject, const QString &aName, const QVariant &aValue);
// The property's value, enumerations as their identifiers; an empty text when there is none.
QVariant GetPropValueSafe(const QObject *aObject, const QString &aName);

// How a value of a meta type is handled by the text form, the key cache and the method runner:
// integers of up to 32 bits, 64-bit integers, floating point, Boolean, texts (QString, QByteArray,
// QChar), pointers to objects, anything else.
enum class TTypeKind { tkInteger, tkInt64, tkFloat, tkBool, tkString, tkObject, tkOther };
TTypeKind TypeKindOf(QMetaType aType);

// An integer as a value of the ordinal meta type aTypeId (narrow types keep the low bits, as the
// class library writes ordinal properties); aValue as a 64-bit integer for any other type.
QVariant OrdinalVariant(int aTypeId, qint64 aValue);
// Whether aTypeId is one of the integer meta types.
bool IsOrdinalType(int aTypeId);

// The first direct child whose "Tag" property equals aTag, nullptr when none.
QObject *FindComponentByTag(QObject *aOwner, int aTag);
// "Enabled" false through SetPropValueSafe on each object.
void DisableControls(const QList<QObject *> &aControls);
