// Delta keys in the server process: queued per session, written in a batch per terminal after
// 3000 ms of quiet (by the moved clock), with their fields, windows, templates, deletions and
// events; a key without access never shares a window with another key of the batch.
#include <gtest/gtest.h>

#include "sync_fixture.h"
#include "uGatrixDeltaKeys.h"
#include "uGatrixKeyConvert.h"

using namespace GXDeltaKeys;

namespace {

const QString cClosed = GXWeekWindow::cClosed;
const QString cWorkDays = QString("08001700").repeated(5) + QString("00000000").repeated(2);
const QString cEvenings = QString("18002200").repeated(7);

struct TDelta {
  int Key = 1;
  QString Name = "N";
  QString Enabled = "1";
  QString W1 = cClosed, W2 = cClosed, W3 = cClosed;
  QString Passw = "0", Card = "0", Verify = "129";
  QString Finger, Face, Palm;
  QString Start = "45000", Finish = "45300,75";
  QString Alcohol; // none: 16 fields
  QString Text() const {
    QStringList f{QString::number(Key), "", Name, Enabled, "5", Start, Finish, W1, W2, W3, Passw, Card, Verify, Finger, Face, Palm};
    if (!Alcohol.isNull()) f << Alcohol;
    return f.join('@');
  }
};

} // namespace

class GatrixDeltaKeys : public SessionSyncFixture {
protected:
  // The delta key as the core posts it (body "Param=<text>").
  void Post(const QString &aText, TZKTecoPushDevice *aDevice = nullptr) {
    TReceive r(332, Token(aDevice ? aDevice : FDevice), ("CommandID=332\r\nParam=" + aText).toUtf8());
    CoreWriteDeltaKey(*FSession, r.Cmd);
  }
  // Moves the clock past the quiet time and waits for the batch to be written.
  void Flush() {
    FClock->AdvanceMs(3001);
    ASSERT_TRUE(Eventually([&] { return FSession->DeltaQueue()->DeltaList()->GetCount() == 0; }));
    ASSERT_TRUE(Eventually([&] { return FSession->DeltaQueue()->RunningWriters() == 0; }));
  }
  QStringList UserLines(TScriptTerminal &t) {
    QStringList r;
    for (const QString &l : t.Lines())
      if (l.startsWith("C:SNC_USER")) r << l.section("DATA UPDATE ", 1);
    return r;
  }
};

TEST_F(GatrixDeltaKeys, QueuedOrRefused) {
  Post(TDelta{}.Text());
  EXPECT_EQ(Statuses(EventTexts(*FSession)), (QList<QPair<int, int>>{{332, 14}}));
  EXPECT_EQ(FSession->DeltaQueue()->DeltaList()->GetCount(), 1);
  TReceive empty(332, Token(FDevice), "CommandID=332\r\nParam=");
  CoreWriteDeltaKey(*FSession, empty.Cmd);
  TReceive unknown(332, "999", ("Param=" + TDelta{}.Text()).toUtf8());
  CoreWriteDeltaKey(*FSession, unknown.Cmd);
  EXPECT_EQ(Statuses(EventTexts(*FSession)), (QList<QPair<int, int>>{{0, 13}, {0, 13}}));
  EXPECT_EQ(FSession->DeltaQueue()->DeltaList()->GetCount(), 1);
}

// A session holds no thread of its own: its queue's thread runs only while keys wait or are
// written, and the next key starts another.
TEST_F(GatrixDeltaKeys, TheQueueHoldsAThreadOnlyWhileKeysWait) {
  EXPECT_FALSE(FSession->DeltaQueue()->Ticking());
  TScriptTerminal terminal(FDevice);
  Post(TDelta{}.Text());
  EXPECT_TRUE(FSession->DeltaQueue()->Ticking());
  Flush();
  EXPECT_TRUE(Eventually([&] { return !FSession->DeltaQueue()->Ticking(); }));
  TDelta second;
  second.Key = 2;
  Post(second.Text());
  EXPECT_TRUE(FSession->DeltaQueue()->Ticking());
  Flush();
  EXPECT_EQ(UserLines(terminal).size(), 2);
  EXPECT_TRUE(Eventually([&] { return !FSession->DeltaQueue()->Ticking(); }));
}

// Keys arriving 1 s apart go out together, 3 s after the last, in the order they came.
TEST_F(GatrixDeltaKeys, BatchAfterQuietTime) {
  TScriptTerminal terminal(FDevice);
  for (int k : {3, 1, 2}) {
    TDelta d;
    d.Key = k;
    Post(d.Text());
    FClock->AdvanceMs(1000);
  }
  FClock->AdvanceMs(1500);
  TThread::Sleep(300);
  EXPECT_EQ(FSession->DeltaQueue()->DeltaList()->GetCount(), 3) << "written before 3000 ms of quiet";
  Flush();
  const QStringList users = UserLines(terminal);
  ASSERT_EQ(users.size(), 3);
  EXPECT_TRUE(users[0].startsWith("USERINFO PIN=3\t"));
  EXPECT_TRUE(users[2].startsWith("USERINFO PIN=2\t"));
  EXPECT_TRUE(terminal.IDs().contains("SNC_USER3"));
  const QStringList events = EventTexts(*FSession);
  QStringList written = EventsOf(events, 322);
  written.sort();
  QStringList expected;
  for (int k : {1, 2, 3}) expected << QString("{\"CommandID\":322,\"DeviceID\":%1,\"Result\":0,\"Param\":%2}").arg(Token(FDevice)).arg(k);
  EXPECT_EQ(written, expected);
}

// The quiet time is the server clock's: with the system's date standing still, a key is written
// once 3000 ms have passed on that clock since the last came, and not at 3000.
class GatrixDeltaKeysOnServerClock : public GatrixDeltaKeys {
protected:
  void SetUp() override { SetUpSession(true); }
};

TEST_F(GatrixDeltaKeysOnServerClock, QuietTimeRunsOnTheServersClock) {
  TScriptTerminal terminal(FDevice);
  TGXDeltaQueue *queue = FSession->DeltaQueue();
  Post(TDelta{}.Text());
  FServerClock->AdvanceMs(2000);
  TDelta second;
  second.Key = 2;
  Post(second.Text());
  FServerClock->AdvanceMs(3000);
  EXPECT_FALSE(queue->DispatchQueue()) << "written before 3000 ms of quiet";
  EXPECT_EQ(queue->DeltaList()->GetCount(), 2);
  FServerClock->AdvanceMs(1);
  ASSERT_TRUE(Eventually([&] { return queue->DeltaList()->GetCount() == 0 && queue->RunningWriters() == 0; }));
  const QStringList users = UserLines(terminal);
  ASSERT_EQ(users.size(), 2);
  EXPECT_TRUE(users[0].startsWith("USERINFO PIN=1\t"));
  EXPECT_TRUE(users[1].startsWith("USERINFO PIN=2\t"));
}

// The queue's thread waits on the server's clock, and a writer that ends wakes it: once the batch
// is written it ends without the clock being moved.
TEST_F(GatrixDeltaKeysOnServerClock, TheQueuesThreadEndsWithItsLastWriterOnAStandingClock) {
  TScriptTerminal terminal(FDevice);
  TGXDeltaQueue *queue = FSession->DeltaQueue();
  Post(TDelta{}.Text());
  EXPECT_TRUE(queue->Ticking());
  FServerClock->AdvanceMs(3001);
  ASSERT_TRUE(Eventually([&] { return queue->DeltaList()->GetCount() == 0 && queue->RunningWriters() == 0; }));
  EXPECT_TRUE(Eventually([&] { return !queue->Ticking(); }, 5000)) << "the thread waited for the clock to move";
  EXPECT_EQ(UserLines(terminal).size(), 1);
}

TEST_F(GatrixDeltaKeys, FieldsOfAKey) {
  SetOption(FDevice, "FaceFunOn", "1");
  Exec(FDevice, "INSERT INTO BioData(Pin,Type,No,Idx,Tmp) VALUES(8,8,0,0,'old palm')");
  TScriptTerminal terminal(FDevice);
  TDelta a;
  a.Key = 7;
  a.Enabled = "0";
  a.W1 = cWorkDays;
  a.Passw = "4321";
  a.Card = "99";
  a.Verify = "132";
  a.Finger = "FNGR";
  a.Alcohol = "1";
  TDelta b;
  b.Key = 8;
  b.Face = "/9j/PHOTO";
  TDelta shortKey;
  shortKey.Key = 9;
  Post(a.Text());
  Post(b.Text());
  Post(shortKey.Text().section('@', 0, 13));
  Flush();
  const QStringList users = UserLines(terminal);
  ASSERT_EQ(users.size(), 2);
  EXPECT_EQ(users[0], "USERINFO PIN=7\tName=N\tPri=1\tGrp=1\tTZ=0001000200000000\tPasswd=4321\tCard=99\tVerify=4\tExpires=4"
                      "\tStartDatetime=2023-03-15\tEndDatetime=2024-01-09\tAlcoholCheck=1");
  // No window: the first closed window, which the other key's new window did not take.
  EXPECT_EQ(users[1], "USERINFO PIN=8\tName=N\tPri=0\tGrp=1\tTZ=0001000300000000\tPasswd=\tCard=\tVerify=1\tExpires=1"
                      "\tStartDatetime=2023-03-15\tEndDatetime=2024-01-09");
  const QStringList lines = terminal.Lines();
  EXPECT_TRUE(lines.contains("C:TZ_UPD:DATA UPDATE AccTimeZone UID=2" + GXWeekWindow::DayFields(cWorkDays)));
  EXPECT_TRUE(lines.contains("C:TZ_GET:DATA QUERY AccTimeZone"));
  EXPECT_TRUE(lines.contains("C:SNC_FNGR1:DATA UPDATE FINGERTMP PIN=7\tFID=0\tValid=1\tTMP=FNGR"));
  EXPECT_TRUE(lines.contains("C:SNC_PHT1:DATA UPDATE BIOPHOTO PIN=8\tType=9\tSize=9\tFormat=0\tContent=/9j/PHOTO"));
  EXPECT_TRUE(lines.contains("C:SNC_PHT:DATA QUERY BIODATA Pin=8")) << "the face the terminal derives from the photo";
  // Kinds without a template are deleted on the terminal and locally (palms are off here).
  for (const char *d : {"FINGERTMP PIN=8", "BIODATA Pin=7\tType=9", "BIOPHOTO PIN=7", "BIODATA Pin=7\tType=8", "BIODATA Pin=8\tType=8"})
    EXPECT_TRUE(lines.filter(QString("C:DEL_UNN")).join('\n').contains(QString(":DATA DELETE ") + d)) << d;
  EXPECT_TRUE(Rows(FDevice, "SELECT Pin FROM BioData WHERE Type=8").isEmpty());
  const QStringList events = EventTexts(*FSession);
  EXPECT_EQ(Statuses(events), (QList<QPair<int, int>>{{332, 14}, {332, 14}, {332, 14}, {9, 13}}));
  EXPECT_EQ(EventsOf(events, 322).size(), 2);
  // The templates went into the cache too.
  EXPECT_EQ(Clients().DB()->ReadTemplates("Finger", {7}).value(0).Template, "FNGR");
  EXPECT_EQ(Clients().DB()->ReadTemplates("Face", {8}).value(0).Template, "/9j/PHOTO");
}

// A key with no access never takes the window slot that another key's new window took in the
// same batch (it would get that key's access), whichever comes first; a slot the terminal's
// users already have as their window of no access is never given to a new window.
TEST_F(GatrixDeltaKeys, KeyWithoutAccessNeverSharesAWindow) {
  struct TCase {
    const char *Name;
    QList<int> Order; // 1: the key with a window, 2: the key without
    bool ZeroInUse;
    QString WithWindow, WithoutWindow;
  } cases[] = {
      {"window first", {1, 2}, false, "0001000200000000", "0001000300000000"},
      {"no access first", {2, 1}, false, "0001000300000000", "0001000200000000"},
      {"slot in use", {1, 2}, true, "0001000300000000", "0001000200000000"},
  };
  for (const TCase &c : cases) {
    FDevice->CommandList()->Clear();
    Exec(FDevice, "DELETE FROM USER");
    if (c.ZeroInUse) Exec(FDevice, "INSERT INTO USER(Pin,TZ) VALUES(50,'0001000200000000')");
    TScriptTerminal terminal(FDevice);
    for (int k : c.Order) {
      TDelta d;
      d.Key = k;
      if (k == 1) d.W2 = cEvenings;
      Post(d.Text());
    }
    Flush();
    QString one, two;
    for (const QString &u : UserLines(terminal)) {
      const QString tz = u.section("\tTZ=", 1).section('\t', 0, 0);
      (u.startsWith("USERINFO PIN=1\t") ? one : two) = tz;
    }
    // The window was the key's second one.
    QString expectedOne = c.WithWindow;
    expectedOne = "0001" + QString("0000") + expectedOne.mid(4, 4) + "0000";
    EXPECT_EQ(one, expectedOne) << c.Name;
    EXPECT_EQ(two, c.WithoutWindow) << c.Name;
    EXPECT_EQ(terminal.Lines().filter("C:TZ_UPD:").size(), 1) << c.Name;
    EventTexts(*FSession);
  }
}

// A window the terminal already has is the key's window as it is: no slot is spent on it again.
TEST_F(GatrixDeltaKeys, AWindowTheTerminalHasIsReused) {
  QStringList days;
  for (const char *d : {"Mon", "Tues", "Wed", "Thurs", "Fri", "Sat", "Sun"}) days << QString(d) + "Start" << QString(d) + "End";
  Exec(FDevice, "INSERT OR REPLACE INTO AccTimeZone(UID," + days.join(',') + ") VALUES(4" + QString(",'1800','2200'").repeated(7) + ")");
  TScriptTerminal terminal(FDevice);
  TDelta d;
  d.Key = 3;
  d.W1 = cEvenings;
  Post(d.Text());
  Flush();
  const QStringList users = UserLines(terminal);
  ASSERT_EQ(users.size(), 1);
  EXPECT_EQ(users[0].section("\tTZ=", 1).section('\t', 0, 0), "0001000400000000");
  EXPECT_EQ(terminal.Lines().filter("C:TZ_UPD:"), QStringList());
}

TEST_F(GatrixDeltaKeys, OneWriterPerTerminal) {
  TZKTecoPushDevice *other = SyncTerminal("SN2");
  TScriptTerminal t1(FDevice), t2(other);
  for (int k : {1, 2}) {
    TDelta d;
    d.Key = k;
    Post(d.Text(), k == 1 ? FDevice : other);
  }
  Flush();
  ASSERT_EQ(UserLines(t1).size(), 1);
  ASSERT_EQ(UserLines(t2).size(), 1);
  EXPECT_TRUE(UserLines(t2)[0].startsWith("USERINFO PIN=2\t"));
}

// Values that would split the terminal's line, and key numbers that are none, are refused.
TEST_F(GatrixDeltaKeys, HostileKeys) {
  TScriptTerminal terminal(FDevice);
  TDelta tab;
  tab.Key = 5;
  tab.Name = "A\tPri=14";
  QString notANumber = TDelta{}.Text();
  notANumber.replace(0, 1, "1;DROP");
  Post(tab.Text());
  Post(notANumber);
  Flush();
  EXPECT_TRUE(UserLines(terminal).isEmpty());
  EXPECT_EQ(Statuses(EventTexts(*FSession)), (QList<QPair<int, int>>{{332, 14}, {332, 14}, {5, 13}, {0, 13}}));
}

// A date the terminal's line cannot hold is refused with the key's status: nothing of the key is
// written, its new window included. The calendar's first and last days of a four-digit year pass.
TEST_F(GatrixDeltaKeys, DatesOutsideTheCalendarAreRefused) {
  struct TCase {
    const char *Start, *Finish;
    const char *Written; // the two dates as written; none: refused
  } cases[] = {
      {"1e300", "45300", nullptr},
      {"45000", "-1", nullptr},
      {"-0,5", "45300", nullptr},
      {"45000", "2958466", nullptr},
      {"1e400", "45300", nullptr},
      {"45000", "-1e400", nullptr},
      {"0", "2958465,99", "StartDatetime=1899-12-30\tEndDatetime=9999-12-31"},
      {"x", "", "StartDatetime=1899-12-30\tEndDatetime=1899-12-30"},
  };
  for (const TCase &c : cases) {
    FDevice->CommandList()->Clear();
    TScriptTerminal terminal(FDevice);
    TDelta d;
    d.Key = 3;
    d.W1 = cEvenings;
    d.Start = c.Start;
    d.Finish = c.Finish;
    Post(d.Text());
    Flush();
    const QStringList users = UserLines(terminal);
    const QList<QPair<int, int>> statuses = Statuses(EventTexts(*FSession));
    if (!c.Written) {
      EXPECT_TRUE(users.isEmpty()) << c.Start << " " << c.Finish;
      EXPECT_TRUE(terminal.Lines().filter("C:TZ_UPD:").isEmpty()) << c.Start << " " << c.Finish;
      EXPECT_EQ(statuses, (QList<QPair<int, int>>{{332, 14}, {3, 13}})) << c.Start << " " << c.Finish;
      continue;
    }
    ASSERT_EQ(users.size(), 1) << c.Start << " " << c.Finish;
    EXPECT_TRUE(users[0].endsWith(QLatin1String(c.Written))) << users[0].toStdString();
    EXPECT_EQ(statuses, (QList<QPair<int, int>>{{332, 14}})) << c.Start << " " << c.Finish;
  }
}
