// One key's save through the push route, as the key editor saves it: the utility's driver writes
// keys one by one (WriteKey: user, card, window, validity, finger template, the wait) to an
// emulated attendance face terminal (SF10T) through the real server program. Prints, for one key
// and for a run of keys, the terminal's exchanges (poll answers that carried commands) and the
// seconds taken, at the terminal's poll interval; and what the exchanges come to at the poll
// intervals of real terminals (1 s, and the 2 s the server gives them).
//
//   keys_exchanges [--keys N] [--poll MS] [--server PATH]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <cstdio>
#include <string>

#include "ZKTecoDeviceUnt_Keys.h"
#include "pushemulator.h"
#include "push_key_bench.h"

#ifndef GXSERVER_BIN
#define GXSERVER_BIN ""
#endif

namespace {

struct TOptions {
  int Keys = 100;
  int PollMs = 1000;
  QString Server = GXSERVER_BIN;
};

// Poll answers that carried commands.
int Exchanges(const pushemu::TPushTerminalEmulator &aTerminal) {
  int n = 0;
  for (const pushemu::TPushExchange &ex : aTerminal.ExchangesTo("/iclock/getrequest"))
    if (ex.ResponseBody.rfind("C:", 0) == 0) ++n;
  return n;
}

} // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  TOptions o;
  for (int i = 1; i < argc; ++i) {
    const QString a = argv[i];
    const QString v = i + 1 < argc ? QString(argv[i + 1]) : QString();
    if (a == "--keys") o.Keys = v.toInt(), ++i;
    else if (a == "--poll") o.PollMs = v.toInt(), ++i;
    else if (a == "--server") o.Server = v, ++i;
    else {
      std::printf("usage: keys_exchanges [--keys N] [--poll MS] [--server PATH]\n");
      return 2;
    }
  }
  if (o.Server.isEmpty() || o.Keys <= 0 || o.PollMs <= 0) {
    std::fprintf(stderr, "keys_exchanges: no server program (--server), no keys or no poll interval\n");
    return 2;
  }
  QTemporaryDir dir;
  const int port = serverrun::FreePort();
  QProcess server;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("GXSERVER_HOME", dir.path());
  server.setProcessEnvironment(env);
  server.start(o.Server, {"-form", "-tray", QString("[ip=127.0.0.1,pt=%1,ss=r]").arg(port)});
  if (!server.waitForStarted(10000)) {
    std::fprintf(stderr, "keys_exchanges: the server did not start\n");
    return 1;
  }
  const QString address = QString("127.0.0.1:%1").arg(port);
  pushemu::TPushTerminalSettings s = pushemu::TPushTerminalSettings::For(pushemu::TTerminalKind::Att, "BENCHEXCH001");
  s.Port = port;
  s.DeviceID = "78";
  s.DeviceName = "VeskGX SF10T";
  s.TimeoutMs = 60000;
  s.Options.push_back({"BiometricType", "0110000001"});
  int result = 1;
  {
    pushemu::TPushTerminalEmulator terminal(s);
    if (!serverrun::WaitUntil([&] { return terminal.Cycle(); }, 15000)) {
      std::fprintf(stderr, "keys_exchanges: the terminal did not reach the server\n");
      return 1;
    }
    // The start-up sequence at speed, then the poll interval of the measurement.
    terminal.Start(20);
    TBIOAPIPushClient session("GXprog", address, QString());
    TZKDeviceSF10T d;
    if (!pushkeybench::ConnectThroughServer(d, session, 78, address, dir.path() + "/78.km", "keys_exchanges")) return 1;
    terminal.Stop();
    terminal.Start(o.PollMs);

    const QString workdays = QString("08001700").repeated(5) + QString(16, '0');
    auto write = [&](int aID) {
      TZKKey2 k;
      k.SetID(aID);
      k.SetName(QString("Key %1").arg(aID));
      k.SetEnabledBool(true);
      k.SetAC(138);
      k.SetCard(500000 + aID);
      k.SetFinger(pushkeybench::Template(aID));
      k.SetShedule(0, workdays);
      TDateTime start = 0, end = 0;
      TryEncodeDate(2025, 1, 1, start);
      TryEncodeDate(2030, 12, 31, end);
      k.SetStart(start);
      k.SetFinish(end);
      return d.WriteKey(&k);
    };
    std::printf("server %s, the terminal polls every %d ms; each key: card, finger template (%d characters), a "
                "window, validity\n",
                qPrintable(address), o.PollMs, int(pushkeybench::Template(1).size()));
    bool ok = true;
    for (const int count : {1, o.Keys}) {
      terminal.ClearExchanges();
      QElapsedTimer t;
      t.start();
      int written = 0;
      for (int i = 0; i < count; ++i) written += write(1000 * count + i) ? 1 : 0;
      const double secs = t.elapsed() / 1000.0;
      const int exchanges = Exchanges(terminal);
      std::printf("%d key%s: %d written, %d exchanges (%.1f a key), %.1f s (%.2f s a key); at a 1 s poll about %d s, "
                  "at 2 s about %d s\n",
                  count, count == 1 ? "" : "s", written, exchanges, double(exchanges) / count, secs, secs / count,
                  exchanges * 1, exchanges * 2);
      std::fflush(stdout);
      ok = ok && written == count;
    }
    result = ok ? 0 : 1;
    terminal.Stop();
  }
  server.terminate();
  if (!server.waitForFinished(30000)) server.kill();
  return result;
}
