/*
 * Gives the client domain its base behaviour: the server pointer is taken only when non-null,
 * event handlers decline or do nothing, and one process-wide atomic pointer, set and tested here,
 * tells whether client logging is on.
 */
#include "uPushGatrix.h"

#include <atomic>

#include "qvkHTTPServer.h"

bool TGatrixDomain::SetServer(TqvkCustomHTTPServer *aServer) {
  if (!aServer) return false;
  FServer = aServer;
  return true;
}

bool TGatrixDomain::EventGET(TqvkTCPBlockSocket *, TqvkHTTPData *, int) { return false; }
bool TGatrixDomain::EventPOST(TqvkTCPBlockSocket *, TqvkHTTPData *, int) { return false; }
void TGatrixDomain::ServerStatusEvent(const QString &) {}
void TGatrixDomain::DeviceListStatus(TZKTecoPushDevice *) {}

namespace {
std::atomic<TqvkCustomLogger *> gLogger{nullptr};
}
void SetGatrixLogger(TqvkCustomLogger *aLogger) { gLogger = aLogger; }
bool IsGatrixLogging() { return gLogger.load() != nullptr; }
