/*
 * Drives the command queue, its items and the parsed replies directly, with no terminal or server
 * behind them. Adding a command returns a shared item, or null when it is refused, and the tests
 * keep that pointer to inspect the item after it has left the queue. Replies are filed by line
 * index, and an item can time out only once its sending has begun. Time is passed in as a number
 * from a manual clock, so no test sleeps.
 */
#include <gtest/gtest.h>

#include "uPushZKTecoCommands.h"
#include "qvkClock.h"

namespace {
// Looks at the nearest item without removing it, and gives an empty string for an empty queue, so
// a failed expectation reports a mismatch instead of dereferencing null.
QString Near(TZKTecoPushDeviceCommandList &aList) {
  auto item = aList.GetNearCommand();
  return item ? item->CommandID() : QString();
}
} // namespace

TEST(PushCommandQueue, FirstInFirstOutAndLines) {
  TZKTecoPushDeviceCommandList q;
  auto a = q.AddCommand("A", "X");
  auto b = q.AddCommand("7", "X\nY");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(Near(q), "A");
  // One item may carry several lines, and each gets the item's ID in its own prefix.
  EXPECT_EQ(b->ToStringList(), QStringList({"C:7:X", "C:7:Y"}));
  EXPECT_EQ(b->Status(), zkWaiting);
  q.DeleteNearCommand();
  EXPECT_EQ(Near(q), "7");
  q.DeleteByObject(b.get());
  EXPECT_EQ(q.Count(), 0);
  // The item itself lives on while someone holds it.
  EXPECT_EQ(b->Count(), 2);
}

TEST(PushCommandQueue, NothingForEmptyIdOrCommand) {
  TZKTecoPushDeviceCommandList q;
  EXPECT_FALSE(q.AddCommand("", "X"));
  EXPECT_FALSE(q.AddCommand("  ", "X"));
  EXPECT_FALSE(q.AddCommand("1", ""));
  EXPECT_FALSE(q.AddCommand("1", "   "));
  // The cast selects the overload that takes a list of lines; a null list is refused just as blank
  // text is.
  EXPECT_FALSE(q.AddCommand("1", static_cast<const TStringList *>(nullptr)));
  EXPECT_EQ(q.Count(), 0);
}

TEST(PushCommandQueue, AddAfterSameAnchorLastPlacedGoesFirst) {
  TZKTecoPushDeviceCommandList q;
  auto anchor = q.AddCommand("anchor", "A");
  q.AddCommand("later", "L");
  // Each insertion lands directly behind the anchor and pushes earlier ones back: first anchor, P,
  // later, then anchor, Q, P, later.
  q.AddAfter("P", "P", anchor.get());
  q.AddAfter("Q", "Q", anchor.get());
  QStringList order;
  while (q.Count() > 0) {
    order << Near(q);
    q.DeleteNearCommand();
  }
  EXPECT_EQ(order, QStringList({"anchor", "Q", "P", "later"}));
}

TEST(PushCommandQueue, AnchorNotQueuedGoesToTheBack) {
  TZKTecoPushDeviceCommandList q;
  auto gone = q.AddCommand("gone", "G");
  q.DeleteNearCommand();
  q.AddCommand("first", "F");
  // The shared pointer keeps the removed item alive, so its address is still valid to pass, but
  // the queue no longer finds it and appends the new command behind "first".
  q.AddAfter("after", "X", gone.get());
  EXPECT_EQ(Near(q), "first");
}

TEST(PushCommandReply, ParseCases) {
  // The fields must come in the order ID, Return, CMD, with the key's case as written, or no reply
  // is made. A Return that is not a number still parses and yields INT32_MIN, which keeps it apart
  // from a real code such as 0 or -1. A doubled "ID=" is dropped, and the command may contain
  // spaces.
  struct TCase {
    const char *Line;
    bool Ok;
    const char *ID, *Cmd;
    int Return;
  } cases[] = {
      {"ID=7&Return=0&CMD=DATA", true, "7", "DATA", 0},
      {"ID=auth_001&Return=-1002&CMD=DATA QUERY", true, "auth_001", "DATA QUERY", -1002},
      {"ID=7&Return=x&CMD=INFO", true, "7", "INFO", INT32_MIN},
      {"ID=ID=7&Return=1&CMD=INFO", true, "7", "INFO", 1},
      {"ID=7&CMD=DATA&Return=0", false, "", "", 0},
      {"id=7&Return=0&CMD=DATA", false, "", "", 0},
      {"ID=7&Return=0", false, "", "", 0},
      {"LockOn=7", false, "", "", 0},
  };
  for (const TCase &c : cases) {
    auto r = TZKTecoPushDeviceCommandReply::CreateFromString(QString::fromLatin1(c.Line));
    EXPECT_EQ(bool(r), c.Ok) << c.Line;
    // A wrong outcome has already been reported above; going on with a null reply would crash the
    // test and hide the remaining rows.
    if (!r || !c.Ok) continue;
    EXPECT_EQ(r->ID(), QString::fromLatin1(c.ID)) << c.Line;
    EXPECT_EQ(r->Cmd(), QString::fromLatin1(c.Cmd)) << c.Line;
    EXPECT_EQ(r->Return(), c.Return) << c.Line;
  }
}

TEST(PushCommandReply, ReturnTexts) {
  // Zero and positive codes both count as success, while a negative code outside the table gives
  // an empty text.
  EXPECT_EQ(TZKTecoPushDeviceCommandReply::ReturnText(0), "Successful");
  EXPECT_EQ(TZKTecoPushDeviceCommandReply::ReturnText(5), "Successful");
  EXPECT_EQ(TZKTecoPushDeviceCommandReply::ReturnText(-1002), "Not supported by the equipment");
  EXPECT_EQ(TZKTecoPushDeviceCommandReply::ReturnText(-12), "The fingerprint template is illegal");
  EXPECT_EQ(TZKTecoPushDeviceCommandReply::ReturnText(-4), "");
  // Each code of the attendance terminals' table, and its neighbours that have none.
  const struct {
    int Code;
    const char *Text;
  } cases[] = {{-1, "The parameter is incorrect"},
               {-2, "The transmited user photo data does not match the given size"},
               {-3, "Reading or writing is incorrect"},
               {-9, "The transmited template data does not match the given size"},
               {-10, "The user specifed by Pin does not exist in the equipment"},
               {-11, "The fingerprint template format is illegal"},
               {-1001, "Limited capacity"},
               {-1003, "Command execution timeout"},
               {-1004, "The data and equipment configuration are inconsistent"},
               {-1005, "The equipment is busy"},
               {-1006, "The data is too long"},
               {-1007, "Memory error"},
               {-1008, "Fail to obtain server data"},
               {-8, ""}, {-13, ""}, {-1000, ""}, {-1009, ""}, {-5000, ""}};
  for (const auto &c : cases) EXPECT_EQ(TZKTecoPushDeviceCommandReply::ReturnText(c.Code), c.Text) << c.Code;
}

TEST(PushCommandItem, RepliesOnlyForExistingLines) {
  TZKTecoPushDeviceCommandList q;
  auto item = q.AddCommand("1", "A\nB");
  // Null stands for two situations: an index outside the item's lines, and an existing line that
  // has no reply yet, as with index 0 here.
  EXPECT_FALSE(item->GetCommandReply(-1));
  EXPECT_FALSE(item->GetCommandReply(2));
  EXPECT_FALSE(item->GetCommandReply(0));
  EXPECT_TRUE(item->SetCommandReply(1, std::make_unique<TZKTecoPushDeviceCommandReply>("1", "B", -3)));
  EXPECT_FALSE(item->SetCommandReply(2, std::make_unique<TZKTecoPushDeviceCommandReply>("1", "B", -3)));
  ASSERT_TRUE(item->GetCommandReply(1));
  EXPECT_EQ(item->GetCommandReply(1)->Return(), -3);
  // A copy keeps the lines and each line's reply, not the ID or callback.
  TZKTecoPushDeviceCommandListItem copy;
  copy.Assign(*item);
  EXPECT_EQ(copy.ToStringList(), item->ToStringList());
  ASSERT_TRUE(copy.GetCommandReply(1));
  EXPECT_EQ(copy.GetCommandReply(1)->Return(), -3);
  EXPECT_FALSE(copy.GetCommandReply(0));
  EXPECT_TRUE(copy.CommandID().isEmpty());
}

// DoCallback swallows what the callback throws and still marks it as done, which is why the second
// call does not run it again.
TEST(PushCommandItem, CallbackRunsOnceAndErrorsAreContained) {
  TZKTecoPushDeviceCommandList q;
  int calls = 0;
  auto item = q.AddCommand("1", "A", [&](TZKTecoPushDeviceCommandListItem *, TZKTecoPushDevice *, TqvkCustomStrings *) {
    ++calls;
    throw std::runtime_error("boom");
  });
  item->DoCallback(nullptr, nullptr);
  item->DoCallback(nullptr, nullptr);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(item->CallbackDone());
}

TEST(PushCommandQueue, InFlightTimeOutByTheClock) {
  TqvkManualClock clock(EncodeDateTime(2024, 1, 1, 10, 0, 0, 0));
  TZKTecoPushDeviceCommandList q;
  q.SetCommandTimeout(60000);
  auto item = q.AddCommand("1", "A");
  EXPECT_FALSE(q.GetTimedOut(clock.MonotonicMs())); // not sent yet
  // The time limit counts from this moment, not from when the command was queued.
  ASSERT_TRUE(item->BeginSend(clock.MonotonicMs()));
  EXPECT_FALSE(item->BeginSend(clock.MonotonicMs())); // a second poll does not send it again
  clock.AdvanceMs(59999);
  EXPECT_FALSE(q.GetTimedOut(clock.MonotonicMs()));
  // The limit is inclusive: at 59999 ms the item is still in time, at exactly 60000 ms it is timed
  // out.
  clock.AdvanceMs(1);
  EXPECT_EQ(q.GetTimedOut(clock.MonotonicMs()), item);
  // A limit of zero switches the time-out off, so the item that was overdue a line earlier is no
  // longer reported.
  q.SetCommandTimeout(0);
  EXPECT_FALSE(q.GetTimedOut(clock.MonotonicMs()));
}

// The queue holds at most MaxSize characters of command lines: an item that would take it
// beyond is not queued, a batch is queued whole or not at all, and what leaves makes room.
TEST(PushCommandQueue, BoundedByTheCharactersItHolds) {
  TZKTecoPushDeviceCommandList q;
  q.SetMaxSize(30);
  // "C:1:" and 6 characters: 10 each.
  auto a = q.AddCommand("1", "AAAAAA");
  // This item counts 20, as the prefix is charged for each line, which fills the queue to exactly
  // 30. Both items use the ID "1": the queue does not require IDs to be unique.
  auto b = q.AddCommand("1", "BBBBBB\nCCCCCC");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(q.Size(), 30);
  // "C:1:D" is only 5 characters, but the queue is already full.
  EXPECT_FALSE(q.AddCommand("1", "D"));
  TStringList d;
  d.Add("D");
  // Inserting behind an item obeys the same bound as appending.
  EXPECT_FALSE(q.InsertAfterItem("1", a.get(), TZKTecoPushDeviceCommandList::NewItem("1", &d, {})));
  EXPECT_EQ(q.Count(), 2);
  q.DeleteByObject(a.get());
  EXPECT_EQ(q.Size(), 20);
  TStringList one, two;
  one.Add("EEEEEE");
  two.Add("FFFFFFF");
  // 10 and 11 characters: together one too many, so neither goes.
  EXPECT_FALSE(q.AddCommands({TZKTecoPushDeviceCommandList::NewItem("1", &one, {}), TZKTecoPushDeviceCommandList::NewItem("1", &two, {})}));
  EXPECT_EQ(q.Count(), 1);
  EXPECT_EQ(q.Size(), 20);
  // The 20 characters left plus these 10 reach the bound exactly, which is allowed.
  EXPECT_TRUE(q.AddCommands({TZKTecoPushDeviceCommandList::NewItem("1", &one, {})}));
  EXPECT_EQ(q.Size(), 30);
  // The batch went in behind the item already waiting.
  EXPECT_EQ(q.GetNearCommand(), b);
  q.DeleteNearCommand();
  q.Clear();
  EXPECT_EQ(q.Size(), 0);
  // Without a bound anything goes.
  q.SetMaxSize(0);
  EXPECT_TRUE(q.AddCommand("1", QString(100000, 'X')));
}

// An enrolment's cancel takes every one of its commands still waiting out of the queue, the
// farthest too, in order from the near end; its near command becomes the cancel, and another
// enrolment's command stays.
TEST(PushCommandQueue, AnEnrolmentsCancelWithdrawsEachOfItsWaitingCommands) {
  TZKTecoPushDeviceCommandList q;
  auto e1 = q.AddCommand("e1", "ENROLL_FP PIN=1");
  auto other = q.AddCommand("o", "DATA QUERY tablename=user");
  auto e2 = q.AddCommand("e2", "X");
  auto e3 = q.AddCommand("e3", "Y");
  ASSERT_TRUE(e1 && other && e2 && e3);
  // The command "o" is given no enrolment number, which is what keeps it out of the cancel.
  for (const auto &e : {e1, e2, e3}) e->SetEnrollment(7);
  QList<TZKTecoPushDeviceCommandItemPtr> gone;
  // The near command is returned and stays in its place with its line rewritten under the same ID,
  // while the withdrawn ones are handed back through the list.
  EXPECT_EQ(q.CancelEnrollment(7, {}, &gone), e1);
  EXPECT_EQ(e1->ToStringList(), QStringList{"C:e1:ENROLL_CANCEL"});
  ASSERT_EQ(gone.size(), 2);
  EXPECT_EQ(gone[0], e2);
  EXPECT_EQ(gone[1], e3);
  // Of four commands two were withdrawn, leaving the cancel and the unrelated query.
  EXPECT_EQ(q.Count(), 2);
}
