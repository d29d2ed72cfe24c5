// Enrolment end to end: the core's enrolment of a finger, face, palm, photo and card and its cancel;
// the utility's enrolment commands with their events; a refused request that leaves the terminal
// free; an enrolment that takes longer than the queue's time-out for unanswered commands.
#include "core_fixture.h"

#include <atomic>
#include <future>
#include <regex>

using namespace e2e;
using pushemu::TCommandAnswer;
using pushemu::TCommandPolicy;
using pushemu::TPushCommand;

namespace {

const std::string cPin = "2147483647";

// The card the emulated terminal reads for a person (its own rule).
std::string EmulatorCard(const std::string &aPin) {
  unsigned h = 0;
  for (char c : aPin) h = h * 31 + (unsigned char)c;
  return std::to_string(1000000 + h % 9000000);
}

// A 1-Wire key code: family 01, 48 bits of the card, Dallas CRC-8 on top; 16 hexadecimal digits.
std::string TouchMemory(uint64_t aCard) {
  uint8_t b[8] = {0x01};
  for (int i = 1; i <= 6; ++i) b[i] = uint8_t(aCard >> (8 * (i - 1)));
  uint8_t crc = 0;
  for (int i = 0; i < 7; ++i)
    for (int k = 0, v = b[i]; k < 8; ++k, v >>= 1) crc = ((crc ^ v) & 1) ? (crc >> 1) ^ 0x8C : crc >> 1;
  b[7] = crc;
  char text[17];
  for (int i = 0; i < 8; ++i) std::snprintf(text + 2 * i, 3, "%02X", b[7 - i]);
  return text;
}

// "<kind>_ok@<value>@<crc>@<quality>" with the CRC of the value.
bool Captured(const std::string &aEvent, int aCommand, const std::string &aToken, const std::string &aKind,
              const std::string &aQuality, std::string *vValue = nullptr) {
  const std::regex re("\\{\"CommandID\":" + std::to_string(aCommand) + ",\"DeviceID\":" + aToken + ",\"Result\":0,\"Param\":\"" + aKind +
                      "_ok@([^@\"]+)@([0-9]+)@" + aQuality + "\"\\}");
  std::smatch m;
  if (!std::regex_match(aEvent, m, re)) return false;
  if (vValue) *vValue = m[1];
  return Crc32Text(m[1]) == m[2].str();
}

} // namespace

TEST_F(CoreCommands, CoreEnrolmentsOfEveryKind) {
  StartBoth(cShortWaits, [](pushemu::TPushTerminalEmulator &t, bool aAtt) {
    if (!aAtt) return;
    // The comparison photo a face enrolment leaves on the terminal.
    t.SetCommandHandler([](const TPushCommand &c) -> std::optional<TCommandAnswer> {
      if (c.Text != "DATA QUERY BIOPHOTO PIN=2147483647") return std::nullopt;
      TCommandAnswer a;
      a.Return = 1;
      a.Uploads = {{"BIOPHOTO", {"BIOPHOTO PIN=2147483647\tType=9\tSize=9\tFormat=0\tContent=/9j/PHOTO"}}};
      return a;
    });
  });
  TGatrixTestClient &core = Core();
  struct TCase {
    int Command;
    const char *Kind, *Quality;
    bool Started; // event 244 first
  } cases[] = {{7, "finger", "5", false}, {17, "face", "100", true}, {18, "palm", "100", true}, {19, "face", "100", true}};
  for (const auto &c : cases) {
    // The core's request is answered once the enrolment is over.
    EXPECT_EQ(core.ReceiveGet(c.Command, FAtt.Token).Body, "[]") << c.Command;
    const std::vector<std::string> events =
        CollectEvents(c.Started ? 2 : 1, [&](const std::string &e) { return e.find(FAtt.Token) != std::string::npos; });
    ASSERT_EQ(events.size(), c.Started ? 2u : 1u) << c.Command;
    if (c.Started) EXPECT_EQ(events[0], Event(244, FAtt.Token, 0, "\"0\"")) << c.Command;
    std::string value;
    EXPECT_TRUE(Captured(events.back(), c.Command, FAtt.Token, c.Kind, c.Quality, &value)) << events.back();
    if (c.Command == 7) EXPECT_EQ(value.size(), 128u);
    if (c.Command == 19) EXPECT_EQ(value, "/9j/PHOTO");
    // The enrolment user is gone from the terminal and from the server's tables.
    EXPECT_TRUE(WaitUntil([&] { return !FAtt.Terminal->FindUser(cPin).has_value(); })) << c.Command;
    EXPECT_TRUE(WaitUntil([&] { return TerminalDB(FAtt.SN).Count("BioData", "Pin=" + cPin) == 0; })) << c.Command;
  }
  EXPECT_EQ(core.ReceiveGet(41, FAtt.Token).Body, "[]");
  EXPECT_EQ(CollectEvents(1, 41, FAtt.Token),
            std::vector<std::string>{Event(41, FAtt.Token, 0, "\"" + TouchMemory(std::stoull(EmulatorCard(cPin))) + "\"")});
  EXPECT_TRUE(WaitCommand(*FAtt.Terminal, "enrll_cd", "ENROLL_MF PIN=2147483647\tRETRY=3"));
  // The lines of the finger, in order.
  std::vector<std::string> seen;
  for (const auto &cmd : FAtt.Terminal->Commands())
    if (cmd.Id == "USR_TMP" || cmd.Id == "enrll_fr" || cmd.Id == "que") seen.push_back(cmd.Id + ":" + cmd.Text);
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen[0], "USR_TMP:DATA UPDATE USERINFO PIN=2147483647\tPri=1\tExpires=4");
  EXPECT_EQ(seen[1], "enrll_fr:ENROLL_FP PIN=2147483647\tFID=0\tRETRY=3\tOVERWRITE=1");
  EXPECT_EQ(seen[2], "que:DATA QUERY FINGERTMP PIN=2147483647");

  // The access-control kind enrols in its own lines: the finger comes back and the enrolment user
  // goes again.
  EXPECT_EQ(core.ReceiveGet(7, FAcc.Token).Body, "[]");
  const std::vector<std::string> accFinger = CollectEvents(1, 7, FAcc.Token);
  ASSERT_EQ(accFinger.size(), 1u);
  EXPECT_TRUE(Captured(accFinger[0], 7, FAcc.Token, "finger", "[0-9]+")) << accFinger[0];
  EXPECT_TRUE(WaitCommand(*FAcc.Terminal, "USR_TMP", "DATA UPDATE user Pin=2147483647\tName=\tPassword=\tCardNo=\tPrivilege=0\tDisable=1"));
  EXPECT_TRUE(WaitCommand(*FAcc.Terminal, "enrll_fr", "ENROLL_BIO type=1\tno=0\tpin=2147483647\tcardno=0\tretry=3\toverwrite=1"));
  EXPECT_TRUE(WaitUntil([&] { return !FAcc.Terminal->FindUser(cPin).has_value(); }));
  // It has no card enrolment: refused, and nothing of it is sent to the terminal.
  const size_t accSent = FAcc.Terminal->Commands().size();
  EXPECT_EQ(core.ReceiveGet(41, FAcc.Token).Body, "[]");
  EXPECT_EQ(CollectEvents(1, 41, FAcc.Token), std::vector<std::string>{Event(41, FAcc.Token, 0, "\"card_cancel\"")});
  const std::vector<pushemu::TCommandRecord> accCommands = FAcc.Terminal->Commands();
  for (size_t i = accSent; i < accCommands.size(); ++i)
    EXPECT_TRUE(accCommands[i].Id != "USR_TMP" && accCommands[i].Text.rfind("ENROLL_", 0) != 0) << accCommands[i].Text;
  // A terminal the core does not have.
  EXPECT_EQ(core.ReceiveGet(18, "123456").Body, "[]");
  EXPECT_EQ(CollectEvents(1, 18, "123456"), std::vector<std::string>{Event(18, "123456", 0, "\"palm_cancel\"")});
}

TEST_F(CoreCommands, TheCoreCancelsAnEnrolment) {
  StartBoth(cShortWaits, [](pushemu::TPushTerminalEmulator &t, bool) {
    // The person never comes to the terminal.
    t.SetCommandPolicy("ENROLL_FP", TCommandPolicy::NoAnswer());
  });
  TGatrixTestClient &core = Core();
  TGatrixClientConfig second = core.Config();
  TGatrixTestClient enrolment(second);
  auto running = std::async(std::launch::async, [&] { return enrolment.ReceiveGet(7, FAtt.Token).Body; });
  ASSERT_TRUE(WaitCommand(*FAtt.Terminal, "enrll_fr", "ENROLL_FP PIN=2147483647\tFID=0\tRETRY=3\tOVERWRITE=1"));
  EXPECT_EQ(core.ReceiveGet(241, FAtt.Token).Body, "[]");
  // The enrolment's request ends at once, and the core hears of the cancel once.
  ASSERT_EQ(running.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(running.get(), "[]");
  EXPECT_TRUE(WaitCommand(*FAtt.Terminal, "enrll_fr", "ENROLL_CANCEL"));
  EXPECT_EQ(CollectEvents(1, 7, FAtt.Token), std::vector<std::string>{Event(7, FAtt.Token, 0, "\"finger_cancel\"")});
  EXPECT_TRUE(CollectEvents(1, 7, FAtt.Token, 500).empty());
  EXPECT_TRUE(WaitCommand(*FAtt.Terminal, "DEL_USR", "DATA DELETE USERINFO PIN=2147483647"));
}

TEST_F(CoreCommands, UtilityEnrolments) {
  std::atomic<bool> specQR{false};
  StartBoth(cShortWaits, [&](pushemu::TPushTerminalEmulator &t, bool aAtt) {
    pushemu::TPushUser u;
    u.Pin = "5";
    u.Name = "Anna";
    u.Privilege = "2";
    t.AddUser(u);
    if (!aAtt) return;
    // QR codes are read by the Gatrix firmware; the emulator is told what it read.
    t.SetCommandHandler([&](const TPushCommand &c) -> std::optional<TCommandAnswer> {
      TCommandAnswer a;
      if (c.Text.rfind("ENROLL_QR ", 0) == 0 || c.Text.rfind("ENROLL_EXP_QR ", 0) == 0) return a;
      if (c.Text == "DATA QUERY USERINFO PIN=2147483647" && specQR) {
        a.Return = 1;
        a.Uploads = {{"OPERLOG", {"USER PIN=2147483647\tName=\tPri=0\tCard=4000000000\tQRCode=GX \"q\"\\1"}}};
        return a;
      }
      return std::nullopt;
    });
  });
  ASSERT_TRUE(WaitUntil([&] { return TerminalDB(FAtt.SN).Count("USER", "Pin=5") == 1; }));
  // The utility is the fixture's own client; its first events are not the ones wanted here.
  FClient->Poll();
  auto utilityEvents = [&](size_t aCount, int aMs = 15000) {
    std::vector<std::string> got;
    WaitUntil(
        [&] {
          for (const std::string &e : SplitEvents(FClient->Poll().Body))
            if (!StartsWith(e, "{\"CommandID\":31,") && !StartsWith(e, "{\"CommandID\":314,")) got.push_back(e);
          return got.size() >= aCount;
        },
        aMs);
    return got;
  };

  // A finger of an existing user: its record stays as it is.
  EXPECT_EQ(Send(FAtt, 4149, {{"UserID", "5"}, {"FingerID", "3"}}).Body, Result(4149, FAtt, 0));
  EXPECT_EQ(utilityEvents(1), std::vector<std::string>{Event(7, FAtt.Token, 1)});
  EXPECT_TRUE(WaitCommand(*FAtt.Terminal, "0001001F", "DATA QUERY FINGERTMP PIN=5\tFID=3"));
  EXPECT_TRUE(WaitCommand(*FAtt.Terminal, "enrll65567", "ENROLL_FP PIN=5\tFID=3\tRETRY=0\tOVERWRITE=1"));
  EXPECT_TRUE(NoCommandWith(FAtt, "DATA UPDATE USERINFO PIN=5"));
  EXPECT_EQ(FAtt.Terminal->FindUser("5")->Privilege, "2");
  EXPECT_EQ(FAtt.Terminal->FindUser("5")->Name, "Anna");
  // A bad request is refused and leaves the terminal free for the next one.
  EXPECT_EQ(Send(FAtt, 4149, {{"UserID", "5"}, {"FingerID", "50"}}).Body, Result(4149, FAtt, -1));
  EXPECT_EQ(Send(FAtt, 4149, {{"UserID", "5"}, {"FingerID", "111"}}).Body, Result(4149, FAtt, 0));
  EXPECT_EQ(utilityEvents(1), std::vector<std::string>{Event(17, FAtt.Token, 1)});

  // Card and QR codes: no answer of their own, the result as an event.
  EXPECT_EQ(Send(FAtt, 4201).Body, "[]");
  EXPECT_EQ(utilityEvents(1), std::vector<std::string>{Event(41, FAtt.Token, 1, EmulatorCard(cPin))});
  specQR = true;
  EXPECT_EQ(Send(FAtt, 4204).Body, "[]");
  EXPECT_EQ(utilityEvents(1), std::vector<std::string>{Event(141, FAtt.Token, 1, "4000000000")});
  EXPECT_EQ(Send(FAtt, 4205).Body, "[]");
  EXPECT_EQ(utilityEvents(1), std::vector<std::string>{Event(142, FAtt.Token, 1, "0", "\"GX \\\"q\\\"\\\\1\"")});
  EXPECT_TRUE(WaitCommand(*FAtt.Terminal, "enrlexp", "ENROLL_EXP_QR PIN=2147483647\tRETRY=3"));
  EXPECT_TRUE(WaitUntil([&] { return !FAtt.Terminal->FindUser(cPin).has_value(); }));
  // The access-control kind cannot make the enrolment user.
  EXPECT_EQ(Send(FAcc, 4201).Body, "[]");
  const std::vector<std::string> acc = utilityEvents(1);
  ASSERT_EQ(acc.size(), 1u);
  EXPECT_TRUE(StartsWith(acc[0], "{\"CommandID\":41,\"DeviceID\":" + FAcc.Token + ",\"Result\":-")) << acc[0];

  // Cancel: with nothing running, Result 0; a running one is cancelled on the terminal.
  EXPECT_EQ(Send(FAtt, 4107).Body, Result(4107, FAtt, 0));
  FAtt.Terminal->SetCommandPolicy("ENROLL_FP", TCommandPolicy::NoAnswer());
  EXPECT_EQ(Send(FAtt, 4149, {{"UserID", "5"}, {"FingerID", "4"}}).Body, Result(4149, FAtt, 0));
  ASSERT_TRUE(WaitCommand(*FAtt.Terminal, "enrll65567", "ENROLL_FP PIN=5\tFID=4\tRETRY=0\tOVERWRITE=1"));
  EXPECT_EQ(Send(FAtt, 4107).Body, Result(4107, FAtt, 0));
  EXPECT_TRUE(WaitCommand(*FAtt.Terminal, "enrll65567", "ENROLL_CANCEL"));
}

// The core waits as long as the person takes, not the queue's time-out for unanswered commands.
TEST_F(CoreCommands, AnEnrolmentOutlastsTheCommandTimeout) {
  StartBoth("{\"ClientMaxWaitTime\":600000,\"CommandTimeout\":1000}", [](pushemu::TPushTerminalEmulator &t, bool) {
    t.SetCommandPolicy("ENROLL_FP", TCommandPolicy::AfterMs(2500));
  });
  EXPECT_EQ(Core().ReceiveGet(7, FAtt.Token).Body, "[]");
  const std::vector<std::string> events = CollectEvents(1, 7, FAtt.Token);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(Captured(events[0], 7, FAtt.Token, "finger", "5")) << events[0];
}

namespace {

// How many commands with the ID aID and the text aText the terminal received.
size_t ReceivedCount(const pushemu::TPushTerminalEmulator &aTerminal, const std::string &aID, const std::string &aText) {
  size_t n = 0;
  for (const auto &c : aTerminal.Commands())
    if (c.Id == aID && c.Text == aText) ++n;
  return n;
}

} // namespace

// Both terminals know user 5; aPolicies sets how the terminals answer. Starts once the server has
// the user.
class CoreEnrolments : public CoreCommands {
protected:
  void StartWithUser(const std::function<void(pushemu::TPushTerminalEmulator &)> &aPolicies = {}) {
    StartBoth(cShortWaits, [&](pushemu::TPushTerminalEmulator &t, bool) {
      pushemu::TPushUser u;
      u.Pin = "5";
      u.Name = "Anna";
      t.AddUser(u);
      if (aPolicies) aPolicies(t);
    });
    ASSERT_TRUE(WaitUntil([&] { return TerminalDB(FAtt.SN).Count("USER", "Pin=5") == 1; }));
  }
};

// The person finishes at the terminal just as the cancel comes: the terminal answers the finger
// and the cancel in one post, in either order. The enrolment ends on whichever answer comes; the
// terminal takes the next enrolment at once.
TEST_F(CoreEnrolments, ACancelCrossingTheFingersAnswerEndsTheEnrolment) {
  // The finger is answered only together with the cancel.
  StartWithUser([](pushemu::TPushTerminalEmulator &t) { t.SetCommandPolicy("ENROLL_FP", TCommandPolicy::NoAnswer()); });
  TGatrixTestClient &core = Core();
  TGatrixTestClient enrolment(core.Config());
  const std::string coreFinger = "ENROLL_FP PIN=2147483647\tFID=0\tRETRY=3\tOVERWRITE=1";
  const std::string utilityFinger = "ENROLL_FP PIN=5\tFID=9\tRETRY=0\tOVERWRITE=1";
  for (bool fingerFirst : {true, false}) {
    FAtt.Terminal->SetCommandHandler([fingerFirst](const TPushCommand &c) -> std::optional<TCommandAnswer> {
      if (c.Text != "ENROLL_CANCEL") return std::nullopt;
      TCommandAnswer a;
      a.Cmd = fingerFirst ? "ENROLL_FP" : "ENROLL_CANCEL";
      a.Lines = {pushemu::CommandReplyLine(c.Id, 0, fingerFirst ? "ENROLL_CANCEL" : "ENROLL_FP")};
      return a;
    });
    const std::string order = fingerFirst ? "finger first" : "cancel first";
    // The core's enrolment, cancelled by the core.
    const size_t fingers = ReceivedCount(*FAtt.Terminal, "enrll_fr", coreFinger);
    auto running = std::async(std::launch::async, [&] { return enrolment.ReceiveGet(7, FAtt.Token).Body; });
    ASSERT_TRUE(WaitUntil([&] { return ReceivedCount(*FAtt.Terminal, "enrll_fr", coreFinger) > fingers; })) << order;
    EXPECT_EQ(core.ReceiveGet(241, FAtt.Token).Body, "[]") << order;
    ASSERT_EQ(running.wait_for(std::chrono::seconds(10)), std::future_status::ready) << order;
    EXPECT_EQ(running.get(), "[]") << order;
    EXPECT_EQ(CollectEvents(1, 7, FAtt.Token), std::vector<std::string>{Event(7, FAtt.Token, 0, "\"finger_cancel\"")}) << order;
    // The terminal is free: the utility's enrolment starts, and its cancel is answered the same way.
    const size_t utilityFingers = ReceivedCount(*FAtt.Terminal, "enrll65567", utilityFinger);
    const size_t cancels = ReceivedCount(*FAtt.Terminal, "enrll65567", "ENROLL_CANCEL");
    EXPECT_EQ(Send(FAtt, 4149, {{"UserID", "5"}, {"FingerID", "9"}}).Body, Result(4149, FAtt, 0)) << order;
    ASSERT_TRUE(WaitUntil([&] { return ReceivedCount(*FAtt.Terminal, "enrll65567", utilityFinger) > utilityFingers; })) << order;
    EXPECT_EQ(Send(FAtt, 4107).Body, Result(4107, FAtt, 0)) << order;
    EXPECT_EQ(ReceivedCount(*FAtt.Terminal, "enrll65567", "ENROLL_CANCEL"), cancels + 1) << order;
    // Over: nothing more to cancel, nothing sent for it.
    EXPECT_EQ(Send(FAtt, 4107).Body, Result(4107, FAtt, 0)) << order;
    EXPECT_EQ(ReceivedCount(*FAtt.Terminal, "enrll65567", "ENROLL_CANCEL"), cancels + 1) << order;
  }
  // The cancelled enrolments' queries never went to the terminal.
  Barrier(FAtt);
  EXPECT_TRUE(NoCommandWith(FAtt, "DATA QUERY FINGERTMP PIN=5"));
  EXPECT_TRUE(CommandTexts(*FAtt.Terminal, "que").empty());
}

// A cancelled enrolment leaves nothing behind in the queue: its query does not go out later and
// end the next enrolment, so a third one is refused while the second runs.
TEST_F(CoreEnrolments, ACancelTakesItsEnrolmentsCommandsOutOfTheQueue) {
  StartWithUser([](pushemu::TPushTerminalEmulator &t) {
    t.SetCommandPolicy("ENROLL_FP", TCommandPolicy::NoAnswer());
    // Were the first query sent, its answer would come while the second enrolment runs.
    t.SetCommandPolicy("DATA QUERY FINGERTMP PIN=5\tFID=1", TCommandPolicy::AfterMs(1500));
  });
  EXPECT_EQ(Send(FAtt, 4149, {{"UserID", "5"}, {"FingerID", "1"}}).Body, Result(4149, FAtt, 0));
  ASSERT_TRUE(WaitCommand(*FAtt.Terminal, "enrll65567", "ENROLL_FP PIN=5\tFID=1\tRETRY=0\tOVERWRITE=1"));
  EXPECT_EQ(Send(FAtt, 4107).Body, Result(4107, FAtt, 0));
  EXPECT_EQ(Send(FAtt, 4149, {{"UserID", "5"}, {"FingerID", "2"}}).Body, Result(4149, FAtt, 0));
  ASSERT_TRUE(WaitCommand(*FAtt.Terminal, "enrll65567", "ENROLL_FP PIN=5\tFID=2\tRETRY=0\tOVERWRITE=1"));
  // The second enrolment runs: a third is refused.
  EXPECT_EQ(Send(FAtt, 4149, {{"UserID", "5"}, {"FingerID", "7"}}).Body, "[]");
  EXPECT_TRUE(NoCommandWith(FAtt, "FINGERTMP PIN=5\tFID=1"));
  // Cancelled too, the terminal takes the third.
  EXPECT_EQ(Send(FAtt, 4107).Body, Result(4107, FAtt, 0));
  EXPECT_EQ(Send(FAtt, 4149, {{"UserID", "5"}, {"FingerID", "7"}}).Body, Result(4149, FAtt, 0));
  EXPECT_TRUE(WaitCommand(*FAtt.Terminal, "enrll65567", "ENROLL_FP PIN=5\tFID=7\tRETRY=0\tOVERWRITE=1"));
  Barrier(FAtt);
  EXPECT_TRUE(NoCommandWith(FAtt, "FINGERTMP PIN=5\tFID=1"));
  EXPECT_TRUE(NoCommandWith(FAtt, "FINGERTMP PIN=5\tFID=2"));
  // A card enrolment cancelled before the card was read: the query that would have removed its
  // user is not sent, and the user goes all the same.
  EXPECT_EQ(Send(FAtt, 4107).Body, Result(4107, FAtt, 0));
  FAtt.Terminal->SetCommandPolicy("ENROLL_MF", TCommandPolicy::NoAnswer());
  EXPECT_EQ(Send(FAtt, 4201).Body, "[]");
  ASSERT_TRUE(WaitCommand(*FAtt.Terminal, "enrlcrd", "ENROLL_MF PIN=2147483647\tRETRY=3"));
  ASSERT_TRUE(FAtt.Terminal->FindUser(cPin).has_value());
  EXPECT_EQ(Send(FAtt, 4107).Body, Result(4107, FAtt, 0));
  EXPECT_TRUE(WaitUntil([&] { return !FAtt.Terminal->FindUser(cPin).has_value(); }));
  EXPECT_TRUE(CommandTexts(*FAtt.Terminal, "0001003F").empty());
}

// Fingers are numbered 0 to 9: 9 starts an enrolment whose outcome is the finger event (7, the
// core's finger enrolment's number), 10 is refused with nothing queued and the terminal left free.
TEST_F(CoreEnrolments, TheLastFingerStartsAnEnrolmentAndTheNextIsRefused) {
  StartWithUser();
  FClient->Poll();
  EXPECT_EQ(Send(FAtt, 4149, {{"UserID", "5"}, {"FingerID", "10"}}).Body, Result(4149, FAtt, -1));
  EXPECT_EQ(Send(FAtt, 4149, {{"UserID", "5"}, {"FingerID", "9"}}).Body, Result(4149, FAtt, 0));
  EXPECT_TRUE(WaitCommand(*FAtt.Terminal, "enrll65567", "ENROLL_FP PIN=5\tFID=9\tRETRY=0\tOVERWRITE=1"));
  EXPECT_TRUE(WaitCommand(*FAtt.Terminal, "0001001F", "DATA QUERY FINGERTMP PIN=5\tFID=9"));
  std::vector<std::string> events;
  WaitUntil([&] {
    for (const std::string &e : SplitEvents(FClient->Poll().Body))
      if (StartsWith(e, "{\"CommandID\":7,")) events.push_back(e);
    return !events.empty();
  });
  EXPECT_EQ(events, std::vector<std::string>{Event(7, FAtt.Token, 1)});
  EXPECT_EQ(Send(FAtt, 4149, {{"UserID", "5"}, {"FingerID", "10"}}).Body, Result(4149, FAtt, -1));
  Barrier(FAtt);
  EXPECT_TRUE(NoCommandWith(FAtt, "FID=10"));
  const std::vector<pushemu::TPushTemplate> templates = FAtt.Terminal->Templates();
  EXPECT_TRUE(std::any_of(templates.begin(), templates.end(),
                          [](const pushemu::TPushTemplate &t) { return t.Pin == "5" && t.Type == pushemu::btFinger && t.No == 9; }));
}

// An enrolment's answer that comes after the next enrolment started ends only its own: the
// utility's finger enrolment A is over at the terminal's answer, and the query of what was read (A's
// own last step) is answered only once enrolment B runs. B still runs then: a third start is
// refused, and B's cancel reaches the terminal.
TEST_F(CoreCommands, ALateAnswerOfAnEndedEnrolmentLeavesTheNextRunning) {
  auto queried = std::make_shared<std::atomic<bool>>(false);
  auto release = std::make_shared<std::atomic<bool>>(false);
  StartBoth(cShortWaits, [queried, release](pushemu::TPushTerminalEmulator &t, bool aAtt) {
    pushemu::TPushUser u;
    u.Pin = "5";
    u.Name = "Anna";
    t.AddUser(u);
    // B's person never comes to the terminal.
    t.SetCommandPolicy("ENROLL_FP PIN=5\tFID=2", TCommandPolicy::NoAnswer());
    if (!aAtt) return;
    // A's query is answered (as the terminal does it) once the test lets it go.
    t.SetCommandHandler([queried, release](const TPushCommand &c) -> std::optional<TCommandAnswer> {
      if (c.Text != "DATA QUERY FINGERTMP PIN=5\tFID=1") return std::nullopt;
      *queried = true;
      serverrun::WaitUntil([release] { return release->load(); }, 30000, 5);
      return std::nullopt;
    });
  });
  ASSERT_TRUE(WaitUntil([&] { return TerminalDB(FAtt.SN).Count("USER", "Pin=5") == 1; }));
  FClient->Poll();
  EXPECT_EQ(Send(FAtt, 4149, {{"UserID", "5"}, {"FingerID", "1"}}).Body, Result(4149, FAtt, 0));
  const bool asked = WaitUntil([&] { return queried->load(); });
  // B starts while the terminal still holds A's query.
  const std::string second = Send(FAtt, 4149, {{"UserID", "5"}, {"FingerID", "2"}}).Body;
  *release = true;
  ASSERT_TRUE(asked);
  ASSERT_EQ(second, Result(4149, FAtt, 0));
  // A's outcome reaches the utility: its query was answered.
  std::vector<std::string> events;
  EXPECT_TRUE(WaitUntil([&] {
    for (const std::string &e : SplitEvents(FClient->Poll().Body))
      if (StartsWith(e, "{\"CommandID\":7,")) events.push_back(e);
    return !events.empty();
  }));
  EXPECT_EQ(events, std::vector<std::string>{Event(7, FAtt.Token, 1)});
  // B runs: a third start is refused, with nothing sent for it.
  EXPECT_EQ(Send(FAtt, 4149, {{"UserID", "5"}, {"FingerID", "7"}}).Body, "[]");
  ASSERT_TRUE(WaitCommand(*FAtt.Terminal, "enrll65567", "ENROLL_FP PIN=5\tFID=2\tRETRY=0\tOVERWRITE=1"));
  EXPECT_EQ(Send(FAtt, 4107).Body, Result(4107, FAtt, 0));
  EXPECT_TRUE(WaitCommand(*FAtt.Terminal, "enrll65567", "ENROLL_CANCEL"));
  Barrier(FAtt);
  EXPECT_TRUE(NoCommandWith(FAtt, "FID=7"));
}
