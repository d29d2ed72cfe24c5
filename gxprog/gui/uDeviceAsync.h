#pragma once
// The device page's background operations: the door state read after a connection, the check of
// the emergency access and the stop of whatever an editor left running on the terminal. Each runs
// through the method runner's asynchronous call (RunMethodAsync) by its published name, and the
// window goes on at once.
//
// Each operation works on a copy of the device of its own, made on the window's thread when it is
// started and connected by the worker through a session of its own; the bound device object is
// never touched off the window's thread, and nothing the operation holds belongs to the page.
// The copy is freed on the window's thread once the worker has ended: some of its parts (the
// transport and its terminal control) were made there and take events there, so freeing them on
// the worker could pull an object from under an event being delivered to it.
//
// The answer (the method's result, empty when it failed) comes back on the window's thread
// exactly once per Run, and only while the receiver given to Run still exists: a page or window
// that was closed meanwhile gets nothing.
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <functional>
#include <memory>

#include "BIOClassesUnt.h"

class TDeviceAsync : public QObject {
  Q_OBJECT
public:
  // A copy of aDevice, not connected yet.
  explicit TDeviceAsync(const TBIODevice &aDevice);
  ~TDeviceAsync() override;

  // Starts aMethod (one of the three below) with aArgs on a copy of aDevice. aOnAnswer runs on
  // aReceiver's thread with the method's result once the worker is done, unless aReceiver is
  // gone by then. False when no such method fits aArgs (the answer, empty, comes all the same).
  static bool Run(const TBIODevice &aDevice, const QString &aMethod, const QVariantList &aArgs, QObject *aReceiver,
                  std::function<void(const QVariant &)> aOnAnswer);

  // The door: 1 open, 0 closed, -1 unknown (the terminal was not reached). Async true: through a
  // session of the copy's own, closed afterwards; false: through the copy as its caller connected
  // it.
  Q_INVOKABLE int GetDoorState(bool Async);
  // The emergency access read and compared with b: s1 when it is as wanted, else s2. Tag 3 is the
  // plain check: when the terminal was not reached there is nothing to show (empty).
  Q_INVOKABLE QString CompareFireFreeAccessStatus(const QString &s1, const QString &s2, bool b, int Tag);
  // Stops what runs on the terminal (an enrolment left by an editor); true when it took the stop.
  // Async as for GetDoorState.
  Q_INVOKABLE bool CancelDeviceOperation(bool Async);

private:
  // The copy's own session; false when the terminal does not answer.
  bool Reach(bool aAsync);
  void Leave(bool aAsync);

  std::unique_ptr<TBIODevice> FDevice;
  QVariant FAnswer;
  // Takes the answer and the copy to the window's thread.
  std::function<void(const QVariant &, std::shared_ptr<TBIODevice>)> FDeliver;
};
