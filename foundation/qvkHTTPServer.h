#pragma once
// The HTTP server: the TCP server with a routing tree that starts with one rule per HTTP method
// ("GET " and so on), the URI rules under each method, and one event per method for a matched
// request. Each connection carries exactly one request; nothing after it is read.
#include <QByteArray>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "qvkHTTPMessages.h"
#include "qvkMemory.h"
#include "qvkTCPServer.h"

using TqvkHTTPOnAction =
    std::function<bool(TqvkTCPBlockSocket *Sender, TqvkHTTPData *Data, const QByteArray &Action)>;

// The method list: each method is a rule "<METHOD> " whose action is the method; its URI rules
// are in that rule's sub-list.
class TqvkHTTPCompareList : public TqvkTCPCompareList {
  Q_OBJECT
public:
  explicit TqvkHTTPCompareList(QObject *aParent = nullptr) : TqvkTCPCompareList(aParent) {}

  // The trimmed method in upper case plus one blank.
  static QString MethodNormalize(const QString &aMethod);
  TqvkTCPCompareItem *AddMethod(const QString &aMethod);
  int GetMethodIndex(const QString &aMethod) const;
  TqvkTCPCompareItem *GetMethod(const QString &aMethod) const;
  void DeleteMethod(const QString &aMethod);

  using TqvkTCPCompareList::AddItem;
  using TqvkTCPCompareList::GetItem;
  // A URI rule under aMethod (the method rule is made when missing); none for an empty method.
  TqvkTCPCompareItem *AddItem(const QString &aMethod, quint32 aByteCount, const QString &aRegExp,
                              const QByteArray &aReaction);
  // Byte count = the expression's length.
  TqvkTCPCompareItem *AddItem(const QString &aMethod, const QString &aRegExp, const QByteArray &aReaction);
  TqvkTCPCompareItem *GetItem(const QString &aMethod, int aIndex) const;

protected:
  std::unique_ptr<TqvkTCPCompareList> NewList() const override {
    return std::make_unique<TqvkHTTPCompareList>();
  }
};

// The walk over the URI of a request whose head has been read (see the routing rules).
class TqvkHTTPActionChecker : public TqvkTCPActionChecker {
protected:
  bool CheckItem(const TqvkTCPCompareItem *aItem, const TqvkTCPRule &aRule, TListState &vState) override;
  virtual bool HasHeader(const TqvkTCPData *aData) const;
  // The walk's data as HTTP data (none when it is not), and whether its root is a method list.
  TqvkHTTPData *HTTPData() const;
  bool MethodLevel() const;

private:
  mutable const TqvkTCPData *FCastData = nullptr;
  mutable TqvkHTTPData *FHTTPData = nullptr;
  mutable const TqvkTCPCompareList *FCastParent = nullptr;
  mutable bool FParentIsMethods = false;
};

class TqvkHTTPExchanger;

class TqvkCustomHTTPServer : public TqvkCustomTCPServer {
  Q_OBJECT
public:
  explicit TqvkCustomHTTPServer(TqvkClock &aClock, const TqvkTCPReactorOptions &aReactorOptions = TqvkTCPReactorOptions());
  ~TqvkCustomHTTPServer() override;

  TqvkHTTPCompareList *MethodsList() const { return FMethodsList.get(); }

  TqvkHTTPOnAction OnGETAction;
  TqvkHTTPOnAction OnPOSTAction;
  TqvkHTTPOnAction OnHEADAction;
  TqvkHTTPOnAction OnOPTIONSAction;
  TqvkHTTPOnAction OnPUTAction;
  TqvkHTTPOnAction OnPATCHAction;
  TqvkHTTPOnAction OnTRACEAction;
  TqvkHTTPOnAction OnCONNECTAction;
  TqvkHTTPOnAction OnOtherAction;

  void DoSocketStatus(TqvkTCPBlockSocket *Sender, TqvkHookServerReason Reason,
                      const QString &Value) override;
  bool DoAction(TqvkTCPBlockSocket *Sender, TqvkTCPData *Data, const QByteArray &Action) override;
  bool DoNoAction(TqvkTCPBlockSocket *Sender, TqvkTCPData *Data) override;
  void ExchangeDone() override;
  TqvkTCPExchanger *NewExchanger(int aSocket, const QString &aTag, TCustomSSL *aSSL) override;
  bool OneReplyPerConnection() const override { return true; }
  // The callback of every matched URI rule: the event of the request's method.
  virtual bool DoHTTPAction(TqvkTCPBlockSocket *Sender, TqvkTCPData *Data, const QByteArray &Action);

  std::shared_ptr<const TqvkTCPCompareList> MethodsSnapshot();

  // Body limits by route: a request whose target starts with aPrefix carries at most aMax bytes
  // (the longest matching prefix counts; 0 or less removes the route's limit); any other request
  // MaxBodySize.
  void SetBodyLimit(const QByteArray &aPrefix, qint64 aMax);
  qint64 BodyLimitFor(QByteArrayView aTarget) const;
  // Requests whose request line starts with one of these ("GET /path?") are light: answered at
  // once from memory (see LightExchangeThreads). Set before the first listener starts.
  void SetLightRequests(const QList<QByteArray> &aPrefixes);
  bool IsLightRequest(QByteArrayView aRequestLine) const;
  // A second look at a request whose line matched a light prefix: false makes it heavy (its
  // answer needs more than memory this time). None: every match is light. Set before the first
  // listener starts; it outlives the listeners.
  using TLightCheck = std::function<bool(QByteArrayView aRequestLine)>;
  void SetLightCheck(TLightCheck aCheck);
  // Heavy requests whose request line starts with one of these go ahead of the other heavy
  // requests waiting for a thread (answers that a waiting party's next step depends on). Set
  // before the first listener starts.
  void SetUrgentRequests(const QList<QByteArray> &aPrefixes);
  bool IsUrgentRequest(QByteArrayView aRequestLine) const;
  // Heavy requests of the bounded lane (see TqvkReactorConnection::IsBounded): they never take
  // the last kept heavy threads. Set before the first listener starts.
  void SetBoundedRequests(const QList<QByteArray> &aPrefixes);
  bool IsBoundedRequest(QByteArrayView aRequestLine) const;
  // Requests that carry records, counted apart among those waiting (TqvkTCPReactor::RecordBacklog).
  void SetRecordRequests(const QList<QByteArray> &aPrefixes);
  bool IsRecordRequest(QByteArrayView aRequestLine) const;
  // Record requests waiting for a thread at most (0: no bound). A record request that comes while
  // that many wait is answered 503 with Retry-After at once, from memory, and nothing of it is
  // stored: its sender keeps the records and sends them with its next upload, together with those
  // made meanwhile. The queue of uploads, and with it the wait of every upload and of the sender's
  // next poll behind it, then stays short however many terminals send at once, and the server's
  // time goes to fewer, larger uploads instead of a queue that outgrows the senders' patience.
  void SetMaxRecordBacklog(qint64 aMax) { FMaxRecordBacklog = std::max<qint64>(0, aMax); }
  qint64 MaxRecordBacklog() const { return FMaxRecordBacklog.load(); }
  // Record requests aKeep takes (a terminal in its start-up, whose sequence waits for its
  // uploads) are never refused. Set before the first listener starts; it outlives the listeners.
  using TRequestCheck = std::function<bool(QByteArrayView aRequestLine)>;
  void SetRecordKeepCheck(TRequestCheck aKeep);
  // Whether a record request with aRequestLine is refused now (see SetMaxRecordBacklog).
  bool RefusesRecordRequest(QByteArrayView aRequestLine) const;
  // Record requests refused so far in this process.
  static qint64 RecordRequestsRefused();

  // Request bodies under way: the bytes all requests being read or served may hold together (0:
  // no bound). A request whose announced body would take them beyond is answered 503 as soon as
  // its head is in, and nothing of its body is kept: its sender tries again later. Small bodies
  // (no more than cSmallBody, read with their head anyway) and a body that finds nothing else
  // under way are always taken, so that the bound never keeps one request out for good. Once the
  // bodies under way are all done after a peak of TqvkMemoryRoom::cReleaseAfter bytes or more, the
  // memory they took is given back to the system.
  void SetMaxBodiesInFlight(qint64 aMax) { FBodies.SetMax(aMax); }
  qint64 MaxBodiesInFlight() const { return FBodies.Max(); }
  qint64 BodiesInFlight() const { return FBodies.InUse(); }
  static constexpr qint64 cSmallBody = 64 * 1024;
  // Counts aBytes of a body under way; false (nothing counted) when they do not fit.
  bool TakeBodyRoom(qint64 aBytes) { return FBodies.Take(aBytes, 0, cSmallBody); }
  void GiveBodyRoom(qint64 aBytes) { FBodies.Give(aBytes); }
  // Request heads under way, the same way (0: no bound): what the bytes of every head still
  // being read hold beyond cSmallHead each (a usual head is far smaller), the lines scanned from
  // them included. A head that grows beyond the bound is answered 503 with Retry-After and its
  // connection closed; one that finds nothing else under way is always taken. Each head is
  // bounded on its own as well (MaxHeaderSize).
  void SetMaxHeadsInFlight(qint64 aMax) { FHeads.SetMax(aMax); }
  qint64 MaxHeadsInFlight() const { return FHeads.Max(); }
  qint64 HeadsInFlight() const { return FHeads.InUse(); }
  static constexpr qint64 cSmallHead = 16 * 1024;
  bool TakeHeadRoom(qint64 aBytes, qint64 aHeld) { return FHeads.Take(aBytes, aHeld); }
  void GiveHeadRoom(qint64 aBytes) { FHeads.Give(aBytes); }
  // Answers under way (0: no bound): the bytes of replies that their peers have not taken yet and
  // that are kept to be sent when they can be, all connections together. A reply that finds no
  // room is sent in place by the thread that made it, waiting for its peer (up to the send
  // time-out), so a peer that reads gets every reply whole while one that does not read keeps no
  // more than that thread's own bytes; one that finds nothing else kept is always kept. A peer
  // that takes nothing for the send time-out is cut off and its reply dropped. Once the kept
  // replies are all gone after a peak of TqvkMemoryRoom::cReleaseAfter bytes or more, the memory
  // goes back to the system.
  void SetMaxAnswersInFlight(qint64 aMax) { FAnswers.SetMax(aMax); }
  qint64 MaxAnswersInFlight() const { return FAnswers.Max(); }
  TqvkMemoryRoom *AnswersRoom() { return &FAnswers; }

protected:
  void FreeLists() override;
  void RefreshSnapshots() override;

  std::unique_ptr<TqvkHTTPCompareList> FMethodsList;
  TqvkRulesSnapshot FMethodsSnapshot;
  mutable std::mutex FBodyLimitsLock;
  std::vector<std::pair<QByteArray, qint64>> FBodyLimits;
  std::shared_ptr<const QList<QByteArray>> FLightRequests;
  std::shared_ptr<const TLightCheck> FLightCheck;
  std::shared_ptr<const QList<QByteArray>> FUrgentRequests;
  std::shared_ptr<const QList<QByteArray>> FBoundedRequests;
  std::shared_ptr<const QList<QByteArray>> FRecordRequests;
  std::atomic<qint64> FMaxRecordBacklog{0};
  std::shared_ptr<const TRequestCheck> FRecordKeep;
  TqvkMemoryRoom FBodies;
  TqvkMemoryRoom FHeads;
  TqvkMemoryRoom FAnswers;
};

class TqvkHTTPExchanger : public TqvkTCPExchanger {
  Q_OBJECT
public:
  TqvkHTTPExchanger(int aSocket, TqvkCustomHTTPServer *aServer, const QString &aTag, TCustomSSL *aSSL);
  // Gives back the room its body took among the bodies under way, its bytes dropped first.
  void Finish() override;

  TqvkHTTPData *HTTPData() const { return static_cast<TqvkHTTPData *>(FData.get()); }

  // A whole head and, when it announces one within the limits, its whole body; a head beyond the
  // limits is complete too (the exchange refuses it).
  bool RequestComplete() const override;
  bool ReadsFromMemory() const override { return true; }
  qsizetype ReadAhead() const override;
  // The request line starts with one of the server's light request prefixes.
  bool IsLight() const override;
  // The request line starts with one of the server's urgent / bounded / record request prefixes.
  bool IsUrgent() const override;
  bool IsBounded() const override;
  bool CarriesRecords() const override;
  // The head within the server's HeadTimeout of the connection's start; then the body within
  // HeadTimeout plus its length at MinBodyRate.
  TqvkClock::TTimePoint RequestDeadline() const override;
  void SetAcceptedAt(TqvkClock::TTimePoint aWhen) override { FStarted = aWhen; }
  // The body's time runs from the read that completed the head: from when it began.
  void SetReadingAt(TqvkClock::TTimePoint aWhen) override { FReadingAt = aWhen; }
  // A refused request's connection lingers after its reply (see the reactor's LingerMs).
  int LingerMs() const override;

protected:
  void Exchange() override;

  TqvkCustomHTTPServer *FHTTPServer = nullptr;
  std::shared_ptr<const TqvkTCPCompareList> FMethodsList;

private:
  // The request line of a head that has arrived whole (one within the limits), else null.
  const QByteArray *WholeHeadRequestLine() const;
  // How far the request has arrived: the head as scanned so far, the body length it announces.
  mutable TqvkHTTPHeadScanner FHeadScanner;
  mutable qint64 FBodyLength = -1;
  mutable qint64 FMaxBodySize = 0;
  // The room its body holds among the server's bodies under way; the announced length of a body
  // that found none (answered 503, never kept).
  mutable qint64 FBodyRoom = 0;
  mutable qint64 FRefusedBody = 0;
  // The room its head holds among the server's heads under way; whether it found none (answered
  // 503 at once).
  mutable qint64 FHeadRoom = 0;
  mutable bool FRefusedHead = false;
  // A record request refused while too many wait (answered 503 at once).
  mutable bool FRefusedRecords = false;
  // Drops the request's bytes and gives back the room they held.
  void LetGoOfRequest();
  // Takes room for what the head holds now; false when it found none.
  bool HoldHead(const QByteArray &aBytes) const;
  TqvkClock::TTimePoint FStarted;
  mutable TqvkClock::TTimePoint FHeadDone;
  // Set by the reactor before its read; the RequestComplete after it uses it up (min: none).
  mutable TqvkClock::TTimePoint FReadingAt = TqvkClock::TTimePoint::min();
  int FHeadTimeout = 0;
  int FMinBodyRate = 0;
};
