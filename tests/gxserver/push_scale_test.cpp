// What lets the terminal side serve a fleet: terminals loaded without their databases, lookups by
// serial number, the master rows written only when they change, and the failures that must not
// be confirmed or hidden.
#include "push_fixture.h"
#include "wirefixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <unistd.h>

#include <future>
#include <mutex>

#include "qvkHTTPMessages.h"
#include "qvkTCPServer.h"
#include "qvklogger.h"
#include "uGXHiddenCallback.h"
#include "uGXServerMain.h"
#include "uGXZKTecoPushSDKSQLite.h"

using PushScale = PushFixture;

namespace {

// The master's upserts of table Devices, counted as the SQLite layer logs them.
class TDevicesWrites {
public:
  explicit TDevicesWrites(TZKTecoPushSDKMasterBase *aDB) : FDB(aDB) {
    aDB->SetOnAddLog([this](const QString &S) {
      std::lock_guard<std::mutex> g(FLock);
      if (S.startsWith(QLatin1String("INSERT INTO \"Devices\""))) FRows << S;
    });
  }
  ~TDevicesWrites() { FDB->SetOnAddLog({}); }
  int Count() {
    std::lock_guard<std::mutex> g(FLock);
    return int(FRows.size());
  }

private:
  TZKTecoPushSDKMasterBase *FDB;
  std::mutex FLock;
  QStringList FRows;
};

} // namespace

TEST_F(PushScale, StoredTerminalsLoadWithoutTheirDatabases) {
  TZKTecoPushDevice *a = Register("A1", "att", "Gate");
  ASSERT_TRUE(Register("C1", "acc", "Door"));
  a->Exchanger()->CommandList()->Clear();
  List().UpdateDB(-1);
  FList.reset();
  // Files of a terminal's database that a load would touch: their times stay as they are.
  const QString file = GetDevicesFolder() + "A1.db";
  const QDateTime before = QFileInfo(file).lastModified();

  ASSERT_EQ(List().Count(), 2);
  int i = -1;
  TZKTecoPushDevice *att = nullptr, *acc = nullptr;
  ASSERT_TRUE(List().CheckInList("a1", i, att));
  ASSERT_TRUE(List().CheckInList("C1", i, acc));
  for (TZKTecoPushDevice *d : {att, acc}) EXPECT_EQ(d->ExistingExchanger(), nullptr) << "nothing opened at load";
  // What the client side reads of a terminal is there without its database.
  EXPECT_EQ(att->DeviceType(), 1);
  EXPECT_EQ(acc->DeviceType(), 2);
  EXPECT_EQ(att->Model(), "Gate");
  EXPECT_EQ(att->Token(), TZKTecoPushDeviceList::TokenOf("A1", "Gate"));
  EXPECT_EQ(att->DoorOpenTime(), 5000);
  EXPECT_EQ(att->BruteKeyCount(), 3);
  EXPECT_EQ(att->FaceMajorVer(), "5");
  EXPECT_FALSE(att->SensorState());
  EXPECT_EQ(att->ExistingExchanger(), nullptr);
  EXPECT_EQ(QFileInfo(file).lastModified(), before);
  // Needed: made on demand, once.
  TZKTecoPushSDKDeviceBase *db = att->DB();
  ASSERT_NE(db, nullptr);
  EXPECT_NE(att->ExistingExchanger(), nullptr);
  EXPECT_EQ(att->DB(), db);
  EXPECT_EQ(att->DeviceType(), 1);
  EXPECT_EQ(acc->ExistingExchanger(), nullptr);
  // A terminal whose row names no kind gets none.
  TqvkCustomStrings lines;
  lines.Add("~SerialNumber=N1");
  lines.Add("DeviceType=other");
  TZKTecoPushDevice *none = List().GetDevice(List().UpdateFromStrings(&lines));
  ASSERT_TRUE(none);
  EXPECT_EQ(none->DeviceType(), 0);
  EXPECT_EQ(none->Exchanger(), nullptr);
  EXPECT_EQ(none->DoorOpenTime(), 0);
}

// After a restart a terminal's first poll opens its database: it is no request answered from
// memory until its exchanger is made, and the server's check says so by its serial number.
TEST_F(PushScale, TerminalsLoadedWithoutTheirDatabasesAreDeferredUntilMade) {
  for (const char *sn : {"A1", "A2"}) Register(sn, "att")->Exchanger()->CommandList()->Clear();
  List().UpdateDB(-1);
  EXPECT_FALSE(List().HasDeferred());
  FList.reset();
  EXPECT_TRUE(List().HasDeferred());
  EXPECT_TRUE(List().Deferred("A1"));
  EXPECT_TRUE(List().Deferred("a1")) << "looked up as the request path looks it up";
  EXPECT_FALSE(List().Deferred("B9")) << "unknown";
  // Its punches are taken however many uploads wait: that upload opens the database.
  auto taken = [&](const char *aSN) {
    return TCustomGXServer::UploadTakenWhenBehind(
        List(), QByteArray("POST /iclock/cdata?SN=") + aSN + "&table=ATTLOG&Stamp=1 HTTP/1.1");
  };
  EXPECT_TRUE(taken("A1"));
  EXPECT_FALSE(taken("B9"));
  int i = -1;
  TZKTecoPushDevice *a1 = nullptr, *a2 = nullptr;
  ASSERT_TRUE(List().CheckInList("A1", i, a1));
  ASSERT_TRUE(List().CheckInList("A2", i, a2));
  ASSERT_NE(a1->Exchanger(), nullptr);
  EXPECT_FALSE(List().Deferred("A1"));
  EXPECT_TRUE(List().HasDeferred()) << "A2 still is";
  EXPECT_FALSE(taken("A1"));
  EXPECT_TRUE(taken("A2"));
  // A deferred terminal deleted is no longer counted.
  List().Delete(List().IndexOfDevice(a2));
  EXPECT_FALSE(List().HasDeferred());

  struct TCase {
    const char *Line, *SN;
  } cases[] = {{"GET /iclock/getrequest?SN=A1 HTTP/1.1", "A1"},
               {"GET /iclock/getrequest?INFO=x&SN=A1&x=1 HTTP/1.1", "A1"},
               {"GET /iclock/getrequest?sn=A1&SN=B2 HTTP/1.1", "A1"},
               {"GET /iclock/getrequest?XSN=A1 HTTP/1.1", ""},
               {"GET /iclock/getrequest?SN= HTTP/1.1", ""},
               {"GET /iclock/getrequest?SN=A%31 HTTP/1.1", ""},
               {"GET /iclock/getrequest HTTP/1.1 ?SN=A1", ""},
               {"GET /iclock/getrequest?SN=A1", "A1"}};
  for (const TCase &c : cases)
    EXPECT_EQ(TCustomGXServer::SerialNumberOfRequestLine(QByteArrayView(c.Line)), QString::fromLatin1(c.SN)) << c.Line;
}

// Only the punches and access events a terminal keeps until they are taken may be turned away
// while too many uploads wait; a query's answer, users, templates and options never are.
TEST(PushUploadsBehind, OnlyPunchesAndEventsMayBeTurnedAway) {
  struct TCase {
    const char *Line;
    bool Taken;
  } cases[] = {{"POST /iclock/cdata?SN=A1&table=ATTLOG&Stamp=9 HTTP/1.1", false},
               {"POST /iclock/cdata?table=attlog&SN=A1 HTTP/1.1", false},
               {"POST /iclock/cdata?SN=A1&table=rtlog HTTP/1.1", false},
               {"POST /iclock/cdata?SN=A1&TABLE=RTLOG HTTP/1.1", false},
               {"POST /iclock/cdata?SN=A1&table=OPERLOG&Stamp=9 HTTP/1.1", true},
               {"POST /iclock/cdata?SN=A1&table=BIODATA HTTP/1.1", true},
               {"POST /iclock/cdata?SN=A1&table=options HTTP/1.1", true},
               {"POST /iclock/cdata?SN=A1&table=tabledata&tablename=user HTTP/1.1", true},
               {"POST /iclock/cdata?SN=A1&table=ATTLOGX HTTP/1.1", true},
               {"POST /iclock/cdata?SN=A1&xtable=ATTLOG HTTP/1.1", true},
               {"POST /iclock/cdata?SN=A1&table=ATT%4COG HTTP/1.1", true},
               {"POST /iclock/cdata?SN=A1 HTTP/1.1", true},
               {"POST /iclock/cdata HTTP/1.1 ?table=ATTLOG", true}};
  for (const TCase &c : cases) EXPECT_EQ(TCustomGXServer::UploadAlwaysTaken(QByteArrayView(c.Line)), c.Taken) << c.Line;
}

TEST_F(PushScale, SerialNumbersAreFoundAfterEveryChangeOfTheList) {
  // Terminals of no known kind: no database each, the list is what is tested.
  for (int n = 0; n < 300; ++n) ASSERT_TRUE(Register(QStringLiteral("T%1").arg(n), "other"));
  int i = -1;
  TZKTecoPushDevice *d = nullptr;
  ASSERT_TRUE(List().CheckInList("t299", i, d));
  EXPECT_EQ(i, 299);
  EXPECT_EQ(d->SerialNumber(), "T299");
  EXPECT_EQ(d->SelfIndex(), 299);
  EXPECT_FALSE(List().CheckInList("T29 "));
  EXPECT_FALSE(List().CheckInList("T3000"));
  // Rows removed or moved by the list's own operations: found again where they are now.
  {
    std::lock_guard<std::recursive_mutex> g(List().Lock());
    List().Delete(0);
    List().Exchange(0, 1);
  }
  EXPECT_FALSE(List().CheckInList("T0"));
  ASSERT_TRUE(List().CheckInList("T299", i, d));
  EXPECT_EQ(i, 298);
  ASSERT_TRUE(List().CheckInList("T1", i, d));
  EXPECT_EQ(i, 1);
  EXPECT_EQ(d->SelfIndex(), 1);
  // The same serial number registers into the same row.
  EXPECT_EQ(Register("t5", "other", "Renamed"), List().GetDevice(4));
  EXPECT_EQ(List().Count(), 299);
}

TEST_F(PushScale, MasterRowsAreWrittenWhenTheyChangeAndOncePerBurst) {
  TDevicesWrites writes(List().DB());
  TZKTecoPushDevice *d = Register("A1", "att", "Gate");
  List().UpdateDB(d->SelfIndex());
  List().FlushDB();
  EXPECT_EQ(writes.Count(), 1);
  // Unchanged: nothing to write, however often it is asked for (every handshake asks).
  for (int n = 0; n < 5; ++n) List().UpdateDB(d->SelfIndex());
  List().FlushDB();
  EXPECT_EQ(writes.Count(), 1);
  // Changes that come while the master is busy are written once, as they stand last.
  std::promise<void> release;
  std::shared_future<void> go = release.get_future().share();
  List().DB()->Send("-- hold", [go](TSQLiteDatabase &, TqvkSQLiteQuery &) {
    go.wait();
    return true;
  });
  for (const char *name : {"One", "Two", "Three"}) {
    d->SetModel(name);
    d->UpdateMasterDB();
  }
  EXPECT_EQ(d->Token(), TZKTecoPushDeviceList::TokenOf("A1", "Three")) << "known at once, not read back";
  release.set_value();
  List().FlushDB();
  EXPECT_EQ(writes.Count(), 2);
  TqvkCustomStrings row;
  ASSERT_TRUE(List().DB()->QueryTable("Devices", &row, nullptr, "DeviceName,Token", "SN=?", QVariantList{"A1"}));
  EXPECT_EQ(row.Values("DeviceName"), "Three");
  EXPECT_EQ(row.Values("Token"), QString::number(TZKTecoPushDeviceList::TokenOf("A1", "Three")));
}

TEST_F(PushScale, QueuedRowsAreWrittenBeforeTheListGoes) {
  TZKTecoPushDevice *d = Register("A1", "att", "Gate");
  d->SetModel("Last");
  d->UpdateMasterDB();
  FList.reset();
  int i = -1;
  ASSERT_TRUE(List().CheckInList("A1", i, d));
  EXPECT_EQ(d->Model(), "Last");
}

// ---------------------------------------------------------------------------------------------
// A command someone waits for stays in flight until that wait ends.

TEST_F(PushScale, AnAwaitedCommandIsGivenUpOnlyWhenItsWaitEnds) {
  // The waits count on the server clock's monotonic reading.
  TTestServerClock &clock = ServerClock();
  TZKTecoPushDevice *d = Quiet("A1", "att");
  d->SetConnected(true);
  TZKTecoPushDeviceExchanger *e = d->Exchanger();
  d->CommandList()->SetCommandTimeout(60000);
  // An enrolment step waits 120 s; the time-out of the setting is 60 s.
  auto waiter = TGXHiddenCallback::Create(d, 120000);
  auto item = d->AddCommand("enroll", "ENROLL_FP PIN=1", waiter->Callback());
  ASSERT_TRUE(item);
  EXPECT_EQ(item->AwaitedUntil(), clock.MonotonicMs() + 120000);
  auto plain = d->AddCommand("plain", "INFO");
  EXPECT_EQ(e->PollAnswer().Text, "C:enroll:ENROLL_FP PIN=1");
  clock.AdvanceMs(61000);
  EXPECT_EQ(e->PollAnswer().Text, "OK") << "still in flight: its waiter waits on";
  EXPECT_FALSE(item->TimedOut());
  clock.AdvanceMs(59000);
  EXPECT_EQ(e->PollAnswer().Text, "C:plain:INFO") << "given up when the wait ended";
  EXPECT_TRUE(item->TimedOut());
  // Nobody waits for this one: the setting applies.
  clock.AdvanceMs(60000);
  d->AddCommand("next", "INFO");
  EXPECT_EQ(e->PollAnswer().Text, "C:next:INFO");
  EXPECT_TRUE(plain->TimedOut());
}

// ---------------------------------------------------------------------------------------------
// Terminals switched on together take turns at their start-ups while the server is behind.

namespace {
std::atomic<qint64> gBacklog{0};
}

TEST_F(PushScale, StartUpsWaitWhileTheServerIsBehindAndClientCommandsDoNot) {
  Context()->SetBacklogProbe([] { return gBacklog.load(); });
  using E = TZKTecoPushDeviceExchanger;
  TZKTecoPushDevice *d = Quiet("A1", "att");
  E *e = d->Exchanger();
  gBacklog = 0;
  EXPECT_FALSE(e->PollAnswer().Send); // queues the start-up sequence
  // One limit for the sequence's first item, the items after it, and the one that has the
  // terminal send a table back: held beyond it, sent at it.
  gBacklog = E::cStartUpBacklog + 1;
  EXPECT_EQ(e->PollAnswer().Text, "OK");
  gBacklog = E::cStartUpBacklog;
  EXPECT_TRUE(e->PollAnswer().Text.startsWith("C:auth_bgn:"));
  e->ProcessCommandReply("ID=auth_bgn&Return=0&CMD=SET OPTIONS");
  gBacklog = E::cStartUpBacklog + 1;
  EXPECT_EQ(e->PollAnswer().Text, "OK");
  gBacklog = E::cStartUpBacklog;
  EXPECT_TRUE(e->PollAnswer().Text.startsWith("C:auth_000:"));
  d->CommandList()->Clear();
  d->CommandList()->AddCommand("auth_007", "DATA QUERY USERINFO");
  d->CommandList()->AddCommand("auth_008", "GET OPTIONS DeviceID");
  gBacklog = E::cStartUpBacklog + 1;
  EXPECT_EQ(e->PollAnswer().Text, "OK");
  gBacklog = E::cStartUpBacklog;
  EXPECT_EQ(e->PollAnswer().Text, "C:auth_007:DATA QUERY USERINFO");
  e->ProcessCommandReply("ID=auth_007&Return=0&CMD=DATA");
  EXPECT_EQ(e->PollAnswer().Text, "C:auth_008:GET OPTIONS DeviceID");
  // A sequence queued again starts at the same limit (nothing of the last one carries over).
  d->CommandList()->Clear();
  d->CommandList()->AddCommand("auth_bgn", "SET OPTIONS Delay=2");
  gBacklog = E::cStartUpBacklog + 1;
  EXPECT_EQ(e->PollAnswer().Text, "OK");
  gBacklog = E::cStartUpBacklog;
  EXPECT_TRUE(e->PollAnswer().Text.startsWith("C:auth_bgn:"));
  // A client's command goes however far behind the server is.
  TZKTecoPushDevice *c = Quiet("A2", "att");
  c->SetConnected(true);
  c->AddCommand("c1", "INFO");
  gBacklog = qint64(1) << 40;
  EXPECT_EQ(c->Exchanger()->PollAnswer().Text, "C:c1:INFO");
}

// At a shift change every running terminal uploads records while new ones start: the records
// waiting for the server's threads hold no start-up back, the other heavy requests do.
TEST_F(PushScale, StartUpsDoNotWaitBehindRecords) {
  using E = TZKTecoPushDeviceExchanger;
  std::atomic<qint64> heavy{0}, records{0};
  Context()->SetBacklogProbe([&] { return heavy.load(); }, [&] { return records.load(); });
  TZKTecoPushDevice *d = Quiet("R1", "att");
  E *e = d->Exchanger();
  EXPECT_FALSE(e->PollAnswer().Send); // queues the start-up sequence
  // Far behind, but with records: the first item goes.
  heavy = 20000;
  records = 20000 - E::cStartUpBacklog;
  EXPECT_TRUE(e->PollAnswer().Text.startsWith("C:auth_bgn:"));
  e->ProcessCommandReply("ID=auth_bgn&Return=0&CMD=SET OPTIONS");
  // One more request of another kind waiting than the limit: held.
  records = 20000 - E::cStartUpBacklog - 1;
  EXPECT_EQ(e->PollAnswer().Text, "OK");
  records = 20000;
  EXPECT_TRUE(e->PollAnswer().Text.startsWith("C:auth_000:"));
  Context()->SetBacklogProbe(nullptr);
}

TEST_F(PushScale, StartUpsBeyondTheDatabasesThatMayStayOpenWaitForAPlace) {
  // A list whose databases may stay open two at a time: two start-ups at once.
  TqvkSQLiteWorkerOptions options;
  options.MaxOpenConnections = 2;
  TqvkSQLiteWorkers workers(TqvkClock::System(), options);
  auto list = std::make_unique<TZKTecoPushDeviceList>(workers, Context());
  auto make = [&](const QString &aSN) {
    TqvkCustomStrings lines;
    lines.Add(QStringLiteral("~SerialNumber=") + aSN);
    lines.Add(QStringLiteral("DeviceType=att"));
    TZKTecoPushDevice *d = list->GetDevice(list->UpdateFromStrings(&lines));
    EXPECT_TRUE(d->Exchanger()->HasInitialCommands()); // its start-up sequence is queued
    return d;
  };
  TZKTecoPushDevice *a = make("P1"), *b = make("P2"), *c = make("P3");
  EXPECT_TRUE(a->Exchanger()->PollAnswer().Text.startsWith("C:auth_bgn:"));
  EXPECT_TRUE(b->Exchanger()->PollAnswer().Text.startsWith("C:auth_bgn:"));
  EXPECT_EQ(c->Exchanger()->PollAnswer().Text, "OK");
  EXPECT_EQ(c->Exchanger()->PollAnswer().Text, "OK");
  EXPECT_EQ(list->StartUpsUnderWay(), 2);
  // A's sequence has nothing left: its next poll gives the place to C.
  a->Exchanger()->ProcessCommandReply("ID=auth_bgn&Return=0&CMD=SET OPTIONS");
  a->CommandList()->Clear();
  EXPECT_EQ(a->Exchanger()->PollAnswer().Text, "OK");
  EXPECT_EQ(list->StartUpsUnderWay(), 1);
  EXPECT_TRUE(c->Exchanger()->PollAnswer().Text.startsWith("C:auth_bgn:"));
  EXPECT_EQ(list->StartUpsUnderWay(), 2);
  // A terminal that goes before its sequence ends gives its place back.
  list->Delete(list->IndexOfDevice(b));
  EXPECT_EQ(list->StartUpsUnderWay(), 1);
  list.reset();
}

TEST_F(PushScale, ADoorCommandCarriesItsWaitThroughTheRelay) {
  TZKTecoPushDevice *d = Quiet("A1", "att");
  const std::int64_t before = d->Context()->Clock().MonotonicMs();
  auto waiter = TGXHiddenCallback::Create(d, 300000);
  auto item = d->CommandControl(zkccDoor, "door", "1", waiter->Callback());
  ASSERT_TRUE(item);
  EXPECT_GE(item->AwaitedUntil(), before + 300000);
  EXPECT_LE(item->AwaitedUntil(), d->Context()->Clock().MonotonicMs() + 300000);
  EXPECT_EQ(d->AddCommand("x", "INFO")->AwaitedUntil(), 0);
}

// ---------------------------------------------------------------------------------------------
// Failures of a step are not confirmed, and say what failed.

namespace {
class PushFailures : public WireFixture<PushFixture> {
protected:
  void TearDown() override {
    if (FContext) FContext->SetPushLogger(nullptr);
    WireFixture::TearDown();
  }
  // A logger whose lines the test reads from its file.
  QString LogText(TqvkCustomLogger &aLogger) {
    aLogger.SaveLog();
    QFile f(aLogger.FileName());
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }
};

struct TUploadCase {
  const char *Kind;
  const char *Head;
  const char *Body;
  const char *Table; // the table a trigger refuses
};
} // namespace

TEST_F(PushFailures, UploadsThatCannotBeStoredAreNotConfirmed) {
  const TUploadCase cases[] = {
      {"att", "POST /iclock/cdata?SN=%1&table=ATTLOG HTTP/1.1", "5\t2024-01-01 10:00:00\t0\t1\t0\t0\t0\n", "AttLog"},
      {"acc", "POST /iclock/cdata?SN=%1&table=rtlog HTTP/1.1",
       "time=2024-01-01 10:00:00\tpin=5\tcardno=0\teventaddr=1\tevent=0\tinoutstatus=0\tverifytype=1\tindex=7\n",
       "AttLog"},
  };
  int n = 0;
  for (const TUploadCase &c : cases) {
    // A table that refuses every row. (A folder where the file goes is set aside: see
    // ADatabaseThatIsAFolderIsSetAsideAndTheUploadStored.)
    for (const bool folder : {false}) {
      const QString sn = QStringLiteral("F%1").arg(++n);
      SCOPED_TRACE(sn.toStdString() + " " + c.Kind + (folder ? " folder" : " trigger"));
      TZKTecoPushDevice *d = Quiet(sn, c.Kind);
      ASSERT_TRUE(d && d->Exchanger());
      if (!folder) {
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open((GetDevicesFolder() + sn + ".db").toUtf8().constData(), &db), SQLITE_OK);
        // The server may still be writing the new database's schema.
        sqlite3_busy_timeout(db, 30000);
        const QByteArray sql = QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON %1 BEGIN SELECT RAISE(ABORT, 'disk "
                                              "refused'); END")
                                   .arg(c.Table)
                                   .toUtf8();
        ASSERT_EQ(sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
      }
      int raised = 0;
      d->SetOnData([&](TZKTecoPushDevice *, TqvkCustomStrings *) { ++raised; });
      auto data = Request(QString::fromLatin1(c.Head).arg(sn), c.Body);
      d->UploadingData(&FSocket, data.get());
      const QByteArray reply = Received();
      EXPECT_TRUE(reply.startsWith("HTTP/1.1 503")) << reply.constData();
      EXPECT_FALSE(reply.contains("\r\n\r\nOK")) << reply.constData();
      EXPECT_EQ(raised, 0) << "nothing was stored, so nothing is handed on";
    }
  }
}

// A folder where a terminal's database file goes can never be opened: it is set aside as a damaged
// file is (named .damaged-<time>), and a new file takes the upload; so too for a folder put there
// while the database is open.
TEST_F(PushFailures, ADatabaseThatIsAFolderIsSetAsideAndTheUploadStored) {
  int n = 0;
  for (const char *kind : {"att", "acc"}) {
    const QString sn = QStringLiteral("G%1").arg(++n);
    SCOPED_TRACE(sn.toStdString() + " " + kind);
    const QString file = GetDevicesFolder() + sn + ".db";
    const auto setAside = [&] {
      return QDir(GetDevicesFolder()).entryList({sn + ".db.damaged-*"}, QDir::Dirs | QDir::NoDotAndDotDot).size();
    };
    ASSERT_TRUE(QDir().mkpath(file + "/inside"));
    TZKTecoPushDevice *d = Quiet(sn, kind);
    ASSERT_TRUE(d && d->Exchanger());
    EXPECT_TRUE(d->DB()->SchemaReady());
    EXPECT_EQ(setAside(), 1);
    const QString body = QStringLiteral("5\t2024-01-01 10:00:00\t0\t1\t0\t0\t0");
    std::unique_ptr<TqvkCustomColumnList> rows;
    EXPECT_EQ(d->Exchanger()->ProcessUpload("ATTLOG", QString(kind) == "att" ? body : QString(), 0, rows),
              QString(kind) == "att" ? 1 : 0);
    // Under the open database: the write that finds its file gone is refused, the next one takes a
    // new file. What the registration queued without waiting runs first, so that the first write
    // after the removal is the test's own (one of those writes would otherwise meet the gap).
    TStringList settled;
    ASSERT_TRUE(d->DB()->Query("SELECT 1", &settled));
    for (const char *suffix : {"", "-wal", "-shm"}) QFile::remove(file + suffix);
    ASSERT_TRUE(QDir().mkpath(file + "/inside"));
    const QString next = QStringLiteral("6\t2024-01-01 10:00:09\t0\t1\t0\t0\t0");
    if (QString(kind) == "att") {
      EXPECT_EQ(d->Exchanger()->ProcessUpload("ATTLOG", next, 0, rows), TZKTecoPushDeviceExchanger::cNotStored);
      EXPECT_EQ(d->Exchanger()->ProcessUpload("ATTLOG", next, 0, rows), 1);
      TStringList count;
      count.SetNameValueSeparator(QChar());
      d->DB()->Query("SELECT COUNT(*) FROM AttLog WHERE Pin=6", &count);
      EXPECT_EQ(count.Get(0), "1");
    } else {
      EXPECT_EQ(d->Exchanger()->ProcessUpload("OPTIONS", "~DeviceName=X", 0, rows), TZKTecoPushDeviceExchanger::cNotStored);
      EXPECT_EQ(d->Exchanger()->ProcessUpload("OPTIONS", "~DeviceName=X", 0, rows), 1);
    }
    EXPECT_EQ(setAside(), 2);
    EXPECT_TRUE(QFileInfo(file).isFile());
  }
}

TEST_F(PushFailures, AFailedStepSaysWhatFailed) {
  TqvkCustomLogger logger(Context()->Clock());
  logger.SetFileName(FDir.filePath("step.log"));
  logger.SetClearAfterSave(false);
  Context()->SetPushLogger(&logger);
  TZKTecoPushDevice *d = Quiet("A1", "att");
  d->SetOnData([](TZKTecoPushDevice *, TqvkCustomStrings *) { throw std::runtime_error("the data handler broke"); });
  auto data = Request("POST /iclock/cdata?SN=A1&table=ATTLOG HTTP/1.1", "5\t2024-01-01 10:00:00\t0\t1\t0\t0\t0\n");
  d->UploadingData(&FSocket, data.get());
  const QString log = LogText(logger);
  EXPECT_TRUE(log.contains("UploadingData\tERROR!!!\tEXCEPTION!!!\tthe data handler broke")) << log.toStdString();
  // A command callback that fails: its entry names the failure too.
  d->SetConnected(true);
  d->AddCommand("1", "INFO", [](auto *, auto *, auto *) { throw std::runtime_error("callback broke"); });
  d->Exchanger()->PollAnswer();
  d->Exchanger()->ProcessCommandReply("ID=1&Return=0&CMD=INFO");
  const QString after = LogText(logger);
  EXPECT_TRUE(after.contains("CommandListItem.DoCallback\tcallback broke")) << after.toStdString();
}

// A database's report that comes before the PUSH log is set is written when it is (the first
// cEarlyDatabaseReports of them, in order); one that comes after goes straight to it.
TEST_F(PushFailures, DatabaseReportsBeforeTheLogAreWrittenWhenItIsSet) {
  const int early = TGXServerContext::cEarlyDatabaseReports;
  for (int i = 0; i <= early; ++i) Context()->AddDatabaseReport(QString("early %1.").arg(i));
  TqvkCustomLogger logger(Context()->Clock());
  logger.SetFileName(FDir.filePath("db.log"));
  logger.SetClearAfterSave(false);
  Context()->SetPushLogger(&logger);
  Context()->AddDatabaseReport("late.");
  const QString log = LogText(logger);
  EXPECT_TRUE(log.contains("Database\tearly 0.")) << log.toStdString();
  EXPECT_TRUE(log.contains(QString("Database\tearly %1.").arg(early - 1))) << log.toStdString();
  EXPECT_FALSE(log.contains(QString("early %1.").arg(early))) << log.toStdString();
  EXPECT_TRUE(log.contains("Database\tlate.")) << log.toStdString();
  EXPECT_LT(log.indexOf("early 0."), log.indexOf(QString("early %1.").arg(early - 1)));
  EXPECT_LT(log.indexOf(QString("early %1.").arg(early - 1)), log.indexOf("late."));
}

// The PUSH log names a parsed upload by its table and the length its request announced.
TEST_F(PushFailures, TheLogNamesAnUploadByItsTableAndLength) {
  TqvkCustomLogger logger(Context()->Clock());
  logger.SetFileName(FDir.filePath("upload.log"));
  logger.SetClearAfterSave(false);
  Context()->SetPushLogger(&logger);
  TZKTecoPushDevice *d = Quiet("A1", "att");
  const QByteArray body = "5\t2024-01-01 10:00:00\t0\t1\t0\t0\t0\n";
  auto data = Request("POST /iclock/cdata?SN=A1&table=ATTLOG HTTP/1.1\r\nContent-Length: " + QString::number(body.size()), body);
  d->UploadingData(&FSocket, data.get());
  EXPECT_TRUE(Received().endsWith("OK:1"));
  const QString log = LogText(logger);
  EXPECT_TRUE(log.contains(QString("\tContentLength=%1\tReadColumnsData\tATTLOG\t").arg(body.size()))) << log.toStdString();
}

// With every file descriptor of the process taken, a new terminal's database cannot be opened:
// its upload is answered with a retry, and the log says why.
TEST_F(PushFailures, AnUploadIsNotConfirmedWhenItsDatabaseCannotBeOpened) {
  TqvkCustomLogger logger(Context()->Clock());
  logger.SetFileName(FDir.filePath("fd.log"));
  logger.SetClearAfterSave(false);
  Context()->SetPushLogger(&logger);
  // The kind's empty database is made while files can still be opened.
  ASSERT_TRUE(Quiet("FD0", "att"));
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 2048);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> taken;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY)) >= 0 && taken.size() < 4096;) taken.push_back(fd);
  TZKTecoPushDevice *d = Quiet("FD1", "att");
  QByteArray reply;
  if (d && d->Exchanger()) {
    auto data = Request("POST /iclock/cdata?SN=FD1&table=ATTLOG HTTP/1.1", "5\t2024-01-01 10:00:00\t0\t1\t0\t0\t0\n");
    d->UploadingData(&FSocket, data.get());
    reply = Received();
  }
  for (int fd : taken) ::close(fd);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_TRUE(d && d->Exchanger());
  EXPECT_TRUE(reply.startsWith("HTTP/1.1 503")) << reply.constData();
  EXPECT_FALSE(reply.contains("\r\n\r\nOK")) << reply.constData();
  const QString log = LogText(logger);
  EXPECT_TRUE(log.contains("Rows not stored") && log.contains("database not open")) << log.toStdString();
}
