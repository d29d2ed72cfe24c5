// Command answers as terminals give them: late, interim, for another command, never. One command
// is in flight per terminal; the queue moves on only when it is answered or has timed out.
#include <cstdlib>

#include "e2e_fixture.h"

using namespace e2e;
using namespace pushemu;

namespace {

// The server's in-flight time-out (ms): an item unanswered this long fails and frees the queue.
constexpr int kCommandTimeoutMs = kServerCommandTimeoutMs;

std::string CommandReply(int aPort, const std::string& aSerialNumber, const std::string& aBody) {
  const TRawAnswer a = RawExchange(aPort,
                                   "POST /iclock/devicecmd?SN=" + aSerialNumber + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                                       "Content-Length: " + std::to_string(aBody.size()) + "\r\n\r\n" + aBody,
                                   false);
  return a.Answered ? std::to_string(a.Status) + " " + a.Body : "no answer";
}

struct THeldCase {
  const char* Name;
  TTerminalKind Kind;
  const char* Prefix;         // the first command of the kind's sequence
  TCommandPolicy Policy;      // how the terminal first answers it
  const char* FirstId;
  const char* LateAnswer;     // what the terminal posts later, by itself
  const char* SecondId;
};

void PrintTo(const THeldCase& aCase, std::ostream* aOut) {
  *aOut << aCase.Name;
}

class HeldCommand : public E2EFixture, public ::testing::WithParamInterface<THeldCase> {};

}  // namespace

TEST_P(HeldCommand, QueueWaitsForTheAnswerThenMovesOn) {
  const THeldCase& c = GetParam();
  const std::string sn = "HELD1";
  auto emu = Emulator(c.Kind, sn);
  emu->SetCommandPolicy(c.Prefix, c.Policy);
  ASSERT_TRUE(emu->Cycle());
  auto received = ReceivedCommands(*emu);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].first, c.FirstId);

  // While the command is in flight, polls bring nothing new, and an answer for another command
  // is taken ("OK") and dropped.
  for (int i = 0; i < 3; ++i)
    emu->Poll();
  EXPECT_EQ(CommandReply(Port(), sn, "ID=not_queued&Return=0&CMD=INFO"), "200 OK");
  emu->Poll();
  EXPECT_EQ(ReceivedCommands(*emu).size(), 1u);

  // The terminal finishes the command and posts its answer on its own; the next poll brings the
  // next command.
  EXPECT_EQ(CommandReply(Port(), sn, c.LateAnswer), "200 OK");
  emu->ClearCommandPolicies();
  ASSERT_GE(emu->Poll(), 1);
  received = ReceivedCommands(*emu);
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[1].first, c.SecondId);

  // An answer that comes again for the finished command changes nothing; the sequence completes
  // with every command sent once.
  EXPECT_EQ(CommandReply(Port(), sn, c.LateAnswer), "200 OK");
  CompleteStartUp(*emu);
  size_t first = 0;
  for (const auto& cmd : ReceivedCommands(*emu))
    first += cmd.first == c.FirstId ? 1 : 0;
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(emu->Poll(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, HeldCommand,
    ::testing::Values(
        THeldCase{"AttNoAnswer", TTerminalKind::Att, "SET OPTIONS", TCommandPolicy::NoAnswer(), "auth_bgn",
                  "ID=auth_bgn&Return=0&CMD=SET OPTIONS", "auth_000"},
        THeldCase{"AttInterimThenFailure", TTerminalKind::Att, "SET OPTIONS", TCommandPolicy::Interim(1000), "auth_bgn",
                  "ID=auth_bgn&Return=-1002&CMD=SET OPTIONS", "auth_000"},
        THeldCase{"AccNoAnswer", TTerminalKind::Acc, "DATA QUERY tablename=user", TCommandPolicy::NoAnswer(),
                  "auth_000", "ID=auth_000&Return=0&CMD=DATA", "auth_001"},
        THeldCase{"AccInterim", TTerminalKind::Acc, "DATA QUERY tablename=user", TCommandPolicy::Interim(1000),
                  "auth_000", "ID=auth_000&Return=0&CMD=DATA", "auth_001"}),
    [](const auto& aInfo) { return std::string(aInfo.param.Name); });

// A command that is never answered fails after the in-flight time-out; the queue then sends the
// next one, and the answer that finally comes for the failed command is dropped.
TEST_F(E2EFixture, UnansweredCommandTimesOutAndFreesTheQueue) {
  auto emu = Emulator(TTerminalKind::Att, "SILENT1");
  emu->SetCommandPolicy("SET OPTIONS", TCommandPolicy::NoAnswer());
  ASSERT_TRUE(emu->Cycle());
  ASSERT_EQ(ReceivedCommands(*emu).size(), 1u);
  // Poll as the terminal would, until the next command arrives.
  ASSERT_TRUE(WaitUntil(
      [&] {
        emu->Poll();
        return ReceivedCommands(*emu).size() > 1;
      },
      kCommandTimeoutMs + 30000));
  EXPECT_EQ(ReceivedCommands(*emu)[1].first, "auth_000");
  EXPECT_EQ(CommandReply(Port(), "SILENT1", "ID=auth_bgn&Return=0&CMD=SET OPTIONS"), "200 OK");
  emu->ClearCommandPolicies();
  CompleteStartUp(*emu);
  EXPECT_EQ(emu->Poll(), 0);
}
