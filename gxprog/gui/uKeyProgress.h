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

  // What the reports show on the overlay: the texts of a key write (and of the driver's free-text
  // report), or nothing (a key read, whose reports 17 to 19 mean something else: its watch turns
  // them into messages).
  enum TTexts { ktWrite, ktNone };

  // aScope must outlive this object.
  TKeyProgress(TBIODevice &aDevice, TBusyRunner::TScope &aScope, TWatch aWatch = {}, TTexts aTexts = ktWrite);
  // The device reports nowhere again; what is still on its way to the GUI thread is shown first.
  ~TKeyProgress() override;

private:
  void Show(int aStep, int aStepCount, int aAction, bool aSuccess, const QStringList &aParams);

  TBIODevice &FDevice;
  TBusyRunner::TScope &FScope;
  TTexts FTexts;
};
