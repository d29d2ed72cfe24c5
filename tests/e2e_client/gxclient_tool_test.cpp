// The client tool itself against a peer that answers as scripted: an answer whose body is shorter
// than its Content-Length (the server stopped sending, or closed) is no answer, for the library
// (TGatrixResponse::Complete) and for the program (an error on standard error, a non-zero exit,
// nothing printed as the answer); a late first byte is waited for as long as it is allowed.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gatrixclient.h"

namespace {

// Answers every request with aAnswer after aDelayMs, then closes the connection (aClose) or keeps
// it open without a further byte until the peer goes.
class TScriptedPeer {
public:
  TScriptedPeer(std::string aAnswer, bool aClose, int aDelayMs = 0)
      : FAnswer(std::move(aAnswer)), FClose(aClose), FDelayMs(aDelayMs) {
    FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(FListen, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(FListen, 8);
    socklen_t len = sizeof a;
    ::getsockname(FListen, reinterpret_cast<sockaddr*>(&a), &len);
    FPort = ntohs(a.sin_port);
    FThread = std::thread([this] { Run(); });
  }
  ~TScriptedPeer() {
    FStop = true;
    FThread.join();
    for (int fd : FHeld) ::close(fd);
    ::close(FListen);
  }
  int Port() const { return FPort; }

private:
  void Run() {
    while (!FStop) {
      pollfd p{FListen, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const int fd = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::string head;
      char buffer[4096];
      while (head.find("\r\n\r\n") == std::string::npos) {
        pollfd q{fd, POLLIN, 0};
        if (::poll(&q, 1, 5000) <= 0) break;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        head.append(buffer, size_t(n));
      }
      if (FDelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(FDelayMs));
      ::send(fd, FAnswer.data(), FAnswer.size(), MSG_NOSIGNAL);
      if (FClose)
        ::close(fd);
      else
        FHeld.push_back(fd);
    }
  }

  std::string FAnswer;
  bool FClose;
  int FDelayMs;
  int FListen = -1;
  int FPort = 0;
  std::atomic<bool> FStop{false};
  std::thread FThread;
  std::vector<int> FHeld;
};

std::string Head(const std::string& aLength) {
  return "HTTP/1.1 200 OK\r\nServer: GXServer/0.1.1\r\nConnection: close\r\n" +
         (aLength.empty() ? std::string() : "Content-Length: " + aLength + "\r\n") + "\r\n";
}

std::string ReadFile(const std::string& aPath) {
  std::ifstream in(aPath, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The program's exit code, standard output and standard error for aArgs.
struct TRun {
  int Exit = -1;
  std::string Out, Err;
};
TRun RunTool(const std::string& aArgs) {
  QTemporaryDir dir;
  const std::string out = dir.filePath("out").toStdString(), err = dir.filePath("err").toStdString();
  const int status = std::system((std::string(GXCLIENT_BIN) + " " + aArgs + " >" + out + " 2>" + err).c_str());
  TRun r;
  r.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.Out = ReadFile(out);
  r.Err = ReadFile(err);
  return r;
}

}  // namespace

TEST(GXClientTool, AnAnswerCutShortIsAnErrorAndAWholeOneIsTheAnswer) {
  const std::string body(4096, 'x');
  struct TCase {
    const char* Name;
    std::string Answer;
    bool Close;
    bool Complete;
    std::string Said;  // on standard error when cut short
  } cases[] = {
      {"whole", Head("4096") + body, false, true, ""},
      {"whole, no length, closed", Head("") + body, true, true, ""},
      {"cut short, the server stalls", Head("4096") + body.substr(0, 1000), false, false,
       "the answer was cut short: 1000 of its 4096 body bytes came (status 200)"},
      {"cut short, the server closes", Head("4096") + body.substr(0, 1000), true, false,
       "the answer was cut short: 1000 of its 4096 body bytes came (status 200)"},
      {"cut short by one byte", Head("4096") + body.substr(0, 4095), true, false,
       "the answer was cut short: 4095 of its 4096 body bytes came (status 200)"},
      {"no length, the server stalls", Head("") + body.substr(0, 1000), false, false,
       "the answer was cut short: the time-out passed after 1000 body bytes (status 200)"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TScriptedPeer peer(c.Answer, c.Close);
    TGatrixClientConfig config;
    config.Port = peer.Port();
    config.TimeoutMs = 1500;
    const TGatrixResponse r = TGatrixTestClient(config).ReceiveGet(4096, "");
    EXPECT_TRUE(r.Answered);
    EXPECT_EQ(r.Status, 200);
    EXPECT_EQ(r.Complete, c.Complete);
    EXPECT_EQ(r.Body.size(), c.Complete ? body.size() : c.Answer.size() - c.Answer.find("\r\n\r\n") - 4);
    const TRun run = RunTool("--port " + std::to_string(peer.Port()) + " --timeout 1500 get 4096");
    if (c.Complete) {
      EXPECT_EQ(run.Exit, 0) << run.Err;
      EXPECT_TRUE(run.Out == body + "\n") << run.Out.size() << " bytes printed";
    } else {
      EXPECT_NE(run.Exit, 0);
      EXPECT_TRUE(run.Out.empty()) << run.Out.size() << " bytes printed: a part of an answer is not the answer";
      EXPECT_NE(run.Err.find(c.Said), std::string::npos) << run.Err;
    }
  }
}

// A server that answers requests in their turn sends the first byte late: the time allowed for it
// is apart from the time the answer takes from its first byte on.
TEST(GXClientTool, ALateFirstByteIsWaitedForAsLongAsAllowed) {
  const std::string answer = Head("5") + "[1,2]";
  TScriptedPeer peer(answer, true, 1200);
  TGatrixClientConfig config;
  config.Port = peer.Port();
  config.TimeoutMs = 600;
  // Without a first-byte allowance the whole answer must come within the time-out.
  EXPECT_FALSE(TGatrixTestClient(config).ReceiveGet(4096, "").Complete);
  config.FirstByteTimeoutMs = 20000;
  const TGatrixResponse r = TGatrixTestClient(config).ReceiveGet(4096, "");
  EXPECT_TRUE(r.Complete);
  EXPECT_EQ(r.Body, "[1,2]");
  const TRun run = RunTool("--port " + std::to_string(peer.Port()) + " --timeout 600 --first-byte-timeout 20000 get 4096");
  EXPECT_EQ(run.Exit, 0) << run.Err;
  EXPECT_EQ(run.Out, "[1,2]\n");
  // Once the answer began, its time-out counts from there: a body that stops coming is given up
  // after that, not after the first byte's allowance.
  TScriptedPeer stalled(Head("4096") + "[1,", false);
  config.Port = stalled.Port();
  config.FirstByteTimeoutMs = 120000;
  const auto start = std::chrono::steady_clock::now();
  const TGatrixResponse cut = TGatrixTestClient(config).ReceiveGet(4096, "");
  EXPECT_FALSE(cut.Complete);
  EXPECT_EQ(cut.Body, "[1,");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60)) << "the first byte's allowance was waited";
}
