#pragma once
// What one connection of the TCP server received.
#include <QByteArray>
#include <QString>

class TqvkTCPBlockSocket;

// The bytes received on one connection: a memory stream with a position. MaxSize caps what the
// packet read takes in (a request beyond it is refused, see WriteData).
class TqvkTCPData {
public:
  TqvkTCPData();
  virtual ~TqvkTCPData();
  TqvkTCPData(const TqvkTCPData &) = delete;
  TqvkTCPData &operator=(const TqvkTCPData &) = delete;

  quint32 PacketSize() const { return FPacketSize; }
  void SetPacketSize(quint32 Value) { FPacketSize = Value < 1 ? 1 : Value; }
  qint64 MaxSize() const { return FMaxSize; }
  void SetMaxSize(qint64 Value) { FMaxSize = Value; }
  // The request went beyond a limit (or was otherwise refused) and gets no handler.
  bool TooLarge() const { return FTooLarge; }

  qint64 Size() const { return FBytes.size(); }
  qint64 Position() const { return FPosition; }
  void SetPosition(qint64 aPosition) { FPosition = aPosition; }
  const char *Memory() const { return FBytes.constData(); }
  char *Memory() { return FBytes.data(); }
  const QByteArray &Bytes() const { return FBytes; }
  virtual void Clear();
  qint64 Write(const char *aBuffer, qint64 aCount);
  qint64 Read(char *aBuffer, qint64 aCount);

  // Receives up to Count bytes at the position within Timeout; the address of the received bytes,
  // or none (size and position as before) when nothing came.
  char *WriteFromSocket(TqvkTCPBlockSocket *aSocket, quint32 Count, int Timeout, qint64 &vReadCount);
  char *WriteFromSocket(TqvkTCPBlockSocket *aSocket, quint32 Count, int Timeout);
  // Packets of PacketSize bytes until a short one (the peer closed or a packet timed out); -1
  // without a socket. Going beyond MaxSize refuses the request: the connection is shut down and
  // the refusal logged.
  virtual qint64 WriteData(TqvkTCPBlockSocket *aSocket, int Timeout);

  // Shuts the connection down without a reply and logs why.
  void RefuseTooLarge(TqvkTCPBlockSocket *aSocket, const QString &aWhat);

protected:
  QByteArray FBytes;
  qint64 FPosition = 0;
  quint32 FPacketSize = 32;
  qint64 FMaxSize = 64ll * 1024 * 1024;
  bool FTooLarge = false;
};
