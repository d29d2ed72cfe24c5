#include "uDeviceConnection.h"

#include <QColor>
#include <QDateTime>
#include <QDir>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <utility>

#include "bwTypesGUI.h"
#include "datetime.h"
#include "uPing.h"
#include "uBusyRunner.h"
#include "uDeviceHeader.h"
#include "uDeviceListPanel.h"
#include "uDeviceListView.h"
#include "uDevicePage.h"
#include "uPushServerLink.h"
#include "uWaitCursor.h"
#include "uWindowThread.h"

const QString KCaptionConnect = QStringLiteral("Подключение к прибору");

TDeviceConnection::TDeviceConnection(TDeviceListPanel &aPanel, TDeviceHeader &aHeader, const QString &aCashFolder,
                                     QObject *aParent)
    : QObject(aParent), FPanel(aPanel), FHeader(aHeader), FCashFolder(aCashFolder) {
  for (TDeviceListView *v : {FPanel.ListStd(), FPanel.ListPush()}) {
    QTableView *g = v->Grid();
    v->Style()->Style = [this, g](int aRow, int aRole) { return RowStyle(g, aRow, aRole); };
    WireList(g);
  }
  connect(FPanel.ConnectButton(), &QToolButton::clicked, this, [this] { ConnectSelected(FPanel.ActiveGrid()); });
  connect(FPanel.DisconnectButton(), &QToolButton::clicked, this, &TDeviceConnection::DisconnectCurrent);
}

void TDeviceConnection::WireList(QTableView *g) {
  connect(g, &QTableView::doubleClicked, this, [this, g](const QModelIndex &) {
    TPushServerLink *link = FPanel.IsPush(g) && PushServer ? PushServer() : nullptr;
    if (link) link->SetPause(true);
    ConnectSelected(g);
    if (link) link->SetPause(false);
  });
  connect(g, &QTableView::clicked, this, [this, g] { OnGridClicked(g); });
  connect(g->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this, g] { OnGridClicked(g); });
  // A row selected from code (a device added, renamed or found) is selected after it became the
  // current row: the buttons follow the selection as well.
  connect(g->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this, g] {
    if (g == FPanel.ActiveGrid()) OnGridClicked(g);
  });
}

QVariant TDeviceConnection::RowStyle(QTableView *aView, int aRow, int aRole) const {
  TDeviceGrid *grid = FPanel.GridOf(aView);
  TBIODevice *d = grid->Object(aRow);
  if (!d) return QVariant();
  const bool push = FPanel.IsPush(aView);
  if (aRole == Qt::ForegroundRole && push && d->IsLost()) return QColor(Qt::red);
  // The connected device's own row: two rows may show the same address and name (a terminal and
  // its replacement with the same number). A reloaded push list holds new objects: there the
  // server's token names the terminal.
  if (aRole == Qt::BackgroundRole && FCurrent && FCurrent->Connected() &&
      (d == FCurrent.get() || (push && FCurrent->Protocol() == tpPush && d->Token() != 0 && d->Token() == FCurrent->Token())))
    return QColor(0x00, 0xB9, 0x00);
  if (aRole == Qt::UserRole) return push && d->IsLost();
  return QVariant();
}

void TDeviceConnection::RepaintRows() {
  FPanel.GridOf(FPanel.sgDeviceList())->RepaintRow();
  FPanel.GridOf(FPanel.sgDeviceListPush())->RepaintRow();
}

bool TDeviceConnection::RefusedWhileBusy(const QString &aCaption) {
  if (!FPage || !FPage->Busy()) return false;
  MsgBox(QStringLiteral("Дождитесь окончания операции с прибором."), aCaption, MB_OK | MB_ICONWARNING);
  return true;
}

bool TDeviceConnection::RunOnDevice(const TBIODeviceRef &aDevice, const QString &aText,
                                    const std::function<void(TBIODevice &)> &aWork) {
  try {
    return FPage->Runner().Run(aDevice, aText, aWork);
  } catch (...) {
    return false;
  }
}

namespace {

// While it lives, the page's operation is cancelled once aMs have passed since its first exchange
// went out (0: never): an overlay that takes its time to fade in (a slow or loaded machine) takes
// none of the exchange's, and the exchange is always made.
class TCancelAfter {
public:
  TCancelAfter(TBusyRunner &aRunner, int aMs) {
    FTimer.setSingleShot(true);
    QObject::connect(&FTimer, &QTimer::timeout, &aRunner, [&aRunner] { aRunner.Cancel(); });
    if (aMs > 0)
      QObject::connect(&aRunner, &TBusyRunner::WorkStarted, &FTimer, [this, aMs] {
        if (!FStarted) FTimer.start(aMs);
        FStarted = true;
      });
  }

private:
  QTimer FTimer;
  bool FStarted = false;
};

} // namespace

bool TDeviceConnection::SetExclusiveAccess(const TBIODeviceRef &aDevice, bool aValue, const QString &aText,
                                           int aBoundMs) {
  if (!aDevice || aDevice->GetExclusiveAccess() == aValue) return true;
  const TCancelAfter bound(FPage->Runner(), aBoundMs);
  return RunOnDevice(aDevice, aText, [aValue](TBIODevice &d) { d.SetExclusiveAccess(aValue); });
}

void TDeviceConnection::SetCurrent(TBIODeviceRef aDevice, int aBoundMs) {
  // The page lets the previous device go first (disconnecting it on the worker).
  if (!aDevice) {
    {
      const TCancelAfter bound(FPage->Runner(), aBoundMs);
      FPage->SetCurrentDevice(nullptr);
    }
    FCurrent.reset();
    FHeader.SetDeviceName(QString());
    return;
  }
  const TBIODeviceRef previous = std::exchange(FCurrent, aDevice);
  QDir().mkpath(FCashFolder);
  if (aDevice->SheduleCash()) aDevice->SheduleCash()->SetFilePath(QString());
  // The cache is the terminal's, found by its serial number when it is connected.
  aDevice->SetCashFolder(FCashFolder);
  FPage->OnSaveConfig = SaveConfig;
  FPage->SetCurrentDevice(aDevice);
  FHeader.SetDeviceName(aDevice->Alias());
  // The previous device's own disconnection comes after it stopped being the current one and is
  // dropped, so the window says here that it no longer works with it (else the status bar would
  // still name it while nothing is connected).
  if (previous && previous != aDevice && !aDevice->Connected()) emit Disconnected(previous.get());
  // The handlers run on the window's thread; the page's events reach the page while it lives. A
  // device that is no longer the current one keeps its handler: its events stop here, or the page
  // would show them as the bound device's, with that device's key names. (The handler holds no
  // share of its own device.)
  if (aDevice->Events())
    aDevice->Events()->OnEvent = [this, raw = aDevice.get()](TBIOEvent *e) {
      if (raw == FCurrent.get()) FPage->AddEvent(e);
    };
  aDevice->OnConnected = [this](TBIODevice *d) { DeviceConnected(d); };
  aDevice->OnDisconnected = [this](TBIODevice *d) { DeviceDisconnected(d); };
}

void TDeviceConnection::DeviceConnected(TBIODevice *aDevice) {
  InWindowThread(this, [this, aDevice] {
    if (aDevice != FCurrent.get()) return;
    emit Connected(aDevice);
    RepaintRows();
  });
}

void TDeviceConnection::DeviceDisconnected(TBIODevice *aDevice) {
  InWindowThread(this, [this, aDevice] {
    if (aDevice != FCurrent.get()) return;
    emit Disconnected(aDevice);
    FPage->Disabled();
    // Whatever ended the connection (the user, the device server gone), nothing offers to
    // disconnect a device that is not connected.
    UpdateButtons();
    RepaintRows();
  });
}

QString TDeviceConnection::LostDeviceText(const TBIODevice &aDevice) {
  if (aDevice.HeldBy().isEmpty())
    return QStringLiteral("Прибор ") + aDevice.Alias() +
           QStringLiteral(" не подключен.\r\nПроверьте что прибор включен и подключен к сети!");
  // The terminal is on line, held by another client's session (one that has ended without letting
  // it go holds it until the server retires that session).
  const QDateTime until = DateTimeToQDateTime(aDevice.HeldUntil());
  const QString when = until.toString(until.date() == DateTimeToQDateTime(aDevice.Clock().WallNow()).date() ? QStringLiteral("HH:mm:ss")
                                                                           : QStringLiteral("dd.MM.yyyy HH:mm:ss"));
  return QStringLiteral("Прибор ") + aDevice.Alias() + QStringLiteral(" занят другим сеансом работы с GXServer (") +
         aDevice.HeldBy() + QStringLiteral(").\r\nЕсли этот сеанс не продолжит работу, прибор освободится в ") + when +
         QStringLiteral(".");
}

void TDeviceConnection::ConnectSelected(QTableView *aGrid) {
  if (RefusedWhileBusy(KCaptionConnect)) return;
  TWaitCursor hourglass;
  if (FPanel.KeepOneSelectedRow(aGrid) == 0 && FPanel.CurrentRow(aGrid) == 0) return;
  if (FPanel.SelectedRows(aGrid).size() != 1) return;
  const int row = FPanel.CurrentRow(aGrid);
  const TBIODeviceRef d = FPanel.GridOf(aGrid)->Device(row);
  if (d && d == FCurrent && d->Connected()) return;
  FPage->DisconnectDevice();
  if (!d) return;
  SetCurrent(d);
  const QString again = QStringLiteral("Проверьте что прибор включен и подключен к сети!");
  bool answered = true;
  if (d->Protocol() == tpStandalone)
    RunOnDevice(d, QString(), [&answered](TBIODevice &aDevice) { answered = PingHost(aDevice.IPAddr(), 200); });
  if (!answered) {
    MsgBox(QStringLiteral("Прибор ") + d->Alias() + QStringLiteral(" не отвечает на запросы.\r\n") + again,
           KCaptionConnect, MB_OK | MB_ICONWARNING);
    return;
  }
  SetExclusiveAccess(d, false);
  if (d->Protocol() == tpPush) {
    TPushServerLink *link = PushServer ? PushServer() : nullptr;
    if (link) d->SetPushSession(link->PushSession());
    if (link) d->SetServerAddress(link->ServerAddress());
    if (d->IsLost()) {
      MsgBox(LostDeviceText(*d), KCaptionConnect, MB_OK | MB_ICONWARNING);
      return;
    }
  }
  if (!d->CheckSDKVersion()) {
    MsgBox(QStringLiteral("Версия SDK ") + d->GetSDKVersion() + QStringLiteral(" не поддерживается!"), KCaptionConnect,
           MB_OK | MB_ICONWARNING);
    return;
  }
  d->SetDebugMode(DebugMode && DebugMode());
  if (d->LogList()) d->LogList()->OnLogChanged = nullptr;
  FPage->ChangeID = ChangeID;
  FPage->ConnectAndInitDevice(true);
  if (d->Connected()) SetExclusiveAccess(d, true);
  FPanel.ConnectButton()->setEnabled(!d->Connected());
  FPanel.DisconnectButton()->setEnabled(d->Connected());
  if (d->Connected()) FPage->ReadDoorStateAsync();
  FPanel.GridOf(aGrid)->RepaintRow();
}

void TDeviceConnection::DisconnectCurrent() {
  if (RefusedWhileBusy(KCaptionConnect)) return;
  FPage->DisconnectDevice();
  FPanel.DisconnectButton()->setEnabled(false);
  FPanel.ConnectButton()->setEnabled(true);
}

void TDeviceConnection::Reconnect() {
  if (!FCurrent || !FCurrent->Connected() || RefusedWhileBusy(KCaptionConnect)) return;
  TWaitCursor hourglass;
  FPage->DisconnectDevice();
  // A connection that failed is told by the page; a terminal connected whose parameters could not
  // be read, here.
  if (!FPage->ConnectAndInitDevice(true) && FCurrent->Connected()) {
    const TLastError e = FCurrent->LastError();
    MsgBox(e.Code < 0 ? e.Msg
                      : QStringLiteral("Не удалось подключиться к прибору ") + FCurrent->Alias() +
                            QStringLiteral("\r\nПроверьте настройки прибора!"),
           KCaptionConnect, MB_OK | MB_ICONWARNING);
  }
  UpdateButtons();
}

void TDeviceConnection::OnGridClicked(QTableView *aView) {
  FPanel.ConnectButton()->setEnabled(false);
  const int row = FPanel.CurrentRow(aView);
  if (row == 0 || FPanel.SelectedRows(aView).isEmpty()) return;
  TBIODevice *d = FPanel.GridOf(aView)->Object(row);
  if (FCurrent) {
    FPanel.ConnectButton()->setEnabled(d != FCurrent.get() || !FCurrent->Connected());
    FPanel.DisconnectButton()->setEnabled(FCurrent->Connected());
  } else {
    FPanel.ConnectButton()->setEnabled(true);
  }
}

void TDeviceConnection::UpdateButtons() {
  const bool connected = FCurrent && FCurrent->Connected();
  FPanel.DisconnectButton()->setEnabled(connected);
  OnGridClicked(FPanel.ActiveGrid());
}

void TDeviceConnection::DeviceAction(int DeviceToken, TPushTerminalStatus Action) {
  // The device of an operation that runs now is let go when that operation has ended.
  if (FPage->Busy()) {
    FPage->Runner().WhenIdle([this, DeviceToken, Action] { DeviceAction(DeviceToken, Action); });
    return;
  }
  if (DeviceToken == 0 && FCurrent && FCurrent->Protocol() == tpPush && FCurrent->Connected()) DisconnectNoticed();
  TDeviceGrid *pushGrid = FPanel.GridOf(FPanel.sgDeviceListPush());
  for (int r = 1; r < pushGrid->RowCount(); ++r) {
    TBIODevice *d = pushGrid->Object(r);
    if (!d || (DeviceToken != 0 && d->Token() != DeviceToken)) continue;
    if (d == FCurrent.get() && d->Connected()) DisconnectNoticed();
    d->SetIsLost(Action == TPushTerminalStatus::Lost);
    // Why it is lost now is not told: a hold listed before no longer holds.
    d->SetHold(QString(), 0);
    pushGrid->RepaintRow(r);
  }
}

void TDeviceConnection::DisconnectNoticed() {
  // A server that went away does not answer the release of the terminal either: the disconnect
  // goes without it once the close's bound has run out, as a close does, not after the transport's
  // time-out or a second Cancel.
  const TCancelAfter bound(FPage->Runner(), ReleaseBoundMs ? ReleaseBoundMs() : 0);
  FPage->DisconnectDevice();
}
