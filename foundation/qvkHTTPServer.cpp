#include "qvkHTTPServer.h"

#include "qvkMemory.h"

namespace {
// How long what comes of a refused request is dropped before its connection closes.
constexpr int cDiscardMs = 1000;
} // namespace

QString TqvkHTTPCompareList::MethodNormalize(const QString &aMethod) {
  return aMethod.trimmed().toUpper() + QLatin1Char(' ');
}

TqvkTCPCompareItem *TqvkHTTPCompareList::AddMethod(const QString &aMethod) {
  const QString n = MethodNormalize(aMethod);
  return TqvkTCPCompareList::AddItem(quint32(n.size()), n, n.trimmed().toLatin1());
}

int TqvkHTTPCompareList::GetMethodIndex(const QString &aMethod) const {
  const QChar sep = ColumnSeparator();
  const QString needle = sep + MethodNormalize(aMethod) + sep;
  for (int i = 0; i < Count(); ++i)
    if (Get(i).contains(needle)) return i;
  return -1;
}

TqvkTCPCompareItem *TqvkHTTPCompareList::GetMethod(const QString &aMethod) const {
  return GetItem(GetMethodIndex(aMethod));
}

void TqvkHTTPCompareList::DeleteMethod(const QString &aMethod) {
  const int i = GetMethodIndex(aMethod);
  if (i >= 0) Delete(i);
}

TqvkTCPCompareItem *TqvkHTTPCompareList::AddItem(const QString &aMethod, quint32 aByteCount,
                                                 const QString &aRegExp, const QByteArray &aReaction) {
  if (aMethod.trimmed().isEmpty()) return nullptr;
  TqvkTCPCompareItem *method = AddMethod(aMethod);
  return method ? method->List()->AddItem(aByteCount, aRegExp, aReaction) : nullptr;
}

TqvkTCPCompareItem *TqvkHTTPCompareList::AddItem(const QString &aMethod, const QString &aRegExp,
                                                 const QByteArray &aReaction) {
  return AddItem(aMethod, quint32(aRegExp.size()), aRegExp, aReaction);
}

TqvkTCPCompareItem *TqvkHTTPCompareList::GetItem(const QString &aMethod, int aIndex) const {
  TqvkTCPCompareItem *method = GetMethod(aMethod);
  return method ? method->List()->GetItem(aIndex) : nullptr;
}

// ---------------------------------------------------------------------------------------------

bool TqvkHTTPActionChecker::HasHeader(const TqvkTCPData *aData) const {
  const TqvkHTTPData *d = aData == FData ? HTTPData() : dynamic_cast<const TqvkHTTPData *>(aData);
  return d && d->Header();
}

TqvkHTTPData *TqvkHTTPActionChecker::HTTPData() const {
  // The walk's data and root stay the same through one walk: each is looked at once.
  if (FCastData != FData) {
    FCastData = FData;
    FHTTPData = dynamic_cast<TqvkHTTPData *>(FData);
  }
  return FHTTPData;
}

bool TqvkHTTPActionChecker::MethodLevel() const {
  if (FCastParent != FParentList) {
    FCastParent = FParentList;
    FParentIsMethods = dynamic_cast<const TqvkHTTPCompareList *>(FParentList) != nullptr;
  }
  return FParentIsMethods;
}

bool TqvkHTTPActionChecker::CheckItem(const TqvkTCPCompareItem *aItem, const TqvkTCPRule &aRule,
                                      TListState &vState) {
  const bool hasHeader = HasHeader(FData);
  const char *window = nullptr;
  qint64 len = 0;
  QByteArray uri;
  if (hasHeader) {
    auto *request = static_cast<TqvkHTTPData *>(FData)->Request();
    uri = request ? request->GetURI() : QByteArray();
    // The read count is a 1-based character position in the URI.
    if (uri.size() < vState.ReadCount) {
      FStop = true;
      return false;
    }
    if (vState.Position < 0) vState.Position = 0;
    len = std::min<qint64>(aRule.ByteCount, uri.size() - vState.Position);
    window = uri.constData() + vState.Position;
  } else {
    if (!ReadBytes(aRule.ByteCount, vState)) {
      FStop = true;
      return false;
    }
    const qint64 pos = vState.Position < 0 ? 0 : vState.Position;
    len = std::min<qint64>(aRule.ByteCount, FData->Size() - pos);
    window = FData->Memory() + pos;
  }
  if (len <= 0 || !aRule.Match(window, len)) return false;

  if (!MethodLevel()) {
    if (DoAction(aRule.Action)) return true;
    CheckSubList(aItem, aRule.Action, TListState{0, -1});
    return true;
  }
  QByteArray action = aRule.Action;
  if (hasHeader) {
    if (DoAction(action)) return true;
    vState.ReadCount += aRule.ByteCount;
  } else {
    // The rule is a method: the rest of the head is read and the URI rules take over from its
    // first character. The method's own action never fires.
    TqvkHTTPData *data = HTTPData();
    if (!data || !data->WriteHeader(FSocket, FTimeout)) {
      FStop = true;
      return false;
    }
    vState.ReadCount = 1;
    vState.Position = 0;
    action.clear();
  }
  CheckSubList(aItem, action, TListState{vState.ReadCount, vState.ReadCount - 1});
  return true;
}

// ---------------------------------------------------------------------------------------------

TqvkCustomHTTPServer::TqvkCustomHTTPServer(TqvkClock &aClock, const TqvkTCPReactorOptions &aReactorOptions)
    : TqvkCustomTCPServer(aClock, aReactorOptions), FMethodsList(std::make_unique<TqvkHTTPCompareList>()) {
  for (const char *m : {"GET", "POST", "HEAD", "OPTIONS", "PUT", "PATCH", "DELETE", "TRACE", "CONNECT"})
    FMethodsList->AddMethod(QLatin1String(m));
}

TqvkCustomHTTPServer::~TqvkCustomHTTPServer() {
  // Exchangers call this class's hooks: they all end before this part of the object goes.
  Shutdown();
}

void TqvkCustomHTTPServer::FreeLists() {
  std::lock_guard<TqvkListenerGuard> g(*FGuard);
  TqvkCustomTCPServer::FreeLists();
  FMethodsList.reset();
}

void TqvkCustomHTTPServer::SetBodyLimit(const QByteArray &aPrefix, qint64 aMax) {
  std::lock_guard<std::mutex> g(FBodyLimitsLock);
  std::erase_if(FBodyLimits, [&aPrefix](const auto &aLimit) { return aLimit.first == aPrefix; });
  if (aMax > 0) FBodyLimits.emplace_back(aPrefix, aMax);
}

qint64 TqvkCustomHTTPServer::BodyLimitFor(QByteArrayView aTarget) const {
  std::lock_guard<std::mutex> g(FBodyLimitsLock);
  qsizetype best = -1;
  qint64 limit = MaxBodySize();
  for (const auto &[prefix, max] : FBodyLimits)
    if (prefix.size() > best && aTarget.startsWith(prefix)) {
      best = prefix.size();
      limit = max;
    }
  return limit;
}

namespace {
bool StartsWithOneOf(QByteArrayView aRequestLine, const std::shared_ptr<const QList<QByteArray>> &aPrefixes) {
  if (!aPrefixes) return false;
  for (const QByteArray &p : *aPrefixes)
    if (aRequestLine.startsWith(p)) return true;
  return false;
}
} // namespace

void TqvkCustomHTTPServer::SetLightRequests(const QList<QByteArray> &aPrefixes) {
  std::atomic_store(&FLightRequests, std::make_shared<const QList<QByteArray>>(aPrefixes));
}

bool TqvkCustomHTTPServer::IsLightRequest(QByteArrayView aRequestLine) const {
  if (!StartsWithOneOf(aRequestLine, std::atomic_load(&FLightRequests))) return false;
  const std::shared_ptr<const TLightCheck> check = std::atomic_load(&FLightCheck);
  return !check || !*check || (*check)(aRequestLine);
}

void TqvkCustomHTTPServer::SetLightCheck(TLightCheck aCheck) {
  std::atomic_store(&FLightCheck, std::make_shared<const TLightCheck>(std::move(aCheck)));
}

void TqvkCustomHTTPServer::SetUrgentRequests(const QList<QByteArray> &aPrefixes) {
  std::atomic_store(&FUrgentRequests, std::make_shared<const QList<QByteArray>>(aPrefixes));
}

bool TqvkCustomHTTPServer::IsUrgentRequest(QByteArrayView aRequestLine) const {
  return StartsWithOneOf(aRequestLine, std::atomic_load(&FUrgentRequests));
}

void TqvkCustomHTTPServer::SetBoundedRequests(const QList<QByteArray> &aPrefixes) {
  std::atomic_store(&FBoundedRequests, std::make_shared<const QList<QByteArray>>(aPrefixes));
}

bool TqvkCustomHTTPServer::IsBoundedRequest(QByteArrayView aRequestLine) const {
  return StartsWithOneOf(aRequestLine, std::atomic_load(&FBoundedRequests));
}

void TqvkCustomHTTPServer::SetRecordRequests(const QList<QByteArray> &aPrefixes) {
  std::atomic_store(&FRecordRequests, std::make_shared<const QList<QByteArray>>(aPrefixes));
}

bool TqvkCustomHTTPServer::IsRecordRequest(QByteArrayView aRequestLine) const {
  return StartsWithOneOf(aRequestLine, std::atomic_load(&FRecordRequests));
}

namespace {
std::atomic<qint64> gRecordRequestsRefused{0};
} // namespace

void TqvkCustomHTTPServer::SetRecordKeepCheck(TRequestCheck aKeep) {
  std::atomic_store(&FRecordKeep, aKeep ? std::make_shared<const TRequestCheck>(std::move(aKeep)) : nullptr);
}

bool TqvkCustomHTTPServer::RefusesRecordRequest(QByteArrayView aRequestLine) const {
  const qint64 max = FMaxRecordBacklog.load();
  if (max <= 0 || RecordBacklog() < max || !IsRecordRequest(aRequestLine)) return false;
  const std::shared_ptr<const TRequestCheck> keep = std::atomic_load(&FRecordKeep);
  return !(keep && (*keep)(aRequestLine));
}

qint64 TqvkCustomHTTPServer::RecordRequestsRefused() { return gRecordRequestsRefused.load(); }

std::shared_ptr<const TqvkTCPCompareList> TqvkCustomHTTPServer::MethodsSnapshot() {
  return FMethodsSnapshot.Get(*FMethodsList);
}

void TqvkCustomHTTPServer::RefreshSnapshots() {
  TqvkCustomTCPServer::RefreshSnapshots();
  MethodsSnapshot();
}

void TqvkCustomHTTPServer::DoSocketStatus(TqvkTCPBlockSocket *Sender, TqvkHookServerReason Reason,
                                          const QString &Value) {
  TqvkCustomTCPServer::DoSocketStatus(Sender, Reason, Value);
}

bool TqvkCustomHTTPServer::DoAction(TqvkTCPBlockSocket *Sender, TqvkTCPData *Data,
                                    const QByteArray &Action) {
  return TqvkCustomTCPServer::DoAction(Sender, Data, Action);
}

bool TqvkCustomHTTPServer::DoNoAction(TqvkTCPBlockSocket *Sender, TqvkTCPData *Data) {
  return TqvkCustomTCPServer::DoNoAction(Sender, Data);
}

void TqvkCustomHTTPServer::ExchangeDone() { TqvkCustomTCPServer::ExchangeDone(); }

TqvkTCPExchanger *TqvkCustomHTTPServer::NewExchanger(int aSocket, const QString &aTag, TCustomSSL *aSSL) {
  return new TqvkHTTPExchanger(aSocket, this, aTag, aSSL);
}

bool TqvkCustomHTTPServer::DoHTTPAction(TqvkTCPBlockSocket *Sender, TqvkTCPData *Data,
                                        const QByteArray &Action) {
  auto *data = dynamic_cast<TqvkHTTPData *>(Data);
  TqvkHTTPClientHeader *request = data ? data->Request() : nullptr;
  if (!request) return false;
  const QByteArray method = request->Method();
  const TqvkHTTPOnAction *event = &OnOtherAction;
  if (method == "GET")
    event = &OnGETAction;
  else if (method == "POST")
    event = &OnPOSTAction;
  else if (method == "HEAD")
    event = &OnHEADAction;
  else if (method == "OPTIONS")
    event = &OnOPTIONSAction;
  else if (method == "PUT")
    event = &OnPUTAction;
  else if (method == "PATCH")
    event = &OnPATCHAction;
  else if (method == "TRACE")
    event = &OnTRACEAction;
  else if (method == "CONNECT")
    event = &OnCONNECTAction;
  return *event ? (*event)(Sender, data, Action) : false;
}

// ---------------------------------------------------------------------------------------------

TqvkHTTPExchanger::TqvkHTTPExchanger(int aSocket, TqvkCustomHTTPServer *aServer, const QString &aTag,
                                     TCustomSSL *aSSL)
    : TqvkTCPExchanger(aSocket, aServer, aTag, aSSL), FHTTPServer(aServer) {
  FMethodsList = aServer->MethodsSnapshot();
  FSocket->HeartbeatRate = 0;
  FSocket->SetOutputRoom(aServer->AnswersRoom(), aServer->Clock());
  auto data = std::make_unique<TqvkHTTPData>();
  data->SetMaxSize(aServer->MaxBodySize());
  TqvkHTTPHeadLimits limits;
  limits.MaxLineSize = aServer->MaxHeaderLineSize();
  limits.MaxHeaderSize = aServer->MaxHeaderSize();
  data->SetHeadLimits(limits);
  FData = std::move(data);
  FHeadScanner = TqvkHTTPHeadScanner(limits);
  FMaxBodySize = aServer->MaxBodySize();
  FStarted = aServer->Clock().Monotonic();
  FHeadTimeout = aServer->HeadTimeout();
  FMinBodyRate = aServer->MinBodyRate();
}

void TqvkHTTPExchanger::Finish() {
  // Here and not later: past the base's Finish the server may be gone.
  LetGoOfRequest();
  TqvkTCPExchanger::Finish();
}

void TqvkHTTPExchanger::LetGoOfRequest() {
  // The request's bytes go before the room its head and body held is given back: memory given
  // back to the system after a peak includes them.
  FData->Clear();
  FSocket->Consume(FSocket->Buffered().size());
  FHeadScanner.Reset();
  if (FHeadRoom > 0) FHTTPServer->GiveHeadRoom(std::exchange(FHeadRoom, 0));
  if (FBodyRoom > 0) FHTTPServer->GiveBodyRoom(std::exchange(FBodyRoom, 0));
}

int TqvkHTTPExchanger::LingerMs() const {
  // A refused request is answered while its sender may still be sending it (a head cut short by
  // the time-out, a body the server has no room for or cannot read): what comes after the reply is
  // dropped, for up to cDiscardMs, until the sender ends its side.
  return HTTPData()->RefusedWithReply() ? cDiscardMs : 0;
}

bool TqvkHTTPExchanger::HoldHead(const QByteArray &aBytes) const {
  // What the head holds: the bytes received (as allocated) and the lines scanned from them.
  const qint64 held = qint64(aBytes.capacity()) + FHeadScanner.FrameSize();
  const qint64 want = std::max<qint64>(0, held - TqvkCustomHTTPServer::cSmallHead);
  if (want <= FHeadRoom) return true;
  if (!FHTTPServer->TakeHeadRoom(want - FHeadRoom, FHeadRoom)) return false;
  FHeadRoom = want;
  return true;
}

bool TqvkHTTPExchanger::RequestComplete() const {
  const TqvkClock::TTimePoint readingAt = std::exchange(FReadingAt, TqvkClock::TTimePoint::min());
  if (FRefusedHead) return true;
  const QByteArray &bytes = FSocket->Buffered();
  const TqvkHTTPHeadState st = FHeadScanner.Feed(bytes);
  if (st == TqvkHTTPHeadState::hsTooLarge) return true;
  // A head that would take the heads under way beyond their bound is not read further: the
  // request is complete as it is, and answered 503.
  if (FBodyLength < 0 && !HoldHead(bytes)) {
    FRefusedHead = true;
    return true;
  }
  if (st == TqvkHTTPHeadState::hsIncomplete) return false;
  if (FBodyLength < 0) {
    FBodyLength = 0;
    FHeadDone = readingAt != TqvkClock::TTimePoint::min() ? readingAt : FHTTPServer->Clock().Monotonic();
    const QList<QByteArray> &lines = FHeadScanner.Lines();
    // The route's own body limit, from the request line's target.
    if (!lines.isEmpty()) {
      const QByteArray &first = lines.first();
      const qsizetype from = first.indexOf(' ');
      const qsizetype to = from < 0 ? -1 : first.indexOf(' ', from + 1);
      const QByteArrayView target = from < 0 ? QByteArrayView()
                                              : QByteArrayView(first).sliced(from + 1, (to < 0 ? first.size() : to) - from - 1);
      FMaxBodySize = FHTTPServer->BodyLimitFor(target);
      FData->SetMaxSize(FMaxBodySize);
    }
    bool coded = false;
    for (qsizetype i = 1; i < lines.size() && !coded; ++i) {
      // A body in another coding is refused as soon as its head is read (see WriteHeader).
      static constexpr char cCoding[] = "transfer-encoding:";
      const QByteArray &line = lines[i];
      coded = line.size() >= qsizetype(sizeof cCoding - 1) && qstrnicmp(line.constData(), cCoding, sizeof cCoding - 1) == 0;
    }
    // A length beyond the limit is refused by the exchange, and so is framing that cannot be
    // trusted: nothing of either is read ahead.
    const TqvkContentLength length = coded ? TqvkContentLength{} : qvkContentLength(lines);
    if (length.State == TqvkContentLength::clValid && length.Value > 0 && (FMaxBodySize <= 0 || length.Value <= FMaxBodySize)) {
      // A body that finds no room among those under way is not read: the request is complete with
      // its head, and answered 503.
      if (FHTTPServer->TakeBodyRoom(length.Value)) {
        FBodyRoom = length.Value;
        FBodyLength = length.Value;
      } else
        FRefusedBody = length.Value;
    }
  }
  return bytes.size() >= FHeadScanner.FrameSize() + FBodyLength;
}

TqvkClock::TTimePoint TqvkHTTPExchanger::RequestDeadline() const {
  using namespace std::chrono;
  if (FHeadTimeout <= 0) return TqvkClock::TTimePoint::max();
  if (FHeadScanner.State() != TqvkHTTPHeadState::hsComplete || FBodyLength < 0)
    return FStarted + milliseconds(FHeadTimeout);
  if (FMinBodyRate <= 0 || FBodyLength == 0) return TqvkClock::TTimePoint::max();
  return FHeadDone + milliseconds(FHeadTimeout) + milliseconds(FBodyLength * 1000 / FMinBodyRate);
}

const QByteArray *TqvkHTTPExchanger::WholeHeadRequestLine() const {
  // Only a whole head counts: RequestComplete also ends heads that are too large.
  if (FBodyLength < 0) return nullptr;
  const QList<QByteArray> &lines = FHeadScanner.Lines();
  return lines.isEmpty() ? nullptr : &lines.first();
}

bool TqvkHTTPExchanger::IsLight() const {
  // A refused head or body is answered from memory at once; what more comes of it is dropped
  // after the reply without a thread (LingerMs).
  if (FRefusedHead || FRefusedBody > 0) return true;
  const QByteArray *line = WholeHeadRequestLine();
  if (!line) return false;
  // A record request refused for the queue in front of it is answered at once, from memory: it
  // never joins that queue.
  if (FRefusedRecords || FHTTPServer->RefusesRecordRequest(*line)) return FRefusedRecords = true;
  return FHTTPServer->IsLightRequest(*line);
}

bool TqvkHTTPExchanger::IsUrgent() const {
  const QByteArray *line = WholeHeadRequestLine();
  return line && FHTTPServer->IsUrgentRequest(*line);
}

bool TqvkHTTPExchanger::IsBounded() const {
  const QByteArray *line = WholeHeadRequestLine();
  return line && FHTTPServer->IsBoundedRequest(*line);
}

bool TqvkHTTPExchanger::CarriesRecords() const {
  const QByteArray *line = WholeHeadRequestLine();
  return line && FHTTPServer->IsRecordRequest(*line);
}

qsizetype TqvkHTTPExchanger::ReadAhead() const {
  if (FHeadScanner.State() != TqvkHTTPHeadState::hsComplete)
    return FHeadScanner.FrameSize() + 64 * 1024;
  return FHeadScanner.FrameSize() + std::max<qint64>(FBodyLength, 0) + 1;
}

void TqvkHTTPExchanger::Exchange() {
  if (FRefusedHead) {
    // Nothing of it is kept; the sender tries again later. What it still sends is dropped after
    // the reply, without a thread (LingerMs), so that the reply is not lost to a reset when the
    // connection closes over bytes nobody read; its room goes back now, not after that.
    const qsizetype held = FSocket->Buffered().size();
    LetGoOfRequest();
    HTTPData()->Refuse(FSocket.get(),
                       QStringLiteral("a request head of %1 bytes so far beside %2 bytes of heads under way, bound %3")
                           .arg(held)
                           .arg(FHTTPServer->HeadsInFlight())
                           .arg(FHTTPServer->MaxHeadsInFlight()),
                       "503 Service Unavailable", "Retry-After: 5\r\n");
    return;
  }
  if (FRefusedRecords) {
    // Nothing of it is stored; the sender keeps its records and sends them again. Not logged one
    // by one: under such a rush thousands come a second (the server reports how many at its end).
    gRecordRequestsRefused.fetch_add(1, std::memory_order_relaxed);
    FSocket->SendString(QByteArrayLiteral("HTTP/1.1 503 Service Unavailable\r\nRetry-After: 5\r\nContent-Length: 0\r\n"
                                          "Connection: close\r\n\r\n"));
    return;
  }
  if (FRefusedBody > 0) {
    // Refused before anything of the body was kept; the sender tries again later.
    HTTPData()->Refuse(FSocket.get(),
                       QStringLiteral("a body of %1 bytes beside %2 bytes of bodies under way, bound %3")
                           .arg(FRefusedBody)
                           .arg(FHTTPServer->BodiesInFlight())
                           .arg(FHTTPServer->MaxBodiesInFlight()),
                       "503 Service Unavailable", "Retry-After: 5\r\n");
    // What came of the body is not kept; the rest is dropped as it comes while the connection
    // lingers (LingerMs), so that the reply is not lost to a reset.
    LetGoOfRequest();
    return;
  }
  FData->Clear();
  HTTPData()->SetScannedHead(&FHeadScanner);
  TqvkCustomHTTPServer *server = FHTTPServer;
  const TqvkTCPOnAction httpAction = [server](TqvkTCPBlockSocket *s, TqvkTCPData *d, const QByteArray &a) {
    return server->DoHTTPAction(s, d, a);
  };
  TqvkHTTPActionChecker uriChecker;
  if (uriChecker.Check(FSocket.get(), FData.get(), server->Bubble(), server->FirstCoincidence(),
                       FMethodsList.get(), FMethodsList.get(), 0, -1, httpAction, FTimeout))
    return;
  // A refused request gets nothing more: no other rule, no reply.
  if (FData->TooLarge()) return;
  // No method matched: the raw rules over the bytes already taken.
  RawExchange(FData->Size(), 0);
}
