#pragma once
// The program's folder in a temporary directory, every dialog answered from a queue the test
// fills (a dialog nobody expected fails the test and is answered "no"), bounded waits that keep
// the windows' events flowing, and screenshots under build/screenshots/.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QThread>

#include <functional>
#include <ostream>
#include <memory>

#include "codepage.h"
#include "guitest.h"
#include "qvkClock.h"
#include "qvkDialogs.h"
#include "uGXServerConstants.h"
#include "uMainForm.h"
#include "uWaitFrame.h"

namespace guitest {

// A key released with modifiers, delivered as the window system would.
inline void KeyUpHeld(QWidget *aTarget, int aKey, Qt::KeyboardModifiers aMods) {
  QKeyEvent e(QEvent::KeyRelease, aKey, aMods);
  QApplication::sendEvent(aTarget, &e);
}

// The same, the modifiers let go after it.
inline void KeyUp(QWidget *aTarget, int aKey, Qt::KeyboardModifiers aMods = Qt::ControlModifier) {
  KeyUpHeld(aTarget, aKey, aMods);
  ReleaseModifiers(aTarget, aMods);
}

// A word typed key by key with Ctrl held (letters as their upper-case keys), Ctrl let go at the end.
inline void TypeWithCtrl(QWidget *aTarget, const QString &aWord) {
  for (QChar c : aWord) KeyUpHeld(aTarget, c.toUpper().unicode(), Qt::ControlModifier);
  ReleaseModifiers(aTarget, Qt::ControlModifier);
}

inline void MouseClick(QWidget *aTarget, QPoint aAt, Qt::MouseButton aButton = Qt::LeftButton) {
  const QPointF at(aAt);
  QMouseEvent press(QEvent::MouseButtonPress, at, aTarget->mapToGlobal(at), aButton, aButton, Qt::NoModifier);
  QApplication::sendEvent(aTarget, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, at, aTarget->mapToGlobal(at), aButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(aTarget, &release);
}

class GuiTest : public ::testing::Test, protected TDialogAnswers {
protected:
  void SetUp() override {
    ASSERT_TRUE(FDir.isValid());
    FSavedExe = GetExeFileName();
    SetExeFileName(FDir.path() + QStringLiteral("/gxserver"));
    QDir().mkpath(GetConfigFolder());
    InstallAnswers();
  }

  void TearDown() override {
    FForm.reset();
    Settle(20);
    SetExeFileName(FSavedExe);
    RemoveAnswers();
  }

  // The window, started and past its start-up animation.
  TMainForm *Start(const QStringList &aParams = {}) {
    FForm = std::make_unique<TMainForm>(TqvkClock::System(), aParams);
    FForm->OnQuit = [this] { ++FQuits; };
    // The animation as fast as it goes: the tests wait for it to run down.
    if (FForm->WaitFrame()) FForm->WaitFrame()->Scene()->SetFPSMax(1000);
    EXPECT_TRUE(WaitFor([this] {
      return FForm->StartFinished() && (!FForm->WaitFrame() || FForm->WaitFrame()->isHidden()) &&
             (FForm->HiddenForm() || FForm->isVisible());
    }, 20000));
    return FForm.get();
  }

  void WriteSettings(const QString &aJSON) {
    ASSERT_TRUE(CodePage::WriteTextFile(GetSettingsFileName(), aJSON + QStringLiteral("\r\n")));
  }

  QString ReadSettings() const {
    QString text;
    CodePage::ReadTextFile(GetSettingsFileName(), text);
    return text;
  }

  QTemporaryDir FDir;
  QString FSavedExe;
  std::unique_ptr<TMainForm> FForm;
  int FQuits = 0;
};

} // namespace guitest
