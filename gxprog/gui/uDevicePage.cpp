#include "uDevicePage.h"

#include "uBusyRunner.h"

TDevicePage::TDevicePage(QWidget *aParent) : QFrame(aParent), FRunner(new TBusyRunner(this)) {
  setObjectName(QStringLiteral("DeviceFrame"));
  setFrameShape(QFrame::StyledPanel);
}

TDevicePage::~TDevicePage() = default;

bool TDevicePage::Busy() const { return FRunner->Busy(); }

void TDevicePage::SetCurrentDevice(TBIODeviceRef aDevice) {
  DisconnectDevice();
  FDevice = std::move(aDevice);
}

void TDevicePage::DisconnectDevice() {
  if (!FDevice || !FDevice->Connected()) return;
  FRunner->Run(FDevice, QStringLiteral("Отключение от прибора"), [](TBIODevice &d) { d.Disconnect(); });
}

bool TDevicePage::ConnectAndInitDevice(bool) {
  if (!FDevice) return false;
  const bool changeID = ChangeID ? ChangeID() : false;
  FRunner->Run(FDevice, QStringLiteral("Подключение к прибору ") + FDevice->Alias(), [changeID](TBIODevice &d) {
    if (!d.Connected()) d.Connect(changeID, true);
  });
  const bool ok = FDevice->Connected();
  setEnabled(ok);
  return ok;
}

void TDevicePage::Disabled() { setEnabled(false); }

void TDevicePage::SetActivePage(const QString &) {}

void TDevicePage::ClearViewsLog() {}

void TDevicePage::AddEvent(TBIOEvent *) {}

void TDevicePage::ShowArchiveEvents() {}

bool TDevicePage::ToggleFirmwareGroup() { return false; }
