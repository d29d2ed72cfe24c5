// Delta keys whose validity dates lie outside the calendar are refused with the key's status
// and never reach the terminal; the keys beside them are written.
#include "core_fixture.h"

#include <algorithm>

using namespace e2e;

namespace {

const std::string cClosed(56, '0');
const std::string cEvenings = [] {
  std::string r;
  for (int i = 0; i < 7; ++i) r += "18002200";
  return r;
}();

// A delta key of the core: number, name, enabled, level, first and last day (days since
// 1899-12-30), three windows, password, card, verify mode + 128, three templates.
std::string Delta(int aKey, const std::string &aStart, const std::string &aFinish, const std::string &aWindow = cClosed) {
  return std::to_string(aKey) + "@@Key" + std::to_string(aKey) + "@1@0@" + aStart + "@" + aFinish + "@" + aWindow + "@" + cClosed +
         "@" + cClosed + "@12@0@131@@@";
}

} // namespace

TEST_F(CoreCommands, DeltaKeysWithDatesOutsideTheCalendarAreRefused) {
  StartBoth();
  const std::string token = FAtt.Token;
  for (const std::string &d : {Delta(21, "1e300", "45300", cEvenings), Delta(22, "45000", "-5"), Delta(23, "45000", "45300")})
    EXPECT_EQ(Core().ReceivePost(332, token, "CommandID=332\r\nParam=" + d + "\r\n").Body, "[]");
  // Queued (14), then refused (13) with the key as value; the good key written (322).
  auto status = [&](int aValue, int aCode) {
    return Event(3010, token, 0, std::to_string((aValue << 16) | aCode));
  };
  // A refusal may be reported before a later command is even queued, so only the set counts.
  std::vector<std::string> statuses = CollectEvents(5, 3010, token);
  std::vector<std::string> expected{status(332, 14), status(332, 14), status(332, 14), status(21, 13), status(22, 13)};
  std::sort(statuses.begin(), statuses.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(statuses, expected);
  EXPECT_EQ(CollectEvents(1, 322, token), std::vector<std::string>{Event(322, token, 0, "23")});
  ASSERT_TRUE(WaitUntil([&] { return FAtt.Terminal->FindUser("23").has_value(); }));
  EXPECT_EQ(pushemu::FieldValue(FAtt.Terminal->FindUser("23")->Extra, "StartDatetime"), "2023-03-15");
  EXPECT_EQ(pushemu::FieldValue(FAtt.Terminal->FindUser("23")->Extra, "EndDatetime"), "2024-01-09");
  Barrier(FAtt);
  EXPECT_FALSE(FAtt.Terminal->FindUser("21"));
  EXPECT_FALSE(FAtt.Terminal->FindUser("22"));
  // The refused key's new window was not written either.
  EXPECT_TRUE(CommandTexts(*FAtt.Terminal, "TZ_UPD").empty());
  for (const std::string &line : CommandTexts(*FAtt.Terminal, "SNC_USER"))
    EXPECT_EQ(line.find("EndDatetime=-"), std::string::npos) << line;
}
