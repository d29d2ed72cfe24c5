#pragma once
// The server program as a child process of an end-to-end test: the environment points it at the
// test's folder, its plain listener is on 127.0.0.1, and its error output goes to the test's own.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "serverrun.h"

namespace gxtest {

// Something takes connections on 127.0.0.1:aPort.
inline bool CanConnect(int aPort) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(aPort));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// The server's configuration folder when GXSERVER_HOME is aHome.
inline QString ServerConfigFolder(const QString &aHome) { return aHome + "/DevConf/gxserver/"; }

// The settings file the server reads at start, written into that folder.
inline void WriteServerSettings(const QString &aHome, const std::string &aJSON) {
  QDir().mkpath(ServerConfigFolder(aHome));
  QFile f(ServerConfigFolder(aHome) + "gxserver.cfg");
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(QByteArray::fromStdString(aJSON + "\r\n"));
}

// Ends the server (asked first, then killed) and lets go of it.
inline void StopGXServer(std::unique_ptr<QProcess> &vServer) {
  if (!vServer) return;
  if (vServer->state() != QProcess::NotRunning) {
    vServer->terminate();
    if (!vServer->waitForFinished(30000)) {
      vServer->kill();
      vServer->waitForFinished(5000);
    }
  }
  vServer.reset();
}

// aProgram with GXSERVER_HOME=aHome, listening on 127.0.0.1:aPort, with aArgs after that
// listener; returns once the port takes connections, within aListenMs (a fatal failure otherwise).
inline void StartGXServerOnPort(std::unique_ptr<QProcess> &vServer, const QString &aProgram, const QString &aHome,
                                int aPort, const QStringList &aArgs = {}, int aListenMs = 15000) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("GXSERVER_HOME", aHome);
  vServer = std::make_unique<QProcess>();
  vServer->setProcessEnvironment(env);
  vServer->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  QStringList args{"-form", "-tray", QString("[ip=127.0.0.1,pt=%1,ss=r]").arg(aPort)};
  args << aArgs;
  vServer->start(aProgram, args);
  ASSERT_TRUE(vServer->waitForStarted(10000));
  ASSERT_TRUE(serverrun::WaitUntil([aPort] { return CanConnect(aPort); }, aListenMs))
      << "the server did not start listening";
}

// The same on a port free a moment ago (in vPort). A test running beside may take the port
// before the server binds it, and its server would then answer in this one's place: the server
// is started again on another port when the listener is not its own, up to three times.
inline void StartGXServer(std::unique_ptr<QProcess> &vServer, int &vPort, const QString &aProgram,
                          const QString &aHome, const QStringList &aArgs = {}, int aListenMs = 15000) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    vPort = serverrun::FreePort();
    ASSERT_GT(vPort, 0);
    ASSERT_NO_FATAL_FAILURE(StartGXServerOnPort(vServer, aProgram, aHome, vPort, aArgs, aListenMs));
    if (serverrun::ListensOn(int(vServer->processId()), vPort)) return;
    StopGXServer(vServer);
  }
  FAIL() << "another process kept taking the server's port";
}

} // namespace gxtest
