#pragma once
// The utility's program folder in a temporary directory, every dialog answered from a queue the
// test fills (a dialog nobody expected fails the test and is answered "no"), bounded waits that
// keep the windows' events flowing, and screenshots under build/screenshots/.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QThread>

#include <functional>
#include <memory>
#include <ostream>

#include "MainFormUnt.h"
#include "codepage.h"
#include "programfolder.h"
#include "qvkDialogs.h"

inline void PrintTo(const QString &aText, std::ostream *aOut) { *aOut << '"' << aText.toStdString() << '"'; }

namespace gxgui {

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

// Lets the posted events run for a while (nothing is to happen meanwhile).
inline void Settle(int aMs = 100) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < aMs) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(2);
  }
}

inline void Key(QWidget *aTarget, int aKey, Qt::KeyboardModifiers aMods = Qt::NoModifier, const QString &aText = {}) {
  QKeyEvent press(QEvent::KeyPress, aKey, aMods, aText);
  QApplication::sendEvent(aTarget, &press);
  QKeyEvent release(QEvent::KeyRelease, aKey, aMods, aText);
  QApplication::sendEvent(aTarget, &release);
}

inline QString ScreenshotDir() { return QStringLiteral(GX_SCREENSHOT_DIR); }

inline void Screenshot(QWidget *aWidget, const QString &aName) {
  QDir().mkpath(ScreenshotDir());
  aWidget->grab().save(ScreenshotDir() + QLatin1Char('/') + aName);
}

template <class T> T *Find(QObject *aRoot, const QString &aName) {
  T *w = aRoot->findChild<T *>(aName);
  EXPECT_NE(w, nullptr) << aName.toStdString();
  return w;
}

class GXProgTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(FDir.isValid());
    SetProgramFolder(FDir.path());
    TqvkDialogs::SetHandler([this](const TqvkDialogRequest &r, QString &v) { return Answer(r, v); });
  }

  void TearDown() override {
    FForm.reset();
    Settle(20);
    TqvkDialogs::SetHandler(nullptr);
    SetProgramFolder(QString());
    EXPECT_TRUE(FAnswers.isEmpty()) << "answers left unused: " << FAnswers.size();
  }

  // The next dialog is answered so: Yes / OK (true) or No / Cancel (false), with a value for an
  // input box.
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

  TMainForm *Start(const QStringList &aParams = {}, bool aShow = true) {
    FForm = std::make_unique<TMainForm>(aParams);
    FForm->OnQuit = [this] { ++FQuits; };
    if (aShow) {
      FForm->show();
      EXPECT_TRUE(WaitFor([this] { return FForm->isVisible(); }));
    }
    return FForm.get();
  }

  QString Path(const QString &aName) const { return FDir.path() + QLatin1Char('/') + aName; }

  void WriteFile(const QString &aName, const QString &aText) {
    QDir().mkpath(QFileInfo(Path(aName)).path());
    ASSERT_TRUE(CodePage::WriteTextFile(Path(aName), aText));
  }

  QString ReadFile(const QString &aName) const {
    QString text;
    CodePage::ReadTextFile(Path(aName), text);
    return text;
  }

  struct TAnswer {
    bool Result;
    QString Value;
  };
  QTemporaryDir FDir;
  QList<TAnswer> FAnswers;
  QList<TqvkDialogRequest> FAsked;
  std::unique_ptr<TMainForm> FForm;
  int FQuits = 0;
};

} // namespace gxgui
