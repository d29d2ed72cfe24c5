#include "push_fixture.h"

#include <QFile>

#include "qvkHTTPMessages.h"
#include "uGXHiddenCallback.h"
#include "uGXZKTecoPushSDKSQLite.h"
#include "uPushZKTecoAcc.h"
#include "uPushZKTecoAtt.h"
#include "uPushZKTecoRejected.h"
#include "uTextRules.h"

namespace {
class PushExchanger : public PushFixture {
protected:
  static QStringList QueueLines(TZKTecoPushDevice *d) {
    QStringList r;
    const auto items = d->CommandList()->Items();
    for (auto it = items.rbegin(); it != items.rend(); ++it) r << (*it)->ToStringList().join("|");
    return r;
  }
  static int Count(TZKTecoPushDevice *d, const QString &aTable, const QString &aWhere = QString(),
                   const QVariantList &aParams = {}) {
    TStringList n;
    n.SetNameValueSeparator(QChar());
    d->DB()->Query("SELECT COUNT(*) FROM \"" + aTable + "\"" + (aWhere.isEmpty() ? QString() : " WHERE " + aWhere),
                   aParams, &n);
    return n.Count() ? n.Get(0).toInt() : -1;
  }
  static std::unique_ptr<TqvkCustomColumnList> Rows(const QString &aBody, QChar aSep = QLatin1Char(' ')) {
    return TZKTecoPushDeviceExchanger::LoadUploadRows(aBody, aSep);
  }
  // The rows without the hash cell that storing appends.
  static QStringList Lines(const TqvkCustomColumnList *aRows) {
    QStringList r;
    for (QString l : aRows ? aRows->ToStringList() : QStringList()) {
      const qsizetype p = l.indexOf("\thash=");
      r << (p >= 0 ? l.left(p) : l);
    }
    return r;
  }
};

TZKTecoPushDeviceAtt *Att(TZKTecoPushDevice *d) { return static_cast<TZKTecoPushDeviceAtt *>(d->Exchanger()); }
TZKTecoPushDeviceAcc *Acc(TZKTecoPushDevice *d) { return static_cast<TZKTecoPushDeviceAcc *>(d->Exchanger()); }
} // namespace

// --- the poll and the replies

TEST_F(PushExchanger, ItemsGoOneAtATime) {
  TZKTecoPushDevice *d = Quiet("A1", "att");
  d->SetConnected(true);
  TZKTecoPushDeviceExchanger *e = d->Exchanger();
  d->AddCommand("A", "INFO");
  d->AddCommand("B", "REBOOT");
  EXPECT_EQ(e->PollAnswer().Text, "C:A:INFO");
  const TZKTecoPushAnswer busy = e->PollAnswer();
  EXPECT_TRUE(busy.Send);
  EXPECT_EQ(busy.Text, "OK");
  e->ProcessCommandReply("ID=A&Return=0&CMD=INFO");
  EXPECT_EQ(e->PollAnswer().Text, "C:B:REBOOT");
}

// The writes of one key (joinable items) go in one poll answer, after a plain item alone; the
// replies of one post are matched to each item by its ID, items of the same ID in their order;
// nothing more goes while one of them is in flight; an item that may not join ends the answer.
TEST_F(PushExchanger, JoinableItemsGoInOneAnswer) {
  TZKTecoPushDevice *d = Quiet("A1", "att");
  d->SetConnected(true);
  TZKTecoPushDeviceExchanger *e = d->Exchanger();
  QStringList done;
  const auto record = [&](const QString &aName) {
    return [&done, aName](TZKTecoPushDeviceCommandListItem *s, TZKTecoPushDevice *, TqvkCustomStrings *) {
      QStringList returns;
      for (int j = 0; j < s->Count(); ++j) returns << (s->GetCommandReply(j) ? QString::number(s->GetCommandReply(j)->Return()) : "none");
      done << aName + "=" + returns.join(',');
    };
  };
  const auto joined = [&](const QString &aID, const QString &aText, const QString &aName) {
    TStringList lines;
    lines.AddStrings(aText.split('\n'));
    TZKTecoPushDeviceCommandItemPtr item = TZKTecoPushDeviceCommandList::NewItem(aID, &lines, record(aName));
    item->SetJoinable(true);
    ASSERT_TRUE(d->CommandList()->AddCommands({item}));
  };
  d->AddCommand("P", "INFO", record("plain"));
  joined("u", "DATA UPDATE USERINFO PIN=1", "user");
  joined("q", "DATA QUERY USERINFO PIN=1", "query1");
  joined("u", "DATA UPDATE FINGERTMP PIN=1\nDATA UPDATE FINGERTMP PIN=1\tFID=1", "fingers");
  joined("q", "DATA QUERY FINGERTMP PIN=1", "query2");
  d->AddCommand("R", "REBOOT", record("reboot"));
  EXPECT_EQ(e->PollAnswer().Text, "C:P:INFO");
  e->ProcessCommandReply("ID=P&Return=0&CMD=INFO");
  EXPECT_EQ(e->PollAnswer().Text, "C:u:DATA UPDATE USERINFO PIN=1\nC:q:DATA QUERY USERINFO PIN=1\nC:u:DATA UPDATE FINGERTMP "
                                   "PIN=1\nC:u:DATA UPDATE FINGERTMP PIN=1\tFID=1\nC:q:DATA QUERY FINGERTMP PIN=1");
  // Part of the replies: the answered items are done, the rest stays in flight and nothing goes.
  e->ProcessCommandReply("ID=u&Return=0&CMD=DATA\nID=q&Return=1&CMD=DATA\nID=u&Return=-9&CMD=DATA");
  EXPECT_EQ(done, QStringList({"plain=0", "user=0", "query1=1", "fingers=-9,none"}));
  EXPECT_EQ(e->PollAnswer().Text, "OK");
  e->ProcessCommandReply("ID=q&Return=0&CMD=DATA");
  EXPECT_EQ(done.last(), "query2=0");
  EXPECT_EQ(e->PollAnswer().Text, "C:R:REBOOT");
  e->ProcessCommandReply("ID=R&Return=0&CMD=REBOOT");
  EXPECT_EQ(d->CommandList()->Count(), 0);

  // A poll answer holds at most cBatchLines lines: the rest goes with the next one.
  for (int i = 0; i < TZKTecoPushDeviceCommandList::cBatchLines + 1; ++i)
    joined("m", QString("DATA DELETE USERINFO PIN=%1").arg(i + 1), "many");
  const QString first = e->PollAnswer().Text;
  EXPECT_EQ(first.count('\n') + 1, TZKTecoPushDeviceCommandList::cBatchLines);
  QStringList replies;
  for (int i = 0; i < TZKTecoPushDeviceCommandList::cBatchLines; ++i) replies << "ID=m&Return=0&CMD=DATA";
  e->ProcessCommandReply(replies.join('\n'));
  EXPECT_EQ(e->PollAnswer().Text, QString("C:m:DATA DELETE USERINFO PIN=%1").arg(TZKTecoPushDeviceCommandList::cBatchLines + 1));
}

TEST_F(PushExchanger, NotConnectedStartsAgainOnlyWhenNoStartUpIsPending) {
  TZKTecoPushDevice *d = Quiet("A1", "att");
  TZKTecoPushDeviceExchanger *e = d->Exchanger();
  const TZKTecoPushAnswer first = e->PollAnswer();
  EXPECT_FALSE(first.Send);
  const int queued = d->CommandList()->Count();
  EXPECT_GT(queued, 0);
  const TZKTecoPushAnswer sent = e->PollAnswer();
  EXPECT_TRUE(sent.Send);
  EXPECT_TRUE(sent.Text.startsWith("C:auth_bgn:SET OPTIONS"));
  // While the start-up item is in flight, polls get an idle "OK" and queue nothing more.
  for (int i = 0; i < 2; ++i) {
    const TZKTecoPushAnswer idle = e->PollAnswer();
    EXPECT_TRUE(idle.Send);
    EXPECT_EQ(idle.Text, "OK");
  }
  EXPECT_EQ(d->CommandList()->Count(), queued);
  // A queued client item is sent to a terminal that is not connected yet.
  d->CommandList()->Clear();
  d->AddCommand("c1", "INFO");
  EXPECT_EQ(e->PollAnswer().Text, "C:c1:INFO");
}

// A start-up sequence begun again empties the users and templates the terminal is about to
// send again; a new terminal's database, a fresh copy, has none to clear.
TEST_F(PushExchanger, StartingAgainClearsTheUsersTheTerminalSendsAgain) {
  TZKTecoPushDevice *d = Quiet("A2", "att");
  TZKTecoPushDeviceExchanger *e = d->Exchanger();
  std::unique_ptr<TqvkCustomColumnList> rows;
  ASSERT_EQ(e->ProcessUpload("USERINFO", "USER PIN=1\tName=A\tPri=0\nUSER PIN=3\tName=C\tPri=0", 0, rows), 2);
  ASSERT_EQ(Count(d, "USER"), 2);
  // Not connected, nothing of a start-up pending: the sequence is queued again.
  d->CommandList()->Clear();
  EXPECT_FALSE(e->PollAnswer().Send);
  EXPECT_GT(d->CommandList()->Count(), 0);
  EXPECT_EQ(Count(d, "USER"), 0);
  // It asks again for every option its database holds.
  int asked = 0;
  for (const QString &line : QueueLines(d))
    if (line.startsWith("C:auth_0") && !line.startsWith("C:auth_000:") && line.contains(":GET OPTIONS "))
      asked += int(line.count(',')) + 1;
  EXPECT_EQ(asked, Count(d, "OptionInfo"));
  EXPECT_EQ(asked, 65);
}

// A known terminal's database opened again (a restart): the records and the options it reported
// beyond the seed list stand, the seeded options are blank again, the users and templates it
// sends again are gone, and its start-up asks for every option name the database holds.
TEST_F(PushExchanger, AKnownTerminalOpenedAgainKeepsWhatItKeeps) {
  std::unique_ptr<TqvkCustomColumnList> rows;
  TZKTecoPushDevice *d = Register("K1", "att");
  const QStringList fresh = QueueLines(d);
  ASSERT_EQ(d->Exchanger()->ProcessUpload("OPTIONS", "~DeviceName=F22,IPAddress=10.0.0.5,DateFmtFunOn=1,LockOn=5", 0, rows), 4);
  ASSERT_EQ(d->Exchanger()->ProcessUpload("OPERLOG", "USER PIN=1\tName=A\tPri=0\nFP PIN=1\tFID=1\tSize=4\tValid=1\tTMP=QUJD\n"
                                                     "OPLOG 4\t0\t2024-01-01 10:00:00\t1\t0\t0\t0", 0, rows), 3);
  ASSERT_EQ(d->Exchanger()->ProcessUpload("ATTLOG", "7\t2024-01-01 10:00:00\t0\t1\t0\t0\t0", 0, rows), 1);
  ASSERT_EQ(d->Exchanger()->ProcessUpload("AC_STATUS", "1", 0, rows), 1);
  ASSERT_EQ(Count(d, "AC_STATUS"), 1);
  TZKTecoPushDevice *c = Register("K2", "acc");
  TStringList none;
  ASSERT_TRUE(c->DB()->Query("UPDATE AccTimeZone SET SunStart=100 WHERE UID=1", &none));
  ASSERT_TRUE(c->DB()->Query("UPDATE AccTimeZone SET SunStart=800, SunEnd=1700 WHERE UID=2", &none));
  ASSERT_EQ(c->Exchanger()->ProcessUpload("OPTIONS", "LockOn=5", 0, rows), 1);
  ASSERT_EQ(c->Exchanger()->ProcessUpload("TABLEDATA", "user uid=2\tcardno=6\tpin=2\tpassword=\tgroup=0", 0, rows), 1);
  const QStringList freshAcc = QueueLines(c);

  FList.reset();
  d = Register("K1", "att");
  c = Register("K2", "acc");
  ASSERT_TRUE(d && c);
  EXPECT_EQ(Count(d, "AttLog"), 1);
  EXPECT_EQ(Count(d, "OpLog"), 1);
  for (const char *table : {"USER", "FP", "BioData", "Face", "FVein", "AC_STATUS"}) EXPECT_EQ(Count(d, table), 0) << table;
  EXPECT_EQ(Count(d, "OptionInfo"), TZKTecoPushDeviceAtt::OptionSeedNames().size() + 1);
  EXPECT_EQ(Count(d, "OptionInfo", "OptionValue<>''"), 1);
  EXPECT_EQ(Count(d, "OptionInfo", "OptionName='DateFmtFunOn' AND OptionValue='1'"), 1);
  EXPECT_EQ(Count(d, "OptionInfo", "OptionName='LockOn' AND OptionValue=''"), 1);
  // Every seeded row carries the hash of its own row, as a seed list hashed now has it.
  const std::shared_ptr<TqvkCustomColumnList> seed = TZKTecoPushDeviceAtt::OptionSeedRows();
  ASSERT_TRUE(d->DB()->SetRowHashes("OptionInfo", seed.get()));
  for (int r = 0; r < seed->Count(); ++r)
    EXPECT_EQ(Count(d, "OptionInfo", "OptionName=? AND hash=?",
                    {seed->GetCellNameValue(r, "OptionName"), seed->GetCellNameValue(r, "hash")}),
              1)
        << seed->Get(r).toStdString();
  // The same start-up as at first contact, its option queries naming every stored option.
  TStringList stored;
  stored.SetNameValueSeparator(QChar());
  ASSERT_TRUE(d->DB()->Query("SELECT group_concat(OptionName, ',') FROM (SELECT OptionName FROM OptionInfo)", &stored));
  const QStringList again = QueueLines(d);
  ASSERT_EQ(again.size(), fresh.size());
  QStringList asked;
  for (const QString &line : again)
    if (line.startsWith("C:auth_0") && line.contains(":GET OPTIONS ") && !line.contains("FireAlarmFlag"))
      asked << line.mid(line.indexOf(":GET OPTIONS ") + 13);
  EXPECT_EQ(asked.join(','), stored.Get(0));
  EXPECT_TRUE(asked.join(',').split(',').contains("DateFmtFunOn"));
  EXPECT_EQ(again.first(), fresh.first());
  EXPECT_EQ(again.last(), fresh.last());
  EXPECT_EQ(again.mid(1, 3), fresh.mid(1, 3));
  EXPECT_EQ(again[again.size() - 3], "C:auth_006:INFO");
  EXPECT_EQ(again[again.size() - 2], "C:auth_007:DATA QUERY USERINFO_ONLY");
  // The access-control kind: window 1 open again, the others as they were; users and options gone.
  EXPECT_EQ(Count(c, "AccTimeZone"), 50);
  EXPECT_EQ(Count(c, "AccTimeZone", "UID=1 AND SunStart=0 AND SunEnd=2359 AND SatEnd=2359"), 1);
  EXPECT_EQ(Count(c, "AccTimeZone", "UID=2 AND SunStart=800 AND SunEnd=1700"), 1);
  EXPECT_EQ(Count(c, "USER"), 0);
  EXPECT_EQ(Count(c, "OptionInfo"), 0);
  EXPECT_EQ(QueueLines(c), freshAcc);
}

TEST_F(PushExchanger, ReplyMatching) {
  TZKTecoPushDevice *d = Quiet("A1", "att");
  d->SetConnected(true);
  TZKTecoPushDeviceExchanger *e = d->Exchanger();
  QList<int> returns;
  auto cb = [&](TZKTecoPushDeviceCommandListItem *s, TZKTecoPushDevice *dev, TqvkCustomStrings *) {
    EXPECT_EQ(dev, d);
    for (int j = 0; j < s->Count(); ++j) returns << (s->GetCommandReply(j) ? s->GetCommandReply(j)->Return() : 999);
  };
  // Interim answer of an enrolment: the item stays in flight.
  d->EnrollStart();
  auto item = d->AddCommand("7", "ENROLL_FP PIN=1", cb);
  e->PollAnswer();
  e->ProcessCommandReply("ID=7&Return=-5000&CMD=ENROLL_FP");
  EXPECT_EQ(d->CommandList()->GetNearCommand(), item);
  EXPECT_TRUE(returns.isEmpty());
  // A reply for another ID is dropped.
  e->ProcessCommandReply("ID=8&Return=0&CMD=ENROLL_FP");
  EXPECT_EQ(d->CommandList()->GetNearCommand(), item);
  // The cancel counts -5000 as success, ends the enrolment and completes the item.
  e->CommandEnrollCancel(cb);
  EXPECT_EQ(item->ToStringList(), QStringList({"C:7:ENROLL_CANCEL"}));
  EXPECT_EQ(e->PollAnswer().Text, "C:7:ENROLL_CANCEL");
  e->ProcessCommandReply("ID=7&Return=-5000&CMD=ENROLL_CANCEL");
  EXPECT_EQ(returns, QList<int>({0}));
  EXPECT_FALSE(d->EnrollActive());
  EXPECT_EQ(d->CommandList()->Count(), 0);

  // A late answer of an enrolment that has already ended (the utility gave up on it and began
  // another) ends nothing, neither in the exchanger nor in the client's waiter: the enrolment under
  // way stays running.
  d->EnrollStart();
  const int first = d->Enrollment();
  const auto waiter = TGXHiddenCallback::Create(d, 1000);
  ASSERT_TRUE(d->AddEnrollCommand(first, "11", "ENROLL_FP PIN=1", waiter->Callback()));
  EXPECT_EQ(e->PollAnswer().Text, "C:11:ENROLL_FP PIN=1");
  ASSERT_TRUE(d->EnrollFinishOf(first));
  d->EnrollStart();
  const int second = d->Enrollment();
  ASSERT_NE(second, first);
  e->ProcessCommandReply("ID=11&Return=0&CMD=ENROLL_FP");
  EXPECT_TRUE(waiter->WaitReply());
  EXPECT_TRUE(d->EnrollActive());
  EXPECT_EQ(d->Enrollment(), second);
  ASSERT_TRUE(d->EnrollFinishOf(second));
  returns.clear();

  // Two lines, one reply each; other lines stay for the option rows.
  returns.clear();
  d->AddCommand("9", "GET OPTIONS LockOn\nINFO", cb);
  e->PollAnswer();
  e->ProcessCommandReply("ID=9&Return=0&CMD=GET OPTIONS\nLockOn=7\nID=9&Return=-1002&CMD=INFO");
  EXPECT_EQ(returns, QList<int>({0, -1002}));
  EXPECT_EQ(d->DoorOpenTime(), 7000);

  // A late reply to an earlier command, posted together with the answer to the one in flight,
  // takes none of its lines.
  returns.clear();
  d->AddCommand("10", "INFO", cb);
  e->PollAnswer();
  e->ProcessCommandReply("ID=9&Return=0&CMD=INFO\nID=10&Return=0&CMD=INFO");
  EXPECT_EQ(returns, QList<int>({0}));
  EXPECT_EQ(d->CommandList()->Count(), 0);
}

TEST_F(PushExchanger, InFlightCommandTimesOut) {
  // The time-out counts on the server clock's monotonic reading.
  TTestServerClock &clock = ServerClock();
  TZKTecoPushDevice *d = Quiet("A1", "att");
  d->SetConnected(true);
  TZKTecoPushDeviceExchanger *e = d->Exchanger();
  d->CommandList()->SetCommandTimeout(60000);
  QList<int> returns;
  d->AddCommand("1", "DATA UPDATE USERINFO PIN=1\nDATA UPDATE USERINFO PIN=2",
                [&](TZKTecoPushDeviceCommandListItem *s, TZKTecoPushDevice *, TqvkCustomStrings *data) {
                  EXPECT_EQ(data, nullptr);
                  EXPECT_TRUE(s->TimedOut());
                  // A missing reply fails this test, not the whole executable.
                  for (int j = 0; j < s->Count(); ++j) {
                    const TZKTecoPushDeviceCommandReply *reply = s->GetCommandReply(j);
                    ASSERT_NE(reply, nullptr) << j;
                    returns << reply->Return();
                  }
                  const TZKTecoPushDeviceCommandReply *first = s->GetCommandReply(0);
                  ASSERT_NE(first, nullptr);
                  EXPECT_EQ(first->Cmd(), "DATA");
                });
  d->AddCommand("2", "INFO");
  e->PollAnswer();
  clock.AdvanceMs(59000);
  EXPECT_EQ(e->PollAnswer().Text, "OK");
  clock.AdvanceMs(1000);
  EXPECT_EQ(e->PollAnswer().Text, "C:2:INFO");
  EXPECT_EQ(returns, QList<int>({-1, -1}));
  // A late reply of the failed item finds nothing to match.
  e->ProcessCommandReply("ID=1&Return=0&CMD=DATA");
  EXPECT_EQ(returns.size(), 2);
}

TEST_F(PushExchanger, OptionRowsAndDoorTimes) {
  TZKTecoPushDevice *d = Quiet("A1", "att");
  TZKTecoPushDeviceExchanger *e = d->Exchanger();
  auto rows = Rows("LockOn=7,ODD=abc\nnoname\nERRTimes=5");
  e->PrepareOptions(rows);
  EXPECT_EQ(Lines(rows.get()), QStringList({"OptionInfo OptionName=LockOn\tOptionValue=7",
                                            "OptionInfo OptionName=ODD\tOptionValue=abc",
                                            "OptionInfo OptionName=ERRTimes\tOptionValue=5"}));
  EXPECT_EQ(d->DoorOpenTime(), 7000);
  EXPECT_EQ(d->DoorOpenTimeout(), 0);
  EXPECT_EQ(d->BruteKeyCount(), 5);
  auto none = Rows("nothing here");
  e->PrepareOptions(none);
  EXPECT_FALSE(none);
  EXPECT_EQ(TZKTecoPushDeviceExchanger::OKText(0), "OK");
  EXPECT_EQ(TZKTecoPushDeviceExchanger::OKText(12), "OK:12");
}

TEST_F(PushExchanger, OptionQueriesInPackagesOfSixteen) {
  TZKTecoPushDevice *d = Quiet("A1", "att");
  QStringList names;
  for (int i = 0; i < 17; ++i) names << QString("N%1").arg(i);
  EXPECT_EQ(d->Exchanger()->QueueOptionQueries(names), 3);
  const QStringList q = QueueLines(d);
  ASSERT_EQ(q.size(), 2);
  EXPECT_EQ(q[0], "C:auth_001:GET OPTIONS " + names.mid(0, 16).join(","));
  EXPECT_EQ(q[1], "C:auth_002:GET OPTIONS N16");
  EXPECT_EQ(d->Exchanger()->QueueOptionQueries({}), 1);
  EXPECT_EQ(TZKTecoPushDeviceExchanger::InitialCommandID(10), "auth_00A");
  EXPECT_EQ(TZKTecoPushDeviceExchanger::InitialCommandID(0x1234), "auth_1234");
}

TEST_F(PushExchanger, DeviceTimes) {
  struct TCase {
    const char *Text;
    bool Zero, Throws;
  } cases[] = {{"2024-02-29 10:00:00", false, false}, {"2024-02-30 10:00:00", true, true},
               {"2024-13-01 10:00:00", true, false}, {"2024-01-01 10:00", true, false},
               {"", true, false},                    {"2024-01-01  10:00:00", true, false},
               {"2024-01-01 24:00:00", true, false}, {" 2024-01-01 10:00:05 ", false, false},
               {"2024-12-31 23:59:59", false, false}, {"2024-04-31 10:00:00", true, true},
               {"2024-00-01 10:00:00", true, false}, {"2024-01-00 10:00:00", true, false},
               {"2024-01-32 10:00:00", true, false}, {"2024-01-01 10:60:00", true, false},
               {"2024-01-01 10:00:60", true, false}, {"2024-01-01 10:00:00:00", true, false}};
  for (const TCase &c : cases) {
    if (c.Throws) {
      EXPECT_THROW(TZKTecoPushDeviceExchanger::DeviceTimeToDateTime(c.Text), EConvertError) << c.Text;
      bool bad = false;
      EXPECT_EQ(TZKTecoPushDeviceExchanger::DeviceTimeToDateTimeDef(c.Text, &bad), 0) << c.Text;
      EXPECT_TRUE(bad);
      continue;
    }
    const TDateTime t = TZKTecoPushDeviceExchanger::DeviceTimeToDateTime(c.Text);
    EXPECT_EQ(t == 0, c.Zero) << c.Text;
  }
  EXPECT_DOUBLE_EQ(TZKTecoPushDeviceExchanger::DeviceTimeToDateTime("2024-01-01 10:00:05"),
                   EncodeDateTime(2024, 1, 1, 10, 0, 5, 0));
}

TEST_F(PushExchanger, DoorState) {
  TZKTecoPushDevice *d = Quiet("A1", "att");
  TZKTecoPushDeviceExchanger *e = d->Exchanger();
  auto rows = Rows("1");
  EXPECT_TRUE(e->ReadACStatus(rows.get()));
  EXPECT_EQ(Lines(rows.get()), QStringList({"AC_STATUS ID=0\tDoorStatus=1"}));
  EXPECT_TRUE(d->SensorState());
  EXPECT_FALSE(d->FireUnlock());
  d->DB()->ReplaceTable(QString(), rows.get());
  auto bad = Rows("x");
  EXPECT_FALSE(e->ReadACStatus(bad.get()));
  // With the fire alarm flag set an open door is written as released.
  TZKTecoPushOptionList opt;
  opt.Add("FireAlarmFlag", "1");
  d->DB()->ReplaceTable("OptionInfo", &opt);
  e->UpdateDoorState();
  EXPECT_TRUE(d->SensorState());
  EXPECT_TRUE(d->FireUnlock());
  EXPECT_EQ(Count(d, "AC_STATUS", "ID=0 AND DoorStatus=2"), 1);
}

TEST_F(PushExchanger, StartUpEndReadsOptionsAndVersions) {
  struct TCase {
    const char *Multi;
    QStringList Palm, Face;
  } cases[] = {{"0:1:2:3:4:5:6:7:12.5", {"12", "5"}, {"5", "620"}},
               {"0:1:2:3:4:5:6:7:12.5:7.9", {"12", "5"}, {"7", "9"}},
               {"", {"12", "0"}, {"5", "620"}}};
  int n = 0;
  for (const TCase &c : cases) {
    TZKTecoPushDevice *d = Quiet(QString("V%1").arg(n++), "att");
    TZKTecoPushOptionList opt;
    opt.Add("~DeviceName", "ZK-F22/ID");
    opt.Add("IPAddress", "10.0.0.5");
    opt.Add("DeviceID", "4");
    opt.Add("LockOn", "3");
    opt.Add("ODD", "9");
    opt.Add("MultiBioVersion", c.Multi);
    d->DB()->ReplaceTable("OptionInfo", &opt);
    d->Exchanger()->AuthFinishCallback(nullptr, d, nullptr);
    EXPECT_TRUE(d->Connected());
    EXPECT_EQ(d->Model(), "F22");
    EXPECT_EQ(d->IPAddress(), "10.0.0.5");
    EXPECT_EQ(d->DeviceID(), 4);
    EXPECT_EQ(d->DoorOpenTime(), 3000);
    EXPECT_EQ(d->DoorOpenTimeout(), 9000);
    EXPECT_EQ(QStringList({d->PalmMajorVer(), d->PalmMinorVer()}), c.Palm) << c.Multi;
    EXPECT_EQ(QStringList({d->FaceMajorVer(), d->FaceMinorVer()}), c.Face) << c.Multi;
    EXPECT_EQ(d->DateAddons(), "2024-01-01 10:00:00");
  }
}

// The door state the terminal reported, with the fire alarm flag on: a closed door is written as
// released (3), an open one as released and open (2); a state already released stays, and without
// the flag the state is taken as it is.
TEST_F(PushExchanger, TheFireAlarmFlagReleasesTheDoor) {
  const struct {
    const char *Flag;
    int Stored, Written;
    bool Sensor, Fire;
  } cases[] = {{"1", 0, 3, false, true}, {"1", 1, 2, true, true},  {"1", 2, 2, true, true},
               {"1", 3, 3, false, true}, {"0", 1, 1, true, false}, {"", 0, 0, false, false}};
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "flag " << c.Flag << " status " << c.Stored);
    TZKTecoPushDevice *d = Quiet(QString("F%1").arg(++n), "att");
    TZKTecoPushDeviceExchanger *e = d->Exchanger();
    auto rows = Rows(QString::number(c.Stored));
    ASSERT_TRUE(e->ReadACStatus(rows.get()));
    d->DB()->ReplaceTable(QString(), rows.get());
    if (*c.Flag) {
      TZKTecoPushOptionList opt;
      opt.Add("FireAlarmFlag", c.Flag);
      d->DB()->ReplaceTable("OptionInfo", &opt);
    }
    e->UpdateDoorState();
    EXPECT_EQ(d->SensorState(), c.Sensor);
    EXPECT_EQ(d->FireUnlock(), c.Fire);
    EXPECT_EQ(Count(d, "AC_STATUS", "ID=0 AND DoorStatus=?", {c.Written}), 1);
  }
}

// Option commands: a set is read back after it; a reload names the options; a read is answered
// from what is stored when all of it is there, else asks the terminal for what is not; a command
// without a "name=value" item, or of no such type, queues nothing.
TEST_F(PushExchanger, OptionCommands) {
  TZKTecoPushDevice *d = Quiet("A1", "att");
  TZKTecoPushDeviceExchanger *e = d->Exchanger();
  TZKTecoPushOptionList opt;
  opt.Add("VOLUME", "5");
  opt.Add("LockOn", "3");
  d->DB()->ReplaceTable("OptionInfo", &opt);
  const struct {
    int Type;
    const char *Cmd;
    QStringList Queued;
    bool Answered; // at once, from what is stored
  } cases[] = {
      {zkocSet, "VOLUME=7,bad,LockOn=2", {"C:o:SET OPTIONS VOLUME=7,LockOn=2", "C:o:GET OPTIONS VOLUME,LockOn"}, false},
      {zkocSet, "bad", {}, false},
      {zkocSet, "", {}, false},
      {zkocReload, "VOLUME=0,x", {"C:o:RELOAD OPTIONS VOLUME"}, false},
      {zkocGet, "VOLUME=,Other=", {"C:o:GET OPTIONS Other"}, false},
      {zkocGet, "Other=,More=", {"C:o:GET OPTIONS Other,More"}, false},
      {zkocGet, "VOLUME=,LockOn=", {}, true},
      {7, "VOLUME=1", {}, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.Type << " " << c.Cmd);
    d->CommandList()->Clear();
    QStringList values;
    bool called = false;
    const auto item = e->CommandOption(c.Type, "o", c.Cmd, [&](auto *, auto *, TqvkCustomStrings *aData) {
      called = true;
      auto *rows = qobject_cast<TqvkCustomColumnList *>(aData);
      for (int i = 0; rows && i < rows->Count(); ++i)
        values << rows->GetCellNameValue(i, "OptionName") + "=" + rows->GetCellNameValue(i, "OptionValue");
    });
    EXPECT_EQ(QueueLines(d), c.Queued);
    EXPECT_EQ(bool(item), !c.Queued.isEmpty());
    if (item && !c.Queued.isEmpty()) EXPECT_EQ(item->ToStringList().join("|"), c.Queued.last());
    EXPECT_EQ(called, c.Answered);
    if (c.Answered) {
      values.sort();
      EXPECT_EQ(values, QStringList({"LockOn=3", "VOLUME=5"}));
    }
  }
  // The list form is the same command, its lines joined.
  d->CommandList()->Clear();
  TStringList list;
  list.Add("VOLUME=1");
  list.Add("LockOn=4");
  EXPECT_TRUE(e->CommandOption(zkocSet, "o", &list));
  EXPECT_EQ(QueueLines(d), QStringList({"C:o:SET OPTIONS VOLUME=1,LockOn=4", "C:o:GET OPTIONS VOLUME,LockOn"}));
  TStringList empty;
  EXPECT_FALSE(e->CommandOption(zkocSet, "o", &empty));
  EXPECT_FALSE(e->CommandOption(zkocSet, "o", static_cast<const TStringList *>(nullptr)));
}

// The options a terminal answers a command with are stored as its options, on either kind, and
// the command's handler sees them.
TEST_F(PushExchanger, OptionsInACommandReplyAreStored) {
  for (const char *kind : {"att", "acc"}) {
    SCOPED_TRACE(kind);
    TZKTecoPushDevice *d = Quiet(QString("O") + kind, kind);
    d->SetConnected(true);
    QString seen;
    d->AddCommand("g1", "GET OPTIONS VOLUME,LockOn", [&](auto *, auto *, TqvkCustomStrings *aData) {
      auto *rows = qobject_cast<TqvkCustomColumnList *>(aData);
      for (int i = 0; rows && i < rows->Count(); ++i) seen += rows->GetCellNameValue(i, "OptionName") + ";";
    });
    d->Exchanger()->PollAnswer();
    d->Exchanger()->ProcessCommandReply("ID=g1&Return=0&CMD=GET OPTIONS\nVOLUME=7,LockOn=4");
    EXPECT_EQ(seen, "VOLUME;LockOn;");
    EXPECT_EQ(Count(d, "OptionInfo", "OptionName=? AND OptionValue=?", {"VOLUME", "7"}), 1);
    EXPECT_EQ(Count(d, "OptionInfo", "OptionName=? AND OptionValue=?", {"LockOn", "4"}), 1);
    EXPECT_EQ(d->DoorOpenTime(), 4000);
  }
}

// The answer to "INFO" gives the terminal's model and address as its options now hold them.
TEST_F(PushExchanger, TheInfoAnswerTakesTheModelAndAddress) {
  TZKTecoPushDevice *d = Quiet("A1", "att");
  TZKTecoPushOptionList opt;
  opt.Add("~DeviceName", "ZK-F22/ID");
  opt.Add("IPAddress", "10.0.0.7");
  d->DB()->ReplaceTable("OptionInfo", &opt);
  FClock->AdvanceMs(5000);
  d->Exchanger()->InfoCallback(nullptr, d, nullptr);
  EXPECT_EQ(d->Model(), "F22");
  EXPECT_EQ(d->IPAddress(), "10.0.0.7");
  EXPECT_EQ(d->DateAddons(), "2024-01-01 10:00:05");
}

// --- the attendance kind

TEST_F(PushExchanger, AttendanceStartUpSequence) {
  TZKTecoPushDevice *d = Register("A1", "att");
  const QStringList q = QueueLines(d);
  const QString status = "AC_STATUS#10AC_STATUS#10AC_STATUS#10AC_STATUS";
  ASSERT_EQ(q.size(), 12);
  EXPECT_EQ(q[0], "C:auth_bgn:SET OPTIONS IsSyncCloudServerTime=1,IsSyncCloudServerTimeZone=1,~ML=1,GateModelSwitch=0");
  EXPECT_EQ(q[1], "C:auth_000:" + status);
  EXPECT_EQ(q[2], "C:auth_000:GET OPTIONS FireAlarmFlag");
  EXPECT_EQ(q[3], "C:auth_000:" + status);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(q[4 + i].startsWith(QString("C:auth_00%1:GET OPTIONS ").arg(i + 1))) << q[4 + i].toStdString();
  EXPECT_EQ(q[8].count(',') + 1, 65 - 4 * 16);
  EXPECT_EQ(q[9], "C:auth_006:INFO");
  EXPECT_EQ(q[10], "C:auth_007:DATA QUERY USERINFO_ONLY");
  EXPECT_EQ(q[11], "C:auth_end:DATA QUERY AccTimeZone");
  EXPECT_EQ(Count(d, "OptionInfo"), 65);
}

TEST_F(PushExchanger, UsersQueryFallsBackForOldTerminals) {
  struct TCase {
    int Return;
    QStringList Next;
  } cases[] = {{-1002, {"C:auth_002_1:DATA QUERY USERINFO", "C:auth_002_2:DATA QUERY FINGERTMP", "C:auth_002_3:DATA QUERY BIODATA"}},
               {0, {"C:auth_002_2:DATA QUERY FINGERTMP", "C:auth_002_1:DATA QUERY BIODATA"}}};
  int n = 0;
  for (const TCase &c : cases) {
    TZKTecoPushDevice *d = Quiet(QString("U%1").arg(n++), "att");
    d->SetConnected(true);
    TZKTecoPushDeviceExchanger *e = d->Exchanger();
    d->CommandList()->AddCommand("auth_007", "DATA QUERY USERINFO_ONLY",
                                 [e](auto *s, auto *dev, auto *data) { e->UserQueryCallback(s, dev, data); });
    d->AddCommand("auth_end", "DATA QUERY AccTimeZone");
    e->PollAnswer();
    e->ProcessCommandReply(QString("ID=auth_007&Return=%1&CMD=DATA").arg(c.Return));
    QStringList q = QueueLines(d);
    EXPECT_EQ(q.mid(0, c.Next.size()), c.Next);
    EXPECT_EQ(q.last(), "C:auth_end:DATA QUERY AccTimeZone");
  }
}

TEST_F(PushExchanger, OptionsTextForTheFirstGet) {
  TZKTecoPushDevice *d = Quiet("A1", "att");
  const QStringList lines = Att(d)->OptionsText().split('\n');
  ASSERT_EQ(lines.size(), 13);
  EXPECT_EQ(lines[0], "GET OPTIONS FROM: A1");
  EXPECT_EQ(lines[9], "TransFlag=TransData AttLog\tOpLog\tAttPhoto\tEnrollUser\tChgUser\tEnrollFP\tChgFP\tUserPic\tWORKCODE\tFACE");
  EXPECT_TRUE(lines[10].startsWith("TimeZone="));
  EXPECT_EQ(lines[12], "Encrypt=None");
}

TEST_F(PushExchanger, AttendanceRecordsFilteredAndCompleted) {
  struct TCase {
    const char *Body;
    int Stored;
  } cases[] = {
      {"5\t2024-01-01 10:00:00\t0\t1\t0\t0\t0\n5\t2024-01-01 10:00:04\t0\t1\t0\t0\t0", 1},
      {"5\t2024-01-01 10:00:00\t0\t1\t0\t0\t0\n5\t2024-01-01 10:00:06\t0\t1\t0\t0\t0", 2},
      {"5\t2024-01-01 10:00:00\t0\t1\t0\t0\t0\n5\t2024-01-01 10:00:01\t1\t1\t0\t0\t0", 2},
      // One impossible date does not stop the others; it is no record (kept as a rejected line).
      {"6\t2024-01-01 11:00:00\t0\t1\t0\t0\t0\n7\t2024-02-30 11:00:00\t0\t1\t0\t0\t0\n8\t2024-01-01 11:00:00\t0\t1\t0\t0\t0", 2},
  };
  int n = 0;
  for (const TCase &c : cases) {
    TZKTecoPushDevice *d = Quiet(QString("L%1").arg(n++), "att");
    std::unique_ptr<TqvkCustomColumnList> rows;
    EXPECT_EQ(d->Exchanger()->ProcessUpload("ATTLOG", c.Body, 0, rows), c.Stored) << c.Body;
    EXPECT_EQ(Count(d, "AttLog"), c.Stored) << c.Body;
  }
  TZKTecoPushDevice *d = Quiet("L9", "att");
  auto rows = Rows("5\t2024-01-01 12:00:00\t0\t1\t0\t0\t0");
  Att(d)->FilterAttLog(rows.get());
  EXPECT_EQ(Lines(rows.get()),
            QStringList({"AttLog ID=0\tPin=5\tAccTime=2024-01-01 12:00:00\tStatus=0\tVerify=1\tWorkCode=0\tSensorNo=0\t"
                         "AttFlag=0\tMaskFlag=255\tTemperatureHun=255\tTemperatureTen=255\tAlcoValue="}));
  auto longer = Rows("6\t2024-01-01 13:00:00\t0\t1\t0\t0\t0\t1\t\t365");
  Att(d)->FilterAttLog(longer.get());
  EXPECT_TRUE(Lines(longer.get()).value(0).endsWith("MaskFlag=1\tTemperatureHun=255\tTemperatureTen=365\tAlcoValue="));
}

TEST_F(PushExchanger, OperationLogDuplicatesWithinThreeSeconds) {
  TZKTecoPushDevice *d = Quiet("A1", "att");
  std::unique_ptr<TqvkCustomColumnList> rows;
  d->Exchanger()->ProcessUpload("OPERLOG",
                                "OPLOG 4\t0\t2024-01-01 10:00:00\t1\t0\t0\t0\nOPLOG 4\t0\t2024-01-01 10:00:02\t1\t0\t0\t0\n"
                                "OPLOG 4\t0\t2024-01-01 10:00:02\t2\t0\t0\t0",
                                0, rows);
  EXPECT_EQ(Lines(rows.get()), QStringList({"OPLOG OpType=4\tOperator=0\tOpTime=2024-01-01 10:00:00\tOpWho=1\tValue1=0\tValue2=0\tValue3=0\tID=0",
                                            "OPLOG OpType=4\tOperator=0\tOpTime=2024-01-01 10:00:02\tOpWho=2\tValue1=0\tValue2=0\tValue3=0\tID=0"}));
  EXPECT_EQ(Count(d, "OpLog"), 2);
  // A record more than three seconds after the last one begins a new window: only the records of
  // that window are its repetitions.
  d->Exchanger()->ProcessUpload("OPERLOG",
                                "OPLOG 4\t0\t2024-01-01 10:00:10\t2\t0\t0\t0\nOPLOG 4\t0\t2024-01-01 10:00:11\t2\t0\t0\t0\n"
                                "OPLOG 4\t0\t2024-01-01 10:00:12\t1\t0\t0\t0",
                                0, rows);
  EXPECT_EQ(Lines(rows.get()), QStringList({"OPLOG OpType=4\tOperator=0\tOpTime=2024-01-01 10:00:10\tOpWho=2\tValue1=0\tValue2=0\tValue3=0\tID=0",
                                            "OPLOG OpType=4\tOperator=0\tOpTime=2024-01-01 10:00:12\tOpWho=1\tValue1=0\tValue2=0\tValue3=0\tID=0"}));
  EXPECT_EQ(Count(d, "OpLog"), 4);
}

// What the filters remember (the last record kept, the door's state the events moved) speaks of
// what the terminal's database holds: an upload that was not stored leaves it as it was (the
// terminal sends the same records again, which are no repetitions of themselves), and a file that
// went takes it along (a record is no repetition of one that is in no file).
TEST_F(PushExchanger, WhatTheFiltersRememberFollowsWhatIsStored) {
  const auto exec = [](TZKTecoPushDevice *d, const QString &aSQL) {
    TStringList none;
    ASSERT_TRUE(d->DB()->Query(aSQL, &none)) << aSQL.toStdString();
  };
  const QString punch = "%1\t2024-01-01 10:00:0%2\t0\t1\t0\t0\t0";
  std::unique_ptr<TqvkCustomColumnList> rows;
  // A record refused (the database would not take it) is stored when it comes again.
  TZKTecoPushDevice *d = Quiet("K1", "att");
  TZKTecoPushDeviceExchanger *e = d->Exchanger();
  EXPECT_EQ(e->ProcessUpload("ATTLOG", punch.arg(5).arg(0), 0, rows), 1);
  exec(d, "CREATE TRIGGER refuse BEFORE INSERT ON AttLog WHEN NEW.Pin=6 BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_EQ(e->ProcessUpload("ATTLOG", punch.arg(6).arg(1), 0, rows), TZKTecoPushDeviceExchanger::cNotStored);
  exec(d, "DROP TRIGGER refuse");
  EXPECT_EQ(e->ProcessUpload("ATTLOG", punch.arg(6).arg(1) + "\n" + punch.arg(7).arg(2), 0, rows), 2);
  EXPECT_EQ(Count(d, "AttLog"), 3);
  // The same for an event that moves the door's state: the door opening refused is stored when it
  // comes again, though it opened the door as it was read.
  exec(d, "CREATE TRIGGER refuse BEFORE INSERT ON OpLog BEGIN SELECT RAISE(ABORT, 'refused'); END");
  const QString opening = "time=2024-01-01 10:01:00\tpin=12\tcardno=77\teventaddr=1\tevent=61";
  EXPECT_EQ(e->ProcessUpload("ACC_EVENT", opening, 0, rows), TZKTecoPushDeviceExchanger::cNotStored);
  EXPECT_FALSE(e->SensorState());
  exec(d, "DROP TRIGGER refuse");
  EXPECT_EQ(e->ProcessUpload("ACC_EVENT", opening, 0, rows), 1);
  EXPECT_TRUE(e->SensorState());
  EXPECT_EQ(Count(d, "OpLog", "OpType=101"), 1);

  // The file went with the record the filter last kept: the same person's next punch within the
  // filter's time is no repetition of anything kept, and is stored.
  TZKTecoPushDevice *g = Quiet("K2", "att");
  TZKTecoPushDeviceExchanger *f = g->Exchanger();
  EXPECT_EQ(f->ProcessUpload("ATTLOG", punch.arg(5).arg(0), 0, rows), 1);
  const QString file = g->DB()->FileName();
  for (const char *suffix : {"", "-wal", "-shm"}) QFile::remove(file + suffix);
  // The loss is found by the next write (an operation record here), which is refused.
  EXPECT_EQ(f->ProcessUpload("OPERLOG", "OPLOG 4\t0\t2024-01-01 10:00:01\t1\t0\t0\t0", 0, rows),
            TZKTecoPushDeviceExchanger::cNotStored);
  EXPECT_EQ(f->ProcessUpload("ATTLOG", punch.arg(5).arg(2), 0, rows), 1);
  EXPECT_EQ(Count(g, "AttLog"), 1);
  EXPECT_EQ(Count(g, "AttLog", "Pin=5 AND AccTime='2024-01-01 10:00:02'"), 1);
}

TEST_F(PushExchanger, OperationLogKeepsTheUsersAndTemplatesItCarries) {
  TZKTecoPushDevice *d = Quiet("A1", "att");
  std::unique_ptr<TqvkCustomColumnList> rows;
  d->Exchanger()->ProcessUpload("OPERLOG",
                                "OPLOG 6\t0\t2024-01-01 10:00:00\t7\t3\t0\t906\nUSER PIN=7\tName=Ann\tPri=0\n"
                                "USER PIN=8\tName=Boss\tPri=14\nFP PIN=7\tFID=3\tSize=8\tValid=1\tTMP=QUJDREVG",
                                0, rows);
  EXPECT_EQ(Lines(rows.get()).mid(1), QStringList({"USER PIN=7\tName=Ann\tPri=0", "USER PIN=8\tName=Boss\tPri=14",
                                                   "FP PIN=7\tFID=3\tSize=8\tValid=1\tTMP=QUJDREVG"}));
  EXPECT_EQ(Count(d, "OpLog"), 1);
  EXPECT_EQ(Count(d, "FP"), 1);
  // Administrators are kept like every other user (a clearing that keeps them writes them back).
  EXPECT_EQ(Count(d, "USER"), 2);
  EXPECT_EQ(Count(d, "USER", "Pin=? AND Pri=?", {8, 14}), 1);
}

TEST_F(PushExchanger, AccessEventsToOperationLog) {
  TZKTecoPushDevice *d = Quiet("A1", "att");
  TZKTecoPushDeviceAtt *e = Att(d);
  const QString head = "time=2024-01-01 10:00:00\tpin=12\tcardno=77\teventaddr=1\t";
  auto rows = Rows(head + "event=61\tinoutstatus=0\tverifytype=0\n" + head + "event=62\tinoutstatus=0\tverifytype=0\n" +
                       head + "event=7\tinoutstatus=0\tverifytype=0\n" + head + "event=5",
                   '\t');
  e->ConvertAccEvents(rows.get()); // the door starts closed: 61 opens it
  EXPECT_EQ(Lines(rows.get()),
            QStringList({"OpLog ID=0\tOpTime=2024-01-01 10:00:00\tOperator=12\tOpWho=77\tOpType=101\tValue1=0\tValue2=0\tValue3=",
                         "OpLog ID=0\tOpTime=2024-01-01 10:00:00\tOperator=12\tOpWho=77\tOpType=100\tValue1=0\tValue2=0\tValue3=",
                         "OpLog ID=0\tOpTime=2024-01-01 10:00:00\tOperator=12\tOpWho=77\tOpType=3\tValue1=56\tValue2=7\tValue3="}));
  auto again = Rows(head + "event=62", '\t');
  e->ConvertAccEvents(again.get());
  EXPECT_EQ(again->Count(), 0);
  // The door opened from the terminal (102) is open: its closing is a record.
  auto more = Rows(head + "event=100\n" + head + "event=102\n" + head + "event=202\n" + head + "event=62", '\t');
  e->ConvertAccEvents(more.get());
  const QString op = "OpLog ID=0\tOpTime=2024-01-01 10:00:00\tOperator=12\tOpWho=77\tOpType=";
  EXPECT_EQ(Lines(more.get()), QStringList({op + "3\tValue1=55\tValue2=100\tValue3=", op + "54\tValue1=0\tValue2=0\tValue3=",
                                            op + "102\tValue1=0\tValue2=0\tValue3=", op + "100\tValue1=0\tValue2=0\tValue3="}));
  EXPECT_FALSE(d->SensorState());
  // After an alarm reset was answered, one row without an event becomes its record.
  e->SetUnalarmed();
  auto reset = Rows("time=2024-01-01 10:05:00\talarm=0\ntime=2024-01-01 10:05:01\talarm=0", '\t');
  e->ConvertAccEvents(reset.get());
  EXPECT_EQ(Lines(reset.get()), QStringList({"OpLog ID=1\tOpType=3\tOperator=0\tOpTime=2024-01-01 10:05:00\tOpWho=alarm\t"
                                             "Value1=65535\tValue2=0\tValue3=0"}));
}

TEST_F(PushExchanger, UserUploadKeepsAdministrators) {
  TZKTecoPushDevice *d = Quiet("A1", "att");
  std::unique_ptr<TqvkCustomColumnList> rows;
  EXPECT_EQ(d->Exchanger()->ProcessUpload("USERINFO", "USER PIN=1\tName=A\tPri=0\nUSER PIN=2\tName=B\tPri=14\n"
                                                      "USER PIN=3\tName=C\tPri=0",
                                          0, rows),
            3);
  EXPECT_EQ(Count(d, "USER"), 3);
  EXPECT_EQ(Count(d, "USER", "Pin=? AND Pri=?", {2, 14}), 1);
  EXPECT_EQ(d->Exchanger()->ProcessUpload("ATTPHOTO", "x", 0, rows), 0);
  EXPECT_EQ(d->Exchanger()->ProcessUpload("ATTLOG", "", 0, rows), 0);
}

TEST_F(PushExchanger, DoorCommands) {
  TZKTecoPushDevice *d = Quiet("A1", "att");
  d->SetConnected(true);
  bool called = false;
  auto item = d->CommandControl(zkccFire, "f1", "UNLOCKTIME=1",
                                [&](TZKTecoPushDeviceCommandListItem *, TZKTecoPushDevice *, TqvkCustomStrings *) { called = true; });
  ASSERT_TRUE(item);
  EXPECT_EQ(QueueLines(d), QStringList({"C:f1:AC_FIRE\tUNLOCKTIME=1", "C:acsts:AC_STATUS#10AC_STATUS#10AC_STATUS#10AC_STATUS",
                                        "C:acsts:GET OPTIONS FireAlarmFlag",
                                        "C:acsts:AC_STATUS#10AC_STATUS#10AC_STATUS#10AC_STATUS"}));
  d->Exchanger()->PollAnswer();
  d->Exchanger()->ProcessCommandReply("ID=f1&Return=0&CMD=AC_FIRE");
  EXPECT_TRUE(called);
  EXPECT_FALSE(d->CommandControl(zkccOther, "x", ""));
  // The alarm reset marks the exchanger when it is answered.
  d->CommandList()->Clear();
  d->CommandControl(zkccAlarm, "a1", "");
  d->Exchanger()->PollAnswer();
  d->Exchanger()->ProcessCommandReply("ID=a1&Return=0&CMD=AC_UNALARM");
  EXPECT_TRUE(d->Exchanger()->Unalarmed());
}

// --- the access-control kind

TEST_F(PushExchanger, AccessControlStartUpSequence) {
  TZKTecoPushDevice *d = Register("C1", "acc");
  QStringList ids;
  const auto items = d->CommandList()->Items();
  for (auto it = items.rbegin(); it != items.rend(); ++it) ids << (*it)->CommandID();
  EXPECT_EQ(ids, QStringList({"auth_000", "auth_001", "auth_002", "auth_003", "auth_004", "auth_005", "auth_006", "auth_007",
                              "auth_fin"}));
  EXPECT_EQ(QueueLines(d).first(), "C:auth_000:DATA QUERY tablename=user,fielddesc=*,filter=*");
  // Its time zones and who may pass in which are read too.
  EXPECT_TRUE(QueueLines(d).contains("C:auth_006:DATA QUERY tablename=timezone,fielddesc=*,filter=*"));
  EXPECT_TRUE(QueueLines(d).contains("C:auth_007:DATA QUERY tablename=userauthorize,fielddesc=*,filter=*"));
  // A terminal that lacks an option still ends its start-up connected.
  d->CommandList()->Clear();
  d->Exchanger()->AuthFinishCallback(nullptr, d, nullptr);
  EXPECT_TRUE(d->Connected());
  // Its door commands are its own lines; it has no status query.
  EXPECT_TRUE(d->CommandControl(zkccDoor, "d", "UNLOCKTIME=3"));
  EXPECT_EQ(QueueLines(d), QStringList{"C:d:CONTROL DEVICE 01010103"});
  EXPECT_FALSE(d->CommandControl(zkccStatus, "s", ""));
}

// A door is opened for the seconds the command names, else for the terminal's own lock time, and
// never for less than a second ("00" would close it instead) nor for more than the byte holds
// below "held open" (FF).
TEST_F(PushExchanger, ADoorIsOpenedForAtLeastOneSecondAndAtMostFE) {
  const struct {
    const char *LockOn, *Command, *Line;
  } cases[] = {
      {"0", "", "CONTROL DEVICE 01010101"},          {"0", "UNLOCKTIME=0", "CONTROL DEVICE 01010101"},
      {"1", "", "CONTROL DEVICE 01010101"},          {"6", "", "CONTROL DEVICE 01010106"},
      {"6", "UNLOCKTIME=0", "CONTROL DEVICE 01010106"}, {"6", "UNLOCKTIME=-3", "CONTROL DEVICE 01010106"},
      {"0", "UNLOCKTIME=254", "CONTROL DEVICE 010101FE"}, {"0", "UNLOCKTIME=255", "CONTROL DEVICE 010101FE"},
      {"300", "", "CONTROL DEVICE 010101FE"},
  };
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string("LockOn=") + c.LockOn + " " + c.Command);
    TZKTecoPushDevice *d = Register(QStringLiteral("D%1").arg(++n), "acc");
    ASSERT_TRUE(d && d->Exchanger());
    TZKTecoPushOptionList opt;
    opt.Add("LockOn", c.LockOn);
    d->DB()->ReplaceTable("OptionInfo", &opt);
    d->Exchanger()->AuthFinishCallback(nullptr, d, nullptr);
    ASSERT_EQ(d->DoorOpenTime(), QString(c.LockOn).toInt() * 1000);
    d->CommandList()->Clear();
    EXPECT_TRUE(d->CommandControl(zkccDoor, "d", c.Command));
    EXPECT_EQ(QueueLines(d), QStringList{QStringLiteral("C:d:") + c.Line});
  }
}

TEST_F(PushExchanger, RegistryTextAndSession) {
  TqvkCustomStrings lines;
  lines.Add("~SerialNumber=C1");
  lines.Add("DeviceType=acc");
  lines.Add("pushver=2.4.1");
  TZKTecoPushDevice *d = List().GetDevice(List().UpdateFromStrings(&lines));
  TZKTecoPushDeviceAcc *e = Acc(d);
  const QString text = e->RegistryText();
  const QStringList parts = text.split("\r\n");
  EXPECT_EQ(parts[0], "registry=ok");
  EXPECT_EQ(parts[1], "RegistryCode=" + QString::fromLatin1(e->RegCode()));
  EXPECT_EQ(e->RegCode().size(), 32);
  EXPECT_EQ(parts[4], "PushProtVer=2.4.1");
  EXPECT_TRUE(text.endsWith("TimeoutSec=10\r\n"));
  EXPECT_EQ(e->RegistryText(), "OK");
  // Made again, the parameters are the same lines once.
  const int params = e->PushParams()->Count();
  EXPECT_EQ(params, 11);
  e->InitPushParams();
  EXPECT_EQ(e->PushParams()->Count(), params);
  // Without a cookie the registration answers with the current session.
  const QString session = e->PushParams()->Values("SessionID");
  EXPECT_EQ(session.size(), 32);
  EXPECT_EQ(e->RegistrationSessionID(""), session);
  EXPECT_EQ(e->RegistrationSessionID("abc"), "abc");
  const QString a = e->PushParamsText("C1", "t1"), b = e->PushParamsText("C1", "t2"), c = e->PushParamsText("C1", "t1");
  EXPECT_NE(a, b);
  EXPECT_EQ(a, c);
  EXPECT_EQ(TZKTecoPushDeviceAcc::GenerateSessionToken("R", "C1", "t1"), TZKTecoPushDeviceAcc::GenerateSessionToken("R", "C1", "t1"));
  EXPECT_TRUE(TZKTecoPushDeviceAcc::GenerateRegistryCode("", Now()).isEmpty());

  TZKTecoPushDevice *plain = Register("C2", "acc");
  EXPECT_TRUE(Acc(plain)->RegistryText().contains("\r\nPushProtVer=3.1.1\r\n"));
}

TEST_F(PushExchanger, RealTimeEvents) {
  struct TCase {
    int Event;
    const char *Want;
  } cases[] = {{29, "AttLog ID=0\tAccTime=2024-01-01 10:00:00\tPin=12\tWorkCode=77\tSensorNo=1\tStatus=254\tAttFlag=0\tVerify=1"},
               {22, "AttLog ID=0\tAccTime=2024-01-01 10:00:00\tPin=12\tWorkCode=77\tSensorNo=1\tStatus=252\tAttFlag=0\tVerify=1"},
               {102, "OpLog ID=0\tOpTime=2024-01-01 10:00:00\tOperator=12\tOpWho=77\tOpType=54\tValue1=0\tValue2=1\tValue3=5"},
               {100, "OpLog ID=0\tOpTime=2024-01-01 10:00:00\tOperator=12\tOpWho=77\tOpType=3\tValue1=55\tValue2=1\tValue3=5"},
               {250, "OpLog ID=0\tOpTime=2024-01-01 10:00:00\tOperator=12\tOpWho=77\tOpType=250\tValue1=0\tValue2=1\tValue3=5"},
               {202, "OpLog ID=0\tOpTime=2024-01-01 10:00:00\tOperator=12\tOpWho=77\tOpType=102\tValue1=0\tValue2=1\tValue3=5"},
               {39, "AttLog ID=0\tAccTime=2024-01-01 10:00:00\tPin=12\tWorkCode=77\tSensorNo=1\tStatus=164\tAttFlag=0\tVerify=1"},
               {0, "AttLog ID=0\tAccTime=2024-01-01 10:00:00\tPin=12\tWorkCode=77\tSensorNo=1\tStatus=0\tAttFlag=0\tVerify=1"},
               {99, "AttLog ID=0\tAccTime=2024-01-01 10:00:00\tPin=12\tWorkCode=77\tSensorNo=1\tStatus=99\tAttFlag=0\tVerify=1"}};
  for (const TCase &c : cases) {
    auto rows = Rows(QString("time=2024-01-01 10:00:00\tpin=12\tcardno=77\teventaddr=1\tevent=%1\tinoutstatus=0\tverifytype=1\tindex=5")
                         .arg(c.Event),
                     '\t');
    TZKTecoPushDeviceAcc::ConvertRTLog(rows.get());
    QString want = QString::fromLatin1(c.Want);
    if (c.Event < 100) want += "\tindex=5";
    EXPECT_EQ(Lines(rows.get()), QStringList({want})) << c.Event;
  }
  TZKTecoPushDevice *d = Quiet("C1", "acc");
  std::unique_ptr<TqvkCustomColumnList> rows;
  EXPECT_EQ(d->Exchanger()->ProcessUpload("RTLOG",
                                          "time=2024-01-01 10:00:00\tpin=12\tcardno=77\teventaddr=1\tevent=29\tinoutstatus=0\tverifytype=1\n"
                                          "time=2024-01-01 10:00:01\tpin=12\tcardno=77\teventaddr=1\tevent=102\tinoutstatus=0\tverifytype=1",
                                          0, rows),
            2);
  EXPECT_EQ(Count(d, "AttLog", "Status=254"), 1);
  EXPECT_EQ(Count(d, "OpLog", "OpType=54"), 1);
  EXPECT_EQ(d->Exchanger()->ProcessUpload("USER", "user uid=1\tcardno=5\tpin=1\tpassword=\tgroup=0", 0, rows), 1);
  EXPECT_EQ(Count(d, "USER", "Pin=1 AND Card='5'"), 1);
}

// The access-control kind's time zones (each day's first period packed start << 16 | end) become
// the window rows the clients read; a row that is no window is kept aside, not stored.
TEST_F(PushExchanger, AccessControlTimeZonesBecomeWindowRows) {
  auto rows = Rows(QString("timezone TimezoneId=2\tSunTime1=0\tMonTime1=%1\tTueTime1=%1\tSatTime1=%2\n"
                           "timezone timezoneid=3\tmontime1=%3\n"
                           "timezone TimezoneId=4\tMonTime1=%4\n"
                           "timezone TimezoneId=x\tMonTime1=0\n"
                           "timezone TimezoneId=5\tMonTime1=abc")
                       .arg((800 << 16) | 1700)
                       .arg((0 << 16) | 2359)
                       .arg((1800 << 16) | 2200)
                       .arg((2500 << 16) | 1700),
                   ' ');
  TZKTecoRejectedLines rejected;
  TZKTecoPushDeviceAcc::ConvertTimeZones(rows.get(), rejected);
  EXPECT_EQ(Lines(rows.get()),
            QStringList({"AccTimeZone UID=2\tSunStart=0\tSunEnd=0\tMonStart=800\tMonEnd=1700\tTuesStart=800\tTuesEnd=1700"
                         "\tWedStart=0\tWedEnd=0\tThursStart=0\tThursEnd=0\tFriStart=0\tFriEnd=0\tSatStart=0\tSatEnd=2359",
                         "AccTimeZone UID=3\tSunStart=0\tSunEnd=0\tMonStart=1800\tMonEnd=2200\tTuesStart=0\tTuesEnd=0"
                         "\tWedStart=0\tWedEnd=0\tThursStart=0\tThursEnd=0\tFriStart=0\tFriEnd=0\tSatStart=0\tSatEnd=0"}));
  ASSERT_EQ(rejected.size(), 3);
  EXPECT_TRUE(rejected[0].Line.contains("TimezoneId=4"));
  // Stored through an upload, it is what the window read gives.
  TZKTecoPushDevice *d = Quiet("C1", "acc");
  std::unique_ptr<TqvkCustomColumnList> stored;
  EXPECT_EQ(d->Exchanger()->ProcessUpload("TIMEZONE", QString("timezone TimezoneId=7\tWedTime1=%1").arg((900 << 16) | 1000), 0, stored), 1);
  EXPECT_EQ(Count(d, "AccTimeZone", "UID=7 AND WedStart=900 AND WedEnd=1000 AND MonStart=0"), 1);
}

// A line that cannot be read as a record of its upload's table is kept as it came in the
// rejected lines, never stored as a guess; the answer counts the records stored as such.
TEST_F(PushExchanger, UnreadableLinesAreKeptAsRejectedNotGuessed) {
  struct TCase {
    const char *Table;
    const char *Body;
    int Stored;     // the count answered and the rows in the table checked
    const char *In; // that table
    const char *Reason;
  } cases[] = {
      {"ATTLOG", "abc\t2024-09-28 20:18:28\t4\t1\t\t0\t0", 0, "AttLog", "PIN is not a number from 0 to 2147483647"},
      {"ATTLOG", "2147483648\t2024-09-28 20:18:28\t4\t1\t\t0\t0", 0, "AttLog", "PIN is not a number from 0 to 2147483647"},
      {"ATTLOG", "1123 2024-09-28 20:18:28 4 1  0 0", 0, "AttLog", "not TAB-separated attendance fields"},
      {"ATTLOG", "AttLog ID=5\tPin=999\tAccTime=2020", 0, "AttLog", "not TAB-separated attendance fields"},
      {"ATTLOG", "2147483647\t2024-09-28 20:18:28\t4\t1\t\t0\t0\n-1\t2024-09-28 20:18:29\t4\t1\t\t0\t0", 1, "AttLog",
       "PIN is not a number from 0 to 2147483647"},
      {"OPERLOG", "USER PIN=abc\tName=X\tPri=0", 0, "USER", "PIN is not a number from 0 to 2147483647"},
      {"OPERLOG", "OptionInfo OptionName=VOLUME\tOptionValue=1", 0, "OptionInfo", "row kind not carried by this table"},
      {"OPERLOG", "OPLOG 4\t0\t2024-01-01 10:00:00\t1\t0\t0\t0\nAttLog ID=5\tPin=999\tAccTime=2020", 1, "OpLog",
       "row kind not carried by this table"},
      {"OPERLOG", "\x01\x02\x7f\xc3\xa9 \x03\tzz", 0, "OpLog", "row kind not carried by this table"},
      {"NOSUCH", "USER PIN=1\tName=X\tPri=0", 0, "USER", "unknown table"},
      {"ACC_EVENT", "time=2024-13-01 10:00:00\tpin=1\tcardno=0\teventaddr=1\tevent=7", 0, "OpLog",
       "time is not a date and time"},
  };
  int n = 0;
  for (const TCase &c : cases) {
    const QString sn = QString("R%1").arg(n++);
    TZKTecoPushDevice *d = Quiet(sn, "att");
    const int optionsBefore = Count(d, "OptionInfo");
    const int usersBefore = Count(d, "USER");
    std::unique_ptr<TqvkCustomColumnList> rows;
    EXPECT_EQ(d->Exchanger()->ProcessUpload(c.Table, QString::fromUtf8(c.Body), 0, rows), c.Stored) << c.Body;
    const QString in = QString::fromLatin1(c.In);
    const int before = in == "OptionInfo" ? optionsBefore : in == "USER" ? usersBefore : 0;
    EXPECT_EQ(Count(d, in), before + c.Stored) << c.Body;
    const QStringList lines = SplitTextLines(QString::fromUtf8(c.Body));
    const QString bad = lines.last();
    EXPECT_EQ(Count(d, "RejectedLines"), 1) << c.Body;
    EXPECT_EQ(Count(d, "RejectedLines", "Terminal=? AND UploadTable=? AND Reason=? AND Line=?",
                    {sn, QString::fromLatin1(c.Table), QString::fromLatin1(c.Reason), bad}),
              1)
        << c.Body;
  }
  // Readable lines alone leave no rejected line.
  TZKTecoPushDevice *d = Quiet("R99", "att");
  std::unique_ptr<TqvkCustomColumnList> rows;
  EXPECT_EQ(d->Exchanger()->ProcessUpload("OPERLOG", "USER PIN=0\tName=X\tPri=0\nFP PIN=0\tFID=1\tSize=4\tValid=1\tTMP=QUJD", 0, rows), 2);
  EXPECT_EQ(Count(d, "USER"), 1);
  EXPECT_LE(Count(d, "RejectedLines"), 0);
  EXPECT_EQ(ZKTecoRejected::IsPin("0"), true);
  EXPECT_EQ(ZKTecoRejected::IsPin("00000000001"), false);
  EXPECT_EQ(ZKTecoRejected::IsPin(" 12 "), true);
  EXPECT_EQ(ZKTecoRejected::IsPin("1e3"), false);
}

// An access-control terminal's user, template or photo row without a readable PIN is kept as
// rejected, the others are stored.
TEST_F(PushExchanger, AccessControlRowsWithoutAReadablePinAreRejected) {
  TZKTecoPushDevice *d = Quiet("C9", "acc");
  std::unique_ptr<TqvkCustomColumnList> rows;
  EXPECT_EQ(d->Exchanger()->ProcessUpload("TABLEDATA",
                                          "user uid=1\tcardno=5\tpin=abc\tpassword=\tgroup=0\n"
                                          "user uid=2\tcardno=6\tpin=2\tpassword=\tgroup=0\n"
                                          "user uid=3\tcardno=7\tpassword=\tgroup=0",
                                          0, rows),
            1);
  EXPECT_EQ(Count(d, "USER"), 1);
  EXPECT_EQ(Count(d, "USER", "Pin=2"), 1);
  EXPECT_EQ(Count(d, "RejectedLines", "UploadTable='TABLEDATA'"), 2);
}

// A row the terminal's database can never take (a table this server does not keep, a key that is
// missing or no number as the database reads it) is kept as a rejected line and the upload is
// confirmed: refused, the terminal would send the same upload again for ever. (Inputs found by
// fuzz/pushupload_fuzz.)
TEST_F(PushExchanger, RowsTheDatabaseCannotTakeAreKeptAsRejected) {
  const QString noTable = "row %1 names no table of this database: ";
  struct TCase {
    const char *Kind;
    const char *Table;
    QByteArray Body;
    int Stored;          // the count answered
    QStringList Reasons; // of the rows kept in RejectedLines, in order
    QList<int> Lines;    // the body's lines they keep
  } cases[] = {
      // A door-state upload: its lines name no table ("time=..." before the first blank).
      {"acc", "RTSTATE", "time=2017-01-10 15:42:40\tsensor=00\trelay=00\talarm=0200000000000000", 0,
       {noTable.arg(0) + "\"time=2017-01-10\""}, {0}},
      // A user photo among operation records: a row kind the table carries, kept in no table.
      {"att", "OPERLOG", "OPLOG 4\t14\t2015-07-30 10:22:34\t0\t0\t0\t0\nUSERPIC PIN=1\tFileName=1.jpg\tSize=8\tContent=/9j/4AAQ",
       1, {noTable.arg(1) + "\"USERPIC\""}, {1}},
      // Two of them around a record: each is told by its place among the rows still to write.
      {"att", "OPERLOG", "OPLOG 4\t14\t2015-07-30 10:22:34\t0\t0\t0\t0\nUSERPIC PIN=1\tContent=AA\nUSERPIC PIN=2\tContent=BB",
       1, {noTable.arg(1) + "\"USERPIC\"", noTable.arg(1) + "\"USERPIC\""}, {1, 2}},
      // A user row without a PIN whose kind comes after control characters the database trims.
      {"acc", "TABLEDATA", QByteArray(3, '\0') + "user uid=5\tcardno=\tType=9", 0,
       {"PIN is not a number from 0 to 2147483647"}, {0}},
      // Two PIN cells: a readable one first, an empty one last (the one the database takes).
      {"att", "BIODATA", "BIODATA Pin=1\tPin=\tNo=0\tIndex=0\tValid=1\tType=9\tTmp=QUJD", 0,
       {"row 0 of \"BIODATA\" left out: \"PIN\" needs a number"}, {0}},
      // A NUL in the table a row names, and a row that names a table only (an unknown one).
      {"acc", "X", QByteArray("a") + '\0' + "b c=1", 0, {noTable.arg(0) + "\"a" + QChar(0) + "b\""}, {0}},
      {"acc", "X", "1 ", 0, {noTable.arg(0) + "\"1\""}, {0}},
      // A face row whose only cell cannot be a column: the row would be its hash alone.
      {"acc", "TABLEDATA", "FACE bad name=1", 0, {"row 0 of \"FACE\" left out: no value for Pin"}, {0}},
      // Rows alike: one refused for its value leaves the next as it is.
      {"att", "BIODATA", "BIODATA Pin=1\tPin=\tNo=0\tIndex=0\tValid=1\tType=9\tTmp=QUJD\n"
                         "BIODATA Pin=2\tPin=2\tNo=0\tIndex=0\tValid=1\tType=9\tTmp=QUJD\n"
                         "BIODATA Pin=3\tPin=\tNo=0\tIndex=0\tValid=1\tType=9\tTmp=QUJD",
       1, {"row 0 of \"BIODATA\" left out: \"PIN\" needs a number", "row 1 of \"BIODATA\" left out: \"PIN\" needs a number"},
       {0, 2}},
  };
  int n = 0;
  for (const TCase &c : cases) {
    TZKTecoPushDevice *d = Quiet(QString("U%1").arg(n++), c.Kind);
    TTextLineReader lines(c.Body);
    EXPECT_EQ(d->Exchanger()->StoreUpload(c.Table, lines, int(c.Body.size()), nullptr), c.Stored) << c.Body.toStdString();
    EXPECT_EQ(Count(d, "RejectedLines", "UploadTable=?", {QString::fromLatin1(c.Table)}), c.Reasons.size())
        << c.Body.toStdString();
    // Reasons and lines as hexadecimal text: they may hold a NUL.
    TStringList kept;
    kept.SetNameValueSeparator(QChar());
    ASSERT_TRUE(d->DB()->Query("SELECT group_concat(hex(Reason) || '|' || hex(Line), ',') FROM "
                               "(SELECT Reason, Line FROM RejectedLines ORDER BY ID)",
                               &kept));
    const QList<QByteArray> bodyLines = c.Body.split('\n');
    QStringList expected;
    for (qsizetype i = 0; i < c.Reasons.size(); ++i)
      expected << QString::fromLatin1(c.Reasons[i].toUtf8().toHex().toUpper() + '|' +
                                      bodyLines.value(c.Lines.value(i)).toHex().toUpper());
    EXPECT_EQ(kept.Get(0).toStdString(), expected.join(QLatin1Char(0x2C)).toStdString()) << c.Body.toStdString();
  }
}
