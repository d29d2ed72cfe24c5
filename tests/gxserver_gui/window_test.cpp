// The main window driven as a user would: listeners added, started, paused and stopped from the
// server list page, by its buttons and by the Ctrl hot keys, HTTPS files changed, the close
// question, the die callback and the order things are freed in.
#include "gui_fixture.h"

#include <QFile>
#include <QProcess>

#include <thread>

#include "nettest.h"
#include "qvkTCPServer.h"
#include "serverrun.h"
#include "uGXServerMain.h"
#include "uGXServerSettings.h"
#include "uGXServerShell.h"
#include "uMainFrame.h"
#include "uPushGatrix.h"
#include "uPushZKTecoDevice.h"

using namespace guitest;

namespace {

QString FreePort() { return QString::number(serverrun::FreePort()); }

bool WaitStatus(TqvkServerBoxItem *aItem, TqvkHookServerReason aStatus) {
  return WaitFor([&] { return aItem->Status() == aStatus; });
}

void WriteText(const QString &aFile, const QString &aText) { ASSERT_TRUE(CodePage::WriteTextFile(aFile, aText)); }

TEST_F(GuiTest, ListenerStartedPausedAndStoppedFromTheWindow) {
  TMainForm *form = Start();
  TMainFrame *page = form->MainFrame();
  ASSERT_NE(page, nullptr);
  EXPECT_TRUE(form->Pages()->isEnabled());
  EXPECT_TRUE(form->SettingsTab()->TabVisible()) << "no parameters: the settings are used";
  TGXServerBox *box = page->ServerList();
  // A first start without listeners shows one new item: the last local address, port 8099.
  ASSERT_EQ(box->Count(), 1);
  TqvkServerBoxItem *item = box->Get(0);
  EXPECT_EQ(item->Host(), TqvkCustomServerBox::LocalAddresses().last());
  EXPECT_EQ(item->Port(), QStringLiteral("8099"));
  EXPECT_EQ(item->MessageShrot(), QStringLiteral("MISSING"));
  EXPECT_EQ(item->StartButton()->text(), QStringLiteral("Старт"));
  EXPECT_TRUE(page->StartButton()->isEnabled());

  ASSERT_TRUE(item->SelectHost(QStringLiteral("localhost")));
  const QString port = FreePort();
  item->SetPort(port);
  EXPECT_EQ(item->Caption(), QStringLiteral("localhost:") + port);
  item->StartButton()->click();
  ASSERT_TRUE(WaitStatus(item, SHR_Runned));
  EXPECT_EQ(item->MessageShrot(), QStringLiteral("RUNNED"));
  EXPECT_EQ(box->ItemBind(0), QStringLiteral("localhost\t") + port);
  EXPECT_FALSE(item->StartButton()->isEnabled());
  EXPECT_TRUE(item->PauseButton()->isEnabled());
  EXPECT_TRUE(item->StopButton()->isEnabled());
  EXPECT_FALSE(item->HostBox()->isEnabled()) << "a running listener keeps its address";
  {
    nettest::TClient client(port.toInt());
    EXPECT_TRUE(client.Connected());
  }
  Screenshot(form, QStringLiteral("main_running.png"));

  item->PauseButton()->click();
  ASSERT_TRUE(WaitStatus(item, SHR_Paused));
  EXPECT_EQ(item->MessageShrot(), QStringLiteral("PAUSED"));
  EXPECT_TRUE(item->StartButton()->isEnabled()) << "a paused listener is resumed by Start";
  EXPECT_FALSE(item->PauseButton()->isEnabled());
  Screenshot(form, QStringLiteral("main_paused.png"));

  item->StartButton()->click();
  ASSERT_TRUE(WaitStatus(item, SHR_Runned));

  // Stopping one listener asks, naming it.
  Expect(false);
  item->StopButton()->click();
  ASSERT_EQ(FAsked.size(), 1);
  EXPECT_EQ(FAsked[0].Caption, QStringLiteral("Подтверждение"));
  EXPECT_EQ(FAsked[0].Text, QStringLiteral("Вы уверены, что хотите остановить сервер localhost:%1?").arg(port));
  Settle();
  EXPECT_EQ(item->Status(), SHR_Runned) << "No leaves the listener running";
  Expect(true);
  item->StopButton()->click();
  ASSERT_TRUE(WaitStatus(item, SHR_Missing));
  EXPECT_EQ(item->MessageShrot(), QStringLiteral("MISSING"));
  EXPECT_EQ(box->ItemBind(0), QString()) << "the item is free again";
  EXPECT_EQ(form->Server()->Server()->SocketList()->Count(), 0);
  EXPECT_EQ(box->Count(), 1) << "stopping leaves the item";
}

TEST_F(GuiTest, HotKeysDriveTheServerList) {
  TMainForm *form = Start();
  TMainFrame *page = form->MainFrame();
  ASSERT_NE(page, nullptr);
  TGXServerBox *box = page->ServerList();
  ASSERT_EQ(box->Count(), 1);
  // Ctrl++ adds a second item with the same address and port: it is marked as a duplicate.
  KeyUp(form, Qt::Key_Equal);
  ASSERT_EQ(box->Count(), 2);
  TqvkServerBoxItem *a = box->Get(0), *b = box->Get(1);
  EXPECT_TRUE(b->IsDublicate());
  EXPECT_EQ(b->Caption(), QStringLiteral("Дублирование адреса!"));
  EXPECT_FALSE(b->StartButton()->isEnabled());
  EXPECT_TRUE(b->PortEdit()->isEnabled()) << "only its address and port can change";
  for (TqvkServerBoxItem *i : {a, b}) {
    i->SelectHost(QStringLiteral("localhost"));
    i->SetPort(FreePort());
  }
  EXPECT_FALSE(b->IsDublicate()) << "another port clears the mark";
  EXPECT_EQ(page->LabelText(), QStringLiteral("Все:"));

  KeyUp(form, Qt::Key_W);
  EXPECT_TRUE(box->SelectAll());
  EXPECT_EQ(page->LabelText(), QStringLiteral("Выделенные:"));
  EXPECT_EQ(page->findChild<QWidget *>(QStringLiteral("pnlLabel"))->property("Tag").toInt(), 2);
  EXPECT_EQ(page->SelectButton()->Hint(), QStringLiteral("Снять выделение (Ctrl+W)"));
  KeyUp(form, Qt::Key_R);
  ASSERT_TRUE(WaitStatus(a, SHR_Runned));
  ASSERT_TRUE(WaitStatus(b, SHR_Runned));
  KeyUp(form, Qt::Key_W);
  EXPECT_EQ(box->SelectedCount(), 0);
  EXPECT_EQ(page->LabelText(), QStringLiteral("Все:"));
  EXPECT_EQ(page->findChild<QWidget *>(QStringLiteral("pnlLabel"))->property("Tag").toInt(), 0);
  EXPECT_EQ(page->SelectButton()->Hint(), QStringLiteral("Выделить все (Ctrl+W)"));

  // With one item selected the buttons act on it alone.
  a->SetChecked(true);
  EXPECT_EQ(page->LabelText(), QStringLiteral("Выделенные:"));
  EXPECT_EQ(page->findChild<QWidget *>(QStringLiteral("pnlLabel"))->property("Tag").toInt(), 1);
  Screenshot(form, QStringLiteral("main_one_selected.png"));
  KeyUp(form, Qt::Key_P);
  ASSERT_TRUE(WaitStatus(a, SHR_Paused));
  Settle();
  EXPECT_EQ(b->Status(), SHR_Runned);
  Expect(false);
  KeyUp(form, Qt::Key_T);
  ASSERT_EQ(FAsked.size(), 1);
  EXPECT_EQ(FAsked[0].Text, QStringLiteral("Вы уверены, что хотите остановить выделенные серверы?"));
  Settle();
  EXPECT_EQ(a->Status(), SHR_Paused);
  KeyUp(form, Qt::Key_E);
  EXPECT_TRUE(a->Collapsed());
  EXPECT_FALSE(b->Collapsed());
  EXPECT_EQ(page->CollapseButton()->Hint(), QStringLiteral("Развернуть (Ctrl+E)"));
  a->SetChecked(false);

  // Ctrl+Q with listeners running asks before the window closes.
  Expect(false);
  KeyUp(form, Qt::Key_Q);
  ASSERT_EQ(FAsked.size(), 2);
  EXPECT_EQ(FAsked[1].Text, QStringLiteral("Выход из программы требует остановки серверов.\nОстановить и выйти?"));
  EXPECT_EQ(FQuits, 0);

  // Ctrl+- deletes everything after asking; then only Add stays enabled.
  Expect(true);
  KeyUp(form, Qt::Key_Minus);
  ASSERT_EQ(FAsked.size(), 3);
  EXPECT_EQ(FAsked[2].Text, QStringLiteral("Удаление требует остановки серверов.\nОстановить и удалить?"));
  EXPECT_EQ(box->Count(), 0);
  EXPECT_EQ(form->Server()->Server()->SocketList()->Count(), 0);
  EXPECT_TRUE(page->AddButton()->isEnabled());
  for (QWidget *w : {static_cast<QWidget *>(page->StartButton()), static_cast<QWidget *>(page->DeleteButton()),
                     static_cast<QWidget *>(page->SelectButton())})
    EXPECT_FALSE(w->isEnabled());
  // Nothing runs: closing asks nothing.
  KeyUp(form, Qt::Key_Q);
  EXPECT_EQ(FQuits, 1);
}

TEST_F(GuiTest, HttpsFilesCheckedAndUnloadableFilesNeverStartAListener) {
  TMainForm *form = Start();
  TGXServerBox *box = form->MainFrame()->ServerList();
  TqvkServerBoxItem *item = box->Get(0);
  item->SelectHost(QStringLiteral("localhost"));
  const QString port = FreePort();
  item->SetPort(port);
  // No listener runs: switching HTTPS on asks nothing.
  item->ClickSecurity();
  ASSERT_TRUE(item->SecurityPanel());
  EXPECT_TRUE(item->ServicePanel()->isVisible());
  // The default files do not exist yet.
  EXPECT_EQ(item->RootCAField()->ErrorCode(), 2);
  EXPECT_EQ(item->RootCAField()->Hint(), QStringLiteral("Файл не найден!"));
  EXPECT_FALSE(item->StartButton()->isEnabled());

  const QString dir = FDir.path() + QLatin1Char('/');
  struct TCase {
    const char *Name;
    const char *Text;
    qint16 Code;
    const char *Hint;
  } cases[] = {
      {"empty.pem", "", -1, "Пустой файл!"},
      {"two.pem", "-----BEGIN CERTIFICATE-----\nAA\n-----END CERTIFICATE-----\n-----BEGIN CERTIFICATE-----\nBB\n-----END "
                  "CERTIFICATE-----\n",
       -2, "Составной файл сертификата не поддерживается!"},
      {"nobegin.pem", "hello\n-----END CERTIFICATE-----\n", -3, "Неверный формат файла!"},
      {"endfirst.key", "-----END PRIVATE KEY-----\nAA\n-----BEGIN PRIVATE KEY-----\n", -3, "Неверный формат файла!"},
      {"noend.key", "-----BEGIN PRIVATE KEY-----\nAA\n", -3, "Неверный формат файла!"},
  };
  for (const TCase &c : cases) {
    WriteText(dir + QLatin1String(c.Name), QString::fromUtf8(c.Text));
    item->PrivateKeyField()->Edit()->setText(dir + QLatin1String(c.Name));
    EXPECT_EQ(item->PrivateKeyField()->ErrorCode(), c.Code) << c.Name;
    EXPECT_EQ(item->PrivateKeyField()->Hint(), QString::fromUtf8(c.Hint)) << c.Name;
  }
  item->PrivateKeyField()->Edit()->clear();
  EXPECT_EQ(item->PrivateKeyField()->ErrorCode(), 1);
  EXPECT_EQ(item->PrivateKeyField()->Hint(), QStringLiteral("Введите имя файла!"));

  // Well-formed on the outside, nothing OpenSSL can load inside: the check passes, the start
  // does not make a listener that would refuse every connection.
  const QString fakeCert = dir + QStringLiteral("fake.crt"), fakeKey = dir + QStringLiteral("fake.key");
  WriteText(fakeCert, QStringLiteral("-----BEGIN CERTIFICATE-----\nnot a certificate\n-----END CERTIFICATE-----\n"));
  WriteText(fakeKey, QStringLiteral("-----BEGIN PRIVATE KEY-----\nnot a key\n-----END PRIVATE KEY-----\n"));
  item->RootCAField()->Edit()->setText(fakeCert);
  item->InterimCAField()->Edit()->setText(fakeCert);
  item->PrivateKeyField()->Edit()->setText(fakeKey);
  EXPECT_FALSE(item->SSLFilesInError());
  ASSERT_TRUE(item->StartButton()->isEnabled());
  item->StartButton()->click();
  Settle();
  EXPECT_EQ(form->Server()->Server()->SocketList()->Count(), 0) << "no listener was made";
  EXPECT_EQ(item->Status(), SHR_Missing);
  EXPECT_EQ(box->ItemBind(0), QString());
  EXPECT_TRUE(item->MessageHint().startsWith(QStringLiteral("Файлы сертификата не загружаются"))) << item->MessageHint().toStdString();
  Screenshot(form, QStringLiteral("main_https.png"));

  // Real files: the listener runs and serves over TLS.
  nettest::TTestCert cert;
  ASSERT_TRUE(cert.Valid());
  item->RootCAField()->Edit()->setText(cert.CertFile());
  item->InterimCAField()->Edit()->setText(cert.CertFile());
  item->PrivateKeyField()->Edit()->setText(cert.KeyFile());
  item->StartButton()->click();
  ASSERT_TRUE(WaitStatus(item, SHR_Runned));
  TqvkTCPServerSocket *listener = form->Server()->Server()->GetItem(QStringLiteral("localhost"), port);
  ASSERT_NE(listener, nullptr);
  EXPECT_TRUE(listener->SSL()->VerifyCert());
  EXPECT_EQ(listener->SSL()->PrivateKeyFile(), cert.KeyFile());
  nettest::TClient client(port.toInt());
  ASSERT_TRUE(client.Connected());
  EXPECT_TRUE(client.StartTLS());

  // Switching HTTPS off a running listener asks, and stops it on Yes.
  Expect(true);
  item->ClickSecurity();
  ASSERT_EQ(FAsked.size(), 1);
  EXPECT_EQ(FAsked[0].Text,
            QStringLiteral("Изменение параметров безопастности требует остановки сервера.\nОстановить и изменить?"));
  EXPECT_FALSE(item->SecurityPanel());
  ASSERT_TRUE(WaitStatus(item, SHR_Missing));
}

TEST_F(GuiTest, DieCallbackFreesOnceAndTheLoggerLast) {
  const QString port = FreePort();
  TMainForm *form = Start({QStringLiteral("+debug"), QStringLiteral("+die"),
                           QStringLiteral("[ip=127.0.0.1,pt=%1,ss=r]").arg(port)});
  EXPECT_FALSE(form->SettingsTab()->TabVisible()) << "started with parameters: no settings";
  ASSERT_TRUE(form->Server()->Context()->PushLogging());
  ASSERT_TRUE(form->Server()->Context()->ClientLogging());
  TqvkServerBoxItem *item = form->MainFrame()->ServerList()->Get(0);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->Status(), SHR_Runned);
  // A terminal's request, logged by the terminal side.
  const QByteArray reply = nettest::Request(port.toInt(), "GET /iclock/cdata?SN=GUILOG0001&options=all HTTP/1.1\r\n"
                                                          "Host: 127.0.0.1\r\n\r\n");
  EXPECT_FALSE(reply.isEmpty());
  // A client's stop command arrives on a connection thread.
  std::thread([form] { form->Server()->GatrixDomain()->ClientList()->ClientDie(); }).join();
  ASSERT_TRUE(WaitFor([this] { return FQuits == 1; }));
  EXPECT_EQ(form->Server(), nullptr) << "the server is gone, and its log hooks with it";
  EXPECT_EQ(form->Shell()->Logger(), nullptr);
  // The log holds what the server wrote while it ran.
  const QStringList logs = QDir(GetConfigFolder() + QStringLiteral("Log")).entryList(QDir::Files);
  ASSERT_FALSE(logs.isEmpty());
  QString all;
  for (const QString &f : logs) {
    QString text;
    CodePage::ReadTextFile(GetConfigFolder() + QStringLiteral("Log/") + f, text);
    all += text;
  }
  EXPECT_TRUE(all.contains(QStringLiteral("GUILOG0001"))) << all.toStdString();
  // A second end and the window's destruction free nothing again.
  form->AppTerminate();
  FForm.reset();
  EXPECT_EQ(FQuits, 2);
}

TEST_F(GuiTest, FormFlagStartsInTheTrayAndTheWindowGetsItsPagesWhenShown) {
  TMainForm *form = Start({QStringLiteral("-form")});
  Settle(50);
  EXPECT_FALSE(form->isVisible());
  EXPECT_TRUE(form->TrayIcon()->isVisible());
  EXPECT_EQ(form->MainFrame(), nullptr);
  EXPECT_EQ(form->ShowHideItem()->Caption(), QStringLiteral("Показать"));
  form->ShowHideClick();
  EXPECT_TRUE(form->isVisible());
  ASSERT_NE(form->MainFrame(), nullptr) << "not an empty first tab";
  EXPECT_EQ(form->MainFrame()->ServerList()->Count(), 1);
  EXPECT_EQ(form->ShowHideItem()->Caption(), QStringLiteral("Скрыть"));
  form->ShowHideClick();
  EXPECT_FALSE(form->isVisible()) << "minimised into the tray";
  EXPECT_EQ(form->ShowHideItem()->Caption(), QStringLiteral("Показать"));
}

TEST_F(GuiTest, TrayFlagMeansNoTrayIconAndAnOrdinaryWindow) {
  TMainForm *form = Start({QStringLiteral("-TRAY")});
  EXPECT_FALSE(form->TrayIcon()->isVisible());
  EXPECT_TRUE(form->isVisible());
  EXPECT_NE(form->MainFrame(), nullptr);
  form->showMinimized();
  Settle(50);
  EXPECT_TRUE(form->isVisible()) << "minimised as an ordinary window";
}

// The program itself: without a display it says what it needs and ends; "-form -tray" needs none.
TEST(GuiProgram, NeedsADisplayOrFormTray) {
  QTemporaryDir home;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove(QStringLiteral("DISPLAY"));
  env.remove(QStringLiteral("WAYLAND_DISPLAY"));
  env.remove(QStringLiteral("QT_QPA_PLATFORM"));
  env.insert(QStringLiteral("GXSERVER_HOME"), home.path());
  QProcess p;
  p.setProcessEnvironment(env);
  p.start(QStringLiteral(GXSERVER_BIN), {});
  ASSERT_TRUE(p.waitForFinished(20000));
  EXPECT_EQ(p.exitCode(), 1);
  const QString err = QString::fromLocal8Bit(p.readAllStandardError());
  EXPECT_TRUE(err.contains(QStringLiteral("display"))) << err.toStdString();
  EXPECT_TRUE(err.contains(QStringLiteral("\"-form -tray\""))) << err.toStdString();

  const QString port = QString::number(serverrun::FreePort());
  QProcess headless;
  headless.setProcessEnvironment(env);
  headless.start(QStringLiteral(GXSERVER_BIN),
                 {QStringLiteral("-form"), QStringLiteral("-tray"), QStringLiteral("[ip=127.0.0.1,pt=%1,ss=r]").arg(port)});
  ASSERT_TRUE(headless.waitForStarted(10000));
  EXPECT_TRUE(nettest::WaitUntil([&] { return nettest::TClient(port.toInt(), 200).Connected(); }, 20000));
  headless.terminate();
  ASSERT_TRUE(headless.waitForFinished(20000));
  EXPECT_EQ(headless.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(headless.exitCode(), 0);
}

} // namespace
