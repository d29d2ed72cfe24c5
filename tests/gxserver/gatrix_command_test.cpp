// The hidden test command: its checks, the session list it shows and the timed terminal series.
#include <gtest/gtest.h>

#include "gatrix_fixture.h"
#include "uGXHiddenCallback.h"

namespace {

// Cmd.Params is the address of this object's own Params, so the object has to outlive the
// TestCommand call, and a copy would still point into the original.
struct TTest {
  TqvkCustomStrings Params;
  TGatrixCommand Cmd;

  explicit TTest(const QStringList &aLines, const QString &aToken = QStringLiteral("0")) {
    Params.AddStrings(aLines);
    Cmd.Command = ZKFN_TesmarTest;
    Cmd.Cmd = QStringLiteral("65535");
    Cmd.Token = aToken;
    Cmd.Params = &Params;
  }
};

QString Failure(const QString &aData) { return MakeCommandResult("65535", "0", -1, aData); }


} // namespace

using GatrixTestCommand = GatrixFixture;

// The rows follow the checks in turn: password, Body, Type, PackSize, From and To, then the
// command itself. Later rows satisfy the earlier checks, so the reply's text tells which one
// spoke. The password has to end in the command's token: lumen:1 fails against token 0, and
// LUMEN:0 fails because case counts. Type=-1 is refused as a type, while Type=7 passes and ends as
// an unknown command.
TEST_F(GatrixTestCommand, ChecksInOrder) {
  TGatrixClientPtr a = Session("A");
  const QString ok = "Password=lumen:0";
  struct TCase {
    QStringList Lines;
    QString Data;
  } cases[] = {
      {{"Password=lumen:1", "Body=x", "Type=sys"}, "{\"Error\":\"Access denied!\"}"},
      {{"Password=LUMEN:0", "Body=x", "Type=sys"}, "{\"Error\":\"Access denied!\"}"},
      {{"Body=x", "Type=sys", "AsEvent=1"}, "{\"Error\":\"Access denied!\"}"},
      {{ok, "Body=  ", "Type=sys"}, "{\"Error\":\"'Body' parameter does not exists!\"}"},
      {{ok, "Body=x", "Type=file"}, "{\"Error\":\"'Type' parameter does not valid!\",\"Hint\":\"Use values: dev, sys, db\"}"},
      {{ok, "Body=x", "Type=-1"}, "{\"Error\":\"'Type' parameter does not valid!\",\"Hint\":\"Use values: dev, sys, db\"}"},
      {{ok, "Body=x", "Type=sys", "PackSize=0"},
       "{\"Error\":\"'PackSize' parameter does not valid!\",\"Hint\":\"Use values from 1 to 255\"}"},
      {{ok, "Body=x", "Type=sys", "PackSize=256"},
       "{\"Error\":\"'PackSize' parameter does not valid!\",\"Hint\":\"Use values from 1 to 255\"}"},
      {{ok, "Body=x", "Type=sys", "From=0"}, "{\"Error\":\"'From' parameter does not valid!\",\"Hint\":\"Use value > 0\"}"},
      {{ok, "Body=x", "Type=sys", "From=5", "To=4"},
       "{\"Error\":\"'From' parameter does not valid!\",\"Hint\":\"Use value >= 'From' parameter value\"}"},
      {{ok, "Body=other", "Type=SYSTEM"}, "{\"Error\":\"Unknow command!\"}"},
      {{ok, "Body=x", "Type=db"}, "{\"Error\":\"Unknow command!\"}"},
      {{ok, "Body=x", "Type=7"}, "{\"Error\":\"Unknow command!\"}"},
      {{ok, "Body=x", "Type=dev"}, "{\"Error\":\"Device not found!\"}"},
  };
  for (const TCase &c : cases) {
    TTest t(c.Lines);
    a->TestCommand(t.Cmd);
    EXPECT_EQ(t.Cmd.Reply.toStdString(), Failure(c.Data).toStdString()) << c.Lines.join(' ').toStdString();
  }
}

// The series' line count is bounded (a setting): one line more than the bound is refused before
// anything is built.
TEST_F(GatrixTestCommand, SeriesLengthIsBounded) {
  EXPECT_EQ(FConfig.TestMaxLines, 10000);
  FConfig.TestMaxLines = 3;
  TGatrixClientPtr a = Session("A");
  const QString tooMany =
      Failure("{\"Error\":\"'To' parameter does not valid!\",\"Hint\":\"Use at most TestMaxLines lines from 'From'\"}");
  // Length is To - From + 1, not To alone: 7 to 9 is 3 lines and passes, 7 to 10 is 4 and is
  // refused. The last row is one line at the top of the 32-bit int range, where To + 1 would
  // overflow.
  struct TCase {
    const char *From, *To;
    bool Refused;
  } cases[] = {{"From=1", "To=3", false}, {"From=1", "To=4", true}, {"From=7", "To=9", false},
               {"From=7", "To=10", true}, {"From=1", "To=2000000", true}, {"From=2147483647", "To=2147483647", false}};
  for (const TCase &c : cases) {
    TTest t({"Password=lumen:0", "Body=x", "Type=dev", c.From, c.To});
    a->TestCommand(t.Cmd);
    // Within the bound the next check answers: there is no terminal.
    EXPECT_EQ(t.Cmd.Reply, c.Refused ? tooMany : Failure("{\"Error\":\"Device not found!\"}")) << c.From << " " << c.To;
  }
}

TEST_F(GatrixTestCommand, PasswordWordIsASetting) {
  FConfig.TestPassword = "mango";
  TGatrixClientPtr a = Session("A");
  // Type=1 works like sys here, as the client list comes back. The token -17 has to match the end
  // of the password and returns as the DeviceID.
  TTest t({"Password=mango:-17", "Body=clients", "Type=1"}, "-17");
  a->TestCommand(t.Cmd);
  EXPECT_TRUE(t.Cmd.Reply.startsWith("[{\"CommandID\":65535,\"DeviceID\":-17,\"Result\":0,\"Data\":{\"Count\":1,"));
}

TEST_F(GatrixTestCommand, ClientsShowsOnlyTheAskersId) {
  TGatrixClientPtr a = Session("AAAA1111");
  Session("BBBB2222");
  TTest t({"Password=lumen:0", "Body= Clients ", "Type=sys"});
  a->TestCommand(t.Cmd);
  // The expected text comes from GetText itself, so this line shows just that the reply wraps it;
  // the two checks below prove which full session ID is visible.
  EXPECT_EQ(t.Cmd.Reply, MakeCommandResult("65535", "0", 0, Clients().GetText("AAAA1111")));
  EXPECT_TRUE(t.Cmd.Reply.contains("AAAA1111"));
  EXPECT_FALSE(t.Cmd.Reply.contains("BBBB2222"));
}

TEST_F(GatrixTestCommand, AsEventAnswersLaterAsAnEvent) {
  TGatrixClientPtr a = Session("A");
  // GetText empties the queue as it reads, so events left from opening the session cannot precede
  // the one expected in the first row.
  a->EventList()->GetText();
  // 257 switches the option on and 256 off, which fits a value cut to its low byte: 257 leaves 1,
  // 256 leaves 0. The word yes counts as off.
  struct TCase {
    const char *AsEvent;
    bool On;
  } cases[] = {{"1", true}, {"TRUE", true}, {"257", true}, {"0", false}, {"256", false}, {"yes", false}};
  for (const auto &c : cases) {
    TTest t({"Password=lumen:0", "Body=x", "Type=dev", QStringLiteral("AsEvent=") + c.AsEvent});
    a->TestCommand(t.Cmd);
    if (c.On) {
      EXPECT_TRUE(t.Cmd.Reply.isEmpty()) << c.AsEvent;
      EXPECT_EQ(a->EventList()->GetText(),
                "[{\"CommandID\":65535,\"DeviceID\":0,\"Result\":-1,\"Data\":{\"Error\":\"Device not found!\"}}]");
    } else {
      EXPECT_EQ(t.Cmd.Reply, Failure("{\"Error\":\"Device not found!\"}")) << c.AsEvent;
      EXPECT_EQ(a->EventList()->GetText(), "[]");
    }
  }
}

TEST_F(GatrixTestCommand, DeviceSeriesIsTimedOnItsLastLine) {
  TGatrixClientPtr a = Session("A");
  TZKTecoPushDevice *d = Terminal("SN1");
  TTest t({"Password=lumen:" + Token(d), "Body=CMD [$I][$ht]x[$LF]", "Type=dev", "From=1", "To=3", "PackSize=2",
           "Timeout=10000"},
          Token(d));
  t.Cmd.Device = d;
  QStringList queued;
  {
    // TestCommand waits for the terminal's answer before it returns, so the answering terminal has
    // to exist first and lives until the block ends.
    TAnsweringTerminal terminal(d);
    a->TestCommand(t.Cmd);
  }
  EXPECT_TRUE(t.Cmd.Reply.startsWith("[{\"CommandID\":65535,\"DeviceID\":" + Token(d) +
                                     ",\"Result\":0,\"Data\":{\"TimeStart\":\"2024.01.01 10:00:00\","
                                     "\"TimeFinish\":\"2024.01.01 10:00:00\",\"TimeTotal\":\"00:00:00\",\"Answer\":\""))
      << t.Cmd.Reply.toStdString();
  // Answer holds the last package, whose ID is plain tst65535 with no line number appended.
  EXPECT_TRUE(t.Cmd.Reply.contains("\"Answer\":\"C:tst65535:CMD 3\\tx\\f")) << t.Cmd.Reply.toStdString();
}

// The series' time is told in hours, minutes and seconds by the server's clock.
TEST_F(GatrixTestCommand, SeriesTimeIsToldInHoursMinutesAndSeconds) {
  TTestServerClock &clock = ServerClock();
  // The cap equals the command's Timeout of 7200000 ms. Both exceed the 3723000 ms by which the
  // clock jumps, so the answer still counts as in time.
  CapWaits(2 * 3600 * 1000);
  TGatrixClientPtr a = Session("A");
  TZKTecoPushDevice *d = Terminal("SN1");
  TTest t({"Password=lumen:" + Token(d), "Body=NOCOMMAND", "Type=dev", "Timeout=7200000"}, Token(d));
  t.Cmd.Device = d;
  {
    // The terminal answers 1 h 2 min 3 s later.
    TAnsweringTerminal terminal(d, QString(), [&](TZKTecoPushDeviceCommandListItem &) { clock.AdvanceMs(3723000); });
    a->TestCommand(t.Cmd);
  }
  EXPECT_TRUE(t.Cmd.Reply.contains(",\"Result\":0,")) << t.Cmd.Reply.toStdString();
  EXPECT_TRUE(t.Cmd.Reply.contains("\"TimeTotal\":\"01:02:03\"")) << t.Cmd.Reply.toStdString();
}

TEST_F(GatrixTestCommand, DeviceSeriesPackagesAndTimeout) {
  TGatrixClientPtr a = Session("A");
  TZKTecoPushDevice *d = Terminal("SN1");
  TTest t({"Password=lumen:" + Token(d), "Body=NOCOMMAND", "Type=dev", "From=1", "To=5", "PackSize=2", "Timeout=30"},
          Token(d));
  t.Cmd.Device = d;
  // Nothing answers here, so the 30 ms Timeout ends the call with Result -1, yet the start time
  // and the last package's text are still reported.
  a->TestCommand(t.Cmd);
  EXPECT_TRUE(t.Cmd.Reply.startsWith("[{\"CommandID\":65535,\"DeviceID\":" + Token(d) +
                                     ",\"Result\":-1,\"Data\":{\"Error\":\"Timeout\",\"TimeStart\":"))
      << t.Cmd.Reply.toStdString();
  EXPECT_TRUE(t.Cmd.Reply.contains("\"Answer\":\"NOCOMMAND\\r\\n\"}}]"));
  QStringList ids;
  for (const auto &item : d->CommandList()->Items()) ids << item->CommandID() + "=" + QString::number(item->Count());
  // From the back of the queue to the next to send.
  EXPECT_EQ(ids, (QStringList{"tst65535=1", "tst655354=2", "tst655352=2"}));
}
