/*
 * Passes the device's progress reports on to the busy scope. Each report goes first to the watch,
 * on the thread that raised it, and then as a queued call to Show on this object's thread.
 * OnProgress is one slot that the constructor overwrites and the destructor empties.
 */
#include "uKeyProgress.h"

#include <QCoreApplication>
#include <QMetaObject>

#include "uKeyProgressCodes.h"
#include "uAccessTabTexts.h"

TKeyProgress::TKeyProgress(TBIODevice &aDevice, TBusyRunner::TScope &aScope, TWatch aWatch, TTexts aTexts)
    : FDevice(aDevice), FScope(aScope), FTexts(aTexts) {
  FDevice.OnProgress = [this, aWatch](int aStep, int aStepCount, int aAction, bool aOk, const QStringList &aParams) {
    if (aWatch) aWatch(aAction, aOk, aParams);
    QMetaObject::invokeMethod(this, [=, this] { Show(aStep, aStepCount, aAction, aOk, aParams); }, Qt::QueuedConnection);
  };
}

TKeyProgress::~TKeyProgress() {
  FDevice.OnProgress = nullptr;
  // Queued reports are events posted to this object, which its destruction would discard, so they
  // are delivered here while the fields still exist.
  QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

void TKeyProgress::Show(int aStep, int aStepCount, int aAction, bool aSuccess, const QStringList &aParams) {
  if (FTexts == ktNone) return;
  bool textOnly = false;
  const QString text = aAction == kwLeftOut
                           ? QString::fromUtf8("Ключ ID:%1: %2").arg(aParams.value(0), aParams.value(1))
                           : AccessTabTexts::KeyProgressText(aStep, aAction, aSuccess, aParams, textOnly);
  FScope.SetMax(aStepCount);
  // A status line with a count of its own (rows of a bulk write, keys removed again) moves the bar.
  if (aAction == kbStatus && aStepCount > 1) textOnly = false;
  if (!text.isEmpty()) FScope.Step(textOnly ? -1 : aStep, text);
}
