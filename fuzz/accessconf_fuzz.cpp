// Fuzzes the import of an access-configuration file (".conf": the time-window lines, a character
// 1, then the key text) as a terminal page reads it: the file's bytes decoded as a text file
// (byte-order marks honoured, else the ANSI code page), the windows and keys checked, the key
// cache replaced and saved, the window table loaded and saved. The terminal writes succeed without
// a terminal.
//
// Checks: a file that was imported exports to a text that imports again to the same text.
#include <QFile>

#include <cstdint>

#include "BIOClassesUnt.h"
#include "BIOClassesUnt_KeyList.h"
#include "BIOClassesUnt_Shedules.h"
#include "ZKTecoDeviceUnt_Keys.h"
#include "codepage.h"
#include "fuzz_common.h"

namespace {

// A terminal of the ZKTeco key class whose writes all succeed.
class TConfTerminal : public TBIODevice {
public:
  explicit TConfTerminal(const QString &aFolder) {
    KeysCash()->SetFilePath(aFolder + QStringLiteral("/keys.km"));
    SheduleCash()->SetFilePath(aFolder + QStringLiteral("/windows.txt"));
    SheduleCash()->InitShedules();
  }
  QString GetTypeName() const override { return QStringLiteral("VeskGX F18"); }
  std::unique_ptr<TBIOKey> CreateNewKey() override { return std::make_unique<TZKKey2>(); }
  bool ClearDevice() override { return true; }
  bool WriteAllKeys() override { return true; }
  bool WriteShedules() override { return true; }
};

struct TSetup {
  QString Folder = gxfuzz::FilesHere();
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  static TSetup setup;
  const QString text = CodePage::DecodeText(QByteArray(reinterpret_cast<const char *>(Data), qsizetype(Size)));
  TConfTerminal terminal(setup.Folder);
  if (!terminal.ConfigFromText(text)) return 0;
  const QString exported = terminal.ConfigToText();
  TConfTerminal other(setup.Folder + QStringLiteral("/b"));
  if (!other.ConfigFromText(exported) || other.ConfigToText() != exported)
    GX_FUZZ_FAIL("an imported configuration does not export to one that imports the same");
  return 0;
}
