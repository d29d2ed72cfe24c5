/*
 * Default behaviour for a transport: plain storage for address, ID and token, and neutral answers
 * that a subclass overrides where it can do better.
 */
#include "uZKTransport.h"

// ID is not stored; a subclass needing it keeps its own copy, as TZKStandaloneSDK does in
// FCreateID.
TZKTransport::TZKTransport(int ID, QObject *aParent) : QObject(aParent) { Q_UNUSED(ID); }

TZKTransport::~TZKTransport() = default;

// The flag is dropped, so aborting needs an override.
void TZKTransport::SetAbortFlag(std::shared_ptr<const std::atomic<bool>>) {}
void TZKTransport::SetPushSession(std::shared_ptr<TPushSessionState>) {}

void TZKTransport::SetServerAddress(const QString &Value) { FServerAddress = Value; }
QString TZKTransport::GetServerAddress() const { return FServerAddress; }
QString TZKTransport::GetBuildVersionParamName() const { return QString(); }
void TZKTransport::SetID(int Value) { FID = Value; }
int TZKTransport::GetID() const { return FID; }
void TZKTransport::SetToken(int Value) { FToken = Value; }
int TZKTransport::GetToken() const { return FToken; }
bool TZKTransport::Carries(TCarried) const { return true; }

bool TZKTransport::GetDeviceDataCount(const QString &TableName, const QString &Filter, const QString &Options,
                                      int &vCount) {
  // A negative count means failure yet still reaches vCount: -100 returns false, 0 returns true.
  vCount = SSR_GetDeviceDataCount(TableName, Filter, Options);
  return vCount >= 0;
}
QString TZKTransport::LastErrorText() const { return QString(); }
bool TZKTransport::LastCallUnanswered() const { return false; }
