/*
 * Collects what a connection sends in one growing buffer with a read and write position. WriteData
 * repeats WriteFromSocket packet by packet until a short one, and turns to RefuseTooLarge when the
 * size cap is reached and more is waiting.
 */
#include "qvkTCPData.h"

#include <QLoggingCategory>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "qvkTCPSocket.h"

// The server's category (qvkTCPServer.cpp).
Q_DECLARE_LOGGING_CATEGORY(lcQvkTCP)

TqvkTCPData::TqvkTCPData() = default;

TqvkTCPData::~TqvkTCPData() = default;

void TqvkTCPData::Clear() {
  FBytes.clear();
  FPosition = 0;
}

qint64 TqvkTCPData::Write(const char *aBuffer, qint64 aCount) {
  if (aCount <= 0 || FPosition < 0) return 0;
  if (FPosition + aCount > FBytes.size()) FBytes.resize(FPosition + aCount);
  std::memcpy(FBytes.data() + FPosition, aBuffer, size_t(aCount));
  FPosition += aCount;
  return aCount;
}

qint64 TqvkTCPData::Read(char *aBuffer, qint64 aCount) {
  const qint64 n = std::min<qint64>(aCount, FBytes.size() - FPosition);
  if (n <= 0) return 0;
  std::memcpy(aBuffer, FBytes.constData() + FPosition, size_t(n));
  FPosition += n;
  return n;
}

char *TqvkTCPData::WriteFromSocket(TqvkTCPBlockSocket *aSocket, quint32 Count, int Timeout,
                                   qint64 &vReadCount) {
  if (Count == 0 || FPosition < 0 || !aSocket) return nullptr;
  const qint64 oldSize = FBytes.size();
  const qint64 oldPos = FPosition;
  // The room is made before the receive, which writes straight into the buffer; it is taken back
  // below when less arrives.
  if (FBytes.size() < FPosition + Count) FBytes.resize(FPosition + Count);
  const int got = aSocket->RecvBufferEx(FBytes.data() + FPosition, int(Count), Timeout);
  vReadCount = got;
  if (got <= 0) {
    FBytes.resize(oldSize);
    FPosition = oldPos;
    return nullptr;
  }
  if (quint32(got) < Count) FBytes.resize(FPosition + got);
  // Taken after the last resize, which may move the buffer. Later growth can make the address
  // stale.
  char *at = FBytes.data() + FPosition;
  FPosition += got;
  return at;
}

char *TqvkTCPData::WriteFromSocket(TqvkTCPBlockSocket *aSocket, quint32 Count, int Timeout) {
  qint64 n = 0;
  return WriteFromSocket(aSocket, Count, Timeout, n);
}

qint64 TqvkTCPData::WriteData(TqvkTCPBlockSocket *aSocket, int Timeout) {
  if (!aSocket) return -1;
  qint64 total = 0;
  for (;;) {
    // Data that ends exactly at the cap is accepted: it is refused only if the socket has more to
    // read.
    if (FMaxSize > 0 && FBytes.size() >= FMaxSize && aSocket->CanRead(0)) {
      RefuseTooLarge(aSocket, QStringLiteral("data beyond %1 bytes").arg(FMaxSize));
      break;
    }
    qint64 n = 0;
    WriteFromSocket(aSocket, FPacketSize, Timeout, n);
    total += n;
    // With packets of 32, 70 bytes come as 32, 32 and 6, and the 6 ends the loop. After exactly
    // 64, a further receive has to come back short first.
    if (n != qint64(FPacketSize)) break;
  }
  return total;
}

void TqvkTCPData::RefuseTooLarge(TqvkTCPBlockSocket *aSocket, const QString &aWhat) {
  // Set before the socket check, so the refusal is recorded even without a socket.
  FTooLarge = true;
  if (!aSocket) return;
  const QString text = QStringLiteral("Request refused (%1) from %2:%3")
                           .arg(aWhat, aSocket->GetRemoteSinIP())
                           .arg(aSocket->GetRemoteSinPort());
  qCWarning(lcQvkTCP).noquote() << text;
  aSocket->ReportError(EMSGSIZE, text);
  // No reply: whatever a handler still sends goes nowhere.
  aSocket->AbortSocket();
}
