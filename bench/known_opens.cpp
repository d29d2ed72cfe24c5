// What opening a terminal's database costs the server, per terminal, through the server's own
// terminal list: at first contact (the terminal registers, its database is made) and after a
// restart (the list loads the stored terminals; each one's database is opened at its first
// request, as after a restart of the server with thousands of known terminals).
//
//   known_opens [--terminals N] [--kind att|acc|both]
//
// Prints CPU ms (the whole process, workers included) and wall ms per terminal for each phase.
// Under callgrind, --dump-before='Phase*' gives the instructions of each phase alone (the parts
// that end at PhaseEnd).
#include <unistd.h>

#include <QDir>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "process_cpu.h"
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

int main(int argc, char **argv) {
  int count = 1000;
  const char *kind = "both";
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--terminals"))
      count = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--kind"))
      kind = argv[i + 1];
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
  TqvkSQLiteWorkers workers;
  std::printf("%-8s %28s %28s\n", "kind", "first contact CPU/wall ms", "known, reopened CPU/wall ms");
  for (const auto &[name, type, on] : {std::tuple{"att", 1, att}, std::tuple{"acc", 2, acc}}) {
    if (!on) continue;
    // Each kind in a folder of its own: the restart loads only its terminals.
    SetExeFileName(dir.path() + QLatin1Char('/') + QLatin1String(name) + QStringLiteral("/gxserver"));
    TCost first, known;
    {
      TZKTecoPushDeviceList list(workers);
      first = PhaseFirstContacts(list, name, type, count);
    }
    {
      TZKTecoPushDeviceList list(workers);
      if (list.Count() != count) {
        std::fprintf(stderr, "known_opens: %d terminals stored, %d loaded\n", count, int(list.Count()));
        return 1;
      }
      known = PhaseKnownOpens(list);
    }
    std::printf("%-8s %18.3f/%9.3f %18.3f/%9.3f\n", name, first.CpuMs, first.WallMs, known.CpuMs, known.WallMs);
  }
  return 0;
}
