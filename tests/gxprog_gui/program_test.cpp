// The program itself: one copy at a time, no window without a display, SIGTERM closes it as its
// window's close does, and the one-device start on both routes: against the standalone emulator
// program, and through the server program with the push emulator program reporting to it.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <map>
#include <set>

#include "codepage.h"
#include "gxserver_child.h"
#include "serverrun.h"
#include "uBIOPushGXServerConnection.h"
#include "zkterminal_fixture.h"
#include "busy_probe.h"

namespace {

class Program : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(FHome.isValid());
    ASSERT_TRUE(FRuntime.isValid());
  }
  void TearDown() override {
    for (auto &p : FProcs)
      if (p->state() != QProcess::NotRunning) {
        p->kill();
        p->waitForFinished(5000);
      }
  }
  // aPlatform: QT_QPA_PLATFORM, none when empty; there is no X11 or Wayland session.
  QProcess &Run(const QStringList &aArgs, const QString &aPlatform = QStringLiteral("offscreen")) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("GXPROG_HOME", FHome.path());
    env.insert("XDG_RUNTIME_DIR", FRuntime.path());
    for (const auto &[name, value] : FEnv) env.insert(name, value);
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    if (!aPlatform.isEmpty())
      env.insert("QT_QPA_PLATFORM", aPlatform);
    else
      env.remove("QT_QPA_PLATFORM");
    FProcs.push_back(std::make_unique<QProcess>());
    QProcess &p = *FProcs.back();
    p.setProcessEnvironment(env);
    // What the program writes beside itself stays in the test's folder.
    p.setWorkingDirectory(FHome.path());
    p.start(QStringLiteral(GXPROG_BIN), aArgs);
    EXPECT_TRUE(p.waitForStarted(10000));
    return p;
  }
  // The program has made its settings file: its window is up.
  bool WaitStarted() {
    return serverrun::WaitUntil([this] { return QFile::exists(FHome.path() + "/GXProg.ini"); }, 15000);
  }
  QTemporaryDir FHome, FRuntime;
  std::vector<std::unique_ptr<QProcess>> FProcs;
  std::map<QString, QString> FEnv; // given to the programs Run starts
};

TEST_F(Program, SecondCopyRefusesToStart) {
  QProcess &first = Run({});
  ASSERT_TRUE(WaitStarted());
  QProcess &second = Run({});
  ASSERT_TRUE(second.waitForFinished(60000));
  EXPECT_NE(second.exitCode(), 0);
  const QString errors = QString::fromLocal8Bit(second.readAllStandardError());
  EXPECT_TRUE(errors.contains(QStringLiteral("Утилита GXProg уже запущена!")));
  // The box that cannot be shown offscreen is signed with this program's name.
  EXPECT_TRUE(errors.contains(QStringLiteral("GXProg: dialog not shown"))) << errors.toStdString();
  EXPECT_FALSE(errors.contains(QStringLiteral("GXServer"))) << errors.toStdString();
  EXPECT_EQ(first.state(), QProcess::Running);
}

// No platform named, or one whose session is not there (Qt itself would abort on those).
TEST_F(Program, WithoutDisplaySaysSoAndFails) {
  for (const char *platform : {"", "xcb", "wayland", "wayland;xcb"}) {
    QProcess &p = Run({}, QString::fromLatin1(platform));
    ASSERT_TRUE(p.waitForFinished(60000)) << platform;
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << platform;
    EXPECT_EQ(p.exitCode(), 2) << platform;
    EXPECT_TRUE(QString::fromLocal8Bit(p.readAllStandardError()).contains(QStringLiteral("нет дисплея"))) << platform;
    EXPECT_FALSE(QFile::exists(FHome.path() + "/GXProg.ini")) << platform;
  }
}

TEST_F(Program, TerminateClosesAsTheWindowDoes) {
  for (int sig : {SIGTERM, SIGINT}) {
    QFile::remove(FHome.path() + "/GXProg.ini");
    QProcess &p = Run({});
    ASSERT_TRUE(WaitStarted());
    ::kill(pid_t(p.processId()), sig);
    ASSERT_TRUE(p.waitForFinished(60000)) << sig;
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << sig;
    EXPECT_EQ(p.exitCode(), 0) << sig;
    // The window's settings were written on the way out.
    QString ini;
    ASSERT_TRUE(CodePage::ReadTextFile(FHome.path() + "/GXProg.ini", ini));
    EXPECT_TRUE(ini.contains(QStringLiteral("[MAINFORM]"))) << ini.toStdString();
    EXPECT_TRUE(ini.contains(QStringLiteral("FieldsOrder=Прибор$IP$Тип"))) << ini.toStdString();
  }
}

// A SIGTERM while the program tells at its start that its device list was damaged (the box is
// open, waiting for the user) ends the program as the window's close does. The box needs a
// platform that shows it: the VNC one, which needs no X11 or Wayland session.
TEST_F(Program, TerminateWhileTheDamagedListIsToldEndsTheProgram) {
  QDir().mkpath(FHome.path() + "/DevConf/GX");
  QFile list(FHome.path() + "/DevConf/GX/devices.bio");
  ASSERT_TRUE(list.open(QIODevice::WriteOnly));
  list.write("{\"Count\":2147483647999,\"Device0\":{\"ID\":1,\"IPAddr\":\"10.0.0.1\",\"DriverClass\":\"F22\"}}");
  list.close();
  const int vnc = serverrun::FreePort();
  ASSERT_GT(vnc, 0);
  QProcess &p = Run({}, QStringLiteral("vnc:size=1280x800:port=%1").arg(vnc));
  // The damaged file is put aside and what it held written in its place before the box opens; the
  // box opens as soon as the window is up (its settings file is made with it).
  ASSERT_TRUE(serverrun::WaitUntil([this] {
    return !QDir(FHome.path() + "/DevConf/GX").entryList({"devices.bio.damaged-*"}).isEmpty() &&
           QFile::exists(FHome.path() + "/GXProg.ini");
  }, 30000)) << QString::fromLocal8Bit(p.readAllStandardError()).toStdString();
  EXPECT_FALSE(p.waitForFinished(1500)) << "the program ended by itself";
  ::kill(pid_t(p.processId()), SIGTERM);
  ASSERT_TRUE(p.waitForFinished(30000)) << "SIGTERM was not taken while the box was open";
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p.exitCode(), 0);
  QString ini;
  ASSERT_TRUE(CodePage::ReadTextFile(FHome.path() + "/GXProg.ini", ini));
  EXPECT_TRUE(ini.contains(QStringLiteral("[MAINFORM]"))) << ini.toStdString();
}

TEST_F(Program, OneDeviceStartAgainstTheEmulatorProgram) {
  QProcess emu;
  emu.start(QStringLiteral(GXZKEMU_BIN), {"--port", "0", "--option", "~DeviceName=VeskGX-F22", "--option", "MachineType=1"});
  ASSERT_TRUE(emu.waitForStarted(10000));
  int port = 0;
  QString all;
  ASSERT_TRUE(serverrun::WaitUntil([&] {
    emu.waitForReadyRead(100);
    all += QString::fromLocal8Bit(emu.readAllStandardOutput());
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("127\\.0\\.0\\.1:(\\d+)")).match(all);
    if (m.hasMatch()) port = m.captured(1).toInt();
    return port > 0;
  }, 60000));
  QProcess &p = Run({"typedevconnection=0", "devid=1", "devip=127.0.0.1", QString("bsport=%1").arg(port)});
  // Connected, it keeps running; then it is closed.
  EXPECT_FALSE(p.waitForFinished(4000)) << QString::fromLocal8Bit(p.readAllStandardError()).toStdString();
  ::kill(pid_t(p.processId()), SIGTERM);
  ASSERT_TRUE(p.waitForFinished(60000));
  EXPECT_EQ(p.exitCode(), 0);
  EXPECT_FALSE(QFile::exists(FHome.path() + "/GXProg.ini"));
  emu.kill();
  emu.waitForFinished(5000);
}

// A SIGTERM while the utility waits on a terminal that went silent in the middle of connecting
// (its registration for events is never answered; the window refuses its close meanwhile): the
// exchange is given up and the program ends at once, as asked, rather than running on once the
// terminal's time-out has passed.
TEST_F(Program, TerminateWhileATerminalExchangeHangs) {
  std::unique_ptr<zkemu::TZKEmulator> emu;
  ASSERT_NO_FATAL_FAILURE(gxgui::StartF22Terminal(emu));
  emu->SetFault(zkemu::CMD_REG_EVENT, {zkemu::TFault::Drop, 0, true});
  QProcess &p = Run({"typedevconnection=0", "devid=1", "devip=127.0.0.1", QString("bsport=%1").arg(emu->Port())});
  const auto registering = [&emu] {
    for (const std::string &line : emu->PacketLog())
      if (line.rfind("<- cmd=500 ", 0) == 0) return true;
    return false;
  };
  ASSERT_TRUE(emu->WaitUntil(registering, 60000)) << QString::fromLocal8Bit(p.readAllStandardError()).toStdString();
  ::kill(pid_t(p.processId()), SIGTERM);
  ASSERT_TRUE(p.waitForFinished(60000));
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p.exitCode(), 0);
}

// A text file the program writes in UTF-8; empty when it is not there.
QString Utf8File(const QString &aFile) {
  QFile in(aFile);
  return in.open(QIODevice::ReadOnly) ? QString::fromUtf8(in.readAll()) : QString();
}

// The keys an import says the terminal may hold ("ID: 100–139, 141."), as numbers.
std::set<int> NamedIDs(const QString &aText) {
  const QRegularExpressionMatch m =
      QRegularExpression(QString::fromUtf8("Прибор может содержать ключи из файла ID: ([0-9, \u2013]+)\\.")).match(aText);
  std::set<int> r;
  if (!m.hasMatch()) return r;
  for (const QString &part : m.captured(1).split(QStringLiteral(", "), Qt::SkipEmptyParts)) {
    const QStringList ends = part.split(QChar(0x2013));
    for (int id = ends.first().toInt(); id <= ends.last().toInt(); ++id) r.insert(id);
  }
  return r;
}

// A SIGTERM in the middle of an import into a terminal: the program ends without waiting on the
// terminal, but only once it has named the keys of the file the terminal may now hold - on its
// error output and, in a box, at its next start - and every key of the file the terminal holds is
// among them. (The program is driven by a library loaded into it, which presses its import and
// answers its boxes.)
TEST_F(Program, TerminateDuringAnImportNamesWhatTheTerminalMayHold) {
  std::unique_ptr<zkemu::TZKEmulator> emu;
  ASSERT_NO_FATAL_FAILURE(gxgui::StartF22Terminal(emu));
  zkemu::TUser held;
  held.Uid = 4;
  held.UserId = "4";
  held.Name = "User 4";
  held.Card = 100004;
  emu->Terminal().AddUser(held);
  // A file of 200 keys, 100..299.
  const QString file = FHome.path() + QStringLiteral("/many.conf");
  ASSERT_NO_FATAL_FAILURE(gxgui::WriteManyKeysFile(file, FRuntime.path() + QStringLiteral("/many.km"), 100, 299));
  const QString said = FRuntime.path() + QStringLiteral("/said.txt");
  FEnv = {{"LD_PRELOAD", GXPROG_DRIVE_LIB}, {"GXDRIVE_SAID", said}, {"GXDRIVE_IMPORT", file}};
  // The user rows go in one by one, a little slowly, until 40 of the file's are there; then the
  // terminal stops answering them.
  emu->SetFault(zkemu::CMD_USER_WRQ, {zkemu::TFault::Delay, 5});
  QProcess &p = Run({"typedevconnection=0", "devid=1", "devip=127.0.0.1", QString("bsport=%1").arg(emu->Port())});
  ASSERT_TRUE(emu->WaitUntil([&emu] { return emu->Terminal().Users().size() >= 41; }, 120000))
      << QString::fromLocal8Bit(p.readAllStandardError()).toStdString() << Utf8File(said).toStdString();
  emu->SetFault(zkemu::CMD_USER_WRQ, {zkemu::TFault::Hold, 30000, true});
  ASSERT_TRUE(emu->WaitUntil([&emu] { return emu->Holds() > 0; }, 60000));
  ::kill(pid_t(p.processId()), SIGTERM);
  ASSERT_TRUE(p.waitForFinished(60000));
  emu->ClearFaults();
  emu->ReleaseHolds();
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p.exitCode(), 0);
  const QString errors = QString::fromLocal8Bit(p.readAllStandardError());

  std::set<int> onTerminal;
  for (const zkemu::TUser &u : emu->Terminal().Users()) onTerminal.insert(std::stoi(u.UserId));
  ASSERT_TRUE(onTerminal.count(4));
  onTerminal.erase(4);
  ASSERT_GE(onTerminal.size(), 40u);
  ASSERT_LT(onTerminal.size(), 200u);
  // Said on the way out, where a box can no longer be shown...
  const std::set<int> named = NamedIDs(errors);
  EXPECT_TRUE(std::includes(named.begin(), named.end(), onTerminal.begin(), onTerminal.end())) << errors.toStdString();
  // ... and none but the file's.
  EXPECT_TRUE(std::all_of(named.begin(), named.end(), [](int id) { return id >= 100 && id <= 299; })) << errors.toStdString();
  // ... and kept for the next start, with the terminal it was.
  const QString kept = FHome.path() + QStringLiteral("/DevConf/GX/StartNotices.txt");
  const QString notice = Utf8File(kept);
  ASSERT_FALSE(notice.isEmpty()) << errors.toStdString();
  EXPECT_TRUE(notice.contains(QStringLiteral("(127.0.0.1:%1)").arg(emu->Port()))) << notice.toStdString();
  EXPECT_TRUE(notice.contains(QString::fromUtf8("прерван завершением программы"))) << notice.toStdString();
  EXPECT_EQ(NamedIDs(notice), named) << notice.toStdString();
  // The program said nothing in a box nobody could see any more.
  EXPECT_FALSE(Utf8File(said).contains(QString::fromUtf8("Загрузка не удалась"))) << Utf8File(said).toStdString();

  // The next start shows it once.
  QFile::remove(said);
  FEnv.erase("GXDRIVE_IMPORT");
  QProcess &next = Run({});
  ASSERT_TRUE(serverrun::WaitUntil([&] {
    return Utf8File(said).contains(QString::fromUtf8("прерван завершением программы")) && !QFile::exists(kept);
  }, 60000)) << QString::fromLocal8Bit(next.readAllStandardError()).toStdString();
  ::kill(pid_t(next.processId()), SIGTERM);
  ASSERT_TRUE(next.waitForFinished(60000));
  EXPECT_TRUE(Utf8File(said).contains(notice.trimmed())) << Utf8File(said).toStdString();
}

// The programs as a person starts them from the README: the server, a push terminal with a model
// the utility knows reporting to it, and the utility started for that terminal's number.
class ProgramThroughServer : public Program {
protected:
  void SetUp() override {
    Program::SetUp();
    ASSERT_TRUE(FServerHome.isValid());
    ASSERT_NO_FATAL_FAILURE(gxtest::StartGXServer(FServer, FPort, GXSERVER_BIN, FServerHome.path()));
    FTerminal.start(QStringLiteral(GXPUSHEMU_BIN), {"--port", QString::number(FPort), "--sn", "GXF220000007", "--name",
                                                    "VeskGX-F22", "--devid", "7", "--interval", "100"});
    ASSERT_TRUE(FTerminal.waitForStarted(10000));
    ASSERT_TRUE(serverrun::WaitUntil([this] { return TerminalStatus() == 251; }, 20000)) << FList.toStdString();
  }
  void TearDown() override {
    Program::TearDown();
    FTerminal.terminate();
    if (!FTerminal.waitForFinished(5000)) FTerminal.kill();
    gxtest::StopGXServer(FServer);
  }
  // aPort: where the utility reaches the server (0: the server's own port).
  QStringList Params(int aID, int aPort = 0) const {
    return {"typedevconnection=1", QString("devid=%1").arg(aID), "devip=127.0.0.1", "bsip=127.0.0.1",
            QString("bsport=%1").arg(aPort ? aPort : FPort)};
  }
  // The status the server lists terminal 7 with (251 free, 250 held by another session), 0 unlisted.
  int TerminalStatus() {
    TBIOAPIPushClient probe(QStringLiteral("GXprog"), QStringLiteral("127.0.0.1:%1").arg(FPort), QString());
    FList = probe.Receive(QStringLiteral("CommandID=4096"));
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("\"ID\":7,\"DriverClass\":\"F22\".*?\"Status\":(\\d+)")).match(FList);
    return m.hasMatch() ? m.captured(1).toInt() : 0;
  }
  QTemporaryDir FServerHome;
  std::unique_ptr<QProcess> FServer;
  int FPort = 0;
  QProcess FTerminal;
  QString FList;
};

TEST_F(ProgramThroughServer, OneDeviceStartConnectsThePushTerminal) {
  QProcess &p = Run(Params(7));
  // Connected, the utility's session holds the terminal: the server lists it as taken.
  ASSERT_TRUE(serverrun::WaitUntil([&] { return p.state() != QProcess::Running || TerminalStatus() == 250; }, 60000))
      << FList.toStdString();
  ASSERT_EQ(p.state(), QProcess::Running) << QString::fromLocal8Bit(p.readAllStandardError()).toStdString();
  ::kill(pid_t(p.processId()), SIGTERM);
  ASSERT_TRUE(p.waitForFinished(60000));
  EXPECT_EQ(p.exitCode(), 0);
  EXPECT_FALSE(QFile::exists(FHome.path() + "/GXProg.ini"));
}

// The utility closed (SIGTERM) while the device server it holds a terminal through has stalled:
// the close's requests, timed where they arrive at the server, wait no longer together than the
// close's bound (5 s to let the terminal go) - not one such wait for each request the end makes -
// and the release of the terminal is among them. (The program's own end is not timed: a loaded
// machine stretches its start and its end far more than the waits.)
TEST_F(ProgramThroughServer, CloseWhileTheServerStallsEndsWithinTheClosesBound) {
  gxgui::THoldingProxy relay(FPort);
  QProcess &p = Run(Params(7, relay.Port()));
  ASSERT_TRUE(serverrun::WaitUntil([&] { return p.state() != QProcess::Running || TerminalStatus() == 250; }, 60000))
      << FList.toStdString();
  ASSERT_EQ(p.state(), QProcess::Running);
  const pid_t server = pid_t(FServer->processId());
  ASSERT_EQ(::kill(server, SIGSTOP), 0);
  const auto resume = qScopeGuard([server] { ::kill(server, SIGCONT); });
  const auto closing = std::chrono::steady_clock::now();
  ::kill(pid_t(p.processId()), SIGTERM);
  ASSERT_TRUE(p.waitForFinished(60000));
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p.exitCode(), 0);
  // The close's requests to the server: not the poll of its events, nor the door's state the page
  // reads now and then on a copy of the device (nobody waits for it; it ends with the program).
  std::chrono::steady_clock::duration waited{};
  bool released = false;
  QStringList seen;
  for (const gxgui::THoldingProxy::TRequest &r : relay.Requests()) {
    if (r.Arrived < closing || r.Text.rfind("POST /gatrix/transmit", 0) != 0) continue;
    if (r.Text.find("CommandID=4129") != std::string::npos) continue;
    waited += r.Wait();
    released = released || (r.Text.find("CommandID=4203") != std::string::npos && r.Text.find("Value=0") != std::string::npos);
    const size_t body = r.Text.find("\r\n\r\n");
    seen << QStringLiteral("%1 ms (%2)")
                .arg(std::chrono::duration_cast<std::chrono::milliseconds>(r.Wait()).count())
                .arg(QString::fromStdString(body == std::string::npos ? std::string() : r.Text.substr(body + 4, 80)).simplified());
  }
  EXPECT_TRUE(released) << "the terminal's release never reached the server";
  // Three waits of the bound one after another take 15 s at the least; one bound for them all
  // leaves the rest for a loaded machine's lateness in aborting each request.
  EXPECT_LT(waited, std::chrono::milliseconds(12500)) << seen.join(QStringLiteral(", ")).toStdString();
}

TEST_F(ProgramThroughServer, OneDeviceStartOfAnUnlistedIDEnds) {
  QProcess &p = Run(Params(99));
  ASSERT_TRUE(p.waitForFinished(30000));
  EXPECT_EQ(p.exitCode(), 1);
  EXPECT_TRUE(QString::fromLocal8Bit(p.readAllStandardError()).contains(QStringLiteral("Прибор с ID: 99 не найден!")));
}

} // namespace
