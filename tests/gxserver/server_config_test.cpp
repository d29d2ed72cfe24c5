// The server's values as its settings file gives them: one rule for every number.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <climits>
#include <functional>

#include "codepage.h"
#include "config_values.h"

namespace {

TGXServerConfig FromText(const QString &aText) {
  QTemporaryDir dir;
  const QString file = dir.path() + QStringLiteral("/gxserver.cfg");
  EXPECT_TRUE(CodePage::WriteTextFile(file, aText));
  return TGXServerConfig::Load(file);
}

} // namespace

TEST(GXServerConfig, DefaultsWithoutAFile) {
  const TConfigValues defaults{"GXClient/1.0 (Gatrix)", "Gx7#Pz2!Qr", "lumen", 3600010, 10000, 60000, 16777216, 256,
                               2048, 10000, 1024, 16777216, 16777216, 67108864, 16777216, 268435456, 33554432};
  EXPECT_EQ(ConfigValues(TGXServerConfig::Load(QStringLiteral("/nonexistent/gxserver.cfg"))), defaults);
  // A file that is no JSON object changes nothing.
  EXPECT_EQ(ConfigValues(FromText(QStringLiteral("{\"CommandTimeout\":5"))), defaults);
}

// Every number key: a whole JSON number from the key's least value up is taken, one above the
// largest is the largest; a text, a fraction, a number below the least keep the default.
TEST(GXServerConfig, OneRuleForNumbers) {
  struct TCase {
    const char *Value;
    qint64 CommandTimeout, MaxCommandQueueSize, ClientMaxWaitTime, MaxUploadSize, TestMaxLines, MaxBodiesInFlight;
  } cases[] = {
      {"0", 0, 0, 3600010, 16777216, 10000, 0},
      {"1", 1, 1, 1, 1, 1, 1},
      {"2500", 2500, 2500, 2500, 2500, 2500, 2500},
      {"-1", 60000, 16777216, 3600010, 16777216, 10000, 67108864},
      {"2.5", 60000, 16777216, 3600010, 16777216, 10000, 67108864},
      {"\"2500\"", 60000, 16777216, 3600010, 16777216, 10000, 67108864},
      {"true", 60000, 16777216, 3600010, 16777216, 10000, 67108864},
      {"2147483647", INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX},
      // Beyond 32 bits: the largest of an int key, the value itself for a 64-bit one (never
      // wrapped round to a small or negative number).
      {"4294967296", INT_MAX, 4294967296ll, INT_MAX, 4294967296ll, INT_MAX, 4294967296ll},
      {"1e30", INT_MAX, LLONG_MAX, INT_MAX, LLONG_MAX, INT_MAX, LLONG_MAX},
  };
  for (const TCase &t : cases) {
    const QString v = QString::fromLatin1(t.Value);
    const TGXServerConfig c = FromText(QStringLiteral("{\"CommandTimeout\":%1,\"MaxCommandQueueSize\":%1,"
                                                      "\"ClientMaxWaitTime\":%1,\"MaxUploadSize\":%1,"
                                                      "\"TestMaxLines\":%1,\"MaxBodiesInFlight\":%1}")
                                           .arg(v));
    EXPECT_EQ(c.CommandTimeout, t.CommandTimeout) << t.Value;
    EXPECT_EQ(c.MaxCommandQueueSize, t.MaxCommandQueueSize) << t.Value;
    EXPECT_EQ(c.ClientMaxWaitTime, t.ClientMaxWaitTime) << t.Value;
    EXPECT_EQ(c.MaxUploadSize, t.MaxUploadSize) << t.Value;
    EXPECT_EQ(c.TestMaxLines, t.TestMaxLines) << t.Value;
    EXPECT_EQ(c.MaxBodiesInFlight, t.MaxBodiesInFlight) << t.Value;
  }
}

// Each key lands in its own field, and a text key takes a text that is not empty.
TEST(GXServerConfig, EveryKeyInItsField) {
  const TGXServerConfig c = FromText(QStringLiteral(
      "{\"ClientAgent\":\"Core/2\",\"ClientSaltConstant\":\"0123456789\",\"TestPassword\":\"mango\","
      "\"ClientMaxWaitTime\":11,\"CommandTimeout\":12,\"MaxCommandQueueSize\":13,\"HeadTimeout\":14,"
      "\"MinBodyRate\":15,\"MaxUploadSize\":16,\"MaxRequestSize\":17,\"TestMaxLines\":18,\"MaxAddedColumns\":19,"
      "\"MaxBodiesInFlight\":20,\"MaxHeadsInFlight\":21,\"MaxLogFolderSize\":22,\"MaxAnswersInFlight\":23,"
      "\"Language\":\"x\"}\r\n"));
  EXPECT_EQ(ConfigValues(c), TConfigValues("Core/2", "0123456789", "mango", 11, 18, 12, 13, 19, 2048, 14, 15, 16, 17, 20, 21, 22, 23));
  const TGXServerConfig empty = FromText(QStringLiteral("{\"ClientAgent\":\"\",\"TestPassword\":7}"));
  EXPECT_EQ(empty.ClientAgent, "GXClient/1.0 (Gatrix)");
  EXPECT_EQ(empty.TestPassword, "lumen");
}

// The one rule at each number key's own least value: that value is taken, one below it keeps the
// default (0 for a size would switch its bound off, so the sizes start at 1).
TEST(GXServerConfig, EveryNumberKeyAtItsLeastAndOneBelow) {
  struct TCase {
    const char *Key;
    qint64 Least;
    std::function<void(TGXServerConfig &, qint64)> Set;
  };
  const TCase cases[] = {
      {"ClientMaxWaitTime", 1, [](TGXServerConfig &c, qint64 v) { c.ClientMaxWaitTime = int(v); }},
      {"TestMaxLines", 1, [](TGXServerConfig &c, qint64 v) { c.TestMaxLines = int(v); }},
      {"CommandTimeout", 0, [](TGXServerConfig &c, qint64 v) { c.CommandTimeout = int(v); }},
      {"MaxCommandQueueSize", 0, [](TGXServerConfig &c, qint64 v) { c.MaxCommandQueueSize = v; }},
      {"MaxAddedColumns", 0, [](TGXServerConfig &c, qint64 v) { c.MaxAddedColumns = int(v); }},
      {"HeadTimeout", 0, [](TGXServerConfig &c, qint64 v) { c.HeadTimeout = int(v); }},
      {"MinBodyRate", 0, [](TGXServerConfig &c, qint64 v) { c.MinBodyRate = int(v); }},
      {"MaxUploadSize", 1, [](TGXServerConfig &c, qint64 v) { c.MaxUploadSize = v; }},
      {"MaxRequestSize", 1, [](TGXServerConfig &c, qint64 v) { c.MaxRequestSize = v; }},
      {"MaxBodiesInFlight", 0, [](TGXServerConfig &c, qint64 v) { c.MaxBodiesInFlight = v; }},
      {"MaxHeadsInFlight", 0, [](TGXServerConfig &c, qint64 v) { c.MaxHeadsInFlight = v; }},
      {"MaxAnswersInFlight", 0, [](TGXServerConfig &c, qint64 v) { c.MaxAnswersInFlight = v; }},
      {"MaxLogFolderSize", 0, [](TGXServerConfig &c, qint64 v) { c.MaxLogFolderSize = v; }},
  };
  const TGXServerConfig defaults;
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Key);
    TGXServerConfig least = defaults;
    c.Set(least, c.Least);
    EXPECT_EQ(ConfigValues(FromText(QStringLiteral("{\"%1\":%2}").arg(QLatin1String(c.Key)).arg(c.Least))), ConfigValues(least));
    EXPECT_EQ(ConfigValues(FromText(QStringLiteral("{\"%1\":%2}").arg(QLatin1String(c.Key)).arg(c.Least - 1))),
              ConfigValues(defaults));
  }
}
