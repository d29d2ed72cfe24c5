// Sessions, exclusive holds, idle sessions, terminal lists and filters of the client domain.
#include <gtest/gtest.h>

#include <thread>

#include "gatrix_fixture.h"
#include "uGXZKTecoPushSDKSQLite.h"

namespace {

QString Event(int aCmd, qint64 aDevice, const QString &aParam = QString(), const QString &aData = QString()) {
  return TGatrixClientEventList::MakeEvent(aCmd, aDevice, 0, aParam, aData);
}

void SetFirmware(TZKTecoPushDevice *d, const QString &aVersion) {
  d->DB()->Send("REPLACE INTO OptionInfo (OptionName, OptionValue) VALUES (?,?)", {"FWVersion", aVersion});
}

} // namespace

using GatrixClients = GatrixFixture;

TEST_F(GatrixClients, NewSessionEventOnceAndIdsKeepTheirSession) {
  TGatrixClientPtr a = Session("A");
  TGatrixClientPtr again;
  EXPECT_EQ(Clients().AddClient("A", again, "Other"), 0);
  EXPECT_EQ(again, a);
  EXPECT_EQ(Clients().AddClient("B", again, "Core"), 1);
  EXPECT_EQ(EventTexts(*a), QStringList{Event(4099, 0)});
  EXPECT_EQ(a->EventList()->GetText(), "[]");
}

TEST_F(GatrixClients, DeviceListJSON) {
  TZKTecoPushDevice *d = Terminal("SN1", "ZK-ProFace", "10.0.0.5", 7);
  d->SetDateAddons("2024-01-01 \"x\"");
  Clients().UpdateDeviceList(d);
  const QString t = Token(d);
  EXPECT_EQ(Clients().ConnectedDeviceList()->ListAsJSON("A", "0"),
            "{\"Count\":1,\"Device0\":{\"Token\":" + t +
                ",\"ID\":7,\"DriverClass\":\"ProFace\",\"DateAddons\":\"2024-01-01 \\\"x\\\"\",\"IPAddr\":\"10.0.0.5\","
                "\"Status\":251,\"Alias\":\"\",\"SN\":\"SN1\"}}");
  EXPECT_EQ(Clients().ConnectedDeviceList()->ListAsJSON("A", t), Clients().ConnectedDeviceList()->ListAsJSON("A", "0"));
  EXPECT_EQ(Clients().ConnectedDeviceList()->ListAsJSON("A", "12345"), "{\"Count\":0}");
  Connect(d, false);
  EXPECT_EQ(Clients().ConnectedDeviceList()->ListAsJSON("A", "0"), "{\"Count\":0}");
  EXPECT_EQ(Clients().ConnectedDeviceList()->Count(), 1);
}

TEST_F(GatrixClients, TerminalStatusReachesEverySession) {
  TGatrixClientPtr a = Session("A");
  TGatrixClientPtr b = Session("B");
  a->EventList()->GetText();
  b->EventList()->GetText();
  TZKTecoPushDevice *d = Terminal("SN1");
  SetFirmware(d, "a-b-1.2.3");
  Clients().UpdateDeviceList(d);
  const QString entry = Clients().ConnectedDeviceList()->ListAsJSON("A", Token(d));
  const QStringList connected{Event(31, d->Token(), "8061179", entry), Event(314, d->Token(), "30")};
  EXPECT_EQ(EventTexts(*a), connected);
  EXPECT_EQ(EventTexts(*b), connected);
  TZKTecoPushDevice *found = nullptr;
  EXPECT_TRUE(a->FindDevice(Token(d), found));
  EXPECT_EQ(found, d);

  Connect(d, false);
  EXPECT_EQ(EventTexts(*a), QStringList{Event(31, d->Token(), "250")});
  EXPECT_FALSE(a->FindDevice(Token(d), found));
}

TEST_F(GatrixClients, StatusTextFromTheFirmwareBuild) {
  TZKTecoPushDevice *d = Terminal("SN1");
  SetFirmware(d, "Ver 8.0-20180102");
  EXPECT_EQ(TGatrixClient::DeviceStatusMessage(d, 251), "251");
  SetFirmware(d, "a-b-x.y");
  EXPECT_EQ(TGatrixClient::DeviceStatusMessage(d, 251), "251");
  SetFirmware(d, "a-b-1.2.3-z");
  EXPECT_EQ(TGatrixClient::DeviceStatusMessage(d, 250), QString::number(123 * 65536 + 250));
}

// An address the core writes to a terminal is four numbers of at most three digits up to 255,
// compared by value.
TEST(GatrixIPv4, AddressesAndTheirComparison) {
  for (const char *good : {"10.0.0.5", "0.0.0.0", "255.255.255.255", "192.168.9.9", "010.000.000.005"})
    EXPECT_TRUE(TGatrixClient::IsIPv4(good)) << good;
  for (const char *bad : {"10.0.0.256", "10.0.0", "10.0.0.5.1", "10..0.5", "10.0.0.0005", "10.0.0.x", "10.0.0.-1",
                          " 10.0.0.5", "10.0.0.+5", "", "10.0.0.5."})
    EXPECT_FALSE(TGatrixClient::IsIPv4(bad)) << bad;
  EXPECT_TRUE(TGatrixClient::SameIPv4("10.0.0.5", "010.000.000.005"));
  EXPECT_FALSE(TGatrixClient::SameIPv4("10.0.0.5", "10.0.0.6"));
  EXPECT_FALSE(TGatrixClient::SameIPv4("10.0.0.5", "11.0.0.5"));
  EXPECT_FALSE(TGatrixClient::SameIPv4("x", "x"));
  EXPECT_FALSE(TGatrixClient::SameIPv4("10.0.0.5", ""));
}

TEST_F(GatrixClients, HoldsAndTheirEvents) {
  // Holds and idleness count on the server clock's monotonic reading.
  TTestServerClock &clock = ServerClock();
  TGatrixClientPtr a = Session("A");
  TGatrixClientPtr b = Session("B");
  TZKTecoPushDevice *t1 = Terminal("SN1");
  TZKTecoPushDevice *t2 = Terminal("SN2", "ZK-F18", "10.0.0.6", 8);
  Clients().UpdateDeviceList(t1);
  Clients().UpdateDeviceList(t2);
  a->EventList()->GetText();
  b->EventList()->GetText();

  EXPECT_EQ(Clients().AddExclusiveDevice(a.get(), t1), 0);
  const std::int64_t end = a->ExclusiveAccessEnd();
  EXPECT_EQ(end, clock.MonotonicMs() + 3600000);
  EXPECT_EQ(EventTexts(*b), QStringList{Event(31, t1->Token(), "250")});
  EXPECT_TRUE(EventTexts(*a).isEmpty());
  EXPECT_TRUE(Clients().ConnectedDeviceList()->ListAsJSON("A", Token(t1)).contains("\"Status\":251"));
  EXPECT_TRUE(Clients().ConnectedDeviceList()->ListAsJSON("B", Token(t1)).contains("\"Status\":250"));

  // Taking it again: same hold, nothing queued, end not renewed.
  clock.AdvanceMs(60000);
  EXPECT_EQ(Clients().AddExclusiveDevice(a.get(), t1), 0);
  EXPECT_EQ(a->ExclusiveAccessEnd(), end);
  EXPECT_TRUE(EventTexts(*b).isEmpty());

  // Another session cannot take a held terminal.
  EXPECT_EQ(Clients().AddExclusiveDevice(b.get(), t1), -1);
  EXPECT_EQ(Clients().ExclusiveCount(), 1);
  EXPECT_FALSE(Clients().DeleteExclusiveDevice(b.get(), t1));

  // A second terminal releases the first.
  EXPECT_EQ(Clients().AddExclusiveDevice(a.get(), t2), 0);
  const QString entry1 = Clients().ConnectedDeviceList()->ListAsJSON("B", Token(t1));
  EXPECT_EQ(EventTexts(*b), (QStringList{Event(31, t1->Token(), "251", entry1), Event(314, t1->Token(), "30"),
                                          Event(31, t2->Token(), "250")}));
  QString holder;
  EXPECT_FALSE(Clients().FindExclusiveDevice(t1, holder));
  EXPECT_TRUE(Clients().FindExclusiveDevice(t2, holder));
  EXPECT_EQ(holder, "A");

  EXPECT_TRUE(Clients().DeleteExclusiveDevice(a.get(), t2));
  EXPECT_EQ(a->ExclusiveAccessEnd(), 0);
  EXPECT_EQ(Clients().AddExclusiveDevice(b.get(), t1), 0);
  EXPECT_EQ(Clients().AddExclusiveDevice(nullptr, t1), -1);
  EXPECT_EQ(Clients().AddExclusiveDevice(b.get(), nullptr), -1);
  EXPECT_EQ(Clients().AddExclusiveDevice(QStringLiteral("nobody"), t2), -1);
}

// Another session sees a held terminal with its holder's name and the seconds until the server
// ends the hold unless the holder goes on working; the holder sees neither. Checked every 15 s as
// the disconnector does, the hold of a silent holder is gone by then, and not a check earlier than
// that allows; a hold whose time runs out first ends by its own time.
TEST_F(GatrixClients, AHeldTerminalIsListedWithItsHolderAndWhenTheHoldEnds) {
  // Holds and idleness count on the server clock's monotonic reading.
  TTestServerClock &clock = ServerClock();
  TGatrixClientPtr a = Session("A", "GXprog \"1\"");
  TGatrixClientPtr b = Session("B", "Core");
  TZKTecoPushDevice *t = Terminal("SN1");
  Clients().UpdateDeviceList(t);
  ASSERT_EQ(Clients().AddExclusiveDevice(a.get(), t), 0);
  const auto entry = [&](const QString &aSession) { return Clients().ConnectedDeviceList()->ListAsJSON(aSession, Token(t)); };
  EXPECT_TRUE(entry("B").endsWith(",\"Status\":250,\"Alias\":\"\",\"SN\":\"SN1\",\"HeldBy\":\"GXprog \\\"1\\\"\",\"HoldSeconds\":316}}"))
      << entry("B").toStdString();
  EXPECT_FALSE(entry("A").contains("HeldBy"));
  QString holder;
  qint64 seconds = 0;
  clock.AdvanceMs(100000);
  ASSERT_TRUE(Clients().HoldOf(t, holder, seconds));
  EXPECT_EQ(holder, "GXprog \"1\"");
  EXPECT_EQ(seconds, 216);
  // A request of the holder: the count starts again.
  a->SetLastRequest(Now(), clock.MonotonicMs());
  ASSERT_TRUE(Clients().HoldOf(t, holder, seconds));
  EXPECT_EQ(seconds, 316);
  // The holder goes silent; the checks every 15 s (at an awkward phase) end its hold in time.
  clock.AdvanceMs(900);
  qint64 elapsed = 900;
  while (Clients().FindExclusiveDevice(t, holder) && elapsed < 400000) {
    Clients().RetireClients(300);
    if (!Clients().FindExclusiveDevice(t, holder)) break;
    clock.AdvanceMs(15000);
    elapsed += 15000;
  }
  EXPECT_FALSE(Clients().FindExclusiveDevice(t, holder));
  EXPECT_LE(elapsed, 316000);
  EXPECT_GT(elapsed, 316000 - 15000 - 1000);
  EXPECT_FALSE(Clients().HoldOf(t, holder, seconds));
  EXPECT_FALSE(entry("B").contains("HeldBy"));

  // A hold of 60 s ends by its own time, seen at the next check.
  Clients().SetExclusiveAccessLiveTime(60);
  TGatrixClientPtr c = Session("C");
  ASSERT_EQ(Clients().AddExclusiveDevice(c.get(), t), 0);
  ASSERT_TRUE(Clients().HoldOf(t, holder, seconds));
  EXPECT_EQ(seconds, 75);
  clock.AdvanceMs(80000);
  ASSERT_TRUE(Clients().HoldOf(t, holder, seconds));
  EXPECT_EQ(seconds, 0);
}

// The seconds another session is told are never fewer than the hold still has: a part of a second
// counts as a whole one, so 0 is said only once the hold's time is up.
TEST_F(GatrixClients, TheTimeLeftOnAHoldCountsAPartOfASecondAsAWholeOne) {
  TTestServerClock &clock = ServerClock();
  Clients().SetExclusiveAccessLiveTime(60);
  TGatrixClientPtr a = Session("A");
  TZKTecoPushDevice *t = Terminal("SN1");
  Clients().UpdateDeviceList(t);
  ASSERT_EQ(Clients().AddExclusiveDevice(a.get(), t), 0);
  QString holder;
  qint64 seconds = -1;
  ASSERT_TRUE(Clients().HoldOf(t, holder, seconds));
  // The hold's 60 s and the check after them.
  ASSERT_EQ(seconds, 75);
  constexpr qint64 whole = 75000;
  const struct {
    qint64 LeftMs, Seconds;
  } cases[] = {{74999, 75}, {1001, 2}, {1000, 1}, {999, 1}, {400, 1}, {1, 1}, {0, 0}};
  qint64 passed = 0;
  for (const auto &c : cases) {
    clock.AdvanceMs(whole - c.LeftMs - passed);
    passed = whole - c.LeftMs;
    ASSERT_TRUE(Clients().HoldOf(t, holder, seconds)) << c.LeftMs;
    EXPECT_EQ(seconds, c.Seconds) << c.LeftMs << " ms left";
    if (c.LeftMs > 0) EXPECT_TRUE(Clients().FindExclusiveDevice(t, holder)) << c.LeftMs;
  }
  // Past its end and not yet retired: 0, never a negative count.
  clock.AdvanceMs(5000);
  ASSERT_TRUE(Clients().HoldOf(t, holder, seconds));
  EXPECT_EQ(seconds, 0);
}

TEST_F(GatrixClients, ConcurrentTakesGrantOneHold) {
  TZKTecoPushDevice *t = Terminal("SN1");
  Clients().UpdateDeviceList(t);
  QList<TGatrixClientPtr> sessions;
  for (int i = 0; i < 8; ++i) sessions << Session(QString::number(i));
  std::atomic<int> granted{0};
  std::vector<std::thread> threads;
  for (const TGatrixClientPtr &s : sessions)
    threads.emplace_back([&, s] {
      if (Clients().AddExclusiveDevice(s.get(), t) >= 0) ++granted;
    });
  for (auto &th : threads) th.join();
  EXPECT_EQ(granted.load(), 1);
  EXPECT_EQ(Clients().ExclusiveCount(), 1);
}

TEST_F(GatrixClients, IdleSessionLosesItsHoldThenGoes) {
  // Holds and idleness count on the server clock's monotonic reading.
  TTestServerClock &clock = ServerClock();
  TGatrixClientPtr a = Session("A");
  TGatrixClientPtr b = Session("B");
  TZKTecoPushDevice *t = Terminal("SN1");
  Clients().UpdateDeviceList(t);
  ASSERT_EQ(Clients().AddExclusiveDevice(a.get(), t), 0);
  a->EventList()->GetText();
  b->EventList()->GetText();

  clock.AdvanceMs(300000);
  Session("B"); // B keeps asking
  Clients().RetireClients(300);
  EXPECT_TRUE(a->Connected()); // exactly 300 s is not yet idle
  clock.AdvanceMs(1000);
  Clients().RetireClients(300);
  EXPECT_FALSE(a->Connected());
  const QString entry = Clients().ConnectedDeviceList()->ListAsJSON("A", Token(t));
  EXPECT_EQ(EventTexts(*a), (QStringList{Event(4203, t->Token(), "251", entry), Event(314, t->Token(), "30")}));
  EXPECT_EQ(EventTexts(*b).size(), 2); // 31 with the entry, 314
  EXPECT_EQ(Clients().ExclusiveCount(), 0);
  EXPECT_EQ(Clients().Count(), 2);

  Clients().RetireClients(300);
  EXPECT_EQ(Clients().Count(), 1);
  EXPECT_EQ(Clients().FindClient("A"), nullptr);
  // The dropped session lives on for whoever still holds it.
  EXPECT_EQ(a->ID(), "A");
  TGatrixClientPtr fresh = Session("A");
  EXPECT_NE(fresh, a);
  EXPECT_EQ(EventTexts(*fresh), QStringList{Event(4099, 0)});
}

TEST_F(GatrixClients, AbsentSessionComesBackWithItsQueue) {
  // Holds and idleness count on the server clock's monotonic reading.
  TTestServerClock &clock = ServerClock();
  TGatrixClientPtr a = Session("A");
  a->EventList()->GetText();
  clock.AdvanceMs(301000);
  Clients().RetireClients(300);
  EXPECT_FALSE(a->Connected());
  EXPECT_TRUE(EventTexts(*a).isEmpty()); // no hold, no event
  a->AddEventInt(0, 3000, 1);
  EXPECT_EQ(Session("A"), a);
  Clients().RetireClients(300);
  EXPECT_EQ(Clients().Count(), 1);
  EXPECT_EQ(a->EventList()->Count(), 1);
}

TEST_F(GatrixClients, HoldEndsAfterItsTime) {
  // Holds and idleness count on the server clock's monotonic reading.
  TTestServerClock &clock = ServerClock();
  TGatrixClientPtr a = Session("A");
  TZKTecoPushDevice *t = Terminal("SN1");
  Clients().UpdateDeviceList(t);
  ASSERT_EQ(Clients().AddExclusiveDevice(a.get(), t), 0);
  a->EventList()->GetText();
  for (int i = 0; i < 36; ++i) {
    clock.AdvanceMs(100000);
    Session("A");
    Clients().RetireClients(300);
  }
  EXPECT_EQ(Clients().ExclusiveCount(), 1); // 3600 s: not yet past
  clock.AdvanceMs(1000);
  Clients().RetireClients(300);
  EXPECT_EQ(Clients().ExclusiveCount(), 0);
  EXPECT_TRUE(a->Connected());
  const QStringList events = EventTexts(*a);
  ASSERT_EQ(events.size(), 2);
  EXPECT_TRUE(events[0].startsWith("{\"CommandID\":4203,"));
  EXPECT_EQ(events[1], Event(314, t->Token(), "30"));
}

TEST_F(GatrixClients, SessionListMasksOtherIds) {
  TGatrixClientPtr a = Session("AAAA1111", "GXprog");
  Session("BBBB2222", "Co\"re");
  const QString text = Clients().GetText("AAAA1111");
  EXPECT_TRUE(text.startsWith("{\"Count\":2,\"List\":[{\"Session\":\"AAAA1111\",\"Name\":\"GXprog\",\"RequestTime\":\"2024.01.01 10:00:00\"}"));
  EXPECT_TRUE(text.contains(QStringLiteral("\"Session\":\"BBBB") + QChar(0x2026) + "\",\"Name\":\"Co\\\"re\""));
  EXPECT_FALSE(text.contains("BBBB2222"));
}

TEST_F(GatrixClients, FilterSelectsByAddressOrIdAndType) {
  TZKTecoPushDevice *byIp = Terminal("SN1", "ZK-ProFace", "10.0.0.5", 1);
  TZKTecoPushDevice *byId = Terminal("SN2", "X", "10.0.0.9", 7);
  TZKTecoPushDevice *other = Terminal("SN3", "ZK-F18", "10.0.0.7", 3);
  for (auto *d : {byIp, byId, other}) Clients().UpdateDeviceList(d);
  TGatrixClientPtr a = Session("A");
  a->EventList()->GetText();
  auto header = RequestHeader({}, "/gatrix/receive?CommandID=4098&DeviceID=0&10.0.0.5=proface&7=x&10.0.0.256=F18");
  QString reply;
  a->SetDeviceFilter(nullptr, header.get(), reply);
  EXPECT_EQ(reply, "[]");
  TZKTecoPushDevice *found = nullptr;
  EXPECT_TRUE(a->FindDevice(Token(byIp), found));
  EXPECT_TRUE(a->FindDevice(Token(byId), found));
  EXPECT_FALSE(a->FindDevice(Token(other), found));
  EXPECT_EQ(a->DeviceList()->Count(), 2);
  EXPECT_EQ(a->DeviceInitList()->IndexOfName("CommandID"), -1);
  // Each match: 31 with the entry and 314, the 4098 offer itself queues nothing.
  EXPECT_EQ(EventTexts(*a).size(), 4);

  // The terminals the session does not see give it nothing when they change.
  Connect(other, false);
  EXPECT_TRUE(EventTexts(*a).isEmpty());
}

// A terminal that two entries of a filter name (by its number and by its address) is listed and
// announced once; the entry that comes second finds it taken and keeps no terminal.
TEST_F(GatrixClients, ATerminalNamedTwiceInAFilterIsListedAndAnnouncedOnce) {
  TZKTecoPushDevice *d = Terminal("SN1", "ZK-ProFace", "10.0.0.5", 7);
  TZKTecoPushDevice *other = Terminal("SN2", "ZK-ProFace", "10.0.0.6", 8);
  for (auto *t : {d, other}) Clients().UpdateDeviceList(t);
  TGatrixClientPtr a = Session("A");
  a->EventList()->GetText();
  auto header = RequestHeader({}, "/gatrix/receive?CommandID=4098&7=proface&10.0.0.5=proface&10.0.0.6=proface");
  QString reply;
  a->SetDeviceFilter(nullptr, header.get(), reply);
  ASSERT_NE(a->DeviceList(), nullptr);
  EXPECT_EQ(a->DeviceList()->Count(), 2);
  EXPECT_EQ(a->DeviceInitList()->GetObject(0), d);
  EXPECT_EQ(a->DeviceInitList()->GetObject(1), nullptr);
  EXPECT_EQ(a->DeviceInitList()->GetObject(2), other);
  const QStringList events = EventTexts(*a);
  // 31 with the entry and 314 for each terminal, once.
  EXPECT_EQ(events.size(), 4);
  for (auto *t : {d, other}) {
    EXPECT_EQ(events.filter("{\"CommandID\":31,\"DeviceID\":" + Token(t) + ",").size(), 1) << t->SerialNumber().toStdString();
    EXPECT_EQ(events.filter(Event(314, t->Token(), "30")).size(), 1) << t->SerialNumber().toStdString();
  }
}

TEST_F(GatrixClients, FilterWithOnlyTheCommandHidesEverything) {
  TZKTecoPushDevice *d = Terminal("SN1");
  Clients().UpdateDeviceList(d);
  TGatrixClientPtr a = Session("A");
  auto header = RequestHeader({}, "/gatrix/receive?CommandID=4098");
  QString reply;
  a->SetDeviceFilter(nullptr, header.get(), reply);
  TZKTecoPushDevice *found = nullptr;
  EXPECT_FALSE(a->FindDevice(Token(d), found));
  ASSERT_NE(a->DeviceList(), nullptr);
  EXPECT_EQ(a->DeviceList()->Count(), 0);
}

TEST_F(GatrixClients, TerminalConnectingLaterMatchesTheFilter) {
  TZKTecoPushDevice *early = Terminal("SN0", "ZK-A", "10.0.0.1", 1);
  Clients().UpdateDeviceList(early);
  TGatrixClientPtr a = Session("A");
  auto header = RequestHeader({}, "/gatrix/receive?CommandID=4098&10.0.0.5=ProFace");
  QString reply;
  a->SetDeviceFilter(nullptr, header.get(), reply);
  a->EventList()->GetText();

  TZKTecoPushDevice *late = Terminal("SN1", "ZK-ProFace", "10.0.0.5", 7);
  Clients().UpdateDeviceList(late);
  const QStringList events = EventTexts(*a);
  ASSERT_EQ(events.size(), 4);
  EXPECT_TRUE(events[0].startsWith("{\"CommandID\":4098,\"DeviceID\":0,\"Result\":0,\"Data\":{\"Count\":1,"));
  EXPECT_EQ(events[1], Event(314, late->Token(), "30"));
  EXPECT_TRUE(events[2].startsWith("{\"CommandID\":31,"));
  TZKTecoPushDevice *found = nullptr;
  EXPECT_TRUE(a->FindDevice(Token(late), found));
  // The entry has its terminal now: another terminal at that address does not match again.
  int index;
  EXPECT_FALSE(a->MatchFilterEntry(late, index));
}

TEST_F(GatrixClients, DoorCompletions) {
  TGatrixClientPtr a = Session("A");
  a->EventList()->GetText();
  TZKTecoPushDevice *d = Terminal("SN1");
  d->SetTag(56);
  d->SetUseDoorContacts(false);
  // The key the callback was made with, not the terminal's Tag of a later opening.
  a->DoorOpenDoneCallback(55)(nullptr, d, nullptr);
  EXPECT_EQ(d->AttTag().Pin, 55);
  EXPECT_EQ(d->AttTag().Status, -28);
  EXPECT_EQ(EventTexts(*a), QStringList{Event(30, d->Token(), "\"01-01-2024-10:00:00@7@55@32@passage\"")});
  a->FireOpenDoneCallback()(nullptr, d, nullptr);
  EXPECT_EQ(d->AttTag().Pin, 0);
  EXPECT_EQ(d->AttTag().Status, 0);
  d->SetUseDoorContacts(true);
  a->DoorOpenDone(d, 55);
  EXPECT_TRUE(EventTexts(*a).isEmpty());
}

TEST_F(GatrixClients, ServerMessagesAndStatusEvents) {
  TGatrixClientPtr a = Session("A");
  a->EventList()->GetText();
  a->AddStatusEvent(-3, 16, 2);
  a->AddEventText(0, 3000, "127.0.0.1\t8099\tbad \"cert\"");
  EXPECT_EQ(EventTexts(*a), (QStringList{Event(3010, -3, QString::number(2 * 65536 + 16)),
                                         Event(3000, 0, "\"127.0.0.1\\t8099\\tbad \\\"cert\\\"\"")}));
}

TEST_F(GatrixClients, ReplyHeader) {
  TGatrixClientPtr a = Session("A");
  const QString text = a->DefaultHeader()->GetHeaderText();
  EXPECT_TRUE(text.startsWith("HTTP/1.1 200 OK\r\nServer: GXServer/0.1.1\r\n")) << text.toStdString();
  EXPECT_TRUE(text.contains("Connection: close\r\n"));
  EXPECT_TRUE(text.contains("Date: Mon, 01 Jan 2024") || text.contains("Date: Mon, 1 Jan 2024")) << text.toStdString();
  EXPECT_FALSE(text.contains("Content-Type"));
  EXPECT_EQ(text.count("Server:"), 1);
}
