// Real-time events, finger enrolment and the UDP search against the emulated terminal.
#include "zkem_fixture.h"
#include "serverrun.h"

#include <QThread>

using namespace zkemu;

TEST_F(ZKEMTest, AttendanceEventsOnTheOwningThread) {
  AddUser(5, "1001");
  ASSERT_TRUE(Connect());
  ASSERT_TRUE(Zk->RegEvent(M, 65535));
  ASSERT_TRUE(Emu->WaitUntil([&] { return Emu->RegisteredSessions() == 1; }, 2000));
  struct TSeen {
    QString Id;
    int State = -1, Verify = -1, WorkCode = -1;
    QString Time;
    Qt::HANDLE Thread = nullptr;
  };
  std::vector<TSeen> seen;
  Zk->OnAttTransactionEx = [&](QObject *aSender, const QString &aId, int aInvalid, int aState, int aVerify, int aYear,
                               int aMonth, int aDay, int aHour, int aMinute, int aSecond, int aWorkCode,
                               const QString &aTime) {
    EXPECT_EQ(aSender, Zk.get());
    EXPECT_EQ(aInvalid, 0);
    EXPECT_EQ(QStringLiteral("%1-%2-%3 %4:%5:%6").arg(aYear).arg(aMonth).arg(aDay).arg(aHour).arg(aMinute).arg(aSecond),
              QStringLiteral("2024-7-28 1:25:24"));
    seen.push_back({aId, aState, aVerify, aWorkCode, aTime, QThread::currentThreadId()});
  };
  Emu->Punch("1001", 1, 0, {2024, 7, 28, 1, 25, 24});
  Emu->Punch("1001", 15, 1, {2024, 7, 28, 1, 25, 24}, 77);
  ASSERT_TRUE(WaitFor([&] { return seen.size() == 2; }));
  EXPECT_EQ(seen[0].Id, QStringLiteral("1001"));
  EXPECT_EQ(seen[0].Verify, 1);
  EXPECT_EQ(seen[0].Time, QStringLiteral("2024-07-28 01:25:24"));
  EXPECT_EQ(seen[1].State, 1);
  EXPECT_EQ(seen[1].Verify, 15);
  EXPECT_EQ(seen[1].WorkCode, 77);
  EXPECT_EQ(seen[0].Thread, QThread::currentThreadId());
  // The punch is a record too.
  EXPECT_EQ(Emu->Terminal().AttRecords().size(), 2u);
}

TEST_F(ZKEMTest, EventsOfEveryKind) {
  AddUser(5, "1001");
  ASSERT_TRUE(Connect());
  ASSERT_TRUE(Zk->ReadAllUserID(M)); // the list that maps internal numbers to user IDs
  ASSERT_TRUE(Zk->RegEvent(M, 65535));
  ASSERT_TRUE(Emu->WaitUntil([&] { return Emu->RegisteredSessions() == 1; }, 2000));
  QStringList seen;
  Zk->OnFinger = [&](QObject *, const QString &) { seen << QStringLiteral("finger"); };
  Zk->OnFingerFeature = [&](QObject *, int aScore, const QString &) { seen << QStringLiteral("feature %1").arg(aScore); };
  Zk->OnVerify = [&](QObject *, int aUser, const QString &) { seen << QStringLiteral("verify %1").arg(aUser); };
  Zk->OnHIDNum = [&](QObject *, qint64 aCard, const QString &) { seen << QStringLiteral("card %1").arg(aCard); };
  Zk->OnDoor = [&](QObject *, int aType, const QString &) { seen << QStringLiteral("door %1").arg(aType); };
  Zk->OnAlarm = [&](QObject *, int aType, int aUser, int aVerified, const QString &) {
    seen << QStringLiteral("alarm %1 %2 %3").arg(aType).arg(aUser).arg(aVerified);
  };
  Zk->OnAttTransaction = [&](QObject *, int aUser, int, int aState, int aVerify, int, int, int, int, int, int,
                             const QString &aTime) {
    seen << QStringLiteral("att %1 %2 %3 %4").arg(aUser).arg(aState).arg(aVerify).arg(aTime);
  };
  const std::vector<TEvent> events = {
      {EF_FINGER, "", ""},
      {EF_FPFTR, Payload({100}), ""},
      {EF_VERIFY, Payload({5, 0, 0, 0, 1}), ""},             // internal number 5: user 1001
      {EF_VERIFY, Payload({0xFF, 0xFF, 0xFF, 0xFF, 1}), ""}, // not identified
      {EF_HIDNUM, Payload({0x40, 0xE2, 0x01, 0x00}), ""},
      {EF_HIDNUM, Payload({0x00, 0x5E, 0xD0, 0xB2}), ""},    // 3000000000: the number is unsigned
      {EF_ALARM, Payload({55, 0, 0, 0}), ""},  // tamper
      {EF_ALARM, Payload({53, 0, 0, 0}), ""},  // exit button
      {EF_ALARM, Payload({54, 0, 0, 0, 0, 0, 0, 0}), ""},  // door closed
      {EF_ALARM, Payload({0xFF, 0xFF, 0xFF, 0xFF, 0x20, 0, 5, 0, 1, 0, 0, 0}), ""},  // duress by user 1001
      {EF_ATTLOG, Payload({1, 0, 1, 0, 0x18, 7, 0x1C, 1, 0x19, 0x18}), ""},  // the short form: a numeric user
      {EF_ATTLOG, Payload({1, 2, 3}), ""},  // broken: logged, not raised
      {EF_BUTTON, Payload({1}), ""},        // no handler of ours
  };
  for (const TEvent &e : events) Emu->PushEvent(e);
  ASSERT_TRUE(WaitFor([&] { return seen.size() == 11; })) << seen.join(QLatin1Char('|')).toStdString();
  EXPECT_EQ(seen, QStringList({QStringLiteral("finger"), QStringLiteral("feature 100"), QStringLiteral("verify 1001"),
                               QStringLiteral("verify -1"), QStringLiteral("card 123456"), QStringLiteral("card 3000000000"),
                               QStringLiteral("alarm 55 0 0"),
                               QStringLiteral("door 53"), QStringLiteral("door 54"), QStringLiteral("alarm 32 1001 1"),
                               QStringLiteral("att 1 0 1 2024-07-28 01:25:24")}));
  EXPECT_TRUE(WaitFor([&] { return Logged(QStringLiteral("event 1 with 3 bytes cannot be read")); }));
  EXPECT_TRUE(WaitFor([&] { return Logged(QStringLiteral("event 16 with 1 bytes has no handler")); }));
  // Registering 0 stops them.
  ASSERT_TRUE(Zk->RegEvent(M, 0));
  EXPECT_EQ(Emu->RegisteredSessions(), 0);
}

TEST_F(ZKEMTest, GetRTLogRaisesWaitingEventsOnTheCallersThread) {
  ASSERT_TRUE(Connect());
  ASSERT_TRUE(Zk->RegEvent(M, EF_ATTLOG));
  int punches = 0;
  Zk->OnAttTransactionEx = [&](QObject *, const QString &, int, int, int, int, int, int, int, int, int, int,
                               const QString &) { ++punches; };
  EXPECT_TRUE(Zk->ReadRTLog(M));
  EXPECT_FALSE(Zk->GetRTLog(M)); // nothing waiting
  EXPECT_EQ(LastError(), TZKEM::ZKE_NOT_FOUND);
  Emu->Punch("7", 1, 0, {2024, 1, 2, 3, 4, 5});
  Emu->Punch("8", 1, 0, {2024, 1, 2, 3, 4, 6});
  // Without turning the event loop: GetRTLog hands them out one by one.
  serverrun::WaitUntil(
      [&] {
        if (punches < 2) Zk->GetRTLog(M);
        return punches >= 2;
      },
      5000, 2);
  EXPECT_EQ(punches, 2);
  QCoreApplication::processEvents(); // the queued delivery finds nothing left
  EXPECT_EQ(punches, 2);
  Zk->Disconnect();
  EXPECT_FALSE(Zk->ReadRTLog(M));
  EXPECT_EQ(LastError(), TZKEM::ZKE_NOT_CONNECTED);
}

TEST_F(ZKEMTest, FingerEnrolment) {
  ASSERT_TRUE(Connect());
  ASSERT_TRUE(Zk->RegEvent(M, 65535));
  QStringList steps;
  QString enrolled;
  int result = -1, finger = -1, length = -1;
  Zk->OnFinger = [&](QObject *, const QString &) { steps << QStringLiteral("finger"); };
  Zk->OnFingerFeature = [&](QObject *, int aScore, const QString &) { steps << QString::number(aScore); };
  Zk->OnEnrollFingerEx = [&](QObject *, const QString &aId, int aFinger, int aResult, int aLength, const QString &) {
    enrolled = aId;
    finger = aFinger;
    result = aResult;
    length = aLength;
  };
  ASSERT_TRUE(Zk->CancelOperation());
  ASSERT_TRUE(Zk->StartEnrollEx(QStringLiteral("214748364"), 0, 0)) << Zk->LastErrorText().toStdString();
  ASSERT_TRUE(WaitFor([&] { return result >= 0; }));
  EXPECT_EQ(steps, QStringList({QStringLiteral("finger"), QStringLiteral("100"), QStringLiteral("finger"),
                                QStringLiteral("100"), QStringLiteral("finger"), QStringLiteral("100")}));
  EXPECT_EQ(enrolled, QStringLiteral("214748364"));
  EXPECT_EQ(result, 0);
  EXPECT_EQ(finger, 0);
  EXPECT_EQ(length, 512);
  ASSERT_TRUE(Zk->StartIdentify());
  // The terminal made the user and stored the template; the control's list learns of it.
  QString text;
  int tmpLength = 0;
  ASSERT_TRUE(Zk->SSR_GetUserTmpStr(M, QStringLiteral("214748364"), 0, text, tmpLength));
  EXPECT_EQ(tmpLength, 512);
  // A finger already enrolled is refused with "data already exists".
  EXPECT_FALSE(Zk->StartEnrollEx(QStringLiteral("214748364"), 0, 0));
  EXPECT_EQ(LastError(), TZKEM::ZKE_EXISTS);
  // The numeric form; an index the terminal does not know.
  EXPECT_FALSE(Zk->StartEnroll(5, 111));
  EXPECT_EQ(LastError(), TZKEM::ZKE_PARAM);
  // An enrolment that fails reports its result.
  Emu->Terminal().SetEnrollResult(ERR_FAIL);
  result = -1;
  ASSERT_TRUE(Zk->StartEnroll(5, 1));
  ASSERT_TRUE(WaitFor([&] { return result >= 0; }));
  EXPECT_EQ(result, ERR_FAIL);
  EXPECT_TRUE(enrolled.isEmpty());
}

TEST_F(ZKEMTest, SearchFindsTerminalsAnsweringOnUdp) {
  Emu.reset();
  auto settings = Defaults();
  settings.Udp = true;
  StartEmulator(settings);
  Zk->SetSearchTimeout(400);
  QString buffer;
  const QString address = QStringLiteral("127.0.0.1:%1").arg(Emu->Port());
  ASSERT_TRUE(Zk->SearchDevice(QStringLiteral("UDP"), address, 262144, buffer)) << Zk->LastErrorText().toStdString();
  EXPECT_EQ(buffer, QStringLiteral("tcpip=127.0.0.1\tport=%1\r\n").arg(Emu->Port()));
  // The probe's session is closed again at once.
  EXPECT_TRUE(Emu->WaitUntil([&] { return Emu->Terminal().CommandCount(CMD_EXIT) == 1; }, 2000));
  // The found terminal accepts the connection on the port it answered from.
  EXPECT_TRUE(Zk->Connect_Net(QStringLiteral("127.0.0.1"), Emu->Port()));

  // A second terminal on another loopback address answers its own address's search.
  auto second = Defaults();
  second.Udp = true;
  second.Host = "127.0.0.2";
  second.Port = Emu->Port();
  zkemu::TZKEmulator other(second);
  std::string error;
  if (other.Start(&error)) {
    ASSERT_TRUE(Zk->SearchDevice(QStringLiteral("udp"), QStringLiteral("127.0.0.2:%1").arg(Emu->Port()), 262144, buffer));
    EXPECT_EQ(buffer, QStringLiteral("tcpip=127.0.0.2\tport=%1\r\n").arg(Emu->Port()));
  }
  // A buffer too small for a line lists nothing rather than half a line.
  ASSERT_TRUE(Zk->SearchDevice(QStringLiteral("UDP"), address, 10, buffer));
  EXPECT_TRUE(buffer.isEmpty());
  EXPECT_TRUE(Logged(QStringLiteral("buffer of 10 characters full")));
}

TEST_F(ZKEMTest, SearchWithoutAnswersAndWithBadInput) {
  Zk->SetSearchTimeout(200);
  QString buffer = QStringLiteral("old");
  // The TCP-only emulator does not answer on UDP: nothing found, and that is no failure.
  ASSERT_TRUE(Zk->SearchDevice(QStringLiteral("UDP"), QStringLiteral("127.0.0.1:%1").arg(Emu->Port()), 262144, buffer));
  EXPECT_TRUE(buffer.isEmpty());
  for (const QString &bad : {QStringLiteral("127.0.0.1:x"), QStringLiteral("not an address"), QStringLiteral("127.0.0.1:70000")}) {
    EXPECT_FALSE(Zk->SearchDevice(QStringLiteral("UDP"), bad, 262144, buffer)) << bad.toStdString();
    EXPECT_EQ(LastError(), TZKEM::ZKE_PARAM);
  }
  EXPECT_FALSE(Zk->SearchDevice(QStringLiteral("TCP"), QStringLiteral("127.0.0.1"), 262144, buffer));
  EXPECT_EQ(LastError(), TZKEM::ZKE_PARAM);
}
