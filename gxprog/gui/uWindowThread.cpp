/*
 * Moves work onto a window's own thread and lets a waiting thread process its events.
 */
#include "uWindowThread.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>

void InWindowThread(QObject *aWindow, const std::function<void()> &aWork) {
  if (!aWindow) return;
  if (QThread::currentThread() == aWindow->thread()) {
    aWork();
    return;
  }
  const QPointer<QObject> window(aWindow);
  // aWork is copied, since the caller's reference may be gone when this runs.
  QMetaObject::invokeMethod(aWindow, [window, aWork] {
    if (window) aWork();
  }, Qt::QueuedConnection);
}

void LetEventsRun() { QCoreApplication::processEvents(QEventLoop::AllEvents, 20); }
