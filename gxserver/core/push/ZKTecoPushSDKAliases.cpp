/*
 * Fills the name tables that translate between terminal fields and database columns, and adds the
 * conversions the tables alone cannot express. The constructors only add lines; the lookup itself
 * is done by the base class. For the master table, a lookup runs first and the tilde rewrite is
 * then applied to its result. The terminal tables build on a common one, so its lines are added
 * before those of the attendance or access-control kind.
 */
#include "ZKTecoPushSDKAliases.h"

namespace {
const QString cTilde = QStringLiteral("~");
const QString cTildaPrefix = QStringLiteral("tilda_");

void RemoveFirst(QString &S, const QString &aWhat) {
  const qsizetype p = S.indexOf(aWhat, 0, Qt::CaseInsensitive);
  // A miss gives -1, which QString::remove would count from the end of the text, so the test keeps
  // an unmatched value whole.
  if (p >= 0) S.remove(p, aWhat.size());
}
} // namespace

// ---------------------------------------------------------------------------------------------

TZKTecoPushMasterDBAliases::TZKTecoPushMasterDBAliases(QObject *aParent) : TqvkCustomStructAliases(aParent) {
  Add(QStringLiteral("DeviceType"), QStringLiteral("DeviceType"), &DeviceTypeToNumber);
  Add(QStringLiteral("DeviceName"), QStringLiteral("~DeviceName"), {});
  Add(QStringLiteral("SN"), QStringLiteral("~SerialNumber"), &UpperCaseNameValue);
  Add(QStringLiteral("SN"), QStringLiteral("SN"), &UpperCaseNameValue);
}

void TZKTecoPushMasterDBAliases::DeviceTypeToNumber(QString &, QString &vValue) {
  const QString v = TqvkCustomStrings::Trim(vValue).toLower();
  // Accepting "1" and "2" as well makes the conversion repeatable: a value already converted comes
  // out the same.
  if (v == QLatin1String("att") || v == QLatin1String("1"))
    vValue = QStringLiteral("1");
  else if (v == QLatin1String("acc") || v == QLatin1String("2"))
    vValue = QStringLiteral("2");
  else
    vValue = QStringLiteral("0");
}

void TZKTecoPushMasterDBAliases::UpperCaseNameValue(QString &vName, QString &vValue) {
  vName = vName.toUpper();
  vValue = vValue.toUpper();
}

bool TZKTecoPushMasterDBAliases::ReplaceAlias(const TStringList *aAliases, const QString &aAliasName,
                                              const QString &aAliasValue, QString &vStructName,
                                              QString &vStructValue) {
  const bool r = TqvkCustomStructAliases::ReplaceAlias(aAliases, aAliasName, aAliasValue, vStructName, vStructValue);
  // Works on the mapped name, so only names still starting with "~" change: "~Foo" becomes
  // "tilda_Foo". The result stays that of the table lookup, even when the name is rewritten here.
  if (vStructName.startsWith(cTilde)) vStructName.replace(0, 1, cTildaPrefix);
  return r;
}

bool TZKTecoPushMasterDBAliases::ReplaceStruct(const TStringList *aAliases, const QString &aStructName,
                                               const QString &aStructValue, QString &vAliasName,
                                               QString &vAliasValue) {
  const bool r = TqvkCustomStructAliases::ReplaceStruct(aAliases, aStructName, aStructValue, vAliasName, vAliasValue);
  // The match is case-sensitive and covers the whole prefix: "tilda_Foo" gives "~Foo", "Tilda_Foo"
  // stays.
  if (vAliasName.startsWith(cTildaPrefix)) vAliasName.replace(0, cTildaPrefix.size(), cTilde);
  return r;
}

// ---------------------------------------------------------------------------------------------

TZKTecoPushDeviceDBAliases::TZKTecoPushDeviceDBAliases(QObject *aParent) : TqvkCustomStructAliases(aParent) {
  Add(QStringLiteral("OptionValue"), QStringLiteral("OptionValue"), {}, &StripOptionPrefixes);
  Add(QStringLiteral("Idx"), QStringLiteral("Index"), {});
}

// Each text is removed wherever it stands, not just at the start, and once only: "zk-F1/ID"
// becomes "F1", "ZK-ZK-F1" becomes "ZK-F1".
void TZKTecoPushDeviceDBAliases::StripOptionPrefixes(QString &, QString &vValue) {
  RemoveFirst(vValue, QStringLiteral("ZK-"));
  RemoveFirst(vValue, QStringLiteral("/ID"));
  RemoveFirst(vValue, QStringLiteral("VeskGX-"));
}

TZKTecoPushDeviceAttDBAliases::TZKTecoPushDeviceAttDBAliases(QObject *aParent) : TZKTecoPushDeviceDBAliases(aParent) {
  Add(QStringLiteral("PIN"), QStringLiteral("PIN"), {});
}

TZKTecoPushDeviceAccDBAliases::TZKTecoPushDeviceAccDBAliases(QObject *aParent) : TZKTecoPushDeviceDBAliases(aParent) {
  static const char *const cLines[][2] = {
      {"Pin", "Pin"},
      {"Card", "CardNo"},
      {"Pri", "Privilege"},
      {"StartDatetime", "StartTime"},
      {"EndDatetime", "EndTime"},
      {"Passwd", "Password"},
      {"Grp", "Group"},
      {"FP", "templatev10"},
      {"FID", "FingerID"},
      {"Tmp", "Template"},
  };
  // The column comes first in each pair: CardNo from the terminal belongs to column Card.
  for (const auto &line : cLines) Add(QString::fromLatin1(line[0]), QString::fromLatin1(line[1]), {});
}
