// Fuzzes the utility's terminal list file ("devices.bio") as the main window reads it: the bytes
// decoded (UTF-8 when valid, else ANSI), the JSON object read, every entry made into a terminal of
// the driver's model classes in the grid.
//
// Checks: a list that was read and written back reads again to the same grid.
#include <QFile>
#include <QStringList>

#include <cstdint>

#include "DeviceConfUnt.h"
#include "ZKTecoDeviceUnt_Models.h"
#include "fuzz_common.h"

namespace {

const QStringList KHeaders{QStringLiteral("Тип"), QStringLiteral("IP"), QStringLiteral("ID"), QStringLiteral("Прибор")};

QStringList Cells(const TDeviceGrid &aGrid) {
  QStringList r;
  for (int row = 0; row < aGrid.RowCount(); ++row)
    for (int col = 0; col < aGrid.ColCount(); ++col) r << aGrid.Cell(col, row);
  return r;
}

struct TSetup {
  QString Folder = gxfuzz::FilesHere();
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  static TSetup setup;
  const QString file = setup.Folder + QStringLiteral("/in.bio");
  {
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
    f.write(reinterpret_cast<const char *>(Data), qint64(Size));
  }
  TDeviceGrid grid(KHeaders);
  TDeviceConf conf(ZKDeviceClasses());
  conf.SetConfigList(&grid);
  if (!conf.LoadConfig(file)) return 0;
  int row = 0;
  (void)conf.FindDeviceByID(1, row);
  (void)conf.FindDeviceByIP(QStringLiteral("192.168.1.201"), row);
  (void)conf.FindDeviceByToken(1, row);

  const QString out = setup.Folder + QStringLiteral("/out/");
  if (!conf.SaveConfig(out, QStringLiteral("devices.bio"))) GX_FUZZ_FAIL("a list that was read could not be written");
  TDeviceGrid again(KHeaders);
  TDeviceConf reader(ZKDeviceClasses());
  reader.SetConfigList(&again);
  if (!reader.LoadConfig(out + QStringLiteral("devices.bio")) || Cells(again) != Cells(grid))
    GX_FUZZ_FAIL("a list written back does not read to the same grid");
  return 0;
}
