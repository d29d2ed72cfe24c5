// What opening a terminal's database costs the server, per terminal, through the server's own
// terminal list: at first contact (the terminal registers, its database is made) and after a
// restart (the list loads the stored terminals; each one's database is opened at its first
// request, as after a restart of the server with thousands of known terminals).
//
//   known_opens [--terminals N] [--kind att|acc|both] [--records K]
//
// Prints CPU ms (the whole process, workers included) and wall ms per terminal for each phase.
// --records K: before the restart each terminal's attendance table gets K records (a terminal with
// years of them); the check of a file at its first opening in a run reads all of it, and what the
// check alone costs (quick_check on each file, as the opening runs it) is printed beside.
// Under callgrind, --dump-before='Phase*' gives the instructions of each phase alone (the parts
// that end at PhaseEnd).
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "process_cpu.h"
#include "qvkSQLite.h"
#include "qvkSQLiteWorkers.h"
#include "qvkstrings.h"
#include "uGXServerConstants.h"
#include "uGXServerMain.h"
#include "uPushZKTecoDevice.h"

namespace {

struct TCost {
  double CpuMs = 0, WallMs = 0;
};

class TMeter {
public:
  TMeter() : FCpu(ProcessCpuMs()), FWall(std::chrono::steady_clock::now()) {}
  TCost PerItem(int aItems) const {
    TCost c;
    c.CpuMs = (ProcessCpuMs() - FCpu) / aItems;
    c.WallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - FWall).count() / aItems;
    return c;
  }

private:
  double FCpu;
  std::chrono::steady_clock::time_point FWall;
};

QString Serial(const char *aKind, int i) { return QStringLiteral("BENCH%1%2").arg(QLatin1String(aKind)).arg(i, 6, 10, QLatin1Char('0')); }

} // namespace

// Called after each phase: under callgrind, --dump-before=Phase* ends each phase's part there.
__attribute__((noinline)) void PhaseEnd() { asm volatile(""); }

// Each terminal registers as its first request would register it, and its exchanger (with its
// database) is made.
__attribute__((noinline)) TCost PhaseFirstContacts(TZKTecoPushDeviceList &aList, const char *aKind, int aType, int aCount) {
  TMeter meter;
  for (int i = 0; i < aCount; ++i) {
    TqvkCustomStrings lines;
    lines.Add(QStringLiteral("~SerialNumber=") + Serial(aKind, i));
    lines.Add(QStringLiteral("DeviceType=%1").arg(aType));
    lines.Add(QStringLiteral("~DeviceName=Bench"));
    const int at = aList.UpdateFromStrings(&lines);
    if (at < 0 || !aList.GetDevice(at)->Exchanger()) {
      std::fprintf(stderr, "known_opens: terminal %d could not register\n", i);
      std::exit(1);
    }
    // Its row in the terminal list, as the server stores it after the registration.
    aList.UpdateDB(at);
  }
  const TCost cost = meter.PerItem(aCount);
  PhaseEnd();
  return cost;
}

// Each terminal of a list just loaded gets its exchanger (and opens its database), as at its
// first request after a restart.
__attribute__((noinline)) TCost PhaseKnownOpens(TZKTecoPushDeviceList &aList) {
  const int count = aList.Count();
  TMeter meter;
  for (int i = 0; i < count; ++i)
    if (!aList.GetDevice(i)->Exchanger()) {
      std::fprintf(stderr, "known_opens: terminal %d has no exchanger\n", i);
      std::exit(1);
    }
  const TCost cost = meter.PerItem(count);
  PhaseEnd();
  return cost;
}

// Each terminal's attendance table gets aRecords records, written straight into its closed file.
void AddRecords(int aCount, const char *aKind, int aRecords) {
  for (int i = 0; i < aCount; ++i) {
    TSQLiteDatabase c;
    c.Open(GetDevicesFolder() + Serial(aKind, i).toUpper() + QStringLiteral(".db"), false);
    c.Exec(QStringLiteral("BEGIN"));
    c.Exec(QStringLiteral("WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < %1) "
                          "INSERT INTO AttLog(ID, Pin, AccTime, Status, Verify, WorkCode, hash) "
                          "SELECT k, k % 500, '2024-01-01 10:00:00', 0, 1, '0', k * 7919 FROM n")
               .arg(aRecords));
    c.Exec(QStringLiteral("COMMIT"));
  }
}

// Each file opened on a connection of its own and its schema read (aCheck: and checked, as its
// first opening in a run checks it); the difference of the two is what the check costs.
__attribute__((noinline)) TCost PhaseChecks(int aCount, const char *aKind, bool aCheck, qint64 &vBytes) {
  vBytes = 0;
  TMeter meter;
  for (int i = 0; i < aCount; ++i) {
    const QString file = GetDevicesFolder() + Serial(aKind, i).toUpper() + QStringLiteral(".db");
    vBytes += QFileInfo(file).size();
    TSQLiteDatabase c;
    c.Open(file, false);
    TSQLiteStatement st(c.Handle(), aCheck ? QStringLiteral("PRAGMA quick_check(1)")
                                           : QStringLiteral("SELECT 'ok' FROM sqlite_master LIMIT 1"));
    if (!st.Step() || st.ColumnText(0) != QLatin1String("ok")) {
      std::fprintf(stderr, "known_opens: the file of terminal %d is not whole\n", i);
      std::exit(1);
    }
  }
  const TCost cost = meter.PerItem(aCount);
  PhaseEnd();
  return cost;
}

int main(int argc, char **argv) {
  int count = 1000;
  int records = 0;
  const char *kind = "both";
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--terminals"))
      count = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--kind"))
      kind = argv[i + 1];
    else if (!std::strcmp(argv[i], "--records"))
      records = std::atoi(argv[i + 1]);
  }
  const bool att = !std::strcmp(kind, "att") || !std::strcmp(kind, "both");
  const bool acc = !std::strcmp(kind, "acc") || !std::strcmp(kind, "both");
  if (count < 1 || (!att && !acc)) {
    std::fprintf(stderr, "usage: known_opens [--terminals N] [--kind att|acc|both]\n");
    return 2;
  }
  // Descriptors as the server has them.
  TCustomGXServer::RaiseOpenFileLimit();

  QTemporaryDir dir;
  if (!dir.isValid()) return 1;
  SetExeFileName(dir.path() + QStringLiteral("/gxserver"));
  TqvkSQLiteWorkers workers(TqvkClock::System());
  const TGXServerContextPtr context = std::make_shared<TGXServerContext>(TGXServerConfig(), TqvkClock::System());
  std::printf("%-8s %28s %28s %28s %12s\n", "kind", "first contact CPU/wall ms", "known, reopened CPU/wall ms",
              "of which the check CPU/wall", "file KiB");
  for (const auto &[name, type, on] : {std::tuple{"att", 1, att}, std::tuple{"acc", 2, acc}}) {
    if (!on) continue;
    // Each kind in a folder of its own: the restart loads only its terminals.
    SetExeFileName(dir.path() + QLatin1Char('/') + QLatin1String(name) + QStringLiteral("/gxserver"));
    TCost first, known;
    {
      TZKTecoPushDeviceList list(workers, context);
      first = PhaseFirstContacts(list, name, type, count);
    }
    if (records > 0) AddRecords(count, name, records);
    qint64 bytes = 0;
    // Each file read once before, so that both phases find it in the system's cache.
    PhaseChecks(count, name, false, bytes);
    const TCost opened = PhaseChecks(count, name, false, bytes);
    TCost check = PhaseChecks(count, name, true, bytes);
    check.CpuMs -= opened.CpuMs;
    check.WallMs -= opened.WallMs;
    {
      TZKTecoPushDeviceList list(workers, context);
      if (list.Count() != count) {
        std::fprintf(stderr, "known_opens: %d terminals stored, %d loaded\n", count, int(list.Count()));
        return 1;
      }
      known = PhaseKnownOpens(list);
    }
    std::printf("%-8s %18.3f/%9.3f %18.3f/%9.3f %18.3f/%9.3f %12.1f\n", name, first.CpuMs, first.WallMs, known.CpuMs,
                known.WallMs, check.CpuMs, check.WallMs, double(bytes) / 1024.0 / count);
  }
  return 0;
}
