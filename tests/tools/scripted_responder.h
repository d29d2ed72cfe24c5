// A tiny HTTP responder on 127.0.0.1 for testing terminal emulators: it records every request
// and answers from per-path queues of canned replies (then a per-path default, then "OK").
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pushhttp.h"

// Listens on a loopback port the system picks and answers one connection at a time, one request
// per connection, on a background thread that lives from construction to destruction. Serve reads
// a request, records it, then picks the reply by the path without its query. The test thread
// prepares replies and reads the record while that thread runs, so FLock guards the record and
// both reply maps. Replies must be in place before the client asks, because a request is answered
// as soon as it is read.
class TScriptedResponder {
public:
  struct TRequest {
    std::string Method, Target, Head, Body;
    std::string Path() const { return Target.substr(0, Target.find('?')); }
    std::string Query(const std::string& aName) const { return pushemu::QueryValue(Target, aName); }
    bool HasQuery(const std::string& aName) const {
      bool found = false;
      pushemu::QueryValue(Target, aName, &found);
      return found;
    }
    // Each pass starts just after a \r\n, so the request line is passed over. The first header of
    // that name wins; an absent one gives "".
    std::string Header(const std::string& aName) const {
      size_t pos = 0;
      while ((pos = Head.find("\r\n", pos)) != std::string::npos) {
        pos += 2;
        size_t colon = Head.find(':', pos), end = Head.find("\r\n", pos);
        // For a line without a colon, find() runs on into a later line; colon < end rejects that
        // match.
        if (colon != std::string::npos && colon < end && pushemu::SameText(Head.substr(pos, colon - pos), aName))
          return pushemu::Trim(Head.substr(colon + 1, end - colon - 1));
      }
      return "";
    }
  };
  struct TReply {
    int Status = 200;
    std::string Body = "OK";
    std::vector<std::pair<std::string, std::string>> Headers;  // a "Date" here replaces the current one
  };

  TScriptedResponder() {
    FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(FListen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    // The zeroed sin_port asks the system for a free port, and getsockname below tells which one
    // it gave.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(FListen, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    ::listen(FListen, 16);
    socklen_t len = sizeof(a);
    ::getsockname(FListen, reinterpret_cast<sockaddr*>(&a), &len);
    FPort = ntohs(a.sin_port);
    // Started last, once the socket listens and FPort is set, because Run uses the members at
    // once.
    FThread = std::thread([this] { Run(); });
  }
  // An idle Run sees FStop within its 20 ms poll; one busy with a request finishes that first. The
  // socket is closed after the join, so the thread cannot poll a descriptor that is already
  // closed.
  ~TScriptedResponder() {
    FStop = true;
    FThread.join();
    ::close(FListen);
  }

  int Port() const { return FPort; }
  void Enqueue(const std::string& aPath, TReply aReply) {
    std::lock_guard<std::mutex> lock(FLock);
    FQueued[aPath].push_back(std::move(aReply));
  }
  void Enqueue(const std::string& aPath, const std::string& aBody) { Enqueue(aPath, TReply{200, aBody, {}}); }
  void SetDefault(const std::string& aPath, TReply aReply) {
    std::lock_guard<std::mutex> lock(FLock);
    FDefaults[aPath] = std::move(aReply);
  }
  // Returns a copy, so callers can loop over it without the lock while the thread adds more.
  std::vector<TRequest> Requests() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FRequests;
  }
  std::vector<TRequest> RequestsTo(const std::string& aPath) const {
    std::vector<TRequest> out;
    for (const auto& r : Requests())
      if (r.Path() == aPath)
        out.push_back(r);
    return out;
  }
  std::vector<std::string> Paths() const {
    std::vector<std::string> out;
    for (const auto& r : Requests())
      out.push_back(r.Method + " " + r.Path());
    return out;
  }
  // Forgets the recorded requests only; queued replies and defaults stay in force.
  void Clear() {
    std::lock_guard<std::mutex> lock(FLock);
    FRequests.clear();
  }

private:
  void Run() {
    while (!FStop) {
      pollfd p{FListen, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0)
        continue;
      int fd = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0)
        continue;
      Serve(fd);
      ::close(fd);
    }
  }

  // Appends what one recv gives, up to 8192 bytes. False means 2 seconds of silence, a closed
  // connection or an error, and the caller cannot tell which.
  bool ReadMore(int aFd, std::string& aData) {
    pollfd p{aFd, POLLIN, 0};
    if (::poll(&p, 1, 2000) <= 0)
      return false;
    char buffer[8192];
    ssize_t n = ::recv(aFd, buffer, sizeof(buffer), 0);
    if (n <= 0)
      return false;
    aData.append(buffer, size_t(n));
    return true;
  }

  void Serve(int aFd) {
    std::string data;
    size_t headEnd;
    while ((headEnd = data.find("\r\n\r\n")) == std::string::npos)
      if (!ReadMore(aFd, data))
        return;
    TRequest req;
    // The + 2 keeps the \r\n of the last header, so Header() finds an end for that line too.
    req.Head = data.substr(0, headEnd + 2);
    const std::string line = req.Head.substr(0, req.Head.find("\r\n"));
    const size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
    req.Method = line.substr(0, sp1);
    // For "GET /a?b=1 HTTP/1.1" sp1 is 3 and sp2 is 10, which gives the 6 characters "/a?b=1".
    req.Target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    // Without a Content-Length atoll gets "" and gives 0, so no body is waited for. A body that
    // stops short is still recorded and answered.
    const size_t length = size_t(std::atoll(req.Header("Content-Length").c_str()));
    while (data.size() < headEnd + 4 + length)
      if (!ReadMore(aFd, data))
        break;
    req.Body = data.substr(headEnd + 4);
    TReply reply;
    {
      std::lock_guard<std::mutex> lock(FLock);
      // Recorded before the reply is sent, so a client that has its answer will find its request
      // in Requests().
      FRequests.push_back(req);
      auto q = FQueued.find(req.Path());
      // A used-up queue stays in the map, hence the empty() test; the path then falls back to its
      // default, which is copied and never used up.
      if (q != FQueued.end() && !q->second.empty()) {
        reply = q->second.front();
        q->second.pop_front();
      } else if (FDefaults.count(req.Path())) {
        reply = FDefaults[req.Path()];
      }
    }
    std::string date = pushemu::FormatHttpDate(std::time(nullptr));
    std::string extra;
    for (const auto& h : reply.Headers) {
      if (pushemu::SameText(h.first, "Date"))
        date = h.second;
      else
        extra += h.first + ": " + h.second + "\r\n";
    }
    std::string out = "HTTP/1.1 " + std::to_string(reply.Status) + (reply.Status == 200 ? " OK" : " Error") +
                      "\r\nDate: " + date + "\r\nContent-Type: text/plain\r\nConnection: close\r\n" + extra +
                      "Content-Length: " + std::to_string(reply.Body.size()) + "\r\n\r\n" + reply.Body;
    ::send(aFd, out.data(), out.size(), MSG_NOSIGNAL);
  }

  int FListen = -1;
  int FPort = 0;
  std::atomic<bool> FStop{false};
  std::thread FThread;
  mutable std::mutex FLock;
  std::vector<TRequest> FRequests;
  std::map<std::string, std::deque<TReply>> FQueued;
  std::map<std::string, TReply> FDefaults;
};
