/*
 * Checks and converts text that terminals send, and registers URL path rules on the HTTP server.
 * The number functions all go through ParseDecimal and differ only in range and result type;
 * nothing here keeps state between calls.
 */
#include "uPushZKTecoUtils.h"

#include "qvkHTTPServer.h"

bool IsValidSerialNumber(const QString &aSerialNumber) {
  if (aSerialNumber.isEmpty() || aSerialNumber.size() > cMaxSerialNumberLength) return false;
  for (const QChar c : aSerialNumber) {
    const char16_t u = c.unicode();
    // The ranges are spelled out because QChar::isLetterOrNumber would also accept letters and
    // digits outside ASCII.
    const bool ok = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-' ||
                    u == '_';
    if (!ok) return false;
  }
  return true;
}

namespace {
// Writes vValue only on success, so callers can fall back to their own default.
bool ParseDecimal(QStringView S, qint64 &vValue, qint64 aMin, qint64 aMax) {
  qsizetype p = 0;
  while (p < S.size() && S[p] == QLatin1Char(' ')) ++p;
  bool ok = false;
  const qint64 v = S.mid(p).toLongLong(&ok, 10);
  // toLongLong accepts surrounding white space; the terminals' numbers have none after them.
  if (!ok || S.endsWith(QLatin1Char(' ')) || S.endsWith(QLatin1Char('\t')) || v < aMin || v > aMax) return false;
  vValue = v;
  return true;
}
} // namespace

int StrToIntDef(const QString &S, int aDefault) { return StrToIntDef(QStringView(S), aDefault); }

int StrToIntDef(QStringView S, int aDefault) {
  qint64 v = 0;
  // Parsing in 64 bits first makes 2147483648 fail the range check and give aDefault instead of
  // wrapping.
  return ParseDecimal(S, v, INT32_MIN, INT32_MAX) ? int(v) : aDefault;
}

qint64 StrToInt64Def(const QString &S, qint64 aDefault) {
  qint64 v = 0;
  return ParseDecimal(S, v, INT64_MIN, INT64_MAX) ? v : aDefault;
}

QStringList SplitTextLines(const QString &aText) {
  QStringList r;
  const qsizetype n = aText.size();
  qsizetype p = 0;
  while (p < n) {
    const qsizetype start = p;
    while (p < n && aText[p] != QLatin1Char('\r') && aText[p] != QLatin1Char('\n')) ++p;
    r << aText.mid(start, p - start);
    // CR and then LF are consumed as one break, so "a\r\n\r\nb" gives "a", "", "b".
    if (p < n && aText[p] == QLatin1Char('\r')) ++p;
    if (p < n && aText[p] == QLatin1Char('\n')) ++p;
  }
  return r;
}

TqvkTCPCompareItem *AddDomainRule(TqvkCustomHTTPServer *aServer, const char *aMethod, const QString &aRule, int aAction) {
  if (!aServer) return nullptr;
  TqvkTCPCompareItem *methodRule = aServer->MethodsList()->AddMethod(QLatin1String(aMethod));
  if (!methodRule) return nullptr;
  TqvkTCPCompareList *under = methodRule->List();
  // An existing first rule is reused whatever its text, which puts later domains' rules beside the
  // earlier ones.
  TqvkTCPCompareItem *root = under->Count() > 0 ? under->GetItem(0) : under->AddItem(QStringLiteral("/"), "0");
  return root ? root->List()->AddItem(aRule, QByteArray::number(aAction)) : nullptr;
}
