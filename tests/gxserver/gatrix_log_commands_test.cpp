// Log reads as SDK records, clearing on the terminal and locally, the read positions of the log
// translation, and the administrators kept across a clearing.
#include <gtest/gtest.h>

#include "gatrix_fixture.h"
#include "uGXZKTecoPushSDKSQLite.h"
#include "uGatrixLogCommands.h"

using namespace GXLogCommands;

using GatrixLogCommands = GatrixFixture;

TEST_F(GatrixLogCommands, AccessLogRecords) {
  TZKTecoPushDevice *d = Terminal("SN1");
  TGatrixClientPtr s = Session("A");
  // The log is still empty here. That is a success with an empty array, not an error.
  TTransmit empty(4136, d);
  ReadLogData(*s, empty.Cmd, true);
  EXPECT_EQ(empty.Cmd.Reply, empty.Result(0, "[]"));
  struct TCase {
    int Pin;
    const char *Status;
    const char *Mode;
  } cases[] = {{0, "0", "253"}, {12, "0", "7"}, {12, "253", "164"}, {0, "252", "253"}, {5, "252", "252"}, {5, "1", "1"}};
  // Each row gets its own hash, because the rows share the same time and some share the same Pin.
  int hash = 1;
  // The mode depends on Status and Pin together. Status 0 gives 253 for Pin 0 but 7 for Pin 12;
  // status 252 gives 253 for Pin 0 and stays 252 for Pin 5. Status 253 becomes 164, and 1 passes
  // through.
  for (const auto &c : cases)
    Exec(d, "INSERT INTO AttLog(Pin,AccTime,Status,Verify,WorkCode,AlcoValue,hash) VALUES(?,'2024-05-06 07:08:09',?,15,'3','x',?)",
         {c.Pin, c.Status, hash++});
  TTransmit t(4136, d);
  ReadLogData(*s, t.Cmd, true);
  QStringList records;
  // The time is split into numbers without leading zeros. The work code stored as text comes out
  // as the number 3, and the alcohol value "x", not being a number, as -1. Records follow the
  // order of insertion.
  for (const auto &c : cases)
    records << QString("{\"dwEnrollNumber\":\"%1\",\"dwVerifyMode\":15,\"dwInOutMode\":%2,\"dwYear\":2024,\"dwMonth\":5,"
                       "\"dwDay\":6,\"dwHour\":7,\"dwMinute\":8,\"dwSecond\":9,\"dwWorkCode\":3,\"dwAlcoValue\":-1}")
                   .arg(c.Pin)
                   .arg(c.Mode);
  EXPECT_EQ(t.Cmd.Reply, t.Result(0, "[" + records.join(',') + "]"));
}

TEST_F(GatrixLogCommands, OperationLogRecordsAndHostileValues) {
  // The device ID 9 is what each record must show as dwTMachineNumber.
  TZKTecoPushDevice *d = Terminal("SN1", "ZK-ProFace", "10.0.0.5", 9);
  Exec(d, "INSERT INTO OpLog(OpType,Operator,OpTime,OpWho,Value1,Value2,Value3,hash) VALUES(4,'14','2024-05-06 07:08:09','7',1,2,3,1)");
  // Values that are not numbers must not break the JSON. The operator is sent as an escaped
  // string, the unreadable time goes whole into dwYear with the other parts empty, and OpWho gives
  // enrol number 0 beside its escaped text.
  Exec(d, "INSERT INTO OpLog(OpType,Operator,OpTime,OpWho,Value1,Value2,Value3,hash) VALUES(5,'x\"}','bad','a\"b',0,0,0,2)");
  TTransmit t(4140, d);
  ReadLogData(*Session("A"), t.Cmd, false);
  EXPECT_EQ(t.Cmd.Reply,
            t.Result(0, "[{\"dwTMachineNumber\":9,\"dwSEnrollNumber\":7,\"Params4\":14,\"Params1\":1,\"Params2\":2,\"Params3\":3,"
                        "\"dwManipulation\":4,\"dwYear\":2024,\"dwMonth\":5,\"dwDay\":6,\"dwHour\":7,\"dwMinute\":8,"
                        "\"dwSecs\":9,\"OpWho\":\"7\"},"
                        "{\"dwTMachineNumber\":9,\"dwSEnrollNumber\":0,\"Params4\":\"x\\\"}\",\"Params1\":0,\"Params2\":0,"
                        "\"Params3\":0,\"dwManipulation\":5,\"dwYear\":\"bad\",\"dwMonth\":\"\",\"dwDay\":\"\",\"dwHour\":\"\","
                        "\"dwMinute\":\"\",\"dwSecs\":\"\",\"OpWho\":\"a\\\"b\"}]"));
  // These three answer -1 even though the operation log has rows at this point.
  for (auto run : {GetGeneralExtLogData, GetSuperLogData2, SSR_GetSuperLogData}) {
    TTransmit n(4137, d);
    run(*Session("A"), n.Cmd);
    EXPECT_EQ(n.Cmd.Reply, n.Result(-1));
  }
}

// Clearing a log resets its read position and only its own: the other log is not delivered twice.
TEST_F(GatrixLogCommands, ClearingResetsOnlyTheClearedLogsPosition) {
  TZKTecoPushDevice *d = Terminal("SN1");
  TGatrixClientPtr s = Session("A");
  struct TCase {
    const char *Name;
    void (*Run)(TGatrixClient &, TGatrixCommand &);
    QStringList Params;
    QStringList Lines;
    const char *Positions;
    int AttLog, OpLog;
  } cases[] = {
      {"ClearSLog", ClearSLog, {}, {"C:cleardt:CLEAR LOG"}, "AttLog=0\tOpLog=70", 0, 1},
      {"ClearGLog", ClearGLog, {}, {}, "AttLog=50\tOpLog=0", 1, 0},
      {"ClearData 1", ClearData, {"DataFlag=1"}, {"C:cleardt:CLEAR LOG"}, "AttLog=0\tOpLog=0", 0, 0},
      {"ClearData 2", ClearData, {"DataFlag=2"}, {}, "AttLog=50\tOpLog=70", 1, 1},
      {"ClearData 5", ClearData, {"DataFlag=5"}, {"C:cleardt:CLEAR DATA"}, "AttLog=0\tOpLog=0", 0, 0},
      {"ClearKeeperData", ClearKeeperData, {}, {"C:cleardt:CLEAR DATA"}, "AttLog=0\tOpLog=0", 0, 0},
  };
  // Positions start at 50 and 70 with one row in each log. ClearSLog empties AttLog, resets its
  // position and sends CLEAR LOG. ClearGLog does the same for OpLog but only on the server.
  // DataFlag 2 leaves everything alone yet still answers 0.
  for (const auto &c : cases) {
    // The lines queued by the case before would otherwise be compared with this one's.
    d->CommandList()->Clear();
    // The seed is repeated for each case, since the one before may have reset a position or
    // emptied a log.
    Exec(d, "REPLACE INTO PolvarMaxLogs(ID,AttLog,OpLog) VALUES(0,50,70)");
    Exec(d, "REPLACE INTO AttLog(Pin,AccTime,hash) VALUES(1,'2024-01-01 00:00:00',1)");
    Exec(d, "REPLACE INTO OpLog(OpType,OpTime,hash) VALUES(1,'2024-01-01 00:00:00',1)");
    TTransmit t(4100, d, c.Params);
    c.Run(*s, t.Cmd);
    EXPECT_EQ(t.Cmd.Reply, t.Result(0)) << c.Name;
    EXPECT_EQ(QueueLines(d), c.Lines) << c.Name;
    // Both positions are read together, so a reset that reached the other log would show up here.
    EXPECT_EQ(Rows(d, "SELECT AttLog,OpLog FROM PolvarMaxLogs WHERE ID=0"), QStringList{c.Positions}) << c.Name;
    EXPECT_EQ(Rows(d, "SELECT (SELECT COUNT(*) FROM AttLog) AS a,(SELECT COUNT(*) FROM OpLog) AS o"),
              QStringList{QString("a=%1\to=%2").arg(c.AttLog).arg(c.OpLog)})
        << c.Name;
  }
  // Without a row yet, the reset makes one.
  Exec(d, "DELETE FROM PolvarMaxLogs");
  TTransmit t(4109, d);
  ClearSLog(*s, t.Cmd);
  EXPECT_EQ(Rows(d, "SELECT ID,AttLog,OpLog FROM PolvarMaxLogs"), QStringList{"ID=0\tAttLog=0\tOpLog=0"});
}

TEST_F(GatrixLogCommands, ClearingDropsTheSessionsCachedPositions) {
  // The device ID 7 is the one the filter in the request address below asks for.
  TZKTecoPushDevice *d = Terminal("SN1", "ZK-ProFace", "10.0.0.5", 7);
  Clients().UpdateDeviceList(d);
  TGatrixClientPtr s = Session("A");
  QString reply;
  auto h = RequestHeader({}, "/gatrix/receive?CommandID=4098&7=ProFace");
  // The filter puts the terminal on the session's own list; without that there would be no row
  // whose cells could be tested.
  s->SetDeviceFilter(nullptr, h.get(), reply);
  {
    // The device lists are shared, so the cells are touched only under the list's lock. The block
    // ends before the command runs, which takes what locks it needs itself.
    std::lock_guard<std::recursive_mutex> g(Clients().Lock());
    const int row = s->DeviceList()->IndexOfDevice(d);
    ASSERT_GE(row, 0);
    // Columns 7 and 8 hold the session's cached read positions. Stale values there would outlive
    // the reset in the database.
    s->DeviceList()->SetCell(row, 7, "120");
    s->DeviceList()->SetCell(row, 8, "33");
  }
  TTransmit t(4116, d);
  ClearGLog(*s, t.Cmd);
  std::lock_guard<std::recursive_mutex> g(Clients().Lock());
  // The row is looked up again rather than remembered, as the command may have changed the list.
  const int row = s->DeviceList()->IndexOfDevice(d);
  EXPECT_EQ(s->DeviceList()->GetCell(row, 7), "");
  // Both cached positions go although ClearGLog clears one log. The database keeps the position of
  // the other, so nothing is lost. The ID in column 1 shows that the row itself was kept.
  EXPECT_EQ(s->DeviceList()->GetCell(row, 8), "");
  EXPECT_EQ(s->DeviceList()->GetCell(row, 1), "7");
}

TEST_F(GatrixLogCommands, AdministratorsSurviveAClearing) {
  TZKTecoPushDevice *d = Terminal("SN1");
  // Pri 14 and 15 are administrators, Pri 0 is an ordinary user. The hashes are not zero, so one
  // that leaked into a terminal line would be seen.
  Exec(d, "INSERT INTO USER(Pin,Name,Pri,Passwd,hash) VALUES(1,'Boss',14,'12',123),(2,'',15,'',456),(3,'U',0,'',789)");
  Exec(d, "INSERT INTO FP(Pin,FID,Tmp) VALUES(1,0,'a')");
  TTransmit t(4102, d);
  ClearKeeperData(*Session("A"), t.Cmd);
  EXPECT_EQ(t.Cmd.Reply, t.Result(0));
  const QStringList q = QueueLines(d);
  ASSERT_EQ(q.size(), 2);
  // The clearing must be sent before the administrators. In the other order the terminal would
  // wipe the users it had just received.
  EXPECT_EQ(q[0], "C:cleardt:CLEAR DATA");
  // Both administrators travel in one queue item, whose lines QueueLines joins with "|".
  const QStringList admins = q[1].split('|');
  ASSERT_EQ(admins.size(), 2);
  // The first cell is named PIN; the server's own hash never reaches the terminal, wherever it stands.
  EXPECT_TRUE(admins[0].startsWith("C:admusr2:DATA UPDATE USERINFO PIN=1\tName=Boss\tPri=14\tPasswd=12\t")) << admins[0].toStdString();
  // Empty cells are left out of the line: user 2 has no name, so Pri follows the PIN directly.
  EXPECT_TRUE(admins[1].startsWith("C:admusr2:DATA UPDATE USERINFO PIN=2\tPri=15\t")) << admins[1].toStdString();
  for (const QString &a : admins) EXPECT_FALSE(a.contains("hash=")) << a.toStdString();
  // The server's table keeps the administrators too, and user 3 is gone. The second row shows no
  // Name because its cell is empty.
  EXPECT_EQ(Rows(d, "SELECT Pin,Name FROM USER ORDER BY Pin"), (QStringList{"Pin=1\tName=Boss", "Pin=2"}));
  // Only the user records survive; the fingerprint of administrator 1 is deleted with the rest.
  EXPECT_EQ(Rows(d, "SELECT COUNT(*) AS n FROM FP"), QStringList{"n=0"});
}
