#pragma once
// The utility's program folder in a temporary directory, every dialog answered from a queue the
// test fills (a dialog nobody expected fails the test and is answered "no"), bounded waits that
// keep the windows' events flowing, and screenshots under build/screenshots/.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QContextMenuEvent>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "DeviceFrameUnt.h"
#include "MainFormUnt.h"
#include "codepage.h"
#include "guitest.h"
#include "uGXProgSettings.h"
#include "pushemulator.h"
#include "qvkDialogs.h"
#include "uWindowSeam.h"

namespace gxgui {

using guitest::Screenshot;
using guitest::TDialogAnswers;
using guitest::Settle;
using guitest::WaitFor;

using guitest::Key;

// An attendance terminal on the push route polling the device server on 127.0.0.1:aPort, started.
inline std::unique_ptr<pushemu::TPushTerminalEmulator> StartAttTerminal(int aPort, const std::string &aSN, int aID,
                                                                        const std::string &aDeviceName) {
  pushemu::TPushTerminalSettings s = pushemu::TPushTerminalSettings::For(pushemu::TTerminalKind::Att, aSN);
  s.Port = aPort;
  s.DeviceID = std::to_string(aID);
  s.DeviceName = aDeviceName;
  auto terminal = std::make_unique<pushemu::TPushTerminalEmulator>(s);
  terminal->Start(50);
  return terminal;
}

template <class T> T *Find(QObject *aRoot, const QString &aName) {
  T *w = aRoot->findChild<T *>(aName);
  EXPECT_NE(w, nullptr) << aName.toStdString();
  return w;
}

// A right click on a list's rows as the window system brings it: the context menu event on the
// view's viewport at aAt (viewport coordinates).
inline void RightClick(QAbstractScrollArea *aView, const QPoint &aAt) {
  QContextMenuEvent e(QContextMenuEvent::Mouse, aAt, aView->viewport()->mapToGlobal(aAt));
  QApplication::sendEvent(aView->viewport(), &e);
}

// A row of a list clicked with the mouse (0-based).
inline void ClickRow(QAbstractItemView *aView, int aRow) {
  QTest::mouseClick(aView->viewport(), Qt::LeftButton, {}, aView->visualRect(aView->model()->index(aRow, 0)).center());
}

// An item of an open menu clicked with the mouse.
inline void ClickMenuItem(QMenu *aMenu, QAction *aItem) {
  ASSERT_TRUE(aMenu->isVisible());
  QTest::mouseClick(aMenu, Qt::LeftButton, {}, aMenu->actionGeometry(aItem).center());
}

// Every modal window of the utility's own taken from a queue the test fills, as the boxes are: each
// queued action gets the next window opened (once it is shown and its loop runs) and does what a
// user would. A window nobody expected, or not of the class expected, fails the test and is closed
// unanswered; so is one its action left open; an action left unused fails the test too.
class TWindowAnswers {
protected:
  void InstallWindows() {
    TWindowSeam::SetHandler([this](QDialog &w) { Take(w); });
  }
  void RemoveWindows() {
    TWindowSeam::SetHandler(nullptr);
    EXPECT_TRUE(FWindows.isEmpty()) << "windows expected but never opened: " << FWindows.size() << ", the first "
                                    << (FWindows.isEmpty() ? "" : FWindows.first().Class);
    FWindows.clear();
  }

  // The next window opened is of class T and gets aAction; vSeen is set when it has.
  template <class T> void ExpectWindow(std::function<void(T *)> aAction, bool *vSeen = nullptr) {
    FWindows.append({T::staticMetaObject.className(), [aAction, vSeen](QDialog &w) {
                       if (vSeen) *vSeen = true;
                       aAction(qobject_cast<T *>(&w));
                     }});
  }

  void Take(QDialog &aWindow) {
    const QPointer<QDialog> window(&aWindow);
    FShown.append(QString::fromLatin1(aWindow.metaObject()->className()));
    if (FWindows.isEmpty()) {
      ADD_FAILURE() << "a window nobody expected: " << aWindow.metaObject()->className();
      aWindow.reject();
      return;
    }
    const TWindow next = FWindows.takeFirst();
    if (!aWindow.inherits(next.Class)) {
      ADD_FAILURE() << "expected the window " << next.Class << ", opened " << aWindow.metaObject()->className();
      aWindow.reject();
      return;
    }
    next.Action(aWindow);
    if (window && window->isVisible()) {
      ADD_FAILURE() << "a window left open by its action: " << window->metaObject()->className();
      window->reject();
    }
  }

  struct TWindow {
    const char *Class;
    std::function<void(QDialog &)> Action;
  };
  QList<TWindow> FWindows;
  // The classes of the windows opened, in order.
  QStringList FShown;
};

class GXProgTest : public ::testing::Test, protected TDialogAnswers, protected TWindowAnswers {
protected:
  void SetUp() override {
    ASSERT_TRUE(FDir.isValid());
    InstallAnswers();
    InstallWindows();
  }

  void TearDown() override {
    FForm.reset();
    Settle(20);
    RemoveAnswers();
    RemoveWindows();
  }

  TMainForm *Start(const QStringList &aParams = {}, bool aShow = true) {
    FForm = std::make_unique<TMainForm>(HomeFolder(), aParams, TqvkClock::System());
    FForm->OnQuit = [this] { ++FQuits; };
    // A full-HD desktop (the offscreen platform's own screen is 800x600).
    FForm->ScreenAreas = [] { return QList<QRect>{QRect(0, 0, 1920, 1080)}; };
    if (aShow) {
      FForm->show();
      EXPECT_TRUE(WaitFor([this] { return FForm->isVisible(); }));
    }
    return FForm.get();
  }

  QString Path(const QString &aName) const { return FDir.path() + QLatin1Char('/') + aName; }
  // The program's folder of the test (ending with a separator) and its settings file.
  QString HomeFolder() const { return FDir.path() + QLatin1Char('/'); }
  QString SettingsFile() const { return TGXProgSettings::FileIn(HomeFolder()); }

  void WriteFile(const QString &aName, const QString &aText) {
    QDir().mkpath(QFileInfo(Path(aName)).path());
    ASSERT_TRUE(CodePage::WriteTextFile(Path(aName), aText));
  }

  // The device list is UTF-8; the settings and logs are read in the ANSI code page.
  QString ReadFile(const QString &aName) const {
    QFile f(Path(aName));
    if (!f.open(QIODevice::ReadOnly)) return QString();
    const QByteArray bytes = f.readAll();
    return aName.endsWith(QLatin1String(".bio")) ? QString::fromUtf8(bytes) : CodePage::AnsiToString(bytes);
  }

  QTemporaryDir FDir;
  std::unique_ptr<TMainForm> FForm;
  int FQuits = 0;
};

// The device page the main window shows; none before a terminal is opened.
inline TDeviceFrame *PageOf(TMainForm *aForm) { return qobject_cast<TDeviceFrame *>(aForm->DevicePage()); }

} // namespace gxgui
