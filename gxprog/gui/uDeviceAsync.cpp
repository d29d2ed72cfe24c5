#include "uDeviceAsync.h"

#include <QCoreApplication>
#include <QPointer>

#include "BIOClassesUnt_Thread.h"

TDeviceAsync::TDeviceAsync(const TBIODevice &aDevice) : FDevice(aDevice.Clone(&aDevice, false)) {
  // Both are used and freed by the worker: they take no events of any thread.
  moveToThread(nullptr);
  if (FDevice) FDevice->moveToThread(nullptr);
}

TDeviceAsync::~TDeviceAsync() {
  // The one answer of the operation, sent when the worker has let it go (or it never ran); the
  // copy goes with it.
  std::shared_ptr<TBIODevice> copy(FDevice.release());
  if (FDeliver) FDeliver(FAnswer, std::move(copy));
}

bool TDeviceAsync::Run(const TBIODevice &aDevice, const QString &aMethod, const QVariantList &aArgs,
                       QObject *aReceiver, std::function<void(const QVariant &)> aOnAnswer) {
  auto job = std::make_shared<TDeviceAsync>(aDevice);
  job->FDeliver = [receiver = QPointer<QObject>(aReceiver), onAnswer = std::move(aOnAnswer)](
                      const QVariant &aValue, std::shared_ptr<TBIODevice> aCopy) {
    QCoreApplication *app = QCoreApplication::instance();
    if (!app) return;
    // Checked on the receiver's thread when the answer is taken: a receiver gone by then gets
    // nothing. The copy is let go there, after the answer.
    QMetaObject::invokeMethod(
        app,
        [receiver, onAnswer, aValue, copy = std::move(aCopy)]() mutable {
          if (receiver && onAnswer) onAnswer(aValue);
          copy.reset();
        },
        Qt::QueuedConnection);
  };
  // The runner's thread keeps the operation (through its finish handler) until it has ended.
  return RunMethodAsync(aMethod, job.get(), aArgs, [job](const QVariant &aValue) { job->FAnswer = aValue; });
}

bool TDeviceAsync::Reach(bool aAsync) {
  if (!FDevice) return false;
  if (!aAsync) return true;
  if (!FDevice->RefreshConnect()) return false;
  FDevice->AssignConnected(true);
  return true;
}

void TDeviceAsync::Leave(bool aAsync) {
  // Only the direct route has a session of the copy's own to close; through the device server
  // the copy shares the utility's session, whose hold on the terminal is not the copy's to end.
  if (aAsync && FDevice && FDevice->Protocol() == tpStandalone) FDevice->Disconnect();
}

int TDeviceAsync::GetDoorState(bool Async) {
  if (!Reach(Async)) return -1;
  const bool open = FDevice->GetDoorState();
  Leave(Async);
  return open ? 1 : 0;
}

QString TDeviceAsync::CompareFireFreeAccessStatus(const QString &s1, const QString &s2, bool b, int Tag) {
  if (!Reach(true)) return Tag == 3 ? QString() : s2;
  const bool state = FDevice->GetFireFreeAccess();
  Leave(true);
  return state == b ? s1 : s2;
}

bool TDeviceAsync::CancelDeviceOperation(bool Async) {
  if (!Reach(Async)) return false;
  const bool stopped = FDevice->Abort();
  Leave(Async);
  return stopped;
}
