#pragma once
// What the utility's windows take from the driver beyond the abstract device: a terminal control
// for a terminal that is in no list yet (the start's probe, the add-device dialog's check), and the
// dispatch of the device server's events to the current device.
#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>

#include "BIOClassesUnt.h"

std::shared_ptr<TBIODevice> NewZKProbe(int aID, int aPort, const QString &aIPAddr, TTransportProtocol aProtocol);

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
