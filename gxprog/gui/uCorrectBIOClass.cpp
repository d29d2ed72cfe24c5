#include "uCorrectBIOClass.h"

TCorrectBIOClass::TCorrectBIOClass(TBIODeviceRef aDevice, TOnDetected aOnDetected, QObject *aParent)
    : QObject(aParent), FBufferDevice(std::move(aDevice)), FOnDetected(std::move(aOnDetected)) {
  FThread = std::thread([this] {
    std::unique_ptr<TBIODevice> found;
    try {
      if (FBufferDevice) found = FBufferDevice->CreateCorrectBIOClass();
    } catch (...) {
      found.reset();
    }
    // Handed over on the window's thread; when the worker is gone first, the holder frees it.
    auto holder = std::make_shared<std::unique_ptr<TBIODevice>>(std::move(found));
    QMetaObject::invokeMethod(this, [this, holder] { Deliver(std::move(*holder)); }, Qt::QueuedConnection);
    FFinished = true;
  });
}

TCorrectBIOClass::~TCorrectBIOClass() {
  if (!FThread.joinable()) return;
  // A worker still on the terminal gives its exchange up at once, instead of holding the window's
  // close (and the program's end) for the terminal's time-out; the probe is usable again after.
  const bool running = !FFinished.load() && FBufferDevice;
  if (running) FBufferDevice->AbortExchanges();
  FThread.join();
  if (running) FBufferDevice->ResumeExchanges();
}

void TCorrectBIOClass::Deliver(std::unique_ptr<TBIODevice> aDevice) {
  if (FOnDetected) FOnDetected(std::move(aDevice));
}
