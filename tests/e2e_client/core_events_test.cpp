// The access and operation records of both terminal kinds reach the core as event lines, each
// once, with the read positions kept in PolvarMaxLogs; across a restart of the server nothing is
// delivered twice and nothing is skipped, also when a terminal sends a record again.
#include "core_fixture.h"

using namespace e2e;

namespace {

pushemu::TPushAttRecord Att(const std::string &aPin, const std::string &aTime, int aStatus) {
  pushemu::TPushAttRecord r;
  r.Pin = aPin;
  r.Time = aTime;
  r.Status = aStatus;
  return r;
}

pushemu::TPushOperRecord Oper(int aOp, const std::string &aTime, const std::string &aOperator = "0") {
  pushemu::TPushOperRecord r;
  r.Op = aOp;
  r.Time = aTime;
  r.Operator = aOperator;
  return r;
}

pushemu::TPushRtEvent Rt(const std::string &aPin, const std::string &aTime, int aEvent) {
  pushemu::TPushRtEvent e;
  e.Pin = aPin;
  e.Time = aTime;
  e.Event = aEvent;
  return e;
}

} // namespace

TEST_F(CoreCommands, RecordsOfBothKindsReachTheCoreOnce) {
  StartBoth(cShortWaits, [](pushemu::TPushTerminalEmulator &t, bool aAtt) {
    if (aAtt) {
      t.AddAttLog(Att("5", "2024-05-06 07:08:09", 255));
      t.AddAttLog(Att("0", "2024-05-06 07:08:10", 72));
      t.AddOperLog(Oper(0, "2024-05-06 07:08:00"));
      t.AddOperLog(Oper(4, "2024-05-06 07:08:30", "1"));
    } else {
      t.AddRtLog(Rt("7", "2024-05-06 07:09:00", 22));
      t.AddRtLog(Rt("0", "2024-05-06 07:09:05", 202));
      t.AddRtLog(Rt("8", "2024-05-06 07:08:59", 29));
    }
  });
  const std::vector<std::string> events = CollectEvents(7, [](const std::string &e) { return StartsWith(e, "{\"CommandID\":30,"); });
  std::vector<std::string> att, acc;
  for (const std::string &e : events) (e.find("\"DeviceID\":" + FAtt.Token + ",") != std::string::npos ? att : acc).push_back(e);
  EXPECT_EQ(att, (std::vector<std::string>{Line(FAtt.Token, "06-05-2024-07:08:00@1@0@203@startup"),
                                           Line(FAtt.Token, "06-05-2024-07:08:09@1@5@28@ACCESS_ALLOWED"),
                                           Line(FAtt.Token, "06-05-2024-07:08:10@1@-3@28@ACCESS_ALLOWED"),
                                           Line(FAtt.Token, "06-05-2024-07:08:30@1@1@84@Local_prog")}));
  EXPECT_EQ(acc, (std::vector<std::string>{Line(FAcc.Token, "06-05-2024-07:08:59@2@8@1048605@ACCESS_DENIED"),
                                           Line(FAcc.Token, "06-05-2024-07:09:00@2@7@524317@ACCESS_DENIED"),
                                           Line(FAcc.Token, "06-05-2024-07:09:05@2@0@270@Door_button")}));
  // The positions are where the last records read stand.
  for (TKindTerminal *t : Both()) EXPECT_TRUE(WaitPositionsAtEnd(t->SN)) << t->Kind;
  // Nothing more comes.
  EXPECT_TRUE(CollectEvents(1, 30, FAtt.Token, 500).empty());
}

TEST_F(CoreCommands, NothingTwiceNothingSkippedAcrossARestart) {
  StartBoth(cShortWaits, [](pushemu::TPushTerminalEmulator &t, bool aAtt) {
    if (aAtt) {
      t.AddAttLog(Att("1", "2024-05-06 08:00:00", 255));
      t.AddAttLog(Att("2", "2024-05-06 08:00:10", 255));
      t.AddOperLog(Oper(0, "2024-05-06 07:59:00"));
    }
  });
  EXPECT_EQ(CollectEvents(3, 30, FAtt.Token).size(), 3u);
  ASSERT_TRUE(WaitPositionsAtEnd(FAtt.SN));

  // Records made while the server is down wait on the terminal.
  RestartServerWhile([&] {
    FAtt.Terminal->AddAttLog(Att("3", "2024-05-06 09:00:00", 255));
    FAtt.Terminal->AddOperLog(Oper(4, "2024-05-06 09:00:05", "1"));
  });
  ForgetCore();
  const std::vector<std::string> after = CollectEvents(2, 30, FAtt.Token);
  EXPECT_EQ(after, (std::vector<std::string>{Line(FAtt.Token, "06-05-2024-09:00:00@1@3@28@ACCESS_ALLOWED"),
                                             Line(FAtt.Token, "06-05-2024-09:00:05@1@1@84@Local_prog")}));

  // The terminal sends an old record again (its acknowledgement was lost): stored once, not told
  // again; the next new record comes.
  FAtt.Terminal->AddCustomUpload("table=ATTLOG&Stamp=9999", "2\t2024-05-06 08:00:10\t255\t1\t0\t0\t0");
  ASSERT_TRUE(WaitUntil([&] { return FAtt.Terminal->PendingUploads() == 0; }));
  FAtt.Terminal->AddAttLog(Att("4", "2024-05-06 09:30:00", 255));
  EXPECT_EQ(CollectEvents(1, 30, FAtt.Token), (std::vector<std::string>{Line(FAtt.Token, "06-05-2024-09:30:00@1@4@28@ACCESS_ALLOWED")}));
  EXPECT_TRUE(CollectEvents(1, 30, FAtt.Token, 500).empty());
  EXPECT_EQ(TerminalDB(FAtt.SN).Count("AttLog"), 4);
  EXPECT_TRUE(WaitPositionsAtEnd(FAtt.SN));
}

// A record whose time is no real date and time is kept as a rejected line with its reason, is
// confirmed (the terminal must not send it for ever), and never reaches the core as an event.
TEST_F(CoreCommands, RecordsWithoutARealTimeAreKeptAsRejectedAndNeverReachTheCore) {
  StartBoth(cShortWaits);
  const std::string badTimes[] = {"garbage", "202", "", "2024-02-30 08:00:00", "2024-03-01 25:61:00", "9999-99-99 99:99:99"};
  std::string att;
  for (size_t i = 0; i < std::size(badTimes); ++i) att += std::to_string(i + 1) + "\t" + badTimes[i] + "\t255\t1\t0\t0\t0\n";
  att += "7\t2024-03-01 08:00:00\t255\t1\t0\t0\t0\n";
  auto post = [&](const std::string &aQuery, const std::string &aBody) {
    return serverrun::RawExchange(FPort, "POST /iclock/cdata?SN=" + FAtt.SN + "&" + aQuery + " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                  "Content-Length: " + std::to_string(aBody.size()) + "\r\n\r\n" + aBody, false).Body;
  };
  EXPECT_EQ(post("table=ATTLOG&Stamp=9999", att), "OK:1");
  EXPECT_EQ(post("table=OPERLOG&OpStamp=9999", "OPLOG 4\t1\t2024-03-01 24:00:00\t1\t0\t0\t0\n"
                                                "OPLOG 4\t1\t2024-03-01 08:00:05\t1\t0\t0\t0\n"),
            "OK:1");
  FAcc.Terminal->AddRtLog(Rt("8", "2024-13-01 08:00:00", 29));
  FAcc.Terminal->AddRtLog(Rt("9", "2024-03-01 08:00:10", 29));

  const std::vector<std::string> events = CollectEvents(3, [](const std::string &e) { return StartsWith(e, "{\"CommandID\":30,"); });
  EXPECT_EQ(events, (std::vector<std::string>{Line(FAtt.Token, "01-03-2024-08:00:00@1@7@28@ACCESS_ALLOWED"),
                                              Line(FAtt.Token, "01-03-2024-08:00:05@1@1@84@Local_prog"),
                                              Line(FAcc.Token, "01-03-2024-08:00:10@2@9@1048605@ACCESS_DENIED")}));
  EXPECT_TRUE(CollectEvents(1, [](const std::string &e) { return StartsWith(e, "{\"CommandID\":30,"); }, 1000).empty());
  // Each of them kept as it came, with its reason; none stored as a record.
  const std::string reason = "Reason='time is not a date and time'";
  EXPECT_EQ(TerminalDB(FAtt.SN).Count("RejectedLines", reason + " AND UploadTable='ATTLOG'"), 6);
  EXPECT_EQ(TerminalDB(FAtt.SN).Count("RejectedLines", reason + " AND UploadTable='OPERLOG'"), 1);
  EXPECT_EQ(TerminalDB(FAtt.SN).Count("RejectedLines", reason + " AND Line LIKE '3\t\t255%'"), 1);
  EXPECT_EQ(TerminalDB(FAtt.SN).Count("AttLog"), 1);
  ASSERT_TRUE(WaitUntil([&] { return TerminalDB(FAcc.SN).Count("RejectedLines", reason) == 1; }));
  EXPECT_EQ(TerminalDB(FAcc.SN).Count("AttLog", "Pin=8"), 0);
  EXPECT_EQ(FAcc.Terminal->PendingUploads(), 0u);
}
