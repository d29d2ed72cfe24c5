/*
 * Takes the program from its start parameters to one connected terminal, as a chain of timers and
 * callbacks on the window's event loop. Begin leads to StartFromCore, which splits into two
 * routes. The direct route searches at the given address and goes on in DeviceDetected; the web
 * route connects to the server, picks the terminal in DeviceListReaded and connects it in
 * ConnectPushDevice after a pause. FID and FIP are set once in StartFromCore and read by the later
 * steps, so none of these may run before it.
 */
#include "uOneDeviceStart.h"
#include "uWaitCursor.h"

#include <QGuiApplication>
#include <QHash>
#include <QProgressBar>
#include <QTableView>
#include <QTimer>
#include <QWidget>

#include "uBusyOverlay.h"
#include "DeviceConfUnt.h"
#include "bwTypesGUI.h"
#include "formatsettings.h"
#include "uCorrectBIOClass.h"
#include "uDeviceConnection.h"
#include "uDeviceListPanel.h"
#include "uDevicePage.h"
#include "uPushServerLink.h"

TOneDeviceStart::TOneDeviceStart(TOneDeviceStartHost &aWindow, const QStringList &aParams)
    : QObject(&aWindow.StartWindow()), FWindow(aWindow), FParams(aParams) {
  // Both timers belong to the window and fire once for each start; their slots are bound to this
  // object, so they are not called after it is gone.
  FTmrStartFromCore = new QTimer(&aWindow.StartWindow());
  FTmrStartFromCore->setObjectName(QStringLiteral("tmrStartFromCore"));
  FTmrStartFromCore->setInterval(50);
  FTmrStartFromCore->setSingleShot(true);
  connect(FTmrStartFromCore, &QTimer::timeout, this, &TOneDeviceStart::StartFromCore);
  FTmrConnectDeviceByPUSH = new QTimer(&aWindow.StartWindow());
  FTmrConnectDeviceByPUSH->setObjectName(QStringLiteral("tmrConnectDeviceByPUSH"));
  FTmrConnectDeviceByPUSH->setInterval(3000);
  FTmrConnectDeviceByPUSH->setSingleShot(true);
  connect(FTmrConnectDeviceByPUSH, &QTimer::timeout, this, &TOneDeviceStart::ConnectPushDevice);
}

TOneDeviceStart::~TOneDeviceStart() { StopSearch(); }

void TOneDeviceStart::StopSearch() {
  // FDetector is a QPointer and turns null when the search object is deleted, so a repeated call,
  // such as the one from the destructor, does nothing.
  if (FDetector) delete FDetector.data();
}

void TOneDeviceStart::Begin() { FTmrStartFromCore->start(); }

void TOneDeviceStart::Fail(const QString &aText) {
  // StartFromCore set a wait cursor for the whole application; without this it would still show
  // over the message box.
  RestoreAllCursors();
  MsgBox(aText, KCaptionConnect, MB_OK | MB_ICONERROR);
  FWindow.Quit();
}

void TOneDeviceStart::StartFromCore() {
  QHash<QString, QString> p;
  for (const QString &arg : FParams) {
    const int eq = int(arg.indexOf(QLatin1Char('=')));
    // An argument without "=" or with nothing before it is skipped. "DevID = 5" is stored as
    // "devid" with "5", and of two arguments with the same name the later wins.
    if (eq > 0) p.insert(arg.left(eq).trimmed().toLower(), arg.mid(eq + 1).trimmed());
  }
  const bool web = p.value(QStringLiteral("typedevconnection")) == QLatin1String("1");
  FID = SysUtils::StrToIntDef(p.value(QStringLiteral("devid")), 0);
  FIP = p.value(QStringLiteral("devip"));
  // The default port depends on the route: 8099 for the web, 4370 for the direct one.
  const int port = SysUtils::StrToIntDef(p.value(QStringLiteral("bsport")), web ? 8099 : 4370);
  const QString bsip = p.value(QStringLiteral("bsip"));
  // The number, address and port go into the probe before the search starts, because the detector
  // is handed this same probe.
  TBIODevice *probe = FWindow.StartProbe().get();
  probe->SetDeviceID(FID);
  probe->AssignIPAddr(FIP);
  probe->SetPort(port);
  FCaption = web ? QStringLiteral("Запуск GXProg из ядра. Конфигурирование прибора ID: ") + QString::number(FID) +
                       QStringLiteral(" (сервер: ") + bsip + QLatin1Char(':') + QString::number(port) + QLatin1Char(')')
                 : QStringLiteral("Запуск GXProg из ядра. Конфигурирование прибора IP: ") + FIP;
  FWindow.StartWindow().setWindowTitle(FCaption);
  QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  FWindow.KeepIDAsDefault();
  if (!web) {
    // The terminal is looked for at its own address.
    FWindow.ShowOverlay(QStringLiteral("Поиск устройства ") + FIP + QStringLiteral(" в сети"), 5);
    FDetector = new TCorrectBIOClass(FWindow.StartProbe(), [this](std::unique_ptr<TBIODevice> aDevice) {
      DeviceDetected(TBIODeviceRef(std::move(aDevice)));
    }, &FWindow.StartWindow());
    return;
  }
  const QString server = bsip + QLatin1Char(':') + QString::number(port);
  FWindow.ShowOverlay(QStringLiteral("Подключение к серверу ") + server, 5);
  TPushServerLink *link = FWindow.PushServer();
  // The handler is set before Run, so that a list arriving while the connection is being made is
  // not missed.
  if (link) link->OnDeviceListReaded = [this] { DeviceListReaded(); };
  // Only 1 means connected; 0 and 255 end the run like a missing link, with the handler taken off
  // first so that no later list carries the run on.
  if (!link || link->Run(server) != 1) {
    if (link) link->OnDeviceListReaded = nullptr;
    FWindow.Overlay()->Change(QStringLiteral("Не удалось подключиться к серверу ") + server);
    Fail(QStringLiteral("Не удалось подключиться к серверу ") + server);
    return;
  }
  // A server that lists no device at all never sends a list: the wait is bounded, and ends as an
  // unlisted ID does.
  QTimer::singleShot(FWindow.ListWaitMs(), this, [this] {
    // FConnectPushRow stays nonzero once a terminal was chosen, so this late call does nothing
    // even after the connect timer has fired.
    if (FWindow.Quitting() || FTmrConnectDeviceByPUSH->isActive() || FConnectPushRow != 0 || !FWindow.Overlay()) return;
    DeviceListReaded();
  });
}

void TOneDeviceStart::DeviceDetected(TBIODeviceRef aDevice) {
  // Deletion is put off to the event loop, since this method is called from the detector's own
  // callback.
  if (FDetector) FDetector->deleteLater();
  TBlurProgress *overlay = FWindow.Overlay();
  if (!aDevice) {
    // No terminal answered at that address: said so, and the run ends.
    if (overlay) overlay->Change(QStringLiteral("Прибор ") + FIP + QStringLiteral(" не найден"));
    Fail(QStringLiteral("Прибор с IP: ") + FIP + QStringLiteral(" не найден!"));
    return;
  }
  // ConnectAndInitDevice is given no device, so the found one has to be made current first.
  FWindow.SetCurrentDevice(aDevice);
  const QString ip = aDevice->IPAddr();
  overlay->Change(2, QStringLiteral("Подключение к прибору ") + ip);
  aDevice->SetDebugMode(FWindow.DebugMode());
  if (FWindow.DevicePage()->ConnectAndInitDevice(false)) {
    overlay->Change(overlay->ProgressBar()->maximum(), QStringLiteral("Прибор ") + ip + QStringLiteral(" подключен"));
    // The overlay stays for one second so that its last text can be read.
    QTimer::singleShot(1000, this, [this] {
      FWindow.CloseOverlay();
      RestoreAllCursors();
      FWindow.UpdateButtons();
    });
  } else {
    const QString text = QStringLiteral("Не удалось подключиться к прибору ") + ip;
    overlay->Change(text);
    // The lambda holds its own reference to the device, so its last error can still be asked for a
    // second later.
    QTimer::singleShot(1000, this, [this, text, aDevice] {
      // Why, when the driver knows it.
      const QString why = aDevice->LastError().Msg;
      Fail(why.isEmpty() ? text : text + QStringLiteral("\r\n") + why);
    });
  }
}

void TOneDeviceStart::DeviceListReaded() {
  TDeviceGrid *grid = FWindow.DevicePushGrid();
  const int colIP = grid->ColumnByHeader(DeviceColumns::IP);
  // Terminals may share a number (a replacement, a factory default): the one meant must be the only
  // row of that number (at that address, when one is given), or none is taken.
  QList<TBIODevice *> found;
  for (int r = 1; r < grid->RowCount(); ++r) {
    TBIODevice *d = grid->Object(r);
    // A null object is passed over. With ID 5 in two rows and no address given both are collected
    // and the run fails below; an address that fits one of them leaves a single match.
    if (d && d->ID() == FID && (FIP.isEmpty() || grid->Cell(colIP, r) == FIP)) found << d;
  }
  if (found.isEmpty()) {
    Fail(QStringLiteral("Прибор с ID: ") + QString::number(FID) + QStringLiteral(" не найден!"));
    return;
  }
  if (found.size() > 1) {
    QStringList serials;
    for (TBIODevice *d : found)
      serials << (d->ListSerialNumber().isEmpty() ? QStringLiteral("?") : d->ListSerialNumber());
    // Sorted, so the message does not depend on the order of the grid's rows.
    serials.sort();
    const QString which = QStringLiteral("ID: ") + QString::number(FID) +
                          (FIP.isEmpty() ? QString() : QStringLiteral(" и IP: ") + FIP);
    Fail(QStringLiteral("На сервере несколько приборов с ") + which + QStringLiteral(" (серийные номера: ") +
         serials.join(QStringLiteral(", ")) +
         QStringLiteral(").\r\nПрибор нельзя выбрать однозначно: задайте приборам разные ID."));
    return;
  }
  // The row is found again by the terminal's token when the time comes: the list may be sorted or
  // loaded anew meanwhile.
  FConnectPushToken = found.first()->Token();
  // This only marks that a terminal was chosen; the real row is looked up in ConnectPushDevice.
  FConnectPushRow = 1;
  // A list loaded again before the timer fires comes through here once more and starts the three
  // seconds anew.
  FTmrConnectDeviceByPUSH->start();
}

void TOneDeviceStart::ConnectPushDevice() {
  // From here on a reloaded list must not choose a terminal again while this one is being
  // connected.
  if (TPushServerLink *link = FWindow.PushServer()) link->OnDeviceListReaded = nullptr;
  TDeviceListPanel *panel = FWindow.ListPanel();
  panel->SetActivePanel(1);
  panel->sgDeviceListPush()->clearSelection();
  TDeviceGrid *grid = FWindow.DevicePushGrid();
  // The search starts at row 1, so 0 can stand for "not found"; token and ID must both still
  // match.
  int row = 0;
  for (int r = 1; r < grid->RowCount() && row == 0; ++r)
    if (TBIODevice *d = grid->Object(r); d && d->Token() == FConnectPushToken && d->ID() == FID) row = r;
  if (row == 0) {
    Fail(QStringLiteral("Прибор с ID: ") + QString::number(FID) + QStringLiteral(" не найден!"));
    return;
  }
  FTmrConnectDeviceByPUSH->setProperty("Tag", row);
  panel->SelectRow(panel->sgDeviceListPush(), row);
  FWindow.Overlay()->Change(2, QStringLiteral("Подключение к прибору ID: ") + QString::number(FID));
  FWindow.ConnectSelected(panel->sgDeviceListPush());
  if (FWindow.CurrentDevice() && FWindow.CurrentDevice()->Connected()) {
    FWindow.CloseOverlay();
    RestoreAllCursors();
  } else {
    FWindow.Quit();
  }
}
