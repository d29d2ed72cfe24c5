#pragma once
// The model-detection worker: connects to a terminal through a probe device on a thread of its
// own, finds the terminal's model class (CreateCorrectBIOClass) and hands the new device object,
// or nullptr when no terminal answered, to OnDetected on the thread that started it. The worker
// holds the probe until it has ended; destroying the worker cancels the probe's exchange in
// progress and waits for its thread (the result is then dropped).
#include <QObject>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "BIOClassesUnt.h"

class TCorrectBIOClass : public QObject {
  Q_OBJECT
public:
  using TOnDetected = std::function<void(std::unique_ptr<TBIODevice> aDevice)>;
  TCorrectBIOClass(TBIODeviceRef aDevice, TOnDetected aOnDetected, QObject *aParent = nullptr);
  ~TCorrectBIOClass() override;

  bool Finished() const { return FFinished.load(); }

private:
  void Deliver(std::unique_ptr<TBIODevice> aDevice);
  TBIODeviceRef FBufferDevice;
  TOnDetected FOnDetected;
  std::atomic<bool> FFinished{false};
  std::thread FThread;
};
