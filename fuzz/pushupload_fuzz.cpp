// Fuzzes a terminal's upload as the server stores it: the lines read from the body's bytes,
// converted in parts by the terminal's kind and written with the rejected lines into the
// terminal's database (a file in memory).
//
// Input: a first line "<kind> <table>" (kind "att" or "acc", the table as the request's "table"
// parameter names it), then the body. Checks: an upload into a working database is always
// stored (a refusal would make the terminal send it again for ever).
#include <QByteArray>
#include <QString>

#include <cstdint>

#include "datetime.h"
#include "fuzz_common.h"
#include "qvkSQLiteWorkers.h"
#include "qvkstrings.h"
#include "uGXServerConstants.h"
#include "uGXZKTecoPushSDKSQLite.h"
#include "uPushZKTecoDevice.h"
#include "uPushZKTecoExchanger.h"
#include "uTextRules.h"

namespace {

// The workers of every input's databases. Never freed: libFuzzer ends the process without
// unwinding.
TqvkSQLiteWorkers &Workers() {
  static TqvkSQLiteWorkers *workers = new TqvkSQLiteWorkers(TqvkClock::System());
  return *workers;
}

struct TSetup {
  QString Folder;
  TSetup() {
    gxfuzz::QuietLogs();
    Folder = gxfuzz::MemoryFolder();
    SetExeFileName(Folder + QStringLiteral("/gxserver"));
  }
};

TZKTecoPushDevice *Register(TZKTecoPushDeviceList &aList, const QString &aSN, const QString &aType) {
  TqvkCustomStrings lines;
  lines.Add(QStringLiteral("~SerialNumber=") + aSN);
  lines.Add(QStringLiteral("DeviceType=") + aType);
  lines.Add(QStringLiteral("~DeviceName=Fuzz"));
  const int i = aList.UpdateFromStrings(&lines);
  TZKTecoPushDevice *d = i < 0 ? nullptr : aList.GetDevice(i);
  if (d && d->CommandList()) d->CommandList()->Clear();
  return d;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  static TSetup setup;
  const QByteArray input(reinterpret_cast<const char *>(Data), qsizetype(Size));
  const qsizetype eol = input.indexOf('\n');
  if (eol < 0) return 0;
  const QByteArray first = input.left(eol).trimmed();
  const QByteArray body = input.mid(eol + 1);
  const qsizetype blank = first.indexOf(' ');
  const QByteArray kind = blank < 0 ? first : first.left(blank);
  // The request's parameter, upper-cased as the server reads it.
  const QString table = QString::fromLatin1(blank < 0 ? QByteArray() : first.mid(blank + 1)).toUpper();
  {
    // Every input on a terminal of its own, from the empty database: each input stands alone.
    TZKTecoPushDeviceList list(Workers(), std::make_shared<TGXServerContext>(TGXServerConfig(), TqvkClock::System()));
    TZKTecoPushDevice *device = kind == "acc" ? Register(list, QStringLiteral("FUZZACC1"), QStringLiteral("acc"))
                                              : Register(list, QStringLiteral("FUZZATT1"), QStringLiteral("att"));
    if (!device) GX_FUZZ_FAIL("the terminal could not be registered");
    TTextLineReader lines(body);
    TqvkCustomColumnList kept;
    const int n = device->Exchanger()->StoreUpload(table, lines, int(body.size()), &kept);
    if (n == TZKTecoPushDeviceExchanger::cNotStored) {
      std::fprintf(stderr, "%s\n", qPrintable(device->DB()->LastError()));
      GX_FUZZ_FAIL("an upload was not stored");
    }
  }
  QDir(setup.Folder + QStringLiteral("/DevConf")).removeRecursively();
  return 0;
}
