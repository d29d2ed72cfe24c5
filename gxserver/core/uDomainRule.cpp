/*
 * Builds the path from a method through its shared first rule to the new rule, giving null at the
 * first step that fails.
 */
#include "uDomainRule.h"

#include "qvkHTTPServer.h"

TqvkTCPCompareItem *AddDomainRule(TqvkCustomHTTPServer *aServer, const char *aMethod, const QString &aRule, int aAction) {
  if (!aServer) return nullptr;
  TqvkTCPCompareItem *methodRule = aServer->MethodsList()->AddMethod(QLatin1String(aMethod));
  if (!methodRule) return nullptr;
  TqvkTCPCompareList *under = methodRule->List();
  // An existing first rule is reused, so several domains' rules become siblings under it.
  TqvkTCPCompareItem *root = under->Count() > 0 ? under->GetItem(0) : under->AddItem(QStringLiteral("/"), "0");
  return root ? root->List()->AddItem(aRule, QByteArray::number(aAction)) : nullptr;
}
