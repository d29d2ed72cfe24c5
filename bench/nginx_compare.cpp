// The device server's request rate against nginx's, on the same cores with the same client: a new
// connection per request, as terminals connect. Two requests are compared: the idle poll of a
// terminal the server knows (answered "OK"), and the poll of a serial number it does not know
// (answered with the registration query). nginx answers both with a fixed "OK". The ratio of the
// request rates says how close the server's whole request path comes to a plain HTTP server.
//
//   nginx_compare [--server PATH] [--nginx PATH] [--cpus LIST] [--client-cpus LIST] [--clients N]
//                 [--seconds S] [--rounds R] [--terminals N]
//
// Both servers run pinned to --cpus (0,1); this program and its client threads to --client-cpus
// (the other cores). The server's folder is a temporary directory holding --terminals registered
// terminals (5000), so the lookup of a serial number is measured at fleet size. The rounds
// alternate between the servers so that a change of the machine's load hits both alike; the
// median of each case is reported. bench/nginx_compare.sh installs nginx-light and runs this.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pushemulator.h"
#include "serverrun.h"

extern char** environ;

using namespace pushemu;

namespace {

using TClock = std::chrono::steady_clock;

struct TOptions {
  std::string Server;
  std::string Nginx = "/usr/sbin/nginx";
  std::string Cpus = "0,1";
  std::string ClientCpus;  // default: every other core
  int Clients = 64;
  double Seconds = 8;
  int Rounds = 3;
  int Terminals = 5000;
};

void Usage() {
  std::printf(
      "usage: nginx_compare [options]\n"
      "  --server PATH       the device server program (the one built with this benchmark)\n"
      "  --nginx PATH        nginx (/usr/sbin/nginx; bench/nginx_compare.sh installs nginx-light)\n"
      "  --cpus LIST         cores of both servers (0,1)\n"
      "  --client-cpus LIST  cores of the client (every other core)\n"
      "  --clients N         concurrent clients (64)\n"
      "  --seconds S         length of one measurement (8)\n"
      "  --rounds R          measurements of each case (3)\n"
      "  --terminals N       terminals registered in the server's folder (5000)\n");
}

// ---------------------------------------------------------------------------------------------
// The client: threads each opening a connection per request.

struct TResult {
  int64_t Done = 0;
  int64_t Failed = 0;
  double Seconds = 0;
  std::vector<int64_t> LatencyUs;
  double Rate() const { return Seconds > 0 ? double(Done) / Seconds : 0; }
};

// The latency in microseconds, or -1 when the request failed (no "200" status, or no connection).
int64_t OneRequest(const sockaddr_in& aAddr, const std::string& aRequest, const std::string& aExpect) {
  const auto t0 = TClock::now();
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return -1;
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  timeval tv{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  int64_t result = -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&aAddr), sizeof aAddr) == 0 &&
      ::send(fd, aRequest.data(), aRequest.size(), MSG_NOSIGNAL) == ssize_t(aRequest.size())) {
    std::string reply;
    char buf[4096];
    for (;;) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0)
        break;
      reply.append(buf, size_t(n));
    }
    const size_t body = reply.find("\r\n\r\n");
    if (reply.compare(0, 12, "HTTP/1.1 200") == 0 && body != std::string::npos &&
        reply.compare(body + 4, std::string::npos, aExpect) == 0)
      result = std::chrono::duration_cast<std::chrono::microseconds>(TClock::now() - t0).count();
  }
  ::close(fd);
  return result;
}

TResult Measure(int aPort, const std::string& aRequest, const std::string& aExpect, int aClients, double aSeconds) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(aPort));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::atomic<bool> stop{false};
  std::vector<std::vector<int64_t>> lat(static_cast<size_t>(aClients));
  std::vector<int64_t> failed(size_t(aClients), 0);
  std::vector<std::thread> threads;
  const auto t0 = TClock::now();
  for (int i = 0; i < aClients; ++i)
    threads.emplace_back([&, i] {
      while (!stop.load(std::memory_order_relaxed)) {
        const int64_t us = OneRequest(addr, aRequest, aExpect);
        if (us < 0)
          ++failed[size_t(i)];
        else
          lat[size_t(i)].push_back(us);
      }
    });
  std::this_thread::sleep_for(std::chrono::duration<double>(aSeconds));
  stop = true;
  for (auto& t : threads)
    t.join();
  TResult r;
  r.Seconds = std::chrono::duration<double>(TClock::now() - t0).count();
  for (size_t i = 0; i < lat.size(); ++i) {
    r.LatencyUs.insert(r.LatencyUs.end(), lat[i].begin(), lat[i].end());
    r.Failed += failed[i];
  }
  r.Done = int64_t(r.LatencyUs.size());
  std::sort(r.LatencyUs.begin(), r.LatencyUs.end());
  return r;
}

double Ms(const std::vector<int64_t>& aSorted, double aShare) {
  if (aSorted.empty())
    return 0;
  return double(aSorted[std::min(aSorted.size() - 1, size_t(aShare * double(aSorted.size())))]) / 1000.0;
}

// ---------------------------------------------------------------------------------------------
// nginx as a child process with a configuration of its own.

class TNginx {
public:
  ~TNginx() { Stop(); }

  bool Start(const std::string& aProgram, const std::string& aFolder, int aPort, const std::string& aCpus) {
    const std::string conf = aFolder + "/nginx.conf";
    std::ofstream f(conf);
    // Two workers for two cores; the same fixed reply for every path.
    f << "worker_processes 2;\n"
         "daemon off;\n"
         "pid "
      << aFolder << "/nginx.pid;\n"
      << "error_log " << aFolder << "/nginx-error.log;\n"
      << "events { worker_connections 8192; }\n"
         "http {\n"
         "  access_log off;\n"
         "  client_body_temp_path "
      << aFolder << "/body;\n"
      << "  server {\n"
         "    listen 127.0.0.1:"
      << aPort
      << " backlog=4096;\n"
         "    location / { default_type text/plain; return 200 \"OK\"; }\n"
         "  }\n"
         "}\n";
    f.close();
    std::vector<std::string> args{"/usr/bin/taskset", "-c", aCpus, aProgram, "-p", aFolder, "-c", conf};
    std::vector<char*> argv;
    for (auto& a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&FPid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
      FPid = -1;
      return false;
    }
    FPort = aPort;
    return serverrun::WaitUntil([this] {
      const serverrun::TRawAnswer a = serverrun::RawExchange(FPort, "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", false, 500);
      return a.Answered && a.Status == 200;
    }, 10000);
  }

  void Stop() {
    if (FPid <= 0)
      return;
    ::kill(FPid, SIGQUIT);
    ::waitpid(FPid, nullptr, 0);
    FPid = -1;
  }

private:
  pid_t FPid = -1;
  int FPort = 0;
};

// Rows of terminals the server has registered before, written into its master database while it
// is stopped: the server loads them at its next start.
bool AddStoredTerminals(const std::string& aMaster, int aCount) {
  return serverrun::InsertRows(aMaster,
                               "INSERT OR REPLACE INTO Devices(SN,Token,DeviceType,DeviceName,DeviceID,IPAddr,"
                               "gxsrvEnabled,pushver) VALUES(?,0,1,'Stored',0,'192.0.2.1',1,'2.4.1')",
                               aCount, [](sqlite3_stmt* st, int64_t i) {
                                 char sn[32];
                                 std::snprintf(sn, sizeof sn, "STORED%05d", int(i + 1));
                                 sqlite3_bind_text(st, 1, sn, -1, SQLITE_TRANSIENT);
                               });
}

std::string Request(const std::string& aSerialNumber) {
  return "GET /iclock/getrequest?SN=" + aSerialNumber +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: iClock Proxy/1.09\r\nConnection: close\r\nAccept: */*\r\n\r\n";
}

double Median(std::vector<double> aValues) {
  if (aValues.empty())
    return 0;
  std::sort(aValues.begin(), aValues.end());
  return aValues[aValues.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  TOptions o;
#ifdef GXSERVER_BIN
  o.Server = GXSERVER_BIN;
#endif
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      Usage();
      return 0;
    }
    if (i + 1 >= argc) {
      Usage();
      return 2;
    }
    const std::string v = argv[++i];
    if (a == "--server") o.Server = v;
    else if (a == "--nginx") o.Nginx = v;
    else if (a == "--cpus") o.Cpus = v;
    else if (a == "--client-cpus") o.ClientCpus = v;
    else if (a == "--clients") o.Clients = std::atoi(v.c_str());
    else if (a == "--seconds") o.Seconds = std::atof(v.c_str());
    else if (a == "--rounds") o.Rounds = std::atoi(v.c_str());
    else if (a == "--terminals") o.Terminals = std::atoi(v.c_str());
    else {
      Usage();
      return 2;
    }
  }
  if (o.ClientCpus.empty())
    o.ClientCpus = serverrun::OtherCpus(o.Cpus);
  std::vector<int> cpus;
  if (o.Server.empty() || o.Clients < 1 || o.Seconds <= 0 || o.Rounds < 1 || o.Terminals < 0 ||
      !serverrun::ParseCpus(o.ClientCpus, cpus) || !serverrun::ParseCpus(o.Cpus, cpus)) {
    Usage();
    return 2;
  }
  if (!std::filesystem::exists(o.Nginx)) {
    std::fprintf(stderr, "nginx_compare: no nginx at %s (bench/nginx_compare.sh installs nginx-light)\n", o.Nginx.c_str());
    return 2;
  }
  // The client keeps off the servers' cores.
  serverrun::PinTo(o.ClientCpus);
  serverrun::RaiseOpenFileLimit();

  char pattern[] = "/tmp/nginx_compare.XXXXXX";
  if (!::mkdtemp(pattern)) {
    std::perror("nginx_compare: mkdtemp");
    return 1;
  }
  const std::string home = pattern;

  // The server's folder: its master database with the stored terminals, then one terminal that
  // registers and completes its start-up, so that its polls are idle polls.
  const int port = serverrun::FreePort();
  serverrun::TServerProcess server(o.Server);
  server.SetCpus(o.Cpus);
  if (!server.Start(home, port) || !server.Stop()) {
    std::fprintf(stderr, "nginx_compare: the server did not start\n%s", server.Output().c_str());
    return 1;
  }
  if (o.Terminals > 1 && !AddStoredTerminals(serverrun::MasterPath(home), o.Terminals - 1)) {
    std::fprintf(stderr, "nginx_compare: cannot write the stored terminals\n");
    return 1;
  }
  const auto t0 = TClock::now();
  if (!server.Start(home, port)) {
    std::fprintf(stderr, "nginx_compare: the server did not start again\n%s", server.Output().c_str());
    return 1;
  }
  const double restartMs = std::chrono::duration<double, std::milli>(TClock::now() - t0).count();
  TPushTerminalSettings s = TPushTerminalSettings::For(TTerminalKind::Att, "POLL00001");
  s.Port = port;
  TPushTerminalEmulator emu(s);
  bool connected = false;
  for (int i = 0; i < 60 && !connected; ++i) {
    emu.Cycle();
    const auto last = emu.FindCommand("auth_end");
    connected = last && last->Answered;
  }
  // One more poll: the answer to the last start-up command is in; the terminal is idle now.
  emu.Cycle();
  if (!connected) {
    std::fprintf(stderr, "nginx_compare: the terminal's start-up sequence did not complete\n");
    return 1;
  }

  const int nginxPort = serverrun::FreePort();
  TNginx nginx;
  if (!nginx.Start(o.Nginx, home, nginxPort, o.Cpus)) {
    std::fprintf(stderr, "nginx_compare: nginx did not start (see %s/nginx-error.log)\n", home.c_str());
    return 1;
  }

  std::printf("servers on cores %s, client on %s; %d clients, a new connection per request, %.0f s x %d rounds\n",
              o.Cpus.c_str(), o.ClientCpus.c_str(), o.Clients, o.Seconds, o.Rounds);
  std::printf("the server holds %d registered terminals; it listened %.0f ms after its start on that folder\n",
              std::max(o.Terminals, 1), restartMs);
  std::fflush(stdout);

  struct TCase {
    const char* Name;
    std::string Request;
    std::string ServerAnswer;
    std::vector<double> ServerRates, NginxRates;
    TResult LastServer, LastNginx;
  };
  std::vector<TCase> cases;
  cases.push_back({"known terminal, idle poll", Request("POLL00001"), "OK", {}, {}, {}, {}});
  cases.push_back({"unknown serial number, poll", Request("NOSUCH0001"),
                   "C:0:GET OPTIONS ~SerialNumber,DeviceType,~DeviceName,IPAddress,DeviceID", {}, {}, {}, {}});
  // Warm-up of both.
  Measure(port, cases[0].Request, cases[0].ServerAnswer, o.Clients, 1);
  Measure(nginxPort, cases[0].Request, "OK", o.Clients, 1);
  for (int r = 0; r < o.Rounds; ++r)
    for (auto& c : cases) {
      c.LastNginx = Measure(nginxPort, c.Request, "OK", o.Clients, o.Seconds);
      c.NginxRates.push_back(c.LastNginx.Rate());
      c.LastServer = Measure(port, c.Request, c.ServerAnswer, o.Clients, o.Seconds);
      c.ServerRates.push_back(c.LastServer.Rate());
      std::printf("  round %d, %-28s nginx %8.0f req/s (%lld failed)   gxserver %8.0f req/s (%lld failed), p50 %.2f / p99 %.2f ms\n",
                  r + 1, c.Name, c.LastNginx.Rate(), (long long)c.LastNginx.Failed, c.LastServer.Rate(),
                  (long long)c.LastServer.Failed, Ms(c.LastServer.LatencyUs, 0.5), Ms(c.LastServer.LatencyUs, 0.99));
      std::fflush(stdout);
    }
  nginx.Stop();
  const bool stopped = server.Stop();
  std::printf("\n%-30s %12s %12s %8s\n", "request (medians)", "nginx", "gxserver", "ratio");
  for (auto& c : cases) {
    const double n = Median(c.NginxRates), g = Median(c.ServerRates);
    std::printf("%-30s %10.0f/s %10.0f/s %8.2f\n", c.Name, n, g, n > 0 ? g / n : 0);
  }
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  if (!stopped) {
    std::fprintf(stderr, "nginx_compare: the server did not end cleanly\n");
    return 1;
  }
  return 0;
}
