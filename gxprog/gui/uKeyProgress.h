#pragma once
// The driver's progress of key writes and reads on the busy overlay: while a TKeyProgress lives,
// the device's OnProgress reports (raised on the worker) are handed to the GUI thread and shown on
// the open busy scope - the bar's maximum and position, and the text of the action.
#include <QObject>
#include <QStringList>

#include <functional>

#include "uBusyRunner.h"

class TKeyProgress : public QObject {
public:
  // Every report as it is raised, on the worker (the caller keeps what it needs, under its lock).
  using TWatch = std::function<void(int aAction, bool aSuccess, const QStringList &aParams)>;

  // aScope must outlive this object.
  TKeyProgress(TBIODevice &aDevice, TBusyRunner::TScope &aScope, TWatch aWatch = {});
  // The device reports nowhere again; what is still on its way to the GUI thread is shown first.
  ~TKeyProgress() override;

private:
  void Show(int aStep, int aStepCount, int aAction, bool aSuccess, const QStringList &aParams);

  TBIODevice &FDevice;
  TBusyRunner::TScope &FScope;
};
