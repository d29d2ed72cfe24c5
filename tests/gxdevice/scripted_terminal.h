// A terminal that answers from a script: for broken or hostile answers a real terminal (and the
// emulator) would never give. It listens on 127.0.0.1, takes one connection at a time, answers
// CMD_CONNECT itself and hands every other request to the test's handler, which returns the raw
// byte blobs to send (each in its own write).
#pragma once

#include "zkwire.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TScriptedTerminal {
public:
  using THandler = std::function<std::vector<std::string>(const zkemu::TPacket &aRequest)>;

  explicit TScriptedTerminal(THandler aHandler) : FHandler(std::move(aHandler)) {
    FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(FListen, reinterpret_cast<sockaddr *>(&a), sizeof(a));
    ::listen(FListen, 4);
    socklen_t len = sizeof(a);
    ::getsockname(FListen, reinterpret_cast<sockaddr *>(&a), &len);
    FPort = ntohs(a.sin_port);
    FThread = std::thread([this] { Run(); });
  }

  ~TScriptedTerminal() {
    FStop = true;
    FThread.join();
    ::close(FListen);
  }

  int Port() const { return FPort; }

  // One wrapped packet answering aRequest (same reply number).
  static std::string Reply(const zkemu::TPacket &aRequest, uint16_t aCode, const std::string &aData = std::string(),
                           uint16_t aSession = 1) {
    return zkemu::Wrap(zkemu::BuildPacket(aCode, aSession, aRequest.Reply, aData));
  }

  std::vector<uint16_t> Commands() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FCommands;
  }

private:
  void Run() {
    while (!FStop.load()) {
      pollfd p{FListen, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const int fd = ::accept(FListen, nullptr, nullptr);
      if (fd < 0) continue;
      // Each blob goes out as written, not held back for the peer's acknowledgement.
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
      Serve(fd);
      ::close(fd);
    }
  }

  void Serve(int aFd) {
    std::string buffer;
    char chunk[65536];
    while (!FStop.load()) {
      pollfd p{aFd, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const ssize_t n = ::recv(aFd, chunk, sizeof(chunk), 0);
      if (n <= 0) return;
      buffer.append(chunk, size_t(n));
      while (buffer.size() >= 8) {
        const uint32_t length = zkemu::U32At(buffer, 4);
        if (buffer.size() < 8 + size_t(length)) break;
        zkemu::TPacket request;
        zkemu::ParsePacket(buffer.substr(8, length), request);
        buffer.erase(0, 8 + size_t(length));
        {
          std::lock_guard<std::mutex> lock(FLock);
          FCommands.push_back(request.Command);
        }
        std::vector<std::string> out;
        if (request.Command == zkemu::CMD_CONNECT)
          out = {Reply(request, zkemu::CMD_ACK_OK)};
        else if (request.Command == zkemu::CMD_OPTIONS_WRQ || request.Command == zkemu::CMD_EXIT ||
                 request.Command == zkemu::CMD_FREE_DATA)
          out = {Reply(request, zkemu::CMD_ACK_OK)};
        else
          out = FHandler(request);
        for (const std::string &blob : out) {
          if (blob.empty()) return; // an empty blob closes the connection
          if (::send(aFd, blob.data(), blob.size(), MSG_NOSIGNAL) < 0) return;
        }
      }
    }
  }

  THandler FHandler;
  int FListen = -1;
  int FPort = 0;
  std::atomic<bool> FStop{false};
  std::thread FThread;
  mutable std::mutex FLock;
  std::vector<uint16_t> FCommands;
};
