#pragma once
// The machine's own IPv4 addresses, as the utility offers and searches them.
#include <QString>
#include <QStringList>

// The machine's IPv4 addresses (every interface that is up), dotted text.
QStringList GetLocalIPList();
// An address of the loopback network 127.0.0.0/8.
bool IsLoopbackIPv4(const QString &aAddress);
// aAddresses in their order without the loopback ones: the machine's own interfaces as the utility
// offers and searches them (a search of 127.x.255, a server "local" on 127.0.0.1, help nobody).
QStringList WithoutLoopback(const QStringList &aAddresses);
// The machine's IPv4 addresses without loopback.
QStringList GetLocalInterfaceList();
