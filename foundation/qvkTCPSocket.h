#pragma once
// The sockets of the TCP server: a listener or an accepted connection (TqvkTCPBlockSocket), a
// listener that keeps its state from the socket layer's reports (TqvkTCPServerSocket), the lists
// that hold them by address, and the lock over a server's listeners. What a connection received
// is in qvkTCPData.h; the server that drives them in qvkTCPServer.h.
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "qvkBlockSocket.h"
#include "qvkobject.h"
#include "qvkstrings.h"

class TqvkTCPBlockSocket;

// Values 0 to 13 are the socket layer's reasons; 13 to 17 are the listener states.
enum TqvkHookServerReason : quint8 {
  SHR_ResolvingBegin = 0,
  SHR_ResolvingEnd = 1,
  SHR_SocketCreate = 2,
  SHR_SocketClose = 3,
  SHR_Bind = 4,
  SHR_Connect = 5,
  SHR_CanRead = 6,
  SHR_CanWrite = 7,
  SHR_Listen = 8,
  SHR_Accept = 9,
  SHR_ReadCount = 10,
  SHR_WriteCount = 11,
  SHR_Wait = 12,
  SHR_Error = 13,   // listener state: error
  SHR_Missing = 14, // listener state: not listening (new, created or closed)
  SHR_Runned = 15,  // listener state: listening
  SHR_Paused = 16,  // listener state: paused
  SHR_Warning = 17, // a TLS handshake warning (reported, never stored)
};

using TqvkTCPOnStatus = std::function<void(TqvkTCPBlockSocket *Sender, TqvkHookServerReason Reason,
                                           const QString &Value)>;

enum TqvkTCPIPListSettings { iplsBoth = 0, iplsIPv4 = 1, iplsIPv6 = 2 };

// ---------------------------------------------------------------------------------------------
// The lock over the listener list and its sockets. Any thread may take it (it is recursive);
// taking it wakes the listener thread's poll, which then ends its pass and lets the taker in.
class TqvkListenerGuard {
public:
  TqvkListenerGuard();
  ~TqvkListenerGuard();
  TqvkListenerGuard(const TqvkListenerGuard &) = delete;
  TqvkListenerGuard &operator=(const TqvkListenerGuard &) = delete;

  void lock();
  void unlock();

  // The listener thread's side: a plain lock for one pass, then stepping aside for waiters.
  void LockForPass() { FMutex.lock(); }
  void YieldToWaiters();
  int WakeFd() const { return FWake.Get(); }
  void Wake();
  void DrainWake();

private:
  std::recursive_mutex FMutex;
  std::atomic<int> FWaiters{0};
  TSocketHandle FWake;
};

// ---------------------------------------------------------------------------------------------
class TqvkTCPBlockSocket : public TTCPBlockSocket {
  Q_OBJECT
  Q_PROPERTY(QString IDTag READ IDTag WRITE SetIDTag)
  Q_PROPERTY(bool Paused READ Paused WRITE SetPaused)
  Q_PROPERTY(bool SocketCreated READ SocketCreated WRITE SetSocketCreated)
  Q_PROPERTY(TCustomSSL *SSL READ SSL)
  Q_PROPERTY(int Linger READ Linger WRITE SetLinger)
  Q_PROPERTY(QString BindAddress READ BindAddress WRITE SetBindAddress)
  Q_PROPERTY(bool Listening READ Listening WRITE SetListening)
public:
  explicit TqvkTCPBlockSocket(QObject *aParent = nullptr);
  TqvkTCPBlockSocket(QObject *aParent, bool aLazySSL);
  ~TqvkTCPBlockSocket() override;

  // A listener's is its list key (host, TAB, port); a connection's that of its listener.
  QString IDTag() const;
  virtual void SetIDTag(const QString &Value);
  bool Paused() const { return FPaused.load(); }
  virtual void SetPaused(bool Value);
  bool SocketCreated() const { return SocketValid(); }
  virtual void SetSocketCreated(bool Value);
  int Linger() const { return FLinger; }
  virtual void SetLinger(int Value);
  // The local address and port joined by a TAB; writing binds to "<host>TAB<port>".
  QString BindAddress() const;
  virtual void SetBindAddress(const QString &Value);
  bool Listening() const { return FListening; }
  virtual void SetListening(bool Value);
  // Listening for real: the socket exists and listen() succeeded.
  bool ListenActive() const { return FListenActive.load(); }

  // On a paused listener: drops a pending connection at once (accepted and closed). Returns
  // whether the listener is paused.
  bool Pause();
  // Sends the whole file; false when it does not exist or the socket reported an error.
  bool SendFile(const QString &aFileName);
  // Reports an error of this connection through the status callback (logged by the server).
  void ReportError(int aCode, const QString &aText) { SetError(aCode, aText); }
  // TCP_CORK on the socket (accepted connections inherit it from their listener).
  void SetCorked(bool aOn);
  // A listener: whether it holds the options every served connection needs (no linger, no
  // delay), which its accepted connections inherit; read from the socket.
  void CheckConnectionOptions();
  bool ConnectionOptions() const { return FConnectionOptions.load(); }
  // Closes an accepted connection that is dropped unserved at once with a reset, as connections
  // of a listener with a zero linger time are.
  static void ResetOnClose(int aFd);

  static bool SplitBind(const QString &aBindAddr, QString &vHost, QString &vPort);
  static QString JoinBind(const QString &aHost, const QString &aPort);
  // The addresses the local host name resolves to (filtered by family), plus "localhost".
  static std::unique_ptr<TqvkStrings> GetLocalIPList(TqvkTCPIPListSettings aFilter);

protected:
  int FLinger = 0;
  bool FListening = false;
  std::atomic<bool> FPaused{false};
  std::atomic<bool> FListenActive{false};
  std::atomic<bool> FConnectionOptions{false};
  QString FIDTag;
  mutable std::mutex FTagLock;
};

// A listener: keeps its status byte from the socket layer's reports.
class TqvkTCPServerSocket : public TqvkTCPBlockSocket {
  Q_OBJECT
public:
  explicit TqvkTCPServerSocket(QObject *aParent = nullptr);
  ~TqvkTCPServerSocket() override;

  TqvkHookServerReason Status() const { return TqvkHookServerReason(FStatus.load()); }
  TqvkTCPOnStatus OnServerStatus;

  void SetPaused(bool Value) override;
  void SetSocketCreated(bool Value) override;
  void SetLinger(int Value) override;
  void SetBindAddress(const QString &Value) override;
  // Does nothing while the status is SHR_Error.
  void SetListening(bool Value) override;

  // The lock of the list this listener is in; its socket changes are made under it.
  void SetGuard(std::shared_ptr<TqvkListenerGuard> aGuard) { FGuard = std::move(aGuard); }

protected:
  virtual void HookSocketStatus(TTCPBlockSocket *Sender, THookSocketReason Reason,
                                const QString &Value);
  std::unique_lock<TqvkListenerGuard> LockGuard();

  std::atomic<quint8> FStatus{SHR_Missing};
  std::shared_ptr<TqvkListenerGuard> FGuard;
};

// ---------------------------------------------------------------------------------------------
// Sockets by key "<host>TAB<port>" (sorted, case-insensitive, owning). Content carries them with
// their published properties, so loading it re-creates, binds and starts the listeners.
class TqvkTCPSocketList : public TqvkCustomStrings {
  Q_OBJECT
  Q_PROPERTY(QString Content READ GetContent WRITE SetContent)
public:
  explicit TqvkTCPSocketList(QObject *aParent = nullptr);

  std::unique_ptr<QObject> ObjectCreator() const override;

  static QString MakeAddr(const QString &aIP, const QString &aPort);
  // The index of the socket with that key; a new socket (TLS when both the root CA and the key
  // are given) when there is none yet. An existing socket is left as it is.
  virtual int CreateItem(const QString &aIP, const QString &aPort, const QString &aRootCA,
                         const QString &aIterimCA, const QString &aPrivateKey);
  void DeleteItem(const QString &aIP, const QString &aPort);
  TqvkTCPBlockSocket *GetItem(const QString &aAddr) const;
  TqvkTCPBlockSocket *GetItem(int aIndex) const;
  int GetIndex(const QString &aIP, const QString &aPort) const;
  // The key with ":" in place of the TAB; empty outside the list.
  QString GetAddr(int aIndex) const;
};

class TqvkTCPServerSocketList : public TqvkTCPSocketList {
  Q_OBJECT
public:
  explicit TqvkTCPServerSocketList(QObject *aParent = nullptr);
  ~TqvkTCPServerSocketList() override;

  std::unique_ptr<QObject> ObjectCreator() const override;

  TqvkTCPServerSocket *GetItem(const QString &aAddr) const;
  TqvkTCPServerSocket *GetItem(int aIndex) const;

  int MissingCount() const { return CountStatus(SHR_Missing); }
  int ErrorCount() const { return CountStatus(SHR_Error); }
  int RunnedCount() const { return CountStatus(SHR_Runned); }
  int PausedCount() const { return CountStatus(SHR_Paused); }

  const std::shared_ptr<TqvkListenerGuard> &Guard() const { return FGuard; }
  // The status handler every listener that joins the list gets.
  void SetDefaultOnStatus(const TqvkTCPOnStatus &aValue) { FDefaultOnStatus = aValue; }
  // Called (under the guard) whenever a listener joins the list.
  std::function<void()> OnListenerAdded;

  // Every change runs under the guard.
  void SetContent(const QString &Value) override;
  void Put(int Index, const QString &S) override;
  void PutObject(int Index, TObject *AObject) override;
  void Delete(int Index) override;
  void Clear() override;

protected:
  void InsertItem(int Index, const QString &S, TObject *AObject) override;
  int CountStatus(TqvkHookServerReason aStatus) const;

  std::shared_ptr<TqvkListenerGuard> FGuard;
  TqvkTCPOnStatus FDefaultOnStatus;
};
