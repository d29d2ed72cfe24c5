#include "uDevicePage.h"

#include "BIOClassesUnt.h"

TDevicePage::TDevicePage(QWidget *aParent) : QFrame(aParent) {
  setObjectName(QStringLiteral("DeviceFrame"));
  setFrameShape(QFrame::StyledPanel);
}

TDevicePage::~TDevicePage() = default;

void TDevicePage::SetCurrentDevice(TBIODevice *aDevice) { FDevice = aDevice; }

bool TDevicePage::ConnectAndInitDevice(bool) {
  if (!FDevice) return false;
  const bool changeID = ChangeID ? ChangeID() : false;
  if (!FDevice->Connected()) FDevice->Connect(changeID, true);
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
