// The check that keeps a test from talking to the server of another test that took its port.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "serverrun.h"

namespace {
// A socket bound to 127.0.0.1 on a port of the system's choosing; listening when asked.
int BoundSocket(bool aListen, int &vPort) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0 || (aListen && ::listen(fd, 4) != 0))
    return -1;
  vPort = ntohs(a.sin_port);
  return fd;
}
} // namespace

TEST(ServerRun, ListensOnTellsWhoseListenerTheSocketOnAPortIs) {
  int port = 0;
  const int fd = BoundSocket(true, port);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(serverrun::ListensOn(int(::getpid()), port));
  EXPECT_FALSE(serverrun::ListensOn(int(::getppid()), port)) << "another process";
  EXPECT_FALSE(serverrun::ListensOn(int(::getpid()), port == 65535 ? port - 1 : port + 1)) << "another port";
  ::close(fd);
  EXPECT_FALSE(serverrun::ListensOn(int(::getpid()), port)) << "closed";
  // Bound without listening: no server there.
  int bound = 0;
  const int quiet = BoundSocket(false, bound);
  ASSERT_GE(quiet, 0);
  EXPECT_FALSE(serverrun::ListensOn(int(::getpid()), bound));
  ::close(quiet);
}
