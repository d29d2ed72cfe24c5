#pragma once
// The blocking TCP socket under the TCP and HTTP servers: POSIX sockets with OpenSSL 3 for TLS.
// Every wait is a poll() with a time-out on a non-blocking descriptor, reads go through one
// receive buffer (a request usually arrives in one recv and is then served from memory), and
// descriptors, TLS contexts and TLS sessions are owned by RAII handles.
//
// Status reports go to OnStatus only when one is hooked, so an unhooked connection pays nothing
// for them. Errors are reported as HR_Error with the text "<code>,<description>".
#include <QByteArray>
#include <QObject>
#include <QString>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include <openssl/ssl.h>

#include "qvkMemory.h"
#include "qvkOutcome.h"

// The socket layer's status reasons; the TCP server extends the same numbering (13 and up).
enum THookSocketReason : quint8 {
  HR_ResolvingBegin = 0,
  HR_ResolvingEnd = 1,
  HR_SocketCreate = 2,
  HR_SocketClose = 3,
  HR_Bind = 4,
  HR_Connect = 5,
  HR_CanRead = 6,
  HR_CanWrite = 7,
  HR_Listen = 8,
  HR_Accept = 9,
  HR_ReadCount = 10,
  HR_WriteCount = 11,
  HR_Wait = 12,
  HR_Error = 13,
};

class TTCPBlockSocket;
class TqvkClock;
using THookSocketStatus =
    std::function<void(TTCPBlockSocket *Sender, THookSocketReason Reason, const QString &Value)>;

// One owned descriptor; closed when the handle goes.
class TSocketHandle {
public:
  TSocketHandle() = default;
  explicit TSocketHandle(int aFd) : FFd(aFd) {}
  ~TSocketHandle() { Reset(); }
  TSocketHandle(TSocketHandle &&aOther) noexcept : FFd(aOther.Release()) {}
  TSocketHandle &operator=(TSocketHandle &&aOther) noexcept {
    if (this != &aOther) Reset(aOther.Release());
    return *this;
  }
  TSocketHandle(const TSocketHandle &) = delete;
  TSocketHandle &operator=(const TSocketHandle &) = delete;

  int Get() const { return FFd; }
  bool Valid() const { return FFd >= 0; }
  int Release() {
    int fd = FFd;
    FFd = -1;
    return fd;
  }
  void Reset(int aFd = -1);

private:
  int FFd = -1;
};

struct TSSLCtxFree {
  void operator()(SSL_CTX *p) const { SSL_CTX_free(p); }
};
struct TSSLFree {
  void operator()(SSL *p) const { SSL_free(p); }
};
using TSSLContextPtr = std::shared_ptr<SSL_CTX>;
using TSSLPtr = std::unique_ptr<SSL, TSSLFree>;

// The TLS settings of a socket (persisted with it) and, for a listener, the server context built
// from them once and shared by every connection it accepts. VerifyCert marks a TLS listener and
// is also handed to OpenSSL as its peer-verification switch (with the root CA as trust store).
class TCustomSSL : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString CertCAFile READ CertCAFile WRITE SetCertCAFile)
  Q_PROPERTY(QString CertificateFile READ CertificateFile WRITE SetCertificateFile)
  Q_PROPERTY(QString PrivateKeyFile READ PrivateKeyFile WRITE SetPrivateKeyFile)
  Q_PROPERTY(bool VerifyCert READ VerifyCert WRITE SetVerifyCert)
public:
  explicit TCustomSSL(QObject *aParent = nullptr) : QObject(aParent) {}

  QString CertCAFile() const { return Get(FCertCAFile); }
  void SetCertCAFile(const QString &Value) { Set(FCertCAFile, Value); }
  QString CertificateFile() const { return Get(FCertificateFile); }
  void SetCertificateFile(const QString &Value) { Set(FCertificateFile, Value); }
  QString PrivateKeyFile() const { return Get(FPrivateKeyFile); }
  void SetPrivateKeyFile(const QString &Value) { Set(FPrivateKeyFile, Value); }
  bool VerifyCert() const { return FVerifyCert.load(); }
  void SetVerifyCert(bool Value);

  // Copies the file names and the flag, and shares the other's built context.
  void Assign(const TCustomSSL &Source);

  // The server context for these settings: built on first use and kept until a setting changes.
  // None when the files cannot be used; vCode and vText then hold OpenSSL's error.
  TSSLContextPtr ServerContext(unsigned long &vCode, QString &vText);

  // OpenSSL's first queued error as "<code>, <text>" style pieces; clears the queue.
  static unsigned long TakeError(QString &vText);

private:
  // A file name read or written under the lock; a new value drops the built context.
  QString Get(const QString &aField) const;
  void Set(QString &vField, const QString &Value);
  void Changed();

  mutable std::mutex FLock;
  QString FCertCAFile, FCertificateFile, FPrivateKeyFile;
  std::atomic<bool> FVerifyCert{false};
  TSSLContextPtr FContext;
};

class TTCPBlockSocket : public QObject {
  Q_OBJECT
public:
  explicit TTCPBlockSocket(QObject *aParent = nullptr);
  // With aLazySSL the TLS settings are made when first asked for: a connection of a plain
  // listener never needs them. Such a socket is used by one thread at a time.
  TTCPBlockSocket(QObject *aParent, bool aLazySSL);
  ~TTCPBlockSocket() override;

  // --- the descriptor
  bool SocketValid() const { return FHandle.Valid(); }
  int Socket() const { return FHandle.Get(); }
  // A new IPv4/IPv6 stream socket for aHost's family is made by Bind; CreateSocket makes an
  // IPv4 one up front (Bind replaces it when the address is IPv6).
  void CreateSocket();
  void CloseSocket();
  // Adopts an accepted descriptor, made non-blocking here unless aNonBlocking says it is already.
  void SetSocket(int aFd, bool aNonBlocking = false);
  // Wakes every wait of this socket from another thread: the peer and we both see the end of the
  // stream. Safe against a concurrent CloseSocket.
  void AbortSocket();

  void Bind(const QString &aHost, const QString &aPort);
  void Listen(int aBacklog = 4096);
  // One pending connection as a non-blocking descriptor, -1 when none is waiting.
  int Accept();
  // Linger in the socket layer's unit, milliseconds (whole seconds reach the system; below zero
  // switches lingering off).
  void SetLinger(bool aEnable, int aLingerMs);
  void SetNoDelay(bool aOn);

  QString GetLocalSinIP() const;
  int GetLocalSinPort() const;
  QString GetRemoteSinIP() const;
  int GetRemoteSinPort() const;

  // --- waiting and receiving (timeouts in ms)
  // True when buffered bytes exist or the socket becomes readable (for a listener: a pending
  // connection) within aTimeout.
  bool CanRead(int aTimeout);
  // Exactly aLen bytes into aBuffer, fewer when the peer closes or aTimeout passes without
  // data; returns the count received.
  int RecvBufferEx(char *aBuffer, int aLen, int aTimeout);
  // Bytes received but not yet taken.
  const QByteArray &Buffered() const { return FBuffer; }
  // Drops aCount buffered bytes from the front.
  void Consume(qsizetype aCount);
  // Takes up to aMax buffered bytes from the front. When that is all the buffer holds, the
  // buffer itself is handed over: a large body received ahead is never held twice.
  QByteArray TakeBuffered(qsizetype aMax);
  // Puts bytes taken from this stream back in front of the buffer.
  void Unread(const QByteArray &aBytes) { FBuffer.prepend(aBytes); }
  // One receive into the buffer, waiting up to aTimeout; false on time-out, close or error.
  bool FillBuffer(int aTimeout);
  // Receives without waiting until nothing more is there, the peer closed, an error came, or the
  // buffer holds aMax bytes: the bytes added (0 when none), -1 on an error.
  qsizetype ReadAvailable(qsizetype aMax);
  // The peer has ended its side of the stream.
  bool PeerClosed() const { return FPeerClosed; }
  // The same, looked at now without waiting: what the peer sent before stays buffered. A reset
  // connection counts as ended.
  bool PeerGone();
  // Reads and drops what has come, without waiting and aMost bytes at most: 1 the peer has ended
  // its side, 0 nothing more is there now, -1 an error.
  int DropIncoming(qsizetype aMost);
  // The longest any receive of this socket waits for data from now on (ms; below zero: no cap).
  // A connection whose request has been read whole is served from memory and never waits.
  void SetReadWaitCap(int Value) { FReadWaitCap = Value; }

  // --- sending (gives up when no byte can be sent for SendTimeout ms)
  void SendBuffer(const char *aBuffer, qsizetype aLen);
  // The same; with asynchronous writing, what cannot be sent at once is kept as a shared copy of
  // aData (no bytes are copied).
  void SendString(const QByteArray &aData);
  int SendTimeout() const { return FSendTimeout; }
  void SetSendTimeout(int Value) { FSendTimeout = Value; }
  // With asynchronous writing, what cannot be sent at once is kept and sent later by the owner of
  // the connection (FlushPending), so no sender waits for a slow reader. Closing the socket sends
  // what is kept first (waiting up to SendTimeout).
  void SetAsyncWrite(bool Value) { FAsyncWrite = Value; }
  bool HasPendingOutput() const { return !FPendingOut.empty(); }
  // The room that what is kept counts against, shared by the connections of one server (none: not
  // counted). What finds no room is not kept: the sender then sends it in place, waiting for the
  // peer as a blocking socket does (up to SendTimeout), so that a peer that reads gets all of it
  // and one that does not holds no more than the sender's own bytes. Set before the first send;
  // the room outlives the socket's open life. aClock: what a wait for room counts its time on (it
  // outlives the socket too).
  void SetOutputRoom(TqvkMemoryRoom *aRoom, const TqvkClock &aClock) {
    FOutRoom = aRoom;
    FOutRoomClock = &aClock;
  }
  // Takes aBytes of the output room ahead for a sender about to make a large reply, waiting (up to
  // aTimeout ms of the room's clock) while the room has none: waiting before the reply is made
  // holds nothing of it. What is kept later counts against this first; it is given back with what
  // is kept. False (nothing taken) when the room stayed full or the socket closed meanwhile.
  bool WaitOutputRoom(qint64 aBytes, int aTimeout);
  // Ends this side of the stream: what was sent leaves now, with the end (nothing corked stays
  // behind), a TLS session's close_notify first. What comes afterwards is only dropped
  // (DropIncoming). False when the socket is closed.
  bool EndSending();
  // Forgets what is kept (the peer will not take it) and gives its room back.
  void DropPending();
  // Sends kept bytes without waiting: 1 all sent, 0 the socket cannot take more now (vWantRead:
  // TLS waits for readability), -1 an error (the rest is dropped).
  int FlushPending(bool *vWantRead = nullptr);

  // --- a reply that waits for an outcome (the disk flush of what it confirms)
  // The exchange ends without sending it: once aOutcome is set, aIfSet (true) or aIfNot (false)
  // is sent as SendString sends. The owner of the connection holds it meanwhile without a thread
  // (the reactor); a socket closed before that waits for the outcome up to SendTimeout of aClock
  // (which outlives the socket) and sends the reply then (nothing when the outcome did not come).
  void SendWhenSet(TqvkOutcomePtr aOutcome, const TqvkClock &aClock, QByteArray aIfSet, QByteArray aIfNot);
  const TqvkOutcomePtr &DeferredOutcome() const { return FDeferred; }
  // Sends the reply the outcome (set by now) chose; none waits any more.
  void SendDeferredReply();
  // The reply that waits is not sent (the outcome came too late, or the connection goes).
  void DropDeferredReply();

  // --- TLS
  TCustomSSL *SSL() const;
  bool HasSSL() const { return FSSL != nullptr; }
  bool SSLActive() const { return bool(FSSLObject); }
  // Server side handshake on the adopted descriptor with the SSL settings' context.
  bool SSLAcceptConnection(int aTimeout);
  // One step of the same handshake without waiting: 1 done, 0 to be continued once the socket is
  // readable (vWantRead) or writable, -1 failed (SSLLastError and SSLLastErrorDesc tell why).
  int SSLAcceptStep(bool &vWantRead);
  unsigned long SSLLastError() const { return FSSLLastError; }
  QString SSLLastErrorDesc() const { return FSSLLastErrorDesc; }
  void SetSSLLastError(unsigned long aCode, const QString &aText) {
    FSSLLastError = aCode;
    FSSLLastErrorDesc = aText;
  }

  // --- errors and status
  int LastError() const { return FLastError; }
  QString LastErrorDesc() const { return FLastErrorDesc; }
  void ResetLastError();
  THookSocketStatus OnStatus;
  int HeartbeatRate = 0;
  static QString LocalName();
  // Every address aName resolves to, as numeric text.
  static QStringList ResolveName(const QString &aName);

protected:
  virtual void DoStatus(THookSocketReason Reason, const QString &Value);
  void SetError(int aCode, const QString &aDesc = QString());
  // Waits for the descriptor to be readable (aRead) or writable; false on time-out.
  bool WaitFor(bool aRead, int aTimeout);
  // One read into aBuffer: >0 bytes, 0 closed, -1 would block, -2 error.
  qsizetype RawRecv(char *aBuffer, qsizetype aLen);
  // One write: >0 bytes taken, -1 would block (vWantRead for TLS), -2 error (reported).
  qsizetype RawSend(const char *aBuffer, qsizetype aLen, bool &vWantRead);
  // Prepares the TLS session of a handshake; false (reported) when there is no usable context.
  bool SSLBeginAccept();

  TSocketHandle FHandle;
  std::mutex FHandleLock; // CloseSocket against AbortSocket from another thread
  QByteArray FBuffer;
  mutable std::unique_ptr<TCustomSSL> FSSL;
  TSSLPtr FSSLObject;
  unsigned long FSSLLastError = 0;
  QString FSSLLastErrorDesc;
  int FLastError = 0;
  QString FLastErrorDesc;
  int FSendTimeout = 30000;
  bool FPeerClosed = false;
  int FReadWaitCap = -1;
  bool FAsyncWrite = false;
  // Keeps aPiece behind what is kept already, counted in the output room; false (nothing kept)
  // when the room has none for it.
  bool KeepPending(const QByteArray &aPiece);
  // Sends what is kept in place, waiting for the peer up to SendTimeout between pieces; false
  // (the rest dropped, the error set) when it cannot.
  bool FlushPendingInPlace();
  std::deque<QByteArray> FPendingOut; // kept pieces; the first from FPendingPos on
  qsizetype FPendingPos = 0;
  TqvkMemoryRoom *FOutRoom = nullptr;
  const TqvkClock *FOutRoomClock = nullptr;
  qint64 FOutHeld = 0;     // of FPendingOut, counted in FOutRoom
  qint64 FOutReserved = 0; // taken ahead in FOutRoom (WaitOutputRoom), not kept yet
  TSSLPtr FSSLHandshake; // a handshake under way
  TqvkOutcomePtr FDeferred; // a reply waiting for it (SendWhenSet)
  QByteArray FDeferredIfSet, FDeferredIfNot;
  const TqvkClock *FDeferredClock = nullptr; // what a close's wait for it counts on
};
