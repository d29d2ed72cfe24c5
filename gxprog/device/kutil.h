#pragma once
// Free routines of the utility: checksums, 1-Wire card codes, ping, processes, local addresses,
// text and date parsing, and property access by name on objects (the run-time type information
// the rule engine, the key text form and the key cache go through).
//
// Published properties are the Q_PROPERTY declarations of a class and its ancestors, ancestors
// first, each in declaration order; QObject's own objectName is not one of them. Names are found
// without regard to case, as the class library finds them.
#include <QMetaProperty>
#include <QObject>
#include <QRegularExpressionMatch>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <cstdint>
#include <vector>

#include "datetime.h"

// --- checksums
// CRC-32 of the text's bytes in the ANSI code page (reflected polynomial 0xEDB88320, start
// 0xFFFFFFFF, final complement). An empty text gives 0xFFFFFFFF.
std::uint32_t CRC32(const QString &aText);
// CRC32 as unsigned decimal text; an empty text gives "4294967295".
QString CRC32Text(const QString &aText);
// One byte step of the Dallas/Maxim 1-Wire CRC-8 (reflected polynomial 0x8C).
void OneWireCRC8(std::uint8_t aByte, std::uint8_t &vCrc);
// 1-Wire ROM code of a card: family 0x01 in the low byte, the low 48 bits of the card number,
// the CRC-8 of those seven bytes in the high byte.
qint64 CardToOneWireCode(qint64 aCard);
// The 1-Wire ROM code of a card as the 16 upper-case hexadecimal digits of its 64 bits (the CRC
// byte first), as the card's label shows it.
QString OneWireCodeText(qint64 aCard);

// --- network
// Whether aHost is a dotted IPv4 address of four decimal parts 0..255 and nothing else. Only such
// a text is ever handed to the network by the ping routines.
bool IsValidIPv4Address(const QString &aHost);
// One ICMP echo request to a dotted IPv4 address, waiting at most aTimeOutMs for the reply from
// that same address. An unprivileged ICMP datagram socket is used where the system allows it,
// else a raw socket. Any error, or a host that is not a dotted IPv4 address, gives false.
bool PingHost(const QString &aHost, int aTimeOutMs);
// The utility's ping with a ping program's argument text: the count "-n N" (1 when absent, at
// most 10) and the time-out "-w ms" (1000 when absent) are taken from aArguments; nothing is run
// through a shell or as a program. The echo requests go out as PingHost sends them, and vOutput
// receives one line per request in the layout of the Windows ping program ("Reply from ...:
// bytes=32 time=...ms TTL=..." or "Request timed out."). True when a reply came (the output then
// holds "TTL="). A host that is not a dotted IPv4 address gives false and an explaining output.
bool PingByExe(const QString &aHost, const QString &aArguments, QString &vOutput);

// --- processes (the /proc list; names compared without case, a ".exe" ending ignored)
int GetProcessCount(const QString &aExeName);
// Ends (SIGKILL) every other process whose executable name or full executable path equals
// aName; the result is that of the last kill, false when none matched. Never the calling process.
bool KillProcessByName(const QString &aName);
// The machine's IPv4 addresses (every interface that is up), dotted text.
QStringList GetLocalIPList();
// An address of the loopback network 127.0.0.0/8.
bool IsLoopbackIPv4(const QString &aAddress);
// aAddresses in their order without the loopback ones: the machine's own interfaces as the utility
// offers and searches them (a search of 127.x.255, a server "local" on 127.0.0.1, help nobody).
QStringList WithoutLoopback(const QStringList &aAddresses);
// The machine's IPv4 addresses without loopback.
QStringList GetLocalInterfaceList();

// --- text and dates
// "y-m-d h:n:s" with optional ",ms" or ".ms"; 0 when the text does not match or the date is invalid.
TDateTime ParseDateTimeText(const QString &aText);
// The group's text as a number, 0 when it is not one.
int RegexGroupInt(int aGroup, const QRegularExpressionMatch &aMatch);
// Splits at aDelimiter as a delimited string list does (quoted items keep delimiters, control
// characters separate too), keeping blanks inside items when the delimiter is not a blank.
// Appends to vItems.
void SplitText(const QString &aText, QChar aDelimiter, QStringList &vItems);
// Comparison form of an address: blanks dropped, leading zeros of every octet after the first
// removed, an octet left empty written as "0".
QString NormalizeIPAddress(const QString &aText);
QString IntToStrPadded(qint64 aValue, int aWidth, QChar aPadChar);
// UTF-8 of every 16-bit unit by itself (a surrogate pair becomes two three-byte sequences).
QByteArray StrToUTF8Ansi(const QString &aText);
// The text's characters through the ANSI code page (characters it cannot hold become '?'), as an
// ANSI string field of the original keeps them.
QString AnsiText(const QString &aText);

// --- files
// Deletes the folder with everything in it; true when it did not exist or is gone. With
// aDeleteOnly false the folder is created again.
bool DeleteDirectory(const QString &aFolder, bool aDeleteOnly);

// --- properties by name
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
