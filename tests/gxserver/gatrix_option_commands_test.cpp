// Option, state and control commands: option reads from the cache, option writes answered with
// the terminal's outcome, counters, door state, the bounded wait for the queue and exclusive access.
#include <gtest/gtest.h>

#include <climits>
#include <mutex>

#include "gatrix_fixture.h"
#include "uGXHiddenCallback.h"
#include "uGXZKTecoPushSDKSQLite.h"
#include "uGatrixOptionCommands.h"

using namespace GXOptionCommands;

namespace {

// Stores a value the way a terminal's report would leave it. Exec returns only when the statement
// is done, so a command run right after sees the value, and REPLACE lets a test set the same
// option again.
void CacheOption(TZKTecoPushDevice *d, const QString &aName, const QString &aValue) {
  GatrixFixture::Exec(d, "REPLACE INTO OptionInfo(OptionName,OptionValue) VALUES(?,?)", {aName, aValue});
}

} // namespace

using GatrixOptionCommands = GatrixFixture;

TEST_F(GatrixOptionCommands, OptionReadsFromTheCache) {
  TZKTecoPushDevice *d = Terminal("SN1");
  CacheOption(d, "~SerialNumber", "SN1");
  // The quote and the backslash at the end must both be escaped in the reply, or the string would
  // not close where it should.
  CacheOption(d, "~OEMVendor", "Ven\"dor\\");
  CacheOption(d, "isTFT", "1");
  TGatrixClientPtr s = Session("A");
  struct TCase {
    int Command;
    QString Option, Key, Data;
  } cases[] = {
      {4192, "~SerialNumber", "dwSerialNumber", "{\"dwSerialNumber\":\"SN1\"}"},
      {4198, "~OEMVendor", "strVendor", "{\"strVendor\":\"Ven\\\"dor\\\\\"}"},
      {4121, "isTFT", "Value", "{\"Value\":\"1\"}"},
  };
  for (const auto &c : cases) {
    TTransmit t(c.Command, d);
    ReadOptionCommand(*s, t.Cmd, c.Option, c.Key);
    EXPECT_EQ(t.Cmd.Reply, t.Result(0, c.Data));
  }
  TTransmit tft(4101, d);
  IsTFTMachine(*s, tft.Cmd);
  // Here the option's value is the Result itself, with no data part.
  EXPECT_EQ(tft.Cmd.Reply, tft.Result(1));
  // An empty value must not look like 0, which would be a valid answer. INT_MIN marks it as
  // unknown.
  CacheOption(d, "isTFT", "");
  IsTFTMachine(*s, tft.Cmd);
  EXPECT_EQ(tft.Cmd.Reply, tft.Result(INT_MIN));
  // Nothing was asked of the terminal.
  EXPECT_TRUE(QueueLines(d).isEmpty());
  TTransmit bad(4121, d);
  // An option name with a TAB is refused, since the TAB could split a command line.
  ReadOptionCommand(*s, bad.Cmd, "A\tB", "Value");
  EXPECT_EQ(bad.Cmd.Reply, bad.Result(-1));
}

TEST_F(GatrixOptionCommands, SeveralOptionsAsEscapedLines) {
  TZKTecoPushDevice *d = Terminal("SN1");
  CacheOption(d, "A", "1");
  // This value holds a backslash followed by the letter n, not a line break. In the reply the
  // backslash is doubled, which keeps it apart from the real line break between the two options.
  CacheOption(d, "B", "x\"y\\n");
  TTransmit t(4207, d, {"Options=A,B"});
  GetSysOptions(*Session("A"), t.Cmd);
  EXPECT_EQ(t.Cmd.Reply, t.Result(0, "{\"Values\":\"A=1\\nB=x\\\"y\\\\n\"}"));
}

TEST_F(GatrixOptionCommands, OptionWriteAnswersTheTerminalsOutcome) {
  TZKTecoPushDevice *d = Terminal("SN1", "ZK-ProFace", "10.0.0.5", 7);
  TGatrixClientPtr s = Session("A");
  Clients().UpdateDeviceList(d);
  {
    // The terminal has to be on the session's own list as well, because the new address and ID are
    // checked there at the end.
    QString reply;
    auto h = RequestHeader({}, "/gatrix/receive?CommandID=4098&7=ProFace");
    s->SetDeviceFilter(nullptr, h.get(), reply);
    std::lock_guard<std::recursive_mutex> g(Clients().Lock());
    ASSERT_GE(s->DeviceList()->IndexOfDevice(d), 0);
  }
  CacheOption(d, "IPAddress", "10.0.0.9");
  CacheOption(d, "DeviceID", "12");
  struct TCase {
    int Return;
    int Result;
    bool Applied;
  } cases[] = {{-1004, -1004, false}, {0, 0, true}};
  for (const auto &c : cases) {
    TSeen seen;
    TTransmit t(4127, d, {"Option=LockOn", "Value=5"});
    {
      // The block ends the answering thread before the checks, so what it saw is complete.
      TAnsweringTerminal terminal(d, QString(), seen.Hook(), c.Return);
      SetSysOption(*s, t.Cmd);
    }
    // The option is read back after the write, even when the terminal refused it.
    EXPECT_EQ(seen.Get(), (QStringList{"C:setopt:SET OPTIONS LockOn=5", "C:getopt:GET OPTIONS LockOn"}));
    // The terminal's own return value, such as -1004, is handed on as the result.
    EXPECT_EQ(t.Cmd.Reply, t.Result(c.Result));
    EXPECT_EQ(d->IPAddress(), c.Applied ? "10.0.0.9" : "10.0.0.5");
  }
  // The cached address and ID reach the terminal and both of the session's lists.
  EXPECT_EQ(d->DeviceID(), 12);
  std::lock_guard<std::recursive_mutex> g(Clients().Lock());
  for (TGatrixDeviceList *list : {s->DeviceList(), Clients().ConnectedDeviceList()}) {
    const int row = list->IndexOfDevice(d);
    ASSERT_GE(row, 0);
    // Column 1 is the device ID and column 4 the address.
    EXPECT_EQ(list->GetCell(row, 1), "12");
    EXPECT_EQ(list->GetCell(row, 4), "10.0.0.9");
  }
}

TEST_F(GatrixOptionCommands, OptionWriteWithoutAnswerOrWithBadValues) {
  // No terminal answers in this test, so the waits are cut to 50 ms to keep it short.
  CapWaits(50);
  TZKTecoPushDevice *d = Terminal("SN1");
  TGatrixClientPtr s = Session("A");
  TTransmit t(4127, d, {"Option=LockOn", "Value=5"});
  SetSysOption(*s, t.Cmd);
  EXPECT_EQ(t.Cmd.Reply, t.Result(-1));
  // A comma, an equals sign in the name or a TAB would let one option carry another one into the
  // SET OPTIONS line. Each of these is refused with -1.
  for (QStringList params : {QStringList{"Option=LockOn,IPAddress", "Value=1"}, QStringList{"Option=LockOn=1", "Value=1"},
                             QStringList{"Option=LockOn", "Value=1,IPAddress=1.2.3.4"},
                             QStringList{"Option=LockOn", "Value=1\tx"}}) {
    // The unanswered write above may still be queued and would spoil the check for an empty queue.
    d->CommandList()->Clear();
    TTransmit bad(4127, d, params);
    SetSysOption(*s, bad.Cmd);
    EXPECT_EQ(bad.Cmd.Reply, bad.Result(-1)) << params.join(' ').toStdString();
    // The refusal comes before anything is queued, so the terminal never gets half a command.
    EXPECT_TRUE(QueueLines(d).isEmpty());
  }
  d->CommandList()->Clear();
  TTransmit many(4208, d, {"Options=A=1\tB=2"});
  SetSysOptions(*s, many.Cmd);
  EXPECT_EQ(many.Cmd.Reply, many.Result(-1));
  // With no option, or a name without a value, there is nothing to write. That counts as success
  // and sends nothing.
  for (const char *nothing : {"Options=", "Options=abc"}) {
    TTransmit t2(4208, d, {nothing});
    SetSysOptions(*s, t2.Cmd);
    EXPECT_EQ(t2.Cmd.Reply, t2.Result(0));
  }
  EXPECT_TRUE(QueueLines(d).isEmpty());
}

TEST_F(GatrixOptionCommands, SeveralOptionsWrittenAndApplied) {
  TZKTecoPushDevice *d = Terminal("SN1", "ZK-ProFace", "10.0.0.5", 7);
  TGatrixClientPtr s = Session("A");
  Clients().UpdateDeviceList(d);
  TSeen seen;
  // The lower-case name is deliberate: it must still be recognised as the address and be applied
  // to the terminal.
  TTransmit t(4208, d, {"Options=ipaddress=10.0.0.8,DeviceID=3"});
  {
    // The terminal reports the new values with its answer.
    TAnsweringTerminal terminal(d, QString(), [&](TZKTecoPushDeviceCommandListItem &item) {
      seen.Hook()(item);
      // The new values enter the cache only with the read-back and before its answer is given, so
      // they are there when the command's wait ends.
      if (item.CommandID() == "getopt") {
        CacheOption(d, "IPAddress", "10.0.0.8");
        CacheOption(d, "DeviceID", "3");
      }
    });
    SetSysOptions(*s, t.Cmd);
  }
  // The read-back names the same options without their values, spelled as the client wrote them.
  EXPECT_EQ(seen.Get(), (QStringList{"C:setopt:SET OPTIONS ipaddress=10.0.0.8,DeviceID=3", "C:getopt:GET OPTIONS ipaddress,DeviceID"}));
  EXPECT_EQ(t.Cmd.Reply, t.Result(0));
  EXPECT_EQ(d->IPAddress(), "10.0.0.8");
  EXPECT_EQ(d->DeviceID(), 3);
  std::lock_guard<std::recursive_mutex> g(Clients().Lock());
  EXPECT_EQ(Clients().ConnectedDeviceList()->GetCell(Clients().ConnectedDeviceList()->IndexOfDevice(d), 4), "10.0.0.8");
}

TEST_F(GatrixOptionCommands, CountersInfoAndTime) {
  TZKTecoPushDevice *d = Terminal("SN1");
  // Pins 1 and 2 have a card, pin 3 has "0" and the others an empty text. Only the first two count
  // as cards, which is why status 4 gives 2 out of 250 users.
  for (int pin = 1; pin <= 250; ++pin) Exec(d, "INSERT INTO USER(Pin,Card) VALUES(?,?)", {pin, pin <= 2 ? "5" : pin == 3 ? "0" : ""});
  Exec(d, "INSERT INTO FP(Pin,FID,Tmp) VALUES(1,0,'a')");
  Exec(d, "INSERT INTO BioData(Pin,Type,No,Idx,Tmp) VALUES(1,9,0,0,'f'),(1,2,0,0,'g'),(1,8,0,0,'p')");
  TGatrixClientPtr s = Session("A");
  struct TCase {
    const char *Status;
    int Value;
  } cases[] = {{"2", 250}, {"3", 1}, {"4", 2}, {"21", 2}, {"5", 0}, {"1", 0}, {"68", 0}, {"65", -1}, {"70", -1}, {"0", -1}, {"x", -1}};
  // An unknown or unreadable status number gives -1 as dwValue, while the command's own Result is
  // still 0. A client has to look at the value, not only at the result.
  for (const auto &c : cases) {
    TTransmit t(4139, d, {QString("dwStatus=") + c.Status});
    GetDeviceStatus(*s, t.Cmd);
    EXPECT_EQ(t.Cmd.Reply, t.Result(0, "{\"dwValue\":" + QString::number(c.Value) + "}")) << c.Status;
  }
  TTransmit info(4120, d, {"dwInfo=1"});
  GetDeviceInfo(*s, info.Cmd);
  EXPECT_EQ(info.Cmd.Reply, info.Result(0, "{\"dwValue\":500}"));
  TTransmit id(4120, d, {"dwInfo=2"});
  GetDeviceInfo(*s, id.Cmd);
  // For dwInfo 2 the value is the terminal's token, as the command carries it.
  EXPECT_EQ(id.Cmd.Reply, id.Result(0, "{\"dwValue\":" + id.Cmd.Token + "}"));
  TTransmit other(4120, d, {"dwInfo=3"});
  GetDeviceInfo(*s, other.Cmd);
  // Unlike an unknown status above, an unknown dwInfo fails the command itself and carries no
  // data.
  EXPECT_EQ(other.Cmd.Reply, other.Result(-1));

  // The time reported is that of the terminal's last request, so setting it here fixes the answer
  // and no command has to reach the terminal.
  d->SetLastRequest(EncodeDateTime(2025, 3, 4, 5, 6, 7, 0));
  TTransmit time(4123, d);
  GetDeviceTime(*s, time.Cmd);
  EXPECT_EQ(time.Cmd.Reply,
            time.Result(0, "{\"dwYear\":2025,\"dwMonth\":3,\"dwDay\":4,\"dwHour\":5,\"dwMinute\":6,\"dwSecond\":7}"));
}

TEST_F(GatrixOptionCommands, DoorStateAfterAStatusQuery) {
  TZKTecoPushDevice *d = Terminal("SN1");
  TGatrixClientPtr s = Session("A");
  struct TCase {
    int Door;
    int Command;
    int State;
  } cases[] = {{1, 4129, 1}, {2, 4129, 1}, {3, 4129, 0}, {0, 4129, 0}, {2, 4131, 1}, {3, 4131, 1}, {1, 4131, 0}};
  // The two commands read the same stored value differently. Command 4129 gives State 1 for 1 and
  // 2, command 4131 for 2 and 3. So 2 sets both and 0 sets neither.
  for (const auto &c : cases) {
    // The answering terminal does not touch this row, so the state read after the status query is
    // the one stored here.
    Exec(d, "REPLACE INTO AC_STATUS(ID,DoorStatus) VALUES(0,?)", {c.Door});
    TTransmit t(c.Command, d);
    {
      // The command waits for its status query to be answered, so something has to poll while it
      // runs.
      TAnsweringTerminal terminal(d);
      (c.Command == 4129 ? GetDoorState : GetFireAlarmDoorState)(*s, t.Cmd);
    }
    EXPECT_EQ(t.Cmd.Reply, t.Result(0, QString("{\"State\":%1}").arg(c.State))) << c.Door << " " << c.Command;
  }
  // An access-control terminal gets no status command: State 0 at once.
  TZKTecoPushDevice *acc = Quiet("SN2", "acc");
  acc->SetConnected(true);
  // The stored 1 would give State 1 on the other terminal. The 0 below therefore shows that the
  // row is not used, and no answering thread is needed.
  Exec(acc, "REPLACE INTO AC_STATUS(ID,DoorStatus) VALUES(0,1)");
  TTransmit t(4129, acc);
  GetDoorState(*s, t.Cmd);
  EXPECT_EQ(t.Cmd.Reply, t.Result(0, "{\"State\":0}"));
}

TEST_F(GatrixOptionCommands, ControlCommandLines) {
  TZKTecoPushDevice *d = Terminal("SN1");
  TGatrixClientPtr s = Session("A");
  // This is one command line: the four AC_STATUS are joined by the characters "#10", not by real
  // line breaks.
  const QString status = "C:acsts:AC_STATUS#10AC_STATUS#10AC_STATUS#10AC_STATUS";
  struct TCase {
    std::function<void(TGatrixCommand &)> Run;
    QStringList Lines;
    QStringList Params = {};
  } cases[] = {
      {[&](TGatrixCommand &c) { FireAlarmDoor(*s, c, true); },
       {"C:firedoor:AC_FIRE\tUNLOCKTIME=1", status, "C:acsts:GET OPTIONS FireAlarmFlag", status}},
      {[&](TGatrixCommand &c) { FireAlarmDoor(*s, c, false); },
       {"C:firedoor:AC_FIRE\tUNLOCKTIME=0", status, "C:acsts:GET OPTIONS FireAlarmFlag", status}},
      {[&](TGatrixCommand &c) { SSR_StopAlarm(*s, c); }, {"C:unalrm:AC_UNALARM"}},
      {[&](TGatrixCommand &c) { RestartDevice(*s, c); }, {"C:dcrstrt:REBOOT"}},
      // The door opens for the time asked, or for the terminal's own lock time.
      {[&](TGatrixCommand &c) { s->ACUnlock(c); }, {"C:opendoor:AC_UNLOCK\tUNLOCKTIME=5"}, {"Delay=5"}},
      {[&](TGatrixCommand &c) { s->ACUnlock(c); }, {"C:opendoor:AC_UNLOCK\tUNLOCKTIME=1"}, {"Delay=1"}},
      {[&](TGatrixCommand &c) { s->ACUnlock(c); }, {"C:opendoor:AC_UNLOCK"}, {"Delay=0"}},
      {[&](TGatrixCommand &c) { s->ACUnlock(c); }, {"C:opendoor:AC_UNLOCK"}, {"Delay=-3"}},
      {[&](TGatrixCommand &c) { s->ACUnlock(c); }, {"C:opendoor:AC_UNLOCK"}},
      {[&](TGatrixCommand &c) { s->EnableDevice(c); }, {}},
  };
  for (const auto &c : cases) {
    d->CommandList()->Clear();
    TTransmit t(4108, d, c.Params);
    c.Run(t.Cmd);
    // A delay of 0, a negative one or none at all leaves the UNLOCKTIME field out. EnableDevice
    // queues nothing.
    EXPECT_EQ(QueueLines(d), c.Lines) << c.Params.join(' ').toStdString();
    // Nobody polls here, so Result 0 means only that the command was accepted, not that the
    // terminal has carried it out.
    EXPECT_EQ(t.Cmd.Reply, t.Result(0));
  }
}

TEST_F(GatrixOptionCommands, WaitForTheQueueIsAlwaysBounded) {
  // The cap is kept well above the polling pause of the answering terminal, yet short enough for
  // four waits that run out.
  CapWaits(300);
  TZKTecoPushDevice *d = Terminal("SN1");
  TGatrixClientPtr s = Session("A");
  TSeen seen;
  TTransmit answered(4197, d, {"Timeout=5"});
  {
    TAnsweringTerminal terminal(d, QString(), seen.Hook(), -1002);
    WaitFor(*s, answered.Cmd);
  }
  EXPECT_EQ(seen.Get(), QStringList{"C:chk4197:NOCOMMAND"});
  // Any answer shows that the queue was worked off, so the terminal's return of -1002 still gives
  // Result 0.
  EXPECT_EQ(answered.Cmd.Reply, answered.Result(0));
  // Nobody polls: -1 after the time-out, and also without one of its own (the cap of every wait).
  for (const char *timeout : {"Timeout=0", "Timeout=-3", "Timeout=x", "Timeout=99999999"}) {
    TTransmit t(4197, d, {timeout});
    // The steady clock is used because a change of the system time must not distort the measured
    // wait.
    const auto start = std::chrono::steady_clock::now();
    WaitFor(*s, t.Cmd);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(t.Cmd.Reply, t.Result(-1)) << timeout;
    // The lower bound leaves 50 ms of tolerance below the 300 ms cap and shows that the command
    // did wait. The upper one is generous for slow machines but still excludes a wait as long as
    // 99999999 asks for.
    EXPECT_GE(ms, 250) << timeout;
    EXPECT_LT(ms, 20000) << timeout;
  }
}

TEST_F(GatrixOptionCommands, ExclusiveAccessThroughTheCommand) {
  TZKTecoPushDevice *d = Terminal("SN1");
  Clients().UpdateDeviceList(d);
  TGatrixClientPtr a = Session("A"), b = Session("B");
  // Each call builds its own command, so a reply left from an earlier one cannot be read by
  // mistake.
  auto run = [&](TGatrixClientPtr &s, const char *aValue) {
    TTransmit t(4203, d, {QString("Value=") + aValue});
    CoreExclusiveAccess(*s, t.Cmd);
    return JsonResult(t.Cmd.Reply);
  };
  EXPECT_EQ(run(a, "1"), 0);
  // The holder may ask again, but the requests are not counted: a single release below frees the
  // terminal, and a second release gets -1.
  EXPECT_EQ(run(a, "1"), 0);
  EXPECT_EQ(run(b, "1"), -1);
  // Only the session that holds the access can give it up; a release by another one is refused and
  // changes nothing.
  EXPECT_EQ(run(b, "0"), -1);
  EXPECT_EQ(run(a, "0"), 0);
  EXPECT_EQ(run(a, "0"), -1);
  EXPECT_EQ(run(b, "1"), 0);
  Connect(d, false);
  // Session B took the access last and never released it. After the terminal has gone offline, A's
  // request is refused.
  EXPECT_EQ(run(a, "1"), -1);
}
