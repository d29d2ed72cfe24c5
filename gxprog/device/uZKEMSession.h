#pragma once
// One TCP connection to a standalone terminal on its port 4370: the socket, a reader thread that
// cuts the byte stream into packets, and request/reply matching by reply number.
//
// The reader thread parts what arrives in two: event packets (command 500) go to the event sink
// at once, every other packet waits in a bounded queue for the request that carries its reply
// number. Requests run on the caller's thread, one at a time; every wait is bounded, its deadline
// on the clock the session is handed (its terminal control's: the program's). A stream that
// cannot be framed (wrong marker, impossible length) or a flood of unclaimed packets ends the
// connection: the terminal's bytes are never trusted to size a buffer.
#include "qvkClock.h"
#include "uZKEMProtocol.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class TZKEMSession {
public:
  using TEventSink = std::function<void(const ZKProto::TZKPacket &)>;
  using TClosedSink = std::function<void(const QString &aReason)>;
  using TLogSink = std::function<void(const QString &aLine)>;

  enum class TResult { Ok, Timeout, Lost };

  // Packets waiting for a request at most; more means the terminal sends what nobody asked for.
  static constexpr size_t MaxQueuedPackets = 4096;

  // aClock outlives the session.
  TZKEMSession(TqvkClock &aClock, TEventSink aOnEvent, TClosedSink aOnClosed, TLogSink aOnLog);
  ~TZKEMSession();
  TZKEMSession(const TZKEMSession &) = delete;
  TZKEMSession &operator=(const TZKEMSession &) = delete;

  // While the flag is set, a connection attempt or a wait for an answer ends within 50 ms as a
  // time-out and no request is sent (set from any thread: a cancelled operation does not wait for
  // its time-out). The connection stays; a late answer is dropped by its reply number.
  void SetAbortFlag(std::shared_ptr<const std::atomic<bool>> aFlag) { FAbort = std::move(aFlag); }
  // Connects within aTimeoutMs and starts the reader. False with vError when it cannot.
  bool Open(const QString &aHost, int aPort, int aTimeoutMs, QString &vError);
  // Ends the connection from our side: the closed sink is not called.
  void Close();
  // The connection stands (opened, and neither side has ended it).
  bool Alive() const { return FAlive.load(); }

  quint16 SessionId() const { return FSessionId; }
  void SetSessionId(quint16 aValue) { FSessionId = aValue; }

  // Sends one request with the next reply number and waits for the first packet that carries it.
  TResult Request(quint16 aCommand, const QByteArray &aData, ZKProto::TZKPacket &vReply, int aTimeoutMs);
  // Sends a request and waits for nothing (event acknowledgements).
  bool Send(quint16 aCommand, const QByteArray &aData, quint16 aReplyNumber);
  // The next packet of the same multi-packet answer (same reply number as the last request).
  TResult Next(ZKProto::TZKPacket &vPacket, int aTimeoutMs);
  quint16 LastReplyNumber() const { return FLastReply; }

  // Why the connection ended or the last wait failed.
  QString ErrorText() const;
  // The last wait was ended by the abort flag, not by its time-out.
  bool WaitCancelled() const;

private:
  void ReaderLoop();
  bool Aborted() const { return FAbort && FAbort->load(); }
  void Lost(const QString &aReason);
  bool SendAll(const QByteArray &aBytes, int aTimeoutMs);
  // Whole milliseconds left until aDeadlineNs on the clock (0: none).
  int RemainingMs(std::int64_t aDeadlineNs) const;
  // How long one poll toward aDeadlineNs may last: what is left, at most aLookMs (0: no bound), and
  // short enough that a moved manual clock is seen.
  int PollMs(std::int64_t aDeadlineNs, int aLookMs = 0) const;

  TqvkClock &FClock;
  TEventSink FOnEvent;
  TClosedSink FOnClosed;
  TLogSink FOnLog;

  int FFd = -1;
  std::thread FReader;
  std::atomic<bool> FAlive{false};
  std::atomic<bool> FClosing{false};

  mutable std::mutex FLock; // the queue and the error text
  std::condition_variable FArrived;
  std::deque<ZKProto::TZKPacket> FQueue;
  QString FError;

  std::shared_ptr<const std::atomic<bool>> FAbort;
  quint16 FSessionId = 0;
  quint16 FNextReply = 0;
  quint16 FLastReply = 0;
  int FSendTimeoutMs = 5000;
};
