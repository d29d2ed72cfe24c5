// Records reach the core alike from both terminal kinds: a normal access is no event on either,
// and every line names the terminal's own ID, also after the terminal has started again.
#include "core_fixture.h"

using namespace e2e;

namespace {

// User 1, who identifies by finger (verify mode 1).
void FingerUser(pushemu::TPushTerminalEmulator &t, bool) {
  pushemu::TPushUser u;
  u.Pin = "1";
  u.Name = "Ann";
  u.Verify = "1";
  t.AddUser(u);
}

// An access of user 1 with status / event 0 in verify mode aVerify, on either kind (the
// attendance record with its alcohol value, measured and below the limit).
void Access(TKindTerminal &aTo, const std::string &aTime, int aVerify) {
  if (aTo.Att) {
    pushemu::TPushAttRecord r;
    r.Pin = "1";
    r.Time = aTime;
    r.Status = 0;
    r.Verify = aVerify;
    r.Extra = {"255", "255", "255", "0"};
    aTo.Terminal->AddAttLog(r);
  } else {
    pushemu::TPushRtEvent e;
    e.Pin = "1";
    e.Time = aTime;
    e.Event = 0;
    e.VerifyType = aVerify;
    aTo.Terminal->AddRtLog(e);
  }
}

bool IsLine(const std::string &aEvent) { return StartsWith(aEvent, "{\"CommandID\":30,"); }

} // namespace

// A normal access (the verify mode the user has) is no event; the same access in another verify
// mode is a denied one, on both kinds.
TEST_F(CoreCommands, NormalAccessIsNoEventOnEitherKind) {
  StartBoth(cShortWaits, FingerUser);
  for (TKindTerminal *t : Both()) ASSERT_TRUE(WaitUntil([&] { return TerminalDB(t->SN).Count("USER", "Pin=1") == 1; })) << t->Kind;
  Core();
  for (TKindTerminal *t : Both()) {
    Access(*t, "2024-05-06 07:00:00", 1);
    Access(*t, "2024-05-06 07:05:00", 4);
  }
  std::vector<std::string> lines = CollectEvents(2, IsLine);
  for (TKindTerminal *t : Both()) EXPECT_TRUE(WaitPositionsAtEnd(t->SN)) << t->Kind;
  for (const std::string &more : CollectEvents(1, IsLine, 500)) lines.push_back(more);
  std::sort(lines.begin(), lines.end());
  std::vector<std::string> expected = {Line(FAtt.Token, "06-05-2024-07:05:00@1@1@29@ACCESS_DENIED"),
                                       Line(FAcc.Token, "06-05-2024-07:05:00@2@1@29@ACCESS_DENIED")};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(lines, expected);
}

// A terminal that starts again while the server still counts it as connected names neither its
// kind nor its ID in its first request: it keeps both, and its lines keep naming it.
TEST_F(CoreCommands, EventLinesKeepTheTerminalsIDAfterItStartsAgain) {
  StartBoth(cShortWaits);
  Core();
  for (TKindTerminal *t : Both()) {
    const pushemu::TPushTerminalSettings s = t->Terminal->Settings();
    t->Terminal->Stop();
    t->Terminal = &StartTerminal(s.SerialNumber, s.IPAddress, s.DeviceID, s.Kind);
    ASSERT_TRUE(WaitUntil([&] { return t->Terminal->Connected(); })) << t->Kind;
    Access(*t, "2024-05-06 08:00:00", 15);
  }
  std::vector<std::string> lines = CollectEvents(2, IsLine);
  std::sort(lines.begin(), lines.end());
  std::vector<std::string> expected = {Line(FAtt.Token, "06-05-2024-08:00:00@1@1@29@ACCESS_DENIED"),
                                       Line(FAcc.Token, "06-05-2024-08:00:00@2@1@29@ACCESS_DENIED")};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(lines, expected);
}
