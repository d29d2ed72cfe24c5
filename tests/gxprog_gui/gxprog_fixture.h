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
#include <QTimer>

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "MainFormUnt.h"
#include "codepage.h"
#include "guitest.h"
#include "programfolder.h"
#include "pushemulator.h"
#include "qvkDialogs.h"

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

// Runs aAction on the modal window of class T as soon as one is open (bounded); false when none
// opened in time.
template <class T> inline void OnModal(std::function<void(T *)> aAction, bool *vSeen = nullptr) {
  auto tries = std::make_shared<int>(0);
  auto probe = std::make_shared<std::function<void()>>();
  *probe = [aAction, vSeen, tries, probe] {
    if (T *w = qobject_cast<T *>(QApplication::activeModalWidget())) {
      if (vSeen) *vSeen = true;
      aAction(w);
      return;
    }
    if (++*tries < 500) QTimer::singleShot(10, *probe);
  };
  QTimer::singleShot(0, *probe);
}

class GXProgTest : public ::testing::Test, protected TDialogAnswers {
protected:
  void SetUp() override {
    ASSERT_TRUE(FDir.isValid());
    SetProgramFolder(FDir.path());
    InstallAnswers();
  }

  void TearDown() override {
    FForm.reset();
    Settle(20);
    SetProgramFolder(QString());
    RemoveAnswers();
  }

  TMainForm *Start(const QStringList &aParams = {}, bool aShow = true) {
    FForm = std::make_unique<TMainForm>(aParams);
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

} // namespace gxgui
