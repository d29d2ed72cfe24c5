// The windowed program ends on SIGTERM and SIGINT as "-form -tray" does: its listeners stop, it
// asks nothing and exits with 0. Every message box of the windows speaks Russian, its standard
// buttons included.
#include "gui_fixture.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QProcess>
#include <QTimer>

#include <csignal>

#include "nettest.h"
#include "qvkTCPServer.h"
#include "serverrun.h"
#include "uGXServerMain.h"
#include "uGXServerShell.h"
#include "uMainFrame.h"

using namespace guitest;

namespace {

// Sends aSignal to the windowed program with a running listener; true when the program ended on
// its own within the bound, with exit code 0, having stopped listening and asked nothing.
void EndsOnSignal(int aSignal) {
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  env.insert(QStringLiteral("GXSERVER_HOME"), home.path());
  const int port = serverrun::FreePort();
  QProcess p;
  p.setProcessEnvironment(env);
  p.start(QStringLiteral(GXSERVER_BIN), {QStringLiteral("[ip=127.0.0.1,pt=%1,ss=r]").arg(port)});
  ASSERT_TRUE(p.waitForStarted(10000));
  ASSERT_TRUE(nettest::WaitUntil([&] { return nettest::TClient(port, 200).Connected(); }, 20000));
  ::kill(pid_t(p.processId()), aSignal);
  const bool ended = p.waitForFinished(20000);
  if (!ended) {
    p.kill();
    p.waitForFinished(5000);
  }
  EXPECT_TRUE(ended) << "signal " << aSignal << ": still running";
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << aSignal;
  EXPECT_EQ(p.exitCode(), 0) << aSignal;
  EXPECT_FALSE(nettest::TClient(port, 200).Connected()) << aSignal;
  const QString err = QString::fromLocal8Bit(p.readAllStandardError());
  EXPECT_FALSE(err.contains(QStringLiteral("dialog"))) << err.toStdString();
}

QStringList ButtonTexts(QMessageBox &aBox) {
  QStringList r;
  for (QAbstractButton *b : aBox.buttons()) r << b->text().remove(QLatin1Char('&'));
  r.sort();
  return r;
}

} // namespace

// A signal while the window runs a listener: the window ends as a client's stop command ends it,
// and asks nothing (the question about running listeners is for a person closing the window). A
// box open at that moment is closed unanswered, and the window ends only once the box's loop has
// returned (what opened the box is not freed under it).
TEST_F(GuiTest, ASignalEndsTheWindowWithoutAQuestion) {
  TGXServerShell::HandleSignals();
  const int port = serverrun::FreePort();
  for (const auto &[signal, withBox] : {std::pair{SIGTERM, false}, {SIGINT, true}}) {
    TMainForm *form = Start({QStringLiteral("[ip=127.0.0.1,pt=%1,ss=r]").arg(port)});
    ASSERT_NE(form->MainFrame(), nullptr);
    ASSERT_EQ(form->Server()->Server()->SocketList()->RunnedCount(), 1);
    int answer = -1;
    bool serverAtReturn = false, returned = false;
    if (withBox) {
      QTimer::singleShot(0, form, [&] {
        TqvkDialogRequest q;
        q.Text = QStringLiteral("Удалить сервер?");
        q.YesNo = true;
        const std::unique_ptr<QMessageBox> box = TqvkDialogs::NewMessageBox(form->MainFrame(), q);
        QTimer::singleShot(50, [] { ::raise(SIGINT); });
        answer = TqvkDialogs::Exec(*box);
        serverAtReturn = form->Server() != nullptr;
        returned = true;
      });
    } else {
      ::raise(signal);
    }
    EXPECT_TRUE(WaitFor([this] { return FQuits > 0; })) << signal;
    EXPECT_TRUE(FAsked.isEmpty()) << signal;
    EXPECT_EQ(form->Server(), nullptr) << signal;
    EXPECT_FALSE(nettest::TClient(port, 200).Connected()) << signal;
    if (withBox) {
      EXPECT_TRUE(returned);
      EXPECT_NE(answer, int(QMessageBox::Yes));
      EXPECT_TRUE(serverAtReturn) << "the window ended under the open box";
    }
    FForm.reset();
    FQuits = 0;
  }
}

// The program itself, started with a window (drawn offscreen) and a listener.
TEST(GuiProgram, SigtermAndSigintEndTheWindowedServerWithoutAQuestion) {
  EndsOnSignal(SIGTERM);
  EndsOnSignal(SIGINT);
}

TEST_F(GuiTest, MessageBoxesHaveRussianButtons) {
  TqvkDialogRequest question;
  question.Caption = QStringLiteral("GXServer");
  question.Text = QStringLiteral("Выход из программы требует остановки серверов.\r\nОстановить и выйти?");
  question.Type = TqvkDialogRequest::mtConfirmation;
  question.YesNo = true;
  std::unique_ptr<QMessageBox> box = TqvkDialogs::NewMessageBox(nullptr, question);
  ASSERT_TRUE(box);
  EXPECT_EQ(ButtonTexts(*box), QStringList({QStringLiteral("Да"), QStringLiteral("Нет")}));
  box->show();
  Settle(50);
  Screenshot(box.get(), QStringLiteral("message_yes_no.png"));

  TqvkDialogRequest notice = question;
  notice.Text = QStringLiteral("Ключ администратора успешно зарегистрирован!");
  notice.Type = TqvkDialogRequest::mtInformation;
  notice.YesNo = false;
  box = TqvkDialogs::NewMessageBox(nullptr, notice);
  EXPECT_EQ(ButtonTexts(*box), QStringList({QStringLiteral("ОК")}));
  box->show();
  Settle(50);
  Screenshot(box.get(), QStringLiteral("message_ok.png"));
  // The input box and the file dialog take Qt's own Russian texts.
  EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Отмена"));
}
