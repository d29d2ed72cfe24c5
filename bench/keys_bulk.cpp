// Bulk key writing through the push route: the utility's driver writes its whole key cache (keys
// with finger templates, a card and one of a few time windows) to an emulated face terminal
// (SF10T) through the real server program. Prints keys per second until the server confirmed that
// the terminal fetched everything, and until the terminal held every user and template; then the
// rate of keys written one by one for comparison.
//
//   keys_bulk [--keys N] [--single N] [--poll MS] [--cpus LIST] [--server PATH]
//
// The server runs pinned to the cores of --cpus (taskset, "0,1" by default; "" runs it unpinned);
// this program, the driver and the terminal run on the other cores.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>

#include "ZKTecoDeviceUnt_Keys.h"
#include "ZKTecoDeviceUnt_Models.h"
#include "pushemulator.h"
#include "push_key_bench.h"
#include "qvklkjson.h"

#ifndef GXSERVER_BIN
#define GXSERVER_BIN ""
#endif

namespace {

struct TOptions {
  int Keys = 10000;
  int Single = 200;
  int PollMs = 20;
  QString Cpus = "0,1";
  QString Server = GXSERVER_BIN;
};

// This process on every core the server does not use.
void KeepOffCores(const QString &aCpus) {
  if (aCpus.isEmpty()) return;
  std::set<int> server;
  for (const QString &c : aCpus.split(',')) server.insert(c.toInt());
  cpu_set_t set;
  CPU_ZERO(&set);
  const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  int free = 0;
  for (int c = 0; c < n; ++c)
    if (!server.count(c)) {
      CPU_SET(c, &set);
      ++free;
    }
  if (free > 0) ::sched_setaffinity(0, sizeof set, &set);
}

} // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  TOptions o;
  for (int i = 1; i < argc; ++i) {
    const QString a = argv[i];
    const QString v = i + 1 < argc ? QString(argv[i + 1]) : QString();
    if (a == "--keys") o.Keys = v.toInt(), ++i;
    else if (a == "--single") o.Single = v.toInt(), ++i;
    else if (a == "--poll") o.PollMs = v.toInt(), ++i;
    else if (a == "--cpus") o.Cpus = v, ++i;
    else if (a == "--server") o.Server = v, ++i;
    else {
      std::printf("usage: keys_bulk [--keys N] [--single N] [--poll MS] [--cpus LIST] [--server PATH]\n");
      return 2;
    }
  }
  if (o.Server.isEmpty() || o.Keys <= 0) {
    std::fprintf(stderr, "keys_bulk: no server program (--server) or no keys\n");
    return 2;
  }
  QTemporaryDir dir;
  const int port = serverrun::FreePort();
  QProcess server;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("GXSERVER_HOME", dir.path());
  server.setProcessEnvironment(env);
  const QStringList serverArgs{"-form", "-tray", QString("[ip=127.0.0.1,pt=%1,ss=r]").arg(port)};
  if (o.Cpus.isEmpty())
    server.start(o.Server, serverArgs);
  else
    server.start("taskset", QStringList{"-c", o.Cpus, o.Server} + serverArgs);
  if (!server.waitForStarted(10000)) {
    std::fprintf(stderr, "keys_bulk: the server did not start\n");
    return 1;
  }
  KeepOffCores(o.Cpus);
  const QString address = QString("127.0.0.1:%1").arg(port);

  pushemu::TPushTerminalSettings s = pushemu::TPushTerminalSettings::For(pushemu::TTerminalKind::Att, "BENCHKEYS001");
  s.Port = port;
  s.DeviceID = "77";
  s.DeviceName = "VeskGX SF10T";
  s.KeepExchanges = false;
  s.TimeoutMs = 60000;
  s.Options.push_back({"BiometricType", "0110000001"});
  int result = 1;
  {
    pushemu::TPushTerminalEmulator terminal(s);
    if (!serverrun::WaitUntil([&] { return terminal.Cycle(); }, 15000)) {
      std::fprintf(stderr, "keys_bulk: the terminal did not reach the server\n");
      return 1;
    }
    terminal.Start(o.PollMs);
    TBIOAPIPushClient session("GXprog", address, QString());
    TZKDeviceSF10T d;
    if (!pushkeybench::ConnectThroughServer(d, session, 77, address, dir.path() + "/77.km", "keys_bulk")) return 1;

    // The cache: N keys marked for writing.
    QElapsedTimer fill;
    fill.start();
    const QString shifts[] = {AlwaysWeekMask(), QString("08001700").repeated(5) + QString(16, '0'),
                              QString("20000800").repeated(7), QString("06001400").repeated(6) + QString(8, '0')};
    d.KeysCash()->BeginUpdate();
    for (int id = 1; id <= o.Keys; ++id) {
      TZKKey2 k;
      k.SetID(id);
      k.SetName(QString("Key %1").arg(id));
      k.SetEnabledBool(true);
      k.SetAC(138);
      k.SetCard(100000 + id);
      k.SetFinger(pushkeybench::Template(id));
      k.SetShedule(0, shifts[id % 4]);
      d.KeysCash()->SetValue(id, &k);
      d.KeysCash()->SetStatus(id, 1);
    }
    d.KeysCash()->EndUpdate();
    std::printf("server 127.0.0.1:%d%s, terminal polls every %d ms; %d keys (finger template %d characters, card, "
                "4 windows) put into the cache in %.1f s\n",
                port, o.Cpus.isEmpty() ? "" : qPrintable(" on cores " + o.Cpus), o.PollMs, o.Keys,
                int(pushkeybench::Template(1).size()), fill.elapsed() / 1000.0);
    std::fflush(stdout);

    QElapsedTimer t;
    t.start();
    const bool ok = d.WriteAllKeys();
    const double confirmed = t.elapsed() / 1000.0;
    auto stored = [&] {
      int fingers = 0;
      for (const pushemu::TPushTemplate &tp : terminal.Templates())
        if (tp.Type == pushemu::btFinger) ++fingers;
      return int(terminal.Users().size()) >= o.Keys && fingers >= o.Keys;
    };
    const bool all = serverrun::WaitUntil(stored, 600000);
    const double held = t.elapsed() / 1000.0;
    std::printf("bulk write (WriteAllKeys): %s; confirmed after %.2f s = %.0f keys/s; every user and template on the "
                "terminal after %.2f s = %.0f keys/s%s\n",
                ok ? "true" : "FALSE", confirmed, o.Keys / confirmed, held, o.Keys / held, all ? "" : " (NOT ALL)");
    std::fflush(stdout);

    // One by one, for comparison: new keys with a template each.
    if (o.Single > 0) {
      QElapsedTimer one;
      one.start();
      int written = 0;
      for (int i = 1; i <= o.Single; ++i) {
        TZKKey2 k;
        k.SetID(o.Keys + i);
        k.SetName("Single");
        k.SetEnabledBool(true);
        k.SetAC(138);
        k.SetCard(900000 + i);
        k.SetFinger(pushkeybench::Template(o.Keys + i));
        k.SetShedule(0, shifts[i % 4]);
        if (d.WriteKey(&k)) ++written;
      }
      const double secs = one.elapsed() / 1000.0;
      std::printf("one by one (WriteKey): %d of %d keys in %.2f s = %.1f keys/s\n", written, o.Single, secs,
                  written / secs);
    }
    result = ok && all ? 0 : 1;
    terminal.Stop();
  }
  server.terminate();
  if (!server.waitForFinished(30000)) server.kill();
  return result;
}
