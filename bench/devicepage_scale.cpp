// The device page at scale, offscreen: the access tab lists 10,000 keys from the key cache, and
// the logs tab shows 100,000 access records read from the standalone terminal emulator program
// (gxzkemu --records 100000). Prints the time to a filled, sorted list or grid and the memory the
// process holds (resident set) before and after.
//
//   devicepage_scale [--keys N] [--records M] [--emulator PATH]
//
// Run it on one core for the goal's figures: taskset -c 0 devicepage_scale
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableView>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "DeviceFrameUnt.h"
#include "ZKTecoDeviceUnt_Models.h"
#include "uAccessTab.h"
#include "programfolder.h"
#include "uGXProgSettings.h"
#include "qvkDialogs.h"
#include "qvkClock.h"

#ifndef GXZKEMU_BIN
#define GXZKEMU_BIN ""
#endif

namespace {

long ResidentKB() {
  QFile f(QStringLiteral("/proc/self/status"));
  if (!f.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray &line : f.readAll().split('\n'))
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLong();
  return -1;
}

void Keys(TDeviceFrame &aPage, const QString &aFolder, int aCount) {
  const auto device = std::make_shared<TZKDeviceF22>(tpStandalone);
  // The driver's fixed pauses pass at once on a clock of the bench's, which outlives every device.
  static TqvkManualClock pauses;
  device->SetClock(pauses);
  device->SetDeviceID(1);
  device->KeysCash()->SetFilePath(aFolder + QStringLiteral("/keys"));
  std::vector<std::unique_ptr<TBIOKey>> keys;
  for (int i = 1; i <= aCount; ++i) {
    std::unique_ptr<TBIOKey> k = device->CreateNewKey();
    k->SetID(i);
    k->SetName(QStringLiteral("Сотрудник %1").arg(i));
    k->SetAccessCombination(132);
    k->SetEnabled(1);
    keys.push_back(std::move(k));
  }
  if (!device->KeysCash()->StoreParsedKeys(keys, true)) {
    std::fprintf(stderr, "the key cache did not take the keys\n");
    return;
  }
  aPage.SetCurrentDevice(device);
  QElapsedTimer t;
  t.start();
  const size_t read = device->KeysCash()->GetValuesPac().size();
  std::printf("access tab: the key cache answers the %zu records in %lld ms\n", read,
              static_cast<long long>(t.elapsed()));
  const long before = ResidentKB();
  t.restart();
  aPage.findChild<TAccessTab *>(QStringLiteral("tsUsersMain"))->FillKeyList();
  const qint64 ms = t.elapsed();
  auto *list = aPage.findChild<QTreeWidget *>(QStringLiteral("lstViewKey"));
  std::printf("access tab: %d keys from the key cache listed and sorted in %lld ms; resident %ld -> %ld KB\n",
              list->topLevelItemCount(), static_cast<long long>(ms), before, ResidentKB());
  aPage.SetCurrentDevice(nullptr);
}

void Logs(TDeviceFrame &aPage, const QString &aEmulator, int aRecords) {
  QProcess emu;
  emu.setProcessChannelMode(QProcess::MergedChannels);
  emu.start(aEmulator, {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--records"),
                        QString::number(aRecords), QStringLiteral("--pacing"), QStringLiteral("0")});
  if (!emu.waitForStarted(10000)) {
    std::fprintf(stderr, "gxzkemu did not start: %s\n", qPrintable(aEmulator));
    return;
  }
  QString banner;
  QElapsedTimer wait;
  wait.start();
  while (!banner.contains(QLatin1String("listening")) && wait.elapsed() < 60000) {
    emu.waitForReadyRead(1000);
    banner += QString::fromLocal8Bit(emu.readAll());
  }
  const QRegularExpressionMatch port = QRegularExpression(QStringLiteral("127\\.0\\.0\\.1:(\\d+)")).match(banner);
  if (!port.hasMatch()) {
    std::fprintf(stderr, "gxzkemu told no port: %s\n", qPrintable(banner));
    return;
  }
  const auto device = std::make_shared<TZKDeviceF22>(tpStandalone);
  // The driver's fixed pauses pass at once on a clock of the bench's, which outlives every device.
  static TqvkManualClock pauses;
  device->SetClock(pauses);
  device->AssignIPAddr(QStringLiteral("127.0.0.1"));
  device->SetPort(port.captured(1).toInt());
  device->SetDeviceID(1);
  if (!device->Connect(false, true)) {
    std::fprintf(stderr, "no connection to gxzkemu: %s\n", qPrintable(device->LastError().Msg));
    return;
  }
  // The driver's reading alone, for the share of the terminal and the wire.
  QElapsedTimer t;
  t.start();
  int seen = 0;
  device->Events()->OnAccess = [&seen](TBIOEvent *) { ++seen; };
  device->GetReadAccessProtocol();
  const qint64 readMs = t.elapsed();
  device->Events()->OnAccess = nullptr;

  aPage.SetCurrentDevice(device);
  // Connected as the main window does it: the page's tabs are usable only then.
  aPage.ConnectAndInitDevice(false);
  const long before = ResidentKB();
  t.restart();
  aPage.findChild<QPushButton *>(QStringLiteral("btnReadAllLogs"))->click();
  const qint64 totalMs = t.elapsed();
  auto *grid = aPage.findChild<QTableView *>(QStringLiteral("sgLog"));
  std::printf("logs tab: %d records read by the driver in %lld ms; the page read them and showed %d rows, sorted by "
              "time, in %lld ms: %lld ms from the end of the read to the filled grid; resident %ld -> %ld KB\n",
              seen, static_cast<long long>(readMs), grid->model()->rowCount(), static_cast<long long>(totalMs),
              static_cast<long long>(totalMs - readMs), before, ResidentKB());
  // The same log read again: no record is shown twice, and finding that is no quadratic work.
  t.restart();
  aPage.findChild<QPushButton *>(QStringLiteral("btnReadAllLogs"))->click();
  const qint64 againMs = t.elapsed();
  std::printf("logs tab, read again: %d rows in %lld ms (%lld ms after the driver's read)\n", grid->model()->rowCount(),
              static_cast<long long>(againMs), static_cast<long long>(againMs - readMs));
  aPage.SetCurrentDevice(nullptr);
  device->Disconnect();
  emu.kill();
  emu.waitForFinished(5000);
}

} // namespace

int main(int argc, char **argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  int keys = 10000, records = 100000;
  QString emulator = QStringLiteral(GXZKEMU_BIN);
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--keys")) keys = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--records")) records = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--emulator")) emulator = QString::fromLocal8Bit(argv[i + 1]);
  }
  QTemporaryDir dir;
  // Nobody answers questions here.
  TqvkDialogs::SetHandler([](const TqvkDialogRequest &r, QString &) {
    std::fprintf(stderr, "dialog: %s\n", qPrintable(r.Text));
    return false;
  });
  TGXProgSettings settings(TGXProgSettings::FileIn(ProgramFolder(dir.path())));
  TDeviceFrame page(settings, TqvkClock::System());
  page.resize(1100, 760);
  page.show();
  std::printf("resident at start: %ld KB\n", ResidentKB());
  Keys(page, dir.path(), keys);
  Logs(page, emulator, records);
  return 0;
}
