// Load driver for the HTTP server: many concurrent clients, each opening a new connection for
// every request as terminals do, against a server with the device server's routing tree.
// Prints requests per second and p50/p99 latency for a small GET and a 4 KB POST.
//
//   http_load [--clients N] [--seconds S] [--host H --port P]
//
// Without --port the server runs in this process on 127.0.0.1.
#include <QByteArray>
#include <QCoreApplication>
#include <QString>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "qvkHTTPServer.h"

namespace {

using TClock = std::chrono::steady_clock;

// The order of the fields matters: main() builds the warm-up's options by position, so a field
// added or moved here must be matched there.
struct TOptions {
  int Clients = 64;
  double Seconds = 5;
  QByteArray Host = "127.0.0.1";
  int Port = 0;
};

// The device server's tree: "/" under GET and POST, "iclock" under it, its eleven paths below.
void AddDeviceRules(TqvkHTTPCompareList *aMethods) {
  const char *paths[] = {"/cdata", "/fdata",     "/registry", "/push", "/devicecmd", "/getrequest",
                         "/querydata", "/exchange", "/ping",     "/file", "/rtdata"};
  for (const char *method : {"GET", "POST"}) {
    TqvkTCPCompareItem *root = aMethods->AddItem(QLatin1String(method), QStringLiteral("/"), "0");
    TqvkTCPCompareItem *iclock = root->List()->AddItem(QStringLiteral("iclock"), "1");
    // The numbers follow the order of the paths array and start again for each method: "/cdata"
    // gets 2, "/fdata" 3 and so on to 12 for "/rtdata", the same under GET and POST. Moving a path
    // in the array renumbers those after it.
    int action = 2;
    for (const char *p : paths) iclock->List()->AddItem(QLatin1String(p), QByteArray::number(action++));
    TqvkTCPCompareItem *gatrix = root->List()->AddItem(QStringLiteral("gatrix"), "256");
    gatrix->List()->AddItem(QStringLiteral("/receive"), "257");
    gatrix->List()->AddItem(QStringLiteral("/transmit"), "258");
  }
}

// The length announced is the byte count of aBody, and the header goes out before the body.
bool Reply(TqvkTCPBlockSocket *aSocket, TqvkHTTPData *aData, const QByteArray &aBody) {
  TqvkHTTPServerHeader h;
  h.SetStatus(200, "OK");
  h.SetValuesEx(QStringLiteral("Content-Type"), QStringLiteral("text/plain"));
  h.SetContentLength(int(aBody.size()));
  aData->SendServerHTTPHeader(aSocket, &h);
  aSocket->SendString(aBody);
  return true;
}

// One request on a new connection; the latency in microseconds, or -1 on failure.
qint64 OneRequest(const sockaddr_in &aAddr, const QByteArray &aRequest) {
  // The clock starts before the socket exists, so the latency includes the connection's setup.
  const auto t0 = TClock::now();
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  timeval tv{10, 0};
  // Bounds each wait for data to 10 seconds, so that a silent server can't hold a client thread,
  // and the join in Run(), forever.
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  qint64 result = -1;
  // A request that send() takes only in part counts as failed. MSG_NOSIGNAL turns a connection
  // closed by the peer into an error return instead of a SIGPIPE that would end the process.
  if (::connect(fd, reinterpret_cast<const sockaddr *>(&aAddr), sizeof aAddr) == 0 &&
      ::send(fd, aRequest.constData(), size_t(aRequest.size()), MSG_NOSIGNAL) == aRequest.size()) {
    char buf[4096];
    char head[12];
    qsizetype got = 0;
    // The answer's length is not parsed: reading goes on until the server closes the connection,
    // or an error or the timeout ends it. The latency therefore runs to that end, not to the first
    // byte.
    for (;;) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      // The status line may arrive in pieces, so its first 12 bytes are gathered across reads:
      // after a first read of 5 bytes, the next one fills head from index 5.
      for (ssize_t k = 0; k < n && got + k < qsizetype(sizeof head); ++k) head[got + k] = buf[k];
      got += n;
    }
    // The length is tested first, because head is filled completely only once 12 bytes have come.
    if (got > qsizetype(sizeof head) && std::memcmp(head, "HTTP/1.1 200", sizeof head) == 0)
      result = std::chrono::duration_cast<std::chrono::microseconds>(TClock::now() - t0).count();
  }
  ::close(fd);
  return result;
}

// Latencies holds the successful requests only, in microseconds and ascending order, as
// Percentile() needs them; Done is their count.
struct TResult {
  qint64 Done = 0;
  qint64 Failed = 0;
  double Seconds = 0;
  std::vector<qint64> Latencies;
};

TResult Run(const TOptions &aOpt, const QByteArray &aRequest) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(quint16(aOpt.Port));
  // The host must be a dotted IPv4 address; names are not resolved.
  inet_pton(AF_INET, aOpt.Host.constData(), &addr.sin_addr);
  std::atomic<bool> stop{false};
  // One slot per client, sized before the threads start and never resized: each thread writes only
  // its own slot, so no lock is needed, and the slots are read after the join.
  std::vector<std::vector<qint64>> lat(size_t(aOpt.Clients));
  std::vector<qint64> failed(size_t(aOpt.Clients), 0);
  std::vector<std::thread> threads;
  const auto t0 = TClock::now();
  for (int i = 0; i < aOpt.Clients; ++i)
    threads.emplace_back([&, i] {
      while (!stop.load(std::memory_order_relaxed)) {
        const qint64 us = OneRequest(addr, aRequest);
        if (us < 0)
          ++failed[size_t(i)];
        else
          lat[size_t(i)].push_back(us);
      }
    });
  std::this_thread::sleep_for(std::chrono::duration<double>(aOpt.Seconds));
  stop = true;
  // Requests under way at the stop are finished and counted, so the elapsed time is taken after
  // the join and may exceed the time asked for.
  for (std::thread &t : threads) t.join();
  TResult r;
  r.Seconds = std::chrono::duration<double>(TClock::now() - t0).count();
  for (size_t i = 0; i < lat.size(); ++i) {
    r.Latencies.insert(r.Latencies.end(), lat[i].begin(), lat[i].end());
    r.Failed += failed[i];
  }
  r.Done = qint64(r.Latencies.size());
  std::sort(r.Latencies.begin(), r.Latencies.end());
  return r;
}

double Percentile(const std::vector<qint64> &aSorted, double aP) {
  if (aSorted.empty()) return 0;
  // Rounds to the nearest rank: with 10 samples p50 gives 0.5 * 9 + 0.5 = 5, index 5, and p99
  // gives 9.41, index 9, the slowest.
  const size_t i = std::min(aSorted.size() - 1, size_t(aP * double(aSorted.size() - 1) + 0.5));
  return double(aSorted[i]) / 1000.0;
}

void Print(const char *aName, const TResult &r) {
  std::printf("%-12s %9.0f req/s   p50 %7.3f ms   p99 %7.3f ms   (%lld ok, %lld failed in %.1f s)\n", aName,
              double(r.Done) / r.Seconds, Percentile(r.Latencies, 0.50), Percentile(r.Latencies, 0.99),
              static_cast<long long>(r.Done), static_cast<long long>(r.Failed), r.Seconds);
  std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  TOptions opt;
  for (int i = 1; i + 1 < argc; i += 2) {
    const QByteArray k = argv[i], v = argv[i + 1];
    if (k == "--clients") opt.Clients = std::max(1, v.toInt());
    else if (k == "--seconds") opt.Seconds = std::max(0.5, v.toDouble());
    else if (k == "--host") opt.Host = v;
    else if (k == "--port") opt.Port = v.toInt();
  }
  // Many short connections at once: allow plenty of descriptors.
  rlimit rl{};
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0) {
    // The soft limit may be raised to the hard one without privileges. With the server in this
    // process, both ends of a connection take a descriptor here.
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
  }

  std::unique_ptr<TqvkCustomHTTPServer> server;
  if (opt.Port == 0) {
    server = std::make_unique<TqvkCustomHTTPServer>(TqvkClock::System());
    AddDeviceRules(server->MethodsList());
    server->OnGETAction = [](TqvkTCPBlockSocket *s, TqvkHTTPData *d, const QByteArray &) {
      return Reply(s, d, "OK");
    };
    server->OnPOSTAction = [](TqvkTCPBlockSocket *s, TqvkHTTPData *d, const QByteArray &) {
      d->WriteData(s, 4000);
      return Reply(s, d, "OK:" + QByteArray::number(d->Size()));
    };
    // Port "0" lets the system choose a free port, which is read back below for the clients to
    // connect to.
    if (server->Start(QStringLiteral("127.0.0.1"), QStringLiteral("0")) != 0 || !server->GetItem(0) ||
        server->GetItem(0)->Status() != SHR_Runned) {
      std::fprintf(stderr, "cannot start the server\n");
      return 1;
    }
    opt.Port = server->GetItem(0)->GetLocalSinPort();
  }

  std::printf("HTTP load: %d clients, a new connection per request, %.1f s per case, %s:%d%s\n", opt.Clients,
              opt.Seconds, opt.Host.constData(), opt.Port, server ? " (server in this process)" : "");
  const QByteArray get = "GET /iclock/getrequest?SN=CJDE193560303 HTTP/1.1\r\nHost: " + opt.Host +
                         "\r\nUser-Agent: iClock Proxy/1.09\r\nAccept: */*\r\n\r\n";
  // Content-Length must stay equal to the size of the body appended at the end.
  const QByteArray post = "POST /iclock/cdata?SN=CJDE193560303&table=ATTLOG&Stamp=9999 HTTP/1.1\r\nHost: " +
                          opt.Host + "\r\nUser-Agent: iClock Proxy/1.09\r\nContent-Length: 4096\r\n\r\n" +
                          QByteArray(4096, 'a');
  Run(TOptions{opt.Clients, 0.5, opt.Host, opt.Port}, get); // warm-up
  Print("GET small", Run(opt, get));
  Print("POST 4 KB", Run(opt, post));
  return 0;
}
