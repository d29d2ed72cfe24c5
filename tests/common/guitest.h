#pragma once
// What the window suites share: bounded waits that keep the windows' events flowing, and
// screenshots under build/screenshots/ (GX_SCREENSHOT_DIR).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QString>
#include <QThread>
#include <QWidget>

#include <functional>
#include <ostream>

#include "qvkDialogs.h"
#include "serverrun.h"

// Readable texts in failure messages.
inline void PrintTo(const QString &aText, std::ostream *aOut) { *aOut << '"' << aText.toStdString() << '"'; }

namespace guitest {

// Polls aCond while the event loop runs, up to aTimeoutMs.
inline bool WaitFor(const std::function<bool()> &aCond, int aTimeoutMs = 10000) {
  return serverrun::WaitUntil(
      [&aCond] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return aCond();
      },
      aTimeoutMs, 2);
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

// Every dialog answered from a queue the test fills: a dialog nobody expected fails the test and is
// answered "no"; an answer left unused fails it too.
class TDialogAnswers {
protected:
  void InstallAnswers() {
    TqvkDialogs::SetHandler([this](const TqvkDialogRequest &r, QString &v) { return Answer(r, v); });
  }
  void RemoveAnswers() {
    TqvkDialogs::SetHandler(nullptr);
    EXPECT_TRUE(FAnswers.isEmpty()) << "answers left unused: " << FAnswers.size();
  }

  // The next dialog is answered so: Yes / OK (true) or No / Cancel (false), with a value for an
  // input box or a file dialog.
  void Expect(bool aAnswer, const QString &aValue = QString()) { FAnswers.append({aAnswer, aValue}); }

  bool Answer(const TqvkDialogRequest &aRequest, QString &vValue) {
    FAsked.append(aRequest);
    if (FAnswers.isEmpty()) {
      ADD_FAILURE() << "a dialog nobody expected: " << aRequest.Caption.toStdString() << ": "
                    << aRequest.Text.toStdString();
      return false;
    }
    const TAnswer a = FAnswers.takeFirst();
    vValue = a.Value;
    return a.Result;
  }

  struct TAnswer {
    bool Result;
    QString Value;
  };
  QList<TAnswer> FAnswers;
  QList<TqvkDialogRequest> FAsked;
};

} // namespace guitest
