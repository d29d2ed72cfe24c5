#pragma once
// What the window suites share: bounded waits that keep the windows' events flowing, and
// screenshots under build/screenshots/ (GX_SCREENSHOT_DIR).
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QString>
#include <QTest>
#include <QThread>
#include <QWidget>

#include <functional>
#include <ostream>
#include <utility>

#include "qvkDialogs.h"
#include "serverrun.h"

// Readable texts in failure messages.
inline void PrintTo(const QString &aText, std::ostream *aOut) { *aOut << '"' << aText.toStdString() << '"'; }

namespace guitest {

// Polls aCond while the event loop runs, up to aTimeoutMs (by default far above what a loaded
// machine needs: the wait ends as soon as aCond holds).
inline bool WaitFor(const std::function<bool()> &aCond, int aTimeoutMs = 60000) {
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

// Lets the modifier keys of aMods go up, as a keyboard does after a shortcut. A key press sent with
// modifiers leaves them in QGuiApplication::keyboardModifiers() until the window system reports
// them released, and item views read that state for every later selection: Ctrl left held turns
// "select this row" into "toggle this row" in whatever test runs next.
inline void ReleaseModifiers(QWidget *aTarget, Qt::KeyboardModifiers aMods) {
  static const std::pair<Qt::KeyboardModifier, Qt::Key> keys[] = {{Qt::ShiftModifier, Qt::Key_Shift},
                                                                   {Qt::ControlModifier, Qt::Key_Control},
                                                                   {Qt::AltModifier, Qt::Key_Alt},
                                                                   {Qt::MetaModifier, Qt::Key_Meta}};
  for (const auto &[mod, key] : keys)
    if (aMods & mod) {
      aMods &= ~mod;
      // Delivered as the window system's own event: only such a release updates the state.
      QTest::keyRelease(aTarget, key, aMods);
    }
}

// A key pressed and released on aTarget with aMods held, the modifiers let go afterwards.
inline void Key(QWidget *aTarget, int aKey, Qt::KeyboardModifiers aMods = Qt::NoModifier, const QString &aText = {}) {
  QKeyEvent press(QEvent::KeyPress, aKey, aMods, aText);
  QApplication::sendEvent(aTarget, &press);
  QKeyEvent release(QEvent::KeyRelease, aKey, aMods, aText);
  QApplication::sendEvent(aTarget, &release);
  ReleaseModifiers(aTarget, aMods);
}

// A modifier key alone held down (aKey one of Shift, Ctrl, Alt, Meta) and let go again.
inline void ModifierDown(QWidget *aTarget, Qt::Key aKey, Qt::KeyboardModifier aMod) {
  QKeyEvent press(QEvent::KeyPress, aKey, aMod);
  QApplication::sendEvent(aTarget, &press);
}
inline void ModifierUp(QWidget *aTarget, Qt::Key aKey) { QTest::keyRelease(aTarget, aKey, Qt::NoModifier); }

// A drag with the left button from aFrom to aTo on aTarget, as the mouse does it: press, a move
// on the way, the move to the end, release.
inline void MouseDrag(QWidget *aTarget, QPoint aFrom, QPoint aTo) {
  const auto send = [aTarget](QEvent::Type aType, QPoint aAt, Qt::MouseButton aButton, Qt::MouseButtons aButtons) {
    const QPointF at(aAt);
    QMouseEvent e(aType, at, aTarget->mapToGlobal(at), aButton, aButtons, Qt::NoModifier);
    QApplication::sendEvent(aTarget, &e);
  };
  send(QEvent::MouseButtonPress, aFrom, Qt::LeftButton, Qt::LeftButton);
  send(QEvent::MouseMove, (aFrom + aTo) / 2, Qt::NoButton, Qt::LeftButton);
  send(QEvent::MouseMove, aTo, Qt::NoButton, Qt::LeftButton);
  send(QEvent::MouseButtonRelease, aTo, Qt::LeftButton, Qt::NoButton);
}

// Fails the test that leaves the application in a state the next test in the same process would
// inherit: a modifier or mouse button held, a modal or popup window open, the hourglass cursor
// set, the dialog seam still answered by a fixture that is gone. A user's program is one process;
// the suite runs so too.
class TLeftoverCheck : public ::testing::EmptyTestEventListener {
public:
  void OnTestEnd(const ::testing::TestInfo &) override {
    QCoreApplication::processEvents();
    EXPECT_EQ(int(QGuiApplication::keyboardModifiers()), int(Qt::NoModifier)) << "a modifier key left held";
    EXPECT_EQ(int(QGuiApplication::mouseButtons()), int(Qt::NoButton)) << "a mouse button left held";
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "a modal window left open";
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << "a popup left open";
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr) << "an override cursor left set";
    EXPECT_FALSE(TqvkDialogs::HasHandler()) << "the dialog seam left answered";
  }
};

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
  void Expect(bool aAnswer, const QString &aValue = QString()) {
    FAnswers.append({aAnswer ? TqvkDialogRequest::anYes : TqvkDialogRequest::anNo, aValue});
  }
  // The next dialog is a message box that opens with the button of aDefault as its default (a
  // question whose Enter alone must not go on keeps its No: one that loses it fails the test),
  // answered with aAnswer (Yes, No, or the Cancel of a box that has one).
  void ExpectBox(TqvkDialogRequest::TAnswer aAnswer, TqvkDialogRequest::TAnswer aDefault) {
    FAnswers.append({aAnswer, QString(), aDefault});
  }

  int Answer(const TqvkDialogRequest &aRequest, QString &vValue) {
    FAsked.append(aRequest);
    if (FAnswers.isEmpty()) {
      ADD_FAILURE() << "a dialog nobody expected: " << aRequest.Caption.toStdString() << ": "
                    << aRequest.Text.toStdString();
      return TqvkDialogRequest::anNo;
    }
    const TAnswer a = FAnswers.takeFirst();
    if (a.Default >= 0 && (aRequest.Kind != TqvkDialogRequest::dkMessage || int(aRequest.Default) != a.Default))
      ADD_FAILURE() << "the box opens with another default button (" << int(aRequest.Default) << ", expected "
                    << a.Default << "): " << aRequest.Caption.toStdString() << ": " << aRequest.Text.toStdString();
    vValue = a.Value;
    return a.Result;
  }

  struct TAnswer {
    int Result;
    QString Value;
    // The default button the box must open with; -1: not looked at.
    int Default = -1;
  };
  QList<TAnswer> FAnswers;
  QList<TqvkDialogRequest> FAsked;
};

} // namespace guitest
