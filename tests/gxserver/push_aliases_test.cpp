/*
 * Runs a table of name and value pairs through the alias classes in both directions and compares
 * the translated pair with the expected one. Each row picks a table kind, a direction and a rule
 * set; the loop builds a fresh table for the row, calls the matching static replace function, and
 * checks the name and value it filled in.
 */
#include <gtest/gtest.h>

#include "ZKTecoPushSDKAliases.h"

namespace {
struct TAliasCase {
  const char *Table;
  bool ToStruct; // alias -> struct (writing) or struct -> alias (reading)
  bool MasterRules;
  const char *Name, *Value, *WantName, *WantValue;
};

// Any kind other than the three named here gets the access table, so the "acc" rows rely on the
// last return.
std::unique_ptr<TqvkCustomStructAliases> MakeTable(const QString &aKind) {
  if (aKind == "master") return std::make_unique<TZKTecoPushMasterDBAliases>();
  if (aKind == "common") return std::make_unique<TZKTecoPushDeviceDBAliases>();
  if (aKind == "att") return std::make_unique<TZKTecoPushDeviceAttDBAliases>();
  return std::make_unique<TZKTecoPushDeviceAccDBAliases>();
}
} // namespace

TEST(PushAliases, Cases) {
  // Values can change along with names. A DeviceType is trimmed and matched without regard to
  // case, so " ACC " becomes 2, and an unknown text becomes 0. Reading an OptionValue drops one
  // leading brand prefix and a trailing "/ID": "ZK-ZK-F22" keeps its second prefix and gives
  // "ZK-F22". Writing leaves such a value whole.
  const TAliasCase cases[] = {
      {"master", true, false, "~serialnumber", "ab12", "SN", "AB12"},
      {"master", true, false, "sn", "ab12", "SN", "AB12"},
      {"master", true, false, "DeviceType", " ACC ", "DeviceType", "2"},
      {"master", true, false, "DeviceType", "att", "DeviceType", "1"},
      {"master", true, false, "DeviceType", "2", "DeviceType", "2"},
      {"master", true, false, "DeviceType", "x", "DeviceType", "0"},
      {"master", true, false, "~DeviceName", "Gate", "DeviceName", "Gate"},
      {"master", false, false, "SN", "AB12", "~SerialNumber", "AB12"},
      {"master", false, false, "Token", "5", "Token", "5"},
      {"master", true, true, "~ZKFPVersion", "10", "tilda_ZKFPVersion", "10"},
      {"master", false, true, "tilda_ZKFPVersion", "10", "~ZKFPVersion", "10"},
      {"master", true, false, "~ZKFPVersion", "10", "~ZKFPVersion", "10"},
      {"common", false, false, "OptionValue", "ZK-F22/ID", "OptionValue", "F22"},
      {"common", false, false, "OptionValue", "VeskGX-F8", "OptionValue", "F8"},
      {"common", false, false, "OptionValue", "ZK-ZK-F22", "OptionValue", "ZK-F22"},
      {"common", false, false, "OptionValue", "zk-f1/id", "OptionValue", "f1"},
      {"common", true, false, "OptionValue", "ZK-F22", "OptionValue", "ZK-F22"},
      {"common", true, false, "index", "3", "Idx", "3"},
      {"att", true, false, "pin", "1", "PIN", "1"},
      {"acc", true, false, "CARDNO", "77", "Card", "77"},
      {"acc", true, false, "templatev10", "", "FP", ""},
      {"acc", true, false, "fingerid", "3", "FID", "3"},
      {"acc", true, false, "Template", "abc", "Tmp", "abc"},
      {"acc", true, false, "Index", "2", "Idx", "2"},
      {"acc", false, false, "Card", "77", "CardNo", "77"},
  };
  for (const TAliasCase &c : cases) {
    auto table = MakeTable(QString::fromLatin1(c.Table));
    QString name, value;
    if (c.ToStruct) {
      // The static function called decides the tilde rule, not the table's type: with the same
      // master table, "~ZKFPVersion" becomes "tilda_ZKFPVersion" here and stays unchanged through
      // the base class.
      if (c.MasterRules)
        TZKTecoPushMasterDBAliases::ReplaceAlias(table.get(), c.Name, c.Value, name, value);
      else
        TqvkCustomStructAliases::ReplaceAlias(table.get(), c.Name, c.Value, name, value);
    } else {
      if (c.MasterRules)
        TZKTecoPushMasterDBAliases::ReplaceStruct(table.get(), c.Name, c.Value, name, value);
      else
        TqvkCustomStructAliases::ReplaceStruct(table.get(), c.Name, c.Value, name, value);
    }
    EXPECT_EQ(name, QString::fromLatin1(c.WantName)) << c.Table << " " << c.Name;
    EXPECT_EQ(value, QString::fromLatin1(c.WantValue)) << c.Table << " " << c.Name;
  }
}
