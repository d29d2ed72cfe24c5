/*
 * Pins down three pieces of the device library: the table of identification codes, the table that
 * maps a terminal's event codes to general codes, and the text forms of a single event. The tables
 * are filled with AddItem and then searched by code, by general code or by flagged fields. An
 * event handed to AddEvent or AddAccess is first looked up by its group and event code, and the
 * entry found decides whether the handler runs. The steps of a test build on one another, so
 * moving one changes what the later checks see.
 */
#include <gtest/gtest.h>

#include "BIOClassesUnt_Events.h"

TEST(IdentTypes, SetsOfGroupsAndLookups) {
  TIdentTypes t;
  EXPECT_TRUE(t.toSetOf(1).none());
  t.AddItem(131, 131, QStringLiteral("ПАРОЛЬ"), 1, true);
  t.AddItem(139, 139, QStringLiteral("КАРТА + ПАРОЛЬ"), 3, true);
  t.AddItem(128, 128, QStringLiteral("ЛЮБОЙ"), 63, false);
  t.AddItem(132, 132, QStringLiteral("КАРТА"), 2, true);
  // A group is a bit mask. Mask 1 takes the codes whose GroupID has bit 1 set: 131 (1), 139 (3)
  // and 128 (63), but not 132 (2).
  TIdentSetOfGroup s1 = t.toSetOf(1);
  EXPECT_EQ(s1.count(), 3u);
  EXPECT_TRUE(s1.test(131) && s1.test(139) && s1.test(128));
  // All the bits of the mask must be present, not just one: 131 and 132 each have half of 3 and
  // drop out.
  TIdentSetOfGroup s3 = t.toSetOf(3);
  EXPECT_EQ(s3.count(), 2u);
  EXPECT_TRUE(s3.test(139) && s3.test(128));
  // Mask 0 asks for no bit, so the whole table qualifies.
  EXPECT_EQ(t.toSetOf(0).count(), 4u);
  // Several masks give the union of their sets, so 131 comes in through 1 and 132 through 2.
  EXPECT_EQ(t.toSetOf(std::vector<quint8>{1, 2}).count(), 4u);
  EXPECT_EQ(t.GetItemByAC(150), nullptr);
  ASSERT_NE(t.GetItemByAC(139), nullptr);
  EXPECT_EQ(t.GetItemByAC(139)->Description, QStringLiteral("КАРТА + ПАРОЛЬ"));

  TStringList l;
  // With false, entries added with inList false stay out, here 128; with true, below, it is listed
  // as well.
  EXPECT_EQ(t.toList(&l, false), 3);
  EXPECT_EQ(l.Get(0), QStringLiteral("ПАРОЛЬ")); // ascending by the system's code: 131, 132, 139
  EXPECT_EQ(l.Get(1), QStringLiteral("КАРТА"));
  EXPECT_EQ(static_cast<TIdentObject *>(l.GetObject(2))->GeneralID, 139);
  l.Clear();
  EXPECT_EQ(t.toList(&l, true), 4);

  TIdentObject probe(qint8(0), QStringLiteral("КАРТА"));
  EXPECT_EQ(t.GetItem(&probe, TIdentObjectFlags{iofDescription}), t.GetItem(132));
  // iofAll compares the ID too, and the probe's ID of 0 matches no entry.
  EXPECT_EQ(t.GetItem(&probe, TIdentObjectFlags{iofAll}), nullptr);
  // With no flags nothing is compared, so the first entry by code wins: 128, although it was added
  // third and is not meant for lists.
  EXPECT_EQ(t.GetItem(&probe, TIdentObjectFlags{}), t.GetItem(128));
}

TEST(IdentTypes, SetItemKeepsUnflaggedFields) {
  TIdentTypes t;
  t.AddItem(5, 140, QStringLiteral("Старое"), 7, true);
  // Just the flagged field is taken from the new object, which the table receives by unique_ptr;
  // ID, group and inList keep their old values.
  t.SetItem(5, std::make_unique<TIdentObject>(qint8(141), QStringLiteral("Новое"), 1, false), TIdentObjectFlags{iofDescription});
  TIdentObject *e = t.GetItem(5);
  EXPECT_EQ(e->ID, 140);
  EXPECT_EQ(e->Description, QStringLiteral("Новое"));
  EXPECT_EQ(e->GroupID, 7);
  EXPECT_TRUE(e->inList);
  EXPECT_EQ(e->GeneralID, 5);
  t.SetItem(5, quint8(150));
  EXPECT_EQ(t.GetItem(5)->ID, 150);
  EXPECT_EQ(t.GetItem(5)->Description, QStringLiteral("Новое"));
  // A general code not yet in the table gets a new entry, described by its own number and kept out
  // of lists.
  t.SetItem(9, quint8(133));
  EXPECT_EQ(t.GetItem(9)->Description, QStringLiteral("9"));
  EXPECT_FALSE(t.GetItem(9)->inList);
  // Codes above 127 pass through the signed constructor argument unchanged.
  TIdentObject o(qint8(-91), QStringLiteral("x"));
  // -91 and 165 share one byte value: 256 - 91 = 165.
  EXPECT_EQ(o.ID, 165);
  // 77 is not in the table and is passed over.
  t.DeleteItems({5, 9, 77});
  EXPECT_EQ(t.Count(), 0);
}

TEST(BIOEvents, DispatchFollowsTheCallbackFlag) {
  TBIOEvents events;
  events.AddItem({17, 18}, 30, 1, false);
  events.AddItem(5, 31, 1, true);
  int calls = 0;
  int seenGeneral = 0;
  events.OnEvent = [&](TBIOEvent *e) {
    ++calls;
    seenGeneral = e->GeneralID();
  };
  // The arguments are device 7, general code 999 and key 42; 999 is there to be replaced by the
  // table's code.
  auto e = TBIOEvent::CreateEvent(7, 999, 42, EncodeDateTime(2024, 3, 13, 8, 5, 9, 0));
  e->SetEventGroupID(1);
  e->SetEventID(17);
  events.AddEvent(e.get());
  EXPECT_EQ(calls, 0);
  events.SetUseCallback(1, 30, true);
  events.AddEvent(e.get());
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seenGeneral, 30); // the mapped code, not the event's own
  ASSERT_NE(events.LastEvent(), nullptr);
  EXPECT_EQ(events.LastEvent()->KeyID(), 42);
  EXPECT_EQ(events.LastEvent()->GeneralID(), 30);

  e->SetEventID(99); // unknown code
  events.AddEvent(e.get());
  e->SetEventGroupID(2); // unknown group
  e->SetEventID(17);
  events.AddEvent(e.get());
  // A null event is ignored; the single check below covers this call and the two unknown codes
  // before it.
  events.AddEvent(nullptr);
  EXPECT_EQ(calls, 1);

  int access = 0;
  events.OnAccess = [&](TBIOEvent *) { ++access; };
  e->SetEventGroupID(1);
  e->SetEventID(5);
  events.AddAccess(e.get());
  events.AddOperation(e.get()); // no handler
  EXPECT_EQ(access, 1);
  EXPECT_EQ(events.LastEvent()->GeneralID(), 30); // only AddEvent keeps the last event

  // Setting a flag of a general code that has none changes nothing.
  events.SetUseCallback(1, 77, true);
  EXPECT_EQ(events.GetItemByGeneralID(77, 1), nullptr);
  ASSERT_NE(events.GetItemByGeneralID(30, 1), nullptr);
  // 17 and 18 both map to 30, and the search by general code returns the first of them.
  EXPECT_EQ(events.GetItemByGeneralID(30, 1)->EventID(), 17);
  // Event code, general code and group must all agree; 18 belongs to 30, not 31.
  EXPECT_EQ(events.GetItem(18, 31, 1), nullptr);
  EXPECT_NE(events.GetItem(18, 30, 1), nullptr);
  EXPECT_EQ(events.GetItemByEventID(18, 3), nullptr);
}

TEST(BIOEvents, TextForms) {
  auto e = TBIOEvent::CreateEvent(5, 30, 17, EncodeDateTime(2024, 3, 13, 8, 5, 9, 0));
  EXPECT_EQ(e->AsString(TBIOEventFlags{befTime}, {QStringLiteral("Дата и Время: ")}),
            QStringLiteral("Дата и Время: 13-03-2024-08:05:09"));
  EXPECT_EQ(e->AsString(TBIOEventFlags{befDevID}, {QStringLiteral("("), QStringLiteral(")")}), QStringLiteral("(5)"));
  // Each text goes before the value of the same position, and one left over closes the line. Two
  // values use up both texts here, so nothing follows 17.
  EXPECT_EQ(e->AsString(TBIOEventFlags{befDevID, befKeyID}, {QStringLiteral("("), QStringLiteral(")")}),
            QStringLiteral("(5)17"));
  // The values come out in a fixed order, the general code ahead of the device and the key,
  // whatever the texts are.
  EXPECT_EQ(e->AsString(TBIOEventFlags{befDevID, befKeyID, befGenID}, {QStringLiteral("<"), QStringLiteral(">"), QStringLiteral("|"), QStringLiteral("!")}),
            QStringLiteral("<30>5|17!"));
  EXPECT_EQ(e->AsString(TBIOEventFlags{befDevID, befKeyID}, {}), QStringLiteral("517"));
  EXPECT_EQ(e->AsString(TBIOEventFlags{}, {QStringLiteral("x")}), QString());
  e->SetEventMes(QStringLiteral("Вход"));
  // A single text is put before each of the eight values.
  EXPECT_EQ(e->AsString(TBIOEventFlags{befAll}, {QStringLiteral("@")}), QStringLiteral("@0@30@0@5@17@13-03-2024-08:05:09@Вход@0"));
  EXPECT_EQ(TBIOEvent::TimeText(1e12), QStringLiteral("время_неизвестно"));

  TBIOEvent r;
  r.FromString(QStringLiteral("13-03-2024-08:05:09@Вход"), {befTime, befMess}, QLatin1Char('@'));
  EXPECT_EQ(r.EventTime(), EncodeDateTime(2024, 3, 13, 8, 5, 9, 0));
  EXPECT_EQ(r.EventMes(), QStringLiteral("Вход"));
  r.SetKind(4);
  // Empty parts are dropped before the fields are dealt out: "5" moves up into the message and
  // Kind keeps its 4.
  r.FromString(QStringLiteral("13-03-2024-08:05:09@@5"), {befTime, befMess, befKind}, QLatin1Char('@'));
  EXPECT_EQ(r.EventMes(), QStringLiteral("5"));
  EXPECT_EQ(r.Kind(), 4);
  // befAll names no single field but still uses up the part "x", so 12 reaches KeyID.
  r.FromString(QStringLiteral("x@12@zz"), {befAll, befKeyID, befDevID}, QLatin1Char('@'));
  EXPECT_EQ(r.KeyID(), 12);
  EXPECT_EQ(r.DeviceID(), 0);
  // An unreadable time overwrites the earlier one with 0 instead of leaving it.
  r.FromString(QStringLiteral("bad-time"), {befTime}, QLatin1Char('@'));
  EXPECT_EQ(r.EventTime(), 0.0);
  r.SetKeyID(3);
  // Without a separator nothing is read, and the key number stays 3.
  r.FromString(QStringLiteral("9"), {befKeyID}, QChar(0));
  EXPECT_EQ(r.KeyID(), 3);

  auto c = e->Clone();
  EXPECT_TRUE(c->EqualProps(e.get(), TBIOEventFlags{befAll}));
  c->SetKind(1);
  EXPECT_FALSE(c->EqualProps(e.get(), TBIOEventFlags{befAll}));
  EXPECT_TRUE(c->EqualProps(e.get(), TBIOEventFlags{befMess, befTime}));
  EXPECT_TRUE(c->EqualProps(e.get(), TBIOEventFlags{}));
}
