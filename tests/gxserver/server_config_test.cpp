// The server's values as its settings file gives them: one rule for every number.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <climits>

#include "codepage.h"
#include "uGXServerConfig.h"

namespace {

TGXServerConfig FromText(const QString &aText) {
  QTemporaryDir dir;
  const QString file = dir.path() + QStringLiteral("/gxserver.cfg");
  EXPECT_TRUE(CodePage::WriteTextFile(file, aText));
  return TGXServerConfig::Load(file);
}

} // namespace

TEST(GXServerConfig, DefaultsWithoutAFile) {
  const TGXServerConfig c = TGXServerConfig::Load(QStringLiteral("/nonexistent/gxserver.cfg"));
  EXPECT_EQ(c.ClientAgent, "GXClient/1.0 (Gatrix)");
  EXPECT_EQ(c.ClientSaltConstant, "Gx7#Pz2!Qr");
  EXPECT_EQ(c.TestPassword, "lumen");
  EXPECT_EQ(c.ClientMaxWaitTime, 3600010);
  EXPECT_EQ(c.CommandTimeout, 60000);
  EXPECT_EQ(c.MaxCommandQueueSize, 16777216);
  EXPECT_EQ(c.HeadTimeout, 10000);
  EXPECT_EQ(c.MinBodyRate, 1024);
  EXPECT_EQ(c.MaxUploadSize, 16777216);
  EXPECT_EQ(c.MaxRequestSize, 16777216);
  EXPECT_EQ(c.TestMaxLines, 10000);
  EXPECT_EQ(c.MaxAddedColumns, 256);
  // A file that is no JSON object changes nothing.
  const TGXServerConfig broken = FromText(QStringLiteral("{\"CommandTimeout\":5"));
  EXPECT_EQ(broken.CommandTimeout, 60000);
}

// Every number key: a whole JSON number from the key's least value up is taken, one above the
// largest is the largest; a text, a fraction, a number below the least keep the default.
TEST(GXServerConfig, OneRuleForNumbers) {
  struct TCase {
    const char *Value;
    qint64 CommandTimeout, MaxCommandQueueSize, ClientMaxWaitTime, MaxUploadSize, TestMaxLines;
  } cases[] = {
      {"0", 0, 0, 3600010, 16777216, 10000},
      {"1", 1, 1, 1, 1, 1},
      {"2500", 2500, 2500, 2500, 2500, 2500},
      {"-1", 60000, 16777216, 3600010, 16777216, 10000},
      {"2.5", 60000, 16777216, 3600010, 16777216, 10000},
      {"\"2500\"", 60000, 16777216, 3600010, 16777216, 10000},
      {"true", 60000, 16777216, 3600010, 16777216, 10000},
      {"2147483647", INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX},
      // Beyond 32 bits: the largest of an int key, the value itself for a 64-bit one (never
      // wrapped round to a small or negative number).
      {"4294967296", INT_MAX, 4294967296ll, INT_MAX, 4294967296ll, INT_MAX},
      {"1e30", INT_MAX, LLONG_MAX, INT_MAX, LLONG_MAX, INT_MAX},
  };
  for (const TCase &t : cases) {
    const QString v = QString::fromLatin1(t.Value);
    const TGXServerConfig c = FromText(QStringLiteral("{\"CommandTimeout\":%1,\"MaxCommandQueueSize\":%1,"
                                                      "\"ClientMaxWaitTime\":%1,\"MaxUploadSize\":%1,"
                                                      "\"TestMaxLines\":%1}")
                                           .arg(v));
    EXPECT_EQ(c.CommandTimeout, t.CommandTimeout) << t.Value;
    EXPECT_EQ(c.MaxCommandQueueSize, t.MaxCommandQueueSize) << t.Value;
    EXPECT_EQ(c.ClientMaxWaitTime, t.ClientMaxWaitTime) << t.Value;
    EXPECT_EQ(c.MaxUploadSize, t.MaxUploadSize) << t.Value;
    EXPECT_EQ(c.TestMaxLines, t.TestMaxLines) << t.Value;
  }
}

// Each key lands in its own field, and a text key takes a text that is not empty.
TEST(GXServerConfig, EveryKeyInItsField) {
  const TGXServerConfig c = FromText(QStringLiteral(
      "{\"ClientAgent\":\"Core/2\",\"ClientSaltConstant\":\"0123456789\",\"TestPassword\":\"mango\","
      "\"ClientMaxWaitTime\":11,\"CommandTimeout\":12,\"MaxCommandQueueSize\":13,\"HeadTimeout\":14,"
      "\"MinBodyRate\":15,\"MaxUploadSize\":16,\"MaxRequestSize\":17,\"TestMaxLines\":18,\"MaxAddedColumns\":19,"
      "\"Language\":\"x\"}\r\n"));
  EXPECT_EQ(c.ClientAgent, "Core/2");
  EXPECT_EQ(c.ClientSaltConstant, "0123456789");
  EXPECT_EQ(c.TestPassword, "mango");
  EXPECT_EQ(c.ClientMaxWaitTime, 11);
  EXPECT_EQ(c.CommandTimeout, 12);
  EXPECT_EQ(c.MaxCommandQueueSize, 13);
  EXPECT_EQ(c.HeadTimeout, 14);
  EXPECT_EQ(c.MinBodyRate, 15);
  EXPECT_EQ(c.MaxUploadSize, 16);
  EXPECT_EQ(c.MaxRequestSize, 17);
  EXPECT_EQ(c.TestMaxLines, 18);
  EXPECT_EQ(c.MaxAddedColumns, 19);
  const TGXServerConfig empty = FromText(QStringLiteral("{\"ClientAgent\":\"\",\"TestPassword\":7}"));
  EXPECT_EQ(empty.ClientAgent, "GXClient/1.0 (Gatrix)");
  EXPECT_EQ(empty.TestPassword, "lumen");
}
