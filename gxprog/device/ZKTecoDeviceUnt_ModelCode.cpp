/*
 * Turns what a terminal says of itself into a model number, asking for the machine type first and
 * for the product code only when that does not settle it.
 */
#include "ZKTecoDeviceUnt_ModelCode.h"

#include "uZKEM.h"

int ModelCodeOfProductCode(const QString &aProductCode) {
  const QString code = aProductCode.toUpper();
  // SF10T before SF10: the longer name holds the shorter.
  static const struct {
    const char *Part;
    int Model;
  } rules[] = {{"101TC", 3}, {"F22", 10}, {"PA10", 9}, {"SF10T", 12}, {"SF10", 11}, {"SF6P", 14}, {"SF50", 15}};
  for (const auto &r : rules)
    if (code.contains(QLatin1String(r.Part))) return r.Model;
  // Not 0, because 0 is itself a model code.
  return -1;
}

quint8 GetZKModelCode(TZKEM &aControl, int aMachineNumber) {
  QString machineType;
  if (!aControl.GetSysOption(aMachineNumber, QStringLiteral("MachineType"), machineType)) {
    QString use, id;
    const bool tesmar = aControl.GetSysOption(aMachineNumber, QStringLiteral("Usetesmarcontrol"), use) && !use.isEmpty() &&
                        aControl.GetSysOption(aMachineNumber, QStringLiteral("TesmarControId"), id) && !id.isEmpty();
    return tesmar && aControl.IsTFTMachine(aMachineNumber) ? 1 : 0;
  }
  if (machineType == QStringLiteral("MA300")) return 2;
  QString product;
  if (!aControl.GetProductCode(aMachineNumber, product)) return 0;
  const int model = ModelCodeOfProductCode(product);
  // Tested before the cast: quint8(-1) would be 255, which is no model code.
  return model < 0 ? 0 : quint8(model);
}
