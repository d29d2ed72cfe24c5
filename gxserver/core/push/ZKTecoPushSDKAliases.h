#pragma once
// Alias tables between the names PUSH terminals use and the columns of our databases. Each line
// is column (struct side) "=" terminal name (alias side); writing maps terminal names to columns,
// reading maps columns back. Some lines carry a conversion of the value.
#include <QString>

#include "qvkstrings.h"

// Table Devices of the master database.
class TZKTecoPushMasterDBAliases : public TqvkCustomStructAliases {
  Q_OBJECT
public:
  explicit TZKTecoPushMasterDBAliases(QObject *aParent = nullptr);

  // "att"/"1" -> "1", "acc"/"2" -> "2", anything else "0" (trimmed, any case). vName unchanged.
  static void DeviceTypeToNumber(QString &vName, QString &vValue);
  static void UpperCaseNameValue(QString &vName, QString &vValue);

  // The table's mapping, then a leading "~" of the column name becomes "tilda_" (the master table
  // cannot hold a column that starts with "~"), and back on the way out.
  static bool ReplaceAlias(const TStringList *aAliases, const QString &aAliasName, const QString &aAliasValue,
                           QString &vStructName, QString &vStructValue);
  static bool ReplaceStruct(const TStringList *aAliases, const QString &aStructName, const QString &aStructValue,
                            QString &vAliasName, QString &vAliasValue);
};

// Common to the terminal databases.
class TZKTecoPushDeviceDBAliases : public TqvkCustomStructAliases {
  Q_OBJECT
public:
  explicit TZKTecoPushDeviceDBAliases(QObject *aParent = nullptr);

  // Removes the first "ZK-", then the first "/ID", then the first "VeskGX-" (any case) from the
  // value: terminals decorate their model name with them.
  static void StripOptionPrefixes(QString &vName, QString &vValue);
};

class TZKTecoPushDeviceAttDBAliases : public TZKTecoPushDeviceDBAliases {
  Q_OBJECT
public:
  explicit TZKTecoPushDeviceAttDBAliases(QObject *aParent = nullptr);
};

// Access-control terminals name their columns differently; their fingerprint table templatev10
// is kept in FP.
class TZKTecoPushDeviceAccDBAliases : public TZKTecoPushDeviceDBAliases {
  Q_OBJECT
public:
  explicit TZKTecoPushDeviceAccDBAliases(QObject *aParent = nullptr);
};
