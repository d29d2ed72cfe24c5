#pragma once
// What the window suites share: bounded waits that keep the windows' events flowing, and
// screenshots under build/screenshots/ (GX_SCREENSHOT_DIR).
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QString>
#include <QThread>
#include <QWidget>

#include <functional>
#include <ostream>

// Readable texts in failure messages.
inline void PrintTo(const QString &aText, std::ostream *aOut) { *aOut << '"' << aText.toStdString() << '"'; }

namespace guitest {

// Polls aCond while the event loop runs, up to aTimeoutMs.
inline bool WaitFor(const std::function<bool()> &aCond, int aTimeoutMs = 10000) {
  QElapsedTimer t;
  t.start();
  for (;;) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (aCond()) return true;
    if (t.elapsed() > aTimeoutMs) return aCond();
    QThread::msleep(2);
  }
}

// Lets the posted events run for a while (no condition to wait for: nothing must happen).
inline void Settle(int aMs = 100) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < aMs) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(2);
  }
}

inline QString ScreenshotDir() { return QStringLiteral(GX_SCREENSHOT_DIR); }

inline void Screenshot(QWidget *aWidget, const QString &aName) {
  QDir().mkpath(ScreenshotDir());
  aWidget->grab().save(ScreenshotDir() + QLatin1Char('/') + aName);
}

} // namespace guitest
