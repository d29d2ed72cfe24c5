// The two integer readers side by side: the server's decimal reader for what terminals and clients
// write, and the class library's reader the utility and the settings use (hexadecimal too).
#include <gtest/gtest.h>

#include "formatsettings.h"
#include "uTextRules.h"

namespace {

struct TNumberCase {
  const char *Text;
  int Decimal; // DecimalToIntDef(Text, -7)
  int Library; // SysUtils::StrToIntDef(Text, -7)
};

constexpr int D = -7; // the default both are given

const TNumberCase cNumberCases[] = {
    {"12", 12, 12},
    {"  12", 12, 12},
    {"+12", 12, 12},
    {"-12", -12, -12},
    {"$1F", D, 31},
    {"0x1F", D, 31},
    {"12 ", D, D},
    {"12\t", D, D},
    {"12\r\n", 12, D},
    {"\t12", 12, D},
    {"1a", D, D},
    {"", D, D},
    {"-", D, D},
    {"2147483647", 2147483647, 2147483647},
    {"2147483648", D, D},
    {"-2147483648", -2147483647 - 1, -2147483647 - 1},
    {"-2147483649", D, D},
};

TEST(TextRules, DecimalReaderAndLibraryReaderDifferOnlyWhereNamed) {
  for (const TNumberCase &c : cNumberCases) {
    const QString text = QString::fromLatin1(c.Text);
    EXPECT_EQ(DecimalToIntDef(text, D), c.Decimal) << c.Text;
    EXPECT_EQ(DecimalToIntDef(QStringView(text), D), c.Decimal) << c.Text;
    EXPECT_EQ(SysUtils::StrToIntDef(text, D), c.Library) << c.Text;
  }
}

TEST(TextRules, DecimalReaderOf64BitValues) {
  EXPECT_EQ(DecimalToInt64Def(QStringLiteral("9223372036854775807"), D), 9223372036854775807LL);
  EXPECT_EQ(DecimalToInt64Def(QStringLiteral("9223372036854775808"), D), D);
  EXPECT_EQ(DecimalToInt64Def(QStringLiteral(" -4294967296"), D), -4294967296LL);
  EXPECT_EQ(DecimalToInt64Def(QStringLiteral("0x10"), D), D);
}

} // namespace
