// The core's device-control commands: what each queues on the terminal and the events it posts,
// the door announced only once the terminal opened it, parameters answered with the terminal's
// Return, the server-side door settings, address and ID writes, clearing with its read positions.
#include <gtest/gtest.h>

#include "gatrix_core_command.h"
#include "uGatrixControlCommands.h"
#include "serverrun.h"

using namespace GXControlCommands;

class GatrixControlCommands : public GatrixFixture {
protected:
  // Builds a connected terminal of the acc kind with DeviceID 4. Model and ID are set before
  // UpdateDB, so that the update already finds both.
  TZKTecoPushDevice *Acc(const QString &aSN) {
    TZKTecoPushDevice *d = Quiet(aSN, "acc");
    d->SetModel("ZK-ProFace");
    d->SetDeviceID(4);
    List().UpdateDB(d->SelfIndex());
    d->SetConnected(true);
    return d;
  }
};

// No terminal answers here, so the queued lines and events are what each command yields by itself.
// The text of a fire event reads time, the terminal's ID 3, the Param, a code and its name;
// without a Param the third place is -1.
TEST_F(GatrixControlCommands, QueuedCommandsAndTheirEvents) {
  TZKTecoPushDevice *d = Terminal("SN1", "ZK-ProFace", "10.0.0.5", 3);
  TGatrixClientPtr s = FilteredSession(Clients(), d);
  const QString token = Token(d);
  struct TCase {
    const char *Name;
    int Command;
    void (*Run)(TGatrixClient &, TGatrixCommand &);
    QStringList Params;
    const char *First; // the first item queued
    QStringList Events;
  } cases[] = {
      {"restart", 4, CoreDeviceRestart, {}, "C:dcrstrt:REBOOT", {}},
      {"siren", 43, CoreUnAlarm, {}, "C:unalrm:AC_UNALARM", {}},
      {"closed", 37, [](TGatrixClient &s, TGatrixCommand &c) { CoreOpenDoor(s, c, false); }, {}, "C:dr_cls:AC_FIRE\tUNLOCKTIME=0",
       {EventText(37, d->Token(), 0, "0")}},
      {"fire on", 39, [](TGatrixClient &s, TGatrixCommand &c) { CoreFireDoor(s, c, true); }, {}, "C:fr_opn:AC_FIRE\tUNLOCKTIME=1",
       {EventText(30, d->Token(), 0, "\"01-01-2024-10:00:00@3@-1@219@fire_access\"")}},
      {"fire off", 40, [](TGatrixClient &s, TGatrixCommand &c) { CoreFireDoor(s, c, false); }, {"Param=5"},
       "C:fr_cls:AC_FIRE\tUNLOCKTIME=0", {EventText(30, d->Token(), 0, "\"01-01-2024-10:00:00@3@5@30@restore_access\"")}},
  };
  for (const auto &c : cases) {
    // Starts each row with an empty queue, so first() below belongs to this command.
    d->CommandList()->Clear();
    TCoreCommand cmd(c.Command, token, c.Params);
    c.Run(*s, cmd.Cmd);
    const QStringList q = QueueLines(d);
    ASSERT_FALSE(q.isEmpty()) << c.Name;
    EXPECT_EQ(q.first(), c.First) << c.Name;
    EXPECT_EQ(EventTexts(*s), c.Events) << c.Name;
    EXPECT_EQ(cmd.Cmd.Reply, "[]") << c.Name;
  }
  // Without a filtered list, or for a token the list does not hold, nothing happens.
  TGatrixClientPtr none = Session("NOLIST");
  none->EventList()->GetText();
  // Two ways to be ignored: the right token from a session without a list, and the token 12345
  // from a session that has one. Neither posts a refusal.
  for (const auto &c : cases)
    for (TGatrixClientPtr who : {none, s}) {
      d->CommandList()->Clear();
      TCoreCommand cmd(c.Command, who == none ? token : "12345", c.Params);
      c.Run(*who, cmd.Cmd);
      EXPECT_TRUE(QueueLines(d).isEmpty()) << c.Name;
      EXPECT_TRUE(EventTexts(*who).isEmpty()) << c.Name;
    }
}

// The access-control kind's door commands are its own "CONTROL DEVICE" lines: door 1 open for the
// lock time, closed, held open; the opening is announced only once the terminal opened.
TEST_F(GatrixControlCommands, DoorCommandsOfTheAccessControlKindAreItsOwnLines) {
  FClock->Set(EncodeDateTime(2025, 3, 2, 14, 5, 9, 0));
  TZKTecoPushDevice *d = Acc("ACC1");
  TGatrixClientPtr s = FilteredSession(Clients(), d);
  const QString token = Token(d);
  TCoreCommand open(55, token, {"Param=5"});
  CoreOpenDoor(*s, open.Cmd, true);
  TCoreCommand closed(37, token);
  CoreOpenDoor(*s, closed.Cmd, false);
  TCoreCommand fire(39, token);
  CoreFireDoor(*s, fire.Cmd, true);
  // The three lines share 010101 and differ in the final pair: 05 opens for the lock time, 00
  // closes, FF holds open.
  EXPECT_EQ(QueueLines(d), (QStringList{"C:dr_opn:CONTROL DEVICE 01010105", "C:dr_cls:CONTROL DEVICE 01010100",
                                        "C:fr_opn:CONTROL DEVICE 010101FF"}));
  // Three commands yield two events: closing and fire are announced at once, while the opening
  // stays silent because no terminal answers in this test.
  const QStringList events = EventTexts(*s);
  ASSERT_EQ(events.size(), 2);
  EXPECT_EQ(events[0], EventText(37, d->Token(), 0, "0"));
  EXPECT_TRUE(events[1].contains("@219@fire_access")) << events[1].toStdString();
}

// Each row queues the unlock, checks that nothing was said, then lets a scripted terminal return
// the row's value. Param=5 shows up as 5 in the event and Param=0 as -2. With door contacts off, a
// passage event follows as the third. The refusal -1003 gives just event 55, with that value as
// result and parameter. The date is day first: 2 March 2025 is 02-03-2025.
TEST_F(GatrixControlCommands, DoorOpenIsAnnouncedAfterTheTerminalOpenedIt) {
  FClock->Set(EncodeDateTime(2025, 3, 2, 14, 5, 9, 0));
  TZKTecoPushDevice *d = Terminal("SN1", "ZK-ProFace", "10.0.0.5", 3);
  TGatrixClientPtr s = FilteredSession(Clients(), d);
  const QString token = Token(d);
  struct TCase {
    const char *Param;
    int Return;
    bool Contacts;
    QStringList Events;
  } cases[] = {
      {"5", 0, true, {EventText(30, d->Token(), 0, "\"02-03-2025-14:05:09@3@5@28@door_open\""), EventText(55, d->Token(), 0, "0")}},
      {"0", 0, false,
       {EventText(30, d->Token(), 0, "\"02-03-2025-14:05:09@3@-2@28@door_open\""), EventText(55, d->Token(), 0, "0"),
        EventText(30, d->Token(), 0, "\"02-03-2025-14:05:09@3@-2@32@passage\"")}},
      {"abc", -1003, true, {EventText(55, d->Token(), -1003, "-1003")}},
  };
  for (const auto &c : cases) {
    d->SetUseDoorContacts(c.Contacts);
    TCoreCommand cmd(55, token, {QString("Param=") + c.Param});
    CoreOpenDoor(*s, cmd.Cmd, true);
    // Exactly one item may be queued, although the queue is not cleared between rows: the previous
    // row's item has to be gone once its terminal answered.
    ASSERT_EQ(QueueLines(d), QStringList{"C:dr_opn:AC_UNLOCK"}) << c.Param;
    // Nothing is said before the terminal answered.
    EXPECT_TRUE(EventTexts(*s).isEmpty()) << c.Param;
    QStringList events;
    {
      TScriptedTerminal terminal(d, [&](const QString &, const QString &) { return std::optional<int>(c.Return); });
      serverrun::WaitUntil(
          [&] {
            // Reading empties the session's queue, so what each poll finds is gathered in events
            // until the expected number is there.
            events << EventTexts(*s);
            return events.size() >= c.Events.size();
          },
          10000, 5);
    }
    EXPECT_EQ(events, c.Events) << c.Param;
    // A successful opening also leaves its mark in AttTag: Status is the event's 28 negated, Pin
    // is the terminal's Tag.
    if (c.Return == 0) {
      EXPECT_EQ(d->AttTag().Status, -28);
      EXPECT_EQ(d->AttTag().Pin, d->Tag());
    }
  }
}

TEST_F(GatrixControlCommands, DeletingAKey) {
  TZKTecoPushDevice *d = Terminal("SN1");
  TGatrixClientPtr s = FilteredSession(Clients(), d);
  const QString token = Token(d);
  Exec(d, "INSERT INTO USER(Pin,hash) VALUES(17,1),(18,2)");
  TCoreCommand del(26, token, {"Param=17"});
  CoreDeleteKey(*s, del.Cmd);
  // One queue item carries all four deletions, shown here split by bars, with USERINFO last after
  // the data that belongs to the user.
  EXPECT_EQ(QueueLines(d), QStringList{"C:DEL_USR:DATA DELETE BIODATA Pin=17|C:DEL_USR:DATA DELETE BIOPHOTO PIN=17|"
                                       "C:DEL_USR:DATA DELETE FINGERTMP PIN=17|C:DEL_USR:DATA DELETE USERINFO PIN=17"});
  // The server's own row goes at once, before any terminal has answered.
  EXPECT_EQ(Rows(d, "SELECT Pin FROM USER"), QStringList{"Pin=18"});
  EXPECT_EQ(EventTexts(*s), QStringList{EventText(26, d->Token(), 0, "17")});
  d->CommandList()->Clear();
  // The refusal's status packs the key above the 16 bits that hold 9: 17 * 65536 + 9 = 1114121.
  // Param=x counts as key 0, which leaves 9. An empty Token here means the real one, while 777 is
  // not in the list and comes back as the DeviceID.
  struct TCase {
    const char *Token;
    const char *Param;
    qint64 DeviceID;
    const char *Status;
  } cases[] = {{"", "0", d->Token(), "9"}, {"", "x", d->Token(), "9"}, {"777", "17", 777, "1114121"}};
  for (const auto &c : cases) {
    TCoreCommand cmd(26, *c.Token ? QString(c.Token) : token, {QString("Param=") + c.Param});
    CoreDeleteKey(*s, cmd.Cmd);
    EXPECT_EQ(EventTexts(*s), QStringList{EventText(3010, c.DeviceID, 0, c.Status)}) << c.Param;
  }
  TGatrixClientPtr none = Session("NOLIST");
  none->EventList()->GetText();
  TCoreCommand cmd(26, token, {"Param=18"});
  CoreDeleteKey(*none, cmd.Cmd);
  // Unlike with the door commands, a session without a list is told of the refusal: 18 * 65536 + 9
  // = 1179657.
  EXPECT_EQ(EventTexts(*none), QStringList{EventText(3010, d->Token(), 0, "1179657")});
  EXPECT_TRUE(QueueLines(d).isEmpty());
}

TEST_F(GatrixControlCommands, ClearingTheTerminal) {
  TZKTecoPushDevice *d = Terminal("SN1");
  TGatrixClientPtr s = FilteredSession(Clients(), d);
  // User 1, with Pri 14, is sent back to the terminal after the clearing; user 2, with Pri 0, is
  // not.
  Exec(d, "INSERT INTO USER(Pin,Name,Pri,hash) VALUES(1,'Boss',14,1),(2,'U',0,2)");
  Exec(d, "INSERT INTO AttLog(ID,Pin,AccTime,Status,hash) VALUES(1,1,'2024-01-01 10:00:00',255,1)");
  Exec(d, "INSERT INTO OpLog(ID,OpType,hash) VALUES(1,0,1)");
  Exec(d, "REPLACE INTO PolvarMaxLogs(ID,AttLog,OpLog) VALUES(0,1,1)");
  TCoreCommand cmd(25, Token(d));
  CoreClearDevice(*s, cmd.Cmd);
  const QStringList q = QueueLines(d);
  // The order counts: the clearing goes first, since data written before it would be wiped, then
  // the user, the 50 time zones as one item, and last a query that reads the zones back.
  ASSERT_EQ(q.size(), 4);
  EXPECT_EQ(q[0], "C:cleardt:CLEAR DATA");
  EXPECT_TRUE(q[1].startsWith("C:admusr1:DATA UPDATE USERINFO PIN=1\tName=Boss\tPri=14")) << q[1].toStdString();
  const QStringList zones = q[2].split('|');
  ASSERT_EQ(zones.size(), 50);
  // Zone 1 spans the whole of every day, 0000 to 2359; zone 50 has the empty span 0000 to 0000.
  EXPECT_EQ(zones[0], "C:dflttz:DATA UPDATE AccTimeZone UID=1\tSunStart=0000\tSunEnd=2359\tMonStart=0000\tMonEnd=2359\t"
                      "TuesStart=0000\tTuesEnd=2359\tWedStart=0000\tWedEnd=2359\tThursStart=0000\tThursEnd=2359\t"
                      "FriStart=0000\tFriEnd=2359\tSatStart=0000\tSatEnd=2359");
  EXPECT_EQ(zones[49], "C:dflttz:DATA UPDATE AccTimeZone UID=50\tSunStart=0000\tSunEnd=0000\tMonStart=0000\tMonEnd=0000\t"
                       "TuesStart=0000\tTuesEnd=0000\tWedStart=0000\tWedEnd=0000\tThursStart=0000\tThursEnd=0000\t"
                       "FriStart=0000\tFriEnd=0000\tSatStart=0000\tSatEnd=0000");
  EXPECT_EQ(q[3], "C:rdtz:DATA QUERY AccTimeZone");
  EXPECT_EQ(Rows(d, "SELECT (SELECT COUNT(*) FROM AttLog)+(SELECT COUNT(*) FROM OpLog) AS n"), QStringList{"n=0"});
  // The logs number their records from 1 again, and so do their read positions.
  EXPECT_EQ(Rows(d, "SELECT AttLog,OpLog FROM PolvarMaxLogs"), QStringList{"AttLog=0\tOpLog=0"});
  EXPECT_TRUE(EventTexts(*s).isEmpty());
}

TEST_F(GatrixControlCommands, ParametersAnswerTheTerminalsReturn) {
  CapWaits(500);
  TZKTecoPushDevice *d = Terminal("SN1");
  TGatrixClientPtr s = FilteredSession(Clients(), d);
  const QString token = Token(d);
  struct TCase {
    std::optional<int> Return;
    int Result;
  } cases[] = {{0, 0}, {-1004, -1004}, {std::nullopt, -1}};
  for (const auto &c : cases) {
    d->CommandList()->Clear();
    // The pieces between @ become options joined by commas, and the line break at the end is
    // dropped.
    TCoreCommand cmd(334, token, {}, "Param=LockOn=5@VOLUME=3\r\n");
    {
      TScriptedTerminal terminal(d, [&](const QString &aId, const QString &) {
        return aId == "cwp" ? c.Return : std::optional<int>(0);
      });
      CoreWriteParams(*s, cmd.Cmd);
      // Tests whether there was an answer, not its value, so 0 and -1004 both enter: the options
      // are read back even after a refused write.
      if (c.Return) {
        EXPECT_TRUE(terminal.WaitSeen("C:rwp:GET OPTIONS LockOn,VOLUME"));
      }
      EXPECT_EQ(terminal.Seen().value(0), "C:cwp:SET OPTIONS LockOn=5,VOLUME=3");
    }
    EXPECT_EQ(EventTexts(*s), QStringList{EventText(334, d->Token(), c.Result)});
  }
  // Refused before anything is queued: no terminal in the list (the requested DeviceID, -1 when
  // it is no number), no body, no Param, or a piece that would add an option of its own.
  struct TBad {
    QString Token;
    QByteArray Body;
    qint64 DeviceID;
  } bad[] = {{"98765", "Param=LockOn=5", 98765},
             {"x", "Param=LockOn=5", -1},
             {token, "", d->Token()},
             {token, "Other=1", d->Token()},
             {token, "Param=@@", d->Token()},
             {token, "Param=LockOn=5,Door1Drivertime=0", d->Token()},
             {token, "Param=LockOn=5\tX=1", d->Token()}};
  for (const auto &b : bad) {
    d->CommandList()->Clear();
    // As pieces are joined by commas, a comma inside one would add an option:
    // LockOn=5,Door1Drivertime=0 would set two.
    TCoreCommand cmd(334, b.Token, {}, b.Body);
    CoreWriteParams(*s, cmd.Cmd);
    EXPECT_TRUE(QueueLines(d).isEmpty()) << b.Body.toStdString();
    EXPECT_EQ(EventTexts(*s), QStringList{EventText(334, b.DeviceID, -1)}) << b.Body.toStdString();
  }
}

TEST_F(GatrixControlCommands, ServerSideDoorSettings) {
  TZKTecoPushDevice *d = Terminal("SN1");
  TGatrixClientPtr s = FilteredSession(Clients(), d);
  const QString token = Token(d);
  // A value that is no number turns the setting on, and 256 turns it off, which fits its low byte
  // of 0. Names ignore case, and blanks around the value are dropped.
  struct TCase {
    QByteArray Body;
    bool Contacts, Show;
    int Result;
  } cases[] = {{"Param=UseDoorContacts=0@ShowDoorState=1", false, true, 0},
               {"Param=usedoorcontacts= 1 @showdoorstate=0", true, false, 0},
               {"Param=Other=3", true, true, 0},
               {"Param=UseDoorContacts=x@ShowDoorState=256", true, false, 0}};
  for (const auto &c : cases) {
    // Both settings start as the opposite of what is expected, so a match proves the command wrote
    // them. That includes names absent from the body: Other=3 turns both on.
    d->SetUseDoorContacts(!c.Contacts);
    d->SetShowDoorState(!c.Show);
    TCoreCommand cmd(336, token, {}, c.Body);
    CoreWriteParamsDrivers(*s, cmd.Cmd);
    EXPECT_EQ(d->UseDoorContacts(), c.Contacts) << c.Body.toStdString();
    EXPECT_EQ(d->ShowDoorState(), c.Show) << c.Body.toStdString();
    EXPECT_EQ(EventTexts(*s), QStringList{EventText(336, d->Token(), 0)});
  }
  struct TBad {
    QString Token;
    QByteArray Body;
    qint64 DeviceID;
  } bad[] = {{token, "", d->Token()}, {token, "Param=", d->Token()}, {"555", "Param=UseDoorContacts=0", 555},
             {"y", "Param=UseDoorContacts=0", -1}};
  // An empty Param is refused, while one that holds just an unknown name succeeds above.
  for (const auto &b : bad) {
    TCoreCommand cmd(336, b.Token, {}, b.Body);
    CoreWriteParamsDrivers(*s, cmd.Cmd);
    EXPECT_EQ(EventTexts(*s), QStringList{EventText(336, b.DeviceID, -1)}) << b.Body.toStdString();
  }
}

TEST_F(GatrixControlCommands, AddressAndIDWrites) {
  CapWaits(300);
  TZKTecoPushDevice *d = Terminal("SN1", "ZK-ProFace", "10.0.0.5", 3);
  TGatrixClientPtr s = FilteredSession(Clients(), d);
  const QString token = Token(d);
  struct TCase {
    QByteArray Body;
    QStringList Sets;
  } cases[] = {{"Param=10.0.0.5=12", {"C:setopt:SET OPTIONS DeviceID=12"}},
               {"Param=10.0.0.9", {"C:setopt:SET OPTIONS IPAddress=10.0.0.9"}},
               {"Param=10.0.0.9=3", {"C:setopt:SET OPTIONS IPAddress=10.0.0.9"}},
               {"Param=3", {}},
               {"Param=10.0.0.256=0", {}},
               {"Param=x=y=5", {}}};
  for (const auto &c : cases) {
    TCoreCommand cmd(335, token, {}, c.Body);
    QStringList sets;
    {
      // The terminal takes the write and reports the option back.
      TScriptedTerminal terminal(d, [&](const QString &, const QString &) { return std::optional<int>(0); });
      CoreIPID(*s, cmd.Cmd);
      // Keeps just the setopt writes, so other lines the terminal may see do not disturb the
      // comparison.
      for (const QString &l : terminal.Seen())
        if (l.startsWith("C:setopt:")) sets << l;
    }
    EXPECT_EQ(sets, c.Sets) << c.Body.toStdString();
  }
}
