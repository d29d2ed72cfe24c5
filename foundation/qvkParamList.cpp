/*
 * Matches waiting command-line parameters against rules and hands them to the rules' handlers. The
 * inherited lines hold the rules, each with its handler as an owned object, while FParams holds
 * the parameters still waiting. Loading refills FParams; Exec then walks the rules, and ExecRule
 * removes each parameter its handler accepts. A later rule sees only what earlier ones left, so
 * rule order decides between overlapping prefixes.
 */
#include "qvkParamList.h"

#include <QCoreApplication>

namespace {
const QChar KRuleSeparator(0x0001);
}

TqvkParamList::TqvkParamList(QObject *aParent) : TqvkCustomStrings(aParent) {
  SetNameValueSeparator(KRuleSeparator);
  SetOwnsObjects(true);
  LoadParams();
}

TqvkParamList::TqvkParamList(const QStringList &aParams, QObject *aParent)
    : TqvkCustomStrings(aParent) {
  SetNameValueSeparator(KRuleSeparator);
  SetOwnsObjects(true);
  LoadParams(aParams);
}

void TqvkParamList::LoadParams() {
  QStringList params;
  if (QCoreApplication::instance()) params = QCoreApplication::arguments().mid(1);
  LoadParams(params);
}

void TqvkParamList::LoadParams(const QStringList &aParams) {
  FExecCount = 0;
  FParams.Clear();
  FParams.AddStrings(aParams);
}

QString TqvkParamList::GetPrefix(int Index) const { return Names(Index); }

QString TqvkParamList::GetPostfix(int Index) const { return ValueFromIndex(Index); }

int TqvkParamList::Add(TqvkParamAction aAction, const QString &aPrefix, const QString &aPostfix) {
  if (!aAction || aPrefix.isEmpty()) return -1;
  // GetPrefix and GetPostfix take this line apart again as name and value, which relies on the
  // separator set in the constructors.
  const QString line = aPrefix + KRuleSeparator + aPostfix;
  const int existing = IndexOf(line);
  if (existing >= 0) return existing;
  return AddObject(line, new TqvkParamHidden(std::move(aAction)));
}

bool TqvkParamList::ExecRule(int Index) {
  auto *hidden = qobject_cast<TqvkParamHidden *>(GetObject(Index));
  if (!hidden || !hidden->Action) return false;
  // Copies: a handler may change the rule list.
  const TqvkParamAction action = hidden->Action;
  const QString prefix = GetPrefix(Index);
  const QString postfix = GetPostfix(Index);
  bool result = false;
  int i = 0;
  while (i < FParams.Count()) {
    const QString param = FParams.Get(i);
    QString body;
    bool match = param.startsWith(prefix);
    if (match && !postfix.isEmpty()) {
      match = param.size() >= postfix.size() && param.endsWith(postfix);
      // "[ip=1]" with prefix "[" and postfix "]" gives 6 - 1 - 1 = 4, so the body is "ip=1".
      const qsizetype len = param.size() - prefix.size() - postfix.size();
      if (match && len > 0) body = param.mid(prefix.size(), len);
    } else if (match)
      body = param.mid(prefix.size());
    if (!match) {
      ++i;
      continue;
    }
    bool success = true;
    action(prefix, body, postfix, success);
    if (success) {
      // The next parameter moves into place i, so i advances only past a parameter that does not
      // fit or is declined.
      FParams.Delete(i);
      ++FExecCount;
      result = true;
    } else
      ++i;
  }
  return result;
}

bool TqvkParamList::Exec() {
  if (Count() == 0 || FParams.Count() == 0) return false;
  bool result = false;
  // ExecRule stands before || so that it still runs once result is true.
  for (int i = 0; i < Count() && FParams.Count() > 0; ++i) result = ExecRule(i) || result;
  return result;
}

bool TqvkParamList::Exec(const QList<int> &aIndices) {
  if (aIndices.isEmpty()) return Exec();
  if (Count() == 0 || FParams.Count() == 0) return false;
  bool result = false;
  for (int index : aIndices)
    if (index >= 0 && index < Count() && FParams.Count() > 0) result = ExecRule(index) || result;
  return result;
}
