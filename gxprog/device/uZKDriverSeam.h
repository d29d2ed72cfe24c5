#pragma once
// What the utility's windows take from the driver beyond the abstract device: its model classes
// for the device lists, a terminal control for a terminal that is in no list yet (the start's probe, the add-device dialog's check), and the
// dispatch of the device server's events to the current device; the settings of the device search
// and the writes the search dialog makes to a terminal it found.
#include <QMap>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>

#include "BIOClassesUnt.h"
#include "DeviceConfUnt.h"

// The model object of a model code: the class's own route, or aProtocol for the models made with
// one (SB101TC, PA10, F22). Unknown codes give an F8.
std::unique_ptr<TBIODevice> CreateModelObject(quint8 aModel, TTransportProtocol aProtocol);
// The driver's model classes by their class names, for the device lists (TDeviceConf) to make
// terminals of.
TDeviceClasses ZKDeviceClasses();

std::shared_ptr<TBIODevice> NewZKProbe(int aID, int aPort, const QString &aIPAddr, TTransportProtocol aProtocol);

// A key of the driver's key class, without dates: what a window shows when no terminal is there to
// make one (TBIODevice::CreateNewKey).
std::unique_ptr<TBIOKey> NewZKKey();

// Hands one event polled from the device server to the current device's push transport, as the
// utility's dispatcher does: 7 finger enrolment (the enrolment then completes on this one touch),
// 17 and 18 face and palm enrolment, 41 and 141 a card or QR number, 142 a special QR code. False
// when the event is not one of these, the device is not a terminal of this driver, or its
// transport has no handler for it.
bool DispatchPushEvent(TBIODevice *aCurrent, int aCommandID, const QString &aParam, const QString &aData);

// A key whose type any one of its factors meets ("ЛЮБОЙ" and the types "… ИЛИ …").
bool KeyTypeTakesAnyFactor(const TBIOKey *aKey);

// The keys of the device's last read whose templates the terminal did not give, each with what it
// lacks; empty for a device not of this driver.
QMap<int, QStringList> TemplatesNotRead(const TBIODevice *aDevice);

// The settings of the device search of one address (TZKDevices::SearchDevice), which the search
// sweep carries (uSearchDevicesSweep.h).
struct TZKSearchSettings {
  // The UDP port asked when an address names none ("a.b.c.255"; "host:port" names one).
  int SearchPort = 4370;
  // How long the answers to one search request are collected.
  int SearchTimeoutMs = 2000;
  // Each found terminal's connection and answers.
  int ConnectTimeoutMs = 3000;
  // The terminal controls' log lines (connection failures are part of a search); none: dropped.
  std::function<void(const QString &aLine)> OnLog;
};

// The search dialog's writes to a terminal it found, which is in no device list: one option with
// the terminal's number, and the restart (TZKDevices::SetParam and RestartDevice), on the program's
// clock.
bool SetFoundDeviceParam(const QString &aIP, int aPort, const QString &aParam, const QString &aValue,
                         TqvkClock &aClock, int aTimeoutMs, std::shared_ptr<const std::atomic<bool>> aAbort);
bool RestartFoundDevice(const QString &aIP, int aPort, TqvkClock &aClock, int aTimeoutMs,
                        std::shared_ptr<const std::atomic<bool>> aAbort);
