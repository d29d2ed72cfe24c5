#pragma once
// TZKDevices: the device search of one broadcast address, and the single setting and restart of a
// terminal that is not in the device list (the push-device dialog points a found terminal at the
// device server with them). Each call works on a terminal control of its own, so calls on
// different threads share nothing. Every call is handed the program's clock, which its terminal
// control's waits read.
//
// Search result text: one line per terminal, lines ended by CR LF; inside a line the fields
// "IP=", "Port=4370" (always that text; the connection itself uses the port the terminal
// answered from), "Mac=", "Type=", "ID=", "Protocol=", "CloudSrvIP=", "CloudSrvPort=",
// "SupportSSL=", "Vendor=", "SerialNumber=", separated by CR, each name directly followed by its
// value. A terminal that answers the search but not the connection keeps the initial values
// (Type F8, ID 0, Protocol Standalone, the rest empty).
//
// The search's settings (TZKSearchSettings) are in uZKDriverSeam.h, so that the search dialog and
// its sweep reach them without this header.
#include <QString>

#include <atomic>
#include <memory>

#include "uZKDriverSeam.h"

class TqvkClock;

class TZKDevices {
public:
  TZKDevices() = delete;

  // The search on one broadcast address; empty when nothing was found or the search failed.
  static QString SearchDevice(const QString &aAddress, TqvkClock &aClock, const TZKSearchSettings &aSettings = {});
  // The result text for the answers of a search (parts at CR or LF, each TAB-separated
  // name=value fields among which "tcpip" and "port"): one connection per new terminal.
  static QString SearchResultOf(const QString &aBuffer, TqvkClock &aClock, const TZKSearchSettings &aSettings = {});
  // The duplicate key of an address: its third and fourth dotted parts one after the other, read
  // as a number (0 when that is no number); 192.168.1.70 gives 170.
  static qint64 AddressKey(const QString &aAddress);

  // Connects to AIP:APort and writes one option with the terminal's number; false without an
  // address, a port above 0 or an option name (then nothing is contacted). aAbort, once set (from
  // any thread), ends the call within a moment: false, the write unconfirmed.
  static bool SetParam(const QString &AIP, int APort, const QString &AParam, const QString &AValue, TqvkClock &aClock,
                       int aTimeoutMs = 5000, std::shared_ptr<const std::atomic<bool>> aAbort = nullptr);
  // Connects and restarts the terminal; true when the restart command succeeded.
  static bool RestartDevice(const QString &AIP, int APort, TqvkClock &aClock, int aTimeoutMs = 5000,
                            std::shared_ptr<const std::atomic<bool>> aAbort = nullptr);
};
