/*
 * Sets up the page's frame and the busy runner created with it, and sends a disconnect through
 * that runner only while a connected device is bound.
 */
#include "uDevicePage.h"

#include "uBusyRunner.h"

TDevicePage::TDevicePage(QWidget *aParent) : QFrame(aParent), FRunner(new TBusyRunner(this)) {
  setObjectName(QStringLiteral("DeviceFrame"));
  setFrameShape(QFrame::StyledPanel);
}

TDevicePage::~TDevicePage() = default;

bool TDevicePage::Busy() const { return FRunner->Busy(); }

void TDevicePage::DisconnectDevice() {
  if (!FDevice || !FDevice->Connected()) return;
  FRunner->Run(FDevice, QStringLiteral("Отключение от прибора"), [](TBIODevice &d) { d.Disconnect(); });
}
