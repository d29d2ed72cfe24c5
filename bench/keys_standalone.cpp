// Keys written one by one on the standalone route: the utility's driver (an F22 reached directly
// over TCP 4370) writes keys with WriteKey to the standalone terminal emulator gxzkemu, started as
// its own program holding made-up users (3,000 by default, as a terminal in use). Each key is new to
// the driver (its cache starts empty), with a card, the always-open window and the validity every
// new key has (which this route leaves out). Prints keys per second.
//
//   keys_standalone [--keys N] [--users N] [--pacing MS] [--emulator PATH]
//
// The key numbers are those of the made-up users from 2 on (user 1 is the terminal's
// administrator), so the terminal's user count stays as started.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstdio>

#include "ZKTecoDeviceUnt_Keys.h"
#include "ZKTecoDeviceUnt_Models.h"
#include "qvkClock.h"

#ifndef GXZKEMU_BIN
#define GXZKEMU_BIN ""
#endif

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  // The control's lines about the temporary user it looks for are no figures.
  qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
  int keys = 200, users = 3000, pacing = -1;
  QString emulator = GXZKEMU_BIN;
  for (int i = 1; i < argc; ++i) {
    const QString a = argv[i];
    const QString v = i + 1 < argc ? QString(argv[i + 1]) : QString();
    if (a == "--keys") keys = v.toInt(), ++i;
    else if (a == "--users") users = v.toInt(), ++i;
    else if (a == "--pacing") pacing = v.toInt(), ++i;
    else if (a == "--emulator") emulator = v, ++i;
    else {
      std::printf("usage: keys_standalone [--keys N] [--users N] [--pacing MS] [--emulator PATH]\n");
      return 2;
    }
  }
  if (emulator.isEmpty() || keys <= 0 || keys >= users) {
    std::fprintf(stderr, "keys_standalone: no emulator (--emulator), or not fewer keys than users\n");
    return 2;
  }
  QProcess terminal;
  QStringList args{"--port", "0", "--users", QString::number(users)};
  if (pacing >= 0) args << "--pacing" << QString::number(pacing);
  terminal.start(emulator, args);
  if (!terminal.waitForStarted(10000) || !terminal.waitForReadyRead(10000)) {
    std::fprintf(stderr, "keys_standalone: the emulator did not start\n");
    return 1;
  }
  const QString banner = QString::fromLatin1(terminal.readLine());
  const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("127\\.0\\.0\\.1:(\\d+)")).match(banner);
  if (!m.hasMatch()) {
    std::fprintf(stderr, "keys_standalone: the emulator said \"%s\"\n", qPrintable(banner.trimmed()));
    return 1;
  }
  int result = 1;
  {
    QTemporaryDir dir;
    TZKDeviceF22 device(tpStandalone);
    // The driver's fixed pauses pass at once on a clock of the bench's, which outlives every device.
    static TqvkManualClock pauses;
    device.SetClock(pauses);
    device.SetDeviceID(1);
    device.AssignIPAddr(QStringLiteral("127.0.0.1"));
    device.SetPort(m.captured(1).toInt());
    device.KeysCash()->SetFilePath(dir.path() + QStringLiteral("/1.km"));
    if (!device.Connect(false, true)) {
      std::fprintf(stderr, "keys_standalone: connect failed: %s\n", qPrintable(device.LastError().Msg));
    } else {
      device.SheduleCash()->InitShedules();
      int written = 0;
      QElapsedTimer timer;
      timer.start();
      for (int id = 2; id < 2 + keys; ++id) {
        TZKKey2 k;
        k.SetID(id);
        k.SetName(QStringLiteral("Key %1").arg(id));
        k.SetEnabledBool(true);
        k.SetAC(132);
        k.SetCodeCard(QString::number(500000 + id));
        k.SetShedule(0, AlwaysWeekMask());
        if (device.WriteKey(&k)) ++written;
      }
      const double seconds = double(timer.nsecsElapsed()) / 1e9;
      std::printf("%d of %d new keys written one by one to a terminal of %d users in %.2f s: %.1f keys per second\n",
                  written, keys, users, seconds, seconds > 0 ? written / seconds : 0.0);
      result = written == keys ? 0 : 1;
      device.Disconnect();
    }
  }
  terminal.terminate();
  terminal.waitForFinished(5000);
  return result;
}
