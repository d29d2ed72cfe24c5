#pragma once
// The model codes of the ZKTeco terminals and how a terminal tells its model: the short names and
// default routes the device search lists, and the model-code reader that the search runs on a
// connected terminal control. The terminal driver's own model detection applies the same
// product-code rules (ModelCodeOfProductCode).
//
// Model codes: 0 F8, 1 F18, 2 MA300, 3 SB101TC, 9 PA10, 10 F22, 11 SF10, 12 SF10T, 14 SF6P,
// 15 SF50.
#include <QString>
#include <QtGlobal>

class TZKEM;

// The short model name of a code ("F8", "SF10" ...); empty for a code that names no model.
QString ModelCodeToName(int aCode);
// "PUSH" for the face terminals (SF10, SF10T, SF6P, SF50), "Standalone" for every other code.
QString ModelDefaultProtocol(int aCode);
// The model a product code names, by the first of these found in the upper-cased text: "101TC" 3,
// "F22" 10, "PA10" 9, "SF10T" 12, "SF10" 11, "SF6P" 14, "SF50" 15; -1 when none is.
int ModelCodeOfProductCode(const QString &aProductCode);
// The model code of the terminal a control is connected to, aMachineNumber its terminal number:
// without the option "MachineType", 1 (F18) when the options "Usetesmarcontrol" and
// "TesmarControId" are readable and not empty and the terminal is a TFT terminal, else 0;
// "MachineType" = "MA300" gives 2; any other machine type goes by the product code (0 when it
// names no model).
quint8 GetZKModelCode(TZKEM &aControl, int aMachineNumber);
