// The command line of the server program: flags and bracket groups.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "uGXServerShell.h"

namespace {

const TGXServerTLSDefaults kDefaults{"/cfg/default.crt", "/cfg/default.crt", "/cfg/default.key"};

TEST(ServerShell, Flags) {
  struct {
    QStringList params;
    bool tray, form, die, debug, file;
    int pending;
  } cases[] = {
      {{"-tray", "-form"}, true, true, false, false, false, 0},
      {{"-TRAY"}, true, false, false, false, false, 0},
      {{"+tray", "+form", "+die", "[pl=http,ip=127.0.0.1,pt=8099,ss=r]"}, false, false, true, false, false, 3},
      {{"+debug", "+file", "stray"}, false, false, false, true, true, 1},
  };
  for (const auto &c : cases) {
    TGXServerShell shell(c.params, kDefaults);
    EXPECT_EQ(shell.HiddenTray(), c.tray) << c.params.join(' ').toStdString();
    EXPECT_EQ(shell.HiddenForm(), c.form) << c.params.join(' ').toStdString();
    EXPECT_EQ(shell.ClientDie(), c.die) << c.params.join(' ').toStdString();
    EXPECT_EQ(shell.DebugLog(), c.debug) << c.params.join(' ').toStdString();
    EXPECT_EQ(shell.FileParam(), c.file) << c.params.join(' ').toStdString();
    // Groups are not run yet, so they still count as pending.
    EXPECT_EQ(shell.ParamCount(), c.pending) << c.params.join(' ').toStdString();
  }
}

TEST(ServerShell, BracketGroups) {
  QTemporaryDir dir;
  auto touch = [&](const char *aName) {
    QFile f(dir.filePath(aName));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    return f.fileName();
  };
  const QString root = touch("MyRoot.crt");
  // Defaults whose files exist, and defaults without files (kDefaults).
  const TGXServerTLSDefaults present{touch("default.crt"), dir.filePath("default.crt"), touch("default.key")};
  const TGXServerTLSDefaults noRoot{dir.filePath("none.crt"), present.Certificate, present.PrivateKey};
  struct {
    QString body;
    const TGXServerTLSDefaults *defaults;
    QStringList addresses, ports;
    bool run, https;
    QString rootCA, cert, key;
  } cases[] = {
      {"pl=http,ip=127.0.0.1,pt=8099,ss=r", &present, {"127.0.0.1"}, {"8099"}, true, false, "", "", ""},
      {"ip=10.0.0.1,IP=10.0.0.2,ip=10.0.0.1,pt=1,port=2,pt=1", &present, {"10.0.0.1", "10.0.0.2"}, {"1", "2"}, true, false, "", "", ""},
      {"ip=a,pt=0,pt=70000,pt=abc", &present, {"a"}, {}, true, false, "", "", ""},
      {"ip=a,pt=5,ss=x", &present, {"a"}, {"5"}, false, false, "", "", ""},
      {"ip=a,pt=5,ss=x,state=run", &present, {"a"}, {"5"}, true, false, "", "", ""},
      {"pl=HTTPS,ip=a,pt=5", &present, {"a"}, {"5"}, true, true, present.RootCA, present.Certificate, present.PrivateKey},
      // A file the group names wins when it exists, whatever its letter case; one that does not
      // exist is replaced by the default.
      {"root=" + root + ",pl=https,ip=a,pt=5", &present, {"a"}, {"5"}, true, true, root, present.Certificate, present.PrivateKey},
      {"pl=https,root=/no/such.crt,ip=a,pt=5", &present, {"a"}, {"5"}, true, true, present.RootCA, present.Certificate, present.PrivateKey},
      {"root=" + root + ",ip=a,pt=5", &present, {"a"}, {"5"}, true, false, root, "", ""},
      // A default that does not exist is not taken: no root (clients are not verified), or no
      // certificate and key (the listener does not start).
      {"pl=https,ip=a,pt=5", &noRoot, {"a"}, {"5"}, true, true, "", present.Certificate, present.PrivateKey},
      {"pl=https,ip=a,pt=5", &kDefaults, {"a"}, {"5"}, true, true, "", "", ""},
  };
  for (const auto &c : cases) {
    const TGXServerGroup g = TGXServerShell::ParseGroup(c.body, *c.defaults);
    EXPECT_EQ(g.Addresses, c.addresses) << c.body.toStdString();
    EXPECT_EQ(g.Ports, c.ports) << c.body.toStdString();
    EXPECT_EQ(g.Run, c.run) << c.body.toStdString();
    EXPECT_EQ(g.Https, c.https) << c.body.toStdString();
    EXPECT_EQ(g.RootCA, c.rootCA) << c.body.toStdString();
    EXPECT_EQ(g.Certificate, c.cert) << c.body.toStdString();
    EXPECT_EQ(g.PrivateKey, c.key) << c.body.toStdString();
  }
}

TEST(ServerShell, SingleInstancePerProgramPath) {
  int first = -1, second = -1, other = -1;
  const QString path = QStringLiteral("/opt/test-%1/gxserver").arg(qint64(QCoreApplication::applicationPid()));
  ASSERT_TRUE(TGXServerShell::AcquireSingleInstance(path, first));
  EXPECT_FALSE(TGXServerShell::AcquireSingleInstance(path, second));
  EXPECT_TRUE(TGXServerShell::AcquireSingleInstance(path + "2", other));
  EXPECT_EQ(TGXServerShell::SingleInstanceName(path).size(), 64);
  TGXServerShell::ReleaseSingleInstance(first);
  TGXServerShell::ReleaseSingleInstance(other);
  EXPECT_TRUE(TGXServerShell::AcquireSingleInstance(path, second));
  TGXServerShell::ReleaseSingleInstance(second);
}

} // namespace

#include "codepage.h"
#include "qvkTCPServer.h"
#include "uGXServerConstants.h"
#include "nettest.h"
#include "uGXServerMain.h"
#include "qvklogger.h"

namespace {

TEST(ServerShell, SavedListenersComeBackWithoutParameters) {
  QTemporaryDir home;
  const QString saved = GetExeFileName();
  SetExeFileName(home.filePath("gxserver"));
  QString serverJSON;
  QString port;
  {
    TCustomGXServer root(TqvkClock::System());
    ASSERT_EQ(root.Server()->Start("127.0.0.1", "0"), 0);
    // A fixed port, so that the saved key names the same listener again.
    port = QString::number(root.Server()->GetItem(0)->GetLocalSinPort());
    root.Server()->Stop(0);
    ASSERT_EQ(root.Server()->Start("127.0.0.1", port), 0);
    serverJSON = TqvkObject::ObjectToJSON(&root);
  }
  ASSERT_TRUE(serverJSON.contains("SocketList")) << serverJSON.toStdString();
  QDir().mkpath(GetConfigFolder());
  for (const bool status : {false, true}) {
    ASSERT_TRUE(CodePage::WriteTextFile(GetSettingsFileName(),
                                        QStringLiteral("{\"Status\":\"%1\",\"Server\":%2}\r\n")
                                            .arg(status ? "True" : "False", serverJSON)));
    TGXServerShell shell({}, kDefaults);
    shell.Start(TqvkClock::System(), {});
    TqvkTCPServerSocket *listener = shell.Server()->Server()->GetItem("127.0.0.1", port);
    if (!status) {
      EXPECT_EQ(listener, nullptr) << "the switch is off";
      continue;
    }
    ASSERT_NE(listener, nullptr);
    EXPECT_EQ(listener->Status(), SHR_Runned);
  }
  // Parameters that a rule consumes keep the saved list out.
  TGXServerShell withFlags({"-tray"}, kDefaults);
  withFlags.Start(TqvkClock::System(), {});
  EXPECT_EQ(withFlags.Server()->Server()->GetItem("127.0.0.1", port), nullptr);
  withFlags.Stop();
  // "+file" takes the saved list with them.
  TGXServerShell withFile({"+file", "-tray"}, kDefaults);
  withFile.Start(TqvkClock::System(), {});
  TqvkTCPServerSocket *kept = withFile.Server()->Server()->GetItem("127.0.0.1", port);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->Status(), SHR_Runned);
  withFile.Stop();
  SetExeFileName(saved);
}

TEST(ServerShell, HttpsGroupsStartOnlyWithUsableFilesAndSayWhyNot) {
  QTemporaryDir home;
  const QString saved = GetExeFileName();
  SetExeFileName(home.filePath("gxserver"));
  nettest::TTestCert cert;
  ASSERT_TRUE(cert.Valid());
  const QString broken = home.filePath("broken.key");
  {
    QFile f(broken);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a key");
  }
  const QString noDefaults = home.filePath("none");
  const TGXServerTLSDefaults defaults{noDefaults + ".crt", noDefaults + ".crt", noDefaults + ".key"};
  // Ports 1..65535 only: a free one taken from the system.
  QString port;
  {
    TqvkCustomTCPServer probe(TqvkClock::System());
    ASSERT_EQ(probe.Start("127.0.0.1", "0"), 0);
    port = QString::number(probe.GetItem(0)->GetLocalSinPort());
  }
  const QStringList params{"[pl=https,ip=127.0.0.1,pt=" + port + ",cert=" + cert.CertFile() + ",key=" + cert.KeyFile() + "]",
                           "[pl=https,ip=127.0.0.2,pt=" + port + "]",
                           "[pl=https,ip=127.0.0.3,pt=" + port + ",cert=" + cert.CertFile() + ",key=" + broken + "]"};
  TGXServerShell shell(params, defaults);
  shell.Start(TqvkClock::System(), {});
  TGXHTTPServer *http = shell.Server()->Server();
  // Certificate and key without root (no default root either): TLS, clients not verified.
  TqvkTCPServerSocket *good = http->GetItem("127.0.0.1", port);
  ASSERT_NE(good, nullptr);
  EXPECT_EQ(good->Status(), SHR_Runned);
  EXPECT_TRUE(good->SSL()->VerifyCert());
  EXPECT_TRUE(good->SSL()->CertCAFile().isEmpty());
  {
    nettest::TClient c(good->GetLocalSinPort());
    EXPECT_TRUE(c.StartTLS(true, cert.CertFile()));
  }
  // No certificate or key at all: not started rather than plain.
  EXPECT_EQ(http->GetItem("127.0.0.2", port), nullptr);
  // A key that cannot be loaded: the listener is down.
  TqvkTCPServerSocket *bad = http->GetItem("127.0.0.3", port);
  ASSERT_NE(bad, nullptr);
  EXPECT_EQ(bad->Status(), SHR_Error);
  ASSERT_EQ(shell.StartErrors().size(), 2);
  EXPECT_TRUE(shell.StartErrors()[0].contains("127.0.0.2:" + port)) << shell.StartErrors()[0].toStdString();
  EXPECT_TRUE(shell.StartErrors()[1].contains("127.0.0.3:" + port)) << shell.StartErrors()[1].toStdString();
  EXPECT_TRUE(shell.StartErrors()[1].contains("broken.key")) << shell.StartErrors()[1].toStdString();
  shell.Stop();
  SetExeFileName(saved);
}

} // namespace

namespace {

// With "+debug" the log's folder is bounded by the settings file's MaxLogFolderSize (its default
// without one).
TEST(ServerShell, TheDebugLogFolderIsBoundedBySettings) {
  QTemporaryDir home;
  const QString saved = GetExeFileName();
  SetExeFileName(home.filePath("gxserver"));
  {
    TGXServerShell shell({"+debug", "-tray", "-form"}, kDefaults);
    shell.Start(TqvkClock::System(), {});
    ASSERT_NE(shell.Logger(), nullptr);
    EXPECT_EQ(shell.Logger()->FolderLimit(), TGXServerConfig().MaxLogFolderSize);
    shell.Stop();
  }
  QDir().mkpath(GetConfigFolder());
  ASSERT_TRUE(CodePage::WriteTextFile(GetSettingsFileName(), QStringLiteral("{\"MaxLogFolderSize\":123456}\r\n")));
  {
    TGXServerShell shell({"+debug", "-tray", "-form"}, kDefaults);
    shell.Start(TqvkClock::System(), {});
    ASSERT_NE(shell.Logger(), nullptr);
    EXPECT_EQ(shell.Logger()->FolderLimit(), 123456);
    shell.Stop();
  }
  SetExeFileName(saved);
}

} // namespace

namespace {

// What the command line asks for and cannot have is said, a line each: a port that is none, a
// group without a port or without an address. A settings file that cannot be used is noted and
// the server runs on its defaults. A group not set running listens paused.
TEST(ServerShell, StartProblemsAreSaidAndGroupsNotRunWaitPaused) {
  QTemporaryDir home;
  const QString saved = GetExeFileName();
  SetExeFileName(home.filePath("gxserver"));
  QDir().mkpath(GetConfigFolder());
  ASSERT_TRUE(CodePage::WriteTextFile(GetSettingsFileName(), QStringLiteral("{not json\r\n")));
  QString port;
  {
    TqvkCustomTCPServer probe(TqvkClock::System());
    ASSERT_EQ(probe.Start("127.0.0.1", "0"), 0);
    port = QString::number(probe.GetItem(0)->GetLocalSinPort());
  }
  const QString bad = "ip=127.0.0.1,pt=abc,pt=0", paused = "ip=127.0.0.1,pt=" + port + ",ss=p";
  TGXServerShell shell({"[" + bad + "]", "[ip=127.0.0.1]", "[pt=5]", "[" + paused + "]"}, kDefaults);
  EXPECT_FALSE(shell.HasListener());
  shell.Start(TqvkClock::System(), {});
  EXPECT_EQ(shell.StartErrors(),
            QStringList({"Listener port \"abc\" in [" + bad + "] ignored: a port is a number from 1 to 65535",
                         "Listener port \"0\" in [" + bad + "] ignored: a port is a number from 1 to 65535",
                         "[" + bad + "] starts no listener: it names no port to listen on",
                         "[ip=127.0.0.1] starts no listener: it names no port to listen on",
                         "[pt=5] starts no listener: it names no address to listen on"}));
  ASSERT_EQ(shell.StartNotices().size(), 1);
  EXPECT_TRUE(shell.StartNotices()[0].startsWith("Settings file \"")) << shell.StartNotices()[0].toStdString();
  EXPECT_TRUE(shell.StartNotices()[0].contains("not used (its text is no JSON object)")) << shell.StartNotices()[0].toStdString();
  TqvkTCPServerSocket *listener = shell.Server()->Server()->GetItem("127.0.0.1", port);
  ASSERT_NE(listener, nullptr);
  EXPECT_EQ(listener->Status(), SHR_Paused);
  EXPECT_TRUE(shell.HasListener());
  shell.Stop();
  // Without a window and without a tray icon only.
  EXPECT_TRUE(TGXServerShell::Headless({"-tray", "-form"}));
  EXPECT_FALSE(TGXServerShell::Headless({"-tray"}));
  EXPECT_FALSE(TGXServerShell::Headless({"-form", "+die"}));
  SetExeFileName(saved);
}

} // namespace
