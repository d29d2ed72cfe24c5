#pragma once
// How a terminal tells its model: the model-code reader that the device search runs on a connected
// terminal control of its own, and the product-code rules it shares with the driver's model
// detection (TZKDevice::GetDeviceInfoZK). The names of the codes are the driver's
// (ModelCodeToName, ModelDefaultProtocol).
//
// Model codes: 0 F8, 1 F18, 2 MA300, 3 SB101TC, 9 PA10, 10 F22, 11 SF10, 12 SF10T, 14 SF6P,
// 15 SF50.
#include <QString>
#include <QtGlobal>

class TZKEM;

// The model a product code names, by the first of these found in the upper-cased text: "101TC" 3,
// "F22" 10, "PA10" 9, "SF10T" 12, "SF10" 11, "SF6P" 14, "SF50" 15; -1 when none is.
int ModelCodeOfProductCode(const QString &aProductCode);
// The model code of the terminal a control is connected to, aMachineNumber its terminal number:
// without the option "MachineType", 1 (F18) when the options "Usetesmarcontrol" and
// "TesmarControId" are readable and not empty and the terminal is a TFT terminal, else 0;
// "MachineType" = "MA300" gives 2; any other machine type goes by the product code (0 when it
// names no model).
quint8 GetZKModelCode(TZKEM &aControl, int aMachineNumber);
