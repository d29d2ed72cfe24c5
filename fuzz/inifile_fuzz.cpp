// Fuzzes the reading of the utility's settings file (GXProg.ini) as the program reads it: the
// sections, keys and values of the file (each encoding by its byte-order mark, else ANSI), the
// client-protocol keys of [PUSH] and the administrator password of [DEVICES]; then one key
// written as the settings pages write them.
//
// Checks: a value written reads back as written, and every other value of the file reads as
// before.
#include <QFile>
#include <QMap>

#include <cstdint>

#include "ZKTecoDeviceUnt.h"
#include "fuzz_common.h"
#include "inifile.h"
#include "uBIOPushGXServerConnection.h"
#include "uGXProgSettings.h"

namespace {

// Every value the file gives, by section and key, except aSkip's.
QMap<QString, QString> Values(const TIniFile &aIni, const QString &aSkipSection, const QString &aSkipKey) {
  QMap<QString, QString> r;
  for (const QString &section : aIni.ReadSections())
    for (const QString &key : aIni.ReadSection(section)) {
      if (section.compare(aSkipSection, Qt::CaseInsensitive) == 0 && key.compare(aSkipKey, Qt::CaseInsensitive) == 0)
        continue;
      r.insert(section.toLower() + QLatin1Char('\n') + key.toLower(), aIni.ReadString(section, key, QStringLiteral("\x01")));
    }
  return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  gxfuzz::QuietLogs();
  static const QString file = gxfuzz::MemoryFolder() + QStringLiteral("/GXProg.ini");
  {
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
    f.write(reinterpret_cast<const char *>(Data), qint64(Size));
  }
  TIniFile ini(file);
  for (const QString &section : ini.ReadSections()) {
    (void)ini.SectionExists(section);
    (void)ini.ReadSectionValues(section);
    for (const QString &key : ini.ReadSection(section)) {
      (void)ini.ValueExists(section, key);
      (void)ini.ReadInteger(section, key, -7);
      (void)ini.ReadBool(section, key, false);
    }
  }
  {
    const TGXProgSettings values(file);
    TBIOAPIClientSettings settings;
    settings.Load(values.Push);
    (void)settings.FingerprintBytes();
    (void)TZKDevice::IsValidAdminPassword(values.AdminPassword);
  }

  const QString section = QStringLiteral("PUSH"), key = QStringLiteral("ClientAgent");
  const QString value = QStringLiteral("GXClient/1.0 (Gatrix) Проверка");
  const QMap<QString, QString> before = Values(ini, section, key);
  if (!ini.WriteString(section, key, value)) return 0;
  if (ini.ReadString(section, key, QString()) != value) GX_FUZZ_FAIL("a written value does not read back");
  if (Values(ini, section, key) != before) GX_FUZZ_FAIL("writing one value changed another");
  return 0;
}
