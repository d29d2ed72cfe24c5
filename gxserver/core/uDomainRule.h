#pragma once
// The path rules the server's domains ("iclock" of the terminals, "gatrix" of the clients) hang
// under the HTTP server's methods.
#include <QString>

class TqvkCustomHTTPServer;
class TqvkTCPCompareItem;
// A domain's path rule under the shared first rule of aMethod (that rule, "/" with action 0, is
// made by whichever domain finds the method without one). None when a rule cannot be made.
TqvkTCPCompareItem *AddDomainRule(TqvkCustomHTTPServer *aServer, const char *aMethod, const QString &aRule, int aAction);
