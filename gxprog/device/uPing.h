#pragma once
// The ping of a terminal's address: one ICMP echo request at a time, only ever to a dotted IPv4
// address.
#include <QString>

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
