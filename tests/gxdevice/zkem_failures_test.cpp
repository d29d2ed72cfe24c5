// What the terminal control does when the terminal refuses, goes silent, goes away, or sends
// what no terminal should: false with an error, within the time-out, and no crash.
#include "countingclock.h"
#include "scripted_terminal.h"
#include "zkem_fixture.h"

#include <QThread>

using namespace zkemu;

namespace {

using TClock = std::chrono::steady_clock;

qint64 ElapsedMs(TClock::time_point aStart) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - aStart).count();
}

// The answer to CMD_DATA_WRRQ that announces a prepared dataset of aSize bytes.
std::string PreparedInfo(const TPacket &aRequest, uint32_t aSize) {
  std::string info(1, '\0');
  AddU32(info, aSize);
  AddU32(info, aSize);
  AddU32(info, 0);
  return TScriptedTerminal::Reply(aRequest, CMD_ACK_OK, info);
}

std::string Dataset(const std::string &aRecords, uint32_t aClaimed) {
  std::string d;
  AddU32(d, aClaimed);
  return d + aRecords;
}

} // namespace

TEST_F(ZKEMTest, CommunicationKey) {
  Emu->Terminal().SetCommKey(true, 12345);
  EXPECT_FALSE(Connect());
  EXPECT_EQ(LastError(), TZKEM::ZKE_NOT_CONNECTED);
  EXPECT_TRUE(Logged(QStringLiteral("refused the communication key")));
  ASSERT_TRUE(Zk->SetCommPassword(12346));
  EXPECT_FALSE(Connect());
  ASSERT_TRUE(Zk->SetCommPassword(12345));
  ASSERT_TRUE(Connect()) << Zk->LastErrorText().toStdString();
  QString value;
  EXPECT_TRUE(Zk->GetSysOption(M, QStringLiteral("~SerialNumber"), value));
  EXPECT_FALSE(Zk->SetCommPassword(-1));
  EXPECT_EQ(LastError(), TZKEM::ZKE_PARAM);
}

TEST_F(ZKEMTest, NoTerminalOrASilentOne) {
  const int closedPort = Emu->Port();
  Emu.reset();
  auto start = TClock::now();
  EXPECT_FALSE(Zk->Connect_Net(QStringLiteral("127.0.0.1"), closedPort));
  EXPECT_EQ(LastError(), TZKEM::ZKE_NOT_CONNECTED);
  EXPECT_FALSE(Zk->Connect_Net(QStringLiteral("127.0.0.1"), 0));
  EXPECT_FALSE(Zk->Connect_Net(QString(), 4370));

  StartEmulator(Defaults());
  Emu->SetFault(CMD_CONNECT, {TFault::Drop});
  Zk->SetTimeout(300);
  start = TClock::now();
  EXPECT_FALSE(Connect());
  EXPECT_EQ(LastError(), TZKEM::ZKE_NOT_CONNECTED);
  EXPECT_LT(ElapsedMs(start), 2500);
  EXPECT_TRUE(Logged(QStringLiteral("no answer to the connection request")));
}

TEST_F(ZKEMTest, TerminalGoneMidTransfer) {
  FillMadeUp(Emu->Terminal(), 10, 3000);
  ASSERT_TRUE(Connect());
  int lost = 0;
  Zk->OnDisConnected = [&](QObject *aSender) {
    EXPECT_EQ(aSender, Zk.get());
    ++lost;
  };
  Emu->SetFault(CMD_DATA_RDY, {TFault::CloseMidAnswer});
  EXPECT_FALSE(Zk->ReadGeneralLogData(M));
  EXPECT_EQ(LastError(), TZKEM::ZKE_NOT_CONNECTED);
  EXPECT_FALSE(Zk->Connected());
  EXPECT_TRUE(WaitFor([&] { return lost == 1; }));
  QString user;
  int a = 0, b = 0, c = 0, d = 0, e = 0, f = 0, g = 0, h = 0, w = 0;
  EXPECT_FALSE(Zk->SSR_GetGeneralLogData(M, user, a, b, c, d, e, f, g, h, w)); // nothing half-read is handed out
  EXPECT_FALSE(Zk->GetDeviceTime(M, a, b, c, d, e, f));
  EXPECT_EQ(LastError(), TZKEM::ZKE_NOT_CONNECTED);
  // The terminal is back: a new connection reads the whole log.
  Emu->ClearFaults();
  ASSERT_TRUE(Connect());
  ASSERT_TRUE(Zk->ReadGeneralLogData(M));
  int count = 0;
  while (Zk->SSR_GetGeneralLogData(M, user, a, b, c, d, e, f, g, h, w)) ++count;
  EXPECT_EQ(count, 3000);
}

TEST_F(ZKEMTest, TerminalGoneWhileIdle) {
  ASSERT_TRUE(Connect());
  int lost = 0;
  Zk->OnDisConnected = [&](QObject *) { ++lost; };
  Emu->DropConnections();
  ASSERT_TRUE(WaitFor([&] { return lost == 1; }));
  EXPECT_FALSE(Zk->Connected());
  EXPECT_TRUE(Logged(QStringLiteral("the terminal closed the connection")));
  EXPECT_FALSE(Zk->RefreshData(M));
  EXPECT_EQ(LastError(), TZKEM::ZKE_NOT_CONNECTED);
}

TEST_F(ZKEMTest, BrokenAnswersOfTheEmulator) {
  struct TCase {
    TFault::TKind Kind;
    const char *Logged;
    bool StaysConnected;
  };
  for (const TCase &c : {TCase{TFault::CloseMidAnswer, "the terminal closed the connection", false},
                         TCase{TFault::Oversize, "above the limit", false},
                         TCase{TFault::Garbage, "no packet marker", false},
                         TCase{TFault::BadChecksum, "checksum mismatch", true},
                         TCase{TFault::Drop, "no answer within 300 ms", true}}) {
    Zk->SetTimeout(3000);
    ASSERT_TRUE(Connect());
    Zk->SetTimeout(300);
    Emu->SetFault(CMD_GET_TIME, {c.Kind, 0, true});
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    const auto start = TClock::now();
    EXPECT_FALSE(Zk->GetDeviceTime(M, y, mo, d, h, mi, s)) << c.Logged;
    EXPECT_LT(ElapsedMs(start), 2500) << c.Logged;
    EXPECT_EQ(LastError(), TZKEM::ZKE_NOT_CONNECTED) << c.Logged;
    EXPECT_TRUE(WaitFor([&] { return Logged(QString::fromLatin1(c.Logged)); }, 2000)) << c.Logged;
    EXPECT_EQ(Zk->Connected(), c.StaysConnected) << c.Logged;
    if (c.StaysConnected) {
      QString version;
      EXPECT_TRUE(Zk->GetFirmwareVersion(M, version)) << c.Logged;
    }
    Zk->Disconnect();
  }
}

TEST_F(ZKEMTest, LateAnswerIsNotTakenForTheNextOne) {
  ASSERT_TRUE(Connect());
  Zk->SetTimeout(150);
  Emu->SetFault(CMD_GET_TIME, {TFault::Delay, 500, true});
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  EXPECT_FALSE(Zk->GetDeviceTime(M, y, mo, d, h, mi, s));
  Zk->SetTimeout(3000);
  // The time answer arrives while the next request waits; it carries the old reply number.
  QString version;
  ASSERT_TRUE(Zk->GetFirmwareVersion(M, version));
  EXPECT_EQ(version, QStringLiteral("Ver 6.60 Apr 17 2019"));
  ASSERT_TRUE(Zk->GetDeviceTime(M, y, mo, d, h, mi, s));
}

TEST_F(ZKEMTest, RefusalsKeepTheirMeaning) {
  ASSERT_TRUE(Connect());
  Emu->SetFault(CMD_OPTIONS_RRQ, {TFault::Error});
  QString value;
  EXPECT_FALSE(Zk->GetSysOption(M, QStringLiteral("~SerialNumber"), value));
  EXPECT_EQ(LastError(), TZKEM::ZKE_FAILED);
  EXPECT_TRUE(Logged(QStringLiteral("the terminal answered CMD_ACK_ERROR")));
  Emu->ClearFaults();
  // A command the terminal does not know.
  Emu->SetFault(CMD_DOORSTATE_RRQ, {TFault::Error});
  int state = 0;
  EXPECT_FALSE(Zk->GetDoorState(M, state));
  EXPECT_EQ(LastError(), TZKEM::ZKE_FAILED);
}

TEST_F(ZKEMTest, RestartWithoutAnAnswer) {
  // Some firmware goes down before it answers: the connection ending is the restart.
  TScriptedTerminal terminal([](const TPacket &aRequest) -> std::vector<std::string> {
    if (aRequest.Command == CMD_RESTART) return {std::string()};
    return {TScriptedTerminal::Reply(aRequest, CMD_ACK_ERROR)};
  });
  ASSERT_TRUE(Zk->Connect_Net(QStringLiteral("127.0.0.1"), terminal.Port()));
  EXPECT_TRUE(Zk->RestartDevice(M));
  EXPECT_FALSE(Zk->Connected());
}

TEST_F(ZKEMTest, HostileLengthsAndRecords) {
  struct TCase {
    const char *Name;
    std::function<std::vector<std::string>(const TPacket &)> Answer;
    std::function<bool(TZKEM &)> Call;
    int Error;
  };
  const auto users = [](TZKEM &z) { return z.ReadAllUserID(1); };
  const auto templates = [](TZKEM &z) { return z.ReadAllTemplate(1); };
  const std::vector<TCase> cases = {
      {"dataset of 4 GB announced",
       [](const TPacket &r) -> std::vector<std::string> {
         if (r.Command == CMD_DATA_WRRQ) return {PreparedInfo(r, 0xFFFFFFF0u)};
         return {TScriptedTerminal::Reply(r, CMD_ACK_ERROR)};
       },
       users, TZKEM::ZKE_BAD_LENGTH},
      {"dataset claiming more than it holds",
       [](const TPacket &r) -> std::vector<std::string> {
         if (r.Command == CMD_DATA_WRRQ) return {TScriptedTerminal::Reply(r, CMD_DATA, Dataset(std::string(72, '\1'), 1000))};
         return {TScriptedTerminal::Reply(r, CMD_ACK_ERROR)};
       },
       users, TZKEM::ZKE_BAD_LENGTH},
      {"user list fitting no record size",
       [](const TPacket &r) -> std::vector<std::string> {
         if (r.Command == CMD_DATA_WRRQ) return {TScriptedTerminal::Reply(r, CMD_DATA, Dataset(std::string(100, '\1'), 100))};
         return {TScriptedTerminal::Reply(r, CMD_ACK_ERROR)};
       },
       users, TZKEM::ZKE_BAD_LENGTH},
      {"template entry running past the data",
       [](const TPacket &r) -> std::vector<std::string> {
         std::string entry;
         AddU16(entry, 500);
         AddU16(entry, 1);
         entry += std::string("\0\1abc", 5);
         if (r.Command == CMD_DATA_WRRQ) return {TScriptedTerminal::Reply(r, CMD_DATA, Dataset(entry, uint32_t(entry.size())))};
         return {TScriptedTerminal::Reply(r, CMD_ACK_ERROR)};
       },
       templates, TZKEM::ZKE_BAD_LENGTH},
      {"slice announced with another size",
       [](const TPacket &r) -> std::vector<std::string> {
         if (r.Command == CMD_DATA_WRRQ) return {PreparedInfo(r, 2000)};
         if (r.Command == CMD_DATA_RDY) {
           std::string prepare;
           AddU32(prepare, 9999);
           AddU32(prepare, 0);
           return {TScriptedTerminal::Reply(r, CMD_PREPARE_DATA, prepare)};
         }
         return {TScriptedTerminal::Reply(r, CMD_ACK_ERROR)};
       },
       users, TZKEM::ZKE_BAD_LENGTH},
      {"slice longer than announced",
       [](const TPacket &r) -> std::vector<std::string> {
         if (r.Command == CMD_DATA_WRRQ) return {PreparedInfo(r, 2000)};
         if (r.Command == CMD_DATA_RDY) {
           std::string prepare;
           AddU32(prepare, 2000);
           AddU32(prepare, 0);
           return {TScriptedTerminal::Reply(r, CMD_PREPARE_DATA, prepare), TScriptedTerminal::Reply(r, CMD_DATA, std::string(1500, 'a')),
                   TScriptedTerminal::Reply(r, CMD_DATA, std::string(1500, 'b'))};
         }
         return {TScriptedTerminal::Reply(r, CMD_ACK_ERROR)};
       },
       users, TZKEM::ZKE_BAD_LENGTH},
      {"option answer naming another option",
       [](const TPacket &r) -> std::vector<std::string> {
         return {TScriptedTerminal::Reply(r, CMD_ACK_OK, std::string("Other=1\0", 8))};
       },
       [](TZKEM &z) {
         QString v;
         return z.GetSysOption(1, QStringLiteral("~SerialNumber"), v);
       },
       TZKEM::ZKE_BAD_LENGTH},
      {"time answer too short",
       [](const TPacket &r) -> std::vector<std::string> { return {TScriptedTerminal::Reply(r, CMD_ACK_OK, "ab")}; },
       [](TZKEM &z) {
         int a, b, c, d, e, f;
         return z.GetDeviceTime(1, a, b, c, d, e, f);
       },
       TZKEM::ZKE_BAD_LENGTH},
      {"answers that belong to no request",
       [](const TPacket &r) -> std::vector<std::string> {
         return {zkemu::Wrap(zkemu::BuildPacket(CMD_ACK_OK, 1, uint16_t(r.Reply + 7), ""))};
       },
       [](TZKEM &z) {
         int state;
         return z.GetDoorState(1, state);
       },
       TZKEM::ZKE_NOT_CONNECTED},
      {"a flood of packets nobody asked for",
       [](const TPacket &r) -> std::vector<std::string> {
         std::string flood;
         for (int i = 0; i < 5000; ++i) flood += zkemu::Wrap(zkemu::BuildPacket(CMD_ACK_OK, 1, uint16_t(r.Reply + 9), "x"));
         return {flood};
       },
       [](TZKEM &z) {
         int state;
         return z.GetDoorState(1, state);
       },
       TZKEM::ZKE_NOT_CONNECTED},
  };
  for (const TCase &c : cases) {
    TScriptedTerminal terminal(c.Answer);
    TZKEM zk;
    zk.SetClock(TqvkClock::System());
    zk.OnLog = [](const QString &) {};
    // Long enough that a busy machine delivers every scripted answer within it; the bound below
    // only says the call ends (no endless wait on a hostile answer), not how fast.
    zk.SetTimeout(2000);
    ASSERT_TRUE(zk.Connect_Net(QStringLiteral("127.0.0.1"), terminal.Port())) << c.Name;
    const auto start = TClock::now();
    EXPECT_FALSE(c.Call(zk)) << c.Name;
    EXPECT_LT(ElapsedMs(start), 30000) << c.Name;
    int error = 0;
    zk.GetLastError(error);
    EXPECT_EQ(error, c.Error) << c.Name << ": " << zk.LastErrorText().toStdString();
  }
}

TEST_F(ZKEMTest, EventsNeverReachADestroyedControl) {
  ASSERT_TRUE(Connect());
  ASSERT_TRUE(Zk->RegEvent(M, EF_ATTLOG));
  int raised = 0;
  Zk->OnAttTransactionEx = [&](QObject *, const QString &, int, int, int, int, int, int, int, int, int, int,
                               const QString &) { ++raised; };
  for (int i = 0; i < 50; ++i) Emu->Punch("1", 1, 0, {2024, 1, 1, 0, 0, i % 60});
  // All sent; the control has queued them for its thread, which has not turned its loop yet.
  ASSERT_TRUE(Emu->WaitUntil([&] {
    int sent = 0;
    for (const std::string &line : Emu->PacketLog()) sent += line.rfind("=>", 0) == 0;
    return sent == 50;
  }, 5000));
  Zk.reset(); // events still queued for it are dropped with it
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(raised, 0);
}

TEST_F(ZKEMTest, WorkerThreadOperationsWhileTheOwnerPumpsEvents) {
  ASSERT_TRUE(Connect());
  ASSERT_TRUE(Zk->RegEvent(M, EF_ATTLOG));
  Qt::HANDLE eventThread = nullptr;
  Zk->OnAttTransactionEx = [&](QObject *, const QString &, int, int, int, int, int, int, int, int, int, int,
                               const QString &) { eventThread = QThread::currentThreadId(); };
  std::atomic<int> done{0};
  std::atomic<bool> allOk{true};
  std::thread worker([&] {
    for (int i = 0; i < 50; ++i) {
      int y, mo, d, h, mi, s;
      if (!Zk->GetDeviceTime(M, y, mo, d, h, mi, s)) allOk = false;
      if (i == 10) Emu->Punch("1", 1, 0, {2024, 1, 1, 0, 0, 0});
    }
    done = 1;
  });
  EXPECT_TRUE(WaitFor([&] { return done.load() == 1 && eventThread != nullptr; }));
  worker.join();
  EXPECT_TRUE(allOk.load());
  EXPECT_EQ(eventThread, QThread::currentThreadId());
}

TEST_F(ZKEMTest, ADatasetEndingBeforeItsAnnouncedSizeFailsAtEveryByteShort) {
  // Two 72-byte user records behind their u32 length: 148 bytes in all, in one slice of a
  // prepared dataset or inline in the answer (the length prefix then announces the records).
  const std::string records(144, '\1');
  const std::string whole = Dataset(records, 144);
  std::atomic<size_t> sent{whole.size()};
  TScriptedTerminal sliced([&](const TPacket &r) -> std::vector<std::string> {
    if (r.Command == CMD_DATA_WRRQ) return {PreparedInfo(r, uint32_t(whole.size()))};
    if (r.Command == CMD_DATA_RDY) {
      std::string prepare;
      AddU32(prepare, uint32_t(whole.size()));
      AddU32(prepare, 0);
      std::vector<std::string> out{TScriptedTerminal::Reply(r, CMD_PREPARE_DATA, prepare)};
      // What comes is a dataset of its own where it can be (its length prefix true to what
      // follows): only the announced size tells that records are missing.
      const size_t n = sent;
      const std::string data = n >= 4 && n < whole.size() ? Dataset(records.substr(0, n - 4), uint32_t(n - 4)) : whole.substr(0, n);
      if (n > 0) out.push_back(TScriptedTerminal::Reply(r, CMD_DATA, data));
      out.push_back(TScriptedTerminal::Reply(r, CMD_ACK_OK));
      return out;
    }
    if (r.Command == CMD_FREE_DATA) return {TScriptedTerminal::Reply(r, CMD_ACK_OK)};
    return {TScriptedTerminal::Reply(r, CMD_ACK_ERROR)};
  });
  TScriptedTerminal inlined([&](const TPacket &r) -> std::vector<std::string> {
    if (r.Command == CMD_DATA_WRRQ) return {TScriptedTerminal::Reply(r, CMD_DATA, whole.substr(0, sent))};
    return {TScriptedTerminal::Reply(r, CMD_ACK_ERROR)};
  });
  for (TScriptedTerminal *terminal : {&sliced, &inlined}) {
    const char *form = terminal == &sliced ? " in a slice" : " inline";
    TZKEM zk;
    zk.SetClock(TqvkClock::System());
    zk.OnLog = [](const QString &) {};
    zk.SetTimeout(2000);
    ASSERT_TRUE(zk.Connect_Net(QStringLiteral("127.0.0.1"), terminal->Port()));
    sent = whole.size();
    ASSERT_TRUE(zk.ReadAllUserID(1)) << form << ": " << zk.LastErrorText().toStdString();
    for (size_t n = 0; n < whole.size(); ++n) {
      sent = n;
      EXPECT_FALSE(zk.ReadAllUserID(1)) << n << " bytes of " << whole.size() << form;
      int error = 0;
      zk.GetLastError(error);
      EXPECT_EQ(error, TZKEM::ZKE_BAD_LENGTH) << n << " bytes of " << whole.size() << form;
    }
  }
}

// A multi-packet answer that stops coming part way: when the terminal went quiet the log says the
// transfer stalled; when the user cancelled (the abort flag) it says cancelled and never stalled,
// so nobody goes looking for a fault of the terminal. The cancel in the sliced dataset and in the
// prepared answer of one template.
TEST_F(ZKEMTest, ACancelledTransferIsLoggedAsCancelledAStallAsStalled) {
  struct TCase {
    bool Cancel;
    bool Template;
  };
  TCapturedLog logs[3];
  int n = 0;
  for (const TCase c : {TCase{false, false}, TCase{true, false}, TCase{true, true}}) {
    SCOPED_TRACE(testing::Message() << "cancel " << c.Cancel << ", template " << c.Template);
    TCapturedLog &log = logs[n++];
    zkemu::TEmulatorSettings s = Defaults();
    // Every packet of a bulk answer after the first comes half a second late.
    s.PacingMs = 500;
    Zk->Disconnect();
    StartEmulator(s);
    // Users in a dataset above the inline limit (72 bytes each); one user (inline) for the
    // template, which is above the limit itself.
    for (uint16_t uid = 1; uid <= (c.Template ? 1 : 20); ++uid) AddUser(uid, std::to_string(uid));
    Emu->Terminal().AddTemplate({1, 3, 1, std::string(3000, 'T')});
    const uint16_t transfer = c.Template ? CMD_USERTEMP_EX_RRQ : CMD_DATA_RDY;
    const auto abort = std::make_shared<std::atomic<bool>>(false);
    Zk->SetAbortFlag(abort);
    Zk->SetTimeout(c.Cancel ? 5000 : 150);
    Zk->OnLog = log.Handler();
    ASSERT_TRUE(Connect());
    if (c.Template) ASSERT_TRUE(Zk->ReadAllUserID(M)) << Zk->LastErrorText().toStdString();
    // The cancel comes while the transfer waits for its first data packet.
    std::thread canceller;
    if (c.Cancel)
      canceller = std::thread([&] {
        serverrun::WaitUntil([&] { return Emu->Terminal().CommandCount(transfer) > 0; }, 5000, 2);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        abort->store(true);
      });
    bool read = false;
    if (c.Template) {
      int flag = 0, length = 0;
      QString text;
      read = Zk->GetUserTmpExStr(M, QStringLiteral("1"), 3, flag, text, length);
    } else {
      read = Zk->ReadAllUserID(M);
    }
    if (canceller.joinable()) canceller.join();
    EXPECT_FALSE(read);
    const QString size = c.Template ? QStringLiteral("of 3001 bytes") : QStringLiteral("of 1444 bytes");
    EXPECT_EQ(log.Has(QStringLiteral("transfer stalled after 0 ") + size), !c.Cancel) << Zk->LastErrorText().toStdString();
    EXPECT_EQ(log.Has(QStringLiteral("transfer stopped after 0 ") + size + QStringLiteral(": cancelled")), c.Cancel)
        << Zk->LastErrorText().toStdString();
    EXPECT_EQ(log.Has(QStringLiteral("stalled")), !c.Cancel);
    abort->store(false);
  }
  Zk->OnLog = Log.Handler();
}

// A card number set for a user write that fails (refused, or its answer too late) goes with that
// write: the next user written without a card of its own does not get it. Read back from the
// terminal.
TEST_F(ZKEMTest, ACardSetForAFailedWriteIsNotTheNextUsers) {
  ASSERT_TRUE(Connect());
  for (const TFault fault : {TFault{TFault::Refuse, 0, false}, TFault{TFault::Delay, 600, false}}) {
    Zk->SetTimeout(fault.Kind == TFault::Delay ? 200 : 3000);
    ASSERT_TRUE(Zk->SetStrCardNumber(QStringLiteral("4500045")));
    Emu->SetFault(CMD_USER_WRQ, fault);
    Emu->ClearPacketLog();
    EXPECT_FALSE(Zk->SSR_SetUserInfo(M, QStringLiteral("6"), QStringLiteral("Six"), QStringLiteral("1111"), 0, true));
    // The late answer is out (the last packet logged is the terminal's) before the next write goes.
    ASSERT_TRUE(Emu->WaitUntil([&] {
      const std::vector<std::string> log = Emu->PacketLog();
      return !log.empty() && log.back().rfind("->", 0) == 0;
    }, 5000));
    Emu->ClearFaults();
    Zk->SetTimeout(3000);
    ASSERT_TRUE(Zk->SSR_SetUserInfo(M, QStringLiteral("7"), QStringLiteral("Seven"), QStringLiteral("1111"), 0, true))
        << Zk->LastErrorText().toStdString();
    const std::optional<TUser> seven = Emu->Terminal().FindUser("7");
    ASSERT_TRUE(seven);
    EXPECT_EQ(seven->Card, 0u) << fault.Kind;
  }
}

// An exchange's deadline is on the control's clock: a terminal that does not answer is given up
// when that clock reaches the time-out and not a millisecond earlier, however much real time
// passes; a cancel ends the wait without the clock moving.
TEST_F(ZKEMTest, AnExchangeWaitsForItsAnswerUntilItsTimeOnTheClock) {
  TCountingClock clock;
  Zk->SetClock(clock);
  // The connection ends, and the control goes back to the system clock, before this clock goes.
  struct TRestore {
    TZKEM &Control;
    ~TRestore() {
      Control.Disconnect();
      Control.SetClock(TqvkClock::System());
    }
  } restore{*Zk};
  Zk->SetTimeout(3000);
  const auto abort = std::make_shared<std::atomic<bool>>(false);
  Zk->SetAbortFlag(abort);
  ASSERT_TRUE(Connect()) << Zk->LastErrorText().toStdString();
  Emu->SetFault(CMD_OPTIONS_RRQ, {TFault::Drop});
  for (const bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancelled" : "timed out");
    const int served = Emu->Terminal().CommandCount(CMD_OPTIONS_RRQ);
    const std::int64_t start = clock.TqvkManualClock::MonotonicNs();
    std::atomic<bool> done{false};
    bool read = true;
    std::thread call([&] {
      QString value;
      read = Zk->GetSysOption(M, QStringLiteral("~SerialNumber"), value);
      done = true;
    });
    // The request reached the terminal, which keeps its answer.
    EXPECT_TRUE(WaitFor([&] { return Emu->Terminal().CommandCount(CMD_OPTIONS_RRQ) > served; }));
    if (cancel) {
      abort->store(true);
    } else {
      clock.AdvanceMs(2999);
      const int reads = clock.Reads.load();
      EXPECT_TRUE(WaitFor([&] { return done.load() || clock.Reads.load() >= reads + 2; }));
      EXPECT_FALSE(done.load()) << "gave up before its time";
      clock.AdvanceMs(1);
    }
    EXPECT_TRUE(WaitFor([&] { return done.load(); }));
    call.join();
    EXPECT_FALSE(read);
    EXPECT_EQ((clock.TqvkManualClock::MonotonicNs() - start) / 1000000, cancel ? 0 : 3000);
    EXPECT_TRUE(Zk->LastErrorText().endsWith(cancel ? QStringLiteral(": cancelled")
                                                    : QStringLiteral(": no answer within 3000 ms")))
        << Zk->LastErrorText().toStdString();
    abort->store(false);
  }
}

// A control made without the program's clock is its maker's fault, said before anything is sent.
TEST_F(ZKEMTest, AConnectionWithoutAClockIsRefused) {
  TZKEM zk;
  zk.OnLog = [](const QString &) {};
  const int accepted = Emu->AcceptedConnections();
  EXPECT_THROW(zk.Connect_Net(QStringLiteral("127.0.0.1"), Emu->Port()), std::logic_error);
  EXPECT_EQ(Emu->AcceptedConnections(), accepted);
}
