// Fuzzes a client's request as the client protocol reads it: the request from a connection (head,
// then body by its length), the session check of its headers, and the dispatch of its query or
// body lines, with no terminal connected (a command for a terminal is answered without one).
//
// Input: an HTTP request. When its "Sess" field is "FUZZ", the target signs it as a client would
// (Date set to now, Sess the hash of the request's own User, Pass and Salt), so that the fuzzer
// gets past the session check; any other request goes through the check as it is.
#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <ctime>

#include <unistd.h>

#include "fuzz_common.h"
#include "gatrixclient.h"
#include "qvkHTTPMessages.h"
#include "qvkSQLiteWorkers.h"
#include "uGXServerConstants.h"
#include "uPushGatrix.h"

namespace {

struct TServer {
  TGatrixDomain *Domain = nullptr;
  TServer() {
    gxfuzz::QuietLogs();
    const QString folder = gxfuzz::MemoryFolder();
    SetExeFileName(folder + QStringLiteral("/gxserver"));
    // Never freed: libFuzzer ends the process without unwinding.
    TGXServerConfig config;
    config.ClientMaxWaitTime = 50;
    config.TestPassword = QStringLiteral("fuzz");
    Domain = new TGatrixDomain(*new TqvkSQLiteWorkers(TqvkClock::System()),
                               std::make_shared<TGXServerContext>(config, TqvkClock::System()),
                               folder + QStringLiteral("/PolvarCore.db"));
    Domain->SetTimeout(20);
  }
};

QByteArray FieldValue(const QList<QByteArray> &aLines, const char *aName) {
  const QByteArray name = QByteArray(aName).toLower() + ':';
  for (const QByteArray &l : aLines)
    if (l.toLower().startsWith(name)) return l.mid(name.size()).trimmed();
  return QByteArray();
}

// The request signed now as a client signs it, when it asks for that; else as it came.
QByteArray Signed(const QByteArray &aRequest) {
  qsizetype end = aRequest.indexOf("\r\n\r\n");
  qsizetype bodyAt = end + 4;
  if (end < 0) {
    end = aRequest.indexOf("\n\n");
    bodyAt = end + 2;
  }
  if (end < 0) return aRequest;
  QList<QByteArray> lines = aRequest.left(end).split('\n');
  for (QByteArray &l : lines)
    if (l.endsWith('\r')) l.chop(1);
  if (FieldValue(lines, "Sess") != "FUZZ") return aRequest;
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  bool ok = false;
  int millis = FieldValue(lines, "Salt").toInt(&ok);
  if (!ok || millis < 0 || millis > 999) millis = 0;
  const QByteArray user = FieldValue(lines, "User");
  const QByteArray pass = FieldValue(lines, "Pass");
  QByteArray head;
  for (const QByteArray &l : lines) {
    const QByteArray lower = l.toLower();
    if (lower.startsWith("sess:") || lower.startsWith("date:")) continue;
    head += l + "\r\n";
  }
  head += "Date: " + QByteArray::fromStdString(TGatrixTestClient::RFC1123(utc)) + "\r\n";
  head += "Sess: " +
          QByteArray::fromStdString(TGatrixTestClient::SessionHash(user.toStdString(), pass.toStdString(), utc, millis,
                                                                   TGXServerConfig().ClientSaltConstant.toStdString())) +
          "\r\n\r\n";
  return head + aRequest.mid(bodyAt);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  static TServer server;
  if (Size > 65536) return 0;
  const QByteArray request = Signed(QByteArray(reinterpret_cast<const char *>(Data), qsizetype(Size)));

  int peer = -1;
  const int fd = gxfuzz::SocketWithBytes(request, peer);
  {
    TqvkTCPBlockSocket socket;
    socket.SetSocket(fd);
    TqvkHTTPData data;
    data.SetMaxSize(16 * 1024 * 1024);
    if (data.WriteHeader(&socket, 20) && data.Request()) {
      TqvkHTTPClientHeader *h = data.Request();
      const int action = h->GetURI().contains("transmit") ? TGatrixDomain::actTransmit : TGatrixDomain::actReceive;
      if (h->Method() == "GET")
        server.Domain->EventGET(&socket, &data, action);
      else
        server.Domain->EventPOST(&socket, &data, action);
    }
  }
  ::close(peer);
  // Every session the input made goes, so that each input starts from none.
  TGatrixClientList *clients = server.Domain->ClientList();
  for (int i = clients->Count() - 1; i >= 0; --i) clients->DeleteClient(i);
  return 0;
}
